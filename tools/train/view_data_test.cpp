// The view-cascade training data on real photos: windows, normalisers and bins as the trainer
// computes them, against plain transcriptions and against the engine's own cascade evaluation
// of tables written with the trainer's learners.
#include "view_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fd_tool_io.h"
#include "imageio.h"
#include "pixel_format.h"

namespace lumetta::train {
namespace {

// EXPECT is used because ASSERT can't appear in a function that returns a value. The result owns
// its pixels, so the decoded picture may go away on return.
WorkingImage Photo(const char* name) {
  auto decoded = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name);
  EXPECT_TRUE(decoded.ok()) << name;
  const auto& rgb = decoded.value;
  return PrepareWorking(rgb.data(), static_cast<int>(rgb.width()), static_cast<int>(rgb.height()), rgb.stride_bytes());
}

// Draws positions until `count` windows are accepted, so the level must hold some window that is
// not flat. The same seed on the same level gives the same positions, which a later test relies
// on.
std::vector<ViewWindow> SomeWindows(LevelBuilder& lb, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<ViewWindow> out;
  while (static_cast<int>(out.size()) < count) {
    // The number of valid positions: a level 246 wide has 227, from 0 to 226.
    const int x = static_cast<int>(rng() % static_cast<uint32_t>(lb.level_width() - 19));
    const int y = static_cast<int>(rng() % static_cast<uint32_t>(lb.level_height() - 19));
    ViewWindow w;
    if (lb.Window(x, y, &w)) out.push_back(w);
  }
  return out;
}

TEST(ViewData, WorkingImageOfAPortraitHasSkinAndBackground) {
  const WorkingImage w = Photo("grace_hopper.jpg");
  EXPECT_EQ(w.width, 512);
  EXPECT_EQ(w.height, 600);
  int skin = 0;
  for (uint8_t v : w.skin) skin += v == 1;
  EXPECT_GT(skin, 0);
  // Both bounds are needed: a mask of all ones or one without any would each pass a single check.
  EXPECT_LT(skin, static_cast<int>(w.skin.size()));
}

// The working image of a small photo is its luma: the trainer's I420 luma by default, and the
// luma bytes of the program's packed YUYV once UseProgramYuyvPictures is on; the two differ.
TEST(ViewData, WorkingImageIsTheLumaOfTheChosenConversion) {
  auto decoded = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  ASSERT_TRUE(decoded.ok());
  const auto& rgb = decoded.value;
  // The same rounding down to even sizes as in Prepare, so that pixel offsets agree.
  const int w = static_cast<int>(rgb.width()) & ~1, h = static_cast<int>(rgb.height()) & ~1;
  fdtool::I420 i420;
  fdtool::RgbToI420(rgb.data(), rgb.stride_bytes(), w, h, &i420);
  std::vector<uint8_t> packed(static_cast<size_t>(2) * w * h);
  RGB24ToYUYV(rgb.data(), w, h, static_cast<int32_t>(rgb.stride_bytes()), packed.data());
  for (bool yuyv : {false, true}) {
    UseProgramYuyvPictures(yuyv);
    const WorkingImage got = PrepareWorking(rgb.data(), static_cast<int>(rgb.width()), static_cast<int>(rgb.height()), rgb.stride_bytes());
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * w + x;
        // Packed YUYV takes two bytes a pixel with the luma first, so pixel 3 has its luma at byte
        // 6.
        const uint8_t want = yuyv ? packed[2 * at] : i420.y[at];
        wrong += got.grey[at] != want;
      }
    EXPECT_EQ(wrong, 0) << "yuyv " << yuyv;
  }
  // The switch is global to the process, so it is put back for the tests that follow.
  UseProgramYuyvPictures(false);
  int differ = 0;
  for (size_t at = 0; at < static_cast<size_t>(w) * h; ++at) differ += packed[2 * at] != i420.y[at];
  // More than a tenth of the pixels must differ, 30,720 of 512 x 600; otherwise the loop above
  // could pass without the switch having any effect.
  EXPECT_GT(differ, w * h / 10);
}

TEST(ViewData, WindowsHoldBoxMeansAndTheInnerNormaliser) {
  const WorkingImage photo = Photo("astronaut.png");
  LevelBuilder lb;
  ASSERT_TRUE(lb.SetWorking(photo));
  // These are 1.2 to the powers 0, 4 and 9: the working size itself, a middle level and a small
  // one.
  for (double s : {1.0, 2.0736, 5.159780352}) {
    ASSERT_TRUE(lb.BuildLevel(s));
    EXPECT_EQ(lb.level_width(), static_cast<int>(photo.width / s));
    for (const ViewWindow& w : SomeWindows(lb, 40, static_cast<uint32_t>(s * 10))) {
      // Box means of the level pixels, truncated.
      for (int l = 1; l <= 3; ++l) {
        const int b = 1 << l;
        // Only boxes that lie wholly inside the window can be summed again from its own level 0
        // pixels.
        for (int y = 0; y + b <= 20; y += 3)
          for (int x = 0; x + b <= 20; x += 3) {
            int sum = 0;
            for (int j = 0; j < b; ++j)
              for (int i = 0; i < b; ++i) sum += w.at(0, x + i, y + j);
            ASSERT_EQ(w.at(l, x, y), sum / (b * b)) << "level " << l;
          }
      }
      // m = floor(2^28 / root(324 S2 - S1^2)) over pixels 1..18.
      int64_t s1 = 0, s2 = 0;
      for (int y = 1; y <= 18; ++y)
        for (int x = 1; x <= 18; ++x) s1 += w.at(0, x, y), s2 += w.at(0, x, y) * w.at(0, x, y);
      // 324 is the 18 x 18 count of inner pixels, so v is their variance times 324 squared. The
      // outer ring of the window does not count.
      const int64_t v = 324 * s2 - s1 * s1;
      ASSERT_GT(v, 0);
      const int32_t n = v < (int64_t{1} << 31) ? fdSqrtApprox(static_cast<int32_t>(v)) : static_cast<int32_t>(std::sqrt(static_cast<double>(v)));
      // A root of 16,384 gives m = 16,384, the value at which d * m / 2^14 is d itself.
      EXPECT_EQ(w.m, (1 << 28) / n);
    }
  }
}

// One stage of one learner whose margin is 1,024 (bin + 1): the engine's cascade score is bin + 1.
std::vector<uint8_t> BinProbe(const PointFeature& f) {
  fdtool::ViewModel m;
  fdtool::ViewStage st;
  fdtool::ViewWeak w;
  w.kind = f.kind;
  w.points.assign(f.points.begin(), f.points.begin() + 2 * f.kind);
  w.p0 = f.p0;
  w.p1 = f.p1;
  // Centred on bin 24 so that the scores fit 16 bits: they run from -24,576 to 23,552, while 1024
  // * 47 would not fit. Taking away the threshold of -25,600 leaves 1,024 for bin 0 and 49,152, or
  // 48 * 1024, for bin 47.
  for (int b = 0; b < 48; ++b) w.scores[b] = static_cast<int16_t>(1024 * (b - 24));
  st.threshold = -25 * 1024;
  st.weak = {w};
  m.stages = {st};
  return fdtool::WriteViewTable(m, fdtool::TableForm::kBase);
}

// Compares FeatureBin with the engine in two ways: on windows copied back to the corner of the
// level, then on windows read where they were drawn.
TEST(ViewData, FeatureBinsAreTheEnginesBins) {
  const WorkingImage photo = Photo("grace_hopper.jpg");
  LevelBuilder lb;
  ASSERT_TRUE(lb.SetWorking(photo));
  ASSERT_TRUE(lb.BuildLevel(1.728));
  std::mt19937 rng(9);
  std::vector<ViewWindow> windows = SomeWindows(lb, 300, 4);
  std::vector<const ViewWindow*> ptrs;
  // These point into `windows`, which must not grow from here on.
  for (const auto& w : windows) ptrs.push_back(&w);
  // The same windows read in place on the level: the positions SomeWindows drew.
  std::vector<std::pair<int, int>> at;
  {
    // Repeats the draws with the seed given to SomeWindows and skips the same flat windows, so
    // at[i] is the position of windows[i].
    std::mt19937 again(4);
    while (at.size() < windows.size()) {
      const int x = static_cast<int>(again() % static_cast<uint32_t>(lb.level_width() - 19));
      const int y = static_cast<int>(again() % static_cast<uint32_t>(lb.level_height() - 19));
      ViewWindow w;
      if (lb.Window(x, y, &w)) at.emplace_back(x, y);
    }
  }
  int spread_low = 0, spread_high = 0;
  for (int k = 0; k < 24; ++k) {
    PointFeature f = RandomFeature(rng);
    FitQuantiser(ptrs, &f);
    if (k % 6 == 5) f.p1 *= 40;  // narrow bins: products leave 32 bits in contrasty windows
    FDViewCascade* c = lb.LoadCascade(BinProbe(f));
    ASSERT_NE(c, nullptr);
    for (const ViewWindow& w : windows) {
      lb.PlaceWindow(w);
      int32_t score = 0;
      // Even bin 0 leaves a margin of 1,024, so the probe must let every window through.
      ASSERT_EQ(lb.Evaluate(c, 0, 0, w.m, &score), 1);
      const int32_t bin = FeatureBin(w, f);
      ASSERT_EQ(score - 1, bin) << "feature " << k;
      // Counts hits on the two end bins, so that the checks further down can show both ends were
      // compared.
      spread_low += bin == 0;
      spread_high += bin == 47;
    }
    lb.ReleaseCascade(&c);
  }
  EXPECT_GT(spread_low, 0);
  // One feature evaluated in place on the level image at the drawn positions, as mining does.
  {
    PointFeature f = RandomFeature(rng);
    FitQuantiser(ptrs, &f);
    // PlaceWindow has written over the top-left corner of the level images, so the level is built
    // again before windows are read in place.
    ASSERT_TRUE(lb.BuildLevel(1.728));
    FDViewCascade* c = lb.LoadCascade(BinProbe(f));
    ASSERT_NE(c, nullptr);
    for (size_t i = 0; i < windows.size(); ++i) {
      const auto [x, y] = at[i];
      // Window stored this normaliser when the window was drawn; the rebuilt level has to give the
      // same one.
      ASSERT_EQ(lb.Normaliser(x, y), windows[i].m);
      int32_t score = 0;
      ASSERT_EQ(lb.Evaluate(c, x, y, windows[i].m, &score), 1);
      ASSERT_EQ(score - 1, FeatureBin(windows[i], f)) << x << ", " << y;
    }
    lb.ReleaseCascade(&c);
  }
  EXPECT_GT(spread_high, 0);
}

TEST(ViewData, BinMatrixRowsAreEveryFeaturesBinsOnAnyThreadCount) {
  const WorkingImage photo = Photo("astronaut.png");
  LevelBuilder lb;
  ASSERT_TRUE(lb.SetWorking(photo));
  ASSERT_TRUE(lb.BuildLevel(1.44));
  const std::vector<ViewWindow> windows = SomeWindows(lb, 120, 6);
  std::vector<const ViewWindow*> ptrs;
  for (const auto& w : windows) ptrs.push_back(&w);
  std::mt19937 rng(21);
  std::vector<PointFeature> features;
  // Eleven does not divide by 3, so the three threads get uneven shares of 4, 4 and 3 rows.
  for (int k = 0; k < 11; ++k) {
    features.push_back(RandomFeature(rng));
    FitQuantiser(ptrs, &features.back());
  }
  for (int threads : {1, 3}) {
    BinMatrix m;
    ComputeBins(ptrs, features, &m, threads);
    ASSERT_EQ(m.features, 11);
    ASSERT_EQ(m.samples, 120);
    // The expected bin is computed here one at a time, so a row written by the wrong thread or
    // left out shows up.
    for (int f = 0; f < 11; ++f)
      for (int i = 0; i < 120; ++i) ASSERT_EQ(m.row(f)[i], FeatureBin(windows[i], features[f])) << threads << " threads";
  }
}

TEST(ViewData, StoredTablesReadBackAsTheirModel) {
  std::mt19937 rng(31);
  fdtool::ViewModel m;
  for (int k = 0; k < 4; ++k) {
    fdtool::ViewStage st;
    st.threshold = static_cast<int32_t>(rng() % 100000) - 50000;
    // The stages have 3, 7, 11 and 15 learners, so a reader that mixed up the stage sizes would
    // lose its place.
    for (int j = 0; j < 3 + 4 * k; ++j) {
      const PointFeature f = RandomFeature(rng);
      fdtool::ViewWeak w;
      w.kind = f.kind;
      w.points.assign(f.points.begin(), f.points.begin() + 2 * f.kind);
      // Takes any 32-bit pattern, negative values included, as the table must carry p0 unchanged.
      w.p0 = static_cast<int32_t>(rng());
      w.p1 = static_cast<int32_t>(rng() % 1000000);
      for (auto& v : w.scores) v = static_cast<int16_t>(rng());
      st.weak.push_back(w);
    }
    // The table groups learners by kind; the model read back is in that order.
    std::stable_sort(st.weak.begin(), st.weak.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    m.stages.push_back(st);
  }
  const std::vector<uint8_t> bytes = fdtool::WriteViewTable(m, fdtool::TableForm::kBase);
  fdtool::ViewModel back;
  ASSERT_TRUE(ReadViewTable(bytes, &back));
  ASSERT_EQ(back.stages.size(), m.stages.size());
  for (size_t k = 0; k < m.stages.size(); ++k) {
    EXPECT_EQ(back.stages[k].threshold, m.stages[k].threshold);
    ASSERT_EQ(back.stages[k].weak.size(), m.stages[k].weak.size());
    for (size_t j = 0; j < m.stages[k].weak.size(); ++j) {
      const auto &a = m.stages[k].weak[j], &b = back.stages[k].weak[j];
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.points, b.points);
      EXPECT_EQ(a.p0, b.p0);
      EXPECT_EQ(a.p1, b.p1);
      EXPECT_EQ(a.scores, b.scores);
    }
  }
  // Writing the model again must give the same bytes, which also covers what the field checks
  // above do not compare.
  EXPECT_EQ(fdtool::WriteViewTable(back, fdtool::TableForm::kBase), bytes);
  // A table two bytes short must be refused as a whole and not come back as a shorter model.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 2);
  EXPECT_FALSE(ReadViewTable(cut, &back));
  EXPECT_FALSE(ReadViewTable(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), &back));  // a cut header
  // The reader takes the base form only, so the same model in mirror form has to fail.
  EXPECT_FALSE(ReadViewTable(fdtool::WriteViewTable(fdtool::MirrorView(m), fdtool::TableForm::kMirror), &back));
}

TEST(ViewData, QuantiserSpansThePercentiles) {
  // Windows whose d * m / 2^14 runs evenly over -100..100.
  std::vector<ViewWindow> windows(201);
  std::vector<const ViewWindow*> ptrs;
  PointFeature f;
  f.kind = 1;
  f.points[0] = fdtool::PointWord(0, 0, 0);
  f.points[1] = fdtool::PointWord(1, 0, 0);
  // Window i has d = i - 100 from pixels 28 to 228 against 128, and m = 16,384 makes d * m / 2^14
  // equal to d. With 201 windows, 201 / 100 = 2 values are left out at each end.
  for (int i = 0; i < 201; ++i) {
    ViewWindow& w = windows[i];
    w.px[0] = static_cast<uint8_t>(128 + (i - 100));
    w.px[1] = 128;
    w.m = 16384;
    ptrs.push_back(&w);
  }
  FitQuantiser(ptrs, &f);
  // 1st and 99th percentiles: t = -98 and 98.
  EXPECT_EQ(f.p0, -(-98) * 16384);
  // 98,566,144 / 196 rounds to 502,888, the step used in the bins below.
  EXPECT_EQ(f.p1, std::lround(47.0 * 2097152.0 / 196.0));
  EXPECT_EQ(FeatureBin(windows[2], f), 0);
  // d = 0: t = 98 and 98 * 502,888 + 2^20 falls just short of 24 * 2^21.
  EXPECT_EQ(FeatureBin(windows[100], f), 23);
  // One step up, 99 * 502,888 + 2^20 = 50,834,488 passes 24 * 2^21 = 50,331,648.
  EXPECT_EQ(FeatureBin(windows[101], f), 24);
  EXPECT_EQ(FeatureBin(windows[198], f), 47);
  // d = -100 lies 2 below the low percentile: -2 * 502,888 + 2^20 = 42,800, which is still bin 0.
  EXPECT_EQ(FeatureBin(windows[0], f), 0);
  // d = 100 gives 198 * 502,888 + 2^20 = 100,620,400, just under 48 * 2^21 = 100,663,296.
  EXPECT_EQ(FeatureBin(windows[200], f), 47);
}

// Checks that ViewStageSum and the engine agree on answer and score for stages that went through
// ToViewStage and the table writer.
TEST(ViewData, WrittenStagesScoreAsTheTrainerAdds) {
  const WorkingImage photo = Photo("astronaut.png");
  LevelBuilder lb;
  ASSERT_TRUE(lb.SetWorking(photo));
  ASSERT_TRUE(lb.BuildLevel(2.48832));
  std::vector<ViewWindow> windows = SomeWindows(lb, 200, 8);
  std::vector<const ViewWindow*> ptrs;
  for (const auto& w : windows) ptrs.push_back(&w);
  std::mt19937 rng(13);
  // Two stages of random learners: the first always passes, the second passes about half.
  std::vector<PointFeature> features;
  TrainedStage stages[2];
  for (auto& st : stages) {
    for (int j = 0; j < 17; ++j) {
      PointFeature f = RandomFeature(rng);
      FitQuantiser(ptrs, &f);
      LutLearner l;
      // Taken before the push, so the number is the feature's own index. Both stages share the
      // list: the second one uses 17 to 33.
      l.feature = static_cast<int>(features.size());
      features.push_back(f);
      std::vector<int16_t> t(48);
      // Scores run from -20,000 to 20,000, so 17 learners add up to at most 340,000 either way.
      for (auto& v : t) v = static_cast<int16_t>(static_cast<int>(rng() % 40001) - 20000);
      st.weak.push_back(l);
      st.tables.push_back(t);
    }
  }
  fdtool::ViewModel model;
  model.stages = {ToViewStage(stages[0], features), ToViewStage(stages[1], features)};
  // At -4,194,304 the threshold is far below any possible sum, so the first margin is at least
  // 3,854,304.
  model.stages[0].threshold = -(1 << 22);
  std::vector<int64_t> second;
  for (const auto& w : windows) second.push_back(ViewStageSum(model.stages[1], w));
  std::vector<int64_t> sorted = second;
  std::sort(sorted.begin(), sorted.end());
  // A window passes only with a margin of 1 or more, so those equal to this middle value fail and
  // at most 99 of the 200 can pass.
  model.stages[1].threshold = static_cast<int32_t>(sorted[sorted.size() / 2]);
  FDViewCascade* c = lb.LoadCascade(fdtool::WriteViewTable(model, fdtool::TableForm::kBase));
  ASSERT_NE(c, nullptr);
  int passed = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    lb.PlaceWindow(windows[i]);
    int32_t score = 0;
    const int answer = lb.Evaluate(c, 0, 0, windows[i].m, &score);
    const int64_t m0 = ViewStageSum(model.stages[0], windows[i]) - model.stages[0].threshold;
    const int64_t m1 = second[i] - model.stages[1].threshold;
    ASSERT_GE(m0, 1);
    if (m1 >= 1) {
      ASSERT_EQ(answer, 1);
      // The score is the mean of the stage margins, each cut to units of 1,024 first. Margins of
      // 4,194,304 and 10,240 give (4096 + 10) / 2 = 2053.
      EXPECT_EQ(score, ((m0 >> 10) + (m1 >> 10)) / 2);
      ++passed;
    } else {
      ASSERT_EQ(answer, -1);
      // The failed stage adds nothing, but the division is still by both stages: a first margin of
      // 4,194,304 gives 2048.
      EXPECT_EQ(score, (m0 >> 10) / 2);
    }
  }
  // Both answers must turn up often, so that neither branch above goes nearly untested.
  EXPECT_GT(passed, 50);
  EXPECT_LT(passed, 150);
  lb.ReleaseCascade(&c);
}

}  // namespace
}  // namespace lumetta::train
