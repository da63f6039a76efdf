// The side panels until they come: the same header as the side panel manager's, with records a
// test or the program sets. Answers what the main frame, the photo bin and the tools ask.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cleanup_params.h"
#include "effect_params.h"

namespace PubQuindle {
class Element;
}

class CStylePanel {
 public:
  void GetCheckedStyleIds(std::vector<std::string> *out) const { *out = checked; }
  void SetAllStylesChecked(uint8_t on) {
    all_checked_calls.push_back(on);
    if (!on) checked.clear();
  }
  std::vector<std::string> checked;
  std::vector<uint8_t> all_checked_calls;
};

class CCustomPanel {
 public:
  void LoadStyle(int, const void *resource) { loaded.push_back(resource); }
  void HideSaveMenuIfMouseOut() { ++hide_menu_calls; }
  std::vector<const void *> loaded;
  int hide_menu_calls = 0;
};

class CMakeupPanelMgr {
 public:
  void LeaveToDIYPanel() { ++leave_calls; }
  int leave_calls = 0;
};

class CSidePanelMgr {
 public:
  // The host element is shown and hidden with the panels.
  explicit CSidePanelMgr(PubQuindle::Element *host) : host_(host) {}
  bool Init() { return true; }
  void Uninit() {}
  // visible, panel index (0 style, 1 custom, 2 makeup; 3 none).
  void Show(bool visible, int panel);
  bool IsVisible() const { return visible_; }
  int GetCurrentPanelIndex() const { return current_; }
  // The records of the panel shown; 0 and nulls when that panel is missing.
  int GetCurrentEffectParams(CleanupParams **cleanup, EffectParams **effect);
  CStylePanel *GetStylePanel() { return has_style ? &style : nullptr; }
  CCustomPanel *GetCustomPanel() { return has_custom ? &custom : nullptr; }
  CMakeupPanelMgr *GetMakeupPanel() { return has_makeup ? &makeup : nullptr; }

  // Settable records and panels.
  bool has_style = true, has_custom = true, has_makeup = true;
  bool has_cleanup = true, has_effect = true;
  CleanupParams cleanup{};
  EffectParams effect{};
  CStylePanel style;
  CCustomPanel custom;
  CMakeupPanelMgr makeup;

 private:
  PubQuindle::Element *host_;
  bool visible_ = false;
  int current_ = 3;
};
