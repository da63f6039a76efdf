// Key-frame animations on fake pass times: linear, discrete and equal key times, splines along
// their curve, the final value pushed once, the value-type rules, and a target property of
// another type refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <cstdio>
#include <fstream>

#include "quindle/KeyFrameAnimation.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"

using namespace PubQuindle;

namespace {

// Plays key-frame animations at times the tests pick themselves and reads the animated property
// back from a bare target object. Most tests build an animation, append timed frames, call Play
// with a time in seconds, compare the value, and destroy the animation. A played value sits above
// the target's local value, so tests often remove it or change the local value to tell a fresh
// push from one left behind. The spline checks compare against a slow reference look-up. The
// markup tests reach the same animations through a parsed resource file, or check key-time texts
// alone.
enum : uint32_t { kKfValue = 0x7E0001, kKfColor = 0x7E0002, kKfCount = 0x7E0003, kKfPoint = 0x7E0004,
                  kKfRect = 0x7E0005, kKfFlag = 0x7E0006, kKfPath = 0x7E0007 };

// Target without any window: it only turns property names into the ids above, which is what an
// animation needs to find its property by name. An unknown or null name gives 0.
class KfTarget : public DependencyObject {
 public:
  uint32_t Property2Index(const char *name) override {
    static const std::pair<const char *, uint32_t> kIds[] = {{"Value", kKfValue}, {"Color", kKfColor},
                                                             {"Count", kKfCount}, {"Point", kKfPoint},
                                                             {"Rect", kKfRect},   {"Flag", kKfFlag},
                                                             {"Path", kKfPath}};
    for (auto &[n, id] : kIds)
      if (name && std::string(name) == n) return id;
    return 0;
  }
  // Gives -1 when the property has no double value, so a missing value can't pass for an animated
  // 0.
  double Value() {
    double v = -1;
    return GetValue(kKfValue, VT_Double, &v) ? v : -1;
  }
  void SetLocal(double v) { SetValue(kKfValue, VT_Double, &v); }
};

// Appends a frame of kind F at `seconds` (or a percentage) with `value`.
template <class F, class A, class T>
F *KfAdd(A *anim, double time, T value, uint32_t type = KT_TimeSpan) {
  // The frame and the key time each start with the reference made here. The Retain calls take
  // their own, so both local references are dropped again. The returned pointer is borrowed and is
  // good only while the animation keeps the frame.
  auto *f = new F();
  f->SetValue(value);
  auto *kt = new KeyTime(time, type);
  f->RetainSetKeyTime(kt);
  kt->Release();
  anim->RetainPushKeyFrame(f);
  f->Release();
  return f;
}

template <class A>
A *KfAnim(const char *property) {
  // The caller owns the animation and ends it with Destroy.
  auto *a = new A();
  a->SetTargetProperty(property);
  return a;
}

// The key-spline table and its look-up written out: a linear scan for the segment.
double KfSlowSpline(DPOINT c1, DPOINT c2, int n, double x) {
  std::vector<double> xs, ys;
  for (int i = 0; i <= n; ++i) {
    double s = double(i) / n;
    // Cubic Bezier with its ends fixed at 0 and 1, so the first term drops out and the last is s
    // cubed. With s = 0.5 and both control values 0.5 it gives 0.1875 + 0.1875 + 0.125 = 0.5.
    auto bez = [s](double p1, double p2) { return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s; };
    // Samples are floored to steps of 1/65535, so 0.5 is stored as 32767/65535. The tight
    // tolerances in the tests depend on the same rounding here.
    xs.push_back(std::floor(bez(c1.x, c2.x) * 65535) / 65535);
    ys.push_back(std::floor(bez(c1.y, c2.y) * 65535) / 65535);
  }
  // Stopping at n - 1 keeps seg + 1 inside the table, which has n + 1 samples, even for x past the
  // last one.
  int seg = 0;
  while (seg < n - 1 && x > xs[seg + 1]) ++seg;
  if (x == xs[seg + 1]) return ys[seg + 1];
  // Flooring can put two neighbouring samples on the same x; this keeps the division below from
  // dividing by zero.
  if (xs[seg] == xs[seg + 1]) return ys[seg];
  return ys[seg] + (ys[seg + 1] - ys[seg]) * (x - xs[seg]) / (xs[seg + 1] - xs[seg]);
}

class KeyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local value 0 set next is what a first frame starts from, as no earlier key exists.
    target = new KfTarget();
    target->SetLocal(0);
  }
  void TearDown() override { target->Destroy(); }
  KfTarget *target = nullptr;
};

TEST_F(KeyFrameTest, LinearFramesAndTheFinalValuePushedOnce) {
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  KfAdd<LinearDoubleKeyFrame>(a, 1.0, 10.0);
  KfAdd<LinearDoubleKeyFrame>(a, 2.0, 20.0);
  double length = 0;
  ASSERT_TRUE(a->GetNoAutoReverseOncePlayTimeLength(&length));
  EXPECT_DOUBLE_EQ(length, 2.0);
  // Up to 1 s the value runs from the entry value 0 to 10, after that from 10 to 20: at 1.5 s it
  // is 10 + 10 * 0.5 = 15.
  const struct {
    double t, v;
  } kSteps[] = {{0.0, 0}, {0.5, 5}, {1.0, 10}, {1.5, 15}, {2.0, 20}};
  for (auto s : kSteps) {
    a->Play(target, s.t);
    EXPECT_DOUBLE_EQ(target->Value(), s.v) << s.t;
  }
  // Past the last key time nothing more is pushed: a cleared layer stays clear.
  target->RemoveAnimationValue(a, kKfValue);
  // Play already pushed the final 20 at 2 s, so these two passes must leave the cleared property
  // alone and the local 0 shows through.
  a->PlaySelf(target, kKfValue, 2.0);
  a->PlaySelf(target, kKfValue, 3.0);
  EXPECT_DOUBLE_EQ(target->Value(), 0.0);
  // Going back before the last key pushes again, and so does a stop.
  a->PlaySelf(target, kKfValue, 1.5);
  EXPECT_DOUBLE_EQ(target->Value(), 15.0);
  a->PlaySelf(target, kKfValue, 2.0);
  EXPECT_DOUBLE_EQ(target->Value(), 20.0);
  // The stop makes the animation forget that its final value was pushed. Removing the value
  // afterwards matters: otherwise the old 20 would still be there and the check at 2.5 s would
  // prove nothing.
  a->DidStopStoryboardSelf(target, kKfValue, SC_Keep);
  target->RemoveAnimationValue(a, kKfValue);
  a->PlaySelf(target, kKfValue, 2.5);
  EXPECT_DOUBLE_EQ(target->Value(), 20.0);
  a->Destroy();
}

TEST_F(KeyFrameTest, DiscreteFrameHoldsThenJumpsWithoutRepeatedPushes) {
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  KfAdd<DiscreteDoubleKeyFrame>(a, 1.0, 10.0);
  a->Play(target, 0.0);
  EXPECT_DOUBLE_EQ(target->Value(), 0.0);
  a->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 0.0);
  // Between ticks on which nothing changes no value is pushed again.
  target->RemoveAnimationValue(a, kKfValue);
  // The held value is 0, so a repeated push at 0.9 s would cover this 7.
  target->SetLocal(7);
  a->Play(target, 0.9);
  EXPECT_DOUBLE_EQ(target->Value(), 7.0);
  a->Play(target, 1.0);
  EXPECT_DOUBLE_EQ(target->Value(), 10.0);
  a->Destroy();
}

TEST_F(KeyFrameTest, EqualKeyTimesEarlierEndsAndLaterStarts) {
  // Two frames share the 1 s key. The one added first closes the stretch before it, the one added
  // second opens the stretch after it.
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  auto *first = KfAdd<LinearDoubleKeyFrame>(a, 1.0, 10.0);
  auto *second = KfAdd<LinearDoubleKeyFrame>(a, 1.0, 30.0);
  auto *last = KfAdd<LinearDoubleKeyFrame>(a, 2.0, 50.0);
  DoubleKeyFrame *start = nullptr, *end = nullptr;
  // No start frame means the time lies before the first key, and the stretch begins at the entry
  // value. No end frame means the last key has been reached.
  a->GetStartEndKeyFrame(0.5, 2.0, &start, &end);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(end, first);
  a->GetStartEndKeyFrame(1.0, 2.0, &start, &end);
  EXPECT_EQ(start, second);
  EXPECT_EQ(end, last);
  a->GetStartEndKeyFrame(2.0, 2.0, &start, &end);
  EXPECT_EQ(start, last);
  EXPECT_EQ(end, nullptr);
  a->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 5.0);
  // Halfway from 30 to 50 is 40. Starting from the first frame's 10 would give 30 instead.
  a->Play(target, 1.5);
  EXPECT_DOUBLE_EQ(target->Value(), 40.0);
  a->Destroy();
}

TEST_F(KeyFrameTest, SplineFramesFollowTheirCurve) {
  const struct {
    DPOINT c1, c2;
    double tolerance;
  } kCurves[] = {{{0.5, 0}, {0.5, 1}, 1e-12}, {{0.1, 0.8}, {0.3, 0.9}, 1e-12}, {{0, 0}, {1, 1}, 1e-12}};
  // The last curve has its control points on the diagonal, so it should match plain linear motion.
  for (const auto &c : kCurves) {
    auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
    auto *f = KfAdd<SplineDoubleKeyFrame>(a, 2.0, 100.0);
    auto *spline = new KeySpline(c.c1, c.c2);
    f->RetainSetKeySpline(spline);
    spline->Release();
    for (double t : {0.25, 0.5, 0.8, 1.0, 1.5, 1.9}) {
      // Each curve gets a new animation with one frame at 2 s, so progress along the curve is t /
      // 2.
      a->Play(target, t);
      // Precision 60 per second of the two-second stretch.
      const double expected = 100.0 * KfSlowSpline(c.c1, c.c2, 120, t / 2);
      EXPECT_NEAR(target->Value(), expected, c.tolerance) << t;
      // The diagonal curve may miss 50 * t only by the table's rounding, one step of 1/65535
      // scaled to the range of 100.
      if (c.c1.x == 0 && c.c2.x == 1) EXPECT_NEAR(target->Value(), 50.0 * t, 100.0 / 65535) << t;
    }
    target->RemoveAnimationValue(a, kKfValue);  // the next curve starts from 0 again
    a->Destroy();
  }
  // Without a KeySpline a spline frame is linear; a later segment eases from its own start.
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  KfAdd<LinearDoubleKeyFrame>(a, 1.0, 10.0);
  // This stretch runs from 10 at 1 s to 50 at 3 s, so 1.5 s is a quarter of the way: 10 + 40 *
  // 0.25 = 20.
  KfAdd<SplineDoubleKeyFrame>(a, 3.0, 50.0);
  auto *eased = KfAdd<SplineDoubleKeyFrame>(a, 4.0, 150.0);
  auto *spline = new KeySpline(DPOINT{0.5, 0}, DPOINT{0.5, 1});
  eased->RetainSetKeySpline(spline);
  spline->Release();
  a->Play(target, 1.5);
  EXPECT_DOUBLE_EQ(target->Value(), 20.0);
  a->Play(target, 3.25);  // precision 60 for the one-second stretch
  EXPECT_NEAR(target->Value(), 50.0 + 100.0 * KfSlowSpline({0.5, 0}, {0.5, 1}, 60, 0.25), 1e-12);
  a->Destroy();
}

TEST_F(KeyFrameTest, ValueTypeRules) {
  {  // long: 0 to 10 at 35 % gives 3; toward zero for negatives
    auto *a = KfAnim<LongAnimationUsingKeyFrame>("Count");
    KfAdd<LinearLongKeyFrame>(a, 1.0, int64_t{10});
    KfAdd<LinearLongKeyFrame>(a, 2.0, int64_t{-10});
    int64_t v = 0;
    a->Play(target, 0.35);
    target->GetValue(kKfCount, VT_Long, &v);
    EXPECT_EQ(v, 3);
    // A quarter of the way from 10 to -10: 10 - 20 * 0.25 = 5.
    a->Play(target, 1.25);
    target->GetValue(kKfCount, VT_Long, &v);
    EXPECT_EQ(v, 5);
    // Rounding down instead of toward zero would give -7 here.
    a->Play(target, 1.8125);  // -6.25 toward zero
    target->GetValue(kKfCount, VT_Long, &v);
    EXPECT_EQ(v, -6);
    a->Destroy();
  }
  {  // colour per channel: 0 to 255 at half gives 127
    auto *a = KfAnim<ColorAnimationUsingKeyFrame>("Color");
    KfAdd<LinearColorKeyFrame>(a, 1.0, 0xFF00FF10u);
    uint32_t v = 0;
    // The property has no value yet, so each channel starts from 0: FF becomes 7F and 10 becomes
    // 08. Halving the whole number instead would carry bits between channels and give 7F807F88.
    a->Play(target, 0.5);
    target->GetValue(kKfColor, VT_Dword, &v);
    EXPECT_EQ(v, 0x7F007F08u);
    a->Destroy();
  }
  {  // point and rectangle per component
    auto *p = KfAnim<DPointAnimationUsingKeyFrame>("Point");
    KfAdd<LinearDPointKeyFrame>(p, 2.0, DPOINT{4, -8});
    // Half a second of a two-second stretch is a quarter, starting from (0, 0).
    p->Play(target, 0.5);
    DPOINT pt{};
    target->GetValue(kKfPoint, VT_DPoint, &pt);
    EXPECT_DOUBLE_EQ(pt.x, 1);
    EXPECT_DOUBLE_EQ(pt.y, -2);
    p->Destroy();
    auto *r = KfAnim<DRectAnimationUsingKeyFrame>("Rect");
    KfAdd<LinearDRectKeyFrame>(r, 1.0, DRect{10, 20, 30, 40});
    r->Play(target, 0.5);
    DRect rc{};
    target->GetValue(kKfRect, VT_DRect, &rc);
    EXPECT_DOUBLE_EQ(rc.left, 5);
    EXPECT_DOUBLE_EQ(rc.top, 10);
    EXPECT_DOUBLE_EQ(rc.right, 15);
    EXPECT_DOUBLE_EQ(rc.bottom, 20);
    r->Destroy();
  }
  {  // Boolean: false at 0 s, true at 1 s, switching exactly at 1 s
    auto *a = KfAnim<BoolAnimationUsingKeyFrame>("Flag");
    KfAdd<DiscreteBoolKeyFrame>(a, 0.0, static_cast<signed char>(0));
    KfAdd<DiscreteBoolKeyFrame>(a, 1.0, static_cast<signed char>(1));
    KfAdd<DiscreteBoolKeyFrame>(a, 2.0, static_cast<signed char>(1));
    for (auto [t, want] : {std::pair{0.5, 0}, {0.999, 0}, {1.0, 1}, {1.5, 1}}) {
      a->Play(target, t);
      // Starting at -1 keeps an unwritten result from matching either false or true.
      signed char v = -1;
      ASSERT_TRUE(target->GetValue(kKfFlag, VT_Bool, &v));
      EXPECT_EQ(v, want) << t;
    }
    a->Destroy();
  }
  {  // UI path: the held text
    auto *a = KfAnim<UIPathAnimationUsingKeyFrame>("Path");
    KfAdd<DiscreteUIPathKeyFrame>(a, 1.0, std::string("/skin/a.png"));
    KfAdd<DiscreteUIPathKeyFrame>(a, 2.0, std::string("/skin/b.png"));
    const char *text = nullptr;
    // Texts are not blended: between the two keys the earlier frame's path stays until 2 s is
    // reached.
    a->Play(target, 1.5);
    ASSERT_TRUE(target->GetValue(kKfPath, VT_Str, &text));
    EXPECT_STREQ(text, "/skin/a.png");
    a->Play(target, 2.0);
    ASSERT_TRUE(target->GetValue(kKfPath, VT_Str, &text));
    EXPECT_STREQ(text, "/skin/b.png");
    a->Destroy();
  }
}

TEST_F(KeyFrameTest, PercentKeyTimesAndLengths) {
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  KfAdd<LinearDoubleKeyFrame>(a, 0.5, 10.0, KT_Percent);
  double length = 0;
  EXPECT_FALSE(a->GetSelfPlayTimeLength(&length));  // percentages only, no Duration
  // Without a length the 50 % key can't be placed in time, so nothing is pushed. The local 3 set
  // below shows this, since a pushed value would cover it.
  a->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 0.0);
  target->SetLocal(3);
  a->Play(target, 0.6);
  EXPECT_DOUBLE_EQ(target->Value(), 3.0);
  a->SetDuration(2);
  ASSERT_TRUE(a->GetSelfPlayTimeLength(&length));
  EXPECT_DOUBLE_EQ(length, 2.0);
  a->Play(target, 1.0);  // fifty percent of 2 s
  EXPECT_DOUBLE_EQ(target->Value(), 10.0);
  // The next animation uses the same property, and its checks expect the local 3 to show until it
  // plays.
  target->RemoveAnimationValue(a, kKfValue);
  a->Destroy();

  // The longest time-span key, whatever the list order; frames without a key time skip.
  auto *b = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  // The list is deliberately out of time order. The longest time-span key gives a length of 3 s,
  // which puts the 90 % frame at 2.7 s.
  KfAdd<LinearDoubleKeyFrame>(b, 3.0, 30.0);
  KfAdd<LinearDoubleKeyFrame>(b, 1.0, 10.0);
  KfAdd<LinearDoubleKeyFrame>(b, 0.9, 99.0, KT_Percent);
  auto *untimed = new LinearDoubleKeyFrame();
  untimed->SetValue(500.0);
  b->RetainPushKeyFrame(untimed);
  // A frame already in the list and a null frame are both ignored, so the count stays at 4.
  b->RetainPushKeyFrame(untimed);  // already there
  b->RetainPushKeyFrame(nullptr);
  untimed->Release();
  EXPECT_EQ(b->KeyFrameCount(), 4u);
  ASSERT_TRUE(b->GetSelfPlayTimeLength(&length));
  EXPECT_DOUBLE_EQ(length, 3.0);
  untimed->PlaySelf(b, target, kKfValue, 1.0, 0.0, 0.5, 3.0);  // no key time: nothing pushed
  EXPECT_DOUBLE_EQ(target->Value(), 3.0);
  b->WillEnterPlaySelf(nullptr, kKfValue);  // no source: no value read
  b->PlaySelf(nullptr, kKfValue, 1.0);
  // The neighbours in time are picked, not those in the list: 10 at 1 s and 99 at 2.7 s, giving
  // about 62.35.
  b->Play(target, 2.0);  // from 10 at 1 s to the 90 % frame at 2.7 s
  EXPECT_DOUBLE_EQ(target->Value(), 10.0 + (99.0 - 10.0) * (2.0 - 1.0) / (2.7 - 1.0));
  b->Destroy();

  // Lengths below one second: the longest key starts from 0.
  auto *c = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  KfAdd<LinearDoubleKeyFrame>(c, 0.25, 1.0);
  KfAdd<LinearDoubleKeyFrame>(c, 0.5, 2.0);
  ASSERT_TRUE(c->GetSelfPlayTimeLength(&length));
  EXPECT_DOUBLE_EQ(length, 0.5);
  c->Destroy();
}

TEST_F(KeyFrameTest, FrameWithoutValueUsesTheEntryValue) {
  target->SetLocal(40);
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  // An explicit 0 counts as a value, unlike the frame below that has none. The path is therefore
  // 40 to 0 to 40, and both half-way points give 20.
  KfAdd<LinearDoubleKeyFrame>(a, 1.0, 0.0);
  auto *f = new LinearDoubleKeyFrame();  // no Value: the property's value at entry
  auto *kt = new KeyTime(2.0);
  f->RetainSetKeyTime(kt);
  kt->Release();
  a->RetainPushKeyFrame(f);
  double own = -1;
  // A frame without a value reports false but still writes 0 over the -1.
  EXPECT_FALSE(f->GetValue(&own));
  EXPECT_DOUBLE_EQ(own, 0.0);
  f->Release();
  a->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 20.0);
  a->Play(target, 1.5);
  EXPECT_DOUBLE_EQ(target->Value(), 20.0);
  a->Destroy();
}

TEST_F(KeyFrameTest, CopyCarriesItsFramesAndSplines) {
  auto *a = KfAnim<DoubleAnimationUsingKeyFrame>("Value");
  auto *f = KfAdd<SplineDoubleKeyFrame>(a, 2.0, 100.0);
  auto *spline = new KeySpline(DPOINT{0.5, 0}, DPOINT{0.5, 1});
  f->RetainSetKeySpline(spline);
  spline->Release();
  auto *copy = static_cast<DoubleAnimationUsingKeyFrame *>(a->Copy());
  // The original goes first, so the copy has to work from the frames and spline it holds itself.
  a->Destroy();
  ASSERT_EQ(copy->KeyFrameCount(), 1u);
  copy->Play(target, 0.5);
  EXPECT_NEAR(target->Value(), 100.0 * KfSlowSpline({0.5, 0}, {0.5, 1}, 120, 0.25), 1e-12);
  copy->Destroy();
}

TEST_F(KeyFrameTest, PropertyOfAnotherTypeIsRefused) {
  target->SetLocal(5);  // a double
  auto *a = KfAnim<LongAnimationUsingKeyFrame>("Value");
  KfAdd<LinearLongKeyFrame>(a, 1.0, int64_t{10});
  // The target holds a double under this id, so the long animation is refused and leaves the 5
  // alone, also at its final key.
  a->Play(target, 0.5);
  EXPECT_TRUE(a->IsRefused());
  EXPECT_DOUBLE_EQ(target->Value(), 5.0);
  a->Play(target, 1.0);
  EXPECT_DOUBLE_EQ(target->Value(), 5.0);
  // Entered again over a property without a value of another type, it plays.
  auto *fresh = new KfTarget();
  // Entering again decides the refusal anew. The fresh target has no value under this id, so there
  // is no type conflict and the animation starts from 0.
  a->WillEnterPlaySelf(fresh, kKfValue);
  EXPECT_FALSE(a->IsRefused());
  a->PlaySelf(fresh, kKfValue, 0.5);
  int64_t n = 0;
  ASSERT_TRUE(fresh->GetValue(kKfValue, VT_Long, &n));
  EXPECT_EQ(n, 5);
  fresh->RemoveAnimationValue(a, kKfValue);
  fresh->Destroy();
  a->Destroy();
  // The same animation over a long property plays.
  auto *b = KfAnim<LongAnimationUsingKeyFrame>("Count");
  KfAdd<LinearLongKeyFrame>(b, 1.0, int64_t{10});
  b->Play(target, 0.5);
  EXPECT_FALSE(b->IsRefused());
  int64_t v = 0;
  ASSERT_TRUE(target->GetValue(kKfCount, VT_Long, &v));
  EXPECT_EQ(v, 5);
  b->Destroy();
}

TEST(KeyFrameMarkup, FramesOfTheAnimationsOwnTypeInDocumentOrder) {
  // mkdtemp writes the real name over the X characters, so this must be a writable array.
  char folder[] = "/tmp/quindle_kf_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/res.xml";
  // The stream is a temporary that ends with this statement, so the text is flushed and the file
  // closed before the parser opens it.
  std::ofstream(path) << R"(<Grid><Grid.Resources><Storyboard Key="K">
    <DoubleAnimationUsingKeyFrame TargetProperty="Value">
      <LinearDoubleKeyFrame KeyTime="0:0:1" Value="10"/>
      <LinearColorKeyFrame KeyTime="1" Value="#FF000000"/>
      <SplineDoubleKeyFrame KeyTime="2" Value="20" KeySpline="0.5,0,0.5,1"/>
      <DiscreteDoubleKeyFrame KeyTime="75%" Value="40"/>
    </DoubleAnimationUsingKeyFrame>
    <BoolAnimationUsingKeyFrame TargetProperty="Flag">
      <LinearBoolKeyFrame KeyTime="1" Value="true"/><DiscreteBoolKeyFrame KeyTime="1" Value="true"/>
    </BoolAnimationUsingKeyFrame>
    <UIPathAnimationUsingKeyFrame TargetProperty="Path"><DiscreteUIPathKeyFrame KeyTime="1" Value="img/a.png"/>
    </UIPathAnimationUsingKeyFrame>
    <ColorAnimationUsingKeyFrame TargetProperty="Color"><LinearColorKeyFrame KeyTime="1" Value="#FF204060"/>
      <SplineColorKeyFrame KeyTime="2"/></ColorAnimationUsingKeyFrame>
    <DPointAnimationUsingKeyFrame TargetProperty="Point"><LinearDPointKeyFrame KeyTime="1" Value="4,8"/>
    </DPointAnimationUsingKeyFrame>
    <DRectAnimationUsingKeyFrame TargetProperty="Rect"><LinearDRectKeyFrame KeyTime="1" Value="2,4,6,8"/>
    </DRectAnimationUsingKeyFrame>
  </Storyboard></Grid.Resources></Grid>)";
  QuiParser parser;
  Resources *dict = nullptr;
  ASSERT_TRUE(parser.ParseRes(path.c_str(), &dict));
  Key key("K");
  Object *found = nullptr;
  ASSERT_TRUE(dict->Get(&key, &found));
  auto *templ = dynamic_cast<StoryboardTemplate *>(found);
  ASSERT_NE(templ, nullptr);
  // The resource holds a template, not the storyboard itself. The board is not released by this
  // test; only the template and the dictionary are.
  Storyboard *board = templ->GetSourceStoryboard();
  ASSERT_EQ(board->TimelineCount(), 6);

  auto *target = new KfTarget();
  // Each timeline fetched this way comes with a reference, which is released once its checks are
  // done.
  Timeline *t0 = board->RetainTimelineAtIndex(0);
  auto *d = dynamic_cast<DoubleAnimationUsingKeyFrame *>(t0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->KeyFrameCount(), 3u);  // the colour frame is not taken
  d->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 5.0);
  d->Play(target, 1.25);  // the discrete frame at 75 % of 2 s holds the previous value
  EXPECT_DOUBLE_EQ(target->Value(), 10.0);
  // In time order the 75 % frame comes at 1.5 s, before the spline frame at 2 s, although it is
  // written after it. This stretch thus runs from 40 to 20 over half a second, with 30 table
  // steps, and 1.75 s is its middle.
  d->Play(target, 1.75);
  EXPECT_NEAR(target->Value(), 40.0 + (20.0 - 40.0) * KfSlowSpline({0.5, 0}, {0.5, 1}, 30, 0.5), 1e-12);
  target->RemoveAnimationValue(d, kKfValue);
  t0->Release();

  Timeline *t1 = board->RetainTimelineAtIndex(1);
  auto *b = dynamic_cast<BoolAnimationUsingKeyFrame *>(t1);
  ASSERT_NE(b, nullptr);
  // Booleans can't be interpolated: the linear frame is dropped and only the discrete one remains.
  EXPECT_EQ(b->KeyFrameCount(), 1u);
  t1->Release();
  Timeline *t2 = board->RetainTimelineAtIndex(2);
  auto *u = dynamic_cast<UIPathAnimationUsingKeyFrame *>(t2);
  ASSERT_NE(u, nullptr);
  u->Play(target, 1.0);
  const char *text = nullptr;
  ASSERT_TRUE(target->GetValue(kKfPath, VT_Str, &text));
  // A relative path in the markup is resolved against the folder of the resource file.
  EXPECT_EQ(std::string(text), std::string(folder) + "/img/a.png");
  target->RemoveAnimationValue(u, kKfPath);
  t2->Release();
  // Colour (the second frame has no Value: the entry value, 0), point and rectangle texts.
  Timeline *t3 = board->RetainTimelineAtIndex(3);
  t3->Play(target, 0.5);
  uint32_t colour = 0;
  ASSERT_TRUE(target->GetValue(kKfColor, VT_Dword, &colour));
  EXPECT_EQ(colour, 0x7F102030u);
  // Halfway from FF204060 down to 0 gives the same colour as halfway up to it, so both checks
  // expect one value.
  t3->Play(target, 1.5);
  ASSERT_TRUE(target->GetValue(kKfColor, VT_Dword, &colour));
  EXPECT_EQ(colour, 0x7F102030u);
  target->RemoveAnimationValue(dynamic_cast<AnimationTimeline *>(t3), kKfColor);
  t3->Release();
  Timeline *t4 = board->RetainTimelineAtIndex(4);
  t4->Play(target, 0.5);
  DPOINT pt{};
  ASSERT_TRUE(target->GetValue(kKfPoint, VT_DPoint, &pt));
  EXPECT_DOUBLE_EQ(pt.x, 2);
  EXPECT_DOUBLE_EQ(pt.y, 4);
  target->RemoveAnimationValue(dynamic_cast<AnimationTimeline *>(t4), kKfPoint);
  t4->Release();
  Timeline *t5 = board->RetainTimelineAtIndex(5);
  t5->Play(target, 0.5);
  DRect rc{};
  ASSERT_TRUE(target->GetValue(kKfRect, VT_DRect, &rc));
  EXPECT_DOUBLE_EQ(rc.left, 1);
  EXPECT_DOUBLE_EQ(rc.bottom, 4);
  target->RemoveAnimationValue(dynamic_cast<AnimationTimeline *>(t5), kKfRect);
  t5->Release();
  target->Destroy();
  found->Release();
  dict->Release();
  // The file has to go first, because rmdir removes only an empty folder.
  std::remove(path.c_str());
  rmdir(folder);
}

TEST(KeyFrameMarkup, KeyTimeTexts) {
  // Two parts mean hours and minutes, so "0:1" is 60 seconds; three parts add seconds. Percentages
  // are stored as fractions and not capped at 1. A lone percent sign gives a time span of 0.
  const struct {
    const char *text;
    double value;
    uint32_t type;
  } kRows[] = {{"50%", 0.5, KT_Percent}, {"0:0:1.5", 1.5, KT_TimeSpan}, {"0:1", 60, KT_TimeSpan},
               {"2.25", 2.25, KT_TimeSpan}, {"%", 0, KT_TimeSpan}, {"150%", 1.5, KT_Percent}};
  for (const auto &r : kRows) {
    KeyTime *k = ParseKeyTime(r.text);
    ASSERT_NE(k, nullptr) << r.text;
    EXPECT_DOUBLE_EQ(k->GetValue(), r.value) << r.text;
    EXPECT_EQ(k->GetKeyTimeType(), r.type) << r.text;
    k->Release();
  }
  // Empty and null texts give no key time at all, rather than one of 0.
  EXPECT_EQ(ParseKeyTime(""), nullptr);
  EXPECT_EQ(ParseKeyTime(nullptr), nullptr);
}

}  // namespace
