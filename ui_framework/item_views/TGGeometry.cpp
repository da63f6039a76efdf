// The template grid presenter's geometry: items per line and their placement across a line,
// pages, the cell of each item, the largest scroll position, the visible index and line ranges,
// and the hit tests of points and boxes. Nothing is cached: every answer is computed from the
// grid's settings and the presenter's size.
//
// Settings without room for a cell (a pitch of 0 or less, as when markup gives no template size)
// make an empty view whose line count is 1, so that no step divides by zero.
#include <algorithm>
#include <cmath>

#include "quindle/TemplateGrid.h"

namespace PubQuindle {

namespace {

// The terms along (the scroll axis) and across, from the grid and the presenter's size.
struct Axes {
  // `stretch` means a single item across that fills avail_across, so size_across is ignored for
  // it.
  bool vertical, page_mode, stretch;
  double w, h;  // presenter size
  DRect m;      // TemplateMargin
  // The pitch is the distance from the start of one line to the start of the next: the cell plus
  // the space after it.
  double size_along, space_along, pitch;
  double size_across, space_across;
  double avail_across;
  double view_along;     // presenter size along
  double margin_start;   // TemplateMargin top (vertical) or left
  double margins_along;  // both margins along
};

// Needs a non-null grid. Example: a vertical grid 400 wide with templates of 100 x 50, spaces of
// 10 across and 5 down and no margins gives size_along 50, pitch 55, size_across 100 and
// avail_across 400. A horizontal grid swaps the roles.
Axes AxesOf(const TGContentPresenter *p, const TemplateGrid *g) {
  Axes a{};
  a.vertical = g->GetDirection() == 1;
  a.page_mode = (g->GetStyle() & kTGPageMode) != 0;
  a.stretch = g->GetTemplateLayoutKind() == 1;
  a.w = p->GetActualWidth(), a.h = p->GetActualHeight();
  a.m = g->GetTemplateMargin();
  double tw = g->GetTemplateWidth(), th = g->GetTemplateHeight(), hs = g->GetTemplateHSpace(), vs = g->GetTemplateVSpace();
  a.size_along = a.vertical ? th : tw;
  a.space_along = a.vertical ? vs : hs;
  a.pitch = a.size_along + a.space_along;
  a.size_across = a.vertical ? tw : th;
  a.space_across = a.vertical ? hs : vs;
  a.avail_across = a.vertical ? a.w - a.m.left - a.m.right : a.h - a.m.top - a.m.bottom;
  a.view_along = a.vertical ? a.h : a.w;
  a.margin_start = a.vertical ? a.m.top : a.m.left;
  a.margins_along = a.vertical ? a.m.top + a.m.bottom : a.m.left + a.m.right;
  return a;
}

// Truncated quotient as a count; 0 for a divisor of 0 or less, bounded so the cast stays defined.
long TruncDiv(double num, double den) {
  // Written as a negation so that a NaN divisor also gives 0. Truncation goes towards zero: -30 /
  // 110 is 0, not -1, so a point slightly before the first cell still counts as in it.
  if (!(den > 0)) return 0;
  double q = std::trunc(num / den);
  return static_cast<long>(std::clamp(q, -1e15, 1e15));
}

// Start offset and gap of n items of `size` across `avail`, by the alignment.
void Place(uint32_t align, double avail, long n, double size, double spacing, double *offset, double *gap) {
  // Example: avail 350, three items of 100, spacing 10, hence 320 in use. Center starts at 15 and
  // Tail at 30. Average shares the free 50 over four gaps, so offset and gap are 12.5. FullAverage
  // shares it over the two inner gaps, 25 each, from offset 0. Negative results, when the items do
  // not fit, become 0.
  double off = 0, g = spacing, dn = static_cast<double>(n);
  switch (align) {
    case kTGAlignCenter: off = (avail - dn * (size + g) + g) / 2; break;
    case kTGAlignTail: off = avail - dn * (size + g) + g; break;
    case kTGAlignAverage:
      g = (avail - dn * size) / (dn + 1);
      off = g;
      break;
    case kTGAlignFullAverage:
      // A single item has no inner gap and would divide by zero, so it keeps offset 0 and the
      // given spacing.
      if (n >= 2) g = (avail - dn * size) / (dn - 1), off = 0;
      break;
    default: break;
  }
  *offset = std::max(0.0, off);
  *gap = std::max(0.0, g);
}

double Along(const Axes &a, DPOINT p) { return a.vertical ? p.y : p.x; }

// Remainder used by the box test's gap rule.
double Rem(double num, double den) { return den > 0 ? std::fmod(num, den) : 0; }

}  // namespace

long TGContentPresenter::DataCount() const {
  QuiArray *array = OwnerGrid ? OwnerGrid->PeekDataArray() : nullptr;
  return array ? std::max(0L, array->GetCount()) : 0;
}

// GetLineCount calls this, so it must not call GetLineCount itself. The tests are written as !(x >
// 0) so that NaN counts as empty too. A stretched layout needs no pitch across, and page mode also
// needs a positive page size.
bool TGContentPresenter::IsEmptyGeometry() const {
  if (!OwnerGrid) return true;
  Axes a = AxesOf(this, OwnerGrid);
  double across_pitch = a.size_across + a.space_across;
  if (!a.page_mode) return !(a.pitch > 0) || (!a.stretch && !(across_pitch > 0));
  double col_pitch = OwnerGrid->GetTemplateWidth() + OwnerGrid->GetTemplateHSpace();
  double row_pitch = OwnerGrid->GetTemplateHeight() + OwnerGrid->GetTemplateVSpace();
  return !(row_pitch > 0) || (!a.stretch && !(col_pitch > 0)) || !(GetPageSizeAlong() > 0);
}

double TGContentPresenter::GetWidthForTemplate() const {
  return OwnerGrid ? GetActualWidth() - OwnerGrid->GetTemplateMargin().left - OwnerGrid->GetTemplateMargin().right : 0;
}

double TGContentPresenter::GetHeightForTemplate() const {
  return OwnerGrid ? GetActualHeight() - OwnerGrid->GetTemplateMargin().top - OwnerGrid->GetTemplateMargin().bottom : 0;
}

double TGContentPresenter::GetXForTemplate() const {
  return GetActualX() + (OwnerGrid ? OwnerGrid->GetTemplateMargin().left : 0);
}

double TGContentPresenter::GetYForTemplate() const {
  return GetActualY() + (OwnerGrid ? OwnerGrid->GetTemplateMargin().top : 0);
}

long TGContentPresenter::GetLineCount() const {
  if (!OwnerGrid || IsEmptyGeometry()) return 1;
  Axes a = AxesOf(this, OwnerGrid);
  if (a.stretch) return 1;
  double s = a.space_across;
  // n items need n sizes and n - 1 spaces, so one space is added before dividing. Average also
  // wants a space at both ends, so one is subtracted. With 320 available, size 100 and space 10
  // the results are 330 / 110 = 3 and 310 / 110 = 2.
  double room = OwnerGrid->GetLayoutAlign() == kTGAlignAverage ? a.avail_across - s : a.avail_across + s;
  return std::max(1L, TruncDiv(room, a.size_across + s));
}

long TGContentPresenter::GetRowCount() const {
  if (!OwnerGrid) return 0;
  long count = DataCount(), n = GetLineCount();
  // Rounded up: 8 items at 3 per line make 7 / 3 + 1 = 3 lines. Without data there are no lines,
  // but the count across is still n.
  long lines = count > 0 ? (count - 1) / n + 1 : 0;
  return OwnerGrid->GetDirection() == 1 ? lines : n;
}

long TGContentPresenter::GetColCount() const {
  if (!OwnerGrid) return 0;
  long count = DataCount(), n = GetLineCount();
  long lines = count > 0 ? (count - 1) / n + 1 : 0;
  return OwnerGrid->GetDirection() == 1 ? n : lines;
}

// The three values describe the placement across the scroll axis, and any of the pointers may be
// null. A stretched item takes the full room at offset 0; otherwise Place decides by the
// alignment.
void TGContentPresenter::GetLineOffsetAndMarginAndWidth(double *offset, double *margin, double *size) const {
  double off = 0, gap = 0, sz = 0;
  if (OwnerGrid) {
    Axes a = AxesOf(this, OwnerGrid);
    gap = a.space_across, sz = a.size_across;
    if (a.stretch) sz = a.avail_across;
    else Place(OwnerGrid->GetLayoutAlign(), a.avail_across, GetLineCount(), a.size_across, a.space_across, &off, &gap);
  }
  if (offset) *offset = off;
  if (margin) *margin = gap;
  if (size) *size = sz;
}

// Same fitting rule as GetLineCount, but measured by width whatever the scroll direction is.
// GetPageRow does the same by height.
long TGContentPresenter::GetPageCol() const {
  if (!OwnerGrid || OwnerGrid->GetTemplateLayoutKind() == 1) return 1;
  double w = GetWidthForTemplate(), hs = OwnerGrid->GetTemplateHSpace();
  double room = OwnerGrid->GetLayoutAlign() == kTGAlignAverage ? w - hs : w + hs;
  return std::max(1L, TruncDiv(room, OwnerGrid->GetTemplateWidth() + hs));
}

long TGContentPresenter::GetPageRow() const {
  if (!OwnerGrid) return 1;
  double h = GetHeightForTemplate(), vs = OwnerGrid->GetTemplateVSpace();
  double room = OwnerGrid->GetLayoutAlign() == kTGAlignAverage ? h - vs : h + vs;
  return std::max(1L, TruncDiv(room, OwnerGrid->GetTemplateHeight() + vs));
}

void TGContentPresenter::GetPageOffsetAndMarginAndWidth(double *offset, double *margin, double *width) const {
  double off = 0, gap = 0, w = 0;
  if (OwnerGrid) {
    gap = OwnerGrid->GetTemplateHSpace(), w = OwnerGrid->GetTemplateWidth();
    // Only a stretched layout filled row by row takes the full width;
    // GetPageOffsetAndMarginAndHeight has the matching case for filling column by column.
    if (OwnerGrid->GetTemplateLayoutKind() == 1 && OwnerGrid->GetPageModeDirection() == 0) w = GetWidthForTemplate();
    else Place(OwnerGrid->GetLayoutAlign(), GetWidthForTemplate(), GetPageCol(), w, gap, &off, &gap);
  }
  if (offset) *offset = off;
  if (margin) *margin = gap;
  if (width) *width = w;
}

void TGContentPresenter::GetPageOffsetAndMarginAndHeight(double *offset, double *margin, double *height) const {
  double off = 0, gap = 0, h = 0;
  if (OwnerGrid) {
    gap = OwnerGrid->GetTemplateVSpace(), h = OwnerGrid->GetTemplateHeight();
    if (OwnerGrid->GetTemplateLayoutKind() == 1 && OwnerGrid->GetPageModeDirection() == 1) h = GetHeightForTemplate();
    else Place(OwnerGrid->GetLayoutAlign(), GetHeightForTemplate(), GetPageRow(), h, gap, &off, &gap);
  }
  if (offset) *offset = off;
  if (margin) *margin = gap;
  if (height) *height = h;
}

double TGContentPresenter::GetPageSizeAlong() const {
  if (!OwnerGrid) return 0;
  return OwnerGrid->GetDirection() == 1 ? OwnerGrid->GetPageHeight() : OwnerGrid->GetPageWidth();
}

long TGContentPresenter::GetItemCountOfPage() const {
  if (!OwnerGrid) return 0;
  Axes a = AxesOf(this, OwnerGrid);
  if (a.page_mode) return GetPageCol() * GetPageRow();
  // Lines that fit whole between the margins, at least one: a view of 600 with margins of 20,
  // space 5 and pitch 55 gives 585 / 55 = 10.
  long lines = std::max(1L, TruncDiv(a.view_along - a.margins_along + a.space_along, a.pitch));
  return GetLineCount() * lines;
}

long TGContentPresenter::GetPageCount() const {
  long count = DataCount(), per = GetItemCountOfPage();
  // The test on `per` keeps the division defined when there is no grid.
  return count < 1 || per < 1 ? 0 : (count - 1) / per + 1;
}

double TGContentPresenter::GetMaxScrollValue() const {
  long count = DataCount();
  if (!OwnerGrid || count < 1 || IsEmptyGeometry()) return 0;
  Axes a = AxesOf(this, OwnerGrid);
  // The last page is the furthest stop, so three pages of 800 allow a position up to 1600. The
  // count test above rules out a page count of 0 here.
  if (a.page_mode) return static_cast<double>(GetPageCount() - 1) * GetPageSizeAlong();
  long n = GetLineCount();
  double lines = static_cast<double>((count + n - 1) / n);
  // Content length less the room between the margins; the last line has no space after it.
  // Example: 20 items at 3 per line are 7 lines, and with pitch 110, space 10, view 500 and
  // margins 20 this is 770 - 10 - 480 = 280.
  double m = std::max(0.0, lines * a.pitch - a.space_along - (a.view_along - a.margins_along));
  // Rounded up to a whole line so that the end of the data stays reachable: 280 becomes 330 with a
  // pitch of 110. IsEmptyGeometry has already ruled out a pitch of 0.
  if (OwnerGrid->GetStyle() & kTGRoundItemPosition) m = std::ceil(m / a.pitch) * a.pitch;
  return m;
}

// Data coordinates start at the corner of the item area, before margins and scrolling; the result
// is local to the presenter. With position 200 and a top margin of 5, y = 220 becomes 25.
// TranslatePointToData is the exact reverse.
void TGContentPresenter::TranslatePointFromData(DPOINT &p) const {
  if (!OwnerGrid) return;
  if (OwnerGrid->GetDirection() == 1) p.y -= OwnerGrid->GetScrollPosition();
  else p.x -= OwnerGrid->GetScrollPosition();
  p.x += OwnerGrid->GetTemplateMargin().left;
  p.y += OwnerGrid->GetTemplateMargin().top;
}

void TGContentPresenter::TranslatePointToData(DPOINT &p) const {
  if (!OwnerGrid) return;
  p.x -= OwnerGrid->GetTemplateMargin().left;
  p.y -= OwnerGrid->GetTemplateMargin().top;
  if (OwnerGrid->GetDirection() == 1) p.y += OwnerGrid->GetScrollPosition();
  else p.x += OwnerGrid->GetScrollPosition();
}

// The cell is computed in data coordinates and returned in window coordinates. The index is not
// checked against the data.
void TGContentPresenter::CalcTemplateRect(long index, DRect &rect) const {
  rect = DRect{0, 0, 0, 0};
  if (!OwnerGrid) return;
  Axes a = AxesOf(this, OwnerGrid);
  double tw = OwnerGrid->GetTemplateWidth(), th = OwnerGrid->GetTemplateHeight();
  if (!a.page_mode) {
    long n = GetLineCount();
    double off, gap, size;
    GetLineOffsetAndMarginAndWidth(&off, &gap, &size);
    double across = (gap + size) * static_cast<double>(index % n) + off;
    double along = static_cast<double>(index / n) * a.pitch;
    if (a.vertical) rect = DRect{across, along, across + size, along + th};
    else rect = DRect{along, across, along + tw, across + size};
  } else {
    long per = std::max(1L, GetItemCountOfPage()), rows = GetPageRow(), cols = GetPageCol();
    long page = index / per, k = index % per, column, row;
    // With 2 rows and 3 columns, item 10 is number 4 on page 1. Filled column by column it is in
    // column 2, row 0; filled row by row it is in row 1, column 1. HitTestIndex has to use the
    // same order.
    if (OwnerGrid->GetPageModeDirection() == 1) column = k / rows, row = k % rows;
    else row = k / cols, column = k % cols;
    double ox, gx, w, oy, gy, h;
    GetPageOffsetAndMarginAndWidth(&ox, &gx, &w);
    GetPageOffsetAndMarginAndHeight(&oy, &gy, &h);
    double left = (gx + w) * static_cast<double>(column) + ox, top = (gy + h) * static_cast<double>(row) + oy;
    double shift = static_cast<double>(page) * GetPageSizeAlong();
    if (a.vertical) top += shift;
    else left += shift;
    rect = DRect{left, top, left + w, top + h};
  }
  DPOINT lt{rect.left, rect.top}, rb{rect.right, rect.bottom};
  TranslatePointFromData(lt);
  TranslatePointFromData(rb);
  lt = TranslatePointToWindow(lt);
  rb = TranslatePointToWindow(rb);
  rect = DRect{lt.x, lt.y, rb.x, rb.y};
}

void TGContentPresenter::GetVisibleTemplate(long *first, long *last) const {
  // The pair -1, -1 stands for nothing visible: no grid, no data, no room for a cell, or a view
  // wholly outside the data.
  long f = -1, l = -1, count = DataCount();
  if (OwnerGrid && count >= 1 && !IsEmptyGeometry()) {
    Axes a = AxesOf(this, OwnerGrid);
    double pos = OwnerGrid->GetScrollPosition();
    if (!a.page_mode) {
      long n = GetLineCount();
      double start = pos - a.margin_start + a.space_along;
      long first_line = TruncDiv(start, a.pitch);
      double end = start + a.view_along;
      long last_line = TruncDiv(end, a.pitch);
      if (a.space_along >= std::fmod(end, a.pitch)) --last_line;
      if (first_line * n <= count - 1 && (last_line + 1) * n - 1 >= 0) {
        // Clamping to 0 covers a view that starts before the data, and the cap covers a last line
        // that is not full.
        f = std::clamp(first_line * n, 0L, count - 1);
        l = std::min((last_line + 1) * n - 1, count - 1);
      }
    } else {
      double ps = GetPageSizeAlong();
      long per = GetItemCountOfPage(), cols = GetPageCol(), rows = GetPageRow();
      long first_page = TruncDiv(pos, ps);
      double end = pos + a.view_along;
      long last_page = TruncDiv(end, ps);
      // A view that ends exactly on a page border shows nothing of the next page: position 400,
      // view 400 and page size 400 give 800 / 400 = 2, corrected to 1.
      if (std::fmod(end, ps) == 0) --last_page;
      if (!a.vertical) {
        double off, gap, w;
        GetPageOffsetAndMarginAndWidth(&off, &gap, &w);
        // The gap before a column counts with that column at the near end but not at the far end,
        // hence off - gap here and off alone below.
        long first_col = TruncDiv(pos - static_cast<double>(first_page) * ps - (off - gap), gap + w);
        long last_col = TruncDiv(end - static_cast<double>(last_page) * ps - off, gap + w);
        f = first_col + first_page * per;
        // The range has to be one run of indices, so it goes from the top cell of the first column
        // to the bottom cell of the last. With 3 columns, 2 rows, first column 1 on page 0 and
        // last column 0 on page 1, it is 1..9.
        l = last_col + (rows - 1) * cols + last_page * per;
      } else {
        double off, gap, h;
        GetPageOffsetAndMarginAndHeight(&off, &gap, &h);
        long first_row = TruncDiv(pos - static_cast<double>(first_page) * ps - (off - gap), gap + h);
        long last_row = TruncDiv(end - static_cast<double>(last_page) * ps - off, gap + h);
        f = first_row * cols + first_page * per;
        l = last_page * per + (last_row + 1) * cols - 1;
      }
      f = std::clamp(f, 0L, count - 1);
      l = std::clamp(l, 0L, count - 1);
    }
  }
  if (first) *first = f;
  if (last) *last = l;
}

void TGContentPresenter::GetVisibleLineTemplate(long *first, long *last) const {
  long f = -1, l = -1, count = DataCount();
  if (OwnerGrid && count >= 1 && !IsEmptyGeometry()) {
    Axes a = AxesOf(this, OwnerGrid);
    const DRect &lm = OwnerGrid->GetLineTemplateMargin();
    // A line element reaches past its cells by its own margin, so it stays visible longer than its
    // items and needs this separate range.
    double near_margin = a.vertical ? lm.bottom : lm.right, far_margin = a.vertical ? lm.top : lm.left;
    double start = OwnerGrid->GetScrollPosition() - a.margin_start + a.space_along;
    double end = start + a.view_along;
    long fl = near_margin + a.pitch >= start ? 0 : TruncDiv(start - (near_margin + a.pitch), a.pitch) + 1;
    long n = GetLineCount(), last_line = (count - 1) / n;
    double edge = static_cast<double>(last_line) * a.pitch + a.space_along - far_margin;
    long ll = end < edge ? last_line - 1 - TruncDiv(edge - end, a.pitch) : last_line;
    if (fl <= ll) f = fl, l = ll;
  }
  if (first) *first = f;
  if (last) *last = l;
}

bool TGContentPresenter::IsLastLineIndex(long index) const {
  long count = DataCount(), n = GetLineCount();
  // The range test matters for negative indices too: -1 / n truncates to 0 and would match when
  // there is only one line.
  return count >= 1 && index >= 0 && index < count && index / n == (count - 1) / n;
}

long TGContentPresenter::HitTestLine(DPOINT p) const {
  if (!OwnerGrid || IsEmptyGeometry()) return -1;
  double tw = OwnerGrid->GetTemplateWidth(), th = OwnerGrid->GetTemplateHeight();
  double hs = OwnerGrid->GetTemplateHSpace(), vs = OwnerGrid->GetTemplateVSpace();
  if (OwnerGrid->GetDirection() == 1) return TruncDiv(p.y + vs / 2, th + vs);
  return TruncDiv(p.x + hs / 2, tw + hs);
}

// Takes a point in data coordinates. The gap before a cell counts as part of it, and a point past
// the end gives the last item. `offset` receives the signed distance along the scroll axis from
// the middle of that cell.
long TGContentPresenter::HitTestIndex(DPOINT p, double *offset) const {
  long count = DataCount();
  if (!OwnerGrid || count < 1 || IsEmptyGeometry()) {
    if (offset) *offset = 0;
    return -1;
  }
  Axes a = AxesOf(this, OwnerGrid);
  if (!a.page_mode) {
    long n = GetLineCount();
    double off, gap, size;
    GetLineOffsetAndMarginAndWidth(&off, &gap, &size);
    double along = Along(a, p), across = a.vertical ? p.x : p.y;
    long line = TruncDiv(along + a.space_along, a.pitch);
    long column = TruncDiv(across - off + gap, gap + size);
    long index = std::min(column + line * n, count - 1);
    // Uses the capped index, so past the last item the distance keeps growing. With cells of 100,
    // pitch 110 and 3 per line, y = 230 in column 1 hits item 7, whose middle is at 270, so the
    // offset is -40.
    if (offset) *offset = along - (a.size_along / 2 + static_cast<double>(index / n) * a.pitch);
    return index;
  }
  double ps = GetPageSizeAlong();
  long per = GetItemCountOfPage(), cols = GetPageCol(), rows = GetPageRow();
  long page = TruncDiv(Along(a, p), ps);
  // The page's shift is removed only along the scroll axis; the other coordinate is the same on
  // each page.
  double x = p.x - (a.vertical ? 0 : static_cast<double>(page) * ps);
  double y = p.y - (a.vertical ? static_cast<double>(page) * ps : 0);
  double ox, gx, w, oy, gy, h;
  GetPageOffsetAndMarginAndWidth(&ox, &gx, &w);
  GetPageOffsetAndMarginAndHeight(&oy, &gy, &h);
  long column = TruncDiv(x - ox + gx, gx + w), row = TruncDiv(y - oy + gy, gy + h);
  long in_page = OwnerGrid->GetPageModeDirection() == 1 ? column * rows + row : column + row * cols;
  long index = std::min(in_page + page * per, count - 1);
  if (offset) {
    DRect cell;
    CalcTemplateRect(index, cell);
    DPOINT wp = p;
    TranslatePointFromData(wp);
    wp = TranslatePointToWindow(wp);
    *offset = a.vertical ? wp.y - (cell.top + cell.bottom) / 2 : wp.x - (cell.left + cell.right) / 2;
  }
  return index;
}

long TGContentPresenter::HitTestPackageAnimationIndex(DPOINT window_point) const {
  long first, last;
  GetVisibleTemplate(&first, &last);
  // Testing i >= 0 skips the loop for the empty range -1..-1. Edges count as inside, and a point
  // in a gap gives -1, which lets the caller try an insert instead.
  for (long i = first; i >= 0 && i <= last; ++i) {
    DRect c;
    CalcTemplateRect(i, c);
    if (window_point.x >= c.left && window_point.x <= c.right && window_point.y >= c.top && window_point.y <= c.bottom)
      return i;
  }
  return -1;
}

// Answers with the index before which a drop would insert, from 0 up to the count for an append.
// `first` and `last` get the range of items belonging to that gap. Empty data gives 0 with the
// range -1..-1.
long TGContentPresenter::HitTestInsertAnimationIndex(DPOINT p, long *first, long *last) const {
  long count = DataCount(), f = -1, l = -1, result = 0;
  if (OwnerGrid && count >= 1 && !IsEmptyGeometry()) {
    Axes a = AxesOf(this, OwnerGrid);
    long n = GetLineCount();
    if (!a.page_mode && n > 1) {
      double off, gap, size;
      GetLineOffsetAndMarginAndWidth(&off, &gap, &size);
      double along = Along(a, p), across = a.vertical ? p.x : p.y;
      // The border is the middle of each cell: with size 100, gap 10 and offset 0, x = 170 is past
      // the middle of column 1 at 160, so the result is column 2. Column n means after the line's
      // last item.
      long column = std::min(TruncDiv(across - off + gap + size / 2, size + gap), n);
      long row = TruncDiv(along + a.space_along / 2, a.pitch);
      long lines = a.vertical ? GetRowCount() : GetColCount();
      // Inserting after the end of a line is inserting at the start of the next, so the range
      // moves there, if there is one. With n = 3, row 1 and column 3 the result is 6 and the range
      // starts at item 6.
      long shifted = std::min(row + (column == n ? 1 : 0), lines - 1);
      f = std::min(shifted * n, count - 1);
      l = std::min(shifted * n + n - 1, count - 1);
      result = std::min(row * n + column, count);
    } else if (!a.page_mode) {
      // With one item per line there is no neighbour across, so the range is all visible items.
      GetVisibleTemplate(&f, &l);
      result = std::min(TruncDiv(Along(a, p) + a.size_along / 2 + a.space_along, a.pitch), count);
    } else {
      double ps = GetPageSizeAlong();
      long per = GetItemCountOfPage(), cols = GetPageCol(), rows = GetPageRow();
      long page = TruncDiv(Along(a, p), ps), base = page * per;
      // Limits the row to those filled on this page: 8 items, 6 a page and 3 columns leave 1 / 3 +
      // 1 = 1 row on page 1, so the last row is 0.
      long last_row = std::min(rows, (count - 1 - base) / cols + 1) - 1;
      double x = p.x - (a.vertical ? 0 : static_cast<double>(page) * ps);
      double y = p.y - (a.vertical ? static_cast<double>(page) * ps : 0);
      double ox, gx, w, oy, gy, h;
      GetPageOffsetAndMarginAndWidth(&ox, &gx, &w);
      GetPageOffsetAndMarginAndHeight(&oy, &gy, &h);
      long row = std::min(TruncDiv(y - oy + gy / 2, gy + h), last_row);
      long column = std::min(TruncDiv(x - ox + gx + w / 2, w + gx), cols);
      long shifted = std::min(row + (column == cols ? 1 : 0), last_row);
      f = std::min(base + shifted * cols, count - 1);
      l = std::min(base + shifted * cols + cols - 1, count - 1);
      result = std::min(base + row * cols + column, count);
    }
  }
  if (first) *first = f;
  if (last) *last = l;
  return result;
}

// Turns a box in data coordinates into a range of columns and rows, not item indices. `line_count`
// is the number of cells in a line, and `lines_are_rows` tells whether a line is a row or a
// column. The range is not cut to the data, and stays at -1 when there is no room for a cell.
void TGContentPresenter::HitTestIndexByBox(const DRect &box, RECT &cells, long &line_count,
                                           signed char &lines_are_rows) const {
  cells = RECT{-1, -1, -1, -1};
  line_count = 1;
  lines_are_rows = 1;
  if (!OwnerGrid || IsEmptyGeometry()) return;
  Axes a = AxesOf(this, OwnerGrid);
  double tw = OwnerGrid->GetTemplateWidth(), th = OwnerGrid->GetTemplateHeight();
  double hs = OwnerGrid->GetTemplateHSpace(), vs = OwnerGrid->GetTemplateVSpace();
  // Cell of an edge: trunc((v + gap) / pitch); a far edge inside a gap counts the cell before it.
  auto near_cell = [](double v, double base, double gap, double pitch) { return TruncDiv(v - base + gap, pitch); };
  auto far_cell = [](double v, double base, double gap, double pitch) {
    long c = TruncDiv(v - base + gap, pitch);
    // With gap 10 and pitch 110, a far edge at 105 gives quotient 1 and remainder 5, so cell 0 is
    // the last. A near edge at 105 gives cell 1, so a box wholly inside a gap has its far cell
    // before its near cell and selects nothing.
    return Rem(v - base + gap, pitch) < gap ? c - 1 : c;
  };
  // RECT holds 32-bit values while the counts are long, so large results are limited instead of
  // wrapping.
  auto to32 = [](long v) { return static_cast<int32_t>(std::clamp(v, -2147483647L, 2147483647L)); };
  if (!a.page_mode) {
    line_count = GetLineCount();
    double off, gap, size;
    GetLineOffsetAndMarginAndWidth(&off, &gap, &size);
    if (a.vertical) {
      cells = RECT{to32(near_cell(box.left, off, gap, size + gap)), to32(near_cell(box.top, 0, vs, th + vs)),
                   to32(far_cell(box.right, off, gap, size + gap)), to32(far_cell(box.bottom, 0, vs, th + vs))};
      lines_are_rows = 1;
    } else {
      cells = RECT{to32(near_cell(box.left, 0, hs, tw + hs)), to32(near_cell(box.top, off, gap, size + gap)),
                   to32(far_cell(box.right, 0, hs, tw + hs)), to32(far_cell(box.bottom, off, gap, size + gap))};
      lines_are_rows = 0;
    }
    return;
  }
  double ps = GetPageSizeAlong();
  long cols = GetPageCol(), rows = GetPageRow();
  double ox, gx, w, oy, gy, h;
  GetPageOffsetAndMarginAndWidth(&ox, &gx, &w);
  GetPageOffsetAndMarginAndHeight(&oy, &gy, &h);
  if (!a.vertical) {
    long lp = TruncDiv(box.left, ps), rp = TruncDiv(box.right, ps);
    // Columns are numbered on across pages: with 3 columns a page, the first column of page 1 is
    // column 3. The vertical case below does the same with rows.
    cells.left = to32(lp * cols + TruncDiv(box.left - static_cast<double>(lp) * ps - (ox - gx), gx + w));
    cells.right = to32(rp * cols + TruncDiv(box.right - static_cast<double>(rp) * ps - ox, gx + w));
    cells.top = to32(TruncDiv(box.top - (oy - gy), gy + h));
    // A box that ends before the first row needs its own test, because truncation would turn the
    // small negative quotient into row 0.
    cells.bottom = box.bottom < oy ? -1 : to32(TruncDiv(box.bottom - oy, gy + h));
    line_count = rows;
    lines_are_rows = 0;
  } else {
    long tp = TruncDiv(box.top, ps), bp = TruncDiv(box.bottom, ps);
    cells.top = to32(tp * rows + TruncDiv(box.top - static_cast<double>(tp) * ps - (oy - gy), gy + h));
    cells.bottom = to32(bp * rows + TruncDiv(box.bottom - static_cast<double>(bp) * ps - oy, gy + h));
    cells.left = to32(TruncDiv(box.left - (ox - gx), gx + w));
    cells.right = box.right < ox ? -1 : to32(TruncDiv(box.right - ox, gx + w));
    line_count = cols;
    lines_are_rows = 1;
  }
}

}  // namespace PubQuindle
