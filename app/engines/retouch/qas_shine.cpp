// Shine removal: the engine front and the program's build of the core.
#include "qas_shine.h"

#include "qsm_mask.h"
#include "qvs_retouch.h"

struct QasEngine {
  MMemMgrHandle pool;
  int32_t level;
  // Kept apart from the level, so a second process call does not start from the strength.
  int32_t strength;
};

namespace {

constexpr int64_t kMaskBudget = 262144;

}  // namespace

int32_t qasStrength(int32_t v) { return v <= 50 ? (v * 30 + 25) / 50 : v - 20; }

void qasBoundToFace(VS31Mask *mask, const int32_t *face_rect, int32_t f) {
  // In doubled reduced units: centre 2c = (left + right) / f, semi-axes 2a = width / f (half the
  // width: ear to ear) and 2b = 1.4 height / f (the forehead above the box, the chin below it).
  const int64_t cx = int64_t{face_rect[0]} + face_rect[2], cy = int64_t{face_rect[1]} + face_rect[3];
  const int64_t a = face_rect[2] - face_rect[0], b = (int64_t{face_rect[3]} - face_rect[1]) * 7 / 5;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    // Pixel centres, doubled and scaled back to the photo: (2 x + 1) f.
    const int64_t dy = (2 * int64_t{y} + 1) * f - cy;
    for (int32_t x = 0; x < mask->width; ++x) {
      const int64_t dx = (2 * int64_t{x} + 1) * f - cx;
      if (a <= 0 || b <= 0 || dx * dx * b * b + dy * dy * a * a > a * a * b * b) row[x] = 0;
    }
  }
}

int32_t VS31FaceDereflect(MMemMgrHandle pool, VS31Img *image, const int32_t *face_rect, int32_t, int32_t strength) {
  int32_t f = 2;
  while (int64_t{image->width / f} * (image->height / f) > kMaskBudget) f *= 2;
  if (image->width / f < 1 || image->height / f < 1) return 0;
  VS31Mask mask{};
  if (VS31MaskCreate(pool, &mask, image->width / f, image->height / f) != VS31_OK) return kQrtNoMemory;
  const VS31Rect rect{face_rect[0], face_rect[1], face_rect[2], face_rect[3]};
  int32_t rc = qsmMaskFromFaceRects(pool, image, &rect, 1, f, f, &mask, 1);
  // The growth follows skin-coloured pixels wherever they lead (neck, chest, a wall): only the
  // face's own skin is kept.
  if (rc == 0) qasBoundToFace(&mask, face_rect, f);
  // The skin engine's core, built here: it removes the shine under the mask given.
  if (rc == 0) rc = VS31FaceDereflect(pool, image, &mask, strength, nullptr, 0);
  VS31MaskRelease(pool, &mask);
  // A face without skin seeds has no shine to remove.
  return rc == kQrtNothingToDo ? 0 : rc;
}

int32_t QAS_Create(MMemMgrHandle pool, QAS_Handle *handle) {
  auto *e = static_cast<QasEngine *>(VS31JMemAlloc(pool, sizeof(QasEngine)));
  if (e) *e = QasEngine{pool, 50, 0};
  if (handle) *handle = e;
  return e ? kQrtOk : kQrtNoMemory;
}

void QAS_Release(QAS_Handle handle) {
  if (handle) VS31JMemFree(handle->pool, handle);
}

int32_t QAS_SetLevel(QAS_Handle handle, int32_t level) {
  if (!handle) return 0;
  const int32_t previous = handle->level;
  handle->level = level;
  return previous;
}

int32_t QAS_Process(QAS_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst) {
  if (!handle || !src || !dst || !faces || (qrt_faceCount(kQrtShine, faces) > 0 && !faces->rects)) return kQrtBadArgument;
  VS31Img s, d;
  qrt_toKitImage(kQrtShine, src, &s);
  qrt_toKitImage(kQrtShine, dst, &d);
  if (!qrt_translates(kQrtShine, src->format) || !qrt_translates(kQrtShine, dst->format)) return kQrtBadArgument;
  VS31ImgChunky2Plannar(&s);
  VS31ImgChunky2Plannar(&d);
  VS31ImgCpy(&s, &d);
  handle->strength = qasStrength(handle->level);
  for (int32_t i = 0; i < qrt_faceCount(kQrtShine, faces); ++i) {
    const RetouchFaceRect &r = faces->rects[i];
    const int32_t rect[4] = {r.left, r.top, r.right, r.bottom};
    const int32_t rc = VS31FaceDereflect(handle->pool, &d, rect, 0, handle->strength);
    if (rc != 0) return rc;
  }
  return 0;
}
