/*
 * Pins down the window frame, save name, menu and open panel decisions with tables of inputs and
 * expected results. The tests share no state and open no window or file: paths are plain strings,
 * and whether a file exists or can be written is passed in as a flag. Where a table is looped
 * over, the failing row's name, path or action is printed, so a new case is normally just one more
 * row.
 */
#include "shell_logic.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The centred origin is half the space left over: on 1440x900 a 1140x702 window lands at
// (1440-1140)/2 = 150 and (900-702)/2 = 99. Expected values are whole or half numbers, which a
// double holds exactly, so the exact comparison of rectangles is sound.
TEST(MainWindowFrameTest, GeometryTable) {
  const ShellRect tall{0, 0, 1440, 900}, short_{0, 0, 1280, 800};
  struct Case {
    const char *name;
    ShellRect screen;
    // A -1 means the value is not stored. One missing value is enough to give the first-start
    // frame, as the rows with only a width or only an x show.
    int x, y, w, h;
    ShellRect frame;
    // The minimum follows the screen height, not the stored size: 1140x702 above 800, 1095x675 up
    // to and including 800. A stored 800x500 is therefore kept although it is below the minimum.
    double min_w, min_h;
  } cases[] = {
      {"first start, 900 high", tall, -1, -1, -1, -1, {150, 99, 1140, 702}, 1140, 702},
      {"first start, 800 high", short_, -1, -1, -1, -1, {92.5, 62.5, 1095, 675}, 1095, 675},
      {"width stored, height not", tall, -1, -1, 1300, -1, {150, 99, 1140, 702}, 1140, 702},
      {"only the origin's x stored", tall, 10, -1, -1, -1, {150, 99, 1140, 702}, 1140, 702},
      {"stored frame", tall, 20, 30, 1200, 750, {20, 30, 1200, 750}, 1140, 702},
      {"smaller stored size kept, minimum stays", tall, 0, 0, 800, 500, {0, 0, 800, 500}, 1140, 702},
      {"off the screen", tall, 5000, 4000, 1140, 702, {150, 99, 1140, 702}, 1140, 702},
      {"negative origin", tall, -300, -20, 1140, 702, {150, 99, 1140, 702}, 1140, 702},
      {"huge size", tall, 0, 0, 100000, 90000, {0, 0, 1440, 900}, 1140, 702},
      {"negative size", tall, 10, 10, -50, -40, {10, 10, 1140, 702}, 1140, 702},
      {"negative width only", tall, 10, 10, -50, 500, {10, 10, 1140, 702}, 1140, 702},
      {"zero height", tall, 10, 10, 800, 0, {10, 10, 1140, 702}, 1140, 702},
      {"zero width", tall, 10, 10, 0, 500, {10, 10, 1140, 702}, 1140, 702},
      {"touching the right and bottom edges", tall, 300, 198, 1140, 702, {300, 198, 1140, 702}, 1140, 702},
      {"partly beyond the right edge", tall, 1000, 10, 1140, 702, {150, 99, 1140, 702}, 1140, 702},
      {"partly beyond the bottom edge", tall, 10, 300, 1140, 702, {150, 99, 1140, 702}, 1140, 702},
      {"801 high counts as large", {0, 0, 1280, 801}, -1, -1, -1, -1, {70, 49.5, 1140, 702}, 1140, 702},
      {"no screen", ShellRect{}, -1, -1, -1, -1, {-547.5, -337.5, 1095, 675}, 1095, 675},
  };
  for (const Case &c : cases) {
    MainWindowFrame f = ComputeMainWindowFrame(c.screen, c.x, c.y, c.w, c.h);
    // The four numbers are written out by hand because ShellRect has no stream operator and would
    // not print readably.
    EXPECT_EQ(f.frame, c.frame) << c.name << ": " << f.frame.x << "," << f.frame.y << " " << f.frame.width << "x"
                                << f.frame.height;
    EXPECT_EQ(f.min_width, c.min_w) << c.name;
    EXPECT_EQ(f.min_height, c.min_h) << c.name;
  }
}

// Frames are in desktop coordinates, so the screen's origin is added to the centred offset: x =
// 1920 + 150 = 2070.
TEST(MainWindowFrameTest, SecondMonitorOriginCounts) {
  MainWindowFrame f = ComputeMainWindowFrame({1920, 0, 1440, 900}, -1, -1, -1, -1);
  EXPECT_EQ(f.frame, (ShellRect{1920 + 150, 99, 1140, 702}));
  // A frame on the primary monitor's area is kept; one left of it is centred.
  EXPECT_EQ(ComputeMainWindowFrame({1920, 0, 1440, 900}, 2000, 10, 1140, 702).frame, (ShellRect{2000, 10, 1140, 702}));
  // x = 100 would be fine on a screen starting at 0, but it lies left of 1920 and so counts as off
  // this one.
  EXPECT_EQ(ComputeMainWindowFrame({1920, 0, 1440, 900}, 100, 10, 1140, 702).frame,
            (ShellRect{1920 + 150, 99, 1140, 702}));
  // On a monitor above and left of the origin -1 is a place on it, yet still means "not stored".
  const ShellRect wide{-1500, -500, 2800, 1300};
  // Works out to x = -1500 + 830 = -670 and y = -500 + 299 = -201.
  const ShellRect centred{-1500 + (2800 - 1140) / 2, -500 + (1300 - 702) / 2, 1140, 702};
  // One coordinate of -1 is enough to centre the window, even with the other coordinate and the
  // size stored.
  EXPECT_EQ(ComputeMainWindowFrame(wide, -1400, -1, 1140, 702).frame, centred);
  EXPECT_EQ(ComputeMainWindowFrame(wide, -1, -400, 1140, 702).frame, centred);
  // Negative origins are not refused as such: -1400 and -400 lie on this screen, and the right
  // edge at -260 is still inside it.
  EXPECT_EQ(ComputeMainWindowFrame(wide, -1400, -400, 1140, 702).frame, (ShellRect{-1400, -400, 1140, 702}));
}

// Only a name made up entirely of spaces fails, so " a" passes. The literals such as "a\x01" "b"
// are split because a hex escape would otherwise swallow the following b as another digit.
TEST(SaveNameTest, IsValidNameTable) {
  struct Case {
    const char *name;
    bool valid;
  } cases[] = {
      {"photo.jpg", true},       {"Foto von Anna.tiff", true}, {"\xC3\xA9t\xC3\xA9.png", true},
      {"", false},               {".hidden.jpg", false},       {"   ", false},
      {" a", true},              {"a:b.jpg", false},           {"a\"b", false},
      {"a*b", false},            {"a/b", false},               {"a<b", false},
      {"a>b", false},            {"a?b", false},               {"a\\b", false},
      {"a|b", false},            {"a\tb", false},              {"a\nb", false},
      {"a\x01" "b", false},      {"a\x1f" "b", false},         {"a\x7f" "b", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsValidName(c.name), c.valid) << "\"" << c.name << "\"";
  // Null is an accepted argument and counts as an invalid name.
  EXPECT_FALSE(IsValidName(nullptr));
}

// The path's last part is judged first, then the length, then the existing file. A file that does
// not exist raises no error even with writable false; IDS_SAVEFAILED needs exists true and
// writable false.
TEST(SaveNameTest, ErrorIdsInOrder) {
  // With the 17 bytes of folder and 4 of extension this makes 271 bytes, over the limit of 259.
  std::string long_name(250, 'a');
  std::string multibyte;
  for (int i = 0; i < 100; ++i) multibyte += "\xC3\xA9";  // 100 characters, 200 bytes
  struct Case {
    std::string path;
    bool exists, writable;
    const char *error;
  } cases[] = {
      {"/home/u/Pictures/", false, false, "IDS_ENTER_NAME"},
      {"/home/u/Pictures/.jpg", false, false, "IDS_INVALID_FILENAME"},
      {"/home/u/Pictures/a:b.jpg", false, false, "IDS_INVALID_FILENAME"},
      {"/home/u/Pictures/" + long_name + ".jpg", false, false, "IDS_SAVEFILETOOLONG"},
      // 17 + 200 + 4 = 221 bytes but the multibyte name of 60 more: 281 bytes over 259.
      {"/home/u/Pictures/" + multibyte + std::string(60, 'b') + ".jpg", false, false, "IDS_SAVEFILETOOLONG"},
      {"/home/u/Pictures/" + multibyte + ".jpg", false, false, ""},
      {"/home/u/Pictures/old.jpg", true, false, "IDS_SAVEFAILED"},
      {"/home/u/Pictures/old.jpg", true, true, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(SaveNameError(c.path, c.exists, c.writable), c.error) << c.path;
  // The limit is inclusive: 255 + 4 = 259 bytes pass and one byte more fails.
  EXPECT_EQ(SaveNameError(std::string(259 - 4, 'x') + ".jpg", false, false), "");
  EXPECT_EQ(SaveNameError(std::string(260 - 4, 'x') + ".jpg", false, false), "IDS_SAVEFILETOOLONG");
}

// An extension already present wins over the save type, and a trailing dot is completed, not
// doubled. The dot in the folder "/p.d" must not be taken for an extension, or "name" would stay
// without one.
TEST(SaveNameTest, ExtensionBySaveType) {
  EXPECT_EQ(WithSaveExtension("/p/name", "public.jpeg"), "/p/name.jpeg");
  EXPECT_EQ(WithSaveExtension("/p/name", "public.tiff"), "/p/name.tiff");
  EXPECT_EQ(WithSaveExtension("/p/name.", "public.tiff"), "/p/name.tiff");
  EXPECT_EQ(WithSaveExtension("/p/name", "public.png"), "/p/name");
  EXPECT_EQ(WithSaveExtension("/p/name.png", "public.jpeg"), "/p/name.png");
  EXPECT_EQ(WithSaveExtension("/p.d/name", "public.jpeg"), "/p.d/name.jpeg");
}

// The same action can report a different value from the menu and from its key: menuSelectPhotos:
// gives 3 and 2 under the one code 2301. The empty action, which submenu rows carry, reports
// nothing.
TEST(MenuTableTest, UsageFromMenuAndKey) {
  struct Case {
    const char *action;
    int code;  // 0: none
    int menu, key;
  } cases[] = {
      {"menuAbout:", 0, 0, 0},           {"menuCheckforUpdate:", 3506, 1, 1}, {"menuPerferences:", 0, 0, 0},
      {"menuSelectPhotos:", 2301, 3, 2}, {"menuExport:", 2905, 1, 2},         {"menuSave:", 3701, 1, 1},
      {"menuAdjustKeyPoints:", 3101, 1, 2}, {"menuBlemishRemov:", 3001, 2, 4}, {"menuAdjustSkinArea:", 3001, 3, 5},
      {"menuRemove:", 2901, 1, 2},       {"menuRemoveAll:", 2904, 1, 2},     {"menuViewBAndA:", 0, 0, 0},
      {"menuActualSize:", 0, 0, 0},      {"menuZoomtoFit:", 0, 0, 0},        {"menuZoomIn:", 0, 0, 0},
      {"menuZoomOut:", 0, 0, 0},         {"menuShortcut:", 3501, 1, 1},      {"menuFeedback:", 0, 0, 0},
      {"menuFAQ:", 3502, 1, 1},          {"menuOnlineHelp:", 3503, 1, 1},    {"menuHomepage:", 3504, 1, 1},
      {"std:hide", 0, 0, 0},             {"std:hideOthers", 0, 0, 0},        {"std:showAll", 0, 0, 0},
      {"std:quit", 0, 0, 0},             {"std:cut", 0, 0, 0},               {"std:copy", 0, 0, 0},
      {"std:paste", 0, 0, 0},            {"", 0, 0, 0},
  };
  for (const Case &c : cases) {
    std::optional<Usage> menu = UsageFor(c.action, false), key = UsageFor(c.action, true);
    // For actions without usage both ways must give nullopt, not a Usage with code 0.
    if (!c.code) {
      EXPECT_FALSE(menu.has_value()) << c.action;
      EXPECT_FALSE(key.has_value()) << c.action;
      continue;
    }
    // This has to stop the test on failure, since the lines below dereference both optionals and
    // that is undefined for an empty one.
    ASSERT_TRUE(menu && key) << c.action;
    EXPECT_EQ(*menu, (Usage{c.code, uint8_t(c.menu)})) << c.action;
    EXPECT_EQ(*key, (Usage{c.code, uint8_t(c.key)})) << c.action;
  }
  EXPECT_EQ(MenuTable().size(), 32u);
  // A set drops duplicates, so 32 distinct names for 32 rows proves that no outlet occurs twice.
  std::set<std::string> outlets;
  for (const MenuRow &row : MenuTable()) outlets.insert(row.outlet);
  EXPECT_EQ(outlets.size(), 32u);
}

// The extension is compared without case and taken from the last path part only, so "/a.jpg/b" is
// kind 3. The list holds both cases of each extension: 4 + 4 + 2 + 18 * 2 = 46.
TEST(OpenPanelTest, KindsAndExtensions) {
  EXPECT_EQ(OpenedFileKind("/a/b.JPG"), 0);
  EXPECT_EQ(OpenedFileKind("/a/b.jpeg"), 0);
  EXPECT_EQ(OpenedFileKind("/a/b.tiff"), 1);
  EXPECT_EQ(OpenedFileKind("/a/b.TIF"), 1);
  EXPECT_EQ(OpenedFileKind("/a/b.Png"), 2);
  EXPECT_EQ(OpenedFileKind("/a/b.nef"), 3);
  EXPECT_EQ(OpenedFileKind("/a.jpg/b"), 3);
  const std::vector<std::string> &list = OpenPanelExtensions();
  EXPECT_EQ(list.size(), 46u);  // 4 TIFF, 4 JPEG, 2 PNG and 18 raw kinds in two cases
  EXPECT_EQ(list.front(), "tiff");
  EXPECT_EQ(list.back(), "OLY");
}

}  // namespace
