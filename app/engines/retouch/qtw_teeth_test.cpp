// Teeth whitening: the factor, the checks, and the smiling portrait's teeth.
#include "qtw_teeth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

TEST(QtwTeeth, FactorAndChecks) {
  // 181 squared is 32,761, just within 32,768. 182 squared is 33,124, so the factor steps to 2.
  // 160,000 pixels are still 40,000 at factor 2 and need 4.
  EXPECT_EQ(qtwFactor(181 * 181), 1);
  EXPECT_EQ(qtwFactor(182 * 182), 2);
  EXPECT_EQ(qtwFactor(400 * 400), 4);
  Pool pool;
  EXPECT_EQ(QTW_Create(pool.handle, nullptr), -2);
  QTW_Handle h = nullptr;
  ASSERT_EQ(QTW_Create(pool.handle, &h), 0);
  EXPECT_EQ(QTW_SetLevel(nullptr, 5), -2);
  std::vector<int32_t> pts(2 * 95, 10);
  // 24 is none of the accepted layouts (95, 16 or 4 points per face).
  EXPECT_EQ(QTW_SetFacePoints(h, pts.data(), 24, 1), -2);
  // The buffer holds 95 pairs, so the shorter layouts read only its start. Setting points again on
  // the same handle must work for each layout.
  for (int n : {95, 16, 4}) EXPECT_EQ(QTW_SetFacePoints(h, pts.data(), n, 1), 0);
  // A later call with more faces gets room for them.
  std::vector<int32_t> three(3 * 2 * 95, 10);
  EXPECT_EQ(QTW_SetFacePoints(h, three.data(), 95, 3), 0);
  std::vector<uint8_t> px(64 * 2 * 48, 128);
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  // The copy names the same pixels through another record. The -2 below shows that working in
  // place means passing the same record, not just the same plane.
  RetouchImage copy = img;
  const RetouchFaceRect rects[2] = {{0, 0, 64, 48}, {0, 0, 64, 48}};
  // 13 is one past the last orientation code, and it sits on the second face, so a check of the
  // first face alone would miss it.
  const int32_t good[2] = {1, 1}, bad[2] = {1, 13};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtTeeth, rects, good, 2), bad_faces = qrt_makeFaceInfo(kQrtTeeth, rects, bad, 2);
  EXPECT_EQ(QTW_Process(h, &img, &faces, &copy), -2);
  EXPECT_EQ(QTW_Process(h, &img, &bad_faces, &img), -902);
  EXPECT_EQ(QTW_SetLevel(h, 0), 0);
  EXPECT_EQ(QTW_Process(h, &img, &bad_faces, &img), 0);  // level 0: nothing, at once
  // Neither the refused calls nor the level-0 call may have written a byte.
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 2 * 48, 128));
  QTW_Release(h);
  QTW_Release(nullptr);
}

// On the smiling portrait: the teeth get lighter and their chroma nearer neutral; nothing outside
// the face rectangle changes.
TEST(QtwTeeth, SmilingPortrait) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("turned_smile.json", 2);
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  // Points go in as interleaved x, y pairs, so point p lies at 2p and 2p + 1.
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
  // The engine writes into this copy; photo.yuyv stays as the reference for the comparisons below.
  std::vector<uint8_t> px = photo.yuyv;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const int32_t orientation = 1;
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtTeeth, &rect, &orientation, 1);
  Pool pool;
  QTW_Handle hd = nullptr;
  ASSERT_EQ(QTW_Create(pool.handle, &hd), 0);
  QTW_SetLevel(hd, 80);
  ASSERT_EQ(QTW_SetFacePoints(hd, pts.data(), 95, 1), 0);
  ASSERT_EQ(QTW_Process(hd, &img, &faces, &img), 0);
  // The result is in px by now, so the handle can go before the checks, some of which leave the
  // test early.
  QTW_Release(hd);
  // The inner lips (87-94) hold the teeth.
  double y0 = 0, y1 = 0, c0 = 0, c1 = 0;
  int n = 0, changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      // The four bytes from i are Y, U, Y, V of pixels x and x + 1, which is why x steps by 2. At
      // x = 10 in row 0, i is 20.
      const size_t i = size_t(y) * 2 * w + 2 * x;
      for (int k = 0; k < 4; ++k)
        if (px[i + k] != photo.yuyv[i + k]) {
          ++changed;
          ASSERT_TRUE(x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) << x << "," << y;
        }
      // The pair covers x to x + 2, so its centre is x + 1; the centre of the row is y + 0.5.
      if (!retouch_test::InPolygon(face, retouch_test::Range(87, 94), x + 1, y + 0.5)) continue;
      // Each group adds two lumas but one U and one V distance, so the printed luma is divided by
      // 2n and the chroma by n.
      y0 += photo.yuyv[i] + photo.yuyv[i + 2], y1 += px[i] + px[i + 2];
      c0 += std::abs(photo.yuyv[i + 1] - 128) + std::abs(photo.yuyv[i + 3] - 128);
      c1 += std::abs(px[i + 1] - 128) + std::abs(px[i + 3] - 128);
      ++n;
    }
  // With no group inside the lips the averages would divide by zero and the comparisons would
  // prove nothing.
  ASSERT_GT(n, 0);
  std::printf("teeth: luma %.1f -> %.1f, chroma off neutral %.1f -> %.1f, %d bytes changed\n", y0 / (2 * n), y1 / (2 * n),
              c0 / n, c1 / n, changed);
  EXPECT_GT(y1, y0);
  EXPECT_LT(c1, c0);
  // The crop reaches 20 pixels past the mouth points and is not clamped, so the mouth must lie
  // that far from the photo's border.
  const int x0 = face.x[75] - 20, x1 = face.x[81] + 20, t = face.y[78] - 20, b = face.y[84] + 20;
  auto crop = [&](const std::vector<uint8_t> &src) {
    // Start and width are rounded down to even so that the crop begins on a whole YUYV group: x0 =
    // 101 starts at 100.
    std::vector<uint8_t> c(size_t((x1 - x0) & ~1) * 2 * (b - t));
    const int cw = (x1 - x0) & ~1;
    for (int y = t; y < b; ++y) std::copy_n(&src[size_t(y) * 2 * w + 2 * (x0 & ~1)], 2 * cw, &c[size_t(y - t) * 2 * cw]);
    return c;
  };
  retouch_test::WritePng("teeth_before.png", crop(photo.yuyv), (x1 - x0) & ~1, b - t, nullptr, 1, 3);
  retouch_test::WritePng("teeth_after.png", crop(px), (x1 - x0) & ~1, b - t, nullptr, 1, 3);
}

// A closed mouth (Grace Hopper's inner lips touch) gets no tooth mask: whitening at 100 changes
// nothing, at the photo's own size and enlarged to about 11 megapixels. The open smile is
// whitened, and left alone once its lower inner lip is moved onto the upper one.
TEST(QtwTeeth, ClosedMouthIsLeftAlone) {
  struct Case {
    const char *label;
    // Passed to LoadPhoto as the enlargement.
    int k;
    bool close_points, changes;
  };
  for (const Case &c : {Case{"grace_hopper.json", 1, false, false}, Case{"grace_hopper.json", 6, false, false},
                        Case{"turned_smile.json", 2, false, true}, Case{"turned_smile.json", 2, true, false}}) {
    SCOPED_TRACE(std::string(c.label) + " x" + std::to_string(c.k) + (c.close_points ? " closed" : ""));
    retouch_test::Photo photo = retouch_test::LoadPhoto(c.label, c.k);
    ASSERT_FALSE(photo.faces.empty());
    const retouch_test::Face &face = photo.faces[0];
    std::vector<int32_t> pts;
    for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
    // Pairs 94 with 88, 93 with 89 and 92 with 90. Only y is copied, so the lower lip keeps its x
    // positions and the opening between them gets no height.
    if (c.close_points)
      for (int i = 0; i < 3; ++i) pts[2 * (94 - i) + 1] = pts[2 * (88 + i) + 1];
    const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
    const int32_t orientation = 1;
    const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtTeeth, &rect, &orientation, 1);
    std::vector<uint8_t> px = photo.yuyv;
    RetouchImage img{photo.width, photo.height, kRetouchFormatYUYV, {2 * photo.width, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    Pool pool;
    QTW_Handle hd = nullptr;
    ASSERT_EQ(QTW_Create(pool.handle, &hd), 0);
    QTW_SetLevel(hd, 100);
    ASSERT_EQ(QTW_SetFacePoints(hd, pts.data(), 95, 1), 0);
    EXPECT_EQ(QTW_Process(hd, &img, &faces, &img), 0);
    QTW_Release(hd);
    // Compares the whole photo, so a single changed byte counts as whitening.
    EXPECT_EQ(px != photo.yuyv, c.changes);
  }
}

}  // namespace
