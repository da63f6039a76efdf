#include "fd_eval_metrics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace ev = lumetta::fdeval;

TEST(FdEvalMatch, PairsBestOverlapsFirstAndUsesEachBoxOnce) {
  const struct {
    const char* what;
    std::vector<ev::Box> truth, found;
    std::vector<int> want;
  } cases[] = {
      {"nothing found", {{0, 0, 10, 10}}, {}, {-1}},
      {"exact", {{0, 0, 10, 10}}, {{0, 0, 10, 10}}, {0}},
      // IoU 50/150 = 0.33 is below 0.4; 60/140 = 0.43 is above.
      {"below the limit", {{0, 0, 10, 10}}, {{5, 0, 15, 10}}, {-1}},
      {"above the limit", {{0, 0, 10, 10}}, {{4, 0, 14, 10}}, {0}},
      // One found box between two faces goes to the one it overlaps more.
      {"one box, two faces", {{0, 0, 10, 10}, {3, 0, 13, 10}}, {{2, 0, 12, 10}}, {-1, 0}},
      // The first face would take found 0 greedily by order; best-first gives it found 1.
      {"best first", {{0, 0, 10, 10}, {2, 0, 12, 10}}, {{2, 0, 12, 10}, {0, 0, 10, 10}}, {1, 0}},
      {"false face beside", {{0, 0, 10, 10}}, {{50, 50, 60, 60}, {1, 1, 11, 11}}, {1}},
      // The exact pair is made first, the other face takes what is left.
      {"exact before near", {{0, 0, 10, 10}, {1, 0, 11, 10}}, {{1, 0, 11, 10}, {-1, 0, 9, 10}}, {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ev::Match(c.truth, c.found, ev::kMinIou), c.want) << c.what;
}

TEST(FdEvalTally, FacesBelowTheSmallestAreNeitherMissedNorFalse) {
  ev::PhotoTruth photo;
  photo.faces = {{0, 0, 100, 100}};
  photo.small = {{200, 0, 230, 30}, {300, 0, 330, 30}};
  ev::Tally t;
  // The scored face found; a box on one small face; a box on nothing; the other small face missed.
  t.Add(photo, {{0, 0, 100, 100}, {201, 0, 231, 30}, {500, 500, 540, 540}}, 0, ev::kMinIou);
  EXPECT_EQ(t.faces, 1);
  EXPECT_EQ(t.hits, 1);
  EXPECT_EQ(t.false_faces, 1);
  // A box on a scored face is taken by it even where a small face overlaps it too.
  ev::PhotoTruth overlap;
  overlap.faces = {{0, 0, 100, 100}};
  overlap.small = {{5, 5, 95, 95}};
  ev::Tally u;
  u.Add(overlap, {{0, 0, 100, 100}, {600, 0, 700, 100}}, 0, ev::kMinIou);
  EXPECT_EQ(u.hits, 1);
  EXPECT_EQ(u.false_faces, 1);
}

TEST(FdEvalMatch, InclusiveRectanglesCoverWholePixels) {
  EXPECT_EQ(ev::FromInclusive(10, 20, 29, 39), (ev::Box{9.5, 19.5, 29.5, 39.5}));
}

TEST(FdEvalTally, CountsHitsFalseFacesAndErrors) {
  ev::Tally t;
  ev::PhotoTruth face;
  face.group = "g";
  face.faces = {{0, 0, 100, 100}, {200, 0, 300, 100}};
  // One face found 10% too large and shifted right by 5 and down by 10 px; one false box.
  t.Add(face, {{0, 5, 110, 115}, {500, 500, 520, 520}}, 3.0, ev::kMinIou);
  EXPECT_EQ(t.photos, 1);
  EXPECT_EQ(t.faces, 2);
  EXPECT_EQ(t.hits, 1);
  EXPECT_EQ(t.false_faces, 1);
  ASSERT_EQ(t.scale.size(), 1u);
  EXPECT_DOUBLE_EQ(t.scale[0], 1.1);
  EXPECT_DOUBLE_EQ(t.dx[0], 0.05);
  EXPECT_DOUBLE_EQ(t.dy[0], 0.10);
  // Away from the origin: the side is the root of the area.
  ev::Tally u;
  u.Add({"g", false, 0, {{300, 200, 340, 240}}}, {{298, 200, 342, 240}}, 0, ev::kMinIou);
  ASSERT_EQ(u.scale.size(), 1u);
  EXPECT_DOUBLE_EQ(u.scale[0], std::sqrt(44.0 * 40.0) / 40.0);
  ev::PhotoTruth none;
  none.negative = true;
  none.megapixels = 2.0;
  t.Add(none, {{0, 0, 10, 10}, {20, 20, 30, 30}, {40, 40, 50, 50}}, 5.0, ev::kMinIou);
  EXPECT_EQ(t.negative_photos, 1);
  EXPECT_EQ(t.negative_false, 3);
  EXPECT_DOUBLE_EQ(t.negative_megapixels, 2.0);
  EXPECT_DOUBLE_EQ(t.milliseconds, 8.0);
  EXPECT_EQ(t.photos, 1);  // negatives are counted apart
}

TEST(FdEvalTable, PrintsRowsPerSourceAndOverall) {
  std::map<std::string, std::map<std::string, ev::Tally>> tallies;
  ev::PhotoTruth a{"crops", false, 0.01, {{0, 0, 100, 100}}};
  ev::PhotoTruth b{"scenes", true, 0.5, {}};
  tallies["good"]["crops"].Add(a, {{0, 0, 100, 100}}, 2.0, ev::kMinIou);
  tallies["good"]["crops"].Add(a, {{0, 0, 100, 100}, {300, 300, 340, 340}}, 2.0, ev::kMinIou);
  tallies["good"]["scenes"].Add(b, {{0, 0, 10, 10}}, 4.0, ev::kMinIou);
  tallies["blind"]["crops"].Add(a, {}, 1.0, ev::kMinIou);
  tallies["blind"]["scenes"].Add(b, {}, 1.0, ev::kMinIou);
  const std::string t = ev::FormatTable({"good", "blind"}, tallies);
  EXPECT_NE(t.find("| good | crops | 2 | 2 | 1.000 | 0.50 | - | 1.000 | 0.000 | +0.000, +0.000 | 2.0 |"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("| good | scenes | 1 | - | - | - | 2.00 | - | - | - | 4.0 |"), std::string::npos) << t;
  EXPECT_NE(t.find("| good | **all** | 3 | 2 | 1.000 | 0.50 | 2.00 | 1.000 | 0.000 | +0.000, +0.000 | 2.7 |"),
            std::string::npos)
      << t;
  // A detector that finds nothing still gets its rows.
  EXPECT_NE(t.find("| blind | crops | 1 | 1 | 0.000 | 0.00 | - | - | - | - | 1.0 |"), std::string::npos) << t;
  EXPECT_NE(t.find("| blind | **all** | 2 | 1 | 0.000 | 0.00 | 0.00 |"), std::string::npos) << t;
  // No megapixels, no figure.
  std::map<std::string, std::map<std::string, ev::Tally>> empty;
  empty["d"]["none"].Add({"none", true, 0.0, {}}, {}, 1.0, ev::kMinIou);
  EXPECT_NE(ev::FormatTable({"d"}, empty).find("| d | none | 1 | - | - | - | - |"), std::string::npos);
  EXPECT_LT(t.find("| good |"), t.find("| blind |"));
}

TEST(FdEvalTable, Median) {
  EXPECT_EQ(ev::Median({}), 0);
  EXPECT_EQ(ev::Median({3}), 3);
  EXPECT_EQ(ev::Median({4, 1, 3}), 3);
  EXPECT_EQ(ev::Median({4, 1, 3, 2}), 2.5);
}
