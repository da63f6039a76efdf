// What lumetta_looks measures of an effect: a picture before and after it, and the face's regions
// from hand labels (see README.md).
#ifndef LUMETTA_LOOKS_MEASURE_H
#define LUMETTA_LOOKS_MEASURE_H

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "looks_labels.h"

namespace looks {

struct Lab {
  float L, a, b;
};
Lab ToLab(const uint8_t *rgb);
float DeltaE(const Lab &a, const Lab &b);

// The q-th quantile (0 to 1) of v, the value at index q x size (the last for q = 1); NaN for none.
double Percentile(std::vector<float> v, double q);

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::vector<Lab> lab;
};
void FillLab(Picture *p);
// The top-left w x h (the chain drops an odd last column).
void CropTo(Picture *p, int w, int h);
void CropRegions(LabelRegions *r, int w, int h);

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
};
// The face's square crop: its labelled face area's box grown to 1.35 times its larger side.
Box FaceCrop(const LabelRegions &r);
// An open mouth whose inside is at least 15 % bright and grey (L* over 55, chroma under 25).
bool ShowsTeeth(const Picture &p, const LabelRegions &r);

enum class EffectKind { kMakeup, kSkin, kSoftening, kWhitening, kShape };

struct EffectFigures {
  double median_de = 0;    // median delta E over the region
  double ink_de = NAN;     // median delta E over the region's pixels the effect covers
  double cover = NAN;      // share of the region's pixels it covers
  double outside = NAN;    // share of the summed change (dE >= 1) outside the allowed area
  double on_mouth = 0;     // share of it on the inner mouth
  double step = NAN;       // largest alpha step across 1 % of the face width
  double ink_l = NAN;      // darkest ink (0.5th percentile of L* after, where dE >= 3)
  double hair_l = NAN;     // darkest hair, brow or lash (0.5th percentile of L* before)
  double ink_margin = NAN; // ink_l - hair_l, for makeup that darkens
  std::string notes;       // softening's detail kept, whitening's L* of face and neck
};

// The pixels an effect covers: those whose change is at least kCovered of its 99th percentile
// over the face's crop (the effect's alpha, as the step measure takes it) and at least 1.
constexpr double kCovered = 0.1;

// The allowed area: the region for makeup, every labelled skin and feature pixel for skin-wide
// effects (unknown without a full class picture), none for the shape effects.
EffectFigures MeasureEffect(const Picture &before, const Picture &after, const LabelRegions &r, Region region,
                            EffectKind kind);

// The largest alpha step across `d` pixels inside `box`: alpha is the change (a delta E picture,
// blurred with sigma d / 2) over its 99th percentile there; NaN when that percentile is under 2.
double AlphaStep(const std::vector<float> &change, int w, int h, const Box &box, int d);

// Standard deviation of a plane in the bands under 1.5, 1.5-4 and 4-10 pixels over a region.
std::array<double, 3> Bands(const std::vector<float> &L, int w, int h, const std::vector<uint8_t> &region);
std::vector<float> Blur(const std::vector<float> &src, int w, int h, double sigma);

// Fine detail kept by a whole style: the standard deviation of L* less its Gaussian blur of sigma
// `fine` (the photo's own finest band), after over before, in the skin interior and in each
// feature; NaN where a region has too few pixels.
struct DetailFigures {
  double skin = NAN;                                   // skin at least 4.5 pixels from anything else
  double skin_texture = NAN;                           // the same by the median of |band| (texture, not edges)
  double eyes = NAN, brows = NAN, lips = NAN, hair = NAN;
};
DetailFigures DetailKept(const Picture &before, const Picture &after, const LabelRegions &r, double fine);
// The pixels of a map at least r pixels from any pixel outside it.
std::vector<uint8_t> Eroded(const std::vector<uint8_t> &m, int w, int h, double r);

}  // namespace looks

#endif
