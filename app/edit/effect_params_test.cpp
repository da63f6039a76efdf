// The effect record's layout, defaults, block copies and the three record predicates.
#include "effect_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "edit_operation.h"

namespace {

// Offsets worked out by hand from the field list with natural alignment.
TEST(EffectParams, LayoutOfTheFieldsThatFramesTheBlocks) {
  // The leading fields pack tightly because only Type needs alignment: Type fills 0 to 3, ShapeOff
  // is 4, the 64 name bytes run from 5 to 68, and the two master switches follow at 69 and 70.
  EXPECT_EQ(offsetof(EffectParams, Type), 0u);
  EXPECT_EQ(offsetof(EffectParams, ShapeOff), 4u);
  EXPECT_EQ(offsetof(EffectParams, StyleName), 5u);
  EXPECT_EQ(offsetof(EffectParams, EnableCleanup), 69u);
  EXPECT_EQ(offsetof(EffectParams, EnableMakeup), 70u);
  EXPECT_EQ(offsetof(EffectParams, DeBlemish), 72u);
  // DeBlemish ends at 73, three padding bytes bring SkinWhiten to 76, and its 12 bytes end at 88.
  EXPECT_EQ(offsetof(EffectParams, Fundation), 88u);
  EXPECT_EQ(offsetof(EffectParams, Blush), 132u);
  // Blush starts at 132; its Enable byte with padding, four colours, ColorNum and nIntensity take
  // 28 bytes, which puts Template at 160.
  EXPECT_EQ(offsetof(EffectParams, Blush.Template), 160u);
  EXPECT_EQ(offsetof(EffectParams, EyeLash), 380u);
  // Char arrays need no alignment: bDown is byte 12 of the block, the lower template starts at 13
  // and the upper at 45, so 380 + 45 = 425.
  EXPECT_EQ(offsetof(EffectParams, EyeLash.Template_Upper), 425u);
  EXPECT_EQ(offsetof(EffectParams, CheekUp), 728u);
  EXPECT_EQ(sizeof(EffectParams), 740u);
  EXPECT_EQ(sizeof(CleanupParams), 76u);
}

// The block table: record order, no gaps but padding, the group of every block as the
// processing tests it, and the makeup blocks as CopyMakeupBlocks copies them.
TEST(EffectParams, BlockTableCoversTheRecordInOrder) {
  // Written by hand rather than taken from the table, so a swapped or misnamed row shows up as a
  // mismatch.
  const char *const order[kEffectBlockCount] = {
      "Depoush", "DeBlemish", "SkinWhiten", "Fundation", "SkinSoften", "SkinColor", "AntiShine", "Blush",
      "EyeBrow", "EyeBrighten", "Iris", "ContactLens", "CatchLight", "EyeLash", "EyeLiner", "EyeShadow",
      "EyeEnlarger", "TeethWhiten", "Lipstick", "LipTattoos", "Smile", "TZone", "SlenderFace", "CheekUp"};
  // Holds the first byte after the previous block; it starts at 71, where the blocks begin.
  size_t end = offsetof(EffectParams, Depoush);
  for (size_t i = 0; i < kEffectBlockCount; ++i) {
    const EffectBlockInfo &b = kEffectBlocks[i];
    SCOPED_TRACE(b.section);
    EXPECT_STREQ(b.section, order[i]);
    EXPECT_GE(b.offset, end);
    // The gap is 3 between DeBlemish (ends at 73) and SkinWhiten (76), and 0 elsewhere. An overlap
    // fails here too, because the unsigned difference wraps to a huge value.
    EXPECT_LT(b.offset - end, 4u);  // only alignment between blocks
    end = b.offset + b.size;
    // Its switch alone, then with its group's master switch.
    EffectParams e;
    ResetEffectParams(&e);
    // The block's first byte is its Enable byte. Both master switches are still 0 after the reset,
    // so the effect must not count yet.
    reinterpret_cast<uint8_t *>(&e)[b.offset] = 1;
    EXPECT_FALSE(IsAnyEffectEnabled(&e));
    // Exactly one master switch is turned on, or none for SkinSoften, whose group is kNone.
    e.EnableCleanup = b.group == EffectGroup::kCleanup;
    e.EnableMakeup = b.group == EffectGroup::kMakeup;
    EXPECT_EQ(IsAnyEffectEnabled(&e), b.group != EffectGroup::kNone);
    // A makeup block is exactly what CopyMakeupBlocks brings over.
    EffectParams source, target;
    // After a reset the blocks hold only 0x00 and 0xFF bytes, so 0xA5 cannot match the target
    // unless the block was really copied.
    std::memset(&source, 0xA5, sizeof source);
    ResetEffectParams(&target);
    CopyMakeupBlocks(&target, &source);
    // The result must be equality for makeup blocks and a difference for all others, so a block
    // missing from the copy list and one wrongly added to it both fail.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(&target) + b.offset, reinterpret_cast<uint8_t *>(&source) + b.offset,
                          b.size) == 0,
              b.group == EffectGroup::kMakeup);
  }
  // With the current layout CheekUp ends at 740, the size of the record, so nothing is left over.
  EXPECT_LE(sizeof(EffectParams) - end, 3u);
  int shapes = 0;
  // Each true flag adds 1; the four are EyeEnlarger, Smile, SlenderFace and CheekUp.
  for (const EffectBlockInfo &b : kEffectBlocks) shapes += b.face_shape;
  EXPECT_EQ(shapes, 4);
  EXPECT_EQ(kEffectStrengthMax - kEffectStrengthMin, 100);
  EXPECT_EQ(kEffectColorNumMax, 4);
}

TEST(EffectParams, ResetGivesTypeOneAndTheTenLevelWordsMinusOne) {
  EffectParams p;
  // Starting from a nonzero pattern proves that the reset writes every byte, padding included; a
  // skipped byte would still read 0xAB.
  std::memset(&p, 0xAB, sizeof(p));
  ResetEffectParams(&p);
  EffectParams expected;
  std::memset(&expected, 0, sizeof(expected));
  expected.Type = 1;
  const size_t levels[] = {offsetof(EffectParams, SkinWhiten.Level),  offsetof(EffectParams, SkinSoften.Level),
                           offsetof(EffectParams, AntiShine.Level),   offsetof(EffectParams, EyeBrighten.Level),
                           offsetof(EffectParams, EyeEnlarger.Level), offsetof(EffectParams, TeethWhiten.Level),
                           offsetof(EffectParams, Smile.Level),       offsetof(EffectParams, TZone.Level),
                           offsetof(EffectParams, SlenderFace.Level), offsetof(EffectParams, CheekUp.Level)};
  // Four 0xFF bytes are the int32_t value -1, so the expected record is built without using the
  // code under test.
  for (size_t off : levels) std::memset(reinterpret_cast<unsigned char *>(&expected) + off, 0xFF, 4);
  EXPECT_EQ(std::memcmp(&p, &expected, sizeof(p)), 0);
  EXPECT_FALSE(IsAnyEffectEnabled(&p));

  CleanupParams c;
  std::memset(&c, 0x5A, sizeof(c));
  ResetCleanupParams(&c);
  const CleanupParams zero{};
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof(c)), 0);
}

// The makeup blocks as byte ranges [from, to), written out independently of the code.
struct Range {
  // Half-open: from is the first byte inside, to the first byte after.
  size_t from, to;
};
// Each range runs from a makeup block to the next block outside the group, so neighbours share one
// range: SkinWhiten and Fundation together are [76, 100), and SkinSoften starts at 100.
const Range kMakeupRanges[] = {
    {offsetof(EffectParams, SkinWhiten), offsetof(EffectParams, SkinSoften)},
    {offsetof(EffectParams, SkinColor), offsetof(EffectParams, AntiShine)},
    {offsetof(EffectParams, Blush), offsetof(EffectParams, EyeBrighten)},
    {offsetof(EffectParams, Iris), offsetof(EffectParams, EyeEnlarger)},
    {offsetof(EffectParams, Lipstick), offsetof(EffectParams, Smile)},
    {offsetof(EffectParams, CheekUp), sizeof(EffectParams)},
};

// Linear search over the six ranges. Byte 99, the last of Fundation, is inside; byte 100 is not.
bool InMakeup(size_t i) {
  for (const Range &r : kMakeupRanges)
    if (i >= r.from && i < r.to) return true;
  return false;
}

TEST(EffectParams, CopyMakeupBlocksCopiesExactlyTheMakeupBytes) {
  // The fixed seed gives the same bytes on each run, so a failing index can be reproduced.
  std::mt19937 rng(7);
  EffectParams dst, src;
  auto *d = reinterpret_cast<unsigned char *>(&dst);
  auto *s = reinterpret_cast<unsigned char *>(&src);
  for (size_t i = 0; i < sizeof(EffectParams); ++i) {
    d[i] = static_cast<unsigned char>(rng());
    s[i] = static_cast<unsigned char>(rng());
  }
  // Keeps dst's bytes from before the call, the reference for everything the copy must leave
  // alone.
  EffectParams before = dst;
  CopyMakeupBlocks(&dst, &src);
  const auto *b = reinterpret_cast<const unsigned char *>(&before);
  for (size_t i = 0; i < sizeof(EffectParams); ++i) {
    // Tested first because byte 70 lies outside the makeup ranges and yet changes: it must be 1,
    // neither the old value nor the one in src.
    if (i == offsetof(EffectParams, EnableMakeup))
      EXPECT_EQ(d[i], 1) << i;
    else if (InMakeup(i))
      EXPECT_EQ(d[i], s[i]) << i;
    else
      EXPECT_EQ(d[i], b[i]) << i;
  }
}

TEST(EffectParams, SwitchMakeupOffClearsOnlyTheMakeupSwitches) {
  EffectParams p;
  // With every byte at 1, any byte that gets cleared stands out, wherever it is.
  std::memset(&p, 1, sizeof(p));
  SwitchMakeupOff(&p);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&p);
  // Each block's offset is also that of its Enable byte, so these are the only fourteen positions
  // that may turn to 0.
  const size_t cleared[] = {offsetof(EffectParams, SkinWhiten),  offsetof(EffectParams, Fundation),
                            offsetof(EffectParams, SkinColor),   offsetof(EffectParams, Blush),
                            offsetof(EffectParams, EyeBrow),     offsetof(EffectParams, Iris),
                            offsetof(EffectParams, ContactLens), offsetof(EffectParams, CatchLight),
                            offsetof(EffectParams, EyeLash),     offsetof(EffectParams, EyeLiner),
                            offsetof(EffectParams, EyeShadow),   offsetof(EffectParams, Lipstick),
                            offsetof(EffectParams, LipTattoos),  offsetof(EffectParams, CheekUp)};
  for (size_t i = 0; i < sizeof(p); ++i) {
    bool is_cleared = false;
    for (size_t c : cleared) is_cleared |= c == i;
    // The other bytes must still be 1, including EnableMakeup, the clean-up switches and the
    // strengths inside the makeup blocks.
    EXPECT_EQ(bytes[i], is_cleared ? 0 : 1) << i;
  }
  // A copy from a record whose makeup is all off turns the group on and every effect off.
  EffectParams dst;
  ResetEffectParams(&dst);
  // Turned on beforehand so that the 0 expected below can only come from the copy.
  dst.Blush.Enable = 1;
  CopyMakeupBlocks(&dst, &p);
  EXPECT_EQ(dst.EnableMakeup, 1);
  EXPECT_EQ(dst.Blush.Enable, 0);
  // Null records change nothing.
  const EffectParams kept = dst;
  // Covers a null source, a null destination and a null record to switch off; dst must come
  // through byte for byte the same.
  CopyMakeupBlocks(&dst, nullptr);
  CopyMakeupBlocks(nullptr, &dst);
  SwitchMakeupOff(nullptr);
  EXPECT_EQ(std::memcmp(&dst, &kept, sizeof(dst)), 0);
}

// Which byte of each effect block switches it on, and its group.
struct Switch {
  // Printed when a case fails, to tell which effect it was.
  const char *name;
  size_t offset;
  int group;  // 0 clean-up, 1 makeup, 2 none
};
// The groups are stated here by hand and not read from kEffectBlocks, so a wrong group in that
// table cannot hide itself.
const Switch kSwitches[] = {
    {"Depoush", offsetof(EffectParams, Depoush.Enable), 0},
    {"DeBlemish", offsetof(EffectParams, DeBlemish.Enable), 0},
    {"SkinWhiten", offsetof(EffectParams, SkinWhiten.Enable), 1},
    {"Fundation", offsetof(EffectParams, Fundation.Enable), 1},
    {"SkinSoften", offsetof(EffectParams, SkinSoften.Enable), 2},
    {"SkinColor", offsetof(EffectParams, SkinColor.Enable), 1},
    {"AntiShine", offsetof(EffectParams, AntiShine.Enable), 0},
    {"Blush", offsetof(EffectParams, Blush.Enable), 1},
    {"EyeBrow", offsetof(EffectParams, EyeBrow.Enable), 1},
    {"EyeBrighten", offsetof(EffectParams, EyeBrighten.Enable), 0},
    {"Iris", offsetof(EffectParams, Iris.Enable), 1},
    {"ContactLens", offsetof(EffectParams, ContactLens.Enable), 1},
    {"CatchLight", offsetof(EffectParams, CatchLight.Enable), 1},
    {"EyeLash", offsetof(EffectParams, EyeLash.Enable), 1},
    {"EyeLiner", offsetof(EffectParams, EyeLiner.Enable), 1},
    {"EyeShadow", offsetof(EffectParams, EyeShadow.Enable), 1},
    {"EyeEnlarger", offsetof(EffectParams, EyeEnlarger.Enable), 0},
    {"TeethWhiten", offsetof(EffectParams, TeethWhiten.Enable), 0},
    {"Lipstick", offsetof(EffectParams, Lipstick.Enable), 1},
    {"LipTattoos", offsetof(EffectParams, LipTattoos.Enable), 1},
    {"Smile", offsetof(EffectParams, Smile.Enable), 0},
    {"TZone", offsetof(EffectParams, TZone.Enable), 0},
    {"SlenderFace", offsetof(EffectParams, SlenderFace.Enable), 0},
    {"CheekUp", offsetof(EffectParams, CheekUp.Enable), 1},
};

// Runs 24 effects through the four combinations of master switches, with a single effect switched
// on each time.
TEST(EffectParams, AnyEffectEnabledNeedsTheSwitchAndItsGroupsMasterSwitch) {
  for (const Switch &s : kSwitches) {
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      for (int makeup = 0; makeup < 2; ++makeup) {
        EffectParams p;
        ResetEffectParams(&p);
        // The value 2 is nonzero but has bit 0 clear, so it must count as off; 3 has bit 0 set and
        // counts as on.
        p.EnableCleanup = static_cast<uint8_t>(cleanup ? 3 : 2);  // only bit 0 counts
        p.EnableMakeup = static_cast<uint8_t>(makeup ? 1 : 0);
        reinterpret_cast<unsigned char *>(&p)[s.offset] = 1;
        // Group 2 matches neither term, so SkinSoften is expected to stay out of force even with
        // both master switches on.
        const bool expected = (s.group == 0 && cleanup) || (s.group == 1 && makeup);
        EXPECT_EQ(IsAnyEffectEnabled(&p), expected) << s.name << " cleanup " << cleanup << " makeup " << makeup;
      }
    }
  }
}

TEST(EffectParams, ChangedComparesTheMasterBitsAndEveryByteFromTheFirstBlock) {
  EffectParams a;
  ResetEffectParams(&a);
  // Every byte position: a change counts from the first block on, and not before it (the master
  // switches count by bit 0 only).
  for (size_t i = 0; i < sizeof(EffectParams); ++i) {
    EffectParams b = a;
    // Flipping bit 1 leaves bit 0 alone, so the master switches at bytes 69 and 70 go from 0 to 2
    // and still count as unchanged.
    reinterpret_cast<unsigned char *>(&b)[i] ^= 0x02;
    // Bytes 0 to 70 must not count and bytes 71 to 739 must, the padding among them.
    const bool expected = i >= offsetof(EffectParams, Depoush);
    EXPECT_EQ(IsEffectParamsChanged(&a, &b), expected) << i;
  }
  EffectParams b = a;
  // Now bit 0 itself flips, from 0 to 1, which does count as a change.
  b.EnableMakeup ^= 1;
  EXPECT_TRUE(IsEffectParamsChanged(&a, &b));
  // Back to an equal record, so that the next difference is tested alone.
  b = a;
  b.EnableCleanup ^= 1;
  EXPECT_TRUE(IsEffectParamsChanged(&a, &b));
  b = a;
  // Name, Type and ShapeOff all differ at once, and the records must still compare as unchanged.
  std::strcpy(b.StyleName, "Other");
  b.Type = 7;
  b.ShapeOff = 1;
  EXPECT_FALSE(IsEffectParamsChanged(&a, &b));
  EXPECT_TRUE(IsEffectParamsChanged(&a, nullptr));
}

TEST(EffectParams, CleanupChangedIgnoresTheNameAndTheLeadingByte) {
  CleanupParams a{};
  a.EnableCleanup = 1;
  a.ManualFaceCleanup = {1, 40};
  CleanupParams b = a;
  std::strcpy(b.StyleName, "mine");
  // Name and Reserved now both differ from a, and neither may count.
  b.Reserved = 9;
  EXPECT_FALSE(IsCleanupParamsChanged(&a, &b));
  // From 1 to 3 the value changes but the switch stays on, so this is no change; the 0 below
  // clears bit 0 and is one.
  b.EnableCleanup = 3;  // bit 0 unchanged
  EXPECT_FALSE(IsCleanupParamsChanged(&a, &b));
  b.EnableCleanup = 0;
  EXPECT_TRUE(IsCleanupParamsChanged(&a, &b));
  // Starts again from an equal record, since EnableCleanup still differs and would hide whether
  // the field below is compared.
  b = a;
  b.ManualFaceCleanup.Enable = 0;
  EXPECT_TRUE(IsCleanupParamsChanged(&a, &b));
  b = a;
  b.ManualFaceCleanup.nIntensity = 41;
  EXPECT_TRUE(IsCleanupParamsChanged(&a, &b));
  // A missing record differs from a present one.
  EXPECT_TRUE(IsCleanupParamsChanged(&a, nullptr));
  // The missing record may be on either side; only two missing records count as equal.
  EXPECT_TRUE(IsCleanupParamsChanged(nullptr, &a));
  EXPECT_FALSE(IsCleanupParamsChanged(nullptr, nullptr));
  EXPECT_FALSE(IsAnyEffectEnabled(nullptr));
}

}  // namespace
