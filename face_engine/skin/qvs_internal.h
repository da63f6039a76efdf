// The skin engine's handle and the skin-mask detection stages that the feature steps share.
// Internal to the face engine.
#ifndef QVS_INTERNAL_H
#define QVS_INTERNAL_H

#include <cstdint>

#include "kit/vs31_img.h"
#include "kit/vs31_mask.h"
#include "kit/vs31_seeds.h"
#include "qvs_image.h"
#include "qvs_region.h"
#include "visora.h"

// A face's copied points: `count` (x, y) pairs.
struct QVS_FacePoints {
  int32_t *points;
  int32_t count;
};

struct QVS_Engine {
  MMemMgrHandle pool;
  QXR_Handle regionExtractor;  // with QVS_MODE_VIDEO, else null
  int32_t threadContext;       // the kit's thread set-up
  void **softenWorkAreas;      // unused: softening takes its task area per call and gives it back
  MMemMgrHandle *softenWorkPools;  // unused, as softenWorkAreas
  uint32_t mode;
  VS31Img image;  // the converted record of the last reset image (not its pixels)
  int32_t faceCount;
  int32_t *faceAngles;
  VS31Rect *faceRects;
  QVS_FacePoints *facePoints;
  uint32_t *skinColorHisto;  // all-faces mode: 1,024 bins kept between detections
  VS31Mask skinMask;         // data null until detected or set
  int32_t maskScale;
  int32_t depouchLevel;
  int32_t teethWhiteningLevel;
  int32_t skinBrightLevel;
  int32_t eyeBrightLevel;
  uint32_t softenModel;
  int32_t softenLevel;
  void *denoiser;  // KW_Handle, made with the handle
  int32_t foundationLevel;
  uint32_t foundationColor;  // 0x00BBGGRR
  int32_t shineLevel;
  // Bytes of the skin mask's buffer, so that a record handed back is checked against them.
  int32_t skinMaskBytes;
  // The mask was set by the caller (the user's own), not detected: softening takes it as it is.
  bool skinMaskSet;
};

// Initial levels of a new handle.
constexpr int32_t kQvsDepouchLevel = 100;
constexpr int32_t kQvsTeethWhiteningLevel = 50;
constexpr int32_t kQvsSkinBrightLevel = 30;
constexpr int32_t kQvsEyeBrightLevel = 50;
constexpr uint32_t kQvsSoftenModel = 0x103;
constexpr int32_t kQvsSoftenLevel = 50;
constexpr int32_t kQvsFoundationLevel = 50;
constexpr uint32_t kQvsFoundationColor = 0xABD7EF;
constexpr int32_t kQvsShineLevel = 50;

// The kit image of a skin engine record.
VS31Img QvsInterior(const QVS_Image &image);

// Per-face point block of the detection stages: 95 (x, y) slots and a count.
constexpr int32_t kQvsPointSlots = 95;
struct VS31PointBlock {
  int32_t xy[2 * kQvsPointSlots];
  int32_t count;
};

// The mask never holds more pixels than this.
constexpr int32_t kQvsMaxMaskPixels = 65536;
// s = 2, doubled while (w / s) * (h / s) exceeds kQvsMaxMaskPixels.
int32_t QvsMaskScale(uint32_t width, uint32_t height);

constexpr int32_t VS31SkinMaskHistoLen() { return 1024; }

// The detection stages (each documented at its definition).
int32_t VS31FaceMaskFromFaceRectEx(MMemMgrHandle pool, QXR_Handle extractor, const VS31Img *image,
                                   const VS31Rect *rects, int32_t count, const int32_t *angles,
                                   const VS31PointBlock *blocks, int32_t sx, int32_t sy, VS31Mask *mask,
                                   int32_t use_extractor);
int32_t VS31SkinMaskFromFaceMask(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *face_mask,
                                 uint32_t *histogram, VS31Mask *out, int32_t sx, int32_t sy);
int32_t VS31RemoveSmallAreaMask(MMemMgrHandle pool, VS31Mask *mask);
int32_t VS31SmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n);
void _RemoveAllFeatures(const VS31PointBlock *blocks, int32_t count, VS31Mask *mask, int32_t s);
void _ReduceMaskByLine(VS31Mask *mask, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t s, uint8_t cap);
int32_t _TrilinearHisto(uint32_t colour, int32_t *histogram, int32_t weight);
// The chin-side fade of one face's mask from its mouth corners (slots 75 and 81). 0; -201.
int32_t QvsChinFade(MMemMgrHandle pool, const VS31PointBlock &block, VS31Mask *mask, int32_t s);
// Lays a face's points into the 95-slot layout of the detection stages: 95 points stay as they
// are, 16 points are mapped, anything else is cleared. The count becomes 95.
void QvsRemapPointBlock(VS31PointBlock *block);
// All-faces mode: clears the mask pixels whose square of image pixels has its centre in no face's
// growth ellipse (the face mask's: the rectangle's half width and 1.41 times its half height, the
// two swapped for faces turned by 46-135 or 226-315 degrees; angles may be null).
void QvsKeepNearFaces(const VS31Rect *rects, const int32_t *angles, int32_t count, VS31Mask *mask, int32_t s);
// Holds the mask of a face given with all 95 points at 0 over its brows (slots 19-28, 29-38),
// eyes (39-50, 51-62) and lips with the mouth (75-86): every mask pixel whose square reaches a
// feature, grown by 2 % of the eye distance, is 0; beyond that the cap rises to 255 over one
// mask pixel and 2 % of the eye distance. `xy`: the 95 points in image pixels. An outline with a
// point at (0, 0) or larger than 1.5 eye distances is taken as unset and left alone.
void QvsClearFeatures(const int32_t *xy, VS31Mask *mask, int32_t s);
// The outline of a face from its 95 points (image pixels): the contour (points 0-18) closed over
// the forehead by a half ellipse from point 18 back to point 0 on the temple line, reaching two
// brow-to-eye distances above the brows. kQvsOutlinePoints pairs into `poly_xy`; false (nothing
// written) when a point is at (0, 0) or the temples coincide.
constexpr int32_t kQvsForeheadSteps = 16;
constexpr int32_t kQvsOutlinePoints = 19 + kQvsForeheadSteps - 1;
bool QvsFaceOutline(const int32_t *xy, double *poly_xy);
// Holds the mask inside the faces' outlines: a mask pixel whose square's centre lies less than
// 0.75 mask pixels inside every outline is 0; from there the cap rises to 255 over one mask pixel
// and 2 % of the eye distance (the best face counts). When a face has not 95 points or no outline
// the mask is left alone. 0; -201 without memory for the outlines.
int32_t QvsHoldToOutlines(MMemMgrHandle pool, const QVS_FacePoints *faces, int32_t count, VS31Mask *mask, int32_t s);

// Dark hair over the forehead and temples of a face given with all 95 points: above the line
// through the brows' mean point along the eye line (and within 1.6 eye distances across and 2.5
// above the eyes' centre), a mask pixel whose mean luma is at most kQvsHairDark of the face's skin
// luma (the median luma of its mask pixels of 128 or more between the eye centres, from a quarter
// of the eye-to-brow height below the eyes to 0.8 of the way down to the mouth) is 0; from there
// the cap rises to 255 at kQvsHairLight of it. Other faces are left alone.
constexpr double kQvsHairDark = 0.45, kQvsHairLight = 0.55;
void QvsClearHairFringe(const VS31Img *image, const QVS_FacePoints *faces, int32_t count, VS31Mask *mask, int32_t s);

#endif  // QVS_INTERNAL_H
