// The fit evidence of a finished shape: stage 1's own classifiers scored where the shape puts
// each point, on each level, on the working image the stages read.
#include <algorithm>
#include <cstring>

#include "fa_search.h"

namespace {

// Photo pixels back to working pixels: the crop's scale undone, then the quarter turn.
void ToWorking(const FeaturePoints95 &photo, const FaOrientation &o, const FaCrop &crop, FaShape *out) {
  for (int32_t i = 0; i < 95; ++i) {
    const double wx = double(photo.pt[i].x - crop.left) * crop.workWidth / crop.cropWidth;
    const double wy = double(photo.pt[i].y - crop.top) * crop.workWidth / crop.cropWidth;
    // The turn maps (dx, dy) to (a dx + b dy, -b dx + a dy); its inverse is the transpose.
    const double dx = wx - o.centreX, dy = wy - o.centreY;
    out->points[i] = {float(o.a * dx - o.b * dy + o.centreX), float(o.b * dx + o.a * dy + o.centreY)};
  }
}

}  // namespace

int32_t fa_fitEvidence(FaModel *model, MMemMgrHandle pool, const FaWorkImage *work, const FeaturePoints95 *photo,
                       const FaOrientation *orientation, const FaCrop *crop, FaFitEvidence *out) {
  if (!orientation || !crop || !out || crop->cropWidth <= 0 || crop->workWidth <= 0) return FA_ERR_MISSING;
  int32_t rc = fa_beginRun(model, 1, pool, work, photo);
  if (rc != FA_OK) return rc;
  FaSearchSection &s = model->stage1;
  ToWorking(*photo, *orientation, *crop, s.current);
  int64_t sum[8] = {};
  int32_t count[8] = {};
  for (int32_t level = 0; level < 3; ++level) {
    FaLevelImages &L = s.levels[level];
    FaSimilarity t;
    fa_enterLevel(model->grey, s.levelMeans->shapes[level], s.current, s.levelShape, &L, &t);
    const int32_t sumW = L.sums->width, sumH = L.sums->height;
    for (int32_t j = 0; j < 95; ++j) {
      const FaClassifier *cls = s.slots[level][j];
      if (!cls) continue;
      const FaPoint &pt = s.levelShape->points[j];
      const int32_t rx = fa_truncD(double(pt.x) + 0.5) - 4, ry = fa_truncD(double(pt.y) + 0.5) - 4;
      // The best window within a pixel of the point's own: the points are written rounded.
      int32_t best = INT32_MIN, scores[3];
      const int32_t cx0 = std::max(rx - 1, 0), n = std::min(rx + 1, sumW - 9) - cx0 + 1;
      for (int32_t cy = std::max(ry - 1, 0); cy <= std::min(ry + 1, sumH - 9) && n > 0; ++cy) {
        fa_classifierScoreRow(cls, L.sums, L.squares, cx0, cy, n, 8, 8, scores);
        for (int32_t k = 0; k < n; ++k) best = std::max(best, scores[k]);
      }
      if (best == INT32_MIN) best = 0;  // the point's windows lie outside the level image
      if (level > 0) {
        sum[5 + level] += best, ++count[5 + level];
        continue;
      }
      const int32_t g = j < 19 ? 0 : j < 39 ? 1 : j < 63 ? 2 : j < 75 ? 3 : 4;
      sum[g] += best, ++count[g];
      sum[5] += best, ++count[5];
    }
  }
  int32_t *fields[8] = {&out->contour, &out->brows, &out->eyes, &out->nose, &out->mouth, &out->all,
                        &out->level1, &out->level2};
  for (int g = 0; g < 8; ++g) *fields[g] = count[g] ? int32_t(sum[g] / count[g]) : 0;
  fa_endRun(model, pool);
  return FA_OK;
}
