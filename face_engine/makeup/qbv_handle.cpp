// The makeup handle: creation with its defaults, release of everything it built, the working
// image, the API-to-interior format map, the point comparison and the version record.
#include "qbv_internal.h"
#include "qbv_lip.h"

namespace {

// Pairs a caller's format code with the code stored in the working image; the lookup matches on
// api alone.
struct FormatMap {
  uint32_t api;
  uint32_t interior;
};

// Searched from the front, and the first match ends the search. No interior code also stands in
// the api column, so an image that was already translated passes through a second time unchanged.
constexpr FormatMap kFormatMap[] = {
    {QBV_FMT_GRAY, QBV_IMG_GRAY},
    {QBV_FMT_PLANES2, QBV_IMG_PLANES2},
    {QBV_FMT_PLANES3, QBV_IMG_PLANES3},
    {QBV_FMT_PLANES4, QBV_IMG_PLANES4},
    {QBV_FMT_YUYV, QBV_IMG_YUYV},
    {QBV_FMT_BGR, QBV_IMG_BGR},
    {QBV_FMT_Y1VY0U, QBV_IMG_Y1VY0U},
    {QBV_FMT_RGB, QBV_IMG_RGB},
    {QBV_FMT_YUV420LP, QBV_IMG_YUV420LP},
    {QBV_FMT_RGB16, QBV_IMG_RGB16},
    {QBV_FMT_YUV420VU, QBV_IMG_YUV420VU},
    {QBV_FMT_YUV420PLANAR, QBV_IMG_YUV420PLANAR},
    {QBV_FMT_YUV422PLANAR, QBV_IMG_YUV422PLANAR},
    {QBV_FMT_YYUV, QBV_IMG_YYUV},
    {QBV_FMT_UYVY, QBV_IMG_UYVY},
    {QBV_FMT_YUV, QBV_IMG_YUV},
    {QBV_FMT_Y8U4V4, QBV_IMG_Y8U4V4},
    {QBV_FMT_YUV422LP, QBV_IMG_YUV422LP},
    {QBV_FMT_YUV444PLANAR, QBV_IMG_YUV444PLANAR},
};

#if QBV_BUILD_LUMETTA
constexpr QCF_Version kVersion = {1, 2, 0, 79, "Ovantis_Belvane_Common_1.2.0.79", "03/16/2012",
                                  "Copyright (c) Ovantis. All rights reserved."};
#else
constexpr QCF_Version kVersion = {1, 2, 0, 141, "Ovantis_Belvane_1.2.0.141", "02/04/2013",
                                  "Copyright (c) Ovantis. All rights reserved."};
#endif

// Expects a handle that is already zeroed: it sets only entry 0 of the per-layer arrays and leaves
// fields such as lipSmoothIntensity and lipTattooIntensity at 0.
void SetDefaults(QBVHandle *h) {
#if QBV_HAS_LAYER_LEVELS
  h->shadowIntensity[0] = 50;
  h->sparkleIntensity[0] = 50;
  h->blushIntensity[0] = 50;
#else
  h->shadowIntensity = 50;
  h->blushIntensity = 50;
#endif
  h->glitterIntensity = 50;
  // Colour entry and count belong together: with a count of 1 only entry 0 is in use, and the
  // later entries stay 0 from the zero fill.
  h->shadowColor[0] = 0x45423E;
  h->shadowCount = 1;
  h->eyeLineIntensity = 50;
  h->lashIntensity = 50;
  h->blushColor[0] = 0x6D80E1;
  h->blushCount = 1;
  h->irisIntensity = 50;
  h->lensIntensity = 50;
#if QBV_HAS_CATCH_LIGHT
  h->lightIntensity = 50;
#endif
  h->lipStickIntensity = 50;
  h->lipGlossIntensity = 50;
  h->lipStickColor = 0x7D6EED;
  // The lip line starts in the lipstick colour, but its intensity is not set here and so stays 0.
  h->lipLineColor = 0x7D6EED;
  h->browIntensity = 50;
  h->browThickness = 50;
}

// Drops what iris detection derived from an image: eye records, circles and iris masks.
void DropIrisResults(QBVHandle *h) {
  // The buffers inside the two records go first, because they can only be reached through the
  // array freed next. Nulling the pointer keeps QBV_UnInitialEngine from freeing it a second time.
  if (h->eyeData) {
    ReleaseBothEyeData(h->pool, h->eyeData);
    MMemFree(h->pool, h->eyeData);
    h->eyeData = nullptr;
  }
  if (h->irisCircles) {
    MMemFree(h->pool, h->irisCircles);
    h->irisCircles = nullptr;
  }
  // Reset even when no circles were held, so the flag cannot carry over to the next image.
  h->irisCirclesGiven = 0;
  if (h->irisMasks) {
    ReleaseBothIrisMask(h->pool, h->irisMasks);
    MMemFree(h->pool, h->irisMasks);
    h->irisMasks = nullptr;
  }
}

}  // namespace

extern "C" {

// The result of the allocation is stored before it is checked, so on QBV_ERR_NO_MEMORY the
// caller's pointer is null rather than stale. With a null handle argument nothing is allocated.
QBV_Result QBV_InitialEngine(MMemMgrHandle pool, QBVHandle **handle) {
  if (!handle) return QBV_ERR_PARAM;
  auto *h = static_cast<QBVHandle *>(MMemAlloc(pool, sizeof(QBVHandle)));
  *handle = h;
  if (!h) return QBV_ERR_NO_MEMORY;
  // The release path and the first QBV_SetInputImage tell "not built yet" by null pointers, which
  // this fill provides. It must come before the pool and the defaults are stored, or it would wipe
  // them.
  MMemSet(h, 0, sizeof *h);
  h->pool = pool;
  SetDefaults(h);
  return QBV_OK;
}

// Accepts null. The model slots are not released here, because their points and planes lie in the
// caller's model data block and do not belong to the handle.
void QBV_UnInitialEngine(QBVHandle *h) {
  if (!h) return;
  MMemMgrHandle pool = h->pool;
  if (h->eyeData) {
    ReleaseBothEyeData(pool, h->eyeData);
    MMemFree(pool, h->eyeData);
    h->eyeData = nullptr;
  }
  if (h->irisCircles) MMemFree(pool, h->irisCircles);
  if (h->irisMasks) {
    ReleaseBothIrisMask(pool, h->irisMasks);
    MMemFree(pool, h->irisMasks);
  }
  // Masks and curves are embedded in the handle, so only the buffers they point to are given back
  // here.
  for (auto &m : h->eyeMask) qbvAreaMaskRelease(pool, &m);
  for (auto &c : h->eyeCurve) qbvReleaseCurve(pool, &c);
#if QBV_HAS_LIP_CONTOUR
  qbvReleaseCurve(pool, &h->cheekCurve);
#endif
  qbvAreaMaskRelease(pool, &h->lipMask);
  qbvAreaMaskRelease(pool, &h->mouthMask);
#if QBV_HAS_LIP_GLOSS_MODEL
  qbvGlossKeepRelease(pool, &h->glossKeep);
#endif
  qbvReleaseCurve(pool, &h->outerLipCurve);
  qbvReleaseCurve(pool, &h->innerLipCurve);
#if QBV_HAS_LIP_CONTOUR
  qbvReleaseCurve(pool, &h->outerLipCurveF);
  qbvReleaseCurve(pool, &h->innerLipCurveF);
#endif
  for (auto &c : h->browCurve) qbvReleaseCurve(pool, &c);
  for (auto &m : h->browMask) qbvAreaMaskRelease(pool, &m);
#if QBV_HAS_CATCH_LIGHT
  if (h->catchLightPos) MMemFree(pool, h->catchLightPos);
#endif
  // Frees the image record only; its plane pointers were copied from the caller's image, and the
  // pixels stay the caller's.
  if (h->image) MMemFree(pool, h->image);
  // Must come last, since the releases above read their pointers out of this block.
  MMemFree(pool, h);
}

// Works on a copy, so the caller's image keeps its own code; the copy shares the same pixel
// planes. The argument must not be null.
QBVImage QBV_TransToInteriorImgFmt(const QBVImage *image) {
  QBVImage out = *image;
  for (const auto &m : kFormatMap)
    if (m.api == image->format) {
      out.format = m.interior;
      break;
    }
  return out;
}

// The record is allocated on the first call and reused afterwards. It keeps plane pointers, not
// pixels, so the caller's buffers must outlive their use through the handle.
QBV_Result QBV_SetInputImage(QBVHandle *h, const QBVImage *image) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (!h->image) {
    h->image = static_cast<QBVImage *>(MMemAlloc(h->pool, sizeof(QBVImage)));
    if (!h->image) return QBV_ERR_NO_MEMORY;
    MMemSet(h->image, 0, sizeof(QBVImage));
  }
  *h->image = QBV_TransToInteriorImgFmt(image);
  // Reached only once the new image is stored; a call that fails leaves the earlier iris results
  // in place.
  DropIrisResults(h);
  return QBV_OK;
}

// Returns the same static record on each call; the caller must not free it.
const QCF_Version *QBV_GetCommonVersion(void) { return &kVersion; }

}  // extern "C"

// Exact, order-dependent comparison. With n of 0 or less neither array is read and the answer is
// 1.
int32_t qbvIsSameFeaturePts(const QBVPoint *a, const QBVPoint *b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return 0;
  return 1;
}

// Loads nothing: it only reports whether the slot is filled, where format 0 means empty. A null
// model counts as success.
int32_t qbvDefaultModelLoad(MMemMgrHandle, QBVModel *model, int32_t) {
  if (!model) return QBV_OK;
  return model->image.format == 0 ? QBV_ERR_NO_MODEL : QBV_OK;
}

// Only for a model whose points and image came from this pool. A slot filled from a model data
// block points into that block and must not be passed here.
void qbvDefaultModelRelease(MMemMgrHandle pool, QBVModel *model) {
  if (!model) return;
  model->pointCount = 0;
  if (model->points) {
    MMemFree(pool, model->points);
    model->points = nullptr;
  }
  qbvImgRelease(pool, &model->image);
}

// Frees the buffers but not the record, and nulls the pointers so a second call finds nothing to
// free.
void _ReleaseSingleEyeData(MMemMgrHandle pool, QBVEyeData *eye) {
  if (!eye) return;
  if (eye->pixels) MMemFree(pool, eye->pixels);
  if (eye->mask) MMemFree(pool, eye->mask);
  eye->pixels = nullptr;
  eye->mask = nullptr;
}

void ReleaseBothEyeData(MMemMgrHandle pool, QBVEyeData *pair) {
  if (!pair) return;
  _ReleaseSingleEyeData(pool, &pair[0]);
  _ReleaseSingleEyeData(pool, &pair[1]);
}

// Expects an array of two. The array itself stays allocated and is freed by the caller.
void ReleaseBothIrisMask(MMemMgrHandle pool, QBVIrisMask *pair) {
  if (!pair) return;
  for (int i = 0; i < 2; ++i)
    if (pair[i].data) {
      MMemFree(pool, pair[i].data);
      pair[i].data = nullptr;
    }
}

// Points and count are cleared together, so no reader walks a count over freed points. The curve
// struct itself is left to its owner.
void qbvReleaseCurve(MMemMgrHandle pool, QBVCurve *curve) {
  if (!curve) return;
  if (curve->points) MMemFree(pool, curve->points);
  curve->points = nullptr;
  curve->count = 0;
}

// Returns an address inside the handle, valid until the handle is released. The handle must not be
// null.
QBVModel *qbvModelSlot(QBVHandle *h, uint32_t kind) {
  switch (kind) {
    case QBV_MODEL_BLUSH: return &h->blushModel;
    case QBV_MODEL_LENS: return &h->lensModel;
    case QBV_MODEL_IRIS: return &h->irisModel;
    case QBV_MODEL_UPPER_LASH: return &h->upperLashModel;
    case QBV_MODEL_LOWER_LASH: return &h->lowerLashModel;
    case QBV_MODEL_UPPER_EYE_LINE: return &h->upperEyeLineModel;
    case QBV_MODEL_LOWER_EYE_LINE: return &h->lowerEyeLineModel;
    case QBV_MODEL_SHADOW: return &h->shadowModel;
    case QBV_MODEL_GLITTER: return &h->glitterModel;
#if QBV_HAS_SPARKLE
    case QBV_MODEL_SPARKLE: return &h->sparkleModel;
#endif
    case QBV_MODEL_LIP: return &h->lipModel;
    case QBV_MODEL_LIP_TATTOO: return &h->lipTattooModel;
#if QBV_HAS_CATCH_LIGHT
    case QBV_MODEL_LIGHT_SHAPE: return &h->lightShapeModel;
#endif
    case QBV_MODEL_BROW: return &h->browModel;
#if QBV_HAS_EYE_MODEL
    case QBV_MODEL_EYE: return &h->eyeModel;
#endif
#if QBV_HAS_LIP_GLOSS_MODEL
    case QBV_MODEL_LIP_GLOSS: return &h->lipGlossModel;
#endif
    // Also reached by kinds whose slot is compiled out of this build, so callers have to check for
    // null.
    default: return nullptr;
  }
}
