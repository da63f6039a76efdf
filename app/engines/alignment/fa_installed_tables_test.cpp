// The tables the build embedded and the "config.dat" it wrote beside them: a pair (the hash of
// the file is the one the tables carry), the trained families those of the installed manifest,
// every stage's model built from them, and trained families that are not the placeholders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fa_stages.h"
#include "fa_table_layout.h"
#include "fa_test_pool.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a, 64 bits, written out here from its definition.
uint64_t SlowFnv(const std::vector<uint8_t> &bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes.size(); ++i) {
    h ^= uint64_t(bytes[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

// The trained parts named by the installed manifest; 0 when none is installed.
uint32_t ManifestParts() {
  std::ifstream in(std::string(LUMETTA_TEST_DATA) + "/../../app/engines/alignment/models/manifest.txt");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("parts: ", 0) == 0) return uint32_t(std::stoul(line.substr(7)));
  return 0;
}

// The installed pair is trained in every family (eye stages included), and says so.
TEST(FaInstalledTables, EveryFamilyIsTrained) {
  EXPECT_EQ(ManifestParts(), uint32_t(fa_layout::kTrainedAll));
  EXPECT_EQ(kFaTrainedParts, uint32_t(fa_layout::kTrainedAll));
  EXPECT_TRUE(kFaBuiltinTablesTrained);
  EXPECT_EQ(FA_TablesTrained(), 1);
}

TEST(FaInstalledTables, ConfigIsThePairOfTheTablesAndTheFlagsAreTheManifests) {
  const std::vector<uint8_t> config = ReadBytes(std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat");
  ASSERT_EQ(config.size(), size_t(FA_CONFIG_BYTES));
  EXPECT_EQ(SlowFnv(config), kFaConfigHash) << "config.dat does not belong to the embedded tables";
  // Worked value of the hash: the empty input gives the offset basis, "a" 0xaf63dc4c8601ec8c.
  EXPECT_EQ(SlowFnv({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(SlowFnv({'a'}), 0xaf63dc4c8601ec8cull);
  const uint32_t parts = ManifestParts();
  EXPECT_EQ(kFaTrainedParts, parts);
  EXPECT_EQ(FA_TablesTrained() != 0, parts == fa_layout::kTrainedAll);
  EXPECT_EQ(kFaBuiltinTablesTrained, parts == fa_layout::kTrainedAll);

  FaTestPool pool(FA_PROTOCOL_POOL_BYTES);
  FaModel *m1 = FA_CreateStage1Model(pool.handle, config.data(), config.size());
  FaModel *m2 = FA_CreateStage2Model(pool.handle, config.data(), config.size());
  FaModel *m3 = FA_CreateStage3Model(pool.handle, config.data(), config.size());
  FaModel *m4 = FA_CreateStage4Model(pool.handle, config.data(), config.size());
  ASSERT_TRUE(m1 && m2 && m3 && m4);
  // A trained classifier family has learners that answer: responses differ across the bins.
  auto answers = [](const FaClassifier *c) {
    for (int32_t j = 0; j < c->learnerCount; ++j)
      for (int32_t b = 1; b < c->binCount; ++b)
        if (c->learners[j]->responses[b] != c->learners[j]->responses[0]) return true;
    return false;
  };
  if (parts & fa_layout::kTrainedStage1) {
    int answering = 0;
    for (int l = 0; l < 3; ++l)
      for (int p = 0; p < 95; ++p)
        if (m1->stage1.slots[l][p]) answering += answers(m1->stage1.slots[l][p]);
    EXPECT_EQ(answering, 148);
  }
  if (parts & fa_layout::kTrainedEyes) {
    int answering = 0;
    for (int l = 0; l < 3; ++l)
      for (int p = 0; p < 12; ++p) {
        if (m2->stage2.slots[l][p]) answering += answers(m2->stage2.slots[l][p]);
        if (m3->stage3.slots[l][p]) answering += answers(m3->stage3.slots[l][p]);
      }
    EXPECT_EQ(answering, 44);
  }
  if (parts & fa_layout::kTrainedMouth) {
    // Every read stage-4 classifier answers: the gate's six steps, the 20 final-pass ones, the
    // centre set's 60 cascades and the left and right sets' cascades of the six indices that
    // read them; the thresholds let windows through (the placeholders' stop every window).
    const FaMouthSection &s = m4->stage4;
    int gate = 0, finalPass = 0, centre = 0, sides = 0;
    for (int k = 0; k < 6; ++k) gate += answers(s.cascade[k]) && s.cascadeThresholds[k] < 100.0f;
    for (int i = 0; i < 20; ++i) finalPass += answers(s.finalPass[i]);
    for (int l = 0; l < 3; ++l)
      for (int i = 0; i < 20; ++i) {
        const bool side = i == 12 || i == 13 || i == 14 || i == 16 || i == 17 || i == 18;
        for (int k = 0; k < 3; ++k) {
          centre += answers(s.sets[0][l][i][k]) && s.slotThresholds[0][l][i][k] < 100.0f;
          if (side)
            for (int set = 1; set <= 2; ++set)
              sides += answers(s.sets[set][l][i][k]) && s.slotThresholds[set][l][i][k] < 100.0f;
        }
      }
    EXPECT_EQ(gate, 6);
    EXPECT_EQ(finalPass, 20);
    EXPECT_EQ(centre, 180);
    EXPECT_EQ(sides, 2 * 3 * 6 * 3);
  }
  // A trained shape model has modes of variation (the placeholders' eigenvectors are all zero),
  // orthonormal over the stored rows.
  auto trainedShape = [](const FaShapeModel *m) {
    double norm0 = 0, dot01 = 0;
    for (int32_t r = 0; r < 2 * m->n; ++r) norm0 += m->rows[r][0] * m->rows[r][0], dot01 += m->rows[r][0] * m->rows[r][1];
    return std::fabs(norm0 - 1) < 1e-4 && std::fabs(dot01) < 1e-4 && m->eigenvalues[0] > m->eigenvalues[m->m - 1];
  };
  EXPECT_EQ(trainedShape(m1->stage1.shapeModel), (parts & fa_layout::kTrainedStage1Shape) != 0);
  EXPECT_EQ(trainedShape(m2->stage2.shapeModel), (parts & fa_layout::kTrainedEyeShapes) != 0);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(trainedShape(m4->stage4.models[k]), (parts & fa_layout::kTrainedMouthShapes) != 0) << k;
  FA_ReleaseStage1Model(&m1, pool.handle);
  FA_ReleaseStage2Model(&m2, pool.handle);
  FA_ReleaseStage3Model(&m3, pool.handle);
  FA_ReleaseStage4Model(&m4, pool.handle);
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
