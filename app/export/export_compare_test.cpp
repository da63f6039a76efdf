// The results compare page and its viewer: the face framing scale, the navigation and key
// tables, the zoom lock of the result line, deleting a result into the desktop trash; in a
// stage, the lock against zooming and the bounded retry of a fit onto a face.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "bundle.h"
#include "export_compare_page.h"
#include "export_dlg_test_support.h"
#include "export_test_support.h"
#include "quindle/QuindleView.h"
// Last: the stage harness brings the X11 headers and their macros.
#include "edit_view_test_util.h"

namespace {

using exportdlgtest::DlgFakeEnv;
using exportdlgtest::DlgFakeHost;
using exportdlgtest::DlgRecordingView;
using exportdlgtest::DlgTracked;
using exporttest::MakePhoto;
using exporttest::TempFolder;

// The framing scale by its meaning: the largest scale at which the rectangle fits the view in
// both directions, 90 % of it, at least the fit and at most 4.
double SlowFraming(double W, double H, double rw, double rh, double fit) {
  double fits = W / rw;
  if (H / rh < fits) fits = H / rh;
  double s = fits * 0.9;
  if (s < fit) s = fit;
  if (s > 4.0) s = 4.0;
  return s;
}

TEST(ExportFitToRectScale, FramesTheFaceInItsTighterDirection) {
  struct Case {
    double W, H, rw, rh, fit, want;
  } cases[] = {
      {800, 600, 400, 400, 0.5, 1.35},  // 600 / 400 × 0.9
      {800, 600, 100, 100, 0.5, 4.0},   // 5.4 capped
      {800, 600, 400, 400, 2.0, 2.0},   // never below the fit
      {800, 600, 400, 100, 0.1, 1.8},   // the width limits: 800 / 400 × 0.9
      {800, 600, 800, 600, 0.1, 0.9},   // equal proportions
      {400, 600, 200, 500, 0.1, 1.08},  // a tall view: 600 / 500 × 0.9
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rw << " x " << c.rh << " in " << c.W << " x " << c.H);
    EXPECT_NEAR(ExportFitToRectScale(c.W, c.H, c.rw, c.rh, c.fit), c.want, 1e-12);
    EXPECT_NEAR(ExportFitToRectScale(c.W, c.H, c.rw, c.rh, c.fit), SlowFraming(c.W, c.H, c.rw, c.rh, c.fit), 1e-12);
  }
}

// The page over a window logic with three sources of two styles each, every result written.
class ExportComparePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (data_.path + "/config").c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
      env_.photos.push_back(MakePhoto("/src/" + std::string(name), kDetectStateFacesReady, {"Soft", "Bright"}, 64, 48));
    dlg_ = new CExportDlg(&env_, &host_, nullptr);
    dlg_->Init();
    sets_ = dlg_->GetCompareSets();
    ASSERT_NE(sets_, nullptr);
    for (const char *name : {"a", "b", "c"})
      for (const char *style : {"Soft", "Bright"})
        ASSERT_TRUE(sets_->m_pResultSet->AddResult(nullptr, ("/src/" + std::string(name) + ".jpg").c_str(), style,
                                                   (out_.path + "/" + name + "_" + style + ".jpg").c_str(), 10, 20,
                                                   {0, 0, 0, 64, 48}));
    page_ = new CExportComparePage(dlg_, nullptr, nullptr, std::make_unique<DlgRecordingView>(&elements_));
    ASSERT_EQ(page_->Init(), 1);
    page_->Show(true, 0);
    page_->SetTrashFunction([this](const std::string &path) {
      trashed_.push_back(path);
      return true;
    });
  }
  void TearDown() override {
    if (page_) page_->Uninit();
    page_ = nullptr;
    if (dlg_) dlg_->Uninit();
    dlg_ = nullptr;
  }
  void GoTo(int32_t source, int32_t item) {
    sets_->SetCurrent(source, 1, true);
    sets_->m_pResultSet->SetCurrentIndex(source, item, 1, true);
  }
  void Where(int32_t *source, int32_t *item) {
    int32_t g = -1;
    *source = sets_->m_pExportSet->GetCurrentIndex();
    sets_->m_pResultSet->GetCurrentPosition(&g, item);
    EXPECT_EQ(g, *source);  // the result group follows the source
  }
  CResultMediaInfo *Result(int32_t source, int32_t item) {
    CZBAutoPtr<CMediaSetSingleGroup> g;
    CZBAutoPtr<CMediaInfo> r;
    if (!sets_->m_pResultSet->GetGroupAt(source, &g) || !g->GetMediaInfoAt(item, &r)) return nullptr;
    return static_cast<CResultMediaInfo *>(r.get());
  }
  bool On(const char *name) { return elements_[name].enabled; }

  TempFolder data_, out_;
  DlgFakeEnv env_;
  DlgFakeHost host_;
  CZBAutoPtr<CExportDlg> dlg_;
  CCompareFileSetMgr *sets_ = nullptr;
  CZBAutoPtr<CExportComparePage> page_;
  std::map<std::string, exportdlgtest::DlgElementState> elements_;
  std::vector<std::string> trashed_;
};

// Source i of n = 3, result k of c = 2: which arrows are on, and where each arrow leads.
TEST_F(ExportComparePageTest, NavigationTable) {
  struct Case {
    int32_t i, k;
    bool left, right, left_e, right_e;
    int32_t prev_src, next_src;                  // source after the source arrows
    int32_t prev_res_src, prev_res_item;         // after the previous-result arrow
    int32_t next_res_src, next_res_item_or_any;  // after the next-result arrow (-9: any item)
    const char *num, *num_e;
  } cases[] = {
      {0, 0, false, true, false, true, 0, 1, 0, 0, 0, 1, "1/3", "1/2"},
      {0, 1, false, true, true, true, 0, 1, 0, 0, 1, -9, "1/3", "2/2"},
      {1, 0, true, true, true, true, 0, 2, 0, -9, 1, 1, "2/3", "1/2"},
      {2, 1, true, false, true, false, 1, 2, 2, 0, 2, 1, "3/3", "2/2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "i " << c.i << " k " << c.k);
    GoTo(c.i, c.k);
    page_->UpdateSourceLine();
    page_->UpdateResultLine();
    EXPECT_EQ(On("Btn_Left"), c.left);
    EXPECT_EQ(On("Btn_Right"), c.right);
    EXPECT_EQ(On("Btn_LeftE"), c.left_e);
    EXPECT_EQ(On("Btn_RightE"), c.right_e);
    EXPECT_EQ(elements_["Txt_Num"].text, c.num);
    EXPECT_EQ(elements_["Txt_NumE"].text, c.num_e);
    EXPECT_EQ(elements_["Txt_Name"].text, std::string(1, char('a' + c.i)) + ".jpg");
    EXPECT_EQ(elements_["Txt_Size"].text, "64X48");
    int32_t s = -1, k = -1;
    page_->PreviousSource();
    Where(&s, &k);
    EXPECT_EQ(s, c.prev_src);
    GoTo(c.i, c.k);
    page_->NextSource();
    Where(&s, &k);
    EXPECT_EQ(s, c.next_src);
    GoTo(c.i, c.k);
    page_->PreviousResult();
    Where(&s, &k);
    EXPECT_EQ(s, c.prev_res_src);
    if (c.prev_res_item != -9) EXPECT_EQ(k, c.prev_res_item);
    GoTo(c.i, c.k);
    page_->NextResult();
    Where(&s, &k);
    EXPECT_EQ(s, c.next_res_src);
    if (c.next_res_item_or_any != -9) EXPECT_EQ(k, c.next_res_item_or_any);
  }
}

// The result line follows the sets' notifications: moving through the sets with the page's own
// commands updates its texts.
TEST_F(ExportComparePageTest, TheLinesFollowTheSets) {
  GoTo(0, 0);
  page_->NextSource();
  EXPECT_EQ(elements_["Txt_Num"].text, "2/3");
  EXPECT_EQ(elements_["Txt_Name"].text, "b.jpg");
  int32_t g = -1, k = -1;
  sets_->m_pResultSet->GetCurrentPosition(&g, &k);
  EXPECT_EQ(elements_["Txt_NameE"].text, k == 1 ? "b_Bright.jpg" : "b_Soft.jpg");
  page_->NextResult();
  sets_->m_pResultSet->GetCurrentPosition(&g, &k);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(elements_["Txt_NameE"].text, "b_Bright.jpg");
  EXPECT_EQ(elements_["Txt_NumE"].text, "2/2");
  EXPECT_EQ(elements_["Txt_SizeE"].text, "64X48");
}

// The lock holds unless the result is within 1 pixel of the source in both directions.
TEST_F(ExportComparePageTest, ZoomLockUnderTwoPixels) {
  struct Case {
    uint32_t w, h;
    bool locked;
  } cases[] = {{64, 48, false}, {65, 49, false}, {63, 47, false}, {66, 48, true},
               {62, 48, true},  {64, 50, true},  {64, 46, true},  {32, 24, true}};
  GoTo(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    Result(0, 0)->SetResult(out_.path + "/a_Soft.jpg", 10, 20, {0, 0, 0, c.w, c.h});
    page_->UpdateResultLine();
    EXPECT_EQ(page_->IsZoomLocked(), c.locked);
  }
  Result(0, 0)->Reset();  // not written: locked
  page_->UpdateResultLine();
  EXPECT_TRUE(page_->IsZoomLocked());
  EXPECT_EQ(elements_["Txt_NameE"].text, "");
}

TEST_F(ExportComparePageTest, KeyTable) {
  const uint32_t command = PubQuindle::ModifiersFromState(GDK_CONTROL_MASK);
  EXPECT_EQ(command, 1u << 20);
  struct Case {
    guint keyval;
    int32_t from, to;
  } cases[] = {
      {GDK_KEY_Home, 2, 0},      {GDK_KEY_Page_Up, 2, 1}, {GDK_KEY_End, 0, 2},
      {GDK_KEY_Page_Down, 0, 1}, {GDK_KEY_Page_Up, 0, 0}, {GDK_KEY_Page_Down, 2, 2},
      {GDK_KEY_Escape, 1, 1},    {GDK_KEY_a, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyval);
    GoTo(c.from, 0);
    page_->OnKeyDown(PubQuindle::KeyCodeFromKeyval(c.keyval), 0);
    EXPECT_EQ(sets_->m_pExportSet->GetCurrentIndex(), c.to);
  }
  // Return goes back to the settings page.
  dlg_->SwitchPage(1, 0, false, false);
  page_->OnKeyDown(PubQuindle::KeyCodeFromKeyval(GDK_KEY_Return), 0);
  EXPECT_EQ(dlg_->GetCurrentPage(), 0);

  // Delete needs Command and an enabled delete button (the result's full image shown).
  GoTo(0, 0);
  page_->UpdateResultLine();
  page_->OnKeyDown(PubQuindle::KeyCodeFromKeyval(GDK_KEY_BackSpace), command);
  EXPECT_TRUE(trashed_.empty());
  EXPECT_TRUE(env_.tracked.empty());
  Result(0, 0)->SetImageStatus(kImageStateLoaded);
  page_->UpdateResultLine();
  ASSERT_TRUE(On("Btn_Delete"));
  page_->OnKeyDown(PubQuindle::KeyCodeFromKeyval(GDK_KEY_BackSpace), 0);
  EXPECT_EQ(Result(0, 1)->GetStyleId(), "Bright");  // nothing removed yet
  EXPECT_TRUE(env_.tracked.empty());
}

// Deleting: the result leaves the set; its file goes to the trash only when it exists; the
// Command-Delete key reports 3402 with 1.
TEST_F(ExportComparePageTest, DeleteRemovesTheResultAndTrashesItsFile) {
  const std::string file = out_.path + "/a_Soft.jpg";
  std::ofstream(file) << "jpeg";
  GoTo(0, 0);
  Result(0, 0)->SetImageStatus(kImageStateLoaded);
  page_->UpdateResultLine();
  ASSERT_TRUE(On("Btn_Delete"));
  page_->OnKeyDown(PubQuindle::KeyCodeFromKeyval(GDK_KEY_BackSpace), 1u << 20);
  EXPECT_EQ(trashed_, std::vector<std::string>{file});
  EXPECT_EQ(env_.tracked, (std::vector<DlgTracked>{{3402, {1}}}));
  CZBAutoPtr<CMediaSetSingleGroup> group;
  ASSERT_TRUE(sets_->m_pResultSet->GetGroupAt(0, &group));
  EXPECT_EQ(group->GetCount(), 1);
  EXPECT_EQ(Result(0, 0)->GetStyleId(), "Bright");
  // The next one has no file: it leaves the set, nothing is trashed.
  sets_->m_pResultSet->SetCurrentIndex(0, 0, 1, true);
  page_->DeleteCurrentResult();
  EXPECT_EQ(trashed_.size(), 1u);
  EXPECT_EQ(group->GetCount(), 0);
  page_->UpdateResultLine();
  EXPECT_FALSE(On("Btn_LeftE"));
  EXPECT_FALSE(On("Btn_Delete"));
}

// A file written while no result is shown makes its result current again when it is the current
// one; the right side then waits for the image and shows its mark after 0.1 s.
TEST_F(ExportComparePageTest, FileWrittenAndTheWaitingMark) {
  GoTo(1, 1);
  Result(1, 1)->Reset();
  Result(1, 1)->SetResult(out_.path + "/b_Bright.jpg", 10, 20, {0, 0, 0, 64, 48});
  ASSERT_TRUE(page_->ShownResultPath().empty() || page_->ShownResultPath() == out_.path + "/b_Bright.jpg");
  sets_->m_pResultSet->SetCurrentIndex(1, 0, 1, true);         // b_Soft shown
  page_->OnResultEvent(kMediaEventCurrentChanged, 5, nullptr);  // no such item: nothing shown
  EXPECT_TRUE(page_->ShownResultPath().empty());
  page_->OnFileWritten("/src/b.jpg", out_.path + "/b_Bright.jpg");  // not the current item
  EXPECT_TRUE(page_->ShownResultPath().empty());
  page_->OnFileWritten("/src/b.jpg", out_.path + "/b_Soft.jpg");  // the current one
  EXPECT_EQ(page_->ShownResultPath(), out_.path + "/b_Soft.jpg");
  EXPECT_TRUE(page_->IsWaitingShown(2));
  EXPECT_FALSE(elements_["Pan_Waiting"].checked);
  EXPECT_TRUE(edit_view_test::PumpUntil([&] { return elements_["Chk_wait"].checked; }, 2.0));
  EXPECT_TRUE(elements_["Pan_Waiting"].visible);
  // The page hidden: notifications are refused.
  page_->Show(false, 0);
  EXPECT_EQ(page_->OnResultEvent(kMediaEventCurrentChanged, 0, nullptr), HRESULT(0x80000008));
  EXPECT_EQ(page_->OnSourceEvent(kMediaEventCurrentChanged, 0, nullptr), HRESULT(0x80000008));
}

// GIO's trash moves the file into the user's trash folder under XDG_DATA_HOME. Run in a fresh
// process, so that GLib reads the variable set here.
TEST(ExportMoveToTrash, PutsTheFileIntoTheDesktopTrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempFolder home;
        ::setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        const std::string file = home.path + "/a_Soft.jpg";
        std::ofstream(file) << "jpeg";
        std::string error;
        const bool moved = ExportMoveToTrash(file, &error);
        struct stat st;
        const bool gone = stat(file.c_str(), &st) != 0;
        const bool in_trash = stat((home.path + "/Trash/files/a_Soft.jpg").c_str(), &st) == 0;
        const bool info = stat((home.path + "/Trash/info/a_Soft.jpg.trashinfo").c_str(), &st) == 0;
        const bool missing = !ExportMoveToTrash(home.path + "/none.jpg", &error) && !error.empty();
        _exit(moved && gone && in_trash && info && missing ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The viewer in a stage: two viewers side by side and its controls.
// The compare page's viewer part: two photo viewers side by side over the zoom controls.
const char *const kCompareMarkup = R"(
<Grid id="Pan_Compare" BkColor="#FF000000">
  <Grid.RowDefinitions>
    <RowDefinition HeightType="Star" Height="1"/>
    <RowDefinition HeightType="Pixel" Height="36"/>
  </Grid.RowDefinitions>
  <Grid Grid.Row="0">
    <Grid.ColumnDefinitions>
      <ColumnDefinition WidthType="Star" Width="1"/>
      <ColumnDefinition WidthType="Star" Width="1"/>
    </Grid.ColumnDefinitions>
    <PhotoViewer id="pv_Ctrl_left" Grid.Column="0"/>
    <PhotoViewer id="pv_Ctrl_right" Grid.Column="1"/>
  </Grid>
  <Panel Grid.Row="1" LayoutMethod="Horizontal">
    <CheckBox id="Chk_Compare" Width="60" Height="24"/>
    <CheckBox id="Chk_Zoom" Width="60" Height="24"/>
    <Button id="Btn_ZoomIn" Width="30" Height="24"/>
    <Button id="Btn_ZoomOut" Width="30" Height="24"/>
  </Panel>
</Grid>)";

// The pages' texts carry their tips: a name cut to its field shows whole in the tip.
TEST(ExportPageView, TextsAndTheirTipsReachTheElements) {
  ASSERT_TRUE(quindle_harness::SharedXServer().ok());
  quindle_harness::Stage stage(400, 120);
  ASSERT_TRUE(stage.LoadMarkup(R"(
<Panel LayoutMethod="Vertical">
  <TextBlock id="Txt_Name" Width="80" Height="20"/>
  <Button id="Btn_Left" Width="30" Height="24"/>
  <Edit id="Edt_Name" Width="80" Height="24"/>
</Panel>)"));
  std::unique_ptr<IExportPageView> view = NewElementPageView(stage.Root());
  auto tip_of = [&](const char *name) {
    PubQuindle::Element *e = nullptr;
    std::string tip;
    if (stage.Root()->FindElement(name, &e) && e) {
      char buffer[256] = {};
      e->GetTips(buffer, sizeof buffer);
      tip = buffer;
      e->Release();
    }
    return tip;
  };
  const struct {
    const char *name, *text, *tip;
  } cases[] = {{"Txt_Name", "a_very_long_photo_name.jpg", "a_very_long_photo_name.jpg"},
               {"Btn_Left", "<", "Previous"},
               {"Edt_Name", "Folder", "Folder"},
               {"Txt_Name", "", ""}};
  for (const auto &c : cases) {
    view->SetText(c.name, c.text, c.tip);
    EXPECT_EQ(tip_of(c.name), c.tip) << c.name;
  }
  view->SetText("No_Such_Element", "x", "y");  // nothing to set: no crash
}

class ExportCompareViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 636);
    edit_view_test::LoadSkinOnce(stage->app);
    ASSERT_TRUE(stage->LoadMarkup(kCompareMarkup));
    viewer = new CExportCompareViewer(stage->app, stage->Root(), nullptr);
    ASSERT_TRUE(viewer->Init());
    EXPECT_FALSE(viewer->GetLeftViewer()->GetVisible());  // hidden until a mode is chosen
    viewer->SetImages(3, edit_view_test::GradientImage(1600, 1200));
    viewer->SetDisplayMode(2);
    stage->Settle();
    viewer->FitIn(false);
    stage->Settle();
  }
  void TearDown() override {
    if (viewer) viewer->Uninit();
    viewer = nullptr;
    stage.reset();
  }
  bool Enabled(const char *name) {
    PubQuindle::Element *e = nullptr;
    if (!stage->Root()->FindElement(name, &e) || !e) return false;
    const bool on = e->GetEnable() != 0;
    e->Release();
    return on;
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CExportCompareViewer> viewer;
};

TEST_F(ExportCompareViewerTest, SideBySideWithTheLeftAsMaster) {
  EXPECT_TRUE(viewer->GetLeftViewer()->GetVisible());
  EXPECT_TRUE(viewer->GetRightViewer()->GetVisible());
  EXPECT_TRUE(viewer->IsFitIn());
  const double fit = viewer->GetReferenceScale();
  EXPECT_NEAR(fit, viewer->GetLeftViewer()->GetFitInScale(), 1e-12);
  ASSERT_GT(fit, 0);
  int32_t mode = -1;
  EXPECT_EQ(viewer->GetActiveViewer(&mode), viewer->GetLeftViewer());
  EXPECT_EQ(mode, 2);
  // Mode 1 keeps the left side's scale and offset.
  viewer->SetScale(1.0);
  PubQuindle::DPOINT offset{0, 0};
  viewer->GetOffset(&offset);
  viewer->SetDisplayMode(1);
  stage->Settle();
  EXPECT_FALSE(viewer->GetRightViewer()->GetVisible());
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-9);
  PubQuindle::DPOINT after{0, 0};
  viewer->GetOffset(&after);
  EXPECT_NEAR(after.x, offset.x, 1e-9);
  EXPECT_NEAR(after.y, offset.y, 1e-9);
}

TEST_F(ExportCompareViewerTest, FitToRectFramesTheFace) {
  const OvaRect face{600, 400, 1000, 800};  // 400 × 400 pixels
  viewer->FitToRect(face, false);
  PubQuindle::PhotoViewer *master = viewer->GetRightViewer();
  const double want = ExportFitToRectScale(master->GetActualWidth(), master->GetActualHeight(), 400, 400,
                                           viewer->GetReferenceScale());
  EXPECT_NEAR(viewer->GetScale(), want, 1e-9);
  EXPECT_NEAR(want, 400.0 / 400 * 0.9, 1e-9);  // 400 wide halves: the width limits
  PubQuindle::DPOINT offset{0, 0};
  viewer->GetOffset(&offset);
  EXPECT_NEAR(offset.x, (1600 - 1600) * 0.5, 1e-9);
  EXPECT_NEAR(offset.y, (1200 - 1200) * 0.5, 1e-9);
  // Outside the image, or without area: nothing.
  viewer->FitIn(false);
  stage->Settle();
  for (const OvaRect &bad : {OvaRect{-1, 0, 100, 100}, OvaRect{0, 0, 1601, 100}, OvaRect{0, 0, 100, 1201},
                             OvaRect{100, 100, 100, 300}, OvaRect{100, 300, 200, 300}}) {
    viewer->FitToRect(bad, false);
    EXPECT_TRUE(viewer->IsFitIn());
  }
}

TEST_F(ExportCompareViewerTest, TheLockBlocksEverythingButFit) {
  viewer->SetZoomLock(true);
  EXPECT_FALSE(Enabled("Chk_Zoom"));
  EXPECT_FALSE(Enabled("Btn_ZoomIn"));
  EXPECT_FALSE(Enabled("Btn_ZoomOut"));
  EXPECT_FALSE(viewer->CanZoomIn());
  EXPECT_FALSE(viewer->CanZoomOut());
  const double fit = viewer->GetScale();
  viewer->ZoomStep(true, false);
  EXPECT_FALSE(viewer->IsZoomBusy());
  viewer->ZoomActual(false);
  viewer->FitToRect({600, 400, 1000, 800}, false);
  stage->Settle();
  EXPECT_NEAR(viewer->GetScale(), fit, 1e-9);
  EXPECT_TRUE(viewer->IsFitIn());
  // Fitting still works while locked.
  viewer->SetZoomLock(false);
  viewer->ZoomActual(false);
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-9);
  viewer->SetZoomLock(true);
  viewer->FitIn(false);
  stage->Settle();
  EXPECT_TRUE(viewer->IsFitIn());
  viewer->SetZoomLock(false);
  EXPECT_TRUE(Enabled("Chk_Zoom"));
  EXPECT_TRUE(Enabled("Btn_ZoomIn"));
  EXPECT_TRUE(viewer->CanZoomIn());
}

// Before the layout (no fit scale yet) the fit onto a face retries every 0.05 s, and gives up
// after its bound.
TEST_F(ExportCompareViewerTest, TheRetryBeforeLayoutIsBounded) {
  int asked = 0;
  viewer->SetFaceRectSource([&](OvaRect *out) {
    ++asked;
    *out = {600, 400, 1000, 800};
    return true;
  });
  viewer->Reset();  // the reference scale is unknown again
  ASSERT_LT(viewer->GetReferenceScale(), 1e-9);
  viewer->FitToRect({600, 400, 1000, 800}, true);
  EXPECT_TRUE(viewer->IsFitPending());
  EXPECT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsFitPending(); }, 5.0));
  EXPECT_EQ(viewer->RetriesDone(), CExportCompareViewer::kMaxFitRetries);
  EXPECT_EQ(asked, CExportCompareViewer::kMaxFitRetries);
  EXPECT_TRUE(viewer->IsFitIn());
  // Once laid out, the retry frames the face.
  viewer->Reset();
  viewer->FitToRect({600, 400, 1000, 800}, false);
  ASSERT_TRUE(viewer->IsFitPending());
  viewer->SetDisplayMode(1);  // stops the pending fit
  EXPECT_FALSE(viewer->IsFitPending());
}

// The window's pinch reaches the results page: a growing pinch zooms both sides a step in, a
// shrinking one a step out, one that does not change leaves the zoom.
TEST_F(ExportComparePageTest, APinchZoomsTheShownPairAStepInAndOut) {
  ASSERT_TRUE(quindle_harness::SharedXServer().ok());
  quindle_harness::Stage stage(800, 636);
  edit_view_test::LoadSkinOnce(stage.app);
  ASSERT_TRUE(stage.LoadMarkup(kCompareMarkup));
  CZBAutoPtr<CExportComparePage> page(
      new CExportComparePage(dlg_, stage.app, stage.Root(), std::make_unique<DlgRecordingView>(&elements_)));
  ASSERT_EQ(page->Init(), 1);
  CExportCompareViewer *viewer = page->GetViewer();
  ASSERT_NE(viewer, nullptr);
  // A written result of the source's size: the zoom is not locked.
  GoTo(0, 0);
  Result(0, 0)->SetResult(out_.path + "/a_Soft.jpg", 10, 20, {0, 0, 0, 64, 48});
  page->UpdateResultLine();
  ASSERT_FALSE(viewer->GetZoomLock());
  viewer->SetImages(3, edit_view_test::GradientImage(1600, 1200));
  viewer->SetDisplayMode(2);
  stage.Settle();
  viewer->FitIn(false);
  stage.Settle();
  auto pinch = [&](double magnification) {
    shellui::ShellEvent event;
    event.type = shellui::EventType::kMagnify;
    event.magnification = magnification;
    page->OnMagnify(event);
    const bool settled = edit_view_test::PumpUntil([&] { return !viewer->IsZoomBusy(); }, 5.0);
    stage.Settle();
    return settled;
  };
  const double fit = viewer->GetScale();
  ASSERT_GT(fit, 0);
  ASSERT_TRUE(pinch(0.25));
  const double in = viewer->GetScale();
  EXPECT_GT(in, fit * 1.01);
  EXPECT_FALSE(viewer->IsFitIn());
  ASSERT_TRUE(pinch(0));
  EXPECT_DOUBLE_EQ(viewer->GetScale(), in);
  ASSERT_TRUE(pinch(-0.25));
  EXPECT_LT(viewer->GetScale(), in / 1.01);
  page->Uninit();
}

}  // namespace
