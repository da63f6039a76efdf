// The window coordinator's decisions that need no window: the main window's frame, the save
// name check, and the application delegate's menu table with its usage actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ShellRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ShellRect &) const = default;
};

struct MainWindowFrame {
  ShellRect frame;
  double min_width = 0, min_height = 0;
};

// The stored values are "App"/"WindowOriginX", "WindowOriginY", "WindowWidth" and
// "WindowHeight" (-1 when missing). The screen is the primary monitor (zero without one). A
// stored frame that lies off the screen, is negative or larger than the screen is brought onto
// it: the size is clamped to the screen, and the window centred when its origin would leave it.
MainWindowFrame ComputeMainWindowFrame(ShellRect screen, int stored_x, int stored_y, int stored_width,
                                       int stored_height);

// A file name for the save panel: not empty, not starting with ".", not only spaces, without
// "\"*/:<>?\\|" and without any control character (0x00 to 0x1F, 0x7F); bytes from 0x80 up are
// parts of non-ASCII characters and allowed.
bool IsValidName(const char *name);
// The longest save path in UTF-8 bytes.
inline constexpr size_t kMaxSaveNameBytes = 259;

// The save checks in order; the text id of the first that fails, or empty. `exists` and
// `writable` describe the file at the path.
std::string SaveNameError(const std::string &path, bool exists, bool writable);
// The path with the extension of the save type appended when it has none ("public.tiff" → "tiff",
// "public.jpeg" → "jpeg"; other types leave it).
std::string WithSaveExtension(const std::string &path, const std::string &save_type);

// One row of the menu table.
struct MenuRow {
  const char *outlet;    // "menuItemSave"
  const char *title_id;  // "IDS_MenuItem_Save"
  const char *action;    // "menuSave:"; empty for a submenu; "std:" names for the standard items
  int usage_code;        // 0: no usage action
  uint8_t menu_value, key_value;
};
const std::vector<MenuRow> &MenuTable();
const MenuRow *FindMenuRowByAction(const std::string &action);
// The usage (code, value) of an action, or nullopt when it reports none.
struct Usage {
  int code;
  uint8_t value;
  bool operator==(const Usage &) const = default;
};
std::optional<Usage> UsageFor(const std::string &action, bool from_key);

// The file-type value of usage action 2307 for a path: 0 jpg/jpeg, 1 tif/tiff, 2 png, 3 other.
uint8_t OpenedFileKind(const std::string &path);
// The open panel's allowed extensions.
const std::vector<std::string> &OpenPanelExtensions();
