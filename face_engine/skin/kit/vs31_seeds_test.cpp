// Image reduction, seeds and mask utilities.
#include "vs31_seeds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit_test_util.h"
#include "vs31_colour.h"

namespace {

// An image made in the pool and filled pixel by pixel.
struct PoolImage {
  // Held by reference, because the destructor needs the same pool again. The pool has to outlive
  // the image, so the tests declare it first and locals are destroyed in reverse order.
  kit_test::Pool &pool;
  VS31Img img{};
  PoolImage(kit_test::Pool &p, VS31PixelFormat f, int32_t w, int32_t h) : pool(p) {
    EXPECT_EQ(VS31ImgCreate(pool.get(), &img, f, w, h), 0);
    // After this call the 4:2:0 test writes its samples through planes and pitches, while the
    // packed sources are filled through data and pitch or pixel by pixel.
    VS31ImgChunky2Plannar(&img);
  }
  ~PoolImage() { VS31ImgRelease(pool.get(), &img); }
};

// The shift binds tighter than the mask, so this takes bits 16-23: 0x4A7B9C gives 0x4A.
uint32_t Y(uint32_t p) { return p >> 16 & 0xFF; }
uint32_t U(uint32_t p) { return p >> 8 & 0xFF; }
uint32_t V(uint32_t p) { return p & 0xFF; }

TEST(Vs31Reduce, Yuv420BlockMeans) {
  kit_test::Pool pool(1 << 20);
  PoolImage src(pool, VS31_FMT_YUV420PLANAR, 4, 4);
  // The largest value is 30 + 120 + 3 = 153, so nothing wraps in a byte. The x & y term leaves a
  // remainder in the block sums: block (0, 0) adds up to 0 + 10 + 40 + 51 = 101, and the expected
  // mean is 25.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.img.planes[0][y * src.img.pitches[0] + x] = static_cast<uint8_t>(10 * x + 40 * y + (x & y));
  // Each 2 x 2 luma block has one chroma sample, so every output pixel must return its own sample
  // unchanged. U and V grow differently along i and j, which makes exchanged planes or exchanged
  // axes show up.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      src.img.planes[1][j * src.img.pitches[1] + i] = static_cast<uint8_t>(100 + i + 2 * j);
      src.img.planes[2][j * src.img.pitches[2] + i] = static_cast<uint8_t>(150 + 3 * i + j);
    }
  PoolImage dst(pool, VS31_FMT_YUV, 2, 2);
  VS31ReduceImage(&src.img, &dst.img, 2, 2);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      uint32_t sum = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) sum += src.img.planes[0][(2 * by + j) * src.img.pitches[0] + 2 * bx + i];
      const uint32_t p = VS31ImgGetPixel(&dst.img, bx, by);
      EXPECT_EQ(Y(p), sum / 4);
      EXPECT_EQ(U(p), 100u + bx + 2 * by);
      EXPECT_EQ(V(p), 150u + 3 * bx + by);
    }
}

// Packed 4:2:2 sources reduce to block means; YUYV into YUYV keeps pairs.
TEST(Vs31Reduce, YuyvMeansAgainstBruteForce) {
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(3);
  const int w = 24, h = 12;
  PoolImage src(pool, VS31_FMT_YUYV, w, h);
  // A row holds two bytes per pixel. Padding beyond 2 w is left alone here because no block in
  // these cases reaches past the width.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2 * w; ++x) src.img.data[y * src.img.pitch + x] = static_cast<uint8_t>(rng());
  struct Case {
    int sx, sy;
    VS31PixelFormat out;
  };
  // The factors divide 24 and 12 exactly, so no source column or row is left over. The YUYV
  // outputs also cover a factor of 1, where chroma is averaged over rows only or not at all.
  for (const Case c : {Case{2, 2, VS31_FMT_YUV}, Case{4, 3, VS31_FMT_YUV}, Case{1, 3, VS31_FMT_YUYV},
                       Case{2, 2, VS31_FMT_YUYV}, Case{1, 1, VS31_FMT_YUYV}}) {
    SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << " out " << std::hex << c.out);
    const int ow = w / c.sx, oh = h / c.sy;
    PoolImage dst(pool, c.out, ow, oh);
    VS31ReduceImage(&src.img, &dst.img, c.sx, c.sy);
    // Luma sits in the even bytes of a YUYV row, one for each pixel.
    const auto luma = [&](int x, int y) { return src.img.data[y * src.img.pitch + 2 * x]; };
    // Two pixels share four bytes, Y U Y V, so k = 0 reads byte 1 (U) of the pair and k = 1 reads
    // byte 3 (V).
    const auto chroma = [&](int pair, int y, int k) { return src.img.data[y * src.img.pitch + 4 * pair + 1 + 2 * k]; };
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        uint32_t sy = 0;
        for (int j = 0; j < c.sy; ++j)
          for (int i = 0; i < c.sx; ++i) sy += luma(x * c.sx + i, y * c.sy + j);
        // Chroma: the pairs of the pixel's block, or of its output pair's block for YUYV out.
        const int first = c.out == VS31_FMT_YUYV ? (x & ~1) * c.sx / 2 : x * c.sx / 2;
        // In YUYV output two neighbouring pixels share chroma, so the mean spans both their
        // blocks. With sx = 2 and x = 3, first is 2 and pairs is 2: source pixels 4 to 7, the
        // blocks of output pixels 2 and 3. With packed YUV output, sx = 4 and x = 1 also give
        // pairs 2 and 3, but for that one block.
        const int pairs = c.out == VS31_FMT_YUYV ? c.sx : std::max(c.sx / 2, 1);
        uint32_t su = 0, sv = 0;
        for (int j = 0; j < c.sy; ++j)
          for (int i = 0; i < pairs; ++i) su += chroma(first + i, y * c.sy + j, 0), sv += chroma(first + i, y * c.sy + j, 1);
        const uint32_t p = VS31ImgGetPixel(&dst.img, x, y);
        ASSERT_EQ(Y(p), sy / (c.sx * c.sy)) << x << "," << y;
        ASSERT_EQ(U(p), su / (pairs * c.sy)) << x << "," << y;
        ASSERT_EQ(V(p), sv / (pairs * c.sy)) << x << "," << y;
      }
  }
}

// The direct YUYV reduction against the generic pixel loop: odd and even widths, scales 1 to 5
// and 8 (odd scales start blocks at odd pixels), crops, and outputs reaching past the source
// (read as 0).
TEST(Vs31Reduce, DirectYuyvRowsMatchThePixelLoop) {
  kit_test::Pool pool(1 << 22);
  std::mt19937 rng(82);
  for (int w : {2, 7, 16, 33, 64})
    for (int h : {1, 5, 12})
      for (int s : {1, 2, 3, 4, 5, 8}) {
        PoolImage src(pool, VS31_FMT_YUYV, w, h);
        // The whole pitch is random, padding included, so a routine that picked up padding where
        // the other gives 0 would very likely differ.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < src.img.pitch; ++x) src.img.data[y * src.img.pitch + x] = static_cast<uint8_t>(rng());
        for (int crop_x : {0, 2, 4})
          for (int extra : {0, 1}) {
            // A width of 2 leaves nothing after a crop of 2 or 4.
            if (crop_x >= w) continue;
            SCOPED_TRACE(testing::Message() << w << "x" << h << " scale " << s << " crop " << crop_x << " extra " << extra);
            // Only the descriptor is copied; the pixels stay shared with src, whose own descriptor
            // remains as created for the release.
            VS31Img crop = src.img;
            // The offsets are even, so the crop starts at the first pixel of a YUYV pair.
            ASSERT_EQ(VS31ImgOffset(&crop, crop_x, 0), 0);
            // Shortened by hand so that the crop still ends at the source's right edge.
            crop.width = w - crop_x;
            // With extra = 1 the last blocks pass the edge. Width 7 at scale 3 gives 7 / 3 + 1 = 3
            // columns, and the third covers pixels 6 to 8 although the last one is 6.
            const int ow = crop.width / s + extra, oh = h / s + extra;
            // A scale larger than the image leaves no output unless extra adds one, as with height
            // 1 at scale 2.
            if (ow < 1 || oh < 1) continue;
            PoolImage want(pool, VS31_FMT_YUV, ow, oh), got(pool, VS31_FMT_YUV, ow, oh);
            VS31ReduceImage_Reference(&crop, &want.img, s, s);
            VS31ReduceImage(&crop, &got.img, s, s);
            for (int y = 0; y < oh; ++y)
              for (int x = 0; x < ow; ++x)
                ASSERT_EQ(VS31ImgGetPixel(&got.img, x, y), VS31ImgGetPixel(&want.img, x, y)) << x << "," << y;
          }
      }
}

TEST(Vs31Reduce, BgrTakesTheBlocksFirstPixelAsYuv) {
  kit_test::Pool pool(1 << 20);
  PoolImage src(pool, VS31_FMT_BGR, 4, 2);
  // Only row 0 is written. With 2 x 2 blocks the first pixels are at x = 0 and x = 2 of that row,
  // so the contents of row 1 must not matter. The white pixel beside the red one would change the
  // result if the block were averaged.
  for (int x = 0; x < 4; ++x) VS31ImgSetPixel(&src.img, x, 0, x == 0 ? 0x0000FFu : 0xFFFFFFu);  // B, G, R: red first
  PoolImage dst(pool, VS31_FMT_YUV, 2, 1);
  VS31ReduceImage(&src.img, &dst.img, 2, 2);
  uint32_t red = 0;
  // The same red as above in the other byte order: this conversion takes R in the top byte, the
  // BGR pixel has it in the lowest.
  VS31RGB2YUV(0xFF0000, &red);
  EXPECT_EQ(VS31ImgGetPixel(&dst.img, 0, 0), red);
  uint32_t white = 0;
  VS31RGB2YUV(0xFFFFFF, &white);
  EXPECT_EQ(VS31ImgGetPixel(&dst.img, 1, 0), white);
}

struct SeedArrays {
  std::vector<int16_t> pos = std::vector<int16_t>(2 * VS31_SEED_CAPACITY);
  std::vector<uint32_t> col = std::vector<uint32_t>(VS31_SEED_CAPACITY);
  // Points into the two vectors, which must therefore be declared before it. The count starts at
  // -1, so a call that never set it would fail the checks.
  VS31Seeds seeds{pos.data(), col.data(), -1};
};

TEST(Vs31Seeds, GreyHasSeedsBlackHasNone) {
  kit_test::Pool pool(1 << 20);
  PoolImage img(pool, VS31_FMT_YUV, 64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) VS31ImgSetPixel(&img.img, x, y, 0x808080);
  SeedArrays s;
  EXPECT_EQ(VS31GenerateSeeds(&img.img, VS31Rect{8, 8, 56, 56}, &s.seeds, 1), 0);
  EXPECT_GT(s.seeds.count, 10);
  EXPECT_LE(s.seeds.count, 16 * 17);
  for (int i = 0; i < s.seeds.count; ++i) EXPECT_EQ(s.seeds.colours[i], 0x808080u);
  // Every seed lies inside the rectangle less its margin.
  for (int i = 0; i < s.seeds.count; ++i) {
    // The rectangle is 48 wide, a sixteenth of that is 3, and a margin of k = 1 keeps the seeds at
    // least one such step from either side.
    EXPECT_GE(s.seeds.positions[2 * i], 8 + 3);
    EXPECT_LT(s.seeds.positions[2 * i], 56 - 3);
  }
  // A rectangle as large as the image, margin 0: the grid stays within the 16 x 17 capacity.
  EXPECT_EQ(VS31GenerateSeeds(&img.img, VS31Rect{0, 0, 64, 64}, &s.seeds, 0), 0);
  EXPECT_LE(s.seeds.count, VS31_SEED_CAPACITY);

  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) VS31ImgSetPixel(&img.img, x, y, 0x108080);
  EXPECT_EQ(VS31GenerateSeeds(&img.img, VS31Rect{8, 8, 56, 56}, &s.seeds, 1), -1001);
  EXPECT_EQ(s.seeds.count, 0);
  // A stale count shows that the degenerate rectangle, with left equal to right, resets it rather
  // than leaving it alone.
  s.seeds.count = 5;
  EXPECT_EQ(VS31GenerateSeeds(&img.img, VS31Rect{8, 8, 8, 56}, &s.seeds, 1), 0);
  EXPECT_EQ(s.seeds.count, 0);
}

TEST(Vs31Seeds, FilterOrdersAndSelects) {
  kit_test::Pool pool(1 << 16);
  SeedArrays s;
  s.seeds.count = 1;
  // Its distance is 2 x 16^2 + 4 x 32^2 = 4608, far above 512, yet the seed stays: the selection
  // returns w + 1, which is at least 1.
  s.col[0] = 0x8090A0;
  ASSERT_EQ(VS31FilterSeeds(pool.get(), 0x808080, &s.seeds, 0), 0);
  EXPECT_EQ(s.seeds.count, 1);

  // Ten seeds at growing distance from the mean: the nearest nine are kept, in order, and the
  // selection ends past the last one within 512.
  for (int i = 0; i < 10; ++i) {
    // Stored in reverse, so the sort has real work to do. The x position carries i and later
    // proves that positions moved together with their colours.
    s.col[9 - i] = 0x808080 + static_cast<uint32_t>(i * 4);  // V grows: distance 4 (4i)^2
    s.pos[2 * (9 - i)] = static_cast<int16_t>(i);
  }
  s.seeds.count = 10;
  ASSERT_EQ(VS31FilterSeeds(pool.get(), 0x808080, &s.seeds, 0), 0);
  // Distances 0, 64, 256, 576, ...: the last within 512 is index 2, so three seeds.
  EXPECT_EQ(s.seeds.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.pos[2 * i], i);
  MMemStats stats;
  ASSERT_EQ(MMemGetStats(pool.get(), &stats), 0);
  // The working memory taken from the pool must have been given back by both calls.
  EXPECT_EQ(stats.used_chunks, 0);
}

TEST(Vs31Seeds, MidColorReadsAtMost512) {
  kit_test::Pool pool(1 << 16);
  std::vector<uint32_t> colours(600, 0x4A7B9C);
  // A single dark colour among the first 512 must shift neither the median of Y nor the most
  // frequent U and V.
  colours[0] = 0x107B9C;
  for (int i = 512; i < 600; ++i) colours[i] = 0xF00000;
  const uint32_t mid = VS31MidColor(pool.get(), colours.data(), 600);
  EXPECT_EQ(Y(mid), 0x4Au);
  // The result is the middle of the winning bin, not the colour itself: 0x7B is 123, bin 30, which
  // gives 122.
  EXPECT_EQ(U(mid), 4u * (0x7B >> 2) + 2);
  EXPECT_EQ(V(mid), 4u * (0x9C >> 2) + 2);
  EXPECT_EQ(VS31MidColor(pool.get(), colours.data(), 0), 0u);
}

TEST(Vs31MaskUtil, CatchEachComponentThenClearFlags) {
  kit_test::Pool pool(1 << 20);
  VS31Mask src{}, dst{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &src, 30, 20), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &dst, 30, 20), 0);
  VS31MaskSet(&src, 0);
  auto at = [&](int x, int y) -> uint8_t & { return src.data[y * src.pitch + x]; };
  // All values set here are even, because an odd value has the visit flag and would be passed over
  // as already taken.
  for (int y = 2; y < 5; ++y)
    for (int x = 2; x < 6; ++x) at(x, y) = 200;  // 12 pixels
  for (int y = 10; y < 18; ++y) at(20, y) = 100;  // 8 pixels
  at(29, 19) = 50;                                 // the last pixel
  // The flags are later cleared only in src's rectangle grown by 4, so by then it has to take in
  // all three components.
  VS31MaskRange(&src);
  int32_t row = 0, sum = 0;
  std::vector<int32_t> counts;
  // row carries over between calls, so each search resumes at the first row of the component found
  // before; a return of 0 ends the walk.
  for (int32_t n; (n = VS31CatchEachConnectedMask(pool.get(), &src, &dst, &row, &sum)) != 0;) {
    counts.push_back(n);
    if (counts.size() == 2) {
      // Eight pixels of 100. The first component's 12 x 200 = 2400 is not expected in it.
      EXPECT_EQ(sum, 800);
      EXPECT_EQ(row, 10);
      EXPECT_EQ(dst.rect.left, 20);
      EXPECT_EQ(dst.rect.bottom, 18);
      EXPECT_EQ(dst.data[12 * dst.pitch + 20], 100);
      // This pixel belonged to the first component, so dst must have been cleared before the
      // second was copied in.
      EXPECT_EQ(dst.data[3 * dst.pitch + 3], 0);
    }
    // Stops the loop if components were found again and again, as would happen without the flags.
    ASSERT_LT(counts.size(), 5u);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{12, 8, 1}));
  EXPECT_EQ(at(3, 3), 201);
  VS31ClearMaskFlag(&src);
  EXPECT_EQ(at(3, 3), 200);
  EXPECT_EQ(at(29, 19), 50);
  VS31MaskRelease(pool.get(), &src);
  VS31MaskRelease(pool.get(), &dst);
}

TEST(Vs31MaskUtil, MoveFaceMaskTakesCentralComponents) {
  kit_test::Pool pool(1 << 20);
  VS31Mask src{}, dst{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &src, 40, 40), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &dst, 40, 40), 0);
  VS31MaskSet(&src, 0);
  auto at = [&](int x, int y) -> uint8_t & { return src.data[y * src.pitch + x]; };
  at(1, 1) = 255;  // outside the central ellipse of the rectangle below
  at(38, 2) = 255;
  // Copies whole rows with their padding, to prove that a call that moves nothing leaves src
  // untouched byte for byte.
  const std::vector<uint8_t> before(src.data, src.data + src.pitch * 40);
  const VS31Rect face{0, 0, 40, 40};
  EXPECT_EQ(VS31MoveFaceMask(pool.get(), &src, &dst, face), -1003);
  EXPECT_EQ(std::vector<uint8_t>(src.data, src.data + src.pitch * 40), before);

  // A blob through the centre that reaches out of the ellipse moves whole.
  for (int x = 15; x < 39; ++x) at(x, 20) = 180;
  ASSERT_EQ(VS31MoveFaceMask(pool.get(), &src, &dst, face), 0);
  EXPECT_EQ(at(30, 20), 0);
  EXPECT_EQ(dst.data[20 * dst.pitch + 38], 180);
  EXPECT_EQ(at(1, 1), 255);
  // Right and bottom are exclusive: the blob spans x 15 to 38 in row 20, which gives 15 and 39, 20
  // and 21.
  EXPECT_EQ(dst.rect.left, 15);
  EXPECT_EQ(dst.rect.right, 39);
  EXPECT_EQ(dst.rect.top, 20);
  EXPECT_EQ(dst.rect.bottom, 21);

  // A solid mask moves completely.
  VS31MaskSet(&src, 90);
  // dst still holds the blob of the previous call, which must not survive. From the centre the
  // fill has to reach the corners as well, far outside the ellipse.
  ASSERT_EQ(VS31MoveFaceMask(pool.get(), &src, &dst, face), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.data[y * dst.pitch + x], 90);
  VS31MaskRelease(pool.get(), &src);
  VS31MaskRelease(pool.get(), &dst);

  // The largest mask the detection makes, solid: every pixel moves.
  ASSERT_EQ(VS31MaskCreate(pool.get(), &src, 256, 256), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &dst, 256, 256), 0);
  VS31MaskSet(&src, 250);
  // The 1 MiB pool has to hold both masks and whatever the move allocates for a single component
  // of 65536 pixels.
  ASSERT_EQ(VS31MoveFaceMask(pool.get(), &src, &dst, VS31Rect{0, 0, 256, 256}), 0);
  int32_t moved = 0;
  // Counts a pixel only if its value arrived in dst and was also cleared in src.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) moved += dst.data[y * dst.pitch + x] == 250 && src.data[y * src.pitch + x] == 0;
  EXPECT_EQ(moved, 256 * 256);
  VS31MaskRelease(pool.get(), &src);
  VS31MaskRelease(pool.get(), &dst);
}

}  // namespace
