// The photo warning dialog's decisions: which keys close it and where it opens over the main
// window (x = main x + (main width - width) * 0.5, y likewise).
#ifndef LUMETTA_EDIT_VIEW_PHOTO_WARNING_DLG_H
#define LUMETTA_EDIT_VIEW_PHOTO_WARNING_DLG_H

#include <cstdint>

struct WarningFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WarningFrame &) const = default;
};

// Return 36, Space 49 and Escape 53 close the dialog.
inline bool IsWarningCloseKey(uint32_t key_code) { return key_code == 36 || key_code == 49 || key_code == 53; }

inline WarningFrame CentreOverMainWindow(const WarningFrame &main, double width, double height) {
  return WarningFrame{main.x + (main.width - width) * 0.5, main.y + (main.height - height) * 0.5, width, height};
}

#endif  // LUMETTA_EDIT_VIEW_PHOTO_WARNING_DLG_H
