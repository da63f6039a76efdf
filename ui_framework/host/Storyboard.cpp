// Storyboards (begin modes, the deferred stop, the began and stopped events) and their
// resource templates with one instance per begin target.
#include <cstdio>
#include <cstring>

#include "quindle/Animation.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

namespace {
// Begins running inside the handlers of other begins.
int g_begin_nesting = 0;

// Ends an instance the template lets go: at once when idle, else when it stops.
void LetGo(Storyboard *instance) {
  // A stopped instance gets no further stop to end it, so it is destroyed now. A playing or paused
  // one loses only the template's reference and ends in StopStoryboard.
  if (instance->GetPlayState() == PS_Stopped) {
    instance->Destroy();
    return;
  }
  instance->EndWhenStopped();
  instance->Release();
}
}  // namespace

Storyboard::~Storyboard() {
  if (clock_) {
    clock_->Stop();
    QuiReleaseClear(clock_);
  }
  QuiReleaseClear(begin_target_);
}

Object *Storyboard::Copy() {
  auto *copy = new Storyboard();
  copy->_Copy(this);
  return copy;
}

void Storyboard::_Copy(Object *source) {
  ParallelTimeline::_Copy(source);
  // Only the begin mode is taken over here; clock and target stay with the source, so the copy
  // starts idle.
  if (auto *from = dynamic_cast<Storyboard *>(source)) begin_mode_ = from->begin_mode_;
}

void Storyboard::_Destroy() {
  if (Clock *clock = clock_) {
    // Cleared before Stop, so code that comes back in while the clock stops finds no clock. This
    // path raises no stopped event itself.
    clock_ = nullptr;
    clock->Stop();
    clock->Release();
  }
  QuiReleaseClear(begin_target_);
  ParallelTimeline::_Destroy();
}

signed char Storyboard::Parse(QuiParser *parser) {
  ParallelTimeline::Parse(parser);
  if (!parser) return 1;
  if (const char *mode = parser->GetAttribute("BeginMode")) {
    // An unknown mode leaves begin_mode_ as it was.
    if (!std::strcmp(mode, "Replay")) begin_mode_ = Replay;
    else if (!std::strcmp(mode, "StopAndReplay")) begin_mode_ = StopAndReplay;
    else if (!std::strcmp(mode, "DontReplay")) begin_mode_ = DontReplay;
  }
  return 1;
}

void Storyboard::Raise(uint32_t code) {
  EventArgs args(code, this);
  Invoke(&args);
}

void Storyboard::PlayStoryboard(DependencyObject *target) {
  // Cancels a pending deferred stop, even when DontReplay returns on the next line; PlayProc
  // starts the count again if the end is already reached.
  countdown_ = -1;
  if (clock_ && clock_->GetPlayState() == PS_Playing && begin_mode_ == DontReplay) return;
  // A paused run is continued in any mode, with its old target; the new target is ignored.
  if (clock_ && clock_->GetPlayState() == PS_Paused) {
    clock_->Play();
    return;
  }
  if (g_begin_nesting >= kMaxBeginNesting) {
    std::fprintf(stderr, "quindle: storyboard \"%s\" not begun: begins nested deeper than %d (a handler begins it again)\n",
                 GetID(), kMaxBeginNesting);
    return;
  }
  ++g_begin_nesting;
  AddRef();
  // Must come before the target changes, because the stop acts on the old target.
  StopStoryboard(begin_mode_ == StopAndReplay ? SC_ApplyFill : SC_Keep);
  QuiRetainSet(begin_target_, target);
  // StopStoryboard cleared the clock; one found here was made by a stopped handler that began the
  // storyboard again.
  if (!clock_) {
    clock_ = new Clock();
    clock_->SetClockAgent(this, QuiClockProc(&Storyboard::PlayProc));
  }
  Raise(0x720000);
  _WillPlayStoryboard(begin_target_);
  // Handlers of the began event run before the clock starts and may have stopped or destroyed this
  // storyboard, hence both checks.
  if (clock_ && IsAlive()) clock_->Play();
  Release();
  --g_begin_nesting;
}

void Storyboard::StopStoryboard(uint32_t command) {
  if (!clock_) return;
  // The clock may hold the last other reference to this storyboard.
  AddRef();
  Clock *clock = clock_;
  // Detached before the stopped event goes out, so its handlers see PS_Stopped and can begin again
  // with a new clock.
  clock_ = nullptr;
  // Read before Stop, since only a run that was playing or paused reports its end.
  uint32_t state = clock->GetPlayState();
  clock->Stop();
  clock->Release();
  if (state == PS_Playing || state == PS_Paused) {
    _DidStopStoryboard(begin_target_, command);
    Raise(0x720001);
  }
  // A clock present here means a handler began it again; the ending then waits for the next stop.
  if (end_when_stopped_ && !clock_) {
    end_when_stopped_ = 0;
    AddRef();
    Destroy();
  }
  Release();
}

void Storyboard::Pause() {
  if (clock_ && clock_->GetPlayState() == PS_Playing) clock_->Pause();
}

void Storyboard::Resume() {
  if (clock_ && clock_->GetPlayState() == PS_Paused) clock_->Play();
}

uint32_t Storyboard::GetPlayState() const { return clock_ ? clock_->GetPlayState() : PS_Stopped; }

// Clock callback. countdown_ is -1 while running and becomes 0 on the tick that reaches the end.
// The next two ticks raise it to 1 and 2, and the third stops the storyboard with its fill
// applied.
void Storyboard::PlayProc(double t) {
  if (countdown_ < 0) {
    double end = 0;
    if (GetEndPlayTime(&end)) {
      Play(begin_target_, t);
      if (t >= end) countdown_ = 0;
    }
  } else if (countdown_ <= 1) {
    ++countdown_;
  } else {
    StopStoryboard(SC_ApplyFill);
  }
}

// ---- StoryboardTemplate ----

StoryboardTemplate::~StoryboardTemplate() { ReleaseAll(); }

void StoryboardTemplate::ReleaseAll() {
  std::map<DependencyObject *, Storyboard *> instances;
  // Emptied first, so handlers reached through LetGo can't change the map during the walk. A
  // second call, from the destructor after _Destroy, finds nothing left.
  instances.swap(instances_);
  for (auto &[target, instance] : instances) LetGo(instance);
  if (Storyboard *source = source_) {
    source_ = nullptr;
    source->Destroy();
  }
}

void StoryboardTemplate::_Destroy() {
  ReleaseAll();
  DependencyObject::_Destroy();
}

signed char StoryboardTemplate::Parse(QuiParser *parser) {
  if (!parser) return 1;
  if (const char *key = parser->GetAttribute("Key"); key && *key) key_ = std::make_unique<Key>(key);
  return 1;
}

void StoryboardTemplate::RetainSetSourceStoryboard(Storyboard *source) { QuiRetainSet(source_, source); }

// Returns the target's instance, copying the source on first use; null without a source or target.
// The map owns the copy's reference but takes none on the target, so Detach must drop the entry
// before the target goes away.
Storyboard *StoryboardTemplate::Attach(DependencyObject *target) {
  if (auto it = instances_.find(target); it != instances_.end()) return it->second;
  if (!source_ || !target) return nullptr;
  NameScope *scope = target->RetainFindNameScope();
  // The target's scope is current only while the source is copied and parented; the previous one
  // is put back before the null check can return.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  auto *instance = dynamic_cast<Storyboard *>(source_->Copy());
  if (instance) instance->RetainSetParent(target);
  NameScope::SetCurrentNameScope(previous);
  if (scope) scope->Release();
  if (!instance) return nullptr;
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertNameScopePri(instance);
  instances_[target] = instance;
  return instance;
}

Storyboard *StoryboardTemplate::Find(DependencyObject *target) const {
  auto it = instances_.find(target);
  return it == instances_.end() ? nullptr : it->second;
}

void StoryboardTemplate::Detach(DependencyObject *target) {
  auto it = instances_.find(target);
  if (it == instances_.end()) return;
  Storyboard *instance = it->second;
  // Erased before LetGo, so a later Begin makes a fresh instance while the old one may still play
  // to its end.
  instances_.erase(it);
  if (NameScope *scope = target ? target->RetainFindNameScope() : nullptr) {
    instance->UnregisterName(scope);
    scope->Release();
  }
  LetGo(instance);
}

void StoryboardTemplate::Begin(DependencyObject *target) {
  if (Storyboard *s = Attach(target)) s->PlayStoryboard(target);
}

void StoryboardTemplate::Stop(DependencyObject *target) {
  // Stop, Pause, Resume and RemoveAnimationValue use Find, so they don't create an instance just
  // to act on it; Begin and RetainStoryboard do.
  if (Storyboard *s = Find(target)) s->Stop();
}

void StoryboardTemplate::Pause(DependencyObject *target) {
  if (Storyboard *s = Find(target)) s->Pause();
}

void StoryboardTemplate::Resume(DependencyObject *target) {
  if (Storyboard *s = Find(target)) s->Resume();
}

void StoryboardTemplate::RemoveAnimationValue(DependencyObject *target) {
  if (Storyboard *s = Find(target)) s->_RemoveAnimationValue(target);
}

Storyboard *StoryboardTemplate::RetainStoryboard(DependencyObject *target) { return QuiRetain(Attach(target)); }

}  // namespace PubQuindle
