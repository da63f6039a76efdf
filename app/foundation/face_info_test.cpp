// Face records: key points derived from the 95-point fixtures of real photos, moving and
// resetting points, thumbnails and the face set.
#include "face_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "facedata.h"

namespace {

// The 95 points of each face of a fixture, as the alignment engine hands them over.
std::vector<CFaceFeaturePointsParam> LoadFixture(const std::string &name) {
  lumetta::facedata::PhotoLabel label;
  std::string error;
  // A failed read is recorded but doesn't stop the helper, so callers check the number of faces or
  // use at().
  EXPECT_TRUE(lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name, &label, &error))
      << error;
  std::vector<CFaceFeaturePointsParam> faces;
  for (const auto &face : label.faces) {
    CFaceFeaturePointsParam p;
    // The constructor sets flag to 1; 0 marks the points as coming from the detector. The key
    // points stay at (0, 0) until the caller runs DeriveKeyPoints.
    p.flag = 0;
    p.left = static_cast<int32_t>(face.box[0]);
    p.top = static_cast<int32_t>(face.box[1]);
    p.right = static_cast<int32_t>(face.box[2]);
    p.bottom = static_cast<int32_t>(face.box[3]);
    const auto engine = lumetta::facedata::ToEnginePoints(face.points);
    // The engine array is flat, x before y: point 21 is read from entries 42 and 43.
    for (int i = 0; i < 95; ++i) p.featurePoints.pt[i] = {engine[2 * i], engine[2 * i + 1]};
    faces.push_back(p);
  }
  return faces;
}

struct FixtureCase {
  const char *file;
  size_t faces;
};

class KeyPointsFromFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Checks the derived key points twice: against the table, which proves the arithmetic, and against
// the layout of a face, which would expose a wrong index in the table itself. The last part writes
// the key points back and looks for side effects.
TEST_P(KeyPointsFromFixtures, AreTheTablePointsAndLieWhereTheFaceParts) {
  const auto faces = LoadFixture(GetParam().file);
  // Ends the case here, because with an empty list the loop below would pass without checking
  // anything.
  ASSERT_EQ(faces.size(), GetParam().faces);
  for (size_t n = 0; n < faces.size(); ++n) {
    CFaceFeaturePointsParam p = faces[n];
    p.DeriveKeyPoints();
    std::printf("%s face %zu key points:", GetParam().file, n);
    for (int k = 0; k < kKeyPointCount; ++k) std::printf(" %d:(%d,%d)", k, p.keyPoints[k].x, p.keyPoints[k].y);
    std::printf("\n");

    // Each key point is its feature point, or the midpoint of two truncated toward zero.
    for (int k = 0; k < kKeyPointCount; ++k) {
      // The expected value is worked out from the same table, so this part can't notice a wrong
      // table entry; the position checks below can.
      const auto &src = kKeyPointSources[k];
      const FeaturePoint a = p.featurePoints.pt[src.feature[0]];
      FeaturePoint expect = a;
      if (src.feature[1] >= 0) {
        const FeaturePoint b = p.featurePoints.pt[src.feature[1]];
        expect = {(a.x + b.x) / 2, (a.y + b.y) / 2};
      }
      EXPECT_EQ(p.keyPoints[k].x, expect.x) << "key point " << k;
      EXPECT_EQ(p.keyPoints[k].y, expect.y) << "key point " << k;
    }

    // Where the groups lie on an upright face: photo-left before photo-right, brows above eyes,
    // eyes above the nose, the nose above the mouth, everything inside the face box (with margin
    // for the brows, which the box may cut).
    const FeaturePoint *kp = p.keyPoints;
    // Averages a run of consecutive key points. The runs follow the table order: brows 2 to 4 and
    // 5 to 7, eyes 8 to 11 and 12 to 15, nose 16 and 17, mouth 18 to 23.
    auto mean_x = [&](int first, int count) {
      int s = 0;
      for (int i = 0; i < count; ++i) s += kp[first + i].x;
      return s / count;
    };
    auto mean_y = [&](int first, int count) {
      int s = 0;
      for (int i = 0; i < count; ++i) s += kp[first + i].y;
      return s / count;
    };
    EXPECT_LT(kp[0].x, kp[1].x) << "face sides";
    EXPECT_LT(mean_x(2, 3), mean_x(5, 3)) << "brows";
    EXPECT_LT(mean_x(8, 4), mean_x(12, 4)) << "eyes";
    EXPECT_LT(kp[16].x, kp[17].x) << "nose wings";
    // Image y grows downward, so the smaller mean is the higher part.
    EXPECT_LT(mean_y(2, 3), mean_y(8, 4)) << "left brow above left eye";
    EXPECT_LT(mean_y(5, 3), mean_y(12, 4)) << "right brow above right eye";
    // The run of eight covers both eyes.
    EXPECT_LT(mean_y(8, 8), kp[16].y) << "eyes above the nose";
    EXPECT_LT(kp[16].y, mean_y(18, 6)) << "nose above the mouth";
    // A quarter of the box height serves on all four sides: a box 200 pixels high allows 50 pixels
    // beyond each edge.
    const int32_t margin = (p.bottom - p.top) / 4;
    for (int k = 0; k < kKeyPointCount; ++k) {
      EXPECT_GE(kp[k].x, p.left - margin) << k;
      EXPECT_LE(kp[k].x, p.right + margin) << k;
      EXPECT_GE(kp[k].y, p.top - margin) << k;
      EXPECT_LE(kp[k].y, p.bottom + margin) << k;
    }

    // Writing the derived key points back changes no feature point except the two midpoint
    // pairs, which collapse onto their midpoint.
    CFaceFeaturePointsParam back = p;
    back.UpdateDerivedPoints();
    for (int i = 0; i < 95; ++i) {
      const bool pair = i == 21 || i == 26 || i == 32 || i == 37;
      if (!pair) {
        EXPECT_EQ(back.featurePoints.pt[i].x, p.featurePoints.pt[i].x) << i;
        EXPECT_EQ(back.featurePoints.pt[i].y, p.featurePoints.pt[i].y) << i;
      }
    }
    // One coordinate from each pair is enough to show the collapse: point 21 takes the x of key
    // point 3, and point 37 the y of key point 6.
    EXPECT_EQ(back.featurePoints.pt[21].x, p.keyPoints[3].x);
    EXPECT_EQ(back.featurePoints.pt[37].y, p.keyPoints[6].y);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, KeyPointsFromFixtures,
                         ::testing::Values(FixtureCase{"astronaut.json", 1}, FixtureCase{"grace_hopper.json", 1},
                                           FixtureCase{"two_faces.json", 2}));

// Negative sums tell truncation from rounding down; the positive coordinates of a photo would give
// the same result either way.
TEST(KeyPoints, MidpointsTruncateTowardZero) {
  CFaceFeaturePointsParam p;
  p.featurePoints.pt[21] = {-3, 0};
  p.featurePoints.pt[26] = {0, 0};
  p.featurePoints.pt[32] = {-5, -7};
  p.featurePoints.pt[37] = {2, 2};
  p.DeriveKeyPoints();
  // (-3 + 0) / 2 gives -1, where rounding down would give -2.
  EXPECT_EQ(p.keyPoints[3].x, -1);
  EXPECT_EQ(p.keyPoints[3].y, 0);
  EXPECT_EQ(p.keyPoints[6].x, -1);  // -3 / 2
  EXPECT_EQ(p.keyPoints[6].y, -2);  // -5 / 2
}

CZBAutoPtr<CFaceInfo> FaceFromFixture() {
  CFaceFeaturePointsParam p = LoadFixture("grace_hopper.json").at(0);
  // Must come before SetAllFeaturePoints, which copies the record into both base and working
  // points; otherwise both would keep key points at (0, 0).
  p.DeriveKeyPoints();
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo("ABC123");
  face->SetAllFeaturePoints(&p);
  return face;
}

TEST(CFaceInfo, MovingAKeyPointMovesOnlyItsFeaturePoints) {
  struct Case {
    int key;
    std::vector<int> moved;
  };
  // Covers both midpoint pairs and three single points, including the first and last key points.
  // The second member lists the feature points that have to follow.
  const Case cases[] = {{3, {21, 26}}, {6, {32, 37}}, {0, {3}}, {17, {70}}, {23, {93}}};
  for (const Case &c : cases) {
    CZBAutoPtr<CFaceInfo> face = FaceFromFixture();
    // Copied by value, because the pointer leads to the live record that SetKeyPoint is about to
    // change.
    const CFaceFeaturePointsParam before = *face->GetFeaturePoints();
    // The negative y also shows that coordinates are stored without being clamped to the image.
    face->SetKeyPoint(c.key, 1234, -56);
    const CFaceFeaturePointsParam &after = *face->GetFeaturePoints();
    EXPECT_EQ(after.keyPoints[c.key].x, 1234);
    EXPECT_EQ(after.keyPoints[c.key].y, -56);
    for (int i = 0; i < 95; ++i) {
      const bool moved = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
      if (moved) {
        EXPECT_EQ(after.featurePoints.pt[i].x, 1234) << "key " << c.key << " point " << i;
        EXPECT_EQ(after.featurePoints.pt[i].y, -56) << "key " << c.key << " point " << i;
      } else {
        EXPECT_EQ(after.featurePoints.pt[i].x, before.featurePoints.pt[i].x) << "key " << c.key << " point " << i;
        EXPECT_EQ(after.featurePoints.pt[i].y, before.featurePoints.pt[i].y) << "key " << c.key << " point " << i;
      }
    }
    for (int k = 0; k < kKeyPointCount; ++k) {
      if (k != c.key) {
        EXPECT_EQ(after.keyPoints[k].x, before.keyPoints[k].x) << k;
      }
    }
    // The detected points stay as they were.
    EXPECT_TRUE(face->GetDetectedFeaturePoints()->SameAs(before));
  }
  // Indices outside 0 to 23 write nothing.
  CZBAutoPtr<CFaceInfo> face = FaceFromFixture();
  face->SetKeyPoint(24, 1, 1);
  face->SetKeyPoint(-1, 1, 1);
  // The reset compares every field with the base, so false proves that neither call wrote
  // anything.
  EXPECT_FALSE(face->ResetFeaturePoints());
}

TEST(CFaceInfo, ResetIsTrueOnceAfterAChange) {
  CZBAutoPtr<CFaceInfo> face = FaceFromFixture();
  EXPECT_FALSE(face->ResetFeaturePoints());  // right after SetAllFeaturePoints
  // A copy, so it still holds the old position after the move and can be compared once the reset
  // is done.
  const FeaturePoint old = face->GetFeaturePoints()->keyPoints[9];
  face->SetKeyPoint(9, old.x + 3, old.y);
  EXPECT_TRUE(face->ResetFeaturePoints());
  EXPECT_FALSE(face->ResetFeaturePoints());
  EXPECT_EQ(face->GetFeaturePoints()->keyPoints[9].x, old.x);
  // A change outside the points (the smile value) counts too.
  CFaceFeaturePointsParam changed = *face->GetFeaturePoints();
  // The fixture leaves smile at 0, so this is the only difference from the base.
  changed.smile = 1;
  face->SetFeaturePoints(&changed);
  EXPECT_TRUE(face->ResetFeaturePoints());
  face->SetFeaturePoints(nullptr);
  face->SetAllFeaturePoints(nullptr);
  // Null left both records alone; had either call changed one of them, the two would differ and
  // the reset would return true.
  EXPECT_FALSE(face->ResetFeaturePoints());
}

// One thread moves a key point over and over while another copies the record and looks for a copy
// taken halfway through a move.
TEST(CFaceInfo, ReadersOnAnotherThreadGetConsistentCopies) {
  CZBAutoPtr<CFaceInfo> face = FaceFromFixture();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      CFaceFeaturePointsParam copy;
      face->CopyFeaturePoints(&copy);
      // Key point 3 and points 21 and 26 change together under the lock.
      if (copy.keyPoints[3].x != copy.featurePoints.pt[21].x && copy.keyPoints[3].x == 5000 + 0) ++torn;
      // SetKeyPoint gives both points the same x, so 5007 beside 5006 would mean a copy taken
      // between the two writes. The lower bound leaves out the fixture's own pair, which may
      // differ before the first move.
      if (copy.featurePoints.pt[21].x != copy.featurePoints.pt[26].x &&
          copy.featurePoints.pt[21].x >= 5000) ++torn;
    }
  });
  for (int i = 0; i < 5000; ++i) face->SetKeyPoint(3, 5000 + i, i);
  // Has to precede join, since the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(CFaceInfo, KeyThumbnailAndQueryInterface) {
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo("K1");
  EXPECT_STREQ(face->GetFaceKey(), "K1");
  CZBAutoPtr<CFaceInfo> unnamed = new CFaceInfo(nullptr);
  EXPECT_EQ(unnamed->GetFaceKey(), nullptr);
  EXPECT_EQ(face->m_bSelected, 1);
  EXPECT_EQ(face->GetDetectedFeaturePoints()->flag, 1);
  EXPECT_EQ(face->GetThumbState(), 0);

  CImageData *out = nullptr;
  EXPECT_FALSE(face->GetFaceThumb(&out));
  EXPECT_FALSE(face->SetFaceThumb(nullptr));
  CZBAutoPtr<CImageData> thumb = new CImageData;
  EXPECT_TRUE(face->SetFaceThumb(thumb));
  // One reference is held by the local pointer and one by the face.
  EXPECT_EQ(thumb->RefCountForTesting(), 2);
  CZBAutoPtr<CImageData> got;
  EXPECT_TRUE(face->GetFaceThumb(&got));
  EXPECT_EQ(got.get(), thumb.get());
  // GetFaceThumb added the third reference, which the local pointer now owns.
  EXPECT_EQ(thumb->RefCountForTesting(), 3);
  EXPECT_FALSE(face->GetFaceThumb(nullptr));
  face->SetThumbState(16);
  EXPECT_EQ(face->GetThumbState(), 16);

  void *iface = nullptr;
  EXPECT_EQ(face->QueryInterface(IID_IUnknown, &iface), S_OK);
  // A successful query adds a reference, which the Release below gives back.
  EXPECT_EQ(face->RefCountForTesting(), 2);
  face->Release();
  // The bytes not listed are zero, so this matches no interface the face offers.
  const ZBIID other = {{0x4A, 0x8D}};
  EXPECT_EQ(face->QueryInterface(other, &iface), E_FAIL);
}

TEST(CFaceInfoSet, FacesCurrentIndexAndSelection) {
  CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet("/photos/a.jpg", 0);
  EXPECT_STREQ(set->GetPath(), "/photos/a.jpg");
  EXPECT_EQ(set->AddFace(nullptr), 0);
  const uint8_t selected[3] = {1, 0, 1};
  // Plain pointers that hold no reference. They stay valid only while the set or another owner
  // keeps the faces alive.
  CFaceInfo *raw[3];
  for (int i = 0; i < 3; ++i) {
    raw[i] = new CFaceInfo(nullptr);
    raw[i]->m_bSelected = selected[i];
    EXPECT_EQ(set->AddFace(raw[i]), 1);
    // A new object starts without a reference, so the one added by AddFace is the only one and no
    // Release is due here.
    EXPECT_EQ(raw[i]->RefCountForTesting(), 1);  // the set's reference
  }
  EXPECT_EQ(set->GetFaceCount(), 3);
  // Faces 0 and 2 are selected.
  EXPECT_EQ(set->GetSelectedFaceCount(), 2);

  CZBAutoPtr<CFaceInfo> face;
  EXPECT_TRUE(set->GetFaceAt(2, &face));
  EXPECT_EQ(face.get(), raw[2]);
  EXPECT_FALSE(set->GetFaceAt(3, &face));
  EXPECT_FALSE(set->GetFaceAt(-1, &face));
  EXPECT_FALSE(set->GetFaceAt(0, nullptr));

  int32_t previous = -7;
  EXPECT_FALSE(set->SetCurrentIndex(3, &previous));  // the count itself is outside
  // A refused call leaves the caller's variable alone, so the starting value -7 is still there.
  EXPECT_EQ(previous, -7);
  EXPECT_EQ(set->GetCurrentIndex(), 0);
  EXPECT_TRUE(set->SetCurrentIndex(1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_TRUE(set->GetCurrentFace(&face));
  EXPECT_EQ(face.get(), raw[1]);

  // The faces die with the set and the last outside reference.
  face = nullptr;
  CZBAutoPtr<CFaceInfo> keep;
  // Takes a second reference to face 0, so this face outlives the set.
  set->GetFaceAt(0, &keep);
  set = nullptr;
  // The set gave up its reference when it was destroyed, leaving the one in keep.
  EXPECT_EQ(keep->RefCountForTesting(), 1);
}

}  // namespace
