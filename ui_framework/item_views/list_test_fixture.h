// The list control with its control template (head row of 24 docked on top, a horizontal bar
// below that hides while idle, a vertical bar at the right and the presenter filling the rest, so
// a 124-high list has a 100-high area) over a counted program array in a stage, with a fake
// clock, a delegate that logs its calls in order and an event log by code.
#ifndef QUINDLE_LIST_TEST_FIXTURE_H
#define QUINDLE_LIST_TEST_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/ListCtrl.h"
#include "quindle/ScrollBar.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

namespace list_test {

// The list markup; `list` holds the list control's further attributes, then its size and the
// data template of its heads.
inline std::string ListMarkup(const std::string &list, int width, int height, const std::string &head_key) {
  return R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel id="Pan_Cell" BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Cell2"><Panel id="Pan_Cell2" BkColor="#FF8080C0" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Head"><Panel id="Pan_Head" BkColor="#FF404040" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Grip"><Panel id="Pan_Grip" BkColor="#FF101010" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Fill"><Panel id="Pan_Fill" BkColor="#FF303030"/></DataTemplate>
    <DataTemplate Key="Tpl_HeadFill"><Panel id="Pan_HeadFill" BkColor="#FF505050"/></DataTemplate>
    <DataTemplate Key="Tpl_HeadButton"><Button id="Btn_Head" BkColor="#FF404040"/></DataTemplate>
    <ControlTemplate Key="Tpl_List">
      <DockPanel id="Dock">
        <ListHeadPanel id="Head" DockPanel.Dock="Top" Height="24"/>
        <ScrollBar id="HBar" DockPanel.Dock="Bottom" Height="12" SmallChange="16"/>
        <ScrollBar id="VBar" DockPanel.Dock="Right" Width="12"/>
        <LCContentPresenter id="Pres"/>
      </DockPanel>
    </ControlTemplate>
  </Panel.Resources>
  <ListCtrl id="List" Width=")" + std::to_string(width) + R"(" Height=")" + std::to_string(height) +
         R"(" Template="Tpl_List" ListCtrlHead="Head" LCContentPresenter="Pres" HScrollBar="HBar" VScrollBar="VBar"
            ItemTemplateKey="Tpl_Cell" HeadItemTemplateKey=")" + head_key + R"(" HeadEageTemplateKey="Tpl_Grip" HeadHeight="24"
            EageWidth="4" ItemTemplateHeight="20" )" +
         list + R"(/>
</Panel>)";
}

// Logs "d7" (DidCreateUI), "c7" (CustomizeUI), "w7" (WillDestroyUI) in call order.
class Delegate final : public item_views_test::CustomizeBase {
 public:
  PubQuindle::HRESULT CustomizeUI(PubQuindle::DataContainer *, long i, PubQuindle::Element *) override { return Log("c", i); }
  PubQuindle::HRESULT DidCreateUI(PubQuindle::DataContainer *, long i, PubQuindle::Element *e) override {
    // Not owned. The entry lasts until WillDestroyUI for the same index, and a second creation of
    // an index replaces the first pointer.
    bound[i] = e;
    return Log("d", i);
  }
  PubQuindle::HRESULT WillDestroyUI(PubQuindle::DataContainer *, long i, PubQuindle::Element *) override {
    // Dropped here so that bound does not keep a pointer to an element that is going away.
    bound.erase(i);
    return Log("w", i);
  }
  PubQuindle::HRESULT Log(const char *what, long i) {
    // The separator goes before each entry but the first, so creating and customizing cell 7 in
    // that order gives "d7 c7" with no space at either end.
    text += (text.empty() ? "" : " ") + std::string(what) + std::to_string(i);
    return 0;
  }
  std::string text;
  std::map<long, PubQuindle::Element *> bound;
};

// Events by code, with the index of template, line and emphasis arguments.
class Events : public PubQuindle::Object {
 public:
  void On(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    codes.push_back(args->GetEvtCode());
    // Stays -1 for events whose arguments match none of the casts below, so Of still returns one
    // entry for each of them.
    long index = -1;
    if (auto *t = dynamic_cast<PubQuindle::TemplateItemEventArgs *>(args)) index = t->GetTemplateIndex();
    if (auto *l = dynamic_cast<PubQuindle::LineTemplateItemEventArgs *>(args)) index = l->GetLineTemplateIndex();
    if (auto *m = dynamic_cast<PubQuindle::ItemTransformMaxEventArgs *>(args)) index = m->GetIndex();
    if (auto *s = dynamic_cast<PubQuindle::ScrollEventArgs *>(args)) {
      // Truncated to a whole number for Of; the exact position goes to values. A scroll to 30.7 is
      // logged as 30 here and 30.7 there.
      index = static_cast<long>(s->GetNewValue());
      values.push_back(s->GetNewValue());
    }
    // Pushed once per call, in step with codes, because Of pairs the two by position. values grows
    // on scroll events alone, so its positions do not line up with the other two.
    indices.push_back(index);
  }
  std::vector<long> Of(uint32_t code) const {
    std::vector<long> out;
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) out.push_back(indices[i]);
    return out;
  }
  void Clear() {
    codes.clear();
    indices.clear();
    values.clear();
  }
  std::vector<uint32_t> codes;
  std::vector<long> indices;
  std::vector<double> values;
};

// The constructor and the destructor both walk this table, so a code added here is both subscribed
// and removed.
inline const uint32_t kLoggedCodes[] = {
    PubQuindle::kEventLCItemTemplateSelected, PubQuindle::kEventLCItemTemplateUnselected,
    PubQuindle::kEventLCItemTemplateDblClicked, PubQuindle::kEventLCFillItemSelected,
    PubQuindle::kEventLCFillItemUnselected, PubQuindle::kEventLCFillItemLineChanged,
    PubQuindle::kEventLCVScrollChanged, PubQuindle::kEventLCItemTransformMax, PubQuindle::kEventLCLineClicked,
    PubQuindle::kEventLCHeadItemCreated, PubQuindle::kEventLCHeadItemPressed,
    PubQuindle::kEventLCHeadFillItemCreated, PubQuindle::kEventLCHeadItemDrag, 0x20032u};

struct List {
  List(long cells, const std::string &attrs, int width = 400, int height = 124, const std::string &head_key = "Tpl_Head")
      : array(cells) {
    // On a failed load the pointers below stay null, and the destructor checks list for this case.
    if (!stage.LoadMarkup(ListMarkup(attrs, width, height, head_key))) return;
    list = dynamic_cast<PubQuindle::ListCtrl *>(stage.Find("List"));
    if (!list) return;
    // Handlers and delegate go in before the data array and the first Settle, so the events and
    // cell callbacks of the initial fill are logged too. Tests that want only later events call
    // Clear first.
    for (uint32_t code : kLoggedCodes) list->AddEventHandler(code, &events, PubQuindle::QuiHandler(&Events::On));
    list->SetDataItemDelegate(&delegate);
    list->SetDataArray(&array);
    stage.Settle();
    presenter = list->GetPresenter();
    head = list->GetHeadPanel();
    hbar = dynamic_cast<PubQuindle::ScrollBar *>(stage.Find("HBar"));
    vbar = dynamic_cast<PubQuindle::ScrollBar *>(stage.Find("VBar"));
  }
  ~List() {
    // The modifiers are static state of Window and outlive the fixture; a test that ends after a
    // Press with Shift would otherwise pass Shift on to the next test.
    PubQuindle::Window::SetCurrentModifiers(0);
    for (uint32_t code : kLoggedCodes) {
      if (list) list->RemoveEventHandler(code, &events, PubQuindle::QuiHandler(&Events::On));
    }
  }

  // Lines that have elements.
  std::vector<long> RealisedLines() const {
    std::vector<long> out;
    for (long l = 0; l < presenter->GetRowCountNum(); ++l)
      if (!presenter->GetLine(l).empty()) out.push_back(l);
    return out;
  }
  std::vector<long> SelectedCells() const {
    std::vector<long> out;
    for (long i = 0; i < list->GetCount(); ++i)
      if (list->IsSelectedItem(i)) out.push_back(i);
    return out;
  }
  // A window point on line `line` (content line, before scrolling), x into the first column.
  PubQuindle::DPOINT LinePoint(long line, double x = 10) const {
    double y = list->GetActualY() + list->GetHeadHeight() + line * list->GetItemHeight() + 5 -
               list->GetVScrollPosition();
    return PubQuindle::DPOINT{list->GetActualX() + x, y};
  }
  void Touch(void (PubQuindle::Element::*handler)(PubQuindle::EventArgs *), PubQuindle::Element *to,
             PubQuindle::DPOINT p, uint32_t code, double dt = 0.01) {
    // Time moves on before the event, so successive touches carry different stamps. The clock runs
    // in seconds and the argument in milliseconds: the first touch at the default step is stamped
    // about 100010.
    clock.Advance(dt);
    PubQuindle::TouchEventArgs args(code, to, p, static_cast<uint32_t>(-1), clock.Now() * 1000);
    (to->*handler)(&args);
  }
  void Press(long line, uint32_t mods = 0) {
    // The modifiers stay set after the press, so moves sent before the Release still see them.
    // Each Press needs its Release, which clears them after its handler has run.
    PubQuindle::Window::SetCurrentModifiers(mods);
    Touch(&PubQuindle::Element::OnTouchDown, presenter, LinePoint(line), 0x20000);
  }
  void Release(long line) {
    Touch(&PubQuindle::Element::OnTouchUp, presenter, LinePoint(line), 0x20001);
    PubQuindle::Window::SetCurrentModifiers(0);
  }
  void Click(long line, uint32_t mods = 0) {
    Press(line, mods);
    Release(line);
  }
  void Key(uint32_t code, uint32_t mods = 0) {
    PubQuindle::Window::SetCurrentModifiers(mods);
    PubQuindle::KeyEventArgs args(0x2000D, list);
    args.virtual_key = code;
    // Keys go to the list itself, while the wheel and the line presses go straight to the
    // presenter's handlers.
    list->OnKeyDown(&args);
    PubQuindle::Window::SetCurrentModifiers(0);
  }
  void Wheel(double delta) {
    PubQuindle::MouseWheelEventArgs args(0x20008, presenter, LinePoint(0), static_cast<uint32_t>(-1),
                                         clock.Now() * 1000, delta, 0);
    presenter->OnMouseWheel(&args);
  }

  // Declaration order matters: members are destroyed in reverse, so the stage goes before the
  // events, delegate, array and clock that its tree was given or runs on. Moving stage above them
  // would leave the tree calling into destroyed objects.
  quindle_harness::FakeClock clock{100.0};
  item_views_test::CountArray array;
  Delegate delegate;
  Events events;
  quindle_harness::Stage stage{640, 480};
  // Borrowed from the stage's tree, not owned.
  PubQuindle::ListCtrl *list = nullptr;
  PubQuindle::LCContentPresenter *presenter = nullptr;
  PubQuindle::ListHeadPanel *head = nullptr;
  PubQuindle::ScrollBar *hbar = nullptr;
  PubQuindle::ScrollBar *vbar = nullptr;
};

}  // namespace list_test

#endif
