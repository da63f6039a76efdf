// Saving user styles and makeup sets: the name dialogs on "LE_SaveStyle.xml" and
// "LE_SaveMakeup.xml", their name rules, the numbered preset files ("Customstyle2/1001.txt",
// "CustomMakeup/MakeupDIY_1002.txt", one counter "GeneralSetting"/"DIYLastIndex") and what the
// panels do after a save. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_logic.h"
#include "my_qui_view_controller.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"

class CCustomPanel;
class CSideMakeupPanel;
class CSidePanelMgr;
class CZBProfileHelper;
namespace shellui {
struct ShellEvent;
}

// The field's text after a change: the first 14 characters of the trimmed text when that has 15
// or more, else the text without & * / : < > ? \ { | }; nullopt when it stays as typed.
std::optional<std::string> FilterSaveName(const std::string &text);
// Whether a name may go into a preset file: no control characters, "[", "]" or "=".
bool IsSaveNameAllowed(const std::string &name);
// The next free preset file in `folder` from "GeneralSetting"/"DIYLastIndex" (default 1001),
// "N.txt" or "MakeupDIY_N.txt"; stores the number after the one used. False, nothing stored,
// when the path would be longer than 259 characters.
bool ChoosePresetFile(CZBProfileHelper *profile, const std::string &folder, bool makeup, std::string *out);

// What a dialog asks of its window.
class ISaveDialogWindow {
 public:
  virtual ~ISaveDialogWindow() = default;
  virtual void CloseDialog() = 0;
};

// The parts both dialogs share: the name field, the check box, the handlers and the keys.
class CSaveNameDlgBase : public CAppLogicBase, public CMyBaseUIObject {
 public:
  CSaveNameDlgBase(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr);
  ~CSaveNameDlgBase() override;
  void AttachEventHandlers() override;
  virtual void OnSysEvent(const shellui::ShellEvent &event);
  virtual void Uninit();
  void Initialize(PubQuindle::Element *root);

  void OnOK(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnCancel(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnNotShowAgain(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnNameChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual bool ChooseFileName(std::string *out) = 0;
  PubQuindle::Edit *NameField() const { return name_; }
  bool IsClosed() const { return closed_; }

 protected:
  virtual void Save(const std::string &name) = 0;
  virtual const char *ShowKey() const = 0;
  virtual std::string InitialName() const { return std::string(); }
  // The name field's text, at most 63 bytes, cut on a character boundary.
  std::string ReadName() const;
  // The duplicate-name alert; the field keeps the focus and the text.
  void ShowDuplicate();
  void Close();

  ISaveDialogWindow *window_;
  CSidePanelMgr *mgr_;
  PubQuindle::CheckBox *check_ = nullptr;  // "Chk_NotShowAgain"
  PubQuindle::Edit *name_ = nullptr;       // "Edt_SaveName"
  bool closed_ = false;
};

class CSaveStyleDlg : public CSaveNameDlgBase {
 public:
  CSaveStyleDlg(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr);
  bool ChooseFileName(std::string *out) override;
  bool IsEditing() const { return editing_; }

 protected:
  void Save(const std::string &name) override;
  const char *ShowKey() const override { return "ShowSaveStyleDlg"; }
  std::string InitialName() const override;

 private:
  CCustomPanel *panel_;
  bool editing_ = false;
  std::string previous_;
};

class CSaveMakeupDlg : public CSaveNameDlgBase {
 public:
  CSaveMakeupDlg(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr);
  bool ChooseFileName(std::string *out) override;

 protected:
  void Save(const std::string &name) override;
  const char *ShowKey() const override { return "ShowSaveMakeupDlg"; }
};

// The dialog's view: the layout, then the dialog object on its root.
class SaveNameDlgViewController : public MyQuiViewController {
 public:
  SaveNameDlgViewController(bool makeup, const QuiHostWindow &host, ISaveDialogWindow *window, CSidePanelMgr *mgr,
                            QuiViewEnv env = DefaultQuiViewEnv());
  ~SaveNameDlgViewController() override;
  void loadView() override;
  void getSysEvent(const shellui::ShellEvent &event) override;
  CSaveNameDlgBase *dialog() const { return dialog_; }

 private:
  CSaveNameDlgBase *dialog_ = nullptr;  // one reference
};

// The dialog's window: titled "IDS_DIYStyle_SaveTitle", centred on the main window, modal.
class SaveNameDlgWindowController : public ISaveDialogWindow {
 public:
  SaveNameDlgWindowController(bool makeup, CSidePanelMgr *mgr);
  ~SaveNameDlgWindowController() override;
  SaveNameDlgWindowController(const SaveNameDlgWindowController &) = delete;
  SaveNameDlgWindowController &operator=(const SaveNameDlgWindowController &) = delete;
  // Runs modally above `parent`; returns when the dialog closed.
  void DoModal(GtkWidget *parent);
  void CloseDialog() override;
  void OnSysEventHandler(const shellui::ShellEvent &event);
  SaveNameDlgViewController *viewController() const { return view_controller_.get(); }

 private:
  GtkWidget *window_ = nullptr;
  std::unique_ptr<SaveNameDlgViewController> view_controller_;
  bool closed_ = false;
};

// The makeup panel's dialog window, on "LE_SaveMakeup.xml".
class SaveMakeupDlgWindowController : public SaveNameDlgWindowController {
 public:
  explicit SaveMakeupDlgWindowController(CSidePanelMgr *mgr) : SaveNameDlgWindowController(true, mgr) {}
};

// Opens the save-style dialog for the custom panel (or the makeup dialog for the makeup panel),
// modally; returns when it closed.
void RunSaveStyleDialog(CCustomPanel *panel);
void RunSaveMakeupDialog(CSidePanelMgr *mgr);
// Replaces the modal run (tests); an empty runner restores it.
using SaveDialogRunner = std::function<void(bool makeup, CSidePanelMgr *mgr)>;
void SetSaveDialogRunner(SaveDialogRunner runner);
