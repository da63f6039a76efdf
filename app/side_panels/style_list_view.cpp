#include "style_list_view.h"

#include "common_controller.h"
#include "quindle/Application.h"
#include "quindle/Button.h"
#include "quindle/TextBlock.h"
#include "runloop.h"
#include "side_panel_util.h"
#include "style_panel.h"

using PubQuindle::Element;

class StyleListEvents : public PubQuindle::Object {
 public:
  explicit StyleListEvents(CStyleListView *view) : view_(view) {}
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
    if (view_) view_->OnClick(sender);
  }
  CStyleListView *view_;
};

namespace {
const char *const kItemParts[] = {"Chk_Select", "Chk_Style", "Btn_Edit", "Btn_Delete"};
const char *const kTitleParts[] = {"Chk_Expand", "Btn_Add"};
}  // namespace

CStyleListView::CStyleListView(CStylePanel *panel, Element *host)
    : panel_(panel), host_(host), alive_(std::make_shared<bool>(true)) {
  if (host_) host_->AddRef();
  events_ = new StyleListEvents(this);  // the one reference, given back in the destructor
}

CStyleListView::~CStyleListView() {
  *alive_ = false;
  Clear();
  events_->view_ = nullptr;
  events_->Release();
  if (host_) host_->Release();
}

Element *CStyleListView::Load(const char *file) {
  CAppFramework *framework = panel_ ? panel_->GetFramework() : nullptr;
  if (!framework || !framework->GetApplication()) return nullptr;
  const std::string path = CommonController::GetFolderPathByFolderName("UI") + "/" + file;
  Element *tree = nullptr;
  if (!framework->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr)) return nullptr;
  return tree;
}

void CStyleListView::Clear() {
  for (Row &row : rows_) {
    for (const char *name : row.index < 0 ? std::vector<const char *>(std::begin(kTitleParts), std::end(kTitleParts))
                                          : std::vector<const char *>(std::begin(kItemParts), std::end(kItemParts)))
      if (Element *e = Part(row.group, row.index, name))
        e->RemoveEventHandler(PubQuindle::kEventClicked, events_, PubQuindle::QuiHandler(&StyleListEvents::OnClicked));
    if (host_) host_->RemoveChild(row.root);
    row.root->Destroy();  // breaks the tree's own cycles, then gives back our reference
  }
  rows_.clear();
}

void CStyleListView::Build() {
  Clear();
  if (!panel_ || !host_) return;
  auto add = [this](int group, int index, const char *file) {
    Element *root = Load(file);
    if (!root) return;
    host_->InsertChild(-1, root);
    rows_.push_back({group, index, root});
    for (const char *name : index < 0 ? std::vector<const char *>(std::begin(kTitleParts), std::end(kTitleParts))
                                      : std::vector<const char *>(std::begin(kItemParts), std::end(kItemParts)))
      if (Element *e = Part(group, index, name))
        e->AddEventHandler(PubQuindle::kEventClicked, events_, PubQuindle::QuiHandler(&StyleListEvents::OnClicked));
  };
  for (int g = 0; g < panel_->GetGroupCount(); ++g) {
    add(g, -1, "LE_StyleListTitle.xml");
    if (!panel_->IsGroupExpanded(g)) continue;
    for (size_t i = 0; i < panel_->GetGroup(g)->items.size(); ++i) add(g, static_cast<int>(i), "LE_StyleListItem.xml");
  }
  UpdateStates();
}

bool CStyleListView::IsInStep() const {
  if (pending_ || !panel_) return false;
  size_t at = 0;
  for (int g = 0; g < panel_->GetGroupCount(); ++g) {
    if (at >= rows_.size() || rows_[at].group != g || rows_[at].index != -1) return false;
    ++at;
    if (!panel_->IsGroupExpanded(g)) continue;
    for (size_t i = 0; i < const_cast<CStylePanel *>(panel_)->GetGroup(g)->items.size(); ++i, ++at)
      if (at >= rows_.size() || rows_[at].group != g || rows_[at].index != static_cast<int>(i)) return false;
  }
  return at == rows_.size();
}

void CStyleListView::Rebuild() {
  if (IsInStep()) {
    UpdateStates();
    return;
  }
  if (pending_) return;
  pending_ = true;
  std::weak_ptr<bool> alive = alive_;
  lumetta::platform::PerformOnMainThread([this, alive] {
    if (alive.expired() || !*alive.lock()) return;
    pending_ = false;
    Build();
  });
}

void CStyleListView::UpdateStates() {
  for (Row &row : rows_) {
    CStyleMTGDataArray *group = panel_->GetGroup(row.group);
    if (!group) continue;
    if (row.index < 0) {
      if (auto *title = dynamic_cast<PubQuindle::TextBlock *>(Part(row.group, -1, "Txt_Title")))
        title->SetText(group->GetTitle().c_str());
      side_panels::SetVisible(Part(row.group, -1, "Btn_Add"), group->IsAddShown());
      side_panels::SetChecked(dynamic_cast<PubQuindle::CheckBox *>(Part(row.group, -1, "Chk_Expand")), group->IsExpanded());
      side_panels::SetVisible(Part(row.group, -1, "Pan_GroupS"), group->IsSeparatorShown());
      continue;
    }
    CStyleMTGDataItem *item = panel_->GetItem(row.group, row.index);
    if (!item) continue;
    auto *style = dynamic_cast<PubQuindle::CheckBox *>(Part(row.group, row.index, "Chk_Style"));
    if (style) {
      style->SetText(item->GetName().c_str());
      side_panels::SetChecked(style, item->IsSelected());
    }
    auto *check = dynamic_cast<PubQuindle::CheckBox *>(Part(row.group, row.index, "Chk_Select"));
    side_panels::SetChecked(check, item->IsChecked());
    side_panels::SetVisible(Part(row.group, row.index, "Btn_Edit"), row.group == 0);
    side_panels::SetVisible(Part(row.group, row.index, "Btn_Delete"), row.group == 0);
  }
}

Element *CStyleListView::Part(int group, int index, const char *name) const {
  for (const Row &row : rows_) {
    if (row.group != group || row.index != index) continue;
    Element *found = nullptr;
    if (!row.root->FindElement(name, &found) || !found) return nullptr;
    found->Release();  // the row keeps it
    return found;
  }
  return nullptr;
}

void CStyleListView::ScrollToItem(int, int) {}

void CStyleListView::OnClick(PubQuindle::Object *sender) {
  for (const Row &row : rows_) {
    const int group = row.group, index = row.index;
    if (index < 0) {
      if (sender == Part(group, -1, "Chk_Expand")) return panel_->ToggleGroup(group);
      if (sender == Part(group, -1, "Btn_Add")) {
        if (CStyleMTGDataArray *g = panel_->GetGroup(group)) g->OnAdd();
        return;
      }
      continue;
    }
    if (sender == Part(group, index, "Chk_Style")) return panel_->OnStyleClick(group, index);
    if (sender == Part(group, index, "Chk_Select")) return panel_->OnCheckClick(group, index, side_panels::IsChecked(sender));
    if (sender == Part(group, index, "Btn_Edit")) return panel_->OnEditClick(group, index);
    if (sender == Part(group, index, "Btn_Delete")) return panel_->OnDeleteClick(group, index);
  }
}
