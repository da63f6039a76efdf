// The viewer's frame comparison, on frames made in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "viewer.h"

namespace {

constexpr int kW = 9, kH = 7;

// A frame whose every channel differs from its neighbours', moved by (dx, dy); where the moved
// frame has no source pixel it holds values that match nothing.
std::vector<uint8_t> Moved(int dx, int dy) {
  std::vector<uint8_t> f(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        int sx = x - dx, sy = y - dy;
        bool inside = sx >= 0 && sx < kW && sy >= 0 && sy < kH;
        f[(y * kW + x) * 3 + c] = static_cast<uint8_t>(inside ? 20 * sx + 31 * sy + 7 * c : 255);
      }
  return f;
}

TEST(ViewerFrames, AFrameMovedMatchesItsSourceOverTheOverlapOnly) {
  struct Case {
    int dx, dy;
  };
  const std::vector<uint8_t> source = Moved(0, 0);
  for (Case k : {Case{0, 0}, Case{3, 0}, Case{0, 2}, Case{-2, 0}, Case{0, -3}, Case{4, -1}, Case{-1, 5}}) {
    SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy);
    const std::vector<uint8_t> moved = Moved(k.dx, k.dy);
    quindle_viewer::FrameDiff d = quindle_viewer::CompareFrames(moved, source, kW, kH, 0, k.dx, k.dy);
    EXPECT_EQ(d.worst, 0);
    EXPECT_EQ(d.over, 0u);
    EXPECT_EQ(d.channels, static_cast<size_t>((kW - std::abs(k.dx)) * (kH - std::abs(k.dy)) * 3));
    // One pixel off either way differs, even with a generous tolerance.
    for (auto [ex, ey] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
      EXPECT_GT(quindle_viewer::CompareFrames(moved, source, kW, kH, 6, k.dx + ex, k.dy + ey).over, 0u);
  }
}

TEST(ViewerFrames, AChannelCountsOverOnlyBeyondTheTolerance) {
  const std::vector<uint8_t> a = Moved(0, 0);
  struct Case {
    int delta, tolerance;
    size_t over;
  };
  for (Case k : {Case{2, 2, 0}, Case{3, 2, 1}, Case{-3, 2, 1}, Case{1, 0, 1}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << k.delta << " tolerance " << k.tolerance);
    std::vector<uint8_t> b = a;
    b[(4 * kW + 5) * 3 + 1] = static_cast<uint8_t>(b[(4 * kW + 5) * 3 + 1] + k.delta);
    quindle_viewer::FrameDiff d = quindle_viewer::CompareFrames(a, b, kW, kH, k.tolerance);
    EXPECT_EQ(d.worst, std::abs(k.delta));
    EXPECT_EQ(d.over, k.over);
    EXPECT_EQ(d.channels, static_cast<size_t>(kW * kH * 3));
  }
}

}  // namespace
