// What the viewers rely on in the framework's controls and photo viewer, checked on the real
// framework: check boxes (and the state a click handler reads), text blocks, grid definitions,
// image elements over a program bitmap source, and the photo viewer's scale, fit, offset, frame,
// mappings, pan flag and viewer interface.
#include <gtest/gtest.h>

#include <cstring>

#include "ImgDataProvider.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle/Button.h"
#include "quindle/Image.h"
#include "quindle/Panel.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Input.h"

using namespace PubQuindle;
using edit_view_test::GradientImage;

namespace {

// Records whether a check box was checked when its click arrived.
class FcClickProbe : public PubQuindle::IUnknown {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  // Both counts are constants, so a Release never deletes the probe; the tests create it on the
  // stack. They must therefore remove the handler before the probe goes out of scope.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // A sender that is not a check box is recorded as -1 rather than skipped, so the length of the
  // list still counts clicks when the probe listens to a plain button.
  void OnClicked(Object *sender, EventArgs *) {
    auto *box = dynamic_cast<CheckBox *>(sender);
    seen.push_back(box ? box->IsChecked() : -1);
  }
  // One entry per click in order of arrival: the check box state at that moment, or -1 for another
  // kind of sender.
  std::vector<int> seen;
};

// A program bitmap over one CImageData, as the thumbnails hand them to image elements.
class FcThumb final : public ImageThumb {
 public:
  explicit FcThumb(CImageData *image) : image_(image) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  uint32_t GetDataType() override { return 1; }
  // Hands out the image's own memory, header first and rows after it, not a copy. A later change
  // to the image's pixels is thus visible to whoever calls this again, and the counter tells a new
  // read from cached pixels.
  const void *GetData() override {
    ++reads;
    return image_->GetData();
  }
  long GetDataSize() override { return image_->GetDataSize(); }
  SIZE GetThumbSize() override {
    ZBImageSize s{};
    image_->GetSize(&s);
    return SIZE{static_cast<int32_t>(s.width), static_cast<int32_t>(s.height)};
  }
  int reads = 0;

 private:
  CZBAutoPtr<CImageData> image_;
};

// Reuses the gradient for a valid header and buffer, then overwrites the three bytes of each
// pixel. Rows are stepped by pitch, not by w * 3, so any padding at a row's end stays untouched.
CZBAutoPtr<CImageData> FcSolid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  CZBAutoPtr<CImageData> image = GradientImage(w, h);
  uint8_t *rows = image->GetData() + kDibHeaderSize;
  const int64_t pitch = DibPitch(w, 24);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) rows[y * pitch + x * 3] = r, rows[y * pitch + x * 3 + 1] = g, rows[y * pitch + x * 3 + 2] = b;
  }
  return image;
}

// Each test gets a fresh stage with the control layout already laid out, so sizes can be read at
// once. The root is a plain pointer that the stage keeps alive; it must not be used after a test
// gives the stage another root.
class FrameworkContract : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = edit_view_test::OpenPVCtrlStage(&root);
    // The stage can come back with a null root when the layout does not load, so the root is what
    // gets checked. A fatal failure here keeps the test body from running.
    ASSERT_NE(root, nullptr);
    stage->Settle();
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  Element *root = nullptr;
};

}  // namespace

TEST_F(FrameworkContract, CheckBoxStateAndTheStateAClickHandlerReads) {
  auto box = FindElementAs<CheckBox>(root, "Chk_Compare");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->IsChecked(), 0);
  box->SetChecked(1);
  EXPECT_EQ(box->IsChecked(), 1);
  // Start from unchecked, so that the two clicks below must record 1 and then 0.
  box->SetChecked(0);
  FcClickProbe probe;
  ASSERT_TRUE(box->AddEventHandler(kEventClicked, &probe, QuiHandler(&FcClickProbe::OnClicked)));
  quindle_harness::Input input(stage->window);
  const DPOINT at{box->GetActualX() + box->GetActualWidth() / 2, box->GetActualY() + box->GetActualHeight() / 2};
  input.Click(at);
  input.Click(at);
  ASSERT_EQ(probe.seen.size(), 2u);
  EXPECT_EQ(probe.seen[0], 1);  // the new state
  EXPECT_EQ(probe.seen[1], 0);
  // Has to name the same probe and method as the registration, and has to come before the probe
  // leaves scope.
  box->RemoveEventHandler(kEventClicked, &probe, QuiHandler(&FcClickProbe::OnClicked));
  // A disabled button takes no click.
  auto zoom_in = FindElementAs<Button>(root, "Btn_ZoomIn");
  ASSERT_TRUE(zoom_in);
  FcClickProbe button_probe;
  zoom_in->AddEventHandler(kEventClicked, &button_probe, QuiHandler(&FcClickProbe::OnClicked));
  const DPOINT b{zoom_in->GetActualX() + 4, zoom_in->GetActualY() + 4};
  input.Click(b);
  EXPECT_EQ(button_probe.seen.size(), 1u);
  zoom_in->SetEnable(0);
  stage->Settle();
  // Same point as the click that was counted while the button was enabled, so a count still at 1
  // means the click was refused, not that it missed.
  input.Click(b);
  EXPECT_EQ(button_probe.seen.size(), 1u);
  zoom_in->RemoveEventHandler(kEventClicked, &button_probe, QuiHandler(&FcClickProbe::OnClicked));
}

TEST_F(FrameworkContract, TextBlockTextAndItsEmptying) {
  auto text = FindElementAs<TextBlock>(root, "Txt_Before");
  ASSERT_TRUE(text);
  char buffer[64] = {};
  text->GetText(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Before");
  // The last two bytes are one UTF-8 character, u with diaeresis; text outside ASCII must come
  // back byte for byte.
  text->SetText("Vorher \xC3\xBC");
  text->GetText(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Vorher \xC3\xBC");
  text->SetText(nullptr);
  // Spoils the buffer first: GetText has to write the terminator itself even when there is no
  // text.
  buffer[0] = 'x';
  text->GetText(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

TEST_F(FrameworkContract, GridDefinitions) {
  auto grid = FindElementAs<Grid>(root, "grid_pv");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->GetDefinitionCount(1), 1);
  const GridDefinition ratio{16, kLengthRatio, 1.0};
  EXPECT_TRUE(grid->InsertDefinition(1, 1, &ratio));
  EXPECT_EQ(grid->GetDefinitionCount(1), 2);
  // Type and length start at zero, so the values checked below can only come from GetDefinition.
  GridDefinition back{16, 0, 0};
  ASSERT_TRUE(grid->GetDefinition(1, 1, &back));
  EXPECT_EQ(back.length_type, static_cast<uint32_t>(kLengthRatio));
  EXPECT_EQ(back.length, 1.0);
  auto left = FindElementAs<PhotoViewer>(root, "pv_Ctrl_left");
  auto right = FindElementAs<PhotoViewer>(root, "pv_Ctrl_right");
  // Both viewers have to be visible and laid out again before their widths show the new column:
  // 800 / 2 = 400 each.
  left->SetVisible(1);
  right->SetVisible(1);
  stage->Settle();
  // Two equal columns.
  EXPECT_EQ(left->GetActualWidth(), 400);
  EXPECT_EQ(right->GetActualX(), 400);
  EXPECT_TRUE(grid->RemoveDefinition(1, 1));
  EXPECT_EQ(grid->GetDefinitionCount(1), 1);
  stage->Settle();
  // Column 1 past the count lands in the last one.
  EXPECT_EQ(right->GetActualX(), 0);
  EXPECT_EQ(right->GetActualWidth(), 800);
}

TEST_F(FrameworkContract, ImageElementOverAProgramBitmap) {
  Image *image = new Image();
  image->SetWidth(40);
  image->SetHeight(20);
  image->SetHorizontalAlignment(0);
  image->SetVerticalAlignment(0);
  // The stage holds the element once it is the root, so the test gives up its own reference and
  // goes on using the plain pointer.
  stage->SetRoot(image);
  image->Release();
  CZBAutoPtr<CImageData> red = FcSolid(40, 20, 255, 0, 0);
  FcThumb thumb(red);
  image->SetImage(&thumb);
  std::vector<uint8_t> frame = stage->Draw();
  ASSERT_FALSE(frame.empty());
  // The mask drops the top byte and leaves red, green and blue. The point (20, 10) is the middle
  // of the 40 x 20 element.
  EXPECT_EQ(quindle_harness::PixelAt(frame, 800, 20, 10) & 0xFFFFFF, 0xFF0000u);
  const int reads = thumb.reads;
  EXPECT_GT(reads, 0);
  // The source's pixels change in place: UpdateImage reads them again.
  uint8_t *rows = red->GetData() + kDibHeaderSize;
  // Steps through the rows three bytes at a time; 40 pixels take 120 bytes, and anything past that
  // in a row is padding. Blue is already 0, so changing two bytes turns red into green.
  for (int i = 0; i < static_cast<int>(DibPitch(40, 24)) * 20; i += 3) {
    if (i % DibPitch(40, 24) < 120) rows[i] = 0, rows[i + 1] = 255;
  }
  image->UpdateImage();
  frame = stage->Draw();
  EXPECT_GT(thumb.reads, reads);
  EXPECT_EQ(quindle_harness::PixelAt(frame, 800, 20, 10) & 0xFFFFFF, 0x00FF00u);
  // The bitmap source lives on the stack and goes before the fixture's stage does, so the element
  // has to let go of it here. The cast selects the overload for program bitmaps.
  image->SetImage(static_cast<ImageThumb *>(nullptr));
}

TEST_F(FrameworkContract, PhotoViewerScaleFitOffsetFrameAndMappings) {
  auto viewer = FindElementAs<PhotoViewer>(root, "pv_Ctrl_right");
  ASSERT_TRUE(viewer);
  viewer->SetVisible(1);
  CZBAutoPtr<CImgDataProvider> provider(new CImgDataProvider);
  auto image = GradientImage(1600, 1200);
  provider->SetImage(image, false, nullptr);
  CZBAutoPtr<IVIViewer> vi = AdoptRef(viewer->RetainIVIViewer());
  ASSERT_TRUE(vi);
  vi->SetIVIProvider(provider);
  stage->Settle();
  EXPECT_EQ(viewer->GetImageSize().cx, 1600);
  // 800 / 1600 and 600 / 1200 both give 0.5.
  EXPECT_DOUBLE_EQ(viewer->GetFitInScale(), 0.5);
  EXPECT_TRUE(viewer->GetFitIn());
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.5);

  viewer->SetScale(2.0);
  EXPECT_FALSE(viewer->GetFitIn());
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 2.0);
  // The offset is the image centre minus the photo point at the view centre.
  const DPOINT offset{100, 50};
  viewer->SetOffset(&offset);
  stage->Settle();
  DPOINT read{0, 0};
  viewer->GetOffset(&read);
  EXPECT_DOUBLE_EQ(read.x, 100);
  EXPECT_DOUBLE_EQ(read.y, 50);
  DRect frame{0, 0, 0, 0};
  ASSERT_TRUE(viewer->GetFrameRect(&frame));
  // 800 x 600 at 2.0 is 400 x 300 photo pixels around (800 - 100, 600 - 50).
  EXPECT_NEAR(frame.left, 500, 1e-6);
  EXPECT_NEAR(frame.top, 400, 1e-6);
  EXPECT_NEAR(frame.right, 900, 1e-6);
  EXPECT_NEAR(frame.bottom, 700, 1e-6);
  // Photo pixels to view points and back; the view centre shows (700, 550).
  POINT p[2] = {{700, 550}, {710, 555}};
  viewer->PP2MP(p, 2);
  EXPECT_EQ(p[0].x, 400);
  EXPECT_EQ(p[0].y, 300);
  // 10 and 5 photo pixels from the centre become 20 and 10 view points at scale 2.0.
  EXPECT_EQ(p[1].x, 420);
  EXPECT_EQ(p[1].y, 310);
  DPOINT d{400, 300};
  viewer->MP2PPFloat(&d, 1);
  EXPECT_NEAR(d.x, 700, 1e-9);
  EXPECT_NEAR(d.y, 550, 1e-9);
  DPOINT f{700.5, 550.25};
  viewer->PP2MPFloat(&f, 1);
  // Half a photo pixel is one view point and a quarter is half a point, a fraction the integer
  // mapping could not carry.
  EXPECT_NEAR(f.x, 401, 1e-9);
  EXPECT_NEAR(f.y, 300.5, 1e-9);

  // The pan flag: a drag moves the photo only while it is set.
  quindle_harness::Input input(stage->window);
  EXPECT_EQ(viewer->SetCanPanFlag(0), 1);
  EXPECT_EQ(viewer->CanPan(), 0);
  input.Drag({400, 300}, {300, 250});
  stage->Settle();
  viewer->GetOffset(&read);
  EXPECT_DOUBLE_EQ(read.x, 100);
  viewer->SetCanPanFlag(1);
  EXPECT_EQ(viewer->CanPan(), 1);
  input.Drag({400, 300}, {300, 250});
  stage->Settle();
  viewer->GetOffset(&read);
  EXPECT_NE(read.x, 100);

  viewer->SetFitIn();
  EXPECT_TRUE(viewer->GetFitIn());
  // The pan flag was set to 1 above, yet a fitted photo cannot be panned: the flag alone does not
  // decide it.
  EXPECT_EQ(viewer->CanPan(), 0);
  viewer->GetOffset(&read);
  EXPECT_EQ(read.x, 0);
  EXPECT_EQ(read.y, 0);

  EXPECT_GT(vi->GetScaleLevel(), 0);
  // SyncIVIProvider re-reads the provider's size.
  const int32_t half[2] = {800, 600};
  // The same 1600 x 1200 image is announced with a size of 800 x 600, so the width read below
  // shows that the viewer takes its size from the provider and not from the pixels.
  provider->SetImage(image, true, half);
  vi->SyncIVIProvider();
  stage->Settle();
  EXPECT_EQ(viewer->GetImageSize().cx, 800);
  // Without a provider the viewer reports an image size of 0.
  vi->SetIVIProvider(nullptr);
  stage->Settle();
  EXPECT_EQ(viewer->GetImageSize().cx, 0);
}
