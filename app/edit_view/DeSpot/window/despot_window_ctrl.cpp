/*
 * Answers a tool dialog's requests out of the running application: photo, effect settings, edit
 * runs, stored settings, texts and alerts are looked up at the time of the call through the
 * framework object or the main frame, and a missing link gives false, null or the caller's
 * fallback. GetCurrentPhoto keeps the photo that MakeThumbnail later reads. The mask guard is held
 * file-wide, not by the environment, so it can outlast the window that set it. The remaining
 * functions serve ToolWindowController: they build its GTK window, find the widget to focus and
 * turn shell scrolls and menu messages into panel calls. ShowDeSpotWindow starts the whole run.
 */
#include "despot_window_ctrl.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "DeSpotDlg.h"
#include "ToolWindowEvents.h"
#include "edit_operation.h"
#include "global_controller.h"
#include "image_file.h"
#include "main_frame.h"
#include "profile_helper.h"
#include "shell_ui.h"
#include "tool_window_ctrl.h"

using namespace PubQuindle;

namespace {
// Looked up afresh on each call and null without a coordinator, so callers test the result and do
// not keep it.
CUIMainFrame *MainFrame() {
  GlobalController *coordinator = GlobalController::existingInstance();
  return coordinator ? coordinator->getUIMainFrame() : nullptr;
}
}  // namespace

// ---- the program's side ----

CMediaInfo *FrameworkToolEnv::GetCurrentPhoto() {
  CMediaFileSetMgr *set = m_pFramework ? m_pFramework->GetMediaSet() : nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  // The member holds the reference behind the raw pointer returned, so a caller that needs the
  // photo past the next call must take its own. A failed lookup clears the member, and the
  // previous photo is not handed out again.
  if (set && set->GetCurrentMediaInfo(&photo) >= 0) m_pPhoto = photo;
  else m_pPhoto = nullptr;
  return m_pPhoto;
}

// False leaves both outputs untouched. True only says that the side panel was asked: either
// pointer may still be null.
bool FrameworkToolEnv::GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) {
  CUIMainFrame *frame = MainFrame();
  CSidePanelMgr *side = frame ? frame->GetSidePanelMgr() : nullptr;
  if (!side) return false;
  CleanupParams *c = nullptr;
  EffectParams *e = nullptr;
  side->GetCurrentEffectParams(&c, &e);
  *cleanup = c, *effect = e;
  return true;
}

bool FrameworkToolEnv::SubmitEffectOperation(const SpotParams *spots, const CleanupParams *cleanup,
                                             const EffectParams *effect, int32_t type) {
  CEditProcessorMgr *edit = m_pFramework ? m_pFramework->GetEditMgr() : nullptr;
  return edit && edit->SubmitEffectOperation(spots, cleanup, effect, type, false, false);
}

bool FrameworkToolEnv::HasMainFrame() { return MainFrame() != nullptr; }

void FrameworkToolEnv::ResubmitEdit() {
  if (CUIMainFrame *frame = MainFrame()) frame->ResubmitEdit(false);
}

// No edit run follows OK when the tool's own result is taken: the main view is told here.
void FrameworkToolEnv::ShowResultInMainView(CMediaInfo *photo) {
  CUIMainFrame *frame = MainFrame();
  IMainFrameViewer *viewer = frame ? frame->GetViewer() : nullptr;
  if (viewer && photo) viewer->ShowResultImage(photo);
}

void FrameworkToolEnv::CloseWindow() {
  if (m_pWindow) m_pWindow->Close();
}

std::string FrameworkToolEnv::Text(const char *id) { return m_pFramework ? m_pFramework->Text(id) : ""; }

CZBProfileHelper *FrameworkToolEnv::Profile() const { return m_pFramework ? m_pFramework->GetProfile() : nullptr; }

int32_t FrameworkToolEnv::GetUserSetting(const char *section, const char *key, int32_t fallback) {
  // Without a profile the fallback is returned, the same value a caller names for a missing key.
  return Profile() ? Profile()->GetUserProfileInt(section, key, fallback) : fallback;
}

void FrameworkToolEnv::SetUserSetting(const char *section, const char *key, int32_t value) {
  if (Profile()) Profile()->SetUserProfileInt(section, key, value);
}

int32_t FrameworkToolEnv::GetAppSetting(const char *section, const char *key, int32_t fallback) {
  return Profile() ? Profile()->GetAppProfileInt(section, key, fallback) : fallback;
}

void FrameworkToolEnv::TrackAction(uint32_t code, int32_t value) {
  // The value travels as the address of this parameter, which is good only until the call returns.
  if (m_pFramework) m_pFramework->TrackAction(code, 1, reinterpret_cast<const uint8_t *>(&value));
}

void FrameworkToolEnv::ShowAlert(const std::string &message) {
  // Without a user interface the message is dropped and the caller is not told.
  if (!m_pFramework || !m_pFramework->GetUI()) return;
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kCritical;
  spec.message = message;
  spec.title = m_pFramework->GetAppTitle().value_or("");
  spec.buttons = {Text("IDS_OK")};
  m_pFramework->GetUI()->RunAlert(spec);
}

double FrameworkToolEnv::BackingScale() {
  GtkWidget *w = m_pWindow ? m_pWindow->window() : nullptr;
  return w ? gtk_widget_get_scale_factor(w) : 1.0;
}

bool FrameworkToolEnv::GetPointerInWindow(double *x, double *y) {
  // The position starts at (-1, -1) and is filled through Pointer() as the window's input events
  // are read. A negative x therefore means no position yet, and the outputs stay as they were.
  if (m_Pointer.x < 0) return false;
  *x = m_Pointer.x, *y = m_Pointer.y;
  return true;
}

// The navigator's thumbnail from the photo as it is in memory, the file is not read again.
CZBAutoPtr<CImageData> FrameworkToolEnv::MakeThumbnail(const std::string &, int32_t max_side) {
  // The path is ignored: the photo kept by the last GetCurrentPhoto is used, and it is asked for
  // only when none is kept.
  CMediaInfo *photo = m_pPhoto ? m_pPhoto.operator->() : GetCurrentPhoto();
  CImageData *image = nullptr;
  if (!photo || max_side < 1 || !photo->GetImage(&image) || !image) return {};
  // The holder takes its own reference before the getter's is released, so the image stays alive
  // while it is sampled.
  CZBAutoPtr<CImageData> held(image);
  image->Release();  // the getter added one
  ZBImageSize size{0, 0};
  image->GetSize(&size);
  const int32_t longer = static_cast<int32_t>(std::max(size.width, size.height));
  // The step is rounded up so that the longer side stays within max_side: 4000 pixels for 300 give
  // 4299 / 300 = 14 and about 285 pixels, where 13 would give 307. The lower bound matters for an
  // image of size zero, whose step would otherwise be 0.
  return SubsampledThumbnail(image, std::max(1, (longer + max_side - 1) / max_side));
}

bool FrameworkToolEnv::HasEditProcessors() { return m_pFramework && m_pFramework->GetEditMgr(); }

bool FrameworkToolEnv::SubmitCleanupOperation() {
  CEditProcessorMgr *edit = m_pFramework ? m_pFramework->GetEditMgr() : nullptr;
  return edit && edit->SubmitCleanupOperation(false);
}

void FrameworkToolEnv::ResubmitEditWithCleanup() {
  if (CUIMainFrame *frame = MainFrame()) frame->ResubmitEdit(true);
}

CZBAutoPtr<CImageData> FrameworkToolEnv::DecodeHalfSize(const std::string &path) {
  CZBAutoPtr<CFileExtService> types = m_pFramework ? m_pFramework->GetFileExtService() : CZBAutoPtr<CFileExtService>();
  const size_t dot = path.find_last_of('.');
  // The type is judged by what follows the last dot, "b" in "x.a.b"; a path without a dot is not
  // decoded.
  if (!types || dot == std::string::npos || !types->IsOpenType(path.substr(dot + 1).c_str())) return {};
  CImageData *image = nullptr;
  if (LoadRawImageFile(path.c_str(), 2, nullptr, &image, 24) != S_OK || !image) return {};
  CZBAutoPtr<CImageData> held(image);
  image->Release();  // the loader's reference
  return held;
}

bool FrameworkToolEnv::IsHighResolution() { return m_pFramework && m_pFramework->IsHighResolution(); }

namespace {

// Holds a restored skin mask until the automatic computation still running for its photo has
// stored its late result, then puts the restored mask and flag back. One at a time; it drops
// itself from the edit listeners when done.
struct RestoredMaskGuard : ::IUnknown, Vistrama3::CZBUnknown {
  ::HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  int32_t OnEditDone(uint32_t event, bool, CPhotoEditTask *task);
  void Stop();

  // Set only while the guard is registered; null makes a further Stop do nothing.
  CEditProcessorMgr *edit = nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CImageData> mask;
  bool automatic = false;
};

CZBAutoPtr<RestoredMaskGuard> g_mask_guard;

// Built anew from the same guard, method and event each time, so Stop can describe to
// RemoveListener what GuardRestoredMask added without storing it.
EditListener GuardListener(RestoredMaskGuard *guard) {
  return MakeEditListener<RestoredMaskGuard, &RestoredMaskGuard::OnEditDone>(guard, kToolEditDoneEvent);
}

void RestoredMaskGuard::Stop() {
  const EditListener r = GuardListener(this);
  if (edit) edit->RemoveListener(&r);
  edit = nullptr;
}

int32_t RestoredMaskGuard::OnEditDone(uint32_t event, bool, CPhotoEditTask *task) {
  // Other events, other tasks and other photos leave the guard waiting. The success flag is not
  // looked at: the restored mask goes back after a failed computation too.
  if (event != kToolEditDoneEvent || !task || task->GetType() != kEditComputeSkinMask || task->GetPhoto() != photo)
    return 0;
  // Removing the listener and emptying the global may drop the last other references, so this one
  // keeps the guard alive to the end of the method.
  CZBAutoPtr<RestoredMaskGuard> self(this);
  // Clearing comes first; done after SetSkinMask it would take away the restored mask as well.
  photo->ClearSkinMask();
  photo->SetSkinMask(mask);
  photo->SetSkinMaskState(16);
  photo->SetSkinMaskFlag(automatic);
  Stop();
  if (g_mask_guard.operator->() == this) g_mask_guard = nullptr;
  return 0;
}

}  // namespace

void FrameworkToolEnv::GuardRestoredMask(CMediaInfo *photo, CImageData *mask, bool flag) {
  CEditProcessorMgr *edit = m_pFramework ? m_pFramework->GetEditMgr() : nullptr;
  if (!edit || !photo || !mask) return;
  // The earlier guard must leave the listeners before its reference is replaced, since Stop needs
  // its fields to do so.
  if (g_mask_guard) g_mask_guard->Stop();
  g_mask_guard = new RestoredMaskGuard;
  g_mask_guard->edit = edit;
  g_mask_guard->photo = photo;
  g_mask_guard->mask = mask;
  g_mask_guard->automatic = flag;
  // Registered only once the fields are filled, so an event cannot meet a guard without photo or
  // mask.
  const EditListener r = GuardListener(g_mask_guard);
  edit->AddListener(&r);
}

// ---- the tool window ----

GtkWidget *NewToolWindow(GtkWidget *main_window, const std::string &title, const char *fallback,
                         int title_bar_height, QuiHostWindow *host) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK keeps its own reference to a toplevel. This one is the caller's, to be given up with
  // g_object_unref after gtk_widget_destroy.
  g_object_ref_sink(window);
  gtk_window_set_title(GTK_WINDOW(window), title.empty() ? fallback : title.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  // The main window's frame, and its size as the least size.
  int x = 0, y = 0, w = 1095, h = 675 - title_bar_height;
  if (main_window && gtk_widget_get_realized(main_window)) {
    gtk_window_get_position(GTK_WINDOW(main_window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(main_window), &w, &h);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window));
  }
  GdkGeometry hints{};
  hints.min_width = w, hints.min_height = h;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_move(GTK_WINDOW(window), x, y);
  host->window = window;
  host->frame_width = w;
  // GTK's sizes leave the title bar out, the host's frame includes it: with a bar of 22 the
  // default height is 675 - 22 = 653 here, and 675 again in the frame.
  host->frame_height = h + title_bar_height;
  host->has_title_bar = true;
  return window;
}

GtkWidget *ToolFocusArea(GtkWidget *widget) {
  // Depth first, a widget before its children. An entry is passed over even though it takes the
  // focus, so the keys do not end up in a text field.
  if (gtk_widget_get_can_focus(widget) && !GTK_IS_ENTRY(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = nullptr;
  for (GList *c = children; c && !found; c = c->next) found = ToolFocusArea(GTK_WIDGET(c->data));
  // The list belongs to this function, the widgets in it to the container.
  g_list_free(children);
  return found;
}

namespace {
enum class ZoomOp { kIn, kOut, kFit, kActual };
// The eight messages: "Get" or "Set", the window's name, then one of these.
bool ZoomOpOf(const std::string &zoom_name, const std::string &message, const char *verb, ZoomOp *op) {
  // With "Set" and "DeSpotViewController", the message "SetDeSpotViewControllerZoomInStyle" leaves
  // "ZoomInStyle", which gives kIn. The rest must equal a tail in full, and `op` is written only
  // on a match.
  const std::string head = verb + zoom_name;
  if (message.rfind(head, 0) != 0) return false;
  static const std::pair<const char *, ZoomOp> kTails[] = {{"ZoomInStyle", ZoomOp::kIn},
                                                           {"ZoomOutStyle", ZoomOp::kOut},
                                                           {"ZoomToFitInStyle", ZoomOp::kFit},
                                                           {"ActualSizeStyle", ZoomOp::kActual}};
  for (const auto &[tail, value] : kTails)
    if (message.compare(head.size(), std::string::npos, tail) == 0) {
      *op = value;
      return true;
    }
  return false;
}
}  // namespace

ToolSysEvent ToolScrollFromShell(const shellui::ShellEvent &event) {
  const MainFrameScroll scroll = MainFrameScrollFromEvent(event);
  ToolSysEvent tool;
  tool.type = ToolSysEvent::kScrollWheel;
  tool.dx = scroll.dx, tool.dy = scroll.dy;
  // Several bits may be set at once and the furthest phase wins: 12 (8 + 4) reads as ended, 5 (4 +
  // 1) as changed.
  tool.phase = scroll.phase & 8 ? ToolSysEvent::kPhaseEnded
               : scroll.phase & 4 ? ToolSysEvent::kPhaseChanged
               : scroll.phase & 1 ? ToolSysEvent::kPhaseBegan
                                  : ToolSysEvent::kPhaseNone;
  return tool;
}

// False can also be the panel's own answer, so a caller cannot tell an unknown message from a
// style that is off.
bool ToolZoomQuery(CToolZoomPanel *panel, const std::string &zoom_name, const std::string &message) {
  ZoomOp op;
  if (!panel || !ZoomOpOf(zoom_name, message, "Get", &op)) return false;
  switch (op) {
    case ZoomOp::kIn: return panel->GetZoomInStyle();
    case ZoomOp::kOut: return panel->GetZoomOutStyle();
    case ZoomOp::kFit: return panel->GetZoomToFitInStyle();
    case ZoomOp::kActual: return panel->GetActualSizeStyle();
  }
  return false;
}

// Here true means that the message was recognised and passed to the panel, not that the scale
// changed.
bool ToolZoomCommand(CToolZoomPanel *panel, const std::string &zoom_name, const std::string &message) {
  ZoomOp op;
  if (!panel || !ZoomOpOf(zoom_name, message, "Set", &op)) return false;
  switch (op) {
    case ZoomOp::kIn: panel->SetZoomInStyle(); break;
    case ZoomOp::kOut: panel->SetZoomOutStyle(); break;
    case ZoomOp::kFit: panel->SetZoomToFitStyle(); break;
    case ZoomOp::kActual: panel->SetActualSizeStyle(); break;
  }
  return true;
}

void ShowDeSpotWindow(CAppFramework *framework, GtkWidget *main_window) {
  // Returns only after the window has closed, or at once when one is already shown or the
  // framework has no application. The false leaves the focus where it falls at opening; the last
  // name must match the middle of the menus' zoom messages.
  ToolWindowController<CDeSpotDlg>::Show(framework, main_window,
                                         {"LE_DeSpotDlg.xml", "IDS_MenuItem_BlemishRemoval", "Blemish Removal", false,
                                          FrontKind::kDeSpot, "DeSpotViewController"});
}
