/*
 * Does the pixel, box and radius arithmetic of the skin-area window and keeps nothing between
 * calls. Mask and painted layer values become overlay markers, and a commit turns markers back
 * into mask values. Face key points become eye and mouth boxes, which are then stamped into the
 * mask. Size clicks and steps pick from one table of radii and edit a tool state that the caller
 * owns.
 */
#include "SkinSelectLogic.h"

#include <algorithm>

// With a threshold of 30, a mask value of 31 gives 101 and 30 gives 1. An old marker of 0 stays 0
// at 30, but becomes 101 at 31.
uint8_t SkinMarkerFromMask(uint8_t mask_value, int32_t threshold, int32_t old_marker) {
  if (mask_value > threshold) return kSkinMarked;
  if (old_marker == 0) return kSkinErased;
  return kSkinUnmarked;
}

uint8_t SkinMarkerFromLayer(uint8_t layer_value) {
  // The cut lies above kSkinMarked, so 101 stays 101 while 121 becomes 100.
  if (layer_value >= 121) return kSkinPainted;
  return layer_value;
}

uint8_t SkinCommitValue(uint8_t marker, uint8_t mask_value, bool *changed) {
  uint8_t out = mask_value;
  if (marker == kSkinPainted) out = 255;
  else if (marker == kSkinErased) out = 0;
  // The flag is set but not cleared here, so one flag can serve a whole image if the caller starts
  // it at false.
  if (out != mask_value && changed) *changed = true;
  return out;
}

namespace {

// The bounding box of key points first..last, scaled down and truncated.
SkinBox SkinPointBounds(const CFaceFeaturePointsParam &face, int first, int last, double scale) {
  SkinBox b{0, 0, 0, 0};
  for (int i = first; i <= last; ++i) {
    const int32_t x = static_cast<int32_t>(face.keyPoints[i].x / scale);
    const int32_t y = static_cast<int32_t>(face.keyPoints[i].y / scale);
    if (i == first) b = {x, y, x, y};
    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
    b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
  }
  return b;
}

}  // namespace

std::vector<SkinBox> SkinFaceBoxes(const std::vector<CFaceFeaturePointsParam> &faces, int32_t photo_w,
                                   int32_t photo_h, int32_t max_size, int32_t max_face_multiple, double working_scale) {
  std::vector<SkinBox> boxes;
  if (working_scale <= 0) return boxes;
  const bool large = photo_w > max_size && photo_h > max_size;
  int kept = 0;
  for (const CFaceFeaturePointsParam &face : faces) {
    if (kept >= kSkinMaxFaceBoxes) break;
    if (large) {
      const double fw = face.right - face.left, fh = face.bottom - face.top;
      // With a 6000 by 4000 photo and a multiple of 6, a face of 1000 by 700 passes and one 900
      // wide is skipped. Skipped faces don't count toward the limit.
      if (fw <= 0 || fh <= 0 || photo_w / fw > max_face_multiple || photo_h / fh > max_face_multiple) continue;
    }
    ++kept;
    // Points 8..11 and 12..15 the eyes (each widened toward its outer side), 18..21 the mouth.
    SkinBox e = SkinPointBounds(face, 8, 11, working_scale);
    int32_t w = e.right - e.left, h = e.bottom - e.top;
    // An eye spanning 100 to 130 across and 50 to 62 down gives {100, 38, 140, 66}.
    boxes.push_back({e.left, e.top - h, e.right + w / 3, e.bottom + h / 3});
    e = SkinPointBounds(face, 12, 15, working_scale);
    w = e.right - e.left, h = e.bottom - e.top;
    boxes.push_back({e.left - w / 3, e.top - h, e.right, e.bottom + h / 3});
    e = SkinPointBounds(face, 18, 21, working_scale);
    h = e.bottom - e.top;
    boxes.push_back({e.left, e.top - h, e.right, e.bottom + h / 5});
  }
  return boxes;
}

void SkinStampFaceBoxes(uint8_t *mask, int32_t w, int32_t h, int32_t pitch, const std::vector<SkinBox> &boxes,
                        bool automatic) {
  if (!mask || w <= 0 || h <= 0) return;
  for (const SkinBox &box : boxes) {
    // Clamping keeps the writes inside the mask and empties a box that lies wholly outside. With h
    // at 100, image rows 10 to 19 are bitmap rows 80 to 89.
    const int32_t left = std::clamp(box.left, 0, w), right = std::clamp(box.right, 0, w);
    const int32_t top = std::clamp(box.top, 0, h), bottom = std::clamp(box.bottom, 0, h);
    // Bottom-up rows: image row r is bitmap row h - 1 - r.
    for (int32_t row = h - bottom; row < h - top; ++row) {
      uint8_t *p = mask + static_cast<int64_t>(row) * pitch;
      for (int32_t x = left; x < right; ++x)
        if (automatic || p[x] != 0) p[x] = 255;
    }
  }
}

bool SkinNeedsHalfSize(int64_t w, int64_t h, int32_t max_size) {
  // Area counts, not the sides: with max_size 2000, 4000 by 1000 is not over the limit and 4000 by
  // 1001 is.
  return w * h > static_cast<int64_t>(max_size) * max_size;
}

bool SkinBrushForSize(int32_t screen_size, double scale, bool hi_res, SkinBrush *out) {
  if (screen_size <= 0 || scale <= 0 || !out) return false;
  // Size 10 at scale 0.25 gives radius 40 and diameter 79, or 158 with hi_res.
  const int32_t r = static_cast<int32_t>(screen_size / scale + 0.5);
  out->radius = r;
  out->diameter = (2 * r - 1) * (hi_res ? 2 : 1);
  return true;
}

int32_t SkinSizeIndex(int32_t radius) {
  for (int32_t i = 0; i < kSkinSizeCount; ++i)
    if (kSkinSizeRadii[i] == radius) return i;
  return 0;
}

// Outside the pan tool the row is ignored: with the brush current, a click in the eraser row
// changes the brush radius.
SkinUsage SkinClickSize(SkinToolState *state, bool eraser_row, int32_t index) {
  SkinUsage usage;
  if (!state || index < 0 || index >= kSkinSizeCount) return usage;
  if (state->tool == kSkinToolPan) state->tool = eraser_row ? kSkinToolEraser : kSkinToolBrush;
  if (state->tool == kSkinToolEraser) {
    state->eraser_radius = kSkinSizeRadii[index];
    usage = {kSkinUsageEraserSize, index};
  } else if (state->tool == kSkinToolBrush) {
    state->brush_radius = kSkinSizeRadii[index];
    usage = {kSkinUsageBrushSize, index};
  }
  return usage;
}

int32_t SkinStepSize(SkinToolState *state, bool brush_row_visible, bool larger, SkinUsage *usage) {
  if (!state) return 0;
  const int32_t radius = brush_row_visible ? state->brush_radius : state->eraser_radius;
  // At either end the index stays put but the click still runs: radius 80 with larger keeps index
  // 4.
  const int32_t index = std::clamp(SkinSizeIndex(radius) + (larger ? 1 : -1), 0, kSkinSizeCount - 1);
  const SkinUsage u = SkinClickSize(state, !brush_row_visible, index);
  if (usage) *usage = u;
  return index;
}
