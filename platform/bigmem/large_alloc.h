// Buffers for whole images. A fresh allocation of tens of megabytes is mostly page faults, one
// per 4 KiB page on first touch; backing it with transparent huge pages where the system offers
// them makes that one fault per 2 MiB. Released through LargeFree, a few large buffers are kept
// for the next allocation they fit, so a stage that follows another, or the next photo, gets
// pages already in place instead of freshly zeroed ones.
#pragma once

#include <cstddef>

namespace bigmem {

// From this size on, buffers are aligned to and advised for huge pages.
inline constexpr size_t kLargeBytes = size_t{4} << 20;
// At most this many released buffers, of at most kKeptBytes together, are kept.
inline constexpr int kKeptBuffers = 4;
inline constexpr size_t kKeptBytes = size_t{256} << 20;

// Like std::malloc (release with LargeFree or std::free); null when out of memory or `size` is 0.
// The contents are undefined, as with malloc: a kept buffer comes back as it was left. A kept
// buffer is taken when it holds `size` bytes and is at most twice as large.
void *LargeAlloc(size_t size);

// Releases a buffer from LargeAlloc or malloc; large ones are kept while there is room. Null does
// nothing. Any thread.
void LargeFree(void *p);

// Puts a buffer of `size` bytes (at least kLargeBytes) among the kept ones with its pages already
// faulted in, so the allocation it fits later finds them in place; a thread with nothing else to
// do can pay for the zeroed pages ahead of a stage that would. False when `size` is too small,
// memory runs out or the keeper has no room for it (then nothing is kept).
bool KeepReady(size_t size);

// KeepReady unless a kept buffer already fits `size`: true when one is kept for it afterwards.
bool EnsureKept(size_t size);

// Frees every kept buffer.
void ReleaseKept();

// The number and total bytes of kept buffers (for tests and memory reports).
size_t KeptCount();
size_t KeptBytes();
// How many large buffers have been made afresh (not taken from the kept ones) since the program
// started, KeepReady's among them (for tests of reuse).
size_t FreshCount();

}  // namespace bigmem
