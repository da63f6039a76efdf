// The makeup processor: its per-face record from the effect record, the smile level and eyebrow
// points, its passes on the portraits (with their teacher labels) against direct engine calls in
// the documented order, and the outcomes of ProcessImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edit_operation.h"
#include "face_info.h"
#include "face_skin_hold.h"
#include "facedata.h"
#include "geometry.h"
#include "image_data.h"
#include "image_file.h"
#include "image_test_util.h"
#include "StyleResMgr/makeup_template.h"
#include "makeup_processor.h"
#include "media_info.h"
#include "qdb_deblemish.h"
#include "qfn_foundation.h"
#include "qrt_conventions.h"
#include "qsw_whiten.h"
#include "rvy.h"

namespace {

// Base effect record for the tests. Everything is zero, so each effect switch is off and each
// template name is empty, while Type 1 and both group switches are already on. A test then has to
// switch on just the effect it is about. With another Type the record filled from it comes out all
// zero, whatever the switches say.
EffectParams Blank() {
  EffectParams p;
  std::memset(&p, 0, sizeof(p));
  p.Type = 1;
  p.EnableCleanup = 1;
  p.EnableMakeup = 1;
  return p;
}

// Looks at the raw bytes, padding included. It therefore holds only for a record that was cleared
// as a whole, and a single left-over byte in a field no test names is enough to fail it.
bool AllZero(const MakeupFaceRecord &r) {
  const auto *b = reinterpret_cast<const unsigned char *>(&r);
  for (size_t i = 0; i < sizeof(r); ++i)
    if (b[i]) return false;
  return true;
}

// Which record flag each effect switch sets, its group and whether it is a face-shape effect.
struct FlagCase {
  const char *name;
  // A function that returns the address of the switch, because the switches sit in nested structs
  // of the effect record. The flags are direct members of the face record, so a pointer to member
  // is enough for them.
  uint8_t *(*enable)(EffectParams &);
  uint8_t MakeupFaceRecord::*flag;
  bool cleanup_group;
  bool shape;
};

// The lambda captures nothing and so converts to the plain function pointer in FlagCase. The
// argument may be a nested path such as EyeLiner.bDown, since it is pasted after "p." as it
// stands.
#define ENABLE(field) [](EffectParams &p) -> uint8_t * { return &p.field; }
// The position of a row is also the position of its flag in the vector Flags returns. The last two
// columns are independent of one another: cheek lift is a shape effect in the makeup group, while
// teeth is in the cleanup group and no shape effect.
const FlagCase kFlags[] = {
    {"teeth", ENABLE(TeethWhiten.Enable), &MakeupFaceRecord::teeth, true, false},
    {"skin whitening", ENABLE(SkinWhiten.Enable), &MakeupFaceRecord::skinWhiten, false, false},
    {"foundation", ENABLE(Fundation.Enable), &MakeupFaceRecord::foundation, false, false},
    {"slender", ENABLE(SlenderFace.Enable), &MakeupFaceRecord::slenderFace, true, true},
    {"eye enlarge", ENABLE(EyeEnlarger.Enable), &MakeupFaceRecord::eyeEnlarge, true, true},
    {"cheek lift", ENABLE(CheekUp.Enable), &MakeupFaceRecord::cheekLift, false, true},
    {"smile", ENABLE(Smile.Enable), &MakeupFaceRecord::smile, true, true},
    {"blush", ENABLE(Blush.Enable), &MakeupFaceRecord::blush, false, false},
    {"eyebrow", ENABLE(EyeBrow.Enable), &MakeupFaceRecord::eyebrow, false, false},
    {"lipstick", ENABLE(Lipstick.Enable), &MakeupFaceRecord::lipstick, false, false},
    {"lip tattoo", ENABLE(LipTattoos.Enable), &MakeupFaceRecord::lipTattoo, false, false},
    {"eye shadow", ENABLE(EyeShadow.Enable), &MakeupFaceRecord::eyeShadow, false, false},
    {"glitter", ENABLE(EyeShadow.FlashEnable), &MakeupFaceRecord::glitter, false, false},
    {"iris", ENABLE(Iris.Enable), &MakeupFaceRecord::iris, false, false},
    {"nose highlight", ENABLE(TZone.Enable), &MakeupFaceRecord::noseHighlight, true, false},
    {"eye brighten", ENABLE(EyeBrighten.Enable), &MakeupFaceRecord::eyeBrighten, true, false},
    {"deblemish", ENABLE(DeBlemish.Enable), &MakeupFaceRecord::deblemish, true, false},
    {"depouch", ENABLE(Depoush.Enable), &MakeupFaceRecord::depouch, true, false},
    {"shine", ENABLE(AntiShine.Enable), &MakeupFaceRecord::antiShine, true, false},
    {"eye liner", ENABLE(EyeLiner.Enable), &MakeupFaceRecord::eyeLiner, false, false},
    {"lower eye liner", ENABLE(EyeLiner.bDown), &MakeupFaceRecord::lowerEyeLiner, false, false},
    {"eyelash", ENABLE(EyeLash.Enable), &MakeupFaceRecord::eyeLash, false, false},
    {"lower eyelash", ENABLE(EyeLash.bDown), &MakeupFaceRecord::lowerEyeLash, false, false},
    {"catch light", ENABLE(CatchLight.Enable), &MakeupFaceRecord::catchLight, false, false},
    {"contact lens", ENABLE(ContactLens.Enable), &MakeupFaceRecord::contactLens, false, false},
};
#undef ENABLE

// Every flag byte of the record, to check that one switch sets one flag only.
std::vector<uint8_t> Flags(const MakeupFaceRecord &r) {
  std::vector<uint8_t> out;
  // Walks kFlags, so element i belongs to row i and a caller can expect a vector of zeros with a
  // single 1 at i. A new flag of the record is covered once it has a row in the table.
  for (const FlagCase &c : kFlags) out.push_back(r.*(c.flag));
  return out;
}

// Takes one switch at a time through the states that decide its flag: bit 0 of the switch, its own
// group switch, the other group switch, the shape switch and the record type. Each variant is a
// fresh copy of p, so the states do not mix.
TEST(MakeupRecord, EachSwitchSetsItsFlagWithinItsGroup) {
  CMakeupProcessor proc;
  for (size_t i = 0; i < std::size(kFlags); ++i) {
    const FlagCase &c = kFlags[i];
    SCOPED_TRACE(c.name);
    EffectParams p = Blank();
    // Only bit 0 of the switch counts.
    *c.enable(p) = 3;
    MakeupFaceRecord r;
    proc.FillFaceRecord(&p, &r);
    std::vector<uint8_t> expect(std::size(kFlags), 0);
    // The switch holds 3, binary 11, yet the flag must come out as exactly 1. A copy of the raw
    // switch value would give 3 and fail the comparison, and a second flag set by the same switch
    // would fail it too.
    expect[i] = 1;
    EXPECT_EQ(Flags(r), expect);

    *c.enable(p) = 2;
    // The switch is now 2, binary 10, so bit 0 is clear. The record still holds the 1 of the
    // previous call, which means that FillFaceRecord has to write the flag even when the effect is
    // off.
    proc.FillFaceRecord(&p, &r);
    EXPECT_EQ(r.*(c.flag), 0);
    *c.enable(p) = 1;

    // The group switch gets 2 rather than 0, so this also shows that a group switch counts by its
    // bit 0: the value is non-zero, yet the group is off.
    EffectParams off = p;
    (c.cleanup_group ? off.EnableCleanup : off.EnableMakeup) = 2;
    proc.FillFaceRecord(&off, &r);
    EXPECT_EQ(r.*(c.flag), 0) << "group switch off";
    EffectParams other = p;
    (c.cleanup_group ? other.EnableMakeup : other.EnableCleanup) = 0;
    proc.FillFaceRecord(&other, &r);
    EXPECT_EQ(r.*(c.flag), 1) << "the other group's switch plays no part";

    // The shape switch takes away the four rows marked as shape: slender, eye enlarge, cheek lift
    // and smile. Each of the other rows must keep its flag at 1.
    EffectParams shape_off = p;
    shape_off.ShapeOff = 1;
    proc.FillFaceRecord(&shape_off, &r);
    EXPECT_EQ(r.*(c.flag), c.shape ? 0 : 1) << "shape switch";

    // With the wrong type the record is cleared as a whole, not just the flag under test. The
    // switch itself is still 1 here, so the zero comes from the type.
    EffectParams not_valid = p;
    not_valid.Type = 2;
    proc.FillFaceRecord(&not_valid, &r);
    EXPECT_TRUE(AllZero(r));
  }
  // A null effect record is allowed and gives a cleared face record. The 7 written first is the
  // stale value that would survive if the function returned without touching its output.
  MakeupFaceRecord r;
  r.teeth = 7;
  proc.FillFaceRecord(nullptr, &r);
  EXPECT_TRUE(AllZero(r));
}

TEST(MakeupRecord, ValuesAreCopiedWhetherOrNotTheirFlagIsSet) {
  CMakeupProcessor proc;
  EffectParams p = Blank();
  p.EnableCleanup = 0;
  p.EnableMakeup = 0;
  // Gives the twenty levels the values 11 to 30 in list order, so two swapped fields cannot go
  // unnoticed. The array got below must name the record fields in this same order: Iris is at
  // index 12 in both and has to come out as 23.
  int32_t v = 11;
  for (int32_t *level : {&p.TeethWhiten.nIntensity, &p.SkinWhiten.nIntensity, &p.SlenderFace.nIntensity,
                         &p.EyeEnlarger.nIntensity, &p.CheekUp.nIntensity, &p.Smile.nIntensity, &p.Blush.nIntensity,
                         &p.EyeBrow.nIntensity, &p.EyeBrow.nThicknessIntensity, &p.Lipstick.nIntensity,
                         &p.EyeShadow.nIntensity, &p.EyeShadow.FlashIntensity, &p.Iris.nIntensity,
                         &p.ContactLens.nIntensity, &p.TZone.nIntensity, &p.EyeBrighten.nIntensity,
                         &p.AntiShine.nIntensity, &p.EyeLiner.nIntensity, &p.EyeLash.nIntensity,
                         &p.Fundation.nIntensity})
    *level = v++;
  p.Lipstick.nGlossIntensity = 77;
  p.Fundation.Color = 0x112233;
  // The count is smaller than the number of colours set, on purpose. The checks below still expect
  // entry 3 to hold 4, so the four colours are copied regardless of ColorNum. Eye shadow works
  // alike, with a count of 2 and 8 in entry 3.
  p.Blush.Color_0 = 1, p.Blush.Color_1 = 2, p.Blush.Color_2 = 3, p.Blush.Color_3 = 4, p.Blush.ColorNum = 3;
  p.EyeShadow.Color_0 = 5, p.EyeShadow.Color_1 = 6, p.EyeShadow.Color_2 = 7, p.EyeShadow.Color_3 = 8;
  p.EyeShadow.ColorNum = 2;
  p.EyeBrow.Color = 0xA1, p.Lipstick.Color = 0xA2, p.Iris.Color = 0xA3, p.EyeLiner.Color = 0xA4;
  p.EyeLash.Color = 0xA5;
  MakeupFaceRecord r;
  // Both group switches and all effect switches are 0 in this call, so an expected value can only
  // get through if copying does not depend on them. The smile level is expected as the plain 16
  // too; its scaling by the smile value is left to SmileReshapeLevel.
  proc.FillFaceRecord(&p, &r);
  const int32_t got[] = {r.teethLevel,         r.skinWhitenLevel,    r.slenderLevel,       r.eyeEnlargeLevel,
                         r.cheekLiftLevel,     r.smileLevel,         r.blushIntensity,     r.eyebrowIntensity,
                         r.eyebrowThickness,   r.lipstickIntensity,  r.eyeShadowIntensity, r.glitterIntensity,
                         r.irisIntensity,      r.contactLensIntensity, r.noseHighlightLevel, r.eyeBrightenLevel,
                         r.shineLevel,         r.eyeLinerIntensity,  r.eyeLashIntensity,   r.foundationLevel};
  for (int32_t i = 0; i < int32_t(std::size(got)); ++i) EXPECT_EQ(got[i], 11 + i) << i;
  EXPECT_EQ(r.foundationColor, 0x112233u);
  EXPECT_EQ(r.blushColors[0], 1u);
  EXPECT_EQ(r.blushColors[3], 4u);
  EXPECT_EQ(r.blushCount, 3);
  EXPECT_EQ(r.eyeShadowColors[0], 5u);
  EXPECT_EQ(r.eyeShadowColors[3], 8u);
  EXPECT_EQ(r.eyeShadowCount, 2);
  EXPECT_EQ(r.eyebrowColor, 0xA1u);
  EXPECT_EQ(r.lipstickColor, 0xA2u);
  EXPECT_EQ(r.irisColor, 0xA3u);
  EXPECT_EQ(r.eyeLinerColor, 0xA4u);
  EXPECT_EQ(r.eyeLashColor, 0xA5u);
  // Gloss counts only with its switch (bit 0).
  EXPECT_EQ(r.lipGloss, 0);
  p.Lipstick.GlossEnable = 2;
  proc.FillFaceRecord(&p, &r);
  EXPECT_EQ(r.lipGloss, 0);
  p.Lipstick.GlossEnable = 1;
  proc.FillFaceRecord(&p, &r);
  EXPECT_EQ(r.lipGloss, 77);
}

TEST(MakeupRecord, ContactLensVariantAndTemplateLookups) {
  const struct {
    const char *name;
    // Variant 0 belongs to the empty name and to exactly "actual". The match is on case and on the
    // whole string: "Actual" and "actual2" both give 1, as does an unrelated name.
    int32_t variant;
  } lenses[] = {{"", 0}, {"actual", 0}, {"Actual", 1}, {"actual2", 1}, {"ocean", 1}};
  std::vector<std::string> asked;
  CMakeupProcessor proc;
  for (const auto &c : lenses) {
    EffectParams p = Blank();
    // Copies at most one byte less than the field holds. The last byte is still zero from Blank,
    // so the name stays terminated however long it is.
    std::strncpy(p.ContactLens.Template, c.name, sizeof(p.ContactLens.Template) - 1);
    MakeupFaceRecord r;
    proc.FillFaceRecord(&p, &r);
    EXPECT_EQ(r.contactLensVariant, c.variant) << c.name;
  }
  // Without a template source nothing is looked up and the models stay null.
  EffectParams p = Blank();
  std::strcpy(p.Blush.Template, "soft");
  MakeupFaceRecord r;
  proc.FillFaceRecord(&p, &r);
  EXPECT_EQ(r.blushModel, nullptr);

  // One model per expected lookup. The source below records the path first and then returns the
  // model at the index of that call, so the first lookup gets models[0] and the tenth models[9].
  // The address found in a record field thus tells which lookup filled it.
  MakeupTemplateModel models[10] = {};
  // The lambda refers to asked and models by reference, so both must stay alive for as long as
  // FillFaceRecord may call it.
  proc.SetTemplateSource("/res", [&](const std::string &path) -> const MakeupTemplateModel * {
    asked.push_back(path);
    return &models[asked.size() - 1];
  });
  std::strcpy(p.EyeLiner.Template_Upper, "lu");
  std::strcpy(p.EyeLiner.Template_Lower, "ll");
  std::strcpy(p.EyeLash.Template_Upper, "au");
  std::strcpy(p.EyeLash.Template_Lower, "al");
  std::strcpy(p.Iris.Template, "ir");
  std::strcpy(p.ContactLens.Template, "cl");
  std::strcpy(p.CatchLight.Template, "ct");
  std::strcpy(p.EyeShadow.Template, "es");
  std::strcpy(p.EyeBrow.Template, "eb");
  // No effect switch is on in p, so the lookups depend on the names alone. The blush name "soft"
  // is still there from the check without a source, which is why the blush path is among those
  // expected.
  proc.FillFaceRecord(&p, &r);
  // The order is part of the expectation, not just the set of paths: upper before lower for liner
  // and lash, then iris, contact lens, catch light, eye shadow, blush and eyebrow. The array of
  // model pointers below follows this order, so got[i] pairs with models[i].
  const std::vector<std::string> expect = {
      "/res/featuremodel/eyeline_upper/lu", "/res/featuremodel/eyeline_lower/ll", "/res/featuremodel/eyelash_upper/au",
      "/res/featuremodel/eyelash_lower/al", "/res/featuremodel/iriscolor/ir",     "/res/featuremodel/contactlens/cl",
      "/res/featuremodel/catchlight/ct",    "/res/featuremodel/eyeshadow/es",     "/res/featuremodel/blush/soft",
      "/res/featuremodel/eyebrow/eb"};
  EXPECT_EQ(asked, expect);
  const MakeupTemplateModel *got[] = {r.upperEyeLinerModel, r.lowerEyeLinerModel, r.upperEyeLashModel,
                                      r.lowerEyeLashModel,  r.irisModel,          r.contactLensModel,
                                      r.catchLightModel,    r.eyeShadowModel,     r.blushModel,
                                      r.eyebrowModel};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], &models[i]) << i;
  // Names that would leave the template folder are never looked up; empty ones neither.
  asked.clear();
  // Four ways a name could point outside its folder: a parent step with a slash, a plain slash, a
  // backslash and the bare "..". The remaining names of q are empty and must cause no lookup
  // either.
  EffectParams q = Blank();
  std::strcpy(q.Blush.Template, "../x");
  std::strcpy(q.EyeBrow.Template, "a/b");
  std::strcpy(q.Iris.Template, "a\\b");
  std::strcpy(q.EyeShadow.Template, "..");
  proc.FillFaceRecord(&q, &r);
  EXPECT_TRUE(asked.empty());
  // The previous call left &models[8] in this field, so null shows that a rejected name clears the
  // old pointer.
  EXPECT_EQ(r.blushModel, nullptr);
}

// The share of the level that is kept falls as the smile value rises. For the tens from 30 to 100
// the expected results amount to 110 minus the value, in percent: 30 keeps 80%, so 50 becomes 40,
// and 100 keeps 10%, so 50 becomes 5. The other values in the table, 0, 1 and 35, keep 90%.
// Fractions are cut toward zero: 60 halves 7 to 3 and -7 to -3.
TEST(MakeupRecord, SmileLevelFollowsTheSmileValue) {
  const struct {
    int32_t value, level, expect;
  } cases[] = {{30, 50, 40}, {40, 50, 35}, {50, 50, 30}, {60, 50, 25}, {70, 50, 20}, {80, 50, 15},
               {90, 50, 10}, {100, 50, 5}, {35, 50, 45}, {0, 50, 45},  {1, 100, 90}, {60, 7, 3},
               {30, 9, 7},   {100, 9, 0},  {60, -7, -3}};
  for (const auto &c : cases)
    EXPECT_EQ(CMakeupProcessor::SmileReshapeLevel(c.level, &c.value), c.expect) << c.value << " " << c.level;
  // Without a smile value the level passes through unscaled.
  EXPECT_EQ(CMakeupProcessor::SmileReshapeLevel(37, nullptr), 37);
}

TEST(MakeupRecord, EyebrowPointsTakeMidpointsTowardZero) {
  int32_t pts[190];
  // Fills the points with values from 1000 up, far from the small ones set below, so reading a
  // wrong point index shows in the result at once.
  for (int i = 0; i < 190; ++i) pts[i] = 1000 + i;
  const auto set = [&](int i, int32_t x, int32_t y) { pts[2 * i] = x, pts[2 * i + 1] = y; };
  set(19, 1, 2);
  set(21, -3, 5);
  set(26, 0, 2);
  set(24, 7, 8);
  set(29, 9, 10);
  set(32, 11, -4);
  set(37, 12, -1);
  set(34, 13, 14);
  // For each brow the outer two results are single points and the middle one is a midpoint: 19,
  // the middle of 21 and 26, and 24 for a; 29, the middle of 32 and 37, and 34 for b.
  QBVPoint a[3], b[3];
  CMakeupProcessor::EyebrowPoints(pts, a, b);
  // The odd sums are negative where rounding matters. For a the middle x is (-3 + 0) / 2 = -1 and
  // the middle y (5 + 2) / 2 = 3; for b the middle y is (-4 - 1) / 2 = -2. Rounding down, as an
  // arithmetic shift does, would give -2 and -3 for the two negative ones.
  const int32_t expect_a[6] = {1, 2, -1, 3, 7, 8}, expect_b[6] = {9, 10, 11, -2, 13, 14};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k].x, expect_a[2 * k]);
    EXPECT_EQ(a[k].y, expect_a[2 * k + 1]);
    EXPECT_EQ(b[k].x, expect_b[2 * k]);
    EXPECT_EQ(b[k].y, expect_b[2 * k + 1]);
  }
}

// ---- Passes on real photos ----

struct Labelled {
  // Assigned only after the image and its label have both been read, so a non-null photo means
  // that yuv is filled as well. That is why the tests assert on photo alone. The reverse does not
  // hold: yuv may be set although the label could not be read.
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CYUVImageData> yuv;
};

// A tests/data photo with its labelled faces; `crop_left` columns are cut off the left (the
// points move with the pixels).
Labelled LoadLabelled(const char *name, const char *labels, int32_t crop_left = 0) {
  // Builds the input of the processor in two steps: the pixels as YUYV, cropped if asked, then the
  // faces from the label with their points and boxes moved by the same crop. Any failure returns
  // early and leaves photo null.
  const std::string dir = LUMETTA_TEST_DATA;
  Labelled out;
  files_test::ScopedFileExtService service("jpg;png", "");
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile((dir + "/" + name).c_str(), &image, 24) != S_OK) return out;
  out.yuv = new CYUVImageData;
  if (!out.yuv->CreateFromImage(image)) return out;
  if (crop_left > 0) {
    const RetouchImage &full = out.yuv->GetYUVImage();
    RetouchImage cut = full;
    // Rounded down to an even width, because two neighbouring YUYV pixels share one pair of colour
    // bytes. A 511 wide image cropped by 100 gives 411 and so becomes 410.
    cut.width = (full.width - crop_left) & ~1;
    cut.pitch[0] = 2 * cut.width;
    std::vector<uint8_t> rows(size_t(cut.pitch[0]) * full.height);
    // A pixel takes two bytes, so a row starts 2 * crop_left bytes in. crop_left should be even:
    // an odd one would start in the middle of a pixel pair and exchange the two colour components.
    for (int32_t y = 0; y < full.height; ++y)
      std::memcpy(rows.data() + size_t(y) * cut.pitch[0], full.plane[0] + size_t(y) * full.pitch[0] + 2 * crop_left,
                  size_t(cut.pitch[0]));
    // These pixels belong to rows, which ends with this block, so cut must not be used after it.
    cut.plane[0] = rows.data();
    CZBAutoPtr<CYUVImageData> cropped = new CYUVImageData;
    if (!cropped->SetImage(&cut)) return out;
    out.yuv = cropped.get();
  }
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(dir + "/" + labels, &label, &error)) return out;
  out.photo = new CMediaInfo((dir + "/" + name).c_str(), kOwnerSample);
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet((dir + "/" + name).c_str(), 0);
  for (const auto &f : label.faces) {
    CFaceFeaturePointsParam block;
    const auto pts = lumetta::facedata::ToEnginePoints(f.points);
    // The crop is horizontal only, so x is shifted and y stays. The box below is shifted in the
    // same way, which keeps the points and the box in agreement with the cropped pixels.
    for (int i = 0; i < 95; ++i) block.featurePoints.pt[i] = {pts[2 * i] - crop_left, pts[2 * i + 1]};
    block.left = static_cast<int32_t>(f.box[0]) - crop_left;
    block.top = static_cast<int32_t>(f.box[1]);
    block.right = static_cast<int32_t>(f.box[2]) - crop_left;
    block.bottom = static_cast<int32_t>(f.box[3]);
    block.direction = 1;
    // A fixed smile value for every labelled face. SmileReshapeLevel turns 60 into half the level,
    // which is where the smile level of 25 for a requested 50 comes from in the reshaping test.
    block.smile = 60;
    // Called once the points and the box are in the block and before the face takes it over, so
    // whatever it derives belongs to the shifted coordinates.
    block.DeriveKeyPoints();
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    face->SetAllFeaturePoints(&block);
    faces->AddFace(face);
  }
  out.photo->SetFaceInfoSet(faces);
  return out;
}

// Wraps an effect record in the operation that ProcessImage expects. The cleanup record goes
// through ResetCleanupParams first, so results compared within a test differ through the effect
// record alone.
CZBAutoPtr<CEditOperation> Operation(const EffectParams &effect) {
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  CleanupParams cleanup;
  ResetCleanupParams(&cleanup);
  op->SetCleanupParams(&cleanup);
  op->SetEffectParams(&effect);
  return op;
}

// Bounding box of the bytes that differ between two YUYV images of one size, in pixels; empty
// (right < left) when none differs.
struct Box {
  // The start values are the neutral ones for min and max, so the first differing byte sets all
  // four sides. An untouched box has right -1 and a huge left.
  int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  // Counts bytes, not pixels: a pixel whose two bytes both differ adds 2. The thresholds in the
  // tests are in this unit.
  int64_t count = 0;
};
// Rows are addressed with each image's own pitch and only 2 * width bytes are read, so different
// row padding does not count as a change. b has to be at least as large as a. Byte x belongs to
// pixel x / 2, for example byte 7 to pixel 3.
Box Changed(const RetouchImage &a, const RetouchImage &b) {
  Box box;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < 2 * a.width; ++x)
      if (a.plane[0][y * a.pitch[0] + x] != b.plane[0][y * b.pitch[0] + x]) {
        const int32_t px = x / 2;
        box.left = std::min(box.left, px), box.right = std::max(box.right, px);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
  return box;
}

// Takes whole rows with their padding, unlike Changed. Two results compare equal only if pitch
// times height agrees and each byte does.
std::vector<uint8_t> ProcessorBytes(const RetouchImage &img) {
  return std::vector<uint8_t>(img.plane[0], img.plane[0] + size_t(img.pitch[0]) * img.height);
}

// Returns a block of its own: editing it does not alter the face until it is handed back with
// SetAllFeaturePoints. The index is not checked, so the photo must have that face.
CFaceFeaturePointsParam PointsOf(CMediaInfo *photo, int32_t index) {
  CZBAutoPtr<CFaceInfoSet> faces;
  photo->GetFaceInfoSet(&faces);
  CZBAutoPtr<CFaceInfo> face;
  faces->GetFaceAt(index, &face);
  CFaceFeaturePointsParam block;
  face->CopyFeaturePoints(&block);
  return block;
}

// None of these cases is reported as an error. The return value is S_OK each time, so a caller has
// to look at the output pointer to learn whether there is a result.
TEST(MakeupProcessor, NullArgumentsAndMissingFacesGiveNoOutput) {
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  EffectParams effect = Blank();
  effect.Lipstick.Enable = 1;
  CZBAutoPtr<CEditOperation> op = Operation(effect);
  CYUVImageData *out = nullptr;
  // The arguments are checked before the source is read: a null source is no crash.
  EXPECT_EQ(proc.ProcessImage(g.photo, nullptr, op, &out), S_OK);
  EXPECT_EQ(proc.ProcessImage(nullptr, g.yuv, op, &out), S_OK);
  EXPECT_EQ(proc.ProcessImage(g.photo, g.yuv, nullptr, &out), S_OK);
  EXPECT_EQ(proc.ProcessImage(g.photo, g.yuv, op, nullptr), S_OK);
  EXPECT_EQ(out, nullptr);
  // First a photo that has no face set at all, then the same photo with a set that holds no face.
  // The two are separate paths to the same empty outcome.
  CZBAutoPtr<CMediaInfo> bare = new CMediaInfo("/nowhere/x.jpg", kOwnerSample);
  EXPECT_EQ(proc.ProcessImage(bare, g.yuv, op, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  CZBAutoPtr<CFaceInfoSet> empty = new CFaceInfoSet("/nowhere/x.jpg", 0);
  bare->SetFaceInfoSet(empty);
  EXPECT_EQ(proc.ProcessImage(bare, g.yuv, op, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  // Every face unselected: nothing either.
  CZBAutoPtr<CFaceInfoSet> faces;
  g.photo->GetFaceInfoSet(&faces);
  CZBAutoPtr<CFaceInfo> face;
  faces->GetFaceAt(0, &face);
  // The face reached through the set is the one the photo holds, so clearing the flag here changes
  // what the next call sees. The arguments are otherwise complete, which leaves the selection as
  // the reason for the empty output.
  face->m_bSelected = 0;
  EXPECT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out), S_OK);
  EXPECT_EQ(out, nullptr);
}

// The counterpart of the empty outcomes: as soon as there is a selected face, an image is handed
// out even when nothing is to be done to it. The wrong type is tried with lipstick and teeth
// switched on, so it is the type that keeps the passes from running.
TEST(MakeupProcessor, WithoutAnEffectOrAValidRecordTheCopyIsHandedOutUnchanged) {
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  EffectParams none = Blank();
  EffectParams wrong_type = Blank();
  wrong_type.Lipstick.Enable = 1;
  wrong_type.TeethWhiten.Enable = 1;
  wrong_type.Type = 0;
  for (const EffectParams *e : {&none, &wrong_type}) {
    CZBAutoPtr<CEditOperation> op = Operation(*e);
    CZBAutoPtr<CYUVImageData> out;
    ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out), S_OK);
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), g.yuv.get());
    // Compares the pixel addresses as well as the objects: two objects sharing one buffer would
    // let a later edit of the result reach the source.
    EXPECT_NE(out->GetYUVImage().plane[0], g.yuv->GetYUVImage().plane[0]);
    EXPECT_EQ(ProcessorBytes(out->GetYUVImage()), ProcessorBytes(g.yuv->GetYUVImage()));
  }
}

// The lipstick pass of the processor against the engine calls written out here, on a handle of
// its own; the change stays around the mouth.
TEST(MakeupProcessor, LipstickPassMatchesTheEngineCallsInOrder) {
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  EffectParams e = Blank();
  e.Lipstick.Enable = 1;
  e.Lipstick.Color = 0x3020C0;
  e.Lipstick.nIntensity = 70;
  e.Lipstick.GlossEnable = 1;
  e.Lipstick.nGlossIntensity = 40;
  CZBAutoPtr<CEditOperation> op = Operation(e);
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out), S_OK);
  ASSERT_TRUE(out);

  // The engine draws into the image it is given, so the reference run needs its own copy and g.yuv
  // stays usable as the unedited side of the comparison at the end.
  CZBAutoPtr<CYUVImageData> ref = new CYUVImageData;
  ASSERT_TRUE(ref->CopyFrom(&g.yuv->GetYUVImage()));
  const RetouchImage &r = ref->GetYUVImage();
  const CFaceFeaturePointsParam block = PointsOf(g.photo, 0);
  int32_t pts[190];
  int32_t lo[2][2] = {{1 << 30, 1 << 30}, {1 << 30, 1 << 30}}, hi[2][2] = {{-1, -1}, {-1, -1}};
  for (int i = 0; i < 95; ++i) pts[2 * i] = block.featurePoints.pt[i].x, pts[2 * i + 1] = block.featurePoints.pt[i].y;
  // The eyes take twelve points each, 39 to 50 for the first and 51 to 62 for the second. The
  // minima are worked out by hand here to check two sides of what GetPointsBoundingRect returns
  // for the same ranges.
  for (int k = 0; k < 2; ++k)
    for (int i = 39 + 12 * k; i < 51 + 12 * k; ++i) {
      lo[k][0] = std::min(lo[k][0], pts[2 * i]), lo[k][1] = std::min(lo[k][1], pts[2 * i + 1]);
      hi[k][0] = std::max(hi[k][0], pts[2 * i]), hi[k][1] = std::max(hi[k][1], pts[2 * i + 1]);
    }
  QBVHandle *h = nullptr;
  ASSERT_GE(QBV_InitialEngine(nullptr, &h), 0);
  QBVImage img{};
  img.format = 0x23;
  img.width = r.width & ~1;
  img.height = r.height;
  img.plane[0] = r.plane[0];
  img.pitch[0] = 2 * img.width;
  ASSERT_EQ(QBV_SetInputImage(h, &img), 0);
  // The points lie as x, y pairs in one array of 190 integers, so the cast hands them over as 95
  // points without a copy.
  ASSERT_EQ(QBV_SetInputFaceOutline(h, reinterpret_cast<const QBVPoint *>(pts), 95), 0);
  ZBRect z1, z2;
  GetPointsBoundingRect(&z1, reinterpret_cast<const ZBPoint *>(pts) + 39, 12);
  GetPointsBoundingRect(&z2, reinterpret_cast<const ZBPoint *>(pts) + 51, 12);
  EXPECT_EQ(z1.left, lo[0][0]);
  EXPECT_EQ(z2.top, lo[1][1]);
  const QBVRect e1{z1.left, z1.top, z1.right, z1.bottom}, e2{z2.left, z2.top, z2.right, z2.bottom};
  ASSERT_EQ(QBV_SetInputEyeRect(h, &e1, &e2), 0);
  // Iris detection and its circles come before any lipstick call, even though no iris effect is
  // on. The circles start zeroed and the answer of the detection is not checked, so the call after
  // it gets defined values in either case.
  QBVIrisCircle c1{}, c2{};
  QBV_IrisDetect(h, &c1, &c2);
  QBV_SetInputIrisCircle(h, &c1, &c2);
  // Colour and intensity go in exactly as they stand in the effect record. The gloss level of 40
  // is used twice, for the gloss and for the smoothing.
  QBV_SetLipStickColor(h, 0x3020C0);
  QBV_SetLipStickIntensity(h, 70);
  QBV_SetLipGlossIntensity(h, 40);
  QBV_SetLipSmoothIntensity(h, 40);
  QBV_LipStick(h, &img, 0, 0);
  QBV_UnInitialEngine(h);

  EXPECT_EQ(ProcessorBytes(out->GetYUVImage()), ProcessorBytes(r));
  const Box box = Changed(g.yuv->GetYUVImage(), out->GetYUVImage());
  // Without this the byte comparison above could be met by two images in which nothing was drawn.
  ASSERT_GT(box.count, 200);
  // Inside the bounding box of the mouth points (76 to 94), grown by 10 pixels.
  int32_t ml = 1 << 30, mt = 1 << 30, mr = -1, mb = -1;
  for (int i = 76; i < 95; ++i)
    ml = std::min(ml, pts[2 * i]), mr = std::max(mr, pts[2 * i]), mt = std::min(mt, pts[2 * i + 1]),
    mb = std::max(mb, pts[2 * i + 1]);
  EXPECT_GE(box.left, ml - 10);
  EXPECT_LE(box.right, mr + 10);
  EXPECT_GE(box.top, mt - 10);
  EXPECT_LE(box.bottom, mb + 10);
}

// Reshaping runs nose highlight, eye enlargement, smile (its level scaled by the smile value),
// cheek lift and slender face, each from a copy of the image as it then is.
TEST(MakeupProcessor, ReshapeModesRunInTheirOrderWithTheirLevels) {
  // Init is not called on this processor, unlike in the lipstick test: the reshape passes are
  // expected to work without it.
  CMakeupProcessor proc;
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  EffectParams e = Blank();
  // The five levels differ from each other, so a level handed to the wrong mode changes the
  // result.
  e.TZone.Enable = 1, e.TZone.nIntensity = 60;
  e.EyeEnlarger.Enable = 1, e.EyeEnlarger.nIntensity = 80;
  e.Smile.Enable = 1, e.Smile.nIntensity = 50;
  e.CheekUp.Enable = 1, e.CheekUp.nIntensity = 70;
  e.SlenderFace.Enable = 1, e.SlenderFace.nIntensity = 90;
  CZBAutoPtr<CEditOperation> op = Operation(e);
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out), S_OK);
  ASSERT_TRUE(out);

  const CFaceFeaturePointsParam block = PointsOf(g.photo, 0);
  RVY_Point pts[95];
  for (int i = 0; i < 95; ++i) pts[i] = {block.featurePoints.pt[i].x, block.featurePoints.pt[i].y};
  const RVY_Rect rect{block.left, block.top, block.right, block.bottom};
  // Replays a list of mode and level pairs on a fresh copy of the photo and returns the bytes. It
  // is the reference for the processor and also serves to show that a different order or level
  // would be noticed.
  auto run = [&](const std::vector<std::pair<int32_t, int32_t>> &steps) {
    CZBAutoPtr<CYUVImageData> img = new CYUVImageData;
    img->CopyFrom(&g.yuv->GetYUVImage());
    const RetouchImage &r = img->GetYUVImage();
    std::vector<uint8_t> copy(size_t(r.pitch[0]) * r.height);
    for (const auto &[mode, level] : steps) {
      // Each step opens and closes a handle of its own, since the mode is fixed when the handle is
      // made.
      RVY_Handle h = nullptr;
      EXPECT_EQ(RVY_Init(nullptr, mode, &h), 0);
      RVY_SetIntensity(h, level);
      // Taken anew in each step, so a step reads the finished result of the one before it. The
      // transform reads from this copy and writes to the image, because moved pixels would
      // otherwise be read after they had been overwritten.
      std::memcpy(copy.data(), r.plane[0], copy.size());
      RVY_Image src{r.width, r.height, RVY_FMT_YUYV, r.pitch[0], copy.data(), {}};
      RVY_Image dst{r.width, r.height, RVY_FMT_YUYV, r.pitch[0], r.plane[0], {}};
      // The same points and box serve all the steps. They are not moved along with the reshaped
      // pixels.
      const RVY_FaceSet set{&rect, &block.roll, 1, pts, 95};
      EXPECT_EQ(RVY_Transform(h, &src, &set, &dst), 0) << mode;
      RVY_UnInit(h);
    }
    return ProcessorBytes(r);
  };
  // Smile value 60: half the level.
  const std::vector<uint8_t> expect = run({{6, 60}, {2, 80}, {3, 25}, {5, 70}, {1, 90}});
  EXPECT_EQ(ProcessorBytes(out->GetYUVImage()), expect);
  // These two runs guard the comparison above. The reversed order and the unscaled smile level of
  // 50 must each give other pixels, otherwise a match would prove neither the order nor the
  // scaling.
  EXPECT_NE(run({{1, 90}, {5, 70}, {3, 25}, {2, 80}, {6, 60}}), expect);
  EXPECT_NE(run({{6, 60}, {2, 80}, {3, 50}, {5, 70}, {1, 90}}), expect);

  // The shape switch leaves only the nose highlight.
  e.ShapeOff = 1;
  CZBAutoPtr<CEditOperation> op2 = Operation(e);
  CZBAutoPtr<CYUVImageData> out2;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op2, &out2), S_OK);
  ASSERT_TRUE(out2);
  EXPECT_EQ(ProcessorBytes(out2->GetYUVImage()), run({{6, 60}}));
}

// A face whose first point lies at x 0 still gets its feature passes (the points are set).
TEST(MakeupProcessor, FaceAtTheLeftEdgeGetsItsFeaturePasses) {
  Labelled full = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(full.photo);
  const int32_t x0 = PointsOf(full.photo, 0).featurePoints.pt[0].x;
  // Makes sure that the crop is not empty. With a first point at x 145, for instance, 144 columns
  // go and the point ends up at x 1.
  ASSERT_GT(x0, 2);
  // An even crop keeps the YUYV pairs; the first point then lies at x 0 or 1 and is put at 0.
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json", x0 & ~1);
  ASSERT_TRUE(g.photo);
  {
    // The block is a copy, so the changed point has to be written back to the face. The assertion
    // after this block reads it again from the photo to make sure that it arrived.
    CFaceFeaturePointsParam edge = PointsOf(g.photo, 0);
    ASSERT_LE(edge.featurePoints.pt[0].x, 1);
    edge.featurePoints.pt[0].x = 0;
    CZBAutoPtr<CFaceInfoSet> set;
    g.photo->GetFaceInfoSet(&set);
    CZBAutoPtr<CFaceInfo> f0;
    set->GetFaceAt(0, &f0);
    f0->SetAllFeaturePoints(&edge);
  }
  ASSERT_EQ(PointsOf(g.photo, 0).featurePoints.pt[0].x, 0);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  EffectParams e = Blank();
  e.Lipstick.Enable = 1, e.Lipstick.Color = 0x2020D0, e.Lipstick.nIntensity = 80;
  e.TeethWhiten.Enable = 1, e.TeethWhiten.nIntensity = 80;
  CZBAutoPtr<CEditOperation> op = Operation(e);
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out), S_OK);
  ASSERT_TRUE(out);
  // With the first point at x 0 the passes must still run, so that one coordinate cannot serve as
  // the sign that points are unset.
  EXPECT_GT(Changed(g.yuv->GetYUVImage(), out->GetYUVImage()).count, 200);

  // Points never set (all zero): no feature pass, the copy is still handed out.
  CFaceFeaturePointsParam unset = PointsOf(g.photo, 0);
  for (auto &p : unset.featurePoints.pt) p = {0, 0};
  CZBAutoPtr<CFaceInfoSet> faces;
  g.photo->GetFaceInfoSet(&faces);
  CZBAutoPtr<CFaceInfo> face;
  faces->GetFaceAt(0, &face);
  face->SetAllFeaturePoints(&unset);
  CZBAutoPtr<CYUVImageData> out2;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &out2), S_OK);
  ASSERT_TRUE(out2);
  EXPECT_EQ(Changed(g.yuv->GetYUVImage(), out2->GetYUVImage()).count, 0);
}

// Two faces: each selected face is processed on the same image; an unselected one is skipped.
TEST(MakeupProcessor, SelectedFacesOnlyOneAfterTheOther) {
  Labelled g = LoadLabelled("two_faces.jpg", "two_faces.json");
  ASSERT_TRUE(g.photo);
  CZBAutoPtr<CFaceInfoSet> faces;
  g.photo->GetFaceInfoSet(&faces);
  ASSERT_EQ(faces->GetFaceCount(), 2);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  EffectParams e = Blank();
  // One effect from each group, so the selection is tested for the makeup drawing as well as for a
  // cleanup pass.
  e.Lipstick.Enable = 1, e.Lipstick.Color = 0x2020D0, e.Lipstick.nIntensity = 80;
  e.EyeBrighten.Enable = 1, e.EyeBrighten.nIntensity = 70;
  CZBAutoPtr<CEditOperation> op = Operation(e);
  const CFaceFeaturePointsParam f0 = PointsOf(g.photo, 0), f1 = PointsOf(g.photo, 1);
  // The box of a face is grown by a quarter of its size on each side: one 200 pixels wide gets 50
  // more on the left and on the right. Effects may reach a little past the labelled box.
  auto inside = [](const Box &b, const CFaceFeaturePointsParam &f) {
    const int32_t gx = (f.right - f.left) / 4, gy = (f.bottom - f.top) / 4;
    return b.left >= f.left - gx && b.right <= f.right + gx && b.top >= f.top - gy && b.bottom <= f.bottom + gy;
  };
  CZBAutoPtr<CYUVImageData> both;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &both), S_OK);
  ASSERT_TRUE(both);
  for (int skip = 0; skip < 2; ++skip) {
    CZBAutoPtr<CFaceInfo> face;
    faces->GetFaceAt(skip, &face);
    face->m_bSelected = 0;
    CZBAutoPtr<CYUVImageData> one;
    ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, op, &one), S_OK);
    ASSERT_TRUE(one);
    // Selected again before the next round, so that exactly one face is off in each round. The
    // image is already made by then.
    face->m_bSelected = 1;
    const Box b = Changed(g.yuv->GetYUVImage(), one->GetYUVImage());
    ASSERT_GT(b.count, 100) << skip;
    // With face 0 skipped the change has to lie at face 1, and the other way round. The second
    // check rules out that the two grown boxes overlap so far that the first one would hold for
    // either face.
    EXPECT_TRUE(inside(b, skip == 0 ? f1 : f0)) << skip;
    EXPECT_FALSE(inside(b, skip == 0 ? f0 : f1)) << skip;
  }
  // The box around the changes of both faces must reach beyond each single face, which shows that
  // the second face did not start again from the source and lose the first one's edit.
  const Box all = Changed(g.yuv->GetYUVImage(), both->GetYUVImage());
  EXPECT_FALSE(inside(all, f0));
  EXPECT_FALSE(inside(all, f1));
}

// Shine removal's mask grows over skin-coloured pixels far from the face (the wall behind the
// two): its change stays within the faces, every pixel outside their boxes grown by a quarter is
// the source's.
TEST(MakeupProcessor, ShineRemovalChangesNothingAwayFromTheFaces) {
  Labelled g = LoadLabelled("two_faces.jpg", "two_faces.json");
  ASSERT_TRUE(g.photo);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  EffectParams e = Blank();
  e.AntiShine.Enable = 1, e.AntiShine.nIntensity = 60;
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(e), &out), S_OK);
  ASSERT_TRUE(out);
  EXPECT_TRUE(proc.LastFailures().empty());
  const CFaceFeaturePointsParam faces[] = {PointsOf(g.photo, 0), PointsOf(g.photo, 1)};
  const RetouchImage &a = g.yuv->GetYUVImage(), &b = out->GetYUVImage();
  // Counts changed bytes by place. A bounding box as in Changed would not do here: with two faces
  // it would span the wall between them and hide a change there.
  int64_t inside = 0, outside = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < 2 * (a.width & ~1); ++x) {
      if (a.plane[0][y * a.pitch[0] + x] == b.plane[0][y * b.pitch[0] + x]) continue;
      const int32_t px = x / 2;
      bool near = false;
      // Near means within the grown box of at least one of the two faces, with the same margin of
      // a quarter that the selection test uses.
      for (const CFaceFeaturePointsParam &f : faces) {
        const int32_t gx = (f.right - f.left) / 4, gy = (f.bottom - f.top) / 4;
        near = near || (px >= f.left - gx && px <= f.right + gx && y >= f.top - gy && y <= f.bottom + gy);
      }
      ++(near ? inside : outside);
    }
  EXPECT_GT(inside, 100) << "the shine of the faces is removed";
  EXPECT_EQ(outside, 0);
}

// Every pass, made to fail on the face: that pass is listed with the face and its engine's
// answer, and the image is the edit without that effect, byte for byte; the other passes ran.
TEST(MakeupProcessor, EachFailedPassCostsThatEffectOnly) {
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  EffectParams all = Blank();
  all.DeBlemish.Enable = 1, all.Depoush.Enable = 1;
  all.SkinWhiten.Enable = 1, all.SkinWhiten.nIntensity = 60;
  all.Fundation.Enable = 1, all.Fundation.nIntensity = 40, all.Fundation.Color = 0x8cb4e6;
  all.TeethWhiten.Enable = 1, all.TeethWhiten.nIntensity = 60;
  all.EyeBrighten.Enable = 1, all.EyeBrighten.nIntensity = 60;
  all.AntiShine.Enable = 1, all.AntiShine.nIntensity = 60;
  all.Lipstick.Enable = 1, all.Lipstick.nIntensity = 70, all.Lipstick.Color = 0x3020c0;
  all.SlenderFace.Enable = 1, all.SlenderFace.nIntensity = 50;
  struct Case {
    MakeupPass pass;
    const char *name;
    // Switches off what the pass does in this edit. Makeup and reshaping can carry several
    // effects, but here they have one each, lipstick and slender face, so clearing one switch
    // empties the pass.
    void (*off)(EffectParams &);
  };
  const Case cases[] = {
      {MakeupPass::kDeblemish, "blemish removal", [](EffectParams &e) { e.DeBlemish.Enable = 0; }},
      {MakeupPass::kDepouch, "eye-bag removal", [](EffectParams &e) { e.Depoush.Enable = 0; }},
      {MakeupPass::kSkinWhiten, "skin whitening", [](EffectParams &e) { e.SkinWhiten.Enable = 0; }},
      {MakeupPass::kFoundation, "foundation", [](EffectParams &e) { e.Fundation.Enable = 0; }},
      {MakeupPass::kTeeth, "teeth whitening", [](EffectParams &e) { e.TeethWhiten.Enable = 0; }},
      {MakeupPass::kEyeBrighten, "eye brightening", [](EffectParams &e) { e.EyeBrighten.Enable = 0; }},
      {MakeupPass::kAntiShine, "shine removal", [](EffectParams &e) { e.AntiShine.Enable = 0; }},
      {MakeupPass::kMakeup, "makeup", [](EffectParams &e) { e.Lipstick.Enable = 0; }},
      {MakeupPass::kReshape, "reshaping", [](EffectParams &e) { e.SlenderFace.Enable = 0; }},
  };
  // The edit with no fault, kept to show further down that a faulted result differs from it.
  CZBAutoPtr<CYUVImageData> whole;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(all), &whole), S_OK);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(proc.LastFailures().empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(MakeupPassName(c.pass), c.name);
    const MakeupPass failing = c.pass;
    // The function is asked about a pass and answers with a code: 0 lets the pass run and anything
    // else is taken as its failure. Here -201 is returned for the pass under test and 0 for the
    // others.
    proc.SetPassFaultForTesting([failing](int32_t, MakeupPass p) { return p == failing ? -201 : 0; });
    CZBAutoPtr<CYUVImageData> faulted;
    ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(all), &faulted), S_OK);
    ASSERT_TRUE(faulted) << "the rest of the edit is kept";
    // A failed pass does not change the S_OK of the call; it is found only in this list. The entry
    // holds the index of the face, the name of the pass and the code the fault returned.
    EXPECT_EQ(proc.LastFailures(), (std::vector<EditPassFailure>{{0, c.name, -201}}));
    // Removed before the comparison run, which would otherwise fail in the same pass. The empty
    // list after that run also shows that failures do not carry over from one call to the next.
    proc.SetPassFaultForTesting(nullptr);
    EffectParams without = all;
    c.off(without);
    CZBAutoPtr<CYUVImageData> expected;
    ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(without), &expected), S_OK);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(proc.LastFailures().empty());
    EXPECT_EQ(ProcessorBytes(faulted->GetYUVImage()), ProcessorBytes(expected->GetYUVImage()));
    // The portrait's closed mouth shows no teeth, and her neck is darker than her face (whitening
    // lifts no face above its neck): those passes change nothing here.
    if (c.pass != MakeupPass::kTeeth && c.pass != MakeupPass::kSkinWhiten)
      EXPECT_NE(ProcessorBytes(faulted->GetYUVImage()), ProcessorBytes(whole->GetYUVImage())) << "the pass changes the face";
  }
}

// A source handed over is worked in place: the same object comes back, with the pixels the copy
// route gives, every kind of pass among them; the source the caller keeps is left alone.
TEST(MakeupProcessor, AHandedOverSourceIsWorkedInPlaceWithTheSamePixels) {
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  EffectParams all = Blank();
  all.DeBlemish.Enable = 1, all.SkinWhiten.Enable = 1, all.SkinWhiten.nIntensity = 60;
  all.AntiShine.Enable = 1, all.AntiShine.nIntensity = 60;
  all.Lipstick.Enable = 1, all.Lipstick.nIntensity = 70, all.Lipstick.Color = 0x3020c0;
  all.SlenderFace.Enable = 1, all.SlenderFace.nIntensity = 50;
  // Taken before any run, so that the later comparison can tell whether the copy route wrote to
  // its source.
  const std::vector<uint8_t> source = ProcessorBytes(g.yuv->GetYUVImage());
  CZBAutoPtr<CYUVImageData> copied;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(all), &copied), S_OK);
  ASSERT_TRUE(copied);
  EXPECT_NE(copied.get(), g.yuv.get());
  EXPECT_EQ(ProcessorBytes(g.yuv->GetYUVImage()), source) << "the copy route reads its source only";
  ASSERT_NE(ProcessorBytes(copied->GetYUVImage()), source);

  // A copy is handed over rather than g.yuv itself, since the call writes into the object it is
  // given.
  CZBAutoPtr<CYUVImageData> handed = new CYUVImageData;
  ASSERT_TRUE(handed->CopyFrom(&g.yuv->GetYUVImage()));
  // Remembered so that the check below can tell real work in place from a new buffer put into the
  // same object.
  const uint8_t *pixels = handed->GetYUVImage().plane[0];
  CZBAutoPtr<CYUVImageData> out;
  ASSERT_EQ(proc.ProcessHandedOver(g.photo, handed, Operation(all), &out), S_OK);
  ASSERT_EQ(out.get(), handed.get());
  EXPECT_EQ(out->GetYUVImage().plane[0], pixels) << "no new pixel buffer";
  EXPECT_EQ(ProcessorBytes(out->GetYUVImage()), ProcessorBytes(copied->GetYUVImage()));
  EXPECT_TRUE(proc.LastFailures().empty());
  // An empty source gives nothing, as a copy of it would.
  CZBAutoPtr<CYUVImageData> empty = new CYUVImageData, none;
  // An empty image is answered with E_FAIL, whereas null arguments and a photo without faces give
  // S_OK in ProcessImage. The output stays null here as well.
  EXPECT_EQ(proc.ProcessHandedOver(g.photo, empty, Operation(all), &none), E_FAIL);
  EXPECT_FALSE(none);
}

// An effect whose template the source cannot give (its description was refused) is not drawn
// without it, and the makeup pass says so; the other effects are drawn as before.
TEST(MakeupProcessor, AnEffectWithoutItsTemplateFailsTheMakeupPass) {
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  // As the loader answers for a template whose description it refused.
  proc.SetTemplateSource("/res", [](const std::string &) -> const MakeupTemplateModel * { return nullptr; });
  // Lipstick alone is the baseline. The second record adds a blush whose template the source
  // refuses, so the two edits must end up with the same pixels.
  EffectParams lips = Blank();
  lips.Lipstick.Enable = 1, lips.Lipstick.nIntensity = 70, lips.Lipstick.Color = 0x3020c0;
  EffectParams both = lips;
  both.Blush.Enable = 1, both.Blush.nIntensity = 80, both.Blush.Color_0 = 0x4050e0, both.Blush.ColorNum = 1;
  std::strcpy(both.Blush.Template, "refused");
  MakeupFaceRecord r;
  proc.FillFaceRecord(&both, &r);
  EXPECT_EQ(r.blushModel, nullptr);
  // A null model by itself does not tell an unnamed template from a refused one. This bit mask
  // does, and it is what separates the two blush runs below.
  EXPECT_EQ(r.unavailableModels, uint32_t{kModelBlush});

  CZBAutoPtr<CYUVImageData> refused, expected, drawn;
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(both), &refused), S_OK);
  ASSERT_TRUE(refused);
  // The pass is listed as failed although its lipstick was drawn. The entry says that something in
  // the makeup was left out, not that the pass had no result.
  EXPECT_EQ(proc.LastFailures(), (std::vector<EditPassFailure>{{0, "makeup", E_FAIL}}));
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(lips), &expected), S_OK);
  EXPECT_TRUE(proc.LastFailures().empty());
  EXPECT_EQ(ProcessorBytes(refused->GetYUVImage()), ProcessorBytes(expected->GetYUVImage()));
  // The same blush naming no template is drawn (the engine's own form), and is no failure.
  both.Blush.Template[0] = '\0';
  // An empty name is not looked up, so it cannot be refused and sets no bit. The blush now has to
  // leave its mark, which the last comparison against the lipstick-only image shows.
  ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(both), &drawn), S_OK);
  EXPECT_TRUE(proc.LastFailures().empty());
  EXPECT_NE(ProcessorBytes(drawn->GetYUVImage()), ProcessorBytes(expected->GetYUVImage()));
}

// Each effect's refused template leaves its own model out and marks its own bit, nothing else.
TEST(MakeupProcessor, EachEffectsRefusedTemplateMarksItsOwnModel) {
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  proc.SetTemplateSource("/res", [](const std::string &) -> const MakeupTemplateModel * { return nullptr; });
  const struct {
    // Returns the start of the name array inside the record, so that one loop can write the name
    // of any effect. The arrays have to hold "refused" with its terminator.
    char *(*field)(EffectParams &);
    uint32_t bit;
  } cases[] = {
      {[](EffectParams &e) { return e.EyeLiner.Template_Upper; }, kModelUpperEyeLiner},
      {[](EffectParams &e) { return e.EyeLiner.Template_Lower; }, kModelLowerEyeLiner},
      {[](EffectParams &e) { return e.EyeLash.Template_Upper; }, kModelUpperEyeLash},
      {[](EffectParams &e) { return e.EyeLash.Template_Lower; }, kModelLowerEyeLash},
      {[](EffectParams &e) { return e.Iris.Template; }, kModelIris},
      {[](EffectParams &e) { return e.ContactLens.Template; }, kModelContactLens},
      {[](EffectParams &e) { return e.CatchLight.Template; }, kModelCatchLight},
      {[](EffectParams &e) { return e.EyeShadow.Template; }, kModelEyeShadow},
      {[](EffectParams &e) { return e.Blush.Template; }, kModelBlush},
      {[](EffectParams &e) { return e.EyeBrow.Template; }, kModelEyebrow},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bit);
    EffectParams e = Blank();
    std::strcpy(c.field(e), "refused");
    MakeupFaceRecord r;
    proc.FillFaceRecord(&e, &r);
    // Compares the whole mask, so an additional bit fails as well as a wrong one. No effect switch
    // is on in these records: the bit depends on the name alone.
    EXPECT_EQ(r.unavailableModels, c.bit);
  }
}

// The whole-face passes, one at a time, against the engine driven by the steps of the pass on a
// copy of the photo: the face's own rectangle, orientation and 95 points, the level of the face's
// record, a face list of one face.
TEST(MakeupProcessor, WholeFacePassesHandTheFacesOwnInputToTheEngines) {
  // For each kind the processor runs with that single effect on, then the matching engine is
  // driven directly on a copy of the same pixels, and the two results must agree byte for byte.
  Labelled g = LoadLabelled("grace_hopper.jpg", "grace_hopper.json");
  ASSERT_TRUE(g.photo);
  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  const CFaceFeaturePointsParam f = PointsOf(g.photo, 0);
  int32_t points[190];
  for (int i = 0; i < 95; ++i) points[2 * i] = f.featurePoints.pt[i].x, points[2 * i + 1] = f.featurePoints.pt[i].y;
  const RetouchFaceRect rect{f.left, f.top, f.right, f.bottom};
  const int32_t orientation = f.direction;
  enum Kind { kBlemish, kWhiten, kFoundation };
  for (const Kind kind : {kBlemish, kWhiten, kFoundation}) {
    SCOPED_TRACE(int(kind));
    EffectParams e = Blank();
    // The comparison gives 1 for the kind under test and 0 for the others. The levels and the
    // colour are set in each round, but without their switch they have no effect.
    e.DeBlemish.Enable = kind == kBlemish;
    e.SkinWhiten.Enable = kind == kWhiten, e.SkinWhiten.nIntensity = 70;
    e.Fundation.Enable = kind == kFoundation, e.Fundation.nIntensity = 45, e.Fundation.Color = 0x7fa0d8;
    CZBAutoPtr<CYUVImageData> out;
    ASSERT_EQ(proc.ProcessImage(g.photo, g.yuv, Operation(e), &out), S_OK);
    ASSERT_TRUE(out);
    EXPECT_TRUE(proc.LastFailures().empty());

    std::vector<uint8_t> px = ProcessorBytes(g.yuv->GetYUVImage());
    const RetouchImage &src = g.yuv->GetYUVImage();
    // Describes px without copying it, so the engines write straight into the vector. px must not
    // be resized while img is in use.
    RetouchImage img{src.width & ~1, src.height, kRetouchFormatYUYV, {src.pitch[0], 0, 0, 0}, {px.data(), nullptr, nullptr, nullptr}};
    // The engines take their memory from a pool laid over this buffer, which has the processor's
    // own size. It must outlive the pool, and the handle of each branch is released before the
    // pool is destroyed.
    std::vector<uint8_t> work(CMakeupProcessor::kWorkBufferBytes);
    MMemMgrHandle pool = MMemMgrCreate(work.data(), work.size());
    // Whitening and foundation keep their change on the face's skin.
    const std::vector<uint8_t> unheld = px;
    if (kind == kBlemish) {
      QDB_Handle h = nullptr;
      ASSERT_EQ(QDB_Create(pool, 33, &h), 0);
      ASSERT_EQ(QDB_SetFacePoints(h, points, 95, 1), 0);
      // The face list refers to rect and orientation by address and has one entry. It is made anew
      // for each engine because the first argument differs between them.
      const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtDeblemish, &rect, &orientation, 1);
      // The same image is input and output, so the pass works in place. The other two engines are
      // called in this way too.
      ASSERT_EQ(QDB_Process(h, &img, &info, &img, 0, 0), 0);
      QDB_Release(h);
    } else if (kind == kWhiten) {
      QSW_Handle h = nullptr;
      ASSERT_EQ(QSW_Create(pool, &h), 0);
      QSW_SetLevel(h, 70);
      QSW_SetMode(h, 0);
      const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtSkinWhiten, &rect, &orientation, 1);
      ASSERT_EQ(QSW_Process(h, &img, &info, &img), 0);
      QSW_Release(h);
    } else {
      QFN_Handle h = nullptr;
      ASSERT_EQ(QFN_Create(pool, &h), 0);
      QFN_SetLevel(h, 45);
      QFN_SetModeAndColor(h, 0, 0x7fa0d8);
      const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtFoundation, &rect, &orientation, 1);
      ASSERT_EQ(QFN_Process(h, &img, &info, &img), 0);
      QFN_Release(h);
    }
    MMemMgrDestroy(pool);
    // Compares against the pixels from before the pass, which is why unheld was copied ahead of
    // the engine call. Blemish removal is left out because its result is expected just as the
    // engine gives it.
    if (kind != kBlemish) face_skin::HoldToFaceSkin(unheld.data(), px.data(), img.width, img.height, points, 1);
    // Whitening lifts no face above its neck, and this portrait's neck is darker than her face.
    if (kind != kWhiten) EXPECT_NE(px, ProcessorBytes(g.yuv->GetYUVImage())) << "the pass changes the face";
    EXPECT_EQ(ProcessorBytes(out->GetYUVImage()), px);
  }
}

}  // namespace
