/*
 * Edits a region mask in place by comparing image colours with a model built from the pixels the
 * mask marks 255. An entry point first rejects unusable arguments, then has the cube or the
 * Gaussian built from the mask as it stands, and writes to the mask only afterwards. A failed
 * model build is returned before any pixel loop runs. The cube functions share one walk that hands
 * each pixel to a small rule, while the Gaussian ones loop themselves. Two calls in a row on one
 * mask thus give the second a model of the first one's result.
 */
#include "qxr_removal.h"

#include "fixmath.h"
#include "qxr_colour.h"

namespace {

uint8_t *mb(QXRRawImage *m, int32_t x, int32_t y) {
  return m->data + int64_t{y} * m->stride + int64_t{x} * (m->channels > 0 ? m->channels : 1);
}
const uint8_t *px(const QXRRawImage *img, int32_t x, int32_t y, int32_t step) {
  return img->data + int64_t{y} * img->stride + int64_t{x} * step;
}
// The mask may be larger than the image; the loops keep to the image's size, so the surplus stays
// untouched.
bool usable(const QXRRawImage *img, const QXRRawImage *mask) {
  return img && mask && img->data && mask->data && img->channels >= 3 && mask->width >= img->width &&
         mask->height >= img->height;
}

// The cube of the mask's 255 pixels; f(x, y, probability, mask byte) for every pixel.
template <typename F>
int32_t with_cube(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask, F f) {
  QXRRegionHist cube{32, 0, nullptr};
  // The counters are filled before f first runs, so f may rewrite the mask without shifting the
  // probabilities of later pixels.
  const int32_t rc = qfvideomskd_Region_Histgram(pool, img, mask, 255, &cube);
  if (rc) return rc;
  // An empty cube has no probabilities: nothing changes.
  if (cube.count > 0)
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        const uint8_t *p = px(img, x, y, img->channels);
        // Dropping three bits leaves 32 steps a channel: the colour (200, 100, 50) falls in cell
        // 25 + 32 * 12 + 1024 * 6 = 6553. With 30 of 6000 pixels in that cell its probability is
        // 0.005.
        const double prob =
            static_cast<double>(cube.counters[(p[0] >> 3) + 32 * (p[1] >> 3) + 1024 * (p[2] >> 3)]) / cube.count;
        f(x, y, prob, mb(mask, x, y));
      }
  MMemFree(pool, cube.counters);
  return 0;
}

// A level outside the table gives threshold 0, which no probability is below, so nothing is
// removed.
float level_of(int32_t level, const float *table, int32_t n) { return level >= 0 && level < n ? table[level] : 0.0f; }

int64_t sq(int32_t a, int32_t b) { return int64_t{a - b} * (a - b); }

}  // namespace

extern "C" {

int32_t qfvideomskd_RemoveRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask,
                                            int32_t level) {
  if (!usable(img, mask)) return -4;
  static const float kThr[3] = {0.004f, 0.006f, 0.008f};
  const double thr = level_of(level, kThr, 3);
  return with_cube(pool, img, mask, [&](int32_t, int32_t, double p, uint8_t *m) {
    // At level 0 a cell holding 3 of 1000 pixels (0.003) goes and one holding 5 stays.
    if (*m == 255 && thr > p) *m = 0;
  });
}

int32_t qfvideomskd_RemoveLocalRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask,
                                                 int32_t x0, int32_t x1, int32_t level) {
  if (!usable(img, mask)) return -4;
  static const float kThr[3] = {0.008f, 0.012f, 0.02f};
  const double thr = level_of(level, kThr, 3);
  return with_cube(pool, img, mask, [&](int32_t x, int32_t, double p, uint8_t *m) {
    // Columns x0 and x1 belong to the tested part. The probabilities still come from the whole
    // mask, not just from those columns.
    if ((x <= x0 || x >= x1) && *m == 255 && thr > p) *m = 0;
  });
}

int32_t qfvideomskd_ExtendRegion_ByHistgram(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask) {
  if (!usable(img, mask)) return -4;
  return with_cube(pool, img, mask, [&](int32_t, int32_t, double p, uint8_t *m) {
    // Other nonzero values, such as 128, are left alone.
    if (*m == 0 && p > static_cast<double>(0.01f)) *m = 255;
  });
}

int32_t qfvideomskd_RemoveRegion_ByGauss(const QXRRawImage *img, QXRRawImage *mask, int32_t level) {
  if (!usable(img, mask)) return -4;
  QXRColourGauss g;
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g);
  if (rc) return rc;
  static const float kThr[5] = {0.0f, 0.008f, 0.015f, 0.05f, 0.1f};
  const float thr = level_of(level, kThr, 5);
  // The weights are integers scaled by 100000, and the 1 in the divisor keeps a variance of 0 from
  // dividing by 0. The first channel counts a tenth of the others. Variance 12 in the second
  // channel gives about 2 / 25 * 100000 = 8000; a difference of 10 there makes the exponent -8, a
  // probability of about 0.0003.
  const auto k0 = static_cast<int64_t>((0.2f / static_cast<float>(2 * g.var[0] + 1)) * 100000.0f);
  const auto k1 = static_cast<int64_t>((2.0f / static_cast<float>(2 * g.var[1] + 1)) * 100000.0f);
  const auto k2 = static_cast<int64_t>((2.0f / static_cast<float>(2 * g.var[2] + 1)) * 100000.0f);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      uint8_t *m = mb(mask, x, y);
      // Only 255 pixels shape the model, but any nonzero value is tested and may go.
      if (!*m) continue;
      const uint8_t *p = px(img, x, y, img->channels);
      // 64 bits: a weight of 200,000 times a squared difference passes 2^31.
      const int64_t d = k0 * sq(p[0], g.mean[0]) + k1 * sq(p[1], g.mean[1]) + k2 * sq(p[2], g.mean[2]);
      const float prob = FEXP(static_cast<float>(static_cast<double>(d) * -0.00001));
      if (thr > prob) *m = 0;
    }
  return 0;
}

namespace {

int32_t variance_box(const QXRRawImage *img, QXRRawImage *mask, const int32_t f[3]) {
  QXRColourGauss g;
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g);
  if (rc) return rc;
  int64_t t[3];
  // Factor 4 and variance 25 give a limit of 100: a difference of 9 stays and 10 goes. A limit of
  // 0 lets nothing pass, not even the mean colour.
  for (int c = 0; c < 3; ++c) t[c] = int64_t{f[c]} * g.var[c];
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      uint8_t *m = mb(mask, x, y);
      if (!*m) continue;
      const uint8_t *p = px(img, x, y, 3);
      if (!(sq(p[0], g.mean[0]) < t[0] && sq(p[1], g.mean[1]) < t[1] && sq(p[2], g.mean[2]) < t[2])) *m = 0;
    }
  return 0;
}

}  // namespace

int32_t qfvideomskd_RemoveReg_byGauss_YUV(const QXRRawImage *img, QXRRawImage *mask, int32_t level) {
  if (!usable(img, mask)) return -4;
  static const int32_t kF[5][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}, {0, 0, 0}};
  // A level outside 0..3 takes the row of zeros and so clears the nonzero pixels, unlike the other
  // level tables, where it removes nothing.
  return variance_box(img, mask, kF[level >= 0 && level <= 3 ? level : 4]);
}

int32_t qfvideomskd_RemoveReg_byGauss_BGR(const QXRRawImage *img, QXRRawImage *mask) {
  if (!usable(img, mask)) return -4;
  static const int32_t kF[3] = {3, 3, 3};
  return variance_box(img, mask, kF);
}

int32_t qfvideomskd_ExtendRegionLocal_ByGauss(const QXRRawImage *img, QXRRawImage *mask, int32_t s,
                                              const QXRRect *rect) {
  if (!usable(img, mask) || !rect) return -4;
  // A negative spread could make a divisor 0 (variance 1, spread -1).
  if (s < 0) return -3;
  QXRColourGauss g;
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g);
  if (rc) return rc;
  const int32_t h = rect->bottom - rect->top, w = rect->right - rect->left;
  // The block is two thirds of the rectangle's height and its middle half in width, and it stops
  // before the image's last row. A rectangle of left 10, top 20, right 50, bottom 50 gives rows
  // 50..69 and columns 20..39.
  const int32_t y0 = rect->bottom, y1 = img->height - 1 < rect->bottom + 2 * h / 3 ? img->height - 1 : rect->bottom + 2 * h / 3;
  const int32_t x0 = rect->left + w / 4 > 0 ? rect->left + w / 4 : 0;
  const int32_t x1 = rect->right - w / 4 < img->width ? rect->right - w / 4 : img->width;
  float div[3];
  // With s = 2 and variance 12 the divisor is 25: a difference of 10 in that channel alone gives
  // exp(-4), about 0.018, and is filled; 11 gives about 0.008 and is not.
  for (int c = 0; c < 3; ++c) div[c] = static_cast<float>(int64_t{g.var[c]} * s + 1);
  for (int32_t y = y0 > 0 ? y0 : 0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t *p = px(img, x, y, img->channels);
      const float d0 = static_cast<float>(p[0] - g.mean[0]), d1 = static_cast<float>(p[1] - g.mean[1]),
                  d2 = static_cast<float>(p[2] - g.mean[2]);
      const float prob = FEXP(-((d0 * d0 / div[0] + d1 * d1 / div[1]) + d2 * d2 / div[2]));
      if (prob > 0.015f) *mb(mask, x, y) = 255;
    }
  return 0;
}

}  // extern "C"
