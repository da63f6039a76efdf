/*
 * Lets the user name a custom style or makeup set and stores it as a preset. A window controller
 * builds the GTK window and a view controller, which creates the dialog object and binds it to the
 * layout's root when the view loads. Each text change passes through FilterSaveName; OK reads and
 * checks the name, then calls the dialog's Save, which writes through the resource loader, updates
 * the panels and closes. Closing goes back through ISaveDialogWindow to end the modal loop, and
 * dialog and window each keep a closed flag so that repeated requests do nothing.
 */
#include "save_style_dlg.h"

#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>

#include "common_controller.h"
#include "custom_panel.h"
#include "global_controller.h"
#include "shell_dialogs.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;

namespace {

constexpr size_t kNameFieldChars = 14;
// ReadName cuts to this, which bounds the name.size() bytes that CSaveStyleDlg::Save copies into
// the StyleName fields.
constexpr size_t kNameBytes = 63;
constexpr size_t kPathLimit = 259;

// Matches ASCII bytes only. The bytes of a multi-byte UTF-8 character are 0x80 or above, so
// trimming can't split one.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Byte offsets of the first `count` UTF-8 characters' end.
size_t CharsEnd(const std::string &text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over the lead byte, then over its continuation bytes (10xxxxxx). For "aé" (61 C3 A9),
    // count 1 ends at 1 and count 2 at 3; a shorter text ends at its size.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

size_t CharCount(const std::string &text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string FieldText(PubQuindle::Edit *field, size_t bytes) {
  if (!field) return std::string();
  // The extra byte is for the terminator, and the zero fill keeps the result a valid empty string
  // if nothing gets written.
  std::string buffer(bytes + 1, '\0');
  field->GetText(buffer.data(), static_cast<uint32_t>(buffer.size()));
  return std::string(buffer.c_str());
}

}  // namespace

// One call applies one rule: the length cut returns before any character is removed.
// "abcdefghijklm/o" (15 characters) gives "abcdefghijklm/", while "a/b" gives "ab".
std::optional<std::string> FilterSaveName(const std::string &text) {
  // The trimmed copy serves only the length test and the cut. A short " ab " stays as typed, so a
  // space typed before the next word isn't lost.
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  const std::string trimmed = text.substr(first, last - first);
  if (CharCount(trimmed) > kNameFieldChars) return trimmed.substr(0, CharsEnd(trimmed, kNameFieldChars));
  std::string kept;
  // strchr also finds the terminator of its list, so without the second test a zero byte would
  // count as forbidden.
  for (char c : text)
    if (!std::strchr("&*/:<>?\\{|}", c) || c == '\0') kept += c;
  // Characters are only ever dropped, so equal sizes mean equal texts.
  if (kept.size() == text.size()) return std::nullopt;
  return kept;
}

// Bytes are read as unsigned, so UTF-8 letters pass. An empty name passes too; OnOK turns it away
// before asking.
bool IsSaveNameAllowed(const std::string &name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=') return false;
  return true;
}

// Picks a path but creates no file. With the counter at 1001 and 1001.txt and 1002.txt present, it
// gives 1003.txt and stores 1004. The number is used up even if the save then fails.
bool ChoosePresetFile(CZBProfileHelper *profile, const std::string &folder, bool makeup, std::string *out) {
  if (!profile || folder.empty() || !out) return false;
  // The error_code overloads don't throw. If the folder can't be made, exists() reports false, the
  // loop ends, and the failure is left to the later write.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  int n = profile->GetUserProfileInt("GeneralSetting", "DIYLastIndex", 1001);
  std::string path;
  do {
    path = folder + "/" + (makeup ? "MakeupDIY_" : "") + std::to_string(n) + ".txt";
    ++n;
  } while (std::filesystem::exists(path, ignored));
  // Tested before anything is stored, so a refusal leaves both *out and the counter as they were.
  if (path.size() > kPathLimit) return false;
  *out = path;
  profile->SetUserProfileInt("GeneralSetting", "DIYLastIndex", n);
  return true;
}

// The dialogs.

CSaveNameDlgBase::CSaveNameDlgBase(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr)
    : window_(window), mgr_(mgr) {
  m_pAppFramework = framework;
}

// During destruction this virtual call runs the base version, never a derived override. It follows
// the view controller's own Uninit call, so Uninit must bear being run twice.
CSaveNameDlgBase::~CSaveNameDlgBase() { Uninit(); }

void CSaveNameDlgBase::AttachEventHandlers() {
  AddHandler("Btn_Cancel", PubQuindle::kEventClicked, QuiHandler(&CSaveNameDlgBase::OnCancel));
  AddHandler("Btn_Colse", PubQuindle::kEventClicked, QuiHandler(&CSaveNameDlgBase::OnCancel));
  AddHandler("Btn_OK", PubQuindle::kEventClicked, QuiHandler(&CSaveNameDlgBase::OnOK));
  AddHandler("Chk_NotShowAgain", PubQuindle::kEventClicked, QuiHandler(&CSaveNameDlgBase::OnNotShowAgain));
  AddHandler("Edt_SaveName", PubQuindle::kEventEditTextChanged, QuiHandler(&CSaveNameDlgBase::OnNameChanged));
}

// Undoes Initialize: handlers come off first, while the elements and the root are still held.
void CSaveNameDlgBase::Uninit() {
  DetachEventHandlers();
  side_panels::ReleaseElement(check_);
  side_panels::ReleaseElement(name_);
  SetRootElement(nullptr);
}

void CSaveNameDlgBase::Initialize(Element *root) {
  if (!root) return;
  SetRootElement(root);
  check_ = side_panels::FindAs<PubQuindle::CheckBox>(root, "Chk_NotShowAgain");
  name_ = side_panels::FindAs<PubQuindle::Edit>(root, "Edt_SaveName");
  side_panels::SetChecked(check_, false);
  // InitialName is virtual, so it is asked here and not in the constructor. The text is set before
  // the handlers are attached, so an existing name appears unfiltered, even above 14 characters.
  if (name_) name_->SetText(InitialName().c_str());
  if (m_pAppFramework && m_pAppFramework->GetApplication() && name_) m_pAppFramework->GetApplication()->SetFocus(name_);
  AttachEventHandlers();
}

std::string CSaveNameDlgBase::ReadName() const {
  // Reads more than the limit, then cuts: 62 ASCII bytes followed by a two-byte character give 62
  // bytes, not half a character.
  std::string text = FieldText(name_, 260);
  return text.substr(0, PubQuindle::CutAtCharBoundary(text.c_str(), text.size(), kNameBytes));
}

void CSaveNameDlgBase::OnNameChanged(Object *, EventArgs *) {
  if (!name_) return;
  // Writes only when the filter changed something. Should SetText raise the event again, the
  // passes end once nothing is left to cut or remove.
  if (std::optional<std::string> filtered = FilterSaveName(FieldText(name_, 260))) name_->SetText(filtered->c_str());
}

void CSaveNameDlgBase::OnNotShowAgain(Object *, EventArgs *) {
  // The key says whether to show the dialog, so a ticked box stores 0. It is stored at each click,
  // whether the user then saves or cancels.
  if (CZBProfileHelper *profile = m_pAppFramework ? m_pAppFramework->GetProfile() : nullptr)
    profile->SetUserProfileInt("GeneralSetting", ShowKey(), check_ && check_->IsChecked() ? 0 : 1);
}

void CSaveNameDlgBase::OnCancel(Object *, EventArgs *) { Close(); }

void CSaveNameDlgBase::OnSysEvent(const shellui::ShellEvent &event) {
  if (event.type != shellui::EventType::kKeyDown) return;
  const uint32_t key = DialogKeyCode(event);
  if (key == kKeyEscape) Close();
  // Return presses Save, the dialog's default button, as in the desktop's own dialogs.
  else if (key == kKeyReturn && !closed_) OnOK(nullptr, nullptr);
}

void CSaveNameDlgBase::Close() {
  if (closed_) return;
  // Set before the window is told, so a call coming back in returns at once.
  closed_ = true;
  if (window_) window_->CloseDialog();
}

void CSaveNameDlgBase::ShowDuplicate() {
  if (m_pAppFramework && m_pAppFramework->GetApplication() && name_) m_pAppFramework->GetApplication()->SetFocus(name_);
  side_panels::AskCritical(m_pAppFramework, "IDS_STYLE_SAMENAME", {"IDS_OK"});
}

// These checks are also Save's preconditions: both overrides use the framework and loader without
// testing them. An empty name does nothing and leaves the dialog open.
void CSaveNameDlgBase::OnOK(Object *, EventArgs *) {
  if (!m_pAppFramework || !m_pAppFramework->GetResLoader() || !m_pAppFramework->GetApplication() || !name_) return;
  const std::string name = ReadName();
  if (name.empty()) return;
  if (!IsSaveNameAllowed(name)) {  // such names would change the preset file's sections and keys
    side_panels::AskCritical(m_pAppFramework, "IDS_STYLE_BADNAME", {"IDS_OK"});
    return;
  }
  Save(name);
}

CSaveStyleDlg::CSaveStyleDlg(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr)
    : CSaveNameDlgBase(framework, window, mgr), panel_(mgr ? mgr->GetCustomPanel() : nullptr) {
  // Mode and old name are taken when the dialog is created. Save later needs the old name to find
  // the style, whatever the field then holds.
  if (panel_) {
    editing_ = panel_->IsOverwrite();
    previous_ = panel_->GetStyleId();
  }
}

std::string CSaveStyleDlg::InitialName() const { return editing_ ? previous_ : std::string(); }

bool CSaveStyleDlg::ChooseFileName(std::string *out) {
  CLumettaEditResLoader *loader = m_pAppFramework ? m_pAppFramework->GetResLoader() : nullptr;
  return loader && ChoosePresetFile(m_pAppFramework->GetProfile(), loader->UserStyleFolder(), false, out);
}

// Each return before Close leaves the dialog open with the typed name, ready for another try.
void CSaveStyleDlg::Save(const std::string &name) {
  CLumettaEditResLoader *loader = m_pAppFramework->GetResLoader();
  if (!panel_ || !mgr_) return;
  const bool apply = panel_->ApplyAfterSave();
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  // The structures aren't freed here, and the editing branch writes the new name through these
  // pointers.
  panel_->GetParams(&cleanup, &effect);
  if (!cleanup || !effect) return;
  // Called only after the storing steps, so a missing style panel isn't created for a refused name
  // or a failed write. The cast gives null if panel 0 is of another type.
  auto style_panel = [this] {
    CStylePanel *styles = mgr_->GetStylePanel();
    return styles ? styles : dynamic_cast<CStylePanel *>(mgr_->CreatePanel(0));
  };
  if (editing_) {
    // A style may keep its own name: saving "Soft" again as "Soft" passes, while renaming it to
    // another used name is refused.
    if (loader->IsStyleNameUsed(name.c_str()) && !side_panels::SameName(name, previous_)) {
      ShowDuplicate();
      return;
    }
    CZBAutoPtr<CStyleResource> style;
    loader->GetStyleByName(&style, previous_.c_str());
    if (style) {
      // Cleared first because the copy brings no terminator: "Glow" written over "Evening" would
      // read "Glowing". Both names must be in place before the whole structures are copied into
      // the style below.
      std::memset(cleanup->StyleName, 0, sizeof cleanup->StyleName);
      std::memset(effect->StyleName, 0, sizeof effect->StyleName);
      std::memcpy(cleanup->StyleName, name.data(), name.size());
      std::memcpy(effect->StyleName, name.data(), name.size());
      std::memcpy(&style->m_cleanup, cleanup, sizeof *cleanup);
      std::memcpy(&style->m_effect, effect, sizeof *effect);
      style->SetName(name.c_str());
      style->SetStyleId(panel_->GetMakeupName().c_str());
      if (loader->UpdateStyleFile(style.get(), cleanup, effect) != S_OK) {
        side_panels::AskCritical(m_pAppFramework, "IDS_STYLE_SAVEFAILED", {"IDS_OK"});
        return;
      }
      mgr_->TrackAppliedParams(cleanup, effect, panel_->GetMakeupName().c_str());
    }
    if (CStylePanel *styles = style_panel()) styles->UpdateUserStyle(name, true, apply);
  } else {
    // Checked before ChooseFileName, which advances the counter, so a duplicate name uses up no
    // number.
    if (loader->IsStyleNameUsed(name.c_str())) {
      ShowDuplicate();
      return;
    }
    std::string path;
    if (!ChooseFileName(&path)) return;
    CZBAutoPtr<CStyleResource> saved;
    if (loader->SaveCustomStyle(name.c_str(), path.c_str(), cleanup, effect, &saved, 0,
                                panel_->GetMakeupName().c_str()) != S_OK ||
        !saved) {
      side_panels::AskCritical(m_pAppFramework, "IDS_STYLE_SAVEFAILED", {"IDS_OK"});
      return;
    }
    side_panels::TrackByte(m_pAppFramework, 2702, 1);
    mgr_->TrackAppliedParams(cleanup, effect, panel_->GetMakeupName().c_str());
    if (CStylePanel *styles = style_panel()) styles->AddUserStyle(name, saved.get(), true, apply);
  }
  // Close hides the window and ends the modal loop but destroys nothing. The controller lives on
  // RunSaveDialog's stack until the run returns, so mgr_ can still be used.
  Close();
  mgr_->SwitchPanel(0, 0, false);
  mgr_->CheckPanelButton(0);
}

CSaveMakeupDlg::CSaveMakeupDlg(CAppFramework *framework, ISaveDialogWindow *window, CSidePanelMgr *mgr)
    : CSaveNameDlgBase(framework, window, mgr) {}

bool CSaveMakeupDlg::ChooseFileName(std::string *out) {
  CLumettaEditResLoader *loader = m_pAppFramework ? m_pAppFramework->GetResLoader() : nullptr;
  // Same counter as for styles: after 1001.txt for a style, the next set becomes
  // MakeupDIY_1002.txt.
  return loader && ChoosePresetFile(m_pAppFramework->GetProfile(), loader->UserMakeupFolder(), true, out);
}

// Has no editing mode, so a used name is always refused. Unlike the style dialog, it needs an
// existing panel, the source of the parameters, and doesn't create one.
void CSaveMakeupDlg::Save(const std::string &name) {
  CLumettaEditResLoader *loader = m_pAppFramework->GetResLoader();
  CSideMakeupPanel *makeup = mgr_ ? mgr_->GetMakeupPanel() : nullptr;
  if (!makeup) return;
  if (loader->IsMakeupNameUsed(name.c_str())) {
    ShowDuplicate();
    return;
  }
  std::string path;
  if (!ChooseFileName(&path)) return;
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  makeup->GetParams(&cleanup, &effect);
  if (!cleanup || !effect) return;
  CZBAutoPtr<CStyleResource> saved;
  if (loader->SaveCustomStyle(name.c_str(), path.c_str(), cleanup, effect, &saved, 1, nullptr) != S_OK || !saved) {
    side_panels::AskCritical(m_pAppFramework, "IDS_STYLE_SAVEFAILED", {"IDS_OK"});
    return;
  }
  mgr_->TrackMakeupParams(effect);
  Close();
  makeup->OnMakeupSaved(name);
}

// The controllers.

SaveNameDlgViewController::SaveNameDlgViewController(bool makeup, const QuiHostWindow &host, ISaveDialogWindow *window,
                                                     CSidePanelMgr *mgr, QuiViewEnv env)
    : MyQuiViewController(makeup ? "LE_SaveMakeup.xml" : "LE_SaveStyle.xml", host, std::move(env)) {
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  if (makeup) dialog_ = new CSaveMakeupDlg(framework, window, mgr);
  else dialog_ = new CSaveStyleDlg(framework, window, mgr);
  // The reference this controller holds, given back in the destructor. The dialog stays unbound
  // until loadView, as there is no root yet.
  dialog_->AddRef();
  dialog_->SetOwner(this);
}

SaveNameDlgViewController::~SaveNameDlgViewController() {
  if (!dialog_) return;
  // Detaches the handlers and drops the elements now, even if another holder keeps the dialog
  // alive after Release.
  dialog_->Uninit();
  dialog_->Release();
  dialog_ = nullptr;
}

void SaveNameDlgViewController::loadView() {
  // The base must load the layout first; Initialize does nothing with a null root.
  MyQuiViewController::loadView();
  if (dialog_) dialog_->Initialize(getRootElement());
}

void SaveNameDlgViewController::getSysEvent(const shellui::ShellEvent &event) {
  if (dialog_) dialog_->OnSysEvent(event);
}

SaveNameDlgWindowController::SaveNameDlgWindowController(bool makeup, CSidePanelMgr *mgr) {
  QuiHostWindow host;
  host.frame_width = 360;
  host.frame_height = 172;
  host.has_title_bar = true;
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  // Without a display window_ stays null: the view controller is still built, but DoModal returns
  // at once.
  if (gdk_display_get_default()) {
    window_ = NewDialogWindow(side_panels::Text(framework, "IDS_DIYStyle_SaveTitle"));
    // Returning TRUE stops GTK from destroying the window, which the destructor still has to do.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                       static_cast<SaveNameDlgWindowController *>(self)->CloseDialog();
                       return TRUE;
                     }),
                     this);
    // Returning FALSE lets GTK go on with the key, so typing still reaches the name field.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *key, gpointer self) -> gboolean {
                       shellui::ShellEvent event;
                       event.type = shellui::EventType::kKeyDown;
                       event.key_code = key->keyval;
                       event.modifiers = key->state;
                       static_cast<SaveNameDlgWindowController *>(self)->OnSysEventHandler(event);
                       return FALSE;
                     }),
                     this);
  }
  host.window = window_;
  view_controller_ = std::make_unique<SaveNameDlgViewController>(makeup, host, this, mgr);
  GtkWidget *view = view_controller_->view();
  if (window_ && view) gtk_container_add(GTK_CONTAINER(window_), view);
}

SaveNameDlgWindowController::~SaveNameDlgWindowController() {
  // The view controller goes first, so the dialog lets go of its elements while the window still
  // exists.
  view_controller_.reset();
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void SaveNameDlgWindowController::DoModal(GtkWidget *parent) {
  // closed_ is never reset, so a controller serves for one run.
  if (!window_ || closed_) return;
  gtk_widget_show_all(window_);
  // An unrealized parent has no GDK window to be placed against.
  if (parent && gtk_widget_get_realized(parent)) CentreTransientOn(window_, parent);
  shellui::RunModal(window_);
  gtk_widget_hide(window_);
}

void SaveNameDlgWindowController::CloseDialog() {
  if (closed_) return;
  closed_ = true;
  shellui::StopModal();
  if (window_) gtk_widget_hide(window_);
}

// Closing from the title bar doesn't set the dialog's own flag, so this test is what keeps later
// keys from it.
void SaveNameDlgWindowController::OnSysEventHandler(const shellui::ShellEvent &event) {
  if (!closed_ && view_controller_) view_controller_->getSysEvent(event);
}

namespace {

SaveDialogRunner &Runner() {
  // Built on first use, so a runner can be set even during static initialization.
  static SaveDialogRunner runner;
  return runner;
}

void RunSaveDialog(bool makeup, CSidePanelMgr *mgr) {
  if (!mgr) return;
  // A replacement runner gets the call before any window or controller is made.
  if (Runner()) return Runner()(makeup, mgr);
  GlobalController *coordinator = GlobalController::existingInstance();
  GtkWidget *parent = coordinator ? coordinator->mainWindow() : nullptr;
  if (makeup) {
    SaveMakeupDlgWindowController controller(mgr);
    controller.DoModal(parent);
  } else {
    SaveNameDlgWindowController controller(false, mgr);
    controller.DoModal(parent);
  }
}

}  // namespace

void RunSaveStyleDialog(CCustomPanel *panel) {
  if (panel) RunSaveDialog(false, panel->GetOwnerMgr());
}

void RunSaveMakeupDialog(CSidePanelMgr *mgr) { RunSaveDialog(true, mgr); }

void SetSaveDialogRunner(SaveDialogRunner runner) { Runner() = std::move(runner); }
