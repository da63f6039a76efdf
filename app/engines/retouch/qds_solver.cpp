// Run tables, the fixed-point conjugate gradient and the line solve of the spot-removal engine.
#include <algorithm>
#include <new>

#include "qds_solver.h"

namespace qds {
namespace {

// 32-bit arithmetic that wraps like the machine's registers.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// (A v)p = 4 v(p) − the sum of v over p's neighbours in the region.
void ApplyLaplacian(const SolverTables &t, const int32_t *v, int32_t *out) {
  const int32_t n = t.count();
  for (int32_t p = 0; p < n; ++p) {
    // The diagonal stays 4 even where a neighbour lies outside the region. That neighbour's fixed
    // value belongs to the right-hand side. The links must have been built, which takes a limit of
    // 1 or more.
    int64_t s = 4 * static_cast<int64_t>(v[p]);
    if (t.left[p] >= 0) s -= v[t.left[p]];
    if (t.right[p] >= 0) s -= v[t.right[p]];
    if (t.up[p] >= 0) s -= v[t.up[p]];
    if (t.down[p] >= 0) s -= v[t.down[p]];
    out[p] = Wrap(s);
  }
}

void Residual(const SolverTables &t, const std::vector<int16_t> &b, const int32_t *x, int32_t *ax, int32_t *r) {
  ApplyLaplacian(t, x, ax);
  // b holds whole pixel units and x has 19 fraction bits, so b is scaled to match: 3 becomes
  // 1572864. ax is only scratch space.
  for (int32_t p = 0; p < t.count(); ++p) r[p] = Wrap(static_cast<int64_t>(b[p]) * (1 << 19) - ax[p]);
}

// Tridiagonal solve (2 on the diagonal, −1 beside it) of one run in 21.11; writes z.
void SolveRun(const std::vector<int64_t> &a, std::vector<int64_t> *f, std::vector<int64_t> *z) {
  const int64_t n = static_cast<int64_t>(a.size());
  f->resize(a.size());
  z->resize(a.size());
  (*f)[0] = a[0] * 2048;
  // Elimination without stored pivots: for this matrix the previous pivot is (k + 1) / k, so
  // dividing by it is a multiplication by k / (k + 1). For a = {1, 1}, f is {2048, 3072} and z is
  // {2048, 2048}, which is 1.0 twice. The run must not be empty.
  for (int64_t k = 1; k < n; ++k) (*f)[k] = a[k] * 2048 + ((*f)[k - 1] * k) / (k + 1);
  (*z)[n - 1] = ((*f)[n - 1] * n) / (n + 1);
  for (int64_t k = n - 2; k >= 0; --k) (*z)[k] = ((k + 1) * ((*f)[k] + (*z)[k + 1])) / (k + 2);
}

// Right-hand side of a run from the values g(-1) .. g(n) along it.
void RunRhs(const std::vector<int64_t> &g, std::vector<int64_t> *a) {
  const size_t n = g.size() - 2;  // g[0] is the outside neighbour before the run
  a->assign(n, 0);
  auto at = [&](int64_t i) { return g[static_cast<size_t>(i + 1)]; };
  // A single pixel has only its two outside neighbours and ends up as their mean: 100 and 120 give
  // 220, which SolveRun halves to 110.
  if (n == 1) {
    (*a)[0] = at(-1) + at(1);
    return;
  }
  const int64_t m = static_cast<int64_t>(n);
  (*a)[0] = at(-1) + (at(0) - at(1));
  // Inner pixels use the second difference of g. The two end pixels instead take the outside value
  // itself as a fixed boundary, plus the step toward their inner neighbour.
  for (int64_t k = 1; k < m - 1; ++k) (*a)[k] = 2 * at(k) - at(k - 1) - at(k + 1);
  (*a)[n - 1] = at(m) + (at(m - 1) - at(m - 2));
}

}  // namespace

int32_t BuildSolverTables(const Plane &region, int32_t w, int32_t h, int32_t limit, SolverTables *t) {
  *t = SolverTables{};
  t->w = w;
  t->h = h;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w;) {
      if (!region.at(i, j)) {
        ++i;
        continue;
      }
      const int32_t s = i;
      while (i < w && region.at(i, j)) ++i;
      // Positions are stored in 16 bits, so neither side of the box may exceed 32767.
      t->row_runs.push_back({static_cast<int16_t>(j), static_cast<int16_t>(s), static_cast<int16_t>(i)});
    }
  if (t->row_runs.empty()) return kEmpty;
  for (int32_t i = 0; i < w; ++i)
    for (int32_t j = 0; j < h;) {
      if (!region.at(i, j)) {
        ++j;
        continue;
      }
      const int32_t s = j;
      while (j < h && region.at(i, j)) ++j;
      t->col_runs.push_back({static_cast<int16_t>(i), static_cast<int16_t>(s), static_cast<int16_t>(j)});
    }
  t->packed.assign(static_cast<size_t>(w) * h, -1);
  for (const Run &r : t->row_runs)
    for (int32_t i = r.start; i < r.end; ++i) {
      // count() is the length of px, so the index must be stored before the pixel is appended.
      t->packed[static_cast<size_t>(r.line) * w + i] = t->count();
      t->px.push_back(static_cast<int16_t>(i));
      t->py.push_back(r.line);
    }
  // Without iterations the links are not needed. cg stays false, and SolvePoisson then returns
  // without touching X.
  if (limit < 1) return kOk;
  const int32_t n = t->count();
  t->up.assign(n, -1);
  t->down.assign(n, -1);
  t->left.assign(n, -1);
  t->right.assign(n, -1);
  auto idx = [&](int32_t i, int32_t j) {
    return (i < 0 || j < 0 || i >= w || j >= h) ? -1 : t->packed[static_cast<size_t>(j) * w + i];
  };
  for (int32_t p = 0; p < n; ++p) {
    const int32_t i = t->px[p], j = t->py[p];
    t->left[p] = idx(i - 1, j);
    t->right[p] = idx(i + 1, j);
    t->up[p] = idx(i, j - 1);
    t->down[p] = idx(i, j + 1);
  }
  t->cg = true;
  return kOk;
}

// Long division: the whole part is shifted up by 30 and 30 fraction bits are worked out one by
// one. 3 / 2 gives 2^30 + 2^29 = 1610612736. The signed comparison holds for b up to 2^31.
uint32_t Div30(uint32_t a, uint32_t b) {
  if (b == 0) return 0xFFFFFFFFu;
  uint32_t rem = a % b, frac = 0;
  for (int k = 0; k < 30; ++k) {
    rem <<= 1;
    frac <<= 1;
    if (static_cast<int32_t>(rem - b) >= 0) {
      frac |= 1;
      rem -= b;
    }
  }
  return frac + ((a / b) << 30);
}

int64_t Dot(const int32_t *a, const int32_t *b, int32_t n) {
  int64_t whole = 0, part = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int64_t prod = static_cast<int64_t>(a[k]) * b[k];
    // A product has 38 fraction bits. Whole units and the next 10 bits are summed apart, which
    // keeps the total small without losing the carries: four times 1.5 * 1.5 gives 8 whole and
    // 1024 parts, together 9.
    whole += prod >> 38;
    part += (prod >> 28) & 0x3FF;
  }
  return whole + (part >> 10);
}

int32_t ConjugateGradient(const SolverTables &t, const std::vector<int16_t> &b, std::vector<int32_t> *xv,
                          int32_t limit) {
  const int32_t n = t.count();
  if (n == 0) return kOk;
  int32_t *x = xv->data();
  std::vector<int32_t> r(n), p(n), q(n);
  Residual(t, b, x, q.data(), r.data());
  p = r;
  int64_t rr = Dot(r.data(), r.data(), n);
  if (rr <= 0) return kOk;
  // Counting starts at 1, so at most limit - 1 steps run. Using them all up still counts as
  // success.
  for (int32_t k = 1; k < limit; ++k) {
    ApplyLaplacian(t, p.data(), q.data());
    const int64_t pq = Dot(p.data(), q.data(), n);
    // No step length can be formed here. The result so far is accepted if the squared residual is
    // at most 100000; otherwise the caller must fall back.
    if (pq <= 0) return rr > 100000 ? kBreakdown : kOk;
    const int64_t alpha = static_cast<int32_t>(Div30(static_cast<uint32_t>(rr), static_cast<uint32_t>(pq)));
    for (int32_t e = 0; e < n; ++e) x[e] = Wrap(x[e] + ((alpha * p[e]) >> 30));
    // The residual is computed anew from x instead of being updated, so rounding errors of the
    // steps do not pile up in it.
    Residual(t, b, x, q.data(), r.data());
    const int64_t rr2 = Dot(r.data(), r.data(), n);
    if (rr2 < 0) return kBreakdown;
    if (rr2 <= 200) return kOk;
    const int32_t beta = static_cast<int32_t>(Div30(static_cast<uint32_t>(rr2), static_cast<uint32_t>(rr)));
    // Beta has 30 fraction bits in a signed word, so a residual that has just doubled already sets
    // the sign bit.
    if (beta < 0) return rr2 > 100000 ? kBreakdown : kOk;
    for (int32_t e = 0; e < n; ++e) p[e] = Wrap(r[e] + ((static_cast<int64_t>(beta) * p[e]) >> 30));
    rr = rr2;
  }
  return kOk;
}

void LineSolve(const SolverTables &t, const Plane &g, const Plane &x) {
  std::vector<int64_t> vals, a, f, z;
  // Columns first, written whole; then rows, averaged with the column solution.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<Run> &runs = pass == 0 ? t.col_runs : t.row_runs;
    for (const Run &r : runs) {
      vals.clear();
      // Reads one value beyond each end of the run; the one-pixel ring makes this valid at the box
      // edge. A run from 0 to 3 collects k = -1 to 3, five values for three pixels.
      for (int32_t k = r.start - 1; k <= r.end; ++k)
        vals.push_back(pass == 0 ? g.at(r.line + 1, k + 1) : g.at(k + 1, r.line + 1));
      RunRhs(vals, &a);
      SolveRun(a, &f, &z);
      for (int32_t k = r.start; k < r.end; ++k) {
        const int64_t v = z[static_cast<size_t>(k - r.start)] >> 11;
        if (pass == 0) {
          x.at(r.line + 1, k + 1) = Clamp255(v);
        } else {
          uint8_t &d = x.at(k + 1, r.line + 1);
          // Every region pixel lies in a column run, so d already holds the column result, and the
          // average weighs both directions equally.
          d = Clamp255((v + d) >> 1);
        }
      }
    }
  }
}

int32_t SolvePoisson(const SolverTables *tables, const Plane &g, const Plane &region, int32_t w, int32_t h,
                     int32_t limit, const Plane &x) {
  if (!g.data || !region.data || !x.data) return kMissing;
  SolverTables own;
  if (!tables) {
    const int32_t rc = BuildSolverTables(region, w, h, limit, &own);
    if (rc != kOk) return rc;
    tables = &own;
  }
  const SolverTables &t = *tables;
  // The line solve reads G as it is now (G and X may be one buffer).
  std::vector<uint8_t> g_copy;
  Plane g_line = g;
  // With a shared buffer, the row pass would otherwise read the column results as guidance. The
  // copy includes the ring.
  if (g.data == x.data) {
    g_copy.resize(static_cast<size_t>(w + 2) * (h + 2));
    for (int32_t j = 0; j < h + 2; ++j)
      for (int32_t i = 0; i < w + 2; ++i) g_copy[static_cast<size_t>(j) * (w + 2) + i] = g.at(i, j);
    g_line = Plane{g_copy.data(), w + 2};
  }
  if (limit < 1 || !t.cg) return kOk;
  const int32_t n = t.count();
  std::vector<int16_t> b(n);
  std::vector<int32_t> xv(n);
  for (int32_t p = 0; p < n; ++p) {
    const int32_t i = t.px[p] + 1, j = t.py[p] + 1;
    const int32_t gp = g.at(i, j);
    // A neighbour inside the region adds the guidance difference, one outside adds its value as a
    // fixed boundary. With gp = 100, an outside left of 90 and inner neighbours 98, 100 and 103, b
    // is 90 + 2 + 0 - 3 = 89.
    auto term = [&](int32_t nb, int32_t ni, int32_t nj) { return nb >= 0 ? gp - g.at(ni, nj) : g.at(ni, nj); };
    b[p] = static_cast<int16_t>(term(t.left[p], i - 1, j) + term(t.right[p], i + 1, j) + term(t.up[p], i, j - 1) +
                                term(t.down[p], i, j + 1));
    xv[p] = static_cast<int32_t>(x.at(i, j)) << 19;
  }
  int32_t rc;
  try {
    rc = ConjugateGradient(t, b, &xv, limit);
  } catch (const std::bad_alloc &) {
    // Running out of memory in the gradient is treated like a breakdown and leads to the line
    // solve.
    rc = kNoMemory;
  }
  if (rc == kOk) {
    for (int32_t p = 0; p < n; ++p) x.at(t.px[p] + 1, t.py[p] + 1) = Clamp255(xv[p] >> 19);
    return kOk;
  }
  // X still holds its start values here, because the gradient worked on xv. The fallback also
  // returns kOk, so the caller cannot tell which solver ran.
  LineSolve(t, g_line, x);
  return kOk;
}

}  // namespace qds
