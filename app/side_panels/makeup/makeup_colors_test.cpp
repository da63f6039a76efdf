// The colour group index, the grid and pie sizes, the number colour and the held colours.
#include "makeup_colors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ini_helper.h"
#include "makeup_test_support.h"
#include "style_resource.h"

namespace {

// Three groups; 0x0000FF ("#FF0000") is in groups 0 and 2.
constexpr char kColorsFixture[] = R"([RecommendColorGroup]
nColorGroupNum=3

[ColorGroup0]
nColorNum=3
Color0=#FF0000
Color1=#00FF00
Color2=#0000FF
GroupColor=#FF0000

[ColorGroup1]
nColorNum=2
Color0=#111111
Color1=#222222
GroupColor=#111111

[ColorGroup2]
nColorNum=4
Color0=#333333
Color1=#FF0000
Color2=#444444
Color3=#555555
GroupColor=#333333
)";

// Writes the fixture under the file name for kind 7 and loads it. The load result is kept in a
// field because gtest's ASSERT macros cannot be used in a constructor. dir is declared before
// panel, so the panel is destroyed first and the directory after it.
struct ColorsFixturePanel {
  ColorsFixturePanel() {
    std::filesystem::create_directories(dir.path + "/featuremodel");
    std::ofstream(dir.path + "/featuremodel/" + CColorPanel2::FileName(7)) << kColorsFixture;
    panel = new CColorPanel2(7, dir.path);
    loaded = panel->LoadColorGroups() == S_OK;
  }
  makeup_test::ScratchDir dir;
  CZBAutoPtr<CColorPanel2> panel;
  bool loaded = false;
};

// The index written out step by step: every (group, colour) numbered in order.
struct SlowIndex {
  // Same layout as the index under test: a start per group, then the total.
  std::vector<int> boundaries;
  std::vector<std::pair<uint32_t, int>> numbered;
  explicit SlowIndex(const CColorPanel2 &p) {
    int k = 0;
    for (int g = 0; g < p.GetGroupCount(); ++g) {
      boundaries.push_back(k);
      for (int j = 0; j < p.GetGroupColorCount(g); ++j) numbered.push_back({p.GetGroupColor(g, j), k++});
    }
    boundaries.push_back(k);
  }
  // Scans to the end instead of stopping at the first match, so the last occurrence wins, the same
  // rule the map reaches by overwriting.
  int Last(uint32_t c) const {
    int found = -1;
    for (auto [color, k] : numbered)
      if (color == c) found = k;
    return found;
  }
};

TEST(MakeupColorIndex, RepeatedColourMapsToItsLastGroup) {
  ColorsFixturePanel f;
  ASSERT_TRUE(f.loaded);
  ColorGroupIndex index;
  ASSERT_TRUE(index.Build(f.panel.get()));
  SlowIndex slow(*f.panel);
  // Group sizes 3, 2 and 4 add up to these starts, with 9 as the total.
  EXPECT_EQ(index.boundaries, (std::vector<int>{0, 3, 5, 9}));
  EXPECT_EQ(index.boundaries, slow.boundaries);
  const uint32_t red = 0x000000FF;  // "#FF0000" as 0x00BBGGRR
  // Red has running indices 0 and 6; the second is group 2's start, 5, plus offset 1.
  EXPECT_EQ(index.Find(red), 6);
  for (auto [color, k] : slow.numbered) EXPECT_EQ(index.Find(color), slow.Last(color)) << std::hex << color;
  EXPECT_EQ(index.Find(0x00ABCDEF), -1);
  // The group of the repeated colour is the later one, offset 1.
  EXPECT_EQ(index.GroupOf(index.Find(red)), std::make_pair(2, 1));
  EXPECT_EQ(index.DefaultColor(), red);
  EXPECT_EQ(index.LargestGroupSize(), 4);
  EXPECT_EQ(index.GroupColors(1), (std::vector<uint32_t>{0x00111111, 0x00222222}));
}

TEST(MakeupColorIndex, GroupOfRunningIndex) {
  ColorsFixturePanel f;
  ColorGroupIndex index;
  ASSERT_TRUE(index.Build(f.panel.get()));
  // The indices sit on both sides of the boundaries 0, 3, 5, 9: 2 and 3, 4 and 5, 8 and 9. The
  // total, 9, is already outside, as is -1.
  const struct {
    int k, group, offset;
  } cases[] = {{-1, -1, -1}, {0, 0, 0}, {2, 0, 2}, {3, 1, 0}, {4, 1, 1}, {5, 2, 0}, {8, 2, 3}, {9, -1, -1}, {100, -1, -1}};
  for (const auto &c : cases) EXPECT_EQ(index.GroupOf(c.k), std::make_pair(c.group, c.offset)) << c.k;
  // Three groups make 0 to 2 the valid range, so 3 is the first index past it.
  for (int g : {-1, 3, 100}) EXPECT_EQ(index.GroupSize(g), 0) << g;
  EXPECT_TRUE(index.GroupColors(3).empty());
}

TEST(MakeupColorIndex, OneGroupIsEnough) {
  makeup_test::ScratchDir dir;
  std::filesystem::create_directories(dir.path + "/featuremodel");
  std::ofstream(dir.path + "/featuremodel/" + CColorPanel2::FileName(3))
      << "[RecommendColorGroup]\nnColorGroupNum=1\n\n[ColorGroup0]\nnColorNum=2\nColor0=#102030\nColor1=#405060\n";
  CZBAutoPtr<CColorPanel2> panel = new CColorPanel2(3, dir.path);
  ASSERT_EQ(panel->LoadColorGroups(), S_OK);
  ColorGroupIndex index;
  ASSERT_TRUE(index.Build(panel.get()));
  EXPECT_EQ(index.boundaries, (std::vector<int>{0, 2}));
  // #102030 is stored with its bytes swapped, blue highest, hence 0x302010.
  EXPECT_EQ(index.DefaultColor(), 0x00302010u);
  EXPECT_EQ(index.LargestGroupSize(), 2);
}

TEST(MakeupColorIndex, NothingWithoutPanelOrGroups) {
  ColorGroupIndex index;
  // A failed Build leaves the index empty, and the lookups below must still answer without reading
  // past the empty vectors.
  EXPECT_FALSE(index.Build(nullptr));
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(index.GroupOf(0), std::make_pair(-1, -1));
  EXPECT_EQ(index.DefaultColor(), kNoColor);
  EXPECT_EQ(index.LargestGroupSize(), 0);
  makeup_test::ScratchDir dir;
  CZBAutoPtr<CColorPanel2> empty = new CColorPanel2(7, dir.path);  // no file: no groups
  empty->LoadColorGroups();
  // Here the panel exists but has no groups, which exercises the second half of Build's guard.
  EXPECT_FALSE(index.Build(empty.get()));
}

TEST(MakeupGridSizes, TemplateGridWidthTable) {
  // The count is capped by the row length: 9 templates at 4 a row give 54 x 4 + 40 = 256, the same
  // as 4 templates. No templates leaves just the 40.
  const struct {
    double w, s;
    int n, r;
    double width;
  } cases[] = {
      {48, 6, 2, 4, (48 + 6) * 2 + 40}, {48, 6, 9, 4, (48 + 6) * 4 + 40}, {48, 6, 4, 4, 256},
      {48, 6, 5, 3, (48 + 6) * 3 + 40}, {48, 6, 0, 4, 40},                {60, 10, 1, 3, 110},
  };
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(TemplateGridWidth(c.w, c.s, c.n, c.r), c.width) << c.n << " " << c.r;
}

TEST(MakeupGridSizes, ColourPieHeights) {
  // Iris, lashes, brows: 43, 78, 103; liner and the plain ones: 43, 73, 103.
  const struct {
    // The counts straddle the row changes at 7/8, 14/15 and 21/22. Only two rows tell the
    // functions apart: 8 colours give 78 in one and 2 x 30 + 13 = 73 in the other.
    int n, wide, plain;
  } cases[] = {{1, 43, 43}, {7, 43, 43}, {8, 78, 73}, {14, 78, 73}, {15, 103, 103}, {21, 103, 103}, {22, 133, 133}};
  for (const auto &c : cases) {
    EXPECT_EQ(PieHeightTwoRowsWide(c.n), c.wide) << c.n;
    EXPECT_EQ(PieHeightPlain(c.n), c.plain) << c.n;
  }
}

TEST(MakeupNumberColour, BlackAboveGreyBoundary) {
  const struct {
    // Inputs are blue-high, so 0x00767777 becomes 0x777776 after the swap and lands exactly on the
    // limit.
    uint32_t bgr, fg;
  } cases[] = {
      {0x00FFFFFF, 0xFF000000},  // white: black number
      {0x00FF0000, 0xFFFFFFFF},  // pure blue: white number
      {0x00767777, 0xFFFFFFFF},  // 0x777776 itself is not above
      {0x00777777, 0xFF000000},  // 0x777777
      {0x00000000, 0xFFFFFFFF},
      {0x000000FF, 0xFF000000},  // pure red 0xFF0000
  };
  for (const auto &c : cases) EXPECT_EQ(NumberTextColor(c.bgr), c.fg) << std::hex << c.bgr;
  EXPECT_EQ(DrawColor(0x00332211), 0xFF112233u);
}

TEST(MakeupHeldColours, KeysPresentAreHeldBlackIncluded) {
  makeup_test::ScratchDir dir;
  const std::string path = dir.path + "/set.txt";
  // Only Lipstick meets all the conditions: EyeLiner has no Color key, Iris has an empty one and
  // EyeBrow is switched off.
  std::ofstream(path) << "[Lipstick]\nColor=#000000\nEnable=1\n[EyeLiner]\nEnable=1\n[Iris]\nColor=\nEnable=1\n"
                          "[EyeBrow]\nColor=#000000\nEnable=0\n";
  EXPECT_EQ(ReadHeldColors(path.c_str()), kHeldLipstick);
  EXPECT_EQ(ReadHeldColors((dir.path + "/none.txt").c_str()), 0u);
  const struct {
    // In order: held black stays black, unheld 0 takes the default, kNoColor takes the default
    // even when held, and a non-zero colour needs no held bit.
    uint32_t stored;
    bool held;
    uint32_t shown;
  } cases[] = {{0, true, 0}, {0, false, 0x123456}, {kNoColor, true, 0x123456}, {0x00ABCDEF, false, 0x00ABCDEF}};
  for (const auto &c : cases) EXPECT_EQ(ShownColor(c.stored, c.held, 0x123456), c.shown) << c.stored << c.held;
  EffectParams e;
  // The expectation of a single bit relies on the reset leaving the other blocks' colours at 0.
  ResetEffectParams(&e);
  e.Iris.Color = 0x10;
  e.Lipstick.Color = 0;
  EXPECT_EQ(HeldColorsOf(e), kHeldIris);
}

}  // namespace
