// The text block in a window: golden bitmaps of a markup file of text blocks (at backing scale 1
// and 2), how often it renders, where a bitmap too large for one texture goes (and that its
// blocks draw as the one image does), and its sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "quindle/Image.h"
#include "quindle/MultiBlock.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Harness.h"
#include "quindle_harness/XServer.h"
#include "text_test_util.h"

using namespace PubQuindle;
using namespace quindle_harness;
using namespace quindle_text_test;

namespace {

class TextBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedXServer().ok());
    stage = std::make_unique<Stage>(400, 600);
  }
  void TearDown() override {
    TextBlock::SetTextureLimit(0, 0);
    stage.reset();
  }
  TextBlock *Text(const char *id) { return dynamic_cast<TextBlock *>(stage->Find(id)); }
  Rgba Image(const char *id) {
    TextBlock *t = Text(id);
    return t && t->GetTextImage() ? FromBlock(t->GetTextImage()->GetBitmap()) : Rgba{};
  }
  std::unique_ptr<Stage> stage;
};

// Rows with ink grouped into lines: {first row, last row, leftmost ink, rightmost ink}.
std::vector<std::array<int, 4>> Lines(const Rgba &img) {
  std::vector<std::array<int, 4>> lines;
  bool open = false;
  for (int y = 0; y < img.height; ++y) {
    int left = img.width, right = -1;
    for (int x = 0; x < img.width; ++x)
      if (img.At(x, y)[3]) left = std::min(left, x), right = std::max(right, x);
    if (right < 0) {
      open = false;
      continue;
    }
    if (!open) lines.push_back({y, y, left, right});
    auto &l = lines.back();
    l[1] = y, l[2] = std::min(l[2], left), l[3] = std::max(l[3], right);
    open = true;
  }
  return lines;
}

TEST_F(TextBlockTest, GoldenImagesOfAMarkupFileOfTextBlocks) {
  const char *ids[] = {"Txt_NoWrapNone", "Txt_CharacterEllipsis", "Txt_Center", "Txt_Right",
                       "Txt_Plain",      "Txt_Shadow",            "Txt_Glow",   "Txt_BoldUnderline"};
  for (int scale : {1, 2}) {
    stage.reset();  // one application at a time
    stage = std::make_unique<Stage>(400, 600);
    stage->window->SetBackingScale(static_cast<float>(scale));
    ASSERT_TRUE(stage->LoadFile(QUINDLE_CONTROLS_TESTDATA "/text_blocks.xml"));
    stage->Settle();
    for (const char *id : ids) {
      Rgba img = Image(id);
      ASSERT_GT(img.width, 0) << id;
      std::string name = std::string(id) + (scale == 2 ? "@2x" : "");
      // Same fonts, same libraries: the bitmaps match their references within 2 per byte.
      EXPECT_EQ(CompareGolden(name, img, 2), "") << name;
    }
    // NoWrap with trimming None is one line wider than its Width; the ellipsis stays inside it.
    Rgba nowrap = Image("Txt_NoWrapNone"), cut = Image("Txt_CharacterEllipsis");
    EXPECT_GT(nowrap.width, 60 * scale);
    EXPECT_EQ(Lines(nowrap).size(), 1u);
    EXPECT_EQ(nowrap.height, cut.height);
    EXPECT_LE(cut.width, 120 * scale);
    EXPECT_GT(Text("Txt_CharacterEllipsis")->GetTestMeasuredSize().width, 120);
    // The drawn block shows at most its Width; the untrimmed text needs more.
    EXPECT_LE(Text("Txt_CharacterEllipsis")->GetActualWidth(), 120);
    // Centred lines share their centre; right-aligned lines their right edge.
    auto centre = Lines(Image("Txt_Center")), right = Lines(Image("Txt_Right"));
    ASSERT_GE(centre.size(), 2u);
    ASSERT_GE(right.size(), 2u);
    for (const auto &l : centre) EXPECT_NEAR(l[2] + l[3], centre[0][2] + centre[0][3], 3 * scale);
    for (const auto &l : right) EXPECT_NEAR(l[3], right[0][3], 1.5 * scale);
    EXPECT_GT(std::abs(right[0][2] - right[1][2]), 2);  // the left edges differ
    // A shadow of (-3, -2) adds 3 x 2 render pixels; a glow of 4 adds 8 x 8.
    Rgba plain = Image("Txt_Plain"), shadow = Image("Txt_Shadow"), glow = Image("Txt_Glow");
    EXPECT_EQ(shadow.width, plain.width + 3 * scale);
    EXPECT_EQ(shadow.height, plain.height + 2 * scale);
    EXPECT_EQ(glow.width, plain.width + 8 * scale);
    EXPECT_EQ(glow.height, plain.height + 8 * scale);
    // The block's logical size is the bitmap's over the backing scale.
    EXPECT_EQ(Text("Txt_Plain")->GetTextImage()->GetWidth(), plain.width / static_cast<double>(scale));
  }
}

TEST_F(TextBlockTest, RendersOnlyWhenTheLookChanged) {
  ASSERT_TRUE(stage->LoadMarkup("<Panel id=\"root\"><TextBlock id=\"t\" FontSize=\"14\" Text=\"Hello\" "
                                "HorizontalAlignment=\"Head\" VerticalAlignment=\"Head\"/></Panel>"));
  stage->Settle();
  TextBlock *t = Text("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetRenderCount(), 1u);
  DSize size = t->GetDrewMeasuredSize();
  EXPECT_GT(size.width, 0);
  Rgba black = Image("t");
  t->SetFGColor(0xFFFF0000u);  // a Foreground change renders again at the same size
  stage->Settle();
  EXPECT_EQ(t->GetRenderCount(), 2u);
  EXPECT_EQ(t->GetDrewMeasuredSize().width, size.width);
  EXPECT_EQ(t->GetDrewMeasuredSize().height, size.height);
  Rgba red = Image("t");
  EXPECT_EQ(red.width, black.width);
  EXPECT_NE(red.bytes, black.bytes);
  t->SetText("Hello");  // the same text renders nothing
  stage->Settle();
  EXPECT_EQ(t->GetRenderCount(), 2u);
  t->SetText("Hello, world");
  stage->Settle();
  EXPECT_EQ(t->GetRenderCount(), 3u);
  EXPECT_GT(t->GetDrewMeasuredSize().width, size.width);
  char buffer[6];
  EXPECT_EQ(t->GetText(buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "Hello");
  EXPECT_EQ(t->GetText(nullptr, 0), 12u);
  EXPECT_EQ(t->GetText(buffer, 1), 0u);
  EXPECT_STREQ(buffer, "");
  t->SetText("");  // an empty text measures 0 x 0 and shows no image
  stage->Settle();
  EXPECT_EQ(t->GetDrewMeasuredSize().width, 0);
  EXPECT_EQ(t->GetDrewMeasuredSize().height, 0);
  EXPECT_EQ(t->GetTextImage()->GetBitmap(), nullptr);
  EXPECT_EQ(t->GetActualWidth(), 0);
}

TEST_F(TextBlockTest, ABitmapAboveTheTextureLimitGoesToBlocks) {
  ASSERT_TRUE(stage->LoadMarkup("<Panel id=\"root\"><TextBlock id=\"t\" FontSize=\"14\" Text=\"Blocks\" "
                                "HorizontalAlignment=\"Head\" VerticalAlignment=\"Head\"/></Panel>"));
  stage->Settle();
  TextBlock *t = Text("t");
  Rgba img = Image("t");
  ASSERT_GT(img.width, 0);
  struct Case {
    int limit_w, limit_h;
    bool one_image;
  } cases[] = {{img.width + 2, img.height + 2, true},
               {img.width + 1, img.height + 2, false},
               {img.width + 2, img.height + 1, false},
               {img.width + 40, img.height + 40, true}};
  uint32_t colour = 0xFF000001u, blocks = 0;
  for (const Case &c : cases) {
    TextBlock::SetTextureLimit(c.limit_w, c.limit_h);
    t->SetFGColor(colour++);  // renders again
    stage->Settle();
    if (!c.one_image) ++blocks;
    EXPECT_EQ(t->GetBlockBitmapCount(), blocks) << c.limit_w << "x" << c.limit_h;
    EXPECT_EQ(t->GetTextImage()->GetBitmap() != nullptr, c.one_image) << c.limit_w << "x" << c.limit_h;
    ImageDsp *shown = t->GetBlockImage();  // made by the first case that goes to blocks
    MultiBlockMgr *mgr = shown ? shown->GetBlockMgr() : nullptr;
    EXPECT_EQ(mgr != nullptr, !c.one_image) << c.limit_w << "x" << c.limit_h;
    if (mgr) EXPECT_EQ(mgr->GetShapeCount(), 1);  // a small bitmap is one 252-pixel block
  }
}

// Text wider than a block (252 pixels) shown in blocks looks as the one image does.
TEST_F(TextBlockTest, TextInBlocksDrawsAsTheOneImage) {
  ASSERT_TRUE(stage->LoadMarkup("<Panel id=\"root\" BkColor=\"#FF202020\" HitTestVisible=\"true\">"
                                "<TextBlock id=\"t\" FontSize=\"40\" "
                                "Foreground=\"#FFF0C040\" Text=\"Blocks of text\" HorizontalAlignment=\"Head\" "
                                "VerticalAlignment=\"Head\" Margin=\"10,20,0,0\"/></Panel>"));
  stage->Settle();
  TextBlock *t = Text("t");
  Rgba img = Image("t");
  ASSERT_GT(img.width, 252);
  std::vector<uint8_t> one = stage->Draw();
  TextBlock::SetTextureLimit(img.width + 1, img.height + 2);
  t->SetFGColor(0xFFF0C041u);
  stage->Settle();
  t->SetFGColor(0xFFF0C040u);  // the first colour again, in blocks
  stage->Settle();
  EXPECT_EQ(t->GetBlockBitmapCount(), 2u);
  ASSERT_NE(t->GetBlockImage(), nullptr);
  ASSERT_NE(t->GetBlockImage()->GetBlockMgr(), nullptr);
  EXPECT_EQ(t->GetBlockImage()->GetBlockMgr()->GetShapeCount(), 2);  // two columns, one row
  EXPECT_EQ(t->GetBlockImage()->GetActualX(), t->GetTextImage()->GetActualX());
  EXPECT_EQ(t->GetBlockImage()->GetActualY(), t->GetTextImage()->GetActualY());
  std::vector<uint8_t> blocks = stage->Draw();
  ASSERT_EQ(blocks.size(), one.size());
  // The second frame redraws the changed area only: compare within the text's rectangle.
  int worst = 0, inked = 0;
  int x0 = static_cast<int>(t->GetTextImage()->GetActualX()), y0 = static_cast<int>(t->GetTextImage()->GetActualY());
  for (int y = y0; y < y0 + img.height; ++y)
    for (int x = x0; x < x0 + img.width; ++x)
      for (int c = 0; c < 4; ++c) {
        size_t i = (static_cast<size_t>(y) * 400 + x) * 4 + c;
        worst = std::max(worst, std::abs(int{one[i]} - int{blocks[i]}));
        if (c == 0 && one[i] > 0x80) ++inked;  // red channel of the yellow ink
      }
  EXPECT_GT(inked, 200);
  EXPECT_LE(worst, 2);
  // Points pass through the blocks as through the text image.
  Element *hit = nullptr;
  ASSERT_TRUE(stage->Root()->HitTest(DPOINT{x0 + img.width / 2.0, y0 + img.height / 2.0}, &hit));
  EXPECT_EQ(hit, stage->Root());
  if (hit) hit->Release();
}

TEST_F(TextBlockTest, AlignmentPlacesTheTextAndPointsPassThrough) {
  ASSERT_TRUE(stage->LoadMarkup(
      "<Panel id=\"root\" LayoutMethod=\"Vertical\" HitTestVisible=\"true\">"
      "<TextBlock id=\"head\" Height=\"30\" FontSize=\"14\" Text=\"Place\" HorizontalAlignment=\"Head\"/>"
      "<TextBlock id=\"tail\" Height=\"30\" FontSize=\"14\" Text=\"Place\" HorizontalAlignment=\"Tail\"/>"
      "<TextBlock id=\"centre\" Height=\"30\" FontSize=\"14\" Text=\"Place\" HorizontalAlignment=\"Center\"/>"
      "<TextBlock id=\"stretch\" Height=\"30\" FontSize=\"14\" Text=\"Place\" HorizontalAlignment=\"Stretch\"/>"
      "<TextBlock id=\"margin\" Height=\"30\" FontSize=\"14\" Text=\"Place\" HorizontalAlignment=\"Head\" "
      "Margin=\"5,3,0,0\" FontFrom=\"1\"/>"
      "<TextBlock id=\"none\" Height=\"30\"/>"
      "</Panel>"));
  stage->Settle();
  double w = Text("head")->GetDrewMeasuredSize().width;
  EXPECT_EQ(Text("head")->GetActualX(), 0);
  EXPECT_DOUBLE_EQ(Text("tail")->GetActualX(), 400 - w);
  EXPECT_DOUBLE_EQ(Text("centre")->GetActualX(), (400 - w) / 2);
  EXPECT_DOUBLE_EQ(Text("stretch")->GetActualX(), Text("centre")->GetActualX());
  EXPECT_DOUBLE_EQ(Text("centre")->GetTextImage()->GetActualX(), (400 - w) / 2);
  EXPECT_EQ(Text("margin")->GetActualX(), 5);
  EXPECT_EQ(Text("margin")->GetActualY(), Text("stretch")->GetActualY() + 30 + 3);
  EXPECT_EQ(Text("margin")->GetActualWidth(), w);
  EXPECT_TRUE(Text("margin")->GetTextLayout()->IsFontFromPrivate());
  EXPECT_EQ(Text("none")->GetDrewMeasuredSize().width, 0);  // no Text attribute: an empty text
  EXPECT_EQ(Text("none")->Property2Index("Text"), kPropText);
  EXPECT_EQ(Text("none")->Property2Index("text"), 0u);
  // A point over the text hits what lies beneath: the root panel (made hit-test visible), not the text block.
  Element *hit = nullptr;
  ASSERT_TRUE(stage->Root()->HitTest(DPOINT{2, 10}, &hit));
  EXPECT_NE(hit, Text("head"));
  EXPECT_NE(hit, Text("head")->GetTextImage());
  if (hit) hit->Release();
}

}  // namespace
