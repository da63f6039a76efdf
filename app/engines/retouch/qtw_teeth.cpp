// Teeth whitening: the engine front and the program's start of the tooth-mask step.
#include "qtw_teeth.h"

#include <algorithm>
#include <cstring>

#include "qsm_mask.h"
#include "qvs_retouch.h"

struct QtwEngine {
  MMemMgrHandle pool;
  int32_t level;
  int32_t *points;  // per face kStride words: 4 points (x, y), then 1 when teeth may show
  int32_t per_face;
  int32_t capacity;  // faces the array has room for
  int32_t sets;
};

namespace {

constexpr int32_t kStride = 9;

// The program's build of the tooth-mask step on the face region `roi` (the image moved to the
// face rectangle): its factor from the region's size, the region reduced by point sampling and a
// skin mask of the whole region grown by filtered seeds, then the core's mouth and tooth steps.
int32_t ToothMask(MMemMgrHandle pool, const VS31Img &roi, int32_t code, const int32_t *mouth, int32_t count,
                  VS31Mask *tooth) {
  const int32_t f = qtwFactor(int64_t{roi.width} * roi.height);
  const int32_t w = roi.width / f, h = roi.height / f;
  if (w < 1 || h < 1) return 0;
  VS31Img reduced{};
  VS31Mask skin{};
  int32_t rc = VS31ImgCreate(pool, &reduced, VS31_FMT_YUV, w, h);
  if (rc != VS31_OK) return rc == VS31_ERR_NO_MEMORY ? kQrtNoMemory : rc;
  qsmReduceImage(&roi, &reduced, f, f);
  if (VS31MaskCreate(pool, &skin, w, h) != VS31_OK) rc = kQrtNoMemory;
  const VS31Rect whole{0, 0, w, h};
  if (rc == 0) rc = qsmMaskFromFaceRects(pool, &reduced, &whole, 1, 1, 1, &skin, 0);
  if (rc == 0) rc = VS31TW_ToothMask(pool, &roi, VS31Rect{0, 0, roi.width, roi.height}, code, &skin, mouth, count, tooth);
  VS31MaskRelease(pool, &skin);
  VS31ImgRelease(pool, &reduced);
  return rc;
}

// The face rectangle as the core's region: left aligned to the layout, the other sides even and
// inside the image. False when nothing is left.
bool Region(const VS31Img &img, const RetouchFaceRect &r, VS31Img *roi, VS31Rect *rect) {
  *rect = VS31Rect{VS31ImgAlign(img.format, std::max(r.left, 0)), std::max(r.top, 0) & ~1, r.right & ~1, r.bottom & ~1};
  rect->right = std::min(rect->right, img.width & ~1), rect->bottom = std::min(rect->bottom, img.height & ~1);
  if (rect->left >= rect->right || rect->top >= rect->bottom) return false;
  *roi = img;
  VS31ImgOffset(roi, rect->left, rect->top);
  roi->width = rect->right - rect->left, roi->height = rect->bottom - rect->top;
  return true;
}

}  // namespace

int32_t qtwFactor(int64_t area) {
  if (area <= 32768) return 1;
  int32_t f = 2;
  while (area / (int64_t{f} * f) > 32768) f *= 2;
  return f;
}

int32_t QTW_Create(MMemMgrHandle pool, QTW_Handle *handle) {
  if (!handle) return kQrtBadArgument;
  auto *e = static_cast<QtwEngine *>(VS31JMemAlloc(pool, sizeof(QtwEngine)));
  if (e) *e = QtwEngine{pool, 50, nullptr, 4, 0, 0};
  *handle = e;
  return e ? kQrtOk : kQrtNoMemory;
}

void QTW_Release(QTW_Handle handle) {
  if (!handle) return;
  if (handle->points) VS31JMemFree(handle->pool, handle->points);
  VS31JMemFree(handle->pool, handle);
}

int32_t QTW_SetLevel(QTW_Handle handle, int32_t level) {
  if (!handle) return kQrtBadArgument;
  handle->level = level;
  return 0;
}

int32_t QTW_SetFacePoints(QTW_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count) {
  if (!handle || !points) return kQrtBadArgument;
  static const int32_t k95[4] = {75, 78, 81, 84}, k16[4] = {8, 9, 10, 11}, k4[2] = {2, 3};
  const int32_t *idx;
  int32_t kept;
  switch (points_per_face) {
    case 95: idx = k95, kept = 4; break;
    case 16: idx = k16, kept = 4; break;
    case 4: idx = k4, kept = 2; break;
    default: return kQrtBadArgument;
  }
  // The array grows when a later call brings more faces (a fixed first size overflowed), and a
  // failed allocation is reported.
  if (face_count > handle->capacity) {
    auto *p = static_cast<int32_t *>(VS31JMemAlloc(handle->pool, sizeof(int32_t) * kStride * static_cast<size_t>(face_count)));
    if (!p) return kQrtNoMemory;
    if (handle->points) VS31JMemFree(handle->pool, handle->points);
    handle->points = p, handle->capacity = face_count;
  }
  if (handle->points) std::memset(handle->points, 0, sizeof(int32_t) * kStride * static_cast<size_t>(handle->capacity));
  for (int32_t f = 0; f < face_count; ++f) {
    const int32_t *face = points + 2 * static_cast<ptrdiff_t>(f) * points_per_face;
    int32_t *out = handle->points + kStride * f;
    for (int32_t i = 0; i < kept; ++i) out[2 * i] = face[2 * idx[i]], out[2 * i + 1] = face[2 * idx[i] + 1];
    // Only 95-point faces carry the inner lips: a closed mouth shows no teeth.
    out[8] = points_per_face != 95 || VS31TW_MouthOpen(face);
  }
  handle->per_face = kept;
  handle->sets = std::max(face_count, 0);
  return 0;
}

int32_t QTW_Process(QTW_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst) {
  if (!handle || !src || !dst || !faces) return kQrtBadArgument;
  VS31Img s, d;
  qrt_toKitImage(kQrtTeeth, src, &s);
  qrt_toKitImage(kQrtTeeth, dst, &d);
  if (src != dst) return kQrtBadArgument;
  if (handle->level < 1) return 0;
  if (qrt_faceCount(kQrtTeeth, faces) > 0 && (!faces->rects || !qrt_faceOrientations(kQrtTeeth, faces))) return kQrtBadArgument;
  int32_t rc = VS31ImgChunky2Plannar(&s);
  if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&d);
  if (rc != VS31_OK) return rc;
  VS31Mask tooth{};
  for (int32_t i = 0; i < qrt_faceCount(kQrtTeeth, faces) && rc == 0; ++i) {
    const int32_t o = qrt_faceOrientations(kQrtTeeth, faces)[i];
    if (o < 1 || o > 12) {
      rc = -902;
      break;
    }
    VS31MaskRelease(handle->pool, &tooth);
    tooth = VS31Mask{};
    VS31Img roi, droi;
    VS31Rect rect;
    if (!Region(s, faces->rects[i], &roi, &rect) || !Region(d, faces->rects[i], &droi, &rect)) continue;
    // Points only for the faces that have a set; they go relative to the region.
    const bool has = handle->points && i < handle->sets;
    const int32_t *set = has ? handle->points + kStride * i : nullptr;
    if (set && !set[8]) continue;
    int32_t mouth[8] = {};
    for (int32_t k = 0; has && k < handle->per_face; ++k)
      mouth[2 * k] = set[2 * k] - rect.left, mouth[2 * k + 1] = set[2 * k + 1] - rect.top;
    rc = ToothMask(handle->pool, roi, o, has ? mouth : nullptr, has ? handle->per_face : 0, &tooth);
    if (rc == 0) rc = VS31TW_ToothWhite(&droi, VS31Rect{0, 0, droi.width, droi.height}, &tooth, handle->level);
    // A face whose region holds no skin seed is left as it is; the later faces go on.
    if (rc == kQrtNothingToDo) rc = 0;
  }
  VS31MaskRelease(handle->pool, &tooth);
  return rc;
}
