// The combo box: its item array, item delegate, selection and edit-field text.
#include "quindle/ComboBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quindle/Button.h"
#include "quindle/Convert.h"
#include "quindle/Edit.h"
#include "quindle/EventManager.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiParser.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"

namespace PubQuindle {

namespace {

// The COM id of IUnknown, in memory byte order.
constexpr CFUUIDBytes kIID_IUnknownBytes = QuiUuidFromText("00000000-0000-0000-C000-000000000046");

bool ParseFlag(const char *t) { return stricmp(t, "true") == 0 || (stricmp(t, "false") != 0 && std::atol(t) != 0); }

long ParseNumber(const char *t) { return t[0] == '#' ? std::strtol(t + 1, nullptr, 16) : std::strtol(t, nullptr, 10); }

template <typename T>
T *FindPart(Element *root, const char *name) {
  Element *e = nullptr;
  if (!root->FindElement(name, &e) || !e) return nullptr;
  auto *part = dynamic_cast<T *>(e);
  if (!part) e->Release();
  return part;  // with the reference FindElement added
}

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

bool InDropZone(const int32_t zone[4], double x, double y) {
  return zone[0] <= x && x < zone[2] && zone[1] <= y && y <= zone[3];
}

long DropListRows(long count, long max_show) { return std::max(1L, std::min(count, max_show)); }

// ---- items ----

ComboBox::ComboBoxItem::~ComboBoxItem() { SetImage(nullptr); }

void ComboBox::ComboBoxItem::SetImage(ImageThumb *image) {
  if (image) image->AddRef();
  if (image_) image_->Release();
  image_ = image;
}

HRESULT ComboBox::CComboBoxList::QueryInterface(CFUUIDBytes iid, void **out) {
  if (!out) return kQuiNotImplemented;
  *out = nullptr;
  if (!QuiUuidEqual(iid, kIID_IUnknownBytes)) return kQuiNotImplemented;
  AddRef();
  *out = static_cast<IUnknown *>(this);
  return 0;
}

uint32_t ComboBox::CComboBoxList::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

IUnknown *ComboBox::CComboBoxList::GetItem(long index) {
  ComboBoxItem *item = PeekItem(index);
  if (item) item->AddRef();
  return item;
}

ComboBox::ComboBoxItem *ComboBox::CComboBoxList::PeekItem(long index) const {
  return index >= 0 && index < static_cast<long>(items_.size()) ? items_[index] : nullptr;
}

long ComboBox::CComboBoxList::AddItem(ComboBoxItem *item) {
  if (!item) return -1;
  item->AddRef();
  items_.push_back(item);
  return static_cast<long>(items_.size()) - 1;
}

bool ComboBox::CComboBoxList::InsertItemByIdx(long index, ComboBoxItem *item) {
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

HRESULT ComboBox::CCBItemDelegate::DidCreateUI(DataContainer *, long, Element *element) {
  if (!element) return kQuiNotImplemented;
  for (const char *name : {"_roll", "_push"})
    if (Element *e = FindPart<Element>(element, name)) {
      SetVisibleOf(e, false);
      e->Release();
    }
  return 0;
}

HRESULT ComboBox::CCBItemDelegate::WillDestroyUI(DataContainer *c, long index, Element *element) {
  return DidCreateUI(c, index, element);
}

// ---- the element ----

// Receives the parts' events for the combo box.
class ComboBox::Hooks : public Object {
 public:
  explicit Hooks(ComboBox *owner) : owner_(owner) {}
  void OnEditText(Object *sender, EventArgs *args) {
    if (owner_) owner_->OnEditTextChanged(sender, args);
  }
  ComboBox *owner_;
};

ComboBox::ComboBox() : hooks_(new Hooks(this)), items_(new CComboBoxList()), delegate_(new CCBItemDelegate(this)) {
  SetFocusable(1);
}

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

void ComboBox::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<ComboBox *>(source);
  if (!from) return;
  drop_show_pos_ = from->drop_show_pos_, max_show_count_ = from->max_show_count_, editable_ = from->editable_;
  dropped_width_ = from->dropped_width_, item_height_ = from->item_height_;
}

void ComboBox::ReleaseParts() {
  if (list_) {
    list_->SetDataArray(nullptr);
    list_->SetDataItemDelegate(nullptr);
  }
  if (edit_) edit_->RemoveEventHandler(kEventEditTextChanged, hooks_, QuiHandler(&Hooks::OnEditText));
  QuiRetainSet(list_, static_cast<TemplateGrid *>(nullptr));
  QuiRetainSet(edit_, static_cast<Edit *>(nullptr));
  QuiRetainSet(btn_edit_, static_cast<Element *>(nullptr));
}

void ComboBox::_Destroy() {
  ReleaseParts();
  if (items_) items_->ClearAllItem();
  Element::_Destroy();
}

signed char ComboBox::Parse(QuiParser *parser) {
  if (!Element::Parse(parser)) return 0;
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
  if (edit_ && btn_edit_) {
    signed char on = editable_;
    edit_->UpdateValue(kPropEnable, VT_Bool, &on);
    SetVisibleOf(edit_, editable_);
    SetVisibleOf(btn_edit_, !editable_);
  }
  if (edit_) edit_->AddEventHandler(kEventEditTextChanged, hooks_, QuiHandler(&Hooks::OnEditText));
  return 1;
}

DSize ComboBox::MeasureCore(DSize available) {
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->Measure(&available);
  return available;
}

void ComboBox::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  DRect r{GetActualX(), GetActualY(), GetActualX() + GetActualWidth(), GetActualY() + GetActualHeight()};
  DSize a{r.right - r.left, r.bottom - r.top};
  // The final rect is kept, so a later arrange of the part alone places it here again.
  for (size_t i = 0; i < GetChildCount(); ++i) {
    GetChild(i)->SetAvailableSize(&a);
    GetChild(i)->SetFinalRect(&r);
    GetChild(i)->Arrange(&r);
  }
}

void ComboBox::Raise(uint32_t code, Object *hit_source, const char *text) {
  AddRef();
  ComboBoxEventArgs args(code, this, hit_source, text && *text ? text : nullptr);
  RouteEvent(&args);
  Release();
}

void ComboBox::SetButtonText(const char *text) {
  if (auto *b = dynamic_cast<Button *>(btn_edit_)) b->SetText(text);
}

void ComboBox::Recustomize(long index) {
  if (list_ && index >= 0 && index < GetCount()) list_->InvalidateItem(index);
}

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

void ComboBox::ResetContent() {
  items_->ClearAllItem();
  if (list_) list_->UpdateDataArray();
  sel_index_ = -1;
}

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
  if (sel_index_ >= index) ++sel_index_;
  if (list_) list_->InsertItemAtIndex(index);
  return index;
}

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

void ComboBox::OnEditTextChanged(Object *, EventArgs *) {
  if (!edit_) return;
  std::vector<char> buf(edit_->GetText(nullptr, 0) + 1);
  edit_->GetText(buf.data(), static_cast<uint32_t>(buf.size()));
  std::string text(buf.data());
  if (edit_limit_len_ > 0 && text.size() > edit_limit_len_) {
    text.resize(CutAtCharBoundary(text.data(), text.size(), edit_limit_len_));
    edit_->SetText(text.c_str());  // raises the change once more, with the cut text
  }
  edit_text_ = text;
  SetButtonText(text.c_str());
  Raise(kEventCBEditChanged, nullptr, text.c_str());
}

}  // namespace PubQuindle
