// Shine removal: the strength table, the level kept apart from the strength, the checks, and a
// painted highlight on the portrait's cheek taken down.
#include "qas_shine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <random>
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
  const RetouchFaceRect rect{8, 8, 56, 40};
  const RetouchFaceInfo none = qrt_makeFaceInfo(kQrtShine, &rect, nullptr, 0);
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
  const RetouchFaceRect rects[2] = {{0, 0, 200, 200}, {face.box.left, face.box.top, face.box.right, face.box.bottom}};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtShine, rects, nullptr, 2);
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

// The mask bound, against the ellipse written out in the photo's pixels: a mask pixel is kept when
// its centre, scaled back by f, lies in the ellipse of the face rectangle's centre, half its width
// and 0.7 of its height.
TEST(QasShine, MaskBoundIsTheFaceEllipse) {
  std::mt19937 rng(3);
  struct Case {
    int32_t rect[4];
    int f;
  };
  const Case cases[] = {{{40, 30, 200, 190}, 2}, {{-20, 10, 101, 140}, 4}, {{130, 0, 250, 60}, 2}, {{50, 50, 50, 90}, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rect[0] * 1000 + c.f);
    const int mw = 120, mh = 100;
    std::vector<uint8_t> data(size_t(mw) * mh);
    for (uint8_t &v : data) v = uint8_t(rng() % 256);
    const std::vector<uint8_t> before = data;
    VS31Mask mask{data.data(), mw, mw, mh, {0, 0, mw, mh}};
    qasBoundToFace(&mask, c.rect, c.f);
    const double cx = (c.rect[0] + c.rect[2]) / 2.0, cy = (c.rect[1] + c.rect[3]) / 2.0;
    const double a = (c.rect[2] - c.rect[0]) / 2.0, b = 0.7 * (c.rect[3] - c.rect[1]);
    int kept = 0;
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) {
        const double px = (x + 0.5) * c.f, py = (y + 0.5) * c.f;
        const bool in = a > 0 && b > 0 && (px - cx) * (px - cx) / (a * a) + (py - cy) * (py - cy) / (b * b) <= 1;
        ASSERT_EQ(data[size_t(y) * mw + x], in ? before[size_t(y) * mw + x] : 0) << x << "," << y;
        kept += in;
      }
    if (c.rect[2] > c.rect[0]) EXPECT_GT(kept, 0);
  }
}

// Skin-coloured all over (a wall of the skin's colour round the face): shine on the wall is left
// alone, shine on the face is taken down.
TEST(QasShine, ShineOffTheFaceIsLeftAlone) {
  const int w = 320, h = 240;
  std::mt19937 rng(11);
  std::vector<uint8_t> px(size_t(2) * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &px[size_t(y) * 2 * w + 2 * x];
      q[0] = uint8_t(125 + rng() % 10);
      q[1] = uint8_t(x % 2 == 0 ? 110 : 150);
    }
  const RetouchFaceRect rect{110, 60, 210, 160};
  auto highlight = [&](int cx, int cy) {
    for (int y = cy - 12; y <= cy + 12; ++y)
      for (int x = cx - 12; x <= cx + 12; ++x) {
        uint8_t &v = px[size_t(y) * 2 * w + 2 * x];
        v = uint8_t(std::min(255.0, v + 80 * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 50.0)));
      }
  };
  highlight(160, 100);  // on the face
  highlight(40, 200);   // on the wall
  highlight(285, 30);
  const std::vector<uint8_t> shiny = px;
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtShine, &rect, nullptr, 1);
  Pool pool;
  QAS_Handle hd = nullptr;
  ASSERT_EQ(QAS_Create(pool.handle, &hd), 0);
  QAS_SetLevel(hd, 100);
  ASSERT_EQ(QAS_Process(hd, &img, &faces, &img), 0);
  QAS_Release(hd);
  // Off the ellipse (centre 160, 110; semi-axes 50 and 70) grown by the mask's reduction and the
  // core's reach of a few reduced pixels: nothing changes.
  int changed_off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double ex = (x + 0.5 - 160) / 62, ey = (y + 0.5 - 110) / 82;
      const size_t i = size_t(y) * 2 * w + 2 * x;
      if (ex * ex + ey * ey > 1) changed_off += px[i] != shiny[i] || px[i + 1] != shiny[i + 1];
    }
  EXPECT_EQ(changed_off, 0);
  EXPECT_LT(px[size_t(100) * 2 * w + 2 * 160], shiny[size_t(100) * 2 * w + 2 * 160] - 10);
}

}  // namespace
