// The window coordinator: shows the window of a window tag, decides for every menu item whether
// it is enabled, forwards menu commands to the window in front and saves the current photo.
// Window tag 0 shows the main window; until its markup controller exists it is a plain window
// of the main window's size and place whose controller opens the photo panel. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app_framework.h"
#include "ol_save_view_controller.h"
#include "shell_dialogs.h"
#include "shell_logic.h"

class UpdateServices;

typedef struct _GtkWidget GtkWidget;

// What the coordinator asks of the main window's controller.
class CUIMainFrame;

class IMainWindowController {
 public:
  virtual ~IMainWindowController() = default;
  virtual bool CanDoExport() { return false; }
  virtual bool CanDoOperation() { return false; }
  virtual bool CanDoRemove() { return false; }
  virtual bool CanDoBA() { return false; }
  virtual bool CanDoZoomActual() { return false; }
  virtual bool CanDoZoomFitIn() { return false; }
  virtual bool CanDoZoomIn() { return false; }
  virtual bool CanDoZoomOut() { return false; }
  virtual bool IsAdjustKeyPointsMode() { return false; }
  virtual bool IsCompareMode() { return false; }
  // Commands; the name is the message of the forwarding table ("OnSelectPhotos").
  virtual void Command(const std::string &message) = 0;
};

// A tool window in front: its zoom queries and commands by name.
class IToolWindowController {
 public:
  virtual ~IToolWindowController() = default;
  virtual bool Query(const std::string &message) = 0;
  virtual void Command(const std::string &message) = 0;
  // Its native window (a GtkWindow), whose keys reach the menus' zoom items; null for none.
  virtual GtkWidget *NativeWindow() const { return nullptr; }
  // The event watch's events of that window.
  virtual void OnSysEventHandler(const shellui::ShellEvent &) {}
};

enum class FrontKind { kNone, kMain, kDeSpot, kSkinSel, kExport, kOther };

class GlobalController : public IDialogCloser {
 public:
  static GlobalController *sharedInstance(CAppFramework *framework);
  static GlobalController *existingInstance();
  static void releaseInstance();

  void requestWindowChangeByTag(int tag);
  // Tag 12, the export window, comes from the export folder: the program hands in how to show it
  // (framework object, main window); it runs modally and returns when the window has closed.
  using ExportWindowOpener = void (*)(CAppFramework *framework, GtkWidget *main_window);
  static void setExportWindowOpener(ExportWindowOpener opener);
  // Tag 11, the spot-removal window, the same way: shown 0.2 s after the request, modally.
  static void setDeSpotWindowOpener(ExportWindowOpener opener);
  static void setSkinSelWindowOpener(ExportWindowOpener opener);
  void showMainWindow();
  ShellRect mainWindowContorllerFrame() const;
  GtkWidget *mainWindow() const { return window_; }
  // The main window's main frame, or null.
  CUIMainFrame *getUIMainFrame() const;
  // Puts the menu bar at the top of the main window.
  void setMenuBar(GtkWidget *bar);

  bool myValidateMenuItem(const std::string &action, bool *checked);
  // The command of a menu action (forwarding or dialogs).
  void perform(const std::string &action);
  void menuSave();
  void menuSaveStatus();

  // The controller in front; tests set their own.
  void setFront(FrontKind kind, IMainWindowController *main, IToolWindowController *tool);
  FrontKind front() const { return front_; }
  // The spot-removal, skin-area or export window, running, hands in its controller (null when it
  // closes); nothing while another kind is in front.
  void setFrontTool(FrontKind kind, IToolWindowController *tool);
  IToolWindowController *frontTool() const { return front_tool_; }
  // The dialogs: one at a time each, run modally over the main window, released after the run.
  void menuAbout();
  void menuPerferences();
  void menuShortcut();
  void menuFeedback();
  // Help > Check for Updates, and the start-up check 0.3 s after the main window shows.
  void menuCheckForUpdate();
  UpdateServices *updates() const { return updates_.get(); }
  void closeAboutWindow() override;
  void closeSettingOptionWindow() override;
  void closeShortcutWindow() override;
  void closeFeedbackWindow() override;
  DialogWindowController *dialog() const { return dialog_.get(); }
  OLSaveViewController *saveAccessory() const { return save_accessory_.get(); }
  // Native events of the event watch: the open dialog sees those of its window.
  void dispatchSysEvent(const shellui::ShellEvent &event);

  // The screen the geometry uses (the primary monitor), overridable for tests.
  ShellRect screenFrame() const;

 private:
  explicit GlobalController(CAppFramework *framework);
  ~GlobalController() override;
  void runDialog(DialogWindowController::Kind kind);
  void initialize();

  CAppFramework *framework_;
  GtkWidget *window_ = nullptr;
  GtkWidget *box_ = nullptr;
  std::unique_ptr<IMainWindowController> main_;
  IMainWindowController *front_main_ = nullptr;
  IToolWindowController *front_tool_ = nullptr;
  FrontKind front_ = FrontKind::kNone;
  bool bShowPreference_ = false;
  bool bSave_ = false;
  bool bReady_ = false;
  std::string save_type_ = "public.jpeg";
  unsigned show_source_ = 0;  // the delayed showMainWindow
  std::unique_ptr<DialogWindowController> dialog_;
  std::unique_ptr<OLSaveViewController> save_accessory_;  // made at the first save, kept
  unsigned dialog_release_ = 0;  // the idle release of a closed dialog
  unsigned update_source_ = 0;   // the delayed start-up check
  std::unique_ptr<UpdateServices> updates_;
};
