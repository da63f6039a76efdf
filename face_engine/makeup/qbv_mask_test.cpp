// Integral image, box smoothing, masks, area masks, rectangles and functors.
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qbv_test_util.h"

namespace {

auto Tie(const QBVRect &r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); }

TEST(QbvIntegral, SumsWrapIn16Bits) {
  // 300 samples of 255 sum to 76500, which the 16-bit table holds modulo 65536.
  const int w = 30, h = 10, tp = 32;
  std::vector<uint8_t> src(w * h, 255);
  std::vector<uint16_t> sum(tp * (h + 1), 0xBEEF);
  std::vector<uint32_t> sq(tp * (h + 1), 0xBEEF);
  qbvIntegral(src.data(), w, QBV_SAMPLE_U8, sum.data(), sq.data(), tp, w, h);
  EXPECT_EQ(sum[0], 0);
  EXPECT_EQ(sum[tp], 0);
  EXPECT_EQ(sum[tp + 1], 255);
  EXPECT_EQ(sum[h * tp + w], static_cast<uint16_t>(76500));
  EXPECT_EQ(sq[h * tp + w], 300u * 255 * 255);
  EXPECT_EQ(sum[h * tp + w + 1], 0xBEEF);  // right of the width: untouched
  // Signed samples: 0xFF reads as -1.
  std::vector<uint8_t> neg(4, 0xFF);
  std::vector<uint16_t> s2(4 * 3);
  std::vector<uint32_t> q2(4 * 3);
  qbvIntegral(neg.data(), 2, QBV_SAMPLE_S8, s2.data(), q2.data(), 4, 2, 2);
  EXPECT_EQ(s2[2 * 4 + 2], static_cast<uint16_t>(-4));
  EXPECT_EQ(q2[2 * 4 + 2], 4u);
}

TEST(QbvSmoothBlock, EdgesDarkenAndRoundingFollowsTheReciprocal) {
  TestPool pool;
  const int w = 12, h = 10;
  std::vector<uint8_t> img(w * h, 255);
  ASSERT_EQ(qbvSmoothBlock(pool, img.data(), w, 0x10, img.data(), w, 0x10, w, h, 4), 0);
  EXPECT_TRUE(pool.Empty());
  // n = 4: the window of (x, y) covers columns x - 2 .. x + 1, so two columns and rows at the top
  // and left and one at the bottom and right see the zero border.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int inside_cols = std::min(x + 1, w - 1) - std::max(x - 2, 0) + 1;
      const int inside_rows = std::min(y + 1, h - 1) - std::max(y - 2, 0) + 1;
      EXPECT_EQ(img[y * w + x], inside_cols * inside_rows * 255 / 16) << x << "," << y;
    }
  // n = 3 on a flat 255 interior gives 254 from the truncated reciprocal.
  std::vector<uint8_t> flat(w * h, 255);
  ASSERT_EQ(qbvSmoothBlock(pool, flat.data(), w, 0x10, flat.data(), w, 0x10, w, h, 3), 0);
  EXPECT_EQ(flat[5 * w + 5], 254);
  // n larger than the width: nothing happens.
  std::vector<uint8_t> untouched(w * h, 77);
  ASSERT_EQ(qbvSmoothBlock(pool, untouched.data(), w, 0x10, untouched.data(), w, 0x10, w, h, 13), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(w * h, 77));
  EXPECT_TRUE(pool.Empty());
}

// Every block size against the window mean written out: the window of (x, y)
// covers rows and columns from n / 2 before to n - 1 - n / 2 after, outside
// samples 0, the sum taken modulo 65536 (it wraps only for n above 16), a power
// of two dividing by a shift and any other n by the truncated 23-bit reciprocal
// (the rounded quotient in the older build); in place, into a separate plane
// with its own pitch, and on signed samples (only the plane's own bytes move).
TEST(QbvSmoothBlock, EveryBlockSizeIsTheWindowMeanWrittenOut) {
  TestPool pool(4 << 20);
  std::mt19937 rng(31);
  struct Size {
    int w, h;
  };
  for (const Size sz : {Size{1, 1}, Size{7, 5}, Size{23, 17}, Size{40, 33}, Size{61, 20}})
    for (int n = 1; n <= 20; ++n)
      for (const int kind : {QBV_SAMPLE_U8, QBV_SAMPLE_S8}) {
        if (n > sz.w || n > sz.h) continue;
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " n " + std::to_string(n) + " kind " +
                     std::to_string(kind));
        const int pitch = sz.w + 3;
        std::vector<uint8_t> src(static_cast<size_t>(pitch) * sz.h);
        // Flat 255 areas (where wrapping and rounding show), noise and zeros.
        for (int y = 0; y < sz.h; ++y)
          for (int x = 0; x < pitch; ++x)
            src[static_cast<size_t>(y) * pitch + x] = (x / 6 + y / 5) % 3 == 0 ? 255
                                                      : (x + y) % 3 == 0       ? 0
                                                                               : static_cast<uint8_t>(rng() % 256);
        std::vector<uint8_t> want(src);
        for (int y = 0; y < sz.h; ++y)
          for (int x = 0; x < sz.w; ++x) {
            int64_t total = 0;
            for (int yy = y - n / 2; yy < y - n / 2 + n; ++yy)
              for (int xx = x - n / 2; xx < x - n / 2 + n; ++xx)
                if (xx >= 0 && yy >= 0 && xx < sz.w && yy < sz.h) {
                  const uint8_t v = src[static_cast<size_t>(yy) * pitch + xx];
                  total += kind == QBV_SAMPLE_S8 ? static_cast<int8_t>(v) : v;
                }
            const uint32_t sum = static_cast<uint32_t>(((total % 65536) + 65536) % 65536);
            const uint32_t area = static_cast<uint32_t>(n * n);
            uint32_t mean;
            if ((n & (n - 1)) == 0)
              mean = sum / area;
            else if (QBV_SMOOTH_ROUNDED_DIVISION)
              mean = (sum + area / 2) / area;
            else
              mean = static_cast<uint32_t>((static_cast<uint64_t>(sum) * (0x800000u / area)) >> 23);
            want[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>(mean);
          }
        std::vector<uint8_t> in_place(src);
        ASSERT_EQ(
            qbvSmoothBlock(pool, in_place.data(), pitch, kind, in_place.data(), pitch, QBV_SAMPLE_U8, sz.w, sz.h, n),
            0);
        EXPECT_EQ(in_place, want);
        const int dpitch = sz.w + 9;
        std::vector<uint8_t> apart(static_cast<size_t>(dpitch) * sz.h, 77);
        ASSERT_EQ(qbvSmoothBlock(pool, src.data(), pitch, kind, apart.data(), dpitch, QBV_SAMPLE_U8, sz.w, sz.h, n), 0);
        for (int y = 0; y < sz.h; ++y)
          for (int x = 0; x < dpitch; ++x)
            ASSERT_EQ(apart[static_cast<size_t>(y) * dpitch + x],
                      x < sz.w ? want[static_cast<size_t>(y) * pitch + x] : 77)
                << x << "," << y;
        // Another destination kind writes nothing.
        std::vector<uint8_t> other(src);
        ASSERT_EQ(qbvSmoothBlock(pool, other.data(), pitch, kind, other.data(), pitch, QBV_SAMPLE_S8, sz.w, sz.h, n),
                  0);
        EXPECT_EQ(other, src);
        EXPECT_TRUE(pool.Empty());
      }
}

TEST(QbvSmoothBlock, ExhaustedPoolLeavesNothingBehind) {
  const int w = 64, h = 64;
  std::vector<uint8_t> img(w * h, 9);
  // Enough for the padded copy but not for the integral table, then not even for the copy.
  for (size_t bytes : {size_t{6000}, size_t{512}}) {
    TestPool pool(bytes);
    EXPECT_EQ(qbvSmoothBlock(pool, img.data(), w, 0x10, img.data(), w, 0x10, w, h, 5), QBV_ERR_NO_MEMORY) << bytes;
    EXPECT_TRUE(pool.Empty());
  }
  EXPECT_EQ(img, std::vector<uint8_t>(w * h, 9));
}

TEST(QbvMask, CreateCopySetAndViews) {
  TestPool pool;
  QBVMask a{}, b{};
  ASSERT_EQ(qbvMaskCreate(pool, &a, 5, 3), 0);
  EXPECT_EQ(a.pitch, 8);
  ASSERT_EQ(qbvMaskCreate(pool, &b, 5, 3), 0);
  qbvMaskSet(&a, 4);
  qbvMaskSet(&b, 0);
  ASSERT_EQ(qbvMaskCpy(&a, &b), 0);
  EXPECT_EQ(b.data[2 * 8 + 4], 4);
  QBVMask c{};
  ASSERT_EQ(qbvMaskCreate(pool, &c, 4, 3), 0);
  EXPECT_EQ(qbvMaskCpy(&a, &c), -1);
  QBVImage view{};
  qbvMask2Img(&a, &view);
  EXPECT_EQ(view.format, QBV_IMG_GRAY);
  EXPECT_EQ(qbvImgGetPixel(&view, 4, 2), 0x048080u);
  QBVMask back{};
  qbvImg2Mask(&view, &back);
  EXPECT_EQ(back.data, a.data);
  view.format = QBV_IMG_BGR;
  qbvImg2Mask(&view, &back);
  EXPECT_EQ(back.data, nullptr);
  EXPECT_EQ(back.width, 0);
  qbvMaskRelease(pool, &c);
  qbvMaskRelease(pool, &b);
  qbvMaskRelease(pool, &a);
  qbvMaskRelease(pool, &a);  // safe again
  EXPECT_TRUE(pool.Empty());
  TestPool tiny(64);
  QBVMask big{};
  EXPECT_EQ(qbvMaskCreate(tiny, &big, 100, 100), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(big.data, nullptr);
}

TEST(QbvMaskValid, Conventions) {
  std::vector<uint8_t> data(8 * 6, 0);
  QBVMask m{data.data(), 8, 7, 6};
  EXPECT_EQ(Tie(qbvMaskValid(&m, 0)), std::make_tuple(7, 6, 1, 6));
  data[4 * 8 + 2] = 9;
  EXPECT_EQ(Tie(qbvMaskValid(&m, 0)), std::make_tuple(2, 4, 3, 5));
  data[1 * 8 + 6] = 1;
  data[7] = 5;  // in the row padding: ignored
  EXPECT_EQ(Tie(qbvMaskValid(&m, 0)), std::make_tuple(2, 1, 7, 5));
}

// The extent of values above a threshold (the question asked from both row ends) against the
// same question put pixel by pixel through a predicate of the test's own, on random masks
// (empty, single pixels, full rows, padding that must be ignored).
int32_t AboveForTest(int32_t a, int32_t b) { return a > b; }

TEST(QbvAreaMask, ValidAboveAThresholdIsThePixelByPixelExtent) {
  std::mt19937 rng(20);
  TestPool pool;
  for (int trial = 0; trial < 300; ++trial) {
    const QBVRect r{static_cast<int32_t>(rng() % 9) - 4, static_cast<int32_t>(rng() % 9) - 4, 0, 0};
    const QBVRect rect{r.left, r.top, r.left + 1 + static_cast<int32_t>(rng() % 23), r.top + 1 + static_cast<int32_t>(rng() % 17)};
    QBVAreaMask a{};
    ASSERT_EQ(qbvAreaMaskCreate(pool, &a, &rect), 0);
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    const int density = static_cast<int>(rng() % 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < a.pitch; ++x)
        a.data[static_cast<size_t>(y) * a.pitch + x] =
            x >= w ? 255 : density == 0 ? 0 : rng() % (8 * density) == 0 ? static_cast<uint8_t>(rng() % 256) : 3;
    for (const int value : {-1, 0, 3, 100, 255}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " value " + std::to_string(value));
      EXPECT_EQ(Tie(qbvAreaMaskValid(&a, qbvfunIsMore, value)), Tie(qbvAreaMaskValid(&a, AboveForTest, value)));
    }
    qbvAreaMaskRelease(pool, &a);
  }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvAreaMask, ValidTrimCopyAndRelease) {
  TestPool pool;
  QBVAreaMask a{};
  const QBVRect r{10, 20, 30, 40};
  ASSERT_EQ(qbvAreaMaskCreate(pool, &a, &r), 0);
  EXPECT_EQ(a.pitch, 20);
  qbvAreaMaskSet(&a, 0);
  EXPECT_EQ(Tie(qbvAreaMaskValid(&a, nullptr, 255)), std::make_tuple(30, 40, 11, 21));
  a.data[3 * a.pitch + 2] = 255;
  EXPECT_EQ(Tie(qbvAreaMaskValid(&a, nullptr, 255)), std::make_tuple(12, 23, 13, 24));
  a.data[10 * a.pitch + 15] = 100;
  EXPECT_EQ(Tie(qbvAreaMaskValid(&a, qbvfunIsMore, 50)), std::make_tuple(12, 23, 26, 31));

  const QBVRect inner{15, 25, 50, 35};
  const QBVAreaMask t = qbvAreaMaskTrim(&a, &inner);
  EXPECT_EQ(Tie(t.rect), std::make_tuple(15, 25, 30, 35));
  EXPECT_EQ(t.data, a.data + 5 * a.pitch + 5);
  const QBVMask view = qbvAreaMask2Mask(&t);
  EXPECT_EQ(view.width, 15);
  EXPECT_EQ(view.height, 10);
  const QBVAreaMask moved = qbvAreaMaskOffset(&a, 3, -4);
  EXPECT_EQ(Tie(moved.rect), std::make_tuple(13, 16, 30, 40));

  // Copy: only the intersection, each side at its own image position.
  QBVAreaMask b{};
  const QBVRect rb{25, 35, 35, 45};
  ASSERT_EQ(qbvAreaMaskCreate(pool, &b, &rb), 0);
  qbvAreaMaskSet(&b, 7);
  qbvAreaMaskSet(&a, 1);
  qbvAreaMaskCpy(&a, &b);
  EXPECT_EQ(b.data[0], 1);                       // image (25, 35)
  EXPECT_EQ(b.data[4 * b.pitch + 4], 1);         // image (29, 39)
  EXPECT_EQ(b.data[4 * b.pitch + 5], 7);         // image (30, 39): outside a
  EXPECT_EQ(b.data[5 * b.pitch + 0], 7);         // image (25, 40): outside a
  QBVAreaMask far{};
  const QBVRect rf{100, 100, 104, 104};
  ASSERT_EQ(qbvAreaMaskCreate(pool, &far, &rf), 0);
  qbvAreaMaskSet(&far, 3);
  qbvAreaMaskCpy(&a, &far);
  EXPECT_EQ(far.data[0], 3);

  for (QBVAreaMask *m : {&a, &b, &far}) {
    qbvAreaMaskRelease(pool, m);
    EXPECT_EQ(m->data, nullptr);
    EXPECT_EQ(m->rect.right, 0);
  }
  EXPECT_TRUE(pool.Empty());
  const QBVRect empty{5, 5, 5, 9};
  EXPECT_EQ(qbvAreaMaskCreate(pool, &a, &empty), QBV_ERR_PARAM);
  TestPool tiny(64);
  QBVAreaMask none{};
  EXPECT_EQ(qbvAreaMaskCreate(tiny, &none, &r), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(none.rect.right, 0);  // the rectangle is stored only on success
}

TEST(QbvRect, Arithmetic) {
  const QBVRect a{0, 0, 10, 10}, b{5, -5, 20, 8};
  EXPECT_EQ(Tie(qbvRectUnion(&a, &b)), std::make_tuple(0, -5, 20, 10));
  EXPECT_EQ(Tie(qbvRectIntersect(&a, &b)), std::make_tuple(5, 0, 10, 8));
  const QBVRect c{30, 30, 40, 40};
  EXPECT_EQ(Tie(qbvRectIntersect(&a, &c)), std::make_tuple(30, 30, 10, 10));  // inverted: no overlap
  EXPECT_EQ(Tie(qbvRectTrim(&b, 0, 0, 12, 12)), std::make_tuple(5, 0, 12, 8));
  EXPECT_EQ(Tie(qbvRectSet(1, 2, 3, 4)), std::make_tuple(1, 2, 3, 4));
  EXPECT_EQ(Tie(qbvImgRect(7, 9)), std::make_tuple(0, 0, 7, 9));
}

TEST(QbvFunctors, Table) {
  struct Case { const char *name; QBVFun f; int32_t a, b, result; } cases[] = {
      {"IsLess", qbvfunIsLess, -3, 2, 1},      {"IsLess", qbvfunIsLess, 2, 2, 0},
      {"IsMore", qbvfunIsMore, 3, 2, 1},       {"IsMore", qbvfunIsMore, 2, 2, 0},
      {"IsEqual", qbvfunIsEqual, 7, 7, 1},     {"IsEqual", qbvfunIsEqual, 7, 8, 0},
      {"SetSrc", qbvfunSetSrc, 42, 9, 42},     {"Sub", qbvfunSub, 10, 3, 7},
      {"Sub", qbvfunSub, 3, 10, 0},            {"Max", qbvfunMax, 3, 10, 10},
      {"Min", qbvfunMin, 3, 10, 3},            {"MinColor", qbvfunMinColor, 0x10F020, 0x2030FF, 0x103020},
  };
  for (const auto &c : cases) EXPECT_EQ(c.f(c.a, c.b), c.result) << c.name << "(" << c.a << ", " << c.b << ")";
}

}  // namespace
