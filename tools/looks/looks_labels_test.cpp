// Regions from hand labels on a drawn class picture: a face of skin with two eyes, brows under a
// fringe of head hair, a nose and an open mouth.
#include "looks_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "looks_measure.h"

namespace looks {
namespace {

struct Drawn {
  ClassMap m{200, 200, std::vector<uint8_t>(200 * 200, kBackground)};
  void Rect(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) m.c[size_t(y) * 200 + x] = c;
  }
  uint8_t At(int x, int y) const { return m.c[size_t(y) * 200 + x]; }
};

// Skin 40..160 across, 20..190 down; fringe over the forehead down to row 40; eyes 60..80 and
// 120..140 across, 80..90 down (centres 50 apart); brows 4 rows high 16 rows over the eyes; nose
// 92..108 across, 90..125 down; lips 80..120 across, 140..156 down with an opening of 4 rows.
Drawn Face() {
  Drawn d;
  d.Rect(40, 20, 160, 190, kSkinClass);
  d.Rect(40, 20, 160, 40, kHair);
  d.Rect(60, 80, 80, 90, kEye);
  d.Rect(120, 80, 140, 90, kEye);
  d.Rect(58, 60, 82, 64, kHair);
  d.Rect(118, 60, 142, 64, kHair);
  d.Rect(92, 90, 108, 125, kNose);
  d.Rect(80, 140, 120, 156, kLip);
  d.Rect(84, 146, 116, 150, kSkinClass);  // drawn inside: the opening is what the lips enclose
  return d;
}

size_t Count(const std::vector<uint8_t> &m) {
  size_t n = 0;
  for (uint8_t v : m) n += v != 0;
  return n;
}

TEST(LooksLabels, RegionsOfADrawnFace) {
  const Drawn d = Face();
  const LabelRegions r = RegionsFromClasses(d.m);
  EXPECT_DOUBLE_EQ(r.eye_distance, 60);
  EXPECT_DOUBLE_EQ(r.face_width, 132);
  EXPECT_TRUE(r.skin_complete);
  // The inner mouth: the 32 x 4 pixels the lips enclose; an open mouth.
  EXPECT_EQ(Count(r.mouth), 32u * 4);
  EXPECT_TRUE(r.open_mouth);
  EXPECT_EQ(Count(r.lips), 40u * 16 - 32 * 4);
  // Brows: the two hair bars over the eyes, not the fringe (it reaches the top of the search box,
  // 30 rows over the eyes: row 50, so the fringe stops at 40 and is not in it; the bars are).
  EXPECT_EQ(Count(r.brows), 2u * 24 * 4);
  for (int x = 58; x < 82; ++x) EXPECT_TRUE(r.brows[size_t(61) * 200 + x]) << x;
  // Lids: skin over the eyes (and a sixth of their width beyond), up to the brow or 0.35 eye
  // distances (21 rows).
  for (size_t i = 0; i < r.lids.size(); ++i)
    if (r.lids[i]) {
      const int x = int(i % 200), y = int(i / 200);
      EXPECT_EQ(d.At(x, y), kSkinClass);
      const bool under_brow = (x >= 58 && x < 82) || (x >= 118 && x < 142);
      EXPECT_TRUE(y >= (under_brow ? 64 : 59) && y < 80) << x << "," << y;
      EXPECT_TRUE((x >= 57 && x < 84) || (x >= 117 && x < 144)) << x << "," << y;
    }
  EXPECT_GT(Count(r.lids), 2u * 20 * 14);
  // Lash line: outside the eyes within 0.12 eye distances (7.2 pixels), never on a brow.
  for (size_t i = 0; i < r.lash.size(); ++i)
    if (r.lash[i]) {
      EXPECT_NE(d.At(int(i % 200), int(i / 200)), kEye);
      EXPECT_FALSE(r.brows[i]);
    }
  EXPECT_TRUE(r.lash[size_t(76) * 200 + 70]);   // 4 rows over the left eye
  EXPECT_FALSE(r.lash[size_t(70) * 200 + 70]);  // 10 rows over it
  EXPECT_TRUE(r.upper_lash[size_t(76) * 200 + 70]);
  EXPECT_FALSE(r.upper_lash[size_t(93) * 200 + 70]);  // under the eye
  // Chin line: the mouth's middle (148) plus 0.55 x (148 - 85) = 182.65; the neck from 188.65.
  EXPECT_TRUE(r.skin[size_t(182) * 200 + 50]);
  EXPECT_FALSE(r.skin[size_t(183) * 200 + 50]);
  EXPECT_TRUE(r.neck[size_t(189) * 200 + 50]);
  EXPECT_FALSE(r.neck[size_t(188) * 200 + 50]);
  // Cheeks: skin from 6 rows (0.1 eye distances) under the eyes' lowest row to the mouth's middle row,
  // between the eye's outer side less a third of its width and the nose.
  EXPECT_TRUE(r.cheeks[size_t(100) * 200 + 70]);
  EXPECT_TRUE(r.cheeks[size_t(100) * 200 + 54]);   // 60 - 20 / 3 = 53.3
  EXPECT_FALSE(r.cheeks[size_t(100) * 200 + 52]);
  EXPECT_FALSE(r.cheeks[size_t(100) * 200 + 95]);  // the nose
  EXPECT_FALSE(r.cheeks[size_t(94) * 200 + 70]);  // the eye's lowest row 89, plus 6
  EXPECT_TRUE(r.cheeks[size_t(95) * 200 + 70]);
  EXPECT_FALSE(r.cheeks[size_t(148) * 200 + 70]);
  EXPECT_TRUE(r.cheeks[size_t(100) * 200 + 130]);
}

TEST(LooksLabels, PaletteAndPointsMakeClasses) {
  const uint8_t rgb[] = {255, 0, 0, 255, 255, 0, 127, 0, 0, 0, 0, 255, 0, 255, 255, 0, 255, 0, 10, 20, 30};
  const ClassMap m = ClassesFromPalette(rgb, 7, 1);
  const uint8_t want[] = {kBackground, kSkinClass, kHair, kEye, kNose, kLip, kUnknown};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.c[size_t(i)], want[i]) << i;

  // A face of 29 points: an open mouth between the inner lip points.
  Points29 p{};
  const double pts[29][2] = {{40, 50},  {160, 50},  {85, 50},  {115, 50},  {62, 44},  {62, 52},  {138, 44}, {138, 52},
                             {45, 70},  {155, 70},  {80, 70},  {120, 70},  {62, 64},  {62, 76},  {138, 64}, {138, 76},
                             {62, 70},  {138, 70},  {88, 110}, {112, 110}, {100, 105}, {100, 115}, {75, 140}, {125, 140},
                             {100, 128}, {100, 136}, {100, 146}, {100, 156}, {100, 185}};
  for (int i = 0; i < 29; ++i) p[size_t(i)] = {pts[i][0], pts[i][1]};
  const ClassMap h = ClassesFromPoints29(p, 200, 200);
  auto at = [&](int x, int y) { return h.c[size_t(y) * 200 + x]; };
  EXPECT_EQ(at(100, 132), kLip);
  EXPECT_EQ(at(100, 141), kInnerMouth);
  EXPECT_EQ(at(100, 151), kLip);
  EXPECT_EQ(at(62, 70), kEye);
  EXPECT_EQ(at(62, 48), kBrow);
  EXPECT_EQ(at(100, 160), kSkinClass);
  EXPECT_EQ(at(5, 5), kUnknown);
  const LabelRegions r = RegionsFromClasses(h);
  EXPECT_FALSE(r.skin_complete);
  EXPECT_TRUE(r.open_mouth);
  EXPECT_NEAR(r.eye_distance, 76, 2);
}

TEST(LooksMeasure, AlphaStepOfAHardAndASoftEdge) {
  // A change of 10 over the right half: hard, or a ramp over 40 pixels; steps across 4 pixels.
  const int w = 200, h = 40, d = 4;
  std::vector<float> hard(size_t(w) * h), soft(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      hard[size_t(y) * w + x] = x >= 100 ? 10.f : 0.f;
      soft[size_t(y) * w + x] = float(10.0 * std::clamp((x - 80) / 40.0, 0.0, 1.0));
    }
  const Box box{0, 0, w - 1, h - 1};
  EXPECT_GT(AlphaStep(hard, w, h, box, d), 0.6);
  EXPECT_LE(AlphaStep(soft, w, h, box, d), 0.25 * 1.01);  // 4 / 40 of the ink per step, blurred
  // Too small a change to tell.
  std::vector<float> faint(hard.size(), 1.5f);
  EXPECT_TRUE(std::isnan(AlphaStep(faint, w, h, box, d)));
}

// A picture of the drawn face, each class in its own colour; `colour(x, y, class)` picks it.
template <class F>
Picture Paint(const Drawn &d, F colour) {
  Picture p;
  p.w = p.h = 200;
  p.rgb.resize(size_t(3) * 200 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::array<uint8_t, 3> c = colour(x, y, d.At(x, y));
      std::copy(c.begin(), c.end(), &p.rgb[(size_t(y) * 200 + x) * 3]);
    }
  FillLab(&p);
  return p;
}

float De(const std::array<uint8_t, 3> &a, const std::array<uint8_t, 3> &b) { return DeltaE(ToLab(a.data()), ToLab(b.data())); }

TEST(LooksMeasure, AThinLinerIsMeasuredOverThePixelsItCovers) {
  // A dark line two rows high over the left eye (rows 77-78) and a faint fringe of three rows
  // above it (74-76), both in the upper lash line (within 10.8 pixels of the eye, above its
  // middle row), which they cover less than half of.
  const Drawn d = Face();
  const LabelRegions r = RegionsFromClasses(d.m);
  const std::array<uint8_t, 3> skin{200, 150, 130}, line{120, 80, 70}, fringe{196, 147, 127};
  ASSERT_GT(De(skin, fringe), 1);
  ASSERT_LT(De(skin, fringe), 0.1 * De(skin, line));
  auto plain = [&](int, int, uint8_t) { return skin; };
  auto lined = [&](int x, int y, uint8_t) {
    if (x >= 60 && x < 80 && (y == 77 || y == 78)) return line;
    if (x >= 60 && x < 80 && y >= 74 && y <= 76) return fringe;
    return skin;
  };
  const Picture before = Paint(d, plain), after = Paint(d, lined);
  size_t region = 0, covered = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const size_t i = size_t(y) * 200 + x;
      region += r.upper_lash[i];
      covered += r.upper_lash[i] && x >= 60 && x < 80 && (y == 77 || y == 78);
    }
  ASSERT_EQ(covered, 40u);
  ASSERT_GT(region, 2 * 100u);  // the line and its fringe cover under half the region
  const EffectFigures m = MeasureEffect(before, after, r, Region::kUpperLashLine, EffectKind::kMakeup);
  EXPECT_EQ(m.median_de, 0);
  EXPECT_FLOAT_EQ(float(m.ink_de), De(skin, line));
  EXPECT_DOUBLE_EQ(m.cover, double(covered) / double(region));
  // Nothing changed: covered by nothing, no strength.
  const EffectFigures none = MeasureEffect(before, before, r, Region::kUpperLashLine, EffectKind::kMakeup);
  EXPECT_EQ(none.ink_de, 0);
  EXPECT_EQ(none.cover, 0);
  // A faint even change (dE between 1 and 2 everywhere) covers the whole region.
  const std::array<uint8_t, 3> faint{197, 147, 128};
  ASSERT_GT(De(skin, faint), 1);
  ASSERT_LT(De(skin, faint), 2);
  const EffectFigures even = MeasureEffect(before, Paint(d, [&](int, int, uint8_t) { return faint; }), r,
                                           Region::kUpperLashLine, EffectKind::kMakeup);
  EXPECT_FLOAT_EQ(float(even.ink_de), De(skin, faint));
  EXPECT_EQ(even.cover, 1);
}

TEST(LooksMeasure, InkIsHeldToTheDarkestHairBrowOrLash) {
  // Hair and brows mid brown, the lash line (within 7.2 pixels of each eye) dark, the eyes
  // darker still (a pupil is no lash); a liner darker than the lashes nine rows over the left eye.
  const Drawn d = Face();
  const LabelRegions r = RegionsFromClasses(d.m);
  const std::array<uint8_t, 3> skin{200, 150, 130}, hair{110, 80, 60}, lash{60, 45, 40}, eye{15, 15, 15}, liner{40, 30, 30};
  auto base = [&](int x, int y, uint8_t c) {
    if (c == kEye) return eye;
    if (c == kHair) return hair;
    return r.lash[size_t(y) * 200 + x] ? lash : skin;
  };
  auto lined = [&](int x, int y, uint8_t c) {
    if (x >= 60 && x < 80 && (y == 70 || y == 71)) return liner;
    return base(x, y, c);
  };
  ASSERT_FALSE(r.lash[71 * 200 + 70]);
  ASSERT_TRUE(r.upper_lash[71 * 200 + 70]);
  const Picture before = Paint(d, base), after = Paint(d, lined);
  const EffectFigures m = MeasureEffect(before, after, r, Region::kUpperLashLine, EffectKind::kMakeup);
  EXPECT_FLOAT_EQ(float(m.hair_l), ToLab(lash.data()).L);
  EXPECT_FLOAT_EQ(float(m.ink_l), ToLab(liner.data()).L);
  EXPECT_FLOAT_EQ(float(m.ink_margin), ToLab(liner.data()).L - ToLab(lash.data()).L);
  EXPECT_LT(m.ink_margin, 0);
  // Head hair darker than the lashes and brows: the hair is the mark.
  const std::array<uint8_t, 3> black{30, 25, 25};
  auto dark_hair = [&](int x, int y, uint8_t c) {
    if (c == kHair && !r.brows[size_t(y) * 200 + x]) return black;
    return base(x, y, c);
  };
  auto dark_hair_lined = [&](int x, int y, uint8_t c) {
    if (x >= 60 && x < 80 && (y == 70 || y == 71)) return liner;
    return dark_hair(x, y, c);
  };
  const EffectFigures h =
      MeasureEffect(Paint(d, dark_hair), Paint(d, dark_hair_lined), r, Region::kUpperLashLine, EffectKind::kMakeup);
  EXPECT_FLOAT_EQ(float(h.hair_l), ToLab(black.data()).L);
  EXPECT_FLOAT_EQ(float(h.ink_margin), ToLab(liner.data()).L - ToLab(black.data()).L);
}

}  // namespace
}  // namespace looks
