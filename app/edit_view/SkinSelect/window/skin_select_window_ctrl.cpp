#include "skin_select_window_ctrl.h"

#include <gtk/gtk.h>

#include "ToolWindowEvents.h"
#include "shell_ui.h"

using namespace PubQuindle;

namespace {
constexpr int kSkinTitleBarHeight = 22;  // frames count it, GTK sizes do not
SkinSelWindowController *g_skin_window = nullptr;

// The framework's drawing area under `widget`: the first widget that takes the focus and is not a
// text entry.
GtkWidget *FocusArea(GtkWidget *widget) {
  if (gtk_widget_get_can_focus(widget) && !GTK_IS_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *c = children; c && !found; c = c->next) found = FocusArea(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}
}  // namespace

// ---- the view controller ----

SkinSelViewController::SkinSelViewController(const QuiHostWindow &host, IToolWindowEnv *env, Application *app)
    : MyQuiViewController("LE_SkinSelectDlg.xml", host), m_pEnv(env), m_pApp(app) {}

SkinSelViewController::~SkinSelViewController() {
  if (m_pSkinSelectDlg) m_pSkinSelectDlg->Uninit();
  m_pSkinSelectDlg = nullptr;
}

void SkinSelViewController::loadView() {
  MyQuiViewController::loadView();
  Element *root = getRootElement();
  if (!root || m_pSkinSelectDlg) return;
  m_pSkinSelectDlg = new CSkinSelectDlg(m_pEnv, m_pApp, root, DefaultQuiViewEnv().ui_folder);
  m_pSkinSelectDlg->Init();
  // Keys reach the framework through its focused element: the window's root takes them.
  root->SetFocusable(1);
  if (m_pApp) m_pApp->SetFocus(root);
}

// ---- the window ----

struct SkinSelWindowController::PreSink : PubQuindle::IUnknown, Vistrama3::CZBUnknown {
  explicit PreSink(SkinSelWindowController *owner) : owner(owner) {}
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  void OnPre(Object *sender, EventArgs *args) { owner->OnPreEvent(sender, args); }
  SkinSelWindowController *owner;
};

struct SkinSelWindowController::EditSink : ::IUnknown, Vistrama3::CZBUnknown {
  explicit EditSink(SkinSelWindowController *owner) : owner(owner) {}
  ::HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
    return owner->OnEditDone(event, success, task);
  }
  SkinSelWindowController *owner;
};

SkinSelWindowController::SkinSelWindowController(CAppFramework *framework, GtkWidget *main_window)
    : m_pFramework(framework), m_pMainWindow(main_window), m_env(framework, this) {
  if (!gdk_display_get_default() || !framework || !framework->GetApplication()) return;
  QuiHostWindow host;
  m_pWindow = NewToolWindow(m_pMainWindow, m_env.Text("IDS_AdjustSkinArea_Title"), "Adjust Skin Area",
                            kSkinTitleBarHeight, &host);
  g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                     auto *controller = static_cast<SkinSelWindowController *>(self);
                     if (CSkinSelectDlg *dlg = controller->dialog(); dlg && dlg->GetViewMgr()) dlg->OnCancel();
                     else controller->Close();
                     return TRUE;
                   }),
                   this);
  m_pViewController = std::make_unique<SkinSelViewController>(host, &m_env, framework->GetApplication());
  if (GtkWidget *view = m_pViewController->view()) gtk_container_add(GTK_CONTAINER(m_pWindow), view);
  m_pPre = new PreSink(this);
  m_pEdit = new EditSink(this);
  Listen(true);
}

SkinSelWindowController::~SkinSelWindowController() {
  Listen(false);
  m_pViewController.reset();
  if (m_pWindow) {
    gtk_widget_destroy(m_pWindow);
    g_object_unref(m_pWindow);
  }
}

void SkinSelWindowController::Listen(bool on) {
  if (on == m_bListening || !m_pFramework) return;
  m_bListening = on;
  if (Application *app = m_pFramework->GetApplication(); app && m_pPre) {
    const AppDelegate pre{m_pPre, QuiHandler(&PreSink::OnPre)};
    on ? app->AddPreEvent(&pre) : app->RemovePreEvent(&pre);
  }
  if (CEditProcessorMgr *edit = m_pFramework->GetEditMgr(); edit && m_pEdit) {
    const EditListener r = MakeEditListener<EditSink, &EditSink::OnEditDone>(m_pEdit, kToolEditDoneEvent);
    on ? edit->AddListener(&r) : edit->RemoveListener(&r);
  }
}

void SkinSelWindowController::DoModal() {
  if (!m_pWindow || m_bClosed || !dialog() || !dialog()->GetViewMgr()) return;
  gtk_widget_show_all(m_pWindow);
  gtk_window_present(GTK_WINDOW(m_pWindow));
  // The keys go to the tools, not into the zoom field, until the user clicks into it.
  if (GtkWidget *area = FocusArea(m_pWindow)) gtk_widget_grab_focus(area);
  shellui::RunModal(m_pWindow);
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

void SkinSelWindowController::Close() {
  if (m_bClosed) return;
  m_bClosed = true;
  if (CSkinSelectDlg *dlg = dialog()) dlg->OnCloseWindow();
  Listen(false);
  shellui::StopModal();
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

void SkinSelWindowController::OnPreEvent(Object *, EventArgs *wrapper) {
  auto *pre = dynamic_cast<PreEventsArgs *>(wrapper);
  CSkinSelectDlg *dlg = dialog();
  if (!pre || !dlg || m_bClosed) return;
  ToolSysEvent event;
  if (!ToolSysEventFromArgs(pre->GetEventArgs(), &event, m_env.Pointer())) return;
  dlg->OnSysEvent(event);
  if (event.type != ToolSysEvent::kLeftMouseDown) pre->SetIsPreEventHandled(1);
}

int32_t SkinSelWindowController::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  CSkinSelectDlg *dlg = m_bClosed ? nullptr : dialog();
  return dlg && dlg->GetViewMgr() ? dlg->GetViewMgr()->OnEditDone(event, success, task)
                                  : static_cast<int32_t>(kToolFail);
}

void ShowSkinSelWindow(CAppFramework *framework, GtkWidget *main_window) {
  if (g_skin_window || !framework || !framework->GetApplication()) return;
  auto controller = std::make_unique<SkinSelWindowController>(framework, main_window);
  g_skin_window = controller.get();
  controller->DoModal();
  g_skin_window = nullptr;
  controller.reset();
}
