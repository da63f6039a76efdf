/*
 * Builds the first guess of a face region as a byte mask, 255 inside and 0 outside, the size of
 * the small image. qfvideomskd_Init_Face_Rgn draws a seed: a polygon when the face has 16 or 95
 * points, otherwise a curved strip placed by rectangle and angle. It then fits colour statistics
 * to the seed, clears seed pixels far from the mean, fits again, and adds similar pixels from two
 * rectangles at the ends of the seed. qfvideomskd_Trans95ptsTo16pts stands apart and reduces a
 * 95-point set to 16 points.
 */
#include "qxr_init.h"

#include <stdlib.h>

#include <initializer_list>

#include "fixmath.h"
#include "qxr_colour.h"

namespace {

// Both limits are included, so callers pass width - 1 or height - 1 for an index and the full size
// for an exclusive end.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Finds the row from data and stride, not from the rows table; the 64-bit product keeps y * stride
// from overflowing.
uint8_t *rrow(QXRRawImage *m, int32_t y) { return m->data + int64_t{y} * m->stride; }
const uint8_t *prow(const QXRImage *img, int32_t y) { return img->planes[0] + int64_t{y} * img->pitches[0]; }

// An all-zero box means that nothing was drawn: the cleaning loops then do nothing, and the two
// rectangles built from it come out empty.
struct Box {
  int32_t l, t, r, b;
};

// Draws the closed polygon's edges and fills it row by row; returns the drawn bounding box.
Box draw_polygon(QXRRawImage *m, const QXRPoint *p, int32_t count) {
  // The last point must repeat the first, since edges join neighbours in the array and the box
  // takes in the start of each edge. Points must lie inside the image, as pixels are written
  // without a bounds check.
  const int32_t W = m->width, H = m->height;
  Box box{W - 1, H - 1, 0, 0};
  for (int32_t i = 0; i + 1 < count; ++i) {
    const QXRPoint a = p[i], b = p[i + 1];
    box.l = a.x < box.l ? a.x : box.l, box.t = a.y < box.t ? a.y : box.t;
    box.r = a.x > box.r ? a.x : box.r, box.b = a.y > box.b ? a.y : box.b;
    // A flat edge is painted whole here, because the slope below divides by the edge's height.
    if (a.y == b.y) {
      for (int32_t x = (a.x < b.x ? a.x : b.x); x <= (a.x < b.x ? b.x : a.x); ++x) rrow(m, a.y)[x] = 255;
      continue;
    }
    // The x step per row has 16 fraction bits and is counted from a, even when b lies above it.
    // From (10, 20) to (14, 12) it is -32768, so row 12 gives (-8 * -32768) >> 16 = 4 and x = 14.
    const int64_t step = (int64_t{b.x - a.x} << 16) / (b.y - a.y);
    for (int32_t y = (a.y < b.y ? a.y : b.y); y <= (a.y < b.y ? b.y : a.y); ++y)
      rrow(m, y)[a.x + static_cast<int32_t>(((y - a.y) * step) >> 16)] = 255;
  }
  // Finds the first run of edge pixels, then paints zeros until the next non-zero pixel closes the
  // span: in 0 255 0 0 255 the two inner zeros are filled. Later gaps in the same row are not.
  for (int32_t y = box.t; y <= box.b; ++y) {
    uint8_t *r = rrow(m, y);
    bool seen = false, ended = false;
    int32_t start = -1;
    for (int32_t x = box.l; x <= box.r && !ended; ++x) {
      if (start < 0) {
        if (r[x] == 255)
          seen = true;
        else if (r[x] == 0 && seen)
          start = x, r[x] = 255;
      } else if (r[x] == 0) {
        r[x] = 255;
      } else {
        ended = true;
      }
    }
    // No second edge was met, as at a tip, so the paint from start onwards is taken back. If start
    // is still -1, the row is cleared from column 0.
    if (!ended)
      for (int32_t x = start >= 0 ? start : 0; x <= box.r; ++x) r[x] = 0;
  }
  return box;
}

// The strip without points; returns its box (empty when nothing is drawn).
Box draw_strip(QXRRawImage *m, const QXRFace *f) {
  const int32_t W = m->width, H = m->height;
  const int32_t l = f->rect.left, t = f->rect.top, r = f->rect.right, b = f->rect.bottom, w = r - l, h = b - t;
  const int32_t a = f->angle, cx = (l + r) / 2, cy = (t + b) / 2;
  const bool upright = a < 46 || a > 315, upside = a >= 135 && a <= 224;
  if (upright || upside) {
    const int32_t lp = l + w / 3, rp = r - w / 3, span = abs(rp - lp);
    // The strip takes about the middle ninth of the width: for l = 0 and r = 90, lp = 30, rp = 60
    // and span = 30, so x runs from 40 to 49. Upright it covers 45 to 90 percent of the height,
    // upside down 10 to 55.
    const int32_t x0 = clampi((lp < rp ? lp : rp) + span / 3, 0, W - 1);
    const int32_t x1 = clampi((lp < rp ? rp : lp) - span / 3, 0, W);
    const int32_t y_b = clampi(static_cast<int32_t>(t + (upright ? 0.45f : 0.1f) * h), 0, H - 1);
    const int32_t y_a = clampi(static_cast<int32_t>(b - (upright ? 0.1f : 0.45f) * h), 0, H);
    // A span below 2 would make half zero, and the next step divides by its square.
    if (span + 1 < 3 || x0 >= x1 || y_b >= y_a) return {0, 0, 0, 0};
    const float half = static_cast<float>(span / 2);
    // The curvature of a parabola, with 12 fraction bits. For half = 15, y_b = 45 and y_a = 90 it
    // is -0.2 * 4096, cut to -819: the strip reaches y_a at the centre column and ends about 5
    // rows earlier 5 columns away.
    const auto k = static_cast<int64_t>(static_cast<float>(upright ? y_b - y_a : y_a - y_b) / (half * half) * 4096.0f);
    for (int32_t y = y_b; y < y_a; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const int64_t q = int64_t{x - cx} * (x - cx) * k;
        if (upright ? q + (int64_t{y_a} << 12) > (int64_t{y} << 12) : q + (int64_t{y_b} << 12) < (int64_t{y} << 12))
          rrow(m, y)[x] = 255;
      }
    return {x0, y_b, x1, y_a};
  }
  // The same shape lying on its side, with x and y exchanged; tp == cy is the case that would make
  // half zero.
  const bool left = a >= 46 && a <= 134;
  const int32_t tp = t + h / 3, bp = b - h / 3, s = abs(bp - tp) / 3;
  const int32_t ys = clampi((tp < bp ? tp : bp) + s, 0, H - 1), ye = clampi((tp < bp ? bp : tp) - s, 0, H);
  const int32_t x_b = clampi(static_cast<int32_t>(l + (left ? 0.45f : 0.1f) * w), 0, W - 1);
  const int32_t x_a = clampi(static_cast<int32_t>(r - (left ? 0.1f : 0.45f) * w), 0, W);
  if (tp == cy || ys >= ye || x_b >= x_a) return {0, 0, 0, 0};
  const float half = static_cast<float>(tp - cy);
  const auto k = static_cast<int64_t>(static_cast<float>(left ? x_b - x_a : x_a - x_b) / (half * half) * 4096.0f);
  for (int32_t y = ys; y < ye; ++y)
    for (int32_t x = x_b; x < x_a; ++x) {
      const int64_t q = int64_t{y - cy} * (y - cy) * k;
      if (left ? q + (int64_t{x_a} << 12) > (int64_t{x} << 12) : q + (int64_t{x_b} << 12) < (int64_t{x} << 12))
        rrow(m, y)[x] = 255;
    }
  return {x_b, ys, x_a, ye};
}

// Works on a copy, as the points are clamped and moved while the face still belongs to the caller.
// The region is cleared after the allocation, so a failure there does not touch it.
Box seed_from_points(MMemMgrHandle pool, const QXRFace *f, QXRRawImage *m) {
  const int32_t W = m->width, H = m->height;
  auto *p = static_cast<QXRPoint *>(MMemAlloc(pool, sizeof(QXRPoint) * static_cast<size_t>(f->point_count)));
  if (!p) return {0, 0, 0, 0};
  MMemCpy(p, f->points, sizeof(QXRPoint) * static_cast<size_t>(f->point_count));
  // The edges are drawn at the points: a point off the image would write outside the region.
  for (int32_t k = 0; k < f->point_count; ++k) p[k] = {clampi(p[k].x, 0, W - 1), clampi(p[k].y, 0, H - 1)};
  MMemSet(m->data, 0, static_cast<size_t>(m->size));
  Box box;
  if (f->point_count == 95) {
    // Draws opposite contour points together by about 5 percent (3276 / 65536) of their distance;
    // point 9 has no partner and stays. For x = 0 and 100 the step is 327600 >> 16 = 4, giving 4
    // and 96. Both stay between their old places, so no second clamp is needed.
    for (int k = 0; k <= 8; ++k) {
      const int32_t dx = ((p[18 - k].x - p[k].x) * 3276) >> 16, dy = ((p[18 - k].y - p[k].y) * 3276) >> 16;
      p[k].x += dx, p[k].y += dy;
      p[18 - k].x -= dx, p[18 - k].y -= dy;
    }
    QXRPoint poly[20];
    for (int k = 0; k < 19; ++k) poly[k] = p[k];
    poly[19] = p[0];
    box = draw_polygon(m, poly, 20);
  } else {
    const QXRPoint *q = p;
    auto dist = [](QXRPoint a, QXRPoint b) {
      return static_cast<int32_t>(FSQRT(static_cast<float>((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y))));
    };
    // The mouth corners are moved outwards by three quarters of the space between mouth and
    // contour. With d1 = 100 and d2 = 40, k = 30 * 0.75 = 22, and a level corner 20 left of the
    // centre gets dx = -20 * 22 / 20 = -22.
    const int32_t d1 = dist(q[12], q[13]), d2 = dist(q[8], q[10]);
    const QXRPoint c{(q[8].x + q[10].x) / 2, (q[8].y + q[10].y) / 2};
    const auto k = static_cast<int32_t>(static_cast<float>((d1 - d2) / 2) * 0.75f);
    // Mouth corners within a pixel of each other give no direction: no offset then.
    const int32_t half = d2 / 2;
    const int32_t dx = half ? (q[8].x - c.x) * k / half : 0, dy = half ? (q[8].y - c.y) * k / half : 0;
    // Shifted points can leave the image again, and draw_polygon does not check them.
    auto cl = [&](float x, float y) {
      return QXRPoint{clampi(static_cast<int32_t>(x), 0, W - 1), clampi(static_cast<int32_t>(y), 0, H - 1)};
    };
    QXRPoint poly[10];
    poly[0] = q[0];
    poly[1] = q[12];
    poly[2] = cl(static_cast<float>(q[8].x + dx), static_cast<float>(q[8].y + dy));
    poly[6] = cl(static_cast<float>(q[10].x - dx), static_cast<float>(q[10].y - dy));
    // Midpoints pushed on by 0.4 of the offset, so that the outline bulges between the mouth
    // corner and q[14].
    poly[3] = cl(static_cast<float>((poly[2].x + q[14].x) / 2) + 0.4f * dx,
                 static_cast<float>((poly[2].y + q[14].y) / 2) + 0.4f * dy);
    poly[4] = q[14];
    poly[5] = cl(static_cast<float>((poly[6].x + q[14].x) / 2) - 0.4f * dx,
                 static_cast<float>((poly[6].y + q[14].y) / 2) - 0.4f * dy);
    poly[7] = q[13];
    poly[8] = q[7];
    poly[9] = q[0];
    box = draw_polygon(m, poly, 10);
  }
  MMemFree(pool, p);
  return box;
}

// Turns the statistics into limits for squared differences: with var 100 and factor 6 the limit is
// 600, so a difference of 24 (576) is within it and 25 (625) is not.
void thresholds(const QXRColourGauss &g, const double f[3], QXRColourModel *m) {
  for (int c = 0; c < 3; ++c) {
    m->mean[c] = g.mean[c];
    m->thresh[c] = static_cast<int32_t>(f[c] * g.var[c]);
  }
}

int32_t sq(int32_t a, int32_t b) { return (a - b) * (a - b); }

}  // namespace

extern "C" {

// q must not overlap p: entries such as p[3] are read after q[3] has been written. Indexes up to
// 84 are read, so p needs the full 95-point layout.
int32_t qfvideomskd_Trans95ptsTo16pts(const QXRPoint *p, QXRPoint *q, int32_t width, int32_t height) {
  if (!p || !q) return -4;
  // q0 is the first eye's corner p39, as every reader of the 16 points takes it (not contour p0)
  static const int kFrom[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int k = 0; k < 15; ++k) q[k] = p[kFrom[k]];
  q[15] = {(p[71].x + p[66].x) / 2, (p[71].y + p[66].y) / 2};
  for (int k = 0; k < 16; ++k) q[k] = {clampi(q[k].x, 0, width - 1), clampi(q[k].y, 0, height - 1)};
  return 0;
}

// Adds pixels and clears none. The rectangle must lie inside the image, with right and bottom
// exclusive. The test is strict, so a limit of 0 admits nothing, whereas the YUYV variant accepts
// an exact match.
void _Find_SimilarClr_3Chnls(const QXRImage *small, const QXRRect *rc, const QXRColourModel *m, QXRRawImage *region) {
  for (int32_t y = rc->top; y < rc->bottom; ++y) {
    const uint8_t *p = prow(small, y);
    uint8_t *r = rrow(region, y);
    for (int32_t x = rc->left; x < rc->right; ++x) {
      if (r[x] >= 255) continue;
      const uint8_t *c = p + 3 * x;
      if (sq(c[0], m->mean[0]) < m->thresh[0] && sq(c[1], m->mean[1]) < m->thresh[1] &&
          sq(c[2], m->mean[2]) < m->thresh[2])
        r[x] = 255;
    }
  }
}

// Works on whole pixel pairs, since two pixels share U and V. The left side is rounded down and an
// odd last pixel is dropped: 3..8 tests pixels 2 to 7, and 3..7 tests 2 to 5.
void _Find_SimilarClr_YUYV(const QXRImage *small, const QXRRect *rc, const QXRColourModel *m, QXRRawImage *region) {
  const int32_t l = rc->left & ~1, pairs = (rc->right - l) / 2;
  for (int32_t y = rc->top; y < rc->bottom; ++y) {
    const uint8_t *p = prow(small, y);
    uint8_t *r = rrow(region, y);
    for (int32_t k = 0; k < pairs; ++k) {
      const int32_t x = l + 2 * k;
      if (r[x] == 255 && r[x + 1] == 255) continue;
      const uint8_t *q = p + 2 * x;
      const bool uv = sq(q[1], m->mean[1]) <= m->thresh[1] && sq(q[3], m->mean[2]) <= m->thresh[2];
      for (int i = 0; i < 2; ++i)
        if (r[x + i] < 255 && q[2 * i] >= 11 && sq(q[2 * i], m->mean[0]) <= m->thresh[0] && uv) r[x + i] = 255;
    }
  }
}

int32_t qfvideomskd_Init_Face_Rgn(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                  QXRRawImage *region) {
  if (!small || !face || !region || !region->data || !small->planes[0]) return -4;
  if (region->width != small->width || region->height != small->height) return -3;
  const int32_t W = small->width, H = small->height;
  Box box{0, 0, 0, 0};
  if (face->points && (face->point_count == 16 || face->point_count == 95)) {
    // A points copy that cannot be made leaves the region as it was and an empty box.
    box = seed_from_points(pool, face, region);
  } else {
    MMemSet(region->data, 0, static_cast<size_t>(region->size));
    box = draw_strip(region, face);
  }
  const uint32_t f = small->format;
  // Other formats keep the bare seed, as the colour steps read three packed channels or YUYV from
  // plane 0.
  if (f != QXR_FMT_BGR && f != QXR_FMT_YUV && f != QXR_FMT_YUYV) return 0;
  const bool yuyv = f == QXR_FMT_YUYV;
  QXRColourGauss g{};
  qfvideomskd_Regn_Gauss(small, region, &g);
  // Factors per channel, one row per format. Channel 0 is Y in the two YUV formats and gets a
  // wider limit than the chroma there.
  const double clean[3][3] = {{3, 3, 3}, {4, 3, 3}, {6, 3, 3}};
  QXRColourModel m;
  thresholds(g, clean[f == QXR_FMT_BGR ? 0 : f == QXR_FMT_YUV ? 1 : 2], &m);
  for (int32_t y = box.t; y < box.b; ++y) {
    const uint8_t *p = prow(small, y);
    uint8_t *r = rrow(region, y);
    if (!yuyv) {
      for (int32_t x = box.l; x < box.r; ++x) {
        if (r[x] != 255) continue;
        const uint8_t *c = p + 3 * x;
        if (sq(c[0], m.mean[0]) >= m.thresh[0] || sq(c[1], m.mean[1]) >= m.thresh[1] ||
            sq(c[2], m.mean[2]) >= m.thresh[2])
          r[x] = 0;
      }
      continue;
    }
    // Starts on an even pixel so that q points at a whole Y U Y V group. Pixels with Y below 10 go
    // whatever their colour.
    for (int32_t x = box.l & ~1; x < box.r && x + 1 < W; x += 2) {
      const uint8_t *q = p + 2 * x;
      const bool uv = sq(q[1], m.mean[1]) >= m.thresh[1] || sq(q[3], m.mean[2]) >= m.thresh[2];
      for (int i = 0; i < 2; ++i)
        if (x + i < box.r && r[x + i] == 255 && (q[2 * i] < 10 || sq(q[2 * i], m.mean[0]) >= m.thresh[0] || uv))
          r[x + i] = 0;
    }
  }
  // Fitted again on what the cleaning left, so that the pixels just removed do not steer the
  // extension.
  g = QXRColourGauss{};
  qfvideomskd_Regn_Gauss(small, region, &g);
  const int32_t l = face->rect.left, t = face->rect.top, r = face->rect.right, b = face->rect.bottom;
  const int32_t fw = r - l, fh = b - t, a = face->angle;
  const Box s = box;
  QXRRect ra, rb;
  // ra reaches from the face rectangle's edge on the top-of-head side into the first fifth of the
  // seed; rb continues past the opposite end by three fifths of the face. Upright, with the seed
  // at 40..90 in a face of 0..100, ra covers 40 - 40 = 0 to 50 and rb 90 to 150.
  if (a < 46 || a >= 316) {
    ra = {s.l, t, s.r, s.t + (s.b - s.t) / 5};
    rb = {s.l, s.b, s.r, s.b + 3 * fh / 5};
  } else if (a <= 135) {
    ra = {l, s.t, s.l + (s.r - s.l) / 5, s.b};
    rb = {s.r, s.t, s.r + 3 * fw / 5, s.b};
  } else if (a <= 225) {
    ra = {s.l, s.b - (s.b - s.t) / 5, s.r, b};
    rb = {s.l, s.t - 3 * fh / 5, s.r, s.t};
  } else {
    ra = {s.r - (s.r - s.l) / 5, s.t, r, s.b};
    rb = {s.l - 3 * fw / 5, s.t, s.l, s.b};
  }
  // Either rectangle can reach outside the image, and the search functions do not check. One that
  // lies wholly outside shrinks to nothing.
  for (QXRRect *q : {&ra, &rb}) {
    q->left = clampi(q->left, 0, W - 1), q->right = clampi(q->right, 0, W - 1);
    q->top = clampi(q->top, 0, H - 1), q->bottom = clampi(q->bottom, 0, H - 1);
  }
  // Tighter than the cleaning factors, so a pixel outside the seed has to match the mean more
  // closely than one inside.
  const double ext_a[3][3] = {{2, 2, 2}, {2.5f, 2, 2}, {2.5f, 2, 2}};
  const double ext_b[3][3] = {{2, 2, 2}, {3, 2, 2}, {3, 2, 2}};
  const int fi = f == QXR_FMT_BGR ? 0 : f == QXR_FMT_YUV ? 1 : 2;
  QXRColourModel ma, mb;
  thresholds(g, ext_a[fi], &ma);
  thresholds(g, ext_b[fi], &mb);
  // Both searches use limits from the same fit, so what the first adds does not change the second.
  if (yuyv) {
    _Find_SimilarClr_YUYV(small, &ra, &ma, region);
    _Find_SimilarClr_YUYV(small, &rb, &mb, region);
  } else {
    _Find_SimilarClr_3Chnls(small, &ra, &ma, region);
    _Find_SimilarClr_3Chnls(small, &rb, &mb, region);
  }
  return 0;
}

}  // extern "C"
