// The main window: an undecorated GTK window with a drawn title bar (moved by the window
// manager's move drag), the main frame's markup view below the menu bar, and the drop target
// for photos over the centre ("text/uri-list", local files only). UIMainViewController hosts
// "LE_MainFrame.xml" and owns the main frame; both controllers forward the menu to it.
// Main thread only.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "global_controller.h"
#include "main_frame.h"
#include "main_window_logic.h"

typedef struct _GtkWidget GtkWidget;
namespace PubQuindle {
class Window;
class Element;
}  // namespace PubQuindle

class ImportWindowController;

// Adds the language's "String-Resource.xml" (texts of the markup windows) to the application's
// merged resources, once per run. The view-controller base merges them per window later.
void MergeWindowStrings(CAppFramework *framework);

// The markup view of the main window and the main frame behind it.
class UIMainViewController {
 public:
  UIMainViewController(CAppFramework *framework, std::string xml_name);
  ~UIMainViewController();
  // Loads the layout into a framework window and makes the main frame; the view to pack, or null.
  GtkWidget *loadView();
  CUIMainFrame *getUIMainFrame() const { return m_UIMainFramePtr; }
  PubQuindle::Window *GetQuiWindow() const { return window_; }

 private:
  void initMainFrame();
  CAppFramework *framework_;
  std::string xml_name_;
  PubQuindle::Window *window_ = nullptr;
  PubQuindle::Element *pRootElement_ = nullptr;
  CUIMainFrame *m_UIMainFramePtr = nullptr;  // one reference
};

// The drop target over the window's content.
class AppView {
 public:
  AppView(CAppFramework *framework, GtkWidget *target, GtkWidget *window);
  AppViewDropState &State() { return state_; }

 private:
  bool AlertShown() const;
  // The drag location in window coordinates with the origin at the bottom left.
  void WindowPoint(int x, int y, double *wx, double *wy, double *ww, double *wh) const;
  static gboolean OnMotion(GtkWidget *, void *context, int x, int y, unsigned time, gpointer self);
  static gboolean OnDrop(GtkWidget *, void *context, int x, int y, unsigned time, gpointer self);
  static void OnData(GtkWidget *, void *context, int x, int y, void *data, unsigned info, unsigned time,
                     gpointer self);
  static void OnLeave(GtkWidget *, void *context, unsigned time, gpointer self);

  CAppFramework *framework_;
  GtkWidget *target_, *window_;
  AppViewDropState state_;
  bool entered_ = false;
};

class UIMainWindowController : public IMainWindowController {
 public:
  // Builds into the coordinator's window and its vertical box.
  UIMainWindowController(CAppFramework *framework, GtkWidget *window, GtkWidget *box);
  ~UIMainWindowController() override;
  void InitMainWindowCtr();
  void windowDidLoad();
  CUIMainFrame *getUIMainFrame() const { return mainViewController_ ? mainViewController_->getUIMainFrame() : nullptr; }
  ImportWindowController *GetImportWindow() const { return import_.get(); }

  bool CanDoExport() override;
  bool CanDoOperation() override;
  bool CanDoRemove() override;
  bool CanDoBA() override;
  bool CanDoZoomActual() override;
  bool CanDoZoomFitIn() override;
  bool CanDoZoomIn() override;
  bool CanDoZoomOut() override;
  bool IsAdjustKeyPointsMode() override;
  bool IsCompareMode() override;
  void Command(const std::string &message) override;

 private:
  static gboolean OnKey(GtkWidget *, void *event, gpointer self);
  static gboolean OnButton(GtkWidget *, void *event, gpointer self);

  CAppFramework *framework_;
  GtkWidget *window_, *box_;
  GtkWidget *title_bar_ = nullptr;
  std::string title_;
  std::unique_ptr<UIMainViewController> mainViewController_;
  std::unique_ptr<AppView> qcView_;
  std::unique_ptr<ImportWindowController> import_;
};
