/*
 * Derives a square face box from landmarks by fitting a template, given in units of the box, to
 * them with one scale and a shift, but no rotation. CanonicalBox fits all 95 points of the mean
 * face; CanonicalBoxFromFour does the same with four points, for which FitFourTemplate can average
 * a template out of full faces. Corners and Iou then serve to compare boxes.
 */
#include "canonical.h"

#include <algorithm>

namespace lumetta::facedata {

namespace {

PointF Mean(const Points95& p, int first, int count) {
  PointF m;
  for (int i = first; i < first + count; ++i) m.x += p[i].x, m.y += p[i].y;
  return {m.x / count, m.y / count};
}

}  // namespace

// Coordinates are fractions of the box side from its top left corner. Points may lie outside the
// box: index 9 has y 1.038. The order must stay that of the labelled points, since the fit pairs
// them by index.
const Points95& MeanFace() {
  static const Points95 face = {{
      {0.082511, 0.301725}, {0.081832, 0.422636}, {0.088127, 0.535598}, {0.105435, 0.649108}, {0.137790, 0.755536},
      {0.187716, 0.846852}, {0.251203, 0.921153}, {0.324540, 0.980215}, {0.410829, 1.022014}, {0.510659, 1.038195},
      {0.610640, 1.022186}, {0.697164, 0.980570}, {0.770739, 0.921683}, {0.834473, 0.847475}, {0.884626, 0.756215},
      {0.917115, 0.649706}, {0.934499, 0.536040}, {0.940851, 0.422905}, {0.940283, 0.301811}, {0.187459, 0.219880},
      {0.243704, 0.175273}, {0.302379, 0.167289}, {0.361670, 0.177210}, {0.391133, 0.195813}, {0.420596, 0.214415},
      {0.388765, 0.216253}, {0.356933, 0.218091}, {0.300193, 0.213252}, {0.246756, 0.215404}, {0.600398, 0.214241},
      {0.659577, 0.177070}, {0.718945, 0.167145}, {0.777760, 0.175170}, {0.805944, 0.197498}, {0.834128, 0.219826},
      {0.804373, 0.217530}, {0.774618, 0.215234}, {0.721043, 0.213085}, {0.664196, 0.217917}, {0.236892, 0.310143},
      {0.256316, 0.295709}, {0.275740, 0.281275}, {0.318812, 0.271262}, {0.361204, 0.281796}, {0.380243, 0.296682},
      {0.399281, 0.311567}, {0.379599, 0.319219}, {0.359917, 0.326870}, {0.317941, 0.332023}, {0.276619, 0.327341},
      {0.256756, 0.319406}, {0.622007, 0.311471}, {0.641075, 0.296585}, {0.660142, 0.281699}, {0.702575, 0.271168},
      {0.745676, 0.281200}, {0.765134, 0.295639}, {0.784592, 0.310077}, {0.764682, 0.318691}, {0.744771, 0.327304},
      {0.703386, 0.331985}, {0.661370, 0.326793}, {0.641689, 0.319132}, {0.462152, 0.289308}, {0.457749, 0.367113},
      {0.445482, 0.439576}, {0.398478, 0.489254}, {0.397041, 0.558696}, {0.479899, 0.583084}, {0.540759, 0.583086},
      {0.623915, 0.558634}, {0.622466, 0.489186}, {0.575323, 0.439639}, {0.563158, 0.367099}, {0.558888, 0.289283},
      {0.334151, 0.715585}, {0.390739, 0.688742}, {0.447218, 0.676776}, {0.510525, 0.676754}, {0.573958, 0.676781},
      {0.630642, 0.688764}, {0.687345, 0.715650}, {0.633354, 0.766606}, {0.578084, 0.794580}, {0.510498, 0.805551},
      {0.442977, 0.794528}, {0.387838, 0.766507}, {0.378751, 0.720469}, {0.444605, 0.708583}, {0.510565, 0.709225},
      {0.576658, 0.708597}, {0.642690, 0.720513}, {0.578281, 0.745126}, {0.510562, 0.752766}, {0.442989, 0.745110},
  }};
  return face;
}

// Least squares in closed form: the scale is the covariance of model and points over the spread of
// the model, both about their means. Model (0,0), (1,1) and points (10,20), (30,40) give cross 20
// and spread 1, so side 20, left 10 and top 20. When no fit is possible the default box is
// returned.
SquareBox FitSquare(const PointF* model, const PointF* points, int n) {
  SquareBox box;
  if (n < 2) return box;
  PointF mm, pm;
  for (int i = 0; i < n; ++i) {
    mm.x += model[i].x, mm.y += model[i].y;
    pm.x += points[i].x, pm.y += points[i].y;
  }
  mm = {mm.x / n, mm.y / n};
  pm = {pm.x / n, pm.y / n};
  double cross = 0, spread = 0;
  for (int i = 0; i < n; ++i) {
    const double dx = model[i].x - mm.x, dy = model[i].y - mm.y;
    cross += dx * (points[i].x - pm.x) + dy * (points[i].y - pm.y);
    spread += dx * dx + dy * dy;
  }
  // Zero when all model points coincide; the negated test also stops NaN.
  if (!(spread > 0)) return box;
  const double s = cross / spread;
  // Points that coincide, or are turned upside down against the model, give no positive scale.
  if (!(s > 0)) return box;
  box.side = s;
  // The corner is where the model's origin lands.
  box.left = pm.x - s * mm.x;
  box.top = pm.y - s * mm.y;
  return box;
}

SquareBox CanonicalBox(const Points95& points) {
  return FitSquare(MeanFace().data(), points.data(), kPointCount);
}

// Two eye means, the midpoint of points 67 and 70, and a centre with x from the side points 75 and
// 81 but y from the upper and lower points 78 and 84. On the mean face that last one is about
// (0.511, 0.741).
Points4 FourFromPoints(const Points95& p) {
  return {Mean(p, 39, 12), Mean(p, 51, 12), PointF{(p[67].x + p[70].x) / 2, (p[67].y + p[70].y) / 2},
          PointF{(p[75].x + p[81].x) / 2, (p[78].y + p[84].y) / 2}};
}

// Same order and box units as the normalised output of FourFromPoints.
const Points4& FourTemplate() {
  static const Points4 model = {{
      {0.323662, 0.306269}, {0.705793, 0.294829}, {0.518781, 0.583940}, {0.518781, 0.754940},
  }};
  return model;
}

SquareBox CanonicalBoxFromFour(const Points4& four, const Points4& model) {
  return FitSquare(model.data(), four.data(), 4);
}

// Each face is first expressed in its own 95-point box, so large and small faces weigh the same: x
// 150 in a box with left 100 and side 200 counts as 0.25. Faces without a fit are skipped; if none
// remain the result is all zeros, which FitSquare cannot fit.
Points4 FitFourTemplate(const std::vector<Points95>& faces) {
  Points4 sum{};
  int n = 0;
  for (const Points95& f : faces) {
    const SquareBox b = CanonicalBox(f);
    if (!(b.side > 0)) continue;
    const Points4 four = FourFromPoints(f);
    for (int i = 0; i < 4; ++i) {
      sum[i].x += (four[i].x - b.left) / b.side;
      sum[i].y += (four[i].y - b.top) / b.side;
    }
    ++n;
  }
  if (n > 0)
    for (PointF& p : sum) p = {p.x / n, p.y / n};
  return sum;
}

std::array<double, 4> Corners(const SquareBox& box) {
  return {box.left, box.top, box.left + box.side, box.top + box.side};
}

// Boxes are left, top, right, bottom, as Corners returns them. [0,0,10,10] and [5,0,15,10] share
// 50 of 150, giving 1/3.
double Iou(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const double h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  // Both extents are tested, as two negative ones would multiply to a positive overlap.
  if (!(w > 0 && h > 0)) return 0;
  const double inter = w * h;
  const double uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace lumetta::facedata
