// Colour blending by mask, the blend mode and colouring by a model: the worked values, the
// rectangle rules and the chroma placement per layout, on small hand-made images.
#include "qbv_paint.h"
#include "qbv_test_util.h"

namespace {

// An image of one layout filled with one YUV colour (or BGR bytes for the RGB families), with
// its own pool.
struct Canvas {
  TestPool pool{64 << 10};
  QBVImage img{};
  Canvas(uint32_t format, int w, int h, uint32_t word) {
    EXPECT_EQ(qbvImgCreate(pool, &img, format, w, h), 0);
    qbvImgSet(&img, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, word);
  }
  ~Canvas() { qbvImgRelease(pool, &img); }
  uint32_t Get(int x, int y) const {
    return img.format == QBV_IMG_RGB16 ? qbvPaintGetRgb(&img, x, y) : qbvImgGetPixel(&img, x, y);
  }
  void Set(int x, int y, uint32_t w) {
    if (img.format == QBV_IMG_RGB16) qbvPaintSetRgb(&img, x, y, w);
    else qbvImgSetPixel(&img, x, y, w);
  }
  int Y(int x, int y) const { return static_cast<int>(Get(x, y) >> 16); }
  int U(int x, int y) const { return static_cast<int>((Get(x, y) >> 8) & 0xFF); }
  int V(int x, int y) const { return static_cast<int>(Get(x, y) & 0xFF); }
};

// A mask over `rect` holding `weight` everywhere.
struct Mask {
  std::vector<uint8_t> data;
  QBVAreaMask m{};
  Mask(QBVRect rect, uint8_t weight) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    data.assign(static_cast<size_t>((w + 3) & ~3) * h, weight);
    m = QBVAreaMask{data.data(), (w + 3) & ~3, rect};
  }
  uint8_t &At(int x, int y) { return data[static_cast<size_t>(y - m.rect.top) * m.pitch + (x - m.rect.left)]; }
};

uint32_t Yuv(int y, int u, int v) { return static_cast<uint32_t>(y << 16 | u << 8 | v); }
constexpr uint32_t kWhite = 0xFFFFFF;

const uint32_t kPairLayouts[] = {QBV_IMG_YUYV,        QBV_IMG_Y1VY0U,       QBV_IMG_YUV422PLANAR,
                                 QBV_IMG_YUV422LP,    QBV_IMG_YUV420PLANAR, QBV_IMG_YUV420LP};

TEST(QbvBlend, MultiplyWorkedValues) {
  for (uint32_t f : kPairLayouts) {
    SCOPED_TRACE(f);
    Canvas c(f, 8, 4, Yuv(200, 128, 128));
    Mask m({0, 0, 8, 4}, 255);
    qbvImgColorByMask(&c.img, &m.m, kWhite, 256, QBV_MODE_MULTIPLY);
    EXPECT_EQ(c.Get(3, 1), Yuv(199, 128, 128));
    // Intensity 0 leaves the image as it was, bit for bit.
    Canvas d(f, 8, 4, Yuv(90, 70, 180));
    qbvImgColorByMask(&d.img, &m.m, 0x3050F0, 0, QBV_MODE_MULTIPLY);
    EXPECT_EQ(d.Get(5, 2), Yuv(90, 70, 180));
  }
}

TEST(QbvBlend, MultiplySkipsPairsOfLowWeights) {
  struct Case {
    uint8_t m0, m1;
    bool touched;
  } cases[] = {{1, 1, false}, {0, 1, false}, {2, 0, true}, {0, 255, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.m0) << "," << int(k.m1));
    Canvas c(QBV_IMG_YUYV, 2, 2, Yuv(150, 100, 160));
    Mask m({0, 0, 2, 2}, 0);
    m.At(0, 0) = k.m0, m.At(1, 0) = k.m1;
    qbvImgColorByMask(&c.img, &m.m, 0x000000, 256, QBV_MODE_MULTIPLY);
    if (!k.touched) {
      EXPECT_EQ(c.Get(0, 0), Yuv(150, 100, 160));
      EXPECT_EQ(c.Get(1, 0), Yuv(150, 100, 160));
    } else if (k.m0 == 2) {
      EXPECT_EQ(c.Y(1, 0), 150);  // weight 0 keeps its luma
      // Chroma with the pair weight (2 + 0) >> 1 = 1: black pulls u = -28 to -28 * 255 / 256.
      EXPECT_EQ(c.U(0, 0), ((-28 * 256 * 0 + (0 * 1 + 255 * -28) * 256) >> 16) + 128);
    }
  }
}

TEST(QbvBlend, ShadeWithBlackOnGrey) {
  // a = 0, K = 255 * 256 / 765 = 85; w = (128 * 255 * 256 >> 16) + 85 = 212;
  // 128 - ((128 * 212 * 255) >> 16) = 23 on every channel.
  for (uint32_t f : kPairLayouts) {
    SCOPED_TRACE(f);
    Canvas c(f, 4, 2, Yuv(128, 128, 128));
    Mask m({0, 0, 4, 2}, 255);
    qbvImgColorByMask(&c.img, &m.m, 0x000000, 256, QBV_MODE_SHADE);
    EXPECT_EQ(c.Get(2, 1), Yuv(23, 128, 128));
  }
}

TEST(QbvBlend, DodgeAndAddRules) {
  // Dodge with full weight and a white colour: every channel mixed with itself.
  Canvas d(QBV_IMG_YUYV, 4, 2, Yuv(100, 128, 128));
  Mask full({0, 0, 4, 2}, 255);
  qbvImgColorByMask(&d.img, &full.m, kWhite, 256, QBV_MODE_DODGE);
  EXPECT_EQ(d.Get(1, 1), Yuv(100, 128, 128));

  // Add rewrites pairs of zero weight through RGB: the pair ends on the mean chroma of its two
  // converted pixels.
  Canvas a(QBV_IMG_YUYV, 2, 2, 0);
  a.Set(0, 0, Yuv(40, 60, 200));
  a.Set(1, 0, Yuv(220, 60, 200));
  Mask zero({0, 0, 2, 2}, 0);
  qbvImgColorByMask(&a.img, &zero.m, kWhite, 256, QBV_MODE_ADD);
  const uint32_t w0 = qbvRGB2YUV(qbvYUV2RGB(Yuv(40, 60, 200))), w1 = qbvRGB2YUV(qbvYUV2RGB(Yuv(220, 60, 200)));
  EXPECT_EQ(a.Y(0, 0), static_cast<int>(w0 >> 16));
  EXPECT_EQ(a.Y(1, 0), static_cast<int>(w1 >> 16));
  EXPECT_EQ(a.U(0, 0), static_cast<int>((((w0 >> 8) & 0xFF) + ((w1 >> 8) & 0xFF)) >> 1));
  EXPECT_NE(a.Get(0, 0), Yuv(40, 60, 200));
}

// Every accepted layout paints in every mode: the five pair layouts in screen and add, BGR in
// the blend mode and the RGB family in all modes included.
TEST(QbvBlend, EveryLayoutPaintsInEveryMode) {
  const uint32_t layouts[] = {QBV_IMG_YUYV,         QBV_IMG_Y1VY0U,       QBV_IMG_YUV422PLANAR, QBV_IMG_YUV422LP,
                              QBV_IMG_YUV420PLANAR, QBV_IMG_YUV420LP,     QBV_IMG_UYVY,         QBV_IMG_YYUV,
                              QBV_IMG_Y8U4V4,       QBV_IMG_YUV420VU,     QBV_IMG_YUV444PLANAR, QBV_IMG_YUV,
                              QBV_IMG_BGR,          QBV_IMG_RGB,          QBV_IMG_RGB16};
  const int32_t modes[] = {QBV_MODE_MULTIPLY, QBV_MODE_SCREEN, QBV_MODE_SHADE, QBV_MODE_ADD, QBV_MODE_DODGE, 0, 5};
  for (uint32_t f : layouts)
    for (int32_t mode : modes) {
      SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " mode " << mode);
      const bool rgb = ((f >> 20) & 0xF) != 2;
      const uint32_t start = rgb ? 0x506070u : Yuv(96, 120, 140);
      Canvas c(f, 16, 4, start), before(f, 16, 4, start);
      Mask m({0, 0, 16, 4}, 200);
      qbvImgColorByMask(&c.img, &m.m, 0x20C0F0, 200, mode);
      int changed = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) changed += c.Get(x, y) != before.Get(x, y);
      EXPECT_EQ(changed, 64);
    }
  // Other families are left alone.
  Canvas g(QBV_IMG_GRAY, 4, 2, Yuv(77, 128, 128));
  Mask m({0, 0, 4, 2}, 255);
  qbvImgColorByMask(&g.img, &m.m, 0x000000, 256, QBV_MODE_MULTIPLY);
  EXPECT_EQ(g.Y(1, 1), 77);
}

TEST(QbvBlend, BgrMultiplyByPureRed) {
  Canvas c(QBV_IMG_BGR, 4, 2, 0);
  c.Set(0, 0, 0x204060);  // blue 0x20, green 0x40, red 0x60
  c.Set(1, 0, 0xA0B0C0);
  Mask m({0, 0, 4, 2}, 255);
  qbvImgColorByMask(&c.img, &m.m, 0x0000FF, 256, QBV_MODE_MULTIPLY);
  EXPECT_EQ(c.Get(0, 0), 0x000060u);
  EXPECT_EQ(c.Get(1, 0), 0x0000C0u);
}

TEST(QbvBlend, WorkingRectangleRoundsInwardsAndClips) {
  struct Case {
    QBVRect rect;
    QBVRect painted;        // expected painted pixels of an 8 x 6 image
    QBVRect painted_blend;  // the blend mode's planar kernels: only the start is rounded
  } cases[] = {
      {{1, 1, 7, 5}, {2, 2, 6, 4}, {2, 2, 7, 5}},     // odd starts move to the next even column and row
      {{-3, -1, 20, 9}, {0, 0, 8, 6}, {0, 0, 8, 6}},  // reaching past the image on every side
      {{2, 2, 3, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},     // one column wide: nothing
      {{10, 0, 14, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},   // entirely outside
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.rect.left << "," << k.rect.top << "," << k.rect.right << "," << k.rect.bottom);
    for (int32_t mode : {int32_t{QBV_MODE_MULTIPLY}, 0}) {
      Canvas c(QBV_IMG_YUV420PLANAR, 8, 6, Yuv(100, 128, 128));
      Mask m(k.rect, 255);
      // Weights by position: only the weight of the painted pixel itself may count.
      for (int y = k.rect.top; y < k.rect.bottom; ++y)
        for (int x = k.rect.left; x < k.rect.right; ++x) m.At(x, y) = static_cast<uint8_t>(200 + ((x + y) & 1) * 55);
      qbvImgColorByMask(&c.img, &m.m, 0x000000, 256, mode);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          const QBVRect &p = mode == 0 ? k.painted_blend : k.painted;
          const bool in = x >= p.left && x < p.right && y >= p.top && y < p.bottom;
          if (!in) {
            EXPECT_EQ(c.Y(x, y), 100) << x << "," << y;
          } else if (mode == 0) {
            const int w = m.At(x, y);  // plain blend toward black: (256 - w) * 100 + 128 >> 8
            EXPECT_EQ(c.Y(x, y), ((256 - w) * 100 + 128) >> 8) << x << "," << y;
          } else {
            EXPECT_LT(c.Y(x, y), 100) << x << "," << y;
          }
        }
    }
  }
}

// An image record without its first plane paints nothing, by mask or per pixel, whatever the
// layout and mode; its other planes stay as they were.
TEST(QbvBlend, AnImageWithoutItsFirstPlaneIsLeftAlone) {
  for (const uint32_t format : kPairLayouts) {
    for (int32_t mode : {int32_t{QBV_MODE_MULTIPLY}, int32_t{QBV_MODE_SCREEN}, 0}) {
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " mode " << mode);
      Canvas c(format, 8, 6, Yuv(100, 90, 160));
      Mask m({0, 0, 8, 6}, 255);
      QBVImage blind = c.img;
      blind.plane[0] = nullptr;
      qbvImgColorByMask(&blind, &m.m, 0x204060, 256, mode);
      qbvImgColorByMaskByAccessors(&blind, &m.m, 0x204060, 256, mode);
      qbvImgColorByMaskPerPixel(&blind, &m.m, 0x204060, 256, mode);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(c.Get(x, y), Yuv(100, 90, 160)) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Blend mode.

TEST(QbvBlendMode, WorkedValues) {
  struct Case {
    const char *name;
    int flags, weight, intensity, luma;
    uint32_t colour;
    int expect_y;
  } cases[] = {
      {"white", 0, 255, 256, 100, kWhite, 254},
      {"adaptive I' = 79", 1, 255, 256, 100, 0xC8C8C8, ((256 - 78) * 100 + 78 * 200 + 128) >> 8},
      {"luma weight at 0", 2, 255, 256, 0, kWhite, 0},
      {"luma weight at 20", 2, 255, 256, 20, kWhite, 37},
      {"weight 1 at 255", 0, 1, 255, 100, 0x000000, 100},
      {"weight 1 at 256", 0, 1, 256, 100, 0x000000, (255 * 100 + 128) >> 8},
  };
  for (const Case &k : cases)
    for (uint32_t f : kPairLayouts) {
      SCOPED_TRACE(testing::Message() << k.name << " " << std::hex << f);
      Canvas c(f, 4, 2, Yuv(k.luma, 128, 128));
      Mask m({0, 0, 4, 2}, static_cast<uint8_t>(k.weight));
      qbvImgColorByMask(&c.img, &m.m, k.colour, k.intensity, k.flags);
      EXPECT_EQ(c.Y(1, 1), k.expect_y);
      if (k.colour == kWhite && k.flags == 0) { EXPECT_EQ(c.Get(1, 1), Yuv(254, 128, 128)); }
    }
}

TEST(QbvBlendMode, KeepLumaDetail) {
  // Lumas 100, 120, 240 and five of 68: mean 100. A colour of luma 200 shifts each by
  // 255 * 100 / 256 and moves the chroma to the colour's with w = 255.
  for (uint32_t f : kPairLayouts) {
    SCOPED_TRACE(f);
    Canvas c(f, 8, 2, Yuv(68, 90, 170));
    c.Set(0, 0, Yuv(100, 90, 170));
    c.Set(1, 0, Yuv(120, 90, 170));
    c.Set(2, 0, Yuv(240, 90, 170));
    Mask m({0, 0, 8, 2}, 0);
    for (int x = 0; x < 8; ++x) m.At(x, 0) = 255;
    m.At(0, 1) = 1;  // below 2: counts for nothing in the mean
    qbvImgColorByMask(&c.img, &m.m, 0xC8C8C8, 256, QBV_BLEND_KEEP_DETAIL);
    EXPECT_EQ(c.Y(0, 0), 200);
    EXPECT_EQ(c.Y(1, 0), 220);
    EXPECT_EQ(c.Y(2, 0), 255);
  }
}

TEST(QbvBlendMode, MeanFlagsWithoutWeightsPaintNothing) {
  for (int flags : {1, 4, 5})
    for (uint32_t f : kPairLayouts) {
      Canvas c(f, 4, 2, Yuv(100, 100, 100));
      Mask m({0, 0, 4, 2}, 1);
      qbvImgColorByMask(&c.img, &m.m, kWhite, 256, flags);
      EXPECT_EQ(c.Get(1, 1), Yuv(100, 100, 100)) << flags << " " << f;
    }
}

// Where each layout writes chroma: packed ones blend a pair's chroma once per painted pixel,
// planar ones once from the pair's right pixel, 4:2:0 ones only on the lower row of a block.
TEST(QbvBlendMode, ChromaPlacement) {
  auto blend_u = [](int u, int w, int c) { return ((256 - w) * u + w * c + 128) >> 8; };
  const int cu = static_cast<int>((qbvBGR2YUV(0x0000FF) >> 8) & 0xFF);  // pure red
  struct Case {
    uint32_t format;
    uint8_t left, right;
    int expect_u;
  } cases[] = {
      {QBV_IMG_YUYV, 128, 128, blend_u(blend_u(128, 128, cu), 128, cu)},
      {QBV_IMG_Y1VY0U, 128, 128, blend_u(blend_u(128, 128, cu), 128, cu)},
      {QBV_IMG_YUYV, 255, 0, blend_u(128, 255, cu)},
      {QBV_IMG_YUV422PLANAR, 255, 0, 128},
      {QBV_IMG_YUV422LP, 0, 128, blend_u(128, 128, cu)},
      {QBV_IMG_YUV422PLANAR, 128, 128, blend_u(128, 128, cu)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.format << std::dec << " " << int(k.left) << "," << int(k.right));
    Canvas c(k.format, 2, 2, Yuv(100, 128, 128));
    Mask m({0, 0, 2, 2}, 0);
    m.At(0, 0) = k.left, m.At(1, 0) = k.right;
    qbvImgColorByMask(&c.img, &m.m, 0x0000FF, 256, 0);
    EXPECT_EQ(c.U(0, 0), k.expect_u);
    if (k.left == 255) { EXPECT_LT(c.Y(0, 0), 100); }
  }
  // 4:2:0 with a rectangle of rows 0..2 (bottom 3): row 2 is the upper row of its block, so it
  // gets luma only; the block of rows 0 and 1 gets chroma from row 1.
  for (uint32_t f : {QBV_IMG_YUV420PLANAR, QBV_IMG_YUV420LP}) {
    Canvas c(f, 4, 4, Yuv(100, 128, 128));
    Mask m({0, 0, 4, 3}, 255);
    qbvImgColorByMask(&c.img, &m.m, 0x0000FF, 256, 0);
    EXPECT_NE(c.U(1, 0), 128) << f;
    EXPECT_NE(c.Y(1, 2), 100) << f;
    EXPECT_EQ(c.U(1, 2), 128) << f;
  }
}

TEST(QbvBlendMode, PlanarRectangleAtAnOddColumn) {
  // Rectangle from column 1: the mean counts column 1, painting starts at column 2. The two
  // lumas under the mask are 40 (column 1) and 160 (columns 2..5): mean (40 + 4 * 160) / 5 = 136.
  Canvas c(QBV_IMG_YUV422PLANAR, 8, 2, Yuv(160, 128, 128));
  c.Set(1, 0, Yuv(40, 128, 128));
  c.Set(1, 1, Yuv(40, 128, 128));
  Mask m({1, 0, 6, 2}, 255);
  Mask negative({-2, -2, 6, 2}, 255);
  qbvImgColorByMask_YUV422_Arm(&c.img, &m.m, Yuv(200, 128, 128), 256, QBV_BLEND_KEEP_DETAIL);
  EXPECT_EQ(c.Y(1, 0), 40);                                        // not painted
  EXPECT_EQ(c.Y(2, 0), (256 * 160 + 255 * (200 - 136) + 128) >> 8);  // painted with mean 136
  EXPECT_EQ(c.Y(6, 0), 160);
  // A rectangle from (-2, -2): only its part on the image counts and is painted.
  Canvas d(QBV_IMG_YUYV, 8, 2, Yuv(160, 128, 128));
  qbvImgColorByMask_YUYV_Arm(&d.img, &negative.m, Yuv(0, 128, 128), 256, 0);
  EXPECT_EQ(d.Y(0, 0), (1 * 160 + 128) >> 8);
  EXPECT_EQ(d.Y(6, 0), 160);
}

// ---------------------------------------------------------------------------------------------
// Colouring by a model image.

TEST(QbvColorModel, BgrModelMultipliesAndSkipsWhite) {
  TestPool pool;
  QBVImage model{};
  ASSERT_EQ(qbvImgCreate(pool, &model, QBV_IMG_BGR, 6, 2), 0);
  qbvImgSet(&model, 0);  // black: turns pairs black at intensity 256
  // Pair (4, 5) of the image at model x = 1: model pixels 4 and 5 are near white on the left.
  uint8_t *row = model.plane[0];
  row[3 * 4] = 255, row[3 * 4 + 1] = 255, row[3 * 4 + 2] = 254;
  Canvas c(QBV_IMG_YUYV, 8, 2, Yuv(150, 128, 128));
  // Placed at x = -3: columns from 0 on take model columns from 3 on.
  qbvImgColorByMaskEx(&c.img, &model, -3, 0, 300, 0, QBV_MODE_MULTIPLY);
  EXPECT_EQ(c.Y(0, 0), 0);    // model column 3: black
  EXPECT_EQ(c.Y(1, 0), 149);  // model column 4, near white, on the right: almost unchanged
  EXPECT_EQ(c.Y(2, 0), 150);  // beyond the model
  Canvas d(QBV_IMG_YUYV, 8, 2, Yuv(150, 128, 128));
  qbvImgColorByMaskEx(&d.img, &model, 0, 0, 256, 0, QBV_MODE_MULTIPLY);
  EXPECT_EQ(d.Y(0, 0), 0);
  EXPECT_EQ(d.Y(4, 0), 150);  // near-white left pixel: the pair is untouched
  EXPECT_EQ(d.Y(5, 0), 150);  // although the right model pixel is black
  EXPECT_EQ(d.Y(4, 1), 0);
  // Another mode or another layout: nothing.
  Canvas e(QBV_IMG_YUV444PLANAR, 8, 2, Yuv(150, 128, 128));
  qbvImgColorByMaskEx(&e.img, &model, 0, 0, 256, 0, QBV_MODE_MULTIPLY);
  EXPECT_EQ(e.Y(0, 0), 150);
  qbvImgColorByMaskEx(&d.img, &model, 0, 0, 256, 0, QBV_MODE_SHADE);
  EXPECT_EQ(d.Y(4, 0), 150);
  qbvImgRelease(pool, &model);
}

TEST(QbvColorModel, GrayModelIsAnAreaMask) {
  TestPool pool;
  QBVImage model{};
  ASSERT_EQ(qbvImgCreate(pool, &model, QBV_IMG_GRAY, 5, 3), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) model.plane[0][y * model.pitch[0] + x] = static_cast<uint8_t>(40 * x + 30 * y);
  for (int32_t mode : {int32_t{QBV_MODE_MULTIPLY}, int32_t{QBV_MODE_SHADE}, int32_t{QBV_MODE_ADD}, 0, 5, 7}) {
    Canvas a(QBV_IMG_YUV420LP, 8, 6, Yuv(120, 90, 160)), b(QBV_IMG_YUV420LP, 8, 6, Yuv(120, 90, 160));
    qbvImgColorByMaskEx(&a.img, &model, 1, 1, 230, 0x3366CC, mode);
    const QBVAreaMask m{model.plane[0], model.pitch[0], {1, 1, 6, 4}};
    qbvImgColorByMask(&b.img, &m, 0x3366CC, 230, mode);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(a.Get(x, y), b.Get(x, y)) << mode << " " << x << "," << y;
  }
  qbvImgRelease(pool, &model);
}

}  // namespace
