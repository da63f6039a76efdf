// The template grid's drag feedback: a drag over the grid grows the item under it (a drop into
// it) or opens a gap in its line (an insert) when the application accepts it (DragOver), scrolls
// near the ends, and reports the drop (Drop); an accepted move of the grid's own items glides
// them to their new places.
#include "quindle/TemplateGrid.h"

#include "quindle/DragDrop.h"

namespace PubQuindle {

namespace {

bool TgDragInside(const TGContentPresenter *p, Element *e) {
  for (; e; e = e->GetParentElement())
    if (e == p) return true;
  return false;
}

// Raises DragOver or Drop; whether a handler marked it handled; `type` as the handler left it.
bool TgRaiseDrop(TemplateGrid *g, uint32_t code, long index, uint32_t *type) {
  TemplateGridDropEventArgs args(code, g, index, *type);
  g->RouteEvent(&args);
  *type = args.drop_type;
  return args.GetHandled() != 0;
}

void TgSnap(TemplateGrid *g, TGContentPresenter *p) {
  if (g->GetStyle() & kTGPageMode) p->RoundAnimation(2);
  else if (g->GetStyle() & kTGRoundItemPosition) p->RoundAnimation(1);
}

}  // namespace

uint32_t TGContentPresenter::UpdateDragMoveAnimation(const ItemDragDropEvent &event) {
  if (!OwnerGrid) return 0;
  TemplateGrid *g = OwnerGrid;
  long index = HitTestPackageAnimationIndex(event.position), first = -1, last = -1;
  uint32_t type = 0;
  if (index >= 0) {
    uint32_t offered = event.from_this_grid ? 4 : 5;
    if (TgRaiseDrop(g, kEventTemplateDragOver, index, &offered)) type = offered;
  }
  if (type == 0) {
    DPOINT d = TranslatePointFromWindow(event.position);
    TranslatePointToData(d);
    index = HitTestInsertAnimationIndex(d, &first, &last);
    uint32_t offered = event.from_this_grid ? 1 : 2;
    // Outside every gap nothing is offered.
    if (index >= 0 && TgRaiseDrop(g, kEventTemplateDragOver, index, &offered)) type = offered;
  }
  if (type == 4 || type == 5) UpdatePackageAnimationItem(index);
  else if (type == 1 || type == 2) UpdateInsertAnimationItem(index, first, last);
  else ResetAnimationItem();
  return type;
}

void TemplateGrid::OnDragDrop(EventArgs *args) {
  ItemDragDropEvent event;
  if (ItemDragDropEventFromArgs(args, this, &event)) OnDragDropEvent(event);
}

void TemplateGrid::OnDragDropEvent(const ItemDragDropEvent &event) {
  TGContentPresenter *p = presenter_;
  if (!p) return;
  uint32_t none = 0;
  switch (event.type) {
    case 0:
      if (TgDragInside(p, event.alternate)) return;
      TgRaiseDrop(this, kEventTemplateDragOver, -1, &none);
      p->ResetAnimationItem();
      return;
    case 1:
      if (TgDragInside(p, event.alternate)) return;
      p->RemoveSelectScrollTimer();
      p->ResetAnimationItem();
      TgSnap(this, p);
      TgRaiseDrop(this, kEventTemplateDragOver, -1, &none);
      return;
    case 3: {
      if (!TgDragInside(p, event.origin)) return;
      p->UpdateDragMoveAnimation(event);
      DPOINT local = p->TranslatePointFromWindow(event.position);
      bool vertical = GetDirection() == 1;
      double along = vertical ? local.y : local.x, size = vertical ? p->GetActualHeight() : p->GetActualWidth();
      int dir = 0;
      if (along < 20 && scroll_position_ > 0) dir = -1;
      else if (along > size - 20 && scroll_position_ < p->GetMaxScrollValue()) dir = 1;
      p->AutoScrollDirection = dir;
      if (dir != 0 && p->SelectScrollKind == 0) {
        p->BackupDragDropEventArgs(event);
        p->SetSelectScrollTimer(2);
      } else if (dir == 0) {
        p->RemoveSelectScrollTimer();
      }
      return;
    }
    default:
      break;
  }
  if (p->DropMode == 1) {
    uint32_t type = event.from_this_grid ? 4 : 5;
    TgRaiseDrop(this, kEventTemplateDrop, p->DropIndex, &type);
    p->ResetAnimationItem();
  } else if (p->DropMode == 2) {
    uint32_t type = event.from_this_grid ? 1 : 2;
    long count = event.from_this_grid ? 0 : event.item_count;
    long at = p->DropIndex;
    StoreSelects();
    if (TgRaiseDrop(this, kEventTemplateDrop, at, &type) && type == 1) p->UpdateInsertDropAnimationItems(at, count, type);
    else p->ResetAnimationItem();
    ClearStoreSelects();
  } else {
    p->ResetAnimationItem();
  }
  p->RemoveSelectScrollTimer();
  TgSnap(this, p);
}

}  // namespace PubQuindle
