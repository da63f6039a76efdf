// Alignment table writer: stored sizes, a round trip through both files, the validator's
// refusals, and the untrained placeholders as the engine builds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fa_table_layout.h"
#include "fa_table_writer.h"

namespace {

TEST(FaTableWriter, FilesHaveTheirStoredSizes) {
  const fatables::Tables t = fatables::Untrained();
  ASSERT_EQ(fatables::Validate(t), "");
  EXPECT_EQ(fatables::WriteConfig(t).size(), 1268480u);
  // 19,820 learners of 13 bytes, the shape models, 3 x 720 slot bytes and 24 cascade bytes.
  const size_t shapes = 23680 + 2 * 1596 + 3440 + 1296 + 1396 + 676 + 2948;
  EXPECT_EQ(fatables::WriteBlob(t).size(), size_t(19820) * 13 + shapes + 3 * 720 + 24);
}

TEST(FaTableWriter, RoundTripKeepsEveryValue) {
  fatables::Tables t = fatables::Untrained();
  // Mark distinct values in every family so a swapped section shows.
  t.stage1[7399].responses[31] = 1234;
  t.stage2[0].low = -7.5f;
  t.stage3[1099].x = 3;
  t.sets[2][2999].responses[0] = -77;
  t.cascade[219].high = 9.25f;
  t.finalPass[0].type = 4;
  t.slotThresholds[1][179] = -2.5f;
  t.cascadeThresholds[5] = 0.993978f;
  t.mouth[3].eigenvectors.back() = 0.5f;
  t.stage1Shape.mean[0] = 47.562f;
  const std::vector<uint8_t> config = fatables::WriteConfig(t), blob = fatables::WriteBlob(t);
  fatables::Tables back;
  ASSERT_TRUE(fatables::Read(config, blob, &back));
  EXPECT_EQ(fatables::WriteConfig(back), config);
  EXPECT_EQ(fatables::WriteBlob(back), blob);
  EXPECT_EQ(back.stage1[7399].responses[31], 1234);
  EXPECT_EQ(back.sets[2][2999].responses[0], -77);
  EXPECT_EQ(back.stage3[1099].x, 3);
  EXPECT_FLOAT_EQ(back.cascade[219].high, 9.25f);
  // The last right-set learner's first response is the file's last-but-63rd 16-bit word.
  EXPECT_EQ(int16_t(config[1268480 - 64] | config[1268480 - 63] << 8), -77);
  EXPECT_FALSE(fatables::Read(std::vector<uint8_t>(config.begin(), config.end() - 1), blob, &back));
  EXPECT_FALSE(fatables::Read(config, std::vector<uint8_t>(blob.begin(), blob.end() - 1), &back));
}

TEST(FaTableWriter, ValidatorRefusesBrokenTables) {
  struct Case {
    const char *name;
    void (*spoil)(fatables::Tables &);
  } cases[] = {
      {"type 0", [](fatables::Tables &t) { t.stage1[3].type = 0; }},
      {"type 5", [](fatables::Tables &t) { t.stage2[3].type = 5; }},
      {"box past the window", [](fatables::Tables &t) { t.stage1[0].x = 1, t.stage1[0].width = 8; }},
      {"empty box", [](fatables::Tables &t) { t.finalPass[0].width = 0; }},
      {"low = high", [](fatables::Tables &t) { t.cascade[0].low = t.cascade[0].high; }},
      {"missing learner", [](fatables::Tables &t) { t.sets[1].pop_back(); }},
      {"ascending eigenvalues", [](fatables::Tables &t) { t.mouth[2].eigenvalues[1] = 5; }},
      {"negative eigenvalue", [](fatables::Tables &t) { t.stage2Shape.eigenvalues.back() = -1; }},
      {"short mean", [](fatables::Tables &t) { t.mouth[0].mean.pop_back(); }},
      {"NaN threshold", [](fatables::Tables &t) { t.slotThresholds[0][0] = std::nanf(""); }},
  };
  for (const Case &c : cases) {
    fatables::Tables t = fatables::Untrained();
    c.spoil(t);
    EXPECT_NE(fatables::Validate(t), "") << c.name;
  }
}

TEST(FaTableWriter, PlaceholderMeansSitInTheirFrames) {
  const fatables::Tables t = fatables::Untrained();
  // Stage 1: about 122 pixels a face-box side, centred on (100, 100): point 0 near (47.7, 63).
  EXPECT_NEAR(t.stage1Shape.mean[0], 47.7f, 0.5f);
  EXPECT_NEAR(t.stage1Shape.mean[1], 63.3f, 0.5f);
  // Eye corners 105 pixels apart, mouth corners 100 apart.
  EXPECT_NEAR(std::hypot(t.stage2Shape.mean[12] - t.stage2Shape.mean[0], t.stage2Shape.mean[13] - t.stage2Shape.mean[1]),
              105.0f, 1e-3f);
  EXPECT_NEAR(std::hypot(t.mouth[0].mean[12] - t.mouth[0].mean[0], t.mouth[0].mean[13] - t.mouth[0].mean[1]), 100.0f,
              1e-3f);
  // Model 4 holds the points in index order in the same frame: its 75 and 81 are A0 and A6, its
  // 84 (index 9) is A17.
  EXPECT_EQ(t.mouth[4].mean[0], t.mouth[0].mean[0]);
  EXPECT_EQ(t.mouth[4].mean[2 * 9], t.mouth[0].mean[2 * 17]);
  EXPECT_EQ(t.mouth[4].mean[2 * 19 + 1], t.mouth[0].mean[2 * 12 + 1]);
}

TEST(FaTableWriter, SourceCarriesTheTrainedFamiliesAndTheConfigHash) {
  // FNV-1a worked values: the empty input is the offset basis; "a" and "foobar" as published.
  EXPECT_EQ(fatables::Fnv1a64({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(fatables::Fnv1a64({'a'}), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fatables::Fnv1a64({'f', 'o', 'o', 'b', 'a', 'r'}), 0x85944171f73967e8ull);
  const std::vector<uint8_t> blob = {1, 2, 255};
  const struct {
    uint32_t parts;
    const char *trained, *banner;
  } cases[] = {{0, "false", "UNTRAINED placeholder"}, {43, "false", "Partly trained"}, {63, "true", "// Trained tables."}};
  for (const auto &c : cases) {
    const std::string src = fatables::BlobSource(blob, c.parts, 0x1234abcdull);
    EXPECT_NE(src.find("const bool kFaBuiltinTablesTrained = " + std::string(c.trained) + ";"), std::string::npos) << c.parts;
    EXPECT_NE(src.find("const uint32_t kFaTrainedParts = " + std::to_string(c.parts) + "u;"), std::string::npos);
    EXPECT_NE(src.find("const uint64_t kFaConfigHash = " + std::to_string(0x1234abcdull) + "ull;"), std::string::npos);
    EXPECT_NE(src.find(c.banner), std::string::npos) << c.parts;
    EXPECT_NE(src.find("1,2,255,};"), std::string::npos);
    EXPECT_NE(src.find("kFaBuiltinTablesBytes = 3;"), std::string::npos);
  }
}

}  // namespace
