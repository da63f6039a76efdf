// Alignment numeric kit: shapes and shape sets in the pool, the point-distribution model with
// its projection, the least-squares similarity fit, fast square root, inverse square root and
// reciprocal, the best-ten candidate list and the two-cluster k-means.
//
// Every float step stays in single precision in the order written: the stages' trained tables
// and the tests' transcriptions depend on it.
#include <bit>
#include <cstring>

#include "fa_internal.h"

// Provides the numeric helpers of the alignment engine: shapes held in a caller's pool, a
// statistical shape model, a similarity fit, fast float functions, a short ranked list and a small
// clustering. Fitting a shape to a model ties the middle part together: the similarity fit brings
// the shape into the model's frame, the projection limits its coefficients and rebuilds it, and
// the transform carries it back. That path writes to scratch space inside the model, so one model
// serves one fit at a time. Shapes and sets come from pool allocations, while a model is laid over
// one block the caller supplies.
FaShape *fa_shapeCreate(MMemMgrHandle pool, int32_t n) {
  if (n < 0) return nullptr;
  auto *shape = static_cast<FaShape *>(MMemAlloc(pool, sizeof(FaShape)));
  if (!shape) return nullptr;
  std::memset(shape, 0, sizeof *shape);
  shape->count = n;
  if (n > 0) {
    shape->points = static_cast<FaPoint *>(MMemAlloc(pool, sizeof(FaPoint) * size_t(n)));
    if (!shape->points) {
      MMemFree(pool, shape);
      return nullptr;
    }
    std::memset(shape->points, 0, sizeof(FaPoint) * size_t(n));
  }
  return shape;
}

// Takes the address of the caller's pointer so that it can be nulled, which makes a second call
// with the same variable do nothing.
void fa_shapeFree(MMemMgrHandle pool, FaShape **shape) {
  if (!shape || !*shape) return;
  MMemFree(pool, (*shape)->points);
  MMemFree(pool, *shape);
  *shape = nullptr;
}

FaShapeSet *fa_shapeSetCreate(MMemMgrHandle pool, int32_t count, int32_t n) {
  if (count < 0) return nullptr;
  auto *set = static_cast<FaShapeSet *>(MMemAlloc(pool, sizeof(FaShapeSet)));
  if (!set) return nullptr;
  // The count grows only as shapes are created, so it tells how many entries of the table are
  // valid at each moment.
  set->count = 0;
  set->shapes = nullptr;
  if (count > 0) {
    set->shapes = static_cast<FaShape **>(MMemAlloc(pool, sizeof(FaShape *) * size_t(count)));
    if (!set->shapes) {
      MMemFree(pool, set);
      return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
      set->shapes[i] = fa_shapeCreate(pool, n);
      if (!set->shapes[i]) {
        // When shape i fails, the count is still i, so the release covers shapes 0 to i-1, the
        // table and the record, and never reads an unset entry.
        fa_shapeSetFree(pool, &set);
        return nullptr;
      }
      set->count = i + 1;
    }
  }
  return set;
}

void fa_shapeSetFree(MMemMgrHandle pool, FaShapeSet **set) {
  if (!set || !*set) return;
  // Shapes go first, then the table, then the record, because each is reached through the next.
  for (int32_t i = 0; i < (*set)->count; ++i) fa_shapeFree(pool, &(*set)->shapes[i]);
  MMemFree(pool, (*set)->shapes);
  MMemFree(pool, *set);
  *set = nullptr;
}

void fa_shapeScale(const FaShape *src, FaShape *dst, float factor) {
  for (int32_t i = 0; i < src->count; ++i) {
    dst->points[i].x = src->points[i].x * factor;
    dst->points[i].y = src->points[i].y * factor;
  }
}

namespace {

// The areas after the model header, in block order. Pointers are 8-byte aligned: the float
// areas before the row table are padded to a multiple of 8 bytes.
size_t Pad8(size_t v) { return (v + 7) & ~size_t(7); }

// Byte offsets from the start of the block; total is the block's size.
struct ModelAreas {
  size_t meanPoints, workRecord, workPoints, perPoint, eigenvalues, b, lower, upper, rowTable, rows, total;
};

// The size query and the initialiser both use these offsets, so they cannot disagree. With 8-byte
// pointers, n = 3 and m = 2, the header takes 128 bytes, the mean points start at 128, the work
// record at 152, the row table at 248 and the rows at 296, for a total of 344.
ModelAreas Areas(int32_t n, int32_t m) {
  ModelAreas a{};
  size_t at = Pad8(sizeof(FaShapeModel));
  a.meanPoints = at;
  at = Pad8(at + sizeof(FaPoint) * size_t(n));
  a.workRecord = at;
  at = Pad8(at + sizeof(FaShape));
  a.workPoints = at;
  at = Pad8(at + sizeof(FaPoint) * size_t(n));
  a.perPoint = at;
  at += sizeof(float) * size_t(n);
  a.eigenvalues = at;
  at += sizeof(float) * size_t(m);
  a.b = at;
  at += sizeof(float) * size_t(m);
  a.lower = at;
  at += sizeof(float) * size_t(m);
  a.upper = at;
  // The float areas hold n + 4m values, which may be an odd number; 11 floats are 44 bytes and are
  // padded to 48 so that the row pointers are aligned.
  at = Pad8(at + sizeof(float) * size_t(m));
  a.rowTable = at;
  at += sizeof(float *) * size_t(2 * n);
  a.rows = at;
  at += sizeof(float) * size_t(2 * n) * size_t(m);
  a.total = at;
  return a;
}

}  // namespace

size_t fa_shapeModelBytes(int32_t n, int32_t m) { return Areas(n, m).total; }

// The block must be aligned for pointers and hold fa_shapeModelBytes(n, m) bytes. Only the mean
// and work points are cleared; per-point values, eigenvalues, coefficients, limits and rows keep
// whatever the block held until the caller fills them.
FaShapeModel *fa_shapeModelInit(void *block, int32_t n, int32_t m, float factor) {
  const ModelAreas a = Areas(n, m);
  auto *base = static_cast<uint8_t *>(block);
  auto *model = static_cast<FaShapeModel *>(block);
  model->spare = 0;
  model->n = n;
  model->m = m;
  model->factor = factor;
  // This points into the same block, so a byte copy of a model would still refer to the original.
  model->mean = &model->meanRecord;
  model->meanRecord.count = n;
  model->meanRecord.points = reinterpret_cast<FaPoint *>(base + a.meanPoints);
  model->meanRecord.spare = 0;
  std::memset(model->meanRecord.points, 0, sizeof(FaPoint) * size_t(n));
  model->work = reinterpret_cast<FaShape *>(base + a.workRecord);
  model->work->count = n;
  model->work->points = reinterpret_cast<FaPoint *>(base + a.workPoints);
  model->work->spare = 0;
  std::memset(model->work->points, 0, sizeof(FaPoint) * size_t(n));
  model->perPoint = reinterpret_cast<float *>(base + a.perPoint);
  model->eigenvalues = reinterpret_cast<float *>(base + a.eigenvalues);
  model->b = reinterpret_cast<float *>(base + a.b);
  model->lower = reinterpret_cast<float *>(base + a.lower);
  model->upper = reinterpret_cast<float *>(base + a.upper);
  model->rows = reinterpret_cast<float **>(base + a.rowTable);
  auto *rows = reinterpret_cast<float *>(base + a.rows);
  for (int32_t i = 0; i < 2 * n; ++i) model->rows[i] = rows + size_t(i) * size_t(m);
  model->transform = {};
  return model;
}

// Solves the weighted normal equations in closed form from eight running sums. For source (0, 0),
// (2, 0) and target (1, 1), (1, 5): w = 2, z = 4, c1 = 2, c2 = 10 and d = 4, giving a = 0, b = 2,
// tx = 1, ty = 1.
int32_t fa_fitSimilarity(const FaShape *target, const FaShape *source, const float *weights, const int32_t *mask,
                         FaShape *out, FaSimilarity *transform) {
  const int32_t n = target->count;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, z = 0, w = 0, c1 = 0, c2 = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (mask && !mask[i]) continue;
    float ax = target->points[i].x, ay = target->points[i].y;
    float bx = source->points[i].x, by = source->points[i].y;
    float wi = 1.0f;
    if (weights) {
      wi = weights[i];
    } else {
      // Unweighted fits work on whole coordinates, truncated towards zero.
      ax = float(fa_truncToInt32(ax));
      ay = float(fa_truncToInt32(ay));
      bx = float(fa_truncToInt32(bx));
      by = float(fa_truncToInt32(by));
    }
    x1 += wi * ax;
    y1 += wi * ay;
    x2 += wi * bx;
    y2 += wi * by;
    z += wi * (bx * bx + by * by);
    w += wi;
    c1 += wi * (bx * ax + by * ay);
    c2 += wi * (bx * ay - by * ax);
  }
  // In exact arithmetic d is zero when the used source points coincide or none is used; the
  // transform then stays all zero and the division is skipped.
  const float d = w * z - x2 * x2 - y2 * y2;
  FaSimilarity t{};
  if (d != 0.0f) {
    t.a = (w * c1 - x1 * x2 - y1 * y2) / d;
    t.b = (w * c2 + x1 * y2 - y1 * x2) / d;
    t.tx = (c2 * y2 + x1 * z - c1 * x2) / d;
    t.ty = (y1 * z - c1 * y2 - c2 * x2) / d;
  }
  *transform = t;
  if (out) {
    const float q = t.a * t.a + t.b * t.b;
    // A zero transform has no inverse; with s = 1 the mapped points simply become (0, 0).
    const float s = q == 0.0f ? 1.0f : 1.0f / q;
    // Masked points are mapped back as well, and from their untruncated coordinates.
    for (int32_t i = 0; i < n; ++i) {
      const float dx = target->points[i].x - t.tx, dy = target->points[i].y - t.ty;
      out->points[i].x = s * (t.a * dx + t.b * dy);
      out->points[i].y = s * (t.a * dy - t.b * dx);
    }
  }
  return 0;
}

void fa_applySimilarity(const FaShape *src, FaShape *dst, const FaSimilarity *t) {
  for (int32_t i = 0; i < src->count; ++i) {
    const float x = src->points[i].x, y = src->points[i].y;
    dst->points[i].x = t->a * x - t->b * y + t->tx;
    dst->points[i].y = t->b * x + t->a * y + t->ty;
  }
}

// Overwrites the shape with mean plus modes. A limit of -1 or above m uses all modes, and 0 gives
// the mean itself. The mask affects only the coefficients: masked points are rebuilt too.
void fa_projectToModel(FaShapeModel *model, FaShape *shape, const int32_t *mask, int32_t modeLimit,
                       float clampFactor) {
  const int32_t n = model->n, m = model->m;
  const int32_t c = (modeLimit == -1 || modeLimit > m) ? m : modeLimit;
  const FaPoint *mean = model->mean->points;
  FaPoint *s = shape->points;
  for (int32_t k = 0; k < c; ++k) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
      if (!mask || mask[i]) sum += (s[i].x - mean[i].x) * model->rows[i][k];
    for (int32_t i = 0; i < n; ++i)
      if (!mask || mask[i]) sum += (s[i].y - mean[i].y) * model->rows[n + i][k];
    // Factor 0 switches the clamp off instead of forcing zeros. With upper = 2 and factor 0.5, a
    // sum of 3 becomes 1.
    if (clampFactor != 0.0f) {
      if (sum > model->upper[k] * clampFactor)
        sum = model->upper[k] * clampFactor;
      else if (model->lower[k] * clampFactor > sum)
        sum = model->lower[k] * clampFactor;
    }
    model->b[k] = sum;
  }
  for (int32_t i = 0; i < n; ++i) {
    float dx = 0.0f, dy = 0.0f;
    for (int32_t k = 0; k < c; ++k) {
      dx += model->rows[i][k] * model->b[k];
      dy += model->rows[n + i][k] * model->b[k];
    }
    s[i].x = mean[i].x + dx;
    s[i].y = mean[i].y + dy;
  }
}

void fa_fitShapeToModel(FaShapeModel *model, FaShape *shape, const float *weights, const int32_t *mask,
                        int32_t modeLimit, float clampFactor) {
  // The mean is the source, so the transform leads from model frame to shape, and the work shape
  // receives the input mapped into the model frame.
  fa_fitSimilarity(shape, model->mean, weights, mask, model->work, &model->transform);
  fa_projectToModel(model, model->work, mask, modeLimit, clampFactor);
  fa_applySimilarity(model->work, shape, &model->transform);
}

// Two Newton steps refine an estimate of 1/sqrt(x) taken from the bit pattern, and the product
// with x makes it a root without division. For x = 1 the start is about 0.9668 and the result
// about 0.999996; x = 0 gives 0.
float fa_fastSqrt(float x) {
  const float y0 = std::bit_cast<float>((0xBE6F0000u - std::bit_cast<uint32_t>(x)) >> 1);
  const float h = 0.5f * x;
  const float y1 = (1.5f - h * y0 * y0) * y0;
  const float y2 = (1.5f - h * y1 * y1) * y1;
  return y2 * x;
}

float fa_fastInvSqrt(float x) {
  // The subtraction wraps for negative inputs, which the callers never pass.
  const uint32_t half = uint32_t(std::bit_cast<int32_t>(x) >> 1);
  // A single Newton step follows, so 1 gives about 0.9983; zero gives a large finite number, not
  // infinity.
  const float y0 = std::bit_cast<float>(1597463174u - half);
  return ((x * -0.5f) * y0 * y0 + 1.5f) * y0;
}

// Subtracting the bits negates the exponent, and one Newton step follows. For x = 3 the start is
// 0.375 and the result (2 - 1.125) * 0.375 = 0.328125.
float fa_fastReciprocal(float x) {
  const float r0 = std::bit_cast<float>(0x7F000000u - std::bit_cast<uint32_t>(x));
  return (2.0f - x * r0) * r0;
}

// The search stops at the first score that is not higher, so a new entry goes ahead of its equals.
void fa_candidateInsert(FaCandidateList *list, int32_t score, int32_t v0, int32_t v1, int32_t v2, int32_t v3) {
  const int32_t old = list->count;
  int32_t place = 0;
  while (place < old && list->entries[place].score > score) ++place;
  if (place >= kFaCandidateCapacity) return;  // ten entries, all higher
  // In a full list the shift starts at the last slot and overwrites the lowest entry.
  const int32_t last = old < kFaCandidateCapacity ? old : kFaCandidateCapacity - 1;
  for (int32_t i = last; i > place; --i) list->entries[i] = list->entries[i - 1];
  list->entries[place] = {score, {v0, v1, v2, v3}};
  if (old < kFaCandidateCapacity) list->count = old + 1;
}

// Bubble sort from the end; the strict comparison keeps equal scores in their order.
void fa_candidateSort(FaCandidateList *list) {
  for (int32_t p = 0; p + 1 < list->count; ++p) {
    bool swapped = false;
    for (int32_t j = list->count - 1; j > p; --j) {
      if (list->entries[j].score > list->entries[j - 1].score) {
        const FaCandidate t = list->entries[j];
        list->entries[j] = list->entries[j - 1];
        list->entries[j - 1] = t;
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

namespace {

// Multiply-with-carry generator; both words start with all bits set at every call.
struct MeansGenerator {
  uint32_t x = 0xFFFFFFFFu;
  uint32_t c = 0xFFFFFFFFu;
  // The first call gives 2740851741 and leaves 1554115553 as the carry.
  uint32_t Step() {
    // The carry counts as a signed 32-bit value; the 64-bit sum wraps.
    const uint64_t t = uint64_t(x) * 1554115554u + uint64_t(int64_t(int32_t(c)));
    x = uint32_t(t);
    c = uint32_t(t >> 32);
    return x;
  }
};

}  // namespace

int32_t fa_twoMeans(MMemMgrHandle /*pool*/, const float *points, int32_t n, int32_t d, int32_t k, int32_t *labels,
                    int32_t iterationLimit, double threshold) {
  if (!points || !labels || n < 1 || d < 1 || k < 1 || k > 2 || k * d > 4) return 2;
  const int32_t kk = k < n ? k : n;
  MeansGenerator gen;
  // The draws are part of the result: adding or reordering a Step call changes the labels. The
  // first draw is odd, so with two clusters point 0 starts in cluster 1.
  for (int32_t i = 0; i < n; ++i) labels[i] = int32_t(gen.Step() % uint32_t(kk));

  float centres[4] = {}, previous[4] = {};
  int32_t counts[2] = {};
  const double thr2 = threshold * threshold;
  for (int32_t r = 0; r < iterationLimit; ++r) {
    for (float &c : centres) c = 0.0f;
    counts[0] = counts[1] = 0;
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < d; ++j) centres[labels[i] * d + j] += points[i * d + j];
      ++counts[labels[i]];
    }
    // Round 0 has no previous centres, so a value above the limit keeps the loop going.
    double shift = r == 0 ? 2.0 * thr2 : 0.0;
    for (int32_t j = 0; j < kk; ++j) {
      float *c = centres + j * d;
      if (counts[j]) {
        const float inv = float(1.0 / counts[j]);
        for (int32_t e = 0; e < d; ++e) c[e] *= inv;
      } else {
        const int32_t p = int32_t(gen.Step() % uint32_t(n));
        for (int32_t e = 0; e < d; ++e) c[e] = points[p * d + e];
      }
      if (r > 0) {
        float dist = 0.0f;
        for (int32_t e = 0; e < d; ++e) {
          const float t = c[e] - previous[j * d + e];
          dist += t * t;
        }
        if (dist > shift) shift = dist;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      float best = 100000000.0f;
      int32_t label = 0;
      for (int32_t j = 0; j < kk; ++j) {
        float dist = 0.0f;
        for (int32_t e = 0; e < d; ++e) {
          const float t = points[i * d + e] - centres[j * d + e];
          dist += t * t;
        }
        // A tie goes to the lower label.
        if (dist < best) {
          best = dist;
          label = j;
        }
      }
      labels[i] = label;
    }
    if (shift < thr2) break;
    for (int32_t e = 0; e < 4; ++e) previous[e] = centres[e];
  }

  // The last assignment, or the random start when no round ran, may leave a cluster empty.
  counts[0] = counts[1] = 0;
  for (int32_t i = 0; i < n; ++i) ++counts[labels[i]];
  for (int32_t j = 0; j < kk; ++j) {
    if (counts[j]) continue;
    // kk <= n, so another cluster holds at least two points.
    int32_t p;
    do {
      p = int32_t(gen.Step() % uint32_t(n));
    } while (counts[labels[p]] < 2);
    // The old cluster's count must drop before the label that names it is overwritten.
    --counts[labels[p]];
    labels[p] = j;
    ++counts[j];
  }
  return 0;
}
