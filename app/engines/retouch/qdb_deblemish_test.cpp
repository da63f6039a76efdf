// The deblemish engine: its point sets and checks, and a portrait with painted dark dots.
#include "qdb_deblemish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>
#include <vector>

#include "qsm_mask.h"
#include "retouch_test_photo.h"

namespace {

using retouch_test::Pool;

TEST(QdbEngine, PointsAndChecks) {
  Pool pool;
  QDB_Handle h = nullptr;
  ASSERT_EQ(QDB_Create(pool.handle, 33, &h), 0);
  std::vector<int32_t> p95(2 * 95);
  for (int i = 0; i < 95; ++i) p95[2 * i] = 1000 + i, p95[2 * i + 1] = 2000 + i;
  EXPECT_EQ(QDB_SetFacePoints(nullptr, p95.data(), 95, 1), -700);
  EXPECT_EQ(QDB_SetFacePoints(h, p95.data(), 24, 1), -701);
  EXPECT_EQ(QDB_SetFacePoints(h, nullptr, 95, 1), 0);
  ASSERT_EQ(QDB_SetFacePoints(h, p95.data(), 95, 2 - 1), 0);
  std::vector<uint8_t> px(64 * 2 * 48, 100);
  RetouchImage img{64, 48, kRetouchFormatYUYV, {128, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  RetouchImage copy = img;
  const RetouchRect rects[2] = {{0, 0, 40, 40}, {0, 0, 40, 40}};
  const RetouchFaceInfo none{rects, nullptr, 0}, one{rects, nullptr, 1};
  EXPECT_EQ(QDB_Process(h, &img, &none, &img, 0, 0), -902);  // fewer faces than sets
  EXPECT_EQ(QDB_Process(h, &img, &one, &copy, 0, 0), -100);
  EXPECT_EQ(QDB_Process(h, nullptr, &one, &img, 0, 0), -100);
  RetouchImage narrow = img;
  narrow.width = 62;
  EXPECT_EQ(QDB_Process(h, &img, &one, &narrow, 0, 0), -103);
  // A face of 150 pixels or less is left alone (and grey has no skin seeds: nothing to do).
  EXPECT_EQ(QDB_Process(h, &img, &one, &img, 0, 0), 0);
  EXPECT_EQ(px, std::vector<uint8_t>(64 * 2 * 48, 100));
  QDB_Release(h);
  QDB_Release(nullptr);
}

// Dark dots painted on the portrait's skin: the pass lifts most of them back toward the photo;
// the eyes, the mouth and the brows stay byte for byte; nothing outside the face's work area
// changes.
TEST(QdbEngine, PortraitWithPaintedDots) {
  retouch_test::Photo photo = retouch_test::LoadPhoto("astronaut.json", 2);
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  struct Dot {
    int x, y;
  };
  std::vector<Dot> dots;
  // A grid over the face box, kept on skin away from the eyes, brows and mouth.
  auto near_part = [&](int x, int y) {
    for (int dy = -6; dy <= 6; dy += 3)
      for (int dx = -6; dx <= 6; dx += 3)
        if (!retouch_test::InSkin(face, x + dx, y + dy)) return true;
    return false;
  };
  for (int y = face.box.top; y < face.box.bottom; y += 30)
    for (int x = face.box.left; x < face.box.right; x += 30)
      if (!near_part(x, y)) dots.push_back({x, y});
  ASSERT_GT(dots.size(), 6u);
  std::vector<uint8_t> painted = photo.yuyv;
  auto luma = [&](std::vector<uint8_t> &v, int x, int y) -> uint8_t & { return v[size_t(y) * 2 * w + 2 * x]; };
  for (const Dot &d : dots)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) luma(painted, d.x + i, d.y + j) = uint8_t(std::max(0, luma(painted, d.x + i, d.y + j) - 60));
  std::vector<uint8_t> px = painted;
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const int32_t orientation = 1;
  const RetouchFaceInfo faces{&rect, &orientation, 1};
  Pool pool;
  QDB_Handle hd = nullptr;
  ASSERT_EQ(QDB_Create(pool.handle, 33, &hd), 0);
  ASSERT_EQ(QDB_SetFacePoints(hd, pts.data(), 95, 1), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(QDB_Process(hd, &img, &faces, &img, 0, 0), 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  QDB_Release(hd);
  int healed = 0;
  for (const Dot &d : dots) {
    int before = 0, after = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        before += std::abs(luma(painted, d.x + i, d.y + j) - luma(photo.yuyv, d.x + i, d.y + j));
        after += std::abs(luma(px, d.x + i, d.y + j) - luma(photo.yuyv, d.x + i, d.y + j));
      }
    healed += 2 * after < before;
  }
  std::printf("%zu dots, %d healed, %.1f ms for the face (sanitizer build)\n", dots.size(), healed, ms);
  // A second pass finds little left: it changes far fewer bytes than the first.
  {
    std::vector<uint8_t> second = px;
    RetouchImage img2{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {second.data(), nullptr, nullptr, nullptr}};
    QDB_Handle h2 = nullptr;
    ASSERT_EQ(QDB_Create(pool.handle, 33, &h2), 0);
    ASSERT_EQ(QDB_SetFacePoints(h2, pts.data(), 95, 1), 0);
    ASSERT_EQ(QDB_Process(h2, &img2, &faces, &img2, 0, 0), 0);
    QDB_Release(h2);
    size_t first_changes = 0, second_changes = 0;
    for (size_t i = 0; i < px.size(); ++i) first_changes += px[i] != painted[i], second_changes += second[i] != px[i];
    std::printf("bytes changed: first pass %zu, second pass %zu\n", first_changes, second_changes);
    EXPECT_LT(4 * second_changes, first_changes);
  }
  EXPECT_GE(healed * 3, int(dots.size()) * 2);
  for (int y = face.box.top; y < face.box.bottom; ++y)
    for (int x = face.box.left; x < face.box.right; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      bool part = false;
      for (auto range : {std::pair{39, 50}, std::pair{51, 62}, std::pair{75, 86}, std::pair{19, 28}, std::pair{29, 38}})
        part = part || retouch_test::InPolygon(face, retouch_test::Range(range.first, range.second), cx, cy);
      if (!part) continue;
      for (int k = 0; k < 2; ++k) ASSERT_EQ(px[size_t(y) * 2 * w + 2 * x + k], painted[size_t(y) * 2 * w + 2 * x + k]) << x << "," << y;
    }
  // A first face without skin seeds (on the grey background) and more faces than point sets:
  // the real face is still healed, the same way, and the call reports success.
  {
    // A blue patch at the bottom right holds no skin colour at all.
    std::vector<uint8_t> again = painted;
    for (int y = 740; y < 980; ++y)
      for (int x = 600; x < 840; x += 2) {
        uint8_t *q = &again[size_t(y) * 2 * w + 2 * x];
        q[0] = 90, q[1] = 200, q[2] = 90, q[3] = 100;
      }
    RetouchImage img2{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {again.data(), nullptr, nullptr, nullptr}};
    // The real face comes before the blue patch with its point set and after it again, beyond
    // the one set.
    const RetouchRect two[3] = {rect, {620, 760, 820, 960}, rect};
    const int32_t codes[3] = {1, 1, 1};
    const RetouchFaceInfo list{two, codes, 3};
    {
      VS31Img kit = photo.Image();
      kit.data = again.data();
      VS31Mask m{};
      ASSERT_EQ(VS31MaskCreate(pool.handle, &m, w / 4, h / 4), 0);
      const VS31Rect helmet{two[1].left, two[1].top, two[1].right, two[1].bottom};
      EXPECT_EQ(qsmMaskFromFaceRects(pool.handle, &kit, &helmet, 1, 4, 4, &m, 1), -1001);
      VS31MaskRelease(pool.handle, &m);
    }
    QDB_Handle h2 = nullptr;
    ASSERT_EQ(QDB_Create(pool.handle, 33, &h2), 0);
    ASSERT_EQ(QDB_SetFacePoints(h2, pts.data(), 95, 1), 0);
    ASSERT_EQ(QDB_Process(h2, &img2, &list, &img2, 0, 0), 0);
    QDB_Release(h2);
    int healed2 = 0;
    for (const Dot &d : dots) healed2 += luma(again, d.x, d.y) != luma(painted, d.x, d.y);
    EXPECT_GE(healed2, healed);
  }
  // A face of 150 pixels or less (the photo at its own size) is left as it is.
  {
    retouch_test::Photo small = retouch_test::LoadPhoto("astronaut.json");
    const retouch_test::Face &sf = small.faces[0];
    ASSERT_LE(sf.box.right - sf.box.left, 150);
    std::vector<uint8_t> sp = small.yuyv;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) sp[size_t(sf.y[30] + 20 + j) * 2 * small.width + 2 * (sf.x[30] + i)] = 20;
    const std::vector<uint8_t> before = sp;
    RetouchImage simg{small.width, small.height, kRetouchFormatYUYV, {2 * small.width, 0, 0, 0}, {sp.data(), nullptr, nullptr, nullptr}};
    const RetouchRect srect{sf.box.left, sf.box.top, sf.box.right, sf.box.bottom};
    const RetouchFaceInfo slist{&srect, &orientation, 1};
    QDB_Handle h3 = nullptr;
    ASSERT_EQ(QDB_Create(pool.handle, 33, &h3), 0);
    ASSERT_EQ(QDB_Process(h3, &simg, &slist, &simg, 0, 0), 0);
    QDB_Release(h3);
    EXPECT_EQ(sp, before);
  }
  const int x0 = std::max(0, face.box.left - 20) & ~1, x1 = std::min(w, face.box.right + 20) & ~1;
  const int y0 = std::max(0, face.box.top - 20), y1 = std::min(h, face.box.bottom + 20);
  auto crop = [&](const std::vector<uint8_t> &src) {
    std::vector<uint8_t> c(size_t(x1 - x0) * 2 * (y1 - y0));
    for (int y = y0; y < y1; ++y) std::copy_n(&src[size_t(y) * 2 * w + 2 * x0], 2 * (x1 - x0), &c[size_t(y - y0) * 2 * (x1 - x0)]);
    return c;
  };
  retouch_test::WritePng("deblemish_painted.png", crop(painted), x1 - x0, y1 - y0, nullptr, 1, 2);
  retouch_test::WritePng("deblemish_after.png", crop(px), x1 - x0, y1 - y0, nullptr, 1, 2);
}

}  // namespace

namespace {

// The threshold histogram, transcribed: every second row and column, masked samples only, the
// strongest percent skipped.
TEST(QdbDetect, EdgeThresholdMatchesTheHistogram) {
  std::mt19937 rng(12);
  for (int round = 0; round < 10; ++round) {
    const int w = 30 + int(rng() % 20), h = 20 + int(rng() % 20), pitch = w + 2;
    std::vector<int16_t> gx(size_t(pitch) * h), gy(gx.size());
    std::vector<uint8_t> mask(size_t(pitch) * h);
    int mg = 0;
    for (size_t i = 0; i < gx.size(); ++i) {
      gx[i] = int16_t(int(rng() % 401) - 200), gy[i] = int16_t(int(rng() % 201) - 100);
      mask[i] = rng() % 4 ? 255 : 1;
      mg = std::max(mg, std::abs(gx[i]) + std::abs(gy[i]));
    }
    const int percent = 3 + int(rng() % 5);
    long hist[257] = {};
    long count = 0;
    const long scale = (1L << 24) / mg;
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2)
        if (mask[size_t(y) * pitch + x] == 255) ++hist[((std::abs(gx[size_t(y) * pitch + x]) + std::abs(gy[size_t(y) * pitch + x])) * scale) >> 16], ++count;
    long acc = 0, expected = 1 << 30;
    bool skip = true;
    for (int k = 255; k >= 0; --k) {
      acc += hist[k];
      if (skip && acc >= count / 100) {
        acc = 0, skip = false;
        continue;
      }
      if (acc >= percent * count / 100) {
        expected = (long(mg) * k) >> 8;
        break;
      }
    }
    EXPECT_EQ(qdbEdgeThreshold(gx.data(), gy.data(), pitch, mask.data(), pitch, w, h, mg, percent), expected) << round;
  }
}

struct Work {
  int w, h;
  std::vector<uint8_t> y, s, b;
  std::vector<uint16_t> g;
  Work(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), s(size_t(w_) * h_, 255), b(size_t(w_) * h_), g(size_t(w_) * h_) {}
};

// Smooth skin with dark dots: each dot becomes a blemish (100) unless it lies in an eye quad.
TEST(QdbDetect, DotsBecomeBlemishesOutsideTheProtectedQuads) {
  Pool pool;
  Work wk(200, 220);
  std::mt19937 rng(2);
  for (int y = 0; y < wk.h; ++y)
    for (int x = 0; x < wk.w; ++x) wk.y[size_t(y) * wk.w + x] = uint8_t(160 + (x + 2 * y) / 40 + int(rng() % 3));
  const QdbPoint dots[] = {{40, 150}, {150, 160}, {100, 190}, {60, 80}};  // the last one in the left eye quad
  for (const QdbPoint &d : dots)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) wk.y[size_t(d.y + j) * wk.w + d.x + i] = 100;
  QdbPoint p[16] = {};
  p[0] = {45, 80}, p[1] = {75, 80}, p[2] = {125, 80}, p[3] = {155, 80};       // eye corners
  p[8] = {80, 170}, p[9] = {100, 165}, p[10] = {120, 170}, p[11] = {100, 178};  // mouth
  p[12] = {100, 130};                                                          // nose tip
  QdbPoint seed_buf[1024];
  QdbSeeds seeds{seed_buf, 0};
  ASSERT_EQ(qdbDetectBlemishes(pool.handle, wk.y.data(), wk.w, wk.w, wk.h, wk.s.data(), wk.w, p, 1, 0, wk.b.data(), wk.w,
                               wk.g.data(), wk.w, &seeds),
            0);
  auto B = [&](QdbPoint q) { return wk.b[size_t(q.y) * wk.w + q.x]; };
  EXPECT_EQ(B(dots[0]), 100);
  EXPECT_EQ(B(dots[1]), 100);
  EXPECT_EQ(B(dots[3]), 0);
  EXPECT_EQ(wk.s[size_t(80) * wk.w + 60], 0);  // the quad is written into S
  EXPECT_EQ(B({10, 10}), 255);
  for (int x = 0; x < wk.w; ++x) EXPECT_TRUE(B({x, 0}) == 0 || B({x, 0}) == 255) << x;  // the border is final too
  // The eye quad reaching past the work image: -701.
  Work off(200, 220);
  off.y = wk.y;
  QdbPoint q[16];
  std::copy(p, p + 16, q);
  q[0] = {0, 1}, q[1] = {40, 1};
  EXPECT_EQ(qdbDetectBlemishes(pool.handle, off.y.data(), off.w, off.w, off.h, off.s.data(), off.w, q, 1, 0, off.b.data(), off.w,
                               off.g.data(), off.w, &seeds),
            -701);
  // A flat work area: no blemishes, success.
  Work flat(120, 120);
  std::fill(flat.y.begin(), flat.y.end(), 150);
  ASSERT_EQ(qdbDetectBlemishes(pool.handle, flat.y.data(), flat.w, flat.w, flat.h, flat.s.data(), flat.w, nullptr, 1, 0,
                               flat.b.data(), flat.w, flat.g.data(), flat.w, &seeds),
            0);
  EXPECT_EQ(seeds.count, 0);
  EXPECT_EQ(flat.b, std::vector<uint8_t>(flat.b.size(), 255));
}

}  // namespace
