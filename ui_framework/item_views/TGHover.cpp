// The template grid presenter's hover: the item under the pointer asks the application for an
// effect (QueryMouseOver), an enlarged item keeps the pointer while it covers its neighbours, and
// leaving the presenter or reaching empty space sends every effect back.
#include <cmath>

#include "quindle/TemplateGrid.h"

namespace PubQuindle {

namespace {

double TgHoverRound(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }

bool TgHoverInside(const TGContentPresenter *p, Object *o) {
  for (auto *e = dynamic_cast<Element *>(o); e; e = e->GetParentElement())
    if (e == p) return true;
  return false;
}

// Asks for the effect of `index`; whether one was given (and applied).
bool TgHoverQuery(TGContentPresenter *p, TouchEventArgs *touch, long index) {
  TemplateGrid *g = p->OwnerGrid;
  TemplateGridQueryMouseOverEventArgs q(kEventTemplateQueryMouseOver, g, touch->GetPosition(), touch->GetID(),
                                        touch->GetTime(), index);
  g->RouteEvent(&q);
  if (!q.GetHandled() || q.effect == 0) return false;
  p->UpdateMouseOverAnimationItem(index, q.effect, q.offsets, q.delay);
  return true;
}

}  // namespace

void TGContentPresenter::OnMouseMove(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!OwnerGrid || !touch) return;
  Object *origin = args->RetainOrigSource();
  bool ours = TgHoverInside(this, origin);
  QuiReleaseClear(origin);
  if (!ours) return;
  DPOINT p = touch->GetPosition();
  long index = -1;
  const AnimationTemplateItem *r = DropIndex >= 0 ? FindAnimationItem(DropIndex) : nullptr;
  if (r && r->kind != 3) {
    DRect c;
    CalcTemplateRect(DropIndex, c);
    double w = c.right - c.left, h = c.bottom - c.top;
    DRect wide{c.left - TgHoverRound(r->current.left) * w, c.top - TgHoverRound(r->current.top) * h,
               c.right + TgHoverRound(r->current.right) * w, c.bottom + TgHoverRound(r->current.bottom) * h};
    if (p.x >= wide.left && p.x <= wide.right && p.y >= wide.top && p.y <= wide.bottom) index = DropIndex;
  }
  if (index < 0) index = HitTestPackageAnimationIndex(p);
  if (index < 0) {
    ResetAnimationItem();
    return;
  }
  if (TgHoverQuery(this, touch, index)) return;
  if (index != DropIndex) {
    ResetAnimationItem();
    return;
  }
  long plain = HitTestPackageAnimationIndex(p);
  if (plain < 0 || plain == DropIndex || !TgHoverQuery(this, touch, plain)) ResetAnimationItem();
}

void TGContentPresenter::OnMouseEnter(EventArgs *args) { OnMouseLeave(args); }

void TGContentPresenter::OnMouseLeave(EventArgs *args) {
  auto *pair = dynamic_cast<MouseEnterLeaveEventArgs *>(args);
  if (!pair) return;
  Object *other = pair->RetainAlternateEle();
  bool ours = TgHoverInside(this, other);
  QuiReleaseClear(other);
  if (!ours) ResetAnimationItem();
}

}  // namespace PubQuindle
