// Warps of model images and masks onto the face: moving-least-squares and thin-plate-spline
// deformations by control points, and affine placement by three anchor points. Internal to the
// engine and its tests; never installed.
//
// Degenerate anchors (collinear or coincident points, a singular spline system) are refused with
// -1202 rather than warped through whatever a failed inversion leaves.
#ifndef OVANTIS_QBV_DEFORM_H
#define OVANTIS_QBV_DEFORM_H

#include <stdint.h>

#include "qbv_internal.h"

// Control-point warp modes.
enum : int32_t { QBV_MLS_AFFINE = 0, QBV_MLS_SIMILARITY = 1, QBV_MLS_RIGID = 2, QBV_WARP_TPS = 3 };

// Mask-warp methods of the three-point warps. The older build numbers them one higher (it has
// no thin-plate spline, and so no curve-guided entry of its own).
#if QBV_HAS_TPS
enum : int32_t { QBV_WARP_REDUCE = 3, QBV_WARP_SPLAT = 4, QBV_WARP_CURVE = 5 };
#else
enum : int32_t { QBV_WARP_REDUCE = 4, QBV_WARP_SPLAT = 5, QBV_WARP_CURVE = 6 };
#endif

// Warps `src` (BGR, RGB or Gray) so that every source point p[i] lands on target q[i], into a new
// image `out` (the caller releases it with qbvImgRelease) whose pixel (0, 0) lies at face
// position *origin. Pixels whose source position leaves the source keep `fill`. In the
// least-squares modes the pixels under the targets take the source pixels under p[i] exactly.
// 0; a mode above 3 does nothing (0, no image); -2 null arguments or n < 1; -101 another source
// format; -201; -1202 degenerate points (modes 0 and 3: all collinear; 1 and 2: all coincident).
int32_t qbvDeformation(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                       const QBVPoint *q, int32_t n, uint8_t fill, int32_t mode);
// The same with `grid` 4: the thin-plate spline (mode 3) is taken exactly at every fourth
// output column and row (the corners of 4 x 4 cells, counted from the output's origin) and
// its source positions interpolated bilinearly in between; the other modes and grid 1 map every
// pixel. -2 for a grid other than 1 or 4.
int32_t qbvDeformationGrid(MMemMgrHandle pool, const QBVImage *src, QBVImage *out, QBVPoint *origin, const QBVPoint *p,
                           const QBVPoint *q, int32_t n, uint8_t fill, int32_t mode, int32_t grid);
// Inverts an n x n row-major float matrix (source and destination may be the same): closed forms
// for 2 and 3, Gauss-Jordan with full pivoting up to 256. 0; -1202 for a singular matrix (the
// destination is then left unchanged for 2 and 3, partly eliminated beyond); -2 for n outside
// 1..256.
int32_t qbvMatrixInverse(const float *src, float *dst, int32_t n);

// The affine map (a, b, c, d, e, f) sending p[0..2] to q[0..2]: x' = ax + by + c, y' = dx + ey + f.
// 0, or -1202 when either triangle is degenerate (m untouched).
int32_t _SetLeftMatrix(const QBVPoint *p, const QBVPoint *q, float m[6]);
// A point and a rectangle carried by the map p -> q, rounded half up. Degenerate anchors give
// the point unchanged and an empty rectangle {0, 0, 0, 0}.
QBVPoint qbvDeformPtByThreePts(QBVPoint point, const QBVPoint *p, const QBVPoint *q);
QBVRect qbvDeformRectByThreePts(const QBVRect *rect, const QBVPoint *p, const QBVPoint *q);

// Combine functions: null writes, else the value stored is combine(existing, new).
// Direct backward bilinear warp of an area mask into another, both placed in face coordinates.
// 0 or -1202.
int32_t qbvDeformByThreePts_Arm(const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q, QBVAreaMask *dst,
                                QBVFun combine);
// The mask warp with its method (reduce first, splat, or direct). 0 (also for empty
// rectangles), -201, -1202.
int32_t qbvDeformMaskByThreePts(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                QBVAreaMask *dst, QBVFun combine, int32_t method);
// Image warp; source and destination placed at (sx, sy) and (dx, dy) in face coordinates, same
// format (-101 otherwise). Gray goes through the mask warp with `reduce` as the method.
int32_t qbvDeformImgByThreePts(MMemMgrHandle pool, const QBVImage *src, int32_t sx, int32_t sy, const QBVPoint *p,
                               const QBVPoint *q, QBVImage *dst, int32_t dx, int32_t dy, QBVFun combine,
                               int32_t reduce);
int32_t _DeformImgByThreePts_BGR_Bilinear(const QBVImage *src, int32_t sx, int32_t sy, const QBVPoint *p,
                                          const QBVPoint *q, QBVImage *dst, int32_t dx, int32_t dy);
// Creates *dst over the carried rectangle (left and top raised to 0), sets it to `fill` and warps
// into it. Method QBV_WARP_CURVE bends the mask by curves through the anchors instead.
int32_t qbvCreateMaskByThreePts(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                QBVAreaMask *dst, int32_t method, uint8_t fill);
int32_t qbvCreateImgByThreePts(MMemMgrHandle pool, const QBVImage *src, const QBVRect *src_rect, const QBVPoint *p,
                               const QBVPoint *q, QBVImage *out, QBVRect *out_rect, uint8_t fill, int32_t reduce);
#if QBV_HAS_TPS
int32_t _DeformMaskByThreePts_TPS(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                                  QBVAreaMask *dst, uint8_t fill);
#endif
// Mask-weighted box smoothing of an image inside the area mask's rectangle (which must lie in
// the image, else -1004). YUYV images go to the YUYV routine.
int32_t qbvImgSmoothByMask(MMemMgrHandle pool, QBVImage *image, const QBVAreaMask *mask, int32_t radius,
                           int32_t strength);

#endif  // OVANTIS_QBV_DEFORM_H
