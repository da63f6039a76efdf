// The text engine alone: the bitmap block's header and byte order, the effect margins of the
// shadow and the glow and where they draw, the measure cache and its two flags, the backing
// scale, the size checks, the font fallback and the font-family cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "quindle/Element.h"
#include "quindle/QuiText.h"
#include "quindle/Window.h"
#include "text_test_util.h"

using namespace PubQuindle;
using namespace quindle_text_test;

namespace {

// Exercises QuiText directly: a text is set up, measured, drawn into a bitmap block, and then
// judged by its size, its flags or its pixels. MakeText pins scale and font so that sizes can be
// compared between texts, and Draw runs measuring before drawing because the bitmap takes its
// dimensions from the measured size. Tests of effects compare against a plain text with the same
// string, so they don't rely on exact glyph shapes. In the shadow and glow drawing tests the text
// is red, the shadow blue and the glow green, which lets a single byte channel tell them apart.
_MAGFONT Font(int size, const char *family = "DejaVu Sans", int weight = 400) {
  _MAGFONT f{};
  f.height = size;
  f.weight = weight;
  std::snprintf(f.face_name, sizeof f.face_name, "%s", family);
  return f;
}

// The result is not measured yet, so a caller has to measure it before drawing. The colour is
// ARGB, and the default is opaque red, which lands in byte 0 of a pixel.
std::unique_ptr<QuiText> MakeText(const char *text, uint32_t color = 0xFFFF0000u, int size = 16) {
  auto t = std::make_unique<QuiText>();
  t->SetScale(1, 1);
  t->SetText(text);
  t->SetLogFont(Font(size));
  t->SetColor(color);
  return t;
}

// QuiDrawText hands over a new[] block that the caller must delete[]. The pixels are taken out of
// it first, so the returned image outlives the block.
Rgba Draw(QuiText &t, double width = 1000, double height = 1000, Window *window = nullptr) {
  t.QuiMeasureText(width, height);
  uint8_t *block = t.QuiDrawText(window);
  Rgba out = FromBlock(block);
  delete[] block;
  return out;
}

// Bounding box of pixels whose byte `channel` is non-zero: left, top, right, bottom (inclusive).
std::array<int, 4> InkBox(const Rgba &img, int channel) {
  // The box starts inverted, so the first inked pixel sets all four edges. An image with no ink in
  // the channel keeps right and bottom at -1, which EffectMargins uses as its test for nothing
  // drawn.
  std::array<int, 4> box{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.At(x, y)[channel]) {
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      }
  return box;
}

TEST(QuiText, BlockHeaderAndByteOrder) {
  struct Case {
    uint32_t color;
    // Colours go in as ARGB but pixels come out in the order R, G, B, A. The half-transparent red
    // also shows the premultiplication: its byte 0 peaks near 128, not 255.
    int channel;  // the byte that carries the colour
  } cases[] = {{0xFFFF0000u, 0}, {0xFF00FF00u, 1}, {0xFF0000FFu, 2}, {0x80FF0000u, 0}};
  for (const Case &c : cases) {
    auto t = MakeText("Hg", c.color);
    t->QuiMeasureText(1000, 1000);
    uint8_t *block = t->QuiDrawText(nullptr);
    ASSERT_NE(block, nullptr);
    // The header sits at the front of the block itself, so h is valid only until the delete[]
    // below.
    const auto *h = reinterpret_cast<const tagBITMAPINFOHEADER *>(block);
    EXPECT_EQ(h->biSize, 40u);
    // A fractional measured size is rounded up, so the last partly covered column or row keeps its
    // pixels.
    EXPECT_EQ(h->biWidth, static_cast<int>(std::ceil(t->GetMeasuredSize().width)));
    EXPECT_EQ(h->biHeight, static_cast<int>(std::ceil(t->GetMeasuredSize().height)));
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, 32);
    EXPECT_EQ(h->biCompression, 0u);
    // At 4 bytes per pixel a row needs no padding, so the stride is exactly width * 4.
    EXPECT_EQ(h->biSizeImage, static_cast<uint32_t>(h->biWidth * 4 * h->biHeight));
    EXPECT_EQ(h->biXPelsPerMeter, 0);
    EXPECT_EQ(h->biYPelsPerMeter, 0);
    EXPECT_EQ(h->biClrUsed, 0u);
    EXPECT_EQ(h->biClrImportant, 0u);
    Rgba img = FromBlock(block);
    delete[] block;
    int max_alpha = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const uint8_t *p = img.At(x, y);
        max_alpha = std::max(max_alpha, static_cast<int>(p[3]));
        for (int k = 0; k < 3; ++k) {
          // Premultiplied: a full channel equals alpha (within rounding), the others are 0.
          if (k == c.channel) EXPECT_NEAR(p[k], p[3], 1) << std::hex << c.color;
          else EXPECT_EQ(p[k], 0) << std::hex << c.color;
        }
      }
    // Holds only if some pixel is fully covered by a glyph, since edge pixels carry less than the
    // colour's alpha.
    EXPECT_NEAR(max_alpha, (c.color >> 24), 1) << std::hex << c.color;
  }
}

TEST(QuiText, TransparentColourDrawsNothingAndEmptyTextNoBitmap) {
  // White with alpha 0 has non-zero colour bytes going in; premultiplying must bring those to 0 as
  // well, not just the alpha. The text still has a size, so a bitmap exists.
  auto t = MakeText("Hidden", 0x00FFFFFFu);
  Rgba img = Draw(*t);
  ASSERT_GT(img.width, 0);
  EXPECT_TRUE(std::all_of(img.bytes.begin(), img.bytes.end(), [](uint8_t b) { return b == 0; }));
  auto empty = MakeText("");
  // Measuring empty text succeeds, and the null block that follows is its normal result, so null
  // alone does not signal an error.
  EXPECT_TRUE(empty->QuiMeasureText(100, 100));
  EXPECT_EQ(empty->GetMeasuredSize().width, 0);
  EXPECT_EQ(empty->GetMeasuredSize().height, 0);
  EXPECT_EQ(empty->QuiDrawText(nullptr), nullptr);
}

TEST(QuiText, MeasureCacheAndFlags) {
  auto t = MakeText("Cached text");
  EXPECT_TRUE(t->NeedMeasure());
  t->QuiMeasureText(200, 50);
  EXPECT_FALSE(t->NeedMeasure());
  // Layouts are counted from here, so the checks don't depend on how many the first measure took.
  uint32_t n = t->GetLayoutCount();
  t->QuiMeasureText(200, 50);
  t->QuiMeasureText(200, 80);  // the height is no bound without an ellipsis
  EXPECT_EQ(t->GetLayoutCount(), n);
  t->QuiMeasureText(210, 80);
  EXPECT_EQ(t->GetLayoutCount(), n + 1);
  // Changing the trimming invalidates the cached layout even though the bounds stay at 210 by 80.
  t->SetTextTrimming(kTrimCharacterEllipsis);
  t->QuiMeasureText(210, 80);
  EXPECT_EQ(t->GetLayoutCount(), n + 2);
  t->QuiMeasureText(210, 90);  // with an ellipsis it is
  EXPECT_EQ(t->GetLayoutCount(), n + 3);
  EXPECT_EQ(t->GetHeightBound(), 90);
  // A colour change redraws without measuring; the same colour changes nothing.
  delete[] t->QuiDrawText(nullptr);
  EXPECT_FALSE(t->NeedRedraw());
  t->SetColor(0xFF00FF00u);
  EXPECT_TRUE(t->NeedRedraw());
  EXPECT_FALSE(t->NeedMeasure());
  // Drawing clears the redraw flag, so the check after the next SetColor can show that an equal
  // colour leaves it clear.
  uint8_t *b = t->QuiDrawText(nullptr);
  delete[] b;
  t->SetColor(0xFF00FF00u);
  EXPECT_FALSE(t->NeedRedraw());
  t->SetText("Cached text");
  EXPECT_FALSE(t->NeedMeasure());
  t->SetText("Other text");
  EXPECT_TRUE(t->NeedMeasure());
  EXPECT_TRUE(t->NeedRedraw());
}

TEST(QuiText, NoWrapWithoutTrimmingIsNeverBrokenAndEllipsisCutsAtTheBound) {
  const char *long_text = "A sentence far wider than its bound of sixty units";
  // Gives the height of a single line in the same font, the yardstick for every height below.
  auto one_line = MakeText("A");
  one_line->QuiMeasureText(60, 0);
  auto plain = MakeText(long_text);
  // A height of 0 sets no limit; the wrapped text below is also measured with 0 and still grows
  // past three lines.
  plain->QuiMeasureText(60, 0);
  EXPECT_GT(plain->GetMeasuredSize().width, 200);
  EXPECT_EQ(plain->GetMeasuredSize().height, one_line->GetMeasuredSize().height);
  for (uint32_t trimming : {kTrimCharacterEllipsis, kTrimWordEllipsis, kTrimPathEllipsis}) {
    auto cut = MakeText(long_text);
    cut->SetTextTrimming(trimming);
    cut->QuiMeasureText(60, 40);
    EXPECT_LE(cut->GetMeasuredSize().width, 60) << trimming;
    // The lower limit rules out passing by cutting the whole text away.
    EXPECT_GT(cut->GetMeasuredSize().width, 20) << trimming;
    EXPECT_EQ(cut->GetMeasuredSize().height, one_line->GetMeasuredSize().height) << trimming;
  }
  auto wrapped = MakeText(long_text);
  wrapped->SetTextWrapping(kTextWrap);
  wrapped->QuiMeasureText(100, 0);
  EXPECT_LE(wrapped->GetMeasuredSize().width, 100);
  EXPECT_GT(wrapped->GetMeasuredSize().height, 3 * one_line->GetMeasuredSize().height);
}

TEST(QuiText, ShadowMovesTheTextAndEnlargesTheBitmap) {
  auto plain = MakeText("Shade");
  Rgba a = Draw(*plain);
  auto shaded = MakeText("Shade");
  // No feather, full opacity, and an offset up and to the left. The margin therefore opens on the
  // left and top, which pushes the text 3 right and 2 down inside the bitmap.
  tagQuiShadowParam s{48, 0, 0xFF0000FFu, -3, -2, 1.0};
  shaded->SetShadow(&s);
  Rgba b = Draw(*shaded);
  ASSERT_EQ(b.width, a.width + 3);
  ASSERT_EQ(b.height, a.height + 2);
  // The text (red) moved by (3, 2); the shadow (blue) lies where the text was.
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      ASSERT_EQ(b.At(x + 3, y + 2)[0], a.At(x, y)[0]) << x << "," << y;
      // Checks only pixels that the plain text covers fully and the moved text leaves bare;
      // elsewhere blue is weakened by soft glyph edges or by red on top.
      if (a.At(x, y)[3] == 255 && b.At(x, y)[0] == 0) EXPECT_EQ(b.At(x, y)[2], 255) << x << "," << y;
    }
  EXPECT_EQ(InkBox(b, 2)[0], InkBox(a, 3)[0]);
  // Half the opacity halves the shadow's alpha.
  auto faint = MakeText("Shade");
  s.opacity = 0.5;
  faint->SetShadow(&s);
  Rgba c = Draw(*faint);
  // Pixels with red in them are skipped, so this is the peak of the shadow alone: 0.5 * 255 =
  // 127.5, hence 128 with a tolerance of 1.
  int blue = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.At(x, y)[0] == 0) blue = std::max(blue, static_cast<int>(c.At(x, y)[2]));
  EXPECT_NEAR(blue, 128, 1);
}

TEST(QuiText, EffectMargins) {
  auto plain = MakeText("Edge");
  Rgba a = Draw(*plain);
  struct Case {
    double shadow_feather, ox, oy, glow;
    bool shadow, has_glow;
    // Growth over the plain bitmap, both sides added. In the last case the shadow reaches 3 to the
    // left and the glow 4 on every side; the union is 4 + 4 = 8, not 3 + 8.
    int dw, dh;
  } cases[] = {
      {0, 3, 2, 0, true, false, 3, 2},       // right and down: the margin follows
      {1.0, 0, 0, 0, true, false, 0, 0},     // a feather of 1.0 adds nothing
      {1.5, 0, 0, 0, true, false, 4, 4},     // ceil(1.5) on each side
      {3, 0, 0, 0, true, false, 6, 6},       // offset (0, 0): not drawn, but the margin stays
      {0, 0, 0, 4, false, true, 8, 8},       // a glow of 4 adds 4 + 4
      {0, 0, 0, 1.0, false, true, 0, 0},
      {0, -3, 0, 4, true, true, 8, 8},       // the union of both rectangles
  };
  for (const Case &c : cases) {
    auto t = MakeText("Edge");
    if (c.shadow) {
      tagQuiShadowParam s{48, c.shadow_feather, 0xFF0000FFu, c.ox, c.oy, 1.0};
      t->SetShadow(&s);
    }
    if (c.has_glow) {
      tagQuiGlowParam g{24, c.glow, 0xFF00FF00u};
      t->SetGlow(&g);
    }
    Rgba b = Draw(*t);
    EXPECT_EQ(b.width, a.width + c.dw) << c.shadow_feather << " " << c.glow;
    EXPECT_EQ(b.height, a.height + c.dh) << c.shadow_feather << " " << c.glow;
    if (c.shadow && c.ox == 0 && c.oy == 0 && !c.has_glow) EXPECT_EQ(InkBox(b, 2)[2], -1);  // no shadow drawn
  }
  // The glow is drawn: green around the text, inside the margin too.
  auto glowing = MakeText("Edge");
  tagQuiGlowParam g{24, 4, 0xFF00FF00u};
  glowing->SetGlow(&g);
  Rgba b = Draw(*glowing);
  // Red marks the text alone, so green reaching past it on the left and right proves the glow is
  // painted and not merely given room.
  auto green = InkBox(b, 1), red = InkBox(b, 0);
  EXPECT_LT(green[0], red[0]);
  EXPECT_GT(green[2], red[2]);
}

TEST(QuiText, BackingScaleDoublesThePixels) {
  auto t = MakeText("Sharp");
  Rgba one = Draw(*t);
  Window window(0, 0, 100, 100);
  window.SetBackingScale(2.0f);
  auto t2 = MakeText("Sharp");
  Rgba two = Draw(*t2, 1000, 1000, &window);
  // With a fractional width, exact doubling needs the rounding up to come before the scaling: 40.3
  // becomes 41 and then 82, while rounding last would give 81.
  EXPECT_EQ(two.width, 2 * one.width);
  EXPECT_EQ(two.height, 2 * one.height);
  window.SetBackingScale(0.5f);  // below 1 counts as 1
  auto t3 = MakeText("Sharp");
  EXPECT_EQ(Draw(*t3, 1000, 1000, &window).width, one.width);
}

TEST(QuiText, BlockSizeIsCheckedAndCapped) {
  EXPECT_EQ(QuiText::BlockSize(0, 5), 0u);
  EXPECT_EQ(QuiText::BlockSize(5, -1), 0u);
  // The limit is inclusive: one pixel more is refused with 0, while the largest side itself still
  // gets a size below.
  EXPECT_EQ(QuiText::BlockSize(QuiText::kMaxBitmapSide + 1, 1), 0u);
  EXPECT_EQ(QuiText::BlockSize(3, 2), 40u + 3 * 4 * 2);
  EXPECT_EQ(QuiText::BlockSize(QuiText::kMaxBitmapSide, QuiText::kMaxBitmapSide),
            40u + size_t{16384} * 16384 * 4);
  // A long line at a huge size is refused, not allocated.
  std::string wide(400, 'W');
  // Measuring has no such cap, so the width can exceed the limit and only the drawing refuses.
  auto t = MakeText(wide.c_str(), 0xFF000000u, 2000);
  t->QuiMeasureText(100, 100);
  EXPECT_GT(t->GetMeasuredSize().width, QuiText::kMaxBitmapSide);
  EXPECT_EQ(t->QuiDrawText(nullptr), nullptr);
}

TEST(QuiText, MissingFamilyFallsBackToTheSystemFamily) {
  auto known = MakeText("Fallback");
  known->QuiMeasureText(1000, 0);
  auto missing = MakeText("Fallback");
  missing->SetLogFont(Font(16, "No Such Family"));
  missing->QuiMeasureText(1000, 0);
  // Equal widths prove the fallback only where the system family is DejaVu Sans. The serif check
  // below guards the other direction: if every name fell back, its width would match too.
  EXPECT_EQ(missing->GetMeasuredSize().width, known->GetMeasuredSize().width);
  auto bold = MakeText("Fallback");
  bold->SetLogFont(Font(16, "DejaVu Sans", 700));
  bold->QuiMeasureText(1000, 0);
  EXPECT_GT(bold->GetMeasuredSize().width, known->GetMeasuredSize().width);
  auto serif = MakeText("Fallback");
  serif->SetLogFont(Font(16, "DejaVu Serif"));
  serif->QuiMeasureText(1000, 0);
  EXPECT_NE(serif->GetMeasuredSize().width, known->GetMeasuredSize().width);
}

TEST(QuiText, FontFamilyIsCutAtAUtf8Boundary) {
  std::string family;
  for (int i = 0; i < 20; ++i) family += "\xC3\x85";  // 40 bytes of two-byte characters
  Element *e = new Element();
  e->SetFontFamily(family.c_str());
  // Room for 31 bytes and the terminator. Byte 31 would be the first half of the 16th character,
  // so the cut falls back to 15 whole characters, 30 bytes.
  char buffer[32];
  e->GetFontFamily(buffer);
  EXPECT_EQ(std::strlen(buffer), 30u);
  _MAGFONT f{};
  e->_PrepareFont(&f);
  EXPECT_EQ(std::string(f.face_name), family.substr(0, 30));
  e->Destroy();
  QuiText t;
  _MAGFONT raw{};
  // Copies all 40 bytes past any setter, so SetLogFont has to make the cut itself. The zeroed
  // struct supplies the terminator.
  std::memcpy(raw.face_name, family.c_str(), 40);
  t.SetLogFont(raw);
  EXPECT_EQ(std::strlen(t.GetLogFont().face_name), 30u);
}

TEST(QuiText, RemovingTheShadowRemovesItsMarginAndOnlyTwoModesExist) {
  auto plain = MakeText("Gone");
  Rgba a = Draw(*plain);
  auto t = MakeText("Gone");
  tagQuiShadowParam s{48, 2.5, 0xFF0000FFu, 2, 2, 1.0};
  t->SetShadow(&s);
  EXPECT_NE(t->GetShadow(), nullptr);
  EXPECT_EQ(Draw(*t).width, a.width + 6);  // ceil(2.5) each side, the offset 2 inside that
  t->SetShadow(nullptr);
  EXPECT_EQ(t->GetShadow(), nullptr);
  EXPECT_TRUE(t->NeedMeasure());
  Rgba b = Draw(*t);
  EXPECT_EQ(b.width, a.width);
  // Equal bytes, not just an equal width, show that no shadow pixel or text shift is left behind.
  EXPECT_EQ(b.bytes, a.bytes);
  double out[2];
  // Mode 2 is refused although out is valid; mode 0 is refused when out is null.
  EXPECT_FALSE(t->CreateOrCalcTextMask(2, out, 100, 100, nullptr));
  EXPECT_FALSE(t->CreateOrCalcTextMask(0, nullptr, 100, 100, nullptr));
}

TEST(QuiText, UpdateR2LScaleMeasuresAgainAtTheNewScale) {
  auto one = MakeText("Scaled");
  one->QuiMeasureText(1000, 0);
  auto t = MakeText("Scaled");
  t->SetScale(2, 2);
  t->QuiMeasureText(1000, 0);
  DSize at_two = t->GetMeasuredSize();
  // Clears the redraw flag, so that finding it set later can be put down to the scale change.
  delete[] t->QuiDrawText(nullptr);
  EXPECT_FALSE(t->NeedRedraw());
  // No application option: the application's render scale, 1 here.
  EXPECT_TRUE(t->UpdateR2LScale(nullptr));
  EXPECT_EQ(t->GetScaleX(), 1);
  EXPECT_EQ(t->GetScaleY(), 1);
  EXPECT_TRUE(t->NeedRedraw());
  // No QuiMeasureText call comes in between, so UpdateR2LScale itself must have measured again.
  // The comparison with at_two guards against a size that never depended on the scale.
  EXPECT_EQ(t->GetMeasuredSize().width, one->GetMeasuredSize().width);
  EXPECT_NE(t->GetMeasuredSize().width, at_two.width);
  EXPECT_FALSE(t->UpdateR2LScale(nullptr));  // unchanged: nothing
}

TEST(QuiText, CopyKeepsTheLookNotTheState) {
  auto t = MakeText("Copied");
  tagQuiShadowParam s{48, 2, 0xFF123456u, 1, 1, 0.5};
  t->SetShadow(&s);
  t->SetTextTrimming(kTrimWordEllipsis);
  t->QuiMeasureText(300, 40);
  std::unique_ptr<QuiText> c(t->Copy());
  EXPECT_EQ(c->GetText(), "Copied");
  EXPECT_EQ(c->GetTextTrimming(), kTrimWordEllipsis);
  ASSERT_NE(c->GetShadow(), nullptr);
  EXPECT_EQ(c->GetShadow()->color, 0xFF123456u);
  // The colour is left out of the copy: t is red, yet c reports 0. The measured size starts at 0
  // too, so a copy needs a colour and a measure of its own before it is drawn.
  EXPECT_EQ(c->GetColor(), 0u);
  EXPECT_EQ(c->GetMeasuredSize().width, 0);
  c->SetScale(1, 1);
  c->QuiMeasureText(300, 40);
  // Equal widths after measuring with the same scale and bounds show that the font and the
  // shadow's margin came across with the text.
  EXPECT_EQ(c->GetMeasuredSize().width, t->GetMeasuredSize().width);
}

}  // namespace
