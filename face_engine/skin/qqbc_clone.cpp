// Seamless clone: pastes a template through a mask so that inside the mask the result keeps the
// template's differences while meeting the destination at the mask's border. Every row run and
// column run of the inside pixels is solved exactly (tridiagonal, Q11) and the two solutions are
// averaged; large regions are solved on a coarse level first and then only near their border.
#include <algorithm>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_block.h"
#include "qqbc_internal.h"

// Blends an image template into a copy of the background, one connected mask region at a time. The
// QQBC_ entry points turn caller records into VS31Img views, and VS31SC_Clone copies the
// background, flood-fills the mask into regions and hands each to CloneRegion. There every channel
// is loaded into a work block, overwritten with template values under the mask, solved and saved
// back. The solver works on the lists of row and column runs that VS31AnalyseMsk builds, either
// directly or through the coarse and fine levels of VS31CloneLevels. Both templates must be set
// before cloning, and their pixels stay the caller's.
VS31_BEGIN

namespace {

constexpr int32_t kErrTemplateSize = -103;
constexpr int32_t kErrNoRuns = -1201;

// Inside means 65 to 192. The subtraction wraps in 8 bits and the sign bit decides: 65 gives 0 and
// 192 gives 127, while 64 gives 255 and 193 gives 128, both negative as int8_t.
bool Inside(uint8_t m) { return static_cast<int8_t>(static_cast<uint8_t>(m - 65)) >= 0; }

uint8_t &At(const VS31Mask &m, int32_t x, int32_t y) { return m.data[static_cast<ptrdiff_t>(y) * m.pitch + x]; }
uint8_t &At(const VS31Block &b, int32_t x, int32_t y) { return b.data[static_cast<ptrdiff_t>(y) * b.pitch + x]; }

// Where channel c of pixel (x, y) lives; null when the format has no such channel.
uint8_t *Sample(const VS31Img &img, int32_t c, int32_t x, int32_t y) {
  const uint32_t f = img.format;
  auto plane = [&](int32_t p, int32_t px, int32_t py, int32_t step, int32_t offset) {
    return img.planes[p] + static_cast<ptrdiff_t>(py) * img.pitches[p] + px * step + offset;
  };
  auto packed = [&](int32_t offset) { return img.data + static_cast<ptrdiff_t>(y) * img.pitch + offset; };
  switch (f) {
    case VS31_FMT_GRAY: return c == 0 ? plane(0, x, y, 1, 0) : nullptr;
    case VS31_FMT_YUV444PLANAR: return plane(c, x, y, 1, 0);
    case VS31_FMT_YUV422PLANAR: return c == 0 ? plane(0, x, y, 1, 0) : plane(c, x / 2, y, 1, 0);
    case VS31_FMT_YUV420PLANAR: return c == 0 ? plane(0, x, y, 1, 0) : plane(c, x / 2, y / 2, 1, 0);
    case VS31_FMT_YUV422LP: return c == 0 ? plane(0, x, y, 1, 0) : plane(1, x / 2, y, 2, c - 1);
    case VS31_FMT_YUV420LP: return c == 0 ? plane(0, x, y, 1, 0) : plane(1, x / 2, y / 2, 2, c - 1);
    // The interleaved pair is swapped here: channel 1 sits at offset 1 and channel 2 at offset 0.
    case VS31_FMT_YUV420VU: return c == 0 ? plane(0, x, y, 1, 0) : plane(1, x / 2, y / 2, 2, 2 - c);
    // Two pixels share four bytes. For x = 5 luma is at byte 10, and the chroma of the pair 4 and
    // 5 is at bytes 9 and 11.
    case VS31_FMT_YUYV: return packed(c == 0 ? 2 * x : 4 * (x / 2) + (c == 1 ? 1 : 3));
    case VS31_FMT_UYVY: return packed(c == 0 ? 2 * x + 1 : 4 * (x / 2) + (c == 1 ? 0 : 2));
    // The second luma of a pair comes first, so odd x reads offset 0 and even x offset 2.
    case VS31_FMT_Y1VY0U: return packed(c == 0 ? 4 * (x / 2) + ((x & 1) ? 0 : 2) : 4 * (x / 2) + (c == 1 ? 3 : 1));
    default:
      // Other packed formats with one byte per channel are plain interleaved pixels, with channel
      // c at n * x + c.
      if (!VS31FmtPlanar(f) && VS31FmtShape(f) == 0 && VS31FmtChannelBytes(f) == 1) {
        const int32_t n = static_cast<int32_t>(VS31FmtChannels(f));
        return c < n ? packed(n * x + c) : nullptr;
      }
      return nullptr;
  }
}

// Chroma of subsampled formats is stored at even columns (and rows for 4:2:0).
bool Stores(uint32_t f, int32_t c, int32_t x, int32_t y) {
  // Luma is stored at every position. For chroma, Sample maps x = 2 and x = 3 to the same byte, so
  // without this test the odd column would overwrite the value of the even one.
  if (c == 0) return true;
  const uint32_t s = VS31FmtSampling(f);
  return !((s >= 1 && (x & 1)) || (s == 2 && (y & 1)));
}

}  // namespace

// Asks Sample for the address of pixel (0, 0) in a dummy image, so the list of formats lives in
// one place. The planes point at a real buffer because a null result has to mean that the channel
// is missing; the bytes themselves are never read through it.
bool VS31ChannelSupported(uint32_t format, int32_t c) {
  VS31Img probe{};
  probe.format = format;
  uint8_t b[8] = {};
  probe.data = b;
  for (uint8_t *&p : probe.planes) p = b;
  return Sample(probe, c, 0, 0) != nullptr;
}

int32_t VS31ImgLoadChannel(const VS31Img *img, int32_t x, int32_t y, const VS31Block *block, int32_t c) {
  if (!VS31ChannelSupported(img->format, c)) return VS31_ERR_FORMAT;
  // Subsampled chroma is repeated for each pixel that shares it, so the block has one value per
  // pixel in every channel and the solver needs no format knowledge. The block's area must lie
  // within the image, as nothing is clipped here.
  for (int32_t j = 0; j < block->height; ++j)
    for (int32_t i = 0; i < block->width; ++i) At(*block, i, j) = *Sample(*img, c, x + i, y + j);
  return VS31_OK;
}

int32_t VS31ImgSaveChannel(const VS31Img *img, int32_t x, int32_t y, const VS31Block *block, int32_t bx, int32_t by,
                           int32_t w, int32_t h, int32_t c) {
  if (!VS31ChannelSupported(img->format, c)) return VS31_ERR_FORMAT;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i)
      if (Stores(img->format, c, x + i, y + j)) *Sample(*img, c, x + i, y + j) = At(*block, bx + i, by + j);
  return VS31_OK;
}

int32_t VS31AnalyseMsk(MMemMgrHandle pool, const VS31Mask *m, VS31LineSolve *out) {
  *out = VS31LineSolve{};
  // The mask is referenced, not copied, so it must stay in place as long as the runs are used with
  // it.
  out->mask = m;
  int32_t rows = 0, cols = 0;
  // The first pass only counts the runs, the second fills arrays of exactly that size.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < m->height; ++y)
      for (int32_t x = 0; x < m->width; ++x) {
        const bool in = Inside(At(*m, x, y));
        // A run starts where the left neighbour isn't inside, so each inside pixel falls in
        // exactly one row run and, by the same test downwards, one column run.
        if (!in || (x > 0 && Inside(At(*m, x - 1, y)))) continue;
        int32_t e = x;
        while (e < m->width && Inside(At(*m, e, y))) ++e;
        // The end is exclusive: inside pixels 3 to 6 of row 5 give {3, 7, 5}. Coordinates must fit
        // in 16 bits.
        if (pass == 1) out->rows.runs[rows] = VS31Run{static_cast<int16_t>(x), static_cast<int16_t>(e), static_cast<int16_t>(y)};
        ++rows;
      }
    for (int32_t x = 0; x < m->width; ++x)
      for (int32_t y = 0; y < m->height; ++y) {
        const bool in = Inside(At(*m, x, y));
        if (!in || (y > 0 && Inside(At(*m, x, y - 1)))) continue;
        int32_t e = y;
        while (e < m->height && Inside(At(*m, x, e))) ++e;
        if (pass == 1) out->cols.runs[cols] = VS31Run{static_cast<int16_t>(y), static_cast<int16_t>(e), static_cast<int16_t>(x)};
        ++cols;
      }
    if (pass == 1) break;
    // A mask without inside pixels is an error here, not an empty list.
    if (rows < 1 || cols < 1) return kErrNoRuns;
    out->rows.runs = static_cast<VS31Run *>(VS31JMemAlloc(pool, sizeof(VS31Run) * static_cast<size_t>(rows)));
    out->cols.runs = static_cast<VS31Run *>(VS31JMemAlloc(pool, sizeof(VS31Run) * static_cast<size_t>(cols)));
    if (!out->rows.runs || !out->cols.runs) {
      VS31ReleaseMskAnalyse(pool, out);
      return VS31_ERR_NO_MEMORY;
    }
    out->rows.count = rows, out->cols.count = cols;
    // From here on the counters serve as write positions.
    rows = cols = 0;
  }
  return VS31_OK;
}

void VS31ReleaseMskAnalyse(MMemMgrHandle pool, VS31LineSolve *ls) {
  VS31JMemFree(pool, ls->rows.runs);
  VS31JMemFree(pool, ls->cols.runs);
  ls->rows = ls->cols = VS31MaskRuns{};
}

// Solves 2 x[k] - x[k-1] - x[k+1] = d[k] for one run, with the outer neighbours already added into
// the first and last d. The forward pass builds weighted prefix sums and the backward pass turns
// them into values in place, scaled by 2048. For d = {10, 40} the sums are 20480 and 184320; then
// f[1] = 184320 / 3 = 61440 and f[0] = (61440 + 20480) / 2 = 40960, which are 30 and 20, a
// straight ramp between neighbours 10 and 40. n must be at least 1.
void VS31Thomas_I(const int16_t *d, int32_t n, int64_t *f) {
  // e_k = 2048 sum (j + 1) d_j in 64 bits: long smooth runs pass 2^31.
  int64_t e = 0;
  for (int32_t k = 0; k < n; ++k) e += 2048 * static_cast<int64_t>(k + 1) * d[k], f[k] = e;
  f[n - 1] = f[n - 1] / (n + 1);
  for (int32_t k = n - 1; k >= 1; --k) f[k - 1] = (k * f[k] + f[k - 1]) / (k + 1);
}

int32_t VS31CGUsingThomas_I(MMemMgrHandle pool, const VS31Block *block, const VS31LineSolve *ls, int32_t budget,
                            const VS31Block *guide) {
  // Only the sign of budget counts here. A negative one leaves the block as it was loaded, with
  // the template pasted in unblended.
  if (budget < 0 || ls->rows.count < 1 || ls->cols.count < 1) return VS31_OK;
  // Right-hand sides of every run from the block before any solving; block = mask + 1 border.
  int32_t total = 0, longest = 1;
  // Each inside pixel counts twice in total, once for its row run and once for its column run;
  // longest sizes the scratch line that all runs share.
  for (const VS31MaskRuns *r : {&ls->rows, &ls->cols})
    for (int32_t i = 0; i < r->count; ++i)
      total += r->runs[i].end - r->runs[i].first, longest = std::max(longest, r->runs[i].end - r->runs[i].first);
  auto *rhs = static_cast<int16_t *>(VS31JMemAlloc(pool, sizeof(int16_t) * static_cast<size_t>(total)));
  auto *f = static_cast<int64_t *>(VS31JMemAlloc(pool, sizeof(int64_t) * static_cast<size_t>(longest)));
  if (!rhs || !f) {
    VS31JMemFree(pool, rhs);
    VS31JMemFree(pool, f);
    return VS31_ERR_NO_MEMORY;
  }
  auto value = [&](bool row, const VS31Run &r, int32_t k) -> uint8_t & {
    // Runs are in mask coordinates and the block has one more pixel on each side, hence the + 1.
    // It also makes k = -1 and k = n valid, which are the neighbours just outside the run.
    return row ? At(*block, r.first + k + 1, r.line + 1) : At(*block, r.line + 1, r.first + k + 1);
  };
  // The guide's step from a run's end pixel k to its outer neighbour o (0 without a guide).
  auto step = [&](bool row, const VS31Run &r, int32_t k, int32_t o) -> int32_t {
    if (!guide) return 0;
    // At this point the block still holds the template at pixel k, so this is the template's own
    // difference across the run's end. Adding it keeps that difference in the result instead of
    // forcing the end pixel towards its neighbour.
    return value(row, r, k) - (row ? At(*guide, r.first + o + 1, r.line + 1) : At(*guide, r.line + 1, r.first + o + 1));
  };
  int32_t at = 0;
  // Rows go first into rhs, then columns, and the solving below relies on that layout.
  for (bool row : {true, false}) {
    const VS31MaskRuns &runs = row ? ls->rows : ls->cols;
    for (int32_t i = 0; i < runs.count; ++i) {
      const VS31Run &r = runs.runs[i];
      const int32_t n = r.end - r.first;
      int16_t *d = rhs + at;
      const int32_t before = value(row, r, -1), after = value(row, r, n);
      const int32_t in_first = step(row, r, 0, -1), in_last = step(row, r, n - 1, n);
      if (n == 1) {
        // A single pixel has both neighbours in one equation: 100 on each side and a step of 5 at
        // each end give 210, which solves to 105.
        d[0] = static_cast<int16_t>(before + after + in_first + in_last);
      } else {
        // The difference inside the run comes from the block, while the outer neighbour enters as
        // a fixed value the solution has to meet.
        d[0] = static_cast<int16_t>(value(row, r, 0) - value(row, r, 1) + before + in_first);
        for (int32_t k = 1; k < n - 1; ++k)
          d[k] = static_cast<int16_t>(2 * value(row, r, k) - value(row, r, k - 1) - value(row, r, k + 1));
        d[n - 1] = static_cast<int16_t>(value(row, r, n - 1) - value(row, r, n - 2) + after + in_last);
      }
      at += n;
    }
  }
  // Columns first, then rows averaged with them.
  int32_t row_at = 0;
  // Skips the right-hand sides of the rows to reach the first column run.
  for (int32_t i = 0; i < ls->rows.count; ++i) row_at += ls->rows.runs[i].end - ls->rows.runs[i].first;
  at = row_at;
  for (int32_t i = 0; i < ls->cols.count; ++i) {
    const VS31Run &r = ls->cols.runs[i];
    const int32_t n = r.end - r.first;
    VS31Thomas_I(rhs + at, n, f);
    // Adding 2047 before the shift rounds up: 40960 stays 20, but 40961 becomes 21. The clamp
    // catches template contrast that leaves the 8-bit range at this brightness.
    for (int32_t k = 0; k < n; ++k) value(false, r, k) = static_cast<uint8_t>(std::clamp<int64_t>((f[k] + 2047) >> 11, 0, 255));
    at += n;
  }
  at = 0;
  for (int32_t i = 0; i < ls->rows.count; ++i) {
    const VS31Run &r = ls->rows.runs[i];
    const int32_t n = r.end - r.first;
    VS31Thomas_I(rhs + at, n, f);
    for (int32_t k = 0; k < n; ++k) {
      uint8_t &v = value(true, r, k);
      // v still holds the column solution, which is why the columns must be written first. A row
      // value of 20 and a column value of 23 average to 22.
      v = static_cast<uint8_t>(std::clamp<int64_t>((((f[k] + 2047) >> 11) + v + 1) >> 1, 0, 255));
    }
    at += n;
  }
  VS31JMemFree(pool, f);
  VS31JMemFree(pool, rhs);
  return VS31_OK;
}

int32_t VS31CreateSampleCloneMsk(MMemMgrHandle pool, const VS31Mask *M, int32_t fx, int32_t fy, VS31CloneLevels *lv) {
  *lv = VS31CloneLevels{};
  lv->region = M;
  // Factors below 2 need no second level. Only coarse is filled, from the region itself, and the
  // cell sizes stay 0, which VS31SampleClone_I reads as the sign to solve directly.
  if (fx < 2 && fy < 2) return VS31AnalyseMsk(pool, M, &lv->coarse);
  const int32_t w = M->width, h = M->height, cw = std::max(1, w / fx), ch = std::max(1, h / fy);
  lv->cellWidth = fx, lv->cellHeight = fy;
  if (VS31MaskCreate(pool, &lv->coarseMask, cw, ch) != VS31_OK || VS31MaskCreate(pool, &lv->fineMask, w, h) != VS31_OK ||
      VS31MaskCreate(pool, &lv->cellMask, cw, ch) != VS31_OK) {
    VS31ReleaseSampleCloneMsk(pool, lv);
    return VS31_ERR_NO_MEMORY;
  }
  // Pixels per cell are derived again from the cell counts, as the division may leave a remainder:
  // w = 101 and fx = 2 give 50 cells of 2 pixels, and the last column belongs to no cell.
  const int32_t sx = w / cw, sy = h / ch;
  // The coarse mask takes the top left pixel of each cell, the same points at which
  // VS31SampleClone_I samples the block.
  for (int32_t j = 0; j < ch; ++j)
    for (int32_t i = 0; i < cw; ++i) At(lv->coarseMask, i, j) = At(*M, i * sx, j * sy);
  VS31MaskCpy(M, &lv->fineMask);
  VS31MaskSet(&lv->cellMask, 0);
  // The strict limits keep a cell's far edge, i * sx + sx, within the mask for the test below.
  // Cells that touch the right or bottom edge are therefore left to the fine level.
  for (int32_t j = 0; j * sy < h - sy; ++j)
    for (int32_t i = 0; i * sx < w - sx; ++i) {
      bool full = true;
      // The bounds are inclusive, so the first row and column of the next cells are tested too.
      // Interpolation uses the corners there, and all four must be inside.
      for (int32_t y = j * sy; y <= j * sy + sy && full; ++y)
        for (int32_t x = i * sx; x <= i * sx + sx && full; ++x) full = Inside(At(*M, x, y));
      if (!full) continue;
      // Taken out of the fine mask, a full cell becomes a fixed border for the fine solve, which
      // is then left with the pixels near the region's edge.
      for (int32_t y = j * sy; y < j * sy + sy; ++y) std::memset(&At(lv->fineMask, i * sx, y), 0, static_cast<size_t>(sx));
      At(lv->cellMask, i, j) = 128;
    }
  int32_t rc = VS31AnalyseMsk(pool, &lv->fineMask, &lv->fine);
  if (rc == VS31_OK) rc = VS31AnalyseMsk(pool, &lv->coarseMask, &lv->coarse);
  // Releasing everything on failure works for partly built levels because lv was reset at the
  // start.
  if (rc != VS31_OK) VS31ReleaseSampleCloneMsk(pool, lv);
  return rc;
}

void VS31ReleaseSampleCloneMsk(MMemMgrHandle pool, VS31CloneLevels *lv) {
  VS31ReleaseMskAnalyse(pool, &lv->coarse);
  VS31ReleaseMskAnalyse(pool, &lv->fine);
  VS31MaskRelease(pool, &lv->coarseMask);
  VS31MaskRelease(pool, &lv->fineMask);
  VS31MaskRelease(pool, &lv->cellMask);
}

int32_t VS31SampleClone_I(MMemMgrHandle pool, const VS31Block *V, const VS31CloneLevels *lv, int32_t budget,
                          const VS31Block *G) {
  // Covers single-level regions, where coarse holds the runs at full resolution.
  if (lv->cellWidth < 2 && lv->cellHeight < 2) return VS31CGUsingThomas_I(pool, V, &lv->coarse, budget, G);
  const int32_t cw = lv->coarseMask.width, ch = lv->coarseMask.height;
  VS31Block C{}, CG{};
  if (VS31B_Create(pool, &C, VS31_TYPE_U8, cw + 2, ch + 2) != VS31_OK) return VS31_ERR_NO_MEMORY;
  if (G && VS31B_Create(pool, &CG, VS31_TYPE_U8, cw + 2, ch + 2) != VS31_OK) {
    VS31B_Release(pool, &C);
    return VS31_ERR_NO_MEMORY;
  }
  const int32_t tx = (V->width - 2) / cw, ty = (V->height - 2) / ch;
  // Point sampling: corners from corners, the rest from the same rows and columns of V.
  auto vx = [&](int32_t i) { return i == 0 ? 0 : (i == cw + 1 ? V->width - 1 : 1 + (i - 1) * tx); };
  auto vy = [&](int32_t j) { return j == 0 ? 0 : (j == ch + 1 ? V->height - 1 : 1 + (j - 1) * ty); };
  for (int32_t j = 0; j < ch + 2; ++j)
    for (int32_t i = 0; i < cw + 2; ++i) {
      At(C, i, j) = At(*V, vx(i), vy(j));
      if (G) At(CG, i, j) = At(*G, vx(i), vy(j));
    }
  int32_t rc = VS31CGUsingThomas_I(pool, &C, &lv->coarse, budget, G ? &CG : nullptr);
  const int32_t sx = lv->region->width / cw, sy = lv->region->height / ch;
  // The reciprocal of the cell area in Q20, which replaces a division per pixel: a 3 x 3 cell
  // gives 116508.
  const int64_t R = ((sx * sy) / 2 + (1 << 20)) / (sx * sy);
  for (int32_t cj = 0; cj < ch && rc == VS31_OK; ++cj)
    for (int32_t ci = 0; ci < cw; ++ci) {
      if (At(lv->cellMask, ci, cj) < 65) continue;
      // Corrections at the four sample points of the cell: coarse minus fine.
      auto corr = [&](int32_t i, int32_t j) {
        // V must still hold its value from before the correction at all four points. Cells run
        // left to right and top to bottom, and each point belongs to this cell or a later one, so
        // none has been changed yet.
        const int32_t px = std::min(1 + i * sx, V->width - 1), py = std::min(1 + j * sy, V->height - 1);
        return static_cast<int64_t>(At(C, std::min(i + 1, cw + 1), std::min(j + 1, ch + 1))) - At(*V, px, py);
      };
      const int64_t a = corr(ci, cj), b = corr(ci + 1, cj), c = corr(ci, cj + 1), d = corr(ci + 1, cj + 1);
      for (int32_t i = 0; i < sy; ++i)
        for (int32_t j = 0; j < sx; ++j) {
          uint8_t &v = At(*V, 1 + ci * sx + j, 1 + cj * sy + i);
          // Bilinear weights times the cell area, with i as the row and j as the column. With
          // corrections of 10 on the left and 20 on the right of a 3 x 3 cell, i = 0 and j = 1
          // give 120, and 120 / 9 is cut to 13. Adding the smooth correction to v keeps the
          // template's fine detail.
          const int64_t t = (((sy - i) * a + i * c) * sx + j * (i * (d - c) + (sy - i) * (b - a))) * R;
          v = static_cast<uint8_t>(std::clamp<int64_t>(v + (t >> 20), 0, 255));
        }
    }
  VS31B_Release(pool, &CG);
  VS31B_Release(pool, &C);
  // Runs last, since the corrected cells are now the border values that the remaining pixels have
  // to meet.
  if (rc == VS31_OK) rc = VS31CGUsingThomas_I(pool, V, &lv->fine, lv->cellWidth + lv->cellHeight, G);
  return rc;
}

namespace {

// One region of the clone: region mask view R at template position (left, top).
int32_t CloneRegion(VS31SC_Handle *h, const VS31Mask &R, int32_t left, int32_t top, const VS31Img &dst, int32_t x,
                    int32_t y) {
  const int32_t w = R.width, hgt = R.height;
  // Mode 0 keeps these values and solves at full resolution.
  int32_t fx = 1, fy = 1, budget = w + hgt;
  if (h->mode == 1) {
    while (w / fx > 50) ++fx;
    while (hgt / fy > 50) ++fy;
    // The factors are the smallest that leave at most 50 cells a side: 120 x 60 gives fx = 3, fy =
    // 2 and a budget of (30 + 40) / 2 = 35.
    budget = (hgt / fy + w / fx) / 2;
  } else if (h->mode != 0) {
    // In any other mode the negative budget makes the solver return at once, so the template is
    // pasted without blending.
    fx = fy = budget = -1;
  }
  VS31CloneLevels lv{};
  int32_t rc = VS31CreateSampleCloneMsk(h->pool, &R, fx, fy, &lv);
  if (rc != VS31_OK) return rc;
  const uint32_t f = dst.format;
  // Subsampled directions get a border of two pixels, so the work block starts a whole chroma
  // sample before the region.
  const int32_t ex = VS31FmtSampling(f) != 0 ? 2 : 1, ey = VS31FmtSampling(f) == 2 ? 2 : 1;
  if (f >= 0x20000000u) x = (x + 1) & ~1;
  // In 4:2:0 the region moves down to the next even row, 5 becoming 6, so that chroma rows of
  // block and image line up.
  if (VS31FmtSampling(f) == 2) y = (y + 1) & ~1;
  VS31Block B{}, G{};
  const int32_t bw = w + 2 * ex, bh = hgt + 2 * ey;
  // The work block must lie inside the destination.
  const bool fits = x - ex >= 0 && y - ey >= 0 && x + w + ex <= dst.width && y + hgt + ey <= dst.height;
  if (fits && (VS31B_Create(h->pool, &B, VS31_TYPE_U8, bw, bh) != VS31_OK ||
               VS31B_Create(h->pool, &G, VS31_TYPE_U8, bw, bh) != VS31_OK))
    rc = VS31_ERR_NO_MEMORY;
  // The guide needs pixels around the region, so it reads the whole template, while tpl is shifted
  // to the region's corner for the paste.
  const VS31Img &whole = h->imageTemplate;
  VS31Img tpl = h->imageTemplate;
  if (rc == VS31_OK && fits) rc = VS31ImgOffset(&tpl, left, top);
  // A fourth channel isn't blended and keeps the background's values.
  const int32_t channels = std::min<int32_t>(static_cast<int32_t>(VS31FmtChannels(f)), 3);
  for (int32_t c = 0; c < channels && rc == VS31_OK && fits; ++c) {
    if ((rc = VS31ImgLoadChannel(&dst, x - ex, y - ey, &B, c)) != VS31_OK) break;
    // Template values where the mask is 65 or more; chroma sampled as the loader does.
    for (int32_t j = 0; j < hgt; ++j)
      for (int32_t i = 0; i < w; ++i)
        if (At(R, i, j) >= 65) {
          // The region starts at a multiple of 4 in the template, so rounding i and j down to even
          // also gives even template positions.
          const int32_t si = c && VS31FmtSampling(f) ? (i & ~1) : i, sj = c && VS31FmtSampling(f) == 2 ? (j & ~1) : j;
          At(B, ex + i, ey + j) = *Sample(tpl, c, si, sj);
        }
    // The guide: the template over the region and its one-pixel border, taken at the nearest
    // template pixel where the border lies off the template (no step across the edge there).
    for (int32_t j = -1; j <= hgt; ++j)
      for (int32_t i = -1; i <= w; ++i) {
        int32_t ti = std::clamp(left + i, 0, whole.width - 1), tj = std::clamp(top + j, 0, whole.height - 1);
        if (c && VS31FmtSampling(f)) ti &= ~1;
        if (c && VS31FmtSampling(f) == 2) tj &= ~1;
        At(G, ex + i, ey + j) = *Sample(whole, c, ti, tj);
      }
    // The solver expects a border of exactly one pixel, so the views drop the outer one where ex
    // or ey is 2. They share the memory of B and G, and the result lands in B.
    VS31Block view = B, guide = G;
    view.data = &At(B, ex - 1, ey - 1), guide.data = &At(G, ex - 1, ey - 1);
    view.width = guide.width = w + 2, view.height = guide.height = hgt + 2;
    if ((rc = VS31SampleClone_I(h->pool, &view, &lv, budget, &guide)) != VS31_OK) break;
    rc = VS31ImgSaveChannel(&dst, x, y, &B, ex, ey, w, hgt, c);
  }
  VS31B_Release(h->pool, &G);
  VS31B_Release(h->pool, &B);
  VS31ReleaseSampleCloneMsk(h->pool, &lv);
  return rc;
}

}  // namespace

VS31_END

int32_t VS31SC_Clone(VS31SC_Handle *h, const VS31Img *bg, int32_t x, int32_t y, const VS31Img *dst) {
  if (!h || !bg || !dst) return kQqbcErrNull;
  // Sizes before the copy: a smaller destination would be overrun.
  if (dst->width != bg->width || dst->height != bg->height) return VS31_ERR_MISMATCH;
  // Works on copies of the descriptors, so the caller's records stay as they were.
  VS31Img b = *bg, d = *dst;
  if (VS31ImgChunky2Plannar(&b) != VS31_OK || VS31ImgChunky2Plannar(&d) != VS31_OK) return VS31_ERR_FORMAT;
  // The background must be in place before any region is solved, since the destination supplies
  // the border values.
  if (VS31ImgCpy(&b, &d) != VS31_OK) return VS31_ERR_FORMAT;
  const VS31Img &mt = h->maskTemplate;
  const int32_t W = mt.width, H = mt.height;
  // Without a mask template the call ends here as a plain copy.
  if (W < 1 || H < 1) return VS31_OK;
  uint8_t *first = nullptr;
  int32_t first_pitch = 0;
  if (VS31FmtPlanar(mt.format) || mt.format == VS31_FMT_GRAY) {
    first = mt.planes[0] ? mt.planes[0] : mt.data, first_pitch = mt.planes[0] ? mt.pitches[0] : mt.pitch;
  } else if (VS31FmtShape(mt.format) == 0) {
    first = mt.data, first_pitch = mt.pitch;
  } else {
    return VS31_ERR_FORMAT;
  }
  // A packed mask is read through its first channel only.
  const int32_t step = VS31FmtPlanar(mt.format) || mt.format == VS31_FMT_GRAY ? 1 : static_cast<int32_t>(VS31FmtChannels(mt.format));
  VS31Mask A{}, region{};
  struct {
    int16_t *data = nullptr;
  } stack;
  auto done = [&](int32_t result) {
    VS31JMemFree(h->pool, stack.data);
    VS31MaskRelease(h->pool, &region);
    VS31MaskRelease(h->pool, &A);
    return result;
  };
  if (VS31MaskCreate(h->pool, &A, W, H) != VS31_OK || VS31MaskCreate(h->pool, &region, W, H) != VS31_OK)
    return done(VS31_ERR_NO_MEMORY);
  // The flood fill erases pixels as it visits them, so it gets its own copy of the mask.
  for (int32_t j = 0; j < H; ++j)
    for (int32_t i = 0; i < W; ++i) At(A, i, j) = first[static_cast<ptrdiff_t>(j) * first_pitch + i * step];
  VS31MaskSet(&region, 0);
  const int32_t cap = W * H;
  stack.data = static_cast<int16_t *>(VS31JMemAlloc(h->pool, sizeof(int16_t) * 2 * static_cast<size_t>(cap)));
  if (!stack.data) return done(VS31_OK);
  int32_t result = VS31_OK;
  // The checks of the templates against the destination.
  const bool formats_ok = d.format == b.format && d.format == h->imageTemplate.format;
  const bool sizes_ok = h->imageTemplate.width == W && h->imageTemplate.height == H;
  // Each round takes the first pixel left in A. The search resumes at the row of the last find,
  // because all rows above are empty, but rescans that row for further regions.
  for (int32_t row = 0;;) {
    int32_t sx = -1, sy = -1;
    for (int32_t j = row; j < H && sx < 0; ++j)
      for (int32_t i = 0; i < W; ++i)
        if (At(A, i, j)) {
          sx = i, sy = j;
          break;
        }
    if (sx < 0) break;
    row = sy;
    VS31Rect box{sx, sy, sx, sy};
    int32_t n = 0;
    stack.data[0] = static_cast<int16_t>(sx), stack.data[1] = static_cast<int16_t>(sy), n = 1;
    while (n > 0) {
      --n;
      const int32_t px = stack.data[2 * n], py = stack.data[2 * n + 1];
      uint8_t &a = At(A, px, py);
      // A pixel can be pushed by several neighbours before it is popped; the later pops find it
      // cleared.
      if (!a) continue;
      // Any nonzero value joins the region and keeps its value, so soft edges below 65 widen the
      // box without being solved.
      At(region, px, py) = a, a = 0;
      box.left = std::min(box.left, px), box.right = std::max(box.right, px);
      box.top = std::min(box.top, py), box.bottom = std::max(box.bottom, py);
      // Only direct neighbours connect, so parts that touch at a corner are cloned separately.
      const int32_t nb[4][2] = {{px, py + 1}, {px - 1, py}, {px + 1, py}, {px, py - 1}};
      for (const auto &q : nb)
        if (q[0] >= 0 && q[1] >= 0 && q[0] < W && q[1] < H && At(A, q[0], q[1]) && n < cap - 4)
          stack.data[2 * n] = static_cast<int16_t>(q[0]), stack.data[2 * n + 1] = static_cast<int16_t>(q[1]), ++n;
    }
    // The box becomes exclusive at its right and bottom, then its left and top go down to a
    // multiple of 4, 13 to 12, which keeps chroma pairs whole. The added pixels are zero in
    // region.
    box.right += 1, box.bottom += 1;
    box.left &= ~3, box.top &= ~3;
    VS31Mask view = region;
    view.data = &At(region, box.left, box.top);
    view.width = box.right - box.left, view.height = box.bottom - box.top;
    view.rect = VS31Rect{0, 0, view.width, view.height};
    if (!formats_ok) result = VS31_ERR_FORMAT;
    else if (!sizes_ok) result = kErrTemplateSize;
    else result = CloneRegion(h, view, box.left, box.top, d, x + box.left, y + box.top);
    // The box of a later region may overlap this one, so its pixels must be gone before the next
    // round.
    for (int32_t j = box.top; j < box.bottom; ++j) std::memset(&At(region, box.left, j), 0, static_cast<size_t>(view.width));
  }
  return done(result);
}

namespace {

VS31Img FromRecord(const QQBC_Image *r) {
  static const uint32_t kFormats[15] = {0, VS31_FMT_GRAY, VS31_FMT_BGR, 3, VS31_FMT_BGR, 5, VS31_FMT_YUYV, VS31_FMT_UYVY,
                                        VS31_FMT_YUV, VS31_FMT_YUV422PLANAR, VS31_FMT_YUV420PLANAR, VS31_FMT_YUV422LP,
                                        VS31_FMT_YUV420LP, VS31_FMT_Y1VY0U, VS31_FMT_YUV444PLANAR};
  VS31Img img{};
  img.width = r->width, img.height = r->height;
  // Codes 1 to 14 go through the table except 3 and 5; those two, 0 and anything from 15 up pass
  // unchanged.
  img.format = r->format < 15 && r->format != 0 && r->format != 3 && r->format != 5 ? kFormats[r->format] : r->format;
  // Separate planes are taken over only if the second pointer is set. Otherwise the image is
  // described by its first pointer and pitch alone.
  if (VS31FmtPlanar(img.format) && r->planes[1]) {
    for (int32_t i = 0; i < 4; ++i) img.planes[i] = r->planes[i], img.pitches[i] = r->pitches[i];
  } else {
    img.data = r->planes[0], img.pitch = r->pitches[0];
  }
  return img;
}

}  // namespace

extern "C" {

QVS_API int32_t QQBC_Create(MMemMgrHandle pool, int32_t mode, QQBC_Handle *out) {
  if (!out) return VS31_ERR_PARAM;
  auto *h = static_cast<VS31SC_Handle *>(VS31JMemAlloc(pool, sizeof(VS31SC_Handle)));
  *out = h;
  if (!h) return VS31_ERR_NO_MEMORY;
  // Zeroed templates have no size, which VS31SC_Clone treats as nothing to paste.
  std::memset(static_cast<void *>(h), 0, sizeof *h);
  h->pool = pool;
  h->mode = mode;
  return VS31_OK;
}

QVS_API void QQBC_Release(QQBC_Handle h) {
  // The template pixels belong to the caller and aren't freed.
  if (h) VS31JMemFree(h->pool, h);
}

QVS_API int32_t QQBC_SetImgTemplate(QQBC_Handle h, const QQBC_Image *img) {
  if (!h || !img) return kQqbcErrNull;
  // Only pointers and sizes are stored, so the pixels must stay valid until the last clone that
  // uses them.
  h->imageTemplate = FromRecord(img);
  VS31ImgChunky2Plannar(&h->imageTemplate);
  return 0;
}

QVS_API int32_t QQBC_SetMskTemplate(QQBC_Handle h, const QQBC_Image *img) {
  if (!h || !img) return kQqbcErrNull;
  h->maskTemplate = FromRecord(img);
  VS31ImgChunky2Plannar(&h->maskTemplate);
  return 0;
}

QVS_API int32_t QQBC_SetBoundary(QQBC_Handle h, int32_t width) {
  if (!h) return kQqbcErrNull;
  h->boundaryWidth = width;
  return 0;
}

QVS_API int32_t QQBC_Clone(QQBC_Handle h, const QQBC_Image *background, int32_t x, int32_t y, QQBC_Image *dst, int32_t,
                           int32_t) {
  if (!h || !background || !dst) return kQqbcErrNull;
  const VS31Img b = FromRecord(background), d = FromRecord(dst);
  return VS31SC_Clone(h, &b, x, y, &d);
}

QVS_API const QCF_Version *QQBC_GetVersion(void) {
  static const QCF_Version kVersion = {2, 0, 0, 4, "Ovantis_SeamClone_2.0.0.4", "Dec 17 2026",
                                       "Seamless clone of libovantis_calyface"};
  return &kVersion;
}

}  // extern "C"
