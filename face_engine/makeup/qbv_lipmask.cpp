// Lip and mouth masks: filled lip contours, the lip model cut into pieces and warped onto the
// six key points, the adaptive colour reweighting, feathering, and the lip gloss mask.
#include <algorithm>
#include <cstring>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qbv_deform.h"
#include "qbv_draw.h"
#include "qbv_lip.h"

namespace {

inline uint8_t *Px(const QBVAreaMask *m, int32_t x, int32_t y) {  // x, y relative to the rectangle
  return m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
}
inline int32_t W(const QBVAreaMask *m) { return m->rect.right - m->rect.left; }
inline int32_t H(const QBVAreaMask *m) { return m->rect.bottom - m->rect.top; }
inline bool Empty(const QBVRect &r) { return r.left >= r.right || r.top >= r.bottom; }

// A model's image with its format as an interior code.
QBVImage Interior(const QBVModel *model) { return QBV_TransToInteriorImgFmt(&model->image); }

// Checks the model (present, 6 points, a Gray or two-plane picture) and copies its first plane
// into a pool mask of the model's size.
int32_t CheckModel(const QBVModel *model, QBVImage *img) {
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 6 || !model->points) return QBV_ERR_POINTS;
  *img = Interior(model);
  if ((img->format != QBV_IMG_GRAY && img->format != QBV_IMG_PLANES2) || img->width <= 0 || img->height <= 0 ||
      img->pitch[0] < img->width)
    return QBV_ERR_MODEL_NOT_GRAY;
  return QBV_OK;
}

int32_t CopyModel(MMemMgrHandle pool, const QBVModel *model, QBVAreaMask *copy) {
  QBVImage img{};
  const int32_t checked = CheckModel(model, &img);
  if (checked != QBV_OK) return checked;
  const QBVRect r{0, 0, img.width, img.height};
  const int32_t rc = qbvAreaMaskCreate(pool, copy, &r);
  if (rc != QBV_OK) return rc;
  qbvJImgMemCpy(copy->data, copy->pitch, img.plane[0], img.pitch[0], img.width, img.height);
  return QBV_OK;
}

void CopyValues(const QBVAreaMask *src, QBVAreaMask *dst) {  // same rectangle
  qbvJImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, W(src), H(src));
}

void DrawClosed(QBVMask *m, const QBVCurve *c, int32_t scale, int32_t ox, int32_t oy) {
  for (int32_t i = 0; i < c->count; ++i) {
    const QBVPoint a = c->points[i], b = c->points[(i + 1) % c->count];
    qbvDrawFloatLineInGray(m->data, m->pitch, m->width, m->height, QBVPoint{a.x - ox * scale, a.y - oy * scale},
                           QBVPoint{b.x - ox * scale, b.y - oy * scale}, scale, 255);
  }
}

void FillBorder(MMemMgrHandle pool, QBVMask *m) {
  const int32_t w = m->width, h = m->height;
  auto seed = [&](int32_t x, int32_t y) {
    if (m->data[static_cast<ptrdiff_t>(y) * m->pitch + x] < 255) _FillBackGround_255(pool, m, x, y);
  };
  for (int32_t x = 0; x < w; ++x) seed(x, 0), seed(x, h - 1);
  for (int32_t y = 1; y < h - 1; ++y) seed(0, y), seed(w - 1, y);
}

}  // namespace

void _FillBackGround_255(MMemMgrHandle pool, QBVMask *mask, int32_t x, int32_t y) {
  const int32_t w = mask->width, h = mask->height;
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto *visited = static_cast<uint8_t *>(MMemAlloc(pool, n));
  auto *queue = visited ? static_cast<int32_t *>(MMemAlloc(pool, n * sizeof(int32_t))) : nullptr;
  if (!queue) {
    if (visited) MMemFree(pool, visited);
    return;
  }
  // The reach is the set of pixels joined to the seed by paths that never fall in value, so a
  // breadth-first walk marked at push gives the same pixels with at most w x h entries.
  MMemSet(visited, 0, n);
  size_t head = 0, tail = 0;
  queue[tail++] = y * w + x;
  visited[static_cast<size_t>(y) * w + x] = 1;
  while (head < tail) {
    const int32_t i = queue[head++];
    const int32_t px = i % w, py = i / w;
    uint8_t *p = mask->data + static_cast<ptrdiff_t>(py) * mask->pitch + px;
    const uint8_t v = *p;
    *p = static_cast<uint8_t>(255 - v);
    const int32_t nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
      const size_t k = static_cast<size_t>(q[1]) * w + q[0];
      if (visited[k] || mask->data[static_cast<ptrdiff_t>(q[1]) * mask->pitch + q[0]] < v) continue;
      visited[k] = 1;
      queue[tail++] = static_cast<int32_t>(k);
    }
  }
  MMemFree(pool, queue);
  MMemFree(pool, visited);
}

int32_t qbvCreateLipMaskByCurve(MMemMgrHandle pool, const QBVCurve *outer, const QBVCurve *inner, int32_t scale,
                                QBVAreaMask *out) {
  if (!outer || !out) return QBV_ERR_PARAM;
  if (outer->count < 1 || !outer->points) return QBV_ERR_UNSUPPORTED;
  if (scale < 1) return QBV_ERR_PARAM;
  int32_t minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
  auto add = [&](const QBVCurve *c) {
    for (int32_t i = 0; c && i < c->count; ++i) {
      const int32_t x = c->points[i].x / scale, y = c->points[i].y / scale;
      minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
    }
  };
  add(outer);
  if (inner && inner->count > 0) add(inner);
  const int64_t bw = int64_t{maxx} - minx, bh = int64_t{maxy} - miny;
  if (bw > 32767 || bh > 32767) return QBV_ERR_POINTS;
  const uint32_t d = qbvLSQRT(static_cast<uint32_t>((bh + 1) * (bh + 1) + (bw + 1) * (bw + 1)));
  const int32_t m = std::min<int32_t>(d < 128 ? 2 : static_cast<int32_t>(d >> 6), 8);
  const QBVRect r{minx - m, miny - m, maxx + 1 + m, maxy + 1 + m};
  QBVAreaMask work{};
  int32_t rc = qbvAreaMaskCreate(pool, &work, &r);
  if (rc != QBV_OK) return rc;
  QBVMask wm = qbvAreaMask2Mask(&work);
  if (inner && inner->count > 0) {
    qbvMaskSet(&wm, 0);
    DrawClosed(&wm, inner, scale, r.left, r.top);
    FillBorder(pool, &wm);
  } else {
    qbvMaskSet(&wm, 255);
  }
  qbvAreaMaskRelease(pool, out);
  rc = qbvAreaMaskCreate(pool, out, &r);
  if (rc != QBV_OK) {
    qbvAreaMaskRelease(pool, &work);
    return rc;
  }
  QBVMask om = qbvAreaMask2Mask(out);
  qbvMaskSet(&om, 0);
  DrawClosed(&om, outer, scale, r.left, r.top);
  FillBorder(pool, &om);
  for (int32_t y = 0; y < om.height; ++y) {
    uint8_t *o = om.data + static_cast<ptrdiff_t>(y) * om.pitch;
    const uint8_t *k = wm.data + static_cast<ptrdiff_t>(y) * wm.pitch;
    for (int32_t x = 0; x < om.width; ++x) o[x] ^= k[x];
  }
  qbvAreaMaskRelease(pool, &work);
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Cutting tools.

void qbvTrimMaskBy2Pt(QBVAreaMask *mask, QBVPoint a, QBVPoint b, const QBVAreaMask *ref, int32_t restore) {
  const QBVRect R = mask->rect;
  for (int32_t y = R.top; y < R.bottom; ++y) {
    uint8_t *row = Px(mask, 0, y - R.top);
    int32_t from = 0, to = 0;  // cleared columns [from, to), face coordinates
    if (a.y != b.y) {
      const int64_t cx = a.x + static_cast<int64_t>(a.x - b.x) * (y - a.y) / (a.y - b.y);
      const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(cx, R.left, R.right));
      if (a.y < b.y) from = c, to = R.right;
      else from = R.left, to = c;
    } else {
      const bool clear = a.x > b.x ? y >= a.y : y < a.y;
      if (clear) from = R.left, to = R.right;
    }
    if (from < to) MMemSet(row + (from - R.left), 0, static_cast<size_t>(to - from));
  }
  if (!restore || !ref) return;
  const int64_t mx2 = int64_t{a.x} + b.x, my2 = int64_t{a.y} + b.y;  // twice the midpoint
  const int64_t dx = a.x - b.x, dy = a.y - b.y;
  const int64_t r2x4 = dx * dx + dy * dy;  // (2 r)^2
  const int32_t half = static_cast<int32_t>((std::abs(dx) + std::abs(dy)) / 2);
  const int32_t cx = static_cast<int32_t>(mx2 / 2), cy = static_cast<int32_t>(my2 / 2);
  for (int32_t y = std::max(cy - half, R.top); y <= std::min(cy + half, R.bottom - 1); ++y)
    for (int32_t x = std::max(cx - half, R.left); x <= std::min(cx + half, R.right - 1); ++x) {
      const int64_t ex = 2 * int64_t{x} - mx2, ey = 2 * int64_t{y} - my2;
      if (ex * ex + ey * ey <= r2x4) *Px(mask, x - R.left, y - R.top) = *Px(ref, x - R.left, y - R.top);
    }
}

bool _MidLipLine(int32_t *line, const QBVAreaMask *mask, const QBVPoint *m) {
  const int32_t w = W(mask), h = H(mask), left = mask->rect.left;
  int32_t f = -1, l = -1;
  for (int32_t x = 0; x < w; ++x) {
    line[x] = -1;
    int32_t y = 0, a = 0, b = 0, c = 0;
    while (y < h && *Px(mask, x, y) <= 64) ++a, ++y;
    while (y < h && *Px(mask, x, y) > 64) ++b, ++y;
    while (y < h && *Px(mask, x, y) <= 64) ++c, ++y;
    if (y >= h) continue;
    line[x] = a + b + c / 2;
    if (f < 0) f = x;
    l = x;
  }
  if (f < 0) return false;
  // Columns inside [f, l] without a gap take the last value seen.
  for (int32_t x = f + 1; x < l; ++x)
    if (line[x] < 0) line[x] = line[x - 1];
  for (int32_t x = 0; x < f; ++x) {
    const int32_t den = m[0].x - left - f;
    line[x] = den == 0 ? line[f] : line[f] + (m[0].y - line[f]) * (x - f) / den;
  }
  for (int32_t x = l + 1; x < w; ++x) {
    const int32_t den = m[2].x - left - l;
    line[x] = den == 0 ? line[l] : line[l] + (m[2].y - line[l]) * (x - l) / den;
  }
  return true;
}

QBVPoint _GetInnerLipSeed(const uint8_t *data, int32_t pitch, int32_t width, int32_t height) {
  const int32_t cx = width / 2, cy = height / 2, limit = std::min(width, height) / 2;
  int32_t k = 0;
  for (; k < limit; ++k)
    for (int32_t y = cy - k; y <= cy + k; ++y)
      for (int32_t x = cx - k; x <= cx + k; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        if (data[static_cast<ptrdiff_t>(y) * pitch + x] == 0) return QBVPoint{x, y};
      }
  // Nothing dark near the centre: a point kept inside the picture.
  return QBVPoint{std::min(cx + k, width - 1), std::min(cy + k, height - 1)};
}

void _LowerLip(QBVAreaMask *mask, const int32_t *line) {
  for (int32_t x = 0; x < W(mask); ++x)
    for (int32_t y = 0; y < std::min(line[x], H(mask)); ++y) *Px(mask, x, y) = 0;
}

void _UpperLip(QBVAreaMask *mask, const int32_t *line) {
  for (int32_t x = 0; x < W(mask); ++x)
    for (int32_t y = H(mask) - 1; y > line[x] && y >= 0; --y) *Px(mask, x, y) = 0;
}

// ---------------------------------------------------------------------------------------------
// Piecewise model warp.

namespace {

// Warps the nonzero part of A through (ms) -> (ps) into the out mask with `combine`. Pieces whose
// triangle is degenerate or whose content is empty add nothing.
int32_t WarpPiece(MMemMgrHandle pool, const QBVAreaMask *A, const QBVPoint ms[3], const QBVPoint ps[3],
                  QBVAreaMask *out, QBVFun combine) {
  const QBVRect valid = qbvAreaMaskValid(A, qbvfunIsMore, 0);
  if (Empty(valid)) return QBV_OK;
  const QBVRect carried = qbvDeformRectByThreePts(&valid, ms, ps);
  if (Empty(carried)) return QBV_OK;
  QBVAreaMask view = qbvAreaMaskTrim(out, &carried);
  if (Empty(view.rect)) return QBV_OK;
  const QBVAreaMask src = qbvAreaMaskTrim(A, &valid);
  const int32_t rc = qbvDeformMaskByThreePts(pool, &src, ms, ps, &view, combine, 0);
  return rc == QBV_ERR_POINTS ? QBV_OK : rc;
}

// One half of the mouth opening, subtracted from the lips on its side of the line p4 -> p5.
int32_t SubtractOpening(MMemMgrHandle pool, const QBVAreaMask *A, const QBVPoint ms[3], const QBVPoint ps[3],
                        QBVAreaMask *out, const QBVPoint &p4, const QBVPoint &p5, bool left_side) {
  const QBVRect valid = qbvAreaMaskValid(A, qbvfunIsMore, 0);
  if (Empty(valid)) return QBV_OK;
  const QBVRect carried = qbvDeformRectByThreePts(&valid, ms, ps);
  if (Empty(carried)) return QBV_OK;
  QBVAreaMask B{};
  int32_t rc = qbvAreaMaskCreate(pool, &B, &carried);
  if (rc != QBV_OK) return rc;
  qbvAreaMaskSet(&B, 0);
  qbvAreaMaskCpy(out, &B);
  const QBVAreaMask src = qbvAreaMaskTrim(A, &valid);
  rc = qbvDeformMaskByThreePts(pool, &src, ms, ps, &B, qbvfunSub, 0);
  if (rc == QBV_ERR_POINTS) rc = QBV_OK;
  if (rc == QBV_OK) {
    const QBVRect r = qbvRectIntersect(&out->rect, &B.rect);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const int64_t lhs = static_cast<int64_t>(p5.x - p4.x) * (y - p4.y);
        const int64_t rhs = static_cast<int64_t>(p5.y - p4.y) * (x - p4.x);
        if ((lhs > rhs) == left_side)
          *Px(out, x - out->rect.left, y - out->rect.top) = *Px(&B, x - B.rect.left, y - B.rect.top);
      }
  }
  qbvAreaMaskRelease(pool, &B);
  return rc;
}

}  // namespace

namespace {

// The piecewise warp of a picture (rectangle {0, 0, w, h}) with its six points m onto p. The lip
// line variant fills no opening, so it takes nothing out of the lips, and never restores a cut.
int32_t PiecewiseWarp(MMemMgrHandle pool, const QBVPoint *p, QBVAreaMask *out, const QBVAreaMask &copy,
                      const QBVPoint *m, bool line_variant) {
  QBVAreaMask A{}, M{};
  int32_t *line = nullptr;
  const QBVRect mr = copy.rect;
  const int32_t restore = line_variant ? 0 : 1;
  int32_t rc = qbvAreaMaskCreate(pool, &A, &mr);
  if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &M, &mr);
  bool has_line = false;
  if (rc == QBV_OK) {
    CopyValues(&copy, &M);
    const int64_t cross = static_cast<int64_t>(p[1].x - p[2].x) * (p[0].y - p[2].y) -
                          static_cast<int64_t>(p[1].y - p[2].y) * (p[0].x - p[2].x);
    const int64_t cd = static_cast<int64_t>(p[0].x - p[2].x) * (p[0].x - p[2].x) +
                       static_cast<int64_t>(p[0].y - p[2].y) * (p[0].y - p[2].y);
    if (16 * cross >= -cd) {
      line = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(W(&M))));
      if (!line) rc = QBV_ERR_NO_MEMORY;
      else has_line = _MidLipLine(line, &M, m);
    }
  }
  if (rc == QBV_OK && !line_variant) {
    // The mouth opening joins the lips: M becomes the whole mouth.
    const QBVPoint seed = _GetInnerLipSeed(copy.data, copy.pitch, W(&copy), H(&copy));
    QBVMask mm = qbvAreaMask2Mask(&M);
    const int32_t filled = qbvMaskFillBySeed(pool, &mm, &mm, nullptr, seed.x, seed.y, qbvfunIsLess, 128, nullptr, 255);
    if (filled < 0) rc = filled;
  }
  if (rc == QBV_OK) {
    const QBVPoint mu[3] = {m[0], m[1], m[2]}, pu[3] = {p[0], p[1], p[2]};
    const QBVPoint ml[3] = {m[0], m[3], m[2]}, pl[3] = {p[0], p[3], p[2]};
    QBVRect a = qbvDeformRectByThreePts(&mr, mu, pu), b = qbvDeformRectByThreePts(&mr, ml, pl);
    QBVRect r = Empty(a) ? b : Empty(b) ? a : qbvRectUnion(&a, &b);
    r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
    if (Empty(r)) rc = QBV_ERR_POINTS;
    if (rc == QBV_OK) {
      qbvAreaMaskRelease(pool, out);
      rc = qbvAreaMaskCreate(pool, out, &r);
    }
    if (rc == QBV_OK) qbvAreaMaskSet(out, 0);
    // Lower lip.
    if (rc == QBV_OK) {
      CopyValues(&M, &A);
      if (has_line) _LowerLip(&A, line);
      else qbvTrimMaskBy2Pt(&A, m[0], m[2], nullptr, 0);
      rc = WarpPiece(pool, &A, ml, pl, out, qbvfunMax);
    }
    // Upper lip, in two halves when the picture has a mid line.
    if (rc == QBV_OK && has_line) {
      CopyValues(&M, &A);
      _UpperLip(&A, line);
      qbvTrimMaskBy2Pt(&A, m[1], m[4], &M, restore);
      const QBVPoint m1[3] = {m[0], m[1], m[4]}, p1[3] = {p[0], p[1], p[4]};
      rc = WarpPiece(pool, &A, m1, p1, out, qbvfunMax);
      if (rc == QBV_OK) {
        CopyValues(&M, &A);
        _UpperLip(&A, line);
        qbvTrimMaskBy2Pt(&A, m[4], m[1], &M, restore);
        const QBVPoint m2[3] = {m[2], m[1], m[4]}, p2[3] = {p[2], p[1], p[4]};
        rc = WarpPiece(pool, &A, m2, p2, out, qbvfunMax);
      }
    } else if (rc == QBV_OK) {
      CopyValues(&M, &A);
      qbvTrimMaskBy2Pt(&A, m[2], m[0], nullptr, 0);
      rc = WarpPiece(pool, &A, mu, pu, out, qbvfunMax);
    }
    // The opening alone, then its halves taken out of the lips.
    if (rc == QBV_OK && !line_variant) {
      for (int32_t y = 0; y < H(&M); ++y)
        for (int32_t x = 0; x < W(&M); ++x) {
          uint8_t &v = *Px(&M, x, y);
          v = static_cast<uint8_t>(qbvfunSub(v, *Px(&copy, x, y)));
        }
      CopyValues(&M, &A);
      qbvTrimMaskBy2Pt(&A, m[4], m[5], &M, 1);
      const QBVPoint m1[3] = {m[0], m[4], m[5]}, p1[3] = {p[0], p[4], p[5]};
      rc = SubtractOpening(pool, &A, m1, p1, out, p[4], p[5], true);
    }
    if (rc == QBV_OK && !line_variant) {
      CopyValues(&M, &A);
      qbvTrimMaskBy2Pt(&A, m[5], m[4], &M, 1);
      const QBVPoint m2[3] = {m[2], m[4], m[5]}, p2[3] = {p[2], p[4], p[5]};
      rc = SubtractOpening(pool, &A, m2, p2, out, p[4], p[5], false);
    }
    if (rc != QBV_OK) qbvAreaMaskRelease(pool, out);
  }
  if (line) MMemFree(pool, line);
  qbvAreaMaskRelease(pool, &M);
  qbvAreaMaskRelease(pool, &A);
  return rc;
}

}  // namespace

int32_t qbvCreateLipMask(MMemMgrHandle pool, const QBVPoint *p, QBVAreaMask *out, const QBVModel *model) {
  if (!p || !out) return QBV_ERR_PARAM;
  QBVAreaMask copy{};
  const int32_t rc = CopyModel(pool, model, &copy);
  if (rc != QBV_OK) return rc;
  const int32_t wr = PiecewiseWarp(pool, p, out, copy, model->points, false);
  qbvAreaMaskRelease(pool, &copy);
  return wr;
}

int32_t _CreateLipLineMask(MMemMgrHandle pool, const QBVPoint *p, QBVAreaMask *out, const QBVMask *picture,
                           const QBVPoint *m) {
  if (!p || !out || !picture || !picture->data || !m) return QBV_ERR_PARAM;
  if (picture->width <= 0 || picture->height <= 0) return QBV_ERR_PARAM;
  const QBVAreaMask pic{picture->data, picture->pitch, {0, 0, picture->width, picture->height}};
  return PiecewiseWarp(pool, p, out, pic, m, true);
}

// ---------------------------------------------------------------------------------------------
// Gloss mask.

// Walking from a pixel's neighbour in one direction over values below mu, does the walk meet a
// 0 before a value of mu or more? Every inner pixel of value 1 with at least two such directions
// becomes 0, in row order, so the walks left and up see the zeros already written and the walks
// right and down see the values as they were. The walks up and down are carried along the
// columns (the pixel next to p answers p's walk, or hands on its own). Along a row, a walk right
// from anywhere in a run of passable values (nonzero, below mu) ends where the run ends, so it
// has one answer for the run; the walk left has the answer at the run's start until a pixel of
// the run is cleared, and is yes from then on.
namespace {

// One step of the walks of qbvClearOpenBackground along n columns: to[x] is 1 where vals[x] is
// 0, 0 where it is m8 or more (unless every nonzero value passes), else next[x].
void WalkStep(const uint8_t *vals, const uint8_t *next, uint8_t *to, int32_t n, uint8_t m8, bool all_pass_nonzero) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), m = _mm_set1_epi8(static_cast<char>(m8));
  const __m128i ends_ok = all_pass_nonzero ? zero : _mm_set1_epi8(-1);
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(vals + x));
    const __m128i nx = _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + x));
    const __m128i is0 = _mm_cmpeq_epi8(v, zero);
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, m), v), ends_ok);
    const __m128i pass = _mm_andnot_si128(_mm_or_si128(is0, high), nx);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), _mm_or_si128(_mm_and_si128(is0, one), pass));
  }
#endif
  for (; x < n; ++x) {
    const uint8_t v = vals[x];
    to[x] = v == 0 ? 1 : (!all_pass_nonzero && v >= m8) ? 0 : next[x];
  }
}

// stop[x] = 1 where a walk ends on vals[x] (0, or m8 or more unless every nonzero value passes).
void WalkStops(const uint8_t *vals, uint8_t *stop, int32_t n, uint8_t m8, bool all_pass_nonzero) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), m = _mm_set1_epi8(static_cast<char>(m8));
  const __m128i ends_ok = all_pass_nonzero ? zero : _mm_set1_epi8(-1);
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(vals + x));
    const __m128i high = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, m), v), ends_ok);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(stop + x), _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), high), one));
  }
#endif
  for (; x < n; ++x) stop[x] = vals[x] == 0 || (!all_pass_nonzero && vals[x] >= m8);
}

}  // namespace

int32_t qbvClearOpenBackground(MMemMgrHandle pool, QBVAreaMask *out, int32_t mu) {
  const int32_t w = W(out), h = H(out);
  if (w < 3 || h < 3) return QBV_OK;
  // down: per pixel, the walk down from the pixel below; up: per column, the walk up from the
  // row above; stop: per column of the current row, 1 where a walk ends (0, or mu or more).
  const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
  auto *down = static_cast<uint8_t *>(MMemAlloc(pool, wh + 2 * static_cast<size_t>(w)));
  if (!down) return QBV_ERR_NO_MEMORY;
  uint8_t *up = down + wh, *stop = up + w;
  // Values compare as bytes; with mu above 255 every nonzero value is passable, with mu of 1 or
  // less none is.
  const uint8_t m8 = static_cast<uint8_t>(std::clamp<int32_t>(mu, 0, 255));
  const bool none_pass = mu <= 1, all_pass_nonzero = mu > 255;
  // Answers: 1 the walk meets a 0 first, 0 it does not (WalkStep hands them on).
  // Row by row from the bottom, every column at once.
  for (int32_t x = 0; x < w; ++x) down[static_cast<size_t>(h - 1) * w + x] = 0;
  for (int32_t y = h - 2; y >= 0; --y) {
    const uint8_t *below = Px(out, 0, y + 1);
    const uint8_t *from = down + static_cast<size_t>(y + 1) * w;
    uint8_t *to = down + static_cast<size_t>(y) * w;
    WalkStep(below, from, to, w, m8, all_pass_nonzero);
  }
  for (int32_t x = 0; x < w; ++x) up[x] = 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = Px(out, 0, y);
    const uint8_t *dn = down + static_cast<size_t>(y) * w;
    // Rows without a pixel of value 1 have nothing to clear.
    if (y >= 1 && y < h - 1 && std::memchr(row + 1, 1, static_cast<size_t>(w - 2))) {
      if (none_pass) {
        // Value 1 ends every walk itself: each walk answers from the neighbour alone.
        uint8_t left = row[0] == 0;
        for (int32_t x = 1; x < w - 1; ++x) {
          if (row[x] == 1 && left + (row[x + 1] == 0) + up[x] + dn[x] >= 2) row[x] = 0;
          left = row[x] == 0;
        }
      } else {
        WalkStops(row, stop, w, m8, all_pass_nonzero);
        int32_t x = 0;
        while (x < w) {
          // The next run of passable values, [a, b).
          const void *s = std::memchr(stop + x, 0, static_cast<size_t>(w - x));
          if (!s) break;
          const int32_t a = static_cast<int32_t>(static_cast<const uint8_t *>(s) - stop);
          const void *e = std::memchr(stop + a, 1, static_cast<size_t>(w - a));
          const int32_t b = e ? static_cast<int32_t>(static_cast<const uint8_t *>(e) - stop) : w;
          const uint8_t right = b < w && row[b] == 0;
          int32_t i = std::max(a, 1);
          const int32_t end = std::min(b, w - 1);
          if (!(a > 0 && row[a - 1] == 0)) {
            // Left answers no until a pixel of the run is cleared.
            for (; i < end; ++i)
              if (row[i] == 1 && right + up[i] + dn[i] >= 2) {
                row[i++] = 0;
                break;
              }
          }
          // From here left answers yes.
          if (right) {
            for (; i < end; ++i) row[i] = row[i] == 1 ? 0 : row[i];
          } else {
            for (; i < end; ++i) row[i] = row[i] == 1 && (up[i] | dn[i]) ? 0 : row[i];
          }
          x = b;
        }
      }
    }
    // The walk up from the row below starts here, on this row's final values.
    WalkStep(row, up, up, w, m8, all_pass_nonzero);
  }
  MMemFree(pool, down);
  return QBV_OK;
}


#if QBV_HAS_LIP_GLOSS_MODEL
namespace {

// Row operations of the gloss mask, 16 bytes at a time where SSE2 is there.
// Sum of row[0, n) and the count of its nonzero bytes.
void SumAndCount(const uint8_t *row, int32_t n, int64_t *sum, int64_t *count) {
  int32_t x = 0;
  int64_t s = 0, zeros = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i vs = zero, vz = zero;
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
    vs = _mm_add_epi64(vs, _mm_sad_epu8(v, zero));
    vz = _mm_add_epi64(vz, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, zero), one), zero));
  }
  s = _mm_cvtsi128_si64(vs) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(vs, vs));
  zeros = _mm_cvtsi128_si64(vz) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(vz, vz));
#endif
  for (; x < n; ++x) s += row[x], zeros += row[x] == 0;
  *sum += s, *count += n - zeros;
}

// row[x] = lips[x] where row[x] is 1.
void TakeBackOnes(uint8_t *row, const uint8_t *lips, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lips + x));
    const __m128i m = _mm_cmpeq_epi8(v, one);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), _mm_or_si128(_mm_and_si128(m, l), _mm_andnot_si128(m, v)));
  }
#endif
  for (; x < n; ++x) row[x] = row[x] == 1 ? lips[x] : row[x];
}

// d[x] = max(d[x], s[x]).
void MaxInto(uint8_t *d, const uint8_t *s, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_max_epu8(a, b));
  }
#endif
  for (; x < n; ++x) d[x] = std::max(d[x], s[x]);
}

// row[x] = 1 where both row[x] and g[x] are 5 or more, else 0.
void ChooseBoth(uint8_t *row, const uint8_t *g, int32_t n) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i five = _mm_set1_epi8(5), one = _mm_set1_epi8(1);
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + x));
    const __m128i m = _mm_min_epu8(a, b);  // both reach 5 when the smaller does
    const __m128i ok = _mm_cmpeq_epi8(_mm_max_epu8(m, five), m);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), _mm_and_si128(ok, one));
  }
#endif
  for (; x < n; ++x) row[x] = row[x] >= 5 && g[x] >= 5;
}

// The seed fill of the gloss mask: the 4-connected pixels of m around (x, y) whose values are
// below ref and not yet `fill` become `fill` (as qbvMaskFillBySeed with qbvfunIsLess, m its own
// source), by spans of a row found 16 bytes at a time. 0, or -201 when the span stack cannot
// grow (the fill then stops part way).
class SpanFill {
 public:
  SpanFill(MMemMgrHandle pool, QBVMask *m, int32_t ref, uint8_t fill) : stack_(pool), m_(m), ref_(ref), fill_(fill) {}

  int32_t Run(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= m_->width || y >= m_->height || ref_ <= 0) return QBV_OK;
    if (!Fillable(Row(y)[x])) return QBV_OK;
    if (FillRun(y, x) < 0) return QBV_ERR_NO_MEMORY;
    while (!stack_.Empty()) {
      const Span s = stack_.Pop();
      if (s.y > 0 && !ScanRow(s.y - 1, s.l, s.r)) return QBV_ERR_NO_MEMORY;
      if (s.y + 1 < m_->height && !ScanRow(s.y + 1, s.l, s.r)) return QBV_ERR_NO_MEMORY;
    }
    return QBV_OK;
  }

 private:
  struct Span {
    int32_t y, l, r;  // [l, r) filled on row y
  };
  uint8_t *Row(int32_t y) const { return m_->data + static_cast<ptrdiff_t>(y) * m_->pitch; }
  bool Fillable(uint8_t v) const { return v < ref_ && v != fill_; }
#if defined(__SSE2__)
  // Bit i set where row[i] (of 16) can be filled.
  int32_t FillableBits(const uint8_t *row) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    const __m128i top = _mm_set1_epi8(static_cast<char>(std::min(ref_, 256) - 1));
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);  // v <= ref - 1
    const __m128i other = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(fill_)));
    return _mm_movemask_epi8(_mm_andnot_si128(other, below));
  }
#endif
  // The first fillable x in [x, end), or end.
  int32_t NextFillable(const uint8_t *row, int32_t x, int32_t end) const {
#if defined(__SSE2__)
    for (; x + 16 <= end; x += 16) {
      const int32_t bits = FillableBits(row + x);
      if (bits) return x + __builtin_ctz(static_cast<uint32_t>(bits));
    }
#endif
    while (x < end && !Fillable(row[x])) ++x;
    return x;
  }
  // The first x from x on (up to the width) that cannot be filled.
  int32_t RunEnd(const uint8_t *row, int32_t x) const {
    const int32_t w = m_->width;
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16) {
      const int32_t bits = ~FillableBits(row + x) & 0xFFFF;
      if (bits) return x + __builtin_ctz(static_cast<uint32_t>(bits));
    }
#endif
    while (x < w && Fillable(row[x])) ++x;
    return x;
  }
  // The run of fillable pixels through x (fillable) on row y filled and pushed; its end, or -1
  // when the stack cannot grow.
  int32_t FillRun(int32_t y, int32_t x) {
    uint8_t *row = Row(y);
    int32_t l = x;
    while (l > 0 && Fillable(row[l - 1])) --l;
    const int32_t r = RunEnd(row, x);
    MMemSet(row + l, fill_, static_cast<size_t>(r - l));
    return stack_.Push(Span{y, l, r}) ? r : -1;
  }
  // Every run of row y that meets [l, r) filled and pushed.
  bool ScanRow(int32_t y, int32_t l, int32_t r) {
    const uint8_t *row = Row(y);
    int32_t x = l;
    while ((x = NextFillable(row, x, r)) < r) {
      const int32_t end = FillRun(y, x);
      if (end < 0) return false;
      x = end + 1;  // the pixel after a run cannot be filled
    }
    return true;
  }

  PoolStack<Span> stack_;
  QBVMask *m_;
  int32_t ref_;
  uint8_t fill_;
};

// The luma byte of image pixel (x, y) as qbvImgGetY reads it, and the step to the next pixel's,
// for layouts whose luma lies at even steps along a row; null for the others.
const uint8_t *LumaAt(const QBVImage *image, int32_t x, int32_t y, int32_t *stride) {
  const uint8_t *row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
  switch (image->format) {
    case QBV_IMG_GRAY:
    case QBV_IMG_YUV444PLANAR:
    case QBV_IMG_YUV422PLANAR:
    case QBV_IMG_YUV422LP:
    case QBV_IMG_YUV420PLANAR:
    case QBV_IMG_YUV420LP:
    case QBV_IMG_YUV420VU:
      *stride = 1;
      return row + x;
    case QBV_IMG_YUV:
      *stride = 3;
      return row + 3 * static_cast<ptrdiff_t>(x);
    case QBV_IMG_YUYV:
      *stride = 2;
      return row + 2 * static_cast<ptrdiff_t>(x);
    case QBV_IMG_UYVY:
      *stride = 2;
      return row + 2 * static_cast<ptrdiff_t>(x) + 1;
    default:
      return nullptr;
  }
}

// Warps rows [y0, y1) of the model picture by the thin-plate spline (ms) -> (ps) into *out,
// the spline taken at the corners of 4 x 4 cells and interpolated between them.
int32_t WarpHalf(MMemMgrHandle pool, const QBVAreaMask *model, int32_t y0, int32_t y1, const QBVPoint ms[4],
                 const QBVPoint ps[4], QBVImage *out, QBVPoint *origin) {
  QBVAreaMask work{};
  int32_t rc = qbvAreaMaskCreate(pool, &work, &model->rect);
  if (rc != QBV_OK) return rc;
  qbvAreaMaskSet(&work, 0);
  for (int32_t y = y0; y < y1; ++y) MMemCpy(Px(&work, 0, y), Px(model, 0, y), static_cast<size_t>(W(model)));
  const QBVImage img{QBV_IMG_GRAY, W(model), H(model), {work.data, nullptr, nullptr, nullptr}, {work.pitch, 0, 0, 0}};
  rc = qbvDeformationGrid(pool, &img, out, origin, ms, ps, 4, 0, QBV_WARP_TPS, 4);
  qbvAreaMaskRelease(pool, &work);
  return rc;
}

// Steps 5 and 6 of the gloss mask: out holds 1 where both the lips and the gloss picture reach
// 5 and 0 elsewhere, nonzero only inside region; each 1 becomes the image's luma there, then
// the brightest values are stretched and the whole mask is box-smoothed.
int32_t FinishGloss(MMemMgrHandle pool, const QBVImage *image, int32_t level, const QBVRect &region,
                    QBVAreaMask *out, QBVRect *reach) {
  *reach = QBVRect{0, 0, 0, 0};
  const int32_t w = W(out), h = H(out), ox = out->rect.left, oy = out->rect.top;
  int32_t hist[256] = {0};
  int64_t n = 0;
  int32_t rc = QBV_OK;
  QBVRect bright{0, 0, 0, 0};
  if (!Empty(region))
    for (int32_t fy = region.top; fy < region.bottom; ++fy) {
      uint8_t *row = Px(out, region.left - ox, fy - oy);
      int32_t stride = 0;
      const uint8_t *luma = LumaAt(image, region.left, fy, &stride);
      for (int32_t x = 0; x < region.right - region.left; ++x) {
        if (!row[x]) continue;
        const uint8_t v = luma ? luma[static_cast<ptrdiff_t>(x) * stride] : qbvImgGetY(image, region.left + x, fy);
        row[x] = v;
        if (v) ++hist[v], ++n;
      }
    }
  // Highlight stretch of the brightest values.
  if (n > 0) {
    const int64_t target = n * level;
    int32_t lo = 0, hi = 0;
    int64_t run = 0;
    bool got_lo = false, got_hi = false;
    for (int32_t i = 255; i >= 0 && !got_lo; --i) {
      run += hist[i];
      if (!got_hi && run * 16384 >= target) hi = i, got_hi = true;
      if (run * 2048 >= target) lo = i, got_lo = true;
    }
    if (!got_hi) hi = lo;
    int32_t E = hi, D = hi - lo;
    if (lo == hi) E = hi + 1, D = 1;
    uint8_t map[256];
    map[0] = 0;
    for (int32_t v = 1; v < 256; ++v) {
      const int32_t nv = v < lo ? 0 : v >= E ? E : (v - lo) * E / D;
      map[v] = static_cast<uint8_t>(std::min(nv, 255));
    }
    // Only the region holds nonzero values (n > 0 makes it nonempty), and 0 maps to 0; the
    // rectangle of the values that stay nonzero is noted (in the mask's own coordinates).
    for (int32_t y = region.top - oy; y < region.bottom - oy; ++y) {
      uint8_t *row = Px(out, 0, y);
      int32_t first = -1, last = -1;
      for (int32_t x = region.left - ox; x < region.right - ox; ++x) {
        const uint8_t nv = map[row[x]];
        row[x] = nv;
        if (nv) {
          if (first < 0) first = x;
          last = x;
        }
      }
      if (first >= 0) {
        if (Empty(bright)) bright = QBVRect{first, y, last + 1, y + 1};
        bright.left = std::min(bright.left, first), bright.right = std::max(bright.right, last + 1);
        bright.bottom = y + 1;
      }
    }
  }
  // Box 3 over the whole mask: only the bright values and a pixel around them can become
  // nonzero, and their windows see nothing but zeros beyond that, so that part is smoothed alone
  // (when it still holds a whole window; else the region and a pixel around it, as far as the
  // mask goes).
  QBVRect grown{ox + bright.left - 1, oy + bright.top - 1, ox + bright.right + 1, oy + bright.bottom + 1};
  grown = qbvRectIntersect(&grown, &out->rect);
  if (grown.right - grown.left < 3 || grown.bottom - grown.top < 3) {
    grown = QBVRect{region.left - 1, region.top - 1, region.right + 1, region.bottom + 1};
    grown = qbvRectIntersect(&grown, &out->rect);
  }
  if (!Empty(bright)) {  // else all 0, and so it stays
    *reach = grown;
    if (grown.right - grown.left >= 3 && grown.bottom - grown.top >= 3) {
      const QBVAreaMask v = qbvAreaMaskTrim(out, &grown);
      rc = qbvSmoothBlock(pool, v.data, v.pitch, QBV_SAMPLE_U8, v.data, v.pitch, QBV_SAMPLE_U8, W(&v), H(&v), 3);
    } else {
      *reach = out->rect;
      rc = qbvSmoothBlock(pool, out->data, out->pitch, QBV_SAMPLE_U8, out->data, out->pitch, QBV_SAMPLE_U8, w, h, 3);
    }
  }
  return rc;
}

}  // namespace


namespace {

bool KeepMatches(const QBVGlossKeep *k, const QBVImage *image, const QBVPoint *p, const QBVAreaMask *L,
                 const QBVImage &mimg, const QBVPoint *mp) {
  if (k->image_w != image->width || k->image_h != image->height) return false;
  const QBVRect &r = L->rect;
  if (k->lip.left != r.left || k->lip.top != r.top || k->lip.right != r.right || k->lip.bottom != r.bottom)
    return false;
  if (k->model_format != mimg.format || k->model_w != mimg.width || k->model_h != mimg.height) return false;
  for (int32_t i = 0; i < 6; ++i)
    if (k->pts[i].x != p[i].x || k->pts[i].y != p[i].y || k->model_pts[i].x != mp[i].x ||
        k->model_pts[i].y != mp[i].y)
      return false;
  const size_t lw = static_cast<size_t>(W(L));
  for (int32_t y = 0; y < H(L); ++y)
    if (std::memcmp(k->lip_values + y * lw, Px(L, 0, y), lw) != 0) return false;
  const size_t mw = static_cast<size_t>(mimg.width);
  for (int32_t y = 0; y < mimg.height; ++y)
    if (std::memcmp(k->model_values + y * mw, mimg.plane[0] + static_cast<ptrdiff_t>(y) * mimg.pitch[0], mw) != 0)
      return false;
  return true;
}

// A new keep of the inputs and of the chosen pixels (out's values over region); null when the
// pool is short.
QBVGlossKeep *MakeKeep(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *p, const QBVAreaMask *L,
                       const QBVImage &mimg, const QBVPoint *mp, const QBVRect &region, const QBVAreaMask *out) {
  const size_t lw = static_cast<size_t>(W(L)), lh = static_cast<size_t>(H(L));
  const size_t mw = static_cast<size_t>(mimg.width), mh = static_cast<size_t>(mimg.height);
  const bool none = Empty(region);
  const size_t rw = none ? 0 : static_cast<size_t>(region.right - region.left);
  const size_t rh = none ? 0 : static_cast<size_t>(region.bottom - region.top);
  auto *block = static_cast<uint8_t *>(MMemAlloc(pool, sizeof(QBVGlossKeep) + lw * lh + mw * mh + rw * rh));
  if (!block) return nullptr;
  auto *k = reinterpret_cast<QBVGlossKeep *>(block);
  k->image_w = image->width, k->image_h = image->height;
  k->lip = L->rect;
  k->model_format = mimg.format, k->model_w = mimg.width, k->model_h = mimg.height;
  for (int32_t i = 0; i < 6; ++i) k->pts[i] = p[i], k->model_pts[i] = mp[i];
  k->region = none ? QBVRect{0, 0, 0, 0} : region;
  k->reused = 0;
  k->lip_values = block + sizeof(QBVGlossKeep);
  k->model_values = k->lip_values + lw * lh;
  k->chosen = k->model_values + mw * mh;
  for (size_t y = 0; y < lh; ++y) MMemCpy(k->lip_values + y * lw, Px(L, 0, static_cast<int32_t>(y)), lw);
  for (size_t y = 0; y < mh; ++y)
    MMemCpy(k->model_values + y * mw, mimg.plane[0] + static_cast<ptrdiff_t>(y) * mimg.pitch[0], mw);
  for (size_t y = 0; y < rh; ++y)
    MMemCpy(k->chosen + y * rw,
            Px(out, region.left - out->rect.left, region.top - out->rect.top + static_cast<int32_t>(y)), rw);
  return k;
}

}  // namespace

QBVAreaMask qbvGlossBlendPart(const QBVAreaMask *mask, const QBVRect *reach) {
  QBVRect part{reach->left & ~1, reach->top & ~1, (reach->right + 1) & ~1, (reach->bottom + 1) & ~1};
  part = qbvRectIntersect(&part, &mask->rect);
  return qbvAreaMaskTrim(mask, &part);
}

int32_t qbvFillBelowBySpans(MMemMgrHandle pool, QBVMask *mask, int32_t x, int32_t y, int32_t ref, uint8_t fill) {
  if (!mask || !mask->data) return QBV_OK;
  return SpanFill(pool, mask, ref, fill).Run(x, y);
}

void qbvGlossKeepRelease(MMemMgrHandle pool, QBVGlossKeep **keep) {
  if (keep && *keep) {
    MMemFree(pool, *keep);
    *keep = nullptr;
  }
}

int32_t qbvCreateLipGlossMask(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *p, const QBVAreaMask *L,
                              int32_t level, const QBVModel *model, QBVAreaMask *out) {
  return qbvCreateLipGlossMaskKept(pool, image, p, L, level, model, out, nullptr, nullptr);
}

int32_t qbvCreateLipGlossMaskKept(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *p,
                                  const QBVAreaMask *L, int32_t level, const QBVModel *model, QBVAreaMask *out,
                                  QBVGlossKeep **keep, QBVRect *reach) {
  if (!image || !p || !L || !out || !L->data) return QBV_ERR_PARAM;
  QBVRect unused{};
  if (!reach) reach = &unused;
  *reach = L->rect;
  QBVImage mimg{};
  int32_t rc = CheckModel(model, &mimg);
  if (rc != QBV_OK) return rc;
  if (keep && *keep && KeepMatches(*keep, image, p, L, mimg, model->points)) {
    QBVGlossKeep *k = *keep;
    ++k->reused;
    rc = qbvAreaMaskCreate(pool, out, &L->rect);
    if (rc != QBV_OK) return rc;
    qbvAreaMaskSet(out, 0);
    const QBVRect &region = k->region;
    const int32_t rw = region.right - region.left;
    for (int32_t y = region.top; y < region.bottom; ++y)
      MMemCpy(Px(out, region.left - out->rect.left, y - out->rect.top),
              k->chosen + static_cast<size_t>(y - region.top) * rw, static_cast<size_t>(rw));
    rc = FinishGloss(pool, image, level, region, out, reach);
    if (rc != QBV_OK) qbvAreaMaskRelease(pool, out);
    return rc;
  }
  qbvGlossKeepRelease(pool, keep);
  QBVAreaMask copy{};
  rc = CopyModel(pool, model, &copy);
  if (rc != QBV_OK) return rc;
  const QBVPoint *m = model->points;
  rc = qbvAreaMaskCreate(pool, out, &L->rect);
  if (rc != QBV_OK) {
    qbvAreaMaskRelease(pool, &copy);
    return rc;
  }
  CopyValues(L, out);
  const int32_t w = W(out), h = H(out), ox = out->rect.left, oy = out->rect.top;
  const QBVRect img_rect{0, 0, image->width, image->height};
  const QBVRect in = qbvRectIntersect(&out->rect, &img_rect);
  int64_t sum = 0, count = 0;
  if (!Empty(in))
    for (int32_t y = in.top; y < in.bottom; ++y) SumAndCount(Px(out, in.left - ox, y - oy), in.right - in.left, &sum, &count);
  if (count == 0) {
    qbvAreaMaskRelease(pool, &copy);
    return QBV_OK;
  }
  const int32_t mu = static_cast<int32_t>(sum / count), mu2 = mu / 2;
  QBVMask om = qbvAreaMask2Mask(out);
  const QBVPoint corners[4] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  for (const QBVPoint &c : corners) {
    const int32_t f = SpanFill(pool, &om, mu2, 1).Run(c.x, c.y);
    if (f < 0) rc = f;
  }
  if (rc == QBV_OK) {
    for (int32_t x = 0; x < w; ++x) *Px(out, x, 0) = 0, *Px(out, x, h - 1) = 0;
    for (int32_t y = 0; y < h; ++y) *Px(out, 0, y) = 0, *Px(out, w - 1, y) = 0;
    // Background pixels open to the outside in two directions go; the others take their lip
    // values back.
    rc = qbvClearOpenBackground(pool, out, mu);
  }
  if (rc == QBV_OK) {
    for (int32_t y = 0; y < h; ++y) TakeBackOnes(Px(out, 0, y), Px(L, 0, y), w);
    const int32_t sx = (p[4].x + p[5].x) / 2 - ox, sy = (p[4].y + p[5].y) / 2 - oy;
    const int32_t f = SpanFill(pool, &om, mu2, 1).Run(sx, sy);
    if (f < 0) rc = f;
  }
  // The gloss picture, top half on the upper lip and bottom half on the lower one.
  QBVImage g1{}, g2{};
  QBVPoint o1{}, o2{};
  bool has1 = false, has2 = false;
  QBVAreaMask G{};
  if (rc == QBV_OK) {
    const QBVPoint ms[4] = {m[0], m[1], m[2], m[4]}, ps[4] = {p[0], p[1], p[2], p[4]};
    rc = WarpHalf(pool, &copy, 0, H(&copy) / 2, ms, ps, &g1, &o1);
    has1 = rc == QBV_OK;
    if (rc == QBV_ERR_POINTS) rc = QBV_OK;  // a flat upper lip carries no gloss
  }
  if (rc == QBV_OK) {
    const QBVPoint ms[4] = {m[0], m[2], m[3], m[5]}, ps[4] = {p[0], p[2], p[3], p[5]};
    rc = WarpHalf(pool, &copy, H(&copy) / 2, 2 * (H(&copy) / 2), ms, ps, &g2, &o2);
    has2 = rc == QBV_OK;
    if (rc == QBV_ERR_POINTS) rc = QBV_OK;
  }
  if (rc == QBV_OK && (has1 || has2)) {
    // G is the larger of the two halves, box-smoothed over the extent of its nonzero pixels and
    // 0 beyond it: it is made over that extent only, the union of the halves' own.
    const QBVRect r1{o1.x, o1.y, o1.x + g1.width, o1.y + g1.height};
    const QBVRect r2{o2.x, o2.y, o2.x + g2.width, o2.y + g2.height};
    const QBVAreaMask a1{g1.plane[0], g1.pitch[0], r1}, a2{g2.plane[0], g2.pitch[0], r2};
    const QBVRect nz1 = has1 ? qbvAreaMaskValid(&a1, qbvfunIsMore, 0) : QBVRect{0, 0, 0, 0};
    const QBVRect nz2 = has2 ? qbvAreaMaskValid(&a2, qbvfunIsMore, 0) : QBVRect{0, 0, 0, 0};
    const QBVRect nz = Empty(nz1) ? nz2 : Empty(nz2) ? nz1 : qbvRectUnion(&nz1, &nz2);
    if (!Empty(nz)) {
      rc = qbvAreaMaskCreate(pool, &G, &nz);
      if (rc == QBV_OK) {
        qbvAreaMaskSet(&G, 0);
        if (!Empty(nz1)) {
          const QBVAreaMask part = qbvAreaMaskTrim(&a1, &nz1);
          qbvAreaMaskCpy(&part, &G);
        }
        if (!Empty(nz2))
          for (int32_t y = nz2.top; y < nz2.bottom; ++y) {
            const uint8_t *s = Px(&a2, nz2.left - r2.left, y - r2.top);
            uint8_t *d = Px(&G, nz2.left - nz.left, y - nz.top);
            MaxInto(d, s, nz2.right - nz2.left);
          }
        rc = qbvSmoothBlock(pool, G.data, G.pitch, QBV_SAMPLE_U8, G.data, G.pitch, QBV_SAMPLE_U8, W(&G), H(&G), 5);
      }
    }
  }
  if (has1) qbvImgRelease(pool, &g1);
  if (has2) qbvImgRelease(pool, &g2);
  if (rc == QBV_OK) {
    // 1 where both the lips and the gloss picture reach 5, 0 elsewhere; then the luma there.
    QBVRect region = G.data ? qbvRectIntersect(&out->rect, &G.rect) : QBVRect{0, 0, 0, 0};
    region = qbvRectIntersect(&region, &img_rect);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *row = Px(out, 0, y);
      const int32_t fy = y + oy;
      if (Empty(region) || fy < region.top || fy >= region.bottom) {
        MMemSet(row, 0, static_cast<size_t>(w));
        continue;
      }
      const int32_t x0 = region.left - ox, x1 = region.right - ox;
      MMemSet(row, 0, static_cast<size_t>(x0));
      MMemSet(row + x1, 0, static_cast<size_t>(w - x1));
      const uint8_t *g = Px(&G, region.left - G.rect.left, fy - G.rect.top);
      ChooseBoth(row + x0, g, x1 - x0);
    }
    if (keep) *keep = MakeKeep(pool, image, p, L, mimg, m, region, out);
    rc = FinishGloss(pool, image, level, region, out, reach);
  }
  qbvAreaMaskRelease(pool, &G);
  qbvAreaMaskRelease(pool, &copy);
  if (rc != QBV_OK) {
    qbvAreaMaskRelease(pool, out);
    qbvGlossKeepRelease(pool, keep);
  }
  return rc;
}
#endif

#if QBV_OLD_LIPSTICK
// ---------------------------------------------------------------------------------------------
// The older build's built-in lip picture, lip line and gloss.

namespace {
#include "qbv_builtin_lip.inc"

// Grows the seeds (value 255) of g into 4-neighbours inside the cut mask whose luma is at least
// that of the pixel grown from. y holds the luma over g's rectangle.
bool GrowBright(MMemMgrHandle pool, QBVAreaMask *g, const QBVAreaMask *cut, const uint8_t *y, int32_t yp) {
  const int32_t w = W(g), h = H(g);
  PoolStack<int32_t> stack(pool);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i)
      if (*Px(g, i, j) == 255 && !stack.Push(j * w + i)) return false;
  while (!stack.Empty()) {
    const int32_t k = stack.Pop(), i = k % w, j = k / w;
    const uint8_t v = y[static_cast<ptrdiff_t>(j) * yp + i];
    const int32_t nb[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
      uint8_t &d = *Px(g, q[0], q[1]);
      if (d || *Px(cut, q[0], q[1]) == 0 || y[static_cast<ptrdiff_t>(q[1]) * yp + q[0]] < v) continue;
      d = 255;
      if (!stack.Push(q[1] * w + q[0])) return false;
    }
  }
  return true;
}

// Clears the 4-connected pieces of nonzero values of at most `limit` pixels.
bool DropSmallPieces(MMemMgrHandle pool, QBVAreaMask *g, int64_t limit) {
  const int32_t w = W(g), h = H(g);
  auto *seen = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h));
  if (!seen) return false;
  MMemSet(seen, 0, static_cast<size_t>(w) * h);
  PoolStack<int32_t> stack(pool), piece(pool);
  bool ok = true;
  for (int32_t j = 0; j < h && ok; ++j)
    for (int32_t i = 0; i < w && ok; ++i) {
      if (seen[static_cast<size_t>(j) * w + i] || *Px(g, i, j) == 0) continue;
      seen[static_cast<size_t>(j) * w + i] = 1;
      ok = stack.Push(j * w + i);
      while (ok && !stack.Empty()) {
        const int32_t k = stack.Pop(), a = k % w, b = k / w;
        ok = piece.Push(k);
        const int32_t nb[4][2] = {{a - 1, b}, {a + 1, b}, {a, b - 1}, {a, b + 1}};
        for (const auto &q : nb) {
          if (!ok || q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
          uint8_t &sn = seen[static_cast<size_t>(q[1]) * w + q[0]];
          if (sn || *Px(g, q[0], q[1]) == 0) continue;
          sn = 1;
          ok = stack.Push(q[1] * w + q[0]);
        }
      }
      const bool small = piece.Size() <= static_cast<size_t>(limit);
      while (!piece.Empty()) {
        const int32_t k = piece.Pop();
        if (small) *Px(g, k % w, k / w) = 0;
      }
    }
  MMemFree(pool, seen);
  return ok;
}

}  // namespace

QBVModel qbvBuiltinLipModel() {
  QBVModel m{};
  m.image.format = QBV_IMG_GRAY;
  m.image.width = kBuiltinLipWidth;
  m.image.height = kBuiltinLipHeight;
  m.image.plane[0] = const_cast<uint8_t *>(kBuiltinLipPixels);  // read only
  m.image.pitch[0] = kBuiltinLipWidth;
  m.points = const_cast<QBVPoint *>(kBuiltinLipPoints);
  m.pointCount = 6;
  return m;
}

int32_t qbvCreateLipLineMask(QBVHandle *h) {
  const QBVImage model = Interior(&h->lipModel);
  QBVMask picture{};
  const QBVPoint *pts = nullptr;
  if (model.format == QBV_IMG_PLANES2 && model.plane[1] && h->lipModel.points && h->lipModel.pointCount == 6 &&
      model.width > 0 && model.height > 0 && model.pitch[1] >= model.width) {
    picture = QBVMask{model.plane[1], model.pitch[1], model.width, model.height};
    pts = h->lipModel.points;
  } else {
    picture = QBVMask{const_cast<uint8_t *>(kBuiltinLipPixels), kBuiltinLipWidth, kBuiltinLipWidth,
                      kBuiltinLipHeight};
    pts = kBuiltinLipPoints;
  }
  const int32_t rc = _CreateLipLineMask(h->pool, h->lipKeyPts, &h->mouthMask, &picture, pts);
  if (rc != QBV_OK) qbvAreaMaskRelease(h->pool, &h->mouthMask);
  return rc;
}

int32_t qbvLipLevel(int32_t v) {
  v = std::clamp(v, 0, 100);
  return v <= 50 ? v * 50 / 100 : (256 * v - 12800 + (100 - v) * 2500 / 100) / 50;
}

int32_t qbvOldLipGlossMask(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *p, const QBVAreaMask *lip,
                           int32_t level, QBVAreaMask *out) {
  if (!image || !p || !lip || !lip->data || !out) return QBV_ERR_PARAM;
  qbvAreaMaskRelease(pool, out);
  const int32_t w = W(lip), h = H(lip), ox = lip->rect.left, oy = lip->rect.top;
  if (w <= 0 || h <= 0) return QBV_OK;
  // The middle of the lips: the mask cut along corner - top - corner - bottom - corner.
  QBVAreaMask cut{};
  int32_t rc = qbvAreaMaskCreate(pool, &cut, &lip->rect);
  if (rc != QBV_OK) return rc;
  CopyValues(lip, &cut);
  qbvTrimMaskBy2Pt(&cut, p[0], p[1], nullptr, 0);
  qbvTrimMaskBy2Pt(&cut, p[1], p[2], nullptr, 0);
  qbvTrimMaskBy2Pt(&cut, p[3], p[0], nullptr, 0);
  qbvTrimMaskBy2Pt(&cut, p[2], p[3], nullptr, 0);
  // Luma under the cut mask, and its histogram over the well covered pixels.
  const int32_t yp = (w + 3) & ~3;
  auto *luma = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(yp) * h));
  if (!luma) {
    qbvAreaMaskRelease(pool, &cut);
    return QBV_ERR_NO_MEMORY;
  }
  int64_t hist[256] = {0}, n = 0;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) {
      const uint8_t c = *Px(&cut, i, j);
      const int32_t fx = i + ox, fy = j + oy;
      const bool in = c > 0 && fx >= 0 && fy >= 0 && fx < image->width && fy < image->height;
      const uint8_t v = in ? qbvImgGetY(image, fx, fy) : 0;
      luma[static_cast<size_t>(j) * yp + i] = v;
      if (in && c >= 240) ++hist[v], ++n;
    }
  // T: the highest level whose count at or above it, times 2048, reaches the level times N.
  int32_t T = -1;
  int64_t run = 0;
  for (int32_t v = 255; v >= 0 && n > 0 && level > 0; --v) {
    run += hist[v];
    if (run * 2048 >= int64_t{level} * n) {
      T = v;
      break;
    }
  }
  if (T >= 0) {
    rc = qbvAreaMaskCreate(pool, out, &lip->rect);
    if (rc == QBV_OK) {
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
          *Px(out, i, j) = *Px(&cut, i, j) == 255 && luma[static_cast<size_t>(j) * yp + i] > T ? 255 : 0;
      if (!GrowBright(pool, out, &cut, luma, yp)) rc = QBV_ERR_NO_MEMORY;
    }
    if (rc == QBV_OK)
      rc = qbvSmoothBlock(pool, out->data, out->pitch, QBV_SAMPLE_U8, out->data, out->pitch, QBV_SAMPLE_U8, w, h, 3);
    if (rc == QBV_OK && !DropSmallPieces(pool, out, n * 8 / 1024 + 4)) rc = QBV_ERR_NO_MEMORY;
    if (rc != QBV_OK) qbvAreaMaskRelease(pool, out);
  }
  MMemFree(pool, luma);
  qbvAreaMaskRelease(pool, &cut);
  return rc;
}
#endif

// ---------------------------------------------------------------------------------------------
// The handle's cached masks.

namespace {

#if QBV_HAS_LIP_CONTOUR && QBV_HAS_HUE
// Reweights the lip mask by the hue of the image under it: the reddest part keeps its weight.
int32_t AdaptiveReweight(MMemMgrHandle pool, const QBVImage *image, QBVAreaMask *mask) {
  const int32_t w = W(mask), h = H(mask);
  const size_t bytes = static_cast<size_t>((w + 3) & ~3) * static_cast<size_t>(h);
  auto *hue = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  auto *hist = hue ? static_cast<int32_t *>(MMemAlloc(pool, 256 * sizeof(int32_t))) : nullptr;
  if (!hist) {
    if (hue) MMemFree(pool, hue);
    return QBV_ERR_NO_MEMORY;
  }
  const int32_t hp = (w + 3) & ~3;
  MMemSet(hist, 0, 256 * sizeof(int32_t));
  int64_t N = 0, S = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (*Px(mask, x, y) == 0) continue;
      const int32_t fx = x + mask->rect.left, fy = y + mask->rect.top;
      uint8_t v = 0;
      if (image && fx >= 0 && fy >= 0 && fx < image->width && fy < image->height) {
        const uint32_t c = qbvImgGetPixel(image, fx, fy);
        v = static_cast<uint8_t>(255 - qbvYUV2Hue((c >> 16) & 255, (c >> 8) & 255, c & 255));
      }
      hue[static_cast<size_t>(y) * hp + x] = v;
      ++hist[v], ++N, S += v;
    }
  int32_t lo = 0, hi = 255;
  int64_t run = 0;
  for (lo = 0; lo < 256; ++lo) {
    run += hist[lo];
    if (run * 1024 > N) break;
  }
  lo = std::min(lo, 255);
  run = 0;
  for (hi = 255; hi > lo + 1; --hi) {
    run += hist[hi];
    if (run * 1024 > N) break;
  }
  hi = std::max(hi, lo + 1);
  if (S > 0) {
    const int32_t gain = static_cast<int32_t>(static_cast<double>(8192.0f * static_cast<float>(N) / static_cast<float>(S)) + 0.5);
    const int32_t slope = 0x100000 / (hi - lo);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t &mv = *Px(mask, x, y);
        if (mv == 0) continue;
        const int32_t hv = hue[static_cast<size_t>(y) * hp + x];
        const int64_t f = lo == 255 ? 0 : hv <= lo ? 0 : hv >= hi ? 255 : ((hv - lo) * slope) >> 12;
        mv = static_cast<uint8_t>(std::clamp<int64_t>((int64_t{mv} * gain * f) >> 14, 0, 255));
      }
  }
  MMemFree(pool, hist);
  MMemFree(pool, hue);
  return QBV_OK;
}
#endif

int32_t LipModeOf(const QBVHandle *h) {
#if QBV_HAS_LIP_CONTOUR
  return h->lipMode;
#else
  return h->lipKeyPtsValid ? 2 : 0;
#endif
}

// The lip model as the warp takes it: the first plane of a Gray or two-plane picture.
const QBVModel *UsableLipModel(const QBVHandle *h, QBVModel *copy) {
  *copy = h->lipModel;
  const uint32_t f = Interior(&h->lipModel).format;
  if (f != QBV_IMG_GRAY && f != QBV_IMG_PLANES2) {
#if QBV_OLD_LIPSTICK
    *copy = qbvBuiltinLipModel();
    return copy;
#else
    return nullptr;
#endif
  }
  copy->image.format = QBV_IMG_GRAY;
  return copy;
}

void Feather(MMemMgrHandle pool, QBVAreaMask *m, int32_t mode) {
  const int32_t w = W(m), h = H(m);
  const uint32_t d = qbvLSQRT(static_cast<uint32_t>(w) * w + static_cast<uint32_t>(h) * h);
  const int32_t n = std::min<int32_t>(d < 128 ? 2 : static_cast<int32_t>(d / 64), 8);
  if (mode == 2)
    qbvSmoothBlock(pool, m->data, m->pitch, QBV_SAMPLE_U8, m->data, m->pitch, QBV_SAMPLE_U8, w, h, 2 * n);
  else
    qbvSmoothEdge_U8(pool, m->data, m->pitch, w, h, 255 / (n + 1), n);
}

}  // namespace

extern "C" {

QBV_Result QBV_GetLipMask(QBVHandle *h, QBVAreaMask *out) {
  if (!h) return QBV_ERR_PARAM;
  const int32_t mode = LipModeOf(h);
  int32_t rc = QBV_OK;
  if (mode == 0) {
    rc = QBV_ERR_NOT_SET;
  } else if (!h->lipMask.data) {
#if QBV_HAS_LIP_CONTOUR
    if (mode == 3) {
      QBVCurve outer{}, inner{};
      rc = QBV_GetFloatLipCurve(h, &outer, &inner);
      if (rc == QBV_OK)
        rc = qbvCreateLipMaskByCurve(h->pool, &outer, h->adaptiveLipMask ? nullptr : &inner, 32768, &h->lipMask);
#if QBV_HAS_HUE
      if (rc == QBV_OK && h->adaptiveLipMask) rc = AdaptiveReweight(h->pool, h->image, &h->lipMask);
#endif
    } else if (mode == 2) {
#endif
      QBVModel model;
      rc = qbvCreateLipMask(h->pool, h->lipKeyPts, &h->lipMask, UsableLipModel(h, &model));
#if QBV_HAS_LIP_CONTOUR
    } else {
      rc = QBV_ERR_NOT_SET;
    }
#endif
    if (rc == QBV_OK && h->lipMask.data) {
#if QBV_HAS_LIP_CONTOUR
      Feather(h->pool, &h->lipMask, mode);
#endif
    } else if (rc != QBV_OK) {
      qbvAreaMaskRelease(h->pool, &h->lipMask);
    }
  }
  if (out) *out = h->lipMask;
  return rc;
}

QBV_Result QBV_GetMouthMask(QBVHandle *h, QBVAreaMask *out) {
  if (!h) return QBV_ERR_PARAM;
  const int32_t mode = LipModeOf(h);
  int32_t rc = QBV_OK;
  if (mode == 0) {
    rc = QBV_ERR_NOT_SET;
  } else if (!h->mouthMask.data) {
    if (mode == 2) {
      QBVPoint pts[6];
      for (int32_t i = 0; i < 6; ++i) pts[i] = h->lipKeyPts[i];
      pts[4] = pts[5] = QBVPoint{(pts[4].x + pts[5].x) / 2, (pts[4].y + pts[5].y) / 2};
      QBVModel model;
      rc = qbvCreateLipMask(h->pool, pts, &h->mouthMask, UsableLipModel(h, &model));
#if QBV_HAS_LIP_CONTOUR
    } else if (mode == 3) {
      QBVCurve outer{}, inner{};
      rc = QBV_GetFloatLipCurve(h, &outer, &inner);
      if (rc == QBV_OK) rc = qbvCreateLipMaskByCurve(h->pool, &outer, nullptr, 32768, &h->mouthMask);
#endif
    } else {
      rc = QBV_ERR_NOT_SET;
    }
    if (rc != QBV_OK) qbvAreaMaskRelease(h->pool, &h->mouthMask);
  }
  if (out) *out = h->mouthMask;
  return rc;
}

}  // extern "C"
