// The animation clock over the application timer, timelines with their zones and time
// mapping, the fill rules of animation timelines, and timeline groups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "quindle/Animation.h"
#include "quindle/KeyFrameAnimation.h"
#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

// Turns application timer ticks into elapsed seconds and maps those seconds onto a tree of
// timelines. Clock hands the elapsed time to its agent's callback. Timeline::Play compares a time
// with the timeline's begin and end, and Step folds repeats, reversal and speed into one pass,
// eases it and calls _Play. A group's _Play converts that time back to its children's scale and
// calls Play on each child, so the process recurses. Target, property and fill rule are looked up
// along the parent chain, and the zone kept from the previous call decides which leave notices are
// sent.
const CFUUIDBytes kIID_ITimelineDelegate = {
    {0x06, 0x06, 0xFD, 0x25, 0xBF, 0x6D, 0x4B, 0xBF, 0x85, 0xA2, 0xE5, 0x31, 0x28, 0x5B, 0xC2, 0x12}};

namespace {

const char *const kEmptyText = "";
const double kZero = 0, kOne = 1;
const signed char kFalse = 0;
const uint32_t kHoldEnd = HoldEnd;
// Each row gives name, id, value type, a pointer to the default, and the parse flag. ParseValue
// builds flag 0 rows straight from the text by type; flag 1 marks the ones a plain conversion does
// not cover. The two object properties have no default, so readers must cope with null.
const PropTableRow kTimelineRows[] = {
    {"TargetName", kPropTargetName, VT_Str, &kEmptyText, 0},
    {"TargetProperty", kPropTargetProperty, VT_Str, &kEmptyText, 0},
    {"Duration", kPropDuration, VT_Double, &kZero, 0},
    {"BeginTime", kPropBeginTime, VT_Double, &kZero, 0},
    {"AutoReverse", kPropAutoReverse, VT_Bool, &kFalse, 0},
    {"RepeatBehavior", kPropRepeatBehavior, VT_Object, nullptr, 1},
    {"SpeedRatio", kPropSpeedRatio, VT_Double, &kOne, 0},
    {"FillBehavior", kPropFillBehavior, VT_Dword, &kHoldEnd, 1},
    {"TimeSpline", kPropTimeSpline, VT_Object, nullptr, 1},
};
constexpr int kTimelineRowCount = static_cast<int>(sizeof kTimelineRows / sizeof kTimelineRows[0]);

// Durations and begin times: a time span, else a plain number of seconds.
double ReadSeconds(const char *text) {
  // "0:0:2" style spans and a bare "2" therefore both end up as seconds.
  return Convert::IsTimespan(text) ? Convert::ToTimespan(text) : Convert::ToDouble(text);
}

// A pass time this close to a pass boundary counts as the boundary.
constexpr double kSnap = 1e-6;

}  // namespace

void InsertTimelineDefProp() { InsertDefPropTable(kTimelineRows, kTimelineRowCount); }

// Unknown text returns 0 and leaves `out` untouched, so a caller can keep its previous value. A
// null `out` just tests whether the text is valid.
signed char ParseFillBehavior(const char *text, unsigned int *out) {
  static const QuiNamedValue kTable[] = {{"HoldEnd", HoldEnd}, {"Stop", FillStop}, {"Apply", FillApply}};
  uint32_t v = 0;
  if (!ParseNamedValue(text, kTable, 3, &v)) return 0;
  if (out) *out = v;
  return 1;
}

// ---- Clock ----

Clock::~Clock() {
  KillTimer();
  QuiReleaseClear(agent_);
}

// The timer is removed before the agent is released, so no later tick reaches a clock without an
// agent.
void Clock::_Destroy() {
  KillTimer();
  QuiReleaseClear(agent_);
  Object::_Destroy();
}

// start_ has two meanings: while playing it is the time stamp at which the run began, while paused
// it is the amount already played. Resuming turns the amount back into a start stamp: paused after
// 300 units and resumed at 1000, start_ becomes 700, so the next tick continues from 300.
void Clock::Play() {
  if (state_ == PS_Playing) return;
  double now = 0;
  Application::GetCurrentTimeStamp(&now);
  if (state_ == PS_Stopped) {
    start_ = now;
    // A fresh start goes through the warm-up ticks of TimerProc again; resuming from a pause does
    // not reset them.
    warm_up_ = 0;
  } else {
    start_ = now - start_;
  }
  SetTimer();
  state_ = PS_Playing;
}

// The timer stays registered during a pause. TimerProc drops the ticks because the state is no
// longer playing, and SetTimer on resume finds registered_ set and adds nothing.
void Clock::Pause() {
  if (state_ != PS_Playing) return;
  double now = 0;
  Application::GetCurrentTimeStamp(&now);
  start_ = now - start_;
  state_ = PS_Paused;
}

void Clock::Stop() {
  if (state_ == PS_Stopped) return;
  KillTimer();
  start_ = 0;
  state_ = PS_Stopped;
}

// registered_ keeps the clock from being added to the application twice. Without an application
// the flag stays 0, so a later Play after a Stop can try again.
void Clock::SetTimer() {
  Application *app = GetAppSingleton();
  if (!app || registered_) return;
  AppDelegate d{this, QuiHandler(&Clock::TimerProc)};
  app->AddTimer(&d);
  registered_ = 1;
}

// The delegate is built from the same object and handler as in SetTimer, which is what identifies
// the entry to remove. The flag is cleared even when the application is already gone, since
// nothing is left to unregister from then.
void Clock::KillTimer() {
  if (Application *app = GetAppSingleton()) {
    if (registered_) {
      AppDelegate d{this, QuiHandler(&Clock::TimerProc)};
      app->RemoveTimer(&d);
    }
  }
  registered_ = 0;
}

// Converts a tick into seconds since the start: stamp difference divided by the frequency the tick
// reports.
void Clock::TimerProc(Object *, EventArgs *args) {
  if (!agent_ || !proc_ || state_ != PS_Playing) return;
  auto *tick = dynamic_cast<TimerEventArgs *>(args);
  double now = 0, f = 1.0;
  if (tick) {
    now = tick->GetTimeStamp();
    f = tick->GetFrequency();
  } else {
    Application::GetCurrentTimeStamp(&now);
  }
  // The first three ticks are forced to read 0, 1/60 and 2/60 s by moving start_ on each of them,
  // so a slow first frame does not make the animation jump ahead. With a frequency of 1000, the
  // third tick sets start_ to now - 33.3 and yields 0.033 s. Later ticks run on from that last
  // start_.
  if (warm_up_ < 3) {
    start_ = now - warm_up_ * f / 60.0;
    ++warm_up_;
  }
  double elapsed = (now - start_) / f;
  // The agent may release this clock (a stopping storyboard): keep both for the call.
  AddRef();
  // The local pointer is used for the release as well, because the callback may replace or clear
  // agent_.
  Object *agent = QuiRetain(agent_);
  (agent->*proc_)(elapsed);
  agent->Release();
  Release();
}

// The agent is retained until it is replaced, destroyed or the clock goes away; proc must be a
// member of that agent's class, as TimerProc calls it on the agent.
void Clock::SetClockAgent(Object *agent, ClockAgentProc proc) {
  QuiRetainSet(agent_, agent);
  proc_ = proc;
}

// ---- Timeline ----

Timeline::~Timeline() { QuiReleaseClear(delegate_); }

Object *Timeline::Copy() {
  auto *copy = new Timeline();
  copy->_Copy(this);
  return copy;
}

// The copy shares the delegate with its source instead of cloning it, each holding its own
// reference.
void Timeline::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  if (auto *from = dynamic_cast<Timeline *>(source)) QuiRetainSet(delegate_, from->delegate_);
}

void Timeline::_Destroy() {
  QuiReleaseClear(delegate_);
  DependencyObject::_Destroy();
}

// Reads attributes on top of those the base class parses. A missing or empty attribute leaves its
// property unset, which matters because the GetPlay... lookups go on to the parent when a timeline
// has no value of its own.
signed char Timeline::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  auto attr = [&](const char *name) -> const char * {
    const char *t = parser->GetAttribute(name);
    return t && *t ? t : nullptr;
  };
  if (const char *t = attr("TargetName")) SetTargetName(t);
  if (const char *t = attr("TargetProperty")) SetTargetProperty(t);
  if (const char *t = attr("Duration")) SetDuration(ReadSeconds(t));
  if (const char *t = attr("BeginTime")) SetBeginTime(ReadSeconds(t));
  if (const char *t = attr("AutoReverse")) SetAutoReverse(Convert::ToBoolean(t));
  if (const char *t = attr("RepeatBehavior")) {
    // Three forms are told apart in this order: "Forever" becomes an unlimited count, a time span
    // becomes a total play time, and anything else is read as a number of passes, so "3" means
    // three passes.
    RepeatBehavior *r = std::strcmp(t, "Forever") == 0 ? new RepeatBehavior(RepeatBehavior::kCount, RepeatBehavior::kForever)
                        : Convert::IsTimespan(t) ? new RepeatBehavior(RepeatBehavior::kDuration, Convert::ToTimespan(t))
                                                 : new RepeatBehavior(RepeatBehavior::kCount, Convert::ToDouble(t));
    RetainSetRepeatBehavior(r);
    // The property keeps its own reference, so the one from `new` is given back here. The same
    // applies to the spline below.
    r->Release();
  }
  if (const char *t = attr("SpeedRatio")) SetSpeedRatio(Convert::ToDouble(t));
  if (const char *t = attr("FillBehavior")) {
    unsigned int fill = 0;
    // An unrecognised word is ignored, leaving the fill rule to a parent or the default.
    if (ParseFillBehavior(t, &fill)) SetFillBehavior(fill);
  }
  if (const char *t = attr("TimeSpline")) {
    DPOINT a, b;
    Convert::ToKeySpline(t, &a, &b);
    auto *spline = new KeySpline(a, b);
    RetainSetTimeSpline(spline);
    spline->Release();
  }
  return 1;
}

uint32_t Timeline::Property2Index(const char *name) {
  const PropTableRow *row = FindPropTableRow(kTimelineRows, kTimelineRowCount, name);
  return row ? row->id : 0;
}

// Creates a value from text by property name; on success the caller owns *out. Of the rows with a
// parse flag, FillBehavior is the one handled here, so RepeatBehavior and TimeSpline return 0 and
// have to be set through Parse or their setters.
signed char Timeline::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (!name || !text || !out) return 0;
  const PropTableRow *row = FindPropTableRow(kTimelineRows, kTimelineRowCount, name);
  if (!row) return 0;
  if (row->parse_flag == 0) {
    *out = QuiValue::CreateQuiValue(row->type, text);
    return *out != nullptr;
  }
  unsigned int fill = 0;
  if (row->id != kPropFillBehavior || !ParseFillBehavior(text, &fill)) return 0;
  *out = new QuiValue(VT_Dword, &fill);
  return 1;
}

// A timeline without an ID was not entered under a name, so there is nothing to remove.
void Timeline::UnregisterName(NameScope *scope) {
  if (scope && GetID()[0]) scope->UnregisterName(GetID(), this);
}

// UpdateValue takes a pointer to the value, so a string is passed as the address of its pointer.
// The object setters further down pass the object itself.
void Timeline::SetTargetName(const char *name) { UpdateValue(kPropTargetName, VT_Str, &name); }
void Timeline::SetTargetProperty(const char *name) { UpdateValue(kPropTargetProperty, VT_Str, &name); }
void Timeline::SetDuration(double seconds) { UpdateValue(kPropDuration, VT_Double, &seconds); }
void Timeline::SetBeginTime(double seconds) { UpdateValue(kPropBeginTime, VT_Double, &seconds); }
void Timeline::SetAutoReverse(signed char on) { UpdateValue(kPropAutoReverse, VT_Bool, &on); }
void Timeline::SetSpeedRatio(double ratio) { UpdateValue(kPropSpeedRatio, VT_Double, &ratio); }
void Timeline::SetFillBehavior(unsigned int fill) {
  uint32_t v = fill;
  UpdateValue(kPropFillBehavior, VT_Dword, &v);
}
void Timeline::RetainSetRepeatBehavior(RepeatBehavior *repeat) { UpdateValue(kPropRepeatBehavior, VT_Object, repeat); }
void Timeline::RetainSetTimeSpline(KeySpline *spline) { UpdateValue(kPropTimeSpline, VT_Object, spline); }

namespace {
// A text property's effective value into `out`.
void TextValue(DependencyObject *o, uint32_t id, std::string *out) {
  if (!out) return;
  const char *s = nullptr;
  QuiValue *v = o->GetValue(id);
  if (v) v->GetStr(&s);
  *out = s ? s : "";
  if (v) v->Release();
}
}  // namespace

// The output is the effective value, but the result tells whether this timeline has a value of its
// own. GetPlayTargetName relies on that difference to decide when to move on to the parent.
signed char Timeline::GetTargetName(std::string *out) {
  TextValue(this, kPropTargetName, out);
  return HasOwnValue(kPropTargetName);
}

signed char Timeline::GetTargetProperty(std::string *out) {
  TextValue(this, kPropTargetProperty, out);
  return HasOwnValue(kPropTargetProperty);
}

// Returns whether a duration was set on this timeline, not whether the read worked. The default of
// 0 therefore counts as "no duration", which lets ParallelTimeline work out its length from its
// children.
signed char Timeline::GetDuration(double *out) {
  signed char own = HasOwnValue(kPropDuration);
  double v = 0;
  if (!DependencyObject::GetValue(kPropDuration, VT_Double, &v)) v = 0;
  if (out) *out = v;
  return own;
}

// As with the duration, the result reports an own value, while `out` falls back to HoldEnd.
signed char Timeline::GetFillBehavior(unsigned int *out) {
  signed char own = HasOwnValue(kPropFillBehavior);
  uint32_t v = HoldEnd;
  if (!DependencyObject::GetValue(kPropFillBehavior, VT_Dword, &v)) v = HoldEnd;
  if (out) *out = v;
  return own;
}

double Timeline::GetBeginTime() {
  double v = 0;
  return DependencyObject::GetValue(kPropBeginTime, VT_Double, &v) ? v : 0.0;
}

signed char Timeline::GetAutoReverse() {
  signed char v = 0;
  return DependencyObject::GetValue(kPropAutoReverse, VT_Bool, &v) ? v : 0;
}

double Timeline::GetSpeedRatio() {
  double v = 1.0;
  return DependencyObject::GetValue(kPropSpeedRatio, VT_Double, &v) ? v : 1.0;
}

namespace {
template <class T>
T *RetainObjectProp(DependencyObject *o, uint32_t id) {
  QuiValue *v = o->GetValue(id);
  if (!v) return nullptr;
  T *out = dynamic_cast<T *>(v->PeekObject());
  v->Release();
  return QuiRetain(out);
}
// A speed ratio of 0 or less counts as 1.
double Speed(Timeline *t) {
  // This keeps the divisions by speed in the length calculations from hitting zero or turning time
  // negative.
  double s = t->GetSpeedRatio();
  return s > 0 ? s : 1.0;
}
}  // namespace

// The caller has to release the returned object; null means the property holds no object of this
// type.
RepeatBehavior *Timeline::RetainRepeatBehavior() { return RetainObjectProp<RepeatBehavior>(this, kPropRepeatBehavior); }
KeySpline *Timeline::RetainTimeSpline() { return RetainObjectProp<KeySpline>(this, kPropTimeSpline); }

// The new delegate is referenced and stored before the old one is released, so code run by that
// release already sees the new delegate.
void Timeline::RetainSetTimelineDelegate(IUnknown *delegate) {
  if (delegate == delegate_) return;
  if (delegate) delegate->AddRef();
  IUnknown *old = delegate_;
  delegate_ = delegate;
  if (old) old->Release();
}

IUnknown *Timeline::RetainTimelineDelegate() const {
  if (delegate_) delegate_->AddRef();
  return delegate_;
}

// Length of one forward pass before speed is applied. It fails when no duration was set;
// ParallelTimeline overrides it to fall back on its children.
signed char Timeline::GetSelfPlayTimeLength(double *out) {
  double d = 0;
  if (!GetDuration(&d)) return 0;
  if (out) *out = d;
  return 1;
}

// One forward pass in real time: a duration of 4 at speed 2 takes 2 s. TransformTime uses this as
// the range of its input.
signed char Timeline::GetNoAutoReverseOncePlayTimeLength(double *out) {
  double self = 0;
  if (!GetSelfPlayTimeLength(&self)) return 0;
  if (out) *out = self >= kInfiniteTime ? kInfiniteTime : self / Speed(this);
  return 1;
}

// Total time including reversal, speed and repeats. A duration of 2 with reversal, speed 2 and a
// count of 3 gives 2 * 2 / 2 * 3 = 6 s.
signed char Timeline::GetPlayTimeLength(double *out) {
  double count = 1;
  if (RepeatBehavior *r = RetainRepeatBehavior()) {
    uint32_t kind = r->GetKind();
    double value = r->GetValue();
    r->Release();
    // An endless count is decided before the own length is asked for, so it succeeds even on a
    // timeline without a duration.
    if (kind == RepeatBehavior::kCount && value >= RepeatBehavior::kForever) {
      if (out) *out = kInfiniteTime;
      return 1;
    }
    // A repeat given as a time is the total itself; reversal and speed change what happens within
    // it, not how long it lasts.
    if (kind == RepeatBehavior::kDuration) {
      if (out) *out = value;
      return 1;
    }
    if (kind == RepeatBehavior::kCount) count = value;
  }
  double self = 0;
  if (!GetSelfPlayTimeLength(&self)) return 0;
  if (out) *out = self >= kInfiniteTime ? kInfiniteTime : self * (GetAutoReverse() ? 2 : 1) / Speed(this) * count;
  return 1;
}

// Adds the begin times of this timeline and of the timelines above it, so begin and end lie on the
// scale that Play receives. Parents that are not timelines add nothing.
signed char Timeline::GetBeginPlayTime(double *out) {
  double sum = 0;
  for (DependencyObject *o = this; o; o = o->GetParent())
    if (auto *t = dynamic_cast<Timeline *>(o)) sum += t->GetBeginTime();
  if (out) *out = sum;
  return 1;
}

// Fails if the length is unknown. An infinite length stays exactly kInfiniteTime, without the
// begin time added, so callers can go on comparing against it.
signed char Timeline::GetEndPlayTime(double *out) {
  double length = 0, begin = 0;
  if (!GetPlayTimeLength(&length)) return 0;
  GetBeginPlayTime(&begin);
  if (out) *out = length >= kInfiniteTime ? kInfiniteTime : begin + length;
  return 1;
}

// Undoes the speed division of IdentifyPlayTime and adds the begin time, which puts a local time
// on the scale the children's begin and end use.
double Timeline::UnidentifyPlayTime(double x) {
  double begin = 0;
  GetBeginPlayTime(&begin);
  return Speed(this) * x + begin;
}

// Maps the time since begin to a position in a single forward pass, from 0 to duration / speed.
// With a duration of 2 at speed 1, 5 becomes 1; with reversal a period is 4, so 3 becomes 4 - 3 =
// 1 on the way back.
double Timeline::IdentifyPlayTime(double x) {
  double self = 0;
  if (!GetSelfPlayTimeLength(&self)) return 0;
  if (self >= kInfiniteTime) return x;
  const double speed = Speed(this);
  const bool reverse = GetAutoReverse() != 0;
  const double once = self / speed;
  const double period = once * (reverse ? 2 : 1);
  // The first period is left alone, so its exact end does not wrap to 0.
  if (x - period > kSnap) {
    x = std::fmod(x, period);
    // The end of a later forward pass, not the start of the next one.
    if (!reverse && x < kSnap) x = once;
  }
  if (reverse && x > period / 2) x = period - x;
  // Rounding can leave the time a hair short of the end, which would miss the exact final value.
  if (once - x < kSnap) x = once;
  return x;
}

// Eases a position within one pass, first through the spline and then through the delegate, which
// therefore sees the eased time. Without a positive length both steps are skipped, since the
// spline needs the fraction x / length.
double Timeline::TransformTime(double x) {
  double length = 0;
  if (!GetNoAutoReverseOncePlayTimeLength(&length)) length = 0;
  if (length > 0) {
    if (KeySpline *spline = RetainTimeSpline()) {
      // One spline step for each 1/60 s of the pass, so a 2 s pass gets 120.
      spline->SetPrecision(static_cast<int>(60 * length));
      x = length * spline->SplineValue(x / length);
      spline->Release();
    }
  }
  if (delegate_ && length > 0) {
    void *p = nullptr;
    if (delegate_->QueryInterface(kIID_ITimelineDelegate, &p) == 0 && p) {
      auto *d = static_cast<ITimelineDelegate *>(p);
      x = d->TransformTime(length, x);
      // Balances the reference that a successful QueryInterface hands out.
      d->Release();
    }
  }
  return x;
}

// The nearest timeline with its own fill rule wins, starting with this one, so a rule set on a
// group covers the children that set none.
unsigned int Timeline::GetPlayFillBehavior() {
  for (DependencyObject *o = this; o; o = o->GetParent()) {
    auto *t = dynamic_cast<Timeline *>(o);
    unsigned int fill = HoldEnd;
    if (t && t->GetFillBehavior(&fill)) return fill;
  }
  return HoldEnd;
}

// An own name that is empty still ends the search; RetainGetPlaySource then takes the begin
// target.
std::string Timeline::GetPlayTargetName() {
  for (DependencyObject *o = this; o; o = o->GetParent()) {
    auto *t = dynamic_cast<Timeline *>(o);
    std::string name;
    if (t && t->GetTargetName(&name)) return name;
  }
  return {};
}

std::string Timeline::GetPlayTargetProperty() {
  for (DependencyObject *o = this; o; o = o->GetParent()) {
    auto *t = dynamic_cast<Timeline *>(o);
    std::string name;
    if (t && t->GetTargetProperty(&name)) return name;
  }
  return {};
}

// Finds the object to animate and the id of its property; the caller releases the object. A name
// is looked up from this timeline first and then from the begin target. If neither knows it, the
// result is null and does not fall back to the begin target, which stands in just for an empty
// name.
DependencyObject *Timeline::RetainGetPlaySource(DependencyObject *begin_target, uint32_t *id) {
  DependencyObject *source = nullptr;
  std::string name = GetPlayTargetName();
  if (!name.empty()) {
    source = RetainFindName(name.c_str());
    if (!source && begin_target) source = begin_target->RetainFindName(name.c_str());
  } else {
    source = QuiRetain(begin_target);
  }
  // An id of 0 means no usable property, and the animation handlers then do nothing.
  if (id) {
    std::string property = GetPlayTargetProperty();
    *id = source && !property.empty() ? source->Property2Index(property.c_str()) : 0;
  }
  return source;
}

// Resolves the source anew for each notice and holds it for the duration of the call. `self` is
// called even when nothing was found, so it has to accept a null source with id 0; the state reset
// on stop depends on being reached in that case too.
template <class F>
void Timeline::WithSource(DependencyObject *begin_target, F self) {
  uint32_t id = 0;
  DependencyObject *source = RetainGetPlaySource(begin_target, &id);
  self(source, source ? id : 0);
  if (source) source->Release();
}

// This and the following forwarders resolve the target and pass it to the matching ...Self method.
// Subclasses override the Self method for their own effect, while groups override the forwarder to
// reach their children as well.
void Timeline::_WillPlayStoryboard(DependencyObject *bt) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { WillPlayStoryboardSelf(s, id); });
}
void Timeline::_DidStopStoryboard(DependencyObject *bt, uint32_t command) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { DidStopStoryboardSelf(s, id, command); });
}
void Timeline::_Play(DependencyObject *bt, double time) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { PlaySelf(s, id, time); });
}
void Timeline::_DidLeavePlayToLess(DependencyObject *bt) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { DidLeavePlayToLessSelf(s, id); });
}
void Timeline::_DidLeavePlayToMore(DependencyObject *bt) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { DidLeavePlayToMoreSelf(s, id); });
}
void Timeline::_RemoveAnimationValue(DependencyObject *bt) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { RemoveAnimationValueSelf(s, id); });
}
void Timeline::WillEnterPlay(DependencyObject *bt) {
  WithSource(bt, [&](DependencyObject *s, uint32_t id) { WillEnterPlaySelf(s, id); });
}

void Timeline::WillPlayStoryboardSelf(DependencyObject *, uint32_t) {}
void Timeline::DidStopStoryboardSelf(DependencyObject *, uint32_t, uint32_t) { ResetPlayState(); }
void Timeline::PlaySelf(DependencyObject *, uint32_t, double) {}
void Timeline::WillEnterPlaySelf(DependencyObject *, uint32_t) {}
void Timeline::DidLeavePlayToLessSelf(DependencyObject *, uint32_t) {}
void Timeline::DidLeavePlayToMoreSelf(DependencyObject *, uint32_t) {}
void Timeline::RemoveAnimationValueSelf(DependencyObject *, uint32_t) {}

// The versions without an underscore check the zone first, so a timeline already before its begin
// is not told again; the underscored ones notify unconditionally.
void Timeline::DidLeavePlayToLess(DependencyObject *bt) {
  if (zone_ != PZ_Before) _DidLeavePlayToLess(bt);
}

void Timeline::DidLeavePlayToMore(DependencyObject *bt) {
  if (zone_ != PZ_After) _DidLeavePlayToMore(bt);
}

// Needs the storyboard at or above this timeline, because that is where the begin target is kept.
// Outside a storyboard nothing happens.
void Timeline::RemoveAnimationValue() {
  for (DependencyObject *o = this; o; o = o->GetParent()) {
    if (auto *s = dynamic_cast<Storyboard *>(o)) {
      _RemoveAnimationValue(s->GetBeginTarget());
      return;
    }
  }
}

// Shows the timeline at time s, on the same scale as begin. WillEnterPlay comes before the first
// step, so the animation has taken its place at the source before a value is played.
void Timeline::Step(DependencyObject *bt, double begin, double s) {
  if (!entered_) {
    WillEnterPlay(bt);
    entered_ = 1;
  }
  _Play(bt, TransformTime(IdentifyPlayTime(s - begin)));
}

// Moves the timeline to time t and sends the notices for the boundary it crossed. An unknown or
// zero length does nothing at all, not even a change of zone.
void Timeline::Play(DependencyObject *bt, double t) {
  double begin = 0, end = 0;
  GetBeginPlayTime(&begin);
  if (!GetEndPlayTime(&end) || end <= begin) return;
  uint32_t zone = t < begin ? PZ_Before : t == begin ? PZ_AtBegin : t < end ? PZ_Inside : t == end ? PZ_AtEnd : PZ_After;
  const uint32_t previous = zone_;
  // The notices can drop the last outside reference, and zone_ is still written after them.
  AddRef();
  switch (zone) {
    case PZ_Before:
      if (previous != PZ_Before) {
        // Going back past the begin first shows the exact begin value, unless the previous call
        // already stopped there.
        if (previous != PZ_AtBegin) Step(bt, begin, begin);
        _DidLeavePlayToLess(bt);
      }
      break;
    case PZ_After:
      if (previous != PZ_After) {
        // Ticks rarely land on the end. For a timeline from 1 to 3, ticks at 2.9 and 3.1 would
        // skip the final value, so a step at 3 is played before leaving. This also covers a short
        // timeline that falls entirely between two ticks.
        if (previous != PZ_AtEnd) Step(bt, begin, end);
        _DidLeavePlayToMore(bt);
      }
      break;
    default:
      Step(bt, begin, t);
      break;
  }
  // Stored last, so code running inside the notices still reads the previous zone from
  // GetPlayZone.
  zone_ = zone;
  Release();
}

// ---- AnimationTimeline ----

Object *AnimationTimeline::Copy() {
  auto *copy = new AnimationTimeline();
  copy->_Copy(this);
  return copy;
}

// When several animations drive the same property, the one that enters play last is moved behind
// the others.
void AnimationTimeline::WillEnterPlaySelf(DependencyObject *source, uint32_t id) {
  if (source && id) source->MoveAnimationValueToLast(this, id);
}

void AnimationTimeline::DidLeavePlayToLessSelf(DependencyObject *source, uint32_t id) {
  if (source && id) source->RemoveAnimationValue(this, id);
}

// Carries out the fill rule once the end is passed. HoldEnd does nothing, which leaves the
// animated value on the source.
void AnimationTimeline::DidLeavePlayToMoreSelf(DependencyObject *source, uint32_t id) {
  if (!source || !id) return;
  switch (GetPlayFillBehavior()) {
    case FillApply:
      // Applying comes first, while this timeline's animated value is still registered with the
      // source.
      source->ApplyAnimationValue(this, id);
      source->RemoveAnimationValue(this, id);
      break;
    case FillStop:
      source->RemoveAnimationValue(this, id);
      break;
    default:
      break;
  }
}

// SC_ApplyFill treats the stop as if the timeline had run to its end, SC_Remove drops the value
// whatever the fill rule says, and other commands leave it in place.
void AnimationTimeline::DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command) {
  ResetPlayState();
  if (command == SC_ApplyFill) DidLeavePlayToMoreSelf(source, id);
  else if (command == SC_Remove && source && id) source->RemoveAnimationValue(this, id);
}

void AnimationTimeline::RemoveAnimationValueSelf(DependencyObject *source, uint32_t id) {
  if (source && id) source->RemoveAnimationValue(this, id);
}

// ---- TimelineGroup and ParallelTimeline ----

TimelineGroup::~TimelineGroup() {
  for (Timeline *t : children_) t->Release();
}

Object *TimelineGroup::Copy() {
  auto *copy = new TimelineGroup();
  copy->_Copy(this);
  return copy;
}

// Children are copied too, so the new group shares none with its source. RetainPushTimeline takes
// its own reference, hence the release after it.
void TimelineGroup::_Copy(Object *source) {
  Timeline::_Copy(source);
  auto *from = dynamic_cast<TimelineGroup *>(source);
  if (!from) return;
  for (Timeline *child : from->children_) {
    auto *copy = dynamic_cast<Timeline *>(child->Copy());
    RetainPushTimeline(copy);
    if (copy) copy->Release();
  }
}

void TimelineGroup::_Destroy() {
  std::vector<Timeline *> children;
  // Emptying the member first means the destructor finds no children left to release, and calls
  // made back into the group during the loop see an empty list.
  children.swap(children_);
  for (Timeline *t : children) t->Destroy();
  Timeline::_Destroy();
}

// Works on a referenced snapshot, so `f` may add or remove children without upsetting the loop. A
// child added meanwhile is not visited, and one removed meanwhile still is.
template <class F>
void TimelineGroup::EachChild(F f) {
  std::vector<Timeline *> children = children_;
  for (Timeline *t : children) t->AddRef();
  for (Timeline *t : children) {
    f(t);
    t->Release();
  }
}

void TimelineGroup::OnNameScopeChanged() {
  EachChild([](Timeline *t) { t->UpdateNameScope(); });
}

void TimelineGroup::UnregisterName(NameScope *scope) {
  Timeline::UnregisterName(scope);
  EachChild([scope](Timeline *t) { t->UnregisterName(scope); });
}

// Null, a child already in the list, and this group or one of its ancestors are ignored silently.
// The group takes its own reference, so the caller keeps and releases its own.
void TimelineGroup::RetainPushTimeline(Timeline *child) {
  if (!child || std::find(children_.begin(), children_.end(), child) != children_.end()) return;
  for (DependencyObject *o = this; o; o = o->GetParent())
    if (o == child) return;  // a group inside itself would never end
  child->RetainSetParent(this);
  children_.push_back(QuiRetain(child));
}

// The caller releases the result; an index out of range gives null.
Timeline *TimelineGroup::RetainTimelineAtIndex(long index) const {
  return index >= 0 && index < TimelineCount() ? QuiRetain(children_[static_cast<size_t>(index)]) : nullptr;
}

void TimelineGroup::_WillPlayStoryboard(DependencyObject *bt) {
  Timeline::_WillPlayStoryboard(bt);
  EachChild([bt](Timeline *t) { t->_WillPlayStoryboard(bt); });
}

void TimelineGroup::_DidStopStoryboard(DependencyObject *bt, uint32_t command) {
  Timeline::_DidStopStoryboard(bt, command);
  EachChild([bt, command](Timeline *t) { t->_DidStopStoryboard(bt, command); });
}

// `time` has already been folded and eased for the group, so its repeats, reversal and easing act
// on all children together. For a group beginning at 1 with speed 2, local time 0.25 becomes 2 *
// 0.25 + 1 = 1.5, which is just when a child with begin time 0.5 starts.
void TimelineGroup::_Play(DependencyObject *bt, double time) {
  PlaySelf(nullptr, 0, time);
  double inner = UnidentifyPlayTime(time);
  EachChild([bt, inner](Timeline *t) { t->Play(bt, inner); });
}

void TimelineGroup::_DidLeavePlayToLess(DependencyObject *bt) {
  Timeline::_DidLeavePlayToLess(bt);
  EachChild([bt](Timeline *t) {
    // After the group's last step at its begin, a child starting at that same moment is at
    // PZ_AtBegin and still has to be told. Children already before their begin got the notice from
    // their own Play.
    if (t->GetPlayZone() != PZ_Before) t->_DidLeavePlayToLess(bt);
  });
}

void TimelineGroup::_DidLeavePlayToMore(DependencyObject *bt) {
  Timeline::_DidLeavePlayToMore(bt);
  EachChild([bt](Timeline *t) {
    // The mirror case: a child ending together with the group is at PZ_AtEnd and has not been told
    // yet, while one that ended earlier has.
    if (t->GetPlayZone() != PZ_After) t->_DidLeavePlayToMore(bt);
  });
}

void TimelineGroup::_RemoveAnimationValue(DependencyObject *bt) {
  Timeline::_RemoveAnimationValue(bt);
  EachChild([bt](Timeline *t) { t->_RemoveAnimationValue(bt); });
}

void TimelineGroup::DidStopStoryboardSelf(DependencyObject *, uint32_t, uint32_t) { ResetPlayState(); }

Object *ParallelTimeline::Copy() {
  auto *copy = new ParallelTimeline();
  copy->_Copy(this);
  return copy;
}

// An own duration wins; otherwise the group lasts until its latest child ends. With a group begin
// of 1 and children ending at 3 and 5, the length is 5 - 1 = 4.
signed char ParallelTimeline::GetSelfPlayTimeLength(double *out) {
  double own = 0;
  if (GetDuration(&own)) {
    if (out) *out = own;
    return 1;
  }
  bool any = false;
  double latest = 0;
  for (Timeline *t : Children()) {
    double end = 0;
    // Children of unknown length are left out; if no child has a length, the group has none
    // either.
    if (!t->GetEndPlayTime(&end)) continue;
    latest = any ? std::max(latest, end) : end;
    any = true;
  }
  if (!any) return 0;
  // Child ends include this group's begin time, so it is taken off again. An infinite end is kept
  // as it is to remain recognisable.
  if (latest < kInfiniteTime) {
    double begin = 0;
    GetBeginPlayTime(&begin);
    latest -= begin;
  }
  if (out) *out = latest;
  return 1;
}

// Names are matched exactly, including case. The caller owns the new object, and an unknown or
// null name gives null.
Timeline *CreateTimeline(const char *name) {
  if (!name) return nullptr;
  if (!std::strcmp(name, "DoubleAnimation")) return new DoubleAnimation();
  if (!std::strcmp(name, "ColorAnimation")) return new ColorAnimation();
  if (!std::strcmp(name, "LongAnimation")) return new LongAnimation();
  if (!std::strcmp(name, "DPointAnimation")) return new DPointAnimation();
  if (!std::strcmp(name, "DRectAnimation")) return new DRectAnimation();
  if (!std::strcmp(name, "ParallelTimeline")) return new ParallelTimeline();
  if (!std::strcmp(name, "DoubleAnimationUsingKeyFrame")) return new DoubleAnimationUsingKeyFrame();
  if (!std::strcmp(name, "ColorAnimationUsingKeyFrame")) return new ColorAnimationUsingKeyFrame();
  if (!std::strcmp(name, "LongAnimationUsingKeyFrame")) return new LongAnimationUsingKeyFrame();
  if (!std::strcmp(name, "DRectAnimationUsingKeyFrame")) return new DRectAnimationUsingKeyFrame();
  if (!std::strcmp(name, "DPointAnimationUsingKeyFrame")) return new DPointAnimationUsingKeyFrame();
  if (!std::strcmp(name, "BoolAnimationUsingKeyFrame")) return new BoolAnimationUsingKeyFrame();
  if (!std::strcmp(name, "UIPathAnimationUsingKeyFrame")) return new UIPathAnimationUsingKeyFrame();
  return nullptr;
}

}  // namespace PubQuindle
