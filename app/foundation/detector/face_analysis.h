// The steps of the per-photo face analysis: the engine calls (face detector, smile classifier,
// alignment stages), each over memory pools of its own made and released per call, and the
// geometry of a face's rectangle and points. Stateless; any thread, several at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_records.h"
#include "geometry.h"

struct FaFitEvidence;

struct FDTable;

namespace face_analysis {

inline constexpr int32_t kMaxFaces = 50;
inline constexpr int32_t kMinFaceSide = 60;
// Working-size factors (20 x factor pixels on the longer side): 36 for photos up to 720 pixels,
// more on larger ones, up to the largest whose engine (built-in tables, kMaxFaces) fits in
// kDetectPoolBytes (960 pixels).
inline constexpr int32_t kBaseFactor = 36;
inline constexpr int32_t kLargestFactor = 48;
// Working pixels that a face of kMinFaceSide photo pixels keeps where the largest factor allows.
inline constexpr int32_t kSearchedFaceSide = 27;
inline constexpr size_t kDetectPoolBytes = 52428800;
inline constexpr size_t kSmilePoolBytes = 5242880;
inline constexpr int32_t kThumbSide = 160;

// Rectangles in working pixels {left, top, right, bottom} as the detector gives them.
struct FaceRect {
  int32_t left, top, right, bottom;
};

// Roll angle in degrees (0..359) of a detector orientation code: (360 - code angle) mod 360.
int32_t RollFromDirection(int32_t code);
// Side min(width, height), left and top kept.
FaceRect MakeSquare(FaceRect r);
// Roll angles from 16 to 344 take the rotated path.
bool NeedsRotatedPath(int32_t roll);

// The working-size factor of a w x h photo: kBaseFactor when a face of kMinFaceSide pixels keeps
// kSearchedFaceSide working pixels there (or the photo fits unscaled), else the least factor that
// keeps it, at most kLargestFactor.
int32_t WorkingFactor(int32_t width, int32_t height);

// Faces of a 24-bit top-first RGB image: a pool of kDetectPoolBytes, the image as I420, the
// detector in `mode` with the image's WorkingFactor and at most `max_faces`; faces narrower or
// lower than 60 photo pixels dropped. 1 when the detector could be set up (whatever it found), 0 otherwise; *count is
// always written (0 for none) and never above max_faces (at most kMaxFaces).
int32_t DetectFacesInImage(const uint8_t *rgb, int32_t width, int32_t height, int32_t pitch, FaceRect *rects,
                           int32_t *rolls, int32_t *count, int32_t mode, int32_t max_faces, int32_t *codes);

// Builds this thread's detector for DetectFacesInImage in `mode` with at most `max_faces` (kept
// to kMaxFaces) ahead of its first image, which otherwise builds it; false when it cannot be set up.
bool PrepareDetector(int32_t mode, int32_t max_faces);
// Frees the calling thread's detector (a thread that analyses no more photos).
void ReleaseDetectorOfThisThread();

// Measuring tools: the detector tables (kFdViewCount views, kFdVerifierCount verifiers, as
// fdInitWith takes them) that every thread's detection uses from its next call on; nulls bring
// back the built-in set. The tables must stay valid while they are in use.
void SetDetectionTablesForTools(const ::FDTable *views, const ::FDTable *verifiers);

// Smile values of `count` faces of a YUYV image (rows `pitch` bytes apart) with the classifier
// in `mode`: 1 when it could be set up (values written when it ran), 0 otherwise.
int32_t ClassifySmile(const uint8_t *yuyv, int32_t width, int32_t height, int32_t pitch, const FaceRect *rects,
                      int32_t count, int32_t *values, int32_t mode);

// The 95 points of one face of a YUYV image (rows 2 x width bytes apart) and its smile value:
// 0 success, 1 missing rectangle, output or configuration, 2 out of memory, 4 the preparation or
// an alignment stage failed, or the shape failed the fit check (points untouched).
int32_t AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const FaceRect *rect, const uint8_t *config,
                  size_t config_bytes, FeaturePoints95 *points, int32_t *smile);

// The fit check of a finished shape: it fits its face unless the mean fit evidence of the
// points that stage 1 searches on level 1 is below kFitEvidenceLevel1 or that of level 2 below
// kFitEvidenceLevel2 (their windows take in enough of the face to tell a shape shrunk into a box
// too small for it). Chosen on the validation split of the hand-labelled photos for the
// installed tables (tools/train/README.md); a re-trained set needs them chosen again.
constexpr int32_t kFitEvidenceLevel1 = 5000, kFitEvidenceLevel2 = 13500;
bool ShapeFitsFace(const FaFitEvidence &evidence);

// The part of a w x h image that the alignment of face `r` reads: the preparation's crop (a
// square of twice the face width from half a width above and left of the face) with a margin of
// 8 pixels, inside the image, left edge even (so YUYV pairs keep their pixels). Aligning the face
// in this part, moved by its left and top, gives the points of the whole image.
ZBRect AlignmentRegion(const FaceRect &r, int32_t w, int32_t h);

// The direct path's check and clamp: false when x of point 67 or 70 is negative or both are
// equal; otherwise each point clamped into [1, w - 2] x [1, h - 2] and multiplied by `factor`.
bool CheckAndClampDirect(FeaturePoints95 *points, int32_t w, int32_t h, int32_t factor);

// The crop of the rotated path around the square face: a quarter of its side as margin, no more
// than the room on each side, edges made even, right and bottom at most w and h.
ZBRect RotatedCropRect(const FaceRect &square, int32_t w, int32_t h);

// Points found in the crop turned upright (crop size cw x ch) back into working pixels: turned
// by `roll` degrees about the crop's centre in the image, truncated, clamped into
// [1, w - 2] x [1, h - 2] and multiplied by `factor`.
void TurnPointsBack(FeaturePoints95 *points, const ZBRect &crop, int32_t roll, int32_t w, int32_t h, int32_t factor);

}  // namespace face_analysis
