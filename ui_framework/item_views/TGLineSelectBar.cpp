// The line select bar: press and drag along it to toggle whole lines of the grid's items; near
// either end it scrolls the grid so the drag can go on.
#include <algorithm>

#include "quindle/Application.h"
#include "quindle/EventManager.h"
#include "quindle/TemplateGrid.h"
#include "tg_timers.h"

namespace PubQuindle {

Object *TGLineSelectBar::Copy() {
  auto *copy = new TGLineSelectBar();
  copy->_Copy(this);
  return copy;
}

// The timer is switched off before the base class tears down and before OwnerGrid is dropped, so
// the bar does not go on ticking while it is being destroyed.
void TGLineSelectBar::_Destroy() {
  SetTimer(false);
  Element::_Destroy();
  OwnerGrid = nullptr;
}

bool TGLineSelectBar::Active() const {
  return OwnerGrid && OwnerGrid->GetPresenter() && (OwnerGrid->GetStyle() & kTGMultiSelect);
}

// Callers must check Active() first, as OwnerGrid and its presenter are used unchecked. The
// pointer is kept in window coordinates and converted on each call, so after a scroll step the
// same pointer_ can yield a different line.
long TGLineSelectBar::LineUnderPointer() const {
  TGContentPresenter *p = OwnerGrid->GetPresenter();
  DPOINT c = p->TranslatePointFromWindow(pointer_);
  if (p->OwnerGrid) p->TranslatePointToData(c);
  return p->HitTestLine(c);
}

void TGLineSelectBar::ToggleLine(long line) {
  long n = std::max(1L, OwnerGrid->GetPresenter()->GetLineCount());
  if (OwnerGrid->IsLineSelected(n, line)) OwnerGrid->UnSelectLineItem(n, line, 0);
  else OwnerGrid->SelectLineItem(n, line, 0);
}

void TGLineSelectBar::UpdateLineSelection() {
  if (!Active()) return;
  long line = LineUnderPointer();
  if (line == current_line_) return;
  long direction = line > current_line_ ? 1 : -1;
  if ((drag_direction_ == -1 && line > current_line_) || (drag_direction_ == 1 && line < current_line_))
    ToggleLine(current_line_);
  ToggleLine(line);
  current_line_ = line;
  drag_direction_ = direction;
}

void TGLineSelectBar::OnTouchDown(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !Active()) return;
  // Opens the selection event pair that OnTouchUp closes with false, so one whole drag lies within
  // one pair.
  OwnerGrid->RouteSelectEvent(true);
  drag_direction_ = 0;
  pointer_ = RenderToLayout(touch->GetPosition());
  long line = LineUnderPointer();
  if (line != current_line_) {
    ToggleLine(line);
    current_line_ = line;
  }
}

void TGLineSelectBar::OnTouchMove(EventArgs *args) {
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch || !OwnerGrid || !OwnerGrid->GetPresenter()) return;
  auto_direction_ = 0;
  pointer_ = RenderToLayout(touch->GetPosition());
  bool vertical = OwnerGrid->GetDirection() == 1;
  DPOINT local = OwnerGrid->GetPresenter()->TranslatePointFromWindow(pointer_);
  double c = vertical ? local.y : local.x;
  double size = vertical ? GetActualHeight() : GetActualWidth();
  // Within 20 units of either end the timer runs: with a size of 300, a coordinate of 12 gives -1,
  // 290 gives 1, and 150 stops it.
  if (c < 20) auto_direction_ = -1;
  else if (c > size - 20) auto_direction_ = 1;
  SetTimer(auto_direction_ != 0);
  UpdateLineSelection();
}

void TGLineSelectBar::OnTouchUp(EventArgs *args) {
  args->SetHandled(1);
  SetTimer(false);
  // Forgetting the line lets the next press toggle it even when it is the same one.
  current_line_ = -1;
  drag_direction_ = 0;
  if (Active()) OwnerGrid->RouteSelectEvent(false);
}

void TGLineSelectBar::SetTimer(bool on) { TGSwitchTimer(this, &TGLineSelectBar::SelectScrollTimer, timer_running_, on); }

void TGLineSelectBar::SelectScrollTimer(Object *, EventArgs *) { ScrollStep(); }

void TGLineSelectBar::ScrollStep() {
  if (!OwnerGrid || auto_direction_ == 0) return;
  TemplateGrid *g = OwnerGrid;
  bool vertical = g->GetDirection() == 1;
  double pitch = vertical ? g->GetTemplateHeight() + g->GetTemplateVSpace() : g->GetTemplateWidth() + g->GetTemplateHSpace();
  double before = g->GetScrollPosition();
  // A sixth of the cell pitch per tick, at least 1 unit: a pitch of 120 scrolls by 20. If the
  // position does not change, the grid is at its end and no line can have moved under the pointer.
  g->_ScrollTo(before + std::max(1.0, pitch / 6) * auto_direction_, true, true);
  if (g->GetScrollPosition() == before) return;
  UpdateLineSelection();
  LInfoUpdated(kLInfoChildren, 1);
}

}  // namespace PubQuindle
