// The deblemish engine: handle, face points, the per-face work geometry and the pass.
#include "qdb_deblemish.h"

#include <algorithm>
#include <cstring>

#include "qsm_mask.h"
#include "vs31_base.h"

// Runs blemish removal over a face list in place, keeping per-face point sets in an engine
// allocated from a caller's pool. QDB_Process builds a reduced skin mask for one face at a time,
// and FaceDeblemish turns it into a work rectangle, a luminance plane and a skin plane of the same
// size. Detection marks blemishes on those planes, and filling then writes through a view of the
// destination image. Point sets are optional, but must be stored before the pass that should use
// them.
struct QdbEngine {
  MMemMgrHandle pool;
  int32_t variant;
  // Stored in kFrom95 order, not detection order, and in image coordinates. Null exactly when
  // count is 0.
  QdbPoint *sets;  // 16 points per face
  int32_t count;
};

namespace {

// Positions P0-P15 of the detection, from the 16 key points.
constexpr int32_t kDetectionOrder[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
// Tied to kDetectionOrder: slot 3 holds point 45, and kDetectionOrder[1] = 3 makes it P1. Slot 15
// has no entry because it is computed from two points.
constexpr int32_t kFrom95[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};

// Frees its block on every return path. Allocation can fail, so p is tested before use, and
// copying is deleted because two owners would free the same block.
struct Buffer {
  MMemMgrHandle pool;
  void *p = nullptr;
  Buffer(MMemMgrHandle pl, size_t n) : pool(pl), p(VS31JMemAlloc(pl, n)) {}
  ~Buffer() {
    if (p) VS31JMemFree(pool, p);
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
};

// The work rectangle of a face and the part of mE that covers it.
struct WorkRect {
  VS31Rect wr;
  int32_t l, t, width, height;  // in mE
};

int32_t FaceWorkRect(MMemMgrHandle pool, const VS31Rect &r, const VS31Mask &m, VS31Mask *me, int32_t ws, int32_t hs,
                     int32_t min_hole, int32_t variant, WorkRect *out) {
  const int32_t fx = ws / m.width, fy = hs / m.height;
  // Must repeat the caller's call with the same rectangle and variant, since me was sized from
  // that result.
  const VS31Rect x = qdbExtendFaceRect(r, ws, hs, variant);
  const int32_t mw = me->width, mh = me->height;
  const uint8_t *src = m.data + static_cast<ptrdiff_t>(x.top / fy) * m.pitch + x.left / fx;
  VS31Threshold(src, m.pitch, mw, mh, me->data, me->pitch, 50);
  for (int32_t y = 0; y < mh; ++y) {
    uint8_t *row = me->data + static_cast<ptrdiff_t>(y) * me->pitch;
    // Zeros reaching the left or right edge become 1, so the blob filter below sees only enclosed
    // zeros as holes and background beside the face is not filled as skin.
    for (int32_t i = 0; i < mw && row[i] == 0; ++i) row[i] = 1;
    for (int32_t i = mw - 1; i >= 0 && row[i] == 0; --i) row[i] = 1;
  }
  Buffer list(pool, sizeof(QdbPoint) * static_cast<size_t>(mw) * mh);
  if (!list.p) return -201;
  VS31FilterBlob4Con(me->data, me->pitch, mw, mh, static_cast<QdbPoint *>(list.p), mw * mh, min_hole, 0, 1);
  int32_t bb[4];
  VS31ExtractValidRC(me->data, me->pitch, mw, mh, bb, 255);
  // The skin bounds are in mask cells and are scaled back to pixels: cell 10 with fx 2 and x.left
  // 40 is column 60. The union keeps the face rectangle covered even where little skin was found.
  VS31Rect wr{std::min(r.left, x.left + bb[0] * fx), std::min(r.top, x.top + bb[1] * fy),
              std::max(r.right, x.left + bb[2] * fx), std::max(r.bottom, x.top + bb[3] * fy)};
  wr.left &= ~3, wr.top &= ~3, wr.right &= ~3, wr.bottom &= ~3;
  out->wr = wr;
  out->l = (wr.left - x.left) / fx, out->t = (wr.top - x.top) / fy;
  out->width = (wr.right - x.left) / fx - out->l, out->height = (wr.bottom - x.top) / fy - out->t;
  return 0;
}

// `points` in detection order (P0-P15), or null.
int32_t FaceDeblemish(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Rect r, int32_t code,
                      const VS31Mask &skin, QdbPoint *points, int32_t point_count, int32_t memory, int32_t variant) {
  // Taken before the points are shifted and scaled below, because unequal scaling of the axes
  // could change which eye distance is larger.
  const int32_t o = qdbFaceOrientation(points, point_count, code);
  const int32_t fx = src->width / skin.width, fy = src->height / skin.height;
  // The rectangle is kept inside the image: a user-edited one may reach past it.
  r.left = std::clamp(r.left, 0, src->width - 1), r.right = std::clamp(r.right, r.left + 1, src->width - 1);
  r.top = std::clamp(r.top, 0, src->height - 1), r.bottom = std::clamp(r.bottom, r.top + 1, src->height - 1);
  const int32_t fw = r.right - r.left, fh = r.bottom - r.top;
  const VS31Rect x = qdbExtendFaceRect(r, src->width, src->height, variant);
  // No Buffer owns this mask, so each return after its creation has to release it by hand.
  VS31Mask me{};
  if ((x.right - x.left) / fx < 1 || (x.bottom - x.top) / fy < 1) return 0;
  if (VS31MaskCreate(pool, &me, (x.right - x.left) / fx, (x.bottom - x.top) / fy) != VS31_OK) return -201;
  WorkRect wr{};
  // Hole limit in mask cells, a 256th of the face: a 320 x 320 face at factor 4 gives 80 * 80 /
  // 256 = 25.
  int32_t rc = FaceWorkRect(pool, r, skin, &me, src->width, src->height, ((fh / fy) * (fw / fx)) / 256, variant, &wr);
  const int32_t ext_w = wr.wr.right - wr.wr.left, ext_h = wr.wr.bottom - wr.wr.top;
  int32_t ww, hh;
  if (fw > 300 || fh > 300) {
    // Each axis has its own scale, bringing the face itself to 300 x 300. A 600 x 400 face in a
    // 640 x 440 work rectangle gives 320 x 330.
    ww = ext_w * 300 / fw, hh = ext_h * 300 / fh;
    for (int32_t i = 0; points && i < point_count; ++i)
      points[i] = QdbPoint{(points[i].x - wr.wr.left) * 300 / fw, (points[i].y - wr.wr.top) * 300 / fh};
  } else if (fw <= 150 && fh <= 150) {
    VS31MaskRelease(pool, &me);
    return 0;
  } else {
    ww = ext_w, hh = ext_h;
    for (int32_t i = 0; points && i < point_count; ++i)
      points[i] = QdbPoint{points[i].x - wr.wr.left, points[i].y - wr.wr.top};
  }
  if (rc != 0 || ww < 3 || hh < 3 || wr.width < 1 || wr.height < 1) {
    VS31MaskRelease(pool, &me);
    return rc;
  }
  const int32_t wp = VS31JMemLength(ww);
  Buffer g(pool, sizeof(uint16_t) * static_cast<size_t>(wp) * hh), y(pool, static_cast<size_t>(wp) * hh);
  Buffer b(pool, static_cast<size_t>(wp) * hh), s(pool, static_cast<size_t>(wp) * hh);
  Buffer seed_points(pool, sizeof(QdbPoint) * 1024);
  if (!g.p || !y.p || !b.p || !s.p || !seed_points.p) {
    VS31MaskRelease(pool, &me);
    return -201;
  }
  // Copies of the descriptors, so the offsets leave the caller's images alone while pixel writes
  // still reach dst.
  VS31Img s_img = *src, d_img = *dst;
  VS31ImgOffset(&s_img, wr.wr.left, wr.wr.top);
  VS31ImgOffset(&d_img, wr.wr.left, wr.wr.top);
  s_img.width = d_img.width = ext_w, s_img.height = d_img.height = ext_h;
  if (src->data != dst->data || src->planes[0] != dst->planes[0]) VS31ImgCpy(&s_img, &d_img);
  rc = VS31ReduceImg2YCh(&s_img, static_cast<uint8_t *>(y.p), wp, ww, hh);
  if (rc == 0) {
    auto *sp = static_cast<uint8_t *>(s.p);
    std::memset(sp, 0, static_cast<size_t>(wp) * hh);
    VS31Resize(me.data + static_cast<ptrdiff_t>(wr.t) * me.pitch + wr.l, me.pitch, wr.width, wr.height, sp, wp, ww, hh, 0);
    QdbSeeds seeds{static_cast<QdbPoint *>(seed_points.p), 0};
    // Detection expects 16 points, so a shorter set counts as none.
    const QdbPoint *dp = points && point_count >= 16 ? points : nullptr;
    rc = qdbDetectBlemishes(pool, static_cast<uint8_t *>(y.p), wp, ww, hh, sp, wp, dp, o, memory,
                            static_cast<uint8_t *>(b.p), wp, static_cast<uint16_t *>(g.p), wp, &seeds);
    if (rc == 0)
      rc = qdbFillBlemishes(pool, &d_img, static_cast<uint8_t *>(b.p), wp, static_cast<uint16_t *>(g.p), wp, ww, hh, ext_w,
                            ext_h, &seeds);
  }
  VS31MaskRelease(pool, &me);
  return rc;
}

}  // namespace

int32_t qdbFaceOrientation(const QdbPoint *points, int32_t point_count, int32_t code) {
  if (!points) return code;
  if (point_count < 16) return 1;
  // The eye centres: P0, P1 the left eye's corners, P2, P3 the right eye's.
  const int32_t lx = (points[0].x + points[1].x) / 2, ly = (points[0].y + points[1].y) / 2;
  const int32_t ex = (points[2].x + points[3].x) / 2, ey = (points[2].y + points[3].y) / 2;
  const int32_t dx = std::abs(ex - lx), dy = std::abs(ey - ly);
  // Eyes further apart across than down mean upright or upside down. Centres (800,120) and
  // (800,200) give dx 0, dy 80 and ey > ly, so 2. Coinciding centres give 4.
  if (dy <= dx) return ex <= lx ? 4 : 1;
  return ey <= ly ? 3 : 2;
}

VS31Rect qdbExtendFaceRect(VS31Rect r, int32_t width, int32_t height, int32_t variant) {
  if (variant == 0) return r;
  const int32_t fw = r.right - r.left;
  // About 1.414 times the width, halved, less half the width, halved again: width 200 gives m =
  // 141 and e = 20. The same margin serves top and bottom.
  const int32_t m = ((fw * 92668) >> 16) >> 1, e = (m - fw / 2) / 2;
  VS31Rect o;
  o.left = std::max(r.left - e, 0) & ~3;
  // Rounds the size, not the edge, to a multiple of four: 102 to 302 with e = 20 becomes left 80
  // and right 80 + 240 = 320.
  o.right = o.left + ((std::min(r.right + e, width - 1) - o.left) & ~3);
  o.top = std::max(r.top - e, 0) & ~3;
  o.bottom = o.top + ((std::min(r.bottom + e, height - 1) - o.top) & ~3);
  return o;
}

int32_t QDB_Create(MMemMgrHandle pool, int32_t mode, QDB_Handle *handle) {
  auto *e = static_cast<QdbEngine *>(VS31JMemAlloc(pool, sizeof(QdbEngine)));
  if (!e) return kQrtNoMemory;
  *e = QdbEngine{pool, (mode & 0xF) == 2 ? 1 : 0, nullptr, 0};
  if (handle) *handle = e;
  return 0;
}

void QDB_Release(QDB_Handle handle) {
  if (!handle) return;
  // The sets go first, since their pointer and the pool are read from the handle.
  if (handle->sets) VS31JMemFree(handle->pool, handle->sets);
  VS31JMemFree(handle->pool, handle);
}

int32_t QDB_SetFacePoints(QDB_Handle handle, const int32_t *points, int32_t points_per_face, int32_t face_count) {
  if (!handle) return kQdbNullHandle;
  if (!points) return 0;
  if (points_per_face != 95 && points_per_face != 16) return kQdbBadPoints;
  // Old sets are dropped only once the arguments pass. From here a face count below 1 or a failed
  // allocation leaves the engine without points.
  if (handle->sets) VS31JMemFree(handle->pool, handle->sets);
  handle->sets = nullptr, handle->count = 0;
  if (face_count < 1) return 0;
  auto *sets = static_cast<QdbPoint *>(VS31JMemAlloc(handle->pool, sizeof(QdbPoint) * 16 * static_cast<size_t>(face_count)));
  if (!sets) return kQrtNoMemory;
  for (int32_t f = 0; f < face_count; ++f) {
    const int32_t *p = points + 2 * static_cast<ptrdiff_t>(f) * points_per_face;
    QdbPoint *out = sets + 16 * f;
    if (points_per_face == 16) {
      for (int32_t i = 0; i < 16; ++i) out[i] = QdbPoint{p[2 * i], p[2 * i + 1]};
    } else {
      for (int32_t i = 0; i < 15; ++i) out[i] = QdbPoint{p[2 * kFrom95[i]], p[2 * kFrom95[i] + 1]};
      // Midpoint rounded up for positive coordinates: 100 and 103 give 102. It becomes P12, the
      // nose tip.
      out[15] = QdbPoint{(p[2 * 67] + p[2 * 70] + 1) / 2, (p[2 * 67 + 1] + p[2 * 70 + 1] + 1) / 2};
    }
  }
  handle->sets = sets, handle->count = face_count;
  return 0;
}

int32_t QDB_Process(QDB_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst,
                    int32_t, int32_t) {
  if (!handle || !src || !dst || !faces) return kQrtNullImage;
  VS31Img s, d;
  qrt_toKitImage(kQrtDeblemish, src, &s);
  qrt_toKitImage(kQrtDeblemish, dst, &d);
  if (src->height != dst->height || src->width != dst->width) return kQrtSizesDiffer;
  if (src->format != dst->format) return kQrtFormatsDiffer;
  // An engine without sets has count 0 and accepts any list.
  if (qrt_faceCount(kQrtDeblemish, faces) < handle->count) return kQdbFewerFaces;
  if (src != dst) return kQrtNullImage;
  if (qrt_faceCount(kQrtDeblemish, faces) > 0 && !faces->rects) return kQrtNullImage;
  int32_t rc = VS31ImgChunky2Plannar(&s);
  if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&d);
  if (rc != VS31_OK) return rc;
  int32_t f = 2;
  // Doubles the reduction until the mask has at most 154112 cells: 1920 x 1080 gives 518400 at 2
  // and 129600 at 4, so f is 4. The 64-bit product avoids overflow.
  if (int64_t{s.width / 2} * (s.height / 2) >= 154113)
    while (int64_t{s.width / f} * (s.height / f) > 154112) f *= 2;
  if (s.width / f < 1 || s.height / f < 1) return 0;
  VS31Mask skin{};
  if (VS31MaskCreate(handle->pool, &skin, s.width / f, s.height / f) != VS31_OK) return kQrtNoMemory;
  for (int32_t i = 0; i < qrt_faceCount(kQrtDeblemish, faces) && rc == 0; ++i) {
    // Points only for the faces that have a set: the list may hold more faces than sets.
    // The face's set in detection order: P0-P3 are the eye corners 39, 45, 51, 57.
    QdbPoint points[16];
    const bool has = handle->sets && i < handle->count;
    // A fresh copy per face, because FaceDeblemish rewrites the points into work coordinates and
    // the stored sets must stay valid for later calls.
    for (int32_t k = 0; has && k < 16; ++k) points[k] = handle->sets[16 * i + kDetectionOrder[k]];
    const VS31Rect r{faces->rects[i].left, faces->rects[i].top, faces->rects[i].right, faces->rects[i].bottom};
    rc = qsmMaskFromFaceRects(handle->pool, &s, &r, 1, f, f, &skin, 1);
    if (rc == 0) {
      // This code decides the orientation only for faces without points.
      const int32_t o = qrt_faceOrientations(kQrtDeblemish, faces) ? qrt_faceOrientations(kQrtDeblemish, faces)[i] : 1;
      rc = FaceDeblemish(handle->pool, &s, &d, r, o, skin, has ? points : nullptr, 16, 0, handle->variant);
    }
    // A face without skin seeds has nothing to do; the later faces still run.
    if (rc == kQrtNothingToDo) rc = 0;
  }
  VS31MaskRelease(handle->pool, &skin);
  // On an error the loop has stopped, but faces finished earlier keep their changes.
  return rc;
}
