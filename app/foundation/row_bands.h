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

// How many bands the last call on this thread used (1 or 2); for tests.
int32_t LastBandCount();

}  // namespace row_bands

#endif  // LUMETTA_FOUNDATION_ROW_BANDS_H
