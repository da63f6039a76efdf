// The arithmetic of the spot-removal window: a click turned into a stored spot, the spot list's
// append and comparison, the zoom field's filter and percentage, and the five spot sizes.
#ifndef LUMETTA_EDIT_VIEW_DESPOT_LOGIC_H
#define LUMETTA_EDIT_VIEW_DESPOT_LOGIC_H

#include <cstdint>
#include <optional>
#include <string>

#include "spot_params.h"

// On a screen with a backing scale above 1 the stored radius is doubled.
inline constexpr double kSpotHiResRadiusFactor = 2.0;
// A press and release further apart than this in x or y is a drag, not a click.
inline constexpr double kSpotClickSlop = 4.0;
inline constexpr int32_t kSpotSizeCount = 5;
inline constexpr int32_t kSpotSizes[kSpotSizeCount] = {10, 20, 40, 60, 80};
inline constexpr int32_t kSpotToolSpot = 2, kSpotToolPan = 3;
inline constexpr int32_t kSpotUsageSize = 3002;
inline constexpr int32_t kSpotRunType = 0x10000;
inline constexpr int32_t kSpotImageReady = 16;
inline constexpr double kSpotMaxScale = 4.0;

// The stored entry for a click on the photo at column `px` and at `above_bottom` rows from the
// photo's bottom edge, on a photo `height` high shown at `scale` with the panel's `radius` in
// view points: x = column + 12, y = height - above_bottom (the row counted from the top).
SpotParams::Spot MakeSpotEntry(double px, double above_bottom, int32_t height, double scale, int32_t radius,
                               bool hi_res);
// Appends `spot` unless the list holds kMaxSpotCount or more (or a count below 0); whether it did.
bool AppendSpot(SpotParams *list, const SpotParams::Spot &spot);
// The count clamped to 0..kMaxSpotCount.
void ClampSpotCount(SpotParams *list);
// The photo's list (null: none) agrees with the view's: same count and the same 500 entries.
bool SpotListsAgree(const SpotParams *photo, const SpotParams &view);
// A press at (dx, dy) and release at (ux, uy) that moved more than the slop.
bool IsSpotDrag(double dx, double dy, double ux, double uy);

// The zoom field's text after a change: the new text to set, or nullopt to leave it alone.
std::optional<std::string> FilterZoomText(const std::string &text);
// A percentage from the zoom field within [lowest, highest]; nullopt when invalid.
std::optional<int32_t> ParseZoomPercent(const std::string &text, int32_t lowest, int32_t highest);
// "%d%%" of scale x 100, truncated.
std::string ZoomPercentText(double scale);

// The size table's index of `radius`; a radius outside the table counts as 0.
int32_t SpotSizeIndex(int32_t radius);
// The index one step larger or smaller than that of `radius`, clamped to the table.
int32_t SteppedSpotSizeIndex(int32_t radius, bool larger);



// `format` with its first two "%d" or "%i" replaced by `a` and `b`; a format with any other
// placeholder, or not exactly two, stays as it is.
std::string FormatTwoInts(const std::string &format, int32_t a, int32_t b);
#endif  // LUMETTA_EDIT_VIEW_DESPOT_LOGIC_H
