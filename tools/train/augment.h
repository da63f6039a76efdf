// Augmentation shared by the trainers: left-right mirror with the 95-point permutation, in-plane
// roll, box jitter, photometric changes, and the replay of a sharp face at other sizes through a
// proper downscale and then the detector's own working-image sampling.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "canonical.h"
#include "facedata.h"

namespace lumetta::train {

using facedata::PointF;
using facedata::Points95;
using facedata::SquareBox;

// 8-bit pixels, `channels` (1 grey, 3 RGB) per pixel, rows packed.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint8_t> pixels;

  uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * channels; }
  const uint8_t* at(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * channels; }
};

Image MakeImage(int width, int height, int channels);

// Point i of a face becomes point MirrorPermutation()[i] of the mirrored face (an involution).
const std::array<int, facedata::kPointCount>& MirrorPermutation();

// Mirrors the image left to right and the points with it (x -> width - 1 - x, then permuted).
void Mirror(Image* image, Points95* points);
// The same for a box of a picture `width` pixels wide.
SquareBox MirrorBox(const SquareBox& box, int width);

// Turns the picture by `degrees` about `centre` (positive: clockwise on the screen, y down),
// bilinear, edges repeated; the points turn with it.
Image Roll(const Image& image, Points95* points, double degrees, PointF centre);

// A box moved by up to +-shift sides in x and y and scaled by up to +-scale about its centre
// (uniform draws).
SquareBox JitterBox(const SquareBox& box, std::mt19937& rng, double shift = 0.05, double scale = 0.10);

struct Photometric {
  double gamma = 1.0;     // out = 255 (in / 255)^gamma
  double contrast = 1.0;  // about mid grey 128, after the gamma
  double brightness = 0;  // added after the contrast
  double noise = 0;       // standard deviation of added Gaussian noise (grey levels)
};

// A draw of the usual ranges: gamma 0.7-1.4, contrast 0.7-1.3, brightness +-20, noise 0-6.
Photometric DrawPhotometric(std::mt19937& rng);
void Apply(const Photometric& p, Image* image, std::mt19937& rng);

// Area-average resize (each output pixel the exact coverage-weighted mean of the source pixels
// under it) for downscaling; bilinear when a side grows.
Image Resize(const Image& image, int width, int height);

// The detector's working grey image of a grey picture: longer side limited to 20 * factor (720
// for factor 36), sampled with the engine's own 16.16 bilinear sampler at the engine's centres.
Image DetectorWorkingImage(const Image& grey, int factor = 36);

// A face at another size: the photo scaled (Resize) so that the canonical box side becomes
// `side`, points and box scaled with it.
struct Replay {
  Image image;
  Points95 points;
  SquareBox box;
};
Replay ReplayAtSize(const Image& photo, const Points95& points, const SquareBox& box, double side);

// Face sides of the replay, and the least canonical side a face needs to count as sharp.
inline constexpr std::array<double, 5> kReplaySides = {60, 100, 200, 400, 800};
inline constexpr double kSharpSide = 100;

}  // namespace lumetta::train
