// The four stages and the per-face protocol on the real portraits of tests/data: where the 95
// points land against the teacher-labelled points, the order of the point groups, repeatability,
// the pool after every stage, and a quarter-turned photo in preparation mode 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fa_stages.h"
#include "fa_test_pool.h"
#include "facedata.h"
#include "imageio.h"
#include "pixel_format.h"

namespace fd = lumetta::facedata;

namespace {

struct Photo {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb, yuyv;
};

Photo FromRgb(int32_t w, int32_t h, std::vector<uint8_t> rgb) {
  Photo p{w, h, std::move(rgb), {}};
  p.yuyv.resize(size_t(w) * h * 2);
  RGB24ToYUYV(p.rgb.data(), w, h, 3 * w, p.yuyv.data());
  return p;
}

Photo Load(const std::string &name) {
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name, imageio::PixelLayout::RGB);
  EXPECT_TRUE(img.ok()) << name;
  const int32_t w = int32_t(img.value.width()), h = int32_t(img.value.height());
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&rgb[size_t(y) * w * 3], img.value.row(uint32_t(y)), size_t(w) * 3);
  return FromRgb(w, h, std::move(rgb));
}

const std::vector<uint8_t> &Config() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    const std::string path = std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat";
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
      std::fclose(f);
    }
    return b;
  }();
  return bytes;
}

fd::PhotoLabel Label(const std::string &name) {
  fd::PhotoLabel label;
  std::string err;
  EXPECT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name + ".json", &label, &err)) << err;
  return label;
}

struct Rect {
  int32_t x, y, w, h;
};

Rect LabelRect(const fd::FaceLabel &f) {
  const int32_t l = int32_t(f.box[0]), t = int32_t(f.box[1]);
  return {l, t, int32_t(f.box[2]) - l, int32_t(f.box[3]) - t};
}

// Mean of a range of points.
fd::PointF Mean(const FeaturePoints95 &p, int from, int count) {
  double x = 0, y = 0;
  for (int i = from; i < from + count; ++i) x += p.pt[i].x, y += p.pt[i].y;
  return {x / count, y / count};
}

const char *const kPortraits[] = {"astronaut", "grace_hopper", "turned_smile"};

}  // namespace

TEST(FaPortraits, PointsInsideTheCropInGroupOrderAndRepeatable) {
  ASSERT_EQ(Config().size(), size_t(FA_CONFIG_BYTES));
  for (const char *name : kPortraits) {
    const fd::PhotoLabel label = Label(name);
    ASSERT_FALSE(label.faces.empty()) << name;
    const Photo photo = Load(label.image);
    const Rect r = LabelRect(label.faces[0]);
    FeaturePoints95 a, b;
    int32_t stage = -1;
    ASSERT_EQ(FA_AlignFacePoints(photo.yuyv.data(), photo.w, photo.h, r.x, r.y, r.w, r.h, 1, Config().data(),
                                 Config().size(), &a, &stage),
              0)
        << name;
    EXPECT_EQ(stage, 0);
    ASSERT_EQ(FA_AlignFacePoints(photo.yuyv.data(), photo.w, photo.h, r.x, r.y, r.w, r.h, 1, Config().data(),
                                 Config().size(), &b, nullptr),
              0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << name << ": two runs differ";

    // The crop that preparation cut: side 4 (w >> 1) from (x - w/2 with its low bit cleared, y - w/2).
    const int32_t half = r.w >> 1, side = 4 * half;
    const int32_t left = std::max((r.x - half) & ~1, 0), top = std::max(r.y - half, 0);
    const int32_t right = std::min(((r.x - half) & ~1) + side, photo.w - 1), bottom = std::min(r.y - half + side, photo.h - 1);
    for (int i = 0; i < 95; ++i) {
      EXPECT_GE(a.pt[i].x, left) << name << " point " << i;
      EXPECT_LE(a.pt[i].x, right) << name << " point " << i;
      EXPECT_GE(a.pt[i].y, top) << name << " point " << i;
      EXPECT_LE(a.pt[i].y, bottom) << name << " point " << i;
    }
    // Brows above eyes above nose above mouth, the chin below the mouth.
    const fd::PointF browL = Mean(a, 19, 10), browR = Mean(a, 29, 10), eyeL = Mean(a, 39, 12), eyeR = Mean(a, 51, 12);
    const fd::PointF nose = Mean(a, 63, 12), mouth = Mean(a, 75, 20);
    EXPECT_LT(browL.y, eyeL.y) << name;
    EXPECT_LT(browR.y, eyeR.y) << name;
    EXPECT_LT(std::max(eyeL.y, eyeR.y), nose.y) << name;
    EXPECT_LT(nose.y, mouth.y) << name;
    int32_t mouthBottom = 0;
    for (int i = 75; i < 95; ++i) mouthBottom = std::max(mouthBottom, a.pt[i].y);
    EXPECT_GT(a.pt[9].y, mouthBottom) << name;
    // Left before right; the contour around the eyes, the nose and the mouth.
    EXPECT_LT(browL.x, browR.x) << name;
    EXPECT_LT(eyeL.x, eyeR.x) << name;
    EXPECT_LT(a.pt[39].x, a.pt[45].x) << name;
    EXPECT_LT(a.pt[51].x, a.pt[57].x) << name;
    EXPECT_LT(a.pt[75].x, a.pt[81].x) << name;
    // The contour around: its upper parts outside the eyes, its lower part below the mouth corners.
    int32_t eyeMin = 1 << 30, eyeMax = -(1 << 30);
    for (int i = 39; i < 63; ++i) eyeMin = std::min(eyeMin, a.pt[i].x), eyeMax = std::max(eyeMax, a.pt[i].x);
    for (int i = 0; i <= 4; ++i) EXPECT_LT(a.pt[i].x, eyeMin) << name << " contour point " << i;
    for (int i = 14; i <= 18; ++i) EXPECT_GT(a.pt[i].x, eyeMax) << name << " contour point " << i;
    // (Only where the labels have the point clearly lower: on the turned smile the labelled point 13
    // lies 0.8 px below the labelled left corner.)
    const fd::Points95 &truth = label.faces[0].points;
    for (int i = 5; i <= 13; ++i)
      if (truth[size_t(i)].y >= std::max(truth[75].y, truth[81].y) + 2)
        EXPECT_GT(a.pt[i].y, std::max(a.pt[75].y, a.pt[81].y)) << name << " contour point " << i;
    // Each contour half runs down to the chin.
    for (int i = 1; i <= 9; ++i) EXPECT_GE(a.pt[i].y, a.pt[i - 1].y) << name << " contour point " << i;
    for (int i = 10; i <= 18; ++i) EXPECT_LE(a.pt[i].y, a.pt[i - 1].y) << name << " contour point " << i;
  }
}

TEST(FaPortraits, EveryStageReturnsItsBlocksToThePool) {
  const fd::PhotoLabel label = Label("grace_hopper");
  const Photo photo = Load(label.image);
  const Rect r = LabelRect(label.faces[0]);
  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  std::vector<uint8_t> pixels(FA_PROTOCOL_POOL_BYTES);
  EngineImage src{};
  src.format = 0x501, src.width = photo.w, src.height = photo.h;
  src.planes[0] = const_cast<uint8_t *>(photo.yuyv.data());
  src.pitches[0] = 2 * photo.w;
  FaWorkImage work{};
  work.data = pixels.data();
  FaFaceBox box;
  FaOrientation o;
  FaCrop crop;
  ASSERT_EQ(FA_PrepareFace(pool.handle, &src, &work, 1, r.x, r.y, r.w, r.h, &box, &o, &crop), 0);
  EXPECT_EQ(pool.InUse(), 0u);
  FeaturePoints95 points{};
  for (int stage = 1; stage <= 4; ++stage) {
    FaModel *m = stage == 1   ? FA_CreateStage1Model(pool.handle, Config().data(), Config().size())
                 : stage == 2 ? FA_CreateStage2Model(pool.handle, Config().data(), Config().size())
                 : stage == 3 ? FA_CreateStage3Model(pool.handle, Config().data(), Config().size())
                              : FA_CreateStage4Model(pool.handle, Config().data(), Config().size());
    ASSERT_NE(m, nullptr);
    const size_t modelBytes = pool.InUse();
    int32_t rc;
    if (stage == 1) rc = FA_RunStage1(m, pool.handle, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
    else if (stage == 2) rc = FA_RunStage2(m, pool.handle, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
    else if (stage == 3) rc = FA_RunStage3(m, pool.handle, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
    else rc = FA_RunStage4(m, pool.handle, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1, &o, &crop);
    EXPECT_EQ(rc, 0) << stage;
    EXPECT_EQ(pool.InUse(), modelBytes) << "stage " << stage << " kept blocks after its run";
    EXPECT_EQ(m->grey, nullptr);
    if (stage == 1) FA_ReleaseStage1Model(&m, pool.handle);
    else if (stage == 2) FA_ReleaseStage2Model(&m, pool.handle);
    else if (stage == 3) FA_ReleaseStage3Model(&m, pool.handle);
    else FA_ReleaseStage4Model(&m, pool.handle);
    EXPECT_EQ(pool.InUse(), 0u) << stage;
    EXPECT_EQ(pool.UsedChunks(), 0) << stage;
  }
  // The same points as the protocol gives.
  FeaturePoints95 protocol;
  ASSERT_EQ(FA_AlignFacePoints(photo.yuyv.data(), photo.w, photo.h, r.x, r.y, r.w, r.h, 1, Config().data(),
                               Config().size(), &protocol, nullptr),
            0);
  EXPECT_EQ(std::memcmp(&protocol, &points, sizeof points), 0);
}

TEST(FaPortraits, BlocksKeptByAThreadGiveThePointsOfFreshOnes) {
  struct Face {
    Photo photo;
    Rect r;
    FeaturePoints95 fresh{};
  };
  std::vector<Face> faces;
  for (const char *name : kPortraits) {
    const fd::PhotoLabel label = Label(name);
    ASSERT_FALSE(label.faces.empty()) << name;
    faces.push_back({Load(label.image), LabelRect(label.faces[0]), {}});
  }
  const auto align = [&](const Face &f, FeaturePoints95 *out) {
    return FA_AlignFacePoints(f.photo.yuyv.data(), f.photo.w, f.photo.h, f.r.x, f.r.y, f.r.w, f.r.h, 1,
                              Config().data(), Config().size(), out, nullptr);
  };
  // Each face the first on a thread of its own: blocks made for it.
  for (Face &f : faces) {
    int32_t rc = -1;
    std::thread([&] { rc = align(f, &f.fresh); }).join();
    ASSERT_EQ(rc, 0);
  }
  // Each face after the others on one thread, and on two threads at once in opposite orders:
  // the blocks hold the bytes of earlier faces, or are another thread's.
  const auto run = [&](bool reverse, int *mismatches) {
    for (int round = 0; round < 3; ++round)
      for (size_t k = 0; k < faces.size(); ++k) {
        const Face &f = faces[reverse ? faces.size() - 1 - k : k];
        FeaturePoints95 p;
        if (align(f, &p) != 0 || std::memcmp(&p, &f.fresh, sizeof p) != 0) ++*mismatches;
      }
  };
  int alone = 0, first = 0, second = 0;
  run(false, &alone);
  EXPECT_EQ(alone, 0);
  std::thread a([&] { run(false, &first); }), b([&] { run(true, &second); });
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

TEST(FaPortraits, ModeTwoOnAQuarterTurnedPhotoGivesTheTurnedPoints) {
  // The astronaut doubled (1024 x 1024, the face about 190 pixels wide) so that a 200-pixel box
  // crops 400 pixels and the working image samples every photo pixel once.
  const Photo small = Load("astronaut.png");
  const int32_t W = 2 * small.w, H = 2 * small.h;
  std::vector<uint8_t> big(size_t(W) * H * 3), turned(size_t(W) * H * 3);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) std::memcpy(&big[(size_t(y) * W + x) * 3], &small.rgb[(size_t(y / 2) * small.w + x / 2) * 3], 3);
  // Turned so that the face's top points left: turned (x, y) shows upright (W - 1 - y, x).
  for (int32_t y = 0; y < W; ++y)
    for (int32_t x = 0; x < H; ++x) std::memcpy(&turned[(size_t(y) * H + x) * 3], &big[(size_t(x) * W + (W - 1 - y)) * 3], 3);
  const Photo upright = FromRgb(W, H, big), sideways = FromRgb(H, W, turned);
  // The box centred on the labelled face, with even corners.
  const fd::PhotoLabel label = Label("astronaut");
  const auto &box = label.faces[0].box;
  const int32_t w = 200;
  const int32_t x = (int32_t(box[0] + box[2]) - w / 2) & ~1, y = (int32_t(box[1] + box[3]) - w / 2) & ~1;
  FeaturePoints95 up, side;
  ASSERT_EQ(FA_AlignFacePoints(upright.yuyv.data(), W, H, x, y, w, w, 1, Config().data(), Config().size(), &up, nullptr), 0);
  // The same face in the turned photo: columns y.., rows from W - 1 - w - x (the crop whose
  // quarter turn samples the upright crop's pixels).
  ASSERT_EQ(FA_AlignFacePoints(sideways.yuyv.data(), H, W, y, W - 1 - w - x, w, w, 2, Config().data(), Config().size(),
                               &side, nullptr),
            0);
  int32_t worst = 0;
  for (int i = 0; i < 95; ++i) {
    const int32_t tx = up.pt[i].y, ty = W - 1 - up.pt[i].x;  // the upright point in the turned photo
    const int32_t d = std::max(std::abs(side.pt[i].x - tx), std::abs(side.pt[i].y - ty));
    worst = std::max(worst, d);
    EXPECT_LE(d, 2) << "point " << i << ": (" << side.pt[i].x << ", " << side.pt[i].y << ") against (" << tx << ", "
                    << ty << ")";
  }
  std::printf("mode 2 on the turned photo: largest difference %d px\n", worst);
}

TEST(FaPortraits, MeanDistanceToTheTeacherPoints) {
  // Printed, not bounded: the figures depend on which families are trained (tools/train
  // measures them on the test split).
  std::printf("alignment tables: %s (trained families %u of 63)\n",
              FA_TablesTrained() ? "trained" : kFaTrainedParts ? "partly trained" : "UNTRAINED placeholders",
              unsigned(kFaTrainedParts));
  static const struct {
    const char *name;
    int first, count;
  } kGroups[] = {{"contour", 0, 19}, {"brows", 19, 20}, {"eyes", 39, 24}, {"nose", 63, 12}, {"lips", 75, 20}};
  for (const char *name : kPortraits) {
    const fd::PhotoLabel label = Label(name);
    const Photo photo = Load(label.image);
    const fd::FaceLabel &f = label.faces[0];
    const Rect boxes[2] = {LabelRect(f), {LabelRect(f).x, LabelRect(f).y, std::min(LabelRect(f).w, LabelRect(f).h),
                                          std::min(LabelRect(f).w, LabelRect(f).h)}};
    // Inter-ocular distance: between the centres of the two labelled 12-point eyes.
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int i = 0; i < 12; ++i) {
      lx += f.points[size_t(39 + i)].x, ly += f.points[size_t(39 + i)].y;
      rx += f.points[size_t(51 + i)].x, ry += f.points[size_t(51 + i)].y;
    }
    const double iod = std::hypot(rx / 12 - lx / 12, ry / 12 - ly / 12);
    ASSERT_GT(iod, 10.0);
    for (int b = 0; b < 2; ++b) {
      FeaturePoints95 p;
      ASSERT_EQ(FA_AlignFacePoints(photo.yuyv.data(), photo.w, photo.h, boxes[b].x, boxes[b].y, boxes[b].w, boxes[b].h,
                                   1, Config().data(), Config().size(), &p, nullptr),
                0);
      auto err = [&](int i) { return std::hypot(p.pt[i].x - f.points[size_t(i)].x, p.pt[i].y - f.points[size_t(i)].y) / iod; };
      double all = 0;
      for (int i = 0; i < 95; ++i) all += err(i);
      std::printf("%-13s %s box: mean distance %.3f IOD (IOD %.1f px);", name, b ? "square" : "label ", all / 95, iod);
      for (const auto &g : kGroups) {
        double s = 0;
        for (int i = g.first; i < g.first + g.count; ++i) s += err(i);
        std::printf(" %s %.3f", g.name, s / g.count);
      }
      std::printf("\n");
      EXPECT_LT(all / 95, 1.0) << name;  // only a gross-failure guard
    }
  }
}

// The fit evidence leaves the points as the protocol gives them; it is the mean of its five
// groups (19 contour, 20 brow, 24 eye, 12 nose and 20 mouth points); and a shape the classifiers
// take for the face scores more than one run from a box moved half a side off the face.
TEST(FaPortraits, FitEvidenceOfTheFaceAndOfABoxOffIt) {
  for (const char *name : kPortraits) {
    const fd::PhotoLabel label = Label(name);
    ASSERT_FALSE(label.faces.empty()) << name;
    const Photo photo = Load(label.image);
    const Rect r = LabelRect(label.faces[0]);
    FeaturePoints95 plain, with;
    FaFitEvidence on{}, off{};
    ASSERT_EQ(FA_AlignFacePoints(photo.yuyv.data(), photo.w, photo.h, r.x, r.y, r.w, r.h, 1, Config().data(),
                                 Config().size(), &plain, nullptr),
              0);
    ASSERT_EQ(FA_AlignFacePointsWithEvidence(photo.yuyv.data(), photo.w, photo.h, r.x, r.y, r.w, r.h, 1,
                                             Config().data(), Config().size(), &with, nullptr, &on),
              0);
    EXPECT_EQ(std::memcmp(&plain, &with, sizeof plain), 0) << name;
    const double groups = (19.0 * on.contour + 20.0 * on.brows + 24.0 * on.eyes + 12.0 * on.nose + 20.0 * on.mouth) / 95;
    EXPECT_NEAR(on.all, groups, 1.0) << name;
    EXPECT_GT(on.all, 0) << name;
    const int32_t dx = r.x + r.w / 2 + r.w <= photo.w ? r.w / 2 : -r.w / 2;
    if (FA_AlignFacePointsWithEvidence(photo.yuyv.data(), photo.w, photo.h, r.x + dx, r.y - r.h / 2 > 0 ? r.y - r.h / 2 : 0,
                                       r.w, r.h, 1, Config().data(), Config().size(), &with, nullptr, &off) == 0)
      EXPECT_LT(off.all, on.all) << name;
  }
}
