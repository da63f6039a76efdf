// Item animation of the template grid presenter: records of offsets (fractions of the cell,
// growing outward) that ease toward their targets on the application tick; the mouse-over and
// drop-target growth, the insertion gap, the re-arrangement after a drop and the move animation.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/EventManager.h"
#include "quindle/TemplateGrid.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {

// Exact comparison works here because the tick stores the target value itself once a side is close
// enough, so a record that has come home holds true zeros.
bool IsZero(const DRect &r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// `rect` relative to the cell: the offsets that widen the cell into it.
DRect RelativeOffsets(const DRect &rect, const DRect &cell) {
  // Outward is positive on all four sides: a cell from 100 to 200 and a rect from 80 to 230 give
  // left 0.2 and right 0.3. A pure shift yields opposite signs, so 50 to the right is left -0.5,
  // right 0.5.
  double w = cell.right - cell.left, h = cell.bottom - cell.top;
  // An empty cell has no scale to divide by, so it reports no displacement.
  if (w <= 0 || h <= 0) return DRect{0, 0, 0, 0};
  return DRect{(cell.left - rect.left) / w, (cell.top - rect.top) / h, (rect.right - cell.right) / w,
               (rect.bottom - cell.bottom) / h};
}

// Moves `from` toward `to` so that its centre lies at most `maxd` from the centre of `to`.
DRect ClampDiagonal(DRect from, const DRect &to, double maxd) {
  double cx = (from.left + from.right) / 2 - (to.left + to.right) / 2;
  double cy = (from.top + from.bottom) / 2 - (to.top + to.bottom) / 2;
  double dist = std::sqrt(cx * cx + cy * cy);
  if (dist <= maxd || dist == 0) return from;
  // Scales the difference of a side by maxd / dist, so a size difference shrinks together with the
  // distance. With dist 1000 and maxd 500, a left of 1200 heading for 200 becomes 200 + 500 = 700.
  auto pull = [&](double c_old, double c_new) { return c_new - (c_new - c_old) / dist * maxd; };
  return DRect{pull(from.left, to.left), pull(from.top, to.top), pull(from.right, to.right), pull(from.bottom, to.bottom)};
}

// Restarts the easing from the offsets shown now, so a record redirected in mid-flight turns
// without a jump. The caller must make sure the timer runs.
void Retarget(AnimationTemplateItem *r, const DRect &target, double now) {
  r->target = target;
  r->start = r->current;
  r->start_time = now;
}

}  // namespace

bool IsEqualDRect(const DRect &a, const DRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Returns the first match; the code that adds records looks here beforehand, which keeps one
// record per index. AnimationItems owns the result, and a tick may delete it, so don't hold the
// pointer.
AnimationTemplateItem *TGContentPresenter::FindAnimationItem(long index) const {
  for (AnimationTemplateItem *r : AnimationItems)
    if (r->index == index) return r;
  return nullptr;
}

// Inverse of RelativeOffsets: a cell from 100 to 200 with 0.2 on both sides becomes 80 to 220.
// Kind 3 records keep the plain cell, whatever their offsets are.
void TGContentPresenter::AnimatedRect(long index, DRect &rect) const {
  CalcTemplateRect(index, rect);
  AnimationTemplateItem *r = FindAnimationItem(index);
  if (!r || r->kind == 3) return;
  double w = rect.right - rect.left, h = rect.bottom - rect.top;
  rect = DRect{rect.left - r->current.left * w, rect.top - r->current.top * h, rect.right + r->current.right * w,
               rect.bottom + r->current.bottom * h};
}

void TGContentPresenter::SetItemAnimationTimer() { TGSwitchTimer(this, &TGContentPresenter::ItemAnimationTimer, ItemAnimationTimerOn, true); }

void TGContentPresenter::RemoveItemAnimationTimer() {
  TGSwitchTimer(this, &TGContentPresenter::ItemAnimationTimer, ItemAnimationTimerOn, false);
  ItemAnimationTimerOn = false;
}

void TGContentPresenter::ItemAnimationTimer(Object *, EventArgs *args) {
  // The quotient has to be on the same clock as TGNow(), because the start times it is compared
  // with come from there.
  if (auto *timer = dynamic_cast<TimerEventArgs *>(args)) TickItemAnimation(timer->GetTimeStamp() / timer->GetFrequency());
}

// Advances the records to `now`, deletes those that have reached zero and stops the timer when
// nothing is left to move. The index k grows only when the record stays, since erasing shifts the
// next one into its place.
void TGContentPresenter::TickItemAnimation(double now) {
  bool moved = false, pending = false;
  for (size_t k = 0; k < AnimationItems.size();) {
    AnimationTemplateItem *r = AnimationItems[k];
    // A record resting at a nonzero target, such as an item still enlarged under the pointer,
    // stays in the list but doesn't keep the timer alive.
    if (IsEqualDRect(r->current, r->target)) {
      // A record already resting at no offset is done.
      if (IsZero(r->target)) {
        delete r;
        AnimationItems.erase(AnimationItems.begin() + static_cast<long>(k));
        continue;
      }
      ++k;
      continue;
    }
    double t = now - r->start_time;
    // Fast start, slow finish: after 0.1 s p is about 0.58. The factor 1.03 lets the curve pass 1,
    // where min caps it, after about 0.43 s; without it the curve would only approach 1.
    double p = std::min(1.0, 1.03 * (1 - std::pow(2.0, -12 * t)));
    DRect cell;
    CalcTemplateRect(r->index, cell);
    double w = cell.right - cell.left, h = cell.bottom - cell.top;
    auto side = [&](double start, double target, double size) {
      double d = target - start;
      // Snaps to the exact target when less than half a unit remains, which the equality tests
      // rely on. For a change of 0.2 on a side of 100 that happens once p exceeds 0.975; an empty
      // cell snaps at once.
      return std::fabs(d - d * p) * size < 0.5 ? target : start + d * p;
    };
    r->current = DRect{side(r->start.left, r->target.left, w), side(r->start.top, r->target.top, h),
                       side(r->start.right, r->target.right, w), side(r->start.bottom, r->target.bottom, h)};
    moved = true;
    if (IsEqualDRect(r->current, r->target) && IsZero(r->target)) {
      delete r;
      AnimationItems.erase(AnimationItems.begin() + static_cast<long>(k));
      continue;
    }
    if (!IsEqualDRect(r->current, r->target)) pending = true;
    ++k;
  }
  // Records at rest may remain after the timer stops, so code that gives one a new target has to
  // start the timer again.
  if (!pending || AnimationItems.empty()) RemoveItemAnimationTimer();
  if (moved) LInfoUpdated(kLInfoChildren, 1);
}

void TGContentPresenter::SaveMoveSnapshot() {
  // While a snapshot is pending, further calls return here, so the positions taken first are the
  // ones that count.
  if (!OwnerGrid || !(OwnerGrid->GetStyle() & kTGItemMoveAnimation) || !MoveAnimationArmed || MoveSnapshotPending) return;
  long first = -1, last = -1;
  GetVisibleTemplate(&first, &last);
  SaveItemFromRect(first, last);
  MoveSnapshotPending = true;
}

// Stores the rects as currently animated, not the bare cells, so that a new move continues from
// where an item is seen. A negative `first` leaves the list empty.
void TGContentPresenter::SaveItemFromRect(long first, long last) {
  SavedItemRects.clear();
  for (long i = first; i >= 0 && i <= last; ++i) {
    DRect rect;
    AnimatedRect(i, rect);
    SavedItemRects.push_back({i, rect});
  }
}

// Second half of the move animation: the rects must have been saved before the layout changed, and
// CalcTemplateRect must already give the new cells. Saved items start displaced at their old place
// and ease to zero; records without a saved rect are deleted.
void TGContentPresenter::UpdateItemAnimation() {
  auto saved = [&](long index) {
    return std::any_of(SavedItemRects.begin(), SavedItemRects.end(), [&](const SavedRect &s) { return s.index == index; });
  };
  for (size_t k = 0; k < AnimationItems.size();) {
    if (saved(AnimationItems[k]->index)) {
      ++k;
    } else {
      delete AnimationItems[k];
      AnimationItems.erase(AnimationItems.begin() + static_cast<long>(k));
    }
  }
  // The presenter's diagonal limits the travel: at 800 by 600 an item starts at most 1000 from its
  // new cell, however far it really moved.
  double maxd = std::sqrt(GetActualWidth() * GetActualWidth() + GetActualHeight() * GetActualHeight()), now = TGNow();
  for (const SavedRect &s : SavedItemRects) {
    DRect cell;
    CalcTemplateRect(s.index, cell);
    DRect from = RelativeOffsets(ClampDiagonal(s.rect, cell, maxd), cell);
    AnimationTemplateItem *r = FindAnimationItem(s.index);
    if (!r) {
      r = new AnimationTemplateItem{s.index, {0, 0, 0, 0}, from, from, 4, now};
      AnimationItems.push_back(r);
    }
    *r = AnimationTemplateItem{s.index, {0, 0, 0, 0}, from, from, 4, now};
  }
  SetItemAnimationTimer();
  SavedItemRects.clear();
}

// A null `from` or `to` stands for the item's own cell. If the index already has a record, `from`
// is ignored and the motion goes on from the current offsets. A `to` other than the cell leaves
// the record resting there until something retargets it.
void TGContentPresenter::BuildItemAnimation(long index, const DRect *from, const DRect *to) {
  TemplateItem *item = FindTemplateItemByIndex(index);
  if (!item || !item->element) return;
  DRect cell;
  CalcTemplateRect(index, cell);
  DRect f = from ? *from : cell, t = to ? *to : cell;
  double maxd = std::sqrt(GetActualWidth() * GetActualWidth() + GetActualHeight() * GetActualHeight());
  f = ClampDiagonal(f, t, maxd);
  DRect target = RelativeOffsets(t, cell), start = RelativeOffsets(f, cell);
  if (AnimationTemplateItem *r = FindAnimationItem(index)) {
    if (!IsEqualDRect(r->target, target)) Retarget(r, target, TGNow());
  } else {
    AnimationItems.push_back(new AnimationTemplateItem{index, target, start, start, 4, TGNow()});
  }
  SetItemAnimationTimer();
  // The last child is drawn on top, so the moving item passes over its neighbours.
  MoveChildToEnd(item->element);
}

// Sends a record back to its cell.
static void SendBack(TGContentPresenter *p, AnimationTemplateItem *r, double now) {
  // A record already on its way home keeps its start time; restarting it on repeated pointer moves
  // would hold it back from arriving.
  if (IsZero(r->target)) return;
  Retarget(r, DRect{0, 0, 0, 0}, now);
  p->SetItemAnimationTimer();
}

// Lets the records ease home and leaves their deletion to the tick. The pending hover is dropped
// as well, otherwise its effect would still start after the pointer has gone.
void TGContentPresenter::ResetAnimationItem() {
  double now = TGNow();
  for (AnimationTemplateItem *r : AnimationItems) SendBack(this, r, now);
  delete DelayItem;
  DelayItem = nullptr;
  RemoveMouseOverDelayTimer();
  DropIndex = InsertFirst = InsertLast = -1;
  DropMode = 0;
}

// Unlike ResetAnimationItem, discards the records at once, so items are back on their plain cells
// without easing.
void TGContentPresenter::ClearAnimationItem() {
  delete DelayItem;
  DelayItem = nullptr;
  RemoveMouseOverDelayTimer();
  for (AnimationTemplateItem *r : AnimationItems) delete r;
  AnimationItems.clear();
  RemoveItemAnimationTimer();
  DropIndex = InsertFirst = InsertLast = -1;
  DropMode = 0;
}

namespace {

// Drops the record of an index that has no live element; true when the element exists.
bool KeepOnlyLive(TGContentPresenter *p, long index, TemplateItem *&item) {
  // `item` may be non-null even when the result is false, so go by the return value. A record can
  // be erased here, so don't call this while iterating over AnimationItems.
  item = p->FindTemplateItemByIndex(index);
  if (item && item->element) return true;
  auto &list = p->AnimationItems;
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k]->index == index) {
      delete list[k];
      list.erase(list.begin() + static_cast<long>(k));
      break;
    }
  return false;
}

// Aims the index's record at `offsets` (a new record of `kind` from 0 when there is none and the
// offsets are not zero), registers the timer and draws the element on top.
void AimRecord(TGContentPresenter *p, TemplateItem *item, uint32_t kind, const DRect &offsets, bool set_kind) {
  double now = TGNow();
  if (AnimationTemplateItem *r = p->FindAnimationItem(item->index)) {
    // An unchanged target leaves the easing undisturbed, and the kind too, even with set_kind.
    if (!IsEqualDRect(r->target, offsets)) {
      Retarget(r, offsets, now);
      if (set_kind) r->kind = kind;
    }
  } else if (!IsZero(offsets)) {
    p->AnimationItems.push_back(new AnimationTemplateItem{item->index, offsets, {0, 0, 0, 0}, {0, 0, 0, 0}, kind, now});
  }
  p->SetItemAnimationTimer();
  if (item->element) p->MoveChildToEnd(item->element);
}

}  // namespace

void TGContentPresenter::UpdateMouseOverAnimationItem(long index, uint32_t effect, const DRect &offsets, double delay) {
  // Pointer moves within the same item end here, so they neither restart the delay nor disturb the
  // running effect.
  if (index == DropIndex) return;
  double now = TGNow();
  for (AnimationTemplateItem *r : AnimationItems)
    if (r->index != index) SendBack(this, r, now);
  UpdateMouseOverDelayItem(index, effect, offsets, delay);
  // Set before the delay has run out, so the hover code already treats this item as the current
  // one.
  DropIndex = index;
}

void TGContentPresenter::UpdateMouseOverAnimationItem(long index, uint32_t effect, const DRect &offsets) {
  TemplateItem *item = nullptr;
  if (!KeepOnlyLive(this, index, item)) return;
  // Effect 2 becomes kind 3, whose offsets AnimatedRect and the pointer's enlarged hit area leave
  // out; other effects become kind 2.
  AimRecord(this, item, effect == 2 ? 3 : 2, offsets, true);
}

void TGContentPresenter::UpdateMouseOverDelayItem(long index, uint32_t effect, const DRect &offsets, double delay) {
  // Repeating the same request keeps its start time, so the wait isn't prolonged. A difference in
  // `delay` alone doesn't count as a new request.
  if (!(DelayItem && DelayItem->index == index && DelayItem->effect == effect && IsEqualDRect(DelayItem->offsets, offsets))) {
    if (!DelayItem) DelayItem = new MouseOverDelayItem{};
    *DelayItem = MouseOverDelayItem{index, delay, TGNow(), effect, offsets};
  }
  SetMouseOverDelayTimer();
}

void TGContentPresenter::SetMouseOverDelayTimer() { TGSwitchTimer(this, &TGContentPresenter::MouseOverDelayTimer, MouseOverDelayTimerOn, true); }

void TGContentPresenter::RemoveMouseOverDelayTimer() {
  TGSwitchTimer(this, &TGContentPresenter::MouseOverDelayTimer, MouseOverDelayTimerOn, false);
  MouseOverDelayTimerOn = false;
}

void TGContentPresenter::MouseOverDelayTimer(Object *, EventArgs *args) {
  auto *timer = dynamic_cast<TimerEventArgs *>(args);
  if (!DelayItem) {
    RemoveMouseOverDelayTimer();
    return;
  }
  // With a start at 10.0 and a delay of 0.5, a tick at 10.4 returns and one at 10.5 goes on. A
  // zero delay still waits for the first tick.
  if (!timer || timer->GetTimeStamp() / timer->GetFrequency() - DelayItem->start_time < DelayItem->delay) return;
  // Copied because the pending item is deleted before its values are used.
  MouseOverDelayItem d = *DelayItem;
  delete DelayItem;
  DelayItem = nullptr;
  RemoveMouseOverDelayTimer();
  UpdateMouseOverAnimationItem(d.index, d.effect, d.offsets);
}

// Without a setting from the grid, the item grows by a fifth of its cell on all sides: 100 wide
// becomes 140.
DRect TGContentPresenter::GetPackageAnimationOffset() const {
  const DRect *set = OwnerGrid ? OwnerGrid->GetPackageItemAnimationOffset() : nullptr;
  return set ? *set : DRect{0.2, 0.2, 0.2, 0.2};
}

// Offsets that push an item aside to open the insertion gap. The two sides on the chosen axis get
// opposite signs, so the item shifts without changing size; `to_start` moves it left or up.
DRect TGContentPresenter::GetInsertAnimationOffset(bool to_start) const {
  if (!OwnerGrid) return DRect{0, 0, 0, 0};
  long n = GetLineCount();
  bool vertical = OwnerGrid->GetDirection() == 1, page = (OwnerGrid->GetStyle() & kTGPageMode) != 0;
  // Picks the axis of the shift: a vertical or paged grid moves items sideways when n is above 1,
  // an unpaged horizontal one when n is exactly 1.
  bool across = vertical ? n > 1 : (page ? n > 1 : n == 1);
  double f;
  if (const double *set = OwnerGrid->GetInsertItemAnimationOffset()) {
    f = *set;
  } else {
    DRect cell;
    CalcTemplateRect(0, cell);
    double s = across ? cell.right - cell.left : cell.bottom - cell.top;
    // Takes 15% of the cell but keeps the shift between 10 and 40 units: a side of 50 gives 10 /
    // 50 = 0.2, 100 stays at 0.15, and 400 gives 40 / 400 = 0.1.
    f = 0.15;
    if (s > 0 && 0.15 * s < 10) f = 10 / s;
    else if (s > 0 && 0.15 * s > 40) f = 40 / s;
  }
  if (across) return to_start ? DRect{f, 0, -f, 0} : DRect{-f, 0, f, 0};
  return to_start ? DRect{0, f, 0, -f} : DRect{0, -f, 0, f};
}

// Enlarges the item as a drop target and sends the others back. The drop state is recorded even if
// the item has no live element, so repeated calls for it return early.
void TGContentPresenter::UpdatePackageAnimationItem(long index) {
  if (DropMode == 1 && DropIndex == index) return;
  double now = TGNow();
  for (AnimationTemplateItem *r : AnimationItems)
    if (r->index != index) SendBack(this, r, now);
  TemplateItem *item = nullptr;
  if (KeepOnlyLive(this, index, item)) AimRecord(this, item, 1, GetPackageAnimationOffset(), false);
  DropMode = 1;
  DropIndex = index;
}

// Opens a gap before `index`: with index 5 and range 4 to 5, item 4 shifts toward the start and
// item 5 toward the end. Records outside the range go home.
void TGContentPresenter::UpdateInsertAnimationItem(long index, long first, long last) {
  if (DropMode == 2 && DropIndex == index && InsertFirst == first && InsertLast == last) return;
  double now = TGNow();
  for (AnimationTemplateItem *r : AnimationItems)
    if (r->index < first || r->index > last) SendBack(this, r, now);
  for (long i = first; i >= 0 && i <= last; ++i) {
    DRect offsets = GetInsertAnimationOffset(i < index);
    if (AnimationTemplateItem *r = FindAnimationItem(i)) {
      if (!IsEqualDRect(r->target, offsets)) Retarget(r, offsets, now);
    } else if (!IsZero(offsets)) {
      AnimationItems.push_back(new AnimationTemplateItem{i, offsets, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, now});
    }
  }
  SetItemAnimationTimer();
  DropIndex = index;
  InsertFirst = first;
  InsertLast = last;
  DropMode = 2;
}

// Works out which old index each position shows after the drop, then starts the visible items that
// changed at their old place and eases them into their cells. Drop types other than 1 and 2 change
// no order, so existing records are just sent back.
void TGContentPresenter::UpdateInsertDropAnimationItems(long insert_index, long dragged_count, uint32_t drop_type) {
  if (!OwnerGrid || !OwnerGrid->PeekDataArray() || DataCount() < 1) return;
  TemplateGrid *g = OwnerGrid;
  long count = DataCount();
  constexpr long kNone = -1;
  // The old index shown at each new position.
  std::vector<long> order;
  long block_start = -1, block_size = 0;
  if (drop_type == 2) {
    for (long j = 0; j < count; ++j) order.push_back(j);
    // Opens blank slots for the incoming items and cuts the tail back to `count`: five items,
    // insert at 2, one dragged gives 0 1 -1 2 3.
    order.insert(order.begin() + std::clamp(insert_index, 0L, count), static_cast<size_t>(std::max(0L, dragged_count)), kNone);
    order.resize(static_cast<size_t>(count));
  } else if (drop_type == 1) {
    std::vector<long> kept, moved;
    for (long i = 0; i < count; ++i) (g->IsStoredSelectedItem(i) ? moved : kept).push_back(i);
    // Selected items ahead of the insertion point leave their places, so the block starts that
    // much earlier. With six items, 1 and 4 selected and insert at 3, one is ahead, the block
    // starts at 2 and the order is 0 2 1 4 3 5.
    long before = static_cast<long>(std::count_if(moved.begin(), moved.end(), [&](long i) { return i < insert_index; }));
    block_start = std::clamp(insert_index - before, 0L, static_cast<long>(kept.size()));
    block_size = static_cast<long>(moved.size());
    order = kept;
    order.insert(order.begin() + block_start, moved.begin(), moved.end());
  } else {
    for (long j = 0; j < count; ++j) order.push_back(j);
  }
  long first = -1, last = -1;
  GetVisibleTemplate(&first, &last);
  std::vector<std::pair<long, long>> pairs;
  // With nothing visible `last` is -1 and no pairs arise.
  for (long j = std::max(0L, first); j >= 0 && j <= last && j < static_cast<long>(order.size()); ++j)
    if (order[j] != j) pairs.push_back({order[j], j});
  double now = TGNow();
  for (AnimationTemplateItem *r : AnimationItems)
    if (std::none_of(pairs.begin(), pairs.end(), [&](auto &pr) { return pr.second == r->index; })) SendBack(this, r, now);
  double maxd = std::sqrt(GetActualWidth() * GetActualWidth() + GetActualHeight() * GetActualHeight());
  for (auto [o, j] : pairs) {
    TemplateItem *item = nullptr;
    if (!KeepOnlyLive(this, j, item)) continue;
    DRect old, cell;
    TemplateItem *shown = o == kNone ? nullptr : FindTemplateItemByIndex(o);
    // A new item has no old place, so it starts from the cell at the insertion point. Others start
    // from their live element's rect if there is one, else from their computed cell.
    if (o == kNone) CalcTemplateRect(insert_index, old);
    else if (shown && shown->element) shown->element->CalcFRect(&old);
    else CalcTemplateRect(o, old);
    CalcTemplateRect(j, cell);
    DRect from = RelativeOffsets(ClampDiagonal(old, cell, maxd), cell);
    if (AnimationTemplateItem *r = FindAnimationItem(j)) {
      // A record already heading for zero carries on as it is; one with another target is
      // restarted at the old place and keeps its kind.
      if (!IsZero(r->target)) *r = AnimationTemplateItem{j, {0, 0, 0, 0}, from, from, r->kind, now};
    } else if (!IsZero(from)) {
      AnimationItems.push_back(new AnimationTemplateItem{j, {0, 0, 0, 0}, from, from, 0, now});
    }
    MoveChildToEnd(item->element);
  }
  if (!AnimationItems.empty()) SetItemAnimationTimer();
  if (drop_type == 1) {
    // Has to come after the order is built, which reads the stored selection. The moved items now
    // lie side by side, so one range reselects them: start 2 and size 2 select 2 to 3.
    g->ClearStoreSelects();
    if (block_size > 0) g->SelectItem(block_start, block_start + block_size - 1, 1);
    else g->UnSelectAllItem();
  }
  DropIndex = InsertFirst = InsertLast = -1;
  DropMode = 0;
}

}  // namespace PubQuindle
