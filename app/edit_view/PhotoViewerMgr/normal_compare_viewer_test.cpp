// The edit view's compare viewer with "LE_PVCtrl.xml" loaded into a host element: its controls
// and labels, zoom to a rectangle (the 100 x 200 face in 800 x 600), the fit-to-face retry and
// its bound, 100 % and fit, the check box and button clicks; and the single photo viewer.
#include <gtest/gtest.h>

#include "NormalCompareViewer.h"
#include "SinglePhotoViewer.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle_harness/FakeClock.h"

using namespace PubQuindle;
using edit_view_test::GradientImage;

namespace {

// The folder handed to the viewer, which loads its layout from there itself; the tests do not load
// it first.
const std::string NcvUIFolder() { return std::string(EDIT_VIEW_RESOURCES) + "/UI"; }

class NormalViewerTest : public ::testing::Test {
 protected:
  // The order matters: the host must be in the stage before the viewer is built on it, and the
  // layout must settle with the image set so that the reference scale is known (800 / 1600 = 0.5).
  // The fake clock comes last, and the tests then step animations with RunFor instead of waiting.
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 636);
    edit_view_test::LoadSkinOnce(stage->app);
    host = new Grid();  // the main frame's host is a cell that fills its area
    host->SetID("np_Viewer");
    stage->SetRoot(host);
    host->Release();
    viewer = new CNormalCompareViewer(stage->app, host, NcvUIFolder());
    ASSERT_TRUE(viewer->Init());
    image = GradientImage(1600, 1200);
    viewer->SetImages(3, image);
    viewer->SetDisplayMode(0);
    stage->Settle();
    clock = std::make_unique<quindle_harness::FakeClock>(100.0);
  }
  // The viewer's layout sits inside the stage's host, so the viewer is destroyed while the stage
  // still exists. The null check covers a SetUp that stopped early and a test that has already let
  // go of the viewer.
  void TearDown() override {
    if (viewer) viewer->Destroy();
    viewer = nullptr;
    clock.reset();
    stage.reset();
  }
  // Raises the click event straight on the element, with no pointer involved. A check box is
  // toggled first because its handler expects to read the new state, as it does after a real
  // click. The tests use 0 for compare, 1 for fit, 2 for zoom in and 3 for zoom out; 4 and 5 are
  // the labels.
  void Click(int index) {
    Element *e = viewer->GetControl(index);
    ASSERT_NE(e, nullptr);
    if (auto *box = dynamic_cast<CheckBox *>(e)) box->SetChecked(box->IsChecked() ? 0 : 1);
    EventArgs args(kEventClicked, e);
    e->Invoke(&args);
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  // Plain pointer; the stage keeps the element alive after SetUp releases its own reference.
  Element *host = nullptr;
  CZBAutoPtr<CNormalCompareViewer> viewer;
  CZBAutoPtr<CImageData> image;
  std::unique_ptr<quindle_harness::FakeClock> clock;
};

}  // namespace

TEST_F(NormalViewerTest, InitInsertsTheLayoutAndFindsTheControls) {
  EXPECT_EQ(host->GetChildCount(), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_NE(viewer->GetControl(i), nullptr) << i;
  EXPECT_EQ(viewer->GetControl(4)->GetVisible(), 0);
  EXPECT_EQ(viewer->GetControl(5)->GetVisible(), 0);
  EXPECT_NE(dynamic_cast<CheckBox *>(viewer->GetControl(0)), nullptr);
  EXPECT_NE(dynamic_cast<Button *>(viewer->GetControl(2)), nullptr);
  Element *other = new Element();
  // With a folder that holds no layout, Init has to fail and leave the host without children. This
  // host is in no stage, so the test destroys it itself, after the viewer that was built on it.
  CZBAutoPtr<CNormalCompareViewer> lost(new CNormalCompareViewer(stage->app, other, "/nonexistent"));
  EXPECT_FALSE(lost->Init());
  EXPECT_EQ(other->GetChildCount(), 0u);
  lost = nullptr;
  other->Destroy();
}

TEST_F(NormalViewerTest, ZoomToAFaceRectangle) {
  const double reference = viewer->GetReferenceScale();
  ASSERT_DOUBLE_EQ(reference, 0.5);
  ASSERT_EQ(viewer->GetRightViewer()->GetActualWidth(), 800);
  ASSERT_EQ(viewer->GetRightViewer()->GetActualHeight(), 600);
  // 100 x 200: 200 x 800 > 100 x 600, so H / h = 3.0, and 0.9 x 3.0.
  viewer->ZoomToRect(OvaRect{700, 500, 800, 700}, false);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 2.7);
  DPOINT offset{0, 0};
  viewer->GetOffset(&offset);
  // The rectangle's centre is (750, 600) and the photo's is (800, 600), so the offset is 50 across
  // and 0 down.
  EXPECT_DOUBLE_EQ(offset.x, 50);
  EXPECT_DOUBLE_EQ(offset.y, 0);
  // A wide one is bound by the width; small ones stop at 4.0; rectangles outside do nothing.
  viewer->ZoomToRect(OvaRect{0, 0, 800, 100}, false);
  // 800 / 800 = 1.0 is smaller than 600 / 100 = 6.0, and 0.9 x 1.0 = 0.9.
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.9);
  viewer->ZoomToRect(OvaRect{0, 0, 10, 10}, false);
  // 0.9 x 600 / 10 would be 54, far past the ceiling.
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 4.0);
  // One pixel wider than the photo. Had it been accepted, the scale would have dropped to about
  // 0.45.
  viewer->ZoomToRect(OvaRect{0, 0, 1601, 100}, false);
  viewer->ZoomToRect(OvaRect{5, 5, 5, 100}, false);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 4.0);
  // Animated: the same end.
  viewer->SetFitIn();
  viewer->ZoomToRect(OvaRect{700, 500, 800, 700}, true);
  ASSERT_TRUE(viewer->IsAnimating());
  // 0.85 seconds on the fake clock is enough for the zoom to finish; the other tests use the same
  // span.
  clock->RunFor(0.85);
  EXPECT_FALSE(viewer->IsAnimating());
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 2.7);
}

TEST_F(NormalViewerTest, ZoomToRectBeforeTheFirstLayoutRetries) {
  viewer->Uninit();  // reference scale unknown again
  const double before = viewer->GetScale();
  viewer->ZoomToRect(OvaRect{700, 500, 800, 700}, false);
  // With no reference scale the request is kept as pending and the scale stays as it was.
  EXPECT_TRUE(viewer->IsFitToFacePending());
  EXPECT_EQ(viewer->GetScale(), before);
  // Only the width changes, which forces a layout without altering the result: 600 / 200 = 3.0 is
  // still below 790 / 100 = 7.9, so the zoom still ends at 2.7.
  stage->Resize(790, 636);  // the next layout brings the reference scale
  stage->Settle();
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsFitToFacePending(); }));
  // The request asked for no animation, but the retry zooms with one, so the clock has to run
  // before the scale can be checked.
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.85);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 2.7);
}

TEST_F(NormalViewerTest, TheFitToFaceRetryIsBounded) {
  // A host in no window is never laid out: the reference scale stays unknown.
  Element *loose = new Element();
  CZBAutoPtr<CNormalCompareViewer> unlaid(new CNormalCompareViewer(stage->app, loose, NcvUIFolder()));
  ASSERT_TRUE(unlaid->Init());
  unlaid->SetImages(3, image);
  unlaid->SetDisplayMode(0);
  int asked = 0;
  // The source supplies a usable rectangle each time, so what keeps the zoom from happening is the
  // missing reference scale alone. Counting the calls counts the attempts.
  unlaid->SetFaceRectSource([&](OvaRect *r) {
    ++asked;
    *r = OvaRect{10, 10, 110, 110};
    return true;
  });
  unlaid->StartFitToFaceTimer();
  // The retries run on real main loop timers, one after another, hence a longer limit than the
  // default two seconds.
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !unlaid->IsFitToFacePending(); }, 10.0));
  EXPECT_EQ(asked, kFitToFaceMaxRetries);
  // Stopping (on hide) takes a pending retry away.
  unlaid->StartFitToFaceTimer();
  unlaid->StopFitToFaceTimer();
  EXPECT_FALSE(unlaid->IsFitToFacePending());
  // The viewer goes before its host, which belongs to no stage and has to be destroyed by hand.
  unlaid->Destroy();
  unlaid = nullptr;
  loose->Destroy();
}

TEST_F(NormalViewerTest, ActualSizeAndFit) {
  viewer->SetScale(1.0);
  // Animation is requested, but the scale is already 1.0, so none starts.
  viewer->ZoomToActualSize(true);
  EXPECT_FALSE(viewer->IsAnimating());
  EXPECT_EQ(viewer->GetScale(), 1.0);
  EXPECT_EQ(dynamic_cast<CheckBox *>(viewer->GetControl(1))->IsChecked(), 0);
  viewer->ZoomToFitIn(true);
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.85);
  EXPECT_TRUE(viewer->IsFitIn());
  EXPECT_EQ(dynamic_cast<CheckBox *>(viewer->GetControl(1))->IsChecked(), 1);
  EXPECT_EQ(viewer->GetControl(3)->GetEnable(), 0);  // nothing to zoom out
  EXPECT_EQ(viewer->GetControl(2)->GetEnable(), 1);
  viewer->ZoomToActualSize(true);
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.85);
  EXPECT_EQ(viewer->GetScale(), 1.0);
  EXPECT_EQ(viewer->GetControl(3)->GetEnable(), 1);
  viewer->ZoomToActualSize(false);
  viewer->SetScale(4.0);
  // Brings the buttons in line with the scale that was just set directly.
  viewer->UpdateControls();
  EXPECT_EQ(viewer->GetControl(2)->GetEnable(), 0);  // at the top of the table
  EXPECT_EQ(viewer->GetCursor(), ViewerCursor::kArrow);  // the pointer is not over a viewer
}

// The steps build on each other: each click starts from the mode, scale and check box state the
// previous one left, so their order cannot be changed freely.
TEST_F(NormalViewerTest, ClicksOnTheControls) {
  Click(0);  // compare on
  EXPECT_EQ(viewer->GetDisplayMode(), 2);
  EXPECT_TRUE(viewer->IsCompareMode());
  EXPECT_EQ(viewer->GetControl(4)->GetVisible(), 1);
  EXPECT_EQ(viewer->GetControl(5)->GetVisible(), 1);
  EXPECT_TRUE(viewer->AreLabelsTimed());
  Click(0);  // off
  EXPECT_EQ(viewer->GetDisplayMode(), 0);
  EXPECT_EQ(viewer->GetControl(4)->GetVisible(), 0);
  EXPECT_FALSE(viewer->AreLabelsTimed());
  Click(2);  // zoom in: one collected step
  EXPECT_EQ(viewer->GetCollectedSteps(), 1);
  // A click only collects a step; the zoom starts later from a main loop timer, so the loop is
  // pumped until the animation begins.
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return viewer->IsAnimating(); }));
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, 0.57);  // one step up from the fit scale 0.5
  clock->RunFor(0.85);
  EXPECT_EQ(dynamic_cast<CheckBox *>(viewer->GetControl(1))->IsChecked(), 0);
  Click(1);  // fit checked: back to the fit scale
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.85);
  EXPECT_TRUE(viewer->IsFitIn());
  // The helper toggles the box that the previous click left checked, so this one arrives as
  // unchecked and leads to 100 % instead of fit.
  Click(1);  // unchecked: 100 %
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.85);
  EXPECT_EQ(viewer->GetScale(), 1.0);
  Click(3);  // zoom out
  // The count is 1 again, not 2: the earlier zoom used up its step. A step down also counts as a
  // positive one.
  EXPECT_EQ(viewer->GetCollectedSteps(), 1);
}

TEST_F(NormalViewerTest, SetCompareModeAndLabels) {
  viewer->SetCompareMode(true);
  EXPECT_EQ(viewer->GetDisplayMode(), 2);
  EXPECT_TRUE(viewer->AreLabelsTimed());
  // Mode 1 is not a compare mode, so the labels go away. Turning compare off from here still ends
  // in mode 0.
  viewer->SetDisplayMode(1);
  EXPECT_FALSE(viewer->IsCompareMode());
  EXPECT_EQ(viewer->GetControl(4)->GetVisible(), 0);
  viewer->SetCompareMode(false);
  EXPECT_EQ(viewer->GetDisplayMode(), 0);
}

TEST_F(NormalViewerTest, DestroyTakesTheLayoutOut) {
  viewer->Destroy();
  EXPECT_EQ(host->GetChildCount(), 0u);
  EXPECT_EQ(viewer->GetLeftViewer(), nullptr);
  // Leaves nothing for TearDown to destroy a second time.
  viewer = nullptr;
}

TEST(SinglePhotoViewer, AnUnknownNameLeavesItInert) {
  ASSERT_TRUE(quindle_harness::SharedXServer().ok());
  quindle_harness::Stage stage(400, 300);
  ASSERT_NE(edit_view_test::LoadPVCtrl(stage), nullptr);
  CZBAutoPtr<CSinglePhotoViewer> single(new CSinglePhotoViewer(stage.Root()));
  // The layout is loaded and the root is valid, so the three failures come from the names alone:
  // unknown, empty and null.
  EXPECT_FALSE(single->Init("pv_nothing"));
  EXPECT_FALSE(single->Init(""));
  EXPECT_FALSE(single->Init(nullptr));
  single->SetScale(2.0);
  single->SetFitIn();
  EXPECT_EQ(single->GetScale(), 0);
  EXPECT_FALSE(single->IsFitIn());
  EXPECT_EQ(single->GetViewer(), nullptr);
  EXPECT_EQ(single->GetScaleLevel(), 0);
  // Recognisable values: without a viewer, GetImageRect must leave the caller's rectangle as it
  // was.
  OvaRect r{7, 7, 7, 7};
  single->GetImageRect(&r);
  EXPECT_EQ(r.left, 7);
  // The reverse case, a name that exists in the layout but no root to search.
  CZBAutoPtr<CSinglePhotoViewer> rootless(new CSinglePhotoViewer(nullptr));
  EXPECT_FALSE(rootless->Init("pv_Ctrl_left"));
}

TEST(SinglePhotoViewer, ImageRectOfASmallAndALargePhoto) {
  ASSERT_TRUE(quindle_harness::SharedXServer().ok());
  quindle_harness::Stage stage(800, 636);
  ASSERT_NE(edit_view_test::LoadPVCtrl(stage), nullptr);
  CZBAutoPtr<CSinglePhotoViewer> single(new CSinglePhotoViewer(stage.Root()));
  ASSERT_TRUE(single->Init("pv_Ctrl_right"));
  auto small = GradientImage(200, 100);
  // Fitting 200 x 100 into 800 x 600 would allow a scale of 4.0, but a small photo is shown at its
  // own size and not enlarged.
  single->SetImage(small);
  stage.Settle();
  int32_t w = 0, h = 0;
  single->GetViewerSize(&w, &h);
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 600);
  OvaRect r{};
  single->GetImageRect(&r);
  // Centred at its own size: (800 - 200) / 2, (600 - 100) / 2.
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 250);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, 350);
  auto large = GradientImage(3200, 2400);
  single->SetImage(large);
  stage.Settle();
  // 800 / 3200 and 600 / 2400 both give 0.25.
  EXPECT_DOUBLE_EQ(single->GetReferenceScale(), 0.25);
  single->SetScale(1.0);
  stage.Settle();
  single->GetImageRect(&r);
  // At 1.0 the photo would span -1200 to 2000 across and -900 to 1500 down; the rectangle is cut
  // to the part inside the viewer. Since the photo is larger than the view, it can be dragged.
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  EXPECT_TRUE(single->CanDragPhoto());
  single->Uninit();
  EXPECT_EQ(single->GetViewer(), nullptr);
}
