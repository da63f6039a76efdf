// Nose highlight: a bright band along the nose and shade on its sides, painted on the luma of a
// packed 4:2:2 image through blurred polygon masks.
#include <string.h>

#include "rvy_internal.h"

void CalcLightTable(int32_t offset, int32_t contrast, uint8_t table[256]) {
  const float gain = static_cast<float>(contrast + 100) / 100.f;
  for (int32_t v = -128; v <= 127; ++v) {
    const int32_t t = static_cast<int32_t>(static_cast<float>(v) * gain + static_cast<float>(offset + 128) + 0.5f);
    table[v + 128] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
  }
}

namespace {

// Fills one polygon over its own bounding box, clipped to the mask.
void FillPolygon(uint8_t *mask, int32_t pitch, int32_t w, int32_t h, const RVY_Point *pts, int32_t n, int32_t *buf) {
  RVY_Rect clip;
  qsfPolyBBox(pts, n, &clip);
  clip.left = rvyMax(0, rvyMin(clip.left, w));
  clip.right = rvyMax(0, rvyMin(clip.right, w));
  clip.top = rvyMax(0, rvyMin(clip.top, h));
  clip.bottom = rvyMax(0, rvyMin(clip.bottom, h));
  qsfPolyFill(mask, pitch, &clip, pts, n, buf, 255, 255);
}

void Blend(uint8_t *dst, int32_t dst_pitch, const uint8_t *mask, int32_t pitch, int32_t w, int32_t h,
           const uint8_t table[256]) {
  for (int32_t r = 0; r < h; ++r) {
    uint8_t *row = dst + static_cast<int64_t>(r) * dst_pitch;
    const uint8_t *m = mask + static_cast<int64_t>(r) * pitch;
    for (int32_t c = 0; c < w; ++c) {
      if (!m[c]) continue;
      const int32_t y = row[2 * c];
      row[2 * c] = static_cast<uint8_t>((table[y] * m[c] + (255 - m[c]) * y) >> 8);
    }
  }
}

}  // namespace

int32_t rvyDoNoseHighlight(MMemMgrHandle pool, RVY_TransformContext *t, const RVY_RegionBox *box, int32_t angle) {
  if (t->format != 3) return 3;
  RVY_Point corners[24];
  int32_t n = 0;
  for (const RVY_PointPair *p = box->points; p && n < 24; p = p->next) corners[n++] = {p->from_x, p->from_y};
  if (n < 24) return 1;  // a corner was dropped when the box was built: nothing to paint
  RVY_Rect b = {box->left - t->origin_x, box->top - t->origin_y, box->right - t->origin_x, box->bottom - t->origin_y};
  for (RVY_Point &c : corners) c.x -= t->origin_x, c.y -= t->origin_y;
  if (angle != 0) {
    RVY_Point q[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
    rvyRotatePointsBack(t->width, t->height, t->turned_w, t->turned_h, angle, q, 4);
    rvyRotatePointsBack(t->width, t->height, t->turned_w, t->turned_h, angle, corners, 24);
    qsfPolyBBox(q, 4, &b);
  }
  // The box stays inside the image, also for a turned face.
  b.left = rvyMax(b.left, 0);
  b.top = rvyMax(b.top, 0);
  b.right = rvyMin(b.right, t->width);
  b.bottom = rvyMin(b.bottom, t->height);
  const int32_t w = b.right - b.left, h = b.bottom - b.top;
  uint8_t light[256], shade[256];
  CalcLightTable((t->level * 40) / 50, 0, light);
  CalcLightTable(-(t->level * 30) / 50, 0, shade);
  if (w <= 0 || h <= 0) return 1;
  const int32_t pitch = (w + 3) & ~3;
  uint8_t *masks = static_cast<uint8_t *>(rvyCalloc(pool, 2 * static_cast<int64_t>(pitch) * h));
  // One crossing per polygon edge at most, so the buffer holds max(corners, w + 1) words.
  int32_t *buf = static_cast<int32_t *>(rvyCalloc(pool, static_cast<int64_t>(rvyMax(24, w + 1)) * 4));
  if (!masks || !buf) {
    MMemFree(pool, masks);
    MMemFree(pool, buf);
    return 0;
  }
  for (RVY_Point &c : corners) c.x -= b.left, c.y -= b.top;
  uint8_t *high = masks, *low = masks + static_cast<int64_t>(pitch) * h;
  FillPolygon(high, pitch, w, h, corners, 6, buf);
  FillPolygon(low, pitch, w, h, corners + 6, 9, buf);
  FillPolygon(low, pitch, w, h, corners + 15, 9, buf);
  MMemFree(pool, buf);
  const int32_t radius = 4 * t->nose_width < 36 ? 3 : (4 * t->nose_width) / 6;
  qdlGaussianBlurA(pool, high, w, h, pitch, 0, high, radius);
  qdlGaussianBlurA(pool, low, w, h, pitch, 0, low, radius);
  uint8_t *dst = t->dst + static_cast<int64_t>(b.top) * t->dst_pitch + 2 * b.left;
  Blend(dst, t->dst_pitch, high, pitch, w, h, light);
  Blend(dst, t->dst_pitch, low, pitch, w, h, shade);
  MMemFree(pool, masks);
  return 1;
}
