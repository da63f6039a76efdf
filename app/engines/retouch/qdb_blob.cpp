// Blob extraction, blob filters and the small plane and geometry routines of the deblemish
// engine.
#include "qdb_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vs31_base.h"

namespace {

// Working values of the blob routines: 254 marks a pixel waiting in the list, 255 one that a
// filter removed. The searched value v has to differ from both, or such pixels would be taken up
// again.
constexpr uint8_t kQueued = 254, kErased = 255;

inline uint8_t &At(uint8_t *p, int32_t pitch, int32_t x, int32_t y) { return p[static_cast<ptrdiff_t>(y) * pitch + x]; }

// Sets the blob's listed pixels (offsets from the seed) to `value`.
void Paint(uint8_t *seed, int32_t pitch, const QdbPoint *list, int32_t n, uint8_t value) {
  // The offsets are those qdbExtractBlob4 wrote, so they can be negative and hold only for the
  // same seed pixel.
  for (int32_t i = 0; i < n; ++i) seed[static_cast<ptrdiff_t>(list[i].y) * pitch + list[i].x] = value;
}

// All four sides are exclusive: with c = {100, 25, 150, 75} the x values 101 to 149 and the y
// values 26 to 74 are inside.
bool Inside(const int32_t c[4], int32_t x, int32_t y) { return c[0] < x && x < c[2] && c[1] < y && y < c[3]; }

// The table index is the short side over the long side in twentieths, so both sides must be at
// least 1. A 3 x 9 box gives 20 x 3 / 9 = 6 and the value 24332; a square gives index 20, the
// highest value.
int64_t Squareness(int32_t bw, int32_t bh) { return kQdbAspect[std::min(20 * std::min(bw, bh) / std::max(bw, bh), 20)]; }

}  // namespace

const int32_t kQdbAspect[21] = {0,     4171,  8321,  12430, 16480, 20452, 24332, 28107, 31767, 35302, 38708,
                                41980, 45117, 48119, 50987, 53723, 56331, 58815, 61179, 63429, 65503};

// Picks one half of the middle w/2 x h/2 rectangle, as {left, top, right, bottom}: 2 the right
// half, 3 the left, 4 the upper, anything else the lower. For a 200 x 100 plane, 2 gives {100, 25,
// 150, 75}.
void qdbCentralRegion(int32_t o, int32_t w, int32_t h, int32_t out[4]) {
  switch (o) {
    case 2: out[0] = w / 2, out[1] = h / 4, out[2] = 3 * w / 4, out[3] = 3 * h / 4; return;
    case 3: out[0] = w / 4, out[1] = h / 4, out[2] = w / 2, out[3] = 3 * h / 4; return;
    case 4: out[0] = w / 4, out[1] = h / 4, out[2] = 3 * w / 4, out[3] = h / 2; return;
    default: out[0] = w / 4, out[1] = h / 2, out[2] = 3 * w / 4, out[3] = 3 * h / 4; return;
  }
}

// Breadth-first fill over 4-connected pixels of value v, with `list` serving as both the queue and
// the result. Pixels end up as l, which must differ from v or finished pixels would be queued
// again. The list and the box hold offsets from the seed, whose plane position is (sx, sy);
// capacity must be at least 1.
void qdbExtractBlob4(uint8_t *seed, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity,
                     int32_t *count, uint8_t v, uint8_t l, QdbBox *box, int32_t sx, int32_t sy) {
  QdbBox b{0, 0, 0, 0};
  int32_t head = 0, n = 1;
  list[0] = QdbPoint{0, 0};
  seed[0] = kQueued;
  while (head < n) {
    const QdbPoint p = list[head++];
    seed[static_cast<ptrdiff_t>(p.y) * pitch + p.x] = l;
    const int32_t x = sx + p.x, y = sy + p.y;
    // Each expansion can add up to four entries, so growth stops while there is still room for
    // them. Pixels already queued are still relabelled and counted, but they no longer widen the
    // box. The unreached rest of a large blob keeps v, and a scanning caller meets it later as a
    // blob of its own.
    if (x < 0 || y < 0 || x >= w || y >= h || n + 4 >= capacity) continue;
    b.left = std::min(b.left, p.x), b.right = std::max(b.right, p.x);
    b.top = std::min(b.top, p.y), b.bottom = std::max(b.bottom, p.y);
    const QdbPoint nb[4] = {{p.x, p.y - 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y + 1}};
    for (const QdbPoint &q : nb) {
      const int32_t qx = sx + q.x, qy = sy + q.y;
      if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      uint8_t &px = seed[static_cast<ptrdiff_t>(q.y) * pitch + q.x];
      if (px != v) continue;
      // Marking on entry rather than on removal keeps a pixel with several queued neighbours from
      // entering the list twice.
      px = kQueued;
      list[n++] = q;
    }
  }
  // The loop ends when the queue is used up, so head equals the number of entries in the list.
  if (count) *count = head;
  if (box) *box = b;
}

// Blobs of at least min_size pixels stay in the plane with the label l, smaller ones become 255.
// Extraction removes v from the pixels it reaches, so the scan does not start on them again.
void VS31FilterBlob4Con(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity,
                        int32_t min_size, uint8_t v, uint8_t l) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(plane, pitch, x, y) != v) continue;
      int32_t n = 0;
      uint8_t *seed = &At(plane, pitch, x, y);
      qdbExtractBlob4(seed, pitch, w, h, list, capacity, &n, v, l, nullptr, x, y);
      if (n < min_size) Paint(seed, pitch, list, n, kErased);
    }
}

void qdbFilterBlob8(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity, uint8_t v,
                    uint8_t l, int32_t min_size, int32_t score_limit, int32_t orientation) {
  int32_t c[4];
  qdbCentralRegion(orientation, w, h, c);
  // Inside the central region the size minimum is halved and the score limit raised by about a
  // tenth: a limit of 80 becomes 80 x 282 >> 8 = 88.
  const int32_t mc2 = min_size / 2, r2 = (score_limit * 282) >> 8;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(plane, pitch, x, y) != v) continue;
      int32_t n = 0;
      QdbBox b;
      uint8_t *seed = &At(plane, pitch, x, y);
      qdbExtractBlob4(seed, pitch, w, h, list, capacity, &n, v, l, &b, x, y);
      const int32_t bh = b.bottom - b.top + 1, bw = b.right - b.left + 1;
      // The blob's place is judged by its seed alone, the first of its pixels in scan order, not
      // by its centre.
      const bool central = Inside(c, x, y);
      const int32_t size_limit = central ? mc2 : min_size;
      const int64_t limit = central ? r2 : score_limit;
      // The score is in 16.16 fixed point: up to 60 points for the share of the box that is filled
      // and almost 40 for squareness. A full 3 x 3 blob scores nearly 100, a 1 x 9 line about 65.
      const int64_t score = int64_t{n} * 3932160 / (int64_t{bw} * bh) + Squareness(bw, bh) * 40;
      // High scores are the ones rejected here, so compact blobs go and thin or ragged ones stay.
      // A box side of 15 or more exempts a blob from the score test, but not from the size
      // minimum.
      const bool keep = n >= size_limit && (bh >= 15 || bw >= 15 || score <= limit * 65536);
      if (!keep) Paint(seed, pitch, list, n, kErased);
    }
}

// The counterpart of qdbFilterBlob8: it keeps small, compact blobs and erases large, thin or
// sparse ones. With `seeds` given, it also records where each extracted blob began.
void qdbFilterBlob(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity, uint8_t v,
                   uint8_t l, int32_t max_size, int32_t score_limit, QdbSeeds *seeds, int32_t seed_capacity,
                   int32_t has_points, int32_t orientation) {
  int32_t c[4];
  qdbCentralRegion(orientation, w, h, c);
  if (seeds) seeds->count = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (At(plane, pitch, x, y) != v) continue;
      if (seeds) {
        // Once the seed list is full, the remaining blobs keep the value v and are neither
        // measured nor erased.
        if (seeds->count >= seed_capacity) continue;
        // The seed is stored before the blob is tested, so the list also holds the seeds of blobs
        // erased below.
        seeds->points[seeds->count++] = QdbPoint{x, y};
      }
      int32_t n = 0;
      QdbBox b;
      uint8_t *seed = &At(plane, pitch, x, y);
      qdbExtractBlob4(seed, pitch, w, h, list, capacity, &n, v, l, &b, x, y);
      const int32_t bh = b.bottom - b.top + 1, bw = b.right - b.left + 1;
      // The size limit is tighter in the central region: a max_size of 40 becomes 20 there with
      // has_points set and 10 without.
      const int32_t limit = Inside(c, x, y) ? max_size / (has_points ? 2 : 4) : max_size;
      // Here fill and squareness weigh 50 points each, and the score must reach the limit instead
      // of staying under it. Both sides are compared in 16.16, which avoids a rounding division by
      // 65536.
      const bool keep = n >= 3 && n <= limit && bh <= 9 && bw <= 9 &&
                        int64_t{n} * 3276800 / (int64_t{bw} * bh) + Squareness(bw, bh) * 50 >= int64_t{score_limit} * 65536;
      if (!keep) Paint(seed, pitch, list, n, kErased);
    }
}

void qdbFilterConnect2Mask(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, const uint8_t *ref, int32_t ref_pitch,
                           int32_t ref_w, int32_t ref_h, int32_t ox, int32_t oy, QdbPoint *list, int32_t capacity,
                           uint8_t rv, uint8_t v, uint8_t l, int32_t percent) {
  for (int32_t y = 0; y < ref_h; ++y)
    for (int32_t x = 0; x < ref_w; ++x) {
      uint8_t *seed = &At(plane, pitch, ox + x, oy + y);
      if (*seed != v) continue;
      int32_t n = 0;
      qdbExtractBlob4(seed, pitch, w, h, list, capacity, &n, v, l, nullptr, x, y);
      int64_t k = 0;
      for (int32_t i = 0; i < n; ++i) {
        // Blob pixels that fall outside the reference still count in n but cannot match, so they
        // lower the share.
        const int32_t rx = x + list[i].x, ry = y + list[i].y;
        if (rx >= 0 && ry >= 0 && rx < ref_w && ry < ref_h && ref[static_cast<ptrdiff_t>(ry) * ref_pitch + rx] == rv) ++k;
      }
      // The comparison is strict: at 50 percent a blob of 10 pixels is kept with 5 matches and
      // erased with 6.
      if (100 * k > int64_t{n} * percent) Paint(seed, pitch, list, n, kErased);
    }
}

void VS31Threshold(const uint8_t *src, int32_t src_pitch, int32_t w, int32_t h, uint8_t *dst, int32_t dst_pitch,
                   int32_t t) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      dst[static_cast<ptrdiff_t>(y) * dst_pitch + x] = src[static_cast<ptrdiff_t>(y) * src_pitch + x] > t ? 255 : 0;
}

void VS31ExtractValidRC(const uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t out[4], uint8_t value) {
  // The bounds are inclusive. They start inverted, so a plane without the value returns {w, h, 0,
  // 0}, which a caller can recognise by left being greater than right.
  out[0] = w, out[1] = h, out[2] = 0, out[3] = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (plane[static_cast<ptrdiff_t>(y) * pitch + x] == value)
        out[0] = std::min(out[0], x), out[1] = std::min(out[1], y), out[2] = std::max(out[2], x), out[3] = std::max(out[3], y);
}

namespace {

int32_t Dilation(MMemMgrHandle pool, uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                 uint8_t v, bool keep_others) {
  const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(h);
  auto *tmp = static_cast<uint8_t *>(VS31JMemAlloc(pool, bytes));
  if (!tmp) return -201;
  // The result is built apart from the source, so newly set pixels do not spread further in the
  // same pass. What is not written stays 255, and the final copy covers whole rows including the
  // bytes beyond w.
  std::memset(tmp, kErased, bytes);
  // The plain variant works only with 3 x 3 and 5 x 5 kernels; the other one takes any size.
  const bool supported = keep_others || (kw == kh && (kw == 3 || kw == 5));
  const int32_t rx = kw / 2, ry = kh / 2;
  if (supported)
    for (int32_t y = ry; y < h - ry; ++y)
      for (int32_t x = rx; x < w - rx; ++x) {
        const uint8_t p = At(plane, pitch, x, y);
        if (keep_others && p != v) {
          if (p != kErased) At(tmp, pitch, x, y) = p;
          continue;
        }
        if (p != v) continue;
        for (int32_t j = -ry; j <= ry; ++j)
          for (int32_t i = -rx; i <= rx; ++i) {
            const uint8_t src = At(plane, pitch, x + i, y + j);
            // When other values are kept, v spreads only onto pixels that were 255 or v in the
            // source, so it cannot cover another label.
            if (!keep_others || src == kErased || src == v) At(tmp, pitch, x + i, y + j) = v;
          }
      }
  std::memcpy(plane, tmp, bytes);
  VS31JMemFree(pool, tmp);
  return 0;
}

}  // namespace

int32_t VS31Dilate(MMemMgrHandle pool, uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                   uint8_t v) {
  return Dilation(pool, plane, pitch, w, h, kw, kh, v, false);
}

int32_t VS31Dilate_KeepOthers(MMemMgrHandle pool, uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t kw,
                              int32_t kh, uint8_t v) {
  return Dilation(pool, plane, pitch, w, h, kw, kh, v, true);
}

void VS31Resize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh, int32_t keep) {
  if (sw == dw && sh == dh) {
    for (int32_t y = 0; y < dh; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_pitch, src + static_cast<ptrdiff_t>(y) * src_pitch, static_cast<size_t>(dw));
    return;
  }
  // With `keep` set, a change of size leaves dst untouched; only the equal-size copy above is
  // carried out.
  if (keep || dw < 1 || dh < 1) return;
  const int64_t step_x = ((int64_t{sw} << 16) | 0x8000) / dw, step_y = ((int64_t{sh} << 16) | 0x8000) / dh;
  int64_t fy = 0;
  for (int32_t y = 0; y < dh; ++y, fy += step_y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(fy >> 16) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    int64_t fx = 0;
    for (int32_t x = 0; x < dw; ++x, fx += step_x) d[x] = s[fx >> 16];
  }
}

int32_t VS31ReduceImg2YCh(const VS31Img *img, uint8_t *dst, int32_t dst_pitch, int32_t dw, int32_t dh) {
  if (!img || dw < 1 || dh < 1) return VS31_ERR_PARAM;
  // The conversion below works on a copy of the descriptor, so the caller's own fields stay as
  // they were.
  VS31Img im = *img;
  const uint32_t f = im.format;
  const bool yuyv = f == VS31_FMT_YUYV, y1vy0u = f == VS31_FMT_Y1VY0U;
  const bool planar = f == VS31_FMT_YUV444PLANAR || f == VS31_FMT_YUV422PLANAR || f == VS31_FMT_YUV420PLANAR ||
                      f == VS31_FMT_YUV422LP || f == VS31_FMT_YUV420LP || f == VS31_FMT_YUV420VU;
  if (!yuyv && !y1vy0u && !planar) return VS31_ERR_FORMAT;
  if (planar && VS31ImgChunky2Plannar(&im) != VS31_OK) return VS31_ERR_FORMAT;
  // The 16.16 steps are rounded down, which keeps the last sample inside the image: 640 columns to
  // 100 give a step of 419430, and x = 99 reads column 633.
  const int64_t step_x = (int64_t{im.width} << 16) / dw, step_y = (int64_t{im.height} << 16) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = static_cast<int32_t>((y * step_y) >> 16);
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t sx = static_cast<int32_t>((x * step_x) >> 16);
      if (yuyv)
        d[x] = im.data[static_cast<ptrdiff_t>(sy) * im.pitch + 2 * sx];
      else if (y1vy0u)
        d[x] = static_cast<uint8_t>(VS31ImgGetPixel(&im, sx, sy) >> 16);
      else
        d[x] = im.planes[0][static_cast<ptrdiff_t>(sy) * im.pitches[0] + sx];
    }
  }
  return 0;
}

int32_t VS31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return std::abs(x0 - x1) + std::abs(y0 - y1); }

// Gives the two points at len / 2 on either side of the segment's midpoint, along its
// perpendicular. The axis-aligned cases come first because the slopes below would divide by zero.
void VS31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, QdbPoint *a, QdbPoint *b, int32_t len) {
  const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2, h = len / 2;
  if (x0 == x1) {
    *a = QdbPoint{mx - h, my}, *b = QdbPoint{mx + h, my};
    return;
  }
  if (y0 == y1) {
    *a = QdbPoint{mx, my - h}, *b = QdbPoint{mx, my + h};
    return;
  }
  const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1), kp = -1.0f / k;
  const float base = static_cast<float>(my) - k * static_cast<float>(mx), bp = static_cast<float>(my) - kp * static_cast<float>(mx);
  // Moving a line of slope k by a distance h shifts its intercept by h x sqrt(k x k + 1). Each end
  // is where the perpendicular through the midpoint meets one of the two shifted lines. For
  // (0,0)-(10,10) and len 10 the shift is 7.07 and the ends are (1,8) and (9,2).
  const float off = static_cast<float>(h) * std::sqrt(k * k + 1.0f);
  for (int side = 0; side < 2; ++side) {
    const float o = side == 0 ? off : -off;
    const float x = (base + o - bp) / (kp - k);
    QdbPoint &p = side == 0 ? *a : *b;
    p.x = static_cast<int32_t>(x + 0.5f);
    p.y = static_cast<int32_t>(k * static_cast<float>(p.x) + base + o + 0.5f);
  }
}

void qdbLineTo(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, uint8_t value, int32_t x0, int32_t y0, int32_t x1,
               int32_t y1) {
  auto put = [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < w && y < h) At(plane, pitch, x, y) = value;
  };
  // Clamping bounds the loops for end points far outside, while `put` checks each pixel. Both w
  // and h must be at least 1, since std::clamp needs its lower bound not to exceed the upper.
  const int32_t ylo = std::clamp(std::min(y0, y1), 0, h - 1), yhi = std::clamp(std::max(y0, y1), 0, h - 1);
  const int32_t xlo = std::clamp(std::min(x0, x1), 0, w - 1), xhi = std::clamp(std::max(x0, x1), 0, w - 1);
  if (x0 == x1) {
    for (int32_t y = ylo; y <= yhi; ++y) put(x0, y);
    return;
  }
  if (y0 == y1) {
    for (int32_t x = xlo; x <= xhi; ++x) put(x, y0);
    return;
  }
  const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1);
  const float b = static_cast<float>(y0) - static_cast<float>(x0) * k;
  // Stepping along the longer axis leaves no gaps. From (0,0) to (2,6) the slope is 3, so y runs
  // from 0 to 6 and sets seven pixels, where stepping x would set three.
  if (k > -1.0f && k < 1.0f) {
    for (int32_t x = xlo; x <= xhi; ++x) put(x, static_cast<int32_t>(static_cast<float>(x) * k + b));
  } else {
    for (int32_t y = ylo; y <= yhi; ++y) put(static_cast<int32_t>((static_cast<float>(y) - b) / k), y);
  }
}

void qdbFillPolygon(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, const QdbPoint *p, int32_t count,
                    uint8_t value) {
  if (count < 1) return;
  if (count == 1) {
    if (p[0].x >= 0 && p[0].y >= 0 && p[0].x < w && p[0].y < h) At(plane, pitch, p[0].x, p[0].y) = value;
    return;
  }
  // The closing edge from the first point to the last is drawn first; for two points it is the
  // whole shape.
  qdbLineTo(plane, pitch, w, h, value, p[0].x, p[0].y, p[count - 1].x, p[count - 1].y);
  if (count == 2) return;
  for (int32_t i = 1; i < count; ++i) qdbLineTo(plane, pitch, w, h, value, p[i].x, p[i].y, p[i - 1].x, p[i - 1].y);
  int32_t minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
  for (int32_t i = 1; i < count; ++i)
    minx = std::min(minx, p[i].x), maxx = std::max(maxx, p[i].x), miny = std::min(miny, p[i].y), maxy = std::max(maxy, p[i].y);
  // Each row is filled between the outermost pixels that already hold `value`, so the outline has
  // to be drawn before this. Notches in a concave outline are filled too, and earlier pixels of
  // the same value within the bounding box can widen a span. Row maxy keeps just its outline.
  for (int32_t y = std::max(miny, 0); y < std::min(maxy, h); ++y) {
    int32_t first = -1, last = -1;
    for (int32_t x = std::max(minx, 0); x < std::min(maxx, w); ++x)
      if (At(plane, pitch, x, y) == value) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    // The search stops before column maxx, and last + 1 brings that column back in: for a square
    // from x = 2 to 6 the last hit is 5 and the fill runs to 6.
    for (int32_t x = first; x <= std::min(last + 1, w - 1); ++x) At(plane, pitch, x, y) = value;
  }
}

// Least-squares line y = slope x + intercept from 64-bit integer sums. For (0,1), (1,3), (2,5) the
// sums are 3, 9, 13 and 5, d is 9 - 15 = -6, and the result is slope 2, intercept 1.
void VS31vFitLine(const QdbPoint *points, int32_t count, float *slope, float *intercept, int32_t *vertical) {
  int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int32_t i = 0; i < count; ++i)
    sx += points[i].x, sy += points[i].y, sxy += int64_t{points[i].x} * points[i].y, sxx += int64_t{points[i].x} * points[i].x;
  const int64_t d = sx * sx - int64_t{count} * sxx;
  *vertical = d == 0;
  // d is zero when all points share one x, and also for fewer than two points. Slope and intercept
  // are then left unwritten, so callers have to check `vertical` first.
  if (d == 0) return;
  *slope = static_cast<float>(sy * sx - count * sxy) / static_cast<float>(d);
  *intercept = static_cast<float>(sxy * sx - sxx * sy) / static_cast<float>(d);
}
