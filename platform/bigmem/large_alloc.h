// Buffers for whole images. A fresh allocation of tens of megabytes is mostly page faults, one
// per 4 KiB page on first touch; backing it with transparent huge pages where the system offers
// them makes that one fault per 2 MiB.
#pragma once

#include <cstddef>

namespace bigmem {

// From this size on, buffers are aligned to and advised for huge pages.
inline constexpr size_t kLargeBytes = size_t{4} << 20;

// Like std::malloc (release with std::free); null when out of memory or `size` is 0.
void *LargeAlloc(size_t size);

}  // namespace bigmem
