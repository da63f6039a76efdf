// Two-level solve (coarse grid of every second row and column, then the border band at full
// resolution) and the feather band of the spot-removal engine.
#include <algorithm>

#include "qds_solver.h"

namespace qds {
namespace {

// True when all nine pixels of columns 2I .. 2I + 2 and rows 2J .. 2J + 2 are in the region.
bool InteriorTile(const Plane &region, int32_t tx, int32_t ty) {
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 3; ++i)
      if (!region.at(2 * tx + i, 2 * ty + j)) return false;
  return true;
}

// Bounding the loops by 2 * t + 2 <= size - 1 keeps the three-by-three test inside the box. With w
// = 7 the tiles start at columns 0, 2 and 4; w = 8 gives the same three, so column 7 belongs to no
// tile. A box under 3 pixels either way gets none.
template <class F>
void ForEachInteriorTile(const Plane &region, int32_t w, int32_t h, F f) {
  for (int32_t ty = 0; 2 * ty + 2 <= h - 1; ++ty)
    for (int32_t tx = 0; 2 * tx + 2 <= w - 1; ++tx)
      if (InteriorTile(region, tx, ty)) f(tx, ty);
}

}  // namespace

// Builds the solver tables for both levels. A failure on the coarse grid returns at once, so the
// fine tables and tile list are then not built for this region.
int32_t BuildTwoLevel(const Plane &region, int32_t w, int32_t h, int32_t limit, TwoLevel *two) {
  two->w = w;
  two->h = h;
  two->cw = (w + 1) / 2;
  two->ch = (h + 1) / 2;
  two->coarse_map.assign(static_cast<size_t>(two->cw) * two->ch, 0);
  for (int32_t j = 0; j < two->ch; ++j)
    for (int32_t i = 0; i < two->cw; ++i) two->coarse_map[static_cast<size_t>(j) * two->cw + i] = region.at(2 * i, 2 * j);
  int32_t rc = BuildSolverTables(Plane{two->coarse_map.data(), two->cw}, two->cw, two->ch, limit, &two->coarse);
  if (rc != kOk) return rc;
  two->fine_map.resize(static_cast<size_t>(w) * h);
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) two->fine_map[static_cast<size_t>(j) * w + i] = region.at(i, j);
  two->tiles.clear();
  // A tile clears just its upper-left two-by-two pixels from the fine map. Its third row and
  // column stay unless a neighbouring tile clears them, and what remains set is the border band
  // that SolveTwoLevel solves at full resolution.
  ForEachInteriorTile(region, w, h, [&](int32_t tx, int32_t ty) {
    two->tiles.emplace_back(tx, ty);
    for (int32_t dy = 0; dy < 2; ++dy)
      for (int32_t dx = 0; dx < 2; ++dx) two->fine_map[static_cast<size_t>(2 * ty + dy) * w + 2 * tx + dx] = 0;
  });
  return BuildSolverTables(Plane{two->fine_map.data(), w}, w, h, limit, &two->fine);
}

// x is both source and destination of the last solve, while the tile loop writes tile pixels only.
// The ring and the band pixels must therefore already be in x when this is called.
int32_t SolveTwoLevel(const TwoLevel &two, const Plane &g, int32_t limit, const Plane &x) {
  const int32_t w = two.w, h = two.h, cw = two.cw, ch = two.ch;
  const int32_t cs = cw + 2;
  std::vector<uint8_t> gc(static_cast<size_t>(cs) * (ch + 2));
  Plane c{gc.data(), cs};
  // Interior and ring sampled from G: box pixel (2I, 2J), ring rows and columns at even positions.
  auto box_x = [&](int32_t i) { return i == 0 ? 0 : (i == cw + 1 ? w + 1 : 2 * (i - 1) + 1); };
  // Box pixel 0 sits at index 1, after the ring. For h = 7 and ch = 4 the six coarse rows read
  // rows 0, 1, 3, 5, 7 and 8 of g.
  auto box_y = [&](int32_t j) { return j == 0 ? 0 : (j == ch + 1 ? h + 1 : 2 * (j - 1) + 1); };
  for (int32_t j = 0; j < ch + 2; ++j)
    for (int32_t i = 0; i < cs; ++i) c.at(i, j) = g.at(box_x(i), box_y(j));
  const Plane coarse_region{const_cast<uint8_t *>(two.coarse_map.data()), cw};
  int32_t rc = SolvePoisson(&two.coarse, c, coarse_region, cw, ch, limit, c);
  if (rc != kOk) return rc;
  const Plane region{const_cast<uint8_t *>(two.fine_map.data()), w};
  for (const auto &[tx, ty] : two.tiles) {
      const int32_t gx = 2 * tx + 1, gy = 2 * ty + 1;
      // The coarse result is carried over as a correction to g at the four corners, so the detail
      // of g between them survives. Tiles come in row order and a corner is read before any tile
      // overwrites it, even when x shares g's pixels.
      const int32_t d_tl = c.at(tx + 1, ty + 1) - g.at(gx, gy);
      const int32_t d_tr = c.at(tx + 2, ty + 1) - g.at(gx + 2, gy);
      const int32_t d_bl = c.at(tx + 1, ty + 2) - g.at(gx, gy + 2);
      const int32_t d_br = c.at(tx + 2, ty + 2) - g.at(gx + 2, gy + 2);
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          // Bilinear weights out of 2 each way, hence the division by 4. With d_tl = 8, d_tr = 4
          // and both lower corners 0, dx = 1 gives 6 at dy = 0 and 3 at dy = 1.
          const int32_t corr =
              ((d_bl * (2 - dx) + d_br * dx) * dy + (d_tl * (2 - dx) + d_tr * dx) * (2 - dy)) / 4;
          x.at(gx + dx, gy + dy) = static_cast<uint8_t>(std::clamp(g.at(gx + dx, gy + dy) + corr, 0, 255));
        }
  }
  return SolvePoisson(&two.fine, x, region, w, h, limit, x);
}

// Rewrites region pixels from 1 to 2 along box sides that coincide with the clip's sides;
// MarkFeatherBand then leaves out the feather at a run end holding 2. The value stays nonzero, so
// later membership tests are unaffected.
void MarkBorderRuns(const Plane &region, const Box &box, const Box &clip) {
  const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
  auto mark = [&](int32_t i, int32_t j) {
    if (region.at(i, j)) region.at(i, j) = 2;
  };
  for (int side = 0; side < 2; ++side) {
    const bool equal = side == 0 ? box.left == clip.left : box.right == clip.right;
    if (!equal) continue;
    const int32_t col = side == 0 ? 0 : bw - 1;
    // A corner needs both of its sides on the clip, but no neighbour test.
    if (box.top == clip.top) mark(col, 0);
    if (box.bottom == clip.bottom) mark(col, bh - 1);
    // Both neighbours along the side must be set, so the ends of a run keep their value and still
    // feather.
    for (int32_t j = 1; bh >= 3 && j <= bh - 2; ++j)
      if (region.at(col, j) && region.at(col, j - 1) && region.at(col, j + 1)) region.at(col, j) = 2;
  }
  for (int side = 0; side < 2 && bw >= 3; ++side) {
    const bool equal = side == 0 ? box.top == clip.top : box.bottom == clip.bottom;
    if (!equal) continue;
    const int32_t row = side == 0 ? 0 : bh - 1;
    for (int32_t i = 1; i <= bw - 2; ++i)
      if (region.at(i, row) && region.at(i - 1, row) && region.at(i + 1, row)) region.at(i, row) = 2;
  }
}

// Marks the first and last band pixels of every run, by rows and then by columns, and out holds
// the union of both passes. With band = 3, a run over 4 to 13 marks 4 to 6 and 11 to 13.
void MarkFeatherBand(const Plane &region, int32_t w, int32_t h, int32_t band, const Plane &out) {
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) out.at(i, j) = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t lines = pass == 0 ? h : w, len = pass == 0 ? w : h;
    auto in = [&](int32_t line, int32_t k) -> uint8_t & { return pass == 0 ? region.at(k, line) : region.at(line, k); };
    auto set = [&](int32_t line, int32_t k) { (pass == 0 ? out.at(k, line) : out.at(line, k)) = 1; };
    for (int32_t line = 0; line < lines; ++line)
      for (int32_t k = 0; k < len;) {
        if (!in(line, k)) {
          ++k;
          continue;
        }
        const int32_t s = k;
        while (k < len && in(line, k)) ++k;
        const int32_t e = k;
        // A run no longer than the band is marked whole, even where its ends hold 2.
        if (e - s <= band) {
          for (int32_t q = s; q < e; ++q) set(line, q);
          continue;
        }
        if (in(line, s) != 2)
          for (int32_t q = s; q < s + band; ++q) set(line, q);
        if (in(line, e - 1) != 2)
          for (int32_t q = e - band; q < e; ++q) set(line, q);
      }
  }
}

int32_t BuildFeatherAlpha(const Plane &region, int32_t w, int32_t h, int32_t band, int32_t limit,
                          std::vector<uint8_t> *alpha) {
  std::vector<uint8_t> band_map(static_cast<size_t>(w) * h);
  const Plane b{band_map.data(), w};
  MarkFeatherBand(region, w, h, band, b);
  // One pixel of zeros surrounds the box, giving the solve a transparent ring to fall off to.
  alpha->assign(static_cast<size_t>(w + 2) * (h + 2), 0);
  const Plane a{alpha->data(), w + 2};
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i)
      if (region.at(i, j)) a.at(i + 1, j + 1) = 255;
  return SolvePoisson(nullptr, a, b, w, h, limit, a);
}

void ApplyFeather(const std::vector<uint8_t> &alpha, const Plane &x, const Plane &g, int32_t w, int32_t h,
                  const Plane &out) {
  for (int32_t j = 1; j <= h; ++j)
    for (int32_t i = 1; i <= w; ++i) {
      const int32_t a = alpha[static_cast<size_t>(j) * (w + 2) + i];
      // Alpha 255 yields x and 0 yields g exactly; between them the result is truncated. With a =
      // 128, x = 200 and g = 100, 38300 / 255 gives 150.
      out.at(i, j) = static_cast<uint8_t>((a * x.at(i, j) + (255 - a) * g.at(i, j)) / 255);
    }
}

}  // namespace qds
