// The clean-up processor over the real face engine library, the spot-removal processor with a
// recording engine, and the edit thread's queue: newest task first, real outcomes, superseded
// tasks reported.
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bundle.h"
#include "cleanup_processor.h"
#include "de_spot_processor.h"
#include "edit_processor_mgr.h"
#include "edit_test_support.h"
#include "face_info.h"
#include "labelled_photo.h"
#include "large_alloc.h"
#include "image_file.h"
#include "image_test_util.h"
#include "media_info.h"
#include "runloop.h"
#include "thread_event.h"

namespace {

namespace fs = std::filesystem;

TEST(CleanupProcessor, OrientationToAngle) {
  const struct {
    int32_t code, angle;
  } cases[] = {{1, 0}, {5, 0}, {12, 0}, {2, 90}, {6, 90}, {7, 90}, {4, 180}, {8, 180},
               {9, 180}, {3, 270}, {10, 270}, {11, 270}, {0, -1}, {13, -1}, {-1, -1}};
  for (const auto &c : cases) EXPECT_EQ(CCleanupProcessor::OrientationToAngle(c.code), c.angle) << c.code;
}

TEST(CleanupProcessor, StoredMaskValuesRunFromOneTo255) {
  uint8_t data[2 * 8] = {0, 1, 254, 255, 7, 9, 0xEE, 0xEE, 255, 0, 128, 3, 2, 1, 0xEE, 0xEE};
  QCF_SkinMask m{data, 8, 0, 0, 6, 2};
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo("/nowhere/a.jpg", kOwnerSample);
  ASSERT_TRUE(CCleanupProcessor::StoreMask(photo, m));
  EXPECT_EQ(photo->GetSkinMaskState(), kImageStateLoaded);
  CZBAutoPtr<CImageData> mask;
  ASSERT_TRUE(photo->GetSkinMask(&mask));
  const ZBImageRecord *r = mask->GetImageRecord();
  EXPECT_EQ(r->width, 6u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->bits_per_pixel, 8u);
  const uint8_t expect[2][6] = {{1, 2, 255, 255, 8, 10}, {255, 1, 129, 4, 3, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(files_test::DibRow(mask, y)[x], expect[y][x]) << x << "," << y;
  // The padding beyond the width is copied as it is.
  EXPECT_EQ(files_test::DibRow(mask, 0)[6], 0xEE);
}

// A photo of tests/data with its labelled faces, as the detector would leave it.
CZBAutoPtr<CMediaInfo> LabelledPhoto(const char *name, const char *labels) {
  return labelled_faces::LabelledPhoto(LUMETTA_TEST_DATA, name, labels);
}

// Fills a spot's disc with the mean of the ring around it: a stand-in healer whose effect is easy
// to bound. Records every call.
struct SpotCall {
  int32_t width, height, pitch, x, y, radius;
};
std::vector<SpotCall> g_spot_calls;

int32_t RingMeanEngine(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y,
                       int32_t radius) {
  g_spot_calls.push_back({width, height, pitch, x, y, radius});
  long sum[3] = {0, 0, 0};
  long n = 0;
  for (int32_t dy = -radius - 2; dy <= radius + 2; ++dy)
    for (int32_t dx = -radius - 2; dx <= radius + 2; ++dx) {
      const int32_t d2 = dx * dx + dy * dy;
      const int32_t px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      if (d2 > radius * radius && d2 <= (radius + 2) * (radius + 2)) {
        for (int c = 0; c < 3; ++c) sum[c] += pixels[py * pitch + 3 * px + c];
        ++n;
      }
    }
  if (!n) return -1;
  for (int32_t dy = -radius; dy <= radius; ++dy)
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const int32_t px = x + dx, py = y + dy;
      if (dx * dx + dy * dy > radius * radius || px < 0 || py < 0 || px >= width || py >= height) continue;
      for (int c = 0; c < 3; ++c) pixels[py * pitch + 3 * px + c] = static_cast<uint8_t>(sum[c] / n);
    }
  return 0;
}

SpotParams Spots(std::initializer_list<SpotParams::Spot> list) {
  SpotParams s{};
  for (const auto &spot : list) s.spots[s.count++] = spot;
  return s;
}

TEST(DeSpotProcessor, SpotAreaTable) {
  const struct {
    const char *name;
    SpotParams spots;
    int32_t w, h;
    SpotArea area;
  } cases[] = {
      // Margin 2 x 10 + 50 = 70 around (200..220, 90..110).
      {"middle", Spots({{210, 100, 10}}), 1000, 800, {130, 20, 290, 180}},
      {"left edge", Spots({{5, 100, 10}}), 1000, 800, {0, 20, 84, 180}},
      {"odd clamp", Spots({{990, 790, 4}}), 999, 799, {928, 728, 999, 799}},
      {"largest radius sets the margin", Spots({{300, 300, 2}, {400, 320, 20}}), 2000, 2000, {208, 208, 510, 430}},
      // Odd bounds round toward zero to even.
      {"odd left", Spots({{133, 100, 10}}), 1000, 800, {52, 20, 212, 180}},
  };
  for (const auto &c : cases) {
    const SpotArea a = CDeSpotProcessor::GetSpotArea(c.spots, c.w, c.h);
    EXPECT_EQ(a.left, c.area.left) << c.name;
    EXPECT_EQ(a.top, c.area.top) << c.name;
    EXPECT_EQ(a.right, c.area.right) << c.name;
    EXPECT_EQ(a.bottom, c.area.bottom) << c.name;
  }
}

TEST(DeSpotProcessor, IncrementalRemovesOnlyTheNewSpotsWithCropCoordinates) {
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> image;
  ASSERT_TRUE(photo->GetImage(&image));
  const SpotParams all = Spots({{150, 200, 6}, {180, 260, 5}, {220, 300, 8}, {260, 240, 4}, {300, 330, 7}});
  SpotParams committed = all;
  committed.count = 3;
  photo->SetSpotParams(&committed);
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditSpotRemoval);
  op->SetSpotParams(&all);
  CDeSpotProcessor despot(RingMeanEngine);
  g_spot_calls.clear();
  CZBAutoPtr<CImageData> out;
  ASSERT_EQ(despot.ProcessImage(photo, image, op, &out, true), S_OK);
  const ZBImageRecord *r = image->GetImageRecord();
  const SpotArea area = CDeSpotProcessor::GetSpotArea(all, r->width, r->height);
  const int32_t aw = (area.right - area.left) & ~1;
  ASSERT_EQ(g_spot_calls.size(), 2u);  // spots 3 and 4 only, over the area of all five
  for (int i = 0; i < 2; ++i) {
    const SpotParams::Spot &s = all.spots[3 + i];
    EXPECT_EQ(g_spot_calls[i].x, s.x - kSpotColumnOffset - area.left);  // healed at the clicked column
    EXPECT_EQ(g_spot_calls[i].y, s.y - area.top);  // rows from the crop's top
    EXPECT_EQ(g_spot_calls[i].width, aw);
    EXPECT_EQ(g_spot_calls[i].height, area.bottom - area.top);
    EXPECT_EQ(g_spot_calls[i].pitch, ((aw * 24 + 31) / 32) * 4);
  }
  // Same size and layout; only the two discs changed.
  const ZBImageRecord *o = out->GetImageRecord();
  EXPECT_EQ(o->width, r->width);
  EXPECT_EQ(o->height, r->height);
  EXPECT_EQ(o->size, r->size);
  for (uint32_t y = 0; y < r->height; ++y)
    for (uint32_t x = 0; x < r->width; ++x) {
      bool inside = false;
      for (int i = 3; i < 5; ++i) {
        const int dx = static_cast<int>(x) - (all.spots[i].x - kSpotColumnOffset), dy = static_cast<int>(y) - all.spots[i].y;
        inside |= dx * dx + dy * dy <= all.spots[i].radius * all.spots[i].radius;
      }
      if (!inside)
        ASSERT_EQ(std::memcmp(files_test::DibRow(out, y) + 3 * x, files_test::DibRow(image, y) + 3 * x, 3), 0)
            << x << "," << y;
    }
  // An empty list and a missing engine fail.
  SpotParams none{};
  op->SetSpotParams(&none);
  EXPECT_EQ(despot.ProcessImage(photo, image, op, &out, false), E_FAIL);
  op->SetSpotParams(&all);
  CDeSpotProcessor no_engine;
  EXPECT_EQ(no_engine.ProcessImage(photo, image, op, &out, false), E_FAIL);
}

// The manager's processor runs the real engine with rows counted from the top: a dark dot is
// healed where the list puts it, and its mirror row is left alone.
TEST(DeSpotProcessor, ManagerEngineHealsAtTheListedRow) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  CDeSpotProcessor *despot = mgr->GetDeSpotProcessor();
  ASSERT_NE(despot, nullptr);
  const int32_t w = 160, h = 120, pitch = ((w * 24 + 31) / 32) * 4;
  std::vector<uint8_t> dib(40 + size_t(pitch) * h, 140);
  uint8_t *px = dib.data() + 40;
  for (int32_t y : {20, h - 1 - 20})  // the dot and its mirror
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        for (int c = 0; c < 3; ++c) px[size_t(y + dy) * pitch + 3 * (60 + dx) + c] = 10;
  // Stored as the blemish brush records it: the column plus the offset.
  ASSERT_EQ(despot->RemoveSpots(dib.data(), w, h, Spots({{60 + kSpotColumnOffset, 20, 6}}), 0), S_OK);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(px[size_t(20) * pitch + 3 * 60 + c], 140, 3);
    EXPECT_EQ(px[size_t(h - 1 - 20) * pitch + 3 * 60 + c], 10);
  }
  mgr->Uninit();
}

using labelled_faces::AppDirScope;

TEST(CleanupProcessor, MissingLibraryFailsInitAndEveryCall) {
  const fs::path empty = fs::temp_directory_path() / ("lumetta-noapp-" + std::to_string(getpid()));
  fs::create_directories(empty / "Contents" / "Frameworks");
  AppDirScope scope(empty.string());
  CZBAutoPtr<CCleanupProcessor> p = new CCleanupProcessor;
  EXPECT_FALSE(p->Init());
  EXPECT_FALSE(p->HasEngine());
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> image;
  photo->GetImage(&image);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(image));
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  CZBAutoPtr<CYUVImageData> out;
  EXPECT_EQ(p->ProcessImage(photo, yuv, op, &out), E_FAIL);
  EXPECT_EQ(p->ComputeSkinMask(photo, yuv, op), E_FAIL);

  // Through the manager the task reports failure, not success.
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 60};
  op->SetType(kEditNormal);
  op->SetCleanupParams(&c);
  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(photo, kEditNormal, op, false, false);
  EXPECT_EQ(mgr->ProcessTask(task), E_FAIL);
  mgr->Uninit();
  fs::remove_all(empty);
}

// Every byte outside the listed rectangles is the same in both images.
void ExpectChangesOnlyInside(const CImageData *a, const CImageData *b, const std::vector<SpotArea> &allowed,
                             int *changed_inside) {
  const ZBImageRecord *r = a->GetImageRecord();
  *changed_inside = 0;

  for (uint32_t y = 0; y < r->height; ++y)
    for (uint32_t x = 0; x < r->width; ++x) {
      const bool same = std::memcmp(files_test::DibRow(a, y) + 3 * x, files_test::DibRow(b, y) + 3 * x, 3) == 0;
      bool inside = false;
      for (const SpotArea &s : allowed)
        inside |= static_cast<int32_t>(x) >= s.left && static_cast<int32_t>(x) < s.right &&
                  static_cast<int32_t>(y) >= s.top && static_cast<int32_t>(y) < s.bottom;
      if (inside)
        *changed_inside += !same;
      else
        ASSERT_TRUE(same) << "pixel " << x << "," << y << " changed outside the faces and spots";
    }
}

// The manager with the real library and the recording spot engine.
class TestMgr : public CEditProcessorMgr {
 public:
  using CEditProcessorMgr::CEditProcessorMgr;

 protected:
  bool CreateDeSpotProcessor() override {
    m_pDeSpot = new CDeSpotProcessor(RingMeanEngine);
    return true;
  }
};

TEST(CleanupProcessor, SofteningAndSpotsChangeOnlyFacesAndSpotAreas) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  ASSERT_TRUE(mgr->GetCleanupProcessor()->HasEngine()) << CCleanupProcessor::LibraryPath();
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 60};
  const SpotParams spots = Spots({{60, 60, 6}, {420, 520, 5}, {80, 540, 8}});
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditNormal);
  op->SetCleanupParams(&c);
  op->SetSpotParams(&spots);
  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(photo, kEditNormal, op, false, false);
  ASSERT_EQ(mgr->ProcessTask(task), S_OK);
  ASSERT_EQ(photo->GetResultImageStatus(), kImageStateLoaded);
  CZBAutoPtr<CImageData> result, original;
  ASSERT_TRUE(photo->GetResultImage(&result));
  ASSERT_TRUE(photo->GetImage(&original));

  // The result against the original itself: the colour round trip changes no pixel the
  // engines left alone.
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(original));
  // Softening works where the engine found skin: the stored mask's skin (values above 1) scaled
  // to the photo, widened by one mask pixel and to whole chroma pairs.
  CZBAutoPtr<CImageData> mask;
  ASSERT_TRUE(photo->GetSkinMask(&mask));
  EXPECT_EQ(photo->GetSkinMaskState(), kImageStateLoaded);
  const ZBImageRecord *m = mask->GetImageRecord();
  const ZBImageRecord *img = original->GetImageRecord();
  int lowest = 256, highest = -1;
  int32_t ml = INT32_MAX, mt = INT32_MAX, mr = -1, mb = -1;
  for (uint32_t y = 0; y < m->height; ++y)
    for (uint32_t x = 0; x < m->width; ++x) {
      const int v = files_test::DibRow(mask, y)[x];
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
      if (v > 1) ml = std::min<int32_t>(ml, x), mt = std::min<int32_t>(mt, y), mr = std::max<int32_t>(mr, x), mb = std::max<int32_t>(mb, y);
    }
  EXPECT_GE(lowest, 1);
  EXPECT_GT(highest, 128);
  ASSERT_GE(mr, 0);
  const int32_t sx = static_cast<int32_t>(img->width / m->width), sy = static_cast<int32_t>(img->height / m->height);
  ASSERT_GE(sx, 1);
  ASSERT_GE(sy, 1);
  std::vector<SpotArea> allowed;
  allowed.push_back({((ml - 1) * sx) & ~1, (mt - 1) * sy, (((mr + 2) * sx) + 1) & ~1, (mb + 2) * sy});
  std::printf("skin region %d,%d .. %d,%d in the photo (mask %ux%u, scale %d)\n", allowed[0].left, allowed[0].top,
              allowed[0].right, allowed[0].bottom, m->width, m->height, sx);
  for (int32_t i = 0; i < spots.count; ++i) {
    const SpotParams::Spot &s = spots.spots[i];
    const int32_t column = s.x - kSpotColumnOffset;
    allowed.push_back({column - s.radius, s.y - s.radius, column + s.radius + 1, s.y + s.radius + 1});
  }
  int changed = 0;
  ExpectChangesOnlyInside(original, result, allowed, &changed);
  std::printf("softening at 60 changed %d pixels inside the faces and spots\n", changed);
  EXPECT_GT(changed, 2000) << "softening at 60 changed almost nothing";

  // A user-owned mask of another size is refused.
  photo->SetSkinMaskFlag(false);
  CZBAutoPtr<CImageData> small_mask = new CImageData;
  std::vector<uint8_t> dib(40 + 4 * 4, 200);
  FillDibHeader(dib.data(), 4, 4, 8);
  ASSERT_EQ(small_mask->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), 4, 4, 8), S_OK);
  photo->SetSkinMask(small_mask);
  CZBAutoPtr<CYUVImageData> out;
  EXPECT_EQ(mgr->GetCleanupProcessor()->ProcessImage(photo, yuv, op, &out), E_FAIL);
  // The user's own mask of the engine's size is pushed in.
  photo->SetSkinMask(mask);
  EXPECT_EQ(mgr->GetCleanupProcessor()->ProcessImage(photo, yuv, op, &out), S_OK);
  // A user-owned mask without a stored mask fails.
  photo->SetSkinMaskState(kImageStateNone);
  EXPECT_EQ(mgr->GetCleanupProcessor()->ProcessImage(photo, yuv, op, &out), E_FAIL);
  mgr->Uninit();
}

// The level reaches the engine: softening at 80 changes the photo more than at 20.
double SofteningChange(CCleanupProcessor *p, CMediaInfo *photo, CYUVImageData *yuv, int32_t level) {
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, level};
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&c);
  CZBAutoPtr<CYUVImageData> out;
  if (p->ProcessImage(photo, yuv, op, &out) != S_OK || !out) return -1;
  const RetouchImage &a = yuv->GetYUVImage(), &b = out->GetYUVImage();
  double sum = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < 2 * a.width; ++x) sum += std::abs(a.plane[0][y * a.pitch[0] + x] - b.plane[0][y * b.pitch[0] + x]);
  return sum;
}

TEST(CleanupProcessor, LevelSwitchAndSkinMaskJobs) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<CCleanupProcessor> p = new CCleanupProcessor;
  ASSERT_TRUE(p->Init());
  ASSERT_TRUE(p->Init());  // a second call keeps the engine
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> original;
  photo->GetImage(&original);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(original));
  const double low = SofteningChange(p, photo, yuv, 20), high = SofteningChange(p, photo, yuv, 80);
  std::printf("softening change: level 20 %.0f, level 80 %.0f\n", low, high);
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 1.5 * low);
  // The master switch off: softening disabled, the copy is unchanged.
  CleanupParams off{};
  off.ManualFaceCleanup = {1, 80};
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&off);
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(p->ProcessImage(photo, yuv, op, &out), S_OK);
  EXPECT_EQ(std::memcmp(out->GetYUVImage().plane[0], yuv->GetYUVImage().plane[0],
                        static_cast<size_t>(yuv->GetYUVImage().pitch[0]) * yuv->GetYUVImage().height),
            0);

  // The skin-mask job stores the engine's mask; a user-owned mask is refused.
  photo->SetSkinMask(nullptr);
  photo->SetSkinMaskState(kImageStateNone);
  CZBAutoPtr<CEditOperation> mask_op = new CEditOperation;
  EXPECT_EQ(p->ComputeSkinMask(photo, yuv, mask_op), E_FAIL);  // no clean-up record
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 40};
  mask_op->SetCleanupParams(&c);
  ASSERT_EQ(p->ComputeSkinMask(photo, yuv, mask_op), S_OK);
  EXPECT_EQ(photo->GetSkinMaskState(), kImageStateLoaded);
  photo->SetSkinMaskFlag(false);
  EXPECT_EQ(p->ComputeSkinMask(photo, yuv, mask_op), E_FAIL);
  photo->SetSkinMaskFlag(true);
  p->Uninit();
  EXPECT_FALSE(p->HasEngine());
  EXPECT_EQ(p->ComputeSkinMask(photo, yuv, mask_op), E_FAIL);
}

// A library of that name without the engine's calls (the C library under the engine's name) is
// refused at Init.
TEST(CleanupProcessor, ALibraryWithoutTheEngineCallsFailsInit) {
  Dl_info libc{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &libc) && libc.dli_fname);
  const fs::path dir = fs::temp_directory_path() / ("lumetta-otherlib-" + std::to_string(getpid()));
  fs::create_directories(dir / "Contents" / "Frameworks");
  const fs::path lib = dir / "Contents" / "Frameworks" / "libovantis_calyface.so";
  fs::remove(lib);
  fs::create_symlink(fs::canonical(libc.dli_fname), lib);
  AppDirScope scope(dir.string());
  CZBAutoPtr<CCleanupProcessor> p = new CCleanupProcessor;
  EXPECT_FALSE(p->Init());
  EXPECT_FALSE(p->HasEngine());
  EXPECT_FALSE(p->Init());  // and again: nothing half bound is kept
  p = nullptr;
  fs::remove_all(dir);
}

// With a working engine: the skin-mask job refuses each missing argument, a photo without faces
// and a user-owned mask, and stores nothing then; a user-owned mask off the engine's size in
// either direction is refused by the rendering.
TEST(CleanupProcessor, SkinMaskJobChecksAndUserMaskSizes) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<CCleanupProcessor> p = new CCleanupProcessor;
  ASSERT_TRUE(p->Init());
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> original;
  photo->GetImage(&original);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(original));
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 40};
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&c);
  const std::string path = photo->GetPath().value_or("");
  CZBAutoPtr<CMediaInfo> faceless = new CMediaInfo(path.c_str(), kOwnerSample);
  faceless->SetImage(original);
  faceless->SetFaceInfoSet(CZBAutoPtr<CFaceInfoSet>(new CFaceInfoSet(path.c_str(), 0)));
  struct Case {
    const char *label;
    CMediaInfo *photo;
    CYUVImageData *yuv;
    CEditOperation *op;
  } cases[] = {{"no photo", nullptr, yuv, op}, {"no image", photo, nullptr, op}, {"no operation", photo, yuv, nullptr},
               {"no faces", faceless, yuv, op}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(p->ComputeSkinMask(k.photo, k.yuv, k.op), E_FAIL);
    CZBAutoPtr<CImageData> stored;
    EXPECT_FALSE(photo->GetSkinMask(&stored) && stored);
    EXPECT_FALSE(faceless->GetSkinMask(&stored) && stored);
  }
  CZBAutoPtr<CYUVImageData> out;
  EXPECT_EQ(p->ProcessImage(faceless, yuv, op, &out), E_FAIL);

  ASSERT_EQ(p->ComputeSkinMask(photo, yuv, op), S_OK);
  CZBAutoPtr<CImageData> mask;
  ASSERT_TRUE(photo->GetSkinMask(&mask) && mask);
  const uint32_t w = mask->GetImageRecord()->width, h = mask->GetImageRecord()->height;
  photo->SetSkinMaskFlag(false);
  const struct {
    uint32_t width, height;
    int32_t expect;
  } sizes[] = {{w, h, S_OK}, {w + 4, h, E_FAIL}, {w - 4, h, E_FAIL}, {w, h + 1, E_FAIL}, {w, h - 1, E_FAIL}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<uint8_t> dib(kDibHeaderSize + DibPitch(size.width, 8) * size.height, 200);
    FillDibHeader(dib.data(), size.width, size.height, 8);
    CZBAutoPtr<CImageData> user = new CImageData;
    const uint32_t bytes = static_cast<uint32_t>(dib.size());
    ASSERT_EQ(user->SetImage(kPixelFormatDib, dib.data(), bytes, size.width, size.height, 8), S_OK);
    photo->SetSkinMask(user);
    photo->SetSkinMaskState(kImageStateLoaded);
    EXPECT_EQ(p->ProcessImage(photo, yuv, op, &out), size.expect);
  }
  p->Uninit();
}

TEST(CleanupProcessor, TasksForTheSkinMaskAndForSpotsOnAFinishedResult) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 40};
  CZBAutoPtr<CEditOperation> mask_op = new CEditOperation;
  mask_op->SetType(kEditComputeSkinMask);
  mask_op->SetCleanupParams(&c);
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditComputeSkinMask, mask_op, false, false))), S_OK);
  EXPECT_EQ(photo->GetSkinMaskState(), kImageStateLoaded);

  // A finished result with three committed spots.
  const SpotParams all = Spots({{150, 200, 6}, {180, 260, 5}, {220, 300, 8}, {260, 240, 4}, {300, 330, 7}});
  SpotParams three = all;
  three.count = 3;
  CZBAutoPtr<CImageData> original;
  photo->GetImage(&original);
  photo->SetResultImage(original);
  photo->SetResultImageStatus(kImageStateLoaded);
  photo->SetSpotParams(&three);
  CZBAutoPtr<CEditOperation> same = new CEditOperation;
  same->SetType(kEditSpotRemoval);
  same->SetSpotParams(&three);
  g_spot_calls.clear();
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditSpotRemoval, same, false, false))), S_OK);
  CZBAutoPtr<CImageData> despot;
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_EQ(despot.get(), original.get());  // as many spots as committed: the result itself
  EXPECT_TRUE(g_spot_calls.empty());
  CZBAutoPtr<CEditOperation> more = new CEditOperation;
  more->SetType(kEditSpotRemoval);
  more->SetSpotParams(&all);
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditSpotRemoval, more, false, false))), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 2u);  // only the two new spots
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_NE(despot.get(), original.get());
  CZBAutoPtr<CImageData> result;
  photo->GetResultImage(&result);
  EXPECT_EQ(result.get(), original.get());  // the result stays
  mgr->Uninit();
}

// Revert (an empty list, then new spots) and an undo below the committed count: the result holds
// other spots than the operation, so everything is rendered again; a matching prefix still reuses it.
TEST(CleanupProcessor, SpotRunsReuseTheResultOnlyWhenItHoldsTheOperationsFirstSpots) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  const SpotParams all = Spots({{150, 200, 6}, {180, 260, 5}, {220, 300, 8}, {260, 240, 4}, {300, 330, 7}});
  SpotParams three = all;
  three.count = 3;
  CZBAutoPtr<CImageData> original;
  photo->GetImage(&original);
  auto run = [&](const SpotParams &spots) {
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetType(kEditSpotRemoval);
    op->SetSpotParams(&spots);
    g_spot_calls.clear();
    return mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditSpotRemoval, op, false, false)));
  };
  auto commit = [&] {
    photo->SetResultImage(original);
    photo->SetResultImageStatus(kImageStateLoaded);
    photo->SetSpotParams(&three);
  };
  // Undo below the committed count: two of the three spots, all rendered again (two heals).
  commit();
  SpotParams two = all;
  two.count = 2;
  ASSERT_EQ(run(two), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 2u);
  CZBAutoPtr<CImageData> despot;
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_NE(despot.get(), original.get());
  CZBAutoPtr<CImageData> result;
  photo->GetResultImage(&result);
  EXPECT_EQ(result.get(), original.get());  // the result with the committed spots stays
  // Back to the three committed spots: the result itself.
  ASSERT_EQ(run(three), S_OK);
  EXPECT_TRUE(g_spot_calls.empty());
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_EQ(despot.get(), original.get());
  // Revert, then two new spots (not the committed ones): both healed on a full render.
  const SpotParams fresh = Spots({{320, 200, 6}, {340, 260, 5}});
  ASSERT_EQ(run(fresh), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 2u);
  // Four new spots over three committed other ones: four heals, not one.
  const SpotParams four = Spots({{320, 200, 6}, {340, 260, 5}, {360, 300, 8}, {380, 240, 4}});
  ASSERT_EQ(run(four), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 4u);
  // The committed three and two more: only the two new ones.
  ASSERT_EQ(run(all), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 2u);
  // One committed spot: the same one is the result itself; another one is a full render that
  // leaves the result, which holds the committed spot, alone.
  SpotParams one = all;
  one.count = 1;
  photo->SetResultImage(original);
  photo->SetResultImageStatus(kImageStateLoaded);
  photo->SetSpotParams(&one);
  ASSERT_EQ(run(one), S_OK);
  EXPECT_TRUE(g_spot_calls.empty());
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_EQ(despot.get(), original.get());
  ASSERT_EQ(run(Spots({{320, 200, 6}})), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 1u);
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_NE(despot.get(), original.get());
  photo->GetResultImage(&result);
  EXPECT_EQ(result.get(), original.get());
  // The committed spot and one more: only the new one is healed on the result.
  ASSERT_EQ(run(two), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 1u);
  // A photo without spots of its own and no result yet: the full render's unspotted image
  // becomes its result, the spotted one its spot image.
  SpotParams none{};
  photo->SetSpotParams(&none);
  photo->SetResultImage(nullptr);
  photo->SetResultImageStatus(kImageStateNone);
  ASSERT_EQ(run(one), S_OK);
  EXPECT_EQ(g_spot_calls.size(), 1u);
  EXPECT_EQ(photo->GetResultImageStatus(), kImageStateLoaded);
  ASSERT_TRUE(photo->GetResultImage(&result));
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_NE(result.get(), despot.get());
  EXPECT_NE(result.get(), original.get());
  mgr->Uninit();
}

// --- The edit thread ---

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

// A clean-up stage that copies, and a makeup stage whose first call waits at a gate.
class CopyCleanup : public CCleanupProcessor {
 public:
  bool Init() override { return true; }
  int32_t ProcessImage(CMediaInfo *, CYUVImageData *source, CEditOperation *, CYUVImageData **out) override {
    auto *copy = new CYUVImageData;
    copy->AddRef();
    copy->CopyFrom(&source->GetYUVImage());
    *out = copy;
    return S_OK;
  }
};

class GatedMakeup : public CMakeupProcessor {
 public:
  int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) override {
    if (calls++ == 0) {
      started = true;
      gate.Wait();
    }
    return CMakeupProcessor::ProcessImage(photo, source, op, out);
  }
  std::atomic<int> calls{0};
  std::atomic<bool> started{false};
  Gate gate;
};

class GatedMgr : public CEditProcessorMgr {
 public:
  using CEditProcessorMgr::CEditProcessorMgr;
  GatedMakeup *makeup = nullptr;

 protected:
  bool CreateMakeupProcessor() override {
    makeup = new GatedMakeup;
    m_pMakeup = makeup;
    return true;
  }
  bool CreateCleanupProcessor() override {
    m_pCleanup = new CopyCleanup;
    return true;
  }
};

class OnePhoto : public IEditPhotoSource {
 public:
  explicit OnePhoto(CMediaInfo *photo) : m_photo(photo) {}
  bool GetCurrentMediaInfo(CMediaInfo **photo) override {
    if (!m_photo) return false;
    m_photo->AddRef();
    *photo = m_photo;
    return true;
  }
  bool GetCurrentFace(CMediaInfo **photo, CFaceInfo **face, int32_t *index) override {
    CZBAutoPtr<CFaceInfoSet> faces;
    if (!m_photo || !m_photo->GetFaceInfoSet(&faces) || !faces->GetFaceAt(0, face)) return false;
    m_photo->AddRef();
    *photo = m_photo;
    *index = 0;
    return true;
  }

 private:
  CZBAutoPtr<CMediaInfo> m_photo;
};

class Reports : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  int32_t OnEdit(uint32_t, bool success, CPhotoEditTask *task) {
    seen.push_back({task, success, task && task->IsSuperseded()});
    return 0;
  }
  struct Seen {
    CZBAutoPtr<CPhotoEditTask> task;
    bool success;
    bool superseded;
  };
  std::vector<Seen> seen;
};


EffectParams Lipstick(int32_t intensity) {
  EffectParams e;
  ResetEffectParams(&e);
  e.EnableMakeup = 1;
  e.Lipstick.Enable = 1;
  e.Lipstick.nIntensity = intensity;
  return e;
}

// Skin softening at 60 and lipstick at 40: an edit of both processors.
CZBAutoPtr<CEditOperation> SoftenedWithLipstick() {
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 60};
  const EffectParams e = Lipstick(40);
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetCleanupParams(&c);
  op->SetEffectParams(&e);
  return op;
}

// Export's chain on a photo that is not open: the source is converted from a decode of the file
// the photo does not hold. The result keeps that decode's own pixels away from the faces, not
// their colour round trip through YUYV.
TEST(EditThread, TheChainOfAPhotoNotOpenKeepsTheDecodedPixelsAwayFromTheFaces) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  ASSERT_TRUE(mgr->GetCleanupProcessor()->HasEngine()) << CCleanupProcessor::LibraryPath();
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("two_faces.jpg", "two_faces.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> decoded;
  ASSERT_TRUE(photo->GetImage(&decoded));
  photo->SetImage(nullptr);
  CZBAutoPtr<CYUVImageData> source = new CYUVImageData;
  ASSERT_TRUE(source->CreateFromImage(decoded));
  CZBAutoPtr<CEditOperation> op = SoftenedWithLipstick();
  CZBAutoPtr<CImageData> result;
  ASSERT_EQ(mgr->RunProcessors(photo, source, op, &result), S_OK);
  ASSERT_TRUE(result);
  CZBAutoPtr<CFaceInfoSet> faces;
  ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
  std::vector<CFaceFeaturePointsParam> boxes;
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> f;
    faces->GetFaceAt(i, &f);
    boxes.emplace_back();
    f->CopyFeaturePoints(&boxes.back());
  }
  const ZBImageRecord *a = decoded->GetImageRecord(), *b = result->GetImageRecord();
  ASSERT_EQ(a->width, b->width);
  ASSERT_EQ(a->height, b->height);
  int64_t near = 0, away = 0;
  for (uint32_t y = 0; y < a->height; ++y)
    for (uint32_t x = 0; x < a->width; ++x) {
      const bool differs = std::memcmp(files_test::DibRow(decoded, y) + 3 * x,
                                       files_test::DibRow(result, y) + 3 * x, 3) != 0;
      bool inside = false;
      for (const CFaceFeaturePointsParam &f : boxes) {
        const int32_t gx = (f.right - f.left) / 4, gy = (f.bottom - f.top) / 4;
        inside = inside || (int32_t(x) >= f.left - gx && int32_t(x) <= f.right + gx && int32_t(y) >= f.top - gy &&
                            int32_t(y) <= f.bottom + gy);
      }
      if (differs) ++(inside ? near : away);
    }
  EXPECT_GT(near, 1000) << "the faces are edited";
  EXPECT_EQ(away, 0);
  mgr->Uninit();
}

// grace_hopper.jpg three times as large (each pixel a 3 x 3 block) with its labelled faces: its
// whole-image buffers are of the allocator's large kind.
CZBAutoPtr<CMediaInfo> LargeLabelledPhoto() {
  CZBAutoPtr<CMediaInfo> small = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  CZBAutoPtr<CImageData> image;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!small || !small->GetImage(&image) || !small->GetFaceInfoSet(&faces)) return nullptr;
  const ZBImageRecord *r = image->GetImageRecord();
  const uint32_t w = 3 * r->width, h = 3 * r->height;
  const size_t pitch = size_t(DibPitch(w, 24)), from_pitch = size_t(DibPitch(r->width, 24));
  const size_t size = kDibHeaderSize + pitch * h;
  auto *block = static_cast<uint8_t *>(std::calloc(1, size));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      std::memcpy(block + kDibHeaderSize + pitch * y + 3 * x, r->data + kDibHeaderSize + from_pitch * (y / 3) + 3 * (x / 3), 3);
  FillDibHeader(block, int32_t(w), int32_t(h), 24);
  CZBAutoPtr<CImageData> large = new CImageData;
  if (large->AttachImage(kPixelFormatDib, block, uint32_t(size), w, h, 24) != S_OK) return nullptr;
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo((std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg").c_str(), kOwnerSample);
  photo->SetImage(large);
  CZBAutoPtr<CFaceInfoSet> grown = new CFaceInfoSet(photo->GetPath()->c_str(), 0);
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    faces->GetFaceAt(i, &face);
    CFaceFeaturePointsParam b;
    face->CopyFeaturePoints(&b);
    b.left *= 3, b.top *= 3, b.right *= 3, b.bottom *= 3;
    for (auto &pt : b.featurePoints.pt) pt.x *= 3, pt.y *= 3;
    b.DeriveKeyPoints();
    CZBAutoPtr<CFaceInfo> big = new CFaceInfo;
    big->SetAllFeaturePoints(&b);
    grown->AddFace(big);
  }
  photo->SetFaceInfoSet(grown);
  return photo;
}

// The photo's image, when a YUV copy of it is of the large kind (null otherwise).
CZBAutoPtr<CImageData> ImageOfTheLargeKind(CMediaInfo *photo) {
  CZBAutoPtr<CImageData> image;
  if (!photo->GetImage(&image) || !image) return nullptr;
  const ZBImageRecord *r = image->GetImageRecord();
  EXPECT_GE(size_t(r->width) * r->height * 2, bigmem::kLargeBytes) << "a YUV copy of the large kind";
  return size_t(r->width) * r->height * 2 >= bigmem::kLargeBytes ? image : nullptr;
}

// Edits of an open photo after the first take their whole-image buffers (the YUV copies, the
// engines' work block, the result) from those made before: the allocator makes none afresh.
TEST(EditThread, LaterEditsOfAnOpenPhotoMakeNoNewWholeImageBuffer) {
  AppDirScope scope(LUMETTA_APP_DIR);
  bigmem::ReleaseKept();
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  ASSERT_TRUE(mgr->GetCleanupProcessor()->HasEngine()) << CCleanupProcessor::LibraryPath();
  CZBAutoPtr<CMediaInfo> photo = LargeLabelledPhoto();
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> original = ImageOfTheLargeKind(photo);
  ASSERT_TRUE(original);
  size_t fresh_after_first = 0;
  CZBAutoPtr<CImageData> previous;
  for (int edit = 0; edit < 3; ++edit) {
    SCOPED_TRACE(edit);
    CleanupParams c{};
    c.EnableCleanup = 1;
    c.ManualFaceCleanup = {1, 30 + 20 * edit};
    EffectParams e;
    ResetEffectParams(&e);
    e.EnableMakeup = 1;
    e.SkinWhiten.Enable = 1;
    e.SkinWhiten.nIntensity = 20 + 20 * edit;
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetCleanupParams(&c);
    op->SetEffectParams(&e);
    mgr->EnqueueTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditNormal, op, false, false)));
    ASSERT_EQ(mgr->RunNextTask(), S_OK);
    CZBAutoPtr<CImageData> result;
    ASSERT_TRUE(photo->GetResultImage(&result));
    // Each edit made a new result of its own, with pixels changed.
    ASSERT_NE(result.get(), original.get());
    ASSERT_NE(result.get(), previous.get());
    const ZBImageRecord *a = original->GetImageRecord(), *b = result->GetImageRecord();
    ASSERT_EQ(a->size, b->size);
    EXPECT_NE(std::memcmp(a->data + kDibHeaderSize, b->data + kDibHeaderSize, a->size - kDibHeaderSize), 0);
    if (edit == 0) fresh_after_first = bigmem::FreshCount();
    else EXPECT_EQ(bigmem::FreshCount(), fresh_after_first) << "a whole-image buffer made afresh";
    previous = result;
  }
  // Closing the photo lets its buffers go.
  photo->ResetEditImages();
  CZBAutoPtr<CYUVImageData> source;
  EXPECT_FALSE(photo->GetSourceYUV(&source));
  mgr->Uninit();
  bigmem::ReleaseKept();
}

// Export's chain on a photo that is not open makes two whole-image buffers, the clean-up's copy
// and the result: the makeup works in place on the clean-up's image, which no one else holds.
// The headless tool's, whose result goes into the decoded image, makes the copy alone.
TEST(EditThread, TheExportChainMakesOnlyTheCleanupCopyAndTheResult) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<TestMgr> mgr = new TestMgr(nullptr);
  mgr->Init(true);
  ASSERT_TRUE(mgr->GetCleanupProcessor()->HasEngine()) << CCleanupProcessor::LibraryPath();
  CZBAutoPtr<CMediaInfo> photo = LargeLabelledPhoto();
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> decoded = ImageOfTheLargeKind(photo);
  ASSERT_TRUE(decoded);
  CZBAutoPtr<CYUVImageData> source = new CYUVImageData;
  ASSERT_TRUE(source->CreateFromImage(decoded));
  const std::vector<uint8_t> source_bytes(source->GetYUVImage().plane[0],
                                          source->GetYUVImage().plane[0] +
                                              size_t(source->GetYUVImage().pitch[0]) * source->GetYUVImage().height);
  CZBAutoPtr<CEditOperation> op = SoftenedWithLipstick();
  // The first run makes the makeup's work block, kept to Uninit.
  CZBAutoPtr<CImageData> first, second;
  ASSERT_EQ(mgr->RunProcessors(photo, source, op, &first), S_OK);
  bigmem::ReleaseKept();
  const size_t fresh = bigmem::FreshCount();
  ASSERT_EQ(mgr->RunProcessors(photo, source, op, &second), S_OK);
  EXPECT_EQ(bigmem::FreshCount(), fresh + 2);
  // The same result both times, the source untouched.
  const ZBImageRecord *a = first->GetImageRecord(), *b = second->GetImageRecord();
  ASSERT_EQ(a->size, b->size);
  EXPECT_EQ(std::memcmp(a->data, b->data, a->size), 0);
  EXPECT_TRUE(std::equal(source_bytes.begin(), source_bytes.end(), source->GetYUVImage().plane[0]));

  // The headless tool's chain, written into the decoded image itself, makes the clean-up's copy
  // alone and leaves the decoded image holding the same result.
  bigmem::ReleaseKept();
  const size_t before_in_place = bigmem::FreshCount();
  CZBAutoPtr<CYUVImageData> edited;
  EditChainTimes times;
  ASSERT_EQ(mgr->RunProcessorsToYUV(photo, source, op, &edited, &times), S_OK);
  ASSERT_TRUE(edited);
  EXPECT_NE(edited.get(), source.get());
  EXPECT_GT(times.cleanup, 0);
  const ZBImageRecord *d = decoded->GetImageRecord();
  ASSERT_TRUE(EditChangesRows(source, edited, 0, int32_t(d->height)));
  ASSERT_TRUE(ToResultInPlace(source, edited, 0, int32_t(d->height)));
  EXPECT_EQ(bigmem::FreshCount(), before_in_place + 1);
  ASSERT_EQ(d->size, a->size);
  EXPECT_EQ(std::memcmp(d->data, a->data, a->size), 0);
  mgr->Uninit();
}

// Both chain calls refuse a missing photo, source, operation or output, naming the arguments as
// the failed step, and hand nothing out.
TEST(EditThread, TheChainRefusesAMissingArgument) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> image;
  ASSERT_TRUE(photo->GetImage(&image));
  CZBAutoPtr<CYUVImageData> source = new CYUVImageData;
  ASSERT_TRUE(source->CreateFromImage(image));
  CZBAutoPtr<CEditOperation> op = SoftenedWithLipstick();
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    CMediaInfo *p = missing == 0 ? nullptr : photo.get();
    CYUVImageData *s = missing == 1 ? nullptr : source.get();
    CEditOperation *o = missing == 2 ? nullptr : op.get();
    CImageData *result = nullptr;
    CYUVImageData *edited = nullptr;
    EditStatus st;
    EXPECT_EQ(mgr->RunProcessors(p, s, o, missing == 3 ? nullptr : &result, nullptr, &st), E_FAIL);
    EXPECT_EQ(st.failed_step, "the edit's arguments");
    EXPECT_EQ(result, nullptr);
    st = EditStatus{};
    EXPECT_EQ(mgr->RunProcessorsToYUV(p, s, o, missing == 3 ? nullptr : &edited, nullptr, &st), E_FAIL);
    EXPECT_EQ(st.failed_step, "the edit's arguments");
    EXPECT_EQ(edited, nullptr);
  }
  mgr->Uninit();
}

TEST(EditThread, ThreeSubmissionsDuringARunGiveTheRunAndTheNewest) {
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  OnePhoto source(photo);
  CZBAutoPtr<GatedMgr> mgr = new GatedMgr(&source);
  mgr->Init(false);
  edit_test::EditReceivers receivers(mgr);
  ThreadEvent::shareInstance();
  ThreadEvent::SetReceivers(&receivers);
  CZBAutoPtr<Reports> reports = new Reports;
  EditListener rec = MakeEditListener<Reports, &Reports::OnEdit>(reports, kEventEditDone);
  mgr->AddListener(&rec);
  // Superseded tasks were never run: they are not failures.
  int failures = 0;
  mgr->SetEditFailureSink([&](const std::string &) { ++failures; });
  int statuses = 0;
  mgr->SetResImageStatusSink([&](int32_t s) {
    EXPECT_TRUE(lumetta::platform::IsMainThread());
    EXPECT_EQ(s, 0);
    ++statuses;
  });

  const EffectParams first = Lipstick(10);
  ASSERT_TRUE(mgr->SubmitOperation(false, kEditNormal, nullptr, &first, false));
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return mgr->makeup->started.load(); }, 10.0));
  EXPECT_TRUE(mgr->IsBusy());
  for (int i = 1; i <= 3; ++i) {
    const EffectParams e = Lipstick(10 + i);
    ASSERT_TRUE(mgr->SubmitOperation(false, kEditNormal, nullptr, &e, false));
  }
  mgr->makeup->gate.Open();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return reports->seen.size() >= 4 && !mgr->IsBusy(); }, 10.0));
  lumetta::platform::RunMainLoopFor(0.05);
  ASSERT_EQ(reports->seen.size(), 4u);
  std::vector<int32_t> finished, superseded;
  for (const auto &s : reports->seen) {
    const int32_t level = s.task->GetOperation()->GetEffectParams()->Lipstick.nIntensity;
    if (s.superseded) {
      EXPECT_FALSE(s.success);
      superseded.push_back(level);
    } else {
      EXPECT_TRUE(s.success);
      finished.push_back(level);
    }
  }
  EXPECT_EQ(finished, (std::vector<int32_t>{10, 13}));  // the run in progress, then the newest
  EXPECT_EQ(superseded, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mgr->makeup->calls.load(), 2);
  EXPECT_EQ(statuses, 2);
  EXPECT_EQ(photo->GetResultImageStatus(), kImageStateLoaded);

  // Told at submission: reported once, at once, with success, and not again after its run.
  reports->seen.clear();
  const EffectParams told = Lipstick(50);
  ASSERT_TRUE(mgr->SubmitOperation(true, kEditNormal, nullptr, &told, false));
  ASSERT_EQ(reports->seen.size(), 1u);
  EXPECT_TRUE(reports->seen[0].success);
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return mgr->makeup->calls.load() == 3 && !mgr->IsBusy(); }, 10.0));
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(reports->seen.size(), 1u);

  // Without a current photo nothing is queued; other effect types are refused.
  OnePhoto nothing(nullptr);
  CZBAutoPtr<CEditProcessorMgr> lonely = new CEditProcessorMgr(&nothing);
  EXPECT_FALSE(lonely->SubmitOperation(false, kEditNormal, nullptr, &told, false));
  EXPECT_FALSE(mgr->SubmitEffectOperation(nullptr, nullptr, &told, kEditNormal, false, false));
  // The face operations need the current face; they carry the photo's spots.
  EXPECT_FALSE(lonely->SubmitFaceOperations());
  EXPECT_FALSE(lonely->SubmitFaceOperation());
  const SpotParams spots = Spots({{150, 200, 6}});
  photo->SetSpotParams(&spots);
  reports->seen.clear();
  mgr->makeup->calls = 100;
  ASSERT_TRUE(mgr->SubmitFaceOperations());
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !reports->seen.empty() && !mgr->IsBusy(); }, 10.0));
  ASSERT_EQ(reports->seen.size(), 1u);
  ASSERT_NE(reports->seen[0].task->GetOperation()->GetSpotParams(), nullptr);
  EXPECT_EQ(reports->seen[0].task->GetOperation()->GetSpotParams()->count, 1);
  EXPECT_TRUE(reports->seen[0].success);  // the manager's own spot engine heals the spot
  // Parameter operations: kind 1 needs a clean-up record, kind 16 an effect record.
  EXPECT_FALSE(mgr->SubmitParamOperation(photo, photo, nullptr, nullptr, nullptr, kEditCleanupOnly, nullptr, false));
  EXPECT_FALSE(mgr->SubmitParamOperation(photo, photo, nullptr, nullptr, nullptr, kEditEffectsOnly, nullptr, false));
  EXPECT_FALSE(mgr->SubmitParamOperation(photo, nullptr, nullptr, &told, nullptr, kEditEffectsOnly, nullptr, false));
  reports->seen.clear();
  ASSERT_TRUE(mgr->SubmitParamOperation(photo, photo, nullptr, &told, nullptr, kEditEffectsOnly, nullptr, true));
  ASSERT_EQ(reports->seen.size(), 1u);
  EXPECT_EQ(reports->seen[0].task->GetType(), kEditEffectsOnly);
  ASSERT_NE(reports->seen[0].task->GetOperation()->GetEffectParams(), nullptr);
  EXPECT_EQ(reports->seen[0].task->GetOperation()->GetCleanupParams(), nullptr);
  // The last run and what it posts to the main thread end here, while the sinks' counters live.
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
      [&] { return !mgr->IsBusy() && mgr->GetQueuedTaskCountForTesting() == 0; }, 10.0));
  lumetta::platform::RunMainLoopFor(0.05);
  ThreadEvent::SetReceivers(nullptr);
  mgr->Uninit();
}

TEST(EditThread, NothingToDoShowsTheUneditedPhotoAndUnselectedFacesChangeNothing) {
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<GatedMgr> mgr = new GatedMgr(nullptr);
  mgr->Init(true);
  mgr->makeup->calls = 1;  // no gate
  CZBAutoPtr<CEditOperation> empty = new CEditOperation;
  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(photo, kEditSpotRemoval, empty, false, false);
  ASSERT_EQ(mgr->ProcessTask(task), S_OK);
  CZBAutoPtr<CImageData> original, result, despot;
  photo->GetImage(&original);
  ASSERT_TRUE(photo->GetResultImage(&result));
  ASSERT_TRUE(photo->GetDeSpotImage(&despot));
  EXPECT_EQ(result.get(), original.get());
  EXPECT_EQ(despot.get(), original.get());
  EXPECT_EQ(mgr->makeup->calls.load(), 1);

  // Two edits that differ only in makeup reuse the cached clean-up output; force recomputes it.
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 30};
  const EffectParams e1 = Lipstick(20), e2 = Lipstick(40);
  CZBAutoPtr<CEditOperation> op1 = new CEditOperation, op2 = new CEditOperation;
  op1->SetCleanupParams(&c);
  op1->SetEffectParams(&e1);
  op2->SetCleanupParams(&c);
  op2->SetEffectParams(&e2);
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditNormal, op1, false, false))), S_OK);
  CZBAutoPtr<CYUVImageData> cached1, cached2, cached3;
  CleanupParams saved{};
  ASSERT_TRUE(photo->GetYUVImage(&cached1, &saved));
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditNormal, op2, false, false))), S_OK);
  ASSERT_TRUE(photo->GetYUVImage(&cached2, &saved));
  EXPECT_EQ(cached1.get(), cached2.get());
  ASSERT_EQ(mgr->ProcessTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditNormal, op2, false, true))), S_OK);
  ASSERT_TRUE(photo->GetYUVImage(&cached3, &saved));
  EXPECT_NE(cached3.get(), cached2.get());

  // All faces unselected: the run succeeds and nothing changes.
  CZBAutoPtr<CFaceInfoSet> faces;
  photo->GetFaceInfoSet(&faces);
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> f;
    faces->GetFaceAt(i, &f);
    f->m_bSelected = 0;
  }
  CZBAutoPtr<CImageData> before;
  photo->GetResultImage(&before);
  const int calls = mgr->makeup->calls.load();
  mgr->EnqueueTask(CZBAutoPtr<CPhotoEditTask>(new CPhotoEditTask(photo, kEditNormal, op1, true, false)));
  EXPECT_EQ(mgr->RunNextTask(), S_OK);
  CZBAutoPtr<CImageData> after;
  photo->GetResultImage(&after);
  EXPECT_EQ(before.get(), after.get());
  EXPECT_EQ(mgr->makeup->calls.load(), calls);
  EXPECT_EQ(mgr->RunNextTask(), E_FAIL);  // empty queue
  mgr->Uninit();
}

// A clean-up stage that copies, or fails when told to.
class SwitchedCleanup : public CopyCleanup {
 public:
  int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) override {
    if (fail) return E_FAIL;
    return CopyCleanup::ProcessImage(photo, source, op, out);
  }
  std::atomic<bool> fail{false};
};

// The real makeup processor behind a copying clean-up stage.
class FaultMgr : public CEditProcessorMgr {
 public:
  using CEditProcessorMgr::CEditProcessorMgr;
  SwitchedCleanup *cleanup = nullptr;

 protected:
  bool CreateCleanupProcessor() override {
    cleanup = new SwitchedCleanup;
    m_pCleanup = cleanup;
    return true;
  }
};

std::vector<uint8_t> DibPixels(const CImageData *image) {
  const ZBImageRecord *r = image->GetImageRecord();
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < r->height; ++y) {
    const uint8_t *row = files_test::DibRow(image, y);
    out.insert(out.end(), row, row + size_t(r->width) * (r->bits_per_pixel / 8));
  }
  return out;
}

// Pixels of `a` and `b` that differ inside the box, and outside it.
std::pair<int, int> DibDifferences(const CImageData *a, const CImageData *b, const SpotArea &box) {
  const ZBImageRecord *r = a->GetImageRecord();
  const int ch = int(r->bits_per_pixel / 8);
  int inside = 0, outside = 0;
  for (uint32_t y = 0; y < r->height; ++y)
    for (uint32_t x = 0; x < r->width; ++x)
      if (std::memcmp(files_test::DibRow(a, y) + x * ch, files_test::DibRow(b, y) + x * ch, size_t(ch)) != 0) {
        const bool in = int32_t(x) >= box.left && int32_t(x) < box.right && int32_t(y) >= box.top && int32_t(y) < box.bottom;
        (in ? inside : outside) += 1;
      }
  return {inside, outside};
}

CZBAutoPtr<CFaceInfo> FaceAt(CMediaInfo *photo, int32_t i) {
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (photo->GetFaceInfoSet(&faces)) faces->GetFaceAt(i, &face);
  return face;
}

// Two faces, the second face's blemish pass made to fail: the first face keeps all its effects,
// the second all but the blemish pass, the photo shows that edit, and the listeners and the
// failure sink hear which face and which pass. A failure of the whole chain keeps the previous
// result and is reported as such.
TEST(EditThread, AFailedPassCostsThatFaceThatPassOnly) {
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("two_faces.jpg", "two_faces.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> original;
  ASSERT_TRUE(photo->GetImage(&original));
  // Dark dots on the second face's cheeks and forehead, for the blemish pass to find.
  const SpotArea face2{681, 127, 864, 333};
  for (const auto [cx, cy] : {std::pair{735, 262}, std::pair{812, 262}, std::pair{772, 170}, std::pair{745, 200}}) {
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i) {
        uint8_t *px = const_cast<uint8_t *>(files_test::DibRow(original, uint32_t(cy + j))) + 3 * (cx + i);
        px[0] = uint8_t(px[0] / 3), px[1] = uint8_t(px[1] / 3), px[2] = uint8_t(px[2] / 3);
      }
  }
  OnePhoto source(photo);
  CZBAutoPtr<FaultMgr> mgr = new FaultMgr(&source);
  mgr->Init(false);
  edit_test::EditReceivers receivers(mgr);
  ThreadEvent::shareInstance();
  ThreadEvent::SetReceivers(&receivers);
  CZBAutoPtr<Reports> reports = new Reports;
  EditListener rec = MakeEditListener<Reports, &Reports::OnEdit>(reports, kEventEditDone);
  mgr->AddListener(&rec);
  std::vector<std::string> messages;
  mgr->SetEditFailureSink([&](const std::string &m) {
    EXPECT_TRUE(lumetta::platform::IsMainThread());
    messages.push_back(m);
  });
  auto run = [&](const EffectParams &e, bool notify_at_submit, bool force, size_t reports_expected) {
    reports->seen.clear();
    EXPECT_TRUE(mgr->SubmitOperation(notify_at_submit, kEditNormal, nullptr, &e, force));
    EXPECT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return reports->seen.size() >= reports_expected && !mgr->IsBusy(); }, 20.0));
    lumetta::platform::RunMainLoopFor(0.05);
    CZBAutoPtr<CImageData> result;
    photo->GetResultImage(&result);
    return result;
  };
  EffectParams all;
  ResetEffectParams(&all);
  all.EnableCleanup = 1, all.EnableMakeup = 1;
  all.DeBlemish.Enable = 1;
  all.SkinWhiten.Enable = 1, all.SkinWhiten.nIntensity = 60;
  all.Fundation.Enable = 1, all.Fundation.nIntensity = 40, all.Fundation.Color = 0x8cb4e6;
  all.EyeBrighten.Enable = 1, all.EyeBrighten.nIntensity = 60;
  all.Lipstick.Enable = 1, all.Lipstick.nIntensity = 70, all.Lipstick.Color = 0x3020c0;

  // Every pass on both faces.
  CZBAutoPtr<CImageData> whole = run(all, false, false, 1);
  ASSERT_TRUE(whole);
  ASSERT_EQ(reports->seen.size(), 1u);
  EXPECT_TRUE(reports->seen[0].success);
  EXPECT_TRUE(reports->seen[0].task->GetStatus().Clean());
  EXPECT_TRUE(messages.empty());

  // The second face's blemish pass fails as on an exhausted pool.
  mgr->GetMakeupProcessor()->SetPassFaultForTesting(
      [](int32_t face, MakeupPass pass) { return face == 1 && pass == MakeupPass::kDeblemish ? -201 : 0; });
  CZBAutoPtr<CImageData> faulted = run(all, false, false, 1);
  ASSERT_TRUE(faulted);
  ASSERT_NE(faulted.get(), whole.get());
  ASSERT_EQ(reports->seen.size(), 1u);
  EXPECT_TRUE(reports->seen[0].success);
  const EditStatus status = reports->seen[0].task->GetStatus();
  EXPECT_EQ(status.failed_step, "");
  EXPECT_EQ(status.failures, (std::vector<EditPassFailure>{{1, "blemish removal", -201}}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "face 2: blemish removal failed (-201)\n");
  mgr->GetMakeupProcessor()->SetPassFaultForTesting(nullptr);

  // The reference, without any fault: the first face alone with every pass, then the second
  // alone without the blemish pass, on the same image.
  CZBAutoPtr<CMakeupProcessor> ref = new CMakeupProcessor;
  ASSERT_TRUE(ref->Init());
  EffectParams no_blemish = all;
  no_blemish.DeBlemish.Enable = 0;
  CZBAutoPtr<CEditOperation> op_all = new CEditOperation, op_rest = new CEditOperation;
  op_all->SetEffectParams(&all);
  op_rest->SetEffectParams(&no_blemish);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData, first, both;
  ASSERT_TRUE(yuv->CreateFromImage(original));
  FaceAt(photo, 1)->m_bSelected = 0;
  ASSERT_EQ(ref->ProcessImage(photo, yuv, op_all, &first), S_OK);
  FaceAt(photo, 1)->m_bSelected = 1;
  FaceAt(photo, 0)->m_bSelected = 0;
  ASSERT_TRUE(first);
  ASSERT_EQ(ref->ProcessImage(photo, first, op_rest, &both), S_OK);
  FaceAt(photo, 0)->m_bSelected = 1;
  ASSERT_TRUE(both);
  EXPECT_TRUE(ref->LastFailures().empty());
  CZBAutoPtr<CImageData> expected;
  ASSERT_TRUE(ToBottomUpDib(both, &expected));
  ASSERT_TRUE(KeepUnchangedPixels(original, both, expected));
  EXPECT_EQ(DibPixels(faulted), DibPixels(expected));
  // The blemish pass did change the second face in the whole edit, and nothing else differs.
  const auto [inside, outside] = DibDifferences(whole, faulted, face2);
  std::printf("the second face's blemish pass changes %d pixels inside its box, %d outside\n", inside, outside);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);

  // Told at submission: reported at once, and again after the run because a pass failed.
  mgr->GetMakeupProcessor()->SetPassFaultForTesting(
      [](int32_t face, MakeupPass pass) { return face == 1 && pass == MakeupPass::kDeblemish ? -201 : 0; });
  messages.clear();
  run(all, true, false, 2);
  ASSERT_EQ(reports->seen.size(), 2u);
  EXPECT_EQ(reports->seen[0].task.get(), reports->seen[1].task.get());
  EXPECT_TRUE(reports->seen[0].success);
  EXPECT_TRUE(reports->seen[1].success);
  EXPECT_EQ(reports->seen[1].task->GetStatus().failures.size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
  mgr->GetMakeupProcessor()->SetPassFaultForTesting(nullptr);

  // The whole chain fails at the clean-up stage: the previous result stays and the run is
  // reported as failed, with the step.
  CZBAutoPtr<CImageData> before;
  photo->GetResultImage(&before);
  mgr->cleanup->fail = true;
  messages.clear();
  CZBAutoPtr<CImageData> after = run(all, false, true, 1);
  ASSERT_EQ(reports->seen.size(), 1u);
  EXPECT_FALSE(reports->seen[0].success);
  EXPECT_EQ(reports->seen[0].task->GetStatus().failed_step, "clean-up");
  EXPECT_EQ(after.get(), before.get());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "the edit failed at clean-up; the previous result is kept\n");
  mgr->cleanup->fail = false;

  // Export's chain: a clean status when all went well, the failed step when one failed (the
  // clean-up stage; the makeup stage of a photo without faces), the failed pass.
  CZBAutoPtr<CImageData> exported;
  EditStatus export_status;
  ASSERT_EQ(mgr->RunProcessors(photo, yuv, op_all, &exported, nullptr, &export_status), S_OK);
  EXPECT_TRUE(export_status.Clean());
  CZBAutoPtr<CImageData> no_export;
  mgr->cleanup->fail = true;
  EXPECT_EQ(mgr->RunProcessors(photo, yuv, op_all, &no_export, nullptr, &export_status), E_FAIL);
  EXPECT_EQ(export_status.failed_step, "clean-up");
  mgr->cleanup->fail = false;
  CZBAutoPtr<CMediaInfo> faceless = new CMediaInfo("/nowhere/faceless.jpg", kOwnerSample);
  EXPECT_EQ(mgr->RunProcessors(faceless, yuv, op_all, &no_export, nullptr, &export_status), E_FAIL);
  EXPECT_EQ(export_status.failed_step, "makeup");
  EXPECT_FALSE(no_export);
  // With a spot (on a painted dot) the exported image is the healed one.
  CZBAutoPtr<CEditOperation> op_spot = new CEditOperation;
  op_spot->SetEffectParams(&all);
  const SpotParams spot = Spots({{735 + kSpotColumnOffset, 262, 5}});  // stored: the column plus the offset
  op_spot->SetSpotParams(&spot);
  CZBAutoPtr<CImageData> healed;
  ASSERT_EQ(mgr->RunProcessors(photo, yuv, op_spot, &healed, nullptr, &export_status), S_OK);
  EXPECT_TRUE(export_status.Clean());
  const auto [near_spot, elsewhere] = DibDifferences(exported, healed, SpotArea{729, 256, 742, 269});
  EXPECT_GT(near_spot, 0);
  EXPECT_EQ(elsewhere, 0);

  // Export's chain lists the failed pass too.
  mgr->GetMakeupProcessor()->SetPassFaultForTesting(
      [](int32_t face, MakeupPass pass) { return face == 0 && pass == MakeupPass::kSkinWhiten ? -201 : 0; });
  exported = nullptr;
  ASSERT_EQ(mgr->RunProcessors(photo, yuv, op_all, &exported, nullptr, &export_status), S_OK);
  EXPECT_TRUE(exported);
  EXPECT_EQ(export_status.failures, (std::vector<EditPassFailure>{{0, "skin whitening", -201}}));
  ThreadEvent::SetReceivers(nullptr);
  mgr->Uninit();
}

}  // namespace
