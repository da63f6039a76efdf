// The blemish brush's spot list as the photo record keeps it and the photo database stores it:
// 500 spots {x, y, radius} then the number of spots in use, 6,004 bytes stored byte-wise.
#pragma once

#include <cstdint>

constexpr int kMaxSpotCount = 500;
// A stored x is the photo column under the click plus this offset.
constexpr int32_t kSpotColumnOffset = 12;

struct SpotParams {
  struct Spot {
    int32_t x;
    int32_t y;
    int32_t radius;
  };
  Spot spots[kMaxSpotCount];
  int32_t count;
};
static_assert(sizeof(SpotParams) == 6004, "the spot list is stored byte-wise");
