/*
 * Turns a small image and its trimap into a 255/0 mask by a minimum cut: colour models set each
 * node's links to source and sink, colour differences set the links between neighbours, and the
 * side a node ends on gives its pixel. The still cut learns its face model from the trimap's 255
 * pixels and gives every pixel a node; the video cut takes ready histograms and gives nodes only
 * to 128 pixels. Smoothness weights are computed first, and nodes are added before the terminal
 * weights and edges that refer to them. A Work object holds the weights, node map and graph until
 * return.
 */
#include "qxr_graphcut.h"

#include "fixmath.h"
#include "qxr_graph.h"

namespace {

// The row number is widened before the multiply, so the offset is computed in 64 bits.
const uint8_t *prow(const QXRImage *img, int32_t y) { return img->planes[0] + int64_t{y} * img->pitches[0]; }
uint8_t *trow(const QXRRawImage *m, int32_t y) { return m->data + int64_t{y} * m->stride; }

// The three channel bytes of pixel x in row p: B, G, R or Y, U, V (a YUYV pixel takes its own
// Y and the pair's U and V).
inline void pixel(const uint8_t *p, int32_t x, bool yuyv, uint8_t c[3]) {
  if (yuyv) {
    // Two pixels share four bytes, Y U Y V. Pixel 5 is the odd one of pair 2: q = p + 8 and its
    // own Y is q[2].
    const uint8_t *q = p + (x >> 1) * 4;
    c[0] = q[(x & 1) * 2], c[1] = q[1], c[2] = q[3];
  } else {
    c[0] = p[3 * x], c[1] = p[3 * x + 1], c[2] = p[3 * x + 2];
  }
}

// Right and down smoothness weights; only pixels selected by `take` (and their right and lower
// neighbours) get them in the loop over rows 0..h-2 and columns 0..w-2.
template <typename Take>
void weights(const QXRImage *img, uint32_t k3, uint32_t ky, Take take, uint32_t *right, uint32_t *down,
             bool edges) {
  const int32_t w = img->width, h = img->height;
  const bool yuyv = img->format == QXR_FMT_YUYV;
  auto diff = [&](const uint8_t *a, const uint8_t *b) {
    // Only Y is compared: pixels of one pair share U and V, so those would add nothing between
    // them.
    if (yuyv) return uint32_t((a[0] - b[0]) * (a[0] - b[0]));
    uint32_t s = 0;
    for (int c = 0; c < 3; ++c) s += uint32_t((a[c] - b[c]) * (a[c] - b[c]));
    return s;
  };
  const uint32_t k = yuyv ? ky : k3;
  for (int32_t y = 0; y + 1 < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x) {
      // Skipped pixels keep the 0 that Work::make wrote.
      if (!take(x, y)) continue;
      uint8_t c[3], r[3], d[3];
      pixel(prow(img, y), x, yuyv, c);
      pixel(prow(img, y), x + 1, yuyv, r);
      pixel(prow(img, y + 1), x, yuyv, d);
      // The + 1 avoids a division by zero and caps the weight at k. With k = 147456000, which is
      // 2250 in 16.16, equal pixels get all of it; a difference of 10 in each of three channels
      // gives 147456000 / 301 = 489887, about 7.5.
      right[int64_t{y} * w + x] = k / (diff(c, r) + 1);
      down[int64_t{y} * w + x] = k / (diff(c, d) + 1);
    }
  // The loop above needs both neighbours, so it leaves out the down links of the last column and
  // the right links of the last row. They are filled below only when edges is set and the format
  // is not YUYV; otherwise they stay 0.
  if (!edges || yuyv) return;
  for (int32_t y = 0; y + 1 < h; ++y) {
    uint8_t c[3], d[3];
    pixel(prow(img, y), w - 1, false, c);
    pixel(prow(img, y + 1), w - 1, false, d);
    down[int64_t{y} * w + w - 1] = k / (diff(c, d) + 1);
  }
  for (int32_t x = 0; x + 1 < w; ++x) {
    uint8_t c[3], r[3];
    pixel(prow(img, h - 1), x, false, c);
    pixel(prow(img, h - 1), x + 1, false, r);
    right[int64_t{h - 1} * w + x] = k / (diff(c, r) + 1);
  }
}

bool cut_format(uint32_t f) { return f == QXR_FMT_BGR || f == QXR_FMT_YUV || f == QXR_FMT_YUYV; }

// Strides may differ between image and masks, since rows are addressed by each one's own.
bool fits(const QXRImage *img, const QXRRawImage *m) {
  return m->data && m->width == img->width && m->height == img->height;
}

// Work arrays of one cut, all from the pool and all freed by the destructor.
struct Work {
  MMemMgrHandle pool;
  uint32_t *right = nullptr, *down = nullptr;
  // Graph node of each pixel in row order; -1 in the video cut for a pixel that has none.
  int32_t *node = nullptr;
  QXRGraph graph{};
  // Set only after the graph is allocated, so the destructor does not free one that was never
  // made.
  bool graph_made = false;
  explicit Work(MMemMgrHandle p) : pool(p) {}
  bool make(int64_t pixels) {
    const size_t n = static_cast<size_t>(pixels > 0 ? pixels : 1);
    right = static_cast<uint32_t *>(MMemAlloc(pool, n * 4));
    down = static_cast<uint32_t *>(MMemAlloc(pool, n * 4));
    node = static_cast<int32_t *>(MMemAlloc(pool, n * 4));
    if (!right || !down || !node) return false;
    // weights leaves some entries of right and down unwritten, so they must start at 0. node needs
    // no clearing, as both cuts fill it for each pixel before reading it.
    MMemSet(right, 0, n * 4);
    MMemSet(down, 0, n * 4);
    return true;
  }
  ~Work() {
    if (graph_made) qfvideomskd_Free_Fgraph(pool, &graph);
    MMemFree(pool, right);
    MMemFree(pool, down);
    MMemFree(pool, node);
  }
};

}  // namespace

extern "C" {

int32_t qfvideomskd_Grabcuts_Img(MMemMgrHandle pool, const QXRImage *small, const QXRRawImage *trimap,
                                 QXRRawImage *out) {
  if (!small || !trimap || !out || !small->planes[0] || !trimap->data || !out->data) return -4;
  if (!fits(small, trimap) || !fits(small, out)) return -3;
  const int32_t w = small->width, h = small->height;
  const int64_t n = int64_t{w} * h;
  const uint32_t f = small->format;
  const bool yuyv = f == QXR_FMT_YUYV;
  Work work(pool);
  if (!work.make(n)) return -1;
  if (cut_format(f)) weights(small, 147456000u, 29491200u, [](int32_t, int32_t) { return true; }, work.right, work.down, true);
  // Keeps n + 10 and 4 * n within int32 range before they are narrowed. A pixel makes at most two
  // edges of two links each, so 4 * n links are enough.
  if (n + 10 > INT32_MAX / 4) return -9;
  int32_t rc = qfvideomskd_Alloc_Fgraph(pool, &work.graph, static_cast<uint32_t>(n + 10), static_cast<uint32_t>(4 * n));
  if (rc) return rc;
  work.graph_made = true;
  QXRRawImage *fg = qfvideomskd_CreateImg(pool, w, h, 8, 1);
  if (!fg) return -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) trow(fg, y)[x] = trow(trimap, y)[x] == 255 ? 255 : 0;
  QXRColourGauss g{};
  qfvideomskd_Regn_Gauss(small, fg, &g);
  for (int64_t k = 0; k < n; ++k) work.node[k] = qfvideomskd_Add_Node(&work.graph);
  const int32_t bins[3] = {16, yuyv ? 32 : 16, yuyv ? 32 : 16};
  QXRHist3D hf{{bins[0], bins[1], bins[2]}, 0, nullptr}, hb = hf;
  // If the first create fails the second is skipped and hb keeps its null counters. Work does not
  // own these histograms or fg, so this exit releases them itself.
  if (qfvideomskd_HistCreate(pool, &hf) || qfvideomskd_HistCreate(pool, &hb)) {
    qfvideomskd_HistRelease(pool, &hf);
    qfvideomskd_HistRelease(pool, &hb);
    qfvideomskd_ReleaseImg(pool, &fg);
    return -1;
  }
  // Format 32 votes through the three-byte routine: the bytes are taken as channels either way.
  QXRImage three = *small;
  if (f == QXR_FMT_YUV) three.format = QXR_FMT_BGR;
  if (yuyv)
    qfvideomskd_Hist_YUYV_TriLinear(small, fg, 255, 0, &hf, &hb);
  else if (cut_format(f))
    qfvideomskd_Histo_BGR_TriLinear(&three, fg, 255, 0, &hf, &hb);
  const int64_t peak = cut_format(f) ? hf.summary : 0;
  // Equal to 20 and 10 in units of 2^24. Divided by peak, this lets a bin as full as peak add
  // about that much to s. For BGR a peak of 800 gives per_count = 209715.
  const int64_t k_hist = yuyv ? 335544320 : 167772160;
  // A trimap without 255 pixels has an empty histogram (peak 0): its term is then 0.
  const int64_t per_count = peak > 0 ? k_hist / peak : 0;
  // Read only where hv > 0, so its value for an empty histogram has no effect.
  const float log_peak = LLOG(static_cast<int32_t>(peak));
  int64_t recip[3];
  // Inverse variance in 16.16, with + 1 for a channel without spread: variance 99 gives 65536 /
  // 100 = 655.
  for (int c = 0; c < 3; ++c) recip[c] = 65536 / (int64_t{g.var[c]} + 1);
  // An odd last YUYV column gets no terminal weights; only its links to neighbours can place it.
  const int32_t tw = yuyv ? (w & ~1) : w;
  if (cut_format(f))
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *p = prow(small, y);
      const uint8_t *t = trow(trimap, y);
      for (int32_t x = 0; x < tw; ++x) {
        uint8_t c[3];
        pixel(p, x, yuyv, c);
        int64_t d = 0;
        for (int k = 0; k < 3; ++k) d += int64_t{c[k] - g.mean[k]} * (c[k] - g.mean[k]) * recip[k];
        // Worth 10 units of 2^24 at the mean and less further out. One channel off by 20 with
        // variance 99 gives d = 400 * 655, so d >> 16 is 3 and gt is a quarter of the full value.
        const int64_t gt = 167772160 / ((d >> 16) + 1);
        const int64_t hv = hf.counters[((c[0] * bins[0] >> 8) * bins[1] + (c[1] * bins[1] >> 8)) * bins[2] +
                                       (c[2] * bins[2] >> 8)];
        int64_t s = (hv * per_count + gt) >> 24;
        if (t[x] == 255) s += 100;
        int64_t l = 15;
        // Rounds the log of peak over hv, so a rarer colour costs more to call face. An empty bin
        // has no log and keeps 15.
        if (hv > 0) l = static_cast<int64_t>(static_cast<double>(log_peak - LLOG(static_cast<int32_t>(hv))) + 0.5);
        // The factors are about 0.2 and 0.8 in 16.16. With d >> 17 = 10 and l = 15 the sum is
        // 917490, which the shift truncates to 13.
        int64_t tt = ((d >> 17) * 13107 + l * 52428) >> 16;
        if (t[x] == 0) tt += 50;
        // s is paid if the pixel ends as 0, tt if it ends as 255. Even three channels off by 255
        // with zero variance give tt below 19,600, which still fits an int32 after the shift to
        // 16.16.
        qfvideomskd_Set_t_Weight(&work.graph, work.node[int64_t{y} * w + x], static_cast<int32_t>(s << 16),
                                 static_cast<int32_t>(tt << 16));
      }
    }
  // Capacities are equal both ways, so separating two neighbours costs the same whichever of them
  // is face.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t i = int64_t{y} * w + x;
      if (y + 1 < h)
        qfvideomskd_Add_Edge(&work.graph, work.node[i], work.node[i + w], static_cast<int32_t>(work.down[i]),
                             static_cast<int32_t>(work.down[i]));
      if (x + 1 < w)
        qfvideomskd_Add_Edge(&work.graph, work.node[i], work.node[i + 1], static_cast<int32_t>(work.right[i]),
                             static_cast<int32_t>(work.right[i]));
    }
  // Nothing below reads these, and releasing them now returns their memory before the solver
  // allocates from the same pool.
  qfvideomskd_HistRelease(pool, &hf);
  qfvideomskd_HistRelease(pool, &hb);
  qfvideomskd_ReleaseImg(pool, &fg);
  rc = qfvideomskd_MaxFlow(pool, &work.graph, static_cast<int32_t>(n + 10));
  if (rc) return rc;
  // Output starts only after a successful solve, so an error leaves out untouched, and the trimap
  // is no longer needed if out shares its memory.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      trow(out, y)[x] = (work.graph.nodes[work.node[int64_t{y} * w + x]].flags & 1) ? 0 : 255;
  return 0;
}

int32_t qfvideomskd_Grabcuts_video(MMemMgrHandle pool, const QXRImage *small, const QXRRawImage *trimap,
                                   const QXRColourHist *model, QXRRawImage *out) {
  if (!small || !trimap || !out || !model || !small->planes[0] || !trimap->data || !out->data) return -4;
  if (!fits(small, trimap) || !fits(small, out)) return -3;
  const int32_t w = small->width, h = small->height;
  const int64_t n = int64_t{w} * h;
  const uint32_t f = small->format;
  const bool yuyv = f == QXR_FMT_YUYV;
  Work work(pool);
  if (!work.make(n)) return -1;
  int64_t u = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) u += trow(trimap, y)[x] == 128;
  auto uncertain = [&](int32_t x, int32_t y) { return trow(trimap, y)[x] == 128; };
  if (cut_format(f)) weights(small, 9830400u, 3276800u, uncertain, work.right, work.down, false);
  if (!model->fg || !model->bg) return -4;
  if (u + 50 > INT32_MAX / 4) return -9;
  // The spare 50 keeps the limits above zero when the trimap has no 128 pixel; the solver refuses
  // a node count of 0 with -3.
  int32_t rc = qfvideomskd_Alloc_Fgraph(pool, &work.graph, static_cast<uint32_t>(u + 50), static_cast<uint32_t>(4 * u + 50));
  if (rc) return rc;
  work.graph_made = true;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      work.node[int64_t{y} * w + x] = uncertain(x, y) ? qfvideomskd_Add_Node(&work.graph) : -1;
  const int32_t b = model->bins;
  const float log_nf = LLOG(model->fg_count), log_ng = LLOG(model->bg_count);
  // Cost of a bin in 16.16: the rounded log of total over count, or 15 for an empty bin, so an
  // unseen colour gets 15 << 16 = 983040.
  auto cap = [](float log_total, uint32_t v) {
    return v > 0 ? static_cast<int32_t>(static_cast<double>(log_total - LLOG(static_cast<int32_t>(v))) + 0.5) << 16
                 : 15 << 16;
  };
  // With at most 256 bins per channel, idx stays below 256 * 256 * 256 = 16777216.
  if (cut_format(f) && b >= 1 && b <= 256)
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *p = prow(small, y);
      const int32_t xe = yuyv ? (w & ~1) : w;
      for (int32_t x = 0; x < xe; ++x) {
        if (!uncertain(x, y)) continue;
        uint8_t c[3];
        pixel(p, x, yuyv, c);
        const int64_t idx = int64_t{c[0] * b >> 8} * b * b + int64_t{c[1] * b >> 8} * b + (c[2] * b >> 8);
        // The costs cross over: the source link is cut when the pixel becomes 0, so it carries the
        // background cost, and the sink link carries the foreground cost.
        qfvideomskd_Set_t_Weight(&work.graph, work.node[int64_t{y} * w + x], cap(log_ng, model->bg[idx]),
                                 cap(log_nf, model->fg[idx]));
      }
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t i = int64_t{y} * w + x;
      // Links join only two uncertain pixels; a neighbour with a fixed label has no node and
      // exerts no pull.
      if (work.node[i] < 0) continue;
      if (y + 1 < h && work.node[i + w] >= 0)
        qfvideomskd_Add_Edge(&work.graph, work.node[i], work.node[i + w], static_cast<int32_t>(work.down[i]),
                             static_cast<int32_t>(work.down[i]));
      if (x + 1 < w && work.node[i + 1] >= 0)
        qfvideomskd_Add_Edge(&work.graph, work.node[i], work.node[i + 1], static_cast<int32_t>(work.right[i]),
                             static_cast<int32_t>(work.right[i]));
    }
  rc = qfvideomskd_MaxFlow(pool, &work.graph, static_cast<int32_t>(u + 50));
  if (rc) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *t = trow(trimap, y);
    uint8_t *o = trow(out, y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t nd = work.node[int64_t{y} * w + x];
      o[x] = nd >= 0 ? ((work.graph.nodes[nd].flags & 1) ? 0 : 255) : (t[x] == 255 ? 255 : 0);
    }
  }
  return 0;
}

}  // extern "C"
