// The clean-up record that travels with every edit request. The photo record keeps a copy beside
// its YUV image; records are zero-filled, copied whole and compared by their raw bytes, so the
// layout (natural alignment, padding included) is fixed.
#pragma once

#include <cstdint>

struct _TagSkinClean {
  uint8_t Enable;      // manual skin softening on (1) or off (0)
  int32_t nIntensity;  // 0 to 100
};

struct CleanupParams {
  uint8_t Reserved;           // read and written by nothing; stays 0
  char StyleName[64];         // NUL-terminated name of a user style
  uint8_t EnableCleanup;      // master switch of the clean-up settings
  _TagSkinClean ManualFaceCleanup;
};
static_assert(sizeof(_TagSkinClean) == 8);
static_assert(sizeof(CleanupParams) == 76, "copied and compared byte-wise");
