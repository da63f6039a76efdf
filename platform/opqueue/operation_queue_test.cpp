// The serial operation queue with real threads.
#include "operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetta::platform {
namespace {

// A gate an operation waits at until the test opens it.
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

TEST(OperationQueue, RunsOneAtATimeInOrderOnItsOwnThread) {
  OperationQueue queue;
  std::vector<int> order;  // written by the queue's operations only, one at a time
  std::atomic<int> concurrent{0}, max_concurrent{0};
  std::atomic<bool> off_queue_thread{false};
  for (int i = 0; i < 200; ++i) {
    queue.AddOperation([&, i] {
      int c = ++concurrent;
      if (c > max_concurrent) max_concurrent = c;
      if (!queue.IsQueueThread()) off_queue_thread = true;
      order.push_back(i);
      --concurrent;
    });
  }
  queue.WaitUntilAllOperationsAreFinished();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(max_concurrent.load(), 1);
  EXPECT_FALSE(off_queue_thread.load());
  EXPECT_FALSE(queue.IsQueueThread());
}

TEST(OperationQueue, CancelDropsWaitingOperationsAndLetsTheRunningOneFinish) {
  OperationQueue queue;
  Gate started, release;
  std::atomic<int> ran{0};
  queue.AddOperation([&] {
    started.Open();
    release.Wait();
    ++ran;
  });
  for (int i = 0; i < 5; ++i) queue.AddOperation([&] { ran += 100; });
  started.Wait();
  EXPECT_EQ(queue.OperationCount(), 6u);
  queue.CancelAllOperations();
  EXPECT_EQ(queue.OperationCount(), 1u);
  release.Open();
  queue.WaitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(queue.OperationCount(), 0u);
}

TEST(OperationQueue, WaitReturnsOnlyAfterTheRunningOperationEnded) {
  OperationQueue queue;
  Gate started;
  std::atomic<bool> finished{false};
  queue.AddOperation([&] {
    started.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished = true;
  });
  started.Wait();
  queue.WaitUntilAllOperationsAreFinished();
  EXPECT_TRUE(finished.load());
}

TEST(OperationQueue, WaitOnAnIdleOrUnstartedQueueReturns) {
  OperationQueue queue;
  queue.WaitUntilAllOperationsAreFinished();
  queue.CancelAllOperations();
  EXPECT_EQ(queue.OperationCount(), 0u);
}

TEST(OperationQueue, DestructionWaitsForTheRunningOperation) {
  std::atomic<bool> finished{false};
  Gate started;
  {
    OperationQueue queue;
    queue.AddOperation([&] {
      started.Open();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    queue.AddOperation([&] { ADD_FAILURE() << "queued operation ran after destruction"; });
    started.Wait();
  }
  EXPECT_TRUE(finished.load());
}

TEST(OperationQueue, LastOwnerLettingGoInsideAnOperationDoesNotDeadlock) {
  auto queue = std::make_shared<OperationQueue>();
  std::atomic<bool> done{false};
  std::weak_ptr<OperationQueue> weak = queue;
  queue->AddOperation([q = queue, &done]() mutable {
    q->WaitUntilAllOperationsAreFinished();  // on its own thread: returns at once
    done = true;
  });
  queue.reset();  // the operation's capture is now the last owner; it goes when the operation ends
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(weak.expired());
}

// Fault: AddOperation woke the thread after unlocking; when the queued operation destroyed the
// queue, the caller then touched freed memory. Many rounds, so the operation often runs before
// AddOperation has returned.
TEST(OperationQueue, AnOperationMayDestroyItsQueueWhileItIsBeingAdded) {
  for (int round = 0; round < 300; ++round) {
    auto *queue = new OperationQueue;
    Gate started;
    queue->AddOperation([&] { started.Open(); });
    started.Wait();  // the thread now waits for work
    std::atomic<bool> destroyed{false};
    EXPECT_TRUE(queue->AddOperation([&, queue] {
      delete queue;  // on the queue's own thread: the thread ends after this operation
      destroyed = true;
    }));
    while (!destroyed) std::this_thread::yield();
  }
}

// Fault: an operation that added work to its own queue while the queue was being destroyed made a
// new thread that nothing joined: std::terminate.
TEST(OperationQueue, NoWorkIsTakenOnceDestructionHasBegun) {
  auto *queue = new OperationQueue;
  Gate started, destroying;
  std::atomic<int> later_runs{0};
  std::atomic<bool> refused{false};
  queue->AddOperation([&] {
    started.Open();
    destroying.Wait();
    // The destructor has closed the queue and waits for this operation.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    refused = !queue->AddOperation([&] { ++later_runs; });
  });
  started.Wait();  // running, so the destructor waits for it rather than dropping it
  destroying.Open();
  delete queue;
  EXPECT_TRUE(refused.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(later_runs.load(), 0);
  OperationQueue fresh;
  EXPECT_FALSE(fresh.AddOperation(nullptr));
}

}  // namespace
}  // namespace lumetta::platform
