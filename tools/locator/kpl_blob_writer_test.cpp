// Locator cascades: the stored shapes of the placeholders, writer and loader round trips, the
// loader's refusals, window evaluation against a slow integer transcription on a real photo,
// and a cascade written to answer a small checker found where it was planted in a real photo
// and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imageio.h"
#include "kpl_blob_writer.h"
#include "kpl_eye.h"
#include "kpl_haar.h"
#include "kpl_models.h"

namespace {

using kplblob::HaarCascade;
using kplblob::HaarClassifier;
using kplblob::HaarStage;

// Gives a test its own memory manager over one block, 32 MiB by default, so that bytes_in_use read
// at the end counts just what that test left allocated. The block is declared before the handle
// because the handle's initialiser takes its data pointer, and members are built in declaration
// order.
struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit Pool(size_t bytes = 32u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

// An 8-bit image stored row after row without padding, so pixel (x, y) is px[y * w + x] and the
// row step handed over is w. at() checks no bounds. header() lends px's buffer, so the image must
// outlive the header and px must not be resized while one is in use.
struct Grey {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * w + x]; }
  KplImage header() { return KplImage{kKplImageMarker, w, h, kKplDepth8U, 1, w, px.data()}; }
};

// Loads the test photo as grey. The weights 77, 150 and 29 add up to 256, so the shift by 8 keeps
// white at 255, and pure red gives 77 * 255 >> 8 = 76. The read is checked by EXPECT because an
// ASSERT cannot stand in a function that returns a value.
Grey Portrait() {
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  EXPECT_TRUE(img.ok());
  Grey g{int32_t(img.value.width()), int32_t(img.value.height()), {}};
  g.px.resize(size_t(g.w) * g.h);
  for (int32_t y = 0; y < g.h; ++y)
    for (int32_t x = 0; x < g.w; ++x) {
      const uint8_t *p = img.value.row(uint32_t(y)) + 3 * x;
      g.px[size_t(y) * g.w + x] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
  return g;
}

// The sizes follow from the layout: 7 header bytes, 12 a stage, 24 a classifier and 5 a rectangle.
// The nose has 7 + 7 * 12 + 270 * 34 + 34 * 39 = 10,597. The eye model has 16 + 8 * 52 + 285 * 208
// and 4 more for the third rectangle of each of 7 kind 5 features, 59,740 in all.
TEST(KplBlobs, PlaceholdersHaveTheStoredShapes) {
  const auto nose = kplblob::WriteHaar(kplblob::UntrainedNose());
  const auto mouth = kplblob::WriteHaar(kplblob::UntrainedMouth());
  const auto eye = kplblob::WriteEye(kplblob::UntrainedEye());
  EXPECT_EQ(nose.size(), 10597u);
  EXPECT_EQ(mouth.size(), 8819u);
  EXPECT_EQ(eye.size(), 59740u);
  const auto face = kplblob::WriteHaar(kplblob::UntrainedFace());
  EXPECT_EQ(face.size(), 19824u);
  EXPECT_EQ(kplblob::ValidateHaar(face), "");
  // The blob stores this number low byte first, so copying its four bytes straight into an integer
  // gives the value on a little-endian machine. Here 156 + 24 * 12 + 144 * 567 + 4 = 82,096.
  uint32_t faceParsed;
  std::memcpy(&faceParsed, face.data(), 4);
  EXPECT_EQ(faceParsed, 82096u);
  EXPECT_EQ(kplblob::ValidateHaar(nose), "");
  EXPECT_EQ(kplblob::ValidateHaar(mouth), "");
  EXPECT_EQ(kplblob::ValidateEye(eye), "");
  // The parsed sizes the blobs state.
  uint32_t parsed;
  std::memcpy(&parsed, nose.data(), 4);
  EXPECT_EQ(parsed, 44104u);
  std::memcpy(&parsed, mouth.data(), 4);
  EXPECT_EQ(parsed, 36208u);
  // The program embeds the trained models committed beside the locator.
  EXPECT_TRUE(kKplModelsTrained);
  EXPECT_TRUE(kKplNoseCascadeTrained);
  EXPECT_TRUE(kKplMouthCascadeTrained);
  EXPECT_TRUE(kKplFaceCascadeTrained);
  EXPECT_TRUE(kKplEyeModelTrained);
  // A file that cannot be opened yields an empty vector, which both validators refuse as too short
  // a header, so an absent model shows up as a failed validation further down.
  auto committed = [](const char *name) {
    std::ifstream in(std::string(KPL_MODELS_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const std::vector<uint8_t> trainedEye = committed("eye.bin"), trainedMouth = committed("mouth.bin");
  const std::vector<uint8_t> trainedNose = committed("nose.bin"), trainedFace = committed("face.bin");
  EXPECT_EQ(kplblob::ValidateHaar(trainedFace), "");
  // The sizes must agree before the bytes are compared, since memcmp would otherwise read past the
  // end of the shorter array. That is why this check stops the test while the comparison after it
  // does not.
  ASSERT_EQ(kKplFaceCascadeBytes, trainedFace.size());
  EXPECT_EQ(std::memcmp(kKplFaceCascade, trainedFace.data(), trainedFace.size()), 0);
  // Bytes 5 and 6 follow the four-byte parsed size and the stage count in byte 4.
  EXPECT_EQ(trainedFace[5], 20);  // a 20 x 20 window
  EXPECT_EQ(trainedFace[6], 20);
  EXPECT_EQ(kplblob::ValidateEye(trainedEye), "");
  EXPECT_EQ(kplblob::ValidateHaar(trainedMouth), "");
  EXPECT_EQ(kplblob::ValidateHaar(trainedNose), "");
  ASSERT_EQ(kKplEyeModelBytes, trainedEye.size());
  EXPECT_EQ(std::memcmp(kKplEyeModel, trainedEye.data(), trainedEye.size()), 0);
  ASSERT_EQ(kKplNoseCascadeBytes, trainedNose.size());
  EXPECT_EQ(std::memcmp(kKplNoseCascade, trainedNose.data(), trainedNose.size()), 0);
  ASSERT_EQ(kKplMouthCascadeBytes, trainedMouth.size());
  EXPECT_EQ(std::memcmp(kKplMouthCascade, trainedMouth.data(), trainedMouth.size()), 0);
  // The trained cascades load with every stage (three or more, so that the scan records hits).
  {
    // This pool has a scope of its own, so its count must return to zero for the trained cascades
    // alone, apart from the placeholders loaded below.
    Pool pool;
    for (const std::vector<uint8_t> *blob : {&trainedMouth, &trainedNose, &trainedFace}) {
      KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob->data(), blob->size());
      ASSERT_NE(cascade, nullptr);
      EXPECT_GE(cascade->stageCount, 3);
      EXPECT_EQ(cascade->stageCount, int32_t((*blob)[4]));
      kpl_haarRelease(&cascade, pool.handle);
    }
    EXPECT_EQ(pool.InUse(), 0u);
  }
  // Both Haar cascades load with their stages; feature counts by rectangles.
  Pool pool;
  // The expected shapes, written out independently of the writer's tables. The nose stages add up
  // to 304 = 270 + 34 classifiers and the mouth stages to 249 = 199 + 50.
  const struct {
    const std::vector<uint8_t> *blob;
    std::vector<int32_t> perStage;
    int32_t two, three;
  } cases[] = {{&nose, {6, 15, 32, 51, 68, 54, 78}, 270, 34}, {&mouth, {7, 10, 16, 22, 28, 38, 54, 74}, 199, 50}};
  for (const auto &c : cases) {
    KplHaarCascade *cascade = kpl_haarLoad(pool.handle, c.blob->data(), c.blob->size());
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->windowWidth, 18);
    EXPECT_EQ(cascade->windowHeight, 13);
    ASSERT_EQ(cascade->stageCount, int32_t(c.perStage.size()));
    int32_t two = 0, three = 0;
    for (size_t s = 0; s < c.perStage.size(); ++s) {
      EXPECT_EQ(cascade->stages[s].count, c.perStage[s]);
      // A width of 0 in the third rectangle marks a feature of two, since a stored rectangle is at
      // least 1 wide. The conditional picks which counter the increment applies to.
      for (int32_t k = 0; k < cascade->stages[s].count; ++k)
        (cascade->stages[s].stumps[k].feature->rect[2].width ? three : two)++;
    }
    EXPECT_EQ(two, c.two);
    EXPECT_EQ(three, c.three);
    kpl_haarRelease(&cascade, pool.handle);
    EXPECT_EQ(cascade, nullptr);
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

// A small cascade whose fields differ enough to show a swapped or wrongly widened one: negative
// and positive leaves, a left value of -1, a tilted classifier and a negative stage threshold
// (-0.75 in units of 2^40). Stage 0 has rectangle pairs alone and stage 1 one feature of three.
// Written out it takes 7 + 2 * 12 + 2 * 34 + 39 = 138 bytes and states a parsed size of 640.
HaarCascade HandBuilt() {
  HaarCascade c;
  HaarStage s0;
  s0.threshold = -(int64_t(3) << 38);
  HaarClassifier a;
  a.below = 794707623936, a.above = -762323861504, a.threshold = -182639776, a.left = -1, a.right = 5;
  a.rects = {{-1, 2, 0, 4, 12}, {3, 2, 4, 4, 4}};
  HaarClassifier b;
  b.below = -5, b.above = 7, b.threshold = 1 << 28, b.tilted = 1;
  b.rects = {{-1, 0, 0, 18, 13}, {2, 6, 0, 6, 13}};
  s0.classifiers = {a, b};
  HaarStage s1;
  s1.threshold = 12345;
  HaarClassifier d;
  d.below = 1, d.above = 2, d.threshold = -7;
  d.rects = {{-1, 1, 1, 9, 9}, {3, 4, 1, 3, 9}, {3, 1, 4, 9, 3}};
  s1.classifiers = {d};
  c.stages = {s0, s1};
  return c;
}

// First checks that each stored field arrives in the loaded cascade, then damages copies of the
// same blob one way at a time. The loader and the validator must both refuse each damaged copy,
// which keeps their rules in step.
TEST(KplBlobs, HaarRoundTripAndRefusals) {
  Pool pool;
  const auto blob = kplblob::WriteHaar(HandBuilt());
  ASSERT_EQ(kplblob::ValidateHaar(blob), "");
  KplHaarCascade *c = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tag, 156);
  EXPECT_EQ(c->one, 1);
  EXPECT_EQ(c->zero, 0);
  // No scale has been bound yet, so the loaded cascade starts at scale 1.0 with the scaled width
  // equal to the stored 18.
  EXPECT_EQ(c->scale, 1.0);
  EXPECT_EQ(c->scaledWidth, 18);
  EXPECT_EQ(c->stages[0].threshold, -(int64_t(3) << 38));
  // The flag is set for a stage whose features all have two rectangles. Stage 1 holds a feature of
  // three and must have it clear, or its third rectangle would go unread in the sum.
  EXPECT_EQ(c->stages[0].twoRects, 1);
  EXPECT_EQ(c->stages[1].twoRects, 0);
  const KplHaarStump &a = c->stages[0].stumps[0];
  EXPECT_EQ(a.nodes, 1);
  EXPECT_EQ(a.leaves[0], 794707623936);
  EXPECT_EQ(a.leaves[1], -762323861504);
  EXPECT_EQ(*a.threshold, -182639776);
  EXPECT_EQ(*a.left, -1);  // sign-extended
  EXPECT_EQ(*a.right, 5);
  EXPECT_EQ(a.feature->rect[0].weight, -1);
  EXPECT_EQ(a.feature->rect[1].x, 2);
  EXPECT_EQ(a.feature->rect[1].y, 4);
  EXPECT_EQ(a.feature->rect[1].weight, 3);
  EXPECT_EQ(a.feature->rect[2].width, 0);
  EXPECT_EQ(c->stages[0].stumps[1].feature->tilted, 1u);
  EXPECT_EQ(c->stages[1].stumps[0].feature->rect[2].height, 3);
  // Release refuses a block whose tag is not 156, and then frees it once the tag is back.
  c->tag = 155;
  // The old pointer is kept because a successful release sets the caller's pointer to null. An
  // unchanged pointer is therefore the sign that the release was refused.
  KplHaarCascade *keep = c;
  kpl_haarRelease(&c, pool.handle);
  EXPECT_EQ(c, keep);
  c->tag = 156;
  kpl_haarRelease(&c, pool.handle);
  // The pointer is null by now, so this second call checks that releasing twice through the same
  // variable does no harm.
  kpl_haarRelease(&c, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);

  struct Bad {
    const char *name;
    std::vector<uint8_t> blob;
  } bad[] = {{"parsed size below 156", blob}, {"parsed size too small", blob}, {"cut short", blob},
             {"four rectangles", blob}};
  // The validator's lower bound is 156 + 2 * 20 + 3 * 144 = 628, so 627 is the largest value it
  // must refuse. The bound counts 20 bytes a stage where the writer states 24 and 4 more at the
  // end, hence the 640 of the undamaged blob.
  const uint32_t small = 155, tooSmall = 156 + 2 * 20 + 3 * 144 - 1;
  std::memcpy(bad[0].blob.data(), &small, 4);
  std::memcpy(bad[1].blob.data(), &tooSmall, 4);
  // The byte lost is the height of the last rectangle. The validator's reader returns 0 for it, so
  // the refusal comes from the rectangle rule, before the check for a blob cut short is reached.
  bad[2].blob.pop_back();
  // The first classifier's rectangle count sits after 7 header, 12 stage and 23 classifier bytes.
  bad[3].blob[7 + 12 + 23] = 4;
  for (const Bad &b : bad) {
    EXPECT_EQ(kpl_haarLoad(pool.handle, b.blob.data(), b.blob.size()), nullptr) << b.name;
    EXPECT_NE(kplblob::ValidateHaar(b.blob), "") << b.name;
  }
  EXPECT_EQ(kpl_haarLoad(pool.handle, nullptr, 100), nullptr);
  // Too small a pool: none.
  std::vector<uint8_t> tiny(256);
  // The cascade states 640 parsed bytes and this pool has 256 in all, bookkeeping included. The
  // vector stays alive through the call because the manager works inside it.
  EXPECT_EQ(kpl_haarLoad(MMemMgrCreate(tiny.data(), tiny.size()), blob.data(), blob.size()), nullptr);
  // The validator's own refusals.
  HaarCascade w = HandBuilt();
  // The first rectangle must weigh -1. A weight of 2, valid for the others, is refused in this
  // place.
  w.stages[0].classifiers[0].rects[0].weight = 2;
  EXPECT_NE(kplblob::ValidateHaar(kplblob::WriteHaar(w)), "");
  w = HandBuilt();
  // This rectangle is 3 wide, so moving it to x = 16 puts its right edge at 19, one past the
  // 18-pixel window.
  w.stages[1].classifiers[0].rects[1].x = 16;
  EXPECT_NE(kplblob::ValidateHaar(kplblob::WriteHaar(w)), "");
  EXPECT_EQ(pool.InUse(), 0u);
}

// Compares the integer root with a reference on chosen edges, mostly squares and their neighbours,
// and on 100,000 values from a fixed seed, so a failure can be repeated.
TEST(KplHaar, IntegerSquareRoot) {
  std::mt19937_64 rng(5);
  const uint64_t edges[] = {0, 1, 2, 3, 4, 8, 9, 15, 16, 255, 256, 65535, 65536, (1ull << 32) - 1, 1ull << 32,
                            (1ull << 62) - 1, 4611686014132420609ull /* (2^31 - 1)^2 */};
  auto check = [](uint64_t v) {
    // The double root is only a first guess: a double holds 53 bits, so for large values it can
    // land beside the true floor. The two loops below step it to the r for which r * r <= v < (r +
    // 1) * (r + 1).
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    // The function takes the value as two 32-bit halves, the low one first.
    ASSERT_EQ(kpl_isqrt64(uint32_t(v), uint32_t(v >> 32)), r) << v;
  };
  for (uint64_t v : edges) check(v);
  // Shifting by 2 to 61 bits spreads the values over all magnitudes, from below 2^62 down to below
  // 8. Staying under 2^62 also keeps (r + 1) squared within 64 bits in the reference.
  for (int i = 0; i < 100000; ++i) check(rng() >> (2 + i % 60));
}

// Integral images of a grey image for the cascade.
struct Integrals {
  // The tables have one column and one row more than the image, so that a block's sum is a
  // difference of four entries even at the top and left edges. The two headers point into these
  // vectors, which must therefore stay in place as long as a cascade is bound to them. sq takes
  // its size from sum and so has to be declared after it.
  std::vector<int32_t> sum, sq;
  KplImage s{}, q{};
  explicit Integrals(Grey &g) : sum(size_t(g.w + 1) * (g.h + 1)), sq(sum.size()) {
    s = KplImage{kKplImageMarker, g.w + 1, g.h + 1, kKplDepth32S, 1, 4 * (g.w + 1), reinterpret_cast<uint8_t *>(sum.data())};
    q = KplImage{kKplImageMarker, g.w + 1, g.h + 1, kKplDepth32S, 1, 4 * (g.w + 1), reinterpret_cast<uint8_t *>(sq.data())};
    KplImage img = g.header();
    kpl_integral(&img, &s, &q);
  }
};

// The evaluation of one window by its steps, straight from the pixels.
int32_t RunRef(const HaarCascade &c, const Grey &g, double s, int32_t x, int32_t y, int32_t first) {
  // The result is 1 when all stages from `first` on pass and minus the failing stage's index
  // otherwise, so a failure at stage 0 gives 0. A flat window gives -1, the same number as a
  // failure at stage 1.
  const int32_t w = c.windowWidth, h = c.windowHeight;
  // Brightness is measured on the window less a border of one cell, all scaled and rounded. At
  // scale 1.0 that is 16 x 11 at offset 1, an area of 176; at 1.3 it is 21 x 14, still at offset
  // 1.
  const int32_t o = int32_t(s + 0.5), iw = int32_t((w - 2) * s + 0.5), ih = int32_t((h - 2) * s + 0.5);
  const int64_t A = int64_t(iw) * ih;
  int64_t vs = 0, vq = 0;
  for (int32_t yy = y + o; yy < y + o + ih; ++yy)
    for (int32_t xx = x + o; xx < x + o + iw; ++xx) vs += g.at(xx, yy), vq += int64_t(g.at(xx, yy)) * g.at(xx, yy);
  // This is the variance times the squared area, an exact integer that is never negative. As 1 *
  // 65536 already exceeds 10000, the test on the next line turns away exactly the windows where it
  // is 0, and so also keeps the normaliser from being zero for the reason of flatness.
  const int64_t t = vq * A - vs * vs;
  if (t * 65536 < 10000) return -1;
  const uint64_t v = uint64_t(t) * 65536;
  uint64_t n = uint64_t(std::sqrt(double(v)));
  while (n * n > v) --n;
  while ((n + 1) * (n + 1) <= v) ++n;
  // n is 256 times the root of t, so norm comes to the standard deviation times 2^20, rounded
  // down. A deviation of 50 gives about 52,428,800.
  const int64_t norm = int64_t(n) * 4096 / A;
  // The factor is 2^62, so Q is the reciprocal of the area with 62 fraction bits. It is formed in
  // double and then truncated, and that order decides its low bits.
  const int64_t Q = int64_t((1.0 / double(A)) * 4611686018427387904.0);
  // The scale is cut to 1/1024 steps before any rectangle is scaled. At 1.3 it is 1331, and a
  // width of 8 becomes (8 * 1331 + 512) / 1024 = 10.
  const int32_t sc = int32_t(s * 1024);
  auto scaled = [&](int v) { return (v * sc + 512) / 1024; };
  // When `first` is at or past the last stage the loop does not run and the window passes.
  for (size_t st = size_t(first); st < c.stages.size(); ++st) {
    bool two = true;
    for (const HaarClassifier &k : c.stages[st].classifiers) two = two && k.rects.size() == 2;
    int64_t sum = 0;
    for (const HaarClassifier &k : c.stages[st].classifiers) {
      int64_t weights[3] = {}, S = 0, rectSum[3] = {};
      for (size_t i = 0; i < k.rects.size(); ++i) {
        const int32_t rx = scaled(k.rects[i].x), ry = scaled(k.rects[i].y);
        const int32_t rw = scaled(k.rects[i].width), rh = scaled(k.rects[i].height);
        for (int32_t yy = y + ry; yy < y + ry + rh; ++yy)
          for (int32_t xx = x + rx; xx < x + rx + rw; ++xx) rectSum[i] += g.at(xx, yy);
        if (i > 0) {
          const uint64_t m = k.rects[i].weight == 2 ? 2 : 3;
          // Brings the weight to m * 2^20 / A, rounded. For m = 2 and A = 176 this is (12201611 +
          // 512) / 1024 = 11916.
          weights[i] = int64_t(((m * uint64_t(Q)) >> 32) + 512) / 1024;
          S += int64_t(rw) * rh * weights[i];
        } else {
          weights[0] = rw * rh;  // a0 for now
        }
      }
      const int64_t a0 = weights[0];
      // The stored weight of the first rectangle is not used. It is derived so that the weighted
      // areas cancel and even brightness gives nearly 0, whatever the rounding did to the sizes.
      // With two 8 x 8 rectangles at scale 1.0, S = 64 * 11916 = 762,624 and the weight is (32 -
      // 762624) / 64 = -11915. The guard avoids dividing by an empty rectangle.
      weights[0] = a0 ? (a0 / 2 - S) / a0 : 0;
      // The sum is kept in unsigned 32 bits so that it wraps in a defined way, and is read as
      // signed only when compared with the limit.
      uint32_t f = uint32_t(rectSum[0] * weights[0]) + uint32_t(rectSum[1] * weights[1]);
      if (!two && k.rects.size() == 3) f += uint32_t(rectSum[2] * weights[2]);
      // With thresholds in units of 2^31, doubling and taking the upper 32 bits gives threshold
      // times norm. A threshold of 0.25 and a norm of 52,428,800 give a limit of 13,107,200.
      const int64_t prod = int64_t(k.threshold) * norm * 2;
      const int32_t T = int32_t(prod >> 32);
      sum += int32_t(f) < T ? k.below : k.above;
    }
    // The margin is about 0.0001 in the 2^40 scale of the leaves, so a sum equal to the threshold
    // alone still fails.
    if (sum < c.stages[st].threshold + 109951163) return -int32_t(st);
  }
  return 1;
}

// Random cascades go through the writer and the loader, are bound at four scales, and must then
// give the same result as RunRef for a grid of windows. Results are compared exactly, so a change
// of one rounding step can show.
TEST(KplHaar, WindowsAgainstTheirSteps) {
  Grey g = Portrait();
  Integrals in(g);
  std::mt19937 rng(17);
  Pool pool;
  for (int trial = 0; trial < 12; ++trial) {
    HaarCascade c;
    // The ranges keep each rectangle inside the 18 x 13 window: 9 + 8 = 17 across and 6 + 6 = 12
    // down.
    std::uniform_int_distribution<int> px(0, 9), py(0, 6), pw(1, 8), ph(1, 6);
    std::uniform_int_distribution<int64_t> leaf(-(int64_t(1) << 40), int64_t(1) << 40);
    std::uniform_int_distribution<int32_t> thr(-(1 << 30), 1 << 30);
    for (int s = 0; s < 4; ++s) {
      HaarStage st;
      // A quarter of the leaves' range keeps the stage thresholds among the sums the stages can
      // reach, so that windows both pass and fail.
      st.threshold = leaf(rng) / 4;
      for (int k = 0; k < 3 + s; ++k) {
        HaarClassifier cl;
        cl.below = leaf(rng), cl.above = leaf(rng), cl.threshold = thr(rng) / 8;
        // Three neighbouring values of k include one that gives three rectangles, and a stage has
        // at least three classifiers, so each stage mixes both sorts.
        const int n = (trial + k + s) % 3 == 0 ? 3 : 2;
        // The braced values are drawn from left to right as the language requires, which keeps the
        // cascades the same from run to run for the fixed seed.
        for (int i = 0; i < n; ++i)
          cl.rects.push_back({int8_t(i == 0 ? -1 : (k % 2 ? 2 : 3)), uint8_t(px(rng)), uint8_t(py(rng)), uint8_t(pw(rng)),
                              uint8_t(ph(rng))});
        st.classifiers.push_back(cl);
      }
      c.stages.push_back(st);
    }
    const auto blob = kplblob::WriteHaar(c);
    KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
    ASSERT_NE(cascade, nullptr);
    for (double s : {1.0, 1.3, 2.197, 3.7}) {
      kpl_haarSetScale(cascade, &in.s, &in.q, 0, s);
      const int32_t ww = int32_t(18 * s + 0.5), wh = int32_t(13 * s + 0.5);
      int32_t checked = 0, outcomes[6] = {};
      for (int32_t y = 0; y + wh < g.h; y += 23)
        for (int32_t x = 0; x + ww < g.w; x += 19) {
          // Alternates between a full run and one that skips stage 0, so that the starting stage
          // is tested too.
          const int32_t first = (x + y) % 2;
          const int32_t want = RunRef(c, g, s, x, y, first);
          ASSERT_EQ(kpl_haarRunAt(cascade, x, y, first), want) << "trial " << trial << " scale " << s << " at " << x << "," << y;
          // With four stages the results lie between -3 and 1, which puts the index between 1 and
          // 5.
          ++outcomes[want + 4];
          ++checked;
        }
      // Guards the comparison itself: without it an image too small for a scale would let the
      // loops pass with nothing compared.
      EXPECT_GT(checked, 100);
    }
    kpl_haarRelease(&cascade, pool.handle);
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplHaar, ScaleBindingFlatWindowsAndTheMargin) {
  Pool pool;
  HaarCascade c;
  HaarStage st;
  HaarClassifier k;
  k.below = int64_t(1) << 40, k.above = int64_t(1) << 40;  // either leaf: the sum is exactly 1.0
  k.rects = {{-1, 0, 0, 8, 8}, {2, 8, 0, 8, 8}};
  st.classifiers = {k};
  // Both leaves are 1.0, so the stage sum does not depend on the pixels and the pass is decided by
  // the threshold alone. The braces below copy this stage, so raising stage 1 afterwards leaves
  // stage 0 as it is.
  st.threshold = (int64_t(1) << 40) - 109951163;  // sum == threshold + margin: passes
  c.stages = {st, st};
  c.stages[1].threshold += 1;  // one more: fails
  const auto blob = kplblob::WriteHaar(c);
  KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  ASSERT_NE(cascade, nullptr);
  Grey g{40, 30, std::vector<uint8_t>(1200)};
  // Any pattern that varies will do; it only has to keep the window from being rejected as flat.
  for (size_t i = 0; i < g.px.size(); ++i) g.px[i] = uint8_t(i * 37 % 251);
  Integrals in(g);
  kpl_haarSetScale(cascade, &in.s, &in.q, 0, 1.0);
  EXPECT_EQ(cascade->innerArea, 176);  // 16 x 11 at offset 1
  // The table is 41 entries wide for 40 pixels. The inner block starts at row 1, column 1 and ends
  // at row 1 + 11 = 12, column 1 + 16 = 17.
  EXPECT_EQ(cascade->sumCorner[0], reinterpret_cast<const int32_t *>(in.s.data) + 41 + 1);
  EXPECT_EQ(cascade->sumCorner[3], reinterpret_cast<const int32_t *>(in.s.data) + 12 * 41 + 17);
  EXPECT_EQ(kpl_haarRunAt(cascade, 3, 4, 0), -1);  // stage 1 fails by one
  // The evaluator reads the stage count at each call, so lowering it in place shortens the
  // cascade. Without stage 1 a later result of -1 can come only from the flat window test.
  cascade->stageCount = 1;
  EXPECT_EQ(kpl_haarRunAt(cascade, 3, 4, 0), 1);
  EXPECT_EQ(kpl_haarRunAt(cascade, 3, 4, 1), 1);  // first stage at the live count: nothing runs
  // A flat window is rejected before any stage.
  Grey flat{40, 30, std::vector<uint8_t>(1200, 90)};
  Integrals fin(flat);
  kpl_haarSetScale(cascade, &fin.s, &fin.q, 0, 1.0);
  EXPECT_EQ(kpl_haarRunAt(cascade, 3, 4, 0), -1);
  EXPECT_EQ(kpl_haarRunAt(cascade, 3, 4, 1), -1);
  // Scale 0 or below binds nothing.
  kpl_haarSetScale(cascade, &in.s, &in.q, 0, 0.0);
  // The scale from the previous binding is still in place, so the refused call has changed nothing
  // here.
  EXPECT_EQ(cascade->scale, 1.0);
  kpl_haarRelease(&cascade, pool.handle);
}

// A cascade that answers an 18 x 13 checker: top-left and bottom-right quarters bright,
// the other two dark. Stages 0 and 1 ask the quarter pairs to differ in the checker's direction
// by 0.7 on the feature's normalised scale (a clean checker gives about 0.9); stage 2 asks the
// two bright and the two dark quarters to be alike; stage 3 asks each quarter's halves to be
// alike, so that only flat quarters pass (a window two pixels off a larger checker still does).
HaarCascade Checker() {
  // Each stump votes +1.0 when its condition holds and -1.0 when it does not, and a stage asks for
  // all votes. The rectangles cover rows 1 to 5 and 7 to 11, leaving out row 6, where the upper
  // and lower quarters meet.
  HaarCascade c;
  const int64_t one = int64_t(1) << 40;
  // The value is the second rectangle's brightness less the first's, divided by the window's
  // deviation. For quarters of 215 and 35 the difference is 180 and the deviation about 90, so 2 *
  // 40 * 180 / 176 / 90 is about 0.91 in size. belowPasses chooses which side of the limit earns
  // the positive vote.
  auto stump = [&](uint8_t ax, uint8_t ay, uint8_t bx, uint8_t by, uint8_t w, double limit, bool belowPasses) {
    HaarClassifier k;
    k.below = belowPasses ? one : -one, k.above = belowPasses ? -one : one;
    k.threshold = int32_t(limit * 2147483648.0);
    k.rects = {{-1, ax, ay, w, 5}, {2, bx, by, w, 5}};
    return k;
  };
  // Passes when the second rectangle is the darker one: the value is then negative and has to lie
  // below -0.7.
  auto darker = [&](uint8_t ax, uint8_t ay, uint8_t bx, uint8_t by) { return stump(ax, ay, bx, by, 8, -0.7, true); };
  // |value| below `limit`: below +limit passes, and not below -limit.
  auto alike = [&](uint8_t ax, uint8_t ay, uint8_t bx, uint8_t by, uint8_t w, double limit) {
    return std::vector<HaarClassifier>{stump(ax, ay, bx, by, w, limit, true), stump(ax, ay, bx, by, w, -limit, false)};
  };
  auto all = [&](std::vector<HaarClassifier> ks) {
    HaarStage s;
    // For n stumps the threshold is n - 0.5. One failed vote lowers the sum from n to n - 2, so
    // with two stumps the sums are 2 or at most 0 against a threshold of 1.5.
    s.threshold = int64_t(ks.size()) * one - one / 2;
    s.classifiers = std::move(ks);
    return s;
  };
  c.stages.push_back(all({darker(1, 1, 9, 1), darker(9, 7, 1, 7)}));
  c.stages.push_back(all({darker(1, 1, 1, 7), darker(9, 7, 9, 1)}));
  std::vector<HaarClassifier> s2;
  for (auto &k : alike(1, 1, 9, 7, 8, 0.3)) s2.push_back(k);
  for (auto &k : alike(9, 1, 1, 7, 8, 0.3)) s2.push_back(k);
  c.stages.push_back(all(s2));
  std::vector<HaarClassifier> s3;
  // Four quarters with two stumps each make eight votes. The left half of a quarter, 4 wide, is
  // compared with the right half starting 4 columns further on.
  for (uint8_t qx : {1, 9})
    for (uint8_t qy : {1, 7})
      for (auto &k : alike(qx, qy, uint8_t(qx + 4), qy, 4, 0.3)) s3.push_back(k);
  c.stages.push_back(all(s3));
  return c;
}

// A checker of four flat quarters, w x h, its centre at (cx, cy).
void Plant(Grey &g, int32_t cx, int32_t cy, int32_t w, int32_t h) {
  // The ranges run from the centre less half the size up to, but not including, the centre plus
  // half. A pixel is bright when it is left of and above the centre, or neither. Nothing is
  // clipped, so callers must keep the checker inside the image.
  for (int32_t y = cy - h / 2; y < cy + h / 2; ++y)
    for (int32_t x = cx - w / 2; x < cx + w / 2; ++x) g.px[size_t(y) * g.w + x] = (x < cx) == (y < cy) ? 215 : 35;
}

TEST(KplHaarDetector, PlantedCheckersFoundWherePlantedOnly) {
  Grey g = Portrait();
  // Centres and sizes: two checkers for the first scale, one for scales near 2.
  const struct {
    int32_t cx, cy, w, h, scale;
  } planted[] = {{60, 470, 26, 20, 1}, {350, 520, 26, 20, 1}, {420, 110, 50, 40, 2}};
  for (const auto &p : planted) Plant(g, p.cx, p.cy, p.w, p.h);
  const auto blob = kplblob::WriteHaar(Checker());
  Pool pool;
  KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  ASSERT_NE(cascade, nullptr);
  KplImage img = g.header();
  // Returns the index of the planted checker whose centre lies within 3 pixels, times its scale,
  // of the box's centre on both axes, or -1 when there is none. The slack covers the steps between
  // scanned positions and scales.
  auto nearOf = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int k = 0; k < 3; ++k) {
      const auto &p = planted[k];
      if (std::abs(x + w / 2 - p.cx) <= 3 * p.scale && std::abs(y + h / 2 - p.cy) <= 3 * p.scale) return k;
    }
    return -1;
  };
  KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool.handle);
  // Each mode is checked both ways: a hit away from the planted places fails inside the loop, and
  // a planted place without a hit fails after it. `real` must be 1, as the hits come from windows
  // that passed and not from a fallback.
  for (int32_t mode : {3, 2}) {
    int32_t real = 0;
    KplSeq *seq = kpl_haarScan(pool.handle, &img, nullptr, cascade, storage, 1.3, mode, &real, nullptr, nullptr, 0);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(real, 1);
    bool found[3] = {};
    for (int32_t i = 0; i < seq->total; ++i) {
      const auto *hit = static_cast<const KplHaarHit *>(kpl_seqGetElem(seq, i));
      const int k = nearOf(hit->x, hit->y, hit->width, hit->height);
      EXPECT_GE(k, 0) << "mode " << mode << " hit at " << hit->x << "," << hit->y << " size " << hit->width;
      if (k >= 0) found[k] = true;
    }
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(found[k]) << "mode " << mode << " planted " << k;
    if (const char *dir = std::getenv("KPL_HAAR_PNG"); dir && mode == 3) {
      // The photo with the planted checkers and the found boxes in red, for the eye.
      auto out = imageio::PixelBuffer::Create(uint32_t(g.w), uint32_t(g.h), imageio::PixelLayout::RGB);
      ASSERT_TRUE(out.ok());
      for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) std::memset(out.value.row(uint32_t(y)) + 3 * x, g.at(x, y), 3);
      for (int32_t i = 0; i < seq->total; ++i) {
        const auto *hit = static_cast<const KplHaarHit *>(kpl_seqGetElem(seq, i));
        for (int32_t y = hit->y; y < hit->y + hit->height; ++y)
          for (int32_t x = hit->x; x < hit->x + hit->width; ++x)
            if (y == hit->y || y == hit->y + hit->height - 1 || x == hit->x || x == hit->x + hit->width - 1) {
              uint8_t *px = out.value.row(uint32_t(y)) + 3 * x;
              px[0] = 255, px[1] = 0, px[2] = 0;
            }
      }
      EXPECT_TRUE(imageio::WritePng(std::string(dir) + "/haar_planted.png", out.value).ok());
    }
  }
  // The hit sequences live in this storage, so it is released only after the last of them has been
  // read.
  kpl_storageRelease(&storage, pool.handle);
  // The best two by neighbours, with a positive count.
  int32_t boxes[2][4] = {};
  // The boxes come back as left, top, right and bottom, so the differences below turn them into
  // the width and height that nearOf takes.
  EXPECT_EQ(kpl_haarFind(pool.handle, &img, nullptr, cascade, boxes, 3, nullptr, nullptr, 0), 2);
  for (int b = 0; b < 2; ++b)
    EXPECT_GE(nearOf(boxes[b][0], boxes[b][1], boxes[b][2] - boxes[b][0], boxes[b][3] - boxes[b][1]), 0) << b;
  // The photo alone has no checker.
  Grey plain = Portrait();
  KplImage bare = plain.header();
  EXPECT_EQ(kpl_haarFind(pool.handle, &bare, nullptr, cascade, boxes, 3, nullptr, nullptr, 0), 0);
  kpl_haarRelease(&cascade, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplHaarDetector, LoneHitsSurviveTheGrouping) {
  // Checkers exactly one window in size at even positions on a flat grey field: each gives one
  // hit at the first scale, so every class has a single member. With one or two classes, or
  // three without a pair, the neighbour threshold is 1 and every class gives a result.
  const auto blob = kplblob::WriteHaar(Checker());
  Pool pool;
  KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  ASSERT_NE(cascade, nullptr);
  // The places are far enough apart for no two hits to be grouped, so n checkers must give n
  // results with one neighbour each.
  const int32_t origins[3][2] = {{20, 20}, {80, 30}, {40, 70}};
  for (int32_t n = 1; n <= 3; ++n) {
    Grey g{140, 100, std::vector<uint8_t>(140 * 100, 128)};
    // The centre offset of 9 and 6 puts the checker's top-left pixel exactly on the origin. It is
    // 12 rows high under a window of 13, so the window's last row is plain grey.
    for (int32_t k = 0; k < n; ++k) Plant(g, origins[k][0] + 9, origins[k][1] + 6, 18, 12);
    KplImage img = g.header();
    KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool.handle);
    int32_t real = 0;
    KplSeq *seq = kpl_haarScan(pool.handle, &img, nullptr, cascade, storage, 1.3, 3, &real, nullptr, nullptr, 0);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(real, 1) << n;
    ASSERT_EQ(seq->total, n) << n;
    for (int32_t i = 0; i < seq->total; ++i) {
      const auto *hit = static_cast<const KplHaarHit *>(kpl_seqGetElem(seq, i));
      bool planted = false;
      for (int32_t k = 0; k < n; ++k) planted = planted || (hit->x == origins[k][0] && hit->y == origins[k][1]);
      EXPECT_TRUE(planted) << n << ": " << hit->x << "," << hit->y;
      EXPECT_EQ(hit->width, 18);
      EXPECT_EQ(hit->height, 13);
      EXPECT_EQ(hit->neighbours, 1);
    }
    kpl_storageRelease(&storage, pool.handle);
    int32_t boxes[2][4] = {};
    // The finder returns two boxes at most, so three checkers give 2.
    EXPECT_EQ(kpl_haarFind(pool.handle, &img, nullptr, cascade, boxes, 3, nullptr, nullptr, 0), std::min(n, 2)) << n;
  }
  kpl_haarRelease(&cascade, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplHaarDetector, FallbackSmallImagesAndTheChoice) {
  Grey g = Portrait();
  Pool pool;
  // Untrained cascades reject every window at stage 0: nothing, and no fallback.
  KplImage img = g.header();
  const auto nose = kplblob::WriteHaar(kplblob::UntrainedNose());
  KplHaarCascade *untrained = kpl_haarLoad(pool.handle, nose.data(), nose.size());
  // The sevens are a marker: when nothing is found the boxes must keep them, which shows that the
  // finder leaves the caller's array alone.
  int32_t boxes[2][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
  Grey crop{90, 70, {}};
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < 90; ++x) crop.px.push_back(g.at(200 + x, 250 + y));
  KplImage small = crop.header();
  EXPECT_EQ(kpl_haarFind(pool.handle, &small, nullptr, untrained, boxes, 2, nullptr, nullptr, 0), 0);
  EXPECT_EQ(boxes[0][0], 7);
  kpl_haarRelease(&untrained, pool.handle);
  // A cascade whose stage 0 always passes and stage 1 never: mode 2 falls back on the positions
  // that got furthest, with negative counts.
  HaarCascade c;
  HaarStage pass, fail;
  HaarClassifier k;
  // The leaves stay at their default 0, so each stage sums to 0 whatever the pixels are. A
  // threshold of -1.0 then always lets a varied window through and one of 1.0 never does.
  k.rects = {{-1, 0, 0, 8, 8}, {2, 8, 0, 8, 8}};
  pass.classifiers = {k};
  pass.threshold = -(int64_t(1) << 40);
  fail.classifiers = {k};
  fail.threshold = int64_t(1) << 40;
  c.stages = {pass, fail, fail};
  const auto blob = kplblob::WriteHaar(c);
  KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  // A negative result is a count of fallback boxes, so -1 and -2 are both acceptable and the boxes
  // are still filled in.
  const int32_t n = kpl_haarFind(pool.handle, &small, nullptr, cascade, boxes, 2, nullptr, nullptr, 0);
  EXPECT_LT(n, 0);
  EXPECT_GE(n, -2);
  EXPECT_LT(boxes[0][0], boxes[0][2]);
  // Mode 3 has no fallback: nothing.
  EXPECT_EQ(kpl_haarFind(pool.handle, &small, nullptr, cascade, boxes, 3, nullptr, nullptr, 0), 0);
  // An image too small for one window position at scale 1 gives 0.
  Grey tiny{19, 14, std::vector<uint8_t>(19 * 14, 100)};
  KplImage t = tiny.header();
  EXPECT_EQ(kpl_haarFind(pool.handle, &t, nullptr, cascade, boxes, 3, nullptr, nullptr, 0), 0);
  // A null cascade is accepted and finds nothing.
  EXPECT_EQ(kpl_haarFind(pool.handle, &small, nullptr, nullptr, boxes, 3, nullptr, nullptr, 0), 0);
  kpl_haarRelease(&cascade, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplHaarDetector, HitSimilarity) {
  const KplHaarHit a{0, 100, 100, 20, 20, 0};
  // Each limit is tried from both sides, with one case that just meets it and one that just
  // misses. For a smaller second box the limit comes from that box's width, so the relation is the
  // same in either order.
  struct Case {
    KplHaarHit b;
    bool similar;
  } cases[] = {
      {{0, 104, 96, 20, 20, 0}, true},   // d = 4: at the edge
      {{0, 105, 100, 20, 20, 0}, false}, // one beyond
      {{0, 100, 100, 24, 24, 0}, true},  // 1.2 x 20 = 24
      {{0, 100, 100, 25, 25, 0}, false},
      {{0, 100, 100, 17, 17, 0}, true},  // 1.2 x 17 = 20.4 -> 20
      {{0, 100, 100, 16, 16, 0}, false},
  };
  for (const Case &c : cases) EXPECT_EQ(kpl_haarHitsSimilar(a, c.b), c.similar) << c.b.x << " " << c.b.width;
}

}  // namespace

// ---- Eye cascade ----

namespace eyetest {

using kplblob::EyeFeature;
using kplblob::EyeModel;
using kplblob::EyeStage;

// Sum of pixels of the block at table offset q spanning offsets a and c (each a number of
// columns, or of rows times tw), straight from the pixels.
int64_t BlockRef(const Grey &g, int32_t tw, int32_t q, int32_t a, int32_t c) {
  // Turns table offsets back into a plain rectangle. An extent of tw or more counts rows and a
  // smaller one counts columns, so the two may come in either order, provided the width stays
  // below tw. With tw = 69, q = 140 is column 2 of row 2, and the extents 5 and 276 make a block 5
  // wide and 4 high.
  const int32_t X = q % tw, Y = q / tw;
  int32_t w = 0, h = 0;
  for (int32_t v : {a, c}) (v >= tw ? h : w) += v >= tw ? v / tw : v;
  int64_t s = 0;
  for (int32_t y = Y; y < Y + h; ++y)
    for (int32_t x = X; x < X + w; ++x) s += g.at(x, y);
  return s;
}

// One window by the steps: the entry of each feature by the geometry rules, its value from
// pixel sums, then bins, tables and stages.
int32_t EvalRef(const EyeModel &m, const Grey &g, int32_t x, int32_t y, int32_t k, int32_t n, int32_t *score) {
  // Scale k counts down from the largest of n. The result is 1 for a pass and minus the failing
  // stage's index otherwise; a flat window gives 0, as a failure at stage 0 does. The score is
  // written for a pass and for a flat window, so a caller must not read it after a failed stage.
  const int32_t tw = g.w + 1;
  double s = 1.520875;
  // The scale is reached by multiplying up and then down, in that order, because the truncation to
  // 1/1024 steps depends on the low bits. For n = 3 the scales 0, 1 and 2 give 2059, 1790 and
  // 1557.
  for (int i = 0; i < n - 1; ++i) s *= 1.15;
  for (int i = 0; i < k; ++i) s *= 0.8695652173913044;
  const int32_t S = int32_t(s * 1024);
  // The area uses a scale reached by multiplying up alone, not the s above, since the two paths
  // may round differently. For a 20 x 20 window and n = 3 it is 36 * 36 = 1296 at scale 0.
  double sk = 1.520875;
  for (int i = 0; i < n - 1 - k; ++i) sk *= 1.15;
  const int64_t A = int64_t((m.windowWidth - 2) * sk + 0.5) * int64_t((m.windowHeight - 2) * sk + 0.5);
  const int32_t e = int32_t(s + 0.5), iw = int32_t(18 * s + 0.5), ih = int32_t(18 * s + 0.5);
  int64_t sum = 0, sq = 0;
  for (int32_t yy = y + e; yy < y + e + ih; ++yy)
    for (int32_t xx = x + e; xx < x + e + iw; ++xx) sum += g.at(xx, yy), sq += int64_t(g.at(xx, yy)) * g.at(xx, yy);
  const int64_t V = sq * A - sum * sum;
  if (V == 0) {
    *score = 0;
    return 0;
  }
  // The root is taken from the code under test, so an error in it would affect both sides equally
  // here; the root has a test of its own below.
  uint32_t N = kpl_eyeRoot(V);
  // The reciprocal has 28 fraction bits and replaces a division for each feature. A root of 64,800
  // gives 268435456 / 64800 = 4142.
  const int32_t inv = int32_t((int64_t(1) << 28) / N);
  // Each helper rounds in its own way, and the block sizes depend on which one is used. At S =
  // 2059 a length of 12 becomes 24; its half is 12, its third (24 * 1365 + 2048) / 4096 = 8 and
  // its quarter 25220 / 4096 = 6.
  auto R = [S](int32_t v) { return (v * S + 512) / 1024; };
  auto half = [&](int32_t v) { return (R(v) + 1) / 2; };
  auto third = [&](int32_t v) { return (R(v) * 1365 + 2048) / 4096; };
  auto quarter = [S](int32_t v) { return (v * S + 512) / 4096; };
  auto D = [S](int32_t v) { return ((v * 2 * S + 512) / 1024 + 1) / 2; };
  auto Pt = [tw](int32_t X, int32_t Y) { return X + Y * tw; };
  const int32_t p = y * tw + x;
  int32_t total = 0;
  for (size_t si = 0; si < m.stages.size(); ++si) {
    const EyeStage &st = m.stages[si];
    int32_t stageSum = 0;
    // Stored in kind order.
    for (int kind = 1; kind <= 11; ++kind)
      for (const EyeFeature &f : st.features) {
        if (f.kind != kind) continue;
        const int32_t x0 = f.rects[0][0], y0 = f.rects[0][1], w0 = f.rects[0][2], h0 = f.rects[0][3];
        const int32_t x1 = f.rects[1][0], y1 = f.rects[1][1], w1 = f.rects[1][2], h1 = f.rects[1][3];
        int32_t q0 = Pt(R(x0), R(y0)), a = 0, c = 0, q1 = 0, a1 = 0, c1 = 0;
        // In these kinds the blocks follow one another across columns, so `a` is the column
        // extent. In the other kinds that call set, the roles are exchanged and the blocks follow
        // one another down the rows.
        const bool first = kind == 1 || kind == 3 || kind == 8 || kind == 10;
        auto set = [&](int32_t u, int32_t v) { a = first ? u : v, c = first ? v : u; };
        int64_t value = 0;
        auto B = [&](int32_t q, int32_t aa, int32_t cc) { return BlockRef(g, tw, p + q, aa, cc); };
        switch (kind) {
          case 1: case 2:
            // Equal heights mean the rectangles lie side by side and the split is taken from the
            // first one's width. Otherwise the first one's height is split and the second supplies
            // the width.
            h0 == h1 ? set(half(w0), R(h0) * tw) : set(R(w1), half(h0) * tw);
            value = B(q0, a, c) - B(q0 + a, a, c);
            break;
          case 3: case 4:
            h0 == h1 ? set(third(w0), R(h0) * tw) : set(R(w1), third(h0) * tw);
            // The middle block counts three times against a span of three blocks, so the areas
            // balance and even brightness gives 0.
            value = 3 * B(q0 + a, a, c) - B(q0, 3 * a, c);
            break;
          case 5:
            a = half(w0), c = half(h0) * tw;
            // The four quarters of the first rectangle are taken, with the two on the main
            // diagonal added and the other two subtracted.
            value = B(q0, a, c) + B(q0 + a + c, a, c) - B(q0 + a, a, c) - B(q0 + c, a, c);
            break;
          case 6:
            a = D(w0), c = D(h0) * tw;
            // The second block's place is chosen from how the stored rectangles lie to each other,
            // so that blocks that touch before scaling still touch after rounding. The last case
            // moves q0 as well, deriving both blocks from the second rectangle's x.
            if (x1 == x0) q1 = Pt(R(x0), R(y1));
            else if (y1 == y0) q1 = Pt(R(x1), R(y0));
            else if (y1 - y0 == h0 / 2) q1 = Pt(R(x1), R(y1));
            else if (x1 > x0) q1 = Pt(R(x0) + a, R(y0) + D(h0));
            else q1 = Pt(R(x1), R(y0) + D(h0)), q0 = Pt(R(x1) + a, R(y0));
            value = B(q1, a, c) - B(q0, a, c);
            break;
          case 7:
            // The second block is the first one turned, so its extents are the same two lengths
            // exchanged. Its position is set from the first block's rounded size and not from its
            // own stored corner.
            a = R(w0), c = R(h0) * tw, a1 = R(h0), c1 = R(w0) * tw;
            if (x1 <= x0) q0 = Pt(R(x1) + R(h0), R(y0)), q1 = Pt(R(x1), R(y0) + R(h0));
            else q1 = Pt(R(x0) + R(w0), R(y0) + R(h0));
            value = B(q1, a1, c1) - B(q0, a, c);
            break;
          case 8: case 9:
            // The small block is read at the second rectangle along the direction of the split and
            // at the first one's position across it.
            if (h0 == h1) set(third(w0), R(h0) * tw), q1 = Pt(R(x1), R(y0));
            else set(R(w1), third(h0) * tw), q1 = Pt(R(x0), R(y1));
            value = 3 * B(q1, a, c) - B(q0, 3 * a, c);
            break;
          default:
            if (h0 == h1) set(quarter(w0), R(h0) * tw), q1 = Pt(R(x1), R(y0));
            else set(R(w1), quarter(h0) * tw), q1 = Pt(R(x0), R(y1));
            value = 4 * B(q1, a, c) - B(q0, 4 * a, c);
            break;
        }
        // 8192 is half of 2^14 and rounds the shift that follows; the feature's offset is folded
        // into the same addition.
        const int32_t off = 8192 - f.offset;
        const int32_t t = int32_t(uint32_t(int32_t(value)) * uint32_t(inv) + uint32_t(off)) >> 14;
        // Scales the value to a table index, with 2^20 added to round the shift by 21. For a value
        // of 1000, inv = 4142, offset 0 and scale 200000, t is 4150192 >> 14 = 253 and the index
        // is 51648576 >> 21 = 24. Values beyond the table use its first or last entry.
        const int32_t fv = int32_t(uint32_t(t) * uint32_t(f.scale) + 1048576u) >> 21;
        stageSum += f.lut[size_t(std::clamp(fv, 0, 47))];
      }
    // Subtracting one less than the threshold makes d positive exactly when the sum reaches the
    // threshold. A sum of 0 against a threshold of 1 gives d = 0 and fails.
    const int32_t d = stageSum - (st.threshold - 1);
    if (d <= 0) return -int32_t(si);
    total += d >> 10;
  }
  *score = total;
  return 1;
}

EyeFeature RandomFeature(std::mt19937 &rng, int kind) {
  // Positions and sizes small enough that every kind's blocks (up to four widths from the first
  // rectangle's corner) stay inside the 20 x 20 window.
  // Scales and offsets large enough that the feature value moves the table index across its
  // 48 entries (small ones send nearly every value to entry 0).
  std::uniform_int_distribution<int> pos(0, 4), size(2, 4), lut(-400, 600), sc(20000, 400000), off(-200000, 200000);
  EyeFeature f;
  f.kind = kind;
  uint8_t x0 = uint8_t(pos(rng)), y0 = uint8_t(pos(rng)), w0 = uint8_t(size(rng)), h0 = uint8_t(size(rng));
  uint8_t x1 = uint8_t(pos(rng)), y1 = uint8_t(pos(rng)), w1 = uint8_t(size(rng)), h1 = uint8_t(size(rng));
  // Equal heights choose the side-by-side branch of the geometry, and by chance alone they would
  // come up too seldom for both branches to be covered evenly.
  if (rng() % 2) h1 = h0;  // the side-by-side variants
  if (kind == 6) w1 = w0;
  if (kind == 7) {
    // A kind 7 feature must have unequal sides and a second rectangle that is the first turned, or
    // the validator refuses the model. A 4 x 4 draw becomes 5 x 4 with a second one of 4 x 5.
    if (w0 == h0) w0 = uint8_t(w0 + 1);
    w1 = h0, h1 = w0;
  }
  f.rects = {{{x0, y0, w0, h0}, {x1, y1, w1, h1}, {uint8_t(pos(rng)), uint8_t(pos(rng)), 4, 4}}};
  for (int32_t &v : f.lut) v = lut(rng);
  f.offset = off(rng), f.scale = sc(rng);
  return f;
}

}  // namespace eyetest

TEST(KplEye, PlaceholderModelCreatesAndFindsNothing) {
  Pool pool;
  const std::vector<uint8_t> model = kplblob::WriteEye(kplblob::UntrainedEye());
  KplEyeCascade *c = kpl_eyeCascadeCreate(pool.handle, model.data(), model.size(), 3, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->blockBytes, 145240u);
  EXPECT_EQ(c->stageCount, 8);
  // The squares of 36, 31 and 27, the side of the 18-cell inner block at each of the three scales,
  // the largest scale first.
  EXPECT_EQ(c->areas[0], 1296);
  EXPECT_EQ(c->areas[1], 961);
  EXPECT_EQ(c->areas[2], 729);
  const int32_t perStage[8] = {5, 10, 20, 30, 40, 50, 60, 70};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(c->stages[s].count, perStage[s]);
  EXPECT_EQ(c->stages[0].kinds[3], 2);  // kind 4
  EXPECT_EQ(c->stages[0].kinds[6], 2);  // kind 7
  EXPECT_EQ(c->stages[0].kinds[8], 1);  // kind 9
  int32_t list[8];
  ASSERT_EQ(kpl_eyeScaleList(3, list, 8), 3);
  EXPECT_EQ(list[0], 2059);
  EXPECT_EQ(list[1], 1790);
  EXPECT_EQ(list[2], 1557);
  const Grey photo = Portrait();
  Grey eye{68, 68, {}};
  for (int32_t y = 0; y < 68; ++y)
    for (int32_t x = 0; x < 68; ++x) eye.px.push_back(photo.at(190 + x, 200 + y));
  KplImage img = eye.header();
  KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool.handle);
  KplSeq *hits = kpl_eyeCascadeDetect(&img, c, storage, pool.handle, 2);
  // A search without hits still returns a sequence, so an empty one and a null one mean different
  // things.
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits->total, 0);
  kpl_storageRelease(&storage, pool.handle);
  // A preset too small for the model (mode 0: 40,152 bytes) or a cut model: none.
  EXPECT_EQ(kpl_eyeCascadeCreate(pool.handle, model.data(), model.size(), 3, 0), nullptr);
  EXPECT_EQ(kpl_eyeCascadeCreate(pool.handle, model.data(), model.size() - 1, 3, 1), nullptr);
  kpl_eyeCascadeRelease(&c, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEye, RootByRangeAndExact) {
  EXPECT_EQ(kpl_eyeRoot(1), 1u);
  EXPECT_EQ(kpl_eyeRoot(256), 16u);
  EXPECT_EQ(kpl_eyeRoot(65535), 255u);
  EXPECT_EQ(kpl_eyeRoot(2147483648LL), 46340u);  // exact from 2^31 on
  EXPECT_EQ(kpl_eyeRoot(int64_t(123456789) * 1000), 351364u);
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    // The values stay below 2^31, the range in which the root is approximate, and the shift of 0
    // to 30 bits spreads them over its magnitudes. For 10,000 the tolerance is 100 / 16 + 1 =
    // 7.25.
    const int64_t v = int64_t(rng() % 2147483647u) >> (i % 31);
    if (v < 1) continue;
    const double r = std::sqrt(double(v));
    // The table keeps the top eight bits of the root.
    EXPECT_NEAR(double(kpl_eyeRoot(v)), r, r / 16 + 1) << v;
  }
}

TEST(KplEye, WindowsAgainstTheirSteps) {
  // The evaluator and the trainer's step functions against a slow transcription.
  const Grey photo = Portrait();
  std::mt19937 rng(29);
  Pool pool;
  int32_t outcomes[12] = {};  // by result + 4
  for (int trial = 0; trial < 20; ++trial) {
    eyetest::EyeModel m;
    for (int s = 0; s < 3; ++s) {
      eyetest::EyeStage st;
      // Fourteen features in a row of kinds cover all 11 in each stage, three of them twice. They
      // are not in kind order here; the writer groups them, and the order does not change a
      // stage's sum.
      for (int k = 0; k < 14; ++k) st.features.push_back(eyetest::RandomFeature(rng, 1 + (k + trial + s) % 11));
      st.threshold = int32_t(rng() % 2000) - 1000;
      m.stages.push_back(st);
    }
    const auto blob = kplblob::WriteEye(m);
    ASSERT_EQ(kplblob::ValidateEye(blob), "");
    KplEyeCascade *c = kpl_eyeCascadeCreate(pool.handle, blob.data(), blob.size(), 3, 1);
    ASSERT_NE(c, nullptr);
    Grey g{68, 68, {}};
    const int32_t ox = 150 + 20 * (trial % 8), oy = 160 + 15 * (trial % 9);
    for (int32_t y = 0; y < 68; ++y)
      for (int32_t x = 0; x < 68; ++x) g.px.push_back(photo.at(ox + x, oy + y));
    // Bind the tables and entries as a detection does, then compare windows.
    std::vector<int32_t> sum(69 * 69), sq(69 * 69);
    KplImage img = g.header();
    KplImage st{kKplImageMarker, 69, 69, kKplDepth32S, 1, 69 * 4, reinterpret_cast<uint8_t *>(sum.data())};
    KplImage qt{kKplImageMarker, 69, 69, kKplDepth32S, 1, 69 * 4, reinterpret_cast<uint8_t *>(sq.data())};
    kpl_eyeSumTables(&img, &st, &qt);
    int32_t list[3];
    kpl_eyeScaleList(3, list, 3);
    // The order matters: the sum tables are filled first, then bound together with the list of
    // scales, and only then can single scales be bound and evaluated.
    kpl_eyeBind(c, &st, &qt, list, 3);
    double s = 1.520875 * 1.15 * 1.15;
    for (int32_t k = 0; k < 3; ++k, s *= 0.8695652173913044) {
      // Must follow each change of k, because the evaluator works with the entries of the scale
      // bound last. s shrinks in step with k in the loop header, giving windows of 40, 35 and 30
      // pixels.
      kpl_eyeBindScale(c, s);
      const int32_t ww = int32_t(20 * s + 0.5);
      for (int32_t y = 0; y + ww < 68; y += 3)
        for (int32_t x = 0; x + ww < 68; x += 3) {
          // The two start values differ, so a score that neither side wrote could not pass as
          // equal.
          int32_t got = -99, want = -98;
          const int32_t r = kpl_eyeCascadeEval(c, x, y, k, &got);
          const int32_t rr = eyetest::EvalRef(m, g, x, y, k, 3, &want);
          ASSERT_EQ(r, rr) << "trial " << trial << " scale " << k << " at " << x << "," << y;
          if (r == 1) ASSERT_EQ(got, want) << "trial " << trial << " scale " << k << " at " << x << "," << y;
          ++outcomes[r + 4];
          // The trainer's steps (normaliser, raw values, bins, table sums) give the same answer.
          int32_t inv = 0, mine = 0, total = 0;
          // No normaliser exists for a flat window, and the result is then 0, as from the
          // evaluator. A failure at stage 0 also sets `mine` to 0, which ends the stage loop
          // because it runs only while the value is 1.
          if (!kpl_eyeWindowInv(c, x, y, k, &inv)) {
            mine = 0;
          } else {
            mine = 1;
            for (int32_t i = 0; i < 3 && mine == 1; ++i) {
              uint32_t values[14];
              kpl_eyeStageValues(c, i, x, y, k, values);
              int32_t sumv = 0;
              for (int32_t f = 0; f < c->stages[i].count; ++f) {
                const int32_t bin = kpl_eyeBin(values[f], inv, c->stages[i].pairs[2 * f], c->stages[i].pairs[2 * f + 1]);
                // The tables of a stage lie end to end, 48 entries a feature. The additions are
                // unsigned so that an overflow would wrap instead of being undefined.
                sumv = int32_t(uint32_t(sumv) + uint32_t(c->stages[i].luts[48 * f + bin]));
              }
              // The loaded threshold is subtracted whole, while EvalRef subtracts one less than
              // the model's. The two agree because the loaded stage holds the model's threshold
              // less 1, which anyone using these step functions must keep in mind.
              const int32_t d = int32_t(uint32_t(sumv) - uint32_t(c->stages[i].threshold));
              if (d <= 0) mine = -i;
              else total += d >> 10;
            }
          }
          ASSERT_EQ(mine, rr) << "trainer steps, trial " << trial << " scale " << k << " at " << x << "," << y;
          if (mine == 1) ASSERT_EQ(total, want);
        }
    }
    kpl_eyeCascadeRelease(&c, pool.handle);
  }
  // Windows passed, failed at the first stage and failed later.
  EXPECT_GT(outcomes[5], 0);
  EXPECT_GT(outcomes[4], 0);
  EXPECT_GT(outcomes[3] + outcomes[2], 0);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEye, ScanPositionsAndGrouping) {
  // A model every window passes: its candidates show the scan's positions.
  eyetest::EyeModel all;
  eyetest::EyeStage st;
  eyetest::EyeFeature f;
  f.kind = 1;
  f.rects = {{{2, 4, 12, 6}, {6, 4, 4, 6}, {}}};
  // With all entries equal the bin does not matter: the sum is 100 against a threshold of 50, so
  // each window with some variance passes.
  f.lut.fill(100);
  st.features = {f};
  st.threshold = 50;
  all.stages = {st};
  const auto blob = kplblob::WriteEye(all);
  Pool pool;
  KplEyeCascade *c = kpl_eyeCascadeCreate(pool.handle, blob.data(), blob.size(), 3, 1);
  ASSERT_NE(c, nullptr);
  std::mt19937 rng(2);
  Grey g{68, 68, {}};
  for (int i = 0; i < 68 * 68; ++i) g.px.push_back(uint8_t(rng() % 256));
  KplImage img = g.header();
  KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool.handle);
  KplSeq *hits = kpl_eyeCascadeDetect(&img, c, storage, pool.handle, 0);  // ungrouped
  ASSERT_NE(hits, nullptr);
  // Windows of 40, 35 and 30 pixels; at the first scale 13 x 13 positions, every second column
  // taken (a pass advances two): 13 rows of 7.
  int32_t bySize[3] = {};
  for (int32_t i = 0; i < hits->total; ++i) {
    const auto *h = static_cast<const KplEyeHit *>(kpl_seqGetElem(hits, i));
    // A hit of some other width selects slot 0 but adds 0, so it is not counted.
    bySize[h->width == 40 ? 0 : h->width == 35 ? 1 : h->width == 30 ? 2 : 0] += h->width == 40 || h->width == 35 || h->width == 30;
    // The score is (100 - 49) >> 10 = 0: a pass by less than 1024 adds nothing.
    EXPECT_EQ(h->score, (100 - 49) >> 10);
  }
  EXPECT_EQ(bySize[0], 13 * 7);
  EXPECT_GT(bySize[1], 0);
  EXPECT_GT(bySize[2], 0);
  // Grouped with a minimum of 2: the largest classes only.
  KplSeq *grouped = kpl_eyeCascadeDetect(&img, c, storage, pool.handle, 2);
  ASSERT_NE(grouped, nullptr);
  EXPECT_GT(grouped->total, 0);
  // The first result sets the neighbour count that all the others must share.
  int32_t M = -1;
  for (int32_t i = 0; i < grouped->total; ++i) {
    const auto *h = static_cast<const KplEyeHit *>(kpl_seqGetElem(grouped, i));
    if (M < 0) M = h->neighbours;
    EXPECT_EQ(h->neighbours, M);
  }
  EXPECT_GE(M, 2);
  // A uniform image: no window has a variance, nothing is found; so is an image of 32 pixels.
  Grey flat{68, 68, std::vector<uint8_t>(68 * 68, 128)};
  KplImage fi = flat.header();
  EXPECT_EQ(kpl_eyeCascadeDetect(&fi, c, storage, pool.handle, 0)->total, 0);
  // A flat window evaluated over tables of its own (a detection's tables are gone once it
  // returns): rejected with score 0.
  std::vector<int32_t> sum(69 * 69), sq(69 * 69);
  KplImage sumView{kKplImageMarker, 69, 69, kKplDepth32S, 1, 69 * 4, reinterpret_cast<uint8_t *>(sum.data())};
  KplImage qt{kKplImageMarker, 69, 69, kKplDepth32S, 1, 69 * 4, reinterpret_cast<uint8_t *>(sq.data())};
  kpl_eyeSumTables(&fi, &sumView, &qt);
  int32_t list[3];
  kpl_eyeScaleList(3, list, 3);
  kpl_eyeBind(c, &sumView, &qt, list, 3);
  kpl_eyeBindScale(c, 1.520875 * 1.15 * 1.15);
  // The marker 77 shows that the evaluator writes the score of a flat window and does not just
  // leave it.
  int32_t score = 77;
  EXPECT_EQ(kpl_eyeCascadeEval(c, 3, 3, 0, &score), 0);
  EXPECT_EQ(score, 0);
  Grey small{32, 68, std::vector<uint8_t>(32 * 68)};
  for (auto &v : small.px) v = uint8_t(rng() % 256);
  KplImage si = small.header();
  EXPECT_EQ(kpl_eyeCascadeDetect(&si, c, storage, pool.handle, 0)->total, 0);
  kpl_storageRelease(&storage, pool.handle);
  kpl_eyeCascadeRelease(&c, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(KplEye, CandidateSimilarity) {
  const KplEyeCandidate a{100, 100, 30, 30, 0, 0};
  // The distance limit for a 30-pixel box is 6. The size limit is taken from the smaller box,
  // which is why 25 still matches while 24 does not: (144 + 2) / 5 = 29 is below 30.
  struct Case {
    KplEyeCandidate b;
    int32_t similar;
  } cases[] = {
      {{106, 94, 30, 30, 0, 0}, 1},  // (30 + 2) / 5 = 6
      {{107, 100, 30, 30, 0, 0}, 0},
      {{100, 100, 36, 36, 0, 0}, 1},  // (180 + 2) / 5 = 36
      {{100, 100, 37, 37, 0, 0}, 0},
      {{100, 100, 25, 25, 0, 0}, 1},  // (150 + 2) / 5 = 30
      {{100, 100, 24, 24, 0, 0}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(kpl_eyeHitSimilar(a, c.b), c.similar) << c.b.x << " " << c.b.width;
}

TEST(KplHaarDetector, WholeFaceModeWithMaskAndProgress) {
  Grey g = Portrait();
  Grey face{300, 300, {}};
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 300; ++x) face.px.push_back(g.at(100 + x, 120 + y));
  KplImage img = face.header();
  const auto blob = kplblob::WriteHaar(Checker());
  Pool pool;
  KplHaarCascade *cascade = kpl_haarLoad(pool.handle, blob.data(), blob.size());
  ASSERT_NE(cascade, nullptr);
  // The candidate mask at half resolution.
  Grey maskPx{150, 150, std::vector<uint8_t>(150 * 150, 1)};
  KplImage mask = maskPx.header();
  // The progress callback is a plain function without captures, so its counters and the answer it
  // should give travel through the data pointer.
  struct Calls {
    int32_t count = 0, last = -1, answer = 0;
  } calls;
  auto progress = [](int32_t percent, int32_t reserved, void *data) -> int32_t {
    auto *c = static_cast<Calls *>(data);
    ++c->count;
    c->last = percent;
    EXPECT_EQ(reserved, 0);
    return c->answer;
  };
  int32_t boxes[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  const int32_t n = kpl_haarFind(pool.handle, &img, &mask, cascade, boxes, 0, progress, &calls, 84);
  EXPECT_LE(n, 1);
  EXPECT_GE(n, -1);
  EXPECT_EQ(calls.count, 1);  // once, two thirds of the way down the first descent
  EXPECT_EQ(calls.last, 21);  // the progress value / 4
  // The whole-face mode may change the stage count while it works, and it must be back at the
  // checker's four afterwards because the cascade is used again below.
  EXPECT_EQ(cascade->stageCount, 4);  // restored
  // A nonzero answer abandons the scan: an empty result.
  calls = {0, -1, 1};
  KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool.handle);
  // The 7 is a marker: an abandoned scan must still write 0 here.
  int32_t real = 7;
  KplSeq *seq = kpl_haarScan(pool.handle, &img, &mask, cascade, storage, 1.2, 0, &real, progress, &calls, 84);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(real, 0);
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(cascade->stageCount, 4);
  // An empty mask marks nothing.
  std::fill(maskPx.px.begin(), maskPx.px.end(), 0);
  calls = {0, -1, 0};
  seq = kpl_haarScan(pool.handle, &img, &mask, cascade, storage, 1.2, 0, &real, progress, &calls, 84);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->total, 0);
  kpl_storageRelease(&storage, pool.handle);
  kpl_haarRelease(&cascade, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}
