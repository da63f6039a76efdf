// Whole-image row loops split over the calling thread and one helper thread, for the colour
// conversions and copies whose rows are independent: each row comes out as a single thread
// would make it. The setting of vs31_simd.h (LUMETTA_PLAIN_KERNELS) keeps every loop on the
// calling thread.
#ifndef LUMETTA_FOUNDATION_ROW_BANDS_H
#define LUMETTA_FOUNDATION_ROW_BANDS_H

#include <cstdint>
#include <functional>

namespace row_bands {

// Below this many rows the loop runs on the calling thread alone.
inline constexpr int32_t kMinSplitRows = 64;

// Calls band(first, end) over rows [0, rows) in one or two bands, each row exactly once; returns
// when every band is done. `band` must touch only the rows it is given. When the helper is
// working for another caller, this call runs on the calling thread alone.
void ForRowBands(int32_t rows, const std::function<void(int32_t first, int32_t end)> &band);

// Calls item(i) for every i in [0, count), each exactly once, on the calling thread and the
// helper, each taking the next item not yet taken; returns when every item is done. `first`, when
// given, runs on the calling thread before it takes items (work only it may do, while the helper
// starts on the items). Items must be independent of each other. On one thread (the helper taken,
// the setting, fewer than two items) `first` runs, then the items in order.
void ForEachItem(int32_t count, const std::function<void(int32_t index)> &item,
                 const std::function<void()> &first = {});

// How many bands (or, after ForEachItem, threads) the last call on this thread used (1 or 2); for
// tests.
int32_t LastBandCount();

}  // namespace row_bands

#endif  // LUMETTA_FOUNDATION_ROW_BANDS_H
