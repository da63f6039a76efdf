// The face-free photos as the detector's trainer loads them: each copy (upright, turned, mirrored)
// against a plain transcription of where each pixel of the upright working image goes.
#include "fd_train_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageio.h"

namespace lumetta::train {
namespace {

constexpr int kW = 98, kH = 66;  // small enough that the working image is the picture itself; not multiples of 4

// An asymmetric picture: no turn or mirror of it equals another.
std::string WritePicture(const std::string& folder) {
  auto buf = imageio::PixelBuffer::Create(kW, kH, imageio::PixelLayout::RGB);
  EXPECT_TRUE(buf.ok());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = buf.value.row(static_cast<uint32_t>(y)) + 3 * x;
      const int v = (x * x + 3 * y + (x > 60 && y < 20 ? 90 : 0)) % 256;
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>((v + 40) % 256), p[2] = static_cast<uint8_t>(255 - v);
    }
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(imageio::WritePng(folder + "/wall.png", buf.value).ok());
  return "wall.png";
}

std::vector<WorkingImage> Load(int copies) {
  const std::string folder = ::testing::TempDir() + "/fd_train_data_negatives";
  facedata::StoredPhoto photo;
  photo.id = "wall";
  photo.file = WritePicture(folder);
  photo.negative = true;
  photo.split = "train";
  facedata::StoredPhoto other = photo;
  other.split = "test";  // another split: never loaded
  return LoadNegatives({photo, other}, folder, {"train"}, copies, 1);
}

// Grey value at (x, y) of copy `t` read from the upright grey image g (kW x kH):
// 0 upright, 1 a quarter counter-clockwise, 2 a quarter clockwise, 3 half a turn; 4-7 the same
// of the picture mirrored left to right.
int Expected(const WorkingImage& g, int t, int x, int y) {
  auto at = [&](int sx, int sy) { return g.grey[static_cast<size_t>(sy) * kW + sx]; };
  auto turned = [&](int k, int u, int v, bool mirror) {
    int sx = 0, sy = 0;
    if (k == 0) sx = u, sy = v;
    if (k == 1) sx = kW - 1 - v, sy = u;  // copy is kH wide: its (u, v) shows the source's (W-1-v, u)
    if (k == 2) sx = v, sy = kH - 1 - u;
    if (k == 3) sx = kW - 1 - u, sy = kH - 1 - v;
    return at(mirror ? kW - 1 - sx : sx, sy);
  };
  return turned(t % 4, x, y, t >= 4);
}

TEST(FdTrainNegatives, CopiesAreTheTurnsAndMirrorsOfThePhoto) {
  const std::vector<WorkingImage> one = Load(1), three = Load(3), eight = Load(8);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(three.size(), 3u);
  ASSERT_EQ(eight.size(), 8u);
  const WorkingImage& g = one[0];
  ASSERT_EQ(g.width, kW);
  ASSERT_EQ(g.height, kH);
  for (int t = 0; t < 8; ++t) {
    const WorkingImage& c = eight[t];
    const bool quarter = t % 4 == 1 || t % 4 == 2;
    ASSERT_EQ(c.width, quarter ? kH : kW) << t;
    ASSERT_EQ(c.height, quarter ? kW : kH) << t;
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) wrong += c.grey[static_cast<size_t>(y) * c.width + x] != Expected(g, t, x, y);
    EXPECT_EQ(wrong, 0) << "copy " << t;
    // The first three copies are those a run of three loads, in the same order.
    if (t < 3) {
      EXPECT_EQ(c.grey, three[t].grey) << t;
    }
    for (int s = 0; s < t; ++s) EXPECT_NE(c.grey, eight[s].grey) << t << " equals " << s;
  }
}

}  // namespace
}  // namespace lumetta::train
