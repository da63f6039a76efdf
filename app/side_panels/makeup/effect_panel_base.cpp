/*
 * Provides the shared base of the makeup effect panels: template and colour cells, an adapter
 * around the template grid element, a panel with header, switch and sliders, and the colour
 * positions. Cells live in the adapter, and its Link connects them to the grid: the grid asks the
 * delegate to bind a cell when its UI appears and raises selection events, which travel through
 * the adapter to the cell and, if the notify flag is set, on to the owning panel. User input on a
 * panel ends in Apply or SwitchOff, while refreshes set controls directly. Element references are
 * counted by hand, so teardown must detach handlers before it releases elements.
 */
#include "effect_panel_base.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "edit_res_loader.h"
#include "makeup_panel_mgr.h"
#include "quindle/Button.h"
#include "quindle/DataContainer.h"
#include "quindle/EventArgs.h"
#include "quindle/Image.h"
#include "quindle/QuiImage.h"
#include "quindle/ScrollBar.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"

using PubQuindle::Element;

namespace {

// The caller owns the reference that comes back and must release it. A null host, a null name or
// an element that is not found gives null.
PubQuindle::Element *FindIn(PubQuindle::Element *host, const char *name) {
  if (!host || !name) return nullptr;
  PubQuindle::Element *e = nullptr;
  if (!host->FindElement(name, &e)) return nullptr;
  return e;  // one reference
}

void ShowElement(PubQuindle::Element *e, bool visible) {
  if (e) e->SetVisible(visible ? 1 : 0);
}

}  // namespace

// Cuts the directory and the last extension: "Lips/Rose.v2.bin" becomes "Rose.v2". A dot in first
// place is kept, so ".bin" stays ".bin" and the title does not become empty.
std::string TemplateTitle(const std::string &name) {
  std::string title = name;
  const size_t slash = title.find_last_of("/\\");
  if (slash != std::string::npos) title.erase(0, slash + 1);
  const size_t dot = title.rfind('.');
  if (dot != std::string::npos && dot > 0) title.erase(dot);
  return title;
}

// Grid items.

CFeatureGridItemBase::~CFeatureGridItemBase() { CFeatureGridItemBase::ReleaseTemplate(); }

// Can be called again for a new UI: the old parts are released first. The item then holds one
// reference on the root and one on each part found; a part that is missing is stored as null under
// its name.
void CFeatureGridItemBase::BindTemplate(PubQuindle::Element *root, long, bool selected) {
  ReleaseTemplate();
  if (!root) return;
  root->AddRef();
  root_ = root;
  selected_ = selected;
  for (const char *name : PartNames()) parts_.emplace_back(name, FindIn(root, name));
}

// Leaves the item unbound, with no parts and no root, so a second call, such as the one from the
// destructor, finds nothing left to release.
void CFeatureGridItemBase::ReleaseTemplate() {
  for (auto &[name, e] : parts_)
    if (e) e->Release();
  parts_.clear();
  if (root_) root_->Release();
  root_ = nullptr;
}

// The pointer is borrowed and lasts as long as the binding. An unbound item, a name outside
// PartNames and a missing part all give null, which the helpers here accept.
PubQuindle::Element *CFeatureGridItemBase::Part(const char *name) const {
  for (const auto &[n, e] : parts_)
    if (std::strcmp(n, name) == 0) return e;
  return nullptr;
}

namespace {

// A thumbnail holder over a copy of a 32-bit preview.
PubQuindle::ImagePri *ThumbOf(CImageData *image) {
  const ZBImageRecord *r = image ? image->GetImageRecord() : nullptr;
  // Anything but a 32-bit image of at least header size is refused, and the cell then keeps the
  // picture it has.
  if (!r || r->bits_per_pixel != 32 || r->size < kDibHeaderSize) return nullptr;
  auto *data = new uint8_t[r->size];
  std::memcpy(data, r->data, r->size);
  auto *thumb = new PubQuindle::ImagePri();
  thumb->SetData(data);
  thumb->SetDataSize(PubQuindle::SIZE{static_cast<int32_t>(r->width), static_cast<int32_t>(r->height)});
  thumb->SetThumbSize(static_cast<long>(r->size));
  return thumb;
}

// An element that is null or no check box is ignored, because the cast then gives null.
void SetChecked(PubQuindle::Element *e, bool on) {
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(e)) c->SetChecked(on ? 1 : 0);
}

}  // namespace

void CFeatureGridItem::BindTemplate(PubQuindle::Element *root, long index, bool selected) {
  CFeatureGridItemBase::BindTemplate(root, index, selected);
  ShowElement(Part("Item_Roll"), false);
  ApplyLook();
}

void CFeatureGridItem::UpdateTemplate() {
  if (auto *img = dynamic_cast<PubQuindle::Image *>(Part("img_display"))) {
    CZBAutoPtr<CImageData> preview;
    if (template_) template_->GetPreviewImage(&preview);
    if (PubQuindle::ImagePri *thumb = ThumbOf(preview.get())) {
      img->SetImage(thumb);
      // Gives up the reference that ThumbOf created; from here on the image element has to hold
      // its own.
      thumb->Release();
    }
  }
  ApplyLook();
}

// Select and Norm are shown in turn, never together. The hover part is hidden on selection because
// no mouse event need follow to clear it.
void CFeatureGridItem::ApplyLook() {
  ShowElement(Part("Item_Select"), selected_);
  ShowElement(Part("Item_Norm"), !selected_);
  if (selected_) ShowElement(Part("Item_Roll"), false);
}

void CFeatureGridItem::OnHover(bool over) {
  PubQuindle::Element *roll = Part("Item_Roll");
  if (!roll) return;
  // A selected cell keeps its look under the mouse. Without this branch, leaving the cell would
  // bring back Norm next to Select.
  if (selected_) {
    ShowElement(roll, false);
    ShowElement(Part("Item_Norm"), false);
    return;
  }
  ShowElement(roll, over);
  ShowElement(Part("Item_Norm"), !over);
}

void CFeatureGridItem::OnSelectionChanged(bool selected, long, bool notify) {
  selected_ = selected;
  ApplyLook();
  // The owner hears only of a selection made with notify set. Deselection and selections made
  // while the controls are being refreshed stay silent, so a refresh does not act like a user's
  // choice.
  if (selected && notify && owner_) owner_->OnTemplateSelected(template_.get());
}

std::string CFeatureGridItem::GetName() const { return template_ ? TemplateTitle(template_->GetName()) : ""; }

TemplateColorList CFeatureGridItem::GetRecommendColors() const {
  TemplateColorList colors{};
  if (template_) template_->GetRecommendColors(&colors);
  return colors;
}

void CColorGridItem::UpdateTemplate() {
  if (PubQuindle::Element *swatch = Part("Pan_FColor")) swatch->SetBkColor(DrawColor(color_));
  ShowElement(Part("Pan_FColor"), true);
  ShowElement(Part("Chk_ColorPan"), true);
  ShowElement(Part("Txt_Num"), false);
  ApplyLook();
}

void CColorGridItem::ApplyLook() { SetChecked(Part("Chk_ColorPan"), selected_); }

void CColorGridItem::OnSelectionChanged(bool selected, long, bool notify) {
  selected_ = selected;
  ApplyLook();
  if (selected && notify && owner_) owner_->OnColorSelected(color_);
}

// An unselected cell goes through the grid, which clears the old cell and reports the new colour.
// For a cell already selected the grid has no change to report, so that case is handled here.
void CColorGridItem::OnClick(long index) {
  if (!selected_) {
    if (grid_) grid_->SelectItem(index, true);
    return;
  }
  ApplyLook();  // the check box cannot be cleared
  // The selected colour stays selected; it switches an effect that is off back on.
  if (owner_ && !owner_->IsEffectOn()) owner_->OnColorSelected(color_);
}

void CColorPosGridItem::BindTemplate(PubQuindle::Element *root, long index, bool) {
  CFeatureGridItemBase::BindTemplate(root, index, selected_);  // keeps its own flag
}

void CColorPosGridItem::UpdateTemplate() {
  if (PubQuindle::Element *swatch = Part("Pan_FColor")) swatch->SetBkColor(DrawColor(color_));
  ApplyLook();
}

// The cell keeps the new colour as well as painting it, so a later selection reports this one and
// a rebuilt UI shows it again.
void CColorPosGridItem::SetColor(uint32_t color) {
  color_ = color;
  if (PubQuindle::Element *swatch = Part("Pan_FColor")) swatch->SetBkColor(DrawColor(color_));
  ApplyLook();
}

// The number belongs to the selected cell alone. Its text and foreground are set on each call,
// since SetColor can change the colour while the cell stays selected.
void CColorPosGridItem::ApplyLook() {
  SetChecked(Part("Chk_ColorPan"), selected_);
  PubQuindle::Element *number = Part("Txt_Num");
  ShowElement(number, selected_);
  if (auto *t = dynamic_cast<PubQuindle::TextBlock *>(number); t && selected_) {
    t->SetText(NumberText().c_str());
    t->SetFGColor(NumberForeground());
  }
}

void CColorPosGridItem::OnSelectionChanged(bool selected, long, bool notify) {
  selected_ = selected;
  ApplyLook();
  if (selected && notify && owner_) owner_->OnColorPositionSelected(position_, color_);
}

// The final ApplyLook puts the check mark back to match selected_, because the click itself has
// toggled the box. Clicking a selected position does nothing more.
void CColorPosGridItem::OnClick(long index) {
  if (!selected_ && grid_) grid_->SelectItem(index, true);
  ApplyLook();
}

// The grid adapter.

// What the template grid element holds of the adapter: its item array, its item delegate and
// the target of its events. Their lifetime is the adapter's; the grid lets go of them at Uninit.
class CEffectParamTemplateGrid::Link : public PubQuindle::Object {
 public:
  explicit Link(CEffectParamTemplateGrid *owner, PubQuindle::TemplateGrid *grid)
      : owner_(owner), grid_(grid), array_(owner), delegate_(owner, this) {
    // The delegate and the handlers are set here, but the item array is handed over only in
    // Refresh, when the adapter has its items.
    grid_->SetDataItemDelegate(&delegate_);
    for (uint32_t code : kCodes) grid_->AddEventHandler(code, this, PubQuindle::QuiHandler(&Link::OnGridEvent));
  }
  // Handlers come off first, so letting go of the array cannot send selection events back. The
  // array goes before the delegate, which is thus still in place if the grid tears down cell UI at
  // that moment. The adapter's items must still exist here.
  ~Link() override {
    for (uint32_t code : kCodes) grid_->RemoveEventHandler(code, this, PubQuindle::QuiHandler(&Link::OnGridEvent));
    for (auto &[e, index] : boxes_) e->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&Link::OnBoxClick));
    for (PubQuindle::Element *e : roots_) e->RemoveEventHandler(kEventPropertyChanged, this, PubQuindle::QuiHandler(&Link::OnRootChanged));
    grid_->SetDataArray(nullptr);
    grid_->SetDataItemDelegate(nullptr);
  }
  void Refresh() {
    // The array object is the same each time and only its count changes, so the grid is also told
    // to update.
    grid_->SetDataArray(&array_);
    grid_->UpdateDataArray();
  }
  PubQuindle::TemplateGrid *Grid() const { return grid_; }

 private:
  static constexpr uint32_t kCodes[] = {PubQuindle::kEventTemplateSelected, PubQuindle::kEventTemplateUnselected,
                                        PubQuindle::kEventTemplateSelectBegin, PubQuindle::kEventTemplateSelectEnd,
                                        PubQuindle::kEventTemplateScrolled};
  // A property of an item's element changed (the mouse over it among them).
  static constexpr uint32_t kEventPropertyChanged = 0x20011;

  class Array : public PubQuindle::QuiArray {
   public:
    explicit Array(CEffectParamTemplateGrid *owner) : owner_(owner) {}
    PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return PubQuindle::kQuiNotImplemented; }
    // The counts are fixed because the object is a member of Link and ends with it; a Release from
    // the grid must not delete it.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    long GetCount() override { return owner_->GetCount(); }
    // The grid only needs something that is not null for a valid index. The array returns itself,
    // and the real cell is looked up by index in the delegate.
    IUnknown *GetItem(long index) override { return index >= 0 && index < GetCount() ? this : nullptr; }

   private:
    CEffectParamTemplateGrid *owner_;
  };

  class Delegate : public PubQuindle::IDCDataItemUICustomize {
   public:
    Delegate(CEffectParamTemplateGrid *owner, Link *link) : owner_(owner), link_(link) {}
    PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override {
      if (!out || !PubQuindle::QuiUuidEqual(iid, PubQuindle::kIID_IDCDataItemUICustomize)) return PubQuindle::kQuiNotImplemented;
      *out = static_cast<PubQuindle::IDCDataItemUICustomize *>(this);
      return 0;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    PubQuindle::HRESULT CustomizeUI(PubQuindle::DataContainer *, long index, PubQuindle::Element *) override {
      if (CFeatureGridItemBase *item = owner_->GetItem(index)) item->UpdateTemplate();
      return 0;
    }
    PubQuindle::HRESULT DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override {
      if (CFeatureGridItemBase *item = owner_->GetItem(index)) {
        // Binding has to come first, because the Part lookup on the next line reads the parts that
        // it stores.
        item->BindTemplate(e, index, c->IsSelectedItem(index) != 0);
        link_->WatchBox(item->Part("Chk_ColorPan"), index);
        // Only feature cells have a hover look, so only their roots are watched for property
        // changes.
        if (dynamic_cast<CFeatureGridItem *>(item)) link_->WatchRoot(e);
      }
      return 0;
    }
    PubQuindle::HRESULT WillDestroyUI(PubQuindle::DataContainer *, long index, PubQuindle::Element *) override {
      if (CFeatureGridItemBase *item = owner_->GetItem(index)) {
        // Both handlers must come off before ReleaseTemplate: after it Part and GetTemplateRoot
        // return null, and the handlers could no longer be found from the item.
        link_->UnwatchBox(item->Part("Chk_ColorPan"));
        link_->UnwatchRoot(item->GetTemplateRoot());
        item->ReleaseTemplate();
      }
      return 0;
    }

   private:
    CEffectParamTemplateGrid *owner_;
    Link *link_;
  };

  void WatchBox(PubQuindle::Element *box, long index) {
    if (!box) return;
    // The handler is added only for a box not yet known, otherwise one click would be handled
    // twice. A known box just gets its new index.
    if (boxes_.emplace(box, index).second)
      box->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&Link::OnBoxClick));
    else
      boxes_[box] = index;
  }
  void UnwatchBox(PubQuindle::Element *box) {
    // erase returns 0 for a box that was not watched, so a handler is removed only where one was
    // added.
    if (box && boxes_.erase(box))
      box->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&Link::OnBoxClick));
  }

  void WatchRoot(PubQuindle::Element *root) {
    if (root && roots_.insert(root).second)
      root->AddEventHandler(kEventPropertyChanged, this, PubQuindle::QuiHandler(&Link::OnRootChanged));
  }
  void UnwatchRoot(PubQuindle::Element *root) {
    if (root && roots_.erase(root))
      root->RemoveEventHandler(kEventPropertyChanged, this, PubQuindle::QuiHandler(&Link::OnRootChanged));
  }

  // The look of a feature item under the mouse.
  void OnRootChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) {
    auto *p = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
    if (!p || p->GetPropertyIndex() != PubQuindle::kPropIsMouseOver) return;
    auto *root = static_cast<PubQuindle::Element *>(sender);
    // The event names just the root element, so the cell is found by comparing roots. Cells
    // without UI have a null root and cannot match.
    for (long i = 0; i < owner_->GetCount(); ++i)
      if (auto *item = dynamic_cast<CFeatureGridItem *>(owner_->GetItem(i)); item && item->GetTemplateRoot() == root)
        item->OnHover(root->IsMouseOver() != 0);
  }

  void OnBoxClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
    auto it = boxes_.find(static_cast<PubQuindle::Element *>(sender));
    if (it != boxes_.end()) owner_->ClickItem(it->second);
  }

  void OnGridEvent(PubQuindle::Object *sender, PubQuindle::EventArgs *args) {
    switch (args->GetEvtCode()) {
      case PubQuindle::kEventTemplateSelected:
      case PubQuindle::kEventTemplateUnselected:
        if (auto *t = dynamic_cast<PubQuindle::TemplateItemEventArgs *>(args))
          owner_->OnGridSelection(t->GetTemplateIndex(), args->GetEvtCode() == PubQuindle::kEventTemplateSelected);
        break;
      case PubQuindle::kEventTemplateSelectBegin:
        // Between the begin and end events the grid selects on its own account, so the cells are
        // to report to the panel. The end event restores the flag that the last SelectItem or
        // UnSelectAllItem left. Only one value is remembered, so the pairs must not nest.
        owner_->remembered_notify_ = owner_->notify_;
        owner_->notify_ = true;
        break;
      case PubQuindle::kEventTemplateSelectEnd:
        owner_->notify_ = owner_->remembered_notify_;
        break;
      case PubQuindle::kEventTemplateScrolled:
        owner_->OnScrollPosition(grid_->GetScrollPosition(), grid_->GetMaxScrollValue());
        break;
      default:
        break;
    }
  }

  friend class Delegate;
  CEffectParamTemplateGrid *owner_;
  PubQuindle::TemplateGrid *grid_;  // the adapter holds the reference
  Array array_;
  Delegate delegate_;
  // Maps a cell's check box to its item index. Like roots_, it holds plain pointers without
  // references, so entries must leave in WillDestroyUI, before the item releases its parts.
  std::map<PubQuindle::Element *, long> boxes_;
  std::set<PubQuindle::Element *> roots_;
};

CEffectParamTemplateGrid::CEffectParamTemplateGrid(PubQuindle::Element *grid) : grid_(grid) {
  if (grid_) grid_->AddRef();
}

CEffectParamTemplateGrid::~CEffectParamTemplateGrid() { Uninit(); }

// May be called again: the link and the arrows are each set up once. For an element that is no
// template grid there is no link, and the adapter then keeps the selection by itself.
void CEffectParamTemplateGrid::Init() {
  if (auto *tg = dynamic_cast<PubQuindle::TemplateGrid *>(grid_)) {
    tg->SetOverScrollScale(0);
    if (!link_) link_ = std::make_unique<Link>(this, tg);
  }
  FindArrows();
}

void CEffectParamTemplateGrid::OnGridSelection(long index, bool selected) {
  CFeatureGridItemBase *item = GetItem(index);
  // Events may come in either order. If 1 is selected and the grid reports 3 selected before 1
  // unselected, the second event does not match selected_ and 3 stays.
  if (selected) selected_ = index;
  else if (selected_ == index) selected_ = -1;
  if (item) item->OnSelectionChanged(selected, index, notify_);
}

// The link goes first, as its destructor still uses the grid and its items; then the items, and
// last the element references. Pointers are set to null on the way, so the destructor can call
// this after an explicit Uninit.
void CEffectParamTemplateGrid::Uninit() {
  link_.reset();
  items_.clear();
  selected_ = -1;
  for (PubQuindle::Element **e : {&left_, &right_, &grid_})
    if (*e) {
      (*e)->Release();
      *e = nullptr;
    }
  found_ = false;
}

void CEffectParamTemplateGrid::FindArrows() {
  // The search is repeated on later calls until at least one arrow turns up.
  if (found_ || !grid_) return;
  left_ = FindIn(grid_, "polarul");
  right_ = FindIn(grid_, "polardr");
  found_ = left_ || right_;
}

// Takes ownership of the items and forgets the old selection. A selected index of -1 selects
// nothing; any other is selected without telling the owner.
void CEffectParamTemplateGrid::SetDataArray(std::vector<std::unique_ptr<CFeatureGridItemBase>> items, long selected) {
  if (link_) {
    // The old items leave the grid before they go.
    link_->Grid()->SetDataArray(nullptr);
  }
  items_ = std::move(items);
  selected_ = -1;
  if (link_) link_->Refresh();
  if (selected >= 0) SelectItem(selected, false);
}

// An index out of range is ignored, and the selection stays as it was.
void CEffectParamTemplateGrid::SelectItem(long index, bool notify) {
  if (index < 0 || index >= GetCount()) return;
  if (link_) {
    // The grid raises the selection events; they reach the items with this flag.
    notify_ = notify;
    // The grid raises no event for a cell it already holds as selected. If the adapter disagrees,
    // as after SetDataArray has reset selected_ to -1, the callback is run by hand; if both agree,
    // nothing is reported even with notify set.
    if (link_->Grid()->IsSelectedItem(index)) {
      if (selected_ != index) OnGridSelection(index, true);
    } else {
      link_->Grid()->SelectItem(index, 1);
    }
    link_->Grid()->ScrollTemplateToVisible(index);
    return;
  }
  // Without a link no events come, so the old cell is cleared here, silently, before the new one
  // is set.
  if (selected_ >= 0 && selected_ != index) items_[selected_]->OnSelectionChanged(false, selected_, false);
  selected_ = index;
  items_[index]->OnSelectionChanged(true, index, notify);
}

void CEffectParamTemplateGrid::UnSelectAllItem() {
  if (link_) {
    // The unselect events reach the cells with this flag, so none of them reports to the owner.
    notify_ = false;
    link_->Grid()->UnSelectAllItem();
    selected_ = -1;
    return;
  }
  if (selected_ >= 0 && selected_ < GetCount()) items_[selected_]->OnSelectionChanged(false, selected_, false);
  selected_ = -1;
}

// Returns null for an index out of range, so callers can pass a selected index of -1 without
// testing it first.
CFeatureGridItemBase *CEffectParamTemplateGrid::GetItem(long index) const {
  return index >= 0 && index < GetCount() ? items_[index].get() : nullptr;
}

void CEffectParamTemplateGrid::ClickItem(long index) {
  CFeatureGridItemBase *item = GetItem(index);
  // Colour cells have their own rules for a click on the selected cell and handle the click
  // themselves; feature cells continue below.
  if (auto *c = dynamic_cast<CColorGridItem *>(item)) return c->OnClick(index);
  if (auto *p = dynamic_cast<CColorPosGridItem *>(item)) return p->OnClick(index);
  if (!item) return;
  if (!link_) return SelectItem(index, true);
  // As the grid's pointer input selects: a selection of the grid's own.
  if (link_->Grid()->IsSelectedItem(index)) return;
  link_->Grid()->RouteSelectEvent(true);
  link_->Grid()->SelectItem(index, 1);
  link_->Grid()->RouteSelectEvent(false);
}

// Gives 0 when the element is no template grid, and so does the spacing below.
double CEffectParamTemplateGrid::TemplateWidth() const {
  auto *tg = dynamic_cast<PubQuindle::TemplateGrid *>(grid_);
  return tg ? tg->GetTemplateWidth() : 0;
}

double CEffectParamTemplateGrid::TemplateHSpace() const {
  auto *tg = dynamic_cast<PubQuindle::TemplateGrid *>(grid_);
  return tg ? tg->GetTemplateHSpace() : 0;
}

// Both arrows must exist. With a maximum of 300, position 0 disables the left arrow, 120 enables
// both, and 300 disables the right one. The small bound treats a rounding remainder near zero as
// the start.
void CEffectParamTemplateGrid::OnScrollPosition(double position, double max_position) {
  if (!grid_ || !left_ || !right_) return;
  if (position < 1e-5) {
    left_enabled_ = false;
    right_enabled_ = true;
  } else {
    left_enabled_ = true;
    right_enabled_ = position < max_position;
  }
  left_->SetEnable(left_enabled_ ? 1 : 0);
  right_->SetEnable(right_enabled_ ? 1 : 0);
}

// Template grids.

bool FeatureGrid::Build(CEffectPanelBase *owner, CLumettaEditResLoader *loader, PubQuindle::Element *element, int kind,
                        int row_length) {
  // Names are appended further down, so those of an earlier build have to go first or the indices
  // would no longer fit the cells.
  Clear();
  if (!loader || !element) return false;
  CZBAutoPtr<CTemplateBin> bin;
  loader->GetTemplateBin(kind, &bin);
  if (!bin) return false;
  adapter = std::make_unique<CEffectParamTemplateGrid>(element);
  adapter->Init();
  const int n = bin->GetCount();
  width = TemplateGridWidth(adapter->TemplateWidth(), adapter->TemplateHSpace(), n, row_length);
  element->SetWidth(width);
  std::vector<std::unique_ptr<CFeatureGridItemBase>> items;
  for (int i = 0; i < n; ++i) {
    CZBAutoPtr<CFeaturemodelResource> templ;
    // A template that cannot be read is left out without a gap. Names and cells are added in step,
    // so one index serves both, though it may then be lower than the index in the bin.
    if (bin->GetTemplateAt(i, &templ) != S_OK || !templ) continue;
    auto item = std::make_unique<CFeatureGridItem>(owner, templ.get());
    names.push_back(item->GetName());
    items.push_back(std::move(item));
  }
  adapter->SetDataArray(std::move(items), -1);
  return true;
}

// Compares titles without regard to case, so "makeup/ROSE.bin" finds a template titled "Rose". The
// first match wins, and -1 means none.
int FeatureGrid::FindByName(const std::string &name) const {
  const std::string title = TemplateTitle(name);
  for (size_t i = 0; i < names.size(); ++i)
    if (strcasecmp(names[i].c_str(), title.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// A name without a match clears the selection. Otherwise the caller's flag is true just while the
// cell is being selected, so its handlers can tell this from a user's choice; the pointer must not
// be null then.
void FeatureGrid::SelectByName(const std::string &name, bool *suppress) {
  if (!adapter) return;
  const int i = FindByName(name);
  if (i < 0) return adapter->UnSelectAllItem();
  *suppress = true;
  adapter->SelectItem(i, false);
  *suppress = false;
  if (auto *tg = dynamic_cast<PubQuindle::TemplateGrid *>(adapter->GetElement())) tg->ScrollTemplateToVisible(i);
}

// The owner is not notified, so the name is returned for the caller to store. It is empty when
// there is no grid or no template.
std::string FeatureGrid::SelectFirst() {
  if (!adapter || adapter->GetCount() == 0) return "";
  adapter->SelectItem(0, false);
  return names.empty() ? "" : names[0];
}

CFeatureGridItem *FeatureGrid::Item(int index) const {
  return adapter ? dynamic_cast<CFeatureGridItem *>(adapter->GetItem(index)) : nullptr;
}

// The panel base.

CEffectPanelBase::CEffectPanelBase(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index)
    : mgr_(mgr), root_(root), index_(index) {
  if (root_) root_->AddRef();
}

CEffectPanelBase::~CEffectPanelBase() { CEffectPanelBase::Uninit(); }

bool CEffectPanelBase::Init() {
  if (!root_) return false;
  // The elements must be found before the handlers are attached, since attaching looks them up in
  // the stored list.
  FindElements(layout_);
  AttachEventHandlers();
  return true;
}

// Detaching comes first, because it finds the elements through the list that is emptied next.
void CEffectPanelBase::Uninit() {
  DetachEventHandlers();
  for (auto &[name, e] : elements_)
    if (e) e->Release();
  elements_.clear();
  if (root_) {
    root_->Release();
    root_ = nullptr;
  }
}

// Returns a borrowed pointer, which stays valid until Uninit. Names that are not in the layout and
// elements that were not found both give null.
PubQuindle::Element *CEffectPanelBase::Element(const char *name) const {
  if (!name) return nullptr;
  for (const auto &[n, e] : elements_)
    if (n == name) return e;
  return nullptr;
}

void CEffectPanelBase::FindElements(const Layout &layout) {
  PubQuindle::Element *content = mgr_ ? mgr_->GetContent() : nullptr;
  std::vector<const char *> names = {layout.header, layout.onoff, layout.section};
  // The order of the names matters only for a layout that stops at the first missing element:
  // whether the others come before or after the sliders decides which of them are still looked
  // for.
  if (layout.others_first) names.insert(names.end(), layout.others.begin(), layout.others.end());
  for (const Slider &s : layout.sliders) {
    names.push_back(s.bar);
    names.push_back(s.number);
  }
  if (!layout.others_first) names.insert(names.end(), layout.others.begin(), layout.others.end());
  bool stopped = false;
  for (const char *name : names) {
    if (!name) continue;
    PubQuindle::Element *e = stopped ? nullptr : FindIn(content, name);
    // After the first miss the remaining names are still recorded, but with null. If the section
    // is missing, for example, the sliders behind it stay unfound even when they exist.
    if (!e && layout.stop_at_missing) stopped = true;
    elements_.emplace_back(name, e);
  }
  // Whatever state the layout came with, a panel starts switched off and closed, with its sliders
  // running from 0 to 100 in steps of 1.
  for (const char *box : {layout.header, layout.onoff})
    if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(box))) c->SetChecked(0);
  ShowElement(Element(layout.section), false);
  for (const Slider &s : layout.sliders)
    if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Element(s.bar))) {
      bar->SetSmallChange(1);
      bar->SetMinimum(0);
      bar->SetMaximum(100);
    }
}

void CEffectPanelBase::AttachEventHandlers() {
  // A second attach would make each click and scroll run twice.
  if (attached_) return;
  for (const char *box : {layout_.header, layout_.onoff})
    if (PubQuindle::Element *e = Element(box))
      e->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CEffectPanelBase::OnClick));
  for (const Slider &s : layout_.sliders)
    if (PubQuindle::Element *e = Element(s.bar))
      e->AddEventHandler(PubQuindle::kEventScroll, this, PubQuindle::QuiHandler(&CEffectPanelBase::OnScroll));
  attached_ = true;
}

// Must mirror AttachEventHandlers and run while elements_ is still filled.
void CEffectPanelBase::DetachEventHandlers() {
  if (!attached_) return;
  for (const char *box : {layout_.header, layout_.onoff})
    if (PubQuindle::Element *e = Element(box))
      e->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CEffectPanelBase::OnClick));
  for (const Slider &s : layout_.sliders)
    if (PubQuindle::Element *e = Element(s.bar))
      e->RemoveEventHandler(PubQuindle::kEventScroll, this, PubQuindle::QuiHandler(&CEffectPanelBase::OnScroll));
  attached_ = false;
}

void CEffectPanelBase::OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *header = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.header));
  auto *onoff = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.onoff));
  // The panel reacts only when both boxes exist. By the time of the event the box has already
  // changed, so IsChecked gives the new state.
  if (!header || !onoff) return;
  if (sender == header) ClickHeader(header->IsChecked());
  if (sender == onoff) ClickSwitch(onoff->IsChecked());
}

void CEffectPanelBase::OnScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args) {
  auto *scroll = dynamic_cast<PubQuindle::ScrollEventArgs *>(args);
  if (!scroll) return;
  for (size_t i = 0; i < layout_.sliders.size(); ++i)
    if (sender == Element(layout_.sliders[i].bar))
      ScrollSlider(static_cast<int>(i), scroll->GetNewValue(), scroll->GetScrollEventType() == PubQuindle::kScrollThumbDone);
}

void CEffectPanelBase::ClickHeader(bool checked) {
  // For a real click the box already has this state; setting it lets a direct call end up the same
  // way. ClickSwitch does likewise.
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.header))) c->SetChecked(checked ? 1 : 0);
  if (checked)
    Expand();
  else
    Collapse();
}

void CEffectPanelBase::ClickSwitch(bool checked) {
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.onoff))) c->SetChecked(checked ? 1 : 0);
  if (checked)
    Apply(true, true);
  else
    SwitchOff(false);
}

// Moves the bar and its number on each scroll event but applies only when the thumb is released.
// When SliderMayAct refuses, nothing changes at all.
void CEffectPanelBase::ScrollSlider(int slider, double value, bool done) {
  if (slider < 0 || slider >= static_cast<int>(layout_.sliders.size()) || !SliderMayAct()) return;
  // The bar keeps the fraction while the number shows the whole part. SliderValue cuts in the same
  // way, so at 69.9 both the text and the value used are 69.
  const long whole = static_cast<long>(std::trunc(value));
  if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Element(layout_.sliders[slider].bar))) bar->SetValue(value);
  if (auto *t = dynamic_cast<PubQuindle::TextBlock *>(Element(layout_.sliders[slider].number))) {
    char text[24];
    std::snprintf(text, sizeof(text), "%ld", whole);
    t->SetText(text);
  }
  if (done) Apply(true, true);
}

// The fallback is returned for an index outside the layout and for a bar that was not found, so
// the caller can tell these from a real 0.
int CEffectPanelBase::SliderValue(int slider, int missing) const {
  if (slider < 0 || slider >= static_cast<int>(layout_.sliders.size())) return missing;
  auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Element(layout_.sliders[slider].bar));
  return bar ? static_cast<int>(std::trunc(bar->GetValue())) : missing;
}

std::string CEffectPanelBase::NumberText(int slider) const {
  if (slider < 0 || slider >= static_cast<int>(layout_.sliders.size())) return "";
  auto *t = dynamic_cast<PubQuindle::TextBlock *>(Element(layout_.sliders[slider].number));
  if (!t) return "";
  char text[64] = {};
  t->GetText(text, sizeof(text));
  return text;
}

// A missing box counts as not checked.
bool CEffectPanelBase::SwitchChecked() const {
  auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.onoff));
  return c && c->IsChecked();
}

bool CEffectPanelBase::HeaderChecked() const {
  auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.header));
  return c && c->IsChecked();
}

bool CEffectPanelBase::SectionVisible() const {
  PubQuindle::Element *e = Element(layout_.section);
  return e && e->GetVisible();
}

// Sets the bar and its number together and does not call Apply, which suits showing stored values.
void CEffectPanelBase::SetSlider(int slider, int value) {
  if (slider < 0 || slider >= static_cast<int>(layout_.sliders.size())) return;
  if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Element(layout_.sliders[slider].bar))) bar->SetValue(value);
  if (auto *t = dynamic_cast<PubQuindle::TextBlock *>(Element(layout_.sliders[slider].number)))
    t->SetText(std::to_string(value).c_str());
}

void CEffectPanelBase::SetSwitch(bool on) {
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.onoff))) c->SetChecked(on ? 1 : 0);
}

void CEffectPanelBase::SetVisible(const char *name, bool visible) { ShowElement(Element(name), visible); }

void CEffectPanelBase::SetHeight(const char *name, double height) {
  if (PubQuindle::Element *e = Element(name)) e->SetHeight(height);
}

void CEffectPanelBase::ShowSection(bool show) {
  ShowElement(Element(layout_.section), show);
  if (auto *c = dynamic_cast<PubQuindle::CheckBox *>(Element(layout_.header))) c->SetChecked(show ? 1 : 0);
  // Showing or hiding the section changes the height of the panel, so the manager has to lay out
  // its content again.
  if (mgr_) mgr_->InvalidateLayout();
}

void CEffectPanelBase::Show(bool show, int32_t) {
  visible_ = show;
  ShowSection(show);
  // The controls are loaded from the records on showing only; hiding leaves them as they are.
  if (show) RefreshFromParams();
}

void CEffectPanelBase::Expand() {
  if (mgr_) mgr_->SelectEffectPanel(index_);
  ShowSection(true);
}

void CEffectPanelBase::Collapse() { ShowSection(false); }

// Returns null without a manager, so callers have to check before they read or write.
EffectParams *CEffectPanelBase::Params() const {
  EffectParams *effect = nullptr;
  if (mgr_) mgr_->GetParams(nullptr, &effect);
  return effect;
}

void CEffectPanelBase::Submit(bool add_to_history) {
  if (mgr_) mgr_->ApplyCurrentParams(add_to_history, false, true);
}

// Colour positions.

CColorPosTempGridBase::~CColorPosTempGridBase() { CColorPosTempGridBase::ReleasePositionElements(); }

// Fills four parallel lists from the name tables, then builds the colour index and the grids over
// it. The grids table sets the number of positions, and longer tables are cut to it. A name that
// is not found is skipped, so a list index equals the position only when the names before it were
// all found.
void CColorPosTempGridBase::FindPositionElements(CEffectPanelBase *owner, PubQuindle::Element *host,
                                                 const PositionNames &names, const char *color_grid,
                                                 CLumettaEditResLoader *loader, int kind) {
  owner_ = owner;
  if (!host) return;
  const size_t count = names.grids.size();
  for (size_t i = 0; i < count; ++i) {
    const std::pair<const std::vector<const char *> *, std::vector<PubQuindle::Element *> *> lists[] = {
        {&names.grids, &pos_grid_elements_},
        {&names.swatches, &swatches_},
        {&names.buttons, &buttons_},
        {&names.templates, &pos_template_elements_}};
    for (const auto &[table, list] : lists)
      if (i < table->size())
        if (PubQuindle::Element *e = FindIn(host, (*table)[i])) list->push_back(e);
  }
  PubQuindle::Element *grid = FindIn(host, color_grid);
  CZBAutoPtr<CColorPanel2> panel;
  if (loader) loader->GetColorPanel(kind, &panel);
  color_index_.Build(panel.get());
  for (PubQuindle::Element *e : pos_template_elements_) {
    position_grids_.push_back(std::make_unique<CColorPosTemplateGrid>(e));
    position_grids_.back()->Init();
  }
  // Without colours there is nothing to choose from, so no colour grid is made; FillColorGrid
  // checks for that.
  if (!color_index_.Empty()) {
    color_grid_ = std::make_unique<CEffectParamTemplateGrid>(grid);
    color_grid_->Init();
  }
  // The adapter took a reference of its own in its constructor, so the one from FindIn is returned
  // here.
  if (grid) grid->Release();
  // The length of this list is the number of positions, which RebuildPositions uses as its upper
  // limit.
  swatch_colors_.assign(count, kNoColor);
}

void CColorPosTempGridBase::ReleasePositionElements() {
  // The adapters are shut down before the elements they work on are released.
  if (color_grid_) color_grid_->Uninit();
  color_grid_.reset();
  for (auto &g : position_grids_) g->Uninit();
  position_grids_.clear();
  for (auto *list : {&pos_grid_elements_, &swatches_, &buttons_, &pos_template_elements_}) {
    for (PubQuindle::Element *e : *list) e->Release();
    list->clear();
  }
  color_index_.Clear();
}

// Shows the group of colours that contains the given one and selects it there without notifying
// the owner. A colour that is in no group returns false and leaves the grid as it was.
bool CColorPosTempGridBase::FillColorGrid(uint32_t color) {
  const auto [group, offset] = color_index_.GroupOf(color_index_.Find(color));
  if (group < 0) return false;
  const std::vector<uint32_t> colors = color_index_.GroupColors(group);
  // The height depends on how many colours the group has, and it is set even when there is no
  // colour grid to fill.
  last_pie_height_ = PieHeight(static_cast<int>(colors.size()));
  if (pie_) pie_->SetHeight(last_pie_height_);
  filled_group_ = group;
  if (!color_grid_) return true;
  std::vector<std::unique_ptr<CFeatureGridItemBase>> items;
  for (uint32_t c : colors) items.push_back(std::make_unique<CColorGridItem>(owner_, c, color_grid_.get()));
  color_grid_->SetDataArray(std::move(items), offset);
  return true;
}

// Lays out m positions with position p open, and colors must hold at least m entries. With m 3 and
// p 1, positions 0 and 2 show their swatch, position 1 shows its template grid, and any further
// ones are hidden. Values out of range change nothing.
void CColorPosTempGridBase::RebuildPositions(int m, int p, const uint32_t *colors) {
  const int positions = static_cast<int>(swatch_colors_.size());
  if (m < 1 || m > positions || p < 0 || p >= m) return;
  for (int i = 0; i < positions; ++i) {
    if (i < static_cast<int>(pos_grid_elements_.size())) ShowElement(pos_grid_elements_[i], i < m);
    if (i < static_cast<int>(pos_template_elements_.size())) ShowElement(pos_template_elements_[i], i < m);
    // Every position grid is emptied, also the hidden ones, so no cell of an earlier layout keeps
    // an old position or colour.
    if (i < static_cast<int>(position_grids_.size())) position_grids_[i]->SetDataArray({}, -1);
  }
  for (int i = 0; i < m; ++i) {
    swatch_colors_[i] = colors[i];
    if (i < static_cast<int>(swatches_.size())) swatches_[i]->SetBkColor(DrawColor(colors[i]));
    const bool open = i == p;
    if (i < static_cast<int>(pos_grid_elements_.size())) ShowElement(pos_grid_elements_[i], !open);
    if (i < static_cast<int>(pos_template_elements_.size())) ShowElement(pos_template_elements_[i], open);
    if (open && i < static_cast<int>(position_grids_.size())) {
      std::vector<std::unique_ptr<CFeatureGridItemBase>> items;
      // The open position gets one cell per colour group, so a cell's index in this grid is its
      // group number. That is why the group can be selected by number below.
      for (uint32_t c : color_index_.group_colors)
        items.push_back(std::make_unique<CColorPosGridItem>(owner_, c, i, position_grids_[i].get()));
      position_grids_[i]->SetDataArray(std::move(items), 0);
    }
  }
  const auto [group, offset] = color_index_.GroupOf(color_index_.Find(colors[p]));
  // A colour outside the groups leaves the first cell selected and the colour grid as it was; the
  // swatches are already painted by then.
  if (group < 0) return;
  if (p < static_cast<int>(position_grids_.size()) && position_grids_[p]->GetCount() > group)
    position_grids_[p]->SelectItem(group, true);
  // Must follow the selection, because it recolours whichever cell is selected. The cell then
  // shows the exact colour of the position instead of the one that stands for its group.
  SetPositionItemColor(p, colors[p]);
  FillColorGrid(colors[p]);
}

void CColorPosTempGridBase::SetPositionItemColor(int p, uint32_t color) {
  if (p >= 0 && p < static_cast<int>(swatch_colors_.size())) swatch_colors_[p] = color;
  if (p < 0 || p >= static_cast<int>(position_grids_.size())) return;
  CEffectParamTemplateGrid *grid = position_grids_[p].get();
  // With nothing selected the index is -1 and GetItem gives null, so only the stored colour of the
  // position changes.
  if (auto *item = dynamic_cast<CColorPosGridItem *>(grid->GetItem(grid->GetSelectedItem()))) item->SetColor(color);
}
