// The reshaping modes on the test portraits. Coordinate ramps (luma = 128 + the x or y offset from
// a reference) show where every output pixel was fetched from; grid copies are written as PNGs
// for looking at when LUMETTA_WRITE_IMAGES names a folder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rvy_test_util.h"

namespace {

using rvy_test::Face;

// Where the output pixel (x, y) fetched from along the ramp's axis (ramp centred at c).
double Source(const Face &f, int x, int y, int c) { return f.Y(x, y) - 128 + c; }

struct Shift {
  double dx, dy;
};
// The source offset of pixel (x, y) from ramps centred at (cx, cy).
Shift Fetch(const Face &rx, const Face &ry, int x, int y, int cx, int cy) {
  return {Source(rx, x, y, cx) - x, Source(ry, x, y, cy) - y};
}

struct Ramps {
  Face x, y;
  int cx, cy;
};
Ramps MakeRamps(const Face &base, int cx, int cy, int mode, int level) {
  Ramps r{base, base, cx, cy};
  rvy_test::Ramp(&r.x, 0, cx, cy);
  rvy_test::Ramp(&r.y, 1, cx, cy);
  EXPECT_EQ(rvy_test::Run(&r.x, mode, level), 0);
  EXPECT_EQ(rvy_test::Run(&r.y, mode, level), 0);
  return r;
}

class RvyPhoto : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rvy_test::LoadUpright("grace_hopper.jpg", &face_)); }
  void Grid(int mode, int level, const std::string &name) {
    Face g = face_;
    rvy_test::DrawGrid(&g, 6);
    Face before = g;
    ASSERT_EQ(rvy_test::Run(&g, mode, level), 0);
    // Before and after side by side, the face enlarged twice.
    Face pair;
    const int x0 = 130, y0 = 130, w = 256, h = 230;
    pair.width = 2 * w, pair.height = h;
    pair.yuyv.resize(static_cast<size_t>(pair.width) * h * 2);
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < 2; ++k)
        std::memcpy(&pair.yuyv[(static_cast<size_t>(y) * pair.width + k * w) * 2],
                    &(k ? g : before).yuyv[(static_cast<size_t>(y0 + y) * g.width + x0) * 2], static_cast<size_t>(w) * 2);
    rvy_test::WritePng(pair, name, 0, 0, pair.width, h, 2);
  }
  Face face_;
};

TEST_F(RvyPhoto, GridImages) {
  Grid(RVY_MODE_SLENDER_FACE, 100, "slender");
  Grid(RVY_MODE_EYE_ENLARGE, 100, "eyes");
  Grid(RVY_MODE_SMILE, 100, "smile");
  Grid(RVY_MODE_CHEEK_LIFT, 100, "cheek");
  Grid(RVY_MODE_NOSE_NARROW, 100, "nose_narrow");
  Grid(RVY_MODE_NOSE_HIGHLIGHT, 100, "nose_highlight");
}

// Where the frame of the engine puts its derived points (upright face: the turned frame is the
// image).
struct FrameRef {
  RVY_Point F[24];
  int32_t eye_mouth;
  int32_t k;  // level / 50 in Q15
};
FrameRef Frame(const std::vector<RVY_Point> &p, int32_t intensity) {
  FrameRef r{};
  r.F[0] = p[39];
  r.F[1] = p[57];
  r.F[2] = p[75];
  r.F[3] = p[81];
  r.F[12] = {p[45].x + (p[51].x - p[45].x) / 4, p[45].y + (2 * (p[67].y - p[45].y)) / 3};
  r.F[13] = {p[51].x - (p[51].x - p[45].x) / 4, p[51].y + (2 * (p[70].y - p[51].y)) / 3};
  r.F[14] = p[67];
  r.F[15] = p[70];
  r.F[16] = p[3];
  r.F[17] = p[15];
  r.F[20] = {r.F[12].x, p[45].y - (p[67].y - p[45].y) / 6};
  r.F[23] = {r.F[13].x, p[51].y - (p[70].y - p[51].y) / 6};
  r.eye_mouth = ((r.F[2].y + r.F[3].y + 1) >> 1) - ((r.F[0].y + r.F[1].y + 1) >> 1);
  r.k = static_cast<int32_t>(std::lround(2.0 * intensity / 100.0 * 32768));
  return r;
}

TEST_F(RvyPhoto, LevelZeroIsIdentity) {
  for (int mode = 1; mode <= 6; ++mode) {
    Face f = face_;
    ASSERT_EQ(rvy_test::Run(&f, mode, 0), 0);
    EXPECT_EQ(f.yuyv, face_.yuyv) << mode;
  }
  Face f = face_;
  ASSERT_EQ(rvy_test::Run(&f, RVY_MODE_SLENDER_FACE, 1), 0);  // scaled to 0
  EXPECT_EQ(f.yuyv, face_.yuyv);
}

// The sides of the lower face fetch from farther out, so they move inward; the forehead corner
// and everything outside the distortion box stay.
TEST_F(RvyPhoto, SlenderFaceMovesTheChinSidesInward) {
  const auto &p = face_.pts;
  const int cx = p[9].x, cy = (p[39].y + p[75].y) / 2;
  const Ramps r = MakeRamps(face_, cx, cy, RVY_MODE_SLENDER_FACE, 100);
  for (int i : {4, 5, 6}) {
    const Shift left = Fetch(r.x, r.y, p[i].x + 4, p[i].y, cx, cy);
    const Shift right = Fetch(r.x, r.y, p[18 - i].x - 4, p[18 - i].y, cx, cy);
    EXPECT_LT(left.dx, -2.0) << i;
    EXPECT_GT(right.dx, 2.0) << i;
    EXPECT_LT(std::fabs(left.dx + right.dx), 3.0) << i;  // about mirror-symmetric
  }
  Face g = face_;
  ASSERT_EQ(rvy_test::Run(&g, RVY_MODE_SLENDER_FACE, 100), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(g.Y(x, y), face_.Y(x, y));
  for (int x = 0; x < face_.width; ++x) ASSERT_EQ(g.Y(x, face_.height - 1), face_.Y(x, face_.height - 1));
}

// Each eye box (around the first 30 % of the segment from one outer eye corner to the other, and
// the last 30 %) is magnified about its centre: a pixel at offset k fetches from k (1 - a + a r^2)
// with a = 0.3 at level 100; the mouth stays.
TEST_F(RvyPhoto, EyeEnlargementMagnifiesAboutTheCentres) {
  const auto &p = face_.pts;
  const RVY_Point f0 = p[39], f1 = p[57];
  const int ax = (3 * (f1.x - f0.x)) / 10;
  const int seg[2][2] = {{f0.x, f0.x + ax}, {f1.x - ax, f1.x}};
  for (int eye = 0; eye < 2; ++eye) {
    const int len = seg[eye][1] - seg[eye][0];
    const int half = ((len * 1229 / 1024) & ~3) / 2;  // half the box width (1.2 times the length)
    const int cx = (seg[eye][0] + seg[eye][1]) / 2, cy = f0.y;
    const Ramps r = MakeRamps(face_, cx, cy, RVY_MODE_EYE_ENLARGE, 100);
    for (int off : {-10, -6, -3, 0, 3, 6, 10}) {
      const Shift h = Fetch(r.x, r.y, cx + off, cy, cx, cy);
      const double rr = static_cast<double>(off) / half;
      const double expected = off * (0.7 + 0.3 * rr * rr);
      EXPECT_NEAR(off + h.dx, expected, 1.6) << eye << " " << off;
      EXPECT_NEAR(h.dy, 0, 1.6) << eye << " " << off;
    }
    const Shift far = Fetch(r.x, r.y, p[78].x, p[78].y, cx, cy);
    EXPECT_EQ(far.dx, 0);
    EXPECT_EQ(far.dy, 0);
  }
}

// The mouth corners move by d outward and up: the pixel at each corner's new place fetches from
// the old corner.
TEST_F(RvyPhoto, SmileLiftsTheMouthCorners) {
  const auto &p = face_.pts;
  const FrameRef fr = Frame(p, 60);
  const int32_t lift = static_cast<int32_t>(std::lround(fr.eye_mouth * 0.3));
  const int d = static_cast<int>(std::lround(lift / 3.0 * fr.k / 32768.0 / 2.0));
  ASSERT_GE(d, 2);
  const int cx = (p[75].x + p[81].x) / 2, cy = p[75].y;
  const Ramps r = MakeRamps(face_, cx, cy, RVY_MODE_SMILE, 100);
  const Shift left = Fetch(r.x, r.y, p[75].x - d, p[75].y - d, cx, cy);
  const Shift right = Fetch(r.x, r.y, p[81].x + d, p[81].y - d, cx, cy);
  EXPECT_NEAR(left.dx, d, 1.0);
  EXPECT_NEAR(left.dy, d, 1.0);
  EXPECT_NEAR(right.dx, -d, 1.0);
  EXPECT_NEAR(right.dy, d, 1.0);
  // The anchors below and above the mouth centre hold.
  const int y9 = (p[75].y + p[81].y) / 2;
  const Shift mid = Fetch(r.x, r.y, cx, y9, cx, cy);
  EXPECT_LE(std::fabs(mid.dx), 1.0);
  EXPECT_LE(std::fabs(mid.dy), 1.0);
}

// A line across each cheek is raised by `lift` pixels; its ends hold.
TEST_F(RvyPhoto, CheekLiftRaisesTheCheekLine) {
  const auto &p = face_.pts;
  const FrameRef fr = Frame(p, 60);
  const int64_t product = static_cast<int64_t>(fr.k) * fr.eye_mouth;
  const int lift = product < 655360 ? 1 : static_cast<int>(product / 655360);
  ASSERT_GE(lift, 3);
  const Face &f = face_;
  for (int side = 0; side < 2; ++side) {
    const RVY_Point outer = side == 0 ? fr.F[16] : fr.F[17], nose = side == 0 ? fr.F[14] : fr.F[15];
    const RVY_Point other = side == 0 ? fr.F[12] : fr.F[13], mouth = side == 0 ? fr.F[2] : fr.F[3];
    const int sign = side == 0 ? 1 : -1;
    const int m = (nose.y + other.y) / 2, w = sign * (nose.x - outer.x);
    const int yA = m + (mouth.y - m) / 3, yB = yA - lift;
    const int x2 = outer.x + sign * (w / 4), x3 = outer.x + sign * ((3 * w) / 4);
    const int xm = (x2 + x3) / 2;
    const Ramps r = MakeRamps(f, xm, yA, RVY_MODE_CHEEK_LIFT, 100);
    const Shift s = Fetch(r.x, r.y, xm, yB, xm, yA);
    EXPECT_NEAR(s.dy, lift, 1.0) << side;
    EXPECT_NEAR(s.dx, 0, 1.0) << side;
    // Just above and below the line the line's own pull still dominates: the content moves with it.
    for (int off : {-3, 3}) {
      const Shift n = Fetch(r.x, r.y, xm, yB + off, xm, yA);
      EXPECT_NEAR(n.dy, lift, 1.5) << side << " " << off;
    }
    const int x1 = outer.x + sign * (w / 8);
    const Shift end = Fetch(r.x, r.y, x1, m, xm, yA);
    EXPECT_LE(std::fabs(end.dy), 1.0) << side;
  }
}

TEST_F(RvyPhoto, NoseNarrowingMovesTheWingsInward) {
  const auto &p = face_.pts;
  const FrameRef fr = Frame(p, 60);
  const int s = static_cast<int>(std::lround(std::max(fr.F[15].x - fr.F[14].x, 1) * (fr.k / 32768.0) / 16.0));
  ASSERT_GE(s, 1);
  const int e = fr.F[15].y + fr.F[14].y - fr.F[12].y - fr.F[13].y, e6 = e >= 1 ? e / 6 : 0;
  const int cx = (p[67].x + p[70].x) / 2, cy = p[67].y;
  const Ramps r = MakeRamps(face_, cx, cy, RVY_MODE_NOSE_NARROW, 100);
  const Shift left = Fetch(r.x, r.y, fr.F[14].x - s, fr.F[14].y - e6, cx, cy);
  const Shift right = Fetch(r.x, r.y, fr.F[15].x + s, fr.F[15].y - e6, cx, cy);
  EXPECT_NEAR(left.dx, -s, 1.0);
  EXPECT_NEAR(right.dx, s, 1.0);
}

// Shade beside the nose and a band down its middle that stays brighter than the shade; chroma
// untouched. With the blur radius at two thirds of the nose width the band's glow (an eighth of
// the nose width) is about as strong as the shades' spill, so the band gains against its sides
// rather than against the photo.
TEST_F(RvyPhoto, NoseHighlightBrightensTheBandAgainstItsSides) {
  Face g = face_;
  ASSERT_EQ(rvy_test::Run(&g, RVY_MODE_NOSE_HIGHLIGHT, 100), 0);
  const FrameRef fr = Frame(face_.pts, 100);
  const int xm = (fr.F[20].x + fr.F[23].x) / 2, y0 = fr.F[20].y + 4, y1 = (fr.F[12].y + fr.F[14].y) / 2;
  ASSERT_GT(y1, y0 + 10);
  double band = 0, sides = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y, ++n) {
    band += g.Y(xm, y) - face_.Y(xm, y);
    sides += (g.Y(fr.F[12].x, y) - face_.Y(fr.F[12].x, y) + g.Y(fr.F[13].x, y) - face_.Y(fr.F[13].x, y)) / 2.0;
  }
  EXPECT_LT(sides / n, -4.0);
  EXPECT_GT((band - sides) / n, 3.0);
  for (size_t i = 1; i < g.yuyv.size(); i += 2) ASSERT_EQ(g.yuyv[i], face_.yuyv[i]);
  for (int y = 0; y < 100; ++y) ASSERT_EQ(g.Y(xm, y), face_.Y(xm, y));
}

// The same portrait turned by 30 degrees gives the turned result: on coordinate ramps the
// fetched positions agree within a pixel.
TEST_F(RvyPhoto, TurnedFaceGivesTheTurnedResult) {
  const auto &p = face_.pts;
  const int cx = (p[39].x + p[57].x) / 2, cy = (p[39].y + p[81].y) / 2;
  for (int mode : {1, 2, 3, 5}) {
    for (int axis = 0; axis < 2; ++axis) {
      Face up = face_;
      rvy_test::Ramp(&up, axis, cx, cy);
      Face turned;
      rvy_test::TurnImage(up, 30, &turned);
      ASSERT_EQ(rvy_test::Run(&up, mode, 100), 0);
      ASSERT_EQ(rvy_test::Run(&turned, mode, 100), 0);
      Face expected;
      rvy_test::TurnImage(up, 30, &expected);
      int count = 0, far = 0, changed = 0;  // far: more than a pixel apart, beyond rounding
      double sum = 0;
      for (int y = 100; y < 420; ++y)
        for (int x = 100; x < 420; ++x) {
          const int a = turned.Y(x, y), b = expected.Y(x, y);
          if (a < 3 || a > 252 || b < 3 || b > 252) continue;
          ++count;
          sum += std::abs(a - b);
          far += std::abs(a - b) > 2;
        }
      // The reshaped area itself differs from the plain turned ramp.
      Face plain = face_;
      rvy_test::Ramp(&plain, axis, cx, cy);
      Face plain_turned;
      rvy_test::TurnImage(plain, 30, &plain_turned);
      for (int y = 100; y < 420; ++y)
        for (int x = 100; x < 420; ++x) changed += std::abs(turned.Y(x, y) - plain_turned.Y(x, y)) > 1;
      ASSERT_GT(count, 10000);
      EXPECT_GT(changed, 200) << mode;
      EXPECT_LT(sum / count, 0.25) << mode << " axis " << axis;
      EXPECT_LT(far, changed / 100 + 5) << mode << " axis " << axis;
    }
  }
}

}  // namespace

namespace {

// The slender warp fetches where the sharp-chin mapping, written out here in floating point,
// sends each pixel of the distortion box (right half computed, left half mirrored), for packed
// 4:2:2 (luma, and chroma pairs copied) and 24-bit (every channel) images.
TEST_F(RvyPhoto, SlenderFaceFetchesWhereTheMappingSays) {
  RVY_Handle h = nullptr;
  ASSERT_EQ(RVY_Init(nullptr, RVY_MODE_SLENDER_FACE, &h), RVY_OK);
  RVY_Image im = face_.Image();
  RVY_RegionList *list = nullptr;
  ASSERT_EQ(RVY_GetTransformRegion(h, &im, &face_.rect, face_.pts.data(), 95, 1, 60, &list), RVY_OK);
  const RVY_Rect box = list->rects[0];
  RVY_UnInit(h);
  const int W = box.right - box.left, H = box.bottom - box.top;
  const int cx = box.left + W / 2, cy = box.top + H / 2;
  const int32_t bq = 60 * 2621440 / 10000;
  const double b = bq / 32768.0, a = (bq >> 1) / 32768.0;
  const int su = 65536 / W + 1, sv = 65536 / H + 1;
  // Expected box-relative source column and row of output pixel (c, r), c in the right half.
  auto expected = [&](int c, int r, double *sx, double *sy) {
    const double u = (su / 2 + (c - W / 2) * su) / 32768.0, v = (-32768 + r * sv) / 32768.0;
    const double r2 = u * u + v * v;
    if (r2 >= 0.98) return false;
    const double hh = (1 - r2) * (v / 2 + 0.6);
    const double u2 = u + a * hh * u, v2 = (1 + (b - b * r2) / 8) * v;
    *sx = W / 2 + (u2 - su / 2 / 32768.0) * (32768.0 / su);
    *sy = (v2 + 1) * (32768.0 / sv);
    return true;
  };
  // Packed 4:2:2: luma ramps, and chroma U = 128 + (x - cx) / 2 of the pair's left column.
  Face rx = face_, ry = face_;
  rvy_test::Ramp(&rx, 0, cx, cy);
  rvy_test::Ramp(&ry, 1, cx, cy);
  for (int y = 0; y < rx.height; ++y)
    for (int x = 0; x < rx.width; x += 2) rx.yuyv[(static_cast<size_t>(y) * rx.width + x) * 2 + 1] = static_cast<uint8_t>(std::clamp(128 + (x - cx) / 2, 0, 255));
  ASSERT_EQ(rvy_test::Run(&rx, 1, 100), 0);
  ASSERT_EQ(rvy_test::Run(&ry, 1, 100), 0);
  // 24-bit: x ramp in the first channel, y ramp in the second.
  std::vector<uint8_t> bgr(static_cast<size_t>(face_.width) * face_.height * 3);
  for (int y = 0; y < face_.height; ++y)
    for (int x = 0; x < face_.width; ++x) {
      uint8_t *p = &bgr[(static_cast<size_t>(y) * face_.width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(128 + x - cx, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(128 + y - cy, 0, 255));
      p[2] = 77;
    }
  {
    RVY_Handle h3 = nullptr;
    ASSERT_EQ(RVY_Init(nullptr, RVY_MODE_SLENDER_FACE, &h3), RVY_OK);
    RVY_SetIntensity(h3, 100);
    RVY_Image b3 = {face_.width, face_.height, RVY_FMT_BGR24, 3 * face_.width, bgr.data(), {}};
    const RVY_FaceSet faces = {&face_.rect, nullptr, 1, face_.pts.data(), 95};
    ASSERT_EQ(RVY_Transform(h3, &b3, &faces, nullptr), RVY_OK);
    RVY_UnInit(h3);
  }
  int checked = 0;
  // Samples within the ramps' reach of 127 pixels around the box centre.
  for (int r = std::max(H / 8, H / 2 - 115); r < std::min(H - 2, H / 2 + 115); r += 23)
    for (int c = W / 2 + 3; c < std::min(W - 2, W / 2 + 115); c += 9) {
      double sx, sy;
      if (!expected(c, r, &sx, &sy)) continue;
      for (int side = 0; side < 2; ++side) {
        const int oc = side == 0 ? c : W - 1 - c;          // output column (box-relative)
        const double ex = side == 0 ? sx : W - 1 - sx;     // its source column
        const int x = box.left + oc, y = box.top + r;
        EXPECT_NEAR(rx.Y(x, y) - 128 + cx - box.left, ex, 1.05) << c << "," << r << " side " << side;
        EXPECT_NEAR(ry.Y(x, y) - 128 + cy - box.top, sy, 1.05) << c << "," << r << " side " << side;
        const uint8_t *p = &bgr[(static_cast<size_t>(y) * face_.width + x) * 3];
        EXPECT_NEAR(p[0] - 128 + cx - box.left, ex, 1.05) << c << "," << r << " side " << side << " 24-bit";
        EXPECT_NEAR(p[1] - 128 + cy - box.top, sy, 1.05) << c << "," << r << " side " << side << " 24-bit";
        EXPECT_EQ(p[2], 77);
        if (oc & 1) {
          // The pair's U comes from the source pixel's pair: its left column, even.
          const int u = rx.yuyv[(static_cast<size_t>(y) * rx.width + x) * 2 - 1];
          EXPECT_NEAR(2 * (u - 128) + cx - box.left, std::floor(ex / 2) * 2, 3.1) << c << "," << r << " side " << side;
        }
        ++checked;
      }
    }
  EXPECT_GT(checked, 40);
}

}  // namespace
