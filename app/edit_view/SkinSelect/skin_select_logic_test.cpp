#include "SkinSelectLogic.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SkinSelectLogic, ThresholdAndMarkers) {
  // A value of exactly 30 is not marked; an erased pixel of an existing overlay stays erased.
  const struct {
    int value, old_marker, want;
  } cases[] = {{30, -1, 1}, {31, -1, 101}, {0, -1, 1}, {255, -1, 101}, {30, 0, 0},
               {31, 0, 101}, {30, 100, 1}, {30, 57, 1}, {29, 1, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(SkinMarkerFromMask(uint8_t(c.value), kSkinDefaultThreshold, c.old_marker), c.want)
        << c.value << " " << c.old_marker;
  EXPECT_EQ(SkinMarkerFromMask(40, 40, -1), 1);
  EXPECT_EQ(SkinMarkerFromMask(41, 40, -1), 101);
  for (int v = 0; v < 256; ++v) {
    const int want = v >= 121 ? 100 : v;
    EXPECT_EQ(SkinMarkerFromLayer(uint8_t(v)), want) << v;
  }
}

TEST(SkinSelectLogic, CommitMarkerMap) {
  const struct {
    int marker, value, want;
    bool changed;
  } cases[] = {{100, 0, 255, true}, {100, 255, 255, false}, {0, 200, 0, true}, {0, 0, 0, false},
               {101, 77, 77, false}, {1, 77, 77, false}, {2, 9, 9, false}, {120, 9, 9, false}, {57, 200, 200, false}};
  for (const auto &c : cases) {
    bool changed = false;
    EXPECT_EQ(SkinCommitValue(uint8_t(c.marker), uint8_t(c.value), &changed), c.want) << c.marker;
    EXPECT_EQ(changed, c.changed) << c.marker << " " << c.value;
  }
  bool changed = true;
  SkinCommitValue(101, 5, &changed);
  EXPECT_TRUE(changed);  // set only, never cleared
}

CFaceFeaturePointsParam SkinTestFace(int dx, int dy, int size) {
  CFaceFeaturePointsParam f;
  f.left = dx, f.top = dy, f.right = dx + size, f.bottom = dy + size;
  for (int i = 0; i < kKeyPointCount; ++i) f.keyPoints[i] = {dx, dy};
  // One eye: x 40..70, y 50..60; the other x 110..140, y 51..61; the mouth x 70..130, y 120..135.
  const int eye1[4][2] = {{40, 55}, {55, 50}, {70, 55}, {55, 60}};
  const int eye2[4][2] = {{110, 56}, {125, 51}, {140, 56}, {125, 61}};
  const int mouth[4][2] = {{70, 128}, {100, 120}, {130, 128}, {100, 135}};
  for (int i = 0; i < 4; ++i) {
    f.keyPoints[8 + i] = {dx + eye1[i][0], dy + eye1[i][1]};
    f.keyPoints[12 + i] = {dx + eye2[i][0], dy + eye2[i][1]};
    f.keyPoints[18 + i] = {dx + mouth[i][0], dy + mouth[i][1]};
  }
  return f;
}

TEST(SkinSelectLogic, FaceBoxesByHand) {
  const std::vector<SkinBox> boxes = SkinFaceBoxes({SkinTestFace(0, 0, 200)}, 400, 300, 2000, 6, 1.0);
  ASSERT_EQ(boxes.size(), 3u);
  // Eye 1: w 30, h 10: {40, 50 - 10, 70 + 10, 60 + 3}.
  EXPECT_EQ(boxes[0].left, 40); EXPECT_EQ(boxes[0].top, 40); EXPECT_EQ(boxes[0].right, 80); EXPECT_EQ(boxes[0].bottom, 63);
  // Eye 2: {110 - 10, 51 - 10, 140, 61 + 3}.
  EXPECT_EQ(boxes[1].left, 100); EXPECT_EQ(boxes[1].top, 41); EXPECT_EQ(boxes[1].right, 140); EXPECT_EQ(boxes[1].bottom, 64);
  // Mouth: h 15: {70, 120 - 15, 130, 135 + 3}.
  EXPECT_EQ(boxes[2].left, 70); EXPECT_EQ(boxes[2].top, 105); EXPECT_EQ(boxes[2].right, 130); EXPECT_EQ(boxes[2].bottom, 138);

  // The half-size working image: points halved and truncated first (eye 1 x 20..35, y 25..30).
  const std::vector<SkinBox> half = SkinFaceBoxes({SkinTestFace(1, 1, 200)}, 400, 300, 2000, 6, 2.0);
  ASSERT_EQ(half.size(), 3u);
  EXPECT_EQ(half[0].left, 20); EXPECT_EQ(half[0].top, 25 - 5); EXPECT_EQ(half[0].right, 35 + 5); EXPECT_EQ(half[0].bottom, 30 + 1);
}

TEST(SkinSelectLogic, SmallFacesOnLargePhotosAndTheTwentyFaceLimit) {
  // 3000 x 3000 above MaxSize both ways: a 500-pixel face is 6 times smaller (kept), 499 is not.
  EXPECT_EQ(SkinFaceBoxes({SkinTestFace(100, 200, 500)}, 3000, 3000, 2000, 6, 1.0).size(), 3u);
  EXPECT_TRUE(SkinFaceBoxes({SkinTestFace(100, 200, 499)}, 3000, 3000, 2000, 6, 1.0).empty());
  CFaceFeaturePointsParam narrow = SkinTestFace(100, 200, 500);
  narrow.right = narrow.left + 499;  // too narrow alone
  EXPECT_TRUE(SkinFaceBoxes({narrow}, 3000, 3000, 2000, 6, 1.0).empty());
  // Large only one way: no face is skipped.
  EXPECT_EQ(SkinFaceBoxes({SkinTestFace(0, 0, 100)}, 3000, 2000, 2000, 6, 1.0).size(), 3u);
  std::vector<CFaceFeaturePointsParam> many(21, SkinTestFace(0, 0, 400));  // 2400 / 400 = 6: kept
  many.insert(many.begin(), SkinTestFace(0, 0, 10));  // skipped, not counted
  EXPECT_EQ(SkinFaceBoxes(many, 2400, 2400, 2000, 6, 1.0).size(), 60u);
}

TEST(SkinSelectLogic, StampedBoxesForAnAutomaticAndAUserMask) {
  const int w = 10, h = 8, pitch = 12;
  // Image row r, column x holds r * 10 + x, with zeros in column 3.
  auto make = [&] {
    std::vector<uint8_t> m(pitch * h, 7);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) m[(h - 1 - r) * pitch + x] = uint8_t(x == 3 ? 0 : r * 10 + x);
    return m;
  };
  // The second clipped to 8..10 x 6..8, the third to 0..2 x 0..1.
  const std::vector<SkinBox> boxes = {{2, 1, 5, 3}, {8, 6, 20, 20}, {-3, -2, 2, 1}};
  for (bool automatic : {true, false}) {
    std::vector<uint8_t> m = make();
    const std::vector<uint8_t> before = m;
    SkinStampFaceBoxes(m.data(), w, h, pitch, boxes, automatic);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < pitch; ++x) {
        const int at = (h - 1 - r) * pitch + x;
        const bool in = x < w && ((x >= 2 && x < 5 && r >= 1 && r < 3) || (x >= 8 && r >= 6) || (x < 2 && r < 1));
        const int want = in && (automatic || before[at] != 0) ? 255 : before[at];
        EXPECT_EQ(m[at], want) << automatic << " row " << r << " column " << x;
      }
  }
}

TEST(SkinSelectLogic, HalfSizeAndBrush) {
  EXPECT_TRUE(SkinNeedsHalfSize(2001, 2001, 2000));
  EXPECT_FALSE(SkinNeedsHalfSize(2000, 2000, 2000));
  EXPECT_TRUE(SkinNeedsHalfSize(4000001, 1, 2000));
  EXPECT_TRUE(SkinNeedsHalfSize(5304, 4526, 2000));
  const struct {
    int size;
    double scale;
    bool hi_res;
    int radius, diameter;
  } cases[] = {{10, 1.0, false, 10, 19}, {10, 1.0, true, 10, 38}, {10, 2.0, false, 5, 9},
               {80, 0.25, false, 320, 639}, {10, 0.75, false, 13, 25}, {10, 3.0, false, 3, 5}, {10, 4.0, true, 3, 10}};
  for (const auto &c : cases) {
    SkinBrush b{};
    ASSERT_TRUE(SkinBrushForSize(c.size, c.scale, c.hi_res, &b));
    EXPECT_EQ(b.radius, c.radius) << c.size << " " << c.scale;
    EXPECT_EQ(b.diameter, c.diameter) << c.size << " " << c.scale;
  }
  SkinBrush b{};
  EXPECT_FALSE(SkinBrushForSize(0, 1.0, false, &b));
  EXPECT_FALSE(SkinBrushForSize(-5, 1.0, false, &b));
}

TEST(SkinSelectLogic, PanelSizes) {
  // "E" then "]" three times with the eraser at 10: 20, 40, 60, reported as 3004 with 1, 2, 3.
  SkinToolState s;
  s.tool = kSkinToolEraser;
  std::vector<std::pair<uint32_t, int32_t>> reported;
  for (int i = 0; i < 3; ++i) {
    SkinUsage u;
    SkinStepSize(&s, false, true, &u);
    reported.push_back({u.code, u.index});
  }
  EXPECT_EQ(s.eraser_radius, 60);
  EXPECT_EQ(s.brush_radius, 10);
  const std::vector<std::pair<uint32_t, int32_t>> want = {{3004, 1}, {3004, 2}, {3004, 3}};
  EXPECT_EQ(reported, want);
  // Clamped at both ends; a radius outside the table counts as the first box.
  for (int i = 0; i < 4; ++i) SkinStepSize(&s, false, true, nullptr);
  EXPECT_EQ(s.eraser_radius, 80);
  s.brush_radius = 33;
  s.tool = kSkinToolBrush;
  SkinUsage u;
  EXPECT_EQ(SkinStepSize(&s, true, true, &u), 1);
  EXPECT_EQ(s.brush_radius, 20);
  EXPECT_EQ(u.code, 3003u);
  EXPECT_EQ(SkinStepSize(&s, true, false, &u), 0);
  EXPECT_EQ(SkinStepSize(&s, true, false, &u), 0);
  EXPECT_EQ(s.brush_radius, 10);

  // A click on "Chk_ESize2" under the pan tool switches to the eraser at 20.
  SkinToolState pan;
  pan.tool = kSkinToolPan;
  u = SkinClickSize(&pan, true, 1);
  EXPECT_EQ(pan.tool, kSkinToolEraser);
  EXPECT_EQ(pan.eraser_radius, 20);
  EXPECT_EQ(u.code, 3004u);
  pan.tool = kSkinToolPan;
  u = SkinClickSize(&pan, false, 4);
  EXPECT_EQ(pan.tool, kSkinToolBrush);
  EXPECT_EQ(pan.brush_radius, 80);
  EXPECT_EQ(u.code, 3003u);
  EXPECT_EQ(u.index, 4);
  // An eraser box clicked with the brush current sets the brush (the current tool's radius).
  u = SkinClickSize(&pan, true, 2);
  EXPECT_EQ(pan.brush_radius, 40);
  EXPECT_EQ(pan.eraser_radius, 20);
  EXPECT_EQ(SkinClickSize(&pan, true, 5).code, 0u);
  EXPECT_EQ(SkinSizeIndex(60), 3);
  EXPECT_EQ(SkinSizeIndex(61), 0);
}

}  // namespace
