// The eye-bag wiper: the template warped onto the region below one eye, the region's pyramid,
// the coarsest level pulled toward its smoothed (gamma-lifted) self and the middle luminance
// details damped inside the template, then synthesis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qdp_pouch.h"
#include "qpb_block.h"
#include "qsm_mask.h"
#include "vs31_pyramid.h"

namespace {

// Template rows: (row, first column, last column), inclusive.
struct Run {
  uint8_t row, first, last;
};
// Each entry is one inclusive span, and a row may have two: row 22 has 24 to 30 and 98 to 110.
// Rows 0 to 19 and 76 to 94 have none and stay zero. Spans must lie inside kTw by kTh, because
// qdpTemplate writes them without a check.
constexpr Run kTemplateRuns[] = {
    {20, 102, 105}, {21, 100, 109}, {22, 24, 30},  {22, 98, 110}, {23, 18, 32}, {23, 95, 110}, {24, 16, 35},
    {24, 92, 110},  {25, 15, 39},   {25, 89, 110}, {26, 14, 42},  {26, 85, 110}, {27, 14, 47}, {27, 81, 110},
    {28, 14, 53},   {28, 75, 111},  {29, 14, 111}, {30, 13, 109}, {31, 12, 108}, {32, 12, 107}, {33, 12, 106},
    {34, 13, 105},  {35, 14, 104},  {36, 14, 104}, {37, 13, 104}, {38, 12, 104}, {39, 13, 105}, {39, 112, 113},
    {40, 14, 106},  {40, 110, 112}, {41, 14, 112}, {42, 18, 112}, {43, 19, 111}, {44, 20, 111}, {45, 20, 108},
    {46, 21, 107},  {47, 21, 106},  {48, 21, 105}, {49, 21, 105}, {50, 21, 105}, {51, 21, 106}, {52, 21, 105},
    {53, 21, 98},   {54, 22, 97},   {55, 22, 96},  {56, 22, 96},  {57, 22, 96},  {58, 27, 96},  {59, 28, 97},
    {60, 31, 98},   {61, 32, 99},   {62, 33, 100}, {63, 34, 97},  {64, 34, 96},  {65, 35, 95},  {66, 35, 94},
    {67, 35, 93},   {68, 36, 88},   {69, 36, 48},  {69, 52, 87},  {70, 37, 47},  {70, 53, 86},  {71, 38, 46},
    {71, 54, 86},   {72, 54, 76},   {72, 84, 86},  {73, 55, 67},  {73, 74, 75},  {74, 56, 63},  {75, 57, 61}};
constexpr int32_t kTw = 120, kTh = 95;

struct GammaCurves {
  uint8_t v[3][256];
  GammaCurves() {
    // Exponents below 1 brighten the middle values and leave 0 and 255 in place: 128 becomes 135
    // with 0.92 and 147 with 0.80.
    const double g[3] = {0.92, 0.88, 0.80};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) v[c][i] = static_cast<uint8_t>(std::floor(255.0 * std::pow(i / 255.0, g[c]) + 0.5));
  }
};
const GammaCurves kGamma;

// y counts from the top of the whole mask, not from m->rect, and the row is writable even through
// a const mask.
inline uint8_t *Row(const VS31Mask *m, int32_t y) { return m->data + static_cast<ptrdiff_t>(y) * m->pitch; }

// The smallest distance of the nonzero box to the mask's edges, after VS31MaskRange.
int32_t Margin(VS31Mask *m) {
  VS31MaskRange(m);
  const VS31Rect &r = m->rect;
  // Right and bottom are exclusive, so a box touching an edge gives 0. In a 40 x 20 mask, the box
  // 6, 3, 30, 15 gives min(6, 3, 10, 5) = 3.
  return std::min({r.left, r.top, m->width - r.right, m->height - r.bottom});
}

// W resampled by nearest neighbour to width x height (16.16 steps).
void Resample(const VS31Mask *w, VS31Mask *z) {
  // The step is rounded down, so the last index stays inside W. From 30 to 60 columns the step is
  // 32768, and x = 59 reads column 29. The target size must not be zero.
  const int32_t sx = static_cast<int32_t>((int64_t{w->width} << 16) / z->width);
  const int32_t sy = static_cast<int32_t>((int64_t{w->height} << 16) / z->height);
  for (int32_t y = 0; y < z->height; ++y) {
    const uint8_t *s = Row(w, static_cast<int32_t>((int64_t{y} * sy) >> 16));
    uint8_t *d = Row(z, y);
    for (int32_t x = 0; x < z->width; ++x) d[x] = s[(int64_t{x} * sx) >> 16];
  }
}

inline uint8_t *Valid(const VS31BorderBlock &b) { return VS31BlockAt(b, b.border.left, b.border.top); }

// Damps the dark and then the bright luminance details of one level inside the resampled mask.
int32_t DampLevel(MMemMgrHandle pool, const VS31Mask *w, VS31BorderBlock *detail) {
  const int32_t bw = VS31ValidWidth(*detail), bh = VS31ValidHeight(*detail);
  // A level without valid pixels counts as done, not as an error.
  if (bw < 1 || bh < 1) return 0;
  VS31Mask z{}, y2{};
  if (VS31MaskCreate(pool, &z, bw, bh) != VS31_OK) return kRetouchNoMemory;
  if (VS31MaskCreate(pool, &y2, bw, bh) != VS31_OK) {
    VS31MaskRelease(pool, &z);
    return kRetouchNoMemory;
  }
  Resample(w, &z);
  VS31MaskRange(&z);
  VS31Rect r = z.rect;
  int32_t rc = 0;
  if (!VS31RectEmpty(r)) {
    // The box grows outward to multiples of 4 and is cut at the level's size: columns 5 to 10
    // become 4 to 12, or 4 to 11 when the level is 11 wide. Both masks need the same box, since
    // qdpFltBlob scans that of y2 and qdpDampDetail that of z.
    r.left &= ~3, r.top &= ~3;
    r.right = std::min((r.right + 3) & ~3, bw), r.bottom = std::min((r.bottom + 3) & ~3, bh);
    z.rect = y2.rect = r;
    auto *d = reinterpret_cast<int8_t *>(Valid(*detail));
    // Damping never turns a negative detail positive, so what the first pass changes cannot be
    // selected by the second.
    for (int pass = 0; pass < 2 && rc == 0; ++pass) {
      VS31MaskSet(&y2, 0);
      for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
          const int8_t v = d[static_cast<ptrdiff_t>(y) * detail->pitch + x];
          // 255 is the value qdpFltBlob takes as unvisited. The limits differ by sign: -2 is
          // already selected, while on the bright side selection starts at 3.
          if (Row(&z, y)[x] && (pass == 0 ? v <= -2 : v >= 3)) Row(&y2, y)[x] = 255;
        }
      // Groups of four pixels or fewer are cleared first, so isolated details keep their strength.
      // Survivors come back as 128, which still counts as selected.
      rc = qdpFltBlob(pool, &y2);
      if (rc == 0) qdpDampDetail(d, detail->pitch, &z, &y2);
    }
  }
  VS31MaskRelease(pool, &y2);
  VS31MaskRelease(pool, &z);
  return rc;
}

// Feathers the coarsest level's mask W: once to find how far it may spread, then for real.
int32_t FeatherCoarsest(MMemMgrHandle pool, VS31Mask *w) {
  VS31Mask x{};
  if (VS31MaskCreate(pool, &x, w->width, w->height) != VS31_OK) return kRetouchNoMemory;
  VS31MaskCpy(w, &x);
  const int32_t e = Margin(&x);
  // The radius follows the free space around the mask and stays within 2 to 12: a margin of 0
  // gives 2, 5 gives 8, and 7 or more gives 12.
  int32_t k = 4 * (e / 2);
  k = k >= 13 ? 12 : std::max(k, 2);
  int32_t rc = qdpFeatherMask(pool, &x, &x, k);
  if (rc == 0) {
    // If the trial reached the mask's edge, it is kept as the result. Otherwise the still
    // unfeathered W is feathered with a radius larger by 2; it must not start from the trial,
    // which would be smoothed twice.
    if (Margin(&x) < 1)
      VS31MaskCpy(&x, w);
    else
      rc = qdpFeatherMask(pool, w, w, k + 2);
  }
  VS31MaskRelease(pool, &x);
  return rc;
}

}  // namespace

// An index outside 0 to 2 uses the nearest curve. The returned table has 256 entries and lives as
// long as the program.
const uint8_t *qdpGammaCurve(int32_t which) { return kGamma.v[std::clamp(which, 0, 2)]; }

void qdpTemplate(uint8_t out[120 * 95]) {
  std::memset(out, 0, kTw * kTh);
  // The + 1 is there because the last column is inclusive: row 20 sets the 4 bytes from offset
  // 2502.
  for (const Run &r : kTemplateRuns) std::memset(out + r.row * kTw + r.first, 255, r.last - r.first + 1);
}

// The sign of a cross product tells on which side of the line through a and b a pixel lies, and
// one side is cleared. Pixels exactly on the line stay, so calling again with a and b swapped
// keeps the other half plus the same line. data points at the pixel (rect.left, rect.top).
void qdpTrimMaskBy2Pt(uint8_t *data, int32_t pitch, VS31Rect rect, QdpPoint a, QdpPoint b) {
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t *row = data + static_cast<ptrdiff_t>(y - rect.top) * pitch;
    for (int32_t x = rect.left; x < rect.right; ++x)
      if (int64_t{a.x - b.x} * (y - a.y) - int64_t{a.y - b.y} * (x - a.x) > 0) row[x - rect.left] = 0;
  }
}

// Warps backwards: the coefficients map a target pixel to a template position, so each target
// pixel is visited once and no holes appear. The template is then read with bilinear weights.
void qdpSetMaskByThreePts(const VS31Mask *tmpl, const QdpPoint tpts[3], const QdpPoint mpts[3], VS31Mask *target) {
  // The inverse of [[x0 x1 x2] [y0 y1 y2] [1 1 1]] by cofactors, in single precision.
  const float x0 = static_cast<float>(mpts[0].x), x1 = static_cast<float>(mpts[1].x), x2 = static_cast<float>(mpts[2].x);
  const float y0 = static_cast<float>(mpts[0].y), y1 = static_cast<float>(mpts[1].y), y2 = static_cast<float>(mpts[2].y);
  const float det = x0 * (y1 - y2) - x1 * (y0 - y2) + x2 * (y0 - y1);
  // Target points on one line give a zero determinant and leave all coefficients zero. Every pixel
  // then reads the template at (0, 0), which is empty in qdpTemplate's shape, so the target keeps
  // its values.
  int32_t coef[6] = {0, 0, 0, 0, 0, 0};
  if (det != 0.0f) {
    // inv[i][j], rows i over the points' columns.
    const float inv[3][3] = {{(y1 - y2) / det, (x2 - x1) / det, (x1 * y2 - x2 * y1) / det},
                             {(y2 - y0) / det, (x0 - x2) / det, (x2 * y0 - x0 * y2) / det},
                             {(y0 - y1) / det, (x1 - x0) / det, (x0 * y1 - x1 * y0) / det}};
    // Each row is the template coordinates times the inverse, in 16.16. Target points (0,0),
    // (1,0), (0,1) with template points (10,20), (12,20), (10,23) give u = 2x + 10 and v = 3y +
    // 20, so pixel (1,1) reads (12,23).
    for (int row = 0; row < 2; ++row) {
      const float t[3] = {static_cast<float>(row == 0 ? tpts[0].x : tpts[0].y),
                          static_cast<float>(row == 0 ? tpts[1].x : tpts[1].y),
                          static_cast<float>(row == 0 ? tpts[2].x : tpts[2].y)};
      for (int col = 0; col < 3; ++col)
        coef[3 * row + col] = static_cast<int32_t>((t[0] * inv[0][col] + t[1] * inv[1][col] + t[2] * inv[2][col]) * 65536.0f);
    }
  }
  const VS31Rect &tr = tmpl->rect, &r = target->rect;
  auto T = [&](int32_t x, int32_t y) { return static_cast<int32_t>(Row(tmpl, y)[x]); };
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const int64_t u = int64_t{coef[0]} * x + int64_t{coef[1]} * y + coef[2];
      const int64_t v = int64_t{coef[3]} * x + int64_t{coef[4]} * y + coef[5];
      const int64_t ui = u >> 16, vi = v >> 16;
      // The last column and row are excluded because the interpolation also reads xi + 1 and yi +
      // 1. The shift rounds negative positions down, so a point just left of column 0 becomes -1
      // and is skipped.
      if (ui < tr.left || ui >= tr.right - 1 || vi < tr.top || vi >= tr.bottom - 1) continue;
      const int64_t fu = u & 0xFFFF, fv = v & 0xFFFF;
      const int32_t xi = static_cast<int32_t>(ui), yi = static_cast<int32_t>(vi);
      const int64_t r0 = T(xi, yi) + (((T(xi + 1, yi) - T(xi, yi)) * fu) >> 16);
      const int64_t r1 = T(xi, yi + 1) + (((T(xi + 1, yi + 1) - T(xi, yi + 1)) * fu) >> 16);
      const int64_t value = r0 + ((fv * (r1 - r0)) >> 16);
      uint8_t &m = Row(target, y)[x];
      // Taking the larger value lets a second warp add its half without erasing the first. The
      // target must therefore be cleared before the first warp.
      if (value > m) m = static_cast<uint8_t>(value);
    }
}

int32_t qdpFeatherMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t k) {
  if (src != dst) {
    const int32_t rc = VS31MaskCpy(src, dst);
    if (rc != VS31_OK) return rc;
  }
  // r refers to the target's own box, so the caller sees it grown by k and clipped, even when the
  // box is too small and the feathering is skipped.
  VS31Rect &r = dst->rect;
  r.left -= k, r.top -= k, r.right += k, r.bottom += k;
  VS31RectTrim(&r, 0, 0, dst->width, dst->height);
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  if (rw < k || rh < k) return 0;
  VS31Mask e{};
  if (VS31MaskCreate(pool, &e, rw, rh) != VS31_OK) return kRetouchNoMemory;
  uint8_t *origin = Row(dst, r.top) + r.left;
  // The erosion needs the values from before the smoothing, which overwrites the box in place.
  VS31JImgMemCpy(e.data, e.pitch, origin, dst->pitch, rw, rh);
  e.rect = VS31Rect{0, 0, rw, rh};
  int32_t rc = VS31MaskErode(pool, &e, &e, 4);
  if (rc == VS31_OK) rc = qsmSmoothBlock(pool, origin, dst->pitch, 16, origin, dst->pitch, 16, rw, rh, k);
  if (rc == 0)
    for (int32_t y = 0; y < rh; ++y) {
      const uint8_t *er = Row(&e, y);
      uint8_t *d = origin + static_cast<ptrdiff_t>(y) * dst->pitch;
      // Pixels that were still nearly full after the erosion are set to 210, not 255, so even the
      // core of the mask keeps 46/256 of the original in the later blend.
      for (int32_t x = 0; x < rw; ++x)
        if (er[x] >= 251) d[x] = 210;
    }
  VS31MaskRelease(pool, &e);
  return rc == VS31_ERR_NO_MEMORY ? kRetouchNoMemory : rc;
}

int32_t qdpRegionFill(MMemMgrHandle pool, uint8_t *block, int32_t width, int32_t height, int32_t pitch,
                      const VS31Mask *mask, int32_t gamma) {
  if (width < 1 || height < 1) return 0;
  const int32_t sx = static_cast<int32_t>((int64_t{mask->width} << 16) / width);
  const int32_t sy = static_cast<int32_t>((int64_t{mask->height} << 16) / height);
  auto a_at = [&](int32_t x, int32_t y) {
    return static_cast<int32_t>(Row(mask, static_cast<int32_t>((int64_t{y} * sy) >> 16))[(int64_t{x} * sx) >> 16]);
  };
  const int32_t sp = VS31JMemLength(width);
  auto *smooth = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(sp) * height));
  if (!smooth) return kRetouchNoMemory;
  VS31JImgMemCpy(smooth, sp, block, pitch, width, height);
  int32_t rc = qsmSmoothBlock(pool, smooth, sp, 16, smooth, sp, 16, width, height, 12);
  int64_t sum = 0, count = 0;
  // The mean comes from the untouched block, before blending changes it, and counts only pixels
  // under the mask. With none, the block stays as it is.
  for (int32_t y = 0; y < height && rc == 0; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (a_at(x, y)) sum += block[static_cast<ptrdiff_t>(y) * pitch + x], ++count;
  if (rc == 0 && count > 0) {
    const int64_t m = (sum + count / 2) / count;
    // Brighter regions get the stronger lift: a mean up to 105 uses exponent 0.92, up to 160 uses
    // 0.88, and above that 0.80.
    const uint8_t *curve = qdpGammaCurve(m < 106 ? 0 : m < 161 ? 1 : 2);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int32_t a = a_at(x, y);
        if (!a) continue;
        uint8_t &v = block[static_cast<ptrdiff_t>(y) * pitch + x];
        int32_t t = smooth[static_cast<ptrdiff_t>(y) * sp + x];
        // With gamma on, a pixel may only get brighter. Without it, the pixel moves toward the
        // smoothed value in either direction.
        if (gamma) {
          t = curve[t];
          if (t < v) continue;
        }
        // Rounded blend with weight a / 256: v = 100, t = 140 and a = 210 give (25600 + 8400 +
        // 128) >> 8 = 133.
        v = static_cast<uint8_t>(((v << 8) + (t - v) * a + 128) >> 8);
      }
  }
  VS31JMemFree(pool, smooth);
  return rc;
}

// Flood-fills each group of touching 255 pixels, diagonals included, and clears groups of up to
// four. Larger groups remain as 128, which also stops the scan from starting them again.
// Coordinates are packed into 16 bits each, so neither side may exceed 65536.
int32_t qdpFltBlob(MMemMgrHandle pool, VS31Mask *mask) {
  const VS31Rect &r = mask->rect;
  if (VS31RectEmpty(r)) return 0;
  const int32_t capacity = std::max(1, (r.right - r.left) * (r.bottom - r.top) / 2);
  auto *queue = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(capacity)));
  if (!queue) return kRetouchNoMemory;
  const int32_t w = mask->width, h = mask->height;
  const int dxs[8] = {0, -1, 1, 0, -1, 1, 1, -1}, dys[8] = {1, 0, 0, -1, -1, -1, 1, 1};
  for (int32_t y0 = r.top; y0 < r.bottom; ++y0)
    for (int32_t x0 = r.left; x0 < r.right; ++x0) {
      if (Row(mask, y0)[x0] != 255) continue;
      // A ring buffer: head and tail count every point ever queued.
      int64_t head = 0, tail = 0, n = 0;
      uint32_t first[5];
      auto take = [&](int32_t x, int32_t y) {
        // Marking happens when a point is queued, not when it is read, so no point enters the
        // queue twice.
        Row(mask, y)[x] = 128;
        queue[tail++ % capacity] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
        // The first five points are kept apart from the ring, whose slots are reused. That is
        // enough to erase a group of four.
        if (n < 5) first[n] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
        ++n;
      };
      take(x0, y0);
      while (head < tail) {
        const uint32_t p = queue[head++ % capacity];
        const int32_t x = static_cast<int32_t>(p & 0xFFFF), y = static_cast<int32_t>(p >> 16);
        for (int d = 0; d < 8; ++d) {
          const int32_t nx = x + dxs[d], ny = y + dys[d];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || Row(mask, ny)[nx] != 255) continue;
          // A full ring takes no more points, since another one would overwrite an entry not yet
          // read.
          if (tail - head >= capacity) break;
          take(nx, ny);
        }
      }
      if (n <= 4)
        for (int64_t i = 0; i < n; ++i) Row(mask, static_cast<int32_t>(first[i] >> 16))[first[i] & 0xFFFF] = 0;
    }
  VS31JMemFree(pool, queue);
  return 0;
}

void qdpDampDetail(int8_t *detail, int32_t pitch, const VS31Mask *weight, const VS31Mask *selection) {
  const VS31Rect &r = weight->rect;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!Row(selection, y)[x]) continue;
      int8_t &d = detail[static_cast<ptrdiff_t>(y) * pitch + x];
      const int32_t w = Row(weight, y)[x];
      // Scales the detail by (256 - w) / 256, rounded: d = -20 with w = 210 gives -792 >> 8 = -4.
      // Weight 0 leaves the value unchanged.
      d = static_cast<int8_t>(static_cast<uint8_t>((256 * d + 128 - w * d) >> 8));
    }
}

int32_t qdpLevelCount(int32_t width, int32_t height) {
  // Counts 8-pixel blocks, each side rounded to nearest: 100 x 60 gives 13 * 8 = 104 and 3 levels,
  // 192 x 192 gives 576 and 4, 384 x 384 gives 2304 and 5.
  const int32_t n = ((height + 4) >> 3) * ((width + 4) >> 3);
  return n < 576 ? 3 : n <= 2303 ? 4 : 5;
}

int32_t qdpSingleWiper(MMemMgrHandle pool, VS31Img *image, VS31Rect rect, const QdpPoint region[4], int32_t first_eye) {
  const int32_t wr = rect.right - rect.left, hr = rect.bottom - rect.top;
  const int32_t levels = qdpLevelCount(wr, hr);
  const int32_t s = levels - 1, half = (1 << s) / 2;
  // Size and corner points are scaled with the same rounding so that they agree on the coarsest
  // grid. With 4 levels, a width of 200 becomes (200 + 4) >> 3 = 25.
  const int32_t mw = (wr + half) >> s, mh = (hr + half) >> s;
  // A region too small for its coarsest level has nothing to work on.
  if (mw < 1 || mh < 1) return 0;
  QdpPoint c[4];
  for (int k = 0; k < 4; ++k) c[k] = QdpPoint{(region[k].x - rect.left + half) >> s, (region[k].y - rect.top + half) >> s};
  VS31Mask m{}, work{};
  if (VS31MaskCreate(pool, &m, mw, mh) != VS31_OK) return kRetouchNoMemory;
  VS31MaskSet(&m, 0);
  m.rect = VS31Rect{0, 0, mw, mh};

  // The template, warped half by half.
  int32_t rc = 0;
  auto *copy = static_cast<uint8_t *>(VS31JMemAlloc(pool, kTw * kTh));
  if (!copy) rc = kRetouchNoMemory;
  for (int half_index = 0; half_index < 2 && rc == 0; ++half_index) {
    uint8_t plain[kTw * kTh];
    // Rebuilt for each half, because the trim has cleared the other side of the copy.
    qdpTemplate(plain);
    for (int32_t y = 0; y < kTh; ++y)
      for (int32_t x = 0; x < kTw; ++x) copy[y * kTw + x] = first_eye ? plain[y * kTw + x] : plain[y * kTw + kTw - 1 - x];
    const QdpPoint a = first_eye ? QdpPoint{60, 29} : QdpPoint{59, 29}, b = first_eye ? QdpPoint{59, 80} : QdpPoint{60, 80};
    const VS31Rect all{0, 0, kTw, kTh};
    VS31Mask t{copy, kTw, kTw, kTh, all};
    if (half_index == 0) {
      qdpTrimMaskBy2Pt(copy, kTw, all, a, b);
      const QdpPoint tp[3] = {first_eye ? QdpPoint{0, 5} : QdpPoint{0, 11}, a, b};
      // region[0] and region[2] hold the left and right ends, region[1] and region[3] the top and
      // bottom of the dividing line. Both triangles share that line, so the two warped halves meet
      // there.
      const QdpPoint mp[3] = {c[0], c[1], c[3]};
      qdpSetMaskByThreePts(&t, tp, mp, &m);
    } else {
      qdpTrimMaskBy2Pt(copy, kTw, all, b, a);
      const QdpPoint tp[3] = {a, first_eye ? QdpPoint{119, 11} : QdpPoint{119, 5}, b};
      const QdpPoint mp[3] = {c[1], c[2], c[3]};
      qdpSetMaskByThreePts(&t, tp, mp, &m);
    }
  }
  if (copy) VS31JMemFree(pool, copy);

  // The region's pyramids, all three channels.
  VS31ImgPyramid ip{};
  VS31Img reg = *image;
  if (rc == 0) {
    VS31ImgOffset(&reg, rect.left, rect.top);
    reg.width = wr, reg.height = hr;
    const int32_t margin = levels <= 4 ? 8 : 16;
    const VS31Border border{margin, margin, margin, margin};
    rc = VS31IPB_Create(pool, &ip, reg.format, wr, hr, nullptr, &border, &border, levels, std::max(levels - 1, 3), 1);
    if (rc == VS31_OK) rc = qpbUpdateImgBlock(&ip, &reg, 1);
    if (rc == VS31_OK) rc = qpbIteratorAnalysis(pool, &ip);
  }
  if (rc == 0 && VS31MaskCreate(pool, &work, mw, mh) != VS31_OK) rc = kRetouchNoMemory;
  for (int32_t ch = 0; ch < ip.count && ch < 3 && rc == 0; ++ch) {
    VS31Pyramid &p = ip.pyramids[ch];
    const int32_t nc = p.levels;
    for (int32_t l = nc - 1; l >= 0 && rc == 0; --l) {
      const bool coarsest = l == nc - 1;
      // Each level starts again from the unfeathered m, since the steps below change work in
      // place.
      VS31MaskCpy(&m, &work);
      work.rect = VS31Rect{0, 0, mw, mh};
      if (!coarsest && nc >= 4) rc = qsmSmoothMask(pool, &work, &work, 4);
      if (rc == 0 && coarsest) rc = FeatherCoarsest(pool, &work);
      // Only the first channel is damped, and never its finest or coarsest level: level 1 of 3,
      // levels 1 and 2 of 4, levels 2 and 3 of 5.
      const bool damp = ch == 0 && (nc <= 4 ? l >= 1 && l < nc - 1 : l == 2 || l == 3);
      if (rc == 0 && damp) rc = DampLevel(pool, &work, &p.laplacian[l]);
      if (rc == 0 && coarsest) {
        VS31BorderBlock &g = p.gaussian[l];
        rc = qdpRegionFill(pool, Valid(g), VS31ValidWidth(g), VS31ValidHeight(g), g.pitch, &work, ch == 0);
      }
    }
  }
  for (int32_t ch = 0; ch < ip.count && ch < 3 && rc == 0; ++ch) {
    VS31Pyramid &p = ip.pyramids[ch];
    // Runs from coarse to fine because each level is rebuilt from the one above it, so the change
    // to the coarsest level reaches the finest.
    for (int32_t l = p.levels - 2; l >= 0 && rc == 0; --l)
      rc = VS31CB_Synthesis(pool, &p.gaussian[l], &p.laplacian[l], &p.gaussian[l + 1]);
  }
  // Runs only when every step succeeded, so a half-rebuilt pyramid is never written to the image.
  if (rc == 0) qpbUpdateImgBlock(&ip, &reg, 0);
  VS31IPB_Release(pool, &ip);
  VS31MaskRelease(pool, &work);
  VS31MaskRelease(pool, &m);
  return rc == VS31_ERR_NO_MEMORY ? kRetouchNoMemory : rc;
}
