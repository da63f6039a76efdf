// The base of the three side panels (style list, custom panel, makeup panel), and what the
// manager and the custom panel ask of the makeup panel. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app_framework.h"
#include "app_logic.h"
#include "cleanup_params.h"
#include "effect_params.h"

class CSidePanelMgr;

class CSidePanelBase : public CAppLogicBase, public CMyBaseObject {
 public:
  // `root` is the host element and the panel's root element.
  CSidePanelBase(CAppFramework *framework, PubQuindle::Element *root, CSidePanelMgr *owner);
  // 1 when the panel is ready.
  virtual int Init() { return 0; }
  virtual void Uninit() {}
  virtual void Show(bool /*visible*/, intptr_t /*context*/) {}
  virtual bool IsVisible() const { return visible_; }
  virtual intptr_t GetShowContext() const { return context_; }
  CSidePanelMgr *GetOwnerMgr() const { return owner_; }
  CAppFramework *GetFramework() const { return framework_; }

 protected:
  // The usual Show: stores flag and context and sets the root's visibility; false when the
  // flag did not change (nothing done).
  bool StoreShow(bool visible, intptr_t context);

  CAppFramework *framework_;
  CSidePanelMgr *owner_;
  bool visible_ = false;
  intptr_t context_ = 0;
};

// The makeup panel as the manager and the custom panel use it.
class CSideMakeupPanel : public CSidePanelBase {
 public:
  using CSidePanelBase::CSidePanelBase;
  // 1 when the panel may be left.
  virtual int QueryLeave() = 0;
  // The panel's records; 1.
  virtual int GetParams(CleanupParams **cleanup, EffectParams **effect) = 0;
  // Starts a makeup set from the records (copied); `is_new` for a new set, `name` may be null.
  virtual void SetMakeupParams(bool is_new, const char *name, const CleanupParams *cleanup,
                               const EffectParams *effect) = 0;
  // Back to the custom panel as when the user leaves the makeup panel.
  virtual void LeaveToDIYPanel() = 0;
  // After the makeup dialog saved the panel's records as the set `name`.
  virtual void OnMakeupSaved(const std::string &name) = 0;
};
