// The regions lumetta_looks measures an effect in, from a face's 95 points (see README.md).
#ifndef LUMETTA_LOOKS_REGIONS_H
#define LUMETTA_LOOKS_REGIONS_H

#include <cstdint>
#include <vector>

#include "facedata.h"

namespace looks {

namespace fd = lumetta::facedata;

using Poly = std::vector<fd::PointF>;

// A line through the points passes through pixels it only partly covers, and the program edits
// YUYV, where the two pixels of a pair share their colour: the one-pixel rim along a region's
// outline is the effect's own edge. A colour region takes it in; a region it is cut from (the
// inner mouth) gives it up.
constexpr double kEdgePixel = 1.0;

// A liner's reach from the lid (its width and the soft edge), and the lashes' (upper lashes are
// up to about a sixth of the eye distance long).
constexpr double kLinerBand = 0.12, kLashBand = 0.18;

enum class Region { kLips, kMouth, kCheeks, kShadow, kLashLine, kUpperLashLine, kBrows, kEyes, kSkin, kFace, kSkinInterior };

bool Inside(const Poly &poly, double x, double y);
// Distance to a closed polygon's outline, and to an open polyline.
double EdgeDistance(const Poly &poly, double x, double y);
double OpenDistance(const Poly &line, double x, double y);
Poly Range(const fd::Points95 &p, int first, int last);
double EyeDistance(const fd::Points95 &p);
// The face outline, as the skin mask holds it.
Poly Outline(const fd::Points95 &p);
// Inside or on the one-pixel rim; inside and off it.
bool Grown(const Poly &poly, double x, double y);
bool Shrunk(const Poly &poly, double x, double y);

const char *RegionName(Region r);
// A per-pixel map (1 inside) of one face's region in a w x h picture; `band`: the lash line's
// reach from the lid in eye distances.
std::vector<uint8_t> RegionMap(const fd::Points95 &p, Region r, int w, int h, double band = kLinerBand);

// The neck below the jaw: in the face's own frame (across: the line of contour points 0 and 18;
// down: square to it, towards the chin, point 9), the pixels between contour points 6 and 12
// across that lie 0.15 to 0.6 eye distances below the jaw line (contour points 4 to 14).
std::vector<uint8_t> NeckMap(const fd::Points95 &p, int w, int h);

}  // namespace looks

#endif
