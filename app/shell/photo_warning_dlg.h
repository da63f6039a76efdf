// The photo warning dialog: a small modal window with the notice of "LE_WaringDlg.xml" and its OK
// button. The view manager makes the window controller once, keeps it and runs it modally, centred
// over the main window, on every click of its attention or path button. Main thread only.
#pragma once

#include <memory>

#include "app_logic.h"
#include "my_qui_view_controller.h"

namespace shellui {
struct ShellEvent;
}
class PhotoWarningWindowController;

// Return 36, Space 49 and Escape 53 close the dialog.
bool IsPhotoWarningCloseKey(uint32_t key_code);

class CPhotoWarningDlg : public CMyBaseUIObject, public CAppLogicBase {
 public:
  CPhotoWarningDlg(CAppFramework *framework, PubQuindle::Element *root, PhotoWarningWindowController *window);
  virtual HRESULT Init();
  virtual void Uninit();
  void AttachEventHandlers() override;

 private:
  void OnOK(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  PhotoWarningWindowController *window_;  // not retained
};

class PhotoWariningViewController : public MyQuiViewController {
 public:
  PhotoWariningViewController(const QuiHostWindow &host, PhotoWarningWindowController *window,
                              QuiViewEnv env = DefaultQuiViewEnv());
  ~PhotoWariningViewController() override;
  void loadView() override;
  CPhotoWarningDlg *dialog() const { return m_PhotoWarningDlg; }

 private:
  void initPhotoWarningDlg();
  CZBAutoPtr<CPhotoWarningDlg> m_PhotoWarningDlg;
  PhotoWarningWindowController *m_photoWarningWindowController;  // not retained
};

class PhotoWarningWindowController {
 public:
  explicit PhotoWarningWindowController(QuiViewEnv env = DefaultQuiViewEnv());
  ~PhotoWarningWindowController();
  PhotoWarningWindowController(const PhotoWarningWindowController &) = delete;
  PhotoWarningWindowController &operator=(const PhotoWarningWindowController &) = delete;

  // Centred over `main_window` as it stands now, a child above it, run modally; returns when
  // the run ends, with the window ordered out. Again on every call.
  void DoModal(GtkWidget *main_window);
  // Ends the modal run (the OK button, the keys, the close button).
  void Close();
  // A key down of Return, Space or Escape closes the window; anything else is ignored.
  void OnSysEventHandler(const shellui::ShellEvent &event);
  GtkWidget *window() const { return window_; }
  PhotoWariningViewController *viewController() const { return view_controller_.get(); }
  bool IsRunning() const { return running_; }

 private:
  GtkWidget *window_ = nullptr;
  std::unique_ptr<PhotoWariningViewController> view_controller_;
  bool running_ = false;
};
