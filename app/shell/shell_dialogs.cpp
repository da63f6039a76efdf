/*
 * Runs the shell's small dialogs from markup to modal window. A DialogWindowController builds the
 * GTK window and the view controller for its kind; the loadView methods here let the base load the
 * markup, then create the component that finds its elements and attaches handlers. Keys travel
 * from OnSysEventHandler through getSysEvent to the component, which asks the IDialogCloser to end
 * the dialog instead of ending it itself. The title bar's close button goes straight to Close.
 * Close works once per controller, so showing a dialog again takes a new controller.
 */
#include "shell_dialogs.h"

#include <gtk/gtk.h>

#include "app_framework.h"
#include "common_controller.h"
#include "feedback_dlg.h"
#include "profile_helper.h"
#include "quindle/QuindleView.h"
#include "shell_ui.h"

using PubQuindle::Element;
using shellui::EventType;
using shellui::ShellEvent;

uint32_t DialogKeyCode(const ShellEvent &event) { return PubQuindle::KeyCodeFromKeyval(event.key_code); }

namespace {
constexpr uint32_t kClicked = 0x30000;
bool IsKeyDown(const ShellEvent &event, uint32_t code) {
  return event.type == EventType::kKeyDown && DialogKeyCode(event) == code;
}
}  // namespace

// About

void CAboutDlg::InitDialog() {
  if (!GetRootElement()) return;
  // FindRetained hands over a reference that has to be given back. Releasing the old element first
  // lets InitDialog run again without a leak, and a found element that is not a TextBlock is
  // released at once because nothing keeps it.
  if (version_element_) version_element_->Release();
  version_element_ = nullptr;
  if (Element *found = FindRetained("Txt_VersionNum")) {
    version_element_ = dynamic_cast<PubQuindle::TextBlock *>(found);
    if (version_element_)
      version_element_->SetText(version_.c_str());
    else
      found->Release();
  }
  AttachEventHandlersIfLoaded();
}

void CAboutDlg::UninitDialog() {
  // Handlers come off while the root element is still set, and the root is dropped last; the other
  // dialogs' Uninit methods keep the same order.
  DetachEventHandlers();
  if (version_element_) version_element_->Release();
  version_element_ = nullptr;
  SetRootElement(nullptr);
}

void CAboutDlg::OnSysEvent(const ShellEvent &event) {
  bool key = IsKeyDown(event, kKeyReturn) || IsKeyDown(event, kKeySpace) || IsKeyDown(event, kKeyEscape);
  // A left mouse press closes the dialog as well, wherever it lands, since its position is not
  // looked at.
  if ((key || event.type == EventType::kLeftMouseDown) && closer_) closer_->closeAboutWindow();
}

// Options

const GeneralSettingRow kGeneralSettingRows[4] = {
    {"ShowWaringOpenDlg", "Chk_OpenDlg"},
    {"DeleteFaceDlg", "Chk_DeleteFace"},
    {"DeletePicDlg", "Chk_DeleteFile"},
    {"DeletePreviewStyleDlg", "Chk_DeleteStyle"},
};

CSettingOptionDlg::CSettingOptionDlg(CAppFramework *framework, Element *root, IDialogCloser *closer,
                                     CZBProfileHelper *profile)
    : closer_(closer), profile_source_(profile) {
  m_pAppFramework = framework;
  if (root) SetRootElement(root);
}

CSettingOptionDlg::~CSettingOptionDlg() {
  // Covers a dialog destroyed without Uninit. After Uninit the pointers are null, so nothing is
  // released twice.
  for (PubQuindle::CheckBox *&box : boxes_)
    if (box) box->Release();
}

void CSettingOptionDlg::AttachEventHandlers() {
  for (const GeneralSettingRow &row : kGeneralSettingRows)
    AddHandler(row.check_box, kClicked, PubQuindle::QuiHandler(&CSettingOptionDlg::OnCheckClicked));
  AddHandler("Btn_OK", kClicked, PubQuindle::QuiHandler(&CSettingOptionDlg::OnOK));
  AddHandler("Btn_Cancel", kClicked, PubQuindle::QuiHandler(&CSettingOptionDlg::OnCancel));
}

bool CSettingOptionDlg::Init() {
  if (!GetRootElement()) return false;
  for (int i = 0; i < 4; ++i) {
    // A box kept from an earlier Init is skipped, so a second call takes no second reference to
    // it.
    if (boxes_[i]) continue;
    Element *found = FindRetained(kGeneralSettingRows[i].check_box);
    boxes_[i] = dynamic_cast<PubQuindle::CheckBox *>(found);
    if (found && !boxes_[i]) found->Release();
  }
  AttachEventHandlersIfLoaded();
  // Without a profile Init reports false only after the handlers step, so the buttons can still
  // close the dialog; values_ then keeps its defaults and the boxes are not updated.
  if (!profile_source_) return false;
  if (!profile_) profile_ = profile_source_;
  for (int i = 0; i < 4; ++i)
    values_[i] = profile_->GetUserProfileInt("GeneralSetting", kGeneralSettingRows[i].key, 1) != 0;
  UpdateCheckBoxes();
  return true;
}

void CSettingOptionDlg::UpdateCheckBoxes() {
  // A box shows the opposite of its value: a stored 1 gives values_[i] = true and an unticked box.
  // Ticking it makes OnCheckClicked store false, and Confirm writes 0. Both directions must stay
  // inverted together.
  for (int i = 0; i < 4; ++i)
    if (boxes_[i]) boxes_[i]->SetChecked(values_[i] ? 0 : 1);
}

void CSettingOptionDlg::Uninit() {
  DetachEventHandlers();
  for (PubQuindle::CheckBox *&box : boxes_) {
    if (box) box->Release();
    box = nullptr;
  }
  SetRootElement(nullptr);
}

void CSettingOptionDlg::OnCheckClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  // The sender's identity picks the row, and the new value is read from the box itself, so this
  // relies on the box having switched state before its click handler runs.
  for (int i = 0; i < 4; ++i)
    if (boxes_[i] && static_cast<PubQuindle::Object *>(boxes_[i]) == sender) values_[i] = !boxes_[i]->IsChecked();
}

void CSettingOptionDlg::Confirm() {
  // profile_ is set by Init; the raw source pointer stands in until then. All four rows are
  // written, changed or not, and the closer is called last, so nothing in this object is used
  // after the dialog is told to end.
  CZBProfileHelper *profile = profile_ ? profile_.get() : profile_source_;
  if (profile)
    for (int i = 0; i < 4; ++i) profile->SetUserProfileInt("GeneralSetting", kGeneralSettingRows[i].key, values_[i] ? 1 : 0);
  if (closer_) closer_->closeSettingOptionWindow();
}

void CSettingOptionDlg::OnOK(PubQuindle::Object *, PubQuindle::EventArgs *) { Confirm(); }

void CSettingOptionDlg::OnCancel(PubQuindle::Object *, PubQuindle::EventArgs *) {
  // Edits live only in values_ until Confirm, so closing without it leaves the profile as it was.
  if (closer_) closer_->closeSettingOptionWindow();
}

void CSettingOptionDlg::OnKey(const ShellEvent &event) {
  // Return takes the same path as the OK button and Escape the same as Cancel. Space does nothing
  // here, unlike in the About dialog.
  if (IsKeyDown(event, kKeyReturn))
    Confirm();
  else if (IsKeyDown(event, kKeyEscape) && closer_)
    closer_->closeSettingOptionWindow();
}

// Shortcuts

void CShortCutDlg::AttachEventHandlers() { AddHandler("Btn_OK", kClicked, PubQuindle::QuiHandler(&CShortCutDlg::OnOK)); }

HRESULT CShortCutDlg::Init() {
  AttachEventHandlersIfLoaded();
  return 0;
}

void CShortCutDlg::Uninit() {
  DetachEventHandlers();
  SetRootElement(nullptr);
}

void CShortCutDlg::OnOK(PubQuindle::Object *, PubQuindle::EventArgs *) {
  if (closer_) closer_->closeShortcutWindow();
}

void CShortCutDlg::OnSysEvent(const ShellEvent &event) {
  // Return and Space are not handled by this dialog; Escape makes the same closer call as the OK
  // button.
  if (IsKeyDown(event, kKeyEscape) && closer_) closer_->closeShortcutWindow();
}

// View controllers

AboutViewController::AboutViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env)
    : MyQuiViewController("App_About.xml", host, std::move(env)), closer_(closer) {}

AboutViewController::~AboutViewController() {
  // The component was given this controller as its owner, so it is shut down while the controller
  // still exists and before the pointer to it is dropped. The other two view controllers do the
  // same.
  if (m_AboutDlgPtr_) m_AboutDlgPtr_->UninitDialog();
  m_AboutDlgPtr_ = nullptr;
}

void AboutViewController::loadView() {
  // The base must load first, because the component is built on getRootElement(). The check after
  // it keeps a repeated loadView from replacing a component that is already wired up.
  MyQuiViewController::loadView();
  if (m_AboutDlgPtr_) return;
  m_AboutDlgPtr_ = new CAboutDlg(CommonController::sharedInstance().GetAppFramework(), getRootElement(), closer_,
                                 CommonController::GetVersion());
  m_AboutDlgPtr_->SetOwner(this);
  m_AboutDlgPtr_->InitDialog();
}

void AboutViewController::getSysEvent(const ShellEvent &event) {
  if (m_AboutDlgPtr_) m_AboutDlgPtr_->OnSysEvent(event);
}

SettingOptionViewController::SettingOptionViewController(const QuiHostWindow &host, IDialogCloser *closer,
                                                         QuiViewEnv env)
    : MyQuiViewController("App_Option.xml", host, std::move(env)), closer_(closer) {}

SettingOptionViewController::~SettingOptionViewController() {
  if (m_SettingOptionDlg) m_SettingOptionDlg->Uninit();
  m_SettingOptionDlg = nullptr;
}

void SettingOptionViewController::loadView() {
  MyQuiViewController::loadView();
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  // The profile comes from the framework, so without one no component is made and getSysEvent
  // drops its events. The other two controllers build their component regardless.
  if (!framework || m_SettingOptionDlg) return;
  m_SettingOptionDlg = new CSettingOptionDlg(framework, getRootElement(), closer_, framework->GetProfile());
  m_SettingOptionDlg->SetOwner(this);
  m_SettingOptionDlg->Init();
}

void SettingOptionViewController::getSysEvent(const ShellEvent &event) {
  if (m_SettingOptionDlg) m_SettingOptionDlg->OnKey(event);
}

ShortcutViewController::ShortcutViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env)
    : MyQuiViewController("LE_ShortCut.xml", host, std::move(env)), closer_(closer) {}

ShortcutViewController::~ShortcutViewController() {
  if (m_shortcutDlgPtr) m_shortcutDlgPtr->Uninit();
  m_shortcutDlgPtr = nullptr;
}

void ShortcutViewController::loadView() {
  MyQuiViewController::loadView();
  if (m_shortcutDlgPtr) return;
  m_shortcutDlgPtr = new CShortCutDlg(CommonController::sharedInstance().GetAppFramework(), getRootElement(), closer_);
  m_shortcutDlgPtr->SetOwner(this);
  m_shortcutDlgPtr->Init();
}

void ShortcutViewController::getSysEvent(const ShellEvent &event) {
  if (m_shortcutDlgPtr) m_shortcutDlgPtr->OnSysEvent(event);
}

// Window controllers

DialogPlace CentreOn(int parent_x, int parent_y, int parent_width, int parent_height, int width, int height) {
  // A 400 by 262 dialog over an 1140 by 702 parent at (100, 50) lands at (470, 270). A dialog
  // larger than its parent gets a negative offset and sticks out evenly on both sides, and
  // fractions are cut towards zero.
  return {int(parent_x + (parent_width - width) * 0.5), int(parent_y + (parent_height - height) * 0.5)};
}

GtkWidget *NewDialogWindow(const std::string &title) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds its own reference to a toplevel until gtk_widget_destroy, so this adds one for the
  // caller. The owner therefore has to destroy the window and also unref it, as
  // ~DialogWindowController does.
  g_object_ref_sink(window);
  gtk_window_set_title(GTK_WINDOW(window), title.empty() ? "Lumetta+" : title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget *w, GdkEvent *, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(w));
                     // FALSE lets other handlers see the map event too.
                     return FALSE;
                   }),
                   nullptr);
  return window;
}

void CentreTransientOn(GtkWidget *window, GtkWidget *parent) {
  int px = 0, py = 0, pw = 0, ph = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(parent), &px, &py);
  gtk_window_get_size(GTK_WINDOW(parent), &pw, &ph);
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  const DialogPlace place = CentreOn(px, py, pw, ph, w, h);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
  gtk_window_move(GTK_WINDOW(window), place.x, place.y);
}

namespace {
struct DialogLook {
  const char *title_id;  // null: no title (About)
  int width, height;     // the frame, title bar included
};
// Every kind has a title id here, About included. The sizes are whole frames, which is why the
// constructor also sets has_title_bar on the host.
DialogLook LookOf(DialogWindowController::Kind kind) {
  switch (kind) {
    case DialogWindowController::Kind::kAbout:
      return {"IDS_MenuItem_About", 400, 262};
    case DialogWindowController::Kind::kSettingOption:
      return {"IDS_Option_Title", 420, 262};
    case DialogWindowController::Kind::kFeedback:
      return {"IDS_Feedback_Title", 440, 344};
    case DialogWindowController::Kind::kShortcut:
    default:
      return {"IDS_ShortCut_Title", 440, 382};
  }
}
}  // namespace

DialogWindowController::DialogWindowController(Kind kind, IDialogCloser *closer) : kind_(kind), closer_(closer) {
  DialogLook look = LookOf(kind);
  QuiHostWindow host;
  host.frame_width = look.width;
  host.frame_height = look.height;
  host.has_title_bar = true;
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  // With no display window_ stays null, yet the view controller is still built; DoModal then
  // returns at once and Close skips the hiding.
  if (gdk_display_get_default()) {
    window_ = NewDialogWindow(framework ? framework->Text(look.title_id) : std::string());
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                       static_cast<DialogWindowController *>(self)->Close();  // windowWillClose:
                       // TRUE stops GTK from destroying the window on its own. It is only hidden
                       // by Close, and the destructor destroys it later.
                       return TRUE;
                     }),
                     this);
  }
  // The host is passed to the view controllers' constructors below, so the window has to be in it
  // before the switch.
  host.window = window_;
  switch (kind) {
    case Kind::kAbout:
      view_controller_ = std::make_unique<AboutViewController>(host, closer);
      break;
    case Kind::kSettingOption:
      view_controller_ = std::make_unique<SettingOptionViewController>(host, closer);
      break;
    case Kind::kShortcut:
      view_controller_ = std::make_unique<ShortcutViewController>(host, closer);
      break;
    case Kind::kFeedback:
      view_controller_ = std::make_unique<LEFeedbackViewController>(host, closer);
      break;
  }
  GtkWidget *view = view_controller_->view();
  if (window_ && view) gtk_container_add(GTK_CONTAINER(window_), view);
}

DialogWindowController::~DialogWindowController() {
  // The view controller was built with this window as its host, so it goes while the window still
  // exists.
  view_controller_.reset();
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void DialogWindowController::DoModal(GtkWidget *parent) {
  // closed_ is never reset, so a controller that was closed, even before its first run, does not
  // run again.
  if (!window_ || closed_) return;
  if (parent && gtk_widget_get_realized(parent)) {
    // Showing the content first lets CentreTransientOn measure the window with its view laid out.
    // A missing or unrealized parent skips both steps and goes straight to the run.
    gtk_widget_show_all(window_);
    CentreTransientOn(window_, parent);
  }
  shellui::RunModal(window_);
  // Hides the window also when the run ended by some way other than Close.
  gtk_widget_hide(window_);
}

void DialogWindowController::Close() {
  if (closed_) return;
  // Set before StopModal so that a second call, such as the close button after OK, returns early
  // and cannot stop another modal run.
  closed_ = true;
  shellui::StopModal();
  if (window_) gtk_widget_hide(window_);
}

void DialogWindowController::OnSysEventHandler(const ShellEvent &event) {
  // Events still arriving after Close are dropped, so a component does not ask the closer again.
  if (!closed_ && view_controller_) view_controller_->getSysEvent(event);
}
