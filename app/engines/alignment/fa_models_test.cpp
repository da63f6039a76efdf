// Stage models: every classifier gets its own learners from a configuration blob whose learner k
// answers k, in the build order; the built-in boxes, bounds and shape models arrive as stored;
// all four models live and die over the driver's pool with the pool balanced; a short blob or
// a small pool gives none and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fa_internal.h"
#include "fa_table_layout.h"
#include "fa_test_pool.h"

namespace {

namespace L = fa_layout;

// The same pool size serves every test here that must build a model; a pool test further down
// finds the real need by growing.
constexpr size_t kDriverPool = 52428800;

// A blob whose learner k (in file order) answers k in bin 0 and -k in bin 31.
std::vector<uint8_t> CodedConfig() {
  std::vector<uint8_t> c(L::kConfigBytes, 0);
  // A learner takes 64 bytes, 32 answers of two bytes each, so bin 31 starts at byte 62. The whole
  // blob holds 1268480 / 64 = 19820 learners, which still fits int16_t, so each learner's code is
  // unique.
  for (size_t k = 0; k < L::kConfigBytes / 64; ++k) {
    const int16_t v = int16_t(k), w = int16_t(-int32_t(k));
    std::memcpy(&c[64 * k], &v, 2);
    std::memcpy(&c[64 * k + 62], &w, 2);
  }
  return c;
}

// The copy through memcpy is needed because an offset into the byte table need not be aligned for
// a float; the bytes are taken in the machine's own order.
float BlobFloat(size_t at) {
  float v;
  std::memcpy(&v, kFaBuiltinTables + at, 4);
  return v;
}

// Learner `index` of a family as stored: its box and its bounds.
void ExpectLearner(const FaLearner *l, const L::LearnerSection &s, int32_t index, int32_t configLearner) {
  // A box takes five bytes: type, x, y, width, height. `index` counts inside the family's section,
  // while `configLearner` counts over the whole blob, so the two differ by the family's first
  // learner.
  const uint8_t *box = kFaBuiltinTables + s.features + 5 * size_t(index);
  // A stored type outside 1 to 4 is expected to arrive as 0, not as the raw byte.
  ASSERT_EQ(l->feature->type, box[0] >= 1 && box[0] <= 4 ? box[0] : 0);
  ASSERT_EQ(l->feature->x, box[1]);
  ASSERT_EQ(l->feature->y, box[2]);
  ASSERT_EQ(l->feature->width, box[3]);
  ASSERT_EQ(l->feature->height, box[4]);
  // Bounds are pairs of floats, eight bytes per learner, low before high.
  const float low = BlobFloat(s.bounds + 8 * size_t(index)), high = BlobFloat(s.bounds + 8 * size_t(index) + 4);
  // The casts truncate toward zero, as the model does, so a rounding conversion on either side
  // would break these exact comparisons.
  ASSERT_EQ(l->lower, int32_t(low * 65536.0f));
  ASSERT_EQ(l->upper, int32_t(high * 65536.0f));
  ASSERT_EQ(l->scale, int32_t(32768.0f / (high - low)));
  // The coded answers show which blob learner was really taken: a builder that starts at the wrong
  // place or swaps two learners gives another number here. Bin 31 checks that the end of the same
  // 64-byte record came along.
  ASSERT_EQ(l->responses[0], int16_t(configLearner));
  ASSERT_EQ(l->responses[31], int16_t(-configLearner));
}

// Reads the stored model front to back, moving `at` past each part: the mean points at eight bytes
// each, then one float per mode, then the matrix. All comparisons are exact, since stored floats
// should arrive unchanged.
void ExpectShapeModel(const FaShapeModel *m, const L::ShapeDims &d, size_t at) {
  ASSERT_EQ(m->n, d.points);
  ASSERT_EQ(m->m, d.modes);
  for (int32_t i = 0; i < d.points; ++i) {
    ASSERT_EQ(m->mean->points[i].x, BlobFloat(at + 8 * size_t(i)));
    ASSERT_EQ(m->mean->points[i].y, BlobFloat(at + 8 * size_t(i) + 4));
  }
  at += 8 * size_t(d.points);
  for (int32_t k = 0; k < d.modes; ++k) {
    const float lambda = BlobFloat(at + 4 * size_t(k));
    ASSERT_EQ(m->eigenvalues[k], lambda);
    // The limits lie evenly about zero at d.limit times the root of the eigenvalue. The expected
    // value must use fa_fastSqrt too, because another square root could differ in the last bits
    // and fail the exact comparison.
    ASSERT_EQ(m->upper[k], d.limit * fa_fastSqrt(lambda));
    ASSERT_EQ(m->lower[k], -(d.limit * fa_fastSqrt(lambda)));
  }
  at += 4 * size_t(d.modes);
  // The matrix is stored row by row with two rows per point and one column per mode, so element
  // (r, k) lies r * modes + k floats in.
  for (int32_t r = 0; r < 2 * d.points; ++r)
    for (int32_t k = 0; k < d.modes; ++k) ASSERT_EQ(m->rows[r][k], BlobFloat(at + 4 * (size_t(r) * d.modes + k)));
}

void ExpectLevelMeans(const FaShapeSet *set, const FaShape *mean) {
  ASSERT_EQ(set->count, 3);
  // Scales by powers of two are exact in float, which is why the products can be compared with
  // equality.
  const float scale[3] = {1.0f, 0.5f, 0.25f};
  for (int l = 0; l < 3; ++l)
    for (int32_t i = 0; i < mean->count; ++i) {
      ASSERT_EQ(set->shapes[l]->points[i].x, mean->points[i].x * scale[l]);
      ASSERT_EQ(set->shapes[l]->points[i].y, mean->points[i].y * scale[l]);
    }
}

void ExpectLevels(const FaLevelImages *levels, int count) {
  for (int l = 0; l < count; ++l) {
    // Level sides are 200, 100 and 50. The sum images are one larger each way, as integral images
    // carry a leading row and column of zeros.
    const int32_t side = 200 >> l;
    ASSERT_EQ(levels[l].image->width, side);
    ASSERT_EQ(levels[l].sums->width, side + 1);
    ASSERT_EQ(levels[l].squares->height, side + 1);
  }
}

TEST(FaModels, TheTellingLearnerBounds) {
  // The bounds as quoted are rounded to four places; the quoted 16.16 values need the fifth
  // (-52.10331 x 65536 = -3,414,642.3). Truncated, not rounded: the four-place -52.1033 itself
  // gives -3,414,641.
  FaLearner l{};
  fa_learnerBounds(-52.1033f, 50.3699f, &l);
  EXPECT_EQ(l.lower, -3414641);
  // The upper bound shows the same step: 50.3699 x 65536 = 3301041.8 truncates to 3301041, while
  // 50.36991 gives 3301042.4.
  EXPECT_EQ(l.upper, 3301041);
  fa_learnerBounds(-52.10331f, 50.36991f, &l);
  EXPECT_EQ(l.lower, -3414642);
  EXPECT_EQ(l.upper, 3301042);
  EXPECT_EQ(l.scale, 319);  // 32768 / 102.4732 = 319.77, truncated
}

TEST(FaModels, SearchStagesTakeTheirLearnersInBuildOrder) {
  FaTestPool pool(kDriverPool);
  const std::vector<uint8_t> config = CodedConfig();
  // The numbers tie together: 95 + 39 + 14 = 148 classifiers of 50 learners fill blob learners 0
  // to 7399, so stage 2 starts at 7400; its 22 classifiers take 1100, so stage 3 starts at 8500
  // and ends before 9600.
  struct Case {
    int32_t stage;
    int32_t classifiers;
    int32_t firstLearner;  // in the blob
    int32_t window;
    int32_t perLevel[3];
  } cases[] = {{1, 148, 0, 8, {95, 39, 14}}, {2, 22, 7400, 10, {12, 6, 4}}, {3, 22, 8500, 10, {12, 6, 4}}};
  for (const Case &c : cases) {
    FaModel *m = c.stage == 1   ? FA_CreateStage1Model(pool.handle, config.data(), config.size())
                 : c.stage == 2 ? FA_CreateStage2Model(pool.handle, config.data(), config.size())
                                : FA_CreateStage3Model(pool.handle, config.data(), config.size());
    ASSERT_NE(m, nullptr) << c.stage;
    const FaSearchSection &s = c.stage == 1 ? m->stage1 : c.stage == 2 ? m->stage2 : m->stage3;
    const L::LearnerSection &tables = c.stage == 1 ? L::kBlob.stage1 : c.stage == 2 ? L::kBlob.stage2 : L::kBlob.stage3;
    // Counts the classifiers present over all three levels and does not restart per level, because
    // learners are packed in that order both in the blob and in the built-in tables.
    int32_t built = 0;
    for (int32_t l = 0; l < 3; ++l) {
      int32_t onLevel = 0;
      for (int32_t p = 0; p < s.points; ++p) {
        const FaClassifier *cl = s.slots[l][p];
        const uint8_t *flags = c.stage == 1 ? s.config->stage1Flags[l]
                               : c.stage == 2 ? s.config->stage2Flags[l]
                                              : s.config->stage3Flags[l];
        ASSERT_EQ(cl != nullptr, flags[p] != 0) << c.stage << " level " << l << " point " << p;
        // An unused point takes no learners, so `built` must not advance here. The first
        // classifier of level 1 in stage 1 is therefore number 95 and starts at learner 4750.
        if (!cl) continue;
        ASSERT_EQ(cl->windowWidth, c.window);
        ASSERT_EQ(cl->windowHeight, c.window);
        ASSERT_EQ(cl->learnerCount, 50);
        ASSERT_EQ(cl->binCount, 32);
        for (int32_t j = 0; j < 50; ++j)
          ExpectLearner(cl->learners[j], tables, built * 50 + j, c.firstLearner + built * 50 + j);
        ++built;
        ++onLevel;
      }
      EXPECT_EQ(onLevel, c.perLevel[l]) << c.stage << " level " << l;
    }
    EXPECT_EQ(built, c.classifiers);
    const size_t shapeAt = c.stage == 1 ? L::kBlob.stage1Shape : c.stage == 2 ? L::kBlob.stage2Shape : L::kBlob.stage3Shape;
    // Stages 2 and 3 have the same shape dimensions but each its own stored numbers, so only the
    // offset tells them apart.
    ExpectShapeModel(s.shapeModel, c.stage == 1 ? L::kStage1Shape : L::kEyeShape, shapeAt);
    ExpectLevelMeans(s.levelMeans, s.shapeModel->mean);
    ExpectLevels(s.levels, 3);
    EXPECT_EQ(s.levelShape->count, s.points);
    EXPECT_EQ(s.current->count, s.points);
    // Only its own section is filled.
    if (c.stage != 1) EXPECT_EQ(m->stage1.classifierBlock, nullptr);
    EXPECT_EQ(m->stage4.setBlock, nullptr);
    // The stage 1 release is called for all three search stages; the checks below require it to
    // clear the caller's variable and give every byte back.
    FA_ReleaseStage1Model(&m, pool.handle);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(FaModels, MouthStageTakesTheLastPartOfTheFile) {
  FaTestPool pool(kDriverPool);
  const std::vector<uint8_t> config = CodedConfig();
  FaModel *m = FA_CreateStage4Model(pool.handle, config.data(), config.size());
  ASSERT_NE(m, nullptr);
  const FaMouthSection &s = m->stage4;
  // The sets, level 0 to 2, point 0 to 19, steps of 5, 15 and 30 learners; 16 x 16 windows.
  const int32_t setFirst[3] = {10820, 13820, 16820};
  // Each set holds 3 levels x 20 points x 50 learners = 3000, which gives the spacing of these
  // starts. The last set ends at 19820, the end of the blob.
  for (int32_t set = 0; set < 3; ++set) {
    // Restarts for each set and runs through level, point and step in that nesting; changing the
    // loop order would pair classifiers with the wrong learners.
    int32_t index = 0;
    for (int32_t l = 0; l < 3; ++l)
      for (int32_t p = 0; p < 20; ++p)
        for (int32_t k = 0; k < 3; ++k) {
          const FaClassifier *c = s.sets[set][l][p][k];
          ASSERT_EQ(c->learnerCount, L::kSetStepLearners[k]);
          ASSERT_EQ(c->windowWidth, 16);
          for (int32_t j = 0; j < c->learnerCount; ++j, ++index)
            ExpectLearner(c->learners[j], L::kBlob.sets[set], index, setFirst[set] + index);
          // One threshold per step, stored in the same nesting as the classifiers: level 1, point
          // 2, step 0 is number (1 * 20 + 2) * 3 = 66, at byte 264 of its set.
          ASSERT_EQ(s.slotThresholds[set][l][p][k], BlobFloat(L::kBlob.slotThresholds[set] + 4 * size_t((l * 20 + p) * 3 + k)));
        }
    EXPECT_EQ(index, 3000);
  }
  int32_t index = 0;
  for (int32_t k = 0; k < 6; ++k) {
    const FaClassifier *c = s.cascade[k];
    ASSERT_EQ(c->learnerCount, L::kCascadeStepLearners[k]);
    ASSERT_EQ(c->windowWidth, 24);
    ASSERT_EQ(c->windowHeight, 16);
    // The cascade follows stage 3 in the blob, at learner 9600, and its six steps share one
    // running index; they use 220 learners in all.
    for (int32_t j = 0; j < c->learnerCount; ++j, ++index) ExpectLearner(c->learners[j], L::kBlob.cascade, index, 9600 + index);
    EXPECT_EQ(s.cascadeThresholds[k], BlobFloat(L::kBlob.cascadeThresholds + 4 * size_t(k)));
  }
  EXPECT_EQ(index, 220);
  for (int32_t p = 0; p < 20; ++p) {
    const FaClassifier *c = s.finalPass[p];
    ASSERT_EQ(c->learnerCount, 50);
    ASSERT_EQ(c->windowWidth, 12);
    // The final pass starts where the cascade ends, 9600 + 220 = 9820, and its 20 x 50 learners
    // end just before the first set at 10820.
    for (int32_t j = 0; j < 50; ++j) ExpectLearner(c->learners[j], L::kBlob.finalPass, p * 50 + j, 9820 + p * 50 + j);
  }
  for (int32_t k = 0; k < 5; ++k) ExpectShapeModel(s.models[k], L::kMouthShapes[k], L::kBlob.mouthShapes[k]);
  // The two passes align to different means: the main search to the scaled mean of model 0, the
  // final pass to the mean of model 4 at full size.
  ExpectLevelMeans(s.levelMeans, s.models[0]->mean);
  ASSERT_EQ(s.finalMean->count, 1);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(s.finalMean->shapes[0]->points[i].x, s.models[4]->mean->points[i].x);
  ExpectLevels(s.levels, 3);
  // The final pass has a level image of its own, of full size, so it is checked as a single level
  // 0.
  ExpectLevels(&s.extra, 1);
  for (const FaShape *shape : s.shapes) EXPECT_EQ(shape->count, 20);
  // The two configurations: main search on levels 2 to 0, final pass on level 0.
  EXPECT_EQ(s.mainConfig->firstLevel, 2);
  EXPECT_EQ(s.mainConfig->searchRadius, 16);
  EXPECT_EQ(s.mainConfig->shapeModes, 13);
  EXPECT_EQ(s.finalConfig->firstLevel, 0);
  EXPECT_EQ(s.finalConfig->searchRadius, 12);
  for (int32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(s.mainConfig->stage4Flags[2][p], 1);
    EXPECT_EQ(s.finalConfig->stage4Flags[0][p], 1);
    EXPECT_EQ(s.finalConfig->stage4Flags[1][p], 0);
  }
  FA_ReleaseStage4Model(&m, pool.handle);
  FA_ReleaseStage4Model(&m, pool.handle);  // the variable is clear: harmless
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(FaModels, StageConfigurations) {
  FaStageConfig c{};
  fa_fillStageConfig(&c, 1);
  EXPECT_EQ(c.useShapeModel, 1u);
  EXPECT_EQ(c.firstLevel, 2);
  EXPECT_EQ(c.lastLevel, 0);
  EXPECT_EQ(c.searchRadius, 8);
  EXPECT_EQ(c.shapeModes, 24);
  std::vector<int> level1, level2;
  // Gathers the flagged points into lists, so that a failure prints the point numbers rather than
  // a single flag.
  for (int p = 0; p < 95; ++p) {
    EXPECT_EQ(c.stage1Flags[0][p], 1);
    if (c.stage1Flags[1][p]) level1.push_back(p);
    if (c.stage1Flags[2][p]) level2.push_back(p);
  }
  std::vector<int> want1;
  // The 31 odd points from 1 to 61 and the eight below make 39, the number of level 1 classifiers
  // the stage 1 model is expected to hold.
  for (int p = 1; p <= 61; p += 2) want1.push_back(p);
  for (int p : {66, 68, 69, 71, 75, 78, 81, 84}) want1.push_back(p);
  EXPECT_EQ(level1, want1);
  EXPECT_EQ(level2, (std::vector<int>{39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84}));
  for (int which : {2, 3}) {
    FaStageConfig e{};
    fa_fillStageConfig(&e, which);
    EXPECT_EQ(e.searchRadius, 10);
    EXPECT_EQ(e.shapeModes, 12);
    // Both tables have rows of 12 flags; pointers to the rows let one loop check that a stage
    // fills its own table and leaves level 0 of the other clear.
    const uint8_t(*mine)[12] = which == 2 ? e.stage2Flags : e.stage3Flags;
    const uint8_t(*other)[12] = which == 2 ? e.stage3Flags : e.stage2Flags;
    std::vector<int> l1, l2;
    for (int p = 0; p < 12; ++p) {
      EXPECT_EQ(mine[0][p], 1);
      EXPECT_EQ(other[0][p], 0);
      if (mine[1][p]) l1.push_back(p);
      if (mine[2][p]) l2.push_back(p);
    }
    EXPECT_EQ(l1, (std::vector<int>{1, 3, 5, 7, 9, 11}));
    EXPECT_EQ(l2, (std::vector<int>{0, 3, 6, 9}));
    EXPECT_EQ(e.stage1Flags[0][0], 0);
  }
}

// A file that can't be opened gives an empty vector, which the caller's size check then reports.
std::vector<uint8_t> ReadConfigFile() {
  const std::string path = std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat";
  std::vector<uint8_t> bytes;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

TEST(FaModels, TheDriversProtocolOverOnePool) {
  const std::vector<uint8_t> config = ReadConfigFile();
  ASSERT_EQ(config.size(), 1268480u) << "config.dat in the application folder";
  // The tables count as trained only when every part is; a partly trained set must report 0.
  EXPECT_EQ(FA_TablesTrained(), kFaTrainedParts == fa_layout::kTrainedAll ? 1 : 0);
  FaTestPool pool(kDriverPool);
  // Function pointers put the four stages through identical steps. The array index runs from 0,
  // while the model's own stage number starts at 1.
  FaModel *(*create[4])(MMemMgrHandle, const uint8_t *, size_t) = {FA_CreateStage1Model, FA_CreateStage2Model,
                                                                    FA_CreateStage3Model, FA_CreateStage4Model};
  void (*release[4])(FaModel **, MMemMgrHandle) = {FA_ReleaseStage1Model, FA_ReleaseStage2Model,
                                                   FA_ReleaseStage3Model, FA_ReleaseStage4Model};
  for (int stage = 0; stage < 4; ++stage) {
    FaModel *m = create[stage](pool.handle, config.data(), config.size());
    ASSERT_NE(m, nullptr) << stage + 1;
    EXPECT_EQ(m->stage, stage + 1);
    EXPECT_GT(pool.InUse(), 0u);
    release[stage](&m, pool.handle);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(pool.InUse(), 0u) << stage + 1;
    // Zero bytes in use is not enough by itself: the chunk count must also be back to zero.
    EXPECT_EQ(pool.UsedChunks(), 0);
  }
  // A truncated, a longer or a missing blob gives none for every stage.
  for (int stage = 0; stage < 4; ++stage) {
    // The size must match exactly, so one byte less and one byte more are both refused, and a
    // refused call must leave the pool empty.
    EXPECT_EQ(create[stage](pool.handle, config.data(), config.size() - 1), nullptr);
    EXPECT_EQ(create[stage](pool.handle, config.data(), config.size() + 1), nullptr);
    EXPECT_EQ(create[stage](pool.handle, nullptr, config.size()), nullptr);
    EXPECT_EQ(pool.InUse(), 0u);
  }
  // Eight characters and the terminating zero fill the nine bytes exactly.
  char version[9];
  EXPECT_STREQ(FA_GetVersion(version), "1.2.0.15");
}

TEST(FaModels, PoolsTooSmallGiveNoneAndKeepNothing) {
  const std::vector<uint8_t> config = CodedConfig();
  // Every pool below is laid over this one block, so later pools start on bytes left by earlier
  // ones. Its 4 MiB is also the largest size the search tries.
  std::vector<uint8_t> block(4 << 20, 0);
  FaModel *(*create[4])(MMemMgrHandle, const uint8_t *, size_t) = {FA_CreateStage1Model, FA_CreateStage2Model,
                                                                    FA_CreateStage3Model, FA_CreateStage4Model};
  for (int stage = 0; stage < 4; ++stage) {
    // The smallest pool that holds the model, found by growing; every smaller pool fails cleanly.
    size_t need = 0;
    int failures = 0;
    // Growing by an eighth (1024, 1152, 1296, ...) reaches the needed size in few rounds, yet
    // makes creation run out of memory at many different points on the way.
    for (size_t bytes = 1024; bytes <= block.size(); bytes += bytes / 8) {
      MMemMgrHandle pool = MMemMgrCreate(block.data(), bytes);
      FaModel *m = create[stage](pool, config.data(), config.size());
      MMemStats st{};
      if (!m) {
        // A failed creation hands back no model to release, so it must itself have returned
        // whatever it had already taken.
        MMemGetStats(pool, &st);
        ASSERT_EQ(st.bytes_in_use, 0u) << "stage " << stage + 1 << " pool " << bytes;
        ++failures;
        continue;
      }
      FA_ReleaseStage1Model(&m, pool);
      MMemGetStats(pool, &st);
      ASSERT_EQ(st.bytes_in_use, 0u);
      need = bytes;
      break;
    }
    // `need` stays 0 when no size up to the whole block was enough.
    EXPECT_GT(need, 0u) << stage + 1;
    // Guards the test itself: if creation succeeded almost at once, the clean-up paths would
    // hardly have run.
    EXPECT_GT(failures, 10) << stage + 1;
    // Just below the size that worked: walk up in small steps, each failing or succeeding cleanly.
    const size_t step = need / 8 / 48 > 64 ? need / 8 / 48 : 64;
    // Covers the last eighth below the size that worked in about 48 rounds or fewer. With need =
    // 960000 it starts at 840000 and steps by 2500. Success is allowed here, since the coarse
    // search may have stepped over the true minimum.
    for (size_t bytes = need - need / 8; bytes < need; bytes += step) {
      MMemMgrHandle pool = MMemMgrCreate(block.data(), bytes);
      FaModel *m = create[stage](pool, config.data(), config.size());
      if (m) FA_ReleaseStage1Model(&m, pool);
      MMemStats st{};
      MMemGetStats(pool, &st);
      ASSERT_EQ(st.bytes_in_use, 0u) << "stage " << stage + 1 << " pool " << bytes;
    }
  }
}

}  // namespace
