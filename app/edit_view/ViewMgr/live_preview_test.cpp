// The live preview: the reduced photo against a slow transcription of the block means, the faces'
// and spots' coordinates, and the preview's edit through the real edit processors.
#include "live_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "edit_operation.h"
#include "edit_processor_mgr.h"
#include "image_test_util.h"
#include "labelled_photo.h"
#include "media_info.h"
#include "runloop.h"

namespace {

// Checks the preview from its arithmetic up to its threading. The first tests compare factors,
// block means and coordinates with hand-worked numbers or a slow recalculation. The later ones run
// the real edit processors on a labelled photo: first without the worker, so that each step
// happens when the test asks for it, then with the worker, where the main loop decides when a
// result is taken. Results reach the sink only while the main loop runs, so the tests can look at
// the state between an edit and its hand-over.
CZBAutoPtr<CImageData> RandomImage(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t pitch = static_cast<size_t>(DibPitch(w, bits));
  std::vector<uint8_t> dib(kDibHeaderSize + pitch * h);
  for (size_t i = kDibHeaderSize; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(rng());
  FillDibHeader(dib.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(bits));
  CZBAutoPtr<CImageData> image = new CImageData;
  if (image->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, bits) != S_OK) return {};
  return image;
}

// The cases sit around the steps of the whole-number division: 1759 / 880 and 935 / 468 both give
// 1, while 1760 / 880 gives 2.
TEST(LivePreview, ReductionFactorKeepsAtLeastThePixelsOfTheFit) {
  struct Case {
    int32_t w, h, bw, bh, factor;
  } cases[] = {
      {3200, 3750, 880, 468, 8},   // fitted at 468 / 3750: 8 leaves 469 rows, 9 would leave 417
      {4526, 5304, 880, 468, 11},  // 5304 / 468 = 11.3
      {1760, 936, 880, 468, 2},    // exactly twice
      {1761, 936, 880, 468, 2},    // one column more: still 2
      {1759, 935, 880, 468, 1},    // one pixel short of twice in both
      {3000, 400, 880, 468, 3},    // the width decides: 3000 / 880 = 3.4
      {600, 400, 880, 468, 1},     // fits already
      {600, 400, 0, 468, 1},      // no bound
      {0, 400, 880, 468, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(live_preview::ReductionFactor(c.w, c.h, c.bw, c.bh), c.factor) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
}

TEST(LivePreview, ReducedImageIsTheRoundedMeanOfEachBlock) {
  // Of these only 1 divides 37 and 23 evenly; the others leave short blocks at the right and
  // bottom edges, such as 1 column and 3 rows at factor 4.
  for (int32_t factor : {1, 2, 4, 5}) {
    const uint32_t w = 37, h = 23;
    CZBAutoPtr<CImageData> image = RandomImage(w, h, 24, 7 + factor);
    ASSERT_TRUE(image);
    CZBAutoPtr<CImageData> reduced = live_preview::ReduceImage(image, factor);
    ASSERT_TRUE(reduced) << factor;
    const uint32_t rw = (w + factor - 1) / factor, rh = (h + factor - 1) / factor;
    const ZBImageRecord *r = reduced->GetImageRecord();
    ASSERT_EQ(r->width, rw);
    ASSERT_EQ(r->height, rh);
    ASSERT_EQ(r->bits_per_pixel, 24u);
    EXPECT_EQ(reduced->GetScale(), factor);
    // Every source pixel added to the cell it falls in, then each cell's mean rounded.
    std::vector<double> sum(3 * rw * rh, 0.0), count(rw * rh, 0.0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // At factor 4 a row has 10 cells, so pixel (36, 22) falls in cell 5 * 10 + 9 = 59, the
        // last of 60.
        const size_t cell = (y / factor) * rw + x / factor;
        for (int c = 0; c < 3; ++c) sum[3 * cell + c] += files_test::DibRow(image, y)[3 * x + c];
        count[cell] += 1;
      }
    for (uint32_t y = 0; y < rh; ++y)
      for (uint32_t x = 0; x < rw; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t cell = y * rw + x;
          // For sums that are not negative, lround rounds halves up just as the integer form with
          // n / 2 does, so the two must agree exactly.
          const long expect = std::lround(sum[3 * cell + c] / count[cell]);
          ASSERT_EQ(files_test::DibRow(reduced, y)[3 * x + c], expect) << "factor " << factor << " at " << x << "," << y;
        }
  }
  EXPECT_FALSE(live_preview::ReduceImage(RandomImage(8, 8, 32, 1), 2)) << "only 24-bit photos";
  EXPECT_FALSE(live_preview::ReduceImage(RandomImage(8, 8, 24, 1), 0));
  EXPECT_FALSE(live_preview::ReduceImage(nullptr, 2));
}

TEST(LivePreview, FacesAndSpotsInTheReducedImage) {
  CFaceFeaturePointsParam p;
  // 803 / 4 = 200.75 and 1599 / 4 = 399.75 must come out as 200 and 399; rounding to the nearest
  // would give 201 and 400.
  p.left = 803, p.top = 1203, p.right = 1599, p.bottom = 2000;
  p.featurePoints.pt[0] = {7, 8};
  // -5 / 4 = -1.25 tells rounding down (-2) from cutting off the fraction (-1).
  p.featurePoints.pt[94] = {-5, 4001};
  p.keyPoints[3] = {12, 15};
  p.keyPoints[4] = {-4, -9};
  p.smile = 1, p.direction = 2, p.roll = 30;
  live_preview::ReducePoints(&p, 4);
  EXPECT_EQ(p.left, 200);
  EXPECT_EQ(p.top, 300);
  EXPECT_EQ(p.right, 399);
  EXPECT_EQ(p.bottom, 500);
  EXPECT_EQ(p.featurePoints.pt[0].x, 1);
  EXPECT_EQ(p.featurePoints.pt[0].y, 2);
  EXPECT_EQ(p.featurePoints.pt[94].x, -2) << "rounded down, also below 0";
  EXPECT_EQ(p.featurePoints.pt[94].y, 1000);
  EXPECT_EQ(p.keyPoints[3].x, 3);
  EXPECT_EQ(p.keyPoints[3].y, 3);
  EXPECT_EQ(p.keyPoints[4].x, -1) << "a whole multiple below 0";
  EXPECT_EQ(p.keyPoints[4].y, -3);
  EXPECT_EQ(p.smile, 1);
  EXPECT_EQ(p.direction, 2);
  EXPECT_EQ(p.roll, 30) << "angles stay";

  SpotParams s{};
  s.spots[0] = {400, 81, 10};
  // The radius works out as (1 + 2) / 4 = 0 and has to be lifted to 1.
  s.spots[1] = {3, 3, 1};
  s.spots[2] = {99, 99, 99};  // past the count: untouched
  s.count = 2;
  live_preview::ReduceSpots(&s, 4);
  EXPECT_EQ(s.spots[0].x, 100);
  EXPECT_EQ(s.spots[0].y, 20);
  EXPECT_EQ(s.spots[0].radius, 3) << "10 / 4 = 2.5 rounds to 3";
  EXPECT_EQ(s.spots[1].radius, 1) << "at least 1";
  EXPECT_EQ(s.spots[2].x, 99);
}

using labelled_faces::AppDirScope;

CZBAutoPtr<CMediaInfo> LabelledPhoto(const char *name, const char *labels) {
  CZBAutoPtr<CMediaInfo> photo = labelled_faces::LabelledPhoto(LUMETTA_TEST_DATA, name, labels);
  // Request refuses a photo that is not marked as loaded.
  if (photo) photo->SetImageStatus(kImageStateLoaded);
  return photo;
}

// What the sink was last given. The pointers hold the photo and the image after the call has
// returned.
struct Shown {
  int calls = 0;
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CImageData> image;
  int32_t w = 0, h = 0;
};

TEST(LivePreview, TheEditOfTheReducedPhotoChangesOnlyItsFaceAndReachesTheMainThread) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  ASSERT_TRUE(mgr->GetCleanupProcessor()->HasEngine());
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  CZBAutoPtr<CImageData> full;
  ASSERT_TRUE(photo->GetImage(&full));
  ZBImageSize size{};
  ASSERT_EQ(full->GetSize(&size), S_OK);
  // Half the size as the bound gives factor 2, which the hand-made halving further down relies on.
  const int32_t factor = live_preview::ReductionFactor(size.width, size.height, size.width / 2, size.height / 2);
  ASSERT_EQ(factor, 2);
  CZBAutoPtr<CImageData> plain = live_preview::ReduceImage(full, factor);
  ASSERT_TRUE(plain);

  Shown shown;
  // Created without its thread, so an edit runs only inside RunWaiting and the counts below do not
  // depend on timing.
  CLivePreview preview(mgr, [&](CMediaInfo *p, CImageData *image, int32_t w, int32_t h) {
    ++shown.calls;
    shown.photo = p;
    shown.image = image;
    shown.w = w, shown.h = h;
  }, false);
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup = {1, 80};
  EffectParams e{};
  EXPECT_FALSE(preview.RunWaiting()) << "nothing asked yet";
  ASSERT_TRUE(preview.Request(photo, &c, &e, size.width / 2, size.height / 2));
  // Leaves time for an edit that should not happen to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(preview.EditedCount(), 0) << "without its thread nothing runs by itself";
  ASSERT_TRUE(preview.RunWaiting());
  // RunWaiting was called on the main thread itself, and still the sink has to wait for the loop.
  EXPECT_EQ(shown.calls, 0) << "handed over through the main thread's queue only";
  EXPECT_TRUE(preview.InFlight());
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return shown.calls > 0; }, 5));
  EXPECT_EQ(shown.calls, 1);
  EXPECT_FALSE(preview.InFlight()) << "taken by the main thread";
  // The sink gets the caller's photo, not the preview's reduced record.
  EXPECT_EQ(shown.photo.get(), photo.get());
  EXPECT_EQ(shown.w, static_cast<int32_t>(size.width));
  EXPECT_EQ(shown.h, static_cast<int32_t>(size.height));
  ASSERT_TRUE(shown.image);
  // Keeps the first result alive: shown.image is replaced later, while `r` points into this one
  // and is compared again after the last edit.
  CZBAutoPtr<CImageData> first = shown.image.get();
  const ZBImageRecord *r = first->GetImageRecord();
  const ZBImageRecord *q = plain->GetImageRecord();
  // Clearing the lowest bit drops the last column of an odd width: 301 becomes 300.
  ASSERT_EQ(r->width, q->width & ~1u) << "the edit's even width";
  ASSERT_EQ(r->height, q->height);
  // The same as the processors' edit of a record the test builds itself: the reduced photo
  // with every face point halved.
  CZBAutoPtr<CMediaInfo> small = new CMediaInfo(0u);
  small->SetImage(plain);
  CZBAutoPtr<CFaceInfoSet> faces;
  ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
  CZBAutoPtr<CFaceInfoSet> halved = new CFaceInfoSet(nullptr, 0);
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    ASSERT_TRUE(faces->GetFaceAt(i, &face));
    CFaceFeaturePointsParam p = *face->GetFeaturePoints();
    // This cuts off fractions where the preview rounds down. The two agree for coordinates from 0
    // up, but -3 would give -1 here and -2 there.
    p.left /= 2, p.top /= 2, p.right /= 2, p.bottom /= 2;
    for (FeaturePoint &k : p.featurePoints.pt) k.x /= 2, k.y /= 2;
    for (FeaturePoint &k : p.keyPoints) k.x /= 2, k.y /= 2;
    CZBAutoPtr<CFaceInfo> copy = new CFaceInfo;
    copy->SetAllFeaturePoints(&p);
    halved->AddFace(copy);
  }
  small->SetFaceInfoSet(halved);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(plain));
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditNormal);
  op->SetCleanupParams(&c);
  op->SetEffectParams(&e);
  CZBAutoPtr<CImageData> expect;
  ASSERT_EQ(mgr->RunProcessors(small, yuv, op, &expect), S_OK);
  ASSERT_EQ(expect->GetImageRecord()->size, r->size);
  // Byte for byte, so any difference in the reduced image, the points or the records that alters
  // the edit shows up.
  EXPECT_EQ(std::memcmp(expect->GetImageRecord()->data, r->data, r->size), 0);
  // Counted against the unedited reduced photo, because the comparison above would also hold if
  // both edits had changed nothing.
  int changed = 0;
  for (uint32_t y = 0; y < r->height; ++y)
    for (uint32_t x = 0; x < r->width; ++x)
      changed += std::memcmp(files_test::DibRow(shown.image, y) + 3 * x, files_test::DibRow(plain, y) + 3 * x, 3) != 0;
  EXPECT_GT(changed, 500) << "softening at 80 changes the face";
  // The photo's own results are left alone.
  EXPECT_NE(photo->GetResultImageStatus(), kImageStateLoaded);
  EXPECT_EQ(preview.EditedCount(), 1);

  // A drag that ends drops what waits and what was made but not yet shown.
  ASSERT_TRUE(preview.Request(photo, &c, &e, size.width / 2, size.height / 2));
  // Ended while still waiting: the request is dropped and there is nothing left to run.
  preview.End();
  EXPECT_FALSE(preview.RunWaiting());
  ASSERT_TRUE(preview.Request(photo, &c, &e, size.width / 2, size.height / 2));
  ASSERT_TRUE(preview.RunWaiting());
  // Ended after the edit but before the main loop took the result. The edit counts, so EditedCount
  // is 2, but its generation is outdated and the sink stays at one call.
  preview.End();
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(preview.EditedCount(), 2);

  // A newer request replaces the waiting one: one edit, of the newest records.
  c.ManualFaceCleanup.nIntensity = 10;
  ASSERT_TRUE(preview.Request(photo, &c, &e, size.width / 2, size.height / 2));
  c.ManualFaceCleanup.nIntensity = 80;
  ASSERT_TRUE(preview.Request(photo, &c, &e, size.width / 2, size.height / 2));
  ASSERT_TRUE(preview.RunWaiting());
  EXPECT_FALSE(preview.RunWaiting());
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return shown.calls > 1; }, 5));
  EXPECT_EQ(shown.calls, 2);
  EXPECT_EQ(std::memcmp(shown.image->GetImageRecord()->data, r->data, r->size), 0) << "the same records, the same edit";

  // Without faces, or with a skin area the user painted, nothing is previewed.
  photo->SetSkinMaskFlag(false);
  EXPECT_FALSE(preview.Request(photo, &c, &e, 100, 100));
  // Restored so that the next refusal can only come from the missing faces.
  photo->SetSkinMaskFlag(true);
  photo->SetFaceInfoSet(nullptr);
  EXPECT_FALSE(preview.Request(photo, &c, &e, 100, 100));
  mgr->Uninit();
}

TEST(LivePreview, ThePreviewThreadEditsTheNewestRequest) {
  AppDirScope scope(LUMETTA_APP_DIR);
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  CZBAutoPtr<CMediaInfo> photo = LabelledPhoto("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(photo);
  // Declared outside the block, so it outlives the preview whose sink counts into it.
  int calls = 0;
  {
    CLivePreview preview(mgr, [&](CMediaInfo *, CImageData *image, int32_t, int32_t) { calls += image != nullptr; });
    CleanupParams c{};
    c.EnableCleanup = 1;
    c.ManualFaceCleanup = {1, 50};
    // A null effect record is allowed; the edit then runs with the cleanup record alone.
    ASSERT_TRUE(preview.Request(photo, &c, nullptr, 200, 200));
    // The first edit's result waits for the main thread, which runs no loop yet: the thread
    // edits nothing else meanwhile, however many requests come.
    for (int i = 0; i < 2000 && !preview.InFlight(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(preview.InFlight());
    // Each request replaces the one before, so only the last, with intensity 54, is left waiting.
    for (int i = 0; i < 5; ++i) {
      c.ManualFaceCleanup.nIntensity = 50 + i;
      ASSERT_TRUE(preview.Request(photo, &c, nullptr, 200, 200));
    }
    // Gives the worker time to break the rule; the count must still be 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(preview.EditedCount(), 1);
    // Once it is taken the newest request is edited: two edits in all.
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return calls >= 2 && !preview.InFlight(); }, 20));
    EXPECT_EQ(preview.EditedCount(), 2);
    // Left open on purpose: the destructor meets this request either waiting, and drops it, or
    // being edited, and waits for it.
    ASSERT_TRUE(preview.Request(photo, &c, nullptr, 200, 200));
  }  // the destructor waits for the thread
  // Runs whatever that last edit may have queued; the state is gone by then, so the sink is not
  // called.
  lumetta::platform::RunMainLoopFor(0.1);
  // Comes after the block because the worker uses the processors until the destructor has joined
  // it.
  mgr->Uninit();
}

}  // namespace
