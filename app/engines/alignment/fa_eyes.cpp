// Stages 2 and 3: the left eye (points 39-50) and the right eye (51-62), each point moved on
// three pyramid levels to the centre of the larger of two clusters of its ten best windows.
#include <algorithm>

#include "fa_search.h"

// Reads s.current and writes it back, so each level starts from what the one before it left. The
// points are searched in s.levelShape, in level pixels, and t, filled on entry, serves to carry
// them back.
void fa_eyeLevel(FaModel *model, int32_t stage, MMemMgrHandle pool, const FaStageConfig &c, int32_t level) {
  FaSearchSection &s = stage == 2 ? model->stage2 : model->stage3;
  const uint8_t(*flags)[12] = stage == 2 ? c.stage2Flags : c.stage3Flags;
  FaCandidate entries[kFaCandidateCapacity];
  FaLevelImages &L = s.levels[level];
  FaSimilarity t;
  fa_enterLevel(model->grey, s.levelMeans->shapes[level], s.current, s.levelShape, &L, &t);
  const int32_t sumW = L.sums->width, sumH = L.sums->height;
  // Half the configured radius, rounded down: 7 gives 3, so at most 7 x 7 windows a point.
  const int32_t r = c.searchRadius >> 1;
  for (int32_t i = 0; i < 12; ++i) {
    const FaClassifier *cls = s.slots[level][i];
    // A skipped point is not searched here but still passes through the similarity and shape fit
    // below.
    if (!flags[level][i] || !cls) continue;
    FaPoint &pt = s.levelShape->points[i];
    const int32_t rx = fa_truncD(double(pt.x) + 0.5), ry = fa_truncD(double(pt.y) + 0.5);
    // Corners lie 5 before the centre of a 10 x 10 window. The sums are one wider than the image:
    // for 100 pixels sumW is 101 and the last corner 90, covering 90 to 99. Near a border the
    // range may be empty, and so is the list.
    const int32_t x0 = std::max(rx - r - 5, 0), x1 = std::min(rx + r - 5, sumW - 11);
    const int32_t y0 = std::max(ry - r - 5, 0), y1 = std::min(ry + r - 5, sumH - 11);
    FaCandidateList list{0, entries};
    int32_t scores[kFaScoreRun];
    for (int32_t cy = y0; cy <= y1; ++cy)
      for (int32_t from = x0; from <= x1; from += kFaScoreRun) {
        const int32_t n = std::min(kFaScoreRun, x1 - from + 1);
        fa_classifierScoreRow(cls, L.sums, L.squares, from, cy, n, 10, 10, scores);
        for (int32_t k = 0; k < n; ++k) fa_candidateInsert(&list, scores[k], from + k + 1, cy + 2, 10, 10);
      }
    int32_t mx, my;
    // Without a cluster the point keeps its place.
    if (fa_clusterCorner(pool, list, &mx, &my)) pt = {float(mx) + 5.0f, float(my) + 5.0f};
  }
  fa_applySimilarity(s.levelShape, s.current, &t);
  if (c.useShapeModel) fa_fitShapeToModel(s.shapeModel, s.current, nullptr, nullptr, c.shapeModes, 1.0f);
}

namespace {

// Points are written only after the last level; a failed fa_beginRun returns before that and
// without fa_endRun.
int32_t RunEye(FaModel *model, int32_t stage, MMemMgrHandle pool, const FaWorkImage *work, FeaturePoints95 *points,
               const FaStageConfig *config) {
  const int32_t rc = fa_beginRun(model, stage, pool, work, points);
  if (rc != FA_OK) return rc;
  FaSearchSection &s = stage == 2 ? model->stage2 : model->stage3;
  const FaStageConfig &c = config ? *config : *s.config;
  const int32_t first = stage == 2 ? 39 : 51;
  for (int32_t i = 0; i < 12; ++i)
    s.current->points[i] = {float(points->pt[first + i].x), float(points->pt[first + i].y)};

  // Runs from coarse to fine; levels outside 0 to 2 have no images or flags.
  for (int32_t level = c.firstLevel; level >= c.lastLevel; --level) {
    if (level < 0 || level > 2) continue;
    fa_eyeLevel(model, stage, pool, c, level);
  }
  // Must list the same points, in the same order, as the copy from `first` above.
  static constexpr int32_t kLeft[12] = {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
  static constexpr int32_t kRight[12] = {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
  fa_writeShape(s.current, stage == 2 ? kLeft : kRight, points);
  fa_endRun(model, pool);
  return FA_OK;
}

}  // namespace

// The search starts from the eye points already in `points`; the unnamed arguments are ignored.
int32_t FA_RunStage2(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t, int32_t, int32_t, int32_t,
                     FeaturePoints95 *points, const FaStageConfig *config, int32_t) {
  return RunEye(model, 2, pool, work, points, config);
}

int32_t FA_RunStage3(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, int32_t, int32_t, int32_t, int32_t,
                     FeaturePoints95 *points, const FaStageConfig *config, int32_t) {
  return RunEye(model, 3, pool, work, points, config);
}
