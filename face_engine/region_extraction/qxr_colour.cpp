/*
 * Gathers colour statistics over the pixels a mask selects: mean and variance for three channels,
 * joint three-channel histograms and grey histograms, along with grey conversion and inversion.
 * Small samplers walk an image and hand three channel bytes, with the mask byte, to a callback, so
 * the same accumulators serve packed and YUYV layouts. The QXRHist3D functions fill counters that
 * must exist beforehand, from qfvideomskd_HistCreate for instance, while those taking
 * QXRColourHist or QXRRegionHist allocate their arrays from the pool and leave them to the caller.
 * Nothing is kept between calls except what the caller's records hold.
 */
#include "qxr_colour.h"

namespace {

// Expects one byte per pixel and checks no bounds. The offset is formed in 64 bits so that a large
// stride times y does not overflow.
uint8_t mask_at(const QXRRawImage *m, int32_t x, int32_t y) { return m->data[int64_t{y} * m->stride + x]; }

// Sums in 64 bits: 32-bit sums of squares overflow above about 33,000 pixels.
struct GaussSums {
  int64_t count = 0;
  int64_t sum[3] = {0, 0, 0};
  void add(const uint8_t *v) {
    ++count;
    for (int c = 0; c < 3; ++c) sum[c] += v[c];
  }
};

// Walks the selected pixels twice: sums, then squared deviations from the integer means.
template <typename Walk>
bool gauss(Walk walk, QXRColourGauss *out, bool reciprocal) {
  // walk must visit the same pixels on both passes, because the count from the first one divides
  // the results of the second. With nothing selected, out stays untouched and the result is false.
  GaussSums s;
  walk([&](const uint8_t *v) { s.add(v); });
  if (s.count == 0) return false;
  // The reciprocal form replaces division by a 16.16 factor and can land one lower: for 3 pixels r
  // is 21845, so a sum of 300 gives 6553500 >> 16 = 99, where division gives 100.
  const int64_t r = 65536 / s.count;
  int32_t mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<int32_t>(reciprocal ? (s.sum[c] * r) >> 16 : s.sum[c] / s.count);
  int64_t sq[3] = {0, 0, 0};
  walk([&](const uint8_t *v) {
    for (int c = 0; c < 3; ++c) {
      // The deviation is taken from the truncated mean and is signed; its square is added in 64
      // bits.
      const int64_t d = v[c] - mean[c];
      sq[c] += d * d;
    }
  });
  for (int c = 0; c < 3; ++c) {
    out->mean[c] = mean[c];
    out->var[c] = static_cast<int32_t>(reciprocal ? (sq[c] * r) >> 16 : sq[c] / s.count);
  }
  return true;
}

const uint8_t *row(const QXRImage *img, int32_t y) { return img->planes[0] + int64_t{y} * img->pitches[0]; }

// Each YUYV pair gives (Y0, U, V) under mask byte 2i and (Y1, U, V) under 2i + 1.
template <typename F>
void yuyv_samples(const QXRImage *img, const QXRRawImage *mask, F f) {
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *p = row(img, y);
    // Works on whole pairs, so the last column of an odd width is not visited: width 5 yields
    // pixels 0 to 3.
    for (int32_t i = 0; i < img->width / 2; ++i) {
      const uint8_t *q = p + 4 * i;
      // These arrays live only for the two calls below, so a callback must not keep the pointer.
      const uint8_t a[3] = {q[0], q[1], q[3]}, b[3] = {q[2], q[1], q[3]};
      f(a, mask_at(mask, 2 * i, y));
      f(b, mask_at(mask, 2 * i + 1, y));
    }
  }
}

template <typename F>
void packed3_samples(const QXRImage *img, const QXRRawImage *mask, F f) {
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *p = row(img, y);
    for (int32_t x = 0; x < img->width; ++x) f(p + 3 * x, mask_at(mask, x, y));
  }
}

// The first byte goes to bits 16 to 23, where _TriLinearHisto looks for channel 0.
uint32_t pack(const uint8_t *v) { return (uint32_t{v[0]} << 16) | (uint32_t{v[1]} << 8) | v[2]; }

template <typename Samples>
int32_t trilinear_fill(Samples samples, int32_t fg_label, int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg, int32_t w) {
  // The bin counts of fg govern both histograms, so the counters of bg must have room for as many
  // cells.
  const int64_t n = int64_t{fg->bins[0]} * fg->bins[1] * fg->bins[2];
  for (int64_t k = 0; k < n; ++k) fg->counters[k] = bg->counters[k] = 0;
  int32_t fmax = 0, bmax = 0;
  samples([&](const uint8_t *v, uint8_t m) {
    // The foreground label is tested first; if both labels are equal, the pixels all count as
    // foreground.
    if (m == fg_label) {
      const int32_t r = _TriLinearHisto(pack(v), fg->counters, w, fg->bins);
      fmax = r > fmax ? r : fmax;
    } else if (m == bg_label) {
      const int32_t r = _TriLinearHisto(pack(v), bg->counters, w, fg->bins);
      bmax = r > bmax ? r : bmax;
    }
  });
  // Here summary is the highest cell value reached, whereas plain_fill stores the number of pixels
  // counted.
  fg->summary = fmax;
  bg->summary = bmax;
  return 0;
}

template <typename Samples>
int32_t plain_fill(Samples samples, int32_t fg_label, int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg) {
  const int32_t *d = fg->bins;
  // Checked before anything is cleared, so a refused call leaves the counters as they were.
  if (d[0] < 1 || d[0] > 256 || d[1] < 1 || d[1] > 256 || d[2] < 1 || d[2] > 256) return -3;
  const int64_t n = int64_t{d[0]} * d[1] * d[2];
  for (int64_t k = 0; k < n; ++k) fg->counters[k] = bg->counters[k] = 0;
  int32_t fc = 0, bc = 0;
  samples([&](const uint8_t *v, uint8_t m) {
    const bool f = m == fg_label;
    if (!f && m != bg_label) return;
    // Each value is scaled to a bin by v * d >> 8, which stays below d because v is at most 255.
    // Channel 2 varies fastest. With 8 bins a side, (200, 100, 50) falls in bins 6, 3 and 1,
    // giving cell 1 + 8 * (3 + 8 * 6) = 409.
    const int32_t idx = ((v[2] * d[2]) >> 8) + d[2] * (((v[1] * d[1]) >> 8) + d[1] * ((v[0] * d[0]) >> 8));
    ++(f ? fg : bg)->counters[idx];
    ++(f ? fc : bc);
  });
  fg->summary = fc;
  bg->summary = bc;
  return 0;
}

template <typename Samples>
int32_t pair_fill(MMemMgrHandle pool, Samples samples, int32_t height, int32_t fg_label, int32_t bg_label,
                  QXRColourHist *hist) {
  // The caller sets hist->bins beforehand; one count serves the three channels.
  const int32_t n = hist->bins;
  if (n < 1 || n > 256) return -3;
  const size_t cells = static_cast<size_t>(n) * n * n;
  auto *fg = static_cast<uint32_t *>(MMemAlloc(pool, cells * sizeof(uint32_t)));
  auto *bg = fg ? static_cast<uint32_t *>(MMemAlloc(pool, cells * sizeof(uint32_t))) : nullptr;
  // bg is null when either allocation failed. The record has not been written yet, so it keeps its
  // previous contents.
  if (!bg) {
    MMemFree(pool, fg);
    return -1;
  }
  MMemSet(fg, 0, cells * sizeof(uint32_t));
  MMemSet(bg, 0, cells * sizeof(uint32_t));
  int32_t fc = 0, bc = 0;
  if (height > 0)
    samples([&](const uint8_t *v, uint8_t m) {
      const size_t idx = static_cast<size_t>(((v[2] * n) >> 8) + n * (((v[1] * n) >> 8) + n * ((v[0] * n) >> 8)));
      if (m == fg_label) {
        ++fg[idx];
        ++fc;
      } else if (m == bg_label) {
        ++bg[idx];
        ++bc;
      }
    });
  // The record is filled only at the end and takes the new arrays over as they are. Earlier
  // pointers in it are simply replaced, so arrays still in use there have to be released by the
  // caller first.
  hist->fg_count = fc;
  hist->bg_count = bc;
  hist->fg = fg;
  hist->bg = bg;
  return 0;
}

// The mask may be larger than the image; the two are aligned at the top left corner.
bool mask_fits(const QXRImage *img, const QXRRawImage *mask) {
  return mask->data && mask->width >= img->width && mask->height >= img->height;
}

int32_t grey_histogram(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *mask, uint32_t *counters) {
  if (!img || !counters || !img->data || (img->channels != 1 && img->channels != 3)) return -3;
  if (mask && (!mask->data || mask->width < img->width || mask->height < img->height)) return -3;
  // Both branches yield a temporary single-channel image, so the counting loop below needs only
  // one form.
  QXRRawImage *grey = img->channels == 1 ? qfvideomskd_CopyImg(pool, img)
                                         : qfvideomskd_CreateImg(pool, img->width, img->height, 8, 1);
  if (!grey) return -1;
  if (img->channels == 3) qfvideomskd_RGB2Grey(img, grey);
  // The caller provides 256 counters. They are cleared only after the temporary image exists, so
  // on an error return they are unchanged.
  for (int k = 0; k < 256; ++k) counters[k] = 0;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *g = grey->data + int64_t{y} * grey->stride;
    const uint8_t *m = mask ? mask->data + int64_t{y} * mask->stride : nullptr;
    for (int32_t x = 0; x < img->width; ++x)
      if (!m || m[x] > 254) ++counters[g[x]];
  }
  qfvideomskd_ReleaseImg(pool, &grey);
  return 0;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_Region_Gaussian_BGR(const QXRRawImage *img, const QXRRawImage *mask, uint32_t label,
                                        QXRColourGauss *out) {
  if (!img || !mask || !out) return -4;
  // The walk leaves out the outermost ring of pixels, so an image lower than 3 rows has nothing to
  // measure.
  if (img->height < 3 || !img->data || !mask->data) return -6;
  const int32_t step = img->channels;
  // A 5x4 image offers 3 * 2 = 6 candidate pixels. The callback reads three bytes from each
  // address, so the image needs at least three channels.
  auto walk = [&](auto f) {
    for (int32_t y = 1; y < img->height - 1; ++y) {
      const uint8_t *p = img->data + int64_t{y} * img->stride;
      for (int32_t x = 1; x < img->width - 1; ++x)
        if (mask_at(mask, x, y) == label) f(p + int64_t{x} * step);
    }
  };
  return gauss(walk, out, true) ? 0 : -6;
}

int32_t qfvideomskd_Regn_Gauss_3Chnls(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out) {
  if (!img || !mask || !out) return -4;
  if (img->format != QXR_FMT_BGR && img->format != QXR_FMT_YUV) return -3;
  if (!mask_fits(img, mask)) return -3;
  auto walk = [&](auto f) { packed3_samples(img, mask, [&](const uint8_t *v, uint8_t m) { if (m == 255) f(v); }); };
  // The result is not looked at: with no pixel at 255, out keeps its earlier contents and the call
  // still returns 0.
  gauss(walk, out, false);
  return 0;
}

int32_t qfvideomskd_Regn_Gauss_YUYV(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out) {
  if (!img || !mask || !out) return -4;
  if (img->format != QXR_FMT_YUYV || !mask_fits(img, mask)) return -3;
  auto walk = [&](auto f) { yuyv_samples(img, mask, [&](const uint8_t *v, uint8_t m) { if (m == 255) f(v); }); };
  // Unlike the packed form, an empty selection is visible here as an all-zero record.
  if (!gauss(walk, out, false)) *out = QXRColourGauss{};
  return 0;
}

// The helpers' codes are not passed on, and another format is ignored. With non-null arguments the
// result is 0 even when out was not written, so callers that must notice this should preset out.
int32_t qfvideomskd_Regn_Gauss(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out) {
  if (!img || !mask || !out) return -4;
  if (img->format == QXR_FMT_YUYV)
    qfvideomskd_Regn_Gauss_YUYV(img, mask, out);
  else if (img->format == QXR_FMT_BGR || img->format == QXR_FMT_YUV)
    qfvideomskd_Regn_Gauss_3Chnls(img, mask, out);
  return 0;
}

int32_t qfvideomskd_ColorGauss(const QXRRawImage *img, QXRColourGauss *out) {
  if (!img || !out) return -4;
  if (int64_t{img->width} * img->height == 0 || !img->data) return -3;
  // Pixels are taken three bytes apart whatever channels says, so the image has to be packed with
  // three channels.
  auto walk = [&](auto f) {
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) f(img->data + int64_t{y} * img->stride + 3 * x);
  };
  gauss(walk, out, false);
  return 0;
}

int32_t qfvideomskd_Region_Colorgaussian_Local(const QXRRawImage *img, const QXRRawImage *mask, uint32_t label,
                                               QXRColourGauss *out, const QXRRect *rect) {
  if (!img || !mask || !out || !rect || !img->rows || !mask->data) return -4;
  // rect is in image coordinates, while the mask starts at its corner: mask pixel (0, 0) belongs
  // to image pixel (left, top). An empty rectangle passes this test and ends in -6 further down.
  const QXRRect &r = *rect;
  if (r.left < 0 || r.top < 0 || r.right > img->width || r.bottom > img->height || r.left > r.right ||
      r.top > r.bottom || r.right - r.left > mask->width || r.bottom - r.top > mask->height)
    return -3;
  // The label is compared with the first channel of each mask pixel; a channel count of zero or
  // less is taken as 1.
  const int32_t step = img->channels, mstep = mask->channels > 0 ? mask->channels : 1;
  auto walk = [&](auto f) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t *m = mask->data + int64_t{y - r.top} * mask->stride;
      for (int32_t x = r.left; x < r.right; ++x)
        if (m[int64_t{x - r.left} * mstep] == label) f(img->rows[y] + int64_t{x} * step);
    }
  };
  // Whatever the record holds is added to the sums before the division. For plain statistics the
  // caller must zero it first: an earlier mean of 30 with 3 selected pixels would raise the new
  // mean by 10.
  int64_t count = 0, sum[3] = {out->mean[0], out->mean[1], out->mean[2]};
  walk([&](const uint8_t *v) {
    ++count;
    for (int c = 0; c < 3; ++c) sum[c] += v[c];
  });
  // The record accumulates, so an empty selection would divide by zero: refused as in the
  // whole-image form.
  if (count == 0) return -6;
  int32_t mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<int32_t>(sum[c] / count);
  // The old variance seeds this sum in the same way. From zero, the values 10 and 20 have mean 15
  // and variance (25 + 25) / 2 = 25.
  int64_t sq[3] = {out->var[0], out->var[1], out->var[2]};
  walk([&](const uint8_t *v) {
    for (int c = 0; c < 3; ++c) sq[c] += int64_t{v[c] - mean[c]} * (v[c] - mean[c]);
  });
  for (int c = 0; c < 3; ++c) {
    out->mean[c] = mean[c];
    out->var[c] = static_cast<int32_t>(sq[c] / count);
  }
  return 0;
}

// bins must be set before the call. A bin count below 1 returns 0 with counters null, so 0 alone
// does not promise an array; the fill functions refuse such a record with -4. New counters are not
// cleared here, as the fills do that themselves.
int32_t qfvideomskd_HistCreate(MMemMgrHandle pool, QXRHist3D *hist) {
  if (!hist) return -4;
  hist->counters = nullptr;
  const int64_t n = int64_t{hist->bins[0]} * hist->bins[1] * hist->bins[2];
  if (hist->bins[0] < 1 || hist->bins[1] < 1 || hist->bins[2] < 1 || n < 1) return 0;
  hist->counters = static_cast<uint32_t *>(MMemAlloc(pool, static_cast<size_t>(n) * sizeof(uint32_t)));
  return hist->counters ? 0 : -1;
}

void qfvideomskd_HistRelease(MMemMgrHandle pool, QXRHist3D *hist) {
  if (!hist) return;
  MMemFree(pool, hist->counters);
  // With the pointer cleared, a later fill is refused instead of writing to released memory.
  hist->counters = nullptr;
}

// Spreads one colour over the eight bins whose centres surround it, in proportion to closeness,
// and returns the highest value among the cells it updated. The return is 0 when the bin counts
// are unusable or no surrounding bin exists.
int32_t _TriLinearHisto(uint32_t colour, uint32_t *counters, int32_t w, const int32_t bins[3]) {
  int32_t lo[3], hi[3], wl[3], wu[3], s[3];
  for (int c = 0; c < 3; ++c) {
    if (bins[c] < 1 || bins[c] > 256) return 0;
    s[c] = 256 / bins[c];
    const int32_t v = static_cast<int32_t>((colour >> (16 - 8 * c)) & 255);
    // Bin centres lie at s/2, s/2 + s and so on; lo is the one at or below v. With 8 bins s is 32,
    // so v = 100 gives lo = 80 and hi = 112, with weights 12 and 20: the nearer centre gets more.
    lo[c] = (v + s[c] / 2) - ((v + s[c] / 2) % s[c]) - s[c] / 2;
    hi[c] = lo[c] + s[c];
    wl[c] = hi[c] - v;
    wu[c] = v - lo[c];
  }
  // The weights are normalised by a shift, so the product of the bin widths must be a power of
  // two. Eight bins a side give 32768 and k = 15; ten bins give a width of 25 and are refused.
  const int32_t p = s[0] * s[1] * s[2];
  if (p & (p - 1)) return 0;
  int k = 0;
  while ((1 << k) < p) ++k;
  int32_t best = 0;
  for (int corner = 0; corner < 8; ++corner) {
    int32_t idx[3], wt = 1;
    bool inside = true;
    for (int c = 0; c < 3; ++c) {
      // Bit 2 - c of corner chooses the lower or upper centre for channel c, so the eight values
      // cover each combination once.
      const bool upper = (corner >> (2 - c)) & 1;
      const int32_t centre = upper ? hi[c] : lo[c];
      inside = inside && (upper ? centre <= 255 : centre > 0);
      idx[c] = (centre * bins[c]) >> 8;
      wt *= upper ? wu[c] : wl[c];
    }
    // Near the ends of the range a centre can fall outside: v = 5 with 8 bins has lo = -16. The
    // share of that corner is dropped, not moved to a neighbour, and the skip comes before idx is
    // used.
    if (!inside) continue;
    uint32_t &cell = counters[idx[2] + bins[2] * (idx[1] + bins[1] * idx[0])];
    // With v = 100 in all three channels, 8 bins and w = 255, the lowest corner receives 12 * 12 *
    // 12 * 255 >> 15 = 13.
    cell += static_cast<uint32_t>((wt * w) >> k);
    if (static_cast<int32_t>(cell) > best) best = static_cast<int32_t>(cell);
  }
  return best;
}

int32_t qfvideomskd_Hist_YUYV_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                        int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg) {
  if (!img || !mask || !fg || !bg || !fg->counters || !bg->counters) return -4;
  if (img->format != QXR_FMT_YUYV || !mask_fits(img, mask)) return -3;
  // A pixel contributes at most 255 in total, against 800 in the BGR form, so summaries of the two
  // are not on one scale.
  return trilinear_fill([&](auto f) { yuyv_samples(img, mask, f); }, fg_label, bg_label, fg, bg, 255);
}

int32_t qfvideomskd_Histo_BGR_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                        int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg) {
  if (!img || !mask || !fg || !bg || !fg->counters || !bg->counters) return -4;
  if (img->format != QXR_FMT_BGR || !mask_fits(img, mask)) return -3;
  return trilinear_fill([&](auto f) { packed3_samples(img, mask, f); }, fg_label, bg_label, fg, bg, 800);
}

int32_t qfvideomskd_Hist_YUYV(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label, int32_t bg_label,
                              QXRHist3D *fg, QXRHist3D *bg) {
  if (!img || !mask || !fg || !bg || !fg->counters || !bg->counters) return -4;
  if (img->format != QXR_FMT_YUYV || !mask_fits(img, mask)) return -3;
  return plain_fill([&](auto f) { yuyv_samples(img, mask, f); }, fg_label, bg_label, fg, bg);
}

int32_t qfvideomskd_Histo_BGR(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label, int32_t bg_label,
                              QXRHist3D *fg, QXRHist3D *bg) {
  if (!img || !mask || !fg || !bg || !fg->counters || !bg->counters) return -4;
  if (img->format != QXR_FMT_BGR || !mask_fits(img, mask)) return -3;
  // Each selected pixel adds 1 to a single cell, without spreading, so the counts are exact.
  return plain_fill([&](auto f) { packed3_samples(img, mask, f); }, fg_label, bg_label, fg, bg);
}

int32_t qfvideomskd_Histgram_3Chnls(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                    int32_t fg_label, int32_t bg_label, QXRColourHist *hist) {
  if (!img || !mask || !hist) return -3;
  if ((img->format != QXR_FMT_BGR && img->format != QXR_FMT_YUV) || !mask_fits(img, mask)) return -3;
  return pair_fill(pool, [&](auto f) { packed3_samples(img, mask, f); }, img->height, fg_label, bg_label, hist);
}

int32_t qfvideomskd_Histo_YUYV(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                               int32_t bg_label, QXRColourHist *hist) {
  if (!img || !mask || !hist) return -4;
  if (img->format != QXR_FMT_YUYV || !mask_fits(img, mask)) return -3;
  return pair_fill(pool, [&](auto f) { yuyv_samples(img, mask, f); }, img->height, fg_label, bg_label, hist);
}

int32_t qfvideomskd_GetHistgram(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                int32_t bg_label, QXRColourHist *hist) {
  if (!img || !mask || !hist) return -4;
  // Only exhaustion of the pool is reported. A mask that is too small, a bad bin count or another
  // format returns 0 with the record unchanged.
  int32_t rc = 0;
  if (img->format == QXR_FMT_YUYV)
    rc = qfvideomskd_Histo_YUYV(pool, img, mask, fg_label, bg_label, hist);
  else if (img->format == QXR_FMT_BGR || img->format == QXR_FMT_YUV)
    rc = qfvideomskd_Histgram_3Chnls(pool, img, mask, fg_label, bg_label, hist);
  // An exhausted pool is reported: the record then holds no counters to read.
  return rc == -1 ? -1 : 0;
}

int32_t qfvideomskd_Region_Histgram(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *mask, int32_t label,
                                    QXRRegionHist *hist) {
  if (!img || !mask || !hist || !img->data || !mask->data) return -3;
  const int32_t n = hist->bins;
  if (n < 1 || n > 256 || mask->width < img->width || mask->height < img->height) return -3;
  const size_t cells = static_cast<size_t>(n) * n * n;
  auto *c = static_cast<uint32_t *>(MMemAlloc(pool, cells * sizeof(uint32_t)));
  if (!c) return -1;
  MMemSet(c, 0, cells * sizeof(uint32_t));
  // With 256 not a multiple of n the top values would land on bin n: they join bin n - 1.
  const int32_t w = 256 / n;
  // For n = 10 the width is 25, so 250 to 255 would give bin 10 and are held at 9.
  auto bin = [&](uint8_t v) { return v / w < n ? v / w : n - 1; };
  const int32_t step = img->channels, mstep = mask->channels > 0 ? mask->channels : 1;
  int32_t count = 0;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *p = img->data + int64_t{y} * img->stride;
    const uint8_t *m = mask->data + int64_t{y} * mask->stride;
    for (int32_t x = 0; x < img->width; ++x, p += step)
      if (m[int64_t{x} * mstep] == label) {
        // Channel 0 varies fastest, the reverse of pair_fill. With n = 8, (200, 100, 50) lands in
        // cell 6 + 8 * (3 + 8 * 1) = 94, so the two layouts cannot be compared cell by cell.
        ++c[bin(p[0]) + n * (bin(p[1]) + n * bin(p[2]))];
        ++count;
      }
  }
  hist->count = count;
  hist->counters = c;
  return 0;
}

int32_t qfvideomskd_Histgram_RBG(const QXRRawImage *img, int32_t s, uint32_t *counters) {
  if (!img || !counters || !img->data || s < 1 || s > 256) return -3;
  // s is a bin width, not a bin count, and the caller provides d * d * d counters: s = 32 means 8
  // bins a side and 512 cells. Indexing scales by d, so values stay below d even when s does not
  // divide 256.
  const int32_t d = 256 / s;
  for (int64_t k = 0; k < int64_t{d} * d * d; ++k) counters[k] = 0;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *p = img->data + int64_t{y} * img->stride;
    for (int32_t x = 0; x < img->width; ++x, p += img->channels)
      ++counters[((p[0] * d) >> 8) + d * (((p[1] * d) >> 8) + d * ((p[2] * d) >> 8))];
  }
  return 0;
}

// The smallest weight goes to byte 0, which suits blue-first pixels. The weights add up to 65535,
// so white comes out as 255 * 65535 >> 16 = 254.
int32_t qfvideomskd_RGB2Grey(const QXRRawImage *colour, QXRRawImage *grey) {
  if (!colour || !grey || colour->width != grey->width || colour->height != grey->height) return -3;
  for (int32_t y = 0; y < colour->height; ++y) {
    const uint8_t *c = colour->data + int64_t{y} * colour->stride;
    uint8_t *g = grey->data + int64_t{y} * grey->stride;
    for (int32_t x = 0; x < colour->width; ++x, c += colour->channels)
      g[x] = static_cast<uint8_t>((7471u * c[0] + 38469u * c[1] + 19595u * c[2]) >> 16);
  }
  return 0;
}

int32_t qfvideomskd_ReverseImgClr(const QXRRawImage *src, QXRRawImage *dst) {
  if (!src || !dst || !src->data || !dst->data || src->channels != dst->channels || src->depth != dst->depth ||
      src->width != dst->width ||
      src->height != dst->height)
    return -3;
  // Counts the bytes of real pixels, so row padding is not touched. Depth is in bits, and wider
  // samples are inverted byte by byte, which for 16 bits equals 65535 minus the value.
  const int64_t n = int64_t{src->width} * src->channels * (src->depth / 8);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->data + int64_t{y} * src->stride;
    uint8_t *d = dst->data + int64_t{y} * dst->stride;
    for (int64_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(255 - s[k]);
  }
  return 0;
}

int32_t qfvideomskd_Histgram_Grey(MMemMgrHandle pool, const QXRRawImage *img, uint32_t *counters) {
  return grey_histogram(pool, img, nullptr, counters);
}

int32_t qfvideomskd_Histgram_Grey_Local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *mask,
                                        uint32_t *counters) {
  // Refused here because grey_histogram reads a null mask as a request to count the whole image.
  if (!mask) return -3;
  return grey_histogram(pool, img, mask, counters);
}

}  // extern "C"
