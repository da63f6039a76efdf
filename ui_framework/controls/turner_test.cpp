// The carousel element and its presenter, headless: settings and their defaults, the scroll
// control link, the effect quality, the sliding window of bound item elements, the curves, the
// per-distance geometry of the proxies, and inserts and removes that keep the centred item.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quindle/ElementFactory.h"
#include "quindle/QuiTransform.h"
#include "turner_test_util.h"

using namespace PubQuindle;
using namespace turner_test;

namespace {

// The offset and scale curves' points, copied here as the reference, evaluated by a linear scan.
const double kOffX[17] = {-7, -6, -5, -4, -3, -2, -1, -0.5, 0, 0.5, 1, 2, 3, 4, 5, 6, 7};
// Shift from the centre in item widths for a distance in items. The table is odd, so both sides
// mirror each other, and it flattens outward: 1 item away lies 0.76 of an item width from the
// centre, 2 items away 1.2.
const double kOffY[17] = {-2.9, -2.7, -2.45, -2.1, -1.7, -1.2, -0.76, -0.44, 0, 0.44, 0.76, 1.2, 1.7, 2.1, 2.45, 2.7, 2.9};
const double kScaleX[13] = {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6};
// Even around the centre: 0.9 for the centred item, then 0.1 less for each item of distance, down
// to 0.3 at 6.
const double kScaleY[13] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3};

// Linear interpolation that holds the end values outside the table. The xs must ascend, since the
// first point not below x ends the search. For the offsets at x = -0.25 that is the point 0, and
// halfway between -0.44 and 0 gives -0.22.
double Scan(const double *xs, const double *ys, int n, double x) {
  if (x <= xs[0]) return ys[0];
  for (int i = 1; i < n; ++i)
    if (x <= xs[i]) return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
  return ys[n - 1];
}
double RefOffset(double d) { return Scan(kOffX, kOffY, 17, d); }
double RefScale(double d) { return Scan(kScaleX, kScaleY, 13, d); }

// Stands in for an application's quality handler: it keeps what the event offered and then writes
// its own value. The 99 in seen and card is neither quality, so a handler that was not called
// shows up in the checks.
struct QualityTo : public Object {
  void On(Object *, EventArgs *args) {
    auto *q = static_cast<ElementQualitySetArgs *>(args);
    seen = q->GetQuality();
    card = q->GetGraphicsCardQuality();
    // Written last, because the getters above have to report what the carousel offered and not
    // this value.
    q->SetQuality(value);
  }
  uint32_t value = 0, seen = 99, card = 99;
};

// Answers the perspective event with a middle scale the test can change between layouts. The
// default 1.2 is the figure the reference formula in the per-distance test is written with.
struct MiddleScale : public Object {
  void On(Object *, EventArgs *args) {
    auto *p = static_cast<TurnerPerspectiveCustomArgs *>(args);
    ++calls;
    p->SetMiddleScale(middle);
  }
  double middle = 1.2;
  int calls = 0;
};

}  // namespace

// The first element never enters a stage, so the test destroys it itself. The second is made from
// markup with values that differ from the defaults, so an attribute that was not read would be
// noticed.
TEST(TurnerElement, DefaultsFactoryAndMarkupAttributes) {
  Element *e = CreateElement("Turner");
  auto *t = dynamic_cast<Turner *>(e);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetClassId(), 0x7Au);
  EXPECT_DOUBLE_EQ(t->GetAspectRatio(), 1.0);
  EXPECT_DOUBLE_EQ(t->GetDragSpeed(), 1.0);
  EXPECT_EQ(t->GetMaxNumVisible(), 11u);
  EXPECT_DOUBLE_EQ(t->GetMinNumVisible(), 1.62);
  EXPECT_EQ(t->GetUsePerspectiveTransform(), 0);
  EXPECT_TRUE(t->IsHitTestVisible());
  EXPECT_TRUE(t->GetClipBound());
  e->Destroy();

  quindle_harness::Stage stage(300, 200);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Turner id="Car" AspectRatio="1.5" DragSpeed="2" MaxNumVisible="7"
      MinNumVisible="3" PerspectiveTransform="true" Width="300" Height="200"/>)"));
  stage.Settle();
  auto *c = dynamic_cast<Turner *>(stage.Root());
  ASSERT_NE(c, nullptr);
  EXPECT_DOUBLE_EQ(c->GetAspectRatio(), 1.5);
  EXPECT_DOUBLE_EQ(c->GetDragSpeed(), 2.0);
  EXPECT_EQ(c->GetMaxNumVisible(), 7u);
  EXPECT_DOUBLE_EQ(c->GetMinNumVisible(), 3.0);
  EXPECT_EQ(c->GetUsePerspectiveTransform(), 1);
  // No template: the presenter is the carousel's last child, with 7 placeholder slots.
  ASSERT_NE(c->GetPresenter(), nullptr);
  EXPECT_EQ(c->GetChild(c->GetChildCount() - 1), c->GetPresenter());
  Element *items = c->GetPresenter()->GetItemsPanel();
  ASSERT_EQ(items->GetChildCount(), 7u);
  EXPECT_EQ(items->GetChild(3)->GetBkColor(), 0xFF000000u + 75u);
  EXPECT_TRUE(c->GetPresenter()->GetMainLayer()->GetUsePerspectiveTransform());

  // A huge slot count from markup is cut.
  quindle_harness::Stage big(300, 200);
  // 4000000000 fits an unsigned 32-bit value but not a signed one. The property keeps the number
  // as written, and the presenter limits the slots it creates, so markup cannot ask for billions
  // of elements.
  ASSERT_TRUE(big.LoadMarkup(R"(<Turner MaxNumVisible="4000000000" Width="300" Height="200"/>)"));
  big.Settle();
  auto *b = dynamic_cast<Turner *>(big.Root());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetMaxNumVisible(), 4000000000u);
  EXPECT_EQ(b->GetPresenter()->GetSlotCount(), kTurnerMaxSlots);
  EXPECT_EQ(b->GetPresenter()->GetItemsPanel()->GetChildCount(), kTurnerMaxSlots);
}

// Adds to the carousel fixture the one step that the table of single changes and the run of
// successive changes share.
class TurnerTest : public CarouselFixture {
 protected:
  // Changes the array at `index` (an insert or a remove), tells the carousel and checks that the
  // centred item stays, the window follows the position and every shown element shows its item.
  void ChangeAndCheck(bool insert, long index);
};

TEST_F(TurnerTest, TheScrollControlShowsFromTwoItemsOnAndTakesTheNewCount) {
  Build();
  ScrollBar *bar = turner->GetScrollControl();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetVisible(), 0);
  // The presenter went into the display part.
  Element *display = stage->Find("TurnerDisplay");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(Presenter()->GetParentElement(), display);
  Items(1);
  EXPECT_EQ(bar->GetVisible(), 0);
  IdArray two;
  two.Fill(2);
  turner->SetDataArray(&two);
  EXPECT_EQ(turner->GetItemSum(), 2);
  // Two items are the fewest that show the bar. Its maximum is the last index and not the count: 1
  // for two items, 29 for thirty.
  EXPECT_EQ(bar->GetVisible(), 1);
  EXPECT_DOUBLE_EQ(bar->GetMinimum(), 0);
  EXPECT_DOUBLE_EQ(bar->GetMaximum(), 1);
  EXPECT_DOUBLE_EQ(bar->GetSmallChange(), 1.0);
  IdArray thirty;
  thirty.Fill(30);
  turner->SetDataArray(&thirty);
  EXPECT_DOUBLE_EQ(bar->GetMaximum(), 29);
  // Removing without a presenter still counts.
  turner->SetDataArray(&array);
  EXPECT_EQ(turner->GetItemSum(), 1);
  // Also leaves the carousel without an array before the two local ones go out of scope.
  turner->SetDataArray(nullptr);
  EXPECT_EQ(turner->GetItemSum(), 0);
}

TEST_F(TurnerTest, SetItemNumberRefusesTheCountAndAcceptsTheLast) {
  Build();
  Items(10);
  // One past the last index: the target stays 0 and no glide starts, yet the call already counts
  // as a programmatic target.
  turner->SetItemNumber(10);
  EXPECT_TRUE(turner->IsProgrammaticTarget());
  EXPECT_EQ(turner->GetItemNumber(), 0u);
  EXPECT_FALSE(turner->IsTimerRunning());
  // The last index is accepted. Target and bar value are 9 at once, while the strip itself still
  // has to glide there under the timer.
  turner->SetItemNumber(9);
  EXPECT_EQ(turner->GetItemNumber(), 9u);
  EXPECT_TRUE(turner->IsTimerRunning());
  EXPECT_DOUBLE_EQ(turner->GetScrollControl()->GetValue(), 9);
  EXPECT_FALSE(turner->IsScrollControlFollowing());
  // Without a jump: position and target at once, refused outside the items.
  turner->SetFocusItemIndexNoAnimation(4);
  EXPECT_DOUBLE_EQ(turner->GetScrollPosition(), 4);
  EXPECT_EQ(turner->GetItemNumber(), 4u);
  // One index below the range and one above it; both leave the position at 4.
  turner->SetFocusItemIndexNoAnimation(-1);
  turner->SetFocusItemIndexNoAnimation(10);
  EXPECT_DOUBLE_EQ(turner->GetScrollPosition(), 4);
}

// Three cases: nothing interferes and quality stays 1, a handler writes 0, or option 5 brings it
// to 0. The last two must end in the same reduced set of layers.
TEST(TurnerQuality, AHandlerSettingZeroLeavesNoReflectionNoMaskAndABlackBackground) {
  struct Case {
    uint32_t set;  // what the handler writes; 99 for no handler
    uint32_t option5;
  } cases[] = {{99, 0}, {0, 0}, {99, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "set " << c.set << " option " << c.option5);
    quindle_harness::Stage stage(300, 200);
    // Option and handler are in place before the carousel enters the stage, because the presenter
    // and the layers checked below exist by the time the stage has settled.
    stage.app->SetOption(5, c.option5);
    auto *t = new Turner();
    t->SetWidth(300);
    t->SetHeight(200);
    auto *q = new QualityTo();
    q->value = c.set;
    if (c.set != 99) t->AddEventHandler(kEventElementQualitySet, q, QuiHandler(&QualityTo::On));
    stage.SetRoot(t);
    stage.Settle();
    TurnerPresenter *p = t->GetPresenter();
    ASSERT_NE(p, nullptr);
    // Option 5 takes the machine's quality, 0 on this desktop (see GraphicsInfo).
    const bool full = c.set == 99 && c.option5 == 0;
    if (c.set != 99) {
      // The event offers full quality, 1, and the handler's 0 then replaces it.
      EXPECT_EQ(q->seen, 1u);
      EXPECT_EQ(q->card, static_cast<uint32_t>(GraphicsInfo::GetGraphicQuality()));
    }
    EXPECT_EQ(t->GetQuality(), full ? 1u : 0u);
    EXPECT_EQ(p->GetReflectionAlphaLayer() != nullptr, full);
    EXPECT_EQ(p->GetReflectionComposite() != nullptr, full);
    EXPECT_EQ(p->GetMask() != nullptr, full);
    EXPECT_EQ(p->GetResultComposite() != nullptr, full);
    // Fully transparent at full quality, opaque black otherwise.
    EXPECT_EQ(t->GetBkColor(), full ? 0u : 0xFF000000u);
    // The reflection layer's proxies draw nothing at quality 0.
    ASSERT_EQ(p->GetReflectionLayer()->GetChildCount(), 11u);
    auto *proxy = dynamic_cast<TurnerPreElement *>(p->GetReflectionLayer()->GetChild(0));
    ASSERT_NE(proxy, nullptr);
    // The reduced quality shows in the proxy's type as well: the slot count stays 11, but another
    // class fills the slots.
    EXPECT_EQ(dynamic_cast<TurnerGrayLinerDir *>(proxy) != nullptr, !full);
    // At full quality the reflection draws whole (its composite fades it) and its alpha layer's
    // proxy at 1 - Transparence.
    proxy->SetTranspance(0.5);
    // A strength taken from the transparence would be 0.5 here, so 1.0 or 0.0 shows that this
    // proxy leaves the value out of its strength.
    EXPECT_DOUBLE_EQ(proxy->DrawStrength(), full ? 1.0 : 0.0);
    if (full) {
      auto *alpha = dynamic_cast<TurnerAlphaLiner *>(p->GetReflectionAlphaLayer()->GetChild(0));
      ASSERT_NE(alpha, nullptr);
      alpha->SetTranspance(0.3);
      EXPECT_DOUBLE_EQ(alpha->DrawStrength(), 0.7);
    }
    t->Release();
    q->Release();
    stage.app->SetOption(5, 0);  // the option outlives the stage
  }
}

// The carousel's curves are compared with the copied tables, so a changed point must be changed in
// both places.
TEST(TurnerCurves, PointsAndTheInverseAgainstALinearScanOfTheTables) {
  // Beyond the last point the curve holds its end value.
  EXPECT_DOUBLE_EQ(GetCurve(OffsetCurve, 17, 8.0), 2.9);
  EXPECT_DOUBLE_EQ(GetCurve(OffsetCurve, 17, -0.25), -0.22);
  EXPECT_DOUBLE_EQ(GetCurve(OffsetCurve, 17, -9), -2.9);
  EXPECT_DOUBLE_EQ(GetCurve(ScaleCurve, 13, 0), 0.9);
  EXPECT_DOUBLE_EQ(GetCurve(ScaleCurve, 13, 7), 0.3);
  // Steps of 0.125 are exact in binary, so the loop meets every table point, the halves included,
  // and passes both ends by at least one item.
  for (double x = -8; x <= 8; x += 0.125) {
    EXPECT_NEAR(GetCurve(OffsetCurve, 17, x), RefOffset(x), 1e-12) << x;
    EXPECT_NEAR(GetCurve(ScaleCurve, 13, x), RefScale(x), 1e-12) << x;
  }
  // An offset of 1.0 lies between 0.76 at distance 1 and 1.2 at distance 2: 0.24 / 0.44 = 0.545 of
  // the way.
  EXPECT_NEAR(OffsetCurveInverse(1.0), 1 + (1.0 - 0.76) / (1.2 - 0.76), 1e-12);
  EXPECT_NEAR(OffsetCurveInverse(1.0), 1.545, 0.001);
  // Midway between 2.7 at 6 and 2.9 at 7.
  EXPECT_NEAR(OffsetCurveInverse(2.8), 6.5, 1e-12);
  // At or past the end values the inverse stops at 7 or -7, since the curve is flat from there on
  // and has no single answer.
  EXPECT_EQ(OffsetCurveInverse(-3.0), -7);
  EXPECT_EQ(OffsetCurveInverse(-2.9), -7);
  EXPECT_EQ(OffsetCurveInverse(2.9), 7);
  EXPECT_EQ(OffsetCurveInverse(-0.44), -0.5);
  // The round trip works because the offsets rise strictly between -7 and 7. Where the curve rises
  // by just 0.2 per item the inverse magnifies rounding fivefold, hence a wider tolerance than for
  // the curve itself.
  for (double x = -6.875; x < 7; x += 0.125) EXPECT_NEAR(OffsetCurveInverse(RefOffset(x)), x, 1e-9) << x;
}

TEST_F(TurnerTest, ItemSizeFromTheStripAndMinNumVisible) {
  Build(300);
  // The width alone would allow 300 / 1.62 = 185.19, so here the height sets the limit of 140. An
  // aspect ratio of 1 makes the centre rectangle square.
  EXPECT_DOUBLE_EQ(Presenter()->GetItemWidth(), 140);
  DRect r = Presenter()->GetCentreRect();
  EXPECT_DOUBLE_EQ(r.right - r.left, 140);
  EXPECT_DOUBLE_EQ(r.bottom - r.top, 140);
  EXPECT_DOUBLE_EQ((r.left + r.right) / 2, 150);
  // At 200 wide the width becomes the limit, as 200 / 1.62 = 123.46 is below 140. The carousel has
  // its own width, so it is set along with the stage's.
  stage->Resize(200, 200);
  turner->SetWidth(200);
  stage->Settle();
  EXPECT_NEAR(Presenter()->GetItemWidth(), 200 / 1.62, 1e-9);
  EXPECT_NEAR(Presenter()->GetItemWidth(), 123.46, 0.005);
  EXPECT_NEAR(Presenter()->GetCentreRect().bottom - Presenter()->GetCentreRect().top, 123.46, 0.005);
}

TEST_F(TurnerTest, TheWindowFollowsThePositionAndEveryShownElementIsBoundToItsItem) {
  Build();
  Items(30);
  // The window starts at trunc(pos - 4.5) and spans 11 items, cut to the items there are. Position
  // 20.4 gives 15 to 26, end excluded; position 0 gives -4 to 7, cut to 0; position 29 gives 24 to
  // 35, cut to 30.
  struct Case {
    double pos;
    int first, end;
  } cases[] = {{0, 0, 7}, {5.0, 0, 11}, {20.4, 15, 26}, {29, 24, 30}, {7, 2, 13}, {5.6, 1, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pos);
    Presenter()->SetScrollPos(c.pos);
    stage->Settle();
    EXPECT_EQ(Presenter()->GetWindowFirst(), c.first);
    EXPECT_EQ(Presenter()->GetWindowEnd(), c.end);
    Element *items = Presenter()->GetItemsPanel();
    // All 11 slots stay children of the panel; the ones past the window's end are hidden and
    // unbound instead of removed.
    ASSERT_EQ(items->GetChildCount(), 11u);
    for (size_t p = 0; p < 11; ++p) {
      Element *e = items->GetChild(p);
      bool shown = static_cast<int>(p) < c.end - c.first;
      EXPECT_EQ(e->GetVisible() != 0, shown) << p;
      EXPECT_EQ(delegate.bound.count(e) != 0, shown) << p;
      if (shown) {
        // Place in the panel follows item order: child p shows item first + p, also after the
        // window has moved backwards, as from 29 to 7.
        EXPECT_EQ(delegate.shows[e], array.ids[static_cast<size_t>(c.first) + p]) << p;
      }
    }
    // The count also rules out elements outside the panel that are still bound.
    EXPECT_EQ(static_cast<int>(delegate.bound.size()), c.end - c.first);
  }
  // The message is built on failure alone, when the list has an entry, so front() is not reached
  // on an empty one.
  EXPECT_TRUE(delegate.faults.empty()) << delegate.faults.front();
}

namespace {

// The proxy of the layer for item k (k inside the layer's window), z order undone.
TurnerPreElement *ProxyOf(TurnerAux *layer, long k) {
  // A child's index matches its place in the window only in item order, while drawing uses another
  // order. The call leaves the layer in item order, so a check of the draw order must not come
  // after it without a new arrange.
  layer->CalcZOrder(0xFFFFFFFFu);
  return dynamic_cast<TurnerPreElement *>(layer->GetChild(static_cast<size_t>(k - layer->GetWindowFirst())));
}

// Takes member i of the proxy's transform group as type T. Null means there is no group or the
// member has another type, so a wrong order of transforms fails the caller's null check.
template <class T>
T *Member(TurnerPreElement *proxy, size_t i) {
  auto *g = dynamic_cast<QuiTransformGroup *>(proxy->GetRenderTransform());
  return g ? dynamic_cast<T *>(g->GetAt(i)) : nullptr;
}

}  // namespace

// Recomputes each proxy's transforms from the reference curves. The group's order is fixed: for a
// reflection first a shift up, then the turn if perspective is on, then the scale, then the shift
// sideways.
TEST_F(TurnerTest, PerDistanceScaleShiftAndTransparencyWithAndWithoutPerspective) {
  Build();
  Items(30);
  auto *middle = new MiddleScale();
  turner->AddEventHandler(kEventTurnerPerspective, middle, QuiHandler(&MiddleScale::On));
  const double w = Presenter()->GetItemWidth(), h = 140;
  // A whole position puts an item exactly on the centre; 12.25 gives fractional distances that
  // fall between the curves' points.
  for (double pos : {10.0, 12.25}) {
    for (int perspective = 0; perspective < 2; ++perspective) {
      turner->SetUsePerspectiveTransform(static_cast<signed char>(perspective));
      Presenter()->SetScrollPos(pos);
      stage->Settle();
      for (TurnerAux *layer : {Presenter()->GetMainLayer(), Presenter()->GetReflectionLayer()}) {
        const bool mirror = layer->IsReflection();
        for (long k = layer->GetWindowFirst(); k < static_cast<long>(layer->GetWindowEnd()); ++k) {
          const double d = static_cast<double>(k) - pos, a = std::fabs(d);
          SCOPED_TRACE(testing::Message() << "pos " << pos << " persp " << perspective << " mirror " << mirror << " d " << d);
          TurnerPreElement *proxy = ProxyOf(layer, k);
          ASSERT_NE(proxy, nullptr);
          EXPECT_TRUE(proxy->GetVisible());
          // Index of the next expected member; the two optional transforms move the scale and the
          // shift back by one place each.
          size_t at = 0;
          if (mirror) {
            auto *up = Member<QuiTranslateTransform>(proxy, at++);
            ASSERT_NE(up, nullptr);
            EXPECT_DOUBLE_EQ(up->GetOffsetY(), -h);
          }
          double s = RefScale(d), dx = RefOffset(d) * w;
          if (perspective) {
            auto *turn = Member<QuiPerspectiveTransform>(proxy, at++);
            ASSERT_NE(turn, nullptr);
            EXPECT_DOUBLE_EQ(turn->GetEyeDist(), 500);
            EXPECT_DOUBLE_EQ(turn->GetAngleAxes(), 90);
            // 45 degrees per item width of offset, limited to 45: distance 1 gives 0.76 * 45 =
            // 34.2, distance 2 would give 54 and is cut.
            EXPECT_NEAR(turn->GetAngle(), std::fmax(-45, std::fmin(45, RefOffset(d) * 45)), 1e-9);
            // The condition uses the signed distance, so it covers the centre and the whole left
            // side. With a middle scale of 1.2 the 0.9 at the centre becomes 1.1 and the 0.7 at -2
            // becomes 0.5, while 2 to the right keeps 0.7.
            if (d < 1.0) s = (1.2 - 1.0) * (s - 0.8) * 10.0 + s;
            dx *= 0.86;
          }
          auto *scale = Member<QuiScaleTransform>(proxy, at++);
          ASSERT_NE(scale, nullptr);
          EXPECT_NEAR(scale->GetScaleX(), s, 1e-12);
          EXPECT_NEAR(scale->GetScaleY(), mirror ? -s : s, 1e-12);
          auto *shift = Member<QuiTranslateTransform>(proxy, at++);
          ASSERT_NE(shift, nullptr);
          EXPECT_NEAR(shift->GetOffsetX(), dx, 1e-9);
          // Main layer: 0 at the centre, 0.5 one item away, then 0.1 more per item. The reflection
          // starts at 0.2 and has 0.6 one item away; at position 12.25 its item 7 is 5.25 away and
          // would reach 1.025, which the next line cuts to 1.
          double t = !mirror ? (a < 1 ? a * 0.5 : (a - 1) * 0.1 + 0.5) : (a < 1 ? a * 0.4 + 0.2 : (a - 1) * 0.1 + 0.6);
          t = std::fmin(1.0, t);  // SetTranspance keeps 0 to 1
          EXPECT_NEAR(proxy->GetTranspance(), t, 1e-12);
        }
      }
    }
  }
  // A glide's arranges keep each proxy's group and set its members again.
  Presenter()->SetScrollPos(10);
  stage->Settle();
  QuiTransform *kept = ProxyOf(Presenter()->GetMainLayer(), 12)->GetRenderTransform();
  Presenter()->SetScrollPos(10.5);
  stage->Settle();
  // The same pointer means the group was reused and not rebuilt.
  EXPECT_EQ(ProxyOf(Presenter()->GetMainLayer(), 12)->GetRenderTransform(), kept);
  // Perspective is still on from the loop's last round, so the scale is member 1. Item 12 is 1.5
  // to the right, where the middle scale plays no part: 0.75 from the curve.
  EXPECT_NEAR(Member<QuiScaleTransform>(ProxyOf(Presenter()->GetMainLayer(), 12), 1)->GetScaleX(), RefScale(1.5), 1e-12);
  // Worked values at position 10 without perspective: d = 0 and d = 2.
  turner->SetUsePerspectiveTransform(0);
  Presenter()->SetScrollPos(10);
  stage->Settle();
  // Without perspective the main layer's group has the scale at 0 and the shift at 1.
  TurnerPreElement *centre = ProxyOf(Presenter()->GetMainLayer(), 10), *two = ProxyOf(Presenter()->GetMainLayer(), 12);
  EXPECT_DOUBLE_EQ(Member<QuiScaleTransform>(centre, 0)->GetScaleX(), 0.9);
  EXPECT_DOUBLE_EQ(Member<QuiTranslateTransform>(centre, 1)->GetOffsetX(), 0);
  EXPECT_DOUBLE_EQ(centre->GetTranspance(), 0);
  EXPECT_DOUBLE_EQ(Member<QuiScaleTransform>(two, 0)->GetScaleX(), 0.7);
  EXPECT_NEAR(Member<QuiTranslateTransform>(two, 1)->GetOffsetX(), 1.2 * w, 1e-9);
  EXPECT_NEAR(two->GetTranspance(), 0.6, 1e-12);
  // With perspective: 1.1 at the centre, 0.5 at -2, 0.7 at 2, 45 degrees at 3; a handler's middle scale is used.
  turner->SetUsePerspectiveTransform(1);
  stage->Settle();
  TurnerAux *main = Presenter()->GetMainLayer();
  EXPECT_NEAR(Member<QuiScaleTransform>(ProxyOf(main, 10), 1)->GetScaleX(), 1.1, 1e-12);
  EXPECT_NEAR(Member<QuiScaleTransform>(ProxyOf(main, 8), 1)->GetScaleX(), 0.5, 1e-12);
  EXPECT_NEAR(Member<QuiScaleTransform>(ProxyOf(main, 12), 1)->GetScaleX(), 0.7, 1e-12);
  // The offset at distance 3 is 1.7, which would be 76.5 degrees before the limit.
  EXPECT_DOUBLE_EQ(Member<QuiPerspectiveTransform>(ProxyOf(main, 13), 0)->GetAngle(), 45);
  EXPECT_GT(middle->calls, 0);
  middle->middle = 1.5;
  // The position is the same as before; setting it again and settling has the handler asked for
  // the changed middle scale, which gives 1.4 at the centre.
  Presenter()->SetScrollPos(10);
  stage->Settle();
  EXPECT_NEAR(Member<QuiScaleTransform>(ProxyOf(main, 10), 1)->GetScaleX(), 0.5 * 0.1 * 10 + 0.9, 1e-12);
  middle->Release();
}

// Later children are drawn over earlier ones, so the centred item must be the last child. The
// children are read directly, since ProxyOf would put them back into item order.
TEST_F(TurnerTest, TheCentreItemIsDrawnLastAndItsNeighboursFarthestFirst) {
  Build();
  Items(30);
  Presenter()->SetScrollPos(10);
  stage->Settle();
  TurnerAux *main = Presenter()->GetMainLayer();
  Element *items = Presenter()->GetItemsPanel();
  // Window 5..15: children 0..4 keep their order, then 15, 14, ... 10.
  const long order[11] = {5, 6, 7, 8, 9, 15, 14, 13, 12, 11, 10};
  for (size_t i = 0; i < 11; ++i) {
    auto *proxy = dynamic_cast<TurnerPreElement *>(main->GetChild(i));
    ASSERT_NE(proxy, nullptr);
    Element *source = proxy->GetSourceElement();
    ASSERT_NE(source, nullptr);
    // Stays -1 when the proxy's source is not in the panel, which matches no expected item and
    // fails the check.
    long shown = -1;
    for (size_t p = 0; p < items->GetChildCount(); ++p)
      if (items->GetChild(p) == source) shown = Presenter()->GetWindowFirst() + static_cast<long>(p);
    EXPECT_EQ(shown, order[i]) << i;
  }
}

namespace {

struct Change {
  int count;      // items before the change
  double pos;     // position before the change
  bool insert;
  // For an insert the index may equal the count, which appends; for a remove it is at most the
  // count minus 1.
  long index;
};

}  // namespace

TEST_F(TurnerTest, InsertsAndRemovesKeepTheCentredItemAndBalanceTheCalls) {
  Build();
  const Change changes[] = {
      // Full windows: at both ends, before, at and after the centre, outside the window.
      {30, 15, true, 0},  {30, 15, true, 30}, {30, 15, true, 15}, {30, 15, true, 12}, {30, 15, true, 18},
      {30, 15, true, 11}, {30, 15, true, 20}, {30, 15, true, 21}, {30, 15, true, 10}, {30, 5, true, 0},
      {30, 15, false, 0}, {30, 15, false, 29}, {30, 15, false, 15}, {30, 15, false, 12}, {30, 15, false, 18},
      {30, 15, false, 10}, {30, 15, false, 20}, {30, 15, false, 25}, {30, 29, false, 29}, {30, 29, false, 28},
      {30, 0, false, 0},  {30, 0, false, 3},  {30, 0, true, 0},   {30, 0, true, 1},   {30, 29, true, 30},
      // Windows with room.
      {3, 0, true, 0},    {3, 0, true, 1},    {3, 0, true, 3},    {3, 2, true, 0},    {3, 2, true, 2},
      {3, 1, false, 1},   {3, 2, false, 2},   {3, 0, false, 0},   {3, 1, false, 0},   {8, 5, true, 3},
      {8, 5, true, 7},    {8, 5, false, 7},   {8, 5, false, 2},   {8, 7, false, 7},   {8, 3, true, 8},
      // A window that starts at 0 without reaching the last item.
      {30, 3, false, 1},  {30, 3, true, 1},   {30, 3, false, 9},  {30, 2, true, 0},   {30, 4, false, 4},
      // One item and none.
      {1, 0, false, 0},   {0, 0, true, 0},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(testing::Message() << c.count << " items at " << c.pos << (c.insert ? " insert " : " remove ") << c.index);
    array.ids.clear();
    array.Fill(c.count);
    turner->SetDataItemDelegate(&delegate);
    // The delegate's records are emptied while the carousel has no array. Emptied after the new
    // array is set, they could lose elements already bound, and the balance in ChangeAndCheck
    // would no longer add up.
    turner->SetDataArray(nullptr);
    delegate.bound.clear();
    delegate.shows.clear();
    turner->SetDataArray(&array);
    turner->SetFocusItemIndexNoAnimation(static_cast<long>(c.pos));
    stage->Settle();
    ChangeAndCheck(c.insert, c.index);
  }
}


// The stage must be settled on entry, because the centred item and the call counts read first are
// what the result is compared with. The items are compared by id, as their indexes shift with the
// change.
void TurnerTest::ChangeAndCheck(bool insert, long index) {
  const long count = static_cast<long>(array.ids.size());
  // The nearest item, with a half going up: 3.5 gives 4.
  const long before = static_cast<long>(std::trunc(turner->GetScrollPosition() + 0.5));
  const int centred = count > 0 ? array.ids[static_cast<size_t>(before)] : -1;
  delegate.faults.clear();
  delegate.removed = -1;
  const int did0 = delegate.did, will0 = delegate.will, bound0 = static_cast<int>(delegate.bound.size());
  if (insert) {
    // The array changes before the carousel is told, so that whatever it reads during the call is
    // already the new state.
    array.ids.insert(array.ids.begin() + index, array.next++);
    turner->InsertItemAtIndex(index);
  } else {
    // The id is noted before the erase, since afterwards the array can no longer tell the delegate
    // which item went.
    delegate.removed = array.ids[static_cast<size_t>(index)];
    array.ids.erase(array.ids.begin() + index);
    turner->RemoveItemAtIndex(index);
  }
  stage->Settle();
  EXPECT_EQ(turner->GetItemSum(), static_cast<int64_t>(array.ids.size()));
  const long now = static_cast<long>(std::trunc(turner->GetScrollPosition() + 0.5));
  if (!insert && index == before) {
    // The centred item went: its neighbour (the next, or the one before at the end) is centred.
    if (!array.ids.empty()) {
      // Removing 15 of 30 at position 15 centres the former 16, now at index 15. Removing 29 at
      // position 29 leaves 29 items, so the index falls back to 28.
      long expect = before < static_cast<long>(array.ids.size()) ? before : before - 1;
      EXPECT_EQ(array.ids[static_cast<size_t>(now)], array.ids[static_cast<size_t>(expect)]);
    }
  } else if (count > 0) {
    ASSERT_GE(now, 0);
    ASSERT_LT(now, static_cast<long>(array.ids.size()));
    // The index may move while the item stays: an insert at 0 or at 15 with item 15 centred leaves
    // that item at 16.
    EXPECT_EQ(array.ids[static_cast<size_t>(now)], centred);
  }
  EXPECT_EQ(turner->GetItemNumber(), static_cast<uint32_t>(std::max(0L, now)));
  EXPECT_EQ(Presenter()->GetScrollPos(), turner->GetScrollPosition());
  // Every shown element is bound to, and shows, its item; nothing else is bound.
  Element *items = Presenter()->GetItemsPanel();
  const int first = Presenter()->GetWindowFirst(), end = Presenter()->GetWindowEnd();
  int64_t ws = 0, we = 0;
  {
    // The expected window, worked out apart from the presenter: position 15 gives trunc(10.5) = 10
    // and an end of 21. With 3 items at position 0 it is -4 to 7, cut to 0 to 3; with no items
    // both ends are 0.
    auto f = static_cast<int64_t>(std::trunc(11 * -0.5 + turner->GetScrollPosition() + 1.0));
    we = std::min<int64_t>(f + 11, static_cast<int64_t>(array.ids.size()));
    ws = std::min(we, std::max<int64_t>(f, 0));
  }
  EXPECT_EQ(first, ws);
  EXPECT_EQ(end, we);
  for (size_t p = 0; p < items->GetChildCount(); ++p) {
    Element *e = items->GetChild(p);
    bool shown = static_cast<int>(p) < end - first;
    EXPECT_EQ(e->GetVisible() != 0, shown) << p;
    ASSERT_EQ(delegate.bound.count(e) != 0, shown) << p;
    if (shown) {
      EXPECT_EQ(delegate.shows[e], array.ids[static_cast<size_t>(first) + p]) << p;
    }
  }
  EXPECT_TRUE(delegate.faults.empty()) << delegate.faults.front();
  // Binds less unbinds must equal the change in bound elements. A full window that takes in an
  // item has one of each and stays at 11; a window growing from 3 items to 4 has one bind and no
  // unbind.
  EXPECT_EQ((delegate.did - did0) - (delegate.will - will0), static_cast<int>(delegate.bound.size()) - bound0);
  // One item at most comes into view: the inserted one or the one after a removed one.
  EXPECT_LE(delegate.did - did0, 1);
}

// The items are not reset between steps or starts, so each change meets the window the former ones
// left. Seven inserts and five removes add two items per round, which makes 34 by the time the
// start is 27.
TEST_F(TurnerTest, SuccessiveChangesWithoutALayoutBetweenSomeOfThem) {
  Build();
  array.Fill(30);
  turner->SetDataItemDelegate(&delegate);
  turner->SetDataArray(&array);
  for (double start : {2.0, 15.0, 27.0}) {
    SCOPED_TRACE(start);
    turner->SetFocusItemIndexNoAnimation(static_cast<long>(start));
    stage->Settle();
    const struct {
      bool insert;
      long offset;  // from the centred item
    } steps[] = {{true, -2}, {true, -1}, {false, -2}, {true, 0}, {true, 3}, {false, 1}, {false, 0},
                 {true, -5}, {false, -4}, {true, 6}, {false, -1}, {true, 1}};
    for (const auto &st : steps) {
      // Read anew for each step, because the centred item's index moves with the changes before
      // it.
      long c = static_cast<long>(std::trunc(turner->GetScrollPosition() + 0.5));
      // An insert may go up to the size, a remove up to the last item. From start 2 the centre is
      // at 4 when the offset -5 comes, so -1 becomes 0.
      long i = std::clamp<long>(c + st.offset, 0, static_cast<long>(array.ids.size()) - (st.insert ? 0 : 1));
      SCOPED_TRACE(testing::Message() << (st.insert ? "insert " : "remove ") << i);
      ChangeAndCheck(st.insert, i);
    }
  }
}
