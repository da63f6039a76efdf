// Where the eye cascade's training positives sit in the eye search's 68 x 68 windows.
//
// Window pixel j holds the sample of the grey crop G at X0 + j * a / 68 in the plain window and at
// X0 + (67 - j) * a / 68 in the mirrored one, so an eye at G column gx shows at e = (gx - X0) * 68 / a
// in the plain window and at 67 - e in the mirrored one. The search reports a hit box {hx, w} at
// the centre c = hx + 2 + w / 2, mapped to G as X0 + c * a / 68 (plain) or X0 + (68 - c) * a / 68
// (mirrored, the box taken back across the mirror by its edges). A positive whose c lies 0.5 px
// after the eye in both windows therefore has the same content in both and is reported at the same
// G column in both (0.5 px of the window after the eye); any other offset moves the two reports
// apart, and an x offset given in G pixels moves the two windows' positives apart.
#pragma once

namespace kpltrain {

struct EyeTarget {
  double x, y;  // window pixels: where the hit box's corner + (2, 1) + half its size should be
};

// The target for an eye at G position (gx, gy) in the window of a x b G pixels from (X0, Y0).
// `shiftY` (G pixels) moves the target down; the y reports are not mirrored, so a shift can take
// out the whole-pixel truncations of the search's mapping back.
inline EyeTarget EyeWindowTarget(double gx, double gy, int X0, int Y0, int a, int b, bool mirrored, double shiftY) {
  const double e = (gx - X0) * 68.0 / a;
  return {(mirrored ? 67.0 - e : e) + 0.5, (gy + shiftY - Y0) * 68.0 / b};
}

}  // namespace kpltrain
