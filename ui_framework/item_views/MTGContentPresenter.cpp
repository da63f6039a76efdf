// The multi-template grid's presenter: groups stacked along the scroll axis, elements bound only
// for the visible band and recycled per kind, and the scroll motions.
//
// Group tops are kept as running offsets (rebuilt when a layout input or the data changes), so a
// rectangle by index and the visible band cost a look-up instead of a walk over earlier groups.
#include <algorithm>
#include <cmath>

#include "mtg_anim_util.h"
#include "quindle/Application.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/NameScope.h"
#include "quindle/Resources.h"

namespace PubQuindle {

namespace {

// The values index free_, released_ and the kProps table in Instant, and FlushReleased walks them
// as 0 to 2, so a new kind needs an entry in each place.
enum MtgKind { kMtgItemKind = 0, kMtgTitleKind = 1, kMtgGroupKind = 2 };

// Adds half a unit and cuts at the fourth decimal: 10.33333 becomes 103333.3, then 103333.8, then
// 10.3333.
double MtgRound4(double v) { return std::trunc(v * 10000 + 0.5) / 10000; }

double MtgNow() { return MtgSecondsNow(); }

// The position of a uniformly decelerated motion after t seconds.
double MtgTravel(double p0, double v, double a, double t) {
  // The distance is worked out from the speed without its sign, so a is negative for a slowing
  // motion in either direction and only the last step applies the direction. With v = -1000, a =
  // -2500 and t = 0.2, d is 200 - 50 = 150 and the result is p0 - 150.
  double d = std::fabs(v) * t + a * t * t / 2;
  d = std::round(d * 1e9) / 1e9;  // rounding noise must not cost a unit at the truncation
  return v < 0 ? p0 - d : p0 + d;
}

Element *MtgInstantFrom(MultiTemplateGrid *grid, const char *key) {
  return grid ? grid->InstantDataTemplate(key) : nullptr;
}

}  // namespace

MTGContentPresenter::MTGContentPresenter() {
  SetClipBound(1);
  SetElementFlag(kEleTemplateBoundary, true);
}

MTGContentPresenter::~MTGContentPresenter() = default;

Object *MTGContentPresenter::Copy() {
  auto *copy = new MTGContentPresenter();
  copy->_Copy(this);
  return copy;
}

void MTGContentPresenter::_Copy(Object *source) { Element::_Copy(source); }

void MTGContentPresenter::_Destroy() {
  // Timers go first so that no tick arrives while the rest is taken down. Grid must still be set
  // for the timer removal, which updates its scroll bar, and for RemoveAllItem, which sends it the
  // WillDestroy calls. RemoveAllItem only queues elements in released_; FlushReleased then
  // detaches them into free_, where the loop destroys them.
  RemoveScrollAnimationTimer();
  Remove3DWallRotateAnimationTimer();
  Remove3DWallResetRotateAnimationTimer();
  Remove3DWallZoomAnimationTimer();
  RemoveSelectScrollTimer();
  RemoveItemAnimationTimer();
  RemoveMouseOverDelayTimer();
  AnimationItems.clear();
  DelayItem.clear();
  RemoveAllItem();
  FlushReleased();
  for (auto &queue : free_) {
    for (Element *e : queue) e->Destroy();
    queue.clear();
  }
  Grid = nullptr;
  Element::_Destroy();
}

// ---- Geometry ----

namespace {
// Main/cross lengths of the grid for one presenter size.
struct MtgGeo {
  bool horizontal;
  double w, s, h, v;                  // item cross size and space, item main size and space
  double title, head, tail, gspace;
  double m_cross0, m_main0, m_cross1, m_main1;  // margins
  double view_cross, view_main;                 // presenter sizes
  // The presenter's own actual position. CalcItemRect by index and ArrangeSub add it, so their
  // rectangles are in the space GetActualX and GetActualY are measured in, not relative to the
  // presenter's corner.
  double origin_cross, origin_main;
  double ContentCross() const { return view_cross - m_cross0 - m_cross1; }
  double ContentMain() const { return view_main - m_main0 - m_main1; }
};

// Width and height are parameters, not read from the presenter, so that OnPropertyUpdated can ask
// for the column count under the old and the new size. Direction 1 scrolls along x and swaps the
// roles: an item 100 wide and 50 high then has w = 50 and h = 100, and the spaces and margins swap
// with it.
MtgGeo MtgGeometry(MultiTemplateGrid *g, const MTGContentPresenter *p, double width, double height) {
  MtgGeo o{};
  o.horizontal = g->GetDirection() == 1;
  double iw = g->_GetItemWidth(), ih = g->_GetItemHeight(), hs = g->_GetItemHSpace(), vs = g->_GetItemVSpace();
  DRect m = g->GetContentMargin();
  o.title = g->GetTitleBarSize();
  o.head = g->GetItemHeadSpace();
  o.tail = g->GetItemTailSpace();
  o.gspace = g->GetGroupSpace();
  if (!o.horizontal) {
    o.w = iw, o.s = hs, o.h = ih, o.v = vs;
    o.m_cross0 = m.left, o.m_main0 = m.top, o.m_cross1 = m.right, o.m_main1 = m.bottom;
    o.view_cross = width, o.view_main = height;
    o.origin_cross = p->GetActualX(), o.origin_main = p->GetActualY();
  } else {
    o.w = ih, o.s = vs, o.h = iw, o.v = hs;
    o.m_cross0 = m.top, o.m_main0 = m.left, o.m_cross1 = m.bottom, o.m_main1 = m.right;
    o.view_cross = height, o.view_main = width;
    o.origin_cross = p->GetActualY(), o.origin_main = p->GetActualX();
  }
  return o;
}

long MtgColumns(MultiTemplateGrid *g, const MtgGeo &o) {
  // Layout 1 is a plain list with one item per row, and it takes precedence over a fixed line
  // count.
  if (g->GetItemLayout() == 1) return 1;
  if (uint32_t n = g->GetLineCount()) return static_cast<long>(n);
  if (o.w + o.s <= 0) return 1;
  double c = o.ContentCross();
  // n items with n - 1 gaps fit when n * (w + s) - s <= c. Alignment 3 also has a gap at both
  // ends, hence the minus sign. For c = 320, w = 100 and s = 10 that is 330 / 110 = 3 columns, but
  // 310 / 110 = 2 with alignment 3. The result is at least 1 because callers divide by it.
  double n = g->GetItemLayoutAlign() == 3 ? (c - o.s) / (o.w + o.s) : (c + o.s) / (o.w + o.s);
  return std::max(1L, static_cast<long>(std::trunc(n)));
}

// Main/cross rectangle into x/y.
DRect MtgSwap(bool horizontal, double c0, double m0, double c1, double m1) {
  // DRect is filled as left, top, right, bottom, so a horizontal grid puts the main axis in x.
  return horizontal ? DRect{m0, c0, m1, c1} : DRect{c0, m0, c1, m1};
}
}  // namespace

long MTGContentPresenter::CalcCol() {
  if (!Grid) return 1;
  return MtgColumns(Grid, MtgGeometry(Grid, this, ViewWidth(), ViewHeight()));
}

// In layout 1 an item fills the whole cross length. Otherwise the width is fixed and the alignment
// shares out what is left: for cross = 350, n = 3, w = 100 and s = 10 the row takes 320, so the
// offset is 15 when centred (1) and 30 at the far end (2), while alignment 3 replaces both offset
// and gap with (350 - 300) / 4 = 12.5. Null outputs are skipped.
void MTGContentPresenter::CalcOffsetSpaceWidth(double cross, long n, double *offset, double *space, double *width) {
  double off = 0, gap = 0, w = cross;
  if (Grid && Grid->GetItemLayout() != 1) {
    MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
    w = o.w, gap = o.s;
    switch (Grid->GetItemLayoutAlign()) {
      case 1: off = (cross - n * (o.w + o.s) + o.s) / 2; break;
      case 2: off = cross - n * (o.w + o.s) + o.s; break;
      case 3: gap = off = (cross - n * o.w) / (n + 1); break;
      default: break;
    }
  }
  if (offset) *offset = off;
  if (space) *space = gap;
  if (width) *width = w;
}

// The main length of a group below its title, head and tail space included; a collapsed or empty
// group has none, not even the head and tail. Seven items in three columns make (7 - 1) / 3 + 1 =
// 3 rows, so 3 * h + 2 * v. A column count of 0 or less means work it out here.
double MTGContentPresenter::CalcGroupItemHeight(long group, long columns) {
  if (!Grid || !Grid->IsExpandGroup(group)) return 0;
  long c = Grid->GetGroupItemCount(group);
  if (c < 1) return 0;
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long n = columns > 0 ? columns : MtgColumns(Grid, o);
  long rows = (c - 1) / n + 1;
  return rows * o.h + (rows - 1) * o.v + o.head + o.tail;
}

double MTGContentPresenter::GroupTop(long group) {
  if (!Grid) return 0;
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long n = MtgColumns(Grid, o);
  long groups = Grid->GetGroupCount();
  // The key holds the layout inputs, but not the item counts or the expand states. When those
  // change, tops_ has to be emptied: an empty vector can't have groups + 1 entries, so the next
  // call rebuilds it.
  std::vector<double> key{o.title, o.head, o.tail, o.gspace, o.h, o.v, static_cast<double>(n),
                          static_cast<double>(groups)};
  if (tops_.size() != static_cast<size_t>(groups) + 1 || key != tops_key_) {
    tops_key_ = key;
    // Entry g is the top of group g in data coordinates and the extra last entry is the end of all
    // groups. Each step includes the group space, so the last entry has one space too many, which
    // CalcTotalHeight takes off.
    tops_.assign(static_cast<size_t>(groups) + 1, 0.0);
    for (long g = 0; g < groups; ++g)
      tops_[static_cast<size_t>(g) + 1] = tops_[static_cast<size_t>(g)] + o.title + CalcGroupItemHeight(g, n) + o.gspace;
  }
  // An index equal to the group count is allowed and gives the end of the data.
  group = std::max(0L, std::min(group, groups));
  return tops_[static_cast<size_t>(group)];
}

double MTGContentPresenter::CalcTotalHeight() {
  long groups = Grid ? Grid->GetGroupCount() : 0;
  if (groups == 0) return 0;
  return GroupTop(groups) - Grid->GetGroupSpace();
}

double MTGContentPresenter::GetContentWidth() {
  DRect m = Grid ? Grid->GetContentMargin() : DRect{0, 0, 0, 0};
  return GetActualWidth() - (m.left + m.right);
}

double MTGContentPresenter::GetContentHeight() {
  DRect m = Grid ? Grid->GetContentMargin() : DRect{0, 0, 0, 0};
  return GetActualHeight() - (m.top + m.bottom);
}

double MTGContentPresenter::GetMaxScrollValue() {
  if (!Grid || Grid->GetGroupCount() == 0) return 0;
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  // Content shorter than the view can't scroll, so the maximum stays at 0 instead of going
  // negative.
  return std::max(0.0, CalcTotalHeight() - o.ContentMain());
}

// The cell is relative to the start of the group's item area and in cross/main terms: left and
// right are cross, top and bottom are main. Callers turn it into x/y with MtgSwap. Item 7 in three
// columns is row 2, column 1; with w = 100, s = 10, h = 50, v = 10 and no offset it starts at 110,
// 120. The row is returned.
long MTGContentPresenter::CalcItemRect(long item, double cross, long n, DRect *out) {
  n = std::max(1L, n);
  double off = 0, gap = 0, w = 0;
  CalcOffsetSpaceWidth(cross, n, &off, &gap, &w);
  MtgGeo o = Grid ? MtgGeometry(Grid, this, ViewWidth(), ViewHeight()) : MtgGeo{};
  long row = item / n, col = item % n;
  double c0 = off + col * (gap + w), m0 = row * (o.h + o.v);
  if (out) *out = DRect{c0, m0, c0 + w, m0 + o.h};
  return row;
}

void MTGContentPresenter::CalcItemRect(MultiTemplateGridIndex index, DRect *out) {
  // Right less than left marks an index that has no rectangle. The scroll and capture methods test
  // for exactly this, so every early return below has to leave it in place.
  DRect none{0, 0, -1, -1};
  if (out) *out = none;
  // Item -2 stands for the whole group, -1 for its title, and 0 upwards for the items.
  if (!Grid || !out || index.item < -2 || index.group < 0 || index.group >= Grid->GetGroupCount()) return;
  if (index.item >= 0 && (!Grid->IsExpandGroup(index.group) || index.item >= Grid->GetGroupItemCount(index.group)))
    return;
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long n = MtgColumns(Grid, o);
  double scroll = Grid->GetScrollPosition();
  // Subtracting the scroll position gives the place on screen at this moment, so the result goes
  // stale as soon as the grid scrolls.
  double top = o.origin_main + o.m_main0 + GroupTop(index.group) - scroll;
  double c0 = o.origin_cross + o.m_cross0, c1 = o.origin_cross + o.view_cross - o.m_cross1;
  if (index.item == -2) {
    *out = MtgSwap(o.horizontal, c0, top, c1, top + o.title + CalcGroupItemHeight(index.group, n));
  } else if (index.item == -1) {
    *out = MtgSwap(o.horizontal, c0, top, c1, top + o.title);
  } else {
    DRect cell;
    CalcItemRect(index.item, o.ContentCross(), n, &cell);
    double m = top + o.title + o.head;
    *out = MtgSwap(o.horizontal, c0 + cell.left, m + cell.top, c0 + cell.right, m + cell.bottom);
  }
}

long MTGContentPresenter::CalcFirstVisibleItem(long group, double position, long n) {
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  if (Grid->GetGroupItemCount(group) < 1 || o.h + o.v <= 0) return -1;
  // Adding the space before dividing makes the gap after a row belong to the next row: with h = 50
  // and v = 10, position 49 gives row 0 and position 50 already gives row 1. A position in the
  // head space is negative and is held at row 0. The result isn't limited to the item count; past
  // the last row it lies beyond the end, which BindGroup takes as an empty range.
  long row = std::max(0L, static_cast<long>(std::trunc((o.v + position) / (o.h + o.v))));
  return row * n;
}

long MTGContentPresenter::CalcLastVisibleItem(long group, double position, long n) {
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long c = Grid->GetGroupItemCount(group);
  if (c < 1 || o.h + o.v <= 0 || position < 0) return -1;
  // Here the gap belongs to the row before it, and the whole row counts: with h = 50, v = 10 and
  // three columns, position 55 gives (0 + 1) * 3 - 1 = 2. A short last row is cut to the last
  // item.
  long last = (static_cast<long>(std::trunc(position / (o.h + o.v))) + 1) * n - 1;
  return std::min(last, c - 1);
}

double MTGContentPresenter::CalcVisible(double top, double bottom, MultiTemplateGridIndex *first,
                                        MultiTemplateGridIndex *last) {
  // The band is given in data coordinates, where 0 is the top of the first group. Item -1 in a
  // result means the band starts or ends at that group's title, and {-1, -1} in both means nothing
  // is in view. The return value is the top of the first visible group.
  MultiTemplateGridIndex a{-2, -2}, b{-2, -2};
  double result = 0;
  long groups = Grid ? Grid->GetGroupCount() : 0;
  auto done = [&](double r) {
    if (first) *first = a;
    if (last) *last = b;
    return r;
  };
  if (groups == 0) {
    a = b = {-1, -1};
    return done(0);
  }
  if (bottom < 0) {
    a = b = {-1, -1};
    return done(0);
  }
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long n = MtgColumns(Grid, o);
  GroupTop(0);  // brings the running tops up to date
  // Skipping the leading 0 makes a position in this range equal to a group index. With tops 0,
  // 200, 350, a coordinate of 199 finds group 0, and 200 finds group 1 because upper_bound wants
  // an end strictly greater.
  auto ends = tops_.begin() + 1;
  // The first group whose accumulated end exceeds a coordinate.
  auto group_at = [&](double y) { return static_cast<long>(std::upper_bound(ends, tops_.end(), y) - ends); };
  // The view reaches above the data, through the margin or an overscroll, so it starts at the
  // first title.
  if (top < 0) {
    a = {0, -1};
  } else {
    long g = group_at(top);
    if (g >= groups) {
      a = b = {-1, -1};
      return done(0);
    }
    double t = top - tops_[static_cast<size_t>(g)];
    a = {g, t < o.title ? -1 : CalcFirstVisibleItem(g, t - (o.title + o.head), n)};
  }
  result = tops_[static_cast<size_t>(a.group)];
  long g = group_at(bottom);
  if (g >= groups) {
    // The band runs past the data, so it ends at the last item, or at the title if the last group
    // is empty. The expand state isn't looked at here; BindGroup and CapturePosition check it
    // themselves.
    long lg = groups - 1;
    long c = Grid->GetGroupItemCount(lg);
    b = {lg, c > 0 ? c - 1 : -1};
  } else {
    double t = bottom - tops_[static_cast<size_t>(g)];
    // A band that ends within the head space shows no item yet, so it ends at the title.
    b = {g, t < o.title + o.head ? -1 : CalcLastVisibleItem(g, t - (o.title + o.head), n)};
  }
  return done(result);
}

double MTGContentPresenter::CalcVisible(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last) {
  if (!Grid) return CalcVisible(0, -1, first, last);
  bool h = Grid->GetDirection() == 1;
  double size = h ? GetActualWidth() : GetActualHeight();
  DPOINT p{0, 0};
  if (Grid->GetDisplayMode() != 1) {
    // The band spans the full presenter size including the margins, so elements scrolling through
    // a margin stay bound. With a margin of 20 and no scroll it starts at -20.
    LocalToContentPt(&p);
    ContentToDataPt(&p);
    double start = h ? p.x : p.y;
    return CalcVisible(start, start + size, first, last);
  }
  // The wall: the near and far edges as the tilted and zoomed view shows them.
  auto through = [this](DPOINT q) { return TranslatePointFromWindow(RenderToLayout(TranslatePointToWindow(q))); };
  DPOINT a = through(DPOINT{0, 0}), b = through(h ? DPOINT{size, 0} : DPOINT{0, size});
  double &as = h ? a.x : a.y, &bs = h ? b.x : b.y;
  // Tilt and zoom can throw an edge far away or onto the wrong side. Such an edge falls back to
  // four view sizes, which limits how much of the data one pass can bind.
  if (as < -4 * size || as > size) as = -4 * size;
  if (bs > 4 * size || bs < 0) bs = 4 * size;
  LocalToContentPt(&a);
  ContentToDataPt(&a);
  LocalToContentPt(&b);
  ContentToDataPt(&b);
  return CalcVisible(h ? a.x : a.y, h ? b.x : b.y, first, last);
}

double MTGContentPresenter::CalcVisibleWithStickTitle(MultiTemplateGridIndex *first, MultiTemplateGridIndex *last) {
  if (!Grid) return CalcVisible(0, -1, first, last);
  // A pinned title covers the start of the view. Moving the start down by its size while
  // shortening the band by the same amount keeps the end in place, so first is the first row not
  // hidden under the title.
  double s = Grid->GetTitleStick() ? Grid->GetTitleBarSize() : 0;
  DPOINT p{s, s};
  LocalToContentPt(&p);
  ContentToDataPt(&p);
  bool h = Grid->GetDirection() == 1;
  double start = h ? p.x : p.y, size = (h ? GetActualWidth() : GetActualHeight()) - s;
  return CalcVisible(start, start + size, first, last);
}

// Local points are measured from the presenter's corner, content points from inside the margin,
// and data points from the top of the first group. With a top margin of 20 and a scroll position
// of 100, local y = 50 is content 30 and data 130.
void MTGContentPresenter::LocalToContentPt(DPOINT *p) {
  DRect m = Grid ? Grid->GetContentMargin() : DRect{0, 0, 0, 0};
  p->x -= m.left, p->y -= m.top;
}
void MTGContentPresenter::ContentToLocalPt(DPOINT *p) {
  DRect m = Grid ? Grid->GetContentMargin() : DRect{0, 0, 0, 0};
  p->x += m.left, p->y += m.top;
}
// Scrolling affects one axis only, so the cross coordinate is left alone.
void MTGContentPresenter::ContentToDataPt(DPOINT *p) {
  if (!Grid) return;
  (Grid->GetDirection() == 1 ? p->x : p->y) += Grid->GetScrollPosition();
}
void MTGContentPresenter::DataToContentPt(DPOINT *p) {
  if (!Grid) return;
  (Grid->GetDirection() == 1 ? p->x : p->y) -= Grid->GetScrollPosition();
}

// Moves one row on in the same column, from a title to its first item, and from the last row to
// the next group's title. With eight items in three columns, item 4 goes to 7, item 5 is also cut
// to 7, and item 7 leaves the group. In the last group, x comes back unchanged when there is no
// further row.
void MTGContentPresenter::NextRowIndex(MultiTemplateGridIndex x, MultiTemplateGridIndex *out) {
  *out = x;
  if (!Grid) return;
  long n = CalcCol(), groups = Grid->GetGroupCount(), c = Grid->GetGroupItemCount(x.group);
  if (x.group >= 0 && x.group < groups && Grid->IsExpandGroup(x.group) && c >= 1) {
    if (x.item < 0) {
      *out = {x.group, 0};
      return;
    }
    if (x.item / n < (c - 1) / n) {
      *out = {x.group, std::min(x.item + n, c - 1)};
      return;
    }
  }
  if (x.group < groups - 1) *out = {x.group + 1, -1};
}

// Not the mirror of NextRowIndex: from the first row or a title it skips to the first item of the
// previous group's last row, or to that group's title if it shows no items. For eight items in
// three columns that is 7 - 7 % 3 = 6. In group 0 the index comes back unchanged.
void MTGContentPresenter::PrevRowIndex(MultiTemplateGridIndex x, MultiTemplateGridIndex *out) {
  *out = x;
  if (!Grid) return;
  long n = CalcCol(), groups = Grid->GetGroupCount();
  if (x.group >= 0 && x.group < groups && Grid->IsExpandGroup(x.group) && Grid->GetGroupItemCount(x.group) > 0 &&
      x.item / n > 0) {
    *out = {x.group, std::max(x.item - n, 0L)};
    return;
  }
  if (x.group <= 0) return;
  long g = x.group - 1, c = Grid->GetGroupItemCount(g);
  if (Grid->IsExpandGroup(g) && c > 0)
    *out = {g, (c - 1) - ((c - 1) % n)};
  else
    *out = {g, -1};
}

// ---- Records and elements ----

void MTGContentPresenter::FindTemplateGroupAndItemByIndex(MultiTemplateGridIndex index, MultiTemplateGroup **group,
                                                          MultiTemplateItem **item) {
  // Only bound groups have records, so both outputs stay null for an index outside the bound
  // range, and item stays null for a title or whole-group index.
  if (group) *group = nullptr;
  if (item) *item = nullptr;
  for (MultiTemplateGroup &g : groups_) {
    if (g.index != index.group) continue;
    if (group) *group = &g;
    if (index.item >= 0)
      for (MultiTemplateItem &it : g.items)
        if (it.index == index.item && item) *item = &it;
    return;
  }
}

MultiTemplateGroup *MTGContentPresenter::FindTemplateGroupAndItemByElement(Element *element, long *item) {
  if (item) *item = -1;
  if (!element || element == this) return nullptr;
  // Climbs from the element towards the presenter, so a hit on something inside a template still
  // finds its record. The item output uses the same -2, -1 and item numbering as the indexes. It
  // is -1 for a title as well as for no match, so callers have to check the returned record.
  for (Element *e = element; e; e = e->GetParentElement()) {
    for (MultiTemplateGroup &g : groups_) {
      if (g.title && g.title == e) return &g;
      if (g.group && g.group == e) {
        if (item) *item = -2;
        return &g;
      }
      for (MultiTemplateItem &it : g.items)
        if (it.element && it.element == e) {
          if (item) *item = it.index;
          return &g;
        }
    }
    if (e == this) break;
  }
  return nullptr;
}

// The newest released element of the kind (moved to the end of the children), else the newest
// free one, else a new one from the template.
Element *MTGContentPresenter::Instant(int kind) {
  auto &released = released_[kind];
  if (!released.empty()) {
    Element *e = released.back();
    released.pop_back();
    for (size_t i = 0; i < GetChildCount(); ++i)
      if (GetChild(i) == e) {
        // A released element is still a child. The retained reference keeps it alive between
        // removal and insertion and is given back afterwards. Moving it to the end gives it the
        // place a new element would get.
        Element *moved = RemoveChildAtRetain(static_cast<int>(i));
        InsertChild(-1, moved);
        moved->Release();
        break;
      }
    return e;
  }
  Element *e = nullptr;
  if (!free_[kind].empty()) {
    e = free_[kind].back();
    free_[kind].pop_back();
  } else {
    // The order must follow the MtgKind values. Without a template the result is null, and the
    // records are built to live with a null element.
    static const uint32_t kProps[3] = {kPropMtgItemTemplate, kPropMtgTitleTemplate, kPropMtgGroupTemplate};
    const char *key = nullptr;
    if (!Grid || !Grid->Str(kProps[kind], &key)) return nullptr;
    e = MtgInstantFrom(Grid, key);
    if (!e) return nullptr;
    ++created_;
  }
  InsertChild(-1, e);
  return e;
}

// Only queues the element. It stays in the child list until Instant takes it again or
// FlushReleased detaches it.
void MTGContentPresenter::ReleaseElement(int kind, Element *e) {
  if (e) released_[kind].push_back(e);
}

void MTGContentPresenter::FlushReleased() {
  for (int k = 0; k < 3; ++k) {
    for (Element *e : released_[k]) {
      // What no record took over during the pass leaves the child list here and waits in free_.
      // Instant relies on this split: released elements are children, free ones are not.
      RemoveChild(e);
      free_[k].push_back(e);
    }
    released_[k].clear();
  }
}

// Creates only the group element; BindGroup adds the title and the items. DidCreateGroup comes
// before CustomizeGroup, the same order as for titles and items.
MultiTemplateGroup MTGContentPresenter::MakeGroup(long index, bool &changed) {
  MultiTemplateGroup g;
  g.index = index;
  g.group = Instant(kMtgGroupKind);
  if (g.group && Grid) {
    Grid->DidCreateGroup(g.group, index);
    Grid->CustomizeGroup(g.group, index);
  }
  changed = true;
  return g;
}

void MTGContentPresenter::DropGroup(MultiTemplateGroup &g) {
  // The grid hears about each element while the record still holds its index, before any of them
  // is queued for reuse. The record is cleared at the end, and the caller takes it out of groups_.
  if (Grid) {
    if (g.group) Grid->WillDestroyGroup(g.group, g.index);
    if (g.title) Grid->WillDestroyTitle(g.title, g.index);
    for (MultiTemplateItem &it : g.items)
      if (it.element) Grid->WillDestroyUI(it.element, {g.index, it.index});
  }
  ReleaseElement(kMtgGroupKind, g.group);
  ReleaseElement(kMtgTitleKind, g.title);
  for (MultiTemplateItem &it : g.items) ReleaseElement(kMtgItemKind, it.element);
  g = MultiTemplateGroup{};
}

void MTGContentPresenter::RemoveAllItem() {
  for (MultiTemplateGroup &g : groups_) DropGroup(g);
  groups_.clear();
}

// Phase 0 sets the title and trims the items to the range, phase 1 extends them: every record is
// trimmed before any is extended, so the elements released by one are reused by the others.
void MTGContentPresenter::BindGroup(MultiTemplateGroup &g, bool head, bool tail, MultiTemplateGridIndex first,
                                    MultiTemplateGridIndex last, int phase, bool &changed) {
  // The item range; none when begin > end.
  long c = Grid->IsExpandGroup(g.index) ? Grid->GetGroupItemCount(g.index) : 0;
  long begin = 0, end = c - 1;
  // Only the first and last groups are cut by the visible range; those between show all their
  // items. With first {2, 4} and last {4, 7}, group 2 runs from item 4 to its end, group 3 is
  // complete and group 4 has items 0 to 7. A last item of -1 gives an empty range.
  if (head) begin = std::max(first.item, 0L);
  if (tail) end = std::min(end, last.item);
  auto make = [&](long i) {
    // The record is kept even when no element could be made, because the items must stay a run of
    // consecutive indexes: phase 1 grows it by one index at either end.
    MultiTemplateItem it;
    it.index = i;
    it.element = Instant(kMtgItemKind);
    if (it.element) {
      Grid->DidCreateUI(it.element, {g.index, i});
      Grid->CustomizeUI(it.element, {g.index, i});
    }
    changed = true;
    return it;
  };
  if (phase == 1) {
    if (begin > end) return;
    // After phase 0 the remaining items lie within the range, so one seed item is enough to grow
    // from in both directions.
    if (g.items.empty()) g.items.push_back(make(begin));
    while (g.items.front().index > begin) g.items.push_front(make(g.items.front().index - 1));
    while (g.items.back().index < end) g.items.push_back(make(g.items.back().index + 1));
    return;
  }
  // A group other than the first begins inside the view, so its title shows. The first group needs
  // one only if the view starts at the title or the title is pinned.
  bool want_title = Grid->GetTitleStick() || !head || first.item == -1;
  if (want_title && !g.title) {
    g.title = Instant(kMtgTitleKind);
    if (g.title) {
      Grid->DidCreateTitle(g.title, g.index);
      Grid->CustomizeTitle(g.title, g.index);
    }
    changed = true;
  } else if (!want_title && g.title) {
    Grid->WillDestroyTitle(g.title, g.index);
    ReleaseElement(kMtgTitleKind, g.title);
    g.title = nullptr;
    changed = true;
  }
  auto drop = [&](MultiTemplateItem &it) {
    if (it.element) Grid->WillDestroyUI(it.element, {g.index, it.index});
    ReleaseElement(kMtgItemKind, it.element);
    changed = true;
  };
  if (begin > end) {
    for (MultiTemplateItem &it : g.items) drop(it);
    g.items.clear();
    return;
  }
  // Testing both limits at each end matters after a long jump: with items 0 to 5 bound and a new
  // range of 20 to 25, every item goes and phase 1 starts afresh.
  while (!g.items.empty() && (g.items.front().index < begin || g.items.front().index > end)) {
    drop(g.items.front());
    g.items.pop_front();
  }
  while (!g.items.empty() && (g.items.back().index > end || g.items.back().index < begin)) {
    drop(g.items.back());
    g.items.pop_back();
  }
}

bool MTGContentPresenter::UpdateInstant(MultiTemplateGridIndex first, MultiTemplateGridIndex last) {
  bool changed = false;
  if (!Grid) return false;
  // groups_ is a run of consecutive indexes, so comparing its two ends is enough to know it is the
  // right set.
  bool same = !groups_.empty() && groups_.front().index == first.group && groups_.back().index == last.group;
  if (!same) {
    // Groups are dropped before new ones are made, so MakeGroup can take over their elements. With
    // {-1, -1}, nothing in view, every group is dropped and none is created.
    while (!groups_.empty() && (groups_.front().index < first.group || groups_.front().index > last.group)) {
      DropGroup(groups_.front());
      groups_.pop_front();
      changed = true;
    }
    while (!groups_.empty() && (groups_.back().index > last.group || groups_.back().index < first.group)) {
      DropGroup(groups_.back());
      groups_.pop_back();
      changed = true;
    }
    if (groups_.empty() && first.group >= 0 && first.group <= last.group)
      groups_.push_back(MakeGroup(first.group, changed));
    while (!groups_.empty() && groups_.front().index > first.group)
      groups_.push_front(MakeGroup(groups_.front().index - 1, changed));
    while (!groups_.empty() && groups_.back().index < last.group)
      groups_.push_back(MakeGroup(groups_.back().index + 1, changed));
  }
  for (int phase = 0; phase < 2; ++phase)
    for (size_t k = 0; k < groups_.size(); ++k)
      BindGroup(groups_[k], k == 0, k + 1 == groups_.size(), first, last, phase, changed);
  // The pinned title has to come after the items that scroll under it, but elements bound in this
  // pass were added behind it. It is moved to the end of the child list unless it is already
  // there.
  if (Grid->GetTitleStick() && !groups_.empty() && groups_.front().title) {
    Element *t = groups_.front().title;
    for (size_t i = 0; i + 1 < GetChildCount(); ++i)
      if (GetChild(i) == t) {
        Element *moved = RemoveChildAtRetain(static_cast<int>(i));
        InsertChild(-1, moved);
        moved->Release();
        break;
      }
  }
  FlushReleased();
  return changed;
}

double MTGContentPresenter::UpdateInstant() {
  MultiTemplateGridIndex first{-1, -1}, last{-1, -1};
  double top = CalcVisible(&first, &last);
  // The event is raised only when a record, title or item came or went, and after binding is
  // finished, so handlers find the new elements in place.
  if (UpdateInstant(first, last) && Grid) {
    MTGVisibleItemChangedEventArgs args(kEventMtgVisibleItemChanged, Grid);
    args.first = first;
    args.last = last;
    RouteEvent(&args);
  }
  return top;
}

void MTGContentPresenter::PlaceElement(Element *e, DRect r) {
  if (!e) return;
  // The size offered for measuring is rounded to four decimals, while the final rectangle keeps
  // its full precision.
  DSize size{MtgRound4(r.right - r.left), MtgRound4(r.bottom - r.top)};
  e->SetAvailableSize(&size);
  e->SetFinalRect(&r);
}

void MTGContentPresenter::ArrangeSub(double) {
  if (!Grid) return;
  MtgGeo o = MtgGeometry(Grid, this, ViewWidth(), ViewHeight());
  long n = MtgColumns(Grid, o);
  // base is where the content starts on screen when nothing is scrolled.
  double scroll = Grid->GetScrollPosition(), base = o.origin_main + o.m_main0;
  double c0 = o.origin_cross + o.m_cross0, c1 = o.origin_cross + o.view_cross - o.m_cross1;
  bool stick = Grid->GetTitleStick();
  for (size_t k = 0; k < groups_.size(); ++k) {
    MultiTemplateGroup &g = groups_[k];
    double G = GroupTop(g.index), area = CalcGroupItemHeight(g.index, n);
    double top = base + G - scroll;
    PlaceAnimated(g.group, {g.index, -2}, MtgSwap(o.horizontal, c0, top, c1, top + o.title + area));
    double t = top;
    // Keeps the first title at the start of the content until the end of its group pushes it out.
    // With base 0, a title of 30, an item area of 170 and the group's top at -180, the title would
    // be held at 0 but is limited to -180 + 170 = -10, so it ends at 20 together with its group.
    if (k == 0 && stick) t = std::min(std::max(t, base), base + G + area - scroll);
    PlaceAnimated(g.title, {g.index, -1}, MtgSwap(o.horizontal, c0, t, c1, t + o.title));
    // This must agree with CalcItemRect by index, since scrolling to an item and capturing a
    // position work from those rectangles.
    double m = top + o.title + o.head;
    for (MultiTemplateItem &it : g.items) {
      DRect cell;
      CalcItemRect(it.index, o.ContentCross(), n, &cell);
      PlaceAnimated(it.element, {g.index, it.index},
                    MtgSwap(o.horizontal, c0 + cell.left, m + cell.top, c0 + cell.right, m + cell.bottom));
    }
  }
}

size_t MTGContentPresenter::GetElementCount() const {
  size_t n = 0;
  // Elements waiting for reuse count too, so scrolling an item out of view doesn't lower the
  // number.
  for (int k = 0; k < 3; ++k) n += free_[k].size() + released_[k].size();
  for (const MultiTemplateGroup &g : groups_) n += (g.title ? 1 : 0) + (g.group ? 1 : 0) + g.items.size();
  return n;
}

// ---- Layout passes ----

DSize MTGContentPresenter::MeasureCore(DSize available) {
  // The base result is dropped and the offered size returned: the content scrolls, so its length
  // doesn't make the presenter grow.
  Element::MeasureCore(available);
  return available;
}

void MTGContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  if (!Grid) return;
  // The scroll position is settled before UpdateInstant, because it decides which elements get
  // bound. A pending initial index takes precedence over a captured position, which is then
  // discarded.
  if (Grid->GetInitScrollIndex().group >= 0) {
    Grid->ScrollItemToTop(Grid->GetInitScrollIndex(), false);
    CloseCapturePosition();
  } else if (CaptureActive) {
    ScrollToCapturePosition(nullptr);
    CloseCapturePosition();
  }
  ArrangeSub(UpdateInstant());
  if (move_snapshot_on_) {
    MultiTemplateGridIndex first, last;
    CalcVisible(&first, &last);
    UpdateMoveItemAnimation(first, last);
    // The first ArrangeSub ran before UpdateMoveItemAnimation, so the bound elements are placed
    // once more to go through PlaceAnimated with the updated state.
    ArrangeSub(0);
  }
}

void MTGContentPresenter::IntegrateCore() {
  Element::IntegrateCore();
  // Until this is set, OnPropertyUpdated captures no position on a change of the column count.
  integrated_ = true;
}

void MTGContentPresenter::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if ((id != kPropActualWidth && id != kPropActualHeight) || !Grid) return;
  double w = GetActualWidth(), h = GetActualHeight();
  // Width and height arrive as separate updates, so only the changed one has an old value; the
  // other is taken as it is now.
  double ow = id == kPropActualWidth ? prev_width_ : w, oh = id == kPropActualHeight ? prev_height_ : h;
  long now_cols = MtgColumns(Grid, MtgGeometry(Grid, this, w, h));
  long old_cols = MtgColumns(Grid, MtgGeometry(Grid, this, ow, oh));
  if (now_cols != old_cols && integrated_) {
    // The capture is taken under the old size.
    size_override_ = true, override_w_ = ow, override_h_ = oh;
    // A different column count moves items to other rows. The captured item lets the next
    // ArrangeCore scroll it back to the same place.
    CapturePosition(nullptr);
    size_override_ = false;
  }
  if (w != ow || h != oh) SaveMoveItemAmtData();
  tops_.clear();
  Grid->UpdateScrollBarRange();
  Grid->UpdateScrollBarViewSize();
  Grid->UpdateScrollPosition();
  // The stored size is updated last, because everything above compares against the old one.
  if (id == kPropActualWidth) prev_width_ = w;
  else prev_height_ = h;
}

// ---- Scrolling ----

double MTGContentPresenter::GetOverScrollValue() {
  if (!Grid) return 0;
  // The overscroll limit follows the item size, held between the grid's minimum and maximum; the
  // maximum wins if the two cross.
  return std::min(Grid->GetMaxOverScrollValue(),
                  std::max(Grid->GetMinOverScrollValue(), Grid->GetItemMainSize() * Grid->GetOverScrollScale()));
}

void MTGContentPresenter::AnimationScrollBy(double d) {
  if (!Grid) return;
  if (Grid->GetDisplayMode() == 1) {
    _3DWallScrollBy(d);
    return;
  }
  // Longer distances take longer, up to 0.6 seconds. Speed 2|d|/T with deceleration 2|d|/T² comes
  // to rest exactly at T after |d|: for d = 300, T = 0.5, the speed is 1200 and the acceleration
  // -2400, which gives 600 - 300 = 300.
  double T = std::min(0.2 + std::fabs(d) / 1000, 0.6);
  ScrollDuration = T;
  ScrollAccel = -2 * std::fabs(d) / (T * T);
  ScrollVelocity = (d < 0 ? -1 : 1) * 2 * std::fabs(d) / T;
  ScrollStartPos = Grid->GetScrollPosition();
  ScrollStartTime = MtgNow();
  // Removing a running timer first also sets BarFollowsAnimation back to true;
  // SetScrollAnimationTimer alone would return at once and leave it as it was.
  RemoveScrollAnimationTimer();
  SetScrollAnimationTimer();
}

// Deals with a motion under way: run_now brings the position up to this moment and lets the motion
// go on, otherwise it stops where it is. Does nothing when no motion runs.
void MTGContentPresenter::PrepareAnimationScroll(bool run_now) {
  if (!scroll_timer_) return;
  if (run_now)
    ScrollTick(MtgNow());
  else
    RemoveScrollAnimationTimer();
}

void MTGContentPresenter::SetScrollAnimationTimer() {
  if (scroll_timer_) return;
  if (Application *app = GetAppSingleton()) {
    AppDelegate d{this, QuiHandler(&MTGContentPresenter::ScrollAnimationTimer)};
    app->AddTimer(&d);
  }
  // Set even without an application object, so that ScrollTick still works when it is called
  // directly, as PrepareAnimationScroll and ReboundAnimation do.
  scroll_timer_ = true;
}

void MTGContentPresenter::RemoveScrollAnimationTimer() {
  if (!scroll_timer_) return;
  if (Application *app = GetAppSingleton()) {
    // The delegate is built from the same object and handler as the one added, so that the
    // application can match it.
    AppDelegate d{this, QuiHandler(&MTGContentPresenter::ScrollAnimationTimer)};
    app->RemoveTimer(&d);
  }
  scroll_timer_ = false;
  BarFollowsAnimation = true;
  if (Grid) Grid->UpdateScrollBarPosition();
}

void MTGContentPresenter::ScrollAnimationTimer(Object *, EventArgs *args) {
  auto *timer = static_cast<TimerEventArgs *>(args);
  // Stamps are turned into seconds, since ScrollTick subtracts a start time taken from MtgNow.
  // Without a frequency the stamp is used as seconds already.
  ScrollTick(timer->GetFrequency() > 0 ? timer->GetTimeStamp() / timer->GetFrequency() : timer->GetTimeStamp());
}

void MTGContentPresenter::ScrollTick(double now) {
  if (!Grid || !scroll_timer_) return;
  if (Grid->GetDisplayMode() == 1) {
    _3DWallScrollTick(now);
    return;
  }
  // A start time of 0 means not started yet: the first tick sets the start and moves nothing.
  if (ScrollStartTime == 0) {
    ScrollStartTime = now;
    return;
  }
  double t = std::min(now - ScrollStartTime, ScrollDuration);
  if (t >= ScrollDuration - 1e-9) t = ScrollDuration;
  Grid->_ScrollTo(std::trunc(MtgTravel(ScrollStartPos, ScrollVelocity, ScrollAccel, t)), false, true);
  if (t >= ScrollDuration - 1e-9) {  // a stamp a rounding step short still ends the motion
    // The finished motion is removed before ReboundAnimation may start another. A rebound ends at
    // the bound it aims for, so the check after it finds nothing more to do.
    RemoveScrollAnimationTimer();
    ReboundAnimation();
  }
}

bool MTGContentPresenter::ReboundAnimation() {
  if (!Grid) return false;
  double p = Grid->GetScrollPosition(), max = GetMaxScrollValue();
  if (p >= 0 && p <= max) return false;
  // e is how far the position lies outside the range. At p = -100, T is 0.4, the speed 500 and the
  // acceleration -1250, so the motion covers 200 - 100 = 100 and ends at 0. The result tells
  // whether a rebound was started.
  double e = p < 0 ? -p : p - max;
  double T = std::min(e / 1000 + 0.3, 0.5);
  ScrollDuration = T;
  ScrollAccel = -2 * e / (T * T);
  ScrollVelocity = (p < 0 ? 1 : -1) * 2 * e / T;
  ScrollStartPos = p;
  RemoveScrollAnimationTimer();
  ScrollStartTime = MtgNow();
  SetScrollAnimationTimer();
  ScrollTick(ScrollStartTime);
  return true;
}

void MTGContentPresenter::CalcOverScrollAmt() {
  if (!Grid) return;
  // A fling without speed is no fling.
  if (ScrollVelocity == 0) {
    ScrollDuration = 0;
    return;
  }
  // Shortens a fling that would end beyond the overscroll limit. D is the signed distance from the
  // start to that limit; a fling that ends within the limits keeps its duration.
  double O = GetOverScrollValue(), max = GetMaxScrollValue();
  double v = ScrollVelocity, a = ScrollAccel, T = ScrollDuration, p0 = ScrollStartPos;
  double end = MtgTravel(p0, v, a, T);
  double D;
  if (end > max + O)
    D = max + O - p0;
  else if (end < -O)
    D = -O - p0;
  else
    return;
  // The limit lies behind the direction of travel, so the start is already past it and no motion
  // is allowed.
  if ((D < 0) != (v < 0) && D != 0) {
    ScrollDuration = 0;
    return;
  }
  double q = v * v + 2 * a * std::fabs(D);
  // Solves |v| * T + a * T² / 2 = |D| for the earlier of the two times. With v = 1000, a = -1000
  // and D = 420, q is 160000 and T = (400 - 1000) / -1000 = 0.6. Speed and acceleration stay as
  // they are, so the motion is cut off at the limit rather than slowed down.
  ScrollDuration = q < 0 || a == 0 ? 0 : (std::sqrt(q) - std::fabs(v)) / a;
}

void MTGContentPresenter::CalcRoundAmt() {
  if (!Grid) return;
  double v = ScrollVelocity, a = ScrollAccel, T = ScrollDuration, p0 = ScrollStartPos;
  if (v == 0) {  // no fling: nothing to round
    ScrollDuration = 0;
    return;
  }
  double s = std::fabs(v) * T + a * T * T / 2;
  double end = p0 + (v < 0 ? -s : s);
  // Motions that end outside the range are left alone, as there is no row to line up with there.
  if (s == 0 || end < 0 || end > GetMaxScrollValue()) return;
  MultiTemplateGridIndex A, B, unused, target;
  // A is read at the current scroll position, so ScrollStartPos has to equal it on entry. The grid
  // is then moved to the planned end for a moment to read B, the first row that would be visible
  // there.
  CalcVisibleWithStickTitle(&A, &unused);
  Grid->SetScrollPosition(end, false, false, false);
  CalcVisibleWithStickTitle(&B, &unused);
  if (v > 0) {
    // A fling that reaches another row stops at that row. One too short to leave its row goes on
    // to the neighbour in its direction, so it doesn't turn back.
    if (CompareMultiTemplateIndex(A, B) < 0) target = B;
    else NextRowIndex(B, &target);
  } else {
    if (CompareMultiTemplateIndex(A, B) > 0) target = B;
    else PrevRowIndex(B, &target);
  }
  ScrollItemToTop(target, false);
  double moved = std::fabs(Grid->GetScrollPosition() - p0);
  // Keeps the starting speed and refits the rest to the new distance: 250 units at speed 1000 take
  // 0.5 seconds with an acceleration of -2000, ending at rest.
  ScrollDuration = 2 * moved / std::fabs(v);
  ScrollAccel = ScrollDuration == 0 ? 0 : -std::fabs(v) / ScrollDuration;
  // The moves above only served to measure the distance, so the start position is put back before
  // the motion runs.
  Grid->SetScrollPosition(p0, false, false, false);
}

DPOINT MTGContentPresenter::CaptureReference(const DPOINT *point) {
  if (point) return *point;
  DRect m = Grid ? Grid->GetContentMargin() : DRect{0, 0, 0, 0};
  double w = ViewWidth(), h = ViewHeight();
  // Without a given point the centre of the content area is used, in the same space as the
  // rectangles from CalcItemRect. It follows ViewWidth and ViewHeight, so a size override applies
  // here too.
  return DPOINT{GetActualX() + m.left + (w - m.left - m.right) / 2, GetActualY() + m.top + (h - m.top - m.bottom) / 2};
}

bool MTGContentPresenter::CapturePosition(const DPOINT *point) {
  // The first capture holds until CloseCapturePosition, so several size changes before one layout
  // keep the item found at the start.
  if (CaptureActive || !Grid) return false;
  // A view without extent shows nothing to keep in place: what it would keep is only where its
  // first layout puts the reference, and the list would open off its start.
  if (ViewWidth() <= 0 || ViewHeight() <= 0) return false;
  DPOINT ref = CaptureReference(point);
  MultiTemplateGridIndex first, last;
  CalcVisible(&first, &last);
  bool h = Grid->GetDirection() == 1;
  double best = -1;
  MultiTemplateGridIndex winner{-1, -1};
  double winner_main = 0;
  // Looks through the visible titles and items for the one whose centre is nearest to the
  // reference. Groups after the first start at their title, and a collapsed group offers only its
  // title.
  for (long g = std::max(first.group, 0L); first.group >= 0 && g <= last.group; ++g) {
    long from = g == first.group ? first.item : -1;
    long to = g == last.group ? last.item : Grid->GetGroupItemCount(g) - 1;
    if (!Grid->IsExpandGroup(g)) to = -1;
    for (long i = from; i <= to; ++i) {
      DRect r;
      CalcItemRect({g, i}, &r);
      if (r.right < r.left) continue;
      double cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
      double d = std::hypot(cx - ref.x, cy - ref.y);
      // The strict comparison lets the earlier index win when two are equally near.
      if (best < 0 || d < best) best = d, winner = {g, i}, winner_main = h ? cx : cy;
    }
  }
  if (winner.group < 0) return false;
  CaptureIndex = winner;
  // Only the distance along the scroll axis is kept, because that is all scrolling can restore. A
  // reference at 300 and a centre at 280 give 20.
  CaptureOffset = (h ? ref.x : ref.y) - winner_main;
  CaptureActive = true;
  return true;
}

void MTGContentPresenter::ScrollToCapturePosition(const DPOINT *point) {
  if (!CaptureActive || !Grid) return;
  DPOINT ref = CaptureReference(point);
  DRect r;
  CalcItemRect(CaptureIndex, &r);
  bool h = Grid->GetDirection() == 1;
  double centre = h ? (r.left + r.right) / 2 : (r.top + r.bottom) / 2;
  // Brings the item's centre back to its old distance from the reference. If the centre is now at
  // 400 with an offset of 20 and a reference of 300, the grid scrolls by 120 and the centre lands
  // at 280.
  Grid->ScrollBy(centre + CaptureOffset - (h ? ref.x : ref.y), false);
}

void MTGContentPresenter::CloseCapturePosition() {
  CaptureActive = false;
  CaptureIndex = {-1, -1};
  CaptureOffset = 0;
}

void MTGContentPresenter::ScrollItemToTop(MultiTemplateGridIndex index, bool animate) {
  if (!Grid) return;
  DRect r;
  CalcItemRect(index, &r);
  if (r.right < r.left) return;  // no such item: no move
  bool h = Grid->GetDirection() == 1;
  double ref = h ? GetActualX() : GetActualY();
  // With pinned titles an item has to stop below the title bar, while a title itself goes to the
  // very top.
  if (Grid->GetTitleStick() && index.item != -1) ref += Grid->GetTitleBarSize();
  Grid->ScrollBy((h ? r.left : r.top) - ref, animate);
}

void MTGContentPresenter::ScrollItemToVisible(MultiTemplateGridIndex index, bool animate) {
  if (!Grid) return;
  DRect r;
  CalcItemRect(index, &r);
  if (r.right < r.left) return;
  bool h = Grid->GetDirection() == 1;
  double start = h ? GetActualX() : GetActualY();
  double end = start + (h ? GetActualWidth() : GetActualHeight());
  if (index.item != -1 && Grid->GetTitleStick()) start += Grid->GetTitleBarSize();
  double s = h ? r.left : r.top, e = h ? r.right : r.bottom;
  // Moves by the least amount and not at all if the item is in view. In a view from 0 to 400, an
  // item from 380 to 450 scrolls by 50. The end is tested first, so an item that sticks out on
  // both sides is lined up with its end.
  if (e > end)
    Grid->ScrollBy(e - end, animate);
  else if (s < start)
    Grid->ScrollBy(s - start, animate);
}

void MTGContentPresenter::PageScroll(bool forward, bool animate) {
  if (!Grid) return;
  MultiTemplateGridIndex first, last;
  CalcVisibleWithStickTitle(&first, &last);
  if (forward) {
    // The last visible item, which may be cut off, becomes the first of the next page, so nothing
    // is skipped.
    ScrollItemToTop(last, animate);
    return;
  }
  // Paging back is found by trial: the first visible item is put at the far end of the view, and
  // the row then at the start is lined up with the top. These moves aren't animated, because each
  // next step reads the position the last one left.
  double p0 = Grid->GetScrollPosition();
  DRect r;
  CalcItemRect(first, &r);
  if (r.right >= r.left) {
    bool h = Grid->GetDirection() == 1;
    double end = (h ? GetActualX() + GetActualWidth() : GetActualY() + GetActualHeight());
    Grid->ScrollBy((h ? r.right : r.bottom) - end, false);
  }
  CalcVisibleWithStickTitle(&first, &last);
  ScrollItemToTop(first, false);
  double p1 = Grid->GetScrollPosition();
  // The start is restored so that the real move, animated or not, runs from where the user was to
  // the position found.
  Grid->SetScrollPosition(p0, false, false, false);
  Grid->ScrollTo(p1, animate);
}

}  // namespace PubQuindle
