// Names from server texts, the download folder choice, readable sizes and openable addresses.
#include "update_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Covers the cut at the last slash, the dropped control characters and the refused dots. "a..b"
// stays whole, because two dots matter only when they are the entire name.
TEST(UpdateNames, ServerTextsBecomeOneSafeComponent) {
  const std::pair<const char *, const char *> cases[] = {
      {"Lumetta 2.0.1", "Lumetta 2.0.1"}, {"../../etc/passwd", "passwd"}, {"a/..", ""},
      {"..", ""}, {".", ""}, {"", ""}, {"x\ny\x7f\tz", "xyz"}, {"/abs/", ""}, {"a..b", "a..b"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::SafeComponent(c.first), c.second) << c.first;
}

// ".txt" is kept because nothing would be left before it, "...txt" ends empty because cutting
// leaves "..", and "a.TXT" is kept because the ending is compared with its case.
TEST(UpdateNames, FileNamesLoseALastTxt) {
  const std::pair<const char *, const char *> cases[] = {
      {"Lumetta.deb.txt", "Lumetta.deb"}, {"Lumetta.deb", "Lumetta.deb"}, {"notes.txt.gz", "notes.txt.gz"},
      {".txt", ".txt"}, {"../x.txt", "x"}, {"...txt", ""}, {"a.TXT", "a.TXT"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::DownloadFileName(c.first), c.second) << c.first;
}

TEST(UpdateNames, TheFolderTakesTheFirstFreeNumberAndFailsAfter999) {
  std::set<std::string> taken;
  // The set stands for the disk: a path exists when it was put into taken, so no real folder is
  // needed.
  auto exists = [&taken](const std::string &p) { return taken.count(p) != 0; };
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0");
  taken.insert("/s/Lumetta 2.0");
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0 1");
  // Numbers 1 to 998 are taken here, which leaves 999 as the last one the loop may return. Once
  // that is taken too, the result must be none and not a number 1000.
  for (int n = 1; n < 999; ++n) taken.insert("/s/Lumetta 2.0 " + std::to_string(n));
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists).value_or("-"), "/s/Lumetta 2.0 999");
  taken.insert("/s/Lumetta 2.0 999");
  EXPECT_FALSE(update::ChooseDownloadFolder("/s", "Lumetta", "2.0", exists));
  // a version text that climbs out of the folder stays one component inside it
  EXPECT_EQ(update::ChooseDownloadFolder("/s", "Lumetta", "1/../../../home", exists).value_or("-"), "/s/home");
  // "Lumetta /.." is cut to "..", which the filter empties, so there is no folder name and no
  // result. An empty support folder fails in the same way, or the path would start at the root.
  EXPECT_FALSE(update::ChooseDownloadFolder("/s", "Lumetta", "/..", exists));
  EXPECT_FALSE(update::ChooseDownloadFolder("", "Lumetta", "2.0", exists));
}

// The values sit at the unit limits: 999 is still bytes and 1000 is the first KB. 1500 shows the
// rounding to whole KB, while MB keeps one decimal and GB two.
TEST(UpdateNames, SizesReadInDecimalUnits) {
  const std::pair<double, const char *> cases[] = {
      {0, "0 B"}, {999, "999 B"}, {1000, "1 KB"}, {1500, "2 KB"}, {999499, "999 KB"},
      {1500000, "1.5 MB"}, {999000000, "999.0 MB"}, {2500000000.0, "2.50 GB"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::ReadableSize(c.first), c.second) << c.first;
}

// The cases cover too few values, more values than placeholders, and percent signs that belong to
// no "%s". In "%s%%" just the "%s" is consumed, so both later percent signs remain in the output.
TEST(UpdateNames, PlaceholdersFillInTurnOnce) {
  struct Case {
    const char *format;
    std::vector<std::string> values;
    const char *expected;
  };
  const Case cases[] = {
      {"%s of %s", {"1 KB", "10 KB"}, "1 KB of 10 KB"},
      {"%s downloaded", {"3 KB"}, "3 KB downloaded"},
      {"%s of %s", {"1 KB"}, "1 KB of "},          // a missing value leaves nothing
      {"no placeholder", {"x"}, "no placeholder"},
      {"%s", {"%s%s"}, "%s%s"},                     // a value's own placeholders stay
      {"%d and %s%%", {"v"}, "%d and v%%"},         // only %s is a placeholder
      {"%", {"v"}, "%"},
      {"", {}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(update::FillPlaceholders(c.format, c.values), c.expected) << c.format;
}

// A known length may come with zero bytes received. A length of 0 or -1 counts as unknown and
// switches to the text with one placeholder.
TEST(UpdateNames, TheStatusShowsOfTheLengthOnlyWhenOneIsKnown) {
  const std::tuple<double, double, const char *> cases[] = {
      {1000, 10000, "1 KB of 10 KB"}, {0, 10000, "0 B of 10 KB"}, {1500000, 2500000000.0, "1.5 MB of 2.50 GB"},
      {0, 1, "0 B of 1 B"},           {1000, 0, "1 KB downloaded"},   {999, -1, "999 B downloaded"},
  };
  for (const auto &[got, expected, text] : cases)
    EXPECT_EQ(update::DownloadStatusText("%s of %s", "%s downloaded", got, expected), text) << got << " " << expected;
}

// Slashes in the query or the fragment must not move the cut, and an address without a scheme
// gives nothing. Hex digits are read in both cases, as "%6F%4a" becomes "oJ".
TEST(UpdateNames, TheSuggestedNameIsTheAddresssLastComponent) {
  const std::pair<const char *, const char *> cases[] = {
      {"https://h.test/files/lumetta-2.0.1.tar.gz.txt", "lumetta-2.0.1.tar.gz.txt"},
      {"https://h.test/a/b%20c.pkg?x=1/2#f/g", "b c.pkg"},
      {"https://h.test/a/..%2F..%2Fetc%2Fpasswd", "../../etc/passwd"},  // made safe by DownloadFileName
      {"https://h.test/dir/", ""},  {"https://h.test", ""}, {"h.test/x", ""},
      {"https://h.test/%zz%4", "%zz%4"}, {"https://h.test/%41%62", "Ab"},
      {"https://h.test/a%2fb%6F%4a", "a/boJ"},
  };
  for (const auto &c : cases) EXPECT_EQ(update::SuggestedFileName(c.first), c.second) << c.first;
  // Both steps in a row, as a download uses them: the escapes decode to "../../etc/passwd.txt",
  // then the folders and the last ".txt" are removed.
  EXPECT_EQ(update::DownloadFileName(update::SuggestedFileName("https://h.test/a/..%2F..%2Fetc%2Fpasswd.txt")),
            "passwd");
}

// Spaces, tabs, line ends and other control characters fail wherever they stand, at the start and
// at the end too. The escaped "%20" and the bytes of a UTF-8 letter pass.
TEST(UpdateNames, OnlyWebAddressesWithAHostOpen) {
  const std::pair<const char *, bool> cases[] = {
      {"https://example.test/up", true}, {"HTTP://example.test", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ftp://x/", false}, {"https:///x", false}, {"https://", false},
      {"", false}, {"example.test/https://x", false},
      {"https://example.test/a b", false}, {" https://example.test/", false}, {"https://example.test/\n", false},
      {"https://example.test/a\tb", false}, {"https://example.test/\r\nX: y", false},
      {"https://example.test/\x7f", false}, {"https://example.test/\x01", false},
      {"https://example.test/a%20b", true}, {"https://example.test/\xc3\xa9", true},
  };
  // The address is added to the message because the cases share one line, which alone would not
  // tell which one failed.
  for (const auto &c : cases) EXPECT_EQ(update::IsOpenableOfferUrl(c.first), c.second) << c.first;
}

}  // namespace
