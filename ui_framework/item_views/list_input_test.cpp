// The list control's input and motion under the fake clock: the Shift and Command click rules
// with the anchor, the pending click, double clicks, the wheel, the keys, the animated vertical
// scroll and its rebound against a transcription of their motion law, the emphasis of the focus
// line, the drag of selected lines and head drags through the desktop drag session, and the
// timers removed with the list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "list_test_fixture.h"
#include "quindle/Application.h"
#include "quindle/QuindleView.h"
#include "quindle/SystemDragDrop.h"

using namespace PubQuindle;
using list_test::List;

namespace {

std::vector<long> SelectedLines(const List &f) {
  std::vector<long> out;
  for (long l = 0; l < f.presenter->GetRowCountNum(); ++l)
    if (f.list->IsSelectedLineItem(l)) out.push_back(l);
  return out;
}

const char kThree[] = R"(ColCount="3" ItemTemplateWidth="80")";

TEST(ListInput, ClickShiftAndCommandRules) {
  List f(60, kThree);
  f.Click(5);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5}));
  EXPECT_EQ(f.presenter->GetAnchorLine(), 5);
  // Shift from anchor 5 to line 2: lines 2 to 5, the pressed line last so it is the focus.
  f.Click(2, kModShift);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{2, 3, 4, 5}));
  EXPECT_EQ(f.list->GetFocusLineIndex(), 2);
  EXPECT_EQ(f.presenter->GetAnchorLine(), 5);
  f.Click(7, kModShift);  // again from the anchor: the earlier range goes
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5, 6, 7}));
  EXPECT_EQ(f.list->GetFocusLineIndex(), 7);
  // Command on a selected line unselects it, on another adds it; both move the anchor.
  f.Click(6, kModCommand);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5, 7}));
  EXPECT_EQ(f.presenter->GetAnchorLine(), 6);
  f.Click(9, kModCommand);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5, 7, 9}));
  EXPECT_EQ(f.list->GetFocusLineIndex(), 9);
  EXPECT_EQ(f.presenter->GetAnchorLine(), 9);
  // LineClicked for every release.
  EXPECT_EQ(f.events.Of(kEventLCLineClicked), (std::vector<long>{5, 2, 7, 6, 9}));
  // Without multi select the modifiers are plain clicks.
  f.list->SetEnableMultiSelect(false);
  f.Click(3, kModShift);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{3}));
  f.Click(4, kModCommand);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{4}));
}

TEST(ListInput, PressOnAMultipleSelectionWaitsForTheRelease) {
  List f(60, kThree);
  f.Click(2);
  f.Click(5, kModShift);
  f.Press(3);
  EXPECT_TRUE(f.presenter->HasPendingClick());
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{2, 3, 4, 5}));
  f.Release(3);
  EXPECT_FALSE(f.presenter->HasPendingClick());
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{3}));
  EXPECT_EQ(f.list->GetFocusLineIndex(), 3);
  // A press on an unselected line selects it at once.
  f.Click(2, kModShift);
  f.Press(0);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{0}));
  f.Release(0);
}

TEST(ListInput, DoubleClickReportsTheCell) {
  List f(60, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")");
  DPOINT p = f.LinePoint(2, 120);
  TouchEventArgs args(0x2001B, f.presenter, p, static_cast<uint32_t>(-1), 0);
  f.presenter->OnDoubleClicked(&args);
  EXPECT_TRUE(args.GetHandled());
  EXPECT_EQ(f.events.Of(kEventLCItemTemplateDblClicked), (std::vector<long>{7}));
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{2}));
  TouchEventArgs right(0x2001B, f.presenter, f.LinePoint(2, 300), static_cast<uint32_t>(-1), 0);
  f.presenter->OnDoubleClicked(&right);
  EXPECT_EQ(f.events.Of(kEventLCItemTemplateDblClicked).size(), 1u);
}

TEST(ListInput, WheelMovesByNotchesAndClamps) {
  // 1000 cells, 334 lines... 333 whole lines of 20 in a 100-high area: maximum 6560.
  List f(1000, kThree);
  double m = f.presenter->GetMaxVScrollValue();
  EXPECT_EQ(m, 333 * 20 - 100);
  f.Wheel(kWheelNotch);  // up at the top: nothing
  EXPECT_EQ(f.list->GetVScrollPosition(), 0);
  f.Wheel(-kWheelNotch);
  EXPECT_EQ(f.list->GetVScrollPosition(), 30);
  f.Wheel(-2 * kWheelNotch);
  EXPECT_EQ(f.list->GetVScrollPosition(), 90);
  f.Wheel(-kWheelNotch / 2);  // a smooth half notch
  EXPECT_EQ(f.list->GetVScrollPosition(), 105);
  f.Wheel(4 * kWheelNotch);
  EXPECT_EQ(f.list->GetVScrollPosition(), 0);
  // 40 pixels down at 10 with a maximum of 30 stop at 30.
  List g(40, R"(ColCount="4" ItemTemplateWidth="80")");
  g.list->SetItemHeight(13);
  g.stage.Settle();
  EXPECT_EQ(g.presenter->GetMaxVScrollValue(), 30);
  g.list->VScrollTo(10);
  g.Wheel(-kWheelNotch * 40 / 30);
  EXPECT_EQ(g.list->GetVScrollPosition(), 30);
  g.events.Clear();
  g.Wheel(-kWheelNotch);  // at the maximum: nothing
  EXPECT_TRUE(g.events.values.empty());
}

// The motion law written out: distance after t seconds of a move by d.
double Moved(double d, double t) {
  double D = std::fabs(std::trunc(d));
  double T = std::min(0.6, D / 1000 + 0.2);
  double a = -2 * D / (T * T);
  double v = std::fabs(std::trunc(a * T));
  double tc = std::min(t, T);
  return (d > 0 ? 1 : -1) * (v * tc + a * tc * tc / 2);
}

TEST(ListMotion, AnimatedScrollFollowsItsLaw) {
  List f(1000, kThree);
  f.list->VScrollTo(1000);
  f.presenter->AnimationVScrollBy(300);
  EXPECT_TRUE(f.presenter->IsVScrollAnimating());
  double start = f.clock.Now();
  f.clock.Tick(start + 0.25);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), 1000 + 225);
  f.clock.Tick(start + 0.4);
  EXPECT_NEAR(f.list->GetVScrollPosition(), 1000 + Moved(300, 0.4), 1e-9);
  f.clock.Tick(start + 0.5 + 1e-6);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), 1300);
  EXPECT_FALSE(f.presenter->IsVScrollAnimating());
  struct Case {
    double d, duration;
  };
  for (const Case &k : {Case{1000, 0.6}, Case{2500, 0.6}, Case{-450, 0.65}, Case{0, 0.2}, Case{120.7, 0.32}}) {
    SCOPED_TRACE(k.d);
    f.list->VScrollTo(3000);
    f.presenter->AnimationVScrollBy(k.d);
    double s = f.clock.Now();
    for (double t = 0.05; t < k.duration - 1e-9; t += 0.05) {
      f.clock.Tick(s + t);
      EXPECT_NEAR(f.list->GetVScrollPosition(), 3000 + Moved(k.d, t), 1e-9) << t;
    }
    f.clock.Tick(s + std::min(0.6, std::fabs(std::trunc(k.d)) / 1000 + 0.2) + 1e-6);
    EXPECT_FALSE(f.presenter->IsVScrollAnimating());
    // It ends at the whole distance, though the whole-pixel speed would stop a little short.
    EXPECT_NEAR(f.list->GetVScrollPosition(), 3000 + (k.d < 0 ? -1 : 1) * std::fabs(std::trunc(k.d)), 1e-9);
    EXPECT_NEAR(Moved(k.d, 1), (k.d < 0 ? -1 : 1) * std::fabs(std::trunc(k.d)), 1.0);
  }
}

TEST(ListMotion, ReboundReturnsIntoRange) {
  List f(1000, kThree);
  double m = f.presenter->GetMaxVScrollValue();
  f.list->_VScrollTo(m + 200, 0);  // over-scrolled past the end
  EXPECT_TRUE(f.presenter->ReboundVScrollAnimation(0));
  double s = f.clock.Now();
  // 200 over: T = 0.5, a = -1600, v = -800.
  f.clock.Tick(s + 0.25);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), m + 200 - (800 * 0.25 - 1600 * 0.0625 / 2));
  f.clock.Tick(s + 0.5 + 1e-6);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), m);
  EXPECT_FALSE(f.presenter->IsVScrollAnimating());
  // 50 before the start: T = 0.35 and the whole-pixel speed 285 end 0.25 short of 0; what is
  // left under a pixel snaps into range, and the motion stops instead of rebounding forever.
  f.list->_VScrollTo(-50, 0);
  EXPECT_TRUE(f.presenter->ReboundVScrollAnimation(0));
  s = f.clock.Now();
  f.clock.Tick(s + 0.2);
  EXPECT_NEAR(f.list->GetVScrollPosition(), -50 + (285 * 0.2 - 100 / 0.1225 * 0.04 / 2), 1e-9);
  f.clock.Tick(s + 0.35 + 1e-6);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), 0);
  EXPECT_FALSE(f.presenter->IsVScrollAnimating());
  f.clock.RunFor(1.0);
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), 0);
  EXPECT_FALSE(f.presenter->ReboundVScrollAnimation(0));  // in range: nothing
  // Under a pixel out: no motion of 0 that would rebound again forever; it snaps into range.
  f.list->_VScrollTo(-0.4, 0);
  EXPECT_FALSE(f.presenter->ReboundVScrollAnimation(0));
  EXPECT_DOUBLE_EQ(f.list->GetVScrollPosition(), 0);
  EXPECT_FALSE(f.presenter->IsVScrollAnimating());
}

TEST(ListInput, KeysMoveTheFocusLine) {
  List f(300, kThree);  // 100 lines, 5 to a page
  f.Key(125);           // Down without a focus line: line 0
  EXPECT_EQ(f.list->GetFocusLineIndex(), 0);
  // Page Down: the exclusive selection of the target line brings it into view at once, which
  // stops the key's animation.
  f.Key(121);
  EXPECT_EQ(f.list->GetFocusLineIndex(), 5);
  EXPECT_FALSE(f.presenter->IsVScrollAnimating());
  EXPECT_EQ(f.list->GetVScrollPosition(), 6 * 20 - 100);
  // Shift extends without that selection: the move to line 7 is animated.
  f.Key(125, kModShift);
  f.Key(125, kModShift);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5, 6, 7}));
  EXPECT_TRUE(f.presenter->IsVScrollAnimating());
  f.clock.RunFor(1.0);
  EXPECT_EQ(f.list->GetVScrollPosition(), 8 * 20 - 100);
  f.Key(126, kModShift);  // back up: line 7 leaves the range
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5, 6}));
  EXPECT_EQ(f.list->GetFocusLineIndex(), 6);
  f.Key(119);  // End
  EXPECT_EQ(f.list->GetFocusLineIndex(), 99);
  f.clock.RunFor(1.0);
  EXPECT_EQ(f.list->GetVScrollPosition(), f.presenter->GetMaxVScrollValue());
  f.Key(125);  // on the last line: nothing
  EXPECT_EQ(f.list->GetFocusLineIndex(), 99);
  f.Key(116);  // Page Up
  EXPECT_EQ(f.list->GetFocusLineIndex(), 94);
  f.Key(115);  // Home
  EXPECT_EQ(f.list->GetFocusLineIndex(), 0);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{0}));
  f.clock.RunFor(1.0);
  EXPECT_EQ(f.list->GetVScrollPosition(), 0);
}

TEST(ListInput, SideKeysScrollBySmallChange) {
  List f(60, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")", 200);
  double m = f.presenter->GetMaxHScrollValue();
  EXPECT_EQ(m, 242 - 188);
  f.Key(123);  // at 0: nothing
  EXPECT_EQ(f.list->GetHScrollPosition(), 0);
  f.Key(124);
  EXPECT_EQ(f.list->GetHScrollPosition(), 16);
  for (int i = 0; i < 5; ++i) f.Key(124);
  EXPECT_EQ(f.list->GetHScrollPosition(), m);
  f.Key(123);
  EXPECT_EQ(f.list->GetHScrollPosition(), m - 16);
}

TEST(ListMotion, EmphasisOfTheFocusLine) {
  ITEM_TRANSFORM_INFO info;
  info.SetTime(10.0, 1.0, 1.0, 1.0);
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.value, 0);
  info.SetTime(10.008, 1.0, 1.0, 1.0);
  EXPECT_NEAR(info.value, 1 - std::pow(2.0, -0.048), 1e-12);
  EXPECT_NEAR(info.value, 0.0327, 5e-5);

  List f(300, R"(ColCount="3" ItemTemplateWidth="80" ItemTramsform="True" ItemTramsformScaleMax="0.5")");
  f.list->SetFocusLineIndex(1, 1);
  EXPECT_TRUE(f.presenter->IsItemTransformTimerOn());
  f.clock.TickBy();
  f.clock.TickBy();
  EXPECT_NEAR(f.presenter->LineEmphasis(1), 1 - std::pow(2.0, -0.048), 1e-9);
  f.stage.Settle();
  // Lines below move down by the emphasis; the line itself grows.
  DRect r2, r1;
  f.presenter->CalcTemplateRect(6, &r2);
  f.presenter->CalcTemplateRect(3, &r1);
  double e = f.presenter->LineEmphasis(1) * 20;
  EXPECT_NEAR(r2.top - f.presenter->GetActualY(), 40 + e, 1e-9);
  EXPECT_NEAR(r1.top - f.presenter->GetActualY(), 20, 1e-9);  // its own emphasis grows it downwards only
  EXPECT_NEAR(r1.bottom - r1.top, 20 + e, 1e-9);
  f.clock.RunFor(1.0);
  EXPECT_DOUBLE_EQ(f.presenter->LineEmphasis(1), 0.5);
  EXPECT_FALSE(f.events.Of(kEventLCItemTransformMax).empty());
  EXPECT_EQ(f.events.Of(kEventLCItemTransformMax).back(), 1);
  EXPECT_FALSE(f.presenter->IsItemTransformTimerOn());
  // The focus moves on: line 1 shrinks back, line 3 grows.
  f.list->SetFocusLineIndex(3, 1);
  f.clock.RunFor(1.5);
  EXPECT_DOUBLE_EQ(f.presenter->LineEmphasis(1), 0);
  EXPECT_DOUBLE_EQ(f.presenter->LineEmphasis(3), 0.5);
  EXPECT_EQ(f.presenter->GetMaxVScrollValue(), 100 * 20 - 100 + 0.5 * 20);
  // With emphasis, positions map to lines through the taller line: line 3 spans 3 to 4.5 rows.
  EXPECT_EQ(f.presenter->GetRowIndexByPositionScale(4.2), 3);
  EXPECT_EQ(f.presenter->GetRowIndexByPositionScale(4.6), 4);
}

// Names the program window as drag image and counts the configuration events.
class DragConfig : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *config = dynamic_cast<SystemDragDropOutConfigEventArgs *>(args);
    if (!config) return;
    ++count;
    session = config->GetSession();
    if (window) config->SetDragImageWindow(window);
  }
  int count = 0;
  SystemDragDropAndClipBoardSession *session = nullptr;
  PubQuindle::Window *window = nullptr;
};

TEST(ListDrag, SelectedLinesDragOutThroughTheSession) {
  List f(60, kThree);
  DragConfig config;
  config.window = f.list->GetWindow();
  ASSERT_NE(config.window, nullptr);
  f.list->AddEventHandler(kSysDDEventOutConfig, &config, QuiHandler(&DragConfig::On));
  // A press on an unselected line selects it; the first move drags it out.
  f.Press(4);
  f.Touch(&Element::OnTouchMove, f.presenter, f.LinePoint(4, 40), 0x20002);
  EXPECT_EQ(config.count, 1);
  SystemDragDropAndClipBoardSession *drag = f.presenter->GetLineDrag();
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(config.session, drag);
  EXPECT_EQ(drag->PeekSourceElement(), f.presenter);
  EXPECT_EQ(drag->PeekDragImageWindow(), config.window);
  EXPECT_TRUE(drag->IsWaitingForWindow());
  EXPECT_EQ(config.window->GetHandlerCount(kSysDDEventWindowEndRender), 1u);
  EXPECT_FALSE(SystemDragDropAndClipBoardSession::IsDoDragDropProcessing());
  // Further moves start nothing new.
  f.Touch(&Element::OnTouchMove, f.presenter, f.LinePoint(6, 40), 0x20002);
  EXPECT_EQ(config.count, 1);
  f.Release(4);
  // The session is gone with the reference it took for the window (the leak check sees it).
  EXPECT_EQ(f.presenter->GetLineDrag(), nullptr);
  EXPECT_EQ(config.window->GetHandlerCount(kSysDDEventWindowEndRender), 0u);
  // A press on a multiple selection with a drag keeps the release's single selection rule.
  f.Click(2);
  f.Click(3, kModShift);
  f.Press(2);
  f.Touch(&Element::OnTouchMove, f.presenter, f.LinePoint(2, 40), 0x20002);
  EXPECT_EQ(config.count, 2);
  f.Release(2);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{2}));
  // Nothing selected under the press: no drag.
  f.list->UnSelectAllItem();
  f.Press(5, kModCommand);  // Command on a line adds it...
  f.Release(5);
  f.Press(5, kModCommand);  // ...and again removes it
  f.Touch(&Element::OnTouchMove, f.presenter, f.LinePoint(5, 40), 0x20002);
  EXPECT_EQ(config.count, 2);
  f.Release(5);
  f.list->RemoveEventHandler(kSysDDEventOutConfig, &config, QuiHandler(&DragConfig::On));
}

// Lets every head drag start.
class HeadDrag : public Object {
 public:
  void On(Object *, EventArgs *args) {
    if (auto *d = dynamic_cast<HeadItemDragEventArgs *>(args)) {
      kinds.push_back(d->GetType());
      columns.push_back(d->GetSourceIndex());
      d->SetEnableDrag(allow);
    }
  }
  bool allow = false;
  std::vector<uint32_t> kinds;
  std::vector<long> columns;
};

TEST(ListDrag, HeadDragNeedsAHandlerAndNamesTheHead) {
  List f(60, kThree);
  HeadDrag handler;
  f.list->AddEventHandler(kEventLCHeadItemDrag, &handler, QuiHandler(&HeadDrag::On));
  ListCtrlItem *head = f.head->FindHeadTemplateItemByHeadIndex(2);
  ASSERT_NE(head, nullptr);
  DPOINT p{head->element->GetActualX() + 10, head->element->GetActualY() + 10};
  auto route = [&](uint32_t code) {
    TouchEventArgs args(code, head->element, p, static_cast<uint32_t>(-1), 0);
    head->element->RouteEvent(&args);
  };
  route(0x20000);
  EXPECT_EQ(f.events.Of(kEventLCHeadItemPressed), (std::vector<long>{1}));
  route(0x20002);
  EXPECT_EQ(handler.kinds, (std::vector<uint32_t>{0}));
  EXPECT_EQ(handler.columns, (std::vector<long>{1}));
  EXPECT_EQ(f.head->GetHeadDrag(), nullptr);  // not enabled
  handler.allow = true;
  route(0x20002);
  ASSERT_NE(f.head->GetHeadDrag(), nullptr);
  EXPECT_EQ(f.head->GetHeadDrag()->PeekDragImageElement(), head->element);
  route(0x20002);  // while the drag exists no new one is offered
  EXPECT_EQ(handler.kinds.size(), 2u);
  route(0x20001);
  EXPECT_EQ(f.head->GetHeadDrag(), nullptr);
  f.list->RemoveEventHandler(kEventLCHeadItemDrag, &handler, QuiHandler(&HeadDrag::On));
}

TEST(ListMotion, TimersGoWithTheList) {
  Application *app = GetAppSingleton();
  ASSERT_NE(app, nullptr);
  size_t before = app->GetTimerCount();
  {
    List f(300, R"(ColCount="3" ItemTemplateWidth="80" ItemTramsform="True")");
    f.list->SetFocusLineIndex(2, 1);
    f.presenter->AnimationVScrollBy(500);
    EXPECT_EQ(app->GetTimerCount(), before + 2);
    f.clock.TickBy();
    f.stage.SetRoot(nullptr);  // the tree goes down mid-motion
    EXPECT_EQ(app->GetTimerCount(), before);
    f.clock.RunFor(0.1);
  }
  EXPECT_EQ(app->GetTimerCount(), before);
}

}  // namespace

namespace {

TEST(ListMotion, AFocusLineComingIntoViewIsAtFullHeight) {
  List f(300, R"(ColCount="3" ItemTemplateWidth="80" ItemTramsform="True")");
  f.list->SetFocusLineIndex(30, 1);  // far below: scrolled to at once, realised at the next pass
  EXPECT_TRUE(f.presenter->GetLine(30).empty());
  f.events.Clear();
  f.stage.Settle();
  ASSERT_FALSE(f.presenter->GetLine(30).empty());
  EXPECT_DOUBLE_EQ(f.presenter->LineEmphasis(30), 1.0);
  EXPECT_TRUE(f.presenter->GetLine(30).front()->transform.at_max);
  std::vector<long> max = f.events.Of(kEventLCItemTransformMax);
  ASSERT_FALSE(max.empty());
  EXPECT_EQ(max.front(), 30);
}

}  // namespace

namespace {

TEST(ListInput, PressesRightOfTheColumnsAndSingleColumns) {
  // Widths 100, 50 and 80 with grips: the heads end at 242; a press there still counts.
  List f(60, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")");
  f.Click(3);
  PubQuindle::Window::SetCurrentModifiers(0);
  f.Touch(&Element::OnTouchDown, f.presenter, f.LinePoint(5, 243), 0x20000);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{3}));
  f.Touch(&Element::OnTouchDown, f.presenter, f.LinePoint(5, 242), 0x20000);
  EXPECT_EQ(SelectedLines(f), (std::vector<long>{5}));
  List one(10, R"(ColCount="1" ItemTemplateWidth="80")");
  one.Click(4);
  EXPECT_EQ(SelectedLines(one), (std::vector<long>{4}));
  EXPECT_EQ(one.list->GetFocusLineIndex(), 4);
}

}  // namespace
