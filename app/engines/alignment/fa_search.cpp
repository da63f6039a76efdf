// What the stage runners share: the warp words of a similarity, entering a pyramid level, and
// the clustering of a ten-best candidate list.
#include <cmath>

#include "fa_search.h"

// Each of a, b, tx and ty goes out twice, as a whole 16.16 number and as its fraction part alone,
// both truncated towards zero. For -1.25 the word is -81920 and the fraction -16384. A scaled
// value that is not finite or reaches 9.0e18 gives word 0, which keeps the cast within int64.
void fa_warpWords(const FaSimilarity &t, int64_t words[4], int32_t fractions[4]) {
  const float v[4] = {t.a, t.b, t.tx, t.ty};
  for (int i = 0; i < 4; ++i) {
    const float scaled = v[i] * 65536.0f;
    words[i] = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18f ? int64_t(scaled) : 0;
    fractions[i] = fa_truncToInt32((v[i] - std::trunc(v[i])) * 65536.0f);
  }
}

void fa_enterLevel(const FaByteImage *grey, const FaShape *levelMean, const FaShape *current, FaShape *levelShape,
                   FaLevelImages *level, FaSimilarity *transform) {
  // The fit comes first because the warp needs its transform, and the integrals last because they
  // sum the freshly warped image.
  fa_fitSimilarity(current, levelMean, nullptr, nullptr, levelShape, transform);
  int64_t words[4];
  int32_t fractions[4];
  fa_warpWords(*transform, words, fractions);
  fa_warpToLevel(grey, level->image, words, fractions);
  fa_buildIntegrals(level->image, level->sums, level->squares);
}

// On an empty list the result is false and cx and cy stay untouched. list.count must not exceed
// kFaCandidateCapacity, the size of the local arrays.
bool fa_clusterCorner(MMemMgrHandle pool, const FaCandidateList &list, int32_t *cx, int32_t *cy) {
  const int32_t n = list.count;
  if (n < 1) return false;
  float xy[2 * kFaCandidateCapacity];
  int32_t labels[kFaCandidateCapacity];
  for (int32_t i = 0; i < n; ++i) {
    xy[2 * i] = float(list.entries[i].v[0]);
    xy[2 * i + 1] = float(list.entries[i].v[1]);
  }
  fa_twoMeans(pool, xy, n, 2, 2, labels, 10, 1.0);
  int32_t count[2] = {0, 0};
  float sx[2] = {0, 0}, sy[2] = {0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = labels[i];
    ++count[c];
    // Sums in float, truncated after each addition.
    sx[c] = std::trunc(sx[c] + xy[2 * i]);
    sy[c] = std::trunc(sy[c] + xy[2 * i + 1]);
  }
  FaCandidate clusters[2];
  FaCandidateList order{0, clusters};
  for (int32_t c = 0; c < 2; ++c) {
    if (count[c] == 0) continue;  // an empty cluster has no centre and sorts last
    // The member count takes the score's place, so the sort ranks clusters by size. The centre is
    // an integer quotient: x values 10, 10 and 14 give 34 / 3 = 11.
    clusters[order.count++] = {count[c], {int32_t(sx[c]) / count[c], int32_t(sy[c]) / count[c], 10, 10}};
  }
  fa_candidateSort(&order);
  *cx = order.entries[0].v[0];
  *cy = order.entries[0].v[1];
  return true;
}

int32_t fa_beginRun(FaModel *model, int32_t stage, MMemMgrHandle pool, const FaWorkImage *work, const void *points) {
  if (!model || model->stage != stage || !work || !work->data || !points || work->width < 1 || work->height < 1)
    return FA_ERR_MISSING;
  // From here a failure frees what it took and leaves model->grey alone, so only a successful call
  // is paired with fa_endRun.
  void *block = MMemAlloc(pool, fa_byteImageBytes(work->width, work->height));
  if (!block) return FA_ERR_MEMORY;
  FaByteImage *grey = fa_byteImageInit(block, work->width, work->height);
  if (fa_greyFromWork(work->data, work->format, work->width, work->height, work->pitch, grey) != 0) {
    MMemFree(pool, block);
    return FA_ERR_FORMAT;
  }
  model->grey = grey;
  return FA_OK;
}

void fa_endRun(FaModel *model, MMemMgrHandle pool) {
  // The image header sits at the start of its pool block, so freeing model->grey frees the whole
  // block.
  MMemFree(pool, model->grey);
  model->grey = nullptr;
}

void fa_writeShape(const FaShape *shape, const int32_t *indices, FeaturePoints95 *points) {
  for (int32_t i = 0; i < shape->count; ++i) {
    FeaturePoint &p = points->pt[indices ? indices[i] : i];
    // The sum is made in double so that adding 0.5 is not rounded in float. Negative values do not
    // go to the nearest integer: 10.5 gives 11, but -2.7 gives -2.
    p.x = fa_truncD(double(shape->points[i].x) + 0.5);
    p.y = fa_truncD(double(shape->points[i].y) + 0.5);
  }
}
