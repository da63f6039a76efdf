#include "qxr_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(QxrImage, CreatePitchesAndPlanes) {
  struct Case { uint32_t format; int w, h; int32_t ret; uint32_t p0, p1; bool plane1; };
  const Case cases[] = {
      {QXR_FMT_YUYV, 5, 3, 0, 12, 0, false}, {QXR_FMT_BGR, 5, 3, 0, 16, 0, false},
      {QXR_FMT_YUV, 4, 2, 0, 12, 0, false},  {QXR_FMT_NV12, 5, 5, 0, 8, 4, true},
      {QXR_FMT_NV21, 6, 4, 0, 8, 8, true},   {17, 5, 5, -5, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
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
    qfvideomskd_ImgRelease(nullptr, &img);
    EXPECT_EQ(img.planes[0], nullptr);
  }
  EXPECT_EQ(qfvideomskd_ImgCreate(nullptr, nullptr, QXR_FMT_BGR, 1, 1), -4);
}

TEST(QxrImage, TransBetweenFormats) {
  // A red and a blue pixel: Y = (9798 R + 19235 G + 3736 B + 16384) >> 15.
  QXRImage bgr, yuyv, yuv, same;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &bgr, QXR_FMT_BGR, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuv, QXR_FMT_YUV, 2, 1), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &same, QXR_FMT_BGR, 2, 1), 0);
  const uint8_t px[6] = {0, 0, 255, 255, 0, 0};
  std::memcpy(bgr.planes[0], px, 6);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &yuyv), 0);
  EXPECT_EQ(yuyv.planes[0][0], (9798 * 255 + 16384) >> 15);
  EXPECT_EQ(yuyv.planes[0][2], (3736 * 255 + 16384) >> 15);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &yuv), 0);
  EXPECT_EQ(yuv.planes[0][0], 76);
  ASSERT_EQ(qfvideomskd_ImgTrans(&yuv, &same), 0);
  EXPECT_NEAR(same.planes[0][2], 255, 2);
  EXPECT_NEAR(same.planes[0][3], 255, 2);
  // Equal formats write nothing.
  std::memset(same.planes[0], 7, 6);
  ASSERT_EQ(qfvideomskd_ImgTrans(&bgr, &same), 0);
  EXPECT_EQ(same.planes[0][0], 7);
  same.width = 3;
  EXPECT_EQ(qfvideomskd_ImgTrans(&bgr, &same), -3);
  same.width = 2;
  EXPECT_EQ(qfvideomskd_ImgTrans(nullptr, &same), -4);
  for (QXRImage *i : {&bgr, &yuyv, &yuv, &same}) qfvideomskd_ImgRelease(nullptr, i);
}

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
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  EXPECT_EQ(qfvideomskd_CreateImg(pool, 100, 100, 8, 1), nullptr);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  EXPECT_EQ(st.used_chunks, 0);

  QXRMask m{}, copy{};
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &m, 5, 2), 0);
  EXPECT_EQ(m.pitch, 8);
  m.data[0] = 128;
  m.data[1] = 129;
  m.data[8] = 255;
  ASSERT_EQ(qfvideomskd_MskCpy(nullptr, &m, &copy), 0);
  ASSERT_EQ(qfvideomskd_Thres_Msk(&m, 128), 0);
  EXPECT_EQ(m.data[0], 0);
  EXPECT_EQ(m.data[1], 255);
  EXPECT_EQ(m.data[8], 255);
  EXPECT_EQ(copy.data[0], 128);
  EXPECT_EQ(qfvideomskd_Thres_Msk(nullptr, 1), -4);
  qfvideomskd_MskRelease(nullptr, &m);
  qfvideomskd_MskRelease(nullptr, &copy);
  EXPECT_EQ(m.data, nullptr);
}

}  // namespace
