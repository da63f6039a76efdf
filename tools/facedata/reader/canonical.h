// The canonical face box: the one square every trainer cuts its windows from and the detector is
// trained to output. It is the square that carries the alignment's stage-1 mean face (in box
// units, 0 = left or top edge, 1 = right or bottom edge) onto a face's 95 points by least squares
// over translation and scale. Faces that only have four points (eye centres, nose tip, mouth
// centre) get it from a four-point template fitted on faces that have all 95.
#pragma once

#include <array>
#include <vector>

#include "facedata.h"

namespace lumetta::facedata {

// A square in photo pixels: x = left + side * u, y = top + side * v for box units (u, v).
struct SquareBox {
  double left = 0;
  double top = 0;
  double side = 0;
};

// The four points of a web-face label: left eye centre, right eye centre, nose tip, mouth centre.
using Points4 = std::array<PointF, 4>;

// The stage-1 mean face of the alignment engine, in box units.
const Points95& MeanFace();

// The square that maps model[i] (box units) onto points[i] with the least sum of squared
// distances; n >= 2 points that are not all equal in the model. side is 0 when the model points
// coincide or the fit turns the face over (side <= 0).
SquareBox FitSquare(const PointF* model, const PointF* points, int n);

// The canonical box of a face with 95 points.
SquareBox CanonicalBox(const Points95& points);

// The four web-face points derived from the 95 points: the means of the two 12-point eyes, the
// middle of the nose wings (67 and 70), and the mouth centre (x halfway between the corners 75
// and 81, y halfway between the lip centres 78 and 84).
Points4 FourFromPoints(const Points95& points);

// The four-point template in canonical-box units (fitted by FitFourTemplate on the labelled faces;
// the refit command is in tools/facedata/README.md).
const Points4& FourTemplate();

// The canonical box of a face with only the four points, through the template.
SquareBox CanonicalBoxFromFour(const Points4& four, const Points4& model = FourTemplate());

// The template that best predicts the canonical box from the four points: the mean of the four
// derived points of each face in its own canonical-box units. Empty input gives zeros.
Points4 FitFourTemplate(const std::vector<Points95>& faces);

// The square as {left, top, right, bottom} (right = left + side).
std::array<double, 4> Corners(const SquareBox& box);

// Overlap of two rectangles {left, top, right, bottom}: intersection area over union area.
double Iou(const std::array<double, 4>& a, const std::array<double, 4>& b);

}  // namespace lumetta::facedata
