// The custom panel's save-and-apply menu: "LE_Menu_Apply.xml" shown inside the main window just
// below the save button, with save, apply and save-and-apply. Main thread only.
#pragma once

#include <vector>

#include "app_logic.h"

class CCustomPanel;
class SaveMenuWindowController;

// Where the menu's view goes in the main view (origin bottom left): the top edge `y` below the
// top of a main window `main_height` high, for a menu `menu_height` high.
struct SaveMenuFrame {
  int x, y;
};
SaveMenuFrame PlaceSaveMenu(int main_height, int x, int y, int menu_height);

// The menu's top-left corner (main view, y from the top) for a button at (bx, by, bw, bh) in an
// area from (ax, ay) to (ar, ab): under the button, or above it when the area's bottom would cut
// it; moved left so that its right edge stays inside the area, never left of the area.
struct SaveMenuOrigin {
  int x, y;
};
SaveMenuOrigin FitSaveMenu(int bx, int by, int bw, int bh, int ax, int ay, int ar, int ab, int menu_width,
                           int menu_height);

class CSaveApplyMenu : public CAppLogicBase, public CMyBaseUIObject {
 public:
  CSaveApplyMenu(CAppFramework *framework, SaveMenuWindowController *controller);
  ~CSaveApplyMenu() override;
  // 0x80000008 without a root; else binds the items found, 0.
  virtual HRESULT Init();
  virtual HRESULT Uninit();
  void OnItemClick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void Initialize(PubQuindle::Element *root);
  bool IsMouseOver() const;
  void ClearController() { controller_ = nullptr; }
  size_t ItemCount() const { return items_.size(); }
  PubQuindle::Element *Item(size_t i) const { return i < items_.size() ? items_[i] : nullptr; }

 private:
  SaveMenuWindowController *controller_;
  std::vector<PubQuindle::Element *> items_;  // one reference each
};

class SaveMenuWindowController {
 public:
  explicit SaveMenuWindowController(CCustomPanel *panel);
  ~SaveMenuWindowController();
  SaveMenuWindowController(const SaveMenuWindowController &) = delete;
  SaveMenuWindowController &operator=(const SaveMenuWindowController &) = delete;

  void showSaveMenuWithOriginX(int x, int y);
  // Shows the menu under the button, fitted into the side area (FitSaveMenu).
  void ShowUnder(PubQuindle::Element *button);
  void hideSaveMenu();
  bool isMouseOverSaveMenu() const;
  CSaveApplyMenu *menu() const { return menu_; }
  PubQuindle::Element *view() const { return view_; }
  CCustomPanel *panel() const { return panel_; }
  // The last placement, in the main view's coordinates (origin bottom left).
  SaveMenuFrame frame() const { return frame_; }
  bool IsShown() const;

 private:
  CCustomPanel *panel_;
  CSaveApplyMenu *menu_ = nullptr;     // one reference
  PubQuindle::Element *view_ = nullptr;  // the layout's root, one reference, inside the main window
  PubQuindle::Element *host_ = nullptr;  // the main window's root the view went into, one reference
  SaveMenuFrame frame_{0, 0};
};
