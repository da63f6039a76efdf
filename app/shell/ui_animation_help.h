// CUIAnimationHelp: plays a storyboard resource on a named element of a component's tree and
// calls two plain callbacks when that storyboard starts and when it stops. Each play replaces
// the storyboard the callbacks follow. Main thread only.
#pragma once

#include <cstdint>

#include "quindle/Animation.h"
#include "quindle/Element.h"
#include "quindle/Resources.h"
#include "zb_unknown.h"

inline constexpr uint32_t kStoryboardStarted = 0x720000;
inline constexpr uint32_t kStoryboardStopped = 0x720001;

class CUIAnimationHelp {
 public:
  using Callback = void (*)(void *target, int32_t context);

  CUIAnimationHelp(PubQuindle::Element *root, PubQuindle::Resources *resources, Callback started, Callback stopped,
                   void *target, int32_t context);
  virtual ~CUIAnimationHelp();
  CUIAnimationHelp(const CUIAnimationHelp &) = delete;
  CUIAnimationHelp &operator=(const CUIAnimationHelp &) = delete;

  // Starts (play) or stops the storyboard under `key` on the element `name`. 0 without root,
  // resources, name or key, or when the element is missing; otherwise 1, also when the key names
  // no value.
  bool PlayStoryboard(const char *name, const char *key, bool play);
  // The storyboard the callbacks follow, or null.
  PubQuindle::Storyboard *GetStoryboard() const { return storyboard_; }

  // The handler target the framework holds while a handler is registered.
  class CUIAnimationAppLogic : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
   public:
    explicit CUIAnimationAppLogic(CUIAnimationHelp *helper) : helper_(helper) {}
    PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override {
      return static_cast<PubQuindle::HRESULT>(0x80000008u);
    }
    uint32_t AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }
    uint32_t Release() override { return Vistrama3::CZBUnknown::Release(); }
    void OnStoryboardStarted(PubQuindle::Object *, PubQuindle::EventArgs *) {
      if (helper_) helper_->FireStarted();
    }
    void OnStoryboardStopped(PubQuindle::Object *, PubQuindle::EventArgs *) {
      if (helper_) helper_->FireStopped();
    }
    void Forget() { helper_ = nullptr; }

   private:
    CUIAnimationHelp *helper_;
  };

 protected:
  virtual void FireStarted() {
    if (started_) started_(target_, context_);
  }
  virtual void FireStopped() {
    if (stopped_) stopped_(target_, context_);
  }

 private:
  void DropStoryboard();

  PubQuindle::Element *root_;
  PubQuindle::Resources *resources_;
  PubQuindle::Storyboard *storyboard_ = nullptr;  // one reference
  Callback started_, stopped_;
  void *target_;
  int32_t context_;
  CZBAutoPtr<CUIAnimationAppLogic> logic_;
};
