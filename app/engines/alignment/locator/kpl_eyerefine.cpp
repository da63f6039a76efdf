// Eye refinement pass of the key-point locator: each eye's dark blob in a 32-column window around
// the eye centre, its corners at the corner-strength centroids near the blob's ends, a fall-back
// on fixed proportions for tilted pairs, then the brow and lip points from proportions.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kpl_locate.h"

namespace {

// Entry v = floor(2^20 ln(1 + v)).
const int32_t *LogTable() {
  // The static local builds the table once, on the first call. The struct is there because a
  // lambda cannot return a bare array by value.
  static const auto table = [] {
    struct {
      int32_t v[256];
    } t{};
    for (int32_t i = 0; i < 256; ++i) t.v[i] = int32_t(std::floor(1048576.0 * std::log(1.0 + i)));
    return t;
  }();
  return table.v;
}

KplImage *NewImage(MMemMgrHandle pool, int32_t w, int32_t h, uint32_t depth) {
  KplScratch none{nullptr, pool, 0, 0};
  return kpl_imageCreate(w, h, depth, 1, &none);
}

inline uint8_t &Px(KplImage *img, int32_t x, int32_t y) { return img->data[ptrdiff_t(y) * img->pitch + x]; }
inline float &Fx(const KplImage *img, int32_t x, int32_t y) {
  return reinterpret_cast<float *>(img->data + ptrdiff_t(y) * img->pitch)[x];
}

// Counts run over the width and not the pitch, so row padding stays out.
void Histogram(const KplImage *img, int32_t hist[256]) {
  std::memset(hist, 0, 256 * sizeof(int32_t));
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) ++hist[img->data[ptrdiff_t(y) * img->pitch + x]];
}

// The first value whose cumulative count reaches `n`.
int32_t Reaching(const int32_t hist[256], int64_t n) {
  // With 3 pixels at 10 and 5 at 20, n = 4 gives 20. An n of 0 gives 0 even if no pixel has that
  // value.
  int64_t cum = 0;
  for (int32_t v = 0; v < 256; ++v)
    if ((cum += hist[v]) >= n) return v;
  return 255;
}

struct EyeWork {
  KplImage *S, *F, *B, *C, *marks;
};

// Steps 5 to 8 on the stretched small image S: the two corner points of the eye, in small-image
// pixels, or false when the eye's images cannot be had.
bool EyeCorners(MMemMgrHandle pool, KplImage *S, bool leftEye, KplPoint *first, KplPoint *second) {
  const int32_t w = S->width, h = S->height;
  KplImage *F = NewImage(pool, w, h, kKplDepth32F), *B = NewImage(pool, w, h, kKplDepth8U);
  KplImage *C = NewImage(pool, w, h, kKplDepth8U), *marks = NewImage(pool, w, h, kKplDepth8U);
  const bool ok = F && B && C && marks;
  if (ok) {
    int32_t h2[256], h3[256];
    Histogram(S, h2);
    kpl_cornerMinEigen(pool, S, F, 3, 3);
    kpl_smooth(pool, F, F, 2, 3, 3);
    double mn = 0, mx = 0;
    kpl_minMaxLoc(F, nullptr, &mn, &mx, nullptr);
    // A constant F would divide by zero; a range of 1 turns C to all zeros instead.
    const double r = mx - mn == 0 ? 1.0 : mx - mn;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = int32_t((Fx(F, x, y) - mn) * 255.0 / r);
        Px(C, x, y) = uint8_t(std::clamp(v, 0, 255));
      }
    Histogram(C, h3);
    // Both thresholds are ranks, not fixed levels: t1 is the lowest level that at least half of
    // C's pixels do not exceed, and t2 the same for about 30% of S. A 32 x 16 image uses counts of
    // 256 and 153.
    const int32_t t1 = Reaching(h3, int64_t(w * h * 0.5));
    kpl_thresholdAbove(C, C, t1, 255);
    const int32_t t2 = Reaching(h2, int64_t(w * h * 0.3));
    kpl_thresholdAbove(S, B, t2, 255);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (Px(C, x, y) == 255) Px(B, x, y) = 0;
    // Seed: the centre, or the first candidate pixel in growing squares around it.
    const int32_t cx = (w - 1) / 2, cy = (h - 1) / 2;
    // In B, 0 is a candidate, 1 belongs to the blob and 255 is background. Each square is scanned
    // whole, but the smaller ones held no candidate, so the first one found lies on the new ring.
    int32_t sx = cx, sy = cy;
    if (Px(B, cx, cy) != 0) {
      bool found = false;
      for (int32_t rr = 1; rr <= std::max(w, h) && !found; ++rr)
        for (int32_t y = cy - rr; y <= cy + rr && !found; ++y)
          for (int32_t x = cx - rr; x <= cx + rr && !found; ++x)
            if (x >= 0 && y >= 0 && x < w && y < h && Px(B, x, y) == 0) sx = x, sy = y, found = true;
    }
    // Without any candidate the seed stays at the centre and is marked anyway, so the blob has at
    // least one pixel.
    Px(B, sx, sy) = 1;
    // Flood over the candidate pixels in whole sweeps until nothing changes.
    for (bool changed = true; changed;) {
      // A blob pixel claims its eight neighbours once and is then marked, so the sweeps must end.
      // This relies on marks starting at zero. Border pixels can join the blob but never spread,
      // which keeps the neighbour access inside the image.
      changed = false;
      for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
          if (Px(B, x, y) != 1 || Px(marks, x, y)) continue;
          for (int32_t j = -1; j <= 1; ++j)
            for (int32_t i = -1; i <= 1; ++i)
              if (Px(B, x + i, y + j) == 0) Px(B, x + i, y + j) = 1, changed = true;
          Px(marks, x, y) = 1;
          changed = true;
        }
    }
    // The blob's outermost columns are sought on each side of the centre only; a side without blob
    // pixels keeps cx.
    int32_t xa = cx, xb = cx;
    for (int32_t x = 0; x < cx && xa == cx; ++x)
      for (int32_t y = 0; y < h; ++y)
        if (Px(B, x, y) == 1) {
          xa = x;
          break;
        }
    for (int32_t x = w - 1; x > cx && xb == cx; --x)
      for (int32_t y = 0; y < h; ++y)
        if (Px(B, x, y) == 1) {
          xb = x;
          break;
        }
    // Gives s = 26, outer = 5 and inner = 3 columns. These are small-image pixels and hold because
    // that image is 32 wide.
    const int32_t s = int32_t(32 / 1.2), outer = int32_t(s * 0.2), inner = int32_t(s * 0.15);
    // The end away from the nose gets the wider search strip: the first end for the left eye, the
    // second for the right.
    const int32_t halfA = leftEye ? outer : inner, halfB = leftEye ? inner : outer;
    const KplRect ra{std::max(xa - halfA, 0), 0, std::min(xa + halfA, w - 1), h - 1};
    const KplRect rb{std::max(xb - halfB, 0), 0, std::min(xb + halfB, w - 1), h - 1};
    // Centroids are relative to the strip's corner, so its left edge is added back; the top is 0
    // and needs nothing. A strip without usable weight returns -left, which makes the point (0,
    // 0).
    const KplPoint ca = kpl_weightedCentroid(F, ra), cb = kpl_weightedCentroid(F, rb);
    *first = {ra.left + ca.x, ca.y};
    *second = {rb.left + cb.x, cb.y};
  }
  kpl_imageRelease(&F, pool);
  kpl_imageRelease(&B, pool);
  kpl_imageRelease(&C, pool);
  kpl_imageRelease(&marks, pool);
  return ok;
}

}  // namespace

// The two points are written only when the result is true.
bool kpl_eyeCorners(MMemMgrHandle pool, KplImage *S, bool leftEye, KplPoint *first, KplPoint *second) {
  return EyeCorners(pool, S, leftEye, first, second);
}

// Reads 32-bit float pixels over a rectangle whose right and bottom are inclusive. Strict
// comparisons report the first minimum in row order. An empty rectangle returns the starting
// limits, with the minimum above the maximum.
void kpl_minMaxLoc(const KplImage *img, const KplRect *rect, double *minValue, double *maxValue, KplPoint *minAt) {
  const KplRect r = rect ? *rect : KplRect{0, 0, img->width - 1, img->height - 1};
  double mn = 3.4028234663852886e38, mx = -3.4028234663852886e38;
  KplPoint at{r.left, r.top};
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const double v = Fx(img, x, y);
      if (v > mx) mx = v;
      if (v < mn) mn = v, at = {x, y};
    }
  if (minValue) *minValue = mn;
  if (maxValue) *maxValue = mx;
  if (minAt) *minAt = at;
}

KplPoint kpl_weightedCentroid(const KplImage *img, const KplRect &r) {
  double mn, mx;
  kpl_minMaxLoc(img, &r, &mn, &mx, nullptr);
  // On a flat area every weight becomes 0 and the no-weight return below is taken.
  const float range = float(mx - mn) == 0.0f ? 1.0f : float(mx - mn);
  float sw = 0, sx = 0, sy = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const float w = (Fx(img, x, y) - float(mn)) / range;
      // Weights run from 0 at the minimum to 1 at the maximum, and those up to 0.2 are dropped so
      // weak background cannot pull the centroid. With values from 1 to 5, a 3 weighs 0.5 and a
      // 1.5, at 0.125, is ignored.
      if (w > 0.2f) sw += w, sx += w * x, sy += w * y;
    }
  if (sw < 0.2f) return {-r.left, -r.top};
  return {int32_t(sx / sw - r.left), int32_t(sy / sw - r.top)};
}

// On entry slots 0 and 7 hold the eye centres, and 8 and 10 the mouth points. On return 0 and 3
// are the left eye's corners and 4 and 7 the right eye's. If the window step cannot run, the eye
// slots keep their entry values, but brows and lips are still derived.
void kpl_eyeRefine(MMemMgrHandle pool, KplKeyPoints *slots, const KplImage *G) {
  KplPoint *s = slots->slot;
  const KplPoint e0 = s[0], e7 = s[7], m8 = s[8], m10 = s[10];
  const int32_t dx = e7.x - e0.x, dy = e7.y - e0.y;
  // V is six times the mean drop from eyes to mouth: eyes at row 100 and mouth points at 160 give
  // 360.
  const int32_t V = 3 * (m8.y + m10.y - e0.y - e7.y);
  const int32_t D = int32_t(kpl_isqrt32(uint32_t(dx * dx + dy * dy)));
  const int32_t gw = G->width, gh = G->height;
  if (D >= 4) {
    // D = 80 gives W = 48 and H = 24, then sc = 1.5 source pixels per small pixel and hs = 16.
    // Below D = 4 the quarter would be 0 and the window empty.
    const int32_t H = int32_t((D / 4) * 1.2), W = int32_t((D / 2) * 1.2);
    const double sc = W * 0.03125;
    const int32_t hs = int32_t(H / sc);
    const int32_t q = (dx + 2) / 4, dq = (dy + 2) / 4, xl = e0.x - q, xr = e7.x + q, span = xr - xl;
    const int32_t my = (e0.y + e7.y) / 2;
    const double k = double(my - (e0.y - dq)) / double((3 * span) / 10);
    const double beta = std::atan(k);
    // A window larger than the image is refused here, because the clamps below need gw - W and gh
    // - H to be non-negative.
    KplImage *window = W <= gw && H <= gh && hs >= 1 ? NewImage(pool, W, H, kKplDepth8U) : nullptr;
    KplImage *small = window ? NewImage(pool, 32, hs, kKplDepth8U) : nullptr;
    if (window && small) {
      const int32_t *logs = LogTable();
      for (int32_t eye = 0; eye < 2; ++eye) {
        const bool leftEye = eye == 0;
        const KplPoint c = leftEye ? e0 : e7;
        // The window reaches further to the outer side of the eye: with W = 48 it starts 26
        // columns before the left centre but 21 before the right. Clamping keeps the row copies
        // inside G.
        const int32_t ex = std::clamp(c.x - (leftEye ? 5 * W : 4 * W) / 9, 0, gw - W);
        const int32_t ey = std::clamp(c.y - (4 * H) / 9, 0, gh - H);
        for (int32_t y = 0; y < H; ++y)
          std::memcpy(window->data + ptrdiff_t(y) * window->pitch, G->data + ptrdiff_t(ey + y) * G->pitch + ex, size_t(W));
        kpl_resize(pool, window, small, 0);
        // Log contrast, then a 1% percentile stretch.
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t y = 0; y < hs; ++y)
          for (int32_t x = 0; x < 32; ++x) lo = std::min(lo, logs[Px(small, x, y)]), hi = std::max(hi, logs[Px(small, x, y)]);
        const int64_t range = hi - lo == 0 ? 1 : hi - lo;
        for (int32_t y = 0; y < hs; ++y)
          for (int32_t x = 0; x < 32; ++x)
            Px(small, x, y) = uint8_t(std::clamp<int64_t>((int64_t(logs[Px(small, x, y)]) - lo) * 255 / range, 0, 255));
        int32_t h1[256];
        Histogram(small, h1);
        // About 1% of the pixels, 5 for a 32 x 16 image, may fall beyond each end before a and b
        // are set.
        const int32_t p = int32_t(32 * 0.01 * hs);
        int32_t a = 255, b = 0;
        for (int32_t v = 0, cum = 0; v < 256; ++v)
          if ((cum += h1[v]) > p) {
            a = v;
            break;
          }
        for (int32_t v = 255, cum = 0; v >= 0; --v)
          if ((cum += h1[v]) > p) {
            b = v;
            break;
          }
        for (int32_t y = 0; y < hs; ++y)
          for (int32_t x = 0; x < 32; ++x) {
            const int32_t v = Px(small, x, y);
            int32_t out;
            // Testing v <= a first also covers a == b, where no value reaches the division by b -
            // a. With a = 20 and b = 220, a level of 120 becomes 127.
            if (v <= a) out = 0;
            else if (v >= b) out = 255;
            else out = std::clamp((255 * v - 255 * a) / (b - a), 0, 255);
            Px(small, x, y) = uint8_t(out);
          }
        KplPoint first, second;
        // Without the eye's images the entry values stay.
        if (!EyeCorners(pool, small, leftEye, &first, &second)) continue;
        first = {int32_t(first.x * sc) + ex, int32_t(first.y * sc) + ey};
        second = {int32_t(second.x * sc) + ex, int32_t(second.y * sc) + ey};
        // The floating-point quotient lets a vertical pair of points yield a right angle instead
        // of an integer division fault.
        const double alpha = std::atan(double(second.y - first.y) / double(second.x - first.x));
        // Both eyes are checked against the line reference; the right eye's reference taken as
        // atan(beta) would be the arctangent of an angle.
        const bool tilted = std::fabs(alpha - beta) > 0.4363323129985824;
        // A tilted eye has both corners replaced together, so a measured corner is never paired
        // with a proportional one.
        if (leftEye) {
          s[0] = tilted ? KplPoint{xl, e0.y - dq} : first;
          s[3] = tilted ? KplPoint{xl + (3 * span) / 10, my} : second;
        } else {
          s[4] = tilted ? KplPoint{xl + (7 * span) / 10, my} : first;
          s[7] = tilted ? KplPoint{xr, e7.y + dq} : second;
        }
      }
    }
    kpl_imageRelease(&small, pool);
    kpl_imageRelease(&window, pool);
  }
  // Brows and lips from proportions.
  const int32_t kk = V / 20, m = V / 60;
  s[1] = {s[0].x - s[0].y / 10, s[3].y - (10 * kk) / 9};
  s[2] = {s[3].x + s[0].y / 10, s[3].y - (9 * kk) / 10};
  s[5] = {s[4].x - s[4].y / 10, s[4].y - (9 * kk) / 10};
  s[6] = {s[7].x + s[7].y / 10, s[4].y - (10 * kk) / 9};
  s[9] = {(m8.x + m10.x) / 2, (m8.y + m10.y) / 2 - m};
  s[11] = {(m8.x + m10.x) / 2, (m8.y + m10.y) / 2 + 2 * m};
  // All twelve slots are clamped, the untouched mouth points included, so G must be at least one
  // pixel each way.
  for (int32_t i = 0; i < 12; ++i) {
    s[i].x = std::clamp(s[i].x, 0, gw - 1);
    s[i].y = std::clamp(s[i].y, 0, gh - 1);
  }
}
