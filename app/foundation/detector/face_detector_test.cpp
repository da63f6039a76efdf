// The face detector's queues, worker loop and listeners with real threads and the real
// main-thread hand-over: queue order, a new current photo during an analysis, removal, stops,
// listener records, whole paths; and an import of real portraits analysed in the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "db_access.h"
#include "detector_test_env.h"
#include "photoset_test_support.h"

namespace {

using detector_test::DetectorEnv;

// Stands in for the per-photo analysis: records the order and, for the photo named by `gate`,
// waits until the gate opens (or the stop flag is set).
class RecordingDetector : public CFaceDetetor {
 public:
  using CFaceDetetor::CFaceDetetor;
  HRESULT DetectPhoto(CMediaInfo *photo) override {
    const std::string path = photo->GetPath().value_or("");
    std::unique_lock<std::mutex> lock(mutex);
    order.push_back(path);
    if (path == gate) {
      waiting = true;
      changed.notify_all();
      while (!open && !GetStopFlag()) changed.wait_for(lock, std::chrono::milliseconds(5));
      waiting = false;
    }
    photo->SetDetectStatus(kDetectStateFacesReady);
    ++done;
    changed.notify_all();
    return S_OK;
  }
  void WaitUntilGated() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
  int Done() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  std::string gate;
  bool waiting = false, open = false;
  int done = 0;
};

// A listener that records (event, path) and counts its references.
class PathRecorder : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ULONG AddRef() override {
    ++refs;
    return Vistrama3::CZBUnknown::AddRef();
  }
  ULONG Release() override {
    --refs;
    return Vistrama3::CZBUnknown::Release();
  }
  void OnDetect(uint32_t event, const std::string &path) {
    events.push_back({event, path});
    if (on_event) on_event();
  }
  void Other(uint32_t event, const std::string &path) { others.push_back({event, path}); }
  std::vector<std::pair<uint32_t, std::string>> events, others;
  int refs = 0;
  std::function<void()> on_event;
};

class FaceDetectorTest : public DetectorEnv {
 protected:
  // A set of n photos "p0".."pn-1" of the imported set (the files need not exist).
  void MakePhotos(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back("/photos/p" + std::to_string(i) + ".jpg");
    owned_set_ = photoset_test::MakeSet(kMediaSetImported, paths);
    set_ = owned_set_;
  }
  RecordingDetector *MakeDetector() {
    auto *d = new RecordingDetector(this);
    detector_ = d;
    detector_->Init();
    return d;
  }
  static std::vector<std::string> Names(const std::vector<int> &indices) {
    std::vector<std::string> out;
    for (int i : indices) out.push_back("/photos/p" + std::to_string(i) + ".jpg");
    return out;
  }
  bool WaitDone(RecordingDetector *d, int count) {
    return RunUntil([&] { return d->Done() >= count; }, 30);
  }

  CZBAutoPtr<CMediaSetSingleGroup> owned_set_;
};

// The queue rule written out: the ranges in order, each photo once (a photo met again is
// already analysed and is skipped).
std::vector<int> ExpectedOrder(int n, int first, int current) {
  std::vector<int> order;
  auto add = [&](int lo, int hi) {
    for (int i = std::max(lo, 0); i <= std::min(hi, n - 1); ++i)
      if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  };
  if (std::max(first, 0) <= std::min(current, n - 1)) add(first, current);
  add(current + 1, std::min(current + n, n - 1));
  if (first > 0) add(first - n, first - 1);
  return order;
}

TEST_F(FaceDetectorTest, QueueOrderCurrentThenLaterThenEarlier) {
  // Worked values, then a table against the rule.
  EXPECT_EQ(ExpectedOrder(5, 0, 0), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ExpectedOrder(5, 2, 2), (std::vector<int>{2, 3, 4, 0, 1}));
  const struct {
    int n, first, current;
  } cases[] = {{5, 0, 0}, {5, 2, 2}, {5, 4, 4}, {5, 1, 3}, {5, 3, 1}, {1, 0, 0}, {6, 5, 5}, {5, -2, 1}, {5, 3, 7}, {5, -1, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " first " << c.first << " current " << c.current);
    MakePhotos(c.n);
    RecordingDetector *d = MakeDetector();
    const std::vector<std::string> want = Names(ExpectedOrder(c.n, c.first, c.current));
    d->QueuePhotos(c.first, c.current);
    ASSERT_TRUE(WaitDone(d, int(want.size())));
    lumetta::platform::RunMainLoopFor(0.02);
    EXPECT_EQ(d->Order(), want);
    detector_->Uninit();
    detector_ = nullptr;
  }
}

TEST_F(FaceDetectorTest, SetEventsQueueFromTheCurrentPhoto) {
  MakePhotos(5);
  RecordingDetector *d = MakeDetector();
  // Event 1: the new current photo first.
  set_->SetCurrentIndex(3, 0, true);
  ASSERT_TRUE(WaitDone(d, 5));
  EXPECT_EQ(d->Order(), Names({3, 4, 0, 1, 2}));
  // Photos already analysed are not queued again, whatever the event.
  set_->SetCurrentIndex(1, 0, true);
  detector_->HandlePhotoSetEvent(kMediaEventImportEnded, 0);
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(d->Order().size(), 5u);
  EXPECT_EQ(detector_->GetBusyFlag(0), 0);
  EXPECT_EQ(detector_->GetBusyFlag(1), 0);
  // Events the detector does not follow, and no photo set at all.
  EXPECT_EQ(detector_->HandlePhotoSetEvent(kMediaEventThumbReady, 0), S_OK);
  set_ = nullptr;
  EXPECT_EQ(detector_->HandlePhotoSetEvent(kMediaEventCurrentChanged, 0), E_FAIL);
  EXPECT_EQ(detector_->RunQueue(0), int32_t(E_FAIL));
}

TEST_F(FaceDetectorTest, BothQueuesBusyDropsTheRefill) {
  MakePhotos(3);
  RecordingDetector *d = MakeDetector();
  detector_->SetBusyFlag(0, 1);
  detector_->SetBusyFlag(1, 1);
  detector_->QueuePhotos(0, 0);
  EXPECT_EQ(detector_->GetActiveQueue(), -1);
  EXPECT_EQ(detector_->QueueSizeForTesting(0), 0u);
  EXPECT_EQ(detector_->QueueSizeForTesting(1), 0u);
  // Queue 0 free again: the next request fills it.
  detector_->SetBusyFlag(0, 0);
  detector_->QueuePhotos(0, 0);
  ASSERT_TRUE(WaitDone(d, 3));
  EXPECT_EQ(d->Order(), Names({0, 1, 2}));
  // Indices outside 0 and 1 are no queue.
  detector_->SetActiveQueue(2);
  EXPECT_EQ(detector_->RunQueue(2), int32_t(E_FAIL));
  detector_->SetActiveQueue(-1);
  EXPECT_EQ(detector_->RunQueue(-1), int32_t(E_FAIL));
  EXPECT_EQ(detector_->GetBusyFlag(2), 0);
  EXPECT_EQ(detector_->QueueSizeForTesting(2), 0u);
}

TEST_F(FaceDetectorTest, EventTwelveAndStatesAlreadyDecided) {
  MakePhotos(5);
  CZBAutoPtr<CMediaInfo> photo;
  set_->GetMediaInfoAt(1, &photo);
  photo->SetDetectStatus(kDetectStateNoFace);
  set_->GetMediaInfoAt(3, &photo);
  photo->SetDetectStatus(kDetectStateFacesReady);
  set_->GetMediaInfoAt(4, &photo);
  photo->SetDetectStatus(kDetectStateCleared);  // cleared for a new analysis: queued again
  set_->SetCurrentIndex(2, 0, true);
  RecordingDetector *d = MakeDetector();
  detector_->HandlePhotoSetEvent(kMediaEventImportEnded, 0);
  ASSERT_TRUE(WaitDone(d, 3));
  lumetta::platform::RunMainLoopFor(0.02);
  EXPECT_EQ(d->Order(), Names({2, 4, 0}));
}

TEST_F(FaceDetectorTest, NewCurrentPhotoDuringAnAnalysis) {
  MakePhotos(5);
  RecordingDetector *d = MakeDetector();
  PathRecorder listener;
  listener.AddRef();
  for (uint32_t id : {kFaceDetectStarted, kFaceDetectFinished}) {
    const tagFACEDETECT_LISTENER record = MakeFaceDetectListener(&listener, &PathRecorder::OnDetect, id);
    ASSERT_EQ(detector_->AddListener(&record), S_OK);
  }
  d->gate = "/photos/p1.jpg";
  detector_->QueuePhotos(0, 0);
  d->WaitUntilGated();
  // Photo 1 is being analysed; photo 3 becomes current.
  set_->SetCurrentIndex(3, 0, true);
  d->Open();
  ASSERT_TRUE(WaitDone(d, 5));
  // Photo 1 finishes, then the new queue: 3, 4, then the earlier photo not yet analysed.
  EXPECT_EQ(d->Order(), Names({0, 1, 3, 4, 2}));
  ASSERT_TRUE(RunUntil([&] { return listener.events.size() == 10; }, 10));
  const std::vector<std::string> order = Names({0, 1, 3, 4, 2});
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(listener.events[2 * i], std::make_pair(uint32_t(kFaceDetectStarted), order[i]));
    EXPECT_EQ(listener.events[2 * i + 1], std::make_pair(uint32_t(kFaceDetectFinished), order[i]));
  }
  detector_->Uninit();
  EXPECT_EQ(listener.refs, 1);  // Uninit released the two records' references
}

TEST_F(FaceDetectorTest, RemovedPhotosAreNotAnalysed) {
  MakePhotos(5);
  RecordingDetector *d = MakeDetector();
  d->gate = "/photos/p0.jpg";
  detector_->QueuePhotos(0, 0);
  d->WaitUntilGated();
  // Photos 2 and 3 leave the set while photo 0 is analysed (event 3 refills from the current).
  ASSERT_TRUE(set_->RemoveAt(2, 0));
  ASSERT_TRUE(set_->RemoveAt(2, 0));
  d->Open();
  ASSERT_TRUE(WaitDone(d, 3));
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(d->Order(), Names({0, 1, 4}));
}

TEST_F(FaceDetectorTest, StopAndClearEndsTheQueue) {
  MakePhotos(5);
  RecordingDetector *d = MakeDetector();
  d->gate = "/photos/p1.jpg";
  detector_->QueuePhotos(0, 0);
  d->WaitUntilGated();
  detector_->StopAndClear();
  EXPECT_TRUE(detector_->GetStopFlag());
  EXPECT_EQ(detector_->GetActiveQueue(), -1);
  ASSERT_TRUE(WaitDone(d, 2));
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(d->Order(), Names({0, 1}));
  // A later request clears the stop flag and goes on with the photos left.
  detector_->QueuePhotos(0, 0);
  ASSERT_TRUE(WaitDone(d, 5));
  EXPECT_EQ(d->Order(), Names({0, 1, 2, 3, 4}));
}

TEST_F(FaceDetectorTest, UninitEndsARunningPhotoAndDropsTheRest) {
  MakePhotos(4);
  RecordingDetector *d = MakeDetector();
  d->gate = "/photos/p0.jpg";
  detector_->QueuePhotos(0, 0);
  d->WaitUntilGated();
  // Uninit sets the stop flag and waits for the gated photo, which sees it and ends.
  detector_->Uninit();
  EXPECT_EQ(d->Order(), Names({0}));
  EXPECT_EQ(detector_->GetCallBack(), nullptr);
  EXPECT_EQ(owned_set_->ListenerCountForTesting(), 0u);
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(d->Order(), Names({0}));
}

TEST_F(FaceDetectorTest, EmptySetStartsNothing) {
  MakePhotos(0);
  RecordingDetector *d = MakeDetector();
  detector_->QueuePhotos(0, 0);
  set_->SetCurrentIndex(0, 0, true);
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_TRUE(d->Order().empty());
  EXPECT_EQ(detector_->GetActiveQueue(), -1);
  EXPECT_EQ(detector_->QueueSizeForTesting(0), 0u);
  // Without a photo set nothing is subscribed and nothing runs.
  set_ = nullptr;
  CZBAutoPtr<RecordingDetector> lonely = new RecordingDetector(this);
  EXPECT_EQ(lonely->Init(), 1);
  lonely->QueuePhotos(0, 0);
  EXPECT_EQ(lonely->GetActiveQueue(), -1);
  lonely->Uninit();
}

TEST_F(FaceDetectorTest, ListenerRecords) {
  MakePhotos(1);
  MakeDetector();
  PathRecorder a, b;
  a.AddRef();
  b.AddRef();
  const tagFACEDETECT_LISTENER ra = MakeFaceDetectListener(&a, &PathRecorder::OnDetect, kFaceDetectFinished);
  const tagFACEDETECT_LISTENER ra_other = MakeFaceDetectListener(&a, &PathRecorder::Other, kFaceDetectFinished);
  const tagFACEDETECT_LISTENER rb = MakeFaceDetectListener(&b, &PathRecorder::OnDetect, kFaceDetectStarted);
  tagFACEDETECT_LISTENER no_object = ra;
  no_object.pListener = nullptr;
  tagFACEDETECT_LISTENER no_method = ra;
  no_method.pMethod = nullptr;

  EXPECT_EQ(detector_->AddListener(nullptr), E_FAIL);
  EXPECT_EQ(detector_->AddListener(&no_object), S_OK);
  EXPECT_EQ(detector_->AddListener(&no_method), S_OK);
  EXPECT_EQ(detector_->ListenerCountForTesting(), 0u);
  EXPECT_EQ(detector_->AddListener(&ra), S_OK);
  EXPECT_EQ(detector_->AddListener(&ra), S_OK);  // the same record twice: one record, one reference
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(detector_->AddListener(&ra_other), S_OK);  // another method is another record
  EXPECT_EQ(detector_->AddListener(&rb), S_OK);
  EXPECT_EQ(detector_->ListenerCountForTesting(), 3u);
  EXPECT_EQ(a.refs, 3);

  // Each listener hears its own event, in list order.
  detector_->NotifyListeners(kFaceDetectFinished, "/x.jpg");
  detector_->NotifyListeners(kFaceDetectStarted, "/y.jpg");
  EXPECT_EQ(a.events, (std::vector<std::pair<uint32_t, std::string>>{{kFaceDetectFinished, "/x.jpg"}}));
  EXPECT_EQ(a.others, (std::vector<std::pair<uint32_t, std::string>>{{kFaceDetectFinished, "/x.jpg"}}));
  EXPECT_EQ(b.events, (std::vector<std::pair<uint32_t, std::string>>{{kFaceDetectStarted, "/y.jpg"}}));

  // A listener may remove itself (and others) while it is called; later calls still arrive.
  a.on_event = [&] {
    EXPECT_EQ(detector_->RemoveListener(&ra), S_OK);
    EXPECT_EQ(detector_->RemoveListener(&ra_other), S_OK);
  };
  detector_->NotifyListeners(kFaceDetectFinished, "/z.jpg");
  EXPECT_EQ(a.others.size(), 2u);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(detector_->RemoveListener(&ra), E_FAIL);
  EXPECT_EQ(detector_->RemoveListener(nullptr), E_FAIL);
  EXPECT_EQ(detector_->ListenerCountForTesting(), 1u);
  EXPECT_EQ(detector_->RemoveListener(&rb), S_OK);
  EXPECT_EQ(b.refs, 1);
}

TEST_F(FaceDetectorTest, PathsArriveWhole) {
  // Paths of 1,023, 1,024 and 3,000 bytes (with multi-byte characters) reach the listeners whole.
  std::vector<std::string> paths;
  for (size_t length : {1023u, 1024u, 3000u}) {
    std::string p = "/photos/";
    while (p.size() + 4 < length) p += "\xc3\xa9";  // é
    while (p.size() + 4 < length) p += "a";
    p += ".jpg";
    p.resize(length, 'b');
    paths.push_back(p);
  }
  owned_set_ = photoset_test::MakeSet(kMediaSetImported, paths);
  set_ = owned_set_;
  RecordingDetector *d = MakeDetector();
  PathRecorder listener;
  listener.AddRef();
  for (uint32_t id : {kFaceDetectStarted, kFaceDetectFinished}) {
    const tagFACEDETECT_LISTENER record = MakeFaceDetectListener(&listener, &PathRecorder::OnDetect, id);
    detector_->AddListener(&record);
  }
  detector_->QueuePhotos(0, 0);
  ASSERT_TRUE(WaitDone(d, 3));
  ASSERT_TRUE(RunUntil([&] { return listener.events.size() == 6; }, 10));
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(listener.events[2 * i].second, paths[i]);
    EXPECT_EQ(listener.events[2 * i + 1].second, paths[i]);
  }
  detector_->Uninit();
}

// ---- an import of real portraits, analysed by the real analysis on the worker ----

TEST_F(FaceDetectorTest, ImportedPortraitsAreAnalysedInTheBackground) {
  std::vector<std::string> paths;
  for (const char *name : {"grace_hopper.jpg", "astronaut.png", "two_faces.jpg"}) {
    const std::string to = photos_.file(name);
    std::filesystem::copy_file(photoset_test::TestData(name), to);
    paths.push_back(to);
  }
  CMediaFileSetMgr *imported = MakeImported();
  set_ = imported;
  detector_ = new CFaceDetetor(this);
  detector_->Init();
  PathRecorder listener;
  listener.AddRef();
  const tagFACEDETECT_LISTENER record = MakeFaceDetectListener(&listener, &PathRecorder::OnDetect, kFaceDetectFinished);
  detector_->AddListener(&record);

  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  ASSERT_EQ(imported->AddFiles(paths, &photos), 1);
  imported->StartParsing(photos, 1, paths[0].c_str());
  ASSERT_TRUE(RunUntil([&] { return listener.events.size() == paths.size(); }, 120));
  ASSERT_EQ(imported->GetCount(), 3);
  const int32_t expected_faces[] = {1, 1, 2};
  for (size_t i = 0; i < paths.size(); ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    int32_t index = -1;
    ASSERT_TRUE(imported->FindByPath(paths[i].c_str(), &photo, &index));
    EXPECT_EQ(photo->GetDetectStatus(), kDetectStateFacesReady) << paths[i];
    EXPECT_EQ(photo->GetFaceCount(), expected_faces[i]) << paths[i];
    DBFileInfo info;
    ASSERT_EQ(DBGetFileInfo(paths[i].c_str(), &info), 0);
    EXPECT_EQ(int32_t(info.faces.size()), expected_faces[i]);
    for (const DBFaceInfo &f : info.faces) {
      DBImageBuffer thumb;
      EXPECT_TRUE(DBReadFaceThumbBuffer(f.faceKey.c_str(), &thumb));
    }
  }
  // The usage reports: one per photo with its face count.
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  std::vector<uint8_t> counts;
  for (const auto &r : reports) counts.push_back(r.values.at(0));
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<uint8_t>{1, 1, 2}));
  detector_->Uninit();  // before the listener goes
}

}  // namespace
