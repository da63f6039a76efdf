// Eye-bag removal: the handle, the eye points, and the region below each eye.
#include "qdp_pouch.h"

#include <algorithm>
#include <cmath>

// Keeps the eye corners of each face between calls and, for an image, hands the region below each
// eye to the wiper. Points must be set before processing, which walks the face rectangles and the
// stored sets by one shared index and skips a face with a corner outside its rectangle. For each
// eye, two corners become four region points, and these become a rectangle cut to the image. The
// handle owns the point array, and both come from the same pool.
struct QdpEngine {
  MMemMgrHandle pool;
  QdpPoint *points;  // four per face: first eye a, b, second eye a, b
  int32_t sets;      // faces with points
};

int32_t QDP_Create(MMemMgrHandle pool, QDP_Handle *handle) {
  auto *e = static_cast<QdpEngine *>(VS31JMemAlloc(pool, sizeof(QdpEngine)));
  if (!e) return kRetouchNoMemory;
  *e = QdpEngine{pool, nullptr, 0};
  if (handle) *handle = e;
  return kRetouchOk;
}

void QDP_Release(QDP_Handle handle) {
  if (!handle) return;
  if (handle->points) VS31JMemFree(handle->pool, handle->points);
  VS31JMemFree(handle->pool, handle);
}

int32_t QDP_SetFacePoints(QDP_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count) {
  if (!handle || !points) return kRetouchBadArgument;
  // The old points go before the count is checked, so a bad count or a failed allocation leaves
  // the handle empty instead of holding the points of an earlier call.
  if (handle->points) VS31JMemFree(handle->pool, handle->points);
  handle->points = nullptr;
  handle->sets = 0;
  int32_t idx[4];
  switch (points_per_face) {
    case 95: idx[0] = 39, idx[1] = 45, idx[2] = 51, idx[3] = 57; break;
    case 24: idx[0] = 0, idx[1] = 6, idx[2] = 12, idx[3] = 18; break;
    case 16: idx[0] = 0, idx[1] = 3, idx[2] = 4, idx[3] = 7; break;
    default: return kRetouchBadArgument;
  }
  if (face_count < 1) return kRetouchOk;
  auto *p = static_cast<QdpPoint *>(VS31JMemAlloc(handle->pool, sizeof(QdpPoint) * 4 * static_cast<size_t>(face_count)));
  if (!p) return kRetouchNoMemory;
  for (int32_t f = 0; f < face_count; ++f)
    for (int k = 0; k < 4; ++k) {
      // The input is x, y pairs, points_per_face of them per face: the first corner of face 1 in
      // the 95-point layout starts at element 2 * (95 + 39) = 268.
      const int32_t *q = points + 2 * (static_cast<ptrdiff_t>(f) * points_per_face + idx[k]);
      p[4 * f + k] = QdpPoint{q[0], q[1]};
    }
  handle->points = p;
  handle->sets = face_count;
  return kRetouchOk;
}

void qdpRegionPoints(QdpPoint a, QdpPoint b, QdpPoint out[4]) {
  out[0] = QdpPoint{(100 * a.x - 20 * b.x) / 80, (100 * a.y - 20 * b.y) / 80};
  out[2] = QdpPoint{(100 * b.x - 26 * a.x) / 74, (100 * b.y - 26 * a.y) / 74};
  const QdpPoint m{(a.x + b.x + 1) / 2, (a.y + b.y + 1) / 2};
  const double dx = b.x - a.x, dy = b.y - a.y, d = std::sqrt(dx * dx + dy * dy);
  // Equal x, which includes equal points, takes the other branch, so d is above zero where it
  // divides. With y growing downward and a left of b, the normal points below the eye.
  if (a.x != b.x) {
    const double nx = -dy / d, ny = dx / d;
    auto at = [&](double t) {
      return QdpPoint{static_cast<int32_t>(std::trunc(m.x + t * d * nx + 0.5)),
                      static_cast<int32_t>(std::trunc(m.y + t * d * ny + 0.5))};
    };
    out[1] = at(0.3), out[3] = at(0.9);
  } else {
    const int32_t s = a.y > b.y ? 1 : -1;
    out[1] = QdpPoint{m.x, m.y + s * static_cast<int32_t>(std::trunc(0.3 * d + 0.5))};
    out[3] = QdpPoint{m.x, m.y + s * static_cast<int32_t>(std::trunc(0.9 * d + 0.5))};
  }
}

VS31Rect qdpEyeRegionRect(const QdpPoint pts[4], int32_t width, int32_t height) {
  int32_t x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (int k = 1; k < 4; ++k)
    x0 = std::min(x0, pts[k].x), x1 = std::max(x1, pts[k].x), y0 = std::min(y0, pts[k].y), y1 = std::max(y1, pts[k].y);
  // & ~15 rounds the two's-complement value down to a multiple of 16.
  return VS31Rect{std::max((x0 - 16) & ~15, 0), std::max((y0 - 16) & ~15, 0), std::min(width, (x1 + 31) & ~15),
                  std::min((y1 + 31) & ~15, height)};
}

int32_t qdpPouchWiper(MMemMgrHandle pool, VS31Img *image, const QdpPoint pts[4]) {
  for (int eye = 0; eye < 2; ++eye) {
    QdpPoint region[4];
    qdpRegionPoints(pts[2 * eye], pts[2 * eye + 1], region);
    const VS31Rect rect = qdpEyeRegionRect(region, image->width, image->height);
    const int32_t rc = qdpSingleWiper(pool, image, rect, region, eye == 0 ? 1 : 0);
    // An error ends the face here; whatever the first eye has already written stays in the image.
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t QDP_Process(QDP_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst,
                    int32_t, int32_t) {
  if (!handle || !src || !dst || !handle->points) return kRetouchBadArgument;
  if (!faces || (faces->count > 0 && !faces->rects)) return kRetouchBadArgument;
  VS31Img s, d;
  if (!RetouchToKit(*src, kRetouchCodesEyeBag, &s) || !RetouchToKit(*dst, kRetouchCodesEyeBag, &d))
    return kRetouchBadArgument;
  if (src != dst) {
    const int32_t rc = VS31ImgCpy(&s, &d);
    if (rc != VS31_OK) return rc;
  }
  const int32_t planar_rc = VS31ImgChunky2Plannar(&d);
  if (planar_rc != VS31_OK) return planar_rc;
  // Only faces that have a point set: the handle knows how many it holds.
  const int32_t count = std::min(faces->count, handle->sets);
  for (int32_t f = 0; f < count; ++f) {
    const RetouchRect &r = faces->rects[f];
    const QdpPoint *p = handle->points + 4 * f;
    bool inside = true;
    // The right and bottom edges count as inside. A skipped face does not shift the pairing of the
    // later ones.
    for (int k = 0; k < 4; ++k) inside = inside && p[k].x >= r.left && p[k].x <= r.right && p[k].y >= r.top && p[k].y <= r.bottom;
    if (!inside) continue;
    const int32_t rc = qdpPouchWiper(handle->pool, &d, p);
    if (rc != 0) return rc;
  }
  return 0;
}
