// Lipstick with gloss: the lip settings of the handle, the six-point reduction of the lip
// contour, the lip-area getter, and the effect itself (gloss first, then the colour).
#include <algorithm>
#include <cstdlib>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_draw.h"
#include "qbv_lip.h"
#include "qbv_paint.h"

// Reduces the lip contour to six points: 0 and 2 are the corners, 1 and 3 the upper and lower
// outer middles, 4 and 5 the upper and lower inner ones. qbvLipOffOpening and the gloss rely on
// this order. Mode 2 already has six key points and copies them; mode 3 derives them from the
// contour and its two curves; other modes are refused with out untouched.
int32_t qbvTuneLipPtsToSix(const QBVPoint *lip, const QBVPoint *keys, int32_t mode, const QBVPoint *outer,
                           int32_t outer_count, const QBVPoint *inner, int32_t inner_count, QBVPoint *out) {
  if (mode == 2) {
    for (int32_t i = 0; i < 6; ++i) out[i] = keys[i];
    return QBV_OK;
  }
  if (mode != 3) return QBV_ERR_UNSUPPORTED;
  // The contour array holds seven outer points followed by the inner ones, so I[2] is lip[9].
  const QBVPoint *O = lip, *I = lip + 7;
  out[0] = O[0], out[1] = O[2], out[2] = O[4], out[4] = I[2];
  // Curve points carry 15 fractional bits while the contour points are whole pixels; 98304 becomes
  // 3. The division drops the fraction, which is what lets the equality test against I[5] and I[6]
  // succeed further down.
  auto px = [](QBVPoint p) { return QBVPoint{p.x / 32768, p.y / 32768}; };
  // Lower outer middle: the outer-curve point farthest below the corner line.
  QBVPoint cand = O[0];
  // The cross product against the corner line grows with the distance from it, so no division by
  // the line's length is needed to compare points. With corners (0,0) and (100,0), the point
  // (50,5) gives a = 0 and b = 500: below the line, at 500.
  int64_t best = 0;
  for (int32_t i = 0; i < outer_count; ++i) {
    const QBVPoint c = px(outer[i]);
    const int64_t a = static_cast<int64_t>(c.x - O[0].x) * (O[4].y - O[0].y);
    const int64_t b = static_cast<int64_t>(c.y - O[0].y) * (O[4].x - O[0].x);
    // Points on or above the line fail a < b. Of equally far points the last one wins, and with no
    // point below the line the left-over candidate is the corner O[0].
    if (a < b && std::llabs(a - b) >= best) cand = c, best = std::llabs(a - b);
  }
  out[3] = cand;
  // Lower inner middle: the inner-curve point between I5 and I6 nearest their perpendicular
  // bisector.
  int32_t first = 0, second = 0;
  for (int32_t i = 0; i < inner_count; ++i) {
    const QBVPoint c = px(inner[i]);
    const bool hit = (c.x == I[5].x && c.y == I[5].y) || (c.x == I[6].x && c.y == I[6].y);
    if (!hit) continue;
    if (first == 0) first = i;
    else second = i;
  }
  int32_t from = first, to = second;
  if (2 * (second - first) > inner_count) from = inner_count - second, to = inner_count - first;
  const QBVPoint m{(I[5].x + I[6].x) / 2, (I[5].y + I[6].y) / 2};
  const QBVPoint d{I[6].x - I[5].x, I[6].y - I[5].y};
  // The dot product with the I5-I6 direction is 0 on the bisector and grows with the distance from
  // it. For I5 (10,0) and I6 (30,0), the point (22,8) gives 2 x 20 = 40, while I5 itself gives
  // 200.
  auto dist = [&](QBVPoint c) {
    return std::llabs(static_cast<int64_t>(c.y - m.y) * d.y + static_cast<int64_t>(c.x - m.x) * d.x);
  };
  // A curve point must be strictly nearer than I5 to be taken; otherwise, as with an empty curve,
  // the midpoint of I5 and I6 stands.
  QBVPoint c5 = m;
  int64_t b5 = dist(I[5]);
  for (int32_t i = std::max(from, 0); i < std::min(to, inner_count); ++i) {
    const QBVPoint c = px(inner[i]);
    const int64_t v = dist(c);
    if (v < b5) c5 = c, b5 = v;
  }
  out[5] = c5;
  return QBV_OK;
}

// Maps the model's image rectangle onto the face twice, by the corners with the upper middle and
// by the corners with the lower middle, since the two halves of the lips can stretch differently.
// The union covers both. Only points 0 to 3 of s and of the model are read.
int32_t qbvLipArea(const QBVPoint *s, const QBVModel *model, QBVRect *out) {
  if (!model || model->image.format == 0) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 6 || !model->points) return QBV_ERR_POINTS;
  const QBVPoint *m = model->points;
  const QBVRect mr{0, 0, model->image.width, model->image.height};
  const QBVPoint mu[3] = {m[0], m[1], m[2]}, su[3] = {s[0], s[1], s[2]};
  const QBVPoint ml[3] = {m[0], m[3], m[2]}, sl[3] = {s[0], s[3], s[2]};
  const QBVRect a = qbvDeformRectByThreePts(&mr, mu, su), b = qbvDeformRectByThreePts(&mr, ml, sl);
  *out = qbvRectUnion(&a, &b);
  return QBV_OK;
}

namespace {

// Tells which kind of lip points the handle has: 0 for none, 2 for six key points, 3 for the full
// contour. A build without the contour can only answer 0 or 2.
int32_t LipModeOf(const QBVHandle *h) {
#if QBV_HAS_LIP_CONTOUR
  return h->lipMode;
#else
  return h->lipKeyPtsValid ? 2 : 0;
#endif
}

// Level 0..100 as an intensity 0..256; levels outside are clamped.
int32_t Intensity(int32_t level) { return std::clamp(level, 0, 100) * 256 / 100; }

#if QBV_HAS_LIP_GLOSS_MODEL
// The intensity g goes into both the making of the mask and the blend, so both follow the level.
// keep is handed through to the mask's maker and belongs to the caller.
int32_t qbvLipGloss(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *lip, const QBVPoint *pts,
                    int32_t level, const QBVModel *model, QBVGlossKeep **keep) {
  if (level < 1) return QBV_OK;
  const int32_t g = Intensity(level);
  QBVAreaMask gloss{};
  QBVRect reach{};
  const int32_t rc = qbvCreateLipGlossMaskKept(pool, image, pts, lip, g, model, &gloss, keep, &reach);
  if (rc == QBV_OK && gloss.data && reach.left < reach.right && reach.top < reach.bottom) {
    // Pixels of weight 0 are left as they are: the blend runs over the part that has weight.
    const QBVAreaMask view = qbvGlossBlendPart(&gloss, &reach);
    qbvImgColorByMask(image, &view, 0xFFFFFF, g, 0);
  }
  // Released on failure too, so a mask that was only partly made does not stay in the pool.
  qbvAreaMaskRelease(pool, &gloss);
  return rc;
}
#endif

void qbvLipStick(QBVImage *image, const QBVAreaMask *lip, uint32_t color, int32_t level) {
  if (level < 1) return;
  qbvImgColorByMask(image, lip, color, Intensity(level), QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL);
}

}  // namespace

// Cuts the inside of an open mouth out of the lip mask. The mask given in is never written to: out
// is either that same mask, with copy null, or a new buffer that the caller must free through
// copy.
int32_t qbvLipOffOpening(MMemMgrHandle pool, const QBVAreaMask *lip, const QBVPoint *six, QBVAreaMask *out,
                         uint8_t **copy) {
  *out = *lip, *copy = nullptr;
  const QBVPoint a = six[0], b = six[2], top = six[4], bottom = six[5];
  const int64_t ax = b.x - a.x, ay = b.y - a.y, len2 = ax * ax + ay * ay;
  // The inner points' distance across the corner line, squared against 2 pixels.
  const int64_t across = ax * (int64_t{bottom.y} - top.y) - ay * (int64_t{bottom.x} - top.x);
  // Coinciding corners, a lower inner point not below the upper one, or a gap under 2 pixels count
  // as a closed mouth. With corners 100 pixels apart, a gap of 1 gives 100 x 100 = 10000, under 4
  // x 10000, and the mask stays whole; a gap of 2 gives 40000 and is cut.
  if (len2 == 0 || across <= 0 || across * across < 4 * len2) return QBV_OK;
  // The points go round the opening, corner, top, corner, bottom, so that the curve closes into a
  // ring; another order would make it cross itself.
  const QBVPoint in[4] = {a, top, b, bottom};
  QBVCurve curve{};
  int32_t rc = qbvCreateInnerLipCurve(pool, in, 4, &curve, QBV_CURVE_PIXELS);
  const QBVRect &r = lip->rect;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  auto *data = rc == QBV_OK ? static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h)) : nullptr;
  // An edge crosses a scanline at most once, so one entry for each curve point is enough; the
  // extra one keeps the size above zero for an empty curve.
  auto *xs = rc == QBV_OK ? static_cast<int64_t *>(MMemAlloc(pool, sizeof(int64_t) * (curve.count + 1))) : nullptr;
  if (rc == QBV_OK && (!data || !xs)) rc = QBV_ERR_NO_MEMORY;
  if (rc == QBV_OK) {
    for (int32_t y = 0; y < h; ++y) MMemCpy(data + static_cast<ptrdiff_t>(y) * w, lip->data + static_cast<ptrdiff_t>(y) * lip->pitch, w);
    // Scanlines through pixel centres (doubled coordinates): the curve's crossings, filled in pairs.
    for (int32_t y = r.top; y < r.bottom; ++y) {
      // Doubled curve points are even and doubled pixel centres odd, so a scanline never passes
      // exactly through a curve point. Each crossing is therefore counted once, and den cannot be
      // 0.
      const int64_t cy = 2 * int64_t{y} + 1;
      int32_t n = 0;
      for (int32_t i = 0; i < curve.count; ++i) {
        const QBVPoint p = curve.points[i], q = curve.points[(i + 1) % curve.count];
        const int64_t py = 2 * int64_t{p.y}, qy = 2 * int64_t{q.y};
        if ((py > cy) == (qy > cy)) continue;
        // Doubled x of the crossing, rounded down.
        const int64_t num = (2 * int64_t{p.x}) * (qy - cy) + (2 * int64_t{q.x}) * (cy - py), den = qy - py;
        xs[n++] = den > 0 ? num / den : (-num) / (-den);
      }
      // Crossings are found in the order of the curve's edges; the pairing below needs them from
      // left to right.
      std::sort(xs, xs + n);
      uint8_t *row = data + static_cast<ptrdiff_t>(y - r.top) * w;
      for (int32_t k = 0; k + 1 < n; k += 2)
        for (int32_t x = std::max(r.left, 0); x < r.right; ++x) {
          // With crossings at 27 and 40, the centres 29 to 39 lie between them, which clears
          // columns 14 to 19.
          const int64_t cx = 2 * int64_t{x} + 1;
          if (cx > xs[k] && cx < xs[k + 1]) row[x - r.left] = 0;
        }
    }
    *out = QBVAreaMask{data, w, r};
    *copy = data;
  } else if (data) {
    // If just one of the two allocations succeeded, it is freed here or just below, and out still
    // names the caller's mask.
    MMemFree(pool, data);
  }
  if (xs) MMemFree(pool, xs);
  qbvReleaseCurve(pool, &curve);
  return rc;
}

namespace {

// An area mask's rectangle cut to the image (its data pointer moves with a cut left or top).
QBVAreaMask ClipToImage(const QBVAreaMask &m, const QBVImage &img) {
  const QBVRect r{0, 0, img.width, img.height};
  return qbvAreaMaskTrim(&m, &r);
}
// Also true for an inverted rectangle, not just one of zero size.
bool EmptyRect(const QBVRect &r) { return r.left >= r.right || r.top >= r.bottom; }

#if QBV_OLD_LIPSTICK
// Gloss through `gloss_lip`, smoothing through the lip mask, the colour through `on_lips`.
int32_t OldLipPaint(QBVHandle *h, QBVImage *img, const QBVAreaMask &lip, const QBVAreaMask &gloss_lip,
                    const QBVAreaMask &on_lips) {
  // Each step works on what the one before left in the picture, and a failure stops the rest, so
  // the gloss may already be painted when an error is returned.
  int32_t rc = QBV_OK;
  if (h->lipGlossIntensity >= 1) {
    QBVAreaMask gloss{};
    rc = qbvOldLipGlossMask(h->pool, img, h->lipKeyPts, &gloss_lip, Intensity(h->lipGlossIntensity), &gloss);
    if (rc == QBV_OK && gloss.data) qbvImgColorByMask(img, &gloss, 0xF1E5FF, 256, 0);
    qbvAreaMaskRelease(h->pool, &gloss);
    if (rc != QBV_OK) return rc;
  }
  if (h->lipSmoothIntensity >= 1) {
    // The fourth argument scales with the lips' width: a rectangle 320 wide gives 5, one under 64
    // gives 0.
    rc = qbvImgSmoothByMask(h->pool, img, &lip, (lip.rect.right - lip.rect.left) / 64,
                            Intensity(h->lipSmoothIntensity));
    if (rc != QBV_OK) return rc;
  }
  if (h->lipStickIntensity >= 1)
    qbvImgColorByMask(img, &on_lips, h->lipStickColor, qbvLipLevel(h->lipStickIntensity),
                      QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL);
  return QBV_OK;
}

// The older build's lipstick: the lip line, then gloss, smoothing and colour in one routine.
int32_t OldLipStick(QBVHandle *h, QBVImage *img) {
  if (h->lipLineIntensity >= 1) {
    // The line's mask is kept in the handle between calls and built only when absent;
    // QBV_SetLipModel drops it.
    if (!h->mouthMask.data) {
      const int32_t rc = qbvCreateLipLineMask(h);
      if (rc != QBV_OK) return rc;
    }
    const QBVAreaMask line = ClipToImage(h->mouthMask, *img);
    if (h->mouthMask.data && !EmptyRect(line.rect))
      qbvImgColorByMask(img, &line, h->lipLineColor, qbvLipLevel(h->lipLineIntensity), QBV_MODE_MULTIPLY);
  }
  if (h->lipStickIntensity < 1 && h->lipGlossIntensity == 0 && h->lipSmoothIntensity < 1) return QBV_OK;
  int32_t rc = QBV_GetLipMask(h, nullptr);
  if (rc != QBV_OK) return rc;
  if (!h->lipMask.data) return QBV_OK;
  const QBVAreaMask lip = ClipToImage(h->lipMask, *img);
  if (EmptyRect(lip.rect)) return QBV_OK;
  // The colour only where the photo's pixels are lips (judged before the gloss): never on teeth,
  // the dark inside or a beard. The gloss keeps to the same lips with their highlights (as bright
  // and grey as a tooth) taken back.
  QBVAreaMask on_lips = lip, gloss_lip = lip;
  uint8_t *copy = nullptr, *gloss_copy = nullptr;
  // Smoothing alone runs through the whole lip mask, so the pixel judgement is skipped and both
  // masks stay equal to lip.
  if (h->lipStickIntensity >= 1 || h->lipGlossIntensity >= 1) {
    rc = qbvLipOnLipPixels(h->pool, img, &lip, &on_lips, &copy);
    if (rc != QBV_OK) return rc;
  }
  if (h->lipGlossIntensity >= 1) {
    // Needs on_lips already narrowed to the lip pixels, with the full mask as its outer bound.
    rc = qbvLipGlossArea(h->pool, &lip, &on_lips, &gloss_lip, &gloss_copy);
    if (rc != QBV_OK) {
      if (copy) MMemFree(h->pool, copy);
      return rc;
    }
  }
  rc = OldLipPaint(h, img, lip, gloss_lip, on_lips);
  if (gloss_copy) MMemFree(h->pool, gloss_copy);
  if (copy) MMemFree(h->pool, copy);
  return rc;
}

#endif

}  // namespace

extern "C" {

// Paints the lips with the handle's current settings. The mask is fetched or built first and cut
// to the image, then the gloss goes on, and the colour last, through the mask without the mouth's
// opening. No lip points is an error, whereas nothing to paint is success.
QBV_Result QBV_LipStick(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  const int32_t mode = LipModeOf(h);
  if (mode == 0) return QBV_ERR_NOT_SET;
#if QBV_OLD_LIPSTICK
  QBVImage old_img = QBV_TransToInteriorImgFmt(image);
  return OldLipStick(h, &old_img);
#else
  if (h->lipStickIntensity < 1 && h->lipGlossIntensity < 1 && h->lipSmoothIntensity < 1) return QBV_OK;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  int32_t rc = QBV_GetLipMask(h, nullptr);
  if (rc != QBV_OK) return rc;
  if (!h->lipMask.data) return QBV_OK;
  const QBVAreaMask lip = ClipToImage(h->lipMask, img);
  if (EmptyRect(lip.rect)) return QBV_OK;
  QBVPoint six[6];
#if QBV_HAS_LIP_CONTOUR
  rc = qbvTuneLipPtsToSix(h->lipPts, h->lipKeyPts, mode, h->outerLipCurveF.points, h->outerLipCurveF.count,
                          h->innerLipCurveF.points, h->innerLipCurveF.count, six);
  if (rc != QBV_OK) return rc;
#else
  for (int32_t i = 0; i < 6; ++i) six[i] = h->lipKeyPts[i];
#endif
#if QBV_HAS_LIP_GLOSS_MODEL
  if (h->lipGlossIntensity >= 1) {
    rc = qbvLipGloss(h->pool, &img, &lip, six, h->lipGlossIntensity, &h->lipGlossModel, &h->glossKeep);
    if (rc != QBV_OK) return rc;
  }
#endif
  // The colour keeps off the teeth and the inside of an open mouth.
  QBVAreaMask painted;
  uint8_t *copy;
  // Painted may share its data with the handle's lip mask, so only copy is freed after the colour,
  // never painted itself.
  rc = qbvLipOffOpening(h->pool, &lip, six, &painted, &copy);
  if (rc != QBV_OK) return rc;
  qbvLipStick(&img, &painted, h->lipStickColor, h->lipStickIntensity);
  if (copy) MMemFree(h->pool, copy);
  return QBV_OK;
#endif
}

// Stored as given, without a range check; limits are applied when painting. In qbvLipStick a level
// under 1 paints nothing and 150 acts like 100.
QBV_Result QBV_SetLipStickIntensity(QBVHandle *h, int32_t v) {
  if (!h) return QBV_ERR_PARAM;
  h->lipStickIntensity = v;
  return QBV_OK;
}
QBV_Result QBV_SetLipGlossIntensity(QBVHandle *h, int32_t v) {
  if (!h) return QBV_ERR_PARAM;
  h->lipGlossIntensity = v;
  return QBV_OK;
}
QBV_Result QBV_SetLipSmoothIntensity(QBVHandle *h, int32_t v) {
  if (!h) return QBV_ERR_PARAM;
  h->lipSmoothIntensity = v;
  return QBV_OK;
}
QBV_Result QBV_SetLipStickColor(QBVHandle *h, uint32_t c) {
  if (!h) return QBV_ERR_PARAM;
  h->lipStickColor = c;
  return QBV_OK;
}
QBV_Result QBV_SetLipLineColor(QBVHandle *h, uint32_t c) {
  if (!h) return QBV_ERR_PARAM;
  h->lipLineColor = c;
  return QBV_OK;
}
QBV_Result QBV_SetLipLineIntensity(QBVHandle *h, int32_t v) {
  if (!h) return QBV_ERR_PARAM;
  h->lipLineIntensity = v;
  return QBV_OK;
}

QBV_Result QBV_EnableAdaptiveLipMask(QBVHandle *h, int32_t enable) {
  if (!h) return QBV_ERR_PARAM;
  // A mask built under the other setting no longer fits.
  if ((h->adaptiveLipMask != 0) != (enable != 0)) qbvAreaMaskRelease(h->pool, &h->lipMask);
  h->adaptiveLipMask = enable;
  return QBV_OK;
}

// Gives the handle a copy of the caller's mask, in a buffer from the handle's own pool.
QBV_Result QBV_SetLipMask(QBVHandle *h, const QBVAreaMask *mask) {
  if (!h || !mask) return QBV_ERR_PARAM;
  // Handing the handle its own mask back must stop here, or the release below would free the data
  // about to be copied.
  if (mask->data && mask->data == h->lipMask.data) return QBV_OK;
  qbvAreaMaskRelease(h->pool, &h->lipMask);
  // A mask without data still removes the old one, although the call reports an error.
  if (!mask->data) return QBV_ERR_PARAM;
  const int32_t rc = qbvAreaMaskCreate(h->pool, &h->lipMask, &mask->rect);
  if (rc != QBV_OK) {
    qbvAreaMaskRelease(h->pool, &h->lipMask);
    return rc;
  }
  qbvAreaMaskCpy(mask, &h->lipMask);
  return QBV_OK;
}

// Takes a six-point model only, so it is refused while the handle holds the full contour.
QBV_Result QBV_SetLipModel(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  const int32_t mode = LipModeOf(h);
  if (mode == 0) return QBV_ERR_NOT_SET;
  if (mode == 3) return QBV_ERR_POINTS;
  if (model->pointCount != 6 || !model->points) return QBV_ERR_POINTS;
  // The struct is copied, but not the points it refers to, so the caller must keep them alive
  // while the model is in use.
  h->lipModel = *model;
  // Both masks belong to the previous model and must go before the new one is used.
  qbvAreaMaskRelease(h->pool, &h->lipMask);
  qbvAreaMaskRelease(h->pool, &h->mouthMask);
#if QBV_OLD_LIPSTICK
  // The older build builds the lip mask with the new model at once.
  return QBV_GetLipMask(h, nullptr);
#else
  return QBV_OK;
#endif
}

// Uses the key points and the model set earlier; area is written only on success.
QBV_Result QBV_GetLipArea(QBVHandle *h, QBVRect *area) {
  if (!h || !area) return QBV_ERR_PARAM;
  if (LipModeOf(h) == 0) return QBV_ERR_NOT_SET;
  if (h->lipModel.image.format == 0) return QBV_ERR_NO_MODEL;
  return qbvLipArea(h->lipKeyPts, &h->lipModel, area);
}

}  // extern "C"
