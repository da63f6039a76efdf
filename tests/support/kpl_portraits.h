// The test portraits (tests/data) through KPL_Locate, upright and turned by 90, 180 and 270
// degrees, checked against their labels: every point in the image, the same points in every
// turn, the chin below the mouth and the cheeks outside the mouth corners, the eye corners inside
// the labelled eye regions (where asked), the mouth corners within per-portrait limits, the
// progress log. Shared by the tests of the built-in cascades and of the untrained placeholders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "test_photo.h"
#include "kpl_data.h"
#include "kpl_locate.h"

namespace kpltest {

namespace fd = lumetta::facedata;

struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit Pool(size_t bytes = 52428800) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

using kpldata::Rgb;
using kpldata::Yuyv;

inline Rgb Load(const std::string &name) {
  Rgb p;
  EXPECT_TRUE(kpldata::ReadRgb(std::string(LUMETTA_TEST_DATA) + "/" + name, &p)) << name;
  return p;
}

// Turned so that the face's top points left (2), right (3) or down (4); mapping of a point.
struct Turn {
  int32_t o, w, h;  // the upright size
  fd::PointF Map(fd::PointF p) const {
    switch (o) {
      case 2:
        return {p.y, w - 1 - p.x};
      case 3:
        return {h - 1 - p.y, p.x};
      case 4:
        return {w - 1 - p.x, h - 1 - p.y};
      default:
        return p;
    }
  }
};

inline Rgb Turned(const Rgb &p, int32_t o) {
  Rgb q;
  q.w = o == 2 || o == 3 ? p.h : p.w;
  q.h = o == 2 || o == 3 ? p.w : p.h;
  q.px.resize(p.px.size());
  for (int32_t y = 0; y < q.h; ++y)
    for (int32_t x = 0; x < q.w; ++x) {
      int32_t sx, sy;
      if (o == 2) sx = p.w - 1 - y, sy = x;
      else if (o == 3) sx = y, sy = p.h - 1 - x;
      else if (o == 4) sx = p.w - 1 - x, sy = p.h - 1 - y;
      else sx = x, sy = y;
      std::memcpy(&q.px[(size_t(y) * q.w + x) * 3], p.at(sx, sy), 3);
    }
  return q;
}

struct Log {
  std::vector<int32_t> calls;
};

inline int32_t Record(int32_t percent, int32_t reserved, void *user) {
  EXPECT_EQ(reserved, 0);
  static_cast<Log *>(user)->calls.push_back(percent);
  return 0;
}

struct Box {
  double x0, y0, x1, y1;
  bool Holds(const KplPoint &p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

inline Box EyeRegion(const std::vector<fd::PointF> &pts, int from) {
  Box b{1e9, 1e9, -1e9, -1e9};
  for (int i = from; i < from + 12; ++i)
    b = {std::min(b.x0, pts[size_t(i)].x), std::min(b.y0, pts[size_t(i)].y), std::max(b.x1, pts[size_t(i)].x),
         std::max(b.y1, pts[size_t(i)].y)};
  // The region around the lids: the eye's box widened by a third of its width each way (the
  // brows lie a whole eye width and more above), and by the two pixels that stage 2's move of
  // every slot into its buffer and back can take.
  const double m = (b.x1 - b.x0) / 3 + 2;
  return {b.x0 - m, b.y0 - m, b.x1 + m, b.y1 + m};
}

// What one portrait is to meet: its eye corners inside the labelled eye regions or not, and the
// largest distances of the left and right mouth corners from the labelled ones, in face widths.
struct PortraitLimits {
  const char *name;
  bool eyes;
  double left, right;
};

// Every portrait of the table in the four turns. With KPL_LOCATE_PNG=DIR the overlays are
// written there (labelled points green, key points red).
inline void CheckPortraitsUprightAndTurned(const std::vector<PortraitLimits> &photos) {
  Pool pool;
  for (const PortraitLimits &ph : photos) {
    const char *name = ph.name;
    fd::PhotoLabel label;
    std::string err;
    ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name + ".json", &label, &err)) << err;
    const Rgb up = Load(label.image);
    KplPoint upright[16] = {};
    for (int32_t o = 1; o <= 4; ++o) {
      const Turn turn{o, up.w, up.h};
      const Rgb photo = Turned(up, o);
      const std::vector<uint8_t> yuyv = Yuyv(photo);
      std::vector<fd::PointF> pts;
      for (const fd::PointF &p : label.faces[0].points) pts.push_back(turn.Map(p));
      // The face box the program hands the locator: the detector is trained to give the canonical
      // box (the mean face fitted onto the points), not the label's point box, which is about a
      // tenth narrower. Turned; as in the crop tests the turned rectangles sit one pixel toward
      // the origin across the face, so that every orientation cuts the same upright crop.
      const std::array<double, 4> box = fd::Corners(fd::CanonicalBox(label.faces[0].points));
      const int32_t L = int32_t(box[0]), T = int32_t(box[1]), R = int32_t(box[2]), B = int32_t(box[3]);
      const int32_t W = up.w, H = up.h;
      const int32_t rects[5][4] = {{}, {L, T, R, B}, {T, W - 1 - R, B, W - 1 - L}, {H - 1 - B, L, H - 1 - T, R},
                                   {W - 1 - R, H - 1 - B, W - 1 - L, H - 1 - T}};
      KplPoint out[16] = {};
      KplLocateParams params{rects[o][0], rects[o][1], rects[o][2], rects[o][3], o, out, 8};
      const KplInputImage image{photo.w, photo.h, 0x501, 2 * photo.w, yuyv.data()};
      Log log;
      const int32_t rc = KPL_Locate(pool.handle, &image, &params, Record, &log);
      EXPECT_EQ(rc, 0) << name << " orientation " << o;
      EXPECT_EQ(pool.InUse(), 0u);
      std::string where = std::string(name) + " orientation " + std::to_string(o);
      for (int i = 0; i < 16; ++i) where += " " + std::to_string(i) + ":(" + std::to_string(out[i].x) + "," + std::to_string(out[i].y) + ")";
      // Every point in the image; the same points as upright, turned (within the pixels the
      // turned crops and windows round differently).
      KplPoint back[16];
      for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(out[i].x >= 0 && out[i].x < photo.w && out[i].y >= 0 && out[i].y < photo.h) << where;
        // Back to the upright photo: the inverse of Turn::Map.
        const int32_t X = out[i].x, Y = out[i].y;
        KplPoint q{X, Y};
        if (o == 2) q = {up.w - 1 - Y, X};
        if (o == 3) q = {Y, up.h - 1 - X};
        if (o == 4) q = {up.w - 1 - X, up.h - 1 - Y};
        back[i] = q;
        // Stage 1 works on the same crop and gives the same points there; stage 2 moves every slot
        // into its buffer and back (in steps of about 1.6 pixels here, differently for each turn)
        // and resamples each turn on its own grid, which moves the cheek candidates most. The chin
        // row's score falls toward both ends of its band where the chroma profile dips at both:
        // a band starting two rows lower then takes its other end (grace_hopper with the
        // placeholders, rows 126 and 143 of the buffer in turns 1 and 4, 23 pixels apart).
        const int32_t tolerance = i == 14 ? 25 : i >= 12 && i <= 13 ? 20 : 8;
        if (o == 1) upright[i] = back[i];
        else EXPECT_LE(std::abs(back[i].x - upright[i].x) + std::abs(back[i].y - upright[i].y), tolerance) << where << " slot " << i;
      }
      // In the upright frame: the chin below the mouth, the cheeks outside the mouth corners.
      EXPECT_GT(back[14].y, std::max(back[8].y, back[10].y)) << where;
      EXPECT_LT(back[12].x, back[8].x) << where;
      EXPECT_GT(back[13].x, back[10].x) << where;
      // The photo's left and right as the face sees them upright: slot 0 is on the side of the
      // labelled points 39-50.
      // Checked in the upright photo against the labels.
      std::vector<fd::PointF> lab(label.faces[0].points.begin(), label.faces[0].points.end());
      if (ph.eyes) {
        const Box left = EyeRegion(lab, 39), right = EyeRegion(lab, 51);
        EXPECT_TRUE(left.Holds(back[0]) && left.Holds(back[3])) << where;
        EXPECT_TRUE(right.Holds(back[4]) && right.Holds(back[7])) << where;
      }
      const double faceWidth = std::hypot(lab[18].x - lab[0].x, lab[18].y - lab[0].y);
      EXPECT_LT(std::hypot(back[8].x - lab[75].x, back[8].y - lab[75].y), ph.left * faceWidth) << where;
      EXPECT_LT(std::hypot(back[10].x - lab[81].x, back[10].y - lab[81].y), ph.right * faceWidth) << where;
      EXPECT_EQ(log.calls, (std::vector<int32_t>{42, 63, 85, 91, 95, 100})) << where;
      if (const char *dir = std::getenv("KPL_LOCATE_PNG")) {
        // The photo with the labelled points in green and the key points in red, for the eye.
        std::vector<uint8_t> img(size_t(3 * photo.w) * photo.h);
        auto row = [&](int32_t y) { return &img[size_t(3 * photo.w) * y]; };
        for (int32_t y = 0; y < photo.h; ++y) std::memcpy(row(y), photo.at(0, y), size_t(3 * photo.w));
        auto dot = [&](int32_t x, int32_t y, uint8_t r, uint8_t g) {
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
              if (x + dx >= 0 && y + dy >= 0 && x + dx < photo.w && y + dy < photo.h) {
                uint8_t *q = row(y + dy) + 3 * (x + dx);
                q[0] = r, q[1] = g, q[2] = 0;
              }
        };
        for (const fd::PointF &q : pts) dot(int32_t(q.x), int32_t(q.y), 0, 255);
        for (const KplPoint &q : out) dot(q.x, q.y, 255, 0);
        // The face rectangle and a margin, three times enlarged.
        const int32_t x0 = std::max(params.left - 20, 0), y0 = std::max(params.top - 20, 0);
        const int32_t x1 = std::min(params.right + 20, photo.w - 1), y1 = std::min(params.bottom + 20, photo.h - 1);
        const int32_t zw = 3 * (x1 - x0 + 1), zh = 3 * (y1 - y0 + 1);
        std::vector<uint8_t> zoom(size_t(3 * zw) * zh);
        for (int32_t y = 0; y < zh; ++y)
          for (int32_t x = 0; x < zw; ++x)
            std::memcpy(&zoom[size_t(3 * zw) * y + 3 * x], row(y0 + y / 3) + 3 * (x0 + x / 3), 3);
        EXPECT_TRUE(lumetta_test::WritePngRgb(std::string(dir) + "/locate_" + name + "_" + std::to_string(o) + ".png",
                                              zoom.data(), zw, zh, int64_t{3} * zw));
      }
    }
  }
}

}  // namespace kpltest
