// The export window on GTK: the platform window (window tag 12), run modally over the main
// window, with the view controller that loads "App_Export.xml" and makes the window logic, and
// the program's side of the logic over the application framework object. Main thread only.
#pragma once

#include <memory>

#include "app_framework.h"
#include "export_dlg.h"
#include "global_controller.h"
#include "my_qui_view_controller.h"

typedef struct _GtkWidget GtkWidget;
class CStylePanel;

// The ticks of the style panel for a finished run: the action id of every ticked style of the
// shipped group, in the panel's order, and the number of ticked user styles. False without panel.
bool ExportCheckedStyles(const CStylePanel *panel, std::vector<uint32_t> *preset_actions, int32_t *custom_count);

// IExportEnv over the application framework object.
class FrameworkExportEnv : public IExportEnv, public IExportApp {
 public:
  explicit FrameworkExportEnv(CAppFramework *framework) : m_pFramework(framework) {}
  std::string Text(const char *id) override;
  std::string AppTitle() override;
  CZBProfileHelper *Profile() override;
  shellui::ShellUI *UI() override;
  power::PowerService *Power() override;
  IExportApp *App() override { return this; }
  void TrackAction(uint32_t code, uint32_t length, const uint8_t *data) override;
  bool ScreenSize(double *width, double *height) override;
  std::vector<CZBAutoPtr<CMediaInfo>> ExportablePhotos() override;
  bool CheckedStyles(std::vector<uint32_t> *preset_actions, int32_t *custom_count) override;
  void Log(const std::string &line) override;
  bool NoThumbImage(CImageData **out) override;
  CFaceDetetor *FaceDetector() override;
  PubQuindle::Application *QuiApplication() override;
  // IExportApp
  bool HasFaceDetector() override;
  bool GetLargeExportSetting(int32_t *value) override;
  bool GetStyleByName(const std::string &id, CStyleResource **out) override;
  HRESULT RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CImageData **out) override;

 private:
  CAppFramework *m_pFramework;
};

class ExportMainViewController : public MyQuiViewController {
 public:
  ExportMainViewController(const QuiHostWindow &host, IExportEnv *env, IExportWindowHost *window_host);
  ~ExportMainViewController() override;
  void loadView() override;
  void initExportMainPageMgr();
  bool askForClose();
  void getSysEvent(const shellui::ShellEvent &event) override;
  CExportDlg *logic() const { return m_ExportDlgPtr.get(); }

 private:
  IExportEnv *m_pEnv;
  IExportWindowHost *m_pHost;
  CZBAutoPtr<CExportDlg> m_ExportDlgPtr;
};

class ExportMainWindowController : public IExportWindowHost, public IToolWindowController {
 public:
  ExportMainWindowController(CAppFramework *framework, GtkWidget *main_window);
  ~ExportMainWindowController() override;
  ExportMainWindowController(const ExportMainWindowController &) = delete;
  ExportMainWindowController &operator=(const ExportMainWindowController &) = delete;

  // Runs the window modally over the main window; returns when it has closed.
  void DoModal();
  // The window's own close control: asks while exporting.
  bool windowShouldClose();
  ExportMainViewController *viewController() const { return m_pViewController.get(); }
  GtkWidget *window() const { return m_pWindow; }

  // The menus' zoom items while the window runs: "canExportViewZoom:N" and "setExportViewZoom:N"
  // with N 0 actual size, 1 fit, 2 zoom in, 3 zoom out.
  bool Query(const std::string &message) override;
  void Command(const std::string &message) override;
  GtkWidget *NativeWindow() const override { return m_pWindow; }
  // The wheel and the trackpad's scrolling go to the logic (keys come through the window).
  void OnSysEventHandler(const shellui::ShellEvent &event) override;

  // IExportWindowHost
  bool HasCurrentWindow() override { return m_pWindow != nullptr && !m_bClosed; }
  void SetAlpha(double alpha) override;
  void SetFrame(const ShellRect &frame) override;
  void AnimateAlphaIn() override;
  std::optional<ShellRect> MainWindowFrame() override;
  std::optional<ShellRect> MainWindowParentFrame() override;
  void CloseExportMainWindow() override;

 private:
  void windowWillClose();

  CAppFramework *m_pFramework;
  GtkWidget *m_pMainWindow;
  GtkWidget *m_pWindow = nullptr;
  FrameworkExportEnv m_env;
  std::unique_ptr<ExportMainViewController> m_pViewController;
  bool m_bClosed = false;
  unsigned m_nFadeSource = 0;
};

// The coordinator's showExportWindow: one export window at a time, released after its run.
void ShowExportWindow(CAppFramework *framework, GtkWidget *main_window);
