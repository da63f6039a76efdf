// Runner helpers shared by the stage files.
#ifndef LUMETTA_ALIGNMENT_FA_SEARCH_H
#define LUMETTA_ALIGNMENT_FA_SEARCH_H

#include <cmath>
#include <cstdint>

#include "fa_stages.h"

// A double truncated towards zero to int32; NaN gives 0 and values beyond the range saturate.
inline int32_t fa_truncD(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// Checks the model (of `stage`), the working image and the points, and makes the grey copy in
// model->grey: 0, 3, 2 or 4.
int32_t fa_beginRun(FaModel *model, int32_t stage, MMemMgrHandle pool, const FaWorkImage *work, const void *points);
// Frees the grey copy.
void fa_endRun(FaModel *model, MMemMgrHandle pool);
// Writes shape point i to points[indices[i]] (or points[i]), each coordinate as trunc(v + 0.5).
void fa_writeShape(const FaShape *shape, const int32_t *indices, FeaturePoints95 *points);

#endif  // LUMETTA_ALIGNMENT_FA_SEARCH_H
