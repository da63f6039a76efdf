// Shape models of the alignment engine from labelled shapes: generalised Procrustes alignment
// (similarity: shift, scale, turn), the mean placed in a chosen frame, and principal components
// of the aligned shapes in that frame's units, in the stored layout of the table writer.
#pragma once

#include <vector>

#include "fa_table_writer.h"

namespace lumetta::train {

struct Pt2 {
  double x = 0, y = 0;
};
using Shape2 = std::vector<Pt2>;

// T(p) = (a x - b y + tx, b x + a y + ty).
struct Similarity2 {
  double a = 1, b = 0, tx = 0, ty = 0;
  Pt2 operator()(Pt2 p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
};

// The similarity T of least sum |T(from_i) - to_i|^2 (identity for coinciding `from` points).
Similarity2 FitSimilarity2(const Shape2 &from, const Shape2 &to);
Shape2 Apply(const Similarity2 &t, const Shape2 &s);

// Generalised Procrustes: every shape turned, scaled and shifted onto a common mean, the mean
// kept centred at the origin with unit root-sum-square size and in the orientation of the first
// shape. Returns the mean; `aligned` receives the aligned shapes.
Shape2 Procrustes(const std::vector<Shape2> &shapes, std::vector<Shape2> *aligned, int iterations = 20);

// Eigenvalues (descending) and unit eigenvectors (columns of `vectors`, row-major n x n) of a
// symmetric n x n matrix, by cyclic Jacobi rotations.
void SymmetricEigen(std::vector<double> matrix, int n, std::vector<double> *values, std::vector<double> *vectors);

// A stored shape model: `aligned` shapes already in the frame, their mean `mean`; covariance
// (1 / count) of the (x of all points, then y of all points) deviations, its first `modes`
// components.
fatables::ShapeModel ShapeModelFrom(const std::vector<Shape2> &aligned, const Shape2 &mean, int modes);

// Places the mean and the aligned shapes in a frame: the similarity that carries `mean` onto
// `target` (a shape of the same points in frame units) applied to both.
void PlaceInFrame(const Shape2 &target, Shape2 *mean, std::vector<Shape2> *aligned);

// The engine clamps each mode of a shape model to its limit factor times the square root of the
// mode's eigenvalue: a stiffer model of the same mean and modes has every eigenvalue times
// `factor` (0 < factor; 1 leaves it).
void ScaleVariance(fatables::ShapeModel *m, double factor);

// How far the offset (dx, dy) runs across a contour whose chord at the point goes from `a` to
// `b`: the offset's distance from the chord's direction (its length when the chord has none).
double AcrossContour(Pt2 a, Pt2 b, double dx, double dy);

}  // namespace lumetta::train
