// Face edits against a busy photo database: a second connection holds the write lock while the
// user leaves an edited photo and then quits. The edit reaches the database once the lock frees,
// or the set reports it as not saved; it is never dropped in silence.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "db_access.h"
#include "media_file_set.h"
#include "photo_database.h"
#include "photoset_env.h"
#include "photoset_test_support.h"
#include "store_test_data.h"

namespace {

using photoset_test::PhotoSetEnv;
using photoset_test::Recorder;

class MediaSetSaveTest : public PhotoSetEnv {
 protected:
  // Moves the first point of the photo's first face to (x, y), as the editor does.
  static void Edit(CMediaInfo *photo, int x, int y) {
    CZBAutoPtr<CFaceInfoSet> faces;
    ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
    CZBAutoPtr<CFaceInfo> face;
    ASSERT_TRUE(faces->GetFaceAt(0, &face));
    face->SetKeyPoint(0, x, y);
    photo->SetFaceInfoChanged(true);
  }
};

TEST_F(MediaSetSaveTest, AnEditLeftUnderAHeldLockIsSavedWhenTheLockFrees) {
  CMediaFileSetMgr *set = MakeImported();
  const std::string a = "/photos/a.jpg", b = "/photos/b.jpg";
  CZBAutoPtr<CMediaInfo> pa = store_test::StoredPhotoWithTwoFaces(a), pb = store_test::StoredPhotoWithTwoFaces(b);
  ASSERT_TRUE(set->AddMediaInfoList({pa.get(), pb.get()}));
  ASSERT_TRUE(set->SetCurrentIndex(0, 0, true));
  Edit(pa, 1500, 900);

  // Leaving the photo while the other program writes: the save fails, the edit stays flagged and
  // is tried again.
  auto locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  ASSERT_TRUE(set->SetCurrentIndex(1, 0, false));
  EXPECT_TRUE(pa->IsFaceInfoChanged());
  EXPECT_TRUE(set->IsSaveRetryScheduled()) << lumetta::platform::IsMainThread();
  RunUntil([] { return false; }, 1.5);  // retries under the lock fail too
  EXPECT_TRUE(pa->IsFaceInfoChanged());

  locker->Release();
  EXPECT_TRUE(RunUntil([&] { return !pa->IsFaceInfoChanged(); }, 5));
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(pa));
  EXPECT_FALSE(set->IsSaveRetryScheduled());

  // Then the user edits both photos and quits while the lock is held again; it frees within
  // the closing wait: both edits are in the database, not only the current photo's.
  Edit(pa, 1600, 910);
  Edit(pb, 1700, 920);
  locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    locker->Release();
  });
  CZBAutoPtr<Recorder> recorder = new Recorder;
  recorder->Listen(set, {kMediaEventFacesNotSaved});
  set->Uninit();
  release.join();
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(pa));
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(pb));
  EXPECT_TRUE(recorder->Of(kMediaEventFacesNotSaved).empty());
}

TEST_F(MediaSetSaveTest, AnEditThatCannotBeSavedBeforeClosingIsReported) {
  CMediaFileSetMgr *set = MakeImported();
  const std::string a = "/photos/a.jpg";
  CZBAutoPtr<CMediaInfo> pa = store_test::StoredPhotoWithTwoFaces(a);
  ASSERT_TRUE(set->AddMediaInfoList({pa.get()}));
  ASSERT_TRUE(set->SetCurrentIndex(0, 0, true));
  Edit(pa, 1500, 900);
  CZBAutoPtr<Recorder> recorder = new Recorder;
  recorder->Listen(set, {kMediaEventFacesNotSaved});
  store_test::DatabaseLocker locker;
  ASSERT_TRUE(locker.held());
  set->Uninit();
  const std::vector<photoset_test::Event> told = recorder->Of(kMediaEventFacesNotSaved);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].a, 1);
  EXPECT_TRUE(pa->IsFaceInfoChanged());  // still the caller's to save
  locker.Release();
  EXPECT_FALSE(store_test::TwoFacesStoredAsEdited(pa));
  EXPECT_EQ(pa->SaveChangedFaces(), 1);
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(pa));
}

// Removing every photo while the other program holds the lock past the wait: the listeners hear
// once which edits are not saved, and the edits are kept and saved once the lock frees.
TEST_F(MediaSetSaveTest, RemovingAllUnderAHeldLockKeepsTheEditsToRetry) {
  CMediaFileSetMgr *set = MakeImported();
  const std::string a = "/photos/a.jpg", b = "/photos/b.jpg";
  CZBAutoPtr<CMediaInfo> pa = store_test::StoredPhotoWithTwoFaces(a), pb = store_test::StoredPhotoWithTwoFaces(b);
  ASSERT_TRUE(set->AddMediaInfoList({pa.get(), pb.get()}));
  ASSERT_TRUE(set->SetCurrentIndex(0, 0, true));
  Edit(pa, 1500, 900);
  CZBAutoPtr<Recorder> recorder = new Recorder;
  recorder->Listen(set, {kMediaEventFacesNotSaved});
  auto locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  EXPECT_EQ(set->UnsavedPaths(), std::vector<std::string>{a});
  set->RemoveAll();
  EXPECT_EQ(set->GetCount(), 0);
  const std::vector<photoset_test::Event> told = recorder->Of(kMediaEventFacesNotSaved);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].a, 1);
  EXPECT_EQ(set->UnsavedPaths(), std::vector<std::string>{a});
  EXPECT_TRUE(set->IsSaveRetryScheduled());
  locker->Release();
  EXPECT_TRUE(RunUntil([&] { return !pa->IsFaceInfoChanged(); }, 5));
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(pa));
  EXPECT_TRUE(set->UnsavedPaths().empty());
  EXPECT_FALSE(set->IsSaveRetryScheduled());
  EXPECT_EQ(recorder->Of(kMediaEventFacesNotSaved).size(), 1u);
}

}  // namespace
