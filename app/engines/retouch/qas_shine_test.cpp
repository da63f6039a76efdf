// Shine removal: the strength table, the level kept apart from the strength, the checks, and a
// painted highlight on the portrait's cheek taken down.
#include "qas_shine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

TEST(QasShine, StrengthTableAndLevel) {
  const std::pair<int, int> table[] = {{0, 0}, {1, 1}, {50, 30}, {51, 31}, {75, 55}, {100, 80}};
  for (auto [level, strength] : table) EXPECT_EQ(qasStrength(level), strength) << level;
  Pool pool;
  QAS_Handle h = nullptr;
  ASSERT_EQ(QAS_Create(pool.handle, &h), 0);
  EXPECT_EQ(QAS_SetLevel(h, 50), 50);
  std::vector<uint8_t> px(64 * 2 * 48, 128);
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchRect rect{8, 8, 56, 40};
  const RetouchFaceInfo none{&rect, nullptr, 0};
  EXPECT_EQ(QAS_Process(h, &img, &none, &img), 0);
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 2 * 48, 128));
  // The level stays as set (the strength is kept apart): no drift on a second call.
  EXPECT_EQ(QAS_SetLevel(h, 50), 50);
  EXPECT_EQ(QAS_SetLevel(nullptr, 5), 0);
  EXPECT_EQ(QAS_Process(nullptr, &img, &none, &img), -2);
  EXPECT_EQ(QAS_Process(h, nullptr, &none, &img), -2);
  QAS_Release(h);
  QAS_Release(nullptr);
}

TEST(QasShine, HighlightOnTheCheekIsTakenDown) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("astronaut.json", 2);
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  // A soft highlight on the left cheek (between the eye and the mouth corner).
  const int cx = (face.x[4] + face.x[75]) / 2, cy = (face.y[45] + face.y[75]) / 2;
  std::vector<uint8_t> shiny = photo.yuyv;
  for (int y = cy - 14; y <= cy + 14; ++y)
    for (int x = cx - 14; x <= cx + 14; ++x) {
      const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      uint8_t &v = shiny[size_t(y) * 2 * w + 2 * x];
      v = uint8_t(std::min(255.0, v + 70 * std::exp(-d2 / 60)));
    }
  auto mean_luma = [&](const std::vector<uint8_t> &v) {
    double s = 0;
    int n = 0;
    for (int y = cy - 4; y <= cy + 4; ++y)
      for (int x = cx - 4; x <= cx + 4; ++x) s += v[size_t(y) * 2 * w + 2 * x], ++n;
    return s / n;
  };
  // A first face elsewhere (top left) comes before the real one: both are processed.
  const RetouchRect rects[2] = {{0, 0, 200, 200}, {face.box.left, face.box.top, face.box.right, face.box.bottom}};
  const RetouchFaceInfo faces{rects, nullptr, 2};
  Pool pool;
  double previous = mean_luma(shiny);
  std::printf("highlight: photo %.1f, painted %.1f\n", mean_luma(photo.yuyv), previous);
  std::vector<uint8_t> first;
  for (int level : {50, 100}) {
    std::vector<uint8_t> px = shiny;
    RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    QAS_Handle hd = nullptr;
    ASSERT_EQ(QAS_Create(pool.handle, &hd), 0);
    QAS_SetLevel(hd, level);
    ASSERT_EQ(QAS_Process(hd, &img, &faces, &img), 0);
    if (level == 50) {
      // A second call on the same handle uses the same strength: the same bytes from the same input.
      std::vector<uint8_t> again = shiny;
      RetouchImage img2{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {again.data(), nullptr, nullptr, nullptr}};
      ASSERT_EQ(QAS_Process(hd, &img2, &faces, &img2), 0);
      EXPECT_EQ(again, px);
    }
    QAS_Release(hd);
    const double m = mean_luma(px);
    std::printf("level %d: highlight %.1f\n", level, m);
    EXPECT_LT(m, previous);
    previous = m;
    if (level == 100) {
      const int x0 = std::max(0, face.box.left) & ~1, x1 = std::min(w, face.box.right) & ~1;
      auto crop = [&](const std::vector<uint8_t> &src) {
        std::vector<uint8_t> c(size_t(x1 - x0) * 2 * (face.box.bottom - face.box.top));
        for (int y = face.box.top; y < face.box.bottom; ++y)
          std::copy_n(&src[size_t(y) * 2 * w + 2 * x0], 2 * (x1 - x0), &c[size_t(y - face.box.top) * 2 * (x1 - x0)]);
        return c;
      };
      retouch_test::WritePng("shine_painted.png", crop(shiny), x1 - x0, face.box.bottom - face.box.top);
      retouch_test::WritePng("shine_after.png", crop(px), x1 - x0, face.box.bottom - face.box.top);
    }
  }
}

}  // namespace
