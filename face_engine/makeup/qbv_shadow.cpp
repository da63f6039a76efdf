// Eye shadow with sparkle and glitter: shade planes placed above and below each eye's corner
// line (upper half by the corners, lower half by the corners and the bottom point), the eye cut
// out, the colour shaded in layer by layer; a sparkle highlight from a grain pattern resized onto
// the shadow's frame, and a glitter highlight, both added in white. The second eye takes the
// models mirrored. Also the shadow settings and the shadow-area getter.
#include <algorithm>
#include <cstdlib>

#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"

namespace {

// The third anchor of the similarity that a pair of points fixes: b turned a quarter about a,
// on the side of the apex of the right isosceles triangle on a-b. Exact in integers, it gives
// the map that apex gives without the apex's halvings, so both eyes (or brows) and their mirror
// images are placed alike.
QBVPoint Apex(QBVPoint a, QBVPoint b) { return QBVPoint{a.x + (b.y - a.y), a.y + (a.x - b.x)}; }

// The apex itself, for maps that carry a point onto it rather than fix a similarity.
QBVPoint IsoscelesApex(QBVPoint a, QBVPoint b) {
  return QBVPoint{(a.x + b.x) / 2 + (b.y - a.y) / 2, (a.y + b.y) / 2 + (a.x - b.x) / 2};
}

bool PlainPlanes(uint32_t f) { return ((f >> 20) & 0xF) == 1 && qbvIsPlanar(f) && qbvChannels(f) >= 1; }

// Shadow and glitter pictures are read as rows of exactly width bytes, one plane per channel.
bool RowsOfWidth(const QBVModel &m) {
  if (!PlainPlanes(m.image.format)) return false;
  for (int32_t c = 0; c < qbvChannels(m.image.format); ++c)
    if (!m.image.plane[c] || m.image.pitch[c] != m.image.width) return false;
  return true;
}

int32_t Shade(int32_t v) { return std::clamp(v, 0, 100) * 21760 / 10000; }
int32_t Highlight(int32_t v) { return std::clamp(v, 0, 100) * 17920 / 10000; }

void MirrorRows(uint8_t *data, int32_t pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) std::reverse(data + static_cast<ptrdiff_t>(y) * pitch, data + static_cast<ptrdiff_t>(y) * pitch + w);
}

QBVRect Grow2(QBVRect r) { return QBVRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2}; }

int32_t OneEyeShadow(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *M, const QBVPoint *k, const QBVPoint *f,
                     const QBVAreaMask *E, int32_t level, uint32_t color, const QBVIrisCircle *iris) {
  const QBVPoint up_k[3] = {k[0], Apex(k[0], k[2]), k[2]}, up_f[3] = {f[0], Apex(f[0], f[2]), f[2]};
  const QBVPoint lo_k[3] = {k[0], k[3], k[2]}, lo_f[3] = {f[0], f[3], f[2]};
  const QBVRect a = qbvDeformRectByThreePts(&M->rect, up_k, up_f), b = qbvDeformRectByThreePts(&M->rect, lo_k, lo_f);
  // Two spare pixels around the carried rectangles, so that rounding cuts nothing.
  const QBVRect R = Grow2(qbvRectUnion(&a, &b));
  QBVAreaMask U{}, D{};
  int32_t rc = qbvAreaMaskCreate(pool, &U, &R);
  if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &D, &R);
  if (rc == QBV_OK) {
    qbvAreaMaskSet(&U, 0);
    qbvAreaMaskSet(&D, 0);
    rc = qbvDeformMaskByThreePts(pool, M, up_k, up_f, &U, nullptr, 0);
    if (rc == QBV_OK) rc = qbvDeformMaskByThreePts(pool, M, lo_k, lo_f, &D, nullptr, 0);
  }
  if (rc == QBV_OK) {
    // Below the corner line the lower placement holds.
    for (int32_t y = R.top; y < R.bottom; ++y) {
      uint8_t *u = U.data + static_cast<ptrdiff_t>(y - R.top) * U.pitch;
      const uint8_t *d = D.data + static_cast<ptrdiff_t>(y - R.top) * D.pitch;
      for (int32_t x = R.left; x < R.right; ++x) {
        const int64_t side = int64_t{x - f[0].x} * (f[0].y - f[2].y) + int64_t{y - f[0].y} * (f[2].x - f[0].x);
        if (side > 0) u[x - R.left] = d[x - R.left];
      }
    }
    qbvCutEyeFromMask(&U, E);
    // A soft lower edge that stays off the eye and the iris under a slightly low lid line.
    rc = qbvFeatherAboveEye(pool, &U, E, f, iris);
    if (rc == QBV_OK) qbvImgColorByMask(image, &U, color, level, QBV_MODE_SHADE);
  }
  qbvAreaMaskRelease(pool, &D);
  qbvAreaMaskRelease(pool, &U);
  return rc;
}

// A mask placed by two points, the eye cut out, blended in `color` by `mode`.
int32_t OneEyeTwoPoint(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *M, QBVPoint a0, QBVPoint a1,
                       QBVPoint b0, QBVPoint b1, const QBVAreaMask *E, int32_t intensity, uint32_t color,
                       int32_t mode) {
  const QBVPoint p[3] = {a0, a1, Apex(a0, a1)}, q[3] = {b0, b1, Apex(b0, b1)};
  QBVAreaMask Q{};
  const int32_t rc = qbvPlaceModelMask(pool, M, p, q, &Q, 0, 0);
  if (rc == QBV_OK) {
    qbvCutEyeFromMask(&Q, E);
    qbvImgColorByMask(image, &Q, color, intensity, mode);
  }
  qbvAreaMaskRelease(pool, &Q);
  return rc;
}

// A highlight mask placed by two points and added in white.
int32_t OneEyeHighlight(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *M, QBVPoint a0, QBVPoint a1,
                        QBVPoint b0, QBVPoint b1, const QBVAreaMask *E, int32_t intensity) {
  return OneEyeTwoPoint(pool, image, M, a0, a1, b0, b1, E, intensity, 0xFFFFFF, QBV_MODE_ADD);
}

struct Eyes {
  const QBVPoint *pts[2];
  const QBVAreaMask *mask[2];
};

}  // namespace

int32_t qbvEyeShadow(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                     const QBVPoint *e0, const QBVPoint *e1, const QBVModel *model, uint32_t color, int32_t v,
                     const QBVImage *sparkle, int32_t s, const QBVIrisCircle *irises) {
  if (v <= 0) return QBV_OK;
  const int32_t L = Shade(v);
  if (model->pointCount != 4 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_GRAY || !model->image.plane[0]) return QBV_ERR_MODEL_NOT_GRAY;
  const int32_t w = model->image.width, h = model->image.height, pitch = model->image.pitch[0];
  auto *copy = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!copy) return QBV_ERR_NO_MEMORY;
  MMemCpy(copy, model->image.plane[0], static_cast<size_t>(pitch) * h);
  QBVPoint k[4] = {model->points[0], model->points[1], model->points[2], model->points[3]};
  if (s != 0 && sparkle && sparkle->plane[0]) {
    // Sparkle boost: shade values above the grain rise with it.
    const int64_t S = int64_t{std::clamp(s, 0, 100)} * 256 / 100;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t &m = copy[static_cast<ptrdiff_t>(y) * pitch + x];
        const int64_t t = sparkle->plane[0][static_cast<ptrdiff_t>(y) * sparkle->pitch[0] + x];
        if (t <= m) m = static_cast<uint8_t>(std::clamp<int64_t>(m + t * S * (m - t) / 32768, 0, 255));
      }
  }
  QBVAreaMask M{copy, pitch, {0, 0, w, h}};
  int32_t rc = OneEyeShadow(pool, image, &M, k, e0, E0, L, color, irises);
  if (rc == QBV_OK) {
    MirrorRows(copy, pitch, w, h);
    qbvMirrorPoints(k, 4, w);
    std::swap(k[0], k[2]);
    rc = OneEyeShadow(pool, image, &M, k, e1, E1, L, color, irises ? irises + 1 : nullptr);
  }
  MMemFree(pool, copy);
  return rc;
}

int32_t qbvEyeShadow_ByChannel(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                               const QBVPoint *e0, const QBVPoint *e1, const QBVModel *model, const uint32_t *colors,
                               const int32_t *levels, const QBVImage *sparkle, const int32_t *sparkle_levels,
                               const QBVIrisCircle *irises) {
  for (int32_t c = 0; c < qbvChannels(model->image.format); ++c) {
    QBVModel layer = *model;
    layer.image = QBVImage{QBV_IMG_GRAY, model->image.width, model->image.height,
                           {model->image.plane[c], nullptr, nullptr, nullptr}, {model->image.pitch[c], 0, 0, 0}};
    const int32_t rc =
        qbvEyeShadow(pool, image, E0, E1, e0, e1, &layer, colors[c], levels[c], sparkle, sparkle_levels[c], irises);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}

int32_t qbvEyeSparkle(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                      const QBVPoint *e0, const QBVPoint *e1, const QBVModel *K, QBVImage *P, const int32_t *s) {
  if (std::all_of(s, s + 4, [](int32_t v) { return v < 1; })) return QBV_OK;
  if (K->pointCount != 4 || !K->points) return QBV_ERR_POINTS;
  if (!P || P->format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  if (!PlainPlanes(K->image.format)) return QBV_ERR_FORMAT;
  if (K->image.width != P->width || K->image.height != P->height) return QBV_ERR_SIZE_MISMATCH;
  const int32_t C = qbvChannels(K->image.format), w = P->width, h = P->height;
  int64_t H[4];
  for (int32_t c = 0; c < 4; ++c) H[c] = Highlight(s[c]);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t &t = P->plane[0][static_cast<ptrdiff_t>(y) * P->pitch[0] + x];
      if (t > 128) {
        t = 0;
        continue;
      }
      int64_t T = 0;
      for (int32_t c = 0; c < C; ++c) {
        const int32_t m = K->image.plane[c][static_cast<ptrdiff_t>(y) * K->image.pitch[c] + x];
        T += (std::abs(m - t) * m / 255) * H[c];
      }
      t = static_cast<uint8_t>(std::min<int64_t>(T >> 8, 255));  // saturates
    }
  QBVAreaMask M{P->plane[0], P->pitch[0], {0, 0, w, h}};
  QBVPoint a0 = K->points[0], a1 = K->points[2];
  int32_t rc = OneEyeHighlight(pool, image, &M, a0, a1, e0[0], e0[2], E0, 128);
  if (rc != QBV_OK) return rc;
  MirrorRows(P->plane[0], P->pitch[0], w, h);
  a0.x = w - 1 - a0.x, a1.x = w - 1 - a1.x;
  return OneEyeHighlight(pool, image, &M, a0, a1, e1[2], e1[0], E1, 128);
}

int32_t qbvMixEyeGlitterByMultiMask(const QBVModel *F, QBVImage *out) {
  if (!PlainPlanes(F->image.format)) return QBV_ERR_FORMAT;
  const int32_t C = qbvChannels(F->image.format);
  for (int32_t y = 0; y < F->image.height; ++y) {
    uint8_t *o = out->plane[0] + static_cast<ptrdiff_t>(y) * out->pitch[0];
    for (int32_t x = 0; x < F->image.width; ++x) {
      uint8_t v = 0;
      for (int32_t c = 0; c < C; ++c) v = std::max(v, F->image.plane[c][static_cast<ptrdiff_t>(y) * F->image.pitch[c] + x]);
      o[x] = v;
    }
  }
  return QBV_OK;
}

int32_t qbvEyeGlitter(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *E0, const QBVAreaMask *E1,
                      const QBVPoint *e0, const QBVPoint *e1, const QBVModel *F, int32_t g) {
  if (g <= 0) return QBV_OK;
  const int32_t G = Highlight(g);
  if (F->pointCount != 2 || !F->points) return QBV_ERR_POINTS;
  if (!RowsOfWidth(*F)) return QBV_ERR_FORMAT;
  QBVImage gray{};
  int32_t rc = qbvImgCreate(pool, &gray, QBV_IMG_GRAY, F->image.width, F->image.height);
  if (rc == QBV_OK) rc = qbvMixEyeGlitterByMultiMask(F, &gray);
  if (rc == QBV_OK) {
    const int32_t w = gray.width;
    QBVAreaMask M{gray.plane[0], gray.pitch[0], {0, 0, w, gray.height}};
    QBVPoint g0 = F->points[0], g1 = F->points[1];
    rc = OneEyeHighlight(pool, image, &M, g0, g1, e0[0], e0[2], E0, G);
    if (rc == QBV_OK) {
      MirrorRows(gray.plane[0], gray.pitch[0], w, gray.height);
      g0.x = w - 1 - g0.x, g1.x = w - 1 - g1.x;
      rc = OneEyeHighlight(pool, image, &M, g0, g1, e1[2], e1[0], E1, G);
    }
  }
  qbvImgRelease(pool, &gray);
  return rc;
}

int32_t qbvEyeShadowArea(const QBVPoint *e0, const QBVPoint *e1, const QBVModel *K, int32_t, QBVRect *first,
                         QBVRect *second) {
  if (!K) return QBV_ERR_NO_MODEL;
  if (K->pointCount != 2 || !K->points) return QBV_ERR_POINTS;
  const QBVRect R{0, 0, K->image.width, K->image.height};
  const int32_t W = K->image.width;
  const QBVPoint g0 = K->points[0], g1 = K->points[1];
  const QBVPoint p[3] = {g0, g1, Apex(g0, g1)}, q0[3] = {e0[0], e0[2], Apex(e0[0], e0[2])};
  *first = qbvDeformRectByThreePts(&R, p, q0);
  // The mirrored pair onto the second eye's corners in turned order; the third points are taken
  // from the pairs again, as a mirrored third point would turn the similarity into a shear.
  const QBVPoint m0{W - 1 - g0.x, g0.y}, m1{W - 1 - g1.x, g1.y};
  const QBVPoint m[3] = {m0, m1, Apex(m0, m1)}, q1[3] = {e1[2], e1[0], Apex(e1[2], e1[0])};
  *second = qbvDeformRectByThreePts(&R, m, q1);
  // With the placement's own two spare pixels, which painting may reach.
  *first = Grow2(*first), *second = Grow2(*second);
  return QBV_OK;
}

#if QBV_OLD_EYESHADOW
#include "qbv_builtin_glitter.inc"

namespace {
// The built-in glitter (tools/makeup_art/glitter_builtin.desc) as a model; read only.
QBVModel BuiltinGlitter() {
  QBVModel m{};
  m.image.format = QBV_IMG_GRAY;
  m.image.width = kBuiltinGlitterWidth;
  m.image.height = kBuiltinGlitterHeight;
  m.image.plane[0] = const_cast<uint8_t *>(kBuiltinGlitterPixels);
  m.image.pitch[0] = kBuiltinGlitterPitch;
  m.points = const_cast<QBVPoint *>(kBuiltinGlitterPoints);
  m.pointCount = 2;
  return m;
}
}  // namespace
#endif

extern "C" {

#if !QBV_OLD_EYESHADOW
QBV_Result QBV_EyeShadow(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  auto below1 = [](int32_t v) { return v < 1; };
  const bool shadow_on = !std::all_of(h->shadowIntensity, h->shadowIntensity + 4, below1);
  const bool sparkle_on = !std::all_of(h->sparkleIntensity, h->sparkleIntensity + 4, below1);
  const bool glitter_on = h->glitterIntensity >= 1;
  if (!shadow_on && !sparkle_on && !glitter_on) return QBV_OK;
  QBVModel K = h->shadowModel, P = h->sparkleModel, G = h->glitterModel;
  // Each model is asked for only when its level paints; the sparkle lies on the shadow's frame.
  if ((shadow_on || sparkle_on) && K.image.format == 0) return QBV_ERR_NO_MODEL;
  if (sparkle_on && P.image.format == 0) return QBV_ERR_NO_MODEL;
  if (glitter_on && G.image.format == 0) return QBV_ERR_NO_MODEL;
  if ((shadow_on || sparkle_on) && !RowsOfWidth(K)) return QBV_ERR_FORMAT;
  if (sparkle_on && (P.image.format != QBV_IMG_GRAY || !P.image.plane[0])) return QBV_ERR_MODEL_NOT_GRAY;
  QBVPoint four[4];
  if ((shadow_on || sparkle_on) && K.pointCount == 2 && K.points) {
    // Two corners: the apex and the standard eye's bottom point carried onto them complete the
    // four points.
    const QBVPoint p = K.points[0], q = K.points[1];
    four[0] = p, four[1] = IsoscelesApex(p, q), four[2] = q;
    QBVPoint s[4] = {};
    qbvGetStandEye4Pts(s, &h->eyeModel);
    four[3] = qbvDeformPtByThreePts(s[3], s, four);
    K.points = four;
    K.pointCount = 4;
  }
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  int32_t rc = QBV_GetEyeMask(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  const QBVAreaMask *E0 = &h->eyeMask[0], *E1 = &h->eyeMask[1];
  QBVImage grain{};
  if (sparkle_on) {
    rc = qbvImgCreate(h->pool, &grain, QBV_IMG_GRAY, K.image.width, K.image.height);
    if (rc == QBV_OK)
      qbvGrayResize(P.image.plane[0], P.image.pitch[0], P.image.width, P.image.height, grain.plane[0], grain.pitch[0],
                    grain.width, grain.height, 0);
  }
  if (rc == QBV_OK && shadow_on)
    rc = qbvEyeShadow_ByChannel(h->pool, &img, E0, E1, h->eyePts[0], h->eyePts[1], &K, h->shadowColor,
                                h->shadowIntensity, sparkle_on ? &grain : nullptr, h->sparkleIntensity,
                                h->irisCirclesGiven ? h->irisCircles : nullptr);
  if (rc == QBV_OK && sparkle_on)
    rc = qbvEyeSparkle(h->pool, &img, E0, E1, h->eyePts[0], h->eyePts[1], &K, &grain, h->sparkleIntensity);
  if (rc == QBV_OK && glitter_on)
    rc = qbvEyeGlitter(h->pool, &img, E0, E1, h->eyePts[0], h->eyePts[1], &G, h->glitterIntensity);
  qbvImgRelease(h->pool, &grain);
  return rc;
}

QBV_Result QBV_SetEyeShadowIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  for (int32_t &v : h->shadowIntensity) v = level;
  return QBV_OK;
}

QBV_Result QBV_SetEyeShadowMultiIntensity(QBVHandle *h, const int32_t *levels, int32_t count) {
  if (!h) return QBV_ERR_PARAM;
  if (count < 1 || count > 4) return QBV_ERR_MODEL_COUNT;
  if (!levels) return QBV_ERR_PARAM;
  std::copy(levels, levels + count, h->shadowIntensity);
  h->shadowCount = count;
  return QBV_OK;
}

QBV_Result QBV_SetEyeSparkleMultiIntensity(QBVHandle *h, const int32_t *levels, int32_t count) {
  if (!h) return QBV_ERR_PARAM;
  if (count < 1 || count > 4) return QBV_ERR_MODEL_COUNT;
  if (!levels) return QBV_ERR_PARAM;
  std::copy(levels, levels + count, h->sparkleIntensity);
  h->shadowCount = count;
  return QBV_OK;
}

#else
// The older module: one shadow and one glitter intensity; a shadow model of two key points
// placed on each eye by the two-point map (eye cut) and shaded at intensity x 21760 / 10000, one
// plane per colour; the glitter model, or the built-in glitter, added in white after it.
QBV_Result QBV_EyeShadow(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->shadowIntensity < 1) return QBV_OK;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  const QBVModel &K = h->shadowModel;
  if (K.image.format == 0) return QBV_ERR_NO_MODEL;
  if (!RowsOfWidth(K)) return QBV_ERR_FORMAT;
  if (h->shadowCount != qbvChannels(K.image.format)) return QBV_ERR_MODEL_COUNT;
  if (K.pointCount != 2 || !K.points) return QBV_ERR_POINTS;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  QBVAreaMask eyes[2];
  int32_t rc = QBV_GetEyeMask(h, &eyes[0], &eyes[1], QBV_EYEMASK_PICTURE);
  if (rc != QBV_OK) return rc;
  const QBVPoint *e0 = h->eyePts[0], *e1 = h->eyePts[1];
  const int32_t w = K.image.width, hh = K.image.height, level = Shade(h->shadowIntensity);
  auto *copy = static_cast<uint8_t *>(MMemAlloc(h->pool, static_cast<size_t>(w) * hh));
  if (!copy) return QBV_ERR_NO_MEMORY;
  for (int32_t c = 0; c < qbvChannels(K.image.format) && rc == QBV_OK; ++c) {
    MMemCpy(copy, K.image.plane[c], static_cast<size_t>(w) * hh);
    const QBVAreaMask M{copy, w, {0, 0, w, hh}};
    QBVPoint a0 = K.points[0], a1 = K.points[1];
    rc = OneEyeTwoPoint(h->pool, &img, &M, a0, a1, e0[0], e0[2], &eyes[0], level, h->shadowColor[c], QBV_MODE_SHADE);
    if (rc == QBV_OK) {
      MirrorRows(copy, w, w, hh);
      a0.x = w - 1 - a0.x, a1.x = w - 1 - a1.x;
      rc = OneEyeTwoPoint(h->pool, &img, &M, a0, a1, e1[2], e1[0], &eyes[1], level, h->shadowColor[c], QBV_MODE_SHADE);
    }
  }
  MMemFree(h->pool, copy);
  if (rc != QBV_OK || h->glitterIntensity < 1) return rc;
  const QBVModel G = h->glitterModel.image.format != 0 ? h->glitterModel : BuiltinGlitter();
  return qbvEyeGlitter(h->pool, &img, &eyes[0], &eyes[1], e0, e1, &G, h->glitterIntensity);
}

QBV_Result QBV_SetEyeShadowIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->shadowIntensity = level;
  return QBV_OK;
}
#endif

QBV_Result QBV_SetEyeShadowMultiColor(QBVHandle *h, const uint32_t *colors, int32_t count) {
  if (!h) return QBV_ERR_PARAM;
  if (count < 1 || count > 4) return QBV_ERR_MODEL_COUNT;
  if (!colors) return QBV_ERR_PARAM;
  std::copy(colors, colors + count, h->shadowColor);
  h->shadowCount = count;
  return QBV_OK;
}

QBV_Result QBV_SetEyeGlitterIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->glitterIntensity = level;
  return QBV_OK;
}

namespace {
QBV_Result StoreModel(QBVHandle *h, QBVModel QBVHandle::*slot, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  h->*slot = *model;
  (h->*slot).image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}
}  // namespace

QBV_Result QBV_SetEyeShadowModel(QBVHandle *h, const QBVModel *model) { return StoreModel(h, &QBVHandle::shadowModel, model); }
#if !QBV_OLD_EYESHADOW
QBV_Result QBV_SetEyeSparkleModel(QBVHandle *h, const QBVModel *model) { return StoreModel(h, &QBVHandle::sparkleModel, model); }
#endif
QBV_Result QBV_SetEyeGlitterModel(QBVHandle *h, const QBVModel *model) { return StoreModel(h, &QBVHandle::glitterModel, model); }

QBV_Result QBV_GetEyeShadowArea(QBVHandle *h, QBVRect *first, QBVRect *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
#if QBV_OLD_EYESHADOW
  // Each eye's shadow rectangle with the built-in glitter's rectangle placed by its two key
  // points (mirrored as x' = 255 - x for the second eye) added.
  const int32_t rc = qbvEyeShadowArea(h->eyePts[0], h->eyePts[1], &h->shadowModel, 0, first, second);
  if (rc != QBV_OK) return rc;
  const QBVModel G = BuiltinGlitter();
  QBVRect g0{}, g1{};
  qbvEyeShadowArea(h->eyePts[0], h->eyePts[1], &G, 0, &g0, &g1);
  *first = qbvRectUnion(first, &g0);
  *second = qbvRectUnion(second, &g1);
  return QBV_OK;
#else
  return qbvEyeShadowArea(h->eyePts[0], h->eyePts[1], &h->shadowModel, 0, first, second);
#endif
}

}  // extern "C"
