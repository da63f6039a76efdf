// Test support for the retouching steps: a labelled test portrait, enlarged by an integer factor
// (bilinear), as YUYV with its face rectangle and 95 points; a handle set up on it; PNG crops.
#ifndef QVS_TEST_PORTRAIT_H
#define QVS_TEST_PORTRAIT_H

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "facedata.h"
#include "test_photo.h"
#include "kit/vs31_colour.h"
#include "qvs_internal.h"

namespace qvs_test {

namespace fd = lumetta::facedata;

struct Portrait {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // pitch 2 width
  QVS_Rect rect{};
  fd::EnginePoints95 points{};
  int32_t x(int i) const { return points[2 * i]; }
  int32_t y(int i) const { return points[2 * i + 1]; }
};

// The photo as rows of blue, green, red with no padding.
inline bool ReadBgr(const std::string &path, int *w, int *h, std::vector<uint8_t> *bgr) {
  int32_t width = 0, height = 0;
  if (!lumetta_test::ReadRgb(path, &width, &height, bgr)) return false;
  *w = width, *h = height;
  for (size_t i = 0; i + 2 < bgr->size(); i += 3) std::swap((*bgr)[i], (*bgr)[i + 2]);
  return true;
}

// `label` is the JSON name in the test data folder; face 0 is taken.
inline Portrait LoadPortrait(const std::string &label_name, int k) {
  Portrait out;
  fd::PhotoLabel label;
  std::string error;
  if (!fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + label_name, &label, &error)) return out;
  int w, h;
  std::vector<uint8_t> small;
  if (!ReadBgr(std::string(LUMETTA_TEST_DATA) + "/" + label.image, &w, &h, &small)) return out;
  const int W = (k * w) & ~1, H = k * h;
  std::vector<uint8_t> big(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int fx256 = std::max(0, (2 * x + 1) * 128 / k - 128), fy256 = std::max(0, (2 * y + 1) * 128 / k - 128);
      const int x0 = std::min(w - 1, fx256 >> 8), y0 = std::min(h - 1, fy256 >> 8);
      const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
      const int ax = fx256 & 255, ay = fy256 & 255;
      for (int c = 0; c < 3; ++c) {
        const int a = small[(y0 * w + x0) * 3 + c], b = small[(y0 * w + x1) * 3 + c];
        const int d = small[(y1 * w + x0) * 3 + c], e = small[(y1 * w + x1) * 3 + c];
        const int top = a * (256 - ax) + b * ax, bottom = d * (256 - ax) + e * ax;
        big[(static_cast<size_t>(y) * W + x) * 3 + c] = static_cast<uint8_t>((top * (256 - ay) + bottom * ay + 32768) >> 16);
      }
    }
  out.width = W, out.height = H;
  out.yuyv.assign(static_cast<size_t>(W) * 2 * H, 0);
  VS31BGRIMG2YUYV(big.data(), W * 3, out.yuyv.data(), W * 2, W, H);
  const fd::FaceLabel &f = label.faces[0];
  out.rect = {static_cast<int32_t>(k * f.box[0]), static_cast<int32_t>(k * f.box[1]), static_cast<int32_t>(k * f.box[2]),
              static_cast<int32_t>(k * f.box[3])};
  out.points = fd::ToEnginePoints(f.points);
  for (auto &v : out.points) v *= k;
  return out;
}

inline QVS_Image YuyvRecord(int32_t w, int32_t h, std::vector<uint8_t> &pixels) {
  QVS_Image r{};
  r.width = w;
  r.height = h;
  r.format = QVS_FMT_YUYV;
  r.pitch = w * 2;
  r.data = pixels.data();
  return r;
}

// A handle over `pool` set up on the portrait's pixels `pixels` with its face and points.
struct Setup {
  QVS_Handle h = nullptr;
  int32_t angle = 0;
  QVS_PointList list{};
  QVS_Faces faces{};
  QVS_Image image{};
  Setup(MMemMgrHandle pool, Portrait &p, std::vector<uint8_t> &pixels, int32_t point_count = 95) {
    EXPECT_EQ(QVS_Init(pool, 0, &h), 0);
    image = YuyvRecord(p.width, p.height, pixels);
    list = QVS_PointList{p.points.data(), point_count};
    faces = QVS_Faces{&p.rect, &angle, point_count ? &list : nullptr, 1, 0};
    EXPECT_EQ(QVS_ResetFacesInImage(h, &image, &faces), 0);
  }
  ~Setup() { QVS_UnInit(h); }
};

// Writes the crop [x0, x1) x [y0, y1) (x0 and x1 even) of a YUYV image as a PNG in the test
// temporary folder, for looking at.
inline void WriteCrop(const std::string &name, const std::vector<uint8_t> &yuyv, int w, int x0, int y0, int x1, int y1) {
  x0 &= ~1, x1 &= ~1;
  const int cw = x1 - x0, ch = y1 - y0;
  std::vector<uint8_t> bgr(static_cast<size_t>(cw) * ch * 3);
  VS31YUYVIMG2BGR(yuyv.data() + static_cast<size_t>(y0) * w * 2 + x0 * 2, w * 2, bgr.data(), cw * 3, cw, ch);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(cw);
  png.height = static_cast<png_uint_32>(ch);
  png.format = PNG_FORMAT_BGR;
  png_image_write_to_file(&png, (testing::TempDir() + name).c_str(), 0, bgr.data(), cw * 3, nullptr);
}

}  // namespace qvs_test

#endif  // QVS_TEST_PORTRAIT_H
