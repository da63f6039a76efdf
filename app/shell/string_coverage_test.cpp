// Every text id the code and the markup use exists in each shipped language, with the English
// text's placeholders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "text_format.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so it adds no ids or texts instead of
// failing here.
std::string CoverageRead(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool CoverageIsTestFile(const fs::path &path) {
  std::string name = path.filename().string();
  if (name.find("_test.") != std::string::npos || name.find("test_") == 0) return true;
  for (const auto &part : path)
    if (part == "testing" || part == "testdata") return true;
  return false;
}

// Ids used by the program's code and markup (definitions in markup, Key="...", left out).
std::map<std::string, std::string> CoverageUsedIds(const fs::path &source) {
  std::map<std::string, std::string> used;  // id → a file using it
  // Matches anywhere in a file, comments included, so an id named only in a comment needs a text
  // as well.
  const std::regex id("\\b(IDS|IDD)_[A-Za-z0-9_]+");
  const std::regex definition("Key=\"(IDS|IDD)_[A-Za-z0-9_]+\"");
  for (const char *folder : {"app", "ui_framework", "services", "resources/UI"}) {
    for (const auto &entry : fs::recursive_directory_iterator(source / folder)) {
      const fs::path &path = entry.path();
      std::string ext = path.extension().string();
      if (!entry.is_regular_file() || CoverageIsTestFile(path)) continue;
      if (ext != ".cpp" && ext != ".h" && ext != ".xml") continue;
      if (path.string().find("/Language/") != std::string::npos) continue;
      std::string text = CoverageRead(path);
      // Removes whole definitions, so an id that markup defines but nothing refers to is not
      // demanded; a reference to it elsewhere still counts.
      if (ext == ".xml") text = std::regex_replace(text, definition, "");
      // The first file found for an id is kept and later uses change nothing, so a failure names
      // one user of the id, not all.
      for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
        used.emplace(it->str(), path.lexically_relative(source).string());
    }
  }
  return used;
}

// The texts of one language folder, from all its dictionaries.
std::map<std::string, std::string> CoverageTexts(const fs::path &folder) {
  std::map<std::string, std::string> texts;
  // Takes entries whose only attribute is Key and whose text has no child elements; a used id
  // written otherwise is reported as lacking.
  const std::regex entry("<String Key=\"([^\"]+)\">([^<]*)</String>");
  for (const auto &file : fs::directory_iterator(folder)) {
    if (file.path().extension() != ".xml") continue;
    std::string text = CoverageRead(file.path());
    // Of a key met twice, the text read last stays; directory order is unspecified, so keep keys
    // unique across a folder's dictionaries.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
      texts[(*it)[1]] = (*it)[2];
  }
  return texts;
}

TEST(StringCoverageTest, EveryUsedIdInEachShippedLanguage) {
  const fs::path source = LUMETTA_SOURCE_DIR;
  std::map<std::string, std::string> used = CoverageUsedIds(source);
  // Guards against a scan that found next to nothing, with which the check for missing ids would
  // pass without testing much.
  ASSERT_GT(used.size(), 40u);  // the menu table alone has 32
  EXPECT_TRUE(used.count("IDS_CheckInternet"));
  EXPECT_TRUE(used.count("IDD_TipMouth"));
  const fs::path languages = source / "resources/UI/Language";
  std::map<std::string, std::string> english = CoverageTexts(languages / "en");
  int shipped = 0;
  for (const auto &folder : fs::directory_iterator(languages)) {
    if (!fs::exists(folder.path() / "Lang-Resource.xml")) continue;
    ++shipped;
    std::string language = folder.path().filename().string();
    std::map<std::string, std::string> texts = CoverageTexts(folder.path());
    for (const auto &[id, file] : used) EXPECT_TRUE(texts.count(id)) << language << " lacks " << id << " (used in " << file << ")";
    // Covers unused texts too; an id without an English text is checked only for well-formed
    // placeholders.
    for (const auto &[id, text] : texts) {
      std::optional<std::vector<std::string>> own = FormatPlaceholders(text);
      EXPECT_TRUE(own) << language << " " << id << ": \"" << text << "\"";
      auto reference = english.find(id);
      // Order and spelling count: for English "%s: %d" a translation with "%d: %s" or "%1$s: %2$d"
      // fails. A malformed English text becomes "?", which equals no collected list, since
      // placeholders begin with a percent sign.
      if (own && reference != english.end())
        EXPECT_EQ(*own, FormatPlaceholders(reference->second).value_or(std::vector<std::string>{"?"}))
            << language << " " << id;
    }
  }
  EXPECT_GE(shipped, 1);
}

}  // namespace
