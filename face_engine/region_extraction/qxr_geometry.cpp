/*
 * Measures and moves 8-bit masks and fills tables of 32-bit values computed for the pixels of an
 * image. The measuring functions scan for pixels equal to a given value and share the centroid
 * helper, while the two moving functions hand remap a rule that says where each output pixel comes
 * from. Tables are packed by image width, without row padding, and their size is checked before
 * anything is written. Cells that a function skips keep the caller's values, so a table has to be
 * initialised beforehand if those cells are read.
 */
#include "qxr_geometry.h"

#include <stdlib.h>

#include "fixmath.h"

namespace {

// No bounds check here: callers must keep x and y inside the image. One byte per pixel is assumed,
// unlike cpix, which steps by the channel count.
uint8_t at(const QXRRawImage *m, int32_t x, int32_t y) { return m->data[int64_t{y} * m->stride + x]; }
uint8_t *ptr(QXRRawImage *m, int32_t x, int32_t y) { return m->data + int64_t{y} * m->stride + x; }
const uint8_t *cpix(const QXRRawImage *m, int32_t x, int32_t y) {
  return m->data + int64_t{y} * m->stride + int64_t{x} * m->channels;
}
int32_t *cells(QXRRawImage *t) { return reinterpret_cast<int32_t *>(t->data); }

bool ok(const QXRRawImage *m) { return m && m->data; }
// A table of k values a pixel for an image of w x h.
bool table_ok(const QXRRawImage *t, int32_t w, int32_t h, int32_t k) {
  // The 4 is the size of one int32_t cell, and the product is formed in 64 bits so that large
  // images cannot overflow it.
  return ok(t) && int64_t{t->size} >= int64_t{w} * h * k * 4;
}

// Holds a pixel count and coordinate sums, not yet a position. Users must test n before dividing,
// as it is 0 when the value does not occur.
struct Centroid {
  int64_t n = 0, sx = 0, sy = 0;
};

Centroid centroid(const QXRRawImage *m, int32_t v) {
  Centroid c;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (at(m, x, y) == v) ++c.n, c.sx += x, c.sy += y;
  return c;
}

// Runs f(x', y') -> value for every pixel of a copy, then replaces the mask.
template <typename F>
int32_t remap(MMemMgrHandle pool, QXRRawImage *mask, F source) {
  QXRRawImage *work = qfvideomskd_CreateImg(pool, mask->width, mask->height, 8, 1);
  if (!work) return -1;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      int64_t sx, sy;
      // Mapping from output back to source gives every output pixel exactly one value, so
      // enlarging leaves no holes. Sources outside the mask read as 0.
      source(x, y, &sx, &sy);
      *ptr(work, x, y) = sx >= 0 && sy >= 0 && sx < mask->width && sy < mask->height
                             ? at(mask, static_cast<int32_t>(sx), static_cast<int32_t>(sy))
                             : 0;
    }
  // Rows are copied singly because the strides of work and mask may differ.
  for (int32_t y = 0; y < mask->height; ++y) MMemCpy(ptr(mask, 0, y), ptr(work, 0, y), static_cast<size_t>(mask->width));
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

// For each pixel whose window fits, adds up per channel how far the window's pixels in a lie from
// the single pixel of b at the centre, and hands the three sums to write. If the image is too
// small for one window, write is not called.
template <typename Write>
void window_sums(const QXRRawImage *a, const QXRRawImage *b, int32_t r, Write write) {
  const int32_t w = a->width, h = a->height;
  if (h <= 2 * r || w <= 2 * r) return;
  for (int32_t y = r; y < h - r; ++y)
    for (int32_t x = r; x < w - r; ++x) {
      const uint8_t *ref = cpix(b, x, y);
      int64_t s[3] = {0, 0, 0};
      for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
          const uint8_t *p = cpix(a, x + i, y + j);
          for (int c = 0; c < 3; ++c) s[c] += abs(p[c] - ref[c]);
        }
      write(x, y, s);
    }
}

}  // namespace

extern "C" {

int32_t qfvideomskd_MakeSameSize(QXRRawImage *dst, const QXRRawImage *src, int32_t fill) {
  if (!ok(dst) || !ok(src)) return -4;
  if (dst->channels != src->channels) return -3;
  if (dst->width == src->width && dst->height == src->height) {
    MMemCpy(dst->data, src->data, static_cast<size_t>(src->size < dst->size ? src->size : dst->size));
    return 0;
  }
  // Nothing is scaled: both images are aligned at the top left, what does not fit is cut off and
  // what is missing becomes fill.
  for (int32_t y = 0; y < dst->height; ++y)
    for (int32_t x = 0; x < dst->width; ++x)
      *ptr(dst, x, y) = x < src->width && y < src->height ? at(src, x, y) : static_cast<uint8_t>(fill);
  return 0;
}

int32_t qfvideomskd_Get_BoundRect(const QXRRawImage *mask, QXRRect *rect) {
  if (!ok(mask) || !rect) return -4;
  // The box starts inside out so that the first nonzero pixel sets all four sides, right and
  // bottom included in the box. An empty mask returns this start value: for 20 x 10, left 19, top
  // 9, right 0, bottom 0.
  QXRRect r{mask->width - 1, mask->height - 1, 0, 0};
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x)
      if (at(mask, x, y)) {
        r.left = x < r.left ? x : r.left, r.top = y < r.top ? y : r.top;
        r.right = x > r.right ? x : r.right, r.bottom = y > r.bottom ? y : r.bottom;
      }
  *rect = r;
  return 0;
}

int32_t qfvideomskd_TranslateMsk(MMemMgrHandle pool, QXRRawImage *mask, int32_t dx, int32_t dy) {
  if (!ok(mask)) return -4;
  // Subtracting the offset moves the content right and down for positive values: with dx = 3,
  // column 10 takes column 7 and columns 0 to 2 become 0.
  return remap(pool, mask, [&](int32_t x, int32_t y, int64_t *sx, int64_t *sy) { *sx = x - dx, *sy = y - dy; });
}

int32_t qfvideomskd_TranformMsk(MMemMgrHandle pool, QXRRawImage *mask, const QXRPoint *centre, int32_t dx, int32_t dy,
                                float s) {
  if (!ok(mask) || !centre) return -4;
  // Written as a negation so that NaN is refused together with zero and negative scales.
  if (!(s > 0.0f)) return -3;
  // The inverse scale in 16.16 fixed point. With s = 2 it is 32768, so the pixel 10 to the right
  // of the shifted centre reads the one 5 to the right of the original centre.
  const auto step = static_cast<int64_t>(65536.0f / s);
  const int32_t cx = centre->x, cy = centre->y;
  return remap(pool, mask, [&](int32_t x, int32_t y, int64_t *sx, int64_t *sy) {
    *sy = (((y - (dy + cy)) * step) >> 16) + cy;
    *sx = (((x - (dx + cx)) * step) >> 16) + cx;
  });
}

int32_t qfvideomskd_GetMaskCenter(const QXRRawImage *mask, int32_t v, int32_t *x, int32_t *y) {
  if (!ok(mask) || !x || !y) return -4;
  // A value that does not occur still returns 0, with both coordinates at -1, so callers have to
  // look at the coordinates.
  const Centroid c = centroid(mask, v);
  *x = c.n ? static_cast<int32_t>(c.sx / c.n) : -1;
  *y = c.n ? static_cast<int32_t>(c.sy / c.n) : -1;
  return 0;
}

int32_t qfvideomskd_CalcuCentrRadius(const QXRRawImage *mask, QXRPoint *centre, int32_t *radius, int32_t v) {
  if (!ok(mask) || !centre || !radius) return -4;
  const Centroid c = centroid(mask, v);
  // Without a matching pixel only the centre is set; the radius keeps the caller's value.
  if (!c.n) {
    *centre = {-1, -1};
    return 0;
  }
  const int32_t cx = static_cast<int32_t>(c.sx / c.n), cy = static_cast<int32_t>(c.sy / c.n);
  *centre = {cx, cy};
  const int32_t w = mask->width, h = mask->height;
  int64_t sum = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (at(mask, x, y) != v) continue;
      // The border tests come first, so the four neighbours are read only where they exist.
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1 || at(mask, x - 1, y) != v ||
                        at(mask, x + 1, y) != v || at(mask, x, y - 1) != v || at(mask, x, y + 1) != v;
      if (edge) sum += LSQRT(static_cast<uint32_t>((x - cx) * (x - cx) + (y - cy) * (y - cy)));
    }
  *radius = static_cast<int32_t>(sum / c.n);
  return 0;
}

int32_t qfvideomskd_CalcuCentrScale(const QXRRawImage *mask, QXRPoint *centre, int32_t *scale, int32_t v) {
  if (!ok(mask) || !centre || !scale) return -4;
  const Centroid c = centroid(mask, v);
  if (!c.n) {
    *centre = {-1, -1};
    return 0;
  }
  const int64_t cx = c.sx / c.n, cy = c.sy / c.n;
  *centre = {static_cast<int32_t>(cx), static_cast<int32_t>(cy)};
  // The scale is the root of the mean squared distance to the truncated centre: for two pixels at
  // (0, 0) and (4, 0) the centre is (2, 0), the mean is 8 / 2 = 4 and the scale 2.
  uint64_t sum = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x)
      if (at(mask, x, y) == v) sum += static_cast<uint64_t>((x - cx) * (x - cx) + (y - cy) * (y - cy));
  *scale = static_cast<int32_t>(LSQRT(static_cast<uint32_t>(sum / static_cast<uint64_t>(c.n))));
  return 0;
}

int32_t qfvideomskd_Get_Gradient(const QXRRawImage *img, QXRRawImage *table) {
  if (!ok(img) || img->channels < 3 || !table_ok(table, img->width, img->height, 4)) return -3;
  const int32_t w = img->width, h = img->height;
  int32_t *t = cells(table);
  // These are half of the eight neighbours. The opposite four are covered by the cells of the
  // pixels on the other side, so a pair is not stored twice.
  static const int kOff[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  // Starting at row 1 and leaving out the first and last columns keeps the four neighbours inside
  // the image.
  for (int32_t y = 1; y < h; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const uint8_t *p = cpix(img, x, y);
      for (int k = 0; k < 4; ++k) {
        const uint8_t *q = cpix(img, x + kOff[k][0], y + kOff[k][1]);
        uint32_t d = 0;
        for (int c = 0; c < 3; ++c) d += static_cast<uint32_t>((p[c] - q[c]) * (p[c] - q[c]));
        // Similar colours give large values: 2040 for equal pixels, 510 when each channel differs
        // by 1, and 0 once the squared difference reaches 2040.
        t[(int64_t{y} * w + x) * 4 + k] = static_cast<int32_t>(2040u / (d + 1));
      }
    }
  return 0;
}

int32_t qfvideomskd_Get_variance(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *table, int32_t r) {
  if (!ok(a) || !ok(b) || a->channels < 3 || b->channels < 3 || b->width != a->width || b->height != a->height ||
      !table_ok(table, a->width, a->height, 3) || r < 0)
    return -3;
  // The truncated reciprocal replaces a division per cell and can round down by one: for r = 1 it
  // is 7281, so a sum of 90 gives 9, not 10.
  const int64_t recip = 65536 / ((2 * int64_t{r} + 1) * (2 * r + 1));
  int32_t *t = cells(table);
  window_sums(a, b, r, [&](int32_t x, int32_t y, const int64_t s[3]) {
    for (int c = 0; c < 3; ++c) t[(int64_t{y} * a->width + x) * 3 + c] = static_cast<int32_t>((s[c] * recip) >> 16);
  });
  return 0;
}

int32_t qfvideomskd_Get_local_variance(const QXRRawImage *a, const QXRRawImage *b, const QXRRawImage *mask,
                                       QXRRawImage *table, int32_t r) {
  if (!ok(a) || !ok(b) || !ok(mask) || a->channels < 3 || b->channels < 3 || b->width != a->width ||
      b->height != a->height || mask->width < a->width || mask->height < a->height ||
      !table_ok(table, a->width, a->height, 3) || r < 0)
    return -3;
  int32_t *t = cells(table);
  window_sums(a, b, r, [&](int32_t x, int32_t y, const int64_t s[3]) {
    // Only pixels with mask value 255 are written, and they get the plain sums, not the means that
    // qfvideomskd_Get_variance stores.
    if (at(mask, x, y) <= 254) return;
    for (int c = 0; c < 3; ++c) t[(int64_t{y} * a->width + x) * 3 + c] = static_cast<int32_t>(s[c]);
  });
  return 0;
}

int32_t qfvideomskd_CalcSignedDistance(const QXRRawImage *mask, QXRRawImage *table, int32_t v) {
  if (!ok(mask) || !table_ok(table, mask->width, mask->height, 1)) return -4;
  const int32_t w = mask->width, h = mask->height;
  int32_t *d = cells(table);
  auto in = [&](int32_t x, int32_t y) { return at(mask, x, y) == v; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t s = QXR_DISTANCE_INF;
      if (in(x, y)) {
        // Pixels of v on the image border count as edge, so even a mask filled with v has zeros to
        // start from. This also keeps the neighbour test from reading outside.
        bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        for (int32_t j = -1; j <= 1 && !edge; ++j)
          for (int32_t i = -1; i <= 1 && !edge; ++i) edge = !in(x + i, y + j);
        s = edge ? 0 : QXR_DISTANCE_INF;
      }
      d[int64_t{y} * w + x] = s;
    }
  auto val = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= w || y >= h ? QXR_DISTANCE_INF : d[int64_t{y} * w + x];
  };
  auto relax = [&](int32_t x, int32_t y, int32_t ny, int32_t nx) {
    const int32_t a = val(x, ny), b = val(nx, y), m = a < b ? a : b;
    int32_t &c = d[int64_t{y} * w + x];
    // m + 1 is formed even when both neighbours are unreached, so QXR_DISTANCE_INF has to lie
    // below the int32_t maximum. Such a sum is not smaller than the cell and changes nothing.
    if (m + 1 < c) c = m + 1;
  };
  // Distances count horizontal and vertical steps. A shortest path to an edge pixel runs in one of
  // four diagonal directions, and each sweep settles one of them, so all four are needed.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) relax(x, y, y - 1, x - 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w - 1; x >= 0; --x) relax(x, y, y - 1, x + 1);
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) relax(x, y, y + 1, x - 1);
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = w - 1; x >= 0; --x) relax(x, y, y + 1, x + 1);
  // The sign comes last because the sweeps look for minima of non-negative values. In a 5 x 5
  // block of v the outer ring is 0 and the centre -2, while the pixel just outside is 1; without
  // any v the whole table stays at QXR_DISTANCE_INF.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (in(x, y)) d[int64_t{y} * w + x] = -d[int64_t{y} * w + x];
  return 0;
}

}  // extern "C"
