// The dock panel: each visible child takes a strip along the left, top, right or bottom edge of
// what is left, and the last visible child can fill the rest.
#include <algorithm>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/Panel.h"

namespace PubQuindle {

namespace {

// Left is 0 and doubles as the fallback in DockOf. ArrangeCore tests bottom, right and top by name
// and treats whatever remains as left.
enum : uint32_t { kDockLeft = 0, kDockTop = 1, kDockRight = 2, kDockBottom = 3 };

// The table row below stores the address of this value, so it must live as long as the table.
const signed char kFillDefault = 1;
const PropTableRow s_DDPMPI_DockPanel[] = {{"LastChildFill", DockPanel::kPropLastChildFill, VT_Bool, &kFillDefault, 0}};
constexpr int kDockRows = static_cast<int>(std::size(s_DDPMPI_DockPanel));

uint32_t DockOf(Element *e) {
  uint32_t v = kDockLeft;
  return e->GetValue(kPropDock, VT_Dword, &v) ? v : kDockLeft;
}

bool Vertical(uint32_t dock) { return dock == kDockTop || dock == kDockBottom; }

}  // namespace

void InsertDockPanelDefProp() { InsertDefPropTable(s_DDPMPI_DockPanel, kDockRows); }

DockPanel::DockPanel() { SetHitTestVisible(0); }

Object *DockPanel::Copy() {
  auto *copy = new DockPanel();
  copy->_Copy(this);
  return copy;
}

signed char DockPanel::Parse(QuiParser *parser) {
  Element::Parse(parser);
  // ApplyExtension gets the text first; only when it returns 0 is the text converted as a plain
  // boolean.
  if (const char *t = panels::Attribute(parser, "LastChildFill"); t && !panels::ApplyExtension(this, parser, kPropLastChildFill, t)) {
    signed char v = Convert::ToBoolean(t);
    SetValue(kPropLastChildFill, VT_Bool, &v);
  }
  return 1;
}

uint32_t DockPanel::Property2Index(const char *name) {
  // TableId gives 0 for a name that is not in the table, and the lookup then goes on to Element.
  uint32_t id = panels::TableId(s_DDPMPI_DockPanel, kDockRows, name);
  return id ? id : Element::Property2Index(name);
}

signed char DockPanel::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_DockPanel, kDockRows, name)) return panels::ParseTableValue(s_DDPMPI_DockPanel, kDockRows, name, text, out);
  return Element::ParseValue(name, text, out);
}

void DockPanel::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (id == kPropLastChildFill) SetDirtyMeasure();
}

// Scans from the end, so a hidden last child passes the fill role to the nearest visible child
// before it.
Element *DockPanel::FillChild() {
  if (!GetLastChildFill()) return nullptr;
  for (size_t i = GetChildCount(); i-- > 0;)
    if (GetChild(i)->IsVisible()) return GetChild(i);
  return nullptr;
}

DSize DockPanel::MeasureCore(DSize available) {
  Element *fill = FillChild();
  double w = available.width, h = available.height;
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    // Taken before the child's own strip comes off w or h, so a child is offered all that the
    // earlier ones left. With 200 x 100 available and a top child 30 high, the next child is
    // offered up to 200 x 70.
    DSize a{panels::SizeOr(child, true, w), panels::SizeOr(child, false, h)};
    uint32_t dock = DockOf(child);
    if (child == fill) {
      child->SetCalcWidth(0);
      child->SetCalcHeight(0);
    } else if (Vertical(dock)) {
      // Stops at 0, so children that need more than the panel has never offer later ones a
      // negative size.
      h = std::max(0.0, h - child->GetDesiredHeightF());
      child->SetCalcWidth(0);
      child->SetCalcHeight(child->GetAutoHeight());
    } else {
      w = std::max(0.0, w - child->GetDesiredWidthF());
      child->SetCalcHeight(0);
      child->SetCalcWidth(child->GetAutoWidth());
    }
    child->SetAvailableSize(&a);
  }
  DSize desired{0, 0};
  // Runs from the innermost child outwards, because each strip spans everything docked after it. A
  // top child of 100 x 20 followed by a left child of 40 x 50 gives 40 x 50 first, then 100 x 70;
  // walking forwards would give 140 x 50.
  for (size_t i = GetChildCount(); i-- > 0;) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    double cw = child->GetDesiredWidthF(), ch = child->GetDesiredHeightF();
    if (Vertical(DockOf(child))) {
      desired.height += ch;
      desired.width = std::max(desired.width, cw);
    } else {
      desired.width += cw;
      desired.height = std::max(desired.height, ch);
    }
  }
  return desired;
}

void DockPanel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect r;
  CalcFRect(&r);
  Element *fill = FillChild();
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    if (!child->IsVisible()) continue;
    // Starts as a copy of what is left, so a docked child spans the full cross axis and only one
    // edge has to move.
    DRect slot = r;
    bool auto_w = child->GetAutoWidth(), auto_h = child->GetAutoHeight();
    double w = auto_w ? child->GetDesiredWidthF() : panels::SizeOr(child, true, 0);
    double h = auto_h ? child->GetDesiredHeightF() : panels::SizeOr(child, false, 0);
    uint32_t dock = DockOf(child);
    if (child == fill) {
      // the whole of what is left
    } else if (dock == kDockBottom) {
      // An auto child keeps its full height even when it does not fit: with 0 to 50 left and a
      // height of 80, the slot starts at -30 and r is left empty. A fixed child that does not fit
      // gets the whole remainder instead.
      if (auto_h || r.bottom - r.top >= h) {
        slot.top = r.bottom - h;
        r.bottom = std::max(r.top, slot.top);
      } else {
        r.bottom = r.top;
      }
    } else if (dock == kDockRight) {
      if (auto_w || r.right - r.left >= w) {
        slot.left = r.right - w;
        r.right = std::max(r.left, slot.left);
      } else {
        r.right = r.left;
      }
    } else if (dock == kDockTop) {
      // With 0 to 50 left and a height of 80, an auto child ends at 80 and a fixed one at 50;
      // either way r.top stops at 50.
      slot.bottom = auto_h ? r.top + h : std::min(r.bottom, r.top + h);
      r.top = std::min(r.bottom, slot.bottom);
    } else {
      slot.right = auto_w ? r.left + w : std::min(r.right, r.left + w);
      r.left = std::min(r.right, slot.right);
    }
    child->SetFinalRect(&slot);
  }
}

uint32_t DockPanel::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight | kLInfoSubDock)) ? 1 : 0;
}

}  // namespace PubQuindle
