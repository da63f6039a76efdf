// Animation on fake time: key-spline tables against a slow transcription, the clock's warm-up,
// pause and resume, timeline lengths and pass times, storyboards (begin modes, the deferred
// stop, events, templates), From-To-By values, and storyboards read from markup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quindle/Animation.h"
#include "quindle/Application.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle_harness/FakeClock.h"
#include "xvfb_test_util.h"

using namespace PubQuindle;

namespace {

// A plain object with one property of each animated type.
enum : uint32_t { kAnValue = 0x7F0001, kAnColor = 0x7F0002, kAnCount = 0x7F0003, kAnPoint = 0x7F0004, kAnRect = 0x7F0005 };
class AnTarget : public DependencyObject {
 public:
  uint32_t Property2Index(const char *name) override {
    static const std::pair<const char *, uint32_t> kIds[] = {
        {"Value", kAnValue}, {"Color", kAnColor}, {"Count", kAnCount}, {"Point", kAnPoint}, {"Rect", kAnRect}};
    for (auto &[n, id] : kIds)
      if (name && std::string(name) == n) return id;
    return 0;
  }
  double Value() {
    double v = 0;
    return GetValue(kAnValue, VT_Double, &v) ? v : -1;
  }
};

// Counts the storyboard events and the elapsed times a clock reports.
class AnRecorder : public Object {
 public:
  void OnEvent(Object *, EventArgs *args) { codes.push_back(args->GetEvtCode()); }
  void OnElapsed(double t) { elapsed.push_back(t); }
  void Watch(Storyboard *s) {
    s->AddEventHandler(0x720000, this, QuiHandler(&AnRecorder::OnEvent));
    s->AddEventHandler(0x720001, this, QuiHandler(&AnRecorder::OnEvent));
  }
  int Count(uint32_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  std::vector<uint32_t> codes;
  std::vector<double> elapsed;
};

class AnimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    app = CreateApplication();
    clock = std::make_unique<quindle_harness::FakeClock>(1000.0);
    rec = new AnRecorder();
    target = new AnTarget();
  }
  void TearDown() override {
    target->Destroy();
    rec->Release();
    clock.reset();
    app->Destroy();
  }
  // A storyboard with one double animation of Value (To `to`, Duration `d`).
  Storyboard *MakeBoard(double to, double d) {
    auto *s = new Storyboard();
    auto *a = new DoubleAnimation();
    a->SetTargetProperty("Value");
    a->SetTo(to);
    a->SetDuration(d);
    s->RetainPushTimeline(a);
    a->Release();
    return s;
  }
  Application *app = nullptr;
  std::unique_ptr<quindle_harness::FakeClock> clock;
  AnRecorder *rec = nullptr;
  AnTarget *target = nullptr;
};

// ---- Key splines ----

// The table and the look-up written out step by step: a linear scan for the segment.
struct AnSlowSpline {
  AnSlowSpline(DPOINT a, DPOINT b, int n) : n(n) {
    for (int i = 0; i <= n; ++i) {
      double s = double(i) / n;
      auto bez = [s](double p1, double p2) {
        return 3 * std::pow(1 - s, 2) * s * p1 + 3 * (1 - s) * std::pow(s, 2) * p2 + std::pow(s, 3);
      };
      xs.push_back(std::floor(bez(a.x, b.x) * 65535) / 65535);
      ys.push_back(std::floor(bez(a.y, b.y) * 65535) / 65535);
    }
  }
  double At(double x) const {
    int seg = 0;  // first and last segments extend beyond 0..1
    while (seg < n - 1 && x > xs[seg + 1]) ++seg;
    if (x == xs[seg + 1]) return ys[seg + 1];
    if (xs[seg] == xs[seg + 1]) return ys[seg];
    return ys[seg] + (ys[seg + 1] - ys[seg]) * (x - xs[seg]) / (xs[seg + 1] - xs[seg]);
  }
  int n;
  std::vector<double> xs, ys;
};

TEST(AnimKeySpline, PrecisionIsClampedAndSameValueDoesNotRebuild) {
  auto *k = new KeySpline(DPOINT{0.3, 0.1}, DPOINT{0.7, 0.9});
  EXPECT_EQ(k->GetTable(), nullptr);
  EXPECT_EQ(k->SplineValue(0.3), 0.3);  // no table: identity
  k->SetPrecision(5);
  EXPECT_EQ(k->GetPrecision(), 20);
  const uint16_t *table = k->GetTable();
  ASSERT_NE(table, nullptr);
  k->SetPrecision(19);  // clamps to the same 20
  EXPECT_EQ(k->GetTable(), table);
  k->SetPrecision(100000);
  EXPECT_EQ(k->GetPrecision(), 2000);
  EXPECT_EQ(k->GetTable()[2 * 2000], 65535);
  EXPECT_EQ(k->GetTable()[2 * 2000 + 1], 65535);
  k->Release();
}

TEST(AnimKeySpline, ValuesFollowTheSlowTranscriptionInsideAndOutside) {
  const struct {
    DPOINT a, b;
    int n;
  } kCases[] = {{{0, 0}, {1, 1}, 20}, {{0.5, 0}, {0.5, 1}, 60}, {{0.42, 0}, {1, 1}, 333}, {{0.1, 0.9}, {0.2, 1}, 2000}};
  for (const auto &c : kCases) {
    auto *k = new KeySpline(c.a, c.b);
    k->SetPrecision(c.n);
    AnSlowSpline slow(c.a, c.b, c.n);
    for (double x = -0.25; x <= 1.25; x += 1.0 / 97) EXPECT_NEAR(k->SplineValue(x), slow.At(x), 1e-12) << x;
    EXPECT_EQ(k->SplineValue(0), 0.0);
    EXPECT_EQ(k->SplineValue(1), 1.0);
    k->Release();
  }
}

TEST(AnimKeySpline, IdentityWithinOneStepAndSymmetricEase) {
  auto *line = new KeySpline();
  line->SetPrecision(20);
  for (double x : {0.0, 0.1, 0.25, 0.333, 0.5, 0.9, 1.0}) EXPECT_NEAR(line->SplineValue(x), x, 1.0 / 65535) << x;
  // Outside 0..1 the identity's end segments extend the line.
  EXPECT_NEAR(line->SplineValue(-0.5), -0.5, 2.0 / 65535);
  EXPECT_NEAR(line->SplineValue(1.5), 1.5, 2.0 / 65535);
  line->Release();
  auto *ease = new KeySpline(DPOINT{0.5, 0}, DPOINT{0.5, 1});
  ease->SetPrecision(60);
  EXPECT_NEAR(ease->SplineValue(0.5), 0.5, 1.0 / 65535);
  EXPECT_LT(ease->SplineValue(0.3), 0.3);
  EXPECT_GT(ease->SplineValue(0.7), 0.7);
  auto *copy = static_cast<KeySpline *>(ease->Copy());
  EXPECT_EQ(copy->GetPrecision(), 60);
  EXPECT_NE(copy->GetTable(), ease->GetTable());
  EXPECT_EQ(copy->SplineValue(0.3), ease->SplineValue(0.3));
  copy->Release();
  ease->Release();
}

// ---- Clock ----

TEST_F(AnimTest, ClockWarmsUpWithSixtiethsThenRunsRealTime) {
  auto *c = new Clock();
  c->SetClockAgent(rec, QuiClockProc(&AnRecorder::OnElapsed));
  EXPECT_EQ(app->GetTimerCount(), 0u);
  c->Play();
  EXPECT_EQ(app->GetTimerCount(), 1u);
  for (double s : {1000.1, 1000.2, 1000.3, 1000.4}) clock->Tick(s);  // 100 ms apart
  ASSERT_EQ(rec->elapsed.size(), 4u);
  EXPECT_DOUBLE_EQ(rec->elapsed[0], 0.0);
  EXPECT_NEAR(rec->elapsed[1], 1.0 / 60, 1e-9);
  EXPECT_NEAR(rec->elapsed[2], 2.0 / 60, 1e-9);
  EXPECT_NEAR(rec->elapsed[3], 0.1 + 2.0 / 60, 1e-9);  // the start stays where the third tick put it
  // Pause: ticks are ignored; resume 5 s later continues at the paused time.
  clock->Tick(1000.4 + 0.4 - 0.1 - 2.0 / 60);  // elapsed 0.4
  EXPECT_NEAR(rec->elapsed.back(), 0.4, 1e-9);
  c->Pause();
  EXPECT_EQ(c->GetPlayState(), PS_Paused);
  clock->Tick(clock->Now() + 2.0);
  EXPECT_EQ(rec->elapsed.size(), 5u);
  clock->Set(clock->Now() + 3.0);
  c->Play();
  clock->Tick(clock->Now() + 0.008);
  EXPECT_NEAR(rec->elapsed.back(), 0.408, 1e-9);
  c->Stop();
  EXPECT_EQ(app->GetTimerCount(), 0u);
  EXPECT_FALSE(c->IsTimerRegistered());
  c->Release();
}

// ---- Timelines ----

TEST(AnimTimeline, LengthsAndPassTimesTable) {
  const double inf = kInfiniteTime;
  const struct {
    double duration;
    bool reverse;
    uint32_t repeat_kind;  // 0: none
    double repeat;
    double speed;
    double length;  // whole life
    double x, pass;  // IdentifyPlayTime(x)
  } kRows[] = {
      {1, true, 1, 2, 1, 4, 1.5, 0.5},
      {1, true, 1, 2, 1, 4, 4.0, 0.0},        // the backward half ends where the forward half began
      {1, true, 1, 2, 1, 4, 0.75, 0.75},
      {1, true, 1, 2, 1, 4, 2.25, 0.25},
      {2, false, 0, 0, 2, 1, 0.5, 0.5},        // one pass lasts 1 s of parent time
      {2, false, 0, 0, 0, 2, 0.5, 0.5},        // speed 0 counts as 1
      {1, true, 2, 3, 1, 3, 2.5, 0.5},         // a repeat duration wins
      {1, false, 1, RepeatBehavior::kForever, 1, inf, 7.25, 0.25},
      {1, false, 0, 0, 1, 1, 1 - 5e-7, 1.0},   // snaps to the end within 1e-6
      {1, false, 1, 2, 1, 2, 2.0, 1.0},        // the end of the last forward pass
      {1, false, 1, 3, 1, 3, 1.5, 0.5},
      {1, false, 1, 0.5, 1, 0.5, 0.25, 0.25},
  };
  for (const auto &r : kRows) {
    auto *t = new AnimationTimeline();
    t->SetDuration(r.duration);
    t->SetAutoReverse(r.reverse);
    t->SetSpeedRatio(r.speed);
    if (r.repeat_kind) {
      auto *rb = new RepeatBehavior(r.repeat_kind, r.repeat);
      t->RetainSetRepeatBehavior(rb);
      rb->Release();
    }
    double length = -1;
    ASSERT_TRUE(t->GetPlayTimeLength(&length));
    EXPECT_DOUBLE_EQ(length, r.length) << r.duration << " " << r.x;
    EXPECT_NEAR(t->IdentifyPlayTime(r.x), r.pass, 1e-12) << r.duration << " " << r.x;
    t->Destroy();
  }
}

TEST(AnimTimeline, ParsedAttributesAndGroupLength) {
  // A group with BeginTime 0.5 whose children end at 1 s and 3 s after it.
  auto *group = new ParallelTimeline();
  group->SetBeginTime(0.5);
  auto *a = new AnimationTimeline(), *b = new AnimationTimeline();
  a->SetDuration(1);
  b->SetDuration(2);
  b->SetBeginTime(1);
  group->RetainPushTimeline(a);
  group->RetainPushTimeline(b);
  group->RetainPushTimeline(group);  // refused
  group->RetainPushTimeline(a);      // already present
  EXPECT_EQ(group->TimelineCount(), 2);
  double self = 0, end = 0;
  ASSERT_TRUE(group->GetSelfPlayTimeLength(&self));
  EXPECT_DOUBLE_EQ(self, 3.0);
  ASSERT_TRUE(group->GetEndPlayTime(&end));
  EXPECT_DOUBLE_EQ(end, 3.5);
  auto *inner = new ParallelTimeline();
  inner->RetainPushTimeline(group);
  group->RetainPushTimeline(inner);  // its own parent: refused
  EXPECT_EQ(group->TimelineCount(), 2);
  a->Release();
  b->Release();
  inner->Destroy();
  // Without an own Duration and without a child that ends, a group has no length.
  auto *open_group = new ParallelTimeline();
  EXPECT_FALSE(open_group->GetSelfPlayTimeLength(&self));
  auto *open_child = new AnimationTimeline();
  open_group->RetainPushTimeline(open_child);
  open_child->Release();
  EXPECT_FALSE(open_group->GetSelfPlayTimeLength(&self));
  EXPECT_FALSE(open_group->GetEndPlayTime(&end));
  open_group->Destroy();
  // No duration: no length; Duration 0 never plays.
  auto *none = new AnimationTimeline();
  EXPECT_FALSE(none->GetPlayTimeLength(&self));
  EXPECT_EQ(none->IdentifyPlayTime(0.3), 0.0);
  none->Destroy();
  unsigned int fill = 9;
  EXPECT_TRUE(ParseFillBehavior("aPPly", &fill));
  EXPECT_EQ(fill, FillApply);
  EXPECT_FALSE(ParseFillBehavior("Hold", &fill));
  EXPECT_EQ(fill, FillApply);
}

TEST_F(AnimTest, TimeSplineBendsThePassTime) {
  auto *a = new DoubleAnimation();
  a->SetDuration(2);
  auto *k = new KeySpline(DPOINT{0.5, 0}, DPOINT{0.5, 1});
  a->RetainSetTimeSpline(k);
  AnSlowSpline slow({0.5, 0}, {0.5, 1}, 120);  // 60 samples a second of a 2 s pass
  for (double x : {0.2, 0.5, 1.0, 1.7}) EXPECT_NEAR(a->TransformTime(x), 2 * slow.At(x / 2), 1e-12);
  EXPECT_EQ(k->GetPrecision(), 120);
  EXPECT_LT(a->TransformTime(0.5), 0.5);
  k->Release();
  a->Destroy();
}

// A timeline that records its steps.
class AnSteps : public AnimationTimeline {
 public:
  void PlaySelf(DependencyObject *, uint32_t, double t) override { log.push_back("play " + std::to_string(t)); }
  void WillEnterPlaySelf(DependencyObject *s, uint32_t id) override {
    log.push_back("enter");
    AnimationTimeline::WillEnterPlaySelf(s, id);
  }
  void DidLeavePlayToMoreSelf(DependencyObject *, uint32_t) override { log.push_back("more"); }
  void DidLeavePlayToLessSelf(DependencyObject *, uint32_t) override { log.push_back("less"); }
  std::vector<std::string> log;
};

TEST_F(AnimTest, SkippedChildPlaysItsEndOnceAndForeverStaysInside) {
  auto *s = new Storyboard();
  auto *child = new AnSteps();
  child->SetDuration(1);
  child->SetBeginTime(1);
  s->RetainPushTimeline(child);
  s->Play(target, 5.0);  // the first step comes after the child's end
  EXPECT_EQ(child->log, (std::vector<std::string>{"enter", "play " + std::to_string(1.0), "more"}));
  EXPECT_EQ(child->GetPlayZone(), PZ_AtEnd);  // the storyboard stepped at its own end
  s->Play(target, 6.0);
  EXPECT_EQ(child->log.size(), 3u);
  s->Play(target, 0.5);  // back before the begin: a step at the begin, then the leave effects
  EXPECT_EQ(child->log.back(), "less");
  child->Release();
  s->Destroy();

  auto *forever = new AnSteps();
  forever->SetDuration(1);
  auto *rb = new RepeatBehavior(RepeatBehavior::kCount, RepeatBehavior::kForever);
  forever->RetainSetRepeatBehavior(rb);
  rb->Release();
  for (double t : {0.5, 10.0, 1e9}) {
    forever->Play(target, t);
    EXPECT_EQ(forever->GetPlayZone(), PZ_Inside);
  }
  forever->Destroy();
}

// ---- Storyboards ----

// Ticks every 8 ms until the storyboard stops; the ticks taken.
int AnRunToStop(quindle_harness::FakeClock &clock, Storyboard *s, int limit = 1000) {
  int n = 0;
  while (s->GetPlayState() != PS_Stopped && n < limit) clock.TickBy(0.008), ++n;
  return n;
}

TEST_F(AnimTest, StopsThreeTicksAfterTheEndWithEventsOnce) {
  Storyboard *s = MakeBoard(100, 1.0);
  rec->Watch(s);
  s->Begin(target);
  EXPECT_EQ(rec->codes, std::vector<uint32_t>{0x720000});
  EXPECT_EQ(app->GetTimerCount(), 1u);
  // Elapsed: 0, 1/60, 2/60, then 2/60 + 8 ms per tick; the end tick is the first with t >= 1.
  int ticks_to_end = 3;
  for (double t = 2.0 / 60; t < 1.0; t += 0.008) ++ticks_to_end;
  int ticks = AnRunToStop(*clock, s);
  EXPECT_EQ(ticks, ticks_to_end + 3);
  EXPECT_EQ(rec->Count(0x720000), 1);
  EXPECT_EQ(rec->Count(0x720001), 1);
  EXPECT_EQ(s->GetPlayState(), PS_Stopped);
  EXPECT_EQ(app->GetTimerCount(), 0u);
  EXPECT_DOUBLE_EQ(target->Value(), 100.0);  // HoldEnd keeps the value
  s->StopStoryboard(SC_ApplyFill);            // not running: no event
  EXPECT_EQ(rec->Count(0x720001), 1);
  s->Destroy();
  // Neither children nor a Duration: no end, the clock ticks until stopped.
  auto *endless = new Storyboard();
  endless->Begin(target);
  clock->RunFor(2.0);
  EXPECT_EQ(endless->GetPlayState(), PS_Playing);
  endless->StopStoryboard(SC_ApplyFill);
  EXPECT_EQ(app->GetTimerCount(), 0u);
  endless->Destroy();
}

TEST_F(AnimTest, DeferredStopAndPauseResume) {
  Storyboard *s = MakeBoard(100, 10.0);
  rec->Watch(s);
  s->Begin(target);
  for (int i = 0; i < 10; ++i) clock->TickBy();
  s->Stop();
  clock->TickBy(), clock->TickBy();
  EXPECT_EQ(s->GetPlayState(), PS_Playing);
  clock->TickBy();
  EXPECT_EQ(s->GetPlayState(), PS_Stopped);
  EXPECT_EQ(rec->Count(0x720001), 1);

  s->Begin(target);
  for (int i = 0; i < 10; ++i) clock->TickBy();
  double before = target->Value();
  s->Pause();
  EXPECT_EQ(s->GetPlayState(), PS_Paused);
  clock->RunFor(5.0);
  EXPECT_EQ(target->Value(), before);
  auto *other = new AnTarget();
  s->Begin(other);  // paused: resumes on the first target, no event
  EXPECT_EQ(s->GetBeginTarget(), target);
  EXPECT_EQ(rec->Count(0x720000), 2);
  clock->TickBy();
  EXPECT_GT(target->Value(), before);
  EXPECT_LT(target->Value(), before + 1.0);  // 8 ms of a 10 s run to 100 moves it by about 0.08
  other->Destroy();
  s->StopStoryboard(SC_Keep);
  s->Destroy();
}

TEST_F(AnimTest, BeginModesWhileRunning) {
  const struct {
    uint32_t mode;
    std::vector<uint32_t> events;  // after the first began
    bool restarts;
  } kModes[] = {{Replay, {0x720001, 0x720000}, true}, {StopAndReplay, {0x720001, 0x720000}, true}, {DontReplay, {}, false}};
  for (const auto &m : kModes) {
    target->ClearValue(kAnValue);
    auto *s = new Storyboard();
    auto *a = new DoubleAnimation();
    a->SetTargetProperty("Value");
    a->SetTo(100);
    a->SetFillBehavior(FillStop);
    s->RetainPushTimeline(a);
    s->SetBeginMode(m.mode);
    auto *r = new AnRecorder();
    r->Watch(s);
    s->Begin(target);
    for (int i = 0; i < 40; ++i) clock->TickBy();  // about 0.35 s
    double mid = target->Value();
    EXPECT_GT(mid, 20);
    s->Stop();  // pending: a begin cancels it
    // Replay keeps the held value; StopAndReplay applies the fill (Stop removes it) first.
    double at_restart = -2;
    struct Probe : Object {
      void On(Object *, EventArgs *) { *out = t->Value(); }
      AnTarget *t;
      double *out;
    } *probe = new Probe();
    probe->t = target, probe->out = &at_restart;
    s->AddEventHandler(0x720000, probe, QuiHandler(&Probe::On));
    s->Begin(target);
    std::vector<uint32_t> after(r->codes.begin() + 1, r->codes.end());
    EXPECT_EQ(after, m.events) << m.mode;
    clock->TickBy();
    if (m.mode == Replay) EXPECT_DOUBLE_EQ(at_restart, mid);
    if (m.mode == StopAndReplay) EXPECT_DOUBLE_EQ(at_restart, -1.0);  // the fill removed the value
    // The run restarts at 0 s from the value at entry.
    if (m.restarts) EXPECT_DOUBLE_EQ(target->Value(), m.mode == Replay ? mid : 0.0);
    for (int i = 0; i < 5; ++i) clock->TickBy();
    EXPECT_EQ(s->GetPlayState(), PS_Playing) << "the pending stop was cancelled";
    s->StopStoryboard(SC_Remove);
    a->Release();
    r->Release();
    probe->Release();
    s->Destroy();
  }
}

TEST_F(AnimTest, TemplateInstancesRunIndependently) {
  auto *templ = new StoryboardTemplate();
  Storyboard *source = MakeBoard(50, 1.0);
  templ->RetainSetSourceStoryboard(source);
  source->Release();
  auto *second = new AnTarget();
  templ->Begin(target);
  for (int i = 0; i < 20; ++i) clock->TickBy();
  templ->Begin(second);
  EXPECT_EQ(templ->InstanceCount(), 2u);
  EXPECT_NE(templ->Find(target), templ->Find(second));
  for (int i = 0; i < 10; ++i) clock->TickBy();
  EXPECT_GT(target->Value(), second->Value());
  EXPECT_GT(second->Value(), 0);
  templ->Stop(target);
  for (int i = 0; i < 3; ++i) clock->TickBy();
  EXPECT_EQ(templ->Find(target)->GetPlayState(), PS_Stopped);
  EXPECT_EQ(templ->Find(second)->GetPlayState(), PS_Playing);
  double held = target->Value();
  templ->RemoveAnimationValue(target);
  EXPECT_NE(target->Value(), held);
  // Detached while running: runs to its end.
  Storyboard *running = templ->Find(second);
  running->AddRef();
  templ->Detach(second);
  EXPECT_EQ(templ->InstanceCount(), 1u);
  AnRunToStop(*clock, running);
  EXPECT_DOUBLE_EQ(second->Value(), 50.0);
  running->Release();
  EXPECT_EQ(templ->Attach(nullptr), nullptr);
  auto *empty = new StoryboardTemplate();
  EXPECT_EQ(empty->RetainStoryboard(target), nullptr);
  empty->Release();
  templ->Release();
  second->Destroy();
}

TEST_F(AnimTest, StoryboardHeldOnlyByItsClockStopsSafely) {
  // Begins, lets go of our reference and runs `ticks`; then the stop count and no timer.
  auto let_go = [&](Storyboard *b, int ticks, int stopped) {
    rec->Watch(b);
    b->Begin(target);
    if (ticks < 0) b->Stop();
    b->Release();  // only the clock (and the children of a group) hold it now
    for (int i = 0; i < std::abs(ticks); ++i) clock->TickBy();
    if (ticks == 1) b->StopStoryboard(SC_ApplyFill);  // from outside a tick: no tick holds it
    EXPECT_EQ(rec->Count(0x720001), stopped);
    EXPECT_EQ(app->GetTimerCount(), 0u);
  };
  // Without children the stop releases the clock and with it the last reference, inside the stop.
  let_go(new Storyboard(), -5, 1);
  let_go(new Storyboard(), 1, 2);
  // With children (which hold their group), let go while running: torn down when it ends.
  Storyboard *s = MakeBoard(10, 0.1);
  s->EndWhenStopped();
  let_go(s, 40, 3);
  EXPECT_DOUBLE_EQ(target->Value(), 10.0);
}

TEST_F(AnimTest, BeginsNestedByHandlersStopAtTheLimit) {
  Storyboard *s = MakeBoard(10, 1.0);
  struct Again : Object {
    void On(Object *, EventArgs *) {
      ++runs;
      s->Begin(t);
    }
    Storyboard *s;
    DependencyObject *t;
    int runs = 0;
  } *again = new Again();
  again->s = s, again->t = target;
  s->AddEventHandler(0x720000, again, QuiHandler(&Again::On));
  s->Begin(target);
  EXPECT_EQ(again->runs, Storyboard::kMaxBeginNesting);
  s->StopStoryboard(SC_Remove);
  again->Release();
  s->Destroy();
}

// ---- From-To-By ----

TEST_F(AnimTest, FromToByStartAndEndTable) {
  const double kEntry = 10;
  const struct {
    bool from, to, by;
    double start, end;
  } kRows[] = {
      {true, true, true, 1, 2},   {true, true, false, 1, 2},  {true, false, true, 1, 1 + 5},
      {true, false, false, 1, kEntry}, {false, true, true, kEntry, 2}, {false, true, false, kEntry, 2},
      {false, false, true, kEntry, kEntry + 5}, {false, false, false, kEntry, kEntry},
  };
  for (const auto &r : kRows) {
    auto *t = new AnTarget();
    double v = kEntry;
    t->SetValue(kAnValue, VT_Double, &v);
    auto *a = new DoubleAnimation();
    a->SetTargetProperty("Value");
    if (r.from) a->SetFrom(1);
    if (r.to) a->SetTo(2);
    if (r.by) a->SetBy(5);
    a->Play(t, 0.0);
    EXPECT_DOUBLE_EQ(t->Value(), r.start) << r.from << r.to << r.by;
    a->Play(t, 1.0);  // no Duration: one second
    EXPECT_DOUBLE_EQ(t->Value(), r.end) << r.from << r.to << r.by;
    a->Destroy();
    t->Destroy();
  }
}

TEST_F(AnimTest, ValuesOfEachTypeAtAPassTime) {
  auto *d = new DoubleAnimation();
  d->SetTargetProperty("Value");
  d->SetFrom(0), d->SetTo(100), d->SetDuration(2);
  d->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 25.0);
  d->SetTo(200);  // read again on every step
  d->Play(target, 1.0);
  EXPECT_DOUBLE_EQ(target->Value(), 100.0);
  d->Play(target, 2.0);
  EXPECT_DOUBLE_EQ(target->Value(), 200.0);
  d->Destroy();

  auto colour = [&](uint32_t from, uint32_t to_or_by, bool by, double t) {
    auto *c = new ColorAnimation();
    c->SetTargetProperty("Color");
    c->SetFrom(from);
    if (by) c->SetBy(to_or_by);
    else c->SetTo(to_or_by);
    c->Play(target, t);
    uint32_t out = 0;
    target->GetValue(kAnColor, VT_Dword, &out);
    c->Destroy();
    return out;
  };
  EXPECT_EQ(colour(0xFF000000u, 0xFFFFFFFFu, false, 0.5), 0xFF7F7F7Fu);
  EXPECT_EQ(colour(0x000000F0u, 0x00000020u, true, 1.0), 0x00000010u);  // blue wraps, green untouched
  EXPECT_EQ(colour(0x10F0F0F0u, 0xF0202020u, true, 1.0), 0x00101010u);
  EXPECT_EQ(colour(0x00FF0000u, 0x0000FF00u, false, 0.25), 0x00BF3F00u);

  auto count = [&](int64_t from, int64_t to, double t) {
    auto *l = new LongAnimation();
    l->SetTargetProperty("Count");
    l->SetFrom(from), l->SetTo(to);
    l->Play(target, t);
    int64_t out = 0;
    target->GetValue(kAnCount, VT_Long, &out);
    l->Destroy();
    return out;
  };
  EXPECT_EQ(count(0, 10, 0.35), 3);
  EXPECT_EQ(count(10, 0, 0.35), 6);
  EXPECT_EQ(count(0, -10, 0.35), -3);  // toward zero

  auto *p = new DPointAnimation();
  p->SetTargetProperty("Point");
  p->SetFrom(DPOINT{0, 10}), p->SetBy(DPOINT{4, -10});
  p->Play(target, 0.25);
  DPOINT pt{};
  target->GetValue(kAnPoint, VT_DPoint, &pt);
  EXPECT_DOUBLE_EQ(pt.x, 1);
  EXPECT_DOUBLE_EQ(pt.y, 7.5);
  p->Destroy();
  auto *r = new DRectAnimation();
  r->SetTargetProperty("Rect");
  r->SetFrom(DRect{0, 0, 10, 10}), r->SetTo(DRect{10, 20, 30, 50});
  r->Play(target, 0.5);
  DRect rc{};
  target->GetValue(kAnRect, VT_DRect, &rc);
  EXPECT_DOUBLE_EQ(rc.left, 5);
  EXPECT_DOUBLE_EQ(rc.top, 10);
  EXPECT_DOUBLE_EQ(rc.right, 20);
  EXPECT_DOUBLE_EQ(rc.bottom, 30);
  r->Destroy();
}

// ---- Markup ----

std::string AnWrite(const std::string &name, const std::string &text) {
  std::string path = std::filesystem::temp_directory_path() / ("quindle_anim_" + std::to_string(getpid()) + "_" + name);
  std::ofstream(path) << text;
  return path;
}

TEST_F(AnimTest, StoryboardResourcesAndBeginStoryboardFromMarkup) {
  std::string res = AnWrite("res.xml", R"(<Grid><Grid.Resources>
    <Storyboard Key="Fade" BeginMode="DontReplay" FillBehavior="Stop">
      <DoubleAnimation TargetProperty="Value" From="1" To="3" Duration="0:0:2" AutoReverse="true" RepeatBehavior="Forever"/>
      <ParallelTimeline BeginTime="0.5"><ColorAnimation TargetProperty="Color" To="#FF00FF00" TimeSpline="0.5,0,0.5,1"/></ParallelTimeline>
      <Unknown/>
    </Storyboard>
    <Storyboard><DoubleAnimation/></Storyboard>
  </Grid.Resources></Grid>)");
  QuiParser parser;
  Resources *dict = nullptr;
  ASSERT_TRUE(parser.ParseRes(res.c_str(), &dict));
  Key key("Fade");
  Object *found = nullptr;
  ASSERT_TRUE(dict->Get(&key, &found));
  auto *templ = dynamic_cast<StoryboardTemplate *>(found);
  ASSERT_NE(templ, nullptr);
  Storyboard *s = templ->GetSourceStoryboard();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetBeginMode(), DontReplay);
  ASSERT_EQ(s->TimelineCount(), 2);
  Timeline *first = s->RetainTimelineAtIndex(0);
  auto *d = dynamic_cast<DoubleAnimation *>(first);
  ASSERT_NE(d, nullptr);
  double v = 0, length = 0;
  EXPECT_TRUE(d->GetDuration(&v));
  EXPECT_EQ(v, 2.0);
  EXPECT_TRUE(d->GetAutoReverse());
  EXPECT_TRUE(d->GetPlayTimeLength(&length));
  EXPECT_EQ(length, kInfiniteTime);
  EXPECT_EQ(d->GetPlayFillBehavior(), FillStop);  // from the storyboard
  first->Release();
  Timeline *group = s->RetainTimelineAtIndex(1);
  auto *inner = dynamic_cast<ParallelTimeline *>(group);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->TimelineCount(), 1);
  Timeline *c = inner->RetainTimelineAtIndex(0);
  KeySpline *k = c->RetainTimeSpline();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetControlPoint1().x, 0.5);
  k->Release();
  c->Release();
  group->Release();
  EXPECT_EQ(dict->GetCount(), 1u);  // the storyboard without a key is dropped
  found->Release();
  dict->Release();
  std::filesystem::remove(res);
}

}  // namespace

namespace {

int AnButtonDepth(Element *e) {
  int best = 0;
  for (size_t i = 0; i < e->GetChildCount(); ++i) best = std::max(best, AnButtonDepth(e->GetChild(i)));
  return best + (std::string(e->GetClassName()) == "Button" ? 1 : 0);
}

// Merges a resource file into the application's resources, runs layout passes and keeps what
// they logged; `Tree` gives the stored tree of one of its templates.
struct AnMergedTemplates {
  AnMergedTemplates(Application *app, const char *file, const char *xml, int passes) : path(AnWrite(file, xml)) {
    QuiParser parser;
    ok = parser.ParseRes(path.c_str(), &dict);
    if (!ok) return;
    appres = app->RetainResource();
    appres->InsertMergedResource(0, dict);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < passes; ++i) app->GetLayout().UpdateLayoutPri();
    log = ::testing::internal::GetCapturedStderr();
  }
  ~AnMergedTemplates() {
    if (appres) {
      appres->RemoveMergedResource(dict, 1);
      appres->Release();
    }
    if (dict) dict->Release();
    std::filesystem::remove(path);
  }
  // The template under `key` (a reference for the caller) and its stored tree (another).
  ControlTemplate *Find(const char *key) {
    Key k(key);
    Object *found = nullptr;
    if (!dict || !dict->Get(&k, &found)) return nullptr;
    return dynamic_cast<ControlTemplate *>(found);
  }
  std::string path, log;
  bool ok = false;
  Resources *dict = nullptr, *appres = nullptr;
};

TEST_F(AnimTest, SelfInstantiatingTemplateStopsAtTheNestingLimit) {
  AnMergedTemplates res(app, "loop.xml", R"(<Grid><Grid.Resources>
    <ControlTemplate Key="Loop"><Grid><Button Template="{DynamicResource Loop}"/></Grid></ControlTemplate>
  </Grid.Resources></Grid>)", 200);
  ASSERT_TRUE(res.ok);
  // One refusal ends the chain: the log says so once.
  const std::string line = "templates nested deeper than 32 (a template that instantiates itself)";
  size_t at = res.log.find(line);
  EXPECT_NE(at, std::string::npos) << res.log;
  EXPECT_EQ(res.log.find(line, at + 1), std::string::npos) << res.log;
  ControlTemplate *templ = res.Find("Loop");
  ASSERT_NE(templ, nullptr);
  Element *tree = templ->RetainTemplate();
  ASSERT_NE(tree, nullptr);
  // Buttons at nesting 0 to 31 show the template; the one at 32 is refused and stays empty.
  EXPECT_EQ(AnButtonDepth(tree), Element::kMaxTemplateNesting + 1);
  tree->Release();
  templ->Destroy();  // the tree refers to its own template: end the cycle
}

int AnElementCount(Element *e) {
  int n = 1;
  for (size_t i = 0; i < e->GetChildCount(); ++i) n += AnElementCount(e->GetChild(i));
  return n;
}

// Copies of a template whose root is a Grid holding `buttons` Buttons, found below `e` (the
// copies' roots sit in the Buttons that show the template).
int AnCopies(Element *e, size_t buttons) {
  int n = 0;
  for (size_t i = 0; i < e->GetChildCount(); ++i) {
    Element *c = e->GetChild(i);
    bool copy = std::string(e->GetClassName()) == "Button" && std::string(c->GetClassName()) == "Grid" &&
                c->GetChildCount() == buttons;
    for (size_t j = 0; copy && j < c->GetChildCount(); ++j) copy = std::string(c->GetChild(j)->GetClassName()) == "Button";
    n += (copy ? 1 : 0) + AnCopies(c, buttons);
  }
  return n;
}

// A template that instantiates itself two or three times doubled or tripled what it made at
// every level (to the nesting limit of 32); its copies now stop at the count bound inside each
// outermost element showing it, with a log line, and stay so.
TEST_F(AnimTest, TemplatesThatInstantiateThemselvesSeveralTimesStopAtTheCountBound) {
  for (size_t times : {2u, 3u}) {
    SCOPED_TRACE(times);
    std::string buttons;
    for (size_t i = 0; i < times; ++i) buttons += R"(<Button Template="{DynamicResource Many}"/>)";
    const std::string xml = "<Grid><Grid.Resources><ControlTemplate Key=\"Many\"><Grid>" + buttons +
                            "</Grid></ControlTemplate></Grid.Resources></Grid>";
    AnMergedTemplates res(app, "many.xml", xml.c_str(), 0);
    ASSERT_TRUE(res.ok);
    ControlTemplate *templ = res.Find("Many");
    ASSERT_NE(templ, nullptr);
    Element *tree = templ->RetainTemplate();
    ASSERT_NE(tree, nullptr);
    ::testing::internal::CaptureStderr();
    app->GetLayout().UpdateLayoutPri();
    const int count = AnElementCount(tree);
    for (int pass = 0; pass < 20; ++pass) app->GetLayout().UpdateLayoutPri();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(AnElementCount(tree), count);  // no more growth
    // The stored tree's Buttons are the outermost elements showing the template; inside each,
    // copies of 1 + times elements fit the bound this many times.
    const int per_holder = static_cast<int>(Element::kMaxTemplateCopyElements / (1 + times));
    const int copies = AnCopies(tree, times);
    EXPECT_LE(copies, static_cast<int>(times) * per_holder);
    EXPECT_GE(copies, static_cast<int>(times) * per_holder - static_cast<int>(times * times));
    const std::string line = "would make more than 10000 elements (a template that instantiates itself)";
    EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 500);
    tree->Release();
    templ->Destroy();
  }
}

// A template whose tree holds a control with a template of its own (a scroll panel and its bar)
// shows both: nesting is counted by enclosing templates, not by template parents.
TEST_F(AnimTest, ATemplateInsideATemplateIsApplied) {
  AnMergedTemplates res(app, "nested.xml", R"(<Grid><Grid.Resources>
    <ControlTemplate Key="Inner"><Grid/></ControlTemplate>
    <ControlTemplate Key="Outer"><Grid><Button Template="{DynamicResource Inner}"/></Grid></ControlTemplate>
    <ControlTemplate Key="Top"><Grid><Button Template="{DynamicResource Outer}"/></Grid></ControlTemplate>
  </Grid.Resources></Grid>)", 20);
  ASSERT_TRUE(res.ok);
  EXPECT_EQ(res.log.find("nested deeper"), std::string::npos) << res.log;
  ControlTemplate *templ = res.Find("Top");
  ASSERT_NE(templ, nullptr);
  Element *tree = templ->RetainTemplate();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(AnButtonDepth(tree), 2);
  tree->Release();
  templ->Release();
}

}  // namespace

namespace {

TEST_F(AnimTest, EventTriggerBeginsAndStopStoryboardStopsFromMarkup) {
  std::string path = AnWrite("layout.xml", R"(<Grid>
    <Grid id="Box" Width="10" BkColor="#00FFFFFF">
      <Grid.Triggers>
        <EventTrigger RoutedEvent="Grid.MouseEnter">
          <BeginStoryboard id="FadeIn"><Storyboard>
            <ColorAnimation TargetProperty="BkColor" To="#FFFFFFFF" Duration="0.1"/>
            <DoubleAnimation TargetName="Other" TargetProperty="Width" To="50" Duration="0.1"/>
          </Storyboard></BeginStoryboard>
        </EventTrigger>
        <EventTrigger RoutedEvent="Grid.MouseLeave"><StopStoryboard BeginStoryboardName="FadeIn"/></EventTrigger>
      </Grid.Triggers>
    </Grid>
    <Grid id="Other" Width="10"/>
  </Grid>)");
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  Element *box = nullptr, *other = nullptr;
  ASSERT_TRUE(root->FindElement("Box", &box));
  ASSERT_TRUE(root->FindElement("Other", &other));
  DependencyObject *found = root->RetainFindName("FadeIn");
  auto *begin = dynamic_cast<BeginStoryboard *>(found);
  ASSERT_NE(begin, nullptr);
  Storyboard *s = begin->RetainStoryboard();
  ASSERT_NE(s, nullptr);
  Triggers *tr = box->RetainEventTriggers();
  ASSERT_NE(tr, nullptr);
  ASSERT_EQ(tr->Count(), 2);
  auto *et = dynamic_cast<EventTrigger *>(tr->Items()[0]);
  ASSERT_NE(et, nullptr);
  EXPECT_EQ(et->GetEventCode(), 0x20026u);
  EXPECT_EQ(et->ActionCount(), 1);
  tr->Release();
  EventArgs enter(0x20026, box);
  box->RouteEvent(&enter);
  EXPECT_EQ(s->GetPlayState(), PS_Playing);
  EXPECT_EQ(s->GetBeginTarget(), box);
  clock->RunFor(0.3);
  EXPECT_EQ(s->GetPlayState(), PS_Stopped);
  EXPECT_EQ(box->GetBkColor(), 0xFFFFFFFFu);
  EXPECT_DOUBLE_EQ(other->GetWidth(), 50.0);  // the target name resolves in the layout's scope
  box->RouteEvent(&enter);
  clock->TickBy();
  EXPECT_EQ(s->GetPlayState(), PS_Playing);
  EventArgs leave(0x20027, box);
  box->RouteEvent(&leave);
  EXPECT_EQ(s->GetPlayState(), PS_Stopped);  // stopped at once with the fill applied
  s->Release();
  found->Release();
  box->Release();
  other->Release();
  root->Destroy();
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// Answers the timeline and double-animation delegate interfaces.
class AnDelegate : public Object, public ITimelineDelegate, public IDoubleAnimationDelegate {
 public:
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    auto same = [&](const CFUUIDBytes &b) { return std::memcmp(iid.bytes, b.bytes, 16) == 0; };
    if (same(kIID_ITimelineDelegate)) *out = static_cast<ITimelineDelegate *>(this);
    else if (same(kIID_IDoubleAnimationDelegate)) *out = static_cast<IDoubleAnimationDelegate *>(this);
    else return Object::QueryInterface(iid, out);
    Object::AddRef();
    return 0;
  }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  double TransformTime(double length, double time) override { return length - time; }  // runs backwards
  double GetAnimationValue(double from, double to, double length, double time) override {
    seen = {from, to, length, time};
    return 42;
  }
  std::vector<double> seen;
};

TEST_F(AnimTest, DelegatesReshapeTimeAndComputeValues) {
  auto *d = new AnDelegate();
  auto *a = new DoubleAnimation();
  a->SetTargetProperty("Value");
  a->SetFrom(0), a->SetTo(100), a->SetDuration(2);
  a->RetainSetTimelineDelegate(static_cast<ITimelineDelegate *>(d));
  EXPECT_DOUBLE_EQ(a->TransformTime(0.5), 1.5);
  a->Play(target, 0.5);
  EXPECT_DOUBLE_EQ(target->Value(), 75.0);  // the value at the reshaped time 1.5 of 2
  a->RetainSetDoubleAnimationDelegate(static_cast<IDoubleAnimationDelegate *>(d));
  a->Play(target, 1.0);
  EXPECT_DOUBLE_EQ(target->Value(), 42.0);
  EXPECT_EQ(d->seen, (std::vector<double>{0, 100, 2, 1.0}));
  a->Destroy();
  d->Release();
}

TEST_F(AnimTest, LeavingBackFromTheBeginPlaysNoExtraStepAndIdleResumeDoesNothing) {
  auto *child = new AnSteps();
  child->SetDuration(1);
  child->SetBeginTime(1);
  child->Play(target, 1.0);  // exactly at the begin
  child->Play(target, 0.5);
  EXPECT_EQ(child->log, (std::vector<std::string>{"enter", "play " + std::to_string(0.0), "less"}));
  child->Destroy();
  Storyboard *s = MakeBoard(100, 1.0);
  s->Resume();
  s->Pause();
  EXPECT_EQ(s->GetPlayState(), PS_Stopped);
  s->Begin(target);
  for (int i = 0; i < 10; ++i) clock->TickBy();
  s->Pause();
  double held = target->Value();
  clock->RunFor(1.0);
  s->Resume();
  EXPECT_EQ(s->GetPlayState(), PS_Playing);
  clock->TickBy();
  EXPECT_GT(target->Value(), held);
  s->StopStoryboard(SC_Remove);
  s->Destroy();
}



}  // namespace
