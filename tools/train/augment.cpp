/*
 * Changes face pictures for training, carrying the 95 points or the box along in the same pixel
 * coordinates. Roll and a growing Resize read the source through Sample; a shrinking Resize
 * averages with the spans of AreaSpans, and ReplayAtSize builds on Resize. DetectorWorkingImage
 * goes through fdBilinear instead, to get the detector's own sampling. Random changes draw from
 * the caller's generator, so the order of calls decides the result for a given seed.
 */
#include "augment.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fd_detector_internal.h"

namespace lumetta::train {

namespace {

// Clamping comes before the narrowing cast, so 260 becomes 255 instead of wrapping round to 4.
uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Bilinear sample at continuous (x, y) (pixel centres at whole numbers), edges repeated.
void Sample(const Image& im, double x, double y, uint8_t* out) {
  // Clamping the position first keeps x0 and y0 inside the image; on the last column x1 equals x0
  // and fx is 0. The image needs at least one pixel each way.
  x = std::clamp(x, 0.0, im.width - 1.0);
  y = std::clamp(y, 0.0, im.height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, im.width - 1), y1 = std::min(y0 + 1, im.height - 1);
  const double fx = x - x0, fy = y - y0;
  for (int c = 0; c < im.channels; ++c) {
    const double top = im.at(x0, y0)[c] * (1 - fx) + im.at(x1, y0)[c] * fx;
    const double bottom = im.at(x0, y1)[c] * (1 - fx) + im.at(x1, y1)[c] * fx;
    out[c] = Clamp8(top * (1 - fy) + bottom * fy);
  }
}

// Source coverage of output cell i of n over a source of m pixels: [i m / n, (i + 1) m / n).
// Weights of the source pixels it touches, per output cell.
struct Span {
  // Source index that weights[0] belongs to; weights[k] goes with pixel first + k.
  int first = 0;
  std::vector<double> weights;
};

// Each cell's weights are overlaps divided by the cell length, so they sum to 1. For m = 3, n = 2
// the cells are 1.5 long: cell 0 weighs pixels 0 and 1 by 2/3 and 1/3, cell 1 weighs pixels 1 and
// 2 by 1/3 and 2/3.
std::vector<Span> AreaSpans(int m, int n) {
  std::vector<Span> spans(static_cast<size_t>(n));
  const double r = static_cast<double>(m) / n;
  for (int i = 0; i < n; ++i) {
    const double a = i * r, b = (i + 1) * r;
    Span& s = spans[static_cast<size_t>(i)];
    s.first = static_cast<int>(std::floor(a));
    // The test k < m matters when rounding puts b slightly above m in the last cell: it stops a
    // read past the last pixel.
    for (int k = s.first; k < b && k < m; ++k) s.weights.push_back((std::min<double>(k + 1, b) - std::max<double>(k, a)) / r);
  }
  return spans;
}

}  // namespace

Image MakeImage(int width, int height, int channels) {
  Image im;
  im.width = width;
  im.height = height;
  im.channels = channels;
  im.pixels.assign(static_cast<size_t>(width) * height * channels, 0);
  return im;
}

// Built once, on the first call. Each pair is written in both directions, which makes the table
// its own inverse; an index left out would stay 0 and send its point to slot 0.
const std::array<int, facedata::kPointCount>& MirrorPermutation() {
  static const std::array<int, facedata::kPointCount> perm = [] {
    std::array<int, facedata::kPointCount> p{};
    auto pair = [&](int a, int b) { p[a] = b, p[b] = a; };
    for (int i = 0; i <= 9; ++i) pair(i, 18 - i);  // contour, chin (9) on itself
    // Brows: outer ends, upper edges outer to inner, inner ends, lower edges inner to outer.
    pair(19, 34);
    for (int i = 0; i < 4; ++i) pair(20 + i, 33 - i);
    pair(24, 29);
    for (int i = 0; i < 4; ++i) pair(25 + i, 38 - i);
    // Eyes: outer corners, upper lids outer to inner, inner corners, lower lids inner to outer.
    pair(39, 57);
    for (int i = 0; i < 5; ++i) pair(40 + i, 56 - i);
    pair(45, 51);
    for (int i = 0; i < 5; ++i) pair(46 + i, 62 - i);
    for (int i = 0; i < 6; ++i) pair(63 + i, 74 - i);  // nose outline
    for (int i = 0; i <= 3; ++i) pair(75 + i, 81 - i);  // outer upper lip, centre 78 on itself
    for (int i = 0; i <= 2; ++i) pair(82 + i, 86 - i);  // outer lower lip, centre 84 on itself
    for (int i = 0; i <= 2; ++i) pair(87 + i, 91 - i);  // inner upper lip, centre 89 on itself
    pair(92, 94);
    p[93] = 93;
    return p;
  }();
  return perm;
}

void Mirror(Image* image, Points95* points) {
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width / 2; ++x) {
      // Only the left half is walked, as a full pass would swap everything back. The middle column
      // of an odd width stays put.
      uint8_t* a = image->at(x, y);
      uint8_t* b = image->at(image->width - 1 - x, y);
      for (int c = 0; c < image->channels; ++c) std::swap(a[c], b[c]);
    }
  // The copy is needed because a permuted write can land on a point that has not been read yet.
  const Points95 in = *points;
  for (int i = 0; i < facedata::kPointCount; ++i)
    (*points)[MirrorPermutation()[i]] = {image->width - 1 - in[i].x, in[i].y};
}

// The old right edge becomes the new left one: with width 100, left 10 and side 20, edge 30 goes
// to 69.
SquareBox MirrorBox(const SquareBox& box, int width) { return {width - 1 - box.left - box.side, box.top, box.side}; }

Image Roll(const Image& image, Points95* points, double degrees, PointF centre) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  Image out = MakeImage(image.width, image.height, image.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Inverse turn: where the output pixel comes from.
      const double dx = x - centre.x, dy = y - centre.y;
      // Pixels use the inverse turn so that every output pixel gets a value, while the points
      // below use the forward turn. At 90 degrees about (20, 20), point (30, 10) moves to (30,
      // 30), and output pixel (30, 30) reads (30, 10).
      Sample(image, centre.x + c * dx + s * dy, centre.y - s * dx + c * dy, out.at(x, y));
    }
  for (PointF& p : *points) {
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    p = {centre.x + c * dx - s * dy, centre.y + s * dx + c * dy};
  }
  return out;
}

SquareBox JitterBox(const SquareBox& box, std::mt19937& rng, double shift, double scale) {
  std::uniform_real_distribution<double> u(-1, 1);
  const double cx = box.left + box.side / 2 + u(rng) * shift * box.side;
  const double cy = box.top + box.side / 2 + u(rng) * shift * box.side;
  // The shifts above are measured in the old side, so the size draw does not affect the centre.
  const double side = box.side * (1 + u(rng) * scale);
  return {cx - side / 2, cy - side / 2, side};
}

Photometric DrawPhotometric(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  Photometric p;
  // Drawn evenly in the logarithm, so darkening and brightening are balanced: a draw of 0.5 gives
  // about 0.99, not 1.05.
  p.gamma = std::exp(std::log(0.7) + u(rng) * (std::log(1.4) - std::log(0.7)));
  p.contrast = 0.7 + 0.6 * u(rng);
  p.brightness = -20 + 40 * u(rng);
  p.noise = 6 * u(rng);
  return p;
}

void Apply(const Photometric& p, Image* image, std::mt19937& rng) {
  double table[256];
  // Entries stay unrounded and may leave 0 to 255; rounding and clipping happen once, after the
  // noise.
  for (int v = 0; v < 256; ++v) table[v] = (255 * std::pow(v / 255.0, p.gamma) - 128) * p.contrast + 128 + p.brightness;
  // The distribution needs a positive deviation, hence the 1 when noise is 0; it is then never
  // drawn from.
  std::normal_distribution<double> noise(0, p.noise > 0 ? p.noise : 1);
  for (uint8_t& v : image->pixels) v = Clamp8(table[v] + (p.noise > 0 ? noise(rng) : 0));
}

Image Resize(const Image& image, int width, int height) {
  Image out = MakeImage(width, height, image.channels);
  // One growing side is enough to sample both directions bilinearly, even if the other side
  // shrinks.
  if (width > image.width || height > image.height) {
    const double kx = static_cast<double>(image.width) / width, ky = static_cast<double>(image.height) / height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Sample(image, (x + 0.5) * kx - 0.5, (y + 0.5) * ky - 0.5, out.at(x, y));
    return out;
  }
  const std::vector<Span> sx = AreaSpans(image.width, width), sy = AreaSpans(image.height, height);
  std::vector<double> acc(static_cast<size_t>(image.channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::fill(acc.begin(), acc.end(), 0.0);
      const Span &h = sx[static_cast<size_t>(x)], &v = sy[static_cast<size_t>(y)];
      for (size_t j = 0; j < v.weights.size(); ++j)
        for (size_t i = 0; i < h.weights.size(); ++i) {
          const uint8_t* p = image.at(h.first + static_cast<int>(i), v.first + static_cast<int>(j));
          // A pixel's coverage is the product of its two axis weights. These products sum to 1, so
          // no division follows.
          for (int c = 0; c < image.channels; ++c) acc[static_cast<size_t>(c)] += p[c] * h.weights[i] * v.weights[j];
        }
      for (int c = 0; c < image.channels; ++c) out.at(x, y)[c] = Clamp8(acc[static_cast<size_t>(c)]);
    }
  return out;
}

Image DetectorWorkingImage(const Image& grey, int factor) {
  // The detector's working size and sample grid (its set-up and preparation steps).
  const int32_t limit = factor < 2 ? 40 : 20 * factor;
  const int32_t w = grey.width, h = grey.height;
  const float scale = (w <= limit && h <= limit) ? 1.0f : static_cast<float>(std::max(w, h)) / static_cast<float>(limit);
  const int32_t ww = static_cast<int32_t>(static_cast<float>(w) / scale + 0.5f) & ~1;
  const int32_t wh = static_cast<int32_t>(static_cast<float>(h) / scale + 0.5f) & ~1;
  const int32_t q = static_cast<int32_t>(scale * 65536.0f + 0.5f);
  // Puts sample i at (i + 0.5) * scale - 0.5 in 16.16 form. Scale 2 gives q = 131072 and o =
  // 32768, half a pixel in; scale 1 gives o = 0, exactly on the pixels.
  const int32_t o = q / 2 - 32768;
  Image out = MakeImage(ww, wh, 1);
  for (int32_t j = 0; j < wh; ++j)
    for (int32_t i = 0; i < ww; ++i)
      *out.at(i, j) = static_cast<uint8_t>(fdBilinear(grey.pixels.data(), w, w, h, o + i * q, o + j * q, 1));
  return out;
}

Replay ReplayAtSize(const Image& photo, const Points95& points, const SquareBox& box, double side) {
  const double k = side / box.side;
  const int w = std::max(1, static_cast<int>(std::lround(photo.width * k)));
  const int h = std::max(1, static_cast<int>(std::lround(photo.height * k)));
  Replay r;
  r.image = Resize(photo, w, h);
  // Recomputed from the rounded size so points match the pixels: a width of 333 at k = 0.5 becomes
  // 167, so kx is about 0.5015.
  const double kx = static_cast<double>(w) / photo.width, ky = static_cast<double>(h) / photo.height;
  for (int i = 0; i < facedata::kPointCount; ++i)
    r.points[i] = {(points[i].x + 0.5) * kx - 0.5, (points[i].y + 0.5) * ky - 0.5};
  // Positions need the half-pixel shift; the side is a length and does not.
  r.box = {(box.left + 0.5) * kx - 0.5, (box.top + 0.5) * ky - 0.5, box.side * kx};
  return r;
}

}  // namespace lumetta::train
