// Blush: the blush model placed on each cheek by its three key points (mirrored for the second
// cheek), the eye masks cut out, the colour multiplied in; one layer per model plane. Also the
// blush settings and the blush-area getter.
#include <algorithm>

#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"

// The blush level curve: 0..50 rises to 64, 50..100 to 256.
int32_t qbvBlushLevel(int32_t v) {
  // Out-of-range levels are clamped, not refused. A level of 1 already gives 1 (128 / 100 in
  // integers), so the result is 0 just for levels of 0 or below, which is what BlushLayer tests
  // for.
  v = std::clamp(v, 0, 100);
  if (v <= 50) return v * 128 / 100;
  // Both branches meet at 64 for v = 50, so the curve has no jump there. For v = 75: (19200 -
  // 12800 + 1600) / 50 = 160, and for v = 100: 12800 / 50 = 256.
  return (256 * v - 12800 + (100 - v) * 6400 / 100) / 50;
}

#if !QBV_HAS_LAYER_LEVELS
#include "qbv_builtin_blush.inc"

// The slot's model, or the built-in blush mask (tools/makeup_art/blush_builtin.desc) when empty.
static QBVModel qbvEffectiveBlushModel(const QBVModel *slot) {
  // Format 0 marks an empty slot. A set model is returned as a plain struct copy, with the same
  // points pointer as the slot.
  if (slot->image.format != 0) return *slot;
  QBVModel m{};
  m.image.format = QBV_IMG_GRAY;
  m.image.width = kBuiltinBlushWidth;
  m.image.height = kBuiltinBlushHeight;
  m.image.plane[0] = const_cast<uint8_t *>(kBuiltinBlushPixels);  // read only
  m.image.pitch[0] = kBuiltinBlushPitch;
  m.points = const_cast<QBVPoint *>(kBuiltinBlushPoints);
  m.pointCount = 3;
  return m;
}
#endif

namespace {

// Index 0 is the cheek painted with the model as it stands, index 1 the one painted with the
// mirrored model. The pointers are borrowed from the handle, so nothing here is released through
// them.
struct Cheeks {
  const QBVPoint *pts[2];
  const QBVAreaMask *eye[2];
};

// Right and bottom are exclusive, so equal edges already mean no pixels.
bool EmptyRect(const QBVRect &r) { return r.left >= r.right || r.top >= r.bottom; }

// Fits the cropped mask to one cheek by mapping the three points m onto the three cheek points,
// then paints through it. The placed mask lives for this call and is released on both ways out,
// including a failed placement.
int32_t BlushOne(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *model_mask, const QBVPoint *m,
                 const QBVPoint *cheek, const QBVAreaMask *eye, uint32_t color, int32_t intensity) {
  QBVAreaMask placed{};
  const int32_t rc = qbvPlaceModelMask(pool, model_mask, m, cheek, &placed, 0, 0);
  if (rc != QBV_OK) {
    qbvAreaMaskRelease(pool, &placed);
    return rc;
  }
  // Pulling in just the right and bottom edges leaves the mask's first pixel at rect.left,
  // rect.top, so its data and pitch still fit. With an image 640 wide, a mask at 600..700 ends at
  // 640, while one at 650..700 becomes 650..640, counts as empty and is skipped with QBV_OK.
  placed.rect.right = std::min(placed.rect.right, image->width);
  placed.rect.bottom = std::min(placed.rect.bottom, image->height);
  if (!EmptyRect(placed.rect)) {
    qbvCutEyeFromMask(&placed, eye);
    qbvImgColorByMask(image, &placed, color, intensity, QBV_MODE_MULTIPLY);
  }
  qbvAreaMaskRelease(pool, &placed);
  return QBV_OK;
}

// One Gray layer on both cheeks.
int32_t BlushLayer(MMemMgrHandle pool, QBVImage *image, const Cheeks &c, const QBVModel *model, uint32_t color,
                   int32_t level) {
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 3 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  const int32_t intensity = qbvBlushLevel(level);
  if (intensity == 0) return QBV_OK;  // nothing would be blended
  // A private copy of the plane is needed because the mask is mirrored in place for the second
  // cheek; the model must stay as it is for the next call.
  QBVMask work{};
  int32_t rc = qbvCopyModelPlane(pool, &model->image, 0, &work);
  if (rc != QBV_OK) return rc;
  QBVAreaMask crop = qbvCropModelMask(&work, 0);
  QBVPoint m[3] = {model->points[0], model->points[1], model->points[2]};
  // A crop with no pixels is not an error: rc is still QBV_OK from the copy and neither cheek is
  // painted.
  if (!EmptyRect(crop.rect)) {
    rc = BlushOne(pool, image, &crop, m, c.pts[0], c.eye[0], color, intensity);
    if (rc == QBV_OK) {
      // Mask and points are both mirrored about the full model width, not the crop's, so they keep
      // matching each other. This must come after the first cheek, and if that one fails the
      // second is not tried.
      qbvMirrorModelMask(&crop, model->image.width);
      qbvMirrorPoints(m, 3, model->image.width);
      rc = BlushOne(pool, image, &crop, m, c.pts[1], c.eye[1], color, intensity);
    }
  }
  qbvMaskRelease(pool, &work);
  return rc;
}

#if QBV_HAS_LAYER_LEVELS
// Paints the planes one after another on the same image, each as a Gray model with its own colour
// and level. A channel at level 0 is passed over by BlushLayer with QBV_OK; an error stops the
// loop, and layers painted before it stay.
int32_t BlushByChannel(MMemMgrHandle pool, QBVImage *image, const Cheeks &c, const QBVModel *model,
                       const uint32_t *colors, const int32_t *levels) {
  const uint32_t f = model->image.format;
  // One plane per channel: packed layouts have no plane to view as a layer.
  if (((f >> 20) & 0xF) != 1 || !qbvIsPlanar(f)) return QBV_ERR_MODEL_NOT_GRAY;
  // ch also indexes colors and levels; QBV_Blush has matched blushCount to the channel count
  // before calling.
  for (int32_t ch = 0; ch < qbvChannels(f); ++ch) {
    // The struct copy carries over the key points and their count; the image header is then
    // replaced by a view of one plane, so no pixels are copied here.
    QBVModel layer = *model;
    layer.image = QBVImage{QBV_IMG_GRAY, model->image.width, model->image.height,
                           {model->image.plane[ch], nullptr, nullptr, nullptr}, {model->image.pitch[ch], 0, 0, 0}};
    const int32_t rc = BlushLayer(pool, image, c, &layer, colors[ch], levels[ch]);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}
#endif

// Colour-picture counterpart of BlushOne: the picture itself is warped to the cheek, so the eye is
// cut out by whitening the picture instead of lowering a mask.
int32_t BlushBgrOne(MMemMgrHandle pool, QBVImage *image, const QBVImage *model, const QBVPoint *m,
                    const QBVPoint *cheek, const QBVAreaMask *eye, int32_t intensity) {
  if (model->format != QBV_IMG_BGR) return QBV_ERR_FORMAT;
  QBVImage placed{};
  QBVRect at{};
  const QBVRect whole{0, 0, model->width, model->height};
  int32_t rc = qbvCreateImgByThreePts(pool, model, &whole, m, cheek, &placed, &at, 255, 0);
  if (rc == QBV_OK && eye && eye->data) {
    // Both rectangles are in image coordinates; their intersection keeps the two index
    // computations below inside their own buffers.
    const QBVRect r = qbvRectIntersect(&at, &eye->rect);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const int32_t e = eye->data[static_cast<ptrdiff_t>(y - eye->rect.top) * eye->pitch + (x - eye->rect.left)];
        uint8_t *p = placed.plane[0] + static_cast<ptrdiff_t>(y - at.top) * placed.pitch[0] + 3 * (x - at.left);
        // Moves the picture towards 255, which leaves the image unchanged under a multiply. e = 0
        // keeps p exactly; e = 128 with p = 100 gives (32640 + 12800 + 128) >> 8 = 178; the
        // largest case, e = 255 with p = 255, gives 255, so the byte cannot overflow.
        for (int32_t k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((e * 255 + p[k] * (256 - e) + 128) >> 8);
      }
  }
  if (rc == QBV_OK) qbvImgColorByMaskEx(image, &placed, at.left, at.top, intensity, 0, QBV_MODE_MULTIPLY);
  qbvImgRelease(pool, &placed);
  return rc;
}

// A colour picture (BGR, three key points) multiplied into both cheeks.
int32_t BlushMultiColor(MMemMgrHandle pool, QBVImage *image, const Cheeks &c, const QBVModel *model,
                        int32_t level) {
  if (!model || model->image.format == 0) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 3 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_BGR) return QBV_ERR_MODEL_NOT_GRAY;
  const int32_t w = model->image.width, h = model->image.height, intensity = qbvBlushLevel(level);
  // The picture is copied because the loop below mirrors it in place, and the caller's model must
  // not change.
  QBVImage work{};
  int32_t rc = qbvImgCreate(pool, &work, QBV_IMG_BGR, w, h);
  if (rc == QBV_OK) rc = qbvImgCpy(&model->image, &work);
  QBVPoint m[3] = {model->points[0], model->points[1], model->points[2]};
  if (rc == QBV_OK) rc = BlushBgrOne(pool, image, &work, m, c.pts[0], c.eye[0], intensity);
  if (rc == QBV_OK) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *row = work.plane[0] + static_cast<ptrdiff_t>(y) * work.pitch[0];
      // Stopping at w / 2 swaps each pair once; going the full width would undo the mirror. With w
      // = 5, columns 0 and 1 trade with 4 and 3 and column 2 stays. Swapping by k keeps the byte
      // order inside a pixel.
      for (int32_t x = 0; x < w / 2; ++x)
        for (int32_t k = 0; k < 3; ++k) std::swap(row[3 * x + k], row[3 * (w - 1 - x) + k]);
    }
    qbvMirrorPoints(m, 3, w);
    rc = BlushBgrOne(pool, image, &work, m, c.pts[1], c.eye[1], intensity);
  }
  qbvImgRelease(pool, &work);
  return rc;
}

}  // namespace

extern "C" {

#if QBV_HAS_LAYER_LEVELS
QBV_Result QBV_Blush(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  // Leaves before the model and count checks, so a switched-off blush succeeds even with no model
  // set.
  if (std::all_of(h->blushIntensity, h->blushIntensity + 4, [](int32_t v) { return v < 1; })) return QBV_OK;
  const QBVModel &model = h->blushModel;
  const uint32_t f = model.image.format;
  // An empty slot passes this check and is reported by BlushLayer as QBV_ERR_NO_MODEL.
  if (f != 0 && h->blushCount != qbvChannels(f)) return QBV_ERR_MODEL_COUNT;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  // The masks must be built before painting, since the cheeks below point at the handle's eyeMask
  // entries.
  if (h->eyePtsValid) {
    const int32_t rc = QBV_GetEyeMask(h, nullptr, nullptr);
    if (rc != QBV_OK) return rc;
  }
  const Cheeks c{{h->cheekPts[0], h->cheekPts[1]}, {&h->eyeMask[0], &h->eyeMask[1]}};
  if (f == 0 || f == QBV_IMG_GRAY) return BlushLayer(h->pool, &img, c, &model, h->blushColor[0], h->blushIntensity[0]);
  // Looks at the low four bits of the format: 0 and 1 give 0 and fall through, 2 to 15 go to the
  // channel path.
  if ((f & 0xE) >= 2) return BlushByChannel(h->pool, &img, c, &model, h->blushColor, h->blushIntensity);
  // One channel in another code: the planes become one colour picture first.
  QBVModel picture = model;
  // picture keeps the model's key points but gets its own BGR image, released below.
  int32_t rc = qbvImgCreate(h->pool, &picture.image, QBV_IMG_BGR, model.image.width, model.image.height);
  if (rc == QBV_OK) rc = qbvMixBGRbyMultiMask(&model.image, h->blushColor, &picture.image);
  if (rc == QBV_OK) rc = BlushMultiColor(h->pool, &img, c, &picture, h->blushIntensity[0]);
  qbvImgRelease(h->pool, &picture.image);
  return rc;
}

QBV_Result QBV_SetBlushIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  for (int32_t &v : h->blushIntensity) v = level;
  return QBV_OK;
}

QBV_Result QBV_SetBlushMultiIntensity(QBVHandle *h, const int32_t *levels, int32_t count) {
  if (!h) return QBV_ERR_PARAM;
  if (count < 1 || count > 4) return QBV_ERR_MODEL_COUNT;
  if (!levels) return QBV_ERR_PARAM;
  // Entries from count on keep their earlier levels. blushCount is shared with
  // QBV_SetBlushMultiColor, so the later call decides the count that QBV_Blush compares with the
  // model.
  std::copy(levels, levels + count, h->blushIntensity);
  h->blushCount = count;
  return QBV_OK;
}
#else
// The older module: one intensity, the eye masks always built first (as masks of the built-in
// eye picture), every model that is neither absent nor Gray through the colour-picture path,
// and the built-in blush mask when no model is set.
QBV_Result QBV_Blush(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  // Just an exact 0 leaves here; a negative level goes on and is clamped to 0 by qbvBlushLevel.
  if (h->blushIntensity == 0) return QBV_OK;
  const QBVModel model = qbvEffectiveBlushModel(&h->blushModel);
  const uint32_t f = model.image.format;
  if (f != QBV_IMG_GRAY && f != QBV_IMG_BGR && h->blushCount != qbvChannels(f)) return QBV_ERR_MODEL_COUNT;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  QBVAreaMask eyes[2];
  const int32_t rc_eyes = QBV_GetEyeMask(h, &eyes[0], &eyes[1], QBV_EYEMASK_PICTURE);
  if (rc_eyes != QBV_OK) return rc_eyes;
  const Cheeks c{{h->cheekPts[0], h->cheekPts[1]}, {&h->eyeMask[0], &h->eyeMask[1]}};
  if (f == QBV_IMG_GRAY) return BlushLayer(h->pool, &img, c, &model, h->blushColor[0], h->blushIntensity);
  if (f == QBV_IMG_BGR) return BlushMultiColor(h->pool, &img, c, &model, h->blushIntensity);
  QBVModel picture = model;
  int32_t rc = qbvImgCreate(h->pool, &picture.image, QBV_IMG_BGR, model.image.width, model.image.height);
  if (rc == QBV_OK) rc = qbvMixBGRbyMultiMask(&model.image, h->blushColor, &picture.image);
  if (rc == QBV_OK) rc = BlushMultiColor(h->pool, &img, c, &picture, h->blushIntensity);
  qbvImgRelease(h->pool, &picture.image);
  return rc;
}

QBV_Result QBV_SetBlushIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->blushIntensity = level;
  return QBV_OK;
}
#endif

QBV_Result QBV_SetBlushMultiColor(QBVHandle *h, const uint32_t *colors, int32_t count) {
  if (!h) return QBV_ERR_PARAM;
  if (count < 1 || count > 4) return QBV_ERR_MODEL_COUNT;
  if (!colors) return QBV_ERR_PARAM;
  std::copy(colors, colors + count, h->blushColor);
  h->blushCount = count;
  return QBV_OK;
}

QBV_Result QBV_SetBlushModel(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  // The points pointer is copied, not the points, so the caller's array must outlive its use by
  // QBV_Blush and QBV_GetBlushArea. Point count and format are not checked until then.
  h->blushModel = *model;
  h->blushModel.image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}

QBV_Result QBV_GetBlushArea(QBVHandle *h, QBVRect *first, QBVRect *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
#if QBV_HAS_LAYER_LEVELS
  const QBVModel &model = h->blushModel;
#else
  const QBVModel model = qbvEffectiveBlushModel(&h->blushModel);
#endif
  if (model.pointCount != 3 || !model.points) return QBV_ERR_MODEL_POINTS;
  // The whole model rectangle is mapped, not the cropped mask, and the results are not clipped to
  // the image.
  const QBVRect r{0, 0, model.image.width, model.image.height};
  QBVPoint m[3] = {model.points[0], model.points[1], model.points[2]};
  *first = qbvDeformRectByThreePts(&r, m, h->cheekPts[0]);
  qbvMirrorPoints(m, 3, model.image.width);
  *second = qbvDeformRectByThreePts(&r, m, h->cheekPts[1]);
  return QBV_OK;
}

}  // extern "C"
