// The photo viewer over a fake provider with a 4000 x 3000 gradient layer: fit-in scale, the
// photo-to-view mapping and its conversions, drag panning with its threshold, the offset clamp,
// locks only when the kept area changes, gesture zoom, and the IVIViewer's life.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quindle/PhotoViewer.h"
#include "photo_layer_util.h"
#include "window_test_util.h"

using namespace PubQuindle;

// The leak-report suppressions and the pinned Mesa driver come with quindle_harness, which the
// controls tests link.

namespace {

using quindle_test::GradientLayer;

class FakeProvider final : public IVIProvider {
 public:
  FakeProvider(SIZE size, IVILayer *layer) : size_(size), layer_(layer) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  int64_t GetImageSize() override { return PackSize(size_); }
  IVILayer *RetainLayer(IVIViewer *viewer) override {
    if (!viewer || !layer_) return nullptr;
    layer_->AddRef();
    return layer_;
  }
  uint32_t refs = 1;

 private:
  SIZE size_;
  IVILayer *layer_;
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    rig = std::make_unique<quindle_test::Rig>(1000, 500);
    viewer = quindle_test::AddViewer(rig->root, &provider, 1000, 500);
    quindle_test::Settle(rig->app);
  }
  void TearDown() override { rig.reset(); }
  void Move(uint32_t code, double x, double y) {
    TouchEventArgs args(code, viewer, DPOINT{x, y}, 0xFFFFFFFFu, 0);
    if (code == 0x20000) viewer->OnTouchDown(&args);
    else if (code == 0x20002) viewer->OnTouchMove(&args);
    else viewer->OnTouchUp(&args);
  }
  DRect Mapping() {
    DRect m{0, 0, 0, 0};
    viewer->GetValue(kPropPP2MPFun, VT_DRect, &m);
    return m;
  }
  GradientLayer layer{SIZE{4000, 3000}, 1};
  FakeProvider provider{SIZE{4000, 3000}, &layer};
  std::unique_ptr<quindle_test::Rig> rig;
  PhotoViewer *viewer = nullptr;
};

}  // namespace

TEST(PhotoViewerFit, FittedSizeTruncatesTheFreeSide) {
  double w = 0, h = 0;
  long iw = 4000, ih = 3000;
  GetFitInSize(1000.0, 500.0, iw, ih, w, h);
  EXPECT_EQ(w, 666);
  EXPECT_EQ(h, 500);
  long bw = 0;
  GetFitInSize(1000.0, 500.0, bw, ih, w, h);
  EXPECT_EQ(w + h, 0);
}

TEST_F(ViewerTest, FitInScaleAndTheMappingPutTheCentreInTheMiddle) {
  EXPECT_TRUE(viewer->GetFitIn());
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 666.0 / 4000);  // 0.1665, not 0.16667
  DRect m = Mapping();
  EXPECT_EQ(m.bottom, 1.0);
  EXPECT_DOUBLE_EQ(m.right, 0.1665);
  // The photo centre (2000, 1500) lies at the view centre (500, 250).
  DPOINT c{2000, 1500};
  ASSERT_EQ(viewer->PP2MPFloat(&c, 1), 1);
  EXPECT_NEAR(c.x, 500, 0.5);
  EXPECT_NEAR(c.y, 250, 0.5);
  DRect frame;
  viewer->GetFrameRect(&frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.right, 4000);
  EXPECT_GT(layer.locks, 0);
  PVMultiBlockMgr *mgr = viewer->GetMultiBlockMgr();
  EXPECT_EQ(viewer->GetImageElement()->GetBlockMgr(), mgr);
  mgr->Release();
  EXPECT_TRUE(viewer->GetImageElement()->MBTextureIsOK());
  // The whole photo is kept; the image element spans it at the fit-in scale, centred.
  ImageDsp *image = viewer->GetImageElement();
  EXPECT_DOUBLE_EQ(image->GetWidth(), 4000 * 0.1665);
  EXPECT_DOUBLE_EQ(image->GetHeight(), 3000 * 0.1665);
  EXPECT_NEAR(image->GetActualX(), (1000 - 666) / 2.0, 1e-9);
  EXPECT_NEAR(image->GetActualY(), (500 - 499.5) / 2.0, 1e-9);
}

TEST_F(ViewerTest, ConversionTable) {
  DRect mapping{100.2, 50.0, 0.5, 1.0};
  viewer->SetValue(kPropPP2MPFun, VT_DRect, &mapping);
  struct Case {
    POINT photo, view;
  } cases[] = {{{10, 20}, {105, 60}}, {{0, 0}, {100, 50}}, {{-211, -101}, {-4, 0}}, {{-200, -150}, {0, -24}}};
  for (const Case &c : cases) {
    POINT p = c.photo;
    ASSERT_EQ(viewer->PP2MP(&p, 1), 1);
    // Written out: trunc(x × 0.5 + 100.2 + 0.5), truncated toward zero.
    EXPECT_EQ(p.x, static_cast<int32_t>(std::trunc(c.photo.x * 0.5 + 100.2 + 0.5)));
    EXPECT_EQ(p.x, c.view.x);
    EXPECT_EQ(p.y, c.view.y);
  }
  POINT back{105, 60};
  viewer->MP2PP(&back, 1);
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.y, 20);
  POINT neg{-5, 0};  // (−5 − 100.2) / 0.5 + 0.5 = −209.9 → −209
  viewer->MP2PP(&neg, 1);
  EXPECT_EQ(neg.x, -209);
  EXPECT_EQ(neg.y, -99);
  DPOINT f{-10, 4};
  viewer->PP2MPFloat(&f, 1);
  EXPECT_DOUBLE_EQ(f.x, 95.2);
  viewer->MP2PPFloat(&f, 1);
  EXPECT_DOUBLE_EQ(f.x, -10);
  EXPECT_EQ(viewer->PP2MP(nullptr, 1), 0);
  EXPECT_EQ(viewer->PP2MP(&back, 0), 0);
  DRect invalid{1, 2, 3, 0};
  viewer->SetValue(kPropPP2MPFun, VT_DRect, &invalid);
  EXPECT_EQ(viewer->PP2MP(&back, 1), 0);
}

TEST_F(ViewerTest, DragPansPastTheThresholdWithTheWholeDistance) {
  viewer->SetScale(0.5);
  quindle_test::Settle(rig->app);
  ASSERT_TRUE(viewer->CanPan());
  Move(0x20000, 500, 250);
  Move(0x20002, 503, 251);  // 3 + 1: no pan
  DPOINT o{};
  viewer->GetOffset(&o);
  EXPECT_EQ(o.x, 0);
  EXPECT_FALSE(viewer->GetTouchFlags() & QUI_PVF_DRAG);
  Move(0x20002, 504, 251);  // 4 + 1 > 4.0: pans by (4, 1) / 0.5
  viewer->GetOffset(&o);
  EXPECT_DOUBLE_EQ(o.x, 8);
  EXPECT_DOUBLE_EQ(o.y, 2);
  EXPECT_TRUE(viewer->GetTouchFlags() & QUI_PVF_DRAG);
  Move(0x20001, 504, 251);
  EXPECT_FALSE(viewer->GetTouchFlags() & QUI_PVF_DRAG);
  // Fit-in mode does not pan.
  viewer->SetFitIn();
  quindle_test::Settle(rig->app);
  EXPECT_FALSE(viewer->CanPan());
}

TEST_F(ViewerTest, OffsetClampAndSmallOffsets) {
  viewer->SetScale(0.5);  // the photo is 2000 x 1500 in a 1000 x 500 view
  DPOINT far{2000, -5000};
  viewer->SetOffset(&far);
  quindle_test::Settle(rig->app);
  DPOINT o{};
  viewer->GetOffset(&o);
  EXPECT_DOUBLE_EQ(o.x, 1000);   // (2000 − 1000) / 2 in view units, / 0.5
  EXPECT_DOUBLE_EQ(o.y, -1000);  // (500 − 1500) / 2, / 0.5
  DPOINT tiny{1e-7, -1e-7};
  viewer->SetOffset(&tiny);
  quindle_test::Settle(rig->app);
  viewer->GetOffset(&o);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  // A photo narrower than the view is centred whatever the offset.
  viewer->SetScale(0.1);
  DPOINT side{300, 300};
  viewer->SetOffset(&side);
  quindle_test::Settle(rig->app);
  viewer->GetOffset(&o);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  // Broken scales are refused.
  viewer->SetScale(0);
  viewer->SetScale(-1);
  viewer->SetScale(std::nan(""));
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.1);
}

TEST_F(ViewerTest, LocksOnlyWhenTheKeptAreaOrLevelChanges) {
  int locks = layer.locks;
  EXPECT_EQ(locks, 12);  // level 4: 1000 x 750 in 4 x 3 blocks
  viewer->SetDirtyArrange();
  viewer->SetDirtyMeasure();
  quindle_test::Settle(rig->app);
  EXPECT_EQ(layer.locks, locks);
  layer.level = 1;
  viewer->SetScale(1.0);
  quindle_test::Settle(rig->app);
  int at_one = layer.locks;
  PVMultiBlockMgr *mgr = viewer->GetMultiBlockMgr();
  EXPECT_EQ(mgr->GetColumns(), 16);
  EXPECT_EQ(mgr->GetRows(), 12);
  EXPECT_EQ(at_one - locks, static_cast<int>(mgr->GetTextured().size()));
  mgr->Release();
  EXPECT_GT(at_one, locks);
  // A pan inside the kept blocks locks nothing; one across them locks only the new blocks.
  DPOINT small{10, 0};
  viewer->SetOffset(&small);
  quindle_test::Settle(rig->app);
  EXPECT_EQ(layer.locks, at_one);
  DPOINT step{-260, 0};
  viewer->SetOffset(&step);
  quindle_test::Settle(rig->app);
  EXPECT_GT(layer.locks, at_one);
  EXPECT_LE(layer.locks - at_one, 4);  // at most one new column of blocks (500 px / 252 → 3 rows, 4 with the edge)
}

TEST_F(ViewerTest, GestureZoomScalesFromTheFirstZoomEvent) {
  viewer->SetScale(0.25);
  EventArgs begin(0x20013, viewer);
  viewer->OnBeginGesture(&begin);
  for (double f : {1.5, 3.0, 2.0}) {
    ZoomGestureEventArgs zoom(0x20015, viewer, 1, f);
    viewer->OnZoomGesture(&zoom);
  }
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.5);
  ZoomGestureEventArgs zero(0x20015, viewer, 1, 0);
  viewer->OnZoomGesture(&zero);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.5);
  EventArgs end(0x20014, viewer);
  viewer->OnEndGesture(&end);
  EXPECT_EQ(viewer->GetTouchFlags() & (QUI_PVF_GESTURE_ZOOM | QUI_PVF_GESTURE_ZOOM_SCALE), 0u);
}

TEST_F(ViewerTest, ViewerInterfaceKeepsTheElementAndIsSilentAfterTearDown) {
  IVIViewer *v = viewer->RetainIVIViewer();
  void *out = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(v->QueryInterface(CFUUIDBytes{}, &out), static_cast<HRESULT>(0x80000001u));
  EXPECT_EQ(out, reinterpret_cast<void *>(0x1));
  int32_t before = viewer->GetRefCount();
  v->AddRef();
  EXPECT_EQ(viewer->GetRefCount(), before + 1);
  v->Release();
  // Out of the tree, the program's reference keeps the element alive.
  viewer->AddRef();
  rig->root->RemoveChild(viewer);
  viewer->Release();
  EXPECT_TRUE(viewer->IsAlive());
  EXPECT_DOUBLE_EQ(v->GetScaleLevel(), viewer->GetScale());
  viewer->AddRef();
  viewer->Destroy();  // torn down while the program still holds its reference
  EXPECT_EQ(v->GetScaleLevel(), 0);
  v->SyncIVIProvider();
  v->SetIVIProvider(&provider);
  EXPECT_EQ(provider.refs, 1u);
  EXPECT_EQ(layer.refs, 1u);
  v->Release();  // the last reference
}

// Off-screen, the frame shows the layer's colour where the mapping puts sampled photo pixels
// (level 4: stored pixel (x / 4, y / 4) is (x / 4 mod 256, y / 4 mod 256, 90), kept away from the
// gradient's wrap).
TEST_F(ViewerTest, FrameShowsTheLayerColourAtTheMappedPoints) {
  std::vector<uint8_t> rows = rig->Draw();
  ASSERT_EQ(rig->width, 1000);
  const DPOINT photo[] = {{600, 400}, {2400, 1600}, {3400, 2800}, {600, 2800}, {3400, 400}};
  for (const DPOINT &p : photo) {
    DPOINT v = p;
    ASSERT_EQ(viewer->PP2MPFloat(&v, 1), 1);
    int x = static_cast<int>(std::floor(v.x)), y = static_cast<int>(std::floor(v.y));
    ASSERT_TRUE(x >= 0 && x < 1000 && y >= 0 && y < 500) << x << "," << y;
    const uint8_t *px = &rows[(static_cast<size_t>(y) * 1000 + x) * 4];
    int gx = static_cast<int>(p.x / 4) % 256, gy = static_cast<int>(p.y / 4) % 256;
    SCOPED_TRACE(testing::Message() << "photo " << p.x << "," << p.y << " view " << x << "," << y << " rgba "
                                    << int(px[0]) << " " << int(px[1]) << " " << int(px[2]) << " " << int(px[3]));
    // The layer's bytes are red, green, blue, alpha.
    EXPECT_NEAR(px[0], gx, 4);
    EXPECT_NEAR(px[1], gy, 4);
    EXPECT_NEAR(px[2], 90, 2);
    EXPECT_EQ(px[3], 255);
  }
  // Outside the fitted photo (left of it) nothing is drawn.
  EXPECT_EQ(rows[(250 * 1000 + 20) * 4 + 3], 0);
}

// Every EXIF orientation shows the photo upright and unmirrored: the frame at upright photo pixel
// (x, y) has the colour of the stored pixel the orientation puts there, written out per tag.
TEST_F(ViewerTest, EveryOrientationShowsThePhotoUpright) {
  const double W = 4000, H = 3000;
  auto stored = [&](uint16_t o, double x, double y) -> DPOINT {
    switch (o) {
      case 2: return {W - 1 - x, y};
      case 3: return {W - 1 - x, H - 1 - y};
      case 4: return {x, H - 1 - y};
      case 5: return {y, x};
      case 6: return {y, W - 1 - x};
      case 7: return {H - 1 - y, W - 1 - x};
      case 8: return {H - 1 - y, x};
      default: return {x, y};
    }
  };
  for (uint16_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    GradientLayer turned{SIZE{4000, 3000}, o};
    FakeProvider source{SIZE{4000, 3000}, &turned};
    IVIViewer *v = viewer->RetainIVIViewer();
    v->SetIVIProvider(&source);
    std::vector<uint8_t> rows = rig->Draw();
    int checked = 0;
    for (double x = 300; x < W; x += 700)
      for (double y = 300; y < H; y += 600) {
        DPOINT s = stored(o, x, y);
        int gx = static_cast<int>(s.x / 4) % 256, gy = static_cast<int>(s.y / 4) % 256;
        if (gx < 8 || gx > 247 || gy < 8 || gy > 247) continue;  // next to the gradient's wrap
        DPOINT at{x, y};
        viewer->PP2MPFloat(&at, 1);
        const uint8_t *px = &rows[(static_cast<size_t>(at.y) * 1000 + static_cast<size_t>(at.x)) * 4];
        EXPECT_NEAR(px[0], gx, 4) << x << "," << y;
        EXPECT_NEAR(px[1], gy, 4) << x << "," << y;
        ++checked;
      }
    EXPECT_GE(checked, 10);
    v->SetIVIProvider(&provider);
    v->Release();
    quindle_test::Settle(rig->app);
    EXPECT_EQ(turned.refs, 1u);
  }
}

// The shadow margin comes off the view before fitting: 4000 x 3000 into 980 x 480 is 640 x 480.
TEST_F(ViewerTest, ShadowMarginShrinksTheFittedView) {
  DRect margin{10, 10, 10, 10};
  viewer->SetShadowMargin(&margin);
  quindle_test::Settle(rig->app);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 640.0 / 4000);
  DRect back;
  viewer->GetShadowMargin(&back);
  EXPECT_EQ(back.left + back.top + back.right + back.bottom, 40);
  DPOINT c{2000, 1500};
  viewer->PP2MPFloat(&c, 1);
  EXPECT_NEAR(c.x, 500, 0.5);
  EXPECT_NEAR(c.y, 250, 0.5);
}
