// Key-frame animations: a list of key frames, each naming a value and the time the property
// reaches it, Linear, Spline (through a KeySpline) or Discrete; the value at a pass time is
// pushed on the target property's animation layer.
//
// Public header. Main thread only. Times are seconds.
#ifndef QUINDLE_KEYFRAMEANIMATION_H
#define QUINDLE_KEYFRAMEANIMATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "quindle/Animation.h"

namespace PubQuindle {

enum : uint32_t { KT_TimeSpan = 1, KT_Percent = 2 };

// When a key frame is reached: seconds since the begin, or a fraction of the one-pass length.
class QUINDLE_API KeyTime : public Object {
 public:
  KeyTime(double value = 0, uint32_t type = KT_TimeSpan) : value_(value), type_(type) {}
  double GetValue() const { return value_; }
  uint32_t GetKeyTimeType() const { return type_; }
  // Seconds; 0 for a type other than KT_TimeSpan and KT_Percent.
  double GetTime(double one_pass_length) const;
  Object *Copy() override;
  void _Copy(Object *source) override;

 private:
  double value_;
  uint32_t type_;
};

enum class KeyFrameKind { kBase, kLinear, kSpline, kDiscrete };

// The key time of markup text: "50%" is KT_Percent 0.5, else a time span or seconds; null when
// there is no text.
QUINDLE_API KeyTime *ParseKeyTime(const char *text);

// One key frame of value type T; kClassId is the base class id (the property ids follow it).
template <class T, uint32_t kClassId>
class QUINDLE_API KeyFrame : public DependencyObject {
 public:
  using Value = T;
  static constexpr uint32_t kPropValue = (kClassId << 16) | 1;
  static constexpr uint32_t kPropKeyTime = (kClassId << 16) | 2;
  ~KeyFrame() override;
  void _Destroy() override;
  void _Copy(Object *source) override;
  virtual KeyFrameKind Kind() const { return KeyFrameKind::kBase; }
  // "KeyTime" (seconds, a time span, or a percentage ending in "%") and "Value".
  signed char Parse(QuiParser *parser) override;

  void SetValue(const T &v);
  // Whether the frame has a Value of its own; the effective value goes out.
  signed char GetValue(T *out);
  // The own Value, else the value captured when the animation entered play.
  T GetPlayValue();
  void RetainSetKeyTime(KeyTime *time) { QuiRetainSet(key_time_, time); }
  KeyTime *RetainKeyTime() const { return QuiRetain(key_time_); }
  const KeyTime *PeekKeyTime() const { return key_time_; }

  virtual void WillEnterPlaySelf(DependencyObject *source, uint32_t id);
  // Pushes the value at `time` between (from, from_time) and this frame for `animation`.
  virtual void PlaySelf(AnimationTimeline *animation, DependencyObject *source, uint32_t id, const T &from,
                        double from_time, double time, double one_pass_length);
  T GetAnimationValue(const T &from, double from_time, const T &to, double to_time, double time) {
    return GetAnimationValueSelf(from, from_time, to, to_time, time);
  }
  virtual T GetAnimationValueSelf(const T &, double, const T &, double, double) { return T{}; }

 private:
  T play_value_{};
  KeyTime *key_time_ = nullptr;  // one reference
};

template <class Base>
class QUINDLE_API LinearKeyFrame : public Base {
 public:
  using Value = typename Base::Value;
  Object *Copy() override;
  KeyFrameKind Kind() const override { return KeyFrameKind::kLinear; }
  Value GetAnimationValueSelf(const Value &v0, double t0, const Value &v1, double t1, double t) override;
};

template <class Base>
class QUINDLE_API DiscreteKeyFrame : public Base {
 public:
  using Value = typename Base::Value;
  Object *Copy() override;
  KeyFrameKind Kind() const override { return KeyFrameKind::kDiscrete; }
  Value GetAnimationValueSelf(const Value &v0, double, const Value &, double, double) override { return v0; }
};

template <class Base>
class QUINDLE_API SplineKeyFrame : public Base {
 public:
  using Value = typename Base::Value;
  ~SplineKeyFrame() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  KeyFrameKind Kind() const override { return KeyFrameKind::kSpline; }
  // The base attributes and "KeySpline" (four numbers).
  signed char Parse(QuiParser *parser) override;
  void RetainSetKeySpline(KeySpline *spline) { QuiRetainSet(spline_, spline); }
  KeySpline *RetainKeySpline() const { return QuiRetain(spline_); }
  Value GetAnimationValueSelf(const Value &v0, double t0, const Value &v1, double t1, double t) override;

 private:
  KeySpline *spline_ = nullptr;  // one reference
};

// The animation over a list of frames of base class Frame with value type T.
template <class T, class Frame, uint32_t kClassId>
class QUINDLE_API KeyFrameAnimation : public AnimationTimeline {
 public:
  ~KeyFrameAnimation() override;
  uint32_t _GetClassId() const override { return kClassId; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  // Appends with a reference; null and a frame already present are ignored.
  void RetainPushKeyFrame(Frame *frame);
  size_t KeyFrameCount() const { return frames_.size(); }
  void GetStartEndKeyFrame(double time, double one_pass_length, Frame **start, Frame **end) const;
  signed char GetSelfPlayTimeLength(double *out) override;
  // Key frames of the animation's own value type only, kept in document order.
  signed char ParseChild(QuiParser *parser, const char *name) override;
  void WillEnterPlaySelf(DependencyObject *source, uint32_t id) override;
  void PlaySelf(DependencyObject *source, uint32_t id, double time) override;
  void DidStopStoryboardSelf(DependencyObject *source, uint32_t id, uint32_t command) override;
  // Whether the last entry found the target property holding a value of another type.
  bool IsRefused() const { return refused_; }

 private:
  Frame *const kUnset = reinterpret_cast<Frame *>(~uintptr_t{0});
  std::vector<Frame *> frames_;  // one reference each, in markup order
  T base_value_{};
  Frame *last_end_ = kUnset;
  bool refused_ = false;
};

// Every value type with its key-frame base and animation class ids; MIXED has all three kinds,
// DISCRETE only Discrete frames.
#define QUINDLE_KEY_FRAME_EACH(MIXED, DISCRETE) \
  MIXED(double, 54, 53)                         \
  MIXED(uint32_t, 58, 60)                       \
  MIXED(int64_t, 62, 64)                        \
  MIXED(DRect, 66, 68)                          \
  MIXED(DPOINT, 70, 72)                         \
  DISCRETE(signed char, 84, 86)                 \
  DISCRETE(std::string, 87, 89)
// Built in the library; the attribute keeps instances over hidden value types visible.
#define QUINDLE_KEY_FRAME_EXTERN(T, base, anim)                               \
  extern template class QUINDLE_API KeyFrame<T, base>;                       \
  extern template class QUINDLE_API DiscreteKeyFrame<KeyFrame<T, base>>;     \
  extern template class QUINDLE_API KeyFrameAnimation<T, KeyFrame<T, base>, anim>;
#define QUINDLE_KEY_FRAME_EXTERN_MIXED(T, base, anim)                         \
  QUINDLE_KEY_FRAME_EXTERN(T, base, anim)                                     \
  extern template class QUINDLE_API LinearKeyFrame<KeyFrame<T, base>>;       \
  extern template class QUINDLE_API SplineKeyFrame<KeyFrame<T, base>>;
QUINDLE_KEY_FRAME_EACH(QUINDLE_KEY_FRAME_EXTERN_MIXED, QUINDLE_KEY_FRAME_EXTERN)
#undef QUINDLE_KEY_FRAME_EXTERN_MIXED
#undef QUINDLE_KEY_FRAME_EXTERN

#define QUINDLE_KEY_FRAMES(Name, T, base_id)                              \
  using Name##KeyFrame = KeyFrame<T, base_id>;                           \
  using Linear##Name##KeyFrame = LinearKeyFrame<Name##KeyFrame>;         \
  using Spline##Name##KeyFrame = SplineKeyFrame<Name##KeyFrame>;         \
  using Discrete##Name##KeyFrame = DiscreteKeyFrame<Name##KeyFrame>;
QUINDLE_KEY_FRAMES(Double, double, 54)
QUINDLE_KEY_FRAMES(Color, uint32_t, 58)
QUINDLE_KEY_FRAMES(Long, int64_t, 62)
QUINDLE_KEY_FRAMES(DRect, DRect, 66)
QUINDLE_KEY_FRAMES(DPoint, DPOINT, 70)
#undef QUINDLE_KEY_FRAMES
using BoolKeyFrame = KeyFrame<signed char, 84>;
using DiscreteBoolKeyFrame = DiscreteKeyFrame<BoolKeyFrame>;
using UIPathKeyFrame = KeyFrame<std::string, 87>;
using DiscreteUIPathKeyFrame = DiscreteKeyFrame<UIPathKeyFrame>;

using DoubleAnimationUsingKeyFrame = KeyFrameAnimation<double, DoubleKeyFrame, 53>;
using ColorAnimationUsingKeyFrame = KeyFrameAnimation<uint32_t, ColorKeyFrame, 60>;
using LongAnimationUsingKeyFrame = KeyFrameAnimation<int64_t, LongKeyFrame, 64>;
using DRectAnimationUsingKeyFrame = KeyFrameAnimation<DRect, DRectKeyFrame, 68>;
using DPointAnimationUsingKeyFrame = KeyFrameAnimation<DPOINT, DPointKeyFrame, 72>;
using BoolAnimationUsingKeyFrame = KeyFrameAnimation<signed char, BoolKeyFrame, 86>;
using UIPathAnimationUsingKeyFrame = KeyFrameAnimation<std::string, UIPathKeyFrame, 89>;

}  // namespace PubQuindle

#endif
