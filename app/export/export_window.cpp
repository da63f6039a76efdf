/*
 * Runs the export window modally over the main window and answers its logic's requests out of the
 * application framework. ShowExportWindow makes the window controller, points the framework's
 * export notices at it and blocks in DoModal until CloseExportMainWindow stops the modal run. The
 * window controller owns the GTK window and the view controller, which makes the CExportDlg logic
 * once its layout is loaded. Keys, scrolling, pinches and the menus' zoom messages are handed down
 * to that logic, which is given the window controller as its host. On the way out the logic is
 * shut down before the widget is destroyed.
 */
#include "export_window.h"

#include <gtk/gtk.h>

#include "common_controller.h"
#include "global_controller.h"
#include "main_frame.h"
#include "power.h"
#include "profile_helper.h"
#include "shell_ui.h"
#include "style_panel.h"

namespace {
constexpr double kExportFrameWidth = 790, kExportFrameHeight = 501;
// Set while an export window is open and otherwise null; ShowExportWindow returns at once while it
// is set.
ExportMainWindowController *g_export_window = nullptr;
}  // namespace

// ---- the program's side ----

std::string FrameworkExportEnv::Text(const char *id) { return m_pFramework ? m_pFramework->Text(id) : ""; }

PubQuindle::Application *FrameworkExportEnv::QuiApplication() {
  return m_pFramework ? m_pFramework->GetApplication() : nullptr;
}

std::string FrameworkExportEnv::AppTitle() {
  std::optional<std::string> title = m_pFramework ? m_pFramework->GetAppTitle() : std::nullopt;
  return title ? *title : "Lumetta+";
}

CZBProfileHelper *FrameworkExportEnv::Profile() { return m_pFramework ? m_pFramework->GetProfile() : nullptr; }

shellui::ShellUI *FrameworkExportEnv::UI() { return m_pFramework ? m_pFramework->GetUI() : nullptr; }

power::PowerService *FrameworkExportEnv::Power() { return power::DefaultPowerService(); }

void FrameworkExportEnv::TrackAction(uint32_t code, uint32_t length, const uint8_t *data) {
  if (m_pFramework) m_pFramework->TrackAction(code, length, data);
}

bool FrameworkExportEnv::ScreenSize(double *width, double *height) {
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may know no primary monitor, so the first one stands in. Without a monitor the result is
  // false and the two sizes stay untouched.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  *width = r.width;
  *height = r.height;
  return true;
}

std::vector<CZBAutoPtr<CMediaInfo>> FrameworkExportEnv::ExportablePhotos() {
  std::vector<CZBAutoPtr<CMediaInfo>> all, out;
  CMediaFileSetMgr *set = m_pFramework ? m_pFramework->GetMediaSet() : nullptr;
  if (!set || !set->GetAllMediaInfo(&all)) return out;
  for (CZBAutoPtr<CMediaInfo> &photo : all) {
    std::vector<std::string> ids;
    // A photo is kept when it is not removed, its detection status is not 4096 and it has at least
    // one style id; the order of the media set is preserved.
    if (!photo->IsRemoved() && photo->GetDetectStatus() != 4096 && photo->GetStyleIdList(&ids) && !ids.empty())
      out.push_back(photo);
  }
  return out;
}

// The ticked styles of the style panel: shipped ones by their action, the user's counted.
bool ExportCheckedStyles(const CStylePanel *panel, std::vector<uint32_t> *preset_actions, int32_t *custom_count) {
  constexpr int kUserGroup = 0, kShippedGroup = 1;
  // Checked before anything is written, so a false result leaves both outputs as they were.
  if (!panel || !preset_actions || !custom_count) return false;
  std::vector<CStyleResource *> shipped, user;
  panel->GetCheckedStyleIdsInGroup(&shipped, kShippedGroup);
  panel->GetCheckedStyleIdsInGroup(&user, kUserGroup);
  // Old entries go first, as the vector is filled by appending. With the shipped styles 3101 and
  // 3103 and one user style ticked, the outputs end as {3101, 3103} and 1.
  preset_actions->clear();
  for (CStyleResource *style : shipped)
    if (style) preset_actions->push_back(uint32_t(style->GetActionId()));
  *custom_count = int32_t(user.size());
  return true;
}

bool FrameworkExportEnv::CheckedStyles(std::vector<uint32_t> *preset_actions, int32_t *custom_count) {
  // The panel is looked up afresh on each call; a missing coordinator or frame turns into a null
  // panel, which ExportCheckedStyles answers with false.
  GlobalController *coordinator = GlobalController::existingInstance();
  CUIMainFrame *frame = coordinator ? coordinator->getUIMainFrame() : nullptr;
  return ExportCheckedStyles(frame ? frame->GetBinStylePanel() : nullptr, preset_actions, custom_count);
}

void FrameworkExportEnv::Log(const std::string &line) { g_message("%s", line.c_str()); }

bool FrameworkExportEnv::NoThumbImage(CImageData **out) {
  return m_pFramework && m_pFramework->GetNoThumbImage(out) && out && *out;
}

CFaceDetetor *FrameworkExportEnv::FaceDetector() { return m_pFramework ? m_pFramework->GetFaceDetector() : nullptr; }

bool FrameworkExportEnv::HasFaceDetector() { return m_pFramework && m_pFramework->GetFaceDetector(); }

bool FrameworkExportEnv::GetLargeExportSetting(int32_t *value) {
  CZBProfileHelper *profile = Profile();
  if (!profile) return false;
  *value = profile->GetAppProfileInt("FilterImageSize", "LargeExport", kDefaultLargeExport);
  return true;
}

bool FrameworkExportEnv::GetStyleByName(const std::string &id, CStyleResource **out) {
  CLumettaEditResLoader *loader = m_pFramework ? m_pFramework->GetResLoader() : nullptr;
  // The result must be S_OK itself, so other success codes count as not found, and *out is read
  // only after that test has passed.
  return loader && loader->GetStyleByName(out, id.c_str()) == S_OK && *out;
}

HRESULT FrameworkExportEnv::RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                          CImageData **out) {
  CEditProcessorMgr *mgr = m_pFramework ? m_pFramework->GetEditMgr() : nullptr;
  return mgr ? mgr->RunProcessors(photo, source, op, out) : HRESULT(0x80000008);
}

// ---- the view controller ----

ExportMainViewController::ExportMainViewController(const QuiHostWindow &host, IExportEnv *env,
                                                   IExportWindowHost *window_host)
    : MyQuiViewController("App_Export.xml", host), m_pEnv(env), m_pHost(window_host) {}

ExportMainViewController::~ExportMainViewController() {
  // Uninit comes before the reference is dropped: dropping it alone would not shut the logic down
  // if something else still held one.
  if (m_ExportDlgPtr) m_ExportDlgPtr->Uninit();
  m_ExportDlgPtr = nullptr;
}

void ExportMainViewController::loadView() {
  // The base class loads the layout first, since the logic is built on its root element.
  MyQuiViewController::loadView();
  initExportMainPageMgr();
}

void ExportMainViewController::initExportMainPageMgr() {
  if (m_ExportDlgPtr) return;
  m_ExportDlgPtr = new CExportDlg(m_pEnv, m_pHost, getRootElement());
  m_ExportDlgPtr->SetOwner(this);
  m_ExportDlgPtr->Init();
}

bool ExportMainViewController::askForClose() { return m_ExportDlgPtr && m_ExportDlgPtr->IsExporting(); }

void ExportMainViewController::getSysEvent(const shellui::ShellEvent &event) {
  if (m_ExportDlgPtr) m_ExportDlgPtr->OnSysEvent(event);
}

// ---- the window ----

ExportMainWindowController::ExportMainWindowController(CAppFramework *framework, GtkWidget *main_window)
    : m_pFramework(framework), m_pMainWindow(main_window), m_env(framework) {
  // Without a display the constructor stops here, leaving the window and the view controller null;
  // the other methods test for that.
  if (!gdk_display_get_default()) return;
  m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Turns GTK's floating reference into one the controller owns, so m_pWindow stays a valid object
  // until the unref in the destructor, even after gtk_widget_destroy.
  g_object_ref_sink(m_pWindow);
  std::string title = m_env.Text("IDS_Export_Title");
  gtk_window_set_title(GTK_WINDOW(m_pWindow), title.empty() ? "Export" : title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(m_pWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
  // The frame constants include the title bar, while GTK sizes the content, so the bar's height
  // comes off.
  gtk_window_set_default_size(GTK_WINDOW(m_pWindow), int(kExportFrameWidth),
                              int(kExportFrameHeight - kTitleBarHeight));
  g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                     auto *controller = static_cast<ExportMainWindowController *>(self);
                     if (controller->windowShouldClose()) controller->CloseExportMainWindow();
                     // TRUE keeps GTK from destroying the window itself; windowWillClose hides it,
                     // and the destructor destroys it after the modal run has returned.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *key, gpointer self) -> gboolean {
                     auto *controller = static_cast<ExportMainWindowController *>(self);
                     shellui::ShellEvent event;
                     event.type = shellui::EventType::kKeyDown;
                     event.key_code = key->keyval;
                     event.modifiers = key->state;
                     event.window = controller->m_pWindow;
                     if (controller->m_pViewController) controller->m_pViewController->getSysEvent(event);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_pWindow, "map-event", G_CALLBACK(+[](GtkWidget *w, GdkEvent *, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  shellui::ConnectPinch(m_pWindow, [this](double magnification, double x, double y) {
    CExportDlg *logic = m_pViewController && !m_bClosed ? m_pViewController->logic() : nullptr;
    if (!logic) return;
    shellui::ShellEvent event;
    event.type = shellui::EventType::kMagnify;
    event.magnification = magnification;
    event.x = x, event.y = y;
    event.window = m_pWindow;
    logic->OnMagnify(event);
  });
  if (m_pMainWindow) gtk_window_set_transient_for(GTK_WINDOW(m_pWindow), GTK_WINDOW(m_pMainWindow));
  QuiHostWindow host;
  host.window = m_pWindow;
  host.frame_width = kExportFrameWidth;
  host.frame_height = kExportFrameHeight;
  host.has_title_bar = true;
  m_pViewController = std::make_unique<ExportMainViewController>(host, &m_env, this);
  // windowDidLoad: the view goes into the window, which loads the layout and makes the logic.
  if (GtkWidget *view = m_pViewController->view()) gtk_container_add(GTK_CONTAINER(m_pWindow), view);
}

ExportMainWindowController::~ExportMainWindowController() {
  // The fade timer holds a bare pointer to this object and would otherwise fire on a dead one.
  if (m_nFadeSource) g_source_remove(m_nFadeSource);
  m_pViewController.reset();  // the logic's Uninit: the export is cancelled and waited for
  if (m_pWindow) {
    gtk_widget_destroy(m_pWindow);
    g_object_unref(m_pWindow);
  }
}

void ExportMainWindowController::DoModal() {
  if (!m_pWindow || m_bClosed) return;
  gtk_widget_show_all(m_pWindow);
  // The logic placed the window while loading; place it again now that it is realised.
  if (m_pViewController && m_pViewController->logic() && m_pViewController->logic()->GetCurrentPage() == 0)
    m_pViewController->logic()->SwitchPage(0, 0, true, true);
  GlobalController *coordinator = GlobalController::existingInstance();
  if (coordinator) coordinator->setFrontTool(FrontKind::kExport, this);
  shellui::RunModal(m_pWindow);
  // The coordinator may have gone or been replaced during the modal run, so the saved pointer is
  // compared with the current instance before it is used again.
  if (coordinator && coordinator == GlobalController::existingInstance())
    coordinator->setFrontTool(FrontKind::kExport, nullptr);
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

namespace {
// The code N of "<verb>N"; false for another message.
bool ExportZoomCode(const std::string &message, const char *verb, int32_t *code) {
  const std::string head = verb;
  // The message must be the verb plus one character: after setExportViewZoom: a 2 gives code 2,
  // while 12 is one character too long and 4 is out of range.
  if (message.size() != head.size() + 1 || message.rfind(head, 0) != 0) return false;
  const char c = message.back();
  if (c < '0' || c > '3') return false;
  *code = c - '0';
  return true;
}
}  // namespace

// Scrolling as the main frame reads it: points, positive y moving the photo down.
void ExportMainWindowController::OnSysEventHandler(const shellui::ShellEvent &event) {
  if (event.type != shellui::EventType::kScrollWheel || !m_pViewController || m_bClosed) return;
  shellui::ShellEvent scroll = event;
  const MainFrameScroll s = MainFrameScrollFromEvent(event);
  scroll.dx = s.dx, scroll.dy = s.dy;
  m_pViewController->getSysEvent(scroll);
}

bool ExportMainWindowController::Query(const std::string &message) {
  int32_t code = 0;
  CExportDlg *logic = m_pViewController && !m_bClosed ? m_pViewController->logic() : nullptr;
  return logic && ExportZoomCode(message, "canExportViewZoom:", &code) && logic->CanZoom(code);
}

void ExportMainWindowController::Command(const std::string &message) {
  int32_t code = 0;
  CExportDlg *logic = m_pViewController && !m_bClosed ? m_pViewController->logic() : nullptr;
  if (logic && ExportZoomCode(message, "setExportViewZoom:", &code)) logic->DoZoom(code);
}

bool ExportMainWindowController::windowShouldClose() {
  // When no export is running the window may close at once; otherwise ExportWindowShouldClose
  // decides.
  if (!m_pViewController || !m_pViewController->askForClose()) return true;
  return ExportWindowShouldClose(m_pViewController->logic());
}

void ExportMainWindowController::SetAlpha(double alpha) {
  if (m_pWindow) gtk_widget_set_opacity(m_pWindow, alpha);
}

void ExportMainWindowController::SetFrame(const ShellRect &frame) {
  if (!m_pWindow) return;
  // The frame's height counts the title bar, which gtk_window_resize does not; both sizes are kept
  // at 1 or more because GTK rejects zero and negative ones.
  const int height = std::max(1, int(frame.height - kTitleBarHeight));
  gtk_window_resize(GTK_WINDOW(m_pWindow), std::max(1, int(frame.width)), height);
  gtk_window_move(GTK_WINDOW(m_pWindow), int(frame.x), int(frame.y));
}

void ExportMainWindowController::AnimateAlphaIn() {
  if (!m_pWindow) return;
  // Two timers running together would fade at double speed, so a running one is removed first.
  if (m_nFadeSource) g_source_remove(m_nFadeSource);
  // The animator's default duration, a quarter of a second, in ten steps.
  m_nFadeSource = g_timeout_add(25, [](gpointer self) -> gboolean {
    auto *controller = static_cast<ExportMainWindowController *>(self);
    // The fade goes on from the present opacity, which is not reset here: from 0.5 it needs about
    // five steps, or 125 ms. Capping at 1.0 gives the test below a sure end.
    const double next = std::min(1.0, gtk_widget_get_opacity(controller->m_pWindow) + 0.1);
    gtk_widget_set_opacity(controller->m_pWindow, next);
    if (next < 1.0) return G_SOURCE_CONTINUE;
    // Cleared because returning G_SOURCE_REMOVE ends the source; a stale id would later be passed
    // to g_source_remove.
    controller->m_nFadeSource = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

std::optional<ShellRect> ExportMainWindowController::MainWindowFrame() {
  if (!m_pMainWindow || !gtk_widget_get_realized(m_pMainWindow)) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(m_pMainWindow), &x, &y);
  gtk_window_get_size(GTK_WINDOW(m_pMainWindow), &w, &h);
  return ShellRect{double(x), double(y), double(w), double(h + kTitleBarHeight)};
}

// While the export window runs modally the application window it is attached to stands for
// the main window's parent.
std::optional<ShellRect> ExportMainWindowController::MainWindowParentFrame() { return MainWindowFrame(); }

void ExportMainWindowController::CloseExportMainWindow() {
  // A second close is ignored, so the modal run is stopped once. The flag goes up before the stop,
  // and from then on Query and Command refuse messages.
  if (m_bClosed) return;
  m_bClosed = true;
  windowWillClose();
}

void ExportMainWindowController::windowWillClose() {
  // deleteexportWindow: the modal run ends; the controller is released after it returns.
  shellui::StopModal();
  if (m_pWindow) gtk_widget_hide(m_pWindow);
}

void ShowExportWindow(CAppFramework *framework, GtkWidget *main_window) {
  if (g_export_window || !framework || !framework->GetApplication()) return;
  auto controller = std::make_unique<ExportMainWindowController>(framework, main_window);
  g_export_window = controller.get();
  // The processor's notices come back to the window's listeners while it is open.
  framework->SetExportNoticeSink([window = controller.get()](uint32_t id, Vistrama3::IZBEventParam *payload) {
    ExportMainViewController *vc = window->viewController();
    // The id is the thumbnail event base plus the result set's id, so thumbnails of that set go to
    // its loader. Without a loader the sink returns false.
    if (id == kEventThumbLoadedBase + kExportResultSetId) {  // a written file's thumbnail
      CCompareFileSetMgr *sets = vc && vc->logic() ? vc->logic()->GetCompareSets() : nullptr;
      CThumbLoader *loader = sets && sets->m_pResultSet ? sets->m_pResultSet->GetThumbLoader() : nullptr;
      if (!loader) return false;
      loader->OnResult(payload);
      return true;
    }
    CExportProcessor *processor = vc && vc->logic() ? vc->logic()->GetProcessor() : nullptr;
    // After a cancel, notices still on their way are not passed on; the sink returns false for
    // them.
    if (!processor || processor->IsCancelled()) return false;
    processor->FireEvent(id, 0, 0, payload);
    return true;
  });
  controller->DoModal();
  // The sink's lambda keeps a bare pointer to the controller, so it is removed before the
  // controller is destroyed.
  framework->SetExportNoticeSink(nullptr);
  g_export_window = nullptr;
  controller.reset();
}
