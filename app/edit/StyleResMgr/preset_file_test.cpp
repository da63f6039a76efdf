// Preset files on disk: the text a save produces (checked against the format's rules written out
// here), defaults, the edge cases of colours, counts and flags, round trips of random records,
// mutated files, and saves killed midway.
#include "preset_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "style_res_test_util.h"

namespace {

using style_test::ReadFile;
using style_test::TempDir;
using style_test::WriteFile;

// Both records at their reset values. Tests compare whole records with memcmp, so the two sides of
// a comparison have to start from the same bytes, unset fields and padding included.
struct Records {
  CleanupParams c;
  EffectParams e;
  Records() {
    ResetCleanupParams(&c);
    ResetEffectParams(&e);
  }
};

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns a record. A missing file also gives 1, so passing here does not prove that the file
// exists.
Records ReadBack(const std::string &path) {
  Records r;
  EXPECT_EQ(ReadEffectParams(path.c_str(), &r.c, &r.e), 1);
  return r;
}

// The expected text of a save into an empty file, by the format's rules: sections in the order
// of their first key, one empty line between sections, keys of a section in reverse order.
std::string ExpectedText(const std::vector<std::array<std::string, 3>> &keys) {
  // The map below sorts by section name, so the order in which sections first appear is kept apart
  // from it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> lines;
  for (const auto &k : keys) {
    if (!lines.count(k[0])) order.push_back(k[0]);
    // Each line goes to the front of its section, which reverses the keys: Enable followed by
    // nIntensity comes out as nIntensity, then Enable.
    lines[k[0]].insert(lines[k[0]].begin(), k[1] + "=" + k[2]);
  }
  std::string text;
  for (const std::string &s : order) {
    // The empty line is put before each section but the first, so the text neither starts nor ends
    // with one.
    if (!text.empty()) text += "\n";
    text += "[" + s + "]\n";
    for (const std::string &l : lines[s]) text += l + "\n";
  }
  return text;
}

// Compares the whole file with a key list written out by hand, so a key that is added, dropped,
// renamed or moved in the save fails here. A deliberate change of the format needs the same change
// in the list, at the same place in its order.
TEST(PresetFile, SaveIntoAnEmptyFileListsSectionsInTableOrderAndKeysReversed) {
  Records r;
  r.e.Blush.Enable = 1;
  r.e.Blush.nIntensity = 35;
  // The count decides how many colour keys are written: with 2 the list below has Color_0 and
  // Color_1 and no Color_2.
  r.e.Blush.ColorNum = 2;
  // Records keep red in the lowest byte and blue in the third, the reverse of the text's order.
  // 0x0000FF is therefore written as #ff0000, and 0x6D80E1 as #e1806d.
  r.e.Blush.Color_0 = 0x0000FF;
  r.e.Blush.Color_1 = 0x6D80E1;
  std::strcpy(r.e.Blush.Template, "blush_soft");
  r.e.Lipstick.Color = 0x123456;
  r.e.EyeLash.bDown = 1;
  r.e.EyeShadow.ColorNum = 1;
  r.e.EyeShadow.Color_0 = 0xABCDEF;
  r.c.ManualFaceCleanup.nIntensity = 40;
  // Every key the Part's table names, in its order, with this record's values.
  const std::vector<std::array<std::string, 3>> keys = {
      {"ParamType", "Type", "1"},
      {"Depoush", "Enable", "0"},
      {"DeBlemish", "Enable", "0"},
      {"SkinWhiten", "Enable", "0"},       {"SkinWhiten", "nIntensity", "0"},
      {"Fundation", "Enable", "0"},        {"Fundation", "nIntensity", "0"},      {"Fundation", "Color", "#000000"},
      {"SkinSoften", "Enable", "0"},       {"SkinSoften", "nIntensity", "0"},
      {"SkinColor", "Enable", "0"},        {"SkinColor", "nIntensity", "0"},
      {"AntiShine", "Enable", "0"},        {"AntiShine", "nIntensity", "0"},
      {"Blush", "Enable", "1"},            {"Blush", "nIntensity", "35"},          {"Blush", "ColorNum", "2"},
      {"Blush", "Color_0", "#ff0000"},     {"Blush", "Color_1", "#e1806d"},       {"Blush", "Template", "blush_soft"},
      {"TeethWhiten", "Enable", "0"},      {"TeethWhiten", "nIntensity", "0"},
      {"Lipstick", "Enable", "0"},         {"Lipstick", "nIntensity", "0"},       {"Lipstick", "Color", "#563412"},
      {"Lipstick", "GlossEnable", "0"},    {"Lipstick", "nGlossIntensity", "0"},  {"Lipstick", "Template", "lip_default.jpg"},
      {"LipTattoos", "Enable", "0"},       {"LipTattoos", "nIntensity", "0"},     {"LipTattoos", "Template", ""},
      {"Smile", "Enable", "0"},            {"Smile", "nIntensity", "0"},
      {"EyeBrow", "Enable", "0"},          {"EyeBrow", "nIntensity", "0"},        {"EyeBrow", "Color", "#000000"},
      {"EyeBrow", "Template", ""},         {"EyeBrow", "ThicknessEnable", "0"},   {"EyeBrow", "nThicknessIntensity", "0"},
      {"EyeBrighten", "Enable", "0"},      {"EyeBrighten", "nIntensity", "0"},
      {"Iris", "Enable", "0"},             {"Iris", "nIntensity", "0"},           {"Iris", "Color", "#000000"},
      {"Iris", "Template", ""},
      {"CatchLight", "Enable", "0"},       {"CatchLight", "nIntensity", "0"},     {"CatchLight", "Template", ""},
      {"ContactLens", "Enable", "0"},      {"ContactLens", "nIntensity", "0"},    {"ContactLens", "Template", ""},
      {"EyeLash", "Enable", "0"},          {"EyeLash", "nIntensity", "0"},        {"EyeLash", "bDown", "1"},
      {"EyeLash", "Color", "#000000"},     {"EyeLash", "Template_Upper", ""},     {"EyeLash", "Template_Lower", ""},
      {"EyeLiner", "Enable", "0"},         {"EyeLiner", "nIntensity", "0"},       {"EyeLiner", "bDown", "0"},
      {"EyeLiner", "Color", "#000000"},    {"EyeLiner", "Template_Upper", ""},    {"EyeLiner", "Template_Lower", ""},
      {"EyeShadow", "Enable", "0"},        {"EyeShadow", "nIntensity", "0"},      {"EyeShadow", "ColorNum", "1"},
      {"EyeShadow", "Color_0", "#efcdab"}, {"EyeShadow", "FlashIntensity", "0"},  {"EyeShadow", "FlashEnable", "0"},
      {"EyeShadow", "Template", ""},
      {"EyeEnlarger", "Enable", "0"},      {"EyeEnlarger", "nIntensity", "0"},
      {"TZone", "Enable", "0"},            {"TZone", "nIntensity", "0"},
      {"SlenderFace", "Enable", "0"},      {"SlenderFace", "nIntensity", "0"},
      {"CheekUp", "Enable", "0"},          {"CheekUp", "nIntensity", "0"},
      {"ManualFaceCleanup", "Enable", "0"}, {"ManualFaceCleanup", "nIntensity", "40"},
      {"MakeupTotalEnable", "EnableCleanup", "0"}, {"MakeupTotalEnable", "EnableMakeup", "0"},
      {"CleanupTotalEnable", "EnableCleanup", "0"},
  };
  TempDir dir;
  const std::string path = dir / "p.txt";
  // The path must not exist yet: the reversed key order holds for keys added to an empty file,
  // while keys already present keep their place.
  ASSERT_EQ(WriteEffectParams(path.c_str(), &r.c, &r.e), 1);
  const std::string first = ReadFile(path);
  EXPECT_EQ(first, ExpectedText(keys));
  // The Blush section as the format describes it.
  EXPECT_NE(first.find("[Blush]\nTemplate=blush_soft\nColor_1=#e1806d\nColor_0=#ff0000\nColorNum=2\nnIntensity=35\nEnable=1\n"),
            std::string::npos);
  // Saving again replaces values in place: the same text.
  ASSERT_EQ(WriteEffectParams(path.c_str(), &r.c, &r.e), 1);
  // A save that appended its keys instead of replacing them would make the text grow here.
  EXPECT_EQ(ReadFile(path), first);
}

// A missing key does not leave a field at its reset value; the read fills in a default of its own.
// The expected record is a reset record changed at each field where the two differ.
TEST(PresetFile, MissingFileAndMissingKeysGiveTheTableDefaults) {
  Records expected;
  expected.e.Type = 1;
  // An intensity whose key is absent reads as 50. A key that is present but has no number reads as
  // 0, as the table of hostile values further down shows.
  for (int32_t *n : {&expected.e.SkinWhiten.nIntensity, &expected.e.Fundation.nIntensity, &expected.e.SkinSoften.nIntensity,
                     &expected.e.SkinColor.nIntensity, &expected.e.AntiShine.nIntensity, &expected.e.Blush.nIntensity,
                     &expected.e.TeethWhiten.nIntensity, &expected.e.Lipstick.nIntensity, &expected.e.Lipstick.nGlossIntensity,
                     &expected.e.LipTattoos.nIntensity, &expected.e.Smile.nIntensity, &expected.e.EyeBrow.nIntensity,
                     &expected.e.EyeBrow.nThicknessIntensity, &expected.e.EyeBrighten.nIntensity, &expected.e.Iris.nIntensity,
                     &expected.e.CatchLight.nIntensity, &expected.e.ContactLens.nIntensity, &expected.e.EyeLash.nIntensity,
                     &expected.e.EyeLiner.nIntensity, &expected.e.EyeShadow.nIntensity, &expected.e.EyeShadow.FlashIntensity,
                     &expected.e.EyeEnlarger.nIntensity, &expected.e.TZone.nIntensity, &expected.e.SlenderFace.nIntensity,
                     &expected.e.CheekUp.nIntensity, &expected.c.ManualFaceCleanup.nIntensity})
    *n = 50;
  // These flags read as set when their key is absent. The Enable flags of the single effects are
  // not in the list, since they stay at their reset value.
  for (uint8_t *f : {&expected.e.Lipstick.GlossEnable, &expected.e.EyeBrow.ThicknessEnable, &expected.e.EyeLash.bDown,
                     &expected.e.EyeLiner.bDown, &expected.e.EyeShadow.FlashEnable, &expected.e.EnableCleanup,
                     &expected.e.EnableMakeup, &expected.c.EnableCleanup})
    *f = 1;
  TempDir dir;
  // Three ways to have no keys: no file, an empty file, and a file with an unrelated section and a
  // Blush header that has nothing under it. All must give the same records.
  for (const std::string &file : {dir / "missing.txt", dir / "empty.txt", dir / "other.txt"}) {
    if (file != dir / "missing.txt") WriteFile(file, file == dir / "empty.txt" ? "" : "[Other]\nx=1\n[Blush]\n");
    const Records got = ReadBack(file);
    // Comparing all bytes also covers the fields not listed above, such as colours, counts and
    // template names.
    EXPECT_EQ(std::memcmp(&got.e, &expected.e, sizeof(EffectParams)), 0) << file;
    EXPECT_EQ(std::memcmp(&got.c, &expected.c, sizeof(CleanupParams)), 0) << file;
  }
  EXPECT_EQ(ReadEffectParams(nullptr, &expected.c, &expected.e), 0);
  EXPECT_EQ(WriteEffectParams((dir / "x").c_str(), nullptr, &expected.e), 0);
}

TEST(PresetFile, EdgeCasesOfTypeColoursCountsAndFlags) {
  TempDir dir;
  const std::string path = dir / "e.txt";
  {
    // With Type 2 nothing after the type is taken from the file: Blush stays off in spite of
    // Enable=1, and the defaults for missing keys are not applied either, so the rest equals a
    // plain reset record.
    WriteFile(path, "[ParamType]\nType=2\n[Blush]\nEnable=1\n");
    const Records got = ReadBack(path);
    Records expected;
    expected.e.Type = 2;
    EXPECT_EQ(std::memcmp(&got.e, &expected.e, sizeof(EffectParams)), 0) << "Type 2 stops the read";
    EXPECT_EQ(std::memcmp(&got.c, &expected.c, sizeof(CleanupParams)), 0);
    // Saving follows the same rule as reading: a record of Type 2 writes its type key and nothing
    // else.
    ASSERT_EQ(WriteEffectParams((dir / "t2.txt").c_str(), &got.c, &got.e), 1);
    EXPECT_EQ(ReadFile(dir / "t2.txt"), "[ParamType]\nType=2\n");
  }
  // Text after a "#" is read as hexadecimal in either case, with red going to the low byte. Text
  // without it is read as a decimal integer: "255" gives 255, "ff0000" has no leading digits and
  // gives 0, and "-1" wraps to 0xFFFFFFFF in the unsigned field.
  struct ColourCase {
    const char *text;
    uint32_t expected;
  } colours[] = {{"#FF0000", 0x0000FF}, {"#ff0000", 0x0000FF}, {"#00Ff00", 0x00FF00}, {"#123456", 0x563412},
                 {"255", 255},          {"ff0000", 0},         {"", 0},             {"-1", 0xFFFFFFFF},
                 {"#FFFFFF", 0xFFFFFF}, {"#ffffff", 0xFFFFFF}};
  for (const ColourCase &c : colours) {
    WriteFile(path, std::string("[Lipstick]\nColor=") + c.text + "\n");
    EXPECT_EQ(ReadBack(path).e.Lipstick.Color, c.expected) << c.text;
  }
  // ColorNum 2 without Color_1; counts outside 0..4 are clamped.
  WriteFile(path, "[Blush]\nColorNum=2\nColor_0=#010203\n[EyeShadow]\nColorNum=9\nColor_0=#000001\nColor_3=#000004\nColor_4=#000005\n");
  // Color_1 is counted but has no key, so it reads as 0. A ColorNum of 9 becomes 4, which makes
  // Color_3 the last slot read; Color_4 has no field to go to.
  Records got = ReadBack(path);
  EXPECT_EQ(got.e.Blush.ColorNum, 2);
  EXPECT_EQ(got.e.Blush.Color_0, 0x030201u);
  EXPECT_EQ(got.e.Blush.Color_1, 0u);
  EXPECT_EQ(got.e.EyeShadow.ColorNum, 4);
  EXPECT_EQ(got.e.EyeShadow.Color_0, 0x010000u);
  EXPECT_EQ(got.e.EyeShadow.Color_3, 0x040000u);
  // A negative count becomes 0, and with it Color_0 is ignored although its key is there.
  WriteFile(path, "[Blush]\nColorNum=-3\nColor_0=#010203\n");
  got = ReadBack(path);
  EXPECT_EQ(got.e.Blush.ColorNum, 0);
  EXPECT_EQ(got.e.Blush.Color_0, 0u);
  // ColorNum 0 writes no colour key and leaves old ones, which are then ignored.
  WriteFile(path, "[Blush]\nColor_0=#ffffff\nColorNum=1\n");
  Records zero;
  // The zero count replaces the old ColorNum=1, while Color_0=#ffffff stays in the text. The count
  // alone tells a reader which colour keys are valid.
  ASSERT_EQ(WriteEffectParams(path.c_str(), &zero.c, &zero.e), 1);
  EXPECT_NE(ReadFile(path).find("Color_0=#ffffff"), std::string::npos);
  EXPECT_EQ(ReadBack(path).e.Blush.Color_0, 0u);
  // A flag field holding 2 is written as 0; flags read any non-zero integer as set.
  Records flags;
  // 2 is written as 0 and 3 as 1, the result of keeping only the lowest bit. A non-zero test would
  // write 1 for both, so flag fields should hold just 0 or 1 before a save.
  flags.e.Depoush.Enable = 2;
  flags.e.DeBlemish.Enable = 3;
  ASSERT_EQ(WriteEffectParams(path.c_str(), &flags.c, &flags.e), 1);
  EXPECT_NE(ReadFile(path).find("[Depoush]\nEnable=0\n"), std::string::npos);
  EXPECT_NE(ReadFile(path).find("[DeBlemish]\nEnable=1\n"), std::string::npos);
  // Reading is wider than writing: -7 counts as set because it is not zero, and "x" gives 0
  // because it has no number.
  WriteFile(path, "[Depoush]\nEnable=-7\n[DeBlemish]\nEnable=x\n[EyeLiner]\nEnable=1\n");
  got = ReadBack(path);
  EXPECT_EQ(got.e.Depoush.Enable, 1);
  EXPECT_EQ(got.e.DeBlemish.Enable, 0);
  EXPECT_EQ(got.e.EyeLiner.bDown, 1) << "missing bDown reads as set";
  EXPECT_EQ(got.e.EyeLash.bDown, 1);
  // Template names: cut to 31 bytes; a line break in a record's name is refused and the file
  // stays as it was.
  WriteFile(path, "[Iris]\nTemplate=" + std::string(40, 'n') + "\n");
  // The field has 32 bytes, so 31 of the 40 characters are kept and the last byte is the
  // terminator.
  EXPECT_EQ(std::string(ReadBack(path).e.Iris.Template), std::string(31, 'n'));
  const std::string before = ReadFile(path);
  Records bad;
  // Written out as it stands, this name would end its own line and begin a new section header,
  // changing how the rest of the file is read.
  std::strcpy(bad.e.Iris.Template, "a\n[ParamType]");
  EXPECT_EQ(WriteEffectParams(path.c_str(), &bad.c, &bad.e), 0);
  // The refusal applies to the whole save: the other values of the record, which are valid, are
  // not written either.
  EXPECT_EQ(ReadFile(path), before);
}

// The field is reused from call to call, so each check also shows that no bytes of the previous,
// sometimes longer, text remain before the terminator.
TEST(PresetFile, CopyUtf8CutKeepsWholeCharacters) {
  char field[8];
  CopyUtf8Cut(field, sizeof(field), "abcdefgh");
  EXPECT_STREQ(field, "abcdefg");
  CopyUtf8Cut(field, sizeof(field), "abcde\xC3\xA9");  // "abcdeé": 7 bytes fit
  EXPECT_STREQ(field, "abcde\xC3\xA9");
  // The two bytes of the last character would be the seventh and eighth. Only the first would fit,
  // so both are dropped and six bytes remain.
  CopyUtf8Cut(field, sizeof(field), "abcdef\xC3\xA9");  // é would be split
  EXPECT_STREQ(field, "abcdef");
  CopyUtf8Cut(field, sizeof(field), "a\xE2\x82\xAC\xE2\x82\xAC");  // "a€€": 7 bytes
  EXPECT_STREQ(field, "a\xE2\x82\xAC\xE2\x82\xAC");
  // Two letters and two three-byte characters make 8 bytes, one too many. The second three-byte
  // character goes as a whole, leaving 5 bytes instead of 7.
  CopyUtf8Cut(field, sizeof(field), "ab\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_STREQ(field, "ab\xE2\x82\xAC");
  // Texts of size - 2 and size - 1 bytes, viewed inside a longer one: nothing beyond them is taken.
  const std::string longer = "abcdefghij";
  // A string_view need not end in a zero. A copy that looked for a terminator instead of using the
  // view's length would run on into "ghij".
  CopyUtf8Cut(field, sizeof(field), std::string_view(longer).substr(0, 6));
  EXPECT_STREQ(field, "abcdef");
  CopyUtf8Cut(field, sizeof(field), std::string_view(longer).substr(0, 7));
  EXPECT_STREQ(field, "abcdefg");
  CopyUtf8Cut(field, sizeof(field), std::string_view(longer).substr(0, 0));
  EXPECT_STREQ(field, "");
  char one = 'x';  // a field of one byte holds the terminator only
  CopyUtf8Cut(&one, 1, "abc");
  EXPECT_EQ(one, '\0');
}

TEST(PresetFile, NullArgumentsAreRefused) {
  TempDir dir;
  const std::string path = dir.path() + "/p.txt";
  Records r;
  CIniDocument doc(path.c_str());
  // Each argument missing on its own.
  EXPECT_FALSE(WriteEffectParams(static_cast<CIniDocument *>(nullptr), &r.c, &r.e));
  EXPECT_FALSE(WriteEffectParams(&doc, nullptr, &r.e));
  EXPECT_FALSE(WriteEffectParams(&doc, &r.c, nullptr));
  EXPECT_EQ(WriteEffectParams(static_cast<const char *>(nullptr), &r.c, &r.e), 0);
  EXPECT_EQ(WriteEffectParams(path.c_str(), nullptr, &r.e), 0);
  EXPECT_EQ(WriteEffectParams(path.c_str(), &r.c, nullptr), 0);
  // The path was never written before, so this shows that no refused save created the file on its
  // way to failing.
  EXPECT_FALSE(style_test::Exists(path));
  EXPECT_EQ(ReadEffectParams(static_cast<const char *>(nullptr), &r.c, &r.e), 0);
  EXPECT_EQ(ReadEffectParams(path.c_str(), nullptr, &r.e), 0);
  EXPECT_EQ(ReadEffectParams(path.c_str(), &r.c, nullptr), 0);
}

// A random record whose stored fields all survive a save (flags 0/1, colours of 24 bits,
// counts 0..4, unused colour slots 0, template names of 0..31 safe bytes).
Records RandomRecord(std::mt19937 &rng) {
  // Both bounds are included. The seeds are fixed, but the standard does not lay down the
  // distribution's algorithm, so another standard library may produce other records from the same
  // seed.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto flag = [&] { return uint8_t(pick(0, 1)); };
  auto colour = [&] { return uint32_t(pick(0, 0xFFFFFF)); };
  auto name = [&](char *field) {
    // The whole field is cleared, not only its first byte, because the round trip compares all 32
    // bytes and a read leaves zeros after the name.
    std::memset(field, 0, 32);
    const int n = pick(0, 31);
    // The alphabet has 39 characters, hence the index up to 38. It leaves out spaces, line breaks,
    // "=", ";" and brackets, so a name cannot be mistaken for the file's own syntax.
    for (int i = 0; i < n; ++i) field[i] = "abcdefghijklmnopqrstuvwxyz_-.0123456789"[pick(0, 38)];
  };
  // Built member by member on a fresh record, so padding stays zero as in every record made.
  Records r;
  // Type is not drawn at random and stays at its reset value: a record of Type 2 would save
  // nothing but its type, and the round trip could not hold.
  EffectParams &p = r.e;
  p.EnableCleanup = flag();
  p.EnableMakeup = flag();
  p.Depoush.Enable = flag();
  p.DeBlemish.Enable = flag();
  for (_TagEffectLevel *l : {&p.SkinWhiten, &p.SkinSoften, &p.AntiShine, &p.EyeBrighten, &p.EyeEnlarger, &p.TeethWhiten,
                             &p.Smile, &p.TZone, &p.SlenderFace, &p.CheekUp})
    l->Enable = flag(), l->nIntensity = pick(0, 100);
  p.Fundation.Enable = flag(), p.Fundation.nIntensity = pick(0, 100), p.Fundation.Color = colour();
  p.SkinColor.Enable = flag(), p.SkinColor.nIntensity = pick(0, 100);
  p.Blush.Enable = flag(), p.Blush.nIntensity = pick(0, 100), p.Blush.ColorNum = pick(0, 4);
  uint32_t *bc[] = {&p.Blush.Color_0, &p.Blush.Color_1, &p.Blush.Color_2, &p.Blush.Color_3};
  // Only the counted slots get a colour. One in a later slot would not be saved, would read back
  // as 0 and would break the comparison.
  for (int i = 0; i < p.Blush.ColorNum; ++i) *bc[i] = colour();
  name(p.Blush.Template);
  p.EyeBrow.Enable = flag(), p.EyeBrow.Color = colour(), p.EyeBrow.nIntensity = pick(0, 100);
  p.EyeBrow.ThicknessEnable = flag(), p.EyeBrow.nThicknessIntensity = pick(0, 100);
  name(p.EyeBrow.Template);
  p.Iris.Enable = flag(), p.Iris.Color = colour(), p.Iris.nIntensity = pick(0, 100);
  name(p.Iris.Template);
  for (_TagTemplateEffect *t : {&p.ContactLens, &p.CatchLight, &p.LipTattoos}) {
    t->Enable = flag(), t->nIntensity = pick(0, 100);
    name(t->Template);
  }
  for (_TagEyeLine *l : {&p.EyeLash, &p.EyeLiner}) {
    l->Enable = flag(), l->Color = colour(), l->nIntensity = pick(0, 100), l->bDown = flag();
    name(l->Template_Lower);
    name(l->Template_Upper);
  }
  p.EyeShadow.Enable = flag(), p.EyeShadow.nIntensity = pick(0, 100), p.EyeShadow.ColorNum = pick(0, 4);
  uint32_t *sc[] = {&p.EyeShadow.Color_0, &p.EyeShadow.Color_1, &p.EyeShadow.Color_2, &p.EyeShadow.Color_3};
  for (int i = 0; i < p.EyeShadow.ColorNum; ++i) *sc[i] = colour();
  p.EyeShadow.FlashEnable = flag(), p.EyeShadow.FlashIntensity = pick(0, 100);
  name(p.EyeShadow.Template);
  p.Lipstick.Enable = flag(), p.Lipstick.Color = colour(), p.Lipstick.nIntensity = pick(0, 100);
  p.Lipstick.GlossEnable = flag(), p.Lipstick.nGlossIntensity = pick(0, 100);
  r.c.EnableCleanup = flag();
  r.c.ManualFaceCleanup.Enable = flag();
  r.c.ManualFaceCleanup.nIntensity = pick(0, 100);
  return r;
}

// Every feature-model name of a file longer than its field stays inside it with its zero;
// under the address sanitizer a write past a field would stop the test.
TEST(PresetFile, OverlongNamesStayInsideTheirFields) {
  TempDir dir;
  const std::string path = dir / "long.txt";
  const std::string name(300, 'x');
  std::string text;
  const char *const fields[][2] = {{"Blush", "Template"},          {"EyeBrow", "Template"},
                                   {"Iris", "Template"},           {"ContactLens", "Template"},
                                   {"CatchLight", "Template"},     {"EyeLash", "Template_Lower"},
                                   {"EyeLash", "Template_Upper"},  {"EyeLiner", "Template_Lower"},
                                   {"EyeLiner", "Template_Upper"}, {"EyeShadow", "Template"},
                                   {"LipTattoos", "Template"}};
  for (const auto &f : fields) text += std::string("[") + f[0] + "]\n" + f[1] + "=" + name + "\n";
  // Blush and EyeShadow get a second header here, apart from the one that holds their Template.
  // Both counts are expected as 4 below, so keys under a repeated header have to be found as well.
  text += "[Blush]\nColorNum=99\n[EyeShadow]\nColorNum=2147483647\n";
  WriteFile(path, text);
  const Records got = ReadBack(path);
  // Of the 300 characters, 31 remain in each 32-byte field. Building a std::string from the field
  // also relies on the terminator being there.
  for (const char *t : {got.e.Blush.Template, got.e.EyeBrow.Template, got.e.Iris.Template, got.e.ContactLens.Template,
                        got.e.CatchLight.Template, got.e.EyeLash.Template_Lower, got.e.EyeLash.Template_Upper,
                        got.e.EyeLiner.Template_Lower, got.e.EyeLiner.Template_Upper, got.e.EyeShadow.Template,
                        got.e.LipTattoos.Template})
    EXPECT_EQ(std::string(t), std::string(31, 'x'));
  EXPECT_EQ(got.e.Blush.ColorNum, 4);
  EXPECT_EQ(got.e.EyeShadow.ColorNum, 4);
  // The bytes around the names are the reset record's.
  EXPECT_EQ(got.e.EyeLash.bDown, 1);
  EXPECT_EQ(got.e.StyleName[0], 0);
  WriteFile(dir / "plain.txt", "[Blush]\nEnable=0\n");
  const Records plain = ReadBack(dir / "plain.txt");
  // Neither file has a clean-up key, so both records must hold the same defaults whatever the
  // length of the names.
  EXPECT_EQ(std::memcmp(&got.c, &plain.c, sizeof(CleanupParams)), 0);
}

// Any new stored field should also be filled in RandomRecord; left at its reset value, it could
// fail this test on the default for a missing key but would not be tried with other values.
TEST(PresetFile, RandomRecordsSurviveASaveAndARead) {
  std::mt19937 rng(46);
  TempDir dir;
  const std::string path = dir / "r.txt";
  for (int i = 0; i < 60; ++i) {
    const Records r = RandomRecord(rng);
    // Into a fresh file and over the previous record's file alike.
    if (i % 2) unlink(path.c_str());
    // Odd rounds start without a file, the others save over the previous record. If that one had 4
    // blush colours and this one has 1, Color_1 to Color_3 stay in the file, and the read has to
    // ignore them.
    ASSERT_EQ(WriteEffectParams(path.c_str(), &r.c, &r.e), 1);
    const Records got = ReadBack(path);
    ASSERT_EQ(std::memcmp(&got.e, &r.e, sizeof(EffectParams)), 0) << "record " << i;
    ASSERT_EQ(std::memcmp(&got.c, &r.c, sizeof(CleanupParams)), 0) << "record " << i;
  }
}

// Hand-edited intensities: every integer key of the file, written as the text of the row, reads
// as the value of the row (the panels' range 0-100); colour counts read within 0-4.
TEST(PresetFile, HostileIntensitiesAreClampedToThePanelRange) {
  // Covers values beyond either end, one too large for 32 bits, and text that is not a plain
  // number. Leading blanks and a plus sign are accepted, reading stops at the first character that
  // is no digit ("12abc" gives 12), and text without a number gives 0, not the 50 of a missing
  // key.
  struct Value {
    const char *text;
    int32_t read;
  } const values[] = {
      {"50", 50},          {"0", 0},         {"100", 100},       {"101", 100},          {"1000", 100},
      {"-1", 0},           {"-50", 0},       {"2147483647", 100}, {"99999999999", 100}, {"-2147483648", 0},
      {"abc", 0},          {"", 0},          {"  42", 42},       {"+7", 7},             {"12abc", 12},
  };
  // The getter is a plain function pointer, so one loop can check fields that lie in different
  // blocks and in both records.
  struct Key {
    const char *section, *key;
    int32_t (*field)(const Records &);
  };
// The last argument is a member path starting at e or c, placed in a lambda without captures,
// which converts to the function pointer of Key.
#define PRESET_TEST_KEY(section, key, expr) Key{section, key, [](const Records &r) { return int32_t(r.expr); }}
  const Key keys[] = {
      PRESET_TEST_KEY("SkinWhiten", "nIntensity", e.SkinWhiten.nIntensity),
      PRESET_TEST_KEY("Fundation", "nIntensity", e.Fundation.nIntensity),
      PRESET_TEST_KEY("SkinSoften", "nIntensity", e.SkinSoften.nIntensity),
      PRESET_TEST_KEY("SkinColor", "nIntensity", e.SkinColor.nIntensity),
      PRESET_TEST_KEY("AntiShine", "nIntensity", e.AntiShine.nIntensity),
      PRESET_TEST_KEY("Blush", "nIntensity", e.Blush.nIntensity),
      PRESET_TEST_KEY("TeethWhiten", "nIntensity", e.TeethWhiten.nIntensity),
      PRESET_TEST_KEY("Lipstick", "nIntensity", e.Lipstick.nIntensity),
      PRESET_TEST_KEY("Lipstick", "nGlossIntensity", e.Lipstick.nGlossIntensity),
      PRESET_TEST_KEY("LipTattoos", "nIntensity", e.LipTattoos.nIntensity),
      PRESET_TEST_KEY("Smile", "nIntensity", e.Smile.nIntensity),
      PRESET_TEST_KEY("EyeBrow", "nIntensity", e.EyeBrow.nIntensity),
      PRESET_TEST_KEY("EyeBrow", "nThicknessIntensity", e.EyeBrow.nThicknessIntensity),
      PRESET_TEST_KEY("EyeBrighten", "nIntensity", e.EyeBrighten.nIntensity),
      PRESET_TEST_KEY("Iris", "nIntensity", e.Iris.nIntensity),
      PRESET_TEST_KEY("CatchLight", "nIntensity", e.CatchLight.nIntensity),
      PRESET_TEST_KEY("ContactLens", "nIntensity", e.ContactLens.nIntensity),
      PRESET_TEST_KEY("EyeLash", "nIntensity", e.EyeLash.nIntensity),
      PRESET_TEST_KEY("EyeLiner", "nIntensity", e.EyeLiner.nIntensity),
      PRESET_TEST_KEY("EyeShadow", "nIntensity", e.EyeShadow.nIntensity),
      PRESET_TEST_KEY("EyeShadow", "FlashIntensity", e.EyeShadow.FlashIntensity),
      PRESET_TEST_KEY("EyeEnlarger", "nIntensity", e.EyeEnlarger.nIntensity),
      PRESET_TEST_KEY("TZone", "nIntensity", e.TZone.nIntensity),
      PRESET_TEST_KEY("SlenderFace", "nIntensity", e.SlenderFace.nIntensity),
      PRESET_TEST_KEY("CheekUp", "nIntensity", e.CheekUp.nIntensity),
      PRESET_TEST_KEY("ManualFaceCleanup", "nIntensity", c.ManualFaceCleanup.nIntensity),
  };
#undef PRESET_TEST_KEY
  TempDir dir;
  const std::string path = dir / "hostile.txt";
  for (const Value &v : values) {
    SCOPED_TRACE(v.text);
    std::string text = "[ParamType]\nType=1\n";
    std::string section;
    for (const Key &k : keys) {
      // A header is written when the section changes, so the two keys of Lipstick share one. This
      // relies on the table keeping the keys of a section next to each other.
      if (section != k.section) text += std::string("[") + k.section + "]\n", section = k.section;
      text += std::string(k.key) + "=" + v.text + "\n";
    }
    WriteFile(path, text);
    const Records got = ReadBack(path);
    for (const Key &k : keys) EXPECT_EQ(k.field(got), v.read) << k.section << "/" << k.key;
  }
  // Counts have their own upper limit of 4: "5" gives 4 here, whereas the same text in an
  // intensity key would stay 5.
  struct Count {
    const char *text;
    int32_t read;
  } const counts[] = {{"3", 3}, {"5", 4}, {"2147483647", 4}, {"-1", 0}, {"abc", 0}};
  for (const Count &n : counts) {
    SCOPED_TRACE(n.text);
    WriteFile(path, std::string("[ParamType]\nType=1\n[Blush]\nColorNum=") + n.text + "\n[EyeShadow]\nColorNum=" + n.text + "\n");
    const Records got = ReadBack(path);
    EXPECT_EQ(got.e.Blush.ColorNum, n.read);
    EXPECT_EQ(got.e.EyeShadow.ColorNum, n.read);
  }
}

// Damages a valid preset at random and checks that what is read still keeps the record's rules:
// counts within 0-4, names terminated inside their fields, flags 0 or 1.
TEST(PresetFile, MutatedFilesReadWithoutHarm) {
  std::mt19937 rng(4646);
  TempDir dir;
  const std::string path = dir / "m.txt";
  Records seed = RandomRecord(rng);
  ASSERT_EQ(WriteEffectParams(path.c_str(), &seed.c, &seed.e), 1);
  const std::string original = ReadFile(path);
  // Mostly characters that mean something to the format, plus a byte that is invalid in UTF-8 and
  // a zero byte. The sizeof(bytes) - 1 below leaves out only the literal's closing zero; the one
  // inside the literal is used.
  const char bytes[] = "[]=;\n\r#-0123456789\xFF\x00 aZ";
  for (int i = 0; i < 1000; ++i) {
    // Every round starts again from the intact text, so the damage does not add up and a failing
    // round does not depend on the texts of earlier ones.
    std::string text = original;
    const int edits = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int k = 0; k < edits; ++k) {
      // The text must not be empty here, since size() - 1 would wrap to the largest size_t; the
      // refill at the end of the loop body ensures that.
      const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
      switch (rng() % 4) {
        case 0: text[at] = bytes[rng() % (sizeof(bytes) - 1)]; break;
        case 1: text.erase(at, rng() % 40); break;
        case 2: text.insert(at, std::string(1 + rng() % 30, bytes[rng() % (sizeof(bytes) - 1)])); break;
        // Copies up to 200 bytes from one place to another, which can produce repeated sections,
        // repeated keys and lines cut in two.
        default: text.insert(at, text.substr(rng() % text.size(), 200)); break;
      }
      if (text.empty()) text = "[";
    }
    WriteFile(path, text);
    const Records got = ReadBack(path);
    ASSERT_GE(got.e.Blush.ColorNum, 0);
    ASSERT_LE(got.e.Blush.ColorNum, 4);
    ASSERT_GE(got.e.EyeShadow.ColorNum, 0);
    ASSERT_LE(got.e.EyeShadow.ColorNum, 4);
    // strnlen gives 32 when the field has no zero, so a smaller result proves that the name ends
    // inside it.
    for (const char *t : {got.e.Blush.Template, got.e.Iris.Template, got.e.EyeLash.Template_Upper, got.e.EyeShadow.Template})
      ASSERT_LT(strnlen(t, 32), 32u);
    for (const uint8_t f : {got.e.Depoush.Enable, got.e.Blush.Enable, got.e.EyeLash.bDown, got.c.EnableCleanup}) ASSERT_LE(f, 1);
    // Whatever was read can be saved again, unless the file is cut or too large.
    CIniDocument doc(path.c_str());
    if (doc.status() == ini::LoadStatus::kLoaded) {
      // The document overload does not commit, so only the acceptance of the values is tested and
      // the file keeps its damaged text.
      EXPECT_TRUE(WriteEffectParams(&doc, &got.c, &got.e)) << i;
    }
  }
}

// A child process saves two records in turn, without end; the parent kills it at random moments.
// The file is always one whole save or the other.
TEST(PresetFile, ASaveKilledMidwayLeavesAWholeFile) {
  TempDir dir;
  const std::string path = dir / "k.txt";
  std::mt19937 rng(7);
  Records a = RandomRecord(rng), b = RandomRecord(rng);
  // Colour keys of a larger count stay in the file, so the texts settle after one save of each.
  ASSERT_EQ(WriteEffectParams(path.c_str(), &a.c, &a.e), 1);
  // If a has 4 blush colours and b has 1, b's file keeps a's Color_1 to Color_3. Both reference
  // texts are therefore taken only after the other record has been saved, as in the child's loop.
  ASSERT_EQ(WriteEffectParams(path.c_str(), &b.c, &b.e), 1);
  const std::string text_b = ReadFile(path);
  ASSERT_EQ(WriteEffectParams(path.c_str(), &a.c, &a.e), 1);
  const std::string text_a = ReadFile(path);
  // With equal texts the check after each kill could not tell one save from the other.
  ASSERT_NE(text_a, text_b);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit, so the child never returns into the test runner and leaves only by
      // the parent's kill.
      for (unsigned i = 0;; ++i) {
        // Starts with b, because the file holds a when the first child begins.
        const Records &r = i % 2 ? a : b;
        WriteEffectParams(path.c_str(), &r.c, &r.e);
      }
    }
    // Waits between 2 and 29 milliseconds, so that the kill falls at different points of a save.
    usleep(2000 + 3000 * (rng() % 10));
    // SIGKILL cannot be caught, so no handler or destructor of the child gets to finish or tidy up
    // a save.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone before the file is read; otherwise a last save could
    // still change it. It also keeps dead children from piling up over the rounds.
    waitpid(child, &status, 0);
    const std::string now = ReadFile(path);
    EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
