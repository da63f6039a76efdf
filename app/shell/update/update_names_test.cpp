// Names from server texts, the download folder choice, readable sizes and openable addresses.
#include "update_names.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UpdateNames, ServerTextsBecomeOneSafeComponent) {
  const std::pair<const char *, const char *> cases[] = {
      {"Lumetta 2.0.1", "Lumetta 2.0.1"}, {"../../etc/passwd", "passwd"}, {"a/..", ""},
      {"..", ""}, {".", ""}, {"", ""}, {"x\ny\x7f\tz", "xyz"}, {"/abs/", ""}, {"a..b", "a..b"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::SafeComponent(c.first), c.second) << c.first;
}

TEST(UpdateNames, FileNamesLoseALastTxt) {
  const std::pair<const char *, const char *> cases[] = {
      {"Lumetta.deb.txt", "Lumetta.deb"}, {"Lumetta.deb", "Lumetta.deb"}, {"notes.txt.gz", "notes.txt.gz"},
      {".txt", ".txt"}, {"../x.txt", "x"}, {"...txt", ""}, {"a.TXT", "a.TXT"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::DownloadFileName(c.first), c.second) << c.first;
}

TEST(UpdateNames, TheFolderTakesTheFirstFreeNumberAndFailsAfter999) {
  std::set<std::string> taken;
  auto exists = [&taken](const std::string &p) { return taken.count(p) != 0; };
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0");
  taken.insert("/s/Lumetta 2.0");
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0 1");
  for (int n = 1; n < 999; ++n) taken.insert("/s/Lumetta 2.0 " + std::to_string(n));
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0 999");
  taken.insert("/s/Lumetta 2.0 999");
  EXPECT_FALSE(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists));
  // a version text that climbs out of the folder stays one component inside it
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "1/../../../home", exists).value_or("-"), "/s/home");
  EXPECT_FALSE(update::ChooseDownloadFolder("/s", "Lumetta", "/..", exists));
  EXPECT_FALSE(update::ChooseDownloadFolder("", "Lumetta", "2.0", exists));
}

TEST(UpdateNames, SizesReadInDecimalUnits) {
  const std::pair<double, const char *> cases[] = {
      {0, "0 B"}, {999, "999 B"}, {1000, "1 KB"}, {1500, "2 KB"}, {999499, "999 KB"},
      {1500000, "1.5 MB"}, {999000000, "999.0 MB"}, {2500000000.0, "2.50 GB"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::ReadableSize(c.first), c.second) << c.first;
}

TEST(UpdateNames, OnlyWebAddressesWithAHostOpen) {
  const std::pair<const char *, bool> cases[] = {
      {"https://example.test/up", true}, {"HTTP://example.test", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ftp://x/", false}, {"https:///x", false}, {"https://", false},
      {"", false}, {"example.test/https://x", false},
  };
  for (const auto &c : cases) EXPECT_EQ(update::IsOpenableOfferUrl(c.first), c.second) << c.first;
}

}  // namespace
