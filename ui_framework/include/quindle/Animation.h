// Animation: key splines, the clock over the application timer, timelines and their groups,
// storyboards with their resource templates, and the From-To-By animations that push values on
// a property's animation layer.
//
// Public header. Main thread only. All times are seconds; "infinite" is the largest finite
// double.
#ifndef QUINDLE_ANIMATION_H
#define QUINDLE_ANIMATION_H

#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/Triggers.h"

namespace PubQuindle {

class Application;
class EventArgs;

constexpr double kInfiniteTime = DBL_MAX;

// An easing curve: a cubic Bezier from (0,0) to (1,1), sampled into a 16-bit table.
class QUINDLE_API KeySpline : public Object {
 public:
  static constexpr int kMinPrecision = 20;
  static constexpr int kMaxPrecision = 2000;
  KeySpline() : KeySpline(DPOINT{0, 0}, DPOINT{1, 1}) {}
  explicit KeySpline(DPOINT first) : KeySpline(first, DPOINT{1, 1}) {}
  KeySpline(DPOINT first, DPOINT second) : first_(first), second_(second) {}
  // Clamps to 20..2000 and rebuilds the table when the clamped value differs.
  void SetPrecision(int n);
  int GetPrecision() const { return precision_; }
  void CalcCurve();
  // The eased value for progress x; x itself without a table.
  double SplineValue(double x) const;
  DPOINT GetControlPoint1() const { return first_; }
  DPOINT GetControlPoint2() const { return second_; }
  // precision + 1 pairs (x, y) scaled by 65535, or null.
  const uint16_t *GetTable() const { return table_.get(); }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;

 private:
  int32_t precision_ = 0;
  DPOINT first_, second_;
  std::unique_ptr<uint16_t[]> table_;
};

// How often a timeline runs: kind 1 a count (kRepeatForever endless), kind 2 a total length.
class QUINDLE_API RepeatBehavior : public Object {
 public:
  enum : uint32_t { kCount = 1, kDuration = 2 };
  static constexpr double kForever = DBL_MAX;
  RepeatBehavior(uint32_t kind = kCount, double value = 1.0) : kind_(kind), value_(value) {}
  uint32_t GetKind() const { return kind_; }
  double GetValue() const { return value_; }
  Object *Copy() override;
  void _Copy(Object *source) override;

 private:
  uint32_t kind_;
  double value_;
};

enum : uint32_t { PS_Stopped = 0, PS_Paused = 1, PS_Playing = 2 };
enum : uint32_t { PZ_Before = 0, PZ_AtBegin = 1, PZ_Inside = 2, PZ_AtEnd = 3, PZ_After = 4 };
enum : uint32_t { HoldEnd = 0, FillStop = 1, FillApply = 2 };
enum : uint32_t { SC_ApplyFill = 1, SC_Remove = 2, SC_Keep = 3 };
enum : uint32_t { Replay = 0, StopAndReplay = 1, DontReplay = 2 };

typedef void (Object::*ClockAgentProc)(double elapsed);
template <class T>
ClockAgentProc QuiClockProc(void (T::*proc)(double)) {
  return static_cast<ClockAgentProc>(proc);
}

// Elapsed seconds for one owner, driven by the application's 8 ms timer. The first three ticks
// after a start report 0, 1/60 and 2/60.
class QUINDLE_API Clock : public Object {
 public:
  Clock() = default;
  ~Clock() override;
  void Play();
  void Pause();
  void Stop();
  void SetTimer();
  void KillTimer();
  void TimerProc(Object *sender, EventArgs *args);
  // Holds one reference to the agent.
  void SetClockAgent(Object *agent, ClockAgentProc proc);
  uint32_t GetPlayState() const { return state_; }
  bool IsTimerRegistered() const { return registered_ != 0; }
  int32_t GetWarmUpCount() const { return warm_up_; }
  void _Destroy() override;

 private:
  uint32_t state_ = PS_Stopped;
  uint8_t registered_ = 0;
  double start_ = 0;
  ClockAgentProc proc_ = nullptr;
  Object *agent_ = nullptr;  // one reference
  int32_t warm_up_ = 0;
};

// The interface a timeline delegate may answer: reshapes the pass time.
class ITimelineDelegate : public IUnknown {
 public:
  virtual double TransformTime(double length, double time) = 0;

 protected:
  ~ITimelineDelegate() = default;
};
QUINDLE_API extern const CFUUIDBytes kIID_ITimelineDelegate;

class KeySpline;

// Property ids of the timeline table.
enum : uint32_t {
  kPropTargetName = 0x260001,
  kPropTargetProperty = 0x260002,
  kPropDuration = 0x260003,
  kPropBeginTime = 0x260004,
  kPropAutoReverse = 0x260005,
  kPropRepeatBehavior = 0x260006,
  kPropSpeedRatio = 0x260007,
  kPropFillBehavior = 0x260008,
  kPropTimeSpline = 0x260009,
};

class QUINDLE_API Timeline : public DependencyObject {
 public:
  Timeline() = default;
  ~Timeline() override;
  uint32_t _GetClassId() const override { return 0x26; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;

  using DependencyObject::UnregisterName;
  // Removes this timeline's name (and its children's) from `scope`.
  virtual void UnregisterName(NameScope *scope);
  virtual signed char GetSelfPlayTimeLength(double *out);
  // A child element of the timeline's markup (the parser's current node), named `name`; false
  // when the timeline takes no such child.
  virtual signed char ParseChild(QuiParser *, const char *) { return 0; }
  virtual void _WillPlayStoryboard(DependencyObject *begin_target);
  virtual void _DidStopStoryboard(DependencyObject *begin_target, uint32_t command);
  virtual void _Play(DependencyObject *begin_target, double time);
  virtual void _DidLeavePlayToLess(DependencyObject *begin_target);
  virtual void _DidLeavePlayToMore(DependencyObject *begin_target);
  virtual void _RemoveAnimationValue(DependencyObject *begin_target);
  virtual void WillPlayStoryboardSelf(DependencyObject *source, uint32_t id);
  virtual void DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command);
  virtual void PlaySelf(DependencyObject *source, uint32_t id, double time);
  virtual void WillEnterPlaySelf(DependencyObject *source, uint32_t id);
  virtual void DidLeavePlayToLessSelf(DependencyObject *source, uint32_t id);
  virtual void DidLeavePlayToMoreSelf(DependencyObject *source, uint32_t id);
  virtual void RemoveAnimationValueSelf(DependencyObject *source, uint32_t id);

  // Properties (local values).
  void SetTargetName(const char *name);
  void SetTargetProperty(const char *name);
  void SetDuration(double seconds);
  void SetBeginTime(double seconds);
  void SetAutoReverse(signed char on);
  void RetainSetRepeatBehavior(RepeatBehavior *repeat);
  void SetSpeedRatio(double ratio);
  void SetFillBehavior(unsigned int fill);
  void RetainSetTimeSpline(KeySpline *spline);
  // Whether the timeline has its own value; the effective value (or the default) goes out.
  signed char GetTargetName(std::string *out);
  signed char GetTargetProperty(std::string *out);
  signed char GetDuration(double *out);
  signed char GetFillBehavior(unsigned int *out);
  double GetBeginTime();
  signed char GetAutoReverse();
  double GetSpeedRatio();
  RepeatBehavior *RetainRepeatBehavior();
  KeySpline *RetainTimeSpline();
  void RetainSetTimelineDelegate(IUnknown *delegate);
  IUnknown *RetainTimelineDelegate() const;

  // Timing.
  signed char GetBeginPlayTime(double *out);
  signed char GetEndPlayTime(double *out);
  signed char GetPlayTimeLength(double *out);
  signed char GetNoAutoReverseOncePlayTimeLength(double *out);
  double IdentifyPlayTime(double x);
  double UnidentifyPlayTime(double x);
  double TransformTime(double x);
  unsigned int GetPlayFillBehavior();
  std::string GetPlayTargetName();
  std::string GetPlayTargetProperty();
  // The object the target name resolves to (the begin target without a name), with a reference.
  DependencyObject *RetainGetPlaySource(DependencyObject *begin_target, uint32_t *id);

  // Playing.
  void Play(DependencyObject *begin_target, double time);
  void WillEnterPlay(DependencyObject *begin_target);
  void WillPlayStoryboard(DependencyObject *begin_target) { _WillPlayStoryboard(begin_target); }
  void DidStopStoryboard(DependencyObject *begin_target, uint32_t command) { _DidStopStoryboard(begin_target, command); }
  void DidLeavePlayToLess(DependencyObject *begin_target);
  void DidLeavePlayToMore(DependencyObject *begin_target);
  void RemoveAnimationValuePri(DependencyObject *begin_target) { _RemoveAnimationValue(begin_target); }
  // The values left by this timeline for the nearest storyboard's begin target.
  void RemoveAnimationValue();
  uint32_t GetPlayZone() const { return zone_; }
  signed char IsEntered() const { return entered_; }

 protected:
  // Resolves the source and calls `self` with it (null and 0 when none is found).
  template <class F>
  void WithSource(DependencyObject *begin_target, F self);
  void ResetPlayState() { zone_ = PZ_Before, entered_ = 0; }
  // Whether the timeline has a value of its own, without making a slot for the asking.
  signed char HasOwnValue(uint32_t id) { return FindDependencyProperty(id) ? PropertyHasValue(id) : 0; }

 private:
  void Step(DependencyObject *begin_target, double begin, double s);

  IUnknown *delegate_ = nullptr;  // one reference
  uint32_t zone_ = PZ_Before;
  uint8_t entered_ = 0;
};

// The base of value-producing animations: the fill-behaviour rules.
class QUINDLE_API AnimationTimeline : public Timeline {
 public:
  Object *Copy() override;
  void WillEnterPlaySelf(DependencyObject *source, uint32_t id) override;
  void DidLeavePlayToLessSelf(DependencyObject *source, uint32_t id) override;
  void DidLeavePlayToMoreSelf(DependencyObject *source, uint32_t id) override;
  void DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command) override;
  void RemoveAnimationValueSelf(DependencyObject *source, uint32_t id) override;
};

class QUINDLE_API TimelineGroup : public Timeline {
 public:
  ~TimelineGroup() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnNameScopeChanged() override;
  void UnregisterName(NameScope *scope) override;
  using Timeline::UnregisterName;
  // Appends with a reference and becomes the child's parent; null, a child already present and
  // the group itself or one of its ancestors are refused.
  void RetainPushTimeline(Timeline *child);
  long TimelineCount() const { return static_cast<long>(children_.size()); }
  Timeline *RetainTimelineAtIndex(long index) const;
  void _WillPlayStoryboard(DependencyObject *begin_target) override;
  void _DidStopStoryboard(DependencyObject *begin_target, uint32_t command) override;
  void _Play(DependencyObject *begin_target, double time) override;
  void _DidLeavePlayToLess(DependencyObject *begin_target) override;
  void _DidLeavePlayToMore(DependencyObject *begin_target) override;
  void _RemoveAnimationValue(DependencyObject *begin_target) override;
  void DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command) override;

 protected:
  std::vector<Timeline *> &Children() { return children_; }

 private:
  template <class F>
  void EachChild(F f);
  std::vector<Timeline *> children_;  // one reference each
};

class QUINDLE_API ParallelTimeline : public TimelineGroup {
 public:
  Object *Copy() override;
  signed char GetSelfPlayTimeLength(double *out) override;
};

// The unit that is started and stopped: a parallel timeline with a clock and a begin target.
class QUINDLE_API Storyboard : public ParallelTimeline {
 public:
  // Storyboards begun inside the handlers of other begins, deeper than this, are refused.
  static constexpr int kMaxBeginNesting = 16;
  Storyboard() = default;
  ~Storyboard() override;
  uint32_t _GetClassId() const override { return 0x72; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;

  void PlayStoryboard(DependencyObject *begin_target);
  void Begin(DependencyObject *begin_target) { PlayStoryboard(begin_target); }
  void StopStoryboard(uint32_t command);
  // A stop three ticks later with SC_ApplyFill.
  void Stop() { countdown_ = 0; }
  void Pause();
  void Resume();
  uint32_t GetPlayState() const;
  void RetainSetClock(Clock *clock) { QuiRetainSet(clock_, clock); }
  Clock *RetainClock() const { return QuiRetain(clock_); }
  void PlayProc(double elapsed);
  uint32_t GetBeginMode() const { return begin_mode_; }
  void SetBeginMode(uint32_t mode) { begin_mode_ = mode; }
  int64_t GetStopCountdown() const { return countdown_; }
  DependencyObject *GetBeginTarget() const { return begin_target_; }
  // Released by its owner while running: torn down (its group cycles ended) when it stops.
  void EndWhenStopped() { end_when_stopped_ = 1; }

 private:
  void Raise(uint32_t code);
  uint8_t end_when_stopped_ = 0;
  Clock *clock_ = nullptr;  // one reference
  uint32_t begin_mode_ = Replay;
  int64_t countdown_ = -1;
  DependencyObject *begin_target_ = nullptr;  // one reference
};

// The resource form: one source storyboard and one instance per begin target.
class QUINDLE_API StoryboardTemplate : public DependencyObject {
 public:
  ~StoryboardTemplate() override;
  void _Destroy() override;
  // "Key" only.
  signed char Parse(QuiParser *parser) override;
  const Key *GetKey() const { return key_ && key_->Valid() ? key_.get() : nullptr; }
  void RetainSetSourceStoryboard(Storyboard *source);
  Storyboard *GetSourceStoryboard() const { return source_; }
  Storyboard *Attach(DependencyObject *target);
  Storyboard *Find(DependencyObject *target) const;
  void Detach(DependencyObject *target);
  void Begin(DependencyObject *target);
  void Stop(DependencyObject *target);
  void Pause(DependencyObject *target);
  void Resume(DependencyObject *target);
  void RemoveAnimationValue(DependencyObject *target);
  Storyboard *RetainStoryboard(DependencyObject *target);
  size_t InstanceCount() const { return instances_.size(); }

 private:
  void ReleaseAll();
  std::unique_ptr<Key> key_;
  std::map<DependencyObject *, Storyboard *> instances_;  // one reference on each instance
  Storyboard *source_ = nullptr;                          // one reference
};

// The delegate interface of a From-To-By animation of value type T.
template <class T>
class IAnimationDelegate : public IUnknown {
 public:
  virtual T GetAnimationValue(T from, T to, double length, double time) = 0;

 protected:
  ~IAnimationDelegate() = default;
};
using IDoubleAnimationDelegate = IAnimationDelegate<double>;
using IColorAnimationDelegate = IAnimationDelegate<uint32_t>;
using ILongAnimationDelegate = IAnimationDelegate<int64_t>;
using IDPointAnimationDelegate = IAnimationDelegate<DPOINT>;
using IDRectAnimationDelegate = IAnimationDelegate<DRect>;
QUINDLE_API extern const CFUUIDBytes kIID_IDoubleAnimationDelegate;
QUINDLE_API extern const CFUUIDBytes kIID_IColorAnimationDelegate;
QUINDLE_API extern const CFUUIDBytes kIID_ILongAnimationDelegate;
QUINDLE_API extern const CFUUIDBytes kIID_IDPointAnimationDelegate;
QUINDLE_API extern const CFUUIDBytes kIID_IDRectAnimationDelegate;

// From, To and By of one value type, moved in straight proportion to the pass time. T is
// double, uint32_t (a colour), int64_t, DPOINT or DRect; kClassId 48..52.
template <class Derived, class T, uint32_t kClassId>
class QUINDLE_API FromToByAnimation : public AnimationTimeline {
 public:
  static constexpr uint32_t kPropFrom = (kClassId << 16) | 1;
  static constexpr uint32_t kPropTo = (kClassId << 16) | 2;
  static constexpr uint32_t kPropBy = (kClassId << 16) | 3;
  FromToByAnimation();
  ~FromToByAnimation() override;
  uint32_t _GetClassId() const override { return kClassId; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void WillEnterPlaySelf(DependencyObject *source, uint32_t id) override;
  void PlaySelf(DependencyObject *source, uint32_t id, double time) override;

  void SetFrom(T v);
  void SetTo(T v);
  void SetBy(T v);
  signed char GetFrom(T *out);
  signed char GetTo(T *out);
  signed char GetBy(T *out);
  T GetPlayFrom();
  T GetPlayTo();
  T GetAnimationValue(T from, T to, double length, double time);
  void RetainSetAnimationDelegate(IUnknown *delegate) { QuiRetainSet(anim_delegate_, delegate); }
  IUnknown *RetainAnimationDelegate() const { return QuiRetain(anim_delegate_); }

 private:
  signed char Own(uint32_t id, T *out);
  T play_from_{};
  T play_to_{};
  IUnknown *anim_delegate_ = nullptr;  // one reference
};

#define QUINDLE_FROM_TO_BY(Name, T, id)                                                                 \
  class QUINDLE_API Name : public FromToByAnimation<Name, T, id> {                                      \
   public:                                                                                              \
    void RetainSet##Name##Delegate(IUnknown *d) { RetainSetAnimationDelegate(d); }                      \
    IUnknown *Retain##Name##Delegate() const { return RetainAnimationDelegate(); }                      \
  };
class DoubleAnimation;
class ColorAnimation;
class LongAnimation;
class DPointAnimation;
class DRectAnimation;
extern template class QUINDLE_API FromToByAnimation<DoubleAnimation, double, 48>;
extern template class QUINDLE_API FromToByAnimation<ColorAnimation, uint32_t, 49>;
extern template class QUINDLE_API FromToByAnimation<LongAnimation, int64_t, 50>;
extern template class QUINDLE_API FromToByAnimation<DPointAnimation, DPOINT, 51>;
extern template class QUINDLE_API FromToByAnimation<DRectAnimation, DRect, 52>;
QUINDLE_FROM_TO_BY(DoubleAnimation, double, 48)
QUINDLE_FROM_TO_BY(ColorAnimation, uint32_t, 49)
QUINDLE_FROM_TO_BY(LongAnimation, int64_t, 50)
QUINDLE_FROM_TO_BY(DPointAnimation, DPOINT, 51)
QUINDLE_FROM_TO_BY(DRectAnimation, DRect, 52)
#undef QUINDLE_FROM_TO_BY

// A new timeline for a markup name ("DoubleAnimation" .. "DRectAnimation", "ParallelTimeline"),
// or null.
QUINDLE_API Timeline *CreateTimeline(const char *name);
// "HoldEnd", "Stop", "Apply" in any letter case.
QUINDLE_API signed char ParseFillBehavior(const char *text, unsigned int *out);

}  // namespace PubQuindle

#endif
