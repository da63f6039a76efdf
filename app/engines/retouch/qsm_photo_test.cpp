// The skin masks on the labelled portraits: both paths cover most of the skin that the labels
// draw and little of what lies beside and above the face; hole filling closes the eyes and mouth.
#include <gtest/gtest.h>

#include <cstdio>

#include "qsm_mask.h"
#include "retouch_test_photo.h"

namespace {

using retouch_test::Face;
using retouch_test::Photo;

// The smallest power of two, 2 or more, with (w / f) (h / f) <= 65,536.
int32_t Factor(int32_t w, int32_t h) {
  int32_t f = 2;
  while ((w / f) * (h / f) > 65536) f *= 2;
  return f;
}

// More than a tenth of the box width beside the box, or above its top.
bool Background(const VS31Rect &b, double px, double py) {
  const int32_t margin = (b.right - b.left) / 10;
  return px < b.left - margin || px >= b.right + margin || py < b.top - margin;
}

struct Coverage {
  double skin = 0;        // share of the labelled skin under the mask
  double background = 0;  // share of the masked pixels beside or above the face box
};

// Mask pixels are compared at their centres in photo pixels. The neck below the box is skin too.
Coverage Measure(const VS31Mask &m, int32_t f, const Face &face) {
  int64_t skin = 0, skin_hit = 0, masked = 0, outside = 0;
  for (int32_t y = 0; y < m.height; ++y)
    for (int32_t x = 0; x < m.width; ++x) {
      const double px = (x + 0.5) * f, py = (y + 0.5) * f;
      const bool on = m.data[y * m.pitch + x] != 0;
      if (retouch_test::InSkin(face, px, py)) ++skin, skin_hit += on;
      if (!on) continue;
      ++masked;
      outside += Background(face.box, px, py);
    }
  return {skin ? double(skin_hit) / skin : 0, masked ? double(outside) / masked : 0};
}

struct Case {
  const char *label;
  double min_skin, max_background;
  // Mask pixels that hole filling sets beside or above the box: the smiling man's masks take a
  // warm strip of the door frame beside him, and filling closes the background between his ear
  // and that strip.
  int64_t max_filled_outside;
};

class SkinMaskPhoto : public testing::TestWithParam<Case> {};

TEST_P(SkinMaskPhoto, BothPathsCoverTheSkinAndLittleBackground) {
  const Case c = GetParam();
  Photo photo = retouch_test::LoadPhoto(c.label);
  ASSERT_FALSE(photo.faces.empty());
  const int32_t f = Factor(photo.width, photo.height);
  retouch_test::Pool pool;
  VS31Img img = photo.Image();
  const VS31Rect face = photo.faces[0].box;
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "seeds" : "colour scan");
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.handle, &m, photo.width / f, photo.height / f), 0);
    const int32_t rc = path == 0 ? qsmMaskFromFaceRects(pool.handle, &img, &face, 1, f, f, &m, 1)
                                 : qsmMaskFromFaceRectsEx(pool.handle, &img, &face, 1, f, f, &m);
    ASSERT_EQ(rc, 0);
    const std::vector<uint8_t> before(m.data, m.data + m.pitch * m.height);
    ASSERT_EQ(qsmFillHoles(pool.handle, &m, f, &face, 1), 0);
    // Filling closes the eyes and the mouth and never reaches beside or above the face (it may
    // close holes of the neck below it).
    const Face &labels = photo.faces[0];
    int64_t parts = 0, parts_on = 0, changed_outside = 0;
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) {
        const double px = (x + 0.5) * f, py = (y + 0.5) * f;
        const uint8_t v = m.data[y * m.pitch + x];
        if (v != before[y * m.pitch + x]) {
          EXPECT_EQ(v, 200);
          changed_outside += Background(face, px, py);
        }
        if (retouch_test::InPolygon(labels, retouch_test::Range(39, 50), px, py) ||
            retouch_test::InPolygon(labels, retouch_test::Range(51, 62), px, py) ||
            retouch_test::InPolygon(labels, retouch_test::Range(75, 86), px, py))
          ++parts, parts_on += v != 0;
      }
    {
      VS31Mask filled = m;
      std::vector<uint8_t> d(before.size());
      for (size_t i = 0; i < d.size(); ++i) d[i] = m.data[i] != before[i] ? 255 : 0;
      filled.data = d.data();
      retouch_test::WritePng(std::string("filled_") + (path ? "scan_" : "seeds_") + c.label + ".png", photo.yuyv,
                             photo.width, photo.height, &filled, f);
    }

    EXPECT_EQ(parts_on, parts);
    std::printf("%s %s: hole filling set %lld mask pixels beside or above the face box\n", c.label, path ? "scan" : "seeds",
                static_cast<long long>(changed_outside));
    EXPECT_LE(changed_outside, c.max_filled_outside);
    const Coverage cov = Measure(m, f, photo.faces[0]);
    std::printf("%s %s: skin covered %.3f, background share %.3f\n", c.label, path ? "scan" : "seeds", cov.skin,
                cov.background);
    EXPECT_GE(cov.skin, c.min_skin);
    EXPECT_LE(cov.background, c.max_background);
    retouch_test::WritePng(std::string("skinmask_") + (path ? "scan_" : "seeds_") + c.label + ".png", photo.yuyv,
                           photo.width, photo.height, &m, f);
    VS31MaskRelease(pool.handle, &m);
  }
}

INSTANTIATE_TEST_SUITE_P(Portraits, SkinMaskPhoto,
                         testing::Values(Case{"grace_hopper.json", 0.9, 0.02, 0}, Case{"astronaut.json", 0.95, 0.03, 4},
                                         Case{"turned_smile.json", 0.95, 0.15, 90}),
                         [](const testing::TestParamInfo<Case> &i) {
                           std::string s = i.param.label;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
