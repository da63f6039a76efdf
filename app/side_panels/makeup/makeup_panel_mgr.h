// The makeup panel: two tabs of effect panels over the current photo, the preset combo box,
// reset, undo, redo, save and cancel. It owns the records the effect panels edit, keeps its
// own history of the edits made since it was entered and submits every change. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cleanup_params.h"
#include "edit_operation.h"
#include "effect_params.h"
#include "quindle/Object.h"

namespace PubQuindle {
class Element;
class EventArgs;
}  // namespace PubQuindle
class CLumettaEditResLoader;
class CEffectPanelBase;

// What the makeup panel needs of the program around it (the side-panel manager, the edit
// pipeline, the view manager and the alerts), kept narrow so it can be driven by a test.
class IMakeupPanelHost {
 public:
  virtual ~IMakeupPanelHost() = default;
  // Whether an edit pipeline is there at all (without one nothing is applied).
  virtual bool HasEditProcessor() = 0;
  // An edit of operation type 17 with copies of the records; its result.
  virtual bool SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) = 0;
  // The current photo back to its unedited state.
  virtual bool ResetPhoto() = 0;
  virtual void ShowWaiting(const std::string &text) = 0;
  // The text of an "IDS_" id; empty when missing.
  virtual std::string Text(const char *id) = 0;
  // The critical alert "IDS_MAKEUP_NOTSAVETIP" with "IDS_NO" as default: true for "IDS_YES".
  virtual bool AskLeaveUnsaved() = 0;
  // SwitchPanel and CheckPanelButton of the side-panel manager (0 style, 1 custom).
  virtual void SwitchPanel(int index) = 0;
  // The main frame resubmits the current photo's edit from the custom panel's records.
  virtual void ResubmitEdit() = 0;
  // The save dialog, run modally; it stores the records as a makeup set and calls OnMakeupSaved.
  virtual void RunSaveDialog() {}
  // The custom panel adds and applies the makeup set of that name.
  virtual void ApplySavedMakeup(const std::string & /*name*/) {}
  virtual void TrackAction(int /*code*/, uint8_t /*value*/) {}
};

// Texts the panel uses.
inline constexpr char kIdsCustom[] = "IDS_CUSTOM";
inline constexpr char kIdsSelectPreset[] = "IDS_SELECT_PRESET";
inline constexpr char kIdsProcessing[] = "IDS_PROCESSING";
inline constexpr char kMakeupLayoutFile[] = "LE_Makeup.xml";
inline constexpr int kEffectPanelCount = 11;

class CMakeupPanelMgr : public PubQuindle::Object {
 public:
  CMakeupPanelMgr(IMakeupPanelHost *host, CLumettaEditResLoader *loader);
  ~CMakeupPanelMgr() override;
  CMakeupPanelMgr(const CMakeupPanelMgr &) = delete;
  CMakeupPanelMgr &operator=(const CMakeupPanelMgr &) = delete;

  // Reads "LE_Makeup.xml" of the UI folder; the root with one reference, or null.
  static PubQuindle::Element *LoadLayout(const std::string &ui_folder);
  // Takes the layout's root (one reference added), finds the elements, makes the history and
  // attaches the handlers. False without a host or a root.
  bool Init(PubQuindle::Element *root);
  void Uninit();
  // Each show starts on the skin tab with an empty history and a fresh preset list.
  void Show(bool show, int32_t value);
  bool IsShown() const { return shown_; }
  void RefreshPanels();

  // Pointers to the current records; 1.
  int GetParams(CleanupParams **cleanup, EffectParams **effect);
  // The single-colour blocks whose colour the current records hold (HeldColor bits).
  uint32_t GetHeldColors() const { return current_held_; }
  void SetColorHeld(uint32_t bit) { current_held_ |= bit; }
  bool ApplyCurrentParams(bool add_to_history, bool quiet, bool custom_name);
  void SelectEffectPanel(int index);
  void SelectTab(int tab, int32_t value = 0, bool no_show = false);
  void SetTabChecks(int tab);
  void InvalidateLayout();
  // Entry from the custom panel. `held` says which colours the record holds; by default a
  // colour other than 0 counts as held.
  void SetMakeupParams(const CleanupParams *cleanup, const EffectParams *effect);
  void SetMakeupParams(const CleanupParams *cleanup, const EffectParams *effect, uint32_t held);
  void FillPresetList();
  void LoadPreset(const char *text);
  void ResetParams();
  void UndoParams();
  void RedoParams();
  void OpenSaveDialog();
  void OnMakeupSaved(const std::string &name);
  // 1: the panel may be left.
  int QueryLeave();
  void LeaveToDIYPanel();
  bool IsModified() const;

  struct ButtonStates {
    bool reset = false, undo = false, redo = false, ok = false;
    bool operator==(const ButtonStates &) const = default;
  };
  // What UpdateButtons last set (also without the button elements).
  ButtonStates GetButtonStates() const { return buttons_; }
  CEditOPHistoryMgr *GetHistory() const { return history_.get(); }
  CEffectPanelBase *GetEffectPanel(int index) const;
  CEffectPanelBase *GetTabPanel(int tab) const;
  CEffectPanelBase *CreateEffectPanel(int index);
  int GetCurrentEffectPanel() const { return current_effect_; }
  int GetCurrentTab() const { return current_tab_; }
  CLumettaEditResLoader *GetLoader() const { return loader_; }
  PubQuindle::Element *GetContent() const { return content_; }
  PubQuindle::Element *GetRoot() const { return root_; }
  std::string GetComboText() const { return combo_text_; }
  const EffectParams &GetReferenceEffect() const { return ref_effect_; }

 private:
  void FindElements();
  void AttachEventHandlers();
  void DetachEventHandlers();
  void UpdateButtons();
  void SetComboText(const std::string &text);
  // Puts a pair on the photo: reset when nothing is on, else an edit.
  void SubmitPair(const CleanupParams &cleanup, const EffectParams &effect);
  void TakeHistoryPair();
  void OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnComboChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void ReleaseElements();

  IMakeupPanelHost *host_;
  CLumettaEditResLoader *loader_;
  PubQuindle::Element *root_ = nullptr;
  PubQuindle::Element *enhance_ = nullptr, *content_ = nullptr;
  PubQuindle::Element *reset_ = nullptr, *undo_ = nullptr, *redo_ = nullptr, *ok_ = nullptr, *cancel_ = nullptr;
  PubQuindle::Element *combo_ = nullptr, *chk_skin_ = nullptr, *chk_features_ = nullptr;
  PubQuindle::Element *skin_host_ = nullptr, *feature_host_ = nullptr;
  std::map<int, CEffectPanelBase *> tabs_;
  std::map<int, CEffectPanelBase *> panels_;
  int current_tab_ = -1;
  int current_effect_ = -1;
  bool shown_ = false;
  int32_t value_ = 0;
  CZBAutoPtr<CEditOPHistoryMgr> history_;
  EffectParams ref_effect_{};
  CleanupParams ref_cleanup_{};
  EffectParams cur_effect_{};
  CleanupParams cur_cleanup_{};
  uint32_t ref_held_ = 0, current_held_ = 0;
  std::map<int32_t, uint32_t> held_by_entry_;  // the held colours of each history entry
  ButtonStates buttons_;
  std::string combo_text_;
  bool handlers_attached_ = false;
};
