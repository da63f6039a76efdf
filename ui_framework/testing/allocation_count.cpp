/*
 * Replaces the global operator new and delete of the program it is linked into. The new forms here
 * share one helper that raises an atomic counter and calls malloc; the delete forms only free, so
 * the count never goes down.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};

void *Counted(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which the throwing forms would report as out of memory, so an empty
  // request takes 1 byte.
  return std::malloc(size ? size : 1);
}
}  // namespace

long quindle_test::AllocationCount() { return g_allocations.load(); }

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
  if (void *p = Counted(size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
  if (void *p = Counted(size)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return Counted(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return Counted(size); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
