// The 3-D wall: selection under data changes, zoom limits, the scroll-bar link, the geometry,
// the visible elements, and the scroll, tilt and zoom animations on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quindle/PreMergeElement.h"
#include "quindle/Qui3DWall.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/QuiTransform.h"
#include "quindle/ScrollBar.h"
#include "quindle_harness/Harness.h"
#include "quindle_harness/XServer.h"

namespace wall_test {

using namespace PubQuindle;

// One group: only its count matters to the wall.
class WallGroup : public QuiArray {
 public:
  explicit WallGroup(long n) : count(n) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return count; }
  IUnknown *GetItem(long) override { return nullptr; }
  long count;
};

class WallGroups : public QuiArrayArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  long GetCount() override { return static_cast<long>(groups.size()); }
  QuiArray *GetItem(long g) override {
    return g >= 0 && g < GetCount() ? groups[static_cast<size_t>(g)].get() : nullptr;
  }
  void Add(long n, int times = 1) {
    for (int i = 0; i < times; ++i) groups.push_back(std::make_unique<WallGroup>(n));
  }
  std::vector<std::unique_ptr<WallGroup>> groups;
  uint32_t refs = 1;
};

// Keeps the elements the wall binds and checks the calls pair up.
class WallDelegate : public I3DWallDataItemUICustomize {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!QuiUuidEqual(iid, kIID_I3DWallDataItemUICustomize)) return kQuiNotImplemented;
    *out = static_cast<I3DWallDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CustomizeUI(Qui3DWall *, MultiTemplateGridIndex, Element *e) override {
    if (!bound.count(e)) ++faults;
    ++customized;
    return 0;
  }
  HRESULT DidCreateUI(Qui3DWall *, MultiTemplateGridIndex i, Element *e) override {
    if (bound.count(e)) ++faults;
    bound[e] = i;
    ++did;
    return 0;
  }
  HRESULT WillDestroyUI(Qui3DWall *, MultiTemplateGridIndex i, Element *e) override {
    auto it = bound.find(e);
    if (it == bound.end()) ++faults;
    // Indexes move under inserts and removes; elsewhere they must match.
    else if (it->second.group != i.group || it->second.item != i.item) ++moved;
    if (it != bound.end()) bound.erase(it);
    ++will;
    return 0;
  }
  std::map<Element *, MultiTemplateGridIndex> bound;
  int faults = 0, moved = 0, did = 0, will = 0, customized = 0;
};

struct WallEvents : public Object {
  void On(Object *, EventArgs *args) {
    codes.push_back(args->GetEvtCode());
    if (auto *m = dynamic_cast<MultiTemplateItemEventArgs *>(args)) {
      indexes.push_back(m->GetItemIndex());
      elements.push_back(m->GetItemTemplate());
    }
    if (auto *z = dynamic_cast<DoubleValueChangedEventArgs *>(args)) zooms.push_back(z->GetCurrentValue());
  }
  void Watch(Qui3DWall *w) {
    for (uint32_t code = kEventWallItemSelected; code <= kEventWallScrollAnimationEnd; ++code)
      w->AddEventHandler(code, this, QuiHandler(&WallEvents::On));
  }
  int Count(uint32_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  void Clear() {
    codes.clear();
    indexes.clear();
    elements.clear();
    zooms.clear();
  }
  std::vector<uint32_t> codes;
  std::vector<MultiTemplateGridIndex> indexes;
  std::vector<Element *> elements;
  std::vector<double> zooms;
};

// A wall 400 x 320 (items 80 x 100, spaces 10, head and tail 5) with named transforms "ST" and
// "PT" on its presenter and a scroll bar "WallBar" with painted parts.
const char *const kPlainItem = R"(<Panel BkColor="#FF808080" HitTestVisible="True"/>)";

inline std::string WallMarkup(const std::string &attributes, const std::string &item = kPlainItem) {
  return R"(<Panel id="root" LayoutMethod="Overlay">
  <Panel.Resources>
    <DataTemplate Key="Tpl_WallItem">)" + item + R"(</DataTemplate>
    <ControlTemplate Key="Tpl_Wall" TargetType="Qui3DWall">
      <OverlayPanel>
        <Qui3DWallContentPresenter id="WallPresenter">
          <Qui3DWallContentPresenter.RenderTransform>
            <TransformGroup><ScaleTransform id="ST" ScaleX="1" ScaleY="1"/><PerspectiveTransform id="PT"/></TransformGroup>
          </Qui3DWallContentPresenter.RenderTransform>
        </Qui3DWallContentPresenter>
        <ScrollBar id="WallBar" Height="10" VerticalAlignment="Tail" LayoutMethod="Horizontal">
          <Grid id="pageul" BkColor="#FF303030"/><Grid id="thumb" BkColor="#FFA0A0A0"/>
          <Grid id="pagedr" BkColor="#FF303030"/></ScrollBar>
      </OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <Qui3DWall id="Wall" Template="{StaticResource Tpl_Wall}" ItemTemplate="Tpl_WallItem" ItemWidth="80"
    ItemHeight="100" ItemHSpace="10" ItemVSpace="10" ItemHeadSpace="5" ItemTailSpace="5" ScrollBar="WallBar"
    ScaleTransform="ST" PerspectiveTransform="PT" Width="400" Height="320" HorizontalAlignment="Head"
    VerticalAlignment="Head" )" +
         attributes + R"(/>
</Panel>)";
}

class WallFixture : public ::testing::Test {
 protected:
  void Build(const std::string &attributes = "", const std::string &item = kPlainItem) {
    clock = std::make_unique<quindle_harness::FakeClock>(100.0);
    stage = std::make_unique<quindle_harness::Stage>(400, 320);
    ASSERT_TRUE(stage->LoadMarkup(WallMarkup(attributes, item)));
    stage->Settle();
    wall = dynamic_cast<Qui3DWall *>(stage->Find("Wall"));
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->GetPresenter(), nullptr);
    events.Watch(wall);
  }
  void Data() {
    wall->RetainSetDataItemDelegate(&delegate);
    wall->RetainSetDataArray(&groups);
    stage->Settle();
  }
  void TearDown() override {
    if (wall) {
      wall->RetainSetDataArray(nullptr);
      wall->RetainSetDataItemDelegate(nullptr);
    }
    stage.reset();
    clock.reset();
  }
  Qui3DWallContentPresenter *P() const { return wall->GetPresenter(); }
  ScrollBar *Bar() const { return dynamic_cast<ScrollBar *>(stage->Find("WallBar")); }
  double Angle() const { return P()->GetPerspectiveTransform()->GetAngle(); }
  std::unique_ptr<quindle_harness::FakeClock> clock;
  std::unique_ptr<quindle_harness::Stage> stage;
  Qui3DWall *wall = nullptr;
  WallGroups groups;
  WallDelegate delegate;
  WallEvents events;
};

bool Same(MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return a.group == b.group && a.item == b.item; }

// The largest tilt, written out from the formula.
double WallMaxTilt(double z, double lo, double hi, double a0, double a1) {
  double share = (z - lo) / (hi - lo);
  return a0 + (a1 - a0) * (1 - std::pow(2.0, -4 * share)) / (1 - std::pow(2.0, -4));
}

TEST_F(WallFixture, SelectionFollowsInsertsAndRemoves) {
  Build();
  groups.Add(6, 5);
  Data();
  enum Op { kInsGroup, kRemGroup, kInsItem, kRemItem };
  const struct {
    Op op;
    MultiTemplateGridIndex at, want;
  } rows[] = {
      {kInsGroup, {2, 0}, {3, 3}},  {kInsGroup, {0, 0}, {3, 3}},  {kInsGroup, {3, 0}, {2, 3}},
      {kRemGroup, {2, 0}, {-1, -1}}, {kRemGroup, {1, 0}, {1, 3}}, {kRemGroup, {3, 0}, {2, 3}},
      {kInsItem, {2, 3}, {2, 4}},   {kInsItem, {2, 0}, {2, 4}},   {kInsItem, {2, 4}, {2, 3}},
      {kInsItem, {1, 0}, {2, 3}},   {kRemItem, {2, 3}, {-1, -1}}, {kRemItem, {2, 1}, {2, 2}},
      {kRemItem, {2, 5}, {2, 3}},   {kRemItem, {1, 0}, {2, 3}},
  };
  for (const auto &row : rows) {
    wall->SetSelectedIndex({2, 3});
    events.Clear();
    switch (row.op) {
      case kInsGroup: wall->SelectInsertGroupAtIndex(row.at.group); break;
      case kRemGroup: wall->SelectRemoveGroupAtIndex(row.at.group); break;
      case kInsItem: wall->SelectInsertItemAtIndex(row.at); break;
      case kRemItem: wall->SelectRemoveItemAtIndex(row.at); break;
    }
    MultiTemplateGridIndex got = wall->GetSelectedIndex();
    EXPECT_TRUE(Same(got, row.want)) << row.op << " at " << row.at.group << "," << row.at.item << " gave "
                                     << got.group << "," << got.item;
    EXPECT_TRUE(events.codes.empty());
    wall->SetSelectedIndex({-1, -1});
  }
  // The application removes the selected group, then tells the wall: no event, no selection.
  wall->SetSelectedIndex({2, 3});
  events.Clear();
  groups.groups.erase(groups.groups.begin() + 2);
  wall->NotifyRemoveGroupAtIndex(2);
  stage->Settle();
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {-1, -1}));
  EXPECT_EQ(events.Count(kEventWallItemUnselected), 0);
  EXPECT_EQ(wall->GetSelectItemCount(), 0);
  EXPECT_EQ(delegate.faults, 0);
}

TEST_F(WallFixture, SelectionEventsAndValidation) {
  Build();
  groups.Add(6, 3);
  Data();
  events.Clear();
  wall->SetSelectedIndex({0, 1});
  ASSERT_EQ(events.codes, std::vector<uint32_t>{kEventWallItemSelected});
  EXPECT_NE(events.elements[0], nullptr);  // item {0, 1} is on screen
  EXPECT_TRUE(wall->IsSelected({0, 1}));
  EXPECT_EQ(wall->GetSelectGroupIndex(0), 0);
  EXPECT_EQ(wall->GetSelectItemIndex(0, 0), 1);
  events.Clear();
  wall->SetSelectedIndex({0, 1});
  EXPECT_TRUE(events.codes.empty());
  wall->SetSelectedIndex({2, -1});
  EXPECT_EQ(events.codes, std::vector<uint32_t>{kEventWallItemUnselected});
  EXPECT_FALSE(wall->IsSelected({2, -1}));
  EXPECT_EQ(wall->GetSelectGroupCount(), 0);
  // A selection past the shrunk group is dropped when the array is re-read.
  wall->SetSelectedIndex({1, 5});
  groups.groups[1]->count = 5;
  wall->NotifyDataArrayChanged();
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {-1, -1}));
}

TEST_F(WallFixture, ZoomScaleStaysWithinItsLimits) {
  Build();
  groups.Add(6, 3);
  Data();
  const struct {
    double ask, want;
  } rows[] = {{5.0, 3.0}, {0.1, 0.2}, {1.5, 1.5}, {3.0, 3.0}};
  for (const auto &row : rows) {
    wall->SetZoomScale(row.ask, 0);
    EXPECT_DOUBLE_EQ(wall->GetZoomScale(), row.want) << row.ask;
  }
  // Changes raise one event each; a repeat raises none.
  events.Clear();
  wall->SetZoomScale(1.0, 0);
  wall->SetZoomScale(1.0, 0);
  EXPECT_EQ(events.zooms, std::vector<double>{1.0});
}

TEST_F(WallFixture, ScrollBarRangeAndDraggingTheBarMovesTheWall) {
  Build();
  groups.Add(3, 1);  // narrower than the view
  Data();
  ScrollBar *bar = Bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(wall->GetMaxScrollValue(), 0);
  EXPECT_EQ(bar->GetMinimum(), 0);
  EXPECT_EQ(bar->GetMaximum(), 1.0);
  groups.groups.clear();
  groups.Add(30, 10);
  wall->NotifyDataArrayChanged();
  stage->Settle();
  double max = wall->GetMaxScrollValue();
  EXPECT_GT(max, 1000);
  EXPECT_EQ(bar->GetMaximum(), max);
  EXPECT_EQ(bar->GetViewportSize(), 400);
  // The bar's own input: a thumb move scrolls the wall, the end of the drag does nothing more.
  ScrollEventArgs move(kEventScroll, bar, kScrollThumbMove, 300);
  bar->RouteEvent(&move);
  EXPECT_EQ(wall->GetScrollPosition(), 300);
  ScrollEventArgs done(kEventScroll, bar, kScrollThumbDone, 900);
  bar->RouteEvent(&done);
  EXPECT_EQ(wall->GetScrollPosition(), 300);
  ScrollEventArgs page(kEventScroll, bar, kScrollPageForward, 700);
  bar->RouteEvent(&page);
  EXPECT_EQ(wall->GetScrollPosition(), 700);
}

// The pointer on the thumb, through the window's own input: pressed, dragged 100 to the right in
// steps and let go. The bar and the wall follow the thumb: 100 of its travel (the track less
// the thumb) over the range. The bar learns its page lengths in the layout pass after the press,
// so a drag with no frame in between would not move it at all.
TEST_F(WallFixture, APointerDragOnTheThumbMovesTheWall) {
  Build();
  groups.Add(30, 10);
  Data();
  ScrollBar *bar = Bar();
  ASSERT_NE(bar, nullptr);
  Element *thumb = nullptr;
  ASSERT_TRUE(bar->FindElement("thumb", &thumb) && thumb);
  const double x = thumb->GetActualX() + thumb->GetActualWidth() / 2, y = thumb->GetActualY() + 5;
  const double len = thumb->GetActualWidth(), track = bar->GetActualWidth();
  thumb->Release();
  ASSERT_GT(len, 0);
  Element *hit = nullptr;
  ASSERT_TRUE(stage->window->HitTest(DPOINT{x, y}, &hit) && hit);
  EXPECT_STREQ(hit->GetID(), "thumb");
  hit->Release();
  quindle_harness::Input input(stage->window, clock.get());
  input.Down({x, y});
  stage->Settle();  // a frame between the press and the first move, as on screen
  for (double d : {10.0, 40.0, 70.0, 100.0}) {
    input.Move({x + d, y});
    stage->Settle();
  }
  input.Up({x + 100, y});
  stage->Settle();
  const double want = 100 * wall->GetMaxScrollValue() / (track - len);
  EXPECT_NEAR(bar->GetValue(), want, 1.0);
  EXPECT_EQ(wall->GetScrollPosition(), bar->GetValue());
  EXPECT_FALSE(P()->IsScrollRunning());  // the bar moves the wall at once
}

TEST_F(WallFixture, GeometryRowsGroupLengthAndItemRectangles) {
  Build();
  groups.Add(7, 1);
  groups.Add(4, 1);
  Data();
  Qui3DWallContentPresenter *p = P();
  // Rows from the height: trunc((320 + 10) / (100 + 10)).
  EXPECT_EQ(p->CalcCol(), 3);
  EXPECT_DOUBLE_EQ(p->CalcGroupItemHeight(0), 270);
  // 4 items: two columns, 10 + 160 + 10.
  EXPECT_DOUBLE_EQ(p->CalcGroupItemHeight(1), 180);
  EXPECT_DOUBLE_EQ(p->CalcGroupItemHeight(5), 0);
  wall->SetTitleBarSize(20);
  wall->SetGroupSpace(15);
  EXPECT_DOUBLE_EQ(p->CalcTotalHeight(), 270 + 180 + 2 * 20 + 15);
  DRect r;
  p->CalcItemRect(MultiTemplateGridIndex{1, 4}, r);  // does not exist: still placed by its slot
  // Group 1 starts at 270 + 20 + 15; item 4 sits in column 1, row 1.
  double gx = 270 + 20 + 15;
  EXPECT_DOUBLE_EQ(r.left, p->GetActualX() + gx + 20 + 5 + 90);
  EXPECT_DOUBLE_EQ(r.top, p->GetActualY() + (320 - 330 + 10) / 2.0 + 110);
  p->CalcItemRect(MultiTemplateGridIndex{1, -1}, r);
  EXPECT_DOUBLE_EQ(r.right - r.left, 20);
  p->CalcItemRect(MultiTemplateGridIndex{1, -2}, r);
  EXPECT_DOUBLE_EQ(r.right - r.left, 200);
  p->CalcItemRect(MultiTemplateGridIndex{1, -3}, r);
  EXPECT_LT(r.right, r.left);
  wall->SetLineCount(2);
  EXPECT_EQ(p->CalcCol(), 2);
}

TEST_F(WallFixture, ScrollDurationsAndTiltTargets) {
  Build();
  groups.Add(100, 40);
  Data();
  Qui3DWallContentPresenter *p = P();
  const double limit = WallMaxTilt(1.0, 0.2, 3.0, 25, 70);
  EXPECT_NEAR(limit, 51.26, 0.005);
  EXPECT_NEAR(p->GetMaxRotateAngle(), limit, 1e-9);
  const struct {
    double to, duration, tilt;
  } rows[] = {
      {150, 1.4, -std::atan2(150, 1400) * 180 / 3.1415926},
      {1200, 3.0, -std::atan2(1200, 1400) * 180 / 3.1415926},
      {1400, 3.0, -45.0000008},
      {5000, 3.0, -limit},
      {600, 2.0, -std::atan2(600, 1400) * 180 / 3.1415926},
  };
  for (const auto &row : rows) {
    p->DoScroll(1, row.to);
    EXPECT_DOUBLE_EQ(p->GetScrollDuration(), row.duration) << row.to;
    EXPECT_NEAR(p->GetTiltTarget(), row.tilt, 1e-6) << row.to;
    EXPECT_EQ(p->GetScrollTarget(), row.to);
    // Back to rest for the next row.
    clock->RunFor(8.0, 0.05);
    EXPECT_FALSE(p->IsScrollRunning());
    EXPECT_FALSE(p->IsTiltRunning());
    EXPECT_EQ(Angle(), 0);
    EXPECT_EQ(wall->GetScrollPosition(), row.to);
    p->ScrollTo(0, 0);
  }
  // A relative scroll by the drag divides by zoom^0.25; the tilt takes the value undivided.
  wall->SetZoomScale(2.0, 0);
  p->DoScroll(0, 300);
  EXPECT_NEAR(p->GetScrollTarget(), 300 / std::pow(2.0, 0.25), 1e-9);
  EXPECT_NEAR(p->GetTiltTarget(), -std::atan2(300, 1400) * 180 / 3.1415926, 1e-9);
  // Past the end the target is held at the largest position.
  p->DoScroll(1, 1e9);
  EXPECT_EQ(p->GetScrollTarget(), wall->GetMaxScrollValue());
}

TEST_F(WallFixture, ScrollAndTiltFollowTheirCurvesAndReturnFlat) {
  Build();
  groups.Add(100, 20);
  Data();
  Qui3DWallContentPresenter *p = P();
  events.Clear();
  double t0 = clock->Now();
  p->DoScroll(1, 900);  // 3.0 s, tilt -32.735 degrees
  EXPECT_EQ(events.Count(kEventWallScrollAnimationBegin), 1);
  EXPECT_EQ(events.Count(kEventWallRotateAnimationBegin), 1);
  const double a = -std::atan2(900, 1400) * 180 / 3.1415926;
  for (double t : {0.1, 0.4, 0.79}) {
    clock->Tick(t0 + t);
    double u = t / 3.0;
    double want = 900 * (1 - std::pow(2.0, -9 * u)) / (1 - std::pow(2.0, -9));
    EXPECT_NEAR(wall->GetScrollPosition(), want, 1e-9) << t;
    double f = (1 - std::pow(2.0, -3 * t / 0.8)) / (1 - std::pow(2.0, -3));
    EXPECT_NEAR(Angle(), f * a, 1e-9) << t;
  }
  // At 0.8 s the tilt peaks and starts back: 3.0 - 0.8 = 2.2 s, u squared.
  clock->Tick(t0 + 0.81);
  EXPECT_NEAR(Angle(), a, 1e-9);
  clock->Tick(t0 + 0.81 + 1.1);
  EXPECT_NEAR(Angle(), a - 0.25 * a, 1e-9);
  EXPECT_EQ(wall->GetScrollPosition() < 900, true);
  clock->Tick(t0 + 3.0);
  EXPECT_EQ(wall->GetScrollPosition(), 900);
  EXPECT_FALSE(p->IsScrollRunning());
  EXPECT_EQ(events.Count(kEventWallScrollAnimationEnd), 1);
  EXPECT_EQ(Bar()->GetValue(), 900);
  clock->Tick(t0 + 3.1);
  EXPECT_EQ(Angle(), 0);
  EXPECT_FALSE(p->IsTiltRunning());
  EXPECT_EQ(events.Count(kEventWallRotateAnimationEnd), 1);
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
}

TEST_F(WallFixture, ElementsStayBoundedThroughTenThousandItems) {
  Build();
  groups.Add(100, 100);
  Data();
  Qui3DWallContentPresenter *p = P();
  size_t most = 0;
  double max = wall->GetMaxScrollValue();
  EXPECT_GT(max, 300000);
  for (double x = 0; x <= max; x += 97) {
    p->ScrollTo(x, 0);
    stage->Settle();
    most = std::max(most, p->GetBoundCount());
  }
  p->ScrollTo(max, 0);
  stage->Settle();
  // The view 400 wide widened to 2000 by the smallest zoom shows at most 24 columns of 3.
  EXPECT_LE(most, 72u);
  EXPECT_GT(most, 0u);
  EXPECT_LE(p->GetCreatedCount(), 2 * most);
  EXPECT_EQ(p->GetCreatedCount(), p->GetBoundCount() + p->GetPooledCount());
  EXPECT_EQ(delegate.bound.size(), p->GetBoundCount());
  EXPECT_EQ(delegate.faults, 0);
  // The last item of the last group is on screen.
  EXPECT_NE(P()->FindTemplateGroupAndItemByIndex({99, 99}), nullptr);
}

TEST_F(WallFixture, BottomRowItemsAreMadeAgainWhenTheRowsChange) {
  Build();
  groups.Add(12, 1);
  Data();
  Qui3DWallContentPresenter *p = P();
  auto check = [&](long rows) {
    ASSERT_EQ(p->GetGroups().size(), 1u);
    for (const Qui3DWallTemplateItem &it : p->GetGroups()[0].items) {
      bool bottom = it.index % rows == rows - 1;
      EXPECT_EQ(it.bottom, bottom) << it.index;
      // The bottom row's element wraps the item.
      EXPECT_EQ(std::string(it.element->GetClassName()), bottom ? "OverlayPanel" : "Panel") << it.index;
    }
  };
  check(3);
  EXPECT_EQ(p->GetBoundCount(), 12u);
  int did = delegate.did;
  wall->SetLineCount(2);
  stage->Settle();
  check(2);
  // Items 2 and 8 leave the bottom row, 1, 3, 7 and 9 enter it; 5 and 11 stay.
  EXPECT_EQ(delegate.did - did, 6);
  EXPECT_EQ(delegate.moved, 0);
  EXPECT_EQ(delegate.faults, 0);
}

// Two rows of items 80 x 100 (grey with a red band along the foot, 12 high), so the rows lie at
// 55-155 and 165-265 and the bottom row's reflection, 4 below, at 269-369: the item drawn at
// full strength, its mirror image at 0.3 (255 x 0.3 cut to 76) with the red band at its head.
TEST_F(WallFixture, BottomRowReflectsBelowAtTheShadowTransparence) {
  ASSERT_TRUE(quindle_harness::SharedXServer().ok());
  Build("LineCount=\"2\" ShadowSpace=\"4\"",
        R"(<Panel BkColor="#FF808080"><Panel Width="80" Height="12" VerticalAlignment="Tail" BkColor="#FFFF0000"/></Panel>)");
  groups.Add(6, 1);
  Data();
  Qui3DWallTemplateItem *it = P()->FindTemplateGroupAndItemByIndex({0, 1});
  ASSERT_NE(it, nullptr);
  ASSERT_TRUE(it->bottom);
  // The item, the fade at full strength and the mirrored one.
  ASSERT_EQ(it->element->GetChildCount(), 3u);
  auto *full = dynamic_cast<FadeInOut *>(it->element->GetChild(1));
  auto *mirror = dynamic_cast<FadeInOut *>(it->element->GetChild(2));
  ASSERT_TRUE(full && mirror);
  EXPECT_DOUBLE_EQ(full->GetTranspance(), 1.0);
  EXPECT_DOUBLE_EQ(mirror->GetTranspance(), 0.3);
  auto frame = [&] {
    stage->window->InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(stage->window);
    return stage->Draw();
  };
  frame();
  std::vector<uint8_t> rows = frame();
  ASSERT_EQ(rows.size(), 400u * 320u * 4u);
  EXPECT_EQ(full->GetFirstElement(), it->element->GetChild(0));
  ASSERT_NE(full->GetFirstCache(), nullptr);
  ASSERT_NE(mirror->GetFirstCache(), nullptr);
  EXPECT_TRUE(mirror->GetFirstCache()->HasTexture());
  auto at = [&](int x, int y) {
    const uint8_t *p = rows.data() + (static_cast<size_t>(y) * 400 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const int k = 76;  // 255 x 0.3, cut
  const int g = 128 * k / 255;
  const struct {
    int x, y;
    std::vector<int> want;
  } points[] = {
      {45, 100, {128, 128, 128, 255}},  // the top row
      {45, 150, {255, 0, 0, 255}},
      {45, 200, {128, 128, 128, 255}},  // the bottom row, drawn through the fade
      {45, 260, {255, 0, 0, 255}},
      {45, 267, {0, 0, 0, 0}},          // the gap above the reflection
      {45, 275, {k, 0, 0, k}},          // the band mirrored to the head
      {45, 284, {g, g, g, k}},
      {45, 300, {g, g, g, k}},
      {135, 300, {g, g, g, k}},         // the next column's
      {90, 300, {0, 0, 0, 0}},          // between two columns
  };
  for (const auto &pt : points) {
    std::vector<int> got = at(pt.x, pt.y);
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], pt.want[c], 1) << "at " << pt.x << "," << pt.y << " channel " << c;
  }
}

TEST_F(WallFixture, DataChangesMoveTheRecords) {
  Build();
  groups.Add(6, 3);
  Data();
  Qui3DWallContentPresenter *p = P();
  Element *e = p->FindTemplateGroupAndItemByIndex({0, 2})->element;
  groups.groups[0]->count = 7;
  wall->NotifyInsertItemAtIndex({0, 0});
  stage->Settle();
  ASSERT_NE(p->FindTemplateGroupAndItemByIndex({0, 3}), nullptr);
  // The old item 2 is now item 3; the bottom row moved, so it was made again as a plain item.
  EXPECT_FALSE(p->FindTemplateGroupAndItemByIndex({0, 3})->bottom);
  EXPECT_NE(e, nullptr);
  groups.groups.erase(groups.groups.begin());
  wall->NotifyRemoveGroupAtIndex(0);
  stage->Settle();
  ASSERT_FALSE(p->GetGroups().empty());
  EXPECT_EQ(p->GetGroups()[0].index, 0);
  EXPECT_EQ(delegate.bound.size(), p->GetBoundCount());
  EXPECT_EQ(delegate.faults, 0);
}

TEST_F(WallFixture, DragClickWheelAndKeys) {
  Build();
  groups.Add(30, 10);
  Data();
  Qui3DWallContentPresenter *p = P();
  quindle_harness::Input input(stage->window, clock.get());
  DPOINT at{200, 160};
  input.Down(at);
  input.Move({205, 160});
  EXPECT_FALSE(p->IsScrollRunning());
  input.Move({194, 160});  // 6 pixels left of the press
  EXPECT_TRUE(p->IsScrollRunning());
  EXPECT_NEAR(p->GetScrollTarget(), (194 - 205) * -1.8, 1e-9);
  input.Move({193, 160});
  EXPECT_NEAR(p->GetScrollTarget(), (193 - 205) * -1.8, 1e-9);
  input.Up({193, 160});
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {-1, -1}));  // a drag selects nothing
  clock->RunFor(4.0, 0.05);
  // The wheel zooms: at 2.8 a notch in aims at 3.36, held to 3.0.
  wall->SetZoomScale(2.8, 0);
  input.Wheel(at, 1);
  EXPECT_TRUE(p->IsZoomRunning());
  EXPECT_DOUBLE_EQ(p->GetZoomTarget(), 3.0);
  clock->RunFor(3.0, 0.05);
  EXPECT_FALSE(p->IsZoomRunning());
  EXPECT_DOUBLE_EQ(wall->GetZoomScale(), 3.0);
  EXPECT_LE(std::fabs(Angle()), p->GetMaxRotateAngle());
  wall->SetZoomScale(1.0, 0);
  stage->Settle();
  // Left arrow with no selection selects the first item.
  KeyEventArgs key(0x10001, wall);
  key.virtual_key = 0x7b;
  p->OnKeyDown(&key);
  EXPECT_TRUE(key.GetHandled());
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {0, 0}));
  key.SetHandled(0);
  key.virtual_key = 0x7c;  // right: one column on
  p->OnKeyDown(&key);
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {0, 3}));
  key.virtual_key = 0x7d;  // down: one item on
  p->OnKeyDown(&key);
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {0, 4}));
  clock->RunFor(4.0, 0.05);
  // A click on an item selects it.
  wall->SetSelectedIndex({-1, -1});
  Qui3DWallTemplateItem *it = p->FindTemplateGroupAndItemByIndex({0, 1});
  ASSERT_NE(it, nullptr);
  DRect r;
  p->CalcItemRect(MultiTemplateGridIndex{0, 1}, r);
  DPOINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  input.Click(mid);
  EXPECT_TRUE(Same(wall->GetSelectedIndex(), {0, 1}));
  EXPECT_TRUE(p->IsZoomRunning() || wall->GetZoomScale() == 1.0);
}

TEST_F(WallFixture, VisibleChangesInvalidationAndTheTiltHeldWhenZoomingOut) {
  Build();
  groups.Add(30, 10);
  Data();
  Qui3DWallContentPresenter *p = P();
  events.Clear();
  // An arrange that changes nothing raises nothing; a scroll to new items raises the range.
  p->SetDirtyArrange();
  stage->Settle();
  EXPECT_EQ(events.Count(kEventWallVisibleItemChanged), 0);
  p->ScrollTo(3000, 0);
  stage->Settle();
  EXPECT_EQ(events.Count(kEventWallVisibleItemChanged), 1);
  // Invalidating a shown item customises it again; one without an element is skipped.
  int customized = delegate.customized;
  MultiTemplateGridIndex shown = p->GetGroups().front().items.front().element ? MultiTemplateGridIndex{
      p->GetGroups().front().index, p->GetGroups().front().items.front().index} : MultiTemplateGridIndex{-1, -1};
  wall->InvalidateItem(shown);
  EXPECT_EQ(delegate.customized, customized + 1);
  wall->InvalidateItem({0, 0});
  EXPECT_EQ(delegate.customized, customized + 1);
  // Two wheel notches in during one zoom aim at 1.2 x 1.2.
  {
    quindle_harness::Input input(stage->window, clock.get());
    input.Wheel({200, 160}, 1);
    input.Wheel({200, 160}, 1);
    EXPECT_NEAR(p->GetZoomTarget(), 1.44, 1e-12);
    wall->SetZoomScale(1.0, 0);
  }
  // A tilt at the largest angle for zoom 1 is held to the smaller limit of the smallest zoom.
  p->ScrollTo(0, 0);
  p->DoScroll(1, 5000);
  clock->TickBy(0.8);
  ASSERT_NEAR(Angle(), -WallMaxTilt(1.0, 0.2, 3.0, 25, 70), 1e-6);
  wall->SetZoomScale(0.2, 0);
  EXPECT_DOUBLE_EQ(Angle(), -25.0);
  EXPECT_GE(p->GetTiltTarget(), -25.0);
}

TEST_F(WallFixture, NavigationAcrossGroups) {
  Build();
  groups.Add(7, 1);
  groups.Add(0, 1);
  groups.Add(2, 1);
  Data();
  const struct {
    uint32_t dir;
    MultiTemplateGridIndex from, want;
  } rows[] = {
      {3, {0, 6}, {2, 0}}, {1, {2, 0}, {0, 6}}, {3, {2, 1}, {2, 1}}, {1, {0, 0}, {0, 0}},
      {2, {0, 4}, {2, 1}}, {2, {0, 0}, {0, 3}}, {0, {2, 1}, {0, 4}}, {0, {0, 1}, {0, 1}},
      {2, {0, 5}, {0, 5}}, {0, {-1, -1}, {0, 0}}, {7, {0, 1}, {-1, -1}},
  };
  for (const auto &row : rows) {
    MultiTemplateGridIndex got = wall->NavigateItemIndex(row.dir, row.from);
    EXPECT_TRUE(Same(got, row.want)) << row.dir << " from " << row.from.group << "," << row.from.item << " gave "
                                     << got.group << "," << got.item;
  }
}

TEST_F(WallFixture, EqualZoomLimitsGiveAFiniteTilt) {
  Build("MinZoomScale=\"1\" MaxZoomScale=\"1\"");
  EXPECT_DOUBLE_EQ(P()->GetMaxRotateAngle(), 70.0);
}

TEST_F(WallFixture, ZoomLimitsTheWrongWayRoundAreRefused) {
  Build("MinZoomScale=\"4\" MaxZoomScale=\"2\"");
  EXPECT_DOUBLE_EQ(wall->GetMinZoomScale(), 0.2);
  EXPECT_DOUBLE_EQ(wall->GetMaxZoomScale(), 3.0);
}

TEST_F(WallFixture, DestroyedMidAnimationLeavesNoTimer) {
  Build();
  groups.Add(100, 20);
  Data();
  Qui3DWallContentPresenter *p = P();
  p->DoScroll(1, 2000);
  wall->SetZoomScale(2.0, 1);
  clock->TickBy();
  clock->TickBy();
  ASSERT_TRUE(p->IsScrollRunning() && p->IsTiltRunning() && p->IsZoomRunning());
  EXPECT_EQ(stage->app->GetTimerCount(), 3u);
  wall->RetainSetDataArray(nullptr);
  wall->RetainSetDataItemDelegate(nullptr);
  Element *root = stage->Root();
  ASSERT_NE(root, nullptr);
  wall->AddRef();
  root->RemoveChild(wall);
  wall->Destroy();
  wall = nullptr;
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  clock->RunFor(0.1);
}

}  // namespace wall_test
