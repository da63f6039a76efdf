// The normal compare viewer drawn by the framework (Mesa llvmpipe, off-screen) with the
// 24-megapixel benchmark photo: side by side an unedited photo shows two equal halves, three
// zoom-in presses within 80 ms end at 1.75 after about 0.8 s on the framework's own timer, and
// the fit frame matches its committed reference.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>

// Before the X11 headers, whose Status macro it would meet.
#include "imageio.h"
// clang-format off
#include "NormalCompareViewer.h"
#include "edit_view_test_util.h"
#include "shot_photo.h"
#include "viewer.h"
// clang-format on

using namespace PubQuindle;

namespace {

constexpr int kShotW = 800, kShotH = 636;  // the viewers take the top 600 rows

std::vector<uint8_t> ShotRgb(const std::vector<uint8_t> &rgba) {
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &rgba[i], 3);
  return rgb;
}

class PhotoShots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = std::string(LUMETTA_BUILD_DIR) + "/bench/data/photo_24mp.jpg";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    CZBAutoPtr<CImageData> loaded = ReadShotPhoto(path);
    photo = loaded;
    if (photo) photo->AddRef();
  }
  static void TearDownTestSuite() {
    if (photo) photo->Release();
    photo = nullptr;
  }
  void SetUp() override {
    if (!photo) GTEST_SKIP() << "build bench_photo_24mp first";
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(kShotW, kShotH);
    edit_view_test::LoadSkinOnce(stage->app);
    host = new Grid();
    stage->SetRoot(host);
    host->Release();
    viewer = new CNormalCompareViewer(stage->app, host, std::string(EDIT_VIEW_RESOURCES) + "/UI");
    ASSERT_TRUE(viewer->Init());
    viewer->SetImages(3, photo);
    viewer->SetDisplayMode(0);
    stage->Settle();
  }
  void TearDown() override {
    if (viewer) viewer->Destroy();
    viewer = nullptr;
    stage.reset();
  }
  static CImageData *photo;
  std::unique_ptr<quindle_harness::Stage> stage;
  Element *host = nullptr;
  CZBAutoPtr<CNormalCompareViewer> viewer;
};

CImageData *PhotoShots::photo = nullptr;

}  // namespace

TEST_F(PhotoShots, SideBySideShowsTwoEqualHalves) {
  viewer->SetDisplayMode(2);
  // The labels would cover a corner of each half.
  viewer->GetControl(4)->SetVisible(0);
  viewer->GetControl(5)->SetVisible(0);
  const std::vector<uint8_t> frame = ShotRgb(stage->Draw());
  ASSERT_EQ(frame.size(), static_cast<size_t>(kShotW * kShotH * 3));
  quindle_viewer::WritePng(std::string(EDIT_VIEW_SHOTS_OUT) + "/side_by_side.png", kShotW, kShotH, frame);
  // Left half x in [0, 398) against the right half moved by 400 (the divider takes 400 and 401),
  // over the viewer rows only.
  std::vector<uint8_t> left(kShotW * 600 * 3, 0), right(kShotW * 600 * 3, 0);
  size_t lit = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 2; x < 398; ++x) {
      std::memcpy(&left[(y * kShotW + x) * 3], &frame[(y * kShotW + x) * 3], 3);
      std::memcpy(&right[(y * kShotW + x) * 3], &frame[(y * kShotW + x + 400) * 3], 3);
      lit += frame[(y * kShotW + x) * 3] > 40;
    }
  }
  EXPECT_GT(lit, 100000u);  // the photo is there, not an empty frame
  // The two viewers draw the same tiles at the same scale: equal to one step of rounding.
  const quindle_viewer::FrameDiff d = quindle_viewer::CompareFrames(left, right, kShotW, 600, 1);
  EXPECT_EQ(d.over, 0u) << "worst " << d.worst;
  EXPECT_DOUBLE_EQ(viewer->GetLeftViewer()->GetScale(), viewer->GetRightViewer()->GetScale());
}

TEST_F(PhotoShots, ThreeZoomInPressesEndAtOneSeventyFive) {
  viewer->ZoomToActualSize(false);
  stage->Settle();
  ASSERT_EQ(viewer->GetScale(), 1.0);
  Element *zoom_in = viewer->GetControl(2);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    EventArgs click(kEventClicked, zoom_in);
    zoom_in->Invoke(&click);
  }
  const double pressing = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_LT(pressing, kWheelCollect);
  EXPECT_EQ(viewer->GetCollectedSteps(), 3);
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return viewer->IsAnimating(); }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, 1.75);
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating(); }, 5.0));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(viewer->GetScale(), 1.75);
  // 0.8 s, and the done tick comes on the first 8 ms round after it; a loaded machine may be late.
  EXPECT_GE(took, 0.8 - 0.02);
  EXPECT_LT(took, 1.5);
  stage->Draw();
}

TEST_F(PhotoShots, FitFrameMatchesTheReference) {
  viewer->ZoomToFitIn(false);
  const std::vector<uint8_t> frame = ShotRgb(stage->Draw());
  ASSERT_EQ(frame.size(), static_cast<size_t>(kShotW * kShotH * 3));
  const std::string out = std::string(EDIT_VIEW_SHOTS_OUT) + "/fit_24mp.png";
  ASSERT_TRUE(quindle_viewer::WritePng(out, kShotW, kShotH, frame));
  int w = 0, h = 0;
  std::vector<uint8_t> reference;
  ASSERT_TRUE(quindle_viewer::ReadPng(std::string(EDIT_VIEW_SHOTS) + "/fit_24mp.png", &w, &h, &reference))
      << "no reference; the frame is in " << out;
  ASSERT_EQ(w, kShotW);
  ASSERT_EQ(h, kShotH);
  // 4 levels a channel for the rasteriser and the decoder; at most 0.1 % of the channels beyond.
  const quindle_viewer::FrameDiff d = quindle_viewer::CompareFrames(frame, reference, w, h, 4);
  EXPECT_LE(d.over, d.channels / 1000) << "worst " << d.worst << ", frame in " << out;
}
