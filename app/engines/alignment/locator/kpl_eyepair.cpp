// Eye-pair search: the cascade passes over the plain and mirrored windows, the mapping of a hit
// back to the source, and the dark-bar fallback with its two-centre clustering.
#include "kpl_eyepair.h"

#include <cstdlib>
#include <cstring>

#include "kpl_models.h"

namespace {

// Each accepted format is sampled the same way, one byte per pixel from planes[0], so a format
// belongs in this list only if its first plane can be read like that.
bool ReadableFormat(int32_t f) { return f == 0x601 || f == 0x701 || f == 0x801; }

// The search's copy of the plain image creation: zero-filled, from the aligned pool allocation.
KplImage *NewImage(MMemMgrHandle pool, int32_t w, int32_t h, uint32_t depth) {
  KplScratch none{nullptr, pool, 0, 0};
  return kpl_imageCreate(w, h, depth, 1, &none);
}

// The block sum of a summed-area table image: w x h from top-left pixel (x, y).
int32_t BlockSum(const KplImage &t, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The pitch counts bytes, so the row offset is applied before the cast to 32-bit values.
  auto at = [&](int32_t cx, int32_t cy) { return reinterpret_cast<const int32_t *>(t.data + ptrdiff_t(cy) * t.pitch)[cx]; };
  // Unsigned arithmetic lets the differences wrap, so the block sum stays right even where an
  // intermediate sum would overflow a signed int. The far corners lie at x + w and y + h, which is
  // why the table is one larger each way than the image.
  return int32_t(uint32_t(at(x + w, y + h)) - uint32_t(at(x, y + h)) - uint32_t(at(x + w, y)) + uint32_t(at(x, y)));
}

// Fills rectangles A and B from two clusters of dark horizontal bars in the eye band.
int32_t Fallback(MMemMgrHandle pool, const EngineImage *src, int32_t left, int32_t top, int32_t W, int32_t H,
                 int32_t kind, KplPairRecord *record) {
  // All four buffers are requested before the one check, and a shortage of any skips the work but
  // still reaches the releases below.
  KplImage *band = NewImage(pool, 100, 45, kKplDepth8U);
  KplImage *weights = NewImage(pool, 100, 45, kKplDepth8U);
  KplImage *table = NewImage(pool, 101, 46, kKplDepth32S);
  void *responseMem = kpl_alloc(100 * 45 * 4, pool);
  const bool ok = band && weights && table && responseMem;
  if (ok) {
    // The eye band spans the middle four fifths of the region's width and 9/25 of its height,
    // starting 4/25 down. A 200 x 200 region gives a 160 x 72 window at offset (20, 32).
    const int32_t X = left + W / 10, Y = top + 4 * H / 25, ww = 4 * W / 5, wh = 9 * H / 25;
    kpl_resampleWindow(src, band, X, Y, ww, wh, false, kind);
    kpl_eyeSumTables(band, table, nullptr);
    auto *response = static_cast<int32_t *>(responseMem);
    std::memset(response, 0, 100 * 45 * 4);
    int32_t M = 0;
    // The limits keep the 4 x 6 block inside the band: it covers rows y - 3 to y + 2, so y = 41
    // reads table row 44 at most, and x = 95 reads table column 99.
    for (int32_t y = 3; y <= 41; ++y)
      for (int32_t x = 0; x <= 95; ++x) {
        // The six-row block less three times its middle two rows: positive for a dark bar.
        const int32_t v = BlockSum(*table, x, y - 3, 4, 6) - 3 * BlockSum(*table, x, y - 1, 4, 2);
        // Even brightness g cancels, 24g - 3 * 8g = 0. With 150 around a middle of 50 the block
        // sums to 2800 and the result is 2800 - 1200 = 1600. Negative results, from bright bars,
        // stay at zero, and the value is stored two columns in, at the middle of the block.
        if (v > 0) {
          response[y * 100 + x + 2] = v;
          if (v > M) M = v;
        }
      }
    for (int32_t y = 0; y < 45; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        // Dividing by M + 1 avoids a zero divisor when no bar was found and scales the strongest
        // response to at most 254: with M = 1600, a response of 800 becomes 127.
        const int64_t v = int64_t(response[y * 100 + x]) * 255 / (M + 1);
        weights->data[ptrdiff_t(y) * weights->pitch + x] = uint8_t(v < 255 ? v : 255);
      }
    int32_t c[4];
    kpl_clusterTwoCentres(weights, kKplClusterPassLimit, c);
    const int32_t c1x = c[0], c1y = c[1], c2x = c[2], c2y = c[3];
    // Both coordinates use the window width over 100.
    *record = KplPairRecord{{X + c1x * ww / 100, Y + c1y * ww / 100, 1, 1}, {X + c2x * ww / 100, Y + c2y * ww / 100, 1, 1}, 2};
  }
  kpl_imageRelease(&band, pool);
  kpl_imageRelease(&weights, pool);
  kpl_imageRelease(&table, pool);
  kpl_free(&responseMem, pool);
  return ok ? 0 : 4;
}

}  // namespace

// Alternates between giving each pixel to its nearer centre and moving each centre to the weighted
// mean of its pixels. The loops assume an 8-bit image of at least 100 x 45. A limit of 0 returns
// the starting centres unchanged.
int32_t kpl_clusterTwoCentres(const KplImage *weights, int32_t limit, int32_t centres[4]) {
  int32_t c1x = 25, c1y = 22, c2x = 75, c2y = 22;
  int32_t pass = 0;
  while (pass < limit) {
    ++pass;
    int64_t s1x = 0, s1y = 0, s1 = 0, s2x = 0, s2y = 0, s2 = 0;
    for (int32_t y = 0; y < 45; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const int64_t v = weights->data[ptrdiff_t(y) * weights->pitch + x];
        // Distance is the sum of the column and row differences. A tie goes to the second centre:
        // on the first pass, column 50 is 25 columns from both and counts for the second.
        const int32_t d1 = std::abs(x - c1x) + std::abs(y - c1y), d2 = std::abs(x - c2x) + std::abs(y - c2y);
        if (d1 < d2) s1x += x * v, s1y += y * v, s1 += v;
        else s2x += x * v, s2y += y * v, s2 += v;
      }
    // A cluster without weight has zero sums, so a divisor of 1 avoids dividing by zero and puts
    // its centre at (0, 0).
    if (s1 == 0) s1 = 1;
    if (s2 == 0) s2 = 1;
    const int32_t n1x = int32_t(s1x / s1), n1y = int32_t(s1y / s1), n2x = int32_t(s2x / s2), n2y = int32_t(s2y / s2);
    // The means are truncated to whole pixels, so exact equality is a usable stopping test. The
    // pass that finds no change is included in the count.
    const bool same = n1x == c1x && n1y == c1y && n2x == c2x && n2y == c2y;
    c1x = n1x, c1y = n1y, c2x = n2x, c2y = n2y;
    if (same) break;
  }
  centres[0] = c1x, centres[1] = c1y, centres[2] = c2x, centres[3] = c2y;
  return pass;
}

KplWindowRect kpl_eyeMapBack(const KplEyeHit &hit, int32_t kind, int32_t X0, int32_t Y0, int32_t a, int32_t b,
                             bool mirrored) {
  // Both quotients are integer divisions, so the hit moves by 2 columns and 1 row before mapping.
  int32_t px = hit.x + 68 / 30, py = hit.y + 68 / 40;
  // Mirroring swaps the left and right edges, so the width must be subtracted too: px = 12 with
  // width 20 becomes 68 - 20 - 12 = 36.
  if (mirrored) px = 68 - hit.width - px;
  // Source pixels per window pixel in 16.16 fixed point. Truncation can lose a pixel: for a = 150,
  // gx is 144564, and 34 window pixels map to 74 rather than 75.
  const int64_t gx = (int64_t(a) * 65536) / 68, gy = (int64_t(b) * 65536) / 68;
  auto X = [gx](int64_t v) { return int32_t((v * gx) >> 16); };
  auto Y = [gy](int64_t v) { return int32_t((v * gy) >> 16); };
  switch (kind) {
    case 1:
      return {X0 + X(px), Y0 + Y(py), X(hit.width), Y(hit.height)};
    // Each case inverts the same kind in kpl_resampleWindow, so the two switches must change
    // together. For kinds 2 and 3 the window's columns run along the source's rows, so px feeds Y,
    // py feeds X, and width and height trade places.
    case 2:
      return {X0 + X(py), Y0 + b - Y(hit.width) - Y(px), X(hit.height), Y(hit.width)};
    case 3:
      return {X0 + a - X(hit.height) - X(py), Y0 + Y(px), X(hit.height), Y(hit.width)};
    default:
      return {X0 + a - X(px) - X(hit.width), Y0 + b - Y(py) - Y(hit.height), X(hit.width), Y(hit.height)};
  }
}

void kpl_resampleWindow(const EngineImage *src, KplImage *dst, int32_t x, int32_t y, int32_t w, int32_t h, bool mirror,
                        int32_t kind) {
  if (!src || !dst || !ReadableFormat(src->format) || kind < 1 || kind > 4 || !src->planes[0]) return;
  const int32_t ow = dst->width, oh = dst->height;
  if (ow < 1 || oh < 1) return;
  const bool turned = kind == 2 || kind == 3;
  // Source steps per output pixel in 16.16. In a turned window an output row runs along the
  // source's height, so sx comes from h and sy from w. The 64-bit type matters because a
  // coordinate of 32768 shifted by 16 bits no longer fits 32 bits.
  const int64_t sx = int64_t(turned ? h : w) * 65536 / ow, sy = int64_t(turned ? w : h) * 65536 / oh;
  const uint8_t *plane = src->planes[0];
  const int32_t pitch = src->pitches[0];
  auto P = [&](int32_t r, int32_t c) {
    // Reads stay inside the image whatever the window.
    r = r < 0 ? 0 : r >= src->height ? src->height - 1 : r;
    c = c < 0 ? 0 : c >= src->width ? src->width - 1 : c;
    return int64_t(plane[ptrdiff_t(r) * pitch + c]);
  };
  for (int32_t i = 0; i < oh; ++i) {
    uint8_t *row = dst->data + ptrdiff_t(i) * dst->pitch;
    for (int32_t j = 0; j < ow; ++j) {
      int64_t col, rw;
      switch (kind) {
        case 1:
          col = int64_t(x) * 65536 + j * sx, rw = int64_t(y) * 65536 + i * sy;
          break;
        case 2:
          col = int64_t(x) * 65536 + i * sy, rw = int64_t(y + h) * 65536 - j * sx;
          break;
        // Directions read backwards start at the far edge x + w or y + h, which can lie just
        // outside an image whose border the window touches; the clamp in P handles that.
        case 3:
          col = int64_t(x + w) * 65536 - i * sy, rw = int64_t(y) * 65536 + j * sx;
          break;
        default:
          col = int64_t(x + w) * 65536 - j * sx, rw = int64_t(y + h) * 65536 - i * sy;
          break;
      }
      const int32_t c = int32_t(col >> 16), r = int32_t(rw >> 16);
      const int64_t fc = col & 0xFFFF, fr = rw & 0xFFFF;
      int32_t c1 = c + 1, r1 = r + 1;
      // When either neighbour would leave the window, both collapse onto the pixel itself, so that
      // output is a plain copy with no blending in either direction.
      if (c + 1 > x + w - 1 || r + 1 > y + h - 1) c1 = c, r1 = r;
      const int64_t top = ((P(r, c) * 65536 + (P(r, c1) - P(r, c)) * fc) >> 16) & 255;
      const int64_t bottom = ((P(r1, c) * 65536 + (P(r1, c1) - P(r1, c)) * fc) >> 16) & 255;
      const int64_t v = (top * 65536 + (bottom - top) * fr) >> 16;
      // Mirroring only reverses the output column, so it acts after the turn and in the turned
      // frame.
      row[mirror ? ow - 1 - j : j] = uint8_t(v);
    }
  }
}

int32_t kpl_eyeSearchCreate(MMemMgrHandle pool, KplEyeSearch **out) {
  if (!out) return 2;
  *out = nullptr;
  // A pool without room for the whole search fails here, before anything is built.
  void *probe = MMemAlloc(pool, 306176);
  if (!probe) return 4;
  // The probe is returned at once, so the allocations below can use the same room.
  MMemFree(pool, probe);
  KplEyeCascade *cascade = kpl_eyeCascadeCreate(pool, kKplEyeModel, kKplEyeModelBytes, 3, 1);
  if (!cascade) return 2;
  auto *results = static_cast<KplPairRecord *>(MMemAlloc(pool, sizeof(KplPairRecord) * kKplMaxRegions));
  auto *flags = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * kKplMaxRegions));
  auto *search = static_cast<KplEyeSearch *>(MMemAlloc(pool, sizeof(KplEyeSearch)));
  // One joint check gives a single clean-up path, which also returns the cascade already built.
  if (!results || !flags || !search) {
    MMemFree(pool, results);
    MMemFree(pool, flags);
    MMemFree(pool, search);
    kpl_eyeCascadeRelease(&cascade, pool);
    return 4;
  }
  std::memset(results, 0, sizeof(KplPairRecord) * kKplMaxRegions);
  std::memset(flags, 0, sizeof(int32_t) * kKplMaxRegions);
  *search = KplEyeSearch{pool, cascade, results, flags};
  *out = search;
  return 0;
}

int32_t kpl_eyeSearchRelease(KplEyeSearch *search) {
  if (!search) return 2;
  // The search holds the pointers to its parts, so its own block goes last. A KplPairResult from
  // an earlier run points into these arrays and must not be used afterwards.
  MMemMgrHandle pool = search->pool;
  kpl_eyeCascadeRelease(&search->cascade, pool);
  MMemFree(pool, search->results);
  MMemFree(pool, search->flags);
  MMemFree(pool, search);
  return 0;
}

int32_t kpl_eyeSearchRun(KplEyeSearch *search, const EngineImage *src, const KplRegionList *regions,
                         KplPairResult *out) {
  if (!search || !src || !regions || !out || src->width < 1 || src->height < 1 || !src->planes[0] ||
      src->pitches[0] < 1)
    return 2;
  if (!ReadableFormat(src->format)) return 2;
  if (regions->count < 1 || regions->count > kKplMaxRegions || !regions->rects || !regions->kinds) return 2;
  // The whole list is checked before anything is written, so a bad last region leaves earlier
  // results intact. Right and bottom must be real pixel coordinates, below the image size.
  for (int32_t i = 0; i < regions->count; ++i) {
    const int32_t *r = regions->rects[i];
    const int32_t kind = regions->kinds[i];
    if (kind < 1 || kind > 4 || r[0] < 0 || r[0] >= src->width || r[2] < 0 || r[2] >= src->width || r[1] < 0 ||
        r[1] >= src->height || r[3] < 0 || r[3] >= src->height || r[0] >= r[2] || r[1] >= r[3])
      return 2;
  }
  MMemMgrHandle pool = search->pool;
  // The result aliases these arrays rather than copying them, so each accepted run overwrites what
  // the previous one returned.
  std::memset(search->results, 0, sizeof(KplPairRecord) * kKplMaxRegions);
  std::memset(search->flags, 0, sizeof(int32_t) * kKplMaxRegions);
  *out = KplPairResult{search->results, search->flags, regions->count, 0};

  for (int32_t i = 0; i < regions->count; ++i) {
    const int32_t left = regions->rects[i][0], top = regions->rects[i][1];
    const int32_t W = regions->rects[i][2] - left, H = regions->rects[i][3] - top;
    const int32_t kind = regions->kinds[i];
    KplPairRecord &record = search->results[i];
    KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool);
    if (!storage) return 4;
    kpl_storageClear(storage);
    // The minimum keeps the live count within the stages the model really has.
    search->cascade->stageCount = 8 < search->cascade->modelStages ? 8 : search->cascade->modelStages;
    record.count = 0;
    // For W = 100 the windows are 75 wide and start at 0 or 25, so the two overlap. A side of one
    // pixel makes a or b zero, which skips both passes and leaves the region to the fallback.
    const int32_t a = 3 * W / 4, b = 3 * H / 4, qW = W / 4, qH = H / 4;
    static constexpr int32_t kOrigins[4][2][2] = {
        {{0, 0}, {1, 0}}, {{0, 1}, {0, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}};  // in quarters, per kind
    KplImage *window = NewImage(pool, 68, 68, kKplDepth8U);
    if (!window) {
      kpl_storageRelease(&storage, pool);
      return 4;
    }
    bool passed[2] = {false, false};
    // The second window is resampled mirrored, so the other eye reaches the same cascade in the
    // same left-right orientation.
    for (int32_t pass = 0; pass < 2 && a >= 1 && b >= 1; ++pass) {
      const int32_t X0 = left + kOrigins[kind - 1][pass][0] * qW, Y0 = top + kOrigins[kind - 1][pass][1] * qH;
      kpl_resampleWindow(src, window, X0, Y0, a, b, pass == 1, kind);
      KplSeq *hits = kpl_eyeCascadeDetect(window, search->cascade, storage, pool, 2);
      if (hits && hits->total > 0) {
        const KplEyeHit *best = nullptr;
        for (int32_t h = 0; h < hits->total; ++h) {
          const auto *hit = static_cast<const KplEyeHit *>(kpl_seqGetElem(hits, h));
          // The largest area wins and the first hit keeps a tie.
          if (!best || int64_t(hit->width) * hit->height > int64_t(best->width) * best->height) best = hit;
        }
        const KplWindowRect r = kpl_eyeMapBack(*best, kind, X0, Y0, a, b, pass == 1);
        int32_t *slot = record.count == 0 ? record.a : record.b;
        slot[0] = r.x, slot[1] = r.y, slot[2] = r.w, slot[3] = r.h;
        ++record.count;
        passed[pass] = true;
      }
      // The hits live in this storage, so it is cleared only after the best one has been mapped
      // into the record.
      kpl_storageClear(storage);
    }
    kpl_imageRelease(&window, pool);
    kpl_storageRelease(&storage, pool);
    // A single hit is not kept: the fallback overwrites the whole record and sets its count to 2.
    // The window and storage are already released, so their room is free for its images.
    if (!(passed[0] && passed[1])) {
      const int32_t rc = Fallback(pool, src, left, top, W, H, kind, &record);
      if (rc) return rc;
    }
    if (record.count >= 2) {
      search->flags[i] = 1;
      ++out->found;
    }
  }
  return 0;
}
