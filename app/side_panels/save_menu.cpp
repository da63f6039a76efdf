/*
 * Runs a small popup menu over the side area, from which the user saves or applies the custom
 * panel's current style. The controller loads the layout into the overlay element, works out where
 * the menu goes and shows or hides it, while the menu object listens for clicks on the items and
 * passes them to the panel. Whether the menu is open is recorded in the panel, so showing and
 * hiding both have to update it there. The element coordinates count y from the top, and only the
 * stored frame counts it from the bottom.
 */
#include "save_menu.h"

#include "common_controller.h"
#include "custom_panel.h"
#include "quindle/Application.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

using PubQuindle::Element;

namespace {
const char *const kItemNames[3] = {"Itm_Save", "Itm_Apply", "Itm_SandA"};
constexpr int kMenuHeight = 110;
constexpr int kMenuWidth = 200;
}  // namespace

// Turns a top edge measured from the window's top into a bottom edge measured from its bottom:
// height 900, y 730 and menu height 110 give 60.
SaveMenuFrame PlaceSaveMenu(int main_height, int x, int y, int menu_height) { return {x, main_height - y - menu_height}; }

SaveMenuOrigin FitSaveMenu(int bx, int by, int bw, int bh, int ax, int ay, int ar, int ab, int menu_width,
                           int menu_height) {
  (void)bw;
  int y = by + bh;
  // Flips above the button only if the menu overruns the area's bottom and fits above. With by
  // 700, bh 30, ab 800 and height 110, 730 + 110 passes 800, so y becomes 590. If neither side
  // fits, it stays below.
  if (y + menu_height > ab && by - menu_height >= ay) y = by - menu_height;
  int x = bx;
  if (x + menu_width > ar) x = ar - menu_width;
  // Checked last, so in an area narrower than the menu the left edge wins.
  if (x < ax) x = ax;
  return {x, y};
}

CSaveApplyMenu::CSaveApplyMenu(CAppFramework *framework, SaveMenuWindowController *controller) : controller_(controller) {
  m_pAppFramework = framework;
}

CSaveApplyMenu::~CSaveApplyMenu() { Uninit(); }

HRESULT CSaveApplyMenu::Init() {
  Element *root = GetRootElement();
  if (!root) return static_cast<HRESULT>(0x80000008u);
  for (const char *name : kItemNames) {
    Element *item = side_panels::FindAs<Element>(root, name);
    if (!item) continue;
    item->AddEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CSaveApplyMenu::OnItemClick));
    items_.push_back(item);
  }
  return 0;
}

// Can run twice, as it does when the controller's destructor calls it before the menu's own: the
// emptied list leaves the second call nothing to release.
HRESULT CSaveApplyMenu::Uninit() {
  for (Element *item : items_) {
    item->RemoveEventHandler(PubQuindle::kEventClicked, this, PubQuindle::QuiHandler(&CSaveApplyMenu::OnItemClick));
    item->Release();
  }
  items_.clear();
  return 0;
}

void CSaveApplyMenu::Initialize(Element *root) {
  if (!root) return;
  SetRootElement(root);
  Init();
}

bool CSaveApplyMenu::IsMouseOver() const { return GetRootElement() && GetRootElement()->IsMouseOver(); }

void CSaveApplyMenu::OnItemClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  CCustomPanel *panel = controller_ ? controller_->panel() : nullptr;
  if (!panel) return;
  // Hidden first, so the panel already counts the menu as closed when the action starts.
  controller_->hideSaveMenu();
  if (sender == Item(0)) panel->SaveStyle(false);
  else if (sender == Item(1)) panel->ApplyToPhoto();
  else if (sender == Item(2)) panel->SaveStyle(true);
}

SaveMenuWindowController::SaveMenuWindowController(CCustomPanel *panel) : panel_(panel) {
  CAppFramework *framework = panel ? panel->GetFramework() : nullptr;
  CSidePanelMgr *mgr = panel ? panel->GetOwnerMgr() : nullptr;
  menu_ = new CSaveApplyMenu(framework, this);
  menu_->AddRef();
  // The menu lives in the main window, over the side area.
  host_ = mgr ? side_panels::FindAs<Element>(mgr->GetRootElement(), "Grd_SideOverlay") : nullptr;
  // Leaves `view_` null, which the other methods check for.
  if (!framework || !framework->GetApplication() || !host_) return;
  const std::string path = CommonController::GetFolderPathByFolderName("UI") + "/LE_Menu_Apply.xml";
  if (!framework->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &view_, nullptr) || !view_) return;
  host_->InsertChild(-1, view_);
  menu_->Initialize(view_);
}

SaveMenuWindowController::~SaveMenuWindowController() {
  if (menu_) {
    // Handlers come off while the item elements still exist, before the tree is destroyed below.
    menu_->Uninit();
    menu_->ClearController();
    menu_->SetRootElement(nullptr);
    menu_->Release();
  }
  side_panels::DestroyTree(view_, host_);
  side_panels::ReleaseElement(host_);
}

void SaveMenuWindowController::showSaveMenuWithOriginX(int x, int y) {
  // The main view's height: the top of the element tree the menu went into.
  Element *top = host_;
  while (top && top->GetParentElement()) top = top->GetParentElement();
  const int main_height = top ? static_cast<int>(top->GetActualHeight()) : 0;
  frame_ = PlaceSaveMenu(main_height, x, y, kMenuHeight);
  // The margin is relative to the overlay: x 950 in an overlay starting at 900 gives 50.
  if (view_ && host_) {
    // Framework layout counts y from the top: the menu's top edge is y below the window's top.
    const PubQuindle::DRect margin{x - host_->GetActualX(), y - host_->GetActualY(), 0, 0};
    view_->SetMargin(&margin);
    view_->SetVisible(1);
  }
  if (panel_) panel_->SetSaveMenuShown(true);
}

void SaveMenuWindowController::ShowUnder(PubQuindle::Element *button) {
  if (!button) return showSaveMenuWithOriginX(0, 0);
  const int bx = static_cast<int>(button->GetActualX()), by = static_cast<int>(button->GetActualY());
  const int bw = static_cast<int>(button->GetActualWidth()), bh = static_cast<int>(button->GetActualHeight());
  // Without an overlay there are no bounds to fit into, so the spot right below the button is
  // used.
  if (!host_) return showSaveMenuWithOriginX(bx, by + bh);
  const int ax = static_cast<int>(host_->GetActualX()), ay = static_cast<int>(host_->GetActualY());
  const int ar = ax + static_cast<int>(host_->GetActualWidth()), ab = ay + static_cast<int>(host_->GetActualHeight());
  const SaveMenuOrigin o = FitSaveMenu(bx, by, bw, bh, ax, ay, ar, ab, kMenuWidth, kMenuHeight);
  showSaveMenuWithOriginX(o.x, o.y);
}

void SaveMenuWindowController::hideSaveMenu() {
  if (view_) view_->SetVisible(0);
  if (panel_) panel_->SetSaveMenuShown(false);
}

bool SaveMenuWindowController::isMouseOverSaveMenu() const { return menu_ && menu_->IsMouseOver(); }

bool SaveMenuWindowController::IsShown() const { return panel_ && panel_->IsSaveMenuShown(); }
