// Blob extraction and shape tools for 8-bit label maps.
#include "qvs_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/vs31_base.h"

// Labels, filters and reshapes blobs in 8-bit maps, and supplies the line, fill, resampling and
// smoothing steps that go with them. The blob filters share one pattern: a raster scan meets a
// pixel of the input label, an extraction relabels its whole blob to the output label and lists
// the pixels, and a blob that fails the test is erased through that same list. The list is the
// caller's buffer and is overwritten by the next extraction, so the verdict must come first.
// Morphology works from the unchanged map into a scratch copy taken from the pool and freed before
// returning.
VS31_BEGIN

namespace {

// 254 marks a pixel that is listed but not yet taken, which keeps a second neighbour from listing
// it again. Neither extraction can therefore be given 254 as the label to match.
constexpr uint8_t kQueued = 254, kErased = 255;

// Does no bounds check, so callers test x and y first. The row is widened before the multiply, so
// a large map's offset does not overflow 32 bits.
uint8_t &At(uint8_t *map, int32_t pitch, int32_t x, int32_t y) { return map[static_cast<ptrdiff_t>(y) * pitch + x]; }

// One row per template size, indexed by the distance in square rings from the centre. Eleven
// entries reach ring 10, the outermost ring of a 21 x 21 template.
const uint8_t kRings[4][11] = {{0, 45, 56, 56, 0, 0, 0, 0, 0, 0, 0},
                               {0, 11, 26, 30, 30, 30, 0, 0, 0, 0, 0},
                               {0, 4, 13, 21, 24, 24, 24, 24, 0, 0, 0},
                               {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43}};

// The central region of the orientation.
bool Central(int32_t orientation, int32_t w, int32_t h, int32_t x, int32_t y) {
  // The default, also used for orientation 1, is the middle half of the width and the third
  // quarter of the height. The bounds themselves are excluded: a 100 x 80 map gives x 26 to 74 and
  // y 41 to 59.
  int32_t l = w / 4, t = h / 2, r = 3 * w / 4, b = 3 * h / 4;
  if (orientation == 2) l = w / 2, t = h / 4, r = 3 * w / 4, b = 3 * h / 4;
  if (orientation == 3) l = w / 4, t = h / 4, r = w / 2, b = 3 * h / 4;
  if (orientation == 4) l = w / 4, t = h / 4, r = 3 * w / 4, b = h / 2;
  // The filters pass only a blob's seed, the first pixel the scan meets, so one pixel decides for
  // the whole blob.
  return y > t && y < b && x > l && x < r;
}

// 8-connected extraction for the line filter.
int32_t Extract8(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity, uint8_t match,
                 uint8_t value, BlobBox *box, int32_t sx, int32_t sy) {
  // The list is both the queue and the result: entries before head are taken, those from head to n
  // are waiting. The seed needs no queued mark because it is relabelled before its neighbours are
  // looked at.
  int32_t head = 0, n = 1;
  list[0] = BlobPoint{0, 0};
  *box = BlobBox{w, h, 0, 0};
  while (head < n) {
    const BlobPoint p = list[head++];
    const int32_t x = sx + p.x, y = sy + p.y;
    At(map, pitch, x, y) = value;
    // Once the list is full to within four entries the search stops growing. Entries still waiting
    // are relabelled and counted, but they no longer widen the box.
    if (n >= capacity - 4) continue;
    box->minX = std::min(box->minX, p.x), box->maxX = std::max(box->maxX, p.x);
    box->minY = std::min(box->minY, p.y), box->maxY = std::max(box->maxY, p.y);
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t qx = x + dx, qy = y + dy;
        // The fill limit is tested again for each neighbour, since up to eight can be added per
        // pixel while only four entries are held back.
        if ((!dx && !dy) || qx < 0 || qy < 0 || qx >= w || qy >= h || n >= capacity - 4 || At(map, pitch, qx, qy) != match)
          continue;
        At(map, pitch, qx, qy) = kQueued;
        list[n++] = BlobPoint{qx - sx, qy - sy};
      }
  }
  return head;
}

// Takes the list and seed of the extraction just made; the offsets mean nothing with another seed.
void Erase(uint8_t *map, int32_t pitch, const BlobPoint *list, int32_t n, int32_t sx, int32_t sy) {
  for (int32_t i = 0; i < n; ++i) At(map, pitch, sx + list[i].x, sy + list[i].y) = kErased;
}

}  // namespace

// The filters index this with the box's short side times 20 over its long side, which stays within
// 0 to 20. A 3 x 6 box reads entry 10, 38708; a square reads the last entry.
const int32_t VS31G_ATAN[21] = {0,     4171,  8321,  12430, 16480, 20452, 24332, 28107, 31767, 35302, 38708,
                                41980, 45117, 48119, 50987, 53723, 56331, 58815, 61179, 63429, 65503};

// Works breadth first with the list as its queue, as in Extract8, but over four neighbours and
// with an optional box. `value` must differ from `match`, or a pixel already taken would be listed
// again. A blob too large for the list is cut at capacity - 4 pixels; the rest keeps `match`, and
// a scanning filter meets it later as a blob of its own.
int32_t VS31ExtractBlob_4Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                             uint8_t match, uint8_t value, BlobBox *box, int32_t sx, int32_t sy) {
  BlobBox b{w, h, 0, 0};
  int32_t head = 0, n = 1;
  list[0] = BlobPoint{0, 0};
  while (head < n) {
    const BlobPoint p = list[head++];
    const int32_t x = sx + p.x, y = sy + p.y;
    At(map, pitch, x, y) = value;
    if (x < 0 || y < 0 || x >= w || y >= h || n >= capacity - 4) continue;
    b.minX = std::min(b.minX, p.x), b.maxX = std::max(b.maxX, p.x);
    b.minY = std::min(b.minY, p.y), b.maxY = std::max(b.maxY, p.y);
    const int32_t nb[4][2] = {{x, y - 1}, {x - 1, y}, {x + 1, y}, {x, y + 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h || n >= capacity - 4 || At(map, pitch, q[0], q[1]) != match)
        continue;
      // Marked when listed, not when taken: two listed neighbours may share this pixel, and it
      // must enter the list once.
      At(map, pitch, q[0], q[1]) = kQueued;
      list[n++] = BlobPoint{q[0] - sx, q[1] - sy};
    }
  }
  if (box) *box = b;
  return head;
}

// Keeps small, compact blobs. The score runs to about 100: up to 50 for how square the box is and
// up to 50 for how much of it is filled.
void VS31FilterBlob(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity, uint8_t in,
                    uint8_t out, int32_t max_area, int32_t min_score, int32_t orientation) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(map, pitch, x, y) != in) continue;
      BlobBox b;
      const int32_t n = VS31ExtractBlob_4Con(map, pitch, w, h, list, capacity, in, out, &b, x, y);
      // A blob seeded in the central region may have only half the area.
      const int32_t limit = Central(orientation, w, h, x, y) ? max_area / 2 : max_area;
      const int32_t bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
      bool keep = n >= 3 && n <= limit && bw <= 9 && bh <= 9;
      if (keep) {
        // 3276800 is 50 in Q16. A full 3 x 3 blob scores 50 x 65503 + 3276800 = 6551950, just
        // under 100, so a min_score of 100 rejects even that. A straight run of three pixels reads
        // entry 6 and scores about 68.
        const int64_t score = 50LL * VS31G_ATAN[std::min(bw, bh) * 20 / std::max(bw, bh)] +
                              (static_cast<int64_t>(n) * 3276800) / (bw * bh);
        keep = score >= static_cast<int64_t>(min_score) * 65536;
      }
      if (!keep) Erase(map, pitch, list, n, x, y);
    }
}

// Keeps thin or sparse blobs, the reverse of VS31FilterBlob: here a high score means compact and
// the blob is erased. It extracts over eight neighbours, so a diagonal line one pixel wide stays
// in one piece.
void VS31FilterBlob8Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                        uint8_t in, uint8_t out, int32_t min_count, int32_t score_limit, int32_t orientation) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(map, pitch, x, y) != in) continue;
      BlobBox b;
      const int32_t n = Extract8(map, pitch, w, h, list, capacity, in, out, &b, x, y);
      const bool central = Central(orientation, w, h, x, y);
      // The central region is more lenient on both tests: half the pixel count is enough, and the
      // score limit rises by about a tenth, for example from 50 to 14100 >> 8 = 55.
      const int32_t threshold = central ? min_count / 2 : min_count;
      const int64_t limit = central ? (score_limit * 282) >> 8 : score_limit;
      const int32_t bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
      bool keep = n >= threshold;
      // A box longer than 14 on either side skips the score and is kept on its pixel count alone.
      if (keep && bw <= 14 && bh <= 14) {
        // Weighted 40 for squareness and 60 for fill. A ten-pixel diagonal has a square box but
        // fills a tenth of it, so it scores about 40 + 6 = 46; a full square comes to almost 100.
        const int64_t score = 40LL * VS31G_ATAN[std::min(bw, bh) * 20 / std::max(bw, bh)] +
                              (static_cast<int64_t>(n) * 3932160) / (bw * bh);
        keep = score <= limit * 65536;
      }
      if (!keep) Erase(map, pitch, list, n, x, y);
    }
}

// `other` is read at the map's own coordinates, so it must cover the same w x h.
void VS31FilterConnect2Mask(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const uint8_t *other,
                            int32_t other_pitch, BlobPoint *list, int32_t capacity, uint8_t other_value, uint8_t in,
                            uint8_t out, int32_t percent) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(map, pitch, x, y) != in) continue;
      const int32_t n = VS31ExtractBlob_4Con(map, pitch, w, h, list, capacity, in, out, nullptr, x, y);
      int64_t hits = 0;
      for (int32_t i = 0; i < n; ++i)
        hits += other[static_cast<ptrdiff_t>(y + list[i].y) * other_pitch + x + list[i].x] == other_value;
      // Compared without a division, so nothing is rounded, and a blob exactly at the limit stays:
      // with 40 pixels and 25 percent, 10 hits keep it and 11 erase it.
      if (100 * hits > static_cast<int64_t>(n) * percent) Erase(map, pitch, list, n, x, y);
    }
}

// The count cannot exceed capacity - 4, so min_count has to stay at or below that for a large blob
// to pass. Parts cut off by a full list are counted separately.
void VS31FilterBlob4Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                        int32_t min_count, uint8_t in, uint8_t out) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(map, pitch, x, y) != in) continue;
      const int32_t n = VS31ExtractBlob_4Con(map, pitch, w, h, list, capacity, in, out, nullptr, x, y);
      if (n < min_count) Erase(map, pitch, list, n, x, y);
    }
}

// A blob is recorded before it is judged, so the record also holds the seeds of blobs erased
// afterwards. With a null record the limit does not apply and each blob is judged.
void VS31FilterSimilar(const uint8_t *luma, int32_t luma_pitch, uint8_t *map, int32_t pitch, int32_t w, int32_t h,
                       BlobPoint *list, int32_t capacity, uint8_t in, uint8_t out, BlobSeedRecord *seeds,
                       int32_t seed_limit) {
  constexpr uint8_t kSeedOnly = 64;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = At(map, pitch, x, y);
      if (v != in && v != kSeedOnly) continue;
      if (seeds) {
        // Tested before the append, so the count ends at seed_limit + 1 at most. A blob met after
        // that is neither recorded nor judged and keeps its `in` label.
        if (seeds->count > seed_limit) continue;
        seeds->points[seeds->count++] = BlobPoint{x, y};
      }
      if (v == kSeedOnly) continue;
      BlobBox b;
      const int32_t n = VS31ExtractBlob_4Con(map, pitch, w, h, list, capacity, in, out, &b, x, y);
      int64_t inside = 0;
      for (int32_t i = 0; i < n; ++i) inside += luma[static_cast<ptrdiff_t>(y + list[i].y) * luma_pitch + x + list[i].x];
      // The box grown by 2, a side at the map's edge not grown and the far sides kept inside.
      int32_t l = x + b.minX, t = y + b.minY, r = x + b.maxX, bo = y + b.maxY;
      // The near sides move only when the full step fits: 2 becomes 0, but 1 stays 1. On the far
      // sides w - 2 still moves to w - 1.
      if (l >= 2) l -= 2;
      if (t >= 2) t -= 2;
      if (r < w - 1) r = std::min(r + 2, w - 1);
      if (bo < h - 1) bo = std::min(bo + 2, h - 1);
      int64_t around = 0, m = 0;
      // Only background pixels count, so the blob itself and other labels in the box stay out of
      // the mean. Blobs erased earlier in the scan are background by now and do count.
      for (int32_t yy = t; yy <= bo; ++yy)
        for (int32_t xx = l; xx <= r; ++xx)
          if (At(map, pitch, xx, yy) == kErased) around += luma[static_cast<ptrdiff_t>(yy) * luma_pitch + xx], ++m;
      // With no background in the box the surrounding mean is 0, so the blob is judged on its own
      // brightness. Both means are cut to whole numbers: 100 against 105 is erased, 100 against
      // 106 is kept.
      const int64_t mean_in = inside / std::max(n, 1), mean_around = m ? around / m : 0;
      if (std::abs(mean_in - mean_around) < 6) Erase(map, pitch, list, n, x, y);
    }
}

// The region only chooses where fills start; a fill itself may run on over the whole map. The list
// holds absolute map coordinates here, not offsets from a seed, and serves as a stack.
void VS31FilterEdge(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const uint8_t *other, int32_t other_pitch,
                    int32_t rw, int32_t rh, int32_t x, int32_t y, BlobPoint *list, int32_t capacity,
                    uint8_t other_value, uint8_t value) {
  constexpr uint8_t kFill = 127;
  // Filling 127 with 127 would leave no trace of the pixels visited, so they would be pushed again
  // and again.
  if (value == kFill || capacity < 1) return;
  for (int32_t j = 0; j < rh && y + j < h; ++j)
    for (int32_t i = 0; i < rw && x + i < w; ++i) {
      if (x + i < 0 || y + j < 0) continue;
      if (At(map, pitch, x + i, y + j) != value || other[static_cast<ptrdiff_t>(j) * other_pitch + i] != other_value)
        continue;
      // Depth-first fill; a pixel is relabelled when it is pushed.
      int32_t n = 1;
      list[0] = BlobPoint{x + i, y + j};
      At(map, pitch, x + i, y + j) = kFill;
      // Popped entries free their place, so the capacity limits the pixels waiting at one time,
      // not the size of the fill. A neighbour refused by a full stack keeps `value`.
      while (n > 0) {
        const BlobPoint p = list[--n];
        const int32_t nb[4][2] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
        for (const auto &q : nb) {
          if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h || n >= capacity - 4 || At(map, pitch, q[0], q[1]) != value)
            continue;
          At(map, pitch, q[0], q[1]) = kFill;
          list[n++] = BlobPoint{q[0], q[1]};
        }
      }
    }
}

// Needs no caller buffer, since the stack comes from the pool. A seed off the map or not holding
// `value` changes nothing and still returns VS31_OK.
int32_t VS31DeleteBlob4Con(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, uint8_t value,
                           int32_t sx, int32_t sy) {
  constexpr int32_t kStack = 1024;
  auto *stack = static_cast<BlobPoint *>(VS31JMemAlloc(pool, sizeof(BlobPoint) * kStack));
  if (!stack) return VS31_ERR_NO_MEMORY;
  // `value` may not be 255: the erased label is also the visited mark, and the fill would keep
  // finding the same pixels.
  if (value != kErased && sx >= 0 && sy >= 0 && sx < w && sy < h && At(map, pitch, sx, sy) == value) {
    int32_t n = 1;
    stack[0] = BlobPoint{sx, sy};
    At(map, pitch, sx, sy) = kErased;
    while (n > 0) {
      const BlobPoint p = stack[--n];
      const int32_t nb[4][2] = {{p.x, p.y - 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y + 1}};
      for (const auto &q : nb) {
        // A push needs at most 1020 entries waiting. A pixel refused here is erased only if
        // another neighbour reaches it later.
        if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h || n >= kStack - 3 || At(map, pitch, q[0], q[1]) != value)
          continue;
        At(map, pitch, q[0], q[1]) = kErased;
        stack[n++] = BlobPoint{q[0], q[1]};
      }
    }
  }
  VS31JMemFree(pool, stack);
  return VS31_OK;
}

// An empty result shows as left > right, which tells it apart from a single hit at (0, 0), whose
// box is {0, 0, 0, 0}.
void VS31ExtractValidRC(const uint8_t *map, int32_t pitch, int32_t w, int32_t h, VS31Rect *out, uint8_t value) {
  if (!out) return;
  VS31Rect r{w, h, 0, 0};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (map[static_cast<ptrdiff_t>(y) * pitch + x] == value)
        r.left = std::min(r.left, x), r.top = std::min(r.top, y), r.right = std::max(r.right, x), r.bottom = std::max(r.bottom, y);
  *out = r;
}

// Only pixels whose whole window lies on the map act as centres. A `value` pixel on the border
// does not spread, and it survives only where the window of an inner one covers it.
int32_t VS31Dilate(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                   uint8_t value) {
  // The scratch has the map's pitch so that both take the same offsets. Writing there keeps pixels
  // just grown from growing again in the same pass.
  auto *scratch = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!scratch) return VS31_ERR_NO_MEMORY;
  std::memset(scratch, kErased, static_cast<size_t>(pitch) * h);
  const bool drawn = (kw == 3 && kh == 3) || (kw == 5 && kh == 5);
  for (int32_t y = kh / 2; drawn && y < h - kh / 2; ++y)
    for (int32_t x = kw / 2; x < w - kw / 2; ++x)
      if (At(map, pitch, x, y) == value)
        for (int32_t dy = -kh / 2; dy <= kh / 2; ++dy) std::memset(&At(scratch, pitch, x - kw / 2, y + dy), value, kw);
  // Copies w bytes per row, leaving the padding up to the pitch as it was.
  for (int32_t y = 0; y < h; ++y) std::memcpy(&At(map, pitch, 0, y), &At(scratch, pitch, 0, y), static_cast<size_t>(w));
  VS31JMemFree(pool, scratch);
  return VS31_OK;
}

// Grows `value` into background only, so the result does not depend on the order of the scan.
// Unlike VS31Dilate it takes other kernel sizes; an even size reaches as far as the next odd one,
// so 4 acts as 5. Labels in the border margin are not visited.
int32_t VS31Dilate_KeepOthers(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw,
                              int32_t kh, uint8_t value) {
  auto *scratch = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!scratch) return VS31_ERR_NO_MEMORY;
  std::memset(scratch, kErased, static_cast<size_t>(pitch) * h);
  for (int32_t y = kh / 2; y < h - kh / 2; ++y)
    for (int32_t x = kw / 2; x < w - kw / 2; ++x) {
      const uint8_t b = At(map, pitch, x, y);
      if (b == kErased) continue;
      if (b != value) {
        At(scratch, pitch, x, y) = b;
        continue;
      }
      for (int32_t dy = -kh / 2; dy <= kh / 2; ++dy)
        for (int32_t dx = -kw / 2; dx <= kw / 2; ++dx) {
          const uint8_t n = At(map, pitch, x + dx, y + dy);
          // Tests the source map, not the scratch, so another label blocks the growth whether or
          // not it has been copied yet.
          if (n == kErased || n == value) At(scratch, pitch, x + dx, y + dy) = value;
        }
    }
  for (int32_t y = 0; y < h; ++y) std::memcpy(&At(map, pitch, 0, y), &At(scratch, pitch, 0, y), static_cast<size_t>(w));
  VS31JMemFree(pool, scratch);
  return VS31_OK;
}

// Survivors are written as 0, not as `value`, so a second pass has to look for 0. With a 3 x 3
// window, a 5 x 5 block leaves its inner 3 x 3 centres.
int32_t VS31Erose(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                  uint8_t value) {
  auto *scratch = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!scratch) return VS31_ERR_NO_MEMORY;
  std::memset(scratch, kErased, static_cast<size_t>(pitch) * h);
  // The window of a centre (x, y) covers columns x - kw / 2 .. x - kw / 2 + kw - 1, rows alike.
  for (int32_t y = kh / 2; kw > 0 && kh > 0 && y < h - kh / 2; ++y)
    for (int32_t x = kw / 2; x < w - kw / 2; ++x) {
      if (At(map, pitch, x, y) != value) continue;
      bool whole = true;
      for (int32_t dy = 0; whole && dy < kh; ++dy) {
        const uint8_t *row = &At(map, pitch, x - kw / 2, y - kh / 2 + dy);
        for (int32_t dx = 0; dx < kw; ++dx)
          if (row[dx] != value) {
            whole = false;
            break;
          }
      }
      if (whole) At(scratch, pitch, x, y) = 0;
    }
  for (int32_t y = 0; y < h; ++y) std::memcpy(&At(map, pitch, 0, y), &At(scratch, pitch, 0, y), static_cast<size_t>(w));
  VS31JMemFree(pool, scratch);
  return VS31_OK;
}

int32_t VS31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return std::abs(x0 - x1) + std::abs(y0 - y1); }

// Takes the vertical gap between the line and the point at px, then divides by sqrt(k^2 + 1) to
// turn it into the perpendicular distance. For (10, 0) and the line through (0, 0) and (10, 10)
// the gap is 10, and 10 / 1.414 gives 7.
int32_t VS31vDistPt2Line(int32_t px, int32_t py, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 == x1 && y0 == y1) return -1;
  // Vertical lines have no slope and must leave before the division.
  if (x0 == x1) return std::abs(px - x0);
  if (y0 == y1) return std::abs(py - y0);
  const float k = static_cast<float>(y1 - y0) / static_cast<float>(x1 - x0);
  const int32_t e = static_cast<int32_t>(static_cast<float>(y0) + static_cast<float>(px - x0) * k -
                                         static_cast<float>(py) + 0.5f);
  return static_cast<int32_t>(static_cast<float>(std::abs(e)) / std::sqrt(k * k + 1.0f));
}

// Solves the normal equations with numerator and denominator both negated, which cancels. For (0,
// 1) and (2, 5), d = 4 - 8 = -4, the slope is (12 - 20) / -4 = 2 and the intercept (20 - 24) / -4
// = 1.
void VS31vFitLine(const BlobPoint *pts, int32_t count, float *slope, float *intercept, int32_t *vertical) {
  // 64-bit sums: 32 bits overflow on a few hundred points of a large map.
  int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int32_t i = 0; i < count; ++i) {
    sx += pts[i].x, sy += pts[i].y;
    sxy += static_cast<int64_t>(pts[i].x) * pts[i].y, sxx += static_cast<int64_t>(pts[i].x) * pts[i].x;
  }
  const int64_t n = std::max(count, 0), d = sx * sx - n * sxx;
  // Zero when all x are equal, which includes no points and a single point. The slope and
  // intercept then keep the caller's values, so `vertical` must be read first.
  if (d == 0) {
    *vertical = 1;
    return;
  }
  *slope = static_cast<float>(sy * sx - n * sxy) / static_cast<float>(d);
  *intercept = static_cast<float>(sxy * sx - sxx * sy) / static_cast<float>(d);
  *vertical = 0;
}

// Shifts the segment's line by half the length to either side and cuts both copies with the
// perpendicular through the midpoint. From (10, 10) to (18, 16) with length 10 the midpoint is
// (14, 13), p is (11, 17) and q is (17, 9).
void VS31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t p[2], int32_t q[2], int32_t length) {
  const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2, half = length / 2;
  // Handles coinciding points too: they get a horizontal pair around them.
  if (x0 == x1) {
    p[0] = mx - half, p[1] = my, q[0] = mx + half, q[1] = my;
    return;
  }
  if (y0 == y1) {
    p[0] = mx, p[1] = my - half, q[0] = mx, q[1] = my + half;
    return;
  }
  const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1), kp = -1.0f / k;
  const float b = my - k * mx, bp = my - kp * mx;
  // A perpendicular distance of `half` is this much measured along y: with k = 0.75 and half = 5
  // it is 5 x 1.25 = 6.25.
  const float o = half * std::sqrt(k * k + 1.0f);
  for (int32_t side = 0; side < 2; ++side) {
    const float off = side == 0 ? o : -o;
    // kp x + bp = k x + b + off
    const float x = (b + off - bp) / (kp - k);
    int32_t *out = side == 0 ? p : q;
    out[0] = static_cast<int32_t>(x + 0.5f);
    out[1] = static_cast<int32_t>(k * out[0] + b + off + 0.5f);
  }
}

// Clips by limiting the stepped range and skipping points off the map. The slope comes from the
// unclipped ends, so a partly visible line keeps its course.
void VS31vLineTo(uint8_t *map, int32_t pitch, int32_t w, int32_t h, uint8_t value, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1) {
  if (x0 == x1) {
    if (x0 < 0 || x0 >= w) return;
    for (int32_t y = std::max(std::min(y0, y1), 0); y <= std::min(std::max(y0, y1), h - 1); ++y) At(map, pitch, x0, y) = value;
    return;
  }
  if (y0 == y1) {
    if (y0 < 0 || y0 >= h) return;
    for (int32_t x = std::max(std::min(x0, x1), 0); x <= std::min(std::max(x0, x1), w - 1); ++x) At(map, pitch, x, y0) = value;
    return;
  }
  const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1), b = y0 - k * x0;
  // Steps along the longer axis, so the line has no gaps. From (0, 0) to (10, 5), x = 5 paints y =
  // 2; a steep line is stepped in y instead.
  if (k > -1.0f && k < 1.0f) {
    for (int32_t x = std::max(std::min(x0, x1), 0); x <= std::min(std::max(x0, x1), w - 1); ++x) {
      const int32_t y = static_cast<int32_t>(k * x + b);
      if (y >= 0 && y < h) At(map, pitch, x, y) = value;
    }
  } else {
    for (int32_t y = std::max(std::min(y0, y1), 0); y <= std::min(std::max(y0, y1), h - 1); ++y) {
      const int32_t x = static_cast<int32_t>((y - b) / k);
      if (x >= 0 && x < w) At(map, pitch, x, y) = value;
    }
  }
}

// Draws the closed outline, then fills each row between its outermost `value` pixels. Notches in a
// concave outline are therefore filled along rows, and `value` pixels already in the bounding box
// count as outline.
void VS31vFillMultiPolygon(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const int32_t *pts, int32_t count,
                           uint8_t value) {
  if (count < 1) return;
  if (count == 1) {
    if (pts[0] >= 0 && pts[1] >= 0 && pts[0] < w && pts[1] < h) At(map, pitch, pts[0], pts[1]) = value;
    return;
  }
  if (count == 2) return VS31vLineTo(map, pitch, w, h, value, pts[0], pts[1], pts[2], pts[3]);
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    // The previous point, so the first pass draws the closing edge from the last point to the
    // first.
    const int32_t j = (i + count - 1) % count;
    VS31vLineTo(map, pitch, w, h, value, pts[2 * j], pts[2 * j + 1], pts[2 * i], pts[2 * i + 1]);
    l = std::min(l, pts[2 * i]), r = std::max(r, pts[2 * i]), t = std::min(t, pts[2 * i + 1]), b = std::max(b, pts[2 * i + 1]);
  }
  // Points may lie off the map; only the part of the box on it is scanned.
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, w - 1), b = std::min(b, h - 1);
  for (int32_t y = t; y <= b; ++y) {
    int32_t first = -1, last = -1;
    for (int32_t x = l; x <= r; ++x)
      if (At(map, pitch, x, y) == value) last = x, first = first < 0 ? x : first;
    for (int32_t x = first; first >= 0 && x <= last; ++x) At(map, pitch, x, y) = value;
  }
}

// The rim is excluded: radius 1 paints only the centre, radius 2 a 3 x 3 square, radius 0 nothing.
void VS31vFillCircle(uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t r,
                     uint8_t value) {
  for (int32_t y = std::max(cy - r, 0); y < std::min(cy + r, h); ++y)
    for (int32_t x = std::max(cx - r, 0); x < std::min(cx + r, w); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) At(map, pitch, x, y) = value;
}

// Uses the two-focus rule, which handles a tilted ellipse without rotating coordinates: a pixel is
// inside when its distances to the foci add up to no more than the major axis.
void VS31vFillEllipse(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const int32_t p[8], uint8_t value) {
  auto len = [](int32_t dx, int32_t dy) { return VS31FSQRT(static_cast<float>(dx * dx + dy * dy)); };
  const int32_t a = static_cast<int32_t>(0.5f * len(p[4] - p[0], p[5] - p[1]));
  const int32_t b = static_cast<int32_t>(0.5f * len(p[6] - p[2], p[7] - p[3]));
  if (a == b) VS31vFillCircle(map, pitch, w, h, (p[0] + p[4]) / 2, (p[1] + p[5]) / 2, a, value);
  const bool along02 = a > b;
  const int32_t major = along02 ? a : b;
  if (major < 1) return;
  // The distance from the centre to each focus. Half axes 5 and 3 give 4, and at the end of the
  // minor axis the distances are 5 + 5 = 10, the full major axis.
  const int32_t c = static_cast<int32_t>(std::sqrt(static_cast<float>(along02 ? a * a - b * b : b * b - a * a)));
  const int32_t *e0 = along02 ? p : p + 2, *e1 = along02 ? p + 4 : p + 6;
  const int32_t cx = (e0[0] + e1[0]) / 2, cy = (e0[1] + e1[1]) / 2;
  // Each focus lies on the major axis, c / major of the way from the centre to an end point.
  const float f1x = cx + static_cast<float>(c) * (e1[0] - cx) / major, f1y = cy + static_cast<float>(c) * (e1[1] - cy) / major;
  const float f2x = cx + static_cast<float>(c) * (e0[0] - cx) / major, f2y = cy + static_cast<float>(c) * (e0[1] - cy) / major;
  for (int32_t y = std::max(cy - major, 0); y < std::min(cy + major, h); ++y)
    for (int32_t x = std::max(cx - major, 0); x < std::min(cx + major, w); ++x) {
      const float d1 = std::sqrt((x - f1x) * (x - f1x) + (y - f1y) * (y - f1y));
      const float d2 = std::sqrt((x - f2x) * (x - f2x) + (y - f2y) * (y - f2y));
      if (d1 + d2 <= 2.0f * major) At(map, pitch, x, y) = value;
    }
}

void VS31Resize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh, int32_t mode) {
  // Equal sizes are copied whatever the mode.
  if (sw == dw && sh == dh) {
    for (int32_t y = 0; y < dh; ++y) std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_pitch, src + static_cast<ptrdiff_t>(y) * src_pitch, static_cast<size_t>(dw));
    return;
  }
  if (mode != 0 || dw < 1 || dh < 1) return;
  // The added half widens the step enough to run past the source, which is why the index is
  // clamped below. From 2 columns to 10 the step is 0.25, so x = 8 gives 2 and is held at 1.
  const int64_t stx = ((static_cast<int64_t>(sw) << 16) | 0x8000) / dw, sty = ((static_cast<int64_t>(sh) << 16) | 0x8000) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t yy = std::min(static_cast<int32_t>((y * sty) >> 16), sh - 1);
    for (int32_t x = 0; x < dw; ++x)
      dst[static_cast<ptrdiff_t>(y) * dst_pitch + x] = src[static_cast<ptrdiff_t>(yy) * src_pitch +
                                                           std::min(static_cast<int32_t>((x * stx) >> 16), sw - 1)];
  }
}

void VS31Reduce(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  // Without the added half the last index stays below the source size, so no clamp is needed. From
  // 10 columns to 4 the step is 2.5 and columns 0, 2, 5 and 7 are taken.
  const int64_t stx = (static_cast<int64_t>(sw) << 16) / dw, sty = (static_cast<int64_t>(sh) << 16) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t *row = src + static_cast<ptrdiff_t>((y * sty) >> 16) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < dw; ++x) d[x] = row[(x * stx) >> 16];
  }
}

// With different sizes only pixels of `value` are painted and the rest of the large map is left
// alone. With equal sizes all labels are copied over.
void VS31MapToOrigin(const uint8_t *small, int32_t small_pitch, int32_t sw, int32_t sh, uint8_t *large,
                     int32_t large_pitch, int32_t lw, int32_t lh, uint8_t value) {
  if (sw < 1 || sh < 1) return;
  if (sw == lw && sh == lh) {
    for (int32_t y = 0; y < sh; ++y)
      std::memcpy(large + static_cast<ptrdiff_t>(y) * large_pitch, small + static_cast<ptrdiff_t>(y) * small_pitch,
                  static_cast<size_t>(sw));
    return;
  }
  const int64_t fx = ((static_cast<int64_t>(lw) << 16) + 32768) / sw, fy = ((static_cast<int64_t>(lh) << 16) + 32768) / sh;
  // One more than the whole step, so neighbouring blocks meet or overlap. From 4 columns to 10 the
  // step is 2.625 and the blocks cover columns 1-3, 3-5, 6-8 and 8-9.
  const int32_t bw = static_cast<int32_t>(fx >> 16) + 1, bh = static_cast<int32_t>(fy >> 16) + 1;
  for (int32_t y = 0; y < sh; ++y) {
    const int32_t y0 = static_cast<int32_t>((y * fy) >> 16) + 1, y1 = std::min(y0 + bh, lh);
    for (int32_t x = 0; x < sw; ++x) {
      if (small[static_cast<ptrdiff_t>(y) * small_pitch + x] != value) continue;
      const int32_t x0 = static_cast<int32_t>((x * fx) >> 16) + 1, x1 = std::min(x0 + bw, lw);
      for (int32_t yy = y0; yy < y1; ++yy)
        if (x1 > x0) std::memset(large + static_cast<ptrdiff_t>(yy) * large_pitch + x0, value, static_cast<size_t>(x1 - x0));
    }
  }
}

int32_t VS31GaussSmooth(MMemMgrHandle pool, const uint8_t *src, int32_t sp, int32_t w, int32_t h, uint8_t *dst,
                        int32_t dp) {
  if (w < 1 || h < 1) return VS31_OK;
  // Holds the complete row pass, without padding, because the column pass needs the rows above and
  // below.
  auto *tmp = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(w) * h));
  if (!tmp) return VS31_ERR_NO_MEMORY;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * sp;
    uint8_t *t = tmp + static_cast<ptrdiff_t>(y) * w;
    // The end columns have only one neighbour and pass through unchanged here; the column pass
    // still smooths them.
    t[0] = s[0], t[w - 1] = s[w - 1];
    for (int32_t x = 1; x < w - 1; ++x) t[x] = static_cast<uint8_t>((s[x - 1] + 2 * s[x] + s[x + 1]) >> 2);
  }
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t *a = tmp + static_cast<ptrdiff_t>(y - 1) * w, *b = a + w, *c = b + w;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dp;
    for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x]) >> 2);
  }
  // Taken from the source, not from the row pass, so these two rows are not smoothed at all.
  std::memcpy(dst, src, static_cast<size_t>(w));
  std::memcpy(dst + static_cast<ptrdiff_t>(h - 1) * dp, src + static_cast<ptrdiff_t>(h - 1) * sp, static_cast<size_t>(w));
  VS31JMemFree(pool, tmp);
  return VS31_OK;
}

int32_t VS31VertProject(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h) {
  if (w < 1) return VS31_OK;
  // One block for two arrays: the raw counts first, the smoothed counts behind them. Freeing raw
  // frees both.
  auto *raw = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * 2 * w));
  if (!raw) return VS31_ERR_NO_MEMORY;
  int32_t *c = raw + w;
  std::memset(raw, 0, sizeof(int32_t) * w);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) raw[x] += At(map, pitch, x, y) > 254;
  int32_t M = 0;
  for (int32_t x = 0; x < w; ++x) {
    c[x] = x >= 1 && x <= w - 2 ? (raw[x - 1] + 2 * raw[x] + raw[x + 1]) >> 2 : raw[x];
    if (x <= w - 2) M = std::max(M, raw[x]);
  }
  // A valley is deep when it is empty or at most a fifth of the peak count. With a peak of 50, 10
  // passes and 11 does not, as 50 / 11 is 4. The zero test also guards the division.
  auto deep = [&](int32_t v) { return v == 0 || M / v >= 5; };
  int32_t left = 0, right = w;
  // Later hits replace earlier ones, so the valley nearest the middle wins. The valley is column x
  // - 1 and left is x, so the valley itself is cleared as well. At w = 40, columns 1 to 8 are
  // tried.
  for (int32_t x = 2; x <= w / 4 - 1; ++x)
    if (c[x - 1] < c[x - 2] && c[x - 1] < c[x] && deep(c[x - 1])) left = x;
  // Runs inwards from the right edge, so again the innermost valley wins; it is cleared together
  // with all columns to its right.
  for (int32_t x = w - 2; x >= 3 * w / 4 && x >= 1; --x)
    if (c[x] < c[x - 1] && c[x] < c[x + 1] && deep(c[x])) right = x;
  if (w <= 7) left = 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = &At(map, pitch, 0, y);
    if (left > 0) std::memset(row, 0, static_cast<size_t>(left));
    if (right < w) std::memset(row + right, 0, static_cast<size_t>(w - right));
  }
  VS31JMemFree(pool, raw);
  return VS31_OK;
}

// Each ring is a square: the larger of the column and row distances from n / 2 picks the entry.
// Sizes 11, 15 and 21 have their own profile and the others share row 0. In an 11 x 11 template
// the corners read entry 5.
bool VS31FSpecial(uint8_t *dst, int32_t pitch, int32_t n) {
  if (n < 1 || n > 21) return false;
  const uint8_t *ring = kRings[n == 11 ? 1 : n == 15 ? 2 : n == 21 ? 3 : 0];
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) dst[y * pitch + x] = ring[std::max(std::abs(x - n / 2), std::abs(y - n / 2))];
  return true;
}

VS31_END
