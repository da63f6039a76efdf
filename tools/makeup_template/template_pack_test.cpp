// The template packer and the preset maker, read back by the program's own readers.
#include <gtest/gtest.h>

#include <cstring>

#include "edit_res_loader.h"
#include "makeup_template.h"
#include "preset_file.h"
#include "preset_make.h"
#include "template_pack.h"
#include "template_test_util.h"

namespace {

using style_test::PatternPng;
using style_test::ReadFile;
using style_test::TempDir;
using style_test::WriteFile;

// Round-trip tests for the two makers: each builds small inputs in temporary folders, runs the
// maker, then loads the results with the program's own readers. The template test compares masks,
// points and colours with the patterns that went in. The preset test also saves a shipped preset
// again through the program's writer and expects the same text. Both check the exact list of
// written files, so they fix the order of writing too.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Covers a grey model of two planes and a colour model of one, then a manifest that must be
// refused.
TEST(TemplatePack, PackedTemplatesLoadWithTheirMasksPointsAndColours) {
  TempDir art, out;
  WriteBytes(art / "sh_0.png", PatternPng(30, 12, 1, 0));
  WriteBytes(art / "sh_1.png", PatternPng(30, 12, 1, 90));
  WriteBytes(art / "tat.png", PatternPng(16, 8, 3, 7));
  WriteFile(art / "a.manifest",
            "# test\nmodel shadow\npicture sh_0.png\npicture sh_1.png\npoint 4 5\npoint 25 6\ncolor #8C6A5A\ncolor #5A3F4A\n"
            "model lip_tattoo\nformat bgr\npicture tat.png\npoint 1 2\n");
  std::vector<std::string> written;
  std::string error;
  ASSERT_TRUE(template_pack::PackTemplates(art / "a.manifest", out.path(), &written, &error)) << error;
  // Within a model the masks come first, then the description, then the preview. The single
  // picture "tat.png" still gets a numbered mask, tat_0.msk.
  EXPECT_EQ(written, (std::vector<std::string>{"eyeshadow/sh_0.msk", "eyeshadow/sh_1.msk", "eyeshadow/sh.ini",
                                               "eyeshadow/sh.jpg", "liptattoos/tat_0.msk", "liptattoos/tat.ini",
                                               "liptattoos/tat.jpg"}));
  EXPECT_EQ(ReadFile(out / "eyeshadow/sh.ini"), "KeyPoint (4,5) (25,6)\nGrayList \"sh_0.msk\" \"sh_1.msk\"\nColorList #8C6A5A #5A3F4A\n");
  MakeupTemplateModel model{};
  TemplateColorList colors{};
  // The loader is given the template's path without an extension.
  ASSERT_EQ(LoadMakeupTemplateIni(nullptr, (out / "eyeshadow/sh").c_str(), &model, &colors), 0);
  EXPECT_EQ(model.format, 0x12);
  EXPECT_EQ(model.key_count, 2);
  // Points lie flat as x, y pairs, so index 2 is the x of the second point, (25,6).
  EXPECT_EQ(model.key_points[2], 25);
  // Rows are padded to 4 bytes, so 30 pixels take 32. The second plane differs from the first by
  // the 90 given to PatternPng, which shows that the planes keep their order.
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(model.planes[p][y * 32 + x], uint8_t((x * 7 + y * 13 + p * 90) & 255));
  EXPECT_EQ(colors.count, 2);
  // The loader returns 0x00BBGGRR, so #8C6A5A reads as 0x5A6A8C.
  EXPECT_EQ(colors.colors[0], 0x5A6A8Cu);
  FreeMakeupTemplate(nullptr, &model);
  ASSERT_EQ(LoadMakeupTemplateIni(nullptr, (out / "liptattoos/tat").c_str(), &model, nullptr), 0);
  EXPECT_EQ(model.format, 0x33);
  EXPECT_EQ(model.planes[0][0], uint8_t(100 + 7)) << "blue first";
  FreeMakeupTemplate(nullptr, &model);
  // The preview is a picture of the template's size.
  uint8_t *px = nullptr;
  int w = 0, h = 0, bits = 0;
  const std::string jpg = ReadFile(out / "eyeshadow/sh.jpg");
  ASSERT_EQ(DecodeTemplatePicture(reinterpret_cast<const uint8_t *>(jpg.data()), jpg.size(), &px, &w, &h, &bits), 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 12);
  std::free(px);

  // No folder belongs to the kind "sparkle", so packing fails before the picture is looked for.
  WriteFile(art / "bad.manifest", "model sparkle\npicture sh_0.png\n");
  EXPECT_FALSE(template_pack::PackTemplates(art / "bad.manifest", out.path(), &written, &error));
}

TEST(PresetMake, PresetsAndPanelsHaveTheProgramsForm) {
  TempDir res;
  WriteFile(res / "p.desc",
            "# test\nstyle PresetStyle 01_soft \"Soft Skin\" 3101\nset SkinSoften Enable 1\nset SkinSoften nIntensity 60\n"
            "makeup MakeupStyle rose \"Rose\" 3201\nset Lipstick Enable 1\nset Lipstick Color #c03040\n"
            "preview MakeupStyle/CustomDefaut.jpg #D0C0B8\n"
            "panel featuremodel/Lipstick.txt\ngroup \"Reds\" #c03040 #c03040 #a02030\ngroup \"Nudes\" - #d0a090\n");
  std::vector<std::string> written;
  std::string error;
  ASSERT_TRUE(preset_make::MakePresets(res / "p.desc", res.path(), &written, &error)) << error;
  // The preview comes first although its line is third from the end: it is written during parsing,
  // the presets and the panel afterwards.
  EXPECT_EQ(written, (std::vector<std::string>{"MakeupStyle/CustomDefaut.jpg", "PresetStyle/01_soft.txt",
                                               "MakeupStyle/rose.txt", "MakeupStyle/rose.jpg", "featuremodel/Lipstick.txt"}));
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  ReadEffectParams((res / "PresetStyle/01_soft.txt").c_str(), &c, &e);
  EXPECT_EQ(e.SkinSoften.Enable, 1);
  EXPECT_EQ(e.SkinSoften.nIntensity, 60);
  // The description never sets this key, so the value shows that a shipped preset is saved
  // complete, with defaults included.
  EXPECT_EQ(e.Blush.nIntensity, 50) << "the reader's default";
  // Written again by the program's writer, a shipped preset keeps its text.
  const std::string before = ReadFile(res / "MakeupStyle/rose.txt");
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  ReadEffectParams((res / "MakeupStyle/rose.txt").c_str(), &c, &e);
  EXPECT_EQ(e.Lipstick.Color, 0x4030C0u);
  ASSERT_EQ(WriteEffectParams((res / "MakeupStyle/rose.txt").c_str(), &c, &e), 1);
  EXPECT_EQ(ReadFile(res / "MakeupStyle/rose.txt"), before);
  EXPECT_NE(before.find("[MakeupTemplate]\nTemplate=rose\n"), std::string::npos);
  EXPECT_NE(before.find("styletype=2"), std::string::npos);

  CZBAutoPtr<CColorPanel2> panel = new CColorPanel2(7, res.path());
  ASSERT_EQ(panel->LoadColorGroups(), S_OK);
  ASSERT_EQ(panel->GetGroupCount(), 2);
  EXPECT_EQ(panel->GetGroupName(0), "Reds");
  EXPECT_EQ(panel->GetGroupColorCount(0), 2);
  // Index 1 is #a02030, the second panel colour; the group colour does not shift the numbering.
  EXPECT_EQ(panel->GetGroupColor(0, 1), 0x3020A0u);
  // The "Nudes" group was given a dash, so its file section has no GroupColor, and the panel
  // reports all ones for that.
  EXPECT_EQ(panel->GetGroupRecommendColor(1), 0xFFFFFFFFu);
}

}  // namespace
