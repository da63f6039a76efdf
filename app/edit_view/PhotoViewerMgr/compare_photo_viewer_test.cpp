// The compare viewer pair on the real framework with "LE_PVCtrl.xml": display modes and what
// they carry over, the reference scale, the given size over a thumbnail, the photo rectangle,
// listeners, tile locks at the image bounds, and the zoom steps collected into one animation
// on the framework's timer (fake clock).
#include <gtest/gtest.h>

#include <cmath>

#include "ComparePhotoViewer.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Input.h"

using namespace PubQuindle;
using edit_view_test::GradientImage;

namespace {

// Exercises the compare viewer pair, its display layer and its image provider on a staged
// framework window. The fixture opens the stage, gives both sides a 400 x 300 gradient and starts
// in mode 0, where only the right viewer shows. The zoom fixture builds on it with a larger image
// and a fake clock: presses are collected in real time, then the animation advances only as the
// test runs the clock. Recording delegates and listeners count what reaches them. Tear-down
// releases the viewers before the stage.
class CpvRecordingDelegate : public ICompareViewDelegate {
 public:
  void SetScale(double s) override { scales.push_back(s); }
  void SetFitIn() override { ++fits; }
  void SetOffset(const DPOINT *) override { ++offsets; }
  std::vector<double> scales;
  int fits = 0, offsets = 0;
};

// A listener object counting its calls; marks handled when asked.
class CpvListener : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  PubQuindle::HRESULT QueryInterface(CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  void On(Object *, EventArgs *, signed char *handled) {
    ++calls;
    if (mark) *handled = 1;
  }
  int calls = 0;
  bool mark = false;
};

// Shared setting of the viewer tests. `root` is a plain pointer filled in by the stage, so it must
// not be used once `stage` is reset.
class CompareViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = edit_view_test::OpenPVCtrlStage(&root);
    // A fatal failure here ends SetUp early and leaves `viewer` null, which TearDown allows for.
    ASSERT_NE(root, nullptr);
    viewer = new CComparePhotoViewer(stage->app, root);
    ASSERT_TRUE(viewer->Init());
    image = GradientImage(400, 300);
    viewer->SetImages(3, image);
    viewer->SetDisplayMode(0);
    // Lets the layout finish, so that the tests start with real sizes and a computed fit scale.
    stage->Settle();
  }
  void TearDown() override {
    // The viewers are released while the stage's application and elements still exist.
    if (viewer) viewer->ReleaseViewers();
    viewer = nullptr;
    stage.reset();
  }
  long Columns() {
    auto grid = FindElementAs<Grid>(root, "grid_pv");
    // -1 cannot be mistaken for a real column count when the grid is not found.
    return grid ? grid->GetDefinitionCount(1) : -1;
  }
  static DPOINT OffsetOf(PhotoViewer *v) {
    // Starts from -1, so an offset that was not written does not look like a centred one at 0.
    DPOINT p{-1, -1};
    v->GetOffset(&p);
    return p;
  }

  std::unique_ptr<quindle_harness::Stage> stage;
  Element *root = nullptr;
  CZBAutoPtr<CComparePhotoViewer> viewer;
  CZBAutoPtr<CImageData> image;
};

}  // namespace

TEST_F(CompareViewerTest, SyncScaleFromEitherSide) {
  // Mode 2 shows both viewers, so each side can serve as the source.
  viewer->SetDisplayMode(2);
  stage->Settle();
  viewer->GetLeftViewer()->SetScale(2.0);
  const DPOINT at{20, 10};
  viewer->GetLeftViewer()->SetOffset(&at);
  viewer->SyncScale(true);
  EXPECT_DOUBLE_EQ(viewer->GetRightViewer()->GetScale(), 2.0);
  // Compared with what the left viewer reports, not with `at`, so the check does not depend on how
  // the viewer treats the offset it is given.
  EXPECT_DOUBLE_EQ(OffsetOf(viewer->GetRightViewer()).x, OffsetOf(viewer->GetLeftViewer()).x);
  // Below the reference the source is raised to it first.
  const double reference = viewer->GetReferenceScale();
  ASSERT_GT(reference, 0);
  // Half the reference lies below the allowed range, so both sides are expected to end at the
  // reference and not at the half.
  viewer->GetRightViewer()->SetScale(reference / 2);
  viewer->SyncScale(false);
  EXPECT_DOUBLE_EQ(viewer->GetRightViewer()->GetScale(), reference);
  EXPECT_DOUBLE_EQ(viewer->GetLeftViewer()->GetScale(), reference);
  // Without the source side's image nothing happens.
  viewer->ClearImages(false, true);
  // GetProvider(true) is the left side; the right one must survive this call.
  EXPECT_EQ(viewer->GetProvider(true), nullptr);
  EXPECT_NE(viewer->GetProvider(false), nullptr);
  // If the sync still ran, the right viewer would show 3.0 below.
  viewer->GetLeftViewer()->SetScale(3.0);
  viewer->SyncScale(true);
  EXPECT_DOUBLE_EQ(viewer->GetRightViewer()->GetScale(), reference);
  viewer->ClearImages(true, false);
  EXPECT_EQ(viewer->GetProvider(false), nullptr);
  // Built without a root, so Init must fail and later calls find no viewers.
  CZBAutoPtr<CComparePhotoViewer> rootless(new CComparePhotoViewer(stage->app, nullptr));
  EXPECT_FALSE(rootless->Init());
  rootless->SyncScale(true);  // no viewers: nothing
}

TEST_F(CompareViewerTest, TouchEventsReachTheirListeners) {
  // One listener per event id, so a count in the wrong one shows an event sent under the wrong id.
  CZBAutoPtr<CpvListener> down(new CpvListener), up(new CpvListener);
  viewer->AddListener(ViewerListener{down, ViewerListenerHandler(&CpvListener::On), 0x20000});
  viewer->AddListener(ViewerListener{up, ViewerListenerHandler(&CpvListener::On), 0x20001});
  quindle_harness::Input input(stage->window);
  // The middle of the 800 x 600 viewer. One click is a press and a release, so each listener
  // expects exactly one call.
  input.Click({400, 300});
  EXPECT_EQ(down->calls, 1);
  EXPECT_EQ(up->calls, 1);
  viewer->ClearListeners();
}

TEST_F(CompareViewerTest, InitNeedsTheViewersAndTheGrid) {
  EXPECT_NE(viewer->GetLeftViewer(), nullptr);
  EXPECT_NE(viewer->GetRightViewer(), nullptr);
  // An element with no children, so the look-ups by name find nothing.
  Element *lone = new Element();
  {
    // The inner block drops this viewer, and its hold on `lone`, before the element is destroyed.
    CZBAutoPtr<CComparePhotoViewer> bare(new CComparePhotoViewer(stage->app, lone));
    EXPECT_FALSE(bare->Init());
  }
  lone->Destroy();
}

// Mode 2 comes up twice, first from the starting mode 0 and then from mode 0 again after mode 1,
// so columns that were taken away must come back. Mode 3 follows mode 2 and is expected to leave
// the visible elements alone while the column count drops to 1.
TEST_F(CompareViewerTest, DisplayModesShowTheirViewersAndColumns) {
  struct Case {
    int32_t mode;
    bool left, right, divider;
    long columns;
  } cases[] = {{2, true, true, true, 2}, {1, true, false, false, 1}, {0, false, true, false, 1},
               {2, true, true, true, 2}, {3, true, true, true, 1}};
  auto divider = FindElementAs<Element>(root, "Pan_pv");
  for (const Case &c : cases) {
    // The layout is not settled between cases; visibility and column counts are expected to change
    // at once.
    viewer->SetDisplayMode(c.mode);
    EXPECT_EQ(viewer->GetDisplayMode(), c.mode);
    EXPECT_EQ(viewer->GetLeftViewer()->GetVisible() != 0, c.left) << c.mode;
    EXPECT_EQ(viewer->GetRightViewer()->GetVisible() != 0, c.right) << c.mode;
    EXPECT_EQ(divider->GetVisible() != 0, c.divider) << c.mode;
    EXPECT_EQ(Columns(), c.columns) << c.mode;
  }
}

TEST_F(CompareViewerTest, ModeChangesCarryScaleOffsetAndFitIn) {
  viewer->SetScale(2.0);
  const DPOINT at{10, 20};
  viewer->SetOffset(&at);
  stage->Settle();
  // Read back after settling, so the carried offset is compared with the one the viewer really
  // holds.
  const DPOINT held = OffsetOf(viewer->GetRightViewer());
  viewer->SetDisplayMode(2);
  stage->Settle();
  // Going from mode 0 to mode 2, the left viewer must take over the right one's state and the
  // right one must keep its own.
  for (PhotoViewer *v : {viewer->GetLeftViewer(), viewer->GetRightViewer()}) {
    EXPECT_DOUBLE_EQ(v->GetScale(), 2.0);
    EXPECT_FALSE(v->GetFitIn());
    EXPECT_DOUBLE_EQ(OffsetOf(v).x, held.x);
    EXPECT_DOUBLE_EQ(OffsetOf(v).y, held.y);
  }
  // From 2 to 1 the left takes the right's state.
  viewer->GetRightViewer()->SetScale(3.0);
  viewer->SetDisplayMode(1);
  EXPECT_DOUBLE_EQ(viewer->GetLeftViewer()->GetScale(), 3.0);
  // In mode 1 the pair's own scale is read from the left viewer.
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 3.0);
  // Fit-in carries as fit-in.
  viewer->SetFitIn();
  viewer->SetDisplayMode(0);
  // The state now travels the other way, from the left viewer of mode 1 to the right viewer of
  // mode 0.
  EXPECT_TRUE(viewer->GetRightViewer()->GetFitIn());
  EXPECT_TRUE(viewer->IsFitIn());
}

TEST_F(CompareViewerTest, TheSameModeChangesNothing) {
  viewer->SetDisplayMode(2);
  auto grid = FindElementAs<Grid>(root, "grid_pv");
  GridDefinition before{16, 0, 0};
  grid->GetDefinition(1, 1, &before);
  // Hidden by hand as a marker: if setting mode 2 again did any work, the viewer would be visible
  // afterwards.
  viewer->GetRightViewer()->SetVisible(0);
  viewer->SetDisplayMode(2);
  EXPECT_EQ(Columns(), 2);
  EXPECT_EQ(viewer->GetRightViewer()->GetVisible(), 0);  // not shown again
  GridDefinition after{16, 0, 0};
  grid->GetDefinition(1, 1, &after);
  // The second column must still share the width by ratio 1.
  EXPECT_EQ(after.length_type, static_cast<uint32_t>(kLengthRatio));
  EXPECT_EQ(after.length, 1.0);
}

TEST_F(CompareViewerTest, AnUnknownModeReachesOnlyTheDelegate) {
  CpvRecordingDelegate d;
  viewer->SetViewDelegate(&d);
  // Kept to show that the calls below do not reach the real viewer.
  const double right_scale = viewer->GetRightViewer()->GetScale();
  viewer->SetDisplayMode(3);
  // With no viewer chosen by the mode, the getters fall back to 0 and false, while the setters
  // still go to the delegate.
  EXPECT_EQ(viewer->GetScale(), 0);
  EXPECT_FALSE(viewer->IsFitIn());
  viewer->SetScale(2.5);
  viewer->SetFitIn();
  const DPOINT o{1, 1};
  viewer->SetOffset(&o);
  EXPECT_EQ(viewer->GetRightViewer()->GetScale(), right_scale);
  ASSERT_EQ(d.scales.size(), 1u);
  EXPECT_EQ(d.scales[0], 2.5);
  EXPECT_EQ(d.fits, 1);
  EXPECT_EQ(d.offsets, 1);
  EXPECT_TRUE(viewer->IsShowingStandIn());
  // `d` lives on this test's stack and the viewer lives until TearDown, so the pointer must be
  // taken back here.
  viewer->SetViewDelegate(nullptr);
}

TEST_F(CompareViewerTest, ReferenceScaleIsTheFitScaleAndBoundsTheRange) {
  const double fit = viewer->GetRightViewer()->GetFitInScale();
  ASSERT_GT(fit, 0);
  EXPECT_DOUBLE_EQ(viewer->GetReferenceScale(), fit);
  EXPECT_TRUE(viewer->IsScaleInRange(fit));
  EXPECT_TRUE(viewer->IsScaleInRange(4.0));
  // nextafter gives the closest double outside the range, which proves that both limits themselves
  // belong to it.
  EXPECT_FALSE(viewer->IsScaleInRange(std::nextafter(fit, 0.0)));
  EXPECT_FALSE(viewer->IsScaleInRange(std::nextafter(4.0, 5.0)));
  EXPECT_EQ(viewer->ClampScale(fit / 2), fit);
  EXPECT_EQ(viewer->ClampScale(9.0), 4.0);
  EXPECT_EQ(viewer->ClampScale(1.5), 1.5);
  EXPECT_FALSE(viewer->CanDragPhoto());  // fit-in
  // Setting a scale leaves fit-in, and twice the fit scale differs from the reference, so dragging
  // becomes possible.
  viewer->SetScale(fit * 2);
  EXPECT_TRUE(viewer->CanDragPhoto());
  // TearDown still calls ReleaseViewers after this, so the viewer has to stand a release following
  // Uninit.
  viewer->Uninit();
  EXPECT_EQ(viewer->GetReferenceScale(), 0);
}

TEST_F(CompareViewerTest, GivenFullSizeOverAThumbnail) {
  auto thumb = GradientImage(100, 75, -1);
  // The same 4:3 shape as the 100 x 75 thumbnail, four times as large.
  const int32_t full[2] = {400, 300};
  viewer->SetImagesEx(3, thumb, full);
  int32_t w = 0, h = 0;
  viewer->GetImageSize(&w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_TRUE(viewer->IsShowingStandIn());
  // The layer keeps the thumbnail's real pixels; only the reported image size is the given one.
  EXPECT_EQ(viewer->GetProvider(false)->GetLayer()->GetSize(1.0), PackSize(SIZE{100, 75}));
  stage->Settle();
  // The framework viewer must also work with the given size, or its scale would refer to the
  // thumbnail.
  EXPECT_EQ(viewer->GetRightViewer()->GetImageSize().cx, 400);
  EXPECT_EQ(viewer->GetRightViewer()->GetImageSize().cy, 300);
  // The real image replaces the stand-in.
  viewer->UpdateImages(3, image);
  EXPECT_FALSE(viewer->IsShowingStandIn());
  // Null arguments do nothing.
  viewer->SetImagesEx(3, nullptr, full);
  viewer->SetImagesEx(3, thumb, nullptr);
  EXPECT_FALSE(viewer->IsShowingStandIn());
}

TEST_F(CompareViewerTest, ImageRectOfASmallAndALargePhoto) {
  // 1.0 centred: the photo's own box; the viewer is the grid's 800 x 600 body.
  viewer->SetScale(1.0);
  const DPOINT centre{0, 0};
  viewer->SetOffset(&centre);
  stage->Settle();
  PhotoViewer *right = viewer->GetRightViewer();
  // The expected numbers below hold only for this viewer size, so the test stops here if the
  // layout differs.
  ASSERT_EQ(right->GetActualWidth(), 800);
  ASSERT_EQ(right->GetActualHeight(), 600);
  OvaRect r{-1, -1, -1, -1};
  viewer->GetImageRect(2, &r);
  // A 400 x 300 photo centred in 800 x 600 leaves (800 - 400) / 2 = 200 on the left and (600 -
  // 300) / 2 = 150 above, so it ends at 600 and 450.
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right, 600);
  EXPECT_EQ(r.bottom, 450);
  // At 4.0 the photo is 1600 x 1200 and passes the viewer on all sides, so the rectangle is cut to
  // the viewer's box.
  viewer->SetScale(4.0);
  stage->Settle();
  viewer->GetImageRect(2, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  // No right image: nothing.
  viewer->ClearImages(false, false);
  // The sevens show that the rectangle is not written at all, which zeros would not tell apart
  // from an empty result.
  OvaRect untouched{7, 7, 7, 7};
  viewer->GetImageRect(1, &untouched);
  EXPECT_EQ(untouched.left, 7);
  int32_t w = -1, h = -1;
  viewer->GetImageSize(&w, &h);
  EXPECT_EQ(w + h, 0);
}

TEST_F(CompareViewerTest, ListenersAreKeptOnceAndStopWhenHandled) {
  CZBAutoPtr<CpvListener> a(new CpvListener), b(new CpvListener);
  const ViewerListener la{a, ViewerListenerHandler(&CpvListener::On), 0x20011};
  const ViewerListener lb{b, ViewerListenerHandler(&CpvListener::On), 0x20011};
  viewer->AddListener(la);
  // The same object, handler and id again: it must not be stored twice, or `a` would be called
  // twice per event.
  viewer->AddListener(la);
  viewer->AddListener(lb);
  viewer->AddListener(ViewerListener{nullptr, ViewerListenerHandler(&CpvListener::On), 0x20011});
  // The repeated entry and the one with a null object are both left out.
  EXPECT_EQ(viewer->GetListenerCount(), 2u);
  // One reference is the test's own and one is the list's.
  EXPECT_EQ(a->RefCountForTesting(), 2);
  PropertyChgArgs args(0x20011, viewer->GetRightViewer(), kPropFrameRect);
  // Starts at a value that is neither 0 nor 1, to prove that the call resets it.
  signed char handled = 7;
  viewer->NotifyListeners(0x20011, viewer->GetRightViewer(), &args, &handled);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 1);
  a->mark = true;
  viewer->NotifyListeners(0x20011, viewer->GetRightViewer(), &args, &handled);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(a->calls, 2);
  // `a` was added first and marked the event handled, so `b` keeps its count of 1.
  EXPECT_EQ(b->calls, 1);
  // A different event id must not reach listeners registered for 0x20011.
  viewer->NotifyListeners(0x20000, viewer->GetRightViewer(), &args, &handled);
  EXPECT_EQ(a->calls, 2);
  viewer->RemoveListener(la);
  // Only the test's own reference is left, so removal gave back the list's.
  EXPECT_EQ(a->RefCountForTesting(), 1);
  viewer->ClearListeners();
  EXPECT_EQ(b->RefCountForTesting(), 1);
}

TEST(DispLayer, TileLocksAtTheImageBounds) {
  // A row of 10 pixels takes 30 bytes and is padded to 32, the pitch expected below.
  auto image = GradientImage(10, 6, 2);
  CZBAutoPtr<CDispLayer> layer(new CDispLayer(image));
  EXPECT_EQ(layer->GetCacheLevel(), 2u);
  EXPECT_EQ(layer->GetSize(1.0), PackSize(SIZE{10, 6}));
  EXPECT_EQ(layer->GetOrientation(), 1);
  struct Case {
    RECT rect;
    long result;
  } cases[] = {{{0, 0, 10, 6}, 0},  {{3, 2, 10, 6}, 0},  {{0, 0, 11, 6}, -1},
               {{0, 0, 10, 7}, -1}, {{-1, 0, 5, 5}, -1}, {{0, -1, 5, 5}, -1}};
  for (const Case &c : cases) {
    LOCKED_RECT l{48, c.rect, nullptr, 0, 0, {0}};
    EXPECT_EQ(layer->LockRect(&l), c.result) << c.rect.right << "," << c.rect.bottom;
    if (c.result == 0) {
      // A successful lock keeps the layer alive with a reference that the unlock gives back.
      EXPECT_EQ(layer->RefCountForTesting(), 2);
      EXPECT_EQ(l.bits_per_pixel, 24);
      EXPECT_EQ(l.pitch, 32);
      // The pixels start 40 bytes into the data. For the rectangle starting at (3, 2) the address
      // is 40 + 9 + 64 = 113 bytes in.
      const uint8_t *want = image->GetData() + 40 + 3 * c.rect.left + 32 * c.rect.top;
      EXPECT_EQ(l.pixels, want);
      // The gradient stores the column in the first byte and the row in the second, so the pixel
      // itself tells where it came from.
      EXPECT_EQ(l.pixels[0], c.rect.left);
      EXPECT_EQ(l.pixels[1], c.rect.top);
    } else {
      EXPECT_EQ(layer->RefCountForTesting(), 1);
    }
    // The framework unlocks after every lock, failed ones too.
    EXPECT_EQ(layer->UnlockRect(&l), 0);
    EXPECT_EQ(layer->RefCountForTesting(), 1);
  }
  // A layer without an image refuses locks and reports zero sizes instead of reading through a
  // null image.
  CZBAutoPtr<CDispLayer> empty(new CDispLayer(nullptr));
  LOCKED_RECT l{48, {0, 0, 1, 1}, nullptr, 0, 0, {0}};
  EXPECT_EQ(empty->LockRect(&l), -1);
  EXPECT_EQ(layer->LockRect(nullptr), -1);
  EXPECT_EQ(empty->GetSize(1.0), 0);
  EXPECT_EQ(empty->GetCacheLevel(), 0u);
}

TEST(ImgDataProvider, SizeLayerAndQueries) {
  CZBAutoPtr<CImgDataProvider> p(new CImgDataProvider);
  EXPECT_EQ(p->GetImageSize(), 0);
  int dummy = 0;
  // The address of an int takes the place of a viewer, so RetainLayer may test it for null but
  // must not call through it.
  auto *viewer_flag = reinterpret_cast<IVIViewer *>(&dummy);
  EXPECT_EQ(p->RetainLayer(viewer_flag), nullptr);
  EXPECT_EQ(p->SetImage(nullptr, false, nullptr), 0);
  auto image = GradientImage(8, 4);
  // Asks for a given size without passing one, which is refused with 0; the next call takes the
  // size from the image and succeeds.
  EXPECT_EQ(p->SetImage(image, true, nullptr), 0);
  EXPECT_EQ(p->SetImage(image, false, nullptr), 1);
  EXPECT_EQ(p->GetImageSize(), PackSize(SIZE{8, 4}));
  EXPECT_EQ(p->RetainLayer(nullptr), nullptr);
  IVILayer *layer = p->RetainLayer(viewer_flag);
  ASSERT_EQ(layer, p->GetLayer());
  // The provider holds one reference and RetainLayer handed out the second, which the test
  // releases itself.
  EXPECT_EQ(p->GetLayer()->RefCountForTesting(), 2);
  layer->Release();
  CFUUIDBytes unknown{};
  std::memcpy(unknown.bytes, IID_IUnknown.bytes, 16);
  void *out = nullptr;
  EXPECT_EQ(p->QueryInterface(unknown, &out), 0);
  // The class has more than one base, so the answer must be the address of its IVIProvider part
  // and not just of the object.
  EXPECT_EQ(out, static_cast<IVIProvider *>(p.operator->()));
  // Gives back the reference that the successful query added.
  p->Release();
  CFUUIDBytes other = unknown;
  // One changed byte is enough to make it an identifier the provider does not know.
  other.bytes[15] = 0x47;
  EXPECT_EQ(p->QueryInterface(other, &out), kViewerNoInterface);
  EXPECT_EQ(p->QueryInterface(unknown, nullptr), kViewerNoInterface);
  // A given size without the size: refused, and the old layer is gone.
  EXPECT_EQ(p->SetImage(image, true, nullptr), 0);
  EXPECT_EQ(p->GetLayer(), nullptr);
  EXPECT_EQ(p->GetImageSize(), 0);
}

// The zoom steps on the framework's timer, driven by the fake clock; the collection timers are
// the program's one-shot timers on the main loop.
class CompareViewerZoomTest : public CompareViewerTest {
 protected:
  // Every zoom test starts at scale 1.0, table index 27. The 1600 x 1200 image fits the 800 x 600
  // viewer at 0.5, which leaves room to zoom out as well as in.
  void SetUp() override {
    CompareViewerTest::SetUp();
    clock = std::make_unique<quindle_harness::FakeClock>(500.0);
    // Larger than the viewer, so that the fit scale is below 1.
    image = GradientImage(1600, 1200);
    viewer->SetImages(3, image);
    stage->Settle();
    viewer->SetScale(1.0);
    stage->Settle();
    ASSERT_LT(viewer->GetReferenceScale(), 1.0);
  }
  void TearDown() override {
    // The viewers go first, so the fake clock is still in place while they shut down.
    CompareViewerTest::TearDown();
    clock.reset();
  }
  bool WaitCollected() {
    // Ends when an animation starts or when the collection finishes without one, so callers check
    // IsAnimating themselves.
    return edit_view_test::PumpUntil([&] { return !viewer->IsZoomBusy() || viewer->IsAnimating(); });
  }
  std::unique_ptr<quindle_harness::FakeClock> clock;
};

TEST_F(CompareViewerZoomTest, ThreeQuickStepsEndAtOneSeventyFive) {
  viewer->ZoomStep(true, false);
  viewer->ZoomStep(true, false);
  viewer->ZoomStep(true, false);
  // The presses are only counted so far; no animation runs until the collection time is over.
  EXPECT_EQ(viewer->GetCollectedSteps(), 3);
  EXPECT_TRUE(viewer->IsZoomBusy());
  EXPECT_FALSE(viewer->IsAnimating());
  ASSERT_TRUE(WaitCollected());
  ASSERT_TRUE(viewer->IsAnimating());
  // Three presses count as 4 table steps, so index 27 becomes 31, which is 1.75.
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, 1.75);
  // The fake clock has not moved while the presses were collected in real time.
  EXPECT_EQ(viewer->GetZoomRecord().start_time, 500.0);
  EXPECT_EQ(viewer->GetZoomRecord().keep_mouse_point, 0);  // as the presses asked
  clock->RunFor(0.4);
  const double mid = viewer->GetScale();
  EXPECT_GT(mid, 1.0);
  EXPECT_LT(mid, 1.75);
  EXPECT_TRUE(viewer->IsAnimating());
  // Together 0.808 s, just past the 0.8 s duration, so the last tick has come.
  clock->RunFor(0.408);
  EXPECT_FALSE(viewer->IsAnimating());
  EXPECT_EQ(viewer->GetScale(), 1.75);
  // The finished animation must take its timer off the framework again.
  EXPECT_EQ(stage->app->GetTimerCount(), 0u);
  EXPECT_FALSE(viewer->IsZoomBusy());
  EXPECT_EQ(viewer->GetCollectedSteps(), 0);
}

TEST_F(CompareViewerZoomTest, LayoutRoundingIsOffWhileAnimating) {
  // Rounding is on at rest; during the animation it has to be off so that positions can take
  // fractions of a pixel.
  EXPECT_EQ(viewer->GetRightViewer()->GetPosInteger(), 1);
  viewer->ZoomStep(true, false);
  ASSERT_TRUE(WaitCollected());
  EXPECT_EQ(viewer->GetRightViewer()->GetPosInteger(), 0);
  clock->RunFor(0.85);
  EXPECT_EQ(viewer->GetRightViewer()->GetPosInteger(), 1);
  // A stray tick while idle changes nothing.
  const double scale = viewer->GetScale();
  // A tick one second ahead of the clock would count as finished if an idle viewer still evaluated
  // its record.
  TimerEventArgs tick(stage->app, clock->Now() + 1);
  viewer->OnZoomTick(stage->app, &tick);
  EXPECT_EQ(viewer->GetScale(), scale);
}

TEST_F(CompareViewerZoomTest, TwoStepsDuringAnAnimationExtendByTwo) {
  viewer->ZoomStep(true, false);
  ASSERT_TRUE(WaitCollected());
  clock->RunFor(0.1);
  viewer->ZoomStep(true, false);
  viewer->ZoomStep(true, false);
  // An animation is already running, so WaitCollected would return at once; a changed target is
  // the sign that the new presses were taken in.
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return viewer->GetZoomRecord().to_scale != 1.15; }));
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, 1.52);  // two table steps past 1.15
}

TEST_F(CompareViewerZoomTest, KeepingThePointUnderThePointer) {
  const DPOINT centre{0, 0};
  viewer->SetOffset(&centre);
  stage->Settle();
  // A fixed pointer position replaces the real mouse, so the result does not depend on the
  // machine's pointer.
  viewer->SetPointerSource([](POINT *p) {
    *p = POINT{600, 400};
    return true;
  });
  DPOINT under{600, 400};
  viewer->GetRightViewer()->MP2PPFloat(&under, 1);
  // At 1.0 the centred image starts at (800 - 1600) / 2 = -400 and (600 - 1200) / 2 = -300, so
  // view point (600, 400) lies on photo point (1000, 700).
  ASSERT_NEAR(under.x, 1000, 1e-6);
  ASSERT_NEAR(under.y, 700, 1e-6);
  viewer->ZoomStep(true, true);
  ASSERT_TRUE(WaitCollected());
  EXPECT_EQ(viewer->GetZoomRecord().keep_mouse_point, 1);
  clock->RunFor(0.85);
  stage->Settle();
  ASSERT_EQ(viewer->GetScale(), 1.15);
  // The same view point is mapped again at 1.15 and should still meet the same photo point.
  DPOINT after{600, 400};
  viewer->GetRightViewer()->MP2PPFloat(&after, 1);
  // Within a pixel of the photo: the image centre is taken in whole view pixels.
  EXPECT_NEAR(after.x, 1000, 1.0);
  EXPECT_NEAR(after.y, 700, 1.0);
  // Goes back to having no source of its own before the fixture is torn down.
  viewer->SetPointerSource(nullptr);
}

TEST_F(CompareViewerZoomTest, AStepTheOtherWayStopsTheAnimationWhereItIs) {
  viewer->ZoomStep(true, false);
  ASSERT_TRUE(WaitCollected());
  ASSERT_TRUE(viewer->IsAnimating());
  clock->RunFor(0.2);
  const double there = viewer->GetScale();
  viewer->ZoomStep(false, false);
  EXPECT_FALSE(viewer->IsAnimating());
  // The animation stops without jumping to its target of 1.15 or back to 1.0.
  EXPECT_EQ(viewer->GetScale(), there);
  // The press that stopped the animation also counts as the first step of the new collection.
  EXPECT_EQ(viewer->GetCollectedSteps(), 1);
  ASSERT_TRUE(WaitCollected());
  ASSERT_TRUE(viewer->IsAnimating());
  EXPECT_FALSE(viewer->GetZoomRecord().zoom_in);
  // The way out begins at the scale where the first animation was stopped.
  EXPECT_EQ(viewer->GetZoomRecord().from_scale, there);
}

TEST_F(CompareViewerZoomTest, StepsDuringAnAnimationExtendIt) {
  viewer->ZoomStep(true, false);
  ASSERT_TRUE(WaitCollected());
  ASSERT_EQ(viewer->GetZoomRecord().to_scale, 1.15);
  clock->RunFor(0.1);
  viewer->ZoomStep(true, false);
  EXPECT_TRUE(viewer->IsAnimating());
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return viewer->GetZoomRecord().to_scale != 1.15; }));
  // One more step counts from the old target 1.15, index 28, to index 29, not from the scale
  // reached so far.
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, 1.32);
  // The extended animation starts its 0.8 s anew, so the 0.9 s below covers all of it.
  EXPECT_EQ(viewer->GetZoomRecord().start_time, clock->Now());
  clock->RunFor(0.9);
  EXPECT_EQ(viewer->GetScale(), 1.32);
}

TEST_F(CompareViewerZoomTest, ZoomingOutPastTheReferenceEndsInFitIn) {
  // Eight presses count as 11 table steps, from index 27 to 16. That entry, 0.21, lies below the
  // reference of 0.5, so the target is raised to the reference.
  for (int i = 0; i < 8; ++i) viewer->ZoomStep(false, false);
  ASSERT_TRUE(WaitCollected());
  ASSERT_TRUE(viewer->IsAnimating());
  EXPECT_EQ(viewer->GetZoomRecord().to_scale, viewer->GetReferenceScale());
  clock->RunFor(0.9);
  // Ending on the reference switches to fit-in instead of leaving a plain scale of the same value.
  EXPECT_TRUE(viewer->IsFitIn());
  EXPECT_FALSE(viewer->CanZoomOut());
  // Nothing more to zoom out: the collection starts no animation.
  viewer->ZoomStep(false, false);
  // Waits for the collection to end by itself, as there is no animation to wait for.
  ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsZoomBusy(); }));
  EXPECT_FALSE(viewer->IsAnimating());
}
