// Worker pool of the face detector.
#include "fd_pool.h"

#include <cstring>

namespace {

// Runs a batch of tasks on a fixed group of threads and blocks the poster until the batch is
// finished. The poster writes the batch into each worker, marks it posted and signals its event;
// the workers then draw task indexes from one shared counter until it reaches the count, and
// report done through the progress event. Events are flags that a wait clears, which lets one of
// them, queue_lock, serve as a mutex. A worker goes from running to done at start-up, through
// posted and done for each batch, and through quit to exited at teardown.
int DefaultStart(pthread_t *thread, void *(*routine)(void *), void *arg) {
  return pthread_create(thread, nullptr, routine, arg);
}

FDThreadStart g_thread_start = DefaultStart;

// Waits until the worker's state has one of `bits`; the workers signal the pool's progress event
// after every state change the poster waits for, so the poster sleeps instead of spinning.
void WaitForState(FDWorkerPool *pool, FDWorker *w, int32_t bits) {
  while ((w->state.load(std::memory_order_acquire) & bits) == 0) fdEventWait(pool->progress, -1);
}

// The state is stored before the signal, so a woken poster sees it. Signals from several workers
// may merge into one, which is harmless because WaitForState checks the state again.
void SetState(FDWorker *w, int32_t state) {
  w->state.store(state, std::memory_order_release);
  fdEventSignal(w->pool->progress);
}

void *WorkerLoop(void *arg) {
  auto *w = static_cast<FDWorker *>(arg);
  FDWorkerPool *pool = w->pool;
  SetState(w, kFdWorkerRunning);
  for (;;) {
    fdEventWait(w->event, -1);
    if (w->state.load(std::memory_order_acquire) == kFdWorkerQuit) {
      SetState(w, kFdWorkerExited);
      return nullptr;
    }
    // Taking the signal takes the lock; signalling it again below hands it on. Reading and
    // advancing the counter inside gives each index to one worker.
    fdEventWait(pool->queue_lock, -1);
    FDTaskFunction function = nullptr;
    void *argument = nullptr;
    bool took = false;
    if (*w->counter < w->count) {
      const int32_t i = *w->counter;
      // With stride 0 every index uses functions[0]; with stride 1, index 3 uses functions[3].
      function = w->functions[w->stride * i];
      argument = w->arguments[i];
      ++*w->counter;
      took = true;
    }
    fdEventSignal(pool->queue_lock);
    // The task runs after the lock is released, so tasks can overlap.
    if (took && function) {
      function(argument);
      fdEventSignal(w->event);  // look for the next task at once
      continue;
    }
    SetState(w, kFdWorkerDone);
  }
}

// Also frees a half-built pool: missing events are null, which fdEventDestroy turns away.
void FreePool(FDWorkerPool *pool) {
  MMemMgrHandle memory = pool->memory;
  if (pool->workers) {
    for (int32_t i = 0; i < pool->worker_count; ++i) fdEventDestroy(memory, pool->workers[i].event);
    MMemFree(memory, pool->workers);
  }
  fdEventDestroy(memory, pool->queue_lock);
  fdEventDestroy(memory, pool->progress);
  MMemFree(memory, pool);
}

// Asks every started worker to quit and joins it.
void StopWorkers(FDWorkerPool *pool) {
  for (int32_t i = 0; i < pool->worker_count; ++i) {
    FDWorker *w = &pool->workers[i];
    if (!w->started) continue;
    // Waiting for done first keeps the quit state from being overwritten by a worker still
    // finishing its batch.
    WaitForState(pool, w, kFdWorkerDone);
    w->state.store(kFdWorkerQuit, std::memory_order_release);
    fdEventSignal(w->event);
  }
  // Joining before FreePool matters because an exiting worker still signals the progress event.
  for (int32_t i = 0; i < pool->worker_count; ++i) {
    FDWorker *w = &pool->workers[i];
    if (!w->started) continue;
    pthread_join(w->thread, nullptr);
    w->started = false;
  }
}

}  // namespace

FDEvent *fdEventCreate(MMemMgrHandle pool) {
  auto *e = static_cast<FDEvent *>(MMemAlloc(pool, sizeof(FDEvent)));
  if (!e) return nullptr;
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
    MMemFree(pool, e);
    return nullptr;
  }
  if (pthread_cond_init(&e->cond, nullptr) != 0) {
    pthread_mutex_destroy(&e->mutex);
    MMemFree(pool, e);
    return nullptr;
  }
  e->signalled = 0;
  return e;
}

// Only -1 blocks; any other timeout returns at once and clears a pending signal. Answers -2 for a
// null event and -1 when a pthread call fails.
int fdEventWait(FDEvent *e, int32_t timeout) {
  if (!e) return -2;
  if (pthread_mutex_lock(&e->mutex) != 0) return -1;
  int rc = 0;
  if (!e->signalled && timeout == -1) {
    // Spurious wake-ups are absorbed here, so a return always means a signal was taken.
    while (!e->signalled && rc == 0) rc = pthread_cond_wait(&e->cond, &e->mutex);
  }
  e->signalled = 0;
  const int unlock = pthread_mutex_unlock(&e->mutex);
  return (rc != 0 || unlock != 0) ? -1 : 0;
}

// Signals do not add up: two before a wait release one waiter.
int fdEventSignal(FDEvent *e) {
  if (!e) return -2;
  if (pthread_mutex_lock(&e->mutex) != 0) return -1;
  e->signalled = 1;
  const int rc = pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
  return rc != 0 ? -1 : 0;
}

int fdEventDestroy(MMemMgrHandle pool, FDEvent *e) {
  if (!e) return -2;
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  MMemFree(pool, e);
  return 0;
}

int fdPoolCreate(MMemMgrHandle memory, FDWorkerPool **out, int32_t workers) {
  if (out) *out = nullptr;
  if (!out) return kFdPoolNoMemory;
  // A request outside 1..fdWorkerCount, such as 0, gets fdWorkerCount workers.
  if (workers < 1 || workers > fdWorkerCount) workers = fdWorkerCount;
  auto *pool = static_cast<FDWorkerPool *>(MMemAlloc(memory, sizeof(FDWorkerPool)));
  if (!pool) return kFdPoolNoMemory;
  std::memset(static_cast<void *>(pool), 0, sizeof *pool);
  pool->memory = memory;
  pool->queue_lock = fdEventCreate(memory);
  pool->progress = fdEventCreate(memory);
  pool->workers = static_cast<FDWorker *>(MMemAlloc(memory, sizeof(FDWorker) * static_cast<size_t>(workers)));
  if (!pool->queue_lock || !pool->progress || !pool->workers) {
    FreePool(pool);
    return kFdPoolNoMemory;
  }
  std::memset(static_cast<void *>(pool->workers), 0, sizeof(FDWorker) * static_cast<size_t>(workers));
  // Set only once the array is zeroed; until then it is 0, so FreePool on the path above reads no
  // worker entry.
  pool->worker_count = workers;
  fdEventSignal(pool->queue_lock);  // the lock starts free

  int rc = kFdPoolOk;
  for (int32_t i = 0; i < workers && rc == kFdPoolOk; ++i) {
    FDWorker *w = &pool->workers[i];
    // The atomic is constructed in raw pool memory before the thread that will store to it starts.
    new (&w->state) std::atomic<int32_t>(kFdWorkerQuit);
    w->index = i;
    w->pool = pool;
    w->counter = &pool->counter;
    w->event = fdEventCreate(memory);
    if (!w->event) {
      rc = kFdPoolNoMemory;
      break;
    }
    if (g_thread_start(&w->thread, WorkerLoop, w) != 0) {
      rc = kFdPoolNoThread;
      break;
    }
    w->started = true;
  }
  // Every started thread reaches its loop before the pool is used (or torn down).
  for (int32_t i = 0; i < workers; ++i) {
    FDWorker *w = &pool->workers[i];
    if (!w->started) continue;
    WaitForState(pool, w, kFdWorkerRunning);
    // Done is the idle state, which StopWorkers waits for even when only some threads started.
    w->state.store(kFdWorkerDone, std::memory_order_release);
  }
  if (rc != kFdPoolOk) {
    StopWorkers(pool);
    FreePool(pool);
    return rc;
  }
  *out = pool;
  return kFdPoolOk;
}

void fdPoolDestroy(FDWorkerPool *pool) {
  if (!pool) return;
  StopWorkers(pool);
  FreePool(pool);
}

// One thread may post at a time, since the counter and progress event are shared. The arrays need
// to live only until the return.
void fdPoolPost(FDWorkerPool *pool, const FDTaskFunction *functions, int32_t stride, void *const *arguments,
                int32_t count) {
  if (!pool) return;
  // No worker is running a task here, so the counter is written without the lock; the event
  // signal below publishes it.
  pool->counter = 0;
  for (int32_t i = 0; i < pool->worker_count; ++i) {
    FDWorker *w = &pool->workers[i];
    w->functions = functions;
    w->stride = stride;
    w->arguments = arguments;
    w->count = count;
    w->counter = &pool->counter;
    // Replacing the old done state before the wake-up keeps the wait below from accepting the
    // previous batch's result.
    w->state.store(kFdWorkerPosted, std::memory_order_release);
    fdEventSignal(w->event);
  }
  for (int32_t i = 0; i < pool->worker_count; ++i) WaitForState(pool, &pool->workers[i], kFdWorkerDone);
}

void fdPoolRun(FDWorkerPool *pool, FDTaskFunction function, void *const *arguments, int32_t count) {
  // A local table is enough because the post blocks until the workers are done.
  const FDTaskFunction table[1] = {function};
  fdPoolPost(pool, table, 0, arguments, count);
}

void fdPoolRunEach(FDWorkerPool *pool, const FDTaskFunction *functions, void *const *arguments, int32_t count) {
  fdPoolPost(pool, functions, 1, arguments, count);
}

// Affects pools created afterwards; null restores the default. A replacement must return 0 on
// success.
void fdPoolSetThreadStart(FDThreadStart start) { g_thread_start = start ? start : DefaultStart; }
