/*
 * Plays or stops a storyboard template on a named element and passes its start and stop events on
 * to two plain callbacks. PlayStoryboard finds the element, lets go of the storyboard followed so
 * far, resolves the key and registers logic_ on the new storyboard before running it. Events then
 * travel through logic_ to FireStarted or FireStopped. At most one storyboard is followed at a
 * time.
 */
#include "ui_animation_help.h"

#include "quindle/DependencyObject.h"
#include "quindle/EventManager.h"
#include "quindle/QuiValue.h"

using PubQuindle::QuiHandler;

CUIAnimationHelp::CUIAnimationHelp(PubQuindle::Element *root, PubQuindle::Resources *resources, Callback started,
                                   Callback stopped, void *target, int32_t context)
    : root_(root), resources_(resources), started_(started), stopped_(stopped), target_(target), context_(context),
      logic_(new CUIAnimationAppLogic(this)) {}

CUIAnimationHelp::~CUIAnimationHelp() {
  DropStoryboard();
  // Clears the back pointer before the helper gives up its own pointer, so a logic object still
  // held elsewhere finds helper_ null and calls nothing.
  logic_->Forget();
  logic_ = nullptr;
}

void CUIAnimationHelp::DropStoryboard() {
  if (!storyboard_) return;
  if (started_)
    storyboard_->RemoveEventHandler(kStoryboardStarted, logic_, QuiHandler(&CUIAnimationAppLogic::OnStoryboardStarted));
  if (stopped_)
    storyboard_->RemoveEventHandler(kStoryboardStopped, logic_, QuiHandler(&CUIAnimationAppLogic::OnStoryboardStopped));
  PubQuindle::QuiReleaseClear(storyboard_);
}

bool CUIAnimationHelp::PlayStoryboard(const char *name, const char *key, bool play) {
  if (!root_ || !resources_ || !name || !key) return false;
  PubQuindle::DependencyObject *target = root_->RetainFindName(name);
  if (!target) return false;
  // Comes after the element lookup: a call that returns false leaves the earlier storyboard
  // followed, while a key with no value still drops it.
  DropStoryboard();
  if (PubQuindle::QuiValue *value = resources_->RetainResValue(key)) {
    PubQuindle::Object *object = nullptr;
    if (value->RetainObject(&object) && object) {
      if (auto *templ = dynamic_cast<PubQuindle::StoryboardTemplate *>(object)) {
        storyboard_ = templ->RetainStoryboard(target);
        // The handlers go on before Begin, so a start event raised during Begin already reaches
        // the callback.
        if (storyboard_ && started_)
          storyboard_->AddEventHandler(kStoryboardStarted, logic_, QuiHandler(&CUIAnimationAppLogic::OnStoryboardStarted));
        if (storyboard_ && stopped_)
          storyboard_->AddEventHandler(kStoryboardStopped, logic_, QuiHandler(&CUIAnimationAppLogic::OnStoryboardStopped));
        if (play)
          templ->Begin(target);
        else
          templ->Stop(target);
      }
      object->Release();
    }
    value->Release();
  }
  target->Release();
  return true;
}
