// Eye brightening: the orientation from the centres, the checks, and the portrait's eyes.
#include "qeb_eyes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

// The last three rows of the table hold the edge cases: equal centres and the two diagonal ties.
TEST(QebEyes, OrientationAndChecks) {
  struct {
    int32_t c[4];
    int32_t o;
  } table[] = {{{10, 10, 50, 14}, 1}, {{10, 10, 14, 50}, 3}, {{10, 50, 14, 10}, 2}, {{50, 10, 10, 12}, 4},
               {{10, 10, 10, 10}, 4}, {{10, 10, 30, 30}, 1}, {{30, 30, 10, 10}, 4}};
  for (const auto &t : table) EXPECT_EQ(qebOrientation(t.c), t.o) << t.c[0] << "," << t.c[1] << "," << t.c[2] << "," << t.c[3];
  Pool pool;
  QEB_Handle h = nullptr;
  ASSERT_EQ(QEB_Create(pool.handle, &h), 0);
  EXPECT_EQ(QEB_SetLevel(nullptr, 1), -2);
  std::vector<int32_t> pts(2 * 95, 5);
  // 24 is neither of the supported counts, 95 and 16.
  EXPECT_EQ(QEB_SetFacePoints(h, pts.data(), 24, 1), -2);
  EXPECT_EQ(QEB_SetFacePoints(h, nullptr, 95, 1), -2);
  std::vector<uint8_t> px(64 * 2 * 48, 128);
  // YUYV takes two bytes per pixel, so 64 pixels need a pitch of 128.
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  // copy describes the same pixels through another record, which is enough to be refused; narrow
  // differs in width as well.
  RetouchImage copy = img, narrow = img;
  narrow.width = 62;
  const RetouchRect rect{0, 0, 64, 48};
  const RetouchFaceInfo faces{&rect, nullptr, 1};
  EXPECT_EQ(QEB_Process(h, &img, &faces, &copy), -2);
  EXPECT_EQ(QEB_Process(h, &img, &faces, &narrow), -2);
  EXPECT_EQ(QEB_Process(nullptr, &img, &faces, &img), -2);
  ASSERT_EQ(QEB_SetLevel(h, 0), 0);
  // Level 0 succeeds without work, so the bytes compared next must all still be 128.
  EXPECT_EQ(QEB_Process(h, &img, &faces, &img), 0);
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 2 * 48, 128));
  QEB_Release(h);
  QEB_Release(nullptr);
}

// The portrait's eyes: changes stay near the eye centres and inside the face rectangle.
TEST(QebEyes, PortraitEyes) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("astronaut.json", 2);
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
  // The photo keeps the untouched bytes, against which the edited copy is compared.
  std::vector<uint8_t> px = photo.yuyv;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const RetouchFaceInfo faces{&rect, nullptr, 1};
  Pool pool;
  QEB_Handle hd = nullptr;
  ASSERT_EQ(QEB_Create(pool.handle, &hd), 0);
  QEB_SetLevel(hd, 80);
  ASSERT_EQ(QEB_SetFacePoints(hd, pts.data(), 95, 1), 0);
  ASSERT_EQ(QEB_Process(hd, &img, &faces, &img), 0);
  QEB_Release(hd);
  // Each eye centre here is the midpoint of two opposite points, not the engine's four-point mean,
  // so the check does not repeat the engine's own arithmetic.
  const double ex[2] = {(face.x[39] + face.x[45]) / 2.0, (face.x[51] + face.x[57]) / 2.0};
  const double ey[2] = {(face.y[39] + face.y[45]) / 2.0, (face.y[51] + face.y[57]) / 2.0};
  // The allowed distance is one and a half times the first eye's width: 40 pixels between points
  // 39 and 45 allow 60.
  const double reach = 1.5 * std::hypot(face.x[45] - face.x[39], face.y[45] - face.y[39]);
  int changed = 0;
  double far = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 2; ++k) {
        // Two bytes belong to each x, so k selects the byte and x remains the pixel column used
        // for the distance.
        const size_t i = size_t(y) * 2 * w + 2 * x + k;
        if (px[i] == photo.yuyv[i]) continue;
        ++changed;
        // The right and bottom edges of the rectangle are exclusive.
        ASSERT_TRUE(x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) << x << "," << y;
        // Takes the distance to the nearer eye, then keeps the largest over all changed bytes.
        far = std::max(far, std::min(std::hypot(x - ex[0], y - ey[0]), std::hypot(x - ex[1], y - ey[1])));
      }
  std::printf("eyes: %d bytes changed, farthest %.1f px from an eye centre (eye width %.1f)\n", changed, far, reach / 1.5);
  // Without this, an engine that did nothing would pass the distance check.
  EXPECT_GT(changed, 0);
  EXPECT_LE(far, reach);
  // Clearing the low bit starts and ends the crop on a whole YUYV pair, which shares its chroma:
  // 101 becomes 100. The crop is not clipped, so the eyes must lie far enough inside the photo.
  const int x0 = int(ex[0] - reach) & ~1, x1 = int(ex[1] + reach) & ~1, t = int(ey[0] - reach / 2), b = int(ey[0] + reach / 2);
  auto crop = [&](const std::vector<uint8_t> &src) {
    std::vector<uint8_t> c(size_t(x1 - x0) * 2 * (b - t));
    for (int y = t; y < b; ++y) std::copy_n(&src[size_t(y) * 2 * w + 2 * x0], 2 * (x1 - x0), &c[size_t(y - t) * 2 * (x1 - x0)]);
    return c;
  };
  // The two pictures are for looking at; no check depends on them.
  retouch_test::WritePng("eyes_before.png", crop(photo.yuyv), x1 - x0, b - t, nullptr, 1, 2);
  retouch_test::WritePng("eyes_after.png", crop(px), x1 - x0, b - t, nullptr, 1, 2);
}

}  // namespace
