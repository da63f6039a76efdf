// The multi-template grid presenter's item animations: per-index edge offsets eased by one timer,
// the mouse-over delay, the reset, and the move-item animation that turns the old geometry into
// start offsets after a change of the item or view size.
#include <algorithm>
#include <cmath>

#include "mtg_anim_util.h"
#include "quindle/Application.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TemplateGrid.h"
#include "tg_timers.h"

namespace PubQuindle {

namespace {

// Gives the event's time in seconds: a time stamp of 5000 at frequency 1000 gives 5. A frequency
// of zero or less leaves the stamp undivided, which also keeps the division away from zero. The
// cast is unchecked, so only handlers attached to a timer may call this.
double MtgTimerSeconds(EventArgs *args) {
  auto *timer = static_cast<TimerEventArgs *>(args);
  return timer->GetFrequency() > 0 ? timer->GetTimeStamp() / timer->GetFrequency() : timer->GetTimeStamp();
}

bool MtgZero(const DRect &r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

bool MtgSameIndex(MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return CompareMultiTemplateIndex(a, b) == 0; }

}  // namespace

// Offsets are fractions of the rectangle's own size and positive values push an edge outwards.
// With a width of 100, left and right offsets of 0.1 turn 0..100 into -10..110, so an entry stays
// valid when the item size changes.
DRect MtgApplyOffsets(const DRect &r, const DRect &o) {
  double w = r.right - r.left, h = r.bottom - r.top;
  return DRect{r.left - o.left * w, r.top - o.top * h, r.right + o.right * w, r.bottom + o.bottom * h};
}

DRect MtgStartOffsets(DRect from, const DRect &to, double limit) {
  double d = std::hypot((from.left + from.right - to.left - to.right) / 2, (from.top + from.bottom - to.top - to.bottom) / 2);
  if (d > limit && d > 0) {
    // Pulls every edge of `from` towards `to` by the same ratio, so the centres end up exactly
    // `limit` apart. With a distance of 1000 and a limit of 500, k is 0.5 and the size difference
    // is halved as well.
    double k = limit / d;
    from = DRect{to.left - (to.left - from.left) * k, to.top - (to.top - from.top) * k,
                 to.right - (to.right - from.right) * k, to.bottom - (to.bottom - from.bottom) * k};
  }
  double w = to.right - to.left, h = to.bottom - to.top;
  return DRect{(to.left - from.left) / w, (to.top - from.top) / h, (from.right - to.right) / w,
               (from.bottom - to.bottom) / h};
}

// The result points into AnimationItems, so it must not be kept across an insertion or removal
// there.
MTGAnimationItem *MTGContentPresenter::FindAnimationItem(MultiTemplateGridIndex index) {
  for (MTGAnimationItem &a : AnimationItems)
    if (MtgSameIndex(a.index, index)) return &a;
  return nullptr;
}

// Item -1 stands for the group's title and -2 for the group element itself; other values need a
// found item, else the result is null.
Element *MTGContentPresenter::BoundElement(MultiTemplateGridIndex index) {
  MultiTemplateGroup *g = nullptr;
  MultiTemplateItem *it = nullptr;
  FindTemplateGroupAndItemByIndex(index, &g, &it);
  if (!g) return nullptr;
  if (index.item == -1) return g->title;
  if (index.item == -2) return g->group;
  return it ? it->element : nullptr;
}

void MTGContentPresenter::PlaceAnimated(Element *e, MultiTemplateGridIndex index, DRect r) {
  if (!e) return;
  // Kind 3 entries are eased by the timer like the others but do not shift the element here; it
  // then stays on the rectangle passed in.
  for (const MTGAnimationItem &a : AnimationItems)
    if (a.kind != 3 && MtgSameIndex(a.index, index)) {
      r = MtgApplyOffsets(r, a.current);
      break;
    }
  PlaceElement(e, r);
}

void MTGContentPresenter::SetItemAnimationTimer() {
  TGSwitchTimer(this, &MTGContentPresenter::ItemAnimationTimer, item_timer_, true);
}

void MTGContentPresenter::RemoveItemAnimationTimer() {
  TGSwitchTimer(this, &MTGContentPresenter::ItemAnimationTimer, item_timer_, false);
}

void MTGContentPresenter::ItemAnimationTimer(Object *, EventArgs *args) { TickItemAnimation(MtgTimerSeconds(args)); }

// `now` has to be on the same clock as MtgSecondsNow, which stamps the start_time of the entries.
void MTGContentPresenter::TickItemAnimation(double now) {
  bool changed = false, moving = false;
  for (MTGAnimationItem &a : AnimationItems) {
    // An entry at rest on a non-zero target stays in the list untouched, since PlaceAnimated still
    // needs its offsets.
    if (IsEqualDRect(a.current, a.target)) continue;
    double t = now - a.start_time;
    DRect r;
    CalcItemRect(a.index, &r);
    double w = r.right - r.left, h = r.bottom - r.top;
    // An exponential ease-out. At t = 0.1 s the factor is (1 - 0.435) * 1.03, about 0.58. The
    // curve alone would only approach 1; the 1.03 lets it reach the cap after about 0.43 s, so the
    // animation ends.
    double f = std::min(1.0, (1 - std::pow(2.0, -12 * t)) * 1.03);
    auto edge = [&](double start, double target, double size) {
      double d = target - start;
      // Offsets are fractions, so the remaining way is multiplied by the item size to get a
      // length. Below half a unit the edge snaps to the target exactly, which the equality tests
      // below rely on.
      return std::fabs(d - d * f) * size < 0.5 ? target : start + d * f;
    };
    DRect next{edge(a.start.left, a.target.left, w), edge(a.start.top, a.target.top, h),
               edge(a.start.right, a.target.right, w), edge(a.start.bottom, a.target.bottom, h)};
    if (!IsEqualDRect(next, a.current)) changed = true;
    a.current = next;
    if (!IsEqualDRect(a.current, a.target)) moving = true;
  }
  // Entries back at zero offsets have no effect any more and are dropped; those resting on another
  // target are kept.
  AnimationItems.erase(std::remove_if(AnimationItems.begin(), AnimationItems.end(),
                                      [](const MTGAnimationItem &a) {
                                        return MtgZero(a.target) && IsEqualDRect(a.current, a.target);
                                      }),
                       AnimationItems.end());
  if (!moving) RemoveItemAnimationTimer();
  // An update is requested only if some offset really changed in this tick.
  if (changed) LInfoUpdated(kLInfoChildren, 1);
}

void MTGContentPresenter::SetMouseOverDelayTimer() {
  TGSwitchTimer(this, &MTGContentPresenter::MouseOverDelayTimer, delay_timer_, true);
}

void MTGContentPresenter::RemoveMouseOverDelayTimer() {
  TGSwitchTimer(this, &MTGContentPresenter::MouseOverDelayTimer, delay_timer_, false);
}

void MTGContentPresenter::MouseOverDelayTimer(Object *, EventArgs *args) { TickMouseOverDelay(MtgTimerSeconds(args)); }

void MTGContentPresenter::TickMouseOverDelay(double now) {
  if (DelayItem.empty()) {
    RemoveMouseOverDelayTimer();
    return;
  }
  // A copy, because the list is cleared before the values are used. Only the front entry counts;
  // any others are discarded with it.
  MTGMouseOverDelayItem d = DelayItem.front();
  if (now - d.start_time < d.delay) return;
  DelayItem.clear();
  RemoveMouseOverDelayTimer();
  UpdateMouseOverAnimationItem(d.index, d.kind, d.target);
}

void MTGContentPresenter::UpdateMouseOverAnimationItem(MultiTemplateGridIndex index, uint32_t kind, const DRect &rect) {
  // Kind 2 is stored as 3, the kind PlaceAnimated ignores; every other kind is stored as 2.
  uint32_t stored = kind == 2 ? 3 : 2;
  // Titles and groups have negative item numbers and get no element here, so an entry for them is
  // removed below instead of animated.
  Element *e = index.item >= 0 ? BoundElement(index) : nullptr;
  auto found = std::find_if(AnimationItems.begin(), AnimationItems.end(),
                            [&](const MTGAnimationItem &a) { return MtgSameIndex(a.index, index); });
  if (!e) {
    if (found != AnimationItems.end()) AnimationItems.erase(found);
    return;
  }
  double now = MtgSecondsNow();
  if (found != AnimationItems.end()) {
    // The target is already set, so start and start_time are left alone; resetting them on each
    // call would restart the ease.
    if (IsEqualDRect(found->target, rect)) {
      MoveChildToEnd(e);
      return;
    }
    // Starting from the current offsets lets a change of target in mid-flight continue without a
    // jump.
    found->target = rect, found->start = found->current, found->kind = stored, found->start_time = now;
  } else {
    if (MtgZero(rect)) {
      MoveChildToEnd(e);
      return;
    }
    AnimationItems.push_back({index, rect, DRect{0, 0, 0, 0}, DRect{0, 0, 0, 0}, stored, now});
  }
  SetItemAnimationTimer();
  MoveChildToEnd(e);
}

// Drops the entries whose group no longer exists and eases the rest back to zero instead of
// cutting them off.
void MTGContentPresenter::ResetAnimationItem() {
  double now = MtgSecondsNow();
  AnimationItems.erase(std::remove_if(AnimationItems.begin(), AnimationItems.end(),
                                      [&](const MTGAnimationItem &a) {
                                        MultiTemplateGroup *g = nullptr;
                                        FindTemplateGroupAndItemByIndex(a.index, &g, nullptr);
                                        return g == nullptr;
                                      }),
                       AnimationItems.end());
  for (MTGAnimationItem &a : AnimationItems) {
    // Already on its way to zero: keeping its start time lets it finish on schedule.
    if (MtgZero(a.target)) continue;
    a.target = DRect{0, 0, 0, 0}, a.start = a.current, a.start_time = now;
    SetItemAnimationTimer();
  }
  // Without this a pending delay could start a mouse-over animation after the reset.
  DelayItem.clear();
  RemoveMouseOverDelayTimer();
  MouseOverIndex = DropFirst = DropLast = {-1, -1};
  AnimationState = 0;
}

// ---- The move-item animation ----

void MTGContentPresenter::SaveMoveItemAmtData() {
  // Does nothing while a snapshot is waiting, so several changes in a row keep the geometry from
  // before the first one.
  if (!Grid || move_snapshot_on_ || !integrated_ || !Grid->GetMoveItemAnimation()) return;
  if (prev_width_ <= 0 || prev_height_ <= 0) return;  // no old geometry yet
  // UpdateMoveItemAnimation reads these by position: 0 and 1 the view size, 2 to 5 the item sizes,
  // 6 the scroll position.
  double values[7] = {prev_width_, prev_height_, Grid->previous_[0], Grid->previous_[1],
                      Grid->previous_[2], Grid->previous_[3], Grid->GetScrollPosition()};
  std::copy(std::begin(values), std::end(values), move_snapshot_);
  move_snapshot_on_ = true;
  LInfoUpdated(kLInfoChildren, 1);
}

void MTGContentPresenter::UpdateMoveItemAnimation(MultiTemplateGridIndex first, MultiTemplateGridIndex last) {
  if (!move_snapshot_on_ || !Grid) return;
  MultiTemplateGrid *g = Grid;
  // Cleared before the range check, so the snapshot is used up even when there is nothing to
  // animate.
  move_snapshot_on_ = false;
  if (first.group < 0 || last.group < 0) return;
  // The old geometry: size, scroll position and item sizes of the snapshot.
  double saved_scroll = g->GetScrollPosition(), saved_override[4];
  std::copy(std::begin(g->override_), std::end(g->override_), saved_override);
  // From here until the restore below, the presenter computes with the old geometry. The group
  // tops are invalidated after each swap of the sizes, so none are carried over from the other
  // geometry.
  size_override_ = true, override_w_ = move_snapshot_[0], override_h_ = move_snapshot_[1];
  std::copy(move_snapshot_ + 2, move_snapshot_ + 6, g->override_);
  InvalidateGroupTops();
  g->SetScrollPosition(move_snapshot_[6], false, false, false);
  MultiTemplateGridIndex old_first, old_last;
  CalcVisible(&old_first, &old_last);
  // The ranges overlap if the later of the two firsts is not behind the earlier of the two lasts.
  // New items 10..20 against old 30..40 give 30 and 20, hence no overlap.
  MultiTemplateGridIndex later = CompareMultiTemplateIndex(first, old_first) > 0 ? first : old_first;
  MultiTemplateGridIndex earlier = CompareMultiTemplateIndex(last, old_last) < 0 ? last : old_last;
  if (old_first.group < 0 || CompareMultiTemplateIndex(later, earlier) > 0) {
    // No overlap: the old geometry is moved so that the new first index is at its top.
    DRect r;
    CalcItemRect(first, &r);
    bool h = g->GetDirection() == 1;
    // A sticking title bar covers the top of the view, so the first index is aligned below it,
    // unless that index is itself a title.
    double ref = (h ? GetActualX() : GetActualY()) + (g->GetTitleStick() && first.item != -1 ? g->GetTitleBarSize() : 0);
    if (r.right >= r.left) g->SetScrollPosition(g->GetScrollPosition() + (h ? r.left : r.top) - ref, false, false, false);
  }
  std::vector<MTGItemFromRect> list;
  SaveMoveItemFromRect(first, last, &list);
  // The real geometry must be back before the overload below runs, as it computes the destination
  // rectangles with CalcItemRect.
  g->SetScrollPosition(saved_scroll, false, false, false);
  size_override_ = false;
  std::copy(std::begin(saved_override), std::end(saved_override), g->override_);
  InvalidateGroupTops();
  UpdateMoveItemAnimation(list);
}

void MTGContentPresenter::SaveMoveItemFromRect(MultiTemplateGridIndex from, MultiTemplateGridIndex to,
                                               std::vector<MTGItemFromRect> *out) {
  out->clear();
  if (!Grid) return;
  auto add = [&](MultiTemplateGridIndex index) {
    DRect r;
    CalcItemRect(index, &r);
    // Includes the offsets of a running animation, so the new one starts from the shifted
    // rectangle and not from the resting place.
    if (const MTGAnimationItem *a = FindAnimationItem(index)) r = MtgApplyOffsets(r, a->current);
    out->push_back({index, r});
  };
  // From {0,3} to {1,2}, with five items in group 0, this lists group 0 and its items 3 and 4,
  // then group 1, its title and items 0 to 2. The first group's title is listed only when the
  // range starts at it; a collapsed group adds no items.
  for (long g = from.group; g >= 0 && g <= to.group; ++g) {
    add({g, -2});
    if (g != from.group || from.item == -1) add({g, -1});
    long c = Grid->IsExpandGroup(g) ? Grid->GetGroupItemCount(g) : 0;
    long a = g == from.group ? std::max(from.item, 0L) : 0, b = g == to.group ? to.item : c - 1;
    for (long i = a; c > 0 && i <= std::min(b, c - 1); ++i) add({g, i});
  }
}

void MTGContentPresenter::UpdateMoveItemAnimation(const std::vector<MTGItemFromRect> &list) {
  auto listed = [&](MultiTemplateGridIndex index) {
    return std::any_of(list.begin(), list.end(), [&](const MTGItemFromRect &f) { return MtgSameIndex(f.index, index); });
  };
  // Entries outside the list are removed, mouse-over ones included.
  AnimationItems.erase(std::remove_if(AnimationItems.begin(), AnimationItems.end(),
                                      [&](const MTGAnimationItem &a) { return !listed(a.index); }),
                       AnimationItems.end());
  // No item starts farther from its destination than the diagonal of the view, however far it
  // moved.
  double limit = std::hypot(GetActualWidth(), GetActualHeight()), now = MtgSecondsNow();
  for (const MTGItemFromRect &f : list) {
    DRect n;
    CalcItemRect(f.index, &n);
    // A collapsed or vanished rectangle has no place to glide to.
    if (n.right - n.left <= 0 || n.bottom - n.top <= 0) continue;
    DRect start = MtgStartOffsets(f.rect, n, limit);
    if (MTGAnimationItem *a = FindAnimationItem(f.index)) {
      // This also replaces a mouse-over target with zero, so the entry ends at rest and the tick
      // removes it.
      a->kind = 4, a->start = a->current = start, a->target = DRect{0, 0, 0, 0}, a->start_time = now;
    } else {
      AnimationItems.push_back({f.index, DRect{0, 0, 0, 0}, start, start, 4, now});
    }
  }
  // With nothing to animate, the first tick finds no moving entry and stops the timer again.
  SetItemAnimationTimer();
}

}  // namespace PubQuindle
