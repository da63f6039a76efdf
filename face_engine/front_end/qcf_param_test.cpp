// Parameter block: defaults, the status merge, value rules, count bounds and the final dump.
#include "qcf_param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcf_internal.h"

namespace {

// The print hook is a plain function pointer without a user argument, so the collected lines have
// to sit in a global that both the hook and ParamLog can reach.
std::vector<std::string> g_param_lines;
// Stores what one print call delivers as one entry. The tests that count entries or compare whole
// lines rely on the merge printing a complete line, newline included, per call.
int CollectParamLine(const char *line) {
  g_param_lines.emplace_back(line);
  return 0;
}

// Captures log output for the lifetime of one object: the constructor empties the shared list and
// installs the hook, the destructor takes it out. Two objects alive at once would share the list,
// and the first to be destroyed would end the capture for both, which is why tests with several
// merges put each log in its own block.
struct ParamLog {
  ParamLog() {
    g_param_lines.clear();
    QCF_SetPrintf(CollectParamLine);
  }
  ~ParamLog() { QCF_SetPrintf(nullptr); }
  std::string Text() const {
    std::string all;
    for (const std::string &l : g_param_lines) all += l;
    return all;
  }
  // Counts entries equal to the whole needle, not entries containing it, so the needle must
  // include the number prefix and the trailing newline. The comparison yields 0 or 1 and is added
  // directly.
  size_t Count(const std::string &needle) const {
    size_t n = 0;
    for (const std::string &l : g_param_lines) n += l == needle;
    return n;
  }
};

// Runs 18 pairs of current and caller nibble on three faces, 54 merges in total, and checks the
// resulting nibble, the untouched neighbours and the exact log line.
TEST(QcfParam, StatusMergeTable) {
  struct Case {
    uint32_t current, caller, result;
    const char *line;  // nullptr: nothing logged
  };
  // With a current status of 1 or 2, a caller's 1 or 2 is taken, 0 keeps the old status as
  // undefined, and anything else keeps it with a warning. Statuses 3 and 4 log only when the
  // caller asks for 1. Other current values are logged as an error whatever the caller sends, and
  // stay.
  const Case cases[] = {
      {1, 1, 1, "---- 7 Enable eSkinBright!\n"},
      {2, 1, 1, "---- 7 Enable eSkinBright!\n"},
      {1, 2, 2, "---- 7 Disable eSkinBright!\n"},
      {2, 2, 2, "---- 7 Disable eSkinBright!\n"},
      {1, 0, 1, "---- 7 Undefined eSkinBright. Def Parameter Used!\n"},
      {2, 0, 2, "---- 7 Undefined eSkinBright. Def Parameter Used!\n"},
      {1, 3, 1, "---- 7 Warning: eSkinBright wrong new status will be skiped!\n"},
      {2, 4, 2, "---- 7 Warning: eSkinBright wrong new status will be skiped!\n"},
      {2, 15, 2, "---- 7 Warning: eSkinBright wrong new status will be skiped!\n"},
      {3, 1, 3, "---- 7 Warning: eSkinBright Invalid! Can't Enable it!\n"},
      {3, 2, 3, nullptr},
      {3, 0, 3, nullptr},
      {4, 1, 4, "---- 7 Warning: eSkinBright Unsupport! Can't Enable it!\n"},
      {4, 2, 4, nullptr},
      {4, 9, 4, nullptr},
      {0, 1, 0, "---- 7 Error: eSkinBright wrong original status!\n"},
      {5, 2, 5, "---- 7 Error: eSkinBright wrong original status!\n"},
      {15, 0, 15, "---- 7 Error: eSkinBright wrong original status!\n"},
  };
  for (const Case &c : cases) {
    // Faces 0, 5 and 7 place the nibble at the bottom, inside and at the top of the word; face 7
    // occupies bits 28 to 31, where a signed shift would show up.
    for (int32_t face : {0, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "c=" << c.current << " u=" << c.caller << " face=" << face);
      ParamLog log;
      // Neighbouring faces carry other values that must survive.
      uint32_t current = 0x36363636u, caller = 0x5A5A5A5Au;
      // For face 5 with current 2 and caller 1, the words become 0x36263636 and 0x5A1A5A5A, and a
      // correct merge leaves 0x36163636.
      qcfSetStatus(&current, face, c.current);
      qcfSetStatus(&caller, face, c.caller);
      const uint32_t before = current;
      _UpdateStatusByUser(7, &current, caller, face, "eSkinBright");
      EXPECT_EQ(qcfStatusOf(current, face), c.result);
      // Zeroing the tested face's nibble in both copies leaves the other seven, so one comparison
      // shows whether the merge spilled into a neighbour.
      uint32_t others = current, others_before = before;
      qcfSetStatus(&others, face, 0);
      qcfSetStatus(&others_before, face, 0);
      EXPECT_EQ(others, others_before);
      if (c.line) {
        // ASSERT rather than EXPECT: it leaves the test when the list is empty, so the index on
        // the next line is valid.
        ASSERT_EQ(g_param_lines.size(), 1u);
        EXPECT_EQ(g_param_lines[0], c.line);
      } else {
        EXPECT_TRUE(g_param_lines.empty());
      }
    }
  }
}

TEST(QcfParam, ResetDefaults) {
  QCF_Param p;
  // Fills the block with a non-zero pattern first, so a word the reset forgets to write cannot
  // pass as a zero or a default.
  memset(&p, 0x7F, sizeof p);
  qcfParamReset(&p, 3);
  // With three faces, nibbles 0 to 2 become 2 and the other five keep 4. The lower eye line, lower
  // lash and lip tattoo words start from 0 instead, which gives 0x00000222.
  EXPECT_EQ(p.deblemish, 0x44444222u);
  EXPECT_EQ(p.slender_face, 0x44444222u);
  EXPECT_EQ(p.eye_lower_liner, 0x00000222u);
  EXPECT_EQ(p.eye_lower_lash, 0x00000222u);
  EXPECT_EQ(p.lip_tattoos, 0x00000222u);
  EXPECT_EQ(p.skin_color, 0u);
  EXPECT_EQ(p.skin_color_level, 0);
  EXPECT_EQ(p.skin_color_model, nullptr);
  EXPECT_EQ(p.eye_brow_model, nullptr);
  // Colours decode as 0x00BBGGRR.
  // Foundation beige, brows brown, blush pink: red above blue, as the skin and makeup engines'
  // own defaults (the byte-swapped words painted grey-lilac, grey-teal and violet-blue).
  struct Rgb { uint32_t word; int r, g, b; };
  for (const Rgb &c : {Rgb{p.foundation_color, 234, 197, 153}, Rgb{p.eye_brow_color, 74, 52, 25},
                       Rgb{p.blush_colors[0], 254, 59, 93}}) {
    // Foundation as a worked case: the word is 0x99C5EA, so the low byte 0xEA is red 234, the
    // middle byte 0xC5 is green 197 and 0x99 is blue 153.
    EXPECT_EQ(static_cast<int>(c.word & 0xFF), c.r) << std::hex << c.word;
    EXPECT_EQ(static_cast<int>((c.word >> 8) & 0xFF), c.g) << std::hex << c.word;
    EXPECT_EQ(static_cast<int>((c.word >> 16) & 0xFF), c.b) << std::hex << c.word;
    EXPECT_EQ(c.word >> 24, 0u);
  }
  EXPECT_EQ(p.lipstick_color & 0xFF, 223);
  EXPECT_EQ(p.eye_shadow_levels[3], 50);
  EXPECT_EQ(p.eye_shadow_colors[1], 0);
  EXPECT_EQ(p.eye_shadow_color_count, 1);
  EXPECT_EQ(p.remove_shine_level, 0);
  EXPECT_EQ(p.skin_bright_level, 30);
  EXPECT_EQ(p.slender_face_level, 30);
  EXPECT_EQ(p.eye_sparkle_levels[4], 0);

  // With no faces no nibble is set to 2, so the base values show through: 4 in each nibble for eye
  // brightening, 0 for the lower lashes.
  qcfParamReset(&p, 0);
  EXPECT_EQ(p.eye_bright, 0x44444444u);
  EXPECT_EQ(p.eye_lower_lash, 0u);
  qcfParamReset(&p, 12);  // more faces than nibbles: all eight
  EXPECT_EQ(p.eye_bright, 0x22222222u);
}

// A block as a reset hands it out, with every feature enabled for face 0 in the caller's copy.
void EnableFace0(QCF_Param *caller) {
  // These 25 words are the status words except skin colour, which the reset leaves at 0 and the
  // merge refuses. AllZeroCallerChangesNothing counts the same 25 per face, so a new feature has
  // to be added in both places.
  uint32_t *words[] = {&caller->deblemish,      &caller->eye_bright,      &caller->depouch,
                       &caller->teeth_white,    &caller->remove_shine,    &caller->skin_soften,
                       &caller->skin_bright,    &caller->foundation,      &caller->eye_brow,
                       &caller->eye_color,      &caller->contact_len,     &caller->catch_light,
                       &caller->eye_liner,      &caller->eye_lower_liner, &caller->eye_shadow,
                       &caller->eye_lash,       &caller->eye_lower_lash,  &caller->blush,
                       &caller->lipstick,       &caller->lip_tattoos,     &caller->nose_highlight,
                       &caller->eye_enlargement, &caller->smile_define,   &caller->cheek_lift,
                       &caller->slender_face};
  for (uint32_t *w : words) qcfSetStatus(w, 0, QCF_STATUS_ENABLE);
}

// Covers the ways a value is merged once its feature is enabled: taken when not negative, taken
// when not zero, or taken unconditionally. It also covers the arrays whose length comes from a
// count in the caller's block.
TEST(QcfParam, ValueRules) {
  QCF_Param current, caller;
  qcfParamReset(&current, 2);
  caller = current;
  EnableFace0(&caller);
  // Made-up addresses that the test only compares and never dereferences. Two distinct values show
  // whether the old or the new pointer survived.
  QCF_Model *model_a = reinterpret_cast<QCF_Model *>(uintptr_t{0x1000});
  QCF_Model *model_b = reinterpret_cast<QCF_Model *>(uintptr_t{0x2000});
  current.eye_liner_upper = model_a;
  current.eye_brow_model = model_a;
  caller.eye_bright_level = -1;     // >= 0 rule: kept
  caller.teeth_white_level = 0;     // >= 0 rule: taken
  caller.foundation_color = 0x112233;
  caller.eye_liner_upper = nullptr;  // != 0 rule: kept
  caller.eye_brow_model = nullptr;   // always: cleared
  caller.eye_liner_lower = model_b;  // lower line enabled too
  caller.eye_shadow_level_count = 3;
  for (int i = 0; i < 4; ++i) caller.eye_shadow_levels[i] = 10 + i;
  caller.eye_shadow_colors[2] = 0x0A0B0C;
  caller.eye_shadow_color_count = 2;
  // Sparkle levels have no count of their own. With a colour count of 2, entries 0 and 1 (70 and
  // 71) are taken and entry 2 stays at its default 0.
  for (int i = 0; i < 5; ++i) caller.eye_sparkle_levels[i] = 70 + i;
  caller.skin_color = 0x11111111;  // not supported: never taken
  caller.skin_color_level = 99;
  ParamLog log;
  _ParamUpdate(&current, &caller, 0, 1);
  // Two faces start as 0x44444422; enabling face 0 changes just the lowest nibble, giving
  // 0x44444421.
  EXPECT_EQ(current.eye_bright, 0x44444421u);
  EXPECT_EQ(current.eye_bright_level, 50);
  EXPECT_EQ(current.teeth_white_level, 0);
  EXPECT_EQ(current.foundation_color, 0x112233);
  EXPECT_EQ(current.eye_liner_upper, model_a);
  EXPECT_EQ(current.eye_brow_model, nullptr);
  EXPECT_EQ(current.eye_liner_lower, model_b);
  EXPECT_EQ(current.eye_shadow_levels[0], 10);
  EXPECT_EQ(current.eye_shadow_levels[2], 12);
  EXPECT_EQ(current.eye_shadow_levels[3], 50);   // beyond the caller's count of 3
  EXPECT_EQ(current.eye_shadow_level_count, 1);  // not merged
  EXPECT_EQ(current.eye_shadow_colors[2], 0x0A0B0C);
  EXPECT_EQ(current.eye_shadow_color_count, 2);
  EXPECT_EQ(current.eye_sparkle_levels[1], 71);  // as many as the new colour count
  EXPECT_EQ(current.eye_sparkle_levels[2], 0);
  EXPECT_EQ(current.skin_color, 0u);
  EXPECT_EQ(current.skin_color_level, 0);
  // The skin colour word is 0 after a reset, which is not a valid current status, so the one
  // merged face logs this error once although the caller asked to enable it.
  EXPECT_EQ(log.Count("---- 9 Error: eSkinColor wrong original status!\n"), 1u);
  EXPECT_EQ(log.Count("----14 Enable eEyeLowerLiner!\n"), 1u);
}

TEST(QcfParam, CallerCountsAreBounded) {
  // Counts far outside the arrays must neither read nor write past them.
  for (int32_t count : {1000, 5, -7, 0}) {
    // 1000 and 5 lie above the four array entries, -7 and 0 below the first; the trace names the
    // count whose checks failed.
    SCOPED_TRACE(count);
    QCF_Param current, caller;
    qcfParamReset(&current, 1);
    caller = current;
    EnableFace0(&caller);
    caller.eye_shadow_level_count = count;
    caller.eye_shadow_color_count = count;
    caller.blush_level_count = count;
    caller.blush_color_count = count;
    for (int i = 0; i < 4; ++i) caller.eye_shadow_levels[i] = caller.blush_levels[i] = 77;
    for (int i = 0; i < 5; ++i) caller.eye_sparkle_levels[i] = 66;
    caller.eye_shadow_color_count = count;
    ParamLog log;
    _ParamUpdate(&current, &caller, 0, 1);
    // The merged colour counts end up between 1 and 4 even for a count of 0 or -7, so code that
    // later uses them as lengths stays inside the arrays.
    EXPECT_GE(current.eye_shadow_color_count, 1);
    EXPECT_LE(current.eye_shadow_color_count, 4);
    EXPECT_GE(current.blush_color_count, 1);
    EXPECT_LE(current.blush_color_count, 4);
    // The words right after the arrays keep their own values.
    EXPECT_EQ(current.eye_shadow_level_count, 1);
    EXPECT_EQ(current.blush_level_count, 1);
    EXPECT_EQ(current.eye_sparkle_model, nullptr);
    // Number of levels expected from the caller: 1000 and 5 give 4, while -7 and 0 give none, so
    // the default 50 remains in each entry.
    const int taken = count <= 0 ? 0 : (count > 4 ? 4 : count);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(current.eye_shadow_levels[i], i < taken ? 77 : 50) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(current.blush_levels[i], i < taken ? 77 : 50) << i;
    // Compared with the merged colour count, not the caller's. As that count is at most 4, the
    // fifth sparkle level keeps its default 0 here.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(current.eye_sparkle_levels[i], i < current.eye_shadow_color_count ? 66 : 0) << i;
  }
}

// Starts from three set-up faces, so the soften word is 0x44444222, and checks that the range
// arguments decide which nibbles change.
TEST(QcfParam, FaceRange) {
  QCF_Param current, caller;
  qcfParamReset(&current, 3);
  caller = current;
  caller.skin_soften = 0x11111111u;
  caller.skin_soften_level = 90;
  {
    ParamLog log;
    _ParamUpdate(&current, &caller, 0, 2);  // faces 0 and 1 only
  }
  // Faces 0 and 1 took the caller's 1. Face 2 lies outside the range and keeps 2 although the
  // caller's nibble asks for 1.
  EXPECT_EQ(current.skin_soften, 0x44444211u);
  EXPECT_EQ(current.skin_soften_level, 90);
  // A range reaching past the eight faces merges what exists and nothing else.
  caller.skin_soften = 0x22222222u;
  {
    ParamLog log;
    // The range runs from -3 to 96, of which faces 0 to 7 exist. The merge visits all eight, even
    // those that were not set up; their status 4 does not react to the caller's 2, so they stay at
    // 4.
    _ParamUpdate(&current, &caller, -3, 100);
    EXPECT_EQ(log.Count("Update Param Face(0) ...\n"), 1u);
    EXPECT_EQ(log.Count("Update Param Face(7) ...\n"), 1u);
    EXPECT_EQ(log.Count("Update Param Face(8) ...\n"), 0u);
  }
  EXPECT_EQ(current.skin_soften, 0x44444222u);
  // No faces: nothing merged, the final lines still logged.
  ParamLog log;
  _ParamUpdate(&current, &caller, 0, 0);
  EXPECT_EQ(log.Count("Update Param Face(0) ...\n"), 0u);
  EXPECT_EQ(log.Count("Final Param as following...!\n"), 1u);
}

// A feature marked unsupported must ignore a request to enable it, and its values must stay as
// well: the caller's level 99 is dropped and the default 50 remains.
TEST(QcfParam, UnavailableFeaturesStayOff) {
  QCF_Param current, caller;
  qcfParamReset(&current, 1);
  qcfSetStatus(&current.lipstick, 0, QCF_STATUS_UNSUPPORTED);
  caller = current;
  caller.lipstick = 0x11111111u;
  caller.lipstick_level = 99;
  ParamLog log;
  _ParamUpdate(&current, &caller, 0, 1);
  EXPECT_EQ(qcfStatusOf(current.lipstick, 0), 4u);
  EXPECT_EQ(current.lipstick_level, 50);
  EXPECT_EQ(log.Count("----18 Warning: eLipstick Unsupport! Can't Enable it!\n"), 1u);
}

// A zeroed block means "undefined" for each feature, so neither statuses nor values may move. Zero
// levels and null models in the caller's block would otherwise overwrite defaults.
TEST(QcfParam, AllZeroCallerChangesNothing) {
  QCF_Param current, caller;
  qcfParamReset(&current, 2);
  const QCF_Param before = current;
  memset(&caller, 0, sizeof caller);
  ParamLog log;
  _ParamUpdate(&current, &caller, 0, 2);
  EXPECT_EQ(0, memcmp(&before, &current, sizeof current));
  size_t undefined = 0, wrong = 0;
  for (const std::string &l : g_param_lines) {
    // Adding the comparison result counts matching lines. Two faces give 50 undefined lines from
    // the 25 available features and two skin colour errors.
    undefined += l.find("Undefined") != std::string::npos;
    wrong += l == "---- 9 Error: eSkinColor wrong original status!\n";
  }
  EXPECT_EQ(undefined, 2u * 25u);  // every available feature of both faces
  EXPECT_EQ(wrong, 2u);
}

// Compares the complete closing dump character by character, so its irregular spacing and capitals
// are part of what is checked, and a changed format string needs a changed golden text.
TEST(QcfParam, FinalDumpMatchesGolden) {
  QCF_Param current, caller;
  qcfParamReset(&current, 2);
  caller = current;
  caller.eye_bright = 0x00000021u;  // face 0 on, face 1 off
  caller.eye_bright_level = 80;
  // Face 1's nibble is 0 here, which keeps its old status 2 while face 0 turns to 1; the dump
  // therefore shows 00000021 for the lower lashes and 44444421 for blush.
  caller.eye_lower_lash = 0x00000001u;
  caller.blush = 0x00000001u;
  caller.blush_color_count = 3;
  caller.slender_face = 0x00000011u;
  caller.slender_face_level = 45;
  ParamLog log;
  _ParamUpdate(&current, &caller, 0, 2);
  std::string text = log.Text();
  // Cuts off the per-face merge lines that come before the dump. If the heading were absent, find
  // would return npos and substr would throw, failing the test.
  const std::string dump = text.substr(text.find("Final Param"));
  const char *golden =
      "Final Param as following...!\n"
      "---- 1, Final eDeblemish=44444422\n"
      "---- 2, Final eEyeBright=44444421,level=80\n"
      "---- 3, Final eDepouch=44444422\n"
      "---- 4, Final eTeethWhite=44444422,level=50\n"
      "---- 5, Final eRemoveShine=44444422,level=0\n"
      "---- 6, Final eSkinSoften=44444422,level=50\n"
      "---- 7, Final eSkinBright=44444422,level=30\n"
      "---- 8, Final eFoundation=44444422,color=99c5ea,level=50\n"
      "---- 9, Final eSkinColor=00000000,level=0,model=0\n"
      "----10, Final eEyeBrow=44444422,darken=20,thick=60,color=19344a,model=0\n"
      "----11, Final eEyeColor=44444422,Level=50,color=808080,model=0\n"
      "----12, Final eContactLen=44444422,Level=50,model=0\n"
      "----13, Final eCatchLight=44444422,Level=50, model=0\n"
      "----14, Final eEyeLiner=44444422,eEyeLowerLiner=00000022,Level=50,color=1e2229,upper=0,lower=0\n"
      "----15, Final eEyeShadow=44444422,Levelnum=1,colornum=1,model=0\n"
      "----16, Final eEyeLash=44444422, eEyeLowerLash=00000021, Level=50,color=30394a,upper=0, lower=0\n"
      "----17, Final eBlush=44444421,Levelnum=1,colornum=3,model=0\n"
      "----18, Final eLipstick=44444422,Level=50,Gloss Level=0,color=6278df\n"
      "----19, Final eLipTattoos=00000022,Level=50,model=0\n"
      "----20, Final eNoseHighlight=44444422,Level=50\n"
      "----21, Final eEyeEnlargment=44444422,Level=50\n"
      "----22, Final eSmileDefine=44444422,Level=50\n"
      "----23, Final eCheekLift=44444422,Level=50\n"
      "----24, Final eSlenderFace=44444411,Level=45\n";
  EXPECT_EQ(dump, golden);
  EXPECT_EQ(log.Count("Update Param Face(1) ...\n"), 1u);
  EXPECT_EQ(log.Count("---- 2 Disable eEyeBright!\n"), 1u);
  EXPECT_EQ(log.Count("----16 Enable eEyeLowerLash!\n"), 1u);
}

// Checks that the block embedded in the engine handle can be reset in place; with one face the
// word ends in a single 2.
TEST(QcfParam, HandleCarriesTheBlock) {
  QCF_Engine engine{};
  qcfParamReset(&engine.param, 1);
  EXPECT_EQ(engine.param.deblemish, 0x44444442u);
}

}  // namespace
