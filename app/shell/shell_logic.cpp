/*
 * Holds the shell's decisions that need no window or disk: where the main window opens, whether a
 * save name is acceptable, which menu row an action belongs to, and how file names are classed.
 * Callers pass in what they know, such as the screen rectangle or whether a file exists, and get a
 * plain result back. The only lasting data are two tables built on first use and not changed
 * afterwards. Usage lookups go from the action through FindMenuRowByAction to the menu table.
 */
#include "shell_logic.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

MainWindowFrame ComputeMainWindowFrame(ShellRect screen, int stored_x, int stored_y, int stored_width,
                                       int stored_height) {
  // A height of exactly 800 still gets the smaller default. On a 1440 by 900 screen at the origin
  // with nothing stored, the window is 1140 by 702 at (150, 99).
  bool large = screen.height > 800;
  double default_w = large ? 1140 : 1095, default_h = large ? 702 : 675;
  MainWindowFrame out;
  out.min_width = default_w;
  out.min_height = default_h;
  double w = default_w, h = default_h;
  // -1 marks a value that was not stored. One missing dimension discards both, so a stored width
  // is not paired with a default height.
  if (stored_width != -1 && stored_height != -1) w = stored_width, h = stored_height;
  // A size that is not positive is no size; one beyond the screen is clamped to it.
  if (w <= 0 || h <= 0) w = default_w, h = default_h;
  // Clamping comes before the position test, which uses the reduced size: a stored width of 2000
  // at x = 0 on a 1440 wide screen becomes 1440, fits exactly and keeps its place.
  if (screen.width > 0 && screen.height > 0) w = std::min(w, screen.width), h = std::min(h, screen.height);
  double x, y;
  bool centred = stored_x == -1 || stored_y == -1;
  if (!centred) {
    x = stored_x, y = stored_y;
    // Off the screen or partly beyond it: centred instead.
    if (screen.width > 0 && (x < screen.x || y < screen.y || x + w > screen.x + screen.width ||
                             y + h > screen.y + screen.height))
      centred = true;
  }
  if (centred) {
    x = screen.x + (screen.width - w) / 2;
    y = screen.y + (screen.height - h) / 2;
  }
  out.frame = {x, y, w, h};
  return out;
}

bool IsValidName(const char *name) {
  // The leading dot test also refuses "." and "..".
  if (!name || !*name || name[0] == '.') return false;
  bool only_spaces = true;
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values, which
  // would fail the control character test and refuse accented names.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F) return false;
    if (std::strchr("\"*/:<>?\\|", *p)) return false;
    if (*p != ' ') only_spaces = false;
  }
  return !only_spaces;
}

// Returns the string id of the first problem found, or an empty string when there is none. The
// order picks the message: a path ending in a slash has an empty name and asks for one instead of
// calling it invalid.
std::string SaveNameError(const std::string &path, bool exists, bool writable) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "IDS_ENTER_NAME";
  // IsValidName stops at the first zero byte, so a name with one inside would be judged only by
  // its beginning; memchr checks the full length.
  if (std::memchr(name.data(), 0, name.size()) || !IsValidName(name.c_str())) return "IDS_INVALID_FILENAME";
  // The limit counts the bytes of the whole path, not the characters of the name.
  if (path.size() > kMaxSaveNameBytes) return "IDS_SAVEFILETOOLONG";
  if (exists && !writable) return "IDS_SAVEFAILED";
  return {};
}

std::string WithSaveExtension(const std::string &path, const std::string &save_type) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot counts only after the last slash and with something behind it: "/a.b/photo" and "photo."
  // have no extension, while "photo.png" has one and is kept whatever the save type.
  bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size();
  if (has_extension) return path;
  // Drops a trailing dot so that "photo." becomes "photo.tiff" and not "photo..tiff". An unknown
  // save type returns the path untouched, dot included.
  std::string base = dot != std::string::npos && dot + 1 == path.size() ? path.substr(0, dot) : path;
  if (save_type == "public.tiff") return base + ".tiff";
  if (save_type == "public.jpeg") return base + ".jpeg";
  return path;
}

const std::vector<MenuRow> &MenuTable() {
  // Built once and kept for the life of the program, so the row pointers from FindMenuRowByAction
  // stay valid.
  static const std::vector<MenuRow> kTable = {
      {"menuItemAbout", "IDS_MenuItem_About", "menuAbout:", 0, 0, 0},
      {"menuItemUpdate", "IDS_MenuItem_Update", "menuCheckforUpdate:", 3506, 1, 1},
      {"menuItemPreferences", "IDS_MenuItem_Preferences", "menuPerferences:", 0, 0, 0},
      {"menuItemHide", "IDS_MenuItem_Hide", "std:hide", 0, 0, 0},
      {"menuItemHideOthers", "IDS_MenuItem_HideOthers", "std:hideOthers", 0, 0, 0},
      {"menuItemShowAll", "IDS_MenuItem_ShowAll", "std:showAll", 0, 0, 0},
      {"menuItemQuit", "IDS_MenuItem_Quit", "std:quit", 0, 0, 0},
      {"menuItemFile", "IDS_Menu_File", "", 0, 0, 0},
      {"menuItemSelectPhotos", "IDS_MenuItem_SelectPhotos", "menuSelectPhotos:", 2301, 3, 2},
      {"menuItemExport", "IDS_MenuItem_Export", "menuExport:", 2905, 1, 2},
      {"menuItemSave", "IDS_MenuItem_Save", "menuSave:", 3701, 1, 1},
      {"menuItemEdit", "IDS_Menu_Edit", "", 0, 0, 0},
      {"menuItemAdjustKeyPoints", "IDS_MenuItem_AdjustKeyPoints", "menuAdjustKeyPoints:", 3101, 1, 2},
      {"menuItemBlemishRemoval", "IDS_MenuItem_BlemishRemoval", "menuBlemishRemov:", 3001, 2, 4},
      {"menuItemAdjustSkinArea", "IDS_MenuItem_AdjustSkinArea", "menuAdjustSkinArea:", 3001, 3, 5},
      {"menuItemCut", "IDS_MenuItem_Cut", "std:cut", 0, 0, 0},
      {"menuItemCopy", "IDS_MenuItem_Copy", "std:copy", 0, 0, 0},
      {"menuItemPaste", "IDS_MenuItem_Paste", "std:paste", 0, 0, 0},
      {"menuItemRemove", "IDS_MenuItem_Remove", "menuRemove:", 2901, 1, 2},
      {"menuItemRemoveAll", "IDS_MenuItem_RemoveAll", "menuRemoveAll:", 2904, 1, 2},
      {"menuItemView", "IDS_Menu_View", "", 0, 0, 0},
      {"menuItemViewBA", "IDS_MenuItem_ViewBA", "menuViewBAndA:", 0, 0, 0},
      {"menuItemActualSize", "IDS_MenuItem_ActualSize", "menuActualSize:", 0, 0, 0},
      {"menuItemZoomToFit", "IDS_MenuItem_ZoomToFit", "menuZoomtoFit:", 0, 0, 0},
      {"menuItemZoomIn", "IDS_MenuItem_ZoonIn", "menuZoomIn:", 0, 0, 0},
      {"menuItemZoomOut", "IDS_MenuItem_ZoomOut", "menuZoomOut:", 0, 0, 0},
      {"menuItemHelp", "IDS_Menu_Help", "", 0, 0, 0},
      {"menuItemShortcut", "IDS_MenuItem_ShortCut", "menuShortcut:", 3501, 1, 1},
      {"menuItemFeedback", "IDS_MenuItem_Feedback", "menuFeedback:", 0, 0, 0},
      {"menuItemFAQ", "IDS_MenuItem_FAQ", "menuFAQ:", 3502, 1, 1},
      {"menuItemOnlineHelp", "IDS_MenuItem_OnlineHelp", "menuOnlineHelp:", 3503, 1, 1},
      {"menuItemHomePage", "IDS_MenuItem_HomePage", "menuHomepage:", 3504, 1, 1},
  };
  return kTable;
}

const MenuRow *FindMenuRowByAction(const std::string &action) {
  for (const MenuRow &row : MenuTable())
    if (*row.action && action == row.action) return &row;
  return nullptr;
}

std::optional<Usage> UsageFor(const std::string &action, bool from_key) {
  const MenuRow *row = FindMenuRowByAction(action);
  // A zero code means the action is not counted, as for "std:quit"; an unknown action gives the
  // same empty result.
  if (!row || !row->usage_code) return std::nullopt;
  return Usage{row->usage_code, from_key ? row->key_value : row->menu_value};
}

uint8_t OpenedFileKind(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot in a folder name is not an extension, so "/a.b/photo" gives an empty one and ends up as
  // 3, like any other extension not tested below. Case does not matter: "x.JPG" is 0.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  if (!strcasecmp(ext.c_str(), "jpg") || !strcasecmp(ext.c_str(), "jpeg")) return 0;
  if (!strcasecmp(ext.c_str(), "tif") || !strcasecmp(ext.c_str(), "tiff")) return 1;
  if (!strcasecmp(ext.c_str(), "png")) return 2;
  return 3;
}

const std::vector<std::string> &OpenPanelExtensions() {
  static const std::vector<std::string> kList = [] {
    std::vector<std::string> list;
    const std::string all =
        "tiff/tif/TIFF/TIF/jpg/jpeg/JPG/JPEG/png/PNG/cr2/CR2/crw/CRW/nrw/NRW/nef/NEF/orf/ORF/arw/ARW/rw2/RW2/srw/"
        "SRW/raf/RAF/pef/PEF/erf/ERF/mrw/MRW/raw/RAW/dng/DNG/3fr/3FR/fff/FFF/mos/MOS/oly/OLY";
    size_t start = 0;
    // The last entry has no slash after it, so end becomes the string's size and start moves one
    // past it, which ends the loop. A trailing slash in the text would add an empty entry.
    while (start <= all.size()) {
      size_t end = all.find('/', start);
      if (end == std::string::npos) end = all.size();
      list.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return list;
  }();
  return kList;
}
