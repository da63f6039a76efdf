// The makeup panel over a labelled portrait: every edit it submits is rendered by the makeup
// processor, so the tests see the after image a user would see. Regions come from the face's
// labelled points with a margin of a quarter of the outer eye-corner distance (the points a
// photo gets from the program's own analysis are off by about 0.06 of it; the rest is the
// effects' feathering).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

// The image layer before the window harness: X11's macros would clash with its names.
#include "makeup_render_support.h"
#include "makeup_test_support.h"
#include "preset_file.h"
#include "quindle/ComboBox.h"
#include "test_photo.h"

namespace {

using makeup_test::MakeupFixture;
using namespace makeup_render;

RenderPortrait LoadRenderPortrait(const std::string &name = "grace_hopper.jpg", const std::string &labels = "grace_hopper.json") {
  return makeup_render::LoadRenderPortrait(LUMETTA_TEST_DATA, name, labels);
}

// Renders every submitted edit on the portrait; a reset shows the photo as it is.
class RenderingHost : public makeup_test::RecordingHost {
 public:
  RenderingHost(const RenderPortrait *portrait, CLumettaEditResLoader *loader)
      : portrait_(portrait), renderer_(portrait, makeup_test::kAppResources, loader) {
    ok = renderer_.ok;
    after = Bytes(portrait->yuv->GetYUVImage());
  }
  bool SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) override {
    RecordingHost::SubmitEdit(cleanup, effect);
    std::vector<uint8_t> out = renderer_.Render(cleanup, effect);
    for (const auto &failure : renderer_.LastFailures()) ADD_FAILURE() << "pass failed: " << failure.pass << " " << failure.code;
    if (out.empty()) return false;
    after = std::move(out);
    return true;
  }
  bool ResetPhoto() override {
    RecordingHost::ResetPhoto();
    after = Bytes(portrait_->yuv->GetYUVImage());
    return true;
  }
  std::vector<uint8_t> after;
  bool ok = false;

 private:
  const RenderPortrait *portrait_;
  PortraitRenderer renderer_;
};

// A fixture whose host renders; built when the portrait and the engine are there.
struct RenderFixture {
  explicit RenderFixture(const std::string &support = "", const std::string &photo = "grace_hopper.jpg",
                         const std::string &labels = "grace_hopper.json")
      : fixture(support) {
    portrait = LoadRenderPortrait(photo, labels);
    if (!fixture.ok || !portrait.photo) return;
    host = std::make_unique<RenderingHost>(&portrait, fixture.loader.get());
    // The panel over the rendering host, entered with everything off.
    mgr = std::make_unique<CMakeupPanelMgr>(host.get(), fixture.loader.get());
    PubQuindle::Element *root = CMakeupPanelMgr::LoadLayout(makeup_test::kAppResources + "/UI");
    if (!root) return;
    fixture.stage.SetRoot(root);
    ok = host->ok && mgr->Init(root);
    root->Release();
    mgr->Show(true, 0);
    EffectParams e;
    ResetEffectParams(&e);
    CleanupParams c;
    ResetCleanupParams(&c);
    mgr->SetMakeupParams(&c, &e);
    mgr->SelectTab(1);
    mgr->SelectTab(0);
    host->submitted.clear();
    host->resets = 0;
  }
  ~RenderFixture() {
    if (mgr) mgr->Uninit();
  }
  EffectParams *Current() {
    EffectParams *e = nullptr;
    mgr->GetParams(nullptr, &e);
    return e;
  }
  MakeupFixture fixture;
  RenderPortrait portrait;
  std::unique_ptr<RenderingHost> host;
  std::unique_ptr<CMakeupPanelMgr> mgr;
  bool ok = false;
};

TEST(MakeupRender, ChoosingAPresetInTheComboBoxChangesEyesAndLips) {
  RenderFixture f;
  ASSERT_TRUE(f.ok);
  const std::vector<uint8_t> before = f.host->after;
  auto *combo = dynamic_cast<PubQuindle::ComboBox *>(f.fixture.stage.Find("Comb_Style"));
  ASSERT_TRUE(combo);
  const long index = combo->FindString(0, "Smoky Evening");
  ASSERT_GE(index, 0);
  combo->SetSelIndex(index, true, combo);  // as a click on the list's item
  ASSERT_EQ(f.host->submitted.size(), 1u);
  EXPECT_EQ(f.mgr->GetComboText(), "Smoky Evening");
  const RenderPortrait &p = f.portrait;
  const Change eyes = Compare(before, f.host->after, p.w, p.h, PointBox(p, {{19, 62}}));
  const Change lips = Compare(before, f.host->after, p.w, p.h, PointBox(p, {{75, 94}}));
  EXPECT_GT(eyes.inside, 100);
  EXPECT_GT(lips.inside, 100);
  // Everything that changed lies around the eyes (with the brows above them) or the lips.
  const FaceRegion eye_box = PointBox(p, {{19, 62}}), lip_box = PointBox(p, {{75, 94}});
  long elsewhere = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const size_t at = (size_t(y) * p.w + x) * 2;
      if (before[at] != f.host->after[at] && !eye_box.Contains(x, y) && !lip_box.Contains(x, y)) ++elsewhere;
    }
  EXPECT_EQ(elsewhere, 0);
}

TEST(MakeupRender, UndoThreeTimesShowsThePhotoBeforeTheFirstEdit) {
  RenderFixture f;
  ASSERT_TRUE(f.ok);
  const std::vector<uint8_t> before = f.host->after;
  f.mgr->GetEffectPanel(kPanelLipstick)->ClickSwitch(true);
  f.mgr->GetEffectPanel(kPanelEyeBrows)->ClickSwitch(true);
  f.mgr->GetEffectPanel(kPanelBlush)->ClickSwitch(true);
  ASSERT_EQ(f.host->submitted.size(), 3u);
  EXPECT_NE(f.host->after, before);
  for (int i = 0; i < 3; ++i) f.mgr->UndoParams();
  EXPECT_EQ(f.host->after, before);
  EXPECT_EQ(f.host->resets, 1);
}

TEST(MakeupRender, EachPanelSwitchedOnChangesOnlyItsRegion) {
  const RenderPortrait probe = LoadRenderPortrait();
  ASSERT_TRUE(probe.photo);
  // The contact sheet: the face of each result, 4 to a row.
  const FaceRegion face = PointBox(probe, {{0, 94}});
  const int cx = std::max(0, int(face.left)), cy = std::max(0, int(face.top));
  const int cw = std::min(probe.w, int(face.right)) - cx, ch = std::min(probe.h, int(face.bottom)) - cy;
  const int tw = cw, th = ch, cols = 4, rows = 3;
  std::vector<uint8_t> sheet(size_t(tw) * cols * th * rows * 3, 255);
  for (size_t n = 0; n < PanelRegions().size(); ++n) {
    const PanelRegion &r = PanelRegions()[n];
    RenderFixture f;
    ASSERT_TRUE(f.ok);
    const std::vector<uint8_t> before = f.host->after;
    f.mgr->GetEffectPanel(r.panel)->ClickSwitch(true);
    ASSERT_EQ(f.host->submitted.size(), 1u) << r.name;
    if (r.level >= 0) f.mgr->GetEffectPanel(r.panel)->ScrollSlider(0, r.level, true);
    FaceRegion region = PointBox(f.portrait, r.points);
    region.bottom += r.below * EyeCornerDistance(f.portrait);
    const Change c = Compare(before, f.host->after, f.portrait.w, f.portrait.h, region);
    std::printf("panel %d (%s): %ld pixels changed inside, %ld outside; changed box %d,%d - %d,%d; region %.0f,%.0f - %.0f,%.0f\n",
                r.panel, r.name, c.inside, c.outside, c.left, c.top, c.right, c.bottom, region.left, region.top,
                region.right, region.bottom);
    // The portrait's neck is darker than her face, and whitening lifts no face above its neck.
    if (r.panel == kPanelSkinWhiten)
      EXPECT_EQ(c.inside, 0) << r.name;
    else
      EXPECT_GT(c.inside, 0) << r.name;
    EXPECT_EQ(c.outside, 0) << r.name;
    const std::vector<uint8_t> rgb = ToRgb(f.host->after, f.portrait.w, f.portrait.h);
    const int ox = int(n % cols) * tw, oy = int(n / cols) * th;
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x)
        for (int k = 0; k < 3; ++k)
          sheet[((size_t(oy + y) * tw * cols) + ox + x) * 3 + k] =
              rgb[((size_t(cy + y) * f.portrait.w) + cx + x) * 3 + k];
  }
  const std::string out = testing::TempDir() + "/makeup_contact_sheet.png";
  ASSERT_TRUE(lumetta_test::WritePngRgb(out, sheet.data(), tw * cols, th * rows, int64_t{tw} * cols * 3));
  const std::string reference = std::string(MAKEUP_TESTDATA) + "/contact_sheet.png";
  if (std::getenv("MAKEUP_WRITE_REFERENCE")) std::filesystem::copy_file(out, reference, std::filesystem::copy_options::overwrite_existing);
  std::vector<uint8_t> want;
  int32_t ww = 0, wh = 0;
  ASSERT_TRUE(lumetta_test::ReadRgb(reference, &ww, &wh, &want)) << reference;
  ASSERT_EQ(ww, tw * cols);
  ASSERT_EQ(wh, th * rows);
  // Rendering is deterministic; the tolerance covers rounding of another compiler's floating point.
  long off = 0;
  for (size_t i = 0; i < want.size(); ++i) off += std::abs(int(want[i]) - int(sheet[i])) > 3;
  EXPECT_EQ(off, 0) << out << " against " << reference;
}

TEST(MakeupRender, BlackEyelinerRendersBlackAfterSaveAndReload) {
  makeup_test::ScratchDir keep;
  std::vector<uint8_t> with_default;
  {
    RenderFixture f(keep.path);
    ASSERT_TRUE(f.ok);
    auto *liner = dynamic_cast<CEyeLinerSubPanel *>(f.mgr->GetEffectPanel(kPanelEyeLiner));
    liner->ClickSwitch(true);  // the default colour
    with_default = f.host->after;
    liner->OnColorSelected(0);
    ASSERT_EQ(f.Current()->EyeLiner.Color, 0u);
    ASSERT_TRUE(makeup_test::SaveMakeupSet(f.fixture.loader.get(), f.mgr.get(), "black"));
  }
  RenderFixture g(keep.path);
  ASSERT_TRUE(g.ok);
  const std::vector<uint8_t> before = g.host->after;
  g.mgr->LoadPreset("black");
  ASSERT_EQ(g.host->submitted.size(), 1u);
  EXPECT_EQ(g.host->submitted[0].EyeLiner.Color, 0u);
  // The liner is drawn darker than with the default colour wherever the two differ.
  const RenderPortrait &p = g.portrait;
  long differ = 0;
  double black_y = 0, default_y = 0;
  for (size_t i = 0; i < before.size(); i += 2)
    if (g.host->after[i] != with_default[i]) {
      ++differ;
      black_y += g.host->after[i];
      default_y += with_default[i];
    }
  EXPECT_GT(differ, 0);
  EXPECT_LT(black_y, default_y);
  const Change c = Compare(before, g.host->after, p.w, p.h, PointBox(p, {{39, 62}}));
  EXPECT_GT(c.inside, 0);
  EXPECT_EQ(c.outside, 0);
}

}  // namespace

