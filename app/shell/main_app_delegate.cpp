/*
 * Builds the menu bar's description and takes the program from launch to termination. Launch hands
 * one framework object to the shared controllers, builds the menu bar, asks for the main window
 * and then installs the event watch, which passes key presses to the menu and events to the
 * coordinator. Menu choices and key equivalents meet in perform(), which reports usage, handles
 * quit, hide and the web pages itself and leaves the rest to the coordinator. Termination reads
 * the window's frame first, then undoes the launch, with the framework's Uninit near the end
 * because it needs that frame.
 */
#include "main_app_delegate.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bundle.h"
#include "platform_utils.h"

#include "common_controller.h"
#include "document_manager.h"
#include "profile_helper.h"

std::vector<shellui::MenuItemSpec> MainMenuDescription() {
  using shellui::MenuItemSpec;
  // Looks the row up by its outlet name; a name the table lacks gives an empty spec, not an error.
  // With key 0 the modifiers are dropped too, so item("menuItemCopy") ends with modifiers 0
  // although the default is Ctrl.
  auto item = [](const char *outlet, uint32_t key = 0, uint32_t mods = GDK_CONTROL_MASK, bool separator = false) {
    for (const MenuRow &row : MenuTable())
      if (std::string(row.outlet) == outlet) {
        MenuItemSpec spec;
        spec.id = row.action;
        spec.title = row.title_id;
        spec.key = key;
        spec.modifiers = key ? mods : 0;
        spec.separator_before = separator;
        return spec;
      }
    return MenuItemSpec{};
  };
  auto checkable = [](MenuItemSpec spec) {
    spec.checkable = true;
    return spec;
  };
  // A top menu's id is its outlet name, because titleMenus() addresses a row with an empty action
  // by its outlet.
  auto top = [](const char *id, const char *title, std::vector<MenuItemSpec> items) {
    MenuItemSpec spec;
    spec.id = id;
    spec.title = title;
    spec.submenu = std::move(items);
    return spec;
  };
  const uint32_t ctrl = GDK_CONTROL_MASK;
  // Ctrl is the default modifier, so a bare key such as Delete or F1 has to pass 0 explicitly.
  return {
      top("menuItemFile", "File",
          {item("menuItemSelectPhotos", GDK_KEY_o), item("menuItemExport", GDK_KEY_e), item("menuItemSave", GDK_KEY_s),
           item("menuItemPreferences", GDK_KEY_comma, ctrl, true), item("menuItemHide", GDK_KEY_h, ctrl, true),
           item("menuItemQuit", GDK_KEY_q, ctrl, true)}),
      top("menuItemEdit", "Edit",
          {checkable(item("menuItemAdjustKeyPoints", GDK_KEY_k)), item("menuItemBlemishRemoval", GDK_KEY_b),
           item("menuItemAdjustSkinArea", GDK_KEY_a, ctrl | GDK_SHIFT_MASK), item("menuItemCut", 0, 0, true),
           item("menuItemCopy"), item("menuItemPaste"), item("menuItemRemove", GDK_KEY_Delete, 0, true),
           item("menuItemRemoveAll", GDK_KEY_Delete, ctrl | GDK_SHIFT_MASK)}),
      top("menuItemView", "View",
          {checkable(item("menuItemViewBA", GDK_KEY_d)), item("menuItemActualSize", GDK_KEY_0, ctrl, true),
           item("menuItemZoomToFit", GDK_KEY_9), item("menuItemZoomIn", GDK_KEY_equal),
           item("menuItemZoomOut", GDK_KEY_minus)}),
      top("menuItemHelp", "Help",
          {item("menuItemShortcut", GDK_KEY_slash), item("menuItemFeedback"), item("menuItemFAQ"),
           item("menuItemOnlineHelp", GDK_KEY_F1, 0), item("menuItemHomePage"),
           item("menuItemUpdate", 0, 0, true), item("menuItemAbout", 0, 0, true)}),
  };
}

namespace {
// The filter for keys pressed in a tool window. The strings are compared exactly with the table's
// actions, the colon and the lower-case "t" of "menuZoomtoFit:" included.
bool IsZoomAction(const std::string &id) {
  return id == "menuActualSize:" || id == "menuZoomtoFit:" || id == "menuZoomIn:" || id == "menuZoomOut:";
}
}  // namespace

MainAppDelegate::MainAppDelegate(shellui::ShellUI *ui, std::function<bool()> reachable)
    : ui_(ui), reachable_(std::move(reachable)) {}

MainAppDelegate::~MainAppDelegate() = default;

void MainAppDelegate::applicationDidFinishLaunching() {
  // A framework given through setAppFramework() is kept and is not initialised here, so its giver
  // must have called Init() already.
  if (!m_pAppFramework) {
    m_pAppFramework = std::make_unique<CAppFramework>(ui_, reachable_);
    m_pAppFramework->Init();  // the launch goes on whatever Init answers
  }
  // A plain pointer: applicationWillTerminate() sets it back to null while the delegate still owns
  // the framework.
  CommonController::sharedInstance().SetAppFramework(m_pAppFramework.get());
  is_KeySpaceDown_ = false;
  globalController = GlobalController::sharedInstance(m_pAppFramework.get());
  // Without a display there is no menu bar, which is why later uses of menu_ test it first.
  if (gdk_display_get_default()) {
    menu_ = std::make_unique<shellui::MenuBar>(
        MainMenuDescription(), [this](const std::string &id, bool *checked) { return validateMenuItem(id, checked); },
        [this](const std::string &id, bool from_key) { perform(id, from_key); });
    globalController->setMenuBar(menu_->widget());
  }
  globalController->requestWindowChangeByTag(0);
  // The event watch: key equivalents go to the menu bar first (validated there); the front
  // window's controller sees every event, and normal dispatch goes on. In a tool window in
  // front only the four zoom items take their keys.
  shellui::SetEventWatch([this](const shellui::ShellEvent &event) {
    // Main window keys reach the menu only while no modal loop runs. HandleKey's answer is not
    // used, so a key that fired a command still goes on to dispatchSysEvent().
    if (event.type == shellui::EventType::kKeyDown && menu_ && event.window && globalController) {
      IToolWindowController *tool = globalController->frontTool();
      if (event.window == static_cast<void *>(globalController->mainWindow()) && shellui::ModalDepth() == 0)
        menu_->HandleKey(event.key_code, event.modifiers);
      else if (tool && event.window == static_cast<void *>(tool->NativeWindow()))
        menu_->HandleKey(event.key_code, event.modifiers, IsZoomAction);
    }
    if (globalController) globalController->dispatchSysEvent(event);
  });
  LumettaDocumentManager::createApplicationSupportDocumentsWithFileName("LumettaDB", 0);
  LumettaDocumentManager::createApplicationSupportDocumentsWithFileName("Profile", 0);
  tellUnwritableStorage();
  if (CZBProfileHelper *profile = m_pAppFramework->GetProfile())
    profile->SetUserProfileString("ExportSetting", "ExportPath", "");
  // The item is only hidden: it stays in the description, and perform() still knows its page.
  if (menu_) menu_->SetVisible("menuFAQ:", false);
  titleMenus();
}

// The settings, the photo database and the changed faces live in the support folder: when it
// cannot take a file (a read-only home, a full disk) this run's work would be lost unseen.
std::optional<std::string> SupportFolderWriteError(const std::string &folder) {
  // An empty folder means it could not be made; errno then still holds the reason, or ENOENT
  // stands in when nothing set it.
  if (folder.empty()) return std::string(std::strerror(errno ? errno : ENOENT));
  std::string probe = folder + "/.write-check-XXXXXX";
  // mkstemp() fills in the X's and creates a new file, so the probe cannot overwrite one that
  // exists.
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::string(std::strerror(errno));
  // Real data is written because creating an empty file can succeed on a disk with no room left.
  std::vector<char> block(64 * 1024, 0);
  int error = 0;
  // A short write need not set errno, so ENOSPC is reported when it is 0.
  if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) error = errno ? errno : ENOSPC;
  // Some file systems report a lack of room only when the data is forced out to the disk.
  if (!error && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  // The saved code is used, since close() and unlink() may have changed errno.
  if (error) return std::string(std::strerror(error));
  return std::nullopt;
}

void MainAppDelegate::tellUnwritableStorage() {
  // Cleared so that an error left by earlier work is not given as the reason when the folder
  // cannot be made.
  errno = 0;
  const std::string folder = bundle::SupportDir();
  const std::string made = GetAppSupportFolder();
  std::optional<std::string> error = SupportFolderWriteError(made.empty() ? std::string() : folder);
  if (!error || !ui_ || !m_pAppFramework) return;
  storage_error_ = *error;
  std::fprintf(stderr, "lumetta: cannot write to %s: %s\n", folder.c_str(), error->c_str());
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kWarning;
  // The folder as the user knows it: the home folder as "~".
  std::string shown = folder;
  const char *home = std::getenv("HOME");
  // With HOME=/home/u, "/home/u/data" is shown as "~/data"; the added slash keeps "/home/u2/data"
  // whole.
  if (home && *home && shown.rfind(std::string(home) + "/", 0) == 0) shown = "~" + shown.substr(std::strlen(home));
  std::string message = m_pAppFramework->Text("IDS_STORAGE_UNWRITABLE");
  // The folder fills the first "%s" and the error the next; a text with a single "%s" shows the
  // folder alone.
  for (const std::string &value : {shown, *error})
    if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, value);
  spec.message = message;
  spec.title = m_pAppFramework->GetAppTitle().value_or("");
  spec.buttons = {m_pAppFramework->Text("IDS_OK")};
  ui_->RunAlert(spec);
}

void MainAppDelegate::titleMenus() {
  CQuiStringResHelp *strings = m_pAppFramework ? m_pAppFramework->GetStringRes() : nullptr;
  if (!menu_ || !strings) return;
  for (const MenuRow &row : MenuTable()) {
    std::optional<std::string> text = strings->GetString(row.title_id);
    // A title id without a string keeps what the description gave: the id itself for an item, the
    // English word for a top menu.
    if (!text) continue;
    menu_->SetTitle(*row.action ? row.action : row.outlet, *text);
  }
}

void MainAppDelegate::applicationWillTerminate() {
  GlobalController *coordinator = GlobalController::existingInstance();
  // Read before releaseInstance(), as the frame comes from the coordinator; without one, zeros go
  // to Uninit.
  ShellRect frame = coordinator ? coordinator->mainWindowContorllerFrame() : ShellRect{};
  // The watch goes first because it uses both menu_ and globalController.
  shellui::SetEventWatch(nullptr);
  menu_.reset();
  GlobalController::releaseInstance();
  globalController = nullptr;
  if (m_pAppFramework)
    m_pAppFramework->Uninit(float(frame.x), float(frame.y), float(frame.width), float(frame.height));
  CommonController::sharedInstance().SetAppFramework(nullptr);
}

// Hide: every shown window of the program goes to the window manager's icons.
void MainAppDelegate::hideWindows() {
  GList *windows = gtk_window_list_toplevels();
  for (GList *w = windows; w; w = w->next) {
    // GTK's list holds popup windows as well, hence the type test. The list holds no references to
    // the windows, so only the list itself is freed.
    GtkWindow *window = GTK_WINDOW(w->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)))
      gtk_window_iconify(window);
  }
  g_list_free(windows);
}

// While a modal loop runs, the "std:" actions are refused except quit and hide. Other actions are
// answered by the coordinator, and are off without one.
bool MainAppDelegate::validateMenuItem(const std::string &action, bool *checked) {
  if (action.rfind("std:", 0) == 0)
    return action == "std:quit" || action == "std:hide" || shellui::ModalDepth() == 0;
  return globalController && globalController->myValidateMenuItem(action, checked);
}

std::string MainAppDelegate::webPage(const char *key) const {
  CZBProfileHelper *profile = m_pAppFramework ? m_pAppFramework->GetProfile() : nullptr;
  return profile ? profile->GetAppProfileString("Help", key, "") : std::string();
}

void MainAppDelegate::perform(const std::string &action, bool from_key) {
  // Reported before the action is carried out, so a quit that MayQuit() refuses is counted too.
  if (std::optional<Usage> usage = UsageFor(action, from_key); usage && m_pAppFramework)
    m_pAppFramework->TrackAction(uint32_t(usage->code), 1u, &usage->value);
  if (action == "std:quit") {
    if (m_pAppFramework && !m_pAppFramework->MayQuit()) return;
    // Set only once the quit is granted: the signal timer in main() reads it to decide whether to
    // end a modal loop.
    quitting_ = true;
    gtk_main_quit();
    return;
  }
  if (action == "std:hide") {
    hideWindows();
    return;
  }
  if (action.rfind("std:", 0) == 0) return;  // cut, copy and paste go to the focused entry by GTK
  static const std::map<std::string, const char *> kPages = {
      {"menuFAQ:", "FAQ"}, {"menuOnlineHelp:", "OnlineHelp"}, {"menuHomepage:", "HomePage"}};
  if (auto page = kPages.find(action); page != kPages.end()) {
    // An address missing from the settings opens nothing, yet the action still ends here and does
    // not reach the coordinator.
    std::string url = webPage(page->second);
    if (!url.empty() && ui_) ui_->OpenURL(url);
    return;
  }
  if (globalController) globalController->perform(action);
}
