// Style resources, template bins over real template folders, and colour panels from real files.
#include "style_resource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imageio.h"
#include "template_test_util.h"

namespace {

using style_test::PatternPng;
using style_test::Scrambled;
using style_test::TempDir;
using style_test::WriteFile;

// Fills each row with one grey level, from 40 to 139 and repeating every 100 rows. ASSERT_TRUE in
// a helper returns from the helper only, so the calling test goes on after a failure here.
void WriteResourceJpeg(const std::string &path, uint32_t w, uint32_t h) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  imageio::Result<imageio::PixelBuffer> px = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
  ASSERT_TRUE(px.ok());
  for (uint32_t y = 0; y < h; ++y) std::memset(px.value.row(y), int(40 + y % 100), w * 3);
  ASSERT_TRUE(imageio::WriteJpeg(path, px.value).ok());
}

// The lookup is global to the process, so the destructor removes it even when an ASSERT leaves the
// test early. Otherwise later tests would call a lambda whose captured locals are gone.
struct LookupGuard {
  explicit LookupGuard(StyleStringLookup l) { SetStyleStringLookup(std::move(l)); }
  ~LookupGuard() { SetStyleStringLookup(nullptr); }
};

TEST(StyleResource, DefaultsNamesAndPaths) {
  EffectParams e;
  ResetEffectParams(&e);
  e.Blush.Enable = 1;
  CZBAutoPtr<CStyleResource> style = new CStyleResource(nullptr, &e);
  EXPECT_EQ(style->m_effect.Blush.Enable, 1);
  EXPECT_EQ(style->m_effect.Type, 1);
  EXPECT_EQ(style->m_effect.SkinWhiten.Level, -1);
  EXPECT_EQ(style->m_cleanup.EnableCleanup, 0);
  EXPECT_EQ(style->GetStyleType(), 1);
  EXPECT_EQ(style->GetActionId(), 0);
  void *iface = nullptr;
  // A style resource answers no interface request, not even for IUnknown, unlike the template bin
  // tested below.
  EXPECT_EQ(style->QueryInterface(IID_IUnknown, &iface), E_FAIL);

  // Without a string table: no name. With one: the text of the id, kept from then on.
  ASSERT_EQ(style->SetResId("IDS_STYLE_FRESH"), S_OK);
  // This empty answer must not be stored, or the same object could not find its name once the
  // table is installed.
  EXPECT_EQ(style->GetDisplayName(), "");
  {
    int calls = 0;
    // Declared after the counter it captures by reference, so it is destroyed first and the lookup
    // never outlives the counter.
    LookupGuard guard([&](const std::string &id) -> std::optional<std::string> {
      ++calls;
      if (id == "IDS_STYLE_FRESH") return std::string("Fresh");
      return std::nullopt;
    });
    EXPECT_EQ(style->GetDisplayName(), "Fresh");
    EXPECT_STREQ(style->m_effect.StyleName, "Fresh");
    EXPECT_EQ(style->GetDisplayName(), "Fresh");
    // The second call is answered from the stored name, so the table was asked only once.
    EXPECT_EQ(calls, 1);
    CZBAutoPtr<CStyleResource> unknown = new CStyleResource(nullptr, nullptr);
    unknown->SetResId("IDS_NONE");
    EXPECT_EQ(unknown->GetDisplayName(), "");
  }
  // The guard has already removed the table here, so only the stored name can give this answer.
  EXPECT_EQ(style->GetDisplayName(), "Fresh") << "a found name stays";

  EXPECT_EQ(style->SetName(nullptr), E_FAIL);
  // "Très " takes 6 bytes because è takes two, so with 60 more the name has 66 and must lose 3.
  ASSERT_EQ(style->SetName(("Très " + std::string(60, 'x')).c_str()), S_OK);
  EXPECT_EQ(std::strlen(style->m_effect.StyleName), 63u);
  // Here the text has 64 bytes and the limit of 63 falls inside the two-byte é, so the whole
  // character goes and 62 bytes remain.
  ASSERT_EQ(style->SetName(std::string(62, 'y').append("é").c_str()), S_OK);
  EXPECT_EQ(std::string(style->m_effect.StyleName), std::string(62, 'y')) << "cut before a split character";

  ASSERT_EQ(style->SetPreviewPath("/a/b.jpg"), S_OK);
  EXPECT_EQ(style->SetPreviewPath(""), E_FAIL);
  EXPECT_EQ(style->SetPreviewPath(nullptr), E_FAIL);
  EXPECT_EQ(style->GetPreviewPath(), "/a/b.jpg");
  ASSERT_EQ(style->SetPath("/presets/MakeupDIY_3.txt"), S_OK);
  EXPECT_EQ(style->GetFileTitle(), "MakeupDIY_3");
  style->SetPath("/presets/plain");
  EXPECT_EQ(style->GetFileTitle(), "plain");
  style->SetStyleId(nullptr);
  EXPECT_EQ(style->GetStyleId(), "");

  CImageData *out = nullptr;
  EXPECT_EQ(style->GetPreviewImage(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(style->SetPreviewImage(nullptr), E_FAIL);
  CZBAutoPtr<CImageData> image = new CImageData();
  ASSERT_EQ(style->SetPreviewImage(image), S_OK);
  ASSERT_EQ(style->GetPreviewImage(&out), S_OK);
  EXPECT_EQ(out, image.get());
  CImageData *held = out;
  // The pointer from the call before is still in place, so the getter must refuse it and not
  // overwrite a reference that has yet to be released.
  EXPECT_EQ(style->GetPreviewImage(&out), E_FAIL) << "out must come in empty";
  EXPECT_EQ(out, held);
  // Balances the reference added by the one successful call that handed out the image.
  out->Release();
}

TEST(TemplateBin, ThreePicturesOneWithoutDescription) {
  TempDir root;
  const std::string folder = root / "featuremodel/eyebrow";
  // The only picture larger than the preview limit; its 400 by 200 pixels shrink to a width of
  // 256, checked below for index 1. The files are written out of name order so that the sorting
  // shows.
  WriteResourceJpeg(folder + "/b_arch.jpg", 400, 200);
  WriteResourceJpeg(folder + "/a_soft.JPG", 90, 60);
  WriteResourceJpeg(folder + "/c_bold.jpg", 60, 60);
  WriteFile(folder + "/notes.txt", "not a picture");
  // Has the right extension but a leading dot; if it were listed, the count would be 4.
  WriteFile(folder + "/.hidden.jpg", "x");
  WriteFile(folder + "/b_arch.ini", "ColorList #FF0000 #00ff00\n");
  WriteFile(folder + "/c_bold.ini", "KeyPoint (1,2)\nColorList #123456\n");
  CZBAutoPtr<CTemplateBin> bin = new CTemplateBin(7, root.path());
  ASSERT_EQ(bin->LoadTemplates(), S_OK);
  ASSERT_EQ(bin->GetCount(), 3);
  const char *names[] = {"a_soft", "b_arch", "c_bold"};
  // In sorted order, like the names: a_soft has no description file and so no colours, and b_arch
  // lists two.
  const int counts[] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    // Declared inside the loop because the getter refuses an out parameter that still holds the
    // previous template.
    CZBAutoPtr<CFeaturemodelResource> t;
    ASSERT_EQ(bin->GetTemplateAt(i, &t), S_OK);
    EXPECT_EQ(t->GetName(), names[i]);
    EXPECT_EQ(t->GetKind(), 7);
    TemplateColorList colors;
    ASSERT_EQ(t->GetRecommendColors(&colors), S_OK);
    EXPECT_EQ(colors.count, counts[i]) << names[i];
    CZBAutoPtr<CImageData> preview;
    ASSERT_EQ(t->GetPreviewImage(&preview), S_OK);
    ASSERT_TRUE(preview);
    ZBImageSize size;
    ASSERT_EQ(preview->GetSize(&size), S_OK);
    EXPECT_LE(std::max(size.width, size.height), 256u);
    EXPECT_EQ(preview->GetImageRecord()->bits_per_pixel, 32u);
    if (i == 1) {
      EXPECT_EQ(size.width, 256u);
      // Red is kept in the low byte, so the text "#FF0000" reads as 0x0000FF; green sits in the
      // middle and looks the same either way.
      EXPECT_EQ(colors.colors[0], 0x0000FFu);
      EXPECT_EQ(colors.colors[1], 0x00FF00u);
    }
  }
  // Stays null through the calls below, so the first two failures come from the index and not from
  // a filled out parameter.
  CFeaturemodelResource *none = nullptr;
  EXPECT_EQ(bin->GetTemplateAt(3, &none), E_FAIL);
  EXPECT_EQ(bin->GetTemplateAt(-1, &none), E_FAIL);
  EXPECT_EQ(bin->GetTemplateAt(0, nullptr), E_FAIL);
  void *iface = nullptr;
  ASSERT_EQ(bin->QueryInterface(IID_IUnknown, &iface), S_OK);
  static_cast<IUnknown *>(iface)->Release();
  EXPECT_EQ(bin->QueryInterface(ZBIID{{1}}, &iface), E_FAIL);

  // Kind 10 is the first past the valid range and fails, while kind 8 is valid but has no folder
  // under this root, which counts as an empty bin.
  CZBAutoPtr<CTemplateBin> bad = new CTemplateBin(10, root.path());
  EXPECT_EQ(bad->LoadTemplates(), E_FAIL);
  CZBAutoPtr<CTemplateBin> empty = new CTemplateBin(8, root.path());
  EXPECT_EQ(empty->LoadTemplates(), S_OK);
  EXPECT_EQ(empty->GetCount(), 0);
}

TEST(ColorPanel, GroupsColoursAndTheirDefaults) {
  TempDir root;
  // Each group covers different defaults: the first has a gap at Color1, the second a negative
  // count and no GroupColor, the third no name and a count far above the limit.
  WriteFile(root / "featuremodel/Blush.txt",
            "[RecommendColorGroup]\nnColorGroupNum=3\n"
            "[ColorGroup0]\nen=Roses\nGroupColor=#ff0000\nnColorNum=3\nColor0=#010203\nColor2=#0A0b0C\n"
            "[ColorGroup1]\nen=Empty\nnColorNum=-4\n"
            "[ColorGroup2]\nnColorNum=1000\nColor999=#ffffff\nColor1=16\n");
  CZBAutoPtr<CColorPanel2> panel = new CColorPanel2(6, root.path());
  ASSERT_EQ(panel->LoadColorGroups(), S_OK);
  ASSERT_EQ(panel->GetGroupCount(), 3);
  EXPECT_EQ(panel->GetGroupName(0), "Roses");
  EXPECT_EQ(panel->GetGroupRecommendColor(0), 0x0000FFu);
  ASSERT_EQ(panel->GetGroupColorCount(0), 3);
  // "#010203" has red 01, green 02 and blue 03; with red in the low byte that is 0x030201.
  EXPECT_EQ(panel->GetGroupColor(0, 0), 0x030201u);
  EXPECT_EQ(panel->GetGroupColor(0, 1), 0u) << "missing inside the count: black";
  EXPECT_EQ(panel->GetGroupColor(0, 2), 0x0C0B0Au);
  EXPECT_EQ(panel->GetGroupColor(0, 3), 0xFFFFFFFFu);
  EXPECT_EQ(panel->GetGroupRecommendColor(1), 0xFFFFFFFFu) << "no GroupColor";
  EXPECT_EQ(panel->GetGroupColorCount(1), 0);
  EXPECT_EQ(panel->GetGroupName(2), "");
  // The count of 1000 is cut to 256, so Color999 lies past the end and is not read.
  EXPECT_EQ(panel->GetGroupColorCount(2), kColorPanelMaxColors) << "bounded";
  // A value without '#' is read as a plain decimal number.
  EXPECT_EQ(panel->GetGroupColor(2, 1), 16u);
  EXPECT_EQ(panel->GetGroupColor(3, 0), 0xFFFFFFFFu) << "group index equal to the count";
  EXPECT_EQ(panel->GetGroupColor(-1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(panel->GetGroupColorCount(3), 0);
  EXPECT_EQ(panel->GetGroupName(-1), "");
  EXPECT_EQ(panel->GetGroupRecommendColor(3), 0xFFFFFFFFu);
  // Reloading empties first; a missing file gives no groups.
  ASSERT_EQ(panel->LoadColorGroups(), S_OK);
  // Would be 6 if the second load added to the groups of the first.
  EXPECT_EQ(panel->GetGroupCount(), 3);
  // Kind 0 reads "eyeLash.txt", which this test does not write.
  CZBAutoPtr<CColorPanel2> missing = new CColorPanel2(0, root.path());
  ASSERT_EQ(missing->LoadColorGroups(), S_OK);
  EXPECT_EQ(missing->GetGroupCount(), 0);
  // Groups without the count: none.
  WriteFile(root / "featuremodel/eyeLiner.txt", "[ColorGroup0]\nnColorNum=1\nColor0=#ffffff\n");
  CZBAutoPtr<CColorPanel2> uncounted = new CColorPanel2(1, root.path());
  ASSERT_EQ(uncounted->LoadColorGroups(), S_OK);
  // Sections are not searched for: without nColorGroupNum the loop runs zero times, although
  // ColorGroup0 is present in the file.
  EXPECT_EQ(uncounted->GetGroupCount(), 0);
  CZBAutoPtr<CColorPanel2> bad = new CColorPanel2(8, root.path());
  EXPECT_EQ(bad->LoadColorGroups(), E_FAIL);
  EXPECT_STREQ(CColorPanel2::FileName(2), "IRIS.txt");
  EXPECT_EQ(CColorPanel2::FileName(8), nullptr);
  // Names match folders and files ignoring case.
  WriteFile(root / "featuremodel/iris.TXT", "[RecommendColorGroup]\nnColorGroupNum=2\n");
  CZBAutoPtr<CColorPanel2> iris = new CColorPanel2(2, root.path());
  ASSERT_EQ(iris->LoadColorGroups(), S_OK);
  // Two groups are counted although neither has a section; each gets an empty name and no colours.
  EXPECT_EQ(iris->GetGroupCount(), 2);
}

}  // namespace
