// From-To-By animations of the five value types: start and end captured on entry, the value
// at a pass time in straight proportion, pushed on the target property's animation stack.
#include <cmath>
#include <cstring>

#include "quindle/Animation.h"
#include "quindle/Convert.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

// These identifiers are what GetAnimationValue passes to QueryInterface, one per value type, to
// ask a delegate for the matching interface.
const CFUUIDBytes kIID_IDoubleAnimationDelegate = {
    {0x84, 0x5E, 0xCA, 0xFF, 0x95, 0x57, 0x4C, 0x3B, 0x96, 0x71, 0x1D, 0x1E, 0xFB, 0x9B, 0xAB, 0x3B}};
const CFUUIDBytes kIID_IColorAnimationDelegate = {
    {0x47, 0x9C, 0x38, 0x9D, 0x3E, 0xC6, 0x4A, 0xEB, 0x8B, 0x79, 0xC3, 0x04, 0xE3, 0xA3, 0x10, 0x54}};
const CFUUIDBytes kIID_ILongAnimationDelegate = {
    {0x58, 0x5F, 0x11, 0x79, 0x4F, 0xC8, 0x44, 0x0B, 0x88, 0x50, 0x61, 0x83, 0x69, 0x0E, 0x24, 0x3D}};
const CFUUIDBytes kIID_IDPointAnimationDelegate = {
    {0xFA, 0xF3, 0x19, 0xF8, 0x40, 0xF9, 0x41, 0xA3, 0x9C, 0xE5, 0x99, 0xA4, 0x56, 0x69, 0xEC, 0x25}};
const CFUUIDBytes kIID_IDRectAnimationDelegate = {
    {0x6A, 0x71, 0x86, 0x6C, 0x1B, 0xA3, 0x4E, 0x4A, 0xB2, 0x18, 0x5B, 0xDB, 0x0B, 0x60, 0xEA, 0x87}};

namespace {

// Per value type: the value type id, the interface id, the text conversion, By and the value
// at a pass time.
struct DoubleOps {
  static constexpr ValueType kType = VT_Double;
  static const CFUUIDBytes &Iid() { return kIID_IDoubleAnimationDelegate; }
  static double FromText(const char *t) { return Convert::ToDouble(t); }
  static double Add(double a, double b) { return a + b; }
  // From 10 to 20 over a length of 2, time 0.5 gives 12.5. Time is not clamped here, so a time
  // past the length runs beyond the end value.
  static double At(double from, double to, double length, double t) { return (to - from) / length * t + from; }
};

struct ColorOps {
  static constexpr ValueType kType = VT_Dword;
  static const CFUUIDBytes &Iid() { return kIID_IColorAnimationDelegate; }
  static uint32_t FromText(const char *t) { return Convert::ToDWord(t); }
  // Each 8-bit channel modulo 256: nothing carries into the next.
  static uint32_t Add(uint32_t a, uint32_t b) {
    // Adding 0x20 to a channel of 0xF0 gives 0x110, of which 0x10 is kept.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= (((a >> shift) + (b >> shift)) & 0xFFu) << shift;
    return out;
  }
  static uint32_t At(uint32_t from, uint32_t to, double length, double t) {
    const double f = (1 / length) * t;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      // Channels are widened to double before subtracting, so one that falls gives a negative
      // difference instead of wrapping around.
      double a = static_cast<double>((from >> shift) & 0xFFu), b = static_cast<double>((to >> shift) & 0xFFu);
      // The fraction is cut, not rounded: halfway from 0 to 255 is 127.5 and gives 127. A result
      // outside 0 to 255 is wrapped by the mask, not clamped.
      auto c = static_cast<int64_t>(std::trunc((b - a) * f + a));
      out |= (static_cast<uint32_t>(c) & 0xFFu) << shift;
    }
    return out;
  }
};

struct LongOps {
  static constexpr ValueType kType = VT_Long;
  static const CFUUIDBytes &Iid() { return kIID_ILongAnimationDelegate; }
  static int64_t FromText(const char *t) { return Convert::ToLong(t); }
  // The sum is made unsigned because signed overflow is undefined in C++; the largest value plus
  // one wraps to the smallest.
  static int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
  static int64_t At(int64_t from, int64_t to, double length, double t) {
    // Subtracting as doubles avoids integer overflow for far-apart ends, at the cost of exactness
    // for values beyond 2 to the power 53.
    double v = std::trunc((static_cast<double>(to) - static_cast<double>(from)) / length * t + static_cast<double>(from));
    // The negated test also catches NaN, which fails every comparison and becomes 0. Infinities
    // and values too large to cast go to the nearest integer limit.
    if (!(v > -9.2e18 && v < 9.2e18)) return v > 0 ? INT64_MAX : (v < 0 ? INT64_MIN : 0);
    return static_cast<int64_t>(v);
  }
};

double Mix(double a, double b, double f) { return (b - a) * f + a; }

struct DPointOps {
  static constexpr ValueType kType = VT_DPoint;
  static const CFUUIDBytes &Iid() { return kIID_IDPointAnimationDelegate; }
  static DPOINT FromText(const char *t) { return Convert::ToDPoint(t); }
  static DPOINT Add(DPOINT a, DPOINT b) { return DPOINT{a.x + b.x, a.y + b.y}; }
  static DPOINT At(DPOINT from, DPOINT to, double length, double t) {
    // The fraction is worked out once, so both coordinates move in step along a straight line.
    const double f = (1 / length) * t;
    return DPOINT{Mix(from.x, to.x, f), Mix(from.y, to.y, f)};
  }
};

struct DRectOps {
  static constexpr ValueType kType = VT_DRect;
  static const CFUUIDBytes &Iid() { return kIID_IDRectAnimationDelegate; }
  static DRect FromText(const char *t) { return Convert::ToDRect(t); }
  static DRect Add(DRect a, DRect b) { return DRect{a.left + b.left, a.top + b.top, a.right + b.right, a.bottom + b.bottom}; }
  static DRect At(DRect from, DRect to, double length, double t) {
    // The four edges move independently, so position and size both change in proportion.
    const double f = (1 / length) * t;
    return DRect{Mix(from.left, to.left, f), Mix(from.top, to.top, f), Mix(from.right, to.right, f),
                 Mix(from.bottom, to.bottom, f)};
  }
};

// The general template has no body, so a value type without a specialisation below fails to
// compile.
template <class T>
struct OpsOf;
template <>
struct OpsOf<double> : DoubleOps {};
template <>
struct OpsOf<uint32_t> : ColorOps {};
template <>
struct OpsOf<int64_t> : LongOps {};
template <>
struct OpsOf<DPOINT> : DPointOps {};
template <>
struct OpsOf<DRect> : DRectOps {};

// The order is fixed: position plus one is the low half of the property identifier, in Parse,
// Property2Index and the defaults alike.
const char *const kNames[3] = {"From", "To", "By"};

template <uint32_t kClassId, class T>
void InsertFromToByDefaults() {
  const T zero{};
  // The class number fills the upper 16 bits: class 48 with index 1 gives 0x300001. The zero is
  // only a default and does not count as a set From, To or By.
  for (uint32_t i = 1; i <= 3; ++i) QuiDefaultProp::InsertDefProp((kClassId << 16) | i, OpsOf<T>::kType, &zero);
}

}  // namespace

// Each class number here must match the one in the explicit instantiations at the end, or defaults
// land on identifiers the class does not use.
void InsertDoubleAnimationDefProp() { InsertFromToByDefaults<48, double>(); }
void InsertColorAnimationDefProp() { InsertFromToByDefaults<49, uint32_t>(); }
void InsertLongAnimationDefProp() { InsertFromToByDefaults<50, int64_t>(); }
void InsertDPointAnimationDefProp() { InsertFromToByDefaults<51, DPOINT>(); }
void InsertDRectAnimationDefProp() { InsertFromToByDefaults<52, DRect>(); }

template <class D, class T, uint32_t C>
FromToByAnimation<D, T, C>::FromToByAnimation() {
  SetDuration(1.0);
}

template <class D, class T, uint32_t C>
FromToByAnimation<D, T, C>::~FromToByAnimation() {
  QuiReleaseClear(anim_delegate_);
}

template <class D, class T, uint32_t C>
Object *FromToByAnimation<D, T, C>::Copy() {
  // Creates the concrete class D, not this base, so the copy has the full derived type.
  auto *copy = new D();
  copy->_Copy(this);
  return copy;
}

template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::_Copy(Object *source) {
  AnimationTimeline::_Copy(source);
  // The copy shares the delegate and holds its own reference. The captured start and end are not
  // copied; they are taken again on entry.
  if (auto *from = dynamic_cast<FromToByAnimation *>(source)) QuiRetainSet(anim_delegate_, from->anim_delegate_);
}

template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::_Destroy() {
  QuiReleaseClear(anim_delegate_);
  AnimationTimeline::_Destroy();
}

template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::Parse(QuiParser *parser) {
  AnimationTimeline::Parse(parser);
  if (!parser) return 1;
  for (uint32_t i = 0; i < 3; ++i) {
    const char *t = parser->GetAttribute(kNames[i]);
    // A missing or empty attribute leaves the property unset, which playback treats differently
    // from a zero.
    if (!t || !*t) continue;
    const uint32_t id = (C << 16) | (i + 1);
    // A markup extension is tried first. If it does not handle the property, the text is still
    // converted as a plain value.
    if (MarkupExtension *e = CreateMarkupExtension(t)) {
      bool handled = OnParseMarkupExtension(parser, id, e) != 0;
      e->Release();
      if (handled) continue;
    }
    T v = OpsOf<T>::FromText(t);
    SetValue(id, OpsOf<T>::kType, &v);
  }
  return 1;
}

template <class D, class T, uint32_t C>
uint32_t FromToByAnimation<D, T, C>::Property2Index(const char *name) {
  if (name)
    for (uint32_t i = 0; i < 3; ++i)
      if (!std::strcmp(name, kNames[i])) return (C << 16) | (i + 1);
  return AnimationTimeline::Property2Index(name);
}

// Succeeds for the three own names only if a value could be created from the text; other names go
// to the base class.
template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (!name || !text || !out) return 0;
  for (uint32_t i = 0; i < 3; ++i) {
    if (std::strcmp(name, kNames[i]) != 0) continue;
    *out = QuiValue::CreateQuiValue(OpsOf<T>::kType, text);
    return *out != nullptr;
  }
  return AnimationTimeline::ParseValue(name, text, out);
}

template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::SetFrom(T v) {
  UpdateValue(kPropFrom, OpsOf<T>::kType, &v);
}
template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::SetTo(T v) {
  UpdateValue(kPropTo, OpsOf<T>::kType, &v);
}
template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::SetBy(T v) {
  UpdateValue(kPropBy, OpsOf<T>::kType, &v);
}

// The return value tells whether the property is set on this object, while out gets a value either
// way, zero if none can be read. Callers must test the result to tell a set zero from an unset
// property.
template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::Own(uint32_t id, T *out) {
  signed char own = HasOwnValue(id);
  T v{};
  if (!DependencyObject::GetValue(id, OpsOf<T>::kType, &v)) v = T{};
  if (out) *out = v;
  return own;
}

template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::GetFrom(T *out) {
  return Own(kPropFrom, out);
}
template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::GetTo(T *out) {
  return Own(kPropTo, out);
}
template <class D, class T, uint32_t C>
signed char FromToByAnimation<D, T, C>::GetBy(T *out) {
  return Own(kPropBy, out);
}

template <class D, class T, uint32_t C>
T FromToByAnimation<D, T, C>::GetPlayFrom() {
  T v{};
  // Without a From of its own, the animation starts from the value captured on entry.
  return GetFrom(&v) ? v : play_from_;
}

template <class D, class T, uint32_t C>
T FromToByAnimation<D, T, C>::GetPlayTo() {
  T v{};
  // To wins over By. From 10 with By 5 ends at 15, but adding To 30 makes it end at 30.
  if (GetTo(&v)) return v;
  if (GetBy(&v)) return OpsOf<T>::Add(GetPlayFrom(), v);
  return play_to_;
}

template <class D, class T, uint32_t C>
T FromToByAnimation<D, T, C>::GetAnimationValue(T from, T to, double length, double time) {
  // A delegate that supports this value type replaces the straight proportion. One that does not
  // is passed over, and the built-in calculation is used.
  if (anim_delegate_) {
    void *p = nullptr;
    if (anim_delegate_->QueryInterface(OpsOf<T>::Iid(), &p) == 0 && p) {
      auto *d = static_cast<IAnimationDelegate<T> *>(p);
      T v = d->GetAnimationValue(from, to, length, time);
      // Gives back the reference QueryInterface handed out; anim_delegate_ keeps its own.
      d->Release();
      return v;
    }
  }
  return OpsOf<T>::At(from, to, length, time);
}

// Captures the ends before the base class is told of the entry. With a current value of 40, By 10
// alone runs from 40 to 50, and From 0 alone runs from 0 back to 40.
template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::WillEnterPlaySelf(DependencyObject *source, uint32_t id) {
  T current{};
  // If the property cannot be read, zero stands in as the current value.
  if (!(source && id && source->GetValue(id, OpsOf<T>::kType, &current))) current = T{};
  T v{};
  play_from_ = GetFrom(&v) ? v : current;
  if (GetTo(&v)) play_to_ = v;
  else if (GetBy(&v)) play_to_ = OpsOf<T>::Add(play_from_, v);
  else play_to_ = current;
  AnimationTimeline::WillEnterPlaySelf(source, id);
}

template <class D, class T, uint32_t C>
void FromToByAnimation<D, T, C>::PlaySelf(DependencyObject *source, uint32_t id, double time) {
  double length = 0;
  // Without a target, a property or a known length there is no value to compute, so nothing is
  // pushed.
  if (!source || !id || !GetNoAutoReverseOncePlayTimeLength(&length)) return;
  // Set From, To and By values are read again on each pass, so a change during play shows at once;
  // only the missing ends come from the capture.
  T from = GetPlayFrom(), to = GetPlayTo();
  T value = GetAnimationValue(from, to, length, time);
  source->PushAnimationValue(this, id, OpsOf<T>::kType, &value);
}

// The template bodies live in this source file, so these instantiations are what other code links
// against. A new value type needs one here, along with its operations and defaults.
template class FromToByAnimation<DoubleAnimation, double, 48>;
template class FromToByAnimation<ColorAnimation, uint32_t, 49>;
template class FromToByAnimation<LongAnimation, int64_t, 50>;
template class FromToByAnimation<DPointAnimation, DPOINT, 51>;
template class FromToByAnimation<DRectAnimation, DRect, 52>;

}  // namespace PubQuindle
