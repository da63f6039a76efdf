// The skin engine's retouching steps beside softening: complexion (brightening and foundation),
// shine removal, eye brightening, eye-bag removal and teeth whitening. Internal to the face
// engine; the public entries are in visora.h.
//
// The program builds the shine, eye-brightening and teeth cores from the same sources with
// VS31_APP_BUILD=1 (see vs31_build.h); the differences are marked where they occur.
#ifndef QVS_RETOUCH_H
#define QVS_RETOUCH_H

#include <cstdint>

#include "kit/vs31_block.h"
#include "kit/vs31_img.h"
#include "kit/vs31_mask.h"
#include "qvs_internal.h"

// The kit records of a step's source and destination, split into planes. 0; -2 a null record;
// -102 sizes differ; -101 formats differ (or a planar layout the kit does not know).
int32_t QvsStepImages(const QVS_Image *src, const QVS_Image *dst, VS31Img *s, VS31Img *d);

// Each face's skin mask in turn: the handle's own with one face; with several, the components
// of the face moved out of a copy of it.
class QvsFaceMasks {
 public:
  explicit QvsFaceMasks(QVS_Handle h) : h_(h) {}
  ~QvsFaceMasks();
  QvsFaceMasks(const QvsFaceMasks &) = delete;
  QvsFaceMasks &operator=(const QvsFaceMasks &) = delete;
  // 0, or -201 without memory for the work masks.
  int32_t Init();
  // Face i's mask; null when the face is skipped (nothing moved, or a mask without data).
  const VS31Mask *Face(int32_t i);

 private:
  QVS_Handle h_;
  VS31Mask copy_{}, moved_{};
};

VS31_BEGIN

// --- Complexion ------------------------------------------------------------------------------

// Strengths of the core from the levels: B (Q8, 0 ... 256) and F (0, or 21 and up).
int32_t VS31ComplexionBright(int32_t level);
int32_t VS31ComplexionFoundation(int32_t level);
// Luma of one pixel with mask weight m; chroma of one sample with weight w.
int32_t VS31ComplexionLuma(int32_t y, int32_t m, int32_t b, int32_t f, int32_t yt);
int32_t VS31ComplexionChroma(int32_t c, int32_t w, int32_t f, int32_t ct);
// The core over one task. `mask` is a view whose data starts at its rectangle's top-left sample
// and holds `height` rows from there (rows past the rectangle are read for the interpolation);
// its rectangle's rows are the task's rows. src and dst describe the same pixels.
int32_t VS31SkinBeautyByMaskEx(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                               int32_t s, int32_t b, int32_t mode, int32_t f, uint32_t colour);
// Four stripes of the mask, then the three seam bands at the stripe boundaries.
int32_t VS31SkinBeauty_Parallel(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                                int32_t s, int32_t b, int32_t f, uint32_t colour);

// --- Shine removal ---------------------------------------------------------------------------

int32_t VS31FaceDereflect(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *face_mask, int32_t level,
                          const int32_t *points, int32_t count);
// True when border + other < skin / 4 over the region's 4-neighbours.
int32_t VS31IsReflectArea(const VS31Mask *mask, uint8_t skin, uint8_t label);
// The border-ring luma test of a region (luma block B at r times the mask scale).
int32_t VS31IsReflectAreaByLumin(const VS31Mask *mask, uint8_t label, const VS31Block *luma);
int32_t VS31MidBrightByMask(const VS31Block *luma, const VS31Mask *mask, uint8_t label);

// --- Eye brightening -------------------------------------------------------------------------

// Ts[d] = 255 (1 - d/255)^2 and Th[d] = 255 (1 - d/255)^6, rounded.
extern const uint8_t (&g_EyeSoftStop)[256];
extern const uint8_t (&g_EyeSharpStop)[256];
// Smallest power of two r with (w / r) (h / r) <= limit.
int32_t VS31_GetReduceRatio(const VS31Rect &rect, int32_t limit);
// Eye centres (two x, y pairs) from a face's points; false for layouts without a rule.
bool VS31EyeCentres(const int32_t *points, int32_t count, int32_t centres[4]);
int32_t VS31EyeAxisCode(const int32_t centres[4]);
int32_t VS31EyeShining(MMemMgrHandle pool, const VS31Img *src, const VS31Rect &face, int32_t axis,
                       const int32_t centres[4], int32_t level, const VS31Img *dst);

// --- Eye-bag removal -------------------------------------------------------------------------

constexpr int32_t kPouchWidth = 120, kPouchHeight = 95;
// The standard left-eye pouch, 120 x 95 bytes of 0 or 255.
const uint8_t *VS31StandLeftPouch();
extern const int32_t g_p4Pt_StandLeftPouch[8];
extern const uint8_t (&g_LUMINBOOST_TABLE_80)[256];
extern const uint8_t (&g_LUMINBOOST_TABLE_88)[256];
extern const uint8_t (&g_LUMINBOOST_TABLE_92)[256];
// The pouch quadrilateral Q0 ... Q3 of eye corners A, B; false when A and B coincide (the warp
// would be singular; that eye is skipped).
bool VS31PouchQuad(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t q[8], float *length);
// The eye-bag rectangle of a quadrilateral.
void _Feature4PtToRect2(VS31Rect *out, const int32_t q[8], int32_t width, int32_t height, int32_t margin);
int32_t VS31PouchWiper(MMemMgrHandle pool, const VS31Img *image, const int32_t corners[8], int32_t level);

// --- Teeth whitening -------------------------------------------------------------------------

// Next state of the minimal-standard generator (Schrage).
int32_t _Random(int32_t state);
// k-means of `count` samples of three i32 values; 0 or -201.
int32_t _cvkmeans2_Opti(MMemMgrHandle pool, const int32_t *samples, int32_t count, int32_t dims, int32_t clusters,
                        uint8_t *labels, int32_t max_iterations, int32_t epsilon, int32_t *counts);
// Orientation code 1 ... 12 of a roll angle in degrees.
int32_t VS31AngleCode(int32_t angle);
// Roll angle of a mouth from its first point to its third (4 points) or second (2 points).
int32_t VS31MouthAngle(const int32_t *mouth, int32_t count);
// Whether the mouth mask seeds along the region's columns for this orientation code: never in
// the library's build; in the program's build for every code but 1, 4, 5, 8, 9 and 12.
bool VS31TW_SeedsByColumns(int32_t code);
// The mouth mask of a face (hue image, skin mask and points in mask coordinates; `out` of the
// hue image's size): 255 on the chosen mouth component, its rectangle set. 0 or -201.
int32_t VS31TW_GetMouthMask(MMemMgrHandle pool, const VS31Mask &hue, const VS31Mask &skin, int32_t code,
                            const int32_t *mouth, int32_t count, VS31Mask *out);
int32_t VS31TW_ToothMask(MMemMgrHandle pool, const VS31Img *image, const VS31Rect &face, int32_t code,
                         const VS31Mask *skin, const int32_t *mouth, int32_t count, VS31Mask *tooth);
int32_t VS31TW_ToothWhite(const VS31Img *image, const VS31Rect &face, const VS31Mask *tooth, int32_t level);
// The correction of one unit with t = v k: the luma change and dv (U += dv, V -= dv / 2).
void VS31TW_Correct(int32_t t, int32_t u, int32_t v, int32_t y_test, int32_t *luma, int32_t *dv);
// A chroma sample moved by `delta` but kept between its old value and neutral 128: whitening
// takes yellow and red toward grey and never across into blue or green.
int32_t VS31TW_TowardNeutral(int32_t value, int32_t delta);
// Whether the inner lips of a 95-point face (photo points, x before y) stand apart so teeth can
// show: the widest of the three gaps between the upper and lower inner edges, across the inner
// corners' line, at least 1/16 of the outer corners' distance. Closed mouths get no tooth mask.
bool VS31TW_MouthOpen(const int32_t *points95);

VS31_END

#endif  // QVS_RETOUCH_H
