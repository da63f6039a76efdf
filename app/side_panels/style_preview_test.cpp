// The style preview pop-up: its width, which tile is preselected, the auto-hide tick, the delete
// question and its suppression, and a photo or bin tile going away while the pop-up shows.
#include "style_preview.h"

#include <gtest/gtest.h>

#include "photo_bin.h"
#include "quindle/Window.h"
#include "side_panel_test_support.h"
#include "style_panel.h"

namespace {

using side_test::SidePanelFixture;

// The width written out: every shown tile and its margin, the gaps between them, the frame.
int SlowWidth(size_t count, double width, double margin, double space) {
  size_t shown = count > 5 ? 5 : count;
  double total = 43;
  for (size_t i = 0; i < shown; ++i) total += width + margin + (i > 0 ? space : 0);
  if (shown == 0) total -= space;
  return int(total);
}

TEST(StylePreviewWidth, TilesUpToFiveAndTheFrame) {
  struct Case {
    size_t count;
    double width, margin, space;
    int want;
  } cases[] = {
      {1, 80, 5, 10, 128}, {3, 80, 5, 10, 318}, {2, 80, 5, 10, 223}, {5, 80, 5, 10, 508},
      {7, 80, 5, 10, 508}, {6, 80, 5, 10, 508}, {4, 60, 2, 6.5, 310}, {1, 80.75, 5, 10, 128},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(StylePreviewWidth(c.count, c.width, c.margin, c.space), c.want) << c.count << " " << c.width;
    EXPECT_EQ(StylePreviewWidth(c.count, c.width, c.margin, c.space), SlowWidth(c.count, c.width, c.margin, c.space));
  }
}

TEST(StylePreviewPlace, AboveTheTileItsBottom30BelowTheTileTop) {
  // Main view at (100, 50) on the screen, tile centre 300, tile top 600, width 318.
  StylePreviewFrame f = PlaceStylePreview(100, 50, 300, 600, 318);
  EXPECT_EQ(f.x, 100 + 300 - 159);
  EXPECT_EQ(f.y + f.height, 50 + 600 + 30);
  EXPECT_EQ(f.height, 118);
  EXPECT_EQ(f.width, 318);
  EXPECT_EQ(PlaceStylePreview(0, 0, 64, 0, 129).x, 0);  // whole-number half
}

class StylePreviewTest : public SidePanelFixture {
 protected:
  void SetUp() override {
    SidePanelFixture::SetUp();
    Import(2);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([this] { return Photo(1)->GetDetectStatus() == 16; }, 90));
    framework_->GetResLoader()->GetStylesOfType(1, &presets_);
    ASSERT_GE(presets_.size(), 2u);
    // Laid out in a framework window the size of the main window's content, so bin tiles exist.
    window_ = new PubQuindle::Window(0, 0, 1140, 655);
    framework_->GetApplication()->AddWindow(window_);
    window_->SetRoot(tree_, 0);
    lumetta::platform::RunMainLoopFor(0.3);
  }
  void TearDown() override {
    if (popup_window_) {
      popup_window_->SetRoot(nullptr, 0);
      popup_window_->Destroy();
      popup_window_ = nullptr;
    }
    if (window_) {
      window_->SetRoot(nullptr, 0);
      window_->Destroy();
    }
    window_ = nullptr;
    SidePanelFixture::TearDown();
  }
  CZBAutoPtr<CMediaInfo> Photo(int index) {
    CZBAutoPtr<CMediaInfo> photo;
    framework_->GetMediaSet()->GetMediaInfoAt(index, &photo);
    return photo;
  }
  std::string Preset(int i) { return presets_[i]->GetDisplayName(); }
  CPhotoBinItem *Tile(int index) {
    return dynamic_cast<CPhotoBinItem *>(frame_->GetPhotoBin()->GetAdapter()->GetItem(index));
  }
  // The pop-up shown for photo `index` above its bin tile.
  CStlyleViewWindow *ShowFor(int index) {
    CPhotoBinItem *tile = Tile(index);
    PubQuindle::Element *host = tile ? tile->GetRootElement() : nullptr;
    frame_->ShowStylePreview(true, 300, 520, Photo(index).get(), host);
    StyleViewWindowController *c = frame_->GetStyleView();
    return c && c->viewController() ? c->viewController()->window() : nullptr;
  }
  // The pop-up's tree laid out in a window of its own, so that its tiles are made.
  void LayOutPopup() {
    PubQuindle::Element *root = frame_->GetStyleView()->viewController()->getRootElement();
    ASSERT_NE(root, nullptr);
    if (!popup_window_) {
      popup_window_ = new PubQuindle::Window(0, 0, 600, kStylePreviewHeight);
      framework_->GetApplication()->AddWindow(popup_window_);
      popup_window_->SetRoot(root, 0);
    }
    lumetta::platform::RunMainLoopFor(0.3);
  }
  std::vector<std::string> TileIds(CStlyleViewWindow *w) {
    std::vector<std::string> ids;
    for (long i = 0; i < w->GetAdapter()->GetItemCount(); ++i)
      ids.push_back(dynamic_cast<CStyleItemPreview *>(w->GetAdapter()->GetItem(i))->GetStyleId());
    return ids;
  }
  long Selected(CStlyleViewWindow *w) {
    return w->GetAdapter()->GetSelectedCount() ? w->GetAdapter()->GetSelectedItem(0) : -1;
  }
  CZBAutoPtr<CStyleResource> OwnStyle(int tzone) {
    CleanupParams c;
    EffectParams e;
    ResetCleanupParams(&c);
    ResetEffectParams(&e);
    e.EnableCleanup = 1;
    e.TZone = {1, tzone, -1};
    return CZBAutoPtr<CStyleResource>(new CStyleResource(&c, &e));
  }
  void Tick(CStlyleViewWindow *w) {
    ASSERT_NE(w->GetTimerCallBack(), nullptr);
    w->GetTimerCallBack()->OnTimer(1.0);
  }

  StyleList presets_;
  PubQuindle::Window *window_ = nullptr;
  PubQuindle::Window *popup_window_ = nullptr;
};

TEST_F(StylePreviewTest, TheLayoutsGridGivesTheWidths) {
  Photo(0)->SetStyleIdList({Preset(0)});
  CStlyleViewWindow *w = ShowFor(0);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->GetAdapter(), nullptr);
  EXPECT_EQ(w->WidthFor(1), 128);
  EXPECT_EQ(w->WidthFor(3), 318);
  EXPECT_EQ(w->WidthFor(7), w->WidthFor(5));
  EXPECT_EQ(frame_->GetStyleView()->frame().width, 128);
  // Seven styles: seven tiles in a pop-up sized for five.
  Photo(1)->SetStyleIdList({"a", "b", "c", "d", "e", "f", "g"});
  w = ShowFor(1);
  EXPECT_EQ(TileIds(w).size(), 7u);
  EXPECT_EQ(frame_->GetStyleView()->frame().width, StylePreviewWidth(5, 80, 5, 10));
}

// (pop-up photo current, panel shown, custom changed) → the preselected tile.
TEST_F(StylePreviewTest, PreselectionRules) {
  CZBAutoPtr<CStyleResource> own = OwnStyle(85);
  for (int index : {0, 1}) {
    Photo(index)->SetStyleIdList({Preset(1), Preset(0)});
    Photo(index)->SetDIYStyle(own.get());
  }
  const std::vector<std::string> all{Preset(1), Preset(0), kDIYStyleId};
  // A preset shown in the style list: its tile, only for the current photo.
  Mgr()->SelectStyleById(Preset(0).c_str(), Photo(0).get());
  CStlyleViewWindow *w = ShowFor(0);
  EXPECT_EQ(TileIds(w), all);
  EXPECT_EQ(Selected(w), 1);
  w = ShowFor(1);
  EXPECT_EQ(Selected(w), -1);
  // The custom panel showing the photo's own style unchanged: the custom tile.
  Mgr()->SelectStyleById(kDIYStyleId, Photo(0).get());
  ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 1);
  w = ShowFor(0);
  EXPECT_EQ(Selected(w), 2);
  w = ShowFor(1);
  EXPECT_EQ(Selected(w), -1);
  // Changed in the panel: no tile.
  Effect()->TZone.nIntensity = 40;
  w = ShowFor(0);
  EXPECT_EQ(Selected(w), -1);
  Effect()->TZone.nIntensity = 85;
  w = ShowFor(0);
  EXPECT_EQ(Selected(w), 2);
  // A style of the list the photo does not have: nothing.
  if (presets_.size() > 2) {
    Mgr()->SelectStyleById(Preset(2).c_str(), Photo(0).get());
    ASSERT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
    w = ShowFor(0);
    EXPECT_EQ(Selected(w), -1);
  }
}

TEST_F(StylePreviewTest, ACustomIdWithoutItsStyleIsSkippedNotTheEnd) {
  Photo(0)->SetStyleIdList({Preset(0), kDIYStyleId, Preset(1)});
  CStlyleViewWindow *w = ShowFor(0);
  EXPECT_EQ(TileIds(w), (std::vector<std::string>{Preset(0), Preset(1)}));
}

TEST_F(StylePreviewTest, TilesShowThumbnailNameAndCustomMark) {
  Photo(0)->SetStyleIdList({Preset(0)});
  Photo(0)->SetDIYStyle(OwnStyle(60).get());
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([this] { return Photo(0)->GetThumbStatus() == 16; }, 20));
  Mgr()->SelectStyleById(Preset(0).c_str(), Photo(0).get());
  CStlyleViewWindow *w = ShowFor(0);
  LayOutPopup();
  auto *first = dynamic_cast<CStyleItemPreview *>(w->GetAdapter()->GetItem(0));
  auto *custom = dynamic_cast<CStyleItemPreview *>(w->GetAdapter()->GetItem(1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(first->GetRootElement(), nullptr);
  ASSERT_NE(custom->GetRootElement(), nullptr);
  auto text = [](CStyleItemPreview *t) {
    auto *b = dynamic_cast<PubQuindle::TextBlock *>(t->Part(CStyleItemPreview::kName));
    char buffer[256] = {};
    if (b) b->GetText(buffer, sizeof buffer);
    return std::string(buffer);
  };
  EXPECT_EQ(text(first), Preset(0));
  EXPECT_EQ(text(custom), framework_->Text("IDS_DIY_TEMPNAME"));
  EXPECT_FALSE(first->Part(CStyleItemPreview::kDIY)->GetVisible());
  EXPECT_TRUE(custom->Part(CStyleItemPreview::kDIY)->GetVisible());
  EXPECT_TRUE(first->IsThumbLoaded());
  // The preset shown in the list is the selected tile.
  EXPECT_TRUE(first->Part(CStyleItemPreview::kSelect)->GetVisible());
  EXPECT_FALSE(custom->Part(CStyleItemPreview::kSelect)->GetVisible());
  EXPECT_FALSE(first->Part(CStyleItemPreview::kDelete)->GetVisible());
  // The pointer on a tile shows its delete button.
  PubQuindle::Element *root = first->GetRootElement();
  root->SetStateBit(PubQuindle::kEleMouseOver, true);
  signed char v = 1;
  root->UpdateValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &v);
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_TRUE(first->Part(CStyleItemPreview::kDelete)->GetVisible());
}

TEST_F(StylePreviewTest, AClickShowsTheStyleAndMakesItsPhotoCurrent) {
  Photo(1)->SetStyleIdList({Preset(0), Preset(1)});
  CStlyleViewWindow *w = ShowFor(1);
  ASSERT_EQ(framework_->GetMediaSet()->GetCurrentIndex(), 0);
  w->GetAdapter()->GetItem(1)->OnSelectChanged(true, 1, true);
  EXPECT_EQ(Mgr()->GetCurrentPanelIndex(), 0);
  EXPECT_EQ(Mgr()->GetCurrentStyleId(nullptr), std::optional<std::string>(Preset(1)));
  EXPECT_EQ(framework_->GetMediaSet()->GetCurrentIndex(), 1);
}

TEST_F(StylePreviewTest, HidesOnATickOnceThePointerLeftBoth) {
  Photo(1)->SetStyleIdList({Preset(0)});
  CStlyleViewWindow *w = ShowFor(1);
  StyleViewWindowController *c = frame_->GetStyleView();
  ASSERT_TRUE(c->IsWindowShown());
  ASSERT_NE(w->GetTimer(), nullptr);
  EXPECT_TRUE(w->GetTimer()->IsScheduled());
  EXPECT_DOUBLE_EQ(w->GetTimer()->GetInterval(), 1.0);
  PubQuindle::Element *host = w->GetHost();
  ASSERT_NE(host, nullptr);
  PubQuindle::Element *grid = nullptr;
  ASSERT_TRUE(w->GetRootElement()->FindElement("tgd_photobin", &grid));
  ASSERT_NE(grid, nullptr);
  grid->Release();
  // Over the bin tile, then over the pop-up: it stays, and the timer keeps running.
  host->SetStateBit(PubQuindle::kEleMouseOver, true);
  Tick(w);
  EXPECT_TRUE(c->IsWindowShown());
  host->SetStateBit(PubQuindle::kEleMouseOver, false);
  grid->SetStateBit(PubQuindle::kEleMouseOver, true);
  Tick(w);
  EXPECT_TRUE(c->IsWindowShown());
  EXPECT_TRUE(w->GetTimer()->IsScheduled());
  // Left both: hidden at the next tick, the timer stopped and the photo forgotten.
  grid->SetStateBit(PubQuindle::kEleMouseOver, false);
  Tick(w);
  EXPECT_FALSE(c->IsWindowShown());
  EXPECT_FALSE(w->IsShown());
  EXPECT_FALSE(w->GetTimer()->IsScheduled());
  EXPECT_EQ(c->getCurrentMediaInfo().get(), nullptr);
  EXPECT_EQ(w->GetHost(), nullptr);
  // A value other than the timer's does nothing.
  ShowFor(1);
  w->OnAutoHideTimer(3);
  EXPECT_TRUE(c->IsWindowShown());
  // The run loop's own timer: it keeps firing each second while the pointer is inside, and hides
  // the pop-up at the first firing after it left.
  grid->SetStateBit(PubQuindle::kEleMouseOver, true);
  const double before = w->GetTimer()->GetElapsed();
  lumetta::platform::RunMainLoopUntil([&] { return w->GetTimer()->GetElapsed() >= before + 2.0; }, 10);
  EXPECT_TRUE(c->IsWindowShown());
  EXPECT_TRUE(w->GetTimer()->IsScheduled());
  grid->SetStateBit(PubQuindle::kEleMouseOver, false);
  EXPECT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !c->IsWindowShown(); }, 10));
}

TEST_F(StylePreviewTest, TheDeleteQuestionAndItsSuppressionKept) {
  Photo(0)->SetStyleIdList({Preset(0), Preset(1), "extra"});
  CStlyleViewWindow *w = ShowFor(0);
  ASSERT_EQ(TileIds(w).size(), 3u);
  std::vector<std::string> ids;
  // "No": nothing changes, the question asked again next time.
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});
  w->DeleteStyle(Preset(1).c_str());
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, framework_->Text("IDS_PRESTYLE_DELWARNING"));
  EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{framework_->Text("IDS_NO"), framework_->Text("IDS_YES")}));
  EXPECT_TRUE(ui_.alerts[0].suppression_box);
  EXPECT_EQ(ui_.alerts[0].suppression_text, framework_->Text("IDS_Donotshow"));
  EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  EXPECT_EQ(TileIds(w).size(), 3u);
  Photo(0)->GetStyleIdList(&ids);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(framework_->GetProfile()->GetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", 7), 1);
  EXPECT_TRUE(UsageFrom(2902).empty());
  // After the question, the pointer elsewhere: the next tick hides it as before.
  Tick(w);
  EXPECT_FALSE(frame_->GetStyleView()->IsWindowShown());
  w = ShowFor(0);
  // "Yes" with the box ticked: removed, and not asked again, also after a restart of the pop-up.
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, true});
  w->DeleteStyle(Preset(1).c_str());
  EXPECT_EQ(TileIds(w), (std::vector<std::string>{Preset(0), "extra"}));
  Photo(0)->GetStyleIdList(&ids);
  EXPECT_EQ(ids, (std::vector<std::string>{Preset(0), "extra"}));
  EXPECT_EQ(framework_->GetProfile()->GetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", 7), 0);
  EXPECT_EQ(frame_->GetStyleView()->frame().width, 223);
  ASSERT_EQ(UsageFrom(2902).size(), 1u);
  EXPECT_EQ(UsageFrom(2902)[0].value, std::vector<uint8_t>{1});
  // The pointer on the question, off the pop-up: a tick meanwhile does not hide it, and "Yes"
  // still removes the style.
  framework_->GetProfile()->SetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", 1);
  bool scheduled_while_asked = true;
  ui_.while_alert_shown = [&] {
    scheduled_while_asked = w->GetTimer()->IsScheduled();
    Tick(w);
  };
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, true});
  w->DeleteStyle("extra");
  ui_.while_alert_shown = nullptr;
  EXPECT_FALSE(scheduled_while_asked);
  EXPECT_TRUE(frame_->GetStyleView()->IsWindowShown());
  EXPECT_TRUE(w->GetTimer()->IsScheduled());
  EXPECT_EQ(TileIds(w), (std::vector<std::string>{Preset(0)}));
  Photo(0)->GetStyleIdList(&ids);
  EXPECT_EQ(ids, (std::vector<std::string>{Preset(0)}));
  EXPECT_EQ(UsageFrom(2902).size(), 2u);
  // An id among no tiles: not removed, nothing reported.
  w->DeleteStyle("missing");
  EXPECT_EQ(ui_.alerts.size(), 3u);
  EXPECT_EQ(UsageFrom(2902).size(), 2u);
  // Kept over a restart of the program.
  window_->SetRoot(nullptr, 0);
  window_->Destroy();
  window_ = nullptr;
  Restart();
  std::filesystem::remove(photos_.file("p0.jpg"));
  std::filesystem::remove(photos_.file("p1.jpg"));
  Import(1);
  EXPECT_EQ(framework_->GetProfile()->GetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", 7), 0);
  Photo(0)->SetStyleIdList({"only"});
  w = ShowFor(0);
  const size_t asked = ui_.alerts.size();
  w->DeleteStyle("ONLY");  // ignoring case
  EXPECT_EQ(ui_.alerts.size(), asked);
  Photo(0)->GetStyleIdList(&ids);
  EXPECT_TRUE(ids.empty());
  // The last tile gone: hidden and closed.
  EXPECT_FALSE(frame_->GetStyleView()->IsWindowShown());
}

// The pop-up keeps the photo's path, not the photo: the photo taken out of the set while the
// pop-up shows (the bin not hiding it) leaves nothing dangling, and the next tick hides it.
TEST_F(StylePreviewTest, PhotoRemovedWhileShown) {
  Photo(1)->SetStyleIdList({Preset(0), Preset(1)});
  frame_->GetPhotoBin()->preview_hook = nullptr;
  CStlyleViewWindow *w = ShowFor(1);
  LayOutPopup();
  ASSERT_NE(w->GetHost(), nullptr);
  w->GetHost()->SetStateBit(PubQuindle::kEleMouseOver, true);
  const std::string path = w->GetPhotoPath();
  ASSERT_TRUE(framework_->GetMediaSet()->RemoveByPath(path.c_str(), 0));
  lumetta::platform::RunMainLoopFor(0.3);
  EXPECT_EQ(w->GetPhoto().get(), nullptr);
  w->DeleteStyle(Preset(0).c_str());
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_EQ(TileIds(w).size(), 2u);
  w->FillList();
  if (CGridItemBase *tile = w->GetAdapter()->GetItem(0)) tile->OnSelectChanged(true, 0, true);
  EXPECT_EQ(framework_->GetMediaSet()->GetCurrentIndex(), 0);
  LayOutPopup();
  ASSERT_TRUE(frame_->GetStyleView()->IsWindowShown());
  Tick(w);
  EXPECT_FALSE(frame_->GetStyleView()->IsWindowShown());
}

// The pop-up holds its own reference to the bin tile: the bin emptied and its tiles recycled
// while the pop-up shows, the tile is still safe to ask.
TEST_F(StylePreviewTest, TileRecycledWhileShown) {
  Photo(1)->SetStyleIdList({Preset(0)});
  frame_->GetPhotoBin()->preview_hook = nullptr;
  CStlyleViewWindow *w = ShowFor(1);
  ASSERT_NE(w->GetHost(), nullptr);
  frame_->GetPhotoBin()->Clear();
  lumetta::platform::RunMainLoopFor(0.3);
  ASSERT_TRUE(frame_->GetStyleView()->IsWindowShown());
  w->GetHost()->SetStateBit(PubQuindle::kEleMouseOver, false);
  EXPECT_FALSE(w->IsMouseInside());
  Tick(w);
  EXPECT_FALSE(frame_->GetStyleView()->IsWindowShown());
  EXPECT_EQ(w->GetHost(), nullptr);
}

TEST_F(StylePreviewTest, DeletingThePhotoInTheBinHidesThePopup) {
  Photo(1)->SetStyleIdList({Preset(0)});
  frame_->GetPhotoBin()->ShowStylePreview(true, 300, 520, Photo(1).get(), Tile(1)->GetRootElement());
  ASSERT_NE(frame_->GetStyleView(), nullptr);
  ASSERT_TRUE(frame_->GetStyleView()->IsWindowShown());
  std::optional<std::string> path = Photo(1)->GetPath();
  frame_->GetPhotoBin()->DeletePhoto(path->c_str(), false);
  EXPECT_FALSE(frame_->GetStyleView()->IsWindowShown());
  lumetta::platform::RunMainLoopFor(0.2);
}

}  // namespace
