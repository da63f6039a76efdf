// The zoom table, the eased curve and the animation steps of the compare viewers.
#include "ZoomAnimation.h"

#include <algorithm>
#include <cmath>

// Turns collected zoom steps or a target scale into an eased animation and works out the scale and
// offset of each tick. An Init function fills the record with start and target values, builds the
// curve samples and stores the start time. ComputeZoomTick then maps the elapsed time to progress
// on that curve without changing the record. ExtendZoomStepAnimation restarts a running step zoom
// from the current scale. The table must stay in ascending order, because the index search depends
// on it.
const double ZoomLevelTable[kZoomLevelCount] = {
    0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1,  0.11, 0.12, 0.13, 0.14, 0.16, 0.19, 0.21, 0.25, 0.28,
    0.33, 0.38, 0.43, 0.5,  0.57, 0.66, 0.76, 0.87, 1.0,  1.15, 1.32, 1.52, 1.75, 2.01, 2.31, 2.66, 3.06, 3.52, 4.0};

namespace {

constexpr int kLastLevel = kZoomLevelCount - 1;
constexpr double kCurveScale = 65535.0;
constexpr ZoomPoint kControl1{0.6, 0.9};
constexpr ZoomPoint kControl2{0.01, 0.9};

void BernsteinWeights(double t, double w[4]) {
  // The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
  const double s = 1.0 - t;
  w[0] = s * s * s;
  w[1] = 3.0 * s * s * t;
  w[2] = 3.0 * s * t * t;
  w[3] = t * t * t;
}

// The target of a step zoom that lands on table index `index`, snapped to the reference scale
// (and, zooming out, to 1.0 nearby).
double StepTarget(int index, bool zoom_in, double reference) {
  double to = ZoomLevelTable[index];
  if (zoom_in) {
    // With a reference of 0.497, a step onto 0.5 is 0.003 away and ends at 0.497.
    if (std::fabs(to - reference) <= kZoomSnap) to = reference;
    return to;
  }
  // Zooming out stops at the reference: a step onto 0.28 with a reference of 0.33 ends at 0.33.
  to = std::max(to, reference);
  if (std::fabs(to - reference) <= kZoomSnap) to = reference;
  else if (to >= 0.95 && to <= 1.05) to = 1.0;
  return to;
}

void ClearNothingToAnimate(ZoomAnimationRecord *record) {
  // ClearZoomAnimation switches the scale on, so it has to run before scale_on is set to 0.
  ClearZoomAnimation(record);
  record->scale_on = 0;
  record->ends_at_reference = 1;
}

}  // namespace

ZoomAnimationRecord::ZoomAnimationRecord() {
  // Both ends are included, which makes 49 rows.
  for (int i = 0; i <= 48; ++i) BernsteinWeights(i / 48.0, weights[i]);
}

int GetZoomLevelIndex(double scale) {
  if (scale <= ZoomLevelTable[0]) return 0;
  if (scale >= ZoomLevelTable[kLastLevel]) return kLastLevel;
  // The walk stops at the last but one entry at the latest, so i + 1 stays inside the table. For
  // 1.08 it stops at index 27 (1.0); the midpoint to 1.15 is 1.075, so the answer is 28.
  int i = 0;
  while (i + 1 < kLastLevel && ZoomLevelTable[i + 1] <= scale) ++i;
  const double mid = (ZoomLevelTable[i] + ZoomLevelTable[i + 1]) * 0.5;
  return scale >= mid ? i + 1 : i;
}

int ZoomStepsForCount(int count) {
  static const int kSteps[] = {0, 1, 2, 4, 6, 7};
  if (count <= 0) return 0;
  // Quick presses go further than their count: three move 4 table entries, five move 7 and six
  // move 9.
  return count < 6 ? kSteps[count] : count + 3;
}

void SetZoomCurve(ZoomAnimationRecord *record, double duration, ZoomPoint p1, ZoomPoint p2) {
  if (!record) return;
  // 0.8 s gives 48 samples; 0.1 s would give 6 and is raised to 20.
  const int count = std::clamp(static_cast<int>(duration * 60.0), 20, 2000);
  // The samples depend only on the count and the control points, so an unchanged curve is kept as
  // it is.
  if (count == record->sample_count && p1.x == record->control1.x && p1.y == record->control1.y &&
      p2.x == record->control2.x && p2.y == record->control2.y && !record->samples.empty()) {
    return;
  }
  record->sample_count = count;
  record->control1 = p1;
  record->control2 = p2;
  record->samples.assign(static_cast<size_t>(count) + 1, ZoomCurveSample{0, 0, 0});
  for (int i = 0; i <= count; ++i) {
    double own[4];
    const double *w = own;
    // The table holds the 0.8 s curve's parameters; other counts compute theirs.
    if (count == 48) w = record->weights[i];
    else BernsteinWeights(static_cast<double>(i) / count, own);
    // Start (0, 0), end (2, 1).
    record->samples[i].x = (w[1] * p1.x + w[2] * p2.x + 2.0 * w[3]) * kCurveScale;
    // At the last sample only w[3] is left, so x ends at 131070 and y at 65535.
    record->samples[i].y = (w[1] * p1.y + w[2] * p2.y + w[3]) * kCurveScale;
  }
  auto slope = [&](int a, int b) {
    const double dx = record->samples[b].x - record->samples[a].x;
    // Two samples at the same x give slope 0 instead of a division by zero.
    return dx != 0 ? (record->samples[b].y - record->samples[a].y) / dx : 0.0;
  };
  record->samples[0].slope = slope(0, 1);
  // Inner samples take the slope between their two neighbours; the two ends have only one
  // neighbour each.
  for (int i = 1; i < count; ++i) record->samples[i].slope = slope(i - 1, i + 1);
  record->samples[count].slope = slope(count - 1, count);
}

bool EvaluateZoomCurve(const ZoomAnimationRecord *record, double u, double *y, double *slope) {
  if (!record || record->samples.size() < 2) return false;
  const std::vector<ZoomCurveSample> &s = record->samples;
  const double x = u * kCurveScale;
  int lo = 0, hi = static_cast<int>(s.size()) - 1;
  // The ends themselves are allowed: u = 0 and u = 2 hit the first and last sample.
  if (x < s[lo].x || x > s[hi].x) return false;
  // Halving the range works only because x rises along the samples; it ends on an exact hit or on
  // two neighbours around x.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (s[mid].x == x) {
      lo = hi = mid;
      break;
    }
    if (s[mid].x < x) lo = mid;
    else hi = mid;
  }
  double value, dydx;
  if (s[lo].x == x) {
    value = s[lo].y;
    dydx = s[lo].slope;
  } else if (s[hi].x == x) {
    value = s[hi].y;
    dydx = s[hi].slope;
  } else if (s[hi].x == s[lo].x) {
    value = s[lo].y;
    dydx = s[lo].slope;
  } else {
    // Between samples y is interpolated linearly and the slope is that of the straight piece, not
    // the stored one.
    const double f = (x - s[lo].x) / (s[hi].x - s[lo].x);
    value = s[lo].y + (s[hi].y - s[lo].y) * f;
    dydx = (s[hi].y - s[lo].y) / (s[hi].x - s[lo].x);
  }
  if (y) *y = value / kCurveScale;
  if (slope) *slope = dydx;
  return true;
}

// The control points and sample count stay as well, so the next SetZoomCurve can reuse the curve.
void ClearZoomAnimation(ZoomAnimationRecord *record) {
  if (!record) return;
  record->from_scale = record->to_scale = 0;
  record->from_offset = record->to_offset = ZoomPoint{0, 0};
  record->scale_on = 1;
  record->offset_on = 0;
  record->ends_at_reference = 0;
  record->to_one = 0;
  record->zoom_in = 0;
  record->start_time = 0;
  record->keep_mouse_point = 0;
}

bool InitZoomStepAnimation(ZoomAnimationRecord *record, int steps, bool zoom_in, double reference, double current,
                           bool keep_mouse_point, bool to_reference, bool to_one, double now) {
  if (!record) return false;
  ClearZoomAnimation(record);
  record->zoom_in = zoom_in;
  record->ends_at_reference = to_reference;
  record->to_one = to_one;
  record->keep_mouse_point = keep_mouse_point;
  record->from_scale = current;
  // The reference wins when both `to_reference` and `to_one` are set; `steps` counts only when
  // neither is.
  if (to_reference) {
    record->to_scale = reference;
  } else if (to_one) {
    record->to_scale = 1.0;
  } else {
    const int i0 = GetZoomLevelIndex(current);
    // From 1.0 (index 27), 4 steps in reach index 31, which is 1.75; the index is held at the ends
    // of the table.
    const int i = zoom_in ? std::min(i0 + steps, kLastLevel) : std::max(i0 - steps, 0);
    record->to_scale = StepTarget(i, zoom_in, reference);
    // Tested on the result, since StepTarget may have moved it to the reference.
    record->ends_at_reference = std::fabs(record->to_scale - reference) <= kZoomEqual;
  }
  if (std::fabs(record->to_scale - record->from_scale) <= kZoomEqual) {
    ClearNothingToAnimate(record);
    return false;
  }
  SetZoomCurve(record, kZoomDuration, kControl1, kControl2);
  record->start_time = now;
  return true;
}

bool InitZoomToScaleAnimation(ZoomAnimationRecord *record, bool zoom_in, double reference, double current,
                              double target, ZoomPoint current_offset, ZoomPoint target_offset, double now) {
  if (!record) return false;
  ClearZoomAnimation(record);
  record->zoom_in = zoom_in;
  // An unchanged scale still allows an animation of the offset alone.
  if (std::fabs(target - current) <= kZoomEqual) {
    record->scale_on = 0;
  } else {
    record->from_scale = current;
    // A target within 0.005 of the reference becomes the reference, which also sets
    // ends_at_reference.
    record->to_scale = std::fabs(target - reference) <= kZoomSnap ? reference : target;
    record->ends_at_reference = std::fabs(record->to_scale - reference) <= kZoomEqual;
  }
  if (std::fabs(target_offset.x - current_offset.x) > kZoomEqual ||
      std::fabs(target_offset.y - current_offset.y) > kZoomEqual) {
    record->offset_on = 1;
    record->from_offset = current_offset;
    record->to_offset = target_offset;
  }
  if (!record->scale_on && !record->offset_on) {
    ClearNothingToAnimate(record);
    return false;
  }
  SetZoomCurve(record, kZoomDuration, kControl1, kControl2);
  record->start_time = now;
  return true;
}

void ExtendZoomStepAnimation(ZoomAnimationRecord *record, int steps, double slope, double reference, double current,
                             double now) {
  if (!record) return;
  const int i0 = GetZoomLevelIndex(current), it = GetZoomLevelIndex(record->to_scale);
  record->from_scale = current;
  // New steps count from the old target. Zooming in at 1.15 (index 28), two more reach index 30,
  // 1.52. Zooming out from index 27 towards 25, one more gives 27 - 1 - 2 = 24.
  const int i = record->zoom_in ? std::min(it + steps, kLastLevel) : std::max(i0 - steps - std::abs(it - i0), 0);
  record->to_scale = StepTarget(i, record->zoom_in, reference);
  record->ends_at_reference = std::fabs(record->to_scale - reference) <= kZoomEqual;
  // The second control point lies along the current slope, 0.9 from the start.
  const double q = std::sqrt(0.8101 / (slope * slope + 1.0));
  SetZoomCurve(record, kZoomDuration, kControl1, ZoomPoint{q, q * slope});
  record->start_time = now;
  // A record that was moving only its offset would otherwise ignore the new scale target.
  record->scale_on = 1;
}

ZoomTickResult ComputeZoomTick(const ZoomAnimationRecord &record, double stamp, double frequency,
                               double current_scale, ZoomPoint current_offset) {
  ZoomTickResult r;
  const double elapsed = ZoomElapsed(record, stamp, frequency);
  // Before the start (a clock that went back) the curve stands at its beginning.
  const double u = 2.0 * std::clamp(elapsed, 0.0, kZoomDuration) / kZoomDuration;
  double p = 0;
  // Without a usable curve the progress stays at the start and jumps to the target at the end of
  // the duration.
  if (!EvaluateZoomCurve(&record, u, &p, nullptr)) p = u >= 2.0 ? 1.0 : 0.0;
  p = std::min(1.0, p);
  r.done = elapsed >= kZoomDuration;
  // Reaching the target early also ends the animation. While the scale is animated, the offset has
  // no say in this.
  if (record.scale_on) {
    r.done = r.done || std::fabs(record.to_scale - current_scale) <= kZoomEqual;
  } else if (record.offset_on) {
    r.done = r.done || (std::fabs(record.to_offset.x - current_offset.x) <= kZoomEqual &&
                        std::fabs(record.to_offset.y - current_offset.y) <= kZoomEqual);
  }
  if (record.scale_on) {
    r.set_scale = true;
    const double from = record.from_scale, to = record.to_scale;
    // The last tick sets the exact target, so no rounding from the curve remains; before it, the
    // min and max keep the scale from passing the target.
    if (r.done) r.scale = to;
    else if (record.zoom_in) r.scale = std::min(from + (to - from) * p, to);
    else r.scale = std::max(from - (from - to) * p, to);
  }
  if (record.offset_on) {
    r.set_offset = true;
    auto step = [&](double from, double to) {
      if (r.done) return to;
      const double v = from + (to - from) * p;
      // Each axis takes its direction from its own values, since x may grow while y shrinks.
      return to >= from ? std::min(v, to) : std::max(v, to);
    };
    r.offset = {step(record.from_offset.x, record.to_offset.x), step(record.from_offset.y, record.to_offset.y)};
  }
  return r;
}
