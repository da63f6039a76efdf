/* Colour models of the region extractor: per-channel Gaussians over labelled pixels, 3-D colour
 * histograms by counting or tri-linear voting, foreground/background pairs, the grey conversion.
 */
#ifndef OVANTIS_QXR_COLOUR_H
#define OVANTIS_QXR_COLOUR_H

#include "qxr_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXRColourGauss {
  int32_t mean[3];
  int32_t var[3]; /* mean squared deviation from the integer mean */
} QXRColourGauss;

typedef struct QXRHist3D {
  int32_t bins[3];
  int32_t summary;   /* tri-linear fill: largest counter; plain fill: samples counted */
  uint32_t *counters; /* index i2 + D2 (i1 + D1 i0) */
} QXRHist3D;

/* A colour cube of one labelled region: channel 0 varies fastest. */
typedef struct QXRRegionHist {
  int32_t bins;       /* per channel, 1..256, set by the caller */
  int32_t count;      /* pixels counted */
  uint32_t *counters; /* bins^3, pool-allocated by the fill; the caller frees */
} QXRRegionHist;

typedef struct QXRColourHist {
  int32_t bins;
  int32_t fg_count;
  int32_t bg_count;
  uint32_t *fg;
  uint32_t *bg;
} QXRColourHist;

/* Interior pixels whose mask byte is the label; 16.16 reciprocal means. 0; -4; -6 none. */
QXR_API int32_t qfvideomskd_Region_Gaussian_BGR(const QXRRawImage *img, const QXRRawImage *mask, uint32_t label,
                                                QXRColourGauss *out);
/* Pixels whose mask byte is 255, by format (16/32 or 33). Returns 0, or -4 for null. */
QXR_API int32_t qfvideomskd_Regn_Gauss(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out);
QXR_API int32_t qfvideomskd_Regn_Gauss_3Chnls(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out);
QXR_API int32_t qfvideomskd_Regn_Gauss_YUYV(const QXRImage *img, const QXRRawImage *mask, QXRColourGauss *out);
/* Every pixel of a 3-byte image. 0; -4; -3 empty. */
QXR_API int32_t qfvideomskd_ColorGauss(const QXRRawImage *img, QXRColourGauss *out);
/* Pixels of the rectangle (right, bottom exclusive) whose local-mask byte at (x - left, y - top)
 * is the label; the sums are added to the values the record holds (clear it first). 0; -4 null;
 * -3 a rectangle outside the image or the mask; -6 no pixel (the record is left as it was). */
QXR_API int32_t qfvideomskd_Region_Colorgaussian_Local(const QXRRawImage *img, const QXRRawImage *mask,
                                                       uint32_t label, QXRColourGauss *out, const QXRRect *rect);

QXR_API int32_t qfvideomskd_HistCreate(MMemMgrHandle pool, QXRHist3D *hist);
QXR_API void qfvideomskd_HistRelease(MMemMgrHandle pool, QXRHist3D *hist);
/* Spreads weight w of a packed colour (channel 0 in bits 16-23) over the surrounding bins;
 * the largest updated counter, 0 when none. */
QXR_API int32_t _TriLinearHisto(uint32_t colour, uint32_t *counters, int32_t w, const int32_t bins[3]);
QXR_API int32_t qfvideomskd_Hist_YUYV_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                                int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg);
QXR_API int32_t qfvideomskd_Histo_BGR_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                                int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg);
/* Plain counting into the plain bins (v D) >> 8; each summary is its sample count. 0; -4; -3. */
QXR_API int32_t qfvideomskd_Hist_YUYV(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label, int32_t bg_label,
                                      QXRHist3D *fg, QXRHist3D *bg);
QXR_API int32_t qfvideomskd_Histo_BGR(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label, int32_t bg_label,
                                      QXRHist3D *fg, QXRHist3D *bg);
/* Foreground/background pair of n^3 plain counters (pool-allocated, the caller frees). Returns 0,
 * -4 for null, -1 when the pool is exhausted (the record is not written); the variants also
 * return -3 for another format. */
QXR_API int32_t qfvideomskd_GetHistgram(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                        int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
QXR_API int32_t qfvideomskd_Histgram_3Chnls(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                            int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
QXR_API int32_t qfvideomskd_Histo_YUYV(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                       int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
/* The colour cube of the pixels whose mask byte is the label; counters allocated anew. 0; -3 null
 * or bins outside 1..256 or sizes that differ; -1 no memory. */
QXR_API int32_t qfvideomskd_Region_Histgram(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *mask,
                                            int32_t label, QXRRegionHist *hist);
/* The colour cube of every pixel with bin width s (1..256) into (256/s)^3 caller counters. 0; -3. */
QXR_API int32_t qfvideomskd_Histgram_RBG(const QXRRawImage *img, int32_t s, uint32_t *counters);
/* grey = (7471 B + 38469 G + 19595 R) >> 16. 0; -3. */
QXR_API int32_t qfvideomskd_RGB2Grey(const QXRRawImage *colour, QXRRawImage *grey);
/* Every byte becomes 255 minus the source byte. 0; -3 null or shapes that differ. */
QXR_API int32_t qfvideomskd_ReverseImgClr(const QXRRawImage *src, QXRRawImage *dst);
/* 256 grey-level counters of a one- or three-channel image; the local form counts only pixels
 * whose mask byte is above 254. 0; -3 null or another channel count; -1 no work image. */
QXR_API int32_t qfvideomskd_Histgram_Grey(MMemMgrHandle pool, const QXRRawImage *img, uint32_t *counters);
QXR_API int32_t qfvideomskd_Histgram_Grey_Local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *mask,
                                                uint32_t *counters);

#ifdef __cplusplus
}
#endif

#endif
