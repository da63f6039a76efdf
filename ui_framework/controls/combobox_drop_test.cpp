// The combo box's drop-down list over a fake window service: its size and place, the screen zone,
// the watch on the program's events (outside clicks, Escape and Return), the activation watch, the
// keys on the edit field, the button and the open list, and clicks on the list's items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/ComboBox.h"
#include "quindle/Edit.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Stage.h"
#include "text_field.h"

using namespace PubQuindle;
using namespace quindle_harness;
namespace tf = lumetta::platform;

namespace {

// A combo box 100 x 24 in a 300 x 200 window (where the layout puts it is read back); its list
// 120 wide, rows 20 high, the list's margin 2 left and right, 4 top and bottom.
const char *const kDropMarkup = R"(<Panel id="root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_DropItem">
      <Panel BkColor="#FFFFFFFF" HitTestVisible="True"><TextBlock id="_itemText"/><Panel id="_roll"/><Panel id="_push"/></Panel>
    </DataTemplate>
    <ControlTemplate Key="Tpl_DropCombo">
      <Panel id="cb_root" BkColor="#FFFFFFFF" HitTestVisible="True">
        <Edit id="cb_Edit"/><Button id="btn_Edit"/><Button id="cb_BtnDown" Width="20" HorizontalAlignment="Tail"/>
        <Panel id="cb_Panel" Visible="false">
          <Panel id="cb_ListPanel" BkColor="#FFEEEEEE">
            <TemplateGrid id="cb_ComboGrid" TemplateKey="Tpl_DropItem" Margin="2,4,2,4"/>
          </Panel>
        </Panel>
      </Panel>
    </ControlTemplate>
  </Panel.Resources>
  <ComboBox id="Cb_Drop" Template="{StaticResource Tpl_DropCombo}" MaxShowCount="3" ItemHeight="20"
            DropWidth="120" Width="100" Height="24"/>
</Panel>)";

// The window system as the list sees it: the combo box's window has its view at (100, 200) on a
// screen from 0 to `screen_bottom`; the native events are the watch events themselves.
class DropFakeService : public DropWindowService {
 public:
  PubQuindle::Window *CreateDropWindow(PubQuindle::Window *owner) override {
    owner_seen = owner;
    auto *w = new PubQuindle::Window(0, 0, 1, 1);
    GetAppSingleton()->AddWindow(w);
    ++created;
    return w;
  }
  void DestroyDropWindow(PubQuindle::Window *) override { ++destroyed; }
  void ShowDropWindow(PubQuindle::Window *drop, double sx, double sy, const DSize &size) override {
    drop->SetLayoutPos(nullptr, &size);
    at = DPOINT{sx, sy};
    shown_size = size;
  }
  DPOINT ViewToScreen(PubQuindle::Window *, DPOINT p) override { return DPOINT{p.x + 100, p.y + 200}; }
  void ScreenSpan(DPOINT, double *top, double *bottom) override { *top = 0, *bottom = screen_bottom; }
  bool ReadEvent(void *native, PubQuindle::Window *, DropWatchEvent *out) override {
    *out = *static_cast<DropWatchEvent *>(native);
    return true;
  }
  void WatchActivation(std::function<void()> on_resign) override { resign = std::move(on_resign); }

  PubQuindle::Window *owner_seen = nullptr;
  int created = 0, destroyed = 0;
  DPOINT at{0, 0};
  DSize shown_size{0, 0};
  double screen_bottom = 1000;
  std::function<void()> resign;
};

class DropLog : public Object {
 public:
  void On(Object *, EventArgs *args) {
    char code[16];
    std::snprintf(code, sizeof code, "%X", args->GetEvtCode());
    auto *c = dynamic_cast<ComboBoxEventArgs *>(args);
    lines.push_back(std::string(code) + (c && c->GetText() ? std::string(" ") + c->GetText() : ""));
    if (args->GetEvtCode() == kEventCBDropOutside && keep_open) args->SetHandled(1);
  }
  std::vector<std::string> lines;
  bool keep_open = false;
};

tf::FakeTextField *g_drop_field = nullptr;

DropWatchEvent DropMouse(double x, double y, bool in_drop = false) {
  DropWatchEvent e;
  e.kind = DropWatchEvent::kMouseDown, e.x = x, e.y = y, e.in_drop_window = in_drop;
  return e;
}

DropWatchEvent DropKey(uint32_t code) {
  DropWatchEvent e;
  e.kind = DropWatchEvent::kKeyDown, e.key_code = code;
  return e;
}

class ComboDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEditFieldMaker([](Edit *, const tf::TextFieldOptions &o, tf::TextFieldListener *l) {
      auto f = std::make_unique<tf::FakeTextField>(o, l);
      g_drop_field = f.get();
      return std::unique_ptr<tf::TextField>(std::move(f));
    });
    auto fake = std::make_unique<DropFakeService>();
    service = fake.get();
    SetDropWindowService(std::move(fake));
    stage = std::make_unique<Stage>(300, 200);
    ASSERT_TRUE(stage->LoadMarkup(kDropMarkup));
    stage->Settle();
    combo = dynamic_cast<ComboBox *>(stage->Find("Cb_Drop"));
    ASSERT_NE(combo, nullptr);
    log = new DropLog();
    for (uint32_t c = 0x700001; c <= 0x700008; ++c) combo->AddEventHandler(c, log, QuiHandler(&DropLog::On));
  }
  void TearDown() override {
    if (combo)
      for (uint32_t c = 0x700001; c <= 0x700008; ++c) combo->RemoveEventHandler(c, log, QuiHandler(&DropLog::On));
    stage.reset();
    if (log) log->Release();
    SetDropWindowService(nullptr);
    SetEditFieldMaker(nullptr);
    g_drop_field = nullptr;
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) combo->AddString(("Item " + std::to_string(i)).c_str());
  }
  void Open() {
    combo->ShowDropDownList(1);
    stage->Settle();
  }
  // Hands a watch event to the application's pre-dispatch hooks; true when it was swallowed.
  bool Watch(DropWatchEvent e) { return stage->app->InvokePreSysEvent(&e) != 0; }
  std::vector<int32_t> Zone() const {
    const int32_t *z = combo->GetDropZone();
    return {z[0], z[1], z[2], z[3]};
  }
  Element *Focus() const { return stage->app->GetFocus(); }
  // The combo box's top-left corner on the fake screen.
  double Sx() const { return 100 + combo->GetActualX(); }
  double Sy() const { return 200 + combo->GetActualY(); }
  std::vector<int32_t> Box(double l, double t, double r, double b) const {
    return {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
  }

  std::unique_ptr<Stage> stage;
  DropFakeService *service = nullptr;
  ComboBox *combo = nullptr;
  DropLog *log = nullptr;
};

TEST_F(ComboDropTest, TenItemsShowThreeRowsBelowTheComboBox) {
  Fill(10);
  Open();
  ASSERT_TRUE(combo->IsDropDownListVisible());
  EXPECT_EQ(service->created, 1);
  EXPECT_EQ(service->owner_seen, stage->window);
  EXPECT_EQ(ComboBox::GetPopupComboBox(), combo);
  // 3 rows of 20 plus the list's margins 4 + 4; the width is DropWidth.
  EXPECT_DOUBLE_EQ(service->shown_size.height, 3 * 20 + 8);
  EXPECT_DOUBLE_EQ(service->shown_size.width, 120);
  TemplateGrid *list = combo->GetList();
  EXPECT_DOUBLE_EQ(list->GetHeight(), 60);
  EXPECT_DOUBLE_EQ(list->GetWidth(), 116);
  EXPECT_DOUBLE_EQ(list->GetTemplateHeight(), 20);
  // The list starts under the combo box's 24 rows; the zone holds both, DropWidth wide.
  EXPECT_DOUBLE_EQ(combo->GetActualWidth(), 100);
  EXPECT_DOUBLE_EQ(combo->GetActualHeight(), 24);
  EXPECT_DOUBLE_EQ(service->at.x, Sx());
  EXPECT_DOUBLE_EQ(service->at.y, Sy() + 24);
  EXPECT_EQ(Zone(), Box(Sx(), Sy(), Sx() + 120, Sy() + 24 + 68));
  RECT r;
  combo->GetDropDownListRect(&r);
  EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}), Box(Sx(), Sy() + 24, Sx() + 120, Sy() + 24 + 68));
  // The drop window shows the list panel with the list's items; the list has the focus.
  PubQuindle::Window *drop = combo->GetDropWindow();
  ASSERT_NE(drop, nullptr);
  ASSERT_NE(drop->GetRoot(), nullptr);
  EXPECT_STREQ(drop->GetRoot()->GetID(), "cb_ListPanel");
  EXPECT_EQ(Focus(), list);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700001"}));
  combo->ShowDropDownList(0);
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(service->destroyed, 1);
  EXPECT_EQ(Zone(), (std::vector<int32_t>{0, 0, 0, 0}));
  combo->GetDropDownListRect(&r);
  EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(ComboBox::GetPopupComboBox(), nullptr);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700001", "700002"}));
  // Closing a closed list raises nothing.
  combo->ShowDropDownList(0);
  EXPECT_EQ(log->lines.size(), 2u);
}

TEST_F(ComboDropTest, AnEmptyListIsOneRowAndNearTheBottomItOpensAbove) {
  service->screen_bottom = 1000;
  Open();
  EXPECT_DOUBLE_EQ(service->shown_size.height, 20 + 8);
  combo->ShowDropDownList(0);
  Fill(10);
  // One pixel short of the room below: the list goes above the corner.
  service->screen_bottom = Sy() + 24 + 68 - 1;
  Open();
  EXPECT_DOUBLE_EQ(service->at.y, Sy() - 68);
  EXPECT_EQ(Zone(), Box(Sx(), Sy() - 68, Sx() + 120, Sy() + 24));
  RECT r;
  combo->GetDropDownListRect(&r);
  EXPECT_EQ(r.top, static_cast<int32_t>(Sy() - 68 + 24));  // DropShowPos clear: taken off the top side
  combo->ShowDropDownList(0);
  // Exactly fitting stays below.
  service->screen_bottom = Sy() + 24 + 68;
  Open();
  EXPECT_DOUBLE_EQ(service->at.y, Sy() + 24);
  combo->ShowDropDownList(0);
  // DropShowPos puts it above when there is room up to the screen's top.
  combo->SetDisplayPos(1);
  service->screen_bottom = 1000;
  Open();
  EXPECT_DOUBLE_EQ(service->at.y, Sy() - 68);
  combo->GetDropDownListRect(&r);
  EXPECT_EQ(r.bottom, static_cast<int32_t>(Sy()));
}

TEST_F(ComboDropTest, AnOutsideClickClosesAndIsSwallowed) {
  Fill(10);
  Open();
  log->lines.clear();
  EXPECT_FALSE(Watch(DropMouse(Sx() + 40, Sy() + 10)));  // on the combo box: passes on
  EXPECT_FALSE(Watch(DropMouse(Sx() + 40, Sy() + 50, true)));  // on the list's window: passes on
  EXPECT_FALSE(Watch(DropMouse(Sx(), Sy())));  // the zone's top left corner is inside
  EXPECT_FALSE(Watch(DropWatchEvent{}));  // neither a press nor a key
  EXPECT_TRUE(combo->IsDropDownListVisible());
  EXPECT_TRUE(log->lines.empty());
  EXPECT_TRUE(Watch(DropMouse(Sx() + 120, Sy() + 10)));  // the right edge is outside
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700008", "700002"}));
  // Closed, the watch is gone: nothing is swallowed any more.
  EXPECT_FALSE(Watch(DropMouse(20, 20)));
  EXPECT_EQ(log->lines.size(), 2u);
}

TEST_F(ComboDropTest, AHandledOutsideEventKeepsTheListOpen) {
  Fill(10);
  Open();
  log->lines.clear();
  log->keep_open = true;
  EXPECT_TRUE(Watch(DropMouse(500, 500)));  // still swallowed
  EXPECT_TRUE(combo->IsDropDownListVisible());
  EXPECT_TRUE(Watch(DropKey(53)));
  EXPECT_TRUE(combo->IsDropDownListVisible());
  ASSERT_TRUE(service->resign);
  service->resign();
  EXPECT_TRUE(combo->IsDropDownListVisible());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700008", "700008", "700008"}));
  log->keep_open = false;
  service->resign();  // the program is no longer active
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_FALSE(service->resign);
}

TEST_F(ComboDropTest, EscapeAndReturnWhileOpenGoThroughTheWatch) {
  Fill(10);
  Open();
  log->lines.clear();
  EXPECT_FALSE(Watch(DropKey(125)));  // other keys pass on
  EXPECT_TRUE(Watch(DropKey(53)));
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700008", "700002"}));
  EXPECT_EQ(combo->GetSelIndex(), -1);
  // Return accepts the list's focus item, then closes.
  Open();
  combo->GetList()->SetFocusIndex(2);
  log->lines.clear();
  EXPECT_TRUE(Watch(DropKey(36)));
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(combo->GetSelIndex(), 2);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700003", "700008", "700002"}));
  char text[16];
  combo->GetEditText(text, sizeof text);
  EXPECT_STREQ(text, "Item 2");
}

// A press and release on item `index` of the open list, handed to the list's item presenter as
// the window routes them.
void DropClickItem(ComboBox *combo, long index) {
  TGContentPresenter *presenter = combo->GetList()->GetPresenter();
  ASSERT_NE(presenter, nullptr);
  DRect r{0, 0, 0, 0};
  presenter->CalcTemplateRect(index, r);
  DPOINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  TouchEventArgs down(0x20000, presenter, c, static_cast<uint32_t>(-1), 0);
  presenter->OnTouchDown(&down);
  TouchEventArgs up(0x20001, presenter, c, static_cast<uint32_t>(-1), 10);
  presenter->OnTouchUp(&up);
}

// The named part of list item `index`'s element is visible.
bool DropPartShown(ComboBox *combo, long index, const char *name) {
  TemplateItem *item = combo->GetList()->GetPresenter()->FindTemplateItemByIndex(index);
  Element *part = nullptr;
  if (!item || !item->element->FindElement(name, &part) || !part) return false;
  bool shown = part->GetVisible() != 0;
  part->Release();
  return shown;
}

TEST_F(ComboDropTest, AClickOnAnItemSelectsItEvenWhenSelected) {
  Fill(10);
  combo->SetSelIndex(1);
  Open();
  // The selected item is pushed and, just opened, has the list's focus.
  EXPECT_TRUE(DropPartShown(combo, 1, "_push"));
  EXPECT_TRUE(DropPartShown(combo, 1, "_roll"));
  EXPECT_FALSE(DropPartShown(combo, 0, "_push"));
  EXPECT_FALSE(DropPartShown(combo, 2, "_roll"));
  log->lines.clear();
  DropClickItem(combo, 1);
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(combo->GetSelIndex(), 1);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 Item 1", "700003", "700002"}));
  Open();
  log->lines.clear();
  DropClickItem(combo, 2);
  EXPECT_EQ(combo->GetSelIndex(), 2);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700004 Item 2", "700003", "700002"}));
  char text[16];
  combo->GetEditText(text, sizeof text);
  EXPECT_STREQ(text, "Item 2");
}

// Keys as a person presses them on each part. Key codes: Return 36, Space 49, Escape 53, Down 125,
// Up 126.
TEST_F(ComboDropTest, KeysOnTheButtonTheEditAndTheOpenList) {
  enum Part { kButton, kEdit, kList };
  struct Row {
    const char *name;
    bool editable;
    long sel;         // selected before
    Part part;        // focused before the keys
    std::vector<uint32_t> keys;
    bool open;        // afterwards
    long sel_after;
    std::vector<std::string> events;
  } rows[] = {
      {"button Down opens, focus on the list", false, -1, kButton, {125}, true, -1, {"700001"}},
      {"button Up opens", false, -1, kButton, {126}, true, -1, {"700001"}},
      {"button Return opens", false, -1, kButton, {36}, true, -1, {"700001"}},
      {"button Escape restores", false, 1, kButton, {53}, false, 1, {}},
      {"button Space without edit does nothing", false, -1, kButton, {49}, false, -1, {}},
      {"button Space in an editable combo edits", true, -1, kButton, {49}, false, -1, {"700006"}},
      // The arrows also put the focus item's text into the edit field, which raises its change.
      {"list Down moves and Return selects", false, -1, kButton, {125, 125, 125, 36}, false, 1,
       {"700001", "700004 Item 0", "700004 Item 1", "700003", "700002"}},
      {"list Up stops at the first item", false, -1, kButton, {125, 125, 126, 126, 126, 49}, false, 0,
       {"700001", "700004 Item 0", "700003", "700002"}},
      {"list Down from the selection stops at the last item", false, 8, kButton, {125, 125, 125, 125, 36}, false, 9,
       {"700001", "700004 Item 9", "700003", "700002"}},
      {"list Up from the selection moves back", false, 5, kButton, {125, 126, 126, 36}, false, 3,
       {"700001", "700004 Item 4", "700004 Item 3", "700003", "700002"}},
      {"list Escape closes without selecting", false, 2, kButton, {125, 125, 125, 53}, false, 2,
       {"700001", "700004 Item 3", "700004 Item 4", "700002"}},
      {"list Space selects the focus item", false, -1, kList, {125, 49}, false, 0,
       {"700004 Item 0", "700003", "700002"}},
      {"edit Down opens, the edit keeps the focus", true, -1, kEdit, {125}, true, -1, {"700001"}},
      {"edit Down then Down moves the focus and the text", true, -1, kEdit, {125, 125, 125}, true, -1,
       {"700001", "700004 Item 0", "700004 Item 1"}},
      {"edit Up opens", true, -1, kEdit, {126}, true, -1, {"700001"}},
      {"edit Up from the selection moves back", true, 4, kEdit, {126, 126}, true, 4, {"700001", "700004 Item 3"}},
      {"edit Return accepts the typed text", true, -1, kEdit, {36}, false, -1, {"700005 typed"}},
      {"edit Escape restores the selection", true, 3, kEdit, {53}, false, 3, {}},
      {"edit Space types", true, -1, kEdit, {49}, false, -1, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    combo->SetEditable(row.editable);
    combo->ResetContent();
    Fill(10);
    if (row.sel >= 0) combo->SetSelIndex(row.sel);
    if (row.part == kEdit) {
      // Space on the button starts editing, as a person does it.
      stage->app->SetFocus(combo->GetBtnEdit());
      Input(stage->window).KeyDown(49);
      EXPECT_EQ(Focus(), combo->GetEdit());
      combo->GetEdit()->SetText("typed");
    } else if (row.part == kList) {
      Open();
      combo->GetList()->SetFocusIndex(-1);
    } else {
      stage->app->SetFocus(combo->GetBtnEdit());
    }
    stage->Settle();
    log->lines.clear();
    Input in(stage->window);
    for (uint32_t key : row.keys) {
      in.KeyDown(key);
      stage->Settle();
    }
    EXPECT_EQ(combo->IsDropDownListVisible() != 0, row.open);
    EXPECT_EQ(combo->GetSelIndex(), row.sel_after);
    EXPECT_EQ(log->lines, row.events);
    if (row.open) EXPECT_EQ(Focus(), row.part == kEdit ? static_cast<Element *>(combo->GetEdit()) : combo->GetList());
    if (std::string(row.name) == "edit Escape restores the selection") {
      char text[16];
      combo->GetEditText(text, sizeof text);
      EXPECT_STREQ(text, "Item 3");
    }
  }
}

}  // namespace
namespace {

TEST_F(ComboDropTest, WithoutAListPanelNoWindowOpens) {
  stage.reset();
  stage = std::make_unique<Stage>(300, 200);
  ASSERT_TRUE(stage->LoadMarkup(R"(<Panel><Panel.Resources><ControlTemplate Key="Tpl_Bare">
      <Panel id="cb_root"><TemplateGrid id="cb_ComboGrid"/></Panel></ControlTemplate></Panel.Resources>
      <ComboBox id="Cb_Bare" Template="{StaticResource Tpl_Bare}" Width="100" Height="24"/></Panel>)"));
  stage->Settle();
  auto *bare = dynamic_cast<ComboBox *>(stage->Find("Cb_Bare"));
  ASSERT_NE(bare, nullptr);
  bare->AddString("One");
  bare->ShowDropDownList(1);
  EXPECT_FALSE(bare->IsDropDownListVisible());
  EXPECT_EQ(service->created, 0);
  combo = nullptr;  // gone with the first stage
}

TEST_F(ComboDropTest, AClickOnTheClosedFieldOpensAndASecondCloses) {
  Fill(3);
  Input in(stage->window);
  DPOINT c{combo->GetActualX() + 30, combo->GetActualY() + 10};
  in.Click(c);
  EXPECT_TRUE(combo->IsDropDownListVisible());
  // The second press is inside the zone: the watch lets it through to the field, which closes.
  EXPECT_FALSE(Watch(DropMouse(Sx() + 30, Sy() + 10)));
  in.Click(c);
  EXPECT_FALSE(combo->IsDropDownListVisible());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"700001", "700002"}));
}

}  // namespace
