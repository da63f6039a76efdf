#include "save_style_dlg.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "side_panel_test_support.h"
#include "quindle/Window.h"
#include "text_field.h"

namespace {

using side_test::SidePanelFixture;

TEST(SaveNameRules, TheFieldsFilterTable) {
  struct Case {
    std::string typed;
    std::optional<std::string> becomes;
  } cases[] = {
      {"abcdefghijklmnopqrst", "abcdefghijklmn"},      // 20 characters: the first 14
      {"   abcdefghijklmnop  ", "abcdefghijklmn"},     // trimmed first
      {"a/b:c", "abc"},
      {"&*/:<>?\\{|}x", "x"},
      {"\"#%~", std::nullopt},                         // kept
      {"Warm", std::nullopt},
      {"  Warm  ", std::nullopt},                      // short: spaces stay as typed
      {"\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu xyz", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu xy"},  // 14 characters, not bytes
      {"12345678901234", std::nullopt},                // exactly 14
  };
  for (const Case &c : cases) EXPECT_EQ(FilterSaveName(c.typed), c.becomes) << c.typed;
  for (const char *bad : {"a\nb", "a\rb", "[x]", "a=b", "tab\tname", "del\x7F"}) EXPECT_FALSE(IsSaveNameAllowed(bad)) << bad;
  for (const char *good : {"Warm", "\"#%~", "caf\xC3\xA9", "a b"}) EXPECT_TRUE(IsSaveNameAllowed(good)) << good;
}

class SaveDlgTest : public SidePanelFixture, public ISaveDialogWindow {
 protected:
  void SetUp() override {
    // The name field's native entry, headless.
    PubQuindle::SetEditFieldMaker([](PubQuindle::Edit *, const lumetta::platform::TextFieldOptions &o,
                                     lumetta::platform::TextFieldListener *l) {
      return std::unique_ptr<lumetta::platform::TextField>(std::make_unique<lumetta::platform::FakeTextField>(o, l));
    });
    SetSaveDialogRunner([](bool, CSidePanelMgr *) {});
    SidePanelFixture::SetUp();
    Click("Chk_DIY");
    ASSERT_NE(Custom(), nullptr);
  }
  void TearDown() override {
    CloseDlg();
    SidePanelFixture::TearDown();
    SetSaveDialogRunner(nullptr);
    PubQuindle::SetEditFieldMaker(nullptr);
  }
  void CloseDialog() override { ++closed_; }
  // A dialog on its own copy of the layout, as its view controller sets it up.
  CSaveNameDlgBase *Open(bool makeup) {
    CloseDlg();
    std::string path = CommonController::GetFolderPathByFolderName("UI") + (makeup ? "/LE_SaveMakeup.xml" : "/LE_SaveStyle.xml");
    EXPECT_TRUE(framework_->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &dlg_tree_, nullptr));
    // In a framework window of its own, as the view controller gives it.
    dlg_window_ = new PubQuindle::Window(0, 0, 360, 150);
    framework_->GetApplication()->AddWindow(dlg_window_);
    dlg_window_->SetRoot(dlg_tree_, 1);
    if (makeup) dlg_ = new CSaveMakeupDlg(framework_.get(), this, Mgr());
    else dlg_ = new CSaveStyleDlg(framework_.get(), this, Mgr());
    dlg_->AddRef();
    dlg_->Initialize(dlg_tree_);
    closed_ = 0;
    return dlg_;
  }
  void CloseDlg() {
    if (dlg_) {
      dlg_->Uninit();
      dlg_->Release();
    }
    dlg_ = nullptr;
    if (dlg_tree_) dlg_tree_->Release();
    dlg_tree_ = nullptr;
    if (dlg_window_) dlg_window_->Destroy();
    dlg_window_ = nullptr;
  }
  void Type(const std::string &text) { dlg_->NameField()->SetText(text.c_str()); }
  std::string Field() {
    char buffer[300] = {};
    dlg_->NameField()->GetText(buffer, sizeof buffer);
    return buffer;
  }
  void Ok() { dlg_->OnOK(nullptr, nullptr); }
  int Counter() { return framework_->GetProfile()->GetUserProfileInt("GeneralSetting", "DIYLastIndex", -1); }

  CSaveNameDlgBase *dlg_ = nullptr;
  PubQuindle::Element *dlg_tree_ = nullptr;
  PubQuindle::Window *dlg_window_ = nullptr;
  int closed_ = 0;
};

TEST_F(SaveDlgTest, TypingFiltersTheName) {
  Open(false);
  ASSERT_NE(dlg_->NameField(), nullptr);
  EXPECT_EQ(Field(), "");
  Type("a/b:c");
  EXPECT_EQ(Field(), "abc");
  Type("abcdefghijklmnopqrst");
  EXPECT_EQ(Field(), "abcdefghijklmn");
}

TEST_F(SaveDlgTest, NewStylesAndSetsAreNumberedFromOneCounter) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  Open(false);
  Type("Warm");
  Ok();
  EXPECT_EQ(closed_, 1);
  const std::string first = loader->UserStyleFolder() + "/1001.txt";
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_EQ(Counter(), 1002);
  ASSERT_NE(Mgr()->GetStylePanel(), nullptr);
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  EXPECT_TRUE(Checked("Chk_Style"));
  EXPECT_EQ(Mgr()->GetStylePanel()->GetSelectedStyleId(), std::optional<std::string>("Warm"));
  // The same name in another case is a duplicate: the alert, the dialog stays.
  Click("Chk_DIY");
  Open(false);
  Type("warm");
  ui_.alerts.clear();
  Ok();
  EXPECT_EQ(closed_, 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, side_panels::Text(framework_.get(), "IDS_STYLE_SAMENAME"));
  EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{"OK"}));
  EXPECT_EQ(Field(), "warm");
  EXPECT_EQ(Counter(), 1002);
  // Names that would break the preset file are refused before it is written.
  Type("a=b");
  ui_.alerts.clear();
  Ok();
  EXPECT_EQ(closed_, 0);
  EXPECT_EQ(ui_.alerts.size(), 1u);
  // Escape cancels; other keys do nothing.
  shellui::ShellEvent key;
  key.type = shellui::EventType::kKeyDown;
  key.key_code = 0x61;  // a
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closed_, 0);
  key.key_code = 0xff1b;  // Escape
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(Counter(), 1002);
  // A makeup set's dialog next takes the counter's next number in its own folder.
  Open(true);
  std::string makeup_path;
  ASSERT_TRUE(dlg_->ChooseFileName(&makeup_path));
  EXPECT_EQ(makeup_path, loader->UserMakeupFolder() + "/MakeupDIY_1002.txt");
  EXPECT_EQ(Counter(), 1003);
  EXPECT_TRUE(std::filesystem::exists(first));
}

// Return presses Save: the typed name is saved and the dialog closes; with no name it stays.
TEST_F(SaveDlgTest, ReturnPressesSave) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  Open(false);
  shellui::ShellEvent key;
  key.type = shellui::EventType::kKeyDown;
  key.key_code = 0xff0d;  // Return
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closed_, 0);  // nothing typed yet
  Type("Evening");
  dlg_->OnSysEvent(key);
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(std::filesystem::exists(loader->UserStyleFolder() + "/1001.txt"));
  dlg_->OnSysEvent(key);  // a second Return after closing saves nothing more
  EXPECT_EQ(Counter(), 1002);
}

TEST_F(SaveDlgTest, ChooseFileNameSkipsFilesThatExist) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  std::filesystem::create_directories(loader->UserStyleFolder());
  for (const char *name : {"/1001.txt", "/1002.txt"}) std::ofstream(loader->UserStyleFolder() + name) << "\n";
  framework_->GetProfile()->SetUserProfileInt("GeneralSetting", "DIYLastIndex", 1001);
  Open(false);
  std::string path;
  ASSERT_TRUE(dlg_->ChooseFileName(&path));
  EXPECT_EQ(path, loader->UserStyleFolder() + "/1003.txt");
  EXPECT_EQ(Counter(), 1004);
  Open(true);
  ASSERT_TRUE(dlg_->ChooseFileName(&path));
  EXPECT_EQ(path, loader->UserMakeupFolder() + "/MakeupDIY_1004.txt");
  EXPECT_EQ(Counter(), 1005);
  // A folder so deep that no name fits in 259 characters: false, the counter stays.
  std::string deep = data_.path() + "/" + std::string(250, 'd');
  EXPECT_FALSE(ChoosePresetFile(framework_->GetProfile(), deep, false, &path));
  EXPECT_EQ(Counter(), 1005);
}

TEST_F(SaveDlgTest, AFailedWriteIsReportedAndTheDialogStays) {
  Open(false);
  Type("Full");
  // The file system refuses anything past a few bytes.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 16;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ui_.alerts.clear();
  Ok();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(closed_, 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, side_panels::Text(framework_.get(), "IDS_STYLE_SAVEFAILED"));
  StyleList users;
  framework_->GetResLoader()->GetStylesOfType(0, &users);
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  // With room again the same dialog saves.
  Ok();
  EXPECT_EQ(closed_, 1);
  framework_->GetResLoader()->GetStylesOfType(0, &users);
  EXPECT_EQ(users.size(), 1u);
}

// A small file system made for the test (a private mount, skipped where that is not allowed).
class SmallFolder {
 public:
  explicit SmallFolder(const std::string &path) : path_(path) {
    std::filesystem::create_directories(path_);
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFolder() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the rest of the folder; false when it did not fill.
  bool Fill() {
    std::ofstream out(path_ + "/filler", std::ios::binary);
    std::string block(1024, 'f');
    for (int i = 0; i < 1024 && out; ++i) out.write(block.data(), block.size());
    out.flush();
    return !out;
  }
  void Empty() { std::filesystem::remove(path_ + "/filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(SaveDlgTest, AFullFileSystemShowsTheErrorKeepsTheDialogAndTheEarlierStyle) {
  CLumettaEditResLoader *loader = framework_->GetResLoader();
  SmallFolder folder(loader->UserStyleFolder());
  if (!folder.mounted()) GTEST_SKIP() << "no private mounts here";
  Open(false);
  Type("Early");
  Ok();
  ASSERT_EQ(closed_, 1);
  const std::string early = loader->UserStyleFolder() + "/1001.txt";
  std::ifstream in(early);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(folder.Fill());
  Click("Chk_DIY");
  Open(false);
  Type("Late");
  ui_.alerts.clear();
  Ok();
  EXPECT_EQ(closed_, 0);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, side_panels::Text(framework_.get(), "IDS_STYLE_SAVEFAILED"));
  EXPECT_EQ(Field(), "Late");
  // The earlier style is whole and still the only one listed.
  std::ifstream again(early);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
  StyleList users;
  loader->GetStylesOfType(0, &users);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]->GetDisplayName(), "Early");
  // Room again: the same dialog saves.
  folder.Empty();
  Ok();
  EXPECT_EQ(closed_, 1);
  users.clear();
  loader->GetStylesOfType(0, &users);
  EXPECT_EQ(users.size(), 2u);
}

TEST_F(SaveDlgTest, ReSavingAnEditedStyleKeepsItsFileAndMayChangeTheCase) {
  Open(false);
  Type("Warm");
  Ok();
  CStylePanel *styles = Mgr()->GetStylePanel();
  ASSERT_NE(styles, nullptr);
  styles->OnEditClick(0, 0);
  ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  EXPECT_EQ(Custom()->GetStyleKind(), 2);
  Custom()->SaveStyle(false);  // the runner below stands in for the modal window
  Open(false);
  EXPECT_EQ(Field(), "Warm");
  EffectParams *e;
  Custom()->GetParams(nullptr, &e);
  e->EnableCleanup = 1;
  e->TZone = {1, 85, -1};
  Type("WARM");
  Ok();
  EXPECT_EQ(closed_, 1);
  StyleList users;
  framework_->GetResLoader()->GetStylesOfType(0, &users);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]->GetDisplayName(), "WARM");
  EXPECT_EQ(users[0]->m_effect.TZone.nIntensity, 85);
  EXPECT_EQ(users[0]->GetPath(), framework_->GetResLoader()->UserStyleFolder() + "/1001.txt");
  EXPECT_EQ(styles->GetSelectedStyleId(), std::optional<std::string>("WARM"));
}

}  // namespace
