// Teeth whitening: the generator, k-means, orientation and correction formulas against slow
// transcriptions; the tooth mask and whitening on a real smiling portrait; row ends at the
// image's bottom edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kit/vs31_base.h"
#include "qvs_retouch.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

using qvs_test::Pool;
using qvs_test::Portrait;

TEST(QvsTeeth, GeneratorAndAngleCodes) {
  int64_t ref = 1;
  int32_t state = 1;
  for (int i = 0; i < 1000; ++i) {
    ref = ref * 48271 % 2147483647;
    state = _Random(state);
    ASSERT_EQ(state, ref) << i;
  }
  EXPECT_EQ(_Random(1), 48271);
  EXPECT_EQ(_Random(48271), 182605794);
  struct Code {
    int angle, code;
  };
  for (const Code c : {Code{0, 1}, Code{14, 1}, Code{15, 5}, Code{44, 5}, Code{45, 6}, Code{90, 2}, Code{120, 7},
                       Code{150, 8}, Code{180, 4}, Code{210, 9}, Code{240, 10}, Code{270, 3}, Code{300, 11},
                       Code{330, 12}, Code{344, 12}, Code{345, 1}, Code{-30, 1}, Code{400, 1}})
    EXPECT_EQ(VS31AngleCode(c.angle), c.code) << c.angle;
  struct Mouth {
    int32_t pts[8];
    int count, angle;
  };
  const Mouth mouths[] = {
      {{10, 50, 0, 0, 40, 50, 0, 0}, 4, 0},      // level, four points: to the third
      {{40, 50, 0, 0, 10, 50, 0, 0}, 4, 180},    // upside down
      {{10, 50, 40, 50, 0, 0, 0, 0}, 2, 0},      // two points: to the second
      {{10, 10, 10, 40, 0, 0, 0, 0}, 2, 270},
      {{10, 40, 10, 10, 0, 0, 0, 0}, 2, 90},
      {{0, 0, 100, 100, 0, 0, 0, 0}, 2, 315},    // 360 - 45 (atan of 1 at the table's step)
      {{0, 100, 100, 0, 0, 0, 0, 0}, 2, 45},
      {{100, 0, 0, 100, 0, 0, 0, 0}, 2, 225},
  };
  for (const Mouth &m : mouths) {
    const int got = VS31MouthAngle(m.pts, m.count);
    EXPECT_NEAR(got, m.angle, 1) << m.pts[0] << "," << m.pts[1];
  }
  EXPECT_EQ(VS31AngleCode(VS31MouthAngle(mouths[0].pts, 4)), 1);
  EXPECT_EQ(VS31AngleCode(VS31MouthAngle(mouths[1].pts, 4)), 4);
}

TEST(QvsTeeth, CorrectionFormula) {
  // Slow transcription of the unit correction.
  auto ref = [](int t, int u, int v, int y, int *luma, int *dv) {
    const long long prod = static_cast<long long>(128 - u) * t;
    const int a = static_cast<int>(std::floor(prod / (v > 170 ? 131072.0 : 32768.0)));
    int d = v - y < 48 ? a : static_cast<int>(std::floor(a / 4.0));
    if (d > 40) d = static_cast<int>(std::floor((d - 40) / 16.0)) + 40;
    *luma = static_cast<int>(std::floor((130 - u > 30 ? 60 : 2 * (130 - u)) * static_cast<double>(t) / 65536));
    *dv = d;
  };
  for (int t : {0, 255, 9000, 91800})
    for (int u = 0; u <= 130; u += 7)
      for (int v : {90, 128, 170, 171, 230})
        for (int y : {20, 120, 200}) {
          int l1, d1, l2, d2;
          VS31TW_Correct(t, u, v, y, &l1, &d1);
          ref(t, u, v, y, &l2, &d2);
          ASSERT_EQ(l1, l2) << t << " " << u << " " << v << " " << y;
          ASSERT_EQ(d1, d2) << t << " " << u << " " << v << " " << y;
        }
  // Worked: full mask at level 100 (k = 360), U = 110, V = 140, Y = 150.
  int luma, dv;
  VS31TW_Correct(255 * 360, 110, 140, 150, &luma, &dv);
  EXPECT_EQ(luma, (40 * 91800) >> 16);  // 130 - U = 20 -> gain 40
  EXPECT_EQ(dv, ((((18 * 91800) >> 15) - 40) >> 4) + 40);
}

TEST(QvsTeeth, KMeansIsDeterministicAndSeparatesClusters) {
  Pool pool(1 << 20);
  std::mt19937 rng(3);
  std::vector<int32_t> samples;
  const int32_t centres[3][3] = {{5, 5, 100}, {60, 10, 40000}, {20, 50, 9000}};
  for (int i = 0; i < 300; ++i) {
    const int32_t *c = centres[i % 3];
    samples.push_back(c[0] + static_cast<int32_t>(rng() % 5));
    samples.push_back(c[1] + static_cast<int32_t>(rng() % 5));
    samples.push_back(c[2] + static_cast<int32_t>(rng() % 50));
  }
  std::vector<uint8_t> a(300), b(300);
  int32_t ca[3], cb[3];
  ASSERT_EQ(_cvkmeans2_Opti(pool.get(), samples.data(), 300, 3, 3, a.data(), 10, 2, ca), 0);
  ASSERT_EQ(_cvkmeans2_Opti(pool.get(), samples.data(), 300, 3, 3, b.data(), 10, 2, cb), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ca[0] + ca[1] + ca[2], 300);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(a[i], a[i % 3]) << i;
  EXPECT_NE(a[0], a[1]);
  EXPECT_NE(a[1], a[2]);
  EXPECT_NE(a[0], a[2]);
  // One sample or one cluster: labels unchanged.
  uint8_t one = 7;
  EXPECT_EQ(_cvkmeans2_Opti(pool.get(), samples.data(), 1, 3, 3, &one, 10, 2, ca), 0);
  EXPECT_EQ(one, 7);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsTeeth, RealPortraitWhitensTheTeethOnly) {
  Portrait p = qvs_test::LoadPortrait("astronaut.json", 2);
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  std::vector<uint8_t> pixels = p.yuyv;
  qvs_test::Setup st(pool.get(), p, pixels);
  ASSERT_EQ(QVS_SkinMaskDetect(st.h, nullptr, nullptr, nullptr), 0);
  // The tooth mask of the face, for the region the correction may touch.
  const VS31Img img = QvsInterior(st.image);
  int32_t mouth[8];
  const int idx[4] = {75, 78, 81, 84};
  for (int i = 0; i < 4; ++i) mouth[2 * i] = p.x(idx[i]), mouth[2 * i + 1] = p.y(idx[i]);
  VS31Mask tooth{};
  const VS31Rect face{p.rect.left, p.rect.top, p.rect.right, p.rect.bottom};
  ASSERT_EQ(VS31TW_ToothMask(pool.get(), &img, face, 1, &st.h->skinMask, mouth, 4, &tooth), 0);
  ASSERT_FALSE(VS31RectEmpty(tooth.rect));
  int tooth_pixels = 0;
  for (int y = 0; y < tooth.height; ++y)
    for (int x = 0; x < tooth.width; ++x) tooth_pixels += tooth.data[y * tooth.pitch + x] != 0;
  const int s = st.h->maskScale;
  const int left = VS31ImgAlign(img.format, face.left), top = face.top & ~1;
  const int rx0 = left + tooth.rect.left * s, rx1 = left + tooth.rect.right * s;
  const int ry0 = top + tooth.rect.top * s, ry1 = top + tooth.rect.bottom * s;
  std::printf("tooth mask %dx%d, %d pixels set, box (%d,%d)-(%d,%d)\n", tooth.width, tooth.height, tooth_pixels, rx0, ry0,
              rx1, ry1);
  VS31MaskRelease(pool.get(), &tooth);
  // The teeth lie between the mouth corners.
  EXPECT_GE(rx0, p.x(75) - 8);
  EXPECT_LE(rx1, p.x(81) + 8);
  EXPECT_GT(tooth_pixels, 20);

  for (int level : {0, 50, 100}) {
    SCOPED_TRACE(level);
    pixels = p.yuyv;
    QVS_SetTeethWhiteningLevel(st.h, level);
    ASSERT_EQ(QVS_Teeth_Whitening(st.h, &st.image, &st.image), 0);
    if (level == 0) {
      EXPECT_EQ(pixels, p.yuyv);
      continue;
    }
    double y0 = 0, y1 = 0, c0 = 0, c1 = 0;
    int changed = 0, outside = 0, high_u = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; x += 2) {
        const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
        if (std::memcmp(&pixels[i], &p.yuyv[i], 4) == 0) continue;
        ++changed;
        if (x < rx0 - 2 || x >= rx1 + 2 || y < ry0 || y >= ry1) ++outside;
        if (p.yuyv[i + 1] > 130) ++high_u;
        y0 += p.yuyv[i] + p.yuyv[i + 2], y1 += pixels[i] + pixels[i + 2];
        c0 += std::abs(p.yuyv[i + 1] - 128) + std::abs(p.yuyv[i + 3] - 128);
        c1 += std::abs(pixels[i + 1] - 128) + std::abs(pixels[i + 3] - 128);
      }
    std::printf("level %d: %d pairs changed, luma %.1f -> %.1f, chroma distance %.1f -> %.1f\n", level, changed,
                y0 / std::max(1, 2 * changed), y1 / std::max(1, 2 * changed), c0 / std::max(1, changed),
                c1 / std::max(1, changed));
    EXPECT_GT(changed, 50);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(high_u, 0);
    EXPECT_GT(y1, y0 + changed);
    EXPECT_LT(c1, c0);
    qvs_test::WriteCrop("teeth_" + std::to_string(level) + ".png", pixels, p.width, rx0 - 40, ry0 - 30, rx1 + 40, ry1 + 30);
    if (level == 100)
      qvs_test::WriteCrop("teeth_before.png", p.yuyv, p.width, rx0 - 40, ry0 - 30, rx1 + 40, ry1 + 30);
  }
  // Without feature points, and with a point count the step does not read.
  QVS_Handle bare = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &bare), 0);
  QVS_Faces no_points{&p.rect, nullptr, nullptr, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(bare, &st.image, &no_points), 0);
  EXPECT_EQ(QVS_Teeth_Whitening(bare, &st.image, &st.image), -1301);
  const QVS_PointList odd{p.points.data(), 24};
  QVS_Faces odd_faces{&p.rect, nullptr, &odd, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(bare, &st.image, &odd_faces), 0);
  EXPECT_EQ(QVS_Teeth_Whitening(bare, &st.image, &st.image), -1302);
  QVS_UnInit(bare);
}

TEST(QvsTeeth, RowEndsStopAtTheImageEdge) {
  // A tooth mask covering the whole face, the face reaching the image's last row, planes of
  // exactly their size: every unit is whitened once and nothing past the planes is touched.
  const int w = 64, h = 48;
  for (uint32_t format : {VS31_FMT_YUV420PLANAR, VS31_FMT_YUV422PLANAR, VS31_FMT_YUYV, VS31_FMT_YUV444PLANAR}) {
    SCOPED_TRACE(format);
    const bool packed = format == VS31_FMT_YUYV;
    const int cw = format == VS31_FMT_YUV444PLANAR ? w : w / 2, ch = format == VS31_FMT_YUV420PLANAR ? h / 2 : h;
    std::vector<uint8_t> Y(static_cast<size_t>(packed ? 2 * w : w) * h, 120), U(static_cast<size_t>(cw) * ch, 110),
        V(static_cast<size_t>(cw) * ch, 140);
    if (packed)
      for (size_t i = 0; i < Y.size(); i += 4) Y[i + 1] = 110, Y[i + 3] = 140;
    VS31Img img{};
    img.width = w, img.height = h, img.format = format;
    if (packed) {
      img.pitch = 2 * w, img.data = Y.data();
    } else {
      img.planes[0] = Y.data(), img.planes[1] = U.data(), img.planes[2] = V.data();
      img.pitches[0] = w, img.pitches[1] = img.pitches[2] = cw;
    }
    std::vector<uint8_t> mdata(16 * 12, 255);
    VS31Mask tooth{mdata.data(), 16, 16, 12, VS31Rect{0, 0, 16, 12}};
    ASSERT_EQ(VS31TW_ToothWhite(&img, VS31Rect{0, 0, w, h}, &tooth, 100), 0);
    int unchanged = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) unchanged += (packed ? Y[y * 2 * w + 2 * x] : Y[y * w + x]) == 120;
    EXPECT_EQ(unchanged, 0);
  }
}

}  // namespace

namespace {

// Whitening of a YUV444Planar face against a transcription: the 16.16 bilinear mask (every
// pixel it reaches, also where a cell's top-left sample is 0), the U gate, the strength from the
// level, chroma kept between its value and neutral.
TEST(QvsTeeth, WhiteningMatchesATranscription) {
  const int W = 40, H = 24, mw = 10, mh = 6;
  std::mt19937 rng(23);
  std::vector<uint8_t> planes(W * H * 3);
  for (int i = 0; i < W * H; ++i) {
    planes[i] = static_cast<uint8_t>(60 + rng() % 190);
    planes[W * H + i] = static_cast<uint8_t>(90 + rng() % 60);   // U around the gate of 130
    planes[2 * W * H + i] = static_cast<uint8_t>(120 + rng() % 80);  // V on both sides of 170
  }
  std::vector<uint8_t> md(12 * mh, 0);
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 9; ++x) md[y * 12 + x] = static_cast<uint8_t>(rng() % 256);
  md[2 * 12 + 4] = 0;
  VS31Mask tooth{md.data(), 12, mw, mh, VS31Rect{1, 1, 9, 5}};
  for (int level : {37, 100}) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> px = planes, want = planes;
    const int k = level * 23040 / 6400;
    const int64_t stx = (int64_t{mw} << 16) / W, sty = (int64_t{mh} << 16) / H;
    for (int y = 4; y < 20; ++y)
      for (int x = 4; x < 36; ++x) {
        const int64_t mx = x * stx, my = y * sty;
        const int cx = int(mx >> 16), cy = int(my >> 16), fx = int(mx & 0xFFFF), fy = int(my & 0xFFFF);
        auto m = [&](int a, int b) { return static_cast<int64_t>(md[std::min(b, mh - 1) * 12 + std::min(a, mw - 1)]); };
        const int64_t top = (m(cx, cy) * (65536 - fx) + m(cx + 1, cy) * fx) / 65536;
        const int64_t bot = (m(cx, cy + 1) * (65536 - fx) + m(cx + 1, cy + 1) * fx) / 65536;
        const int v = int((top * (65536 - fy) + bot * fy) / 65536);
        const int i = y * W + x;
        const int Y = want[i], U = want[W * H + i], V = want[2 * W * H + i];
        if (!v || U > 130) continue;
        const int t = v * k;
        const int a = static_cast<int>(std::floor((128.0 - U) * t / (V > 170 ? 131072.0 : 32768.0)));
        int dv = V - Y < 48 ? a : static_cast<int>(std::floor(a / 4.0));
        if (dv > 40) dv = static_cast<int>(std::floor((dv - 40) / 16.0)) + 40;
        const int g = 130 - U > 30 ? 60 : 2 * (130 - U);
        want[i] = static_cast<uint8_t>(std::clamp(Y + (g * t) / 65536, 0, 255));
        // Chroma ends between its old value and 128.
        auto toward = [](int c, int d) { return c <= 128 ? std::clamp(c + d, c, 128) : std::clamp(c + d, 128, c); };
        want[W * H + i] = static_cast<uint8_t>(toward(U, dv));
        want[2 * W * H + i] = static_cast<uint8_t>(toward(V, -(dv / 2)));
      }
    VS31Img img{};
    img.width = W, img.height = H, img.format = VS31_FMT_YUV444PLANAR;
    for (int c = 0; c < 3; ++c) img.planes[c] = px.data() + c * W * H, img.pitches[c] = W;
    ASSERT_EQ(VS31TW_ToothWhite(&img, VS31Rect{0, 0, W, H}, &tooth, level), 0);
    EXPECT_EQ(px, want);
  }
}

}  // namespace

namespace {

TEST(QvsTeeth, ChromaMovesTowardNeutralOnly) {
  struct Case {
    int value, delta, want;
  };
  const Case cases[] = {{100, 10, 110}, {100, 40, 128}, {128, 9, 128}, {128, -9, 128}, {150, -10, 140},
                        {150, -40, 128}, {150, 5, 150},  {100, -5, 100}, {0, 300, 128},  {255, -300, 128}};
  for (const Case &c : cases) {
    EXPECT_EQ(VS31TW_TowardNeutral(c.value, c.delta), c.want) << c.value << " " << c.delta;
  }
}

// Yellow teeth (142, 127, 104) under a full mask: at every level lighter, and their chroma ends
// between where it was and grey, never blue (U above 128) nor green (V below 128).
TEST(QvsTeeth, YellowTeethEndNeutralAtEveryLevel) {
  uint8_t bgr[6] = {104, 127, 142, 104, 127, 142}, yuyv[4];
  VS31BGRIMG2YUYV(bgr, 6, yuyv, 4, 2, 1);
  const int Y = yuyv[0], U = yuyv[1], V = yuyv[3];
  ASSERT_LT(U, 128);
  ASSERT_GT(V, 128);
  const int w = 16, h = 16;
  for (int level = 10; level <= 100; level += 10) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> px(static_cast<size_t>(2 * w) * h);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 2] = uint8_t(Y), px[i + 1] = uint8_t(U), px[i + 3] = uint8_t(V);
    VS31Img img{};
    img.width = w, img.height = h, img.format = VS31_FMT_YUYV, img.pitch = 2 * w, img.data = px.data();
    std::vector<uint8_t> md(4 * 4, 255);
    VS31Mask tooth{md.data(), 4, 4, 4, VS31Rect{0, 0, 4, 4}};
    ASSERT_EQ(VS31TW_ToothWhite(&img, VS31Rect{0, 0, w, h}, &tooth, level), 0);
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_GT(px[i], Y) << i;
      ASSERT_GE(px[i + 1], U) << i;
      ASSERT_LE(px[i + 1], 128) << i;
      ASSERT_LE(px[i + 3], V) << i;
      ASSERT_GE(px[i + 3], 128) << i;
    }
    if (level == 100) EXPECT_EQ(px[1], 128);  // at full strength the yellow is gone
  }
}

// The inner-lip gap: the open smiles open, Grace Hopper's closed mouth closed, also when the face
// is turned a quarter (points rotated about the origin).
TEST(QvsTeeth, MouthOpenByTheInnerLips) {
  struct Case {
    const char *label;
    bool open;
  };
  for (const Case &c : {Case{"astronaut.json", true}, Case{"turned_smile.json", true}, Case{"grace_hopper.json", false}}) {
    SCOPED_TRACE(c.label);
    Portrait p = qvs_test::LoadPortrait(c.label, 1);
    ASSERT_GT(p.width, 0);
    EXPECT_EQ(VS31TW_MouthOpen(p.points.data()), c.open);
    auto turned = p.points;
    for (size_t i = 0; i < turned.size(); i += 2) turned[i] = -p.points[i + 1], turned[i + 1] = p.points[i];
    EXPECT_EQ(VS31TW_MouthOpen(turned.data()), c.open);
  }
  // The bar: a gap of exactly 1/16 of the width is open, one pixel less is closed.
  std::vector<int32_t> pts(2 * 95, 0);
  auto set = [&](int i, int x, int y) { pts[2 * i] = x, pts[2 * i + 1] = y; };
  set(75, 0, 0), set(81, 160, 0), set(87, 20, 0), set(91, 140, 0);
  for (int k = 0; k < 3; ++k) set(88 + k, 50 + 30 * k, -5), set(94 - k, 50 + 30 * k, 4);
  set(93, 80, 5);  // middle gap 10 = 160 / 16
  EXPECT_TRUE(VS31TW_MouthOpen(pts.data()));
  set(93, 80, 4);
  EXPECT_FALSE(VS31TW_MouthOpen(pts.data()));
  // Lower edge above the upper (crossed points): closed.
  for (int k = 0; k < 3; ++k) set(94 - k, 50 + 30 * k, -20);
  EXPECT_FALSE(VS31TW_MouthOpen(pts.data()));
}

// A closed mouth gets no tooth mask: whitening at 100 changes nothing, at the photo's own size
// and enlarged to about 11 megapixels (the skin above the lips stays as it was).
TEST(QvsTeeth, ClosedMouthIsLeftAlone) {
  for (int k : {1, 6}) {
    SCOPED_TRACE(k);
    Portrait p = qvs_test::LoadPortrait("grace_hopper.json", k);
    ASSERT_GT(p.width, 0);
    Pool pool(k == 1 ? 52428800 : size_t{256} << 20);
    std::vector<uint8_t> pixels = p.yuyv;
    qvs_test::Setup st(pool.get(), p, pixels);
    QVS_SetTeethWhiteningLevel(st.h, 100);
    ASSERT_EQ(QVS_Teeth_Whitening(st.h, &st.image, &st.image), 0);
    EXPECT_TRUE(pixels == p.yuyv);
  }
}

}  // namespace
