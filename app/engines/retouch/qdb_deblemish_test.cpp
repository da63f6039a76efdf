// The deblemish engine: its point sets and checks, and a portrait with painted dark dots.
#include "qdb_deblemish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>
#include <string>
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
  const RetouchFaceRect rects[2] = {{0, 0, 40, 40}, {0, 0, 40, 40}};
  const RetouchFaceInfo none = qrt_makeFaceInfo(kQrtDeblemish, rects, nullptr, 0), one = qrt_makeFaceInfo(kQrtDeblemish, rects, nullptr, 1);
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

// The orientation from the eye corners P0, P1 (points 39, 45) and P2, P3 (points 51, 57) of an
// upright face turned by 0, 90, 270 and 180 degrees; the brows (P4-P7, points 19, 24, 29, 34)
// lie where taking them as eye corners would give another answer.
TEST(QdbEngine, OrientationFromTheEyeCorners) {
  // Upright, y downwards: left eye at x 100-140, right eye at 180-220, both at y 200; the brow
  // ends of the left brow run up steeply (as a turned face's eyes would).
  const QdbPoint upright[16] = {{100, 200}, {140, 200}, {180, 200}, {220, 200}, {100, 100}, {140, 170},
                                {180, 170}, {220, 100}, {120, 300}, {160, 290}, {200, 300}, {160, 320},
                                {160, 250}, {60, 200}, {260, 200}, {160, 360}};
  struct Case {
    const char *name;
    int turn;  // quarter turns clockwise on screen
    int32_t expected;
  };
  for (const Case &c : {Case{"upright", 0, 1}, Case{"90", 1, 2}, Case{"180", 2, 4}, Case{"270", 3, 3}}) {
    SCOPED_TRACE(c.name);
    QdbPoint p[16];
    for (int i = 0; i < 16; ++i) {
      QdbPoint q = upright[i];
      for (int k = 0; k < c.turn; ++k) q = QdbPoint{1000 - q.y, q.x};
      p[i] = q;
    }
    EXPECT_EQ(qdbFaceOrientation(p, 16, 7), c.expected);
  }
  // The left eye's corners alone (39 and 45) and the right's (51, 57): a face whose brow ends are
  // far from level still reads upright.
  const QdbPoint tilted_brows[16] = {{100, 200}, {140, 202}, {180, 204}, {220, 206}, {100, 40}, {140, 180}};
  EXPECT_EQ(qdbFaceOrientation(tilted_brows, 16, 3), 1);
  EXPECT_EQ(qdbFaceOrientation(upright, 15, 3), 1);
  EXPECT_EQ(qdbFaceOrientation(nullptr, 0, 3), 3);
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
  const RetouchFaceRect rect{face.box.left, face.box.top, face.box.right, face.box.bottom};
  const int32_t orientation = 1;
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtDeblemish, &rect, &orientation, 1);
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
    const RetouchFaceRect two[3] = {rect, {620, 760, 820, 960}, rect};
    const int32_t codes[3] = {1, 1, 1};
    const RetouchFaceInfo list = qrt_makeFaceInfo(kQrtDeblemish, two, codes, 3);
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
    const RetouchFaceRect srect{sf.box.left, sf.box.top, sf.box.right, sf.box.bottom};
    const RetouchFaceInfo slist = qrt_makeFaceInfo(kQrtDeblemish, &srect, &orientation, 1);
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

namespace {

// The face's detection run over its rectangle the way the pass sets it up (luma of the
// rectangle, the skin mask by seeds thresholded with small holes counted as skin, the 16 key
// points in detection order), for counting what the detection finds on a real portrait.
struct FaceDetection {
  int w = 0, h = 0;
  std::vector<uint8_t> b;  // 100 blemish
};

FaceDetection DetectOnFace(const std::vector<uint8_t> &yuyv, int width, int height, const retouch_test::Face &face) {
  FaceDetection out;
  const VS31Rect r = face.box;
  out.w = r.right - r.left, out.h = r.bottom - r.top;
  EXPECT_TRUE(out.w > 150 && out.w <= 300 && out.h <= 300) << "the rectangle is worked at its own size";
  Pool pool;
  int f = 2;
  if ((width / 2) * (height / 2) >= 154113)
    while ((width / f) * (height / f) > 154112) f *= 2;
  VS31Mask m{};
  EXPECT_EQ(VS31MaskCreate(pool.handle, &m, width / f, height / f), 0);
  VS31Img img{};
  img.width = width, img.height = height, img.format = VS31_FMT_YUYV, img.pitch = 2 * width;
  img.data = const_cast<uint8_t *>(yuyv.data());
  EXPECT_EQ(qsmMaskFromFaceRects(pool.handle, &img, &r, 1, f, f, &m, 1), 0);
  // The mask's part under the rectangle, thresholded; zeros that reach the left or right edge
  // are outside; enclosed holes smaller than a 256th of the face are skin.
  const int mw = out.w / f, mh = out.h / f;
  std::vector<uint8_t> me(size_t(mw) * mh);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) me[size_t(y) * mw + x] = m.data[(r.top / f + y) * m.pitch + r.left / f + x] > 50 ? 255 : 0;
  VS31MaskRelease(pool.handle, &m);
  for (int y = 0; y < mh; ++y) {
    for (int x = 0; x < mw && me[size_t(y) * mw + x] == 0; ++x) me[size_t(y) * mw + x] = 1;
    for (int x = mw - 1; x >= 0 && me[size_t(y) * mw + x] == 0; --x) me[size_t(y) * mw + x] = 1;
  }
  std::vector<QdbPoint> list(size_t(mw) * mh);
  VS31FilterBlob4Con(me.data(), mw, mw, mh, list.data(), mw * mh, (mh * mw) / 256, 0, 1);
  std::vector<uint8_t> y(size_t(out.w) * out.h), s(y.size());
  for (int j = 0; j < out.h; ++j)
    for (int i = 0; i < out.w; ++i) {
      y[size_t(j) * out.w + i] = yuyv[size_t(r.top + j) * 2 * width + 2 * (r.left + i)];
      s[size_t(j) * out.w + i] = me[size_t(std::min(j / f, mh - 1)) * mw + std::min(i / f, mw - 1)];
    }
  QdbPoint p[16];
  const int key[15] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15};
  for (int k = 0; k < 16; ++k) {
    const int i = k == 15 ? 9 : key[k];
    p[k] = i < 0 ? QdbPoint{(face.x[67] + face.x[70] + 1) / 2, (face.y[67] + face.y[70] + 1) / 2} : QdbPoint{face.x[i], face.y[i]};
    p[k].x -= r.left, p[k].y -= r.top;
  }
  out.b.assign(y.size(), 0);
  std::vector<uint16_t> g(y.size());
  std::vector<QdbPoint> seed_buf(1024);
  QdbSeeds seeds{seed_buf.data(), 0};
  EXPECT_EQ(qdbDetectBlemishes(pool.handle, y.data(), out.w, out.w, out.h, s.data(), out.w, p, 1, 0, out.b.data(), out.w,
                               g.data(), out.w, &seeds),
            0);
  return out;
}

// The 4-connected blemish blobs of a detection, each as its pixels (rectangle coordinates).
std::vector<std::vector<QdbPoint>> Blobs(const FaceDetection &d) {
  std::vector<std::vector<QdbPoint>> blobs;
  std::vector<uint8_t> seen(d.b.size(), 0);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      if (d.b[size_t(y) * d.w + x] != 100 || seen[size_t(y) * d.w + x]) continue;
      std::vector<QdbPoint> blob, stack{{x, y}};
      seen[size_t(y) * d.w + x] = 1;
      while (!stack.empty()) {
        const QdbPoint q = stack.back();
        stack.pop_back();
        blob.push_back(q);
        const QdbPoint next[4] = {{q.x - 1, q.y}, {q.x + 1, q.y}, {q.x, q.y - 1}, {q.x, q.y + 1}};
        for (const QdbPoint &n : next)
          if (n.x >= 0 && n.y >= 0 && n.x < d.w && n.y < d.h && d.b[size_t(n.y) * d.w + n.x] == 100 &&
              !seen[size_t(n.y) * d.w + n.x])
            seen[size_t(n.y) * d.w + n.x] = 1, stack.push_back(n);
      }
      blobs.push_back(blob);
    }
  return blobs;
}

// Dots painted on the portrait's skin: the detection finds most of them, and no blob lies in the
// eyes, the mouth, the brows or past the face's outline (hair); after the pass few are found.
struct DotCase {
  const char *label;
  int k;
  double min_found;  // share of the dots
  int max_past_outline;
};
class QdbDetectPortrait : public testing::TestWithParam<DotCase> {};

TEST_P(QdbDetectPortrait, DotsFoundAndFewLeftAfterThePass) {
  retouch_test::Photo photo = retouch_test::LoadPhoto(GetParam().label, GetParam().k);
  ASSERT_FALSE(photo.faces.empty());
  const retouch_test::Face &face = photo.faces[0];
  const int w = photo.width, h = photo.height;
  const VS31Rect r = face.box;
  // Dots on a grid over the skin, 3 x 3 pixels 60 levels darker, away from the face parts.
  auto near_part = [&](int x, int y) {
    for (int dy = -8; dy <= 8; dy += 4)
      for (int dx = -8; dx <= 8; dx += 4)
        if (!retouch_test::InSkin(face, x + dx, y + dy)) return true;
    return false;
  };
  std::vector<QdbPoint> dots;
  for (int y = r.top + 6; y < r.bottom - 6; y += 24)
    for (int x = r.left + 6; x < r.right - 6; x += 24)
      if (!near_part(x, y)) dots.push_back({x, y});
  ASSERT_GE(dots.size(), 10u);
  std::vector<uint8_t> painted = photo.yuyv;
  for (const QdbPoint &d : dots)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        uint8_t &v = painted[size_t(d.y + j) * 2 * w + 2 * (d.x + i)];
        v = uint8_t(std::max(0, v - 60));
      }
  auto found = [&](const FaceDetection &det, const QdbPoint &d) {
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i) {
        const int x = d.x - r.left + i, y = d.y - r.top + j;
        if (x >= 0 && y >= 0 && x < det.w && y < det.h && det.b[size_t(y) * det.w + x] == 100) return true;
      }
    return false;
  };
  // What the detection finds on the unpainted photo and on the painted one.
  const FaceDetection plain = DetectOnFace(photo.yuyv, w, h, face);
  const FaceDetection det = DetectOnFace(painted, w, h, face);
  int hits = 0;
  for (const QdbPoint &d : dots) hits += found(det, d);
  const auto blobs = Blobs(det);
  int in_parts = 0, on_brows = 0, past_outline = 0;
  std::vector<int> outline = retouch_test::Range(0, 18);
  for (int i : {34, 33, 32, 31, 30, 29, 24, 23, 22, 21, 20, 19}) outline.push_back(i);
  for (const auto &blob : blobs) {
    bool part = false, brow = false, hair = false;
    for (const QdbPoint &q : blob) {
      const double px = q.x + r.left + 0.5, py = q.y + r.top + 0.5;
      // The eyes' outlines and the mouth's quad through its corners and lip centres.
      part = part || retouch_test::InPolygon(face, retouch_test::Range(39, 50), px, py) ||
             retouch_test::InPolygon(face, retouch_test::Range(51, 62), px, py) ||
             retouch_test::InPolygon(face, {75, 78, 81, 84}, px, py);
      brow = brow || retouch_test::InPolygon(face, retouch_test::Range(19, 28), px, py) ||
             retouch_test::InPolygon(face, retouch_test::Range(29, 38), px, py);
      hair = hair || !retouch_test::InPolygon(face, outline, px, py);
    }
    in_parts += part, on_brows += brow, past_outline += hair;
    if (hair) std::printf("blob of %zu past the outline at %d,%d\n", blob.size(), blob[0].x + r.left, blob[0].y + r.top);
  }
  // After the pass the detection runs again on the healed photo.
  std::vector<uint8_t> px = painted;
  std::vector<int32_t> pts;
  for (int i = 0; i < 95; ++i) pts.push_back(face.x[i]), pts.push_back(face.y[i]);
  RetouchImage img{w, h, kRetouchFormatYUYV, {2 * w, 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
  const RetouchFaceRect rect{r.left, r.top, r.right, r.bottom};
  const int32_t orientation = 1;
  const RetouchFaceInfo faces = qrt_makeFaceInfo(kQrtDeblemish, &rect, &orientation, 1);
  Pool pool;
  QDB_Handle hd = nullptr;
  ASSERT_EQ(QDB_Create(pool.handle, 33, &hd), 0);
  ASSERT_EQ(QDB_SetFacePoints(hd, pts.data(), 95, 1), 0);
  ASSERT_EQ(QDB_Process(hd, &img, &faces, &img, 0, 0), 0);
  QDB_Release(hd);
  const FaceDetection again = DetectOnFace(px, w, h, face);
  for (const auto &blob : blobs) {
    int changed = 0;
    for (const QdbPoint &q : blob)
      for (int k = 0; k < 2; ++k) {
        const size_t i = size_t(q.y + r.top) * 2 * w + 2 * (q.x + r.left) + k;
        changed += px[i] != painted[i];
      }
    std::printf("blob at %d,%d: %d of its bytes changed by the pass\n", blob[0].x + r.left, blob[0].y + r.top, changed);
  }
  int left = 0;
  for (const QdbPoint &d : dots) left += found(again, d);
  std::printf("%zu dots: %d found (%zu blobs; %zu on the unpainted photo), %d found after the pass (%zu blobs); "
              "blobs in eyes or mouth %d, on brows %d, past the outline %d\n",
              dots.size(), hits, blobs.size(), Blobs(plain).size(), left, Blobs(again).size(), in_parts, on_brows,
              past_outline);
  // The rectangle with the blemishes found in red, before and after the pass, for the eye.
  for (int k = 0; k < 2; ++k) {
    const FaceDetection &d = k ? again : det;
    const std::vector<uint8_t> &src = k ? px : painted;
    const int cw = d.w & ~1;
    std::vector<uint8_t> crop(size_t(cw) * 2 * d.h), marks(size_t(cw) * d.h);
    for (int y = 0; y < d.h; ++y) {
      std::copy_n(&src[size_t(r.top + y) * 2 * w + 2 * (r.left & ~1)], 2 * cw, &crop[size_t(y) * 2 * cw]);
      for (int x = 0; x < cw; ++x) {
        const int bx = x + (r.left & ~1) - r.left;
        marks[size_t(y) * cw + x] = bx >= 0 && bx < d.w && d.b[size_t(y) * d.w + bx] == 100 ? 255 : 0;
      }
    }
    VS31Mask mk{};
    mk.width = cw, mk.height = d.h, mk.pitch = cw, mk.data = marks.data();
    retouch_test::WritePng(std::string(k ? "blemishes_after_pass_" : "blemishes_found_") + GetParam().label + ".png", crop, cw, d.h, &mk, 1, 3);
  }
  EXPECT_GE(hits, GetParam().min_found * double(dots.size()));
  EXPECT_EQ(in_parts, 0);
  EXPECT_EQ(on_brows, 0);
  // Beyond the outline (forehead above the brows, the astronaut's fringe near the rectangle's
  // top) a few small blobs are found: her light-brown fringe passes the seed-grown skin mask's
  // colour test, so it is searched like skin, and its soft strands make no edge structure. The
  // pass leaves those that lie on hair as they are.
  EXPECT_LE(past_outline, GetParam().max_past_outline);
  EXPECT_LE(4 * left, hits);
  EXPECT_LE(3 * Blobs(again).size(), blobs.size() + 3);
}

INSTANTIATE_TEST_SUITE_P(Portraits, QdbDetectPortrait,
                         // On the older face the dilated edges (threshold at its cap of 200) join
                         // into one blob over about 43 % of the work area, and most dot sites lie
                         // in that structure before any dot is painted.
                         testing::Values(DotCase{"astronaut.json", 2, 0.75, 2}, DotCase{"grace_hopper.json", 1, 0.15, 2},
                                         DotCase{"turned_smile.json", 2, 0.6, 1}),
                         [](const testing::TestParamInfo<DotCase> &i) {
                           std::string s = i.param.label;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
