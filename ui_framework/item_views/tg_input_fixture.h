// The template grid with its control template (presenter, canvas with a select box) over a
// program array in a 500 x 400 stage, with a fake clock and pointer helpers that call the
// presenter's handlers the way the window routes them. 90 x 70 cells, 10-pixel gaps, margins
// 5, 8, 5, 8: 5 to a line, pitch 80, view along 384.
#ifndef QUINDLE_TG_INPUT_FIXTURE_H
#define QUINDLE_TG_INPUT_FIXTURE_H

#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Stage.h"

namespace tg_input_test {

inline std::string InputGridMarkup(const std::string &extra) {
  return R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel id="Pan_Cell" BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <ControlTemplate Key="Tpl_Grid">
      <OverlayPanel id="Pan_Face"><TGContentPresenter id="Pres"/>
        <Canvas id="Can"><Panel id="Box" BkColor="#403080FF" Visible="False"/></Canvas></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <TemplateGrid id="Grid" Width="500" Height="400" TemplateKey="Tpl_Cell" TemplateWidth="90" TemplateHeight="70"
                TemplateMarginH="10" TemplateMarginV="10" TemplateMargin="5,8,5,8" SelectBox="Box" )" +
         extra + R"(/>
</Panel>)";
}

// Records the grid's events by code.
class EventLog : public PubQuindle::Object {
 public:
  void On(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    codes.push_back(args->GetEvtCode());
    if (auto *t = dynamic_cast<PubQuindle::TemplateItemEventArgs *>(args)) indices.push_back(t->GetTemplateIndex());
  }
  long Count(uint32_t code) const {
    long n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
  std::vector<uint32_t> codes;
  std::vector<long> indices;
};

struct InputGrid {
  explicit InputGrid(long count, const std::string &extra = "") : array(count) {
    if (!stage.LoadMarkup(InputGridMarkup(extra))) return;
    grid = dynamic_cast<PubQuindle::TemplateGrid *>(stage.Find("Grid"));
    if (!grid) return;
    grid->SetTemplate("Tpl_Grid");
    grid->SetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
    for (uint32_t code : {PubQuindle::kEventTemplateClicked, PubQuindle::kEventTemplateDblClicked,
                          PubQuindle::kEventTemplateSelectBegin, PubQuindle::kEventTemplateSelectEnd,
                          PubQuindle::kEventTemplateBoxSelectBegin, PubQuindle::kEventTemplateBoxSelectEnd,
                          PubQuindle::kEventTemplateScrollStopped, PubQuindle::kEventTemplateRButtonUp,
                          PubQuindle::kEventTemplateFlickDropped})
      grid->AddEventHandler(code, &log, PubQuindle::QuiHandler(&EventLog::On));
  }
  ~InputGrid() { PubQuindle::Window::SetCurrentModifiers(0); }

  // Pointer events at window points, `dt` seconds after the previous one.
  void Down(double x, double y, double dt = 0, uint32_t id = static_cast<uint32_t>(-1)) {
    Send(&PubQuindle::Element::OnTouchDown, x, y, dt, id, 0x20000);
  }
  void Move(double x, double y, double dt = 0.01, uint32_t id = static_cast<uint32_t>(-1)) {
    Send(&PubQuindle::Element::OnTouchMove, x, y, dt, id, 0x20002);
  }
  void Up(double x, double y, double dt = 0.01, uint32_t id = static_cast<uint32_t>(-1)) {
    Send(&PubQuindle::Element::OnTouchUp, x, y, dt, id, 0x20001);
  }
  void Send(void (PubQuindle::Element::*handler)(PubQuindle::EventArgs *), double x, double y, double dt, uint32_t id,
            uint32_t code) {
    clock.Advance(dt);
    PubQuindle::TouchEventArgs args(code, presenter, PubQuindle::DPOINT{x, y}, id, clock.Now() * 1000);
    (presenter->*handler)(&args);
  }
  // The centre of item i's cell in window coordinates.
  PubQuindle::DPOINT Centre(long i) const {
    PubQuindle::DRect r{0, 0, 0, 0};
    presenter->CalcTemplateRect(i, r);
    return PubQuindle::DPOINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::vector<long> Selected() const {
    std::vector<long> out;
    for (long i = 0; i < grid->GetItemCount(); ++i)
      if (grid->IsSelectedItem(i)) out.push_back(i);
    return out;
  }
  // Ticks until the motion ends (at most `limit` seconds); the seconds it took.
  double RunToRest(double limit = 5.0) {
    double start = clock.Now();
    while (presenter->ScrollAnimationTimerOn && clock.Now() - start < limit) clock.TickBy();
    return clock.Now() - start;
  }

  quindle_harness::FakeClock clock{100.0};
  item_views_test::CountArray array;
  EventLog log;
  quindle_harness::Stage stage{500, 400};
  PubQuindle::TemplateGrid *grid = nullptr;
  PubQuindle::TGContentPresenter *presenter = nullptr;
};

}  // namespace tg_input_test

#endif
