// The multi-template grid with its control template (presenter, canvas with a select box) over
// program groups in a 500 x 400 stage, with a fake clock and pointer and key helpers that call
// the handlers the way the window routes them. 90 x 70 items, 10-unit spaces, margins 5, 8, 5,
// 8, title 30, head 4, tail 6, group space 12: 5 columns of pitch 100 from x = 5, rows of pitch
// 80; a group of 10 items is 30 + 160 + 12 = 202 long, its items 34 below its top.
#ifndef QUINDLE_MTG_INPUT_FIXTURE_H
#define QUINDLE_MTG_INPUT_FIXTURE_H

#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

namespace mtg_input_test {

// Attributes in `extra` replace those of the same name in `markup` or are added at `at`.
inline std::string MtgMergeAttributes(std::string markup, const std::string &extra, const std::string &at) {
  std::string added;
  for (size_t k = 0; k < extra.size();) {
    size_t eq = extra.find("=\"", k);
    if (eq == std::string::npos) break;
    size_t end = extra.find('"', eq + 2);
    std::string name = extra.substr(k, eq - k), attr = extra.substr(k, end + 1 - k);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1), attr.erase(0, 1);
    size_t old = markup.find(" " + name + "=\"");
    if (old != std::string::npos) {
      size_t old_end = markup.find('"', old + name.size() + 3);
      markup.replace(old + 1, old_end - old, attr);
    } else {
      added += attr + " ";
    }
    k = end + 1;
  }
  markup.replace(markup.find(at), at.size(), added);
  return markup;
}

inline std::string MtgInputMarkup(const std::string &extra) {
  return MtgMergeAttributes(R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel id="Pan_Item" BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel id="Pan_Title" BkColor="#FF303030" HitTestVisible="True"/></DataTemplate>
    <ControlTemplate Key="Tpl_MtgInput">
      <OverlayPanel id="Pan_Face"><MTGContentPresenter id="Pres"/>
        <Canvas id="Can"><Panel id="Box" BkColor="#403080FF" Visible="False"/></Canvas></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" Template="Tpl_MtgInput" ItemTemplate="Tpl_Item"
      TitleTemplate="Tpl_Title" ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30"
      ContentMargin="5,8,5,8" ItemHeadSpace="4" ItemTailSpace="6" GroupSpace="12" SelectBox="Box" EXTRA/>
</Panel>)",
                            extra, "EXTRA");
}

// Records the grid's events: codes, and the index of item, drop and focus events.
class MtgEventLog : public PubQuindle::Object {
 public:
  void On(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    codes.push_back(args->GetEvtCode());
    if (auto *t = dynamic_cast<PubQuindle::MultiTemplateItemEventArgs *>(args)) indices.push_back(t->GetItemIndex());
    if (auto *d = dynamic_cast<PubQuindle::MultiTemplateGridDropEventArgs *>(args)) {
      indices.push_back(d->GetIndex());
      drop_types.push_back(d->GetDropType());
      if (accept_drop_type == d->GetDropType() || accept_all) args->SetHandled(1);
    }
    if (auto *q = dynamic_cast<PubQuindle::MTGQueryItemMouseOverEventArgs *>(args)) {
      indices.push_back(q->index);
      if (hover_effect) {
        q->effect = hover_effect;
        q->delay = hover_delay;
        args->SetHandled(1);
      }
    }
    if (auto *f = dynamic_cast<PubQuindle::MultiTemplateGridFlickDropEventArgs *>(args)) flick_count = f->GetItemsCount();
  }
  long Count(uint32_t code) const {
    long n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
  void Clear() {
    codes.clear();
    indices.clear();
    drop_types.clear();
  }
  std::vector<uint32_t> codes;
  std::vector<PubQuindle::MultiTemplateGridIndex> indices;
  std::vector<uint32_t> drop_types;
  uint32_t accept_drop_type = 0xFFFFFFFFu;
  bool accept_all = false;
  uint32_t hover_effect = 0;
  double hover_delay = 0;
  long flick_count = -1;
};

struct MtgInputGrid {
  explicit MtgInputGrid(std::vector<long> counts, const std::string &extra = "") : array(std::move(counts)) {
    if (!stage.LoadMarkup(MtgInputMarkup(extra))) return;
    grid = dynamic_cast<PubQuindle::MultiTemplateGrid *>(stage.Find("Grid"));
    if (!grid) return;
    grid->RetainSetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
    for (uint32_t code = PubQuindle::kEventMtgItemSelected; code <= PubQuindle::kEventMtgGroupTouchDown; ++code)
      grid->AddEventHandler(code, log, PubQuindle::QuiHandler(&MtgEventLog::On));
  }
  ~MtgInputGrid() {
    PubQuindle::Window::SetCurrentModifiers(0);
    log->Release();
  }

  void Down(double x, double y, double dt = 0, uint32_t id = 0xFFFFFFFFu) {
    Send(&PubQuindle::Element::OnTouchDown, x, y, dt, id, 0x20000);
  }
  void Move(double x, double y, double dt = 0.01, uint32_t id = 0xFFFFFFFFu) {
    Send(&PubQuindle::Element::OnTouchMove, x, y, dt, id, 0x20002);
  }
  void Up(double x, double y, double dt = 0.01, uint32_t id = 0xFFFFFFFFu) {
    Send(&PubQuindle::Element::OnTouchUp, x, y, dt, id, 0x20001);
  }
  void Send(void (PubQuindle::Element::*handler)(PubQuindle::EventArgs *), double x, double y, double dt, uint32_t id,
            uint32_t code) {
    clock.Advance(dt);
    PubQuindle::TouchEventArgs args(code, presenter, PubQuindle::DPOINT{x, y}, id, clock.Now() * 1000);
    (presenter->*handler)(&args);
  }
  // A press at a point and a release there (a click), with modifiers held.
  void Click(PubQuindle::DPOINT p, uint32_t mods = 0) {
    PubQuindle::Window::SetCurrentModifiers(mods);
    Down(p.x, p.y);
    Up(p.x, p.y);
    PubQuindle::Window::SetCurrentModifiers(0);
  }
  // A key press with modifiers; whether it was marked handled.
  bool Key(uint32_t vk, uint32_t mods = 0, bool repeat = false) {
    PubQuindle::Window::SetCurrentModifiers(mods);
    PubQuindle::KeyEventArgs args(0x2000D, grid);
    args.virtual_key = vk;
    args.key_state = mods | (repeat ? 1u << 30 : 0u);
    grid->OnKeyDown(&args);
    PubQuindle::Window::SetCurrentModifiers(0);
    return args.GetHandled() != 0;
  }
  // The centre of an item's cell (window coordinates: the grid sits at the stage origin).
  PubQuindle::DPOINT Centre(PubQuindle::MultiTemplateGridIndex i) const {
    PubQuindle::DRect r{0, 0, 0, 0};
    presenter->CalcItemRect(i, &r);
    return PubQuindle::DPOINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::vector<PubQuindle::MultiTemplateGridIndex> Selected() const {
    std::vector<PubQuindle::MultiTemplateGridIndex> out;
    for (long g = 0; g < grid->GetGroupCount(); ++g)
      for (long i = 0; i < grid->GetGroupItemCount(g); ++i)
        if (grid->IsSelected({g, i})) out.push_back({g, i});
    return out;
  }
  std::string SelectedText() const {
    std::string s;
    for (auto i : Selected()) s += std::to_string(i.group) + "." + std::to_string(i.item) + " ";
    return s;
  }
  void Settle() { stage.Settle(); }
  // Properties that markup does not set.
  void SetDouble(uint32_t id, double v) {
    grid->UpdateValue(id, PubQuindle::VT_Double, &v);
    stage.Settle();
  }
  void SetDword(uint32_t id, uint32_t v) {
    grid->UpdateValue(id, PubQuindle::VT_Dword, &v);
    stage.Settle();
  }

  quindle_harness::FakeClock clock{100.0};
  item_views_test::CountGroups array;
  MtgEventLog *log = new MtgEventLog();
  quindle_harness::Stage stage{500, 400};
  PubQuindle::MultiTemplateGrid *grid = nullptr;
  PubQuindle::MTGContentPresenter *presenter = nullptr;
};

inline bool MtgSameIndex(PubQuindle::MultiTemplateGridIndex a, PubQuindle::MultiTemplateGridIndex b) {
  return a.group == b.group && a.item == b.item;
}

}  // namespace mtg_input_test

#endif
