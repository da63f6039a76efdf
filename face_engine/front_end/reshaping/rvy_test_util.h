// Test helpers of the reshaping engine: portraits levelled upright or turned, coordinate ramps
// whose luma says where each output pixel was fetched from, grids for looking at, PNG output.
#pragma once

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "qcf_test_photo.h"
#include "rvy_internal.h"

namespace rvy_test {

struct Face {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;
  std::vector<RVY_Point> pts;  // 95 points
  RVY_Rect rect{};

  RVY_Image Image() { return RVY_Image{width, height, RVY_FMT_YUYV, 2 * width, yuyv.data(), {}}; }
  uint8_t Y(int x, int y) const { return yuyv[static_cast<size_t>(y) * 2 * width + 2 * x]; }
  RVY_Point P(int i) const { return pts[i]; }
};

inline double Roll(const std::vector<RVY_Point> &p) {
  return std::atan2(p[57].y - p[39].y, p[57].x - p[39].x) * 180.0 / M_PI;
}

// Turns image content by deg about the image centre (same size; bilinear on full-resolution
// planes, outside filled with mid grey).
inline void TurnImage(const Face &in, double deg, Face *out) {
  const int w = in.width, h = in.height;
  std::vector<float> planes[3];
  for (auto &p : planes) p.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *px = &in.yuyv[static_cast<size_t>(y) * 2 * w + 2 * (x & ~1)];
      planes[0][y * w + x] = in.yuyv[static_cast<size_t>(y) * 2 * w + 2 * x];
      planes[1][y * w + x] = px[1];
      planes[2][y * w + x] = px[3];
    }
  out->width = w, out->height = h;
  out->yuyv.assign(in.yuyv.size(), 128);
  const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a), cx = w / 2.0, cy = h / 2.0;
  auto sample = [&](const std::vector<float> &p, double sx, double sy) {
    if (sx < 0 || sy < 0 || sx > w - 1.001 || sy > h - 1.001) return 128.0;
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const double fx = sx - x0, fy = sy - y0;
    const float *r0 = &p[y0 * w + x0], *r1 = r0 + w;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Inverse turn: where this output pixel comes from.
      const double dx = x - cx, dy = y - cy;
      const double sx = cx + dx * c + dy * s, sy = cy - dx * s + dy * c;
      uint8_t *d = &out->yuyv[static_cast<size_t>(y) * 2 * w + 2 * x];
      d[0] = static_cast<uint8_t>(std::lround(sample(planes[0], sx, sy)));
      d[1] = static_cast<uint8_t>(std::lround(sample(planes[(x & 1) ? 2 : 1], sx, sy)));
    }
  out->pts.resize(in.pts.size());
  for (size_t i = 0; i < in.pts.size(); ++i) {
    const double dx = in.pts[i].x - cx, dy = in.pts[i].y - cy;
    out->pts[i] = {static_cast<int32_t>(std::lround(cx + dx * c - dy * s)),
                   static_cast<int32_t>(std::lround(cy + dx * s + dy * c))};
  }
  out->rect = in.rect;
}

// A test portrait turned so that its eyes (points 39 and 57) lie on one row.
inline bool LoadUpright(const std::string &name, Face *out, int face = 0) {
  qcf_test::Photo photo;
  if (!qcf_test::LoadPhoto(name, &photo)) return false;
  Face f;
  f.width = photo.width, f.height = photo.height, f.yuyv = photo.yuyv;
  const auto &ep = photo.points[face];
  for (int i = 0; i < 95; ++i) f.pts.push_back({ep[2 * i], ep[2 * i + 1]});
  f.rect = {photo.faces.rects[face][0], photo.faces.rects[face][1], photo.faces.rects[face][2], photo.faces.rects[face][3]};
  TurnImage(f, -Roll(f.pts), out);
  out->pts[57].y = out->pts[39].y;
  return true;
}

// Luma 128 + (x - cx) (axis 0) or 128 + (y - cy) (axis 1), clamped; chroma 128.
inline void Ramp(Face *f, int axis, int cx, int cy) {
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) {
      const int v = 128 + (axis == 0 ? x - cx : y - cy);
      uint8_t *d = &f->yuyv[static_cast<size_t>(y) * 2 * f->width + 2 * x];
      d[0] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      d[1] = 128;
    }
}

// A dark one-pixel grid every `step` pixels over the portrait's luma.
inline void DrawGrid(Face *f, int step) {
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x)
      if (x % step == 0 || y % step == 0) f->yuyv[static_cast<size_t>(y) * 2 * f->width + 2 * x] = 16;
}

inline int32_t Run(Face *f, int32_t mode, int32_t level, MMemMgrHandle pool = nullptr, RVY_Image *dst = nullptr) {
  RVY_Handle h = nullptr;
  int32_t rc = RVY_Init(pool, mode, &h);
  if (rc != 0) return rc;
  RVY_SetIntensity(h, level);
  RVY_Image image = f->Image();
  const RVY_FaceSet faces = {&f->rect, nullptr, 1, f->pts.data(), 95};
  rc = RVY_Transform(h, &image, &faces, dst ? dst : &image);
  RVY_UnInit(h);
  return rc;
}

// Writes the image (or the crop (x0, y0, w, h) enlarged `scale` times) as an RGB PNG into
// $LUMETTA_WRITE_IMAGES, when it is set.
inline void WritePng(const Face &f, const std::string &name, int x0 = 0, int y0 = 0, int w = 0, int h = 0,
                     int scale = 1) {
  const char *dir = std::getenv("LUMETTA_WRITE_IMAGES");
  if (!dir) return;
  if (w == 0) w = f.width, h = f.height;
  const int ow = w * scale, oh = h * scale;
  std::vector<uint8_t> rgb(static_cast<size_t>(ow) * oh * 3);
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox) {
      const int x = std::min(f.width - 1, x0 + ox / scale), y = std::min(f.height - 1, y0 + oy / scale);
      const uint8_t *p = &f.yuyv[static_cast<size_t>(y) * 2 * f.width + 2 * (x & ~1)];
      const double Y = 1.164 * (f.yuyv[static_cast<size_t>(y) * 2 * f.width + 2 * x] - 16), U = p[1] - 128.0,
                   V = p[3] - 128.0;
      const double c[3] = {Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U};
      for (int k = 0; k < 3; ++k)
        rgb[(static_cast<size_t>(oy) * ow + ox) * 3 + k] = static_cast<uint8_t>(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(ow);
  image.height = static_cast<png_uint_32>(oh);
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, (std::string(dir) + "/" + name + ".png").c_str(), 0, rgb.data(), 0, nullptr);
}

}  // namespace rvy_test
