// The export photo grid on a real framework grid: groups pair with the export set's photos, an
// item is dimmed until its file is written, thumbnails come from the result, the source or the
// placeholder in that order, the no-face title, and only a written item opens the compare page.
#include "export_grid.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "bundle.h"
#include "export_dlg_test_support.h"
#include "grid_items.h"
#include "image_file.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Stage.h"

namespace {

using exportdlgtest::DlgFakeEnv;
using exportdlgtest::DlgFakeHost;
using exporttest::MakePhoto;
using exporttest::TempFolder;

// The ids are the names the grid's items and titles look up for their parts, so renaming one here
// leaves that part unbound. Txt_TitleName occurs in both templates, once for an item's caption and
// once for a group's title. The tests use at most two photos with two styles each, which fit the
// 300 by 400 grid: two 90-wide items need 186 with the space between them, and two titles with one
// row each need about 220 in height.
const char kGridMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Grid id="Pan_Item">
      <Image id="Img_Pic" Width="80" Height="60"/><TextBlock id="Txt_TitleName" Height="16"/>
      <Panel id="Pan_Disable"/><Panel id="Item_Roll"/></Grid></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel id="Pan_Title" LayoutMethod="Horizontal">
      <CheckBox id="Chk_Expand" Width="16" Height="16"/><TextBlock id="Txt_TitleName" Width="150" Height="20"/>
      <Panel id="Pan_Fail" Width="100" Height="20"><TextBlock id="Txt_Fail" Width="100" Height="20"/></Panel>
    </Panel></DataTemplate>
    <ControlTemplate Key="Tpl_MtgFace"><OverlayPanel id="Pan_MtgFace"><MTGContentPresenter id="Pres"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="MTG_ExportPic" Width="300" Height="400" ItemTemplate="Tpl_Item" TitleTemplate="Tpl_Title"
      ItemWidth="90" ItemHeight="84" ItemHSpace="6" ItemVSpace="6" TitleBarSize="26" Template="Tpl_MtgFace"/>
</Panel>)";

// FindElement hands out a reference, so the answer is read before Release. A missing root or
// element reads as not visible.
bool GridElementVisible(PubQuindle::Element *root, const char *name) {
  PubQuindle::Element *e = nullptr;
  if (!root || !root->FindElement(name, &e) || !e) return false;
  const bool visible = e->GetVisible() != 0;
  e->Release();
  return visible;
}

// The buffer starts zeroed, so an element that is not a TextBlock gives the same empty string as a
// missing one.
std::string GridElementText(PubQuindle::Element *root, const char *name) {
  PubQuindle::Element *e = nullptr;
  if (!root || !root->FindElement(name, &e) || !e) return "";
  auto *block = dynamic_cast<PubQuindle::TextBlock *>(e);
  char text[256] = {};
  if (block) block->GetText(text, sizeof text);
  e->Release();
  return text;
}

// The members are destroyed in reverse order, so the window logic in dlg_ goes before the fake
// environment and host it was given pointers to. mgr_ is a plain pointer with one reference taken
// by hand in Open and given back in TearDown.
class ExportGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path.c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    exporttest::InstallFileTypes();
    ASSERT_TRUE(stage_.LoadMarkup(kGridMarkup));
    grid_ = dynamic_cast<PubQuindle::MultiTemplateGrid *>(stage_.Find("MTG_ExportPic"));
    ASSERT_NE(grid_, nullptr);
    ASSERT_EQ(LoadImageFile((std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg").c_str(), &picture_, 24), S_OK);
  }
  // The grid manager goes first because it works on the window logic's sets. Both pointers are
  // still null when a test ended before Open, hence the checks.
  void TearDown() override {
    if (mgr_) {
      mgr_->Uninit();
      mgr_->Release();
    }
    if (dlg_) dlg_->Uninit();
  }
  // The window logic over photos; the grid over its sets.
  void Open(std::vector<CZBAutoPtr<CMediaInfo>> photos) {
    env_.photos = std::move(photos);
    dlg_ = new CExportDlg(&env_, &host_, nullptr);
    // Init comes before the groups are built, as BuildExportGroups returns null until the result
    // set and the export set both exist.
    dlg_->Init();
    mgr_ = new CExportMultiGridMgr(grid_, dlg_);
    mgr_->AddRef();
    ASSERT_TRUE(mgr_->Init());
    CZBAutoPtr<CMTGArrayArray> groups = BuildExportGroups(dlg_);
    ASSERT_TRUE(groups);
    mgr_->SetDataArray(groups);
    // Lets the grid create its titles and items; the tests read their elements right after Open.
    stage_.Settle();
  }
  CExportMTGDataArray *Group(long g) { return static_cast<CExportMTGDataArray *>(mgr_->GetGroup(g)); }
  CExportMTGDataItem *Item(long g, long i) { return Group(g) ? Group(g)->PeekExportItem(i) : nullptr; }
  // Records the written file of result (g, i), as the processor does before 0x10000084.
  void Write(long g, long i, const std::string &path) {
    // The result's own source and style id are passed back, so the set updates this entry. Only
    // the set changes: the grid is not told, and a test that looks at an element has to refresh it
    // first. The item (g, i) must exist.
    CResultMediaInfo *result = Item(g, i)->GetResult();
    dlg_->GetCompareSets()->m_pResultSet->AddResult(result->GetSource(), nullptr, result->GetStyleId().c_str(),
                                                   path.c_str(), 10, 1, ExportSizeRecord{});
  }

  TempFolder data_;
  quindle_harness::Stage stage_{300, 400};
  PubQuindle::MultiTemplateGrid *grid_ = nullptr;
  DlgFakeEnv env_;
  DlgFakeHost host_;
  CZBAutoPtr<CExportDlg> dlg_;
  CExportMultiGridMgr *mgr_ = nullptr;
  CZBAutoPtr<CImageData> picture_;
};

TEST_F(ExportGridTest, GroupsPairWithTheirPhotosAndItemsFollowTheStyles) {
  // The second style is the custom style's id in mixed case, which must still be recognised.
  Open({MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft", "D0B801FD-00f7-4624-9fa2"}),
        MakePhoto("/p/B.JPG", kDetectStateFacesReady, {"Bright"})});
  ASSERT_EQ(mgr_->GetGroupCount(), 2);
  EXPECT_EQ(Group(0)->GetSource()->GetPath(), "/p/a.jpg");
  EXPECT_EQ(Group(0)->GetCount(), 2);
  EXPECT_EQ(Group(1)->GetCount(), 1);
  PubQuindle::Element *title = Group(1)->GetTitleElement();
  ASSERT_NE(title, nullptr);
  // "/p/B.JPG" loses its folder and extension but keeps its case.
  EXPECT_EQ(GridElementText(title, "Txt_TitleName"), "B");
  EXPECT_FALSE(GridElementVisible(title, "Pan_Fail"));
  // The temporary custom style shows its name, whatever the case of its id.
  EXPECT_EQ(GridElementText(Item(0, 1)->GetRootElement(), "Txt_TitleName"), "<IDS_DIY_TEMPNAME>");
  EXPECT_EQ(GridElementText(Item(0, 0)->GetRootElement(), "Txt_TitleName"), "Soft");
  EXPECT_EQ(ExportItemTitle("d0b801fd-00f7-4624-9fa2", "Custom"), "Custom");
  // The last digit differs from the custom style's id, so this is an ordinary style and its id is
  // the caption.
  EXPECT_EQ(ExportItemTitle("D0B801FD-00F7-4624-9FA3", "Custom"), "D0B801FD-00F7-4624-9FA3");
}

TEST_F(ExportGridTest, AnItemIsDimmedUntilItsFileIsWritten) {
  Open({MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft", "Bright"})});
  PubQuindle::Element *first = Item(0, 0)->GetRootElement();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(GridElementVisible(first, "Pan_Disable"));
  EXPECT_FALSE(GridElementVisible(first, "Item_Roll"));
  Write(0, 0, "/out/a_Soft.jpg");
  EXPECT_TRUE(GridElementVisible(first, "Pan_Disable"));  // until the grid hears of it
  mgr_->RefreshResult("/OUT/A_SOFT.JPG");  // 0x10000084's path, compared ignoring case
  EXPECT_FALSE(GridElementVisible(first, "Pan_Disable"));
  // RefreshResult touched only the item of that path; its neighbour has no file yet and stays
  // dimmed.
  EXPECT_TRUE(GridElementVisible(Item(0, 1)->GetRootElement(), "Pan_Disable"));
  // Stop marks every result not valid again.
  dlg_->GetCompareSets()->m_pResultSet->ResetResults();
  mgr_->RefreshVisible();
  EXPECT_TRUE(GridElementVisible(first, "Pan_Disable"));
}

TEST_F(ExportGridTest, ThumbnailsComeFromTheResultTheSourceOrThePlaceholder) {
  CZBAutoPtr<CMediaInfo> photo = MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft"});
  // The grid shares this photo object with the test, so the later setters change what the item
  // reads at its next Refresh.
  Open({photo});
  CExportMTGDataItem *item = Item(0, 0);
  EXPECT_EQ(item->LastThumb(), ExportThumbChoice::kPlaceholder);  // neither is loaded
  photo->SetThumbImage(picture_);
  photo->SetThumbStatus(16);
  item->Refresh();
  EXPECT_EQ(item->LastThumb(), ExportThumbChoice::kSource);
  ASSERT_NE(item->GetThumb(), nullptr);
  EXPECT_NE(item->GetThumb()->GetImage(), nullptr);  // the source's picture (a 32-bit copy)
  CResultMediaInfo *result = item->GetResult();
  // The result now has a loaded thumbnail but no written file, which must not be enough to prefer
  // it over the source's.
  result->SetThumbImage(picture_);
  result->SetThumbStatus(16);
  item->Refresh();
  EXPECT_EQ(item->LastThumb(), ExportThumbChoice::kSource);  // not written yet
  Write(0, 0, "/out/a_Soft.jpg");
  item->Refresh();
  EXPECT_EQ(item->LastThumb(), ExportThumbChoice::kResult);
  // Only the written result's thumbnail is final; the source's and the placeholder can still be
  // replaced by a later Refresh.
  EXPECT_TRUE(item->IsFinalThumb());
  item->Refresh();
  EXPECT_EQ(item->LastThumb(), ExportThumbChoice::kKeep);  // final: not reloaded
  // The choice alone, without a grid.
  EXPECT_EQ(ChooseExportThumb(nullptr, false), ExportThumbChoice::kKeep);
  // This result is written and its thumbnail loaded, so without the final flag the choice would be
  // kResult.
  EXPECT_EQ(ChooseExportThumb(result, true), ExportThumbChoice::kKeep);
}

TEST_F(ExportGridTest, ANoFaceTitleAfterDetectionEndsWith4096) {
  CZBAutoPtr<CMediaInfo> other = MakePhoto("/p/other.jpg", kDetectStateFacesReady, {"Soft"});
  CZBAutoPtr<CMediaInfo> photo = MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft"});
  Open({other, photo});
  other->SetDetectStatus(4096);  // not refreshed: its detection was not the one that ended
  PubQuindle::Element *title = Group(1)->GetTitleElement();
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(GridElementVisible(title, "Pan_Fail"));
  photo->SetDetectStatus(4096);
  // The path differs from "/p/a.jpg" in case only and must still find the second group.
  mgr_->OnDetectionFinished("/P/A.jpg");
  // Both photos have status 4096 by now, so a refresh of every title would show the failure panel
  // here too.
  EXPECT_FALSE(Group(0)->FailShown());
  EXPECT_TRUE(Group(1)->FailShown());
  EXPECT_TRUE(GridElementVisible(title, "Pan_Fail"));
  EXPECT_EQ(GridElementText(title, "Txt_Fail"), "<IDS_NOFACEDETECT>");
}

TEST_F(ExportGridTest, OnlyAWrittenItemOpensTheComparePage) {
  Open({MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft", "Bright"})});
  // Taken after Open, so that only what the clicks themselves add to the host's frames would show.
  const size_t frames = host_.frames.size();
  Item(0, 1)->OnClicked({0, 1});
  Item(0, 1)->OnDblClicked({0, 1});
  EXPECT_EQ(dlg_->GetCurrentPage(), 0);
  EXPECT_EQ(host_.frames.size(), frames);
  // No refresh follows: the click reads the result itself, not the look the item last showed.
  Write(0, 1, "/out/a_Bright.jpg");
  Item(0, 1)->OnClicked({0, 1});
  EXPECT_EQ(dlg_->GetCurrentPage(), 1);
}

TEST_F(ExportGridTest, RemoveResultTakesOutTheItemOfThatFile) {
  Open({MakePhoto("/p/z.jpg", kDetectStateFacesReady, {"Bright"}),
        MakePhoto("/p/a.jpg", kDetectStateFacesReady, {"Soft", "Bright"})});
  Write(0, 0, "/out/a_Bright.jpg");  // the same output path under another source
  Write(1, 1, "/out/a_Bright.jpg");
  // The source matches but the output does not, so nothing may be removed.
  mgr_->RemoveResult("/p/A.JPG", "/out/nothing.jpg");
  EXPECT_EQ(Group(1)->GetCount(), 2);
  // Source and output must both match, each ignoring case. Group 0 has the same output under
  // /p/z.jpg and keeps its item.
  mgr_->RemoveResult("/p/A.JPG", "/OUT/a_bright.jpg");
  EXPECT_EQ(Group(0)->GetCount(), 1);
  ASSERT_EQ(Group(1)->GetCount(), 1);
  // The item at index 1 was taken out, so the unwritten "Soft" one is left at index 0.
  EXPECT_EQ(Item(1, 0)->GetResult()->GetStyleId(), "Soft");
}

}  // namespace
