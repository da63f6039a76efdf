// The wrap panel: equal cells in rows that wrap to the next row (or columns that wrap to the
// next column), left to right or right to left; each child aligned in its cell by the panel's
// own alignment.
#include <algorithm>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/Panel.h"

namespace PubQuindle {

namespace {

// Places children in cells that run along a row or column and wrap at the end of it. MeasureCore
// works out the cell size from the ItemWidth and ItemHeight properties or from the children, keeps
// it in calc_item_width_ and calc_item_height_, and returns the desired size. ArrangeCore starts
// from those two fields, so a measure has to come before it; it caps them to the content rectangle
// and walks the visible children in order. Place then fits each child into its cell.
const uint32_t kFlowDefault = 0;
const double kZero = 0;
const PropTableRow s_DDPMPI_WrapPanel[] = {
    {"FlowDirection", WrapPanel::kPropFlowDirection, VT_Dword, &kFlowDefault, 1},
    {"ItemWidth", WrapPanel::kPropItemWidth, VT_Double, &kZero, 0},
    {"ItemHeight", WrapPanel::kPropItemHeight, VT_Double, &kZero, 0},
};
constexpr int kWrapRows = static_cast<int>(std::size(s_DDPMPI_WrapPanel));

// The child's extent inside a cell of `cell` along one axis, placed by the panel's alignment.
void Place(uint32_t align, double lo, double cell, double size, double &from, double &to) {
  from = lo, to = lo + cell;
  // A child at least as large as its cell fills it, as does an alignment other than 0, 1 and 2.
  // For a cell of 100 from 10 and a size of 40, the three give 10-50, 40-80 and 70-110.
  if (!(size < cell)) return;
  if (align == 0) to = lo + size;
  else if (align == 1) from = lo + (cell - size) * 0.5, to = from + size;
  else if (align == 2) from = lo + cell - size;
}

}  // namespace

void InsertWrapPanelDefProp() { InsertDefPropTable(s_DDPMPI_WrapPanel, kWrapRows); }

WrapPanel::WrapPanel() { SetHitTestVisible(0); }

Object *WrapPanel::Copy() {
  auto *copy = new WrapPanel();
  copy->_Copy(this);
  return copy;
}

signed char WrapPanel::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  for (uint32_t id : {kPropItemWidth, kPropItemHeight}) {
    const char *t = panels::Attribute(parser, id == kPropItemWidth ? "ItemWidth" : "ItemHeight");
    // A value that ApplyExtension takes is done with; otherwise it is read as a number.
    if (!t || panels::ApplyExtension(this, parser, id, t)) continue;
    double v = Convert::ToDouble(t);
    SetValue(id, VT_Double, &v);
  }
  panels::ReadNamed(this, parser, "FlowDirection", kPropFlowDirection, _FlowDirection);
  if (const char *t = panels::Attribute(parser, "CalcMaxWidth")) calc_max_width_ = Convert::ToBoolean(t) ? 1 : 0;
  return 1;
}

uint32_t WrapPanel::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_WrapPanel, kWrapRows, name);
  return id ? id : Element::Property2Index(name);
}

DSize WrapPanel::MeasureCore(DSize available) {
  bool has_w = ItemWidthHasValue(), has_h = ItemHeightHasValue();
  if (has_w) calc_item_width_ = GetDoubleProp(kPropItemWidth);
  if (has_h) calc_item_height_ = GetDoubleProp(kPropItemHeight);
  bool vertical = GetLayoutMethod() == kLayoutVertical;
  DSize desired{0, 0};
  uint32_t lines = 1;
  double remaining = available.width, row = 0;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    if (!has_h) calc_item_height_ = std::max(calc_item_height_, panels::SizeOr(child, false, child->GetDesiredHeightF()));
    if (!has_w) {
      double w = panels::SizeOr(child, true, child->GetDesiredWidthF());
      // Here the cell takes this child's own width; in the other cases it grows to the widest
      // child so far.
      if (!vertical && child->GetAutoWidth() && !calc_max_width_) calc_item_width_ = w;
      else calc_item_width_ = std::max(calc_item_width_, w);
    }
    child->SetCalcWidth(0);
    child->SetCalcHeight(0);
    DSize a{calc_max_width_ ? calc_item_width_ : child->GetDesiredWidthF(), calc_item_height_};
    child->SetAvailableSize(&a);
    double iw = calc_item_width_, ih = calc_item_height_;
    if (!vertical) {
      remaining -= iw;
      if (remaining <= 0) {
        ++lines;
        remaining = available.width;
      }
      row += iw;
      if (row > available.width) {
        desired.height += ih;
        row = 0;
      } else {
        desired.height = std::max(desired.height, ih);
        desired.width = std::max(desired.width, row);
      }
    } else {
      row += ih;
      if (row > available.height) {
        desired.width += iw;
        row = 0;
      } else {
        desired.width = std::max(desired.width, iw);
        desired.height = std::max(desired.height, row);
      }
    }
  }
  // 0xFFFFFFFF means no limit. With a limit of 2, 4 lines and cells 30 high, the desired height
  // becomes 60.
  if (line_ctrl_ != 0xFFFFFFFFu && line_ctrl_ < lines) desired.height = line_ctrl_ * calc_item_height_;
  return desired;
}

void WrapPanel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect f;
  CalcFRect(&f);
  // A cell wider than the content would not fit even at the start of a fresh row.
  calc_item_width_ = std::min(calc_item_width_, f.right - f.left);
  calc_item_height_ = std::min(calc_item_height_, f.bottom - f.top);
  bool vertical = GetLayoutMethod() == kLayoutVertical;
  bool rtl = GetFlowDirection() == kFlowRightToLeft;
  double x = f.left, x_end = f.right, y = f.top;
  uint32_t h_align = GetHorizontalAlignment(), v_align = GetVerticalAlignment();
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    // Without calc_max_width_ a row's cells are as wide as their own children want, so widths can
    // differ within a row.
    if (!vertical && !calc_max_width_) calc_item_width_ = std::min(child->GetDesiredWidthF(), f.right - f.left);
    double iw = calc_item_width_, ih = calc_item_height_;
    double left, top;
    if (!vertical) {
      if (!rtl) {
        left = x;
        // In a content width of 250, cells of 100 start at 0 and 100; the third would end at 300,
        // so it goes to 0 in the next row.
        if (x + iw > f.right) {
          left = f.left;
          y += ih;
        }
        x = left + iw;
      } else {
        // x_end is the right edge still free: with the same numbers, cells start at 150 and 50,
        // then -50 wraps back to 150 a row lower.
        left = x_end - iw;
        if (left < f.left) {
          left = f.right - iw;
          y += ih;
          x_end = f.right;
        }
        x_end -= iw;
      }
      top = y;
    } else {
      // y is the next free top in the column. A cell that would pass the bottom starts a new
      // column at the top, one cell width further right, or further left for right-to-left flow.
      if (y + ih <= f.bottom) {
        top = y;
      } else {
        top = f.top;
        if (!rtl) x += iw;
        else x_end -= iw;
      }
      left = rtl ? x_end - iw : x;
      y = top + ih;
    }
    DRect slot;
    Place(h_align, left, iw, child->GetDesiredWidthF(), slot.left, slot.right);
    Place(v_align, top, ih, child->GetDesiredHeightF(), slot.top, slot.bottom);
    child->SetFinalRect(&slot);
  }
}

uint32_t WrapPanel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return panels::RunReport(GetLayoutMethod(), flags);
}

}  // namespace PubQuindle
