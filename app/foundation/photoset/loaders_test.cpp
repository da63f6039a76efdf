// The thumbnail and full-image loaders with real photos, their worker threads and the main loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "exif_thumbnail_test_util.h"
#include "image_file.h"
#include "image_loader.h"
#include "photoset_env.h"
#include "photoset_test_support.h"
#include "thumb_loader.h"

namespace {

using photoset_test::Event;
using photoset_test::PhotoSetEnv;
using photoset_test::Recorder;
using photoset_test::TestData;

class Loaders : public PhotoSetEnv {
 protected:
  // `count` links to real photos of several sizes, added to a new imported set in order.
  void MakeLinkedSet(int count) {
    ASSERT_TRUE(photoset_test::WritePattern(photos_.file("wide.jpg"), 1600, 1200));
    const std::string sources[] = {TestData("grace_hopper.jpg"), TestData("astronaut.png"),
                                   TestData("two_faces.jpg"), photos_.file("wide.jpg")};
    MakeImported();
    for (int i = 0; i < count; ++i) {
      const std::string &source = sources[i % 4];
      char name[32];
      std::snprintf(name, sizeof name, "e%04d.%s", i, source.substr(source.size() - 3).c_str());
      const std::string path = photos_.file(name);
      ASSERT_EQ(::symlink(source.c_str(), path.c_str()), 0);
      CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 0);
      ASSERT_EQ(imported_->AddMediaInfo(path.c_str(), photo), i);
      paths_.push_back(path);
    }
  }
  CZBAutoPtr<CMediaInfo> At(int i) {
    CZBAutoPtr<CMediaInfo> photo;
    imported_->GetMediaInfoAt(i, &photo);
    return photo;
  }
  // Positions in the loader's order for a visible range, without those in `skip`.
  std::vector<std::string> Expected(int first, int last, int count, const std::set<int> &skip) {
    std::vector<int> order;
    for (int i = std::max(first, 0); i <= std::min(last, count - 1); ++i) order.push_back(i);
    for (int i = last + 1; i <= std::min(last + 128, count - 1); ++i) order.push_back(i);
    for (int i = first - 1; i >= std::max(first - 128, 0); --i) order.push_back(i);
    std::vector<std::string> out;
    for (int i : order)
      if (!skip.count(i)) out.push_back(paths_[size_t(i)]);
    return out;
  }
  static std::vector<std::string> Paths(const std::vector<Event> &events) {
    std::vector<std::string> out;
    for (const Event &e : events) out.push_back(e.path);
    return out;
  }

  std::vector<std::string> paths_;
};

// Over 1000 entries: a visible range gets its thumbnails in the loader's order, scrolling in the
// middle of a run switches to the new range at once, and far thumbnails are released.
TEST_F(Loaders, ThumbnailsFollowTheVisibleRange) {
  MakeLinkedSet(1000);
  CThumbLoader *loader = imported_->GetThumbLoader();
  ASSERT_NE(loader, nullptr);
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {kMediaEventThumbReady});
  CZBAutoPtr<CImageData> old = photoset_test::SolidImage(8, 8);
  for (int i : {300, 405, 500, 10, 900}) {
    At(i)->SetThumbImage(old);
    At(i)->SetThumbStatus(kImageStateLoaded);
  }

  loader->OnVisibleRangeChanged(400, 420);
  const std::vector<std::string> first = Expected(400, 420, 1000, {300, 405, 500});
  ASSERT_TRUE(RunUntil([&] { return r->events.size() >= first.size(); }));
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(Paths(r->events), first);
  for (int i : {10, 900}) EXPECT_EQ(At(i)->GetThumbStatus(), kImageStateNone) << i;
  CZBAutoPtr<CImageData> thumb;
  ASSERT_TRUE(At(400)->GetThumbImage(&thumb));  // grace_hopper, 512 × 600
  EXPECT_EQ(thumb->GetImageRecord()->height, 256u);
  EXPECT_EQ(thumb->GetImageRecord()->width, 218u);
  EXPECT_EQ(thumb->GetImageRecord()->bits_per_pixel, 32u);
  EXPECT_EQ(thumb->GetScale(), -1);
  ASSERT_TRUE(At(403)->GetThumbImage(&thumb));  // 1600 × 1200
  EXPECT_EQ(thumb->GetImageRecord()->width, 256u);
  EXPECT_EQ(thumb->GetImageRecord()->height, 192u);
  EXPECT_EQ(loader->CurrentQueueForTesting(), 0);

  // A range whose photos all have thumbnails starts nothing.
  r->events.clear();
  loader->OnVisibleRangeChanged(400, 420);
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_TRUE(r->events.empty());
  EXPECT_EQ(loader->CurrentQueueForTesting(), 0);

  // Near the end, then, after a few results, back to the start.
  loader->OnVisibleRangeChanged(990, 999);
  const std::vector<std::string> end_range = Expected(990, 999, 1000, {900});
  ASSERT_TRUE(RunUntil([&] { return r->events.size() >= 3; }));
  loader->OnVisibleRangeChanged(0, 5);
  const size_t switched_at = r->events.size();
  const std::vector<std::string> start_range = Expected(0, 5, 1000, {});
  ASSERT_TRUE(RunUntil([&] {
    return r->events.size() >= start_range.size() && Paths(r->events).back() == start_range.back();
  }));
  lumetta::platform::RunMainLoopFor(0.2);
  const std::vector<std::string> got = Paths(r->events);
  // The end range was left after at most one batch of the worker beyond the switch.
  const auto first_start = std::find(got.begin(), got.end(), start_range.front());
  ASSERT_NE(first_start, got.end());
  const size_t from_end = size_t(first_start - got.begin());
  EXPECT_GE(from_end, switched_at);
  EXPECT_LT(from_end, end_range.size());
  EXPECT_TRUE(std::equal(got.begin(), first_start, end_range.begin()));
  EXPECT_EQ(std::vector<std::string>(first_start, got.end()), start_range);
  EXPECT_EQ(loader->CurrentQueueForTesting(), 1);
  // What the end range did not reach is neither loaded nor marked loading.
  for (size_t k = from_end; k < end_range.size(); ++k) {
    CZBAutoPtr<CMediaInfo> photo;
    int32_t index = -1;
    ASSERT_TRUE(imported_->FindByPath(end_range[k].c_str(), &photo, &index));
    EXPECT_EQ(photo->GetThumbStatus(), kImageStateNone) << index;
  }
  // The start range released every thumbnail from 134 on, but for those whose decode was under
  // way at the switch and finished after it.
  const std::set<std::string> in_flight(got.begin() + std::ptrdiff_t(switched_at), first_start);
  for (int i = 134; i < 1000; ++i) {
    if (!in_flight.count(paths_[size_t(i)])) ASSERT_EQ(At(i)->GetThumbStatus(), kImageStateNone) << i;
  }
}

TEST_F(Loaders, ThumbnailOfAnUnreadableFileIsReportedAndAskedAgain) {
  MakeImported();
  const std::string bad = photos_.file("bad.jpg");
  std::ofstream(bad) << "\xff\xd8\xff not a photo";
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(bad.c_str(), 0);
  imported_->AddMediaInfo(bad.c_str(), photo);
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {kMediaEventThumbReady});
  imported_->GetThumbLoader()->OnVisibleRangeChanged(0, 0);
  ASSERT_TRUE(RunUntil([&] { return r->events.size() == 1; }));
  EXPECT_EQ(r->events[0].path, bad);
  EXPECT_EQ(photo->GetThumbStatus(), kImageStateNone);
  imported_->GetThumbLoader()->OnVisibleRangeChanged(0, 0);
  ASSERT_TRUE(RunUntil([&] { return r->events.size() == 2; }));
}

// A JPEG's EXIF thumbnail makes the strip's thumbnail when it is large enough and of the photo's
// shape (here green, so it shows which was used); the photo itself is decoded otherwise.
TEST_F(Loaders, ThumbnailsFromLargeEnoughExifThumbnails) {
  MakeImported();
  auto read_all = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto green_jpeg = [&](uint32_t w, uint32_t h) {
    imageio::Result<imageio::PixelBuffer> img = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) img.value.row(y)[3 * x] = 30, img.value.row(y)[3 * x + 1] = 220, img.value.row(y)[3 * x + 2] = 40;
    const std::string path = photos_.file("green.jpg");
    EXPECT_TRUE(imageio::WriteJpeg(path, img.value).ok());
    return read_all(path);
  };
  const std::string grace = read_all(TestData("grace_hopper.jpg"));  // 512 x 600
  struct Case {
    const char *name;
    uint32_t tw, th;
    bool from_thumbnail;
  } cases[] = {{"large.jpg", 320, 375, true}, {"exact.jpg", 256, 300, true}, {"small.jpg", 160, 188, false},
               {"square.jpg", 320, 320, false}};
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  for (const Case &c : cases) {
    const std::string path = photos_.file(c.name);
    std::ofstream(path, std::ios::binary) << imageio_test::WithExifThumbnail(grace, green_jpeg(c.tw, c.th));
    photos.emplace_back(new CMediaInfo(path.c_str(), 0));
    imported_->AddMediaInfo(path.c_str(), photos.back());
  }
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {kMediaEventThumbReady});
  imported_->GetThumbLoader()->OnVisibleRangeChanged(0, 3);
  ASSERT_TRUE(RunUntil([&] { return r->events.size() == 4; }));
  auto centre_is_green = [](CImageData *image) {
    const ZBImageRecord *rec = image->GetImageRecord();
    const uint8_t *p = rec->data + kDibHeaderSize + size_t(DibPitch(rec->width, rec->bits_per_pixel)) * (rec->height / 2) +
                       4 * (rec->width / 2);
    return p[1] > 180 && p[0] < 90 && p[2] < 90;
  };
  for (size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    CZBAutoPtr<CImageData> thumb;
    ASSERT_TRUE(photos[i]->GetThumbImage(&thumb));
    EXPECT_EQ(thumb->GetImageRecord()->width, 218u);
    EXPECT_EQ(thumb->GetImageRecord()->height, 256u);
    EXPECT_EQ(thumb->GetImageRecord()->bits_per_pixel, 32u);
    EXPECT_EQ(centre_is_green(thumb), cases[i].from_thumbnail);
  }
  // The photo's own thumbnail function never takes the stored one.
  CZBAutoPtr<CImageData> own;
  CImageData *made = nullptr;
  ASSERT_EQ(CreateThumbnailFromFile(photos_.file("large.jpg").c_str(), &made, 256, 32), S_OK);
  own = made;
  made->Release();
  EXPECT_FALSE(centre_is_green(own));
  EXPECT_EQ(CreateThumbnailFromPreview(photos_.file("small.jpg").c_str(), &made, 256, 32), E_FAIL);
  EXPECT_EQ(CreateThumbnailFromPreview(TestData("grace_hopper.jpg").c_str(), &made, 600, 32), E_FAIL);  // no larger
}

// Moving the current photo quickly: the newest request is decoded first, the skipped photo is
// dropped, and only the photo that is current is reported.
TEST_F(Loaders, FullImageFollowsTheCurrentPhoto) {
  MakeImported();
  ASSERT_TRUE(photoset_test::WritePattern(photos_.file("big1.jpg"), 4000, 3000));
  ASSERT_TRUE(photoset_test::WritePattern(photos_.file("big2.jpg"), 4000, 3000));
  std::ofstream(photos_.file("corrupt.jpg")) << "\xff\xd8\xff\xe0 broken";
  const std::vector<std::string> paths = {TestData("astronaut.png"), photos_.file("big1.jpg"),
                                          photos_.file("big2.jpg"), TestData("grace_hopper.jpg"),
                                          photos_.file("corrupt.jpg")};
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  for (const std::string &path : paths) {
    photos.emplace_back(new CMediaInfo(path.c_str(), 0));
    imported_->AddMediaInfo(path.c_str(), photos.back());
  }
  CImageDataLoader *loader = imported_->GetImageLoader();
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {kMediaEventImageReady});

  auto move = [&](int to) {
    const int32_t from = imported_->GetCurrentIndex();
    imported_->SetCurrentIndex(to, 0, false);
    loader->OnCurrentIndexChanged(from, to);
  };
  move(1);
  ASSERT_TRUE(RunUntil([&] { return photos[1]->GetImageStatus() == kImageStateLoading; }));
  move(2);
  move(3);
  ASSERT_TRUE(RunUntil([&] { return !r->events.empty(); }));
  EXPECT_EQ(r->events[0].path, paths[3]);
  // Photo 2 was queued before photo 3 and is taken after it, decoded, then dropped: never
  // reported. Its decode is first seen under way (unless it is over already), then its end.
  RunUntil([&] { return photos[2]->GetImageStatus() == kImageStateLoading; }, 10);
  ASSERT_TRUE(RunUntil([&] { return photos[2]->GetImageStatus() == kImageStateNone; }));
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_EQ(r->events.size(), 1u);
  CZBAutoPtr<CImageData> image;
  for (int i : {1, 2}) {
    EXPECT_EQ(photos[size_t(i)]->GetImageStatus(), kImageStateNone) << i;
    EXPECT_FALSE(photos[size_t(i)]->GetImage(&image)) << i;
  }
  EXPECT_EQ(photos[3]->GetImageStatus(), kImageStateLoaded);
  ASSERT_TRUE(photos[3]->GetImage(&image));
  EXPECT_EQ(image->GetImageRecord()->width, 512u);
  EXPECT_EQ(image->GetImageRecord()->height, 600u);
  EXPECT_EQ(image->GetImageRecord()->bits_per_pixel, 24u);
  CZBAutoPtr<CImageData> result;
  ASSERT_TRUE(photos[3]->GetResultImage(&result));
  EXPECT_EQ(result.get(), image.get());
  EXPECT_EQ(photos[3]->GetResultImageStatus(), kImageStateLoaded);

  // A corrupt file: its error state, no usable face, one event with its path; the photo left
  // behind loses its image.
  move(4);
  ASSERT_TRUE(RunUntil([&] { return r->events.size() == 2; }));
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_EQ(r->events.size(), 2u);
  EXPECT_EQ(r->events[1].path, paths[4]);
  EXPECT_EQ(photos[4]->GetImageStatus(), kImageStateFailed);
  EXPECT_EQ(photos[4]->GetDetectStatus(), kDetectStateNoFace);
  EXPECT_FALSE(photos[3]->GetImage(&image));
  EXPECT_EQ(loader->QueueSizeForTesting(), 0u);
}

// Run on the test's thread: a photo removed while queued is skipped without a decode, a loaded
// one is not queued again, and the result id carries the set id.
TEST_F(Loaders, FullImageQueueRules) {
  CZBAutoPtr<CMediaSetSingleGroup> set = photoset_test::MakeSet(2, {TestData("grace_hopper.jpg"), TestData("astronaut.png")});
  CZBAutoPtr<CImageDataLoader> loader = new CImageDataLoader(set, set->GetObserver());  // no thread: runs here
  CZBAutoPtr<CMediaInfo> a, b;
  set->GetMediaInfoAt(0, &a);
  set->GetMediaInfoAt(1, &b);
  loader->OnCurrentIndexChanged(-1, 0);
  loader->OnCurrentIndexChanged(0, 1);
  EXPECT_EQ(loader->QueueSizeForTesting(), 2u);
  set->RemoveAt(0, 0);  // a is marked removed
  std::vector<uint32_t> ids;
  auto token = lumetta::platform::NotificationCenter::Default().AddObserver(
      kThreadDidFinishedNotification, [&](const lumetta::platform::Notification &note) {
        if (auto *p = dynamic_cast<CCommonThreadParam *>(note.object.get())) ids.push_back(p->m_dwEventID);
      });
  loader->RunWorker();
  lumetta::platform::NotificationCenter::Default().RemoveObserver(token);
  EXPECT_EQ(a->GetImageStatus(), kImageStateNone);
  EXPECT_EQ(b->GetImageStatus(), kImageStateLoaded);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x100000FC}));
  loader->OnCurrentIndexChanged(0, 0);  // the loaded photo is not queued again
  EXPECT_EQ(loader->QueueSizeForTesting(), 0u);
  loader->Uninit();
  EXPECT_EQ(loader->IsStopping(), kLoaderStopping);
  set->Uninit();
  lumetta::platform::RunMainLoopFor(0.05);
}

// Loaders over a grouped set: a move to another group drops every image of the group left; the
// thumbnail loader collects across groups; calls for the other kind of set do nothing.
TEST_F(Loaders, GroupedSets) {
  CZBAutoPtr<CMediaSetMultiGroup> set = new CMediaSetMultiGroup(2);
  const std::string g = TestData("grace_hopper.jpg");
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  for (int i = 0; i < 4; ++i) {
    const std::string path = photos_.file("m" + std::to_string(i) + ".jpg");
    ASSERT_EQ(::symlink(g.c_str(), path.c_str()), 0);
    photos.emplace_back(new CMediaInfo(path.c_str(), 2));
    set->AddMediaInfo(i < 2 ? "first" : "second", photos.back());
  }
  CZBAutoPtr<CImageData> image = photoset_test::SolidImage(4, 4);
  for (int i : {0, 1}) {
    photos[size_t(i)]->SetImage(image);
    photos[size_t(i)]->SetImageStatus(kImageStateLoaded);
  }
  CZBAutoPtr<CImageDataLoader> loader = new CImageDataLoader(set, set->GetObserver());  // no thread
  loader->OnCurrentIndexChanged(0, 1);  // a single-list call: nothing
  EXPECT_EQ(photos[0]->GetImageStatus(), kImageStateLoaded);
  loader->OnCurrentGroupIndexChanged(0, 0, 0, 1);  // within the group: only photo 0 dropped
  EXPECT_EQ(photos[0]->GetImageStatus(), kImageStateNone);
  EXPECT_EQ(photos[1]->GetImageStatus(), kImageStateLoaded);
  EXPECT_EQ(loader->QueueSizeForTesting(), 0u);  // photo 1 is loaded already
  photos[0]->SetImage(image);
  photos[0]->SetImageStatus(kImageStateLoaded);
  set->SetCurrentIndex(1, 1, 0, false);
  loader->OnCurrentGroupIndexChanged(0, 1, 1, 1);  // to the other group: all of group 0 dropped
  EXPECT_EQ(photos[0]->GetImageStatus(), kImageStateNone);
  EXPECT_EQ(photos[1]->GetImageStatus(), kImageStateNone);
  EXPECT_EQ(loader->QueueSizeForTesting(), 1u);
  EXPECT_EQ(loader->GetCurrentPath().value_or(""), photos[3]->GetPath().value_or(""));
  CZBAutoPtr<CMediaInfo> found;
  EXPECT_TRUE(loader->FindMediaInfo(photos_.file("M3.JPG").c_str(), &found));
  EXPECT_FALSE(loader->FindMediaInfo(photos_.file("m0.jpg").c_str(), &found));  // not in the current group
  loader->RunWorker();
  EXPECT_EQ(photos[3]->GetImageStatus(), kImageStateLoaded);
  loader->Uninit();

  CZBAutoPtr<CThumbLoader> thumbs = new CThumbLoader(set, set->GetObserver());  // no thread
  thumbs->OnVisibleRangeChanged(0, 3);  // a single-list call: nothing
  EXPECT_EQ(thumbs->CurrentQueueForTesting(), -1);
  thumbs->OnVisibleGroupRangeChanged(0, 1, 1, 0);
  EXPECT_EQ(thumbs->CurrentQueueForTesting(), 0);
  // The window 1..2 only: the 128 after and before would run past the ends and are left out.
  EXPECT_EQ(thumbs->QueueSizeForTesting(0), 2u);
  thumbs->Uninit();
  set->Uninit();
  lumetta::platform::RunMainLoopFor(0.05);
}

}  // namespace
