// Detector image preparation: the working grey image and half-size skin mask from the caller's
// image, the contrast-enhanced second image, and the verification patch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fd_detector_internal.h"

namespace {

// Local contrast curve: 255 * A * s^n / (s^n + sigma(b)^n) with sigma = 32 + 0.64 b, clamped.
// Row 128 and the diagonal land within 3 of the reference curve's quoted values.
struct ContrastTable {
  uint8_t v[256 * 256];
  ContrastTable() {
    for (int b = 0; b < 256; ++b) {
      const double sigma = 32.0 + 0.64 * b;
      const double sn = std::pow(sigma, 1.35);
      for (int s = 0; s < 256; ++s) {
        const double x = std::pow(static_cast<double>(s), 1.35);
        const double t = s == 0 ? 0.0 : 255.0 * 1.28 * x / (x + sn);
        v[b * 256 + s] = static_cast<uint8_t>(std::min(255.0, std::floor(t + 0.5)));
      }
    }
  }
};

const ContrastTable &Table() {
  static const ContrastTable kTable;
  return kTable;
}

constexpr int32_t kBlur27[27] = {5, 9, 14, 22, 32, 45, 61, 80, 99, 119, 137, 151, 161, 164,
                                 161, 151, 137, 119, 99, 80, 61, 45, 32, 22, 14, 9, 5};
constexpr int32_t kBlur21[21] = {22, 33, 47, 63, 82, 102, 123, 141, 156, 166, 169,
                                 166, 156, 141, 123, 102, 82, 63, 47, 33, 22};

inline uint8_t *Row(const MxImage *img, int32_t y) { return img->pixels + static_cast<ptrdiff_t>(img->pitch) * y; }

// One axis of the 16.16 sample: index and fraction, clamped to the plane's last pair.
inline void Axis(int32_t s, int32_t n, int32_t *i, uint32_t *f) {
  const int32_t v = s >> 16;
  if (n < 2) {
    *i = 0, *f = 0;
  } else if (v < 0) {
    *i = 0, *f = 0;
  } else if (v > n - 2) {
    *i = n - 2, *f = 65536;
  } else {
    *i = v, *f = static_cast<uint32_t>(s) & 65535u;
  }
}

// The clamped indices and fractions of one axis's samples o + k q (k = 0 .. count - 1), worked
// out once for all rows or columns (working sides stay below 20 kFdMaxFactor).
struct AxisSamples {
  static constexpr int32_t kMax = 1024;
  static_assert(20 * kFdMaxFactor <= kMax);
  int32_t first[kMax], second[kMax];
  uint32_t fraction[kMax];
  void Fill(int32_t o, int32_t q, int32_t count, int32_t n) {
    for (int32_t k = 0; k < count && k < kMax; ++k) {
      Axis(o + k * q, n, &first[k], &fraction[k]);
      second[k] = n < 2 ? first[k] : first[k] + 1;
    }
  }
};

// fdBilinear at column sample i and row sample j of the two axes.
inline uint32_t Sample(const uint8_t *plane, int32_t pitch, int32_t step_bytes, const AxisSamples &x, int32_t i,
                       const AxisSamples &y, int32_t j) {
  const uint8_t *r0 = plane + static_cast<ptrdiff_t>(pitch) * y.first[j];
  const uint8_t *r1 = plane + static_cast<ptrdiff_t>(pitch) * y.second[j];
  const ptrdiff_t c0 = static_cast<ptrdiff_t>(step_bytes) * x.first[i], c1 = static_cast<ptrdiff_t>(step_bytes) * x.second[i];
  const uint32_t fx = x.fraction[i], fy = y.fraction[j];
  const uint32_t top = (r0[c0] * 65536u + (uint32_t{r0[c1]} - r0[c0]) * fx) >> 16;
  const uint32_t bottom = (r1[c0] * 65536u + (uint32_t{r1[c1]} - r1[c0]) * fx) >> 16;
  return (top * 65536u + (bottom - top) * fy) >> 16;
}

}  // namespace

uint8_t fdContrastTable(int32_t blurred, int32_t source) { return Table().v[blurred * 256 + source]; }

uint32_t fdBilinear(const uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t sx, int32_t sy,
                    int32_t step_bytes) {
  int32_t xi, yi;
  uint32_t fx, fy;
  Axis(sx, w, &xi, &fx);
  Axis(sy, h, &yi, &fy);
  const int32_t x1 = w < 2 ? xi : xi + 1, y1 = h < 2 ? yi : yi + 1;
  auto p = [&](int32_t x, int32_t y) -> uint32_t {
    return plane[static_cast<ptrdiff_t>(pitch) * y + static_cast<ptrdiff_t>(step_bytes) * x];
  };
  // Differences wrap in 32-bit unsigned arithmetic; the combined values are never negative.
  const uint32_t top = (p(xi, yi) * 65536u + (p(x1, yi) - p(xi, yi)) * fx) >> 16;
  const uint32_t bottom = (p(xi, y1) * 65536u + (p(x1, y1) - p(xi, y1)) * fx) >> 16;
  return (top * 65536u + (bottom - top) * fy) >> 16;
}

bool fdIsSkin(int32_t u, int32_t v) { return !(1816 * u - 48512 > 1437 * v || 587 * u + 1437 * v < 254847); }

void fdPrepareImage(FDContext *ctx, FDFaceList *, int32_t convert) {
  MxImage *mask = ctx->skin;
  for (int32_t y = 0; y < mask->height; ++y) std::memset(Row(mask, y), 1, static_cast<size_t>(mask->width));
  if (!convert) return;
  const FDImageDescriptor &d = ctx->image;
  const int32_t q = static_cast<int32_t>(ctx->work_scale * 65536.0f + 0.5f);  // source pixels per working pixel, 16.16
  const int32_t o = q / 2 - 32768;                                             // sample centres
  const int32_t ww = ctx->work_width, wh = ctx->work_height;
  MxImage *work = ctx->working;
  switch (d.format) {
    case 0x601:
    case 0x603:
    case 0x701: {
      // fdBilinear at every working pixel, its axes' samples worked out once.
      static thread_local AxisSamples xs, ys;
      xs.Fill(o, q, ww, d.width);
      ys.Fill(o, q, wh, d.height);
      for (int32_t j = 0; j < wh; ++j) {
        uint8_t *out = Row(work, j);
        for (int32_t i = 0; i < ww; ++i) out[i] = static_cast<uint8_t>(Sample(d.planes[0], d.pitches[0], 1, xs, i, ys, j));
      }
      if (d.format == 0x701) break;
      const int32_t cpitch = d.format == 0x603 ? 2 * d.pitches[1] : d.pitches[1];
      const int32_t cw = d.width / 2, ch = d.height / 2;
      xs.Fill(o, q, mask->width, cw);
      ys.Fill(o, q, mask->height, ch);
      for (int32_t j = 0; j < mask->height; ++j) {
        uint8_t *m = Row(mask, j);
        for (int32_t i = 0; i < mask->width; ++i) {
          const auto u = static_cast<int32_t>(Sample(d.planes[1], cpitch, 1, xs, i, ys, j));
          const auto v = static_cast<int32_t>(Sample(d.planes[2], cpitch, 1, xs, i, ys, j));
          if (!fdIsSkin(u, v)) m[i] = 0;
        }
      }
      if (d.format == 0x601 && ctx->second_flag) fdContrastImage(ctx);
      break;
    }
    case 0x501: {
      for (int32_t j = 0; j < wh; ++j) {
        uint8_t *out = Row(work, j);
        for (int32_t i = 0; i < ww; ++i)
          out[i] = static_cast<uint8_t>(fdBilinear(d.planes[0], d.pitches[0], d.width, d.height, o + i * q, o + j * q, 2));
        if (j % 2) continue;
        // Every second pixel of an even row: the chroma of the pixel pair that holds the sample.
        uint8_t *m = Row(mask, j / 2);
        const int32_t sy = std::clamp((o + j * q) >> 16, 0, d.height - 1);
        for (int32_t i = 0; i < ww && i / 2 < mask->width; i += 2) {
          const int32_t sx = std::clamp((o + i * q) >> 16, 0, d.width - 1);
          const uint8_t *group = d.planes[0] + static_cast<ptrdiff_t>(d.pitches[0]) * sy + 4 * (sx / 2);
          if (!fdIsSkin(group[1], group[3])) m[i / 2] = 0;
        }
      }
      break;
    }
    default:
      break;
  }
}

void fdBlurRows(const uint8_t *src, uint8_t *dst, uint8_t *tmp, int32_t width, int32_t height, int32_t pitch,
                int32_t taps, const int32_t *kernel) {
  const int32_t half = taps / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(pitch) * y;
    uint8_t *t = tmp + static_cast<ptrdiff_t>(pitch) * y;
    for (int32_t x = 0; x < width; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < taps; ++k) sum += kernel[k] * s[std::clamp(x + k - half, 0, width - 1)];
      t[x] = static_cast<uint8_t>(std::min(sum >> 11, 255));
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *out = dst + static_cast<ptrdiff_t>(pitch) * y;
    for (int32_t x = 0; x < width; ++x) {
      int32_t sum = 0;
      for (int32_t k = 0; k < taps; ++k)
        sum += kernel[k] * tmp[static_cast<ptrdiff_t>(pitch) * std::clamp(y + k - half, 0, height - 1) + x];
      out[x] = static_cast<uint8_t>(std::min(sum >> 11, 255));
    }
  }
}

void fdContrastImage(FDContext *ctx) {
  const int32_t w = ctx->work_width, h = ctx->work_height, pitch = ctx->working->pitch;
  // Four planes of the working size inside the working integral's memory, which the detection
  // rebuilds afterwards.
  const size_t plane = static_cast<size_t>(pitch) * static_cast<size_t>(h);
  uint8_t *tmp = ctx->work_integral->pixels;
  uint8_t *blurred = tmp + plane, *second = blurred + plane, *third = second + plane;
  const MxImage *src = ctx->working;
  fdBlurRows(src->pixels, blurred, tmp, w, h, pitch, 27, kBlur27);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(pitch) * y + x;
      second[i] = fdContrastTable(blurred[i], Row(src, y)[x]);
    }
  fdBlurRows(second, third, tmp, w, h, pitch, 21, kBlur21);
  auto value = [&](size_t i) {
    const float d = static_cast<float>(static_cast<int32_t>(second[i]) - third[i]) / 255.0f;
    return d != 0.0f ? static_cast<float>(second[i]) + std::pow(std::fabs(d), 0.75f) : static_cast<float>(second[i]);
  };
  // Two passes (largest, then output) compute the same floats twice instead of keeping them.
  float largest = 0.0f;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) largest = std::max(largest, value(static_cast<size_t>(pitch) * y + x));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *out = Row(ctx->second, y);
    for (int32_t x = 0; x < w; ++x) {
      // A black image has no largest value; it stays black.
      out[x] = largest > 0.0f ? static_cast<uint8_t>(value(static_cast<size_t>(pitch) * y + x) / largest * 255.0f) : 0;
    }
  }
}

void fdCropPatch(int32_t *, const MxImage *src, MxImage *patch, const MxImage *src_integral, int32_t src_width,
                 int32_t src_height, int32_t patch_width, int32_t patch_height, double step, int32_t cx, int32_t cy) {
  const auto Q = static_cast<int64_t>(step * 65536.0 + 0.5);
  const int32_t x0 = cx - static_cast<int32_t>(((patch_width / 2) * Q + 32768) >> 16);
  const int32_t y0 = cy - static_cast<int32_t>(((patch_height / 2) * Q + 32768) >> 16);
  for (int32_t y = 0; y < patch_height; ++y) std::memset(Row(patch, y), 0, static_cast<size_t>(patch_width));
  if (step < 1.00001) {
    for (int32_t y = 0; y < patch_height; ++y) {
      const int32_t sy = y0 + y;
      if (sy < 0 || sy >= src_height) continue;
      for (int32_t x = 0; x < patch_width; ++x) {
        const int32_t sx = x0 + x;
        if (sx >= 0 && sx < src_width) Row(patch, y)[x] = Row(src, sy)[sx];
      }
    }
    return;
  }
  // Area means from the 32-bit integral, the area borders in 1/128 pixel.
  const auto *ii = reinterpret_cast<const uint32_t *>(src_integral->pixels);
  const int32_t ip = src_integral->pitch / 4;
  auto I = [&](int32_t x, int32_t y) -> int64_t {
    return ii[static_cast<ptrdiff_t>(ip) * std::clamp(y, 0, src_height) + std::clamp(x, 0, src_width)];
  };
  const float r = static_cast<float>(step);
  auto edge = [&](int32_t origin, int32_t i, int32_t *pos, int32_t *frac) {
    const float v = static_cast<float>(origin) + static_cast<float>(i) * r;
    *pos = static_cast<int32_t>(std::floor(v));
    *frac = static_cast<int32_t>((v - static_cast<float>(*pos)) * 128.0f);
  };
  // Sum over [0, X) x [0, Y) with X and Y in 1/128 pixel, the partial row and column interpolated.
  auto corner = [&](int32_t px, int32_t fx, int32_t py, int32_t fy) -> int64_t {
    const int64_t a = I(px, py) * 128 + (I(px + 1, py) - I(px, py)) * fx;
    const int64_t b = I(px, py + 1) * 128 + (I(px + 1, py + 1) - I(px, py + 1)) * fx;
    return a * 128 + (b - a) * fy;
  };
  const double area = step * step * 128.0 * 128.0;
  for (int32_t y = 0; y < patch_height; ++y) {
    int32_t py0, fy0, py1, fy1;
    edge(y0, y, &py0, &fy0);
    edge(y0, y + 1, &py1, &fy1);
    if (py0 < 0 || py1 >= src_height) continue;  // rows outside the source stay 0
    for (int32_t x = 0; x < patch_width; ++x) {
      int32_t px0, fx0, px1, fx1;
      edge(x0, x, &px0, &fx0);
      edge(x0, x + 1, &px1, &fx1);
      if (px0 < 0 || px1 >= src_width) continue;
      const int64_t sum = corner(px1, fx1, py1, fy1) - corner(px0, fx0, py1, fy1) - corner(px1, fx1, py0, fy0) +
                          corner(px0, fx0, py0, fy0);
      Row(patch, y)[x] = static_cast<uint8_t>(std::clamp(static_cast<int64_t>(sum / area + 0.5), int64_t{0}, int64_t{255}));
    }
  }
}
