// The rules of key-point adjustment that need no window: the seven key-point groups, the
// movement bounds and the clamping of single and group moves, the rounding of a committed point
// into the photo, the face box placed inside the displayed photo and its default size, the
// resubmit condition and the sample view's zoom target for a group.
#ifndef LUMETTA_EDIT_VIEW_KEYPOINT_RULES_H
#define LUMETTA_EDIT_VIEW_KEYPOINT_RULES_H

#include <cstdint>
#include <vector>

#include "OvaRect.h"
#include "quindle/QuiBase.h"
#include "cleanup_params.h"
#include "effect_params.h"
#include "face_info.h"

inline constexpr uint32_t kKeypointFail = 0x80000008u;
inline constexpr int32_t kKeypointNoGroup = 7;
inline constexpr int32_t kKeypointGroupCount = 7;
inline constexpr double kKeypointArrowStep = 2;
inline constexpr double kDemoBlinkSeconds = 0.5;
inline constexpr double kDemoZoomScale = 0.9;
inline constexpr uint32_t kKeypointBlinkCode = 10;
inline constexpr uint32_t kFaceIncludeAction = 3102;
// Platform key codes of the tools.
inline constexpr uint32_t kKeyTab = 48, kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126;
inline constexpr uint32_t kShiftModifier = 0x20000;

// Groups: 0 left eye, 1 right eye, 2 mouth, 3 left eyebrow, 4 right eyebrow, 5 face sides, 6 nose.
struct KeypointGroupRange {
  int32_t first, end;  // [first, end)
};
extern const KeypointGroupRange kKeypointGroups[kKeypointGroupCount];

// The group of key point `point`; kKeypointNoGroup outside 0 to 23.
int32_t KeypointGroupOf(int32_t point);
// The key points of group `group` in index order; empty for any other value.
std::vector<int32_t> KeypointGroupMembers(int32_t group);
// Whether the group can be grabbed on the photo (the eyes and the mouth).
inline bool KeypointGroupGrabbable(int32_t group) { return group >= 0 && group <= 2; }

// Where markers may go, in the canvas' coordinates.
struct KeypointBounds {
  double min_x, max_x, min_y, max_y;
};
// Raised to the minimum, then lowered to the maximum.
double ClampToBounds(double value, double min, double max);
// The step (dx, dy) narrowed so that no marker at `positions` leaves the bounds.
void NarrowGroupStep(const std::vector<PubQuindle::DPOINT> &positions, const KeypointBounds &bounds, double *dx,
                     double *dy);

// A committed photo position: each coordinate the integer part of (value + 0.5), then kept on the
// photo's pixels, 0 to width - 1 and 0 to height - 1 (a marker at the right or bottom edge of the
// displayed photo maps to width or height, one past the last pixel).
FeaturePoint CommitPosition(double x, double y, int32_t width, int32_t height);
// The same for a point already in integer photo pixels.
FeaturePoint ClampToPhoto(int32_t x, int32_t y, int32_t width, int32_t height);

// The face box moved (keeping its size) into `bounds`: down to its top, right to its left, then up
// to its bottom and left to its right, in this order.
OvaRect ShiftBoxInside(const OvaRect &box, const OvaRect &bounds);
// The box given to a face without a rectangle, centred in `bounds`: 0.64 h wide and 0.8 h high
// when w >= h, else 0.8 w wide and w high, and at most 140 wide and 175 high.
OvaRect DefaultFaceBox(const OvaRect &bounds);

// The edit is submitted again when both records exist and either the clean-up master switch and
// the manual skin-softening switch are on, or any effect is on.
bool ShouldResubmit(const CleanupParams *cleanup, const EffectParams *effect);

// The sample view for a group: false for the face sides (fit the photo) and for groups without
// a target; else the two sample key points whose midpoint is centred.
bool DemoZoomPoints(int32_t group, int32_t *a, int32_t *b);
// The offset that centres the midpoint of a and b on an image of w x h (photo pixels).
PubQuindle::DPOINT DemoZoomOffset(int32_t w, int32_t h, const FeaturePoint &a, const FeaturePoint &b);

#endif  // LUMETTA_EDIT_VIEW_KEYPOINT_RULES_H
