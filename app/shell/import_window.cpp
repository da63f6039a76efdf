/*
 * Puts the dialog logic into a GTK window whose content is an element tree loaded from markup.
 * CImportDlg listens to the media set, passes its events to the logic, and hooks up the buttons
 * and layout stages between Show and Hide. The controller builds the window once, then shows and
 * hides it. The modal run starts from a timer after ShowImportWindow has returned, so a close can
 * arrive before it; bNeedShow_, in_modal_ and close_requested_ keep the two in order.
 */
#include "import_window.h"

#include <gtk/gtk.h>

#include "common_controller.h"
#include "global_controller.h"
#include "main_window.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "quindle/Object.h"
#include "quindle/QuindleView.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"

using PubQuindle::Element;

namespace {

// Advise and Unadvise build their records with the same tag.
constexpr uint32_t kImportTag = 11;
constexpr uint32_t kClicked = 0x30000;
constexpr uint32_t kIntegrateStage = 0x20024;
constexpr uint32_t kFrameEnd = 0x60004;

// The result is a borrowed pointer: callers must not release it, and must not keep it past the
// life of the root.
Element *Find(Element *root, const char *name) {
  Element *found = nullptr;
  if (!root || !root->FindElement(name, &found)) return nullptr;
  found->Release();  // the root keeps it
  return found;
}

}  // namespace

// Borrows the root without a reference of its own, so it must not outlive the one CImportDlg holds
// between Show and Hide.
class ImportElementView : public IImportDlgView {
 public:
  ImportElementView(Element *root, PubQuindle::Application *app) : root_(root), app_(app) {}
  void SetVisible(const char *name, bool visible) override {
    if (Element *e = Find(root_, name)) e->SetVisible(visible ? 1 : 0);
  }
  bool IsVisible(const char *name) override {
    // A line is hidden when any parent below the root is hidden, so the walk goes upwards. A
    // missing element comes out as visible; Measure then answers false for it.
    for (Element *e = Find(root_, name); e && e != root_; e = e->GetParentElement())
      if (!e->GetVisible()) return false;
    return true;
  }
  void SetText(const char *name, const std::string &text) override {
    if (Element *e = Find(root_, name)) {
      const char *s = text.c_str();
      // The value is passed by address, so for a string this is the address of the character
      // pointer.
      e->UpdateValue(PubQuindle::kPropText, PubQuindle::VT_Str, &s);
    }
  }
  void SetProgress(double value) override {
    // The cast gives null both for a missing element and for one that is no scroll bar.
    if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Find(root_, "scrl_process"))) {
      bar->SetMinimum(0);
      bar->SetMaximum(100);
      bar->SetValue(value);
    }
  }
  void FocusOK() override {
    if (Element *ok = Find(root_, "Btn_OK"); ok && app_) app_->SetFocus(ok);
  }
  bool Measure(const char *name, double *height, double *top, double *bottom) override {
    Element *e = Find(root_, name);
    if (!e) return false;
    PubQuindle::DRect m{};
    e->GetMargin(&m);
    *height = e->GetActualHeight();
    *top = m.top;
    *bottom = m.bottom;
    return true;
  }

 private:
  Element *root_;
  PubQuindle::Application *app_;
};

// Stands between the elements' events and the dialog. Hide clears dlg_, so an event that still
// arrives finds nothing to call.
class ImportDlgEvents : public PubQuindle::Object {
 public:
  explicit ImportDlgEvents(CImportDlg *dlg) : dlg_(dlg) {}
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
    if (dlg_) dlg_->OnClicked(static_cast<Element *>(sender));
  }
  void OnStage(PubQuindle::Object *, PubQuindle::EventArgs *) {
    if (dlg_) dlg_->OnIntegrateStage();
  }
  CImportDlg *dlg_;
};

CImportDlg::CImportDlg(CAppFramework *framework, IImportWindow *window)
    : framework_(framework),
      logic_(
          window,
          [framework](int kind) {
            // The set is looked up at each call instead of being kept from construction.
            std::vector<std::string> out;
            if (CMediaFileSetMgr *set = framework ? framework->GetMediaSet() : nullptr) set->GetRejectedFiles(kind, &out);
            return out;
          },
          framework ? framework->Text("IDS_IMPORTRESULT") : std::string()) {
  if (CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr) {
    for (uint32_t event : {12u, 9u, 10u}) {
      tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CImportDlg::OnMediaSetEvent, event, kImportTag);
      set->Advise(&record);
    }
    listening_ = true;
  }
}

CImportDlg::~CImportDlg() { Hide(); }

void CImportDlg::StopListening() {
  if (!listening_) return;
  // Clearing the flag first makes a second call do nothing.
  listening_ = false;
  if (CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr)
    for (uint32_t event : {12u, 9u, 10u}) {
      tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CImportDlg::OnMediaSetEvent, event, kImportTag);
      set->Unadvise(&record);
    }
}

void CImportDlg::OnMediaSetEvent(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
  // A parameter that yields no record is dropped by OnNotify's null test.
  logic_.OnNotify(event, Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c));
}

void CImportDlg::Show(Element *root, PubQuindle::Window *window) {
  // A second Show while attached does nothing, so handlers are not added twice.
  if (root_ || !root) return;
  window_ = window;
  root_ = root;
  // Keeps the tree alive until Hide releases it.
  root_->AddRef();
  view_ = std::make_unique<ImportElementView>(root_, framework_ ? framework_->GetApplication() : nullptr);
  events_ = new ImportDlgEvents(this);
  for (const char *name : {"Btn_Cancel", "Btn_OK"})
    if (Element *button = Find(root_, name))
      button->AddEventHandler(kClicked, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnClicked));
  root_->AddEventHandler(kIntegrateStage, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnStage));
  // The lines are laid out after the report is filled in; each drawn frame checks the size again
  // while it is still to be computed.
  if (window_) window_->AddEventHandler(kFrameEnd, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnStage));
  // Comes last because Attach writes to the elements through the view at once.
  logic_.Attach(view_.get());
}

void CImportDlg::Hide() {
  if (!root_) return;
  // The logic lets go of the view first, before the view is destroyed below.
  logic_.Detach();
  for (const char *name : {"Btn_Cancel", "Btn_OK"})
    if (Element *button = Find(root_, name))
      button->RemoveEventHandler(kClicked, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnClicked));
  root_->RemoveEventHandler(kIntegrateStage, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnStage));
  if (window_) window_->RemoveEventHandler(kFrameEnd, events_, PubQuindle::QuiHandler(&ImportDlgEvents::OnStage));
  events_->dlg_ = nullptr;
  events_->Release();
  events_ = nullptr;
  view_.reset();
  window_ = nullptr;
  root_->Release();
  root_ = nullptr;
}

void CImportDlg::CancelAction() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  // The set is captured by value, and Cancel runs this before it closes the window.
  logic_.Cancel([set] {
    if (set) set->StopParsing();
  });
}

void CImportDlg::OKAction() { logic_.OK(); }

void CImportDlg::OnClicked(Element *sender) {
  if (sender == Find(root_, "Btn_Cancel")) CancelAction();
  else if (sender == Find(root_, "Btn_OK")) OKAction();
}

ImportWindowController::ImportWindowController(CAppFramework *framework, GtkWidget *main_window)
    : framework_(framework), main_window_(main_window) {
  dlg_ = new CImportDlg(framework_, this);
  // Balanced by the Release in the destructor.
  dlg_->AddRef();
}

ImportWindowController::~ImportWindowController() {
  // Both timers carry a bare pointer to this object, so they must be gone before it is.
  if (show_source_) g_source_remove(show_source_);
  if (close_source_) g_source_remove(close_source_);
  if (dlg_) {
    dlg_->Hide();
    // CImportDlg's destructor only hides, so the listeners have to be taken off here.
    dlg_->StopListening();
    dlg_->Release();
  }
  if (quiwin_) quiwin_->Destroy();
  if (window_) gtk_widget_destroy(window_);
}

void ImportWindowController::windowDidLoad() {
  // Builds the window once. Without a display or an application window_ stays null, and
  // ShowImportWindow then gives up; a later call tries again.
  if (window_ || !gdk_display_get_default() || !framework_ || !framework_->GetApplication()) return;
  PubQuindle::Application *app = framework_->GetApplication();
  MergeWindowStrings(framework_);
  std::string path = CommonController::GetFolderPathByFolderName("UI") + "/LE_ImportProcess.xml";
  Element *tree = nullptr;
  if (!app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) || !tree) {
    g_warning("cannot load %s", path.c_str());
    return;
  }
  app->CreateQuiWindow2(0, 0, "", 0, 0, int(width_), int(height_), &quiwin_);
  auto *host = static_cast<PubQuindle::HostWindow *>(quiwin_);
  host->SetCleartoRender(1);
  quiwin_->SetRoot(tree, 1);
  root_ = tree;
  // The reference from loading is dropped once the tree is the window's root; root_ is a borrowed
  // pointer from here on.
  tree->Release();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title = framework_->Text("IDS_SelectPhotos_Title");
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (main_window_) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(main_window_));
  gtk_container_add(GTK_CONTAINER(window_), host->GetWindow());
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                     static_cast<ImportWindowController *>(self)->windowWillClose();
                     // TRUE stops GTK's default handling, which would destroy the window; it is
                     // only hidden, so that it can be shown again.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer self) -> gboolean {
                     static_cast<ImportWindowController *>(self)->OnKeyDown(PubQuindle::KeyCodeFromKeyval(event->keyval));
                     // FALSE lets the key go on to the other handlers.
                     return FALSE;
                   }),
                   this);
}

void ImportWindowController::place() {
  if (!window_) return;
  GlobalController *coordinator = GlobalController::existingInstance();
  ShellRect main = coordinator ? coordinator->mainWindowContorllerFrame() : ShellRect{};
  // A window that is not resizable takes its size from the request, so the resize alone is not
  // enough.
  gtk_widget_set_size_request(window_, int(width_), int(height_));
  gtk_window_resize(GTK_WINDOW(window_), int(width_), int(height_));
  // Centres the window: with the main window at x = 100 and 1000 wide, a width of 480 gives 100 +
  // 260 = 360.
  gtk_window_move(GTK_WINDOW(window_), int(main.x + (main.width - width_) * 0.5), int(main.y + (main.height - height_) * 0.5));
}

bool ImportWindowController::IsWindowShown() const { return window_ && gtk_widget_get_visible(window_); }

void ImportWindowController::ShowImportWindow() {
  windowDidLoad();
  if (!window_) return;
  // A request left over from an earlier close would otherwise end this run before it began.
  close_requested_ = false;
  place();
  gtk_widget_show_all(window_);
  if (!show_source_)
    show_source_ = g_timeout_add(show_delay_ms_, [](gpointer self) -> gboolean {
      auto *c = static_cast<ImportWindowController *>(self);
      // Cleared before the modal run, which stays inside this callback until it ends; the
      // destructor must not remove a source that has already fired.
      c->show_source_ = 0;
      c->showWindowDelay();
      return G_SOURCE_REMOVE;
    }, this);
  if (dlg_) dlg_->Show(root_, quiwin_);
  if (framework_) framework_->SetAlertViewShown(true);
}

void ImportWindowController::showWindowDelay() {
  if (close_requested_ || !window_ || !gtk_widget_get_visible(window_)) {
    // Closed before the modal run began.
    if (window_ && gtk_widget_get_visible(window_)) windowWillClose();
    return;
  }
  // From here on doClose may close directly, since there is a modal run to stop.
  bNeedShow_ = true;
  in_modal_ = true;
  shellui::RunModal(window_);
  in_modal_ = false;
}

void ImportWindowController::doClose() {
  if (bNeedShow_) {
    if (close_source_) g_source_remove(close_source_);
    close_source_ = 0;
    close_retries_ = 0;
    windowWillClose();
    return;
  }
  // The modal run has not started yet: keep the request and try again, a bounded number of times.
  close_requested_ = true;
  // Repeated requests share the one timer that is already waiting.
  if (close_source_) return;
  close_source_ = g_timeout_add(10, [](gpointer self) -> gboolean {
    auto *c = static_cast<ImportWindowController *>(self);
    // The wait ends when the modal run has begun, the retries are used up or the window is no
    // longer shown. Only a window still on screen is closed, even when the run never started.
    if (c->bNeedShow_ || ++c->close_retries_ >= kMaxCloseRetries || !c->IsWindowShown()) {
      c->close_source_ = 0;
      c->last_close_retries_ = c->close_retries_;
      c->close_retries_ = 0;
      if (c->IsWindowShown()) c->windowWillClose();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, this);
}

void ImportWindowController::windowWillClose() {
  bNeedShow_ = false;
  // StopModal is called only while this window's own run is active, so another modal window's run
  // is left alone.
  if (in_modal_) shellui::StopModal();
  if (window_) gtk_widget_hide(window_);
  if (dlg_) dlg_->Hide();
  if (framework_) framework_->SetAlertViewShown(false);
}

void ImportWindowController::SetImportWindowSize(double width, double height) {
  // The size is kept even if there is no window yet; place then returns, and the next show uses
  // these values.
  width_ = width;
  height_ = height;
  place();
}

void ImportWindowController::OnKeyDown(uint32_t key_code) {
  // Both keys act alike: they cancel while progress is shown and confirm once the report is up.
  if ((key_code == 36 || key_code == 53) && dlg_) {
    if (dlg_->Logic().InProgressMode()) dlg_->CancelAction();
    else dlg_->OKAction();
  }
}
