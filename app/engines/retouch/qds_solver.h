// The spot-removal engine's one-channel Poisson solver over a region of a small box, its
// two-level form and the feather band. A region map has the box's size (w × h, nonzero = in);
// guidance and result buffers have the box's size plus a one-pixel ring, with row stride w + 2,
// so buffer (i + 1, j + 1) is box pixel (i, j).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qds {

enum : int32_t {
  kOk = 0,
  kMissing = -1001,
  kEmpty = -1002,
  kNoMemory = -1003,
  kSizeMismatch = -1005,
  kNoPixels = -1006,
  kBadCode = -1007,
  kShapeMismatch = -1008,
  kBreakdown = -1010,
};

// A one-channel view: row `j` starts at data + j * stride.
struct Plane {
  uint8_t *data = nullptr;
  int32_t stride = 0;
  uint8_t &at(int32_t i, int32_t j) const { return data[static_cast<std::ptrdiff_t>(j) * stride + i]; }
};

struct Run {
  int16_t line;   // the run's row (row runs) or column (column runs)
  int16_t start;  // inclusive
  int16_t end;    // exclusive
};

// A region stored as runs, its pixels packed row by row from the first row, left to right.
struct SolverTables {
  int32_t w = 0, h = 0;
  std::vector<Run> row_runs, col_runs;
  std::vector<int32_t> packed;         // per box pixel: packed index, or -1 outside the region
  std::vector<int16_t> px, py;         // per packed pixel: box position
  std::vector<int32_t> up, down, left, right;  // per packed pixel: neighbour in the region or -1
  bool cg = false;                     // the neighbour links were built
  int32_t count() const { return static_cast<int32_t>(px.size()); }
};

// Region tables; kEmpty without a region pixel. Neighbour links only with a limit of 1 or more.
int32_t BuildSolverTables(const Plane &region, int32_t w, int32_t h, int32_t limit, SolverTables *t);

// a × 2^30 / b modulo 2^32, truncated; all ones when b is 0.
uint32_t Div30(uint32_t a, uint32_t b);
// The sum of element products of two 13.19 vectors, in pixel units.
int64_t Dot(const int32_t *a, const int32_t *b, int32_t n);

// Solves X over the region with guidance G (X arrives holding the start values); conjugate
// gradient in fixed point, and the row-and-column line solve when that breaks down. With null
// tables they are built for the call. X changes only at region pixels.
int32_t SolvePoisson(const SolverTables *tables, const Plane &g, const Plane &region, int32_t w, int32_t h,
                     int32_t limit, const Plane &x);
// The conjugate gradient alone (0, kBreakdown or kNoMemory); x holds 13.19 values.
int32_t ConjugateGradient(const SolverTables &t, const std::vector<int16_t> &b, std::vector<int32_t> *x,
                          int32_t limit);
// The line solve alone: every column run, then every row run averaged in, from G's values.
void LineSolve(const SolverTables &t, const Plane &g, const Plane &x);

// Coarse grid of every second row and column, and the fine band left after interior tiles.
struct TwoLevel {
  int32_t w = 0, h = 0, cw = 0, ch = 0;
  std::vector<uint8_t> coarse_map, fine_map;
  SolverTables coarse, fine;
  std::vector<std::pair<int32_t, int32_t>> tiles;  // interior 2 × 2 tiles removed from the fine map
};
int32_t BuildTwoLevel(const Plane &region, int32_t w, int32_t h, int32_t limit, TwoLevel *two);
// One channel: G guidance, X result (a copy of G on entry).
int32_t SolveTwoLevel(const TwoLevel &two, const Plane &g, int32_t limit, const Plane &x);

struct Box {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};
// Marks region pixels on the clip border with 2.
void MarkBorderRuns(const Plane &region, const Box &box, const Box &clip);
// The band map: the first and last `band` pixels of every row and column run, except at marked ends.
void MarkFeatherBand(const Plane &region, int32_t w, int32_t h, int32_t band, const Plane &out);
// The alpha map ((w + 2) × (h + 2), stride w + 2): 255 inside the region, ramping to 0 across the band.
int32_t BuildFeatherAlpha(const Plane &region, int32_t w, int32_t h, int32_t band, int32_t limit,
                          std::vector<uint8_t> *alpha);
// out = (a × X + (255 − a) × G) / 255 at every interior pixel.
void ApplyFeather(const std::vector<uint8_t> &alpha, const Plane &x, const Plane &g, int32_t w, int32_t h,
                  const Plane &out);

}  // namespace qds
