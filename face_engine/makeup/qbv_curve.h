// Curve builders of the makeup engine: the interpolating cubic through control points, the
// eye, lip and eyebrow contours made from it, and the small point helpers of the outline
// intake. Internal to the engine and its tests; never installed. Masks and effects build their
// contours with these (qbvReleaseCurve frees one, qbv_handle.cpp).
#ifndef OVANTIS_QBV_CURVE_H
#define OVANTIS_QBV_CURVE_H

#include <stdint.h>

#include "qbv_internal.h"

// Scales of a curve's coordinates: pixels, or fixed point with 15 fraction bits.
enum : int32_t { QBV_CURVE_PIXELS = 1, QBV_CURVE_Q15 = 32768 };

// Cubic Hermite pieces through n points, tangents from a tridiagonal system weighted by chord
// ratios, about one sample every four pixels of each piece's longer side; the point where two
// pieces meet appears twice. Writes a new pool array into *curve without freeing what it held.
// Fewer than 2 points give an empty curve. 0 or -201.
int32_t CreateBSpline(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve, int32_t scale);
// Ten Jacobi sweeps over a tridiagonal system; the solution replaces `rhs`. 0 or -201.
int32_t _MatrixSolve(MMemMgrHandle pool, float *rhs, int32_t n, const float *sub, const float *main_diag,
                     const float *super);

// Closed eye contour from corner, top, corner, bottom (n must be 4, else -1202), in pixels;
// `upper_count`, when given, receives the number of points of the upper lid part.
int32_t qbvCreateEyeCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve,
                          int32_t *upper_count);
// Closed lip contour from 7 points (corner, two top points around the top centre, corner, two
// bottom points) or 4 (corner, top, corner, bottom); any other n builds nothing and returns 0.
// Releases *curve first.
int32_t qbvCreateOuterLipCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve, int32_t scale);
int32_t qbvCreateInnerLipCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve, int32_t scale);
// Open eyebrow curve through start, middle, end (n must be 3, else -1202), in pixels.
int32_t qbvCreateEyebrowCurve(MMemMgrHandle pool, const QBVPoint *points, int32_t n, QBVCurve *curve);

// p moved along the perpendicular of the corner line a-b by the squared corner distance / 4096.
QBVPoint _PullDownEyePt(QBVPoint a, QBVPoint p, QBVPoint b);
// The rectangle bounding four points, right and bottom exclusive.
void _GetBoundRect(QBVRect *rect, const QBVPoint *four);

#endif  // OVANTIS_QBV_CURVE_H
