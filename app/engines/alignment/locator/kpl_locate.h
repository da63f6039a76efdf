// Key-point locator: sixteen key points of one face (eye corners, brow ends, mouth corners and
// lip centre, cheek contour, chin, nose tip) from a face rectangle, and the passes behind it.
// Result codes: 0 success, 2 bad argument, 4 pool exhausted or degenerate geometry, 6 stopped by
// the progress callback.
#ifndef LUMETTA_LOCATOR_KPL_LOCATE_H
#define LUMETTA_LOCATOR_KPL_LOCATE_H

#include <cstdint>

#include "kpl_kit.h"

struct KplInputImage {
  int32_t width;
  int32_t height;
  int32_t format;  // 0x101, 0x105, 0x201, 0x204, 0x501, 0x502, 0x601-0x603, 0x701, 0x801-0x803, 0xC01
  int32_t pitch;
  const uint8_t *data;
};

struct KplPoint {
  int32_t x, y;
};

struct KplLocateParams {
  int32_t left, top, right, bottom;  // face rectangle in caller pixels
  int32_t orientation;               // where the face's top points: 1 up, 2 left, 3 right, 4 down
  KplPoint *points;                  // receives the output mode's points
  int32_t outputMode;                // 1 to 8
};

// Slots 0-15 the key points, 16-18 working points (nose sides, mouth centre).
inline constexpr int32_t kKplSlots = 19;
struct KplKeyPoints {
  KplPoint slot[kKplSlots];
};

using KplProgressFn = int32_t (*)(int32_t percent, int32_t reserved, void *user);

// {face cascade or none, 0, nose cascade, mouth cascade}, each a blob and its length.
struct KplPassModels {
  const uint8_t *face;
  size_t faceBytes;
  const uint8_t *nose;
  size_t noseBytes;
  const uint8_t *mouth;
  size_t mouthBytes;
};

// The key points of one face. Output mode 1 to 8 picks the points written (4, 5, 7, 8, 12, 13,
// 15 or 16); modes 3, 4, 7 and 8 also place the chin and cheeks. 0, 2, 4, 6, or a pass's result.
int32_t KPL_Locate(MMemMgrHandle pool, const KplInputImage *image, const KplLocateParams *params,
                   KplProgressFn progress, void *user);

// The key points of an upright face the locator finds itself with its face cascade; the
// params rectangle is overwritten with the detected face. Formats 0x101, 0x105, 0x201, 0x204,
// 0x402, 0x602, 0x801 (the planar two not with the chin and cheek modes). No face: the fixed
// layout of slots 0, 7, 8 and 10 with result 0, and no chin or cheeks.
int32_t KPL_LocateAuto(MMemMgrHandle pool, const KplInputImage *image, KplLocateParams *params, KplProgressFn progress,
                       void *user);
// Slots 0, 7, 8 and 10 of a 24-bit (0x201) or 16-bit (0x101) image; `rect` receives the face.
int32_t KPL_LocateAuto4(MMemMgrHandle pool, const KplPassModels *models, const uint8_t *data, int32_t width,
                        int32_t height, int32_t bits, int32_t rect[4], KplPoint points[4]);
// Face detection on a small grey copy (longer side 160 above that size) and the stage-1 passes
// on the face; `faceFound` (may be null) tells whether the cascade found one.
int32_t kpl_locateAutoStage1(MMemMgrHandle pool, const KplPassModels &models, const uint8_t *data, int32_t width,
                             int32_t height, int32_t bits, int32_t pitch, int32_t format, int32_t rect[4],
                             KplKeyPoints *slots, KplProgressFn progress, void *user, int32_t P, bool *faceFound);
// The detection copy's size and scale.
void kpl_autoDetectionSize(int32_t width, int32_t height, int32_t *w, int32_t *h, float *s);

// ---- Passes (G is the upright grey crop; coordinates are G pixels) ----

// The nose tip (15) with the nose sides (16, 17), the mouth centre (18) and the mouth corners
// (8, 10) from the eye centres in slots 0 and 7. 0, 4 a cascade cannot be loaded, 6 stopped.
int32_t kpl_mouthNosePass(MMemMgrHandle pool, const KplPassModels &models, const KplImage *G, const KplImage *caller,
                          KplKeyPoints *slots, int32_t extension, KplProgressFn progress, void *user, int32_t P);
// Internals the tests reach: a mouth corner followed outward along the set pixels of the band map
// B from the guess (gx, gy), in B's pixels; an eye's two corner points in the stretched small
// image S (false when its working images cannot be had).
KplPoint kpl_followCorner(const KplImage *B, int32_t gx, int32_t gy, bool left);
bool kpl_eyeCorners(MMemMgrHandle pool, KplImage *S, bool leftEye, KplPoint *first, KplPoint *second);
// The nose and mouth search windows in G from the eye centres in slots 0 and 7 (inclusive
// rectangles, inside G), and a window copied out of G and resampled by nearest neighbour to
// `columns` columns, with k = window width / columns; null when it cannot be made.
KplRect kpl_noseWindow(const KplKeyPoints *slots, int32_t gw, int32_t gh);
KplRect kpl_mouthWindow(const KplKeyPoints *slots, int32_t gw, int32_t gh, int32_t extension);
KplImage *kpl_searchImage(MMemMgrHandle pool, const KplImage *G, const KplRect &r, int32_t columns, double *k);
// 1 when the mouth box {left, top, right, bottom} overlaps the box expected below the nose by
// at least 0.4 of the expected box, or when there was no real nose hit (r1 < 1).
int32_t kpl_mouthBoxAccept(const int32_t box[4], int32_t r1, const KplKeyPoints *slots, const KplImage *G);
// Eye corners (0, 3, 4, 7), brow ends (1, 2, 5, 6) and lip points (9, 11) from the eye centres in
// slots 0 and 7 and the mouth corners in 8 and 10; slots 0-11 clamped into G.
void kpl_eyeRefine(MMemMgrHandle pool, KplKeyPoints *slots, const KplImage *G);

// Minimum and maximum of a 32-bit float image (over an inclusive rectangle, or the whole image).
void kpl_minMaxLoc(const KplImage *img, const KplRect *rect, double *minValue, double *maxValue, KplPoint *minAt);
// The weighted centroid of a float image's pixels whose weight (value - min) / range exceeds 0.2,
// relative to the rectangle's corner, truncated; (-left, -top) when none contributes.
KplPoint kpl_weightedCentroid(const KplImage *img, const KplRect &rect);

#endif  // LUMETTA_LOCATOR_KPL_LOCATE_H
