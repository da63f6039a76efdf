// The carousel drawn off-screen: its proxies show the item elements' render caches, the
// reflection goes through its alpha composite at 0.2, and the result composite fades the strip
// toward its ends through the edge mask.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quindle/PreMergeElement.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/Window.h"
#include "quindle_harness/XServer.h"
#include "turner_test_util.h"

using namespace PubQuindle;
using namespace turner_test;

namespace {

class TurnerDrawTest : public CarouselFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(quindle_harness::SharedXServer().ok()); }
  // One whole frame, the caches drawn first.
  std::vector<uint8_t> Frame() {
    stage->window->InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(stage->window);
    return stage->Draw();
  }
  // Premultiplied red, green, blue and alpha at (x, y) of a 300-wide frame.
  static std::vector<int> At(const std::vector<uint8_t> &rows, int x, int y) {
    const uint8_t *p = rows.data() + (static_cast<size_t>(y) * 300 + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// The items are grey 128 (the template's #FF808080). The strip is 300 x 200: items 140 x 140
// centred at (150, 100); the centre one at scale 0.9 spans 87..213 across and 37..163 down.
TEST_F(TurnerDrawTest, ProxiesShowTheItemCachesThroughTheReflectionAndEdgeComposites) {
  Build();
  Items(10);
  turner->SetFocusItemIndexNoAnimation(3);
  stage->Settle();
  Frame();
  const std::vector<uint8_t> rows = Frame();
  TurnerPresenter *p = Presenter();

  auto near = [](const std::vector<int> &got, double grey, double alpha) {
    bool ok = std::fabs(got[3] - alpha) <= 3;
    for (int k = 0; k < 3; ++k) ok = ok && std::fabs(got[k] - grey) <= 3;
    return ok ? testing::AssertionSuccess()
              : testing::AssertionFailure() << "(" << got[0] << "," << got[1] << "," << got[2] << "," << got[3]
                                            << ") not grey " << grey << " alpha " << alpha;
  };
  // The centre item whole; its right neighbour (d = 1, 200..312 across) darkened by half.
  EXPECT_TRUE(near(At(rows, 150, 100), 128, 255));
  EXPECT_TRUE(near(At(rows, 250, 100), 128 * std::trunc(0.5 * 255) / 255, 255));
  // The reflection below the centre item: the layer whole times 0.2 times the alpha layer's
  // 1 - 0.2.
  const double shine = 0.2 * std::trunc(0.8 * 255) / 255;
  EXPECT_TRUE(near(At(rows, 150, 175), 128 * shine, 255 * shine));
  // The edge mask is 300 wide (2 x 2.7 item widths cut to the strip) with a ramp of 0.05 x 300 =
  // 15 at each end: at x 295 the neighbour shows at (300 - 295.5) / 15 of its strength.
  const double ramp = (300 - 295.5) / 15;
  EXPECT_TRUE(near(At(rows, 295, 100), 128 * std::trunc(0.5 * 255) / 255 * ramp, 255 * ramp));
  const double left = 4.5 / 15;  // x 4 on the left: d = -1 spans -12..100
  EXPECT_TRUE(near(At(rows, 4, 100), 128 * std::trunc(0.5 * 255) / 255 * left, 255 * left));

  // The two composites and what they show.
  ASSERT_EQ(turner->GetQuality(), 1u);
  ASSERT_NE(p->GetReflectionComposite(), nullptr);
  auto *shadow = dynamic_cast<MultiplyAlpha *>(p->GetReflectionComposite());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->GetLayerElement(), p->GetReflectionLayer());
  EXPECT_EQ(shadow->GetMaskElement(), p->GetReflectionAlphaLayer());
  double opacity = 0;
  EXPECT_TRUE(shadow->GetValue(kPropMultiplyOpacity, VT_Double, &opacity));
  EXPECT_DOUBLE_EQ(opacity, 0.2);
  auto *result = dynamic_cast<MultiplyAlpha *>(p->GetResultComposite());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetLayerElement(), p->GetItemsPanel()->GetParentElement());
  ASSERT_NE(p->GetMask(), nullptr);
  EXPECT_EQ(result->GetMaskElement(), p->GetMask()->GetParentElement());

  // Every shown proxy of the three layers draws its item's own cache; the item and its three
  // proxies own it.
  int shown = 0;
  for (TurnerAux *layer : {p->GetMainLayer(), p->GetReflectionLayer(), p->GetReflectionAlphaLayer()}) {
    for (size_t i = 0; i < layer->GetChildCount(); ++i) {
      auto *proxy = dynamic_cast<TurnerPreElement *>(layer->GetChild(i));
      ASSERT_NE(proxy, nullptr);
      if (!proxy->GetVisible()) continue;
      ++shown;
      Element *item = proxy->GetSourceElement();
      ASSERT_NE(item, nullptr);
      ASSERT_NE(proxy->GetSourceCache(), nullptr);
      EXPECT_EQ(proxy->GetSourceCache(), item->GetPreMerge());
      EXPECT_TRUE(proxy->GetSourceCache()->HasTexture());
      EXPECT_EQ(proxy->GetSourceCache()->GetOwnerCount(), 4u);
      // The frame is the cache rectangle, which holds the item's 140 x 140 at (80, 30).
      const DRect &c = proxy->GetSourceCache()->GetCacheRect();
      EXPECT_TRUE(c.left <= 79 && c.top <= 29 && c.right >= 221 && c.bottom >= 171);
      EXPECT_DOUBLE_EQ(proxy->GetActualX(), c.left);
      EXPECT_DOUBLE_EQ(proxy->GetActualY(), c.top);
      EXPECT_DOUBLE_EQ(proxy->GetActualWidth(), c.right - c.left);
      EXPECT_DOUBLE_EQ(proxy->GetActualHeight(), c.bottom - c.top);
    }
  }
  EXPECT_EQ(shown, 3 * 10);
  // The main layer's proxies cover their frame scaled about its centre and shifted: d = 0 at
  // 0.9 in place, d = 1 at 0.8 moved 0.76 item widths (140) to the right.
  const struct {
    long index;
    double scale, shift;
  } kPlaced[] = {{3, 0.9, 0}, {4, 0.8, 0.76 * 140}};
  for (const auto &c : kPlaced) {
    SCOPED_TRACE(c.index);
    TurnerAux *main = p->GetMainLayer();
    TurnerPreElement *proxy = nullptr;
    for (size_t i = 0; i < main->GetChildCount(); ++i) {
      auto *candidate = dynamic_cast<TurnerPreElement *>(main->GetChild(i));
      Element *items = p->GetItemsPanel();
      if (candidate && items->GetChild(static_cast<size_t>(c.index - p->GetWindowFirst())) ==
                           candidate->GetSourceElement())
        proxy = candidate;
    }
    ASSERT_NE(proxy, nullptr);
    const double w = proxy->GetActualWidth(), h = proxy->GetActualHeight();
    const double cx = proxy->GetActualX() + w / 2 + c.shift, cy = proxy->GetActualY() + h / 2;
    const DRect b = proxy->CalcVtxWndBounds();
    EXPECT_NEAR(b.left, cx - c.scale * w / 2, 1e-6);
    EXPECT_NEAR(b.right, cx + c.scale * w / 2, 1e-6);
    EXPECT_NEAR(b.top, cy - c.scale * h / 2, 1e-6);
    EXPECT_NEAR(b.bottom, cy + c.scale * h / 2, 1e-6);
  }  // the window 0..9 at position 3 (first = 3 - 5.5 + 1, cut to 0)

}

// Taps reach the item through the result composite, which shows the strip.
TEST_F(TurnerDrawTest, HitsGoThroughTheResultCompositeToTheItem) {
  Build();
  Items(10);
  turner->SetFocusItemIndexNoAnimation(3);
  stage->Settle();
  Frame();
  Element *hit = nullptr;
  ASSERT_TRUE(stage->Root()->HitTest(DPOINT{250, 100}, &hit));
  ASSERT_NE(hit, nullptr);
  Element *items = Presenter()->GetItemsPanel();
  long index = -1;
  for (size_t i = 0; i < items->GetChildCount(); ++i)
    if (items->GetChild(i) == hit || items->GetChild(i)->IsAncestor(hit))
      index = Presenter()->GetWindowFirst() + static_cast<long>(i);
  EXPECT_EQ(index, 4);
  hit->Release();
  // Above the items and on the reflection below the centre item: no item is hit.
  for (DPOINT at : {DPOINT{150, 10}, DPOINT{150, 175}}) {
    SCOPED_TRACE(at.y);
    Element *other = nullptr;
    stage->Root()->HitTest(at, &other);
    for (size_t i = 0; i < items->GetChildCount(); ++i)
      EXPECT_FALSE(other && (items->GetChild(i) == other || items->GetChild(i)->IsAncestor(other)));
    if (other) other->Release();
  }
}

// The edge ramp: edge width x width x the region scale, at most half the width.
TEST(TurnerMaskRamp, AShareOfTheWidthAtMostHalfOfIt) {
  const double kept = TurnerEffectConfigArgs::GetHorizontalAlphaLinerRegionScale();
  const struct {
    double edge, scale, width, want;
  } kRows[] = {{0.05, 1, 300, 15}, {0.05, 2, 300, 30}, {0.05, 20, 300, 150}, {0.6, 1, 100, 50}, {0, 1, 300, 0}};
  for (const auto &r : kRows) {
    SCOPED_TRACE(testing::Message() << r.edge << " " << r.scale << " " << r.width);
    TurnerEffectConfigArgs::SetHorizontalAlphaLinerRegionScale(r.scale);
    EXPECT_DOUBLE_EQ(TurnerMask::RampWidth(r.edge, r.width), r.want);
  }
  TurnerEffectConfigArgs::SetHorizontalAlphaLinerRegionScale(kept);
}

// A strip wider than the mask: the mask, 2 x 2.7 x 140 = 756 wide, is centred (22..778; its
// frame, the holder's cache target, may be a point wider from rounding) and its ramp of 0.05 of
// that width starts at the frame's edge. At position 6 the item at d = -5 (29..85) is opaque
// there, so the alpha is the mask's.
TEST_F(TurnerDrawTest, TheMaskRampStartsAtTheMasksEdgeInAWideStrip) {
  Build(800);
  Items(10);
  turner->SetFocusItemIndexNoAnimation(6);
  stage->Settle();
  Frame();
  const std::vector<uint8_t> rows = Frame();
  auto alpha = [&](int x, int y) { return static_cast<int>(rows[(static_cast<size_t>(y) * 800 + x) * 4 + 3]); };
  auto *mask = dynamic_cast<TurnerMask *>(Presenter()->GetMask());
  ASSERT_NE(mask, nullptr);
  ASSERT_NE(mask->GetSourceCache(), nullptr);
  const DRect t = mask->GetSourceCache()->GetTargetRect();
  EXPECT_TRUE(t.left >= 21 && t.left <= 22 && t.right >= 778 && t.right <= 779) << t.left << " " << t.right;
  const double ramp = 0.05 * (t.right - t.left);
  EXPECT_NEAR(alpha(40, 100), 255 * (40.5 - t.left) / ramp, 3);
  EXPECT_NEAR(alpha(50, 100), 255 * (50.5 - t.left) / ramp, 3);
  EXPECT_EQ(alpha(10, 100), 0);  // left of the mask
}

}  // namespace
