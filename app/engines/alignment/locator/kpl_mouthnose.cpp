// Mouth and nose pass of the key-point locator: the nose and mouth cascades on resampled search
// windows with their fall-backs on face proportions, the mouth centre as the centroid of the
// darkest band, and the corners followed along that band.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kpl_haar.h"
#include "kpl_locate.h"

namespace {

// Places nose, mouth centre and mouth corners on the grey face crop G, starting from the eye
// centres in slots 0 and 7, which must be set beforehand. The nose search fills slots 15 to 17;
// these steer the check of the mouth box and the window in which the mouth centre, slot 18, is
// measured; a last window around that centre yields the corners, slots 8 and 10. The windows are
// resampled to a small fixed width or height, and a factor k per window takes results back to G. A
// step that finds nothing falls back on face proportions or keeps the earlier value.
inline int32_t Round(double v) { return int32_t(v + 0.5); }  // truncates toward zero

KplImage *NewImage(MMemMgrHandle pool, int32_t w, int32_t h) {
  KplScratch none{nullptr, pool, 0, 0};
  return kpl_imageCreate(w, h, kKplDepth8U, 1, &none);
}

// The inclusive rectangle of G copied out and resampled by nearest neighbour to w x h (from the
// pool); null when anything cannot be made.
KplImage *Resampled(MMemMgrHandle pool, const KplImage *G, const KplRect &r, int32_t w, int32_t h) {
  if (w < 1 || h < 1) return nullptr;
  const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
  if (rw < 1 || rh < 1) return nullptr;
  // The region copy lives in this scratch block, so the block may go only after the resize has
  // read it.
  KplScratch *scratch = kpl_scratchCreate(int32_t(sizeof(KplImage)) + kpl_pitch(rw, 8, 1) * rh + 64, pool);
  if (!scratch) return nullptr;
  KplImage *copy = kpl_copyRegion(G, r, scratch);
  KplImage *out = copy ? NewImage(pool, w, h) : nullptr;
  if (out && kpl_resize(pool, copy, out, 0) != 0) kpl_imageRelease(&out, pool);
  kpl_scratchRelease(&scratch);
  return out;
}

uint8_t Px(const KplImage *img, int32_t x, int32_t y) { return img->data[ptrdiff_t(y) * img->pitch + x]; }

// The corner of one side, walking outward (toward column 0 when `left`) along the set pixels of
// the band map B from the guess.
KplPoint FollowCorner(const KplImage *B, int32_t gx, int32_t gy, bool left) {
  const int32_t w = B->width, h = B->height;
  int32_t sx = -1, sy = -1;
  // Looks for a starting pixel in columns ever farther from the guess, up to a third of the width,
  // and in a column by rows outward from gy, the lower row first. The guess must lie inside B.
  for (int32_t i = 0; i < w / 3 && sx < 0; ++i) {
    const int32_t cols[2] = {gx + i, gx - i};
    for (int32_t k = 0; k < 2 && sx < 0; ++k) {
      const int32_t c = cols[k];
      if ((k == 0 && c >= w) || (k == 1 && c <= 0)) continue;
      for (int32_t j = 0; j < h / 2 && sx < 0; ++j) {
        if (gy + j < h && Px(B, c, gy + j)) sx = c, sy = gy + j;
        else if (gy - j >= 0 && Px(B, c, gy - j)) sx = c, sy = gy - j;
      }
    }
  }
  // With no band pixel near, the guess itself is the corner.
  if (sx < 0) return {gx, gy};
  int32_t t = sy, b = sy;
  while (t > 0 && Px(B, sx, t - 1)) --t;
  while (b < h - 1 && Px(B, sx, b + 1)) ++b;
  int32_t col = sx;
  const int32_t step = left ? -1 : 1, edge = left ? 0 : w - 1;
  // Steps outward while the next column has a set pixel within rows t to b, then widens that run
  // at the column reached and tries again. The run only grows, so the loop ends once it stops
  // growing or the edge is reached. This lets the walk follow a band that slopes.
  for (;;) {
    while (col != edge) {
      bool any = false;
      for (int32_t r = t; r <= b && !any; ++r) any = Px(B, col + step, r) != 0;
      if (!any) break;
      col += step;
    }
    const int32_t t0 = t, b0 = b;
    while (t > 0 && Px(B, col, t - 1)) --t;
    while (b < h - 1 && Px(B, col, b + 1)) ++b;
    if (t == t0 && b == b0) break;
    if (col == edge) break;
  }
  // The corner's row is the truncated mean of the set rows in the last column: rows 8 to 11 give
  // 9.
  int32_t sum = 0, count = 0;
  for (int32_t r = t; r <= b; ++r)
    if (Px(B, col, r)) sum += r, ++count;
  return {col, count ? sum / count : (t + b) / 2};
}

}  // namespace

KplPoint kpl_followCorner(const KplImage *B, int32_t gx, int32_t gy, bool left) { return FollowCorner(B, gx, gy, left); }

KplRect kpl_noseWindow(const KplKeyPoints *slots, int32_t gw, int32_t gh) {
  const KplPoint *s = slots->slot;
  const int32_t x0 = s[0].x, y0 = s[0].y, x7 = s[7].x, y7 = s[7].y;
  const int32_t dx = x7 - x0, dy = y7 - y0;
  const int32_t D = int32_t(std::sqrt(double(dx) * dx + double(dy) * dy));
  const int32_t mx = (x0 + x7) / 2, my = (y0 + y7) / 2;
  // Below the eye midpoint, turned with the eye line.
  const double theta = dy == 0 ? M_PI / 2 : std::atan(std::fabs(double(dx)) / std::fabs(double(dy)));
  // c and sn point from the eye midpoint down the face, and sigma picks the side it leans to:
  // right when slot 7 is the higher eye. Level eyes give c = 0 and sn = 1, so the window runs
  // straight down.
  const double c = std::cos(theta), sn = std::sin(theta), sigma = dy < 0 ? 1.0 : -1.0;
  const int32_t ax = Round(mx + sigma * 0.2 * c * D), bx = Round(mx + sigma * 1.1 * c * D);
  const int32_t ay = Round(my + 0.2 * sn * D), by = Round(my + 1.1 * sn * D);
  const double hy = 0.5 * c * D, hx = 0.5 * sn * D;
  // Bounds the turned strip from 0.2 to 1.1 eye distances below the eyes, one distance wide. Eyes
  // at (60, 80) and (140, 80) give columns 60 to 140 and rows 96 to 168. The two cases keep left
  // below right for either lean.
  KplRect R1{dy < 0 ? Round(ax - hx) : Round(bx - hx), Round(ay - hy), dy < 0 ? Round(bx + hx) : Round(ax + hx),
             Round(by + hy)};
  R1.left = std::max(R1.left, 0), R1.top = std::max(R1.top, 0);
  R1.right = std::min(R1.right, gw - 1), R1.bottom = std::min(R1.bottom, gh - 1);
  return R1;
}

KplRect kpl_mouthWindow(const KplKeyPoints *slots, int32_t gw, int32_t gh, int32_t extension) {
  const KplPoint *s = slots->slot;
  const int32_t dx = s[7].x - s[0].x, dy = s[7].y - s[0].y, F = gh - extension;
  const int32_t D = int32_t(std::sqrt(double(dx) * dx + double(dy) * dy));
  const int32_t my = (s[0].y + s[7].y) / 2;
  // A is a lowest bottom row taken from the face height alone, for eyes set close together. With
  // gw = 200, gh = 240 and extension 40 it is 161 + 26 + 20 = 207; eyes 80 apart on row 80 ask for
  // 224, which wins.
  const int32_t A = Round(0.806 * F) + Round(double(Round(0.3 * gw) / 2) * 0.875) + Round(0.1 * F);
  KplRect R2{(3 * gw) / 20, D / 2 + my, (17 * gw) / 20, std::min(std::max((18 * D) / 10 + my, A), gh - 1)};
  // Eyes placed very low would leave hardly any rows, so the window then starts at mid height.
  if (R2.top >= (75 * gh) / 100) R2.top = gh / 2;
  return R2;
}

// k is the number of G pixels per search pixel, the same both ways: a window of 81 x 73 at 36
// columns gives k = 2.25 and a 36 x 32 image.
KplImage *kpl_searchImage(MMemMgrHandle pool, const KplImage *G, const KplRect &r, int32_t columns, double *k) {
  *k = (r.right - r.left + 1) / double(columns);
  return Resampled(pool, G, r, Round((r.right - r.left + 1) / *k), Round((r.bottom - r.top + 1) / *k));
}

// Compares the found box with the one expected under the nose and wants 40% of the expected area
// covered; a larger found box costs nothing. Nose width 30 at (100, 140) expects columns 80 to 120
// and rows 149 to 174, 1066 pixels, so 427 must overlap. Without a real nose hit there is nothing
// to compare with, and the box passes.
int32_t kpl_mouthBoxAccept(const int32_t M[4], int32_t r1, const KplKeyPoints *slots, const KplImage *G) {
  if (r1 < 1) return 1;
  const KplPoint s15 = slots->slot[15];
  const int32_t gw = G->width, gh = G->height;
  const int32_t n = slots->slot[17].x - slots->slot[16].x + 1;
  const int32_t t = (17 * n) / 10, w = (4 * t) / 10, ty = s15.y + (3 * n) / 10;
  const int32_t E[4] = {std::max(s15.x - w, 0), std::min(ty, gh - 1), std::min(s15.x + w, gw - 1),
                        std::min(ty + (17 * n) / 20, gh - 1)};
  int32_t ow = std::min(E[2], M[2]) - std::max(E[0], M[0]) + 1;
  int32_t oh = std::min(E[3], M[3]) - std::max(E[1], M[1]) + 1;
  if (ow < 0) ow = 0;
  if (oh < 0) oh = 0;
  const double expected = double(int64_t(E[2] - E[0] + 1) * (E[3] - E[1] + 1));
  return 0.4 * expected <= double(int64_t(ow) * oh) ? 1 : 0;
}

// A stop returns 6 before any slot changes. 4 means a cascade did not load; if it was the mouth's,
// the nose slots are already written. Otherwise the result is 0, even where a refinement could not
// be made.
int32_t kpl_mouthNosePass(MMemMgrHandle pool, const KplPassModels &models, const KplImage *G, const KplImage *caller,
                          KplKeyPoints *slots, int32_t extension, KplProgressFn progress, void *user, int32_t P) {
  if (progress && progress((3 * P) / 4, 0, user)) return 6;
  const int32_t gw = G->width, gh = G->height;
  KplPoint *s = slots->slot;
  const int32_t x0 = s[0].x, y0 = s[0].y, x7 = s[7].x, y7 = s[7].y;
  const int32_t dx = x7 - x0, dy = y7 - y0;
  const int32_t D = int32_t(std::sqrt(double(dx) * dx + double(dy) * dy));
  const int32_t mx = (x0 + x7) / 2, my = (y0 + y7) / 2;

  KplHaarCascade *nose = kpl_haarLoad(pool, models.nose, models.noseBytes);
  if (!nose) return 4;
  const KplRect R1 = kpl_noseWindow(slots, gw, gh);
  double k1 = 1;
  KplImage *search = kpl_searchImage(pool, G, R1, 36, &k1);
  int32_t boxes[2][4] = {};
  const int32_t r1 = search ? kpl_haarFind(pool, search, nullptr, nose, boxes, 2, nullptr, nullptr, 0) : 0;
  // A negative result also supplies a position here, but only a positive one counts as a nose hit
  // in the mouth steps below.
  if (r1 != 0) {
    const int32_t *b = boxes[0];
    s[15] = {int32_t(((b[0] + b[2]) * 0.5 + 0.5) * k1 + R1.left), int32_t(((b[1] + b[3]) * 0.5 + 0.5) * k1 + R1.top)};
    s[16] = {int32_t(b[0] * k1 + R1.left), s[15].y};
    s[17] = {int32_t(b[2] * k1 + R1.left), s[15].y};
  } else {
    s[15] = {mx, my + (8 * dx) / 10};
    s[16] = {s[15].x - dx / 10, s[15].y};
    s[17] = {s[15].x + dx / 10, s[15].y};
  }
  // The nose points are G coordinates: they are kept inside G, not inside the caller's image.
  (void)caller;
  s[15].y = std::min(s[15].y, gh - 1);
  s[16].x = std::max(s[16].x, 0);
  s[17].x = std::min(s[17].x, gw - 1);
  kpl_imageRelease(&search, pool);
  kpl_haarRelease(&nose, pool);

  KplHaarCascade *mouth = kpl_haarLoad(pool, models.mouth, models.mouthBytes);
  if (!mouth) return 4;
  const KplRect R2 = kpl_mouthWindow(slots, gw, gh, extension);
  double k2 = 1;
  search = kpl_searchImage(pool, G, R2, 54, &k2);
  const int32_t r2 = search ? kpl_haarFind(pool, search, nullptr, mouth, boxes, 3, nullptr, nullptr, 0) : 0;
  int32_t M[4] = {};
  if (r2 != 0) {
    const int32_t *b = boxes[0];
    // A provisional centre, replaced below when the band centroid can be computed.
    s[18] = {int32_t(((b[0] + b[2]) * 0.5 + 0.5) * k2 + R2.left), int32_t(((b[1] + b[3]) * 0.5 + 0.5) * k2 + R2.top)};
    M[0] = int32_t(b[0] * k2 + R2.left), M[1] = int32_t(b[1] * k2 + R2.top);
    M[2] = int32_t(b[2] * k2 + R2.left), M[3] = int32_t(b[3] * k2 + R2.top);
  }
  kpl_imageRelease(&search, pool);
  kpl_haarRelease(&mouth, pool);

  auto dist = [](KplPoint a, KplPoint b) { return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y)); };
  // The mouth's scale: with eyes 80 apart it is 72 without a nose box, and 86 with a nose 60 rows
  // below their midpoint.
  const int32_t lambda = r1 == 0 ? (9 * D) / 10 : int32_t((dist(s[15], s[0]) + dist(s[15], s[7])) * 0.5 * 1.2);

  // The mouth window: around an accepted mouth box, else hanging below the nose.
  const int32_t n = s[17].x - s[16].x + 1;
  KplRect R3{};
  if (r2 > 0 && kpl_mouthBoxAccept(M, r1, slots, G)) {
    const int32_t q = (M[2] - M[0] + 1) / 4, h = M[3] - M[1] + 1;
    R3 = {std::max(M[0] - q, 0), M[1] - (3 * h) / 20, std::min(M[2] + q, gw - 1), M[3] + h / 4};
    // A window reaching above the nose tip is moved down as a whole, keeping its height, to start
    // a fifth of the nose width below the tip.
    if (r1 > 0 && R3.top < s[15].y) {
      const int32_t top = s[15].y + (2 * n) / 10;
      R3.bottom = top + (R3.bottom - R3.top);
      R3.top = top;
    }
  } else {
    // For a nose 17 wide at (100, 144) the window is columns 89 to 111, rows 149 to 163. The
    // branches after it handle a nose close to G's bottom, so that the top does not pass the
    // bottom.
    const int32_t t = (17 * n) / 10, u = (3 * n) / 10, ty = s[15].y + u;
    if (ty < gh - 1) R3.top = ty, R3.bottom = ty + t / 2;
    else if (s[15].y < gh - 1) R3.top = s[15].y, R3.bottom = gh - 1;
    else if (u < gh - 1) R3.top = gh - 1 - u, R3.bottom = gh - 1;
    else R3.top = R3.bottom = gh - 1;
    const int32_t w = (4 * t) / 10;
    R3.left = s[15].x - w, R3.right = s[15].x + w;
  }
  R3.left = std::max(R3.left, 0), R3.right = std::min(R3.right, gw - 1);
  R3.top = std::max(R3.top, 0), R3.bottom = std::min(R3.bottom, gh - 1);

  // The refinement temporaries: a scratch block for the band maps' work of a window centred in G.
  KplScratch *scratch = kpl_scratchCreate(std::max(gw, 64) * 24 * 12 + 8192, pool);
  // The provisional centre and the corners then stay as they are, and the pass still counts as
  // done.
  if (!scratch) return 0;
  // Mouth centre: the centroid of the darkest band of a window 20 rows high.
  const double k3 = (R3.bottom - R3.top + 1) / 20.0;
  KplImage *win = Resampled(pool, G, R3, int32_t((R3.right - R3.left + 1) / k3), int32_t((R3.bottom - R3.top + 1) / k3));
  if (win) {
    KplImage *map = NewImage(pool, win->width, win->height), *top = NewImage(pool, win->width, win->height);
    if (map && top && kpl_darkBandMap(win, map, scratch, 3) == 0) {
      // Both band steps draw on the same block, so it is emptied between them.
      kpl_scratchReset(scratch);
      kpl_thresholdTopTenth(map, top, scratch);
      int64_t sx = 0, sy = 0, count = 0;
      for (int32_t y = 0; y < top->height; ++y)
        for (int32_t x = 0; x < top->width; ++x)
          if (Px(top, x, y)) sx += x, sy += y, ++count;
      // An empty map would divide by zero; with a count of 1 the centre falls on the window's
      // corner.
      count = std::max<int64_t>(count, 1);
      s[18] = {int32_t(R3.left + int32_t(sx / count) * k3), int32_t(R3.top + int32_t(sy / count) * k3)};
    }
    kpl_scratchReset(scratch);
    kpl_imageRelease(&map, pool);
    kpl_imageRelease(&top, pool);
    kpl_imageRelease(&win, pool);
  }

  // Corners: the darkest band of a window around the mouth centre, followed sideways.
  const KplPoint c18 = s[18];
  // For a scale of 72 this reaches 43 columns to either side, 21 rows up and 28 down; those 50
  // rows make k4 = 2.5.
  const KplRect R4{std::max(c18.x - (6 * lambda) / 10, 0), std::max(c18.y - (3 * lambda) / 10, 0),
                   std::min(c18.x + (6 * lambda) / 10, gw - 1), std::min(c18.y + (4 * lambda) / 10, gh - 1)};
  const double k4 = (R4.bottom - R4.top + 1) / 20.0;
  KplImage *cw = Resampled(pool, G, R4, int32_t((R4.right - R4.left + 1) / k4), int32_t((R4.bottom - R4.top + 1) / k4));
  KplImage *map = cw ? NewImage(pool, cw->width, cw->height) : nullptr;
  KplImage *B = cw ? NewImage(pool, cw->width, cw->height) : nullptr;
  KplElement *element = kpl_elementCreate(pool, 1, 3, 0, 1, 0, nullptr);
  if (cw && map && B && element) {
    // A minimum over three rows thickens dark lines vertically, so a thin mouth line is less
    // likely to break up. Source and destination may be the same image.
    kpl_erode(pool, cw, cw, element, 1);
    kpl_scratchReset(scratch);
    if (kpl_darkBandMap(cw, map, scratch, 6) == 0) {
      kpl_scratchReset(scratch);
      kpl_thresholdTopTenth(map, B, scratch);
      const int32_t w = B->width, h = B->height;
      int64_t rows = 0, count = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          if (Px(B, x, y)) rows += y, ++count;
      const int32_t m = int32_t(rows / std::max<int64_t>(count, 1));
      // Guesses from the eye line, in B.
      KplPoint guess[2] = {{int32_t(x0 + 0.15 * dx + 0.5 - dy + 0.5), int32_t(y0 + 1.1 * dx + 0.5)},
                           {int32_t(x7 - 0.15 * dx + 0.5 - dy + 0.5), int32_t(y7 + 1.1 * dx + 0.5)}};
      for (KplPoint &g : guess) g = {int32_t((g.x - R4.left) / k4), int32_t((g.y - R4.top) / k4)};
      // Keeps the guesses in the outer thirds, so the two walks start on opposite sides: at w =
      // 34, columns 0 to 11 and 22 to 33.
      guess[0].x = std::clamp(guess[0].x, 0, std::max(w / 3, 0));
      guess[1].x = std::clamp(guess[1].x, (2 * w) / 3, std::max(w - 1, (2 * w) / 3));
      for (KplPoint &g : guess)
        if (g.y <= 0 || g.y > h - 1) g.y = h / 2;
      KplPoint corner[2] = {FollowCorner(B, guess[0].x, guess[0].y, true), FollowCorner(B, guess[1].x, guess[1].y, false)};
      const int32_t vx = corner[1].x - corner[0].x, vy = corner[1].y - corner[0].y;
      // The cosine of the angle between the eye line and the line through the corners; 0.99 allows
      // about 8 degrees.
      const double kappa = std::fabs(double(dx) * vx + double(dy) * vy) /
                           (double(int32_t(std::sqrt(double(vx) * vx + double(vy) * vy))) * D);
      // Written as a negation so that coinciding corners, which give 0 / 0, also take this branch.
      if (!(kappa > 0.99)) {
        // The corner farther from the band's mean row goes back to its guess column on that row.
        const int32_t far = std::abs(corner[0].y - m) > std::abs(corner[1].y - m) ? 0 : 1;
        corner[far] = {guess[far].x, m};
      }
      s[8] = {int32_t(corner[0].x * k4 + R4.left), int32_t(corner[0].y * k4 + R4.top)};
      s[10] = {int32_t(corner[1].x * k4 + R4.left), int32_t(corner[1].y * k4 + R4.top)};
    }
  }
  kpl_elementRelease(&element, pool);
  kpl_imageRelease(&B, pool);
  kpl_imageRelease(&map, pool);
  kpl_imageRelease(&cw, pool);
  kpl_scratchRelease(&scratch);
  return 0;
}
