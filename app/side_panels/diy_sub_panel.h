// The nine one-slider sections of the custom panel: an on/off box, a slider 0..100 with its
// number, and the levels L, M and H (35, 50, 85); the eye-bag section has only its on/off box.
// Each writes its fields into the custom panel's working records and renders. Main thread only.
#pragma once

#include <cstdint>

#include "app_logic.h"
#include "cleanup_params.h"
#include "effect_params.h"
#include "quindle/Button.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"

class CCustomPanel;

// The strength of a level (0 L, 1 M, 2 H); the level of a strength (3 custom for any other).
int32_t LevelStrength(int level);
int LevelOfStrength(int32_t strength);

class CDIYSubPanelBase : public CUIComponentBase {
 public:
  CDIYSubPanelBase(CAppFramework *framework, PubQuindle::Element *root, CCustomPanel *owner, int index);
  ~CDIYSubPanelBase() override;

  void AttachEventHandlers() override;
  HRESULT Init() override;  // 1 when ready
  void Uninit() override;
  void Show(bool visible, int32_t context) override;
  void ReservedHook() override { Refresh(); }
  virtual void Refresh();
  virtual void Collapse();
  virtual void Expand();
  virtual void TurnOff();
  virtual void SetLevel(int level);

  void ShowDetails(bool open);
  void SetSliderValue(int32_t value);
  // True when an edit was submitted.
  bool ApplyFromControls(bool on);
  // The slider at `value` while its thumb is dragged: the edit view previews the records as the
  // release would write them; the working records are left alone.
  void PreviewFromControls(int32_t value);
  int GetLevel() const { return level_; }
  int GetIndex() const { return index_; }
  bool IsOpen() const;

  void OnCheck(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnLevel(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  // The section's element names, from its prefix.
  static const char *Prefix(int index);

 protected:
  // The member's switch and strength in the working records; false when missing.
  bool Fields(uint8_t **enable, int32_t **strength);
  bool FieldsOf(CleanupParams *cleanup, EffectParams *effect, uint8_t **enable, int32_t **strength);
  // The slider's switch and value written into the records as ApplyFromControls does; true
  // when a field changed.
  bool WriteSlider(CleanupParams *cleanup, EffectParams *effect, bool on, int32_t value);
  bool IsSwitchOnly() const { return index_ == 5; }

  CCustomPanel *owner_;
  int index_;
  int level_ = 1;
  enum { kOpen, kOnOff, kBody, kSlider, kNumber, kL, kM, kH, kCount };
  PubQuindle::Element *e_[kCount] = {};
  PubQuindle::CheckBox *Box(int i) const { return dynamic_cast<PubQuindle::CheckBox *>(e_[i]); }
  PubQuindle::ScrollBar *Slider() const { return dynamic_cast<PubQuindle::ScrollBar *>(e_[kSlider]); }
};

// The members, by index in the custom panel.
#define LUMETTA_DIY_MEMBER(Name, Index)                                                  \
  class Name : public CDIYSubPanelBase {                                                 \
   public:                                                                               \
    Name(CAppFramework *framework, PubQuindle::Element *root, CCustomPanel *owner)       \
        : CDIYSubPanelBase(framework, root, owner, Index) {}                             \
  };
LUMETTA_DIY_MEMBER(CSkinSoftSkinSubPanel, 0)
LUMETTA_DIY_MEMBER(CSkinRemoveShineSubPanel, 1)
LUMETTA_DIY_MEMBER(CFaceSlimFaceSubPanel, 2)
LUMETTA_DIY_MEMBER(CEyeBrightenEyeSubPanel, 3)
LUMETTA_DIY_MEMBER(CEyeEnlargeEyeSubPanel, 4)
LUMETTA_DIY_MEMBER(CSkinRemoveCircleSubPanel, 5)
LUMETTA_DIY_MEMBER(CFaceEnhanceNoseSubPanel, 6)
LUMETTA_DIY_MEMBER(CLipDeepenSmileSubPanel, 7)
LUMETTA_DIY_MEMBER(CLipWhitenTeethSubPanel, 8)
#undef LUMETTA_DIY_MEMBER
