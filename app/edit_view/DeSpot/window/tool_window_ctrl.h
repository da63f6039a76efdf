// A tool window in the program over its dialog `Dlg` (the spot-removal or the skin-area dialog):
// a modal child of the main window over the current photo, the view controller on the window's
// markup with its dialog, and the tool environment over the application framework object. The
// framework's presses and keys and the edit pipeline's edit-done events go to the dialog while
// the window is up. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "ToolWindowEvents.h"
#include "despot_window_ctrl.h"
#include "global_controller.h"
#include "shell_ui.h"

// What tells one tool window from the other.
struct ToolWindowSpec {
  const char *markup;          // the view's markup file
  const char *title_id;        // the title's text id
  const char *title_fallback;  // the title where that text is missing
  bool focus_view;             // the keys go to the tools, not into the zoom field, at opening
  FrontKind front;             // what the window coordinator calls it
  const char *zoom_name;       // the middle of its zoom messages ("GetDeSpotViewControllerZoomInStyle")
};

// A scroll of the event watch as the dialogs read it: points of precise scrolling, positive y
// moving the photo down, and the trackpad's phases.
ToolSysEvent ToolScrollFromShell(const shellui::ShellEvent &event);

// The menus' zoom queries and commands by message name, over a tool panel; false for a message
// that is not one of the eight or without panel.
bool ToolZoomQuery(CToolZoomPanel *panel, const std::string &zoom_name, const std::string &message);
bool ToolZoomCommand(CToolZoomPanel *panel, const std::string &zoom_name, const std::string &message);

template <class Dlg>
class ToolViewController : public MyQuiViewController {
 public:
  ToolViewController(const char *markup, const QuiHostWindow &host, IToolWindowEnv *env,
                     PubQuindle::Application *app)
      : MyQuiViewController(markup, host), m_pEnv(env), m_pApp(app) {}
  ~ToolViewController() override {
    if (m_pDlg) m_pDlg->Uninit();
    m_pDlg = nullptr;
  }

  void loadView() override {
    MyQuiViewController::loadView();
    PubQuindle::Element *root = getRootElement();
    if (!root || m_pDlg) return;
    m_pDlg = new Dlg(m_pEnv, m_pApp, root, DefaultQuiViewEnv().ui_folder);
    m_pDlg->Init();
    // Keys reach the framework through its focused element: the window's root takes them.
    root->SetFocusable(1);
    if (m_pApp) m_pApp->SetFocus(root);
  }
  Dlg *dialog() const { return m_pDlg; }

 private:
  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;
  CZBAutoPtr<Dlg> m_pDlg;
};

template <class Dlg>
class ToolWindowController : public ToolWindowHost, public IToolWindowController {
 public:
  ToolWindowController(CAppFramework *framework, GtkWidget *main_window, const ToolWindowSpec &spec);
  ~ToolWindowController() override;
  ToolWindowController(const ToolWindowController &) = delete;
  ToolWindowController &operator=(const ToolWindowController &) = delete;

  // One window of this kind at a time, run modally and released after its run.
  static void Show(CAppFramework *framework, GtkWidget *main_window, const ToolWindowSpec &spec);

  // Runs the window modally over the main window; returns when it has closed.
  void DoModal();
  // The dialog's close: its close steps, the modal run ends.
  void Close() override;
  GtkWidget *window() const override { return m_pWindow; }
  Dlg *dialog() const { return m_pViewController ? m_pViewController->dialog() : nullptr; }
  // The menus' zoom items while the window runs (IToolWindowController).
  bool Query(const std::string &message) override {
    return ToolZoomQuery(dialog() && !m_bClosed ? dialog()->GetPanel() : nullptr, m_ZoomName, message);
  }
  void Command(const std::string &message) override {
    ToolZoomCommand(dialog() && !m_bClosed ? dialog()->GetPanel() : nullptr, m_ZoomName, message);
  }
  GtkWidget *NativeWindow() const override { return m_pWindow; }
  // The wheel and the trackpad's scrolling go to the dialog (keys and presses come through the
  // framework).
  void OnSysEventHandler(const shellui::ShellEvent &event) override {
    Dlg *dlg = m_bClosed ? nullptr : dialog();
    if (dlg && event.type == shellui::EventType::kScrollWheel) dlg->OnSysEvent(ToolScrollFromShell(event));
  }
  // The framework's input events while the window is up: presses and keys go to the dialog.
  void OnPreEvent(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

 private:
  static constexpr int kTitleBarHeight = 22;  // frames count it, GTK sizes do not
  static inline ToolWindowController *s_pShown = nullptr;

  struct PreSink : PubQuindle::IUnknown, Vistrama3::CZBUnknown {
    explicit PreSink(ToolWindowController *owner) : owner(owner) {}
    PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
    ZB_FORWARD_IUNKNOWN
    void OnPre(PubQuindle::Object *sender, PubQuindle::EventArgs *args) { owner->OnPreEvent(sender, args); }
    ToolWindowController *owner;
  };

  struct EditSink : ::IUnknown, Vistrama3::CZBUnknown {
    explicit EditSink(ToolWindowController *owner) : owner(owner) {}
    ::HRESULT QueryInterface(ZBIID iid, void **out) override {
      return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out);
    }
    ZB_FORWARD_IUNKNOWN
    int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
      return owner->OnEditDone(event, success, task);
    }
    ToolWindowController *owner;
  };

  static gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer self);
  void Listen(bool on);

  CAppFramework *m_pFramework;
  GtkWidget *m_pMainWindow;
  GtkWidget *m_pWindow = nullptr;
  bool m_bFocusView;
  FrontKind m_Front;
  std::string m_ZoomName;
  FrameworkToolEnv m_env;
  std::unique_ptr<ToolViewController<Dlg>> m_pViewController;
  CZBAutoPtr<PreSink> m_pPre;
  CZBAutoPtr<EditSink> m_pEdit;
  bool m_bClosed = false, m_bListening = false;
};

template <class Dlg>
ToolWindowController<Dlg>::ToolWindowController(CAppFramework *framework, GtkWidget *main_window,
                                                const ToolWindowSpec &spec)
    : m_pFramework(framework),
      m_pMainWindow(main_window),
      m_bFocusView(spec.focus_view),
      m_Front(spec.front),
      m_ZoomName(spec.zoom_name),
      m_env(framework, this) {
  if (!gdk_display_get_default() || !framework || !framework->GetApplication()) return;
  QuiHostWindow host;
  m_pWindow = NewToolWindow(m_pMainWindow, m_env.Text(spec.title_id), spec.title_fallback, kTitleBarHeight, &host);
  g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(&ToolWindowController::OnDelete), this);
  m_pViewController = std::make_unique<ToolViewController<Dlg>>(spec.markup, host, &m_env, framework->GetApplication());
  if (GtkWidget *view = m_pViewController->view()) gtk_container_add(GTK_CONTAINER(m_pWindow), view);
  m_pPre = new PreSink(this);
  m_pEdit = new EditSink(this);
  Listen(true);
  shellui::ConnectPinch(m_pWindow, [this](double magnification, double, double) {
    if (Dlg *dlg = m_bClosed ? nullptr : dialog()) dlg->OnMagnify(magnification, false);
  });
}

template <class Dlg>
ToolWindowController<Dlg>::~ToolWindowController() {
  Listen(false);
  m_pViewController.reset();
  if (m_pWindow) {
    gtk_widget_destroy(m_pWindow);
    g_object_unref(m_pWindow);
  }
}

template <class Dlg>
void ToolWindowController<Dlg>::Show(CAppFramework *framework, GtkWidget *main_window, const ToolWindowSpec &spec) {
  if (s_pShown || !framework || !framework->GetApplication()) return;
  auto controller = std::make_unique<ToolWindowController>(framework, main_window, spec);
  s_pShown = controller.get();
  controller->DoModal();
  s_pShown = nullptr;
  controller.reset();
}

// The window's close box cancels the dialog.
template <class Dlg>
gboolean ToolWindowController<Dlg>::OnDelete(GtkWidget *, GdkEvent *, gpointer self) {
  auto *controller = static_cast<ToolWindowController *>(self);
  if (Dlg *dlg = controller->dialog(); dlg && dlg->GetViewMgr()) dlg->OnCancel();
  else controller->Close();
  return TRUE;
}

template <class Dlg>
void ToolWindowController<Dlg>::Listen(bool on) {
  if (on == m_bListening || !m_pFramework) return;
  m_bListening = on;
  if (PubQuindle::Application *app = m_pFramework->GetApplication(); app && m_pPre) {
    const PubQuindle::AppDelegate pre{m_pPre, PubQuindle::QuiHandler(&PreSink::OnPre)};
    on ? app->AddPreEvent(&pre) : app->RemovePreEvent(&pre);
  }
  if (CEditProcessorMgr *edit = m_pFramework->GetEditMgr(); edit && m_pEdit) {
    const EditListener r = MakeEditListener<EditSink, &EditSink::OnEditDone>(m_pEdit, kToolEditDoneEvent);
    on ? edit->AddListener(&r) : edit->RemoveListener(&r);
  }
}

template <class Dlg>
void ToolWindowController<Dlg>::DoModal() {
  if (!m_pWindow || m_bClosed || !dialog() || !dialog()->GetViewMgr()) return;
  gtk_widget_show_all(m_pWindow);
  gtk_window_present(GTK_WINDOW(m_pWindow));
  if (GtkWidget *area = m_bFocusView ? ToolFocusArea(m_pWindow) : nullptr) gtk_widget_grab_focus(area);
  GlobalController *coordinator = GlobalController::existingInstance();
  if (coordinator) coordinator->setFrontTool(m_Front, this);
  shellui::RunModal(m_pWindow);
  if (coordinator && coordinator == GlobalController::existingInstance()) coordinator->setFrontTool(m_Front, nullptr);
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

template <class Dlg>
void ToolWindowController<Dlg>::Close() {
  if (m_bClosed) return;
  m_bClosed = true;
  if (Dlg *dlg = dialog()) dlg->OnCloseWindow();
  Listen(false);
  shellui::StopModal();
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

template <class Dlg>
void ToolWindowController<Dlg>::OnPreEvent(PubQuindle::Object *, PubQuindle::EventArgs *wrapper) {
  auto *pre = dynamic_cast<PubQuindle::PreEventsArgs *>(wrapper);
  Dlg *dlg = dialog();
  if (!pre || !dlg || m_bClosed) return;
  ToolSysEvent event;
  if (!ToolSysEventFromArgs(pre->GetEventArgs(), &event, m_env.Pointer())) return;
  dlg->OnSysEvent(event);
  if (event.type != ToolSysEvent::kLeftMouseDown) pre->SetIsPreEventHandled(1);
}

template <class Dlg>
int32_t ToolWindowController<Dlg>::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  Dlg *dlg = m_bClosed ? nullptr : dialog();
  return dlg && dlg->GetViewMgr() ? dlg->GetViewMgr()->OnEditDone(event, success, task)
                                  : static_cast<int32_t>(kToolFail);
}
