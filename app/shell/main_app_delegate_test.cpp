/*
 * Tests the delegate through a whole launch on an X display, with scripted dialogs and recorded
 * usage in place of the real ones. The fixture prepares a framework, hands it to the delegate and
 * launches; the tests then choose menu items, send keys or drive an import window and compare the
 * usage, addresses and window requests that come out. The windows appear and close from the main
 * loop, so tests that depend on them run the loop until a condition holds or a time limit passes.
 */
#include "main_app_delegate.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <set>

#include "bundle.h"
#include "common_controller.h"
#include "import_window.h"
#include "photoset_env.h"
#include "profile_helper.h"
#include "runloop.h"
#include "shell_test_support.h"

// Last: Xlib's macros clash with the names above.
#include "quindle_harness/XServer.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

// Usage actions of one byte as (code, value).
struct DelegateUsage {
  int code;
  int value;
  bool operator==(const DelegateUsage &) const = default;
};

// Keeps the records whose value is a single byte. Records of other lengths, such as the four-byte
// import counts the main frame sends, are dropped without notice, so a comparison with this list
// says nothing about them.
std::vector<DelegateUsage> OneByteUsage(const std::vector<shell_test::RecordedUsage> &all) {
  std::vector<DelegateUsage> out;
  for (const auto &u : all)
    if (u.value.size() == 1) out.push_back({u.code, u.value[0]});
  return out;
}

// Stands in for the front controller and allows the commands it is asked about, so that no item is
// off for want of a photo. Its compare mode is on, which the check mark test relies on, and it
// keeps the messages it receives in order.
class EverythingMain : public IMainWindowController {
 public:
  bool CanDoExport() override { return true; }
  bool CanDoOperation() override { return true; }
  bool CanDoRemove() override { return true; }
  bool CanDoBA() override { return true; }
  bool CanDoZoomActual() override { return true; }
  bool CanDoZoomFitIn() override { return true; }
  bool CanDoZoomIn() override { return true; }
  bool CanDoZoomOut() override { return true; }
  bool IsCompareMode() override { return true; }
  void Command(const std::string &message) override { commands.push_back(message); }
  std::vector<std::string> commands;
};

class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quindle_harness::SharedXServer();  // DISPLAY, or a private Xvfb
    // A skip leaves delegate_ null; TearDown() tests for that.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    delegate_ = std::make_unique<MainAppDelegate>(&ui_, [] { return true; });
    // Launch does not initialise a framework it is given, so that is done here. The recording
    // services go in before Init(), so usage reported during Init() is caught as well.
    auto framework = std::make_unique<CAppFramework>(&ui_, [] { return true; });
    framework->SetOnlineServices(std::make_unique<shell_test::RecordingServices>(&usage_));
    framework->Init();
    // Plays the part of a path stored by an earlier run, for the launch to clear.
    framework->GetProfile()->SetUserProfileString("ExportSetting", "ExportPath", "/somewhere");
    delegate_->setAppFramework(std::move(framework));
    delegate_->applicationDidFinishLaunching();
  }
  void TearDown() override {
    if (!delegate_) return;
    delegate_->applicationWillTerminate();
    // Lets events and idle work left over from the termination run before the next test starts.
    lumetta::platform::RunMainLoopFor(0.05);
  }
  photoset_test::TempFolder data_;
  shellui::ScriptedShellUI ui_;
  std::vector<shell_test::RecordedUsage> usage_;
  // Declared last so that it is destroyed first, while ui_ and usage_, to which its framework
  // holds pointers, still exist.
  std::unique_ptr<MainAppDelegate> delegate_;
};

TEST_F(DelegateTest, LaunchTitlesMenusHidesFaqAndResetsExportPath) {
  shellui::MenuBar *menu = delegate_->menuBar();
  ASSERT_NE(menu, nullptr);
  // A top menu is addressed by its outlet name, the items below by their actions.
  EXPECT_EQ(menu->Title("menuItemFile"), "File");
  EXPECT_EQ(menu->Title("menuSave:"), "Save As...");
  EXPECT_EQ(menu->Title("menuSelectPhotos:"), "Open Photos...");
  EXPECT_EQ(menu->Title("menuZoomIn:"), "Zoom In");
  EXPECT_FALSE(menu->IsVisible("menuFAQ:"));
  EXPECT_TRUE(menu->IsVisible("menuHomepage:"));
  EXPECT_FALSE(menu->Choose("std:hideOthers"));  // left out of the menu bar
  EXPECT_FALSE(menu->Choose("std:showAll"));
  CZBProfileHelper *profile = delegate_->getAppFramework()->GetProfile();
  // The default comes back, which shows that the "/somewhere" stored in SetUp() is gone.
  EXPECT_EQ(profile->GetUserProfileString("ExportSetting", "ExportPath", "empty"), "empty");
  EXPECT_FALSE(delegate_->is_KeySpaceDown());
  EXPECT_EQ(CommonController::sharedInstance().GetAppFramework(), delegate_->getAppFramework());
  // Asked for as "ui", the folder is found as "UI": the lookup does not depend on case.
  EXPECT_EQ(CommonController::GetFolderPathByFolderName("ui"), std::string(LUMETTA_APP_DIR) + "/Contents/Resources/UI");
  EXPECT_EQ(CommonController::GetFolderPathByFolderName("NoSuchFolder"), "");
  EXPECT_EQ(CommonController::GetResourcePath(), std::string(LUMETTA_APP_DIR) + "/Contents/Resources");
}

// File > Hide asks the window manager to iconify the program's shown windows: the requests are
// read off the root window by a connection of the test's own.
TEST_F(DelegateTest, HideIconifiesTheProgramsWindows) {
  GlobalController *coordinator = GlobalController::existingInstance();
  // The main window appears some time after launch. hideWindows() passes over windows not shown,
  // and the window's X id is needed at the end.
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
      [coordinator] { return coordinator->mainWindow() && gtk_widget_get_mapped(coordinator->mainWindow()); }, 20));
  GtkWidget *other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  // Realized but not shown: it has an X window, so a request sent for it by mistake could be seen
  // and would spoil the final comparison.
  GtkWidget *hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(hidden);
  lumetta::platform::RunMainLoopUntil([other] { return gtk_widget_get_mapped(other) != 0; }, 10);
  Display *watch = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
  ASSERT_NE(watch, nullptr);
  // Iconify requests are client messages sent to the root window, and this mask is what lets a
  // plain listener receive them.
  XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
  // Waits until the server has taken the selection; a request sent earlier would be missed.
  XSync(watch, 0);
  shellui::MenuBar *menu = delegate_->menuBar();
  ASSERT_TRUE(menu->IsVisible("std:hide"));
  EXPECT_EQ(menu->Title("std:hide"), "Hide Lumetta+");
  ASSERT_TRUE(menu->Choose("std:hide"));
  // Sends out requests GDK may still hold in its buffer, as the test reads them over another
  // connection.
  gdk_display_flush(gdk_display_get_default());
  const Atom change_state = XInternAtom(watch, "WM_CHANGE_STATE", False);
  // A set, so repeated requests for one window count once.
  std::set<unsigned long> iconic;
  lumetta::platform::RunMainLoopUntil([&] {
    // Takes everything pending before the count is tested, so a third window's request already
    // received is not left unread.
    while (XPending(watch)) {
      XEvent e;
      XNextEvent(watch, &e);
      if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState)
        iconic.insert(e.xclient.window);
    }
    return iconic.size() >= 2;
  }, 5);
  XCloseDisplay(watch);
  EXPECT_EQ(iconic, (std::set<unsigned long>{gdk_x11_window_get_xid(gtk_widget_get_window(coordinator->mainWindow())),
                                             gdk_x11_window_get_xid(gtk_widget_get_window(other))}));
  gtk_widget_destroy(other);
  gtk_widget_destroy(hidden);
}

TEST_F(DelegateTest, UsageFromMenuAndKey) {
  // The main window shows 0.2 s after launch and makes its own controller the front one: wait
  // for it, or a loaded machine lets it replace the stand-in halfway through the table.
  GlobalController *coordinator = GlobalController::existingInstance();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
      [coordinator] { return coordinator->mainWindow() && gtk_widget_get_visible(coordinator->mainWindow()); }, 20));
  EverythingMain main;
  coordinator->setFront(FrontKind::kMain, &main, nullptr);
  shellui::MenuBar *menu = delegate_->menuBar();
  // The values expected from the menu and from the key are kept apart because they can differ:
  // Export sends 2905 with 1 from the menu and with 2 from the key. An empty list means no
  // one-byte report, and key 0 means there is no key to try.
  struct Case {
    const char *action;
    uint32_t key, mods;
    std::vector<DelegateUsage> menu, by_key;
  } cases[] = {
      {"menuSelectPhotos:", GDK_KEY_o, GDK_CONTROL_MASK, {{2301, 3}}, {{2301, 2}}},
      {"menuExport:", GDK_KEY_e, GDK_CONTROL_MASK, {{2905, 1}}, {{2905, 2}}},
      {"menuAdjustKeyPoints:", GDK_KEY_k, GDK_CONTROL_MASK, {{3101, 1}}, {{3101, 2}}},
      {"menuBlemishRemov:", GDK_KEY_b, GDK_CONTROL_MASK, {{3001, 2}}, {{3001, 4}}},
      {"menuAdjustSkinArea:", GDK_KEY_a, GDK_CONTROL_MASK | GDK_SHIFT_MASK, {{3001, 3}}, {{3001, 5}}},
      {"menuRemove:", GDK_KEY_Delete, 0, {{2901, 1}}, {{2901, 2}}},
      {"menuRemoveAll:", GDK_KEY_Delete, GDK_CONTROL_MASK | GDK_SHIFT_MASK, {{2904, 1}}, {{2904, 2}}},
      {"menuShortcut:", GDK_KEY_slash, GDK_CONTROL_MASK, {{3501, 1}}, {{3501, 1}}},
      {"menuOnlineHelp:", GDK_KEY_F1, 0, {{3503, 1}}, {{3503, 1}}},
      {"menuViewBAndA:", GDK_KEY_d, GDK_CONTROL_MASK, {}, {}},
      {"menuZoomIn:", GDK_KEY_equal, GDK_CONTROL_MASK, {}, {}},
      {"menuCheckforUpdate:", 0, 0, {{3506, 1}}, {}},
      {"menuHomepage:", 0, 0, {{3504, 1}}, {}},
      {"menuAbout:", 0, 0, {}, {}},
      {"menuPerferences:", GDK_KEY_comma, GDK_CONTROL_MASK, {}, {}},
      {"menuFeedback:", 0, 0, {}, {}},
  };
  // The dialogs run modally: a dialog shown is closed on the next turn of the loop.
  guint closer = g_timeout_add(20, [](gpointer) -> gboolean {
    // Choosing About runs a modal dialog, and Choose() would not return without this timer to
    // close it.
    if (GlobalController *coordinator = GlobalController::existingInstance()) coordinator->closeAboutWindow();
    return G_SOURCE_CONTINUE;
  }, nullptr);
  for (const Case &c : cases) {
    // Cleared before the menu half and again before the key half, so each comparison sees one
    // action's usage.
    usage_.clear();
    EXPECT_TRUE(menu->Choose(c.action)) << c.action;
    EXPECT_EQ(OneByteUsage(usage_), c.menu) << c.action << " from the menu";
    if (!c.key) continue;
    usage_.clear();
    EXPECT_TRUE(menu->HandleKey(c.key, c.mods)) << c.action;
    EXPECT_EQ(OneByteUsage(usage_), c.by_key) << c.action << " from the key";
  }
  g_source_remove(closer);
  EXPECT_EQ(main.commands.front(), "OnSelectPhotos");
  // Online help is opened twice, by the menu and by F1; the home page has no key in the table and
  // is opened once.
  EXPECT_EQ(ui_.urls, (std::vector<std::string>{"https://lumetta.ovantis.example/help",
                                                 "https://lumetta.ovantis.example/help",
                                                 "https://lumetta.ovantis.example/"}));
  // The check mark follows the front controller.
  menu->ValidateSubmenu("menuItemView");
  EXPECT_TRUE(menu->IsChecked("menuViewBAndA:"));
  EXPECT_FALSE(menu->IsChecked("menuZoomIn:"));
}

TEST_F(DelegateTest, DisabledItemsDoNotFireFromTheirKeys) {
  // Without photos the main window can only open photos. Its main frame reported 2201 at Init.
  shellui::MenuBar *menu = delegate_->menuBar();
  // Shows the window at once, without waiting for the delay after launch.
  GlobalController::existingInstance()->showMainWindow();
  EXPECT_EQ(OneByteUsage(usage_), (std::vector<DelegateUsage>{{2201, 0}}));
  usage_.clear();
  EXPECT_FALSE(menu->HandleKey(GDK_KEY_e, GDK_CONTROL_MASK));
  EXPECT_FALSE(menu->IsEnabled("menuExport:"));
  EXPECT_FALSE(menu->HandleKey(GDK_KEY_x, GDK_CONTROL_MASK));  // no such key equivalent
  EXPECT_TRUE(usage_.empty());
  // No answer from the file panel means the user cancelled; the usage is reported all the same.
  ui_.open_answers.push_back(std::nullopt);
  EXPECT_TRUE(menu->HandleKey(GDK_KEY_O, GDK_CONTROL_MASK));  // Caps Lock gives upper case
  EXPECT_EQ(OneByteUsage(usage_), (std::vector<DelegateUsage>{{2301, 2}}));
  EXPECT_EQ(ui_.open_panels.size(), 1u);
}

// A close asked for before the import window's modal run began waits for the run, a bounded
// number of 10 ms turns, then closes the window by itself; the run's start (the usual case) ends
// the wait early.
TEST_F(DelegateTest, ACloseBeforeTheModalRunWaitsABoundedNumberOfTurns) {
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  ASSERT_NE(framework, nullptr);
  {
    ImportWindowController window(framework, nullptr);
    window.SetShowDelayForTesting(600000);  // the modal run does not begin during this test
    window.ShowImportWindow();
    ASSERT_TRUE(window.IsWindowShown());
    EXPECT_TRUE(framework->IsAlertViewShown());
    // The modal run has not begun, so the close can only be noted and retried.
    window.doClose();
    EXPECT_TRUE(window.IsCloseWaiting());
    lumetta::platform::RunMainLoopFor(0.1);
    EXPECT_TRUE(window.IsWindowShown());  // still waiting for the run
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !window.IsCloseWaiting(); }, 30));
    EXPECT_FALSE(window.IsWindowShown());
    // The run never started, so the wait used up its whole allowance.
    EXPECT_EQ(window.LastCloseRetries(), ImportWindowController::kMaxCloseRetries);
    EXPECT_FALSE(framework->IsAlertViewShown());
  }
  // Made after the first window has left its scope, so the two never share the framework's alert
  // state.
  ImportWindowController quick(framework, nullptr);
  quick.ShowImportWindow();
  quick.doClose();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !quick.IsCloseWaiting(); }, 30));
  EXPECT_FALSE(quick.IsWindowShown());
  // At least one turn was waited, but fewer than the limit: it was the start of the run that ended
  // the wait.
  EXPECT_GT(quick.LastCloseRetries(), 0);
  EXPECT_LT(quick.LastCloseRetries(), ImportWindowController::kMaxCloseRetries);
}

}  // namespace
