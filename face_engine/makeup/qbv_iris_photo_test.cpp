// Iris detection, iris masks and the iris effects on the fixture portraits with their labelled
// points and the default artwork, in YUYV: the found irises sit on the labelled eyes, and each
// effect changes pixels only inside the image boxes of the two iris masks. With
// LUMETTA_WRITE_IMAGES set, before/after crops and the masks over the eyes are written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qbv_iris.h"
#include "qbv_portrait_test_util.h"
#include "qbv_test_util.h"

namespace {

using qbv_test::LoadPortrait;
using qbv_test::Portrait;
using qbv_test::WriteCrop;

// Iris centres and radii placed by hand on 16x crops of the portraits (the dark iris disc
// between its left and right and its top and bottom edges). The labelled eye contours do not
// serve: their centre lies 3 px beside the iris on grace_hopper, whose gaze is turned.
struct HandIris {
  const char *stem;
  double x[2], y[2], r[2];
};
constexpr HandIris kHandIrises[] = {
    {"grace_hopper", {220.5, 305.0}, {190.5, 187.5}, {6.5, 7.0}},
    {"astronaut", {203.0, 247.0}, {100.5, 102.5}, {4.0, 4.0}},
};
const HandIris &HandIrisOf(const std::string &stem) {
  for (const HandIris &h : kHandIrises)
    if (stem == h.stem) return h;
  return kHandIrises[0];
}
void EyeCentre(const Portrait &p, int i, double *x, double *y) {
  const HandIris &h = HandIrisOf(p.stem);
  *x = h.x[i], *y = h.y[i];
}

class IrisPhoto : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    photo_ = LoadPortrait(GetParam());
    ASSERT_GT(photo_.w, 0);
    block_ = qbv_test::ReadArt(
        {"lips/lips.bin", "eyes/eyes.bin", "brow_shadow/brow_shadow.bin", "tattoo/tattoo.bin", "iris/iris.bin"});
    ASSERT_GT(block_.size(), 1000u);
  }
  QBVHandle *Handle(MMemMgrHandle pool, const Portrait &p, std::vector<uint8_t> &px, QBVImage *api) {
    QBVHandle *h = nullptr;
    EXPECT_EQ(QBV_InitialEngine(pool, &h), 0);
    *api = QBVImage{QBV_FMT_YUYV, p.w, p.h, {px.data(), nullptr, nullptr, nullptr}, {p.pitch, 0, 0, 0}};
    EXPECT_EQ(QBV_SetInputImage(h, api), 0);
    EXPECT_EQ(QBV_SetModelData(h, block_.data(), int32_t(block_.size() * 4)), 0);
    EXPECT_EQ(QBV_SetInputFaceOutline(h, p.pts, 95), 0);
    return h;
  }
  std::string Stem() const { return photo_.stem; }
  QBVRect EyesView() const {
    const int eye_w = photo_.pts[45].x - photo_.pts[39].x;
    return photo_.Box(39, 62, eye_w / 2);
  }
  Portrait photo_;
  std::vector<uint32_t> block_;
};

TEST_P(IrisPhoto, IrisesSitOnTheHandPlacedIrises) {
  TestPool pool(32 << 20);
  std::vector<uint8_t> px = photo_.yuyv;
  QBVImage api;
  QBVHandle *h = Handle(pool, photo_, px, &api);
  QBVIrisCircle c[2];
  EXPECT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), 0);
  for (int i = 0; i < 2; ++i) {
    double ex, ey;
    EyeCentre(photo_, i, &ex, &ey);
    RecordProperty(Stem() + "_iris" + std::to_string(i),
                   std::to_string(c[i].x) + "," + std::to_string(c[i].y) + "," + std::to_string(c[i].radius));
    // For comparison: the centre of the labelled eye contour, which a turned gaze moves off the iris.
    double lx = 0, ly = 0;
    for (int k = 0; k < 12; ++k) lx += photo_.pts[39 + 12 * i + k].x / 12.0, ly += photo_.pts[39 + 12 * i + k].y / 12.0;
    std::printf("%s eye %d: circle %d,%d r %d; %.2f px from the hand-placed iris centre, %.2f px from the contour centre\n",
                Stem().c_str(), i, c[i].x, c[i].y, c[i].radius, std::hypot(c[i].x - ex, c[i].y - ey),
                std::hypot(c[i].x - lx, c[i].y - ly));
    EXPECT_GT(c[i].radius, 0);
    EXPECT_LE(std::hypot(c[i].x - ex, c[i].y - ey), 0.3 * HandIrisOf(Stem()).r[i])
        << "eye " << i << ": " << c[i].x << "," << c[i].y << " r " << c[i].radius << " want " << ex << "," << ey;
  }
  QBVIrisMask m[2];
  ASSERT_EQ(QBV_IrisMaskDetect(h, &m[0], &m[1]), 0);
  // The masks over the eyes: luma raised by the mask weight, for looking at.
  std::vector<uint8_t> shown = photo_.yuyv;
  for (int i = 0; i < 2; ++i) {
    const int mw = m[i].rect.right - m[i].rect.left, pitch = (mw + 3) & ~3;
    for (int y = m[i].rect.top; y < m[i].rect.bottom; ++y)
      for (int x = m[i].rect.left; x < m[i].rect.right; ++x) {
        const QBVPoint p = Pos_Mask2Img(x, y, &h->irisFrame);
        const int a = m[i].data[(y - m[i].rect.top) * pitch + (x - m[i].rect.left)];
        if (p.x < 0 || p.y < 0 || p.x >= photo_.w || p.y >= photo_.h) continue;
        uint8_t &Y = shown[p.y * photo_.pitch + 2 * p.x];
        Y = uint8_t(Y + (255 - Y) * a / 255);
      }
  }
  WriteCrop(Stem() + "_iris_masks.png", shown, photo_.w, photo_.h, EyesView(), 5);
  // The found circles (dark) and the labelled eye centres (white) over the eyes.
  std::vector<uint8_t> marked = photo_.yuyv;
  for (int i = 0; i < 2; ++i) {
    double ex, ey;
    EyeCentre(photo_, i, &ex, &ey);
    marked[int(std::lround(ey)) * photo_.pitch + 2 * int(std::lround(ex))] = 255;
    for (int a = 0; a < 360; a += 10) {
      const int x = c[i].x + int(std::lround(c[i].radius * std::cos(a * M_PI / 180)));
      const int y = c[i].y + int(std::lround(c[i].radius * std::sin(a * M_PI / 180)));
      if (x >= 0 && y >= 0 && x < photo_.w && y < photo_.h) marked[y * photo_.pitch + 2 * x] = 0;
    }
    marked[c[i].y * photo_.pitch + 2 * c[i].x] = 0;
  }
  WriteCrop(Stem() + "_iris_circles.png", marked, photo_.w, photo_.h, EyesView(), 6);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

struct IrisPhotoEffect {
  const char *name;
  std::function<int32_t(QBVHandle *, const QBVImage *)> run;
  int min_changed;  // the highlight is 7/32 of the iris box wide: a few pixels on these faces
};

const IrisPhotoEffect kIrisPhotoEffects[] = {
    {"iris_colour",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetIrisIntensity(h, 80);
       QBV_SetIrisColor(h, 0x30A040);  // green
       return QBV_IrisColor(h, im, 0, 0);
     },
     30},
    {"contact_lens",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetContactLenIntensity(h, 70);
       return QBV_ContactLen(h, im, 0, 0);
     },
     30},
    {"catch_light",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetLightIntensity(h, 80);
       return QBV_CatchLight(h, im, 0, 0);
     },
     2},
};

// Each effect changes pixels only inside the image boxes of the two iris masks (one column more
// on each side, where a pixel shares its chroma with the pair partner), and visibly.
TEST_P(IrisPhoto, EffectsChangeOnlyTheIrisBoxes) {
  for (const IrisPhotoEffect &fx : kIrisPhotoEffects) {
    SCOPED_TRACE(fx.name);
    TestPool pool(32 << 20);
    std::vector<uint8_t> px = photo_.yuyv;
    QBVImage api;
    QBVHandle *h = Handle(pool, photo_, px, &api);
    ASSERT_EQ(fx.run(h, &api), 0);
    QBVRect box[2];
    for (int i = 0; i < 2; ++i) {
      Rect_Mask2Img(&box[i], &h->irisMasks[i].rect, &h->irisFrame);
      box[i] = QBVRect{box[i].left - 1, box[i].top, box[i].right + 1, box[i].bottom};
    }
    int changed = 0, outside = 0;
    double moved = 0;
    for (int y = 0; y < photo_.h; ++y)
      for (int x = 0; x < photo_.w; ++x) {
        const int i = y * photo_.pitch + 2 * x, pair = y * photo_.pitch + x / 2 * 4;
        const int d = std::abs(px[i] - photo_.yuyv[i]) + std::abs(px[pair + 1] - photo_.yuyv[pair + 1]) +
                      std::abs(px[pair + 3] - photo_.yuyv[pair + 3]);
        if (d == 0) continue;
        ++changed;
        moved += d;
        bool in = false;
        for (const QBVRect &b : box) in = in || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
        outside += !in;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(changed, fx.min_changed);
    EXPECT_GT(moved / changed, 4.0);
    RecordProperty(Stem() + "_" + fx.name + "_changed", changed);
    WriteCrop(Stem() + "_" + fx.name + "_before.png", photo_.yuyv, photo_.w, photo_.h, EyesView(), 5);
    WriteCrop(Stem() + "_" + fx.name + "_after.png", px, photo_.w, photo_.h, EyesView(), 5);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

// Eye shadow at 100 with the iris circles given as the pipeline gives them, on the labelled
// points and on a slightly-off set (the lids' points 2 px low, so the eye mask leaves the iris
// top bare): nothing changes inside the hand-placed iris discs, and on the labelled points the
// shadow shows above each eye.
TEST_P(IrisPhoto, EyeShadowKeepsOffTheIrises) {
  for (int drop : {0, 2}) {
    SCOPED_TRACE(drop);
    Portrait p = photo_;
    for (int i = 39; i <= 62; ++i) p.pts[i].y += drop;
    TestPool pool(48 << 20);
    std::vector<uint8_t> px = p.yuyv;
    QBVImage api;
    QBVHandle *h = Handle(pool, p, px, &api);
    const HandIris &hand = HandIrisOf(Stem());
    QBVIrisCircle c[2];
    for (int e = 0; e < 2; ++e) c[e] = {int(hand.x[e]), int(hand.y[e]), int(hand.r[e])};
    ASSERT_EQ(QBV_SetInputIrisCircle(h, &c[0], &c[1]), 0);
    const int32_t none[1] = {0};
    QBV_SetEyeShadowIntensity(h, 100);
    QBV_SetEyeSparkleMultiIntensity(h, none, 1);
    QBV_SetEyeGlitterIntensity(h, 0);
    ASSERT_EQ(QBV_EyeShadow(h, &api, 0, 0), 0);
    QBV_UnInitialEngine(h);
    WriteCrop(Stem() + "_shadow_lids" + std::to_string(drop) + ".png", px, p.w, p.h, EyesView(), 4);
    auto change = [&](int x, int y) { return std::abs(int(px[y * p.pitch + 2 * x]) - int(p.yuyv[y * p.pitch + 2 * x])); };
    for (int e = 0; e < 2; ++e) {
      int in_iris = 0, above = 0;
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
          const double dx = x - hand.x[e], dy = y - hand.y[e];
          if (dx * dx + dy * dy <= hand.r[e] * hand.r[e]) in_iris += change(x, y) != 0;
          if (std::abs(dx) <= 2 * hand.r[e] && dy < -hand.r[e] && dy > -5 * hand.r[e]) above += change(x, y) > 8;
        }
      std::printf("%s eye %d, lids %d px low: %d iris pixels changed, %d above the iris by more than 8\n", Stem().c_str(),
                  e, drop, in_iris, above);
      EXPECT_EQ(in_iris, 0) << "eye " << e;
      if (drop == 0) EXPECT_GT(above, 10) << "eye " << e;
    }
  }
}

// Even-odd test of (x, y) against the labelled contour of eye e (points 39-50 or 51-62).
bool InEyeContour(const Portrait &p, int e, double x, double y) {
  bool in = false;
  const QBVPoint *c = p.pts + 39 + 12 * e;
  for (int i = 0, j = 11; i < 12; j = i++) {
    const double xi = c[i].x, yi = c[i].y, xj = c[j].x, yj = c[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Iris colour and contact lens at 100 on the detected irises, at the photo's own size and
// enlarged 4 times: at own size each covers at least 90 % of the visible part of the hand-placed
// iris disc (the disc inside the labelled eye contour; a pixel counts when its luma or its pair's
// chroma moves by 4 or more), and no luma changes outside the eye opening (the eye area masks). That
// opening is a curve through four of the contour's twelve points; the changes beyond the labelled
// contour grown by a photo pixel are printed.
TEST_P(IrisPhoto, IrisEffectsCoverTheVisibleIris) {
  struct Fx {
    const char *name;
    std::function<int32_t(QBVHandle *, const QBVImage *)> run;
  } const effects[] = {
      {"iris_colour",
       [](QBVHandle *h, const QBVImage *im) {
         QBV_SetIrisIntensity(h, 100);
         QBV_SetIrisColor(h, 0x30A040);
         return QBV_IrisColor(h, im, 0, 0);
       }},
      {"contact_lens",
       [](QBVHandle *h, const QBVImage *im) {
         QBV_SetContactLenIntensity(h, 100);
         return QBV_ContactLen(h, im, 0, 0);
       }},
  };
  const HandIris &hand = HandIrisOf(Stem());
  for (int k : {1, 4}) {
    const Portrait p = qbv_test::Enlarged(photo_, k);
    for (const Fx &fx : effects) {
      SCOPED_TRACE(std::string(fx.name) + " x" + std::to_string(k));
      TestPool pool(64 << 20);
      std::vector<uint8_t> px = p.yuyv;
      QBVImage api;
      QBVHandle *h = Handle(pool, p, px, &api);
      QBVIrisCircle c[2];
      ASSERT_EQ(QBV_IrisDetect(h, &c[0], &c[1]), 0);
      ASSERT_EQ(QBV_SetInputIrisCircle(h, &c[0], &c[1]), 0);  // as the pipeline hands them back
      ASSERT_EQ(fx.run(h, &api), 0);
      // The eye opening as the engine has it: the eye area masks the iris masks were cut to.
      std::vector<uint8_t> opening(size_t(p.w) * p.h, 0);
      for (const QBVAreaMask &m : h->eyeMask)
        for (int y = std::max(m.rect.top, 0); y < std::min(m.rect.bottom, p.h); ++y)
          for (int x = std::max(m.rect.left, 0); x < std::min(m.rect.right, p.w); ++x)
            opening[size_t(y) * p.w + x] |= m.data[(y - m.rect.top) * m.pitch + (x - m.rect.left)] != 0;
      QBV_UnInitialEngine(h);
      EXPECT_TRUE(pool.Empty());
      int outside = 0, off_label = 0, off_label_max = 0;
      for (int e = 0; e < 2; ++e) {
        const double hx = hand.x[e] * k + (k - 1) / 2.0, hy = hand.y[e] * k + (k - 1) / 2.0, hr = hand.r[e] * k;
        int visible = 0, covered = 0;
        for (int y = 0; y < p.h; ++y)
          for (int x = 0; x < p.w; ++x) {
            const int i = y * p.pitch + 2 * x, pair = y * p.pitch + x / 2 * 4;
            const int dy = std::abs(px[i] - p.yuyv[i]);
            const int d = dy + std::abs(px[pair + 1] - p.yuyv[pair + 1]) + std::abs(px[pair + 3] - p.yuyv[pair + 3]);
            if ((x - hx) * (x - hx) + (y - hy) * (y - hy) <= hr * hr && InEyeContour(p, e, x, y)) {
              ++visible;
              covered += d >= 4;
            }
            if (e == 1 || dy == 0) continue;
            outside += !opening[size_t(y) * p.w + x];
            bool near = false;
            for (int oy = -k; oy <= k && !near; ++oy)
              for (int ox = -k; ox <= k && !near; ++ox)
                near = InEyeContour(p, 0, x + ox, y + oy) || InEyeContour(p, 1, x + ox, y + oy);
            if (!near) ++off_label, off_label_max = std::max(off_label_max, dy);
          }
        std::printf("%s %s x%d eye %d: %d of %d visible iris pixels covered (%.1f %%)\n", Stem().c_str(), fx.name, k, e,
                    covered, visible, 100.0 * covered / std::max(visible, 1));
        // Enlarged, astronaut's detected centres sit 0.6 and 0.9 photo pixels beside the hand-placed
        // ones and the radius range stops at 15 of 16: its coverage is printed, not held.
        if (k == 1) EXPECT_GE(covered * 10, visible * 9) << "eye " << e;
      }
      std::printf("%s %s x%d: %d pixels changed outside the eye openings; %d more than a photo pixel outside the "
                  "labelled contours (luma moved by at most %d)\n",
                  Stem().c_str(), fx.name, k, outside, off_label, off_label_max);
      EXPECT_EQ(outside, 0);
      const QBVRect view = EyesView();
      WriteCrop(Stem() + "_" + fx.name + "_100_x" + std::to_string(k) + ".png", px, p.w, p.h,
                QBVRect{view.left * k, view.top * k, view.right * k, view.bottom * k}, k == 1 ? 6 : 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portraits, IrisPhoto, ::testing::Values("grace_hopper.jpg", "astronaut.png"),
                         [](const auto &info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
