// The skin-area view's arithmetic: the overlay markers from a mask and a threshold, the markers
// from the painted layer, the mask values a commit writes, the face boxes stamped into the mask,
// the half-size rule for large photos and the brush size.
#ifndef LUMETTA_EDIT_VIEW_SKIN_SELECT_LOGIC_H
#define LUMETTA_EDIT_VIEW_SKIN_SELECT_LOGIC_H

#include <cstdint>
#include <vector>

#include "face_info.h"

// Overlay pixel {B, G, R, marker}; the marker is the opacity and the area state.
inline constexpr uint8_t kSkinOverlayBlue = 0, kSkinOverlayGreen = 115, kSkinOverlayRed = 195;
inline constexpr uint8_t kSkinMarked = 101, kSkinUnmarked = 1, kSkinPainted = 100, kSkinErased = 0;
inline constexpr int32_t kSkinDefaultThreshold = 30, kSkinDefaultMaxSize = 2000, kSkinDefaultMaxFaceMultiple = 6;
inline constexpr int32_t kSkinUndoDepth = 30, kSkinMaxFaceBoxes = 20;

// A mask value and the marker already there (-1 when there is no overlay yet) give the new
// marker, which is also the layer's value: above the threshold marked; else unmarked, but a zero
// marker of an existing overlay stays zero.
uint8_t SkinMarkerFromMask(uint8_t mask_value, int32_t threshold, int32_t old_marker);
// The painted layer's value as a marker: 121 and above painted (100), 1..120 as they are, 0 erased.
uint8_t SkinMarkerFromLayer(uint8_t layer_value);
// What a commit writes for a marker: painted 255, erased 0, anything else keeps the mask value;
// `changed` is set when the value differs.
uint8_t SkinCommitValue(uint8_t marker, uint8_t mask_value, bool *changed);

// A box in image rows counted from the top; right and bottom exclusive once clipped.
struct SkinBox {
  int32_t left, top, right, bottom;
};
// The eye, eye and mouth boxes of every qualifying face (at most 20 faces): key points divided by
// the working scale; on a photo larger than max_size both ways, faces smaller than the photo by
// more than max_face_multiple are skipped.
std::vector<SkinBox> SkinFaceBoxes(const std::vector<CFaceFeaturePointsParam> &faces, int32_t photo_w,
                                   int32_t photo_h, int32_t max_size, int32_t max_face_multiple, double working_scale);
// Stamps the boxes into an 8-bit bottom-up mask (rows of `pitch` bytes): with an automatic mask
// every pixel becomes 255, with the user's only the non-zero ones.
void SkinStampFaceBoxes(uint8_t *mask, int32_t w, int32_t h, int32_t pitch, const std::vector<SkinBox> &boxes,
                        bool automatic);

// Whether the photo is decoded again at half size for the window (and the tips shown).
bool SkinNeedsHalfSize(int64_t w, int64_t h, int32_t max_size);

// The brush for a screen size at a viewer scale: radius trunc(size / scale + 0.5), diameter
// 2 * radius - 1, doubled on a high-resolution screen. False for a size of 0 or less.
struct SkinBrush {
  int32_t radius, diameter;
};
bool SkinBrushForSize(int32_t screen_size, double scale, bool hi_res, SkinBrush *out);

// The panel's tools and sizes: brush 0, eraser 1, pan 3; radii in view points.
inline constexpr int32_t kSkinToolBrush = 0, kSkinToolEraser = 1, kSkinToolPan = 3;
inline constexpr int32_t kSkinSizeCount = 5;
inline constexpr int32_t kSkinSizeRadii[kSkinSizeCount] = {10, 20, 40, 60, 80};
inline constexpr uint32_t kSkinUsageBrushSize = 3003, kSkinUsageEraserSize = 3004;
struct SkinToolState {
  int32_t tool = kSkinToolBrush, brush_radius = 10, eraser_radius = 10;
};
struct SkinUsage {
  uint32_t code = 0;  // 0 when nothing is reported
  int32_t index = 0;
};
// A radius's index in the size table; one outside it counts as 0.
int32_t SkinSizeIndex(int32_t radius);
// A click on size box `index` of the brush or the eraser row: under the pan tool the row's tool
// becomes current first; then the current tool's radius changes and is reported.
SkinUsage SkinClickSize(SkinToolState *state, bool eraser_row, int32_t index);
// "]" (larger) or "[": the visible row's next box, clicked. The brush row counts as visible when
// `brush_row_visible`; the new index is returned.
int32_t SkinStepSize(SkinToolState *state, bool brush_row_visible, bool larger, SkinUsage *usage);

#endif
