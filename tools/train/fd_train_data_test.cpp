// The face-free photos as the detector's trainer loads them: each copy (upright, turned, mirrored)
// against a plain transcription of where each pixel of the upright working image goes.
#include "fd_train_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A photo set's whole photo (larger than the working size): its face is cut from the whole
// photo's working image, as the program reduces it, with the mask aligned; faces marked
// "ignore", below the least side, or tagged turned without a yaw (for a frontal selection) are
// no positives.
TEST(FdTrainFaces, PhotoSetFacesComeFromTheWholeWorkingImage) {
  constexpr int W = 1200, H = 800;
  auto buf = imageio::PixelBuffer::Create(W, H, imageio::PixelLayout::RGB);
  ASSERT_TRUE(buf.ok());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = buf.value.row(static_cast<uint32_t>(y)) + 3 * x;
      p[0] = static_cast<uint8_t>((x * 7 + y * 3) % 256), p[1] = static_cast<uint8_t>((x + y * y) % 256),
      p[2] = static_cast<uint8_t>((x * y) % 256);
    }
  const std::string folder = ::testing::TempDir() + "/fd_train_data_faces";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(imageio::WritePng(folder + "/people.png", buf.value).ok());
  facedata::StoredPhoto photo;
  photo.id = "photosets/test/people";
  photo.file = "people.png";
  photo.split = "train";
  photo.width = W, photo.height = H;
  facedata::StoredFace face;
  face.hand = true;
  face.box = {500, 300, 120};
  photo.faces.push_back(face);
  face.box = {100, 100, 120}, face.ignore = true;
  photo.faces.push_back(face);
  face.box = {800, 500, 30}, face.ignore = false;  // below the least side
  photo.faces.push_back(face);
  face.box = {900, 100, 120}, face.tags = {"turned"};
  photo.faces.push_back(face);
  FaceSelection sel;
  sel.splits = {"train"};
  sel.min_yaw = -20, sel.max_yaw = 20;
  sel.min_side = 40;
  const std::vector<WorkingFace> faces = LoadFaces({photo}, folder, sel, 1);
  ASSERT_EQ(faces.size(), 1u);
  const WorkingFace& f = faces[0];
  const std::vector<uint8_t> rgb(buf.value.row(0), buf.value.row(0) + static_cast<size_t>(W) * H * 3);
  const WorkingImage whole = PrepareWorking(rgb.data(), W, H, static_cast<size_t>(W) * 3);
  ASSERT_EQ(whole.width, 720);
  const double k = 720.0 / W;
  EXPECT_NEAR(f.side, 120 * k, 1e-9);
  // The cut's offset in the whole working image: whole, even.
  const double x0 = (560 + 0.5) * k - 0.5 - f.cx, y0 = (360 + 0.5) * k - 0.5 - f.cy;
  ASSERT_NEAR(x0, std::round(x0), 1e-6);
  ASSERT_NEAR(y0, std::round(y0), 1e-6);
  const int ix = static_cast<int>(std::lround(x0)), iy = static_cast<int>(std::lround(y0));
  EXPECT_EQ(ix % 2, 0);
  EXPECT_EQ(iy % 2, 0);
  ASSERT_GE(f.image.width, 2 * static_cast<int>(f.side));
  // The cut lies inside the picture: its mask covers it whole, as the engine's covers a picture.
  EXPECT_EQ(f.image.mask_width, f.image.width / 2 + 1);
  EXPECT_EQ(f.image.mask_height, f.image.height / 2 + 1);
  int wrong = 0;
  for (int y = 0; y < f.image.height; ++y)
    for (int x = 0; x < f.image.width; ++x)
      wrong += f.image.grey[static_cast<size_t>(y) * f.image.width + x] !=
               whole.grey[static_cast<size_t>(y + iy) * whole.width + x + ix];
  EXPECT_EQ(wrong, 0);
  for (int y = 0; y < f.image.mask_height; ++y)
    for (int x = 0; x < f.image.mask_width; ++x)
      wrong += f.image.skin[static_cast<size_t>(y) * f.image.mask_width + x] !=
               whole.skin[static_cast<size_t>(y + iy / 2) * whole.mask_width + x + ix / 2];
  EXPECT_EQ(wrong, 0);
  // Without the frontal range the turned face counts too.
  sel.min_yaw = -1e9, sel.max_yaw = 1e9;
  EXPECT_EQ(LoadFaces({photo}, folder, sel, 1).size(), 2u);

  // Rolled 14 degrees: the cut equals that of the whole picture turned about the face centre
  // (bilinear, rounded, edges repeated) and prepared.
  sel.min_yaw = -20, sel.max_yaw = 20, sel.roll = 14;
  const std::vector<WorkingFace> rolled = LoadFaces({photo}, folder, sel, 1);
  ASSERT_EQ(rolled.size(), 1u);
  std::vector<uint8_t> turned(rgb.size());
  const double cx = 559.5 + 0.5, cy = 359.5 + 0.5;  // box centre, pixel centres at whole numbers
  const double a = 14 * M_PI / 180, c = std::cos(a), sn = std::sin(a);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double sx = std::clamp(cx + c * (x - cx) + sn * (y - cy), 0.0, W - 1.0);
      const double sy = std::clamp(cy - sn * (x - cx) + c * (y - cy), 0.0, H - 1.0);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
      const double fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < 3; ++k) {
        auto at = [&](int px, int py) { return rgb[(static_cast<size_t>(py) * W + px) * 3 + k]; };
        const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        turned[(static_cast<size_t>(y) * W + x) * 3 + k] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  const WorkingImage whole_turned = PrepareWorking(turned.data(), W, H, static_cast<size_t>(W) * 3);
  const WorkingFace& r = rolled[0];
  const int rx = static_cast<int>(std::lround((560 + 0.5) * k - 0.5 - r.cx)), ry = static_cast<int>(std::lround((360 + 0.5) * k - 0.5 - r.cy));
  wrong = 0;
  for (int y = 0; y < r.image.height; ++y)
    for (int x = 0; x < r.image.width; ++x)
      wrong += r.image.grey[static_cast<size_t>(y) * r.image.width + x] !=
               whole_turned.grey[static_cast<size_t>(y + ry) * whole_turned.width + x + rx];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace lumetta::train
