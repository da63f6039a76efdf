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
      for (int v : {68, 90, 128, 168, 170, 171, 230})  // 68 and 168: V - Y = 48 at Y = 20 and 120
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
// and enlarged to about 11 megapixels (the skin above the lips stays as it was). The open smile
// is whitened, and left alone once its lower inner lip is moved onto the upper one: the points
// decide.
TEST(QvsTeeth, ClosedMouthIsLeftAlone) {
  struct Case {
    const char *label;
    int k;
    bool close_points, changes;
  };
  for (const Case &c : {Case{"grace_hopper.json", 1, false, false}, Case{"grace_hopper.json", 6, false, false},
                        Case{"turned_smile.json", 2, false, true}, Case{"turned_smile.json", 2, true, false}}) {
    SCOPED_TRACE(std::string(c.label) + " x" + std::to_string(c.k) + (c.close_points ? " closed" : ""));
    Portrait p = qvs_test::LoadPortrait(c.label, c.k);
    ASSERT_GT(p.width, 0);
    if (c.close_points)
      for (int i = 0; i < 3; ++i) p.points[2 * (94 - i) + 1] = p.points[2 * (88 + i) + 1];
    Pool pool(c.k < 6 ? 52428800 : size_t{256} << 20);
    std::vector<uint8_t> pixels = p.yuyv;
    qvs_test::Setup st(pool.get(), p, pixels);
    QVS_SetTeethWhiteningLevel(st.h, 100);
    ASSERT_EQ(QVS_Teeth_Whitening(st.h, &st.image, &st.image), 0);
    EXPECT_EQ(pixels != p.yuyv, c.changes);
  }
}

}  // namespace

namespace {

// A slow transcription of the tooth mask, step by step as the algorithm reads, over plain
// arrays: local hue contrast by direct box sums, the k-means drop, the size, edge, mouth-shape
// and brightness filters, the threshold and the softening. The reduced image, hue image, mouth
// mask, k-means, dilation and box smoothing are the kit's (tested on their own).
struct SlowTooth {
  int W = 0, H = 0;
  std::vector<int> t;  // tooth values
  VS31Rect rect{};
};

int SlowLabel(const std::vector<int> &tooth, int W, int H, int last, std::vector<int> *lab, std::vector<int> *count,
              bool *stopped) {
  lab->assign(static_cast<size_t>(W) * H, 0);
  count->assign(256, 0);
  *stopped = false;
  int label = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!tooth[y * W + x] || (*lab)[y * W + x]) continue;
      if (label == last) {
        *stopped = true;
        return label;
      }
      ++label;
      std::vector<std::pair<int, int>> st{{x, y}};
      int pushes = 1;
      while (!st.empty()) {
        auto [px, py] = st.back();
        st.pop_back();
        if (!tooth[py * W + px] || (*lab)[py * W + px]) continue;
        (*lab)[py * W + px] = label;
        const int nb[4][2] = {{px, py + 1}, {px - 1, py}, {px + 1, py}, {px, py - 1}};  // below, left, right, above
        for (auto &q : nb)
          if (q[0] >= 0 && q[1] >= 0 && q[0] < W && q[1] < H && tooth[q[1] * W + q[0]] && !(*lab)[q[1] * W + q[0]]) {
            st.push_back({q[0], q[1]});
            ++pushes;
          }
      }
      (*count)[label] = pushes;
    }
  return label;
}

SlowTooth SlowToothMask(MMemMgrHandle pool, const VS31Img &image, const VS31Rect &face, int code, const VS31Mask &skin,
                        const int32_t *mouth_in, int count) {
  SlowTooth out;
  const int s = int(unsigned(image.width) / unsigned(skin.width));
  VS31Img roi = image;
  const int left = VS31ImgAlign(image.format, face.left), top = face.top & ~1;
  const int right = face.right & ~1, bottom = face.bottom & ~1;
  EXPECT_EQ(VS31ImgOffset(&roi, left, top), 0);
  roi.width = right - left, roi.height = bottom - top;
  const int mx0 = left / s, my0 = top / s;
  const int W = std::min(roi.width / s, skin.width - mx0), H = std::min(roi.height / s, skin.height - my0);
  out.W = W, out.H = H;
  out.t.assign(static_cast<size_t>(W) * H, 0);
  VS31Mask sk = skin;
  sk.data = skin.data + my0 * skin.pitch + mx0;
  sk.width = W, sk.height = H, sk.rect = VS31Rect{0, 0, W, H};
  int32_t mouth[8] = {};
  for (int i = 0; i < count; ++i) mouth[2 * i] = (mouth_in[2 * i] - left) / s, mouth[2 * i + 1] = (mouth_in[2 * i + 1] - top) / s;
  VS31Img yuv{};
  VS31Mask hue{}, B{};
  EXPECT_EQ(VS31ImgCreate(pool, &yuv, VS31_FMT_YUV, W, H), 0);
  EXPECT_EQ(VS31MaskCreate(pool, &hue, W, H), 0);
  EXPECT_EQ(VS31MaskCreate(pool, &B, W, H), 0);
  VS31ReduceImage(&roi, &yuv, s, s);
  VS31YUVIMG2Hue(yuv.data, yuv.pitch, hue.data, hue.pitch, W, H);
  VS31MaskSet(&B, 0);
  EXPECT_EQ(VS31TW_GetMouthMask(pool, hue, sk, code, mouth, count, &B), 0);
  auto Hu = [&](int x, int y) { return int(hue.data[y * hue.pitch + x]); };
  auto Yl = [&](int x, int y) { return int(yuv.data[y * yuv.pitch + 3 * x]); };
  const VS31Rect mr = B.rect;
  auto finish = [&] {
    VS31MaskRelease(pool, &B), VS31MaskRelease(pool, &hue), VS31ImgRelease(pool, &yuv);
  };
  std::vector<int> &t = out.t;
  if (mr.left >= mr.right || mr.top >= mr.bottom || mr.bottom - mr.top < 2) return finish(), out;
  // Local hue contrast with r = h / 2.
  const int r = (mr.bottom - mr.top) / 2;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      long sum = 0, n = 0;
      const bool inner = x >= r && x < W - r && y >= r && y < H - r;
      for (int yy = std::max(y - r, 0); yy < std::min(y + r, H); ++yy)
        for (int xx = std::max(x - r, 0); xx < std::min(x + r, W); ++xx) sum += Hu(xx, yy), ++n;
      const long mean = inner ? long((uint64_t(sum) * (2097152u / unsigned(4 * r * r))) >> 21) : sum / n;
      t[y * W + x] = std::clamp(int(Hu(x, y) - mean), 0, 255);
    }
  // k-means over the mouth rectangle; the largest cluster (lowest index on ties) dropped.
  std::vector<int32_t> samples;
  for (int y = mr.top; y < mr.bottom; ++y)
    for (int x = mr.left; x < mr.right; ++x) samples.insert(samples.end(), {x, y, t[y * W + x] * t[y * W + x]});
  const int n = int(samples.size() / 3);
  std::vector<uint8_t> kl(n, 0);
  int32_t counts[256] = {};
  EXPECT_EQ(_cvkmeans2_Opti(pool, samples.data(), n, 3, 3, kl.data(), 10, 2, counts), 0);
  int largest = 0;
  for (int k = 0; k < 3; ++k)
    if (counts[k] > counts[largest]) largest = k;
  std::vector<int> A(static_cast<size_t>(W) * H, 0);
  for (int y = mr.top, i = 0; y < mr.bottom; ++y)
    for (int x = mr.left; x < mr.right; ++x, ++i)
      if (kl[i] == largest) {
        t[y * W + x] = 0;
      } else {
        A[y * W + x] = kl[i];
        t[y * W + x] = std::min(255, t[y * W + x] + Hu(x, y) / 2);
      }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!B.data[y * B.pitch + x]) t[y * W + x] = 0;
  // Size filter.
  const int area = W * H, m = std::max(5, area >> 13);
  std::vector<int> cnt;
  bool stopped;
  SlowLabel(t, W, H, 254, &A, &cnt, &stopped);
  for (int i = 0; i < area && !stopped; ++i)
    if (A[i] && !(cnt[A[i]] > m && cnt[A[i]] < area / 16)) t[i] = 0, A[i] = 0;
  // Edge filter.
  std::vector<long> esum(256, 0), ecnt(256, 0), avg(256, 0);
  for (int y = 1; y <= H - 2; ++y)
    for (int x = 1; x <= W - 2; ++x) {
      const int L = A[y * W + x];
      if (!L) continue;
      bool edge = false;
      int lo = 255, hi = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          edge = edge || A[(y + dy) * W + x + dx] == 0;
          lo = std::min(lo, Hu(x + dx, y + dy)), hi = std::max(hi, Hu(x + dx, y + dy));
        }
      if (edge) esum[L] += hi - lo, ++ecnt[L];
    }
  long M = 0;
  for (int L = 1; L <= 254; ++L)
    if (esum[L] && ecnt[L]) avg[L] = esum[L] / ecnt[L], M = std::max(M, avg[L]);
  if (M > 0)
    for (int i = 0; i < area; ++i)
      if (A[i] && t[i]) t[i] = avg[A[i]] < 5 ? 0 : std::clamp(int((long(t[i]) * (65536 / M) * avg[A[i]]) >> 16), 0, 255);
  // Mouth-shape filter (4 points): blobs half or more outside the quadrilateral go.
  if (count == 4) {
    SlowLabel(t, W, H, 127, &A, &cnt, &stopped);
    std::vector<int> outside(256, 0);
    for (int y = 0; y < H && !stopped; ++y)
      for (int x = 0; x < W; ++x) {
        if (!A[y * W + x]) continue;
        bool in = true;
        const int order[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
        for (auto &e : order) {
          const int64_t Sx = mouth[2 * e[0]], Sy = mouth[2 * e[0] + 1], Ex = mouth[2 * e[1]], Ey = mouth[2 * e[1] + 1];
          in = in && (Ex - Sx) * (y - Sy) - (Ey - Sy) * (x - Sx) > -6;
        }
        outside[A[y * W + x]] += !in;
      }
    for (int i = 0; i < area && !stopped; ++i)
      if (A[i] && outside[A[i]] * 100 >= cnt[A[i]] * 50) t[i] = 0, A[i] = 0;
  }
  // Brightness.
  std::vector<long> bsum(256, 0), bcnt(256, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int &L = A[y * W + x], &v = t[y * W + x];
      if (!L || !v) continue;
      const int Y = Yl(x, y);
      if (Y <= 32) v = 0, L = 0;
      else if (Y <= 64) v = ((Y - 32) * (Y - 32)) >> 6;
      bsum[L] += v, ++bcnt[L];
    }
  long total = 0;
  for (int L = 1; L <= 255; ++L) {
    avg[L] = bsum[L] && bcnt[L] ? bsum[L] / bcnt[L] : 0;
    if (bsum[L] && bcnt[L]) total += bcnt[L];
  }
  for (int i = 0; i < area; ++i)
    if (A[i] && t[i]) t[i] = int(avg[A[i]]);
  if (total * 1024 / area >= 17)
    for (int &v : t) v = v > 72 ? v : 0;
  // Soften over the bounding rectangle grown by 16 (to the last row or column at the far side).
  int x0 = W, y0 = H, x1 = 0, y1 = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (t[y * W + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  if (x0 < x1) {
    const int l = std::max(x0 - 16, 0), tp = std::max(y0 - 16, 0);
    const int rr = x1 + 16 < W ? x1 + 16 : W - 1, b = y1 + 16 < H ? y1 + 16 : H - 1;
    std::vector<uint8_t> view(static_cast<size_t>(rr - l) * (b - tp));
    for (int y = tp; y < b; ++y)
      for (int x = l; x < rr; ++x) view[(y - tp) * (rr - l) + x - l] = uint8_t(t[y * W + x]);
    VS31Mask v{view.data(), rr - l, rr - l, b - tp, VS31Rect{0, 0, rr - l, b - tp}};
    EXPECT_EQ(VS31MaskDilate(pool, &v, &v, 3), 0);
    EXPECT_EQ(VS31SmoothBlock(pool, v.data, v.pitch, VS31_TYPE_U8, v.data, v.pitch, VS31_TYPE_U8, v.width, v.height, 4), 0);
    for (int y = tp; y < b; ++y)
      for (int x = l; x < rr; ++x) t[y * W + x] = view[(y - tp) * (rr - l) + x - l];
  }
  x0 = W, y0 = H, x1 = 0, y1 = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (t[y * W + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  out.rect = x0 < x1 ? VS31Rect{x0, y0, x1, y1} : VS31Rect{0, 0, 0, 0};
  finish();
  return out;
}

// The tooth mask against the transcription on the smiling portraits, with four and two mouth
// points (two skip the mouth-shape filter), at two sizes.
TEST(QvsTeeth, ToothMaskMatchesATranscription) {
  struct Case {
    const char *label;
    int k, points;
  };
  for (const Case &c : {Case{"astronaut.json", 1, 4}, Case{"astronaut.json", 2, 4}, Case{"astronaut.json", 2, 2},
                        Case{"turned_smile.json", 2, 4}, Case{"turned_smile.json", 3, 2}}) {
    SCOPED_TRACE(std::string(c.label) + " x" + std::to_string(c.k) + " points " + std::to_string(c.points));
    Portrait p = qvs_test::LoadPortrait(c.label, c.k);
    ASSERT_GT(p.width, 0);
    Pool pool(52428800);
    std::vector<uint8_t> pixels = p.yuyv;
    qvs_test::Setup st(pool.get(), p, pixels);
    ASSERT_EQ(QVS_SkinMaskDetect(st.h, nullptr, nullptr, nullptr), 0);
    const VS31Img img = QvsInterior(st.image);
    int32_t mouth[8];
    const int idx4[4] = {75, 78, 81, 84}, idx2[2] = {75, 81};
    for (int i = 0; i < c.points; ++i) {
      const int j = c.points == 4 ? idx4[i] : idx2[i];
      mouth[2 * i] = p.x(j), mouth[2 * i + 1] = p.y(j);
    }
    const VS31Rect face{p.rect.left, p.rect.top, p.rect.right, p.rect.bottom};
    VS31Mask tooth{};
    ASSERT_EQ(VS31TW_ToothMask(pool.get(), &img, face, 1, &st.h->skinMask, mouth, c.points, &tooth), 0);
    const SlowTooth want = SlowToothMask(pool.get(), img, face, 1, st.h->skinMask, mouth, c.points);
    ASSERT_EQ(tooth.width, want.W);
    ASSERT_EQ(tooth.height, want.H);
    int set = 0, differ = 0;
    for (int y = 0; y < want.H; ++y)
      for (int x = 0; x < want.W; ++x) {
        set += want.t[y * want.W + x] != 0;
        differ += tooth.data[y * tooth.pitch + x] != want.t[y * want.W + x];
      }
    EXPECT_GT(set, 20);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(tooth.rect.left, want.rect.left);
    EXPECT_EQ(tooth.rect.top, want.rect.top);
    EXPECT_EQ(tooth.rect.right, want.rect.right);
    EXPECT_EQ(tooth.rect.bottom, want.rect.bottom);
    VS31MaskRelease(pool.get(), &tooth);
  }
}

}  // namespace

namespace {

// Every layout's unit under a full mask against a transcription of its table row: which Y
// samples take the luma change, where the unit's U and V sit (semi-planar pairs U, V or V, U at
// the even column), which Y the V - Y test reads, and the halving of dv for V.
TEST(QvsTeeth, WhiteningUnitsOfEveryLayout) {
  const int W = 16, H = 8;
  struct Layout {
    uint32_t format;
    int ux, uy;     // unit size
    bool floor_half;
  };
  const Layout layouts[] = {{VS31_FMT_YUV444PLANAR, 1, 1, false}, {VS31_FMT_YUYV, 2, 2, true},
                            {VS31_FMT_Y1VY0U, 2, 1, false},       {VS31_FMT_YUV422PLANAR, 2, 1, false},
                            {VS31_FMT_YUV422LP, 2, 1, false},     {VS31_FMT_YUV420PLANAR, 2, 2, false},
                            {VS31_FMT_YUV420LP, 2, 2, false},     {VS31_FMT_YUV420VU, 2, 2, false}};
  std::mt19937 rng(5);
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.format);
    const bool packed = l.format == VS31_FMT_YUYV || l.format == VS31_FMT_Y1VY0U;
    const bool c420 = l.format == VS31_FMT_YUV420PLANAR || l.format == VS31_FMT_YUV420LP || l.format == VS31_FMT_YUV420VU;
    const bool semi = l.format == VS31_FMT_YUV422LP || l.format == VS31_FMT_YUV420LP || l.format == VS31_FMT_YUV420VU;
    const int ch = c420 ? H / 2 : H, cw = l.format == VS31_FMT_YUV444PLANAR ? W : W / 2;
    std::vector<uint8_t> Yp(static_cast<size_t>(W) * H), Up(static_cast<size_t>(cw) * ch), Vp(Up.size()), pk(4 * W * H);
    for (auto &v : Yp) v = uint8_t(90 + rng() % 150);
    for (auto &v : Up) v = uint8_t(95 + rng() % 40);
    for (auto &v : Vp) v = uint8_t(120 + rng() % 70);
    // Sample addresses per layout: Y at (x, y), the unit's U and V for the unit at (x, y).
    std::vector<uint8_t> buf;
    auto yat = [&](int x, int y) -> size_t {
      if (l.format == VS31_FMT_YUYV) return size_t(y) * 2 * W + 2 * x;
      if (l.format == VS31_FMT_Y1VY0U) return size_t(y) * 2 * W + 4 * (x / 2) + (x % 2 ? 0 : 2);
      return size_t(y) * W + x;
    };
    const size_t cbase = size_t(W) * H;
    auto uat = [&](int x, int y) -> size_t {
      if (l.format == VS31_FMT_YUYV) return size_t(y) * 2 * W + 4 * (x / 2) + 1;
      if (l.format == VS31_FMT_Y1VY0U) return size_t(y) * 2 * W + 4 * (x / 2) + 3;
      const int cy = c420 ? y / 2 : y;
      if (semi) return cbase + size_t(cy) * W + (x & ~1) + (l.format == VS31_FMT_YUV420VU ? 1 : 0);
      return cbase + size_t(cy) * cw + (cw == W ? x : x / 2);
    };
    auto vat = [&](int x, int y) -> size_t {
      if (l.format == VS31_FMT_YUYV) return size_t(y) * 2 * W + 4 * (x / 2) + 3;
      if (l.format == VS31_FMT_Y1VY0U) return size_t(y) * 2 * W + 4 * (x / 2) + 1;
      const int cy = c420 ? y / 2 : y;
      if (semi) return cbase + size_t(cy) * W + (x & ~1) + (l.format == VS31_FMT_YUV420VU ? 0 : 1);
      return cbase + size_t(cw) * ch + size_t(cy) * cw + (cw == W ? x : x / 2);
    };
    buf.assign(packed ? size_t(2) * W * H : cbase + 2 * size_t(cw) * ch, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        buf[yat(x, y)] = Yp[y * W + x];
        const int cy = c420 ? y / 2 : y, cx = cw == W ? x : x / 2;
        buf[uat(x, y)] = Up[cy * cw + cx], buf[vat(x, y)] = Vp[cy * cw + cx];
      }
    std::vector<uint8_t> want = buf;
    const int k = 60 * 23040 / 6400, t = 255 * k;
    auto toward = [](int c, int d) { return c <= 128 ? std::clamp(c + d, c, 128) : std::clamp(c + d, 128, c); };
    for (int y = 0; y < H; y += l.uy)
      for (int x = 0; x < W; x += l.ux) {
        const int U = want[uat(x, y)], V = want[vat(x, y)];
        if (U > 130) continue;
        int luma, dv;
        VS31TW_Correct(t, U, V, want[yat(x, y)], &luma, &dv);
        const int half = l.floor_half ? (dv >= 0 ? dv / 2 : -((-dv + 1) / 2)) : dv / 2;
        for (int dy = 0; dy < l.uy; ++dy)
          for (int dx = 0; dx < l.ux; ++dx) want[yat(x + dx, y + dy)] = uint8_t(std::clamp(want[yat(x + dx, y + dy)] + luma, 0, 255));
        // One chroma pair per unit; YUYV's lower row has its own pair and gets the same change.
        const int pairs = l.format == VS31_FMT_YUYV ? 2 : 1;
        for (int p = 0; p < pairs; ++p) {
          uint8_t &u = want[uat(x, y + p)], &v = want[vat(x, y + p)];
          u = uint8_t(toward(u, dv)), v = uint8_t(toward(v, -half));
        }
      }
    VS31Img img{};
    img.width = W, img.height = H, img.format = static_cast<VS31PixelFormat>(l.format);
    if (packed) {
      img.pitch = 2 * W, img.data = buf.data();
    } else {
      img.planes[0] = buf.data(), img.pitches[0] = W;
      img.planes[1] = buf.data() + cbase, img.pitches[1] = semi ? W : cw;
      if (!semi) img.planes[2] = buf.data() + cbase + size_t(cw) * ch, img.pitches[2] = cw;
    }
    std::vector<uint8_t> md(8 * 4, 255);
    VS31Mask tooth{md.data(), 8, 8, 4, VS31Rect{0, 0, 8, 4}};
    ASSERT_EQ(VS31TW_ToothWhite(&img, VS31Rect{0, 0, W, H}, &tooth, 60), 0);
    EXPECT_EQ(buf, want);
  }
}

}  // namespace

namespace {

// The processed rows run from the mask rectangle's top to its bottom times the row scale, both
// made even: scale 2, rows 3 to 4 of a 4-row mask whiten image rows 6 and 7 only; rows 1 to 3 of
// a 3-row mask over 6 image rows whiten rows 2 to 5.
TEST(QvsTeeth, WhiteningRowsFollowTheMaskRectangle) {
  struct Case {
    int H, mh, top, bottom, first, last;
  };
  for (const Case &c : {Case{8, 4, 3, 4, 6, 7}, Case{6, 3, 1, 3, 2, 5}}) {
    SCOPED_TRACE(c.H);
    const int W = 16, H = c.H;
    std::vector<uint8_t> planes(3 * W * H);
    std::fill(planes.begin(), planes.begin() + W * H, 150);
    std::fill(planes.begin() + W * H, planes.begin() + 2 * W * H, 110);
    std::fill(planes.begin() + 2 * W * H, planes.end(), 150);
    VS31Img img{};
    img.width = W, img.height = H, img.format = VS31_FMT_YUV444PLANAR;
    for (int k = 0; k < 3; ++k) img.planes[k] = planes.data() + k * W * H, img.pitches[k] = W;
    std::vector<uint8_t> md(8 * c.mh, 255);
    VS31Mask tooth{md.data(), 8, 8, c.mh, VS31Rect{0, c.top, 8, c.bottom}};
    ASSERT_EQ(VS31TW_ToothWhite(&img, VS31Rect{0, 0, W, H}, &tooth, 100), 0);
    for (int y = 0; y < H; ++y) EXPECT_EQ(planes[y * W + 3] != 150, y >= c.first && y <= c.last) << y;
  }
}

}  // namespace

namespace {

// k-means against a slow transcription that recomputes every cluster sum from the labels on each
// iteration: the generator's start at 1, labels state mod K, the 2 % stop, centres rounded from
// 16.16 reciprocals, an empty cluster reseeded from a random sample, the shift against epsilon,
// nearest centre with the lowest index on ties. Overlapping clouds, so several iterations run.
void SlowKMeans(const std::vector<int32_t> &s, int n, int clusters, int max_it, int eps, std::vector<uint8_t> *labels,
                int32_t *counts) {
  const int K = std::min(clusters, n);
  labels->assign(n, 0);
  if (n <= 1 || clusters <= 1) return;
  int32_t state = 1;
  for (int i = 0; i < n; ++i) state = _Random(state), (*labels)[i] = uint8_t(state % K);
  std::vector<uint8_t> prev(n);
  int64_t centre[3][3] = {}, previous[3][3] = {};
  for (int it = 0; it < max_it; ++it) {
    // The sums and counts of the labels as they stand (also what the call reports on leaving).
    int64_t sums[3][3] = {};
    for (int k = 0; k < 3; ++k) counts[k] = 0;
    for (int i = 0; i < n; ++i) {
      for (int d = 0; d < 3; ++d) sums[(*labels)[i]][d] += s[3 * i + d];
      ++counts[(*labels)[i]];
    }
    if (it > 0) {
      int changed = 0;
      for (int i = 0; i < n; ++i) changed += (*labels)[i] != prev[i];
      if (int64_t{changed} * 100 < int64_t{n} * 2) break;
    }
    prev = *labels;
    int64_t shift = it == 0 ? eps : 0;
    for (int k = 0; k < K; ++k) {
      if (counts[k] == 0) {
        state = _Random(state);
        for (int d = 0; d < 3; ++d) centre[k][d] = s[3 * (state % n) + d];
      } else {
        for (int d = 0; d < 3; ++d) centre[k][d] = (sums[k][d] * (65536 / counts[k]) + 32768) / 65536;
      }
      if (it > 0) {
        int64_t dist = 0;
        for (int d = 0; d < 3; ++d) dist += (centre[k][d] - previous[k][d]) * (centre[k][d] - previous[k][d]);
        shift = std::max(shift, dist);
      }
    }
    for (int i = 0; i < n; ++i) {
      int64_t best = -1;
      for (int k = 0; k < K; ++k) {
        int64_t dist = 0;
        for (int d = 0; d < 3; ++d) dist += (s[3 * i + d] - centre[k][d]) * (s[3 * i + d] - centre[k][d]);
        if (best < 0 || dist < best) best = dist, (*labels)[i] = uint8_t(k);
      }
    }
    if (shift < eps) break;
    std::memcpy(previous, centre, sizeof centre);
  }
}

TEST(QvsTeeth, KMeansMatchesATranscription) {
  Pool pool(1 << 22);
  std::mt19937 rng(11);
  struct Case {
    int n, clusters, max_it, eps;
  };
  std::vector<Case> cases = {{50, 3, 10, 2}, {301, 3, 10, 2}, {2000, 3, 10, 2}, {777, 2, 10, 2}, {900, 3, 3, 1},
                             {400, 3, 10, 500}};
  // Counts one above a multiple of 50, where a change count just under 2 % sits next to the bar.
  for (int n = 101; n <= 1501; n += 50) cases.push_back({n, 3, 10, 2});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<int32_t> s;
    for (int i = 0; i < c.n; ++i) {
      const int cl = int(rng() % 3);
      s.push_back(10 * cl + int(rng() % 25));
      s.push_back(int(rng() % 30));
      const int t = 40 * cl + int(rng() % 60);
      s.push_back(t * t);
    }
    std::vector<uint8_t> got(c.n, 0), want;
    int32_t gc[3] = {}, wc[3] = {};
    ASSERT_EQ(_cvkmeans2_Opti(pool.get(), s.data(), c.n, 3, c.clusters, got.data(), c.max_it, c.eps, gc), 0);
    SlowKMeans(s, c.n, c.clusters, c.max_it, c.eps, &want, wc);
    EXPECT_EQ(got, want);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(gc[k], wc[k]) << k;
  }
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace
