// Structuring elements and grey-level erosion of the key-point locator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kpl_kit.h"

// Builds structuring elements and erodes 8-bit images with them. An element is one pool block, its
// header followed by a cell array of -1 (set) or 0, so a single free releases it. Erosion takes
// only the size and anchor from an element, and splits the rectangle's minimum into a pass along
// the rows and one down the columns. The row minima go into a temporary buffer first, which lets
// repeated runs, and callers, erode an image in place.
KplElement *kpl_elementCreate(MMemMgrHandle pool, int32_t cols, int32_t rows, int32_t anchorX, int32_t anchorY,
                              int32_t shape, const int32_t *values) {
  // The unsigned casts turn a negative anchor into a huge value, so one comparison checks both
  // ends.
  if (cols < 1 || rows < 1 || static_cast<uint32_t>(anchorX) >= static_cast<uint32_t>(cols) ||
      static_cast<uint32_t>(anchorY) >= static_cast<uint32_t>(rows))
    return nullptr;
  if (shape != 0 && shape != 1 && shape != 2 && shape != 100) return nullptr;
  const int64_t cells = int64_t{rows} * cols;
  auto *e = static_cast<KplElement *>(kpl_alloc(static_cast<int64_t>(sizeof(KplElement)) + 4 * cells, pool));
  if (!e) return nullptr;
  e->cols = cols, e->rows = rows, e->anchorX = anchorX, e->anchorY = anchorY;
  e->values = reinterpret_cast<int32_t *>(e + 1);
  // The ellipse (2) is stored as 100, like custom cells; only 0 and 1 keep their code.
  e->shape = shape <= 1 ? shape : 100;
  int32_t *v = e->values;
  switch (shape) {
    case 0:
      for (int64_t i = 0; i < cells; ++i) v[i] = -1;
      break;
    case 1:
      std::memset(v, 0, static_cast<size_t>(cells) * 4);
      // The arms cross at the anchor, not at the middle of the rectangle.
      for (int32_t x = 0; x < cols; ++x) v[anchorY * cols + x] = -1;
      for (int32_t y = 0; y < rows; ++y) v[y * cols + anchorX] = -1;
      break;
    case 2: {
      std::memset(v, 0, static_cast<size_t>(cells) * 4);
      const int32_t R = (rows + 1) / 2, c = cols / 2;
      // Fills the upper half and mirrors it. For 5 x 5, R = 3 and c = 2: dx is 0, 1, 2, so the
      // rows hold 1, 3, 5, 3 and 1 set cells.
      for (int32_t i = 0; i < R; ++i) {
        const double q = static_cast<double>(R * R - (R - i) * (R - i)) / (R * R);
        const auto dx = static_cast<int32_t>(std::sqrt(q) * c + 0.5);
        const int32_t x0 = std::max(c - dx, 0), x1 = std::min(c + dx, cols - 1);
        for (int32_t x = x0; x <= x1; ++x) v[i * cols + x] = v[(rows - 1 - i) * cols + x] = -1;
      }
      break;
    }
    default:
      // Without a value array all cells are set.
      for (int64_t i = 0; i < cells; ++i) v[i] = (!values || values[i] != 0) ? -1 : 0;
      break;
  }
  return e;
}

void kpl_elementRelease(KplElement **element, MMemMgrHandle pool) {
  if (element) kpl_free(reinterpret_cast<void **>(element), pool);
}

namespace {

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// One erosion run: each pixel becomes the minimum over the cols x rows rectangle placed with its
// anchor on it, edges repeated. `rowMin` holds the per-row minima of the whole source, so the
// destination may be the source.
void erodeOnce(const uint8_t *src, int32_t sstep, uint8_t *dst, int32_t dstep, int32_t w, int32_t h, int32_t cols,
               int32_t rows, int32_t ax, int32_t ay, uint8_t *rowMin) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * sstep;
    uint8_t *m = rowMin + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v = 255;
      for (int32_t i = 0; i < cols; ++i) v = std::min(v, s[clampIndex(x + i - ax, w)]);
      m[x] = v;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dstep;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v = 255;
      // The minimum of the row minima equals the minimum over the whole rectangle, at cols + rows
      // reads per pixel instead of cols * rows.
      for (int32_t j = 0; j < rows; ++j) v = std::min(v, rowMin[static_cast<ptrdiff_t>(clampIndex(y + j - ay, h)) * w + x]);
      d[x] = v;
    }
  }
}

}  // namespace

void kpl_erode(MMemMgrHandle pool, const void *src, void *dst, const KplElement *element, int32_t iterations) {
  KplMat sv, dv;
  const KplMat *s = kpl_getMat(src, &sv);
  const KplMat *d = kpl_getMat(dst, &dv);
  // Mismatched sizes, an unsuitable type or a count below 1 leave the destination as it was, with
  // no error reported; so does a failed allocation below.
  if (!s || !d || (s->type & 31) != 0 || (d->type & 31) != 0 || s->rows != d->rows || s->cols != d->cols ||
      iterations < 1)
    return;
  // Every cell of the element's rectangle takes part.
  const int32_t cols = element ? element->cols : 3, rows = element ? element->rows : 3;
  const int32_t ax = element ? element->anchorX : 1, ay = element ? element->anchorY : 1;
  const int32_t w = s->cols, h = s->rows;
  void *buf = kpl_alloc(int64_t{w} * h, pool);
  if (!buf) return;
  const int32_t sstep = s->rows < 2 ? 0 : s->step, dstep = d->rows < 2 ? 0 : d->step;
  erodeOnce(s->data, sstep, d->data, dstep, w, h, cols, rows, ax, ay, static_cast<uint8_t *>(buf));
  // Later runs erode the previous result, so the reach adds up: two runs of the default 3 x 3 act
  // like one of 5 x 5.
  for (int32_t i = 1; i < iterations; ++i)
    erodeOnce(d->data, dstep, d->data, dstep, w, h, cols, rows, ax, ay, static_cast<uint8_t *>(buf));
  kpl_free(&buf, pool);
}
