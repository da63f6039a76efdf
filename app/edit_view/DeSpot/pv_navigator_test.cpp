// The navigator: its arithmetic against the worked values (4000 x 3000 in 200 x 200, the centre
// quarter, the clamped drags), and the navigator over a real edit compare viewer: the thumbnail
// and rectangle after layout, a click beside the rectangle, the self-pan flag, the cursor.
#include <gtest/gtest.h>

#include "PVNavigator.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle_harness/Input.h"

namespace {

using PubQuindle::DPOINT;
using PubQuindle::DRect;

TEST(NavigatorMath, FitSize) {
  int32_t w = -1, h = -1;
  EXPECT_FALSE(NavFitSize(0, 10, 10, 10, true, &w, &h));
  EXPECT_EQ(w + h, 0);
  ASSERT_TRUE(NavFitSize(256, 192, 200, 200, true, &w, &h));
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 150);
  ASSERT_TRUE(NavFitSize(100, 300, 200, 200, true, &w, &h));  // H*w <= W*h: width from height
  EXPECT_EQ(w, 67);  // round(200 * 100 / 300) = round(66.67)
  EXPECT_EQ(h, 200);
  ASSERT_TRUE(NavFitSize(50, 40, 200, 200, false, &w, &h));  // fits: unchanged without enlarge
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 40);
  ASSERT_TRUE(NavFitSize(50, 40, 200, 200, true, &w, &h));
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 160);
}

TEST(NavigatorMath, WholePhotoAndCentreQuarter) {
  NavThumbArea area{};
  ASSERT_TRUE(NavComputeThumbArea(200, 200, 256, 192, &area));
  EXPECT_EQ(area.width, 200);
  EXPECT_EQ(area.height, 150);
  EXPECT_DOUBLE_EQ(area.left, 0);
  EXPECT_DOUBLE_EQ(area.top, 25);
  NavViewRect r{};
  ASSERT_TRUE(NavComputeViewRect(area, 4000, 3000, DRect{0, 0, 4000, 3000}, &r));
  EXPECT_DOUBLE_EQ(r.left, 0);
  EXPECT_DOUBLE_EQ(r.top, 25);
  EXPECT_DOUBLE_EQ(r.width, 200);
  EXPECT_DOUBLE_EQ(r.height, 150);
  ASSERT_TRUE(NavComputeViewRect(area, 4000, 3000, DRect{1000, 750, 3000, 2250}, &r));
  EXPECT_DOUBLE_EQ(r.left, 50);
  EXPECT_DOUBLE_EQ(r.top, 62.5);
  EXPECT_DOUBLE_EQ(r.width, 100);
  EXPECT_DOUBLE_EQ(r.height, 75);
  EXPECT_FALSE(NavComputeViewRect(area, 0, 3000, DRect{0, 0, 1, 1}, &r));
  EXPECT_FALSE(NavComputeThumbArea(0, 200, 256, 192, &area));
}

TEST(NavigatorMath, MovesAreClampedAndPanTheViewer) {
  NavThumbArea area{0, 25, 200, 150};
  // The centre quarter's rectangle (100 x 75) dragged past the left edge: stops at the edge and
  // the photo's left edge goes to the viewer's left edge: offset x = (w - fW) / 2.
  NavMoveResult m = NavComputeMove(area, 0, 0, 100, 75, -30, 62.5, 4000, 3000, 2000, 1500);
  EXPECT_DOUBLE_EQ(m.left, 0);
  EXPECT_DOUBLE_EQ(m.top, 62.5);
  EXPECT_DOUBLE_EQ(m.offset.x, 1000);
  EXPECT_DOUBLE_EQ(m.offset.y, -0.0);
  // Past the bottom right: aligned with the far edges, offsets negated.
  m = NavComputeMove(area, 0, 0, 100, 75, 500, 500, 4000, 3000, 2000, 1500);
  EXPECT_DOUBLE_EQ(m.left, 100);
  EXPECT_DOUBLE_EQ(m.top, 100);
  EXPECT_DOUBLE_EQ(m.offset.x, -1000);
  EXPECT_DOUBLE_EQ(m.offset.y, -750);
  // Just past the right end (not a whole rectangle beyond it): the far edge's offset, from the
  // viewer's frame (1000 wide), not from the rectangle's centre.
  m = NavComputeMove(area, 0, 0, 100, 75, 120, 50, 4000, 3000, 1000, 1500);
  EXPECT_DOUBLE_EQ(m.left, 100);
  EXPECT_DOUBLE_EQ(m.offset.x, -1500);
  // Inside: the offset is minus the rectangle centre's distance from the thumbnail centre,
  // times w / fw (20).
  m = NavComputeMove(area, 0, 0, 100, 75, 30, 50, 4000, 3000, 2000, 1500);
  EXPECT_DOUBLE_EQ(m.left, 30);
  EXPECT_DOUBLE_EQ(m.top, 50);
  EXPECT_DOUBLE_EQ(m.offset.x, -((30 + 50) - 100) * 20.0);
  EXPECT_DOUBLE_EQ(m.offset.y, -((50 + 37.5) - 100) * 20.0);
  // The canvas elsewhere in its parent: positions are the parent's, the rectangle's the canvas's.
  m = NavComputeMove(area, 10, 20, 100, 75, 40, 70, 4000, 3000, 2000, 1500);
  EXPECT_DOUBLE_EQ(m.left, 30);
  EXPECT_DOUBLE_EQ(m.top, 50);
  // A rectangle larger than the thumbnail ends at the right and bottom edge.
  m = NavComputeMove(area, 0, 0, 300, 200, 10, 30, 4000, 3000, 4000, 3000);
  EXPECT_DOUBLE_EQ(m.left, -100);
  EXPECT_DOUBLE_EQ(m.top, -25);
}

const char *const kNavStage = R"(<Grid BkColor="#FF000000">
  <Grid.ColumnDefinitions>
    <ColumnDefinition WidthType="Star" Width="1"/>
    <ColumnDefinition WidthType="Pixel" Width="200"/>
  </Grid.ColumnDefinitions>
  <Grid id="Opl_View" Grid.Column="0"/>
  <Grid id="Dpl_Navigator" Grid.Column="1" Width="200" Height="200" VerticalAlignment="Head"/>
</Grid>)";

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 600);
    edit_view_test::LoadSkinOnce(stage->app);
    ASSERT_TRUE(stage->LoadMarkup(kNavStage));
    const std::string ui = std::string(EDIT_VIEW_RESOURCES) + "/UI";
    viewer = new CEditCompareViewer(stage->app, stage->Find("Opl_View"), ui);
    ASSERT_TRUE(viewer->Init());
    viewer->SetMaxScale(4.0);
    viewer->SetImages(3, edit_view_test::GradientImage(4000, 3000));
    viewer->SetDisplayMode(0);
    nav = new CPVNavigator(stage->app, stage->Find("Dpl_Navigator"), viewer, ui, [this] {
      ++thumbnails;
      return edit_view_test::GradientImage(256, 192);
    });
    nav->SetCursorSink([this](ViewerCursor c) { cursors.push_back(c); });
    ASSERT_EQ(nav->Start(false), 1);
    stage->Settle();
  }
  void TearDown() override {
    if (nav) nav->Uninit();
    nav = nullptr;
    if (viewer) viewer->ReleaseViewers();
    viewer = nullptr;
    stage.reset();
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CEditCompareViewer> viewer;
  CZBAutoPtr<CPVNavigator> nav;
  int thumbnails = 0;
  std::vector<ViewerCursor> cursors;
};

TEST_F(NavigatorTest, TheRectangleFollowsTheViewer) {
  ASSERT_TRUE(nav->HasThumbnail());
  EXPECT_EQ(thumbnails, 1);
  PubQuindle::Element *rect = nav->GetRectElement();
  ASSERT_NE(rect, nullptr);
  // Fit in: the whole photo, so the rectangle covers the thumbnail area.
  EXPECT_NEAR(rect->GetCanvasLeft(), 0, 1e-9);
  EXPECT_NEAR(rect->GetCanvasTop(), 25, 1e-9);
  EXPECT_NEAR(nav->GetRectWidth(), 200, 1e-9);
  EXPECT_NEAR(nav->GetRectHeight(), 150, 1e-9);
  // Zoomed in on the centre: the rectangle shrinks around the thumbnail's centre.
  viewer->SetScale(viewer->GetReferenceScale() * 2);
  stage->Settle();
  nav->Refresh();
  DRect f{0, 0, 0, 0};
  ASSERT_TRUE(viewer->GetRightViewer()->GetFrameRect(&f));
  // Half the photo's width shows, centred: 100 canvas units across the 200 of the thumbnail,
  // at the scale 4000 / 200 = 20.
  EXPECT_NEAR(f.right - f.left, 2000, 2.0);
  EXPECT_NEAR(nav->GetRectWidth(), (f.right - f.left) / 20, 1e-9);
  EXPECT_NEAR(nav->GetRectHeight(), (f.bottom - f.top) / 20, 1e-9);
  EXPECT_NEAR(rect->GetCanvasLeft(), f.left / 20, 1e-9);
  EXPECT_NEAR(rect->GetCanvasTop(), 25 + f.top / 20, 1e-9);
  EXPECT_NEAR(rect->GetCanvasLeft() + nav->GetRectWidth() / 2, 100, 1.0);
  EXPECT_NEAR(rect->GetCanvasTop() + nav->GetRectHeight() / 2, 100, 1.0);
  EXPECT_EQ(thumbnails, 1);  // made once
}

TEST_F(NavigatorTest, AClickBesideTheRectangleCentresItThereAndPans) {
  viewer->SetScale(viewer->GetReferenceScale() * 2);
  stage->Settle();
  nav->Refresh();
  const double cx = nav->GetCanvas()->GetActualX(), cy = nav->GetCanvas()->GetActualY();
  ASSERT_GE(cx, 0);
  quindle_harness::Input input(stage->window);
  // Window coordinates: the navigator column starts at x 600.
  input.Click({600 + 20, 40});
  PubQuindle::Element *rect = nav->GetRectElement();
  // Centred on (20, 40) of the canvas but kept inside the thumbnail: left 0, top 25.
  EXPECT_NEAR(rect->GetCanvasLeft(), 0, 1e-6);
  EXPECT_NEAR(rect->GetCanvasTop(), 25, 1e-6);
  EXPECT_TRUE(nav->IsSelfPan());
  DPOINT offset{0, 0};
  viewer->GetRightViewer()->GetOffset(&offset);
  stage->Settle();
  // The viewer's own change after the pan is not answered with a refresh; the rectangle stays.
  EXPECT_NEAR(rect->GetCanvasLeft(), 0, 1e-6);
  (void)cx, (void)cy;
}

TEST_F(NavigatorTest, DraggingPastTheLeftEdgeStopsThereAndShowsThePhotosLeftEdge) {
  viewer->SetScale(viewer->GetReferenceScale() * 2);
  stage->Settle();
  nav->Refresh();
  PubQuindle::Element *rect = nav->GetRectElement();
  const double top = rect->GetCanvasTop();
  DRect f{0, 0, 0, 0};
  ASSERT_TRUE(viewer->GetRightViewer()->GetFrameRect(&f));
  quindle_harness::Input input(stage->window);
  input.Drag({700, 100}, {420, 100}, 6);
  EXPECT_NEAR(rect->GetCanvasLeft(), 0, 1e-6);
  EXPECT_NEAR(rect->GetCanvasTop(), top, 1e-6);
  stage->Settle();
  ASSERT_TRUE(viewer->GetRightViewer()->GetFrameRect(&f));
  EXPECT_NEAR(f.left, 0, 1.0);  // the photo's left edge at the viewer's left edge
  EXPECT_FALSE(nav->IsDragging());
}

TEST_F(NavigatorTest, TheCrossCursorOverTheRectangleButNotWhileDragging) {
  PubQuindle::Element *rect = nav->GetRectElement();
  PubQuindle::PropertyChgArgs args(0x20011, rect, PubQuindle::kPropIsMouseOver);
  nav->OnRectPropertyChanged(rect, &args);
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_EQ(cursors[0], ViewerCursor::kArrow);  // the mouse is not over it
  PubQuindle::TouchEventArgs down(0x20000, rect, DPOINT{650, 100}, 0, 0);
  nav->OnRectTouchDown(rect, &down);
  EXPECT_TRUE(nav->IsDragging());
  nav->OnRectPropertyChanged(rect, &args);
  EXPECT_EQ(cursors.size(), 1u);
  nav->OnRectTouchUp(rect, &down);
  EXPECT_FALSE(nav->IsDragging());
}

TEST_F(NavigatorTest, TheSelfPanFlagSkipsOneRefresh) {
  viewer->SetScale(viewer->GetReferenceScale() * 2);
  stage->Settle();
  nav->Refresh();
  nav->MoveViewRect(600, 25);  // to the top-left corner (the canvas lies at x 600)
  EXPECT_TRUE(nav->IsSelfPan());
  PubQuindle::Element *rect = nav->GetRectElement();
  rect->SetCanvasLeft(77);  // where a refresh would not leave it
  PubQuindle::PropertyChgArgs frame(0x20011, viewer->GetRightViewer(), 0xa2001);
  signed char handled = 0;
  nav->OnViewerPropertyChanged(viewer->GetRightViewer(), &frame, &handled);
  EXPECT_FALSE(nav->IsSelfPan());
  EXPECT_EQ(rect->GetCanvasLeft(), 77);
  nav->OnViewerPropertyChanged(viewer->GetRightViewer(), &frame, &handled);  // the next one refreshes
  stage->Settle();
  EXPECT_NEAR(rect->GetCanvasLeft(), 0, 1.0);
  EXPECT_NEAR(rect->GetCanvasTop(), 25, 1.0);
}

}  // namespace
