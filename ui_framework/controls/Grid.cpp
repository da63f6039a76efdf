// The grid panel: columns and rows sized in pixels or by ratio weights of what the pixel ones
// leave, each child in the cell its "Grid.Column" and "Grid.Row" name; and the definitions.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/Panel.h"

namespace PubQuindle {

namespace {

// A definition with nothing set is a ratio line of weight 1, so plain lines share the space
// equally.
const double kOne = 1.0;
const uint32_t kRatio = kLengthRatio;
const PropTableRow s_DDPMPI_ColumnDefinition[] = {
    {"Width", 0x670001, VT_Double, &kOne, 0},
    {"WidthType", 0x670002, VT_Dword, &kRatio, 0},
};
const PropTableRow s_DDPMPI_RowDefinition[] = {
    {"Height", 0x680001, VT_Double, &kOne, 0},
    {"HeightType", 0x680002, VT_Dword, &kRatio, 0},
};

// Sizes and positions of one axis: Pixel lines keep their length, ratio lines of weight w > 0
// share what is left (the last takes exactly the rest), others get 0. What is left never goes
// below 0, so pixel lines wider than the grid leave ratio lines empty, not negative.
void SizeLines(const std::vector<GridLineDefinition *> &lines, double start, double extent, std::vector<double> &pos,
               std::vector<double> &size) {
  size_t n = lines.size();
  pos.assign(n, 0);
  size.assign(n, 0);
  // The first pass takes the pixel lengths off the extent and adds up the weights; ratio lines can
  // only be sized once both totals are known.
  double left = extent, weights = 0;
  for (size_t i = 0; i < n; ++i) {
    double w = lines[i]->GetLength();
    if (lines[i]->GetLengthType() == kLengthPixel) {
      size[i] = w;
      left -= w;
    } else if (w > 0) {
      weights += w;
    }
  }
  left = std::max(0.0, left);
  double cursor = start;
  for (size_t i = 0; i < n; ++i) {
    double w = lines[i]->GetLength();
    if (lines[i]->GetLengthType() != kLengthPixel) {
      // Each share comes from what is still left and the weights still to come. An extent of 300
      // with a 60 pixel line and weights 1, 2, 1 leaves 240: 240 / 4 = 60, then 2 * 180 / 3 = 120,
      // then 60. A positive w is itself part of weights, so the divisor is not 0.
      size[i] = w > 0 ? w * left / weights : 0;
      if (w > 0) {
        left -= size[i];
        weights -= w;
      }
    }
    // Positions include start, so they are in the same coordinates as the grid's own rectangle.
    pos[i] = cursor;
    cursor += size[i];
  }
}

// The cell of `index` along one axis; past the count lands in the last; no lines: the whole.
void Cell(const std::vector<double> &pos, const std::vector<double> &size, uint32_t index, double start, double extent,
          double &lo, double &hi) {
  if (pos.empty()) {
    lo = start, hi = start + extent;
    return;
  }
  size_t i = std::min<size_t>(index, pos.size() - 1);
  lo = pos[i], hi = pos[i] + size[i];
}

}  // namespace

void InsertColumnDefinitionDefProp() { InsertDefPropTable(s_DDPMPI_ColumnDefinition, static_cast<int>(std::size(s_DDPMPI_ColumnDefinition))); }
void InsertRowDefinitionDefProp() { InsertDefPropTable(s_DDPMPI_RowDefinition, static_cast<int>(std::size(s_DDPMPI_RowDefinition))); }

// The two name members let one class serve both columns and rows. The match is case sensitive, and
// a null name gives 0.
uint32_t GridLineDefinition::Property2Index(const char *name) {
  if (!name) return 0;
  if (std::strcmp(name, length_name_) == 0) return LengthId();
  if (std::strcmp(name, type_name_) == 0) return TypeId();
  return DependencyObject::Property2Index(name);
}

signed char GridLineDefinition::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (const char *t = panels::Attribute(parser, length_name_)) SetLength(Convert::ToDouble(t));
  // Any word other than "Pixel", in any case, selects ratio; a missing attribute leaves the type
  // unchanged.
  if (const char *t = panels::Attribute(parser, type_name_))
    SetLengthType(stricmp(t, "Pixel") == 0 ? kLengthPixel : kLengthRatio);
  return 1;
}

double GridLineDefinition::GetLength() {
  double v = 1;
  return GetValue(LengthId(), VT_Double, &v) ? v : 1.0;
}

void GridLineDefinition::SetLength(double v) { UpdateValue(LengthId(), VT_Double, &v); }

uint32_t GridLineDefinition::GetLengthType() {
  uint32_t v = kLengthRatio;
  // Any stored value other than pixel reads as ratio, so SizeLines has just two kinds of line to
  // handle.
  return GetValue(TypeId(), VT_Dword, &v) && v == kLengthPixel ? kLengthPixel : kLengthRatio;
}

void GridLineDefinition::SetLengthType(uint32_t v) { UpdateValue(TypeId(), VT_Dword, &v); }

Object *ColumnDefinition::Copy() {
  auto *copy = new ColumnDefinition();
  copy->_Copy(this);
  return copy;
}

Object *RowDefinition::Copy() {
  auto *copy = new RowDefinition();
  copy->_Copy(this);
  return copy;
}

Object *Grid::Copy() {
  auto *copy = new Grid();
  copy->_Copy(this);
  return copy;
}

void Grid::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<Grid *>(source);
  if (!from) return;
  // Definitions are copied one by one rather than shared, because each has a single parent grid.
  for (signed char columns : {1, 0}) {
    for (GridLineDefinition *d : from->List(columns)) {
      auto *copy = static_cast<GridLineDefinition *>(d->Copy());
      Insert(columns, List(columns).size(), copy);
      // Insert took a reference for the list, so the one that came with the new copy is given up.
      copy->Release();
    }
  }
}

void Grid::_Destroy() {
  for (auto *list : {&columns_, &rows_}) {
    // The list is emptied before any definition is destroyed, so code reached from Destroy finds
    // no dying entries in the grid.
    auto items = std::move(*list);
    list->clear();
    for (GridLineDefinition *d : items) {
      d->RetainSetParent(nullptr);
      d->Destroy();
    }
  }
  Element::_Destroy();
}

// Takes a reference for the list and makes the grid the parent; a position past the end appends.
// It does not mark the layout dirty, so callers changing a live grid follow it with Changed.
void Grid::Insert(signed char columns, size_t at, GridLineDefinition *definition) {
  auto &list = List(columns);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), QuiRetain(definition));
  definition->RetainSetParent(this);
}

void Grid::Changed() {
  SetDirtyMeasure();
  panels::Redraw(this);
}

// The caller keeps its own reference, since Insert adds a separate one for the list. Null is
// ignored.
void Grid::PushBackCol(ColumnDefinition *definition) {
  if (!definition) return;
  Insert(1, columns_.size(), definition);
  Changed();
}

void Grid::PushBackRow(RowDefinition *definition) {
  if (!definition) return;
  Insert(0, rows_.size(), definition);
  Changed();
}

ColumnDefinition *Grid::GetColumn(size_t i) const {
  // The cast relies on columns_ holding only ColumnDefinition objects, which PushBackCol,
  // InsertDefinition and _Copy keep to.
  return i < columns_.size() ? static_cast<ColumnDefinition *>(columns_[i]) : nullptr;
}

RowDefinition *Grid::GetRow(size_t i) const { return i < rows_.size() ? static_cast<RowDefinition *>(rows_[i]) : nullptr; }

long Grid::GetDefinitionCount(signed char columns) const { return static_cast<long>(List(columns).size()); }

signed char Grid::GetDefinition(signed char columns, long index, GridDefinition *out) const {
  const auto &list = List(columns);
  // The caller must fill in out->size before the call; a smaller size or a bad index returns 0
  // with out untouched.
  if (!out || out->size < sizeof(GridDefinition) || index < 0 || index >= static_cast<long>(list.size())) return 0;
  out->length_type = list[static_cast<size_t>(index)]->GetLengthType();
  out->length = list[static_cast<size_t>(index)]->GetLength();
  return 1;
}

signed char Grid::InsertDefinition(signed char columns, long index, const GridDefinition *definition) {
  if (!definition || definition->size < sizeof(GridDefinition)) return 0;
  GridLineDefinition *d = columns ? static_cast<GridLineDefinition *>(new ColumnDefinition())
                                  : static_cast<GridLineDefinition *>(new RowDefinition());
  // Type and length are set before the definition joins the list, so the grid gets it complete and
  // a single Changed covers the insertion.
  d->SetLengthType(definition->length_type);
  d->SetLength(definition->length);
  long count = GetDefinitionCount(columns);
  // A negative or too large index appends: with three lines, -1 and 9 both become position 3.
  // RemoveDefinition refuses such an index instead.
  Insert(columns, index < 0 || index > count ? static_cast<size_t>(count) : static_cast<size_t>(index), d);
  d->Release();
  Changed();
  return 1;
}

signed char Grid::RemoveDefinition(signed char columns, long index) {
  auto &list = List(columns);
  if (index < 0 || index >= static_cast<long>(list.size())) return 0;
  GridLineDefinition *d = list[static_cast<size_t>(index)];
  // Erasing drops only the raw pointer, so d stays usable for clearing its parent and for Destroy.
  list.erase(list.begin() + index);
  d->RetainSetParent(nullptr);
  d->Destroy();
  Changed();
  return 1;
}

// Lines are sized here because ratio shares need the grid's final size, which is read after
// Element::ArrangeCore has run. The children's desired sizes play no part in the line sizes, and
// children naming the same cell overlap.
void Grid::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  double x = GetActualX(), y = GetActualY(), w = GetActualWidth(), h = GetActualHeight();
  std::vector<double> col_pos, col_size, row_pos, row_size;
  SizeLines(columns_, x, w, col_pos, col_size);
  SizeLines(rows_, y, h, row_pos, row_size);
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    DRect cell;
    Cell(col_pos, col_size, child->GetGridColumn(), x, w, cell.left, cell.right);
    Cell(row_pos, row_size, child->GetGridRow(), y, h, cell.top, cell.bottom);
    child->SetCalcWidth(child->GetHorizontalAlignment() != 3);
    child->SetCalcHeight(child->GetVerticalAlignment() != 3);
    // The child is offered its cell's size, through SizeOr, before it is given the final
    // rectangle, since layout measures before it arranges.
    DSize a{panels::SizeOr(child, true, cell.right - cell.left), panels::SizeOr(child, false, cell.bottom - cell.top)};
    child->SetAvailableSize(&a);
    child->SetFinalRect(&cell);
  }
}

}  // namespace PubQuindle
