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

QXR_API int32_t qfvideomskd_HistCreate(MMemMgrHandle pool, QXRHist3D *hist);
QXR_API void qfvideomskd_HistRelease(MMemMgrHandle pool, QXRHist3D *hist);
/* Spreads weight w of a packed colour (channel 0 in bits 16-23) over the surrounding bins;
 * the largest updated counter, 0 when none. */
QXR_API int32_t _TriLinearHisto(uint32_t colour, uint32_t *counters, int32_t w, const int32_t bins[3]);
QXR_API int32_t qfvideomskd_Hist_YUYV_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                                int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg);
QXR_API int32_t qfvideomskd_Histo_BGR_TriLinear(const QXRImage *img, const QXRRawImage *mask, int32_t fg_label,
                                                int32_t bg_label, QXRHist3D *fg, QXRHist3D *bg);
/* Foreground/background pair of n^3 plain counters (pool-allocated, the caller frees). Returns 0,
 * -4 for null; the variants return -1 on allocation failure and -3 for another format. */
QXR_API int32_t qfvideomskd_GetHistgram(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                        int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
QXR_API int32_t qfvideomskd_Histgram_3Chnls(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                            int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
QXR_API int32_t qfvideomskd_Histo_YUYV(MMemMgrHandle pool, const QXRImage *img, const QXRRawImage *mask,
                                       int32_t fg_label, int32_t bg_label, QXRColourHist *hist);
/* grey = (7471 B + 38469 G + 19595 R) >> 16. 0; -3. */
QXR_API int32_t qfvideomskd_RGB2Grey(const QXRRawImage *colour, QXRRawImage *grey);

#ifdef __cplusplus
}
#endif

#endif
