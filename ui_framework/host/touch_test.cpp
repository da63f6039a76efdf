// Synthetic touch sequences fed to a window's entry points: tap, flick by distance and
// direction, drag after 0.17 s, the two-touch decision table, refused touches, double clicks,
// routing order with capture, mouse-over, wheel and keys.
#include <gtest/gtest.h>

#include <cmath>

#include "quindle/QuiTransform.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::AddChild;
using quindle_test::Recorder;
using quindle_test::Rig;

namespace {

// The identifier the mouse goes by in the touch entry points. Real touches use small numbers, and
// the wheel event below reports this same value as its ID.
constexpr uint32_t kMouse = 0xFFFFFFFFu;
// Radians per degree, for building test points from angles. It uses full pi, unlike the
// expected-value formulas below, which use the shortened 3.1415926.
const double kRad = 3.14159265358979323846 / 180;

// Each test gets a 400 x 300 window filled by one element, a recorder that turns events into text
// lines, and a clock that moves only when the test adds to `now`. A test first chooses the answer
// to the touch query (0x20012), then calls the window's entry points and compares the recorded
// lines.
class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    // The lambda reads `now` at each call, so a test can let time pass between two touches simply
    // by adding to it. It also captures the fixture, which is why TearDown has to take it away
    // again.
    PubQuindle::Window::SetTouchClock([this] { return now; });
    rig = std::make_unique<Rig>(400, 300);
    target = AddChild(rig->root, 0, 0, 400, 300, 0xFF000000u, "target");
    quindle_test::Settle(rig->app);
    rec = new Recorder();
  }
  // The window and its elements go before the recorder that watches them. The touch clock and the
  // remembered click are static, so both are cleared: a clock left behind would point into a dead
  // fixture, and a remembered press could pair up with the next test's first one.
  void TearDown() override {
    rig.reset();
    rec->Release();
    PubQuindle::Window::SetTouchClock(nullptr);
    Element::ClearDbClick();
  }
  // Watches the events of a touch sequence; the target answers the query with `status`.
  void Answer(uint32_t status) {
    // Without this the recorder leaves the query unanswered, and an unanswered press takes no
    // capture and delivers nothing. Status 0 is still an answer.
    rec->answer_status = true;
    rec->status = status;
    rec->Watch(target, {0x20012, 0x20000, 0x20001, 0x20002, 0x2001A, 0x20013, 0x20014, 0x20015, 0x20016, 0x20017,
                        0x20018, 0x20019, 0x2001B});
  }
  // The recorded lines without the queries.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    // rfind with position 0 is a prefix test: a line is dropped only when it begins with "20012 ",
    // not when those digits occur further on.
    for (const auto &l : rec->lines)
      if (l.rfind("20012 ", 0) != 0) out.push_back(l);
    return out;
  }
  PubQuindle::Window *win() { return rig->window; }

  // Seconds. It is separate from the time argument of the entry points: the decision time is
  // measured on this clock, the double click on that argument.
  double now = 100;
  std::unique_ptr<Rig> rig;
  Element *target = nullptr;
  // Reference counted: created in SetUp with one reference, which TearDown gives back.
  Recorder *rec = nullptr;
};

using Lines = std::vector<std::string>;

// The press is held back until the release decides it. The touch ends 20 away from its start, so
// it is a tap, and both the press and the release are reported at (30, 10), not at the down point.
TEST_F(TouchTest, QuickReleaseNearTheStartIsATapAtTheReleasePoint) {
  Answer(kTouchSingleDecision);
  win()->OnTouchDown(kMouse, 1, DPOINT{10, 10});
  EXPECT_TRUE(Events().empty());  // the decision waits
  win()->OnTouchMove(kMouse, 2, DPOINT{30, 10});
  win()->OnTouchUp(kMouse, 3, DPOINT{30, 10});
  EXPECT_EQ(Events(), (Lines{"20000 target @30,10", "20001 target @30,10"}));
  // The release must leave neither a touch status on the element nor a capture in the application,
  // or the next press would start from stale state.
  EXPECT_EQ(target->GetTouchStatus(), nullptr);
  EXPECT_EQ(rig->app->GetCaptureManage().GetStatus(kMouse), nullptr);
}

// The flick direction from the rule, written out: 90 straight up, 270 straight down, else the
// arc tangent of dy / dx turned into a counter-clockwise angle with y growing downwards.
double FlickDegrees(double dx, double dy) {
  // The shortened pi matters. With full pi a 45 degree angle would differ by about 7.7e-7, far
  // more than the 1e-9 the exact-angle test allows.
  const double pi = 3.1415926;
  // Handled first because dy / dx would divide by zero.
  if (dx == 0) return dy <= 0 ? 90 : 270;
  // The minus sign turns the downward y axis round: (100, -100) gives atan(-1) = -45 degrees,
  // negated to 45, up and to the right.
  double a = std::atan(dy / dx) * -180 / pi;
  // The arc tangent can't tell opposite directions apart. (-100, -100) also has the slope 1 of
  // (100, 100), giving -45, and adding 180 makes it 135.
  if (dx < 0) return a + 180;
  // Keeps the result within [0, 360): (100, 100) gives -45, which becomes 315.
  return a < 0 ? a + 360 : a;
}

TEST_F(TouchTest, FlickDistancesAndDirections) {
  // A flick needs a distance above 30 and below 800, both bounds excluded. (18, -24) is exactly 30
  // away and stays a tap, while (18, -25) is 30.8 away and flicks at 54. (-480, 640) is exactly
  // 800 away and is a tap again.
  struct Case {
    double dx, dy;
    const char *want;  // "tap" or the flick angle
  } cases[] = {
      {30, 0, "tap"},    {31, 0, "0"},        {0, -100, "90"},     {0, 100, "270"},     {-100, 0, "180"},
      {100, -100, "45"}, {100, 100, "315"},   {-100, -100, "135"}, {-100, 100, "225"},  {0, 30, "tap"},
      {799, 0, "0"},     {0, -799, "90"},     {800, 0, "tap"},     {-480, 640, "tap"},  {18, -24, "tap"},
      {18, -25, "54"},   {-300, -173, "150"},  {250, 433, "300"},   {0, -31, "90"},      {-31, 0, "180"},
  };
  Answer(kTouchSingleDecision);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    // The recorder lives through all rows, so lines of the previous row would otherwise count for
    // this one.
    rec->lines.clear();
    // The press lies inside the target; the capture keeps the touch while it moves out.
    const DPOINT down{200, 150}, up{down.x + c.dx, down.y + c.dy};
    PubQuindle::Window *w = win();
    w->OnTouchDown(7, 1, down);
    // Checked before the move because many end points lie outside the 400 x 300 window, where only
    // the capture still brings the touch to this element.
    ASSERT_EQ(rig->app->GetCaptureManage().GetStatus(7), target);
    w->OnTouchMove(7, 2, up);
    EXPECT_TRUE(Events().empty());  // within 800 and 0.17 s: still undecided
    w->OnTouchUp(7, 3, up);
    Lines events = Events();
    char at[48];
    // Builds the point as the recorder writes it: for (18, -24) the release is at (218, 126), so
    // the text is "@218,126".
    std::snprintf(at, sizeof at, "@%g,%g", up.x, up.y);
    if (std::string(c.want) == "tap") {
      EXPECT_EQ(events, (Lines{std::string("20000 target ") + at, std::string("20001 target ") + at}));
    } else {
      // Checks the table against the written-out rule before using it, so a wrong row shows up as
      // such: (18, -25) gives 54.25, rounded to 54.
      EXPECT_EQ(std::lround(FlickDegrees(c.dx, c.dy)), std::stol(c.want));
      // A flick replaces the press and the release: neither 20000 nor 20001 may appear beside it.
      EXPECT_EQ(events, (Lines{"2001A target angle=" + std::string(c.want)}));
    }
    EXPECT_EQ(target->GetTouchStatus(), nullptr);
  }
}

// A flick carries the down point and the unrounded angle.
TEST_F(TouchTest, FlickCarriesTheDownPointAndTheExactAngle) {
  // The recorder's text holds only a rounded angle, so this handler keeps the raw values. The
  // plain static_cast relies on its being registered for the flick code 0x2001A alone.
  struct Seen : Object {
    void On(Object *, EventArgs *args) {
      auto *f = static_cast<FlickEventArgs *>(args);
      angle = f->GetAngle();
      where = f->GetPosition();
      ++count;
    }
    double angle = -1;
    DPOINT where{0, 0};
    int count = 0;
  };
  Answer(kTouchSingleDecision);
  auto *seen = new Seen();
  target->AddEventHandler(0x2001A, seen, QuiHandler(&Seen::On));
  // The four distances are about 130, 98, 78 and 209, all inside the flick range, and the
  // directions fall in four different quadrants.
  for (auto [dx, dy] : {std::pair{120.0, -50.0}, std::pair{-40.0, -90.0}, std::pair{-70.0, 35.0}, std::pair{60.0, 200.0}}) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    seen->count = 0;
    win()->OnTouchDown(3, 1, DPOINT{150, 120});
    // The halfway point is already more than 30 away in every row, yet the single event counted
    // below shows that it causes no flick of its own.
    win()->OnTouchMove(3, 2, DPOINT{150 + dx / 2, 120 + dy / 2});
    win()->OnTouchMove(3, 3, DPOINT{150 + dx, 120 + dy});
    win()->OnTouchUp(3, 4, DPOINT{150 + dx, 120 + dy});
    ASSERT_EQ(seen->count, 1);
    EXPECT_NEAR(seen->angle, FlickDegrees(dx, dy), 1e-9);
    // The down point, although the pointer has by now moved on to 150 + dx.
    EXPECT_EQ(seen->where.x, 150);
    EXPECT_EQ(seen->where.y, 120);
  }
  seen->Release();
}

TEST_F(TouchTest, PressHeldLongerThanTheDecisionTimeBecomesADragFromTheDownPoint) {
  Answer(kTouchSingleDecision);
  win()->OnTouchDown(kMouse, 1, DPOINT{50, 50});
  // 0.1 s is below the 0.17 s limit, so this move is swallowed and the press stays undecided.
  now += 0.1;
  win()->OnTouchMove(kMouse, 2, DPOINT{55, 50});
  EXPECT_TRUE(Events().empty());
  now += 0.08;  // 0.18 s after the press
  win()->OnTouchMove(kMouse, 3, DPOINT{60, 50});
  // The late press is reported where the finger went down, (50, 50), followed by the move that
  // ended the wait. The swallowed move to (55, 50) is not made up for.
  EXPECT_EQ(Events(), (Lines{"20000 target @50,50", "20002 target @60,50"}));
  win()->OnTouchMove(kMouse, 4, DPOINT{160, 50});
  win()->OnTouchUp(kMouse, 5, DPOINT{160, 50});
  // Once it is a drag, moves are passed on as they come. The total distance of 110 no longer makes
  // the release a flick.
  EXPECT_EQ(Events(), (Lines{"20000 target @50,50", "20002 target @60,50", "20002 target @160,50",
                             "20001 target @160,50"}));
}

// The clock stands still in this test, so distance alone ends the wait.
TEST_F(TouchTest, MoveFartherThanTheFlickLimitBecomesADragAtOnce) {
  Answer(kTouchSingleDecision);
  win()->OnTouchDown(1, 1, DPOINT{10, 10});
  ASSERT_EQ(rig->app->GetCaptureManage().GetStatus(1), target);
  win()->OnTouchMove(1, 2, DPOINT{400, 305});
  EXPECT_TRUE(Events().empty());  // 489 away: still undecided
  win()->OnTouchMove(1, 3, DPOINT{490, 650});
  EXPECT_TRUE(Events().empty());  // exactly 800 away is not beyond the limit
  win()->OnTouchMove(1, 4, DPOINT{-600, 600});
  // 848.6 away: the press becomes a drag from the down point, then the move follows.
  EXPECT_EQ(Events(), (Lines{"20000 target @10,10", "20002 target @-600,600"}));
  win()->OnTouchUp(1, 5, DPOINT{-600, 600});
  EXPECT_EQ(Events(), (Lines{"20000 target @10,10", "20002 target @-600,600", "20001 target @-600,600"}));
}

TEST_F(TouchTest, WithoutTheDecisionOptionTouchEventsFlowAtOnce) {
  // An answer of 0 asks for nothing special but still takes the touch, unlike no answer at all.
  Answer(0);
  win()->OnTouchDown(kMouse, 1, DPOINT{5, 5});
  win()->OnTouchMove(kMouse, 2, DPOINT{5, 5});  // no movement: nothing
  win()->OnTouchMove(kMouse, 3, DPOINT{6, 5});
  win()->OnTouchUp(kMouse, 4, DPOINT{6, 5});
  EXPECT_EQ(Events(), (Lines{"20000 target @5,5", "20002 target @6,5", "20001 target @6,5"}));
}

// Second touch at `b` after a first at `a`, then the second moves a little (still undecided) and
// then to `b2`: the gesture state. The decision measures from the down points, not the last move.
int Decide(TouchTest *t, PubQuindle::Window *w, Element *target, DPOINT a, DPOINT b, DPOINT b2) {
  // Returns the gesture state reached by the second touch, and releases both touches so the caller
  // can run it again on the same element.
  w->OnTouchDown(1, 1, a);
  w->OnTouchDown(2, 2, b);
  // This step of 2 must not become the new origin. If the decision measured from the last move,
  // the rows at exact bounds would come out differently.
  w->OnTouchMove(2, 3, DPOINT{b.x, b.y + 2});
  w->OnTouchMove(2, 3, b2);
  TouchStatus *ts = target->GetTouchStatus();
  // -99 stands for no touch status at all, which keeps it apart from -1, an existing but undecided
  // gesture. The state is read before the releases, since those take the status away.
  int state = ts ? ts->state : -99;
  w->OnTouchUp(2, 4, b2);
  w->OnTouchUp(1, 5, a);
  (void)t;
  return state;
}

TEST_F(TouchTest, TwoTouchDecisionTable) {
  const DPOINT a{100, 100};
  // The point at an angle and distance from the first touch. With y growing downwards, positive
  // degrees turn clockwise on the screen.
  auto at = [&](double degrees, double length) {
    return DPOINT{a.x + length * std::cos(degrees * kRad), a.y + length * std::sin(degrees * kRad)};
  };
  const DPOINT b = at(0, 100);
  // A status with one gesture bit is decided at once, even with a movement of 1. Mixed bits wait
  // for 30 of movement, and rotation against pan for 60. With zoom, rotate and pan together, a
  // length change decides for zoom between 30 and 60; from 60 on only the angle counts, so at(7.5,
  // 170) pans although the length grew by 70.
  struct Case {
    uint32_t status;
    DPOINT to;
    // The expected decision: -1 undecided, 1 zoom, 2 rotate, 3 pan, 4 manipulation, 5
    // multi-select. The recorder shows the same number after "g".
    int state;
  } cases[] = {
      // Both moved less than 30: undecided.
      {kTouchZoom | kTouchRotate, at(0, 120), -1},
      {kTouchZoom | kTouchRotate, at(20, 100), 2},   // rotation 20 degrees
      {kTouchZoom | kTouchRotate, at(3, 150), 1},    // 3 degrees, moved 50: zoom
      {kTouchZoom | kTouchRotate, at(-3, 150), 1},   // 357 degrees
      {kTouchZoom | kTouchRotate, at(-20, 100), 2},  // 340 degrees
      {kTouchZoom | kTouchRotate, at(6, 140), 2},    // the bound itself rotates
      {kTouchRotate | kTouchPan, at(20, 100), -1},   // moved 34.7: below 60, undecided
      {kTouchRotate | kTouchPan, at(40, 100), 2},    // 40 degrees, moved 68
      {kTouchRotate | kTouchPan, DPOINT{b.x + 70, b.y + 3}, 3},  // nearly straight: pan
      {kTouchZoom | kTouchPan, at(0, 140), 1},       // length +40
      {kTouchZoom | kTouchPan, DPOINT{b.x, b.y + 40}, 3},  // length +7.7 only
      // Exact bounds: 30 away decides; 60 away is far enough; a length change of exactly 18 zooms.
      {kTouchZoom | kTouchRotate, DPOINT{b.x + 30, b.y}, 1},
      {kTouchRotate | kTouchPan, DPOINT{b.x + 36, b.y + 48}, 2},  // 19.4 degrees
      {kTouchRotate | kTouchPan, DPOINT{b.x + 35, b.y + 48}, -1},  // 59.4 away
      {kTouchZoom | kTouchRotate | kTouchPan, at(0, 140), 1},
      {kTouchZoom | kTouchRotate | kTouchPan, at(40, 100), 2},
      {kTouchZoom | kTouchRotate | kTouchPan, DPOINT{b.x + 4, b.y + 70}, 2},  // 34 degrees
      {kTouchZoom | kTouchRotate | kTouchPan, DPOINT{b.x, b.y - 40}, -1},   // 21.8 deg, 40 away: < 60
      {kTouchZoom | kTouchRotate | kTouchPan, at(-7.5, 170), 3},  // 352.5 degrees, far: pan
      {kTouchZoom | kTouchRotate | kTouchPan, at(-8.5, 170), 2},  // 351.5 degrees: rotate
      {kTouchZoom | kTouchRotate | kTouchPan, at(8.5, 170), 2},
      {kTouchZoom | kTouchRotate | kTouchPan, at(7.5, 170), 3},
      {kTouchManipulation | kTouchZoom, at(0, 140), 4},
      // Multi-select beside a gesture bit waits for movement, which the gesture bits decide.
      {kTouchMultiSelect | kTouchZoom, at(0, 140), 1},
      {kTouchMultiSelect | kTouchZoom, at(0, 120), -1},
      {kTouchMultiSelect | kTouchRotate | kTouchPan, at(40, 100), 2},
      {kTouchMultiSelect, at(0, 140), 5},
      {kTouchZoom, at(0, 101), 1},
      {kTouchRotate, at(0, 101), 2},
      {kTouchPan, at(0, 101), 3},
      {kTouchManipulation, at(0, 101), 4},
  };
  // Registers the watched events once; the rows then change only the status that the recorder
  // answers with.
  Answer(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << std::dec << " to " << c.to.x << "," << c.to.y);
    rec->status = c.status;
    EXPECT_EQ(Decide(this, win(), target, a, b, c.to), c.state);
    // Both releases must have cleared the status, or the next row would continue this gesture
    // instead of starting one.
    EXPECT_EQ(target->GetTouchStatus(), nullptr);
  }
  // Zoom and pan with a length change of exactly 18 (50 to 68), the moving touch 31 away: zoom.
  rec->status = kTouchZoom | kTouchPan;
  EXPECT_EQ(Decide(this, win(), target, a, DPOINT{a.x + 30, a.y + 40}, DPOINT{a.x + 60, a.y + 32}), 1);
}

TEST_F(TouchTest, UndecidedMultiSelectIsDecidedAtTheRelease) {
  // Multi-select alone would be decided at the second touch. The zoom bit beside it makes the
  // element wait for movement.
  Answer(kTouchMultiSelect | kTouchZoom);
  win()->OnTouchDown(1, 1, DPOINT{10, 10});
  win()->OnTouchDown(2, 2, DPOINT{60, 10});
  win()->OnTouchMove(2, 3, DPOINT{70, 10});  // 10 away: still undecided
  EXPECT_EQ(target->GetTouchStatus()->state, -1);
  win()->OnTouchUp(2, 4, DPOINT{70, 10});
  win()->OnTouchUp(1, 5, DPOINT{10, 10});
  // The release settles the open question as multi-select, so the whole gesture arrives in one go:
  // 20013 begins it, 20019 is the selection itself and 20014 ends it. Before that the first
  // touch's press is closed with a release at its own point.
  EXPECT_EQ(Events(), (Lines{"20000 target @10,10", "20001 target @10,10", "20013 target g5", "20019 target g5",
                             "20014 target g5"}));
  EXPECT_EQ(target->GetTouchStatus(), nullptr);
}

TEST_F(TouchTest, SecondTouchOfAPanStartsItAtOnceAndEndsTheFirstTouch) {
  Answer(kTouchPan);
  win()->OnTouchDown(1, 1, DPOINT{10, 10});
  win()->OnTouchDown(2, 2, DPOINT{50, 10});
  // With a single gesture bit there is nothing to decide, so the pan begins without any movement.
  // The first touch gets its 20001 before the 20013, so a handler never sees a press left open
  // under a gesture.
  EXPECT_EQ(Events(), (Lines{"20000 target @10,10", "20001 target @10,10", "20013 target g3"}));
  rec->lines.clear();
  win()->OnTouchMove(2, 3, DPOINT{70, 30});
  EXPECT_EQ(Events(), (Lines{"20016 target g3"}));
  // A third touch is refused: no capture, its move is a plain mouse move nobody sees here.
  win()->OnTouchDown(3, 4, DPOINT{90, 90});
  EXPECT_EQ(rig->app->GetCaptureManage().GetStatus(3), nullptr);
  // The refused touch must not be added to the data either, since the pan is measured from exactly
  // two touches.
  EXPECT_EQ(target->GetTouchStatus()->GetTouchDataCount(), 2u);
  rec->lines.clear();
  // Lifting one of the two fingers ends the gesture, while touch 1 is still down.
  win()->OnTouchUp(2, 5, DPOINT{70, 30});
  EXPECT_EQ(Events(), (Lines{"20014 target g3"}));
  win()->OnTouchUp(1, 6, DPOINT{10, 10});
}

// Gesture events measure from the points where the gesture began (the down points reset at the
// second touch), not from the previous move.
TEST_F(TouchTest, GestureEventsMeasureFromWhereTheGestureBegan) {
  // Keeps the values of the latest event and counts them all. One handler serves the four gesture
  // kinds: the dynamic casts pick out what the event carries, and a manipulation carries offset,
  // angle and scale together.
  struct Seen : Object {
    void On(Object *, EventArgs *args) {
      ++count;
      code = args->GetEvtCode();
      if (auto *z = dynamic_cast<ZoomGestureEventArgs *>(args)) scale = z->GetScale();
      if (auto *r = dynamic_cast<RotateGestureEventArgs *>(args)) angle = r->GetAngle();
      if (auto *p = dynamic_cast<PanGestureEventArgs *>(args)) offset = p->GetOffset();
      if (auto *m = dynamic_cast<ManipulationGestureEventArgs *>(args))
        offset = m->GetOffset(), angle = m->GetAngle(), scale = m->GetScale();
      auto *g = static_cast<GestureTouchDataEventArgs *>(args);
      // Cleared for each event, so in the end it holds the positions of the last one only.
      points.clear();
      for (uint32_t i = 0; i < g->GetTouchDataCount(); ++i) {
        TouchData d{};
        g->GetTouchDataByIndex(i, &d);
        points.push_back(d.position);
      }
    }
    int count = 0;
    uint32_t code = 0;
    double scale = 0, angle = 0;
    DPOINT offset{0, 0};
    std::vector<DPOINT> points;
  };
  // Written out: base points a0, a1; current points c0, c1.
  const DPOINT a0{100, 100}, a1{200, 100}, c0{90, 95}, c1{220, 130};
  const double pi = 3.1415926;
  // The arc sine covers only -90 to 90 degrees, so a direction pointing left is mirrored as pi -
  // a.
  auto direction = [&](DPOINT p, DPOINT q) {
    double dx = q.x - p.x, dy = q.y - p.y, a = std::asin(dy / std::hypot(dx, dy));
    return dx < 0 ? pi - a : a;
  };
  // The base points right (0 degrees) and the current line runs by (130, 35), so the expected
  // angle is about 15.07 degrees.
  double want_angle = direction(c0, c1) - direction(a0, a1);
  if (want_angle < 0) want_angle += 6.2831852;
  want_angle *= 180 / pi;
  // The distance grows from 100 to about 134.63, a scale of about 1.346.
  const double want_scale = std::hypot(c1.x - c0.x, c1.y - c0.y) / std::hypot(a1.x - a0.x, a1.y - a0.y);
  // The middle point moves from (150, 100) to (155, 112.5).
  const DPOINT want_offset{(c0.x + c1.x) / 2 - (a0.x + a1.x) / 2, (c0.y + c1.y) / 2 - (a0.y + a1.y) / 2};
  EXPECT_NEAR(want_offset.x, 5, 1e-12);
  EXPECT_NEAR(want_offset.y, 12.5, 1e-12);
  struct Case {
    uint32_t status, code;
  } cases[] = {{kTouchZoom, 0x20015}, {kTouchRotate, 0x20017}, {kTouchPan, 0x20016}, {kTouchManipulation, 0x20018}};
  rec->answer_status = true;
  // Only the query is watched here; the values are taken by the Seen handler below.
  rec->Watch(target, {0x20012});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    rec->status = c.status;
    auto *seen = new Seen();
    target->AddEventHandler(c.code, seen, QuiHandler(&Seen::On));
    // The first touch deliberately starts away from a0. If the gesture measured from this point
    // instead of a0, the base length would be about 80.6 and the scale about 1.67 instead of
    // 1.346.
    win()->OnTouchDown(1, 1, DPOINT{130, 140});
    win()->OnTouchMove(1, 2, a0);  // before the gesture: moves of the first touch alone
    win()->OnTouchDown(2, 3, a1);
    win()->OnTouchMove(2, 4, DPOINT{210, 104});
    win()->OnTouchMove(2, 5, c1);
    win()->OnTouchMove(1, 6, c0);
    // One event for each move after the second touch. The earlier move of the first touch alone is
    // not counted, because no gesture was running.
    EXPECT_EQ(seen->count, 3);
    EXPECT_EQ(seen->code, c.code);
    // Each event is checked only for the values its kind carries; the others still hold their
    // initial zeros.
    if (c.status & (kTouchZoom | kTouchManipulation)) {
      EXPECT_NEAR(seen->scale, want_scale, 1e-12);
    }
    if (c.status & (kTouchRotate | kTouchManipulation)) {
      EXPECT_NEAR(seen->angle, want_angle, 1e-9);
    }
    if (c.status & (kTouchPan | kTouchManipulation)) {
      EXPECT_NEAR(seen->offset.x, want_offset.x, 1e-12);
      EXPECT_NEAR(seen->offset.y, want_offset.y, 1e-12);
    }
    ASSERT_EQ(seen->points.size(), 2u);
    EXPECT_EQ(seen->points[0].x, c0.x);
    EXPECT_EQ(seen->points[0].y, c0.y);
    EXPECT_EQ(seen->points[1].x, c1.x);
    EXPECT_EQ(seen->points[1].y, c1.y);
    win()->OnTouchUp(2, 7, c1);
    win()->OnTouchUp(1, 8, c0);
    // Taken off before the release, with the same code, object and method it was added with; the
    // next row brings its own Seen.
    target->RemoveEventHandler(c.code, seen, QuiHandler(&Seen::On));
    seen->Release();
  }
}

// Works on a TouchStatus directly, without a window. The first touch pair goes from 100 long
// pointing right to 200 long pointing down: scale 2, length +100, angle 90. The middle moves from
// (50, 0) to (10, 110), an offset of (-40, 110).
TEST_F(TouchTest, GestureMeasuresAgainstAnIndependentTranscription) {
  TouchStatus ts;
  ts.SetDownPoint(1, DPOINT{0, 0}, 0);
  ts.SetDownPoint(2, DPOINT{100, 0}, 0);
  ts.SetMovePoint2(1, DPOINT{10, 10}, 0);
  ts.SetMovePoint2(2, DPOINT{10, 210}, 0);
  double scale = 0, length = 0, angle = 0;
  DPOINT pan{0, 0};
  // The flag chooses the base of the comparison: false takes the down points, true the move-1
  // points. The current side is move point 2 in both cases.
  ASSERT_TRUE(ts.GetScaleForZoom(&scale, false));
  ASSERT_TRUE(ts.GetLengthOffset(&length, false));
  ASSERT_TRUE(ts.GetAngleForRotate(&angle, false));
  ASSERT_TRUE(ts.GetOffsetForPan(&pan, false));
  EXPECT_DOUBLE_EQ(scale, 2.0);
  EXPECT_DOUBLE_EQ(length, 100.0);
  // The tolerance leaves room for the shortened pi, which turns an exact 90 into about 90.0000015.
  EXPECT_NEAR(angle, 90.0, 1e-5);
  EXPECT_DOUBLE_EQ(pan.x, -40.0);
  EXPECT_DOUBLE_EQ(pan.y, 110.0);
  // Rotating back past the start wraps into [0, 360).
  ts.SetMovePoint2(2, DPOINT{10 + 200 * std::cos(-30 * kRad), 10 + 200 * std::sin(-30 * kRad)}, 0);
  ASSERT_TRUE(ts.GetAngleForRotate(&angle, false));
  EXPECT_NEAR(angle, 330.0, 1e-4);
  // Pointing left: the arcsine is mirrored.
  ts.SetMovePoint2(2, DPOINT{-190, 10}, 0);
  ASSERT_TRUE(ts.GetAngleForRotate(&angle, false));
  EXPECT_NEAR(angle, 180.0, 1e-4);
  // From the move-1 points instead of the down points.
  ts.SetMovePoint1(1, DPOINT{0, 10}, 0);
  ts.SetMovePoint1(2, DPOINT{0, 60}, 0);
  ts.SetMovePoint2(2, DPOINT{10, 110}, 0);
  ASSERT_TRUE(ts.GetScaleForZoom(&scale, true));
  EXPECT_DOUBLE_EQ(scale, 2.0);  // 100 / 50
  ASSERT_TRUE(ts.GetLengthOffset(&length, true));
  EXPECT_DOUBLE_EQ(length, 50.0);
  ASSERT_TRUE(ts.GetAngleForRotate(&angle, true));
  EXPECT_NEAR(angle, 0.0, 1e-9);
  ASSERT_TRUE(ts.GetOffsetForPan(&pan, true));
  EXPECT_DOUBLE_EQ(pan.x, 10.0);
  EXPECT_DOUBLE_EQ(pan.y, 25.0);
  ASSERT_TRUE(ts.GetScaleForZoom(&scale, false));
  EXPECT_DOUBLE_EQ(scale, 1.0);  // 100 / 100 from the down points
  // A zero-length base has direction 0: the angle is the current direction.
  TouchStatus flat;
  flat.SetDownPoint(1, DPOINT{5, 5}, 0);
  flat.SetDownPoint(2, DPOINT{5, 5}, 0);
  flat.SetMovePoint2(1, DPOINT{5, 5}, 0);
  flat.SetMovePoint2(2, DPOINT{5, 15}, 0);
  ASSERT_TRUE(flat.GetAngleForRotate(&angle, false));
  EXPECT_NEAR(angle, 90.0, 1e-5);
  // Resetting the down point moves it and move point 1 to move point 2, times too.
  flat.SetMovePoint2(2, DPOINT{7, 9}, 3.5);
  // Only the touch with this identifier is reset; touch 1 keeps its down point at 5, as checked
  // below.
  flat.ResetDownPoint(2);
  OneTouchData *r = flat.FindTouchDataByID(2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->down.x, 7);
  EXPECT_EQ(r->down.y, 9);
  EXPECT_EQ(r->move1.x, 7);
  EXPECT_EQ(r->move1.y, 9);
  EXPECT_EQ(r->down_time, 3.5);
  EXPECT_EQ(r->move1_time, 3.5);
  EXPECT_EQ(flat.FindTouchDataByID(1)->down.x, 5);
  TouchStatus one;
  // With a single touch there is no pair to compare, so all four measures report failure.
  one.SetDownPoint(1, DPOINT{0, 0}, 0);
  EXPECT_FALSE(one.GetScaleForZoom(&scale, false));
  EXPECT_FALSE(one.GetLengthOffset(&length, false));
  EXPECT_FALSE(one.GetAngleForRotate(&angle, true));
  EXPECT_FALSE(one.GetOffsetForPan(&pan, false));
  TouchStatus same;
  same.SetDownPoint(1, DPOINT{5, 5}, 0);
  same.SetDownPoint(2, DPOINT{5, 5}, 0);
  // Two touches on the same spot give a base length of 0, and a scale would divide by it. The
  // angle still works from such a base, as shown above.
  EXPECT_FALSE(same.GetScaleForZoom(&scale, false));
  EXPECT_EQ(PubQuindle::Window::GetHandleTouchCount(kTouchZoom), 2u);
  // All bits set stands for no limit on the number of touches.
  EXPECT_EQ(PubQuindle::Window::GetHandleTouchCount(kTouchAnyCount), 0xFFFFFFFFu);
  EXPECT_EQ(PubQuindle::Window::GetHandleTouchCount(kTouchSingleDecision), 1u);
  EXPECT_TRUE(PubQuindle::Window::CanHandleGestureTouchCount(kTouchMultiSelect, 2));
  // Multi-select takes exactly the two touches of a gesture, and accepting any number of touches
  // is not by itself a gesture.
  EXPECT_FALSE(PubQuindle::Window::CanHandleGestureTouchCount(kTouchMultiSelect, 3));
  EXPECT_FALSE(PubQuindle::Window::CanHandleGestureTouchCount(kTouchAnyCount, 2));
}

// A second press counts as a double click up to 400 after the first and up to 5 away, both bounds
// included. The distance is taken per axis: (-5, 5) is 7.07 away in a straight line and still
// counts.
TEST_F(TouchTest, DoubleClickByTimeAndDistance) {
  struct Case {
    uint32_t status, dt;
    double dx;
    bool twice;
    double dy = 0;
  } cases[] = {
      {kTouchDoubleClick, 200, 2, true},       {kTouchDoubleClick, 400, 5, true},
      {kTouchDoubleClick, 401, 0, false},      {kTouchDoubleClick, 100, 6, false},
      {0, 100, 0, false},                      {kTouchDoubleClick, 100, -5, true, 5},
      {kTouchDoubleClick, 100, 0, false, 5.5}, {kTouchDoubleClick, 100, 0, false, -6},
  };
  Answer(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " dt " << c.dt << " dx " << c.dx << " dy " << c.dy);
    // The remembered press is static, so the previous row's last press would otherwise pair with
    // this row's first.
    Element::ClearDbClick();
    rec->lines.clear();
    rec->status = c.status;
    uint32_t t0 = 5000;
    win()->OnTouchDown(kMouse, t0, DPOINT{20, 20});
    win()->OnTouchUp(kMouse, t0 + 50, DPOINT{20, 20});
    // The interval runs from press to press; the release at t0 + 50 plays no part in it.
    win()->OnTouchDown(kMouse, t0 + c.dt, DPOINT{20 + c.dx, 20 + c.dy});
    win()->OnTouchUp(kMouse, t0 + c.dt + 50, DPOINT{20 + c.dx, 20 + c.dy});
    Lines want{"20000 target @20,20", "20001 target @20,20"};
    char p[32];
    std::snprintf(p, sizeof p, "@%g,%g", 20 + c.dx, 20 + c.dy);
    // The double click comes before the second press, which is still delivered as usual.
    if (c.twice) want.push_back(std::string("2001B target ") + p);
    want.push_back(std::string("20000 target ") + p);
    want.push_back(std::string("20001 target ") + p);
    EXPECT_EQ(Events(), want);
  }
  // A third quick press starts a new pair.
  Element::ClearDbClick();
  rec->lines.clear();
  rec->status = kTouchDoubleClick;
  // All three presses lie within 400 of each other. The second one uses up the first, so the third
  // has no partner and only one double click results.
  for (uint32_t t : {100u, 200u, 300u}) {
    win()->OnTouchDown(kMouse, t, DPOINT{1, 1});
    win()->OnTouchUp(kMouse, t + 10, DPOINT{1, 1});
  }
  int doubles = 0;
  for (const auto &l : Events()) doubles += l.rfind("2001B", 0) == 0;
  EXPECT_EQ(doubles, 1);
}

TEST_F(TouchTest, RoutingGoesFromTheCapturingElementUpToTheRoot) {
  Element *inner = AddChild(target, 10, 10, 50, 50, 0xFF00FF00u, "inner");
  quindle_test::Settle(rig->app);
  // The parents get a recorder of their own, so their order can be compared apart from the inner
  // element, which alone answers the query.
  auto *parents = new Recorder();
  parents->Watch(target, {0x20000, 0x20001, 0x20002});
  parents->Watch(rig->root, {0x20000, 0x20001, 0x20002});
  rec->answer_status = true;
  rec->Watch(inner, {0x20012, 0x20000, 0x20001, 0x20002});
  win()->OnTouchDown(kMouse, 1, DPOINT{20, 20});
  // Captured: the move outside the element still goes to it.
  win()->OnTouchMove(kMouse, 2, DPOINT{300, 200});
  win()->OnTouchUp(kMouse, 3, DPOINT{300, 200});
  EXPECT_EQ(Events(), (Lines{"20000 inner @20,20", "20002 inner @300,200", "20001 inner @300,200"}));
  // Every event climbs to the root before the next one starts, and the position stays in window
  // coordinates on the way up.
  EXPECT_EQ(parents->lines, (Lines{"20000 target @20,20", "20000 root @20,20", "20002 target @300,200",
                                   "20002 root @300,200", "20001 target @300,200", "20001 root @300,200"}));
  parents->Release();
}

TEST_F(TouchTest, AnotherElementsCaptureRefusesATouchUnlessItIsAccepted) {
  Element *left = AddChild(target, 0, 0, 100, 100, 0xFF0000FFu, "left");
  Element *right = AddChild(target, 100, 0, 100, 100, 0xFFFF0000u, "right");
  quindle_test::Settle(rig->app);
  auto *l = new Recorder(), *r = new Recorder();
  l->answer_status = r->answer_status = true;
  l->Watch(left, {0x20012, 0x20000, 0x20001});
  r->Watch(right, {0x20012, 0x20000, 0x20001});
  // A touch on one element while another holds a capture is refused by default. Either the
  // element's own status or the application's option 8 lets it in, but a disabled element is
  // refused even with the accepting status.
  struct Case {
    uint32_t status;
    bool option8, disabled, accepted;
  } cases[] = {
      {0, false, false, false},
      {kTouchAcceptCaptured, false, false, true},
      {0, true, false, true},
      {kTouchAcceptCaptured, false, true, false},
      {kTouchAcceptCaptured | kTouchSingleDecision, false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << std::dec << " option8 " << c.option8 << " disabled "
                                    << c.disabled);
    l->lines.clear();
    r->lines.clear();
    r->status = c.status;
    rig->app->SetOption(8, c.option8);
    right->SetEnable(!c.disabled);
    quindle_test::Settle(rig->app);
    ASSERT_EQ(right->IsEnable(), !c.disabled);
    win()->OnTouchDown(kMouse, 1, DPOINT{50, 50});  // the left element captures the mouse
    ASSERT_EQ(rig->app->GetCaptureManage().GetStatus(kMouse), left);
    win()->OnTouchDown(1, 2, DPOINT{150, 50});
    EXPECT_EQ(rig->app->GetCaptureManage().GetStatus(1), c.accepted ? right : nullptr);
    // The query is sent in every row, even to the disabled element; the refusal comes after it.
    // The raw lines are compared here because Events() would hide that.
    Lines want{"20012 right @150,50"};
    // With the single decision the press is still held back at this point. The comparison has to
    // come before the release, which would deliver it as a tap.
    if (c.accepted && !(c.status & kTouchSingleDecision)) want.push_back("20000 right @150,50");
    EXPECT_EQ(r->lines, want);
    win()->OnTouchUp(1, 3, DPOINT{150, 50});
    win()->OnTouchUp(kMouse, 4, DPOINT{50, 50});
    // The second touch, accepted or not, must leave the first element's own sequence untouched.
    EXPECT_EQ(l->lines, (Lines{"20012 left @50,50", "20000 left @50,50", "20001 left @50,50"}));
    EXPECT_EQ(right->GetTouchStatus(), nullptr);
  }
  rig->app->SetOption(8, 0);
  right->SetEnable(1);
  l->Release();
  r->Release();
}

TEST_F(TouchTest, TouchUpAllReleasesEveryCaptureInIdentifierOrderAtItsLastPoint) {
  Element *left = AddChild(target, 0, 0, 100, 100, 0xFF0000FFu, "left");
  Element *right = AddChild(target, 100, 0, 100, 100, 0xFFFF0000u, "right");
  quindle_test::Settle(rig->app);
  rec->answer_status = true;
  // Any count lets the left element take touches 5 and 9 together; accepting captured ones lets
  // touch 2 in on the right while the left already holds one.
  rec->status = kTouchAnyCount | kTouchAcceptCaptured;
  rec->Watch(left, {0x20012, 0x20000, 0x20001});
  rec->Watch(right, {0x20012, 0x20000, 0x20001});
  win()->OnTouchDown(5, 1, DPOINT{20, 20});
  win()->OnTouchMove(5, 2, DPOINT{30, 25});
  win()->OnTouchDown(2, 3, DPOINT{150, 50});
  win()->OnTouchDown(9, 4, DPOINT{40, 40});
  ASSERT_EQ(rig->app->GetCaptureManage().GetStatus(2), right);
  ASSERT_EQ(left->GetTouchStatus()->GetTouchDataCount(), 2u);
  rec->lines.clear();
  win()->TouchUpAll();
  // The touches went down in the order 5, 2, 9 but are released as 2, 5, 9. Touch 5 ends at (30,
  // 25), where it last moved, not where it was pressed.
  EXPECT_EQ(rec->lines, (Lines{"20001 right @150,50", "20001 left @30,25", "20001 left @40,40"}));
  for (uint32_t id : {2u, 5u, 9u}) EXPECT_EQ(rig->app->GetCaptureManage().GetStatus(id), nullptr) << id;
  EXPECT_EQ(left->GetTouchStatus(), nullptr);
  EXPECT_EQ(right->GetTouchStatus(), nullptr);
}

// The recorder watches but gives no answer here, so the press must not be kept for the element.
TEST_F(TouchTest, UnansweredQueryDeliversNothingAndLeavesNoCapture) {
  rec->Watch(target, {0x20000, 0x20001});
  win()->OnTouchDown(kMouse, 1, DPOINT{20, 20});
  EXPECT_EQ(rig->app->GetCaptureManage().GetStatus(kMouse), nullptr);
  win()->OnTouchUp(kMouse, 2, DPOINT{20, 20});
  EXPECT_TRUE(rec->lines.empty());
}

TEST_F(TouchTest, MouseOverLeaveThenEnterAndWheelAndKeys) {
  Element *left = AddChild(target, 0, 0, 100, 100, 0xFF0000FFu, "left");
  Element *right = AddChild(target, 100, 0, 100, 100, 0xFFFF0000u, "right");
  quindle_test::Settle(rig->app);
  rec->Watch(left, {0x20026, 0x20027, 0x20008, 0x2000D, 0x2000E});
  rec->Watch(right, {0x20026, 0x20027, 0x20008});
  win()->OnTouchMove(kMouse, 1, DPOINT{50, 50});
  win()->OnTouchMove(kMouse, 2, DPOINT{150, 50});
  // The wheel reaches the element under the pointer, with only a vertical delta.
  win()->OnMouseWheel(DPOINT{150.7, 20.2}, 0, 0);
  win()->OnMouseWheel(DPOINT{150.7, 20.2}, -1, 0);
  // The old element is left before the new one is entered. The wheel position is cut to whole
  // numbers: (150.7, 20.2) arrives as (150, 20).
  EXPECT_EQ(rec->lines, (Lines{"20026 left @0,0", "20027 left @0,0", "20026 right @0,0", "20008 right @150,20"}));
  // Keys go to the focus element only.
  rec->lines.clear();
  // The pointer rests on an element, but without a focus the key reaches nobody.
  win()->OnKey(0x2000D, 36, 0);
  EXPECT_TRUE(rec->lines.empty());
  left->SetFocusable(1);
  rig->app->SetFocus(left);
  win()->OnKey(0x2000D, 36, 0);
  win()->OnKey(0x2000E, 36, 0);
  EXPECT_EQ(rec->lines, (Lines{"2000D left", "2000E left"}));
  rig->app->SetFocus(nullptr);
}

TEST_F(TouchTest, WheelAndKeyEventsCarryTheirValuesAndSkipDisabledElements) {
  // Keeps every event as a row of plain numbers, so the delivered ones can be compared as a whole
  // and an extra event shows up as an extra row.
  struct Seen : Object {
    void On(Object *, EventArgs *args) {
      if (auto *k = dynamic_cast<KeyEventArgs *>(args)) keys.push_back({k->GetVirtualKey(), k->key_state});
      if (auto *w = dynamic_cast<MouseWheelEventArgs *>(args)) {
        wheels.push_back({w->GetDelta(), double(w->GetKeyState()), w->GetPosition().x, w->GetPosition().y});
        EXPECT_EQ(w->GetID(), 0xFFFFFFFFu);
      }
    }
    std::vector<std::vector<uint32_t>> keys;
    std::vector<std::vector<double>> wheels;
  };
  Element *box = AddChild(target, 10, 10, 50, 50, 0xFF0000FFu, "box");
  quindle_test::Settle(rig->app);
  auto *seen = new Seen();
  for (uint32_t code : {0x20008u, 0x2000Du, 0x2000Eu}) box->AddEventHandler(code, seen, QuiHandler(&Seen::On));
  // The fractional delta arrives unchanged, while the position is cut to (20, 30).
  win()->OnMouseWheel(DPOINT{20.9, 30.2}, -2.5, 0x20000);
  win()->OnMouseWheel(DPOINT{500, 500}, 1, 0);  // nothing under the pointer
  box->SetEnable(0);
  quindle_test::Settle(rig->app);
  win()->OnMouseWheel(DPOINT{20, 30}, 1, 0);  // disabled: nothing
  box->SetEnable(1);
  box->SetFocusable(1);
  quindle_test::Settle(rig->app);
  rig->app->SetFocus(box);
  win()->OnKey(0x2000D, 123, 0x20000 | 0x100000);
  // 0x1007B loses its upper bits and arrives as 0x7B, the same key code as the 123 above.
  win()->OnKey(0x2000E, 0x1007B, 0);  // only the low 16 bits are the key code
  // Three wheel calls, one row: the one beside every element and the one on the disabled box leave
  // nothing.
  EXPECT_EQ(seen->wheels, (std::vector<std::vector<double>>{{-2.5, double(0x20000), 20, 30}}));
  EXPECT_EQ(seen->keys, (std::vector<std::vector<uint32_t>>{{123, 0x120000}, {0x7B, 0}}));
  rig->app->SetFocus(nullptr);
  seen->Release();
}

// The elements are laid out so that each breaks or meets one rule, and a miss falls through to the
// target behind them. Right and bottom edges are outside: "a" ends at 60, so x = 59.9 hits it and
// x = 60 does not.
TEST_F(TouchTest, HitTestRules) {
  AddChild(target, 10, 10, 50, 50, 0xFF0000FFu, "a");
  AddChild(target, 40, 40, 50, 50, 0xFF00FF00u, "b");  // later: wins where they overlap
  AddChild(target, 100, 10, 30, 30, 0xFF0000FFu, "hidden")->SetVisible(0);
  AddChild(target, 140, 10, 30, 30, 0xFF0000FFu, "ghost")->SetHitTestVisible(0);
  Element *nosub = AddChild(target, 200, 10, 60, 60, 0xFF0000FFu, "nosub");
  // Points on its children count as its own, such as (215, 25). Where a child sticks out past it,
  // as at (270, 80), the hit goes to the target.
  nosub->SetHitTestVisibleForSub(0);
  Element *nosub_child = AddChild(nosub, 10, 10, 20, 20, 0xFFFF0000u, "nosubchild");
  AddChild(nosub, 50, 50, 30, 30, 0xFFFF0000u, "nosubout");
  Element *clip = AddChild(target, 300, 10, 40, 40, 0xFF0000FFu, "clip");
  // The child lies wholly outside these bounds, so clipping makes it unreachable. The same
  // arrangement without clipping, "noclip" below, does find its child.
  clip->SetClipBound(1);
  AddChild(clip, 50, 0, 30, 30, 0xFFFF0000u, "clipped");
  Element *noclip = AddChild(target, 300, 100, 40, 40, 0xFF0000FFu, "noclip");
  AddChild(noclip, 50, 0, 30, 30, 0xFFFF0000u, "outside");
  AddChild(target, 10, 100, 40, 40, 0, "clear")->SetHitedAlpha(1);
  Element *panel = AddChild(target, 60, 100, 80, 40, 0, "panel");
  // A point hits only where the colour's alpha reaches this bound. The faint child has 0x40 = 64
  // and is passed over, the solid one has 0xC0 = 192 and is hit, and the panel itself has 0.
  panel->SetHitedAlpha(128);
  AddChild(panel, 0, 0, 30, 40, 0x40FFFFFFu, "faint");
  AddChild(panel, 40, 0, 30, 40, 0xC0FFFFFFu, "solid");
  // Gets scale 0 below, so it covers no area and its matrix has no inverse. The hit test at (20,
  // 210) therefore finds the target.
  Element *zero = AddChild(target, 10, 200, 40, 40, 0xFF0000FFu, "zero");
  Element *big = AddChild(target, 150, 200, 20, 20, 0xFF0000FFu, "big");
  auto scale = [](Element *e, double k) {
    auto *t = new QuiScaleTransform();
    t->SetScaleX(k), t->SetScaleY(k);
    e->RetainSetRenderTransform(t);
    // Drops the creating reference; the element keeps its own.
    t->Release();
  };
  scale(zero, 0);
  scale(big, 2);
  quindle_test::Settle(rig->app);
  struct Case {
    double x, y;
    const char *want;
  } cases[] = {
      {20, 20, "a"},         {59.9, 30, "a"},       {60, 30, "target"},    {45, 45, "b"},
      {89.9, 89.9, "b"},     {90, 60, "target"},    {110, 20, "target"},   {150, 20, "target"},
      {215, 25, "nosub"},    {205, 15, "nosub"},    {255, 65, "nosub"},    {270, 80, "target"},
      {320, 20, "clip"},     {360, 20, "target"},   {360, 110, "outside"}, {20, 110, "target"},
      {70, 110, "target"},   {110, 110, "solid"},   {135, 110, "target"},  {20, 210, "target"},
      {399.9, 299.9, "target"}, {400, 100, "-"},    {-0.1, 5, "-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Element *hit = nullptr;
    // A point outside the window, such as (400, 100) or (-0.1, 5), finds nothing and leaves the
    // pointer null, which the table writes as "-".
    signed char found = win()->HitTest(DPOINT{c.x, c.y}, &hit);
    EXPECT_EQ(hit ? hit->GetID() : "-", std::string(c.want));
    EXPECT_EQ(found != 0, hit != nullptr);
    // A hit comes back with a reference that the caller has to release.
    QuiReleaseClear(hit);
  }
  // Asked directly, an element below one that hides its children from hit tests finds nothing.
  Element *hit = nullptr;
  EXPECT_FALSE(nosub_child->HitTest(DPOINT{215, 25}, &hit));
  EXPECT_EQ(hit, nullptr);
  // Sizes through the render matrix and back; a singular matrix cannot be inverted.
  DSize r = big->LToRSize(DSize{3, 4});
  EXPECT_NEAR(r.width, 6, 1e-12);
  EXPECT_NEAR(r.height, 8, 1e-12);
  signed char ok = 0;
  DSize l = big->RToLSizeEx(DSize{6, 8}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(l.width, 3, 1e-12);
  EXPECT_NEAR(l.height, 4, 1e-12);
  // Scale 0 can't be undone, so `ok` turns false; callers have to look at it before using the
  // size.
  zero->RToLSizeEx(DSize{6, 8}, &ok);
  EXPECT_FALSE(ok);
  DPOINT p = zero->RenderToLayoutEx(DPOINT{20, 210}, &ok);
  EXPECT_FALSE(ok);
  // When the conversion fails, the x coordinate comes back as it was given.
  EXPECT_EQ(p.x, 20);
  // There and back again has to give the starting point, whatever centre the scaling uses.
  p = big->RenderToLayoutEx(big->LayoutToRender(DPOINT{155, 207}), &ok);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(p.x, 155, 1e-9);
  EXPECT_NEAR(p.y, 207, 1e-9);
}

}  // namespace
