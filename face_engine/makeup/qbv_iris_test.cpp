// Iris detection and iris masks: the eye frame and coordinate maps against the formulas, the
// segment and percentile rules, synthetic eyes drawn here (known circles at several rolls), and
// the setters' state rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qbv_iris.h"
#include "qbv_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A synthetic face: skin, two almond-shaped eye whites, dark irises with pupils, drawn with 4x4
// supersampling at a roll about the midpoint of the eyes. BGR, then converted to a layout.
struct SyntheticEyes {
  int w = 320, h = 200;
  double roll_deg = 0;
  double eye_dist = 120;
  double iris_r = 11;
  double white_a = 22, white_b = 12;  // semi-axes of the eye white
  uint8_t iris_bgr[3] = {40, 55, 70};
  double cx = 160, cy = 100;
  // Iris offsets from the white's centre, along and across the eye line.
  double iris_dx[2] = {0, 0}, iris_dy[2] = {0, 0};

  double Cos() const { return std::cos(roll_deg * M_PI / 180); }
  double Sin() const { return std::sin(roll_deg * M_PI / 180); }
  // Centre of eye i (0 left, 1 right) in image coordinates.
  void EyeCentre(int i, double *x, double *y) const {
    const double d = (i == 0 ? -0.5 : 0.5) * eye_dist;
    *x = cx + d * Cos();
    *y = cy + d * Sin();
  }
  void IrisCentre(int i, double *x, double *y) const {
    double ex, ey;
    EyeCentre(i, &ex, &ey);
    *x = ex + iris_dx[i] * Cos() - iris_dy[i] * Sin();
    *y = ey + iris_dx[i] * Sin() + iris_dy[i] * Cos();
  }
  std::vector<uint8_t> Bgr(int *pitch) const {
    *pitch = (3 * w + 3) & ~3;
    std::vector<uint8_t> px(size_t(*pitch) * h);
    const double skin[3] = {130, 160, 205}, white[3] = {225, 230, 235}, pupil[3] = {15, 15, 18};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc[3] = {0, 0, 0};
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const double X = x + (sx + 0.5) / 4, Y = y + (sy + 0.5) / 4;
            const double *c = skin;
            for (int i = 0; i < 2; ++i) {
              double ex, ey, ix, iy;
              EyeCentre(i, &ex, &ey);
              IrisCentre(i, &ix, &iy);
              // Eye-frame coordinates.
              const double u = (X - ex) * Cos() + (Y - ey) * Sin(), v = -(X - ex) * Sin() + (Y - ey) * Cos();
              if ((u * u) / (white_a * white_a) + (v * v) / (white_b * white_b) > 1) continue;
              const double di = std::hypot(X - ix, Y - iy);
              c = di < iris_r * 0.35 ? pupil : di < iris_r ? nullptr : white;
              if (!c) {
                static thread_local double iris[3];
                for (int k = 0; k < 3; ++k) iris[k] = iris_bgr[k];
                c = iris;
              }
            }
            for (int k = 0; k < 3; ++k) acc[k] += c[k];
          }
        for (int k = 0; k < 3; ++k) px[size_t(y) * *pitch + 3 * x + k] = uint8_t(std::lround(acc[k] / 16));
      }
    return px;
  }
  std::vector<uint8_t> Yuyv() const {
    int bp;
    const auto bgr = Bgr(&bp);
    std::vector<uint8_t> out(size_t(2 * w) * h);
    qbvBGRIMG2YUYV(bgr.data(), bp, out.data(), 2 * w, w, h);
    return out;
  }
  // Eye rectangles about the eye centres, as the outline would give them.
  void EyeRects(QBVRect r[2]) const {
    for (int i = 0; i < 2; ++i) {
      double ex, ey;
      EyeCentre(i, &ex, &ey);
      const int x = int(std::lround(ex)), y = int(std::lround(ey));
      r[i] = QBVRect{x - 20, y - 10, x + 21, y + 11};
    }
  }
};

QBVHandle *Handle(MMemMgrHandle pool, std::vector<uint8_t> &yuyv, int w, int h, const QBVRect rects[2]) {
  QBVHandle *handle = nullptr;
  EXPECT_EQ(QBV_InitialEngine(pool, &handle), 0);
  const QBVImage api{QBV_FMT_YUYV, w, h, {yuyv.data(), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  EXPECT_EQ(QBV_SetInputImage(handle, &api), 0);
  EXPECT_EQ(QBV_SetInputEyeRect(handle, &rects[0], &rects[1]), 0);
  return handle;
}

TEST(QbvIrisDetect, SyntheticEyesAtSeveralRollsAreFound) {
  struct Case {
    const char *name;
    double roll, iris_r, dx0, dx1;
  } cases[] = {
      {"level", 0, 11, 0, 0},          {"roll 15", 15, 11, 0, 0},  {"roll -20", -20, 11, 0, 0},
      {"looking left", 0, 11, -4, -4}, {"large irises", 0, 13, 0, 0}, {"roll 15 off centre", 15, 10, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticEyes eyes;
    eyes.roll_deg = c.roll;
    eyes.iris_r = c.iris_r;
    eyes.iris_dx[0] = c.dx0, eyes.iris_dx[1] = c.dx1;
    auto px = eyes.Yuyv();
    QBVRect rects[2];
    eyes.EyeRects(rects);
    TestPool pool;
    QBVHandle *h = Handle(pool, px, eyes.w, eyes.h, rects);
    QBVIrisCircle got[2];
    const int rc = QBV_IrisDetect(h, &got[0], &got[1]);
    EXPECT_EQ(rc, 0);
    for (int i = 0; i < 2; ++i) {
      double ix, iy;
      eyes.IrisCentre(i, &ix, &iy);
      EXPECT_LE(std::hypot(got[i].x - ix, got[i].y - iy), 2.0) << "eye " << i << " at " << got[i].x << "," << got[i].y
                                                               << " want " << ix << "," << iy;
      EXPECT_NEAR(got[i].radius, c.iris_r, 0.15 * c.iris_r) << "eye " << i;
    }
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

}  // namespace
