// The 3-D wall's presenter: groups as columns from left to right, item elements only for the
// visible items (recycled through four queues), the sideways scroll, the tilt that follows it,
// the zoom, and the pointer, wheel and arrow-key input.
#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/QuiTransform.h"
#include "quindle/Qui3DWall.h"

namespace PubQuindle {

namespace {
constexpr double kPi = 3.1415926;
// Rounds to four decimals by adding a half and truncating, so 1.23456 becomes 12346.1, then
// 1.2346. Truncation goes toward zero, so the half-up rule holds for values that aren't negative,
// such as the element sizes passed here.
double Round4(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }
}  // namespace

Qui3DWallContentPresenter::Qui3DWallContentPresenter() { SetPosInteger(0); }

Qui3DWallContentPresenter::~Qui3DWallContentPresenter() = default;

Object *Qui3DWallContentPresenter::Copy() {
  auto *copy = new Qui3DWallContentPresenter();
  copy->_Copy(this);
  return copy;
}

void Qui3DWallContentPresenter::_Copy(Object *source) { Element::_Copy(source); }

void Qui3DWallContentPresenter::_Destroy() {
  // No tick may reach a torn-down wall.
  if (Application *app = GetAppSingleton()) {
    // The delegate is rebuilt from the object and handler for removal, just as StopTimer does,
    // because the one given to AddTimer was a local that no longer exists.
    for (auto fn : {&Qui3DWallContentPresenter::ScrollTimer, &Qui3DWallContentPresenter::TiltTimer,
                    &Qui3DWallContentPresenter::ZoomTimer}) {
      AppDelegate d{this, QuiHandler(fn)};
      app->RemoveTimer(&d);
    }
  }
  // The flags are cleared directly instead of through StopTimer, so tearing down routes no
  // animation end events.
  scroll_running_ = tilt_running_ = zoom_running_ = false;
  // Groups are released while owner_ is still set, because ReleaseItem skips WillDestroyUI without
  // an owner. The flush then moves the elements into free_, where the loop below destroys them
  // together with those already pooled.
  for (Qui3DWallGroup &g : groups_) ReleaseGroup(g);
  groups_.clear();
  FlushReleased();
  for (auto &queue : free_) {
    for (Element *e : queue) e->Destroy();
    queue.clear();
  }
  QuiReleaseClear(scale_);
  QuiReleaseClear(perspective_);
  owner_ = nullptr;
  Element::_Destroy();
}

// Time in seconds: the raw stamp divided by its frequency, or the raw stamp if the frequency isn't
// positive. The animation steps compare it with tick times, which TickSeconds converts in the same
// way.
double Qui3DWallContentPresenter::Now() {
  double stamp = 0, f = 1.0;
  Application::GetCurrentTimeStamp(&stamp);
  Application::GetTimeStampFrequency(&f);
  return f > 0 ? stamp / f : stamp;
}

// Looks the two transforms up again by the names the owner gives. The old references go first, so
// a missing name leaves the pointer null. Without scale_, zoom requests change no scale and
// scrolling assumes a zoom of 1; without perspective_, scrolling doesn't tilt.
void Qui3DWallContentPresenter::UpdateTransform() {
  QuiReleaseClear(scale_);
  QuiReleaseClear(perspective_);
  if (!owner_) return;
  const char *name = nullptr;
  if (owner_->GetScaleTransformName(name) && name && *name) {
    DependencyObject *found = RetainFindName(name);
    scale_ = dynamic_cast<QuiScaleTransform *>(found);
    // RetainFindName hands over a reference. On a successful cast scale_ takes it over; an object
    // of another type has to be released here or it would leak.
    if (!scale_ && found) found->Release();
  }
  name = nullptr;
  if (owner_->GetPerspectiveTransformName(name) && name && *name) {
    DependencyObject *found = RetainFindName(name);
    perspective_ = dynamic_cast<QuiPerspectiveTransform *>(found);
    if (!perspective_ && found) found->Release();
  }
}

void Qui3DWallContentPresenter::RouteOwnerEvent(uint32_t code) {
  if (!owner_) return;
  EventArgs args(code, owner_);
  RouteEvent(&args);
}

void Qui3DWallContentPresenter::RouteZoomChanged(double previous, double current) {
  if (!owner_) return;
  DoubleValueChangedEventArgs args(kEventWallZoomScaleChanged, owner_);
  args.previous = previous;
  args.current = current;
  RouteEvent(&args);
}

// ---- Geometry ----

double Qui3DWallContentPresenter::GetContentWidth() {
  DRect m = owner_ ? owner_->GetContentMargin() : DRect{0, 0, 0, 0};
  return GetActualWidth() - m.left - m.right;
}

double Qui3DWallContentPresenter::GetContentHeight() {
  DRect m = owner_ ? owner_->GetContentMargin() : DRect{0, 0, 0, 0};
  return GetActualHeight() - m.top - m.bottom;
}

// Gives the number of items stacked in one column, not the number of columns. A nonzero line count
// from the owner wins. Otherwise n items need n heights and n - 1 gaps, hence the extra VS: height
// 620 with H 100 and VS 10 gives 630 / 110, so 5. The result from the height is at least 1, which
// keeps the divisions and remainders by it valid.
long Qui3DWallContentPresenter::CalcCol() {
  if (!owner_) return 1;
  if (uint32_t n = owner_->GetLineCount()) return static_cast<long>(n);
  double H = owner_->GetItemHeight(), VS = owner_->GetItemVSpace();
  if (H + VS <= 0) return 1;
  return std::max(1L, static_cast<long>(std::trunc((GetContentHeight() + VS) / (H + VS))));
}

// Measures the group's extent along the scroll axis, which is a width on screen. With 10 items and
// 3 per column, c is 3, so there are four item widths and three gaps, plus head and tail space. An
// empty group counts as 0, without head or tail.
double Qui3DWallContentPresenter::CalcGroupItemHeight(long group) {
  if (!owner_) return 0;
  long n = owner_->GetGroupItemCount(group);
  if (n <= 0) return 0;
  long c = (n - 1) / CalcCol();
  return owner_->GetItemHSpace() * c + owner_->GetItemWidth() * (c + 1) + owner_->GetItemHeadSpace() +
         owner_->GetItemTailSpace();
}

// Every group adds a title bar, even an empty one, but the group space lies only between groups,
// hence g - 1.
double Qui3DWallContentPresenter::CalcTotalHeight() {
  if (!owner_) return 0;
  long g = owner_->GetGroupCount();
  if (g <= 0) return 0;
  double sum = 0;
  for (long i = 0; i < g; ++i) sum += CalcGroupItemHeight(i);
  return sum + g * owner_->GetTitleBarSize() + (g - 1) * owner_->GetGroupSpace();
}

// The scroll range ends where the last group's right edge meets the content edge, and is 0 when
// everything fits.
double Qui3DWallContentPresenter::GetMaxScrollValue() { return std::max(0.0, CalcTotalHeight() - GetContentWidth()); }

// Places an item relative to its group's first column, filling columns from top to bottom and
// centring the full column in h. With h 400, R 3, H 100 and VS 10, the column takes 320 and starts
// at 40; item 7 has r 1 and k 2, so its top is 150. A bad index leaves a rectangle whose right
// lies left of its left.
void Qui3DWallContentPresenter::CalcItemRect(long index, double h, DRect &out) {
  out = DRect{0, 0, -1, -1};
  if (!owner_ || index < 0) return;
  long R = CalcCol();
  double W = owner_->GetItemWidth(), H = owner_->GetItemHeight(), HS = owner_->GetItemHSpace(),
         VS = owner_->GetItemVSpace();
  long r = index % R, k = index / R;
  out.top = (h - (H + VS) * R + VS) / 2 + r * (H + VS);
  out.bottom = out.top + H;
  out.left = k * (W + HS);
  out.right = out.left + W;
}

// Places a part of a group with the current scroll already subtracted. Item 0 and up means that
// item, -1 the title bar, and -2 the whole group with its title. The groups before it are summed
// one by one, so the cost grows with the group index.
void Qui3DWallContentPresenter::CalcItemRect(MultiTemplateGridIndex index, DRect &out) {
  out = DRect{0, 0, -1, -1};
  if (!owner_ || index.item < -2) return;
  DRect m = owner_->GetContentMargin();
  double h = GetActualHeight() - m.top - m.bottom;
  double T = owner_->GetTitleBarSize(), GS = owner_->GetGroupSpace(), HD = owner_->GetItemHeadSpace();
  double x = GetActualX() + m.left - owner_->GetScrollPosition();
  for (long g = 0; g < index.group; ++g) x += CalcGroupItemHeight(g) + T + GS;
  double y = GetActualY() + m.top;
  if (index.item >= 0) {
    DRect r;
    CalcItemRect(index.item, h, r);
    out = DRect{x + T + HD + r.left, y + r.top, x + T + HD + r.right, y + r.bottom};
  } else if (index.item == -1) {
    out = DRect{x, y, x + T, y + h};
  } else {
    out = DRect{x, y, x + T + CalcGroupItemHeight(index.group), y + h};
  }
}

// Here x counts from the left edge of the group's first column. Adding HS makes a point in the gap
// belong to the next column: with W 100 and HS 10, x 95 gives column 0 and x 105 gives column 1.
// The result isn't capped at the item count; a start past the end yields an empty range in
// UpdateInstant.
long Qui3DWallContentPresenter::CalcFirstVisibleItem(long group, double x) {
  if (!owner_) return -1;
  double W = owner_->GetItemWidth(), HS = owner_->GetItemHSpace();
  if (owner_->GetGroupItemCount(group) <= 0 || W + HS <= 0) return -1;
  return std::max(0L, static_cast<long>(std::trunc((x + HS) / (W + HS)))) * CalcCol();
}

// The mirror of CalcFirstVisibleItem: a point in the gap belongs to the column before it, and that
// column's last item is returned. With W 100, HS 10, R 3 and x 105, that is item 2. The result is
// capped at n - 1, and a negative x, still in the title or head space, gives -1.
long Qui3DWallContentPresenter::CalcLastVisibleItem(long group, double x) {
  if (!owner_) return -1;
  double W = owner_->GetItemWidth(), HS = owner_->GetItemHSpace();
  long n = owner_->GetGroupItemCount(group);
  if (n <= 0 || W + HS <= 0 || x < 0) return -1;
  return std::min((static_cast<long>(std::trunc(x / (W + HS))) + 1) * CalcCol() - 1, n - 1);
}

// Finds the first and last visible positions and returns where the first visible group starts, in
// content coordinates before scrolling. ArrangeSub needs that start to place the groups without
// summing the earlier ones again. An item of -1 means the edge falls before the group's items.
double Qui3DWallContentPresenter::CalcVisible(MultiTemplateGridIndex &first, MultiTemplateGridIndex &last) {
  first = last = {-1, -1};
  if (!owner_ || owner_->GetGroupCount() <= 0) return 0;
  double w = GetActualWidth();
  auto through = [this](double x) {
    DPOINT p = TranslatePointFromWindow(RenderToLayout(TranslatePointToWindow(DPOINT{x, 0})));
    return p.x;
  };
  double lo = owner_->GetMinZoomScale();
  // The extra width seen on each side at the smallest zoom: with w 1000 and a minimum scale of
  // 0.5, the view spans 2000, so e is 500. Edges that the transform maps outside the plausible
  // range are replaced by these limits, which bounds the number of items made.
  double e = lo > 0 ? (w / lo - w) / 2 : 0;
  double xl = through(0), xr = through(w);
  if (xl < -e || xl > w) xl = -e;
  if (xr > w + e || xr < 0) xr = w + e;
  DRect m = owner_->GetContentMargin();
  double scroll = owner_->GetScrollPosition();
  double x0 = xl - m.left + scroll, x1 = xr - m.left + scroll;
  if (x1 < 0) return 0;
  if (x0 < 0) first = {0, -1};
  double T = owner_->GetTitleBarSize(), GS = owner_->GetGroupSpace(), HD = owner_->GetItemHeadSpace();
  long count = owner_->GetGroupCount();
  double end = 0, result = 0;
  bool have_first = false, have_last = false;
  for (long g = 0; g < count && !have_last; ++g) {
    double start = end;
    end += CalcGroupItemHeight(g) + T + GS;
    if (!have_first && end > x0) {
      have_first = true;
      result = start;
      // If the left edge is still over the title bar, the item stays -1 and UpdateInstant starts
      // the group at item 0.
      first = {g, x0 - start >= T ? CalcFirstVisibleItem(g, x0 - (start + T + HD)) : -1};
    }
    if (have_first && end > x1) {
      have_last = true;
      last = {g, x1 - start >= T + HD ? CalcLastVisibleItem(g, x1 - (start + T + HD)) : -1};
    }
  }
  // The left edge lies beyond the end of the last group, so nothing is visible.
  if (!have_first) {
    first = last = {-1, -1};
    return 0;
  }
  // The content ends before the right edge does, so the range runs to the last item of the last
  // group.
  if (!have_last) last = {count - 1, owner_->GetGroupItemCount(count - 1) - 1};
  return result;
}

// ---- Elements ----

Element *Qui3DWallContentPresenter::TakeElement(bool bottom) {
  // Looks for an element in three places, cheapest first: those released in the current pass,
  // which are still shown, then the hidden pool, then a new one from the owner. Bottom-row
  // elements come from a different factory call, so the two kinds are never mixed.
  int kind = bottom ? 1 : 0;
  auto &released = released_[kind];
  if (!released.empty()) {
    Element *e = released.back();
    released.pop_back();
    for (size_t i = 0; i < GetChildCount(); ++i)
      if (GetChild(i) == e) {
        // A reused element is taken out and put back with the same index argument a new child
        // gets. RemoveChildAtRetain returns a reference that keeps the element alive in between,
        // and Release gives it back once the presenter holds the child again.
        Element *moved = RemoveChildAtRetain(static_cast<int>(i));
        InsertChild(-1, moved);
        moved->Release();
        break;
      }
    return e;
  }
  if (!free_[kind].empty()) {
    Element *e = free_[kind].back();
    free_[kind].pop_back();
    // Undoes the hiding that FlushReleased did when the element went into the pool.
    e->SetTenderVisible(1);
    return e;
  }
  if (!owner_) return nullptr;
  Element *e = bottom ? owner_->InstantShadowItem() : owner_->InstantItem();
  if (!e) return nullptr;
  // UpdateInstant compares this counter before and after a pass to learn whether new elements were
  // made.
  ++created_;
  InsertChild(-1, e);  // the presenter keeps the creating reference
  return e;
}

// Binds an element to an index. With three items per column, items 2, 5 and 8 are bottom ones. The
// owner gets DidCreateUI for recycled elements too, paired with WillDestroyUI in ReleaseItem. If
// no element could be had, the record stays with a null element, which later steps skip.
void Qui3DWallContentPresenter::MakeItem(long group, long index, Qui3DWallTemplateItem &out) {
  long R = CalcCol();
  out.index = index;
  out.bottom = index % R == R - 1;
  out.element = TakeElement(out.bottom);
  if (out.element && owner_) {
    owner_->DidCreateUI({group, index}, out.element);
    owner_->CustomizeUI({group, index}, out.element);
  }
}

void Qui3DWallContentPresenter::ReleaseItem(long group, Qui3DWallTemplateItem &it) {
  if (!it.element) return;
  if (owner_) owner_->WillDestroyUI({group, it.index}, it.element);
  // The queue is chosen by the stored flag, not by working out the row again: the column length or
  // the index may have changed since, and the element must go back to the kind it was made as.
  released_[it.bottom ? 1 : 0].push_back(it.element);
  it.element = nullptr;
}

void Qui3DWallContentPresenter::ReleaseGroup(Qui3DWallGroup &g) {
  for (Qui3DWallTemplateItem &it : g.items) ReleaseItem(g.index, it);
  g.items.clear();
}

// Hides what was released and not taken up again. Running it at the end of a pass lets an element
// move from one item to another without being hidden and shown in between.
void Qui3DWallContentPresenter::FlushReleased() {
  for (int kind = 0; kind < 2; ++kind) {
    for (Element *e : released_[kind]) {
      e->SetTenderVisible(0);
      free_[kind].push_back(e);
    }
    released_[kind].clear();
  }
}

// Items from..to (to < from: none); bottom-row items that no longer sit in the bottom row (or
// the reverse) are made again with the other kind of element.
void Qui3DWallContentPresenter::UpdateGroupItem(Qui3DWallGroup &g, long from, long to) {
  // Brings the group's records to exactly from..to. The list must be contiguous and ascending,
  // since only its two ends are extended. Held 4..6 and wanted 3..8, item 3 is made in front, and
  // 7 and 8 at the back.
  auto &items = g.items;
  size_t keep = 0;
  for (Qui3DWallTemplateItem &it : items) {
    if (it.index < from || it.index > to) ReleaseItem(g.index, it);
    else items[keep++] = it;
  }
  // The loop moved the kept records to the front in their old order; the tail holds leftovers
  // whose elements are already released or were copied forward.
  items.resize(keep);
  long R = CalcCol();
  // The row of an item changes when the column length changes or when an insertion or removal
  // shifts its index.
  for (Qui3DWallTemplateItem &it : items)
    if (it.bottom != (it.index % R == R - 1)) {
      long index = it.index;
      ReleaseItem(g.index, it);
      MakeItem(g.index, index, it);
    }
  if (from > to) return;
  // With nothing held, lo lies just past to, so the front loop makes the whole range and the back
  // loop adds nothing. That also means the list can't be empty when its last record is read below.
  long lo = items.empty() ? to + 1 : items.front().index;
  std::vector<Qui3DWallTemplateItem> front;
  for (long i = from; i < lo; ++i) {
    Qui3DWallTemplateItem it;
    MakeItem(g.index, i, it);
    front.push_back(it);
  }
  items.insert(items.begin(), front.begin(), front.end());
  for (long i = items.back().index + 1; i <= to; ++i) {
    Qui3DWallTemplateItem it;
    MakeItem(g.index, i, it);
    items.push_back(it);
  }
}

bool Qui3DWallContentPresenter::UpdateInstant(MultiTemplateGridIndex first, MultiTemplateGridIndex last) {
  // The state before the pass is recorded so the return value can tell whether the visible set
  // changed. The index pairs catch a shift that keeps the count the same and creates nothing.
  size_t made = created_, bound = GetBoundCount();
  std::vector<std::pair<long, long>> before;
  for (const Qui3DWallGroup &g : groups_)
    for (const Qui3DWallTemplateItem &it : g.items) before.emplace_back(g.index, it.index);
  // Group records for first.group .. last.group.
  std::vector<Qui3DWallGroup> kept;
  // Groups outside the range are released before any items are made, so their elements can serve
  // the groups that come into view.
  for (Qui3DWallGroup &g : groups_) {
    if (first.group < 0 || g.index < first.group || g.index > last.group) ReleaseGroup(g);
    else kept.push_back(std::move(g));
  }
  groups_.clear();
  if (first.group >= 0 && last.group >= first.group) {
    size_t k = 0;
    // Both lists ascend by index, so one walk merges the kept groups with empty records for the
    // missing ones and leaves no gaps.
    for (long gi = first.group; gi <= last.group; ++gi) {
      if (k < kept.size() && kept[k].index == gi) {
        groups_.push_back(std::move(kept[k++]));
      } else {
        Qui3DWallGroup g;
        g.index = gi;
        groups_.push_back(std::move(g));
      }
    }
  }
  for (Qui3DWallGroup &g : groups_) {
    long n = owner_ ? owner_->GetGroupItemCount(g.index) : 0;
    // Groups in the middle show all their items; the first is cut at its start and the last at its
    // end. A last item of -1 gives to = -1, an empty range, because only the title bar or head
    // space of that group is in view.
    long from = 0, to = n - 1;
    if (g.index == first.group) {
      from = std::max(0L, first.item);
      if (g.index == last.group) to = last.item < 0 ? -1 : std::min(last.item, n - 1);
    } else if (g.index == last.group) {
      to = std::min(last.item, n - 1);
    }
    if (n <= 0) from = 0, to = -1;
    UpdateGroupItem(g, from, to);
  }
  // Flushed once after all groups, so an element released by one group can still be taken by a
  // later one.
  FlushReleased();
  std::vector<std::pair<long, long>> after;
  for (const Qui3DWallGroup &g : groups_)
    for (const Qui3DWallTemplateItem &it : g.items) after.emplace_back(g.index, it.index);
  return made != created_ || bound != GetBoundCount() || before != after;
}

double Qui3DWallContentPresenter::UpdateInstant() {
  MultiTemplateGridIndex first, last;
  double x = CalcVisible(first, last);
  // The event is routed only when the pass changed something, so scrolling within the same items
  // stays silent.
  if (UpdateInstant(first, last) && owner_) {
    MTGVisibleItemChangedEventArgs args(kEventWallVisibleItemChanged, owner_);
    args.first = first;
    args.last = last;
    RouteEvent(&args);
  }
  return x;
}

// Here x must be the start returned by CalcVisible for the same groups_, because the walk adds up
// from the first held group. The scroll position is subtracted once per group, and item rectangles
// are relative to the group's first column.
void Qui3DWallContentPresenter::ArrangeSub(double x) {
  if (!owner_) return;
  DRect m = owner_->GetContentMargin();
  double h = GetActualHeight() - m.top - m.bottom;
  double T = owner_->GetTitleBarSize(), GS = owner_->GetGroupSpace(), HD = owner_->GetItemHeadSpace();
  double gx = x, scroll = owner_->GetScrollPosition();
  for (Qui3DWallGroup &g : groups_) {
    double left = GetActualX() + m.left + gx - scroll + T + HD, top = GetActualY() + m.top;
    for (Qui3DWallTemplateItem &it : g.items) {
      if (!it.element) continue;
      DRect r;
      CalcItemRect(it.index, h, r);
      DRect at{left + r.left, top + r.top, left + r.right, top + r.bottom};
      // Subtracting two large coordinates leaves floating-point noise, so a width of 119.9999999
      // is passed on as 120 instead of looking like a new size.
      DSize size{Round4(at.right - at.left), Round4(at.bottom - at.top)};
      it.element->SetAvailableSize(&size);
      it.element->SetFinalRect(&at);
    }
    gx += CalcGroupItemHeight(g.index) + T + GS;
  }
}

// The pointer leads into the group's vector, so use it before anything inserts, removes or
// rebuilds items.
Qui3DWallTemplateItem *Qui3DWallContentPresenter::FindTemplateGroupAndItemByIndex(MultiTemplateGridIndex index) {
  for (Qui3DWallGroup &g : groups_)
    if (g.index == index.group)
      for (Qui3DWallTemplateItem &it : g.items)
        if (it.index == index.item) return &it;
  return nullptr;
}

// Climbs from the given element to the presenter, so a child deep inside an item's template still
// finds its item. On failure, out is left untouched.
bool Qui3DWallContentPresenter::FindTemplateGroupAndItemByElement(Element *e, MultiTemplateGridIndex &out) {
  for (Element *at = e; at && at != this; at = at->GetParentElement())
    for (Qui3DWallGroup &g : groups_)
      for (Qui3DWallTemplateItem &it : g.items)
        if (it.element == at) {
          out = {g.index, it.index};
          return true;
        }
  return false;
}

size_t Qui3DWallContentPresenter::GetPooledCount() const {
  size_t n = 0;
  for (int k = 0; k < 2; ++k) n += free_[k].size() + released_[k].size();
  return n;
}

size_t Qui3DWallContentPresenter::GetBoundCount() const {
  size_t n = 0;
  for (const Qui3DWallGroup &g : groups_) n += g.items.size();
  return n;
}

// ---- Layout ----

DSize Qui3DWallContentPresenter::MeasureCore(DSize available) {
  Element::MeasureCore(available);
  return available;
}

void Qui3DWallContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  if (!owner_) return;
  // The owner's call comes before UpdateInstant, which reads the scroll position to choose the
  // visible items.
  owner_->UpdateInitScrollIndex();
  ArrangeSub(UpdateInstant());
}

void Qui3DWallContentPresenter::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if ((id != kPropActualWidth && id != kPropActualHeight) || !owner_) return;
  double w = GetActualWidth(), h = GetActualHeight();
  // Notifications that leave both sizes as they were are ignored, so the owner's scroll bar and
  // position aren't updated for nothing.
  if (w == prev_width_ && h == prev_height_) return;
  prev_width_ = w, prev_height_ = h;
  owner_->UpdateScrollBarRange();
  owner_->UpdateScrollBarViewSize();
  owner_->UpdateScrollPosition();
}

// The visible range depends on the render transform through CalcVisible, so a change of zoom or
// tilt needs a new arrange pass.
void Qui3DWallContentPresenter::OnRenderTransformChanged() { SetDirtyArrange(); }

// ---- Data changes ----

void Qui3DWallContentPresenter::DataArrayChanged() {
  for (Qui3DWallGroup &g : groups_) ReleaseGroup(g);
  groups_.clear();
  FlushReleased();
  LInfoUpdated(kLInfoChildren, 1);
}

// Held groups at or after the new index move up by one. An empty record is added only if the index
// was among those held: with 2, 3 and 4 held, inserting 3 gives 2, a new 3, 4 and 5. UpdateInstant
// fills it with items in the next pass.
void Qui3DWallContentPresenter::InsertGroupAtIndex(long group) {
  auto at = groups_.end();
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (it->index == group && at == groups_.end()) at = it;
    if (it->index >= group) ++it->index;
  }
  if (at != groups_.end()) {
    Qui3DWallGroup g;
    g.index = group;
    groups_.insert(at, std::move(g));
  }
  LInfoUpdated(kLInfoChildren, 1);
}

void Qui3DWallContentPresenter::RemoveGroupAtIndex(long group) {
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (it->index == group) {
      // Released before any renumbering of this record, so WillDestroyUI gets the index it was
      // bound under.
      ReleaseGroup(*it);
      it = groups_.erase(it);
      continue;
    }
    if (it->index > group) --it->index;
    ++it;
  }
  FlushReleased();
  LInfoUpdated(kLInfoChildren, 1);
}

void Qui3DWallContentPresenter::InsertItemAtIndex(MultiTemplateGridIndex index) {
  for (Qui3DWallGroup &g : groups_) {
    if (g.index != index.group) continue;
    auto at = g.items.end();
    for (auto it = g.items.begin(); it != g.items.end(); ++it) {
      if (it->index == index.item && at == g.items.end()) at = it;
      if (it->index >= index.item) ++it->index;
    }
    if (at != g.items.end()) {
      size_t pos = static_cast<size_t>(at - g.items.begin());
      Qui3DWallTemplateItem made;
      MakeItem(g.index, index.item, made);
      g.items.insert(g.items.begin() + static_cast<long>(pos), made);
    }
    // Shifted items may have entered or left the bottom row. With three per column, inserting at 1
    // turns old item 2 into 3, which is no longer a bottom one. Asking for the span already held
    // adds nothing and only remakes such items.
    if (!g.items.empty()) UpdateGroupItem(g, g.items.front().index, g.items.back().index);
  }
  FlushReleased();
  LInfoUpdated(kLInfoChildren, 1);
}

void Qui3DWallContentPresenter::RemoveItemAtIndex(MultiTemplateGridIndex index) {
  for (Qui3DWallGroup &g : groups_) {
    if (g.index != index.group) continue;
    for (auto it = g.items.begin(); it != g.items.end();) {
      if (it->index == index.item) {
        ReleaseItem(g.index, *it);
        it = g.items.erase(it);
        continue;
      }
      if (it->index > index.item) --it->index;
      ++it;
    }
    // Same repair as after an insertion: the later items moved up one place, so their rows are
    // checked again over the held span.
    if (!g.items.empty()) UpdateGroupItem(g, g.items.front().index, g.items.back().index);
  }
  FlushReleased();
  LInfoUpdated(kLInfoChildren, 1);
}

// Only an item that currently has an element is customised again; one out of view gets CustomizeUI
// when MakeItem binds it.
void Qui3DWallContentPresenter::ItemInvalidated(MultiTemplateGridIndex index) {
  if (index.item < 0) return;
  if (Qui3DWallTemplateItem *it = FindTemplateGroupAndItemByIndex(index))
    if (it->element && owner_) owner_->CustomizeUI(index, it->element);
}

// ---- Timers ----

void Qui3DWallContentPresenter::StartTimer(bool &running, void (Qui3DWallContentPresenter::*fn)(Object *, EventArgs *),
                                           uint32_t event) {
  if (running) return;
  Application *app = GetAppSingleton();
  if (!app) return;
  AppDelegate d{this, QuiHandler(fn)};
  app->AddTimer(&d);
  // Set before the event is routed, so a handler that asks for the same animation finds it running
  // and doesn't add the timer twice.
  running = true;
  RouteOwnerEvent(event);
}

void Qui3DWallContentPresenter::StopTimer(bool &running, void (Qui3DWallContentPresenter::*fn)(Object *, EventArgs *),
                                          uint32_t event) {
  if (!running) return;
  // Cleared before the timer is removed and the event routed, so a handler of the end event can
  // start the animation again.
  running = false;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(fn)};
    app->RemoveTimer(&d);
  }
  RouteOwnerEvent(event);
}

namespace {
double TickSeconds(EventArgs *args, double fallback) {
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  if (!tick) return fallback;
  double f = tick->GetFrequency();
  return f > 0 ? tick->GetTimeStamp() / f : tick->GetTimeStamp();
}
}  // namespace

void Qui3DWallContentPresenter::ScrollTimer(Object *, EventArgs *args) { ScrollStep(TickSeconds(args, Now())); }
void Qui3DWallContentPresenter::TiltTimer(Object *, EventArgs *args) { TiltStep(TickSeconds(args, Now())); }
void Qui3DWallContentPresenter::ZoomTimer(Object *, EventArgs *args) { ZoomStep(TickSeconds(args, Now())); }

// ---- Scroll and tilt ----

void Qui3DWallContentPresenter::DoScroll(signed char absolute, double value) {
  if (!owner_) return;
  double now = Now();
  // Running animations are first brought up to now, so the new motion starts from the current
  // position and angle instead of those of the last tick.
  if (scroll_running_ || tilt_running_) {
    if (scroll_running_) ScrollStep(now);
    if (tilt_running_) TiltStep(now);
  }
  double before = owner_->GetScrollPosition();
  double target;
  if (!absolute) {
    double zoom = scale_ ? scale_->GetScaleX() : 1.0;
    // A relative distance grows when zoomed out: at zoom 0.5 the divisor is about 0.841, so 100
    // becomes about 119. It is added to the pending target if a scroll is running, so quick drag
    // moves add up.
    double distance = zoom > 0 ? value / std::pow(zoom, 0.25) : value;
    target = distance + (scroll_running_ ? scroll_target_ : before);
  } else {
    // Asking again for the target already being approached must not restart the easing.
    if (scroll_running_ && scroll_target_ == value) return;
    target = value;
  }
  target = std::max(0.0, std::min(target, GetMaxScrollValue()));
  scroll_start_ = before;
  scroll_target_ = target;
  scroll_start_time_ = now;
  // About 300 units per second, held between 1.4 and 3 seconds: 600 units take 2 seconds, 300 take
  // 1.4 and 1200 take 3.
  scroll_duration_ = std::min(3.0, std::max(1.4, std::fabs(std::trunc(target - before)) / 300));
  scroll_ease_ = 9.0;
  StartTimer(scroll_running_, &Qui3DWallContentPresenter::ScrollTimer, kEventWallScrollAnimationBegin);
  if (!perspective_) return;
  tilt_start_ = perspective_->GetAngle();
  // A relative scroll tilts by the raw value, before the zoom correction and the range limit, so
  // dragging at the end of the wall still tilts it. An absolute one tilts by the distance really
  // left.
  double d = absolute ? target - before : value;
  // The angle grows with the distance but flattens out: 140 gives about -5.7 degrees and 1400
  // gives -45. Scrolling forward makes it negative.
  double a = -std::atan2(d, 1400) * 180 / kPi;
  // While the wall is still tilting outward the new angle adds to the pending target; at rest or
  // on the way back it adds to the current angle.
  tilt_target_ = (!tilt_running_ || tilt_returning_ ? tilt_start_ : tilt_target_) + a;
  double limit = GetMaxRotateAngle();
  tilt_target_ = std::max(-limit, std::min(tilt_target_, limit));
  tilt_start_time_ = scroll_start_time_;
  tilt_duration_ = 0.8;
  tilt_ease_ = 3.0;
  tilt_returning_ = false;
  StartTimer(tilt_running_, &Qui3DWallContentPresenter::TiltTimer, kEventWallRotateAnimationBegin);
}

void Qui3DWallContentPresenter::ScrollStep(double now) {
  if (!owner_) return;
  double elapsed = now - scroll_start_time_;
  if (elapsed < scroll_duration_ && scroll_duration_ > 0) {
    double u = elapsed / scroll_duration_;
    double k = scroll_ease_;
    // An exponential ease-out. Dividing by the value at u = 1 makes it end exactly on the target.
    // With k 9, about 96 percent of the way is done at half time.
    double p = scroll_start_ + (scroll_target_ - scroll_start_) * (1 - std::exp2(-k * u)) / (1 - std::exp2(-k));
    if (p != owner_->GetScrollPosition()) owner_->SetScrollPosition(p, 1, 1, 0);
    return;
  }
  // The exact target is set before the timer stops, so listeners of the end event see the final
  // position.
  owner_->SetScrollPosition(scroll_target_, 1, 1, 0);
  StopTimer(scroll_running_, &Qui3DWallContentPresenter::ScrollTimer, kEventWallScrollAnimationEnd);
}

void Qui3DWallContentPresenter::TiltStep(double now) {
  if (!perspective_) {
    StopTimer(tilt_running_, &Qui3DWallContentPresenter::TiltTimer, kEventWallRotateAnimationEnd);
    return;
  }
  double t = now - tilt_start_time_, angle;
  if (t < tilt_duration_) {
    double u = t / tilt_duration_, k = tilt_ease_;
    // The outward tilt starts fast and slows down; the return uses u squared, so it starts gently
    // from the largest angle.
    double f = tilt_returning_ ? u * u : (1 - std::exp2(-k * u)) / (1 - std::exp2(-k));
    angle = tilt_start_ + f * (tilt_target_ - tilt_start_);
  } else {
    angle = tilt_target_;
    // A target of 0 means there is nothing to return from, so the tilt ends here. Any other target
    // has just been reached and becomes the start of the way back.
    if (tilt_target_ == 0) {
      perspective_->SetAngle(angle);
      StopTimer(tilt_running_, &Qui3DWallContentPresenter::TiltTimer, kEventWallRotateAnimationEnd);
      return;
    }
    tilt_start_ = angle;
    tilt_target_ = 0;
    tilt_start_time_ = now;
    // The return should last at least as long as the rest of the scroll. A steep angle may need
    // longer: after a 2 second scroll 1.2 is left, but 30 degrees of at most 45 asks for 30 * 1.5
    // / 45 + 0.5, so 1.5 seconds.
    double back = scroll_duration_ - tilt_duration_;
    double max_angle = owner_ ? owner_->GetMaxAngle() : 0;
    if (max_angle > 0) back = std::max(back, std::fabs(std::trunc(angle)) * 1.5 / max_angle + 0.5);
    tilt_duration_ = back;
    tilt_returning_ = true;
  }
  perspective_->SetAngle(angle);
}

// The allowed tilt grows with the zoom, from the minimum angle at the smallest scale to the
// maximum at the largest. Since 1 - 2^-4 is 0.9375, the division makes the upper end exact. Most
// of the rise comes early: with angles 10 and 40, the middle of the zoom range already allows 34.
double Qui3DWallContentPresenter::GetMaxRotateAngle() {
  if (!owner_) return 0;
  double z = scale_ ? scale_->GetScaleX() : 1.0;
  double lo = owner_->GetMinZoomScale(), hi = owner_->GetMaxZoomScale();
  double a0 = owner_->GetMinAngle(), a1 = owner_->GetMaxAngle();
  // Equal limits leave no zoom range to spread the tilt over: the largest tilt applies.
  if (hi - lo <= 0) return a1;
  return a0 + (a1 - a0) * (1 - std::exp2(-4 * (z - lo) / (hi - lo))) / 0.9375;
}

// Called after a zoom change, because the limit depends on the scale. The pending target is
// limited along with the shown angle, or a running tilt would still head for the old limit.
void Qui3DWallContentPresenter::ClampTilt() {
  if (!perspective_) return;
  double limit = GetMaxRotateAngle();
  double a = perspective_->GetAngle();
  double c = std::max(-limit, std::min(a, limit));
  if (c != a) perspective_->SetAngle(c);
  tilt_target_ = std::max(-limit, std::min(tilt_target_, limit));
}

void Qui3DWallContentPresenter::ScrollTo(double value, signed char animated) {
  if (!owner_) return;
  if (animated) {
    DoScroll(1, value);
    return;
  }
  // Stopped first, or the next tick would pull the position back toward the old target.
  StopTimer(scroll_running_, &Qui3DWallContentPresenter::ScrollTimer, kEventWallScrollAnimationEnd);
  owner_->SetScrollPosition(std::max(0.0, std::min(value, GetMaxScrollValue())), 1, 1, 0);
}

void Qui3DWallContentPresenter::ScrollToTarget(double target, signed char animated) {
  if (!owner_) return;
  // Limited before the comparison, so a request beyond the end while already at the end does
  // nothing. ScrollTo has no such early return.
  target = std::max(0.0, std::min(target, GetMaxScrollValue()));
  if (target == owner_->GetScrollPosition()) return;
  if (animated) {
    DoScroll(1, target);
    return;
  }
  StopTimer(scroll_running_, &Qui3DWallContentPresenter::ScrollTimer, kEventWallScrollAnimationEnd);
  owner_->SetScrollPosition(target, 1, 1, 0);
}

void Qui3DWallContentPresenter::ScrollItemToVisible(MultiTemplateGridIndex index, signed char animated) {
  if (!owner_) return;
  DRect r;
  CalcItemRect(index, r);
  // Item rectangles already have the scroll subtracted, so the overhang is simply added to the
  // position: with the right edge at 1000, an item ending at 1080 and position 300, the target is
  // 380. An item already inside the edges causes no scroll.
  double pos = owner_->GetScrollPosition(), left = GetActualX(), right = left + GetActualWidth();
  if (r.right > right) ScrollToTarget(pos + (r.right - right), animated);
  else if (r.left < left) ScrollToTarget(pos - (left - r.left), animated);
}

void Qui3DWallContentPresenter::ScrollItemToCenter(MultiTemplateGridIndex index, signed char animated) {
  if (!owner_) return;
  DRect r;
  CalcItemRect(index, r);
  double W = owner_->GetItemWidth(), pos = owner_->GetScrollPosition();
  // The left edge an item has when centred. Both branches below then shift the scroll by the
  // distance between that edge and the item's.
  double c = (GetActualWidth() + 2 * GetActualX()) / 2 - W / 2;
  if (r.right > c + W) ScrollToTarget(pos + (r.right - (c + W)), animated);
  else if (r.left < c) ScrollToTarget(pos - (c - r.left), animated);
}

void Qui3DWallContentPresenter::ScrollItemToTop(MultiTemplateGridIndex index, signed char animated) {
  if (!owner_) return;
  DRect r;
  CalcItemRect(index, r);
  // The wall scrolls sideways, so top means the item's left edge at the left of the view;
  // ScrollItemToBottom lines up the right edges.
  ScrollToTarget(owner_->GetScrollPosition() + (r.left - GetActualX()), animated);
}

void Qui3DWallContentPresenter::ScrollItemToBottom(MultiTemplateGridIndex index, signed char animated) {
  if (!owner_) return;
  DRect r;
  CalcItemRect(index, r);
  ScrollToTarget(owner_->GetScrollPosition() + (r.right - (GetActualX() + GetActualWidth())), animated);
}

void Qui3DWallContentPresenter::CenterItem(MultiTemplateGridIndex index) { ScrollItemToCenter(index, 1); }

// ---- Zoom ----

double Qui3DWallContentPresenter::GetZoomScale() const { return scale_ ? scale_->GetScaleX() : 0; }

// Needs a non-null scale_; callers check it first. Both axes get the same value, and GetZoomScale
// reads only the X one.
void Qui3DWallContentPresenter::SetScale(double z) {
  scale_->SetScaleX(z);
  scale_->SetScaleY(z);
}

// The value isn't held to the owner's zoom limits here; OnMouseWheel does that for its own target.
void Qui3DWallContentPresenter::SetZoomScale(double z, signed char animated) {
  if (!animated) {
    StopTimer(zoom_running_, &Qui3DWallContentPresenter::ZoomTimer, kEventWallZoomAnimationEnd);
    if (!scale_) return;
    double old = scale_->GetScaleX();
    if (old == z) return;
    SetScale(z);
    RouteZoomChanged(old, z);
    ClampTilt();
    return;
  }
  if (!scale_) return;
  zoom_target_ = z;
  double cur = scale_->GetScaleX();
  if (cur < 1.0) {
    zoom_steps_ = 2.0;
    // Bounded at scale 0, where the span would be endless.
    double lo = owner_ ? owner_->GetMinZoomScale() : 0;
    double base = std::max(cur, lo);
    // Starting further out takes longer: from 0.2 the span is 1 / 0.5, so 2 seconds, and from 0.4
    // upward it stays at 1. From a scale of 1 or more the earlier span and steps are kept.
    zoom_span_ = base > 0 ? std::max(1.0, 1 / (2.5 * base)) : 1.0;
  }
  // A running zoom measures time from its last step, so the clock is set only for a fresh start.
  if (!zoom_running_) zoom_clock_ = Now();
  StartTimer(zoom_running_, &Qui3DWallContentPresenter::ZoomTimer, kEventWallZoomAnimationBegin);
}

void Qui3DWallContentPresenter::ZoomStep(double now) {
  if (!scale_) {
    StopTimer(zoom_running_, &Qui3DWallContentPresenter::ZoomTimer, kEventWallZoomAnimationEnd);
    return;
  }
  double cur = scale_->GetScaleX(), diff = zoom_target_ - cur;
  if (std::fabs(diff) >= 0.001) {
    // Each tick covers a share of what is left from the current scale, not from a fixed start, so
    // a target changed midway causes no jump. With a span of 1 and 2 steps, a 16 ms tick gives t
    // 0.032 and moves about 4.6 percent of the rest. Within 0.001 the zoom snaps to the target.
    double t = std::min(((now - zoom_clock_) / zoom_span_) * zoom_steps_, zoom_steps_);
    double z = cur + diff * (1 - std::exp2(-2 * t)) / (1 - std::exp2(-2 * zoom_steps_));
    SetScale(z);
    RouteZoomChanged(cur, z);
  } else {
    StopTimer(zoom_running_, &Qui3DWallContentPresenter::ZoomTimer, kEventWallZoomAnimationEnd);
    // StopTimer routes an event whose handlers may replace the transform, so scale_ is tested
    // again before use.
    if (cur != zoom_target_ && scale_) {
      SetScale(zoom_target_);
      RouteZoomChanged(cur, zoom_target_);
    }
  }
  zoom_clock_ = now;
  ClampTilt();
}

// ---- Input ----

void Qui3DWallContentPresenter::OnQueryTouchStatus(EventArgs *args) {
  if (!args) return;
  args->SetHandled(1);
  if (auto *q = dynamic_cast<QueryTouchStatusEventArgs *>(args)) q->SetTouchStatus(0x104);
}

bool Qui3DWallContentPresenter::ItemAt(const EventArgs *args, DPOINT at, MultiTemplateGridIndex &out) {
  // The original source is tried first and the hit test at the point is the fallback. Both hand
  // out references that have to be released on each path.
  if (Object *orig = args->RetainOrigSource()) {
    bool found = false;
    if (auto *e = dynamic_cast<Element *>(orig)) found = FindTemplateGroupAndItemByElement(e, out);
    orig->Release();
    if (found) return true;
  }
  Element *hit = nullptr;
  if (!HitTest(at, &hit) || !hit) return false;
  bool found = FindTemplateGroupAndItemByElement(hit, out);
  hit->Release();
  return found;
}

void Qui3DWallContentPresenter::OnTouchDown(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  args->SetHandled(1);
  drag_state_ = 0;
  down_ = last_ = touch->GetPosition();
  // Reset first, so a press on empty space can't leave the item of an earlier press to be selected
  // on release.
  touched_ = {-1, -1};
  MultiTemplateGridIndex found;
  if (ItemAt(args, down_, found)) touched_ = found;
}

void Qui3DWallContentPresenter::OnTouchMove(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  args->SetHandled(1);
  DPOINT p = touch->GetPosition();
  if (drag_state_ == 0 &&
      (std::fabs(std::trunc(p.x - down_.x)) >= 6 || std::fabs(std::trunc(p.y - down_.y)) >= 6))
    drag_state_ = 1;
  // Dragging left gives a positive scroll: 10 units to the left ask for 18. last_ also follows the
  // pointer before the threshold is reached, so the wall doesn't jump by the distance moved until
  // then. Once dragging, it stays a drag until the next press.
  if (drag_state_ == 1 && p.x != last_.x) DoScroll(0, (p.x - last_.x) * -1.8);
  last_ = p;
}

void Qui3DWallContentPresenter::OnTouchUp(EventArgs *args) {
  if (!args) return;
  args->SetHandled(1);
  // A drag ends without selecting. A tap returns the zoom to 1, even on empty space, and selects
  // and centres the item only if the press hit one.
  if (drag_state_ == 1 || !owner_) return;
  SetZoomScale(1.0, 1);
  if (touched_.group >= 0 && touched_.item >= 0) {
    MultiTemplateGridIndex index = touched_;
    owner_->SetSelectedIndex(index);
    CenterItem(index);
  }
}

void Qui3DWallContentPresenter::OnDoubleClicked(EventArgs *args) {
  if (!args) return;
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  MultiTemplateGridIndex found;
  // Without a touch position, a point far outside is used, so in practice only the original source
  // can name the item.
  if (!owner_ || !ItemAt(args, touch ? touch->GetPosition() : DPOINT{-1e9, -1e9}, found)) return;
  Qui3DWallTemplateItem *it = FindTemplateGroupAndItemByIndex(found);
  MultiTemplateItemEventArgs out(kEventWallItemDblClicked, owner_, it ? it->element : nullptr, found);
  RouteEvent(&out);
}

void Qui3DWallContentPresenter::OnMouseWheel(EventArgs *args) {
  auto *wheel = dynamic_cast<MouseWheelEventArgs *>(args);
  if (!wheel) return;
  args->SetHandled(1);
  if (!owner_ || !scale_) return;
  // The steps are ratios, so one notch up and one down cancel out. While a zoom runs they multiply
  // the pending target, and three quick notches up ask for 1.728 times the scale, within the
  // owner's limits.
  double factor = wheel->GetDelta() > 0 ? 1.2 : 1 / 1.2;
  if (!zoom_running_) {
    zoom_clock_ = Now();
    zoom_target_ = factor * scale_->GetScaleX();
  } else {
    zoom_target_ = factor * zoom_target_;
  }
  zoom_target_ = std::max(owner_->GetMinZoomScale(), std::min(zoom_target_, owner_->GetMaxZoomScale()));
  zoom_span_ = 1.0;
  zoom_steps_ = 2.0;
  StartTimer(zoom_running_, &Qui3DWallContentPresenter::ZoomTimer, kEventWallZoomAnimationBegin);
}

void Qui3DWallContentPresenter::OnKeyDown(EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!key) return;
  args->SetHandled(1);
  if (!owner_ || !owner_->PeekDataArray() || owner_->GetGroupCount() <= 0) return;
  // Directions 0 and 2 move a whole column back or on, 1 and 3 a single item back or on, as
  // NavigateItemIndex resolves them.
  uint32_t direction;
  switch (key->GetVirtualKey()) {
    case 0x7b: direction = 0; break;
    case 0x7e: direction = 1; break;
    case 0x7c: direction = 2; break;
    case 0x7d: direction = 3; break;
    default: return;
  }
  NavigateItem(direction);
}

// ---- Navigation ----

MultiTemplateGridIndex Qui3DWallContentPresenter::HorizontalNext(MultiTemplateGridIndex i) {
  // Goes to the next index, which is the item below or the top of the next column. After the
  // group's end it enters the next group that has items. At the very end it returns the last item,
  // so the selection stays put.
  long groups = owner_->GetGroupCount();
  if (i.item + 1 < owner_->GetGroupItemCount(i.group)) return {i.group, i.item + 1};
  for (long g = i.group + 1; g < groups; ++g)
    if (owner_->GetGroupItemCount(g) > 0) return {g, 0};
  for (long g = groups - 1; g >= 0; --g)
    if (long n = owner_->GetGroupItemCount(g); n > 0) return {g, n - 1};
  return i;
}

MultiTemplateGridIndex Qui3DWallContentPresenter::HorizontalPrev(MultiTemplateGridIndex i) {
  long groups = owner_->GetGroupCount();
  if (i.item - 1 >= 0 && i.item - 1 < owner_->GetGroupItemCount(i.group)) return {i.group, i.item - 1};
  // Starting from the smaller of the two keeps the search inside the existing groups if the index
  // is out of date. With nothing before, the first item of the wall is the answer.
  for (long g = std::min(i.group, groups) - 1; g >= 0; --g)
    if (long n = owner_->GetGroupItemCount(g); n > 0) return {g, n - 1};
  for (long g = 0; g < groups; ++g)
    if (owner_->GetGroupItemCount(g) > 0) return {g, 0};
  return i;
}

MultiTemplateGridIndex Qui3DWallContentPresenter::VerticalNext(MultiTemplateGridIndex i) {
  // Moves one column on in the same row r. With R 3 and 8 items, item 4 goes to 7, but item 5 has
  // no neighbour in the short last column and goes to row 2 of the next group that reaches that
  // row.
  long R = CalcCol(), r = i.item % R, groups = owner_->GetGroupCount();
  if (i.item + R < owner_->GetGroupItemCount(i.group)) return {i.group, i.item + R};
  for (long g = i.group + 1; g < groups; ++g)
    if (owner_->GetGroupItemCount(g) > r) return {g, r};
  // With no group ahead, takes the last item in row r, searching from the end. For 8 items, R 3
  // and r 2 that is (5 / 3) * 3 + 2, so 5.
  for (long g = groups - 1; g >= 0; --g)
    if (long n = owner_->GetGroupItemCount(g); n >= r + 1) return {g, ((n - 1 - r) / R) * R + r};
  return i;
}

MultiTemplateGridIndex Qui3DWallContentPresenter::VerticalPrev(MultiTemplateGridIndex i) {
  long R = CalcCol(), r = i.item % R, groups = owner_->GetGroupCount();
  if (i.item - R >= 0) return {i.group, i.item - R};
  // An earlier group is entered at its last column that has row r: with 8 items, R 3 and r 1, that
  // is item 7. Groups too short for the row are skipped.
  for (long g = std::min(i.group, groups) - 1; g >= 0; --g)
    if (long n = owner_->GetGroupItemCount(g); n > r) return {g, ((n - 1 - r) / R) * R + r};
  for (long g = 0; g < groups; ++g)
    if (owner_->GetGroupItemCount(g) > r) return {g, r};
  return i;
}

MultiTemplateGridIndex Qui3DWallContentPresenter::NavigateItemIndex(uint32_t direction, MultiTemplateGridIndex index) {
  if (!owner_ || !owner_->PeekDataArray()) return {0, 0};
  // With nothing selected yet, any direction leads to the first item of the first group.
  if (index.group < 0 || index.item < 0) return {0, 0};
  switch (direction) {
    case 0: return VerticalPrev(index);
    case 1: return HorizontalPrev(index);
    case 2: return VerticalNext(index);
    case 3: return HorizontalNext(index);
    default: return {-1, -1};
  }
}

void Qui3DWallContentPresenter::NavigateItem(uint32_t direction) {
  if (!owner_) return;
  MultiTemplateGridIndex sel = owner_->GetSelectedIndex();
  MultiTemplateGridIndex next = NavigateItemIndex(direction, sel);
  // At the edge of the wall the result equals the selection, and the zoom is left alone as well.
  if (next.group == sel.group && next.item == sel.item) return;
  SetZoomScale(1.0, 1);
  owner_->SetSelectedIndex(next);
  CenterItem(next);
}

}  // namespace PubQuindle
