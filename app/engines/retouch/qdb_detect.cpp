// Blemish mask detection: eye and mouth protection, Sobel gradients, the edge threshold, Canny
// with a candidate map, edge structure, dark-spot scores and regions, compact spots, nose
// protection and the skin check.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qdb_deblemish.h"
#include "vs31_base.h"

namespace {

// Owns a pool block for one scope. Elements are left uninitialised and p stays null when
// allocation fails, so the owner must test p first. Copying is deleted because two destructors
// would free the same block.
template <typename T>
struct PoolArray {
  MMemMgrHandle pool;
  T *p = nullptr;
  PoolArray(MMemMgrHandle pl, size_t n) : pool(pl), p(static_cast<T *>(VS31JMemAlloc(pl, sizeof(T) * n))) {}
  ~PoolArray() {
    if (p) VS31JMemFree(pool, p);
  }
  PoolArray(const PoolArray &) = delete;
  PoolArray &operator=(const PoolArray &) = delete;
};

// A stack of pixel positions that grows from the pool.
struct Stack {
  MMemMgrHandle pool;
  QdbPoint *items = nullptr;
  int32_t size = 0, capacity = 0;
  bool Grow() {
    // Grows by half, but by at least eight slots: 0 gives 8, 16 gives 24, 1024 gives 1536. The
    // hysteresis loop relies on that minimum, since it calls Grow once and may then push eight
    // neighbours.
    const int32_t next = std::max(capacity * 3 / 2, capacity + 8);
    auto *n = static_cast<QdbPoint *>(VS31JMemAlloc(pool, sizeof(QdbPoint) * static_cast<size_t>(next)));
    // The old block is still in place here, so after a failed Grow the destructor can free it as
    // usual.
    if (!n) return false;
    if (items) {
      std::memcpy(n, items, sizeof(QdbPoint) * static_cast<size_t>(size));
      VS31JMemFree(pool, items);
    }
    items = n, capacity = next;
    return true;
  }
  ~Stack() {
    if (items) VS31JMemFree(pool, items);
  }
};

// The test that uses these bounds excludes all four of them, so an all-zero Band holds no pixel
// and leaves the thresholds unchanged.
struct Band {
  int32_t left, top, right, bottom;
};

// Canny non-maximum suppression with hysteresis on |Gx| + |Gy|, writing E (2 edge, 0 weak
// maximum, 1 none) and C (0 where skin has a gradient above the mean a).
int32_t CannyByMask(MMemMgrHandle pool, const int16_t *gx, const int16_t *gy, int32_t gp, uint8_t *e, int32_t ep,
                    uint8_t *c, int32_t cp, const uint8_t *s, int32_t sp, int32_t w, int32_t h, Band band, int64_t a,
                    int32_t low, int32_t high) {
  // Suppression visits only rows 1 to h - 4 and columns 2 to w - 3. Presetting 1 makes the
  // remaining frame non-edge, so hysteresis stops there.
  for (int32_t y = 0; y < h; ++y) std::memset(e + static_cast<ptrdiff_t>(y) * ep, 1, static_cast<size_t>(w));
  for (int32_t y : {0, 1, h - 2, h - 1})
    if (y >= 0 && y < h) std::memset(c + static_cast<ptrdiff_t>(y) * cp, 255, static_cast<size_t>(w));
  Stack st{pool};
  const int32_t initial = int64_t{w} * h >= 10250 ? w * h / 10 : 1024;
  st.items = static_cast<QdbPoint *>(VS31JMemAlloc(pool, sizeof(QdbPoint) * static_cast<size_t>(initial)));
  if (!st.items) return -201;
  st.capacity = initial;
  auto mag = [&](int32_t x, int32_t y) {
    return std::abs(int32_t{gx[static_cast<ptrdiff_t>(y) * gp + x]}) + std::abs(int32_t{gy[static_cast<ptrdiff_t>(y) * gp + x]});
  };
  auto E = [&](int32_t x, int32_t y) -> uint8_t & { return e[static_cast<ptrdiff_t>(y) * ep + x]; };
  for (int32_t y = 2; y <= h - 3; ++y) {
    bool pushed = false;
    for (int32_t x = 0; x < w; ++x)
      c[static_cast<ptrdiff_t>(y) * cp + x] = mag(x, y) > a && s[static_cast<ptrdiff_t>(y) * sp + x] == 255 ? 0 : 255;
    E(0, y - 1) = 1, E(w - 1, y - 1) = 1;
    if (st.capacity - st.size < w && !st.Grow()) return -201;
    // Suppression trails the candidate map by one row: it reads gradients of rows r - 1 to r + 1,
    // that is y - 2 to y.
    const int32_t r = y - 1;
    for (int32_t col = 2; col <= w - 3; ++col) {
      const bool in_band = band.left < col && col < band.right && band.top < y && y < band.bottom;
      // Inside the band both thresholds drop to three quarters, so fainter edges count there: 60
      // and 100 become 45 and 75.
      const int32_t lo = in_band ? (low * 3) >> 2 : low, hi = in_band ? (high * 3) >> 2 : high;
      const int32_t m = mag(col, r);
      if (m <= lo) {
        E(col, r) = 1, pushed = false;
        continue;
      }
      const int16_t sgx = gx[static_cast<ptrdiff_t>(r) * gp + col], sgy = gy[static_cast<ptrdiff_t>(r) * gp + col];
      const int64_t ax = std::abs(int32_t{sgx}), ay = std::abs(int32_t{sgy});
      bool maximum;
      // Sorts the gradient direction without a division: 13573 / 32768 is tan 22.5°, and adding 2
      // gives tan 67.5°. With ax = 100, ay up to 41 compares left and right, 42 to 241 compares a
      // diagonal, and 242 upward compares above and below.
      if (ay * 32768 < ax * 13573) {
        // One strict and one loose comparison keep exactly one pixel of a two-pixel plateau, the
        // left one here.
        maximum = m > mag(col - 1, r) && m >= mag(col + 1, r);
      } else if (ay * 32768 > ax * 13573 + ax * 65536) {
        maximum = m > mag(col, r - 1) && m >= mag(col, r + 1);
      } else {
        // Gradients of equal sign lie along the diagonal from top left to bottom right, those of
        // opposite sign along the other.
        const int32_t sgn = (sgx ^ sgy) < 0 ? -1 : 1;
        maximum = m > mag(col - sgn, r - 1) && m > mag(col + sgn, r + 1);
      }
      if (!maximum) {
        E(col, r) = 1, pushed = false;
        continue;
      }
      // A run of adjoining maxima seeds the stack once, at its first strong pixel. The others, and
      // those just below an edge, stay 0 and are reached through their neighbours in the
      // hysteresis loop.
      if (m > hi && !pushed && E(col, r - 1) != 2) {
        E(col, r) = 2;
        st.items[st.size++] = QdbPoint{col, r};
        pushed = true;
      } else {
        E(col, r) = 0;
      }
    }
  }
  const int32_t dxs[8] = {-1, 1, -1, 0, 1, -1, 0, 1}, dys[8] = {0, 0, -1, -1, -1, 1, 1, 1};
  while (st.size > 0) {
    if (st.capacity - st.size < 8 && !st.Grow()) return -201;
    const QdbPoint p = st.items[--st.size];
    for (int k = 0; k < 8; ++k) {
      const int32_t nx = p.x + dxs[k], ny = p.y + dys[k];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || E(nx, ny) != 0) continue;
      // Marking before pushing means a pixel enters the stack at most once, so the loop ends. Weak
      // maxima that no strong one reaches keep 0.
      E(nx, ny) = 2;
      st.items[st.size++] = QdbPoint{nx, ny};
    }
  }
  return 0;
}

// Floor of the square root by counting up, so 30 gives 5. The cost grows with the root, which
// suits the point distance it is used for.
int64_t ISqrt(int64_t v) {
  int64_t r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

// Finds a gradient level from a histogram of every second pixel in both directions. It passes over
// roughly the strongest hundredth, then goes down until the next percent of the samples is
// gathered, and converts that bin back to gradient units.
int32_t qdbEdgeThreshold(const int16_t *gx, const int16_t *gy, int32_t pitch, const uint8_t *mask, int32_t mask_pitch,
                         int32_t w, int32_t h, int32_t mg, int32_t percent) {
  if (mg <= 0) return 0;
  // Fixed-point factor that spreads 0 to mg over the bins: with mg = 1000 it is 16777, and a
  // magnitude of 500 lands in bin 127.
  const int64_t scale = (int64_t{1} << 24) / mg;
  int64_t hist[257] = {};
  int64_t count = 0;
  if (w >= 2 && h >= 2)
    for (int32_t y = 0; y < h; y += 2)
      for (int32_t x = 0; x < w; x += 2) {
        if (mask && mask[static_cast<ptrdiff_t>(y) * mask_pitch + x] != 255) continue;
        const int64_t m = std::abs(int32_t{gx[static_cast<ptrdiff_t>(y) * pitch + x]}) + std::abs(int32_t{gy[static_cast<ptrdiff_t>(y) * pitch + x]});
        ++hist[std::min<int64_t>((m * scale) >> 16, 256)];
        ++count;
      }
  const int64_t q = count / 100, target = percent * count / 100;
  int64_t acc = 0;
  bool skip = true;
  for (int32_t k = 255; k >= 0; --k) {
    acc += hist[k];
    // The bin that completes the top hundredth is dropped whole and the sum restarts, so a few
    // extreme gradients do not set the threshold. With no samples both limits are 0 and bin 254 is
    // returned.
    if (skip && acc >= q) {
      acc = 0, skip = false;
      continue;
    }
    if (acc >= target) return static_cast<int32_t>((int64_t{mg} * k) >> 8);
  }
  return 1 << 30;  // no bin stops the scan: the caller's upper clamp applies
}

// Leaves 100 in b for blemish pixels, 0 for pixels that must be neither repaired nor copied from,
// and 255 for the rest; qdbFillBlemishes depends on these three values. The mask s is modified
// when points are given. Without points, the eye, mouth and nose steps are skipped.
int32_t qdbDetectBlemishes(MMemMgrHandle pool, const uint8_t *y, int32_t y_pitch, int32_t w, int32_t h, uint8_t *s,
                           int32_t s_pitch, const QdbPoint *points, int32_t orientation, int32_t memory, uint8_t *b,
                           int32_t b_pitch, uint16_t *g, int32_t g_pitch, QdbSeeds *seeds) {
  // Seeds and b are reset before the first exit, so an early return of 0 means no blemishes.
  seeds->count = 0;
  for (int32_t r = 0; r < h; ++r) std::memset(b + static_cast<ptrdiff_t>(r) * b_pitch, 255, static_cast<size_t>(w));
  if (w < 3 || h < 3) return 0;
  const QdbPoint *P = points;
  Band band{0, 0, 0, 0};
  if (P) {
    QdbPoint al, bl, ar, br;
    VS31vPerpendPoint(P[0].x, P[0].y, P[1].x, P[1].y, &al, &bl, VS31vDistance1L(P[0].x, P[0].y, P[1].x, P[1].y) / 2);
    VS31vPerpendPoint(P[2].x, P[2].y, P[3].x, P[3].y, &ar, &br, VS31vDistance1L(P[2].x, P[2].y, P[3].x, P[3].y) / 2);
    // Checked before the polygons are drawn, so refused points leave s as it was.
    for (const QdbPoint &q : {al, bl, ar, br})
      if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) return kQdbBadPoints;
    const QdbPoint left_quad[4] = {P[0], al, P[1], bl}, right_quad[4] = {P[2], ar, P[3], br};
    const QdbPoint mouth[4] = {P[8], P[9], P[10], P[11]};
    qdbFillPolygon(s, s_pitch, w, h, left_quad, 4, 0);
    qdbFillPolygon(s, s_pitch, w, h, right_quad, 4, 0);
    qdbFillPolygon(s, s_pitch, w, h, mouth, 4, 0);
    // Average of the two perpendicular spans, used to widen the band sideways only: spans of 20
    // and 20 add 20 columns at either end.
    const int32_t hh = (std::abs(al.y - bl.y) + std::abs(al.x - bl.x) + std::abs(ar.y - br.y) + std::abs(ar.x - br.x)) / 2;
    band.left = std::max(std::min({al.x, bl.x, ar.x, br.x}) - hh, 0);
    band.top = std::min({al.y, bl.y, ar.y, br.y});
    band.right = std::min(std::max({al.x, bl.x, ar.x, br.x}) + hh, w);
    band.bottom = std::max({al.y, bl.y, ar.y, br.y});
  }
  // E and C have no row padding, which lets the later merge run over both as flat arrays.
  const int32_t gp = (w + 3) & ~3, bp = w;
  PoolArray<int16_t> gx(pool, static_cast<size_t>(gp) * h), gy(pool, static_cast<size_t>(gp) * h);
  PoolArray<uint8_t> e(pool, static_cast<size_t>(bp) * h), c(pool, static_cast<size_t>(bp) * h);
  const int32_t list_cap = std::max(w * h / 64, 64);
  PoolArray<QdbPoint> list(pool, static_cast<size_t>(list_cap));
  if (!gx.p || !gy.p || !e.p || !c.p || !list.p) return -201;
  // Sobel, and the sum and maximum of |Gx| + |Gy| over the interior.
  int64_t sg = 0;
  int32_t mg = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      int16_t vx = 0, vy = 0;
      if (r > 0 && x > 0 && r < h - 1 && x < w - 1) {
        auto Y = [&](int32_t i, int32_t j) { return int32_t{y[static_cast<ptrdiff_t>(j) * y_pitch + i]}; };
        // Either component lies within ±1020 (4 x 255), so it fits 16 bits and the sum of
        // magnitudes fits g. Border pixels keep 0.
        vx = static_cast<int16_t>((Y(x + 1, r - 1) + 2 * Y(x + 1, r) + Y(x + 1, r + 1)) - (Y(x - 1, r - 1) + 2 * Y(x - 1, r) + Y(x - 1, r + 1)));
        vy = static_cast<int16_t>((Y(x - 1, r + 1) + 2 * Y(x, r + 1) + Y(x + 1, r + 1)) - (Y(x - 1, r - 1) + 2 * Y(x, r - 1) + Y(x + 1, r - 1)));
        const int32_t m = std::abs(int32_t{vx}) + std::abs(int32_t{vy});
        sg += m, mg = std::max(mg, m);
      }
      gx.p[static_cast<ptrdiff_t>(r) * gp + x] = vx, gy.p[static_cast<ptrdiff_t>(r) * gp + x] = vy;
      g[static_cast<ptrdiff_t>(r) * g_pitch + x] = static_cast<uint16_t>(std::abs(int32_t{vx}) + std::abs(int32_t{vy}));
    }
  // A flat work area has no edges and no blemishes.
  if (mg == 0) return 0;
  // The maximum mg covers the whole interior, but the histogram takes only mask pixels of 255, so
  // the filled eye and mouth areas have no say. The clamp also absorbs the 1 << 30 result.
  const int32_t t = std::clamp(qdbEdgeThreshold(gx.p, gy.p, gp, s, s_pitch, w, h, mg, 5), 50, 200);
  // This is one and a half times the average: w = h = 101 and sg = 200000 give 30, where the plain
  // average is 20. The size check above keeps the divisor from being zero.
  const int64_t mean = 3 * sg / (int64_t{2 * w - 2} * (h - 1));
  int32_t rc = CannyByMask(pool, gx.p, gy.p, gp, e.p, bp, c.p, bp, s, s_pitch, w, h, band, mean, t * 60 / 100, t);
  if (rc == 0) rc = VS31Dilate(pool, c.p, bp, w, h, 3, 3, 0);
  if (rc == 0) rc = VS31Dilate(pool, e.p, bp, w, h, 3, 3, 2);
  if (rc != 0) return rc;
  qdbFilterBlob8(e.p, bp, w, h, list.p, list_cap, 2, 1, 30, 50, orientation);
  rc = VS31Dilate(pool, e.p, bp, w, h, 3, 3, 1);
  if (rc != 0) return rc;
  // Pixels at 1 in E stop being candidates, so qdbMoleMatch does not score them; the final loop
  // also sets them to 0 in b.
  for (int32_t i = 0; i < bp * h; ++i)
    if (e.p[i] == 1) c.p[i] = 255;
  const int32_t budget = memory + 2 * w * h + b_pitch * h + list_cap * static_cast<int32_t>(sizeof(QdbPoint)) + 2 * bp * h + 2048;
  // The values 18, 20 and 8 yield a single pass with a template of side 11. The budget counts
  // memory already in use and so influences the number of strips.
  rc = qdbMoleMatch(pool, y, y_pitch, w, h, c.p, bp, b, b_pitch, 18, 20, 8, budget);
  if (rc == 0) rc = VS31SoftThres(pool, b, b_pitch, w, h, list.p, list_cap, 148, 133, 80, 0);
  if (rc != 0) return rc;
  qdbFilterBlob(b, b_pitch, w, h, list.p, list_cap, 0, 90, w * h / 1024, 50, seeds, 1024, P != nullptr, orientation);
  if (P) {
    // Nose: the half of a circle of radius D / 2 around the tip that lies toward the eye line.
    const int64_t d2 = int64_t{P[1].x - P[2].x} * (P[1].x - P[2].x) + int64_t{P[1].y - P[2].y} * (P[1].y - P[2].y);
    const int64_t d = ISqrt(d2), wd = d > 5 ? 6 : (d + 1) / 2;
    // Line function through P[1] and P[2]: zero on the line, elsewhere the signed distance times
    // d. That is why the margin wd is multiplied by d below.
    auto L = [&](int64_t x, int64_t yy) {
      return x * (P[2].y - P[1].y) + yy * (P[1].x - P[2].x) + int64_t{P[2].x} * P[1].y - int64_t{P[2].y} * P[1].x;
    };
    const QdbPoint n = P[12];
    // Comparing squares bounds the distance to the line on both sides. With P[1] = (40, 30), P[2]
    // = (60, 30) and n = (50, 50), d is 20 and L(n) is -400, so k is 520 squared: pixels up to 26
    // from the line pass, within 10 of the tip.
    const int64_t k = (L(n.x, n.y) - wd * d) * (L(n.x, n.y) - wd * d);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t lv = L(x, r);
        // 64-bit squares: in 32 bits they wrap for work images of a few hundred pixels.
        if (4 * (int64_t{x - n.x} * (x - n.x) + int64_t{r - n.y} * (r - n.y)) <= d2 && lv * lv <= k)
          b[static_cast<ptrdiff_t>(r) * b_pitch + x] = 128;
      }
  }
  qdbFilterConnect2Mask(b, b_pitch, w, h, s, s_pitch, w, h, 0, 0, list.p, list_cap, 0, 90, 100, 50);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      // The 0 rule comes first, so a blemish pixel on a protected area or at 1 in E is dropped.
      // Seeds are not updated; the fill therefore rechecks b at each one.
      uint8_t &v = b[static_cast<ptrdiff_t>(r) * b_pitch + x];
      if (s[static_cast<ptrdiff_t>(r) * s_pitch + x] == 0 || e.p[static_cast<ptrdiff_t>(r) * bp + x] == 1)
        v = 0;
      else if (v != 100)
        v = 255;
    }
  return 0;
}
