/*
 * Tests the mesh table, the check against 68-point teachers, the label reader and writer, and the
 * face box, partly on stored files and partly on small made-up inputs with known answers. The
 * teacher answers are loaded once by Stored(), and FromStoredMesh() turns their mesh into the 95
 * points that the layout, fixture and agreement tests judge. Label files come from a second folder
 * and go through ReadPhotoLabel. The tests share no changing state, so they can run in any order
 * or alone.
 */
#include "facedata.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fd = lumetta::facedata;

namespace {

// Both folders are macros that the build has to define as string literals: the first holds the
// label files, the second the testdata folder with the teacher answers.
const std::string kReaderData = LUMETTA_TEST_DATA;
const std::string kReaderHere = FACEDATA_TEST_DIR;

// A file that cannot be opened yields an empty string here, not an error; json::parse then throws
// on it in the calling test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads x and y only, so a mesh entry with a third value and a plain 68-point entry go through the
// same code.
std::vector<fd::PointF> Points(const nlohmann::json& j) {
  std::vector<fd::PointF> out;
  for (const auto& p : j) out.push_back({p[0].get<double>(), p[1].get<double>()});
  return out;
}

// The stored teacher answers for the astronaut's face: mesh and two 68-point models.
struct Teachers {
  // Stored() fills these by position, so their order must match the order of its initialiser.
  std::vector<fd::PointF> mesh, faceapi68, dlib68;
};

// The local static is parsed on the first call and kept until the program ends, so references into
// it stay valid in the tests. If parsing throws, the static stays unset and the next call tries
// again.
const Teachers& Stored() {
  static const Teachers t = [] {
    const auto j = nlohmann::json::parse(ReadFile(kReaderHere + "/testdata/astronaut_teachers.json"));
    return Teachers{Points(j["mesh"]), Points(j["faceapi68"]), Points(j["dlib68"])};
  }();
  return t;
}

// ASSERT_TRUE only works in functions returning void, so a refused mesh is recorded as a failure
// here while the calling test runs on.
fd::Points95 FromStoredMesh() {
  fd::Points95 p;
  EXPECT_TRUE(fd::PointsFromMesh(Stored().mesh, &p));
  return p;
}

fd::PointF Mid(fd::PointF a, fd::PointF b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Mean of n consecutive points starting at index first: Centre(p, 39, 12) averages points 39 to
// 50, the whole left eye.
fd::PointF Centre(const fd::Points95& p, int first, int n) {
  fd::PointF c;
  for (int i = first; i < first + n; ++i) c = {c.x + p[i].x / n, c.y + p[i].y / n};
  return c;
}

::testing::AssertionResult Near(fd::PointF a, fd::PointF b, double tol) {
  // The tolerance holds for each axis separately and includes its limit; it is not a distance. A
  // NaN coordinate fails, since comparisons with NaN are false.
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y
                                       << ")";
}

}  // namespace

TEST(FaceDataMeshTable, WritesEveryPointOnceOrWithTheSameMeshPoint) {
  std::vector<int> writers(fd::kPointCount, 0);
  for (const auto& s : fd::MeshTable()) {
    // A stroke with count 0 copies its path, so it yields one point per path entry; otherwise it
    // yields count points. The out list must match that number, with -1 holding the place of a
    // point that is dropped.
    const size_t produced = s.count == 0 ? s.path.size() : static_cast<size_t>(s.count);
    EXPECT_EQ(s.out.size(), produced);
    for (const auto& e : s.path) {
      EXPECT_GE(e[0], 0);
      EXPECT_LT(e[1], fd::kMeshPointCount);
    }
    for (int o : s.out)
      if (o >= 0) ++writers[o];
  }
  // Shared ends of two strokes (chin, mouth corners, lip centres) are written twice.
  const std::set<int> shared = {9, 78, 81, 84, 89, 91, 93};
  // With seven shared points the table makes 88 + 2 * 7 = 102 writes in total. A new stroke that
  // meets an existing one at a written end needs its point added to the shared set, or -1 at that
  // end.
  for (int i = 0; i < fd::kPointCount; ++i)
    EXPECT_EQ(writers[i], shared.count(i) ? 2 : 1) << "point " << i;
}

TEST(FaceDataMeshTable, NamedPointsSitOnTheirMeshPoints) {
  const auto& m = Stored().mesh;
  const fd::Points95 p = FromStoredMesh();
  const struct {
    int point;
    int mesh;
  } fixed[] = {
      {0, 127}, {9, 152}, {18, 356},             // temples and chin
      {39, 33}, {45, 133}, {51, 362}, {57, 263},  // eye corners
      {75, 61}, {78, 0}, {81, 291}, {84, 17},     // mouth corners and lip centres
      {87, 78}, {89, 13}, {91, 308}, {93, 14},    // inner lips
      {63, 122}, {66, 129}, {68, 97}, {69, 326}, {71, 358}, {74, 351},  // nose
  };
  // The tolerance of 1e-9 leaves room for floating-point error only, so these points must be the
  // mesh points themselves and not resampled neighbours.
  for (const auto& f : fixed) EXPECT_TRUE(Near(p[f.point], m[f.mesh], 1e-9)) << "point " << f.point;
  // The ends of the brows' upper edges have no mesh point of their own: they come from {a, b} path
  // entries and lie halfway between the two.
  EXPECT_TRUE(Near(p[19], Mid(m[46], m[70]), 1e-9));
  EXPECT_TRUE(Near(p[24], Mid(m[107], m[55]), 1e-9));
  EXPECT_TRUE(Near(p[29], Mid(m[336], m[285]), 1e-9));
  EXPECT_TRUE(Near(p[34], Mid(m[300], m[276]), 1e-9));
}

// Order and sides on a real face: photo-left groups have smaller x, outlines run as laid out.
TEST(FaceDataMeshTable, GroupsRunInLayoutOrderOnARealFace) {
  const fd::Points95 p = FromStoredMesh();
  // y grows downwards, so the contour gains y from the left temple to the chin at 9 and loses it
  // again up to the right temple at 18.
  for (int i = 0; i < 9; ++i) EXPECT_LT(p[i].y, p[i + 1].y) << "left contour goes down at " << i;
  for (int i = 9; i < 18; ++i) EXPECT_GT(p[i].y, p[i + 1].y) << "right contour goes up at " << i;
  EXPECT_LT(p[0].x, p[9].x);
  EXPECT_LT(p[9].x, p[18].x);
  // Each brow is a loop: its upper edge runs left to right and its lower edge comes back, which is
  // why the comparison flips at points 24 and 34.
  for (int i = 19; i < 24; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "left brow upper edge " << i;
  for (int i = 24; i < 28; ++i) EXPECT_GT(p[i].x, p[i + 1].x) << "left brow lower edge " << i;
  for (int i = 29; i < 34; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "right brow upper edge " << i;
  for (int i = 34; i < 38; ++i) EXPECT_GT(p[i].x, p[i + 1].x) << "right brow lower edge " << i;
  for (int i = 39; i < 45; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "left upper lid " << i;
  for (int i = 51; i < 57; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "right upper lid " << i;
  // The lower lid runs back from the right corner, so the partner of upper point 39 + k is 51 - k:
  // k = 1 compares 40 with 50, and k = 5 compares 44 with 46. The corners 39 and 45 have no
  // partner.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_LT(p[39 + k].y, p[51 - k].y) << "left lids " << k;  // upper lid above lower lid
    EXPECT_LT(p[51 + k].y, p[63 - k].y) << "right lids " << k;
  }
  // The nose's left side is numbered downwards and its right side upwards, so the two comparisons
  // point opposite ways.
  EXPECT_LT(p[63].y, p[64].y);
  EXPECT_LT(p[64].y, p[65].y);
  EXPECT_GT(p[72].y, p[73].y);
  EXPECT_GT(p[73].y, p[74].y);
  for (int i = 66; i < 71; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "nose base " << i;
  for (int i = 75; i < 81; ++i) EXPECT_LT(p[i].x, p[i + 1].x) << "upper lip " << i;
  for (int i = 81; i < 86; ++i) EXPECT_GT(p[i].x, p[i + 1].x) << "lower lip " << i;
  // From top to bottom: outer upper lip, inner upper, inner lower, outer lower. The strict
  // comparison of 89 with 93 needs a face whose inner lips are apart in the mesh.
  EXPECT_LT(p[78].y, p[89].y);
  EXPECT_LT(p[89].y, p[93].y);
  EXPECT_LT(p[93].y, p[84].y);
  // Brows above eyes above nose base above mouth above chin.
  EXPECT_LT(Centre(p, 19, 10).y, Centre(p, 39, 12).y);
  EXPECT_LT(Centre(p, 39, 12).y, p[68].y);
  EXPECT_LT(p[68].y, p[78].y);
  EXPECT_LT(p[84].y, p[9].y);
  EXPECT_LT(Centre(p, 39, 12).x, Centre(p, 51, 12).x);
}

// Resampling spaces points evenly along the path, whatever the spacing of the mesh points.
TEST(FaceDataMeshTable, ResamplesEvenlyAlongThePath) {
  // Mesh points not set below stay at (0, 0), so PointsFromMesh also has to cope with many points
  // that coincide.
  std::vector<fd::PointF> mesh(fd::kMeshPointCount);
  // Upper lid of the left eye on a straight line, mesh points bunched towards the start.
  const int lid[] = {33, 246, 161, 160, 159, 158, 157, 173, 133};
  // Positions along the line, with a last gap of 39 out of 60. Seven even points are 60 / 6 = 10
  // apart in x and 5 in y, so k = 3 must land on (130, 65), inside that gap. Picking the nearest
  // mesh point or stepping by index would miss it.
  const double at[] = {0, 1, 2, 3, 5, 8, 13, 21, 60};
  for (int i = 0; i < 9; ++i) mesh[lid[i]] = {100 + at[i], 50 + at[i] / 2};
  fd::Points95 p;
  ASSERT_TRUE(fd::PointsFromMesh(mesh, &p));
  for (int k = 0; k <= 6; ++k) EXPECT_TRUE(Near(p[39 + k], (fd::PointF{100 + 10.0 * k, 50 + 5.0 * k}), 1e-9));
}

// Tests both sides of the limit: 467 points are one short, while 468 are enough without the iris
// points. Only the length decides, as the accepted mesh has its points all at (0, 0).
TEST(FaceDataMeshTable, RefusesAShortMesh) {
  fd::Points95 p;
  EXPECT_FALSE(fd::PointsFromMesh(std::vector<fd::PointF>(467), &p));
  EXPECT_TRUE(fd::PointsFromMesh(std::vector<fd::PointF>(468), &p));
}

// The committed fixture is the mesh table's output, apart from the points placed by hand.
TEST(FaceDataMeshTable, MatchesTheCommittedAstronautLabel) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/astronaut.json", &label, &error)) << error;
  ASSERT_EQ(label.faces.size(), 1u);
  const fd::FaceLabel& face = label.faces[0];
  const fd::Points95 p = FromStoredMesh();
  const std::set<int> corrected(face.corrected.begin(), face.corrected.end());
  for (int i = 0; i < fd::kPointCount; ++i) {
    // Points placed by hand differ from the table on purpose, so they only have to lie within 5
    // pixels of it, which still catches a wrong index.
    if (corrected.count(i)) {
      EXPECT_LT(std::hypot(p[i].x - face.points[i].x, p[i].y - face.points[i].y), 5.0) << i;
    } else {
      // Rounding to 0.01 pixel moves a coordinate by at most 0.005, so 0.011 accepts the stored
      // value. A deliberate change to the mesh table makes this fail until the label file is made
      // anew.
      EXPECT_TRUE(Near(p[i], face.points[i], 0.011)) << "point " << i;
    }
  }
}

TEST(FaceDataAgreement, StoredTeachersAgreeAndSpoiledOnesDoNot) {
  const fd::Points95 p = FromStoredMesh();
  const auto& f68 = Stored().faceapi68;
  const fd::Agreement real = fd::CompareWith68(p, f68);
  EXPECT_EQ(real.pair_count, static_cast<int>(fd::SharedPointPairs().size()));
  // A plain range in pixels for this one face, which catches an eye distance taken between the
  // wrong points even when the errors look small.
  EXPECT_GT(real.inter_ocular, 35.0);
  EXPECT_LT(real.inter_ocular, 50.0);
  EXPECT_TRUE(fd::Agrees(real));
  EXPECT_TRUE(fd::Agrees(fd::CompareWith68(p, Stored().dlib68)));

  // dx is a fraction of the eye distance, turned into pixels here: at a distance of 40 pixels,
  // 0.15 moves the teacher 6 pixels to the right.
  auto shifted = [&](double dx) {
    std::vector<fd::PointF> q = f68;
    for (auto& v : q) v.x += dx * real.inter_ocular;
    return q;
  };
  auto mirrored = [&] {
    // Left and right swapped, as a teacher that names sides from the person's view would give.
    std::vector<fd::PointF> q = f68;
    // Reflects x about the vertical line through the chin: with the chin at x = 100, a point at 80
    // moves to 120. The indices stay, so the left eye's points now lie over the right eye.
    const double axis = (p[9].x) * 2;
    for (auto& v : q) v.x = axis - v.x;
    return q;
  };
  // The two shifts lie on either side of the 0.08 limit, with room for the error the real teacher
  // already has. The last two cases have the wrong number of points, so they yield no pairs and
  // Agrees must refuse them.
  const struct {
    const char* name;
    std::vector<fd::PointF> points68;
    bool agrees;
  } cases[] = {
      {"shifted by 4% of the eye distance", shifted(0.04), true},
      {"shifted by 15% of the eye distance", shifted(0.15), false},
      {"mirrored", mirrored(), false},
      {"67 points", std::vector<fd::PointF>(f68.begin(), f68.end() - 1), false},
      {"no points", {}, false},
  };
  for (const auto& c : cases) {
    const fd::Agreement a = fd::CompareWith68(p, c.points68);
    EXPECT_EQ(fd::Agrees(a), c.agrees) << c.name << ": mean " << a.mean_error;
  }
  // The mean moves by the shift, since every shared point moves by it.
  EXPECT_NEAR(fd::CompareWith68(p, shifted(0.5)).mean_error, 0.5, real.mean_error + 1e-9);
}

// The teacher has the right 68 points, so only the eye distance of 0 can cause the empty result;
// errors are fractions of that distance and would have no meaning here.
TEST(FaceDataAgreement, CoincidentEyesGiveNoPairs) {
  fd::Points95 p{};
  const fd::Agreement a = fd::CompareWith68(p, std::vector<fd::PointF>(68));
  EXPECT_EQ(a.pair_count, 0);
  EXPECT_FALSE(fd::Agrees(a));
}

TEST(FaceDataReader, ReadsTheFixtures) {
  const struct {
    const char* file;
    int width, height;
    size_t faces;
  } cases[] = {
      {"astronaut.json", 512, 512, 1},
      {"grace_hopper.json", 512, 600, 1},
      {"two_faces.json", 1024, 600, 2},
  };
  for (const auto& c : cases) {
    fd::PhotoLabel label;
    std::string error;
    // ASSERT and not EXPECT, as the checks below use what was read; the first unreadable file ends
    // the test.
    ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/" + c.file, &label, &error)) << error;
    EXPECT_EQ(label.width, c.width) << c.file;
    EXPECT_EQ(label.height, c.height) << c.file;
    ASSERT_EQ(label.faces.size(), c.faces) << c.file;
    EXPECT_FALSE(label.licence.empty());
    for (const auto& f : label.faces) {
      EXPECT_FALSE(f.smile.has_value());
      EXPECT_TRUE(f.yaw.has_value());
      EXPECT_GE(f.teachers.size(), 2u);
      EXPECT_TRUE(fd::Agrees(f.agreement));
      // Every point inside the box, the box inside the photo.
      for (const auto& q : f.points) {
        EXPECT_GE(q.x, f.box[0]);
        EXPECT_LE(q.x, f.box[2]);
        EXPECT_GE(q.y, f.box[1]);
        EXPECT_LE(q.y, f.box[3]);
      }
      EXPECT_GE(f.box[0], 0);
      EXPECT_GE(f.box[1], 0);
      EXPECT_LE(f.box[2], c.width);
      EXPECT_LE(f.box[3], c.height);
    }
  }
}

TEST(FaceDataReader, CompositeHoldsBothPortraitsAtTheirOffsets) {
  fd::PhotoLabel a, g, two;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/astronaut.json", &a, &error)) << error;
  ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/grace_hopper.json", &g, &error)) << error;
  ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/two_faces.json", &two, &error)) << error;
  ASSERT_EQ(two.faces.size(), 2u);
  // The first portrait is 512 high in a composite 600 high, so it is centred with (600 - 512) / 2
  // = 44 rows above it. The second fills the height and starts where the first one's 512 columns
  // end.
  const fd::PointF offsets[] = {{0, 44}, {512, 0}};
  const fd::FaceLabel* singles[] = {&a.faces[0], &g.faces[0]};
  // The order of faces in the composite matters: face 0 must be the left portrait. The offsets are
  // whole pixels, so only the 0.01 rounding of the two files can part the points.
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < fd::kPointCount; ++i)
      EXPECT_TRUE(Near(two.faces[k].points[i],
                        (fd::PointF{singles[k]->points[i].x + offsets[k].x,
                                    singles[k]->points[i].y + offsets[k].y}),
                        0.011));
}

TEST(FaceDataReader, EnginePointsRoundHalfUpTowardsZero) {
  fd::Points95 p{};
  // 2.5 + 0.5 = 3 stays 3, while 2.49 + 0.5 = 2.99 is cut to 2.
  p[0] = {2.5, 2.49};
  p[1] = {-0.7, -1.6};
  p[94] = {511.99, 0.0};
  const fd::EnginePoints95 e = fd::ToEnginePoints(p);
  EXPECT_EQ(e[0], 3);
  EXPECT_EQ(e[1], 2);
  EXPECT_EQ(e[2], 0);   // -0.2 truncated
  EXPECT_EQ(e[3], -1);  // -1.1 truncated
  // Point 94 fills slots 188 and 189. 511.99 + 0.5 = 512.49 gives 512, so a point inside a photo
  // 512 wide can come out equal to the width, one past the last column.
  EXPECT_EQ(e[188], 512);
  EXPECT_EQ(e[189], 0);
  static_assert(sizeof(fd::EnginePoints95) == 760);
}

TEST(FaceDataReader, FormatReadsBackTheSame) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(kReaderData + "/two_faces.json", &label, &error)) << error;
  // The stored faces have a yaw and no smile, so one face is changed to cover the opposite of
  // both: a value that must be written and one that must stay absent.
  label.faces[1].smile = 1;
  label.faces[1].yaw.reset();
  fd::PhotoLabel back;
  ASSERT_TRUE(fd::ParsePhotoLabel(fd::FormatPhotoLabel(label), &back, &error)) << error;
  EXPECT_EQ(back.image, label.image);
  EXPECT_EQ(back.source, label.source);
  ASSERT_EQ(back.faces.size(), 2u);
  EXPECT_EQ(back.faces[1].smile, std::optional<int>(1));
  EXPECT_FALSE(back.faces[1].yaw.has_value());
  EXPECT_EQ(back.faces[0].corrected, label.faces[0].corrected);
  EXPECT_EQ(back.faces[0].teachers, label.faces[0].teachers);
  // Compared as whole engine pixels, so a difference far below a pixel after writing and reading
  // does not count unless it crosses a rounding step.
  EXPECT_EQ(fd::ToEnginePoints(back.faces[0].points), fd::ToEnginePoints(label.faces[0].points));
}

TEST(FaceDataReader, RefusesBrokenLabels) {
  const std::string good = ReadFile(kReaderData + "/astronaut.json");
  // Parses the good text afresh for each case, so a case differs from a valid label by its own
  // change alone and the error can only come from that.
  auto edit = [&](auto change) {
    auto j = nlohmann::json::parse(good);
    change(j);
    return j.dump();
  };
  // The says column is a fragment the error text must contain, so rewording a message in the
  // parser has to keep these words. Point numbers in messages count from 0, and 95 is the first
  // index past the last point.
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"not JSON", "{\"faces\": [", "parse"},
      {"a list", "[]", "not an object"},
      {"no size", edit([](auto& j) { j.erase("width"); }), "width"},
      {"zero height", edit([](auto& j) { j["height"] = 0; }), "size"},
      {"94 points", edit([](auto& j) { j["faces"][0]["points"].erase(0); }), "95"},
      {"point as text", edit([](auto& j) { j["faces"][0]["points"][7] = "x"; }), "point 7"},
      {"point far away", edit([](auto& j) { j["faces"][0]["points"][3] = {5000, 10}; }), "point 3"},
      {"reversed box", edit([](auto& j) { j["faces"][0]["box"] = {10, 10, 5, 20}; }), "box"},
      {"smile 2", edit([](auto& j) { j["faces"][0]["smile"] = 2; }), "smile"},
      {"bad correction", edit([](auto& j) { j["faces"][0]["corrected"] = {95}; }), "corrected"},
  };
  for (const auto& c : cases) {
    fd::PhotoLabel out;
    // A marker value that differs from the good text's width of 512, so a parser that fills the
    // output before it fails is noticed.
    out.width = 7;
    std::string error;
    EXPECT_FALSE(fd::ParsePhotoLabel(c.text, &out, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(out.width, 7) << c.name << ": output left alone";
  }
  fd::PhotoLabel out;
  std::string error;
  // A missing file fails before any parsing and has its own message.
  EXPECT_FALSE(fd::ReadPhotoLabel(kReaderData + "/no_such.json", &out, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(FaceDataBox, BoundsThePointsWithTheForeheadAbove) {
  fd::Points95 p;
  // x cycles through 10 to 19 and y runs from 20 to 114, so the extremes in x and y fall on
  // different points. The height is 94, a fifth of it 18.8, and the raised top 1.2.
  for (int i = 0; i < fd::kPointCount; ++i) p[i] = {10.0 + i % 10, 20.0 + i};
  const auto b = fd::BoxFromPoints(p);
  EXPECT_DOUBLE_EQ(b[0], 10);
  EXPECT_DOUBLE_EQ(b[2], 19);
  EXPECT_DOUBLE_EQ(b[3], 114);
  EXPECT_DOUBLE_EQ(b[1], 20 - 94.0 / 5);
}
