// The photo bin and the start page inside the real main frame: items follow the imported set,
// a photo joining takes the checked styles, the delete matrix with its "don't ask again" box, the
// hover preview only for a photo with styles, the margin formula, bounded centring retries, one
// thumbnail hand-over per showing; the start page's sample clicks and the add button's usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_frame_fixture.h"
#include "photo_bin.h"
#include "profile_helper.h"
#include "start_page.h"
#include "quindle/Image.h"
#include "quindle_harness/Input.h"

namespace {

using main_frame_test::MainFrameFixture;
using shell_test::RecordedUsage;

class PbBinTest : public MainFrameFixture {
 protected:
  CMediaBinMgr *Bin() { return frame_->GetPhotoBin(); }
  CPhotoBinItem *Item(long i) { return static_cast<CPhotoBinItem *>(Bin()->GetAdapter()->GetItem(i)); }
  std::vector<std::string> BinPaths() {
    std::vector<std::string> out;
    for (long i = 0; i < Bin()->GetAdapter()->GetItemCount(); ++i) out.push_back(Item(i)->GetPath());
    return out;
  }
  std::vector<std::string> SetPaths() {
    std::vector<std::string> out;
    std::vector<CZBAutoPtr<CMediaInfo>> photos;
    framework_->GetMediaSet()->GetAllMediaInfo(&photos);
    for (auto &p : photos) out.push_back(p->GetPath().value_or(""));
    return out;
  }
  CZBProfileHelper *Profile() { return framework_->GetProfile(); }
  std::vector<int32_t> shown_;
  void Hover(CPhotoBinItem *item, bool on) {
    PubQuindle::Element *root = item->GetRootElement();
    ASSERT_NE(root, nullptr);
    root->SetStateBit(PubQuindle::kEleMouseOver, on);
    signed char v = on;
    root->UpdateValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &v);
    stage_->Settle();  // the change is announced in the framework's next pass
  }
  // Checks the first two styles of the list, once the loader has filled it; their ids.
  std::vector<std::string> CheckTwoStyles() {
    lumetta::platform::RunMainLoopUntil(
        [this] {
          StyleList loaded;
          framework_->GetResLoader()->GetStylesOfType(1, &loaded);
          return !loaded.empty();
        },
        30);
    Run(0.1);  // the list is rebuilt from the loaded styles
    CStylePanel *styles = frame_->GetSidePanelMgr()->GetStylePanel();
    std::vector<std::string> ids;
    if (!styles) return ids;
    int checked = 0;
    for (int g = 0; g < styles->GetGroupCount() && checked < 2; ++g)
      for (int i = 0; styles->GetItem(g, i) && checked < 2; ++i, ++checked) styles->OnCheckClick(g, i, true);
    styles->GetCheckedStyleIds(&ids);
    return ids;
  }
  std::vector<std::string> CheckedStyles() {
    std::vector<std::string> ids;
    frame_->GetSidePanelMgr()->GetStylePanel()->GetCheckedStyleIds(&ids);
    return ids;
  }
};

TEST_F(PbBinTest, ItemsFollowTheSetAndTakeTheCheckedStyles) {
  ASSERT_NE(Bin(), nullptr);
  EXPECT_EQ(Bin()->GetAdapter()->GetItemCount(), 0);
  const std::vector<std::string> checked = CheckTwoStyles();
  ASSERT_EQ(checked.size(), 2u);
  ASSERT_EQ(CheckedStyles(), checked);
  Import(3);
  EXPECT_EQ(BinPaths(), SetPaths());
  for (long i = 0; i < 3; ++i) {
    std::vector<std::string> ids;
    Item(i)->GetPhoto()->GetStyleIdList(&ids);
    EXPECT_EQ(ids, checked);
  }
  // The current photo is the selected item.
  Run(0.2);
  int32_t current = framework_->GetMediaSet()->GetCurrentIndex();
  ASSERT_GE(current, 0);
  EXPECT_EQ(Bin()->GetAdapter()->GetSelectedItem(0), current);
  framework_->GetMediaSet()->SetCurrentIndex(2, 0, false);
  EXPECT_EQ(Bin()->GetAdapter()->GetSelectedItem(0), 2);
  EXPECT_EQ(Bin()->GetAdapter()->GetSelectedCount(), 1);
}

TEST_F(PbBinTest, DeleteMatrix) {
  struct Case {
    int setting;
    bool suppressed, yes;
    bool asked, removed;
    int stored;
  };
  const Case cases[] = {
      {1, false, true, true, true, 1},  {1, false, false, true, false, 1}, {1, true, true, true, true, 0},
      {1, true, false, true, false, 0},  // the box is stored whatever the answer
      {0, false, false, false, true, 0}, {0, true, true, false, true, 0},
  };
  Import(6);
  std::string removed_path;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.setting << c.suppressed << c.yes);
    Profile()->SetUserProfileInt("GeneralSetting", "DeletePicDlg", c.setting);
    ui_.alerts.clear();
    ui_.alert_answers = {shellui::AlertAnswer{c.yes ? shellui::kAlertSecondButton : shellui::kAlertFirstButton,
                                              c.suppressed}};
    std::string path = Item(0)->GetPath();
    int32_t before = framework_->GetMediaSet()->GetCount();
    Bin()->DeletePhoto(path.c_str(), true);
    EXPECT_EQ(ui_.alerts.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_DELFILE_WARNING"));
      EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{framework_->Text("IDS_NO"), framework_->Text("IDS_YES")}));
      EXPECT_TRUE(ui_.alerts[0].suppression_box);
      EXPECT_EQ(ui_.alerts[0].suppression_text, framework_->Text("IDS_Donotshow"));
    }
    EXPECT_EQ(framework_->GetMediaSet()->GetCount(), before - (c.removed ? 1 : 0));
    EXPECT_EQ(BinPaths(), SetPaths());
    EXPECT_EQ(Profile()->GetUserProfileInt("GeneralSetting", "DeletePicDlg", 7), c.stored);
  }
  // Without confirmation nothing is asked.
  Profile()->SetUserProfileInt("GeneralSetting", "DeletePicDlg", 1);
  ui_.alerts.clear();
  std::string path = Item(0)->GetPath();
  Bin()->DeletePhoto(path.c_str(), false);
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(BinPaths(), SetPaths());
  // A path no item has: the photo stays.
  Bin()->DeletePhoto("/nowhere.jpg", false);
  EXPECT_EQ(BinPaths(), SetPaths());
}

TEST_F(PbBinTest, DeletingTheLastPhotoUnchecksTheStyles) {
  ASSERT_EQ(CheckTwoStyles().size(), 2u);
  Import(1);
  Profile()->SetUserProfileInt("GeneralSetting", "DeletePicDlg", 0);
  std::string path = Item(0)->GetPath();
  Bin()->DeletePhoto(path.c_str(), true);
  EXPECT_EQ(framework_->GetMediaSet()->GetCount(), 0);
  EXPECT_TRUE(CheckedStyles().empty());
}

TEST_F(PbBinTest, HoverPreviewOnlyForAPhotoWithStyles) {
  std::vector<int32_t> &shown = shown_;
  Bin()->preview_hook = [this](bool show, int32_t x, int32_t, CMediaInfo *, PubQuindle::Element *) { shown_.push_back(show ? x : -1); };
  Import(2);
  // The detector finds no face in the generated photos; let it finish first.
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
      [&] { return Item(0)->GetPhoto()->GetDetectStatus() == kDetectNoFace && Item(1)->GetPhoto()->GetDetectStatus() == kDetectNoFace; }, 20));
  Run(0.2);
  CPhotoBinItem *plain = Item(0), *styled = Item(1);
  ASSERT_TRUE(plain->IsShown());
  ASSERT_TRUE(styled->IsShown());
  plain->GetPhoto()->SetDetectStatus(kDetectDone);
  styled->GetPhoto()->SetDetectStatus(kDetectDone);
  styled->GetPhoto()->SetStyleIdList({"Style_A"});
  Hover(plain, true);
  EXPECT_FALSE(plain->IsPreviewArmed());
  Run(0.7);
  EXPECT_TRUE(shown.empty());
  Hover(plain, false);
  // Left within 0.5 s: nothing.
  Hover(styled, true);
  EXPECT_TRUE(styled->IsPreviewArmed());
  Run(0.2);
  Hover(styled, false);
  Run(0.5);
  EXPECT_TRUE(shown.empty());
  // Stayed: the preview with the item's horizontal centre.
  Hover(styled, true);
  Run(0.7);
  PubQuindle::Element *root = styled->GetRootElement();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], int32_t(int32_t(root->GetActualX()) + root->GetActualWidth() * 0.5));
}

// Centring puts the item's cell under the centre of the centre area, and a photo made current
// by the user is centred.
TEST_F(PbBinTest, CentringMeetsTheCentreArea) {
  Import(30);
  Run(0.5);
  PubQuindle::TemplateGrid *grid = Bin()->GetAdapter()->GetGrid();
  PubQuindle::Element *centre = frame_->GetCenterGrid();
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(centre, nullptr);
  auto off_centre = [&](long index) {
    PubQuindle::DRect cell{0, 0, 0, 0};
    EXPECT_TRUE(grid->GetTemplateRect(index, cell));
    return (cell.left + cell.right) / 2 - (centre->GetActualX() + centre->GetActualWidth() / 2);
  };
  for (long index : {20L, 9L, 15L}) {
    Bin()->ScrollItemToCentre(index, false);  // also a far cell without an element
    Run(0.1);
    EXPECT_NEAR(off_centre(index), 0, 1) << index;
  }
  // A selection by the user: centred after the animation.
  Bin()->GetAdapter()->SelectItem(24, 24, true, true);
  Run(1.5);
  EXPECT_NEAR(off_centre(24), 0, 1);
  EXPECT_EQ(framework_->GetMediaSet()->GetCurrentIndex(), 24);
}

// The preview of a photo being deleted is hidden once, and not again when the bin goes.
TEST_F(PbBinTest, DeletingThePreviewedPhotoHidesThePreviewOnce) {
  Bin()->preview_hook = [this](bool show, int32_t x, int32_t, CMediaInfo *, PubQuindle::Element *) { shown_.push_back(show ? x : -1); };
  Import(2);
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
      [&] { return Item(1)->GetPhoto()->GetDetectStatus() == kDetectNoFace; }, 20));
  Run(0.2);
  CPhotoBinItem *styled = Item(1);
  styled->GetPhoto()->SetDetectStatus(kDetectDone);
  styled->GetPhoto()->SetStyleIdList({"Style_A"});
  Hover(styled, true);
  Run(0.7);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_GE(shown_[0], 0);
  Bin()->DeletePhoto(styled->GetPath().c_str(), false);
  EXPECT_EQ(shown_, (std::vector<int32_t>{shown_[0], -1}));
  Bin()->Uninit();
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(PbBinTest, AttentionMarkAndStyleCount) {
  Import(2);
  Run(0.2);
  CPhotoBinItem *noface = Item(0), *styled = Item(1);
  // The detector's own results first (the generated photos have no face), then ours.
  auto detected = [](CPhotoBinItem *item) {
    int32_t s = item->GetPhoto()->GetDetectStatus();
    return s == kDetectDone || s == kDetectNoFace;
  };
  lumetta::platform::RunMainLoopUntil([&] { return detected(noface) && detected(styled); }, 60);
  noface->GetPhoto()->SetDetectStatus(kDetectNoFace);
  styled->GetPhoto()->SetDetectStatus(kDetectDone);
  styled->GetPhoto()->SetStyleIdList({"a", "b", "c"});
  Bin()->RefreshVisibleItems();
  auto part = [](CPhotoBinItem *item, const char *name) {
    PubQuindle::Element *e = nullptr;
    item->GetRootElement()->FindElement(name, &e);
    if (e) e->Release();
    return e;
  };
  EXPECT_TRUE(part(noface, "Pan_Attention")->GetVisible());
  EXPECT_FALSE(part(noface, "Pan_Num")->GetVisible());
  EXPECT_FALSE(part(styled, "Pan_Attention")->GetVisible());
  EXPECT_TRUE(part(styled, "Pan_Num")->GetVisible());
  char text[8] = {};
  static_cast<PubQuindle::TextBlock *>(part(styled, "Txt_Num"))->GetText(text, sizeof text);
  EXPECT_STREQ(text, "3");
}

TEST_F(PbBinTest, AThumbnailIsHandedOverOncePerShowing) {
  Import(1);
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return Item(0)->IsThumbMade(); }, 10));
  Run(0.1);
  int once = Item(0)->ThumbHandOvers();
  EXPECT_EQ(once, 1);
  for (int i = 0; i < 5; ++i) Bin()->RefreshVisibleItems();
  Item(0)->GetPhoto()->SetDetectStatus(kDetectNoFace);
  Bin()->RefreshItemByPath(Item(0)->GetPath().c_str());
  EXPECT_EQ(Item(0)->ThumbHandOvers(), once);
}

// The margins by an independent reading of the rule: the strip's centre is moved onto the
// centre element's centre by shifting the left margin against the right one.
TEST(PbMargins, ThreeBinWidths) {
  struct Case {
    double fx, fw, gx, gw, tw;
  };
  const Case cases[] = {{0, 880, 0, 880, 96}, {0, 880, 0, 760, 96}, {10, 600, 0, 1020, 96}};
  for (const Case &c : cases) {
    BinMargins m = ComputeBinMargins(c.fx, c.fw, c.gx, c.gw, c.tw);
    double strip_centre = c.gx + c.gw / 2, view_centre = c.fx + c.fw / 2;
    // The first item, scrolled to the start, is centred in the view: gx + left + tw/2 = centre.
    EXPECT_DOUBLE_EQ(c.gx + m.left + c.tw / 2, view_centre + (c.gw / 2 - (strip_centre - c.gx)));
    EXPECT_DOUBLE_EQ(m.left + m.right, c.gw - c.tw);
  }
  EXPECT_DOUBLE_EQ(ComputeBinMargins(0, 880, 0, 880, 96).left, 392);
  EXPECT_DOUBLE_EQ(ComputeBinMargins(0, 880, 0, 760, 96).left, 392);
  EXPECT_DOUBLE_EQ(ComputeBinMargins(0, 880, 0, 760, 96).right, 272);
  EXPECT_DOUBLE_EQ(ComputeBinMargins(10, 600, 0, 1020, 96).left, 262);
}

TEST_F(PbBinTest, CentringRetriesAreBoundedAndStopOnHide) {
  Import(40);
  Run(0.2);
  PubQuindle::TemplateGrid *grid = Bin()->GetAdapter()->GetGrid();
  Bin()->GetAdapter()->SelectItem(39, 39, true, false);
  // Out of the window nothing is laid out any more.
  grid->AddRef();
  PubQuindle::Element *parent = grid->GetParentElement();
  parent->RemoveChild(grid);
  // Hidden: no retry is armed.
  Bin()->Show(false, 0);
  Bin()->ScrollItemToCentre(39, false);
  EXPECT_FALSE(Bin()->IsLayoutEndArmed());
  Bin()->Show(true, 0);
  Bin()->ScrollItemToCentre(39, false);
  EXPECT_TRUE(Bin()->IsLayoutEndArmed());
  // The retries end by themselves.
  lumetta::platform::RunMainLoopUntil([&] { return !Bin()->IsLayoutEndArmed(); }, 10);
  EXPECT_FALSE(Bin()->IsLayoutEndArmed());
  EXPECT_EQ(Bin()->LayoutEndRetries(), CMediaBinMgr::kMaxLayoutRetries + 1);
  // Hiding stops a pending retry.
  Bin()->ScrollItemToCentre(38, false);
  EXPECT_TRUE(Bin()->IsLayoutEndArmed());
  Bin()->Show(false, 0);
  EXPECT_FALSE(Bin()->IsLayoutEndArmed());
  parent->InsertChild(0, grid);
  grid->Release();
}

// ---- The start page ----

class PbStartTest : public MainFrameFixture {
 protected:
  CSampleBinItem *Sample(const char *name) {
    CSampleTemplateGrid *strip = frame_->GetStartPage()->GetStrip();
    for (long i = 0; strip && i < strip->GetItemCount(); ++i) {
      auto *item = static_cast<CSampleBinItem *>(strip->GetItem(i));
      if (item->GetPath().find(name) != std::string::npos) return item;
    }
    return nullptr;
  }
  // Runs until every sample's thumbnail is loaded and the strip has taken them.
  void WaitForSampleThumbs() {
    std::vector<CZBAutoPtr<CMediaInfo>> samples;
    framework_->GetModelSet()->GetAllMediaInfo(&samples);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
        [&] {
          for (auto &s : samples)
            if (s->GetThumbStatus() != kThumbLoaded) return false;
          return true;
        },
        30));
    Run(0.2);
  }
  // The thumbnail the item's picture element shows, or null.
  PubQuindle::ImageThumb *ShownThumb(CSampleBinItem *item) {
    auto *image = RetainPart<PubQuindle::Image>(item->GetRootElement(), "img_display");
    if (!image) return nullptr;
    PubQuindle::ImageThumb *thumb = image->GetVisible() ? image->GetImageThumb() : nullptr;
    image->Release();
    return thumb;
  }
};

TEST_F(PbStartTest, ASampleClickedTwiceImportsThenMakesItCurrent) {
  ASSERT_NE(frame_->GetStartPage(), nullptr);
  CSampleBinItem *sample = Sample("grace_hopper");
  ASSERT_NE(sample, nullptr);
  CMediaFileSetMgr *set = framework_->GetMediaSet();
  int finished = Used(2303);
  sample->OpenSample();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return Used(2303) > finished; }, 30));
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->GetCurrentPath().value_or(""), sample->GetPath());
  EXPECT_FALSE(Visible(CUIMainFrame::kStartPage));
  EXPECT_EQ(frame_->GetPhotoBin()->GetAdapter()->GetItemCount(), 1);
  Import(1);
  set->SetCurrentIndex(1, 0, false);
  ASSERT_NE(set->GetCurrentPath().value_or(""), sample->GetPath());
  sample->OpenSample();
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_EQ(set->GetCurrentPath().value_or(""), sample->GetPath());
  int clicks = 0;
  for (const RecordedUsage &u : usage_) clicks += u.code == 2302;
  EXPECT_EQ(clicks, 2);
}

TEST_F(PbStartTest, AddReportsItsUsageBeforeTheOpenPanel) {
  bool reported_first = false;
  ui_.while_panel_shown = [&] { reported_first = Used(2301) == 1; };
  frame_->GetStartPage()->OnAddClicked(nullptr, nullptr);
  EXPECT_EQ(ui_.open_panels.size(), 1u);
  EXPECT_TRUE(reported_first);
  for (const RecordedUsage &u : usage_)
    if (u.code == 2301) EXPECT_EQ(u.value, std::vector<uint8_t>{0});
}

// The strip's items in the sample set's order, each shown with its thumbnail once loaded.
TEST_F(PbStartTest, TheStripHoldsEverySampleInOrderWithItsThumbnail) {
  CSampleTemplateGrid *strip = frame_->GetStartPage()->GetStrip();
  ASSERT_NE(strip, nullptr);
  std::vector<CZBAutoPtr<CMediaInfo>> samples;
  ASSERT_TRUE(framework_->GetModelSet()->GetAllMediaInfo(&samples));
  ASSERT_GE(samples.size(), 2u);
  ASSERT_EQ(strip->GetItemCount(), long(samples.size()));
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(static_cast<CSampleBinItem *>(strip->GetItem(long(i)))->GetPath(), samples[i]->GetPath().value_or("?"));
  WaitForSampleThumbs();
  long first = -1, last = -1;
  strip->GetGrid()->GetVisibleTemplate(&first, &last);
  ASSERT_GE(first, 0);
  ASSERT_GE(last, first + 1);
  for (long i = first; i <= last; ++i) {
    auto *item = static_cast<CSampleBinItem *>(strip->GetItem(i));
    EXPECT_TRUE(item->IsThumbMade()) << i;
    EXPECT_NE(ShownThumb(item), nullptr) << i;
  }
}

// After the samples' thumbnails are in, one item forgets its own; a notice through the sample
// set brings it back only when it is event 6, names that item's sample, comes from another
// source than the page's own and the page is shown.
TEST_F(PbStartTest, AThumbnailNoticeRefreshesOnlyItsOwnItemWhileShown) {
  CStartPage *page = frame_->GetStartPage();
  CSampleTemplateGrid *strip = page->GetStrip();
  ASSERT_NE(strip, nullptr);
  WaitForSampleThumbs();
  long first = -1, last = -1;
  strip->GetGrid()->GetVisibleTemplate(&first, &last);
  ASSERT_GE(last, first + 1);
  // The last visible item: the page looks through the whole visible range.
  auto *item = static_cast<CSampleBinItem *>(strip->GetItem(last));
  auto *other = static_cast<CSampleBinItem *>(strip->GetItem(first));
  struct Case {
    const char *what;
    uint32_t event, source;
    bool own_path, shown, refreshed;
  } cases[] = {
      {"thumbnail notice", 6, 0, true, true, true},
      {"while hidden", 6, 0, true, false, false},
      {"another event", 7, 0, true, true, false},
      {"another sample", 6, 0, false, true, false},
      {"the page's own source", 6, kSampleListenerSource, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    page->Show(true, 0);
    stage_->Settle();
    PubQuindle::Element *e = item->GetRootElement();
    ASSERT_NE(e, nullptr);
    item->DidCreateUI(nullptr, last, e, false);  // the same element again: the thumbnail is forgotten
    ASSERT_FALSE(item->IsThumbMade());
    page->Show(c.shown, 0);
    tagMEDIASET_NOTIFY_INFO info;
    info.szPath = c.own_path ? item->GetPath() : other->GetPath();
    CZBAutoPtr<Vistrama3::CZBEventParam> param(new Vistrama3::CZBEventParam(info));
    framework_->GetModelSet()->Notify(c.event, c.source, 0, 0, param.get());
    stage_->Settle();
    EXPECT_EQ(item->IsThumbMade(), c.refreshed);
    EXPECT_TRUE(other->IsThumbMade());
  }
  // A path outside the set and a notice without one change nothing either.
  tagMEDIASET_NOTIFY_INFO stray;
  stray.szPath = photos_.file("nowhere.jpg");
  CZBAutoPtr<Vistrama3::CZBEventParam> param(new Vistrama3::CZBEventParam(stray));
  page->Show(true, 0);
  EXPECT_EQ(page->OnMediaSetEvent(6, 0, 0, param.get()), 0);
  EXPECT_EQ(page->OnMediaSetEvent(6, 0, 0, nullptr), 0);
  stage_->Settle();
  EXPECT_FALSE(item->IsThumbMade());
}

// Records whether the imported set's "photo accepted" notices ask for the import progress.
class ProgressNotices : public ::IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
    const auto *info = c ? Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c) : nullptr;
    if (info) shown.push_back(info->bShowProgress);
  }
  std::vector<int> shown;
};

// The sample's own index goes with its usage action and its import shows no progress; Show
// hides and shows the page's element; Uninit leaves the sample set's listener list as it was
// before the page.
TEST_F(PbStartTest, UsageIndexVisibilityAndUninit) {
  CStartPage *page = frame_->GetStartPage();
  CSampleTemplateGrid *strip = page->GetStrip();
  ASSERT_NE(strip, nullptr);
  long first = -1, last = -1;
  strip->GetGrid()->GetVisibleTemplate(&first, &last);
  ASSERT_GE(last, first + 1);
  auto *second = static_cast<CSampleBinItem *>(strip->GetItem(first + 1));
  CZBAutoPtr<ProgressNotices> notices(new ProgressNotices());
  tagMEDIASET_LISTENER record = MakeMediaSetListener(notices.get(), &ProgressNotices::OnEvent, 11, 99);
  framework_->GetMediaSet()->Advise(&record);
  int finished = Used(2303);
  second->OnClicked(nullptr, nullptr, first + 1);
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return Used(2303) > finished; }, 30));
  framework_->GetMediaSet()->Unadvise(&record);
  EXPECT_EQ(notices->shown, std::vector<int>{0});
  std::vector<std::vector<uint8_t>> values;
  for (const RecordedUsage &u : usage_)
    if (u.code == 2302) values.push_back(u.value);
  EXPECT_EQ(values, (std::vector<std::vector<uint8_t>>{{uint8_t(first + 1)}}));
  EXPECT_EQ(framework_->GetMediaSet()->GetCurrentPath().value_or(""), second->GetPath());

  PubQuindle::Element *root = page->GetRootElement();
  ASSERT_NE(root, nullptr);
  for (bool shown : {true, false, false, true}) {
    page->Show(shown, 0);
    EXPECT_EQ(page->IsVisible(), shown);
    EXPECT_EQ(root->GetVisible() != 0, shown);
  }

  CModelFileSetMgr *samples = framework_->GetModelSet();
  size_t listeners = samples->ListenerCountForTesting();
  std::string path = second->GetPath();  // the items go with the strip
  page->Uninit();
  EXPECT_EQ(samples->ListenerCountForTesting(), listeners - 1);
  EXPECT_EQ(page->GetStrip(), nullptr);
  EXPECT_EQ(page->GetRootElement(), nullptr);
  tagMEDIASET_NOTIFY_INFO info;
  info.szPath = path;
  CZBAutoPtr<Vistrama3::CZBEventParam> param(new Vistrama3::CZBEventParam(info));
  samples->Notify(6, 0, 0, 0, param.get());  // reaches nobody
  page->Uninit();                              // twice is harmless
  EXPECT_EQ(samples->ListenerCountForTesting(), listeners - 1);
}

TEST_F(PbStartTest, AThumbnailEventWhileHiddenRebuildsNothing) {
  CStartPage *page = frame_->GetStartPage();
  ASSERT_TRUE(page->IsVisible());
  page->Show(false, 0);
  tagMEDIASET_NOTIFY_INFO info;
  CSampleBinItem *sample = Sample("astronaut");
  ASSERT_NE(sample, nullptr);
  info.szPath = sample->GetPath();
  CZBAutoPtr<Vistrama3::CZBEventParam> param(new Vistrama3::CZBEventParam(info));
  EXPECT_EQ(page->OnMediaSetEvent(6, 0, 0, param.get()), 0);
}

}  // namespace

// A click on the delete button of the item under the pointer, after a click made the item current.
TEST_F(PbBinTest, TheDeleteButtonUnderThePointerAsks) {
  Profile()->SetUserProfileInt("GeneralSetting", "DeletePicDlg", 1);
  Import(3);
  Run(0.5);
  quindle_harness::Input input(stage_->window);
  PubQuindle::Element *root = Item(1)->GetRootElement();
  input.Click(root->TranslatePointToWindow(PubQuindle::DPOINT{root->GetActualWidth() / 2, root->GetActualHeight() / 2}));
  Run(1.0);
  EXPECT_EQ(framework_->GetMediaSet()->GetCurrentIndex(), 1);
  Hover(Item(1), true);
  auto *button = RetainPart<PubQuindle::Element>(Item(1)->GetRootElement(), "Btn_DeleteW");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->GetVisible());
  PubQuindle::DPOINT c =
      button->TranslatePointToWindow(PubQuindle::DPOINT{button->GetActualWidth() / 2, button->GetActualHeight() / 2});
  button->Release();
  std::string path = Item(1)->GetPath();
  ui_.alerts.clear();
  ui_.alert_answers = {shellui::AlertAnswer{shellui::kAlertSecondButton, false}};
  input.Click(c);
  EXPECT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(BinPaths(), SetPaths());
  EXPECT_EQ(BinPaths().size(), 2u);
  for (const std::string &p : BinPaths()) EXPECT_NE(p, path);
  EXPECT_EQ(Used(2901), 1);
}
