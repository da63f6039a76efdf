// The hold of a whole-image change to the skin of the faces, on the labelled two-face photo's
// points: nothing outside the outlines or on the eyes, brows and lips keeps the change, the
// skin well inside keeps all of it, and on the weight grid's nodes the kept change is the one a
// by-hand transcription of the outline, the features and the fade gives.
#include "face_skin_hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../face_engine/skin/qvs_outline_reference.h"
#include "facedata.h"

namespace {

namespace fd = lumetta::facedata;

std::vector<std::vector<int32_t>> LabelledFaces(const std::string &name) {
  fd::PhotoLabel label;
  std::string error;
  std::vector<std::vector<int32_t>> out;
  if (!fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name, &label, &error)) return out;
  for (const fd::FaceLabel &f : label.faces) {
    const auto p = fd::ToEnginePoints(f.points);
    out.emplace_back(p.begin(), p.end());
  }
  return out;
}

qvs_test::OutlineReference Feature(const std::vector<int32_t> &f, int first, int last) {
  qvs_test::OutlineReference o;
  for (int i = first; i <= last; ++i) o.push_back({double(f[2 * i]), double(f[2 * i + 1])});
  return o;
}

double EyeDistanceByHand(const std::vector<int32_t> &f) {
  double lx = 0, ly = 0, rx = 0, ry = 0;
  for (int i = 0; i < 12; ++i) lx += f[2 * (39 + i)], ly += f[2 * (39 + i) + 1], rx += f[2 * (51 + i)], ry += f[2 * (51 + i) + 1];
  return std::hypot(lx - rx, ly - ry) / 12;
}

// The weight by hand: 0 up to 1.5 grid steps inside the outline, rising to 1 over 0.3 eye
// distances; each of the eyes, brows and lips likewise from its edge outwards over 0.06.
double WeightByHand(const std::vector<int32_t> &f, double x, double y, double g) {
  const double iod = EyeDistanceByHand(f), start = 1.5 * g;
  auto ramp = [](double d, double s, double r) { return std::min(1.0, std::max(0.0, (d - s) / r)); };
  double w = ramp(qvs_test::DepthReference(qvs_test::FaceOutlineReference(f), x, y), start, std::max(2.0, 0.3 * iod));
  for (const auto &r : {std::pair{39, 50}, {51, 62}, {19, 28}, {29, 38}, {75, 86}})
    w *= ramp(-qvs_test::DepthReference(Feature(f, r.first, r.second), x, y), start, std::max(2.0, 0.06 * iod));
  return w;
}

TEST(FaceSkinHold, ChangeKeptOnTheSkinOfTheFacesOnly) {
  const auto labelled = LabelledFaces("two_faces.json");
  ASSERT_EQ(labelled.size(), 2u);
  const int32_t w = 1024, h = 600;
  // As labelled, and with the right face moved so that the right and bottom edges cut it.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut by the edges" : "as labelled");
    auto faces = labelled;
    if (cut)
      for (int k = 0; k < 95; ++k) faces[1][2 * k] += 250, faces[1][2 * k + 1] += 330;
    std::vector<int32_t> points;
    for (const auto &f : faces) points.insert(points.end(), f.begin(), f.end());
    // A textured picture, and the same with luma +30 and chroma +20.
    std::vector<uint8_t> before(size_t(w) * h * 2), changed(before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      before[i] = uint8_t(40 + (i * 7919) % 150);
      changed[i] = uint8_t(before[i] + (i % 2 ? 20 : 30));
    }
    std::vector<uint8_t> pixels = changed;
    face_skin::HoldToFaceSkin(before.data(), pixels.data(), w, h, points.data(), 2);

    std::vector<qvs_test::OutlineReference> outlines;
    for (const auto &f : faces) outlines.push_back(qvs_test::FaceOutlineReference(f));
    struct Box {
      double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    };
    std::vector<Box> boxes(faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
      for (const auto &[px, py] : outlines[f])
        boxes[f].x0 = std::min(boxes[f].x0, px), boxes[f].y0 = std::min(boxes[f].y0, py),
        boxes[f].x1 = std::max(boxes[f].x1, px), boxes[f].y1 = std::max(boxes[f].y1, py);
    int64_t outside = 0, inside_full = 0, on_features = 0, nodes = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * w + x) * 2, pair = (size_t(y) * w + (x & ~1)) * 2;
        // The face whose outline holds the pixel deepest (the faces do not overlap); pixels
        // beyond every outline's box are outside.
        size_t best = 0;
        double depth = -1e30;
        for (size_t f = 0; f < faces.size(); ++f) {
          const Box &b = boxes[f];
          const double d = x < b.x0 - 2 || x > b.x1 + 2 || y < b.y0 - 2 || y > b.y1 + 2 ? -1 : qvs_test::DepthReference(outlines[f], x, y);
          if (d > depth) depth = d, best = f;
        }
        if (depth < 0) {
          // Outside every outline: the pixel's luma and its pair's chroma as they were.
          ++outside;
          ASSERT_EQ(pixels[i], before[i]) << x << "," << y;
          ASSERT_EQ(pixels[pair + 1], before[pair + 1]) << x << "," << y;
          ASSERT_EQ(pixels[pair + 3], before[pair + 3]) << x << "," << y;
          continue;
        }
        const auto &face = faces[best];
        const double iod = EyeDistanceByHand(face), g = face_skin::GridStep(face.data());
        double gap = 1e30;  // distance outside the nearest eye, brow or lips (negative inside)
        for (const auto &r : {std::pair{39, 50}, {51, 62}, {19, 28}, {29, 38}, {75, 86}})
          gap = std::min(gap, -qvs_test::DepthReference(Feature(face, r.first, r.second), x, y));
        bool pair_inside = true;
        for (const int32_t px : {x & ~1, (x & ~1) + 1}) pair_inside = pair_inside && qvs_test::DepthReference(outlines[best], px, y) > 0;
        if (gap <= 0) {
          // On an eye, a brow or the lips.
          ++on_features;
          ASSERT_EQ(pixels[i], before[i]) << x << "," << y;
        } else if (depth >= 1.5 * g + 0.3 * iod + 2 * g && gap >= 1.5 * g + 0.06 * iod + 2 * g && pair_inside) {
          // Past both fades (by more than a grid cell): the whole change.
          ++inside_full;
          ASSERT_EQ(pixels[i], changed[i]) << x << "," << y;
          ASSERT_EQ(pixels[pair + 1], changed[pair + 1]) << x << "," << y;
        }
      }
    EXPECT_GT(outside, 400000);
    EXPECT_GT(inside_full, 5000);
    EXPECT_GT(on_features, 200);

    // On the grid's nodes of each face (from the outline's left and top, whole pixels apart) the
    // kept luma is the blend of the by-hand weight, where the other face's box does not reach.
    for (size_t f = 0; f < faces.size(); ++f) {
      const auto &o = outlines[f];
      double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
      for (const auto &[px, py] : o) x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
      const int32_t g = int32_t(face_skin::GridStep(faces[f].data()));
      ASSERT_GE(g, 1);
      const auto &other = outlines[1 - f];
      double ox0 = 1e30, oy0 = 1e30, ox1 = -1e30, oy1 = -1e30;
      for (const auto &[px, py] : other) ox0 = std::min(ox0, px), oy0 = std::min(oy0, py), ox1 = std::max(ox1, px), oy1 = std::max(oy1, py);
      int64_t partial = 0;
      for (int32_t y = std::max(0, int32_t(std::floor(y0))); y <= std::min(h - 1, int32_t(std::ceil(y1))); y += g)
        for (int32_t x = std::max(0, int32_t(std::floor(x0))); x <= std::min(w - 1, int32_t(std::ceil(x1))); x += g) {
          if (x >= std::floor(ox0) - 1 && x <= std::ceil(ox1) + 1 && y >= std::floor(oy0) - 1 && y <= std::ceil(oy1) + 1) continue;
          const double wt = WeightByHand(faces[f], x, y, g);
          const int32_t k = int32_t(std::lround(256 * wt));
          const size_t i = (size_t(y) * w + x) * 2;
          const int32_t want = before[i] + ((30 * k + 128) >> 8);
          ASSERT_EQ(pixels[i], want) << "face " << f << " at " << x << "," << y << " weight " << wt;
          ++nodes;
          partial += k > 0 && k < 256;
        }
      EXPECT_GT(partial, 50) << "face " << f;
    }
    EXPECT_GT(nodes, 2000);
  }
}

// A face without all its points has no outline: nothing of the change is kept.
TEST(FaceSkinHold, FaceWithoutItsPointsKeepsNothing) {
  auto faces = LabelledFaces("two_faces.json");
  ASSERT_FALSE(faces.empty());
  // A cheek: halfway from contour point 4 to the nose (point 67).
  const double cheek_x = (faces[0][2 * 4] + faces[0][2 * 67]) / 2.0, cheek_y = (faces[0][2 * 4 + 1] + faces[0][2 * 67 + 1]) / 2.0;
  // A point at (0, 0): the first, one of the eyes, the last; or the temple points together.
  for (const int missing : {0, 40, 94, -1}) {
    SCOPED_TRACE(missing);
    std::vector<int32_t> p = faces[0];
    if (missing >= 0)
      p[2 * missing] = p[2 * missing + 1] = 0;
    else
      p[2 * 18] = p[0], p[2 * 18 + 1] = p[1];
    const int32_t w = 512, h = 300;
    std::vector<uint8_t> before(size_t(w) * h * 2, 100), pixels(before.size(), 140);
    face_skin::HoldToFaceSkin(before.data(), pixels.data(), w, h, p.data(), 1);
    EXPECT_EQ(pixels, before);
    EXPECT_EQ(face_skin::SkinWeight(p.data(), cheek_x, cheek_y, 2), 0.0);
  }
  // The same face complete keeps the change there.
  EXPECT_GT(face_skin::SkinWeight(faces[0].data(), cheek_x, cheek_y, 2), 0.5);
}

}  // namespace
