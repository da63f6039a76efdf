// 3 x 3 matrices of render transforms (QuiMatrix) and the affine toolkit over plain arrays used
// for image tiles and rectangles (LEMatrix). Points are row vectors: (x', y', w) = (x, y, 1) x M;
// M31 and M32 translate, M13 and M23 are the perspective terms; A x B applies A first.
//
// Public header. Plain arithmetic, no allocation except InverseMatrix's pivot arrays.
#ifndef QUINDLE_QUIMATRIX_H
#define QUINDLE_QUIMATRIX_H

#include "quindle/QuiBase.h"

namespace PubQuindle {

struct QUINDLE_API QuiMatrix {
  double m11, m12, m13, m21, m22, m23, m31, m32, m33;

  // out = a x b (out must be neither a nor b).
  static void Multiply(const QuiMatrix &a, const QuiMatrix &b, QuiMatrix &out);
  // The inverse into `out` and true, or false with `out` untouched when m cannot be inverted
  // (an exact zero determinant or one that is not finite).
  static signed char Inverse(const QuiMatrix &m, QuiMatrix &out);
  // The point through the matrix with the division by w; false (point untouched) when w is 0.
  signed char TransformPoint(DPOINT &p) const;
};

extern QUINDLE_API const QuiMatrix matIdentity;

// Translation, rotation (degrees, clockwise in y-down coordinates), scale.
QUINDLE_API QuiMatrix QuiTranslation(double x, double y);
QUINDLE_API QuiMatrix QuiRotation(double degrees);

namespace LEMatrix {

typedef double Mat3[3][3];

extern QUINDLE_API const Mat3 defTMap;
extern QUINDLE_API const DPOINT defPoint[4];

QUINDLE_API void LoadIdentity(Mat3 m);
// Inverts an n x n matrix (n*n doubles, row order) by Gauss-Jordan with full pivoting. Works on a
// copy: on failure (a pivot below the precision of 1.0, or no memory) `a` is left as it was.
QUINDLE_API signed char InverseMatrix(double *a, int n);
// Affine products: columns 0 and 1, out[0][2] = out[1][2] = 0, out[2][2] = 1.
QUINDLE_API void MultMatrix(Mat3 a, const Mat3 b);
QUINDLE_API void MultMatrix(Mat3 out, const Mat3 a, const Mat3 b);
// (x, y) through the affine part, without division.
QUINDLE_API void CalcPoint(double &x, double &y, const Mat3 m);
QUINDLE_API void CalcPoint(DPOINT &p, const Mat3 m);
// (x, y) through the inverse of m (computed on a copy); false and (x, y) untouched when m cannot
// be inverted.
QUINDLE_API signed char CalcOrigin(double &x, double &y, const Mat3 m);
QUINDLE_API signed char CalcDRectBounds(DRect *out, const Mat3 m);
QUINDLE_API signed char CalcDRectBounds(DRect *out, const DRect &in, const Mat3 m);
QUINDLE_API signed char CalcRectBounds(RECT *out, const Mat3 m);
QUINDLE_API signed char CalcRectBounds(RECT *out, const RECT &in, const Mat3 m);
QUINDLE_API signed char DRect2Rect(RECT *out, const DRect &in);
// a = b^-1 x a, or out = b^-1 x a; false and nothing written when b cannot be inverted.
QUINDLE_API signed char LeftDivide(Mat3 a, const Mat3 b);
QUINDLE_API signed char LeftDivide(Mat3 out, const Mat3 a, const Mat3 b);
// a = a x b^-1, or out = a x b^-1.
QUINDLE_API signed char RightDivide(Mat3 a, const Mat3 b);
QUINDLE_API signed char RightDivide(Mat3 out, const Mat3 a, const Mat3 b);
QUINDLE_API void Offset(Mat3 m, double dx, double dy);
// Whole degrees 0..359.
QUINDLE_API long Radian2Degree(double radians);
QUINDLE_API double Radian2DDegree(double radians);
// Scale, rotate (radians, or whole degrees), skew and translate.
QUINDLE_API void CalcRTransform(Mat3 m, double sx, double sy, double angle, double tx, double ty, double skew);
QUINDLE_API void CalcATransform(Mat3 m, double sx, double sy, int64_t angle, double tx, double ty, int64_t skew);
// The rectangle in the unit square of a w x h image, centred by the matrix's linear part.
QUINDLE_API void TransformRect(double w, double h, const RECT *in, RECT *out, const Mat3 m);

}  // namespace LEMatrix

}  // namespace PubQuindle

#endif
