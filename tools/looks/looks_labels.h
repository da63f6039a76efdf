// Regions from hand labels: a per-pixel class picture (skin, hair, eyes, nose, lips, as drawn by
// hand) or 29 hand-placed points (brows, eyes, nose, mouth, chin), never from the program's own
// analysis. See README.md for how each region is cut from the classes.
#ifndef LUMETTA_LOOKS_LABELS_H
#define LUMETTA_LOOKS_LABELS_H

#include <array>
#include <cstdint>
#include <vector>

#include "looks_regions.h"

namespace looks {

enum Class : uint8_t {
  kBackground = 0,
  kSkinClass = 1,  // face, ears, neck
  kHair = 2,       // head hair, brows, beard
  kEye = 3,
  kNose = 4,
  kLip = 5,
  kInnerMouth = 6,  // teeth, tongue, the dark inside
  kBrow = 7,
  kUnknown = 255,  // not labelled
};

struct ClassMap {
  int w = 0, h = 0;
  std::vector<uint8_t> c;
};

// A class picture drawn in the six colours red (background), yellow (skin), dark red (hair),
// blue (eyes), cyan (nose) and green (lips); any other colour is unknown.
ClassMap ClassesFromPalette(const uint8_t *rgb, int w, int h);

// 29 points in the order: brow outer corners (left, right), brow inner corners (left, right), left
// brow top and bottom, right brow top and bottom, eye outer corners, eye inner corners, left eye
// top and bottom, right eye top and bottom, pupils, nose wings, nose tip, below the nose, mouth
// corners, upper lip top, upper lip bottom, lower lip top, lower lip bottom, chin. Lips, mouth,
// eyes and brows are closed by parabolas through their corners and middle points; skin is the
// points' hull grown by a quarter of the eye distance, less the features; the rest is unknown.
using Points29 = std::array<fd::PointF, 29>;
ClassMap ClassesFromPoints29(const Points29 &p, int w, int h);

struct LabelRegions {
  int w = 0, h = 0;
  double eye_distance = 0;  // between the eyes' centres (or five eye widths for one eye)
  double face_width = 0;    // 2.2 eye distances
  bool skin_complete = false;  // every pixel labelled: the share outside a skin region is known
  bool open_mouth = false;     // inner mouth at least a tenth of the lips
  bool teeth = false;          // the inner mouth shows bright pixels (set by the caller)
  std::vector<uint8_t> lips, mouth, cheeks, lids, lash, upper_lash, brows, eyes, skin, face, neck, all_skin, hair;
  const std::vector<uint8_t> &Of(Region r) const;
};

// `liner_band` and `lash_band`: the lash line's reach from the eye in eye distances.
LabelRegions RegionsFromClasses(const ClassMap &m, double liner_band = kLinerBand, double lash_band = kLashBand);

}  // namespace looks

#endif
