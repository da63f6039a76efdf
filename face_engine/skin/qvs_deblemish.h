// Blemish removal: the per-face blemish mask and its repair. Internal to the face engine; the
// public entry is QVS_Deblemish in visora.h.
#ifndef QVS_DEBLEMISH_H
#define QVS_DEBLEMISH_H

#include <cstdint>

#include "qvs_blob.h"
#include "qvs_retouch.h"

VS31_BEGIN

// The 16 points of a face: eye corners (0-3, 1 and 2 inner), brow ends (4-7), mouth (8-11, 8 and
// 10 the corners), nose (12), outline either side of the chin (13, 14), chin (15).
struct DeblemishPoints {
  int32_t p[16][2];
};
// From a face's 95 or 16 points; false for other counts.
bool VS31DeblemishPointsOf(const int32_t *points, int32_t count, DeblemishPoints *out);

// Labels of the mask: 100 blemish, 255 clean skin, 0 excluded. Working size = rect size << 16 /
// scale. Null mask and scale 0: the face was skipped.
struct BlemishMaskRecord {
  uint8_t *mask;
  int32_t maskPitch;
  uint16_t *gradient;
  int32_t gradientPitch;
  int32_t scale;  // image pixels per working pixel, Q16
  VS31Rect rect;  // the extended face rectangle
};

void VS31ExtendFaceRect(VS31Rect *out, const VS31Rect &face, int32_t width, int32_t height, int32_t s);
// The face rectangle widened to the skin around it: the skin mask under the extended rectangle is
// thresholded into `work` (mask units), zeros open to a row's end and holes of min_hole pixels or
// more are outside; out = the face rectangle joined with the skin's box, sides multiples of 4;
// work's rectangle = out in work units. 0; -201; -2 for masks without data or larger than the image.
int32_t VS31AdjustValidRect(MMemMgrHandle pool, VS31Rect *out, const VS31Rect &face, const VS31Mask *skin,
                            VS31Mask *work, int32_t width, int32_t height, int32_t min_hole);
int32_t VS31CreateBlemishMask(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *skin, const VS31Rect &face,
                              DeblemishPoints *points, BlemishMaskRecord *out);
void VS31ReleaseBlemishMask(MMemMgrHandle pool, BlemishMaskRecord *r);
// Canny edges (2 edge, 1 none, 0 weak) and the strong-gradient map (0 candidate) under the mask.
int32_t VS31SobelCannyByMask(MMemMgrHandle pool, const uint8_t *luma, int32_t luma_pitch, const uint8_t *mask,
                             int32_t mask_pitch, uint8_t *strong, int32_t strong_pitch, uint8_t *edge, int32_t edge_pitch,
                             uint16_t *magnitude, int32_t magnitude_pitch, int32_t width, int32_t height);
void VS31FastNCC(const uint16_t *sum, const uint32_t *square_sum, int32_t table_pitch, int32_t width, int32_t rows,
                 const uint8_t *tpl, int32_t tw, int32_t th, uint8_t *candidates, int32_t cand_pitch, uint8_t *score,
                 int32_t score_pitch);
int32_t VS31MoleMatch(MMemMgrHandle pool, const uint8_t *luma, int32_t luma_pitch, int32_t width, int32_t height,
                      uint8_t *candidates, int32_t cand_pitch, uint8_t *score, int32_t score_pitch, int32_t min_size,
                      int32_t max_size, int32_t step);
int32_t VS31SoftThres(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t width, int32_t height, BlobPoint *list,
                      int32_t capacity, int32_t high, int32_t low, int32_t percent, uint8_t fill);
// Repairs every blemish of the mask inside the face image (offset to the extended rectangle).
int32_t VS31InterPolateByMask(MMemMgrHandle pool, const VS31Img *face, uint8_t *mask, int32_t mask_pitch,
                              int32_t mask_width, int32_t mask_height, const uint16_t *gradient, int32_t gradient_pitch);
int32_t VS31FaceDeBlemish(MMemMgrHandle pool, const VS31Img *image, const VS31Rect &face, const VS31Mask *skin,
                          DeblemishPoints *points);

VS31_END

#endif  // QVS_DEBLEMISH_H
