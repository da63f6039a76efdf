// The face detector's worker pool: a fixed set of POSIX threads that run batches of independent
// tasks (a function and one pointer argument each) handed out in index order through a shared
// counter. The pool lives from the engine's set-up to its release; the threads sleep on their
// own event between batches and are joined when the pool is destroyed.
//
// Every pool has its own task-queue lock, so two engines may detect at the same time. One pool
// is driven by one thread at a time (the engine's caller).
#ifndef LUMETTA_DETECTION_FD_POOL_H
#define LUMETTA_DETECTION_FD_POOL_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "mmem.h"

// Threads of the detector's pool.
constexpr int32_t fdWorkerCount = 3;

// Results of fdPoolCreate.
constexpr int kFdPoolOk = 0;
constexpr int kFdPoolNoMemory = -201;      // the record, the worker array or an event
constexpr int kFdPoolNoThread = -202;      // a thread could not be started

// Auto-reset event: a mutex, a condition variable and a flag.
struct FDEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t signalled;
};

// Null when the record cannot be taken from the pool or the mutex or condition cannot be made.
FDEvent *fdEventCreate(MMemMgrHandle pool);
// Timeout -1 waits until signalled; any other value only takes a pending signal. 0, -1 when a
// mutex or condition call fails, -2 for a null event.
int fdEventWait(FDEvent *event, int32_t timeout);
int fdEventSignal(FDEvent *event);
// 0, or -2 for a null event.
int fdEventDestroy(MMemMgrHandle pool, FDEvent *event);

using FDTaskFunction = void (*)(void *);

// Worker states.
constexpr int32_t kFdWorkerRunning = 1;
constexpr int32_t kFdWorkerDone = 2;
constexpr int32_t kFdWorkerPosted = 4;
constexpr int32_t kFdWorkerQuit = 8;
constexpr int32_t kFdWorkerExited = 16;

struct FDWorkerPool;

struct FDWorker {
  std::atomic<int32_t> state;  // written by one side, polled by the other
  FDEvent *event;              // the thread sleeps here
  int32_t index;
  const FDTaskFunction *functions;
  int32_t stride;              // 0: one function for every task, 1: one per task
  void *const *arguments;
  int32_t count;
  int32_t *counter;            // the pool's next-task counter
  FDWorkerPool *pool;
  pthread_t thread;
  bool started;
};

struct FDWorkerPool {
  FDWorker *workers;
  int32_t worker_count;
  int32_t counter;           // next task of the current batch, under queue_lock
  MMemMgrHandle memory;
  FDEvent *queue_lock;       // taken by a wait, released by a signal
  FDEvent *progress;         // signalled whenever a worker changes its state for the poster
};

// Allocates the pool from `memory` and starts `workers` threads (1..fdWorkerCount; other values
// give fdWorkerCount). *out receives the pool or null. kFdPoolOk, kFdPoolNoMemory or
// kFdPoolNoThread; on failure everything taken is released and no thread is left running.
int fdPoolCreate(MMemMgrHandle memory, FDWorkerPool **out, int32_t workers = fdWorkerCount);
// Stops and joins the threads, frees the events, the worker array and the record. Null: nothing.
void fdPoolDestroy(FDWorkerPool *pool);
// Runs function(arguments[i]) for i in 0..count-1 on the workers; returns when all have returned.
void fdPoolRun(FDWorkerPool *pool, FDTaskFunction function, void *const *arguments, int32_t count);
// The same with functions[i] for task i.
void fdPoolRunEach(FDWorkerPool *pool, const FDTaskFunction *functions, void *const *arguments, int32_t count);
// Common body; a null pool does nothing. A null function stops the worker that draws it from
// taking further tasks of the batch.
void fdPoolPost(FDWorkerPool *pool, const FDTaskFunction *functions, int32_t stride, void *const *arguments,
                int32_t count);

// Test hook: the function that starts a worker thread (pthread_create semantics); null restores
// the default. Not for use while a pool is being created.
using FDThreadStart = int (*)(pthread_t *thread, void *(*routine)(void *), void *arg);
void fdPoolSetThreadStart(FDThreadStart start);

#endif  // LUMETTA_DETECTION_FD_POOL_H
