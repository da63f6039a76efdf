// The serial operation queue: one std::thread per queue, fed through a mutex and two condition
// variables (one wakes the thread, one wakes waiters when the queue runs dry).
#include "operation_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace lumetta::platform {

struct OperationQueue::State {
  std::mutex mutex;
  std::condition_variable work_ready;  // an operation was added, or the queue is closing
  std::condition_variable drained;     // nothing queued and nothing running
  std::deque<std::function<void()>> ops;
  bool running = false;
  bool closing = false;
  std::thread thread;
  std::thread::id thread_id;

  static void Loop(std::shared_ptr<State> self) {
    std::unique_lock<std::mutex> lock(self->mutex);
    for (;;) {
      self->work_ready.wait(lock, [&] { return self->closing || !self->ops.empty(); });
      if (self->ops.empty()) return;  // closing and nothing left
      std::function<void()> op = std::move(self->ops.front());
      self->ops.pop_front();
      self->running = true;
      lock.unlock();
      op();
      op = nullptr;  // whatever the operation held goes before waiters hear it is done
      lock.lock();
      self->running = false;
      if (self->ops.empty()) self->drained.notify_all();
    }
  }
};

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ops.clear();
    state_->closing = true;
    thread = std::move(state_->thread);
  }
  state_->work_ready.notify_all();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // Loop holds its own reference to the state and returns after this operation
  } else {
    thread.join();
  }
}

bool OperationQueue::AddOperation(std::function<void()> op) {
  if (!op) return false;
  // The state is held here, and the thread is woken under the lock: the operation may destroy
  // this queue as soon as it can run, and nothing of the queue may be touched after that.
  std::shared_ptr<State> state = state_;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->closing) return false;  // being destroyed: no new work, no new thread
  state->ops.push_back(std::move(op));
  if (!state->thread.joinable()) {
    state->thread = std::thread(&State::Loop, state);
    state->thread_id = state->thread.get_id();
  }
  state->work_ready.notify_one();
  return true;
}

void OperationQueue::CancelAllOperations() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    dropped.swap(state_->ops);
    if (!state_->running) state_->drained.notify_all();
  }
  // `dropped` goes here, outside the lock: the operations' captures may do work when freed.
}

void OperationQueue::WaitUntilAllOperationsAreFinished() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->thread_id == std::this_thread::get_id()) return;
  state_->drained.wait(lock, [&] { return state_->ops.empty() && !state_->running; });
}

size_t OperationQueue::OperationCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ops.size() + (state_->running ? 1 : 0);
}

bool OperationQueue::IsQueueThread() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->thread_id == std::this_thread::get_id();
}

}  // namespace lumetta::platform
