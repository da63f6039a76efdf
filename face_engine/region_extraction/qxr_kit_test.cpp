/*
 * Checks the kit's mask arithmetic, image copies and conversions, and face record copies on tiny
 * inputs whose results can be worked out by hand. Images and records are made with a null pool
 * handle and released through the same handle. The last test also runs a copy in a small real pool
 * and reads the pool's statistics to see that a failed copy leaves no chunk behind.
 */
#include "qxr_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The single row starts at data, so the bytes can be copied without regard to row padding. The
// caller owns the image.
QXRRawImage *mask3(const uint8_t v[3]) {
  QXRRawImage *m = qfvideomskd_CreateImg(nullptr, 3, 1, 8, 1);
  std::memcpy(m->data, v, 3);
  return m;
}

TEST(QxrKit, MaskArithmetic) {
  const uint8_t av[3] = {255, 255, 0}, bv[3] = {255, 0, 255};
  QXRRawImage *a = mask3(av), *b = mask3(bv);
  QXRRawImage *d = qfvideomskd_MskAbstract(nullptr, a, b);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->data[0], 0);
  EXPECT_EQ(d->data[1], 255);
  EXPECT_EQ(d->data[2], 0);
  EXPECT_EQ(qfvideomskd_GetMskArear(a, 255), 2);
  EXPECT_EQ(qfvideomskd_GetMskArear(nullptr, 255), 0);
  // This changes a, so its area of 2 has to be counted before: b's 255 at index 2 turns a into
  // three 255s.
  ASSERT_EQ(qfvideomskd_UnionMask(b, a), 0);
  EXPECT_EQ(a->data[2], 255);
  const uint8_t zv[3] = {0, 7, 0};
  QXRRawImage *z = mask3(zv);
  // b is 255, 0, 255, so the 7 lies under the 0 and stays.
  ASSERT_EQ(qfvideomskd_UnionMask(b, z), 0);
  EXPECT_EQ(z->data[0], 255);
  EXPECT_EQ(z->data[1], 7);
  EXPECT_EQ(qfvideomskd_UnionMask(nullptr, z), -4);
  EXPECT_EQ(qfvideomskd_UnionMask(b, nullptr), -4);
  qfvideomskd_ReleaseImg(nullptr, &z);
  EXPECT_EQ(qfvideomskd_MskAbstract(nullptr, nullptr, b), nullptr);
  for (QXRRawImage **p : {&a, &b, &d}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(QxrKit, WorkImageCopiesAndPlanes) {
  QXRRawImage *src = qfvideomskd_CreateImg(nullptr, 5, 3, 8, 3);
  for (int k = 0; k < src->size; ++k) src->data[k] = static_cast<uint8_t>(k);
  QXRRawImage *dst = qfvideomskd_CreateImg(nullptr, 2, 2, 8, 1);
  ASSERT_EQ(qfvideomskd_CopyImg2(nullptr, dst, src), 0);
  EXPECT_EQ(dst->width, 5);
  // Five pixels of three bytes make 15, padded to 16, so row 2 starts at byte 32.
  EXPECT_EQ(dst->stride, 16);
  EXPECT_EQ(dst->rows[2], dst->data + 32);
  EXPECT_EQ(0, std::memcmp(dst->data, src->data, static_cast<size_t>(src->size)));

  QXRImage img;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, QXR_FMT_BGR, 5, 3), 0);
  ASSERT_EQ(qfvideomskd_RAWImg2QXR(src, &img), 0);
  EXPECT_EQ(img.planes[0][17], 17);
  // Cleared first, so the 40 read below must have come from img.
  MMemSet(dst->data, 0, static_cast<size_t>(dst->size));
  ASSERT_EQ(qfvideomskd_QXR2RAWImg(&img, dst), 0);
  EXPECT_EQ(dst->data[40], 40);
  img.width = 4;
  EXPECT_EQ(qfvideomskd_QXR2RAWImg(&img, dst), -3);
  img.width = 5;
  qfvideomskd_ImgRelease(nullptr, &img);

  // 8 bits to 32 and back: first sample of each pixel, packed rows.
  QXRRawImage *wide = qfvideomskd_CreateImg(nullptr, 5, 3, 32, 1);
  qfvideomskd_U1to_I32(src, wide);
  const auto *w32 = reinterpret_cast<const int32_t *>(wide->data);
  // Row 1 starts at element 5. The source's pixel 2 has its first sample at byte 2 * 3 = 6 of that
  // row, value 16 + 6 = 22.
  EXPECT_EQ(w32[5 + 2], src->rows[1][6]);
  QXRRawImage *grey = qfvideomskd_CreateImg(nullptr, 5, 3, 8, 1);
  reinterpret_cast<int32_t *>(wide->data)[0] = 0x1234;
  qfvideomskd_I32to_U1(wide, grey);
  EXPECT_EQ(grey->data[0], 0x34);
  EXPECT_EQ(grey->rows[1][2], src->rows[1][6]);
  for (QXRRawImage **p : {&src, &dst, &wide, &grey}) qfvideomskd_ReleaseImg(nullptr, p);
}

TEST(QxrKit, FaceRecordCopies) {
  QXRRect rects[2] = {{10, 20, 110, 220}, {1, 2, 3, 4}};
  int32_t angles[2] = {5, 350};
  QXRPoint pts[16];
  for (int k = 0; k < 16; ++k) pts[k] = {100 + k, 200 + k};
  // The second face covers a null point array with a count of 0.
  QXRPointSet sets[2] = {{pts, 16}, {nullptr, 0}};
  const QXRFaceInfo src{rects, angles, sets, 2};
  QXRFaceInfo copy{}, half{};
  ASSERT_EQ(qfvideomskd_FaceinfoCpy(nullptr, &src, &copy), 0);
  EXPECT_EQ(copy.count, 2);
  EXPECT_EQ(copy.rects[0].bottom, 220);
  EXPECT_EQ(copy.angles[1], 350);
  EXPECT_NE(copy.points[0].points, pts);
  EXPECT_EQ(copy.points[0].points[15].y, 215);
  EXPECT_EQ(copy.points[1].points, nullptr);
  ASSERT_EQ(qfvideomskd_FaceinfoResize(nullptr, 3.0f, &src, &half), 0);
  // f = trunc(1024 / 3) = 341; (110 * 341) >> 10 = 36.
  EXPECT_EQ(half.rects[0].right, (110 * 341) >> 10);
  EXPECT_EQ(half.points[0].points[0].x, (100 * 341) >> 10);
  EXPECT_EQ(half.angles[0], 5);
  EXPECT_EQ(qfvideomskd_FaceinfoResize(nullptr, 0.0f, &src, &half), -3);
  qfvideomskd_FaceinfoRelease(nullptr, &copy);
  qfvideomskd_FaceinfoRelease(nullptr, &half);
  // Release nulls the rectangle pointer but leaves count at 2, so count alone does not tell
  // whether the arrays exist.
  EXPECT_EQ(copy.rects, nullptr);
  EXPECT_EQ(copy.count, 2);

  // A copy that runs out of pool part-way owns only what it points to.
  std::vector<uint8_t> block(160);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  EXPECT_EQ(qfvideomskd_FaceinfoCpy(pool, &src, &copy), -1);
  qfvideomskd_FaceinfoRelease(pool, &copy);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  EXPECT_EQ(st.used_chunks, 0);
}

}  // namespace
