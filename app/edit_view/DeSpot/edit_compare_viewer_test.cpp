// The tool windows' compare viewer in a stage: its own layout inserted once, the right-hand side
// only, mouse moves without a press passed to the owner, the hover cursor rule, and the zooms to
// 100 % and to fit.
#include <gtest/gtest.h>

#include "EditCompareViewer.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle_harness/Input.h"

namespace {

using PubQuindle::DPOINT;
using PubQuindle::EventArgs;
using PubQuindle::Object;

// Counts every event it is registered for, but takes a position only from touch arguments, so the
// count can rise while the position stays unchanged.
class EcvListener : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  void On(Object *sender, EventArgs *args, signed char *) {
    ++calls;
    if (auto *t = dynamic_cast<PubQuindle::TouchEventArgs *>(args)) last = t->GetPosition();
    last_sender = sender;
  }
  int calls = 0;
  // Stays at -1, -1, a point outside the stage, until a touch event arrives.
  DPOINT last{-1, -1};
  Object *last_sender = nullptr;
};

// The photo is exactly twice the 800 x 600 stage in each direction, so at actual size it overflows
// the view and the fitting and actual scales are clearly different.
class EditCompareViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 600);
    edit_view_test::LoadSkinOnce(stage->app);
    ASSERT_TRUE(stage->LoadMarkup(R"(<Grid id="Opl_View" BkColor="#FF000000"/>)"));
    host = stage->Root();
    viewer = new CEditCompareViewer(stage->app, host, std::string(EDIT_VIEW_RESOURCES) + "/UI");
    ASSERT_TRUE(viewer->Init());
    viewer->SetMaxScale(4.0);
    // The sink writes into a member of the fixture, so the viewer has to be gone before the
    // fixture's members are destroyed; TearDown sees to that.
    viewer->SetCursorSink([this](ViewerCursor c) { cursors.push_back(c); });
    viewer->SetImages(3, edit_view_test::GradientImage(1600, 1200));
    viewer->SetDisplayMode(0);
    stage->Settle();
  }
  // This also runs when an assertion in SetUp stopped it early, hence the null check. The viewer
  // goes before the stage, because it was built on the stage's application and root element.
  void TearDown() override {
    if (viewer) viewer->ReleaseViewers();
    viewer = nullptr;
    stage.reset();
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  PubQuindle::Element *host = nullptr;
  CZBAutoPtr<CEditCompareViewer> viewer;
  std::vector<ViewerCursor> cursors;
};

TEST_F(EditCompareViewerTest, OneSideAndTheLayoutInsertedOnce) {
  EXPECT_TRUE(viewer->IsInserted());
  EXPECT_EQ(host->GetChildCount(), 1u);
  EXPECT_TRUE(viewer->GetRightViewer()->GetVisible());
  EXPECT_FALSE(viewer->GetLeftViewer()->GetVisible());
  ASSERT_TRUE(viewer->Init());  // loading twice
  EXPECT_EQ(host->GetChildCount(), 1u);
  viewer->ReleaseViewers();
  EXPECT_FALSE(viewer->IsInserted());
  EXPECT_EQ(host->GetChildCount(), 0u);
  // With the pointer null, TearDown does not release the viewers a second time.
  viewer = nullptr;
}

TEST_F(EditCompareViewerTest, MovesWithoutAPressReachTheOwner) {
  CZBAutoPtr<EcvListener> hover(new EcvListener), down(new EcvListener);
  viewer->AddListener({hover, ViewerListenerHandler(&EcvListener::On), kEventMouseMoveNoPress});
  viewer->AddListener({down, ViewerListenerHandler(&EcvListener::On), 0x20000});
  quindle_harness::Input input(stage->window);
  input.Move({400, 300});
  input.Move({410, 305});
  // Checked before the click, so nothing the click itself delivers can alter the count of two.
  EXPECT_EQ(hover->calls, 2);
  EXPECT_EQ(hover->last.x, 410);
  EXPECT_EQ(hover->last.y, 305);
  EXPECT_EQ(hover->last_sender, viewer->GetRightViewer());
  EXPECT_EQ(down->calls, 0);
  input.Click({400, 300});
  EXPECT_EQ(down->calls, 1);
  // The viewer outlives these two local pointers, so its listener entries are removed before they
  // go out of scope.
  viewer->ClearListeners();
}

TEST_F(EditCompareViewerTest, TheHandOnlyOverAPhotoThatCanBeDragged) {
  quindle_harness::Input input(stage->window);
  input.Move({400, 300});  // over the photo at its fitting size
  stage->Settle();
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.back(), ViewerCursor::kArrow);
  // Leaving first makes the later move to 400, 300 a fresh entry, with the cursor chosen anew for
  // the enlarged photo.
  input.Move({900, 700});  // out of the window: the viewer is left
  viewer->ZoomStep(true, false);
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsZoomBusy(); }, 3.0));
  stage->Settle();
  ASSERT_TRUE(viewer->CanDragPhoto());

  // Drops the arrow recorded at the fitting size, so the last entry can only come from after the
  // zoom.
  cursors.clear();
  input.Move({400, 300});
  stage->Settle();
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.back(), ViewerCursor::kOpenHand);
}

TEST_F(EditCompareViewerTest, ZoomsToActualSizeAndToFit) {
  // Without animation the new scale must be there at once, with no frames pumped in between.
  viewer->ZoomToActualSize(false);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 1.0);
  EXPECT_FALSE(viewer->IsAnimating());
  viewer->ZoomToActualSize(true);  // already at 1.0: nothing to animate, stays
  edit_view_test::PumpUntil([&] { return !viewer->IsAnimating(); }, 3.0);
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-9);
  viewer->ZoomToFitIn(false);
  stage->Settle();
  EXPECT_TRUE(viewer->IsFitIn());
  // Kept as the target for the animated return at the end, which must land on the same scale as
  // the direct fit.
  const double fit = viewer->GetScale();
  EXPECT_NEAR(fit, viewer->GetReferenceScale(), 1e-9);
  viewer->ZoomToActualSize(true);
  EXPECT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating(); }, 3.0));
  EXPECT_NEAR(viewer->GetScale(), 1.0, 1e-6);
  viewer->ZoomToFitIn(true);
  EXPECT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating(); }, 3.0));
  EXPECT_NEAR(viewer->GetScale(), fit, 1e-6);
}

}  // namespace
