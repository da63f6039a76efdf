// The face outline intake: point groups picked from 95, 26 or 16 feature points, compared with
// what the handle holds so that only the curves and masks of a changed group are dropped; the
// curve getters that build those caches on demand; the lip key point exchange.
//
// Whatever was built from an old state goes with it: a lip mode change drops the fixed-point
// lip curves and the mouth mask too, and eye rectangles that change (also from 16 points) drop
// the eye records, circles and iris masks derived from them.
#include "qbv_curve.h"

namespace {

QBVPoint Mid(QBVPoint a, QBVPoint b) { return QBVPoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; }
// a moved 1/16 of the way toward b, truncating toward zero.
QBVPoint Toward16(QBVPoint a, QBVPoint b) { return QBVPoint{a.x + (b.x - a.x) / 16, a.y + (b.y - a.y) / 16}; }

void DropEyeCaches(QBVHandle *h, int i) {
  qbvReleaseCurve(h->pool, &h->eyeCurve[i]);
  qbvAreaMaskRelease(h->pool, &h->eyeMask[i]);
  if (h->irisCircles) {
    MMemFree(h->pool, h->irisCircles);
    h->irisCircles = nullptr;
  }
  h->irisCirclesGiven = 0;
}

#if QBV_HAS_LIP_CONTOUR
void DropLipCaches(QBVHandle *h) {
  qbvAreaMaskRelease(h->pool, &h->lipMask);
  qbvAreaMaskRelease(h->pool, &h->mouthMask);
  qbvReleaseCurve(h->pool, &h->innerLipCurve);
  qbvReleaseCurve(h->pool, &h->outerLipCurve);
  qbvReleaseCurve(h->pool, &h->innerLipCurveF);
  qbvReleaseCurve(h->pool, &h->outerLipCurveF);
}
#endif

// New eye rectangles: when either differs, what iris detection derived from the old ones goes.
void StoreEyeRects(QBVHandle *h, const QBVRect rect[2]) {
  auto same = [](const QBVRect &a, const QBVRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  if (!same(rect[0], h->eyeRect[0]) || !same(rect[1], h->eyeRect[1])) {
    if (h->eyeData) {
      ReleaseBothEyeData(h->pool, h->eyeData);
      MMemFree(h->pool, h->eyeData);
      h->eyeData = nullptr;
    }
    if (h->irisCircles && !h->irisCirclesGiven) {
      MMemFree(h->pool, h->irisCircles);
      h->irisCircles = nullptr;
    }
    if (h->irisMasks) {
      ReleaseBothIrisMask(h->pool, h->irisMasks);
      MMemFree(h->pool, h->irisMasks);
      h->irisMasks = nullptr;
    }
  }
  h->eyeRect[0] = rect[0];
  h->eyeRect[1] = rect[1];
}

#if QBV_HAS_LIP_CONTOUR
void StoreEyes(QBVHandle *h, const QBVPoint eyes[2][4]) {
  for (int i = 0; i < 2; ++i)
    if (!qbvIsSameFeaturePts(eyes[i], h->eyePts[i], 4)) DropEyeCaches(h, i);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) h->eyePts[i][k] = eyes[i][k];
  h->eyePtsValid = 1;
  QBVRect rect[2];
  _GetBoundRect(&rect[0], h->eyePts[0]);
  _GetBoundRect(&rect[1], h->eyePts[1]);
  StoreEyeRects(h, rect);
}
#endif

void Outline95(QBVHandle *h, const QBVPoint *P) {
  h->browPts[0][0] = P[19], h->browPts[0][1] = Mid(P[21], P[26]), h->browPts[0][2] = P[24];
  h->browPts[1][0] = P[29], h->browPts[1][1] = Mid(P[32], P[37]), h->browPts[1][2] = P[34];
  h->browPtsValid = 1;
  const QBVPoint eyes[2][4] = {{Toward16(P[39], P[45]), P[42], P[45], P[48]},
                               {P[51], P[54], Toward16(P[57], P[51]), P[60]}};
  // The eyes first without their rectangles: the rectangles come last, as a change of them
  // also concerns the iris records of both eyes.
  for (int i = 0; i < 2; ++i)
    if (!qbvIsSameFeaturePts(eyes[i], h->eyePts[i], 4)) DropEyeCaches(h, i);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) h->eyePts[i][k] = eyes[i][k];
  h->eyePtsValid = 1;
  const QBVPoint cheeks[2][3] = {{P[3], P[39], P[75]}, {P[15], P[57], P[81]}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) h->cheekPts[i][k] = cheeks[i][k];
  const QBVPoint keys[6] = {P[75], P[78], P[81], P[84], P[89], P[93]};
#if QBV_HAS_LIP_CONTOUR
  const QBVPoint contour[7] = {P[3], P[5], P[7], P[9], P[11], P[13], P[15]};
  if (!qbvIsSameFeaturePts(contour, h->contourPts, 7)) qbvReleaseCurve(h->pool, &h->cheekCurve);
  for (int k = 0; k < 7; ++k) h->contourPts[k] = contour[k];
  h->contourValid = 1;
  if (h->lipMode == 0) h->lipMode = 2;
  if (h->lipMode == 2 && !qbvIsSameFeaturePts(keys, h->lipKeyPts, 6)) DropLipCaches(h);
  for (int k = 0; k < 6; ++k) h->lipKeyPts[k] = keys[k];
  const int lip[14] = {75, 77, 78, 79, 81, 83, 85, 87, 88, 89, 90, 91, 92, 94};
  QBVPoint lips[14];
  for (int k = 0; k < 14; ++k) lips[k] = P[lip[k]];
  if (h->lipMode == 3 && !qbvIsSameFeaturePts(lips, h->lipPts, 14)) DropLipCaches(h);
  for (int k = 0; k < 14; ++k) h->lipPts[k] = lips[k];
#else
  if (!h->lipKeyPtsValid || !qbvIsSameFeaturePts(keys, h->lipKeyPts, 6)) {
    qbvAreaMaskRelease(h->pool, &h->lipMask);
    qbvAreaMaskRelease(h->pool, &h->mouthMask);
  }
  for (int k = 0; k < 6; ++k) h->lipKeyPts[k] = keys[k];
  h->lipKeyPtsValid = 1;
#endif
  QBVRect rect[2];
  _GetBoundRect(&rect[0], h->eyePts[0]);
  _GetBoundRect(&rect[1], h->eyePts[1]);
  StoreEyeRects(h, rect);
}

#if QBV_HAS_LIP_CONTOUR
void Outline26(QBVHandle *h, const QBVPoint *P) {
  h->browPtsValid = 0;
  const QBVPoint eyes[2][4] = {{P[4], P[22], P[6], P[23]}, {P[8], P[24], P[10], P[25]}};
  StoreEyes(h, eyes);
  h->contourValid = 0;
  qbvReleaseCurve(h->pool, &h->cheekCurve);
  h->lipMode = 0;
  DropLipCaches(h);
}
#endif

// Eye rectangle from two corner points, x and y ranges from the smaller to the larger plus one
// (the older build takes the x range in the order given).
QBVRect CornerRect(QBVPoint a, QBVPoint b) {
  const int32_t y0 = a.y < b.y ? a.y : b.y, y1 = a.y < b.y ? b.y : a.y;
#if QBV_HAS_LIP_CONTOUR
  const int32_t x0 = a.x < b.x ? a.x : b.x, x1 = a.x < b.x ? b.x : a.x;
#else
  const int32_t x0 = a.x, x1 = b.x;
#endif
  return QBVRect{x0, y0, x1 + 1, y1 + 1};
}

void Outline16(QBVHandle *h, const QBVPoint *P) {
  h->browPtsValid = 0;
  const QBVPoint cheeks[2][3] = {{P[12], P[0], P[8]}, {P[13], P[7], P[10]}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) h->cheekPts[i][k] = cheeks[i][k];
  h->eyePtsValid = 0;
  DropEyeCaches(h, 0);
  DropEyeCaches(h, 1);
#if QBV_HAS_LIP_CONTOUR
  h->contourValid = 0;
  qbvReleaseCurve(h->pool, &h->cheekCurve);
  h->lipMode = 0;
  DropLipCaches(h);
#else
  h->lipKeyPtsValid = 0;
#endif
  const QBVRect rect[2] = {CornerRect(P[0], P[3]), CornerRect(P[4], P[7])};
  StoreEyeRects(h, rect);
}

// Copies a built curve record out to a caller's record, when given.
void CopyOut(QBVCurve *out, const QBVCurve &c) {
  if (out) *out = c;
}

#if QBV_HAS_LIP_CONTOUR
// Builds the pair of lip curves of the current mode at `scale` where they are empty.
int32_t BuildLipCurves(QBVHandle *h, QBVCurve *outer, QBVCurve *inner, int32_t scale) {
  if (h->lipMode == 0) return QBV_ERR_NOT_SET;
  if (h->lipMode != 2 && h->lipMode != 3) return QBV_ERR_UNSUPPORTED;
  QBVPoint o[7], in[7];
  int32_t n;
  if (h->lipMode == 3) {
    n = 7;
    for (int k = 0; k < 7; ++k) o[k] = h->lipPts[k], in[k] = h->lipPts[7 + k];
  } else {
    n = 4;
    for (int k = 0; k < 4; ++k) o[k] = h->lipKeyPts[k];
    in[0] = h->lipKeyPts[0], in[1] = h->lipKeyPts[4], in[2] = h->lipKeyPts[2], in[3] = h->lipKeyPts[5];
  }
  int32_t rc = QBV_OK;
  if (outer->count < 1) rc = qbvCreateOuterLipCurve(h->pool, o, n, outer, scale);
  if (rc == QBV_OK && inner->count < 1) rc = qbvCreateInnerLipCurve(h->pool, in, n, inner, scale);
  return rc;
}
#endif

}  // namespace

void qbvStoreEyeRects(QBVHandle *h, const QBVRect rect[2]) { StoreEyeRects(h, rect); }

extern "C" {

QBV_Result QBV_SetInputFaceOutline(QBVHandle *h, const QBVPoint *points, int32_t count) {
  if (!h || !points) return QBV_ERR_PARAM;
  switch (count) {
    case 95: Outline95(h, points); return QBV_OK;
#if QBV_HAS_LIP_CONTOUR
    case 26: Outline26(h, points); return QBV_OK;
#endif
    case 16: Outline16(h, points); return QBV_OK;
    default: return QBV_ERR_POINTS;
  }
}

QBV_Result QBV_GetEyeCurve(QBVHandle *h, QBVCurve *first, QBVCurve *second) {
  if (!h) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  QBVCurve *outs[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (!outs[i]) continue;
    if (!h->eyeCurve[i].points) {
      const int32_t rc = qbvCreateEyeCurve(h->pool, h->eyePts[i], 4, &h->eyeCurve[i], &h->eyeCurveUpperCount[i]);
      if (rc != QBV_OK) return rc;
    }
    CopyOut(outs[i], h->eyeCurve[i]);
  }
  return QBV_OK;
}

QBV_Result QBV_GetEyebrowCurve(QBVHandle *h, QBVCurve *first, QBVCurve *second) {
  if (!h) return QBV_ERR_PARAM;
  if (!h->browPtsValid) return QBV_ERR_NOT_SET;
  QBVCurve *outs[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (!outs[i]) continue;
    qbvReleaseCurve(h->pool, &h->browCurve[i]);
    const int32_t rc = qbvCreateEyebrowCurve(h->pool, h->browPts[i], 3, &h->browCurve[i]);
    if (rc != QBV_OK) return rc;
    CopyOut(outs[i], h->browCurve[i]);
  }
  return QBV_OK;
}

#if QBV_HAS_LIP_CONTOUR

QBV_Result QBV_GetCheekCurve(QBVHandle *h, QBVCurve *curve) {
  if (!h) return QBV_ERR_PARAM;
  if (!h->contourValid) return QBV_ERR_NOT_SET;
  if (!curve) return QBV_OK;
  if (h->cheekCurve.count < 1) {
    const int32_t rc = CreateBSpline(h->pool, h->contourPts, 7, &h->cheekCurve, QBV_CURVE_PIXELS);
    if (rc != QBV_OK) return rc;
  }
  *curve = h->cheekCurve;
  return QBV_OK;
}

QBV_Result QBV_GetLipCurve(QBVHandle *h, QBVCurve *outer, QBVCurve *inner) {
  if (!h) return QBV_ERR_PARAM;
  const int32_t rc = BuildLipCurves(h, &h->outerLipCurve, &h->innerLipCurve, QBV_CURVE_PIXELS);
  if (rc != QBV_OK) return rc;
  CopyOut(outer, h->outerLipCurve);
  CopyOut(inner, h->innerLipCurve);
  return QBV_OK;
}

QBV_Result QBV_GetFloatLipCurve(QBVHandle *h, QBVCurve *outer, QBVCurve *inner) {
  if (!h) return QBV_ERR_PARAM;
  const int32_t rc = BuildLipCurves(h, &h->outerLipCurveF, &h->innerLipCurveF, QBV_CURVE_Q15);
  if (rc != QBV_OK) return rc;
  CopyOut(outer, h->outerLipCurveF);
  CopyOut(inner, h->innerLipCurveF);
  return QBV_OK;
}

QBV_Result QBV_GetLipKeyPts(QBVHandle *h, QBVPointList *first, QBVPointList *second, int32_t mode) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  if (mode == 3) {
    for (int k = 0; k < 14; ++k) h->lipKeyOut[k] = h->lipPts[k];
    *first = QBVPointList{h->lipKeyOut, 7};
    *second = QBVPointList{h->lipKeyOut + 7, 7};
  } else if (mode == 2) {
    for (int k = 0; k < 6; ++k) h->lipKeyOut[k] = h->lipKeyPts[k];
    *first = QBVPointList{h->lipKeyOut, 4};
    *second = QBVPointList{h->lipKeyOut + 4, 2};
  } else {
    return QBV_ERR_UNSUPPORTED;
  }
  return QBV_OK;
}

QBV_Result QBV_SetLipKeyPts(QBVHandle *h, QBVPointList *first, QBVPointList *second, int32_t mode) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  const QBVPoint *src;
  int32_t n0, n1;
  if (mode == 3) src = h->lipPts, n0 = 7, n1 = 7;
  else if (mode == 2) src = h->lipKeyPts, n0 = 4, n1 = 2;
  else return QBV_ERR_UNSUPPORTED;
  if (first->count != n0 || second->count != n1) return QBV_ERR_UNSUPPORTED;
  if (!first->points || !second->points) return QBV_ERR_PARAM;
  bool changed = false;
  // The caller's lists receive the handle's points of the mode where they differ.
  if (!qbvIsSameFeaturePts(first->points, src, n0)) {
    for (int k = 0; k < n0; ++k) first->points[k] = src[k];
    changed = true;
  }
  if (!qbvIsSameFeaturePts(second->points, src + n0, n1)) {
    for (int k = 0; k < n1; ++k) second->points[k] = src[n0 + k];
    changed = true;
  }
  if (h->lipMode != mode) h->lipMode = mode;
  else if (!changed) return QBV_OK;
  DropLipCaches(h);
  return QBV_OK;
}

QBV_Result QBV_AutoTuneOutlinePts(void *, QBVPoint *points, int32_t count) {
  if (count != 95 || !points) return QBV_OK;
  points[48] = _PullDownEyePt(points[39], points[48], points[45]);
  points[60] = _PullDownEyePt(points[51], points[60], points[57]);
  return QBV_OK;
}

#else  // the older build: lip curves from the six key points, built on every request

QBV_Result QBV_GetLipCurve(QBVHandle *h, QBVCurve *outer, QBVCurve *inner) {
  if (!h) return QBV_ERR_PARAM;
  if (!h->lipKeyPtsValid) return QBV_ERR_NOT_SET;
  const QBVPoint o[4] = {h->lipKeyPts[0], h->lipKeyPts[1], h->lipKeyPts[2], h->lipKeyPts[3]};
  const QBVPoint in[4] = {h->lipKeyPts[0], h->lipKeyPts[4], h->lipKeyPts[2], h->lipKeyPts[5]};
  int32_t rc = qbvCreateOuterLipCurve(h->pool, o, 4, &h->outerLipCurve, QBV_CURVE_PIXELS);
  if (rc == QBV_OK) rc = qbvCreateInnerLipCurve(h->pool, in, 4, &h->innerLipCurve, QBV_CURVE_PIXELS);
  if (rc != QBV_OK) return rc;
  CopyOut(outer, h->outerLipCurve);
  CopyOut(inner, h->innerLipCurve);
  return QBV_OK;
}

#endif

}  // extern "C"
