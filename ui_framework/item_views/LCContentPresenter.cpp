// The list control's item area: elements only for the cells of the lines in view, pooled when
// their line leaves and re-bound to the cells that come in, placed from the column widths, the
// row height and both scroll positions; the fillers right of the last column; the line and
// column insertions and removals; points to lines and cells.
#include <algorithm>
#include <cmath>

#include "quindle/ListCtrl.h"
#include "quindle/SystemDragDrop.h"

namespace PubQuindle {

namespace {

// Rounds to four decimals; for a positive value 1.23456 becomes 12346.1, is cut to 12346 and gives
// 1.2346.
double Round4(double v) { return std::trunc(v * 10000.0 + 0.5) / 10000.0; }

// Ends the element and frees the node. A null parent skips the removal from the tree, which suits
// pooled nodes, since PoolCell has already taken their elements out.
void DestroyNode(Element *parent, ListCtrlItem *node) {
  if (!node) return;
  if (node->element) {
    if (parent) parent->RemoveChild(node->element);
    node->element->Destroy();
  }
  delete node;
}

// GetLine returns a reference, so a line out of range needs an empty vector that outlives the
// call.
const std::vector<ListCtrlItem *> kNoCells;

// The window rectangle of content columns `left` to `right` on `line`: rows of the item height,
// the first `realised` lines above it and the line itself grown by their emphasis when the list
// transforms items, less the scroll position.
DRect LineSpanRect(const LCContentPresenter *p, long line, double left, double right, long realised) {
  const ListCtrl *owner = p->Owner;
  double r = owner->GetItemHeight();
  double top = line * r, bottom = top + r;
  if (owner->GetSupportItemTransform()) {
    double shift = 0;
    for (long j = 0; j < line && j < realised; ++j) shift += p->LineEmphasis(j) * r;
    top += shift;
    bottom += shift + p->LineEmphasis(line) * r;
  }
  double x0 = owner->GetHScrollPosition(), y0 = owner->GetVScrollPosition();
  DPOINT a = p->TranslatePointToWindow(DPOINT{left - x0, top - y0});
  DPOINT b = p->TranslatePointToWindow(DPOINT{right - x0, bottom - y0});
  return DRect{a.x, a.y, b.x, b.y};
}

}  // namespace

LCContentPresenter::LCContentPresenter() { SetClipBound(1); }

LCContentPresenter::~LCContentPresenter() = default;

Object *LCContentPresenter::Copy() {
  auto *copy = new LCContentPresenter();
  copy->_Copy(this);
  return copy;
}

// The cells, fillers and pool are freed with a null parent and without WillDestroyUI calls from
// these loops. Owner is cleared without a release and last; the methods that test it then do
// nothing.
void LCContentPresenter::_Destroy() {
  Element::_Destroy();
  RemoveItemTransformTimer();
  RemoveVScrollAnimationTimer();
  for (auto &line : lines_)
    for (ListCtrlItem *node : line) DestroyNode(nullptr, node);
  lines_.clear();
  has_lines_ = false;
  for (ListCtrlItem *node : fillers_) DestroyNode(nullptr, node);
  fillers_.clear();
  for (ListCtrlItem *node : pool_) DestroyNode(nullptr, node);
  pool_.clear();
  ReleaseLineDrag();
  Owner = nullptr;
}

void LCContentPresenter::ReleaseLineDrag() {
  if (!line_drag_) return;
  line_drag_->EndDrag();
  QuiReleaseClear(line_drag_);
}

// ---- Counts and ranges ----

long LCContentPresenter::GetColCountNum() const { return Owner ? Owner->GetColCount() : 0; }

// The data array is a flat run of cells, line by line, so lines are cells divided by columns. The
// division drops an incomplete line: 11 cells in 4 columns are 2 lines.
long LCContentPresenter::GetRowCountNum() const {
  long n = GetColCountNum();
  if (n <= 0) return 0;
  long cells = Owner->PeekDataArray() ? Owner->GetCount() : 0;
  return std::max(0L, cells) / n;
}

long LCContentPresenter::GetPageCount() const { return GetLineCount(nullptr); }

// Counts the whole lines that fit: a height of 105 with items of 20 gives 5. A null size means the
// actual height, and -1 means there is no usable item height.
long LCContentPresenter::GetLineCount(const DSize *size) const {
  double r = Owner ? Owner->GetItemHeight() : 0;
  if (r <= 0) return -1;
  double h = size ? size->height : GetActualHeight();
  return static_cast<long>(std::trunc(h / r));
}

// Moves a point from scrolled content to the view by taking off both scroll positions;
// TranslatePointToData is its inverse. Neither accounts for line emphasis.
DPOINT LCContentPresenter::TranslatePointFromData(DPOINT p) const {
  if (!Owner) return p;
  return DPOINT{p.x - Owner->GetHScrollPosition(), p.y - Owner->GetVScrollPosition()};
}

DPOINT LCContentPresenter::TranslatePointToData(DPOINT p) const {
  if (!Owner) return p;
  return DPOINT{p.x + Owner->GetHScrollPosition(), p.y + Owner->GetVScrollPosition()};
}

double LCContentPresenter::GetMaxHScrollValue() const {
  if (!Owner || !Owner->GetHeadPanel() || GetColCountNum() <= 0) return 0;
  // Content narrower than the view would give a negative limit, so it is held at 0.
  return std::max(0.0, Owner->GetHeadPanel()->GetHeadWidth() - GetActualWidth());
}

// A line out of view has an empty cell vector, so null here means the line is unrealised or out of
// range.
ListCtrlItem *LCContentPresenter::FirstNode(long line) const {
  if (line < 0 || line >= static_cast<long>(lines_.size()) || lines_[static_cast<size_t>(line)].empty()) return nullptr;
  return lines_[static_cast<size_t>(line)].front();
}

// The first cell speaks for its whole line. An unrealised line has no node to ask and counts as 0,
// so emphasis affects heights only while a line has cells.
double LCContentPresenter::LineEmphasis(long line) const {
  ListCtrlItem *node = FirstNode(line);
  return node ? node->transform.value : 0;
}

double LCContentPresenter::GetMaxVScrollValue() const {
  if (!Owner || !Owner->PeekDataArray() || Owner->GetCount() <= 0) return 0;
  double r = Owner->GetItemHeight();
  double extra = 0;
  // Emphasised lines make the content taller. With 10 lines of 20, a view of 150 and one line at
  // 0.5, the limit is 200 - 150 + 10 = 60.
  for (long j = 0; j < static_cast<long>(lines_.size()); ++j) extra += LineEmphasis(j) * r;
  return std::max(0.0, GetRowCountNum() * r - GetActualHeight() + extra);
}

// Gives half-open ranges, [first, end), for lines and columns. Null outputs are skipped, and a
// null size means the actual size. Without an owner, a head panel or an item height, the four
// values stay -1, which UpdateSubTemplateItem clamps to an empty range.
void LCContentPresenter::_GetVisibleTemplate(const DSize *size, long *first_line, long *end_line, long *first_col,
                                             long *end_col) const {
  long fl = -1, el = -1, fc = -1, ec = -1;
  double r = Owner ? Owner->GetItemHeight() : 0;
  if (Owner && Owner->GetHeadPanel() && r > 0) {
    double w = size ? size->width : GetActualWidth();
    double h = size ? size->height : GetActualHeight();
    double y0 = Owner->GetVScrollPosition(), x0 = Owner->GetHScrollPosition();
    el = std::min(GetRowCountNum(), static_cast<long>(std::trunc((h + y0) / r + 1)));
    fl = static_cast<long>(std::trunc(y0 / r));
    const std::vector<double> &widths = Owner->GetColWidths();
    double e = Owner->GetEageWidth();
    long n = GetColCountNum();
    ListHeadPanel *head = Owner->GetHeadPanel();
    if (head->GetVisible()) {
      // Column pitches use up the horizontal scroll until it is spent; that column is the first in
      // view, and the part of it still showing is taken off the width. The following columns use
      // up the rest. With pitches of 100, a scroll of 150 and a width of 240, column 1 is first
      // and leaves 190, column 2 leaves 90, column 3 leaves -10 and the loop stops at column 4, so
      // the range is [1, 4).
      double rest = std::trunc(x0);
      bool found = false;
      for (ListCtrlItem *node : head->GetItems()) {
        // Head items alternate: even indexes are column heads and odd ones the grips between them.
        // Index 4 is therefore column 2, and the grip's width is already in the pitch as e.
        if (node->index % 2) continue;
        long k = node->index / 2;
        double pitch = k < static_cast<long>(widths.size()) ? std::trunc(widths[static_cast<size_t>(k)] + e) : 0;
        if (!found) {
          rest -= pitch;
          if (rest <= 0) {
            found = true;
            fc = ec = k;
            w -= -rest;
          }
        } else {
          if (w < 0) break;
          w -= pitch;
          ec = k;
        }
      }
      // Until here ec named the last column in view; the callers get the one after it.
      if (found) ++ec;
    } else {
      // With the head hidden, one pitch from the template width serves for the columns, and a
      // pitch of 0 is kept out of the divisions.
      double pitch = std::trunc(std::trunc(e) + Owner->GetItemTemplateWidth());
      if (pitch > 0) {
        double x = std::trunc(x0);
        fc = static_cast<long>(x / pitch);
        ec = static_cast<long>(std::trunc((x + w) / pitch - 1)) + 1;
      }
    }
    ec = std::min(ec, n + 1);
  }
  if (first_line) *first_line = fl;
  if (end_line) *end_line = el;
  if (first_col) *first_col = fc;
  if (end_col) *end_col = ec;
}

// ---- Realisation ----

void LCContentPresenter::UpdateSubInstance(DSize size) {
  long fl, el, fc, ec;
  // Works with the size being measured, as the actual size may still be that of the previous
  // layout.
  _GetVisibleTemplate(&size, &fl, &el, &fc, &ec);
  // The column range goes unused: a line in view gets cells for its whole width, including columns
  // scrolled out sideways.
  UpdateSubTemplateItem(fl, el);
  if (Owner) {
    // The ranges follow the realisation because the vertical limit includes the emphasis of the
    // realised lines.
    Owner->UpdateHScrollBarRange();
    Owner->UpdateVScrollBarRange();
  }
}

const std::vector<ListCtrlItem *> &LCContentPresenter::GetLine(long line) const {
  if (line < 0 || line >= static_cast<long>(lines_.size())) return kNoCells;
  return lines_[static_cast<size_t>(line)];
}

// Takes a cell out of use but keeps its element for another cell. The owner hears WillDestroyUI
// with the index the cell still has, so call this before renumbering. The node then belongs to the
// pool, and the caller must drop it from its line.
void LCContentPresenter::PoolCell(ListCtrlItem *node) {
  if (node->element) {
    Owner->WillDestroyUI(node->element, node->index);
    RemoveChild(node->element);
  }
  pool_.push_back(node);
}

// The element may be null, since a cell can be selected while its line is out of view. The
// arguments live on the stack, so they end with this call.
void LCContentPresenter::RaiseCell(uint32_t code, Element *element, long index) {
  TemplateItemEventArgs args(code, Owner, element, index);
  RouteEvent(&args);
}

void LCContentPresenter::RaiseFill(uint32_t code, ListCtrlItem *filler) {
  if (!filler) return;
  TemplateItemEventArgs args(code, Owner, filler->element, filler->index);
  RouteEvent(&args);
}

void LCContentPresenter::DestroyAllFillers() {
  for (ListCtrlItem *node : fillers_) DestroyNode(this, node);
  fillers_.clear();
}

// Brings the elements in step with the lines [first, end): fillers first, then the lines that
// left, then those that came in. Cells within a line stay in ascending index order, which the
// merge below and the column changes depend on.
void LCContentPresenter::UpdateSubTemplateItem(long first, long end) {
  if (!Owner) return;
  long lines = GetRowCountNum();
  long n = GetColCountNum();
  // The line table is sized once from the row count and then kept in step by the insert and remove
  // methods. It is sized again after DestroyCellsAndPool resets has_lines_.
  if (!has_lines_) {
    lines_.assign(static_cast<size_t>(lines), {});
    has_lines_ = true;
  }
  long count = static_cast<long>(lines_.size());
  // A range of -1 to -1 becomes 0 to -1, so no line is inside and the realised cells go to the
  // pool.
  first = std::max(0L, first);
  end = std::min(end, count);
  auto inside = [first, end](long l) { return l >= first && l < end; };
  if (fill_wanted_ && count > 0) {
    // Fillers are indexed by line; if their number differs from the lines, the old positions mean
    // nothing and they are made anew.
    if (fillers_.size() != static_cast<size_t>(count)) {
      DestroyAllFillers();
      fillers_.assign(static_cast<size_t>(count), nullptr);
    }
    for (long l = 0; l < count; ++l) {
      ListCtrlItem *&f = fillers_[static_cast<size_t>(l)];
      if (!inside(l)) {
        // Fillers are destroyed when their line leaves the view, not pooled as cells are.
        DestroyNode(this, f);
        f = nullptr;
      } else if (!f) {
        if (Element *e = Owner->InstantFillUI()) {
          InsertChild(-1, e);
          f = new ListCtrlItem{e, l, {}};
          RaiseFill(kEventLCFillItemLineChanged, f);
        }
      }
    }
  } else {
    DestroyAllFillers();
  }
  for (long l = 0; l < count; ++l) {
    if (inside(l)) continue;
    auto &cells = lines_[static_cast<size_t>(l)];
    for (ListCtrlItem *node : cells) PoolCell(node);
    cells.clear();
  }
  for (long l = first; l < end; ++l) {
    auto &cells = lines_[static_cast<size_t>(l)];
    size_t at = 0;
    for (long k = 0; k < n; ++k) {
      long i = l * n + k;
      // at walks the existing cells beside the expected indexes, so a cell already there is kept
      // as it is and only gaps are filled.
      if (at < cells.size() && cells[at]->index == i) {
        ++at;
        continue;
      }
      ListCtrlItem *node = nullptr;
      if (!pool_.empty()) {
        node = pool_.front();
        pool_.pop_front();
        node->index = i;
        // Needs the new index already in the node, since the index decides whether the cell is on
        // the focus line.
        InitItemTransformInfo(node);
        InsertChild(-1, node->element);
        // A reused element is announced like a new one, matching the WillDestroyUI it got when
        // pooled, and then customised for its new index.
        Owner->DidCreateUI(node->element, i);
        Owner->CustomizeUI(node->element, i);
      } else if (Element *e = Owner->InstantUI(i, k)) {
        InsertChild(-1, e);
        Owner->DidCreateUI(e, i);
        Owner->CustomizeUI(e, i);
        node = new ListCtrlItem{e, i, {}};
        InitItemTransformInfo(node);
      }
      // Inserting at the walk position keeps the cells sorted. If no element could be made, the
      // cell is left out, and the next pass finds the gap and tries again.
      if (node) cells.insert(cells.begin() + static_cast<long>(at++), node);
    }
    // Selection is stored by index and not in the elements, so the selected cells in view are
    // announced on each pass, also to elements just bound to them. A line's filler counts as
    // selected if at least one of its cells is.
    bool any = false;
    for (long k = 0; k < n; ++k) {
      long i = l * n + k;
      if (!Owner->IsSelectedItem(i)) continue;
      any = true;
      ListCtrlItem *node = FindTemplateItemByIndex(i);
      RaiseCell(kEventLCItemTemplateSelected, node ? node->element : nullptr, i);
    }
    if (l < static_cast<long>(fillers_.size()) && fillers_[static_cast<size_t>(l)])
      RaiseFill(any ? kEventLCFillItemSelected : kEventLCFillItemUnselected, fillers_[static_cast<size_t>(l)]);
  }
}

void LCContentPresenter::InitItemTransformInfo(ListCtrlItem *node) {
  node->transform = ITEM_TRANSFORM_INFO{};
  long n = GetColCountNum();
  if (!Owner || n <= 0 || Owner->GetFocusLineIndex() < 0 || node->index / n != Owner->GetFocusLineIndex()) return;
  node->transform.at_max = true;
  node->transform.value = Owner->GetItemTransMaxScale();
  Owner->NotifyItemTransformEnd(node->index / n);
}

// ---- Layout ----

DSize LCContentPresenter::MeasureCore(DSize available) {
  Element::MeasureCore(available);
  // Must be settled before UpdateSubInstance, which creates or destroys the fillers by it. Without
  // last-fill the flag keeps its value.
  if (Owner && Owner->GetLastFill()) fill_wanted_ = available.width > Owner->GetItemTotalWidth();
  if (Owner) UpdateSubInstance(available);
  // Takes the whole offered size whatever the content needs; what does not fit is reached by
  // scrolling.
  return available;
}

// A cell's rectangle includes the edge on its right. With widths 100 and 50 and an edge of 4,
// column 1 runs from 104 to 158 before scrolling. Without columns, or for a negative index, the
// rectangle stays empty.
void LCContentPresenter::CalcTemplateRect(long index, DRect *out) const {
  *out = DRect{0, 0, 0, 0};
  long n = GetColCountNum();
  if (n <= 0 || index < 0) return;
  long line = index / n, k = index % n;
  const std::vector<double> &w = Owner->GetColWidths();
  double e = Owner->GetEageWidth(), left = 0;
  for (long j = 0; j < k && j < static_cast<long>(w.size()); ++j) left += w[static_cast<size_t>(j)] + e;
  double right = left + (k < static_cast<long>(w.size()) ? w[static_cast<size_t>(k)] : 0) + e;
  *out = LineSpanRect(this, line, left, right, static_cast<long>(lines_.size()));
}

void LCContentPresenter::CalcFillItemRect(long line, DRect *out, const DRect &arrange) const {
  *out = DRect{0, 0, 0, 0};
  long n = GetColCountNum();
  if (n <= 0) return;
  const std::vector<double> &w = Owner->GetColWidths();
  double e = Owner->GetEageWidth(), left = 0;
  for (double v : w) left += v + e;
  // The filler starts where the columns end and reaches the presenter's right edge, but never ends
  // left of its start. With columns ending at 158, an arranged right of 410 and an actual x of 10,
  // it runs from 158 to 400.
  double right = std::max(left, arrange.right - GetActualX());
  *out = LineSpanRect(this, line, left, right, static_cast<long>(lines_.size()));
}

void LCContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  if (!Owner) return;
  // Built from the actual values after the base arrange, not from final_rect, so the fillers end
  // at the edge the presenter really got.
  DRect own{GetActualX(), GetActualY(), GetActualX() + GetActualWidth(), GetActualY() + GetActualHeight()};
  ArrangeSubTemplateItem(own);
  // Asks for the integrate step, where a pending focus line is applied.
  SetDirtyIntegrate();
}

void LCContentPresenter::ArrangeSubTemplateItem(const DRect &rect) {
  long first, end;
  GetVisibleTemplate(&first, &end, nullptr, nullptr);
  // The edges are rounded first and the size is taken from the rounded edges, so the rectangle and
  // the available size given to an element agree.
  auto place = [](Element *e, DRect r) {
    r = DRect{Round4(r.left), Round4(r.top), Round4(r.right), Round4(r.bottom)};
    DSize size{Round4(r.right - r.left), Round4(r.bottom - r.top)};
    e->SetFinalRect(&r);
    e->SetAvailableSize(&size);
  };
  // The visible range can be -1 or run past the line table if the two have not been brought in
  // step, hence both bounds.
  for (long l = std::max(0L, first); l < end && l < static_cast<long>(lines_.size()); ++l) {
    for (ListCtrlItem *node : lines_[static_cast<size_t>(l)]) {
      if (!node->element) continue;
      DRect r;
      CalcTemplateRect(node->index, &r);
      place(node->element, r);
    }
    if (fill_wanted_ && l < static_cast<long>(fillers_.size()) && fillers_[static_cast<size_t>(l)]) {
      DRect r;
      CalcFillItemRect(l, &r, rect);
      place(fillers_[static_cast<size_t>(l)]->element, r);
    }
  }
}

// Applies a focus change that had to wait for layout. The two locals are read only if
// TakePendingFocus returns true and so has filled them.
void LCContentPresenter::IntegrateCore() {
  Element::IntegrateCore();
  long line;
  signed char exclusive;
  if (Owner && Owner->TakePendingFocus(&line, &exclusive)) Owner->SetFocusLineIndex(line, exclusive);
}

// A new size moves the scroll limits, so the range and view size are brought up to date before the
// position that depends on them.
void LCContentPresenter::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (!Owner) return;
  if (id == kPropActualHeight) {
    Owner->UpdateVScrollBarRange();
    Owner->UpdateVScrollBarViewSize();
    Owner->UpdateVScrollPos();
  } else if (id == kPropActualWidth) {
    Owner->UpdateHScrollBarRange();
    Owner->UpdateHScrollBarViewSize();
    Owner->UpdateHScrollPos();
  }
}

// ---- Look-ups ----

ListCtrlItem *LCContentPresenter::FindTemplateItemByIndex(long index) {
  long n = GetColCountNum();
  if (n <= 0 || index < 0) return nullptr;
  for (ListCtrlItem *node : GetLine(index / n))
    if (node->index == index) return node;
  return nullptr;
}

// Climbs from the given element through its parents, so a hit on something inside a cell finds the
// cell. The climb ends at the presenter or the root, with null.
ListCtrlItem *LCContentPresenter::FindTemplateItemByElement(Element *element) {
  for (Element *e = element; e && e != this; e = e->GetParentElement())
    for (auto &line : lines_)
      for (ListCtrlItem *node : line)
        if (node->element == e) return node;
  return nullptr;
}

ListCtrlItem *LCContentPresenter::FindFillItemByIndex(long line) {
  if (line < 0 || line >= static_cast<long>(fillers_.size())) return nullptr;
  return fillers_[static_cast<size_t>(line)];
}

ListCtrlItem *LCContentPresenter::FindFillItemByElement(Element *element) {
  for (Element *e = element; e && e != this; e = e->GetParentElement())
    for (ListCtrlItem *node : fillers_)
      if (node && node->element == e) return node;
  return nullptr;
}

void LCContentPresenter::ItemSelected(long index) {
  ListCtrlItem *node = FindTemplateItemByIndex(index);
  RaiseCell(kEventLCItemTemplateSelected, node ? node->element : nullptr, index);
}

void LCContentPresenter::ItemUnselected(long index) {
  ListCtrlItem *node = FindTemplateItemByIndex(index);
  RaiseCell(kEventLCItemTemplateUnselected, node ? node->element : nullptr, index);
}

// A cell without an element needs nothing now, as it is customised when it is realised.
void LCContentPresenter::ItemInvalidated(long index) {
  ListCtrlItem *node = FindTemplateItemByIndex(index);
  if (node && node->element && Owner) Owner->CustomizeUI(node->element, index);
}

// ---- Structure changes ----

void LCContentPresenter::LineInsertedAtIndex(long line) {
  if (!Owner) return;
  long n = GetColCountNum();
  // Before the table exists, the row count stands in for its size. Either is the count before the
  // insertion, so a line equal to it appends.
  long m = has_lines_ ? static_cast<long>(lines_.size()) : GetRowCountNum();
  if (n <= 0 || line < 0 || line > m) return;
  if (fill_wanted_ && !fillers_.empty()) {
    fillers_.insert(fillers_.begin() + line, nullptr);
    if (Element *e = Owner->InstantFillUI()) {
      InsertChild(-1, e);
      fillers_[static_cast<size_t>(line)] = new ListCtrlItem{e, line, {}};
      RaiseFill(kEventLCFillItemLineChanged, fillers_[static_cast<size_t>(line)]);
    }
    // Fillers below the new one move down a line. Their stored index must follow, and they are
    // told of their new line.
    for (long l = line + 1; l < static_cast<long>(fillers_.size()); ++l) {
      ListCtrlItem *f = fillers_[static_cast<size_t>(l)];
      if (!f) continue;
      f->index = l;
      RaiseFill(kEventLCFillItemLineChanged, f);
    }
  }
  if (has_lines_) {
    // The new line starts empty and gets its cells from a later UpdateSubTemplateItem, if it is in
    // view.
    lines_.insert(lines_.begin() + line, std::vector<ListCtrlItem *>{});
    for (auto &cells : lines_)
      for (ListCtrlItem *node : cells)
        if (node->index >= line * n) node->index += n;
  }
  // The count is raised before the scroll updates, which work from the number of lines.
  Owner->SetCellCount(Owner->GetCount() + n);
  Owner->UpdateVScrollBarRange();
  Owner->UpdateVScrollPos();
  Owner->UpdateIndex();
}

// Returns to the state before the first realisation, so the next update sizes the table from the
// current row count. Pooled nodes get no WillDestroyUI, because they had it when pooled.
void LCContentPresenter::DestroyCellsAndPool() {
  for (auto &cells : lines_)
    for (ListCtrlItem *node : cells) {
      if (node->element) Owner->WillDestroyUI(node->element, node->index);
      DestroyNode(this, node);
    }
  lines_.clear();
  has_lines_ = false;
  for (ListCtrlItem *node : pool_) DestroyNode(nullptr, node);
  pool_.clear();
}

void LCContentPresenter::LineRemovedAtIndex(long line) {
  if (!Owner) return;
  long n = GetColCountNum();
  if (n <= 0 || line < 0) return;
  if (fill_wanted_ && line < static_cast<long>(fillers_.size())) {
    DestroyNode(this, fillers_[static_cast<size_t>(line)]);
    fillers_.erase(fillers_.begin() + line);
    for (long l = line; l < static_cast<long>(fillers_.size()); ++l) {
      ListCtrlItem *f = fillers_[static_cast<size_t>(l)];
      if (!f) continue;
      f->index = l;
      RaiseFill(kEventLCFillItemLineChanged, f);
    }
  }
  if (has_lines_ && line < static_cast<long>(lines_.size())) {
    // Pooled before the renumbering, so WillDestroyUI reports the index the cell had.
    for (ListCtrlItem *node : lines_[static_cast<size_t>(line)]) PoolCell(node);
    lines_.erase(lines_.begin() + line);
    for (auto &cells : lines_)
      for (ListCtrlItem *node : cells)
        if (node->index >= (line + 1) * n) node->index -= n;
  }
  Owner->SetCellCount(std::max(0L, Owner->GetCount() - n));
  if (Owner->GetCount() == 0) DestroyCellsAndPool();
  // The focus must not pass to the line that moved up into the removed one's place.
  if (line == Owner->GetFocusLineIndex()) Owner->SetFocusLineIndex(-1, 0);
  Owner->UpdateVScrollBarRange();
  Owner->UpdateVScrollPos();
  Owner->UpdateIndex();
}

void LCContentPresenter::ColInsertedAtIndex(long column) {
  if (!Owner) return;
  DestroyAllFillers();
  // The total width has changed, so fillers wait until MeasureCore decides again whether there is
  // space to fill.
  fill_wanted_ = false;
  long n = GetColCountNum();  // already raised by the head panel
  long old_n = n - 1;
  // The count still matches the old columns: 12 cells in 3 columns are 4 lines, so a new column
  // makes 16 cells. With no earlier column there are no lines to extend.
  long lines = old_n > 0 ? Owner->GetCount() / old_n : 0;
  Owner->SetCellCount(Owner->GetCount() + lines);
  for (long l = 0; l < static_cast<long>(lines_.size()); ++l) {
    auto &cells = lines_[static_cast<size_t>(l)];
    // Lines without cells are out of view; they get theirs with the new numbering when realised.
    if (cells.empty()) continue;
    size_t at = cells.size();
    for (size_t j = 0; j < cells.size(); ++j) {
      long k = cells[j]->index - l * old_n;
      if (k >= column) {
        at = std::min(at, j);
        ++k;
      }
      cells[j]->index = l * n + k;
    }
    long i = l * n + column;
    ListCtrlItem *node = nullptr;
    if (!pool_.empty()) {
      node = pool_.front();
      pool_.pop_front();
      node->index = i;
      InitItemTransformInfo(node);
      InsertChild(-1, node->element);
    } else if (Element *e = Owner->InstantUI(i, -1)) {
      InsertChild(-1, e);
      node = new ListCtrlItem{e, i, {}};
      InitItemTransformInfo(node);
    }
    if (!node) continue;
    cells.insert(cells.begin() + static_cast<long>(at), node);
    // Called once the node is in its line, so a look-up by index from the callback finds it.
    Owner->DidCreateUI(node->element, i);
    Owner->CustomizeUI(node->element, i);
  }
  // The selection goes by flat cell index, and the new column shifts those indexes, so it is
  // cleared rather than left on other cells.
  Owner->UnSelectAllItem();
  Owner->UpdateHScrollBarRange();
  Owner->UpdateHScrollPos();
  Owner->UpdateIndex();
}

void LCContentPresenter::ColRemovedAtIndex(long column) {
  if (!Owner) return;
  DestroyAllFillers();
  fill_wanted_ = false;
  long n = GetColCountNum();  // already lowered by the head panel
  long old_n = n + 1;
  // The count is still that of the old columns: 16 cells in 4 columns are 4 lines, leaving 12
  // cells. old_n is at least 1 even when the last column goes.
  long lines = Owner->GetCount() / old_n;
  Owner->SetCellCount(std::max(0L, Owner->GetCount() - lines));
  for (long l = 0; l < static_cast<long>(lines_.size()); ++l) {
    auto &cells = lines_[static_cast<size_t>(l)];
    for (size_t j = 0; j < cells.size();) {
      long k = cells[j]->index - l * old_n;
      if (k == column) {
        PoolCell(cells[j]);
        cells.erase(cells.begin() + static_cast<long>(j));
        continue;
      }
      if (k > column) --k;
      cells[j]->index = l * n + k;
      ++j;
    }
  }
  if (Owner->GetCount() == 0) DestroyCellsAndPool();
  Owner->UpdateHScrollBarRange();
  Owner->UpdateHScrollPos();
  Owner->UpdateIndex();
}

// Nothing to undo if no line table was built yet. Otherwise the view returns to the top, and the
// cells, pool and fillers are destroyed, so no element of the old data is bound to the new. The
// layout notice at the end leads to cells being made again.
void LCContentPresenter::DataArrayChanged(long) {
  if (!Owner || !has_lines_) return;
  Owner->_VScrollTo(0, 1);
  Owner->UpdateVScrollBarRange();
  Owner->UpdateIndex();
  DestroyCellsAndPool();
  DestroyAllFillers();
  LInfoUpdated(kLInfoChildren, 1);
}

// ---- Points ----

long LCContentPresenter::GetRowIndexByPositionScale(double s) const {
  // s is a content position in units of the item height, so without emphasis its whole part is the
  // line.
  if (!Owner || !Owner->GetSupportItemTransform()) return static_cast<long>(std::trunc(s));
  if (s < 0) return static_cast<long>(std::trunc(s));
  long lines = GetRowCountNum();
  double end = 0;
  for (long j = 0; j < lines; ++j) {
    end += 1 + LineEmphasis(j);
    if (end > s) return j;
  }
  return s == end ? static_cast<long>(std::trunc(s)) : lines;
}

long LCContentPresenter::HitTestIndex(DPOINT p) const {
  long n = GetColCountNum();
  double r = Owner ? Owner->GetItemHeight() : 0;
  if (n <= 0 || r <= 0) return -1;
  ListHeadPanel *head = Owner->GetHeadPanel();
  // The point is measured from the top of the list, so a visible head's height comes off before
  // lines are counted.
  double hh = head && head->GetVisible() ? Owner->GetHeadHeight() : 0;
  long line = GetRowIndexByPositionScale((Owner->GetVScrollPosition() + p.y - hh) / r);
  // Heads and grips in column order, so the column agrees with the cell rectangles.
  const std::vector<double> &w = Owner->GetColWidths();
  double rest = Owner->GetHScrollPosition() + p.x;
  long column = 0;
  bool found = false;
  for (long c = 0; c < n && !found && head; ++c) {
    // A head and the grip after it use up the distance together, so a point on a grip belongs to
    // the column on its left.
    for (long idx : {2 * c, 2 * c + 1}) {
      ListCtrlItem *node = head->FindHeadTemplateItemByHeadIndex(idx);
      if (!node || !node->element) continue;
      double width = node->element->GetActualWidth();
      // A head not laid out yet has no actual width, so the stored column or edge width is used.
      if (width == 0) width = idx % 2 ? Owner->GetEageWidth() : (c < static_cast<long>(w.size()) ? w[static_cast<size_t>(c)] : 0);
      rest -= width;
      if (rest <= 0) {
        column = c;
        found = true;
        break;
      }
    }
  }
  long index = line * n + column;
  // A point outside the cells gives the cell count, one past the last index. -1 is kept for a list
  // without columns or item height.
  return index >= Owner->GetCount() || index < 0 ? Owner->GetCount() : index;
}

long LCContentPresenter::CalcRowIndexbyWndPoint(double x, double y) const {
  long n = GetColCountNum();
  double r = Owner ? Owner->GetItemHeight() : 0;
  if (!Owner || n <= 0 || r <= 0) return -1;
  // The window point is brought into layout space and then made relative to the list, not to the
  // presenter, so the head height has to come off below.
  DPOINT p = RenderToLayout(DPOINT{x, y});
  p.x -= Owner->GetActualX();
  p.y -= Owner->GetActualY();
  p.y += Owner->GetVScrollPosition();
  ListHeadPanel *head = Owner->GetHeadPanel();
  double R = std::trunc((head ? head->GetHeadWidth() : 0) - Owner->GetHScrollPosition());
  // A filler extends its line, so a point over it is moved left by the filler's width and then
  // passes the test below. With columns ending at 158 and a filler of 242, x = 300 becomes 58 and
  // hits, while 420 becomes 178 and gives -1.
  if (fill_wanted_ && !fillers_.empty() && fillers_[0] && p.x > R) p.x -= fillers_[0]->element->GetActualWidth();
  if (p.x > R) return -1;
  double hh = head && head->GetVisible() ? Owner->GetHeadHeight() : 0;
  return GetRowIndexByPositionScale((p.y - hh) / r);
}

bool LCContentPresenter::IsLastLineIndex(long line) const { return line == LastLine(); }

long LCContentPresenter::LastLine() const {
  long n = GetColCountNum();
  if (!Owner || n <= 0) return 0;
  return (Owner->PeekDataArray() ? Owner->GetCount() - 1 : -1) / n;
}

}  // namespace PubQuindle
