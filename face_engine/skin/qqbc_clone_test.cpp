// Seamless clone: the Q11 run solve against an exact rational solve (long runs included), the
// right-hand sides, and clones on a real photo: a template equal to the destination reproduces
// it, flat or textured; one with offset brightness keeps its gradients inside and meets the
// border; another patch against a slow per-run solve; regions without inside pixels, formats and
// the even column of YUYV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kit/vs31_colour.h"
#include "qqbc_internal.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;

// Exact solve of 2 f_k - f_(k-1) - f_(k+1) = d_k (f_(-1) = f_n = 0) by elimination in doubles.
std::vector<double> Exact(const std::vector<int> &d) {
  const int n = static_cast<int>(d.size());
  std::vector<double> c(n), e(n), f(n);
  for (int k = 0; k < n; ++k) {
    const double diag = 2.0 - (k ? c[k - 1] : 0.0);
    c[k] = 1.0 / diag;
    e[k] = (d[k] + (k ? e[k - 1] : 0.0)) / diag;
  }
  for (int k = n - 1; k >= 0; --k) f[k] = e[k] + (k + 1 < n ? c[k] * f[k + 1] : 0.0);
  return f;
}

TEST(QqbcClone, ThomasSolveMatchesAnExactSolveAlsoOnLongRuns) {
  std::mt19937 rng(9);
  for (int n : {1, 2, 3, 7, 50, 400, 5000}) {
    std::vector<int> d(n);
    std::vector<int16_t> d16(n);
    for (int i = 0; i < n; ++i) d[i] = static_cast<int>(rng() % 61) - 30, d16[i] = static_cast<int16_t>(d[i]);
    // Smooth content: a constant boundary of 200 at both ends of a long run.
    if (n == 5000) std::fill(d.begin(), d.end(), 0), d[0] = d[n - 1] = 200, d16.assign(n, 0), d16[0] = d16[n - 1] = 200;
    std::vector<int64_t> f(n);
    VS31Thomas_I(d16.data(), n, f.data());
    const std::vector<double> ref = Exact(d);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(f[i] / 2048.0, ref[i], 0.002 * n + 0.01) << n << " at " << i;
  }
}

// A YUYV image record over a vector.
QQBC_Image Record(int w, int h, std::vector<uint8_t> &px) {
  QQBC_Image r{};
  r.width = w, r.height = h, r.format = 6, r.pitches[0] = 2 * w, r.planes[0] = px.data();
  return r;
}

struct Scene {
  int w = 0, h = 0;
  std::vector<uint8_t> yuyv;
};

Scene Photo() {
  qvs_test::Portrait p = qvs_test::LoadPortrait("grace_hopper.json", 1);
  return Scene{p.width, p.height, p.yuyv};
}

// Clones `tpl` (tw x th YUYV) with a disc mask of value `inside` into a copy of the scene at (x, y).
int32_t Clone(MMemMgrHandle pool, Scene &s, std::vector<uint8_t> &tpl, int tw, int th, uint8_t inside, int x, int y,
              std::vector<uint8_t> *out, int mode = 0) {
  std::vector<uint8_t> mask(static_cast<size_t>(tw) * th, 0);
  for (int j = 0; j < th; ++j)
    for (int i = 0; i < tw; ++i) {
      const double dx = i - tw / 2.0 + 0.5, dy = j - th / 2.0 + 0.5;
      if (dx * dx + dy * dy < (tw / 2.0 - 2) * (th / 2.0 - 2)) mask[j * tw + i] = inside;
    }
  QQBC_Handle h = nullptr;
  EXPECT_EQ(QQBC_Create(pool, mode, &h), 0);
  QQBC_Image t = Record(tw, th, tpl);
  QQBC_Image m{};
  m.width = tw, m.height = th, m.format = 1, m.pitches[0] = tw, m.planes[0] = mask.data();
  EXPECT_EQ(QQBC_SetImgTemplate(h, &t), 0);
  EXPECT_EQ(QQBC_SetMskTemplate(h, &m), 0);
  out->assign(s.yuyv.size(), 0);
  QQBC_Image bg = Record(s.w, s.h, s.yuyv), dst = Record(s.w, s.h, *out);
  const int32_t rc = QQBC_Clone(h, &bg, x, y, &dst, 0, 0);
  QQBC_Release(h);
  return rc;
}

std::vector<uint8_t> Crop(const Scene &s, int x, int y, int w, int h) {
  std::vector<uint8_t> c(static_cast<size_t>(w) * h * 2);
  for (int j = 0; j < h; ++j) std::memcpy(&c[j * w * 2], &s.yuyv[((y + j) * s.w + x) * 2], w * 2);
  return c;
}

TEST(QqbcClone, TemplateEqualToTheDestinationReproducesIt) {
  Scene s = Photo();
  ASSERT_GT(s.w, 0);
  Pool pool(8 << 20);
  // A flat patch in the photo, then the same patch as template: byte-identical.
  const int x = 100, y = 100, tw = 40, th = 40;
  for (int j = -4; j < th + 4; ++j)
    for (int i = -4; i < tw + 4; ++i) {
      uint8_t *p = &s.yuyv[((y + j) * s.w + x + i) * 2];
      p[0] = 140, p[1] = (i & 1) ? 150 : 110;
    }
  std::vector<uint8_t> tpl = Crop(s, x, y, tw, th), out;
  for (int mode : {0, 1}) {
    ASSERT_EQ(Clone(pool.get(), s, tpl, tw, th, 128, x, y, &out, mode), 0);
    EXPECT_EQ(out, s.yuyv) << mode;
  }
  // Textured: the photo's own patch (eye, cheek, nose, mouth; small and two-level sizes) comes
  // back byte for byte, luma and chroma.
  s = Photo();
  const int places[4][3] = {{240, 300, 40}, {200, 240, 60}, {150, 200, 96}, {260, 380, 52}};
  for (const auto &p : places)
    for (int mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " size " << p[2] << " mode " << mode);
      tpl = Crop(s, p[0], p[1], p[2], p[2]);
      ASSERT_EQ(Clone(pool.get(), s, tpl, p[2], p[2], 128, p[0], p[1], &out, mode), 0);
      size_t changed = 0;
      for (size_t i = 0; i < out.size(); ++i) changed += out[i] != s.yuyv[i];
      EXPECT_EQ(changed, 0u);
    }
  EXPECT_TRUE(pool.AllFree());
}

TEST(QqbcClone, OffsetTemplateKeepsItsGradientsAndMeetsTheBorder) {
  Scene s = Photo();
  ASSERT_GT(s.w, 0);
  Pool pool(8 << 20);
  const int tw = 60, th = 60, x = 200, y = 240;
  // Template: the destination's own textured patch (cheek and nose), 40 levels brighter.
  std::vector<uint8_t> tpl = Crop(s, x, y, tw, th);
  for (size_t i = 0; i < tpl.size(); i += 2) tpl[i] = static_cast<uint8_t>(std::min(255, tpl[i] + 40));
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> out;
    ASSERT_EQ(Clone(pool.get(), s, tpl, tw, th, 128, x, y, &out, mode), 0);
    // Inside (away from the border): the template's differences survive.
    double lap_err = 0, lap_ref = 0, border = 0, inside_offset = 0;
    int n = 0, nb = 0;
    for (int j = 12; j < th - 12; ++j)
      for (int i = 12; i < tw - 12; i += 2) {
        auto o = [&](int a, int b) { return static_cast<double>(out[((y + b) * s.w + x + a) * 2]); };
        auto t = [&](int a, int b) { return static_cast<double>(tpl[(b * tw + a) * 2]); };
        const double lo = 4 * o(i, j) - o(i - 1, j) - o(i + 1, j) - o(i, j - 1) - o(i, j + 1);
        const double lt = 4 * t(i, j) - t(i - 1, j) - t(i + 1, j) - t(i, j - 1) - t(i, j + 1);
        lap_err += std::abs(lo - lt), lap_ref += std::abs(lt), ++n;
        inside_offset += o(i, j) - t(i, j);
      }
    // At the mask's edge the result meets the destination.
    for (int j = 0; j < th; ++j)
      for (int i = 0; i < tw; ++i) {
        const double dx = i - tw / 2.0 + 0.5, dy = j - th / 2.0 + 0.5, r = std::sqrt(dx * dx + dy * dy);
        if (r < tw / 2.0 - 4 || r > tw / 2.0 - 3) continue;
        const size_t k = ((y + j) * s.w + x + i) * 2;
        border += std::abs(out[k] - s.yuyv[k]), ++nb;
      }
    std::printf("Laplacian error %.2f of %.2f per pixel, border error %.2f, inside offset %.1f\n", lap_err / n,
                lap_ref / n, border / nb, inside_offset / n);
    EXPECT_LT(lap_err / n, 0.5 * lap_ref / n + 1.0);
    EXPECT_LT(border / nb, 1.0);  // one to two pixels inside the edge
    EXPECT_LT(inside_offset / n, -35.0);  // the brightness offset is taken out
    // The template's chroma equals the destination's: it comes back unchanged.
    int chroma = 0;
    for (int j = 0; j < th; ++j)
      for (int i = 0; i < tw; ++i) {
        const size_t k = ((y + j) * s.w + x + i) * 2 + 1;
        chroma = std::max(chroma, std::abs(out[k] - s.yuyv[k]));
      }
    EXPECT_EQ(chroma, 0);
    // Nothing outside the template's box changes.
    size_t outside = 0;
    for (int j = 0; j < s.h; ++j)
      for (int i = 0; i < s.w; ++i)
        if (i < x - 2 || i >= x + tw + 2 || j < y - 2 || j >= y + th + 2)
          outside += std::memcmp(&out[(j * s.w + i) * 2], &s.yuyv[(j * s.w + i) * 2], 2) != 0;
    EXPECT_EQ(outside, 0u);
    if (mode == 1) {
      qvs_test::WriteCrop("clone_before.png", s.yuyv, s.w, x - 20, y - 20, x + tw + 20, y + th + 20);
      qvs_test::WriteCrop("clone_after.png", out, s.w, x - 20, y - 20, x + tw + 20, y + th + 20);
    }
  }
  EXPECT_TRUE(pool.AllFree());
}

// The one-level clone's luma by the equations, in doubles: along every row run and every column
// run of inside pixels, f solves 2 f_k - f_(k-1) - f_(k+1) = 2 g_k - g_(k-1) - g_(k+1) with f at
// the run's two border pixels the destination's and g the template's (taken at the nearest
// template pixel off the template), so f - g is the straight line between the border
// differences; the column value rounded up, then the rounded mean with the row value.
std::vector<uint8_t> SlowClone(const Scene &s, const std::vector<uint8_t> &tpl, const std::vector<uint8_t> &mask,
                               int tw, int th, int x, int y) {
  auto T = [&](int i, int j) { return static_cast<double>(tpl[(std::clamp(j, 0, th - 1) * tw + std::clamp(i, 0, tw - 1)) * 2]); };
  auto D = [&](int i, int j) { return static_cast<double>(s.yuyv[((y + j) * s.w + x + i) * 2]); };
  auto in = [&](int i, int j) { return i >= 0 && j >= 0 && i < tw && j < th && mask[j * tw + i] >= 65 && mask[j * tw + i] <= 192; };
  std::vector<double> col(tw * th), row(tw * th);
  for (int pass = 0; pass < 2; ++pass)
    for (int line = 0; line < (pass ? th : tw); ++line)
      for (int k = 0; k < (pass ? tw : th); ++k) {
        auto at = [&](int q, int *i, int *j) { *i = pass ? q : line, *j = pass ? line : q; };
        int i, j;
        at(k, &i, &j);
        if (!in(i, j)) continue;
        int b = k;
        for (;; ++b) {
          int bi, bj;
          at(b, &bi, &bj);
          if (!in(bi, bj)) break;
        }
        int i0, j0, i1, j1;
        at(k - 1, &i0, &j0), at(b, &i1, &j1);
        const double lo = D(i0, j0) - T(i0, j0), hi = D(i1, j1) - T(i1, j1);
        for (int q = k; q < b; ++q) {
          at(q, &i, &j);
          (pass ? row : col)[j * tw + i] = T(i, j) + lo + (hi - lo) * (q - k + 1) / (b - k + 1);
        }
        k = b;
      }
  std::vector<uint8_t> out = s.yuyv;
  for (int j = 0; j < th; ++j)
    for (int i = 0; i < tw; ++i) {
      if (!in(i, j)) continue;
      // The solver's fixed point rounds up (its divisions truncate by less than 1/256).
      const int c = std::clamp(static_cast<int>(std::ceil(col[j * tw + i] - 1.0 / 256)), 0, 255);
      const int r = static_cast<int>(std::ceil(row[j * tw + i] - 1.0 / 256));
      out[((y + j) * s.w + x + i) * 2] = static_cast<uint8_t>(std::clamp((r + c + 1) >> 1, 0, 255));
    }
  return out;
}

TEST(QqbcClone, AnotherPatchMatchesASlowSolveAndKeepsItsDifferences) {
  Scene s = Photo();
  ASSERT_GT(s.w, 0);
  Pool pool(8 << 20);
  struct Case {
    int sx, sy, x, y, tw, th, offset;
  };
  // Template from one place (with a brightness offset), cloned onto another: cheek onto cheek,
  // forehead onto the nose, larger patches.
  const Case cases[] = {{200, 240, 240, 300, 40, 40, 25}, {180, 160, 220, 250, 48, 36, -30},
                        {240, 300, 204, 244, 44, 44, 0}, {150, 180, 220, 280, 64, 60, 15},
                        {120, 150, 200, 230, 104, 80, -10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " onto " << c.x << "," << c.y);
    std::vector<uint8_t> tpl = Crop(s, c.sx, c.sy, c.tw, c.th), out;
    for (size_t i = 0; i < tpl.size(); i += 2) tpl[i] = static_cast<uint8_t>(std::clamp(tpl[i] + c.offset, 0, 255));
    ASSERT_EQ(Clone(pool.get(), s, tpl, c.tw, c.th, 128, c.x, c.y, &out, 0), 0);
    std::vector<uint8_t> mask(static_cast<size_t>(c.tw) * c.th, 0);
    for (int j = 0; j < c.th; ++j)
      for (int i = 0; i < c.tw; ++i) {
        const double dx = i - c.tw / 2.0 + 0.5, dy = j - c.th / 2.0 + 0.5;
        if (dx * dx + dy * dy < (c.tw / 2.0 - 2) * (c.th / 2.0 - 2)) mask[j * c.tw + i] = 128;
      }
    const std::vector<uint8_t> want = SlowClone(s, tpl, mask, c.tw, c.th, c.x, c.y);
    int worst = 0, off = 0;
    size_t n = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
      const int d = std::abs(out[i] - want[i]);
      worst = std::max(worst, d), off += d != 0, n += want[i] != s.yuyv[i];
    }
    std::printf("slow solve: %d of %zu changed pixels differ, by at most %d\n", off, n, worst);
    EXPECT_LE(worst, 1);
    EXPECT_LE(off, 3) << n << " pixels changed";
    EXPECT_GT(n, static_cast<size_t>(c.tw * c.th / 2));
    if (c.tw == 104) {
      qvs_test::WriteCrop("clone_patch_before.png", s.yuyv, s.w, c.x - 20, c.y - 20, c.x + c.tw + 20, c.y + c.th + 20);
      qvs_test::WriteCrop("clone_patch_after.png", out, s.w, c.x - 20, c.y - 20, c.x + c.tw + 20, c.y + c.th + 20);
    }
  }
  EXPECT_TRUE(pool.AllFree());
}

TEST(QqbcClone, LineSolveWithAndWithoutAGuide) {
  Pool pool(1 << 20);
  // A 3 x 1 mask of inside pixels in a 5 x 3 block: one row run of 3, three column runs of 1.
  std::vector<uint8_t> m(3, 128);
  VS31Mask mask{};
  mask.data = m.data(), mask.width = 3, mask.height = 1, mask.pitch = 3, mask.rect = VS31Rect{0, 0, 3, 1};
  VS31LineSolve ls{};
  ASSERT_EQ(VS31AnalyseMsk(pool.get(), &mask, &ls), 0);
  const std::vector<uint8_t> start = {90, 80, 70, 60, 50, 100, 140, 110, 180, 120, 30, 40, 50, 60, 70};
  auto solve = [&](bool guided) {
    std::vector<uint8_t> b = start, g = start;
    VS31Block blk{b.data(), VS31_TYPE_U8, 5, 3, 5}, gb{g.data(), VS31_TYPE_U8, 5, 3, 5};
    EXPECT_EQ(VS31CGUsingThomas_I(pool.get(), &blk, &ls, 1, guided ? &gb : nullptr), 0);
    return b;
  };
  // Guided by the block itself: every equation holds already.
  EXPECT_EQ(solve(true), start);
  // Without a guide the border steps count as 0: d = (g0 - g1 + bl, 2 g1 - g0 - g2, g2 - g1 + br)
  // along the row and top + bottom for each single-pixel column.
  const std::vector<double> row = Exact({140 - 110 + 100, 2 * 110 - 140 - 180, 180 - 110 + 120});
  std::vector<uint8_t> want = start;
  for (int k = 0; k < 3; ++k) {
    const double colf = Exact({start[1 + k] + start[11 + k]})[0];
    const int c = static_cast<int>(std::ceil(colf - 1.0 / 256)), r = static_cast<int>(std::ceil(row[k] - 1.0 / 256));
    want[6 + k] = static_cast<uint8_t>(std::clamp((r + c + 1) >> 1, 0, 255));
  }
  EXPECT_EQ(solve(false), want);
  VS31ReleaseMskAnalyse(pool.get(), &ls);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QqbcClone, RegionsOfFiftyAreSolvedOnOneLevelInModeOne) {
  Scene s = Photo();
  ASSERT_GT(s.w, 0);
  Pool pool(8 << 20);
  // The disc of a 52 x 52 template spans 50 x 50 (one level in mode 1); 56 x 56 spans 54 (two).
  for (int tw : {52, 56}) {
    std::vector<uint8_t> tpl = Crop(s, 150, 180, tw, tw), one, two;
    for (size_t i = 0; i < tpl.size(); i += 2) tpl[i] = static_cast<uint8_t>(std::min(255, tpl[i] + 12));
    ASSERT_EQ(Clone(pool.get(), s, tpl, tw, tw, 128, 220, 280, &one, 0), 0);
    ASSERT_EQ(Clone(pool.get(), s, tpl, tw, tw, 128, 220, 280, &two, 1), 0);
    EXPECT_EQ(one == two, tw == 52) << tw;
  }
  // A region on the template's first row is found and pasted (mode 2).
  std::vector<uint8_t> tpl(8 * 8 * 2, 222), mask(8 * 8, 0), out(s.yuyv.size());
  for (int i = 2; i < 6; ++i) mask[i] = 128;
  QQBC_Handle h = nullptr;
  ASSERT_EQ(QQBC_Create(pool.get(), 2, &h), 0);
  QQBC_Image t = Record(8, 8, tpl), m{};
  m.width = 8, m.height = 8, m.format = 1, m.pitches[0] = 8, m.planes[0] = mask.data();
  QQBC_SetImgTemplate(h, &t);
  QQBC_SetMskTemplate(h, &m);
  QQBC_Image bg = Record(s.w, s.h, s.yuyv), dst = Record(s.w, s.h, out);
  ASSERT_EQ(QQBC_Clone(h, &bg, 100, 100, &dst, 0, 0), 0);
  EXPECT_EQ(out[(100 * s.w + 103) * 2], 222);
  QQBC_Release(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QqbcClone, RegionsWithoutInsidePixelsFormatsAndEvenColumns) {
  Scene s = Photo();
  ASSERT_GT(s.w, 0);
  Pool pool(8 << 20);
  std::vector<uint8_t> tpl(40 * 40 * 2, 200), out;
  // Mask bytes all below 65 or all above 192: no runs; the destination keeps the background.
  for (uint8_t v : {uint8_t{40}, uint8_t{230}}) {
    EXPECT_EQ(Clone(pool.get(), s, tpl, 40, 40, v, 100, 100, &out), -1201);
    EXPECT_EQ(out, s.yuyv);
  }
  // A single inside pixel in a flat area: the mean of its four neighbours, whatever the template.
  {
    Scene flat{64, 32, std::vector<uint8_t>(64 * 32 * 2, 100)};
    std::vector<uint8_t> one(8 * 8 * 2, 200), mask(8 * 8, 0), res;
    mask[3 * 8 + 4] = 128;
    QQBC_Handle h1 = nullptr;
    ASSERT_EQ(QQBC_Create(pool.get(), 0, &h1), 0);
    QQBC_Image t = Record(8, 8, one), m{};
    m.width = 8, m.height = 8, m.format = 1, m.pitches[0] = 8, m.planes[0] = mask.data();
    QQBC_SetImgTemplate(h1, &t);
    QQBC_SetMskTemplate(h1, &m);
    res.assign(flat.yuyv.size(), 0);
    QQBC_Image fb = Record(64, 32, flat.yuyv), fd = Record(64, 32, res);
    ASSERT_EQ(QQBC_Clone(h1, &fb, 20, 10, &fd, 0, 0), 0);
    EXPECT_EQ(res, flat.yuyv);
    QQBC_Release(h1);
  }
  // An empty mask: the background, result 0.
  EXPECT_EQ(Clone(pool.get(), s, tpl, 40, 40, 0, 100, 100, &out), 0);
  EXPECT_EQ(out, s.yuyv);
  // Mode 2 pastes without solving: the masked template luma as it is.
  EXPECT_EQ(Clone(pool.get(), s, tpl, 40, 40, 128, 100, 100, &out, 2), 0);
  EXPECT_EQ(out[((100 + 20) * s.w + 100 + 20) * 2], 200);
  // An odd x lands on the next even column.
  EXPECT_EQ(Clone(pool.get(), s, tpl, 40, 40, 128, 101, 100, &out, 2), 0);
  EXPECT_EQ(out[((100 + 20) * s.w + 102 + 2) * 2], 200);
  EXPECT_NE(out[((100 + 20) * s.w + 102 + 1) * 2], 200);
  // Null and mismatched records.
  QQBC_Handle h = nullptr;
  ASSERT_EQ(QQBC_Create(pool.get(), 0, &h), 0);
  QQBC_Image bg = Record(s.w, s.h, s.yuyv), small = Record(s.w / 2, s.h, out);
  EXPECT_EQ(QQBC_Clone(h, &bg, 0, 0, nullptr, 0, 0), -200);
  EXPECT_EQ(QQBC_Clone(nullptr, &bg, 0, 0, &bg, 0, 0), -200);
  EXPECT_EQ(QQBC_Clone(h, &bg, 0, 0, &small, 0, 0), -102);
  EXPECT_EQ(QQBC_SetImgTemplate(nullptr, &bg), -200);
  QQBC_Release(h);
  const QCF_Version *v = QQBC_GetVersion();
  EXPECT_EQ(v->codebase, 2);
  EXPECT_EQ(v->build, 4);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QqbcClone, YuvWithVBeforeUTransfersItsChroma) {
  // A 4 x 4 YUV420 image with V before U: load and save channel 1 (U) and 2 (V).
  std::vector<uint8_t> y(16, 100), vu = {10, 20, 30, 40, 50, 60, 70, 80};  // V, U pairs; 2 rows x 2
  VS31Img img{};
  img.width = 4, img.height = 4, img.format = VS31_FMT_YUV420VU;
  img.planes[0] = y.data(), img.planes[1] = vu.data(), img.pitches[0] = 4, img.pitches[1] = 4;
  std::vector<uint8_t> b(16);
  VS31Block blk{b.data(), VS31_TYPE_U8, 4, 4, 4};
  ASSERT_EQ(VS31ImgLoadChannel(&img, 0, 0, &blk, 1), 0);
  EXPECT_EQ(b[0], 20);
  EXPECT_EQ(b[1], 20);
  EXPECT_EQ(b[2], 40);
  EXPECT_EQ(b[3 * 4 + 3], 80);
  ASSERT_EQ(VS31ImgLoadChannel(&img, 0, 0, &blk, 2), 0);
  EXPECT_EQ(b[0], 10);
  b[2] = 99;
  ASSERT_EQ(VS31ImgSaveChannel(&img, 0, 0, &blk, 0, 0, 4, 4, 2), 0);
  EXPECT_EQ(vu[2], 99);
  EXPECT_EQ(vu[3], 40);
}

}  // namespace
