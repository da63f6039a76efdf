/*
 * Runs the application framework against a scripted user interface and a usage recorder, checking
 * start, shutdown, photo import and the open panel. The fixture gives each test its own temporary
 * data and photo folders; Started installs the recorder and runs Init, and Stop runs Uninit and
 * turns the main loop. Imported photos arrive through the main loop, so tests that expect new ones
 * run it until the count is reached. Scripted answers for panels and alerts are queued before the
 * call that asks for them.
 */
#include "app_framework.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "bundle.h"
#include "main_window.h"
#include "photoset_env.h"
#include "profile_helper.h"
#include "runloop.h"
#include "shell_test_support.h"

namespace {

using shell_test::RecordedUsage;
using shell_test::RecordingServices;

// Refuses to make the part of one step.
class FailingFramework : public CAppFramework {
 public:
  FailingFramework(shellui::ShellUI *ui, int failing) : CAppFramework(ui, [] { return true; }), failing_(failing) {}

 protected:
  // With failing_ = 7, steps 1 to 6 may make their parts and step 7 is refused, which ends Init
  // there.
  bool MayMake(int step) override { return step != failing_; }

 private:
  int failing_;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops before the environment is changed when there is no folder to point it at. The variable
    // belongs to the whole process and outlives the test; the next SetUp overwrites it with its
    // own folder.
    ASSERT_FALSE(data_.path().empty());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
  }
  // The Init check is an EXPECT because ASSERT needs a function that returns void; after a failure
  // the framework is still handed back. The framework gets pointers to ui_ and usage_, which are
  // fixture members and so outlive the framework held by the test body.
  std::unique_ptr<CAppFramework> Started(bool reachable) {
    auto framework = std::make_unique<CAppFramework>(&ui_, [reachable] { return reachable; });
    framework->SetOnlineServices(std::make_unique<RecordingServices>(&usage_));
    EXPECT_EQ(framework->Init(), S_OK);
    return framework;
  }
  // The loop turns after Uninit but while the object still exists, so work already queued on the
  // main loop can run before the caller destroys it.
  static void Stop(CAppFramework *framework) {
    framework->Uninit(0, 0, 0, 0);
    lumetta::platform::RunMainLoopFor(0.05);
  }

  photoset_test::TempFolder data_, photos_;
  shellui::ScriptedShellUI ui_;
  std::vector<RecordedUsage> usage_;
};

TEST_F(FrameworkTest, InitMakesEveryPartAndUninitStoresTheFrame) {
  std::unique_ptr<CAppFramework> framework = Started(true);
  EXPECT_EQ(framework->InitStepReached(), 13);
  EXPECT_NE(framework->GetApplication(), nullptr);
  EXPECT_NE(framework->GetProfile(), nullptr);
  EXPECT_TRUE(framework->GetFileExtService());
  EXPECT_NE(framework->GetMediaSet(), nullptr);
  EXPECT_NE(framework->GetModelSet(), nullptr);
  EXPECT_NE(framework->GetFaceDetector(), nullptr);
  EXPECT_NE(framework->GetEditMgr(), nullptr);
  EXPECT_NE(framework->GetResLoader(), nullptr);
  ASSERT_NE(framework->GetModuleRes(), nullptr);
  EXPECT_STREQ(framework->GetSkinName(), "Default");
  EXPECT_STREQ(framework->GetLanguage(), "en");
  EXPECT_EQ(framework->GetAppTitle().value_or("-"), "Lumetta+");
  EXPECT_EQ(framework->Text("IDS_OK"), "OK");
  // Texts of the markup windows that code also sets (tool names, the waiting text) come from the
  // merged dictionary when the program's own table lacks them; unknown ids stay empty.
  EXPECT_EQ(framework->Text("IDS_SPOT_REMOVE"), "");  // before the main window merges them
  MergeWindowStrings(framework.get());
  EXPECT_EQ(framework->Text("IDS_SPOT_REMOVE"), "Blemish brush");
  EXPECT_EQ(framework->Text("IDS_SKIN_ERASER"), "Skin eraser");
  EXPECT_EQ(framework->Text("IDS_NO_SUCH_TEXT"), "");
  // The merged dictionary reads skin, animation (none shipped yet) and language, and joined the
  // application's resources.
  EXPECT_STREQ(framework->GetModuleRes()->NameOf(CQuiModuleResHelp::ResSkin), "Default");
  EXPECT_STREQ(framework->GetModuleRes()->NameOf(CQuiModuleResHelp::ResLanguage), "en");
  // RetainResource and RetainResValue each hand over a reference, given back below with Release.
  PubQuindle::Resources *resources = framework->GetApplication()->RetainResource();
  ASSERT_NE(resources, nullptr);
  PubQuindle::QuiValue *ok = resources->RetainResValue("IDS_OK");  // from the skin
  EXPECT_NE(ok, nullptr);
  if (ok) ok->Release();
  resources->Release();

  CZBAutoPtr<CImageData> no_thumb;
  EXPECT_EQ(framework->GetNoThumbImage(&no_thumb), 1);
  ASSERT_TRUE(no_thumb);
  ZBImageSize size{};
  ASSERT_EQ(no_thumb->GetSize(&size), S_OK);
  EXPECT_EQ(size.width, 128u);
  EXPECT_EQ(size.height, 120u);
  EXPECT_EQ(framework->GetNoThumbImage(nullptr), 1);

  // A non-empty path is stored first so that the last check proves Uninit emptied it; a key never
  // set would read as the default too.
  framework->GetProfile()->SetUserProfileString("ExportSetting", "ExportPath", "/tmp/out");
  PubQuindle::Application *app = framework->GetApplication();
  // Kept only to compare addresses after Uninit; it holds no reference, so it must not be
  // dereferenced by then.
  PubQuindle::Resources *own = framework->GetModuleRes()->GetMergedResource();
  ASSERT_NE(own, nullptr);
  // The frame is stored as whole numbers cut toward zero: 10.9 gives 10, -20.7 gives -20 and not
  // -21, 1140.99 gives 1140, 702.5 gives 702.
  EXPECT_EQ(framework->Uninit(10.9f, -20.7f, 1140.99f, 702.5f), kShellFail);
  lumetta::platform::RunMainLoopFor(0.05);
  // The application lives on in the process; the framework's dictionary leaves it.
  PubQuindle::Resources *left = app->RetainResource();
  ASSERT_NE(left, nullptr);
  for (unsigned i = 0; i < left->GetMergedResourceCount(); ++i) {
    PubQuindle::Resources *merged = left->RetainMergedResource(i);
    EXPECT_NE(merged, own) << i;
    if (merged) merged->Release();
  }
  left->Release();
  EXPECT_EQ(framework->GetFaceDetector(), nullptr);
  EXPECT_EQ(framework->GetEditMgr(), nullptr);
  // A new helper is filled after shutdown, so the values come from the store and not from the
  // first helper's memory. The default -5 would reveal a key that was not written.
  CZBAutoPtr<CZBProfileHelper> reread = new CZBProfileHelper;
  reread->Init();
  EXPECT_EQ(reread->GetUserProfileInt("App", "WindowOriginX", -5), 10);
  EXPECT_EQ(reread->GetUserProfileInt("App", "WindowOriginY", -5), -20);
  EXPECT_EQ(reread->GetUserProfileInt("App", "WindowWidth", -5), 1140);
  EXPECT_EQ(reread->GetUserProfileInt("App", "WindowHeight", -5), 702);
  // An empty text reads as the default.
  EXPECT_EQ(reread->GetUserProfileString("ExportSetting", "ExportPath", "x"), "x");
}

// A part made in step s must exist exactly when k > s. With k = 7 the imported set of step 6 is
// there, while the sample set of step 7 is not. Cases 8 and 9 expect the same parts, since no
// accessor checked here depends on step 8.
TEST_F(FrameworkTest, InitFailingAtStepKeepsTheStepsBefore) {
  // What exists after Init stopped at step k: the parts of the steps before it.
  for (int k : {1, 2, 3, 6, 7, 8, 9, 10, 11}) {
    FailingFramework framework(&ui_, k);
    EXPECT_EQ(framework.Init(), kShellFail) << k;
    EXPECT_EQ(framework.InitStepReached(), k);
    EXPECT_EQ(framework.GetApplication() != nullptr, k > 1) << k;
    EXPECT_EQ(framework.GetProfile() != nullptr, k > 2) << k;
    EXPECT_EQ(bool(framework.GetFileExtService()), k > 3) << k;
    EXPECT_EQ(framework.GetStyleParser() != nullptr, k > 5) << k;
    EXPECT_EQ(framework.GetLanguageParser() != nullptr, k > 5) << k;
    EXPECT_EQ(framework.GetMediaSet() != nullptr, k > 6) << k;
    EXPECT_EQ(framework.GetModelSet() != nullptr, k > 7) << k;
    EXPECT_EQ(framework.GetFaceDetector() != nullptr, k > 9) << k;
    EXPECT_EQ(framework.GetEditMgr() != nullptr, k > 10) << k;
    EXPECT_EQ(framework.GetResLoader() != nullptr, k > 11) << k;
    // Null for every k tried: even at 11, the largest, Init stops before these helpers are made.
    EXPECT_EQ(framework.GetModuleRes(), nullptr) << k;
    EXPECT_EQ(framework.GetStringRes(), nullptr) << k;
    // Without its parts the framework still answers: no texts, no panel without a store.
    EXPECT_EQ(framework.Text("IDS_OK"), "");
    EXPECT_FALSE(framework.GetAppTitle().has_value());
    // Uninit must cope with a partial start, down to k = 1 where not even the application was
    // made.
    framework.Uninit(0, 0, 0, 0);
    lumetta::platform::RunMainLoopFor(0.02);
  }
}

TEST_F(FrameworkTest, OpenPanelReportsEachFileAndStoresTheFolder) {
  std::unique_ptr<CAppFramework> framework = Started(true);
  std::vector<std::string> chosen = {photos_.file("one.JPG"), photos_.file("two.tiff"), photos_.file("three.nef")};
  ASSERT_TRUE(photoset_test::WritePattern(photos_.file("one.jpg"), 640, 490));
  // The pattern is written under a lower-case name and renamed, so the panel returns a file with
  // an upper-case extension.
  std::filesystem::rename(photos_.file("one.jpg"), chosen[0]);
  ASSERT_TRUE(photoset_test::WritePattern(chosen[1], 640, 490));
  // Plain text under a raw extension: the name still counts for the usage report, but the photo
  // must not reach the set.
  std::ofstream(chosen[2]) << "not a raw file";
  ui_.open_answers.push_back(chosen);
  bool shown_while_open = false;
  // Samples the flag while the panel is up, because it is already cleared when SelectPhotos
  // returns.
  ui_.while_panel_shown = [&] { shown_while_open = framework->IsAlertViewShown(); };
  EXPECT_EQ(framework->SelectPhotos(), S_OK);
  EXPECT_TRUE(ui_.alerts.empty());  // reachable: no alert
  ASSERT_EQ(ui_.open_panels.size(), 1u);
  EXPECT_EQ(ui_.open_panels[0].extensions.size(), 46u);
  EXPECT_TRUE(ui_.open_panels[0].multiple);
  EXPECT_EQ(ui_.open_panels[0].folder, bundle::PicturesDir());  // the default start folder
  EXPECT_TRUE(shown_while_open);
  EXPECT_FALSE(framework->IsAlertViewShown());
  // Other usage codes may be recorded too, so only 2307 is kept. The order follows the chosen
  // files, and the value depends on the extension: JPG gives 0, tiff 1, nef 3.
  std::vector<RecordedUsage> opened;
  for (const RecordedUsage &u : usage_)
    if (u.code == 2307) opened.push_back(u);
  EXPECT_EQ(opened, (std::vector<RecordedUsage>{{2307, {0}}, {2307, {1}}, {2307, {3}}}));
  EXPECT_EQ(framework->GetProfile()->GetUserProfileString("OpenFolder", "HistoryFolders", ""), photos_.path());
  // The information worker adds the photos; the raw name that is no raw file is refused.
  CMediaFileSetMgr *set = framework->GetMediaSet();
  EXPECT_TRUE(lumetta::platform::RunMainLoopUntil([set] { return set->GetCount() == 2; }, 30));
  // The next panel starts in that folder.
  framework->SelectPhotos();
  ASSERT_EQ(ui_.open_panels.size(), 2u);
  EXPECT_EQ(ui_.open_panels[1].folder, photos_.path());
  Stop(framework.get());
}

TEST_F(FrameworkTest, CancelledPanelImportsNothing) {
  std::unique_ptr<CAppFramework> framework = Started(true);
  ui_.open_answers.push_back(std::nullopt);
  framework->SelectPhotos();
  EXPECT_EQ(ui_.open_panels.size(), 1u);
  EXPECT_TRUE(usage_.empty());
  EXPECT_FALSE(framework->IsAlertViewShown());
  EXPECT_EQ(framework->GetMediaSet()->GetCount(), 0);
  // Getting the default back shows that no folder was stored; an empty text would read the same
  // way.
  EXPECT_EQ(framework->GetProfile()->GetUserProfileString("OpenFolder", "HistoryFolders", "unset"), "unset");
  Stop(framework.get());
}

TEST_F(FrameworkTest, WithoutNetworkTheAlertComesFirst) {
  std::unique_ptr<CAppFramework> framework = Started(false);
  framework->SelectPhotos();
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, framework->Text("IDS_CheckInternet"));
  // Text returns an empty string for an unknown id, so the equality above would also hold if the
  // text were missing on both sides.
  EXPECT_FALSE(ui_.alerts[0].message.empty());
  EXPECT_EQ(ui_.alerts[0].title, "Lumetta+");
  EXPECT_EQ(ui_.alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(ui_.alerts[0].informative, "");
  EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  EXPECT_EQ(ui_.open_panels.size(), 1u);  // then the panel
  // An alert closed otherwise than by its button opens no panel.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  framework->SelectPhotos();
  EXPECT_EQ(ui_.open_panels.size(), 1u);
  Stop(framework.get());
}

TEST_F(FrameworkTest, ImportingKnownPhotosSelectsTheFirst) {
  std::unique_ptr<CAppFramework> framework = Started(true);
  std::string a = photos_.file("a.jpg"), b = photos_.file("b.jpg");
  ASSERT_TRUE(photoset_test::WritePattern(a, 640, 490));
  ASSERT_TRUE(photoset_test::WritePattern(b, 640, 490));
  EXPECT_EQ(framework->ImportFiles({a, b}, 1), S_OK);
  CMediaFileSetMgr *set = framework->GetMediaSet();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([set] { return set->GetCount() == 2; }, 30));
  set->SetCurrentIndex(0, 0, false);
  // Both photos are already in the set, so nothing is added and the call returns kShellFail. The
  // first path passed, b, becomes the current photo, whatever the order in the set.
  EXPECT_EQ(framework->ImportFiles({b, a}, 1), kShellFail);
  EXPECT_EQ(set->GetCount(), 2);
  CZBAutoPtr<CMediaInfo> current;
  ASSERT_EQ(set->GetCurrentMediaInfo(&current), 1);
  EXPECT_EQ(current->GetPath().value_or(""), b);
  // An empty drop must leave the set as it is.
  framework->ImportDroppedFiles({});
  EXPECT_EQ(set->GetCount(), 2);
  Stop(framework.get());
}

}  // namespace
