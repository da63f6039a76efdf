/*
 * Checks the image, mask, block and face helpers of the region extractor against values worked out
 * by hand or recomputed with the same fixed-point formula. Images are made by the create calls,
 * filled with patterns in which a byte tells its source position, put through a conversion, cut or
 * reduction, and released by the test itself. A null pool puts them on the heap; one case uses a
 * small fixed pool to see what a failed creation leaves behind. The tests share no state, so their
 * order does not matter.
 */
#include "qxr_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// p0 and p1 are the expected pitches after rounding up to 4 bytes: 5 BGR pixels take 15 bytes, so
// 16. A chroma row drops the odd last column first: width 5 gives 2 pairs or 4 bytes, while width
// 6 gives 6 bytes and a pitch of 8.
TEST(QxrImage, CreatePitchesAndPlanes) {
  struct Case { uint32_t format; int w, h; int32_t ret; uint32_t p0, p1; bool plane1; };
  const Case cases[] = {
      {QXR_FMT_YUYV, 5, 3, 0, 12, 0, false}, {QXR_FMT_BGR, 5, 3, 0, 16, 0, false},
      {QXR_FMT_YUV, 4, 2, 0, 12, 0, false},  {QXR_FMT_NV12, 5, 5, 0, 8, 4, true},
      {QXR_FMT_NV21, 6, 4, 0, 8, 8, true},   {17, 5, 5, -5, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    // img is not initialised, so the checks below also require creation to set sizes, pitches and
    // planes itself, even when it refuses format 17 with -5.
    QXRImage img;
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, c.format, c.w, c.h), c.ret);
    EXPECT_EQ(img.format, c.format);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.pitches[0], c.p0);
    EXPECT_EQ(img.pitches[1], c.p1);
    EXPECT_EQ(img.planes[1] != nullptr, c.plane1);
    if (c.ret == 0 && !c.plane1) {
      for (uint32_t k = 0; k < c.p0 * c.h; ++k) ASSERT_EQ(img.planes[0][k], 0);
    }
    // This also runs after the refused creation, where there is nothing to free.
    qfvideomskd_ImgRelease(nullptr, &img);
    EXPECT_EQ(img.planes[0], nullptr);
  }
  EXPECT_EQ(qfvideomskd_ImgCreate(nullptr, nullptr, QXR_FMT_BGR, 1, 1), -4);
  qfvideomskd_ImgRelease(nullptr, nullptr);
}

TEST(QxrImage, TransBetweenFormats) {
  // A red and a blue pixel: Y = (9798 R + 19235 G + 3736 B + 16384) >> 15.
  QXRImage bgr, yuyv, yuv, same;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &bgr, QXR_FMT_BGR, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuv, QXR_FMT_YUV, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &same, QXR_FMT_BGR, 2, 1), 0);
  // The bytes run B, G, R, so the first pixel is red and the second blue.
  const uint8_t px[6] = {0, 0, 255, 255, 0, 0};
  std::memcpy(bgr.planes[0], px, 6);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &yuyv), 0);
  // Red gives (2498490 + 16384) >> 15 = 76 and blue (952680 + 16384) >> 15 = 29. The two Y values
  // sit at bytes 0 and 2 of the pair, U at 1 and V at 3.
  EXPECT_EQ(yuyv.planes[0][0], (9798 * 255 + 16384) >> 15);
  EXPECT_EQ(yuyv.planes[0][2], (3736 * 255 + 16384) >> 15);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &yuv), 0);
  EXPECT_EQ(yuv.planes[0][0], 76);
  // YUYV back to BGR: each pixel's own Y with the pair's U and V, full-range Q15.
  QXRImage back;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &back, QXR_FMT_BGR, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgTrans(&yuyv, &back), 0);
  auto clamp8 = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  // Both pixels share one U and V, so the red and blue of px cannot come back. The expected bytes
  // are therefore computed from the stored YUYV bytes and clamped to 0..255.
  const int u = yuyv.planes[0][1] - 128, v = yuyv.planes[0][3] - 128;
  for (int k = 0; k < 2; ++k) {
    const int y = yuyv.planes[0][2 * k] * 32768;
    EXPECT_EQ(back.planes[0][3 * k], clamp8((y + 58065 * u + 16384) >> 15));
    EXPECT_EQ(back.planes[0][3 * k + 1], clamp8((y - 11277 * u - 23401 * v + 16384) >> 15));
    EXPECT_EQ(back.planes[0][3 * k + 2], clamp8((y + 45941 * v + 16384) >> 15));
  }
  qfvideomskd_ImgRelease(nullptr, &back);
  // Format 32 keeps U and V per pixel, so red and blue survive the way there and back to within
  // the rounding.
  ASSERT_EQ(qfvideomskd_ImgTrans(&yuv, &same), 0);
  EXPECT_NEAR(same.planes[0][2], 255, 2);
  EXPECT_NEAR(same.planes[0][3], 255, 2);
  // Equal formats write nothing.
  std::memset(same.planes[0], 7, 6);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &same), 0);
  EXPECT_EQ(same.planes[0][0], 7);
  // Changes the recorded width alone while the buffers stay as they are; it is put back to 2
  // before the image is used again.
  same.width = 3;
  EXPECT_EQ(qfvideomskd_ImgTrans(&bgr, &same), -3);
  same.width = 2;
  EXPECT_EQ(qfvideomskd_ImgTrans(nullptr, &same), -4);
  for (QXRImage *i : {&bgr, &yuyv, &yuv, &same}) qfvideomskd_ImgRelease(nullptr, i);
}

// Two luma rows share one chroma row, so an image of 3 rows holds one whole row pair and a last
// row without chroma. The destination is preset to 9 to show that this last row is left untouched.
TEST(QxrImage, TwoPlaneToYuyvWritesWholeRowPairs) {
  for (uint32_t f : {uint32_t{QXR_FMT_NV12}, uint32_t{QXR_FMT_NV21}}) {
    SCOPED_TRACE(f);
    QXRImage src, dst;
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &src, f, 4, 3), 0);
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &dst, QXR_FMT_YUYV, 4, 3), 0);
    for (int k = 0; k < 12; ++k) src.planes[0][k] = static_cast<uint8_t>(10 + k);
    const uint8_t chroma[4] = {100, 200, 101, 201};
    std::memcpy(src.planes[1], chroma, 4);
    std::memset(dst.planes[0], 9, dst.pitches[0] * 3);
    ASSERT_EQ(qfvideomskd_ImgTrans(&src, &dst), 0);
    // The same chroma bytes 100, 200 mean U, V in format 49 and V, U in format 48, so the wanted
    // values swap with the format.
    const uint8_t u0 = f == QXR_FMT_NV12 ? 100 : 200, v0 = f == QXR_FMT_NV12 ? 200 : 100;
    for (int r = 0; r < 2; ++r) {
      const uint8_t *o = dst.planes[0] + r * dst.pitches[0];
      const uint8_t want[8] = {static_cast<uint8_t>(10 + 4 * r), u0, static_cast<uint8_t>(11 + 4 * r), v0,
                               static_cast<uint8_t>(12 + 4 * r), static_cast<uint8_t>(u0 + 1),
                               static_cast<uint8_t>(13 + 4 * r), static_cast<uint8_t>(v0 + 1)};
      EXPECT_EQ(0, std::memcmp(o, want, 8)) << r;
    }
    for (int k = 0; k < 8; ++k) EXPECT_EQ(dst.planes[0][2 * dst.pitches[0] + k], 9);  // odd last row
    qfvideomskd_ImgRelease(nullptr, &src);
    qfvideomskd_ImgRelease(nullptr, &dst);
  }
}

// The stride is width * channels * depth / 8 rounded up to 4: 5 * 3 = 15 gives 16, and 3 pixels of
// two 32-bit channels give 24. Width 0 still yields an image, of size 0, whose rows and data are
// not looked at.
TEST(QxrImage, WorkImagesAndMasks) {
  struct Case { int w, h, depth, ch, stride; };
  for (const Case &c : {Case{5, 2, 8, 3, 16}, Case{3, 2, 8, 1, 4}, Case{3, 1, 32, 2, 24}, Case{0, 3, 8, 1, 0}}) {
    QXRRawImage *img = qfvideomskd_CreateImg(nullptr, c.w, c.h, c.depth, c.ch);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->stride, c.stride);
    EXPECT_EQ(img->size, c.stride * c.h);
    for (int r = 0; r < c.h && img->size; ++r) EXPECT_EQ(img->rows[r], img->data + r * c.stride);
    if (img->size) {
      img->data[0] = 42;
      QXRRawImage *copy = qfvideomskd_CopyImg(nullptr, img);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->data[0], 42);
      EXPECT_EQ(copy->stride, img->stride);
      qfvideomskd_ReleaseImg(nullptr, &copy);
    }
    qfvideomskd_ReleaseImg(nullptr, &img);
    EXPECT_EQ(img, nullptr);
    qfvideomskd_ReleaseImg(nullptr, &img);  // a second release does nothing
  }
  // A failed creation leaves nothing allocated in the pool.
  std::vector<uint8_t> block(1024);
  // 1024 bytes cannot hold the 100 * 100 = 10000 bytes of data, so creation has to fail, and
  // whatever it took before that must be given back for used_chunks to be 0.
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  EXPECT_EQ(qfvideomskd_CreateImg(pool, 100, 100, 8, 1), nullptr);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  EXPECT_EQ(st.used_chunks, 0);

  QXRMask m{}, copy{};
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &m, 5, 2), 0);
  EXPECT_EQ(m.pitch, 8);
  // A byte has to exceed the threshold: with 128, the value 128 becomes 0 and 129 becomes 255.
  // Byte 8 is the first of the second row, as width 5 is padded to a pitch of 8.
  m.data[0] = 128;
  m.data[1] = 129;
  m.data[8] = 255;
  // Copied before the threshold runs, so the 128 still found in copy below proves that it has its
  // own data.
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &m, &copy), 0);
  ASSERT_EQ(qfvideomskd_Thres_Msk(&m, 128), 0);
  EXPECT_EQ(m.data[0], 0);
  EXPECT_EQ(m.data[1], 255);
  EXPECT_EQ(m.data[8], 255);
  EXPECT_EQ(copy.data[0], 128);
  EXPECT_EQ(copy.width, 5);
  EXPECT_EQ(copy.height, 2);
  EXPECT_EQ(copy.pitch, 8);
  EXPECT_EQ(qfvideomskd_Thres_Msk(nullptr, 1), -4);
  qfvideomskd_MskRelease(nullptr, &m);
  qfvideomskd_MskRelease(nullptr, &copy);
  EXPECT_EQ(m.data, nullptr);
}

}  // namespace

namespace {

// Pixel (x, y) holds 10 * y + x. Halving takes the top left pixel of each 2 x 2 cell, for instance
// 66 from (6, 6) for the output pixel (3, 3). Reducing 8 x 8 to 4 x 2 would need ratios 2 and 4,
// which is refused.
TEST(QxrImage, BlockReduction) {
  QXRBlock src{}, dst{}, bad{};
  const QXRRect r8{0, 0, 8, 8}, r4{0, 0, 4, 4}, r42{0, 0, 4, 2};
  ASSERT_EQ(qfvideomskd_BlockCreate(nullptr, &src, &r8), 0);
  ASSERT_EQ(qfvideomskd_BlockCreate(nullptr, &dst, &r4), 0);
  ASSERT_EQ(qfvideomskd_BlockCreate(nullptr, &bad, &r42), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.data[y * src.pitch + x] = static_cast<uint8_t>(10 * y + x);
  ASSERT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &dst), 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.data[j * dst.pitch + i], 10 * (2 * j) + 2 * i);
  EXPECT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, &bad), -3);
  EXPECT_EQ(qfvideomskd_BlockZoomOut_Simple(nullptr, &dst), -4);
  EXPECT_EQ(qfvideomskd_BlockZoomOut_Simple(&src, nullptr), -4);
  for (QXRBlock *b : {&src, &dst, &bad}) qfvideomskd_BlockRelease(nullptr, b);
  EXPECT_EQ(src.data, nullptr);
  EXPECT_EQ(src.right, 8);  // the rectangle stays
}

TEST(QxrImage, ZoomAndCrop) {
  QXRImage src;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &src, QXR_FMT_BGR, 7, 5), 0);
  // The pattern peaks at 7 * 4 + 3 * 20 = 88, so no value wraps in a byte.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) src.planes[0][y * src.pitches[0] + x] = static_cast<uint8_t>(7 * y + 3 * x);
  auto P = [&](int x, int y, int c) { return static_cast<uint32_t>(src.planes[0][y * src.pitches[0] + 3 * x + c]); };
  // Scale 1 is a plain crop (the lower and right neighbours past the edge have weight 0).
  const QXRRect rect{2, 1, 7, 5};
  QXRImage out;
  ASSERT_EQ(qfvideomskd_ImgLocZoom(nullptr, &src, 1.0f, &rect, &out), 0);
  ASSERT_EQ(out.width, 5);
  ASSERT_EQ(out.height, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.planes[0][y * out.pitches[0] + 3 * x + c], P(x + 2, y + 1, c));
  qfvideomskd_ImgRelease(nullptr, &out);
  // 7 x 5 to 3 x 2: fx = 7 * 256 * i / 3, fy = 5 * 256 * j / 2.
  QXRImage small;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &small, QXR_FMT_BGR, 3, 2), 0);
  ASSERT_EQ(qfvideomskd_ImgZoomOut(&src, &small), 0);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      // Source positions carry 8 fraction bits: for i = 1, fx = 1792 / 3 = 597, so x0 = 2 and wx =
      // 85; for j = 1, fy = 640, so y0 = 2 and wy = 128. The four weights add up to 65536, which
      // the shift by 16 takes out again.
      const int fx = 7 * 256 * i / 3, fy = 5 * 256 * j / 2;
      const int x0 = fx >> 8, y0 = fy >> 8, wx = fx & 255, wy = fy & 255;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = P(x0, y0, c) * (256 - wx) * (256 - wy) + P(x0 + 1, y0, c) * wx * (256 - wy) +
                           P(x0, y0 + 1, c) * (256 - wx) * wy + P(x0 + 1, y0 + 1, c) * wx * wy;
        EXPECT_EQ(small.planes[0][j * small.pitches[0] + 3 * i + c], v >> 16);
      }
    }
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &src, 0.0f, &rect, &out), -3);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(nullptr, &small), -4);
  EXPECT_EQ(qfvideomskd_ImgZoomOut(&src, nullptr), -4);
  src.format = QXR_FMT_YUV;  // only format 16 is cut
  EXPECT_EQ(qfvideomskd_ImgLocRect(nullptr, &src, &rect, &out), 0);
  // 4:4:4 YUV is neither cut nor reduced: 0, and nothing is made.
  QXRImage none{};
  EXPECT_EQ(qfvideomskd_ImgLocZoom(nullptr, &src, 2.0f, &rect, &none), 0);
  EXPECT_EQ(none.planes[0], nullptr);
  // Puts back the format the planes were created with before src is released.
  src.format = QXR_FMT_BGR;
  qfvideomskd_ImgRelease(nullptr, &small);
  qfvideomskd_ImgRelease(nullptr, &src);

  // Two-plane and YUYV cuts at scale 2 keep every other sample.
  QXRImage nv, nvo, yuyv, yo;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &nv, QXR_FMT_NV12, 8, 8), 0);
  for (int k = 0; k < 64; ++k) nv.planes[0][k] = static_cast<uint8_t>(k);
  for (int k = 0; k < 32; ++k) nv.planes[1][k] = static_cast<uint8_t>(100 + k);
  const QXRRect all{0, 0, 8, 8};
  ASSERT_EQ(qfvideomskd_ImgLocZoom(nullptr, &nv, 2.0f, &all, &nvo), 0);
  ASSERT_EQ(nvo.width, 4);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(nvo.planes[0][j * nvo.pitches[0] + i], 8 * 2 * j + 2 * i);
  // Chroma is reduced by whole pairs: output pair 0 is source pair 0 (100, 101), and output pair 1
  // is source pair 2, which starts at byte 4 with 104.
  EXPECT_EQ(nvo.planes[1][0], 100);
  EXPECT_EQ(nvo.planes[1][1], 101);
  EXPECT_EQ(nvo.planes[1][2], 104);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, 8, 2), 0);
  // Fills the first row with its own byte indexes. At scale 2 the two rows reduce to one, taken
  // from this first row.
  for (int k = 0; k < 16; ++k) yuyv.planes[0][k] = static_cast<uint8_t>(k);
  const QXRRect row{0, 0, 8, 2};
  ASSERT_EQ(qfvideomskd_ImgLocZoom(nullptr, &yuyv, 2.0f, &row, &yo), 0);
  ASSERT_EQ(yo.width, 4);
  ASSERT_EQ(yo.height, 1);
  // Output pair 0 takes pixels 0 and 2 (Y bytes 0 and 4) and the chroma of pixel 2's pair.
  const uint8_t want[8] = {0, 5, 4, 7, 8, 13, 12, 15};
  EXPECT_EQ(0, std::memcmp(yo.planes[0], want, 8));
  for (QXRImage *i : {&nv, &nvo, &yuyv, &yo}) qfvideomskd_ImgRelease(nullptr, i);
}

TEST(QxrImage, FaceAnglesAndRectangles) {
  // y grows downwards, so a second eye above the first gives 90 and one below gives 270. The
  // expected angles drop the fraction before folding into 0..359: a slope of 10 in 20 is 26.57
  // degrees, hence 26, 180 + 26 = 206 and 360 - 26 = 334.
  struct Case { QXRPoint a, b; int32_t angle; };
  const Case cases[] = {{{10, 20}, {30, 20}, 0},  {{10, 20}, {10, 40}, 270}, {{10, 20}, {30, 10}, 26},
                        {{10, 20}, {10, 5}, 90},  {{30, 20}, {10, 20}, 180}, {{30, 20}, {10, 30}, 206},
                        {{10, 20}, {30, 30}, 334}};
  for (const Case &c : cases) {
    QXRPoint pts[16];
    for (QXRPoint &p : pts) p = {20, 25};
    pts[0] = pts[3] = c.a;
    pts[4] = pts[7] = c.b;
    QXRRect rect{15, 15, 25, 25};
    int32_t angle = -1;
    QXRPointSet set{pts, 16};
    QXRFaceInfo info{&rect, &angle, &set, 1};
    ASSERT_EQ(qfvideomskd_FaceinfoAdjust(&info, 100, 100), 0);
    EXPECT_EQ(angle, c.angle) << c.b.x << "," << c.b.y;
    // The rectangle starts as 15..25 both ways and has to grow where an eye point lies outside it.
    EXPECT_LE(rect.left, std::min(c.a.x, c.b.x));
    EXPECT_GE(rect.bottom, std::max(c.a.y, c.b.y));
  }
  // Without points the angle stays as the caller gave it, and the rectangle is limited to the last
  // pixel: right 99 and bottom 49 in a 100 x 50 image.
  QXRRect rect{-5, -5, 200, 300};
  int32_t angle = 7;
  QXRFaceInfo info{&rect, &angle, nullptr, 1};
  ASSERT_EQ(qfvideomskd_FaceinfoAdjust(&info, 100, 50), 0);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 99);
  EXPECT_EQ(rect.bottom, 49);
  EXPECT_EQ(angle, 7);
  EXPECT_EQ(qfvideomskd_FaceinfoAdjust(nullptr, 1, 1), -4);

  // Left is (30 - 10) / 2 = 10 and right is (110 - 10) / 2 = 50, cut to the width 30. The limit
  // here is the size itself, not size - 1 as in qfvideomskd_FaceinfoAdjust.
  const QXRRect r{30, 30, 110, 70};
  QXRRect out{};
  ASSERT_EQ(qfvideomskd_TransformRect(&r, &out, 30, 30, 10, 10, 2.0f), 0);
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.right, 30);
  EXPECT_EQ(out.bottom, 30);
  EXPECT_EQ(qfvideomskd_TransformRect(&r, &out, 30, 30, 0, 0, 0.0f), -4);
}

}  // namespace
