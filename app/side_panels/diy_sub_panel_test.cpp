/*
 * Drives the sections through named elements, as a user would, and checks three sides of each
 * step: what the controls show, what the working records hold, and which edits were submitted.
 * Clicks and scrolls go in through the SidePanelFixture helpers, and TakeEdits hands back the
 * edits since its last call, so a test empties it before the step it wants to count. Two tests
 * look further: one replaces the preview hooks to watch a drag, and the last compares the pixels
 * of two rendered results.
 */
#include "diy_sub_panel.h"

#include <gtest/gtest.h>

#include "side_panel_test_support.h"

namespace {

using side_test::SeenEdit;
using side_test::SidePanelFixture;

// The match is exact, with no range around a level: 34 sits next to 35 and is still custom, and so
// are both ends of the slider, 0 and 100.
TEST(DiyLevels, StrengthAndLevelTable) {
  struct Case {
    int32_t strength;
    int level;
  } cases[] = {{35, 0}, {50, 1}, {85, 2}, {60, 3}, {0, 3}, {100, 3}, {34, 3}};
  for (const Case &c : cases) EXPECT_EQ(LevelOfStrength(c.strength), c.level) << c.strength;
  EXPECT_EQ(LevelStrength(0), 35);
  EXPECT_EQ(LevelStrength(1), 50);
  EXPECT_EQ(LevelStrength(2), 85);
}

// Each test starts with a photo imported and the custom panel open, with no edits pending.
class DiySubPanelTest : public SidePanelFixture {
 protected:
  void SetUp() override {
    SidePanelFixture::SetUp();
    Import(1);
    Click("Chk_DIY");
    // A fatal failure here keeps the test body from running, and the bodies use Custom() without a
    // check.
    ASSERT_NE(Custom(), nullptr);
    // Drops whatever the import and the opening submitted, so that the counts in the tests start
    // from zero.
    TakeEdits();
  }
  std::string Text(const char *name) {
    auto *t = dynamic_cast<PubQuindle::TextBlock *>(Find(name));
    // A missing element, or one that is no text block, gives "?", which fails the comparison with
    // a message instead of crashing the run.
    if (!t) return "?";
    char buffer[32] = {};
    t->GetText(buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(DiySubPanelTest, EverySectionStartsClosedAndOff) {
  for (int i = 0; i < 9; ++i) {
    std::string p = CDIYSubPanelBase::Prefix(i);
    EXPECT_FALSE(Checked(("Chk_" + p + "OnOff").c_str())) << p;
    // Index 5 has no body, slider or levels, so only its on/off box can be checked.
    if (i == 5) continue;
    EXPECT_FALSE(Checked(("Chk_" + p + "Open").c_str())) << p;
    EXPECT_FALSE(Visible(("Dpl_" + p).c_str())) << p;
    EXPECT_TRUE(Checked(("Chk_" + p + "M").c_str())) << p;
    // The number of section 3 breaks the naming pattern: its element is Tet_BENum where the others
    // are Txt_ plus prefix plus Num.
    EXPECT_EQ(Text((i == 3 ? "Tet_BENum" : ("Txt_" + p + "Num")).c_str()), "50") << p;
  }
  Click("Chk_SFOpen");
  EXPECT_TRUE(Visible("Dpl_SF"));
  Click("Chk_EEOpen");  // opening one does not close another
  EXPECT_TRUE(Visible("Dpl_SF"));
  EXPECT_TRUE(Visible("Dpl_EE"));
  Click("Chk_SFOpen");
  EXPECT_FALSE(Visible("Dpl_SF"));
  // Opening and closing a section changes only the display, so no edit may come of it.
  EXPECT_TRUE(TakeEdits().empty());
}

TEST_F(DiySubPanelTest, DragRendersNothingAndTheReleaseRendersOnce) {
  Click("Chk_SFOpen");
  // The fractions show that values are cut, not rounded: after 69.9 the number reads 69.
  for (double v : {52.0, 60.4, 69.9}) Scroll("Scr_SF", v, PubQuindle::kScrollThumbMove);
  EXPECT_EQ(Text("Txt_SFNum"), "69");
  EXPECT_FALSE(Checked("Chk_SFM"));  // the level is custom now
  EXPECT_TRUE(TakeEdits().empty());
  // Checked before the release: until then the drag must not have reached the working records.
  EXPECT_EQ(Effect()->SlenderFace.Enable, 0);
  Scroll("Scr_SF", 70, PubQuindle::kScrollThumbDone);
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  ASSERT_TRUE(edits[0].has_effect && edits[0].has_cleanup);
  EXPECT_EQ(edits[0].effect.SlenderFace.Enable, 1);
  EXPECT_EQ(edits[0].effect.SlenderFace.nIntensity, 70);
  // Switching one section on also raises the clean-up master switch in both records, and its box
  // in the panel follows.
  EXPECT_EQ(edits[0].effect.EnableCleanup, 1);
  EXPECT_EQ(edits[0].cleanup.EnableCleanup, 1);
  EXPECT_TRUE(Checked("Chk_SFOnOff"));
  EXPECT_TRUE(Checked("Chk_CleanupOnOff"));
  // Released again at the strength already stored: nothing.
  Scroll("Scr_SF", 70, PubQuindle::kScrollThumbDone);
  EXPECT_TRUE(TakeEdits().empty());
  // Off: rendered without it, the master switch stays on.
  Click("Chk_SFOnOff");
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  // Slim face was the one effect switched on, so with it off the edit carries no effect record at
  // all.
  EXPECT_FALSE(edits[0].has_effect);
  EXPECT_EQ(Effect()->SlenderFace.Enable, 0);
  // Switching off clears the Enable byte and leaves the strength, which is how the next click can
  // come back at 70.
  EXPECT_EQ(Effect()->SlenderFace.nIntensity, 70);
  EXPECT_TRUE(Checked("Chk_CleanupOnOff"));
  // On again by its box: rendered with it, at the strength kept.
  Click("Chk_SFOnOff");
  edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  ASSERT_TRUE(edits[0].has_effect);
  EXPECT_EQ(edits[0].effect.SlenderFace.Enable, 1);
  EXPECT_EQ(edits[0].effect.SlenderFace.nIntensity, 70);
  EXPECT_TRUE(Checked("Chk_SFOnOff"));
}

// While the thumb moves the edit view previews the records as the release will write them; the
// working records stay until the release, which ends the preview.
TEST_F(DiySubPanelTest, DragPreviewsTheRecordsTheReleaseWillRender) {
  std::vector<SeenEdit> previews;
  std::vector<bool> ends;
  // The replacement hook copies both records, because the checks run after the drag is over. It
  // calls the completion callback at once and returns true, as a preview that was shown would.
  Mgr()->Hooks().preview_edit = [&](const CleanupParams *c, const EffectParams *e, std::function<void()> after) {
    SeenEdit seen;
    seen.has_cleanup = c != nullptr, seen.has_effect = e != nullptr;
    if (c) seen.cleanup = *c;
    if (e) seen.effect = *e;
    previews.push_back(seen);
    if (after) after();
    return true;
  };
  Mgr()->Hooks().end_preview = [&](bool rendered) { ends.push_back(rendered); };
  Click("Chk_SSOpen");
  // The expected strengths are the drag positions below with the fraction cut: 52.0, 60.4 and 69.9
  // give 52, 60 and 69.
  const int32_t strengths[] = {52, 60, 69};
  for (double v : {52.0, 60.4, 69.9}) Scroll("Scr_SS", v, PubQuindle::kScrollThumbMove);
  ASSERT_EQ(previews.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(previews[i].has_cleanup && previews[i].has_effect);
    EXPECT_EQ(previews[i].cleanup.ManualFaceCleanup.Enable, 1);
    EXPECT_EQ(previews[i].cleanup.ManualFaceCleanup.nIntensity, strengths[i]);
    EXPECT_EQ(previews[i].cleanup.EnableCleanup, 1);
    EXPECT_EQ(previews[i].effect.EnableCleanup, 1);
    // Soft skin spans both records: its strength and switch are in the clean-up record, and
    // DeBlemish in the effect record goes on with it.
    EXPECT_EQ(previews[i].effect.DeBlemish.Enable, 1);
  }
  // Moves alone must not end the preview; the release does.
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(TakeEdits().empty());
  EXPECT_EQ(Cleanup()->ManualFaceCleanup.Enable, 0) << "the working records wait for the release";
  EXPECT_EQ(Effect()->DeBlemish.Enable, 0);
  Scroll("Scr_SS", 70, PubQuindle::kScrollThumbDone);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0]) << "the release rendered the photo";
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].cleanup.ManualFaceCleanup.nIntensity, 70);
  // A drag that comes back to the stored strength: previewed, then nothing rendered.
  Scroll("Scr_SS", 75, PubQuindle::kScrollThumbMove);
  Scroll("Scr_SS", 70, PubQuindle::kScrollThumbMove);
  // Three previews came from the first drag and one from 75. The move back to 70 equals the stored
  // strength, changes no field and adds none.
  ASSERT_EQ(previews.size(), 4u) << "the strength already stored is not previewed";
  Scroll("Scr_SS", 70, PubQuindle::kScrollThumbDone);
  ASSERT_EQ(ends.size(), 2u);
  // The preview still has to end when the release renders nothing, and false tells the edit view
  // so.
  EXPECT_FALSE(ends[1]);
  EXPECT_TRUE(TakeEdits().empty());
}

// Each section writes its own fields only: after it switches its effect on, the working records
// differ from before exactly in its fields and the clean-up master switches.
TEST_F(DiySubPanelTest, EachSectionWritesItsOwnFieldsOnly) {
  // One row per section. The offsets let a single loop set the expected bytes in either record,
  // without code for each section.
  struct Case {
    const char *prefix;
    std::vector<size_t> effect_on;  // Enable bytes of EffectParams set to 1
    ptrdiff_t strength;             // offset of the strength written (-1 none)
    bool in_cleanup;                // the strength is in CleanupParams
  } cases[] = {
      {"SS", {offsetof(EffectParams, DeBlemish.Enable)}, offsetof(CleanupParams, ManualFaceCleanup.nIntensity), true},
      {"RS", {offsetof(EffectParams, AntiShine.Enable)}, offsetof(EffectParams, AntiShine.nIntensity), false},
      {"SF", {offsetof(EffectParams, SlenderFace.Enable)}, offsetof(EffectParams, SlenderFace.nIntensity), false},
      {"BE", {offsetof(EffectParams, EyeBrighten.Enable)}, offsetof(EffectParams, EyeBrighten.nIntensity), false},
      {"EE", {offsetof(EffectParams, EyeEnlarger.Enable)}, offsetof(EffectParams, EyeEnlarger.nIntensity), false},
      {"RC", {offsetof(EffectParams, Depoush.Enable)}, -1, false},
      {"EN", {offsetof(EffectParams, TZone.Enable)}, offsetof(EffectParams, TZone.nIntensity), false},
      {"DS", {offsetof(EffectParams, Smile.Enable)}, offsetof(EffectParams, Smile.nIntensity), false},
      {"WT", {offsetof(EffectParams, TeethWhiten.Enable)}, offsetof(EffectParams, TeethWhiten.nIntensity), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string p = c.prefix;
    // Reopening without a style gives each case a fresh start, and the edits it may have submitted
    // are dropped before the counting begins.
    Custom()->OpenStyle(0, nullptr);
    TakeEdits();
    EffectParams want_e;
    CleanupParams want_c;
    // The expected records begin as byte copies of the current ones. The memcmp below also
    // compares padding, which a plain struct assignment need not carry over.
    std::memcpy(&want_e, Effect(), sizeof want_e);
    std::memcpy(&want_c, Cleanup(), sizeof want_c);
    want_e.EnableCleanup = 1;
    want_c.EnableCleanup = 1;
    for (size_t at : c.effect_on) reinterpret_cast<uint8_t *>(&want_e)[at] = 1;
    if (c.in_cleanup) want_c.ManualFaceCleanup.Enable = 1;
    if (c.strength >= 0) {
      // 42 is neither a level nor the starting 50, so a strength that was left unwritten would
      // show up in the comparison.
      const int32_t strength = 42;
      std::memcpy((c.in_cleanup ? reinterpret_cast<uint8_t *>(&want_c) : reinterpret_cast<uint8_t *>(&want_e)) + c.strength,
                  &strength, sizeof strength);
      Click(("Chk_" + p + "Open").c_str());
      Scroll(("Scr_" + p).c_str(), 42, PubQuindle::kScrollThumbDone);
      Click(("Chk_" + p + "Open").c_str());
    } else {
      // With no slider to release, the on/off box is the way to switch the eye-bag section on.
      Click(("Chk_" + p + "OnOff").c_str());
    }
    EXPECT_EQ(std::memcmp(Effect(), &want_e, sizeof want_e), 0);
    EXPECT_EQ(std::memcmp(Cleanup(), &want_c, sizeof want_c), 0);
    EXPECT_TRUE(Checked(("Chk_" + p + "OnOff").c_str()));
    // Exactly one edit: the slider release or the box click submits it, and the clicks that open
    // and close the section add none.
    EXPECT_EQ(TakeEdits().size(), 1u);
  }
}

TEST_F(DiySubPanelTest, LevelBoxesSwitchTheEffectOn) {
  Click("Chk_EEOpen");
  Click("Chk_EEM");  // M at 50 with the effect off: on at 50, rendered
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].effect.EyeEnlarger.Enable, 1);
  EXPECT_EQ(edits[0].effect.EyeEnlarger.nIntensity, 50);
  struct Case {
    const char *box;
    int32_t strength;
  } cases[] = {{"Chk_EEH", 85}, {"Chk_EEL", 35}, {"Chk_EEM", 50}};
  // The order matters: from 50 the strengths run 85, 35, 50, so each click changes the record and
  // must submit one edit.
  for (const Case &c : cases) {
    Click(c.box);
    EXPECT_EQ(Effect()->EyeEnlarger.nIntensity, c.strength) << c.box;
    EXPECT_TRUE(Checked(c.box));
    EXPECT_EQ(Text("Txt_EENum"), std::to_string(c.strength));
    EXPECT_EQ(TakeEdits().size(), 1u) << c.box;
  }
  // The level words are never touched.
  EXPECT_EQ(Effect()->EyeEnlarger.Level, -1);
}

TEST_F(DiySubPanelTest, RefreshShowsTheLoadedStrength) {
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.EnableCleanup = 1;
  e.EyeBrighten = {1, 85, -1};
  CZBAutoPtr<CStyleResource> style = new CStyleResource(&c, &e);
  Custom()->OpenStyle(0, style.get());
  EXPECT_TRUE(Checked("Chk_BEH"));
  EXPECT_TRUE(Checked("Chk_BEOnOff"));
  EXPECT_EQ(Text("Tet_BENum"), "85");
  // The same style object is changed and opened again, so the panel has to read its values anew.
  // 60 matches no level, and all three boxes go off.
  style->m_effect.EyeBrighten.nIntensity = 60;
  Custom()->OpenStyle(0, style.get());
  EXPECT_FALSE(Checked("Chk_BEL") || Checked("Chk_BEM") || Checked("Chk_BEH"));
  EXPECT_EQ(Text("Tet_BENum"), "60");
  // Off: the slider at 50, the level boxes as they were.
  Click("Chk_ENH");
  TakeEdits();
  style->m_effect.EyeBrighten.Enable = 0;
  // The stored strength is 85 but the switch is off, so the slider must show 50 rather than the
  // stored value. The H box is on from the click above, not from this 85.
  style->m_effect.TZone = {0, 85, -1};
  Custom()->OpenStyle(0, style.get());
  EXPECT_EQ(Text("Txt_ENNum"), "50");
  EXPECT_TRUE(Checked("Chk_ENH"));
  EXPECT_FALSE(Checked("Chk_ENOnOff"));
}

TEST_F(DiySubPanelTest, SoftSkinSwitchesDeBlemishWithIt) {
  Click("Chk_SSOpen");
  Scroll("Scr_SS", 45, PubQuindle::kScrollThumbDone);
  std::vector<SeenEdit> edits = TakeEdits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].cleanup.ManualFaceCleanup.Enable, 1);
  EXPECT_EQ(edits[0].cleanup.ManualFaceCleanup.nIntensity, 45);
  EXPECT_EQ(edits[0].effect.DeBlemish.Enable, 1);
  Click("Chk_SSOnOff");
  // One click has to clear both switches, since the section set both, and still counts as one
  // edit.
  EXPECT_EQ(Cleanup()->ManualFaceCleanup.Enable, 0);
  EXPECT_EQ(Effect()->DeBlemish.Enable, 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
}

TEST_F(DiySubPanelTest, TheEyeBagBoxRendersOnEveryClick) {
  Click("Chk_RCOnOff");
  EXPECT_EQ(Effect()->Depoush.Enable, 1);
  EXPECT_EQ(Effect()->EnableCleanup, 1);
  EXPECT_EQ(TakeEdits().size(), 1u);
  // The same state again still renders.
  Box("Chk_RCOnOff")->SetChecked(0);
  // The box was cleared directly while the record kept Enable at 1. This click therefore writes 1
  // over 1 and must submit an edit all the same, unlike a slider released at its stored strength.
  Click("Chk_RCOnOff");
  EXPECT_EQ(TakeEdits().size(), 1u);
  Click("Chk_RCOnOff");
  EXPECT_EQ(Effect()->Depoush.Enable, 0);
  EXPECT_EQ(TakeEdits().size(), 1u);
}

}  // namespace

namespace {

// The result image of the current photo as 24-bit rows (copied), with its size.
struct DspImage {
  uint32_t w = 0, h = 0;
  int64_t pitch = 0;
  std::vector<uint8_t> rows;
};
// Returns an image of width 0 when there is no current photo, no result or no 24-bit record; the
// caller tests the width. The rows are copied so that an earlier result can be compared after the
// next render.
DspImage DspResult(CAppFramework *framework) {
  DspImage out;
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CImageData> image;
  if (framework->GetMediaSet()->GetCurrentMediaInfo(&photo) < 0 || !photo->GetResultImage(&image) || !image) return out;
  const ZBImageRecord *r = image->GetImageRecord();
  if (!r || r->bits_per_pixel != 24) return out;
  out.w = r->width;
  out.h = r->height;
  out.pitch = DibPitch(r->width, 24);
  // The pixel rows follow the bitmap header, and each takes pitch bytes, which can be more than
  // width times 3 because bitmap rows are padded.
  out.rows.assign(r->data + kDibHeaderSize, r->data + kDibHeaderSize + out.pitch * r->height);
  return out;
}

TEST_F(DiySubPanelTest, SlimFaceChangesTheResultOnlyAroundTheFace) {
  // The same chain at strength 0 is the reference: only the strength differs.
  Click("Chk_SFOpen");
  // A release at strength 0 still switches the effect on, so this already submits an edit and runs
  // the chain.
  Scroll("Scr_SF", 0, PubQuindle::kScrollThumbDone);
  ASSERT_EQ(TakeEdits().size(), 1u);
  const DspImage plain = DspResult(framework_.get());
  ASSERT_GT(plain.w, 0u);
  Scroll("Scr_SF", 70, PubQuindle::kScrollThumbDone);
  ASSERT_EQ(TakeEdits().size(), 1u);
  const DspImage slim = DspResult(framework_.get());
  ASSERT_EQ(slim.w, plain.w);
  ASSERT_EQ(slim.h, plain.h);
  // The face rectangle in the photo's pixels, scaled to the result and grown by half the face's
  // size on every side: the region a face-shape warp may reach.
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CFaceInfo> face;
  int32_t index = -1;
  ASSERT_TRUE(framework_->GetCurrentFace(&photo, &face, &index));
  const CFaceFeaturePointsParam *p = face->GetFeaturePoints();
  CZBAutoPtr<CImageData> original;
  ASSERT_TRUE(photo->GetImage(&original));
  // The result may be smaller than the photo, while the feature points are in photo pixels. With a
  // face from x 300 to 500 and a scale of 0.5, fw is 100 and the allowed range runs from 100 to
  // 300.
  const double scale = double(slim.w) / original->GetImageRecord()->width;
  const double fw = (p->right - p->left) * scale, fh = (p->bottom - p->top) * scale;
  const double x0 = p->left * scale - fw / 2, x1 = p->right * scale + fw / 2;
  const double y0 = p->top * scale - fh / 2, y1 = p->bottom * scale + fh / 2;
  int64_t inside_changed = 0, outside_changed = 0;
  for (uint32_t y = 0; y < slim.h; ++y)
    for (uint32_t x = 0; x < slim.w; ++x) {
      const size_t at = size_t(y * slim.pitch + x * 3);
      // A pixel counts as changed when any of its three bytes differs, with no tolerance.
      const bool changed = std::memcmp(&slim.rows[at], &plain.rows[at], 3) != 0;
      const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      (inside ? inside_changed : outside_changed) += changed;
    }
  // Without this check a warp that did nothing would pass the test for the outside.
  EXPECT_GT(inside_changed, 0);
  EXPECT_EQ(outside_changed, 0) << inside_changed << " inside, image " << slim.w << "x" << slim.h << " face "
                                << x0 << "," << y0 << " " << x1 << "," << y1;
}

}  // namespace
