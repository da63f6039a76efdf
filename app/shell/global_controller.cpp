/*
 * Runs the shell around one main window: builds it, decides which window counts as front, and
 * turns menu action names into calls on that window's controller. Menu code asks
 * myValidateMenuItem whether an item is enabled and calls perform to run it; both choose by
 * front_, which setFront and setFrontTool keep current. Requests by tag put a tool window in front
 * while its opener runs, then hand the front back to the main controller. Dialogs, saving, the
 * startup update check and raw window events hang off the same singleton, which must be
 * initialized before its window and main controller are used.
 */
#include "global_controller.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "global_data.h"
#include "image_transform.h"
#include "imageio.h"
#include "main_window.h"
#include "profile_helper.h"
#include "quindle/Resources.h"
#include "update_windows.h"

namespace {

GlobalController *g_instance = nullptr;

// The plain main window's controller: Select Photos opens the photo panel; nothing else can run
// without the main frame.
class PlainMainWindowController : public IMainWindowController {
 public:
  // The framework is borrowed, not owned, and may be null; Command checks it before each use.
  explicit PlainMainWindowController(CAppFramework *framework) : framework_(framework) {}
  void Command(const std::string &message) override {
    if (message == "OnSelectPhotos" && framework_) framework_->SelectPhotos();
  }

 private:
  CAppFramework *framework_;
};

// Maps menu actions to the command strings the main window's controller understands. Being a
// function-local static, the map is built on first call, so it does not depend on the
// initialization order of other globals. Zoom actions are not here because their command varies
// with the front window.
const std::map<std::string, std::string> &ForwardTable() {
  static const std::map<std::string, std::string> kTable = {
      {"menuSelectPhotos:", "OnSelectPhotos"},      {"menuExport:", "OnDoExport"},
      {"menuAdjustKeyPoints:", "DoShowAdjustKeyPointsUI"}, {"menuBlemishRemov:", "OnDoRemoveSpot"},
      {"menuAdjustSkinArea:", "OnDoAdjustSkin"},    {"menuRemove:", "OnDoRemoveItem"},
      {"menuRemoveAll:", "OnDoRemoveAll"},          {"menuViewBAndA:", "DoShowCompareMode"},
  };
  return kTable;
}

// The zoom commands by front window: main, spot removal, skin area, export.
struct ZoomRow {
  const char *action;
  const char *main, *despot, *skin, *export_;
  const char *despot_query, *skin_query, *export_query;
};
const ZoomRow kZoomRows[] = {
    {"menuActualSize:", "DoZoomActual", "SetDeSpotViewControllerActualSizeStyle",
     "SetSelectSkinViewControllerActualSizeStyle", "setExportViewZoom:0", "GetDeSpotViewControllerActualSizeStyle",
     "GetSelectSkinViewControllerActualSizeStyle", "canExportViewZoom:0"},
    {"menuZoomtoFit:", "DoZoomFitIn", "SetDeSpotViewControllerZoomToFitInStyle",
     "SetSelectSkinViewControllerZoomToFitInStyle", "setExportViewZoom:1", "GetDeSpotViewControllerZoomToFitInStyle",
     "GetSelectSkinViewControllerZoomToFitInStyle", "canExportViewZoom:1"},
    {"menuZoomIn:", "DoZoomIn", "SetDeSpotViewControllerZoomInStyle", "SetSelectSkinViewControllerZoomInStyle",
     "setExportViewZoom:2", "GetDeSpotViewControllerZoomInStyle", "GetSelectSkinViewControllerZoomInStyle",
     "canExportViewZoom:2"},
    {"menuZoomOut:", "DoZoomOut", "SetDeSpotViewControllerZoomOutStyle", "SetSelectSkinViewControllerZoomOutStyle",
     "setExportViewZoom:3", "GetDeSpotViewControllerZoomOutStyle", "GetSelectSkinViewControllerZoomOutStyle",
     "canExportViewZoom:3"},
};

// Returns a pointer into the static table, valid for the life of the process, or null when the
// action is not a zoom action. Callers use the null result to tell the two groups apart.
const ZoomRow *FindZoom(const std::string &action) {
  for (const ZoomRow &row : kZoomRows)
    if (action == row.action) return &row;
  return nullptr;
}

// These items ignore the front window and stay enabled even while a modal window is up, because
// myValidateMenuItem tests them before it looks at either.
bool AlwaysEnabled(const std::string &action) {
  return action == "menuAbout:" || action == "menuShortcut:" || action == "menuFeedback:" || action == "menuFAQ:" ||
         action == "menuHomepage:" || action == "menuOnlineHelp:";
}

gboolean OnDelete(GtkWidget *, GdkEvent *, gpointer framework) {
  // Closing the main window quits, unless the user stays for edits that could not be saved.
  if (!framework || static_cast<CAppFramework *>(framework)->MayQuit()) gtk_main_quit();
  // Returning TRUE stops GTK from destroying the window by default. window_ therefore stays valid
  // after a refused close, and also after gtk_main_quit, until the controller's destructor
  // destroys it.
  return TRUE;
}

}  // namespace

// The framework argument counts only for the call that creates the instance; later calls return
// the existing one and ignore it. After releaseInstance the next call builds a new controller with
// the framework it is given.
GlobalController *GlobalController::sharedInstance(CAppFramework *framework) {
  if (!g_instance) {
    // The zoomable image views publish what they show to the data kept beside the coordinator.
    lumetta::platform::SetImageViewShownInfo(GlobalData::shareInstance());
    // The pointer is stored before initialize runs, so code reached from initialize can already
    // find the controller through existingInstance without starting a second one.
    g_instance = new GlobalController(framework);
    g_instance->initialize();
  }
  return g_instance;
}

GlobalController *GlobalController::existingInstance() { return g_instance; }

void GlobalController::releaseInstance() {
  delete g_instance;
  g_instance = nullptr;
}

GlobalController::GlobalController(CAppFramework *framework) : framework_(framework) {}

GlobalController::~GlobalController() {
  // The callbacks hold a raw pointer to this object, so a recorded source still pending must be
  // removed before the object goes. An id of 0 means none is pending; each callback zeroes its id
  // when it runs, so a finished source is not removed twice.
  if (show_source_) g_source_remove(show_source_);
  if (dialog_release_) g_source_remove(dialog_release_);
  if (update_source_) g_source_remove(update_source_);
  updates_.reset();  // stops the checks and a running download
  dialog_.reset();
  // The shell's parent window is cleared before the widget is destroyed, so later alerts are not
  // attached to a dead window. updates_ goes earlier for a similar reason: its callback hands out
  // window_.
  shellui::SetParentWindow(nullptr);
  if (window_) gtk_widget_destroy(window_);
}

// The main_ check makes the window building happen once, while the two flags are reset on each
// call.
void GlobalController::initialize() {
  if (!main_) {
    // The plain controller is installed first so that main_ is never null afterwards, even with no
    // display or no application object. In the no-display case window_ and box_ stay null, which
    // is why other methods test them.
    main_ = std::make_unique<PlainMainWindowController>(framework_);
    if (gdk_display_get_default()) {
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      std::optional<std::string> title = framework_ ? framework_->GetAppTitle() : std::nullopt;
      gtk_window_set_title(GTK_WINDOW(window_), title ? title->c_str() : "Lumetta");
      gtk_window_set_icon_name(GTK_WINDOW(window_), "lumetta");
      box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_container_add(GTK_CONTAINER(window_), box_);
      g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), framework_);
      shellui::SetParentWindow(window_);
      if (framework_ && framework_->GetApplication()) {
        auto main = std::make_unique<UIMainWindowController>(framework_, window_, box_);
        // While this runs, main_ is still the plain controller, so getUIMainFrame returns null
        // until the swap on the next statement.
        main->InitMainWindowCtr();
        main_ = std::move(main);
      }
      // A scale factor of 1 gives false; 2 or more gives true.
      if (framework_) framework_->SetHighResolution(gtk_widget_get_scale_factor(window_) > 1);
      if (framework_) updates_ = std::make_unique<UpdateServices>(framework_, [this] { return window_; });
    }
  }
  bSave_ = false;
  bReady_ = false;
}

void GlobalController::setMenuBar(GtkWidget *bar) {
  // The bar is packed without expanding, so it keeps its natural height. With no display there is
  // no box and the call does nothing.
  if (box_ && bar) gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
}

namespace {
// The openers belong to the process, not to a controller, so they outlive releaseInstance. The
// captureless timer callbacks below can read them for the same reason.
GlobalController::ExportWindowOpener g_export_opener = nullptr;
GlobalController::ExportWindowOpener g_despot_opener = nullptr;
GlobalController::ExportWindowOpener g_skin_opener = nullptr;
}

void GlobalController::setExportWindowOpener(ExportWindowOpener opener) { g_export_opener = opener; }

void GlobalController::setDeSpotWindowOpener(ExportWindowOpener opener) { g_despot_opener = opener; }

void GlobalController::setSkinSelWindowOpener(ExportWindowOpener opener) { g_skin_opener = opener; }

void GlobalController::requestWindowChangeByTag(int tag) {
  if (tag == 11) {
    if (!g_despot_opener || !framework_ || front_ == FrontKind::kDeSpot) return;
    // The front changes at once, though the opener runs 200 ms later. A repeated request in that
    // gap meets the front_ check above and is dropped. The tool pointer is null until setFrontTool
    // supplies it, so zoom items validate as disabled meanwhile.
    setFront(FrontKind::kDeSpot, nullptr, nullptr);
    g_timeout_add(200, [](gpointer self) -> gboolean {
      auto *coordinator = static_cast<GlobalController *>(self);
      g_despot_opener(coordinator->framework_, coordinator->window_);
      // The front returns to the main controller as soon as the opener returns, which also drops
      // the tool pointer. An opener must therefore not return while its window still needs menu
      // commands.
      coordinator->setFront(FrontKind::kMain, coordinator->main_.get(), nullptr);
      return G_SOURCE_REMOVE;
    }, this);
    return;
  }
  if (tag == 10) {
    if (!g_skin_opener || !framework_ || front_ == FrontKind::kSkinSel) return;
    setFront(FrontKind::kSkinSel, nullptr, nullptr);
    g_timeout_add(200, [](gpointer self) -> gboolean {
      auto *coordinator = static_cast<GlobalController *>(self);
      g_skin_opener(coordinator->framework_, coordinator->window_);
      coordinator->setFront(FrontKind::kMain, coordinator->main_.get(), nullptr);
      return G_SOURCE_REMOVE;
    }, this);
    return;
  }
  if (tag == 12) {
    if (g_export_opener && framework_) {
      // Unlike the other two tool windows, this one opens within the call, with no timer.
      setFront(FrontKind::kExport, nullptr, nullptr);
      g_export_opener(framework_, window_);
      setFront(FrontKind::kMain, main_.get(), nullptr);
    }
    return;
  }
  if (tag != 0) return;  // the tool windows come with their controllers
  if (show_source_) return;  // already on its way
  show_source_ = g_timeout_add(200, [](gpointer self) -> gboolean {
    auto *coordinator = static_cast<GlobalController *>(self);
    coordinator->show_source_ = 0;
    coordinator->showMainWindow();
    return G_SOURCE_REMOVE;
  }, this);
  // The update check starts 0.3 s later once the update window exists; until then nothing runs.
}

// Returns an all-zero rectangle when there is no display or monitor. A display may have no primary
// monitor, in which case the first one is used.
ShellRect GlobalController::screenFrame() const {
  GdkDisplay *display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

void GlobalController::showMainWindow() {
  // Set before the window check, so menu commands reach the main controller even when no window
  // could be made.
  setFront(FrontKind::kMain, main_.get(), nullptr);
  if (!framework_ || !window_) return;
  CZBProfileHelper *profile = framework_->GetProfile();
  // A missing profile and a missing key both yield -1, so ComputeMainWindowFrame sees one value
  // for "nothing stored".
  auto stored = [profile](const char *key) { return profile ? profile->GetUserProfileInt("App", key, -1) : -1; };
  MainWindowFrame f = ComputeMainWindowFrame(screenFrame(), stored("WindowOriginX"), stored("WindowOriginY"),
                                             stored("WindowWidth"), stored("WindowHeight"));
  GdkGeometry hints{};
  hints.min_width = int(f.min_width);
  hints.min_height = int(f.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(window_), int(f.frame.width), int(f.frame.height));
  gtk_window_move(GTK_WINDOW(window_), int(f.frame.x), int(f.frame.y));
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  if (!framework_->IsNetworkReachable() && framework_->GetUI()) {
    shellui::AlertSpec spec;
    spec.style = shellui::AlertStyle::kCritical;
    spec.message = framework_->Text("IDS_CheckInternet");
    spec.title = framework_->GetAppTitle().value_or("");
    spec.buttons = {framework_->Text("IDS_OK")};
    framework_->GetUI()->RunAlert(spec);
  }
  CZBProfileHelper *settings = framework_->GetProfile();
  // The key defaults to 1, so the check runs unless the profile holds an explicit 0. The
  // update_source_ test keeps a second call from arming another timer while one is pending.
  if (updates_ && !update_source_ && (!settings || settings->GetUserProfileInt("UpdateSetting", "ShowUpdateDlg", 1) != 0))
    update_source_ = g_timeout_add(300, [](gpointer self) -> gboolean {
      auto *coordinator = static_cast<GlobalController *>(self);
      coordinator->update_source_ = 0;
      coordinator->menuCheckForUpdate();
      return G_SOURCE_REMOVE;
    }, this);
}

ShellRect GlobalController::mainWindowContorllerFrame() const {
  // Before the window is realized there is no real position to report, so the result is an
  // all-zero rectangle.
  if (!window_ || !gtk_widget_get_realized(window_)) return {};
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {double(x), double(y), double(w), double(h)};
}

// Both pointers are borrowed. Whoever owns a tool controller must see that the front changes
// before that controller is deleted, since validation, perform and dispatchSysEvent use the
// pointer directly.
void GlobalController::setFront(FrontKind kind, IMainWindowController *main, IToolWindowController *tool) {
  front_ = kind;
  front_main_ = main;
  front_tool_ = tool;
}

void GlobalController::setFrontTool(FrontKind kind, IToolWindowController *tool) {
  // A tool that reports in after the front has moved on is ignored, so it cannot take over another
  // window's commands.
  if (front_ == kind) front_tool_ = tool;
}

bool GlobalController::myValidateMenuItem(const std::string &action, bool *checked) {
  // Cleared first, so each path that does not set a check mark leaves the item unchecked.
  if (checked) *checked = false;
  if (action == "menuPerferences:") return !bShowPreference_;
  if (AlwaysEnabled(action)) return true;
  // With a modal window over the main window, the kind becomes kOther and the main window's items
  // turn off. Tool windows keep their own kind, so their zoom items still work at a modal depth
  // above zero.
  FrontKind kind = shellui::ModalDepth() > 0 && front_ == FrontKind::kMain ? FrontKind::kOther : front_;
  const ZoomRow *zoom = FindZoom(action);
  switch (kind) {
    case FrontKind::kMain: {
      IMainWindowController *c = front_main_;
      if (!c) return false;
      if (action == "menuSelectPhotos:" || action == "menuCheckforUpdate:") return true;
      if (action == "menuExport:") return c->CanDoExport();
      if (action == "menuAdjustKeyPoints:") {
        if (checked) *checked = c->IsAdjustKeyPointsMode();
        return c->CanDoOperation();
      }
      if (action == "menuBlemishRemov:" || action == "menuAdjustSkinArea:") return c->CanDoOperation();
      if (action == "menuRemove:" || action == "menuRemoveAll:") return c->CanDoRemove();
      if (action == "menuViewBAndA:") {
        if (checked) *checked = c->IsCompareMode();
        return c->CanDoBA();
      }
      if (action == "menuActualSize:") return c->CanDoZoomActual();
      if (action == "menuZoomtoFit:") return c->CanDoZoomFitIn();
      if (action == "menuZoomIn:") return c->CanDoZoomIn();
      if (action == "menuZoomOut:") return c->CanDoZoomOut();
      if (action == "menuSave:") {
        // Validation has a side effect here: it recomputes bSave_ from the current photo, so the
        // answer is not taken from an earlier state.
        menuSaveStatus();
        return !bSave_;
      }
      return false;
    }
    case FrontKind::kDeSpot:
      return zoom && front_tool_ && front_tool_->Query(zoom->despot_query);
    case FrontKind::kSkinSel:
      return zoom && front_tool_ && front_tool_->Query(zoom->skin_query);
    case FrontKind::kExport:
      return zoom && front_tool_ && front_tool_->Query(zoom->export_query);
    default:
      return false;
  }
}

// Does not call myValidateMenuItem; it only checks that a receiver exists. Enabling or disabling
// an item is the caller's step.
void GlobalController::perform(const std::string &action) {
  if (const ZoomRow *zoom = FindZoom(action)) {
    switch (front_) {
      case FrontKind::kMain:
        if (front_main_) front_main_->Command(zoom->main);
        break;
      case FrontKind::kDeSpot:
        if (front_tool_) front_tool_->Command(zoom->despot);
        break;
      case FrontKind::kSkinSel:
        if (front_tool_) front_tool_->Command(zoom->skin);
        break;
      case FrontKind::kExport:
        if (front_tool_) front_tool_->Command(zoom->export_);
        break;
      default:
        break;
    }
    return;
  }
  if (action == "menuSave:") return menuSave();
  if (action == "menuAbout:") return menuAbout();
  if (action == "menuPerferences:") return menuPerferences();
  if (action == "menuShortcut:") return menuShortcut();
  if (action == "menuFeedback:") return menuFeedback();
  if (action == "menuCheckforUpdate:") return menuCheckForUpdate();
  auto it = ForwardTable().find(action);
  if (it == ForwardTable().end()) return;  // the dialogs come with their controllers
  // Forwarded commands are meant for the main window only, so they are dropped while a tool window
  // is in front.
  if (front_ != FrontKind::kMain || !front_main_) return;
  front_main_->Command(it->second);
}

void GlobalController::menuSaveStatus() {
  // bSave_ set means Save is unavailable. It starts out set, so each early return leaves the item
  // disabled; only a current photo with detect status 16 and at least one face clears it.
  bSave_ = true;
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (!set) return;
  CZBAutoPtr<CMediaInfo> photo;
  if (set->GetCurrentMediaInfo(&photo) < 0 || !photo) return;
  if (photo->GetDetectStatus() == 16 && photo->GetFaceCount() > 0) bSave_ = false;
}

void GlobalController::menuSave() {
  bSave_ = true;
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CImageData> result;
  // The chain stops at the first failure, so photo is not touched unless the lookup succeeded.
  // Each way out of this method clears bSave_ again.
  if (!set || set->GetCurrentMediaInfo(&photo) < 0 || !photo || !photo->GetResultImage(&result) || !result) {
    bSave_ = false;
    return;
  }
  shellui::ShellUI *ui = framework_->GetUI();
  if (!save_accessory_) save_accessory_ = std::make_unique<OLSaveViewController>(framework_);
  shellui::SavePanelSpec spec;
  spec.prepare = [this](shellui::SavePanel *panel) { save_accessory_->prepareSavePanel(panel); };
  std::optional<std::string> chosen = ui ? ui->RunSavePanel(spec) : std::nullopt;
  // Called after a cancel as well as a choice, because the accessory is kept and reused for the
  // next save. The chosen type is read from it afterwards.
  save_accessory_->panelClosed();
  if (!chosen) {
    bSave_ = false;
    return;
  }
  save_type_ = save_accessory_->saveType();
  std::string error;
  std::string path;
  if (chosen->empty()) {
    error = "IDS_SAVEFAILED_COMMON";
  } else {
    // The extension is applied before the existence test, so the checks concern the file that will
    // really be written. Writability is only asked about when the file exists. An empty error
    // string means the name is accepted.
    path = WithSaveExtension(*chosen, save_type_);
    bool exists = ::access(path.c_str(), F_OK) == 0;
    error = SaveNameError(path, exists, exists && ::access(path.c_str(), W_OK) == 0);
  }
  if (error.empty()) {
    std::unique_ptr<imageio::Metadata> metadata;
    // Metadata comes from the photo's source file. If it cannot be read the pointer stays null and
    // the image is still saved.
    if (imageio::Result<imageio::Metadata> read = imageio::ReadMetadata(photo->GetPath().value_or(""));
        read.ok())
      metadata = std::make_unique<imageio::Metadata>(std::move(read.value));
    if (!FitImageSize(result.get(), {0, 0}, 100, path.c_str(), nullptr, std::move(metadata)))
      error = "IDS_SAVEFAILED_COMMON";
  }
  if (!error.empty() && ui) {
    shellui::AlertSpec spec;
    spec.message = framework_->Text("IDS_APPTITLE");
    spec.buttons = {framework_->Text("IDS_OK")};
    // error holds a text key, not a message, so it is looked up here.
    spec.informative = framework_->Text(error.c_str());
    ui->RunAlert(spec);
  }
  bSave_ = false;
}

void GlobalController::runDialog(DialogWindowController::Kind kind) {
  if (dialog_) return;  // one dialog at a time
  if (!framework_ || !framework_->GetApplication()) return;  // no markup without the framework
  dialog_ = std::make_unique<DialogWindowController>(kind, this);
  // dialog_ stays set after this returns, until the idle callback resets it. A further runDialog
  // call before then does nothing.
  dialog_->DoModal(window_);
  // The run has returned: the controller goes from an idle callback, away from the events and
  // handlers that closed it.
  dialog_release_ = g_idle_add([](gpointer self) -> gboolean {
    auto *coordinator = static_cast<GlobalController *>(self);
    coordinator->dialog_release_ = 0;
    coordinator->dialog_.reset();
    if (PubQuindle::Resources *merged = PubQuindle::GetApplicationResources())
      std::fprintf(stderr, "dialogs: closed, %u merged dictionaries\n", merged->GetMergedResourceCount());
    return G_SOURCE_REMOVE;
  }, this);
}

void GlobalController::menuAbout() { runDialog(DialogWindowController::Kind::kAbout); }

void GlobalController::menuPerferences() {
  // Keeps the Preferences item disabled for the length of the run, whatever window is in front.
  bShowPreference_ = true;
  runDialog(DialogWindowController::Kind::kSettingOption);
  bShowPreference_ = false;
}

void GlobalController::menuShortcut() { runDialog(DialogWindowController::Kind::kShortcut); }

void GlobalController::menuCheckForUpdate() {
  if (updates_) updates_->menuCheckForUpdate();
}

void GlobalController::menuFeedback() { runDialog(DialogWindowController::Kind::kFeedback); }

// One dialog_ serves all the dialog kinds, so this and the three methods below close whichever one
// is open.
void GlobalController::closeAboutWindow() {
  if (dialog_) dialog_->Close();
}
void GlobalController::closeSettingOptionWindow() { closeAboutWindow(); }
void GlobalController::closeShortcutWindow() { closeAboutWindow(); }
void GlobalController::closeFeedbackWindow() { closeAboutWindow(); }

CUIMainFrame *GlobalController::getUIMainFrame() const {
  // The cast gives null while the plain controller is in place, so callers must check the result.
  auto *main = dynamic_cast<UIMainWindowController *>(main_.get());
  return main ? main->getUIMainFrame() : nullptr;
}

void GlobalController::dispatchSysEvent(const shellui::ShellEvent &event) {
  if (event.type == shellui::EventType::kScrollWheel && mainWindow() && event.window == static_cast<void *>(mainWindow()) &&
      shellui::ModalDepth() == 0)
    if (CUIMainFrame *frame = getUIMainFrame()) frame->OnScrollWheel(MainFrameScrollFromEvent(event));
  if (dialog_ && dialog_->window() && event.window == static_cast<void *>(dialog_->window()))
    dialog_->OnSysEventHandler(event);
  // The null test on event.window matters: without it, an event carrying no window would match a
  // tool whose native window is null.
  if (front_tool_ && event.window && event.window == static_cast<void *>(front_tool_->NativeWindow()))
    front_tool_->OnSysEventHandler(event);
}
