// The zoom machinery the compare viewers share: the 38-step zoom table, the eased 0.8 s curve
// (a cubic from (0, 0) to (2, 1) sampled 60 times a second), the animation record and the
// computation of one animation tick. Plain data and functions; the viewers own the timers.
#ifndef LUMETTA_EDIT_VIEW_ZOOM_ANIMATION_H
#define LUMETTA_EDIT_VIEW_ZOOM_ANIMATION_H

#include <cstdint>
#include <vector>

inline constexpr int kZoomLevelCount = 38;
extern const double ZoomLevelTable[kZoomLevelCount];

inline constexpr double kZoomDuration = 0.8;        // seconds
inline constexpr double kZoomSnap = 0.005;          // a target this near the reference becomes it
inline constexpr double kZoomEqual = 1e-6;          // scales and offsets this close are equal
inline constexpr double kZoomMaxScale = 4.0;
inline constexpr double kWheelCollect = 0.08;       // seconds
inline constexpr double kWheelExtend = 0.05;        // seconds

struct ZoomPoint {
  double x, y;
};

struct ZoomCurveSample {
  double x, y;  // both times 65535
  double slope;
};

struct ZoomAnimationRecord {
  ZoomAnimationRecord();  // fills the weight table

  double from_scale = 0, to_scale = 0;
  ZoomPoint from_offset{0, 0}, to_offset{0, 0};
  uint8_t scale_on = 0;
  uint8_t offset_on = 0;
  uint8_t ends_at_reference = 0;  // the target is the fit scale: end in fit-in mode
  uint8_t to_one = 0;
  uint8_t zoom_in = 0;
  double start_time = 0;  // seconds of the framework clock
  uint8_t keep_mouse_point = 0;
  std::vector<ZoomCurveSample> samples;  // sample_count + 1 entries
  int32_t sample_count = 0;
  ZoomPoint control1{0, 0}, control2{0, 0};
  double weights[49][4];  // Bernstein weights of t = i / 48
};

// 0 at or below 0.01, 37 at or above 4.0; else the nearer of the two table steps around the
// scale (the upper one from the midpoint on).
int GetZoomLevelIndex(double scale);
// Table steps for a count of collected zoom steps: 1, 2, 4, 6, 7, then n + 3.
int ZoomStepsForCount(int count);

// Rebuilds the samples when the sample count or a control point changed.
void SetZoomCurve(ZoomAnimationRecord *record, double duration, ZoomPoint p1, ZoomPoint p2);
// The curve's y and slope dy/dx at x = u (0..2); false without samples or outside them.
bool EvaluateZoomCurve(const ZoomAnimationRecord *record, double u, double *y, double *slope);

// The record cleared: scale on, everything else off and zero (the samples are kept).
void ClearZoomAnimation(ZoomAnimationRecord *record);

// A step zoom by `steps` table steps, to the reference scale or to 1.0; `now` is the start time.
// False when there is nothing to animate.
bool InitZoomStepAnimation(ZoomAnimationRecord *record, int steps, bool zoom_in, double reference, double current,
                           bool keep_mouse_point, bool to_reference, bool to_one, double now);
bool InitZoomToScaleAnimation(ZoomAnimationRecord *record, bool zoom_in, double reference, double current,
                              double target, ZoomPoint current_offset, ZoomPoint target_offset, double now);
// A running step zoom restarted further in its direction, leaving along `slope`.
void ExtendZoomStepAnimation(ZoomAnimationRecord *record, int steps, double slope, double reference, double current,
                             double now);

// What one tick sets.
struct ZoomTickResult {
  bool done = false;
  bool set_scale = false;
  double scale = 0;
  bool set_offset = false;
  ZoomPoint offset{0, 0};
};
// The tick at `stamp` seconds (frequency 1.0) for the viewer's current scale and offset. On the
// done tick `scale` and `offset` are the targets; the caller applies fit-in or the range check.
ZoomTickResult ComputeZoomTick(const ZoomAnimationRecord &record, double stamp, double frequency,
                               double current_scale, ZoomPoint current_offset);
// Seconds since the animation's start, as the tick counts them.
inline double ZoomElapsed(const ZoomAnimationRecord &record, double stamp, double frequency) {
  return (stamp - record.start_time) / frequency;
}

#endif  // LUMETTA_EDIT_VIEW_ZOOM_ANIMATION_H
