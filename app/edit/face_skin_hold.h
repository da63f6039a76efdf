// The skin of a face from its 95 points, and the hold of a whole-image pass's change to it.
#pragma once

#include <cstdint>

namespace face_skin {

// Keeps the change from `before` to `pixels` (packed YUYV, pitch 2 w, the same size) only on the
// skin of the faces: inside each face's outline (the contour, points 0 to 18, closed over the
// forehead by a half ellipse on the line of points 0 and 18 that reaches two brow-to-eye
// distances above the brows) and off its eyes, brows and lips. The change fades in over a band
// inside those edges; every pixel outside them gets its `before` value back, and so does the
// chroma of a pixel pair with a pixel outside. `points` holds 190 coordinates per face; faces
// with a point at (0, 0) have no outline and keep nothing.
void HoldToFaceSkin(const uint8_t *before, uint8_t *pixels, int32_t w, int32_t h, const int32_t *points,
                    int32_t faces);

// The weight of the change kept at image point (x, y), 0 to 1, for one face (as above, before
// the blending's rounding); 0 for a face without an outline.
double SkinWeight(const int32_t *points, double x, double y, double grid);

// The step, in pixels, of the grid the weights are computed on for a face of these points.
double GridStep(const int32_t *points);

}  // namespace face_skin
