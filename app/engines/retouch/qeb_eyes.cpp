// Eye brightening: the engine front over the skin engine's eye core.
#include "qeb_eyes.h"

#include <cstdlib>

#include "qsm_mask.h"
#include "qvs_retouch.h"

// The program's build of the eye core smooths its single-eye masks with the mask kit's mirrored
// box filter: the core's smoothing call lands here.
int32_t VS31SmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n) {
  return qsmSmoothMask(pool, src, dst, n);
}

struct QebEngine {
  MMemMgrHandle pool;
  int32_t level;
  int32_t *centres;  // two (x, y) per face
  int32_t *enabled;  // one word per face
  int32_t sets;
};

namespace {

constexpr uint32_t kEyeCodes = 0x37FF;  // 0-10, 12, 13
constexpr int32_t kNothingToDo = -1001, kFaceNotUsable = -903;

// Clears the pointers and the count as well, so it can run again on the same handle and
// QEB_Process sees no centres.
void FreeArrays(QEB_Handle h) {
  if (h->centres) VS31JMemFree(h->pool, h->centres);
  if (h->enabled) VS31JMemFree(h->pool, h->enabled);
  h->centres = nullptr, h->enabled = nullptr, h->sets = 0;
}

}  // namespace

// Image y grows downwards, so code 3 has the second centre below the first. Diagonal ties never
// reach codes 2 or 3: (20, 20) gives 1, while (-20, -20) falls through to 4, as do two equal
// centres.
int32_t qebOrientation(const int32_t c[4]) {
  const int32_t dx = c[2] - c[0], dy = c[3] - c[1];
  if (dx > 0 && std::abs(dy) <= std::abs(dx)) return 1;
  if (dy < 0 && std::abs(dy) > std::abs(dx)) return 2;
  if (dy > 0 && std::abs(dy) > std::abs(dx)) return 3;
  return 4;
}

int32_t QEB_Create(MMemMgrHandle pool, QEB_Handle *handle) {
  auto *e = static_cast<QebEngine *>(VS31JMemAlloc(pool, sizeof(QebEngine)));
  if (!e) return kRetouchNoMemory;
  *e = QebEngine{pool, 50, nullptr, nullptr, 0};
  if (handle) *handle = e;
  return 0;
}

void QEB_Release(QEB_Handle handle) {
  if (!handle) return;
  FreeArrays(handle);
  VS31JMemFree(handle->pool, handle);
}

// The level is stored unchecked; below 1 it makes QEB_Process return 0 without touching the image.
int32_t QEB_SetLevel(QEB_Handle handle, int32_t level) {
  if (!handle) return kRetouchBadArgument;
  handle->level = level;
  return 0;
}

int32_t QEB_SetFacePoints(QEB_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count) {
  if (!handle || !points) return kRetouchBadArgument;
  // The old centres go before the count is checked, so an unsupported count or a face_count below
  // 1 leaves none. A null argument has already returned and keeps them.
  FreeArrays(handle);
  if (points_per_face != 95 && points_per_face != 16) return kRetouchBadArgument;
  if (face_count < 1) return 0;
  handle->centres = static_cast<int32_t *>(VS31JMemAlloc(handle->pool, sizeof(int32_t) * 4 * static_cast<size_t>(face_count)));
  handle->enabled = static_cast<int32_t *>(VS31JMemAlloc(handle->pool, sizeof(int32_t) * static_cast<size_t>(face_count)));
  if (!handle->centres || !handle->enabled) {
    FreeArrays(handle);
    return kRetouchNoMemory;
  }
  for (int32_t f = 0; f < face_count; ++f) {
    const int32_t *p = points + 2 * static_cast<ptrdiff_t>(f) * points_per_face;
    int32_t *c = handle->centres + 4 * f;
    handle->enabled[f] = 1;
    auto at = [&](int32_t i, int32_t k) { return p[2 * i + k]; };
    for (int32_t k = 0; k < 2; ++k) {
      if (points_per_face == 95) {
        // Adding half the divisor rounds to nearest for coordinates from zero up: 10, 11, 12 and
        // 14 sum to 47, and 49 / 4 gives 12.
        c[k] = (at(39, k) + at(42, k) + at(45, k) + at(48, k) + 2) / 4;
        c[2 + k] = (at(51, k) + at(54, k) + at(57, k) + at(60, k) + 2) / 4;
      } else {
        c[k] = (at(0, k) + at(3, k) + 1) / 2;
        c[2 + k] = (at(4, k) + at(7, k) + 1) / 2;
      }
    }
  }
  handle->sets = face_count;
  return 0;
}

int32_t QEB_Process(QEB_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst) {
  if (!handle || !src || !dst || !faces) return kRetouchBadArgument;
  VS31Img s, d;
  const bool known = RetouchToKit(*src, kEyeCodes, &s) && RetouchToKit(*dst, kEyeCodes, &d);
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return kRetouchBadArgument;
  // The records are compared by address, so an equal copy of src is refused too.
  if (src != dst || !known) return kRetouchBadArgument;
  // This comes after the format and size checks, so a bad image is still reported at level 0, but
  // before the rectangle check.
  if (handle->level < 1) return 0;
  if (faces->count > 0 && !faces->rects) return kRetouchBadArgument;
  for (int32_t i = 0; i < faces->count; ++i) {
    // Centres only for the faces that have a set.
    const bool has = handle->centres && i < handle->sets;
    if (has && handle->enabled[i] == 0) continue;
    const int32_t *c = has ? handle->centres + 4 * i : nullptr;
    // A face without centres runs as orientation 1, and the core receives a null pointer in their
    // place.
    const int32_t o = c ? qebOrientation(c) : 1;
    const RetouchRect &r = faces->rects[i];
    const int32_t rc = VS31EyeShining(handle->pool, &s, VS31Rect{r.left, r.top, r.right, r.bottom}, o, c, handle->level, &d);
    // Nothing to do, or a face the core cannot use: the next face still runs.
    if (rc == kNothingToDo || rc == kFaceNotUsable) continue;
    // Earlier faces have already been brightened in place when a later one stops the loop.
    if (rc != 0) return rc;
  }
  return 0;
}
