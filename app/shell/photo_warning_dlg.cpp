/*
 * Runs a modal warning window whose content comes from a markup layout. The window controller owns
 * the GTK window and the view controller; once the layout is loaded, the view controller creates
 * the component that listens to the OK button. The component keeps a plain pointer back to the
 * window controller. The button, the closing keys and the window's close request all end in
 * Close(), which stops the loop that DoModal is blocked in.
 */
#include "photo_warning_dlg.h"

#include <gtk/gtk.h>

#include "app_framework.h"
#include "common_controller.h"
#include "quindle/QuindleView.h"
#include "shell_dialogs.h"
#include "shell_ui.h"

namespace {
constexpr uint32_t kClicked = 0x30000;
// The layout's size with the title bar.
constexpr int kFrameWidth = 400, kFrameHeight = 182;
}  // namespace

// Takes a code already passed through DialogKeyCode, as both callers here do, not a raw GDK
// keyval.
bool IsPhotoWarningCloseKey(uint32_t key_code) {
  return key_code == kKeyReturn || key_code == kKeySpace || key_code == kKeyEscape;
}

CPhotoWarningDlg::CPhotoWarningDlg(CAppFramework *framework, PubQuindle::Element *root,
                                   PhotoWarningWindowController *window)
    : window_(window) {
  m_pAppFramework = framework;
  if (root) SetRootElement(root);
}

HRESULT CPhotoWarningDlg::Init() {
  AttachEventHandlersIfLoaded();
  return 0;
}

void CPhotoWarningDlg::Uninit() {
  DetachEventHandlers();
  SetRootElement(nullptr);
}

void CPhotoWarningDlg::AttachEventHandlers() {
  AddHandler("Btn_OK", kClicked, PubQuindle::QuiHandler(&CPhotoWarningDlg::OnOK));
}

void CPhotoWarningDlg::OnOK(PubQuindle::Object *, PubQuindle::EventArgs *) {
  if (window_) window_->Close();
}

PhotoWariningViewController::PhotoWariningViewController(const QuiHostWindow &host,
                                                         PhotoWarningWindowController *window, QuiViewEnv env)
    : MyQuiViewController("LE_WaringDlg.xml", host, std::move(env)), m_photoWarningWindowController(window) {}

PhotoWariningViewController::~PhotoWariningViewController() {
  // The base class destructor runs after this body, so the component lets go of its element while
  // the view still exists.
  if (m_PhotoWarningDlg) m_PhotoWarningDlg->Uninit();
  m_PhotoWarningDlg = nullptr;
}

void PhotoWariningViewController::loadView() {
  MyQuiViewController::loadView();
  initPhotoWarningDlg();
}

void PhotoWariningViewController::initPhotoWarningDlg() {
  // The component uses nothing of the framework object; the button works without one too.
  if (m_PhotoWarningDlg || !getRootElement()) return;
  m_PhotoWarningDlg = new CPhotoWarningDlg(CommonController::sharedInstance().GetAppFramework(), getRootElement(),
                                           m_photoWarningWindowController);
  m_PhotoWarningDlg->SetOwner(this);
  m_PhotoWarningDlg->Init();
}

PhotoWarningWindowController::PhotoWarningWindowController(QuiViewEnv env) {
  QuiHostWindow host;
  host.frame_width = kFrameWidth;
  host.frame_height = kFrameHeight;
  host.has_title_bar = true;
  // Without a display the view controller is still built below, but there is no window and DoModal
  // returns at once.
  if (gdk_display_get_default()) {
    CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
    window_ = NewDialogWindow(framework ? framework->Text("IDS_APPTITLE") : std::string());
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                       static_cast<PhotoWarningWindowController *>(self)->Close();  // windowWillClose:
                       // TRUE keeps GTK from destroying the window, so it is only hidden and can
                       // be shown again.
                       return TRUE;
                     }),
                     this);
    // The window's own keys, before the markup sees them.
    auto on_key = +[](GtkWidget *w, GdkEventKey *key, gpointer self) -> gboolean {
      shellui::ShellEvent event;
      event.type = shellui::EventType::kKeyDown;
      event.key_code = key->keyval;
      event.modifiers = key->state;
      event.window = w;
      const bool closes = IsPhotoWarningCloseKey(DialogKeyCode(event));
      static_cast<PhotoWarningWindowController *>(self)->OnSysEventHandler(event);
      // Escape gives TRUE and goes no further; a letter gives FALSE and travels on to the markup.
      return closes ? TRUE : FALSE;
    };
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  }
  host.window = window_;
  view_controller_ = std::make_unique<PhotoWariningViewController>(host, this, std::move(env));
  GtkWidget *view = view_controller_->view();
  if (window_ && view) gtk_container_add(GTK_CONTAINER(window_), view);
}

PhotoWarningWindowController::~PhotoWarningWindowController() {
  if (running_) Close();
  // The view goes before the window that hosts it.
  view_controller_.reset();
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void PhotoWarningWindowController::DoModal(GtkWidget *main_window) {
  if (!window_ || running_) return;
  gtk_widget_show_all(window_);
  if (main_window && gtk_widget_get_realized(main_window)) CentreTransientOn(window_, main_window);
  running_ = true;
  shellui::RunModal(window_);
  // Close() has normally cleared this already; it is repeated in case the loop ended another way.
  running_ = false;
  gtk_widget_hide(window_);
  // The main window may be gone before the next showing, so the hidden dialog keeps no tie to it.
  gtk_window_set_transient_for(GTK_WINDOW(window_), nullptr);
}

void PhotoWarningWindowController::Close() {
  if (!running_) return;
  // Cleared before the loop is stopped, so a second request returns above and cannot stop a modal
  // loop that is not this dialog's.
  running_ = false;
  shellui::StopModal();
  if (window_) gtk_widget_hide(window_);
}

void PhotoWarningWindowController::OnSysEventHandler(const shellui::ShellEvent &event) {
  if (event.type == shellui::EventType::kKeyDown && IsPhotoWarningCloseKey(DialogKeyCode(event))) Close();
}
