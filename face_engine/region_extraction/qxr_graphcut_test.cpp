// The graph cuts against their data and smoothness terms written out here: the cut the code
// returns must cost exactly the minimum, found by a plain augmenting-path solver in the test.
#include "qxr_graphcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "fixmath.h"

namespace {

// Edmonds-Karp on a dense capacity matrix; node s = n, t = n + 1.
int64_t MinCut(int n, const std::vector<int64_t> &src, const std::vector<int64_t> &snk,
               const std::vector<std::vector<std::pair<int, int64_t>>> &adj) {
  const int N = n + 2, s = n, t = n + 1;
  // Entries start at 0 and are added to, so repeated links between two nodes sum up. A 15 x 11
  // scene needs 167 * 167 entries, which is why the scenes stay small.
  std::vector<std::vector<int64_t>> cap(N, std::vector<int64_t>(N, 0));
  for (int i = 0; i < n; ++i) {
    cap[s][i] += src[i];
    cap[i][t] += snk[i];
    for (auto [j, c] : adj[i]) cap[i][j] += c;
  }
  int64_t flow = 0;
  for (;;) {
    // prev holds the parent and also marks a node as reached; s is its own parent so that it is
    // not entered again.
    std::vector<int> prev(N, -1);
    prev[s] = s;
    std::queue<int> q;
    q.push(s);
    // Breadth-first order finds a shortest path, which bounds the number of rounds by the size of
    // the graph and not by the capacities, which are large in 16.16.
    while (!q.empty() && prev[t] < 0) {
      const int u = q.front();
      q.pop();
      for (int v = 0; v < N; ++v)
        if (prev[v] < 0 && cap[u][v] > 0) prev[v] = u, q.push(v);
    }
    if (prev[t] < 0) return flow;
    int64_t b = INT64_MAX;
    for (int v = t; v != s; v = prev[v]) b = std::min(b, cap[prev[v]][v]);
    // What is taken from one direction is added to the other, so a later path can undo an earlier
    // choice.
    for (int v = t; v != s; v = prev[v]) cap[prev[v]][v] -= b, cap[v][prev[v]] += b;
    flow += b;
  }
}

// The cost of a labelling (255 = source side): cut terminal links and neighbour links.
int64_t CutCost(int w, int h, const std::vector<int64_t> &src, const std::vector<int64_t> &snk,
                const std::vector<std::vector<std::pair<int, int64_t>>> &adj, const QXRRawImage *out) {
  int64_t c = 0;
  auto side = [&](int i) { return out->rows[i / w][i % w] == 255; };
  for (int i = 0; i < w * h; ++i) {
    // A 255 pixel pays for its cut sink link, any other pixel for its cut source link.
    c += side(i) ? snk[i] : src[i];
    // adj lists a link at both ends; counting it only from the 255 side charges a separated pair
    // once.
    for (auto [j, cap] : adj[i])
      if (side(i) && !side(j)) c += cap;
  }
  return c;
}

// A synthetic image with a matching trimap and an output mask, all allocated without a pool and
// released by the destructor. Px and Weight restate the pixel layout and the smoothness formula
// apart from the code under test, so a mistake there shows up as a difference in cost.
struct Scene {
  int w, h;
  QXRImage img{};
  QXRRawImage *tri = nullptr, *out = nullptr;
  Scene(int w_, int h_, uint32_t format, uint32_t seed) : w(w_), h(h_) {
    qfvideomskd_ImgCreate(nullptr, &img, format, w, h);
    std::mt19937 rng(seed);
    // A bright blob in a darker, noisy surround.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Compares squared distances: 14 x 11 gives 154 / 8 = 19, so the blob reaches a little
        // over 4 pixels from the centre.
        const bool in = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
        const int base = in ? 180 : 70;
        if (format == QXR_FMT_YUYV) {
          uint8_t *p = img.planes[0] + y * img.pitches[0] + (x / 2) * 4;
          p[(x & 1) * 2] = static_cast<uint8_t>(base + rng() % 40);
          // Both pixels of a pair write U and V, and the values of the second one remain.
          p[1] = static_cast<uint8_t>(120 + rng() % 16), p[3] = static_cast<uint8_t>(130 + rng() % 16);
        } else {
          uint8_t *p = img.planes[0] + y * img.pitches[0] + 3 * x;
          // The largest value is 180 + 20 + 39 = 239, so the byte cannot wrap.
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base + c * 10 + rng() % 40);
        }
      }
    tri = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
    out = qfvideomskd_CreateImg(nullptr, w, h, 8, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2);
        // The certain core lies inside the blob, and a frame two pixels wide is certain
        // background. For 14 x 11 the core is d < 3, which is nine pixels, so the face model has
        // samples to learn from.
        tri->rows[y][x] = d < w * h / 40 ? 255 : (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) ? 0 : 128;
      }
  }
  ~Scene() {
    qfvideomskd_ImgRelease(nullptr, &img);
    qfvideomskd_ReleaseImg(nullptr, &tri);
    qfvideomskd_ReleaseImg(nullptr, &out);
  }
  void Px(int x, int y, int c[3]) const {
    if (img.format == QXR_FMT_YUYV) {
      const uint8_t *p = img.planes[0] + y * img.pitches[0] + (x / 2) * 4;
      c[0] = p[(x & 1) * 2], c[1] = p[1], c[2] = p[3];
    } else {
      const uint8_t *p = img.planes[0] + y * img.pitches[0] + 3 * x;
      c[0] = p[0], c[1] = p[1], c[2] = p[2];
    }
  }
  int64_t Weight(int x0, int y0, int x1, int y1, int64_t k3, int64_t ky) const {
    int a[3], b[3];
    Px(x0, y0, a), Px(x1, y1, b);
    // Integer division, as in the cut, so the expected capacities match to the last unit. YUYV
    // compares Y only.
    if (img.format == QXR_FMT_YUYV) return ky / ((a[0] - b[0]) * (a[0] - b[0]) + 1);
    int64_t s = 0;
    for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
    return k3 / (s + 1);
  }
};

TEST(GraphCut, StillCutIsAMinimumCutOfItsTerms) {
  for (uint32_t format : {QXR_FMT_BGR, QXR_FMT_YUV, QXR_FMT_YUYV}) {
    // The odd width matters for YUYV: column 14 of 15 is half a pair, so it takes no part in the
    // colour model and gets no data term.
    for (int w : {14, 15}) {
      const int h = 11;
      Scene sc(w, h, format, 5 + w);
      const bool yuyv = format == QXR_FMT_YUYV;
      // The foreground Gaussian (plain means and variances of the 255 pixels).
      int64_t n = 0, sum[3] = {0, 0, 0};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < (yuyv ? w & ~1 : w); ++x)
          if (sc.tri->rows[y][x] == 255) {
            int c[3];
            sc.Px(x, y, c);
            ++n;
            for (int k = 0; k < 3; ++k) sum[k] += c[k];
          }
      int64_t mean[3], var[3];
      for (int k = 0; k < 3; ++k) {
        // Division truncates here and in the variance, which is taken around the truncated mean:
        // values 1 and 2 give mean 1 and variance 1 / 2 = 0. The core is not empty, so n is above
        // 0.
        mean[k] = sum[k] / n;
        int64_t q = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < (yuyv ? w & ~1 : w); ++x)
            if (sc.tri->rows[y][x] == 255) {
              int c[3];
              sc.Px(x, y, c);
              q += (c[k] - mean[k]) * (c[k] - mean[k]);
            }
        var[k] = q / n;
      }
      // The foreground histogram by tri-linear votes.
      const int bins[3] = {16, yuyv ? 32 : 16, yuyv ? 32 : 16};
      std::vector<uint32_t> hist(bins[0] * bins[1] * bins[2]), unused(hist.size());
      const int weight = yuyv ? 255 : 800;
      int32_t peak = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < (yuyv ? w & ~1 : w); ++x)
          if (sc.tri->rows[y][x] == 255) {
            int c[3];
            sc.Px(x, y, c);
            // The largest value returned over all votes takes the place of hf.summary in the cut.
            // A different peak would change both the histogram share of s and the log term.
            peak = std::max(peak, _TriLinearHisto((uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]),
                                                  hist.data(), weight, bins));
          }
      const int64_t k_hist = yuyv ? 335544320 : 167772160;
      // The zeros remain for the odd last YUYV column, which has no terminal links.
      std::vector<int64_t> src(w * h, 0), snk(w * h, 0);
      std::vector<std::vector<std::pair<int, int64_t>>> adj(w * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < (yuyv ? w & ~1 : w); ++x) {
          int c[3];
          sc.Px(x, y, c);
          int64_t d = 0;
          for (int k = 0; k < 3; ++k) d += (c[k] - mean[k]) * (c[k] - mean[k]) * (65536 / (var[k] + 1));
          const int64_t g = 167772160 / ((d >> 16) + 1);
          const int64_t hv = hist[((c[0] * bins[0] >> 8) * bins[1] + (c[1] * bins[1] >> 8)) * bins[2] + (c[2] * bins[2] >> 8)];
          // Divisions and shifts must come in the same order as in the cut. One unit of s is 65536
          // in the cost, and the final comparison allows no tolerance.
          int64_t s = (hv * (k_hist / peak) + g) >> 24;
          if (sc.tri->rows[y][x] == 255) s += 100;
          const int64_t l = hv > 0 ? static_cast<int64_t>(static_cast<double>(LLOG(peak) - LLOG(static_cast<int32_t>(hv))) + 0.5) : 15;
          int64_t t = ((d >> 17) * 13107 + l * 52428) >> 16;
          if (sc.tri->rows[y][x] == 0) t += 50;
          src[y * w + x] = s << 16, snk[y * w + x] = t << 16;
        }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // In YUYV the down links of the last column and the right links of the last row are 0;
          // the three-channel formats have real weights there.
          const bool inner = x + 1 < w && y + 1 < h;
          int64_t down = 0, right = 0;
          if (inner || (!yuyv && y + 1 < h)) down = sc.Weight(x, y, x, y + 1, 147456000, 29491200);
          if (inner || (!yuyv && x + 1 < w)) right = sc.Weight(x, y, x + 1, y, 147456000, 29491200);
          // Entered at both ends with the same value, since a link costs the same in either
          // direction.
          if (y + 1 < h) adj[y * w + x].push_back({(y + 1) * w + x, down}), adj[(y + 1) * w + x].push_back({y * w + x, down});
          if (x + 1 < w) adj[y * w + x].push_back({y * w + x + 1, right}), adj[y * w + x + 1].push_back({y * w + x, right});
        }
      ASSERT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &sc.img, sc.tri, sc.out), 0);
      // A minimum cut need not be unique, so the test compares costs and not labels.
      const int64_t best = MinCut(w * h, src, snk, adj);
      EXPECT_EQ(CutCost(w, h, src, snk, adj, sc.out), best) << "format " << format << " width " << w;
      int fg = 0;
      for (int k = 0; k < sc.out->size; ++k) fg += sc.out->data[k] == 255;
      // A mask without any 255 would mean that even the certain core was lost.
      EXPECT_GT(fg, 0);
    }
  }
}

TEST(GraphCut, VideoCutDecidesOnlyUncertainPixels) {
  for (uint32_t format : {QXR_FMT_BGR, QXR_FMT_YUYV}) {
    const int w = 14, h = 11, b = format == QXR_FMT_YUYV ? 32 : 16;
    Scene sc(w, h, format, 9);
    const bool yuyv = format == QXR_FMT_YUYV;
    // A model from the trimap itself: 255 foreground, 0 background.
    std::vector<uint32_t> fg(b * b * b), bg(b * b * b);
    int32_t nf = 0, nb = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int c[3];
        sc.Px(x, y, c);
        const int idx = (c[0] * b >> 8) * b * b + (c[1] * b >> 8) * b + (c[2] * b >> 8);
        const uint8_t t = sc.tri->rows[y][x];
        // Pixels of 128 vote for neither model, so a colour seen only there has empty bins in both
        // and gets the fixed cost of 15 on each side.
        if (t == 255) ++fg[idx], ++nf;
        if (t == 0) ++bg[idx], ++nb;
      }
    QXRColourHist model{b, nf, nb, fg.data(), bg.data()};
    std::vector<int> node(w * h, -1);
    int u = 0;
    // Nodes are numbered in row order. The index goes through stride because a row in data may be
    // longer than w.
    for (int k = 0; k < w * h; ++k)
      if (sc.tri->data[(k / w) * sc.tri->stride + k % w] == 128) node[k] = u++;
    std::vector<int64_t> src(u, 0), snk(u, 0);
    std::vector<std::vector<std::pair<int, int64_t>>> adj(u);
    // Follows the cut's rounding: log difference plus 0.5, truncated, then shifted to 16.16.
    auto cap = [](int32_t total, uint32_t v) {
      return v > 0 ? static_cast<int64_t>(static_cast<double>(LLOG(total) - LLOG(static_cast<int32_t>(v))) + 0.5) << 16
                   : int64_t{15} << 16;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = node[y * w + x];
        if (i < 0) continue;
        int c[3];
        sc.Px(x, y, c);
        const int idx = (c[0] * b >> 8) * b * b + (c[1] * b >> 8) * b + (c[2] * b >> 8);
        // A pixel labelled 0 loses its source link and so pays the background cost; one labelled
        // 255 pays the foreground cost.
        src[i] = cap(nb, bg[idx]), snk[i] = cap(nf, fg[idx]);
        // The frame of certain background is two pixels wide, so an uncertain pixel here is not in
        // the last row or column and this condition drops none of its links.
        if (x + 1 < w && y + 1 < h) {
          const int64_t down = sc.Weight(x, y, x, y + 1, 9830400, 3276800);
          const int64_t right = sc.Weight(x, y, x + 1, y, 9830400, 3276800);
          const int jd = node[(y + 1) * w + x], jr = node[y * w + x + 1];
          // A neighbour with a fixed label has no node, so the link to it is left out of the cost.
          if (jd >= 0) adj[i].push_back({jd, down}), adj[jd].push_back({i, down});
          if (jr >= 0) adj[i].push_back({jr, right}), adj[jr].push_back({i, right});
        }
      }
    (void)yuyv;
    ASSERT_EQ(qfvideomskd_Grabcuts_video(nullptr, &sc.img, sc.tri, &model, sc.out), 0);
    // Certain pixels: 255 stays, the rest 0; uncertain ones form a minimum cut.
    int64_t cost = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = node[y * w + x];
        const uint8_t o = sc.out->rows[y][x];
        if (i < 0) {
          ASSERT_EQ(o, sc.tri->rows[y][x] == 255 ? 255 : 0);
          continue;
        }
        cost += o == 255 ? snk[i] : src[i];
        for (auto [j, cp] : adj[i]) {
          // adj holds node numbers, so the neighbour's pixel is found by scanning the map, which
          // has only 154 entries.
          int jx = -1, jy = -1;
          for (int k = 0; k < w * h; ++k)
            if (node[k] == j) jx = k % w, jy = k / w;
          if (o == 255 && sc.out->rows[jy][jx] != 255) cost += cp;
        }
      }
    EXPECT_EQ(cost, MinCut(u, src, snk, adj)) << format;
  }
  // No uncertain pixel: out is 255 exactly where the trimap is.
  Scene sc(8, 8, QXR_FMT_BGR, 1);
  // 7 is none of 0, 128 and 255, so this also checks that other codes come out as 0.
  for (int k = 0; k < sc.tri->size; ++k)
    if (sc.tri->data[k] == 128) sc.tri->data[k] = 7;
  // Holds 16 * 16 * 16 zeros and serves as both models. With no uncertain pixel, no bin is looked
  // up and the zero totals do not matter.
  std::vector<uint32_t> zero(4096);
  QXRColourHist model{16, 0, 0, zero.data(), zero.data()};
  ASSERT_EQ(qfvideomskd_Grabcuts_video(nullptr, &sc.img, sc.tri, &model, sc.out), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(sc.out->rows[y][x], sc.tri->rows[y][x] == 255 ? 255 : 0);
  // One absent counter array is enough for the refusal, even with the other in place.
  QXRColourHist missing{16, 0, 0, nullptr, zero.data()};
  EXPECT_EQ(qfvideomskd_Grabcuts_video(nullptr, &sc.img, sc.tri, &missing, sc.out), -4);
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, nullptr, sc.tri, sc.out), -4);
}

TEST(GraphCut, TooManyNodesAndTrimapWithoutForeground) {
  // 300 x 274 = 82,200 pixels: more than the solver takes.
  QXRImage big;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &big, QXR_FMT_BGR, 300, 274), 0);
  QXRRawImage *tri = qfvideomskd_CreateImg(nullptr, 300, 274, 8, 1);
  MMemSet(tri->data, 128, static_cast<size_t>(tri->size));
  // One certain pixel gives the colour model a sample, so the model is not empty when the size is
  // refused.
  tri->rows[100][100] = 255;
  // 82,200 + 10 passes the cut's own range check, so the status comes from the solver, after the
  // weights and models are built. The trimap doubles as out, so writing too early would show in
  // it.
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &big, tri, tri), -9);
  EXPECT_EQ(tri->rows[0][0], 128);  // out left unwritten
  qfvideomskd_ReleaseImg(nullptr, &tri);
  qfvideomskd_ImgRelease(nullptr, &big);
  // A trimap without 255: the histogram term is 0 and the cut completes.
  Scene sc(10, 9, QXR_FMT_BGR, 2);
  // Turning the core into uncertain pixels leaves the face model without samples. Only the status
  // is checked afterwards, not the labels.
  for (int k = 0; k < sc.tri->size; ++k)
    if (sc.tri->data[k] == 255) sc.tri->data[k] = 128;
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &sc.img, sc.tri, sc.out), 0);
}

}  // namespace
