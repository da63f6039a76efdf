// The lipstick's weights on the photo's own lip pixels: within the lip mask, teeth, the dark inside
// of the mouth, a beard and skin are told from the lips by their colour and brightness.
#include <algorithm>

#include "qbv_lip.h"

namespace {

// Median of a 256-bin histogram of n values.
int32_t Median(const int32_t *hist, int64_t n) {
  int64_t run = 0;
  for (int32_t v = 0; v < 256; ++v) {
    run += hist[v];
    if (2 * run >= n) return v;
  }
  return 255;
}

// 0 at or below lo, 256 at or above hi, linear between (lo < hi).
int32_t Ramp(int64_t v, int64_t lo, int64_t hi) {
  if (v <= lo) return 0;
  if (v >= hi) return 256;
  return static_cast<int32_t>((v - lo) * 256 / (hi - lo));
}

struct Yuv {
  int32_t y, u, v;
};

Yuv At(const QBVImage *image, int32_t x, int32_t y) {
  const uint32_t c = qbvImgGetPixel(image, x, y);
  return {static_cast<int32_t>((c >> 16) & 255), static_cast<int32_t>((c >> 8) & 255), static_cast<int32_t>(c & 255)};
}

}  // namespace

int32_t qbvLipOnLipPixels(MMemMgrHandle pool, const QBVImage *image, const QBVAreaMask *paint, QBVAreaMask *out,
                          uint8_t **copy) {
  *out = *paint, *copy = nullptr;
  if (!image || !paint->data) return QBV_OK;
  const QBVRect &r = paint->rect;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w < 4 || h < 2) return QBV_OK;
  // The skin: a frame of an eighth of the mask's width around its rectangle.
  const int32_t g = std::max(2, w / 8);
  int32_t hist[3][256] = {};
  int64_t skin_n = 0;
  for (int32_t y = std::max(0, r.top - g); y < std::min(image->height, r.bottom + g); ++y)
    for (int32_t x = std::max(0, r.left - g); x < std::min(image->width, r.right + g); ++x) {
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) continue;
      const Yuv c = At(image, x, y);
      ++hist[0][c.y], ++hist[1][c.u], ++hist[2][c.v], ++skin_n;
    }
  if (skin_n < 16) return QBV_OK;
  const Yuv skin{Median(hist[0], skin_n), Median(hist[1], skin_n), Median(hist[2], skin_n)};
  // The lips: the half of the mask's core (weight 128 or more) that stands farthest from the skin
  // toward magenta (more blue and more red difference together; teeth, a beard and shade stand
  // toward grey, paler skin toward the skin).
  auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < image->width && y < image->height; };
  auto core = [&](int32_t x, int32_t y) {
    return inside(x, y) && paint->data[static_cast<ptrdiff_t>(y - r.top) * paint->pitch + (x - r.left)] >= 128;
  };
  auto magenta = [&](const Yuv &c) { return (c.u - skin.u) + (c.v - skin.v) + 512; };  // 2..1022
  int32_t core_m[1024] = {};
  int64_t core_n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (core(x, y)) ++core_m[magenta(At(image, x, y))], ++core_n;
  if (core_n < 16) return QBV_OK;
  // The quarter that stands farthest.
  int32_t m_mid = 0;
  for (int64_t run = 0; m_mid < 1024; ++m_mid) {
    run += core_m[m_mid];
    if (4 * run >= 3 * core_n) break;
  }
  int32_t lip_hist[3][256] = {};
  int64_t lip_n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!core(x, y)) continue;
      const Yuv c = At(image, x, y);
      if (magenta(c) < m_mid) continue;
      ++lip_hist[0][c.y], ++lip_hist[1][c.u], ++lip_hist[2][c.v], ++lip_n;
    }
  const Yuv lip{Median(lip_hist[0], lip_n), Median(lip_hist[1], lip_n), Median(lip_hist[2], lip_n)};
  // The skin-to-lip axis in chroma; lips standing 4 or less from the skin are not told apart by
  // colour.
  const int64_t au = lip.u - skin.u, av = lip.v - skin.v, a2 = au * au + av * av;
  const bool by_colour = a2 > 16;
  // Where the skin itself reaches along the axis: the 90th percentile of the frame's positions, in
  // 64ths of the way from the skin to the lips (clamped to -4..4).
  int32_t reach = 0;
  if (by_colour) {
    int32_t at[513] = {};
    int64_t n = 0;
    for (int32_t y = std::max(0, r.top - g); y < std::min(image->height, r.bottom + g); ++y)
      for (int32_t x = std::max(0, r.left - g); x < std::min(image->width, r.right + g); ++x) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) continue;
        const Yuv c = At(image, x, y);
        const int64_t t = ((c.u - skin.u) * au + (c.v - skin.v) * av) * 64 / a2;
        ++at[std::clamp<int64_t>(t, -256, 256) + 256], ++n;
      }
    int64_t run = 0;
    for (reach = -256; reach < 256; ++reach) {
      run += at[reach + 256];
      if (10 * run >= 9 * n) break;
    }
  }
  // Colour from past the skin's reach (at least a quarter of the way), full a quarter of the way
  // further.
  const int64_t from = std::max<int64_t>(16, reach), to = from + 16;

  auto *weight = static_cast<uint16_t *>(MMemAlloc(pool, sizeof(uint16_t) * static_cast<size_t>(w) * h));
  auto *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h));
  if (!weight || !data) {
    if (weight) MMemFree(pool, weight);
    if (data) MMemFree(pool, data);
    return QBV_ERR_NO_MEMORY;
  }
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      int32_t wt = 0;
      if (inside(x, y)) {
        const Yuv c = At(image, x, y);
        // Along the axis: skin 0, lips 64.
        const int32_t colour = by_colour ? Ramp(((c.u - skin.u) * au + (c.v - skin.v) * av) * 64, a2 * from, a2 * to) : 256;
        // The dark inside of the mouth: under half the lips' brightness nothing, from 70 % full.
        const int32_t light = Ramp(int64_t{c.y} * 100, int64_t{lip.y} * 45, int64_t{lip.y} * 70);
        wt = colour * light >> 8;
      }
      weight[static_cast<size_t>(y - r.top) * w + (x - r.left)] = static_cast<uint16_t>(wt);
    }
  // Over a 48th of the width (at least 1 pixel): the least weight around, then its mean, so that
  // the weights neither speckle nor reach past a pixel that is not lips.
  const int32_t b = std::max(1, w / 48);
  auto *row = static_cast<uint32_t *>(MMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(std::max(w, h) + 1)));
  if (!row) {
    MMemFree(pool, weight);
    MMemFree(pool, data);
    return QBV_ERR_NO_MEMORY;
  }
  for (int pass = 0; pass < 4; ++pass) {
    const bool down = pass & 1, mean = pass >= 2;
    const int32_t lines = down ? w : h, len = down ? h : w;
    const size_t step = down ? static_cast<size_t>(w) : 1, next = down ? 1 : static_cast<size_t>(w);
    for (int32_t l = 0; l < lines; ++l) {
      uint16_t *p = weight + static_cast<size_t>(l) * next;
      for (int32_t i = 0; i < len; ++i) row[i] = p[static_cast<size_t>(i) * step];
      row[len] = 0;
      if (mean) {
        // Running sums: row[i] becomes the sum of the first i values.
        uint32_t sum = 0;
        for (int32_t i = 0; i <= len; ++i) {
          const uint32_t v = i < len ? row[i] : 0;
          row[i] = sum, sum += v;
        }
      }
      for (int32_t i = 0; i < len; ++i) {
        const int32_t lo = std::max(0, i - b), hi = std::min(len, i + b + 1);
        uint32_t v = 0;
        if (mean) {
          v = (row[hi] - row[lo]) / static_cast<uint32_t>(hi - lo);
        } else {
          v = row[lo];
          for (int32_t k = lo + 1; k < hi; ++k) v = std::min(v, row[k]);
        }
        p[static_cast<size_t>(i) * step] = static_cast<uint16_t>(v);
      }
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t m = paint->data[static_cast<ptrdiff_t>(y) * paint->pitch + x];
      data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(m * weight[static_cast<size_t>(y) * w + x] >> 8);
    }
  MMemFree(pool, row);
  MMemFree(pool, weight);
  *out = QBVAreaMask{data, w, r};
  *copy = data;
  return QBV_OK;
}
