// Reading a stored detector table back word by word; every read past the end fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fd_detector_internal.h"

namespace lumetta::train {

struct TableBytes {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;

  bool Copy(void* dst, size_t n) {
    if (at + n > bytes.size()) return false;
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return true;
  }
  bool I32(int32_t* v) { return Copy(v, 4); }
  // The four head words; the stage count (head[1]) within the engine's limit and the window its own.
  bool Head(int32_t head[4]) {
    for (int i = 0; i < 4; ++i)
      if (!I32(&head[i])) return false;
    return head[1] >= 1 && head[1] <= kFdMaxStages && head[2] == kFdWindow && head[3] == kFdWindow;
  }
  bool AtEnd() const { return at == bytes.size(); }
};

}  // namespace lumetta::train
