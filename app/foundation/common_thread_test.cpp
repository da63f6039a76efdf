// Workers, their parameters, and the hand-over of their results to the main thread, with real
// threads and the real run loop.
#include "common_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runloop.h"
#include "thread_event.h"

namespace {

using lumetta::platform::IsMainThread;
using lumetta::platform::RunMainLoopUntil;

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Receivers that record every delivery; used on the main thread only.
struct Delivery {
  ThreadEventRoute route;
  uint32_t id;
  bool on_main;
  bool has_payload;
  tagMEDIASET_NOTIFY_INFO record;
};

class RecordingReceivers : public IThreadEventReceivers {
 public:
  RecordingReceivers() { ThreadEvent::SetReceivers(this); }
  ~RecordingReceivers() override { ThreadEvent::SetReceivers(nullptr); }
  bool Deliver(ThreadEventRoute route, uint32_t id, Vistrama3::IZBEventParam *payload) override {
    if (missing_route && route == *missing_route) return false;
    Delivery d{route, id, IsMainThread(), payload != nullptr, {}};
    if (auto *rec = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(payload)) d.record = *rec;
    if (keep_payloads && payload) kept.push_back(payload);
    deliveries.push_back(d);
    return true;
  }
  bool IsExportCancelled() override { return export_cancelled; }

  std::vector<Delivery> deliveries;
  std::vector<CZBAutoPtr<Vistrama3::IZBEventParam>> kept;
  bool export_cancelled = false;
  bool keep_payloads = false;
  const ThreadEventRoute *missing_route = nullptr;
};

// Posts one result per run: the worker number in dwTotal and the run number in dwIndex.
class PostingCallBack : public CCommonThreadCallBack {
 public:
  PostingCallBack(uint32_t worker, uint32_t result_id) : worker_(worker), result_id_(result_id) {}
  int32_t OnThreadRun(CCommonThreadParam *) override {
    tagMEDIASET_NOTIFY_INFO info;
    info.dwTotal = worker_;
    info.dwIndex = runs_++;  // runs of one worker never overlap
    info.szPath = "/photos/" + std::to_string(info.dwIndex) + ".jpg";
    PostThreadDidFinished(CMediaNotifyParam::initParam(result_id_, &info));
    return 0;
  }
  uint32_t runs() const { return runs_; }

 private:
  uint32_t worker_;
  uint32_t result_id_;
  std::atomic<uint32_t> runs_{0};
};

TEST(CCommonThread, FourWorkersStartedAThousandTimesReportEveryRunOnceInOrder) {
  RecordingReceivers receivers;
  constexpr int kWorkers = 4;
  constexpr uint32_t kStarts = 1000;
  // Each worker posts an id of a different row.
  const uint32_t ids[kWorkers] = {0x10000068, 0x1000006C, kEventThumbLoadedBase + 0, kEventDetectFinished};
  std::vector<std::unique_ptr<PostingCallBack>> callbacks;
  std::vector<std::unique_ptr<CCommonThread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    callbacks.push_back(std::make_unique<PostingCallBack>(w, ids[w]));
    workers.push_back(std::make_unique<CParsePhotoInfoThread>(callbacks.back().get()));
  }
  // Start from four threads at once, as the components would from their own contexts.
  std::vector<std::thread> starters;
  for (int w = 0; w < kWorkers; ++w) {
    starters.emplace_back([&, w] {
      for (uint32_t i = 0; i < kStarts; ++i) workers[w]->Start(CCommonThreadParam::initParam(kEventCmdParsePhotoInfo));
    });
  }
  for (auto &t : starters) t.join();
  ASSERT_TRUE(RunMainLoopUntil([&] { return receivers.deliveries.size() >= kWorkers * kStarts; }, 60.0))
      << receivers.deliveries.size();
  for (auto &w : workers) w->Stop(true);
  lumetta::platform::RunMainLoopFor(0.02);  // nothing more may arrive
  ASSERT_EQ(receivers.deliveries.size(), kWorkers * kStarts);

  std::map<uint32_t, uint32_t> next;  // worker -> next expected run number
  for (const Delivery &d : receivers.deliveries) {
    ASSERT_TRUE(d.on_main);
    ASSERT_TRUE(d.has_payload);
    const uint32_t w = d.record.dwTotal;
    ASSERT_LT(w, static_cast<uint32_t>(kWorkers));
    EXPECT_EQ(d.id, ids[w]);
    ASSERT_EQ(d.record.dwIndex, next[w]) << "worker " << w;  // once each, in posting order
    EXPECT_EQ(d.record.szPath, "/photos/" + std::to_string(next[w]) + ".jpg");
    ++next[w];
  }
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(callbacks[w]->runs(), kStarts);
}

// A callback whose runs wait at a gate; records the parameter each run saw.
class BlockingCallBack : public CCommonThreadCallBack {
 public:
  int32_t OnThreadRun(CCommonThreadParam *param) override {
    {
      std::lock_guard<std::mutex> l(m);
      seen.push_back(param ? param->m_dwEventID : 0);
    }
    started.Open();
    release.Wait();
    // Read the parameter again after the gate: it must still be alive (ASan checks).
    if (param) last_read = param->m_dwEventID;
    finished = true;
    return 0;
  }
  Gate started, release;
  std::mutex m;
  std::vector<uint32_t> seen;
  std::atomic<uint32_t> last_read{0};
  // Waits until `n` runs have begun (Stop would cancel the ones still queued).
  bool WaitForRuns(size_t n) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> l(m);
        if (seen.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::atomic<bool> finished{false};
};

TEST(CCommonThread, StopWithWaitReturnsOnlyAfterTheRunningOperationEnds) {
  BlockingCallBack cb;
  CCommonThread thread(&cb);
  EXPECT_EQ(thread.Stop(true), 0);  // idle: nothing to wait for
  thread.Start(CCommonThreadParam::initParam(1));
  cb.started.Wait();
  thread.Start(CCommonThreadParam::initParam(2));  // queued behind, then cancelled
  EXPECT_EQ(thread.Stop(false), 0);  // does not wait
  EXPECT_FALSE(cb.finished.load());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cb.release.Open();
  });
  EXPECT_EQ(thread.Stop(true), 0);
  EXPECT_TRUE(cb.finished.load());  // the run had ended when Stop returned
  opener.join();
  std::lock_guard<std::mutex> l(cb.m);
  EXPECT_EQ(cb.seen, std::vector<uint32_t>{1});  // the queued run was cancelled
}

TEST(CCommonThread, ParameterReplacedWhileARunReadsItStaysAliveUntilTheRunEnds) {
  BlockingCallBack cb;
  CCommonThread thread(&cb);
  auto first = CCommonThreadParam::initParam(0x111);
  std::weak_ptr<CCommonThreadParam> first_weak = first;
  thread.Start(std::move(first));
  cb.started.Wait();
  thread.Start(CCommonThreadParam::initParam(0x222));  // replaces the current parameter
  EXPECT_FALSE(first_weak.expired());  // the running operation still holds it
  cb.release.Open();
  ASSERT_TRUE(cb.WaitForRuns(2));
  thread.Stop(true);
  EXPECT_EQ(cb.last_read.load(), 0x222u);  // the second run saw the newer parameter
  std::lock_guard<std::mutex> l(cb.m);
  EXPECT_EQ(cb.seen, (std::vector<uint32_t>{0x111, 0x222}));
  EXPECT_TRUE(first_weak.expired());  // freed once its run had ended
}

TEST(CCommonThread, RunsQueuedBehindARunningOneSeeTheLatestParameter) {
  BlockingCallBack cb;
  CCommonThread thread(&cb);
  thread.Start(CCommonThreadParam::initParam(1));
  cb.started.Wait();
  thread.Start(CCommonThreadParam::initParam(2));
  thread.Start(CCommonThreadParam::initParam(3));
  thread.Start(nullptr);  // a null parameter keeps the current one
  cb.release.Open();
  ASSERT_TRUE(cb.WaitForRuns(4));
  thread.Stop(true);
  std::lock_guard<std::mutex> l(cb.m);
  EXPECT_EQ(cb.seen, (std::vector<uint32_t>{1, 3, 3, 3}));
}

TEST(CCommonThread, NullCallbackQueuesRunsThatDoNothing) {
  CCommonThread thread(nullptr);
  thread.Start(CCommonThreadParam::initParam(1));
  EXPECT_EQ(thread.Stop(true), 0);
}

TEST(CCommonThread, DestructionWaitsForTheRunningOperation) {
  BlockingCallBack cb;
  {
    CCommonThread thread(&cb);
    thread.Start(CCommonThreadParam::initParam(5));
    cb.started.Wait();
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cb.release.Open();
    });
    opener.detach();
  }
  EXPECT_TRUE(cb.finished.load());
}

// Posts one notification from a worker thread and runs the loop until it has been handled.
void PostFromWorker(std::shared_ptr<CCommonThreadParam> param) {
  std::atomic<bool> handled{false};
  std::thread([&] { PostThreadDidFinished(std::move(param)); }).join();
  // The hand-over is queued; one more main-thread call behind it marks the point it has run.
  lumetta::platform::PerformOnMainThread([&] { handled = true; });
  ASSERT_TRUE(RunMainLoopUntil([&] { return handled.load(); }, 5.0));
}

// Fault: a run that called Start on its own thread during destruction got one more run, inside
// the destructor (on a queue made anew for a dying object).
TEST(CCommonThread, StartDuringDestructionQueuesNothing) {
  struct SelfStarting : CCommonThreadCallBack {
    CCommonThread *thread = nullptr;
    Gate destroying;
    std::atomic<int> runs{0};
    int32_t OnThreadRun(CCommonThreadParam *) override {
      if (++runs == 1) {
        destroying.Wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the destructor now waits
        thread->Start(nullptr);
      }
      return 0;
    }
  } cb;
  auto thread = std::make_unique<CCommonThread>(&cb);
  cb.thread = thread.get();
  thread->Start(nullptr);
  while (cb.runs.load() == 0) std::this_thread::yield();
  cb.destroying.Open();
  thread.reset();
  EXPECT_EQ(cb.runs.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(cb.runs.load(), 1);
}

// Never tested before: releaseInstance stops the hand-over of new results; the next instance
// takes it up again.
TEST(ThreadEvent, ReleasedInstanceHandsNothingOverAndANewOneDoes) {
  RecordingReceivers receivers;
  ThreadEvent::shareInstance();
  ThreadEvent::releaseInstance();
  PostFromWorker(CMediaNotifyParam::initParam(kEventSampleThumbReady, nullptr));
  EXPECT_TRUE(receivers.deliveries.empty());
  ThreadEvent::releaseInstance();  // twice is harmless
  std::shared_ptr<ThreadEvent> again = ThreadEvent::shareInstance();
  EXPECT_EQ(again, ThreadEvent::shareInstance());
  PostFromWorker(CMediaNotifyParam::initParam(kEventSampleThumbReady, nullptr));
  ASSERT_EQ(receivers.deliveries.size(), 1u);
  EXPECT_TRUE(receivers.deliveries[0].on_main);
}

TEST(ThreadEvent, RoutesEachTableIdToItsReceiverAndDropsTheRest) {
  ThreadEvent::shareInstance();
  RecordingReceivers receivers;
  struct Case {
    uint32_t id;
    bool delivered;
    ThreadEventRoute route;
    bool payload;
  };
  const Case cases[] = {
      {0x10000042, true, ThreadEventRoute::kFaceDetectorStart, true},
      {0x10000043, true, ThreadEventRoute::kFaceDetector, true},
      {0x10000047, true, ThreadEventRoute::kEditProcessor, true},
      {0x10000063, true, ThreadEventRoute::kStyleResLoader, false},
      {0x10000068, true, ThreadEventRoute::kPhotoInfo, true},
      {0x1000006A, true, ThreadEventRoute::kPhotoInfo, true},
      {0x1000006C, true, ThreadEventRoute::kPhotoInfo, true},
      {0x10000070, true, ThreadEventRoute::kSamplePhotos, true},
      {0x10000071, true, ThreadEventRoute::kSamplePhotos, true},
      {0x10000072, true, ThreadEventRoute::kCustomPanel, false},
      {0x10000083, true, ThreadEventRoute::kExportProcessor, true},
      {0x10000084, true, ThreadEventRoute::kExportProcessor, true},
      {0x10000085, true, ThreadEventRoute::kExportProcessor, true},
      {0x10000086, true, ThreadEventRoute::kExportProcessor, true},
      {0x100000FA, true, ThreadEventRoute::kImportedImageLoader, true},
      {0x100000FC, true, ThreadEventRoute::kExportSourceImageLoader, true},
      {0x100000FD, true, ThreadEventRoute::kExportResultImageLoader, true},
      {0x10000119, true, ThreadEventRoute::kImportedThumbLoader, true},
      {0x1000011B, true, ThreadEventRoute::kExportSourceThumbLoader, true},
      {0x1000011C, true, ThreadEventRoute::kExportResultThumbLoader, true},
      // No row: the id after export's, the loaders' ids of set 1, the commands, ids around the ranges.
      {0x10000087, false, {}, false},
      {0x100000FB, false, {}, false},
      {0x1000011A, false, {}, false},
      {0x10000037, false, {}, false},
      {0x10000040, false, {}, false},
      {0x10000067, false, {}, false},
      {0x1000006D, false, {}, false},
  };
  for (const Case &c : cases) {
    receivers.deliveries.clear();
    tagMEDIASET_NOTIFY_INFO info;
    info.dwIndex = c.id;
    PostFromWorker(CMediaNotifyParam::initParam(c.id, &info));
    if (!c.delivered) {
      EXPECT_TRUE(receivers.deliveries.empty()) << std::hex << c.id;
      continue;
    }
    ASSERT_EQ(receivers.deliveries.size(), 1u) << std::hex << c.id;
    const Delivery &d = receivers.deliveries[0];
    EXPECT_EQ(d.route, c.route) << std::hex << c.id;
    EXPECT_EQ(d.id, c.id);
    EXPECT_TRUE(d.on_main);
    EXPECT_EQ(d.has_payload, c.payload) << std::hex << c.id;
    if (c.payload) {
      EXPECT_EQ(d.record.dwIndex, c.id);
    }
  }
}

TEST(ThreadEvent, DropsExportIdsOnceCancelledAndEverythingWithoutReceivers) {
  ThreadEvent::shareInstance();
  {
    RecordingReceivers receivers;
    receivers.export_cancelled = true;
    PostFromWorker(CExportNotifyParam::initParam(kEventExportProgress, nullptr));
    PostFromWorker(CMediaNotifyParam::initParam(kEventSampleThumbReady, nullptr));
    ASSERT_EQ(receivers.deliveries.size(), 1u);  // only the sample-photo one
    EXPECT_EQ(receivers.deliveries[0].route, ThreadEventRoute::kSamplePhotos);
    EXPECT_FALSE(receivers.deliveries[0].has_payload);  // a parameter without a record

    // A receiver missing on the way: the call is skipped, nothing else happens.
    const ThreadEventRoute missing = ThreadEventRoute::kFaceDetector;
    receivers.missing_route = &missing;
    PostFromWorker(CMediaNotifyParam::initParam(kEventDetectFinished, nullptr));
    EXPECT_EQ(receivers.deliveries.size(), 1u);
  }
  // No application framework object: dropped.
  PostFromWorker(CMediaNotifyParam::initParam(kEventSampleThumbReady, nullptr));
}

TEST(ThreadEvent, PayloadIsACopyThatLivesAsLongAsItsReceiverKeepsIt) {
  ThreadEvent::shareInstance();
  RecordingReceivers receivers;
  receivers.keep_payloads = true;
  tagMEDIASET_NOTIFY_INFO info;
  info.szPath = "/a/b.jpg";
  info.dwSetIndex = 0xFFFFFFFF;
  auto param = CMediaNotifyParam::initParam(0x10000069, &info);
  PostFromWorker(param);
  ASSERT_EQ(receivers.kept.size(), 1u);
  auto *held = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(receivers.kept[0]);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, param->m_pNotifyInfo.get());  // a copy, not the parameter's record
  param.reset();
  EXPECT_EQ(held->szPath, "/a/b.jpg");
  EXPECT_EQ(held->dwSetIndex, 0xFFFFFFFFu);
}

// A record shaped like the edit thread's: a reference to the finished task and a flag.
struct TaskObject : Vistrama3::CZBUnknown {
  static inline int live = 0;
  TaskObject() { ++live; }
  ~TaskObject() override { --live; }
};
struct TaskNotify {
  CZBAutoPtr<TaskObject> task;
  uint8_t success = 0;
};

TEST(ThreadEvent, APayloadWithAReferenceKeepsItsObjectAliveUntilReleased) {
  ThreadEvent::shareInstance();
  RecordingReceivers receivers;
  receivers.keep_payloads = true;
  TaskObject::live = 0;
  {
    auto param = std::make_shared<CNotifyParam<TaskNotify>>(kEventEditDone);
    param->m_pNotifyInfo = std::make_unique<TaskNotify>();
    param->m_pNotifyInfo->task = new TaskObject;
    param->m_pNotifyInfo->success = 1;
    PostFromWorker(std::move(param));  // the parameter is gone once the main thread handled it
  }
  ASSERT_EQ(receivers.kept.size(), 1u);
  EXPECT_EQ(receivers.deliveries[0].route, ThreadEventRoute::kEditProcessor);
  auto *held = Vistrama3::GetEventValue<TaskNotify>(receivers.kept[0]);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->success, 1);
  EXPECT_EQ(TaskObject::live, 1);
  EXPECT_EQ(held->task->RefCountForTesting(), 1);  // the payload's copy holds the only reference
  receivers.kept.clear();
  EXPECT_EQ(TaskObject::live, 0);
}

TEST(NotifyParams, DefaultsAndCopyRules) {
  tagMEDIASET_NOTIFY_INFO src;
  src.bShowProgress = 0;
  src.dwAdded = 3;
  src.dwReserved = 9;
  src.szFirstPath = "/first.png";
  auto p = CMediaNotifyParam::initParam(0x1000006B, &src);
  ASSERT_TRUE(p->m_pNotifyInfo);
  EXPECT_EQ(p->m_dwEventID, 0x1000006Bu);
  EXPECT_EQ(p->m_pNotifyInfo->szPath, "");
  EXPECT_EQ(p->m_pNotifyInfo->szFirstPath, "/first.png");
  EXPECT_EQ(p->m_pNotifyInfo->dwAdded, 3u);
  EXPECT_EQ(p->m_pNotifyInfo->dwReserved, 9u);
  EXPECT_EQ(p->m_pNotifyInfo->bShowProgress, 0);
  EXPECT_EQ(tagMEDIASET_NOTIFY_INFO{}.bShowProgress, 1);  // the default flag

  EXPECT_FALSE(CMediaNotifyParam::initParam(1, nullptr)->m_pNotifyInfo);
}

// Fault: result paths over 1,023 bytes were cut in the result records (and a cut inside a UTF-8
// character left invalid text).
TEST(ThreadEvent, ResultRecordsCarryWholePaths) {
  ThreadEvent::shareInstance();
  RecordingReceivers receivers;
  receivers.keep_payloads = true;
  // 4,095 bytes, the longest Linux path, with two-byte characters across the old 1,023 limit.
  std::string path = "/" + std::string(1020, 'a');
  while (path.size() + 2 <= 4095 - 4) path += "\xC3\xA9";
  path += std::string(4095 - 4 - path.size(), 'b') + ".jpg";
  ASSERT_EQ(path.size(), 4095u);
  tagMEDIASET_NOTIFY_INFO info;
  info.szPath = path;
  info.szFirstPath = path + "/x";
  PostFromWorker(CMediaNotifyParam::initParam(kEventThumbLoadedBase, &info));
  tagEXPORT_NOTIFY_INFO exported;
  exported.szText1 = path;
  exported.szText2 = std::string(3000, 'z');
  PostFromWorker(CExportNotifyParam::initParam(kEventExportPhotoDone, &exported));
  ASSERT_EQ(receivers.kept.size(), 2u);
  auto *held = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(receivers.kept[0]);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->szPath, path);
  EXPECT_EQ(held->szFirstPath, path + "/x");
  auto *done = Vistrama3::GetEventValue<tagEXPORT_NOTIFY_INFO>(receivers.kept[1]);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->szText1, path);
  EXPECT_EQ(done->szText2.size(), 3000u);
}

}  // namespace
