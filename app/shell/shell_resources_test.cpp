/*
 * Runs the folder choice, the two resource helpers and the placeholder check against real files.
 * Each fixture test writes a small UI tree into its own temporary folder, points the classes at it
 * and compares names, texts and return values. The application folder and XDG_DATA_HOME are
 * process-wide, so SetUp sets them afresh for each fixture test. The last test feeds damaged
 * copies of the shipped files through the same loading paths.
 */
#include "shell_resources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bundle.h"
#include "profile_helper.h"

namespace {

namespace fs = std::filesystem;

// Paths given to Write() are relative to root_, while the classes under test receive ui_, which is
// root_ + "/UI".
class ResFixture : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is moved under the temporary folder, so that user data looked up through it does
  // not come from the account running the tests.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumetta-shellres-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer; afterwards
    // pattern is the real folder name.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    ui_ = root_ + "/UI";
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    app_ = PubQuindle::CreateApplication();
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Creates missing parent folders and replaces an existing file. The stream is a temporary and
  // closes at the end of the statement, so the file is complete before a test loads it.
  void Write(const std::string &relative, const std::string &content) {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // Keys and texts go in unescaped, so callers must pass text that is already valid in XML.
  static std::string Dict(const std::vector<std::pair<std::string, std::string>> &entries) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Language>\n  <Language.Resources>\n";
    for (const auto &[key, text] : entries) out += "    <String Key=\"" + key + "\">" + text + "</String>\n";
    return out + "  </Language.Resources>\n</Language>\n";
  }
  // The dictionaries are empty because the parser only asks whether Lang-Resource.xml is there.
  void Languages(const std::vector<std::string> &names, const char *folder = "Language") {
    for (const std::string &name : names) Write(std::string("UI/") + folder + "/" + name + "/Lang-Resource.xml", Dict({}));
  }
  // Returns the folder chosen for a preferred language. The profile is declared before the parser,
  // which keeps a plain pointer to it, and so outlives it.
  std::string Choose(const std::string &preferred) {
    CZBAutoPtr<CZBProfileHelper> profile = new CZBProfileHelper;
    CQILanguageParser parser(ui_, profile.get(), preferred);
    EXPECT_EQ(parser.Init(), 1);
    const char *current = parser.GetCurrentLanguage();
    return current ? current : "(none)";
  }

  std::string root_, ui_;
  PubQuindle::Application *app_ = nullptr;
};

// Each tag goes through both mappings: "zh-TW" becomes "zh-Hant" and then "cs". "ru" is not in the
// table and maps to "en", which is found as a wanted folder without needing the default.
TEST_F(ResFixture, LanguageTable) {
  Languages({"cs", "de", "en"});
  EXPECT_EQ(Choose("zh-Hant"), "cs");
  EXPECT_EQ(Choose("zh-TW"), "cs");
  EXPECT_EQ(Choose("zh-CN"), "cs");
  EXPECT_EQ(Choose("ru"), "en");
  EXPECT_EQ(Choose("ru-RU"), "en");
  EXPECT_EQ(Choose("de-DE"), "de");
  EXPECT_EQ(Choose("DE"), "de");
}

// The two steps are checked apart. MapLanguageCode() alone turns "pt-PT" into "en"; only after
// DesktopLanguageCode() has cut it to "pt" does it lead to "br".
TEST_F(ResFixture, MapLanguageCodeTable) {
  struct Case {
    const char *code, *folder;
  } cases[] = {{"en", "en"}, {"zh-Hans", "cs"}, {"zh-hant", "cs"}, {"pt", "br"}, {"PT-BR", "br"}, {"de", "de"},
               {"es", "es"}, {"fr", "fr"},      {"it", "it"},      {"ja", "ja"}, {"ko", "ko"},    {"ru", "en"},
               {"", "en"},   {"pt-PT", "en"}};
  for (const Case &c : cases) EXPECT_EQ(CQILanguageParser::MapLanguageCode(c.code), c.folder) << c.code;
  EXPECT_EQ(CQILanguageParser::DesktopLanguageCode("pt_BR"), "pt-BR");
  EXPECT_EQ(CQILanguageParser::DesktopLanguageCode("pt-PT"), "pt");
  EXPECT_EQ(CQILanguageParser::DesktopLanguageCode("zh-HK"), "zh-Hant");
  EXPECT_EQ(CQILanguageParser::DesktopLanguageCode("zh-Hant-TW"), "zh-Hant");
  EXPECT_EQ(CQILanguageParser::DesktopLanguageCode("zh"), "zh-Hans");
}

// The default is "de", neither the built-in "en" nor the first folder, so the result can only come
// from the setting.
TEST_F(ResFixture, PortugueseFallsBackToTheDefaultLanguage) {
  Languages({"cs", "de", "en", "fr"});  // "de" is not the first
  // "LanguageSet"/"DefaultLanguage" is read from the application settings: a bundle of our own.
  std::string app = root_ + "/App";
  fs::create_directories(app + "/Contents/Resources");
  std::ofstream(app + "/Contents/Resources/ZBProfileHelper.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>LanguageSet</key><dict>"
         "<key>DefaultLanguage</key><string>de</string></dict></dict></plist>\n";
  // Switched before the profile is created and initialised, so that the settings come from the
  // plist just written.
  bundle::SetAppDir(app);
  CZBAutoPtr<CZBProfileHelper> profile = new CZBProfileHelper;
  profile->Init();
  // Checks the precondition: without the setting the parser would fall back to "en" and the
  // failure below would point at the wrong place.
  ASSERT_EQ(profile->GetAppProfileString("LanguageSet", "DefaultLanguage", "en"), "de");
  CQILanguageParser parser(ui_, profile.get(), "pt-BR");
  ASSERT_EQ(parser.Init(), 1);
  EXPECT_STREQ(parser.GetCurrentLanguage(), "de");
  // With "br" present it is the one.
  Languages({"br"});
  // Folders are listed only in Init(), so a fresh parser is set up to see the "br" folder added
  // above.
  CQILanguageParser again(ui_, profile.get(), "pt-BR");
  again.Init();
  EXPECT_STREQ(again.GetCurrentLanguage(), "br");
  bundle::SetAppDir(LUMETTA_APP_DIR);
}

// "_x" and ".y" do hold the file and are dropped for their first character; "de" has a usable name
// but lacks the file. The preferred language alone must not bring it back.
TEST_F(ResFixture, HiddenAndIncompleteFoldersAreNotOffered) {
  Languages({"_x", ".y", "fr"});
  fs::create_directories(ui_ + "/Language/de");  // no Lang-Resource.xml
  CQILanguageParser parser(ui_, nullptr, "de");
  parser.Init();
  EXPECT_EQ(parser.Names(), std::vector<std::string>{"fr"});
  EXPECT_STREQ(parser.GetCurrentLanguage(), "fr");  // no match, no default: the first
}

// The classes look for "language", so this is the exact spelling; the tests that use the default
// of Languages() write "Language" and cover the match without case.
TEST_F(ResFixture, LowerCaseFolderIsTheSameFolder) {
  Languages({"en"}, "language");
  CQILanguageParser parser(ui_, nullptr, "en");
  parser.Init();
  EXPECT_STREQ(parser.GetCurrentLanguage(), "en");
  Write("UI/language/en/App_String.xml", Dict({{"IDS_OK", "OK"}}));
  CQuiStringResHelp strings(app_);
  ASSERT_EQ(strings.Init("App_String.xml", "en", ui_.c_str()), 1);
  EXPECT_EQ(strings.GetString("IDS_OK").value_or("-"), "OK");
}

// A UI folder without skins or languages is no failure: Init() gives 1 and the current name is
// null. Only an empty UI path gives 0.
TEST_F(ResFixture, NoFoldersNoNames) {
  CQILanguageParser languages(ui_, nullptr, "en");
  EXPECT_EQ(languages.Init(), 1);
  EXPECT_EQ(languages.GetCurrentLanguage(), nullptr);
  CQIStyleParser skins(ui_);
  EXPECT_EQ(skins.Init(), 1);
  EXPECT_EQ(skins.GetCurrentSkin(), nullptr);
  CQIStyleParser unknown("");
  EXPECT_EQ(unknown.Init(), 0);
  CQILanguageParser unknown_languages("", nullptr, "en");
  EXPECT_EQ(unknown_languages.Init(), 0);
}

// "Blue" is written first but "Amber" becomes current, since the list is in name order. "_Old" and
// the folder without Skin-Resource.xml are left out.
TEST_F(ResFixture, FirstSkinAndSelection) {
  Write("UI/Skin/Blue/Skin-Resource.xml", Dict({}));
  Write("UI/Skin/Amber/Skin-Resource.xml", Dict({}));
  Write("UI/Skin/_Old/Skin-Resource.xml", Dict({}));
  fs::create_directories(ui_ + "/Skin/Empty");
  CQIStyleParser parser(ui_);
  parser.Init();
  EXPECT_EQ(parser.Names(), (std::vector<std::string>{"Amber", "Blue"}));
  EXPECT_STREQ(parser.GetCurrentSkin(), "Amber");
  parser.SelectSkin("Blue");
  EXPECT_STREQ(parser.GetCurrentSkin(), "Blue");
  parser.SelectSkin("blue");  // exact names only
  parser.SelectSkin("Nope");
  EXPECT_STREQ(parser.GetCurrentSkin(), "Blue");
}

// Follows one helper through adding, repeating, failing and replacing. The order of the calls
// matters, as each expectation builds on the entries left by the earlier ones.
TEST_F(ResFixture, ModuleResourcesReplaceAndNoOp) {
  Write("UI/Skin/A/Skin-Resource.xml", Dict({{"IDS_SKIN", "a"}}));
  Write("UI/Skin/B/Skin-Resource.xml", Dict({{"IDS_SKIN", "b"}}));
  Write("UI/Skin/A/Animation-Res.xml", Dict({{"IDS_ANI", "a"}}));
  Write("UI/Language/en/Lang-Resource.xml", Dict({{"IDS_LANG", "en"}}));
  CQuiModuleResHelp helper(app_);
  helper.SetUIFolder(ui_);
  // An empty name is refused before anything is created or loaded.
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResSkin, "", nullptr), 0);
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResSkin, "A", nullptr), 1);
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResAnimation, "A", nullptr), 1);
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResLanguage, "en", nullptr), 1);
  // The pointer is borrowed, so it is not released here. It stays good for the whole test because
  // the helper creates the merged dictionary once and then only changes its contents.
  PubQuindle::Resources *merged = helper.GetMergedResource();
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->GetMergedResourceCount(), 3u);
  // Reads a text through the merged dictionary. The value comes with a reference, so it is
  // released, but only after the text has been copied into result.
  auto text = [merged](const char *key) {
    PubQuindle::QuiValue *value = merged->RetainResValue(key);
    const char *out = nullptr;
    std::string result = value && value->GetStr(&out) && out ? out : "(none)";
    if (value) value->Release();
    return result;
  };
  EXPECT_EQ(text("IDS_SKIN"), "a");
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResSkin, "A", nullptr), 0);  // same name: no-op
  EXPECT_EQ(merged->GetMergedResourceCount(), 3u);
  // There is no such folder, so loading fails before "A" is taken out.
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResSkin, "Missing", nullptr), 0);  // keeps the old one
  EXPECT_EQ(text("IDS_SKIN"), "a");
  EXPECT_EQ(helper.AddResource(CQuiModuleResHelp::ResSkin, "B", nullptr), 1);
  // Still three: the old skin was removed, not just covered by the new one.
  EXPECT_EQ(merged->GetMergedResourceCount(), 3u);
  EXPECT_EQ(text("IDS_SKIN"), "b");
  EXPECT_STREQ(helper.NameOf(CQuiModuleResHelp::ResSkin), "B");
  // The replaced skin went to the end: animation, language, skin.
  PubQuindle::Resources *last = merged->RetainMergedResource(2);
  ASSERT_NE(last, nullptr);
  PubQuindle::QuiValue *value = last->RetainResValue("IDS_SKIN");
  EXPECT_NE(value, nullptr);
  if (value) value->Release();
  last->Release();
}

// These expect the plain joined path, which is the result when nothing under "/u" matches. Type 4
// is outside the enum and gives the folder alone, and only the string type uses the suffix.
TEST_F(ResFixture, BuildResourcePathTable) {
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 0, "S", nullptr), "/u/Skin/S/Skin-Resource.xml");
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 1, "S", nullptr), "/u/Skin/S/Animation-Res.xml");
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 2, "en", nullptr), "/u/Language/en/Lang-Resource.xml");
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 3, "en", nullptr), "/u/Language/en/String-Resource.xml");
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 3, "en", "Mac"), "/u/Language/en/String-Resource-Mac.xml");
  EXPECT_EQ(CQuiModuleResHelp::BuildResourcePath("/u", 4, "en", nullptr), "/u");
}

// Goes through the ways to get no text: no table, an unknown id, a value that is not a string, and
// a null id. Init() must report 0 for an empty language, a missing language folder and an empty UI
// folder.
TEST_F(ResFixture, GetStringNilCases) {
  Write("UI/Language/en/App_String.xml",
        "<?xml version=\"1.0\"?>\n<Language><Language.Resources><String Key=\"IDS_OK\">OK</String>"
        "<Long Key=\"IDS_NUMBER\">5</Long></Language.Resources></Language>\n");
  CQuiStringResHelp none(app_);
  EXPECT_FALSE(none.GetString("IDS_OK").has_value());  // no table
  EXPECT_EQ(none.Init("App_String.xml", "", ui_.c_str()), 0);
  EXPECT_EQ(none.Init("App_String.xml", "xx", ui_.c_str()), 0);
  CQuiStringResHelp strings(app_);
  ASSERT_EQ(strings.Init("App_String.xml", "en", ui_.c_str()), 1);
  EXPECT_EQ(strings.GetString("IDS_OK").value_or("-"), "OK");
  EXPECT_FALSE(strings.GetString("IDS_MISSING").has_value());
  // The id exists but holds a Long, so the type check refuses it; the number is not turned into
  // text.
  EXPECT_FALSE(strings.GetString("IDS_NUMBER").has_value());  // not text
  EXPECT_FALSE(strings.GetString(nullptr).has_value());
  CQuiStringResHelp no_folder(app_);
  EXPECT_EQ(no_folder.Init("App_String.xml", "en", ""), 0);
}

// German breaks the rules in three ways: IDS_B has %s where English has a second %d, IDS_C adds a
// placeholder, and IDS_E uses %x.
TEST_F(ResFixture, PlaceholdersCheckedAtLoad) {
  Write("UI/Language/en/App_String.xml",
        Dict({{"IDS_A", "%s photos"}, {"IDS_B", "%d of %d"}, {"IDS_C", "plain"}, {"IDS_D", "100%% %n"}}));
  Write("UI/Language/de/App_String.xml",
        Dict({{"IDS_A", "%s Fotos"}, {"IDS_B", "%d von %s"}, {"IDS_C", "%s schlicht"}, {"IDS_E", "%x"}}));
  CQuiStringResHelp en(app_);
  ASSERT_EQ(en.Init("App_String.xml", "en", ui_.c_str()), 1);
  // English is checked against the allowed placeholders too. "100%%" would pass; the %n is what
  // gets IDS_D refused.
  EXPECT_EQ(en.RefusedIds(), (std::set<std::string>{"IDS_D"}));
  // For "en" no second table is loaded, so a refused id has nothing to stand in for it.
  EXPECT_FALSE(en.GetString("IDS_D").has_value());
  CQuiStringResHelp de(app_);
  ASSERT_EQ(de.Init("App_String.xml", "de", ui_.c_str()), 1);
  EXPECT_EQ(de.RefusedIds(), (std::set<std::string>{"IDS_B", "IDS_C", "IDS_E"}));
  EXPECT_EQ(de.GetString("IDS_A").value_or("-"), "%s Fotos");
  EXPECT_EQ(de.GetString("IDS_B").value_or("-"), "%d of %d");  // the English text stands in
  EXPECT_EQ(de.GetString("IDS_C").value_or("-"), "plain");
  // IDS_E has no English text, so the refusal leaves nothing to show.
  EXPECT_FALSE(de.GetString("IDS_E").has_value());
}

// The list keeps the order of appearance and the positions as written. "%%" takes no argument and
// is not listed, so "100%%" gives an empty list, which is different from the nullopt of a refused
// text.
TEST(FormatPlaceholdersTest, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(FormatPlaceholders("plain"), V{});
  EXPECT_EQ(FormatPlaceholders("%s and %d, %u"), (V{"%s", "%d", "%u"}));
  EXPECT_EQ(FormatPlaceholders("100%%"), V{});
  EXPECT_EQ(FormatPlaceholders("%2$s %1$s"), (V{"%2$s", "%1$s"}));
  // Widths, precision and length modifiers are refused even before an allowed letter, as is a text
  // that ends inside a placeholder.
  for (const char *bad : {"%n", "%x", "%5s", "%5sd", "abc %12", "%", "%.3f", "%ls", "abc %"})
    EXPECT_FALSE(FormatPlaceholders(bad).has_value()) << bad;
}

// Mutated skin, language and string files load or are refused without a crash; a text with a
// bad placeholder is never handed out.
TEST_F(ResFixture, MutatedFilesNoCrash) {
  // The starting point is the shipped files, so that most bytes are still well formed and the
  // edits get past the start of the parser.
  const std::string shipped = std::string(LUMETTA_SOURCE_DIR) + "/resources/UI";
  std::vector<std::pair<std::string, std::string>> sources = {
      {"Skin/S/Skin-Resource.xml", shipped + "/Skin/Default/Skin-Resource.xml"},
      {"Language/en/Lang-Resource.xml", shipped + "/Language/en/Lang-Resource.xml"},
      {"Language/en/App_String.xml", shipped + "/Language/en/App_String.xml"},
  };
  // The fixed seed makes each run produce the same edits, so a failing round can be repeated.
  std::mt19937 random(20261218);
  // Characters with a meaning in XML or in placeholders, plus a control character and a byte that
  // is not valid UTF-8. Picking from sizeof - 1 leaves out the closing zero.
  const char kInserts[] = "<>&\"%sdn$\x01\xff/";
  for (int round = 0; round < 500; ++round) {
    // Takes the three files in turn, each time from its shipped content, so edits do not pile up
    // over the rounds.
    const auto &[relative, source] = sources[round % sources.size()];
    std::ifstream in(source, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty source would mean a wrong path, and the remainder below would divide by zero.
    ASSERT_FALSE(content.empty()) << source;
    // One to eight edits, each removing up to 16 bytes, inserting one byte or overwriting one.
    for (int edits = 1 + int(random() % 8); edits-- > 0;) {
      size_t at = random() % content.size();
      switch (random() % 3) {
        case 0: content.erase(at, 1 + random() % 16); break;
        case 1: content.insert(at, 1, kInserts[random() % (sizeof kInserts - 1)]); break;
        default: content[at] = char(random());
      }
      // An erase can take the last bytes; the next edit needs at least one byte to choose a
      // position.
      if (content.empty()) content = "<";
    }
    Write("UI/" + relative, content);
    // The path decides which loader is used. "Lang-" with its hyphen occurs only in
    // Lang-Resource.xml and not in the folder name "Language", so App_String.xml reaches the last
    // branch.
    if (relative.rfind("Skin", 0) == 0) {
      CQuiModuleResHelp helper(app_);
      helper.SetUIFolder(ui_);
      // The result is ignored on purpose: a damaged file may load or be refused, and either is
      // fine as long as the call returns.
      helper.AddResource(CQuiModuleResHelp::ResSkin, "S", nullptr);
    } else if (relative.find("Lang-") != std::string::npos) {
      CQuiModuleResHelp helper(app_);
      helper.SetUIFolder(ui_);
      helper.AddResource(CQuiModuleResHelp::ResLanguage, "en", nullptr);
    } else {
      CQuiStringResHelp strings(app_);
      // With "en" there is no table to fall back on, so a text that comes back is the file's own
      // and must have passed the check at load.
      if (strings.Init("App_String.xml", "en", ui_.c_str()))
        for (const char *id : {"IDS_OK", "IDS_APPTITLE", "IDS_CheckInternet", "IDS_Menu_File"})
          if (std::optional<std::string> text = strings.GetString(id)) EXPECT_TRUE(FormatPlaceholders(*text)) << *text;
    }
  }
}

}  // namespace
