// The lipstick's weights on the photo's own lip pixels: within the lip mask, teeth, the dark inside
// of the mouth and a beard are told from the lips by their redness and brightness.
#include <algorithm>

#include "qbv_lip.h"

namespace {

// 0 at or below lo, 256 at or above hi, linear between (lo < hi).
int32_t Ramp(int64_t v, int64_t lo, int64_t hi) {
  if (v <= lo) return 0;
  if (v >= hi) return 256;
  return static_cast<int32_t>((v - lo) * 256 / (hi - lo));
}

// The least value whose running count reaches num / den of n (n > 0).
int32_t Percentile(const int32_t *hist, int32_t bins, int64_t n, int64_t num, int64_t den) {
  int32_t i = 0;
  for (int64_t run = 0; i < bins - 1; ++i) {
    run += hist[i];
    if (den * run >= num * n) break;
  }
  return i;
}

bool YuvFamily(uint32_t format) { return ((format >> 20) & 0xFu) == 2; }

}  // namespace

int32_t qbvLipPixelWeight(int32_t y, int32_t v, int32_t lip_y, int32_t lip_red) {
  // Brighter than the lips, toward white: 0 at the lips' luma, 256 half way to white.
  const int32_t bright = Ramp(y, lip_y, std::max(lip_y + 1, lip_y + (256 - lip_y) / 2));
  int32_t colour = 256;
  if (lip_red >= kQbvLipMinRed) {
    // Redness in 256ths of the lips': teeth, shade and a beard stand near grey.
    int64_t t = int64_t{v - 128} * 256 / lip_red;
    if (y > lip_y) {
      // Above the lips' luma, taken per luma: warm teeth are as red as the lips only at a far
      // higher luma. Near grey things (a redness under 16) are that way wholly; a pale lip, still
      // red (28 or more), keeps its redness as it is.
      const int64_t per_luma = t * lip_y / y;
      const int64_t keep = Ramp(v - 128, kQbvLipGreyRed, kQbvLipPaleRed);
      t = per_luma + (t - per_luma) * keep / 256;
    }
    const int64_t lo = 90 + 77 * int64_t{bright} / 256;
    colour = Ramp(t, lo, lo + 64);
  }
  // The dark inside: nothing under 45 % of the lips' luma, full from 70 %.
  const int32_t light = Ramp(int64_t{y} * 100, int64_t{lip_y} * 45, int64_t{lip_y} * 70);
  return colour * light >> 8;
}

int32_t qbvLipOnLipPixels(MMemMgrHandle pool, const QBVImage *image, const QBVAreaMask *paint, QBVAreaMask *out,
                          uint8_t **copy) {
  *out = *paint, *copy = nullptr;
  if (!image || !paint->data || !YuvFamily(image->format)) return QBV_OK;
  const QBVRect &r = paint->rect;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w < 4 || h < 2) return QBV_OK;
  auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < image->width && y < image->height; };
  auto weight_at = [&](int32_t x, int32_t y) {
    return paint->data[static_cast<ptrdiff_t>(y - r.top) * paint->pitch + (x - r.left)];
  };
  // The lips, in two looks. First the reddest quarter of the well covered pixels (teeth or a dark
  // inside may take half the mask) and their median luma; then, among the pixels at or above 70 %
  // of that luma (the dark inside and its noisy chroma left out), the quarter reddest for their
  // luma: warm teeth and skin are brighter for the same redness.
  int32_t cr_hist[256] = {};
  int64_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (inside(x, y) && weight_at(x, y) >= 128) ++cr_hist[qbvImgGetPixel(image, x, y) & 255], ++n;
  if (n < 16) return QBV_OK;
  const int32_t red_q = Percentile(cr_hist, 256, n, 3, 4);
  int32_t luma_hist[256] = {};
  int64_t j = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!inside(x, y) || weight_at(x, y) < 128) continue;
      const uint32_t c = qbvImgGetPixel(image, x, y);
      if (static_cast<int32_t>(c & 255) >= red_q) ++luma_hist[(c >> 16) & 255], ++j;
    }
  int32_t lip_y = Percentile(luma_hist, 256, j, 1, 2), lip_red = red_q - 128;
  const int32_t floor_y = (lip_y * 70 + 99) / 100;
  auto redness = [](uint32_t c) {  // (Cr - 128) per luma in 256ths, 0..kQbvLipRatioBins - 1
    const int32_t y = std::max(1, static_cast<int32_t>((c >> 16) & 255)), v = static_cast<int32_t>(c & 255) - 128;
    return std::clamp(v * 256 / y, 0, kQbvLipRatioBins - 1);
  };
  int32_t ratio_hist[kQbvLipRatioBins] = {};
  int64_t k = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!inside(x, y) || weight_at(x, y) < 128) continue;
      const uint32_t c = qbvImgGetPixel(image, x, y);
      if (static_cast<int32_t>((c >> 16) & 255) >= floor_y) ++ratio_hist[redness(c)], ++k;
    }
  const int32_t ratio_q = Percentile(ratio_hist, kQbvLipRatioBins, k, 3, 4);
  int32_t lip_luma[256] = {}, lip_cr[256] = {};
  int64_t m = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!inside(x, y) || weight_at(x, y) < 128) continue;
      const uint32_t c = qbvImgGetPixel(image, x, y);
      if (static_cast<int32_t>((c >> 16) & 255) >= floor_y && redness(c) >= ratio_q)
        ++lip_luma[(c >> 16) & 255], ++lip_cr[c & 255], ++m;
    }
  // Fewer than 16 pixels to look at, or lips too pale to be told by colour (told by luma then):
  // the first look's.
  if (k >= 16 && Percentile(lip_cr, 256, m, 1, 2) - 128 >= kQbvLipMinRed)
    lip_y = Percentile(lip_luma, 256, m, 1, 2), lip_red = Percentile(lip_cr, 256, m, 1, 2) - 128;

  auto *wt = static_cast<uint16_t *>(MMemAlloc(pool, sizeof(uint16_t) * static_cast<size_t>(w) * h * 2));
  auto *sum = static_cast<uint32_t *>(MMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(std::max(w, h) + 1)));
  auto *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h));
  if (!wt || !sum || !data) {
    if (wt) MMemFree(pool, wt);
    if (sum) MMemFree(pool, sum);
    if (data) MMemFree(pool, data);
    return QBV_ERR_NO_MEMORY;
  }
  uint16_t *own = wt + static_cast<size_t>(w) * h;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      int32_t v = 0;
      if (inside(x, y)) {
        const uint32_t c = qbvImgGetPixel(image, x, y);
        v = qbvLipPixelWeight(static_cast<int32_t>((c >> 16) & 255), static_cast<int32_t>(c & 255), lip_y, lip_red);
      }
      own[static_cast<size_t>(y - r.top) * w + (x - r.left)] = static_cast<uint16_t>(v);
    }
  // A box mean of a 64th of the width (at least 1 pixel) each side, across then down, over the
  // samples inside the rectangle, and no more than the pixel's own weight: soft within the lips,
  // nothing spilled onto the teeth.
  MMemCpy(wt, own, sizeof(uint16_t) * static_cast<size_t>(w) * h);
  const int32_t b = std::max(1, w / 64);
  for (int pass = 0; pass < 2; ++pass) {
    const bool down = pass == 1;
    const int32_t lines = down ? w : h, len = down ? h : w;
    const size_t step = down ? static_cast<size_t>(w) : 1, next = down ? 1 : static_cast<size_t>(w);
    for (int32_t l = 0; l < lines; ++l) {
      uint16_t *p = wt + static_cast<size_t>(l) * next;
      sum[0] = 0;
      for (int32_t i = 0; i < len; ++i) sum[i + 1] = sum[i] + p[static_cast<size_t>(i) * step];
      for (int32_t i = 0; i < len; ++i) {
        const int32_t lo = std::max(0, i - b), hi = std::min(len, i + b + 1);
        p[static_cast<size_t>(i) * step] = static_cast<uint16_t>((sum[hi] - sum[lo]) / static_cast<uint32_t>(hi - lo));
      }
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t k = paint->data[static_cast<ptrdiff_t>(y) * paint->pitch + x];
      const size_t i = static_cast<size_t>(y) * w + x;
      data[i] = static_cast<uint8_t>(k * std::min(wt[i], own[i]) >> 8);
    }
  MMemFree(pool, sum);
  MMemFree(pool, wt);
  *out = QBVAreaMask{data, w, r};
  *copy = data;
  return QBV_OK;
}

int32_t qbvLipGlossArea(MMemMgrHandle pool, const QBVAreaMask *paint, const QBVAreaMask *on_lips, QBVAreaMask *out,
                        uint8_t **copy) {
  *out = *paint, *copy = nullptr;
  if (!paint->data || !on_lips->data || on_lips->data == paint->data) return QBV_OK;
  const QBVRect &r = on_lips->rect;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  auto *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h * 2));
  if (!data) return QBV_ERR_NO_MEMORY;
  uint8_t *tmp = data + static_cast<size_t>(w) * h;
  for (int32_t y = 0; y < h; ++y) MMemCpy(data + static_cast<size_t>(y) * w, on_lips->data + static_cast<ptrdiff_t>(y) * on_lips->pitch, w);
  // A closing (the largest, then the smallest value within a 24th of the width each side, across
  // then down): holes narrower than about a twelfth of the mouth, a highlight, close; a band of
  // teeth stays open.
  const int32_t b = std::max(1, w / 24);
  for (int pass = 0; pass < 4; ++pass) {
    const bool down = (pass & 1) != 0, grow = pass < 2;
    const int32_t lines = down ? w : h, len = down ? h : w;
    const size_t step = down ? static_cast<size_t>(w) : 1, next = down ? 1 : static_cast<size_t>(w);
    for (int32_t l = 0; l < lines; ++l) {
      uint8_t *p = data + static_cast<size_t>(l) * next;
      for (int32_t i = 0; i < len; ++i) tmp[i] = p[static_cast<size_t>(i) * step];
      for (int32_t i = 0; i < len; ++i) {
        uint8_t v = tmp[i];
        for (int32_t k = std::max(0, i - b); k <= std::min(len - 1, i + b); ++k) v = grow ? std::max(v, tmp[k]) : std::min(v, tmp[k]);
        p[static_cast<size_t>(i) * step] = v;
      }
    }
  }
  // The outer bound's weight where the closed lips reach half weight, less in proportion below:
  // the gloss seeds on the fully covered lips.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t &v = data[static_cast<size_t>(y) * w + x];
      v = static_cast<uint8_t>(paint->data[static_cast<ptrdiff_t>(y) * paint->pitch + x] * std::min(256, 2 * v) >> 8);
    }
  *out = QBVAreaMask{data, w, r};
  *copy = data;
  return QBV_OK;
}
