// The skin-area window in the program (window tag 10): a modal child of the main window over the
// current photo, the view controller on "LE_SkinSelectDlg.xml" with its dialog, and the tool
// environment over the application framework object. Main thread only.
#pragma once

#include <memory>

#include "SkinSelectDlg.h"
#include "despot_window_ctrl.h"

class SkinSelViewController : public MyQuiViewController {
 public:
  SkinSelViewController(const QuiHostWindow &host, IToolWindowEnv *env, PubQuindle::Application *app);
  ~SkinSelViewController() override;
  void loadView() override;
  CSkinSelectDlg *dialog() const { return m_pSkinSelectDlg; }

 private:
  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<CSkinSelectDlg> m_pSkinSelectDlg;
};

class SkinSelWindowController : public ToolWindowHost {
 public:
  SkinSelWindowController(CAppFramework *framework, GtkWidget *main_window);
  ~SkinSelWindowController() override;
  SkinSelWindowController(const SkinSelWindowController &) = delete;
  SkinSelWindowController &operator=(const SkinSelWindowController &) = delete;

  // Runs the window modally over the main window; returns when it has closed.
  void DoModal();
  // The dialog's close: its close steps, the modal run ends.
  void Close() override;
  GtkWidget *window() const override { return m_pWindow; }
  CSkinSelectDlg *dialog() const { return m_pViewController ? m_pViewController->dialog() : nullptr; }
  // The framework's input events while the window is up: presses and keys go to the dialog.
  void OnPreEvent(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

 private:
  void Listen(bool on);

  CAppFramework *m_pFramework;
  GtkWidget *m_pMainWindow;
  GtkWidget *m_pWindow = nullptr;
  FrameworkToolEnv m_env;
  std::unique_ptr<SkinSelViewController> m_pViewController;
  struct PreSink;
  CZBAutoPtr<PreSink> m_pPre;
  struct EditSink;
  CZBAutoPtr<EditSink> m_pEdit;
  bool m_bClosed = false, m_bListening = false;
};

// The coordinator's skin-area window: one at a time, released after its run.
void ShowSkinSelWindow(CAppFramework *framework, GtkWidget *main_window);
