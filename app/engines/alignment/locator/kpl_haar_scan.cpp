// Haar cascade detector of the key-point locator: the multi-scale scan in two passes, the mode-0
// pruning map and band test, the mode-2 per-position fallback, grouping of hits into classes,
// merging of classes into clusters, and the choice of the best one or two boxes.
#include <cmath>
#include <cstring>

#include "kpl_haar.h"

namespace {

// The scan's working images, in one pool block each.
struct ScanBuffers {
  // Blocks must go back to the pool they came from, as kpl_free refuses a block whose ownership
  // word names another pool.
  MMemMgrHandle pool;
  KplImage sum{}, sq{};
  uint8_t *marks = nullptr;
  int32_t *records = nullptr;  // mode 2: the most negative result per pixel
  int32_t *sizes = nullptr;    // mode 2: the window (width, height) that gave it
  uint8_t *prune = nullptr;    // mode 0: the pruning map
  KplImage pruneSum{};
  // Slots 0 and 1 hold the integrals, 2 the marks, 3 the records with sizes behind them, 4 the
  // pruning map and 5 its integral. sizes points into slot 3, so it is not freed on its own.
  void *blocks[6] = {};
  // Use a slot once; a second Take on it would lose the earlier block. The zero fill is relied on,
  // since unset records and map cells are read as 0.
  void *Take(int64_t bytes, int i) {
    blocks[i] = kpl_alloc(bytes, pool);
    if (blocks[i]) std::memset(blocks[i], 0, size_t(bytes));
    return blocks[i];
  }
  ~ScanBuffers() {
    for (void *&b : blocks) kpl_free(&b, pool);
  }
};

inline int32_t At(const KplImage &img, int32_t x, int32_t y) {
  return reinterpret_cast<const int32_t *>(img.data + ptrdiff_t(y) * img.pitch)[x];
}
// Sum over columns [x0, x1) and rows [y0, y1) of a 32-bit integral image.
inline int32_t Rect(const KplImage &s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The corners hold sums modulo 2^32, so the subtraction is unsigned: a box whose true sum fits
  // int32_t comes out right even after the corners have wrapped.
  return int32_t(uint32_t(At(s, x1, y1)) - uint32_t(At(s, x0, y1)) - uint32_t(At(s, x1, y0)) + uint32_t(At(s, x0, y0)));
}

// Mode 0's band test at window origin (x, y) of scaled height wh.
bool BandTest(const KplImage &sum, int32_t x, int32_t y, int32_t wh) {
  // Columns as well as rows are fractions of wh. For wh = 40 the offsets are a 6, b 16, c 26, d
  // 15, e 23, f 32: two rows of height 10, and outer columns of width 9 beside a middle one of
  // width 8.
  const int32_t a = 3 * wh / 20, b = 8 * wh / 20, c = 2 * b - a, d = 15 * wh / 40, e = 23 * wh / 40, f = d - a + e;
  auto band = [&](int32_t c0, int32_t c1, int32_t r0, int32_t r1) { return Rect(sum, x + c0, y + r0, x + c1, y + r1); };
  const int64_t upper = int64_t(band(a, d, a, b)) + band(e, f, a, b);
  const int64_t lower = int64_t(band(a, d, b, c)) + band(e, f, b, c);
  const int64_t middle = int64_t(band(d, e, a, b)) + band(d, e, b, c);
  // The factors 4 and 9 balance the areas: for wh = 40 the outer columns cover 360 pixels and the
  // middle 160, and 4 * 360 = 9 * 160. A window passes when its outer columns are darker on
  // average than the middle, and darker in the upper row than in the lower.
  return upper < lower && 4 * (upper + lower) < 9 * middle;
}

// Mode 0's pruning test against the map's integral.
bool PruneTest(const ScanBuffers &buf, int32_t x, int32_t y, int32_t wh, int64_t mean) {
  // Map row r is centred on image row 6 * r + 6 and map column c on 4 * c + 4, so taking off 3 or
  // 2 before dividing picks the nearest cell. Image row 20 gives 17 / 6 = 2, centred on 18.
  const int32_t r0 = (3 * wh / 20 + y - 3) / 6, r1 = (7 * wh / 10 + y - 3) / 6;
  const int32_t c0 = (x - 2 + 3 * wh / 20) >> 2, c1 = (x - 2 + 7 * wh / 10) >> 2;
  const KplImage &s = buf.pruneSum;
  if (r0 < 0 || c0 < 0 || r1 >= s.height || c1 >= s.width || r1 < r0 || c1 < c0) return false;
  const int64_t p = Rect(s, c0, r0, c1, r1);
  // For 5 rows by 6 columns and a mean of 120, t = 5 * 120 * 6 / 100 = 36, and p must lie in 5 ...
  // 431. An empty rectangle or a zero mean gives t = 0, which no p can pass.
  const int64_t t = int64_t(r1 - r0) * mean * (c1 - c0) / 100;
  return (t >> 3) < p && p < 12 * t;
}

// The mask rule of pass 1 in mode 0: a stage passes when its sum is at least its threshold less
// the margin; the score is the smallest (sum - threshold) over the stages evaluated.
int32_t RunScored(const KplHaarCascade *c, int32_t x, int32_t y, int32_t firstStage, int64_t *score) {
  int64_t norm;
  if (!kpl_haarWindowNorm(c, x, y, &norm)) return -1;
  int64_t best = 0;
  bool any = false;
  for (int32_t s = firstStage; s < c->stageCount; ++s) {
    const int64_t d = kpl_haarStageSum(c, s, x, y, norm) - c->stages[s].threshold;
    if (d < -kKplHaarStageMargin) return -s;
    // The flag lets the first difference in even when it is positive; a minimum started from 0
    // could never rise above it. With no stage left to run, the score is 0.
    if (!any || d < best) best = d;
    any = true;
  }
  *score = best;
  return 1;
}

// Builds the mode-0 pruning map of the grey image and its integral.
bool BuildPruneMap(ScanBuffers &buf, int32_t W, int32_t H) {
  // Counts the 8 by 12 windows at steps of 4 and 6. The loops can stop one short: for W = 40 mw is
  // 9 but x ends at 28, and the last column keeps its zeros.
  const int32_t mw = (W - 8) / 4 + 1, mh = (H - 12) / 6 + 1;
  if (mw < 1 || mh < 1) return false;
  buf.prune = static_cast<uint8_t *>(buf.Take(int64_t(mw) * mh, 4));
  if (!buf.prune) return false;
  for (int32_t y = 6; y < (H + 1) - 7; y += 6)
    for (int32_t x = 0; x + 4 < (W + 1) - 5; x += 4) {
      const int32_t row = y / 6 - 1, col = x / 4;
      if (row >= mh || col >= mw) continue;
      const int64_t a = Rect(buf.sum, x, y - 6, x + 8, y + 6);
      const int64_t b = Rect(buf.sum, x, y - 2, x + 8, y + 2);
      // b is the middle third of a, so a flat patch gives 0 and a dark horizontal band a positive
      // value. With the band at 50 and the rest at 100, v = 8000 - 3 * 1600 = 3200, stored as 50.
      const int64_t v = a - 3 * b;
      buf.prune[size_t(row) * mw + col] = uint8_t(v > 0 ? ((v >> 6) < 255 ? (v >> 6) : 255) : 0);
    }
  const int32_t pitch = kpl_pitch(mw + 1, kKplDepth32S, 1);
  auto *mem = static_cast<uint8_t *>(buf.Take(int64_t(pitch) * (mh + 1), 5));
  if (!mem) return false;
  buf.pruneSum = KplImage{kKplImageMarker, mw + 1, mh + 1, kKplDepth32S, 1, pitch, mem};
  kpl_integralRows(buf.prune, mw, reinterpret_cast<int32_t *>(mem), pitch, nullptr, 0, mw, mh);
  return true;
}

struct Sums {
  int64_t score = 0, x = 0, y = 0, w = 0, h = 0;
  int32_t count = 0;
};

}  // namespace

// Not symmetric, since the tolerance comes from a. For a.width = 50, d is 10 and b.width may be 42
// to 60. A corner offset of 11 fails there, yet passes when a is 60 wide and b 50. Heights are not
// compared.
bool kpl_haarHitsSimilar(const KplHaarHit &a, const KplHaarHit &b) {
  const int32_t d = int32_t(0.2 * a.width + 0.5);
  return a.x - d <= b.x && b.x <= a.x + d && a.y - d <= b.y && b.y <= a.y + d &&
         b.width <= int32_t(1.2 * a.width + 0.5) && int32_t(1.2 * b.width + 0.5) >= a.width;
}

// The returned records live in the caller's storage. nullptr means bad arguments or a failed
// allocation; a cancelled scan gives an empty sequence. cascade->stageCount changes during the
// scan and is put back before returning, so two scans must not share a cascade at the same time.
KplSeq *kpl_haarScan(MMemMgrHandle pool, const KplImage *grey, const KplImage *mask, KplHaarCascade *cascade,
                     KplStorage *storage, double f, int32_t mode, int32_t *realHits, KplProgress progress,
                     void *progressData, int32_t progressValue) {
  if (realHits) *realHits = 0;
  // f has to exceed 1.0, or the climb to maxScale would not end.
  if (!grey || !grey->data || grey->depth != kKplDepth8U || grey->channels != 1 || !cascade || !storage || f <= 1.0)
    return nullptr;
  const int32_t W = grey->width, H = grey->height, w = cascade->windowWidth, h = cascade->windowHeight;
  if (w < 3 || h < 3) return nullptr;
  const double maxScale = double((W < H ? W : H) - 1) / w;
  double s, step;
  int32_t scaleSteps = 0;
  // Mode 0 goes from large windows to small: it climbs until maxScale is reached, then steps back
  // once. With f = 1.2 and maxScale = 4 the climb ends at 4.147 after 4 steps and the scan starts
  // at 3.456.
  if (mode == 0) {
    s = 2.0;
    while (s < maxScale) s *= f, ++scaleSteps;
    s /= f;
    step = 1.0 / f;
  } else {
    s = 1.0;
    step = f;
  }
  const double s0 = mode == 0 ? 2.0 : 1.0;
  // The grid is sized for the smallest scale, which has the most positions, so one marks array
  // serves the whole ladder. For W = 100 and a window 40 wide, nx0 = int(58 * 0.5 + 0.5) = 29,
  // equal to nx at that scale.
  const int32_t ny0 = int32_t((H - int32_t(h * s0 + 0.5) - 2) * 0.5 + 0.5);
  const int32_t nx0 = int32_t((W - int32_t(w * s0 + 0.5) - 2) * 0.5 + 0.5);
  if (ny0 < 1 || nx0 < 1) return nullptr;

  KplStorage *child = kpl_storageCreateChild(storage, pool);
  if (!child) return nullptr;
  KplSeq *hits = kpl_seqCreate(0, kKplSeqMinHeader, sizeof(KplHaarHit), child, pool);
  KplSeq *result = kpl_seqCreate(0, kKplSeqMinHeader, sizeof(KplHaarHit), storage, pool);
  ScanBuffers buf{pool};
  const int32_t sumPitch = kpl_pitch(W + 1, kKplDepth32S, 1);
  auto *sumMem = static_cast<uint8_t *>(buf.Take(int64_t(sumPitch) * (H + 1), 0));
  auto *sqMem = static_cast<uint8_t *>(buf.Take(int64_t(sumPitch) * (H + 1), 1));
  buf.marks = static_cast<uint8_t *>(buf.Take(int64_t(nx0) * ny0, 2));
  if (mode == 2) {
    // Each pixel takes 12 bytes: 4 for the record and 8 for the width and height, which start
    // after the W * H records.
    buf.records = static_cast<int32_t *>(buf.Take(int64_t(W) * H * 12, 3));
    if (buf.records) buf.sizes = buf.records + size_t(W) * H;
  }
  bool ok = hits && result && sumMem && sqMem && buf.marks && (mode != 2 || buf.records);
  if (ok) {
    buf.sum = KplImage{kKplImageMarker, W + 1, H + 1, kKplDepth32S, 1, sumPitch, sumMem};
    buf.sq = KplImage{kKplImageMarker, W + 1, H + 1, kKplDepth32S, 1, sumPitch, sqMem};
    kpl_integral(grey, &buf.sum, &buf.sq);
  }
  int64_t mean = 0;
  if (ok && mode == 0) {
    // The total is read as unsigned because the integral runs into the sign bit past 2^31.
    mean = int64_t(uint32_t(At(buf.sum, W, H))) / (int64_t(W) * H);
    ok = BuildPruneMap(buf, W, H);
  }
  if (!ok) {
    kpl_storageRelease(&child, pool);
    return nullptr;
  }

  const int32_t C = cascade->stageCount;
  const int32_t firstCount = C < 2 ? C : 2;
  const bool twoPasses = C > 2;
  const int32_t advance = mode == 0 ? 3 : 1;
  bool stop = false, retried = false, calledBack = false;
  int32_t counted = 0;
  for (;;) {
    while (!stop && (mode == 0 ? s >= 2.0 : s <= maxScale)) {
      // t is the grid step in 1/1024 pixel: s pixels above scale 2, otherwise 2 pixels. At s =
      // 3.456, t is 3538 and the positions are 0, 3, 7, 10 and so on.
      const int32_t t = s > 2.0 ? int32_t(s * 1024) : 2048;
      // The callback is asked at most once, about two thirds down the ladder: with 4 steps, before
      // the third scale. A non-zero answer cancels the scan.
      if (mode == 0 && progress && !calledBack && 3 * ++counted >= 2 * scaleSteps) {
        calledBack = true;
        if (progress(progressValue / 4, 0, progressData)) {
          cascade->stageCount = C;
          kpl_seqClear(result);
          kpl_storageRelease(&child, pool);
          return result;
        }
      }
      const int32_t ww = int32_t(w * s + 0.5), wh = int32_t(h * s + 0.5);
      // Keeps the last window inside the image: for W = 100, ww = 40 and t = 2048, nx is 29, the
      // last x is 56 and the window ends at 96.
      const int32_t nx = int32_t((int64_t(W - ww) * 1024 - t / 2) / t);
      const int32_t ny = int32_t((int64_t(H - wh) * 1024 - t / 2) / t);
      if (nx > 0 && ny > 0) {
        // With a mask the first two stages are never run, so they are not bound.
        kpl_haarSetScale(cascade, &buf.sum, &buf.sq, mask ? firstCount : 0, s);
        // Marks index this scale's grid; leftovers from the previous scale would send pass 1 to
        // the wrong positions.
        std::memset(buf.marks, 0, size_t(nx0) * ny0);
        auto record = [&](int32_t x, int32_t y, int32_t r) {
          if (mode != 2) return;
          const size_t at = size_t(y) * W + x;
          // On a tie the earlier window stays, which is the smaller one because mode 2 climbs in
          // scale.
          if (r < buf.records[at]) buf.records[at] = r, buf.sizes[2 * at] = ww, buf.sizes[2 * at + 1] = wh;
        };
        auto push = [&](int64_t score, int32_t x, int32_t y) {
          const KplHaarHit hit{score, x, y, ww, wh, 0};
          // A failed push ends the scan, but the hits gathered so far are still grouped.
          if (!kpl_seqPush(hits, &hit, pool)) stop = true;
        };
        // Pass 0: the first stages at every position (with a mask, the mask and the two tests).
        cascade->stageCount = firstCount;
        for (int32_t j = 0; j < ny && !stop; ++j) {
          const int32_t y = (j * t + 512) >> 10;
          for (int32_t i = 0; i < nx && !stop;) {
            const int32_t x = (i * t + 512) >> 10;
            const bool inGrid = j < ny0 && i < nx0;
            if (mask) {
              // The mask is addressed at half the image's resolution, at the window's centre: x =
              // 20 and ww = 40 give 10 + 10 = 20, which stands for image column 40.
              const int32_t mx = ((i * t + 512) >> 11) + ww / 4, my = ((j * t + 512) >> 11) + wh / 4;
              const bool set = mx < mask->width && my < mask->height &&
                               mask->data[ptrdiff_t(my) * mask->pitch + mx] != 0;
              // PruneTest must stay behind the mode check, as the map and the mean are built in
              // mode 0 alone.
              if (set && inGrid && BandTest(buf.sum, x, y, wh) && (mode != 0 || PruneTest(buf, x, y, wh, mean)))
                buf.marks[size_t(j) * nx0 + i] = 1;
              ++i;
              continue;
            }
            if (mode == 0 && !PruneTest(buf, x, y, wh, mean)) {
              ++i;
              continue;
            }
            const int32_t r = kpl_haarRunAt(cascade, x, y, 0);
            if (r > 0) {
              // With no later stages the first pass's hits are the hits.
              if (!twoPasses) push(0, x, y);
              else if (inGrid) buf.marks[size_t(j) * nx0 + i] = 1;
              i += advance;
            } else {
              record(x, y, r);
              ++i;
            }
          }
        }
        // Pass 1: the remaining stages at the marked positions.
        cascade->stageCount = C;
        // With a mask, pass 0 ran no stage, so this pass is needed even for a cascade of one or
        // two stages.
        if (twoPasses || mask) {
          for (int32_t j = 0; j < ny && j < ny0 && !stop; ++j)
            for (int32_t i = 0; i < nx && i < nx0 && !stop; ++i) {
              if (!buf.marks[size_t(j) * nx0 + i]) continue;
              const int32_t x = (i * t + 512) >> 10, y = (j * t + 512) >> 10;
              if (mask) {
                int64_t score = 0;
                if (RunScored(cascade, x, y, firstCount, &score) > 0) push(score, x, y);
                continue;
              }
              const int32_t r = kpl_haarRunAt(cascade, x, y, firstCount);
              if (r > 0) push(0, x, y);
              else record(x, y, r);
            }
        }
      }
      s *= step;
    }
    // Mode 0 repeats a descent that found nothing once, on a finer ladder.
    if (mode != 0 || retried || stop || hits->total > 0) break;
    retried = true;
    s = 2.0;
    while (s < maxScale) s *= 1.1;
    s /= 1.1;
    step = 0.909;
  }
  cascade->stageCount = C;

  // Without a hit, the pixels that share the most negative result yield their recorded windows.
  // *realHits stays 0, which lets the caller tell them from real detections.
  if (mode == 2 && hits->total == 0) {
    int32_t m = 0;
    for (size_t k = 0; k < size_t(W) * H; ++k) m = buf.records[k] < m ? buf.records[k] : m;
    if (m < 0)
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t at = size_t(y) * W + x;
          if (buf.records[at] > m) continue;
          const KplHaarHit hit{0, x, y, buf.sizes[2 * at], buf.sizes[2 * at + 1], 0};
          if (!kpl_seqPush(hits, &hit, pool)) break;
        }
  } else if (hits->total > 0 && realHits) {
    *realHits = 1;
  }

  // Grouping into classes of similar hits.
  KplSeq *labels = nullptr;
  const int32_t classes = hits->total
                              ? kpl_seqPartition(hits, child, &labels,
                                                 [](const void *a, const void *b, void *) -> int32_t {
                                                   return kpl_haarHitsSimilar(*static_cast<const KplHaarHit *>(a),
                                                                              *static_cast<const KplHaarHit *>(b));
                                                 },
                                                 nullptr, pool)
                              : 0;
  KplSeq *grouped = kpl_seqCreate(0, kKplSeqMinHeader, sizeof(KplHaarHit), child, pool);
  if (classes > 0 && labels && grouped) {
    void *mem = kpl_alloc(int64_t(classes) * int64_t(sizeof(Sums)), pool);
    if (mem) {
      auto *sums = static_cast<Sums *>(mem);
      for (int32_t k = 0; k < classes; ++k) sums[k] = Sums{};
      for (int32_t i = 0; i < hits->total; ++i) {
        const auto *hit = static_cast<const KplHaarHit *>(kpl_seqGetElem(hits, i));
        const int32_t label = *static_cast<const int32_t *>(kpl_seqGetElem(labels, i));
        if (label < 0 || label >= classes) continue;
        Sums &c = sums[label];
        c.score += hit->score, c.x += hit->x, c.y += hit->y, c.w += hit->width, c.h += hit->height, ++c.count;
      }
      bool pair = false;
      for (int32_t k = 0; k < classes; ++k) pair = pair || sums[k].count >= 2;
      // Single hits are dropped when there are more than two classes and one of them has at least
      // two members: counts 3, 1, 1 leave the first class, while 1, 1, 1 or 3, 1 keep all.
      const int32_t minCount = classes > 2 && pair ? 2 : 1;
      for (int32_t k = 0; k < classes; ++k) {
        const Sums &c = sums[k];
        if (c.count < minCount) continue;
        // Adding half the count rounds the means to nearest: three hits whose x sums to 32 give (3
        // + 64) / 6 = 11. The score stays a sum.
        const int64_t n2 = 2 * int64_t(c.count);
        const KplHaarHit g{c.score, int32_t((c.count + 2 * c.x) / n2), int32_t((c.count + 2 * c.y) / n2),
                           int32_t((c.count + 2 * c.w) / n2), int32_t((c.count + 2 * c.h) / n2), c.count};
        kpl_seqPush(mode == 0 ? result : grouped, &g, pool);
      }
      kpl_free(&mem, pool);
    }
  }
  if (mode != 0 && grouped && grouped->total > 0) {
    // Clusters of grouped records whose top-left corners lie closer than two fifths of their mean
    // width to some member, chained through the growing cluster.
    const int32_t n = grouped->total;
    void *markMem = kpl_alloc(int64_t(n) * 2 * int64_t(sizeof(int32_t)), pool);
    if (markMem) {
      auto *used = static_cast<int32_t *>(markMem);
      int32_t *members = used + n;
      for (int32_t i = 0; i < n; ++i) used[i] = 0;
      // One round builds one cluster, seeded by the first unused record, so the loop ends. Records
      // are tried once a round in index order; one passed over early waits for a later round even
      // if a closer member joins after it.
      for (;;) {
        int32_t count = 0;
        bool met = false;
        for (int32_t i = 0; i < n; ++i) {
          if (used[i]) continue;
          met = true;
          const auto *g = static_cast<const KplHaarHit *>(kpl_seqGetElem(grouped, i));
          bool join = count == 0;
          for (int32_t k = 0; k < count && !join; ++k) {
            const auto *m = static_cast<const KplHaarHit *>(kpl_seqGetElem(grouped, members[k]));
            const double dist = std::sqrt(double(g->x - m->x) * (g->x - m->x) + double(g->y - m->y) * (g->y - m->y));
            // Widths 50 and 60 give a limit of 2 * 55 / 5 = 22: a distance of 21.9 is cut to 21
            // and joins, 22 does not.
            join = int32_t(dist) < 2 * ((g->width + m->width) / 2) / 5;
          }
          if (join) used[i] = 1, members[count++] = i;
        }
        if (!met) break;
        if (count > 0) {
          int64_t sx = 0, sy = 0, sw = 0, sh = 0, nb = 0, best = 0;
          for (int32_t k = 0; k < count; ++k) {
            const auto *m = static_cast<const KplHaarHit *>(kpl_seqGetElem(grouped, members[k]));
            // Positions are weighted by hits: x = 10 with 3 hits and x = 14 with 1 give 44 / 4 =
            // 11.
            sx += int64_t(m->x) * m->neighbours, sy += int64_t(m->y) * m->neighbours;
            sw += int64_t(m->width) * m->neighbours, sh += int64_t(m->height) * m->neighbours;
            nb += m->neighbours;
            if (k == 0 || m->score < best) best = m->score;
          }
          if (nb > 0) {
            const KplHaarHit out{best, int32_t(sx / nb), int32_t(sy / nb), int32_t(sw / nb), int32_t(sh / nb),
                                 int32_t(nb)};
            kpl_seqPush(result, &out, pool);
          }
        }
      }
      kpl_free(&markMem, pool);
    }
  }
  kpl_storageRelease(&child, pool);
  return result;
}

// Returns the number of boxes written, negated when they come from the mode-2 fallback. A box is
// left, top, right, bottom, the last two being one past the window. Rows beyond the count are left
// as they were.
int32_t kpl_haarFind(MMemMgrHandle pool, const KplImage *grey, const KplImage *mask, KplHaarCascade *cascade,
                     int32_t boxes[2][4], int32_t mode, KplProgress progress, void *progressData,
                     int32_t progressValue) {
  if (!cascade || !boxes) return 0;
  KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool);
  if (!storage) return 0;
  kpl_storageClear(storage);
  const double f = (mode == 2 || mode == 3 || mode == 4) ? 1.3 : mode == 1 ? 1.5 : 1.2;
  int32_t real = 0;
  KplSeq *seq = kpl_haarScan(pool, grey, mask, cascade, storage, f, mode, &real, progress, progressData,
                             progressValue);
  int32_t count = 0;
  if (seq) {
    const KplHaarHit *kept[2] = {nullptr, nullptr};
    for (int32_t i = 0; i < seq->total; ++i) {
      const auto *hit = static_cast<const KplHaarHit *>(kpl_seqGetElem(seq, i));
      if (mode == 0) {
        // Mode 0 yields at most one box, and a tie leaves the earlier hit in place.
        if (!kept[0] || hit->score > kept[0]->score) kept[0] = hit;
        continue;
      }
      // The displaced best moves to second place: neighbour counts 2, 5, 3 end as 5 and 3.
      if (!kept[0] || hit->neighbours > kept[0]->neighbours) {
        kept[1] = kept[0];
        kept[0] = hit;
      } else if (!kept[1] || hit->neighbours > kept[1]->neighbours) {
        kept[1] = hit;
      }
    }
    for (const KplHaarHit *k : kept) {
      if (!k) break;
      boxes[count][0] = k->x, boxes[count][1] = k->y;
      boxes[count][2] = k->x + k->width, boxes[count][3] = k->y + k->height;
      ++count;
    }
  }
  // kept points into this storage, so the boxes have to be copied out before it goes.
  kpl_storageRelease(&storage, pool);
  return real ? count : -count;
}
