// Cache elements drawn off-screen from markup, pixel by pixel: the cross-fade's two opacities,
// the masked layer and its inverse, and "Available" hiding and showing the composite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quindle/PreMergeElement.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/Window.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"

using namespace PubQuindle;

namespace {

// The channels are widened to int so that streaming them prints numbers; a uint8_t would print as
// a character.
struct CePx {
  int r, g, b, a;
  bool operator==(const CePx &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream &operator<<(std::ostream &os, const CePx &p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Rows are tightly packed, top to bottom, four bytes to a pixel: with width 36, pixel (5,5) starts
// at byte (5 * 36 + 5) * 4 = 740. Nothing checks the range, so x must stay below the width and y
// below the height the picture was drawn with.
CePx CeAt(const std::vector<uint8_t> &rows, int width, int x, int y) {
  const uint8_t *p = rows.data() + (static_cast<size_t>(y) * width + x) * 4;
  return CePx{p[0], p[1], p[2], p[3]};
}

// Counts the pixels of the w x h picture that differ from `want(x, y)` by more than `tol`.
template <class F>
int CeWrong(const std::vector<uint8_t> &rows, int w, int h, F want, int tol = 0) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      CePx got = CeAt(rows, w, x, y), exp = want(x, y);
      bool ok = std::abs(got.r - exp.r) <= tol && std::abs(got.g - exp.g) <= tol && std::abs(got.b - exp.b) <= tol &&
                std::abs(got.a - exp.a) <= tol;
      // The increment runs only for a bad pixel. The first four are reported one by one and later
      // ones are merely counted, so a wholly wrong picture doesn't flood the log.
      if (!ok && wrong++ < 4) ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << " not " << exp;
    }
  return wrong;
}

// Right and bottom are exclusive, so 4 to 14 covers the ten columns of an element with Left 4 and
// Width 10, and touching rectangles share no pixel.
bool CeIn(int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; }

// One whole frame: the window drawn again from its caches even when nothing changed.
std::vector<uint8_t> CeFrame(quindle_harness::Stage &stage) {
  stage.window->InvalidAll();
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(stage.window);
  return stage.Draw();
}

class CacheElementsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no stage is built without the X
  // server.
  void SetUp() override { ASSERT_TRUE(quindle_harness::SharedXServer().ok()); }
};

// A red square and a blue one side by side, cross-faded: the first at 255 t, the second at
// 255 (1 - t), both cut toward zero.
const char *const kFadeMarkup = R"(<?xml version="1.0" encoding="UTF-8"?>
<Canvas>
  <Canvas id="Red" Canvas.Left="4" Canvas.Top="4" Width="10" Height="8" BkColor="#FFFF0000"/>
  <Canvas id="Blue" Canvas.Left="20" Canvas.Top="4" Width="10" Height="8" BkColor="#FF0000FF"/>
  <FadeInOut id="Fade" FirstEle="Red" SecondEle="Blue" Transparence="0.25"/>
</Canvas>)";

TEST_F(CacheElementsTest, FadeOpacitiesAreTruncatedFromTransparence) {
  const struct {
    double t;
    // Truncation shows where the product isn't whole: 0.25 gives 63.75 and 191.25, hence 63 and
    // 191. At 0.5 both sides are 127.5, so the pair adds up to 254, not 255; at 0.999 the second
    // is 0.255, which is already 0.
    int first, second;
  } kRows[] = {{0.25, 63, 191}, {1.0, 255, 0}, {0.0, 0, 255}, {0.5, 127, 127}, {0.999, 254, 0}};
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.t);
    EXPECT_EQ(FadeInOut::FirstOpacity(r.t), r.first);
    EXPECT_EQ(FadeInOut::SecondOpacity(r.t), r.second);
  }
}

TEST_F(CacheElementsTest, FadeAtAQuarterDrawsTheTwoSolidElementsAt63And191) {
  quindle_harness::Stage stage(36, 16);
  ASSERT_TRUE(stage.LoadMarkup(kFadeMarkup));
  auto *fade = dynamic_cast<FadeInOut *>(stage.Find("Fade"));
  ASSERT_NE(fade, nullptr);
  auto rows = CeFrame(stage);
  rows = CeFrame(stage);  // the frame after the caches were placed
  ASSERT_NE(fade->GetFirstCache(), nullptr);
  ASSERT_NE(fade->GetSecondCache(), nullptr);
  EXPECT_TRUE(fade->GetFirstCache()->HasTexture());
  // The frame follows the two target rectangles.
  EXPECT_EQ(fade->GetActualX(), 4);
  // From the red square's left edge at 4 to the blue one's right edge at 20 + 10 = 30, the gap
  // between them included.
  EXPECT_EQ(fade->GetActualWidth(), 26);
  auto want = [](int x, int y) {
    // Colours are premultiplied: opaque red at opacity 63 has 63 in both red and alpha. The
    // comparison below uses the default tolerance of 0, so rounding instead of truncating would
    // fail.
    if (CeIn(x, y, 4, 4, 14, 12)) return CePx{63, 0, 0, 63};
    if (CeIn(x, y, 20, 4, 30, 12)) return CePx{0, 0, 191, 191};
    return CePx{0, 0, 0, 0};
  };
  EXPECT_EQ(CeWrong(rows, 36, 16, want), 0);

  // Clamped setter; back to full strength the second one is gone.
  fade->SetTranspance(1.7);
  EXPECT_EQ(fade->GetTranspance(), 1.0);
  fade->SetTranspance(-0.2);
  EXPECT_EQ(fade->GetTranspance(), 0.0);
  rows = CeFrame(stage);
  // At 0 the first opacity is 0 and the second 255, so the red square's area must be fully
  // transparent and only blue remains.
  EXPECT_EQ(CeWrong(rows, 36, 16, [](int x, int y) {
              return CeIn(x, y, 20, 4, 30, 12) ? CePx{0, 0, 255, 255} : CePx{0, 0, 0, 0};
            }),
            0);
}

TEST_F(CacheElementsTest, AvailableHidesAndShowsTheComposite) {
  quindle_harness::Stage stage(36, 16);
  ASSERT_TRUE(stage.LoadMarkup(kFadeMarkup));
  auto *fade = dynamic_cast<FadeInOut *>(stage.Find("Fade"));
  ASSERT_NE(fade, nullptr);
  CeFrame(stage);
  // Kept as the reference for the byte-for-byte comparison at the end, after hiding and showing
  // again.
  auto shown = CeFrame(stage);
  fade->SetAvailable(0);
  // Released: the two squares draw themselves again, at full strength.
  auto hidden = CeFrame(stage);
  hidden = CeFrame(stage);
  EXPECT_EQ(fade->GetFirstCache(), nullptr);
  EXPECT_EQ(fade->GetSecondCache(), nullptr);
  EXPECT_EQ(dynamic_cast<Element *>(stage.Find("Red"))->GetPreMerge(), nullptr);
  EXPECT_EQ(CeAt(hidden, 36, 5, 5), (CePx{255, 0, 0, 255}));
  EXPECT_EQ(CeAt(hidden, 36, 21, 5), (CePx{0, 0, 255, 255}));
  fade->SetAvailable(1);
  CeFrame(stage);
  // One frame is enough to bring the cache back; the pixels are read from the frame after it, just
  // as `shown` was.
  EXPECT_NE(fade->GetFirstCache(), nullptr);
  auto again = CeFrame(stage);
  EXPECT_EQ(CeAt(again, 36, 5, 5), (CePx{63, 0, 0, 63}));
  EXPECT_EQ(again, shown);
}

TEST_F(CacheElementsTest, FadeIsHitThroughTheShownElementsOnlyWhenOneOfThemIsWhole) {
  quindle_harness::Stage stage(36, 16);
  ASSERT_TRUE(stage.LoadMarkup(R"(<?xml version="1.0" encoding="UTF-8"?>
<Canvas>
  <Canvas id="Red" Canvas.Left="4" Canvas.Top="4" Width="10" Height="8" BkColor="#FFFF0000" HitTestVisible="true"/>
  <Canvas id="Blue" Canvas.Left="8" Canvas.Top="4" Width="10" Height="8" BkColor="#FF0000FF" HitTestVisible="true"/>
  <FadeInOut id="Fade" FirstEle="Red" SecondEle="Blue" Transparence="0.5"/>
</Canvas>)"));
  auto *fade = dynamic_cast<FadeInOut *>(stage.Find("Fade"));
  ASSERT_NE(fade, nullptr);
  CeFrame(stage);
  // Returns the id of the element hit, "" for a miss and "?" for an element without an id. The hit
  // comes back with a reference held, so the id is copied out before the release.
  auto hit = [&](double x, double y) -> std::string {
    Element *out = nullptr;
    if (!fade->_HitTestForSourceElement(DPOINT{x, y}, &out) || !out) return "";
    std::string id = out->GetID() ? out->GetID() : "?";
    out->Release();
    return id;
  };
  // Red spans x 4 to 14 and Blue 8 to 18, so 10 lies in both, 5 only in Red, 16 only in Blue and
  // 30 in neither. In the overlap a hit needs one side at full strength: at 0.5 both opacities are
  // 127 and the point is missed, though either square alone is still hit.
  const struct {
    double t, x;
    const char *want;
  } kRows[] = {
      {0.5, 10, ""}, {1.0, 10, "Red"}, {0.0, 10, "Blue"},  // where both are shown
      {0.5, 5, "Red"}, {0.5, 16, "Blue"}, {0.5, 30, ""},  // only one, or neither
  };
  for (const auto &r : kRows) {
    SCOPED_TRACE(testing::Message() << r.t << " at " << r.x);
    fade->SetTranspance(r.t);
    CeFrame(stage);
    EXPECT_EQ(hit(r.x, 6), r.want);
  }
}

// A green layer (0, 0)-(20, 20) masked by an opaque square (10, 10)-(30, 30).
std::string MaskMarkup(bool reverse, const char *opacity = "1") {
  // The opacity is pasted into the attribute as text, which lets a row pass an out-of-range value
  // such as "2" through the markup parser.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<Canvas>
  <Canvas id="Layer" Canvas.Left="0" Canvas.Top="0" Width="20" Height="20" BkColor="#FF00FF00"/>
  <Canvas id="Mask" Canvas.Left="10" Canvas.Top="10" Width="20" Height="20" BkColor="#FFFFFFFF"/>
  <MultiplyAlpha id="Mul" LayerEle="Layer" AlphaEle="Mask" Opacity=")") +
         opacity + R"(" ReverseAlpha=")" + (reverse ? "true" : "false") + R"("/>
</Canvas>)";
}

TEST_F(CacheElementsTest, MultiplyAlphaShowsTheIntersectionAndTheInverseItsComplement) {
  // Opacity 2 must look the same as 1. Half of 255 is 127.5, so the row expects 128 and the
  // tolerance of 1 passed to CeWrong also admits 127.
  const struct {
    bool reverse;
    const char *opacity;
    int level;
  } kRows[] = {{false, "1", 255}, {true, "1", 255}, {false, "2", 255}, {false, "0.5", 128}};
  for (const auto &r : kRows) {
    SCOPED_TRACE(testing::Message() << (r.reverse ? "reversed" : "plain") << " opacity " << r.opacity);
    // A new stage for each row keeps caches from one mask setting out of the next.
    quindle_harness::Stage stage(40, 40);
    ASSERT_TRUE(stage.LoadMarkup(MaskMarkup(r.reverse, r.opacity)));
    auto *mul = dynamic_cast<MultiplyAlpha *>(stage.Find("Mul"));
    ASSERT_NE(mul, nullptr);
    CeFrame(stage);
    auto rows = CeFrame(stage);
    ASSERT_NE(mul->GetLayerElement(), nullptr);
    ASSERT_NE(mul->GetMaskElement(), nullptr);
    const int g = r.level;
    auto want = [&](int x, int y) {
      bool layer = CeIn(x, y, 0, 0, 20, 20), mask = CeIn(x, y, 10, 10, 30, 30);
      // The plain mask leaves the square (10,10)-(20,20); the reversed one leaves the layer's
      // other 300 pixels, an L shape. Mask pixels outside the layer stay empty either way.
      bool shown = r.reverse ? layer && !mask : layer && mask;
      return shown ? CePx{0, g, 0, g} : CePx{0, 0, 0, 0};
    };
    EXPECT_EQ(CeWrong(rows, 40, 40, want, 1), 0);
  }
}

TEST_F(CacheElementsTest, CalcDRectTable) {
  const DRect layer{0, 0, 100, 100}, mask{50, 50, 150, 150};
  // Starts at values no expected result contains, so a side that is never written shows up.
  DRect out{-1, -1, -1, -1};
  MultiplyAlpha::CalcDRect(&layer, &mask, false, &out);
  // The plain case is the intersection: the larger of the lefts and tops, 50, and the smaller of
  // the rights and bottoms, 100.
  EXPECT_EQ(out.left, 50);
  EXPECT_EQ(out.top, 50);
  EXPECT_EQ(out.right, 100);
  EXPECT_EQ(out.bottom, 100);
  // Reversed, the visible part is an L that still reaches both left and right edges of the layer,
  // so the rectangle keeps the layer's full width instead of shrinking to the overlap.
  MultiplyAlpha::CalcDRect(&layer, &mask, true, &out);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.right, 100);
  // Without a mask the output is left as the caller set it, so callers must initialise it
  // beforehand.
  DRect untouched{7, 7, 7, 7};
  MultiplyAlpha::CalcDRect(&layer, nullptr, false, &untouched);
  EXPECT_EQ(untouched.left, 7);
}

}  // namespace
