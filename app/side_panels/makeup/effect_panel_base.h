// The base of the makeup effect panels: the section header that opens and closes a panel, its
// on/off switch and sliders with their numbers, and the grids they share: the template grid of
// feature-model thumbnails, the colour grid over a colour panel's group and the colour
// positions of the multi-colour effects. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "makeup_colors.h"
#include "quindle/Object.h"
#include "style_resource.h"

namespace PubQuindle {
class Element;
class EventArgs;
}  // namespace PubQuindle
class CMakeupPanelMgr;
class CLumettaEditResLoader;
class CEffectPanelBase;
class CEffectParamTemplateGrid;

// One item of a grid; the grid tells it when it is selected or unselected, and gives it the
// elements built from its template while it is shown.
class CFeatureGridItemBase {
 public:
  virtual ~CFeatureGridItemBase();
  // Stores the flag; a selection with notify on reaches the owner panel.
  virtual void OnSelectionChanged(bool selected, long index, bool notify) = 0;
  bool IsSelected() const { return selected_; }
  // The grid made or recycled an element for the item: its elements are looked up.
  virtual void BindTemplate(PubQuindle::Element *root, long index, bool selected);
  // The element is filled from the item.
  virtual void UpdateTemplate() { ApplyLook(); }
  virtual void ReleaseTemplate();
  PubQuindle::Element *Part(const char *name) const;
  PubQuindle::Element *GetTemplateRoot() const { return root_; }

 protected:
  virtual std::vector<const char *> PartNames() const = 0;
  // Shows the selected or the normal look.
  virtual void ApplyLook() = 0;
  bool selected_ = false;

 private:
  PubQuindle::Element *root_ = nullptr;  // one reference
  std::vector<std::pair<const char *, PubQuindle::Element *>> parts_;  // one reference each
};

// A template thumbnail.
class CFeatureGridItem : public CFeatureGridItemBase {
 public:
  CFeatureGridItem(CEffectPanelBase *owner, CFeaturemodelResource *templ) : owner_(owner), template_(templ) {}
  void OnSelectionChanged(bool selected, long index, bool notify) override;
  // The template's name without folder and extension.
  std::string GetName() const;
  TemplateColorList GetRecommendColors() const;
  CFeaturemodelResource *GetTemplate() const { return template_.get(); }
  void BindTemplate(PubQuindle::Element *root, long index, bool selected) override;
  void UpdateTemplate() override;
  // The mouse entered or left the item.
  void OnHover(bool over);

 protected:
  std::vector<const char *> PartNames() const override { return {"Item_Roll", "Item_Select", "Item_Norm", "img_display"}; }
  void ApplyLook() override;

 private:
  CEffectPanelBase *owner_;
  CZBAutoPtr<CFeaturemodelResource> template_;
};

// A colour of the colour grid. A click on the selected colour while the effect is off
// switches the effect on with it.
class CColorGridItem : public CFeatureGridItemBase {
 public:
  CColorGridItem(CEffectPanelBase *owner, uint32_t color, CEffectParamTemplateGrid *grid)
      : owner_(owner), color_(color), grid_(grid) {}
  void OnSelectionChanged(bool selected, long index, bool notify) override;
  void OnClick(long index);
  uint32_t GetColor() const { return color_; }
  void UpdateTemplate() override;

 protected:
  std::vector<const char *> PartNames() const override { return {"Pan_FColor", "Chk_ColorPan", "Txt_Num"}; }
  void ApplyLook() override;

 private:
  CEffectPanelBase *owner_;
  uint32_t color_;
  CEffectParamTemplateGrid *grid_;
};

// A colour group in a colour position's grid, with the position's number on its swatch.
class CColorPosGridItem : public CFeatureGridItemBase {
 public:
  CColorPosGridItem(CEffectPanelBase *owner, uint32_t color, int position, CEffectParamTemplateGrid *grid)
      : owner_(owner), color_(color), position_(position), grid_(grid) {}
  void OnSelectionChanged(bool selected, long index, bool notify) override;
  void OnClick(long index);
  void SetColor(uint32_t color);
  void BindTemplate(PubQuindle::Element *root, long index, bool selected) override;
  void UpdateTemplate() override;
  uint32_t GetColor() const { return color_; }
  int GetPosition() const { return position_; }
  // The number's text ("%d" of position + 1) and colour while selected.
  std::string NumberText() const { return std::to_string(position_ + 1); }
  uint32_t NumberForeground() const { return NumberTextColor(color_); }

 protected:
  std::vector<const char *> PartNames() const override { return {"Pan_FColor", "Chk_ColorPan", "Txt_Num"}; }
  void ApplyLook() override;

 private:
  CEffectPanelBase *owner_;
  uint32_t color_;
  int position_;
  CEffectParamTemplateGrid *grid_;
};

// The adapter between a panel and one grid element: the item array and the selection. A
// selection with notify on calls the selected item's owner; one without does not.
class CEffectParamTemplateGrid {
 public:
  explicit CEffectParamTemplateGrid(PubQuindle::Element *grid);
  virtual ~CEffectParamTemplateGrid();
  CEffectParamTemplateGrid(const CEffectParamTemplateGrid &) = delete;
  CEffectParamTemplateGrid &operator=(const CEffectParamTemplateGrid &) = delete;

  void Init();
  void Uninit();
  // Takes the items; selects `selected` without notification (-1: none).
  void SetDataArray(std::vector<std::unique_ptr<CFeatureGridItemBase>> items, long selected);
  void SelectItem(long index, bool notify);
  void UnSelectAllItem();
  long GetSelectedItem() const { return selected_; }
  long GetCount() const { return static_cast<long>(items_.size()); }
  CFeatureGridItemBase *GetItem(long index) const;
  // A user's click on an item: the grid routes a selection of its own, with notification.
  void ClickItem(long index);
  PubQuindle::Element *GetElement() const { return grid_; }
  // The item geometry of the grid element (TemplateWidth, TemplateMarginH); 0 without one.
  double TemplateWidth() const;
  double TemplateHSpace() const;
  // The arrows at the ends of a scrolled grid: "polarul" disabled at the start, "polardr" at the end.
  void OnScrollPosition(double position, double max_position);
  bool LeftArrowEnabled() const { return left_enabled_; }
  bool RightArrowEnabled() const { return right_enabled_; }

 private:
  class Link;
  void FindArrows();
  // The grid's selection events.
  void OnGridSelection(long index, bool selected);
  friend class Link;
  std::unique_ptr<Link> link_;  // over a TemplateGrid element only
  bool notify_ = false, remembered_notify_ = false;
  PubQuindle::Element *grid_;  // one reference
  PubQuindle::Element *left_ = nullptr, *right_ = nullptr;
  bool found_ = false;
  bool left_enabled_ = true, right_enabled_ = true;
  std::vector<std::unique_ptr<CFeatureGridItemBase>> items_;
  long selected_ = -1;
};

class CColorPosTemplateGrid : public CEffectParamTemplateGrid {
 public:
  using CEffectParamTemplateGrid::CEffectParamTemplateGrid;
};

// A template grid of one feature-model kind with its name map.
struct FeatureGrid {
  std::unique_ptr<CEffectParamTemplateGrid> adapter;
  std::vector<std::string> names;  // index -> name without extension
  double width = 0;                // the width set on the grid element
  // Builds from the loader's bin of `kind`; nothing without loader, element or bin.
  bool Build(CEffectPanelBase *owner, CLumettaEditResLoader *loader, PubQuindle::Element *element, int kind,
             int row_length);
  int FindByName(const std::string &name) const;
  // Selects the template of that name (extension stripped, case ignored) without
  // notification, the suppress flag set meanwhile; unselects all when none matches.
  void SelectByName(const std::string &name, bool *suppress);
  // The first template selected without notification; its name, or "".
  std::string SelectFirst();
  CFeatureGridItem *Item(int index) const;
  void Clear() { if (adapter) adapter->Uninit(); adapter.reset(); names.clear(); }
};

// The name of a template file without folder and extension.
std::string TemplateTitle(const std::string &name);

// Every effect panel.
class CEffectPanelBase : public PubQuindle::Object {
 public:
  CEffectPanelBase(CMakeupPanelMgr *mgr, PubQuindle::Element *root, int index);
  ~CEffectPanelBase() override;

  virtual bool Init();
  virtual void Uninit();
  virtual void Show(bool show, int32_t value);
  virtual void RefreshFromParams() {}
  bool IsPanelVisible() const { return visible_; }
  virtual void OnTemplateSelected(CFeaturemodelResource * /*templ*/) {}
  virtual void OnColorSelected(uint32_t /*color*/) {}
  virtual void OnColorPositionColor(int /*position*/, uint32_t /*color*/) {}
  virtual void OnColorPositionSelected(int /*position*/, uint32_t /*color*/) {}
  virtual bool IsEffectOn() const { return false; }
  virtual void Collapse();
  virtual void Expand();
  virtual void SwitchOff(bool add_to_history) { Apply(false, add_to_history); }
  // Writes the panel's block and applies it.
  virtual void Apply(bool /*enable*/, bool /*add_to_history*/) {}
  int GetIndex() const { return index_; }

  // The user's input, as the handlers receive it (tests call them directly too).
  void ClickHeader(bool checked);
  void ClickSwitch(bool checked);
  // A slider's value changed; `done` is the end of a change (scroll event type 5).
  void ScrollSlider(int slider, double value, bool done);

  // What a test reads back.
  int SliderValue(int slider, int missing) const;
  std::string NumberText(int slider) const;
  bool SwitchChecked() const;
  bool HeaderChecked() const;
  bool SectionVisible() const;
  PubQuindle::Element *Element(const char *name) const;
  virtual const FeatureGrid *TemplateGrid(int /*which*/) const { return nullptr; }

 protected:
  struct Slider {
    const char *bar;
    const char *number;
  };
  struct Layout {
    const char *header;
    const char *onoff;
    const char *section;
    std::vector<Slider> sliders;
    std::vector<const char *> others;  // looked up and held
    bool stop_at_missing = false;      // stop looking at the first missing name
    bool others_first = false;         // the other names come before the sliders
  };
  // Looks the layout's names up in the manager's content; clears the check boxes, hides the
  // section and sets each slider to 0..100 in steps of 1.
  void FindElements(const Layout &layout);
  void AttachEventHandlers();
  void DetachEventHandlers();
  // A slider may act (the contact lens and eye shadow panels need a template first).
  virtual bool SliderMayAct() const { return true; }
  void SetSlider(int slider, int value);
  void SetSwitch(bool on);
  void SetVisible(const char *name, bool visible);
  void SetHeight(const char *name, double height);
  void ShowSection(bool show);
  EffectParams *Params() const;
  void Submit(bool add_to_history);

  CMakeupPanelMgr *mgr_;
  PubQuindle::Element *root_;  // one reference
  int index_;
  bool visible_ = false;
  Layout layout_;
  std::vector<std::pair<std::string, PubQuindle::Element *>> elements_;  // one reference each
  bool suppress_ = false;

 private:
  void OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  bool attached_ = false;
};

// The colour members of the panels with colours: the colour group index, the colour grid and
// the colour positions (one for the single-colour panels).
class CColorPosTempGridBase {
 public:
  virtual ~CColorPosTempGridBase();
  struct PositionNames {
    std::vector<const char *> grids, swatches, buttons, templates;
  };
  // Finds the position elements in `host` and the colour grid; builds the index of colour
  // panel `kind` and the adapters.
  void FindPositionElements(CEffectPanelBase *owner, PubQuindle::Element *host, const PositionNames &names,
                            const char *color_grid, CLumettaEditResLoader *loader, int kind);
  virtual void ReleasePositionElements();
  // Fills the colour grid with the group of `color`, selecting it; false when it is in none.
  bool FillColorGrid(uint32_t color);
  // The colour positions with m colours, p the open one (1 <= m <= positions).
  void RebuildPositions(int m, int p, const uint32_t *colors);
  // The group item of position p's grid takes `color`.
  void SetPositionItemColor(int p, uint32_t color);
  // The colour pie height for a filled group of n colours.
  virtual int PieHeight(int n) const { return PieHeightPlain(n); }

  ColorGroupIndex color_index_;
  std::unique_ptr<CEffectParamTemplateGrid> color_grid_;
  std::vector<std::unique_ptr<CColorPosTemplateGrid>> position_grids_;
  std::vector<PubQuindle::Element *> pos_grid_elements_, swatches_, buttons_, pos_template_elements_;
  PubQuindle::Element *pie_ = nullptr;  // borrowed from the panel
  int filled_group_ = -1;
  int last_pie_height_ = 0;
  std::vector<uint32_t> swatch_colors_;  // what each swatch shows

 private:
  CEffectPanelBase *owner_ = nullptr;
};
