// The import progress window: a small modal window over the main window hosting
// "LE_ImportProcess.xml"; CImportDlg listens to the imported set's import events (tag 11) and
// drives CImportDlgLogic through the window's elements. Main thread only.
#pragma once

#include <memory>

#include "app_framework.h"
#include "import_dlg.h"

typedef struct _GtkWidget GtkWidget;
namespace PubQuindle {
class Window;
class Element;
}  // namespace PubQuindle

class ImportWindowController;
class ImportDlgEvents;
class ImportElementView;

class CImportDlg : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CImportDlg(CAppFramework *framework, IImportWindow *window);
  ~CImportDlg() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  void Show(PubQuindle::Element *root, PubQuindle::Window *window);
  void Hide();
  void CancelAction();
  void OKAction();
  CImportDlgLogic &Logic() { return logic_; }
  void OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id,
                       uint8_t *handled);
  void OnIntegrateStage() { logic_.OnIntegrateStage(); }
  void OnClicked(PubQuindle::Element *sender);
  // Drops the set's listener records (they hold references).
  void StopListening();

 private:
  CAppFramework *framework_;
  CImportDlgLogic logic_;
  std::unique_ptr<ImportElementView> view_;
  PubQuindle::Element *root_ = nullptr;
  PubQuindle::Window *window_ = nullptr;
  ImportDlgEvents *events_ = nullptr;
  bool listening_ = false;
};

class ImportWindowController : public IImportWindow {
 public:
  ImportWindowController(CAppFramework *framework, GtkWidget *main_window);
  ~ImportWindowController() override;

  // The framework's forwards.
  void ShowImportWindow() override;
  void CloseImportWindow() override { doClose(); }
  void SetImportWindowSize(double width, double height) override;
  void SetImportWindowNeedShow() override { bNeedShow_ = true; }

  void doClose();
  bool bNeedShow() const { return bNeedShow_; }
  bool IsWindowShown() const;
  // A key-down with its virtual key code: Return and Escape run Cancel.
  void OnKeyDown(uint32_t key_code);
  CImportDlg *GetDlg() const { return dlg_; }
  PubQuindle::Window *GetQuiWindow() const { return quiwin_; }
  // A close request made before the modal run began waits for it at most this many 10 ms turns.
  static constexpr int kMaxCloseRetries = 100;
  // Whether such a request is still waiting; how many turns the last one waited.
  bool IsCloseWaiting() const { return close_source_ != 0; }
  int LastCloseRetries() const { return last_close_retries_; }
  // Tests: the delay before the modal run (100 ms).
  void SetShowDelayForTesting(unsigned ms) { show_delay_ms_ = ms; }

 private:
  void windowDidLoad();
  void place();
  void showWindowDelay();
  void windowWillClose();

  CAppFramework *framework_;
  GtkWidget *main_window_;
  GtkWidget *window_ = nullptr;
  PubQuindle::Window *quiwin_ = nullptr;
  PubQuindle::Element *root_ = nullptr;
  CImportDlg *dlg_ = nullptr;  // one reference
  bool bNeedShow_ = false;
  bool close_requested_ = false;
  bool in_modal_ = false;
  int close_retries_ = 0, last_close_retries_ = 0;
  unsigned show_delay_ms_ = 100;
  unsigned show_source_ = 0, close_source_ = 0;
  double width_ = kImportWindowWidth, height_ = 160;
};
