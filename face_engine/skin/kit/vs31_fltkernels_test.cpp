// Block filter kernels: every word-wise kernel against its sample-by-sample form on random
// blocks at all four byte alignments; the reciprocal image-from-sums kernels against the exact
// quotient, which they may undershoot by one; and the worked edge cases.
#include "vs31_fltkernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vs31_simd.h"

namespace {

// A 24 x 24 sample area whose sample (0, 0) sits `shift` bytes past a 4-byte boundary, with the
// window under test starting at (8, 8) so that every kernel may read around it.
struct Area {
  // The pitch is a multiple of 4, so each row of a block has the same alignment to 4 bytes as its
  // first row, and one shift sets the alignment of the whole block.
  static constexpr int kPitch = 36;
  std::vector<uint8_t> storage;
  uint8_t *base;
  Area(std::mt19937 &rng, int shift, int spread) : storage(kPitch * 26 + 16) {
    uintptr_t a = reinterpret_cast<uintptr_t>(storage.data());
    // The first term rounds up to the next multiple of 4 and is 0 when the storage already starts
    // on one: an address ending in binary 01 gives (4 - 1) & 3 = 3. With shift at most 3, base
    // lies at most 6 bytes in, which the 16 spare bytes of the storage cover.
    base = storage.data() + ((4 - (a & 3)) & 3) + shift;
    const int centre = static_cast<int>(rng() & 0xFF);
    for (auto &v : storage) {
      // A spread of 256 or more draws each byte freely; a smaller one stays within centre +-
      // spread, and 0 makes the area constant because rng() % 1 is 0.
      const int r = spread >= 256 ? static_cast<int>(rng() & 0xFF)
                                  : centre + static_cast<int>(rng() % (2 * spread + 1)) - spread;
      // The cast wraps rather than clamps: centre 254 plus 3 is stored as 1, so an area with a
      // small spread can still hold large steps when its centre lies near 0 or 255.
      v = static_cast<uint8_t>(r);
    }
  }
  uint8_t *at(int x, int y) { return base + y * kPitch + x; }
};

// Scales a plain SAD as the H and V kernels do. The largest SAD, 64 * 255 = 16320, squares to
// 266342400, which fits in an int.
int Square(int sad) { return (sad * sad) >> 6; }

// Distances and quarter differences: flat-ish (small spread) and wild blocks, both sample kinds.
TEST(Vs31FltKernels, DistancesMatchPortableFormsAtEveryAlignment) {
  // A fixed seed makes the blocks the same on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (int shift = 0; shift < 4; ++shift)
    for (int spread : {0, 3, 40, 256})
      for (int rep = 0; rep < 20; ++rep) {
        // The second block's alignment moves with rep while sx moves the first one. As 4 and 5
        // share no factor, the 20 repetitions meet each pair of rep & 3 and rep % 5 once, which
        // covers all relative alignments.
        Area a(rng, shift, spread), b(rng, (shift + rep) & 3, spread);
        const int sx = rep % 5, sy = rep % 3;
        const uint8_t *pa = a.at(8 + sx, 8), *pb = b.at(8, 8 + sy);
        EXPECT_EQ(VS31DiffAbsSum_B8_U8_Arm(pa, Area::kPitch, pb, Area::kPitch),
                  VS31DiffAbsSum_U8_C(pa, Area::kPitch, pb, Area::kPitch));
        EXPECT_EQ(VS31DiffAbsSum_B8_I8_Arm(pa, Area::kPitch, pb, Area::kPitch),
                  VS31DiffAbsSum_I8_C(pa, Area::kPitch, pb, Area::kPitch));
        EXPECT_EQ(VS31DiffAbsSum(pa, Area::kPitch, pb, Area::kPitch, 0x10),
                  VS31DiffAbsSum_U8_C(pa, Area::kPitch, pb, Area::kPitch));
        // 0x20 is neither of the two sample formats, so the dispatcher has to answer 0 even though
        // the blocks differ.
        EXPECT_EQ(VS31DiffAbsSum(pa, Area::kPitch, pb, Area::kPitch, 0x20), 0);
        for (int sg = 0; sg < 2; ++sg) {
          EXPECT_EQ(VS31QtrDiffAbsSum_B8(pa, Area::kPitch, pb, Area::kPitch, sg ? 0x110 : 0x10),
                    VS31QtrDiffAbsSum_B8_C(pa, Area::kPitch, pb, Area::kPitch, sg));
          // Directional kernels: results against the window shifted by each offset.
          using Dir = void (*)(const uint8_t *, int32_t, int32_t *, int32_t *);
          struct Case {
            Dir fn;
            int dx1, dy1, dx2, dy2;
            bool squared;
          };
          // The offsets stand in the order of the kernel's two outputs, first then second;
          // swapping a pair would compare each result with the opposite direction. The flag marks
          // the kernels that return SAD^2 >> 6 instead of the plain SAD.
          const Case cases[] = {
              {sg ? VS31DiffAbsSum_H8_I8_Arm : VS31DiffAbsSum_H8_U8_Arm, -1, 0, 1, 0, true},
              {sg ? VS31DiffAbsSum_V8_I8_Arm : VS31DiffAbsSum_V8_U8_Arm, 0, -1, 0, 1, true},
              {sg ? VS31DiffAbsSum_DL8_I8_Arm : VS31DiffAbsSum_DL8_U8_Arm, -1, -1, 1, 1, false},
              {sg ? VS31DiffAbsSum_DR8_I8_Arm : VS31DiffAbsSum_DR8_U8_Arm, 1, -1, -1, 1, false},
          };
          for (const Case &c : cases) {
            // No distance is negative, so an output the kernel fails to write stays at -1 and
            // cannot match.
            int32_t f = -1, s = -1;
            c.fn(pa, Area::kPitch, &f, &s);
            int e1 = VS31DiffAbsSumShift8_C(pa, Area::kPitch, c.dx1, c.dy1, sg);
            int e2 = VS31DiffAbsSumShift8_C(pa, Area::kPitch, c.dx2, c.dy2, sg);
            // The comma keeps both assignments under the if; a semicolon there would square the
            // second value for the diagonal kernels too.
            if (c.squared) e1 = Square(e1), e2 = Square(e2);
            EXPECT_EQ(f, e1) << c.dx1 << "," << c.dy1 << " shift " << shift;
            EXPECT_EQ(s, e2) << c.dx2 << "," << c.dy2 << " shift " << shift;
          }
        }
      }
}

// The SSE2 SAD of 1 to 8 rows against the sample-by-sample sum, both sample kinds, every start
// offset of both blocks within 16 bytes, flat and wild blocks and the 0 / 255 extremes.
TEST(Vs31FltKernels, FastRowSadsMatchTheSampleSums) {
#if VS31_HAVE_X86_SIMD
  std::mt19937 rng(82);
  for (int spread : {3, 300})
    for (int oa = 0; oa < 16; ++oa)
      for (int ob = 0; ob < 16; ob += 3) {
        Area a(rng, 0, spread), b(rng, 0, spread);
        // At the last offset both areas are overwritten, whatever the spread. Unsigned samples are
        // then 255 apart, 16320 over 8 rows, while signed ones compare 0 with -1 and give only 64.
        if (oa == 15) std::memset(a.storage.data(), 0, a.storage.size()), std::memset(b.storage.data(), 255, b.storage.size());
        // The kernel takes rows in pairs and an odd last row by itself: 1 row runs only the
        // single-row step, 8 rows only the pair loop, and 7 rows both.
        for (int rows = 1; rows <= 8; ++rows)
          for (int sg = 0; sg < 2; ++sg) {
            const uint8_t *pa = a.at(oa, 8), *pb = b.at(ob, 8);
            int want = 0;
            for (int y = 0; y < rows; ++y)
              for (int x = 0; x < 8; ++x) {
                const int va = sg ? int(int8_t(pa[y * Area::kPitch + x])) : pa[y * Area::kPitch + x];
                const int vb = sg ? int(int8_t(pb[y * Area::kPitch + x])) : pb[y * Area::kPitch + x];
                want += std::abs(va - vb);
              }
            // The kernel is called directly, without asking VS31FastDistancesOn, so the setting
            // that turns the fast paths off does not bypass this check. It returns the plain sum,
            // hence no squaring here.
            EXPECT_EQ(VS31Sad8Rows_Sse2(pa, Area::kPitch, pb, Area::kPitch, rows, sg), want)
                << "spread " << spread << " offsets " << oa << "," << ob << " rows " << rows << " signed " << sg;
          }
      }
#else
  // The kernel is declared for other processors but defined only under the same condition, so the
  // calls must be compiled out with it.
  GTEST_SKIP() << "no SSE2 form on this processor";
#endif
}

TEST(Vs31FltKernels, DistanceEdgeCases) {
  std::mt19937 rng(3);
  Area a(rng, 1, 256);
  EXPECT_EQ(VS31DiffAbsSum(a.at(8, 8), Area::kPitch, a.at(8, 8), Area::kPitch, 0x110), 0);
  // With all quarters at 0 the largest does not exceed 32 times the smallest, so the formula
  // applies and gives 0 * 1 / 2 = 0, not the 0x7FFFFFFF of the next case.
  EXPECT_EQ(VS31QtrDiffAbsSum_B8(a.at(8, 8), Area::kPitch, a.at(8, 8), Area::kPitch, 0x10), 0);
  // One quarter differs, the others are identical: mn = 0 < mx.
  std::vector<uint8_t> b(64), c(64);
  for (int i = 0; i < 64; ++i) b[i] = c[i] = static_cast<uint8_t>(rng());
  // Flipping this one bit changes the sample by exactly 16, up or down, without wrapping, whatever
  // the random value was. The first quarter gets 16 and the other three stay at 0.
  c[0] ^= 0x10;
  EXPECT_EQ(VS31QtrDiffAbsSum_B8(b.data(), 8, c.data(), 8, 0x10), 0x7FFFFFFF);
  // Every quarter 16 samples apart by 16: 256 each, sum 1024 -> 16384, times 257 / 514.
  for (int i = 0; i < 64; ++i) b[i] = 100, c[i] = 116;
  EXPECT_EQ(VS31QtrDiffAbsSum_B8(b.data(), 8, c.data(), 8, 0x10), 8192);
  // A quarter 33 times another's distance.
  for (int i = 0; i < 64; ++i) c[i] = static_cast<uint8_t>(100 + ((i % 8) < 4 && i < 32 ? 33 : 1));
  EXPECT_EQ(VS31QtrDiffAbsSum_B8(b.data(), 8, c.data(), 8, 0x10), 0x7FFFFFFF);
  // Signed samples subtract as signed values: -128 against 127 is 255 apart.
  for (int i = 0; i < 64; ++i) b[i] = 0x80, c[i] = 0x7F;
  EXPECT_EQ(VS31DiffAbsSum(b.data(), 8, c.data(), 8, 0x110), (64 * 255) * (64 * 255) >> 6);
  // The same bytes read as unsigned are 128 and 127, 1 apart, so the SAD is 64 and the result 64,
  // against 4161600 for the signed reading.
  EXPECT_EQ(VS31DiffAbsSum(b.data(), 8, c.data(), 8, 0x10), 64 * 64 >> 6);
}

TEST(Vs31FltKernels, SumsMatchPortableFormsAndWiden) {
  std::mt19937 rng(11);
  for (int shift = 0; shift < 4; ++shift)
    for (int bs : {4, 8}) {
      std::vector<uint16_t> w16(64, 0), r16(64, 0);
      std::vector<uint32_t> w32(64, 0), r32(64, 0);
      std::vector<int16_t> i16(64, 0);
      std::vector<int32_t> i32(64, 0);
      // Sixteen candidates of weight up to 16 keep the 16-bit lanes below 65536.
      int total = 0;
      // Eight rounds add two weights of at most 16 each, 256 in all, so an unsigned lane reaches
      // at most 256 * 255 = 65280.
      for (int k = 0; k < 8; ++k) {
        Area a(rng, shift, 256), b(rng, 3 - shift, 256);
        const int wa = 1 + static_cast<int>(rng() % 16), wb = 1 + static_cast<int>(rng() % 16);
        total += wa + wb;
        VS31TwoWeightSum_U8_U16(w16.data(), a.at(8, 8), Area::kPitch, wa, b.at(9, 8), Area::kPitch, wb, bs);
        VS31TwoWeightSum_U8_U16_C(r16.data(), a.at(8, 8), Area::kPitch, wa, b.at(9, 8), Area::kPitch, wb, bs);
        VS31OneWeightSum_U8_U32(w32.data(), a.at(8, 8), Area::kPitch, wa, bs);
        VS31OneWeightSum_U8_U32_C(r32.data(), a.at(8, 8), Area::kPitch, wa, bs);
        VS31OneWeightSum_I8_I16(i16.data(), a.at(8, 8), Area::kPitch, wa, bs);
        VS31OneWeightSum_I8_I32(i32.data(), a.at(8, 8), Area::kPitch, wa, bs);
      }
      // All 64 lanes are compared even for 4 x 4 blocks, where only the first 16 are in use, so a
      // kernel that writes past its block shows up as a difference.
      ASSERT_EQ(w16, r16) << "two-weight, bs " << bs << " shift " << shift;
      ASSERT_EQ(w32, r32) << "32-bit, bs " << bs << " shift " << shift;
      // The signed sums take only the first weight, at most 128 in all, so they stay within
      // -16384..16256 and the cast loses nothing.
      for (int i = 0; i < bs * bs; ++i) EXPECT_EQ(i16[i], static_cast<int16_t>(i32[i]));
      Area c(rng, shift, 256);
      std::vector<uint16_t> one(64, 0), one_ref(64, 0);
      VS31OneWeightSum_U8_U16(one.data(), c.at(8, 8), Area::kPitch, 16, bs);
      VS31OneWeightSum_U8_U16_C(one_ref.data(), c.at(8, 8), Area::kPitch, 16, bs);
      ASSERT_EQ(one, one_ref);
      // Widening keeps every value; the signed widening of the 16-bit signed sums equals the
      // 32-bit sums while those fit in 16 bits.
      std::vector<uint32_t> wide(64);
      // The 64 lanes of 16 bits fill the first half of the buffer. Widening in place has to run
      // from the last lane down, since lane i lands on the bytes of lanes 2i and 2i + 1, which
      // must have been read by then.
      std::memcpy(wide.data(), w16.data(), 128);
      _UpBitsU16_32(wide.data(), bs * bs);
      for (int i = 0; i < bs * bs; ++i) EXPECT_EQ(wide[i], w16[i]);
      std::vector<int32_t> swide(64);
      std::memcpy(swide.data(), i16.data(), 128);
      _UpBitsI16_32(swide.data(), bs * bs);
      for (int i = 0; i < bs * bs; ++i) EXPECT_EQ(swide[i], i16[i]);
      (void)total;
    }
  std::vector<uint32_t> ones(16);
  // 32 bytes are sixteen lanes of 0xFFFF in the first half of the buffer. The same bits must widen
  // to 65535 here and to -1 in the signed case below.
  std::memset(ones.data(), 0xFF, 32);
  _UpBitsU16_32(ones.data(), 16);
  for (uint32_t v : ones) EXPECT_EQ(v, 65535u);
  std::vector<int32_t> sones(16);
  std::memset(sones.data(), 0xFF, 32);
  _UpBitsI16_32(sones.data(), 16);
  for (int32_t v : sones) EXPECT_EQ(v, -1);
}

// The reciprocal kernels come out at the exact result or at the result of a quotient one lower.
TEST(Vs31FltKernels, ImageFromSumsReciprocalWithinOneOfExact) {
  std::mt19937 rng(5);
  int below = 0;
  for (int shift = 0; shift < 4; ++shift)
    for (int bs : {4, 8})
      for (int rep = 0; rep < 40; ++rep) {
        Area o(rng, shift, 256);
        // At most 16 candidates of weight 16 make w_sum at most 256. The largest lane, 65280, plus
        // the rounding term 128 is 65408 and still fits in 16 bits. At least one candidate keeps
        // w_sum from being 0 in the division.
        const int n = 1 + static_cast<int>(rng() % 16);
        std::vector<uint16_t> s16(64, 0);
        std::vector<uint32_t> s32(64, 0);
        int w_sum = 0;
        for (int k = 0; k < n; ++k) {
          Area c(rng, (shift + k) & 3, 256);
          const int w = 1 + static_cast<int>(rng() % 16);
          w_sum += w;
          VS31OneWeightSum_U8_U16(s16.data(), c.at(8, 8), Area::kPitch, w, bs);
          VS31OneWeightSum_U8_U32(s32.data(), c.at(8, 8), Area::kPitch, w, bs);
        }
        // Both ends are drawn: d = 0 gives the filtered value alone, d = 256 the unfiltered sample
        // alone.
        const int d = static_cast<int>(rng() % 257);
        uint8_t fast[64], exact[64];
        VS31ImgFromSum_U8_U16(o.at(8, 8), Area::kPitch, w_sum, d, bs, fast, 8, s16.data());
        VS31ImgFromSum_U8_U32(o.at(8, 8), Area::kPitch, w_sum, d, bs, exact, 8, s32.data());
        for (int y = 0; y < bs; ++y)
          for (int x = 0; x < bs; ++x) {
            // The sums are packed with pitch bs, while both outputs are written with pitch 8 for
            // either block size, so the two indices differ for 4 x 4 blocks.
            const int a = (static_cast<int>(s32[y * bs + x]) + w_sum / 2) / w_sum;
            const int ov = o.at(8, 8)[y * Area::kPitch + x];
            // The blend of a quotient one lower. For w_sum 1 and sum 200 the reciprocal gives (200
            // * 65535) >> 16 = 199. A large d can hide the difference: with a = 100, ov = 100 and
            // d = 128 both quotients blend to 100.
            const int lower = (((a - 1) << 8) + (ov - (a - 1)) * d + 128) >> 8;
            const int f = fast[y * 8 + x], e = exact[y * 8 + x];
            ASSERT_TRUE(f == e || f == lower) << "w " << w_sum << " d " << d << " got " << f << " exact " << e;
            below += f != e;
          }
      }
  // Without this the test would also pass if the two kernels agreed everywhere, and the tolerance
  // above would go unexercised.
  EXPECT_GT(below, 0);  // the undershoot does occur
  // Only the unfiltered block at weight 16 with d = 0 gives the block back.
  std::mt19937 r2(9);
  Area o(r2, 2, 256);
  std::vector<uint16_t> s16(64, 0);
  VS31OneWeightSum_U8_U16(s16.data(), o.at(8, 8), Area::kPitch, 16, 8);
  uint8_t out[64];
  // The reciprocal loses nothing at weight 16: (16 o + 8) * 4095 = 65536 o + 32760 - 16 o, and the
  // remainder stays between 0 and 65535 for o up to 255, so the shift returns o itself.
  VS31ImgFromSum_U8_U16(o.at(8, 8), Area::kPitch, 16, 0, 8, out, 8, s16.data());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], o.at(8, 8)[y * Area::kPitch + x]);
  // Signed sums: exact division and clamp to -128..127.
  std::vector<int32_t> si(16, 16 * -128);
  uint8_t sout[16], sorig[16];
  std::memset(sorig, 0x7F, 16);
  // The result is 0 whether -2040 / 16 is taken as -128 or as -127: the blends are (-32768 + 255 *
  // 128 + 128) >> 8 = 0 and (-32512 + 254 * 128 + 128) >> 8 = 0.
  VS31ImgFromSum_I8_I32(sorig, 4, 16, 128, 4, sout, 4, si.data());
  for (uint8_t v : sout) EXPECT_EQ(static_cast<int8_t>(v), 0);  // half way between -128 and 127
}

TEST(Vs31FltKernels, MeanVarianceExpansionAndTemporalBlend) {
  std::mt19937 rng(13);
  for (int shift = 0; shift < 4; ++shift)
    for (int rep = 0; rep < 20; ++rep) {
      Area a(rng, shift, rep % 2 ? 256 : 10);
      int32_t s1, v1, s2, v2;
      VS31GetMeanAndVar_B8_U8_Arm(a.at(8, 8), Area::kPitch, &s1, &v1);
      VS31GetMeanAndVar_B8_U8_C(a.at(8, 8), Area::kPitch, &s2, &v2);
      EXPECT_EQ(s1, s2);
      EXPECT_EQ(v1, v2);
      const int d = static_cast<int>(rng() % 257);
      Area x(rng, shift, 256);
      Area y = x;
      // The copied struct has its own storage, but its base still points into x. Without this line
      // both kernels would blend into x, and y.storage would keep its old contents. The blend
      // reads its destination, so both must start out equal.
      y.base = y.storage.data() + (x.base - x.storage.data());
      VS31Expand_88_U8_Arm(a.at(4, 4), Area::kPitch, x.at(8, 8), Area::kPitch, d);
      VS31Expand_88_U8_C(a.at(4, 4), Area::kPitch, y.at(8, 8), Area::kPitch, d);
      // Comparing the whole storage, not just the 8 x 8 window, also catches a write outside the
      // block by one of the two forms.
      ASSERT_EQ(x.storage, y.storage) << "expansion blend, shift " << shift;
      for (int sg = 0; sg < 2; ++sg) {
        Area cur(rng, shift, 256), ref(rng, 3 - shift, 256);
        // D is at least 1 because it divides, and t runs from 0 to D inclusive. So f spans 0,
        // which keeps cur, to 1 << 17, which gives ref; t << 17 stays below 2^31 for D up to 5000.
        const int D = 1 + static_cast<int>(rng() % 5000), t = static_cast<int>(rng() % (D + 1));
        uint8_t w[64], c[64];
        (sg ? VS31MMSE_B8_I8_Arm : VS31MMSE_B8_U8_Arm)(cur.at(8, 8), Area::kPitch, ref.at(8, 8), Area::kPitch, w, 8,
                                                        D, t);
        VS31MMSE_B8_C(cur.at(8, 8), Area::kPitch, ref.at(8, 8), Area::kPitch, c, 8, D, t, sg);
        ASSERT_EQ(std::memcmp(w, c, 64), 0);
        // The result lies between current and reference.
        for (int i = 0; i < 64; ++i) {
          auto val = [&](uint8_t v) { return sg ? static_cast<int>(static_cast<int8_t>(v)) : static_cast<int>(v); };
          const int cv = val(cur.at(8, 8)[(i / 8) * Area::kPitch + i % 8]);
          const int rv = val(ref.at(8, 8)[(i / 8) * Area::kPitch + i % 8]);
          EXPECT_GE(val(w[i]), std::min(cv, rv));
          EXPECT_LE(val(w[i]), std::max(cv, rv));
        }
      }
    }
  // d = 0 on a constant coarse block gives the constant; d = 256 leaves the destination.
  uint8_t coarse[5 * 5], dst[64];
  std::memset(coarse, 77, sizeof coarse);
  std::memset(dst, 200, sizeof dst);
  // The d = 256 case has to come first, since the d = 0 call replaces the 200s it checks for.
  VS31Expand_88_U8_Arm(coarse, 5, dst, 8, 256);
  for (uint8_t v : dst) EXPECT_EQ(v, 200);
  VS31Expand_88_U8_Arm(coarse, 5, dst, 8, 0);
  for (uint8_t v : dst) EXPECT_EQ(v, 77);
}

TEST(Vs31FltKernels, BlockCopyAndRectangle) {
  uint8_t src[4 * 12], dst[4 * 12];
  // The values run from 1 to 48, so no source byte equals the cleared destination and each copied
  // byte can be told from an untouched one.
  for (int i = 0; i < 48; ++i) src[i] = static_cast<uint8_t>(i + 1);
  std::memset(dst, 0, sizeof dst);
  EXPECT_EQ(VS31CpyBlk_U8_to_U8_Arm(dst, 12, src, 12, 3, 4), 0);
  for (uint8_t v : dst) EXPECT_EQ(v, 0);
  // A width of 10 copies 10 / 4 = 2 words, so bytes 8 and 9 of a row stay 0, as does the fourth
  // row.
  EXPECT_EQ(VS31CpyBlk_U8_to_U8_Arm(dst, 12, src, 12, 10, 3), 0);  // two whole words per row
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(dst[y * 12 + x], (y < 3 && x < 8) ? src[y * 12 + x] : 0) << x << "," << y;
  // The fifth word lies past the four-word record and must keep its 5.
  int32_t rect[5] = {1, 2, 3, 4, 5};
  VS31SetRectExt(rect, -9);
  EXPECT_EQ(rect[0], -9);
  EXPECT_EQ(rect[3], -9);
  EXPECT_EQ(rect[4], 5);
}

}  // namespace
