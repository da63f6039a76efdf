// Eye line and eye lashes: a Gray model of the first eye's liner or lashes (dark on white, three
// key points) placed on each eye by three eye points, mirrored for the second eye, and its
// colour multiplied in. Also their settings and area getters.
#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"

namespace {

// How a stroke model becomes weight and is placed.
struct StrokeKind {
  // With the inversion, a dark stroke becomes a high weight: a pixel of 40 becomes 215 and the
  // white ground of 255 becomes 0.
  bool invert_before;   // liner: the cropped model is inverted before placing
  int32_t method;       // mask warp method
  uint8_t fill;         // value outside the placed model
  bool invert_after;    // lashes: the placed picture is inverted
};
// `fill` has to equal the ground at the moment of placing. The liner is already inverted by then,
// so its ground is 0. The lashes are placed dark on white, so theirs is 255 and turns to 0 in the
// later inversion. A mismatch would tint the whole rectangle around the stroke.
constexpr StrokeKind kLiner{true, 0, 0, false};
#if QBV_LASH_SPLAT
constexpr StrokeKind kLash{false, QBV_WARP_SPLAT, 255, true};
#else
// With this method qbvPlaceModelMask averages the model before warping when it is at least twice
// the eye's size, so that thin hairs are not skipped between samples.
constexpr StrokeKind kLash{false, QBV_WARP_REDUCE, 255, true};
#endif

#if QBV_HAS_BUILTIN_STROKES
#include "qbv_builtin_strokes.inc"

enum Builtin { kUpperLiner, kLowerLiner, kUpperLash, kLowerLash };

// The model borrows the constant pixels and points, and the casts just fit them to the struct's
// types. Nothing may write through it, which is why StrokeBothEyes copies the plane and the points
// before it inverts or mirrors them.
QBVModel BuiltinModel(int32_t width, int32_t height, int32_t pitch, const uint8_t *pixels, const QBVPoint *points) {
  QBVModel m{};
  m.image.format = QBV_IMG_GRAY;
  m.image.width = width;
  m.image.height = height;
  m.image.plane[0] = const_cast<uint8_t *>(pixels);  // read only
  m.image.pitch[0] = pitch;
  m.points = const_cast<QBVPoint *>(points);
  m.pointCount = 3;
  return m;
}

// The slot's model, or the built-in picture when the slot is empty (tools/makeup_art/strokes_builtin.desc).
QBVModel Effective(const QBVModel *slot, Builtin which) {
  // Format 0 marks an empty slot. The returned struct shares the slot's pixel and point pointers,
  // so it is valid only as long as they are.
  if (slot->image.format != 0) return *slot;
  switch (which) {
    case kUpperLiner:
      return BuiltinModel(kBuiltinUpperLinerWidth, kBuiltinUpperLinerHeight, kBuiltinUpperLinerPitch,
                          kBuiltinUpperLinerPixels, kBuiltinUpperLinerPoints);
    case kLowerLiner:
      return BuiltinModel(kBuiltinLowerLinerWidth, kBuiltinLowerLinerHeight, kBuiltinLowerLinerPitch,
                          kBuiltinLowerLinerPixels, kBuiltinLowerLinerPoints);
    case kUpperLash:
      return BuiltinModel(kBuiltinUpperLashWidth, kBuiltinUpperLashHeight, kBuiltinUpperLashPitch,
                          kBuiltinUpperLashPixels, kBuiltinUpperLashPoints);
    default:
      return BuiltinModel(kBuiltinLowerLashWidth, kBuiltinLowerLashHeight, kBuiltinLowerLashPitch,
                          kBuiltinLowerLashPixels, kBuiltinLowerLashPoints);
  }
}
#define QBV_STROKE_MODEL(slot, which) Effective(&(slot), which)
#else
// Without built-in pictures `which` is dropped by the preprocessor, so the enumerators need not
// exist. An empty slot passes through and StrokeBothEyes answers QBV_ERR_NO_MODEL.
#define QBV_STROKE_MODEL(slot, which) (slot)
#endif

// `m` holds the three anchors in model pixels and `f` their targets in image pixels. `mask` is
// only read, so the caller can mirror it afterwards and place it again.
int32_t PlaceOne(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *mask, const QBVPoint *m, const QBVPoint *f,
                 uint32_t color, int32_t level, const StrokeKind &k) {
  QBVAreaMask placed{};
  const int32_t rc = qbvPlaceModelMask(pool, mask, m, f, &placed, k.method, k.fill);
  if (rc == QBV_OK) {
    if (k.invert_after)
      for (int32_t y = 0; y < placed.rect.bottom - placed.rect.top; ++y) {
        uint8_t *row = placed.data + static_cast<ptrdiff_t>(y) * placed.pitch;
        for (int32_t x = 0; x < placed.rect.right - placed.rect.left; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
      }
    qbvImgColorByMask(image, &placed, color, level, QBV_MODE_MULTIPLY);
  }
  // Reached after a failed placement too, since qbvPlaceModelMask can leave `placed` allocated
  // when it fails late.
  qbvAreaMaskRelease(pool, &placed);
  return rc;
}

// The model on both eyes. `lower` picks the bottom eye point instead of the top one.
int32_t StrokeBothEyes(MMemMgrHandle pool, QBVImage *image, const QBVPoint *e0, const QBVPoint *e1,
                       const QBVModel *model, uint32_t color, int32_t intensity, bool lower, const StrokeKind &k) {
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 3 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  // Maps 0..100 to 0..256 with clamping: 50 gives 128 and 1 gives 2, so a level of 0 means the
  // intensity was zero or negative.
  const int32_t level = qbvLevel256(intensity);
  if (level == 0) return QBV_OK;
  // Inverting and mirroring work in place, so they run on a private copy and the stored or
  // built-in model stays as it was for the next call.
  QBVMask work{};
  int32_t rc = qbvCopyModelPlane(pool, &model->image, 0, &work);
  if (rc != QBV_OK) return rc;
  // The crop points into `work` and owns nothing, so `work` must outlive it and is the one
  // released. Its rectangle stays in model coordinates, so the model's points need no shift.
  QBVAreaMask crop = qbvCropModelMask(&work, 255);
  const int32_t cw = crop.rect.right - crop.rect.left, ch = crop.rect.bottom - crop.rect.top;
  // A model that is white throughout gives an empty crop: nothing is painted and the result is
  // still QBV_OK.
  if (cw > 0 && ch > 0) {
    if (k.invert_before)
      for (int32_t y = 0; y < ch; ++y) {
        uint8_t *row = crop.data + static_cast<ptrdiff_t>(y) * crop.pitch;
        for (int32_t x = 0; x < cw; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
      }
    // The eye points run corner, top, corner, bottom, so index 1 is the upper lid and 3 the lower.
    const int32_t mid = lower ? 3 : 1;
    QBVPoint m[3] = {model->points[0], model->points[1], model->points[2]};
    const QBVPoint f0[3] = {e0[0], e0[mid], e0[2]};
    // The first eye has to be placed before the mirroring below, which changes `crop` and `m` in
    // place. If the second eye then fails, the first one stays painted.
    rc = PlaceOne(pool, image, &crop, m, f0, color, level, k);
    if (rc == QBV_OK) {
      // Both mirrors take the full model width, not the crop's. At width 200 a crop of columns
      // [20, 150) moves to [50, 180) and a point at 20 to 179, so anchors and pixels stay aligned.
      qbvMirrorModelMask(&crop, model->image.width);
      qbvMirrorPoints(m, 3, model->image.width);
      // The mirror moved the model's first corner to the opposite side but kept its index, so the
      // eye's corners are crossed here. In plain order the warp would flip the stroke back.
      const QBVPoint f1[3] = {e1[2], e1[mid], e1[0]};
      rc = PlaceOne(pool, image, &crop, m, f1, color, level, k);
    }
  }
  qbvMaskRelease(pool, &work);
  return rc;
}

// Rectangles of the upper model and, unioned in, of the lower one; `upper_points_code` is the
// answer for an upper model (or an empty slot) without three points, -1505 that of the lower.
int32_t StrokeArea(const QBVPoint *e0, const QBVPoint *e1, const QBVModel *upper, const QBVModel *lower,
                   QBVRect *first, QBVRect *second, int32_t upper_points_code) {
  // This return leaves both rectangles unwritten, while the lower model's check comes after they
  // already hold the upper areas.
  if (upper->pointCount != 3 || !upper->points) return upper_points_code;
  // Carries the whole model picture, not its cropped content, so the result also covers blank
  // margins. For the second eye the points are mirrored and listed in reverse against the eye's
  // plain order, which gives the same pairs as the crossed corners in StrokeBothEyes. The
  // rectangle [0, W) mirrors onto itself and is reused unchanged.
  auto carry = [](const QBVModel *model, const QBVPoint *f, bool mirror_reordered) {
    const QBVRect r{0, 0, model->image.width, model->image.height};
    const int32_t W = model->image.width;
    const QBVPoint *m = model->points;
    if (!mirror_reordered) return qbvDeformRectByThreePts(&r, m, f);
    const QBVPoint mm[3] = {{W - 1 - m[2].x, m[2].y}, {W - 1 - m[1].x, m[1].y}, {W - 1 - m[0].x, m[0].y}};
    return qbvDeformRectByThreePts(&r, mm, f);
  };
  const QBVPoint up0[3] = {e0[0], e0[1], e0[2]}, up1[3] = {e1[0], e1[1], e1[2]};
  *first = carry(upper, up0, false);
  *second = carry(upper, up1, true);
  if (lower->pointCount != 3 || !lower->points) return QBV_ERR_MODEL_POINTS;
  // Here the eye's corners are crossed and the mirrored points keep their order, the other way
  // round from `carry` but with the same pairing.
  const QBVPoint lo0[3] = {e0[0], e0[3], e0[2]}, lo1[3] = {e1[2], e1[3], e1[0]};
  QBVPoint mirrored[3];
  for (int32_t i = 0; i < 3; ++i) mirrored[i] = lower->points[i];
  qbvMirrorPoints(mirrored, 3, lower->image.width);
  const QBVRect r{0, 0, lower->image.width, lower->image.height};
  const QBVRect a = qbvDeformRectByThreePts(&r, lower->points, lo0);
  const QBVRect b = qbvDeformRectByThreePts(&r, mirrored, lo1);
  *first = qbvRectUnion(first, &a);
  *second = qbvRectUnion(second, &b);
  return QBV_OK;
}

// Keeps the caller's `points` pointer, not a copy of the array, so the array must stay alive while
// the slot is in use. Format and point count are not checked here; a bad model is reported when it
// is drawn or measured.
int32_t StoreModel(QBVHandle *h, QBVModel *slot, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  *slot = *model;
  slot->image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}

}  // namespace

extern "C" {

QBV_Result QBV_EyeLine(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  // Tested before the eye points, so a switched-off effect succeeds even when no face has been
  // set.
  if (h->eyeLineIntensity <= 0) return QBV_OK;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  const QBVModel upper = QBV_STROKE_MODEL(h->upperEyeLineModel, kUpperLiner);
  const int32_t rc = StrokeBothEyes(h->pool, &img, h->eyePts[0], h->eyePts[1], &upper, h->eyeLineColor,
                                    h->eyeLineIntensity, false, kLiner);
  // The lower line is drawn only after the upper one succeeded, so an error from the upper model
  // also suppresses the lower.
  if (rc != QBV_OK || !h->lowerEyeLineOn) return rc;
  const QBVModel lower = QBV_STROKE_MODEL(h->lowerEyeLineModel, kLowerLiner);
  return StrokeBothEyes(h->pool, &img, h->eyePts[0], h->eyePts[1], &lower, h->eyeLineColor, h->eyeLineIntensity,
                        true, kLiner);
}

// The value is stored as given. Zero or less turns both lines off, and anything above 100 is
// clamped when drawing.
QBV_Result QBV_SetEyeLineIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->eyeLineIntensity = level;
  return QBV_OK;
}
QBV_Result QBV_SetEyeLineColor(QBVHandle *h, uint32_t color) {
  if (!h) return QBV_ERR_PARAM;
  h->eyeLineColor = color;
  return QBV_OK;
}
QBV_Result QBV_EnableLowerEyeLine(QBVHandle *h, int32_t enable) {
  if (!h) return QBV_ERR_PARAM;
  h->lowerEyeLineOn = enable;
  return QBV_OK;
}
QBV_Result QBV_SetUpperEyeLineModel(QBVHandle *h, const QBVModel *model) {
  // The test on `h` keeps the member address from being formed on a null handle; StoreModel then
  // rejects that handle before it touches the slot.
  return StoreModel(h, h ? &h->upperEyeLineModel : nullptr, model);
}
QBV_Result QBV_SetLowerEyeLineModel(QBVHandle *h, const QBVModel *model) {
  return StoreModel(h, h ? &h->lowerEyeLineModel : nullptr, model);
}
QBV_Result QBV_GetEyeLineArea(QBVHandle *h, QBVRect *first, QBVRect *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  const QBVModel upper = QBV_STROKE_MODEL(h->upperEyeLineModel, kUpperLiner);
  const QBVModel lower = QBV_STROKE_MODEL(h->lowerEyeLineModel, kLowerLiner);
  // Upper and lower share one error code here, while the lash getter reports a bad upper model as
  // QBV_ERR_POINTS.
  return StrokeArea(h->eyePts[0], h->eyePts[1], &upper, &lower, first, second, QBV_ERR_MODEL_POINTS);
}

QBV_Result QBV_EyeLash(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->lashIntensity <= 0) return QBV_OK;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  const QBVModel upper = QBV_STROKE_MODEL(h->upperLashModel, kUpperLash);
  const int32_t rc = StrokeBothEyes(h->pool, &img, h->eyePts[0], h->eyePts[1], &upper, h->lashColor,
                                    h->lashIntensity, false, kLash);
  // A non-zero flag adds the lower lashes, with the same colour and intensity as the upper ones.
  if (rc != QBV_OK || !h->lowerLashOn) return rc;
  const QBVModel lower = QBV_STROKE_MODEL(h->lowerLashModel, kLowerLash);
  return StrokeBothEyes(h->pool, &img, h->eyePts[0], h->eyePts[1], &lower, h->lashColor, h->lashIntensity, true,
                        kLash);
}

QBV_Result QBV_SetLashIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->lashIntensity = level;
  return QBV_OK;
}
QBV_Result QBV_SetEyeLashColor(QBVHandle *h, uint32_t color) {
  if (!h) return QBV_ERR_PARAM;
  h->lashColor = color;
  return QBV_OK;
}
QBV_Result QBV_EnableLowerEyeLash(QBVHandle *h, int32_t enable) {
  if (!h) return QBV_ERR_PARAM;
  h->lowerLashOn = enable;
  return QBV_OK;
}
QBV_Result QBV_SetUpperEyeLashModel(QBVHandle *h, const QBVModel *model) {
  return StoreModel(h, h ? &h->upperLashModel : nullptr, model);
}
QBV_Result QBV_SetLowerEyeLashModel(QBVHandle *h, const QBVModel *model) {
  return StoreModel(h, h ? &h->lowerLashModel : nullptr, model);
}
QBV_Result QBV_GetEyeLashArea(QBVHandle *h, QBVRect *first, QBVRect *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  const QBVModel upper = QBV_STROKE_MODEL(h->upperLashModel, kUpperLash);
  const QBVModel lower = QBV_STROKE_MODEL(h->lowerLashModel, kLowerLash);
  // The areas come from geometry alone, so the lash intensity does not affect them.
  return StrokeArea(h->eyePts[0], h->eyePts[1], &upper, &lower, first, second, QBV_ERR_POINTS);
}

}  // extern "C"
