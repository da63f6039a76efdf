// The foundation operations the export relies on, checked against the real ones: photo records,
// style ids, detection states, the source set's rules, the notice payload and the worker's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "export_test_support.h"
#include "thread_event.h"

namespace {

using namespace exporttest;

// The steps share one photo record and build on each other: the detection state and the style list
// left by one step are what the next one checks.
TEST(ExportFoundationTest, PhotoRecordsAsTheExportReadsThem) {
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo("/p/a.jpg", kOwnerSample);
  EXPECT_EQ(photo->GetPath(), std::optional<std::string>("/p/a.jpg"));
  CZBAutoPtr<CMediaInfo> bare = new CMediaInfo(kOwnerExportResult);
  EXPECT_FALSE(bare->GetPath());
  // Detection states as the export's wait reads them.
  for (int32_t state : {kDetectStateNone, kDetectStateAnalysing, kDetectStateFacesReady, kDetectStateNoFace}) {
    // The order of the states matters, since the loop leaves the photo at kDetectStateNoFace and
    // the refused style removal below depends on that.
    photo->SetDetectStatus(state);
    EXPECT_EQ(photo->GetDetectStatus(), state);
  }
  // Pins the numeric values, because other code compares with the bare number, such as the grid's
  // test for 4096.
  EXPECT_EQ(kDetectStateNone, 0);
  EXPECT_EQ(kDetectStateAnalysing, 1);
  EXPECT_EQ(kDetectStateFacesReady, 16);
  EXPECT_EQ(kDetectStateNoFace, 4096);
  // A photo whose detection ended without faces keeps its style list as it is.
  photo->SetStyleIdList({"Warm"});
  EXPECT_FALSE(photo->RemoveStyleId("Warm"));
  photo->SetDetectStatus(kDetectStateFacesReady);
  // No face set: no faces, and none handed out.
  EXPECT_EQ(photo->GetFaceCount(), 0);
  CZBAutoPtr<CFaceInfoSet> faces;
  EXPECT_FALSE(photo->GetFaceInfoSet(&faces));
  // Style ids: copied out; the custom style adds its fixed id and keeps its resource.
  std::vector<std::string> ids;
  photo->SetStyleIdList({"Warm"});
  EXPECT_TRUE(photo->GetStyleIdList(&ids));
  EXPECT_EQ(ids, std::vector<std::string>{"Warm"});
  CZBAutoPtr<CStyleResource> none;
  EXPECT_FALSE(photo->GetStyleResource(&none));
  EXPECT_FALSE(none);
  // An empty resource is enough here, as only the identity of the pointer is checked.
  CZBAutoPtr<CStyleResource> diy = new CStyleResource(nullptr, nullptr);
  photo->SetDIYStyle(diy.get());
  // The vector still holds "Warm" from the earlier call. Getting two entries and not three shows
  // that the list is replaced, not appended to.
  photo->GetStyleIdList(&ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"Warm", kDIYStyleId}));
  CZBAutoPtr<CStyleResource> got;
  EXPECT_TRUE(photo->GetStyleResource(&got));
  EXPECT_EQ(got.get(), diy.get());
  // Removal ignores case, so "WARM" takes out "Warm". The later attempt finds nothing left and
  // returns false.
  EXPECT_TRUE(photo->RemoveStyleId("WARM"));
  photo->GetStyleIdList(&ids);
  EXPECT_EQ(ids, std::vector<std::string>{kDIYStyleId});
  EXPECT_FALSE(photo->RemoveStyleId("Warm"));
  // The recorded pixel size: 0 until read.
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  EXPECT_EQ(info.frameWidth, 0);
  EXPECT_EQ(info.frameHeight, 0);
}

// Covers what the set accepts and how it looks things up; paths are compared without regard to
// case throughout.
TEST(ExportFoundationTest, SourceSetRules) {
  CZBAutoPtr<CExportFileSetMgr> set = new CExportFileSetMgr;
  auto a = MakePhoto("/p/a.jpg", 16, {"W"});
  auto b = MakePhoto("/p/b.jpg", 16, {"W"});
  auto a_upper = MakePhoto("/P/A.jpg", 16, {"W"});
  EXPECT_FALSE(set->AddMediaInfoList({}));
  // Four entries go in and two stay: "/P/A.jpg" differs from the first path only in case, and the
  // last is the first photo again. The order of first appearance is kept, so b sits at index 1.
  EXPECT_TRUE(set->AddMediaInfoList({a.get(), b.get(), a_upper.get(), a.get()}));
  ASSERT_EQ(set->GetCount(), 2);
  CZBAutoPtr<CMediaInfo> at;
  EXPECT_TRUE(set->GetMediaInfoAt(1, &at));
  EXPECT_EQ(at.get(), b.get());
  CZBAutoPtr<CMediaInfo> outside;
  // With two photos the valid indexes are 0 and 1, so both 2 and -1 must be refused.
  EXPECT_FALSE(set->GetMediaInfoAt(2, &outside));
  EXPECT_FALSE(set->GetMediaInfoAt(-1, &outside));
  CZBAutoPtr<CMediaInfo> found;
  int32_t index = -1;
  EXPECT_TRUE(set->FindByPath("/P/B.JPG", &found, &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(set->SetCurrentIndex(2, 0, true));
  EXPECT_TRUE(set->SetCurrentIndex(1, 0, true));
  EXPECT_EQ(set->GetCurrentIndex(), 1);
  set->Uninit();
}

TEST(ExportFoundationTest, NoticePayloadIsACopyAndTheRoutesReachTheProcessor) {
  tagEXPORT_NOTIFY_INFO info;
  info.szText1 = "/p/a.jpg";
  info.dwValue = 7;
  // The payload is taken here, so changing the caller's record afterwards must not reach the
  // notice.
  auto param = CExportNotifyParam::initParam(kExportFileDone, &info);
  info.szText1 = "changed";
  ASSERT_TRUE(param->m_pNotifyInfo);
  EXPECT_EQ(param->m_pNotifyInfo->szText1, "/p/a.jpg");
  EXPECT_EQ(param->m_pNotifyInfo->szText2, "");
  EXPECT_EQ(param->m_pNotifyInfo->dwValue, 7u);
  EXPECT_EQ(param->m_dwEventID, kExportFileDone);
  // Without a record the notice is still created, but its payload pointer stays null, so receivers
  // have to check it.
  EXPECT_FALSE(CExportNotifyParam::initParam(kExportFinished, nullptr)->m_pNotifyInfo);
  for (uint32_t id : {kExportProgress, kExportFileDone, kExportFinished, kExportFailed}) {
    const ThreadEventRow *row = FindThreadEventRow(id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->route, ThreadEventRoute::kExportProcessor);
    EXPECT_TRUE(row->has_payload);
  }
  // The start command is handed straight to the worker thread and so has no row among the routed
  // notices.
  EXPECT_EQ(FindThreadEventRow(kExportCmd), nullptr);
}

TEST(ExportFoundationTest, WorkerStopWaitsForTheRunningExport) {
  // The flags are atomic because the worker writes them while the test thread reads them.
  struct Slow : CCommonThreadCallBack {
    int32_t OnThreadRun(CCommonThreadParam *) override {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
      return 0;
    }
    std::atomic<bool> started{false}, finished{false};
  } callback;
  // The callback is declared before the thread, so it is destroyed after it and outlives the
  // pointer the thread was given.
  CExportThread thread(&callback);
  thread.Start(CCommonThreadParam::initParam(kExportCmd));
  while (!callback.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stopping only after the callback has started makes the check meaningful: finished can be true
  // here only if Stop waited out the rest of the 100 ms sleep.
  thread.Stop(true);
  EXPECT_TRUE(callback.finished);
}

}  // namespace
