/*
 * Binds style items and group headers to the templates the grid hands them, and turns clicks there
 * into calls on the owning style panel. The lasting state (checked, selected, expanded, texts)
 * lives in the item or group, so a template can be dropped and another one filled from it by
 * Update. Bind takes a reference to each named part and adds the handlers; Unbind undoes both and
 * has to run before the object dies. Pointer moves reach an item as property changes and refresh
 * just its hover marks.
 */
#include "style_list_view.h"

#include "style_panel.h"

#include "main_frame.h"
#include "quindle/EventArgs.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TextBlock.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

using PubQuindle::Element;
using PubQuindle::MultiTemplateGridData;
using PubQuindle::MultiTemplateGridIndex;
using side_panels::SameName;

namespace {

constexpr uint32_t kPropertyChangedEvent = 0x20011;
// The order must match the enum in CStyleMTGDataItem, since Bind stores the element found for name
// i in parts_[i]. The same holds for kTitleParts and the enum of CStyleMTGDataArray.
const char *const kItemParts[] = {"Chk_Select", "Chk_Style", "Btn_Edit", "Btn_Delete",
                                  "Item_Rollover", "Item_Push", "Txt_Roll"};
const char *const kTitleParts[] = {"Txt_Title", "Chk_Expand", "Btn_Add", "Pan_GroupS"};

template <size_t N>
Element *PartNamed(Element *const (&parts)[N], const char *const (&names)[N], const char *name) {
  for (size_t i = 0; i < N; ++i)
    if (std::string_view(names[i]) == name) return parts[i];
  return nullptr;
}

// Buttons and text blocks take the text; null or another kind of element is passed over, so
// callers may hand in parts that are not bound.
void SetText(Element *e, const std::string &text) {
  if (auto *box = dynamic_cast<PubQuindle::Button *>(e)) box->SetText(text.c_str());
  else if (auto *block = dynamic_cast<PubQuindle::TextBlock *>(e)) block->SetText(text.c_str());
}

bool Over(Element *e) { return e && e->IsMouseOver(); }

}  // namespace

// ---- items ----

CStyleMTGDataItem::CStyleMTGDataItem(CStylePanel *owner, CStyleResource *style, int group_id, bool checked)
    : owner_(owner), style_(style), group_id_(group_id), checked_(checked) {}

// The elements hold handlers that point at this item, so they must be removed before it goes away.
CStyleMTGDataItem::~CStyleMTGDataItem() { Unbind(); }

// The name is fetched on first use and kept until SetStyle or Clear empties it.
const std::string &CStyleMTGDataItem::GetName() {
  if (name_.empty() && style_) name_ = style_->GetDisplayName();
  return name_;
}

// Afterwards the item is inert: with no owner a click is ignored, and with no style the name stays
// empty.
void CStyleMTGDataItem::Clear() {
  name_.clear();
  Unbind();
  style_ = nullptr;
  owner_ = nullptr;
}

void CStyleMTGDataItem::SetStyle(CStyleResource *style) {
  style_ = CZBAutoPtr<CStyleResource>(style);
  // The cached name has to go before the GetName calls below, or the parts would keep showing the
  // previous style's name.
  name_.clear();
  SetText(parts_[kStyle], GetName());
  SetText(parts_[kRoll], GetName());
}

void CStyleMTGDataItem::SetChecked(bool on) {
  checked_ = on;
  side_panels::SetChecked(dynamic_cast<PubQuindle::CheckBox *>(parts_[kSelect]), on);
  // A checked item keeps its box in view; an unchecked one shows it just while the pointer is over
  // the item.
  side_panels::SetVisible(parts_[kSelect], on || IsPointerOver());
}

void CStyleMTGDataItem::SetSelected(bool on) {
  selected_ = on;
  side_panels::SetChecked(dynamic_cast<PubQuindle::CheckBox *>(parts_[kStyle]), on);
  side_panels::SetVisible(parts_[kPush], on);
  side_panels::SetVisible(parts_[kRoll], on || IsPointerOver());
  SetStyleTip(on ? "IDS_CLICKORIGINAL" : "IDS_CLICKPREVIEW");
}

// The style button's tip: the text of `id` (empty without one).
void CStyleMTGDataItem::SetStyleTip(const char *id) {
  if (!parts_[kStyle]) return;
  const std::string text = owner_ ? side_panels::Text(owner_->GetFramework(), id) : std::string();
  parts_[kStyle]->SetTips(text.c_str());
}

void CStyleMTGDataItem::Bind(Element *element) {
  // Binding the same element again would add every handler twice. A null element gets past this
  // test, drops the old binding and returns before anything is hooked.
  if (element == root_ && hooked_) return;
  Unbind();
  SetRootElement(element);
  for (size_t i = 0; i < kPartCount; ++i) parts_[i] = side_panels::FindAs(element, kItemParts[i]);
  side_panels::SetVisible(parts_[kEdit], false);
  side_panels::SetVisible(parts_[kDelete], false);
  if (!element) return;
  hooked_ = true;
  element->AddEventHandler(kPropertyChangedEvent, this, PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPropertyChanged));
  // The parts are watched as well as the root because IsPointerOver counts the pointer on any of
  // them as being over the item.
  for (int i : {kSelect, kStyle, kEdit, kDelete})
    if (parts_[i]) {
      parts_[i]->AddEventHandler(kPropertyChangedEvent, this,
                                 PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPropertyChanged));
      parts_[i]->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPartClicked));
    }
}

void CStyleMTGDataItem::Unbind() {
  // Handlers come off first, while root_ and parts_ still point at the elements; the references
  // are given back after that. A second call finds hooked_ false and the parts null, so it does no
  // harm.
  if (hooked_ && root_) {
    root_->RemoveEventHandler(kPropertyChangedEvent, this, PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPropertyChanged));
    for (int i : {kSelect, kStyle, kEdit, kDelete})
      if (parts_[i]) {
        parts_[i]->RemoveEventHandler(kPropertyChangedEvent, this,
                                      PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPropertyChanged));
        parts_[i]->RemoveEventHandler(PubQuindle::kEventClicked, this,
                                      PubQuindle::QuiHandler(&CStyleMTGDataItem::OnPartClicked));
      }
  }
  hooked_ = false;
  for (Element *&e : parts_) side_panels::ReleaseElement(e);
  SetRootElement(nullptr);
}

void CStyleMTGDataItem::DidCreateUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  Bind(element);
  Update();
}

void CStyleMTGDataItem::CustomizeUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  if (element != root_) Bind(element);
  Update();
}

void CStyleMTGDataItem::WillDestroyUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *element) {
  // A notice about an element other than the bound one leaves the current binding alone.
  if (element == root_) Unbind();
}

Element *CStyleMTGDataItem::Part(const char *name) const { return PartNamed(parts_, kItemParts, name); }

void CStyleMTGDataItem::Update() {
  if (!root_) return;
  side_panels::SetVisible(parts_[kRollover], false);
  side_panels::SetVisible(parts_[kPush], false);
  side_panels::SetVisible(parts_[kRoll], false);
  SetText(parts_[kStyle], GetName());
  side_panels::SetVisible(parts_[kStyle], true);
  SetText(parts_[kRoll], GetName());
  SetChecked(checked_);
  SetSelected(selected_);
  // Comes last so that the pointer's position and the flags set above together decide what is
  // finally visible.
  ShowHover();
}

bool CStyleMTGDataItem::IsPointerOver() const {
  if (Over(root_)) return true;
  for (int i : {kSelect, kStyle, kEdit, kDelete})
    if (Over(parts_[i])) return true;
  return false;
}

// Edit and delete are offered in group 0 alone. For example, a selected, unchecked item of group 0
// shows "Txt_Roll" but no check box, rollover, edit or delete while the pointer is elsewhere; with
// the pointer over it all five appear.
void CStyleMTGDataItem::ShowHover() {
  const bool over = IsPointerOver();
  side_panels::SetVisible(parts_[kSelect], over || checked_);
  side_panels::SetVisible(parts_[kRollover], over);
  side_panels::SetVisible(parts_[kRoll], over || selected_);
  side_panels::SetVisible(parts_[kEdit], over && group_id_ == 0);
  side_panels::SetVisible(parts_[kDelete], over && group_id_ == 0);
}

void CStyleMTGDataItem::OnPropertyChanged(PubQuindle::Object *, PubQuindle::EventArgs *args) {
  auto *changed = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  if (!changed || changed->GetPropertyIndex() != PubQuindle::kPropIsMouseOver) return;
  ShowHover();
}

void CStyleMTGDataItem::OnPartClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  if (!owner_ || !sender) return;
  CZBAutoPtr<CStyleMTGDataItem> keep(this);  // a delete may drop the list's reference
  // The position is looked up at the moment of the click, and a negative group, meaning the panel
  // does not find this item, ends the handling.
  auto [group, index] = owner_->IndexOf(this);
  if (group < 0) return;
  // The check box has already toggled when the click arrives, so its state is the new one to pass
  // on.
  if (sender == parts_[kSelect]) owner_->OnCheckClick(group, index, side_panels::IsChecked(sender));
  else if (sender == parts_[kStyle]) owner_->OnStyleClick(group, index);
  else if (sender == parts_[kEdit] && group_id_ == 0) owner_->OnEditClick(group, index);
  else if (sender == parts_[kDelete] && group_id_ == 0) owner_->OnDeleteClick(group, index);
}

// ---- groups ----

void CStyleMTGDataArray::RemoveAllItems() {
  // The header is let go before the base class drops the items.
  Unbind();
  CMTGItemArrayBase::RemoveAllItems();
}

void CStyleMTGDataArray::Bind(Element *element) {
  // Without a "Txt_Title" part the test fails and the header is bound anew, which is harmless
  // because Unbind removes the old handlers first.
  if (element == title_ && parts_[kTitle]) return;
  Unbind();
  SetTitleElement(element);
  for (size_t i = 0; i < kPartCount; ++i) parts_[i] = side_panels::FindAs(element, kTitleParts[i]);
  side_panels::SetVisible(parts_[kExpand], true);
  // A starting value; the callers run Update next, which sets the box to the group's expanded
  // flag.
  side_panels::SetChecked(dynamic_cast<PubQuindle::CheckBox *>(parts_[kExpand]), true);
  side_panels::SetVisible(parts_[kSeparator], false);
  for (int i : {kExpand, kAdd})
    if (parts_[i])
      parts_[i]->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CStyleMTGDataArray::OnPartClicked));
}

// Needs no hooked flag: released parts become null, so a repeated call skips them.
void CStyleMTGDataArray::Unbind() {
  for (int i : {kExpand, kAdd})
    if (parts_[i])
      parts_[i]->RemoveEventHandler(PubQuindle::kEventClicked, this,
                                    PubQuindle::QuiHandler(&CStyleMTGDataArray::OnPartClicked));
  for (Element *&e : parts_) side_panels::ReleaseElement(e);
  SetTitleElement(nullptr);
}

void CStyleMTGDataArray::DidCreateTitle(MultiTemplateGridData *, long group, Element *element) {
  Bind(element);
  index_ = group;
  Update();
}

void CStyleMTGDataArray::CustomizeTitle(MultiTemplateGridData *, long group, Element *element) {
  if (element != title_) Bind(element);
  index_ = group;
  Update();
}

Element *CStyleMTGDataArray::Part(const char *name) const { return PartNamed(parts_, kTitleParts, name); }

void CStyleMTGDataArray::Update() {
  SetText(parts_[kTitle], title_text_);
  side_panels::SetVisible(parts_[kAdd], IsAddShown());
  side_panels::SetChecked(dynamic_cast<PubQuindle::CheckBox *>(parts_[kExpand]), expanded_);
  UpdateSeparator();
}

void CStyleMTGDataArray::UpdateSeparator() { side_panels::SetVisible(parts_[kSeparator], IsSeparatorShown()); }

void CStyleMTGDataArray::OnPartClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  if (!owner_ || !sender) return;
  CZBAutoPtr<CStyleMTGDataArray> keep(this);
  if (sender == parts_[kExpand]) {
    const int group = owner_->IndexOf(this);
    if (group >= 0) owner_->ToggleGroup(group);
  } else if (sender == parts_[kAdd]) {
    OnAdd();
  }
}

void CStyleMTGDataArray::OnAdd() {
  if (!owner_) return;
  CAppFramework *framework = owner_->GetFramework();
  // The limit is the largest number of user styles: one below it a new style may still be started,
  // at it the alert appears instead.
  if (owner_->CountUserStyles() < CStylePanel::kUserStyleLimit) {
    if (CSidePanelMgr *mgr = owner_->GetOwnerMgr()) {
      // The custom panel is opened with no existing style before the frame is asked to resubmit
      // the edit.
      mgr->ShowCustomPanelWithStyle(1, nullptr);
      if (CUIMainFrame *frame = mgr->GetMainFrame()) frame->ResubmitEdit(false);
    }
    side_panels::TrackByte(framework, 2701, 1);
    return;
  }
  side_panels::AskCritical(framework, "IDS_CUSTOMNUM_WARNING", {"IDS_OK"});
}
