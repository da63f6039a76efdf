// View cascades: loading from the stored point-pair tables, preparation of the per-rotation
// byte offsets into the four level images, window normalisation and evaluation.
#include <algorithm>
#include <cstring>

#include "fd_models.h"
#include "fd_table_reader.h"

namespace {

// Bytes in one classifier's row of the score table: kFdBins entries of 16 bits each.
constexpr int32_t kScoreBytes = kFdBins * 2;

// Points of the classifiers of one stage: 2k per classifier of kind k.
inline int64_t StagePoints(const int32_t counts[4]) {
  // Counts {1, 2, 0, 1} give 2 + 8 + 0 + 8 = 18 points.
  return 2LL * counts[0] + 4LL * counts[1] + 6LL * counts[2] + 8LL * counts[3];
}

// The level of a point also sets its extent, so the whole block of 1 << level has to fit, not just
// its corner. At level 2 the block is 4 wide, and in a window 24 wide x may be at most 20. Levels
// above 3 are refused because there are four level images to index.
bool PointInside(uint16_t word, int32_t width, int32_t height) {
  const int32_t level = fdPointLevel(word);
  if (level > 3) return false;
  const int32_t b = 1 << level;
  return fdPointX(word) + b <= width && fdPointY(word) + b <= height;
}

// Top-left (column, row) of a block of extent b read at model position (x, y) under a rotation
// code, in a window of size e; negative results clamp to 0.
void MapPoint(int32_t code, int32_t x, int32_t y, int32_t b, int32_t e, int32_t *col, int32_t *row) {
  // With x = 2, y = 5, b = 4 and e = 24, code 2 gives column 5, row 18; code 3 gives column 15,
  // row 2; code 4 gives column 18, row 15. Subtracting b keeps the result at the block's top-left
  // corner after the turn. A single e serves both axes, so the turns assume a square window.
  switch (code) {
    case 2: *col = y, *row = e - x - b; break;
    case 3: *col = e - y - b, *row = x; break;
    case 4: *col = e - x - b, *row = e - y - b; break;
    default: *col = x, *row = y; break;
  }
  *col = std::max(*col, 0);
  *row = std::max(*row, 0);
}

}  // namespace

// The caller's pointer is cleared first, so a repeated call does nothing. The params and scores
// pointers of the stages are not freed through the stages: they may belong to the base cascade or
// lie in the table.
void fdViewCascadeRelease(FDViewCascade **cascade, MMemMgrHandle pool) {
  if (!cascade || !*cascade) return;
  FDViewCascade *c = *cascade;
  *cascade = nullptr;
  // The tables of one stage share a single block that starts at rotation[0], so one free per stage
  // is enough. This has to happen before the stages array itself goes.
  if (c->stages) {
    for (int32_t i = 0; i < c->stored_stage_count; ++i) mxFreeT(&c->stages[i].rotation[0], pool);
  }
  mxFreeT(&c->point_store, pool);
  mxFreeT(&c->param_store, pool);
  mxFreeT(&c->stages, pool);
  mxFreeT(&c->areas, pool);
  mxFreeT(&c, pool);
}

// Builds a cascade in two walks: the first checks the table and notes positions, the second
// allocates and copies. Given a base, the table carries only headers and points, while parameters
// and scores are borrowed, so the base must outlive the result. Without one, parameters are copied
// but scores are read in place, so the table memory must stay alive as well. Failure of a check or
// an allocation yields null, with anything built so far released.
FDViewCascade *fdViewCascadeLoad(MMemMgrHandle pool, const FDViewCascade *base, const FDTable *table,
                                 int32_t scale_count) {
  if (!fdTableUsable(table, scale_count)) return nullptr;
  FDTableReader r(*table);
  FDTableHead head;
  if (!fdReadTableHead(r, &head)) return nullptr;
  const auto [stage_count, width, height] = head;
  if (base && base->stored_stage_count != stage_count) return nullptr;

  FDViewCascade *c = fdNewModel<FDViewCascade>(pool, head, scale_count, fdViewCascadeRelease);
  if (!c) return nullptr;
  // Set before the first possible failure, because the release function loops over this count.
  c->stored_stage_count = stage_count;

  // First walk: stage headers, checks, and where each stage's parts lie in the table.
  struct Parts {
    const uint8_t *points, *params;
  };
  Parts parts[kFdMaxStages];
  int64_t total_points = 0, total_weak = 0;
  bool valid = true;
  for (int32_t i = 0; i < stage_count && valid; ++i) {
    FDViewStage &st = c->stages[i];
    st.weak_count = r.I32();
    st.threshold = r.I32();
    for (int32_t &count : st.counts) count = r.I32();
    const int32_t *cnt = st.counts;
    // The kinds must add up to the weak count. The sum is taken in 64 bits so that four large
    // counts cannot wrap round to a matching value.
    valid = r.ok() && st.weak_count >= 0 && st.weak_count <= kFdMaxWeak && cnt[0] >= 0 && cnt[1] >= 0 && cnt[2] >= 0 && cnt[3] >= 0 &&
            int64_t{cnt[0]} + cnt[1] + cnt[2] + cnt[3] == st.weak_count;
    if (!valid) break;
    if (base) {
      const FDViewStage &bs = base->stages[i];
      // Borrowed parameters and scores are walked in classifier order, so both cascades need the
      // same number of classifiers of each kind in each stage.
      valid = bs.weak_count == st.weak_count && std::equal(cnt, cnt + 4, bs.counts);
      if (!valid) break;
    }
    const int64_t points = StagePoints(cnt);
    parts[i].points = r.Span(static_cast<uint64_t>(points) * 2);
    valid = parts[i].points != nullptr;
    for (int64_t k = 0; valid && k < points; ++k) {
      uint16_t word;
      // Copied out bytewise, since the table gives no promise of 16-bit alignment.
      std::memcpy(&word, parts[i].points + 2 * k, 2);
      valid = PointInside(word, width, height);
    }
    if (!valid) break;
    if (base) {
      st.params = base->stages[i].params;
      st.scores = base->stages[i].scores;
    } else {
      parts[i].params = r.Span(static_cast<uint64_t>(st.weak_count) * 8);
      const uint8_t *scores = r.Span(static_cast<uint64_t>(st.weak_count) * kScoreBytes);
      valid = parts[i].params && scores;
      st.scores = reinterpret_cast<const int16_t *>(scores);
    }
    total_points += points;
    total_weak += st.weak_count;
  }
  // The table must be used up exactly; bytes left over mean that its layout was not the expected
  // one. The size test keeps the point store within what mxAlloc accepts.
  if (!valid || !r.at_end() || total_points * 2 > int64_t{kMxAllocMax}) {
    fdViewCascadeRelease(&c, pool);
    return nullptr;
  }

  // Second walk: copy points and parameters into the pool, make room for the rotation tables.
  c->point_store = static_cast<uint16_t *>(mxAlloc(static_cast<size_t>(std::max<int64_t>(total_points, 1)) * 2, pool));
  // Two 32-bit parameters per classifier, hence 8 bytes. The minimum of one entry avoids a request
  // for zero bytes when there are no classifiers.
  if (!base) c->param_store = static_cast<int32_t *>(mxAlloc(static_cast<size_t>(std::max<int64_t>(total_weak, 1)) * 8, pool));
  if (!c->point_store || (!base && !c->param_store)) {
    fdViewCascadeRelease(&c, pool);
    return nullptr;
  }
  uint16_t *points = c->point_store;
  int32_t *params = c->param_store;
  for (int32_t i = 0; i < stage_count; ++i) {
    FDViewStage &st = c->stages[i];
    const int64_t n_points = StagePoints(st.counts);
    std::memcpy(points, parts[i].points, static_cast<size_t>(n_points) * 2);
    st.points = points;
    points += n_points;
    if (!base) {
      std::memcpy(params, parts[i].params, static_cast<size_t>(st.weak_count) * 8);
      st.params = params;
      params += 2 * st.weak_count;
    }
    // One offset per point and rotation, in a single block; rotation k starts at entry k *
    // n_points.
    auto *rot = static_cast<int32_t *>(mxAlloc(static_cast<size_t>(std::max<int64_t>(n_points, 1)) * 4 * kFdRotations, pool));
    if (!rot) {
      fdViewCascadeRelease(&c, pool);
      return nullptr;
    }
    for (int32_t k = 0; k < kFdRotations; ++k) st.rotation[k] = rot + k * n_points;
  }
  return c;
}

// Has to run before fdViewCascadeSetScale and fdViewCascadeEval, and again whenever the images
// change, since the offsets depend on the pitch and on the distances between the level buffers.
// Only headers and views are stored, so the pixels must stay alive. Returns 0, or -2 for unusable
// input.
int fdViewCascadePrepare(FDViewCascade *c, const MxImage *, const MxImage *sqsum,
                         const MxImage *integral16, const MxImage *const levels[4],
                         const MxImage *const[4]) {
  if (!c || !levels) return -2;
  MxMatrix sq, ii;
  const MxMatrix *sqv = mxMatrixView(sqsum, &sq, nullptr);
  const MxMatrix *iiv = mxMatrixView(integral16, &ii, nullptr);
  if (!sqv || !iiv || mxMatrixElementType(*sqv) != kMx32S || mxMatrixElementType(*iiv) != kMx16S) return -2;
  for (int32_t l = 0; l < 4; ++l) {
    // Evaluation steps through all levels with the pitch of level 0, so the four must agree.
    if (!levels[l] || !levels[l]->pixels || levels[l]->pitch != levels[0]->pitch) return -2;
  }
  c->sqsum_view = *sqv;
  c->integral_view = *iiv;
  for (int32_t l = 0; l < 4; ++l) c->levels[l] = *levels[l];
  const int32_t pitch = levels[0]->pitch;
  ptrdiff_t level_offset[4];
  // Distances from level 0 let evaluation reach any level from one base pointer.
  for (int32_t l = 0; l < 4; ++l) level_offset[l] = levels[l]->pixels - levels[0]->pixels;

  for (int32_t i = 0; i < c->stage_count; ++i) {
    FDViewStage &st = c->stages[i];
    for (int32_t code = 1; code <= kFdRotations; ++code) {
      int32_t *out = st.rotation[code - 1];
      const uint16_t *pts = st.points;
      for (int32_t kind = 1; kind <= 4; ++kind) {
        for (int32_t n = 0; n < st.counts[kind - 1]; ++n, pts += 2 * kind) {
          // Pairs {positive point i, negative point kind + i}.
          for (int32_t p = 0; p < kind; ++p) {
            // Stored points list all positives, then all negatives; the output interleaves them
            // for KindSum. For kind 2, stored points 0, 1, 2, 3 come out as 0, 2, 1, 3.
            for (int32_t side = 0; side < 2; ++side) {
              const uint16_t w = pts[p + side * kind];
              const int32_t level = fdPointLevel(w);
              int32_t col, row;
              // At level 0 with a pitch of 640, row 18 and column 5 become the offset 18 * 640 + 5
              // = 11525.
              MapPoint(code, fdPointX(w), fdPointY(w), 1 << level, c->width, &col, &row);
              *out++ = static_cast<int32_t>(level_offset[level] + static_cast<ptrdiff_t>(row) * pitch + col);
            }
          }
        }
      }
    }
  }
  return 0;
}

// Places the four corner pointers used by fdNormaliseWindows, in the order top-left, top-right,
// bottom-left, bottom-right. The rectangle leaves out a border of one model pixel. For width 24
// and scale 1.25, b is 1 and iw is 28, so the columns are 1 and 29. Without a prior
// fdViewCascadePrepare nothing is set.
void fdViewCascadeSetScale(FDViewCascade *c, double scale) {
  if (!c || !(scale > 0) || !c->integral_view.data || !c->sqsum_view.data) return;
  const int32_t b = static_cast<int32_t>(scale + 0.5);
  const int32_t iw = static_cast<int32_t>((c->width - 2) * scale + 0.5);
  const int32_t ih = static_cast<int32_t>((c->height - 2) * scale + 0.5);
  const int32_t xs[4] = {b, b + iw, b, b + iw};
  const int32_t ys[4] = {b, b, b + ih, b + ih};
  for (int32_t k = 0; k < 4; ++k) {
    c->integral_corners[k] = reinterpret_cast<const uint16_t *>(
        c->integral_view.data + static_cast<ptrdiff_t>(ys[k]) * c->integral_view.step + xs[k] * 2);
    c->sqsum_corners[k] = reinterpret_cast<const uint32_t *>(
        c->sqsum_view.data + static_cast<ptrdiff_t>(ys[k]) * c->sqsum_view.step + xs[k] * 4);
  }
}

int32_t fdSqrtApprox(int32_t value) {
  // T[i] = floor(16 * sqrt(i)) = floor(sqrt(256 * i)).
  static constexpr auto kTable = [] {
    struct {
      uint8_t v[256];
    } t{};
    // The largest entry, for i = 255, is 255, so each one fits a byte.
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = 0;
      while ((r + 1) * (r + 1) <= 256 * i) ++r;
      t.v[i] = static_cast<uint8_t>(r);
    }
    return t;
  }();
  if (value < 0) return -1;
  // The smallest k with value < 2^(8 + 2k) brings it into the table by a shift of 2k; the
  // table value is then scaled by 2^(k - 4). Above 2^30 the last row (k = 12) serves.
  int32_t k = 0;
  while (k < 12 && value >= (int32_t{1} << (8 + 2 * k))) ++k;
  // For 1000, k is 1 and the index 250; the entry 252 shifted right by 3 gives 31, against a true
  // root of 31.6.
  const int32_t t = kTable.v[value >> (2 * k)];
  return k < 4 ? t >> (4 - k) : t << (k - 4);
}

// Each pair holds a packed position, row << 10 | column, and receives the contrast factor that
// fdViewCascadeEval reads from its second word. Needs the corners from fdViewCascadeSetScale.
void fdNormaliseWindows(const FDViewCascade *c, int32_t scale_index, uint32_t *pairs, int32_t count) {
  if (!c || !pairs || scale_index < 0 || scale_index >= c->scale_count || !c->integral_corners[0]) return;
  const int64_t area = c->areas[scale_index];
  const ptrdiff_t ii_step = c->integral_view.step, sq_step = c->sqsum_view.step;
  auto ii = [&](int32_t k, uint32_t p, int32_t extra_rows) -> uint32_t {
    const auto *row = reinterpret_cast<const uint8_t *>(c->integral_corners[k]) +
                      static_cast<ptrdiff_t>((p >> 10) + static_cast<uint32_t>(extra_rows)) * ii_step;
    return reinterpret_cast<const uint16_t *>(row)[p & 1023u];
  };
  auto sq = [&](int32_t k, uint32_t p) -> uint32_t {
    const auto *row = reinterpret_cast<const uint8_t *>(c->sqsum_corners[k]) + static_cast<ptrdiff_t>(p >> 10) * sq_step;
    return reinterpret_cast<const uint32_t *>(row)[p & 1023u];
  };
  const int32_t half = c->height / 2;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = pairs[2 * i];
    // Two halves of at most ten rows each keep every 16-bit difference exact.
    const uint32_t tl = ii(0, p, 0), tr = ii(1, p, 0), bl = ii(2, p, 0), br = ii(3, p, 0);
    const uint32_t tlm = ii(0, p, half), trm = ii(1, p, half);
    // The 16-bit sums may have wrapped, but the mask restores the difference as long as the half's
    // true sum is below 65536: a net of -536 becomes 65000.
    const uint32_t up = (tl - tr - tlm + trm) & 0xFFFFu;
    const uint32_t down = (tlm - trm - bl + br) & 0xFFFFu;
    const int64_t s1 = up + down;
    const uint32_t s2 = sq(0, p) - sq(1, p) - sq(2, p) + sq(3, p);  // modulo 2^32
    // With area 4 and pixels 1, 1, 3, 3, s1 is 8 and s2 is 20, so v is 80 - 64 = 16, its root 4
    // and m 2^28 / 4. A v of zero or less leaves m at 0.
    const int64_t v = area * s2 - s1 * s1;
    int32_t m = 0;
    if (v > 0) {
      // The table root takes 31-bit values and is at least 1 for a positive v, so the division
      // below holds; larger values go to the 64-bit root as low and high words.
      const int32_t n = v < (int64_t{1} << 31)
                            ? fdSqrtApprox(static_cast<int32_t>(v))
                            : static_cast<int32_t>(mxSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
      m = (int32_t{1} << 28) / n;
    }
    pairs[2 * i + 1] = static_cast<uint32_t>(m);
  }
}

namespace {

// The scores of `count` classifiers of `kind` point pairs each, moving the three cursors past them.
template <int32_t kind>
inline int32_t KindSum(const uint8_t *base, int32_t count, int32_t m, const int32_t *&off, const int32_t *&prm,
                       const int16_t *&scores) {
  // The cursors are references, so the next kind carries on where this one stopped.
  int32_t sum = 0;
  for (int32_t n = 0; n < count; ++n, off += 2 * kind, prm += 2, scores += kFdBins) {
    int32_t d = 0;
    // Each pair adds between -255 and 255, so d stays within 255 * kind either way.
    for (int32_t p = 0; p < kind; ++p) d += base[off[2 * p]] - base[off[2 * p + 1]];
    sum += scores[fdQuantise(d, m, prm[0], prm[1])];
  }
  return sum;
}

}  // namespace

// Returns 1 when the window passes every stage from first_stage on, otherwise minus the index of
// the rejecting stage. Rejection at stage 0 therefore returns 0, and only a positive result means
// acceptance. The score is written in both cases, with the same divisor even after an early exit.
int fdViewCascadeEval(const FDViewCascade *c, const uint32_t pair[2], int32_t rotation, int32_t *score,
                      int32_t first_stage) {
  const int32_t code = (rotation >= 1 && rotation <= kFdRotations) ? rotation : 1;
  // A packed position of 5130 is 5 * 1024 + 10, that is row 5, column 10.
  const uint8_t *base = c->levels[0].pixels + (pair[0] & 1023u) + static_cast<ptrdiff_t>(pair[0] >> 10) * c->levels[0].pitch;
  const auto m = static_cast<int32_t>(pair[1]);
  const int32_t divisor = c->stage_count - first_stage;
  int64_t acc = 0;
  for (int32_t k = first_stage; k < c->stage_count; ++k) {
    const FDViewStage &st = c->stages[k];
    const int32_t *off = st.rotation[code - 1];
    const int32_t *prm = st.params;
    const int16_t *scores = st.scores;
    int32_t sum = 0;
    // Kinds must run in ascending order, as the offsets, parameters and scores are laid out that
    // way.
    sum += KindSum<1>(base, st.counts[0], m, off, prm, scores);
    sum += KindSum<2>(base, st.counts[1], m, off, prm, scores);
    sum += KindSum<3>(base, st.counts[2], m, off, prm, scores);
    sum += KindSum<4>(base, st.counts[3], m, off, prm, scores);
    // A sum equal to the threshold is a rejection, because the margin must be at least 1.
    const int64_t margin = int64_t{sum} - st.threshold;
    if (margin < 1) {
      *score = fdMeanScore(acc, divisor);
      return -k;
    }
    // Only whole multiples of 1024 count: a margin of 5000 adds 4, one of 900 passes but adds
    // nothing.
    acc += margin >> 10;
  }
  *score = fdMeanScore(acc, divisor);
  return 1;
}
