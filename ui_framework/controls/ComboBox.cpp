// The combo box: its item array, item delegate, selection and edit-field text.
#include "quindle/ComboBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quindle/Application.h"
#include "quindle/Button.h"
#include "quindle/Convert.h"
#include "quindle/Edit.h"
#include "quindle/EventManager.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle/ScrollBar.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// The COM id of IUnknown, in memory byte order.
constexpr CFUUIDBytes kIID_IUnknownBytes = QuiUuidFromText("00000000-0000-0000-C000-000000000046");

// Accepts "true" and "false" in any letter case, and otherwise treats the text as a number where
// nonzero means on. "1" and "-3" give true, while "0" and a word such as "yes" give false because
// atol finds no digits.
bool ParseFlag(const char *t) { return stricmp(t, "true") == 0 || (stricmp(t, "false") != 0 && std::atol(t) != 0); }

// A leading '#' selects hexadecimal and anything else is read as decimal, so "#10" gives 16 and
// "10" gives 10. Text without leading digits gives 0.
long ParseNumber(const char *t) { return t[0] == '#' ? std::strtol(t + 1, nullptr, 16) : std::strtol(t, nullptr, 10); }

// Looks up a named template part and checks its type. On success the caller owns one reference and
// must release it; a part of the wrong type is released here and reported as null, just like a
// missing one.
template <typename T>
T *FindPart(Element *root, const char *name) {
  Element *e = nullptr;
  if (!root->FindElement(name, &e) || !e) return nullptr;
  auto *part = dynamic_cast<T *>(e);
  if (!part) e->Release();
  return part;  // with the reference FindElement added
}

// These are macOS virtual key codes, which name key positions and not characters, so they can't be
// compared with typed text.
enum : uint32_t { kKeyReturn = 36, kKeySpace = 49, kKeyEscape = 53, kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126 };
enum : uint32_t { kEvtTouchDown = 0x20000, kEvtKeyDown = 0x2000D, kEvtPropChanged = 0x20011, kEvtQueryTouch = 0x20012,
                  kEvtFinishedTemplate = 0x20020, kEvtMouseMove = 0x2002D };

// The point the outside test gets when the list must close whatever the zone.
constexpr DPOINT kFarAway{-100000, -100000};

// A function-local static, so the slot is constructed on first use. Teardown code reads the slot
// directly, because going through GetDropWindowService would create a service merely to close
// something.
std::unique_ptr<DropWindowService> &ServiceSlot() {
  static std::unique_ptr<DropWindowService> service;
  return service;
}

// Borrowed pointer to the combo box whose list is open. Closing clears it only when it still
// points at the closing combo box, so a late close of one box can't erase the entry of another
// that opened since.
ComboBox *s_popup_combobox = nullptr;

void SetVisibleOf(Element *e, bool on) {
  if (!e) return;
  signed char v = on;
  e->UpdateValue(kPropVisible, VT_Bool, &v);
}

}  // namespace

// ---- the drop-down list's place ----

DropPlacement PlaceDropList(const DropPlacementInput &in) {
  DropPlacement p{};
  p.zone[0] = static_cast<int32_t>(std::trunc(in.sx));
  p.zone[2] = static_cast<int32_t>(std::trunc(p.zone[0] + in.rw));
  double y2 = std::trunc(in.sy + in.rh);
  // Above is chosen when it is preferred and fits, or when the list would run past the bottom of
  // the screen. With sy 900, height 24 and panel 120, the bottom would be 1044 on a screen ending
  // at 1000, so the list starts at 780 and the zone runs from 780 to 924.
  p.above = (in.above_first && in.sy - in.panel_h >= in.screen_top) || y2 + in.panel_h > in.screen_bottom;
  if (p.above) {
    p.list_top = static_cast<int32_t>(std::trunc(in.sy - in.panel_h));
    p.zone[1] = p.list_top;
    p.zone[3] = static_cast<int32_t>(std::trunc(p.list_top + in.panel_h + in.rh));
  } else {
    p.list_top = static_cast<int32_t>(y2);
    p.zone[1] = static_cast<int32_t>(std::trunc(y2 - in.rh));
    p.zone[3] = static_cast<int32_t>(std::trunc(y2 + in.panel_h));
  }
  return p;
}

// The right edge is exclusive but the bottom edge is inclusive: for a zone of 100, 200, 250, 344
// the point (249, 344) is inside and (250, 300) is outside.
bool InDropZone(const int32_t zone[4], double x, double y) {
  return zone[0] <= x && x < zone[2] && zone[1] <= y && y <= zone[3];
}

// The lower bound of one row keeps an empty list, or a maximum of zero, from collapsing to no
// height. With a maximum of 8, 20 items give 8 rows, 3 items give 3 and none gives 1.
long DropListRows(long count, long max_show) { return std::max(1L, std::min(count, max_show)); }

// Replacing the service destroys the previous one. Passing null empties the slot, and the next
// GetDropWindowService call then creates the host service again.
void SetDropWindowService(std::unique_ptr<DropWindowService> service) { ServiceSlot() = std::move(service); }

DropWindowService *GetDropWindowService() {
  if (!ServiceSlot()) ServiceSlot() = CreateHostDropWindowService();
  return ServiceSlot().get();
}

// Receives the parts' events for the combo box.
class ComboBox::Hooks : public Object {
 public:
  explicit Hooks(ComboBox *owner) : owner_(owner) {}
  void OnEditText(Object *sender, EventArgs *args) {
    if (owner_) owner_->OnEditTextChanged(sender, args);
  }
  void OnRootQueryTouch(Object *, EventArgs *args) {
    auto *q = dynamic_cast<QueryTouchStatusEventArgs *>(args);
    if (q) q->SetTouchStatus(q->GetTouchStatus() | 2);
    args->SetHandled(1);
  }
  void OnRootTouchDown(Object *, EventArgs *) {
    if (owner_) owner_->OnRootTouchDown();
  }
  void OnEditButtonClick(Object *, EventArgs *) {
    if (owner_) owner_->OnEditButtonClick();
  }
  void OnEditButtonKey(Object *, EventArgs *args) {
    if (owner_) owner_->OnEditButtonKey(KeyOf(args));
  }
  void OnDownButtonClick(Object *, EventArgs *args) {
    if (owner_) owner_->ShowDropDownList(!owner_->drop_visible_);
    args->SetHandled(1);
  }
  void OnEditKey(Object *, EventArgs *args) {
    if (owner_ && owner_->OnEditKey(KeyOf(args))) args->SetHandled(1);
  }
  void OnEditProperty(Object *, EventArgs *args) {
    auto *p = dynamic_cast<PropertyChgArgs *>(args);
    if (owner_ && owner_->edit_ && p && p->GetPropertyIndex() == kPropIsFocused)
      owner_->OnEditFocusChanged(owner_->edit_->IsFocused() != 0);
  }
  void OnListTemplateApplied(Object *, EventArgs *) {
    if (owner_) owner_->OnListTemplateApplied();
  }
  void OnListKey(Object *, EventArgs *args) {
    if (owner_ && owner_->OnListKey(KeyOf(args), PeekHit(args))) args->SetHandled(1);
  }
  void OnListMouseMove(Object *, EventArgs *args) {
    auto *t = dynamic_cast<TouchEventArgs *>(args);
    if (owner_ && t) {
      DPOINT p = t->GetPosition();
      // A move event that reports the same position does not end keyboard navigation. Otherwise
      // rows scrolling under a resting pointer could let hover take the focus back from the arrow
      // keys.
      if (p.x != owner_->last_mouse_.x || p.y != owner_->last_mouse_.y) {
        owner_->keyboard_navigating_ = 0;
        owner_->last_mouse_ = p;
      }
    }
    args->SetHandled(1);
  }
  void OnItemClicked(Object *, EventArgs *args) {
    auto *t = dynamic_cast<TemplateItemEventArgs *>(args);
    if (owner_ && t) owner_->OnItemClicked(t->GetTemplateIndex(), PeekHit(args));
  }
  void OnItemFocusChanged(Object *, EventArgs *args) {
    auto *t = dynamic_cast<TemplateItemEventArgs *>(args);
    if (owner_ && t) owner_->Recustomize(t->GetTemplateIndex());
  }
  void OnItemProperty(Object *sender, EventArgs *args) {
    auto *p = dynamic_cast<PropertyChgArgs *>(args);
    auto *item = dynamic_cast<Element *>(sender ? sender : args->PeekSource());
    // The property event also arrives when the pointer leaves, so IsMouseOver is checked to react
    // to entering alone.
    if (owner_ && p && item && p->GetPropertyIndex() == kPropIsMouseOver && item->IsMouseOver())
      owner_->OnItemHover(item);
  }
  void OnWatch(Object *, EventArgs *args) {
    auto *pre = static_cast<PreSysEventsArgs *>(args);
    if (owner_ && owner_->OnWatchEvent(pre->GetSysEvent())) pre->SetIsPreSysEventHandled(1);
  }
  // Borrowed: the arguments keep their reference.
  static Object *PeekHit(EventArgs *args) {
    Object *hit = args->RetainHitSource();
    if (hit) hit->Release();
    return hit;
  }
  static uint32_t KeyOf(EventArgs *args) {
    auto *k = dynamic_cast<KeyEventArgs *>(args);
    // The fallback 0xFFFF equals none of the key codes handled here, so an event without key data
    // drops through to the default branches.
    return k ? k->GetVirtualKey() : 0xFFFF;
  }
  AppDelegate Watch() { return AppDelegate{this, QuiHandler(&Hooks::OnWatch)}; }
  ComboBox *owner_;
};

// ---- items ----

ComboBox::ComboBoxItem::~ComboBoxItem() { SetImage(nullptr); }

// The new image gains its reference before the old one is released. In the other order, setting
// the image that is already held could destroy it midway.
void ComboBox::ComboBoxItem::SetImage(ImageThumb *image) {
  if (image) image->AddRef();
  if (image_) image_->Release();
  image_ = image;
}

// The output is cleared before the id is compared, so a failed query leaves null behind. A
// successful one hands out a new reference that the caller must release.
HRESULT ComboBox::CComboBoxList::QueryInterface(CFUUIDBytes iid, void **out) {
  if (!out) return kQuiNotImplemented;
  *out = nullptr;
  if (!QuiUuidEqual(iid, kIID_IUnknownBytes)) return kQuiNotImplemented;
  AddRef();
  *out = static_cast<IUnknown *>(this);
  return 0;
}

uint32_t ComboBox::CComboBoxList::Release() {
  // The count is kept in a local because refs_ can't be read once the object has deleted itself.
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Returns a counted reference, unlike PeekItem, whose result is borrowed and may dangle once the
// item is removed.
IUnknown *ComboBox::CComboBoxList::GetItem(long index) {
  ComboBoxItem *item = PeekItem(index);
  if (item) item->AddRef();
  return item;
}

// The bounds check here is what lets callers pass a selection or focus index of -1 and simply get
// null back.
ComboBox::ComboBoxItem *ComboBox::CComboBoxList::PeekItem(long index) const {
  return index >= 0 && index < static_cast<long>(items_.size()) ? items_[index] : nullptr;
}

// The array takes its own reference, so the caller still has to release the one it got from
// creating the item.
long ComboBox::CComboBoxList::AddItem(ComboBoxItem *item) {
  if (!item) return -1;
  item->AddRef();
  items_.push_back(item);
  return static_cast<long>(items_.size()) - 1;
}

bool ComboBox::CComboBoxList::InsertItemByIdx(long index, ComboBoxItem *item) {
  // An index equal to the size is valid and appends; with three items, 3 is accepted and 4 is
  // refused.
  if (!item || index < 0 || index > static_cast<long>(items_.size())) return false;
  item->AddRef();
  items_.insert(items_.begin() + index, item);
  return true;
}

bool ComboBox::CComboBoxList::RemoveItemByIdx(long index) {
  ComboBoxItem *item = PeekItem(index);
  if (!item) return false;
  items_.erase(items_.begin() + index);
  item->Release();
  return true;
}

void ComboBox::CComboBoxList::ClearAllItem() {
  for (ComboBoxItem *item : items_) {
    // Images are dropped explicitly, so they go even if somebody else still holds a reference to
    // the item.
    item->SetImage(nullptr);
    item->Release();
  }
  items_.clear();
}

// ---- item delegate ----

HRESULT ComboBox::CCBItemDelegate::QueryInterface(CFUUIDBytes iid, void **out) {
  if (!out) return kQuiNotImplemented;
  *out = nullptr;
  if (QuiUuidEqual(iid, kIID_IDCDataItemUICustomize)) {
    *out = static_cast<IDCDataItemUICustomize *>(this);
  } else if (QuiUuidEqual(iid, kIID_IUnknownBytes)) {
    *out = static_cast<IUnknown *>(this);
  } else {
    return kQuiNotImplemented;
  }
  AddRef();
  return 0;
}

uint32_t ComboBox::CCBItemDelegate::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Brings one row's visuals in line with the combo box's present state: the text, "_roll" for the
// focused row and "_push" for the selected row. Nothing is remembered per row, so whoever changes
// focus or selection must call Recustomize for the old and the new index.
HRESULT ComboBox::CCBItemDelegate::CustomizeUI(DataContainer *, long index, Element *element) {
  if (!owner_ || !element) return kQuiNotImplemented;
  ComboBoxItem *item = owner_->items_->PeekItem(index);
  if (!item) return kQuiNotImplemented;
  bool shown = element->GetVisible() != 0;
  if (auto *text = FindPart<TextBlock>(element, "_itemText")) {
    text->SetText(item->text.c_str());
    text->Release();
  }
  if (Element *roll = FindPart<Element>(element, "_roll")) {
    auto *grid = owner_->list_;
    SetVisibleOf(roll, shown && grid && grid->GetFocusIndex() == index);
    roll->Release();
  }
  if (Element *push = FindPart<Element>(element, "_push")) {
    SetVisibleOf(push, shown && owner_->sel_index_ == index);
    push->Release();
  }
  return 0;
}

namespace {
void HideRollAndPush(Element *element) {
  for (const char *name : {"_roll", "_push"})
    if (Element *e = FindPart<Element>(element, name)) {
      SetVisibleOf(e, false);
      e->Release();
    }
}
}  // namespace

// Starts a row with both markers hidden until CustomizeUI decides, and attaches the hover handler.
// WillDestroyUI must remove the same code, object and handler, or the row would keep reporting to
// the hooks.
HRESULT ComboBox::CCBItemDelegate::DidCreateUI(DataContainer *, long, Element *element) {
  if (!element) return kQuiNotImplemented;
  HideRollAndPush(element);
  if (owner_) element->AddEventHandler(kEvtPropChanged, owner_->hooks_, QuiHandler(&Hooks::OnItemProperty));
  return 0;
}

HRESULT ComboBox::CCBItemDelegate::WillDestroyUI(DataContainer *, long, Element *element) {
  if (!element) return kQuiNotImplemented;
  HideRollAndPush(element);
  if (owner_) element->RemoveEventHandler(kEvtPropChanged, owner_->hooks_, QuiHandler(&Hooks::OnItemProperty));
  return 0;
}

// ---- the element ----


ComboBox::ComboBox() : hooks_(new Hooks(this)), items_(new CComboBoxList()), delegate_(new CCBItemDelegate(this)) {
  SetFocusable(1);
}

// Parts are released first because unwiring needs hooks_. After that the hooks and the delegate
// are cut off from the combo box before being released, since others may still hold references to
// them.
ComboBox::~ComboBox() {
  ReleaseParts();
  if (hooks_) hooks_->owner_ = nullptr, hooks_->Release();
  if (delegate_) delegate_->Detach(), delegate_->Release();
  if (items_) items_->Release();
}

Object *ComboBox::Copy() {
  auto *copy = new ComboBox();
  copy->_Copy(this);
  return copy;
}

// Carries over settings, not content: the copy keeps its own item array, and the selection and
// edit text are not taken from the source.
void ComboBox::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<ComboBox *>(source);
  if (!from) return;
  drop_show_pos_ = from->drop_show_pos_, max_show_count_ = from->max_show_count_, editable_ = from->editable_;
  dropped_width_ = from->dropped_width_, item_height_ = from->item_height_;
}

namespace {
struct PartWire {
  Element *element;
  uint32_t code;
  QuiEventHandler handler;
};
}  // namespace

// One table serves both adding and removing, so the two can't drift apart. Parts the template
// lacks are null and skipped. Unwiring has to happen while the part pointers are still set.
void ComboBox::WireParts(bool on) {
  const PartWire wires[] = {
      {root_panel_, kEvtQueryTouch, QuiHandler(&Hooks::OnRootQueryTouch)},
      {root_panel_, kEvtTouchDown, QuiHandler(&Hooks::OnRootTouchDown)},
      {btn_edit_, kEventClicked, QuiHandler(&Hooks::OnEditButtonClick)},
      {btn_edit_, kEvtKeyDown, QuiHandler(&Hooks::OnEditButtonKey)},
      {btn_down_, kEventClicked, QuiHandler(&Hooks::OnDownButtonClick)},
      {edit_, kEventEditTextChanged, QuiHandler(&Hooks::OnEditText)},
      {edit_, kEvtKeyDown, QuiHandler(&Hooks::OnEditKey)},
      {edit_, kEvtPropChanged, QuiHandler(&Hooks::OnEditProperty)},
      {list_, kEvtFinishedTemplate, QuiHandler(&Hooks::OnListTemplateApplied)},
      {list_, kEvtKeyDown, QuiHandler(&Hooks::OnListKey)},
      {list_, kEvtMouseMove, QuiHandler(&Hooks::OnListMouseMove)},
      {list_, kEventTemplateClicked, QuiHandler(&Hooks::OnItemClicked)},
      {list_, kEventTemplateFocused, QuiHandler(&Hooks::OnItemFocusChanged)},
      {list_, kEventTemplateUnfocused, QuiHandler(&Hooks::OnItemFocusChanged)},
  };
  for (const PartWire &w : wires) {
    if (!w.element) continue;
    if (on) w.element->AddEventHandler(w.code, hooks_, w.handler);
    else w.element->RemoveEventHandler(w.code, hooks_, w.handler);
  }
}

// The order matters: the list closes while its parts are still there, the grid lets go of the
// array and delegate, handlers come off, and then the references are dropped. list_panel_ is kept,
// because it has left the template tree and is reused for the next opening.
void ComboBox::ReleaseParts() {
  ShowDropDownList(0);
  if (list_) {
    list_->SetDataArray(nullptr);
    list_->SetDataItemDelegate(nullptr);
  }
  WireParts(false);
  QuiRetainSet(list_, static_cast<TemplateGrid *>(nullptr));
  QuiRetainSet(edit_, static_cast<Edit *>(nullptr));
  QuiRetainSet(btn_edit_, static_cast<Element *>(nullptr));
  QuiRetainSet(btn_down_, static_cast<Element *>(nullptr));
  QuiRetainSet(root_panel_, static_cast<Element *>(nullptr));
}

void ComboBox::_Destroy() {
  ReleaseParts();
  if (Element *panel = list_panel_) {
    list_panel_ = nullptr;
    panel->Destroy();  // takes the reference held here
  }
  if (items_) items_->ClearAllItem();
  Element::_Destroy();
}

signed char ComboBox::Parse(QuiParser *parser) {
  if (!Element::Parse(parser)) return 0;
  // An attribute that is missing or empty yields null, so the setting keeps its current value
  // instead of being parsed as 0.
  auto read = [parser](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    return t && *t ? t : nullptr;
  };
  if (const char *t = read("DropShowPos")) drop_show_pos_ = ParseFlag(t);
  if (const char *t = read("MaxShowCount")) max_show_count_ = ParseNumber(t);
  if (const char *t = read("Editable")) editable_ = ParseFlag(t);
  if (const char *t = read("DropWidth")) dropped_width_ = ParseNumber(t);
  if (const char *t = read("ItemHeight")) item_height_ = ParseNumber(t);
  if (const char *t = read("LimitEditLen")) edit_limit_len_ = static_cast<uint32_t>(ParseNumber(t));
  return 1;
}

// May run more than once, so the old parts are let go first. Only "cb_ComboGrid" is required; the
// other parts may be missing, which is why the rest of the class tests them for null.
signed char ComboBox::OnApplyTemplate(Object *templ) {
  if (!Element::OnApplyTemplate(templ)) return 0;
  ReleaseParts();
  list_ = FindPart<TemplateGrid>(this, "cb_ComboGrid");
  if (!list_) return 0;
  list_->SetFocusable(1);
  list_->SetDataArray(items_);
  list_->SetDataItemDelegate(delegate_);
  edit_ = FindPart<Edit>(this, "cb_Edit");
  btn_edit_ = FindPart<Button>(this, "btn_Edit");
  btn_down_ = FindPart<Button>(this, "cb_BtnDown");
  root_panel_ = FindPart<Element>(this, "cb_root");
  if (edit_ && btn_edit_) {
    signed char on = editable_;
    edit_->UpdateValue(kPropEnable, VT_Bool, &on);
    SetVisibleOf(edit_, editable_);
    SetVisibleOf(btn_edit_, !editable_);
  }
  if (btn_edit_) btn_edit_->SetFocusable(1);
  // The list panel leaves the tree once: it becomes the root of the drop-down window.
  if (!list_panel_) {
    Element *panel = FindPart<Element>(this, "cb_Panel");
    Element *list_panel = panel ? FindPart<Element>(panel, "cb_ListPanel") : nullptr;
    // The panel is moved only if it is a direct child of "cb_Panel". The reference from FindPart
    // keeps it alive after removal and passes to list_panel_; in the other case it is released.
    if (list_panel && list_panel->GetParentElement() == panel && panel->RemoveChild(list_panel)) {
      list_panel_ = list_panel;
      SetVisibleOf(list_panel_, false);
    } else if (list_panel) {
      list_panel->Release();
    }
    if (panel) panel->Release();
  }
  WireParts(true);
  // SetText can raise the change event, and OnEditTextChanged then assigns edit_text_. Passing a
  // local copy keeps the character pointer valid during the call.
  std::string text = edit_text_;
  if (edit_) edit_->SetText(text.c_str());
  SetButtonText(text.c_str());
  ShowBtnEdit(!editable_, 0, 0);
  edit_shown_ = editable_;
  // The selected item's text is used only when there is no edit text yet, so text that was set or
  // typed earlier survives a new template. The index is unchanged, so no selection event is
  // raised.
  if (sel_index_ >= 0) SetSelIndex(sel_index_, edit_text_.empty(), nullptr);
  return 1;
}

DSize ComboBox::MeasureCore(DSize available) {
  // Through the layout queues, so a child's own later pass sees the same sizes.
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetAvailableSize(&available);
  return available;
}

void ComboBox::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect r{GetActualX(), GetActualY(), GetActualX() + GetActualWidth(), GetActualY() + GetActualHeight()};
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetFinalRect(&r);
}

// An event handler may drop the last outside reference to the combo box, so it holds itself until
// routing is done. Empty text is passed on as null.
void ComboBox::Raise(uint32_t code, Object *hit_source, const char *text) {
  AddRef();
  ComboBoxEventArgs args(code, this, hit_source, text && *text ? text : nullptr);
  RouteEvent(&args);
  Release();
}

void ComboBox::SetButtonText(const char *text) {
  if (auto *b = dynamic_cast<Button *>(btn_edit_)) b->SetText(text);
}

// Ignores indexes out of range, so callers may pass the previous selection even when it was -1 or
// its item has gone.
void ComboBox::Recustomize(long index) {
  if (list_ && index >= 0 && index < GetCount()) list_->InvalidateItem(index);
}

// The new item starts with the creator's reference and the array adds its own, hence the Release.
// The array is filled before the grid is told, because the delegate looks the row up in items_.
long ComboBox::AddString(const char *text) {
  auto *item = new ComboBoxItem();
  item->text = text ? text : "";
  long index = items_->AddItem(item);
  item->Release();
  if (list_ && index >= 0) {
    list_->InsertItemAtIndex(index);
    list_->InvalidateItem(index);
  }
  return index;
}

// The selection is dropped without kEventCBSelChanged, and the edit text stays as it was.
void ComboBox::ResetContent() {
  items_->ClearAllItem();
  if (list_) list_->UpdateDataArray();
  sel_index_ = -1;
}

// Returns the previous index, not the new one: going from 2 to 5 returns 2. A result of -1 means
// either that the index was invalid or that nothing was selected before. The event is raised only
// on a real change, but the text and both rows are refreshed even when the index is the same.
long ComboBox::SetSelIndex(long index, bool update_text, Object *hit_source) {
  ComboBoxItem *item = items_->PeekItem(index);
  if (!item) return -1;
  long old = sel_index_;
  if (update_text) {
    edit_text_ = item->text;
    SetButtonText(edit_text_.c_str());
  }
  if (index != sel_index_) {
    sel_index_ = index;
    Raise(kEventCBSelChanged, hit_source, nullptr);
  }
  Recustomize(old);
  Recustomize(index);
  return old;
}

const char *ComboBox::GetStringByIndex(long index) const {
  ComboBoxItem *item = items_->PeekItem(index);
  return item ? item->text.c_str() : nullptr;
}

long ComboBox::InsertString(long index, const char *text) {
  auto *item = new ComboBoxItem();
  item->text = text ? text : "";
  bool ok = items_->InsertItemByIdx(index, item);
  item->Release();
  if (!ok) return -1;
  // The same item stays selected, so its index moves along without an event. With 3 selected,
  // inserting at 1 or at 3 makes it 4, and inserting at 4 leaves it at 3.
  if (sel_index_ >= index) ++sel_index_;
  if (list_) list_->InsertItemAtIndex(index);
  return index;
}

// Removing a row above the selection shifts the index down, so with 3 selected, removing 1 leaves
// 2 and no event is raised. Removing the selected row itself does raise the event.
signed char ComboBox::RemoveByIndex(long index) {
  if (!items_->RemoveItemByIdx(index)) return 0;
  if (list_) list_->RemoveItemAtIndex(index);
  if (sel_index_ == index) {
    // The selected item went: nothing is selected any more.
    sel_index_ = -1;
    Raise(kEventCBSelChanged, nullptr, nullptr);
  } else if (sel_index_ > index) {
    --sel_index_;
  }
  return 1;
}

// Removes every match from start onward, ignoring case, and returns the count after the last
// removal, or -1 if nothing matched. Deleting "a" from a, b, a returns 1. The count is read anew
// on each pass because removal shrinks the list.
long ComboBox::DeleteString(long start, const char *text) {
  if (!text || start < 0 || start >= GetCount()) return -1;
  long result = -1;
  for (long i = start; i < GetCount();) {
    if (stricmp(items_->PeekItem(i)->text.c_str(), text) == 0 && RemoveByIndex(i)) {
      result = GetCount();  // the item that moved into place i is tested next
    } else {
      ++i;
    }
  }
  return result;
}

// Compares whole strings without regard to case, beginning with start itself. To find the next
// match, pass the previous result plus one.
long ComboBox::FindString(long start, const char *text) const {
  if (!text || start < 0) return -1;
  for (long i = start; i < GetCount(); ++i)
    if (stricmp(items_->PeekItem(i)->text.c_str(), text) == 0) return i;
  return -1;
}

signed char ComboBox::SetStringByIndex(long index, const char *text) {
  ComboBoxItem *item = items_->PeekItem(index);
  if (!item) return 0;
  item->text = text ? text : "";
  return 1;
}

void *ComboBox::GetItemData(long index) const {
  ComboBoxItem *item = items_->PeekItem(index);
  return item ? item->data : nullptr;
}

signed char ComboBox::SetItemData(long index, void *data) {
  ComboBoxItem *item = items_->PeekItem(index);
  if (!item) return 0;
  item->data = data;
  return 1;
}

// Returns the full length without the terminator, whatever was copied, so a call with a null
// buffer measures the text. Text that doesn't fit is not truncated: "hello" needs 6 bytes, and a
// buffer of 5 receives an empty string while 5 is returned.
uint32_t ComboBox::GetEditText(char *buffer, uint32_t size) const {
  if (buffer && size) {
    bool fits = edit_text_.size() + 1 <= size;
    std::memcpy(buffer, edit_text_.data(), fits ? edit_text_.size() : 0);
    buffer[fits ? edit_text_.size() : 0] = 0;
  }
  return static_cast<uint32_t>(edit_text_.size());
}

void ComboBox::SetEditText(const char *text) {
  edit_text_ = text ? text : "";
  std::string copy = edit_text_;
  if (edit_) edit_->SetText(copy.c_str());
  SetButtonText(copy.c_str());
}

void ComboBox::SetEditable(signed char on) {
  editable_ = on;
  if (edit_) edit_->UpdateValue(kPropEnable, VT_Bool, &on);
}

// Takes the field's new content over into edit_text_ and the button, then reports it. The first
// GetText call asks for the length, and one byte is added for the terminator.
void ComboBox::OnEditTextChanged(Object *, EventArgs *) {
  if (!edit_) return;
  std::vector<char> buf(edit_->GetText(nullptr, 0) + 1);
  edit_->GetText(buf.data(), static_cast<uint32_t>(buf.size()));
  std::string text(buf.data());
  // The limit counts bytes, and 0 means no limit. The cut text is within the limit, so the nested
  // change event from SetText doesn't cut again.
  if (edit_limit_len_ > 0 && text.size() > edit_limit_len_) {
    text.resize(CutAtCharBoundary(text.data(), text.size(), edit_limit_len_));
    edit_->SetText(text.c_str());  // raises the change once more, with the cut text
  }
  edit_text_ = text;
  SetButtonText(text.c_str());
  Raise(kEventCBEditChanged, nullptr, text.c_str());
}

// ---- shown parts, editing and keys ----

void ComboBox::ShowBtnEdit(signed char show, signed char, signed char focus) {
  SetVisibleOf(btn_edit_, show);
  if (show && focus && btn_edit_)
    if (Application *app = GetAppSingleton()) app->SetFocus(btn_edit_);
  SetVisibleOf(edit_, !show);
  if (!show && focus && edit_)
    if (Application *app = GetAppSingleton()) app->SetFocus(edit_);
}

// The parts and edit_shown_ are restored before the list closes, so a handler of the closed event
// sees the resting state. A hidden combo box does not ask for focus.
void ComboBox::CloseAndRestore() {
  ShowBtnEdit(!editable_, 0, GetVisible());
  edit_shown_ = editable_;
  ShowDropDownList(0);
}

// Settles edit_text_ when editing ends. Accepting stores the typed text and raises the return
// event; cancelling goes back to the selected item's text, or leaves edit_text_ alone if nothing
// is selected. An empty field clears the text either way, but only accepting reports it.
void ComboBox::EndEditInput(bool cancel) {
  std::string typed;
  if (edit_) {
    std::vector<char> buf(edit_->GetText(nullptr, 0) + 1);
    edit_->GetText(buf.data(), static_cast<uint32_t>(buf.size()));
    typed = buf.data();
  }
  if (typed.empty()) {
    edit_text_.clear();
    if (!cancel) Raise(kEventCBEditReturn, nullptr, nullptr);
    return;
  }
  if (cancel) {
    if (const char *t = GetStringByIndex(sel_index_)) {
      edit_text_ = t;
      SetButtonText(t);
    }
    return;
  }
  edit_text_ = typed;
  Raise(kEventCBEditReturn, nullptr, typed.c_str());
  SetButtonText(typed.c_str());
}

// Stops at both ends without wrapping. With a focus index of -1, a step down reaches row 0, while
// a step up gives -2 and is ignored. The edit text follows the focus, but the selection does not
// change until the row is accepted.
void ComboBox::MoveListFocus(long step) {
  if (!list_) return;
  long next = list_->GetFocusIndex() + step;
  if (next < 0 || next >= GetCount()) return;
  // Set before the focus moves and the list scrolls, so that a row arriving under the pointer
  // doesn't take the focus through OnItemHover.
  keyboard_navigating_ = 1;
  list_->SetFocusIndex(next);
  SetEditText(GetStringByIndex(next));
  list_->ScrollTemplateToVisible(next);
}

// A combo box that can't be edited toggles its list wherever it is pressed. An editable one closes
// the list and goes into editing.
void ComboBox::OnRootTouchDown() {
  if (!editable_) {
    ShowDropDownList(!drop_visible_);
    return;
  }
  ShowDropDownList(0);
  ShowBtnEdit(0, 0, 1);
  edit_shown_ = 1;
}

void ComboBox::OnEditButtonClick() {
  if (!editable_) {
    ShowDropDownList(!drop_visible_);
    return;
  }
  ShowBtnEdit(0, 0, 1);
  edit_shown_ = 1;
}

void ComboBox::OnEditButtonKey(uint32_t key) {
  if (!GetVisible()) return;
  switch (key) {
    case kKeyReturn: case kKeyLeft: case kKeyRight: case kKeyDown: case kKeyUp:
      if (edit_shown_) return;
      ShowDropDownList(!drop_visible_);
      // Opening can fail, for example without a drop window, so the focus moves to the list only
      // if it really became visible.
      if (drop_visible_ && list_)
        if (Application *app = GetAppSingleton()) app->SetFocus(list_);
      return;
    case kKeySpace:
      if (!editable_) return;
      ShowDropDownList(0);
      ShowBtnEdit(0, 0, 1);
      edit_shown_ = 1;
      return;
    case kKeyEscape: CloseAndRestore(); return;
    default: return;
  }
}

// Returning true marks the key as handled. Space is let through while the field has focus, so that
// it can be typed.
bool ComboBox::OnEditKey(uint32_t key) {
  if (!GetVisible() || !edit_) return false;
  bool focused = edit_->IsFocused() != 0;
  switch (key) {
    case kKeyReturn:
      if (!focused) return false;
      // Must come before CloseAndRestore: that can move the focus away, and OnEditFocusChanged
      // then writes edit_text_ back into the field, so the accepted text has to be stored by then.
      EndEditInput(false);
      CloseAndRestore();
      return true;
    case kKeyEscape:
      EndEditInput(true);
      CloseAndRestore();
      return true;
    case kKeySpace:
      if (focused) return false;
      ShowBtnEdit(0, 0, 1);
      edit_shown_ = 1;
      return true;
    case kKeyDown: case kKeyUp:
      if (!drop_visible_) ShowDropDownList(1);
      else MoveListFocus(key == kKeyDown ? 1 : -1);
      return true;
    default: return false;
  }
}

// Losing focus puts edit_text_ back into the field and the button and returns to the resting part.
// Gaining it hides the button and closes the list if there are no items to offer.
void ComboBox::OnEditFocusChanged(bool focused) {
  if (focused) {
    SetVisibleOf(btn_edit_, false);
    Raise(kEventCBEditFocused, nullptr, nullptr);
    if (GetCount() == 0) ShowDropDownList(0);
    return;
  }
  Raise(kEventCBEditUnfocused, nullptr, nullptr);
  std::string text = edit_text_;
  if (edit_) edit_->SetText(text.c_str());
  SetButtonText(text.c_str());
  ShowBtnEdit(!editable_, 0, 0);
  edit_shown_ = editable_;
}

bool ComboBox::OnListKey(uint32_t key, Object *hit_source) {
  if (!GetVisible() || !list_) return false;
  switch (key) {
    case kKeyReturn: case kKeySpace:
      SetSelIndex(list_->GetFocusIndex(), true, hit_source);
      CloseAndRestore();
      return true;
    case kKeyEscape: CloseAndRestore(); return true;
    case kKeyDown: case kKeyUp:
      if (!drop_visible_) ShowDropDownList(1);
      else MoveListFocus(key == kKeyDown ? 1 : -1);
      return true;
    default: return false;
  }
}

// Unlike SetSelIndex, a click raises the selection event even when the row was already selected.
void ComboBox::OnItemClicked(long index, Object *hit_source) {
  ComboBoxItem *item = items_->PeekItem(index);
  if (!item) return;
  long old = sel_index_;
  sel_index_ = index;
  Recustomize(old);
  Recustomize(index);
  // Copied because the handlers that run below may remove the item, which would take its string
  // along.
  std::string text = item->text;
  edit_text_ = text;
  SetButtonText(text.c_str());
  if (edit_) edit_->SetText(text.c_str());
  Raise(kEventCBSelChanged, hit_source, nullptr);
  CloseAndRestore();
}

void ComboBox::OnItemHover(Element *item) {
  if (keyboard_navigating_ || !list_) return;
  long index = list_->GetIndexByTemplate(item);
  if (index >= 0 && index != list_->GetFocusIndex()) list_->SetFocusIndex(index);
}

void ComboBox::OnListTemplateApplied() {
  if (!list_) return;
  if (ScrollBar *bar = list_->GetScrollBar()) {
    // One small scroll step equals one row: the configured item height, or the combo box's own
    // height when none is set.
    bar->SetSmallChange(item_height_ > 0 ? static_cast<double>(item_height_) : GetActualHeight());
    bar->Release();
  }
  // The placement reads margins from the grid's presenter, so an open list is measured again now
  // that its template has been applied.
  if (drop_visible_) SetDDropdownListZone();
}

// ---- the drop-down window ----

ComboBox *ComboBox::GetPopupComboBox() { return s_popup_combobox; }

// Opens or closes the list. Closing returns early without a drop window, so a repeated close
// raises no second event. Opening a list that is already open only places and scrolls it again,
// after raising the opening event.
void ComboBox::ShowDropDownList(signed char show) {
  if (!show) {
    if (!drop_window_) return;
    UninitialDDWndHook();
    drop_visible_ = 0;
    if (s_popup_combobox == this) s_popup_combobox = nullptr;
    std::fill(std::begin(drop_zone_), std::end(drop_zone_), 0);
    Raise(kEventCBDropClosed, nullptr, nullptr);
    return;
  }
  if (!items_) return;
  AddRef();
  // Raised before the rows are counted, so a handler may fill the list at this point and still get
  // the right height.
  Raise(kEventCBDropOpening, nullptr, nullptr);
  if (!drop_visible_) {
    UninitialDDWndHook();
    InitialDDWndHook();
  }
  Application *app = GetAppSingleton();
  if (list_ && drop_window_) {
    SetDDropdownListZone();
    SetVisibleOf(list_panel_, true);
    // Registered once per opening; watching_ records success, so that teardown removes just what
    // was added.
    if (!watching_ && app) {
      AppDelegate d = hooks_->Watch();
      watching_ = app->AddPreSysEvent(&d) != 0;
    }
    if (sel_index_ >= 0) list_->ScrollTemplateToVisible(sel_index_);
    if (sel_index_ >= 0 && list_->GetFocusIndex() < 0) list_->SetFocusIndexEx(sel_index_);
    drop_visible_ = 1;
  }
  // While editing, the field keeps the focus and typing goes on with the list open. Otherwise the
  // list takes it, so that the arrow keys reach OnListKey.
  if (edit_shown_) {
    ShowBtnEdit(0, 0, 1);
  } else {
    ShowBtnEdit(!editable_, 0, 0);
    if (app && list_ && drop_visible_) app->SetFocus(list_);
  }
  s_popup_combobox = drop_visible_ ? this : s_popup_combobox;
  Release();
}

// On any failure drop_window_ stays null, which ShowDropDownList takes as a sign to leave the list
// closed.
void ComboBox::InitialDDWndHook() {
  DropWindowService *service = GetDropWindowService();
  if (!GetAppSingleton() || !service || !list_panel_) return;
  drop_window_ = service->CreateDropWindow(GetWindow());
  if (!drop_window_) return;
  drop_window_->SetCleartoRender(1);
  // The panel, now outside the combo box's tree, still finds the styles and templates above it.
  Resources *own = list_panel_->RetainResource();
  for (Element *e = this; e; e = e->GetParentElement())
    if (Resources *r = e->GetResource()) {
      own->InsertMergedResource(own->GetMergedResourceCount(), r);
      // The references are remembered so that UninitialDDWndHook can remove exactly these
      // dictionaries, even if the combo box has a different parent by then.
      merged_.push_back(QuiRetain(r));
    }
  own->Release();
  drop_window_->SetRoot(list_panel_, 0);
  ComboBox *self = this;
  // The callback holds a plain pointer to the combo box, so it has to be cleared before the box
  // goes; closing the list does that. The far point lies outside the zone, so an activation change
  // asks the list to close.
  service->WatchActivation([self] { self->CheckMousePointInZone(kFarAway); });
}

// Copes with a half-built state, since each piece is tested before it is undone. Removing the
// watch works with a freshly built delegate naming the same object and handler.
void ComboBox::UninitialDDWndHook() {
  DropWindowService *service = ServiceSlot().get();
  if (watching_) {
    if (Application *app = GetAppSingleton()) {
      AppDelegate d = hooks_->Watch();
      app->RemovePreSysEvent(&d);
    }
    watching_ = false;
  }
  if (service) service->WatchActivation(nullptr);
  if (list_panel_) {
    SetVisibleOf(list_panel_, false);
    if (Resources *own = list_panel_->GetResource())
      for (Resources *r : merged_) own->RemoveMergedResource(r, 0);
  }
  for (Resources *r : merged_) r->Release();
  merged_.clear();
  if (!drop_window_) return;
  Window *w = drop_window_;
  // Cleared before the window is taken down, so that a nested close finds nothing left to do.
  // Detaching the root first keeps list_panel_ apart from the window's destruction, ready for the
  // next opening.
  drop_window_ = nullptr;
  w->SetRoot(nullptr, 0);
  if (service) service->DestroyDropWindow(w);
  w->Destroy();  // takes the reference held here
}

// Sizes the grid and places the window. Layout sizes are logical, while the placement uses the
// converted values from LToRSize and ViewToScreen. Eight rows of 24 with list margins of 2 above
// and below and no presenter margins give a panel height of 196 and a list height of 192.
void ComboBox::SetDDropdownListZone() {
  DropWindowService *service = GetDropWindowService();
  if (!drop_window_ || !list_ || !service) return;
  long rows = DropListRows(GetCount(), max_show_count_);
  double w = dropped_width_ > 0 ? static_cast<double>(dropped_width_) : GetActualWidth();
  double h = item_height_ > 0 ? static_cast<double>(item_height_) : GetActualHeight();
  list_->SetTemplateHeight(std::trunc(h));
  list_->SetTemplateWidth(w);
  list_->SetOverScrollScale(0);
  list_->SetScrollSpeed(h);
  DRect list_m{}, item_m{};
  list_->GetMargin(&list_m);
  if (Element *presenter = list_->GetPresenter()) presenter->GetMargin(&item_m);
  DSize panel{w + item_m.left + item_m.right,
              rows * h + list_m.top + list_m.bottom + item_m.top + item_m.bottom};
  list_->SetWidth(panel.width - list_m.left - list_m.right);
  list_->SetHeight(panel.height - list_m.top - list_m.bottom);
  DSize r = LToRSize(DSize{w, GetActualHeight()});
  double r_panel_h = LToRSize(panel).height;
  DSize corner = LToRSize(DSize{GetActualX(), GetActualY()});
  DPOINT s = service->ViewToScreen(GetWindow(), DPOINT{corner.width, corner.height});
  DropPlacementInput in{s.x, s.y, r.width, r.height, r_panel_h, 0, 0, drop_show_pos_ != 0};
  service->ScreenSpan(s, &in.screen_top, &in.screen_bottom);
  DropPlacement place = PlaceDropList(in);
  std::copy(std::begin(place.zone), std::end(place.zone), drop_zone_);
  drop_rh_ = r.height;
  service->ShowDropWindow(drop_window_, s.x, place.list_top, panel);
}

// Returns true for a point over the combo box or its list. For any other point the event is raised
// first, and the list stays open if a handler marks it handled; the result is false in both cases.
bool ComboBox::CheckMousePointInZone(DPOINT p) {
  if (!drop_visible_) return false;
  if (InDropZone(drop_zone_, p.x, p.y)) return true;
  AddRef();
  ShowBtnEdit(!editable_, 0, 0);
  edit_shown_ = editable_;
  ComboBoxEventArgs args(kEventCBDropOutside, this, nullptr, nullptr);
  args.point = p;
  RouteEvent(&args);
  if (!args.GetHandled()) ShowDropDownList(0);
  Release();
  return false;
}

// Returns true to swallow the event. Return and Escape are swallowed and ask the list to close;
// other keys go on to the focused element.
bool ComboBox::OnWatchEvent(void *native) {
  DropWindowService *service = ServiceSlot().get();
  DropWatchEvent e;
  if (!drop_visible_ || !service || !service->ReadEvent(native, drop_window_, &e)) return false;
  if (e.kind == DropWatchEvent::kKeyDown) {
    if (e.key_code == kKeyReturn) {
      // Return accepts the highlighted item before the list closes.
      if (list_ && list_->GetFocusIndex() >= 0) SetSelIndex(list_->GetFocusIndex(), true, nullptr);
    } else if (e.key_code != kKeyEscape) {
      return false;
    }
    CheckMousePointInZone(kFarAway);
    return true;
  }
  if (e.kind != DropWatchEvent::kMouseDown || e.in_drop_window) return false;
  // A press outside is swallowed, so it only dismisses the list. A press on the combo box itself
  // is inside the zone and passes through, which lets its own handlers toggle the list.
  return !CheckMousePointInZone(DPOINT{e.x, e.y});
}

// The rectangle is all zeros while the list is closed, so callers can tell that state from the
// result.
void ComboBox::GetDropDownListRect(RECT *out) const {
  if (!out) return;
  *out = RECT{0, 0, 0, 0};
  if (!drop_visible_) return;
  int32_t rh = static_cast<int32_t>(drop_rh_);
  *out = RECT{drop_zone_[0], drop_zone_[1], drop_zone_[2], drop_zone_[3]};
  if (drop_show_pos_) out->bottom -= rh;
  else out->top += rh;
}

}  // namespace PubQuindle
