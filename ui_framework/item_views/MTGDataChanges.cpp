// How the multi-template grid follows changes of its data: the view position captured before a
// structural change, the realised records renumbered and new elements made in place, the focus
// and key anchor clamped, the scroll range and position refreshed.
#include <algorithm>

#include "quindle/MultiTemplateGrid.h"

namespace PubQuindle {

// ---- The grid ----

namespace {
// After a structural change: the scroll range and position (the running group tops dropped
// first), the focus and anchor clamped, then the presenter's own step.
template <class F>
void MtgAfterChange(MultiTemplateGrid *g, F presenter_step) {
  // The data must already hold the new state here, because the steps below read the current
  // counts. Tops go before the range and position so that neither is worked out from heights of
  // the old layout. Without a presenter the grid's own steps still run and the last one is
  // skipped.
  MTGContentPresenter *p = g->GetPresenter();
  if (p) p->InvalidateGroupTops();
  g->UpdateScrollBarRange();
  g->UpdateScrollPosition();
  g->UpdateIndex();
  if (p) presenter_step(p);
}
}  // namespace

// Unlike the four calls below, nothing says which index moved, so the presenter drops its realised
// records instead of renumbering them.
void MultiTemplateGrid::DataArrayChanged() {
  MtgAfterChange(this, [](MTGContentPresenter *p) { p->DataArrayChanged(); });
}
void MultiTemplateGrid::InsertGroupAtIndex(long group) {
  MtgAfterChange(this, [group](MTGContentPresenter *p) { p->InsertGroupAtIndex(group); });
}
// `group` is the position the group had before it went; the data no longer holds it when this
// runs.
void MultiTemplateGrid::RemoveGroupAtIndex(long group) {
  MtgAfterChange(this, [group](MTGContentPresenter *p) { p->RemoveGroupAtIndex(group); });
}
void MultiTemplateGrid::InsertItemAtIndex(MultiTemplateGridIndex index) {
  MtgAfterChange(this, [index](MTGContentPresenter *p) { p->InsertItemAtIndex(index); });
}
void MultiTemplateGrid::RemoveItemAtIndex(MultiTemplateGridIndex index) {
  MtgAfterChange(this, [index](MTGContentPresenter *p) { p->RemoveItemAtIndex(index); });
}

// No index or size bookkeeping is touched: the existing element is just customised again.
void MultiTemplateGrid::ItemInvalidated(MultiTemplateGridIndex index) {
  if (presenter_) presenter_->ItemInvalidated(index);
}

// Folding changes heights but not indices, so records, focus and anchor stay as they are. The tops
// are dropped before the range is computed, and layout is requested for both the grid and the
// presenter.
void MultiTemplateGrid::GroupCollapsingChanged(long) {
  if (presenter_) presenter_->InvalidateGroupTops();
  UpdateScrollBarRange();
  UpdateScrollPosition();
  LInfoUpdated(kLInfoChildren, 1);
  if (presenter_) presenter_->LInfoUpdated(kLInfoChildren, 1);
}

// Brings focus and key anchor back inside the current counts. With 3 groups left, a focus of {5,
// 2} becomes {2, last item}, or {2, -1} when group 2 is empty. An item of -1 stands for the
// group's title and passes through unchanged. With no groups at all both become {-1, -1}.
void MultiTemplateGrid::UpdateIndex() {
  long groups = GetGroupCount();
  if (groups == 0) {
    SetFocusIndex({-1, -1});
    if (presenter_) presenter_->KeyAnchor = {-1, -1};
    return;
  }
  auto last_of = [&](long g) {
    long c = GetGroupItemCount(g);
    return c > 0 ? c - 1 : -1;
  };
  MultiTemplateGridIndex f = focus_index_;
  if (f.group >= groups) f = {groups - 1, last_of(groups - 1)};
  else if (f.group >= 0 && f.item >= 0) f.item = std::min(f.item, last_of(f.group));
  SetFocusIndex(f);
  if (!presenter_) return;
  // A reference, so the clamping writes straight into the presenter's anchor.
  MultiTemplateGridIndex &a = presenter_->KeyAnchor;
  if (a.group >= groups) a = {groups - 1, last_of(groups - 1)};
  else if (a.group >= 0 && a.item >= GetGroupItemCount(a.group)) a.item = last_of(a.group);
}

void MultiTemplateGrid::OnKeyDown(EventArgs *args) {
  if (presenter_) presenter_->OnKeyDown(args);
}

void MultiTemplateGrid::OnMouseWheel(EventArgs *args) {
  if (presenter_ && GetDisplayMode() == 1) presenter_->OnMouseWheel(args);
}

void MultiTemplateGrid::OnTouchDown(EventArgs *args) {
  if (presenter_ && GetDisplayMode() == 1) presenter_->OnTouchDown(args);
}

void MultiTemplateGrid::OnTouchMove(EventArgs *args) {
  if (presenter_ && GetDisplayMode() == 1) presenter_->OnTouchMove(args);
}

void MultiTemplateGrid::OnTouchUp(EventArgs *args) {
  if (presenter_ && GetDisplayMode() == 1) presenter_->OnTouchUp(args);
}

// In display mode 1 the query is answered here, without asking the presenter; in other modes it is
// left unhandled.
void MultiTemplateGrid::OnQueryTouchStatus(EventArgs *args) {
  if (presenter_ && GetDisplayMode() == 1) args->SetHandled(1);
}

void MultiTemplateGrid::RouteBoxSelectEvent(bool begin) {
  EventArgs args(begin ? kEventMtgItemBoxSelectBegin : kEventMtgItemBoxSelectEnd, this);
  RouteEvent(&args);
}

// Null covers three cases alike: no name set, an empty name, and a name that matches no element.
Element *MultiTemplateGrid::RetainSelectBox() {
  const char *name = nullptr;
  if (!GetSelectBoxName(&name) || !name || !*name) return nullptr;
  Element *box = nullptr;
  return FindElement(name, &box) ? box : nullptr;
}

// ---- The presenter ----

namespace {
// A capture that lost its item falls back on its group's title, or ends.
void MtgKeepCaptureValid(MTGContentPresenter *p) {
  // CalcItemRect's answer serves as the existence test: right < left means there is no such item,
  // while a zero-width rectangle still counts as valid.
  if (!p->CaptureActive) return;
  DRect r;
  p->CalcItemRect(p->CaptureIndex, &r);
  if (r.right >= r.left) return;
  p->CaptureIndex.item = -1;
  p->CalcItemRect(p->CaptureIndex, &r);
  if (r.right < r.left) p->CloseCapturePosition();
}
}  // namespace

void MTGContentPresenter::DataArrayChanged() {
  RemoveAllItem();
  InvalidateGroupTops();
  LInfoUpdated(kLInfoChildren, 1);
}

// Relies on records sorted by ascending index: from the first one at or past `group`, the whole
// tail moves up by one. A new record is made just when `group` was itself realised. With records
// 3, 4, 5, inserting at 4 gives 3, 4, 5, 6; inserting at 1 gives 4, 5, 6 with nothing new;
// inserting at 6 changes none.
void MTGContentPresenter::InsertGroupAtIndex(long group) {
  InvalidateGroupTops();
  for (size_t k = 0; k < groups_.size(); ++k) {
    if (groups_[k].index < group) continue;
    bool was_g = groups_[k].index == group;
    for (size_t m = k; m < groups_.size(); ++m) ++groups_[m].index;
    if (was_g) {
      bool changed = false;
      groups_.insert(groups_.begin() + static_cast<long>(k), MakeGroup(group, changed));
    }
    break;
  }
  // The capture follows its data: captured group 4 becomes 5 when a group goes in at 4 or before.
  if (CaptureActive && group <= CaptureIndex.group) ++CaptureIndex.group;
  LInfoUpdated(kLInfoChildren, 1);
}

// After an erase `k` stays put, since the next record has slid into that slot and still needs its
// index lowered.
void MTGContentPresenter::RemoveGroupAtIndex(long group) {
  InvalidateGroupTops();
  for (size_t k = 0; k < groups_.size();) {
    if (groups_[k].index == group) {
      DropGroup(groups_[k]);
      groups_.erase(groups_.begin() + static_cast<long>(k));
      continue;
    }
    if (groups_[k].index > group) --groups_[k].index;
    ++k;
  }
  // Removing the captured group itself moves the capture to the group before: {4, 2} becomes {3,
  // 2}. That group may have no item 2, hence the validity check that follows.
  if (CaptureActive && group <= CaptureIndex.group) --CaptureIndex.group;
  MtgKeepCaptureValid(this);
  LInfoUpdated(kLInfoChildren, 1);
}

// Same scheme as for groups, one level down: the item tail of the matching group is renumbered,
// and an element is made on the spot if the index was realised.
void MTGContentPresenter::InsertItemAtIndex(MultiTemplateGridIndex index) {
  InvalidateGroupTops();
  for (MultiTemplateGroup &g : groups_) {
    if (g.index != index.group) continue;
    for (size_t k = 0; k < g.items.size(); ++k) {
      if (g.items[k].index < index.item) continue;
      bool was_i = g.items[k].index == index.item;
      for (size_t m = k; m < g.items.size(); ++m) ++g.items[m].index;
      if (was_i && Grid) {
        MultiTemplateItem it;
        it.index = index.item;
        it.element = Instant(0);
        // A failed element still leaves its record in the list, so the realised indices stay
        // without a hole. DidCreateUI comes before CustomizeUI.
        if (it.element) {
          Grid->DidCreateUI(it.element, index);
          Grid->CustomizeUI(it.element, index);
        }
        g.items.insert(g.items.begin() + static_cast<long>(k), it);
      }
      break;
    }
    break;
  }
  if (CaptureActive && CaptureIndex.group == index.group && index.item <= CaptureIndex.item) ++CaptureIndex.item;
  LInfoUpdated(kLInfoChildren, 1);
}

void MTGContentPresenter::RemoveItemAtIndex(MultiTemplateGridIndex index) {
  InvalidateGroupTops();
  for (MultiTemplateGroup &g : groups_) {
    if (g.index != index.group) continue;
    for (size_t k = 0; k < g.items.size();) {
      MultiTemplateItem &it = g.items[k];
      if (it.index == index.item) {
        // The grid is told while the element still exists and before its record goes; `it` must
        // not be used after the erase.
        if (it.element && Grid) Grid->WillDestroyUI(it.element, index);
        ReleaseElement(0, it.element);
        g.items.erase(g.items.begin() + static_cast<long>(k));
        continue;
      }
      if (it.index > index.item) --it.index;
      ++k;
    }
    FlushReleased();
    break;
  }
  // Removing item 0 under a capture on {2, 0} gives {2, -1}, the group's title.
  if (CaptureActive && CaptureIndex.group == index.group && index.item <= CaptureIndex.item) --CaptureIndex.item;
  MtgKeepCaptureValid(this);
  LInfoUpdated(kLInfoChildren, 1);
}

// The item number selects the part to refresh: -2 the group element, -1 the title, 0 and up an
// item. Parts without a realised element are skipped.
void MTGContentPresenter::ItemInvalidated(MultiTemplateGridIndex index) {
  if (!Grid) return;
  for (MultiTemplateGroup &g : groups_) {
    if (g.index != index.group) continue;
    if (index.item == -2 && g.group) Grid->CustomizeGroup(g.group, g.index);
    else if (index.item == -1 && g.title) Grid->CustomizeTitle(g.title, g.index);
    else if (index.item >= 0)
      for (MultiTemplateItem &it : g.items)
        if (it.index == index.item && it.element) Grid->CustomizeUI(it.element, index);
    return;
  }
}

}  // namespace PubQuindle
