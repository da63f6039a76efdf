// Test support for the retouch engines: a labelled test photo as YUYV with its face boxes and 95
// points, a pool per test, polygon tests for the labelled face parts, and PNG output of YUYV
// images and masks for looking at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "facedata.h"
#include "test_photo.h"
#include "mmem.h"
#include "vs31_colour.h"
#include "vs31_img.h"
#include "vs31_mask.h"

namespace retouch_test {

namespace fd = lumetta::facedata;

struct Face {
  VS31Rect box{};
  std::vector<int32_t> x, y;  // the 95 points
};

struct Photo {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // pitch 2 width
  std::vector<Face> faces;
  VS31Img Image() {
    VS31Img img{};
    img.width = width, img.height = height, img.format = VS31_FMT_YUYV, img.pitch = 2 * width;
    img.data = yuyv.data();
    return img;
  }
};

// `label_name` is the JSON file in the test data folder; enlarged k times (bilinear), the width
// taken down to even.
inline Photo LoadPhoto(const std::string &label_name, int k = 1) {
  Photo out;
  fd::PhotoLabel label;
  std::string error;
  if (!fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + label_name, &label, &error)) {
    ADD_FAILURE() << error;
    return out;
  }
  int32_t sw = 0, sh = 0;
  std::vector<uint8_t> rgb;
  if (!lumetta_test::ReadRgb(std::string(LUMETTA_TEST_DATA) + "/" + label.image, &sw, &sh, &rgb)) {
    ADD_FAILURE() << "cannot read " << label.image;
    return out;
  }
  const int32_t w = (k * sw) & ~1, h = k * sh;
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *d = bgr.data() + static_cast<size_t>(y) * w * 3;
    for (int32_t x = 0; x < w; ++x) {
      // Source position (x + 0.5) / k - 0.5 in 8.8 fixed point, clamped at the edges.
      const int fx = std::max(0, (2 * x + 1) * 128 / k - 128), fy = std::max(0, (2 * y + 1) * 128 / k - 128);
      const int x0 = std::min(sw - 1, fx >> 8), y0 = std::min(sh - 1, fy >> 8);
      const int x1 = std::min(sw - 1, x0 + 1), y1 = std::min(sh - 1, y0 + 1), ax = fx & 255, ay = fy & 255;
      const uint8_t *r0 = &rgb[static_cast<size_t>(y0) * sw * 3], *r1 = &rgb[static_cast<size_t>(y1) * sw * 3];
      for (int c = 0; c < 3; ++c) {
        const int top = r0[3 * x0 + c] * (256 - ax) + r0[3 * x1 + c] * ax;
        const int bottom = r1[3 * x0 + c] * (256 - ax) + r1[3 * x1 + c] * ax;
        d[3 * x + 2 - c] = static_cast<uint8_t>((top * (256 - ay) + bottom * ay + 32768) >> 16);
      }
    }
  }
  out.width = w, out.height = h;
  out.yuyv.assign(static_cast<size_t>(w) * 2 * h, 0);
  VS31BGRIMG2YUYV(bgr.data(), w * 3, out.yuyv.data(), w * 2, w, h);
  for (const fd::FaceLabel &f : label.faces) {
    Face face;
    face.box = {static_cast<int32_t>(k * f.box[0]), static_cast<int32_t>(k * f.box[1]), static_cast<int32_t>(k * f.box[2]),
                static_cast<int32_t>(k * f.box[3])};
    const fd::EnginePoints95 p = fd::ToEnginePoints(f.points);
    for (int i = 0; i < 95; ++i) face.x.push_back(k * p[2 * i]), face.y.push_back(k * p[2 * i + 1]);
    out.faces.push_back(face);
  }
  return out;
}

// A pool over a heap block that lives as long as the object.
struct Pool {
  explicit Pool(size_t bytes = 64u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
};

// Whether (px, py) lies inside the polygon through the given points of the face (even-odd rule).
inline bool InPolygon(const Face &f, const std::vector<int> &idx, double px, double py) {
  bool in = false;
  for (size_t i = 0, j = idx.size() - 1; i < idx.size(); j = i++) {
    const double xi = f.x[idx[i]], yi = f.y[idx[i]], xj = f.x[idx[j]], yj = f.y[idx[j]];
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

inline std::vector<int> Range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

// The face's skin as its points draw it: inside the contour closed over the brows' upper edges,
// outside the brows, eyes and mouth.
inline bool InSkin(const Face &f, double px, double py) {
  std::vector<int> outline = Range(0, 18);
  for (int i : {34, 33, 32, 31, 30, 29, 24, 23, 22, 21, 20, 19}) outline.push_back(i);
  if (!InPolygon(f, outline, px, py)) return false;
  return !InPolygon(f, Range(19, 28), px, py) && !InPolygon(f, Range(29, 38), px, py) &&
         !InPolygon(f, Range(39, 50), px, py) && !InPolygon(f, Range(51, 62), px, py) &&
         !InPolygon(f, Range(75, 86), px, py);
}

// Writes a YUYV image as a PNG in the test temporary folder, enlarged `scale` times; with a mask
// (at 1 / factor size) the masked pixels are tinted by the mask value.
inline void WritePng(const std::string &name, const std::vector<uint8_t> &yuyv, int32_t w, int32_t h,
                     const VS31Mask *mask = nullptr, int32_t factor = 1, int32_t scale = 1) {
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  VS31YUYVIMG2BGR(yuyv.data(), w * 2, bgr.data(), w * 3, w, h);
  const int32_t out_w = w * scale, out_h = h * scale;
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3);
  for (int32_t Y = 0; Y < out_h; ++Y) {
    uint8_t *d = &out[static_cast<size_t>(Y) * out_w * 3];
    for (int32_t X = 0; X < w * scale; ++X) {
      const int32_t x = X / scale, y = Y / scale;
      const uint8_t *s = bgr.data() + (static_cast<size_t>(y) * w + x) * 3;
      int r = s[2], g = s[1], b = s[0];
      if (mask && x / factor < mask->width && y / factor < mask->height) {
        const int m = mask->data[(y / factor) * mask->pitch + x / factor];
        r = (r * (255 - m) + 255 * m) / 255, g = g * (255 - m) / 255, b = b * (255 - m) / 255;
      }
      d[3 * X] = static_cast<uint8_t>(r), d[3 * X + 1] = static_cast<uint8_t>(g), d[3 * X + 2] = static_cast<uint8_t>(b);
    }
  }
  EXPECT_TRUE(lumetta_test::WritePngRgb(testing::TempDir() + name, out.data(), out_w, out_h, int64_t{out_w} * 3));
}

}  // namespace retouch_test
