/*
 * Builds and refines 8-bit face-region masks in which 255 marks the region. The two point-based
 * seeds fill a shape from landmarks, then have pixels removed by colour; the mask and the
 * rectangle they return can go on to the extension step, which adds pixels of similar colour
 * around that rectangle. Two priors work out a box, one from a face rectangle and one from an
 * existing mask, and leave the drawing to a shared parabola routine. Other functions carry a
 * previous frame's mask over to the current frame, or turn the edge of a mask into a band of 128.
 * Functions that return a status use 0 for success, -4 for missing arguments, -3 for bad ranges
 * and -1 when memory runs out.
 */
#include "qxr_seeds.h"

#include <stdlib.h>

#include "qxr_colour.h"
#include "qxr_filter.h"
#include "qxr_geometry.h"
#include "qxr_kit.h"
#include "qxr_label.h"
#include "qxr_region.h"
#include "qxr_removal.h"
#include "vs31_colour.h"

namespace {

uint8_t g8(const QXRRawImage *m, int32_t x, int32_t y) { return m->data[int64_t{y} * m->stride + x]; }
uint8_t *b8(QXRRawImage *m, int32_t x, int32_t y) { return m->data + int64_t{y} * m->stride + x; }
const uint8_t *cpx(const QXRRawImage *m, int32_t x, int32_t y) {
  return m->data + int64_t{y} * m->stride + int64_t{x} * m->channels;
}
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool ok(const QXRRawImage *m) { return m && m->data; }
// Clips to the image, so shapes computed from landmarks may run past the edges. The direct
// accessors above do no such check, and their callers must keep coordinates in range.
void set(QXRRawImage *m, int32_t x, int32_t y, uint8_t v) {
  if (x >= 0 && y >= 0 && x < m->width && y < m->height) *b8(m, x, y) = v;
}
// The product is taken in 64 bits, so large differences do not overflow when squared.
int64_t sq(int32_t a, int32_t b) { return int64_t{a - b} * (a - b); }

// Adds the pixels of rows y0..y1-1, columns x0..x1-1 whose colour lies in the model's box.
void similar(const QXRRawImage *img, QXRRawImage *mask, const QXRColourGauss &g, int32_t y0, int32_t y1, int32_t x0,
             int32_t x1, const int32_t f[3]) {
  // Only img's size limits the loops, so mask must be at least as large as img.
  for (int32_t y = y0 > 0 ? y0 : 0; y < y1 && y < img->height; ++y)
    for (int32_t x = x0 > 0 ? x0 : 0; x < x1 && x < img->width; ++x) {
      const uint8_t *p = cpx(img, x, y);
      // Comparing squares avoids a root: with a factor of 6 and a variance of 100 the limit is
      // 600, so a difference of 24 passes (576) and 25 fails (625). The comparison is strict, so a
      // channel with zero variance accepts nothing, not even its own mean.
      if (sq(p[0], g.mean[0]) < int64_t{f[0]} * g.var[0] && sq(p[1], g.mean[1]) < int64_t{f[1]} * g.var[1] &&
          sq(p[2], g.mean[2]) < int64_t{f[2]} * g.var[2])
        *b8(mask, x, y) = 255;
    }
}

// count * floor(65536 / pixels) against a 16.16 fraction.
int64_t frac(int64_t count, int64_t pixels) { return pixels > 0 ? count * (65536 / pixels) : 0; }

}  // namespace

extern "C" {

// Only adds 255 to the mask before the colour removal, so whatever the caller left in it takes
// part too. The seed is a rectangle joined to a parabola below it.
int32_t qfvideomskd_InitRegion_By16pts(const QXRRawImage *img, QXRRawImage *mask, const QXRRect *face,
                                       const QXRPoint *q, QXRRect *out) {
  if (!ok(img) || !ok(mask) || !face || !q || !out) return -4;
  // right and bottom must be real pixel positions here, strictly less than the width and height,
  // although the rectangles written to out use exclusive ends.
  if (!(0 <= face->left && face->left < face->right && face->right < img->width && 0 <= face->top &&
        face->top < face->bottom && face->bottom < img->height))
    return -3;
  const int32_t a = q[0].x + (q[3].x - q[0].x) / 5, c = q[7].x - (q[7].x - q[4].x) / 5;
  const int32_t e = q[3].y + (q[3].y - q[2].y) / 3;
  // Both loops order their ends first, so the rectangle is filled even when the landmarks come in
  // reverse order, as on a tilted or mirrored face.
  for (int32_t y = e < q[15].y ? e : q[15].y; y < (e < q[15].y ? q[15].y : e); ++y)
    for (int32_t x = a < c ? a : c; x < (a < c ? c : a); ++x) set(mask, x, y, 255);
  const int32_t d1 = q[13].x - q[14].x, d2 = q[14].x - q[12].x;
  const int32_t half = abs(d1 < d2 ? d1 : d2) - (q[3].x - q[0].x) / 6;
  const int32_t s = q[3].y + (q[3].y - q[2].y) / 2;
  if (s < q[14].y) {
    // The curve has its lowest point at q[14] and rises to about q[15].y at half columns to either
    // side, in 12-bit fixed point. With q[15].y = 100, q[14].y = 140 and half = 20, k is -163840 /
    // 401 = -408: the centre column fills down to row 139, the column 20 away down to row 100. The
    // + 1 keeps the divisor from being zero when half is 0.
    const int64_t k = (int64_t{q[15].y - q[14].y} << 12) / (int64_t{half} * half + 1);
    for (int32_t y = s; y < q[14].y; ++y)
      for (int32_t x = q[14].x - half; x <= q[14].x + half; ++x)
        if ((int64_t{y - q[14].y} << 12) <= k * (x - q[14].x) * (x - q[14].x)) set(mask, x, y, 255);
  }
  *out = {q[14].x - half, e < q[15].y ? e : q[15].y, q[14].x + half + 1, q[14].y};
  qfvideomskd_RemoveRegion_ByGauss(img, mask, 1);
  return 0;
}

// Changes the caller's points: p[0..8] and p[10..18] move inward and stay moved, so a second call
// with the same array would narrow them again. Points 0 to 18 must exist whatever count says,
// since count is only tested for 0.
int32_t qfvideomskd_InitRegion_By95pts(MMemMgrHandle pool, const QXRRawImage *img, QXRRawImage *mask, int32_t count,
                                       QXRPoint *p, QXRRect *out) {
  if (!ok(img) || !ok(mask) || !p || !out || count == 0) return -4;
  for (int k = 0; k <= 8; ++k) {
    // Each pair closes in by a twentieth of its distance per side: 10 and 110 give d = 5 and
    // become 15 and 105. p[9], the middle point, has no partner and stays.
    const int32_t d = (p[18 - k].x - p[k].x) / 20;
    p[k].x += d, p[18 - k].x -= d;
  }
  *out = {p[1].x, p[1].y, p[17].x, p[9].y};
  const int32_t w = mask->width;
  auto *owner = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(w)));
  auto *bound = owner ? static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(w))) : nullptr;
  if (!bound) {
    MMemFree(pool, owner);
    return -1;
  }
  MMemSet(owner, 0, sizeof(int32_t) * static_cast<size_t>(w));
  MMemSet(bound, 0, sizeof(int32_t) * static_cast<size_t>(w));
  // Records for each column which segment p[k]..p[k+1] bounds it from below. Where the contour
  // doubles back, the later segment wins. The segments form an unbroken chain from p[1] to p[17],
  // so each column between those two gets an owner; a vertical segment covers no column.
  for (int k = 1; k <= 16; ++k) {
    const int32_t lo = p[k].x < p[k + 1].x ? p[k].x : p[k + 1].x, hi = p[k].x < p[k + 1].x ? p[k + 1].x : p[k].x;
    for (int32_t x = lo > 0 ? lo : 0; x < hi && x < w; ++x) owner[x] = k;
  }
  for (int32_t x = p[1].x > 0 ? p[1].x : 0; x < p[17].x && x < w; ++x) {
    const QXRPoint a = p[owner[x]], b = p[owner[x] + 1];
    // Linear interpolation along the owning segment: from (10, 50) to (20, 80), column 13 gets 30
    // * 3 / 10 + 50 = 59. The product is 64-bit and comes before the division to keep precision.
    bound[x] = b.x == a.x ? a.y : static_cast<int32_t>(int64_t{b.y - a.y} * (x - a.x) / (b.x - a.x) + a.y);
  }
  for (int32_t y = p[1].y > 0 ? p[1].y : 0; y < p[9].y && y < mask->height; ++y)
    for (int32_t x = p[1].x > 0 ? p[1].x : 0; x < p[17].x && x < w; ++x)
      if (y <= bound[x]) *b8(mask, x, y) = 255;
  MMemFree(pool, bound);
  MMemFree(pool, owner);
  qfvideomskd_RemoveRegion_ByGauss(img, mask, 1);
  return 0;
}

// count selects the landmark layout used for the second search area, and points are required only
// for 16 and 95.
int32_t qfvideomskd_Extend_InitRegion(const QXRRawImage *img, QXRRawImage *mask, const QXRRect *face,
                                      const QXRRect *seed, int32_t count, const QXRPoint *p) {
  if (!ok(img) || !ok(mask) || !face || !seed || ((count == 16 || count == 95) && !p)) return -4;
  QXRColourGauss g;
  // The colour model is taken once from the seed, before anything is added, so pixels accepted by
  // the first pass cannot widen the model for the second. If no model can be made, the call still
  // returns 0 and adds nothing.
  if (qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g)) return 0;
  const int32_t t = face->top, b = face->bottom;
  const int32_t fb[3] = {6, 3, 3}, fs[3] = {6, 2, 2};
  // Searches below the seed for at most one face height, stopping before the last image row.
  const int32_t band_end = seed->bottom + (b - t) < img->height - 1 ? seed->bottom + (b - t) : img->height - 1;
  similar(img, mask, g, seed->bottom, band_end, seed->left, seed->right, fb);
  int32_t y0, y1, x0, x1;
  if (count == 95) {
    // Mirrors p[45] about p[21] to get the upper limit: rows 120 and 100 give 80.
    y0 = 2 * p[21].y - p[45].y, y1 = p[64].y, x0 = p[20].x, x1 = p[33].x;
  } else if (count == 16) {
    y0 = static_cast<int32_t>(p[2].y - 1.5 * (p[3].y - p[2].y)), y1 = p[3].y;
    x0 = (p[1].x + p[2].x) / 2, x1 = (p[5].x + p[6].x) / 2;
  } else if (count == 0) {
    // With no landmarks, the search runs from a fifth of the face height above the face down to
    // the top of the seed.
    y0 = t - (b - t) / 5, y1 = seed->top, x0 = seed->left, x1 = seed->right;
  } else {
    y0 = seed->bottom, y1 = band_end, x0 = seed->left, x1 = seed->right;
  }
  similar(img, mask, g, y0 > 0 ? y0 : 0, y1, x0, x1, fs);
  return 0;
}

// Clears the whole mask first, so earlier content is lost. On bad arguments it returns silently
// and leaves out unwritten. Column r is drawn as well, so out->right is inclusive here, while the
// bottom row is not drawn.
void qfvideomskd_Parabola(int32_t top, int32_t bottom, int32_t left, int32_t right, QXRRawImage *mask, QXRRect *out) {
  if (!ok(mask) || !out || mask->height < 1) return;
  MMemSet(mask->data, 0, static_cast<size_t>(mask->size));
  const int32_t t3 = (right - left) / 3, l = left + t3, r = right - t3;
  *out = {l, top, r, bottom};
  const int32_t mid = top + (bottom - top) / 5;
  if (bottom - top >= 5)
    for (int32_t y = top; y < mid; ++y)
      for (int32_t x = l; x <= r; ++x) set(mask, x, y, 255);
  const int32_t cx = (left + right) >> 1, half = left - cx;
  if (mid >= bottom || half == 0) return;
  // 16.16 slope of a curve that would reach top at the outer left edge. For rows 10 to 60 and
  // columns 0 to 90, k is -50 / 2025 * 65536 = -1618; at column 30, 15 from the centre, that is
  // -364050, about 5.6 rows, so the fill ends at row 54.
  const auto k = static_cast<int64_t>(static_cast<float>(top - bottom) / static_cast<float>(half * half) * 65536.0f);
  for (int32_t y = mid; y < bottom; ++y)
    for (int32_t x = l; x <= r; ++x)
      if ((int64_t{y - bottom} << 16) <= int64_t{x - cx} * (x - cx) * k) set(mask, x, y, 255);
}

// A face of 10..70 both ways gives rows 34 to 61 and columns 30 to 61, of which the parabola keeps
// columns 40 to 51.
int32_t qfvideomskd_Generate_Prior_Map5(const QXRRect *f, QXRRawImage *mask, QXRRect *out) {
  if (!f || !ok(mask) || !out) return -4;
  const int32_t h = f->bottom - f->top, w = f->right - f->left;
  qfvideomskd_Parabola(static_cast<int32_t>(f->top + 0.4 * h), static_cast<int32_t>(f->top + 0.85 * h), f->left + w / 3,
                       static_cast<int32_t>(f->left + 0.85 * w), mask, out);
  return 0;
}

// Measures the analysed mask in its own coordinates and adds off only when drawing. The order
// matters: left and right come first because the row tests count only between them.
void qfvideomskd_Generate_Prior_Map4(const QXRPoint *off, const QXRRawImage *m, QXRRawImage *mask, QXRRect *out) {
  if (!off || !ok(m) || !ok(mask) || !out || m->height < 1) return;
  const int32_t W = m->width, H = m->height;
  // Share of pixels below 255 in three neighbouring columns. The rounded-down factor leaves a full
  // count slightly under 65536: for H = 40 it is 120 * 546 = 65520. The scans therefore start one
  // column in from the edge and stop once roughly a fifth of the pixels are 255.
  auto cols_below = [&](int32_t x) {
    int64_t n = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t i = x - 1; i <= x + 1; ++i) n += g8(m, i, y) < 255;
    return frac(n, 3 * int64_t{H});
  };
  int32_t left = 0, x = 1;
  for (; x < W / 4; ++x)
    if (cols_below(x) < 52428) break;
  if (W / 4 > 1) left = x < W / 4 ? x : x - 1;
  // Whatever the scan found, left ends up between W / 8 and W / 3, so a noisy or empty mask still
  // gives a usable box.
  left = left > W / 8 ? left : W / 8;
  left = left < W / 3 ? left : W / 3;
  int32_t right = W - 1;
  x = W - 2;
  for (; x > 3 * W / 4; --x)
    if (cols_below(x) < 52428) break;
  if (W - 2 > 3 * W / 4) {
    const int32_t v = x > 3 * W / 4 ? x : x + 1;
    right = v < 7 * W / 8 ? v : 7 * W / 8;
    right = right > 5 * W / 6 ? right : 5 * W / 6;
  }
  auto rows_frac = [&](int32_t y, bool full) {
    int64_t n = 0;
    for (int32_t j = y - 1; j <= y + 1; ++j)
      for (int32_t i = left; i <= right; ++i) n += full ? g8(m, i, j) == 255 : g8(m, i, j) < 255;
    return frac(n, 3 * int64_t{right - left + 1});
  };
  int32_t top = 0, y = 1;
  // Looks for the first row group that is more than about 90% 255; the result is then held between
  // 0.3 and 0.5 of the height.
  for (; y < H / 2; ++y)
    if (rows_frac(y, true) > 58982) break;
  if (H / 2 > 1) {
    const int32_t v = y < H / 2 ? y : y - 1;
    const double tv = v > 0.3 * H ? v : 0.3 * H;
    top = static_cast<int32_t>(tv < 0.5 * H ? tv : 0.5 * H);
  }
  // Requires a full 3 by 3 block of 255, so isolated pixels cannot set the sides. Border positions
  // are refused because their neighbours lie outside the image.
  auto solid = [&](int32_t cx, int32_t cy) {
    if (cx < 1 || cy < 1 || cx >= W - 1 || cy >= H - 1) return false;
    for (int32_t j = -1; j <= 1; ++j)
      for (int32_t i = -1; i <= 1; ++i)
        if (g8(m, cx + i, cy + j) != 255) return false;
    return true;
  };
  int32_t xl = -1, xr = -1;
  for (y = top; y <= H / 2 + 2 && y < H && xl < 0; ++y)
    for (x = left; x <= W / 2 - 1 && xl < 0; ++x)
      if (solid(x, y)) xl = x;
  for (y = top; y <= H / 2 + 2 && y < H && xr < 0; ++y)
    for (x = right; x >= W / 2 + 1 && xr < 0; --x)
      if (solid(x, y)) xr = x;
  if (xl < 0) xl = W / 8;
  if (xr < 0) xr = W - W / 8;
  // Enforces a width of at least 3W/5 by moving one side, the one further from the centre of the
  // image. With W = 100, 40..80 has its middle at 60, so xl moves to 20.
  if (xr - xl < 3 * W / 5) {
    if ((xl + xr) / 2 >= W / 2)
      xl = xr - 3 * W / 5;
    else
      xr = xl + 3 * W / 5;
  }
  int32_t c = (xl + xr) / 2;
  // Shifts both sides together, which keeps the width while the middle is brought to between
  // 15W/32 and 17W/32. With W = 100, 10..70 has its middle at 40 and moves by 6 to 16..76.
  if (c < 15 * W / 32) xl += 15 * W / 32 - c, xr += 15 * W / 32 - c;
  c = (xl + xr) / 2;
  if (c > 17 * W / 32) xl -= c - 17 * W / 32, xr -= c - 17 * W / 32;
  int32_t bottom = H - 1;
  y = H - 2;
  for (; y > 4 * H / 5; --y)
    if (rows_frac(y, false) < 55705) break;
  if (H - 2 > 4 * H / 5) {
    const int32_t v = y > 4 * H / 5 ? y : y + 1;
    bottom = v < 9 * H / 10 ? v : 9 * H / 10;
    bottom = bottom > 4 * H / 5 ? bottom : 4 * H / 5;
  }
  qfvideomskd_Parabola(top + off->y, bottom + off->y, xl + off->x, xr + off->x, mask, out);
}

int32_t qfvideomskd_GetInitRegionByPre(MMemMgrHandle pool, const QXRRawImage *bgr, const QXRRawImage *prev,
                                       QXRRawImage *mask) {
  if (!ok(bgr) || !ok(prev) || !ok(mask)) return -4;
  QXRRawImage *yuv = qfvideomskd_CreateImg(pool, bgr->width, bgr->height, 8, 3);
  if (!yuv) return -1;
  VS31BGRIMG2YUV(bgr->data, bgr->stride, yuv->data, yuv->stride, bgr->width, bgr->height);
  // A flat byte copy: rows line up only if both masks have the same stride. It comes after the
  // allocation, so a return of -1 leaves mask untouched.
  MMemCpy(mask->data, prev->data, static_cast<size_t>(mask->size < prev->size ? mask->size : prev->size));
  qfvideomskd_Erosion_cross(pool, mask, 2);
  qfvideomskd_RemoveReg_byGauss_YUV(yuv, mask, 2);
  qfvideomskd_ReleaseImg(pool, &yuv);
  return 0;
}

// Proposes values for pixels the current mask lacks. The previous value is copied inside the
// current box and the rectangle's rows, and 128 is set elsewhere where the eroded previous mask is
// solid. An empty previous mask gives back the new image without marks.
QXRRawImage *qfvideomskd__GetProbalMask_byPre(MMemMgrHandle pool, const QXRRect *rect, const QXRRawImage *prev,
                                              const QXRRawImage *cur) {
  if (!rect || !ok(prev) || !ok(cur)) return nullptr;
  QXRRawImage *o = qfvideomskd_CreateImg(pool, cur->width, cur->height, 8, 1);
  if (!o) return nullptr;
  int64_t n = 0, sx = 0;
  for (int32_t y = 0; y < prev->height; ++y)
    for (int32_t x = 0; x < prev->width; ++x)
      if (g8(prev, x, y)) ++n, sx += x;
  if (prev->height < 1 || n == 0) return o;
  const auto cxp = static_cast<int32_t>(sx / n);
  int32_t minx = cur->width - 1, maxx = 0, miny = cur->height - 1, maxy = 0;
  for (int32_t y = 0; y < cur->height; ++y)
    for (int32_t x = 0; x < cur->width; ++x)
      if (g8(cur, x, y)) {
        minx = x < minx ? x : minx, maxx = x > maxx ? x : maxx;
        miny = y < miny ? y : miny, maxy = y > maxy ? y : maxy;
      }
  // Aligns columns only; rows are compared as they are. A previous mean column of 29 and a current
  // middle of 19 give 10, so column 15 reads previous column 25.
  const int32_t shift = cxp - (minx + maxx) / 2;
  auto from = [&](const QXRRawImage *m, int32_t x, int32_t y) {
    return g8(m, clampi(x + shift, 0, m->width - 1), y < m->height - 1 ? y : m->height - 1);
  };
  for (int32_t y = miny > rect->top ? miny : rect->top; y < (rect->bottom < maxy ? rect->bottom : maxy); ++y)
    for (int32_t x = minx; x < maxx; ++x)
      if (y >= 0 && y < cur->height && g8(cur, x, y) < 255) *b8(o, x, y) = from(prev, x, y);
  QXRRawImage *e = qfvideomskd_CopyImg(pool, prev);
  // Without memory for the eroded copy, the result is still returned, just without the 128 marks.
  if (!e) return o;
  if (qfvideomskd_Erosion_cross(pool, e, 5) == 0)
    for (int32_t y = 0; y < cur->height; ++y)
      for (int32_t x = 0; x < cur->width; ++x)
        if (g8(cur, x, y) == 0 && g8(o, x, y) == 0 && from(e, x, y) == 255) *b8(o, x, y) = 128;
  qfvideomskd_ReleaseImg(pool, &e);
  return o;
}

// Gives back small pieces that the previous mask had and the current one lost, after aligning the
// centres of both. If either mask has no centre, the current one stays as it is.
int32_t qfvideomskd_ModifyMaskByPreMask(MMemMgrHandle pool, const QXRRawImage *prev, QXRRawImage *cur) {
  if (!ok(prev) || !ok(cur)) return -4;
  int32_t pcx, pcy, ccx, ccy;
  qfvideomskd_GetMaskCenter(prev, 255, &pcx, &pcy);
  qfvideomskd_GetMaskCenter(cur, 255, &ccx, &ccy);
  if (pcx < 0 || ccx < 0) return 0;
  const int32_t w = cur->width, h = cur->height;
  QXRRawImage *lost = qfvideomskd_CreateImg(pool, w, h, 8, 1);
  // Each allocation depends on the one before, so a non-null labels means that all three images
  // exist.
  QXRRawImage *values = lost ? qfvideomskd_CreateImg(pool, w, h, 32, 1) : nullptr;
  QXRRawImage *labels = values ? qfvideomskd_CreateImg(pool, w, h, 32, 1) : nullptr;
  int32_t rc = labels ? 0 : -1;
  QXRRegion *regs = nullptr;
  if (rc == 0) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = g8(prev, clampi(x + pcx - ccx, 0, prev->width - 1), clampi(y + pcy - ccy, 0, prev->height - 1)) -
                          g8(cur, x, y);
        *b8(lost, x, y) = static_cast<uint8_t>(v > 0 ? v : 0);
      }
    qfvideomskd_Line_Erase2(lost, 5);
    qfvideomskd_U1to_I32(lost, values);
    const int32_t n = qfvideomskd_Connectivity_labeling2(pool, values, 0, labels, &regs);
    if (n == QXR_LABEL_LIMIT_REACHED || n == -1) rc = n;
    if (n > 0 && regs) {
      QXRRect box;
      // The box is taken before any pixel is restored, so restored pieces cannot enlarge the area
      // that admits others.
      qfvideomskd_Get_BoundRect(cur, &box);
      const int64_t area5 = int64_t{box.bottom - box.top} * (box.right - box.left) / 5;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t l = reinterpret_cast<const int32_t *>(labels->data + int64_t{y} * labels->stride)[x];
          if (l < 1 || l > n) continue;
          const QXRRegion &g = regs[l - 1];
          // A piece must lie near the current box, with 5 columns of slack at the sides but none
          // above or below, and be smaller than a fifth of its area. In a 40 by 40 box the limit
          // is 320, so a hole of 49 pixels is filled.
          if (g.min_x > box.left - 5 && g.max_x < box.right + 5 && g.min_y > box.top && g.max_y < box.bottom &&
              g.count < area5)
            *b8(cur, x, y) = 255;
        }
    }
  }
  MMemFree(pool, regs);
  qfvideomskd_ReleaseImg(pool, &labels);
  qfvideomskd_ReleaseImg(pool, &values);
  qfvideomskd_ReleaseImg(pool, &lost);
  return rc;
}

int32_t qfvideomskd__BandWidth(MMemMgrHandle pool, QXRRawImage *mask, int32_t w) {
  if (!ok(mask)) return -4;
  QXRRawImage *d = qfvideomskd_CreateImg(pool, mask->width, mask->height, 32, 1);
  if (!d) return -1;
  // All distances are computed before the mask is overwritten, which makes working in place
  // possible. They are negative inside the region and are read below as rows of exactly width
  // values.
  qfvideomskd_CalcSignedDistance(mask, d, 255);
  const auto *v = reinterpret_cast<const int32_t *>(d->data);
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      // With w = 2, distances of -2 and less stay 255, -1 to 2 become 128 and larger ones 0.
      const int32_t s = v[int64_t{y} * mask->width + x];
      *b8(mask, x, y) = s <= -w ? 255 : s <= w ? 128 : 0;
    }
  qfvideomskd_ReleaseImg(pool, &d);
  return 0;
}

int32_t qfvideomskd__BandWidth2(MMemMgrHandle pool, QXRRawImage *mask, int32_t r) {
  if (!ok(mask)) return -4;
  const int32_t W = mask->width, H = mask->height;
  // The border fills below write up to r + 1 rows without clipping, so r has to be smaller than
  // both dimensions.
  if (W <= r || H <= r || r < 0) return -3;
  QXRRawImage *band = qfvideomskd_CopyImg(pool, mask);
  if (!band) return -1;
  for (int32_t x = 0; x < W; ++x) {
    if (g8(mask, x, 0) == 255)
      for (int32_t y = 0; y <= r; ++y) *b8(band, x, y) = 128;
    if (g8(mask, x, H - 1) == 255)
      for (int32_t y = H - 1 - r; y < H; ++y) *b8(band, x, y) = 128;
  }
  for (int32_t y = 0; y < H; ++y) {
    if (g8(mask, 0, y) == 255)
      for (int32_t x = 0; x < r; ++x) *b8(band, x, y) = 128;
    if (g8(mask, W - 1, y) == 255)
      for (int32_t x = W - r; x < W; ++x) *b8(band, x, y) = 128;
  }
  for (int32_t y = 1; y < H - 1; ++y)
    for (int32_t x = 1; x < W - 1; ++x) {
      if (g8(mask, x, y) != 255) continue;
      // Only region pixels with a direct neighbour outside the region count as edge. The test
      // reads mask while the marks go to band, so fresh 128s cannot create new edges.
      if (g8(mask, x - 1, y) == 255 && g8(mask, x + 1, y) == 255 && g8(mask, x, y - 1) == 255 &&
          g8(mask, x, y + 1) == 255)
        continue;
      for (int32_t k = -r; k <= r; ++k) {
        set(band, x + k, y, 128);
        set(band, x, y + k, 128);
      }
    }
  MMemCpy(mask->data, band->data, static_cast<size_t>(mask->size));
  qfvideomskd_ReleaseImg(pool, &band);
  return 0;
}

// If only the second allocation fails, first remains owned by hist and still has to be released.
int32_t qfvideomskd_Create_RGBHist(MMemMgrHandle pool, QXRRgbHist *hist) {
  if (!hist) return -4;
  hist->first = static_cast<uint8_t *>(MMemAlloc(pool, 16384));
  if (!hist->first) return -1;
  hist->second = static_cast<uint8_t *>(MMemAlloc(pool, 16384));
  return hist->second ? 0 : -1;
}

// Takes the pool used for creation, and clears both pointers so hist keeps no stale addresses.
void qfvideomskd_Release_RGBHist(MMemMgrHandle pool, QXRRgbHist *hist) {
  if (!hist) return;
  MMemFree(pool, hist->first);
  MMemFree(pool, hist->second);
  hist->first = hist->second = nullptr;
}

}  // extern "C"
