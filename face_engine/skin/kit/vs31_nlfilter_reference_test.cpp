// The block filter against a slow reference written here from its rules: the parameters of
// every flag byte, plane and level, the sub-block grid and weight sampling, the pre-filter with
// and without a coarser level, the candidate distances (diagonals squared like the others), the
// descent, the weights and sums, and the temporal blend. Inputs: photo crops and random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "kit_test_util.h"
#include "vs31_base.h"
#include "vs31_nlfilter.h"

namespace {

// A border of 8 holds the farthest read: a sub-block overhangs the block by at most half its size,
// its 8 x 8 window adds 2 more for size 4, and offsets reach 3, so samples up to 7 outside are
// used.
constexpr int kB = 8;  // border of the test blocks

// Coordinates count from the first inner sample, so the border lies at negative positions and past
// w and h. A copy owns its samples, which lets a test filter one copy and compare it with another.
struct Blk {
  int w = 0, h = 0, pitch = 0;
  uint32_t fmt = 0x10;
  std::vector<uint8_t> s;
  Blk() = default;
  // The pitch covers both borders and rounds up to a multiple of 4: w = 9 gives 25, stored as 28.
  Blk(int w_, int h_, uint32_t f) : w(w_), h(h_), pitch(((w_ + 2 * kB) + 3) & ~3), fmt(f) {
    s.assign(static_cast<size_t>(pitch) * (h + 2 * kB), 0);
  }
  uint8_t &raw(int x, int y) { return s[static_cast<size_t>(y + kB) * pitch + x + kB]; }
  int get(int x, int y) { return fmt == 0x110 ? static_cast<int8_t>(raw(x, y)) : raw(x, y); }
  void put(int x, int y, int v) { raw(x, y) = static_cast<uint8_t>(fmt == 0x110 ? std::clamp(v, -128, 127) : std::clamp(v, 0, 255)); }
  // The view borrows s, so take it from the very copy to be filtered and do not let it outlive
  // that copy. Its sizes include both borders: 8 x 8 samples give 24 x 24.
  VS31BorderBlock view() {
    VS31BorderBlock b{};
    b.data = s.data();
    b.format = fmt;
    b.width = w + 2 * kB, b.height = h + 2 * kB, b.pitch = pitch;
    b.border = {kB, kB, kB, kB};
    return b;
  }
};

struct Map {
  int w, h, pitch, kx, ky;
  std::vector<uint8_t> v;
  VS31WeightMap view() {
    VS31WeightMap m{};
    m.data = v.data(), m.width = w, m.height = h, m.pitch = pitch, m.margin = {4, 4, 4, 4};
    m.xscale = 1 << kx, m.yscale = 1 << ky, m.xshift = kx, m.yshift = ky;
    return m;
  }
};

// Weights fall from 16 at index 0 to 6 at index 16 and are 0 from index 56 on, where 16 *
// exp(-3.5) is 0.48.
int Table(int64_t i) { return i < 0 || i >= 64 ? 0 : static_cast<int>(std::trunc(16.0 * std::exp(-i / 16.0) + 0.5)); }

int SadAt(Blk &b, int ax, int ay, int bx, int by, int n) {
  int sad = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) sad += std::abs(b.get(ax + x, ay + y) - b.get(bx + x, by + y));
  return sad;
}

// Bs is the sub-block edge, P the pre-filter gain per unit of map weight, M the search radius, K
// the number of descent steps, T the scale of the distances and Q that of the temporal threshold;
// d is the share of the original kept, in 256ths.
struct Params {
  int d, T, Bs, P, M, K, Q;
  bool temporal, none;
};

// Later branches overwrite earlier ones, so their order is part of the rules. For luma level 0,
// byte 0x16 gets K = 2 and T = 20 from bit 4, then K = 0 and T = 2 from bit 2.
Params RefParams(const VS31FltDesc &desc) {
  Params p{desc.d, 40, 8, 0, 3, 0, 0, false, false};
  const int f = static_cast<int>(desc.flags & 0xFF), lv = desc.level;
  const bool luma = desc.plane == 0;
  if (f & 0x20) {
    p.temporal = true;
    p.Bs = 0;
    if ((f & 0xF0) == 0x20) {
      p.M = 3, p.K = 0, p.P = 0;
      if (f & 1) {
        const int kP[4] = {16, 8, 4, 1};
        p.M = 1, p.K = 2, p.P = lv < 4 ? kP[lv] : 0;
      }
      p.Bs = (f & 2) ? 8 : 4;
      if (f & 4) p.M = p.K = 0;
    }
    // Decided before the level branches, because luma levels 2 and 3 set Bs to 4 and would hide
    // that no size was chosen.
    if (p.Bs == 0) p.none = true;
    if (luma) {
      if (lv <= 1) p.Q = 16, p.T = 40;
      else if (lv == 2) p.Q = 8, p.T = 40, p.Bs = 4;
      else if (lv == 3) p.Q = 4, p.T = 40, p.Bs = 4;
      else p.Q = 0, p.T = 0;
    } else {
      const int q[4] = {8, 8, 4, 2};
      if (lv <= 3) p.Q = q[lv], p.T = lv == 0 ? 20 : 40;
      else p.Q = 0, p.T = 0;
    }
    return p;
  }
  if (luma) {
    if (lv >= 2) p.Bs = 4;
    // Level 4 gives 80 and level 5 gives 120.
    if (lv >= 4) p.T = 40 * lv - 80;
  } else {
    p.T = lv == 0 ? 20 : 40;
    if (lv >= 2) p.Bs = 4;
  }
  if (f & 4) {
    p.M = 1, p.K = 2;
    if (lv <= 1) p.T = 20;
    else p.T = 40, p.Bs = 4;
  }
  if (f & 2) {
    p.M = 1, p.K = 0, p.T = 2;
    if (lv >= 2) p.Bs = 4;
  }
  if (f & 1) {
    const int pl[4] = {16, 8, 1, 0}, pc[4] = {4, 2, 1, 0};
    p.P = lv < 4 ? (luma ? pl[lv] : pc[lv]) : 0;
  }
  // Comes last so that bit 8 cancels the search whatever the other bits chose. K may stay 2, as
  // with 0x1D; RefNonLocal then weighs the centre alone, since its descent needs M above 0.
  if (f & 8) p.M = 0;
  return p;
}

// Returns true when the sub-block at (x, y) was handled.
bool RefPreFilter(Blk &b, int x, int y, int bs, Blk *coarser, int d, int gain) {
  // The statistics use an 8 x 8 window centred on the sub-block: offset 0 for size 8, -2 for size
  // 4.
  const int off = (bs - 8) / 2;
  int64_t sum = 0, sq = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int v = b.get(x + off + c, y + off + r);
      sum += v, sq += v * v;
    }
  // The left side is 4096 times the variance, which avoids a division. Columns of 100 and 102 give
  // sum 6464 and squares 652928, so 41787392 - 41783296 = 4096: variance 1, which a gain of 1 lets
  // pass.
  if (64 * sq - sum * sum > static_cast<int64_t>(gain) * 4096) return false;
  if (!coarser) {
    const int64_t m = (sum + 32) >> 6;
    for (int r = 0; r < bs; ++r)
      for (int c = 0; c < bs; ++c) {
        const int v = b.get(x + c, y + r);
        // Keeps d/256 of the distance to the mean: v = 110, m = 100, d = 128 gives 27008 >> 8 =
        // 105.
        b.put(x + c, y + r, static_cast<int>(((v - m) * d + 256 * m + 128) >> 8));
      }
    return true;
  }
  // With a coarser level, other formats count as handled although no sample changes, so the caller
  // skips the search too.
  if (b.fmt != 0x10) return true;
  const int cx = x / 2, cy = y / 2;
  for (int r = 0; r < bs; ++r)
    for (int c = 0; c < bs; ++c) {
      // Even positions take the coarser sample itself and odd ones the rounded mean of its
      // neighbours, so the last column reads one coarser sample past the half-size sub-block.
      const int i = c / 2, j = r / 2;
      const int c00 = coarser->get(cx + i, cy + j), c10 = coarser->get(cx + i + 1, cy + j),
                c01 = coarser->get(cx + i, cy + j + 1), c11 = coarser->get(cx + i + 1, cy + j + 1);
      int e;
      if (c % 2 == 0 && r % 2 == 0) e = c00;
      else if (r % 2 == 0) e = (c00 + c10 + 1) >> 1;
      else if (c % 2 == 0) e = (c00 + c01 + 1) >> 1;
      else e = (c00 + c10 + c01 + c11 + 2) >> 2;
      const int v = b.get(x + c, y + r);
      b.put(x + c, y + r, ((v - e) * d + 256 * e + 128) >> 8);
    }
  return true;
}

// Gathers candidate offsets, turns their distances into weights and blends the weighted mean with
// the original. w is a divisor, so RefFilter skips zero weights before calling.
void RefNonLocal(Blk &b, int x, int y, int bs, int K, int M, int d, int w, int T) {
  const int off = (bs - 8) / 2, wx = x + off, wy = y + off;
  struct C {
    int x, y;
    int64_t D;
  };
  // A difference of 1 in each of the 64 samples gives a sum of 64 and a distance of 4096 >> 6 =
  // 64.
  auto dist = [&](int dx, int dy) {
    const int64_t sad = SadAt(b, wx, wy, wx + dx, wy + dy, 8);
    return (sad * sad) >> 6;
  };
  // The centre enters with distance 0 and so weight 16, which keeps wsum above zero.
  std::vector<C> cand{{0, 0, 0}};
  if (M == 1) {
    const int order[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (const auto &o : order) cand.push_back({o[0], o[1], dist(o[0], o[1])});
  } else {
    for (int cy = -M; cy <= M; ++cy)
      for (int cx = -M; cx <= M; ++cx)
        if (cx || cy) cand.push_back({cx, cy, dist(cx, cy)});
  }
  if (K > 0 && M > 0) {
    int best = -1;
    // The descent starts from the best offset on the outer ring, never the centre. The strict
    // comparison keeps the earliest of equal candidates, so the order of the list above matters.
    for (size_t i = 1; i < cand.size(); ++i)
      if ((std::abs(cand[i].x) == M || std::abs(cand[i].y) == M) && (best < 0 || cand[i].D < cand[best].D))
        best = static_cast<int>(i);
    int sx = cand[best].x, sy = cand[best].y;
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    auto toward = [](int v) { return v > 0 ? v - 1 : (v < 0 ? v + 1 : -1); };
    for (int k = 0; k < K; ++k) {
      // Each step moves one ring outward and tries two neighbours there: from (1, 0) come (2, 0),
      // (2, -1) and (2, 1), from (1, 1) come (2, 2), (1, 2) and (2, 1). No offset repeats, and two
      // steps after radius 1 make 15 candidates.
      const int x1 = sx + sign(sx), y1 = sy + sign(sy);
      C a{x1, y1, 0}, s1, s2;
      if (std::abs(y1) < std::abs(x1)) s1 = {x1, y1 - 1, 0}, s2 = {x1, y1 + 1, 0};
      else if (std::abs(x1) < std::abs(y1)) s1 = {x1 - 1, y1, 0}, s2 = {x1 + 1, y1, 0};
      else s1 = {toward(x1), y1, 0}, s2 = {x1, toward(y1), 0};
      a.D = dist(a.x, a.y), s1.D = dist(s1.x, s1.y), s2.D = dist(s2.x, s2.y);
      cand.push_back(a), cand.push_back(s1), cand.push_back(s2);
      C next = a;
      if (s1.D < next.D) next = s1;
      if (s2.D < next.D) next = s2;
      sx = next.x, sy = next.y;
    }
  }
  // A larger map weight shrinks the index and smooths more. With T = 40 and distance 256, w = 200
  // gives f = 51, index 1 and weight 15; w = 20 gives f = 512, index 8 and weight 10.
  const int64_t f = (256 * static_cast<int64_t>(T) + w / 2) / w;
  std::vector<C> keep;
  std::vector<int> wt;
  int64_t wsum = 0;
  for (const C &c : cand) {
    const int t = Table((c.D * f + 8192) >> 14);
    if (t > 0) keep.push_back(c), wt.push_back(t), wsum += t;
  }
  // All sums are finished before the first write, because shifted candidates overlap the sub-block
  // being replaced.
  std::vector<int64_t> sums(static_cast<size_t>(bs) * bs, 0);
  for (size_t i = 0; i < keep.size(); ++i)
    for (int r = 0; r < bs; ++r)
      for (int c = 0; c < bs; ++c) sums[r * bs + c] += wt[i] * b.get(x + c + keep[i].x, y + r + keep[i].y);
  std::vector<int> out(sums.size());
  for (int r = 0; r < bs; ++r)
    for (int c = 0; c < bs; ++c) {
      // The two quotients can differ by one: s = 10050 with wsum = 100 gives 10100 * 655 >> 16 =
      // 100 by the reciprocal but 101 exactly.
      const int64_t s = sums[r * bs + c];
      // Up to 16 unsigned candidates: the reciprocal quotient; otherwise the exact one.
      const int64_t a = b.fmt == 0x10 && keep.size() <= 16 ? ((s + wsum / 2) * (65535 / wsum)) >> 16 : (s + wsum / 2) / wsum;
      const int o = b.get(x + c, y + r);
      out[r * bs + c] = static_cast<int>(((a << 8) + (o - a) * d + 128) >> 8);
    }
  for (int r = 0; r < bs; ++r)
    for (int c = 0; c < bs; ++c) b.put(x + c, y + r, out[r * bs + c]);
}

// Centres the grid so that sub-blocks overhang by at most half their size. For size 8, n = 9
// starts at -4 and covers -4 to 11, while n = 12 starts at 0 and covers 0 to 15.
int Start(int n, int bs) { return n % bs < bs / 2 ? -bs / 2 : 0; }

// Picks the nearest cell to the sub-block's corner, or to its centre for the temporal variant.
// With x = -4, size 8 and k = 2, the corner gives -1 + 4 = cell 3 and the centre gives cell 4.
int MapAt(Map &m, int x, int y, int bs, bool centre) {
  auto idx = [&](int v, int k) { return centre ? (v + bs / 2 + (1 << k) / 2) >> k : (v + (1 << k) / 2) >> k; };
  const int mx = std::clamp(idx(x, m.kx) + 4, 0, m.w - 1), my = std::clamp(idx(y, m.ky) + 4, 0, m.h - 1);
  return m.v[static_cast<size_t>(my) * m.pitch + mx];
}

int QuarterDiff(Blk &a, Blk &r, int x, int y) {
  int q[4];
  for (int i = 0; i < 4; ++i) {
    const int ox = (i & 1) * 4, oy = (i >> 1) * 4;
    q[i] = 0;
    for (int yy = 0; yy < 4; ++yy)
      for (int xx = 0; xx < 4; ++xx) q[i] += std::abs(a.get(x + ox + xx, y + oy + yy) - r.get(x + ox + xx, y + oy + yy));
  }
  const int mx = *std::max_element(q, q + 4), mn = *std::min_element(q, q + 4);
  // A difference concentrated in one quarter suggests a real change and counts as the largest
  // distance; four zero quarters go on and give 0.
  if (mx > 32 * mn) return 0x7FFFFFFF;
  const int s = q[0] + q[1] + q[2] + q[3];
  // Uneven quarters raise the result: four times 16 gives 64 * 17 / 34 = 32, while 4, 4, 4 and 52
  // with the same sum give 64 * 53 / 10, cut to 339.
  float v = static_cast<float>((s * s) >> 6);
  v = v * static_cast<float>(mx + 1);
  v = v / static_cast<float>(2 * mn + 2);
  return static_cast<int>(v);
}

// The whole block call.
void RefFilter(Blk &b, Map &m, const VS31FltDesc &desc, Blk *coarser, Blk *reference) {
  if (desc.d == 256 || (desc.flags & 0xFF) == 0) return;
  const Params p = RefParams(desc);
  if (p.temporal && desc.frame <= 1) return;
  if (p.none) return;
  const int bs = p.Bs;
  // Filtering is in place and in raster order, so later sub-blocks see the results of earlier
  // ones; changing the order changes the output.
  for (int y = Start(b.h, bs); y < b.h; y += bs)
    for (int x = Start(b.w, bs); x < b.w; x += bs) {
      const int w = MapAt(m, x, y, bs, p.temporal);
      if (w == 0) continue;
      if (!p.temporal) {
        if (p.P > 0 && RefPreFilter(b, x, y, bs, coarser, p.d, p.P * w)) continue;
        if (p.M + p.K > 0) RefNonLocal(b, x, y, bs, p.K, p.M, p.d, w, p.T);
        continue;
      }
      const int off = (bs - 8) / 2;
      const int D = QuarterDiff(b, *reference, x + off, y + off);
      // With Q = 16 and w = 255 the threshold is 1020 at d = 0 and 510 at d = 128.
      const int t = (((p.Q * w) >> 2) * (256 - p.d)) >> 8;
      // Taking the reference at D <= t also means that D is above zero wherever it divides below,
      // and that the blend factor stays under 1.
      if (D <= t) {
        for (int r = 0; r < bs; ++r)
          for (int c = 0; c < bs; ++c) b.raw(x + c, y + r) = reference->raw(x + c, y + r);
        continue;
      }
      bool done = false;
      if (p.P >= 1) done = RefPreFilter(b, x, y, bs, coarser, p.d, (p.P * w) >> 2);
      if (!done && p.M + p.K > 0) RefNonLocal(b, x, y, bs, p.K, p.M, p.d, w, p.T);
      for (int r = 0; r < bs; ++r)
        for (int c = 0; c < bs; ++c) {
          const int cv = b.get(x + c, y + r), rv = reference->get(x + c, y + r);
          if (bs == 8) {
            // Size 8 rounds the step and size 4 cuts it toward zero: a difference of 10 at t/D =
            // 1/4 moves the sample by 3 here but by 2 in the float branch.
            const int64_t f = (static_cast<int64_t>(t) << 17) / D;
            b.raw(x + c, y + r) = static_cast<uint8_t>(cv + static_cast<int>(((rv - cv) * f + 65536) >> 17));
          } else {
            const float k = static_cast<float>(t) / static_cast<float>(D);
            b.raw(x + c, y + r) = static_cast<uint8_t>(cv + static_cast<int>(static_cast<float>(rv - cv) * k));
          }
        }
    }
}

// A block of the photo's green channel (or its high-pass around 0 for signed blocks), borders
// included, with noise added.
Blk PhotoBlock(const kit_test::Bgr &photo, int x0, int y0, int w, int h, uint32_t fmt, int noise, std::mt19937 &rng) {
  Blk b(w, h, fmt);
  for (int y = -kB; y < h + kB; ++y)
    for (int x = -kB; x < w + kB; ++x) {
      // The column stops at width - 2 because signed blocks also read the pixel to the right.
      const int px = std::clamp(x0 + x, 0, photo.width - 2), py = std::clamp(y0 + y, 0, photo.height - 1);
      const uint8_t *row = photo.row(py);
      int v = row[3 * px + 1];
      if (fmt == 0x110) v = (v - row[3 * (px + 1) + 1]) * 2;
      v += noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
      b.put(x, y, v);
    }
  return b;
}

Map RandomMap(int w, int h, int kx, int ky, std::mt19937 &rng, int zero_share) {
  Map m{};
  m.kx = kx, m.ky = ky;
  // Four margin cells on each side plus one for the partly covered last cell: w = 20 with kx = 2
  // gives 5 + 9 = 14.
  m.w = (w >> kx) + 9, m.h = (h >> ky) + 9, m.pitch = (m.w + 3) & ~3;
  m.v.assign(static_cast<size_t>(m.pitch) * m.h, 0);
  const int low = static_cast<int>(rng() % 2) ? 1 : 120;
  for (auto &v : m.v) v = static_cast<int>(rng() % 100) < zero_share ? 0 : static_cast<uint8_t>(low + rng() % (256 - low));
  return m;
}

// The border is compared too, since overhanging sub-blocks write into it and a stray write there
// must show up.
void ExpectSame(Blk &got, Blk &want, const char *what) {
  int diff = 0, fx = 0, fy = 0;
  for (int y = -kB; y < got.h + kB; ++y)
    for (int x = -kB; x < got.w + kB; ++x)
      if (got.raw(x, y) != want.raw(x, y) && diff++ == 0) fx = x, fy = y;
  EXPECT_EQ(diff, 0) << what << ": first at " << fx << "," << fy << " got " << got.get(fx, fy) << " want " << want.get(fx, fy);
}

// Every spatial flag byte the tables use, and more, on both sample kinds and on every plane and
// level, with and without a coarser level.
TEST(Vs31NLFilterReference, SpatialVariantMatchesTheReference) {
  const kit_test::Bgr photo = kit_test::LoadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(2123);
  const uint32_t bytes[] = {0x14, 0x10, 0x19, 0x11, 0x12, 0x13, 0x15, 0x18, 0x1D, 0x16};
  int runs = 0;
  // The byte changes every round, the format every 10 and the level every 20, so each byte meets
  // levels 0 to 5 in both formats.
  for (int round = 0; round < 160; ++round) {
    const uint32_t flags = bytes[round % 10];
    const uint32_t fmt = round / 10 % 2 ? 0x110 : 0x10;
    const int w = 9 + static_cast<int>(rng() % 30), h = 9 + static_cast<int>(rng() % 30);
    const int x0 = static_cast<int>(rng() % (photo.width - 60)), y0 = static_cast<int>(rng() % (photo.height - 60));
    Blk blk = PhotoBlock(photo, x0, y0, w, h, fmt, static_cast<int>(rng() % 8), rng);
    Map map = RandomMap(w, h, static_cast<int>(rng() % 3), static_cast<int>(rng() % 3), rng, 15);
    Blk coarse = PhotoBlock(photo, x0 / 2, y0 / 2, w / 2 + 2, h / 2 + 2, 0x10, 0, rng);
    const bool with_coarser = fmt == 0x10 && rng() % 2;
    VS31BorderBlock cview = coarse.view();
    VS31FltDesc desc{static_cast<int32_t>(rng() % 257), static_cast<int32_t>(rng() % 2), static_cast<int32_t>(round / 20 % 6),
                     flags, with_coarser ? &cview : nullptr, 0, nullptr};
    SCOPED_TRACE(testing::Message() << "round " << round << " flags " << std::hex << flags << " fmt " << fmt << std::dec
                                    << " plane " << desc.plane << " level " << desc.level << " d " << desc.d << " "
                                    << w << "x" << h);
    // The expected copy is made first, because the filter gets the same view as input and output.
    Blk want = blk;
    RefFilter(want, map, desc, with_coarser ? &coarse : nullptr, nullptr);
    VS31BorderBlock view = blk.view();
    VS31WeightMap mview = map.view();
    ASSERT_EQ(VS31Flt_Block(pool.get(), &view, &mview, &desc, &view), 0);
    ExpectSame(blk, want, "spatial");
    ++runs;
    if (HasFailure()) break;
  }
  EXPECT_EQ(runs, 160);
}

// The temporal variant from frame 2 on, against a reference frame that is the current one moved
// and noised, with every flag byte of the denoiser's tables.
TEST(Vs31NLFilterReference, TemporalVariantMatchesTheReference) {
  const kit_test::Bgr photo = kit_test::LoadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  kit_test::Pool pool(1 << 20);
  std::mt19937 rng(2124);
  const uint32_t bytes[] = {0x23, 0x20, 0x26, 0x27, 0x21, 0x22, 0x25};
  // The format flips every 7 rounds and the level every 14, so each byte meets levels 0 to 4 in
  // both formats.
  for (int round = 0; round < 112; ++round) {
    const uint32_t flags = bytes[round % 7];
    const uint32_t fmt = round / 7 % 2 ? 0x110 : 0x10;
    const int w = 9 + static_cast<int>(rng() % 30), h = 9 + static_cast<int>(rng() % 30);
    const int x0 = 8 + static_cast<int>(rng() % (photo.width - 70)), y0 = 8 + static_cast<int>(rng() % (photo.height - 70));
    Blk blk = PhotoBlock(photo, x0, y0, w, h, fmt, static_cast<int>(rng() % 6), rng);
    const int shift = static_cast<int>(rng() % 3);
    Blk ref = PhotoBlock(photo, x0 + shift, y0, w, h, fmt, static_cast<int>(rng() % 3), rng);
    Map map = RandomMap(w, h, static_cast<int>(rng() % 3), static_cast<int>(rng() % 3), rng, 10);
    Blk coarse = PhotoBlock(photo, x0 / 2, y0 / 2, w / 2 + 2, h / 2 + 2, 0x10, 0, rng);
    const bool with_coarser = fmt == 0x10 && rng() % 2;
    VS31BorderBlock cview = coarse.view(), rview = ref.view();
    VS31FltDesc desc{static_cast<int32_t>(rng() % 256), static_cast<int32_t>(rng() % 2), static_cast<int32_t>(round / 14 % 5),
                     flags, with_coarser ? &cview : nullptr, 2 + static_cast<int32_t>(rng() % 5), &rview};
    SCOPED_TRACE(testing::Message() << "round " << round << " flags " << std::hex << flags << " fmt " << fmt << std::dec
                                    << " plane " << desc.plane << " level " << desc.level << " d " << desc.d);
    Blk want = blk;
    RefFilter(want, map, desc, with_coarser ? &coarse : nullptr, &ref);
    VS31BorderBlock view = blk.view();
    VS31WeightMap mview = map.view();
    ASSERT_EQ(VS31Flt_Block(pool.get(), &view, &mview, &desc, &view), 0);
    ExpectSame(blk, want, "temporal");
    if (HasFailure()) break;
  }
}

// A 3 x 3 grid of distinct flat patches: the pre-filter threshold sits exactly at the gain (a
// variance of P x w in sample units squared passes, one more does not).
TEST(Vs31NLFilterReference, PreFilterThresholdIsTheGainInSampleUnits) {
  kit_test::Pool pool(1 << 16);
  for (const int a : {1, 2, 3}) {
    // Luma level 2 with the pre-filter only: P = 1, so the threshold is the map weight.
    Blk blk(8, 8, 0x10);
    // Columns alternating 100 and 100 + 2a: variance a^2.
    for (int y = -kB; y < 8 + kB; ++y)
      for (int x = -kB; x < 8 + kB; ++x) blk.put(x, y, 100 + ((x + 16) % 2) * 2 * a);
    Map map{};
    map.kx = map.ky = 0, map.w = 17, map.h = 17, map.pitch = 20;
    // One weight sits on the variance and one just below it. For a = 1 the lower one is 0, which
    // would skip the sub-block before the threshold is reached.
    for (const int w : {a * a, a * a - 1}) {
      if (w < 1) continue;
      map.v.assign(static_cast<size_t>(map.pitch) * map.h, static_cast<uint8_t>(w));
      Blk b = blk;
      VS31BorderBlock view = b.view();
      VS31WeightMap mview = map.view();
      const VS31FltDesc desc{0, 0, 2, 0x19, nullptr, 0, nullptr};
      ASSERT_EQ(VS31Flt_Block(pool.get(), &view, &mview, &desc, &view), 0);
      // d = 0 flattens a passing sub-block to its mean; a failing one has no search (0x19).
      const bool flat = w >= a * a;
      // Both samples belong to the first sub-block visited, at (-2, -2), whose window from -4 to 3
      // still holds the untouched pattern.
      EXPECT_EQ(b.get(0, 0), flat ? 100 + a : 100) << "w " << w << " a " << a;
      EXPECT_EQ(b.get(1, 0), flat ? 100 + a : 100 + 2 * a) << "w " << w << " a " << a;
    }
  }
}

}  // namespace
