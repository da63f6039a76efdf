// The multi-template grid and its presenter over 200 groups of 50 items in a 500 x 400 view: the
// parse table, the tuning getters, group, title and item rectangles against a table worked out by
// hand, the sticky title, bounded recycling end to end, look-ups by element and index, the
// scroll-bar link, the row walks, and the scroll motions on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/ScrollBar.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;
using quindle_harness::Stage;

namespace {

// The program's one application environment is registered by template_grid_test.cpp.

using MtggGroups = item_views_test::CountGroups;

class MtggVisible : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *v = static_cast<MTGVisibleItemChangedEventArgs *>(args);
    ranges.push_back(std::to_string(v->GetFirstIndex().group) + "." + std::to_string(v->GetFirstIndex().item) + ".." +
                     std::to_string(v->GetLastIndex().group) + "." + std::to_string(v->GetLastIndex().item));
  }
  std::vector<std::string> ranges;
};

// Content 490 across: 5 columns ((490 + 10) / 100), rows of pitch 80, 10 rows per group:
// item area 10 x 70 + 9 x 10 + 4 + 6 = 800, full group 30 + 800 + 12 = 842.
const char kMtggMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel id="Pan_Item" BkColor="#FF808080"><Panel id="Pan_Inner"/></Panel></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel id="Pan_Title" BkColor="#FF303030"/></DataTemplate>
    <DataTemplate Key="Tpl_Group"><Panel id="Pan_Group"/></DataTemplate>
    <ControlTemplate Key="Tpl_MtgFace">
      <OverlayPanel id="Pan_MtgFace"><MTGContentPresenter id="Pres"/><ScrollBar id="Bar"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" ItemTemplate="Tpl_Item" TitleTemplate="Tpl_Title"
      GroupTemplate="Tpl_Group" ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30"
      ContentMargin="5,8,5,8" ItemHeadSpace="4" ItemTailSpace="6" GroupSpace="12" EXTRA/>
</Panel>)";

struct MtggFixture {
  explicit MtggFixture(const std::string &extra = "", std::vector<long> counts = std::vector<long>(200, 50))
      : array(std::move(counts)) {
    std::string m = kMtggMarkup;
    m.replace(m.find("EXTRA"), 5, extra);
    EXPECT_TRUE(stage.LoadMarkup(m));
    grid = dynamic_cast<MultiTemplateGrid *>(stage.Find("Grid"));
    grid->AddEventHandler(kEventMtgVisibleItemChanged, visible, QuiHandler(&MtggVisible::On));
    grid->RetainSetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
  }
  ~MtggFixture() { visible->Release(); }
  void At(double p) {
    grid->ScrollTo(p, false);
    stage.Settle();
  }
  MtggGroups array;
  MtggVisible *visible = new MtggVisible();
  Stage stage{500, 400};
  MultiTemplateGrid *grid = nullptr;
  MTGContentPresenter *presenter = nullptr;
};

bool MtggSame(const DRect &a, const DRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string MtggText(const DRect &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// The layout rules written out: group g starts at 8 + 842 g - scroll; items 34 below it.
DRect MtggHand(long g, long i, double scroll) {
  double top = 8 + 842.0 * g - scroll;
  if (i == -2) return {5, top, 495, top + 830};
  if (i == -1) return {5, top, 495, top + 30};
  double left = 5 + (i % 5) * 100.0, y = top + 34 + (i / 5) * 80.0;
  return {left, y, left + 90, y + 70};
}

TEST(MtgGridParse, TableAndFallbacks) {
  struct Row {
    const char *extra;
    uint32_t direction, layout, align, select_mode, touch, lines, display;
    bool stick, page, autohide;
  };
  const std::vector<Row> rows = {
      {"", 0, 0, 0, 0, 0, 0, 0, false, false, true},
      {"Direction=\"horizontal\" ItemLayout=\"STRETCH\" ItemLayoutAlign=\"average\" SelectMode=\"ToggleOn\" "
       "TouchScroll=\"OnTouchScreen\" LineCount=\"3\" DisplayMode=\"3dwall\" TitleStick=\"true\" PageScroll=\"1\" "
       "AutoHideScroll=\"false\"",
       1, 1, 3, 1, 2, 3, 1, true, true, false},
      // Unknown names leave the defaults; a bad ItemLayoutAlign gives 0.
      {"Direction=\"Sideways\" ItemLayout=\"Loose\" ItemLayoutAlign=\"Middle\" TouchScroll=\"Maybe\"", 0, 0, 0, 0, 0, 0,
       0, false, false, true},
      {"ItemLayoutAlign=\"Tail\"", 0, 0, 2, 0, 0, 0, 0, false, false, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.extra);
    MtggFixture f(row.extra, {1});
    MultiTemplateGrid *g = f.grid;
    EXPECT_EQ(g->GetDirection(), row.direction);
    EXPECT_EQ(g->GetItemLayout(), row.layout);
    EXPECT_EQ(g->GetItemLayoutAlign(), row.align);
    EXPECT_EQ(g->GetSelectMode(), row.select_mode);
    EXPECT_EQ(g->GetTouchScroll(), row.touch);
    EXPECT_EQ(g->GetLineCount(), row.lines);
    EXPECT_EQ(g->GetDisplayMode(), row.display);
    EXPECT_EQ(g->GetTitleStick(), row.stick);
    EXPECT_EQ(g->GetPageScroll(), row.page);
    EXPECT_EQ(g->GetAutoHideScroll(), row.autohide);
    EXPECT_EQ(g->GetItemWidth(), 90);
    EXPECT_EQ(g->GetTitleBarSize(), 30);
    EXPECT_EQ(g->GetGroupSpace(), 12);
    DRect m = g->GetContentMargin();
    EXPECT_TRUE(MtggSame(m, DRect{5, 8, 5, 8}));
    EXPECT_EQ(g->GetTouchScrollAngle(), 15);
    EXPECT_TRUE(g->GetMultiSelect() && g->GetNullSelect());
    const char *key = nullptr;
    EXPECT_TRUE(g->GetTitleTemplate(&key));
    EXPECT_STREQ(key, "Tpl_Title");
    EXPECT_FALSE(g->GetSelectBoxName(&key));
    EXPECT_EQ(g->Property2Index("GroupSpace"), kPropMtgGroupSpace);
    EXPECT_EQ(g->Property2Index("groupspace"), g->Element::Property2Index("groupspace"));
  }
}

TEST(MtgGridTuning, GettersAtThreeExtents) {
  struct Row {
    double extent, velocity, wheel;
  };
  MtggFixture f("", {1});
  for (const Row &row : std::vector<Row>{{40, 1600, 60}, {100, 3000, 100}, {300, 5000, 120}}) {
    f.grid->SetItemHeight(row.extent);
    EXPECT_EQ(f.grid->GetScrollMaxVelocity(), row.velocity) << row.extent;
    EXPECT_EQ(f.grid->GetMouseWheelScrollDelta(), row.wheel) << row.extent;
  }
  EXPECT_EQ(f.grid->GetScrollAccerate(), -2000);
  f.grid->SetScrollAccerate(0.5);
  EXPECT_EQ(f.grid->GetScrollAccerate(), -1000);
  f.grid->SetScrollSpeed(2);
  EXPECT_EQ(f.grid->GetScrollSpeed(), 1);
  f.grid->SetScrollSpeed(-1);
  EXPECT_EQ(f.grid->GetScrollSpeed(), 0);
  EXPECT_EQ(f.presenter->GetOverScrollValue(), 180);  // 300 x 1, at most 180
  f.grid->SetItemHeight(100);
  EXPECT_EQ(f.presenter->GetOverScrollValue(), 100);
}

TEST(MtgGridLayout, TwoHundredGroupsAgainstTheHandTable) {
  MtggFixture f;
  EXPECT_EQ(f.presenter->CalcCol(), 5);
  EXPECT_EQ(f.presenter->CalcTotalHeight(), 200 * 842.0 - 12);
  EXPECT_EQ(f.grid->GetMaxScrollValue(), 200 * 842.0 - 12 - 384);
  struct Probe {
    double scroll;
    long g, i;
  };
  const std::vector<Probe> probes = {{0, 0, -2},    {0, 0, -1},     {0, 0, 7},      {0, 199, 49},
                                     {1000, 1, -2}, {1000, 1, 12},  {1000, 1, -1},  {90000, 106, 33},
                                     {90000, 107, -1}, {168004, 199, -2}, {168004, 199, 45}};
  for (const Probe &p : probes) {
    f.At(p.scroll);
    DRect r;
    f.presenter->CalcItemRect(MultiTemplateGridIndex{p.g, p.i}, &r);
    DRect want = MtggHand(p.g, p.i, p.scroll);
    EXPECT_TRUE(MtggSame(r, want)) << p.scroll << " " << p.g << "." << p.i << ": " << MtggText(r) << " want "
                                   << MtggText(want);
    // A bound element sits where the table says.
    if (Element *e = f.grid->RetainElementByIndex({p.g, p.i})) {
      DRect fr;
      e->CalcFRect(&fr);
      EXPECT_TRUE(MtggSame(fr, want)) << "element " << p.g << "." << p.i << ": " << MtggText(fr);
      e->Release();
    }
  }
  DRect none;
  f.presenter->CalcItemRect(MultiTemplateGridIndex{200, 0}, &none);
  EXPECT_TRUE(MtggSame(none, DRect{0, 0, -1, -1}));
  f.presenter->CalcItemRect(MultiTemplateGridIndex{3, 50}, &none);
  EXPECT_TRUE(MtggSame(none, DRect{0, 0, -1, -1}));
  // Visible ranges: band [scroll - 8, scroll + 392].
  struct Band {
    double scroll;
    MultiTemplateGridIndex first, last;
  };
  for (const Band &b : std::vector<Band>{{0, {0, -1}, {0, 24}},
                                         {1000, {1, 5}, {1, 34}},       // t 150, b 550
                                         {820, {0, 45}, {1, 24}},       // t 812 in the tail, b 370 in group 1
                                         {168004, {199, 25}, {199, 49}}}) {  // t 438, b 838
    f.At(b.scroll);
    MultiTemplateGridIndex a, z;
    f.grid->GetVisibleIndex(&a, &z);
    EXPECT_EQ(a.group, b.first.group) << b.scroll;
    EXPECT_EQ(a.item, b.first.item) << b.scroll;
    EXPECT_EQ(z.group, b.last.group) << b.scroll;
    EXPECT_EQ(z.item, b.last.item) << b.scroll;
  }
}

TEST(MtgGridLayout, StickyTitlePushedByItsGroupsEnd) {
  MtggFixture f("TitleStick=\"true\"");
  struct Row {
    double scroll;
    long group;
    double title_top;
  };
  // Title top = min(max(8 + G - scroll, 8), 8 + G + 800 - scroll) for the head group.
  for (const Row &r : std::vector<Row>{{0, 0, 8}, {1000, 1, 8}, {1640, 1, 8}, {1660, 1, -10}, {1680, 1, -30}}) {
    f.At(r.scroll);
    Element *t = f.grid->RetainElementByIndex({r.group, -1});
    ASSERT_NE(t, nullptr) << r.scroll;
    DRect fr;
    t->CalcFRect(&fr);
    EXPECT_TRUE(MtggSame(fr, DRect{5, r.title_top, 495, r.title_top + 30})) << r.scroll << ": " << MtggText(fr);
    // Drawn over the items: the last child.
    EXPECT_EQ(f.presenter->GetChild(f.presenter->GetChildCount() - 1), t);
    t->Release();
  }
  // Without sticking the head's title goes once its row has left the view.
  MtggFixture plain;
  plain.At(1000);
  EXPECT_EQ(plain.grid->RetainElementByIndex({1, -1}), nullptr);
  plain.At(850);  // band top 842: group 1's title row
  Element *t = plain.grid->RetainElementByIndex({1, -1});
  EXPECT_NE(t, nullptr);
  if (t) t->Release();
}

TEST(MtgGridLayout, RecyclingStaysBoundedEndToEnd) {
  MtggFixture f;
  // A 400 band meets at most 2 groups (842 each), 2 titles and 7 rows of 5 items.
  const size_t kBound = 2 + 2 + 35;
  double max = f.grid->GetMaxScrollValue();
  size_t events = f.visible->ranges.size();
  for (double p = 0; p <= max; p += 397) {
    f.At(p);
    ASSERT_LE(f.presenter->GetElementCount(), kBound) << p;
  }
  f.At(max);
  for (double p = max; p >= 0; p -= 613) f.At(p);
  EXPECT_LE(f.presenter->GetCreatedCount(), kBound);
  EXPECT_GT(f.visible->ranges.size(), events);
  // No change, no event: the same position again, and a move inside one row.
  f.At(0);
  size_t before = f.visible->ranges.size();
  f.stage.Settle();
  f.At(1);
  EXPECT_EQ(f.visible->ranges.size(), before);
  // One row further: one row of item elements rebinds, reusing the same elements.
  f.At(100);
  size_t created = f.presenter->GetCreatedCount();
  f.At(180);
  EXPECT_EQ(f.presenter->GetCreatedCount(), created);
}

TEST(MtgGridLookups, IndexByElementAndElementByIndex) {
  MtggFixture f;
  f.At(1000);
  Element *title = f.grid->RetainElementByIndex({1, -1});  // not wanted: scrolled away
  EXPECT_EQ(title, nullptr);
  f.At(850);
  title = f.grid->RetainElementByIndex({1, -1});
  Element *group = f.grid->RetainElementByIndex({1, -2});
  Element *item = f.grid->RetainElementByIndex({1, 3});
  ASSERT_TRUE(title && group && item);
  auto same = [](MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return a.group == b.group && a.item == b.item; };
  EXPECT_TRUE(same(f.grid->GetIndexByElement(title), {1, -1}));
  EXPECT_TRUE(same(f.grid->GetIndexByElement(group), {1, -2}));
  ASSERT_GT(item->GetChildCount(), 0u);
  EXPECT_TRUE(same(f.grid->GetIndexByElement(item->GetChild(0)), {1, 3}));
  EXPECT_TRUE(same(f.grid->GetIndexByElement(f.grid), {-1, -1}));
  EXPECT_TRUE(same(f.grid->GetIndexByElement(f.presenter), {-1, -1}));
  EXPECT_EQ(f.grid->RetainElementByIndex({1, -3}), nullptr);
  EXPECT_EQ(f.grid->RetainElementByIndex({1, 49}), nullptr);  // not bound
  title->Release();
  group->Release();
  item->Release();
}

TEST(MtgGridScrollBar, TypeFiveIgnoredAndPageScroll) {
  MtggFixture f;
  ScrollEventArgs drag(0x170001, nullptr, 2, 300.7);
  f.grid->OnScroll(nullptr, &drag);
  EXPECT_EQ(f.grid->GetScrollPosition(), 300);
  EXPECT_TRUE(drag.GetHandled());
  ScrollEventArgs done(0x170001, nullptr, 5, 900);
  f.grid->OnScroll(nullptr, &done);
  EXPECT_EQ(f.grid->GetScrollPosition(), 300);
  ScrollEventArgs page(0x170001, nullptr, 1, 5000);
  f.grid->OnScroll(nullptr, &page);  // without PageScroll: a plain position
  EXPECT_EQ(f.grid->GetScrollPosition(), 5000);
  f.grid->SetPageScroll(true);
  f.At(0);
  // Forward: the last visible item (0, 24) to the top: its top 8 + 34 + 4 x 80 = 362.
  ScrollEventArgs next(0x170001, nullptr, 1, 123);
  f.grid->OnScroll(nullptr, &next);
  EXPECT_EQ(f.grid->GetScrollPosition(), 362);
}

TEST(MtgGridRows, NextAndPrevRowIndex) {
  // Three columns; groups of 2, 7, 5 (collapsed) and 4 items.
  MtggFixture f("LineCount=\"3\"", {2, 7, 5, 4});
  f.grid->ExpandGroup(2, 0);
  struct Row {
    MultiTemplateGridIndex from, next, prev;
  };
  const std::vector<Row> rows = {
      {{0, -1}, {0, 0}, {0, -1}},  {{0, 1}, {1, -1}, {0, 1}},   {{1, -1}, {1, 0}, {0, 0}},
      {{1, 1}, {1, 4}, {0, 0}},    {{1, 4}, {1, 6}, {1, 1}},    {{1, 6}, {2, -1}, {1, 3}},
      {{2, -1}, {3, -1}, {1, 6}},  {{3, 0}, {3, 3}, {2, -1}},   {{3, 2}, {3, 3}, {2, -1}},
      {{3, 3}, {3, 3}, {3, 0}},    {{9, 0}, {9, 0}, {8, -1}},
  };
  for (const Row &r : rows) {
    MultiTemplateGridIndex n, p;
    f.presenter->NextRowIndex(r.from, &n);
    f.presenter->PrevRowIndex(r.from, &p);
    std::string at = std::to_string(r.from.group) + "." + std::to_string(r.from.item);
    EXPECT_TRUE(n.group == r.next.group && n.item == r.next.item) << at << " next " << n.group << "." << n.item;
    EXPECT_TRUE(p.group == r.prev.group && p.item == r.prev.item) << at << " prev " << p.group << "." << p.item;
  }
}

TEST(MtgGridScroll, AnimatedScrollEndsExactlyAtSixTenths) {
  quindle_harness::FakeClock clock;
  MtggFixture f;
  double start = clock.Now();
  f.grid->ScrollBy(500, true);
  ASSERT_TRUE(f.presenter->IsScrollAnimating());
  EXPECT_DOUBLE_EQ(f.presenter->ScrollDuration, 0.6);  // 0.2 + 0.5 capped
  // Half way: 2 x 500 / 0.6 x 0.3 - 2 x 500 / 0.36 x 0.09 / 2 = 500 - 125.
  clock.Tick(start + 0.3);
  EXPECT_EQ(f.grid->GetScrollPosition(), 375);
  clock.Tick(start + 0.59);
  EXPECT_LT(f.grid->GetScrollPosition(), 500);
  EXPECT_TRUE(f.presenter->IsScrollAnimating());
  clock.Tick(start + 0.6);
  EXPECT_EQ(f.grid->GetScrollPosition(), 500);
  EXPECT_FALSE(f.presenter->IsScrollAnimating());
}

TEST(MtgGridScroll, FlingCutAtTheAllowanceReboundsInThirtyThreeHundredths) {
  quindle_harness::FakeClock clock;
  MtggFixture f;
  f.grid->SetMaxOverScrollValue(30);
  MTGContentPresenter *p = f.presenter;
  // Up at 1000 per second, decelerating at 2000: it would travel 250 past the start.
  p->ScrollVelocity = -1000;
  p->ScrollAccel = -2000;
  p->ScrollDuration = 0.5;
  p->ScrollStartPos = 0;
  p->CalcOverScrollAmt();
  double T = (std::sqrt(1000.0 * 1000 - 2 * 2000 * 30) - 1000) / -2000;
  EXPECT_DOUBLE_EQ(p->ScrollDuration, T);
  double start = clock.Now();
  p->ScrollStartTime = start;
  p->SetScrollAnimationTimer();
  clock.Tick(start + T);
  EXPECT_EQ(f.grid->GetScrollPosition(), -30);
  ASSERT_TRUE(p->IsScrollAnimating());  // the rebound
  EXPECT_DOUBLE_EQ(p->ScrollDuration, 0.33);
  clock.Tick(start + T + 0.2);  // -30 + 60 / 0.33 x 0.2 - 60 / 0.1089 x 0.02 = -4.66
  EXPECT_EQ(f.grid->GetScrollPosition(), -4);
  clock.Tick(start + T + 0.329);
  EXPECT_TRUE(p->IsScrollAnimating());
  clock.Tick(start + T + 0.33);
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
  EXPECT_FALSE(p->IsScrollAnimating());
  // A fling without speed is none.
  p->ScrollVelocity = 0;
  p->ScrollDuration = 1;
  p->CalcOverScrollAmt();
  EXPECT_EQ(p->ScrollDuration, 0);
}

TEST(MtgGridScroll, CentreItemStaysAcrossAColumnChange) {
  MtggFixture f;
  f.At(1000);
  // The item nearest the centre (250, 200), by the hand table.
  MultiTemplateGridIndex best{-1, -1};
  double best_d = 1e18;
  for (long g = 1; g <= 1; ++g)
    for (long i = 0; i < 50; ++i) {
      DRect r = MtggHand(g, i, 1000);
      double d = std::hypot((r.left + r.right) / 2 - 250, (r.top + r.bottom) / 2 - 200);
      if (d < best_d) best_d = d, best = {g, i};
    }
  DRect before;
  f.presenter->CalcItemRect(best, &before);
  f.grid->SetItemWidth(140);  // (490 + 10) / 150 = 3 columns
  f.stage.Settle();
  EXPECT_EQ(f.presenter->CalcCol(), 3);
  DRect after;
  f.presenter->CalcItemRect(best, &after);
  EXPECT_EQ((after.top + after.bottom) / 2, (before.top + before.bottom) / 2) << best.group << "." << best.item;
  EXPECT_FALSE(f.grid->IsCapturedPosition());
}

TEST(MtgGridScroll, SetScrollPositionRaisesOnlyOnChange) {
  MtggFixture f;
  struct Count : Object {
    void On(Object *, EventArgs *a) {
      EXPECT_EQ(static_cast<ScrollEventArgs *>(a)->GetScrollEventType(), 4);
      values.push_back(static_cast<ScrollEventArgs *>(a)->GetNewValue());
    }
    std::vector<double> values;
  };
  auto *c = new Count();
  f.grid->AddEventHandler(kEventMtgScrollPositionChanged, c, QuiHandler(&Count::On));
  f.grid->SetScrollPosition(40, true, true, true);
  f.grid->SetScrollPosition(40, true, true, true);
  f.grid->ScrollBy(-100, false);  // clamped to 0
  EXPECT_EQ(c->values, (std::vector<double>{40, 0}));
  f.grid->RemoveEventHandler(kEventMtgScrollPositionChanged, c, QuiHandler(&Count::On));
  c->Release();
}

TEST(MtgGridScroll, ItemIntoViewAndRoundedFling) {
  MtggFixture f("TitleStick=\"true\"");
  struct Row {
    double at;
    MultiTemplateGridIndex index;
    double after;
  };
  // The view is 0..400; the stuck title covers 0..30 for items. Item (0, 7) at scroll 0: 122..192.
  const std::vector<Row> rows = {
      {0, {0, 7}, 0},            // fully visible
      {0, {0, 27}, 112},         // 8 + 34 + 5 x 80 = 442 .. 512: by 512 - 400
      {200, {0, 7}, 92},         // -78 .. -8; items are seen from 30 on: by -78 - 30
      {100, {0, 7}, 92},         // 22 .. 92, partly under the stuck title: by 22 - 30
      {100, {0, -1}, 8},         // the title row is seen from 0: -92 .. -62, by -92
  };
  for (const Row &r : rows) {
    f.At(r.at);
    f.grid->ScrollItemToVisible(r.index, false);
    EXPECT_EQ(f.grid->GetScrollPosition(), r.after) << r.at << " " << r.index.group << "." << r.index.item;
  }
  // A fling of 500 per second decelerating at 1000 for 0.5 s travels 125 from 0; band top 117
  // meets row 1 of group 0, whose top (122 in data, margin included) becomes the end.
  MtggFixture g;
  MTGContentPresenter *p = g.presenter;
  p->ScrollVelocity = 500, p->ScrollAccel = -1000, p->ScrollDuration = 0.5, p->ScrollStartPos = 0;
  p->CalcRoundAmt();
  EXPECT_DOUBLE_EQ(p->ScrollDuration, 2 * 122.0 / 500);
  EXPECT_DOUBLE_EQ(p->ScrollAccel, -500 / (2 * 122.0 / 500));
  EXPECT_EQ(g.grid->GetScrollPosition(), 0);
}

TEST(MtgGridLayout, NoDataArray) {
  MtggFixture f("", {});
  f.grid->RetainSetDataArray(nullptr);
  f.stage.Settle();
  MultiTemplateGridIndex a{5, 5}, z{5, 5};
  f.grid->GetVisibleIndex(&a, &z);
  EXPECT_TRUE(a.group == -1 && a.item == -1 && z.group == -1 && z.item == -1);
  EXPECT_EQ(f.grid->GetMaxScrollValue(), 0);
  EXPECT_TRUE(f.presenter->GetGroups().empty());
}

TEST(MtgGridScrollBar, RangeVisibilityAndPositionInStep) {
  // Two items: 30 + 70 + 4 + 6 = 110 fits in 384, nothing to scroll.
  MtggFixture small("ScrollBar=\"Bar\" Template=\"Tpl_MtgFace\"", {2});
  EXPECT_EQ(small.presenter, small.stage.Find("Pres"));  // the template's presenter, found at depth
  auto *bar = dynamic_cast<ScrollBar *>(small.stage.Find("Bar"));
  ASSERT_NE(bar, nullptr);
  small.grid->UpdateScrollBarRange();
  EXPECT_EQ(bar->GetMaximum(), 1);
  EXPECT_FALSE(bar->GetVisible());
  EXPECT_FALSE(small.grid->GetIsScrollVisible());
  MtggFixture big("ScrollBar=\"Bar\" Template=\"Tpl_MtgFace\"");
  bar = dynamic_cast<ScrollBar *>(big.stage.Find("Bar"));
  ASSERT_NE(bar, nullptr);
  big.grid->UpdateScrollBarRange();
  EXPECT_EQ(bar->GetMaximum(), 200 * 842.0 - 12 - 384);
  EXPECT_TRUE(bar->GetVisible());
  EXPECT_TRUE(big.grid->GetIsScrollVisible());
  big.At(1000);
  EXPECT_EQ(bar->GetValue(), 1000);
  // The bar's own scroll event moves the grid (the link made when the template was applied).
  ScrollEventArgs drag(0x170001, bar, 2, 2500);
  bar->RouteEvent(&drag);
  EXPECT_EQ(big.grid->GetScrollPosition(), 2500);
}

}  // namespace
