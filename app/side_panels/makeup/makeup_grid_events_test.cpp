// The grid adapters against the real template grids of the layout: the selection events the
// grid raises (0xd0000 selected, 0xd0001 unselected, 0xd0009 and 0xd000a around a selection of
// its own), the notify flag they carry to the items, the items' looks, and a click by pointer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "makeup_test_support.h"
#include "quindle/Button.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"

namespace {

using makeup_test::MakeupFixture;

// Records the grid's selection events by code and index.
class GridEventsLog : public PubQuindle::Object {
 public:
  // Events whose arguments are not TemplateItemEventArgs are logged with index -1, which is how
  // the begin and end pair shows up in the expected lists.
  void On(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    const auto *t = dynamic_cast<PubQuindle::TemplateItemEventArgs *>(args);
    events.push_back({args->GetEvtCode(), t ? t->GetTemplateIndex() : -1});
  }
  std::vector<std::pair<uint32_t, long>> events;
};

// Opens the features tab with reset parameters and attaches the log to the contact lens grid. The
// tab must be selected before the panel is looked up, and the handlers go on last, so the
// selection made while the section opens is not in the log. If the grid is not found, `grid` and
// `adapter` stay null and the tests that need them stop at their first assertion.
struct GridEventsFixture {
  GridEventsFixture() {
    if (!f.ok) return;
    EffectParams e;
    ResetEffectParams(&e);
    f.Enter(e, 0);
    f.mgr->SetTabChecks(1);
    f.mgr->SelectTab(1);
    contacts = dynamic_cast<CEyeColoredContactsPanel *>(f.Panel(kPanelContacts));
    contacts->ClickHeader(true);  // the section opens: its grid is laid out
    f.stage.Settle();
    grid = dynamic_cast<PubQuindle::TemplateGrid *>(f.stage.Find("tgd_CCFacebin"));
    if (!grid) return;
    for (uint32_t code : {PubQuindle::kEventTemplateSelected, PubQuindle::kEventTemplateUnselected,
                          PubQuindle::kEventTemplateSelectBegin, PubQuindle::kEventTemplateSelectEnd})
      grid->AddEventHandler(code, &log, PubQuindle::QuiHandler(&GridEventsLog::On));
    adapter = contacts->TemplateGrid(0)->adapter.get();
  }
  // Members are destroyed in reverse order, so `log` dies before `f`, which keeps the stage with
  // the grid. The handlers must therefore come off here, while both still exist.
  ~GridEventsFixture() {
    if (grid)
      for (uint32_t code : {PubQuindle::kEventTemplateSelected, PubQuindle::kEventTemplateUnselected,
                            PubQuindle::kEventTemplateSelectBegin, PubQuindle::kEventTemplateSelectEnd})
        grid->RemoveEventHandler(code, &log, PubQuindle::QuiHandler(&GridEventsLog::On));
  }
  // A press and release at the centre of item i, as the window routes them to the presenter.
  void Click(long i) {
    // An ASSERT in a helper returns only from the helper, so a missing presenter marks the test
    // failed but the caller runs on.
    PubQuindle::TGContentPresenter *presenter = grid->GetPresenter();
    ASSERT_TRUE(presenter);
    PubQuindle::DRect r{0, 0, 0, 0};
    presenter->CalcTemplateRect(i, r);
    const PubQuindle::DPOINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The clock moves forward with each event: the first click presses at 1010 and releases at
    // 1060, the next one presses at 1070.
    PubQuindle::TouchEventArgs down(0x20000, presenter, at, static_cast<uint32_t>(-1), time += 10);
    presenter->OnTouchDown(&down);
    PubQuindle::TouchEventArgs up(0x20001, presenter, at, static_cast<uint32_t>(-1), time += 50);
    presenter->OnTouchUp(&up);
  }
  MakeupFixture f;
  CEyeColoredContactsPanel *contacts = nullptr;
  PubQuindle::TemplateGrid *grid = nullptr;
  CEffectParamTemplateGrid *adapter = nullptr;
  GridEventsLog log;
  double time = 1000;
};

using Events = std::vector<std::pair<uint32_t, long>>;

// Covers both values of the notify flag on SelectItem: false changes the grid and the looks only,
// true also reaches the panel, which submits an edit.
TEST(MakeupGridEvents, SelectionsByTheProgramCarryNoNotification) {
  GridEventsFixture g;
  ASSERT_TRUE(g.grid && g.adapter);
  ASSERT_EQ(g.adapter->GetCount(), 2);
  EXPECT_EQ(g.adapter->GetSelectedItem(), 0);  // the refresh chose the first template
  g.adapter->SelectItem(1, false);
  // The old item is unselected before the new one is selected, and no begin or end event surrounds
  // a selection made through the adapter.
  EXPECT_EQ(g.log.events, (Events{{0xd0001, 0}, {0xd0000, 1}}));
  EXPECT_TRUE(g.f.host.submitted.empty());
  EXPECT_TRUE(g.grid->IsSelectedItem(1));
  EXPECT_FALSE(g.grid->IsSelectedItem(0));
  // The looks follow: only the selected item shows "Item_Select".
  auto *item0 = dynamic_cast<CFeatureGridItem *>(g.adapter->GetItem(0));
  // The items are checked through their parts because the adapter, not the log, has to keep them
  // in step with the grid.
  auto *item1 = dynamic_cast<CFeatureGridItem *>(g.adapter->GetItem(1));
  ASSERT_TRUE(item0->Part("Item_Select") && item1->Part("Item_Select"));
  EXPECT_FALSE(item0->Part("Item_Select")->GetVisible());
  EXPECT_TRUE(item0->Part("Item_Norm")->GetVisible());
  EXPECT_TRUE(item1->Part("Item_Select")->GetVisible());
  EXPECT_FALSE(item1->Part("Item_Norm")->GetVisible());
  for (auto *item : {item0, item1}) EXPECT_FALSE(item->Part("Item_Roll")->GetVisible());
  // Asked with notification, the owner hears of it.
  g.log.events.clear();
  g.adapter->SelectItem(0, true);
  EXPECT_EQ(g.log.events, (Events{{0xd0001, 1}, {0xd0000, 0}}));
  // One submission in total proves that the earlier silent selection of item 1 left nothing behind
  // to be sent later.
  ASSERT_EQ(g.f.host.submitted.size(), 1u);
  EXPECT_STREQ(g.f.host.submitted[0].ContactLens.Template, "lens_hazel");
}

TEST(MakeupGridEvents, AClickOnTheGridNotifiesWithinItsOwnSelection) {
  GridEventsFixture g;
  ASSERT_TRUE(g.grid && g.adapter);
  g.Click(1);
  // A pointer click brackets the same unselect and select pair with 0xd0009 and 0xd000a. Between
  // those two the adapter treats the change as the user's and notifies, though nobody passed it a
  // flag.
  EXPECT_EQ(g.log.events, (Events{{0xd0009, -1}, {0xd0001, 0}, {0xd0000, 1}, {0xd000a, -1}}));
  ASSERT_EQ(g.f.host.submitted.size(), 1u);
  EXPECT_STREQ(g.f.host.submitted[0].ContactLens.Template, "lens_ocean");
  // Choosing a template also switches the effect on, as its section's switch shows.
  EXPECT_TRUE(g.contacts->SwitchChecked());
  // After the grid's own selection ended the flag is back off.
  g.adapter->SelectItem(0, false);
  // Still the one submission from the click. The grid now shows item 0 while the parameters keep
  // "lens_ocean", and the refresh below relies on that mismatch.
  EXPECT_EQ(g.f.host.submitted.size(), 1u);
  // A refresh (a suppressed selection by name) submits nothing.
  g.log.events.clear();
  // The stored name is "lens_ocean", so the refresh moves the selection from item 0 back to item
  // 1, giving the two events expected next.
  g.contacts->RefreshFromParams();
  EXPECT_EQ(g.log.events, (Events{{0xd0001, 0}, {0xd0000, 1}}));
  EXPECT_EQ(g.f.host.submitted.size(), 1u);
}

// Follows a colour from the parameters to the swatch and the grid items, then back again from a
// click on an item's check box to the parameters.
TEST(MakeupGridEvents, ColourItemsShowTheirColourAndCheck) {
  GridEventsFixture g;
  ASSERT_TRUE(g.f.ok);
  auto *iris = dynamic_cast<CEyeIrisColorPanel *>(g.f.Panel(kPanelIris));
  iris->ClickHeader(true);
  // Part() finds an item's elements only once the grid has built them, so the opened section is
  // laid out before the items are inspected.
  g.f.stage.Settle();
  CEffectParamTemplateGrid *colors = iris->color_grid_.get();
  ASSERT_TRUE(colors && colors->GetCount() > 1);
  // The swatch of the position shows the current colour, the default one here.
  EXPECT_EQ(g.f.stage.Find("Pan_ECColor")->GetBkColor(), DrawColor(iris->GetDefaultColor()));
  auto *first = dynamic_cast<CColorGridItem *>(colors->GetItem(0));
  ASSERT_TRUE(first->Part("Pan_FColor")) << "the grid built the item's elements";
  EXPECT_EQ(first->Part("Pan_FColor")->GetBkColor(), DrawColor(first->GetColor()));
  auto *box = dynamic_cast<PubQuindle::CheckBox *>(first->Part("Chk_ColorPan"));
  ASSERT_TRUE(box);
  // Item 0 need not be the default colour, so its check is compared with the selection instead of
  // being expected on.
  EXPECT_EQ(box->IsChecked() != 0, colors->GetSelectedItem() == 0);
  EXPECT_FALSE(first->Part("Txt_Num")->GetVisible());
  // A click on another colour's check box selects it with notification: the iris goes on.
  auto *second = dynamic_cast<CColorGridItem *>(colors->GetItem(1));
  auto *second_box = dynamic_cast<PubQuindle::CheckBox *>(second->Part("Chk_ColorPan"));
  ASSERT_TRUE(second_box);
  PubQuindle::EventArgs click(PubQuindle::kEventClicked, second_box);
  // The event is routed from the check box itself, so the test covers the item's own handler
  // without going through pointer positions.
  second_box->RouteEvent(&click);
  EXPECT_EQ(colors->GetSelectedItem(), 1);
  EXPECT_TRUE(second_box->IsChecked());
  EXPECT_EQ(g.f.Current()->Iris.Color, second->GetColor());
  EXPECT_TRUE(g.f.Current()->Iris.Enable);
}

// The grid of position 0 labels its selected colour "1", so positions are counted from 1 on
// screen.
TEST(MakeupGridEvents, PositionItemsNumberTheirPositionOnTheirColour) {
  GridEventsFixture g;
  ASSERT_TRUE(g.f.ok);
  auto *shadow = dynamic_cast<CEyeEyeShadowSubPanel *>(g.f.Panel(kPanelEyeShadow));
  shadow->ClickHeader(true);
  g.f.stage.Settle();
  CColorPosTemplateGrid *pos = shadow->position_grids_[0].get();
  ASSERT_GT(pos->GetCount(), 0);
  auto *item = dynamic_cast<CColorPosGridItem *>(pos->GetItem(pos->GetSelectedItem()));
  ASSERT_TRUE(item && item->Part("Txt_Num"));
  auto *number = dynamic_cast<PubQuindle::TextBlock *>(item->Part("Txt_Num"));
  EXPECT_TRUE(number->GetVisible());
  char text[8] = {};
  // The buffer starts zeroed, so the comparison reads an empty string if no text is written.
  number->GetText(text, sizeof(text));
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(number->GetFGColor(), NumberTextColor(item->GetColor()));
}

// Needs only the two arrow elements, no template grid. The left arrow is off at the start and the
// right one at the maximum; 0.000001 still counts as the start, so a rounding remainder does not
// enable the left arrow.
TEST(MakeupGridEvents, ArrowsAtTheEndsOfAScrolledGrid) {
  PubQuindle::Element *arrows = nullptr;
  quindle_harness::Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="Root"><Panel id="Grid"><Panel id="polarul"/><Panel id="polardr"/></Panel></Panel>)"));
  arrows = stage.Find("Grid");
  CEffectParamTemplateGrid adapter(arrows);
  adapter.Init();
  const struct {
    double position, max;
    bool left, right;
  } cases[] = {{0, 100, false, true}, {0.000001, 100, false, true}, {50, 100, true, true}, {100, 100, true, false}};
  for (const auto &c : cases) {
    adapter.OnScrollPosition(c.position, c.max);
    EXPECT_EQ(adapter.LeftArrowEnabled(), c.left) << c.position;
    EXPECT_EQ(adapter.RightArrowEnabled(), c.right) << c.position;
    EXPECT_EQ(stage.Find("polarul")->GetEnable() != 0, c.left) << c.position;
    EXPECT_EQ(stage.Find("polardr")->GetEnable() != 0, c.right) << c.position;
  }
}

}  // namespace

namespace {

// Hears the colours its items report.
class GridEventsOwner : public CEffectPanelBase {
 public:
  // The owner has neither manager nor root, so what reaches it can be seen only in `heard`.
  GridEventsOwner() : CEffectPanelBase(nullptr, nullptr, 0) {}
  void OnColorSelected(uint32_t color) override { heard.push_back(color); }
  bool IsEffectOn() const override { return on; }
  std::vector<uint32_t> heard;
  bool on = false;
};

// With a plain panel there are no grid events to follow, so the adapter itself has to move the
// selection and report it to the items.
TEST(MakeupGridEvents, AdapterWithoutATemplateGridSelectsItsItems) {
  quindle_harness::Stage stage(100, 100);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="Root"><Panel id="Plain"/></Panel>)"));
  auto *owner = new GridEventsOwner();
  CEffectParamTemplateGrid adapter(stage.Find("Plain"));
  adapter.Init();
  std::vector<std::unique_ptr<CFeatureGridItemBase>> items;
  for (uint32_t c : {0x10u, 0x20u, 0x30u}) items.push_back(std::make_unique<CColorGridItem>(owner, c, &adapter));
  // Item 1 is selected as part of filling the grid, and that initial choice is not reported to the
  // owner.
  adapter.SetDataArray(std::move(items), 1);
  EXPECT_EQ(adapter.GetSelectedItem(), 1);
  EXPECT_TRUE(adapter.GetItem(1)->IsSelected());
  EXPECT_TRUE(owner->heard.empty());
  adapter.SelectItem(2, true);
  EXPECT_FALSE(adapter.GetItem(1)->IsSelected());
  EXPECT_TRUE(adapter.GetItem(2)->IsSelected());
  EXPECT_EQ(owner->heard, std::vector<uint32_t>{0x30});
  // The selected colour clicked again: heard only while the effect is off.
  adapter.ClickItem(2);
  // The selection does not change here, yet the colour is reported again, which lets a click on
  // the selected colour turn a switched-off effect on.
  EXPECT_EQ(owner->heard, (std::vector<uint32_t>{0x30, 0x30}));
  owner->on = true;
  adapter.ClickItem(2);
  // With the effect on the same click is silent, so the count stays at 2.
  EXPECT_EQ(owner->heard.size(), 2u);
  adapter.ClickItem(0);
  EXPECT_EQ(owner->heard.back(), 0x10u);
  adapter.UnSelectAllItem();
  EXPECT_EQ(adapter.GetSelectedItem(), -1);
  EXPECT_FALSE(adapter.GetItem(0)->IsSelected());
  // The items were built with a pointer to the owner, so the adapter is taken down before the test
  // gives up its reference.
  adapter.Uninit();
  owner->Release();
}

}  // namespace
