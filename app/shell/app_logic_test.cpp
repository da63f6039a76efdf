/*
 * Exercises the component and plugin base classes and the shell's dialogs without a running main
 * window. Small XML layouts go through a temporary file into the toolkit's loader, while the
 * dialog tests that need a tree load layouts from the source folder. Results are read from
 * outside: a click counter, the size of the event list, reference and child counts, and the calls
 * a fake closer receives. A component is made to let go, by clearing its root or by its uninit
 * call, before the tree it worked on is destroyed.
 */
#include "app_logic.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bundle.h"
#include "common_controller.h"
#include "profile_helper.h"
#include "quindle/Application.h"
#include "quindle/Button.h"
#include "quindle/EventArgs.h"
#include "quindle/QuindleView.h"
#include "quindle/TextBlock.h"
#include "photo_warning_dlg.h"
#include "shell_dialogs.h"
#include "shell_ui.h"

namespace {

using PubQuindle::Element;

// The loader takes a path, so the text makes a detour through a file that is removed once the tree
// is built. The process id in the name keeps test processes that run side by side apart; calls
// within one process reuse the name one after the other. The caller ends the returned root with
// Destroy.
Element *LogicLoad(const std::string &text) {
  PubQuindle::Application *app = PubQuindle::CreateApplication();
  // The stream below sits in its own block so that it is closed, and the text written out, before
  // the loader opens the path.
  std::string path = (std::filesystem::temp_directory_path() / ("lumetta-logic-" + std::to_string(::getpid()) + ".xml")).string();
  { std::ofstream(path) << text; }
  Element *root = nullptr;
  app->LoadUIByAbsolutePath(path.c_str(), &root, nullptr);
  std::filesystem::remove(path);
  return root;
}

// Reads the count without a getter: Release returns what remains after giving back the reference
// AddRef just took, which is the count before the call.
int32_t LogicRefs(PubQuindle::Object *o) {
  o->AddRef();
  return int32_t(o->Release());
}

// A component that follows the pattern: a click handler on "Btn_A", Show stores once.
class LogicComponent : public CUIComponentBase {
 public:
  using CUIComponentBase::CUIComponentBase;
  // The event id has to match the one LogicClick puts into its arguments, or the click would not
  // reach OnA.
  void AttachEventHandlers() override { AddHandler("Btn_A", 0x30000, PubQuindle::QuiHandler(&LogicComponent::OnA)); }
  // A missing root is no error here: Init still returns 0 and the event list stays empty.
  HRESULT Init() override {
    AttachEventHandlersIfLoaded();
    return 0;
  }
  void Show(bool show, int32_t param) override { ChangeVisibility(show, param); }
  void OnA(PubQuindle::Object *, PubQuindle::EventArgs *) { ++clicks; }
  int clicks = 0;
};

// Enters the host at the first show and stays there; a later hide or show only switches the root's
// visibility.
class LogicPlugin : public CUIPluginBase {
 public:
  using CUIPluginBase::CUIPluginBase;
  void Show(bool show, int32_t param) override {
    // A false result ends the call before the host or the root is touched.
    if (!ChangeVisibility(show, param)) return;
    if (show && !IsAttached()) AttachToHost();
    if (GetRootElement()) GetRootElement()->SetVisible(show);
  }
};

// Invokes the event on the element directly, without mouse input or hit testing. FindElement hands
// out a counted reference, given back at the end. A missing name fails the assertion, which leaves
// only this helper; the calling test runs on.
void LogicClick(Element *root, const char *name) {
  Element *e = nullptr;
  ASSERT_TRUE(root->FindElement(name, &e));
  PubQuindle::EventArgs args(0x30000, e);
  e->Invoke(&args);
  e->Release();
}

const char kLogicLayout[] = "<Grid id=\"Pan_Root\"><Button id=\"Btn_A\"/><Panel id=\"Pan_Host\"/></Grid>";

// The second click goes to a tree that is still alive, so a count that stays at 1 shows that the
// handler left the element and not just that the list was emptied.
TEST(AppLogicTest, DetachEmptiesTheHandlersAndCanRunTwice) {
  Element *root = LogicLoad(kLogicLayout);
  ASSERT_NE(root, nullptr);
  CZBAutoPtr<LogicComponent> c = new LogicComponent(nullptr, root);
  c->Init();
  ASSERT_EQ(c->GetEventList().size(), 1u);
  LogicClick(root, "Btn_A");
  EXPECT_EQ(c->clicks, 1);
  c->DetachEventHandlers();
  EXPECT_TRUE(c->GetEventList().empty());
  LogicClick(root, "Btn_A");
  EXPECT_EQ(c->clicks, 1);
  c->DetachEventHandlers();
  EXPECT_TRUE(c->GetEventList().empty());
  c->SetRootElement(nullptr);
  root->Destroy();
}

// Two ways of having nothing to attach to: a root without "Btn_A", and no root at all.
TEST(AppLogicTest, MissingElementsLeaveNoRecord) {
  Element *root = LogicLoad("<Grid id=\"Pan_Root\"/>");
  CZBAutoPtr<LogicComponent> c = new LogicComponent(nullptr, root);
  c->Init();
  EXPECT_TRUE(c->GetEventList().empty());
  CZBAutoPtr<LogicComponent> rootless = new LogicComponent(nullptr, nullptr);
  rootless->Init();
  EXPECT_TRUE(rootless->GetEventList().empty());
  c->SetRootElement(nullptr);
  root->Destroy();
}

// Counts are compared with the one measured right after loading, so the test does not depend on
// how many references the loader leaves. Taking the same root again without giving the old
// reference back would show as alone + 2.
TEST(AppLogicTest, TheSameRootTwiceKeepsOneReference) {
  Element *root = LogicLoad(kLogicLayout);
  const int32_t alone = LogicRefs(root);
  CZBAutoPtr<LogicComponent> c = new LogicComponent(nullptr, nullptr);
  c->SetRootElement(root);
  EXPECT_EQ(LogicRefs(root), alone + 1);
  c->SetRootElement(root);
  EXPECT_EQ(LogicRefs(root), alone + 1);
  c->SetRootElement(nullptr);
  EXPECT_EQ(LogicRefs(root), alone);
  root->Destroy();
}

// The 7 is dropped because the component is already visible. The hide is a real change, so its 9
// replaces the 5.
TEST(AppLogicTest, ShowParameterStaysAtTheFirstChange) {
  CZBAutoPtr<LogicComponent> c = new LogicComponent(nullptr, nullptr);
  EXPECT_FALSE(c->IsVisible());
  c->Show(true, 5);
  c->Show(true, 7);
  EXPECT_TRUE(c->IsVisible());
  EXPECT_EQ(c->GetShowParam(), 5);
  c->Show(false, 9);
  EXPECT_EQ(c->GetShowParam(), 9);
}

// The second show finds the plugin still attached, so the host keeps one child. Attaching while
// attached and detaching while detached both answer false and leave the child count alone.
TEST(AppLogicTest, PluginShownHiddenShownIsInsertedOnce) {
  Element *host = LogicLoad(kLogicLayout);
  Element *own = LogicLoad("<Panel id=\"Pan_Own\"/>");
  Element *pan_host = nullptr;
  ASSERT_TRUE(host->FindElement("Pan_Host", &pan_host));
  CZBAutoPtr<LogicPlugin> p = new LogicPlugin(nullptr, pan_host);
  p->SetRootElement(own);
  p->Show(true, 1);
  p->Show(false, 1);
  p->Show(true, 1);
  EXPECT_EQ(pan_host->GetChildCount(), 1u);
  EXPECT_FALSE(p->AttachToHost());
  EXPECT_EQ(pan_host->GetChildCount(), 1u);
  EXPECT_TRUE(p->DetachFromHost());
  EXPECT_EQ(pan_host->GetChildCount(), 0u);
  EXPECT_FALSE(p->DetachFromHost());
  p->SetRootElement(nullptr);
  // The detach took this tree out of the host, so it is destroyed by itself.
  own->Destroy();
  pan_host->Release();
  // The plugin was built on pan_host, so it goes before the tree that contains that element.
  p = nullptr;
  host->Destroy();
}

TEST(AppLogicTest, QueryInterfaceAnswersNothingAndWritesNothing) {
  CZBAutoPtr<LogicComponent> c = new LogicComponent(nullptr, nullptr);
  // Starting out as its own address gives a known value that is not null, so a write of null or of
  // an interface pointer would both be noticed.
  void *out = &out;
  PubQuindle::CFUUIDBytes id{};
  EXPECT_EQ(c->QueryInterface(id, &out), static_cast<HRESULT>(0x80000008u));
  EXPECT_EQ(out, &out);
}

// The dialogs' key handling and the options' values.
struct LogicCloser : IDialogCloser {
  void closeAboutWindow() override { ++about; }
  void closeSettingOptionWindow() override { ++option; }
  void closeShortcutWindow() override { ++shortcut; }
  int about = 0, option = 0, shortcut = 0;
};

shellui::ShellEvent LogicKey(uint32_t keyval) {
  shellui::ShellEvent e;
  e.type = shellui::EventType::kKeyDown;
  e.key_code = keyval;
  return e;
}
shellui::ShellEvent LogicEvent(shellui::EventType type) {
  shellui::ShellEvent e;
  e.type = type;
  return e;
}

// Loading the real layout also checks that it contains the element InitDialog looks up for the
// version text.
TEST(ShellDialogsTest, AboutShowsTheBuildVersionAndClosesOnItsKeysAndALeftPress) {
  std::string layout = std::string(LUMETTA_SOURCE_DIR) + "/resources/UI/App_About.xml";
  PubQuindle::Application *app = PubQuindle::CreateApplication();
  Element *root = nullptr;
  ASSERT_TRUE(app->LoadUIByAbsolutePath(layout.c_str(), &root, nullptr));
  LogicCloser closer;
  CZBAutoPtr<CAboutDlg> dlg = new CAboutDlg(nullptr, root, &closer, CommonController::GetVersion());
  dlg->InitDialog();
  ASSERT_NE(dlg->GetVersionElement(), nullptr);
  char text[64] = {};
  dlg->GetVersionElement()->GetText(text, sizeof text);
  EXPECT_STREQ(text, LUMETTA_TEST_VERSION);
  struct Case {
    shellui::ShellEvent event;
    int closes;
  } cases[] = {{LogicKey(0xff0d), 1}, {LogicKey(' '), 1}, {LogicKey(0xff1b), 1},
               {LogicEvent(shellui::EventType::kLeftMouseDown), 1}, {LogicKey('a'), 0}, {LogicKey(0xff09), 0},
               {LogicEvent(shellui::EventType::kRightMouseDown), 0}, {LogicEvent(shellui::EventType::kMouseMoved), 0}};
  for (const Case &c : cases) {
    // Zeroed for each case so that it sees its own calls only. The fake closer just counts, which
    // is why one dialog can take the whole table of events.
    closer.about = 0;
    dlg->OnSysEvent(c.event);
    EXPECT_EQ(closer.about, c.closes) << int(c.event.type) << " " << c.event.key_code;
  }
  // The release of a key whose press closes the dialog: one keystroke must ask for one close, not
  // two.
  shellui::ShellEvent key_up = LogicKey(0xff1b);
  key_up.type = shellui::EventType::kKeyUp;
  closer.about = 0;
  dlg->OnSysEvent(key_up);
  EXPECT_EQ(closer.about, 0);
  dlg->UninitDialog();
  EXPECT_EQ(dlg->GetVersionElement(), nullptr);
  root->Destroy();
}

// Return and Space close the about dialog but must leave this one open.
TEST(ShellDialogsTest, ShortcutsCloseOnEscapeOnly) {
  LogicCloser closer;
  CZBAutoPtr<CShortCutDlg> dlg = new CShortCutDlg(nullptr, nullptr, &closer);
  dlg->Init();
  for (uint32_t key : {0xff0du, uint32_t(' '), uint32_t('a')}) dlg->OnSysEvent(LogicKey(key));
  EXPECT_EQ(closer.shortcut, 0);
  dlg->OnSysEvent(LogicKey(0xff1b));
  EXPECT_EQ(closer.shortcut, 1);
}

// Return, Space and Escape close the photo warning, other keys and key releases do not; its
// layout's OK button is wired.
TEST(ShellDialogsTest, PhotoWarningKeysAndItsOKButton) {
  const struct {
    uint32_t keyval;
    bool closes;
  } keys[] = {{0xff0d, true}, {' ', true}, {0xff1b, true}, {'a', false}, {0xff09, false}, {0xff8d, false},
              {0xffbf, false}, {0, false}};
  // The rule works on key codes, not on the key values the events carry. It is checked alone here,
  // and in the loop together with DialogKeyCode, which translates between the two.
  for (uint32_t code : {36u, 49u, 53u}) EXPECT_TRUE(IsPhotoWarningCloseKey(code)) << code;
  for (uint32_t code : {48u, 0u, 123u, 76u}) EXPECT_FALSE(IsPhotoWarningCloseKey(code)) << code;
  for (const auto &k : keys) {
    EXPECT_EQ(IsPhotoWarningCloseKey(DialogKeyCode(LogicKey(k.keyval))), k.closes) << std::hex << k.keyval;
    shellui::ShellEvent up = LogicKey(k.keyval);
    up.type = shellui::EventType::kKeyUp;
    PhotoWarningWindowController controller(QuiViewEnv{});
    controller.OnSysEventHandler(up);  // nothing running: ignored
    EXPECT_FALSE(controller.IsRunning());
  }
  std::string layout = std::string(LUMETTA_SOURCE_DIR) + "/resources/UI/LE_WaringDlg.xml";
  PubQuindle::Application *app = PubQuindle::CreateApplication();
  Element *root = nullptr;
  ASSERT_TRUE(app->LoadUIByAbsolutePath(layout.c_str(), &root, nullptr));
  CZBAutoPtr<CPhotoWarningDlg> dlg = new CPhotoWarningDlg(nullptr, root, nullptr);
  dlg->Init();
  // The single record must be gone after Uninit, along with the root, so that nothing of the
  // dialog hangs on the tree when it is destroyed.
  ASSERT_EQ(dlg->GetEventList().size(), 1u);
  dlg->Uninit();
  EXPECT_TRUE(dlg->GetEventList().empty());
  EXPECT_EQ(dlg->GetRootElement(), nullptr);
  root->Destroy();
}

TEST(ShellDialogsTest, CentredOnTheMainWindow) {
  // Half of the space left over goes before the dialog: 70 + 370 = 440 across and 99 + 231 = 330
  // down.
  DialogPlace p = CentreOn(70, 99, 1140, 702, 400, 240);
  EXPECT_EQ(p.x, 70 + (1140 - 400) / 2);
  EXPECT_EQ(p.y, 99 + (702 - 240) / 2);
  // The photo warning over a main window at the origin and over one moved and resized.
  p = CentreOn(0, 0, 1140, 702, 400, 160);
  EXPECT_EQ(p.x, 370);
  EXPECT_EQ(p.y, 271);
  // The main window's own position is added after halving: 300 + 200 = 500 and 120 + 220 = 340.
  p = CentreOn(300, 120, 800, 600, 400, 160);
  EXPECT_EQ(p.x, 500);
  EXPECT_EQ(p.y, 340);
}

}  // namespace
