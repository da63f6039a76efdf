// Smoothing a YUYV image inside an area mask, in place and in row order: each pixel is pulled
// toward the mean of the window around it, and windows see the pixels smoothed before them.
//
// The window sums come from running column sums over the window's rows. Every write changes the
// sums of the columns it touches (the pixel's luma; its pair's chroma, which both pixels of the
// pair read), so the sums always describe the image as it is at that moment, and the result is
// the one of summing each window afresh.
#include "qbv_paint.h"

namespace {

struct Yuv {
  int32_t y, u, v;
};

inline Yuv Read(const QBVImage *im, int32_t x, int32_t y) {
  const uint32_t w = qbvImgGetPixel_YUYV(im, x, y);
  return {static_cast<int32_t>(w >> 16), static_cast<int32_t>((w >> 8) & 0xFF), static_cast<int32_t>(w & 0xFF)};
}

// Strength a (2..256) of weight m at strength s, or 0 when the pixel is left.
inline int32_t StrengthOf(int32_t m, int32_t s) {
  const int32_t t = ((m * 160) >> 8) * s;
  return t < 512 ? 0 : t / 256;
}

inline int32_t Pull(int32_t value, int64_t sum, int64_t n, int32_t a) {
  const int32_t mean = static_cast<int32_t>((sum + n / 2) / n);
  return ((256 - a) * value + a * mean + 128) / 256;
}

inline void Write(QBVImage *im, int32_t x, int32_t y, const Yuv &p) {
  qbvImgSetPixel_YUYV(im, x, y, static_cast<uint32_t>(p.y) << 16 | static_cast<uint32_t>(p.u) << 8 |
                                    static_cast<uint32_t>(p.v));
}

// Sums every window afresh: (2r + 1)^2 reads a pixel.
void SmoothNaive(QBVImage *im, const QBVAreaMask *mask, int32_t r, int32_t s) {
  const QBVRect &R = mask->rect;
  for (int32_t y = R.top; y < R.bottom; ++y)
    for (int32_t x = R.left; x < R.right; ++x) {
      const int32_t a = StrengthOf(mask->data[static_cast<ptrdiff_t>(y - R.top) * mask->pitch + (x - R.left)], s);
      if (a == 0) continue;
      const int32_t x0 = x - r > R.left ? x - r : R.left, x1 = x + r + 1 < R.right ? x + r + 1 : R.right;
      const int32_t y0 = y - r > R.top ? y - r : R.top, y1 = y + r + 1 < R.bottom ? y + r + 1 : R.bottom;
      int64_t sy = 0, su = 0, sv = 0;
      for (int32_t wy = y0; wy < y1; ++wy)
        for (int32_t wx = x0; wx < x1; ++wx) {
          const Yuv q = Read(im, wx, wy);
          sy += q.y, su += q.u, sv += q.v;
        }
      const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
      const Yuv p = Read(im, x, y);
      Write(im, x, y, Yuv{Pull(p.y, sy, n, a), Pull(p.u, su, n, a), Pull(p.v, sv, n, a)});
    }
}

}  // namespace

int32_t qbvImgSmoothByMask_YUYV_Arm(MMemMgrHandle pool, QBVImage *im, const QBVAreaMask *mask, int32_t r, int32_t s) {
  if (s < 1 || r < 1) return QBV_OK;
  if (!im || im->format != QBV_IMG_YUYV) return QBV_ERR_FORMAT;
  if (!mask || !mask->data) return QBV_OK;
  const QBVRect R = mask->rect;
  if (R.top >= R.bottom || R.left >= R.right) return QBV_OK;
  // Callers check the rectangle against the image; one that leaves it is refused, not read.
  if (R.left < 0 || R.top < 0 || R.right > im->width || R.bottom > im->height) return QBV_ERR_RECT;
  const int32_t w = R.right - R.left;

  // Column sums over the window rows, one column of the mask rectangle each; Y, U, V.
  auto *cols = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * 3 * static_cast<size_t>(w)));
  if (!cols) {
    SmoothNaive(im, mask, r, s);
    return QBV_OK;
  }
  int32_t *cy = cols, *cu = cols + w, *cv = cols + 2 * w;
  for (int32_t i = 0; i < 3 * w; ++i) cols[i] = 0;
  auto add_row = [&](int32_t y, int32_t sign) {
    for (int32_t x = R.left; x < R.right; ++x) {
      const Yuv q = Read(im, x, y);
      cy[x - R.left] += sign * q.y, cu[x - R.left] += sign * q.u, cv[x - R.left] += sign * q.v;
    }
  };
  for (int32_t y = R.top; y < R.bottom && y < R.top + r + 1; ++y) add_row(y, 1);  // rows of the first window

  for (int32_t y = R.top; y < R.bottom; ++y) {
    if (y > R.top) {  // the window rows move down by one
      if (y - r - 1 >= R.top) add_row(y - r - 1, -1);
      if (y + r < R.bottom) add_row(y + r, 1);
    }
    const int32_t y0 = y - r > R.top ? y - r : R.top, y1 = y + r + 1 < R.bottom ? y + r + 1 : R.bottom;
    const int64_t rows = y1 - y0;
    const uint8_t *m = mask->data + static_cast<ptrdiff_t>(y - R.top) * mask->pitch - R.left;
    // Window columns [wl, wr) and their sums.
    int32_t wl = R.left, wr = R.left;
    int64_t sy = 0, su = 0, sv = 0;
    for (int32_t x = R.left; x < R.right; ++x) {
      const int32_t nl = x - r > R.left ? x - r : R.left, nr = x + r + 1 < R.right ? x + r + 1 : R.right;
      for (; wr < nr; ++wr) sy += cy[wr - R.left], su += cu[wr - R.left], sv += cv[wr - R.left];
      for (; wl < nl; ++wl) sy -= cy[wl - R.left], su -= cu[wl - R.left], sv -= cv[wl - R.left];
      const int32_t a = StrengthOf(m[x], s);
      if (a == 0) continue;
      const int64_t n = rows * (wr - wl);
      const Yuv p = Read(im, x, y);
      const Yuv q{Pull(p.y, sy, n, a), Pull(p.u, su, n, a), Pull(p.v, sv, n, a)};
      Write(im, x, y, q);
      // The writes: this pixel's luma, and the pair's chroma that both of its pixels read.
      auto touch = [&](int32_t col, int32_t dy, int32_t du, int32_t dv) {
        if (col < R.left || col >= R.right) return;
        cy[col - R.left] += dy, cu[col - R.left] += du, cv[col - R.left] += dv;
        if (col >= wl && col < wr) sy += dy, su += du, sv += dv;
      };
      const int32_t du = q.u - p.u, dv = q.v - p.v;
      touch(x, q.y - p.y, du, dv);
      touch(x ^ 1, 0, du, dv);
    }
  }
  MMemFree(pool, cols);
  return QBV_OK;
}
