// The built-in face cascade through the locator's entries that find the face themselves: the
// portraits' faces are found and framed, the street scenes give no face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "imageio.h"
#include "kpl_locate.h"
#include "kpl_models.h"

namespace {

namespace fd = lumetta::facedata;

struct SearchPool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit SearchPool(size_t bytes) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  ~SearchPool() { MMemMgrDestroy(handle); }
};

// A test photo as RGB rows (code 0x204), each row padded to 4 bytes.
struct RgbPhoto {
  int32_t w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> px;
};

RgbPhoto ReadRgbPhoto(const std::string &name) {
  RgbPhoto p;
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name);
  if (!img.ok()) return p;
  p.w = int32_t(img.value.width()), p.h = int32_t(img.value.height()), p.pitch = (3 * p.w + 3) & ~3;
  p.px.assign(size_t(p.pitch) * size_t(p.h), 0);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c)
        p.px[size_t(y) * size_t(p.pitch) + size_t(3 * x + c)] = img.value.row(uint32_t(y))[3 * x + c];
  return p;
}

bool InsideBox(const int32_t r[4], fd::PointF q) { return q.x >= r[0] && q.x < r[2] && q.y >= r[1] && q.y < r[3]; }

}  // namespace

TEST(KplFaceSearch, FramesThePortraitFacesAndFindsNoneInStreetScenes) {
  EXPECT_TRUE(kKplFaceCascadeTrained);
  const KplPassModels builtIn{kKplFaceCascade, kKplFaceCascadeBytes, kKplNoseCascade, kKplNoseCascadeBytes,
                              kKplMouthCascade, kKplMouthCascadeBytes};
  SearchPool pool(64u << 20);
  for (const char *name : {"grace_hopper", "astronaut"}) {
    SCOPED_TRACE(name);
    fd::PhotoLabel label;
    std::string err;
    ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name + ".json", &label, &err)) << err;
    const RgbPhoto p = ReadRgbPhoto(label.image);
    ASSERT_GT(p.w, 0);
    const fd::Points4 four = fd::FourFromPoints(label.faces[0].points);
    const fd::SquareBox face = fd::CanonicalBox(label.faces[0].points);
    // The public entry: the rectangle comes back in photo pixels.
    const KplInputImage image{p.w, p.h, 0x204, p.pitch, p.px.data()};
    KplPoint out[4] = {};
    KplLocateParams params{0, 0, 0, 0, 1, out, 1};
    ASSERT_EQ(KPL_LocateAuto(pool.handle, &image, &params, nullptr, nullptr), 0);
    const int32_t r[4] = {params.left, params.top, params.right, params.bottom};
    // The found box is the face the passes are run on: both eyes, the nose and the mouth lie in
    // it, and its side is the face's within two of the search's scale steps (1.2 each).
    for (const fd::PointF &q : four) EXPECT_TRUE(InsideBox(r, q)) << q.x << "," << q.y;
    const double side = 0.5 * ((r[2] - r[0]) + (r[3] - r[1]));
    EXPECT_GT(side, face.side / 1.44);
    EXPECT_LT(side, face.side * 1.44);
    // The key points of output mode 1 come from the found face, not the layout without one.
    EXPECT_FALSE(out[0].x == p.w >> 2 && out[0].y == p.h >> 2);
    EXPECT_TRUE(InsideBox(r, {double(out[0].x), double(out[0].y)}));
    EXPECT_TRUE(InsideBox(r, {double(out[1].x), double(out[1].y)}));
  }
  // Face-free photos: no face, the fixed layout and result 0, through both entries.
  for (const char *name : {"street_cars.jpg", "street_wide.jpg"}) {
    SCOPED_TRACE(name);
    const RgbPhoto p = ReadRgbPhoto(name);
    ASSERT_GT(p.w, 0);
    // Large enough at the search's size for its smallest window (40 x 40) to be tried.
    int32_t dw, dh;
    float s;
    kpl_autoDetectionSize(p.w, p.h, &dw, &dh, &s);
    ASSERT_GE(std::min(dw, dh), 44);
    KplKeyPoints slots{};
    int32_t rect[4] = {};
    bool found = true;
    EXPECT_EQ(kpl_locateAutoStage1(pool.handle, builtIn, p.px.data(), p.w, p.h, 24, p.pitch, 0x204, rect, &slots,
                                   nullptr, nullptr, 100, &found),
              0);
    EXPECT_FALSE(found);
    const KplInputImage image{p.w, p.h, 0x204, p.pitch, p.px.data()};
    KplPoint out[4] = {};
    KplLocateParams params{0, 0, 0, 0, 1, out, 1};
    EXPECT_EQ(KPL_LocateAuto(pool.handle, &image, &params, nullptr, nullptr), 0);
    EXPECT_EQ(out[0].x, p.w >> 2);
    EXPECT_EQ(out[0].y, p.h >> 2);
    EXPECT_EQ(out[1].x, p.w - (p.w >> 2));
  }
}
