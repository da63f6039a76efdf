// The makeup panel in the program's side area: `CMakeupPanelMgr` on "LE_Makeup.xml", put into the
// side area's body, with the edit pipeline, the alerts, the makeup save dialog and the custom
// panel behind it. Made by the side-panel manager as its panel 2. Main thread only.
#pragma once

#include <string>

#include "makeup_panel_mgr.h"
#include "side_panel_base.h"

class CMakeupSidePanel : public CSideMakeupPanel, public IMakeupPanelHost {
 public:
  // `host` is the side-panel manager's root; the layout goes into its "Grd_SideBody" when there
  // is one, else into `host` itself.
  CMakeupSidePanel(CAppFramework *framework, PubQuindle::Element *host, CSidePanelMgr *owner);
  ~CMakeupSidePanel() override;

  // 0 without a framework, a host or the layout.
  int Init() override;
  void Uninit() override;
  void Show(bool visible, intptr_t context) override;

  int QueryLeave() override;
  int GetParams(CleanupParams **cleanup, EffectParams **effect) override;
  void SetMakeupParams(bool is_new, const char *name, const CleanupParams *cleanup, const EffectParams *effect) override;
  void LeaveToDIYPanel() override;
  void OnMakeupSaved(const std::string &name) override;

  CMakeupPanelMgr *GetMakeupMgr() const { return mgr_; }
  PubQuindle::Element *GetLayout() const { return layout_; }

  // What the panel asks of the program.
  bool HasEditProcessor() override;
  bool SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) override;
  bool ResetPhoto() override;
  void ShowWaiting(const std::string &text) override;
  std::string Text(const char *id) override;
  bool AskLeaveUnsaved() override;
  void SwitchPanel(int index) override;
  void ResubmitEdit() override;
  void RunSaveDialog() override;
  void ApplySavedMakeup(const std::string &name) override;
  void TrackAction(int code, uint8_t value) override;

 private:
  void FitToSideArea();
  // The log's lines for the effect blocks that differ from the last records on the photo.
  void LogChangedBlocks(const EffectParams &effect);

  PubQuindle::Element *body_ = nullptr;    // where the layout is inserted
  PubQuindle::Element *layout_ = nullptr;  // the layout's root while inserted
  CMakeupPanelMgr *mgr_ = nullptr;
  EffectParams shown_{};  // the records last put on the photo
};

// Gives the side-panel manager this panel as its makeup panel.
void InstallMakeupSidePanel();
