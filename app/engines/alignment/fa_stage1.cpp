// Stage 1: the locator's 16 key points, the placement of the mean face in the box, the
// construction of all 95 points from the key points, and the search of every point on three
// pyramid levels with the stage-1 classifiers, each level constrained by the shape model.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fa_search.h"
#include "kpl_locate.h"

// The keys are copied out whatever KPL_Locate returns, so the caller must check the result before
// using them.
int32_t fa_locateKeyPoints(MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t keys[16][2]) {
  auto *block = static_cast<KplPoint *>(MMemAlloc(pool, 16 * sizeof(KplPoint)));
  if (!block) return FA_ERR_MEMORY;
  // Zeroed so that a key the locator does not write reads as (0, 0) and not as old pool contents.
  std::memset(block, 0, 16 * sizeof(KplPoint));
  const KplInputImage image{work->width, work->height, 0x501, work->pitch, work->data};
  // The locator takes the box as two corners, hence x + width and y + height.
  const KplLocateParams params{x, y, x + width, y + height, 1, block, 8};
  const int32_t rc = KPL_Locate(pool, &image, &params, nullptr, nullptr);
  for (int32_t i = 0; i < 16; ++i) {
    keys[i][0] = block[i].x;
    keys[i][1] = block[i].y;
  }
  MMemFree(pool, block);
  return rc;
}

namespace {

// Point i of the construction.
struct P {
  // Points at the caller's array, so a point set by one rule is at once visible to the rules that
  // read it later.
  int32_t (*p)[2];
  int32_t &x(int i) { return p[i][0]; }
  int32_t &y(int i) { return p[i][1]; }
  void set(int i, int32_t px, int32_t py) { p[i][0] = px, p[i][1] = py; }
};

// The brow rules from a to b into points first, first + 1, first + 2 (upper edge), first + 3
// (upper end), lower + 0..2 (lower edge, from b's side back) and lowerEnd.
void Brow(P &p, const int32_t a[2], const int32_t b[2], int u0, int u3, int l0, int lEnd) {
  // The edges lie o, about 15% of the brow's width, above and below the line from a to b. With a =
  // (100, 200) and b = (180, 204), o is 12, the upper points are (120, 189), (140, 190), (160,
  // 191) and the upper end is (170, 197). The upper points must be set first, since the ends and
  // the lower edge read them.
  const int32_t dx = b[0] - a[0], dy = b[1] - a[1], o = (dx * 154) >> 10;
  p.set(u0, a[0] + (dx >> 2), a[1] + (dy >> 2) - o);
  p.set(u0 + 1, a[0] + (dx >> 1), a[1] + (dy >> 1) - o);
  p.set(u0 + 2, a[0] + ((3 * dx) >> 2), a[1] + ((3 * dy) >> 2) - o);
  p.set(u3, (b[0] + p.x(u0 + 2)) / 2, (p.y(u0 + 2) + b[1]) / 2);
  p.set(l0, p.x(u0 + 2), a[1] + ((3 * dy) >> 2) + o);
  p.set(l0 + 1, p.x(u0 + 1), a[1] + (dy >> 1) + o);
  p.set(l0 + 2, p.x(u0), a[1] + (dy >> 2) + o);
  p.set(lEnd, (b[0] + p.x(u0 + 2)) / 2, (p.y(l0) + b[1]) / 2);
}

// The lid points of an eye from a to b: upper u0..u0+2, lower l0..l0+2 (l0 under u0 + 2).
void Lids(P &p, const int32_t a[2], const int32_t b[2], int u0, int l0) {
  // A quarter of the eye's width serves as the step along x and as the lid's distance from the
  // axis. For a = (100, 200) and b = (140, 200) the upper lid is at y 190 and the lower at 210,
  // over x 110, 120 and 130.
  const int32_t dx = b[0] - a[0], dy = b[1] - a[1], q = dx >> 2;
  p.set(u0, a[0] + q, a[1] + (dy >> 2) - q);
  p.set(u0 + 1, a[0] + (dx >> 1), a[1] + (dy >> 1) - q);
  p.set(u0 + 2, a[0] + ((3 * dx) >> 2), a[1] + ((3 * dy) >> 2) - q);
  p.set(l0, p.x(u0 + 2), a[1] + ((3 * dy) >> 2) + q);
  p.set(l0 + 1, p.x(u0 + 1), a[1] + (dy >> 1) + q);
  p.set(l0 + 2, p.x(u0), a[1] + (dy >> 2) + q);
}

int32_t F(double v) { return fa_truncD(v); }

}  // namespace

// Every point first gets its mean-face place, then rules overwrite it from the keys and from
// points already set, so the order of the blocks is part of the result. Factors over 1024 are
// applied with >> 10, which rounds negative products down, while / 2 rounds towards zero; swapping
// one for the other shifts points by a pixel.
void fa_constructPoints(const int32_t k[16][2], int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t out[95][2]) {
  P p{out};
  // 1. The placed mean face, in float.
  for (int j = 0; j < 95; ++j)
    p.set(j, fa_truncToInt32(float(bx) + float(bw) * kFaPlacementFace[j][0]),
          fa_truncToInt32(float(by) + float(bh) * kFaPlacementFace[j][1]));
  // 2. Chin and cheeks when plausible.
  if (double(k[14][1] - k[11][1]) > 0.6 * double(by + bh - k[11][1])) p.set(9, k[14][0], k[14][1]);
  // A cheek key counts only when it lies less than 1.2 eye widths from the eye's outer corner in
  // x. With an eye 40 wide the limit is 48; otherwise the mean-face point stays.
  if (1.2 * double(k[3][0] - k[0][0]) > double(std::abs(k[0][0] - k[12][0]))) p.set(4, k[12][0], k[12][1]);
  if (1.2 * double(k[7][0] - k[4][0]) > double(std::abs(k[13][0] - k[7][0]))) p.set(14, k[13][0], k[13][1]);
  // 3. Direct points.
  static constexpr int kDirect[11][2] = {{19, 1}, {24, 2}, {29, 5}, {34, 6}, {39, 0}, {45, 3},
                                         {51, 4}, {57, 7}, {75, 8}, {78, 9}, {81, 10}};
  // Pairs are {point, key}. Keys 11 to 15 are missing here because they have rules of their own.
  for (const auto &d : kDirect) p.set(d[0], k[d[1]][0], k[d[1]][1]);
  // Lowered by a third of the distance between keys 9 and 11: heights 300 and 330 give 340.
  p.set(84, k[11][0], k[11][1] + (k[11][1] - k[9][1]) / 3);
  // 4. The contour; points 31, 35 and 47 are still placed here.
  {
    // Brow and Lids later overwrite 31, 35 and 47, so this block and its mirror below must run
    // before them.
    const int32_t d = p.x(9) - p.x(4), q = p.y(4) - ((p.y(35) + k[1][1]) >> 1);
    static constexpr int32_t c[4] = {164, 123, 82, 41}, cy[4] = {819, 614, 410, 205};
    for (int i = 0; i < 4; ++i) {
      const int32_t v = p.x(4) - ((d * c[i]) >> 10);
      // A point beyond the box edge is pulled back four fifths of the way: with bx = 100, v = 90
      // becomes 98.
      p.set(i, F(0.2 * v + 0.8 * std::max(v, bx)), p.y(4) - ((q * cy[i]) >> 10));
    }
  }
  {
    // Height runs ahead of x (26% down at 12% across, 92% at 72%), which bends the jaw outwards
    // from the straight line between 4 and 9.
    const int32_t d = p.x(9) - p.x(4), e = p.y(9) - p.y(4);
    static constexpr int32_t c[4] = {123, 287, 492, 737};
    const int32_t ys[4] = {p.y(4) + ((e * 266) >> 10), p.y(4) + (e >> 1), p.y(4) + ((3 * e) >> 2),
                           p.y(4) + ((e * 942) >> 10)};
    for (int i = 0; i < 4; ++i) p.set(5 + i, p.x(4) + ((d * c[i]) >> 10), ys[i]);
  }
  {
    const int32_t d = p.x(14) - p.x(9), e = p.y(14) - p.y(9);
    static constexpr int32_t c[4] = {246, 471, 676, 901}, cy[4] = {61, 205, 430, 737};
    for (int i = 0; i < 4; ++i) p.set(10 + i, p.x(9) + ((d * c[i]) >> 10), p.y(9) + ((e * cy[i]) >> 10));
  }
  {
    const int32_t d = p.x(14) - p.x(9), q = p.y(14) - ((p.y(47) + p.y(31)) >> 1);
    static constexpr int32_t c[4] = {41, 82, 123, 164}, cy[4] = {205, 410, 614, 819};
    for (int i = 0; i < 4; ++i) {
      const int32_t v = p.x(14) + ((d * c[i]) >> 10);
      p.set(15 + i, F(0.2 * v + 0.8 * std::min(v, bx + bw)), p.y(14) - ((q * cy[i]) >> 10));
    }
  }
  // Brows.
  Brow(p, k[1], k[2], 20, 23, 26, 25);
  Brow(p, k[5], k[6], 30, 33, 36, 35);
  // Eyes.
  {
    const int32_t *a = k[0], *b = k[3];
    const int32_t q = (b[0] - a[0]) >> 2;
    Lids(p, a, b, 41, 47);
    // Point 41 has x = a + q, so this is the midpoint of a and 41: a = 100 and q = 10 give 105.
    // Point 62 uses the same form.
    p.set(40, (q + 2 * a[0]) / 2, (p.y(41) + a[1]) / 2);
    p.set(44, (p.x(43) + b[0]) / 2, (p.y(43) + b[1]) / 2);
    p.set(46, p.x(44), (p.y(47) + b[1]) / 2);
    p.set(50, (p.x(41) + a[0]) / 2, (p.y(49) + a[1]) / 2);
  }
  {
    const int32_t *a = k[4], *b = k[7];
    const int32_t q = (b[0] - a[0]) >> 2;
    Lids(p, a, b, 53, 59);
    p.set(52, (p.x(53) + a[0]) / 2, (p.y(53) + a[1]) / 2);
    p.set(56, (p.x(55) + b[0]) / 2, (p.y(55) + b[1]) / 2);
    p.set(58, p.x(56), (p.y(59) + b[1]) / 2);
    p.set(62, (q + 2 * a[0]) / 2, (p.y(61) + a[1]) / 2);
  }
  // Nose.
  {
    // Widths scale with s, the gap between the inner eye corners, and heights with the drop from
    // each side's own corner to key 15, so a tilted face keeps its two sides apart. With corners
    // at x 140 and 180, the bridge lies at 150 and 170.
    const double s = p.x(51) - p.x(45), tx = k[15][0], ty = k[15][1];
    const double x45 = p.x(45), y45 = p.y(45), x51 = p.x(51), y51 = p.y(51);
    const int32_t bridgeL = F(x45 + 0.25 * s), bridgeR = F(x51 - 0.25 * s);
    p.set(63, bridgeL, p.y(45));
    p.set(64, bridgeL, F(y45 + 0.3 * (ty - y45)));
    p.set(65, bridgeL, F(y45 + 0.4 * (ty - y45)));
    p.set(66, F(tx - 0.5 * s), F(ty - 0.2 * (ty - y45)));
    p.set(67, F(tx - 0.5 * s), k[15][1]);
    p.set(68, F(tx - 0.2 * (tx - x45)), F(ty + 0.2 * (ty - y45)));
    p.set(69, F(tx - 0.2 * (tx - x51)), F(ty + 0.2 * (ty - y51)));
    p.set(70, F(tx + 0.5 * s), k[15][1]);
    p.set(71, F(tx + 0.5 * s), F(ty - 0.2 * (ty - y51)));
    p.set(72, bridgeR, F(y51 + 0.4 * (ty - y51)));
    p.set(73, bridgeR, F(y51 + 0.3 * (ty - y51)));
    p.set(74, bridgeR, p.y(51));
  }
  // Lips.
  p.set(76, p.x(75) + (((p.x(78) - p.x(75)) * 341) >> 10), p.y(75) + ((p.y(78) - p.y(75)) >> 1));
  // Two thirds across and five sixths of the way in height: from (130, 300) to (160, 288) this
  // gives (150, 290).
  p.set(77, p.x(75) + (((p.x(78) - p.x(75)) * 683) >> 10), p.y(75) + (((p.y(78) - p.y(75)) * 853) >> 10));
  p.set(79, p.x(78) + (((p.x(81) - p.x(78)) * 341) >> 10), p.y(78) + (((p.y(81) - p.y(78)) * 171) >> 10));
  p.set(80, p.x(78) + (((p.x(81) - p.x(78)) * 683) >> 10), p.y(78) + ((p.y(81) - p.y(78)) >> 1));
  p.set(82, p.x(81) - (((p.x(81) - p.x(84)) * 341) >> 10), p.y(81) - (((p.y(81) - p.y(84)) * 853) >> 10));
  p.set(83, p.x(81) - (((p.x(81) - p.x(84)) * 683) >> 10), p.y(84));
  p.set(85, p.x(84) - (((p.x(84) - p.x(75)) * 341) >> 10), p.y(84) - (((p.y(84) - p.y(75)) * 68) >> 10));
  p.set(86, p.x(84) - (((p.x(84) - p.x(75)) * 683) >> 10), p.y(84) - (((p.y(84) - p.y(75)) * 341) >> 10));
  {
    // The inner lip corners sit an eighth of the mouth's width inside the outer ones.
    const int32_t m = (p.x(81) - p.x(75)) >> 3;
    p.set(87, p.x(75) + m, p.y(75));
    p.set(91, p.x(81) - m, p.y(81));
    const int32_t u = p.x(91) - p.x(87), g = (p.y(84) - p.y(78)) >> 2;
    p.set(88, p.x(87) + (u >> 2), p.y(77) + g);
    p.set(89, p.x(87) + (u >> 1), p.y(78) + g);
    p.set(90, p.x(87) + ((3 * u) >> 2), p.y(79) + g);
    // The upper inner points lie a quarter of the lip height below the upper edge, the lower ones
    // 45% above the lower edge. For heights 288 and 328 the middle points are at 298 and 310,
    // which leaves the mouth slightly open.
    const int32_t z = ((p.y(84) - p.y(78)) * 461) >> 10;
    p.set(92, p.x(90), p.y(84) - z);
    p.set(93, p.x(89), p.y(84) - z);
    p.set(94, p.x(88), p.y(85) - z);
  }
}

// The reach depends on the group of points: three quarters of searchRadius for the contour, half
// for the brows, a fixed 6 for eyes and nose, all of it for the mouth. A searchRadius of 10 gives
// 7, 5, 6 and 10.
int32_t fa_stage1Radius(int32_t j, int32_t searchRadius) {
  if (j <= 18) return (searchRadius * 24) >> 5;
  if (j <= 38) return searchRadius >> 1;
  if (j <= 74) return 6;
  return searchRadius;
}

void fa_stage1Level(FaModel *model, const FaStageConfig &c, int32_t level) {
  FaSearchSection &s = model->stage1;
  FaLevelImages &L = s.levels[level];
  FaSimilarity t;
  fa_enterLevel(model->grey, s.levelMeans->shapes[level], s.current, s.levelShape, &L, &t);
  const int32_t sumW = L.sums->width, sumH = L.sums->height;
  for (int32_t j = 0; j < 95; ++j) {
    const FaClassifier *cls = s.slots[level][j];
    // A point that is skipped keeps its place in the level and still takes part in the mapping
    // back and the model fit.
    if (!c.stage1Flags[level][j] || !cls) continue;
    FaPoint &pt = s.levelShape->points[j];
    // The centre is taken once, before pt is overwritten, so a better score does not move the
    // window being searched.
    const int32_t rx = fa_truncD(double(pt.x) + 0.5), ry = fa_truncD(double(pt.y) + 0.5);
    const int32_t r = fa_stage1Radius(j, c.searchRadius);
    // Corners of an 8 by 8 window, 4 left of and above its centre. The limit sumW - 9 keeps corner
    // + 8 within the integral image: rx = 30 and r = 6 give corners 20 to 32. If clamping leaves
    // no corner, the point stays put.
    const int32_t x0 = std::max(rx - r - 4, 0), x1 = std::min(rx + r - 4, sumW - 9);
    const int32_t y0 = std::max(ry - r - 4, 0), y1 = std::min(ry + r - 4, sumH - 9);
    // Starting at 0 means only a positive score moves the point; among equal scores the first in
    // row order wins.
    int32_t best = 0, scores[kFaScoreRun];
    for (int32_t cy = y0; cy <= y1; ++cy)
      for (int32_t from = x0; from <= x1; from += kFaScoreRun) {
        const int32_t n = std::min(kFaScoreRun, x1 - from + 1);
        fa_classifierScoreRow(cls, L.sums, L.squares, from, cy, n, 8, 8, scores);
        for (int32_t k = 0; k < n; ++k)
          if (scores[k] > best) {
            best = scores[k];
            pt = {float(from + k + 4), float(cy + 4)};
          }
      }
  }
  // Back through the same transform before the model fit, which works on s.current, the shape the
  // next level starts from.
  fa_applySimilarity(s.levelShape, s.current, &t);
  if (c.useShapeModel) fa_fitShapeToModel(s.shapeModel, s.current, nullptr, nullptr, c.shapeModes, 1.0f);
}

// The caller's points are written only at the very end, so a failed run leaves them as they were.
// Every exit after fa_beginRun succeeds must call fa_endRun.
int32_t FA_RunStage1(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t x, int32_t y, int32_t width,
                     int32_t height, FeaturePoints95 *points, const FaStageConfig *config, int32_t /*reserved*/) {
  int32_t rc = fa_beginRun(model, 1, pool, work, points);
  if (rc != FA_OK) return rc;
  FaSearchSection &s = model->stage1;
  const FaStageConfig &c = config ? *config : *s.config;
  int32_t keys[16][2];
  auto *built = static_cast<int32_t(*)[2]>(MMemAlloc(pool, sizeof(int32_t) * 95 * 2));
  if (!built) {
    fa_endRun(model, pool);
    return FA_ERR_MEMORY;
  }
  rc = fa_locateKeyPoints(pool, work, x, y, width, height, keys);
  if (rc != 0) {
    MMemFree(pool, built);
    fa_endRun(model, pool);
    return rc;
  }
  fa_constructPoints(keys, x, y, width, height, built);
  for (int32_t j = 0; j < 95; ++j) s.current->points[j] = {float(built[j][0]), float(built[j][1])};
  MMemFree(pool, built);

  // Levels run downwards, each refining the s.current left by the one before. Numbers outside 0 to
  // 2 are passed over, so firstLevel 4 and lastLevel 0 run 2, 1, 0.
  for (int32_t level = c.firstLevel; level >= c.lastLevel; --level) {
    if (level < 0 || level > 2) continue;  // only three levels exist
    fa_stage1Level(model, c, level);
  }
  fa_writeShape(s.current, nullptr, points);
  fa_endRun(model, pool);
  return FA_OK;
}
