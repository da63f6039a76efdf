/*
 * Drives the export dialog against a fake environment and a fake window host, with small photo
 * files in temporary folders, and checks what reaches the page's elements, the stored settings,
 * the alerts, the power calls and the disk. A run test usually adds photos, opens the dialog,
 * scripts an answer for the folder panel, chooses the folder and starts; Deliver then waits for
 * the worker and replays its recorded notices into the page. The fakes outlive the dialog, so a
 * test can close and reopen it to see what was kept. A few tests call the free helper functions
 * without a window.
 */
#include "export_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "bundle.h"
#include "event_param.h"
#include "export_dlg_test_support.h"
#include "export_test_support.h"
#include "power.h"
#include "profile_helper.h"
#include "quindle/ScrollBar.h"
#include "shell_dialogs.h"
#include "shell_ui.h"

namespace {

using exporttest::FakeApp;
using exporttest::MakePhoto;
using exporttest::Notice;
using exporttest::RecordingProcessor;
using exporttest::TempFolder;
using exporttest::WritePhoto;
using exportdlgtest::DlgElementState;
using exportdlgtest::DlgFakeEnv;
using exportdlgtest::DlgFakeHost;
using exportdlgtest::DlgTracked;

// A fresh user folder per test (first run) with the build's resources.
class ExportDlgTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so env_ and its profile already exist when the variables
  // change. The dialog does not: it is created later, by Open.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (data_.path + "/config").c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    exporttest::InstallFileTypes();
  }
  // Uninit has to run once per dialog. A test that closes the dialog itself also clears dlg_, so
  // nothing is left to do here.
  void TearDown() override {
    if (dlg_) {
      dlg_->Uninit();
      dlg_ = nullptr;
    }
  }
  // May be called again after Uninit: the assignment replaces the old dialog, while env_ and host_
  // keep their settings, element states and recorded calls.
  void Open() {
    dlg_ = new CExportDlg(&env_, &host_, nullptr);
    dlg_->Init();
  }
  CExportMainPage *Page() { return dlg_->GetMainPage(); }
  // Indexing creates a missing entry, so a misspelt name does not fail here; it reads as visible,
  // enabled and with empty text.
  DlgElementState &El(const char *name) { return env_.elements[name]; }
  // No test stores -999, so a missing key cannot pass for an expected value.
  int Stored(const char *key, int fallback = -999) {
    return env_.profile.GetUserProfileInt("ExportSetting", key, fallback);
  }
  // Waits for the worker's last notice and hands every notice to the page's listeners in order.
  void Deliver() {
    // Gives up after 3000 rounds of 5 ms, about 15 seconds, without failing by itself; the checks
    // in the test then show the missing result. A failed notice counts as the last one only when
    // its szText2 is empty.
    for (int i = 0; i < 3000; ++i) {
      std::vector<uint32_t> ids = env_.processor->Ids();
      if (!ids.empty() && (ids.back() == kExportFinished || (ids.back() == kExportFailed && env_.processor->Notices().back().info.szText2.empty())))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The wait can also end by running out of rounds, so the worker is stopped before its notices
    // are walked.
    env_.processor->Stop();
    for (const Notice &n : env_.processor->Notices()) {
      CZBAutoPtr<Vistrama3::CZBEventParam> payload = new Vistrama3::CZBEventParam(n.info);
      env_.processor->FireEvent(n.id, 0, 0, payload.get());
    }
  }
  // Three photos on disk, the first two with two styles each, the third with none.
  void AddPhotos(const TempFolder &src) {
    // Two photos with two styles each make the 2 photos and 4 files that the totals and run tests
    // count. Tests call this before Open, because the totals line is already checked right after
    // it.
    env_.app.AddStyle("Soft", "soft");
    env_.app.AddStyle("Bright", "bright");
    for (const char *name : {"a.jpg", "b.jpg"}) {
      WritePhoto(src.File(name), 64, 48);
      env_.photos.push_back(MakePhoto(src.File(name), kDetectStateFacesReady, {"Soft", "Bright"}, 64, 48));
    }
  }

  // Declared first, so the folder is destroyed after the profile and the dialog that were used
  // with it.
  TempFolder data_;
  DlgFakeEnv env_;
  DlgFakeHost host_;
  // Declared last and so destroyed first, while env_ and host_, whose addresses it was given,
  // still exist.
  CZBAutoPtr<CExportDlg> dlg_;
};

TEST_F(ExportDlgTest, SwitchPageFramesAndTheForceFlag) {
  Open();
  ASSERT_NE(Page(), nullptr);
  EXPECT_EQ(dlg_->GetCurrentPage(), 0);
  // Centre (740, 450) truncated from (740.6, 450.2); page 0 is 790 x 501 at centre - (395, 250).
  ASSERT_EQ(host_.frames.size(), 1u);
  // Half of 790 is 395 and half of 501 is 250 without its fraction, so the origin is 740 - 395 =
  // 345 and 450 - 250 = 200.
  EXPECT_EQ(host_.frames[0], (ShellRect{345, 200, 790, 501}));
  // The order matters: the window is made transparent before it gets its frame and fades in
  // afterwards, so the change of size is not seen.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"alpha 0", "frame", "fade in"}));
  EXPECT_TRUE(Page()->IsVisible());

  dlg_->SwitchPage(0, 0, false, false);  // already current, not forced: nothing
  EXPECT_EQ(host_.frames.size(), 1u);
  host_.main = ShellRect{0, 0, 1000, 600};
  dlg_->SwitchPage(0, 0, false, true);  // forced: the frame again
  ASSERT_EQ(host_.frames.size(), 2u);
  EXPECT_EQ(host_.frames[1], (ShellRect{500 - 395, 300 - 250, 790, 501}));

  // Page 1 takes the size of the main window's parent, centred; no parent gives a zero size.
  host_.parent = ShellRect{0, 0, 1440, 900};
  dlg_->SwitchPage(1, 0, false, false);
  // The size comes from the parent but the centre still from the main window, and the origin is
  // not held to the screen: here it is (-220, -150).
  EXPECT_EQ(host_.frames.back(), (ShellRect{500 - 720, 300 - 450, 1440, 900}));
  EXPECT_EQ(dlg_->GetCurrentPage(), 1);
  EXPECT_FALSE(Page()->IsVisible());
  host_.parent.reset();
  // Page 1 is current, and an unforced switch to the current page does nothing, so the test leaves
  // it first to make the missing parent count.
  dlg_->SwitchPage(0, 0, false, false);
  dlg_->SwitchPage(1, 0, false, false);
  EXPECT_EQ(host_.frames.back(), (ShellRect{500, 300, 0, 0}));
  // Back from page 1 goes to page 0; on page 0 it closes the window.
  dlg_->CloseOrBack();
  EXPECT_EQ(dlg_->GetCurrentPage(), 0);
  EXPECT_TRUE(Page()->IsVisible());  // shown again on the way back
  EXPECT_EQ(host_.closes, 0);
  dlg_->CloseOrBack();
  EXPECT_EQ(host_.closes, 1);
}

TEST_F(ExportDlgTest, WithoutACurrentWindowNothingSwitches) {
  // Has to be set before Open, because Init makes the first switch. Without that switch the main
  // page is not there either.
  host_.has_window = false;
  Open();
  EXPECT_EQ(dlg_->GetCurrentPage(), CExportDlg::kNoPage);
  EXPECT_EQ(Page(), nullptr);
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(ExportDlgTest, TheDisplayIsHeldAwakeFromInitToUninit) {
  Open();
  ASSERT_EQ(env_.power.calls.size(), 1u);
  EXPECT_EQ(env_.power.calls[0], "create NoDisplaySleepAssertion 255 Describe Activity Type");
  EXPECT_EQ(env_.power.held.size(), 1u);
  // Read before Uninit, which sets the id back to zero.
  const uint32_t id = dlg_->AssertionId();
  EXPECT_NE(id, 0u);
  dlg_->Uninit();
  EXPECT_EQ(env_.power.calls.back(), "release " + std::to_string(id));
  EXPECT_TRUE(env_.power.held.empty());
  EXPECT_EQ(dlg_->GetCurrentPage(), CExportDlg::kNoPage);
  EXPECT_EQ(dlg_->AssertionId(), 0u);
  // The processor and the compare sets go with the pages.
  EXPECT_EQ(dlg_->GetProcessor(), nullptr);
  EXPECT_EQ(dlg_->GetCompareSets(), nullptr);
  EXPECT_EQ(Page(), nullptr);
  // Drops the last use of the dialog here, so that the count below covers its destruction too: one
  // create and one release. It also keeps TearDown from calling Uninit again.
  dlg_ = nullptr;
  // No sleep or shut-down was asked on the way.
  EXPECT_EQ(env_.power.calls.size(), 2u);
}

TEST_F(ExportDlgTest, ARefusedAssertionIsNotReleased) {
  // Set before Open, since the assertion is asked for during Init. Uninit may release only what
  // was granted.
  env_.power.refuse_assertions = true;
  Open();
  dlg_->Uninit();
  dlg_ = nullptr;
  EXPECT_EQ(env_.power.calls.size(), 1u);  // the create only
}

TEST_F(ExportDlgTest, TheCloseControlAsksOnlyWhileExporting) {
  Open();
  EXPECT_TRUE(ExportWindowShouldClose(dlg_));
  EXPECT_TRUE(env_.ui.alerts.empty());
  dlg_->SetExporting(true);
  // Answers are queued before the question, because the alert is answered from the script as soon
  // as it is shown. The first button is Yes and the second is No.
  env_.ui.alert_answers.push_back({shellui::kAlertSecondButton, false});
  EXPECT_FALSE(ExportWindowShouldClose(dlg_));  // "No" keeps the window
  env_.ui.alert_answers.push_back({shellui::kAlertFirstButton, false});
  EXPECT_TRUE(ExportWindowShouldClose(dlg_));
  ASSERT_EQ(env_.ui.alerts.size(), 2u);
  EXPECT_EQ(env_.ui.alerts[0].message, "<IDS_EXIT_EXPORTING>");
  EXPECT_EQ(env_.ui.alerts[0].title, "Lumetta+");
  EXPECT_EQ(env_.ui.alerts[0].buttons, (std::vector<std::string>{"<IDS_YES>", "<IDS_NO>"}));
  // With the flag off again the window may close without a third question.
  dlg_->SetExporting(false);
  EXPECT_TRUE(ExportWindowShouldClose(dlg_));
  EXPECT_EQ(env_.ui.alerts.size(), 2u);
}

TEST_F(ExportDlgTest, FirstRunDefaultsAndThePicturesFallback) {
  Open();
  const ExportSettings &s = Page()->Settings();
  // No path is stored on a first run, so the pictures folder takes its place.
  EXPECT_EQ(s.export_path, bundle::PicturesDir());
  EXPECT_FALSE(s.export_path.empty());
  EXPECT_FALSE(s.create_sub_folder);
  EXPECT_EQ(s.resize_index, 0);
  EXPECT_EQ(s.format_index, 0);
  EXPECT_EQ(s.name_rule, 0);
  EXPECT_EQ(s.quality_index, 0);
  EXPECT_EQ(s.custom_quality, 100);
  EXPECT_EQ(Page()->Quality(), 100);
  EXPECT_EQ(Page()->ActionIndex(), 0);
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kSettings);
  EXPECT_EQ(El("Edt_Code").text, bundle::PicturesDir());
  // The shipped size list: nine entries, the first two by name.
  EXPECT_EQ(Page()->SizeList().size(), 9u);
  const std::vector<std::string> &sizes = El("Comb_Resize").items;
  ASSERT_EQ(sizes.size(), 9u);
  EXPECT_EQ(sizes[0], "<IDS_ORIGINAL>");
  EXPECT_EQ(sizes[1], "<IDS_SCREENSIZE>");
  EXPECT_EQ(sizes[2], "3000 px");
  EXPECT_EQ(El("Comb_Format").items, (std::vector<std::string>{"<IDS_NAME_JPG>", "<IDS_NAME_TIF>"}));
  EXPECT_EQ(El("Comb_Action").items.size(), 3u);
  EXPECT_EQ(El("Comb_Action").selection, 0);
  EXPECT_EQ(El("Scr_Quality").maximum, 100);
  // The slider belongs to the custom level, index 3; the default index 0 has a fixed quality and
  // leaves it hidden.
  EXPECT_FALSE(El("Dpl_srolQuality").visible);
  EXPECT_TRUE(El("Dpn_Setting").visible);
  EXPECT_FALSE(El("Dpn_Exporting").visible);
  EXPECT_FALSE(El("Dpn_Finish").visible);
  // The sub-folder name is the minute's stamp, yyyyMMddHHmm.
  EXPECT_EQ(Page()->SubFolderName().size(), 12u);
  EXPECT_EQ(El("Edt_FolderName").text, Page()->SubFolderName());
}

// The three values are repaired in different ways. A bad resize or format index falls back to 0,
// not to the nearest valid one, while the custom quality is held to 0 to 100, so 250 becomes 100
// and -5 becomes 0.
TEST_F(ExportDlgTest, StoredValuesOutOfRangeAreClampedOnLoad) {
  struct Case {
    int resize, format, custom;
    int want_resize, want_format, want_custom;
  } cases[] = {
      {8, 1, 50, 8, 1, 50},     // last entry, TIFF
      {9, 2, 250, 0, 0, 100},   // past the nine entries, no such format
      {-1, -1, -5, 0, 0, 0},
      {1, 0, 100, 1, 0, 100},  // the screen size
  };
  // Each row writes all three keys, so nothing carries over from the row before.
  for (const Case &c : cases) {
    env_.profile.SetUserProfileInt("ExportSetting", "ResizeIndex", c.resize);
    env_.profile.SetUserProfileInt("ExportSetting", "FormatIndex", c.format);
    env_.profile.SetUserProfileInt("ExportSetting", "CustomQuality", c.custom);
    ExportSettings s = LoadExportSettings(&env_.profile, "/pictures", 9);
    EXPECT_EQ(s.resize_index, c.want_resize) << c.resize;
    EXPECT_EQ(s.format_index, c.want_format) << c.format;
    EXPECT_EQ(s.custom_quality, c.want_custom) << c.custom;
  }
  // Two entries only: index 1 is still the screen size, 2 has no size.
  env_.profile.SetUserProfileInt("ExportSetting", "ResizeIndex", 2);
  EXPECT_EQ(LoadExportSettings(&env_.profile, "/p", 2).resize_index, 0);
  env_.profile.SetUserProfileInt("ExportSetting", "ResizeIndex", 1);
  // Index 1 is accepted even with a list length of 0, because the screen size does not depend on
  // the list.
  EXPECT_EQ(LoadExportSettings(&env_.profile, "/p", 0).resize_index, 1);
  env_.profile.SetUserProfileString("ExportSetting", "ExportPath", "/chosen");
  // A stored path wins over the fallback passed in.
  EXPECT_EQ(LoadExportSettings(&env_.profile, "/p", 0).export_path, "/chosen");
}

// A separator ends an entry instead of starting one. A trailing one therefore adds nothing, a
// doubled one leaves an empty entry in the middle, and a lone one gives a single empty entry.
TEST(ExportSizeListTest, SplitsAtEverySeparator) {
  EXPECT_EQ(SplitExportSizeList("1;2;1024;"), (std::vector<std::string>{"1", "2", "1024"}));
  EXPECT_EQ(SplitExportSizeList("1;2;1024"), (std::vector<std::string>{"1", "2", "1024"}));
  EXPECT_EQ(SplitExportSizeList(""), std::vector<std::string>{});
  EXPECT_EQ(SplitExportSizeList("a;;1;"), (std::vector<std::string>{"a", "", "1"}));
  EXPECT_EQ(SplitExportSizeList(";"), (std::vector<std::string>{""}));
}

TEST(ExportTextTest, NumbersSpaceAndFormats) {
  struct {
    uint64_t bytes, mb;
  } space[] = {{0, 0}, {1, 1}, {1048575, 1}, {1048576, 2}, {5 * 1048576 + 7, 6}};
  // The result is the whole megabytes plus one, except that zero bytes stay 0. Exactly 1048576
  // bytes therefore give 1 + 1 = 2, which plain rounding up would not.
  for (auto c : space) EXPECT_EQ(ExportSpaceUsedMB(c.bytes), c.mb) << c.bytes;
  // Placeholders take the numbers in order or by position, a doubled percent sign becomes one, and
  // a placeholder that is not for a number is left as it stands.
  EXPECT_EQ(ExportFormatNumbers("%d photos, %d files", {3, 6}), "3 photos, 6 files");
  EXPECT_EQ(ExportFormatNumbers("%2$d of %1$d", {3, 6}), "6 of 3");
  EXPECT_EQ(ExportFormatNumbers("%lld MB, 100%%", {12}), "12 MB, 100%");
  EXPECT_EQ(ExportFormatNumbers("%s stays", {1}), "%s stays");
  struct {
    const char *text;
    size_t limit;
    int32_t value;
  } numbers[] = {{"250", 31, 250}, {"-5", 31, -5}, {"abc", 31, 0}, {" 73x", 31, 73},
                 {"99999999999", 31, INT32_MAX}, {"12345", 3, 123}, {"+7", 31, 7}};
  // At most limit characters are read, so 12345 with limit 3 gives 123. Leading space and a sign
  // are accepted, reading stops at the first other character, text without digits gives 0, and a
  // value too large becomes INT32_MAX.
  for (auto c : numbers) EXPECT_EQ(ExportDecimalValue(c.text, c.limit), c.value) << c.text;
}

TEST_F(ExportDlgTest, QualityTypedScrolledAndChosen) {
  Open();
  CExportMainPage *page = Page();
  page->OnQualitySelected(3);  // custom: the field and the slider show
  EXPECT_TRUE(El("Dpl_srolQuality").visible);
  EXPECT_TRUE(El("Pan_Process").visible);
  EXPECT_EQ(El("Edt_SrcollQuality").text, "100");
  // A null in shown means the field must be left alone. Only a number out of range is written
  // back; "abc" counts as 0, but its text stays so that typing is not disturbed.
  struct {
    const char *typed, *shown;
    int quality;
  } typed[] = {{"250", "100", 100}, {"-5", "0", 0}, {"abc", nullptr, 0}, {"42", nullptr, 42}};
  for (auto c : typed) {
    // A marker the page would not write, so a rewritten field can be told from an untouched one.
    El("Edt_SrcollQuality").text = "unchanged";
    page->OnQualityTyped(c.typed);
    EXPECT_EQ(El("Edt_SrcollQuality").text, c.shown ? c.shown : "unchanged") << c.typed;
    EXPECT_EQ(page->Quality(), c.quality) << c.typed;
    EXPECT_EQ(Stored("CustomQuality"), c.quality) << c.typed;
    EXPECT_EQ(El("Scr_Quality").value, c.quality) << c.typed;
  }
  // The scroll position is cut, not rounded: 73.9 gives 73.
  page->OnQualityScrolled(PubQuindle::kScrollThumbMove, 73.9);
  EXPECT_EQ(page->Quality(), 73);
  EXPECT_EQ(Stored("CustomQuality"), 73);
  EXPECT_EQ(El("Edt_SrcollQuality").text, "73");
  page->OnQualityScrolled(PubQuindle::kScrollPageForward, 90);  // page steps are ignored
  EXPECT_EQ(page->Quality(), 73);
  for (auto [index, quality] : {std::pair{0, 100}, {1, 85}, {2, 60}}) {
    page->OnQualitySelected(index);
    EXPECT_EQ(page->Quality(), quality);
    EXPECT_FALSE(El("Dpl_srolQuality").visible);
  }
  page->OnQualitySelected(7);  // no such level: the quality stays
  EXPECT_EQ(page->Quality(), 60);
  // The fallback of -1 shows that the 0 is really stored and is not the answer for a missing key.
  // Choosing levels 3, 0, 1, 2 and 7 above left it alone.
  EXPECT_EQ(Stored("QualityIndex", -1), 0);  // never stored by the page
  // TIFF disables the quality controls, JPEG enables them.
  page->OnFormatSelected(1);
  EXPECT_FALSE(El("Comb_Quality").enabled);
  EXPECT_FALSE(El("Dpl_srolQuality").enabled);
  EXPECT_EQ(Stored("FormatIndex"), 1);
  page->OnFormatSelected(0);
  EXPECT_TRUE(El("Comb_Quality").enabled);
}

TEST_F(ExportDlgTest, ChoosingAFolderStoresItAndCancellingChangesNothing) {
  Open();
  env_.ui.open_answers.push_back(std::vector<std::string>{"/chosen/folder"});
  // An empty optional plays the cancelled panel; it answers the second call to ChooseExportFolder.
  env_.ui.open_answers.push_back(std::nullopt);
  Page()->ChooseExportFolder();
  ASSERT_EQ(env_.ui.open_panels.size(), 1u);
  EXPECT_TRUE(env_.ui.open_panels[0].folders_only);
  EXPECT_TRUE(env_.ui.open_panels[0].can_create_folders);
  EXPECT_EQ(env_.ui.open_panels[0].prompt, "<IDS_EXPORT_CHOOSE>");
  // The panel opens on the current export folder, which is still the first-run default.
  EXPECT_EQ(env_.ui.open_panels[0].folder, bundle::PicturesDir());
  EXPECT_EQ(env_.profile.GetUserProfileString("ExportSetting", "ExportPath", ""), "/chosen/folder");
  EXPECT_EQ(El("Edt_Code").text, "/chosen/folder");
  Page()->ChooseExportFolder();
  EXPECT_EQ(Page()->Settings().export_path, "/chosen/folder");
}

TEST_F(ExportDlgTest, ALongDestinationGivesThePathErrorAndNoRun) {
  TempFolder out;
  Open();
  // The export folder and the 12-character sub-folder name: 260 together is refused, 259 is not.
  auto folder_of = [&](size_t total) {
    // Pads the path with "d" and puts in a slash at every hundredth character, so no padded name
    // passes 99 characters and the folders can really be created. The result is total - 12 long:
    // 248 for 260 and 247 for 259.
    std::string path = out.path + "/";
    while (path.size() + 12 < total) path += path.size() % 100 == 99 ? '/' : 'd';
    return path.substr(0, total - 12);
  };
  // The sub-folder setting is loaded when the dialog opens, so it is stored between closing and
  // opening again.
  dlg_->Uninit();
  env_.profile.SetUserProfileInt("ExportSetting", "CreateSubFolder", 1);
  Open();
  ASSERT_TRUE(Page()->Settings().create_sub_folder);
  env_.ui.open_answers.push_back(std::vector<std::string>{folder_of(260)});
  Page()->ChooseExportFolder();
  Page()->Start();
  ASSERT_EQ(env_.ui.alerts.size(), 1u);
  EXPECT_EQ(env_.ui.alerts[0].message, "<IDS_EXPORTERROR>");
  EXPECT_EQ(env_.ui.alerts[0].buttons, std::vector<std::string>{"<IDS_OK>"});
  EXPECT_EQ(env_.ui.alerts[0].style, shellui::AlertStyle::kCritical);
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kSettings);
  // A refused start leaves no trace: no destination is set and no action is tracked.
  EXPECT_TRUE(Page()->Destination().empty());
  EXPECT_TRUE(env_.tracked.empty());
  // 247 + 12 = 259 passes. The slash that joins the parts is not counted by the check, which is
  // why the finished path below has 260 characters.
  env_.ui.open_answers.push_back(std::vector<std::string>{folder_of(259)});
  Page()->ChooseExportFolder();
  Page()->Start();
  EXPECT_EQ(env_.ui.alerts.size(), 1u);
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kExporting);
  EXPECT_EQ(Utf16Length(Page()->Destination()), 260u);  // folder, "/", name
  EXPECT_TRUE(std::filesystem::is_directory(Page()->Destination()));
  // Ends the worker while the temporary folder still exists; that folder is destroyed before
  // TearDown runs.
  Deliver();
}

TEST_F(ExportDlgTest, ADestinationThatCannotBeWrittenStopsWithThePathError) {
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  Open();
  const std::string locked = out.File("locked");
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  // The parent of this path is a regular file, so the folder cannot be created, whatever the
  // user's rights.
  const std::string under_file = out.File("plain") + "/sub";
  std::ofstream(out.File("plain")) << "x";
  std::vector<std::string> folders = {under_file};
  if (geteuid() != 0) folders.push_back(locked);  // modes do not hold back root
  for (const std::string &folder : folders) {
    env_.ui.open_answers.push_back(std::vector<std::string>{folder});
    Page()->ChooseExportFolder();
    const size_t alerts = env_.ui.alerts.size();
    Page()->Start();
    EXPECT_EQ(env_.ui.alerts.size(), alerts + 1) << folder;
    EXPECT_EQ(env_.ui.alerts.back().message, "<IDS_EXPORTERROR>");
    EXPECT_EQ(Page()->GetState(), CExportMainPage::kSettings);
  }
  if (geteuid() != 0) {
    // A refused folder must not keep a probe file or any output.
    EXPECT_TRUE(std::filesystem::is_empty(locked));
  }
  // No notice means that the worker never began a run for any of these folders.
  EXPECT_TRUE(env_.processor->Notices().empty());
  ::chmod(locked.c_str(), 0700);
}

// A read-only mount, in a child of its own mount name space (root only; skipped elsewhere).
TEST(ExportFolderWritableTest, ReadOnlyMountsModesAndMissingFolders) {
  TempFolder out;
  EXPECT_TRUE(ExportFolderWritable(out.path));
  EXPECT_TRUE(std::filesystem::is_empty(out.path));  // the probe leaves nothing
  EXPECT_FALSE(ExportFolderWritable(out.File("missing")));
  // The mount is made in a child process, so the name space of the test process and its other
  // tests stays as it was.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mounts may be shared between name spaces. Making the whole tree private first keeps the
    // tmpfs from spreading back to the parent's name space.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", out.path.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
      _exit(77);
    // Leaves with _exit so the child runs none of the parent's cleanup, such as the destructor
    // that removes the temporary folder. Code 0 is the wanted refusal, 1 a wrong answer, and 77
    // above means the mount could not be set up.
    _exit(ExportFolderWritable(out.path) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so that case fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount name space here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only mount was taken for writable";
}

TEST_F(ExportDlgTest, ARunWritesTheFilesShowsProgressAndTheSummary) {
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  Open();
  EXPECT_EQ(El("Txt_Info").text, "2 photos, 4 files");
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  Page()->OnResizeSelected(8);  // 640 px
  Page()->OnNameRuleSelected(0);
  Page()->Start();
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kExporting);
  EXPECT_TRUE(El("Dpn_Exporting").visible);
  EXPECT_FALSE(El("Dpn_Setting").visible);
  int32_t w = 0, h = 0;
  Page()->GetTargetSize(&w, &h);
  // A pixel entry gives the same limit for both sides.
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 640);
  // Start has reported these five codes by the time it returns; the 8 is the resize index chosen
  // above. Later checks skip them with begin() + 5.
  EXPECT_EQ(env_.tracked, (std::vector<DlgTracked>{{3201, {1}}, {3205, {8}}, {3204, {0}}, {3206, {0}}, {3207, {0}}}));
  Deliver();
  // Each name is the photo's name, an underscore and the style's name, which is what name rule 0
  // gives.
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"a_Bright.jpg", "a_Soft.jpg", "b_Bright.jpg", "b_Soft.jpg"}));
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kFinished);
  // Each file's notices carry the files handled before it: 0, 1, 2, 3 of 4, about to be made
  // and then written; the summary replaces the bar after the last.
  EXPECT_EQ(El("Scr_Process").values, (std::vector<double>{0, 0, 25, 25, 50, 50, 75, 75}));
  // The text left at the end names the last file made: the second photo with its second style.
  EXPECT_EQ(El("Txt_FileName").text, "<IDS_EXPORTFILE> b_Bright");
  EXPECT_EQ(El("Txt_ExportNumber").text, "Exported: 4");
  // These lines count photos, not files: 2 here, although 4 files were written.
  EXPECT_EQ(El("Txt_FaceNum").text, "one face 2");
  EXPECT_EQ(El("Txt_MultiFaceNum").text, "faces 0");
  EXPECT_EQ(El("Txt_NoFaceNum").text, "no face 0");
  uint64_t bytes = 0;
  for (const std::string &name : out.Names()) bytes += std::filesystem::file_size(out.File(name));
  // Same rule as ExportSpaceUsedMB: whole megabytes plus one, taken from the real sizes on disk.
  EXPECT_EQ(El("Txt_SpaceUsed").text, std::to_string(bytes / 1048576 + 1) + " MB");
  EXPECT_EQ(El("Btn_DestFolder").text, out.path);
  EXPECT_EQ(El("Txt_Date").text, "<IDS_EXPORTRESDATE>" + ExportDateStamp());
  EXPECT_TRUE(El("Dpn_Finish").visible);
  // Without the style panel only the set's counts are reported: 2403 and 3301.
  std::vector<uint32_t> codes;
  for (const DlgTracked &t : env_.tracked) codes.push_back(t.code);
  EXPECT_EQ(std::vector<uint32_t>(codes.begin() + 5, codes.end()), (std::vector<uint32_t>{2403, 3301}));
  // The count of 4 files travels as four bytes, lowest first.
  EXPECT_EQ(env_.tracked.back().data, (std::vector<uint8_t>{4, 0, 0, 0}));
  EXPECT_TRUE(env_.log.empty());
  // "ExportSetting" is kept when the window goes.
  dlg_->Uninit();
  dlg_ = nullptr;
  EXPECT_EQ(env_.profile.GetUserProfileString("ExportSetting", "ExportPath", ""), out.path);
  EXPECT_EQ(Stored("ResizeIndex"), 8);
  EXPECT_EQ(Stored("FormatIndex"), 0);
  EXPECT_EQ(Stored("FileNameRule"), 0);
  EXPECT_EQ(Stored("CreateSubFolder"), 0);
}

// "In a new folder" ticked in the window writes into the named sub-folder and is kept; a name
// that would leave the export folder is not taken.
TEST_F(ExportDlgTest, InANewFolderIsHonouredWithTheTypedName) {
  const struct {
    const char *typed;
    bool taken;
  } names[] = {{"  Holiday  ", true}, {"..", false}, {"a/b", false}, {"", false}, {".", false}, {"x y", true}};
  // An accepted name loses its outer blanks but keeps inner ones. Empty text and "." would mean
  // the export folder itself, ".." its parent, and a slash another level, so these give no value.
  for (const auto &n : names) {
    const std::optional<std::string> name = ExportSubFolderName(n.typed);
    EXPECT_EQ(name.has_value(), n.taken) << n.typed;
  }
  EXPECT_EQ(ExportSubFolderName("  Holiday  ").value_or(""), "Holiday");
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  Open();
  ASSERT_FALSE(Page()->Settings().create_sub_folder);
  const std::string stamp = Page()->SubFolder();
  EXPECT_EQ(stamp, El("Edt_FolderName").text);
  EXPECT_FALSE(El("Edt_FolderName").enabled);
  Page()->OnSubFolderToggled(true);
  EXPECT_TRUE(El("Edt_FolderName").enabled);
  // Refused text leaves the previous name in force, here still the stamp.
  Page()->OnSubFolderTyped("../escape");
  EXPECT_EQ(Page()->SubFolder(), stamp);
  Page()->OnSubFolderTyped("Holiday");
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  Page()->Start();
  EXPECT_EQ(Page()->Destination(), out.path + "/Holiday");
  Deliver();
  EXPECT_EQ(out.Names(), std::vector<std::string>{"Holiday"});
  // A directory iterator equal to the default one has reached the end, so this checks that the
  // sub-folder is not empty.
  EXPECT_EQ(std::filesystem::directory_iterator(out.path + "/Holiday") == std::filesystem::directory_iterator(), false);
  // "Show Results": the compare page opens on its first result, not on an empty page.
  Page()->ShowResults();
  ASSERT_NE(dlg_->GetComparePage(), nullptr);
  // Starts at -1, so a call that wrote nothing would fail the checks below.
  int32_t group = -1, item = -1;
  dlg_->GetCompareSets()->m_pResultSet->GetCurrentPosition(&group, &item);
  EXPECT_EQ(group, 0);
  EXPECT_GE(item, 0);
  dlg_->Uninit();
  dlg_ = nullptr;
  EXPECT_EQ(Stored("CreateSubFolder"), 1);
}

TEST_F(ExportDlgTest, TheEndActionReachesThePowerServiceAndNothingElse) {
  struct Case {
    int action;
    bool refuse;
    const char *call, *line;
  } cases[] = {{1, false, "sleep", "Computer is going to sleep!"},
               {1, true, "sleep", "Computer wouldn't sleep"},
               {2, false, "shutdown", "Computer is going to shutdown!"},
               {2, true, "shutdown", "Computer wouldn't shutdown"},
               {0, false, nullptr, nullptr}};
  // Source folder and photos serve all cases; only the destination is new in each round.
  TempFolder src;
  AddPhotos(src);
  for (const Case &c : cases) {
    TempFolder out;
    // The power service, log and shell are reset while no dialog is open, so each case sees only
    // its own calls. They are assigned in place and keep their addresses.
    env_.power = power::RecordingPowerService();
    env_.power.refuse_requests = c.refuse;
    env_.log.clear();
    env_.ui = shellui::ScriptedShellUI();
    Open();
    env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
    Page()->ChooseExportFolder();
    Page()->OnActionSelected(c.action);
    EXPECT_EQ(Stored("ActionIndex"), c.action);
    Page()->Start();
    Deliver();
    ASSERT_EQ(Page()->GetState(), CExportMainPage::kFinished);
    // The create comes from Open. Its release is not in the list yet, because Uninit runs after
    // this check.
    std::vector<std::string> want = {"create NoDisplaySleepAssertion 255 Describe Activity Type"};
    if (c.call) want.push_back(c.call);
    EXPECT_EQ(env_.power.calls, want) << c.action;
    EXPECT_EQ(env_.log, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.action;
    // A refused sleep or shut-down is only logged; it raises no alert.
    EXPECT_TRUE(env_.ui.alerts.empty());
    EXPECT_TRUE(env_.ui.files.empty());
    EXPECT_TRUE(env_.ui.urls.empty());
    // Closes the dialog before this round's destination folder is destroyed.
    dlg_->Uninit();
    dlg_ = nullptr;
    // Reopening starts with "do nothing" again.
    Open();
    EXPECT_EQ(Page()->ActionIndex(), 0);
    dlg_->Uninit();
    dlg_ = nullptr;
  }
}

TEST_F(ExportDlgTest, KeysStopCloseAndStart) {
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  // The worker waits on a photo still in detection until it is stopped.
  env_.photos[0]->SetDetectStatus(kDetectStateAnalysing);
  Open();
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  // The first photo is still in detection, so the run is still going when the next keys arrive.
  Page()->OnKey(kKeyReturn);
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kExporting);
  Page()->OnKey(kKeyReturn);  // not in the exporting state
  Page()->OnKey(kKeyEscape);  // stops
  // The same key has two meanings: during a run it stops the run and returns to the settings, and
  // only in the settings state does it close the window.
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kSettings);
  EXPECT_EQ(host_.closes, 0);
  CZBAutoPtr<CResultSingleGroup> group;
  ASSERT_TRUE(dlg_->GetCompareSets()->m_pResultSet->FindGroupBySource(env_.photos[1], &group));
  // The second photo comes after the one the worker was waiting on, so none of its results became
  // valid.
  EXPECT_EQ(group->CountValid(), 0);
  Page()->OnKey(kKeyEscape);  // closes in the settings state
  EXPECT_EQ(host_.closes, 1);
}

TEST_F(ExportDlgTest, ARunThatCannotStartEndsTheExportingState) {
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  // Without a detector the run cannot do its work, yet its last notice must still bring the page
  // out of the exporting state.
  env_.app.has_detector = false;
  Open();
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  Page()->Start();
  Deliver();
  EXPECT_EQ(Page()->GetState(), CExportMainPage::kFinished);
  EXPECT_TRUE(out.Names().empty());
}

TEST_F(ExportDlgTest, OpeningTheDestinationGoesThroughTheWorkspace) {
  TempFolder out;
  Open();
  Page()->OpenDestination();  // no destination yet: nothing
  EXPECT_TRUE(env_.ui.files.empty());
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  // There are no photos here, but the run still ends and sets a destination.
  Page()->Start();
  Deliver();
  Page()->OpenDestination();
  EXPECT_EQ(env_.ui.files, std::vector<std::string>{out.path});
  EXPECT_EQ(env_.tracked.back(), (DlgTracked{3202, {1}}));
}

TEST_F(ExportDlgTest, AFinishedRunReportsTheStylePanelsCountsInOrder) {
  TempFolder out;
  TempFolder src;
  AddPhotos(src);
  env_.has_style_panel = true;
  env_.preset_actions = {3101, 3103};
  env_.custom_count = 3;
  Open();
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  Page()->Start();
  Deliver();
  ASSERT_EQ(Page()->GetState(), CExportMainPage::kFinished);
  // Splits a number into four bytes, lowest first: 5 becomes {5, 0, 0, 0}.
  auto word = [](int32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  // Both photos are at 16 but carry no style resource of their own: 2403 counts none.
  std::vector<DlgTracked> want = {{2500, word(2)}, {2402, word(3)}, {2404, word(5)}, {3101, {1}},
                                  {3103, {1}},     {2403, word(0)}, {3301, word(4)}};
  // The first three numbers are the 2 presets, the 3 custom styles and their sum 5. Then each
  // preset's own code follows with a 1, and the counts of the set come last, ending with the 4
  // files.
  EXPECT_EQ(std::vector<DlgTracked>(env_.tracked.begin() + 5, env_.tracked.end()), want);
}

TEST_F(ExportDlgTest, TheTargetSizeFollowsTheResizeIndex) {
  TempFolder out;
  Open();
  env_.ui.open_answers.push_back(std::vector<std::string>{out.path});
  Page()->ChooseExportFolder();
  // Index 0 sets no limit and gives 0 x 0. It comes after 3000 and again after 800, so a size left
  // over from the case before would show. Index 1 is the fake screen, 1920.7 x 1080.2, with its
  // fractions cut.
  struct {
    int32_t index, width, height;
  } cases[] = {{2, 3000, 3000}, {0, 0, 0}, {1, 1920, 1080}, {7, 800, 800}, {0, 0, 0}};
  for (auto c : cases) {
    Page()->OnResizeSelected(c.index);
    Page()->Start();
    int32_t w = -1, h = -1;
    Page()->GetTargetSize(&w, &h);
    EXPECT_EQ(w, c.width) << c.index;
    EXPECT_EQ(h, c.height) << c.index;
    Deliver();
    // Each case gets a new dialog. The folder was chosen only once and comes back from the stored
    // settings; the last Open is closed by TearDown.
    dlg_->Uninit();
    Open();
  }
}

TEST_F(ExportDlgTest, TheTotalsLineLeavesOutPhotosWithoutAFace) {
  TempFolder src;
  AddPhotos(src);
  Open();
  EXPECT_EQ(El("Txt_Info").text, "2 photos, 4 files");
  env_.photos[1]->SetDetectStatus(4096);  // detection ended without a face after the window opened
  // The totals are counted again from the photos' present state. One photo drops out and the other
  // has two styles, so 1 photo and 2 files remain.
  Page()->RefreshTotals();
  EXPECT_EQ(El("Txt_Info").text, "1 photos, 2 files");
}

TEST_F(ExportDlgTest, NoExportablePhotosStillOpensOnTheSettingsPage) {
  Open();
  EXPECT_EQ(dlg_->GetCurrentPage(), 0);
  // The export set exists even when it is empty, so the page can count it without a special case.
  EXPECT_EQ(dlg_->GetCompareSets()->m_pExportSet->GetCount(), 0);
  EXPECT_EQ(El("Txt_Info").text, "0 photos, 0 files");
}

}  // namespace
