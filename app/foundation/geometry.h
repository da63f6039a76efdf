// 2-D affine transforms on 3 x 3 matrices of doubles, integer and floating rectangles, the
// conversion between top-down integer rectangles and the bottom-up floating rectangles of drawing
// coordinates, and a few rectangle tests. No state; any thread.
//
// Matrices are nine doubles m0..m8 in row order acting on row vectors: (x, y) maps to
// (m0 x + m3 y + m6, m1 x + m4 y + m7); the third column (m2, m5, m8) is (0, 0, 1).
#ifndef LUMETTA_FOUNDATION_GEOMETRY_H
#define LUMETTA_FOUNDATION_GEOMETRY_H

#include <cstdint>

// The pi of these transforms; angles in degrees convert with it.
inline constexpr double kGeometryPi = 3.14159265358;

struct ZBRect {  // y grows downwards
  int32_t left, top, right, bottom;
};
struct ZBRectF {  // y grows upwards from the bottom of an image of height H
  float x, y, width, height;
};
struct ZBPoint {
  int32_t x, y;
};
struct ZBPointF {
  float x, y;
};
struct ZBPointD {
  double x, y;
};

extern const double kIdentityMatrix[9];

void SetIdentity(double *m);
// m = scale . rotation . translation: a point is scaled, then turned by `angle` radians (exact for
// multiples of a right angle), then moved.
void MakeTransform(double *m, double sx, double sy, double angle, double tx, double ty);
void MakeTransformDegrees(double *m, double sx, double sy, double degrees, double tx, double ty);
// out = a . b over the affine parts; out may be a or b.
void MultiplyMatrix(double *out, const double *a, const double *b);
void MultiplyMatrixInPlace(double *a, const double *b);
void TranslateMatrix(double *m, double dx, double dy);
void TransformPoint(double &x, double &y, const double *m);
void TransformPoint(ZBPointD &p, const double *m);
void TransformPoints(ZBPointD *points, int32_t count, const double *m);

// Bounds {minx, miny, maxx, maxy} of the corners (+-0.5, +-0.5) mapped by m; 1, or 0 for a null
// output.
int TransformedUnitSquareBounds(double *out, const double *m);
// Floor of left and top, ceiling of right and bottom of {left, top, right, bottom}.
void FloorCeilRect(ZBRect *out, const double *rect);
void TransformedUnitSquareIntBounds(ZBRect *out, const double *m);

// Inverts the n x n matrix `a` (row order) in place by Gauss-Jordan elimination with full
// pivoting. False, `a` unchanged, when it is singular or working memory cannot be had.
bool InvertMatrix(double *a, int n);

// out = T(-(w / 2), -(h / 2)) . [scale 1/sx, 1/sy, rotation by -degrees] . T(cx, cy), the inverse
// of the mapping NormalizeFaceRegion builds; x and y are not used.
void BuildInverseRotation(double cx, double cy, double sx, double sy, double degrees, double x, double y,
                          int32_t w, int32_t h, double *out);

// Maps the region {l, t, r, b} turned by `degrees` to a working rectangle of width 800, 400 or
// its own width (below 401), writes that rectangle, the mapping M, its inverse, and maps the face
// rectangle (in/out) through M. False, nothing written, for an empty region.
bool NormalizeFaceRegion(int32_t l, int32_t t, int32_t r, int32_t b, double degrees, ZBRect *working, double *M,
                         double *Minv, ZBRect *face);

void ScaleRect(int32_t factor, ZBRect *rect);
void ScalePoint(int32_t factor, ZBPoint *point);

// x = l, y = H - b, width = r - l, height = b - t.
void IntRectToFlippedFloatRect(int32_t l, int32_t t, int32_t r, int32_t b, ZBRectF *out, float H);
// For callers that pass top and bottom exchanged: y = H - t.
void IntRectToFlippedFloatRectFromTop(int32_t l, int32_t t, int32_t r, int32_t b, ZBRectF *out, float H);
void FlippedFloatRectToIntRect(float x, float y, float width, float height, ZBRect *out, float H);
void IntPointToFlippedFloat(int32_t x, int32_t y, ZBPointF *out, float H);
void FlippedFloatPointToInt(float x, float y, ZBPoint *out, float H);

// Fits (w, h) into the box keeping the aspect, with integer arithmetic; returns the scale. A zero
// size on either side returns 0 and changes nothing.
double FitSizeInBox(int32_t *w, int32_t *h, int32_t box_w, int32_t box_h);

// The smallest rectangle holding the points; the first point alone for a count below 1.
void GetPointsBoundingRect(ZBRect *out, const ZBPoint *points, int32_t count);
// Every edge within 1.
bool AreRectsNearlyEqual(const ZBRect &a, const ZBRect &b);
// The intersection covers at least 70 % of each rectangle.
bool RectsOverlapMostly(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                        int32_t b2);
void GetRectCenterF(float x, float y, float width, float height, ZBPointF *out);

#endif  // LUMETTA_FOUNDATION_GEOMETRY_H
