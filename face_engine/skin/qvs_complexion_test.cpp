// Skin complexion: the per-sample formulas against a slow transcription and the worked values,
// brightening and foundation on a real portrait in the fast-path and per-pixel layouts, and the
// stripe seams, which must match one pass over the whole mask wherever the mask is inside skin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kit/vs31_base.h"
#include "kit/vs31_colour.h"
#include "qvs_retouch.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

// Slow transcription: shifts written as floor divisions.
int FloorDiv(long long a, long long b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }
// Plain division stands in for the shifts where the operands cannot be negative. The foundation
// product can be negative and goes through FloorDiv, because -1 / 32768 is 0 in C++ while the
// shift gives -1.
int RefLuma(int y, int m, int b, int f, int yt) {
  const int a = m * b / 256;
  if (a > 0) {
    const int q = y * a / 256;
    y = std::min(255, (256 * q + (256 - q) * y) / 256);
  }
  const int k = m * f / 256;
  if (k > 0) {
    const long long prod = static_cast<long long>(120 - std::abs(y - yt)) * ((k * y / 256) * (yt - y));
    y = std::clamp(y + FloorDiv(prod, 32768), 0, 255);
  }
  return y;
}
int RefChroma(int c, int w, int f, int ct) {
  int p = w * f;
  // The test is on the undivided product, as in the code under test: 99 stays 99 and 100 becomes
  // 1.
  if (p >= 100) p = p / 100;
  return std::clamp(c + FloorDiv(static_cast<long long>(ct - c) * (120 - std::abs(c - ct)) * p, 32768), 0, 255);
}

TEST(QvsComplexion, StrengthsAndSampleFormulas) {
  struct Level {
    int level, b, f;
  };
  // The rows sit on both sides of each switch: the foundation starts between levels 15 and 16, and
  // the brightening cap is reached between 133 and 134.
  for (const Level c : {Level{0, 0, 0}, Level{15, 28, 0}, Level{16, 30, 21}, Level{30, 57, 23}, Level{50, 96, 30},
                        Level{100, 192, 60}, Level{133, 255, 90}, Level{134, 256, 91}}) {
    EXPECT_EQ(VS31ComplexionBright(c.level), c.b) << c.level;
    EXPECT_EQ(VS31ComplexionFoundation(c.level), c.f) << c.level;
  }
  // Worked values.
  EXPECT_EQ(VS31ComplexionLuma(128, 255, 192, 0, 200), 175);
  // k = (255 * 60) >> 8 = 59 and (59 * 100) >> 8 = 23, so the step is (20 * 23 * 100) >> 15 = 1.
  EXPECT_EQ(VS31ComplexionLuma(100, 255, 0, 60, 200), 101);
  // The product 15300 becomes 153, and (50 * 70 * 153) >> 15 = 16 is added to 100.
  EXPECT_EQ(VS31ComplexionChroma(100, 255, 60, 150), 116);
  // Black stays black with both effects on, since each is scaled by the sample itself.
  EXPECT_EQ(VS31ComplexionLuma(0, 255, 192, 60, 200), 0);
  // Far from the target the chroma is pushed away; a small product is not divided by 100.
  EXPECT_EQ(VS31ComplexionChroma(10, 255, 60, 150), RefChroma(10, 255, 60, 150));
  // The distance of 140 makes the closeness factor -20: (140 * -20 * 153) >> 15 = -14, which takes
  // 10 below zero, and the clamp returns 0.
  EXPECT_LT(VS31ComplexionChroma(10, 255, 60, 150), 10);
  // Weight 1 times strength 60 is under 100 and stays 60, so the expected value is 100 + 6 = 106.
  EXPECT_EQ(VS31ComplexionChroma(100, 1, 60, 150), 100 + (50 * 70 * 60 >> 15));
  // Steps of 3 include both ends, 0 and 255. In the chroma check y serves as the sample and m as
  // the weight.
  for (int y = 0; y < 256; y += 3)
    for (int m : {0, 1, 77, 128, 255})
      for (int b : {0, 57, 192, 256})
        for (int f : {0, 21, 60, 91})
          for (int t : {16, 120, 235}) {
            ASSERT_EQ(VS31ComplexionLuma(y, m, b, f, t), RefLuma(y, m, b, f, t)) << y << " " << m << " " << b << " " << f;
            ASSERT_EQ(VS31ComplexionChroma(y, m, f, t), RefChroma(y, m, f, t)) << y << " " << m << " " << f;
          }
}

struct Measure {
  // Sums while the pixels are walked, turned into means before Under returns; n counts pixel
  // pairs, not pixels.
  double luma = 0, u = 0, v = 0;
  int64_t n = 0;
};

// Means under mask values of 200 and more.
Measure Under(const std::vector<uint8_t> &yuyv, int w, int h, const VS31Mask &m, int s) {
  Measure r;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      // Looks up the mask at the pair's left pixel without interpolation, and skips pairs beyond
      // the mask so that the read stays inside it.
      if (x / s >= m.width || y / s >= m.height || m.data[(y / s) * m.pitch + x / s] < 200) continue;
      const uint8_t *p = yuyv.data() + static_cast<size_t>(y) * w * 2 + x * 2;
      r.luma += p[0] + p[2], r.u += p[1], r.v += p[3], ++r.n;
    }
  // Each pair adds two luma samples but one U and one V, hence the extra 2.0. The floor of 1
  // avoids dividing by zero when no pair qualifies.
  r.luma /= 2.0 * std::max<int64_t>(r.n, 1), r.u /= std::max<int64_t>(r.n, 1), r.v /= std::max<int64_t>(r.n, 1);
  return r;
}

// Runs the public step on one detected mask at several levels, and checks direction of change
// under strong mask values and no change at all away from the mask.
TEST(QvsComplexion, RealPortraitBrightensAndTakesTheFoundationUnderTheMaskOnly) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  ASSERT_EQ(QVS_SkinMaskDetect(st.h, nullptr, nullptr, nullptr), 0);
  const VS31Mask &mask = st.h->skinMask;
  const int s = st.h->maskScale;
  VS31Mask whole = mask;
  // The box is wanted for the whole mask, so the copy gets a full rectangle and the handle's own
  // mask keeps its rectangle.
  whole.rect = VS31Rect{0, 0, mask.width, mask.height};
  VS31Rect box;
  VS31MaskValidRect(&box, &whole, 0);
  const Measure before = Under(p.yuyv, p.width, p.height, mask, s);
  uint32_t target;
  // The target is found with the same conversion the step uses, so the distances below are
  // measured in the same U and V.
  VS31RGB2YUV(0xEFD7AB, &target);
  const int ut = (target >> 8) & 0xFF, vt = target & 0xFF;
  struct Case {
    int bright, foundation;
  };
  for (const Case c : {Case{100, 0}, Case{0, 100}, Case{30, 50}, Case{0, 15}}) {
    // Packs both levels into one number for the failure message: 30 and 50 show as 30050.
    SCOPED_TRACE(c.bright * 1000 + c.foundation);
    // The step edits this buffer in place, so without a fresh copy each case would build on the
    // result of the one before.
    pixels = p.yuyv;
    ASSERT_EQ(QVS_SetSkinComplexionLevel(st.h, c.bright, c.foundation), 0);
    ASSERT_EQ(QVS_SkinComplexion(st.h, &st.image, &st.image), 0);
    // Foundation level 15 maps to strength 0, so with no brightening the picture must come back
    // byte for byte.
    if (c.bright == 0 && c.foundation <= 15) {
      EXPECT_EQ(pixels, p.yuyv);
      continue;
    }
    const Measure after = Under(pixels, p.width, p.height, mask, s);
    std::printf("bright %d foundation %d: luma %.1f -> %.1f, U %.1f -> %.1f, V %.1f -> %.1f (target %d, %d)\n",
                c.bright, c.foundation, before.luma, after.luma, before.u, after.u, before.v, after.v, ut, vt);
    if (c.bright > 0) {
      EXPECT_GT(after.luma, before.luma + 5);
    }
    if (c.foundation > 0) {
      // Both chroma means must come closer to the target by more than one step, so rounding alone
      // cannot pass.
      EXPECT_LT(std::abs(after.u - ut), std::abs(before.u - ut) - 1);
      EXPECT_LT(std::abs(after.v - vt), std::abs(before.v - vt) - 1);
    }
    // Outside the mask's box, grown by one mask pixel for the interpolation, nothing changes.
    size_t outside = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const int mx = x / s, my = y / s;
        if (mx >= box.left - 1 && mx <= box.right && my >= box.top - 1 && my <= box.bottom) continue;
        const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
        // Compares the luma byte and the chroma byte next to it, so a change to either counts.
        outside += pixels[i] != p.yuyv[i] || pixels[i + 1] != p.yuyv[i + 1];
      }
    EXPECT_EQ(outside, 0u);
    qvs_test::WriteCrop("complexion_" + std::to_string(c.bright) + "_" + std::to_string(c.foundation) + ".png", pixels,
                        p.width, box.left * s, box.top * s, box.right * s, box.bottom * s);
  }
  qvs_test::WriteCrop("complexion_before.png", p.yuyv, p.width, box.left * s, box.top * s, box.right * s, box.bottom * s);
  // A destination record other than the source: refused, nothing written.
  std::vector<uint8_t> other = p.yuyv;
  // Same size and content but its own buffer, so the two records differ in their bytes.
  QVS_Image other_rec = qvs_test::YuyvRecord(p.width, p.height, other);
  pixels = p.yuyv;
  EXPECT_EQ(QVS_SkinComplexion(st.h, &st.image, &other_rec), QVS_ERR_PARAM);
  EXPECT_EQ(pixels, p.yuyv);
  EXPECT_EQ(other, p.yuyv);
}

// Runs the striped step on one copy of the picture and a single pass over the whole mask on
// another, then compares them where box edges cannot play a part.
TEST(QvsComplexion, StripeSeamsMatchOnePassInsideTheSkin) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  ASSERT_EQ(QVS_SkinMaskDetect(st.h, nullptr, nullptr, nullptr), 0);
  const VS31Mask &mask = st.h->skinMask;
  const int s = st.h->maskScale;
  QVS_SetSkinComplexionLevel(st.h, 100, 100);
  ASSERT_EQ(QVS_SkinComplexion(st.h, &st.image, &st.image), 0);
  std::vector<uint8_t> single = p.yuyv;
  VS31Img img = QvsInterior(qvs_test::YuyvRecord(p.width, p.height, single));
  VS31Mask whole = mask;
  whole.rect = VS31Rect{0, 0, mask.width, mask.height};
  // The strengths must come from the same levels set on the handle above, 100 and 100, or the two
  // runs would differ everywhere.
  ASSERT_EQ(VS31SkinBeautyByMaskEx(pool.get(), &img, &img, &whole, s, VS31ComplexionBright(100), 0,
                                   VS31ComplexionFoundation(100), kQvsFoundationColor),
            0);
  // Pixels whose mask neighbourhood is all skin are interpolated alike in both runs.
  const int q = mask.height / 4;
  size_t compared = 0, differ = 0, seam_rows = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int mx = x / s, my = y / s;
      // Leaves room for the neighbourhood below, which reads from one sample before to two after.
      if (mx < 1 || my < 1 || mx + 2 >= mask.width || my + 2 >= mask.height) continue;
      bool inside = true;
      // Spans 4 by 4 samples, one more on each side than the 2 by 2 block the interpolation reads.
      for (int dy = -1; dy <= 2; ++dy)
        for (int dx = -1; dx <= 2; ++dx) inside &= mask.data[(my + dy) * mask.pitch + mx + dx] != 0;
      if (!inside) continue;
      ++compared;
      // Picks pixels on the last mask row of a stripe: with q = 30 these are mask rows 29, 59, 89
      // and so on. q has to follow kStripes, or this counts the wrong rows.
      seam_rows += (my + 1) % q == 0;
      const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
      differ += pixels[i] != single[i] || pixels[i + 1] != single[i + 1];
    }
  // The two lower bounds make sure that enough pixels, seam rows among them, were compared; with
  // none, the zero difference would mean nothing.
  EXPECT_GT(compared, 10000u);
  EXPECT_GT(seam_rows, 100u);
  EXPECT_EQ(differ, 0u);
}

TEST(QvsComplexion, FastAndPerPixelLayoutsBrightenAlike) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  ASSERT_EQ(QVS_SkinMaskDetect(st.h, nullptr, nullptr, nullptr), 0);
  const VS31Mask &mask = st.h->skinMask;
  const int s = st.h->maskScale;
  // With the foundation off, chroma has no part in the result and comparing luma is enough.
  QVS_SetSkinComplexionLevel(st.h, 100, 0);
  ASSERT_EQ(QVS_SkinComplexion(st.h, &st.image, &st.image), 0);
  // The same step on other layouts of the same picture: the luma changes agree with the YUYV
  // result within the interpolation's rounding.
  std::vector<uint8_t> bgr_pixels(static_cast<size_t>(p.width) * p.height * 3);
  // One BGR copy is the common source for the layouts below, taken from the untouched picture and
  // not from the brightened one.
  VS31YUYVIMG2BGR(p.yuyv.data(), p.width * 2, bgr_pixels.data(), p.width * 3, p.width, p.height);
  VS31Img bgr{};
  bgr.width = p.width, bgr.height = p.height, bgr.format = VS31_FMT_BGR, bgr.pitch = p.width * 3;
  bgr.data = bgr_pixels.data();
  for (uint32_t code : {QVS_FMT_YUV420PLANAR, QVS_FMT_YUV422PLANAR, QVS_FMT_YUV420LP, QVS_FMT_YUV422LP,
                        QVS_FMT_YUV444PLANAR, QVS_FMT_YUV420VU}) {
    SCOPED_TRACE(code);
    QVS_Image rec{};
    ASSERT_EQ(QVS_ImgCreate(pool.get(), &rec, p.width, p.height, code), 0);
    VS31Img kit = QvsInterior(rec);
    ASSERT_EQ(VS31ImgChunky2Plannar(&kit), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&bgr, &kit), 0);
    // Luma after conversion and before the step. The round trip through BGR can shift values, so
    // changes are measured from here and not from the YUYV picture.
    std::vector<uint8_t> luma0(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) std::memcpy(&luma0[y * p.width], kit.planes[0] + y * kit.pitches[0], p.width);
    // The record must point at the same planes as kit, since the step runs on rec and the results
    // are read through kit.
    rec.planes[0] = kit.planes[0], rec.planes[1] = kit.planes[1], rec.planes[2] = kit.planes[2];
    for (int i = 0; i < 3; ++i) rec.pitches[i] = kit.pitches[i];
    ASSERT_EQ(QVS_SkinComplexion(st.h, &rec, &rec), 0);
    int64_t worst = 0, changed = 0, outside = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const int now = kit.planes[0][y * kit.pitches[0] + x];
        const size_t i = static_cast<size_t>(y) * p.width * 2 + 2 * x;
        // Adds the change seen in YUYV to the converted luma: a sample converted to 120, where
        // YUYV went from 118 to 150, should reach 152.
        const int expect = luma0[y * p.width + x] + pixels[i] - p.yuyv[i];
        if (now != luma0[y * p.width + x]) ++changed;
        const int mx = x / s, my = y / s;
        const bool masked = mx < mask.width && my < mask.height && mask.data[my * mask.pitch + mx] >= 200;
        if (masked) worst = std::max<int64_t>(worst, std::abs(now - expect));
        if (mx < mask.width && my < mask.height) {
          bool any = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int xx = mx + dx, yy = my + dy;
              if (xx >= 0 && yy >= 0 && xx < mask.width && yy < mask.height) any |= mask.data[yy * mask.pitch + xx] != 0;
            }
          // A pixel counts as outside when its mask sample and the neighbours that exist are all
          // zero, so interpolation cannot reach it.
          if (!any) outside += now != luma0[y * p.width + x];
        }
      }
    EXPECT_GT(changed, 10000);
    EXPECT_LE(worst, 3);
    EXPECT_EQ(outside, 0);
    QVS_ImgRelease(pool.get(), &rec);
  }
}

}  // namespace

namespace {

// Slow transcription of the core over a small image: the fast path's table weights (YUYV) and
// the per-pixel path's Q8 weights (YUV444Planar), against a mask whose first column and last row
// are empty.
TEST(QvsComplexion, CoreMatchesATranscriptionOfBothPaths) {
  // Small enough to follow by hand: a 6 by 4 mask at scale 4 covers a 24 by 16 image.
  const int s = 4, mw = 6, mh = 4, W = mw * s, H = mh * s;
  std::mt19937 rng(17);
  // The row pitch is 8 for a width of 6, so code that mixes up the two reads wrong samples.
  std::vector<uint8_t> mdata(8 * mh, 0);
  for (int y = 0; y < mh - 1; ++y)
    for (int x = 1; x < mw; ++x) mdata[y * 8 + x] = static_cast<uint8_t>(rng() % 256);
  // A zero inside the box tests that interpolation runs across holes and does not stop at them.
  mdata[1 * 8 + 3] = 0;
  VS31Mask mask{mdata.data(), 8, mw, mh, VS31Rect{0, 0, mw, mh}};
  auto M = [&](int c, int r) { return static_cast<int>(mdata[std::clamp(r, 0, mh - 1) * 8 + std::clamp(c, 0, mw - 1)]); };
  const int B = 150, F = 60;
  const uint32_t colour = 0x3060C0;
  uint32_t yuv;
  // The same colour as above with its outer bytes swapped, as the core does before converting.
  VS31RGB2YUV(0xC06030, &yuv);
  const int yt = (yuv >> 16) & 0xFF, ut = (yuv >> 8) & 0xFF, vt = yuv & 0xFF;
  // The region: mask columns 1 to 5 and rows 0 to 2 -> x from 4, y below 12.
  const int x0 = 4, x1 = W, y1 = (mh - 1) * s;
  Pool pool(1 << 20);
  std::vector<uint8_t> yuyv(W * 2 * H);
  for (auto &v : yuyv) v = static_cast<uint8_t>(40 + rng() % 200);
  std::vector<uint8_t> expect = yuyv;
  for (int y = 0; y < y1; ++y) {
    const int r = y / s, r0 = std::max(0, std::min(r, mh - 2)), dy = y % s;
    for (int x = x0; x < x1; x += 2) {
      int m[2];
      for (int k = 0; k < 2; ++k) {
        // Pairs start no earlier than column 1, the first with skin, and no later than column 4,
        // so the last pair is columns 4 and 5.
        const int c = (x + k) / s, c0 = std::max(1, std::min(c, mw - 2)), dx = (x + k) % s;
        const int sum = (s - dx) * (s - dy) * M(c0, r0) + dx * (s - dy) * M(c0 + 1, r0) + (s - dx) * dy * M(c0, r0 + 1) +
                        dx * dy * M(c0 + 1, r0 + 1);
        m[k] = (sum * (4096 / (s * s))) >> 12;
      }
      // Both weights must be zero to skip; if one is set, the pair's shared chroma still changes.
      if (m[0] < 1 && m[1] < 1) continue;
      uint8_t *p = &expect[(y * W + x) * 2];
      p[0] = static_cast<uint8_t>(RefLuma(p[0], m[0], B, F, yt));
      p[2] = static_cast<uint8_t>(RefLuma(p[2], m[1], B, F, yt));
      p[1] = static_cast<uint8_t>(RefChroma(p[1], (m[0] + m[1]) / 2, F, ut));
      p[3] = static_cast<uint8_t>(RefChroma(p[3], (m[0] + m[1]) / 2, F, vt));
    }
  }
  VS31Img img = QvsInterior(qvs_test::YuyvRecord(W, H, yuyv));
  ASSERT_EQ(VS31SkinBeautyByMaskEx(pool.get(), &img, &img, &mask, s, B, 0, F, colour), 0);
  EXPECT_EQ(yuyv, expect);

  // Per-pixel path on three full planes.
  std::vector<uint8_t> planes(W * H * 3);
  for (auto &v : planes) v = static_cast<uint8_t>(40 + rng() % 200);
  std::vector<uint8_t> want = planes;
  for (int y = 0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // No lower bound is needed here: x starts at 4, so c is at least 1, and the mask has more
      // than two rows and columns.
      const int c = x / s, r = y / s, c0 = std::min(c, mw - 2), r0 = std::min(r, mh - 2);
      const int fx = x * 256 / s - c * 256, fy = y * 256 / s - r * 256;
      const int m00 = M(c0, r0), m01 = M(c0 + 1, r0), m10 = M(c0, r0 + 1), m11 = M(c0 + 1, r0 + 1);
      // Differences between samples can be negative, so both divisions round down as the shifts
      // do.
      const int m = m00 + FloorDiv(fx * (m01 - m00) + fy * (m10 - m00) + FloorDiv(static_cast<long long>(fx) * fy * (m00 - m01 - m10 + m11), 256), 256);
      if (m <= 0) continue;
      const int i = y * W + x;
      want[i] = static_cast<uint8_t>(RefLuma(want[i], m, B, F, yt));
      want[W * H + i] = static_cast<uint8_t>(RefChroma(want[W * H + i], m, F, ut));
      want[2 * W * H + i] = static_cast<uint8_t>(RefChroma(want[2 * W * H + i], m, F, vt));
    }
  VS31Img p444{};
  p444.width = W, p444.height = H, p444.format = VS31_FMT_YUV444PLANAR;
  // Three full-size planes lie one after another in a single buffer, which allows one comparison
  // for the whole result.
  for (int k = 0; k < 3; ++k) p444.planes[k] = planes.data() + k * W * H, p444.pitches[k] = W;
  ASSERT_EQ(VS31SkinBeautyByMaskEx(pool.get(), &p444, &p444, &mask, s, B, 0, F, colour), 0);
  EXPECT_EQ(planes, want);
  // Chroma products of exactly 100 are divided.
  EXPECT_EQ(VS31ComplexionChroma(100, 5, 20, 150), RefChroma(100, 5, 20, 150));
  // 5 * 20 is exactly 100 and becomes 1, too small to move the sample; undivided it would add
  // 350000 >> 15 = 10.
  EXPECT_EQ(VS31ComplexionChroma(100, 5, 20, 150), 100 + ((50 * 70 * 1) >> 15));
  // Source and destination of other sizes.
  VS31Img other = img;
  other.width -= 2;
  EXPECT_EQ(VS31SkinBeautyByMaskEx(pool.get(), &img, &other, &mask, s, B, 0, F, colour), VS31_ERR_PARAM);
  other = img, other.height -= 2;
  EXPECT_EQ(VS31SkinBeautyByMaskEx(pool.get(), &img, &other, &mask, s, B, 0, F, colour), VS31_ERR_PARAM);
  // Confirms that the weight table went back to the pool after the runs above.
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace
