#include "save_menu.h"

#include "custom_panel.h"

SaveMenuFrame PlaceSaveMenu(int main_height, int x, int y, int menu_height) { return {x, main_height - y - menu_height}; }

CSaveApplyMenu::CSaveApplyMenu(CAppFramework *framework, SaveMenuWindowController *controller) : controller_(controller) {
  m_pAppFramework = framework;
}
CSaveApplyMenu::~CSaveApplyMenu() { Uninit(); }
HRESULT CSaveApplyMenu::Init() { return GetRootElement() ? 0 : static_cast<HRESULT>(0x80000008u); }
HRESULT CSaveApplyMenu::Uninit() { return 0; }
void CSaveApplyMenu::OnItemClick(PubQuindle::Object *, PubQuindle::EventArgs *) {}
void CSaveApplyMenu::Initialize(PubQuindle::Element *root) {
  if (!root) return;
  SetRootElement(root);
  Init();
}
bool CSaveApplyMenu::IsMouseOver() const { return GetRootElement() && GetRootElement()->IsMouseOver(); }

SaveMenuWindowController::SaveMenuWindowController(CCustomPanel *panel) : panel_(panel) {}
SaveMenuWindowController::~SaveMenuWindowController() {}
void SaveMenuWindowController::showSaveMenuWithOriginX(int, int) {
  if (panel_) panel_->SetSaveMenuShown(true);
}
void SaveMenuWindowController::hideSaveMenu() {
  if (panel_) panel_->SetSaveMenuShown(false);
}
bool SaveMenuWindowController::isMouseOverSaveMenu() const { return menu_ && menu_->IsMouseOver(); }
bool SaveMenuWindowController::IsShown() const { return panel_ && panel_->IsSaveMenuShown(); }
