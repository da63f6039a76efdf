// The fast row kernels against the plain references, byte for byte: every length around the
// group size, every start offset within a vector, random and saturating inputs, and the whole
// conversions over odd sizes and padded pitches.
#include "pixel_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixel_format.h"
#include "vs31_simd.h"

namespace {

using namespace pixel_rows;

// Random bytes, with every fourth run of 48 taken from {0, 255} only, which drives the chroma
// and the colour sums into their clamps.
std::vector<uint8_t> RowsTestBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i / 48) % 4 == 3 ? ((rng() & 1) ? 255 : 0) : rng());
  return v;
}

// Runs `fast`, then the reference over what it left, and compares with the reference alone.
// Spare bytes after the output catch writes past the end.
template <class Fast, class Plain>
void RowsExpectSame(const char *what, Fast fast, Plain plain, int32_t in_per_pair, int32_t out_per_pair) {
  for (int32_t pairs = 0; pairs <= 37; ++pairs)
    for (int32_t offset = 0; offset < 16; ++offset) {
      SCOPED_TRACE(std::string(what) + " pairs " + std::to_string(pairs) + " offset " + std::to_string(offset));
      const std::vector<uint8_t> in = RowsTestBytes(size_t(offset + in_per_pair * pairs + 16), 7 * pairs + offset);
      std::vector<uint8_t> want(size_t(out_per_pair * pairs + 16 + offset), 0xA5), got = want;
      plain(in.data() + offset, pairs, want.data() + offset);
      const int32_t done = fast(in.data() + offset, pairs, got.data() + offset);
      ASSERT_GE(done, 0);
      ASSERT_LE(done, pairs);
      if (vs31simd::UseSsse3()) {
        EXPECT_EQ(done, pairs / 4 * 4);
      }
      plain(in.data() + offset + in_per_pair * done, pairs - done, got.data() + offset + out_per_pair * done);
      ASSERT_EQ(got, want);
    }
}

TEST(PixelRows, FastToYUYVMatchesTheReference) {
  RowsExpectSame("RGB24", RowToYUYVFast<0, 1, 2>, RowToYUYVPlain<0, 1, 2, 3>, 6, 4);
  RowsExpectSame("BGR24", RowToYUYVFast<2, 1, 0>, RowToYUYVPlain<2, 1, 0, 3>, 6, 4);
}

TEST(PixelRows, FastFromYUYVMatchesTheReference) {
  RowsExpectSame("RGB24", RowFromYUYVFast<0, 1, 2>, RowFromYUYVPlain<0, 1, 2, -1, 3>, 4, 6);
  RowsExpectSame("BGR24", RowFromYUYVFast<2, 1, 0>, RowFromYUYVPlain<2, 1, 0, -1, 3>, 4, 6);
}

TEST(PixelRows, FastI420RowPairMatchesTheReference) {
  for (int32_t w = 0; w <= 50; w += 2)
    for (int32_t offset = 0; offset < 16; ++offset) {
      SCOPED_TRACE("width " + std::to_string(w) + " offset " + std::to_string(offset));
      const int32_t pitch = 3 * w + 5;  // rows not a whole number of groups apart
      const std::vector<uint8_t> in = RowsTestBytes(size_t(offset + 2 * pitch + 16), 31 * w + offset);
      const uint8_t *row0 = in.data() + offset, *row1 = row0 + pitch;
      // Planes side by side with spare bytes after each: y0, y1, u, v.
      const size_t lw = size_t(w) + 16, cw = size_t(w / 2) + 16;
      std::vector<uint8_t> want(2 * lw + 2 * cw, 0xA5), got = want;
      auto planes = [&](std::vector<uint8_t> &b) {
        return std::vector<uint8_t *>{b.data(), b.data() + lw, b.data() + 2 * lw, b.data() + 2 * lw + cw};
      };
      const auto pw = planes(want), pg = planes(got);
      RowPairToI420Plain<0, 1, 2, 3>(row0, row1, w, pw[0], pw[1], pw[2], pw[3]);
      const int32_t x = RowPairToI420Fast<0, 1, 2>(row0, row1, w, pg[0], pg[1], pg[2], pg[3]);
      ASSERT_GE(x, 0);
      ASSERT_LE(x, w);
      ASSERT_EQ(x % 2, 0);
      if (vs31simd::UseSsse3()) {
        EXPECT_EQ(x, w / 8 * 8);
      }
      RowPairToI420Plain<0, 1, 2, 3>(row0 + 3 * x, row1 + 3 * x, w - x, pg[0] + x, pg[1] + x, pg[2] + x / 2,
                                     pg[3] + x / 2);
      ASSERT_EQ(got, want);
    }
}

// The whole-image conversions over odd sizes and padded pitches against row loops of the
// references.
TEST(PixelRows, WholeImagesMatchTheReferenceRows) {
  const int32_t sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {8, 2}, {9, 9}, {16, 4}, {33, 7}, {64, 6}, {101, 3}};
  for (const auto &s : sizes) {
    const int32_t w = s[0], h = s[1], pitch = Pitch24(w) + 4;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::vector<uint8_t> rgb = RowsTestBytes(size_t(pitch) * h + 16, uint32_t(w * 100 + h));
    std::vector<uint8_t> want(size_t(2) * w * h + 8, 0x5A), got = want;
    for (int32_t y = 0; y < h; ++y) RowToYUYVPlain<0, 1, 2, 3>(rgb.data() + y * pitch, w / 2, want.data() + y * 2 * w);
    RGB24ToYUYV(rgb.data(), w, h, pitch, got.data());
    EXPECT_EQ(got, want) << "RGB24ToYUYV";

    std::vector<uint8_t> back_want(size_t(pitch) * h + 8, 0x5A), back_got = back_want;
    for (int32_t y = 0; y < h; ++y)
      RowFromYUYVPlain<2, 1, 0, -1, 3>(want.data() + y * 2 * w, w / 2, back_want.data() + y * pitch);
    YUYVToBGR24(want.data(), w, h, back_got.data(), pitch);
    EXPECT_EQ(back_got, back_want) << "YUYVToBGR24";

    const int32_t ew = w & ~1, eh = h & ~1;
    std::vector<uint8_t> i420_want(size_t(ew) * eh * 3 / 2 + 8, 0x5A), i420_got = i420_want;
    for (int32_t y = 0; y < eh; y += 2) {
      uint8_t *yp = i420_want.data() + size_t(y) * ew, *up = i420_want.data() + size_t(ew) * eh + (y / 2) * (ew / 2);
      RowPairToI420Plain<0, 1, 2, 3>(rgb.data() + y * pitch, rgb.data() + (y + 1) * pitch, ew, yp, yp + ew, up,
                                     up + size_t(ew) * eh / 4);
    }
    RGB24ToI420(rgb.data(), i420_got.data(), w, h, pitch);
    EXPECT_EQ(i420_got, i420_want) << "RGB24ToI420";
    // The same planes written as two bands of row pairs.
    std::vector<uint8_t> banded(i420_want.size(), 0x5A);
    uint8_t *by = banded.data(), *bu = by + size_t(ew) * eh, *bv = bu + size_t(ew) * eh / 4;
    const int32_t split = eh / 4 * 2;
    RGB24ToI420Planes(rgb.data(), w, split, pitch, by, bu, bv);
    RGB24ToI420Planes(rgb.data() + split * pitch, w, eh - split, pitch, by + size_t(split) * ew,
                      bu + size_t(split / 2) * (ew / 2), bv + size_t(split / 2) * (ew / 2));
    EXPECT_EQ(banded, i420_want) << "RGB24ToI420Planes in two bands";
  }
}

}  // namespace
