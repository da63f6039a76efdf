// Bounds-checked little-endian reading of a stored model table, and the head and model set-up the
// loaders share (detection engine internal).
#ifndef LUMETTA_DETECTION_FD_TABLE_READER_H
#define LUMETTA_DETECTION_FD_TABLE_READER_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The head every cascade and verifier table starts with, after a size-like word that is not used.
struct FDTableHead {
  int32_t stage_count;
  int32_t width;
  int32_t height;
};

// Whether `table` can be read in place for `scale_count` scales: present, 4-byte aligned, and the
// count within 1..kFdMaxScales.
inline bool fdTableUsable(const FDTable *table, int32_t scale_count) {
  return table && table->data && scale_count >= 1 && scale_count <= kFdMaxScales &&
         reinterpret_cast<uintptr_t>(table->data) % 4 == 0;
}

// Reads the head; false when it runs past the end or is not 1..kFdMaxStages stages of a
// kFdWindow x kFdWindow window.
inline bool fdReadTableHead(FDTableReader &r, FDTableHead *head) {
  r.I32();  // size-like word, not used
  head->stage_count = r.I32();
  head->width = r.I32();
  head->height = r.I32();
  return r.ok() && head->stage_count >= 1 && head->stage_count <= kFdMaxStages && head->width == kFdWindow &&
         head->height == kFdWindow;
}

// Area of the inner window at each scale index: entry j belongs to 1.2^(n - 1 - j), the scale
// growing by repeated multiplication from 1.0 at entry n - 1.
inline void fdFillAreas(int32_t *areas, int32_t n, int32_t width, int32_t height) {
  double s = 1.0;
  for (int32_t j = n - 1; j >= 0; --j) {
    areas[j] = static_cast<int32_t>((width - 2) * s + 0.5) * static_cast<int32_t>((height - 2) * s + 0.5);
    s *= 1.2;
  }
}

// A zeroed model of type `Model` with the head's sizes, its area table filled and a zeroed stage
// array; null on a failed allocation, after handing what was allocated to `release`.
template <class Model, class Release>
Model *fdNewModel(MMemMgrHandle pool, const FDTableHead &head, int32_t scale_count, Release release) {
  using Stage = std::remove_pointer_t<decltype(Model::stages)>;
  const size_t stage_bytes = sizeof(Stage) * static_cast<size_t>(head.stage_count);
  auto *m = static_cast<Model *>(mxAlloc(sizeof(Model), pool));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->stage_count = head.stage_count;
  m->scale_count = scale_count;
  m->width = head.width;
  m->height = head.height;
  m->areas = static_cast<int32_t *>(mxAlloc(sizeof(int32_t) * static_cast<size_t>(scale_count), pool));
  m->stages = static_cast<Stage *>(mxAlloc(stage_bytes, pool));
  // Zeroed before a failure too: the release walks the stages it finds.
  if (m->stages) std::memset(m->stages, 0, stage_bytes);
  if (!m->areas || !m->stages) {
    release(&m, pool);
    return nullptr;
  }
  fdFillAreas(m->areas, scale_count, head.width, head.height);
  return m;
}

// Accumulated stage margins over `divisor` stages, truncated towards zero and kept in 32 bits.
inline int32_t fdMeanScore(int64_t acc, int32_t divisor) {
  if (divisor <= 0) return 0;
  const int64_t mean = acc / divisor;
  return static_cast<int32_t>(mean > INT32_MAX ? INT32_MAX : (mean < INT32_MIN ? INT32_MIN : mean));
}

#endif  // LUMETTA_DETECTION_FD_TABLE_READER_H
