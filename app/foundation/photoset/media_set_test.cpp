// Photo sets and groups: listeners, current photo, removal, ranges, grouped positions.
#include "media_set.h"

#include <gtest/gtest.h>

#include "photoset_test_support.h"

namespace {

using photoset_test::Recorder;
using photoset_test::MakeSet;

// The two records differ only in listener and source number, 7 for a and 8 for b, so a difference
// in what a and b receive comes from the source rule or from their order in the list.
TEST(MediaSetListeners, AdviseUnadviseAndNotifyRules) {
  CZBAutoPtr<CMediaSetSingleGroup> set = new CMediaSetSingleGroup(5);
  CZBAutoPtr<Recorder> a = new Recorder, b = new Recorder;
  tagMEDIASET_LISTENER ra = MakeMediaSetListener(a.get(), &Recorder::OnEvent, 1, 7);
  tagMEDIASET_LISTENER rb = MakeMediaSetListener(b.get(), &Recorder::OnEvent, 1, 8);
  // Only a null record is refused. A repeated record and one without a method both return 0, so a
  // zero result does not prove that an entry was added.
  EXPECT_EQ(set->Advise(nullptr), E_FAIL);
  EXPECT_EQ(set->Advise(&ra), 0);
  EXPECT_EQ(set->Advise(&ra), 0);  // the same record once
  EXPECT_EQ(set->Advise(&rb), 0);
  tagMEDIASET_LISTENER empty = ra;
  empty.pMethod = nullptr;
  EXPECT_EQ(set->Advise(&empty), 0);
  // Five Advise calls leave two entries, ra and rb: the null record, the repeated ra and the
  // record without a method add nothing.
  EXPECT_EQ(set->ListenerCountForTesting(), 2u);
  EXPECT_EQ(a->RefCountForTesting(), 2);  // ours and the list's

  // A change made with source 7 is not reported to the listener of source 7.
  set->Notify(1, 7, 3, 4, nullptr);
  EXPECT_TRUE(a->events.empty());
  // b was registered with source 8, so the change from source 7 reaches it with both numbers
  // unchanged and with the id 5 given to the set's constructor.
  ASSERT_EQ(b->events.size(), 1u);
  EXPECT_EQ(b->events[0].a, 3);
  EXPECT_EQ(b->events[0].b, 4);
  EXPECT_EQ(b->events[0].set_id, 5u);
  // Other events reach nobody; a listener that handles stops later ones.
  set->Notify(2, 0, 0, 0, nullptr);
  // a was advised before b, so it is asked first. Once it reports the event as handled, b is not
  // called: a goes from no events to one, while b stays at the one it had.
  a->handle = true;
  set->Notify(1, 0, 0, 0, nullptr);
  EXPECT_EQ(a->events.size(), 1u);
  EXPECT_EQ(b->events.size(), 1u);

  // Removing the record gives back the reference the list held, so a's count drops from 2 to 1. A
  // second removal finds nothing and fails.
  EXPECT_EQ(set->Unadvise(&ra), 0);
  EXPECT_EQ(set->Unadvise(&ra), E_FAIL);
  EXPECT_EQ(a->RefCountForTesting(), 1);
  // rb is still registered here. Uninit has to drop it, or b would keep the list's extra
  // reference.
  set->Uninit();
  EXPECT_EQ(b->RefCountForTesting(), 1);
}

TEST(MediaSetSingle, AddFindAndCurrent) {
  CZBAutoPtr<CMediaSetSingleGroup> set = MakeSet(0, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
  CZBAutoPtr<Recorder> r = new Recorder;
  tagMEDIASET_LISTENER rec = MakeMediaSetListener(r.get(), &Recorder::OnEvent, kMediaEventCurrentChanged, 99);
  set->Advise(&rec);
  CZBAutoPtr<CMediaInfo> dup = new CMediaInfo("/P/A.JPG", 0);
  // Adding compares paths without regard to case, so this counts as a duplicate of the first photo
  // and gives -1 instead of an index.
  EXPECT_EQ(set->AddMediaInfo("/P/A.JPG", dup), -1);  // the same path in other letters
  EXPECT_EQ(set->AddMediaInfo(nullptr, dup), -1);
  EXPECT_FALSE(set->ContainsPathLocked(nullptr));
  EXPECT_FALSE(set->ContainsPathLocked(""));
  EXPECT_TRUE(set->ContainsPathLocked("/P/C.jpg"));
  EXPECT_FALSE(set->SetCurrentByMediaInfo(nullptr, 0, false, nullptr));
  EXPECT_FALSE(set->SetCurrentByPath(nullptr, 0, false, nullptr));
  int32_t index = -5;
  // The result is true even though no photo was selected. A caller learns of a match only from the
  // index, which keeps its old value of -5 here.
  EXPECT_TRUE(set->SetCurrentByPath("/P/A.JPG", 0, false, &index));  // exact text: no match
  EXPECT_EQ(index, -5);
  EXPECT_EQ(set->GetCurrentIndex(), -1);
  CZBAutoPtr<CMediaInfo> found;
  // This lookup ignores case, unlike SetCurrentByPath above. The photo it returns, /p/b.jpg, is
  // used below to select by object.
  EXPECT_TRUE(set->FindByPath("/P/B.JPG", &found, &index));
  EXPECT_EQ(index, 1);

  // With three photos the valid positions are 0 to 2. Both refused calls leave the current photo
  // alone and send no event, which the count of three below relies on.
  EXPECT_FALSE(set->SetCurrentIndex(3, 0, false));
  EXPECT_FALSE(set->SetCurrentIndex(-1, 0, false));
  EXPECT_TRUE(set->SetCurrentByPath("/p/c.jpg", 0, false, &index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(set->SetCurrentIndex(2, 0, false));  // unchanged: nothing sent
  EXPECT_TRUE(set->SetCurrentIndex(2, 0, true));   // forced: sent with equal indices
  EXPECT_TRUE(set->SetCurrentByMediaInfo(found, 0, false, &index));
  // The first number is the new index and the second the previous one: (2, -1) for the first
  // selection, (2, 2) for the forced repeat, and (1, 2) for the move to the photo found earlier.
  ASSERT_EQ(r->events.size(), 3u);
  EXPECT_EQ(r->events[0].a, 2);
  EXPECT_EQ(r->events[0].b, -1);
  EXPECT_EQ(r->events[1].a, 2);
  EXPECT_EQ(r->events[1].b, 2);
  EXPECT_EQ(r->events[2].a, 1);
  EXPECT_EQ(r->events[2].b, 2);
  EXPECT_EQ(set->GetCurrentPath().value_or(""), "/p/b.jpg");
  set->Uninit();
}

// Removal: what is sent and where the current photo goes.
TEST(MediaSetSingle, RemovalTable) {
  struct Case {
    int count, current, removed;
    // Event 3 carries the removed index and the index that was current before the removal. Event 1
    // carries the new current index and always -1 as the previous one in these cases, because the
    // old current photo is gone.
    std::vector<std::pair<uint32_t, std::pair<int, int>>> events;  // event, (a, b)
    int after;
  } cases[] = {
      {5, 2, 0, {{3, {0, 2}}}, 1},                 // before the current one
      {5, 2, 4, {{3, {4, 2}}}, 2},                 // after it
      {5, 2, 2, {{3, {2, 2}}, {1, {2, -1}}}, 2},   // the current one: the next takes its place
      {5, 4, 4, {{3, {4, 4}}, {1, {3, -1}}}, 3},   // the current last one: the new last
      {1, 0, 0, {{3, {0, 0}}, {1, {-1, -1}}}, -1}, // the only one
  };
  for (const Case &c : cases) {
    std::vector<std::string> paths;
    for (int i = 0; i < c.count; ++i) paths.push_back("/p/" + std::to_string(i) + ".jpg");
    CZBAutoPtr<CMediaSetSingleGroup> set = MakeSet(0, paths);
    // The starting photo is chosen before any listener is registered, so the recorder holds only
    // what the removal sends.
    set->SetCurrentIndex(c.current, 0, false);
    CZBAutoPtr<Recorder> r = new Recorder;
    // One recorder listens through two records, one for each event, so its list also shows their
    // order: the removal is told before the change of current photo.
    tagMEDIASET_LISTENER r1 = MakeMediaSetListener(r.get(), &Recorder::OnEvent, 1, 99);
    tagMEDIASET_LISTENER r3 = MakeMediaSetListener(r.get(), &Recorder::OnEvent, 3, 99);
    set->Advise(&r1);
    set->Advise(&r3);
    CZBAutoPtr<CMediaInfo> photo;
    // The test keeps its own reference, because the removed mark is read after the set has let go
    // of the photo.
    set->GetMediaInfoAt(c.removed, &photo);
    ASSERT_TRUE(set->RemoveAt(c.removed, 0));
    EXPECT_TRUE(photo->IsRemoved());
    ASSERT_EQ(r->events.size(), c.events.size()) << c.removed;
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(r->events[i].event, c.events[i].first);
      EXPECT_EQ(r->events[i].a, c.events[i].second.first);
      EXPECT_EQ(r->events[i].b, c.events[i].second.second);
    }
    // In the first case the index drops from 2 to 1 although no event 1 is sent: the same photo is
    // still current and has only moved down one place.
    EXPECT_EQ(set->GetCurrentIndex(), c.after);
    EXPECT_EQ(set->GetCount(), c.count - 1);
    // After the removal the last valid index is count - 2, so this one is out of range and must be
    // refused.
    EXPECT_FALSE(set->RemoveAt(c.count, 0));
    set->Uninit();
  }
}

TEST(MediaSetSingle, SamplePhotosAreNeitherMarkedNorStripped) {
  CZBAutoPtr<CMediaSetSingleGroup> set = new CMediaSetSingleGroup(1);
  CZBAutoPtr<CMediaInfo> sample = new CMediaInfo("/s/a.jpg", kOwnerSample);
  CZBAutoPtr<CMediaInfo> own = new CMediaInfo("/s/b.jpg", kOwnerImported);
  set->AddMediaInfo("/s/a.jpg", sample);
  set->AddMediaInfo("/s/b.jpg", own);
  CZBAutoPtr<CImageData> image = photoset_test::SolidImage(4, 4);
  // Both photos get the same loaded image, so what differs afterwards comes from their owner
  // alone.
  for (CMediaInfo *photo : {sample.get(), own.get()}) {
    photo->SetImage(image);
    photo->SetImageStatus(kImageStateLoaded);
  }
  // A range that ends before it starts is refused. One that reaches past both ends of the set,
  // such as -3 to 9 for two photos, is accepted and covers them both.
  EXPECT_FALSE(set->ReleaseImages(1, 0));
  EXPECT_TRUE(set->ReleaseImages(-3, 9));
  CZBAutoPtr<CImageData> kept;
  EXPECT_TRUE(sample->GetImage(&kept));
  EXPECT_FALSE(own->GetImage(&kept));
  // The sample leaves the set like any other photo, found without regard to case, but it does not
  // get the removed mark that the photos in RemovalTable get.
  EXPECT_TRUE(set->RemoveByPath("/S/A.JPG", 0));
  EXPECT_FALSE(sample->IsRemoved());
  EXPECT_FALSE(set->RemoveByPath("/s/none.jpg", 0));
  set->Uninit();
}

// Positions kept and released around a visible range, and the loader's collection order.
TEST(MediaSetSingle, ThumbnailWindowAndRelease) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back("/t/" + std::to_string(i) + ".jpg");
  CZBAutoPtr<CMediaSetSingleGroup> set = MakeSet(0, paths);
  CZBAutoPtr<CImageData> thumb = photoset_test::SolidImage(2, 2);
  for (int i = 0; i < 1000; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    set->GetMediaInfoAt(i, &photo);
    photo->SetThumbImage(thumb);
    // Every third photo is marked as loaded, so the test can see both that release resets the
    // state outside the window and that collection skips photos already done.
    photo->SetThumbStatus(i % 3 == 0 ? kImageStateLoaded : kImageStateNone);
  }
  set->ReleaseThumbnailsOutside(400, 420, 128);
  for (int i = 0; i < 1000; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    set->GetMediaInfoAt(i, &photo);
    CZBAutoPtr<CImageData> t;
    // The kept range is the visible range widened by the margin at both ends: 400 - 128 = 272 and
    // 420 + 128 = 548, both included.
    const bool kept = i >= 272 && i <= 548;
    EXPECT_EQ(photo->GetThumbImage(&t), kept) << i;
    EXPECT_EQ(photo->GetThumbStatus(), kept && i % 3 == 0 ? kImageStateLoaded : kImageStateNone) << i;
  }
  MediaInfoQueue queue;
  set->CollectThumbnailWindow(400, 420, 128, &queue);
  // The order expected is the visible photos first, then those after them going up, then those
  // before them going down, so the ones nearest the view come early on each side.
  std::vector<int> expected;
  for (int i = 400; i <= 420; ++i) expected.push_back(i);
  for (int i = 421; i <= 548; ++i) expected.push_back(i);
  for (int i = 399; i >= 272; --i) expected.push_back(i);
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](int i) { return i % 3 == 0; }), expected.end());
  ASSERT_EQ(queue.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(queue[k]->GetPath().value_or(""), paths[size_t(expected[k])]) << k;

  // Near the start of a set of 50: nothing before the window, the rest after it.
  CZBAutoPtr<CMediaSetSingleGroup> small = MakeSet(0, std::vector<std::string>(paths.begin(), paths.begin() + 50));
  MediaInfoQueue q2;
  small->CollectThumbnailWindow(0, 10, 128, &q2);
  // The window 0 to 10 has nothing before it, and the part after it is cut at the last photo, 49,
  // instead of running to 138. No photo here has a thumbnail yet, so all 50 are queued.
  ASSERT_EQ(q2.size(), 50u);
  EXPECT_EQ(q2.back()->GetPath().value_or(""), paths[49]);
  MediaInfoQueue q3;
  // The end index 50 is one past the last photo, so the call is refused and q3 stays empty. With
  // the last argument false, the next call collects 3 to 5 backwards, which puts photo 5 in front.
  EXPECT_FALSE(small->CollectThumbnailJobs(0, 50, &q3, true));
  EXPECT_TRUE(small->CollectThumbnailJobs(3, 5, &q3, false));
  ASSERT_EQ(q3.size(), 3u);
  EXPECT_EQ(q3.front()->GetPath().value_or(""), paths[5]);
  set->Uninit();
  small->Uninit();
}

TEST(MediaSetSingle, DetectionJobsSkipSamplesAndDone) {
  CZBAutoPtr<CMediaSetSingleGroup> set = new CMediaSetSingleGroup(0);
  // Only states 0 and 256 lead to a job; 1, 16 and 4096 do not. The last two photos have state 0
  // but are still left out, one as a sample and one for having no path.
  const int32_t states[] = {0, 1, 16, 256, 4096, 0, 0};
  for (int i = 0; i < 7; ++i) {
    const std::string path = i == 6 ? std::string() : "/d/" + std::to_string(i) + ".jpg";  // 6: no path
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), i == 5 ? kOwnerSample : kOwnerImported);
    photo->SetDetectStatus(states[i]);
    set->AddMediaInfo(path.c_str(), photo);
  }
  MediaInfoQueue queue;
  // The two ends are treated differently: an end of 7 is refused, while a start of -4 is accepted
  // and collection begins at the first photo.
  EXPECT_FALSE(set->CollectDetectionJobs(0, 7, &queue));
  EXPECT_TRUE(set->CollectDetectionJobs(-4, 6, &queue));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->GetPath().value_or(""), "/d/0.jpg");
  EXPECT_EQ(queue[1]->GetPath().value_or(""), "/d/3.jpg");
  set->Uninit();
}

// A grouped set: groups by name value, positions across groups.
TEST(MediaSetMulti, GroupsAndPositions) {
  CZBAutoPtr<CMediaSetMultiGroup> set = new CMediaSetMultiGroup(2);
  CZBAutoPtr<CMediaSetSingleGroup> none;
  EXPECT_EQ(set->GetCurrentGroup(&none), 0);  // no group yet
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(set->GetCurrentGroupInfo(nullptr, nullptr), 0u);
  // group1 gets no photos and so never exists. The group indices 0, 1 and 2 then stand for group0,
  // group2 and group3, with 3, 4 and 2 photos.
  const int sizes[] = {3, 0, 4, 2};
  // The name text makes the group, whatever string object carries it.
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < sizes[g]; ++i) {
      std::string name = "group" + std::to_string(g);
      const std::string path = "/g" + std::to_string(g) + "/" + std::to_string(i) + ".jpg";
      CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 2);
      // The value returned is the position inside the group, not across the whole set, so it
      // starts again from 0 for each new name.
      EXPECT_EQ(set->AddMediaInfo(name.c_str(), photo), i);
    }
  }
  EXPECT_EQ(set->GetGroupCount(), 3);  // an empty group is never made
  EXPECT_EQ(set->GetTotalCount(), 9);
  // Group index 1 starts after the three photos of group0, so its position 2 is 3 + 2 = 5 overall.
  EXPECT_EQ(set->GetGlobalIndex(1, 2), 5);
  EXPECT_EQ(set->GetGlobalIndex(3, 0), -1);
  int32_t g = 0, i = 0;
  // Position 8 lies past the first two groups, which hold 3 + 4 = 7 photos, and so is number 1 in
  // the third.
  EXPECT_TRUE(set->LocateGlobalIndex(8, &g, &i));
  EXPECT_EQ(g, 2);
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(set->LocateGlobalIndex(9, &g, &i));
  // Distance 0 gives the next position; −3 the position four before.
  EXPECT_TRUE(set->StepGlobalIndex(0, 2, 0, &g, &i));
  // The start (0, 2) is position 2 overall, and distance 0 moves on to 3, the first photo of the
  // next group.
  EXPECT_EQ(g, 1);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(set->StepGlobalIndex(1, 3, -3, &g, &i));
  // The start (1, 3) is position 6 overall, and 6 - 3 - 1 = 2 is the last photo of group0.
  EXPECT_EQ(g, 0);
  EXPECT_EQ(i, 2);
  // From position 1 the step would land on -3. The call fails and sets both outputs to -1, so
  // values from an earlier call do not survive it.
  EXPECT_FALSE(set->StepGlobalIndex(0, 1, -3, &g, &i));
  EXPECT_EQ(g, -1);
  EXPECT_EQ(i, -1);

  CZBAutoPtr<CMediaSetSingleGroup> first_group;
  EXPECT_FALSE(set->GetGroupAt(0, nullptr));
  EXPECT_FALSE(set->GetGroupAt(3, &first_group));
  ASSERT_TRUE(set->GetGroupAt(0, &first_group));
  EXPECT_EQ(first_group->GetGroupName().value_or(""), "group0");
  EXPECT_TRUE(set->SetCurrentGroupByName("group0", 0, false));
  // The return value is the number of photos in the current group: 3 for group0 and 4 for group2.
  EXPECT_EQ(set->GetCurrentGroupInfo(nullptr, nullptr), 3u);
  EXPECT_TRUE(set->SetCurrentGroupByName("group2", 0, false));
  int32_t cg = -1, ci = -1;
  EXPECT_EQ(set->GetCurrentGroupInfo(&cg, &ci), 4u);
  EXPECT_EQ(cg, 1);
  EXPECT_EQ(ci, 0);
  EXPECT_FALSE(set->SetCurrentGroupByName("none", 0, false));
  EXPECT_TRUE(set->SetCurrentByPath("group3", "/g3/1.jpg", 0, false));
  CZBAutoPtr<CMediaInfo> current;
  EXPECT_TRUE(set->GetCurrentMediaInfo(&current, &cg, &ci));
  EXPECT_EQ(current->GetPath().value_or(""), "/g3/1.jpg");
  // This removes /g3/1.jpg and leaves groups of 3, 4 and 1 photos. The positions in the checks
  // below count on that total of 8.
  EXPECT_TRUE(set->RemoveCurrent(0));
  EXPECT_EQ(set->GetTotalCount(), 8);

  // Thumbnail jobs: the window across groups, then `margin` after; the part before is left out
  // whole when it would start before the first photo.
  auto paths_of = [](const MediaInfoQueue &queue) {
    std::vector<std::string> got;
    for (auto &p : queue) got.push_back(p->GetPath().value_or(""));
    return got;
  };
  MediaInfoQueue queue;
  // The window (0, 1) to (1, 1) is positions 1 to 4, followed by 5 and 6. The part before would
  // start at -1, so even position 0, which exists, is not queued.
  EXPECT_TRUE(set->CollectThumbnailJobs(0, 1, 1, 1, 2, &queue));
  EXPECT_EQ(paths_of(queue), (std::vector<std::string>{"/g0/1.jpg", "/g0/2.jpg", "/g2/0.jpg", "/g2/1.jpg",
                                                       "/g2/2.jpg", "/g2/3.jpg"}));
  // Here the part after would reach past the end (left out), the part before runs backwards.
  MediaInfoQueue q2;
  // The window is positions 3 and 4, the part after it 5 and 6, and the part before it 2 and then
  // 1, which crosses back into group0.
  EXPECT_TRUE(set->CollectThumbnailJobs(1, 0, 1, 1, 2, &q2));
  EXPECT_EQ(paths_of(q2), (std::vector<std::string>{"/g2/0.jpg", "/g2/1.jpg", "/g2/2.jpg", "/g2/3.jpg",
                                                    "/g0/2.jpg", "/g0/1.jpg"}));
  // The part after ending inside a group, the part before inside another.
  MediaInfoQueue q3;
  // The window is position 3 alone. Positions 4 and 5 follow, stopping short of the group's last
  // photo, and then come 2 and 1.
  EXPECT_TRUE(set->CollectThumbnailJobs(1, 0, 1, 0, 2, &q3));
  EXPECT_EQ(paths_of(q3), (std::vector<std::string>{"/g2/0.jpg", "/g2/1.jpg", "/g2/2.jpg", "/g0/2.jpg", "/g0/1.jpg"}));
  MediaInfoQueue q4;
  EXPECT_FALSE(set->CollectThumbnailJobs(3, 0, 3, 0, 2, &q4));
  // Releasing outside (1,1)..(1,1) with margin 1 keeps positions 3 to 5.
  CZBAutoPtr<CImageData> thumb = photoset_test::SolidImage(2, 2);
  // Every photo gets a loaded thumbnail first, so a state of none after the release can only come
  // from the release.
  for (int p = 0; p < set->GetTotalCount(); ++p) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    set->LocateGlobalIndex(p, &g, &i);
    set->GetGroupAt(g, &group);
    CZBAutoPtr<CMediaInfo> photo;
    group->GetMediaInfoAt(i, &photo);
    photo->SetThumbImage(thumb);
    photo->SetThumbStatus(kImageStateLoaded);
  }
  set->ReleaseThumbnailsOutside(1, 1, 1, 1, 1);
  for (int p = 0; p < set->GetTotalCount(); ++p) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    set->LocateGlobalIndex(p, &g, &i);
    set->GetGroupAt(g, &group);
    CZBAutoPtr<CMediaInfo> photo;
    group->GetMediaInfoAt(i, &photo);
    EXPECT_EQ(photo->GetThumbStatus(), p >= 3 && p <= 5 ? kImageStateLoaded : kImageStateNone) << p;
  }
  set->Uninit();
  // Uninit drops the groups themselves, not just the photos in them.
  EXPECT_EQ(set->GetGroupCount(), 0);
}

}  // namespace
