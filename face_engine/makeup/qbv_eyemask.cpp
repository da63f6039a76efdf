// Eye masks: the eye model warped onto each eye's four points, the filled contour mask, the
// cached pair in the handle, the lid fix over both eyes and rectangle drawing for callers; and
// the model-placing helpers the eye and cheek effects share.
#include <algorithm>
#include <cmath>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_draw.h"
#include "qbv_eye.h"

namespace {

// The order of the tests decides the answer: a missing or empty picture is reported before a wrong
// point count, and that before a wrong format.
int32_t CheckEyeModel(const QBVModel *model) {
  if (!model || model->image.format == 0 || !model->image.plane[0] || model->image.width <= 0 ||
      model->image.height <= 0)
    return QBV_ERR_NO_EYE_MODEL;
  if (model->pointCount != 4 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  return QBV_OK;
}

inline int64_t Cross(QBVPoint o, QBVPoint a, QBVPoint b) {
  return static_cast<int64_t>(a.y - o.y) * (b.x - o.x) - static_cast<int64_t>(a.x - o.x) * (b.y - o.y);
}

// Keeps the upper warp above the corner line and the lower one below it, by how the eye's top
// and bottom points lie against that line.
void MergeHalves(QBVAreaMask *upper, const QBVAreaMask *lower, const QBVPoint *e) {
  // (ex, ey) runs from the second corner to the first. Comparing the two products below tells on
  // which side of the corner line a pixel lies without a division. With corners (10, 44) and (190,
  // 42), pixel (100, 60) gives 18 * -180 = -3240 < -90 * 2 = -180, so it is below.
  const int64_t ex = e[0].x - e[2].x, ey = e[0].y - e[2].y;
  // A top point exactly on the corner line still counts as up, and likewise a bottom point as
  // down. With top (100, 6) and the corners above, -38 * 180 = -6840 <= 90 * -2 = -180 holds.
  const bool top_up = static_cast<int64_t>(e[1].y - e[0].y) * (e[2].x - e[0].x) <=
                      static_cast<int64_t>(e[1].x - e[0].x) * (e[2].y - e[0].y);
  const bool bottom_down = static_cast<int64_t>(e[3].y - e[0].y) * (e[2].x - e[0].x) >=
                           static_cast<int64_t>(e[3].x - e[0].x) * (e[2].y - e[0].y);
  // Both masks are indexed with this one rectangle, so the caller must create them with identical
  // bounds.
  const QBVRect r = upper->rect;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t *u = upper->data + static_cast<ptrdiff_t>(y - r.top) * upper->pitch;
    const uint8_t *l = lower->data + static_cast<ptrdiff_t>(y - r.top) * lower->pitch;
    for (int32_t x = r.left; x < r.right; ++x) {
      const int64_t lhs = (y - e[2].y) * ex, rhs = (x - e[2].x) * ey;
      const bool below = lhs < rhs, below_or_on = lhs <= rhs;
      uint8_t &U = u[x - r.left];
      const uint8_t L = l[x - r.left];
      // The usual open eye: the lower warp replaces what lies below the line, and the upper one
      // keeps the rest, the line itself included.
      if (top_up && bottom_down) {
        if (below) U = L;
      } else if (top_up) {
        // The bottom point lies above the corner line too, so the eye is the upper shape minus the
        // lower one. Where both have weight the lower is taken away: L = 255 leaves 0 and L = 55
        // leaves 200.
        if (below) U = 0;
        else if (U && L) U = static_cast<uint8_t>(255 - L);
      } else if (bottom_down) {
        // The reverse case, with both lids below the line: the lower shape minus the upper one.
        // Pixels above the line are cleared, and where the upper shape is empty the lower weight
        // is taken as it is.
        if (!below_or_on) U = 0;
        else if (U == 0) U = L;
        else U = L ? static_cast<uint8_t>(255 - U) : 0;
      } else {
        // The top point is below the line and the bottom point above it, so the lids have crossed
        // and the eye is left empty.
        U = 0;
      }
    }
  }
}

// Warps the model twice, once through the upper lid's triangle and once through the lower lid's,
// then joins the halves along the eye's corner line and softens the result. Both warps share the
// two corners, so they agree along that line. On success the caller owns `out`, which has no data
// when the eye lies wholly left of or above the image.
int32_t ModelWarpedEyeMask(MMemMgrHandle pool, const QBVPoint *e, QBVAreaMask *out, const QBVModel *model,
                           bool second_eye) {
  int32_t rc = CheckEyeModel(model);
  if (rc != QBV_OK) return rc;
  const int32_t w = model->image.width, h = model->image.height;
  QBVMask copy{};
  if ((rc = qbvCopyModelPlane(pool, &model->image, 0, &copy)) != QBV_OK) return rc;
  QBVPoint m[4];
  for (int32_t i = 0; i < 4; ++i) m[i] = model->points[i];
  QBVPoint up_m[3], up_e[3], low_m[3], low_e[3];
  if (!second_eye) {
    up_m[0] = m[0], up_m[1] = m[1], up_m[2] = m[2];
    up_e[0] = e[0], up_e[1] = e[1], up_e[2] = e[2];
    low_m[0] = m[0], low_m[1] = m[3], low_m[2] = m[2];
    low_e[0] = e[0], low_e[1] = e[3], low_e[2] = e[2];
  } else {
    // Rows and points are mirrored about the same width, so the anchors stay on their features: at
    // width 200, corners at 10 and 190 move to 189 and 9.
    for (int32_t y = 0; y < h; ++y) std::reverse(copy.data + y * copy.pitch, copy.data + y * copy.pitch + w);
    qbvMirrorPoints(m, 4, w);
    // The model's second corner lands on the eye's first corner.
    up_m[0] = m[2], up_m[1] = m[1], up_m[2] = m[0];
    up_e[0] = e[0], up_e[1] = e[1], up_e[2] = e[2];
    // Listed in a different order from the upper triangle but with the same corner pairs: model 0
    // to eye 2 and model 2 to eye 0.
    low_m[0] = m[0], low_m[1] = m[3], low_m[2] = m[2];
    low_e[0] = e[2], low_e[1] = e[3], low_e[2] = e[0];
  }
  const QBVRect model_rect{0, 0, w, h};
  const QBVRect a = qbvDeformRectByThreePts(&model_rect, up_m, up_e);
  const QBVRect b = qbvDeformRectByThreePts(&model_rect, low_m, low_e);
  QBVRect r = qbvRectUnion(&a, &b);
  // Only the left and top are clipped, because the image size is not known here; the right and
  // bottom may reach past the image.
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  QBVAreaMask work{};
  *out = QBVAreaMask{};
  if (r.left >= r.right || r.top >= r.bottom) {
    qbvMaskRelease(pool, &copy);
    return QBV_OK;
  }
  rc = qbvAreaMaskCreate(pool, out, &r);
  if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &work, &r);
  if (rc == QBV_OK) {
    // MergeHalves reads every pixel of both masks, so the parts that the warps do not cover must
    // start at 0.
    qbvAreaMaskSet(out, 0);
    qbvAreaMaskSet(&work, 0);
    const QBVAreaMask src{copy.data, copy.pitch, model_rect};
    rc = qbvDeformMaskByThreePts(pool, &src, up_m, up_e, out, nullptr, 0);
    if (rc == QBV_OK) rc = qbvDeformMaskByThreePts(pool, &src, low_m, low_e, &work, nullptr, 0);
  }
  if (rc == QBV_OK) {
    MergeHalves(out, &work, e);
    // The softening block grows with the distance from the first corner to the top point, one
    // sixteenth of it up to 16. Corner (10, 44) and top (100, 6) are about 97 apart, which gives
    // 6. The minimum keeps the cast to 32 bits from wrapping.
    const int64_t dx = e[0].x - e[1].x, dy = e[0].y - e[1].y;
    const int32_t d = static_cast<int32_t>(qbvLSQRT(static_cast<uint32_t>(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))));
    const int32_t block = d < 256 ? d / 16 : 16;
    rc = qbvSmoothBlock(pool, out->data, out->pitch, QBV_SAMPLE_U8, out->data, out->pitch, QBV_SAMPLE_U8,
                        r.right - r.left, r.bottom - r.top, block);
  }
  // After a failure the caller gets no mask to free. `work` starts zeroed, so its release below
  // also covers the paths where it was not created.
  if (rc != QBV_OK) qbvAreaMaskRelease(pool, out);
  qbvAreaMaskRelease(pool, &work);
  qbvMaskRelease(pool, &copy);
  return rc;
}

}  // namespace

#if !QBV_HAS_EYE_MODEL
#include "qbv_builtin_eye.inc"

// The pixels and points are borrowed constants. ModelWarpedEyeMask reverses rows and mirrors
// points only in its own copies, so they are not written.
QBVModel qbvBuiltinEyeModel() {
  QBVModel m{};
  m.image.format = QBV_IMG_GRAY;
  m.image.width = kBuiltinEyeWidth;
  m.image.height = kBuiltinEyeHeight;
  m.image.plane[0] = const_cast<uint8_t *>(kBuiltinEyePixels);  // read only
  m.image.pitch[0] = kBuiltinEyePitch;
  m.points = const_cast<QBVPoint *>(kBuiltinEyePoints);
  m.pointCount = 4;
  return m;
}
#endif

// ---------------------------------------------------------------------------------------------

int32_t qbvLevel256(int32_t level) { return std::clamp(level, 0, 100) * 256 / 100; }

// The plane must exist, as it is read unchecked. On success the caller owns `out` and frees it
// with qbvMaskRelease.
int32_t qbvCopyModelPlane(MMemMgrHandle pool, const QBVImage *model, int32_t plane, QBVMask *out) {
  const int32_t rc = qbvMaskCreate(pool, out, model->width, model->height);
  if (rc != QBV_OK) return rc;
  qbvJImgMemCpy(out->data, out->pitch, model->plane[plane], model->pitch[plane], model->width, model->height);
  return QBV_OK;
}

// `ground` is the pixel value that counts as empty. The result is a view into `work` with its
// rectangle in the picture's coordinates, so release `work` and not the view. A picture of pure
// ground gives an empty rectangle.
QBVAreaMask qbvCropModelMask(const QBVMask *work, uint8_t ground) {
  QBVRect r = qbvMaskValid(work, ground);
  if (r.left >= r.right || r.top >= r.bottom) return QBVAreaMask{work->data, work->pitch, {0, 0, 0, 0}};
  // One pixel of ground around the content where the picture has it: the bilinear warp reads
  // pixel pairs and never samples a source's last row or column, which would otherwise drop the
  // content's right and bottom edge but keep its left and top one.
  r = QBVRect{std::max(r.left - 1, 0), std::max(r.top - 1, 0), std::min(r.right + 1, work->width),
              std::min(r.bottom + 1, work->height)};
  return QBVAreaMask{work->data + static_cast<ptrdiff_t>(r.top) * work->pitch + r.left, work->pitch, r};
}

namespace {

// A centred box mean of (2 rx + 1) x (2 ry + 1) over the mask, edges repeated, into `out` (same
// rectangle and pitch). Rounded to nearest.
void CentredBoxMean(const QBVAreaMask *src, QBVAreaMask *out, int32_t rx, int32_t ry, uint8_t *row_sums) {
  const int32_t w = src->rect.right - src->rect.left, h = src->rect.bottom - src->rect.top;
  const int32_t nx = 2 * rx + 1, ny = 2 * ry + 1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src->data + static_cast<ptrdiff_t>(y) * src->pitch;
    uint8_t *t = row_sums + static_cast<ptrdiff_t>(y) * out->pitch;
    for (int32_t x = 0; x < w; ++x) {
      int32_t sum = 0;
      // Clamping repeats the edge pixel: at x = 0 with rx = 2 the columns read are 0, 0, 0, 1, 2.
      for (int32_t k = -rx; k <= rx; ++k) sum += s[std::clamp(x + k, 0, w - 1)];
      // Adding half the divisor rounds to nearest: a sum of 32 over 3 pixels gives 33 / 3 = 11,
      // where plain division would give 10.
      t[x] = static_cast<uint8_t>((sum + nx / 2) / nx);
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *t = out->data + static_cast<ptrdiff_t>(y) * out->pitch;
    for (int32_t x = 0; x < w; ++x) {
      int32_t sum = 0;
      for (int32_t k = -ry; k <= ry; ++k) sum += row_sums[static_cast<ptrdiff_t>(std::clamp(y + k, 0, h - 1)) * out->pitch + x];
      t[x] = static_cast<uint8_t>((sum + ny / 2) / ny);
    }
  }
}

}  // namespace

int32_t qbvPlaceModelMask(MMemMgrHandle pool, const QBVAreaMask *src, const QBVPoint *p, const QBVPoint *q,
                          QBVAreaMask *dst, int32_t method, uint8_t fill) {
  float m[6];
  // The matrix is not used further; the call serves to reject three points that define no warp
  // before `dst` is touched.
  if (_SetLeftMatrix(p, q, m) != QBV_OK) return QBV_ERR_POINTS;
  const QBVRect c = qbvDeformRectByThreePts(&src->rect, p, q);
  // Two spare pixels on each side leave room for the warp's soft edge. The left and top stop at 0,
  // while the right and bottom are not limited to the image.
  const QBVRect r{std::max(c.left - 2, 0), std::max(c.top - 2, 0), c.right + 2, c.bottom + 2};
  *dst = QBVAreaMask{};
  if (r.left >= r.right || r.top >= r.bottom) return QBV_OK;  // wholly left of or above the image
  int32_t rc = qbvAreaMaskCreate(pool, dst, &r);
  if (rc != QBV_OK) return rc;
  // Set before the warp so that pixels outside the placed model carry the caller's neutral value.
  qbvAreaMaskSet(dst, fill);
  const int32_t sw = src->rect.right - src->rect.left, sh = src->rect.bottom - src->rect.top;
  // The reduction factor from the first and last anchors' distances, which a mirror keeps.
  const double model_d = std::hypot(double(p[2].x - p[0].x), double(p[2].y - p[0].y));
  const double face_d = std::hypot(double(q[2].x - q[0].x), double(q[2].y - q[0].y));
  // The ratio is truncated: a model span of 300 on a face span of 90 gives 3, and on 160 gives 1,
  // which needs no averaging. Coinciding face anchors give 1 and avoid a division by zero.
  const int32_t factor = face_d > 0 ? static_cast<int32_t>(std::min(model_d / face_d, 256.0)) : 1;
  // QBV_WARP_REDUCE is handled in this function alone, so the warp below receives 0 in its place,
  // while other methods are passed on.
  if (method != QBV_WARP_REDUCE || factor < 2 || sw <= 0 || sh <= 0)
    return qbvDeformMaskByThreePts(pool, src, p, q, dst, nullptr, method == QBV_WARP_REDUCE ? 0 : method);
  // A larger model: a centred box of the reduction factor's size, then the direct warp. The
  // copy has a border of `fill` wide enough that the box never carries the model to its edge.
  const int32_t rx = factor / 2, ry = factor / 2;
  // The bounds may become negative, for example -2 from a left of 0 with rx = 1. They stay in
  // model coordinates, so `p` remains valid for the padded copy.
  const QBVRect grown{src->rect.left - rx - 1, src->rect.top - ry - 1, src->rect.right + rx + 1, src->rect.bottom + ry + 1};
  QBVAreaMask padded{}, smooth{};
  rc = qbvAreaMaskCreate(pool, &padded, &grown);
  if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &smooth, &grown);
  auto *rows = rc == QBV_OK ? static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(smooth.pitch) *
                                                                         (grown.bottom - grown.top)))
                            : nullptr;
  // A null `rows` stands for a failure of either mask or of the buffer itself, so one exit cleans
  // up after the three. `dst` stays allocated for the caller to release.
  if (!rows) {
    qbvAreaMaskRelease(pool, &smooth);
    qbvAreaMaskRelease(pool, &padded);
    return QBV_ERR_NO_MEMORY;
  }
  qbvAreaMaskSet(&padded, fill);
  // Starting ry + 1 rows down and rx + 1 columns in puts the source back at its own model
  // coordinates inside the grown rectangle.
  qbvJImgMemCpy(padded.data + static_cast<ptrdiff_t>(ry + 1) * padded.pitch + rx + 1, padded.pitch, src->data,
                src->pitch, sw, sh);
  CentredBoxMean(&padded, &smooth, rx, ry, rows);
  MMemFree(pool, rows);
  qbvAreaMaskRelease(pool, &padded);
  rc = qbvDeformMaskByThreePts(pool, &smooth, p, q, dst, nullptr, 0);
  qbvAreaMaskRelease(pool, &smooth);
  return rc;
}

// `width` is that of the whole model, not of the mask, so a cropped mask lands where its content
// would be in the mirrored picture. The pixels are reversed in place, and a second call with the
// same width restores the mask.
void qbvMirrorModelMask(QBVAreaMask *mask, int32_t width) {
  const int32_t w = mask->rect.right - mask->rect.left;
  if (w >= 2)
    for (int32_t y = 0; y < mask->rect.bottom - mask->rect.top; ++y) {
      uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
      std::reverse(row, row + w);
    }
  // Column x goes to width - 1 - x, so the exclusive bounds [l, r) go to [width - r, width - l).
  const int32_t left = width - mask->rect.right;
  mask->rect.right = width - mask->rect.left;
  mask->rect.left = left;
}

// The points keep their order, so the first corner is now on the opposite side and callers must
// cross the corners when pairing them with an eye.
void qbvMirrorPoints(QBVPoint *points, int32_t count, int32_t width) {
  for (int32_t i = 0; i < count; ++i) points[i].x = width - 1 - points[i].x;
}

// Subtracts the eye's weight, stopping at 0: 200 against 60 leaves 140, and 50 against 60 leaves
// 0. Pixels outside the eye's rectangle stay unchanged, as does the whole mask when there is no
// eye data.
void qbvCutEyeFromMask(QBVAreaMask *mask, const QBVAreaMask *eye) {
  if (!mask->data || !eye || !eye->data) return;
  const QBVRect r = qbvRectIntersect(&mask->rect, &eye->rect);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    // Both row pointers are shifted by their own left bound, so one image column x indexes either
    // mask although their rectangles differ.
    uint8_t *m = mask->data + static_cast<ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left;
    const uint8_t *e = eye->data + static_cast<ptrdiff_t>(y - eye->rect.top) * eye->pitch - eye->rect.left;
    for (int32_t x = r.left; x < r.right; ++x) m[x] = m[x] > e[x] ? static_cast<uint8_t>(m[x] - e[x]) : 0;
  }
}

// Fades the mask to nothing near the eye by measuring how far each pixel lies from the eye mask or
// the iris circle and scaling the weight by that distance. The fade spreads in all directions from
// the eye. With neither eye nor iris the mask is left unchanged.
int32_t qbvFeatherAboveEye(MMemMgrHandle pool, QBVAreaMask *mask, const QBVAreaMask *eye, const QBVPoint *f,
                           const QBVIrisCircle *iris) {
  const bool have_eye = eye && eye->data;
  if (!mask->data || (!have_eye && !iris)) return QBV_OK;
  const QBVRect &r = mask->rect;
  const int32_t w = r.right - r.left, ht = r.bottom - r.top;
  if (w < 1 || ht < 1) return QBV_OK;
  auto *d = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(w) * ht));
  if (!d) return QBV_ERR_NO_MEMORY;
  // Far beyond the fade band, yet small enough that adding a step cannot overflow 32 bits.
  constexpr int32_t kFar = 1 << 28;
  for (int32_t y = 0; y < ht; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Without an eye mask the -1 makes the range test fail first, so `eye` is not dereferenced.
      const int32_t ex = have_eye ? x + r.left - eye->rect.left : -1, ey = have_eye ? y + r.top - eye->rect.top : -1;
      bool in = ex >= 0 && ey >= 0 && ex < eye->rect.right - eye->rect.left && ey < eye->rect.bottom - eye->rect.top &&
                eye->data[static_cast<ptrdiff_t>(ey) * eye->pitch + ex] != 0;
      if (iris) {
        // The circle counts one pixel beyond its radius.
        const int64_t dx = x + r.left - iris->x, dy = y + r.top - iris->y, rr = int64_t{iris->radius} + 1;
        in = in || dx * dx + dy * dy <= rr * rr;
      }
      d[y * w + x] = in ? 0 : kFar;
    }
  // Two chamfer passes: from the top left, then from the bottom right.
  auto relax = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t step) {
    const int32_t qx = x + dx, qy = y + dy;
    if (qx >= 0 && qy >= 0 && qx < w && qy < ht) d[y * w + x] = std::min(d[y * w + x], d[qy * w + qx] + step);
  };
  // The scan order matters: this pass reads the left and upper neighbours, which are already
  // updated by then. The reverse pass does the same for the right and lower ones.
  for (int32_t y = 0; y < ht; ++y)
    for (int32_t x = 0; x < w; ++x) relax(x, y, -1, 0, 3), relax(x, y, -1, -1, 4), relax(x, y, 0, -1, 3), relax(x, y, 1, -1, 4);
  for (int32_t y = ht - 1; y >= 0; --y)
    for (int32_t x = w - 1; x >= 0; --x) relax(x, y, 1, 0, 3), relax(x, y, 1, 1, 4), relax(x, y, 0, 1, 3), relax(x, y, -1, 1, 4);
  // The lid opening is the larger of the x and y distances between top and bottom point, so a face
  // turned on its side still gives a usable height.
  const int32_t h = std::max(2, std::max(std::abs(f[3].x - f[1].x), std::abs(f[3].y - f[1].y)));
  // Both values are in the same thirds of a pixel. An opening of 30 gives a gap of 15, or 5
  // pixels, and a band of 30, or 10 pixels. The band is at least 9, so the division below cannot
  // be by zero.
  const int32_t gap = 3 * (h / 6), band = 3 * std::max(3, h / 3);
  for (int32_t y = 0; y < ht; ++y) {
    uint8_t *m = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    for (int32_t x = 0; x < w; ++x) {
      // With those numbers, distance 15 or less clears the pixel, 24 turns a weight of 200 into
      // 200 * 9 / 30 = 60, and 45 or more keeps it. If no eye pixel falls inside the mask's
      // rectangle, the distances stay at kFar and the mask is unchanged.
      const int32_t t = std::clamp(d[y * w + x] - gap, 0, band);
      m[x] = static_cast<uint8_t>(m[x] * t / band);
    }
  }
  MMemFree(pool, d);
  return QBV_OK;
}

// Uses the model as drawn, while qbvCreateRightEyeMask mirrors it. A null model is caught by
// CheckEyeModel and reported as QBV_ERR_NO_EYE_MODEL.
int32_t qbvCreateLeftEyeMask(MMemMgrHandle pool, const QBVPoint *eye, QBVAreaMask *mask, const QBVModel *model) {
  if (!eye || !mask) return QBV_ERR_PARAM;
  return ModelWarpedEyeMask(pool, eye, mask, model, false);
}

int32_t qbvCreateRightEyeMask(MMemMgrHandle pool, const QBVPoint *eye, QBVAreaMask *mask, const QBVModel *model) {
  if (!eye || !mask) return QBV_ERR_PARAM;
  return ModelWarpedEyeMask(pool, eye, mask, model, true);
}

#if QBV_HAS_EYE_MODEL
// Answers QBV_OK even when nothing was copied; `out` then keeps its former contents.
int32_t qbvGetStandEye4Pts(QBVPoint *out, const QBVModel *model) {
  if (out && model && model->image.format != 0 && model->points && model->pointCount >= 4)
    for (int32_t i = 0; i < 4; ++i) out[i] = model->points[i];
  return QBV_OK;
}
#endif

// Draws the contour as a closed polygon, fills the mask from its four corners and softens it. The
// rectangle follows the contour and is not clipped to the image, so it may begin at negative
// coordinates.
int32_t qbvCreateEyeMask(MMemMgrHandle pool, const QBVCurve *contour, int32_t upper_count, QBVAreaMask *mask) {
  if (!contour || !contour->points || contour->count < 1 || !mask) return -1;
  const QBVPoint *c = contour->points;
  const int32_t n = contour->count;
  // The last upper point is the far end of the upper lid. The clamp keeps the index inside the
  // contour for any count passed in.
  const QBVPoint far = c[std::clamp(upper_count, 1, n) - 1];
  const int64_t dx = c[0].x - far.x, dy = c[0].y - far.y;
  const int32_t d = static_cast<int32_t>(qbvLSQRT(static_cast<uint32_t>(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))));
  // The margin is 1/32 of the distance between the lid's ends, held between 2 and 8: a distance of
  // 180 gives 5.
  const int32_t w = std::min(d < 64 ? 2 : d >> 5, 8);
  QBVRect box{c[0].x, c[0].y, c[0].x, c[0].y};
  for (int32_t i = 1; i < n; ++i) {
    box.left = std::min(box.left, c[i].x), box.right = std::max(box.right, c[i].x);
    box.top = std::min(box.top, c[i].y), box.bottom = std::max(box.bottom, c[i].y);
  }
  // The extra 1 makes the exclusive right and bottom bounds include the outermost point. The
  // margin keeps the corners, where the fills start, off the contour and leaves room for the
  // smoothing.
  const QBVRect r{box.left - w, box.top - w, box.right + w + 1, box.bottom + w + 1};
  int32_t rc = qbvAreaMaskCreate(pool, mask, &r);
  if (rc != QBV_OK) return rc;
  qbvAreaMaskSet(mask, 0);
  const int32_t mw = r.right - r.left, mh = r.bottom - r.top;
  // `view` and, further down, `m` are headers over the mask's own pixels, so drawing and filling
  // write straight into `mask`. Neither is released.
  QBVImage view{QBV_IMG_GRAY, mw, mh, {mask->data, nullptr, nullptr, nullptr}, {mask->pitch, 0, 0, 0}};
  for (int32_t i = 0; i < n && rc == QBV_OK; ++i) {
    // Points are moved into the mask's own coordinates, and the modulo joins the last point to the
    // first. An open contour would not separate inside from outside.
    const QBVPoint a{c[i].x - r.left, c[i].y - r.top}, b{c[(i + 1) % n].x - r.left, c[(i + 1) % n].y - r.top};
    rc = qbvDrawLineInImage(&view, a, b, 0xFFFFFF, 0);
  }
  QBVMask m{mask->data, mask->pitch, mw, mh};
  const QBVPoint corners[4] = {{0, 0}, {mw - 1, 0}, {0, mh - 1}, {mw - 1, mh - 1}};
  for (int32_t i = 0; i < 4 && rc == QBV_OK; ++i) {
    const int32_t filled = qbvMaskFillBySeed(pool, &m, &m, nullptr, corners[i].x, corners[i].y, nullptr, 0, nullptr, 1);
    // Only a negative result is an error; other values are not passed on, so success stays QBV_OK.
    if (filled < 0) rc = filled;
  }
  if (rc == QBV_OK) {
    qbvMaskFill(&m, nullptr, nullptr, 0, nullptr, 255);
    rc = qbvSmoothBlock(pool, m.data, m.pitch, QBV_SAMPLE_U8, m.data, m.pitch, QBV_SAMPLE_U8, mw, mh, 2 * w);
  }
  if (rc != QBV_OK) qbvAreaMaskRelease(pool, mask);
  return rc;
}

extern "C" {

#if QBV_HAS_EYE_MODEL
// Builds each mask on first use and keeps it in the handle. The outputs share the cached pixels,
// so the caller must not release them. A mask with data is returned as it stands, so new eye
// points or a new model show up only after the cached mask has been released.
QBV_Result QBV_GetEyeMask(QBVHandle *h, QBVAreaMask *first, QBVAreaMask *second) {
  if (!h) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  QBVAreaMask *outs[2] = {first, second};
  for (int32_t i = 0; i < 2; ++i) {
    QBVAreaMask &m = h->eyeMask[i];
    if (!m.data) {
      qbvAreaMaskRelease(h->pool, &m);
      const int32_t rc = i == 0 ? qbvCreateLeftEyeMask(h->pool, h->eyePts[0], &m, &h->eyeModel)
                                : qbvCreateRightEyeMask(h->pool, h->eyePts[1], &m, &h->eyeModel);
      if (rc != QBV_OK) return rc;
    }
    if (outs[i]) *outs[i] = m;
  }
  return QBV_OK;
}
#else
// The built-in eye picture of kind 1 (tools/makeup_art/eye_builtin.desc): 200 x 86 Gray, key
// points first corner (10, 44), top (100, 6), second corner (190, 42), bottom (100, 80).
// The picture is cut along its corner line, the line from (10, 44) to (190, 42): the part above
// it follows the upper lid through the triangle (first corner, top, second corner) and the part
// below it the lower lid through (first corner, bottom, second corner). The cut is made after
// the warps, on the eye's own corner line, by the merge of the model-warped mask.
QBV_Result QBV_GetEyeMask(QBVHandle *h, QBVAreaMask *first, QBVAreaMask *second, int32_t kind) {
  // The outputs share the cached pixels of the handle. Asking for another kind releases the old
  // mask, so copies handed out earlier must no longer be used.
  if (!h) return QBV_ERR_PARAM;
  if (!h->eyePtsValid) return QBV_ERR_NOT_SET;
  if (kind < QBV_EYEMASK_NONE || kind > QBV_EYEMASK_CONTOUR) return QBV_ERR_UNSUPPORTED;
  QBVAreaMask *outs[2] = {first, second};
  for (int32_t i = 0; i < 2; ++i) {
    // An output that is not wanted is skipped, and its cached mask and kind stay as they were.
    if (!outs[i]) continue;
    QBVAreaMask &m = h->eyeMask[i];
    // QBV_EYEMASK_NONE matches neither branch below, so it drops the old mask and hands back an
    // empty one with QBV_OK.
    if (!m.data || h->eyeMaskKind[i] != kind) {
      qbvAreaMaskRelease(h->pool, &m);
      h->eyeMaskKind[i] = kind;
      int32_t rc = QBV_OK;
      if (kind == QBV_EYEMASK_PICTURE) {
        const QBVModel picture = qbvBuiltinEyeModel();
        rc = i == 0 ? qbvCreateLeftEyeMask(h->pool, h->eyePts[0], &m, &picture)
                    : qbvCreateRightEyeMask(h->pool, h->eyePts[1], &m, &picture);
      } else if (kind == QBV_EYEMASK_CONTOUR) {
        // The curve is cached apart from the mask and shared with QBV_AutoEyeLineFix, so whichever
        // runs first builds it. Its upper point count must be kept with it, as qbvCreateEyeMask
        // uses it to find the lid's far end.
        if (!h->eyeCurve[i].points)
          rc = qbvCreateEyeCurve(h->pool, h->eyePts[i], 4, &h->eyeCurve[i], &h->eyeCurveUpperCount[i]);
        if (rc == QBV_OK) rc = qbvCreateEyeMask(h->pool, &h->eyeCurve[i], h->eyeCurveUpperCount[i], &m);
      }
      if (rc != QBV_OK) return rc;
    }
    *outs[i] = m;
  }
  return QBV_OK;
}
#endif

QBV_Result QBV_AutoEyeLineFix(QBVHandle *h, const QBVImage *image) {
  if (!h || !image) return QBV_ERR_PARAM;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  int32_t rc = QBV_OK;
  for (int32_t i = 0; i < 2; ++i) {
    // A curve left by an earlier contour mask is reused as it is; otherwise it is built here and
    // stays in the handle.
    if (!h->eyeCurve[i].points) {
      rc = qbvCreateEyeCurve(h->pool, h->eyePts[i], 4, &h->eyeCurve[i], &h->eyeCurveUpperCount[i]);
      if (rc != QBV_OK) return rc;
    }
    rc = qbvFixEyeLineSkin(h->pool, &img, h->eyeCurve[i].points, h->eyeCurveUpperCount[i]);
    // A failure on the first eye stops before the second is touched. The second eye's result
    // becomes the return value, and by then the first is already done.
    if (i == 0 && rc != QBV_OK) return rc;
  }
  return rc;
}

// A null image is ignored without notice, since there is no return value to report it.
void QBV_DrawRect(const QBVImage *image, QBVRect rect, int32_t half_width, uint32_t color) {
  if (!image) return;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  qbvDrawRectInImage(&img, &rect, color, half_width);
}

}  // extern "C"
