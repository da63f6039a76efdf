// Key frames and key-frame animations: the two frames around a pass time, the value between
// them (straight, eased by a key spline, or held), pushed on the target's animation layer.
#include "quindle/KeyFrameAnimation.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "quindle/Convert.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

// Percent keys are held as fractions, so 0.5 in a pass of length 4 gives time 2. Any type other
// than the two named gives 0.
double KeyTime::GetTime(double one_pass_length) const {
  switch (type_) {
    case KT_TimeSpan:
      return value_;
    case KT_Percent:
      return value_ * one_pass_length;
    default:
      return 0;
  }
}

Object *KeyTime::Copy() {
  auto *copy = new KeyTime();
  copy->_Copy(this);
  return copy;
}

// A source of another class leaves the time and its type as they were.
void KeyTime::_Copy(Object *source) {
  Object::_Copy(source);
  if (auto *from = dynamic_cast<KeyTime *>(source)) value_ = from->value_, type_ = from->type_;
}

// Returns null for missing or empty text; otherwise the caller owns a reference and must release
// it. "50%" becomes 0.5 with KT_Percent, while a lone "%" is too short for that branch and is read
// as a time.
KeyTime *ParseKeyTime(const char *text) {
  if (!text || !*text) return nullptr;
  const size_t n = std::strlen(text);
  if (n >= 2 && text[n - 1] == '%') return new KeyTime(Convert::ToDouble(std::string(text, n - 1).c_str()) / 100, KT_Percent);
  return new KeyTime(Convert::IsTimespan(text) ? Convert::ToTimespan(text) : Convert::ToDouble(text), KT_TimeSpan);
}

namespace {

// A new object of the same class with this one's state.
template <class T>
Object *KfCopyOf(T *self) {
  auto *copy = new T();
  copy->_Copy(self);
  return copy;
}

// Straight mix v0 + (v1 - v0) * num / den, by the value type's rules.
double KfMix(double v0, double v1, double num, double den) { return v0 + (v1 - v0) * num / den; }

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. Casting an out-of-range
// double to an integer is undefined in C++, so large values are pinned to the int64_t limits
// first. NaN fails both comparisons and becomes 0.
int64_t KfTrunc(double v) {
  v = std::trunc(v);
  if (!(v > -9.2e18 && v < 9.2e18)) return v > 0 ? INT64_MAX : (v < 0 ? INT64_MIN : 0);
  return static_cast<int64_t>(v);
}

// Everything the frame templates need to know about a value type: its property type, its stem in
// markup element names, and how to parse, read, hand over and mix it. A specialisation without Mix
// cannot be used with linear or spline frames.
template <class T>
struct KfOps;

template <class T>
struct KfPlainOps {
  static bool Read(DependencyObject *o, uint32_t id, ValueType type, T *out) { return o->GetValue(id, type, out); }
  // The result points at the caller's own variable, so it is valid only as long as that variable
  // lives.
  static const void *Data(const T &v) { return &v; }
};

template <>
struct KfOps<double> : KfPlainOps<double> {
  static constexpr ValueType kType = VT_Double;
  static constexpr const char *kName = "Double";
  static bool FromText(QuiParser *, const char *t, double *out) { return *out = Convert::ToDouble(t), true; }
  static double Mix(double v0, double v1, double num, double den) { return KfMix(v0, v1, num, den); }
};

template <>
struct KfOps<int64_t> : KfPlainOps<int64_t> {
  static constexpr ValueType kType = VT_Long;
  static constexpr const char *kName = "Long";
  static bool FromText(QuiParser *, const char *t, int64_t *out) { return *out = Convert::ToLong(t), true; }
  // Mixes as doubles and truncates: halfway from 10 to 15 is 12.5, stored as 12.
  static int64_t Mix(int64_t v0, int64_t v1, double num, double den) {
    return KfTrunc(KfMix(static_cast<double>(v0), static_cast<double>(v1), num, den));
  }
};

template <>
struct KfOps<uint32_t> : KfPlainOps<uint32_t> {
  static constexpr ValueType kType = VT_Dword;
  static constexpr const char *kName = "Color";
  static bool FromText(QuiParser *, const char *t, uint32_t *out) { return *out = Convert::ToDWord(t), true; }
  // Per 8-bit channel, truncated, low 8 bits kept.
  static uint32_t Mix(uint32_t v0, uint32_t v1, double num, double den) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      // Channels are mixed apart so that nothing carries from one into its neighbour. Halfway from
      // 0x00 to 0xFF is 127.5, which becomes 0x7F.
      double a = (v0 >> shift) & 0xFFu, b = (v1 >> shift) & 0xFFu;
      out |= (static_cast<uint32_t>(KfTrunc(KfMix(a, b, num, den))) & 0xFFu) << shift;
    }
    return out;
  }
};

template <>
struct KfOps<DPOINT> : KfPlainOps<DPOINT> {
  static constexpr ValueType kType = VT_DPoint;
  static constexpr const char *kName = "DPoint";
  static bool FromText(QuiParser *, const char *t, DPOINT *out) { return *out = Convert::ToDPoint(t), true; }
  static DPOINT Mix(DPOINT v0, DPOINT v1, double num, double den) {
    return DPOINT{KfMix(v0.x, v1.x, num, den), KfMix(v0.y, v1.y, num, den)};
  }
};

template <>
struct KfOps<DRect> : KfPlainOps<DRect> {
  static constexpr ValueType kType = VT_DRect;
  static constexpr const char *kName = "DRect";
  static bool FromText(QuiParser *, const char *t, DRect *out) { return *out = Convert::ToDRect(t), true; }
  static DRect Mix(DRect v0, DRect v1, double num, double den) {
    return DRect{KfMix(v0.left, v1.left, num, den), KfMix(v0.top, v1.top, num, den),
                 KfMix(v0.right, v1.right, num, den), KfMix(v0.bottom, v1.bottom, num, den)};
  }
};

template <>
struct KfOps<signed char> : KfPlainOps<signed char> {
  static constexpr ValueType kType = VT_Bool;
  static constexpr const char *kName = "Bool";
  static bool FromText(QuiParser *, const char *t, signed char *out) { return *out = Convert::ToBoolean(t), true; }
};

// Texts travel as a pointer to their characters.
template <>
struct KfOps<std::string> {
  static constexpr ValueType kType = VT_Str;
  static constexpr const char *kName = "UIPath";
  // A file path: the markup file's folder joined with the text.
  static bool FromText(QuiParser *parser, const char *t, std::string *out) {
    // Without a folder, or when joining fails, the conversion reports failure and the frame's
    // Parse sets no value.
    std::string path = parser->GetFolder();
    if (path.empty() || !QuindlePathAppend(path, t)) return false;
    *out = path;
    return true;
  }
  // A null text that was read successfully turns into an empty string, which GetPlayValue later
  // treats as no value.
  static bool Read(DependencyObject *o, uint32_t id, ValueType type, std::string *out) {
    const char *text = nullptr;
    if (!o->GetValue(id, type, &text)) return false;
    *out = text ? text : "";
    return true;
  }
  struct Holder {
    const char *text;
  };
  // Text properties are passed as the address of a character pointer, so the pointer itself needs
  // a place that outlives this call. The holder is shared per thread: the next call on the same
  // thread overwrites it, and the characters still belong to v, so use the result before either
  // changes.
  static const void *Data(const std::string &v) {
    thread_local Holder h;
    h.text = v.c_str();
    return &h.text;
  }
};

}  // namespace

// ---- KeyFrame ----

template <class T, uint32_t C>
KeyFrame<T, C>::~KeyFrame() {
  QuiReleaseClear(key_time_);
}

template <class T, uint32_t C>
void KeyFrame<T, C>::_Destroy() {
  QuiReleaseClear(key_time_);
  DependencyObject::_Destroy();
}

// The value is set only if the source has one of its own, so a frame that takes its value from the
// target still does so after copying. The key time is duplicated, not shared.
template <class T, uint32_t C>
void KeyFrame<T, C>::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<KeyFrame *>(source);
  if (!from) return;
  T v{};
  if (from->GetValue(&v)) SetValue(v);
  play_value_ = from->play_value_;
  KeyTime *time = from->key_time_ ? static_cast<KeyTime *>(from->key_time_->Copy()) : nullptr;
  QuiRetainSet(key_time_, time);
  // QuiRetainSet holds its own reference, so the one that came with Copy is dropped here.
  if (time) time->Release();
}

template <class T, uint32_t C>
void KeyFrame<T, C>::SetValue(const T &v) {
  UpdateValue(kPropValue, KfOps<T>::kType, KfOps<T>::Data(v));
}

// Fails only without a parser. A missing key time, a missing value or text that does not convert
// still returns 1 and leaves that part unset.
template <class T, uint32_t C>
signed char KeyFrame<T, C>::Parse(QuiParser *parser) {
  if (!parser) return 0;
  if (KeyTime *time = ParseKeyTime(parser->GetAttribute("KeyTime"))) {
    RetainSetKeyTime(time);
    time->Release();
  }
  const char *text = parser->GetAttribute("Value");
  if (!text || !*text) return 1;
  // Markup extensions get the first try. If the text is not one, or the extension is not handled,
  // it is converted as a plain value below.
  if (MarkupExtension *e = CreateMarkupExtension(text)) {
    const bool handled = OnParseMarkupExtension(parser, kPropValue, e) != 0;
    e->Release();
    if (handled) return 1;
  }
  T v{};
  if (KfOps<T>::FromText(parser, text, &v)) SetValue(v);
  return 1;
}

// The return value tells whether the frame has a value of its own, while out is written either
// way, with T{} if the read fails. Callers must therefore check the result before trusting out.
template <class T, uint32_t C>
signed char KeyFrame<T, C>::GetValue(T *out) {
  const signed char own = FindDependencyProperty(kPropValue) ? PropertyHasValue(kPropValue) : 0;
  T v{};
  if (!KfOps<T>::Read(this, kPropValue, KfOps<T>::kType, &v)) v = T{};
  if (out) *out = v;
  return own;
}

// The frame's own value comes first, then the one captured by WillEnterPlaySelf. An empty path
// counts as having none.
template <class T, uint32_t C>
T KeyFrame<T, C>::GetPlayValue() {
  T v{};
  if (!GetValue(&v)) return play_value_;
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.empty()) return play_value_;
  }
  return v;
}

// Fixes the value to play before the first pass. A frame without its own value captures the
// target's current one, so it moves back to where the property stood when playback began. Without
// a readable target it falls back to T{}.
template <class T, uint32_t C>
void KeyFrame<T, C>::WillEnterPlaySelf(DependencyObject *source, uint32_t id) {
  T v{};
  if (GetValue(&v)) {
    play_value_ = v;
    return;
  }
  if (!(source && id && KfOps<T>::Read(source, id, KfOps<T>::kType, &v))) v = T{};
  play_value_ = v;
}

// Pushes the value for one moment between from at from_time and this frame's value at its key
// time. A frame with no key time pushes nothing.
template <class T, uint32_t C>
void KeyFrame<T, C>::PlaySelf(AnimationTimeline *animation, DependencyObject *source, uint32_t id, const T &from,
                              double from_time, double time, double one_pass_length) {
  if (!source || !id || !key_time_) return;
  const double to_time = key_time_->GetTime(one_pass_length);
  const T to = GetPlayValue();
  const T value = GetAnimationValue(from, from_time, to, to_time, time);
  source->PushAnimationValue(animation, id, KfOps<T>::kType, KfOps<T>::Data(value));
}

// ---- Linear, Discrete and Spline frames ----

template <class B>
Object *LinearKeyFrame<B>::Copy() {
  return KfCopyOf(this);
}

template <class B>
typename LinearKeyFrame<B>::Value LinearKeyFrame<B>::GetAnimationValueSelf(const Value &v0, double t0, const Value &v1,
                                                                          double t1, double t) {
  // Equal key times would divide by zero, so the later value wins. Otherwise, with t0 = 1, t1 = 3
  // and t = 2, the mix is 1 / 2, halfway.
  if (t0 == t1) return v1;
  return KfOps<Value>::Mix(v0, v1, t - t0, t1 - t0);
}

template <class B>
Object *DiscreteKeyFrame<B>::Copy() {
  return KfCopyOf(this);
}

template <class B>
SplineKeyFrame<B>::~SplineKeyFrame() {
  QuiReleaseClear(spline_);
}

template <class B>
Object *SplineKeyFrame<B>::Copy() {
  return KfCopyOf(this);
}

template <class B>
void SplineKeyFrame<B>::_Copy(Object *source) {
  B::_Copy(source);
  auto *from = dynamic_cast<SplineKeyFrame *>(source);
  if (!from) return;
  // The copy gets its own spline because playing changes a spline's precision and table.
  KeySpline *spline = from->spline_ ? static_cast<KeySpline *>(from->spline_->Copy()) : nullptr;
  QuiRetainSet(spline_, spline);
  if (spline) spline->Release();
}

template <class B>
signed char SplineKeyFrame<B>::Parse(QuiParser *parser) {
  B::Parse(parser);
  const char *text = parser ? parser->GetAttribute("KeySpline") : nullptr;
  // Without a KeySpline attribute the frame is still valid and mixes in a straight line.
  if (!text || !*text) return parser != nullptr;
  // Control points on the diagonal give a curve whose x and y are equal, meaning no easing.
  DPOINT first{0, 0}, second{1, 1};
  Convert::ToKeySpline(text, &first, &second);
  auto *spline = new KeySpline(first, second);
  RetainSetKeySpline(spline);
  spline->Release();
  return 1;
}

template <class B>
void SplineKeyFrame<B>::_Destroy() {
  QuiReleaseClear(spline_);
  B::_Destroy();
}

template <class B>
typename SplineKeyFrame<B>::Value SplineKeyFrame<B>::GetAnimationValueSelf(const Value &v0, double t0, const Value &v1,
                                                                          double t1, double t) {
  if (t0 == t1) return v1;
  if (!spline_) return KfOps<Value>::Mix(v0, v1, t - t0, t1 - t0);
  // Sampling follows the length of the interval: 0.5 asks for 30 steps before SetPrecision clamps
  // it. This has to precede SplineValue, which reads the table built here.
  spline_->SetPrecision(static_cast<int>(60 * (t1 - t0)));
  // The spline already returns a fraction, hence the divisor 1.0: from 10 to 20, an eased 0.8
  // gives 18.
  return KfOps<Value>::Mix(v0, v1, spline_->SplineValue((t - t0) / (t1 - t0)), 1.0);
}

// ---- KeyFrameAnimation ----

template <class T, class F, uint32_t C>
KeyFrameAnimation<T, F, C>::~KeyFrameAnimation() {
  for (F *f : frames_) f->Release();
}

template <class T, class F, uint32_t C>
Object *KeyFrameAnimation<T, F, C>::Copy() {
  return KfCopyOf(this);
}

// Frames are duplicated because each stores the value captured for its own playback. They are
// added to those the copy already has.
template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::_Copy(Object *source) {
  AnimationTimeline::_Copy(source);
  auto *from = dynamic_cast<KeyFrameAnimation *>(source);
  if (!from) return;
  for (F *f : from->frames_) {
    auto *copy = static_cast<F *>(f->Copy());
    RetainPushKeyFrame(copy);
    copy->Release();
  }
}

template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::_Destroy() {
  std::vector<F *> frames;
  // Emptying the member first means that nothing reached while the frames are destroyed can find
  // them in this list.
  frames.swap(frames_);
  for (F *f : frames) f->Destroy();  // drops our reference too
  AnimationTimeline::_Destroy();
}

// Ignores null and frames already in the list, so each entry stands for exactly one reference,
// released once by the destructor or _Destroy.
template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::RetainPushKeyFrame(F *frame) {
  if (!frame) return;
  for (F *f : frames_)
    if (f == frame) return;
  frame->AddRef();
  frames_.push_back(frame);
}

// Finds the last key at or before time and the first key after it; either may come back null.
// Frames need not be sorted, as the whole list is scanned. Among equal keys, the start is the one
// listed last and the end the one listed first: with keys 0, 1, 1, 3 at time 1, the start is the
// second frame at 1 and the end is the frame at 3.
template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::GetStartEndKeyFrame(double time, double length, F **start, F **end) const {
  F *s = nullptr, *e = nullptr;
  double ks = 0, ke = 0;
  for (F *f : frames_) {
    const KeyTime *kt = f->PeekKeyTime();
    // Frames with no key time or with type 0 have no place on the time line and are passed over.
    if (!kt || kt->GetKeyTimeType() == 0) continue;
    const double k = kt->GetTime(length);
    if (k <= time) {
      if (!s || k >= ks) s = f, ks = k;
    } else if (!e || k < ke) {
      e = f, ke = k;
    }
  }
  if (start) *start = s;
  if (end) *end = e;
}

// An explicit duration wins; otherwise the latest time-span key sets the length. Percent keys are
// skipped because they depend on the length being sought: keys 1, 2.5 and 50% give 2.5. With
// percent keys alone the result is 0 and out is untouched.
template <class T, class F, uint32_t C>
signed char KeyFrameAnimation<T, F, C>::GetSelfPlayTimeLength(double *out) {
  double d = 0;
  if (GetDuration(&d)) {
    if (out) *out = d;
    return 1;
  }
  bool found = false;
  double longest = 0;
  for (F *f : frames_) {
    const KeyTime *kt = f->PeekKeyTime();
    if (!kt || kt->GetKeyTimeType() != KT_TimeSpan) continue;
    found = true;
    if (kt->GetValue() > longest) longest = kt->GetValue();
  }
  if (!found) return 0;
  if (out) *out = longest;
  return 1;
}

// Builds a frame from an element name such as "LinearDoubleKeyFrame". Returns 0 for names that do
// not fit this animation's value type.
template <class T, class F, uint32_t C>
signed char KeyFrameAnimation<T, F, C>::ParseChild(QuiParser *parser, const char *name) {
  if (!parser || !name) return 0;
  const std::string type = std::string(KfOps<T>::kName) + "KeyFrame";
  F *frame = nullptr;
  if (name == "Discrete" + type) {
    // Bool and path values have no Mix, so for them the linear and spline branch must not even be
    // compiled.
    frame = new DiscreteKeyFrame<F>();
  } else if constexpr (!std::is_same_v<T, signed char> && !std::is_same_v<T, std::string>) {
    if (name == "Linear" + type) frame = new LinearKeyFrame<F>();
    else if (name == "Spline" + type) frame = new SplineKeyFrame<F>();
  }
  if (!frame) return 0;
  frame->Parse(parser);
  RetainPushKeyFrame(frame);
  // The list took its own reference, so the creating one is given up.
  frame->Release();
  return 1;
}

// Prepares a run: checks the property's type, stores its value as the starting point, then lets
// each frame capture its own. PlaySelf relies on all three.
template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::WillEnterPlaySelf(DependencyObject *source, uint32_t id) {
  refused_ = false;
  if (source && id) {
    if (QuiValue *current = source->GetValue(id)) {
      // Reading or pushing under the wrong type is avoided by refusing the whole run. A property
      // with no current value is not refused.
      refused_ = current->GetType() != KfOps<T>::kType;
      current->Release();
    }
  }
  if (refused_) {
    std::fprintf(stderr, "quindle: key-frame animation refused: property 0x%X holds another value type\n", id);
    return;
  }
  if (!(source && id && KfOps<T>::Read(source, id, KfOps<T>::kType, &base_value_))) base_value_ = T{};
  for (F *f : frames_) f->WillEnterPlaySelf(source, id);
  AnimationTimeline::WillEnterPlaySelf(source, id);
}

// Each pass pushes the value between the two frames around time. Once no later key remains, it
// pushes the last frame's value a single time, and last_end_ records how far this has got.
template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::PlaySelf(DependencyObject *source, uint32_t id, double time) {
  double length = 0;
  if (refused_ || !GetNoAutoReverseOncePlayTimeLength(&length)) return;
  F *start = nullptr, *end = nullptr;
  GetStartEndKeyFrame(time, length, &start, &end);
  constexpr bool kDiscreteOnly = std::is_same_v<T, signed char> || std::is_same_v<T, std::string>;
  if (end) {
    // A held value does not change until the next key, so it is pushed only when the end frame
    // changes. Linear and spline frames are computed on every pass.
    const bool unchanged = end == last_end_ && (kDiscreteOnly || end->Kind() == KeyFrameKind::kDiscrete);
    if (!unchanged) {
      // Before the first key the motion starts from the property's initial value at time 0. With
      // base 0 and a linear frame of value 10 at time 2, time 1 gives 5.
      T from = base_value_;
      double from_time = 0;
      if (start) {
        // GetValue overwrites from even when it returns 0, so the captured value must replace it.
        if (!start->GetValue(&from)) from = start->GetPlayValue();
        from_time = start->PeekKeyTime()->GetTime(length);
      }
      end->PlaySelf(this, source, id, from, from_time, time, length);
    }
    last_end_ = end;
    return;
  }
  // Null means the closing value has already been pushed, so later passes do nothing until an end
  // frame turns up again or a stop resets the state.
  if (last_end_ == nullptr) return;
  if (start) {
    const double k = start->PeekKeyTime()->GetTime(length);
    // Start and current time both equal the frame's key time, so the equal-times case in linear
    // and spline frames yields exactly the final value.
    start->PlaySelf(this, source, id, start->GetPlayValue(), k, k, length);
  }
  last_end_ = nullptr;
}

template <class T, class F, uint32_t C>
void KeyFrameAnimation<T, F, C>::DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command) {
  AnimationTimeline::DidStopStoryboardSelf(source, id, command);
  // Forgets the last frame so that a new run pushes its first held value even if it meets the same
  // frame again.
  last_end_ = kUnset;
}

// The template members are defined in this source file, so other files can link only to the types
// instantiated here.
#define QUINDLE_KEY_FRAME_TYPES(T, base, anim)        \
  template class KeyFrame<T, base>;                   \
  template class DiscreteKeyFrame<KeyFrame<T, base>>; \
  template class KeyFrameAnimation<T, KeyFrame<T, base>, anim>;
// Use this one only for value types whose KfOps has Mix, since instantiating linear and spline
// frames compiles the calls to it.
#define QUINDLE_KEY_FRAME_MIXED(T, base, anim)        \
  QUINDLE_KEY_FRAME_TYPES(T, base, anim)              \
  template class LinearKeyFrame<KeyFrame<T, base>>;   \
  template class SplineKeyFrame<KeyFrame<T, base>>;
QUINDLE_KEY_FRAME_EACH(QUINDLE_KEY_FRAME_MIXED, QUINDLE_KEY_FRAME_TYPES)

}  // namespace PubQuindle
