// The application delegate: at launch makes the framework object and the window coordinator,
// asks for the main window, installs the event watch, prepares the support folders, resets the
// export folder and titles the menus; every menu command reports its usage action and goes to
// the coordinator. At termination the main window's frame goes to the framework's Uninit.
//
// Hide iconifies the program's windows; Hide Others and Show All, which act on other programs,
// are left out of the menu bar. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_framework.h"
#include "global_controller.h"
#include "menu_bar.h"
#include "shell_ui.h"

class MainAppDelegate {
 public:
  MainAppDelegate(shellui::ShellUI *ui, std::function<bool()> reachable);
  ~MainAppDelegate();

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  // A menu command: its usage action, then the coordinator (or the workspace for the web pages).
  void perform(const std::string &action, bool from_key);
  // A quit went through (the main loop ends once the nested ones have).
  bool quitting() const { return quitting_; }
  bool validateMenuItem(const std::string &action, bool *checked);
  // Hide: the program's shown windows iconified.
  void hideWindows();

  CAppFramework *getAppFramework() const { return m_pAppFramework.get(); }
  // Lets a test replace the framework before launch.
  void setAppFramework(std::unique_ptr<CAppFramework> framework) { m_pAppFramework = std::move(framework); }
  shellui::MenuBar *menuBar() const { return menu_.get(); }
  bool is_KeySpaceDown() const { return is_KeySpaceDown_; }
  void setIs_KeySpaceDown(bool down) { is_KeySpaceDown_ = down; }
  // The web pages of the Help menu (settings of the deliverable: "Help"/"FAQ", "OnlineHelp", "HomePage").
  std::string webPage(const char *key) const;

 private:
  void titleMenus();
  // Tells the user once when the support folder takes no file (read-only or full).
  void tellUnwritableStorage();

  shellui::ShellUI *ui_;
  std::function<bool()> reachable_;
  std::unique_ptr<CAppFramework> m_pAppFramework;
  GlobalController *globalController = nullptr;
  std::unique_ptr<shellui::MenuBar> menu_;
  bool is_KeySpaceDown_ = false;
  bool quitting_ = false;
  std::string storage_error_;  // why the support folder took no file; empty when it did

 public:
  const std::string &storageError() const { return storage_error_; }
};

// Why a file cannot be written into the folder (its system error text), or nothing when one can.
std::optional<std::string> SupportFolderWriteError(const std::string &folder);

// The main menu description: the table's items with their key equivalents.
std::vector<shellui::MenuItemSpec> MainMenuDescription();
