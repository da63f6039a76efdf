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

TEST(FdEvalLossStep, NamesTheFirstStepThatLostTheFace) {
  using T = ev::FaceTrace;
  // A face the search reached: a level near it, windows framing it, past the skin gate, passing a view.
  T searched;
  searched.level_near = true, searched.framing = 9, searched.listed = 4, searched.passed = 2;
  const auto with = [](T t, auto change) {
    change(t);
    return t;
  };
  T detected;
  detected.detected = true;
  const struct {
    const char* what;
    T trace;
    const char* step;
  } cases[] = {
      // After the detection, in the analysis's order.
      {"small box first", with(detected, [](T& t) { t.box_below_smallest = t.rotated = true; }),
       "6 detected, box under the smallest face side"},
      {"rotated before aligned", with(detected, [](T& t) { t.rotated = true, t.alignment = T::kRefused; }),
       "7 detected, lost on the rotated path"},
      {"not aligned", detected, "8 detected, not aligned"},
      {"alignment failed", with(detected, [](T& t) { t.alignment = T::kFailed; }), "8 detected, alignment failed"},
      {"fit check", with(detected, [](T& t) { t.alignment = T::kRefused; }), "9 detected, refused by the fit check"},
      {"aligned", with(detected, [](T& t) { t.alignment = T::kFits; }), "10 detected and aligned, stored box elsewhere"},
      // A detected face is lost after the detection whatever the search's traces say.
      {"detected in a full output", with(detected, [](T& t) { t.output_full = true, t.alignment = T::kFits; }),
       "10 detected and aligned, stored box elsewhere"},
      // Not detected.
      {"full output", with(T{}, [](T& t) { t.output_full = true, t.below_levels = true; }),
       "5 detection output full (most faces)"},
      {"working size", with(T{}, [](T& t) { t.below_levels = true; }), "1a working size"},
      {"quarter of a larger face", with(T{}, [](T& t) { t.below_levels = t.larger_face_found = true; }),
       "1b below a quarter of a larger face found"},
      {"level skipped", with(T{}, [](T& t) { t.larger_face_found = true; }), "1c level not scanned"},
      {"no framing window", with(searched, [](T& t) { t.framing = 0, t.listed = 0; }), "2a no window of the grid frames it"},
      {"skin gate", with(searched, [](T& t) { t.listed = 0, t.passed = 0; }), "2b skin gate"},
      {"no view", with(searched, [](T& t) { t.passed = 0, t.verified = "rejected"; }), "2c no view passes"},
      {"verifier", with(searched, [](T& t) { t.group = "kept", t.verified = "rejected"; }), "3 verifier refuses"},
      {"final verifier", with(searched, [](T& t) { t.group = "kept", t.final_fate = "rejected"; }), "3 verifier refuses"},
      {"single verified", with(searched, [](T& t) { t.single = "verified-rejected", t.final_fate = "frozen-out"; }),
       "3 verifier refuses"},
      {"frozen out", with(searched, [](T& t) { t.group = "kept", t.final_fate = "frozen-out"; }),
       "4a left unverified (another face or turn found first)"},
      {"single unverified", with(searched, [](T& t) { t.single = "unverified:face-found"; }),
       "4a left unverified (another face or turn found first)"},
      {"too few hits", with(searched, [](T& t) { t.group = "back"; }), "4b too few hits to group"},
      {"no group", searched, "4b too few hits to group"},
      {"merged", with(searched, [](T& t) { t.group = "face", t.verified = "confirmed"; }), "4c grouped, merged away"},
  };
  for (const auto& c : cases) EXPECT_EQ(ev::LossStep(c.trace), c.step) << c.what;
}
