// Settings store and support folders, against the shipped settings files.
#include "profile_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "document_manager.h"
#include "store_test_support.h"

namespace {

using store_test::StoreTest;
using store_test::TempFolder;

// Returns the raw bytes of a file. A file that cannot be opened gives the same empty string as an
// empty one, so a comparison with "" alone does not show that the file exists.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller reads it back. Old content is truncated, and NUL bytes inside
// `text` are written too.
void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Permission bits only, without the file type. A failed stat gives 0, which matches none of the
// modes the tests expect, so a missing file fails the comparison.
unsigned ModeOf(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The tests plant or inspect files under SupportDir() directly and go through `helper_` for the
// rest. As the helper caches nothing, a file replaced behind its back is seen by the next call.
class StoreProfileTest : public StoreTest {
 protected:
  std::string ProfileDir() const { return SupportDir() + "/Profile"; }
  std::string UserFile() const { return ProfileDir() + "/UsersProfile.plist"; }
  // Replaces the user's file by a dictionary with one section "T" holding `body`.
  void WriteUserSection(const std::string &body) {
    // A fatal assertion leaves only this function: the calling test carries on and then fails on
    // its own expectations.
    ASSERT_TRUE(bundle::MakeDirs(ProfileDir()));
    WriteText(UserFile(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>T</key><dict>" +
                  body + "</dict></dict></plist>");
  }
  CZBProfileHelper helper_;
};

// Every key the program reads, with the value the shipped files give it.
struct ShippedKey {
  // Chooses the file: true reads the user settings, false the application settings. It matters for
  // "SkinSelectDlg", a section both files have.
  bool user;
  const char *section;
  const char *key;
  int value;
};
const ShippedKey kShippedIntegers[] = {
    {false, "FilterImageSize", "Max", 8000},
    {false, "FilterImageSize", "Min", 480},
    {false, "FilterImageSize", "LargeExport", 4800},
    {false, "SkinSelectDlg", "Threshold", 30},
    {false, "SkinSelectDlg", "MaxSize", 2000},
    {false, "SkinSelectDlg", "MaxFaceMultiple", 6},
    {true, "App", "WindowOriginX", -1},
    {true, "App", "WindowOriginY", -1},
    {true, "App", "WindowWidth", -1},
    {true, "App", "WindowHeight", -1},
    {true, "ExportSetting", "CreateSubFolder", 0},
    {true, "ExportSetting", "ResizeIndex", 0},
    {true, "ExportSetting", "FormatIndex", 0},
    {true, "ExportSetting", "FileNameRule", 0},
    {true, "ExportSetting", "QualityIndex", 0},
    {true, "ExportSetting", "CustomQuality", 100},
    {true, "GeneralSetting", "AdjustDemo_NeedShow", 1},
    {true, "GeneralSetting", "DeleteFaceDlg", 1},
    {true, "GeneralSetting", "DeletePicDlg", 1},
    {true, "GeneralSetting", "DeletePreviewStyleDlg", 1},
    {true, "GeneralSetting", "ShowWaringOpenDlg", 1},
    {true, "GeneralSetting", "SelectStyle_FIRSTLOAD", 1},
    {true, "GeneralSetting", "CleanupPanel_FIRSTLOAD", 1},
    {true, "GeneralSetting", "SkinTools_FIRSTLOAD", 1},
    {true, "GeneralSetting", "DIYLastIndex", 1001},
    {true, "SidePanel", "LastPanel", 0},
    {true, "DeSpotDlg", "SpotRadius", 10},
    {true, "DeSpotDlg", "EditMode", -1},
    {true, "SkinSelectDlg", "BrushRadius", 10},
    {true, "SkinSelectDlg", "EraserRadius", 10},
    {true, "SkinSelectDlg", "EditMode", -1},
    {true, "UpdateSetting", "ShowUpdateDlg", 1},
};

// Each lookup passes a default that no row of the table holds, so a missing key shows up as
// kAbsent. A default of -1 would hide a missing "WindowWidth", whose shipped value is -1 as well.
TEST_F(StoreProfileTest, ShippedFilesHoldEveryKeyTheProgramReads) {
  constexpr int kAbsent = -123456;  // no shipped value equals it
  for (const ShippedKey &k : kShippedIntegers) {
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    int got = k.user ? helper_.GetUserProfileInt(k.section, k.key, kAbsent)
                     : helper_.GetAppProfileInt(k.section, k.key, kAbsent);
    EXPECT_EQ(got, k.value);
  }
  // Texts: the open types must list real extensions, or every import is refused.
  std::string open = helper_.GetAppProfileString("PhotoSupport", "OpenType", "");
  // Semicolons are put around both the list and the extension so that only whole entries match,
  // the first and last included: ";tif;" is not found in ";tiff;".
  for (const char *ext : {"jpg;", "jpeg;", "png;", "bmp;", "tif;", "tiff;", "cr2;", "nef;", "dng;"})
    EXPECT_NE((";" + open + ";").find(std::string(";") + ext), std::string::npos) << ext;
  std::string raw = helper_.GetAppProfileString("PhotoSupport", "RawFileType", "");
  EXPECT_NE((";" + raw + ";").find(";nef;"), std::string::npos);
  EXPECT_EQ((";" + raw + ";").find(";jpg;"), std::string::npos);
  EXPECT_EQ(helper_.GetAppProfileString("LanguageSet", "DefaultLanguage", "x"), "en");
  EXPECT_EQ(helper_.GetAppProfileString("LanguageSet", "SupportLanguageSet", "x"), "en");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(helper_.GetAppProfileString("ExportFormat", "Resolution", "").rfind("1;2;", 0), 0u);
  // Texts whose default the caller supplies (the Pictures folder) are shipped empty.
  EXPECT_EQ(helper_.GetUserProfileString("OpenFolder", "HistoryFolders", "/pics"), "/pics");
  EXPECT_EQ(helper_.GetUserProfileString("ExportSetting", "ExportPath", "/pics"), "/pics");
  // The section "SkinSelectDlg" exists in both files with different keys.
  EXPECT_EQ(helper_.GetAppProfileInt("SkinSelectDlg", "BrushRadius", kAbsent), kAbsent);
  // "Threshold" is 30 in the application file, so getting kAbsent here shows that user reads never
  // fall through to that file.
  EXPECT_EQ(helper_.GetUserProfileInt("SkinSelectDlg", "Threshold", kAbsent), kAbsent);
}

TEST_F(StoreProfileTest, FirstReadCreatesTheProfileFolderAndTheUserFilePrivately) {
  // Has to precede any user read, since even a read creates the folder and the file by way of
  // publicFilepathGet().
  EXPECT_FALSE(std::filesystem::exists(ProfileDir()));
  EXPECT_EQ(helper_.GetUserProfileInt("GeneralSetting", "DIYLastIndex", 7), 1001);
  // The file exists by now but lacks this key, so the caller's 7 comes back rather than anything
  // shipped.
  EXPECT_EQ(helper_.GetUserProfileInt("GeneralSetting", "NoSuchKey", 7), 7);
  ASSERT_TRUE(std::filesystem::is_regular_file(UserFile()));
  EXPECT_EQ(ModeOf(ProfileDir()), 0700u);
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
  EXPECT_EQ(helper_.SetUserProfileInt("SidePanel", "LastPanel", 3), 1);
  // Checked again because a write puts a new file in place by rename; the mode is that of the
  // temporary file, not one inherited from the old file.
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
}

TEST_F(StoreProfileTest, ValuesAndDefaults) {
  WriteUserSection(
      "<key>num</key><integer>42</integer>"
      "<key>neg</key><integer>-5</integer>"
      "<key>empty</key><string></string>"
      "<key>lead</key><string> -12x</string>"
      "<key>plus</key><string>+7</string>"
      "<key>word</key><string>abc</string>"
      "<key>real</key><real>3.75</real>"
      "<key>yes</key><true/>"
      "<key>huge</key><string>99999999999</string>"
      "<key>text</key><string>caf\xC3\xA9 &amp; \"q\"</string>"
      "<key>list</key><array><string>x</string></array>"
      "<key>sub</key><dict/>");
  // Values become text first and then an integer. 3.75 becomes "3.75" and its prefix is 3; true
  // becomes "1"; " -12x" stops at the x and gives -12; 99999999999 saturates at 2147483647. "abc"
  // is text without a number and gives 0, whereas an empty text, an array, a dictionary or an
  // absent key gives the default 99.
  struct Case {
    const char *key;
    int expected;
  } cases[] = {
      {"num", 42},  {"neg", -5},  {"empty", 99}, {"lead", -12},        {"plus", 7},    {"word", 0},
      {"real", 3},  {"yes", 1},   {"missing", 99}, {"huge", 2147483647}, {"list", 99}, {"sub", 99},
  };
  for (const Case &c : cases) EXPECT_EQ(helper_.GetUserProfileInt("T", c.key, 99), c.expected) << c.key;
  EXPECT_EQ(helper_.GetUserProfileInt("NoSection", "num", 99), 99);
  // The parser turns &amp; back into &, and the two UTF-8 bytes of the accented letter pass
  // unchanged.
  EXPECT_EQ(helper_.GetUserProfileString("T", "text", "d"), "caf\xC3\xA9 & \"q\"");
  EXPECT_EQ(helper_.GetUserProfileString("T", "num", "d"), "42");
  EXPECT_EQ(helper_.GetUserProfileString("T", "empty", "d"), "d");
  // A null default stands for an empty string, so callers get a valid string either way.
  EXPECT_EQ(helper_.GetUserProfileString("T", "missing", nullptr), "");
  EXPECT_EQ(helper_.GetUserProfileInt(nullptr, "num", 99), 99);
  EXPECT_EQ(helper_.GetUserProfileInt("T", nullptr, 99), 99);
}

TEST_F(StoreProfileTest, SettersKeepTheRestOfTheFile) {
  // First access in this test: the shipped file is copied before the section is added, which is
  // why the untouched keys below still have their shipped values.
  EXPECT_EQ(helper_.SetUserProfileInt("NewSection", "Only", -3), 1);
  EXPECT_EQ(helper_.SetUserProfileString("ExportSetting", "ExportPath", "/tmp/o'ne \xC3\xA9"), 1);
  EXPECT_EQ(helper_.SetUserProfileInt("ExportSetting", "ResizeIndex", 4), 1);

  CZBAutoPtr<CZBProfileHelper> other_ptr = new CZBProfileHelper;  // a shared object, as handed out
  CZBProfileHelper &other = *other_ptr;  // nothing is cached: a second object sees the file
  EXPECT_EQ(other.GetUserProfileInt("NewSection", "Only", 0), -3);
  EXPECT_EQ(other.GetUserProfileString("ExportSetting", "ExportPath", ""), "/tmp/o'ne \xC3\xA9");
  EXPECT_EQ(other.GetUserProfileInt("ExportSetting", "ResizeIndex", 0), 4);
  EXPECT_EQ(other.GetUserProfileInt("ExportSetting", "CustomQuality", 0), 100);
  EXPECT_EQ(other.GetUserProfileInt("GeneralSetting", "DIYLastIndex", 0), 1001);
  // A number is stored as a number, a text as a text.
  std::string xml = ReadText(UserFile());
  // The number goes through uint64_t as 2^64 - 3 and must still be written as -3. The two tabs are
  // the indentation of a key inside a section, so this match depends on the exact XML layout.
  EXPECT_NE(xml.find("<key>Only</key>\n\t\t<integer>-3</integer>"), std::string::npos) << xml;
  // A null value is refused before the file is touched, and a null section likewise on the next
  // line.
  EXPECT_EQ(helper_.SetUserProfileString("A", "B", nullptr), 0);
  EXPECT_EQ(helper_.SetUserProfileInt(nullptr, "B", 1), 0);
}

TEST_F(StoreProfileTest, BinaryUserFileIsReadAndWrittenBackAsXml) {
  store::PlistPtr root(plist_new_dict());
  plist_t section = plist_new_dict();
  // Stores a negative number the way SetUserProfileInt does, sign-extended to 64 bits and then
  // reinterpreted as unsigned.
  plist_dict_set_item(section, "SpotRadius", plist_new_uint(static_cast<uint64_t>(int64_t{-25})));
  // From here `root` owns `section`; freeing it separately would free it twice.
  plist_dict_set_item(root.get(), "DeSpotDlg", section);
  char *bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bin, &length);
  ASSERT_TRUE(bin);
  ASSERT_TRUE(bundle::MakeDirs(ProfileDir()));
  // The length is passed explicitly because a binary property list contains NUL bytes, at which a
  // plain C string would end.
  WriteText(UserFile(), std::string(bin, length));
  plist_to_bin_free(bin);
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), -25);
  // Setting one key rewrites the whole file, so the format changes to XML and "SpotRadius" has to
  // be carried over from the binary form.
  EXPECT_EQ(helper_.SetUserProfileInt("DeSpotDlg", "EditMode", 2), 1);
  EXPECT_EQ(ReadText(UserFile()).rfind("<?xml", 0), 0u);
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), -25);
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "EditMode", 0), 2);
}

TEST_F(StoreProfileTest, DamagedUserFileIsSetAsideAndReplacedByDefaults) {
  // Four kinds of damage: plain garbage, a well-formed list whose top level is an array, a binary
  // header followed by junk, and an empty file.
  const std::string damaged[] = {
      "not a property list \x01\x02",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
      "bplist00\xFF\xFF\xFF",
      "",
  };
  for (const std::string &content : damaged) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(bundle::MakeDirs(ProfileDir()));
    WriteText(UserFile(), content);
    // The 10 comes from the fresh copy of the shipped file; had the repair ended in an empty
    // dictionary, the default 0 would come back.
    EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), 10);
    // Each damaged file keeps a name of its own: the newest holds this content.
    const std::vector<std::string> aside = store_test::SetAsideFilesOf(UserFile());
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadText(aside.back()), content);
    // Leaves a healthy file behind, so the next round's damage is a new event with its own
    // set-aside file.
    EXPECT_EQ(helper_.SetUserProfileInt("DeSpotDlg", "SpotRadius", 20), 1);
    EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), 20);
    EXPECT_EQ(helper_.GetUserProfileInt("UpdateSetting", "ShowUpdateDlg", 0), 1);
  }
  // A later damaged file never overwrote an earlier one; the last three are kept.
  const std::vector<std::string> aside = store_test::SetAsideFilesOf(UserFile());
  // Fatal on purpose: with another count the loop below could index past the end of `damaged`.
  ASSERT_EQ(aside.size(), 3u);
  // Four files were set aside and the oldest was pruned, so the list, oldest first, begins with
  // damaged[1]: aside[0] is the array file and aside[2] the empty one.
  for (size_t i = 0; i < aside.size(); ++i) EXPECT_EQ(ReadText(aside[i]), damaged[i + 1]);
}

TEST_F(StoreProfileTest, DamagedOrMissingApplicationFileGivesDefaults) {
  TempFolder app;
  std::string resources = app.path() + "/Contents/Resources";
  ASSERT_TRUE(bundle::MakeDirs(resources));
  // Resources are now looked up in a folder that has no settings files at all, which is the
  // missing case; the unclosed XML written further down is the damaged one.
  bundle::SetAppDir(app.path());
  EXPECT_EQ(helper_.GetAppProfileInt("FilterImageSize", "Max", 8000), 8000);
  EXPECT_EQ(helper_.GetAppProfileString("LanguageSet", "DefaultLanguage", "en"), "en");
  WriteText(resources + "/ZBProfileHelper.plist", "<plist><dict><key>x</key>");
  EXPECT_EQ(helper_.GetAppProfileInt("FilterImageSize", "Min", 480), 480);
  EXPECT_EQ(ReadText(resources + "/ZBProfileHelper.plist"), "<plist><dict><key>x</key>");  // never written

  // Without its resource the user file cannot be copied: reads give defaults, and a write starts
  // a new file rather than losing the setting.
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 10), 10);
  // Loading falls back to an empty dictionary when there is nothing to copy, so the new file holds
  // just this section.
  EXPECT_EQ(helper_.SetUserProfileInt("DeSpotDlg", "SpotRadius", 12), 1);
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 10), 12);
}

TEST_F(StoreProfileTest, UnwritableUserFileReportsFailure) {
  // The user file's path is a folder: nothing can be read or written there.
  ASSERT_TRUE(bundle::MakeDirs(UserFile()));
  EXPECT_EQ(helper_.GetUserProfileInt("DeSpotDlg", "SpotRadius", 9), 9);
  EXPECT_EQ(helper_.SetUserProfileInt("DeSpotDlg", "SpotRadius", 12), 0);
}

// Each setter loads the whole file, changes one key and writes it all back. The process-wide mutex
// must cover all of that: if two threads loaded the same state, the later rename would drop the
// other's key.
TEST_F(StoreProfileTest, ConcurrentSettersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // One helper per thread shows that the locking does not depend on sharing an object.
      CZBProfileHelper h;
      for (int k = 0; k < kKeys; ++k)
        h.SetUserProfileInt("Threads", ("t" + std::to_string(t) + "k" + std::to_string(k)).c_str(), t * 100 + k);
    });
  for (auto &th : threads) th.join();
  // Values are unique because k stays below 100: thread 2, key 7 holds 207. A key landing under
  // the wrong name would therefore be noticed, and a lost one gives -1.
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(helper_.GetUserProfileInt("Threads", ("t" + std::to_string(t) + "k" + std::to_string(k)).c_str(), -1),
                t * 100 + k);
}

TEST_F(StoreProfileTest, SectionReadersAndWriter) {
  store::PlistPtr app = ProFileInfo::appProfileGetWithKey("FilterImageSize");
  ASSERT_TRUE(app);
  EXPECT_EQ(plist_dict_get_size(app.get()), 3u);
  EXPECT_FALSE(ProFileInfo::appProfileGetWithKey("Custom"));

  store::PlistPtr section(plist_new_dict());
  // Refused before the file is read, so no empty section appears, as the next line confirms.
  EXPECT_FALSE(UserInfoProfile::userProfileWrite(section.get(), "Empty"));  // empty: not written
  EXPECT_FALSE(UserInfoProfile::userProfileGetWithKey("Empty"));
  plist_dict_set_item(section.get(), "k", plist_new_string("v"));
  // The writer stores a copy, so `section` still belongs to this test and is freed here.
  EXPECT_TRUE(UserInfoProfile::userProfileWrite(section.get(), "Mine"));
  store::PlistPtr back = UserInfoProfile::userProfileGetWithKey("Mine");
  ASSERT_TRUE(back);
  EXPECT_EQ(store::PlistValueText(plist_dict_get_item(back.get(), "k")).value_or(""), "v");
  // Writing one section left the others alone: 0 is the shipped value, while 5 would mean the
  // section was lost.
  EXPECT_EQ(helper_.GetUserProfileInt("SidePanel", "LastPanel", 5), 0);
}

TEST_F(StoreProfileTest, SupportFolders) {
  using M = LumettaDocumentManager;
  EXPECT_TRUE(M::createApplicationSupportDocumentsWithFileName("Customstyle2", kSupportModeProduct));
  EXPECT_TRUE(std::filesystem::is_directory(SupportDir() + "/Customstyle2"));
  // The same call returns false once the folder exists, so false does not by itself mean that the
  // folder is unavailable.
  EXPECT_FALSE(M::createApplicationSupportDocumentsWithFileName("Customstyle2", kSupportModeProduct));
  EXPECT_EQ(M::getApplicationSupportDocumentWithDocumentName("LastDIY", "a.txt", kSupportModeProduct),
            SupportDir() + "/LastDIY/a.txt");
  // Asking for a path inside "LastDIY" created the folder as a side effect.
  EXPECT_TRUE(std::filesystem::is_directory(SupportDir() + "/LastDIY"));
  EXPECT_EQ(M::getApplicationSupportDocumentWithDocumentName("CustomMakeup", nullptr, kSupportModeDataHome),
            DataHome() + "/CustomMakeup");
  // Names never leave the base folder.
  for (const char *bad : {"", "..", "../x", "a/../b", "/etc", "a//b"})
    EXPECT_EQ(M::getApplicationSupportDocumentWithDocumentName(bad, nullptr, kSupportModeProduct), "") << bad;
  // The document name is checked as well as the folder name, and a refusal is an empty path.
  EXPECT_EQ(M::getApplicationSupportDocumentWithDocumentName("Profile", "../x", kSupportModeProduct), "");
  EXPECT_FALSE(M::createApplicationSupportDocumentsWithFileName("..", kSupportModeProduct));

  EXPECT_TRUE(M::createProfilePlistWithProfile(kProfileKindApplication));
  EXPECT_TRUE(std::filesystem::is_regular_file(SupportDir() + "/Profile/ZBProfileHelper.plist"));
  EXPECT_FALSE(M::createProfilePlistWithProfile(2));
}

TEST_F(StoreProfileTest, MainIniKeepsOtherKeys) {
  EXPECT_FALSE(store::GetMainIniValue("never"));
  // A null key reads as absent, and a null value below is reported as a failed write.
  EXPECT_FALSE(store::GetMainIniValue(nullptr));
  EXPECT_TRUE(store::SetMainIniValue("a", "1"));
  EXPECT_TRUE(store::SetMainIniValue("b", "two"));
  EXPECT_FALSE(store::SetMainIniValue("c", nullptr));
  // Still there after "b" was set, since each write starts from the file's current content.
  EXPECT_EQ(store::GetMainIniValue("a").value_or(""), "1");
  EXPECT_EQ(store::GetMainIniValue("b").value_or(""), "two");
  EXPECT_EQ(store::MainIniPath(), SupportDir() + "/Profile/MainIni.plist");
}

}  // namespace
