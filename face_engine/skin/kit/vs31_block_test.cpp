// Blocks: creation and re-initialisation, mirror fill, and the luma and packed transfers.
#include "vs31_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit_test_util.h"
#include "vs31_base.h"

namespace {

// Checks the block primitives on small buffers whose expected values can be worked out by hand.
// The first three tests take a pool block or a plain array, run one geometry or mirror step, and
// compare fields or pixels. The others pass image bytes through the colour and packed transfers,
// where the last argument picks the direction: 1 reads the image into planes, 0 writes the planes
// back. A store therefore depends on planes that an earlier load filled.
TEST(Vs31Block, CreateRoundsPitchAndReinitKeepsBuffer) {
  kit_test::Pool pool(1 << 20);
  VS31Block b{};
  ASSERT_EQ(VS31B_Create(pool.get(), &b, 0x10, 5, 3), 0);
  EXPECT_EQ(b.pitch, 8);
  uint8_t *data = b.data;
  // The second initialisation keeps the buffer and the pitch of 8 while the width grows to 40, so
  // a row no longer holds the stated width. The test looks only at the fields and touches no
  // pixels after this.
  ASSERT_EQ(VS31B_Init_Ex(pool.get(), &b, 0x10, 40, 7), 0);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.pitch, 8);
  EXPECT_EQ(b.width, 40);
  VS31B_Release(pool.get(), &b);
  EXPECT_EQ(b.data, nullptr);

  VS31BorderBlock bb{};
  // Borders are given as left, top, right, bottom. The block is 1 + 10 + 3 = 14 wide and 2 + 6 + 4
  // = 12 high, and the pitch rounds 14 up to 16.
  const VS31Border border{1, 2, 3, 4};
  const VS31Size size{10, 6};
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &bb, 0x20, &border, &size, 100, 50), 0);
  EXPECT_EQ(bb.width, 14);
  EXPECT_EQ(bb.height, 12);
  EXPECT_EQ(bb.pitch, 16);
  VS31Block valid;
  VS31BE_ValidBlock(&valid, &bb);
  EXPECT_EQ(valid.data, bb.data + 2 * (2 * 16 + 1));  // 16-bit elements
  EXPECT_EQ(valid.width, 10);
  // The valid area now starts 3 columns and 5 rows later, so the borders before it grow: left 1 +
  // 3 = 4, top 2 + 5 = 7.
  VS31CB_OffSetValidRect(&bb, 3, 5);
  EXPECT_EQ(bb.border.left, 4);
  EXPECT_EQ(bb.border.top, 7);
  VS31BE_Release(pool.get(), &bb);
}

TEST(Vs31Block, MirrorFillReflectsAboutEdgePixels) {
  uint8_t b[10 * 12];
  // All 120 values differ, so an equal pair below proves which pixel was copied.
  for (int i = 0; i < 120; ++i) b[i] = static_cast<uint8_t>(i);
  // Valid columns and rows are 2 to 7; the right and bottom values are exclusive. Columns 10 and
  // 11 are pitch padding.
  const VS31Border rect{2, 2, 8, 8};
  VS31MirrorFill(b, 10, 10, 12, 0x10, &rect);
  auto at = [&](int x, int y) { return b[y * 12 + x]; };
  // Border rows are included, so the corners must be mirrored in both directions.
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(at(1, y), at(3, y)) << y;
    EXPECT_EQ(at(0, y), at(4, y)) << y;
    EXPECT_EQ(at(8, y), at(6, y)) << y;
    EXPECT_EQ(at(9, y), at(5, y)) << y;
  }
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(at(x, 1), at(x, 3)) << x;
    EXPECT_EQ(at(x, 0), at(x, 4)) << x;
    EXPECT_EQ(at(x, 9), at(x, 5)) << x;
  }
  EXPECT_EQ(at(4, 4), 4 * 12 + 4);  // valid area untouched

  // Valid area 2 wide, right border 5: only 2 columns are filled.
  uint8_t n[8];
  std::memset(n, 9, sizeof n);
  n[0] = 1, n[1] = 2;
  // Column 2 reflects about column 1, the last valid one, and takes column 2 * 1 - 2 = 0, whose
  // value is 1.
  const VS31Border narrow{0, 0, 2, 1};
  VS31MirrorFill(n, 7, 1, 8, 0x10, &narrow);
  EXPECT_EQ(n[2], 1);
  EXPECT_EQ(n[3], 9);  // its mirror source, column -1, lies outside the block
  // Not 8-bit: nothing happens.
  uint8_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const VS31Border r16{1, 0, 2, 1};
  VS31MirrorFill(w, 4, 1, 4, 0x20, &r16);
  EXPECT_EQ(w[0], 1);
}

TEST(Vs31Block, AutoMirrorFillInsideImageChangesNothing) {
  kit_test::Pool pool(1 << 20);
  VS31BorderBlock bb{};
  const VS31Border border{2, 2, 2, 2};
  const VS31Size size{4, 4};
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &bb, 0x10, &border, &size, 100, 100), 0);
  // The block is 8 x 8 with its origin at 10 - 2 = 8, so it covers image columns and rows 8 to 15
  // and has no pixel outside the image to fill.
  bb.x = bb.y = 10;
  for (int i = 0; i < bb.pitch * bb.height; ++i) bb.data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> before(bb.data, bb.data + bb.pitch * bb.height);
  VS31CB_AutoMirrorFill(&bb, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(bb.data, bb.data + bb.pitch * bb.height), before);
  // At the image corner the two outer rows and columns mirror.
  bb.x = bb.y = 0;
  VS31CB_AutoMirrorFill(&bb, 0, 0);
  // With the origin at -2, element (0, 0) stands for image pixel (-2, -2), which reflects to (2,
  // 2), element (4, 4) of the block.
  EXPECT_EQ(bb.data[0], bb.data[4 * bb.pitch + 4]);
  VS31CB_Release(pool.get(), &bb);
}

TEST(Vs31Block, ColourLumaTransfers) {
  // RGB (250, 100, 0): luma 104; +40 gives (255, 140, 40). An unchanged luma writes nothing.
  uint8_t rgb[6] = {250, 100, 0, 10, 20, 30};
  uint8_t y[4];
  VS31AccessLuminChannel_RGB888(rgb, 6, y, 4, 2, 1, 1);
  // The sum is 2449500 + 1923500 + 16384 = 4389384, and shifting it right by 15 gives 133. Blue is
  // 0 and adds nothing.
  EXPECT_EQ(y[0], (9798 * 250 + 19235 * 100 + 16384) >> 15);
  // The store works from the difference between the new and the current luma: 173 - 133 = 40 is
  // added to each channel, and 250 + 40 is clamped to 255.
  y[0] = static_cast<uint8_t>(y[0] + 40);
  VS31AccessLuminChannel_RGB888(rgb, 6, y, 4, 2, 1, 0);
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[1], 140);
  EXPECT_EQ(rgb[2], 40);
  EXPECT_EQ(rgb[3], 10);
  // BGR reads the same pixel reversed.
  uint8_t bgr[3] = {0, 100, 250};
  VS31AccessLuminChannel_BGR888(bgr, 3, y, 4, 1, 1, 1);
  EXPECT_EQ(y[0], (9798 * 250 + 19235 * 100 + 16384) >> 15);
  // RGB565 white expands to 248, 252, 248 and reads luma 250; -50 repacks.
  uint8_t w565[2] = {0xFF, 0xFF};
  VS31AccessLuminChannel_RGB565(w565, 2, y, 4, 1, 1, 1);
  EXPECT_EQ(y[0], 250);
  y[0] = 200;
  VS31AccessLuminChannel_RGB565(w565, 2, y, 4, 1, 1, 0);
  const uint32_t word = w565[0] | (w565[1] << 8);
  // The difference 200 - 250 = -50 turns 248, 252, 248 into 198, 202, 198. Dropping the low bits
  // leaves 24, 50 and 24 for the 5, 6 and 5 bit fields.
  EXPECT_EQ(word, ((198u >> 3) << 11) | ((202u >> 2) << 5) | (198u >> 3));
}

TEST(Vs31Block, PackedFourFourFourSixteenBit) {
  uint16_t img[3] = {12800, 400, 65535};
  uint8_t y[4], u[4], v[4];
  VS31AccessChannel_YC1C2(reinterpret_cast<uint8_t *>(img), 3, 0x2020, y, 4, u, 4, v, 4, 0x10, 1, 1, 1);
  // Going from 16 to 8 bits divides by 64 with rounding: (12800 + 32) >> 6 = 200.
  EXPECT_EQ(y[0], 200);
  EXPECT_EQ(u[0], (400 + 32) >> 6);
  // Cleared so that the value checked next can only come from the store, which gives 200 * 64 =
  // 12800.
  img[0] = 0;
  VS31AccessChannel_YC1C2(reinterpret_cast<uint8_t *>(img), 3, 0x2020, y, 4, u, 4, v, 4, 0x10, 1, 1, 0);
  EXPECT_EQ(img[0], 12800);
  uint16_t y16[2];
  uint16_t u16[2], v16[2];
  VS31AccessChannel_YC1C2(reinterpret_cast<uint8_t *>(img), 3, 0x2020, reinterpret_cast<uint8_t *>(y16), 2,
                          reinterpret_cast<uint8_t *>(u16), 2, reinterpret_cast<uint8_t *>(v16), 2, 0x20, 1, 1, 1);
  // With 16-bit planes the sample is scaled up instead: 12800 * 4 = 51200, which is 200 * 256.
  EXPECT_EQ(y16[0], 51200);
}

// Packed layouts: a load and a store of random bytes give back the image, and chroma of the
// luma-only transfers is never written.
TEST(Vs31Block, PackedTransfersRoundTrip) {
  std::mt19937 rng(7);
  // Each row has 32 bytes of pixels and 4 bytes of padding.
  const int w = 16, h = 3, pitch = 2 * w + 4;
  std::vector<uint8_t> img(pitch * h);
  for (auto &b : img) b = static_cast<uint8_t>(rng());
  using Triple = void (*)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, int32_t,
                          int32_t, int32_t);
  struct Case {
    const char *name;
    Triple fn;
    int y0, y1, u, v;  // byte offsets within the first group
  } cases[] = {{"YUYV", VS31AccessChannel_YC1YC2, 0, 2, 1, 3},
               {"UYVY", VS31AccessChannel_C1YC2Y, 1, 3, 0, 2},
               {"Y1VY0U", VS31AccessChannel_Y1VY0U, 2, 0, 3, 1},
               {"Y8U4V4", VS31AccessChannel_Y8C44, 0, 1, 8, 12}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t y[16 * 3], u[8 * 3], v[8 * 3];
    c.fn(img.data(), pitch, y, 16, u, 8, v, 8, w, h, 1);
    EXPECT_EQ(y[0], img[c.y0]);
    EXPECT_EQ(y[1], img[c.y1]);
    EXPECT_EQ(u[0], img[c.u]);
    EXPECT_EQ(v[0], img[c.v]);
    // Starts from zeros, so the store has to rebuild every pixel byte itself. Only the first 2 * w
    // bytes of a row are compared, because the padding is not transferred.
    std::vector<uint8_t> copy(img.size(), 0);
    c.fn(copy.data(), pitch, y, 16, u, 8, v, 8, w, h, 0);
    for (int r = 0; r < h; ++r)
      EXPECT_EQ(std::memcmp(copy.data() + r * pitch, img.data() + r * pitch, 2 * w), 0) << r;
  }
  uint8_t y[16 * 3];
  std::vector<uint8_t> before = img;
  VS31AccessLuminChannel_YUYV_Arm(img.data(), pitch, y, 16, w, h, 1);
  // Inverting changes every byte, whatever its value, so a luma byte that is not stored shows up.
  for (int i = 0; i < 16 * 3; ++i) y[i] = static_cast<uint8_t>(~y[i]);
  VS31AccessLuminChannel_YUYV_Arm(img.data(), pitch, y, 16, w, h, 0);
  // Luma sits at the even bytes of the first 32 in a row. The odd chroma bytes and the 4 padding
  // bytes must keep their old values.
  for (int i = 0; i < pitch * h; ++i)
    EXPECT_EQ(img[i], (i % pitch < 2 * w && i % 2 == 0) ? static_cast<uint8_t>(~before[i]) : before[i]) << i;
  // The strided transfer takes the same path for step 2, channel 0; a 4-byte element fails.
  uint8_t y2[16 * 3];
  // The image now holds the inverted luma, so this load must give back the inverted plane y.
  EXPECT_EQ(VS31AccessChannel(img.data(), pitch, y2, 16, w, h, 2, 0, 0x10, 1), 0);
  EXPECT_EQ(std::memcmp(y, y2, sizeof y), 0);
  EXPECT_EQ(VS31AccessChannel(img.data(), pitch, y2, 16, w, h, 2, 0, 0x40, 1), VS31_ERR_TYPE);
}

}  // namespace
