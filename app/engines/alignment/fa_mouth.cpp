// Stage 4: the 20 mouth points, by a short final pass when a mouth window passes the six-step
// cascade on a 40 x 40 shrink of the mouth frame, else by the full search over three levels in
// two passes with cascades of three classifiers and partial shape models; then every point is
// mapped back to photo pixels.
#include <algorithm>
#include <cstring>

#include "fa_search.h"

// Feature-point index of each shape-A index.
const int32_t kFaMouthOrderA[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

namespace {

// Shape B keeps the feature points in plain order, unlike shape A, so each shape must be read and
// written with its own table.
constexpr int32_t kOrderB[20] = {75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94};
// The order matters: 17, 16 and 18 come before 13, 14 and 12, because a hit on the former sets the
// search window of the latter. A new order must keep each of these pairs.
constexpr int32_t kVisit[20] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};

// Whether pass p searches A index i on level l.
bool Searched(int32_t pass, int32_t level, int32_t i) {
  if (level == 0) return true;
  // Level 1 takes the odd indices in pass 0 and the even ones in pass 1.
  if (level == 1) return (i % 2 == 1) == (pass == 0);
  // The linked pairs 16 and 14, 17 and 13, 18 and 12 fall in the same pass here, as they do on
  // level 1. Splitting a pair would lose its window, which lasts for one iteration only.
  static constexpr bool kLevel2[2][20] = {
      {0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
      {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1}};
  return kLevel2[pass][i];
}

// Cumulative cascade of a set at (x, y): its centre-set sum in *sum; false when a step fails or
// the 16 x 16 window leaves the level image.
bool SetPasses(const FaMouthSection &s, int32_t set, int32_t level, int32_t i, const FaLevelImages &L, int32_t x,
               int32_t y, int32_t *sum) {
  // Callers rely on this test: the side sets are asked at x - 8 and x + 8, which can lie outside
  // the image even when x itself is in range.
  if (x < 0 || y < 0 || x + 16 > L.image->width || y + 16 > L.image->height) return false;
  // The sum is kept unsigned so that an overflow wraps instead of being undefined; it is read back
  // as signed for the comparison.
  uint32_t total = 0;
  for (int32_t k = 0; k < 3; ++k) {
    total += uint32_t(fa_classifierScore(s.sets[set][level][i][k], L.sums, L.squares, x, y, 16, 16));
    // Each step is judged on the running total, not on its own score, and a total equal to the
    // threshold passes. The stored threshold is multiplied by 8192 to match the units of the
    // scores. On a failure *sum is left unwritten.
    if (s.slotThresholds[set][level][i][k] * 8192.0f > float(int32_t(total))) return false;
  }
  *sum = int32_t(total);
  return true;
}

}  // namespace

// Answers 1 when some window passes, 0 when none does and -1 when the pool can't give the three
// images. Level 0 must already hold the image that belongs to `aFrame`, so fa_enterLevel has to
// run first.
int32_t fa_mouthWindowPasses(FaMouthSection &s, MMemMgrHandle pool, const FaShape *aFrame) {
  const FaByteImage *level = s.levels[0].image;
  void *img = MMemAlloc(pool, fa_byteImageBytes(40, 40));
  void *sums = MMemAlloc(pool, fa_sumImageBytes(41, 41));
  void *squares = MMemAlloc(pool, fa_sumImageBytes(41, 41));
  int32_t passed = -1;
  if (img && sums && squares) {
    FaByteImage *small = fa_byteImageInit(img, 40, 40);
    FaSumImage *S = fa_sumImageInit(sums, 41, 41), *Q = fa_sumImageInit(squares, 41, 41);
    // From 200 to 40 is a whole ratio, so each small pixel is the truncated mean of a 5 x 5 block.
    fa_resizeArea(pool, level->width, level->height, level->width, 40, 40, 40, level->rows[0], small->rows[0], 1, 1);
    fa_buildIntegrals(small, S, Q);
    const float scale = 200 / 40.0f;
    const FaPoint *a = aFrame->points;
    // Subtracting 8 and 12, half of the 24 x 16 window, turns the estimated mouth centre into a
    // top-left corner. Heights averaging 120 give 120 / 5 - 8 = 16, so rows 12 to 20 are tried.
    const double yc = double((a[3].y + a[17].y) * 0.5f / scale) - 8;
    const double xc = double((a[0].x + a[6].x) * 0.5f / scale) - 12;
    // From here on 0 means tested without a hit; the earlier -1 stays only when the memory was
    // missing.
    passed = 0;
    for (int32_t y = fa_truncD(yc - 4); y <= fa_truncD(yc + 4) && !passed; ++y)
      for (int32_t x = fa_truncD(xc - 4); x <= fa_truncD(xc + 4) && !passed; ++x) {
        if (x < 0 || y < 0 || x + 24 > 40 || y + 16 > 40) continue;
        uint32_t sum = 0;
        bool ok = true;
        for (int32_t k = 0; k < 6 && ok; ++k) {
          // Works like SetPasses with six steps: the scores add up, and the first total below its
          // threshold drops the window.
          sum += uint32_t(fa_classifierScore(s.cascade[k], S, Q, x, y, 24, 16));
          if (s.cascadeThresholds[k] * 8192.0f > float(int32_t(sum))) ok = false;
        }
        if (ok) passed = 1;
      }
  }
  // Both outcomes come through here, so the images go back to the pool whether or not the test
  // ran.
  MMemFree(pool, img);
  MMemFree(pool, sums);
  MMemFree(pool, squares);
  return passed;
}

void fa_mouthFinalIteration(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, int32_t it) {
  FaMouthSection &s = model->stage4;
  FaShape *B = s.shapes[2], *Bf = s.shapes[3];
  FaCandidate entries[kFaCandidateCapacity];
  {
    FaSimilarity t;
    // Brings B into the frame of the final mean: Bf receives the points there, s.extra the
    // matching image, and `t` the transform needed to go back.
    fa_enterLevel(model->grey, s.finalMean->shapes[0], B, Bf, &s.extra, &t);
    const int32_t sumW = s.extra.sums->width, sumH = s.extra.sums->height;
    // The radius is scaled by 24/32 first and by 26/32 afterwards, rounded down. A searchRadius of
    // 12 gives 9 both times (288 >> 5 and 312 >> 5), while 16 would give 12 and then 13.
    const int32_t r = it == 0 ? (c.searchRadius * 24) >> 5 : (c.searchRadius * 26) >> 5;
    for (int32_t i = 0; i < 20; ++i) {
      if (!c.stage4Flags[0][i]) continue;
      FaPoint &pt = Bf->points[i];
      const int32_t rx = fa_truncD(double(pt.x) + 0.5), ry = fa_truncD(double(pt.y) + 0.5);
      // Subtracting 6 turns the point into the corner of a 12 x 12 window around it. The sum image
      // is one wider than the picture, so with a width of 201 the last corner is 188 and that
      // window ends exactly at 200.
      const int32_t x0 = std::max(rx - r - 6, 0), x1 = std::min(rx + r - 6, sumW - 13);
      const int32_t y0 = std::max(ry - r - 6, 0), y1 = std::min(ry + r - 6, sumH - 13);
      FaCandidateList list{0, entries};
      int32_t scores[kFaScoreRun];
      for (int32_t cy = y0; cy <= y1; ++cy)
        for (int32_t from = x0; from <= x1; from += kFaScoreRun) {
          // A row is scored in pieces of at most kFaScoreRun windows, the size of `scores`; the
          // last piece is cut to what remains.
          const int32_t n = std::min(kFaScoreRun, x1 - from + 1);
          fa_classifierScoreRow(s.finalPass[i], s.extra.sums, s.extra.squares, from, cy, n, 12, 12, scores);
          // The offsets 1 and 2 here and the 5 added to the cluster corner below belong together:
          // a corner equal to the stored entry of window (x, y) puts the point at (x + 6, y + 7).
          // Changing one without the other shifts every point.
          for (int32_t k = 0; k < n; ++k) fa_candidateInsert(&list, scores[k], from + k + 1, cy + 2, 12, 12);
        }
      int32_t mx, my;
      // When no cluster is found the point keeps its place.
      if (fa_clusterCorner(pool, list, &mx, &my)) pt = {float(mx) + 5.0f, float(my) + 5.0f};
    }
    // The points go back to the working frame before the fit, since the model is fitted to B and
    // not to Bf.
    fa_applySimilarity(Bf, B, &t);
    if (c.useShapeModel) fa_fitShapeToModel(s.models[4], B, nullptr, nullptr, -1, 1.0f);
  }
}

namespace {

// The final pass over shape B with model 4.
void FinalPass(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, FeaturePoints95 *points) {
  // With firstLevel and lastLevel both 0 this is 1, so two iterations run, the second starting
  // from the shape the first has fitted.
  const int32_t last = 2 * (c.firstLevel - c.lastLevel) + 1;
  for (int32_t it = 0; it <= last; ++it) fa_mouthFinalIteration(model, pool, c, it);
  fa_writeShape(model->stage4.shapes[2], kOrderB, points);
}

FaPoint Blend(const FaPoint &a, const FaPoint &b) { return {0.7f * a.x + 0.3f * b.x, 0.7f * a.y + 0.3f * b.y}; }

// Constrains points of A through a partial model: `in` lists the shape's points, `back` the A
// index each shape entry goes back to (-1: not written back). False when the pool is exhausted.
bool Partial(MMemMgrHandle pool, FaShapeModel *model, const FaPoint *in, int32_t n, FaShape *A, const int32_t *back) {
  FaShape *part = fa_shapeCreate(pool, n);
  if (!part) return false;
  // The fit works on a copy. `in` may be A's own array, so A must not change until the whole part
  // has been fitted.
  std::memcpy(part->points, in, sizeof(FaPoint) * size_t(n));
  fa_fitShapeToModel(model, part, nullptr, nullptr, -1, 1.0f);
  for (int32_t i = 0; i < n; ++i)
    if (back[i] >= 0) A->points[back[i]] = part->points[i];
  fa_shapeFree(pool, &part);
  return true;
}

}  // namespace

// One step of the full search: project A into a level, move its points to the best windows, map
// them back, then constrain them by partial models. Each step starts from the A that the previous
// one left, so the iterations must run in order from 0.
int32_t fa_mouthSearchIteration(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, int32_t it) {
  FaMouthSection &s = model->stage4;
  FaShape *A = s.shapes[0], *Af = s.shapes[1];
  FaCandidate entries[kFaCandidateCapacity];
  {
    // Iterations 0 to 5 visit levels 2, 1, 0, 2, 1, 0. This cycle is fixed at three, so the pass
    // below changes at the return to level 2 only if the configuration spans exactly three levels.
    const int32_t level = 2 - it % 3;
    const int32_t pass = it / (c.firstLevel - c.lastLevel + 1);
    FaLevelImages &L = s.levels[level];
    FaSimilarity t;
    fa_enterLevel(model->grey, s.levelMeans->shapes[level], A, Af, &L, &t);
    const int32_t W = L.image->width, H = L.image->height;
    // Four zeros mean that no window has been set for the point.
    int32_t window[20][4] = {};
    const int32_t m = level == 0 ? 3 : 1;
    for (int32_t i : kVisit) {
      if (!Searched(pass, level, i)) continue;
      const FaPoint P = Af->points[i];
      const int32_t *w = window[i];
      int32_t x0, x1, y0, y1;
      if (!w[0] && !w[1] && !w[2] && !w[3]) {
        // Corners run from 16 before the point up to the point itself, which puts the window
        // centre within 8 pixels either way. P.x = 60 on the 100-pixel level gives x from 44 to
        // 60.
        x0 = std::max(fa_truncD(double(P.x) - 16), 0);
        x1 = fa_truncD(std::min(double(W - 17), double(P.x)));
        if (i == 13) {
          // Point 13 sits 4 below its window's top instead of 8, so its range is shifted down by 4
          // to stay even about the point.
          y0 = std::max(fa_truncD(double(P.y) - 12), 0);
          y1 = fa_truncD(std::min(double(H - 17), double(P.y) + 4));
        } else {
          y0 = std::max(fa_truncD(double(P.y) - 16), 0);
          y1 = fa_truncD(std::min(double(H - 17), double(P.y)));
        }
      } else {
        // A set window is a range of point positions, so the point's offset within its 16 x 16 box
        // is taken off to get corners.
        x0 = std::max(w[0] - 8, 0);
        x1 = std::min(w[1] - 8, W - 17);
        const int32_t shift = i == 13 ? 4 : 8;
        y0 = std::max(w[2] - shift, 0);
        y1 = std::min(w[3] - shift, H - 17);
      }
      // These six points also need the two side sets to pass 8 pixels left and right of the
      // window; only the score of set 0 ranks the candidate.
      const bool sides = i == 12 || i == 13 || i == 14 || i == 16 || i == 17 || i == 18;
      FaCandidateList list{0, entries};
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
          int32_t sum = 0, unused = 0;
          if (sides && (!SetPasses(s, 1, level, i, L, x - 8, y, &unused) || !SetPasses(s, 2, level, i, L, x + 8, y, &unused)))
            continue;
          if (!SetPasses(s, 0, level, i, L, x, y, &sum)) continue;
          fa_candidateInsert(&list, sum, x, y, 16, 16);
        }
      if (list.count == 0) continue;  // the point stays
      // With one or two candidates the first entry is used directly; clustering starts at three,
      // with the same entry as the starting value.
      int32_t cx = list.entries[0].v[0], cy = list.entries[0].v[1];
      if (list.count >= 3) fa_clusterCorner(pool, list, &cx, &cy);
      Af->points[i] = {float(cx + 8), float(i == 13 ? cy + 4 : cy + 8)};
      // A hit on 16, 17 or 18 fixes where its partner 14, 13 or 12 is looked for. If it has no
      // hit, the partner falls back to the range around its own position.
      const int32_t target = i == 16 ? 14 : i == 17 ? 13 : i == 18 ? 12 : -1;
      if (target >= 0) {
        window[target][0] = cx;
        window[target][1] = cx + 16;
        // The partner is sought above the hit. On level 0, cy = 100 puts the found point at 108
        // and allows the partner 88 to 104, that is 20 to 4 pixels higher; on the coarser levels
        // the range is 12 to 4.
        window[target][2] = cy - 4 * m;
        window[target][3] = cy + 4;
      }
    }
    fa_applySimilarity(Af, A, &t);
    if (!c.useShapeModel) return FA_OK;
    // A live view of A: the values read below already include what the first partial fit has
    // written back.
    const FaPoint *a = A->points;
    static constexpr int32_t kUpper[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    if (!Partial(pool, s.models[1], a, 12, A, kUpper)) return FA_ERR_MEMORY;
    const float w = a[6].x - a[0].x;
    // How far point 17 lies below the mean height of points 0 and 6, the two ends of the width
    // `w`.
    const float d = (a[6].y + a[0].y) * -0.5f + a[17].y;
    // Chooses between the two models for points 12 to 19: with w = 50 the open one is taken once d
    // exceeds 20.
    if (double(d) > double(w) / 2.5) {
      const FaPoint open[8] = {Blend(a[12], a[18]), Blend(a[13], a[17]), Blend(a[14], a[16]), a[15], a[16], a[17], a[18],
                               a[19]};
      static constexpr int32_t kBack[8] = {12, 13, 14, 15, 16, 17, 18, 19};
      if (!Partial(pool, s.models[3], open, 8, A, kBack)) return FA_ERR_MEMORY;
    } else {
      // Points 11, 7, 6 and 0 only support the fit. Their entries in kBack are -1, so they keep
      // the values the first model gave them.
      const FaPoint closed[12] = {a[11], Blend(a[12], a[18]), Blend(a[13], a[17]), Blend(a[14], a[16]), a[7], a[6],
                                  a[15], a[16], a[17], a[18], a[19], a[0]};
      static constexpr int32_t kBack[12] = {-1, 12, 13, 14, -1, -1, 15, 16, 17, 18, 19, -1};
      if (!Partial(pool, s.models[2], closed, 12, A, kBack)) return FA_ERR_MEMORY;
    }
  }
  return FA_OK;
}

namespace {

// The full search over shape A, levels 2, 1, 0 in two passes.
int32_t FullSearch(FaModel *model, MMemMgrHandle pool, const FaStageConfig &c, FeaturePoints95 *points) {
  const int32_t last = 2 * (c.firstLevel - c.lastLevel) + 1;
  for (int32_t it = 0; it <= last; ++it) {
    const int32_t rc = fa_mouthSearchIteration(model, pool, c, it);
    if (rc != FA_OK) return rc;
    // Every iteration overwrites the mouth points, so a later failure leaves those of an earlier
    // one in `points`; FA_RunStage4 puts the original set back.
    if (c.useShapeModel) fa_writeShape(model->stage4.shapes[0], kFaMouthOrderA, points);
  }
  return FA_OK;
}

}  // namespace

void fa_mapOrientation(const FeaturePoints95 *src, FeaturePoints95 *dst, const FaOrientation *o) {
  for (int32_t i = 0; i < 95; ++i) {
    // Differences are taken in 64 bits so that far-off coordinates can't overflow.
    const int64_t dx = int64_t(src->pt[i].x) - o->centreX, dy = int64_t(src->pt[i].y) - o->centreY;
    // Turns each point about the centre. With a = 0, b = 1 and centre (100, 100), the point (120,
    // 100) goes to (100, 80); a = 1, b = 0 changes nothing.
    dst->pt[i].x = int32_t(o->a * dx + o->b * dy + o->centreX);
    dst->pt[i].y = int32_t(-o->b * dx + o->a * dy + o->centreY);
  }
}

int32_t fa_resizeArea(MMemMgrHandle /*pool*/, int32_t sw, int32_t sh, int32_t sstride, int32_t dw, int32_t dh,
                      int32_t dstride, const uint8_t *src, uint8_t *dst, int32_t channels, int32_t sampleBytes) {
  if (sampleBytes != 1) return 0;
  if (dw <= 0 || dh <= 0 || !src || !dst || sw <= 0 || sh <= 0 || channels < 1) return -1;
  // Equal sizes are copied row by row, because either stride may be larger than a row's pixels.
  if (sw == dw && sh == dh) {
    for (int32_t y = 0; y < dh; ++y)
      std::memcpy(dst + ptrdiff_t(y) * dstride, src + ptrdiff_t(y) * sstride, size_t(dw) * size_t(channels));
    return 0;
  }
  if (sw % dw == 0 && sh % dh == 0) {
    // Whole ratios: the truncated mean of each block.
    const int32_t bx = sw / dw, by = sh / dh, area = bx * by;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x)
        for (int32_t ch = 0; ch < channels; ++ch) {
          int32_t sum = 0;
          for (int32_t v = 0; v < by; ++v) {
            const uint8_t *row = src + ptrdiff_t(y * by + v) * sstride;
            for (int32_t u = 0; u < bx; ++u) sum += row[(x * bx + u) * channels + ch];
          }
          dst[ptrdiff_t(y) * dstride + x * channels + ch] = uint8_t(sum / area);
        }
    return 0;
  }
  if (sw >= dw && sh >= dh) {
    // Other shrinking ratios: source pixels weighted by their coverage in 1/1024 units.
    for (int32_t y = 0; y < dh; ++y) {
      // The edges of the target pixel in 1/1024 source pixels. Shrinking 3 columns to 2, the first
      // target covers 0 to 1536: all of pixel 0 (weight 1024) and half of pixel 1 (512).
      const int64_t ya = int64_t(y) * sh * 1024 / dh, yb = int64_t(y + 1) * sh * 1024 / dh;
      for (int32_t x = 0; x < dw; ++x) {
        const int64_t xa = int64_t(x) * sw * 1024 / dw, xb = int64_t(x + 1) * sw * 1024 / dw;
        for (int32_t ch = 0; ch < channels; ++ch) {
          int64_t sum = 0, weight = 0;
          for (int64_t v = ya >> 10; v < sh && (v << 10) < yb; ++v) {
            // The overlap of source row v with the target pixel; rows at the edges count only in
            // part.
            const int64_t wy = std::min(yb, (v + 1) << 10) - std::max(ya, v << 10);
            const uint8_t *row = src + ptrdiff_t(v) * sstride;
            for (int64_t u = xa >> 10; u < sw && (u << 10) < xb; ++u) {
              const int64_t wx = std::min(xb, (u + 1) << 10) - std::max(xa, u << 10);
              sum += wx * wy * row[u * channels + ch];
              weight += wx * wy;
            }
          }
          dst[ptrdiff_t(y) * dstride + x * channels + ch] = uint8_t(weight ? sum / weight : 0);
        }
      }
    }
    return 0;
  }
  // A growing size: 10-bit linear weights at (i step + step / 2 - 512) / 1024, clamped.
  const int32_t stepX = sw * 1024 / dw, stepY = sh * 1024 / dh;
  for (int32_t y = 0; y < dh; ++y) {
    // The half-step terms line up pixel centres. Doubling the size gives a step of 512: target 0
    // lands at -256 and is clamped to 0, target 1 lands at 256, which is three quarters of pixel 0
    // and one quarter of pixel 1.
    const int32_t py = std::clamp(y * stepY + stepY / 2 - 512, 0, (sh - 1) * 1024);
    const int32_t y0 = py >> 10, y1 = std::min(y0 + 1, sh - 1), fy = py & 1023;
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t px = std::clamp(x * stepX + stepX / 2 - 512, 0, (sw - 1) * 1024);
      const int32_t x0 = px >> 10, x1 = std::min(x0 + 1, sw - 1), fx = px & 1023;
      for (int32_t ch = 0; ch < channels; ++ch) {
        const uint8_t *r0 = src + ptrdiff_t(y0) * sstride, *r1 = src + ptrdiff_t(y1) * sstride;
        const int32_t top = r0[x0 * channels + ch] * (1024 - fx) + r0[x1 * channels + ch] * fx;
        const int32_t bottom = r1[x0 * channels + ch] * (1024 - fx) + r1[x1 * channels + ch] * fx;
        // Two 10-bit weights are multiplied in, hence the shift by 20; the largest sum, 255 x 1024
        // x 1024, fits in 32 bits.
        dst[ptrdiff_t(y) * dstride + x * channels + ch] = uint8_t((top * (1024 - fy) + bottom * fy) >> 20);
      }
    }
  }
  return 0;
}

int32_t FA_RunStage4(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t, int32_t, int32_t, int32_t,
                     FeaturePoints95 *points, const FaStageConfig *config, int32_t, const FaOrientation *orientation,
                     const FaCrop *crop) {
  // Both are needed for the mapping at the end, and workWidth is its divisor, so this is checked
  // before any work starts.
  if (!orientation || !crop || crop->workWidth <= 0) return FA_ERR_MISSING;
  int32_t rc = fa_beginRun(model, 4, pool, work, points);
  if (rc != FA_OK) return rc;
  FaMouthSection &s = model->stage4;
  // A configuration from the caller replaces both built-in ones, so whichever route is taken uses
  // it.
  const FaStageConfig &mainConfig = config ? *config : *s.mainConfig;
  const FaStageConfig &finalConfig = config ? *config : *s.finalConfig;
  FeaturePoints95 before = *points;
  // Both shapes start from the points passed in, as the route is not known until the window test
  // has run.
  for (int32_t i = 0; i < 20; ++i) {
    s.shapes[0]->points[i] = {float(points->pt[kFaMouthOrderA[i]].x), float(points->pt[kFaMouthOrderA[i]].y)};
    s.shapes[2]->points[i] = {float(points->pt[kOrderB[i]].x), float(points->pt[kOrderB[i]].y)};
  }
  // The mouth-window test in the level-0 frame of shape A.
  FaSimilarity t;
  fa_enterLevel(model->grey, s.levelMeans->shapes[0], s.shapes[0], s.shapes[1], &s.levels[0], &t);
  const int32_t passed = fa_mouthWindowPasses(s, pool, s.shapes[1]);
  if (passed < 0) rc = FA_ERR_MEMORY;
  else if (passed) FinalPass(model, pool, finalConfig, points);
  else rc = FullSearch(model, pool, mainConfig, points);
  // Runs on success and on failure alike, so that whatever fa_beginRun set up is closed before any
  // return below.
  fa_endRun(model, pool);
  if (rc != FA_OK) {
    *points = before;
    return rc;
  }
  // Back through the quarter turn, then from working pixels to photo pixels.
  FeaturePoints95 turned = *points;
  fa_mapOrientation(&turned, points, orientation);
  // All 95 points are converted, not just the mouth, so afterwards `points` is in photo pixels and
  // can't be fed to a stage that expects working pixels.
  for (FeaturePoint &p : points->pt) {
    // Multiplies in 64 bits before dividing to keep precision: left 100, cropWidth 400, workWidth
    // 200 and p.x = 37 give 100 + 74 = 174. The same width ratio serves both axes.
    p.x = int32_t(crop->left + int64_t(crop->cropWidth) * p.x / crop->workWidth);
    p.y = int32_t(crop->top + int64_t(crop->cropWidth) * p.y / crop->workWidth);
  }
  return FA_OK;
}
