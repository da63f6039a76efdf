/*
 * Builds the content of the main window and routes its input to the main frame. InitMainWindowCtr
 * creates the view controller and then calls windowDidLoad, which packs the title bar, loads the
 * markup view, puts the drop target on it and connects keys, clicks and pinches. A drop passes
 * through motion, drop and data handlers that share one AppViewDropState before its files reach
 * the framework. Menu queries and commands look up the main frame on each call, and it is null
 * until the layout has loaded.
 */
#include "main_window.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdio>

#include "common_controller.h"
#include "import_window.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuindleView.h"
#include "quindle/Resources.h"
#include "rounded_rect_path.h"

namespace {

// The title bar: the top corners rounded with radius 5, grey 0.2109375, the title centred in
// white 14-point text between 100 points from either side.
gboolean DrawTitleBar(GtkWidget *widget, cairo_t *cr, gpointer title) {
  double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  // The path's y grows upwards; cairo's downwards, which turns its counter-clockwise arcs.
  cairo_new_path(cr);
  for (const PathElement &e : RoundedRectPath({0, 0, w, h}, 5.0, 1 + 4)) {
    // Flipping y puts a path point at y = h on cairo's y = 0, the top edge. Angles change sign for
    // the same reason: 90 degrees becomes -90, which points up when y grows downwards.
    if (e.kind == PathElement::kMove) cairo_move_to(cr, e.x, h - e.y);
    else if (e.kind == PathElement::kLine) cairo_line_to(cr, e.x, h - e.y);
    else if (e.kind == PathElement::kArc)
      cairo_arc_negative(cr, e.x, h - e.y, e.radius, -e.start_deg * G_PI / 180, -e.end_deg * G_PI / 180);
    else cairo_close_path(cr);
  }
  // Clipping also clears the path. The paint and the text below stay inside the rounded shape, so
  // the cut corners are left unpainted.
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.2109375, 0.2109375, 0.2109375);
  cairo_paint(cr);
  PangoLayout *layout = pango_cairo_create_layout(cr);
  // The pointer leads to the controller's title_, which is read again on each draw.
  pango_layout_set_text(layout, static_cast<const std::string *>(title)->c_str(), -1);
  PangoFontDescription *font = pango_font_description_from_string("Sans 14px");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Pango wants its own units, hence the scale. A bar 800 wide leaves 600 for the text; one 150
  // wide would give -50, which the max turns into 0, since Pango reads -1 as no width limit at
  // all.
  pango_layout_set_width(layout, int(std::max(0.0, w - 200) * PANGO_SCALE));
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Centres the text vertically: with h = 40 and th = 18 it starts at y = 11.
  cairo_move_to(cr, 100, (h - th) / 2);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return TRUE;
}

gboolean PressTitleBar(GtkWidget *widget, GdkEventButton *event, gpointer) {
  // GTK reports a double click as an event type of its own, so only a plain left press starts a
  // move. Anything else is passed on.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  gtk_window_begin_move_drag(GTK_WINDOW(top), int(event->button), int(event->x_root), int(event->y_root), event->time);
  // TRUE ends the event here, so a press on the title bar does not travel up to the window's
  // OnButton handler.
  return TRUE;
}

GdkAtom UriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool OffersUriList(GdkDragContext *context) {
  for (GList *t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == UriListAtom()) return true;
  return false;
}

}  // namespace

// The flag is set only after a successful merge. A call that comes before the application exists,
// or whose file fails to load, changes nothing, and the next call tries again.
void MergeWindowStrings(CAppFramework *framework) {
  static bool merged = false;
  PubQuindle::Application *app = framework ? framework->GetApplication() : nullptr;
  if (merged || !app) return;
  std::string ui = CommonController::GetFolderPathByFolderName("UI");
  const char *language = framework->GetLanguage();
  std::string path = CQuiModuleResHelp::BuildResourcePath(ui, 3, language ? language : "en", nullptr);
  PubQuindle::Resources *dict = nullptr;
  if (!app->LoadAbsResource(path.c_str(), &dict) || !dict) return;
  PubQuindle::Resources *all = app->RetainResource();
  // Inserting at the current count appends: with two dictionaries present, the new one gets index
  // 2.
  all->InsertMergedResource(all->GetMergedResourceCount(), dict);
  all->Release();
  dict->Release();
  merged = true;
}

// --- UIMainViewController

UIMainViewController::UIMainViewController(CAppFramework *framework, std::string xml_name)
    : framework_(framework), xml_name_(std::move(xml_name)) {}

// The frame was built on the root element, so it is shut down and released before the root, and
// the window that shows the root goes last.
UIMainViewController::~UIMainViewController() {
  if (m_UIMainFramePtr) {
    m_UIMainFramePtr->Uninit();
    m_UIMainFramePtr->Release();
  }
  if (pRootElement_) pRootElement_->Release();
  if (window_) window_->Destroy();
}

// Returns null, with no window and no main frame made, when there is no application or the layout
// fails to load. The strings are merged before the layout is loaded, so they are in place for the
// markup.
GtkWidget *UIMainViewController::loadView() {
  PubQuindle::Application *app = framework_ ? framework_->GetApplication() : nullptr;
  if (!app) return nullptr;
  MergeWindowStrings(framework_);
  std::string path = CommonController::GetFolderPathByFolderName("UI") + "/" + xml_name_;
  PubQuindle::Element *tree = nullptr;
  if (!app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) || !tree) {
    g_warning("cannot load %s", path.c_str());
    return nullptr;
  }
  // 400 by 300 is only a starting size, as the caller packs the view to expand and fill.
  app->CreateQuiWindow2(0, 0, "", 0, 0, 400, 300, &window_);
  window_->SetRoot(tree, 1);
  pRootElement_ = tree;  // the load's reference
  initMainFrame();
  return static_cast<PubQuindle::HostWindow *>(window_)->GetWindow();
}

// A second call keeps the existing frame. The reference added here is the one the destructor
// releases.
void UIMainViewController::initMainFrame() {
  if (m_UIMainFramePtr) return;
  m_UIMainFramePtr = new CUIMainFrame(CommonController::sharedInstance().GetAppFramework(), pRootElement_);
  m_UIMainFramePtr->AddRef();
  m_UIMainFramePtr->Init();
  m_UIMainFramePtr->Show(true, 0);
}

// --- AppView

AppView::AppView(CAppFramework *framework, GtkWidget *target, GtkWidget *window)
    : framework_(framework), target_(target), window_(window) {
  GtkTargetEntry entry{const_cast<gchar *>("text/uri-list"), 0, 0};
  // Zero defaults switch off GTK's built-in drop handling. The handlers below must therefore
  // report the drag status, request the data and finish the drag themselves.
  gtk_drag_dest_set(target_, GtkDestDefaults(0), &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(target_, "drag-motion", G_CALLBACK(OnMotion), this);
  g_signal_connect(target_, "drag-drop", G_CALLBACK(OnDrop), this);
  g_signal_connect(target_, "drag-data-received", G_CALLBACK(OnData), this);
  g_signal_connect(target_, "drag-leave", G_CALLBACK(OnLeave), this);
  if (framework_) framework_->SetAlertViewShown(false);
}

bool AppView::AlertShown() const { return framework_ && framework_->IsAlertViewShown(); }

void AppView::WindowPoint(int x, int y, double *wx, double *wy, double *ww, double *wh) const {
  // The widget coordinates serve as the fallback, because the translation stores nothing when it
  // fails. The y is then flipped: 100 from the top of a window 600 high becomes 500.
  int tx = x, ty = y;
  gtk_widget_translate_coordinates(target_, window_, x, y, &tx, &ty);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  *wx = tx;
  *wy = h - ty;  // origin at the bottom left
  *ww = w;
  *wh = h;
}

gboolean AppView::OnMotion(GtkWidget *, void *ctx, int x, int y, unsigned time, gpointer self) {
  auto *view = static_cast<AppView *>(self);
  auto *context = static_cast<GdkDragContext *>(ctx);
  AppViewDropState::Operation op;
  // GTK has no separate signal for a drag entering, so the first motion after a leave or a drop
  // stands in for it.
  if (!view->entered_) {
    view->entered_ = true;
    op = view->state_.Entered(view->AlertShown(), OffersUriList(context));
    if (view->state_.AlertLatched()) std::fprintf(stderr, "main window: drop refused while an alert is shown\n");
    // A refusal on entry is reported at once, without looking at the position. Later motions skip
    // this block and ask Updated, which gets the alert state and the position afresh each time.
    if (op == AppViewDropState::kNone) {
      gdk_drag_status(context, GdkDragAction(0), time);
      return TRUE;
    }
  }
  double wx, wy, ww, wh;
  view->WindowPoint(x, y, &wx, &wy, &ww, &wh);
  op = view->state_.Updated(view->AlertShown(), wx, wy, ww, wh);
  gdk_drag_status(context, op == AppViewDropState::kCopy ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

// GTK also sends a leave just before a drop, so this may run ahead of OnDrop. Only entered_ is
// reset; state_ keeps what it has recorded.
void AppView::OnLeave(GtkWidget *, void *, unsigned, gpointer self) { static_cast<AppView *>(self)->entered_ = false; }

gboolean AppView::OnDrop(GtkWidget *widget, void *ctx, int x, int y, unsigned time, gpointer self) {
  auto *view = static_cast<AppView *>(self);
  auto *context = static_cast<GdkDragContext *>(ctx);
  view->entered_ = false;
  double wx, wy, ww, wh;
  view->WindowPoint(x, y, &wx, &wy, &ww, &wh);
  bool import = false;
  bool answer = view->state_.Perform(OffersUriList(context), wx, wy, ww, wh, &import);
  if (!answer) std::fprintf(stderr, "main window: drop refused while an alert is shown\n");
  // Each drop must be finished once. A refused drop, or an accepted one with nothing to import,
  // ends here with the answer as its success flag; otherwise OnData finishes it when the data
  // arrives.
  if (!answer || !import) {
    gtk_drag_finish(context, answer, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, UriListAtom(), time);  // the import follows with the data
  return TRUE;
}

void AppView::OnData(GtkWidget *, void *ctx, int, int, void *sel, unsigned, unsigned time, gpointer self) {
  auto *view = static_cast<AppView *>(self);
  auto *data = static_cast<GtkSelectionData *>(sel);
  const guchar *bytes = gtk_selection_data_get_data(data);
  int length = gtk_selection_data_get_length(data);
  std::vector<RefusedDrop> refused;
  // GTK gives a length of -1 when the transfer failed. Testing for a positive length first keeps
  // that from becoming a huge size_t.
  std::vector<std::string> files =
      bytes && length > 0 ? LocalFilesFromUriList(std::string(reinterpret_cast<const char *>(bytes), size_t(length)), &refused)
                          : std::vector<std::string>{};
  for (const RefusedDrop &r : refused) g_warning("dropped file refused: %s", r.reason.c_str());
  // The drag is finished before the import starts, so the source program does not have to wait for
  // it.
  gtk_drag_finish(static_cast<GdkDragContext *>(ctx), TRUE, FALSE, time);
  if (!files.empty() && view->framework_) view->framework_->ImportDroppedFiles(files);
}

// --- UIMainWindowController

UIMainWindowController::UIMainWindowController(CAppFramework *framework, GtkWidget *window, GtkWidget *box)
    : framework_(framework), window_(window), box_(box) {}

// Takes things down in reverse order of creation, so the drop target goes before the view
// controller whose view it sits on.
UIMainWindowController::~UIMainWindowController() {
  import_.reset();
  qcView_.reset();
  mainViewController_.reset();
}

void UIMainWindowController::InitMainWindowCtr() {
  if (!mainViewController_) mainViewController_ = std::make_unique<UIMainViewController>(framework_, "LE_MainFrame.xml");
  windowDidLoad();
}

void UIMainWindowController::windowDidLoad() {
  // title_bar_ doubles as the mark that the window is already built, so a repeated call adds no
  // second bar and no second set of handlers.
  if (!window_ || title_bar_) return;
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  if (framework_)
    if (std::optional<std::string> title = framework_->GetStringRes() ? framework_->GetStringRes()->GetString("IDS_APPTITLE")
                                                                      : std::nullopt)
      gtk_window_set_title(GTK_WINDOW(window_), title->c_str());
  // Reads the title back from the window, so the bar shows the same text whether or not the
  // resource string was found. GTK may return null, which becomes an empty title.
  title_ = gtk_window_get_title(GTK_WINDOW(window_)) ? gtk_window_get_title(GTK_WINDOW(window_)) : "";
  title_bar_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(title_bar_, -1, int(kTitleBarHeight));
  // A drawing area gets no button presses unless they are requested.
  gtk_widget_add_events(title_bar_, GDK_BUTTON_PRESS_MASK);
  // Passes the address of title_, so the string has to stay in place as long as the bar can be
  // drawn.
  g_signal_connect(title_bar_, "draw", G_CALLBACK(DrawTitleBar), &title_);
  g_signal_connect(title_bar_, "button-press-event", G_CALLBACK(PressTitleBar), nullptr);
  gtk_box_pack_start(GTK_BOX(box_), title_bar_, FALSE, FALSE, 0);
  // If the layout fails to load, the window still gets its title bar and handlers, but no content
  // and no drop target.
  if (GtkWidget *view = mainViewController_ ? mainViewController_->loadView() : nullptr) {
    gtk_box_pack_end(GTK_BOX(box_), view, TRUE, TRUE, 0);
    qcView_ = std::make_unique<AppView>(framework_, view, window_);
  }
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButton), this);
  // Pinches are ignored while a modal window is open. The frame is looked up on each event, as it
  // may be null.
  shellui::ConnectPinch(window_, [this](double magnification, double x, double y) {
    if (CUIMainFrame *frame = getUIMainFrame(); frame && shellui::ModalDepth() == 0)
      frame->OnMagnify(magnification, x, y);
  });
  import_ = std::make_unique<ImportWindowController>(framework_, window_);
}

gboolean UIMainWindowController::OnKey(GtkWidget *, void *event, gpointer self) {
  auto *c = static_cast<UIMainWindowController *>(self);
  if (CUIMainFrame *frame = c->getUIMainFrame(); frame && shellui::ModalDepth() == 0)
    frame->OnKeyDown(PubQuindle::KeyCodeFromKeyval(static_cast<GdkEventKey *>(event)->keyval));
  // FALSE lets GTK go on with its own key handling, such as menu accelerators and the focused
  // widget.
  return FALSE;
}

// Unlike OnKey, this does not check for a modal window, and it also returns FALSE so the click
// goes on.
gboolean UIMainWindowController::OnButton(GtkWidget *, void *event, gpointer self) {
  auto *c = static_cast<UIMainWindowController *>(self);
  if (CUIMainFrame *frame = c->getUIMainFrame(); frame && static_cast<GdkEventButton *>(event)->button == 1)
    frame->OnLeftMouseDown();
  return FALSE;
}

// This and the queries below answer false while there is no main frame.
bool UIMainWindowController::CanDoExport() { return getUIMainFrame() && getUIMainFrame()->CanDoExport(); }
bool UIMainWindowController::CanDoOperation() { return getUIMainFrame() && getUIMainFrame()->CanDoOperation(); }
bool UIMainWindowController::CanDoRemove() { return getUIMainFrame() && getUIMainFrame()->CanDoRemove(); }
bool UIMainWindowController::CanDoBA() { return getUIMainFrame() && getUIMainFrame()->CanDoBA(); }
bool UIMainWindowController::IsAdjustKeyPointsMode() {
  return getUIMainFrame() && getUIMainFrame()->IsAdjustKeyPointsMode();
}
bool UIMainWindowController::IsCompareMode() { return getUIMainFrame() && getUIMainFrame()->IsCompareMode(); }
bool UIMainWindowController::CanDoZoomActual() { return getUIMainFrame() && getUIMainFrame()->CanDoZoomActual(); }
bool UIMainWindowController::CanDoZoomFitIn() { return getUIMainFrame() && getUIMainFrame()->CanDoZoomFitIn(); }
bool UIMainWindowController::CanDoZoomIn() { return getUIMainFrame() && getUIMainFrame()->CanDoZoomIn(); }
bool UIMainWindowController::CanDoZoomOut() { return getUIMainFrame() && getUIMainFrame()->CanDoZoomOut(); }

void UIMainWindowController::Command(const std::string &message) {
  CUIMainFrame *frame = getUIMainFrame();
  // Without a main frame only choosing photos still works, by going straight to the framework;
  // other messages are dropped.
  if (!frame) {
    if (message == "OnSelectPhotos" && framework_) framework_->SelectPhotos();
    return;
  }
  // Spot removal and skin adjustment are requests to the coordinator by tag, made only if it
  // already exists and the frame allows operations. Zoom commands are matched by prefix, so
  // "DoZoomIn" reaches ViewCommand whole. Unknown messages are ignored.
  if (message == "OnSelectPhotos") frame->OnSelectPhotos();
  else if (message == "OnDoExport") frame->OnDoExport();
  else if (message == "OnDoRemoveSpot" && CanDoOperation()) {
    if (GlobalController *coordinator = GlobalController::existingInstance()) coordinator->requestWindowChangeByTag(11);
  }
  else if (message == "OnDoAdjustSkin" && CanDoOperation()) {
    if (GlobalController *coordinator = GlobalController::existingInstance()) coordinator->requestWindowChangeByTag(10);
  }
  else if (message == "OnDoRemoveItem") frame->OnDoRemoveItem();
  else if (message == "OnDoRemoveAll") frame->OnDoRemoveAll();
  else if (message.rfind("DoZoom", 0) == 0 || message == "DoShowCompareMode" || message == "DoShowAdjustKeyPointsUI")
    frame->ViewCommand(message);
}
