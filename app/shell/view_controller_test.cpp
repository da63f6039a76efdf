/*
 * Checks how a view controller chooses language and skin folders under a UI folder, merges their
 * dictionaries into the application's resources and takes them out again at the end of its life.
 * The fixture writes a small UI folder and holds a reference to the application's resources; the
 * tests compare the count and order of the merged dictionaries before, during and after a
 * controller's life. view() has to run before the results are read. Two plain tests cover the
 * rounding of window sizes and the row padding of bitmap headers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <gdk/gdk.h>

#include <filesystem>
#include <fstream>

#include "app_logic.h"
#include "common_controller.h"
#include "my_qui_view_controller.h"
#include "quindle/Application.h"
#include "quindle/QuiImage.h"
#include "quindle/TextBlock.h"
#include "shell_dialogs.h"
#include "shell_ui.h"

namespace {

namespace fs = std::filesystem;
using PubQuindle::Application;
using PubQuindle::Element;
using PubQuindle::Resources;

// A UI folder of its own: languages "de", "en" (with a text file beside the dictionaries),
// "_x" and ".hidden" (skipped), "fr" without its resource file; skin "Default".
class VcFixtureFolder {
 public:
  VcFixtureFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumetta-vc-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs this writable buffer. root_ takes the name
    // only on success, and SetUp tests it for emptiness.
    if (::mkdtemp(pattern.data())) root_ = pattern;
    Dict("Language/en/Lang-Resource.xml", "IDS_LANGUAGE", "en");
    Dict("Language/en/String-Resource.xml", "IDS_GREETING", "Hello");
    Write("Language/en/notes.txt", "not markup");
    Dict("Language/de/Lang-Resource.xml", "IDS_LANGUAGE", "de");
    Dict("Language/_x/Lang-Resource.xml", "IDS_LANGUAGE", "x");
    Dict("Language/.hidden/Lang-Resource.xml", "IDS_LANGUAGE", "hidden");
    Dict("Language/fr/String-Resource.xml", "IDS_GREETING", "Bonjour");
    Dict("Skin/Default/Animation-Res.xml", "Ani_Key", "animation");
    Dict("Skin/Default/Skin-Resource.xml", "Clr_Key", "skin");
    Write("Test.xml", "<Grid id=\"Pan_Test\"/>");
  }
  ~VcFixtureFolder() {
    // With an error_code, remove_all reports a failed removal there and does not throw for it,
    // which matters inside a destructor.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  const std::string &root() const { return root_; }

 private:
  void Write(const std::string &name, const std::string &text) {
    fs::create_directories((fs::path(root_) / name).parent_path());
    std::ofstream(fs::path(root_) / name) << text;
  }
  // Writes a dictionary with a single String entry. Key and value go in unescaped, so they must
  // not hold markup characters.
  void Dict(const std::string &name, const char *key, const char *value) {
    Write(name, std::string("<Language><Language.Resources><String Key=\"") + key + "\">" + value +
                    "</String></Language.Resources></Language>");
  }
  std::string root_;
};

// Gives "" for a null dictionary, a missing key or a value without text. The text is copied into
// out before Release, so the result does not depend on the value's lifetime.
std::string VcText(Resources *dict, const char *key) {
  PubQuindle::QuiValue *value = dict ? dict->RetainResValue(key) : nullptr;
  const char *text = nullptr;
  std::string out = value && value->GetStr(&text) && text ? text : "";
  if (value) value->Release();
  return out;
}

class ViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which is why TearDown tests res_
    // before it releases it.
    ASSERT_FALSE(folder_.root().empty());
    app_ = PubQuindle::CreateApplication();
    ASSERT_NE(app_, nullptr);
    res_ = app_->RetainResource();
    env_.app = app_;
    env_.ui_folder = folder_.root();
    env_.language = "en";
    env_.skin = "Default";
  }
  void TearDown() override {
    if (res_) res_->Release();
  }
  VcFixtureFolder folder_;
  Application *app_ = nullptr;
  Resources *res_ = nullptr;
  QuiViewEnv env_;
  QuiHostWindow host_{nullptr, nullptr, 400, 262, true};
};

TEST_F(ViewControllerTest, MergesTheChosenFoldersInOrderAndRemovesThemWhenItGoes) {
  // Dictionaries may already be merged into the application's resources, so the checks are
  // relative to this count and not to zero.
  const unsigned before = res_->GetMergedResourceCount();
  // The reference keeps the old front dictionary alive, so its address can be compared after the
  // merge; it is released at the end of the test.
  Resources *previous_front = before ? res_->RetainMergedResource(0) : nullptr;
  {
    // The controller lives in an inner scope, so its destructor has run before the final count is
    // taken.
    MyQuiViewController vc("Test.xml", host_, env_);
    vc.view();
    // The listing is sorted. "_x", ".hidden" and "fr" are absent, so only two of the five folders
    // remain.
    EXPECT_EQ(vc.langArray(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(vc.skinArray(), (std::vector<std::string>{"Default"}));
    EXPECT_EQ(vc.selLang(), "en");
    ASSERT_NE(vc.resLang(), nullptr);
    ASSERT_NE(vc.resSkin(), nullptr);
    // The first ".xml" is the kind's dictionary; the later one went to its position 0; the
    // text file was not loaded.
    EXPECT_EQ(VcText(vc.resLang(), "IDS_LANGUAGE"), "en");
    ASSERT_EQ(vc.resLang()->GetMergedResourceCount(), 1u);
    Resources *later = vc.resLang()->RetainMergedResource(0);
    EXPECT_EQ(VcText(later, "IDS_GREETING"), "Hello");
    later->Release();
    EXPECT_EQ(VcText(vc.resSkin(), "Ani_Key"), "animation");  // "Animation-Res.xml" sorts first
    EXPECT_EQ(VcText(vc.resSkin(), "Clr_Key"), "skin");
    // The skin, then the language, then what was there.
    ASSERT_EQ(res_->GetMergedResourceCount(), before + 2);
    // RetainMergedResource hands out a reference, so each result is released once its address has
    // been compared.
    Resources *first = res_->RetainMergedResource(0), *second = res_->RetainMergedResource(1);
    EXPECT_EQ(first, vc.resSkin());
    EXPECT_EQ(second, vc.resLang());
    first->Release();
    second->Release();
    if (previous_front) {
      Resources *third = res_->RetainMergedResource(2);
      EXPECT_EQ(third, previous_front);
      third->Release();
    }
    // Merging again replaces its own dictionaries only.
    vc.loadResIn("Language", "de");
    // Still two more than before: "de" took the place of "en" and was not added beside it.
    EXPECT_EQ(res_->GetMergedResourceCount(), before + 2);
    EXPECT_EQ(VcText(vc.resLang(), "IDS_LANGUAGE"), "de");
    // Without a display no framework window exists and no layout is loaded.
    if (!gdk_display_get_default()) {
      EXPECT_EQ(vc.getQuiWindow(), nullptr);
      EXPECT_EQ(vc.getRootElement(), nullptr);
    }
  }
  EXPECT_EQ(res_->GetMergedResourceCount(), before);
  if (previous_front) previous_front->Release();
}

// Neither choice is in its list. The languages are "de" and "en", so "fr" gives way to "de", and
// "Gone" gives way to "Default", the one skin there is.
TEST_F(ViewControllerTest, ChosenFoldersFallBackToTheFirstListed) {
  env_.language = "fr";  // no resource file: not a language folder
  MyQuiViewController vc("Test.xml", host_, env_);
  vc.setSelSkin("Gone");
  vc.view();
  EXPECT_EQ(vc.selLang(), "de");
  EXPECT_EQ(vc.selSkin(), "Default");
  EXPECT_EQ(VcText(vc.resLang(), "IDS_LANGUAGE"), "de");
}

// A UI folder that does not exist leaves the lists empty and the dictionaries null, and the merged
// list keeps its length.
TEST_F(ViewControllerTest, MissingFoldersMergeNothing) {
  const unsigned before = res_->GetMergedResourceCount();
  env_.ui_folder = folder_.root() + "/none";
  MyQuiViewController vc("Test.xml", host_, env_);
  vc.view();
  EXPECT_TRUE(vc.langArray().empty());
  EXPECT_EQ(vc.resLang(), nullptr);
  EXPECT_EQ(res_->GetMergedResourceCount(), before);
}

// Uses the application's own UI folder, not the fixture's. A controller that left its two
// dictionaries behind would make the count before + 4 on the second pass, and the ASSERT would
// stop the loop there.
TEST_F(ViewControllerTest, AboutOpenedFiftyTimesLeavesTheMergedListAsItWas) {
  env_.ui_folder = std::string(LUMETTA_APP_DIR) + "/Contents/Resources/UI";
  const unsigned before = res_->GetMergedResourceCount();
  for (int i = 0; i < 50; ++i) {
    AboutViewController vc(host_, nullptr, env_);
    vc.view();
    ASSERT_EQ(res_->GetMergedResourceCount(), before + 2);
  }
  EXPECT_EQ(res_->GetMergedResourceCount(), before);
}

// A title takes 22 off the height: 262 becomes 240. Fractions are cut, not rounded: 400.9 gives
// 400, and 262.7 gives 262 untitled or 240 titled. The outputs start at -1, so a value left
// unwritten fails.
TEST(QuiContentSizeTest, TitledWindowsGetTheContentSizeOthersTheFrame) {
  struct Case {
    double w, h;
    bool titled;
    int want_w, want_h;
  } cases[] = {{400, 262, true, 400, 240}, {400, 262, false, 400, 262}, {400.9, 262.7, false, 400, 262},
               {400.9, 262.7, true, 400, 240}};
  for (const Case &c : cases) {
    int w = -1, h = -1;
    QuiContentSize(c.w, c.h, c.titled, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w;
    EXPECT_EQ(h, c.want_h) << c.h << " titled " << c.titled;
  }
}

// Rows are padded to a multiple of 4 bytes before they are multiplied by the height. A width of 7
// at 32 bits is 28 bytes and needs no padding. A zero width or height, a depth of 16 and a null
// header are refused with the same code.
TEST(InitBitmapInfoHeaderTest, SizesAndRefusals) {
  PubQuindle::tagBITMAPINFOHEADER header;
  ASSERT_EQ(InitBitmapInfoHeader(3, 2, 24, &header), 0);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 3);
  EXPECT_EQ(header.biHeight, 2);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, 0u);
  EXPECT_EQ(header.biSizeImage, 24u);  // rows of 9 bytes padded to 12
  // Or-ing the four fields gives zero only when each of them is zero.
  EXPECT_EQ(header.biXPelsPerMeter | header.biYPelsPerMeter | int32_t(header.biClrUsed | header.biClrImportant), 0);
  ASSERT_EQ(InitBitmapInfoHeader(5, 3, 8, &header), 0);
  EXPECT_EQ(header.biSizeImage, 24u);  // 5 bytes padded to 8, three rows
  ASSERT_EQ(InitBitmapInfoHeader(7, 1, 32, &header), 0);
  EXPECT_EQ(header.biSizeImage, 28u);
  const int32_t fail = static_cast<int32_t>(0x80000008u);
  EXPECT_EQ(InitBitmapInfoHeader(0, 2, 24, &header), fail);
  EXPECT_EQ(InitBitmapInfoHeader(3, 0, 24, &header), fail);
  EXPECT_EQ(InitBitmapInfoHeader(3, 2, 16, &header), fail);
  EXPECT_EQ(InitBitmapInfoHeader(3, 2, 24, nullptr), fail);
}

}  // namespace
