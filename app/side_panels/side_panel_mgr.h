// CSidePanelMgr: the side area right of the photo. Makes the style list, the custom panel and
// the makeup panel on first use, shows one at a time, keeps the tab toggles "Chk_Style" and
// "Chk_DIY" in step, asks before leaving unsaved custom changes, hands the shown panel's records
// to whoever renders the photo, remembers the last panel ("SidePanel"/"LastPanel") and the last
// custom parameters, and reports applied parameters as usage actions. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app_logic.h"
#include "custom_panel.h"
#include "side_panel_base.h"
#include "style_panel.h"

class CUIMainFrame;

// What the panels ask of the edit view and the photo bin; the main frame fills in what it has.
struct SidePanelViewHooks {
  std::function<void(bool, const std::string &)> show_waiting;     // overlay on or off, text
  std::function<void(const std::string &, int)> style_tip;         // text, mode 0..3
  std::function<void()> refresh_bin;                               // visible bin items
  std::function<void(const std::string &)> refresh_bin_item;       // the item of a path
  std::function<void(int, int)> show_guide;                        // first-run guide steps
  // The live preview of the records (true when queued; then the function, when given, runs once
  // the preview is done with), and the end of a slider's drag (true when the release rendered).
  std::function<bool(const CleanupParams *, const EffectParams *, std::function<void()>)> preview_edit;
  std::function<void(bool)> end_preview;
};

// The id of a photo's own custom style.
inline constexpr const char *kCustomStyleId = "D0B801FD-00F7-4624-9FA2";

// The usage bucket of a strength: 0..10 → 1, 11..20 → 2, ... 91..100 → 10; outside 0..100 → 0.
int IntensityBucket(int32_t strength);

class CSidePanelMgr : public CUIComponentBase {
 public:
  enum : int { kStyle = 0, kCustom = 1, kMakeup = 2, kNone = 3 };
  using MakeupFactory = std::function<CSideMakeupPanel *(CAppFramework *, PubQuindle::Element *, CSidePanelMgr *)>;
  // The makeup panel's maker, set once by its library; without one there is no makeup panel.
  static void SetMakeupPanelFactory(MakeupFactory factory);

  CSidePanelMgr(CAppFramework *framework, PubQuindle::Element *root, CUIMainFrame *frame);
  ~CSidePanelMgr() override;

  // 1 when ready (root element and main frame present).
  HRESULT Init() override;
  void Uninit() override;
  // Shows or hides the side area; the first time it shows, panel 1 when `last_panel` is 1, else 0.
  void Show(bool visible, int32_t last_panel) override;
  void AttachEventHandlers() override;

  CSidePanelBase *GetPanel(int index) const;
  CStylePanel *GetStylePanel() const;
  CCustomPanel *GetCustomPanel() const;
  CSideMakeupPanel *GetMakeupPanel() const;
  int GetCurrentPanelIndex() const { return current_; }

  CSidePanelBase *CreatePanel(int index);
  void SwitchPanel(int index, intptr_t context = 0, bool skip_showing = false);
  void CheckPanelButton(int index);
  void ShowCustomPanelWithStyle(int style_kind, CStyleResource *style);
  int QueryLeaveCurrentPanel();

  // The shown panel's live records: see the class comment. Outputs stay as the caller set them
  // for no panel or no selected style (1); 0 when the panel is missing.
  int GetCurrentEffectParams(CleanupParams **cleanup, EffectParams **effect);
  // The shown panel's style id; `is_custom` set for the custom panel.
  std::optional<std::string> GetCurrentStyleId(bool *is_custom);
  void SelectStyleById(const char *id, CMediaInfo *photo);

  void TrackAppliedParams(const CleanupParams *cleanup, const EffectParams *effect, const char *makeup_name);
  void TrackMakeupParams(const EffectParams *effect);

  // The tabs' clicks.
  void OnStyleToggle(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnCustomToggle(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  CUIMainFrame *GetMainFrame() const { return frame_; }
  CAppFramework *GetFramework() const { return framework_; }
  SidePanelViewHooks &Hooks() { return hooks_; }
  // The hooks' calls, safe when a hook is missing.
  void ShowWaiting(bool on, const std::string &text);
  void ShowStyleTip(const std::string &text, int mode);
  void RefreshBin();
  void RefreshBinItem(const std::string &path);
  void ShowGuide(int first, int last);
  // `after`, when given, always runs: once the preview is done with, or at once when nothing is
  // previewed.
  void PreviewEdit(const CleanupParams *cleanup, const EffectParams *effect, std::function<void()> after = {});
  void EndPreview(bool rendered);

 private:
  void ResubmitEdit();
  CUIMainFrame *frame_;
  SidePanelViewHooks hooks_;
  PubQuindle::Element *strip_ = nullptr;             // "np_SidePanel"
  PubQuindle::CheckBox *toggles_[2] = {};            // "Chk_Style", "Chk_DIY"
  PubQuindle::Element *hosts_[2] = {};               // "MTG_Style", "Dpn_DIY"
  PubQuindle::Element *loaded_ = nullptr;            // the side area's layout when loaded here
  int current_ = kNone;
  bool inited_ = false;
  std::map<int, CSidePanelBase *> panels_;           // one reference each
};
