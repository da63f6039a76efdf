// COptex, the library lock: recursive, an atomic count in front of a mutex and a condition
// variable, so an uncontended enter and leave cost two atomic operations.
#ifndef MOSKEL_COPTEX_H
#define MOSKEL_COPTEX_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

class COptex {
 public:
  void Enter() {
    const pthread_t self = pthread_self();
    if (count_.fetch_add(1, std::memory_order_acq_rel) == 0) {
      Own(self);
      return;
    }
    if (has_owner_.load(std::memory_order_acquire) &&
        pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
      ++depth_;
      return;
    }
    pthread_mutex_lock(&mutex_);
    while (!signalled_) pthread_cond_wait(&cond_, &mutex_);
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    Own(self);
  }

  void Leave() {
    if (--depth_ > 0) {
      count_.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    has_owner_.store(false, std::memory_order_release);
    if (count_.fetch_sub(1, std::memory_order_acq_rel) >= 2) {
      pthread_mutex_lock(&mutex_);
      signalled_ = true;
      pthread_cond_signal(&cond_);
      pthread_mutex_unlock(&mutex_);
    }
  }

  // Enter and leave operations started and not yet left; for tests.
  int32_t Count() const { return count_.load(std::memory_order_acquire); }

 private:
  void Own(pthread_t self) {
    owner_.store(self, std::memory_order_relaxed);
    has_owner_.store(true, std::memory_order_release);
    depth_ = 1;
  }

  std::atomic<int32_t> count_{0};
  std::atomic<pthread_t> owner_{};
  std::atomic<bool> has_owner_{false};
  int32_t depth_ = 0;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
  bool signalled_ = false;
};

#endif  // MOSKEL_COPTEX_H
