// Eye-bag removal: per eye a standard pouch shape is warped onto a quadrilateral below the eye
// at the coarsest level of a pyramid of the eye-bag rectangle; under it the coarsest level of
// every plane is replaced by a heavily smoothed (for luma also lifted) copy and the luma's dark
// and bright detail blobs on the middle levels are attenuated, then the pyramid is rebuilt.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_pyramid.h"
#include "qvs_retouch.h"

// Lightens the bags under both eyes of each face, working in place on the destination after the
// source has been copied there. QVS_DePouch takes level, points and rectangles from the handle, so
// these must be set beforehand. VS31PouchWiper goes eye by eye: the two corners give a
// quadrilateral, this gives a work rectangle, and SingleWiper edits a pyramid of that rectangle.
// All levels of all planes are edited before the rebuild, and the result is written back only if
// every step succeeded. The template and the lift tables are filled once and then only read, while
// work memory comes from the caller's pool.
VS31_BEGIN

namespace {

// QVS_DePouch returns the first when the handle holds no face points, the second when a face's
// point count is not 95, 24 or 16.
constexpr int32_t kErrNoPoints = -1301;
constexpr int32_t kErrPointCount = -1302;

// Set columns by row of the left-eye pouch: {first row, last row, runs...} with inclusive runs.
struct PouchRow {
  int16_t first, last;
  int16_t runs[4];  // a0, b0, a1, b1; a1 < 0 when there is one run
};
// The entry {22, 22, {24, 30, 98, 110}} sets columns 24 to 30 and 98 to 110 of row 22. Rows before
// 20 and after 75 have no entry and stay 0.
constexpr PouchRow kPouchRows[] = {
    {20, 20, {102, 105, -1, -1}}, {21, 21, {100, 109, -1, -1}}, {22, 22, {24, 30, 98, 110}},
    {23, 23, {18, 32, 95, 110}},  {24, 24, {16, 35, 92, 110}},  {25, 25, {15, 39, 89, 110}},
    {26, 26, {14, 42, 85, 110}},  {27, 27, {14, 47, 81, 110}},  {28, 28, {14, 53, 75, 111}},
    {29, 29, {14, 111, -1, -1}},  {30, 30, {13, 109, -1, -1}},  {31, 31, {12, 108, -1, -1}},
    {32, 32, {12, 107, -1, -1}},  {33, 33, {12, 106, -1, -1}},  {34, 34, {13, 105, -1, -1}},
    {35, 36, {14, 104, -1, -1}},  {37, 37, {13, 104, -1, -1}},  {38, 38, {12, 104, -1, -1}},
    {39, 39, {13, 105, 112, 113}}, {40, 40, {14, 106, 110, 112}}, {41, 41, {14, 112, -1, -1}},
    {42, 42, {18, 112, -1, -1}},  {43, 43, {19, 111, -1, -1}},  {44, 44, {20, 111, -1, -1}},
    {45, 45, {20, 108, -1, -1}},  {46, 46, {21, 107, -1, -1}},  {47, 47, {21, 106, -1, -1}},
    {48, 50, {21, 105, -1, -1}},  {51, 51, {21, 106, -1, -1}},  {52, 52, {21, 105, -1, -1}},
    {53, 53, {21, 98, -1, -1}},   {54, 54, {22, 97, -1, -1}},   {55, 57, {22, 96, -1, -1}},
    {58, 58, {27, 96, -1, -1}},   {59, 59, {28, 97, -1, -1}},   {60, 60, {31, 98, -1, -1}},
    {61, 61, {32, 99, -1, -1}},   {62, 62, {33, 100, -1, -1}},  {63, 63, {34, 97, -1, -1}},
    {64, 64, {34, 96, -1, -1}},   {65, 65, {35, 95, -1, -1}},   {66, 66, {35, 94, -1, -1}},
    {67, 67, {35, 93, -1, -1}},   {68, 68, {36, 88, -1, -1}},   {69, 69, {36, 48, 52, 87}},
    {70, 70, {37, 47, 53, 86}},   {71, 71, {38, 46, 54, 86}},   {72, 72, {54, 76, 84, 86}},
    {73, 73, {55, 67, 74, 75}},   {74, 74, {56, 63, -1, -1}},   {75, 75, {57, 61, -1, -1}},
};

struct Pouch {
  uint8_t px[kPouchHeight * kPouchWidth];
  Pouch() {
    std::memset(px, 0, sizeof px);
    for (const PouchRow &r : kPouchRows)
      for (int32_t y = r.first; y <= r.last; ++y)
        for (int32_t k = 0; k < 4 && r.runs[k] >= 0; k += 2)
          for (int32_t x = r.runs[k]; x <= r.runs[k + 1]; ++x) px[y * kPouchWidth + x] = 255;
  }
};
// Built during static initialisation, so a static initialiser in another source file must not rely
// on it; the same holds for kBoost.
const Pouch kPouch;

// Curves with an exponent below 1 keep 0 and 255 and lift what lies between, more strongly the
// smaller the exponent: 128 becomes 147 in t80, 139 in t88 and 135 in t92.
struct Boost {
  uint8_t t80[256], t88[256], t92[256];
  Boost() {
    for (int32_t x = 0; x < 256; ++x) {
      t80[x] = static_cast<uint8_t>(std::lround(255.0 * std::pow(x / 255.0, 0.80)));
      t88[x] = static_cast<uint8_t>(std::lround(255.0 * std::pow(x / 255.0, 0.88)));
      t92[x] = static_cast<uint8_t>(std::lround(255.0 * std::pow(x / 255.0, 0.92)));
    }
  }
};
const Boost kBoost;

// There is no bounds check here, so callers must clip x and y first.
uint8_t &At(const VS31Mask &m, int32_t x, int32_t y) { return m.data[static_cast<ptrdiff_t>(y) * m.pitch + x]; }
// Skips the border, so index 0 of the returned row is the first valid pixel. Laplacian rows hold
// signed bytes and have to be cast by the caller.
uint8_t *ValidRow(const VS31BorderBlock &b, int32_t y) {
  return b.data + static_cast<ptrdiff_t>(b.border.top + y) * b.pitch + b.border.left;
}

// Clears the template on the positive side of the line P-R.
void TrimMaskBy2Pt(uint8_t *data, int32_t pitch, const VS31Rect &r, const int32_t P[2], const int32_t R[2]) {
  // With P = (60, 29) and R = (59, 80), pixel (100, 29) gives 51 * 40 = 2040 and is cleared, while
  // (20, 29) gives -2040 and stays. Swapping P and R clears the other side; pixels on the line
  // itself stay either way.
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if ((P[0] - R[0]) * (y - P[1]) - (P[1] - R[1]) * (x - P[0]) > 0) data[y * pitch + x] = 0;
}

// Warps the template triangle t onto the destination triangle d of `mask`, keeping the larger
// value. A degenerate destination triangle warps nothing.
void SetMaskByThreePts(const uint8_t *tpl, const int32_t t[6], const int32_t d[6], VS31Mask *mask) {
  const float x0 = static_cast<float>(d[0]), y0 = static_cast<float>(d[1]), x1 = static_cast<float>(d[2]);
  const float y1 = static_cast<float>(d[3]), x2 = static_cast<float>(d[4]), y2 = static_cast<float>(d[5]);
  const float det = x0 * (y1 - y2) - x1 * (y0 - y2) + x2 * (y0 - y1);
  if (det == 0.0f) return;
  // Inverse of [[x0 x1 x2] [y0 y1 y2] [1 1 1]].
  const float inv[3][3] = {{(y1 - y2) / det, (x2 - x1) / det, (x1 * y2 - x2 * y1) / det},
                           {(y2 - y0) / det, (x0 - x2) / det, (x2 * y0 - x0 * y2) / det},
                           {(y0 - y1) / det, (x1 - x0) / det, (x0 * y1 - x1 * y0) / det}};
  // The matrix leads from mask pixels back to template positions, so each mask pixel is computed
  // once and no gaps appear. Entries are in Q16 (1.5 is 98304), and 64 bits keep their products
  // with coordinates from overflowing.
  int64_t a[2][3];
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      const float v = static_cast<float>(t[r]) * inv[0][c] + static_cast<float>(t[2 + r]) * inv[1][c] +
                      static_cast<float>(t[4 + r]) * inv[2][c];
      a[r][c] = static_cast<int64_t>(v * 65536.0f);
    }
  // The loop covers the whole mask rectangle and has no test for the triangle. Pixels beyond it
  // sample the template beyond t, which is why the caller trims away the other half first.
  for (int32_t y = mask->rect.top; y < mask->rect.bottom; ++y) {
    int64_t sx = a[0][0] * mask->rect.left + a[0][1] * y + a[0][2];
    int64_t sy = a[1][0] * mask->rect.left + a[1][1] * y + a[1][2];
    for (int32_t x = mask->rect.left; x < mask->rect.right; ++x, sx += a[0][0], sy += a[1][0]) {
      const int64_t ix = sx >> 16, iy = sy >> 16;
      // Interpolation also reads the next column and row, so the last ones cannot be a starting
      // point.
      if (ix < 0 || ix >= kPouchWidth - 1 || iy < 0 || iy >= kPouchHeight - 1) continue;
      const int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
      const uint8_t *p = tpl + iy * kPouchWidth + ix;
      const int64_t top = p[0] + (((p[1] - p[0]) * fx) >> 16);
      const int64_t bottom = p[kPouchWidth] + (((p[kPouchWidth + 1] - p[kPouchWidth]) * fx) >> 16);
      const int64_t v = top + (((bottom - top) * fy) >> 16);
      uint8_t &m = At(*mask, x, y);
      // Both halves are warped into the same mask, and taking the larger value keeps the second
      // from wiping out the first along their shared edge.
      if (v > m) m = static_cast<uint8_t>(v);
    }
  }
}

// Groups of 255 (8-connected) of at most 4 pixels are erased; the others become 128.
int32_t FltBlob(MMemMgrHandle pool, VS31Mask *e) {
  const VS31Rect r = e->rect;
  const int32_t area = (r.right - r.left) * (r.bottom - r.top);
  if (area < 1) return VS31_OK;
  // The queue holds at most half the area. A larger group is cut off there; its remaining pixels
  // are still 255 and start a group of their own when the scan gets to them.
  const int32_t cap = std::max(1, area / 2);
  auto *queue = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * 2 * static_cast<size_t>(cap)));
  if (!queue) return VS31_ERR_NO_MEMORY;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (At(*e, x, y) != 255) continue;
      int32_t head = 0, n = 0;
      queue[0] = x, queue[1] = y, n = 1;
      // Marking a pixel as it is queued, not as it is taken out, keeps it from being queued twice
      // and from starting another group.
      At(*e, x, y) = 128;
      while (head < n) {
        const int32_t px = queue[2 * head], py = queue[2 * head + 1];
        ++head;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t qx = px + dx, qy = py + dy;
            if (qx < r.left || qy < r.top || qx >= r.right || qy >= r.bottom || n >= cap || At(*e, qx, qy) != 255)
              continue;
            At(*e, qx, qy) = 128;
            queue[2 * n] = qx, queue[2 * n + 1] = qy, ++n;
          }
      }
      // Entries stay in the queue after they are read, so the whole group is still at hand to be
      // erased.
      if (n <= 4)
        for (int32_t i = 0; i < n; ++i) At(*e, queue[2 * i], queue[2 * i + 1]) = 0;
    }
  VS31JMemFree(pool, queue);
  return VS31_OK;
}

// Marked details are scaled toward d (256 - m) / 256 by the level.
void PixelInfilling(VS31BorderBlock &detail, int32_t level, const VS31Mask &D, const VS31Mask &E) {
  // The level's weight in Q8; 256 at level 100 (a byte would wrap it to 0).
  const int32_t q = level * 256 / 100;
  for (int32_t y = D.rect.top; y < D.rect.bottom; ++y) {
    auto *row = reinterpret_cast<int8_t *>(ValidRow(detail, y));
    for (int32_t x = D.rect.left; x < D.rect.right; ++x) {
      if (!At(E, x, y)) continue;
      const int32_t d = row[x], m = At(D, x, y);
      // For d = -20 and m = 255, t is 0, so level 100 removes the detail and level 50 leaves -10.
      // With m = 128, t is already -10 before the level is applied.
      const int32_t t = (((d << 8) + 128) - m * d) >> 8;
      row[x] = static_cast<int8_t>(std::clamp((d * (256 - q) + t * q + 128) >> 8, -128, 127));
    }
  }
}

int32_t RegionFill(MMemMgrHandle pool, VS31BorderBlock &V, int32_t level, const VS31Mask &M, bool luma) {
  const int32_t W = VS31ValidWidth(V), H = VS31ValidHeight(V);
  if (W < 1 || H < 1) return VS31_OK;
  const int64_t stepX = (static_cast<int64_t>(M.width) << 16) / W, stepY = (static_cast<int64_t>(M.height) << 16) / H;
  // Block and mask may differ in size through rounding, so positions are scaled in Q16 and held to
  // the last mask column and row.
  auto mask = [&](int32_t x, int32_t y) {
    return At(M, std::min(static_cast<int32_t>((x * stepX) >> 16), M.width - 1),
              std::min(static_cast<int32_t>((y * stepY) >> 16), M.height - 1));
  };
  const int32_t pitch = VS31JMemLength(W);
  auto *S = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pitch) * H));
  if (!S) return VS31_ERR_NO_MEMORY;
  // A copy smoothed in place: the smoothing leaves blocks narrower than its window as they are.
  for (int32_t y = 0; y < H; ++y) std::memcpy(S + static_cast<ptrdiff_t>(y) * pitch, ValidRow(V, y), static_cast<size_t>(W));
  // The smoothed result goes to S because the mean and the blend below still need the original
  // pixels of V.
  int32_t rc = VS31SmoothBlock(pool, S, pitch, VS31_TYPE_U8, S, pitch, VS31_TYPE_U8, W, H, 12);
  int64_t sum = 0, n = 0;
  for (int32_t y = 0; y < H && rc == VS31_OK; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (mask(x, y)) sum += ValidRow(V, y)[x], ++n;
  // With no pixel under the mask there is no mean to take, and the block stays as it is.
  if (rc == VS31_OK && n > 0) {
    const int64_t mu = (sum + n / 2) / n;
    // The darker the area, the gentler the lift: a smoothed value of 128 becomes 135 for a mean
    // below 106, 139 up to 160 and 147 above that.
    const uint8_t *table = mu < 106 ? kBoost.t92 : (mu <= 160 ? kBoost.t88 : kBoost.t80);
    const int32_t q = level * 256 / 100;
    for (int32_t y = 0; y < H; ++y) {
      uint8_t *row = ValidRow(V, y);
      for (int32_t x = 0; x < W; ++x) {
        const int32_t m = mask(x, y);
        if (!m) continue;
        const int32_t v = row[x];
        int32_t b = S[y * pitch + x];
        if (luma) {
          b = table[b];
          // Luma is never darkened: a pixel brighter than the lifted copy is left alone. Chroma
          // has no such test and moves either way.
          if (b < v) continue;
        }
        // First the mask's share, then the level's: v = 100, b = 139 and m = 255 give t = 139, and
        // level 50 then stores 120.
        const int32_t t = ((b - v) * m + (v << 8) + 128) >> 8;
        row[x] = static_cast<uint8_t>(std::clamp((v * (256 - q) + t * q + 128) >> 8, 0, 255));
      }
    }
  }
  VS31JMemFree(pool, S);
  return rc;
}

// The size is counted in blocks of 8 by 8 pixels: 160 by 144 gives 20 * 18 = 360 and 3 levels, 320
// by 160 gives 800 and 4, 640 by 320 gives 3200 and 5.
int32_t Depth(int32_t w, int32_t h) {
  const int32_t n = ((h + 4) >> 3) * ((w + 4) >> 3);
  return n < 576 ? 3 : (n <= 2303 ? 4 : 5);
}

// One eye: the pouch mask at the coarsest level, then the level work and the rebuild.
int32_t SingleWiper(MMemMgrHandle pool, const VS31Img *image, int32_t level, const VS31Rect &rect, const int32_t q[8],
                    bool first_eye) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Points near or beyond the image edge can leave a rectangle that is very narrow or even of
  // negative size; such an eye is skipped without an error.
  if (w < 16 || h < 16) return VS31_OK;
  // s is the width in image pixels of one pixel at the coarsest level: 4, 8 or 16.
  const int32_t L = Depth(w, h), s = 1 << (L - 1);
  VS31Mask M0{}, M{}, D{}, E{};
  const int32_t mw = (w + s / 2) >> (L - 1), mh = (h + s / 2) >> (L - 1);
  uint8_t *tpl = nullptr;
  VS31ImgPyramid ip{};
  // Every return from here on goes through done, so a buffer added later must be released here
  // too.
  auto done = [&](int32_t result) {
    VS31IPB_Release(pool, &ip);
    VS31JMemFree(pool, tpl);
    VS31MaskRelease(pool, &E);
    VS31MaskRelease(pool, &D);
    VS31MaskRelease(pool, &M);
    VS31MaskRelease(pool, &M0);
    return result;
  };
  if (VS31MaskCreate(pool, &M0, mw, mh) != VS31_OK || VS31MaskCreate(pool, &M, mw, mh) != VS31_OK)
    return done(VS31_ERR_NO_MEMORY);
  tpl = static_cast<uint8_t *>(VS31JMemAlloc(pool, sizeof kPouch.px));
  if (!tpl) return done(VS31_ERR_NO_MEMORY);
  // The warp keeps the larger value, so the mask has to start at 0.
  VS31MaskSet(&M0, 0);
  M0.rect = VS31Rect{0, 0, mw, mh};
  int32_t Q[8];
  // Moves the corners into the rectangle and down to the coarsest level. With s = 4 and a left
  // edge of 64, x = 130 becomes (130 + 2 - 64) >> 2 = 17. Corners outside the rectangle are
  // harmless, since they only shape the warp.
  for (int32_t i = 0; i < 4; ++i) {
    Q[2 * i] = ((q[2 * i] + s / 2) - rect.left) >> (L - 1);
    Q[2 * i + 1] = ((q[2 * i + 1] + s / 2) - rect.top) >> (L - 1);
  }
  // Anchors: first end, upper middle, second end, lower middle.
  int32_t a[8];
  std::memcpy(a, g_p4Pt_StandLeftPouch, sizeof a);
  if (!first_eye) {
    // The anchors under x -> 119 - x, with the two ends swapped so that the first end is again the
    // one at x = 0. They must match the mirrored pixels that load writes.
    const int32_t mirrored[8] = {0, 11, 59, 29, 119, 5, 60, 80};
    std::memcpy(a, mirrored, sizeof a);
  }
  const VS31Rect whole{0, 0, kPouchWidth, kPouchHeight};
  auto load = [&] {
    for (int32_t y = 0; y < kPouchHeight; ++y)
      for (int32_t x = 0; x < kPouchWidth; ++x)
        tpl[y * kPouchWidth + x] = kPouch.px[y * kPouchWidth + (first_eye ? x : kPouchWidth - 1 - x)];
  };
  load();
  // The line through the upper and lower middle splits the shape; this keeps the half at the first
  // end.
  TrimMaskBy2Pt(tpl, kPouchWidth, whole, a + 2, a + 6);
  {
    const int32_t t[6] = {a[0], a[1], a[2], a[3], a[6], a[7]}, d[6] = {Q[0], Q[1], Q[2], Q[3], Q[6], Q[7]};
    SetMaskByThreePts(tpl, t, d, &M0);
  }
  // The first trim erased the half needed now, so the template is loaded afresh.
  load();
  TrimMaskBy2Pt(tpl, kPouchWidth, whole, a + 6, a + 2);
  {
    const int32_t t[6] = {a[2], a[3], a[4], a[5], a[6], a[7]}, d[6] = {Q[2], Q[3], Q[4], Q[5], Q[6], Q[7]};
    SetMaskByThreePts(tpl, t, d, &M0);
  }

  // A second record over the same pixels, so writing back through it changes the image itself.
  VS31Img roi = *image;
  int32_t rc = VS31ImgOffset(&roi, rect.left, rect.top);
  if (rc != VS31_OK) return done(rc);
  roi.width = w, roi.height = h;
  // The border is s wide but at least 8, since s is just 4 with three levels.
  const VS31Border ba{L == 3 ? 8 : s, L == 3 ? 8 : s, L == 3 ? 8 : s, L == 3 ? 8 : s}, bb{0, 0, 0, 0};
  const VS31Size valid{w, h};
  if ((rc = VS31IPB_Create(pool, &ip, image->format & ~0xF000u, w, h, &valid, &ba, &bb, L, std::max(L - 1, 3), 1)) !=
      VS31_OK)
    return done(rc);
  VS31IPB_SetPos(&ip, 0, 0);
  // The last argument gives the direction: 1 loads the pixels into the pyramid, 0 at the end
  // writes them back.
  VS31IPB_UpdateBlock(&ip, &roi, 1);
  if ((rc = VS31IPB_Analysis(pool, &ip)) != VS31_OK) return done(rc);
  for (int32_t pl = 0; pl < ip.count && rc == VS31_OK; ++pl) {
    VS31Pyramid &p = ip.pyramids[pl];
    const int32_t top = p.levels - 1;
    for (int32_t lv = top; lv >= 0 && rc == VS31_OK; --lv) {
      VS31BorderBlock &V = lv == top ? p.gaussian[lv] : p.laplacian[lv];
      // Each level starts again from the unsmoothed M0; otherwise the smoothing would build up
      // from level to level.
      VS31MaskCpy(&M0, &M);
      M.rect = VS31Rect{0, 0, mw, mh};
      if (lv == top) {
        // The window grows with the mask up to 10: a 40 by 36 mask gets 76 / 12 = 6.
        rc = VS31SmoothMask(pool, &M, &M, mw + mh >= 132 ? 10 : std::max((mw + mh) / 12, 2));
      } else if (p.levels > 3) {
        rc = VS31SmoothMask(pool, &M, &M, 4);
      }
      if (rc != VS31_OK) break;
      // Neither the finest nor the coarsest level counts as middle: three levels give level 1,
      // four give 1 and 2, and five give just 2 and 3. Chroma details are not touched.
      const bool middle = pl == 0 && lv > 0 && lv < top && (L != 5 || lv == 2 || lv == 3);
      if (middle) {
        const int32_t W = VS31ValidWidth(V), H = VS31ValidHeight(V);
        // The sizes change with the level, so the masks of the previous one are given back before
        // new ones are made.
        VS31MaskRelease(pool, &D);
        VS31MaskRelease(pool, &E);
        if (VS31MaskCreate(pool, &D, W, H) != VS31_OK || VS31MaskCreate(pool, &E, W, H) != VS31_OK) {
          rc = VS31_ERR_NO_MEMORY;
          break;
        }
        const int64_t sx = (static_cast<int64_t>(mw) << 16) / W, sy = (static_cast<int64_t>(mh) << 16) / H;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            At(D, x, y) = At(M, std::min(static_cast<int32_t>((x * sx) >> 16), mw - 1),
                             std::min(static_cast<int32_t>((y * sy) >> 16), mh - 1));
        VS31MaskRange(&D);
        VS31Rect r = D.rect;
        // Widens the rectangle outward to multiples of 4 without leaving the block: 5 to 18
        // becomes 4 to 20.
        r.left &= ~3, r.top &= ~3, r.right = std::min((r.right + 3) & ~3, W), r.bottom = std::min((r.bottom + 3) & ~3, H);
        D.rect = r;
        if (!VS31RectEmpty(r)) {
          // Dark details (-2 and below) go first, then bright ones (3 and above). The second pass
          // reads the block as the first one left it.
          for (int32_t pass = 0; pass < 2 && rc == VS31_OK; ++pass) {
            VS31MaskSet(&E, 0);
            E.rect = r;
            for (int32_t y = r.top; y < r.bottom; ++y) {
              const auto *row = reinterpret_cast<const int8_t *>(ValidRow(V, y));
              for (int32_t x = r.left; x < r.right; ++x)
                if (At(D, x, y) && (pass == 0 ? row[x] < -1 : row[x] > 2)) At(E, x, y) = 255;
            }
            // Has to run before the infilling, so that specks of up to 4 pixels keep their detail.
            rc = FltBlob(pool, &E);
            if (rc == VS31_OK) PixelInfilling(V, level, D, E);
          }
        }
      }
      if (rc == VS31_OK && lv == top) rc = RegionFill(pool, V, level, M, pl == 0);
    }
  }
  for (int32_t pl = 0; pl < ip.count && rc == VS31_OK; ++pl) {
    VS31Pyramid &p = ip.pyramids[pl];
    // Runs from coarse to fine, because each level is rebuilt from the one above it, which must be
    // finished by then.
    for (int32_t lv = p.levels - 2; lv >= 0 && rc == VS31_OK; --lv)
      rc = VS31CB_Synthesis(pool, &p.gaussian[lv], &p.laplacian[lv], &p.gaussian[lv + 1]);
  }
  // After an earlier error nothing is written back, and this eye's pixels stay as they were.
  if (rc == VS31_OK) rc = VS31IPB_UpdateBlock(&ip, &roi, 0);
  return done(rc);
}

// Pouch corners by layout: 95 -> 39, 45, 51, 57; 24 -> 0, 6, 12, 18; 16 -> 0, 3, 4, 7.
bool Corners(const QVS_FacePoints &fp, int32_t out[8]) {
  static const int32_t k95[4] = {39, 45, 51, 57}, k24[4] = {0, 6, 12, 18}, k16[4] = {0, 3, 4, 7};
  const int32_t *idx = fp.count == 95 ? k95 : fp.count == 24 ? k24 : fp.count == 16 ? k16 : nullptr;
  // Nothing has been written to `out` in this case.
  if (!idx) return false;
  for (int32_t i = 0; i < 4; ++i) out[2 * i] = fp.points[2 * idx[i]], out[2 * i + 1] = fp.points[2 * idx[i] + 1];
  return true;
}

}  // namespace

const uint8_t *VS31StandLeftPouch() { return kPouch.px; }
const int32_t g_p4Pt_StandLeftPouch[8] = {0, 5, 60, 29, 119, 11, 59, 80};
// These are references into kBoost, not copies, so they hold their values once kBoost has been
// built.
const uint8_t (&g_LUMINBOOST_TABLE_80)[256] = kBoost.t80;
const uint8_t (&g_LUMINBOOST_TABLE_88)[256] = kBoost.t88;
const uint8_t (&g_LUMINBOOST_TABLE_92)[256] = kBoost.t92;

bool VS31PouchQuad(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t q[8], float *length) {
  if (ax == bx && ay == by) return false;
  // Extends the eye line by a quarter of its length beyond a and by 26/74 beyond b. Corners (100,
  // 100) and (180, 100) give ends at x = 80 and x = 208.
  q[0] = (100 * ax - 20 * bx) / 80, q[1] = (100 * ay - 20 * by) / 80;
  q[4] = (100 * bx - 26 * ax) / 74, q[5] = (100 * by - 26 * ay) / 74;
  const int32_t mx = (ax + bx + 1) >> 1, my = (ay + by + 1) >> 1;
  const float dx = static_cast<float>(bx - ax), dy = static_cast<float>(by - ay);
  const float L = VS31FSQRT(dx * dx + dy * dy);
  // The normal points down the image when b lies to the right of a, so the order of the corners
  // decides on which side the quadrilateral falls. In the example above the middles are (140, 124)
  // and (140, 172).
  const float nx = -dy / L, ny = dx / L;
  q[2] = static_cast<int32_t>(mx + 0.3f * L * nx + 0.5f), q[3] = static_cast<int32_t>(my + 0.3f * L * ny + 0.5f);
  q[6] = static_cast<int32_t>(mx + 0.9f * L * nx + 0.5f), q[7] = static_cast<int32_t>(my + 0.9f * L * ny + 0.5f);
  *length = L;
  return true;
}

void _Feature4PtToRect2(VS31Rect *out, const int32_t q[8], int32_t width, int32_t height, int32_t margin) {
  auto len = [&](int32_t i) {
    const float dx = static_cast<float>(q[2 * i] - q[2]), dy = static_cast<float>(q[2 * i + 1] - q[3]);
    return static_cast<int32_t>(VS31FSQRT(dx * dx + dy * dy));
  };
  // The mean distance of the other three points from the upper middle; the rectangle reaches at
  // least this far from that point, within the image.
  const int32_t a = (len(0) + len(2) + len(3)) / 3;
  int32_t lo[2], hi[2];
  const int32_t limit[2] = {width, height};
  for (int32_t k = 0; k < 2; ++k) {
    // For that example a is (64 + 72 + 48) / 3 = 61 and the margin 80 / 16 = 5. Rounding outward
    // to multiples of 16 then gives 64 to 224 across and 48 to 192 down, if the image is large
    // enough.
    lo[k] = std::min({q[k], q[2 + k], q[4 + k], q[6 + k], std::max(q[2 + k] - a, 0)}) - margin;
    lo[k] = lo[k] < 0 ? 0 : lo[k] & ~15;
    hi[k] = std::max({q[k], q[2 + k], q[4 + k], q[6 + k], std::min(q[2 + k] + a, limit[k])});
    hi[k] = std::min((margin + hi[k] + 15) & ~15, limit[k]);
  }
  *out = VS31Rect{lo[0], lo[1], hi[0], hi[1]};
}

int32_t VS31PouchWiper(MMemMgrHandle pool, const VS31Img *image, const int32_t c[8], int32_t level) {
  for (int32_t e = 0; e < 2; ++e) {
    int32_t q[8];
    float L;
    // Coinciding corners give a singular warp: that eye is skipped.
    if (!VS31PouchQuad(c[4 * e], c[4 * e + 1], c[4 * e + 2], c[4 * e + 3], q, &L)) continue;
    VS31Rect rect;
    _Feature4PtToRect2(&rect, q, image->width, image->height, static_cast<int32_t>(L) / 16);
    const int32_t rc = SingleWiper(pool, image, level, rect, q, e == 0);
    // An error ends the work here, with a finished first eye already changed in the image.
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

VS31_END

extern "C" QVS_API int32_t QVS_DePouch(QVS_Handle h, const QVS_Image *src, QVS_Image *dst, int32_t, int32_t) {
  if (!h) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  // The copy comes before the checks of level and points, so the destination holds the source even
  // when nothing is to be done or the points are missing.
  if (rc == VS31_OK) rc = VS31ImgCpy(&s, &d);
  if (rc != VS31_OK) return rc;
  if (h->depouchLevel < 1) return QVS_OK;
  if (!h->facePoints) return kErrNoPoints;
  // All faces are checked before the first is changed, so an unsupported point count leaves the
  // destination a plain copy.
  for (int32_t i = 0; i < h->faceCount; ++i) {
    int32_t c[8];
    if (!Corners(h->facePoints[i], c)) return kErrPointCount;
  }
  for (int32_t i = 0; i < h->faceCount && rc == VS31_OK; ++i) {
    int32_t c[8];
    Corners(h->facePoints[i], c);
    const VS31Rect &r = h->faceRects[i];
    // A face with a corner outside its rectangle is passed over without an error; corners on the
    // edge count as inside.
    bool inside = true;
    for (int32_t k = 0; k < 4; ++k)
      inside &= c[2 * k] >= r.left && c[2 * k] <= r.right && c[2 * k + 1] >= r.top && c[2 * k + 1] <= r.bottom;
    if (inside) rc = VS31PouchWiper(h->pool, &d, c, h->depouchLevel);
  }
  return rc;
}
