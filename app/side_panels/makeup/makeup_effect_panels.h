// The makeup panel's tab containers and its eleven effect panels: skin whitening, foundation,
// blush and cheek lift on the skin tab; eye liner, contact lenses, iris colour, lashes, eye
// shadow, brows and lipstick on the features tab. Each writes its own block of EffectParams.
#pragma once

#include <string>
#include <vector>

#include "effect_panel_base.h"

class CMakeupPanelMgr;

// Index table of the effect panels.
enum MakeupEffectIndex : int {
  kPanelFoundation = 0,
  kPanelSkinWhiten = 1,
  kPanelBlush = 2,
  kPanelCheekLift = 3,
  kPanelEyeLiner = 4,
  kPanelContacts = 5,
  kPanelIris = 6,
  kPanelEyeLashes = 7,
  kPanelEyeShadow = 8,
  kPanelEyeBrows = 9,
  kPanelLipstick = 10,
};

// The effect panel of an index (one reference), or null above 10.
CEffectPanelBase *NewEffectPanel(int index, CMakeupPanelMgr *mgr, PubQuindle::Element *host);
// The container of tab 0 (skin) or 1 (features), or null.
CEffectPanelBase *NewTabPanel(int tab, CMakeupPanelMgr *mgr, PubQuindle::Element *host);

// A tab: creates its member panels at Init and refreshes them.
class CTabPanel : public CEffectPanelBase {
 public:
  CTabPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, std::vector<int> members);
  bool Init() override;
  void Uninit() override;
  void Show(bool show, int32_t value) override;
  void RefreshFromParams() override;
  const std::vector<int> &Members() const { return members_; }

 private:
  std::vector<int> members_;
  PubQuindle::Element *todo_ = nullptr;
};

class CSkinPanel : public CTabPanel {
 public:
  CSkinPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root) : CTabPanel(mgr, root, {0, 1, 2, 3}) {}
};

class CEyePanel : public CTabPanel {
 public:
  CEyePanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root) : CTabPanel(mgr, root, {4, 5, 6, 7, 8, 9, 10}) {}
};

// The one-slider blocks: skin whitening and cheek lift.
class CLevelSubPanel : public CEffectPanelBase {
 public:
  CLevelSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index, _TagEffectLevel EffectParams::*block);
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;

 private:
  _TagEffectLevel EffectParams::*block_;
};

class CSkinWhitenSkinSubPanel : public CLevelSubPanel {
 public:
  CSkinWhitenSkinSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
};

class CFaceLifeCheekSubPanel : public CLevelSubPanel {
 public:
  CFaceLifeCheekSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
};

class CEyeColoredContactsPanel : public CEffectPanelBase {
 public:
  CEyeColoredContactsPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Uninit() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  void OnTemplateSelected(CFeaturemodelResource *templ) override;
  const FeatureGrid *TemplateGrid(int which) const override { return which == 0 ? &grid_ : nullptr; }
  const std::string &GetTemplateName() const { return name_; }

 protected:
  bool SliderMayAct() const override { return !name_.empty(); }

 private:
  FeatureGrid grid_;
  std::string name_;
};

// The panels of one colour: iris, lashes, liner, brows, foundation and lipstick.
class CSingleColorPanel : public CEffectPanelBase, public CColorPosTempGridBase {
 public:
  struct Setup {
    int index;
    Layout layout;
    PositionNames positions;
    const char *color_grid;
    int color_kind;
    const char *pie;
    uint32_t held_bit;
  };
  CSingleColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup);
  bool Init() override;
  void Uninit() override;
  void OnColorSelected(uint32_t color) override;
  uint32_t GetCurrentColor() const { return current_; }
  uint32_t GetDefaultColor() const { return default_; }

 protected:
  // The block's colour word.
  virtual uint32_t *ColorField(EffectParams *params) const = 0;
  // The stored colour as shown: black when held, the default for "none".
  uint32_t StoredColorShown(const EffectParams &params) const;
  // The swatch of position 0 visible with the current colour, the colour grid filled for it.
  void ShowSinglePosition();
  // Writes the current colour and marks it held.
  void WriteColor(EffectParams *params);

  Setup setup_;
  uint32_t current_ = kNoColor;
  uint32_t default_ = kNoColor;
};

// Iris colour, lashes, liner and brows: a colour and template grids.
class CColorTemplatePanel : public CSingleColorPanel {
 public:
  CColorTemplatePanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup, std::vector<const char *> grids,
                      std::vector<int> kinds);
  bool Init() override;
  void Uninit() override;
  const FeatureGrid *TemplateGrid(int which) const override;
  const std::string &GetName(int which) const { return names_[which]; }

 protected:
  // Selects the record's names (enabled) or the first templates.
  void RefreshTemplates(bool enabled, const std::vector<std::string> &stored);
  std::vector<const char *> grid_names_;
  std::vector<int> kinds_;
  std::vector<FeatureGrid> grids_;
  std::vector<std::string> names_;
};

class CEyeIrisColorPanel : public CColorTemplatePanel {
 public:
  CEyeIrisColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  void OnTemplateSelected(CFeaturemodelResource *templ) override;
  bool IsEffectOn() const override;
  int PieHeight(int n) const override { return PieHeightTwoRowsWide(n); }

 protected:
  uint32_t *ColorField(EffectParams *p) const override { return &p->Iris.Color; }
};

// Lashes and liners: an upper and a lower template grid over one _TagEyeLine block.
class CEyeLinePanel : public CColorTemplatePanel {
 public:
  CEyeLinePanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, const Setup &setup, std::vector<const char *> grids,
                int upper_kind, int lower_kind, _TagEyeLine EffectParams::*block, bool always_write_names);
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  void OnTemplateSelected(CFeaturemodelResource *templ) override;
  bool IsEffectOn() const override;

 protected:
  uint32_t *ColorField(EffectParams *p) const override { return &(p->*block_).Color; }

 private:
  int upper_kind_, lower_kind_;
  _TagEyeLine EffectParams::*block_;
  bool always_write_names_;
};

class CEyeLashesSubPanel : public CEyeLinePanel {
 public:
  CEyeLashesSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  int PieHeight(int n) const override { return PieHeightTwoRowsWide(n); }
};

class CEyeLinerSubPanel : public CEyeLinePanel {
 public:
  CEyeLinerSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
};

class CShapeEyeBrowsSubPanel : public CColorTemplatePanel {
 public:
  CShapeEyeBrowsSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  void OnTemplateSelected(CFeaturemodelResource *templ) override;
  bool IsEffectOn() const override;
  int PieHeight(int n) const override { return PieHeightTwoRowsWide(n); }

 protected:
  uint32_t *ColorField(EffectParams *p) const override { return &p->EyeBrow.Color; }
};

// Foundation and lipstick: the colour groups in a position grid, no swatch.
class CGroupColorPanel : public CSingleColorPanel {
 public:
  using CSingleColorPanel::CSingleColorPanel;
  void OnColorSelected(uint32_t color) override;
  void OnColorPositionSelected(int position, uint32_t color) override;

 protected:
  void ShowGroupPosition();
};

class CMakeupFoundationSubPanel : public CGroupColorPanel {
 public:
  CMakeupFoundationSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  bool IsEffectOn() const override;
  // Every group's pie is as high as the largest group's.
  int PieHeight(int) const override { return PieHeightPlain(color_index_.LargestGroupSize()); }

 protected:
  uint32_t *ColorField(EffectParams *p) const override { return &p->Fundation.Color; }
};

class CLipLipstickSubPanel : public CGroupColorPanel {
 public:
  CLipLipstickSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  bool IsEffectOn() const override;

 protected:
  uint32_t *ColorField(EffectParams *p) const override { return &p->Lipstick.Color; }
};

// Blush and eye shadow: a template whose recommended colours fill up to four colour
// positions, each chosen by group and colour.
class CMultiColorPanel : public CEffectPanelBase, public CColorPosTempGridBase {
 public:
  CMultiColorPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index);
  void Uninit() override;
  void OnTemplateSelected(CFeaturemodelResource *templ) override;
  void OnColorSelected(uint32_t color) override;
  void OnColorPositionSelected(int position, uint32_t color) override;
  // A position button: that position opens its group list.
  void ClickPosition(int position);
  const FeatureGrid *TemplateGrid(int which) const override { return which == 0 ? &grid_ : nullptr; }
  const std::string &GetTemplateName() const { return name_; }
  int GetColorCount() const { return count_; }
  int GetPosition() const { return position_; }
  const uint32_t *GetColors() const { return colors_; }

 protected:
  bool SliderMayAct() const override { return !name_.empty() && count_ > 0; }
  void Rebuild() { RebuildPositions(count_, position_, colors_); }
  void TakeRecommended(const TemplateColorList &colors);
  void AttachButtons();
  void OnButton(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  FeatureGrid grid_;
  std::string name_;
  uint32_t colors_[4] = {0, 0, 0, 0};
  int count_ = 0;
  int position_ = 0;
  bool buttons_attached_ = false;
};

class CMakeupBlushSubPanel : public CMultiColorPanel {
 public:
  CMakeupBlushSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  bool IsEffectOn() const override;
};

class CEyeEyeShadowSubPanel : public CMultiColorPanel {
 public:
  CEyeEyeShadowSubPanel(CMakeupPanelMgr *mgr, PubQuindle::Element *root);
  bool Init() override;
  void Apply(bool enable, bool add_to_history) override;
  void RefreshFromParams() override;
  bool IsEffectOn() const override;
};
