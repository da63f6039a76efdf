/*
 * Plain arithmetic and table lookups behind key-point moves and face boxes; nothing is remembered
 * between calls. Limits on a move are applied twice: in canvas coordinates by ClampToBounds or
 * NarrowGroupStep, and in photo pixels by CommitPosition, which rounds and then goes through
 * ClampToPhoto. The box functions work on whatever rectangle they are handed, and the demo
 * functions turn a group into two sample points and those into an offset.
 */
#include "KeypointRules.h"

#include <algorithm>
#include <cmath>

#include "edit_operation.h"

// The ranges cover 0 to 23 without gap or overlap, so the first match in KeypointGroupOf is the
// only one.
const KeypointGroupRange kKeypointGroups[kKeypointGroupCount] = {
    {8, 12}, {12, 16}, {18, 24}, {2, 5}, {5, 8}, {0, 2}, {16, 18}};

int32_t KeypointGroupOf(int32_t point) {
  for (int32_t g = 0; g < kKeypointGroupCount; ++g) {
    if (point >= kKeypointGroups[g].first && point < kKeypointGroups[g].end) return g;
  }
  return kKeypointNoGroup;
}

std::vector<int32_t> KeypointGroupMembers(int32_t group) {
  std::vector<int32_t> out;
  if (group < 0 || group >= kKeypointGroupCount) return out;
  for (int32_t i = kKeypointGroups[group].first; i < kKeypointGroups[group].end; ++i) out.push_back(i);
  return out;
}

double ClampToBounds(double value, double min, double max) {
  if (value < min) value = min;
  if (value > max) value = max;
  return value;
}

void NarrowGroupStep(const std::vector<PubQuindle::DPOINT> &positions, const KeypointBounds &b, double *dx,
                     double *dy) {
  // Each marker can cut the step further: with markers at x 10, 30 and 95 and a maximum of 100, a
  // step of 20 ends as 5. Positions must start inside the bounds, or the remaining room is
  // negative and reverses the step.
  for (const PubQuindle::DPOINT &p : positions) {
    if (*dx < 0) *dx = std::max(*dx, b.min_x - p.x);
    else *dx = std::min(*dx, b.max_x - p.x);
    if (*dy < 0) *dy = std::max(*dy, b.min_y - p.y);
    else *dy = std::min(*dy, b.max_y - p.y);
  }
}

namespace {

int32_t RoundHalfUp(double v) {
  // 20.5 gives 21; below zero trunc goes towards zero, so -3 gives -2, which ClampToPhoto raises
  // to 0.
  const double r = std::trunc(v + 0.5);
  // Both limits are handled before the cast, which is undefined for a double outside the int32_t
  // range.
  if (!(r > -2147483648.0)) return INT32_MIN;  // also NaN
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

FeaturePoint ClampToPhoto(int32_t x, int32_t y, int32_t width, int32_t height) {
  // A size below 1 leaves the coordinate as it is, since std::clamp needs its low limit not above
  // its high one.
  if (width >= 1) x = std::clamp(x, 0, width - 1);
  if (height >= 1) y = std::clamp(y, 0, height - 1);
  return {x, y};
}

FeaturePoint CommitPosition(double x, double y, int32_t width, int32_t height) {
  return ClampToPhoto(RoundHalfUp(x), RoundHalfUp(y), width, height);
}

OvaRect ShiftBoxInside(const OvaRect &box, const OvaRect &bounds) {
  OvaRect r = box;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (r.top < bounds.top) r.top = bounds.top, r.bottom = r.top + h;
  if (r.left < bounds.left) r.left = bounds.left, r.right = r.left + w;
  // Bottom and right come last, so they win when the box is larger than the bounds.
  if (r.bottom > bounds.bottom) r.bottom = bounds.bottom, r.top = r.bottom - h;
  if (r.right > bounds.right) r.right = bounds.right, r.left = r.right - w;
  return r;
}

OvaRect DefaultFaceBox(const OvaRect &bounds) {
  const double w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  double bw, bh;
  // Both branches and the caps keep a 4 to 5 shape: at h = 600, 384 x 480 becomes 140 x 175.
  if (w >= h) bw = 0.64 * h, bh = 0.8 * h;
  else bw = 0.8 * w, bh = w;
  bw = std::min(bw, 140.0);
  bh = std::min(bh, 175.0);
  const int32_t left = bounds.left + static_cast<int32_t>((w - bw) / 2);
  const int32_t top = bounds.top + static_cast<int32_t>((h - bh) / 2);
  return {left, top, left + static_cast<int32_t>(bw), top + static_cast<int32_t>(bh)};
}

bool ShouldResubmit(const CleanupParams *cleanup, const EffectParams *effect) {
  if (!cleanup || !effect) return false;
  // Only bit 0 of EnableCleanup counts, while any non-zero manual switch does.
  return ((cleanup->EnableCleanup & 1) && cleanup->ManualFaceCleanup.Enable) || IsAnyEffectEnabled(effect);
}

bool DemoZoomPoints(int32_t group, int32_t *a, int32_t *b) {
  switch (group) {
    // An eye and the eyebrow above it share a target, taken from the eyebrow's end points.
    case 0: case 3: *a = 2, *b = 4; return true;
    case 1: case 4: *a = 5, *b = 7; return true;
    case 2: *a = 18, *b = 20; return true;
    case 6: *a = 16, *b = 17; return true;
    default: return false;
  }
}

PubQuindle::DPOINT DemoZoomOffset(int32_t w, int32_t h, const FeaturePoint &a, const FeaturePoint &b) {
  // Half the image size less the midpoint: width 600 with x 180 and 240 gives 90.
  return {(static_cast<double>(w) - a.x - b.x) * 0.5, (static_cast<double>(h) - a.y - b.y) * 0.5};
}
