// The zoom table and curve: level look-up against a nearest-step transcription, step targets
// with their snapping, the curve against the cubic written out, and whole animations ticked to
// their end.
#include <gtest/gtest.h>

#include <cmath>

#include "ZoomAnimation.h"

namespace {

// Nearest table step, ties to the upper one; clamped at both ends.
int ZatNearestLevel(double s) {
  if (s <= 0.01) return 0;
  if (s >= 4.0) return 37;
  int best = 0;
  for (int i = 0; i < kZoomLevelCount; ++i) {
    // The table rises, so <= lets a later, larger step replace an equally near one; with < a tie
    // would stay on the lower step.
    if (std::fabs(ZoomLevelTable[i] - s) <= std::fabs(ZoomLevelTable[best] - s)) best = i;
  }
  return best;
}

// The cubic from (0, 0) over (0.6, 0.9) and (0.01, 0.9) to (2, 1).
ZoomPoint ZatCubic(double t) {
  const double s = 1 - t;
  // The first end point is the origin and adds nothing. The last is (2, 1), hence the factor 2 on
  // t * t * t in x only.
  return {3 * s * s * t * 0.6 + 3 * s * t * t * 0.01 + 2 * t * t * t, 3 * s * s * t * 0.9 + 3 * s * t * t * 0.9 + t * t * t};
}

// Ticks every 8 ms from the start until done; the scale the viewer ends with.
double ZatRunToEnd(const ZoomAnimationRecord &rec, double start_scale, int *ticks, double *end_time) {
  double scale = start_scale, prev = start_scale;
  ZoomPoint offset{0, 0};
  // 999 ticks of 8 ms are about 8 s, ten times the 0.8 s curve, so an animation that never
  // finishes fails the test and does not hang it.
  for (int n = 1; n < 1000; ++n) {
    const double stamp = rec.start_time + n * 0.008;
    ZoomTickResult r = ComputeZoomTick(rec, stamp, 1.0, scale, offset);
    if (r.set_scale) scale = r.scale;
    if (r.set_offset) offset = r.offset;
    // Moves one way only and never past the target.
    if (rec.zoom_in) EXPECT_GE(scale, prev - 1e-12);
    else EXPECT_LE(scale, prev + 1e-12);
    prev = scale;
    if (r.done) {
      *ticks = n;
      *end_time = stamp - rec.start_time;
      return scale;
    }
  }
  ADD_FAILURE() << "never done";
  return scale;
}

}  // namespace

TEST(ZoomTable, ThirtyEightStepsWithOneAtTwentySeven) {
  EXPECT_EQ(ZoomLevelTable[0], 0.01);
  EXPECT_EQ(ZoomLevelTable[27], 1.0);
  EXPECT_EQ(ZoomLevelTable[31], 1.75);
  EXPECT_EQ(ZoomLevelTable[37], 4.0);
  for (int i = 1; i < kZoomLevelCount; ++i) EXPECT_LT(ZoomLevelTable[i - 1], ZoomLevelTable[i]) << i;
}

TEST(ZoomTable, LevelIndex) {
  struct Case {
    double scale;
    int index;
  } cases[] = {{1.07, 27}, {1.08, 28}, {1.075, 28}, {0.005, 0}, {0.01, 0}, {5.0, 37}, {4.0, 37}, {3.99, 37},
               {0.99, 27}, {0.015, 1}, {0.0149, 0}, {1.0, 27}, {0.2, 16}, {-1.0, 0}};
  // 1.075 lies half-way between 1.0 and 1.15 and goes up to 28; 1.07 is nearer to 1.0 and stays at
  // 27. Values outside 0.01 to 4.0, even a negative one, clamp to 0 or 37.
  for (const Case &c : cases) EXPECT_EQ(GetZoomLevelIndex(c.scale), c.index) << c.scale;
  for (double s = 0.001; s < 4.5; s += 0.0037) EXPECT_EQ(GetZoomLevelIndex(s), ZatNearestLevel(s)) << s;
}

// Presses and table levels are not one to one: three presses collected together move 4 levels,
// from index 27 (1.0) to 31 (1.75).
TEST(ZoomTable, StepsForCollectedCounts) {
  const int want[] = {0, 1, 2, 4, 6, 7, 9, 10, 11};
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(ZoomStepsForCount(n), want[n]) << n;
  EXPECT_EQ(ZoomStepsForCount(20), 23);
}

TEST(ZoomCurve, SamplesFollowTheCubicAndRise) {
  ZoomAnimationRecord rec;
  SetZoomCurve(&rec, 0.8, {0.6, 0.9}, {0.01, 0.9});
  ASSERT_EQ(rec.sample_count, 48);
  ASSERT_EQ(rec.samples.size(), 49u);
  for (int i = 0; i <= 48; ++i) {
    const ZoomPoint c = ZatCubic(i / 48.0);
    EXPECT_NEAR(rec.samples[i].x / 65535.0, c.x, 1e-12) << i;
    EXPECT_NEAR(rec.samples[i].y / 65535.0, c.y, 1e-12) << i;
  }
  double y = -1, slope = 0;
  ASSERT_TRUE(EvaluateZoomCurve(&rec, 0.0, &y, &slope));
  EXPECT_EQ(y, 0.0);
  ASSERT_TRUE(EvaluateZoomCurve(&rec, 2.0, &y, &slope));
  EXPECT_NEAR(y, 1.0, 1e-12);
  double prev = 0;
  // The curve's x runs from 0 to 2 while y runs from 0 to 1, so u has to cover 0 to 2; values
  // outside are refused, not clamped.
  for (double u = 0.01; u <= 2.0; u += 0.01) {
    ASSERT_TRUE(EvaluateZoomCurve(&rec, u, &y, &slope)) << u;
    EXPECT_GT(y, prev) << u;
    EXPECT_GT(slope, 0) << u;
    prev = y;
  }
  EXPECT_FALSE(EvaluateZoomCurve(&rec, 2.01, &y, &slope));
  EXPECT_FALSE(EvaluateZoomCurve(&rec, -0.01, &y, &slope));
  // Between two samples: the straight line between them and its slope.
  const ZoomCurveSample &a = rec.samples[10], &b = rec.samples[11];
  const double mid = (a.x + b.x) / 2 / 65535.0;
  ASSERT_TRUE(EvaluateZoomCurve(&rec, mid, &y, &slope));
  EXPECT_NEAR(y, (a.y + b.y) / 2 / 65535.0, 1e-12);
  // Samples are stored multiplied by 65535 in both directions, so the factor cancels in the slope
  // but has to be divided out of x and y.
  EXPECT_NEAR(slope, (b.y - a.y) / (b.x - a.x), 1e-12);
  // At a sample: its own stored slope, from its two neighbours.
  ASSERT_TRUE(EvaluateZoomCurve(&rec, a.x / 65535.0, &y, &slope));
  // A sample's slope spans both neighbours, 9 to 11, so it can differ from the slope of either
  // segment beside it.
  const ZoomCurveSample &p = rec.samples[9];
  EXPECT_NEAR(slope, (b.y - p.y) / (b.x - p.x), 1e-12);
}

TEST(ZoomCurve, SampleCountsAreClamped) {
  ZoomAnimationRecord rec;
  // 0.8 s gave 48 samples; at that rate 0.1 s would give 6 and 100 s would give 6000, so these hit
  // the lower limit of 20 and the upper limit of 2000.
  SetZoomCurve(&rec, 0.1, {0.6, 0.9}, {0.01, 0.9});
  EXPECT_EQ(rec.sample_count, 20);
  SetZoomCurve(&rec, 100.0, {0.6, 0.9}, {0.01, 0.9});
  EXPECT_EQ(rec.sample_count, 2000);
  // Sample 1000 of 2000 is t = 0.5: 0.225 + 0.00375 + 0.25 = 0.47875.
  const double half_x = 3 * 0.25 * 0.5 * 0.6 + 3 * 0.5 * 0.25 * 0.01 + 2 * 0.125;
  EXPECT_NEAR(rec.samples[1000].x / 65535.0, half_x, 1e-12);
}

TEST(ZoomSteps, TargetsAndSnapping) {
  struct Case {
    const char *name;
    int steps;
    bool in;
    double reference, current, to;
    bool ends_at_reference, result;
  } cases[] = {
      {"three collected steps in from 1.0", 4, true, 0.2, 1.0, 1.75, false, true},
      {"out from 1.15 lands on 1.0", 1, false, 0.2, 1.15, 1.0, false, true},
      {"out from 1.32 lands on 1.15", 1, false, 0.2, 1.32, 1.15, false, true},
      {"in from 0.99 counts from 1.0", 1, true, 0.2, 0.99, 1.15, false, true},
      {"out below the reference lands on it", 3, false, 0.3, 0.43, 0.3, true, true},
      {"in near the reference snaps to it", 1, true, 1.148, 1.0, 1.148, true, true},
      {"out near the reference snaps to it", 1, false, 0.497, 0.57, 0.497, true, true},
      {"out near one snaps to one", 1, false, 0.96, 1.15, 1.0, false, true},
      {"in past the end stops at 4.0", 9, true, 0.2, 3.52, 4.0, false, true},
      {"in at 4.0 has nothing to do", 1, true, 0.2, 4.0, 4.0, true, false},
  };
  for (const Case &c : cases) {
    ZoomAnimationRecord rec;
    // Steps count from the nearest table level, not from the current scale: 0.99 is nearest to
    // index 27, so one step in gives index 28, 1.15. A target close to the reference is replaced
    // by it, as 1.15 is by 1.148.
    const bool ok = InitZoomStepAnimation(&rec, c.steps, c.in, c.reference, c.current, true, false, false, 50.0);
    EXPECT_EQ(ok, c.result) << c.name;
    if (!ok) {
      EXPECT_EQ(rec.scale_on, 0) << c.name;
      // With a false result the flag is set even though 4.0 is not the reference 0.2, so
      // ends_at_reference says where the animation lands only after a true result.
      EXPECT_EQ(rec.ends_at_reference, 1) << c.name;
      continue;
    }
    EXPECT_NEAR(rec.to_scale, c.to, 1e-12) << c.name;
    EXPECT_EQ(rec.from_scale, c.current) << c.name;
    EXPECT_EQ(rec.ends_at_reference != 0, c.ends_at_reference) << c.name;
    EXPECT_EQ(rec.start_time, 50.0) << c.name;
    EXPECT_EQ(rec.keep_mouse_point, 1) << c.name;
    EXPECT_EQ(rec.sample_count, 48) << c.name;
  }
}

TEST(ZoomSteps, ToReferenceAndToOne) {
  ZoomAnimationRecord rec;
  // With either flag set the target is fixed, the reference or 1.0, so the step count of 0 does
  // not matter.
  ASSERT_TRUE(InitZoomStepAnimation(&rec, 0, false, 0.3, 1.5, false, true, false, 1.0));
  EXPECT_EQ(rec.to_scale, 0.3);
  EXPECT_EQ(rec.ends_at_reference, 1);
  ASSERT_TRUE(InitZoomStepAnimation(&rec, 0, true, 0.3, 0.5, false, false, true, 1.0));
  EXPECT_EQ(rec.to_scale, 1.0);
  EXPECT_EQ(rec.ends_at_reference, 0);
  EXPECT_EQ(rec.to_one, 1);
  EXPECT_FALSE(InitZoomStepAnimation(&rec, 0, true, 0.3, 1.0, false, false, true, 1.0));
}

TEST(ZoomSteps, ThreeStepsAnimateToOneSeventyFiveInPointEightSeconds) {
  ZoomAnimationRecord rec;
  ASSERT_TRUE(InitZoomStepAnimation(&rec, ZoomStepsForCount(3), true, 0.25, 1.0, false, false, false, 10.0));
  int ticks = 0;
  double end = 0;
  // Exact equality: the last tick has to return the target itself, not a value interpolated close
  // to it.
  EXPECT_EQ(ZatRunToEnd(rec, 1.0, &ticks, &end), 1.75);
  EXPECT_NEAR(end, 0.8, 0.008);
  // Half-way in time the curve is past half-way in value (it eases out).
  ZoomTickResult half = ComputeZoomTick(rec, 10.4, 1.0, 1.2, {0, 0});
  EXPECT_FALSE(half.done);
  EXPECT_GT(half.scale, 1.375);
  EXPECT_LT(half.scale, 1.75);
}

TEST(ZoomSteps, ZoomOutEndsOnTheReferenceFromAbove) {
  ZoomAnimationRecord rec;
  // Nine levels below index 27 would be 18, but a zoom out does not pass the reference, so 0.3 is
  // the target.
  ASSERT_TRUE(InitZoomStepAnimation(&rec, 9, false, 0.3, 1.0, false, false, false, 0.0));
  int ticks = 0;
  double end = 0;
  EXPECT_EQ(ZatRunToEnd(rec, 1.0, &ticks, &end), 0.3);
  EXPECT_EQ(rec.ends_at_reference, 1);
}

TEST(ZoomSteps, ToScaleAndOffset) {
  ZoomAnimationRecord rec;
  ASSERT_TRUE(InitZoomToScaleAnimation(&rec, true, 0.2, 1.0, 2.7, {0, 0}, {10, -20}, 3.0));
  EXPECT_TRUE(ComputeZoomTick(rec, 3.2, 1.0, 1.0, {0, 0}).set_offset);
  EXPECT_EQ(rec.scale_on, 1);
  EXPECT_EQ(rec.offset_on, 1);
  EXPECT_EQ(rec.to_scale, 2.7);
  EXPECT_EQ(rec.ends_at_reference, 0);
  ZoomTickResult r = ComputeZoomTick(rec, 3.2, 1.0, 1.0, {0, 0});
  EXPECT_GT(r.offset.x, 0);
  EXPECT_LT(r.offset.x, 10);
  EXPECT_LT(r.offset.y, 0);
  EXPECT_GT(r.offset.y, -20);
  // 3.81 is past 3.0 + 0.8, so the tick gives the exact targets, whatever scale and offset are
  // passed in.
  r = ComputeZoomTick(rec, 3.81, 1.0, 2.0, {5, -5});
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.scale, 2.7);
  EXPECT_EQ(r.offset.x, 10);
  EXPECT_EQ(r.offset.y, -20);

  // Near the reference the target becomes it.
  ASSERT_TRUE(InitZoomToScaleAnimation(&rec, false, 0.5, 1.0, 0.503, {0, 0}, {0, 0}, 3.0));
  EXPECT_EQ(rec.to_scale, 0.5);
  EXPECT_EQ(rec.ends_at_reference, 1);
  EXPECT_EQ(rec.offset_on, 0);
  // Offset only: done as soon as the offset is there.
  ASSERT_TRUE(InitZoomToScaleAnimation(&rec, false, 0.5, 1.0, 1.0, {0, 0}, {4, 4}, 3.0));
  EXPECT_EQ(rec.scale_on, 0);
  // Only 0.1 s of the animation has passed; without a scale part, reaching the target offset in
  // both x and y ends it, so {3, 4} carries on.
  EXPECT_TRUE(ComputeZoomTick(rec, 3.1, 1.0, 1.0, {4, 4}).done);
  EXPECT_FALSE(ComputeZoomTick(rec, 3.1, 1.0, 1.0, {3, 4}).done);
  // From an offset away from the centre the path starts there.
  ASSERT_TRUE(InitZoomToScaleAnimation(&rec, false, 0.5, 1.0, 1.0, {-30, 8}, {10, 8}, 3.0));
  EXPECT_EQ(rec.from_offset.x, -30);
  ZoomTickResult early = ComputeZoomTick(rec, 3.01, 1.0, 1.0, {-30, 8});
  EXPECT_LT(early.offset.x, 0);
  EXPECT_GT(early.offset.x, -30);
  EXPECT_EQ(early.offset.y, 8);
  // Nothing to do.
  EXPECT_FALSE(InitZoomToScaleAnimation(&rec, true, 0.5, 1.0, 1.0, {1, 2}, {1, 2}, 3.0));
  EXPECT_EQ(rec.ends_at_reference, 1);
}

TEST(ZoomSteps, NullRecordsAndAnExtendTurnsTheScaleOn) {
  EXPECT_FALSE(InitZoomStepAnimation(nullptr, 1, true, 0.2, 1.0, false, false, false, 0.0));
  EXPECT_FALSE(InitZoomToScaleAnimation(nullptr, true, 0.2, 1.0, 2.0, {0, 0}, {0, 0}, 0.0));
  EXPECT_FALSE(EvaluateZoomCurve(nullptr, 1.0, nullptr, nullptr));
  ExtendZoomStepAnimation(nullptr, 1, 1.0, 0.2, 1.0, 0.0);
  ZoomAnimationRecord rec;
  EXPECT_FALSE(EvaluateZoomCurve(&rec, 1.0, nullptr, nullptr));  // no samples yet
  EXPECT_FALSE(InitZoomToScaleAnimation(&rec, true, 0.5, 1.0, 1.0, {0, 0}, {0, 0}, 0.0));
  ASSERT_EQ(rec.scale_on, 0);
  // Extending takes its direction and old target from the record, not from arguments, so both are
  // set by hand: one step in from 1.0 is 1.15.
  rec.zoom_in = 1;
  rec.to_scale = 1.0;
  ExtendZoomStepAnimation(&rec, 1, 1.0, 0.2, 1.0, 0.0);
  EXPECT_EQ(rec.scale_on, 1);
  EXPECT_EQ(rec.to_scale, 1.15);
}

TEST(ZoomSteps, ExtendGoesFurtherAlongTheSlope) {
  ZoomAnimationRecord rec;
  ASSERT_TRUE(InitZoomStepAnimation(&rec, 4, true, 0.2, 1.0, false, false, false, 0.0));
  // The step is added to the old target, not to the current 1.3: index 31 becomes 32, which is
  // 2.01. The start scale and start time become the values passed in.
  ExtendZoomStepAnimation(&rec, 1, 0.5, 0.2, 1.3, 0.3);
  EXPECT_EQ(rec.from_scale, 1.3);
  EXPECT_EQ(rec.to_scale, 2.01);  // one step past 1.75
  EXPECT_EQ(rec.start_time, 0.3);
  // The slope turns control2 but keeps its length, that of (0.01, 0.9): sqrt(0.0001 + 0.81). With
  // slope 0.5 it lands near (0.805, 0.403).
  EXPECT_NEAR(rec.control2.y / rec.control2.x, 0.5, 1e-12);
  EXPECT_NEAR(std::hypot(rec.control2.x, rec.control2.y), std::sqrt(0.8101), 1e-12);
  EXPECT_EQ(rec.control1.x, 0.6);

  ASSERT_TRUE(InitZoomStepAnimation(&rec, 3, false, 0.2, 1.0, false, false, false, 0.0));  // to 0.66
  // On the way out the levels still left to the old target, 25 to 24, are added to the new step,
  // so the earlier presses still count.
  ExtendZoomStepAnimation(&rec, 1, 1.0, 0.2, 0.8, 0.2);
  // From 0.8 (index 25): 25 - 1 - |24 - 25| = 23.
  EXPECT_EQ(rec.to_scale, 0.57);
  // Thirty more steps would run off the bottom of the table; the reference is the floor, and the
  // flag reports that it was reached.
  ExtendZoomStepAnimation(&rec, 30, 1.0, 0.2, 0.3, 0.2);
  EXPECT_EQ(rec.to_scale, 0.2);
  EXPECT_EQ(rec.ends_at_reference, 1);
}
