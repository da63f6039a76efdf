// The list control's head row: one head per column and a grip after each, built from the list
// control's data templates, placed from the column widths and the horizontal position, column
// resizing by dragging a grip, and the head presses and drags reported to the program.
#include <algorithm>
#include <cmath>

#include "quindle/ListCtrl.h"
#include "quindle/SystemDragDrop.h"

namespace PubQuindle {

namespace {

constexpr uint32_t kCodeTouchDown = 0x20000, kCodeTouchUp = 0x20001, kCodeTouchMove = 0x20002,
                   kCodeQueryTouch = 0x20012, kCodeMouseEnter = 0x20026, kCodeMouseLeave = 0x20027,
                   kCodeClicked = 0x30000;

// Accepts null and nodes without an element. The node itself is freed, so the caller must drop its
// own pointer to it.
void DestroyNode(Element *parent, ListCtrlItem *node) {
  if (!node) return;
  if (node->element) {
    parent->RemoveChild(node->element);
    node->element->Destroy();
  }
  delete node;
}

}  // namespace

ListHeadPanel::ListHeadPanel() { SetClipBound(1); }

ListHeadPanel::~ListHeadPanel() = default;

Object *ListHeadPanel::Copy() {
  auto *copy = new ListHeadPanel();
  copy->_Copy(this);
  return copy;
}

void ListHeadPanel::_Destroy() {
  // The drag ends first because its source element is one of the heads destroyed below.
  ReleaseHeadDrag();
  Element::_Destroy();
  for (ListCtrlItem *node : items_) DestroyNode(this, node);
  items_.clear();
  DestroyNode(this, head_filler_);
  head_filler_ = nullptr;
  Owner = nullptr;
}

void ListHeadPanel::ReleaseHeadDrag() {
  if (!head_drag_) return;
  head_drag_->EndDrag();
  QuiReleaseClear(head_drag_);
}

void ListHeadPanel::HookHead(Element *e, bool on) {
  struct Row {
    uint32_t code;
    void (ListHeadPanel::*handler)(Object *, EventArgs *);
  };
  // One table serves both adding and removing, so the two stay matched. The clicked and touch-down
  // codes both lead to OnHeadButtonDown.
  const Row rows[] = {{kCodeClicked, &ListHeadPanel::OnHeadButtonDown},
                      {kCodeTouchDown, &ListHeadPanel::OnHeadTouchDown},
                      {kCodeQueryTouch, &ListHeadPanel::OnHeadQueryTouchStatus},
                      {kCodeTouchMove, &ListHeadPanel::OnHeadItemMove},
                      {kCodeTouchUp, &ListHeadPanel::OnHeadTouchUp},
                      {kSysDDEventOut, &ListHeadPanel::OnHeadDragOut},
                      {kSysDDEventOutConfig, &ListHeadPanel::OnHeadDragConfig}};
  for (const Row &r : rows) {
    if (on) e->AddEventHandler(r.code, this, QuiHandler(r.handler));
    else e->RemoveEventHandler(r.code, this, QuiHandler(r.handler));
  }
}

void ListHeadPanel::HookGrip(Element *e, bool on) {
  struct Row {
    uint32_t code;
    void (ListHeadPanel::*handler)(Object *, EventArgs *);
  };
  // The grip has no move or release entry: its touch-down notes the start, and the panel's own
  // OnTouchMove and OnTouchUp carry the resize through.
  const Row rows[] = {{kCodeMouseEnter, &ListHeadPanel::OnHeadEageMouseEnter},
                      {kCodeMouseLeave, &ListHeadPanel::OnHeadEageMouseLeave},
                      {kCodeQueryTouch, &ListHeadPanel::OnHeadEageQueryTouchStatus},
                      {kCodeTouchDown, &ListHeadPanel::OnHeadEageTouchDown}};
  for (const Row &r : rows) {
    if (on) e->AddEventHandler(r.code, this, QuiHandler(r.handler));
    else e->RemoveEventHandler(r.code, this, QuiHandler(r.handler));
  }
}

void ListHeadPanel::RaiseCreated(uint32_t code, Element *e, long index) {
  TemplateItemEventArgs args(code, Owner, e, index);
  RouteEvent(&args);
}

// ---- Building and layout ----

void ListHeadPanel::UpdateSubTemplateItem() {
  // MeasureCore calls this on each pass, so existing nodes end it at once. If no template gave an
  // element, items_ stays empty and the next measure tries again.
  if (!Owner || !items_.empty()) return;
  long n = Owner->GetColCount();
  for (long c = 0; c < n; ++c) {
    Element *e = Owner->InstantHeadUI(2 * c);
    if (!e) continue;
    HookHead(e, true);
    InsertChild(-1, e);
    items_.push_back(new ListCtrlItem{e, 2 * c, {}});
    RaiseCreated(kEventLCHeadItemCreated, e, 2 * c);
  }
  // Grips are appended from the last column to the first, so 3 columns give the index order 0, 2,
  // 4, 5, 3, 1. HeadInsertedAtIndex counts on this order when it places a new head and grip.
  for (long idx = 2 * n - 1; idx >= 1; idx -= 2) {
    Element *e = Owner->InstantEageUI();
    if (!e) continue;
    e->SetWidth(Owner->GetEageWidth());
    InsertChild(-1, e);
    items_.push_back(new ListCtrlItem{e, idx, {}});
    RaiseCreated(kEventLCHeadItemCreated, e, idx);
    HookGrip(e, true);
  }
}

void ListHeadPanel::DestroyHeadFiller() {
  DestroyNode(this, head_filler_);
  head_filler_ = nullptr;
}

DSize ListHeadPanel::MeasureCore(DSize available) {
  Element::MeasureCore(available);
  UpdateSubTemplateItem();
  if (Owner && Owner->GetLastFill()) {
    // The filler is made when the space is wider than the columns together and destroyed when it
    // is not. Its index is 2 * column count, so 3 columns give 6, the next even number after the
    // heads.
    if (available.width > Owner->GetItemTotalWidth()) {
      if (!head_filler_) {
        if (Element *e = Owner->InstantFillHeadUI()) {
          long at = 2 * Owner->GetColCount();
          InsertChild(static_cast<int>(std::min<size_t>(static_cast<size_t>(at), GetChildCount())), e);
          head_filler_ = new ListCtrlItem{e, at, {}};
          RaiseCreated(kEventLCHeadFillItemCreated, e, at);
        }
      }
    } else {
      DestroyHeadFiller();
    }
  }
  return available;
}

double ListHeadPanel::ColumnX(long c) const {
  // Each column before c counts with its grip: widths 100 and 80 with grips of 4 put column 2 at
  // 188. A c past the last width gives the end of the row. Callers must have checked Owner.
  const std::vector<double> &w = Owner->GetColWidths();
  double x = 0;
  for (long k = 0; k < c && k < static_cast<long>(w.size()); ++k) x += w[static_cast<size_t>(k)] + Owner->GetEageWidth();
  return x;
}

bool ListHeadPanel::CalcTemplateRect(long head_index, DRect *out) const {
  if (!Owner || head_index < 0 || !out) return false;
  long c = head_index / 2;
  const std::vector<double> &w = Owner->GetColWidths();
  if (c >= static_cast<long>(w.size())) return false;
  double left = ColumnX(c), right = left + w[static_cast<size_t>(c)];
  // With widths 100 and 80 and grips of 4, head index 2 spans 104 to 184 and its grip, index 3,
  // spans 184 to 188, before the scroll position is taken off.
  if (head_index % 2) {
    left = right;
    right = left + Owner->GetEageWidth();
  }
  double x0 = Owner->GetHScrollPosition();
  DPOINT a = TranslatePointToWindow(DPOINT{left - x0, 0});
  DPOINT b = TranslatePointToWindow(DPOINT{right - x0, Owner->GetHeadHeight()});
  *out = DRect{a.x, a.y, b.x, b.y};
  return true;
}

void ListHeadPanel::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect own{GetActualX(), GetActualY(), GetActualX() + GetActualWidth(), GetActualY() + GetActualHeight()};
  ArrangeSubTemplateItem(own);
}

void ListHeadPanel::ArrangeSubTemplateItem(const DRect &rect) {
  if (!Owner) return;
  for (ListCtrlItem *node : items_) {
    DRect r;
    // A node whose column has no stored width is passed over and keeps the place it had.
    if (!node->element || !CalcTemplateRect(node->index, &r)) continue;
    DSize size{r.right - r.left, r.bottom - r.top};
    node->element->SetFinalRect(&r);
    node->element->SetAvailableSize(&size);
  }
  if (head_filler_ && head_filler_->element) {
    double x0 = Owner->GetHScrollPosition();
    double left = ColumnX(Owner->GetColCount());
    DPOINT a = TranslatePointToWindow(DPOINT{left - x0, 0});
    DPOINT b = TranslatePointToWindow(DPOINT{rect.right - GetActualX() - x0, Owner->GetHeadHeight()});
    // The filler runs from the end of the last column to the panel's right edge. The max keeps its
    // width from going negative when the columns reach past that edge.
    DRect r{a.x, a.y, std::max(a.x, b.x), b.y};
    DSize size{r.right - r.left, r.bottom - r.top};
    head_filler_->element->SetFinalRect(&r);
    head_filler_->element->SetAvailableSize(&size);
  }
}

// ---- Look-ups ----

ListCtrlItem *ListHeadPanel::FindHeadTemplateItemByElement(Element *element) {
  // Climbs through the parents, so a part nested in a head or grip finds its node. The walk stops
  // at the panel, and an element outside it gives null.
  for (Element *e = element; e && e != this; e = e->GetParentElement())
    for (ListCtrlItem *node : items_)
      if (node->element == e) return node;
  return nullptr;
}

ListCtrlItem *ListHeadPanel::FindHeadTemplateItemByHeadIndex(long head_index) {
  for (ListCtrlItem *node : items_)
    if (node->index == head_index) return node;
  return nullptr;
}

ListCtrlItem *ListHeadPanel::FindHeadFillItemByElement(Element *element) {
  if (!head_filler_) return nullptr;
  for (Element *e = element; e && e != this; e = e->GetParentElement())
    if (e == head_filler_->element) return head_filler_;
  return nullptr;
}

ListCtrlItem *ListHeadPanel::FindHeadFillItemByIndex(long index) {
  return head_filler_ && head_filler_->index == index ? head_filler_ : nullptr;
}

DPOINT ListHeadPanel::TranslatePointFromData(DPOINT p) const {
  return DPOINT{p.x - (Owner ? Owner->GetHScrollPosition() : 0), p.y};
}

// ---- Column insertion and removal ----

void ListHeadPanel::HeadInsertedAtIndex(long c) {
  if (!Owner || c < 0 || c > Owner->GetColCount()) return;
  // The count and the width go in before the head is made, because InstantHeadUI reads the new
  // column's width.
  Owner->SetColCount(Owner->GetColCount() + 1);
  std::vector<double> &w = Owner->MutableColWidths();
  w.insert(w.begin() + std::min<long>(c, static_cast<long>(w.size())), Owner->GetDefaultColWidth());
  long n = Owner->GetColCount();
  // Shifting comes before the new node is added, or that node would move as well. Inserting column
  // 1 into 3 columns turns heads 0, 2, 4 into 0, 4, 6 and leaves index 2 free.
  for (ListCtrlItem *node : items_)
    if (node->index % 2 == 0 && node->index >= 2 * c) node->index += 2;
  if (Element *e = Owner->InstantHeadUI(2 * c)) {
    HookHead(e, true);
    InsertChild(static_cast<int>(std::min<size_t>(static_cast<size_t>(c), GetChildCount())), e);
    auto at = std::find_if(items_.begin(), items_.end(),
                           [c](ListCtrlItem *node) { return node->index % 2 == 1 || node->index > 2 * c; });
    items_.insert(at, new ListCtrlItem{e, 2 * c, {}});
    RaiseCreated(kEventLCHeadItemCreated, e, 2 * c);
  }
  for (ListCtrlItem *node : items_)
    if (node->index % 2 == 1 && node->index >= 2 * c + 1) node->index += 2;
  if (Element *e = Owner->InstantEageUI()) {
    e->SetWidth(Owner->GetEageWidth());
    // Grips follow the n heads in falling order. For a new column 1 among now 4 columns the
    // position is 2 * 4 - 1 - 1 = 6, after 4 heads and the grips of columns 3 and 2.
    long pos = 2 * n - 1 - c;
    InsertChild(static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(0L, pos)), GetChildCount())), e);
    auto at = std::find_if(items_.begin(), items_.end(),
                           [c](ListCtrlItem *node) { return node->index % 2 == 1 && node->index < 2 * c + 1; });
    items_.insert(at, new ListCtrlItem{e, 2 * c + 1, {}});
    RaiseCreated(kEventLCHeadItemCreated, e, 2 * c + 1);
    HookGrip(e, true);
  }
}

void ListHeadPanel::HeadRemovedAtIndex(long c) {
  if (!Owner || c < 0 || c >= Owner->GetColCount()) return;
  Owner->SetColCount(Owner->GetColCount() - 1);
  std::vector<double> &w = Owner->MutableColWidths();
  if (c < static_cast<long>(w.size())) w.erase(w.begin() + c);
  // The head goes first, then its grip, each followed by renumbering among the nodes of the same
  // parity. Removing column 1 of 3 leaves heads 0 and 2 and grips 1 and 3.
  for (long idx : {2 * c, 2 * c + 1}) {
    auto it = std::find_if(items_.begin(), items_.end(), [idx](ListCtrlItem *node) { return node->index == idx; });
    if (it != items_.end()) {
      ListCtrlItem *node = *it;
      items_.erase(it);
      if (node->element) {
        // The delegate and the head total need the living element, so both come before
        // DestroyNode. The node has already left items_, so look-ups no longer find it.
        Owner->WillDestroyUI(node->element, idx);
        head_width_ -= node->element->GetActualWidth();
        if (idx % 2) HookGrip(node->element, false);
        else HookHead(node->element, false);
      }
      DestroyNode(this, node);
    }
    for (ListCtrlItem *node : items_)
      if (node->index % 2 == idx % 2 && node->index > idx) node->index -= 2;
  }
}

// ---- Input ----

void ListHeadPanel::OnQueryTouchStatus(EventArgs *args) {
  if (args) args->SetHandled(1);
}

void ListHeadPanel::OnTouchUp(EventArgs *) {
  // A grip_index_ of -1 means that no resize is running, so later moves leave the widths alone.
  pinned_ = moved_ = false;
  pin_x_ = excess_ = 0;
  grip_index_ = -1;
}

void ListHeadPanel::OnTouchMove(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  moved_ = true;
  DPOINT p = RenderToLayout(touch->GetPosition());
  drag_movement_ = p.x - drag_start_.x;
  if (pinned_) excess_ = p.x - pin_x_;
  if (grip_index_ != -1 && Owner) {
    if (grip_index_ % 2 == 0) return;
    bool shrunk_to_zero = false;
    double w = 0;
    if (drag_movement_ < 0) {
      ListCtrlItem *head = FindHeadTemplateItemByHeadIndex(grip_index_ - 1);
      w = head && head->element ? head->element->GetActualWidth() : 0;
      double whole = std::fabs(std::trunc(drag_movement_));
      // This step would take away more than the head has. pin_x_ marks where the pointer was when
      // the width ran out, and excess_ how far it went beyond. From 200 with a head 30 wide, a
      // pointer at 150 puts the pin at 170, makes excess_ -20 and cuts the change to -30.
      if (whole > w) {
        if (!pinned_) {
          pin_x_ = drag_start_.x - w;
          excess_ = w - whole;
          pinned_ = true;
        }
        drag_movement_ = -w;
        shrunk_to_zero = true;
      }
    }
    // Left of the pin the column does not grow. Once the pointer is back on the right, only the
    // distance from the pin counts: at 180 in the example above, excess_ is 10, so the column
    // grows by 10 and not by the 30 travelled.
    if (excess_ < 0) {
      if (shrunk_to_zero) Owner->SetHeadItemWidth(-w, grip_index_);
    } else {
      Owner->SetHeadItemWidth(excess_ != 0 ? excess_ : drag_movement_, grip_index_);
      excess_ = 0;
      pin_x_ = p.x;
      pinned_ = false;
    }
  }
  args->SetHandled(1);
  double max = Owner ? (Owner->GetPresenter() ? Owner->GetPresenter()->GetMaxHScrollValue() : 0) : 0;
  // drag_start_ normally follows the pointer, so the next move measures its own step. It stays put
  // while the horizontal position sits at a nonzero maximum.
  if (!(Owner && Owner->GetHScrollPosition() == max && max != 0)) drag_start_ = p;
}

void ListHeadPanel::OnHeadButtonDown(Object *sender, EventArgs *) {
  ListCtrlItem *node = FindHeadTemplateItemByElement(dynamic_cast<Element *>(sender));
  if (!node) return;
  // The event carries the column number, not the head index.
  TemplateItemEventArgs args(kEventLCHeadItemPressed, Owner, node->element, node->index / 2);
  RouteEvent(&args);
}

void ListHeadPanel::OnHeadTouchDown(Object *sender, EventArgs *args) { OnHeadButtonDown(sender, args); }

void ListHeadPanel::OnHeadQueryTouchStatus(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void ListHeadPanel::OnHeadEageQueryTouchStatus(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void ListHeadPanel::OnHeadEageTouchDown(Object *sender, EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  ListCtrlItem *node = FindHeadTemplateItemByElement(dynamic_cast<Element *>(sender));
  if (!touch || !node) return;
  drag_start_ = RenderToLayout(touch->GetPosition());
  // A valid index here switches the resize on in OnTouchMove; it stays set until OnTouchUp.
  grip_index_ = node->index;
}

void ListHeadPanel::OnHeadItemMove(Object *sender, EventArgs *) {
  // Moves keep arriving during a drag, so a running session blocks a second one.
  if (!Owner || !Owner->GetHeadPanel() || head_drag_) return;
  ListCtrlItem *node = FindHeadTemplateItemByElement(dynamic_cast<Element *>(sender));
  if (!node || node->index == -1 || node->index % 2) return;
  long column = node->index / 2;
  HeadItemDragEventArgs args(kEventLCHeadItemDrag, Owner, 0, column, static_cast<double>(column));
  // The program is asked first, and the drag starts only if the arguments still allow it after the
  // event has been routed.
  RouteEvent(&args);
  if (!args.GetEnableDrag()) return;
  // The session is kept until OnHeadTouchUp or _Destroy ends it through ReleaseHeadDrag.
  head_drag_ = new SystemDragDropAndClipBoardSession();
  head_drag_->SetSourceElement(node->element);
  head_drag_->StartDrag();
}

void ListHeadPanel::OnHeadTouchUp(Object *, EventArgs *) { ReleaseHeadDrag(); }

void ListHeadPanel::OnHeadDragOut(Object *, EventArgs *args) {
  // The desktop's drop-out arguments do not exist on this desktop; nothing to answer beyond handled.
  if (args) args->SetHandled(1);
}

void ListHeadPanel::OnHeadDragConfig(Object *sender, EventArgs *args) {
  auto *config = dynamic_cast<SystemDragDropOutConfigEventArgs *>(args);
  if (!config) return;
  // The dragged head serves as its own drag image.
  config->SetDragImageElement(dynamic_cast<Element *>(sender));
  args->SetHandled(1);
}

}  // namespace PubQuindle
