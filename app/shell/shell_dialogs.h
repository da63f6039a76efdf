// The small modal dialogs of the shell: About, options and keyboard shortcuts. Each is a window
// controller with a markup view controller and the component that drives the layout; the window
// coordinator makes one per command, runs it modally centred on the main window and releases
// it after the run. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app_logic.h"
#include "my_qui_view_controller.h"
#include "quindle/Button.h"
#include "quindle/TextBlock.h"

class CZBProfileHelper;
namespace shellui {
struct ShellEvent;
}

// Virtual key codes of the dialogs' keys.
inline constexpr uint32_t kKeyReturn = 36, kKeySpace = 49, kKeyEscape = 53;
// The Part's key code of a native key event (0xFFFF for none).
uint32_t DialogKeyCode(const shellui::ShellEvent &event);

// What a dialog asks of the coordinator.
class IDialogCloser {
 public:
  virtual ~IDialogCloser() = default;
  virtual void closeAboutWindow() = 0;
  virtual void closeSettingOptionWindow() = 0;
  virtual void closeShortcutWindow() = 0;
  virtual void closeFeedbackWindow() {}
};

class CAboutDlg : public CUIPluginBase {
 public:
  CAboutDlg(CAppFramework *framework, PubQuindle::Element *root, IDialogCloser *closer, std::string version)
      : CUIPluginBase(framework, root), closer_(closer), version_(std::move(version)) {}
  virtual void InitDialog();
  virtual void UninitDialog();
  virtual void OnSysEvent(const shellui::ShellEvent &event);
  PubQuindle::TextBlock *GetVersionElement() const { return version_element_; }

 private:
  IDialogCloser *closer_;
  std::string version_;
  PubQuindle::TextBlock *version_element_ = nullptr;  // one reference
};

// The four prompts of "GeneralSetting" with their check boxes.
struct GeneralSettingRow {
  const char *key;
  const char *check_box;
};
extern const GeneralSettingRow kGeneralSettingRows[4];

class CSettingOptionDlg : public CAppLogicBase, public CMyBaseUIObject {
 public:
  CSettingOptionDlg(CAppFramework *framework, PubQuindle::Element *root, IDialogCloser *closer,
                    CZBProfileHelper *profile);
  ~CSettingOptionDlg() override;
  void AttachEventHandlers() override;
  virtual bool Init();
  virtual void Uninit();
  virtual void UpdateCheckBoxes();
  void OnKey(const shellui::ShellEvent &event);
  // The values being edited, in the rows' order.
  const bool *values() const { return values_; }

 private:
  void OnCheckClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnOK(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnCancel(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void Confirm();

  IDialogCloser *closer_;
  CZBProfileHelper *profile_source_;
  PubQuindle::CheckBox *boxes_[4] = {};  // one reference each
  CZBAutoPtr<CZBProfileHelper> profile_;
  bool values_[4] = {true, true, true, true};
};

class CShortCutDlg : public CUIPluginBase {
 public:
  CShortCutDlg(CAppFramework *framework, PubQuindle::Element *root, IDialogCloser *closer)
      : CUIPluginBase(framework, root), closer_(closer) {}
  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  virtual void OnSysEvent(const shellui::ShellEvent &event);

 private:
  void OnOK(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  IDialogCloser *closer_;
};

// The view controllers: the base's view, then the component.
class AboutViewController : public MyQuiViewController {
 public:
  AboutViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env = DefaultQuiViewEnv());
  ~AboutViewController() override;
  void loadView() override;
  void getSysEvent(const shellui::ShellEvent &event) override;
  CAboutDlg *dialog() const { return m_AboutDlgPtr_; }

 private:
  IDialogCloser *closer_;
  CZBAutoPtr<CAboutDlg> m_AboutDlgPtr_;
};

class SettingOptionViewController : public MyQuiViewController {
 public:
  SettingOptionViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env = DefaultQuiViewEnv());
  ~SettingOptionViewController() override;
  void loadView() override;
  void getSysEvent(const shellui::ShellEvent &event) override;
  CSettingOptionDlg *dialog() const { return m_SettingOptionDlg; }

 private:
  IDialogCloser *closer_;
  CZBAutoPtr<CSettingOptionDlg> m_SettingOptionDlg;
};

class ShortcutViewController : public MyQuiViewController {
 public:
  ShortcutViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env = DefaultQuiViewEnv());
  ~ShortcutViewController() override;
  void loadView() override;
  void getSysEvent(const shellui::ShellEvent &event) override;
  CShortCutDlg *dialog() const { return m_shortcutDlgPtr; }

 private:
  IDialogCloser *closer_;
  CZBAutoPtr<CShortCutDlg> m_shortcutDlgPtr;
};

// A dialog's platform window: titled, of a fixed size, centred on the main window when run.
class DialogWindowController {
 public:
  enum class Kind { kAbout, kSettingOption, kShortcut, kFeedback };
  DialogWindowController(Kind kind, IDialogCloser *closer);
  ~DialogWindowController();
  DialogWindowController(const DialogWindowController &) = delete;
  DialogWindowController &operator=(const DialogWindowController &) = delete;

  // Centred on `parent`, a child above it, run modally; returns when the run ends.
  void DoModal(GtkWidget *parent);
  // Ends the modal run and hides the window.
  void Close();
  void OnSysEventHandler(const shellui::ShellEvent &event);
  GtkWidget *window() const { return window_; }
  MyQuiViewController *viewController() const { return view_controller_.get(); }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  IDialogCloser *closer_;
  GtkWidget *window_ = nullptr;
  std::unique_ptr<MyQuiViewController> view_controller_;
  bool closed_ = false;
};

// The dialogs' sizes (frames with the title bar) and centring.
struct DialogPlace {
  int x, y;
};
DialogPlace CentreOn(int parent_x, int parent_y, int parent_width, int parent_height, int width, int height);
// `window` made transient for `parent` and moved to its centre, at both windows' sizes now.
void CentreTransientOn(GtkWidget *window, GtkWidget *parent);
// A new fixed-size dialog window, its one reference the caller's, titled `title` ("Lumetta+" when
// empty) and brought to the front when shown, also where no window manager gives it the focus.
GtkWidget *NewDialogWindow(const std::string &title);
