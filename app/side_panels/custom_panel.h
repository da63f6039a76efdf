// CCustomPanel: the custom (DIY) panel. Owns the working records and the "unchanged" pair,
// nine one-slider sections, the clean-up and makeup master switches and the saved makeup sets;
// every change renders the shown photo at once. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "diy_sub_panel.h"
#include "grid_adapters.h"
#include "grid_items.h"
#include "side_panel_base.h"
#include "style_resource.h"

class CCustomPanel;
class CUIMainFrame;
class SaveMenuWindowController;

// The grid of saved makeup sets: the adapter over "TMG_Makup_Style", in the main frame's focus
// list while initialised.
class CMakeupTempGrid : public CMyTemplateGridCtrl {
 public:
  CMakeupTempGrid(PubQuindle::TemplateGrid *grid, CUIMainFrame *frame);
  bool Init() override;
  void Uninit() override;

 private:
  CUIMainFrame *frame_;
  PubQuindle::Element *focused_ = nullptr;  // the grid element while in the focus list
};

// One saved makeup set of the grid: its name, thumbnail and check mark, and the delete button
// of the user's own sets.
class CMakeupItem : public CGridItemBase {
 public:
  CMakeupItem(CCustomPanel *panel, CMakeupTempGrid *grid, CStyleResource *set);
  ~CMakeupItem() override;

  void OnDetach() override;
  void DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e, bool selected) override;
  void CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  void WillDestroyUI(PubQuindle::DataContainer *, long, PubQuindle::Element *) override { Unbind(); }
  void BindHandlers(bool attach) override;

  const std::string &GetName() const { return name_; }
  CStyleResource *GetSet() const { return set_.get(); }
  // Whether the panel's makeup-set name is this set's file title.
  bool IsApplied() const;
  // "Chk_Select" shows IsApplied (when bound).
  void ShowMark();
  CPBImageData *GetThumb() const { return thumb_.get(); }

  void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnDeleteClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSelectClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void Unbind();

  std::string name_;
  CCustomPanel *panel_;
  CMakeupTempGrid *grid_;
  CZBAutoPtr<CStyleResource> set_;
  CZBAutoPtr<CPBImageData> thumb_;
  PubQuindle::Element *name_text_ = nullptr;  // one reference each while bound
  PubQuindle::Image *image_ = nullptr;
  PubQuindle::Element *diy_mark_ = nullptr;
  PubQuindle::CheckBox *select_ = nullptr;
  PubQuindle::Element *delete_ = nullptr;
  bool bound_ = false;
};

class CCustomPanel : public CSidePanelBase {
 public:
  CCustomPanel(CAppFramework *framework, PubQuindle::Element *root, CSidePanelMgr *owner);
  ~CCustomPanel() override;

  void AttachEventHandlers() override;
  int Init() override;
  void Uninit() override;
  void Show(bool visible, intptr_t context) override;

  // The working records; either output may be null. 1.
  int GetParams(CleanupParams **cleanup, EffectParams **effect);
  const std::string &GetStyleId() const { return style_name_; }
  int GetStyleKind() const { return style_kind_; }
  void LoadStyle(int style_kind, CStyleResource *style);
  void OpenStyle(int style_kind, CStyleResource *style);
  bool IsChanged() const;
  bool DiffersFrom(const CleanupParams *cleanup, const EffectParams *effect) const;
  // Renders the working records; the submit's result, or 0 when the photo is shown plain.
  int ApplyParams();
  // While a slider is dragged: the edit view previews these records (copies of the working ones
  // as the release would leave them); the drag's end, with whether the release rendered.
  void PreviewParams(const CleanupParams *cleanup, const EffectParams *effect);
  void EndPreview(bool rendered);
  void Refresh();
  void SyncCleanupSwitch();
  void InvalidateLayout();
  CDIYSubPanelBase *CreateSubPanel(int index);
  void OpenSubPanel(int index);
  CDIYSubPanelBase *GetSubPanel(int index) const;
  int QueryLeave();
  void SaveStyle(bool apply_after_save);
  void ApplyToPhoto();
  void HideSaveMenuIfMouseOut();

  // Saved makeup sets, in the loader's order.
  void ReloadMakeupTemplates();
  void RefreshMakeupMarks();
  void ApplyMakeupSet(const std::string &file_title, CStyleResource *set, bool on);
  void AddMakeupSet(const std::string &name, CStyleResource *set);
  void DeleteMakeupSet(const std::string &name);
  const std::string &GetMakeupName() const { return makeup_name_; }
  size_t GetMakeupSetCount() const;
  CStyleResource *GetMakeupSet(size_t index) const;
  CMakeupItem *GetMakeupItem(size_t index) const;
  // Whether the set's check mark shows (its file title is the makeup-set name).
  bool IsMakeupSetChecked(size_t index) const;
  CMakeupTempGrid *GetMakeupGrid() const { return makeup_grid_.get(); }

  // The unchanged pair (tests and the save dialog).
  const CleanupParams &UnchangedCleanup() const { return unchanged_cleanup_; }
  const EffectParams &UnchangedEffect() const { return unchanged_effect_; }
  bool ApplyAfterSave() const { return apply_after_save_; }
  bool IsOverwrite() const { return overwrite_; }
  void SetSaveMenuShown(bool on) { save_menu_shown_ = on; }
  bool IsSaveMenuShown() const { return save_menu_shown_; }
  SaveMenuWindowController *GetSaveMenu() const { return save_menu_; }

  // Handlers.
  void OnCleanupSwitch(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnMakeupSwitch(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSaveButton(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnAddMakeup(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void ShowMakeupSwitch();
  void ReleaseElements();

  enum { kEnhance, kSave, kApply, kCleanupOnOff, kMakeupOnOff, kAdd, kElementCount };
  PubQuindle::Element *elements_[kElementCount] = {};
  int style_kind_ = 0;
  CleanupParams unchanged_cleanup_;
  EffectParams unchanged_effect_;
  CleanupParams cleanup_;
  EffectParams effect_;
  std::string style_name_;
  int last_sub_ = -1;
  std::map<int, CDIYSubPanelBase *> subs_;  // one reference each
  PubQuindle::Element *content_ = nullptr;  // "Spn_Content"
  CZBAutoPtr<CMakeupTempGrid> makeup_grid_;
  std::string makeup_name_;
  SaveMenuWindowController *save_menu_ = nullptr;
  bool save_menu_shown_ = false;
  bool apply_after_save_ = false;
  bool overwrite_ = false;
};
