// The multi-template grid's drop and hover feedback: a drag over the grid grows one item (a drop
// into it) or opens a gap in a row (an insert), the drop is reported, an accepted move of the
// grid's own items glides them to their new places, and hover effects come and go with a delay.
#include <algorithm>
#include <cmath>

#include "mtg_anim_util.h"
#include "quindle/Application.h"
#include "quindle/DragDrop.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TemplateGrid.h"

namespace PubQuindle {

namespace {

// A zero target marks a record on its way back to rest, so this test separates active records from
// those already returning.
bool MtgDropZero(const DRect &r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

bool MtgDropSame(MultiTemplateGridIndex a, MultiTemplateGridIndex b) { return CompareMultiTemplateIndex(a, b) == 0; }

// Edges count as inside, so a point on an edge shared by two items matches both, and the one
// tested first wins.
bool MtgInside(const DRect &r, DPOINT p) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; }

double MtgRound4Edge(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }

// Raises ItemDragOver or ItemDropped; whether the handler marked it handled.
bool MtgRaiseDrop(MultiTemplateGrid *g, uint32_t code, MultiTemplateGridIndex index, uint32_t type) {
  MultiTemplateGridDropEventArgs args(code, g, index, type);
  g->RouteEvent(&args);
  return args.GetHandled() != 0;
}

}  // namespace

// Null or an object that is not an Element gives false, because the cast yields null and the walk
// up the parents does not start.
bool MTGContentPresenter::IsSelfOrInside(Object *element) const {
  for (auto *e = dynamic_cast<Element *>(element); e; e = e->GetParentElement())
    if (e == this) return true;
  return false;
}

// Every record with a non-zero target that `keep` does not spare is sent back to no offset.
void MTGContentPresenter::RetargetOthers(bool (*keep)(const MTGAnimationItem &, const void *), const void *ctx) {
  double now = MtgSecondsNow();
  for (MTGAnimationItem &a : AnimationItems) {
    // Records already returning are skipped; touching them would restart their clock on each call.
    if (MtgDropZero(a.target) || keep(a, ctx)) continue;
    // Starting from the current offsets lets an item turn round in mid-animation without a jump.
    a.target = DRect{0, 0, 0, 0}, a.start = a.current, a.start_time = now;
    SetItemAnimationTimer();
  }
}

// A record of `index` retargeted to `target`, or a new one of `kind` (none for a zero target).
void MTGContentPresenter::AddOrRetarget(MultiTemplateGridIndex index, uint32_t kind, const DRect &target, bool front) {
  double now = MtgSecondsNow();
  if (MTGAnimationItem *a = FindAnimationItem(index)) {
    // Drag moves arrive repeatedly with the same target; returning here keeps them from restarting
    // the animation again and again. An existing record also keeps its `kind`.
    if (IsEqualDRect(a->target, target)) return;
    a->target = target, a->start = a->current, a->start_time = now;
  } else {
    if (MtgDropZero(target)) return;
    AnimationItems.push_back({index, target, DRect{0, 0, 0, 0}, DRect{0, 0, 0, 0}, kind, now});
  }
  SetItemAnimationTimer();
  if (Element *e = front ? BoundElement(index) : nullptr) MoveChildToEnd(e);
}

void MultiTemplateGrid::OnDragDrop(EventArgs *args) {
  ItemDragDropEvent event;
  if (ItemDragDropEventFromArgs(args, this, &event)) OnDragDropEvent(event);
}

// Drives the whole drag. Moves (type 3) choose a target and leave it in AnimationState and
// MouseOverIndex; the drop then acts on that stored target, not on its own position. Types 0 and 1
// report a drag over {-1, -1}, meaning no target, and clear the feedback.
void MultiTemplateGrid::OnDragDropEvent(const MTGDragDropEvent &event) {
  MTGContentPresenter *p = presenter_;
  if (!p) return;
  switch (event.type) {
    case 0:
      // An alternate element inside the presenter means the drag has merely crossed between its
      // own children, so the feedback stays.
      if (p->IsSelfOrInside(event.alternate)) return;
      MtgRaiseDrop(this, kEventMtgItemDragOver, {-1, -1}, 0);
      p->ResetAnimationItem();
      return;
    case 1:
      if (p->IsSelfOrInside(event.alternate)) return;
      p->RemoveSelectScrollTimer();
      p->ResetAnimationItem();
      MtgRaiseDrop(this, kEventMtgItemDragOver, {-1, -1}, 0);
      return;
    case 3: {
      if (!p->IsSelfOrInside(event.origin)) return;
      p->AutoScrollDirection = 0;
      // Edge scrolling needs an accepted target. The zone is 10 units at either end: with a size
      // of 400, a point at 5 scrolls back and one at 395 scrolls on, provided there is scroll
      // range left that way.
      if (p->UpdateDragMoveAnimation(event)) {
        bool h = GetDirection() == 1;
        DPOINT local = p->TranslatePointFromWindow(p->RenderToLayout(event.position));
        double along = h ? local.x : local.y, size = h ? p->GetActualWidth() : p->GetActualHeight();
        if (along < 10 && scroll_position_ > 0) p->AutoScrollDirection = -1;
        else if (along > size - 10 && scroll_position_ < GetMaxScrollValue()) p->AutoScrollDirection = 1;
      }
      // A scroll mode already running is not started again. The event is backed up before the
      // timer is set.
      if (p->AutoScrollDirection != 0 && p->SelectScrollMode == 0) {
        p->BackupDragDropEventArgs(event);
        p->SetSelectScrollTimer(2);
      } else if (p->AutoScrollDirection == 0) {
        p->RemoveSelectScrollTimer();
      }
      return;
    }
    default:
      break;
  }
  // The drop.
  uint32_t state = p->AnimationState;
  MultiTemplateGridIndex at = p->MouseOverIndex;
  if (state == 1) {
    MtgRaiseDrop(this, kEventMtgItemDropped, at, event.from_this_grid ? 4 : 5);
    p->ResetAnimationItem();
  } else if (state == 2) {
    uint32_t type = event.from_this_grid ? 1 : 2;
    // The selection is stored before the handler runs because the handler may reorder the data;
    // UpdateInsertDropAnimationItems needs the flags as they were in the old order.
    StoreSelect();
    // The event is raised for both types, but the glide needs an accepted move within this grid. A
    // refusal or a foreign drag just resets.
    if (MtgRaiseDrop(this, kEventMtgItemDropped, at, type) && type == 1) p->UpdateInsertDropAnimationItems(at);
    else p->ResetAnimationItem();
    ClearStoreSelect();
  } else {
    p->ResetAnimationItem();
  }
  p->RemoveSelectScrollTimer();
}

// Tries a drop into the item under the point first, and an insert if there is no such item or the
// handler refuses it, so one move can raise ItemDragOver twice. Returns the accepted type (4 or 5
// into an item, 1 or 2 for an insert, the first of each pair for the grid's own items), or 0 after
// clearing the feedback.
uint32_t MTGContentPresenter::UpdateDragMoveAnimation(const MTGDragDropEvent &event) {
  if (!Grid) return 0;
  MultiTemplateGrid *g = Grid;
  DPOINT lp = RenderToLayout(event.position);
  MultiTemplateGridIndex hit = HitTestPackageAnimationIndex(lp);
  if (hit.group >= 0) {
    uint32_t type = event.from_this_grid ? 4 : 5;
    if (MtgRaiseDrop(g, kEventMtgItemDragOver, hit, type)) {
      UpdatePackageAnimationItem(hit);
      return type;
    }
  }
  // The insert test works in data coordinates, unlike the item test above, which compares layout
  // rectangles; hence the three conversions, in this order.
  DPOINT dp = TranslatePointFromWindow(lp);
  LocalToContentPt(&dp);
  ContentToDataPt(&dp);
  MultiTemplateGridIndex first, last;
  MultiTemplateGridIndex at = HitTestInsertAnimationIndex(dp, &first, &last);
  if (at.group < 0) {
    ResetAnimationItem();
    return 0;
  }
  uint32_t type = event.from_this_grid ? 1 : 2;
  if (!MtgRaiseDrop(g, kEventMtgItemDragOver, at, type)) {
    ResetAnimationItem();
    return 0;
  }
  UpdateInsertAnimationItem(at, first, last);
  return type;
}

// Searches just the visible range. A first visible index on a title (-1) is raised to item 0; a
// last one on a title leaves that group's loop empty. Collapsed groups are passed over.
MultiTemplateGridIndex MTGContentPresenter::HitTestPackageAnimationIndex(DPOINT p) {
  if (!Grid) return {-1, -1};
  MultiTemplateGridIndex first, last;
  CalcVisible(&first, &last);
  for (long g = first.group; g >= 0 && g <= last.group; ++g) {
    if (!Grid->IsExpandGroup(g)) continue;
    long c = Grid->GetGroupItemCount(g);
    long a = g == first.group ? std::max(first.item, 0L) : 0, b = g == last.group ? last.item : c - 1;
    for (long i = a; i <= std::min(b, c - 1); ++i) {
      DRect r;
      CalcItemRect({g, i}, &r);
      if (MtgInside(r, p)) return {g, i};
    }
  }
  return {-1, -1};
}

// Finds the gap nearest to `p` and returns it as the index an item would be inserted before, from
// 0 to the item count; the count itself means after the last item. `row_first` and `row_last`
// receive the items that make room. {-1, -1} means no insert is possible here.
MultiTemplateGridIndex MTGContentPresenter::HitTestInsertAnimationIndex(DPOINT p, MultiTemplateGridIndex *row_first,
                                                                        MultiTemplateGridIndex *row_last) {
  *row_first = *row_last = {-1, -1};
  if (!Grid) return {-1, -1};
  MultiTemplateGrid *g = Grid;
  bool horizontal = g->GetDirection() == 1;
  double m = horizontal ? p.x : p.y, c = horizontal ? p.y : p.x;
  double ih = horizontal ? g->_GetItemWidth() : g->_GetItemHeight();
  double iv = horizontal ? g->_GetItemHSpace() : g->_GetItemVSpace();
  double T = g->GetTitleBarSize(), H = g->GetItemHeadSpace(), G = g->GetGroupSpace();
  long n = CalcCol(), groups = g->GetGroupCount(), group = -1;
  // Walks the groups along the scroll axis, with the border between two groups halfway through the
  // space separating them. With items 200 high, a title of 30 and a space of 20, group 0 ends at
  // 250 and its border is 240: 235 is in group 0, 245 in group 1.
  double s = 0;
  for (long k = 0; k < groups; ++k) {
    double e = s + CalcGroupItemHeight(k, n) + T + G;
    if (m < e - G / 2) {
      group = k;
      break;
    }
    s = e;
  }
  if (group < 0 || !g->IsExpandGroup(group)) return {-1, -1};
  long count = g->GetGroupItemCount(group);
  // Empty groups take no insert, and a zero step would divide by zero below.
  if (count < 1 || ih + iv <= 0) return {-1, -1};
  double rel = m - (s + T + H);
  // With a single column the whole visible part of the group counts as the row, since the gap can
  // lie between any two of its items.
  if (n < 2) {
    MultiTemplateGridIndex vf, vl;
    CalcVisible(&vf, &vl);
    *row_first = {group, group <= vf.group ? std::max(vf.item, 0L) : 0};
    *row_last = {group, group < vl.group ? count - 1 : vl.item};
    // The gap switches at an item's middle. With size 40 and space 10, item 1 spans 50 to 90: at
    // 69, (20 + 69 + 10) / 50 truncates to 1, and at 70 it reaches 2.
    long at = std::max(0L, static_cast<long>(std::trunc((ih / 2 + rel + iv) / (ih + iv))));
    return {group, std::min(at * n, count)};
  }
  long last = count - 1, last_row = last / n;
  // Row borders lie halfway through the row space: with the same sizes, 44 is row 0 and 46 is row
  // 1. The clamp sends points on the title to row 0 and points below the items to the last row.
  long r = std::clamp(static_cast<long>(std::trunc((rel + iv / 2) / (ih + iv))), 0L, last_row);
  double cross = horizontal ? GetContentHeight() : GetContentWidth(), o = 0, sigma = 0, w = 0;
  CalcOffsetSpaceWidth(cross, n, &o, &sigma, &w);
  // Columns switch at an item's middle too. With offset 10, width 80 and space 20, the first
  // middle is 50: 45 gives 0.95, so gap 0, and 55 gives 1.05, so gap 1.
  long k = sigma + w > 0 ? static_cast<long>(std::trunc((w / 2 + c - o + sigma) / (sigma + w))) : 0;
  if (k < 0) k = 0;
  // Past the last column's middle the gap moves to the start of the next row, except in the last
  // row. With 3 columns and 5 items, row 0 gives index 3 with row 3 to 4; row 1 gives 6, cut to 5.
  if (k > n - 1) {
    if (r == last_row) k = n;
    else k = 0, ++r;
  }
  *row_first = {group, r * n};
  *row_last = {group, std::min((r + 1) * n - 1, last)};
  return {group, std::min(r * n + k, count)};
}

// Offsets are fractions of the cell size: 15 percent, held between 10 and 40 units. A cell of 100
// moves 15, one of 50 uses 0.2 to reach 10, one of 400 uses 0.1 to stay at 40. Items before the
// gap and items after it get opposite signs.
DRect MTGContentPresenter::GetInsertAnimationOffset(bool before) {
  if (!Grid) return DRect{0, 0, 0, 0};
  long n = CalcCol();
  bool horizontal = Grid->GetDirection() == 1;
  // Neighbours lie side by side along x in a vertical grid with several columns and in a
  // horizontal one with a single line; otherwise they lie along y.
  bool across_x = (!horizontal && n >= 2) || (horizontal && n <= 1);
  DRect cell;
  CalcItemRect({0, 0}, &cell);
  double s = across_x ? cell.right - cell.left : cell.bottom - cell.top;
  // Without a positive extent there is nothing to take a fraction of, and the divisions below
  // would fail.
  if (s <= 0) return DRect{0, 0, 0, 0};
  double f = 0.15;
  if (0.15 * s < 10) f = 10 / s;
  else if (0.15 * s > 40) f = 40 / s;
  double a = before ? f : -f;
  return across_x ? DRect{a, 0, -a, 0} : DRect{0, a, 0, -a};
}

void MTGContentPresenter::UpdatePackageAnimationItem(MultiTemplateGridIndex index) {
  if (AnimationState == 1 && MtgDropSame(MouseOverIndex, index)) return;
  RetargetOthers([](const MTGAnimationItem &a, const void *ctx) {
    return MtgDropSame(a.index, *static_cast<const MultiTemplateGridIndex *>(ctx));
  }, &index);
  // An item without a bound element has nothing to animate, so its record is dropped, yet it still
  // becomes the drop target below.
  if (BoundElement(index)) {
    AddOrRetarget(index, 1, GetPackageAnimationOffset(), false);
    // Called separately because AddOrRetarget returns early when the target is unchanged and would
    // leave the element where it was.
    MoveChildToEnd(BoundElement(index));
  } else {
    AnimationItems.erase(std::remove_if(AnimationItems.begin(), AnimationItems.end(),
                                        [&](const MTGAnimationItem &a) { return MtgDropSame(a.index, index); }),
                         AnimationItems.end());
  }
  AnimationState = 1;
  MouseOverIndex = index;
}

void MTGContentPresenter::UpdateInsertAnimationItem(MultiTemplateGridIndex position, MultiTemplateGridIndex row_first,
                                                    MultiTemplateGridIndex row_last) {
  // The row is compared as well as the position: in a single column it is the visible range, which
  // scrolling changes while the gap stays the same.
  if (AnimationState == 2 && MtgDropSame(MouseOverIndex, position) && MtgDropSame(DropFirst, row_first) &&
      MtgDropSame(DropLast, row_last))
    return;
  struct Row {
    long group, a, b;
  } row{position.group, row_first.item, row_last.item};
  RetargetOthers([](const MTGAnimationItem &x, const void *ctx) {
    auto *r = static_cast<const Row *>(ctx);
    return x.index.group == r->group && x.index.item >= r->a && x.index.item <= r->b;
  }, &row);
  // For row 3 to 5 and position 4, item 3 gets the "before" offsets and items 4 and 5 the opposite
  // ones.
  for (long i = row_first.item; i >= 0 && i <= row_last.item; ++i)
    AddOrRetarget({position.group, i}, 0, GetInsertAnimationOffset(i < position.item), false);
  AnimationState = 2;
  MouseOverIndex = position;
  DropFirst = row_first;
  DropLast = row_last;
}

// Runs after the handler has accepted the move, so indices now refer to the new order while the
// stored flags still describe the old one. It rebuilds the permutation from those flags, starts
// each moved visible item at its old place, and lets it run to zero offset.
void MTGContentPresenter::UpdateInsertDropAnimationItems(MultiTemplateGridIndex position) {
  MultiTemplateGrid *g = Grid;
  long group = position.group;
  const std::vector<uint8_t> *stored = g ? g->GetStoredFlags(group) : nullptr;
  long count = g ? g->GetGroupItemCount(group) : 0;
  // The new order can be derived just for a selection confined to the target group; anything else
  // clears the feedback without a glide.
  if (!g || g->GetSelectGroupCount() != 1 || g->GetSelectGroupIndex(0) != group || count < 1 || !stored) {
    ResetAnimationItem();
    AnimationState = 0;
    MouseOverIndex = DropFirst = DropLast = {-1, -1};
    return;
  }
  // The new order: the unselected positions with the selected run inserted at q.
  auto picked = [&](long i) { return i < static_cast<long>(stored->size()) && (*stored)[static_cast<size_t>(i)]; };
  long before = 0, moved = 0;
  std::vector<long> rest, run;
  for (long i = 0; i < count; ++i) {
    if (picked(i)) {
      run.push_back(i), ++moved;
      if (i < position.item) ++before;
    } else {
      rest.push_back(i);
    }
  }
  // Selected items ahead of the gap leave their places, so they are subtracted. With 6 items, 1
  // and 3 selected and position 4, `before` is 2 and `q` is 2; the order becomes 0, 2, 1, 3, 4, 5,
  // and positions 1 and 2 have changed.
  long q = std::min(position.item - before, static_cast<long>(rest.size()));
  std::vector<long> order(rest.begin(), rest.begin() + std::max(0L, q));
  order.insert(order.end(), run.begin(), run.end());
  order.insert(order.end(), rest.begin() + std::max(0L, q), rest.end());
  MultiTemplateGridIndex vf, vl;
  CalcVisible(&vf, &vl);
  // Positions outside the visible range are left out, as no glide would be seen there.
  long a = group <= vf.group ? std::max(vf.item, 0L) : 0, b = group >= vl.group ? vl.item : count - 1;
  std::vector<long> moves;  // new positions k with order[k] != k
  for (long k = std::max(0L, a); k <= std::min(b, count - 1); ++k)
    if (order[static_cast<size_t>(k)] != k) moves.push_back(k);
  struct Moves {
    long group;
    const std::vector<long> *ks;
  } ctx{group, &moves};
  RetargetOthers([](const MTGAnimationItem &x, const void *c) {
    auto *m = static_cast<const Moves *>(c);
    return x.index.group == m->group && std::find(m->ks->begin(), m->ks->end(), x.index.item) != m->ks->end();
  }, &ctx);
  double limit = std::hypot(GetActualWidth(), GetActualHeight()), now = MtgSecondsNow();
  for (long k : moves) {
    long old = order[static_cast<size_t>(k)];
    Element *e = BoundElement({group, k});
    if (!e) {
      AnimationItems.erase(std::remove_if(AnimationItems.begin(), AnimationItems.end(),
                                          [&](const MTGAnimationItem &x) { return MtgDropSame(x.index, {group, k}); }),
                           AnimationItems.end());
      continue;
    }
    DRect from, to;
    // The old slot's place is read from the element bound there, or computed when none is bound.
    if (Element *was = BoundElement({group, old}))
      from = DRect{was->GetActualX(), was->GetActualY(), was->GetActualX() + was->GetActualWidth(),
                   was->GetActualY() + was->GetActualHeight()};
    else
      CalcItemRect({group, old}, &from);
    CalcItemRect({group, k}, &to);
    // An empty destination is skipped, having no size to relate the start offsets to.
    if (to.right - to.left <= 0 || to.bottom - to.top <= 0) continue;
    DRect start = MtgStartOffsets(from, to, limit);
    if (MTGAnimationItem *x = FindAnimationItem({group, k})) {
      // Setting both `start` and `current` puts the item at its old place at once. A record whose
      // target is already zero is left to finish.
      if (!MtgDropZero(x->target)) x->target = DRect{0, 0, 0, 0}, x->start = x->current = start, x->start_time = now;
    } else if (!MtgDropZero(start)) {
      AnimationItems.push_back({{group, k}, DRect{0, 0, 0, 0}, start, start, 0, now});
    }
    SetItemAnimationTimer();
    MoveChildToEnd(e);
  }
  // The moved items now stand together from `q` on, so the stored flags are rewritten before
  // RestoreSelect applies them. In the example above, positions 2 and 3 end up selected. The
  // select events 1 and 0 bracket the change.
  if (q >= 0) {
    std::vector<uint8_t> flags(static_cast<size_t>(count), 0);
    for (long i = q; i < q + moved && i < count; ++i) flags[static_cast<size_t>(i)] = 1;
    g->SetStoredFlags(group, flags);
    g->RouteSelectEvent(1);
    g->RestoreSelect();
    g->RouteSelectEvent(0);
  }
  // Just the drag state is cleared; AnimationItems keeps its records so the glides can run out.
  AnimationState = 0;
  MouseOverIndex = DropFirst = DropLast = {-1, -1};
}

// ---- Hover ----

void MTGContentPresenter::OnMouseMove(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!Grid || !touch) return;
  Object *origin = args->RetainOrigSource();
  bool ours = IsSelfOrInside(origin);
  // RetainOrigSource hands over a reference, so it is released before any return path.
  QuiReleaseClear(origin);
  if (!ours) return;
  DPOINT p = RenderToLayout(touch->GetPosition());
  MultiTemplateGridIndex candidate{-1, -1};
  // The item already hovered is tested first, against its rectangle as currently offset. An item
  // that has grown past its layout cell thus keeps the hover while the pointer is over the grown
  // part.
  const MTGAnimationItem *rec = MouseOverIndex.group >= 0 ? FindAnimationItem(MouseOverIndex) : nullptr;
  if (rec && rec->kind != 3) {
    DRect r;
    CalcItemRect(MouseOverIndex, &r);
    DRect o{MtgRound4Edge(rec->current.left), MtgRound4Edge(rec->current.top), MtgRound4Edge(rec->current.right),
            MtgRound4Edge(rec->current.bottom)};
    if (MtgInside(MtgApplyOffsets(r, o), p)) candidate = MouseOverIndex;
  }
  if (candidate.group < 0) candidate = HitTestPackageAnimationIndex(p);
  if (candidate.group < 0) {
    ResetAnimationItem();
    return;
  }
  // Asks the handler about one item. It must both mark the event handled and set a non-zero
  // effect; its offsets and delay are then used for the hover.
  auto query = [&](MultiTemplateGridIndex index) {
    MTGQueryItemMouseOverEventArgs q(kEventMtgQueryItemMouseOver, Grid, touch->GetPosition(), touch->GetID(),
                                     touch->GetTime(), index);
    Grid->RouteEvent(&q);
    if (!q.GetHandled() || q.effect == 0) return false;
    UpdateMouseOverAnimationItem(index, q.effect, q.offsets, q.delay);
    return true;
  };
  if (query(candidate)) return;
  if (!MtgDropSame(candidate, MouseOverIndex)) {
    ResetAnimationItem();
    return;
  }
  // The grown item refused, but a neighbour may lie beneath it. If item 4 overlaps item 5 and
  // declines, item 5 is asked once before the hover is cleared.
  MultiTemplateGridIndex plain = HitTestPackageAnimationIndex(p);
  if (plain.group < 0 || MtgDropSame(plain, MouseOverIndex) || !query(plain)) ResetAnimationItem();
}

// Entering needs the same test as leaving: coming from outside the presenter resets the feedback,
// while passing between its own children does not.
void MTGContentPresenter::OnMouseEnter(EventArgs *args) { OnMouseLeave(args); }

void MTGContentPresenter::OnMouseLeave(EventArgs *args) {
  auto *pair = dynamic_cast<MouseEnterLeaveEventArgs *>(args);
  if (!pair) return;
  Object *other = pair->RetainAlternateEle();
  bool ours = IsSelfOrInside(other);
  QuiReleaseClear(other);
  if (!ours) ResetAnimationItem();
}

void MTGContentPresenter::UpdateMouseOverAnimationItem(MultiTemplateGridIndex index, uint32_t effect,
                                                       const DRect &rect, double delay) {
  // Further moves over the same item stop here, so they do not restart the delay. The effect is
  // not applied at once: it waits in DelayItem, while the other items already start back to rest.
  if (MtgDropSame(index, MouseOverIndex)) return;
  RetargetOthers([](const MTGAnimationItem &a, const void *ctx) {
    return MtgDropSame(a.index, *static_cast<const MultiTemplateGridIndex *>(ctx));
  }, &index);
  UpdateMouseOverDelayItem(index, effect, rect, delay);
  MouseOverIndex = index;
}

void MTGContentPresenter::UpdateMouseOverDelayItem(MultiTemplateGridIndex index, uint32_t effect, const DRect &rect,
                                                   double delay) {
  // DelayItem holds at most one entry. An identical request keeps its original start time and just
  // sets the timer again; a different item, effect or rectangle replaces the entry and starts the
  // wait afresh.
  if (!DelayItem.empty()) {
    const MTGMouseOverDelayItem &d = DelayItem.front();
    if (MtgDropSame(d.index, index) && d.kind == effect && IsEqualDRect(d.target, rect)) {
      SetMouseOverDelayTimer();
      return;
    }
  }
  DelayItem.assign(1, MTGMouseOverDelayItem{index, delay, MtgSecondsNow(), effect, rect});
  SetMouseOverDelayTimer();
}

}  // namespace PubQuindle
