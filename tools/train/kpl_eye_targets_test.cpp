// The eye cascade's training targets against the eye search's own windows and mapping back: a
// bright spot drawn into a grey crop is found in the plain and the mirrored window, and the target
// must sit at the same offset from it in both, and map back to the same crop column in both.
#include "kpl_eye_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calyface.h"
#include "kpl_eye.h"
#include "kpl_eyepair.h"

namespace {

struct Window {
  double x, y;  // the spot's intensity-weighted centre in window pixels
};

// Resamples the window of a crop holding one smooth spot at (gx, gy) and finds the spot again.
Window SpotInWindow(int gw, int gh, double gx, double gy, int X0, int Y0, int a, int b, bool mirrored) {
  std::vector<uint8_t> g(size_t(gw) * gh);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      // A spot of a size that scales with the crop, so that it stays a few window pixels wide.
      const double d2 = (x - gx) * (x - gx) + (y - gy) * (y - gy), r = gw / 20.0;
      g[size_t(y) * gw + x] = uint8_t(std::lround(250 * std::exp(-d2 / (2 * r * r))));
    }
  EngineImage src{};
  src.format = 0x701, src.width = gw, src.height = gh, src.planes[0] = g.data(), src.pitches[0] = gw;
  std::vector<uint8_t> px(68 * 68);
  KplImage win{kKplImageMarker, 68, 68, kKplDepth8U, 1, 68, px.data()};
  kpl_resampleWindow(&src, &win, X0, Y0, a, b, mirrored, 1);
  double sx = 0, sy = 0, s = 0;
  for (int y = 0; y < 68; ++y)
    for (int x = 0; x < 68; ++x) {
      const double v = px[size_t(y) * 68 + x] > 20 ? px[size_t(y) * 68 + x] : 0;
      sx += v * x, sy += v * y, s += v;
    }
  return {sx / s, sy / s};
}

TEST(KplEyeTargets, WorkedValues) {
  // a = 45: an eye at G column 20 shows at 20 * 68 / 45 = 30.22 plain and 36.78 mirrored.
  const kpltrain::EyeTarget p = kpltrain::EyeWindowTarget(20, 15, 0, 0, 45, 45, false, 0);
  const kpltrain::EyeTarget m = kpltrain::EyeWindowTarget(20, 15, 0, 0, 45, 45, true, 0);
  EXPECT_NEAR(p.x, 20 * 68.0 / 45 + 0.5, 1e-12);
  EXPECT_NEAR(m.x, 67 - 20 * 68.0 / 45 + 0.5, 1e-12);
  EXPECT_NEAR(p.y, 15 * 68.0 / 45, 1e-12);
  EXPECT_EQ(m.y, p.y);
  // A second window origin and a downward shift of 0.8 G pixels.
  const kpltrain::EyeTarget q = kpltrain::EyeWindowTarget(60, 30, 15, 4, 45, 50, true, 0.8);
  EXPECT_NEAR(q.x, 67 - 45 * 68.0 / 45 + 0.5, 1e-12);
  EXPECT_NEAR(q.y, 26.8 * 68.0 / 50, 1e-12);
}

TEST(KplEyeTargets, SameContentOffsetInPlainAndMirroredWindows) {
  // Crops of small faces (window upsampled) and large ones (window shrunk).
  struct Case {
    int gw, gh, a, b;
  } cases[] = {{61, 73, 45, 45}, {52, 62, 38, 38}, {200, 240, 149, 149}};
  for (const Case &c : cases) {
    const int qW = (c.gw - 1) / 4;
    // Columns both windows see whole (the plain one covers [0, a), the mirrored one [qW, qW + a)).
    const double lo = qW + 8 * c.gw / 60.0, hi = c.a - 8 * c.gw / 60.0;
    for (double f = 0; f <= 1; f += 0.071) {
      const double gx = lo + f * (hi - lo), gy = 0.45 * c.b;
      // The same G column from the plain window at 0 and the mirrored one at qW.
      const Window wp = SpotInWindow(c.gw, c.gh, gx, gy, 0, 0, c.a, c.b, false);
      const Window wm = SpotInWindow(c.gw, c.gh, gx, gy, qW, 0, c.a, c.b, true);
      const kpltrain::EyeTarget tp = kpltrain::EyeWindowTarget(gx, gy, 0, 0, c.a, c.b, false, 0);
      const kpltrain::EyeTarget tm = kpltrain::EyeWindowTarget(gx, gy, qW, 0, c.a, c.b, true, 0);
      EXPECT_NEAR(tp.x - wp.x, tm.x - wm.x, 0.15) << c.gw << " " << gx;
      EXPECT_NEAR(tp.x - wp.x, 0.5, 0.15) << c.gw << " " << gx;
      EXPECT_NEAR(tp.y - wp.y, tm.y - wm.y, 0.15);
      // A hit box of width w whose centre is the target maps back to the same crop column in both
      // passes, within the mapping's whole-pixel truncations.
      for (int w : {30, 35, 40}) {
        auto mapped = [&](const kpltrain::EyeTarget &t, int X0, bool mirrored) {
          KplEyeHit h{};
          h.x = int(std::lround(t.x - 2 - w / 2.0)), h.y = int(std::lround(t.y - 1 - w / 2.0));
          h.width = h.height = w;
          const double rest = t.x - (h.x + 2 + w / 2.0);  // what the whole-pixel corner leaves over
          const KplWindowRect r = kpl_eyeMapBack(h, 1, X0, 0, c.a, c.b, mirrored);
          return r.x + r.w / 2.0 + (mirrored ? -rest : rest) * c.a / 68.0;
        };
        const double xp = mapped(tp, 0, false), xm = mapped(tm, qW, true);
        EXPECT_NEAR(xp, xm, 1.6) << c.gw << " " << gx << " " << w;
        EXPECT_NEAR(xp, gx + 0.5 * c.a / 68.0, 1.6) << c.gw << " " << gx << " " << w;
      }
    }
  }
}

}  // namespace

namespace {

// The search's mapping back of a hit box, transcribed: the corner moved by (2, 1), taken back across
// the mirror by its edges, scaled with 16-bit truncation; the centre is the corner plus half the
// truncated width (arithmetic halving). Returns the centre's G column.
int SlowMappedCentreX(int hx, int w, int X0, int a, bool mirrored) {
  int px = hx + 2;
  if (mirrored) px = 68 - w - px;
  const long long g = (static_cast<long long>(a) * 65536) / 68;
  const int x = X0 + static_cast<int>((px * g) >> 16), width = static_cast<int>((w * g) >> 16);
  return x + (width >> 1);
}

}  // namespace

TEST(KplEyeTargets, MirroredHitsMapBackWithThePlainPassOffset) {
  // Over many sub-pixel eye positions, a hit centred on its target maps back to the eye plus the
  // same mean offset in the plain and the mirrored pass: 0.5 window pixel to the right less what
  // the whole-pixel truncations take (so no shared cascade is pushed one way in one pass and the
  // other way in the other). A mirrored mapping one window pixel off moves the means ~0.66 G px apart.
  struct Case {
    int gw, a;
  } cases[] = {{61, 45}, {52, 38}, {200, 149}, {333, 249}};
  for (const Case &c : cases) {
    const int qW = (c.gw - 1) / 4;
    for (int w : {30, 35, 40}) {
      double sum[2] = {}, slow[2] = {};
      int n = 0;
      for (double gx = qW + 0.3 * c.a; gx < 0.7 * c.a + 1e-9; gx += 0.037) {
        for (int pass = 0; pass < 2; ++pass) {
          const int X0 = pass ? qW : 0;
          const kpltrain::EyeTarget t = kpltrain::EyeWindowTarget(gx, 20, X0, 0, c.a, c.a, pass == 1, 0);
          // The hit whose corner + 2 + w / 2 lies nearest the target, and what its whole-pixel
          // corner leaves over (window pixels, in the cascade's frame).
          const int hx = static_cast<int>(std::lround(t.x - 2 - w / 2.0));
          const double rest = t.x - (hx + 2 + w / 2.0);
          KplEyeHit h{};
          h.x = hx, h.y = 10, h.width = h.height = w;
          const KplWindowRect r = kpl_eyeMapBack(h, 1, X0, 0, c.a, c.a, pass == 1);
          const double back = (pass ? -rest : rest) * c.a / 68.0;
          sum[pass] += r.x + (r.w >> 1) + back - gx;
          slow[pass] += SlowMappedCentreX(hx, w, X0, c.a, pass == 1) + back - gx;
        }
        ++n;
      }
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_NEAR(sum[pass] / n, slow[pass] / n, 1e-9) << c.gw << " " << w << " " << pass;
        // Truncations only lose, less than a G pixel each from the corner and the halved width: the
        // mean lies at most 0.5 window px right and less than 2 G px left of that.
        EXPECT_LE(sum[pass] / n, 0.5 * c.a / 68.0 + 0.05) << c.gw << " " << w << " " << pass;
        EXPECT_GT(sum[pass] / n, 0.5 * c.a / 68.0 - 2) << c.gw << " " << w << " " << pass;
      }
      EXPECT_NEAR(sum[0] / n, sum[1] / n, 0.2) << c.gw << " " << w;
      if (std::getenv("KPL_DEBUG")) std::printf("G %d w %d: plain %+.3f mirrored %+.3f\n", c.gw, w, sum[0] / n, sum[1] / n);
    }
  }
}
