/*
 * Cleans and fills masks in which 255 marks the object, and carries the geometry this needs. The
 * region filter first erases short runs in place, labels what is left, chooses a main region by
 * its overlap with the face box and keeps others by their position relative to it. Those position
 * rules are written for an upright face, so boxes and centres are turned by the face's angle class
 * before they are compared, while the pixels stay unturned. Labelling works on 32-bit images and
 * run erasing and shape drawing on 8-bit ones, so callers convert between the two.
 */
#include "qxr_region.h"

#include <stdlib.h>

#include "fixmath.h"
#include "qxr_kit.h"
#include "qxr_label.h"

namespace {

uint8_t *row8(QXRRawImage *m, int32_t y) { return m->data + int64_t{y} * m->stride; }
int32_t *row32(QXRRawImage *m, int32_t y) { return reinterpret_cast<int32_t *>(m->data + int64_t{y} * m->stride); }

// Rounds an angle to quarter turns. Values outside 46 to 315 count as upright, including negative
// ones and those above 360: -90 gives 0, not 3.
int turn_class(int32_t a) {
  if (a >= 46 && a <= 135) return 1;
  if (a >= 136 && a <= 225) return 2;
  if (a >= 226 && a <= 315) return 3;
  return 0;
}

// Runs of 255 along one line of n pixels (at(i) gives the pixel): calls erase(s, e, finished)
// for every run; erase returns whether the run goes.
template <typename At, typename Decide>
void runs(int32_t n, At at, Decide decide) {
  int32_t s = -1;
  // The extra step at i equal to n closes a run that reaches the end of the line, without reading
  // a pixel there. The end passed on is exclusive: for n 6, pixels 2 and 3 give (2, 4, true), and
  // pixels 4 and 5 give (4, 6, false).
  for (int32_t i = 0; i <= n; ++i) {
    const bool on = i < n && *at(i) == 255;
    if (on && s < 0) s = i;
    if (!on && s >= 0) {
      if (decide(s, i, i < n))
        for (int32_t k = s; k < i; ++k) *at(k) = 0;
      s = -1;
    }
  }
}

template <typename Row, typename Col>
void erase_runs(QXRRawImage *m, Row row_rule, Col col_rule, bool columns) {
  // Rows are finished before columns start, so the column rule sees runs already shortened or
  // split by the row pass.
  for (int32_t y = 0; y < m->height; ++y) {
    uint8_t *r = row8(m, y);
    runs(m->width, [&](int32_t i) { return r + i; }, [&](int32_t s, int32_t e, bool fin) { return row_rule(s, e, fin, y); });
  }
  if (!columns) return;
  for (int32_t x = 0; x < m->width; ++x)
    runs(m->height, [&](int32_t i) { return row8(m, i) + x; },
         [&](int32_t s, int32_t e, bool fin) { return col_rule(s, e, fin, x); });
}

void rotate_box(int cls, int32_t w, int32_t h, int32_t *l, int32_t *t, int32_t *r, int32_t *b) {
  QXRRect rc{*l, *t, *r, *b};
  // Passes the middle angle of the class, which turn_class maps back to the same class. The sizes
  // w and h are those of the unturned image.
  _RotateFeatur(cls == 1 ? 90 : cls == 2 ? 180 : cls == 3 ? 270 : 0, w, h, &rc, nullptr);
  *l = rc.left, *t = rc.top, *r = rc.right, *b = rc.bottom;
}

// Edge clean-up: lone 255 pixels at both ends of every row, then of every column, become 0.
void clear_edges(QXRRawImage *m) {
  const int32_t w = m->width, h = m->height;
  // An end pixel is judged by its single inner neighbour, so a line needs at least two pixels.
  if (w >= 2)
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *r = row8(m, y);
      if (r[0] == 255 && r[1] != 255) r[0] = 0;
      if (r[w - 1] == 255 && r[w - 2] != 255) r[w - 1] = 0;
    }
  if (h >= 2)
    for (int32_t x = 0; x < w; ++x) {
      if (row8(m, 0)[x] == 255 && row8(m, 1)[x] != 255) row8(m, 0)[x] = 0;
      if (row8(m, h - 1)[x] == 255 && row8(m, h - 2)[x] != 255) row8(m, h - 1)[x] = 0;
    }
}

}  // namespace

extern "C" {

int32_t qfvideomskd_RotatePts(int32_t angle, int32_t width, int32_t height, QXRPoint *pts, int32_t count) {
  if (!pts) return -4;
  for (int32_t k = 0; k < count; ++k) _RotateFeatur(angle, width, height, nullptr, &pts[k]);
  return 0;
}

// Maps coordinates of a width by height image into the image turned clockwise by the angle's
// class; class 0 changes nothing. In a 100 by 50 image, point (10,20) becomes (29,10) for class 1
// and (20,89) for class 3. Either pointer may be null.
void _RotateFeatur(int32_t angle, int32_t width, int32_t height, QXRRect *rect, QXRPoint *point) {
  const int cls = turn_class(angle);
  const int32_t W = width, H = height;
  if (point) {
    // The copy is needed because both new coordinates are computed from the old ones.
    const QXRPoint p = *point;
    if (cls == 1) *point = {H - 1 - p.y, p.x};
    if (cls == 2) *point = {W - 1 - p.x, H - 1 - p.y};
    if (cls == 3) *point = {p.y, W - 1 - p.x};
  }
  if (rect) {
    const QXRRect r = *rect;
    // Opposite edges trade places so that left stays below right: with height 50, the box 10, 5,
    // 30, 25 becomes 24, 10, 44, 30.
    if (cls == 1) *rect = {H - 1 - r.bottom, r.left, H - 1 - r.top, r.right};
    if (cls == 2) *rect = {W - 1 - r.right, H - 1 - r.bottom, W - 1 - r.left, H - 1 - r.top};
    if (cls == 3) *rect = {r.top, W - 1 - r.right, r.bottom, W - 1 - r.left};
  }
}

int32_t qfvideomskd_Line_Erase(QXRRawImage *mask, const QXRRect *rect, int32_t length) {
  if (!mask || !mask->data || !rect) return -3;
  const QXRRect rc = *rect;
  erase_runs(
      mask,
      [&](int32_t s, int32_t e, bool fin, int32_t y) {
        // A run that touches the end of the line may continue outside the image, so its length is
        // unknown and it stays.
        if (!fin) return false;
        const int32_t n = e - s;
        if (n == 1) return true;
        if (n >= length) return false;
        // Runs of 2 to length - 1 pixels survive only if they meet the box's columns at or below
        // its top. With length 5 and a box from x 20 to 60 and top 30, a run at x 30 to 32 stays
        // in row 40 and goes in row 10. As e is exclusive, a run ending just before the left edge
        // also counts as meeting it.
        return !(e >= rc.left && s <= rc.right && y >= rc.top);
      },
      [&](int32_t s, int32_t e, bool fin, int32_t x) {
        if (!fin) return false;
        const int32_t n = e - s;
        if (n == 1) return true;
        if (n >= length) return false;
        // Columns are judged by x alone, so here the height of a run relative to the box plays no
        // part.
        return !(x >= rc.left && x <= rc.right);
      },
      true);
  return 0;
}

int32_t qfvideomskd_Line_Erase2(QXRRawImage *mask, int32_t length) {
  if (!mask || !mask->data) return -4;
  // The limit is inclusive, unlike in the other two erasers: a run of exactly length pixels goes.
  auto rule = [&](int32_t s, int32_t e, bool fin, int32_t) { return fin && e - s <= length; };
  erase_runs(mask, rule, rule, true);
  return 0;
}

int32_t qfvideomskd_Line_Erase_X(QXRRawImage *mask, const QXRRect *rect, int32_t length) {
  if (!mask || !mask->data || !rect) return -4;
  // Ignores the finished flag, so short runs at the right border go as well; columns are not
  // visited.
  auto rule = [&](int32_t s, int32_t e, bool, int32_t) { return e - s < length; };
  erase_runs(mask, rule, rule, false);
  return 0;
}

int32_t qfvideomskd_LineFilterByFeaturePts(const QXRRawImage *src, const QXRRect *rect, int32_t layout,
                                           const QXRPoint *points, QXRRawImage *dst) {
  if (!src || !dst || !rect || !src->data || !dst->data || src->width != dst->width || src->height != dst->height)
    return -3;
  if ((layout == 1 || layout == 2) && !points) return -3;
  // Copies row by row because the two strides may differ. With the same image for both, the filter
  // works in place.
  if (src != dst)
    for (int32_t y = 0; y < src->height; ++y)
      MMemCpy(row8(dst, y), src->data + int64_t{y} * src->stride, static_cast<size_t>(src->width));
  const QXRRect &f = *rect;
  auto top_at = [](int32_t v) { return v > 0 ? v : 0; };
  QXRRect r;
  int32_t len = 5;
  if (layout == 0) {
    // Raises the top by a fifth of the box height to take in what lies above the box: top 50 and
    // bottom 150 give 30.
    r = {f.left, top_at(f.top - (f.bottom - f.top) / 5), f.right, f.bottom};
    len = 4;
  } else if (layout == 1) {
    // Mirrors the y of point 14 about that of point 2 to estimate an upper limit: 60 and 100 give
    // 2 * 60 - 100 = 20, with 0 as the lowest value.
    r = {points[12].x, top_at(2 * points[2].y - points[14].y), points[13].x, points[14].y};
  } else if (layout == 2) {
    r = {points[1].x, top_at(2 * points[21].y - points[9].y), points[17].x, points[9].y};
  } else {
    return 0;
  }
  return qfvideomskd_Line_Erase(dst, &r, len);
}

int32_t qfvideomskd_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, int32_t mode, int32_t layout,
                                  const QXRFace *face) {
  if (!mask || !mask->data || !face) return -4;
  const int32_t W = mask->width, H = mask->height;
  QXRRawImage *a = qfvideomskd_CreateImg(pool, W, H, 32, 1);
  QXRRawImage *b = a ? qfvideomskd_CreateImg(pool, W, H, 32, 1) : nullptr;
  if (!b) {
    qfvideomskd_ReleaseImg(pool, &a);
    return -1;
  }
  qfvideomskd_LineFilterByFeaturePts(mask, &face->rect, layout, face->points, mask);
  qfvideomskd_U1to_I32(mask, a);
  QXRRegion *regs = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(pool, a, 0, b, &regs);
  // Stays null both when there are no regions and when memory runs out; the returns below tell the
  // two apart. Without regions the result is 0 and the mask keeps only the effect of the line
  // filter.
  uint8_t *remove = n > 0 && regs ? static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(n))) : nullptr;
  if (!remove) {
    MMemFree(pool, regs);
    qfvideomskd_ReleaseImg(pool, &a);
    qfvideomskd_ReleaseImg(pool, &b);
    if (n < 0) return n;
    return n > 0 && regs ? -1 : 0;
  }
  // Regions start out marked for removal, and the rules below only clear marks. Entry k belongs to
  // label k + 1.
  MMemSet(remove, 1, static_cast<size_t>(n));
  const QXRRect fr = face->rect;
  // Main region: of the three largest regions overlapping the face, the one with most pixels
  // inside the face rectangle.
  int32_t top3[3] = {-1, -1, -1};
  for (int32_t k = 0; k < n; ++k) {
    const QXRRegion &g = regs[k];
    if (!(g.min_x < fr.right && g.max_x > fr.left && g.min_y < fr.bottom && g.max_y > fr.top)) continue;
    // Insertion into a list sorted by pixel count. Counts 50, 80, 60, 70 end as 80, 70, 60; on a
    // tie the region met first keeps its place.
    for (int s = 0; s < 3; ++s)
      if (top3[s] < 0 || g.count > regs[top3[s]].count) {
        for (int m = 2; m > s; --m) top3[m] = top3[m - 1];
        top3[s] = k;
        break;
      }
  }
  // If no region overlaps the face with at least one pixel, region 0 serves as the main one.
  int32_t main_idx = 0, best = 0;
  for (int s = 0; s < 3 && top3[s] >= 0; ++s) {
    const QXRRegion &g = regs[top3[s]];
    int32_t inside = 0;
    const int32_t x0 = g.min_x > fr.left ? g.min_x : fr.left, x1 = g.max_x < fr.right ? g.max_x : fr.right;
    const int32_t y0 = g.min_y > fr.top ? g.min_y : fr.top, y1 = g.max_y < fr.bottom ? g.max_y : fr.bottom;
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t *lb = row32(b, y);
      // Counts by label inside the clipped box, because the bounding box of a region can also hold
      // pixels of others.
      for (int32_t x = x0; x < x1; ++x) inside += lb[x] == g.label;
    }
    if (inside > best) best = inside, main_idx = top3[s];
  }
  // Upright frame.
  const int cls = turn_class(face->angle);
  // Only the coordinates are turned, so that below and above mean the same for a face lying on its
  // side.
  int32_t fl = fr.left, ft = fr.top, frt = fr.right, fb = fr.bottom;
  rotate_box(cls, W, H, &fl, &ft, &frt, &fb);
  const int32_t wf = frt - fl, hf = fb - ft;
  struct Box {
    int32_t l, t, r, b, cx, cy;
  };
  auto upright = [&](const QXRRegion &g) {
    Box x{g.min_x, g.min_y, g.max_x, g.max_y, g.cx, g.cy};
    rotate_box(cls, W, H, &x.l, &x.t, &x.r, &x.b);
    QXRPoint c{g.cx, g.cy};
    _RotateFeatur(cls * 90, W, H, nullptr, &c);
    x.cx = c.x, x.cy = c.y;
    return x;
  };
  const QXRRegion &rg = regs[main_idx];
  const Box R = upright(rg);
  // In other modes the main region stays marked, unless the landmark step below clears it.
  if (mode >= 0 && mode <= 2) remove[main_idx] = 0;
  if (mode == 1 || mode == 2)
    for (int32_t k = 0; k < n; ++k) {
      if (k == main_idx || regs[k].count < 20) continue;
      const Box g = upright(regs[k]);
      const int32_t dx = abs(g.cx - R.cx);
      // With a face 90 wide and 120 high, a region below may be off centre by less than 30 pixels
      // and leave a gap of less than 12. A negative gap, where the boxes overlap, passes too.
      const bool below = g.cy >= R.b && dx < wf / 3 && g.t - R.b < hf / 10;
      const bool above = ft - 5 < g.cy && g.cy < R.b && R.t - g.b < 5 && g.l > fl && g.r < frt && dx < wf / 5;
      const bool nested = g.l > R.l && g.r < R.r && g.t > ft && g.b < fb && dx < wf / 3;
      if (below || (mode == 2 && (above || nested))) remove[k] = 0;
    }
  if ((face->point_count == 16 || face->point_count == 95) && face->points) {
    remove[main_idx] = 0;
    // Starts with inverted extremes so that the first point inside the image replaces them.
    int32_t bl = W, bt = H, br = 0, bb = 0;
    for (int32_t p = 0; p < face->point_count; ++p) {
      const QXRPoint q = face->points[p];
      bl = q.x < bl ? q.x : bl, bt = q.y < bt ? q.y : bt;
      br = q.x > br ? q.x : br, bb = q.y > bb ? q.y : bb;
    }
    rotate_box(cls, W, H, &bl, &bt, &br, &bb);
    for (int32_t k = 0; k < n; ++k) {
      // Rescues small pieces near the landmarks: at least 11 pixels but less than half of the main
      // region's count.
      if (!remove[k] || regs[k].count < 11 || regs[k].count >= rg.count / 2) continue;
      const Box g = upright(regs[k]);
      if (g.b > bt - 12 && g.b < bb && g.l > bl - 10 && g.r < br + 10 && g.cx > bl && g.cx < br) remove[k] = 0;
    }
  }
  for (int32_t y = 0; y < H; ++y) {
    int32_t *va = row32(a, y);
    const int32_t *lb = row32(b, y);
    for (int32_t x = 0; x < W; ++x)
      if (va[x] == 255 && lb[x] >= 1 && lb[x] <= n && remove[lb[x] - 1]) va[x] = 0;
  }
  qfvideomskd_I32to_U1(a, mask);
  clear_edges(mask);
  MMemFree(pool, remove);
  MMemFree(pool, regs);
  qfvideomskd_ReleaseImg(pool, &a);
  qfvideomskd_ReleaseImg(pool, &b);
  return 0;
}

// Sets enclosed regions to 255. The labelling gets 255 - v where the region filter passes 0, so
// with v 0 it is the gaps in the mask that are labelled, not the mask.
int32_t qfvideomskd_Region_Filling(MMemMgrHandle pool, QXRRawImage *mask, int32_t v) {
  if (!mask || !mask->data) return -4;
  const int32_t W = mask->width, H = mask->height;
  QXRRawImage *labels = qfvideomskd_CreateImg(pool, W, H, 32, 1);
  if (!labels) return -1;
  QXRRegion *regs = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(pool, mask, 255 - v, labels, &regs);
  for (int32_t k = 0; k < n && regs; ++k) {
    const QXRRegion &g = regs[k];
    // Regions reaching the outer two pixels count as open background and stay. In a width of 100,
    // a largest x of 97 is still filled and 98 is not.
    if (g.min_x < 2 || g.min_y < 2 || g.max_x >= W - 2 || g.max_y >= H - 2) continue;
    for (int32_t y = g.min_y; y <= g.max_y; ++y) {
      const int32_t *lb = row32(labels, y);
      int32_t *m = row32(mask, y);
      // The label test protects other regions that lie within the same bounding box.
      for (int32_t x = g.min_x; x <= g.max_x; ++x)
        if (lb[x] == g.label) m[x] = 255;
    }
  }
  MMemFree(pool, regs);
  qfvideomskd_ReleaseImg(pool, &labels);
  return n < 0 ? n : 0;
}

int32_t qfvideomskd_FillCircle(QXRRawImage *mask, QXRPoint c, int32_t r, int32_t value) {
  if (!mask || !mask->data) return -4;
  // Clips the disk's box to the image. For centre y 208 and radius 128 in 100 rows, only rows 80
  // to 99 are visited; a disk wholly outside leaves an empty loop.
  const int32_t y0 = c.y - r > 0 ? c.y - r : 0, y1 = c.y + r < mask->height - 1 ? c.y + r : mask->height - 1;
  const int32_t x0 = c.x - r > 0 ? c.x - r : 0, x1 = c.x + r < mask->width - 1 ? c.x + r : mask->width - 1;
  const int64_t rr = int64_t{r} * r;
  for (int32_t y = y0; y <= y1; ++y) {
    uint8_t *m = row8(mask, y);
    for (int32_t x = x0; x <= x1; ++x) {
      const int64_t dx = x - c.x, dy = y - c.y;
      if (dx * dx + dy * dy <= rr) m[x] = static_cast<uint8_t>(value);
    }
  }
  return 0;
}

// Points 0 and 2 are the ends of one axis, their middle is the centre, and point 1 gives the
// length of the other half axis.
int32_t qfvideomskd_FillEllipse(QXRRawImage *mask, const QXRPoint pts[3], int32_t value) {
  if (!mask || !mask->data || !pts) return -4;
  const QXRPoint c{(pts[0].x + pts[2].x) / 2, (pts[0].y + pts[2].y) / 2};
  auto sq = [](int32_t dx, int32_t dy) { return static_cast<uint32_t>(int64_t{dx} * dx + int64_t{dy} * dy); };
  const auto a = static_cast<int32_t>(LSQRT(sq(pts[0].x - c.x, pts[0].y - c.y)));
  const auto b = static_cast<int32_t>(LSQRT(sq(pts[1].x - c.x, pts[1].y - c.y)));
  // Equal half axes also cover the case where both are 0, so the divisions by A below have a
  // positive divisor.
  if (a == b) return qfvideomskd_FillCircle(mask, c, a, value);
  const int32_t A = a > b ? a : b, B = a > b ? b : a;
  const QXRPoint m = a > b ? pts[0] : pts[1];
  // Distance from the centre to each focus: half axes 50 and 30 give 40. With centre (100,100) and
  // the long axis upright, the foci are (100,60) and (100,140).
  const auto f = static_cast<int32_t>(LSQRT(static_cast<uint32_t>(A * A - B * B)));
  const QXRPoint o{(m.x - c.x) * f / A, (m.y - c.y) * f / A};
  const QXRPoint f1{c.x - o.x, c.y - o.y}, f2{c.x + o.x, c.y + o.y};
  // The longer half axis bounds the box in both directions, which holds for a tilted ellipse as
  // well.
  const int32_t y0 = c.y - A > 0 ? c.y - A : 0, y1 = c.y + A < mask->height - 1 ? c.y + A : mask->height - 1;
  const int32_t x0 = c.x - A > 0 ? c.x - A : 0, x1 = c.x + A < mask->width - 1 ? c.x + A : mask->width - 1;
  for (int32_t y = y0; y <= y1; ++y) {
    uint8_t *row = row8(mask, y);
    // A pixel is inside when its distances to the two foci add up to at most 2 * A, so no rotation
    // is needed. In the example above, (130,100) is 50 from both foci, and 100 just passes.
    for (int32_t x = x0; x <= x1; ++x)
      if (LSQRT(sq(x - f1.x, y - f1.y)) + LSQRT(sq(x - f2.x, y - f2.y)) <= static_cast<uint32_t>(2 * A))
        row[x] = static_cast<uint8_t>(value);
  }
  return 0;
}

}  // extern "C"
