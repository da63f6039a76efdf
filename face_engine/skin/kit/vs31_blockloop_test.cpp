// Block loops: the worked 100 x 60 geometry block by block, and random walks in which every
// loaded block must equal the original image (mirrored outside it) although the earlier blocks
// have already stored changed pixels.
#include "vs31_blockloop.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit_test_util.h"
#include "vs31_pyramid_kernels.h"

namespace {

// Plays the part of a filter that works in place: load a block, change its valid area, store it,
// step on. Each loaded block is compared with an untouched copy of the image, reflected at the
// edges, so a pixel taken from the image after an earlier store shows up as a mismatch. One walk
// checks hand-worked positions and strip contents, one uses random sizes, and one fills the blocks
// from a finer pyramid level instead of an image. The pixel rows are packed, so the image width
// also serves as the pitch.
struct Image {
  int32_t width, height;
  std::vector<uint8_t> px;
  uint8_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * width + x]; }
};

Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
  // A fixed seed gives the same picture on each run, so a failing trial can be repeated.
  std::mt19937 rng(seed);
  Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (auto &p : img.px) p = static_cast<uint8_t>(rng());
  return img;
}

// Reflects about the edge pixel without repeating it: -1 gives 1, and for n = 100 the value 100
// gives 98. It folds once only, which is enough because the blocks here reach at most 4 pixels
// past images at least 10 wide and high.
int32_t Reflect(int32_t v, int32_t n) { return v < 0 ? -v : (v >= n ? 2 * (n - 1) - v : v); }

// Every element of the block against the image, mirrored about its edges.
::testing::AssertionResult BlockMatches(const VS31BorderBlock &b, const Image &img) {
  const int32_t ox = VS31OriginX(b), oy = VS31OriginY(b);
  for (int32_t r = 0; r < b.height; ++r)
    for (int32_t c = 0; c < b.width; ++c) {
      const int32_t sx = Reflect(ox + c, img.width), sy = Reflect(oy + r, img.height);
      // A mirror source outside the block is never read: such a pixel keeps its content.
      if (sx - ox < 0 || sx - ox >= b.width || sy - oy < 0 || sy - oy >= b.height) continue;
      const uint8_t want = img.at(sx, sy);
      // Indexes bytes directly, so it fits only the one-byte format 0x10 that these tests use.
      const uint8_t got = b.data[r * b.pitch + c];
      if (got != want)
        return ::testing::AssertionFailure() << "block at (" << b.x << ", " << b.y << ") element (" << c << ", " << r
                                             << "): " << int(got) << " != " << int(want);
    }
  return ::testing::AssertionSuccess();
}

TEST(Vs31BlockLoop, WorkedGeometry) {
  kit_test::Pool pool(1 << 20);
  Image img = RandomImage(100, 60, 3);
  const Image original = img;
  const VS31Size step{32, 32};
  const VS31Border mn{2, 2, 2, 2}, mx{4, 4, 4, 4};
  VS31BlockLoop loop{};
  // The null region means the whole 100 x 60 image.
  ASSERT_EQ(VS31CL_Create(pool.get(), &loop, &step, nullptr, &mn, &mx, 0x10, 100, 60), 0);
  // Nothing lies left of or above the image start, so these two borders fall back to the minimum
  // 2, while right and bottom get the maximum 4. That makes 2 + 32 + 4 = 38 each way.
  EXPECT_EQ(loop.border.left, 2);
  EXPECT_EQ(loop.border.top, 2);
  EXPECT_EQ(loop.border.right, 4);
  EXPECT_EQ(loop.border.bottom, 4);
  EXPECT_EQ(loop.width, 38);
  EXPECT_EQ(loop.height, 38);
  EXPECT_EQ(loop.pitch, 40);
  EXPECT_EQ(loop.state.lt.leftPitch, 8);
  // The region width 100 plus both maximum side borders, 100 + 4 + 4.
  EXPECT_EQ(loop.state.lt.topPitch, 108);

  // Block (0, 0): image columns and rows 0-35 into block 2-37; the strips keep columns 30-35
  // and rows 30-35 (columns 0-29 at strip column + 4, the strip starting at column -4).
  VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
  EXPECT_TRUE(BlockMatches(loop, original));
  for (int r = 0; r < 38; ++r)
    for (int j = 0; j < 6; ++j)
      if (r >= 2) ASSERT_EQ(loop.state.lt.leftData[r * 8 + j], loop.data[r * 40 + 32 + j]);  // rows 0-1 are mirrored later
  // Stops at column 29 because the next block has its origin at 30 and saves the columns from
  // there itself.
  for (int r = 0; r < 6; ++r)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(loop.state.lt.topData[r * 108 + x + 4], original.at(x, 30 + r));
  int32_t lx, ly;
  // Inverts the valid area inside the loop's own buffer and stores it. Every byte changes, so a
  // later block that reads a stored pixel cannot match the original.
  auto store_inverted = [&] {
    VS31Block v;
    VS31BE_ValidBlock(&v, &loop);
    for (int r = 0; r < v.height; ++r)
      for (int c = 0; c < v.width; ++c) v.data[r * v.pitch + c] = static_cast<uint8_t>(~v.data[r * v.pitch + c]);
    VS31CL_UpdateBlock(&loop, 0, img.px.data(), 100, 0x10, 1, 0);
  };
  store_inverted();

  // Block (32, 0): origin (30, -2); fresh columns from image column 36, block columns 0-5
  // from the strip.
  ASSERT_EQ(VS31CL_LoopNext(&loop), 1);
  EXPECT_EQ(loop.x, 32);
  EXPECT_EQ(VS31OriginX(loop), 30);
  EXPECT_EQ(loop.border.left, 2);
  EXPECT_EQ(loop.border.right, 4);
  VS31CL_GetLoopLT(&loop, &lx, &ly);
  // The previous block read up to column 35, its end 32 plus the right border 4. Row 0 is the
  // origin -2 cut to the image.
  EXPECT_EQ(lx, 36);
  EXPECT_EQ(ly, 0);
  VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
  EXPECT_TRUE(BlockMatches(loop, original));
  // The next block starts at 64 - 2 = 62, so the strip now holds columns 62 to 67. Block row r is
  // image row r - 2, and rows 0 and 1 lie above the image.
  for (int r = 0; r < 38; ++r)
    for (int j = 0; j < 6; ++j) if (r >= 2) ASSERT_EQ(loop.state.lt.leftData[r * 8 + j], original.at(62 + j, r - 2));
  for (int r = 0; r < 6; ++r)
    for (int x = 30; x < 62; ++x) ASSERT_EQ(loop.state.lt.topData[r * 108 + x + 4], original.at(x, 30 + r));
  store_inverted();

  // Block (64, 0): its right border already takes image columns 96 to 99, the last ones, which is
  // why the block after it has nothing fresh.
  ASSERT_EQ(VS31CL_LoopNext(&loop), 1);
  VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
  EXPECT_TRUE(BlockMatches(loop, original));
  store_inverted();

  // Block (96, 0): valid width 4, right border 2, block width 8; nothing fresh.
  ASSERT_EQ(VS31CL_LoopNext(&loop), 1);
  EXPECT_EQ(loop.x, 96);
  EXPECT_EQ(VS31ValidWidth(loop), 4);
  EXPECT_EQ(loop.border.left, 2);
  EXPECT_EQ(loop.border.right, 2);
  // The origin is 94: columns 94 to 99 come from the left strip, and the last two block columns
  // are mirrored.
  EXPECT_EQ(loop.width, 8);
  VS31CL_GetLoopLT(&loop, &lx, &ly);
  EXPECT_EQ(lx, 100);
  VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
  EXPECT_TRUE(BlockMatches(loop, original));
  store_inverted();

  // Block (0, 32): valid height 28, borders top 2, bottom 2; rows 0-5 from the top strip.
  ASSERT_EQ(VS31CL_LoopNext(&loop), 1);
  // From x = 96 the step leads to 128, past the region, so the walk returns to column 0 and moves
  // down by 32.
  EXPECT_EQ(loop.x, 0);
  EXPECT_EQ(loop.y, 32);
  EXPECT_EQ(VS31ValidHeight(loop), 28);
  EXPECT_EQ(loop.border.top, 2);
  // The valid area ends at row 60, the image height, so only the minimum border remains and it is
  // mirrored.
  EXPECT_EQ(loop.border.bottom, 2);
  VS31CL_GetLoopLT(&loop, &lx, &ly);
  // The block above read rows up to 35, which is 32 + 4 - 1.
  EXPECT_EQ(ly, 36);
  VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
  EXPECT_TRUE(BlockMatches(loop, original));
  store_inverted();
  // Three blocks remain, at x = 32, 64 and 96.
  while (VS31CL_LoopNext(&loop)) {
    VS31CL_UpdateBlock(&loop, 1, img.px.data(), 100, 0x10, 1, 0);
    EXPECT_TRUE(BlockMatches(loop, original));
    store_inverted();
  }
  // The loop stays on its last block.
  EXPECT_EQ(loop.x, 96);
  EXPECT_EQ(loop.y, 32);
  // Each pixel must have been inverted exactly once; a second store would have turned it back.
  for (size_t i = 0; i < img.px.size(); ++i) ASSERT_EQ(img.px[i], static_cast<uint8_t>(~original.px[i])) << i;
  VS31CL_Release(pool.get(), &loop);
}

TEST(Vs31BlockLoop, RandomWalksLoadTheOriginalImage) {
  kit_test::Pool pool(4 << 20);
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 150; ++trial) {
    const int32_t w = pick(10, 90), h = pick(10, 70);
    Image img = RandomImage(w, h, static_cast<uint32_t>(trial));
    const Image original = img;
    const VS31Size step{pick(3, 40), pick(3, 40)};
    VS31Border mn{pick(0, 4), pick(0, 4), pick(0, 4), pick(0, 4)};
    // Adding to the minimum keeps the maximum at least as large on every side, as VS31CL_Create
    // requires.
    VS31Border mx{mn.left + pick(0, 4), mn.top + pick(0, 4), mn.right + pick(0, 4), mn.bottom + pick(0, 4)};
    VS31Rect region{0, 0, w, h};
    // Odd trials use a region inside the image, so borders can take real pixels from outside the
    // region.
    if (trial % 2) region = {pick(0, w / 3), pick(0, h / 3), pick(2 * w / 3, w), pick(2 * h / 3, h)};
    if (region.right <= region.left || region.bottom <= region.top) continue;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " image " << w << "x" << h << " step " << step.width
                                      << "x" << step.height << " region " << region.left << "," << region.top << ","
                                      << region.right << "," << region.bottom << " min " << mn.left << mn.top << mn.right
                                      << mn.bottom << " max " << mx.left << mx.top << mx.right << mx.bottom);
    VS31BlockLoop loop{};
    ASSERT_EQ(VS31CL_Create(pool.get(), &loop, &step, &region, &mn, &mx, 0x10, w, h), 0);
    int blocks = 0;
    // VS31CL_Create already stands on the first block, so the step comes after the work.
    do {
      VS31CL_UpdateBlock(&loop, 1, img.px.data(), w, 0x10, 1, 0);
      ASSERT_TRUE(BlockMatches(loop, original)) << "block " << blocks;
      VS31Block v;
      // The valid block points into the loop's buffer, so the loop below changes the pixels that
      // are stored next.
      VS31BE_ValidBlock(&v, &loop);
      for (int r = 0; r < v.height; ++r)
        for (int c = 0; c < v.width; ++c) v.data[r * v.pitch + c] = static_cast<uint8_t>(v.data[r * v.pitch + c] + 1);
      VS31CL_UpdateBlock(&loop, 0, img.px.data(), w, 0x10, 1, 0);
      ++blocks;
    } while (VS31CL_LoopNext(&loop));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= region.left && x < region.right && y >= region.top && y < region.bottom;
        // One step up inside the region shows that each pixel was stored once; no change outside
        // shows that the borders were not written back. The cast wraps 255 to 0, as the addition
        // in the block does.
        ASSERT_EQ(img.at(x, y), static_cast<uint8_t>(original.at(x, y) + (inside ? 1 : 0))) << x << "," << y;
      }
    // Released in each trial, so that the one pool serves them all.
    VS31CL_Release(pool.get(), &loop);
  }
}

TEST(Vs31BlockLoop, StepsAndPlainStepping) {
  kit_test::Pool pool(1 << 20);
  // A region narrower than the step: one block per row, the step shrunk to the region.
  VS31BlockLoop loop{};
  const VS31Size step{64, 16};
  const VS31Rect region{10, 0, 30, 40};
  ASSERT_EQ(VS31CL_Create(pool.get(), &loop, &step, &region, nullptr, nullptr, 0x10, 100, 40), 0);
  // The region is 30 - 10 = 20 wide, less than the requested 64.
  EXPECT_EQ(loop.state.stepWidth, 20);
  int n = 1;
  while (VS31CL_LoopNext(&loop)) {
    EXPECT_EQ(loop.x, 10);
    ++n;
  }
  // Rows start at 0, 16 and 32, and the last block keeps 40 - 32 = 8 rows.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(loop.y, 32);
  EXPECT_EQ(VS31ValidHeight(loop), 8);
  VS31CL_Release(pool.get(), &loop);

  int32_t pos[2] = {96, 0};
  const int32_t st[2] = {32, 32};
  const VS31Rect rect{0, 0, 100, 60};
  EXPECT_EQ(VS31LoopNext(pos, st, &rect), 1);
  // 96 + 32 = 128 is past 100, so x returns to the left edge and y moves to 32.
  EXPECT_EQ(pos[0], 0);
  EXPECT_EQ(pos[1], 32);
  pos[0] = 96;
  // From (96, 32) the row would become 64, which is past the bottom 60.
  EXPECT_EQ(VS31LoopNext(pos, st, &rect), 0);
}

}  // namespace

namespace {

// A coarse level walked in blocks, each block's fresh part reduced from the whole finer level
// and the rest carried: every block equals the reduce of the whole level.
TEST(Vs31BlockLoop, ReduceLoopEqualsWholeReduce) {
  kit_test::Pool pool(1 << 20);
  const int32_t fw = 64, fh = 48, cw = 32, ch = 24;
  Image fine = RandomImage(fw, fh, 21);
  VS31BorderBlock f{};
  const VS31Border fb{4, 4, 4, 4};
  const VS31Size fs{fw, fh};
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &f, 0x10, &fb, &fs, fw, fh), 0);
  VS31CB_UpdateValid(&f, 1, fine.px.data(), fw, 0x10, 1, 0);
  // Fills the 4-pixel border of the finer level, so that reducing near the image edge finds
  // mirrored pixels there.
  VS31CB_AutoMirrorFill(&f, 0, 0);
  std::vector<uint8_t> want(cw * ch);
  // Element (4, 4) is the first valid pixel of the finer block, image position (0, 0). The whole
  // coarse level is computed in one call as the reference.
  VS31ReduceBlock(pool.get(), VS31BlockAt(f, 4, 4), f.pitch, fw, fh, 0, cw, 0, ch, want.data(), cw, 0x10);
  const Image coarse{cw, ch, want};

  VS31BlockLoop loop{};
  const VS31Size step{8, 8};
  const VS31Border mn{2, 2, 2, 2}, mx{4, 4, 4, 4};
  ASSERT_EQ(VS31CL_Create(pool.get(), &loop, &step, nullptr, &mn, &mx, 0x10, cw, ch), 0);
  int blocks = 0;
  do {
    ASSERT_EQ(VS31CL_ReduceLoop(pool.get(), &loop, &f), 0);
    // Needed as a separate step because VS31CL_ReduceLoop only computes the fresh part and carries
    // the rest.
    VS31CB_AutoMirrorFill(&loop, 0, 0);
    ASSERT_TRUE(BlockMatches(loop, coarse)) << "block " << blocks;
    ++blocks;
  } while (VS31CL_LoopNext(&loop));
  // 32 / 8 = 4 blocks in a row and 24 / 8 = 3 rows.
  EXPECT_EQ(blocks, 12);
  VS31CL_Release(pool.get(), &loop);
  VS31CB_Release(pool.get(), &f);
}

}  // namespace
