// The entry points' steps one by one: face width, the face-and-neck rectangle, the reduction
// scale, writing a matte back and the blend accumulator, each against its rule written out here.
#include "qxr_torvil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixmath.h"

namespace {

TEST(TorvilSteps, FaceWidthFromPointsOrTheRectangleByRoll) {
  std::vector<QXRPoint> p(95, QXRPoint{0, 0});
  p[1] = {10, 20}, p[17] = {40, 60};  // 30, 40: 50
  p[12] = {5, 5}, p[13] = {11, 13};   // 6, 8: 10
  const QXRRect rect{10, 20, 70, 120};  // 60 wide, 100 tall
  int32_t w = -1;
  EXPECT_EQ(_GetFaceWidth(&rect, p.data(), 95, 0, &w), 0);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(_GetFaceWidth(&rect, p.data(), 16, 90, &w), 0);
  EXPECT_EQ(w, 10);
  struct Case { int32_t roll, width; };
  const Case cases[] = {{0, 60},   {45, 60},   {46, 100},  {90, 100}, {134, 100}, {135, 60}, {180, 60},
                        {225, 60}, {226, 100}, {270, 100}, {314, 100}, {315, 60}, {359, 60}};
  for (const Case &c : cases) {
    w = -1;
    EXPECT_EQ(_GetFaceWidth(&rect, nullptr, 0, c.roll, &w), 0) << c.roll;
    EXPECT_EQ(w, c.width) << c.roll;
    // Another point count counts as none.
    EXPECT_EQ(_GetFaceWidth(&rect, p.data(), 20, c.roll, &w), 0) << c.roll;
    EXPECT_EQ(w, c.width) << c.roll;
  }
  const QXRRect flat{10, 20, 10, 120};
  EXPECT_EQ(_GetFaceWidth(&flat, nullptr, 0, 0, &w), -6);
  EXPECT_EQ(_GetFaceWidth(&flat, nullptr, 0, 90, &w), 0);
  EXPECT_EQ(w, 100);
}

// The rectangle grown by the table row of a roll near a quarter turn, or along the rolled axis.
QXRRect RefLarger(QXRRect r, int32_t roll, int32_t W, int32_t H, int32_t tol) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  bool near = false;
  for (int32_t q : {0, 90, 180, 270, 360})
    if (std::abs(roll - q) < tol) near = true;
  auto f = [](float k, int32_t v) { return static_cast<int32_t>(k * static_cast<float>(v)); };
  if (near) {
    if (roll <= 45 || roll >= 315) {
      r = {r.left - f(0.25f, w), r.top - f(0.6f, h), r.right + f(0.25f, w), r.bottom + h};
    } else if (roll >= 135 && roll <= 225) {
      r = {r.left - f(0.25f, w), r.top - h, r.right + f(0.25f, w), r.bottom + f(0.6f, h)};
    } else if (roll >= 46 && roll <= 134) {
      r = {r.left - f(0.6f, w), r.top - f(0.25f, h), r.right + w, r.bottom + f(0.25f, h)};
    } else {
      r = {r.left - w, r.top - f(0.25f, h), r.right + f(0.6f, w), r.bottom + f(0.25f, h)};
    }
  } else {
    const float pi = 3.14159265358979f;
    const float t = static_cast<float>(roll) * pi / 180.0f, phi = FATAN(static_cast<float>(w) / static_cast<float>(h));
    const bool by_width = (t > phi && pi - phi > t) || (t > pi + phi && 2 * pi - phi > t);
    const float len = by_width ? static_cast<float>(w) / std::fabs(FSIN(t)) : static_cast<float>(h) / std::fabs(FCOS(t));
    const double k = -static_cast<double>(len) / 3.0;
    const int32_t A = static_cast<int32_t>(k * FCOS(t)), B = static_cast<int32_t>(len * FCOS(t));
    const int32_t C = static_cast<int32_t>(k * FSIN(t)), D = static_cast<int32_t>(len * FSIN(t));
    r = {r.left + std::min(C, D), r.top + std::min(A, B), r.right + std::max(C, D), r.bottom + std::max(A, B)};
  }
  return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, W - 1), std::min(r.bottom, H - 1)};
}

TEST(TorvilSteps, FaceAndNeckRectangleByRollAndTolerance) {
  const QXRRect rect{200, 200, 260, 280};  // 60 x 80 in a 600 x 500 image
  for (int32_t tol : {15, 20}) {
    for (int32_t roll : {0, 10, 14, 15, 19, 20, 40, 45, 60, 76, 80, 90, 100, 120, 135, 170, 180, 200, 230, 260, 270,
                         285, 300, 330, 346, 350, 359}) {
      SCOPED_TRACE(testing::Message() << "roll " << roll << " tolerance " << tol);
      QXRRect out{};
      ASSERT_EQ(_GetLargerFaceRect2(&rect, roll, 600, 500, tol, &out), 0);
      const QXRRect ref = RefLarger(rect, roll, 600, 500, tol);
      EXPECT_EQ(out.left, ref.left);
      EXPECT_EQ(out.top, ref.top);
      EXPECT_EQ(out.right, ref.right);
      EXPECT_EQ(out.bottom, ref.bottom);
    }
  }
  // The worked rows: upright at 10 degrees, quarter-turned at 90.
  QXRRect out{};
  _GetLargerFaceRect2(&rect, 10, 600, 500, 15, &out);
  EXPECT_EQ(out.left, 185);
  EXPECT_EQ(out.top, 152);
  EXPECT_EQ(out.right, 275);
  EXPECT_EQ(out.bottom, 360);
  _GetLargerFaceRect2(&rect, 90, 600, 500, 15, &out);
  EXPECT_EQ(out.left, 164);
  EXPECT_EQ(out.top, 180);
  EXPECT_EQ(out.right, 320);
  EXPECT_EQ(out.bottom, 300);
  // Clamped to the image.
  const QXRRect edge{0, 0, 60, 80};
  _GetLargerFaceRect2(&edge, 0, 70, 120, 15, &out);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, 0);
  EXPECT_EQ(out.right, 69);
  EXPECT_EQ(out.bottom, 119);
  EXPECT_EQ(_GetLargerFaceRect2(nullptr, 0, 70, 120, 15, &out), -3);
  EXPECT_EQ(_GetLargerFaceRect2(&edge, 0, 70, 120, 15, nullptr), -3);
}

TEST(TorvilSteps, ReductionScale) {
  float s = 0;
  const QXRRect small{0, 0, 100, 150};
  ASSERT_EQ(_GetReduce(&small, 50, 0, &s), 0);
  EXPECT_FLOAT_EQ(s, 1.0f);  // 15,000 pixels and a face below 65
  const QXRRect big{0, 0, 400, 500};
  ASSERT_EQ(_GetReduce(&big, 100, 0, &s), 0);
  EXPECT_NEAR(s, std::sqrt(400.0 * 500.0 / 20000.0), 1e-3);
  ASSERT_EQ(_GetReduce(&big, 1300, 0, &s), 0);
  EXPECT_FLOAT_EQ(s, 20.0f);  // the face width over 65 wins
  // Rolled by 45: the bounding size of the rolled rectangle counts; at 19 and 341 its own size.
  ASSERT_EQ(_GetReduce(&big, 10, 19, &s), 0);
  EXPECT_NEAR(s, std::sqrt(10.0), 1e-3);
  ASSERT_EQ(_GetReduce(&big, 10, 341, &s), 0);
  EXPECT_NEAR(s, std::sqrt(10.0), 1e-3);
  ASSERT_EQ(_GetReduce(&big, 10, 45, &s), 0);
  EXPECT_GT(s, std::sqrt(10.0) * 1.3);
  EXPECT_EQ(_GetReduce(nullptr, 10, 0, &s), -4);
}

QXRRawImage *Matte(int w, int h, uint8_t base) {
  QXRRawImage *m = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m->rows[y][x] = static_cast<uint8_t>(base + 7 * x + 13 * y);
  return m;
}

TEST(TorvilSteps, MatteWrittenBackKeepsTheLargerValue) {
  std::vector<uint8_t> buf(40 * 30, 0);
  QXRMask mask{buf.data(), 40, 37, 30};
  QXRRawImage *m = Matte(10, 8, 1);
  // Written over the rectangle 5..25 x 4..20 (ratio 2), partly off the mask on no side.
  const QXRRect r{5, 4, 25, 20};
  ASSERT_EQ(_RevertSmallMaskToOriginal2(m, &r, &mask), 0);
  const int64_t step = static_cast<int64_t>(1024.0f / (20.0f / 10.0f));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t want = 0;
      if (x >= 5 && x < 25 && y >= 4 && y < 20) {
        const int64_t my = ((y - 4) * step) >> 10, mx = ((x - 5) * step) >> 10;
        if (my < 8 && mx < 10) want = m->rows[my][mx];
      }
      ASSERT_EQ(buf[y * 40 + x], want) << x << " " << y;
    }
  // A second, overlapping matte: each pixel keeps the larger value.
  std::vector<uint8_t> before = buf;
  QXRRawImage *m2 = Matte(10, 8, 60);
  const QXRRect r2{15, 10, 35, 26};
  ASSERT_EQ(_RevertSmallMaskToOriginal2(m2, &r2, &mask), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 37; ++x) {
      uint8_t v = 0;
      if (x >= 15 && x < 35 && y >= 10 && y < 26) {
        const int64_t my = ((y - 10) * step) >> 10, mx = ((x - 15) * step) >> 10;
        if (my < 8 && mx < 10) v = m2->rows[my][mx];
      }
      ASSERT_EQ(buf[y * 40 + x], std::max(before[y * 40 + x], v)) << x << " " << y;
    }
  // A rectangle reaching past the mask is cut at its edge; the pitch's padding stays.
  const QXRRect past{30, 25, 50, 41};
  ASSERT_EQ(_RevertSmallMaskToOriginal2(m2, &past, &mask), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 37; x < 40; ++x) ASSERT_EQ(buf[y * 40 + x], 0);
  // Empty rectangles or mattes are refused and write nothing.
  before = buf;
  const QXRRect empty{10, 10, 10, 20}, reversed{20, 10, 10, 20};
  EXPECT_EQ(_RevertSmallMaskToOriginal2(m, &empty, &mask), -3);
  EXPECT_EQ(_RevertSmallMaskToOriginal2(m, &reversed, &mask), -3);
  EXPECT_EQ(_RevertSmallMaskToOriginal2(nullptr, &r, &mask), -4);
  EXPECT_EQ(_RevertSmallMaskToOriginal2(m, nullptr, &mask), -4);
  EXPECT_EQ(_RevertSmallMaskToOriginal2(m, &r, nullptr), -4);
  EXPECT_EQ(buf, before);
  qfvideomskd_ReleaseImg(nullptr, &m);
  qfvideomskd_ReleaseImg(nullptr, &m2);
}

TEST(TorvilSteps, BlendAccumulatorOverTheRegion) {
  // A 10 x 8 mask (pitch 12) added at weight 3 to a 20 x 16 accumulator (step 1/2).
  std::vector<uint8_t> px(12 * 8);
  for (int k = 0; k < 12 * 8; ++k) px[k] = static_cast<uint8_t>(k * 5);
  const QXRMask m{px.data(), 12, 10, 8};
  std::vector<uint32_t> acc(20 * 16, 1);
  const QXRRect region{3, 2, 17, 15};
  _AddPreMsk(acc.data(), 20, 16, &m, &region, 3);
  const int64_t step = (int64_t{8} << 16) / 16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      uint32_t want = 1;
      if (x >= 3 && x < 17 && y >= 2 && y < 15) want += 3u * px[((y * step) >> 16) * 12 + ((x * step) >> 16)];
      ASSERT_EQ(acc[y * 20 + x], want) << x << " " << y;
    }
  // Sizes that are no integer reduction of each other add nothing.
  std::vector<uint32_t> same = acc;
  _AddPreMsk(acc.data(), 20, 24, &m, &region, 3);
  EXPECT_EQ(acc, same);
}

TEST(TorvilSteps, SmallImageArgumentsAndTheFaceRecordClamp) {
  std::vector<uint8_t> px(40 * 30 * 3, 90);
  QXRImage img{QXR_FMT_BGR, 40, 30, {px.data()}, {120}};
  const QXRRect r{0, 0, 40, 30};
  QXRImage small{};
  EXPECT_EQ(_GetLocSmlImg(nullptr, nullptr, &r, &small, 2.0f), -4);
  EXPECT_EQ(_GetLocSmlImg(nullptr, &img, nullptr, &small, 2.0f), -4);
  EXPECT_EQ(_GetLocSmlImg(nullptr, &img, &r, nullptr, 2.0f), -4);
  EXPECT_EQ(_GetLocSmlImg(nullptr, &img, &r, &small, 0.0f), -3);
  ASSERT_EQ(_GetLocSmlImg(nullptr, &img, &r, &small, 2.0f), 0);
  EXPECT_EQ(small.width, 20);
  EXPECT_EQ(small.height, 15);
  EXPECT_EQ(small.planes[0][0], 90);
  qfvideomskd_ImgRelease(nullptr, &small);
  // Every coordinate of the rectangle and the points into 0..width - 1 and 0..height - 1.
  QXRPoint pts[3] = {{-5, 40}, {25, -1}, {19, 14}};
  QXRFace f{{-3, -4, 30, 20}, 0, 3, pts};
  _FeatureAdjust(&f, 20, 15);
  EXPECT_EQ(f.rect.left, 0);
  EXPECT_EQ(f.rect.top, 0);
  EXPECT_EQ(f.rect.right, 19);
  EXPECT_EQ(f.rect.bottom, 14);
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[0].y, 14);
  EXPECT_EQ(pts[1].x, 19);
  EXPECT_EQ(pts[1].y, 0);
  EXPECT_EQ(pts[2].x, 19);
  EXPECT_EQ(pts[2].y, 14);
}

// Where each format's cut samples the source, written out from the rules: format 16 reduces the
// whole image bilinearly and crops the rectangle divided by the scale; YUYV takes the nearest
// sample below (16.16 steps) counting from the pair that holds the left edge; 4:2:0 rounds to the
// nearest sample in each plane (chroma windows at half the coordinates) and is then rewritten as
// YUYV pairs, both rows of a pair of rows taking that row pair's chroma.
TEST(TorvilSteps, SmallImageSamplesWhereEachFormatSays) {
  const int32_t W = 64, H = 48;
  uint32_t seed = 12345;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  std::vector<uint8_t> bgr(W * 3 * H), yuyv(W * 2 * H), luma(W * H), chroma(W * (H / 2));
  for (auto *v : {&bgr, &yuyv, &luma, &chroma})
    for (auto &b : *v) b = next();
  struct Case {
    QXRRect r;
    float s;
  };
  const Case cases[] = {{{5, 3, 45, 33}, 1.4154f}, {{4, 0, 60, 47}, 2.6189f}, {{7, 5, 63, 41}, 2.7692f},
                        {{0, 0, 64, 48}, 1.0f},    {{11, 9, 50, 40}, 3.0f},    {{1, 1, 62, 46}, 1.9f},
                        // 11 to 6 samples: sample 3 at 3 * 120149 + 32768 = 6 * 65536 - 1, just below 6.
                        {{2, 2, 13, 13}, 1.8f}};
  auto tr = [](int32_t v, float s) { return static_cast<int32_t>(static_cast<float>(v) / s); };
  int failed_cuts = 0;
  for (const Case &c : cases) {
    const QXRRect &r = c.r;
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom << " s " << c.s);
    // Format 16.
    {
      QXRImage img{QXR_FMT_BGR, W, H, {bgr.data()}, {static_cast<uint32_t>(3 * W)}}, out{};
      ASSERT_EQ(_GetLocSmlImg(nullptr, &img, &r, &out, c.s), 0);
      const int32_t w2 = tr(W, c.s), h2 = tr(H, c.s), L = tr(r.left, c.s), T = tr(r.top, c.s);
      ASSERT_EQ(out.format, static_cast<uint32_t>(QXR_FMT_BGR));
      ASSERT_EQ(out.width, tr(r.right, c.s) - L);
      ASSERT_EQ(out.height, tr(r.bottom, c.s) - T);
      for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
          const int32_t fx = W * 256 * (L + x) / w2, fy = H * 256 * (T + y) / h2;
          const int32_t x0 = fx / 256, y0 = fy / 256, wx = fx % 256, wy = fy % 256;
          const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
          for (int k = 0; k < 3; ++k) {
            auto P = [&](int32_t px, int32_t py) { return uint32_t{bgr[py * 3 * W + 3 * px + k]}; };
            const uint32_t v = P(x0, y0) * (256 - wx) * (256 - wy) + P(x1, y0) * wx * (256 - wy) +
                               P(x0, y1) * (256 - wx) * wy + P(x1, y1) * wx * wy;
            ASSERT_EQ(out.planes[0][y * out.pitches[0] + 3 * x + k], v >> 16) << x << "," << y << " byte " << k;
          }
        }
      qfvideomskd_ImgRelease(nullptr, &out);
    }
    // YUYV.
    {
      QXRImage img{QXR_FMT_YUYV, W, H, {yuyv.data()}, {static_cast<uint32_t>(2 * W)}}, out{};
      ASSERT_EQ(_GetLocSmlImg(nullptr, &img, &r, &out, c.s), 0);
      const int32_t w2 = tr(r.right - r.left, c.s), h2 = tr(r.bottom - r.top, c.s);
      ASSERT_EQ(out.width, w2);
      ASSERT_EQ(out.height, h2);
      const int64_t sx = (int64_t{r.right - r.left} * 65536) / w2, sy = (int64_t{r.bottom - r.top} * 65536) / h2;
      const int32_t base = r.left - r.left % 2;
      for (int32_t y = 0; y < h2; ++y) {
        const uint8_t *src = &yuyv[(r.top + y * sy / 65536) * 2 * W];
        const uint8_t *o = out.planes[0] + y * out.pitches[0];
        for (int32_t x = 0; x < w2; ++x) {
          // Pixel x of a whole output pair: its own nearest-below source pixel's Y, and the
          // chroma of the source pair holding the pair's second pixel.
          if (x / 2 * 2 + 1 >= w2) {
            EXPECT_EQ(o[2 * x], 0) << "a last odd pixel is not written";
            continue;
          }
          const int64_t sxp = base + x * sx / 65536, second = base + (x / 2 * 2 + 1) * sx / 65536;
          ASSERT_EQ(o[2 * x], src[2 * sxp]) << x << "," << y;
          ASSERT_EQ(o[2 * x + 1], src[4 * (second / 2) + (x % 2 ? 3 : 1)]) << x << "," << y;
        }
      }
      if (r.left == 5 && c.s == 1.4154f) {
        // Left edge 5 is in the pair of pixels 4 and 5: the first two samples are pixels 4 and 5.
        EXPECT_EQ(out.planes[0][0], yuyv[(r.top) * 2 * W + 2 * 4]);
        EXPECT_EQ(out.planes[0][2], yuyv[(r.top) * 2 * W + 2 * 5]);
      }
      qfvideomskd_ImgRelease(nullptr, &out);
    }
    // 4:2:0 in both chroma orders.
    for (uint32_t f : {uint32_t{QXR_FMT_NV21}, uint32_t{QXR_FMT_NV12}}) {
      QXRImage img{f, W, H, {luma.data(), chroma.data()}, {static_cast<uint32_t>(W), static_cast<uint32_t>(W)}}, out{};
      const int32_t w2 = tr(r.right - r.left, c.s), h2 = tr(r.bottom - r.top, c.s);
      const int32_t cl = r.left / 2, ct = r.top / 2, cw = r.right / 2 - cl, ch = r.bottom / 2 - ct;
      // Each plane's window is reduced only when its width and height ratios agree.
      const bool cut = (r.right - r.left) / w2 == (r.bottom - r.top) / h2 && cw / (w2 / 2) == ch / (h2 / 2);
      const int32_t rc = _GetLocSmlImg(nullptr, &img, &r, &out, c.s);
      if (!cut) {
        EXPECT_EQ(rc, -3);
        ++failed_cuts;
        qfvideomskd_ImgRelease(nullptr, &out);
        continue;
      }
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(out.format, static_cast<uint32_t>(QXR_FMT_YUYV));
      ASSERT_EQ(out.width, w2);
      ASSERT_EQ(out.height, h2);
      auto nearest = [](int32_t from, int32_t to, int32_t i) {
        const int64_t step = (int64_t{from} * 65536) / to;
        return static_cast<int32_t>((i * step + 32768) / 65536);
      };
      const int u = f == QXR_FMT_NV21 ? 1 : 0;
      for (int32_t y = 0; y < h2; ++y) {
        const uint8_t *o = out.planes[0] + y * out.pitches[0];
        for (int32_t x = 0; x < w2; ++x) {
          if (y / 2 * 2 + 1 >= h2 || x / 2 * 2 + 1 >= w2) {
            EXPECT_EQ(o[2 * x], 0) << "a last odd row or column is not written";
            continue;
          }
          const int32_t sy = r.top + nearest(r.bottom - r.top, h2, y), sxp = r.left + nearest(r.right - r.left, w2, x);
          ASSERT_EQ(o[2 * x], luma[sy * W + sxp]) << f << ": " << x << "," << y;
          const int32_t cy = ct + nearest(ch, h2 / 2, y / 2), cx = cl + nearest(cw, w2 / 2, x / 2);
          ASSERT_EQ(o[2 * x + 1], chroma[cy * W + 2 * cx + (x % 2 ? 1 - u : u)]) << f << ": " << x << "," << y;
        }
      }
      if (r.left == 5 && c.s == 1.4154f) {
        // Rounded: the first two samples are pixels 5 and 6, one to the right of YUYV's.
        EXPECT_EQ(out.planes[0][0], luma[r.top * W + 5]);
        EXPECT_EQ(out.planes[0][2], luma[r.top * W + 6]);
      }
      qfvideomskd_ImgRelease(nullptr, &out);
    }
  }
  // Refused in both orders: 7..63 x 5..41 at 2.7692 (chroma 28 / 10 = 2 but 18 / 6 = 3) and
  // 1..62 x 1..46 at 1.9 (chroma 31 / 16 = 1 but 23 / 11 = 2).
  EXPECT_EQ(failed_cuts, 4);
}

}  // namespace
