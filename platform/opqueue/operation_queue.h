// A serial operation queue: operations run one at a time, in the order they were added, on a
// thread that belongs to the queue. Operations that have not started can be cancelled, and a
// caller can wait until the queue has nothing left.
#ifndef LUMETTA_PLATFORM_OPERATION_QUEUE_H
#define LUMETTA_PLATFORM_OPERATION_QUEUE_H

#include <cstddef>
#include <functional>
#include <memory>

namespace lumetta::platform {

class OperationQueue {
 public:
  OperationQueue();
  // Cancels what has not started and waits for the running operation. When the last owner lets
  // go of the queue on the queue's own thread (inside an operation) it cannot wait for itself:
  // the thread then ends by itself after that operation.
  ~OperationQueue();
  OperationQueue(const OperationQueue &) = delete;
  OperationQueue &operator=(const OperationQueue &) = delete;

  // Queues `op` behind the others and returns true. The thread starts with the first operation.
  // Once destruction has begun (an operation running during the destructor adds work) nothing is
  // queued and the result is false; so is it for an empty `op`.
  bool AddOperation(std::function<void()> op);
  // Drops every operation that has not started; a running one goes on.
  void CancelAllOperations();
  // Blocks until no operation is queued or running. Must not be called from an operation of this
  // queue (it would wait for itself); there it returns at once.
  void WaitUntilAllOperationsAreFinished();
  // Queued plus running operations.
  size_t OperationCount() const;
  // True on this queue's thread.
  bool IsQueueThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the thread, which may outlive the queue
};

}  // namespace lumetta::platform

#endif  // LUMETTA_PLATFORM_OPERATION_QUEUE_H
