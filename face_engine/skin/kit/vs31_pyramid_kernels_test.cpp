// Pyramid kernels: worked values and edges, and every word-wise kernel against the per-pixel
// one on random blocks at every buffer alignment and many ranges. The word-wise expand
// truncates where the per-pixel one rounds: those pixels are checked against the truncating
// formula.
#include "vs31_pyramid_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kit_test_util.h"

namespace {

// A buffer whose first element sits `shift` bytes past a 4-byte boundary.
struct Buf {
  std::vector<uint8_t> storage;
  uint8_t *p;
  Buf(size_t n, int shift, uint8_t fill = 0) : storage(n + 16, fill) {
    uintptr_t a = reinterpret_cast<uintptr_t>(storage.data());
    p = storage.data() + ((4 - (a & 3)) & 3) + shift;
  }
};

// Brute-force reduce by the stated weights.
int RefReduce(const std::vector<uint8_t> &f, int fw, int fh, int x, int y, int x1, int y1) {
  auto taps = [](int c, int n, int last, bool edge, int *pos, int *wt) {
    if (c == 0) return pos[0] = 0, pos[1] = std::min(1, n - 1), wt[0] = wt[1] = 1, 2;
    if (edge && c == last) return pos[0] = 2 * c - 1, pos[1] = 2 * c, wt[0] = wt[1] = 1, 2;
    return pos[0] = 2 * c - 1, pos[1] = 2 * c, pos[2] = 2 * c + 1, wt[0] = 1, wt[1] = 2, wt[2] = 1, 3;
  };
  int cp[3], cw[3], rp[3], rw[3];
  const int nc = taps(x, fw, x1 - 1, 2 * x1 > fw, cp, cw), nr = taps(y, fh, y1 - 1, 2 * y1 > fh, rp, rw);
  int sum = 0, total = 0;
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) sum += rw[r] * cw[c] * f[rp[r] * fw + cp[c]], total += rw[r] * cw[c];
  return (sum + total / 2) / total;
}

TEST(Vs31PyramidKernels, ReduceEdgesAndConstants) {
  std::mt19937 rng(1);
  for (int n : {5, 6, 7, 12, 13}) {
    std::vector<uint8_t> f(n * n);
    for (auto &v : f) v = static_cast<uint8_t>(rng());
    const int m = (n + 1) / 2;
    std::vector<uint8_t> c(m * m, 0);
    ASSERT_EQ(VS31ReduceBlock(nullptr, f.data(), n, n, n, 0, m, 0, m, c.data(), m, 0x10), 0);
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) ASSERT_EQ(c[y * m + x], RefReduce(f, n, n, x, y, m, m)) << n << ": " << x << "," << y;
    std::vector<uint8_t> k(n * n, 77);
    ASSERT_EQ(VS31ReduceBlock(nullptr, k.data(), n, n, n, 0, m, 0, m, c.data(), m, 0x10), 0);
    for (uint8_t v : c) ASSERT_EQ(v, 77);
  }
  // 6 x 6: the last column uses the full kernel (fine column 5 exists); 5 x 5 the two-column rule.
  std::vector<uint8_t> f6(36, 0);
  for (int y = 0; y < 6; ++y) f6[y * 6 + 5] = 160;
  std::vector<uint8_t> c3(9);
  VS31ReduceBlock(nullptr, f6.data(), 6, 6, 6, 0, 3, 0, 3, c3.data(), 3, 0x10);
  EXPECT_EQ(c3[1 * 3 + 2], (160 * 4 + 8) >> 4);
  // Other formats and empty ranges write nothing.
  std::vector<uint8_t> c0(9, 5);
  VS31ReduceBlock(nullptr, f6.data(), 6, 6, 6, 0, 3, 0, 3, c0.data(), 3, 0x110);
  VS31ReduceBlock(nullptr, f6.data(), 6, 6, 6, 2, 2, 0, 3, c0.data(), 3, 0x10);
  for (uint8_t v : c0) EXPECT_EQ(v, 5);
}

TEST(Vs31PyramidKernels, ExpandAnalysisSynthesisValues) {
  // 2 x 2 into 4 x 4: row 3 repeats row 2.
  const uint8_t s[4] = {10, 20, 30, 41};
  uint8_t f[16];
  VS31ExpandBlock(f, 4, 0, 4, 0, 4, s, 2, 2, 2, 0x10);
  const uint8_t want[16] = {10, 15, 20, 20, 20, 25, 31, 31, 30, 36, 41, 41, 30, 36, 41, 41};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f[i], want[i]) << i;
  // Saturating details: 255 over 0 stores 127; -128 over 50 rebuilds 0.
  const uint8_t zero[4] = {0, 0, 0, 0}, fifty[4] = {50, 50, 50, 50};
  uint8_t a[16];
  std::fill(a, a + 16, 255);
  VS31AnalysisBlock(nullptr, a, 4, 0, 4, 0, 4, zero, 2, 2, 2, 0x10);
  EXPECT_EQ(static_cast<int8_t>(a[5]), 127);
  std::fill(a, a + 16, static_cast<uint8_t>(-128));
  VS31SynthesisBlock(nullptr, a, 4, 0, 4, 0, 4, fifty, 2, 2, 2, 0x10);
  EXPECT_EQ(a[5], 0);
}

struct Range {
  int x0, x1, y0, y1;
};

// Random coarse blocks and ranges inside twice their size; every alignment of both buffers.
template <typename Check>
void ForRandomBlocks(uint32_t seed, Check check) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 120; ++trial) {
    const int cw = pick(1, 30), ch = pick(1, 12);
    const int fw = 2 * cw + 1, fh = 2 * ch + 1;
    Range r{pick(0, 2 * cw - 1), 0, pick(0, 2 * ch - 1), 0};
    r.x1 = pick(r.x0 + 1, 2 * cw), r.y1 = pick(r.y0 + 1, 2 * ch);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
    std::vector<uint8_t> coarse(cw * ch), fine(fw * fh);
    for (auto &v : coarse) v = static_cast<uint8_t>(rng());
    for (auto &v : fine) v = static_cast<uint8_t>(rng());
    // Smooth fine content half the time, so that the details rarely saturate.
    if (trial % 2)
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) fine[y * fw + x] = static_cast<uint8_t>(coarse[std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1)] + pick(-20, 20));
    for (int fs = 0; fs < 4; ++fs)
      for (int cs = 0; cs < 4; cs += 3) check(trial, fs, cs, cw, ch, fw, fh, r, coarse, fine);
  }
}

TEST(Vs31PyramidKernels, WordWiseEqualsPerPixel) {
  ForRandomBlocks(5, [](int trial, int fs, int cs, int cw, int ch, int fw, int fh, const Range &r,
                        const std::vector<uint8_t> &coarse, const std::vector<uint8_t> &fine) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " shifts " << fs << "," << cs << " coarse " << cw << "x"
                                      << ch << " range " << r.x0 << "-" << r.x1 << " x " << r.y0 << "-" << r.y1);
    const int cp = cw + 3, fp = fw + 5;
    Buf c(cp * ch, cs), f1(fp * fh, fs), f2(fp * fh, fs);
    for (int y = 0; y < ch; ++y) std::copy(coarse.begin() + y * cw, coarse.begin() + (y + 1) * cw, c.p + y * cp);
    auto load_fine = [&] {
      for (int y = 0; y < fh; ++y) {
        std::copy(fine.begin() + y * fw, fine.begin() + (y + 1) * fw, f1.p + y * fp);
        std::copy(fine.begin() + y * fw, fine.begin() + (y + 1) * fw, f2.p + y * fp);
      }
    };
    auto same = [&](const char *what) {
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fp; ++x)
          ASSERT_EQ(f1.p[y * fp + x], f2.p[y * fp + x]) << what << " at " << x << "," << y;
    };
    load_fine();
    VS31AnalysisBlock_U8_C(f1.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    VS31AnalysisBlock_U8_Arm(f2.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    same("analysis");
    VS31SynthesisBlock_U8_C(f1.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    VS31SynthesisBlock_U8_Arm(f2.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    same("synthesis");

    // Reduce of the fine block into a coarse range (2 x1 <= fine width + 1).
    const int fwr = fw - fs % 2;
    const int rx1 = std::min(r.x1, (fwr + 1) / 2), ry1 = std::min(r.y1, (fh + 1) / 2);
    const int rx0 = std::min(r.x0, rx1 - 1), ry0 = std::min(r.y0, ry1 - 1);
    const int op = (fw + 1) / 2 + 4;
    Buf o1(op * fh, cs), o2(op * fh, cs);
    VS31ReduceBlock_U8_C(f1.p, fp, fwr, fh, rx0, rx1, ry0, ry1, o1.p, op);
    VS31ReduceBlock_U8_Arm(f1.p, fp, fwr, fh, rx0, rx1, ry0, ry1, o2.p, op);
    for (int i = 0; i < op * fh; ++i) ASSERT_EQ(o1.p[i], o2.p[i]) << "reduce at " << i % op << "," << i / op;
  });
}

TEST(Vs31PyramidKernels, AnalysisThenSynthesisRebuildsTheFineBlock) {
  ForRandomBlocks(9, [](int trial, int fs, int, int cw, int ch, int fw, int, const Range &r,
                        const std::vector<uint8_t> &coarse, const std::vector<uint8_t> &fine) {
    if (trial % 2 == 0 || fs) return;
    std::vector<uint8_t> f = fine;
    VS31AnalysisBlock(nullptr, f.data(), fw, r.x0, r.x1, r.y0, r.y1, coarse.data(), cw, cw, ch, 0x10);
    bool saturated = false;
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        const int8_t d = static_cast<int8_t>(f[y * fw + x]);
        saturated |= d == 127 || d == -128;
      }
    VS31SynthesisBlock(nullptr, f.data(), fw, r.x0, r.x1, r.y0, r.y1, coarse.data(), cw, cw, ch, 0x10);
    if (saturated) return;
    // The last odd row at the bottom edge repeats the row above instead.
    const int rows = r.y1 == 2 * ch && r.y1 - 1 > r.y0 ? r.y1 - 1 : r.y1;
    for (int y = r.y0; y < rows; ++y)
      for (int x = r.x0; x < r.x1; ++x) ASSERT_EQ(f[y * fw + x], fine[y * fw + x]) << trial << ": " << x << "," << y;
  });
}

TEST(Vs31PyramidKernels, WordWiseExpandTruncatesInItsInterior) {
  ForRandomBlocks(13, [](int trial, int fs, int cs, int cw, int ch, int fw, int fh, const Range &r,
                         const std::vector<uint8_t> &coarse, const std::vector<uint8_t> &) {
    const int cp = cw + 3, fp = fw + 5;
    Buf c(cp * ch, cs), f1(fp * fh, fs, 9), f2(fp * fh, fs, 9);
    for (int y = 0; y < ch; ++y) std::copy(coarse.begin() + y * cw, coarse.begin() + (y + 1) * cw, c.p + y * cp);
    VS31ExpandBlock_U8_C(f1.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    VS31ExpandBlock_U8_Arm(f2.p, fp, r.x0, r.x1, r.y0, r.y1, c.p, cp, cw, ch);
    // The word-wise part: row pairs from y0 rounded up to even, groups of eight columns from x0
    // rounded up to a multiple of 8, both short of the last coarse row and column; chosen by
    // position, so the shifts change nothing.
    const bool copy = (r.y1 & ~1) == 2 * ch && r.y1 - 1 > r.y0;
    const int yc = copy ? r.y1 - 1 : r.y1;
    const int ya = (r.y0 + 1) & ~1, yb = std::min(yc, 2 * ch - 2) & ~1;
    const int xa = (r.x0 + 7) & ~7, xb = std::min(r.x1, 2 * cw - 2) & ~7;
    auto s = [&](int i, int j) { return int(coarse[j * cw + i]); };
    for (int Y = 0; Y < fh; ++Y)
      for (int X = 0; X < fp; ++X) {
        const uint8_t got = f2.p[Y * fp + X];
        if (Y >= ya && Y < yb && X >= xa && X < xb) {
          const int i = X / 2, j = Y / 2;
          int e = s(i, j);
          if (X % 2 && Y % 2 == 0) e = (s(i, j) + s(i + 1, j)) >> 1;
          if (X % 2 == 0 && Y % 2) e = (s(i, j) + s(i, j + 1)) >> 1;
          if (X % 2 && Y % 2) e = (((s(i, j) + s(i, j + 1)) >> 1) + ((s(i + 1, j) + s(i + 1, j + 1)) >> 1)) >> 1;
          ASSERT_EQ(got, e) << "trial " << trial << " word-wise " << X << "," << Y;
        } else {
          ASSERT_EQ(got, f1.p[Y * fp + X]) << "trial " << trial << " per-pixel " << X << "," << Y;
        }
      }
  });
}

TEST(Vs31PyramidKernels, BlockFormsMatchTheKernels) {
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(3);
  // A fine bordered block over a 20 x 14 level and its coarse level.
  VS31BorderBlock fb{}, cb{};
  const VS31Border fborder{0, 0, 0, 0};
  const VS31Size fsize{20, 14}, csize{10, 7};
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &fb, 0x10, &fborder, &fsize, 20, 14), 0);
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &cb, 0x10, &fborder, &csize, 10, 7), 0);
  for (int i = 0; i < fb.pitch * fb.height; ++i) fb.data[i] = static_cast<uint8_t>(rng());
  ASSERT_EQ(VS31CB_Reduce(pool.get(), &fb, &cb, 0), 0);
  std::vector<uint8_t> want(10 * 7);
  VS31ReduceBlock_U8_C(fb.data, fb.pitch, 20, 14, 0, 10, 0, 7, want.data(), 10);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(cb.data[y * cb.pitch + x], want[y * 10 + x]);
  std::vector<uint8_t> fine(20 * 14);
  VS31ExpandBlock_U8_Arm(fine.data(), 20, 0, 20, 0, 14, cb.data, cb.pitch, 10, 7);
  ASSERT_EQ(VS31CB_Expand(&cb, &fb, 0), 0);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(fb.data[y * fb.pitch + x], fine[y * 20 + x]);
  VS31CB_Release(pool.get(), &fb);
  VS31CB_Release(pool.get(), &cb);
}

}  // namespace

namespace {

// Packed luma reduce: constant luma gives the constant whatever the chroma; a ramp against the
// stated taps; the masked expansions' thresholds and blend.
TEST(Vs31PyramidLuma, ReduceAndMaskedExpand) {
  kit_test::Pool pool(1 << 20);
  const int w = 14, h = 9, pitch = 2 * w;
  std::vector<uint8_t> yuyv(pitch * h), y1vy0u(pitch * h);
  std::mt19937 rng(4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(rng());
      yuyv[y * pitch + 2 * x] = v;                                              // Y at 2x
      yuyv[y * pitch + 2 * x + 1] = static_cast<uint8_t>(rng());                // chroma
      y1vy0u[y * pitch + 4 * (x / 2) + (x % 2 ? 0 : 2)] = v;                    // Y0 at 2, Y1 at 0
      y1vy0u[y * pitch + 4 * (x / 2) + (x % 2 ? 1 : 3)] = static_cast<uint8_t>(rng());
    }
  auto Y = [&](int x, int y) { return int(yuyv[std::clamp(y, 0, h - 1) * pitch + 2 * std::clamp(x, 0, w - 1)]); };
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> a(cw * ch), b(cw * ch);
  VS31ReduceYBlock_YUYV(yuyv.data(), pitch, w, h, 0, cw, 0, ch, a.data(), cw);
  VS31ReduceYBlock_Y1VY0U(y1vy0u.data(), pitch, w, h, 0, cw, 0, ch, b.data(), cw);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      auto taps = [&](int r, int left) { return Y(left, r) + 2 * Y(2 * x, r) + Y(2 * x + 1, r); };
      const int up = y == 0 ? 2 * y : 2 * y - 1;
      const int l1 = x == 0 ? 0 : 2 * x - 1, l2 = x == 0 ? 0 : 2 * x - 2;
      const int want1 = (taps(up, l1) + 2 * taps(2 * y, l1) + taps(2 * y + 1, l1) + 8) >> 4;
      const int want2 = (taps(up, l2) + 2 * taps(2 * y, l2) + taps(2 * y + 1, l2) + 8) >> 4;
      ASSERT_EQ(a[y * cw + x], want1) << "YUYV " << x << "," << y;
      ASSERT_EQ(b[y * cw + x], want2) << "Y1VY0U " << x << "," << y;
    }
  // Constant luma.
  for (int i = 0; i < pitch * h; i += 2) yuyv[i] = 90;
  VS31ReduceYBlock_YUYV(yuyv.data(), pitch, w, h, 0, cw, 0, ch, a.data(), cw);
  for (uint8_t v : a) EXPECT_EQ(v, 90);
  // The bordered-block entry mirror-fills around the level; other formats give -101.
  VS31Img img{w, h, VS31_FMT_YUYV, pitch, yuyv.data(), {}, {}};
  VS31BorderBlock blk{};
  const VS31Border border{2, 2, 2, 2};
  const VS31Size size{cw, ch};
  ASSERT_EQ(VS31CB_Init_Ex(pool.get(), &blk, 0x10, &border, &size, cw, ch), 0);
  EXPECT_EQ(VS31ReduceYBlock(pool.get(), &blk, &img), 0);
  EXPECT_EQ(blk.data[0], 90);
  img.format = VS31_FMT_UYVY;
  EXPECT_EQ(VS31ReduceYBlock(pool.get(), &blk, &img), VS31_ERR_FORMAT);

  // Planar cells of 4 x 4 over an expansion of 100: m 5 keeps, 250 copies, 128 blends 200 to 150.
  std::vector<uint8_t> coarse(8 * 4, 100), plane(16 * 4, 200);
  const uint8_t mask[4] = {5, 250, 128, 0};
  VS31ExpandBlockByMask(plane.data(), 16, 0, 16, 0, 4, coarse.data(), 8, 8, 4, mask, 4, 4, 4);
  EXPECT_EQ(plane[0], 200);
  EXPECT_EQ(plane[4], 100);
  EXPECT_EQ(plane[3 * 16 + 9], 150);
  EXPECT_EQ(plane[12], 200);
  // YUYV groups: the mask byte of the nearest cell centre; m <= 1 keeps; chroma is untouched.
  std::vector<uint8_t> packed(2 * 16 * 4, 200);
  const uint8_t pmask[10] = {1, 128, 128, 128, 128, 1, 128, 128, 128, 128};  // cell rows 0 and 1
  VS31ExpandYBlock_YUYV(packed.data(), 32, 0, 16, 0, 4, coarse.data(), 8, 8, 4, pmask, 5, 4, 4);
  EXPECT_EQ(packed[0], 200);   // X 0: mask column (0 + 2) / 4 = 0
  EXPECT_EQ(packed[4], 150);   // X 2: column 1
  EXPECT_EQ(packed[5], 200);   // chroma
  VS31CB_Release(pool.get(), &blk);
}

}  // namespace
