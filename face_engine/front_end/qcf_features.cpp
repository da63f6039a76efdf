// Face information update, the feature queries through the makeup engines, and the debug
// painter of points and face rectangles.
#include <string.h>

#include "belvane.h"
#include "engine_image.h"
#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_setup.h"
#include "visora.h"

namespace {

// Keeps the handle's per-face points, irises and parameters in step with features the caller has
// edited, and answers queries from them. An update rewrites face_points first and then passes them
// to the skin engine; lip and brow queries send the same points to the makeup engine through
// Outline just before asking it. The painter reads the stored points and rectangles and writes
// them into the caller's image, with _DrawRectInImage doing the clipping that ImgSetPixel depends
// on.
bool FaceOk(const QCF_Engine *h, int32_t face) { return h && face >= 0 && face < h->face_count; }

// Gives skin engine `slot` its faces again. In all-faces mode the one engine gets every face,
// so the faces not updated stay in its later steps.
void ResendSkinFaces(QCF_Engine *h, const EngineImage *image, int32_t face) {
  QVS_Image skin;
  qcfImageToSkin(image, &skin);
  const bool all = (h->flags & QCF_RESET_ALL_FACES) != 0;
  // With two faces and face 1 updated, all-faces mode sends faces 0 and 1 to skin[0]; otherwise
  // only face 1 goes, to skin[1].
  const int32_t first = all ? 0 : face, count = all ? h->face_count : 1;
  QVS_PointList lists[QCF_MAX_FACES];
  for (int32_t i = 0; i < count; ++i)
    lists[i] = {reinterpret_cast<const int32_t *>(h->face_points[first + i].points), h->face_points[first + i].count};
  // Nothing is copied here: rectangles, roll angles and points are passed as pointers into the
  // handle's arrays, starting at first.
  const QVS_Faces faces = {reinterpret_cast<const QVS_Rect *>(h->face_rects[first]), &h->face_roll[first], lists,
                           count, 0};
  const int32_t rc = QVS_ResetFacesInImage(h->skin[all ? 0 : face], &skin, &faces);
  if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SetInputImage", rc);
}

// Gives the makeup engine the handle's points of the face again; a failure is only logged.
QBVHandle *Outline(QCF_Engine *h, int32_t face) {
  QBVHandle *m = h->makeup[face];
  const QCF_FacePoints &p = h->face_points[face];
  const int32_t rc = QBV_SetInputFaceOutline(m, reinterpret_cast<const QBVPoint *>(p.points), p.count);
  if (rc != QBV_OK) qcfSubEngineError(h, 0, "QBV_SetInputFaceOutline", rc);
  // Returned even after a failure, so the result the caller sees is that of the query that
  // follows.
  return m;
}

// Drawing: packed colour channel 0 in bits 16-23, 1 in 8-15, 2 in 0-7.
void ImgSetPixel(const EngineImage *img, int32_t x, int32_t y, uint32_t colour) {
  // There is no bounds check; x and y must already lie inside the image.
  const uint8_t c0 = static_cast<uint8_t>(colour >> 16), c1 = static_cast<uint8_t>(colour >> 8),
                c2 = static_cast<uint8_t>(colour);
  auto row = [&](int plane, int32_t r) { return img->planes[plane] + static_cast<ptrdiff_t>(r) * img->pitches[plane]; };
  uint8_t *r0 = row(0, y);
  // Two neighbouring pixels share this four-byte group, so setting one also changes channels 1 and
  // 2 of the other. For x = 5 it starts at byte 8.
  uint8_t *pair = r0 + 4 * (x / 2);
  switch (static_cast<uint32_t>(img->format)) {
    case 0x00200013: case 0x00400013: case 0x00600013: case 0x00700013: case 0x00800013:
      r0[3 * x] = c0, r0[3 * x + 1] = c1, r0[3 * x + 2] = c2;
      break;
    case 0x10100011: r0[x] = c0; break;
    case 0x10200013: r0[x] = c0, row(1, y)[x] = c1, row(2, y)[x] = c2; break;
    case 0x21200013: r0[2 * x] = c0, pair[1] = c1, pair[3] = c2; break;
    case 0x22200013: r0[2 * x + 1] = c0, pair[0] = c1, pair[2] = c2; break;
    case 0x25200013: pair[x % 2 == 0 ? 2 : 0] = c0, pair[3] = c1, pair[1] = c2; break;
    case 0x23200013: {
      // Eight pixels take 16 bytes: eight of channel 0, then four each of channels 1 and 2. x = 13
      // writes bytes 5, 10 and 14 of the second group.
      uint8_t *group = r0 + 16 * (x / 8);
      group[x % 8] = c0, group[8 + (x % 8) / 2] = c1, group[12 + (x % 8) / 2] = c2;
      break;
    }
    case 0x30200013: r0[x] = c0, row(1, y)[x / 2] = c1, row(2, y)[x / 2] = c2; break;
    case 0x36200013: r0[x] = c0, row(1, y)[2 * (x / 2)] = c1, row(1, y)[2 * (x / 2) + 1] = c2; break;
    // Channels 1 and 2 are halved both ways: pixel (5, 3) uses column 2 of row 1.
    case 0x50200013: r0[x] = c0, row(1, y / 2)[x / 2] = c1, row(2, y / 2)[x / 2] = c2; break;
    case 0x51200013: r0[x] = c0, row(1, y / 2)[2 * (x / 2)] = c1, row(1, y / 2)[2 * (x / 2) + 1] = c2; break;
    case 0x52200013: r0[x] = c0, row(1, y / 2)[2 * (x / 2) + 1] = c1, row(1, y / 2)[2 * (x / 2)] = c2; break;
    // An unlisted format is left undrawn.
    default: break;
  }
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Edges 2k + 1 pixels wide centred on the rectangle's first and last rows and columns, clipped.
void _DrawRectInImage(const EngineImage *img, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour, int32_t k) {
  const int32_t W = img->width, H = img->height;
  // r and b are exclusive, so the last row is b - 1. With t = 10, b = 50 and k = 1 this paints
  // rows 9-11 and 48-50. Max and Min keep the coordinates inside the image.
  for (int32_t x = Max(l, 0); x < Min(r, W); ++x) {
    for (int32_t y = Max(t - k, 0); y < Min(t + k + 1, H); ++y) ImgSetPixel(img, x, y, colour);
    for (int32_t y = Max(b - k - 1, 0); y < Min(b + k, H); ++y) ImgSetPixel(img, x, y, colour);
  }
  // The vertical edges span only t to b - 1, so the outer corners stay unpainted. A one-pixel
  // rectangle with k = 1 therefore becomes a plus of five pixels.
  for (int32_t y = Max(t, 0); y < Min(b, H); ++y) {
    for (int32_t x = Max(l - k, 0); x < Min(l + k + 1, W); ++x) ImgSetPixel(img, x, y, colour);
    for (int32_t x = Max(r - k - 1, 0); x < Min(r + k, W); ++x) ImgSetPixel(img, x, y, colour);
  }
}

}  // namespace

extern "C" {

QCF_Result QCF_UpdateFaceInfo(QCF_Handle h, const EngineImage *image, const QCF_FaceInfo *info,
                              const QCF_FeatureSet *set, const QCF_Param *param, QCF_Param *param_out,
                              QCF_FeatureSet *set_out) {
  JPrintf("\n=============QCF_UpdateFaceInfo============\n");
  if (!h) return QCF_OK;
  if (info) {
    // A mismatch is only logged, and of the rectangles just the first is compared.
    if (info->count != h->face_count)
      JPrintf("The face number is not equal to the number in QCF_ResetFaceInImage\n");
    else if (memcmp(info->rects[0], h->face_rects[0], sizeof h->face_rects[0]) != 0)
      JPrintf("Don't support for face zoom or tuned\n");
  }
  if (set) {
    if (!set->features) return QCF_ERR_UPDATE_FACE;
    // A negative start or count would index before the handle's arrays.
    if (set->first < 0 || set->count < 0 || static_cast<int64_t>(set->first) + set->count > h->face_count)
      return QCF_ERR_UPDATE_REFUSED;
  }
  // Refused sets have returned by now, before anything stored in the handle changed.
  qcfStatusClear(h);
  if (set) {
    const int32_t first = set->first, end = set->first + set->count;
    for (int32_t f = first; f < end; ++f) {
      const QCF_PointGroup &g0 = set->features[f].groups[0];
      // A face counts as emptied when group 0 has no points or its first two points coincide.
      const bool has_points =
          g0.points && (g0.points[0].x != g0.points[1].x || g0.points[0].y != g0.points[1].y);
      if (has_points) {
        // Must come before ResendSkinFaces, which reads the points written here.
        _Features2Outline(&set->features[f], &h->face_points[f]);
        if (image) {
          ResendSkinFaces(h, image, f);
          qcfDetectIris(h, f, true);
        }
      } else {
        // Runs before the count is cleared, so the statuses follow the face's earlier number of
        // points and not zero.
        _UpdateStatusByFeatures(&h->face_points[f], &h->param, f);
        h->face_points[f].count = 0;
      }
    }
    if (set->iris) {
      // The caller's array is indexed by face, not by position in the range: first = 1 reads from
      // iris[1].
      qcfJMemCpy(&h->iris[first], &set->iris[first], sizeof(QCF_Iris) * static_cast<size_t>(set->count));
    } else {
      for (int32_t f = first; f < end; ++f) {
        if (qcfDetectIris(h, f, false) != 0) JPrintf("----No Iris Detect! \n");
        else JPrintf("----Found Iris ! \n");
      }
    }
  }
  // Covers all faces of the handle, not just the range in set, and precedes the copy to param_out,
  // which therefore holds the merged values.
  if (param) _ParamUpdate(&h->param, param, 0, h->face_count);
  if (param_out) *param_out = h->param;
  if (set_out) {
    // These point at the handle's own records, not at copies; set_out->first is not written.
    set_out->features = h->features;
    set_out->iris = h->iris;
    set_out->count = h->feature_count;
  }
  return QCF_OK;
}

// Each output is optional. points must have room for the stored count, which a first call with
// null points can fetch.
QCF_Result QCF_GetFeaturePoints(QCF_Handle h, int32_t face, QCF_Point *points, int32_t *count, int32_t rect[4]) {
  if (!FaceOk(h, face)) return QCF_ERR_PARAM;
  const QCF_FacePoints &p = h->face_points[face];
  if (count) *count = p.count;
  if (points) qcfJMemCpy(points, p.points, sizeof(QCF_Point) * static_cast<size_t>(p.count));
  if (rect) qcfJMemCpy(rect, h->face_rects[face], sizeof h->face_rects[face]);
  return QCF_OK;
}

QCF_Result QCF_GetLipMask(QCF_Handle h, int32_t face, QCF_AreaMask *out) {
  JPrintf("\n=============QCF_GetLipMask============\n");
  if (!FaceOk(h, face)) return QCF_ERR_PARAM;
  qcfStatusClear(h);
  QBVAreaMask mask{};
  const QCF_Result rc = QBV_GetLipMask(Outline(h, face), out ? &mask : nullptr);
  // Any other result, failures included, overwrites *out. The mask's data pointer is handed on
  // without copying the pixels.
  if (out && rc != QBV_ERR_NOT_SET && rc != QBV_ERR_PARAM)
    *out = QCF_AreaMask{mask.data, mask.pitch, mask.rect.left, mask.rect.top, mask.rect.right, mask.rect.bottom};
  return rc;
}

QCF_Result QCF_GetBrowCurve(QCF_Handle h, int32_t face, QCF_Curve *first, QCF_Curve *second) {
  if (!FaceOk(h, face)) return QCF_ERR_PARAM;
  qcfStatusClear(h);
  QBVCurve a{}, b{};
  const QCF_Result rc = QBV_GetEyebrowCurve(Outline(h, face), first ? &a : nullptr, second ? &b : nullptr);
  // On failure both outputs keep their old contents.
  if (rc == QBV_OK) {
    if (first) *first = QCF_Curve{reinterpret_cast<QCF_Point *>(a.points), a.count};
    if (second) *second = QCF_Curve{reinterpret_cast<QCF_Point *>(b.points), b.count};
  }
  return rc;
}

void QCF_DrawFeaturePoints(QCF_Handle h, const EngineImage *image) {
  if (!h || !image || !image->planes[0]) return;
  EngineImage img;
  qcfImageToDrawing(image, &img);
  for (int32_t f = h->feature_first < 0 ? 0 : h->feature_first; f < h->feature_count && f < QCF_MAX_FACES; ++f) {
    const QCF_FacePoints &p = h->face_points[f];
    for (int32_t i = 0; i < p.count && i < QCF_MAX_POINTS; ++i)
      _DrawRectInImage(&img, p.points[i].x, p.points[i].y, p.points[i].x + 1, p.points[i].y + 1, 0xFFFFFF, 1);
    // Drawn after the face's points, so the edges cover them. 0xFF sets channel 2 to 255 and the
    // other two to 0.
    const int32_t *r = h->face_rects[f];
    _DrawRectInImage(&img, r[0], r[1], r[2], r[3], 0xFF, 1);
  }
}

}  // extern "C"
