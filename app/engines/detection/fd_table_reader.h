// Bounds-checked little-endian reading of a stored model table (detection engine internal).
#ifndef LUMETTA_DETECTION_FD_TABLE_READER_H
#define LUMETTA_DETECTION_FD_TABLE_READER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "fd_models.h"

// The loaders use score tables in place, which needs the stored byte order.
static_assert(std::endian::native == std::endian::little, "tables are read in place as little-endian");

class FDTableReader {
 public:
  explicit FDTableReader(const FDTable &table) : data_(table.data), size_(table.size) {}

  bool ok() const { return ok_; }
  size_t offset() const { return pos_; }
  bool at_end() const { return ok_ && pos_ == size_; }

  int32_t I32() {
    int32_t v = 0;
    if (Take(4)) std::memcpy(&v, data_ + pos_ - 4, 4);
    return v;
  }
  // The address of `bytes` bytes at the current position, or null when they run past the end.
  const uint8_t *Span(uint64_t bytes) {
    if (!Take(bytes)) return nullptr;
    return data_ + pos_ - bytes;
  }

 private:
  bool Take(uint64_t bytes) {
    if (!ok_ || bytes > size_ - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += static_cast<size_t>(bytes);
    return true;
  }

  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Area of the inner window at each scale index: entry j belongs to 1.2^(n - 1 - j), the scale
// growing by repeated multiplication from 1.0 at entry n - 1.
inline void fdFillAreas(int32_t *areas, int32_t n, int32_t width, int32_t height) {
  double s = 1.0;
  for (int32_t j = n - 1; j >= 0; --j) {
    areas[j] = static_cast<int32_t>((width - 2) * s + 0.5) * static_cast<int32_t>((height - 2) * s + 0.5);
    s *= 1.2;
  }
}

// Accumulated stage margins over `divisor` stages, truncated towards zero and kept in 32 bits.
inline int32_t fdMeanScore(int64_t acc, int32_t divisor) {
  if (divisor <= 0) return 0;
  const int64_t mean = acc / divisor;
  return static_cast<int32_t>(mean > INT32_MAX ? INT32_MAX : (mean < INT32_MIN ? INT32_MIN : mean));
}

#endif  // LUMETTA_DETECTION_FD_TABLE_READER_H
