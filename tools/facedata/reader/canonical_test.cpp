#include "canonical.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "store.h"

namespace fd = lumetta::facedata;

namespace {

const std::string kData = LUMETTA_TEST_DATA;
const std::string kHere = FACEDATA_TEST_DIR;

fd::Points95 FixturePoints(const std::string& file, size_t face = 0) {
  fd::PhotoLabel label;
  std::string error;
  EXPECT_TRUE(fd::ReadPhotoLabel(kData + "/" + file, &label, &error)) << error;
  return label.faces.at(face).points;
}

fd::Points95 Placed(double left, double top, double side) {
  fd::Points95 p;
  for (int i = 0; i < fd::kPointCount; ++i)
    p[i] = {left + side * fd::MeanFace()[i].x, top + side * fd::MeanFace()[i].y};
  return p;
}

// Slow transcription of the least-squares fit: the normal equations of
//   minimise sum (bx + s mx - x)^2 + (by + s my - y)^2  over (bx, by, s)
// solved by Gaussian elimination with partial pivoting.
fd::SquareBox SlowFit(const fd::PointF* m, const fd::PointF* p, int n) {
  double a[3][4] = {};
  for (int i = 0; i < n; ++i) {
    // Residual rows: [1 0 mx | x] and [0 1 my | y].
    const double rows[2][4] = {{1, 0, m[i].x, p[i].x}, {0, 1, m[i].y, p[i].y}};
    for (const auto& r : rows)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k) a[j][k] += r[j] * r[k];
  }
  for (int c = 0; c < 3; ++c) {
    int piv = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[piv][k]);
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = 0; k < 4; ++k) a[r][k] -= f * a[c][k];
    }
  }
  return {a[0][3] / a[0][0], a[1][3] / a[1][1], a[2][3] / a[2][2]};
}

}  // namespace

TEST(FaceDataCanonical, MeanFaceHasTheStageOneValues) {
  // Spot values of the table, and the geometry they imply.
  const auto& m = fd::MeanFace();
  EXPECT_DOUBLE_EQ(m[0].x, 0.082511);
  EXPECT_DOUBLE_EQ(m[0].y, 0.301725);
  EXPECT_DOUBLE_EQ(m[9].y, 1.038195);
  EXPECT_DOUBLE_EQ(m[39].x, 0.236892);
  EXPECT_DOUBLE_EQ(m[57].x, 0.784592);
  EXPECT_DOUBLE_EQ(m[78].y, 0.676754);
  EXPECT_DOUBLE_EQ(m[94].x, 0.442989);
  EXPECT_DOUBLE_EQ(m[94].y, 0.745110);
  // Left-right mirror pairs sit about the same middle line x = 0.51.
  const int pairs[][2] = {{0, 18}, {4, 14}, {19, 34}, {39, 57}, {45, 51}, {67, 70}, {75, 81}};
  for (const auto& p : pairs) EXPECT_NEAR(m[p[0]].x + m[p[1]].x, 1.02, 0.01) << p[0];
}

TEST(FaceDataCanonical, FitMatchesTheNormalEquations) {
  const struct {
    const char* file;
    size_t face;
  } cases[] = {{"astronaut.json", 0}, {"grace_hopper.json", 0}, {"two_faces.json", 1}};
  for (const auto& c : cases) {
    const fd::Points95 p = FixturePoints(c.file, c.face);
    const fd::SquareBox got = fd::CanonicalBox(p);
    const fd::SquareBox want = SlowFit(fd::MeanFace().data(), p.data(), fd::kPointCount);
    EXPECT_NEAR(got.left, want.left, 1e-9) << c.file;
    EXPECT_NEAR(got.top, want.top, 1e-9) << c.file;
    EXPECT_NEAR(got.side, want.side, 1e-9) << c.file;
  }
}

TEST(FaceDataCanonical, RecoversAPlacedMeanFaceAndBeatsNearbySquares) {
  const fd::SquareBox b = fd::CanonicalBox(Placed(31.5, -12.25, 207));
  EXPECT_NEAR(b.left, 31.5, 1e-9);
  EXPECT_NEAR(b.top, -12.25, 1e-9);
  EXPECT_NEAR(b.side, 207, 1e-9);
  // On a real face, any nudged square fits worse.
  const fd::Points95 p = FixturePoints("astronaut.json");
  const fd::SquareBox c = fd::CanonicalBox(p);
  auto cost = [&](fd::SquareBox q) {
    double s = 0;
    for (int i = 0; i < fd::kPointCount; ++i)
      s += std::pow(q.left + q.side * fd::MeanFace()[i].x - p[i].x, 2) +
           std::pow(q.top + q.side * fd::MeanFace()[i].y - p[i].y, 2);
    return s;
  };
  const fd::SquareBox nudged[] = {{c.left + 0.5, c.top, c.side}, {c.left, c.top - 0.5, c.side},
                                  {c.left, c.top, c.side * 1.01}, {c.left, c.top, c.side * 0.99}};
  for (const auto& q : nudged) EXPECT_GT(cost(q), cost(c));
}

TEST(FaceDataCanonical, IsWiderThanThePointBoxOnTheFixtures) {
  // The square is 1.10-1.12 times the width of the point-derived box on both portraits, with its
  // top near that box's top.
  for (const char* file : {"astronaut.json", "grace_hopper.json"}) {
    const fd::Points95 p = FixturePoints(file);
    const auto box = fd::BoxFromPoints(p);
    const fd::SquareBox c = fd::CanonicalBox(p);
    EXPECT_NEAR(c.side / (box[2] - box[0]), 1.11, 0.02) << file;
    EXPECT_NEAR((c.top - box[1]) / c.side, 0.0, 0.02) << file;
  }
}

TEST(FaceDataCanonical, RefusesDegenerateFits) {
  const fd::PointF same[3] = {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
  const fd::PointF pts[3] = {{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(fd::FitSquare(same, pts, 3).side, 0);
  EXPECT_EQ(fd::FitSquare(pts, pts, 1).side, 0);
  // Two points are enough; a face smaller than a pixel still has a box.
  const fd::PointF two_model[2] = {{0.25, 0.5}, {0.75, 0.5}}, two[2] = {{10, 20}, {30, 20}};
  const fd::SquareBox b2 = fd::FitSquare(two_model, two, 2);
  EXPECT_NEAR(b2.side, 40, 1e-12);
  EXPECT_NEAR(b2.left, 0, 1e-12);
  EXPECT_NEAR(b2.top, 0, 1e-12);
  const fd::PointF tiny[2] = {{10, 20}, {10.3, 20}};
  EXPECT_NEAR(fd::FitSquare(two_model, tiny, 2).side, 0.6, 1e-12);
  // A face upside down would need a negative side.
  const fd::PointF model[2] = {{0, 0}, {1, 1}}, flipped[2] = {{10, 10}, {0, 0}};
  EXPECT_EQ(fd::FitSquare(model, flipped, 2).side, 0);
}

TEST(FaceDataCanonical, FourPointsAndTheirTemplate) {
  const fd::Points95 p = FixturePoints("astronaut.json");
  const fd::Points4 f = fd::FourFromPoints(p);
  double lx = 0, ly = 0;
  for (int i = 39; i < 51; ++i) lx += p[i].x / 12, ly += p[i].y / 12;
  EXPECT_NEAR(f[0].x, lx, 1e-9);
  EXPECT_NEAR(f[0].y, ly, 1e-9);
  EXPECT_NEAR(f[2].x, (p[67].x + p[70].x) / 2, 1e-9);
  EXPECT_NEAR(f[3].x, (p[75].x + p[81].x) / 2, 1e-9);
  EXPECT_NEAR(f[3].y, (p[78].y + p[84].y) / 2, 1e-9);
  // Faces that are placed mean faces give the mean face's own four points as the template.
  const fd::Points4 t = fd::FitFourTemplate({Placed(10, 20, 100), Placed(-5, 3, 57), Placed(1, 1, 0.5)});
  const fd::Points4 m = fd::FourFromPoints(fd::MeanFace());
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(t[i].x, m[i].x, 1e-12);
    EXPECT_NEAR(t[i].y, m[i].y, 1e-12);
  }
  EXPECT_EQ(fd::FitFourTemplate({})[0].x, 0);
  // The template does not depend on the faces' sizes, however small.
  fd::Points95 real = FixturePoints("astronaut.json"), tiny = real;
  for (auto& q : tiny) q = {q.x * 0.002, q.y * 0.002};
  const fd::Points4 big_t = fd::FitFourTemplate({real}), tiny_t = fd::FitFourTemplate({tiny});
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(tiny_t[i].x, big_t[i].x, 1e-9);
    EXPECT_NEAR(tiny_t[i].y, big_t[i].y, 1e-9);
  }
  // The committed template puts the four-point box near the 95-point box on real faces.
  for (const char* file : {"astronaut.json", "grace_hopper.json"}) {
    const fd::Points95 q = FixturePoints(file);
    const fd::SquareBox a = fd::CanonicalBox(q), b = fd::CanonicalBoxFromFour(fd::FourFromPoints(q));
    EXPECT_NEAR(b.side / a.side, 1.0, 0.08) << file;
    EXPECT_NEAR((b.left - a.left) / a.side, 0.0, 0.05) << file;
    EXPECT_NEAR((b.top - a.top) / a.side, 0.0, 0.05) << file;
  }
}

TEST(FaceDataCanonical, IouOfRectangles) {
  const struct {
    std::array<double, 4> a, b;
    double iou;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
      {{0, 0, 10, 10}, {5, 0, 15, 10}, 50.0 / 150.0},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},  // touching edges
      {{0, 0, 10, 10}, {9.5, 0, 19.5, 10}, 5.0 / 195.0},
      {{0, 0, 10, 10}, {0, 9.5, 10, 19.5}, 5.0 / 195.0},
      {{0, 0, 10, 10}, {2, 2, 4, 4}, 4.0 / 100.0},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(fd::Iou(c.a, c.b), c.iou, 1e-12);
    EXPECT_NEAR(fd::Iou(c.b, c.a), c.iou, 1e-12);
  }
  EXPECT_EQ(fd::Corners({1, 2, 3}), (std::array<double, 4>{1, 2, 4, 5}));
}

TEST(FaceDataStore, ReadsTheCommittedSample) {
  std::vector<fd::StoredPhoto> photos;
  std::string error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/testdata/store_sample.jsonl.gz", &photos, &error)) << error;
  ASSERT_GE(photos.size(), 3u);
  int with95 = 0, with4 = 0, negatives = 0;
  for (const auto& p : photos) {
    EXPECT_FALSE(p.licence.empty()) << p.id;
    EXPECT_FALSE(p.sha.empty()) << p.id;
    negatives += p.negative;
    for (const auto& f : p.faces) {
      // The stored box is the canonical box of the stored points (both rounded to 0.1 pixel).
      const fd::SquareBox b = f.points ? fd::CanonicalBox(*f.points) : fd::CanonicalBoxFromFour(*f.four);
      EXPECT_NEAR(b.left, f.box.left, 0.1) << p.id;
      EXPECT_NEAR(b.top, f.box.top, 0.1) << p.id;
      EXPECT_NEAR(b.side, f.box.side, 0.1) << p.id;
      with95 += f.points.has_value();
      with4 += f.four.has_value();
    }
  }
  EXPECT_GT(with95, 0);
  EXPECT_GT(with4, 0);
  EXPECT_GT(negatives, 0);
}

// The evaluation set holds no photo that the training store holds (by content), all of it in the
// split "eval"; its teacher-labelled boxes are the canonical boxes of their points.
TEST(FaceDataStore, EvaluationSetIsApartFromTheTrainingStore) {
  std::vector<fd::StoredPhoto> eval, train;
  std::string error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/evalset.jsonl.gz", &eval, &error)) << error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/store.jsonl.gz", &train, &error)) << error;
  std::set<std::string> trained;
  for (const auto& p : train) trained.insert(p.sha);
  int faces = 0, negatives = 0;
  for (const auto& p : eval) {
    EXPECT_EQ(p.split, "eval") << p.id;
    EXPECT_EQ(trained.count(p.sha), 0u) << p.id;
    EXPECT_NE(p.negative, !p.faces.empty()) << p.id;
    negatives += p.negative;
    for (const auto& f : p.faces) {
      ++faces;
      if (!f.points) continue;
      const fd::SquareBox b = fd::CanonicalBox(*f.points);
      EXPECT_NEAR(b.left, f.box.left, 0.1) << p.id;
      EXPECT_NEAR(b.side, f.box.side, 0.1) << p.id;
    }
  }
  EXPECT_GT(faces, 0);
  EXPECT_GT(negatives, 0);
}

// Copies of one image content (equal SHA-1s) sit on one side of each committed store's split, so
// that no held-out face is trained on under another name.
TEST(FaceDataStore, OneContentIsOnOneSideOfTheSplit) {
  for (const char* name : {"store", "photosets"}) {
    std::vector<fd::StoredPhoto> photos;
    std::string error;
    ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/" + name + ".jsonl.gz", &photos, &error)) << error;
    std::map<std::string, std::set<std::string>> sides;
    for (const auto& p : photos) sides[p.sha].insert(p.split);
    for (const auto& p : photos) EXPECT_EQ(sides[p.sha].size(), 1u) << name << ": " << p.id;
    EXPECT_GT(photos.size(), sides.size()) << name << " holds no copies to keep together";
  }
}

// The photo sets' evaluation split is apart from every other store (by content) and holds the
// photos and faces its purpose needs: 400 photos of people with 1,500 faces and 300 face-free
// photos with the earlier evaluation set's; its hand boxes carry no points.
TEST(FaceDataStore, PhotoSetsEvaluationIsApartAndLargeEnough) {
  std::vector<fd::StoredPhoto> sets, store, eval;
  std::string error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/photosets.jsonl.gz", &sets, &error)) << error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/store.jsonl.gz", &store, &error)) << error;
  ASSERT_TRUE(fd::ReadStore(kHere + "/../labels/evalset.jsonl.gz", &eval, &error)) << error;
  std::set<std::string> elsewhere, trained;
  for (const auto& p : store) elsewhere.insert(p.sha);
  for (const auto& p : eval) elsewhere.insert(p.sha);
  for (const auto& p : sets)
    if (p.split != "eval") trained.insert(p.sha);
  int photos = 0, faces = 0, face_free = 0, hand = 0;
  for (const auto& p : sets) {
    EXPECT_TRUE(p.split == "train" || p.split == "val" || p.split == "eval") << p.id;
    if (p.split != "eval") continue;
    EXPECT_EQ(elsewhere.count(p.sha), 0u) << p.id;
    EXPECT_EQ(trained.count(p.sha), 0u) << p.id;
    face_free += p.negative;
    photos += !p.negative;
    for (const auto& f : p.faces) {
      faces += !f.ignore;
      hand += f.hand;
      if (f.hand) EXPECT_FALSE(f.points || f.four) << p.id;
    }
  }
  for (const auto& p : eval) face_free += p.negative;
  EXPECT_GE(photos, 400);
  EXPECT_GE(faces, 1500);
  EXPECT_GE(face_free, 300);
  EXPECT_GT(hand, 0);
}

TEST(FaceDataStore, RefusesBrokenLines) {
  const std::string good =
      R"({"id":"a/1","file":"a/1.jpg","sha":"00","w":40,"h":40,"kind":"face","split":"train",)"
      R"("faces":[{"four":[10,10,30,10,20,20,20,28],"box":[2,1,36],"ypr":null,"smile":1}]})";
  fd::StoredPhoto p;
  std::string error;
  ASSERT_TRUE(fd::ParseStoredPhoto(good, &p, &error)) << error;
  EXPECT_EQ(p.faces.at(0).smile, 1);
  EXPECT_FALSE(p.faces[0].yaw.has_value());
  EXPECT_DOUBLE_EQ(p.faces[0].four->at(3).y, 28);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string bad[] = {
      "not json",
      with(R"("id":"a/1",)", ""),
      with(R"("w":40)", R"("w":0)"),
      with(R"("kind":"face")", R"("kind":"cat")"),
      with(R"("split":"train")", R"("split":"dev")"),
      with("[10,10,30,10,20,20,20,28]", "[10,10,30,10,20,20,20]"),
      with("[10,10,30,10,20,20,20,28]", "[10,10,30,10,20,20,20,900]"),
      with(R"("box":[2,1,36])", R"("box":[2,1,0])"),
      with(R"("smile":1)", R"("smile":2)"),
      with(R"("four")", R"("eyes")"),
      with(R"("kind":"face")", R"("kind":"negative")"),
      with(R"("four":[10,10,30,10,20,20,20,28],)", R"("hand":1,)"),
      with(R"("smile":1)", R"("smile":1,"tags":"profile")"),
      with(R"("smile":1)", R"("smile":1,"tags":[3])"),
  };
  for (const auto& line : bad) {
    EXPECT_FALSE(fd::ParseStoredPhoto(line, &p, &error)) << line;
    EXPECT_FALSE(error.empty());
  }
  // A set's hand box: no points, its tags and whether it is scored.
  ASSERT_TRUE(fd::ParseStoredPhoto(with(R"("four":[10,10,30,10,20,20,20,28],)",
                                        R"("hand":true,"ignore":true,"tags":["profile","occluded"],)"),
                                   &p, &error))
      << error;
  EXPECT_TRUE(p.faces.at(0).hand);
  EXPECT_TRUE(p.faces[0].ignore);
  EXPECT_FALSE(p.faces[0].four.has_value());
  EXPECT_EQ(p.faces[0].tags, (std::vector<std::string>{"profile", "occluded"}));
  ASSERT_TRUE(fd::ParseStoredPhoto(good, &p, &error)) << error;
  EXPECT_FALSE(p.faces.at(0).hand || p.faces[0].ignore);
  EXPECT_TRUE(p.faces[0].tags.empty());
  // The evaluation set's own split.
  ASSERT_TRUE(fd::ParseStoredPhoto(with(R"("split":"train")", R"("split":"eval")"), &p, &error)) << error;
  EXPECT_EQ(p.split, "eval");
  // Line numbers in the store's errors; missing files say so.
  const std::string path = ::testing::TempDir() + "/store_bad.jsonl";
  {
    std::ofstream out(path);
    out << good << "\n\n" << bad[2] << "\n";
  }
  std::vector<fd::StoredPhoto> photos;
  EXPECT_FALSE(fd::ReadStore(path, &photos, &error));
  EXPECT_NE(error.find(":3:"), std::string::npos) << error;
  EXPECT_FALSE(fd::ReadStore(path + ".none", &photos, &error));
  std::remove(path.c_str());
}
