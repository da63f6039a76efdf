// Verifiers: loading from the stored rectangle tables, preparation of the per-rotation and
// per-scale offset entries into the patch integral, and evaluation at one patch position.
//
// Offset entries hold the integral index of each box's model top-left corner as read under the
// rotation, and the magnitudes of the box extents. Each rotation member applies the extents in
// its own directions (model x and model y map to +-columns or +-rows); a box read that way gives
// the box sum times the product of the two signs, which the member multiplies back out.
#include <algorithm>
#include <cstring>

#include "fd_models.h"
#include "fd_table_reader.h"

namespace {

// One classifier's score row: kFdBins 16-bit values.
constexpr int32_t kScoreBytes = kFdBins * 2;
// Room for the three byte boxes of kind 4. The other kinds use 8 bytes and leave the rest zero, so
// the rectangles can be stepped through without looking at the kind.
constexpr int32_t kRectBytes = 12;

struct Box {
  int32_t x, y, w, h;
};

// Box bytes plus two 32-bit parameters: 12 + 8 for kind 4, 8 + 8 for the others.
inline int32_t RecordBytes(int32_t kind) { return kind == 4 ? 20 : 16; }

// Checks a stored record against the geometry its kind needs in a window of `e` pixels.
bool RecordValid(int32_t kind, const uint8_t *rect, int32_t e) {
  const int32_t n_rects = kind == 4 ? 3 : 2;
  Box r[3];
  for (int32_t i = 0; i < n_rects; ++i) {
    r[i] = {rect[4 * i], rect[4 * i + 1], rect[4 * i + 2], rect[4 * i + 3]};
    // The coordinates are unsigned bytes and cannot be negative, so checking the far edges is
    // enough.
    if (r[i].w < 1 || r[i].h < 1 || r[i].x + r[i].w > e || r[i].y + r[i].h > e) return false;
  }
  const Box &a = r[0], &b = r[1];
  auto is = [](const Box &q, int32_t x, int32_t y, int32_t w, int32_t h) {
    return q.x == x && q.y == y && q.w == w && q.h == h;
  };
  // ScaleGeometry rebuilds the parts of most kinds from a single extent, so the stored boxes must
  // be exact fractions of the whole. For kind 2 a whole of {3, 4, 9, 5} needs {6, 4, 3, 5}, its
  // middle third, as the second box.
  switch (kind) {
    case 0: return a.w % 2 == 0 && is(b, a.x, a.y, a.w / 2, a.h);
    case 1: return a.h % 2 == 0 && is(b, a.x, a.y, a.w, a.h / 2);
    case 2: return a.w % 3 == 0 && is(b, a.x + a.w / 3, a.y, a.w / 3, a.h);
    case 3: return a.h % 3 == 0 && is(b, a.x, a.y + a.h / 3, a.w, a.h / 3);
    case 4:
      return a.w % 2 == 0 && a.h % 2 == 0 && is(b, a.x, a.y, a.w / 2, a.h / 2) &&
             is(r[2], a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2);
    // Equal sizes are required because an entry of this kind stores one pair of extents for both
    // boxes.
    case 5: return a.w == b.w && a.h == b.h;
    // Both boxes carry their own extents in the entry, so their shapes are free.
    case 6: return true;
    case 7: return a.w % 3 == 0 && (is(b, a.x, a.y, a.w / 3, a.h) || is(b, a.x + 2 * a.w / 3, a.y, a.w / 3, a.h));
    case 8: return a.h % 3 == 0 && (is(b, a.x, a.y, a.w, a.h / 3) || is(b, a.x, a.y + 2 * a.h / 3, a.w, a.h / 3));
    case 9: return a.w % 4 == 0 && (is(b, a.x, a.y, a.w / 4, a.h) || is(b, a.x + 3 * a.w / 4, a.y, a.w / 4, a.h));
    case 10: return a.h % 4 == 0 && (is(b, a.x, a.y, a.w, a.h / 4) || is(b, a.x, a.y + 3 * a.h / 4, a.w, a.h / 4));
    default: return false;
  }
}

// Keeps `parts` equal parts of extent `part` from `start` inside [0, e].
void Fit(int32_t &start, int32_t &part, int32_t parts, int32_t e) {
  // Shrinking the part first keeps the clamp's upper bound from going negative. With e = 20 and
  // three parts of 7, the part becomes 6 and a start of 5 moves to 2.
  if (part * parts > e) part = e / parts;
  start = std::clamp(start, 0, e - part * parts);
}

// Scaled geometry of one classifier in model coordinates of a window of `e` pixels: up to two
// boxes with their own extents; kinds 0-4 keep the first part in box 0 and step by its extents,
// kinds 7-10 keep the whole's origin and the end part's extents in box 0 and the end part in box 1.
struct Geometry {
  Box box[2];
};

// Positions and extents are rounded to whole pixels separately, then Fit pulls the result back
// into the window. s_q10 is the scale in 1/1024, and third() multiplies by 1365/4096 with
// rounding, so 9 gives 3 and 11 gives 4.
Geometry ScaleGeometry(int32_t kind, const uint8_t *rect, int32_t s_q10, int32_t e) {
  auto r = [s_q10](int32_t v) { return (v * s_q10 + 512) >> 10; };
  auto third = [](int32_t v) { return (v * 1365 + 2048) >> 12; };
  const Box a{rect[0], rect[1], rect[2], rect[3]};
  const Box b{rect[4], rect[5], rect[6], rect[7]};
  Geometry g{};
  Box &p = g.box[0];
  Box &q = g.box[1];
  switch (kind) {
    case 0:
      // The dividing edge is scaled and the first half is laid back from it, so the split stays
      // where it belongs when the width is rounded. At 1228/1024, x = 2 and width 6 give a half of
      // 4, a split at 6 and a start of 2.
      p.w = (r(a.w) + 1) >> 1, p.x = r(b.x + b.w) - p.w, p.y = r(a.y), p.h = r(a.h);
      Fit(p.x, p.w, 2, e), Fit(p.y, p.h, 1, e);
      break;
    case 1:
      p.h = (r(a.h) + 1) >> 1, p.y = r(b.y + b.h) - p.h, p.x = r(a.x), p.w = r(a.w);
      Fit(p.y, p.h, 2, e), Fit(p.x, p.w, 1, e);
      break;
    case 2:
      // Anchored on the start of the middle third, the part that StageScore weights by 3.
      p.w = third(r(a.w)), p.x = r(b.x) - p.w, p.y = r(a.y), p.h = r(a.h);
      Fit(p.x, p.w, 3, e), Fit(p.y, p.h, 1, e);
      break;
    case 3:
      p.h = third(r(a.h)), p.y = r(b.y) - p.h, p.x = r(a.x), p.w = r(a.w);
      Fit(p.y, p.h, 3, e), Fit(p.x, p.w, 1, e);
      break;
    case 4: {
      const Box c{rect[8], rect[9], rect[10], rect[11]};
      p.w = (r(a.w) + 1) >> 1, p.h = (r(a.h) + 1) >> 1;
      // The third box starts at the centre of the whole, so both axes are anchored on that point.
      p.x = r(c.x) - p.w, p.y = r(c.y) - p.h;
      Fit(p.x, p.w, 2, e), Fit(p.y, p.h, 2, e);
      break;
    }
    case 5: {
      auto r2 = [s_q10](int32_t v) { return (2 * v * s_q10 + 512) >> 10; };
      // The doubled extent is rounded and then halved upwards, which favours the larger size:
      // width 2 at 1228/1024 gives 5 and then 3, where r alone would give 2.
      p.w = q.w = (r2(a.w) + 1) >> 1;
      p.h = q.h = (r2(a.h) + 1) >> 1;
      p.x = r(a.x), p.y = r(a.y);
      // Among these branches the corner-touching one alone moves box 0; the others leave both
      // boxes at their scaled origins.
      if (a.y == b.y) {
        q.x = r(b.x), q.y = p.y;
      } else if (a.x == b.x) {
        q.x = p.x, q.y = r(b.y);
      } else if (std::abs(b.y - a.y) * 2 == a.h) {
        q.x = r(b.x), q.y = r(b.y);
      } else if (std::abs(b.x - a.x) == a.w && std::abs(b.y - a.y) == a.h) {
        // Touching at a corner: rect0 goes against rect1 at that corner.
        q.x = r(b.x), q.y = r(b.y);
        p.x = a.x < b.x ? q.x - p.w : q.x + q.w;
        p.y = a.y < b.y ? q.y - p.h : q.y + q.h;
      } else {
        q.x = r(b.x), q.y = r(b.y);
      }
      // Fitting comes last because the corner case can push box 0 past an edge: with q.x = 2 and
      // p.w = 4 it starts at -2 and is moved to 0.
      Fit(p.x, p.w, 1, e), Fit(p.y, p.h, 1, e), Fit(q.x, q.w, 1, e), Fit(q.y, q.h, 1, e);
      break;
    }
    case 6:
      p = {r(a.x), r(a.y), r(a.w), r(a.h)};
      q = {r(b.x), r(b.y), r(b.w), r(b.h)};
      // Boxes that share a corner are joined again from box 1, since rounding each origin and
      // extent separately could open a gap or an overlap between them.
      if (a.x + a.w == b.x && a.y + a.h == b.y) {  // rect1 below and to the right
        p.x = q.x - p.w, p.y = q.y - p.h;
      } else if (b.x + b.w == a.x && a.y + a.h == b.y) {  // rect1 below and to the left
        p.x = q.x + q.w, p.y = q.y - p.h;
      }
      Fit(p.x, p.w, 1, e), Fit(p.y, p.h, 1, e), Fit(q.x, q.w, 1, e), Fit(q.y, q.h, 1, e);
      break;
    case 7:
    case 9: {
      const int32_t parts = kind == 7 ? 3 : 4;
      // The quarter is taken in the same shift as the scale, with 512 as an eighth of a unit: 12
      // pixels at 1228/1024 give 3, and 4 pixels at 1023/1024 still give 1.
      p.w = kind == 7 ? third(r(a.w)) : (a.w * s_q10 + 512) >> 12;
      p.x = r(a.x), p.y = r(a.y), p.h = r(a.h);
      Fit(p.x, p.w, parts, e), Fit(p.y, p.h, 1, e);
      q = p;
      // A second box away from the whole's origin is the last part. For kind 9 with p.x = 2 and
      // p.w = 3 it starts at 11.
      if (b.x != a.x) q.x = p.x + (parts - 1) * p.w;
      break;
    }
    case 8:
    case 10: {
      const int32_t parts = kind == 8 ? 3 : 4;
      p.h = kind == 8 ? third(r(a.h)) : (a.h * s_q10 + 512) >> 12;
      p.x = r(a.x), p.y = r(a.y), p.w = r(a.w);
      Fit(p.y, p.h, parts, e), Fit(p.x, p.w, 1, e);
      q = p;
      if (b.y != a.y) q.y = p.y + (parts - 1) * p.h;
      break;
    }
    default:
      break;
  }
  return g;
}

// Integral index of model corner point (x, y) read under a rotation code.
int32_t CornerIndex(int32_t code, int32_t x, int32_t y, int32_t e, int32_t row) {
  // Corner points run from 0 to e inclusive, as integral coordinates do. With e = 24 and row = 81,
  // point (3, 5) becomes 408 under code 1, 1706 under code 2, 262 under code 3 and 1560 under code
  // 4. An axis that enters as e - x or e - y needs a negative sign in the matching StageScore
  // instance.
  switch (code) {
    case 2: return (e - x) * row + y;
    case 3: return x * row + (e - y);
    case 4: return (e - y) * row + (e - x);
    default: return y * row + x;
  }
}

// Magnitudes of a model-x extent and a model-y extent under a rotation code.
inline int32_t ExtentX(int32_t code, int32_t w, int32_t row) { return (code == 2 || code == 3) ? w * row : w; }
inline int32_t ExtentY(int32_t code, int32_t h, int32_t row) { return (code == 2 || code == 3) ? h : h * row; }

// Writes 3 words for kinds 0-4, 6 for kind 6 and 4 for the rest, and returns the next free
// position. These counts must agree with fdVerifierEntryWords, which sizes the store and steps
// StageScore through it.
int32_t *WriteEntry(int32_t *out, int32_t kind, const Geometry &g, int32_t code, int32_t e, int32_t row) {
  const Box &p = g.box[0], &q = g.box[1];
  *out++ = CornerIndex(code, p.x, p.y, e, row);
  *out++ = ExtentX(code, p.w, row);
  *out++ = ExtentY(code, p.h, row);
  // The remaining parts of these kinds are reached by stepping box 0 by its own extents.
  if (kind <= 4) return out;
  *out++ = CornerIndex(code, q.x, q.y, e, row);
  if (kind == 6) {
    *out++ = ExtentX(code, q.w, row);
    *out++ = ExtentY(code, q.h, row);
  }
  return out;
}

// Entry words of one stage for a single rotation and scale, summed in 64 bits.
int64_t StageEntryWords(const FDVerifierStage &st) {
  int64_t words = 0;
  for (int32_t k = 0; k < kFdVerifierKinds; ++k) words += int64_t{st.kind_counts[k]} * fdVerifierEntryWords(k);
  return words;
}

}  // namespace

// Also used on half-built models, which works because fdNewModel zeroes the model and its stages.
// Score arrays are not freed: they lie in the table's memory.
void fdVerifierRelease(FDVerifier **verifier, MMemMgrHandle pool) {
  if (!verifier || !*verifier) return;
  FDVerifier *v = *verifier;
  *verifier = nullptr;
  if (v->stages) {
    // tables[0] is the start of one allocation that holds the pointers of all rotations, so
    // freeing it covers the other codes too.
    for (int32_t i = 0; i < v->stage_count; ++i) mxFreeT(&v->stages[i].tables[0], pool);
  }
  mxFreeT(&v->entry_store, pool);
  mxFreeT(&v->rect_store, pool);
  mxFreeT(&v->param_store, pool);
  mxFreeT(&v->stages, pool);
  mxFreeT(&v->areas, pool);
  mxFreeT(&v, pool);
}

// Works in two passes: the first checks the whole table and adds up sizes, the second copies
// rectangles and parameters and lays out the entry store. Scores are used in place, so the table's
// memory must outlive the verifier. With a base, the shared scores point to where the base's do,
// so that memory must stay as well. Any failure releases what was built and gives null.
FDVerifier *fdVerifierLoad(MMemMgrHandle pool, const FDVerifier *base, const FDTable *table,
                           int32_t scale_count) {
  if (!fdTableUsable(table, scale_count)) return nullptr;
  FDTableReader r(*table);
  FDTableHead head;
  if (!fdReadTableHead(r, &head)) return nullptr;
  const auto [stage_count, width, height] = head;
  if (base && base->stage_count != stage_count) return nullptr;

  FDVerifier *v = fdNewModel<FDVerifier>(pool, head, scale_count, fdVerifierRelease);
  if (!v) return nullptr;

  // Start of each stage's records, kept for the second pass; the head check has already limited
  // stage_count to kFdMaxStages.
  const uint8_t *records[kFdMaxStages];
  int64_t total_weak = 0, total_entries = 0;
  bool valid = true;
  for (int32_t i = 0; i < stage_count && valid; ++i) {
    FDVerifierStage &st = v->stages[i];
    st.weak_count = r.I32();
    int64_t sum = 0;
    for (int32_t &count : st.kind_counts) {
      count = r.I32();
      if (count < 0) valid = false;
      sum += count;
    }
    st.threshold = r.I32();
    // The count is bounded before it is used in the span sizes below, and the kinds must add up to
    // it because later loops walk by kind.
    valid = valid && r.ok() && st.weak_count >= 0 && st.weak_count <= kFdMaxWeak && sum == st.weak_count;
    if (valid && base) {
      const FDVerifierStage &bs = base->stages[i];
      // Shared score rows are found by running position in kind order, so a single differing count
      // would pair classifiers with the wrong rows.
      valid = std::equal(st.kind_counts, st.kind_counts + kFdVerifierKinds, bs.kind_counts);
    }
    if (!valid) break;
    // Kinds 0 and 4 have their own score rows; the others draw on the shared ones. StageScore
    // makes the same split.
    const int32_t own = st.kind_counts[0] + st.kind_counts[4];
    // Each record takes 16 bytes, plus 4 more for kind 4: ten classifiers with two of kind 4 take
    // 168.
    const uint64_t record_bytes = uint64_t{16} * static_cast<uint64_t>(st.weak_count) + 4u * static_cast<uint64_t>(st.kind_counts[4]);
    records[i] = r.Span(record_bytes);
    st.own_scores = reinterpret_cast<const int16_t *>(r.Span(static_cast<uint64_t>(own) * kScoreBytes));
    if (base) {
      st.shared_scores = base->stages[i].shared_scores;
    } else {
      st.shared_scores = reinterpret_cast<const int16_t *>(
          r.Span(static_cast<uint64_t>(st.weak_count - own) * kScoreBytes));
    }
    // A failed read makes the reader refuse all later ones, so one check covers the three spans.
    valid = r.ok() && records[i];
    // Records: every rectangle inside the window and shaped as its kind needs.
    const uint8_t *rec = records[i];
    for (int32_t kind = 0; valid && kind < kFdVerifierKinds; ++kind) {
      for (int32_t n = 0; valid && n < st.kind_counts[kind]; ++n, rec += RecordBytes(kind)) {
        valid = RecordValid(kind, rec, width);
      }
    }
    total_weak += st.weak_count;
    total_entries += StageEntryWords(st);
  }
  // Bytes left over after the last stage also reject the table.
  if (!valid || !r.at_end()) {
    fdVerifierRelease(&v, pool);
    return nullptr;
  }

  // At least one element is requested, so a model without classifiers does not ask for an empty
  // block.
  const size_t weak = static_cast<size_t>(std::max<int64_t>(total_weak, 1));
  v->rect_store = static_cast<uint8_t *>(mxAlloc(weak * kRectBytes, pool));
  v->param_store = static_cast<int32_t *>(mxAlloc(weak * 8, pool));
  // One set of entries per rotation and scale. If the size exceeds the allocator's limit,
  // entry_store keeps its zeroed null and the check below treats it as a failed allocation.
  const int64_t entry_words = std::max<int64_t>(total_entries, 1) * kFdRotations * scale_count;
  if (entry_words * 4 <= int64_t{kMxAllocMax})
    v->entry_store = static_cast<int32_t *>(mxAlloc(static_cast<size_t>(entry_words) * 4, pool));
  if (!v->rect_store || !v->param_store || !v->entry_store) {
    fdVerifierRelease(&v, pool);
    return nullptr;
  }
  uint8_t *rects = v->rect_store;
  int32_t *params = v->param_store;
  int32_t *entries = v->entry_store;
  for (int32_t i = 0; i < stage_count; ++i) {
    FDVerifierStage &st = v->stages[i];
    st.rects = rects;
    st.params = params;
    const uint8_t *rec = records[i];
    for (int32_t kind = 0; kind < kFdVerifierKinds; ++kind) {
      // Rectangles and parameters are repacked in stage, kind and record order, the order in which
      // fdVerifierPrepare and StageScore walk them.
      for (int32_t n = 0; n < st.kind_counts[kind]; ++n, rec += RecordBytes(kind), rects += kRectBytes) {
        const int32_t n_rect_bytes = kind == 4 ? 12 : 8;
        std::memset(rects, 0, kRectBytes);
        std::memcpy(rects, rec, static_cast<size_t>(n_rect_bytes));
        int32_t q, p1;
        // The parameters follow the boxes. The subtraction below is done in unsigned arithmetic so
        // that an extreme q wraps instead of overflowing; q = 8000 gives 192.
        std::memcpy(&q, rec + n_rect_bytes, 4);
        std::memcpy(&p1, rec + n_rect_bytes + 4, 4);
        *params++ = static_cast<int32_t>(8192u - static_cast<uint32_t>(q));  // p0 = 8,192 - q
        *params++ = p1;
      }
    }
    // Pointers to every rotation's scale tables, then the tables themselves in entry_store.
    auto **tables = static_cast<int32_t **>(mxAlloc(sizeof(int32_t *) * kFdRotations * static_cast<size_t>(scale_count), pool));
    if (!tables) {
      fdVerifierRelease(&v, pool);
      return nullptr;
    }
    // Only addresses are assigned here; fdVerifierPrepare writes the entries. Each rotation and
    // scale takes `words` entries, which adds up to the size reserved above.
    const int64_t words = StageEntryWords(st);
    for (int32_t code = 0; code < kFdRotations; ++code) {
      st.tables[code] = tables + code * scale_count;
      for (int32_t j = 0; j < scale_count; ++j) {
        st.tables[code][j] = entries;
        entries += words;
      }
    }
  }
  return v;
}

// Must run before fdVerifierSetScale and fdVerifierEval, and again if the integral's row step
// changes, because the step is built into the entries. The views point into the caller's images,
// which must stay in place while evaluating. Gives 0, or -2 for a null verifier or an unsuitable
// integral.
int fdVerifierPrepare(FDVerifier *v, const MxImage *patch_integral, const MxImage *patch_sqsum,
                      const MxImage *image16) {
  if (!v) return -2;
  MxMatrix ii, sq, f;
  const MxMatrix *iiv = mxMatrixView(patch_integral, &ii, nullptr);
  const MxMatrix *sqv = mxMatrixView(patch_sqsum, &sq, nullptr);
  if (!iiv || !sqv || mxMatrixElementType(*iiv) != kMx32S || mxMatrixElementType(*sqv) != kMx32S) return -2;
  // An integral has one more row and column than the patch it sums.
  const int32_t side = kFdPatchSize + 1;
  if (iiv->rows < side || iiv->cols < side || sqv->rows < side || sqv->cols < side) return -2;
  v->integral_view = *iiv;
  v->sqsum_view = *sqv;
  // The feature image is optional; without one the earlier view stays.
  if (const MxMatrix *fv = mxMatrixView(image16, &f, nullptr)) v->feature_view = *fv;
  const int32_t row = iiv->step / 4;
  v->row_entries = row;

  for (int32_t j = 0; j < v->scale_count; ++j) {
    const double s = fdVerifierScale(v->scale_count, j);
    // Truncated, not rounded: 1.2 becomes 1228.
    const int32_t s_q10 = static_cast<int32_t>(s * 1024);
    const int32_t e = fdWindowSide(s);
    for (int32_t i = 0; i < v->stage_count; ++i) {
      FDVerifierStage &st = v->stages[i];
      for (int32_t code = 1; code <= kFdRotations; ++code) {
        // Codes count from 1 and tables from 0. The rectangles restart for each rotation while the
        // output moves on to another table.
        int32_t *out = st.tables[code - 1][j];
        const uint8_t *rect = st.rects;
        for (int32_t kind = 0; kind < kFdVerifierKinds; ++kind) {
          for (int32_t n = 0; n < st.kind_counts[kind]; ++n, rect += kRectBytes) {
            out = WriteEntry(out, kind, ScaleGeometry(kind, rect, s_q10, e), code, e, row);
          }
        }
      }
    }
  }
  return 0;
}

// Index 0 is the largest scale, as in the area table: three scales give about 1.44, 1.2 and 1. The
// way down uses a rounded reciprocal, so the last value equals 1 only to within rounding.
double fdVerifierScale(int32_t scale_count, int32_t index) {
  double s = 1.0;
  for (int32_t j = 0; j < scale_count - 1; ++j) s *= 1.2;
  for (int32_t j = 0; j < index; ++j) s *= 0.8333333333333334;
  return s;
}

// Places the four corners of the inner window, which leaves out the model's one-pixel border, for
// a patch position of (0, 0); fdVerifierEval adds the real position. The scale must belong to the
// scale index passed there.
void fdVerifierSetScale(FDVerifier *v, double scale) {
  // Written as a negation so that a NaN scale is turned away too.
  if (!v || !(scale > 0) || !v->integral_view.data) return;
  const int32_t b = static_cast<int32_t>(scale + 0.5);
  // Rounded as in fdFillAreas, so the pixel count used for the variance matches this box. A width
  // of 24 at 1.44 gives 32, with columns 1 and 33 as borders.
  const int32_t iw = static_cast<int32_t>((v->width - 2) * scale + 0.5);
  const int32_t ih = static_cast<int32_t>((v->height - 2) * scale + 0.5);
  const int32_t xs[4] = {b, b + iw, b, b + iw};
  const int32_t ys[4] = {b, b, b + ih, b + ih};
  for (int32_t k = 0; k < 4; ++k) {
    v->integral_corners[k] = reinterpret_cast<const int32_t *>(
        v->integral_view.data + static_cast<ptrdiff_t>(ys[k]) * v->integral_view.step + xs[k] * 4);
    v->sqsum_corners[k] = reinterpret_cast<const int32_t *>(
        v->sqsum_view.data + static_cast<ptrdiff_t>(ys[k]) * v->sqsum_view.step + xs[k] * 4);
  }
}

namespace {

// Stage scorer for the direction signs (sx, sy) of model x and model y. Box sums read with signed
// extents carry the sign sx * sy, which every feature value is multiplied by once.
template <int SX, int SY>
int32_t StageScore(const FDVerifierStage *st, const int32_t *e, int32_t g, const int32_t *base) {
  constexpr int32_t rho = SX * SY;
  auto box = [base](int32_t c, int32_t ax, int32_t by) -> uint32_t {
    // Integral differences in 32-bit wrap-around, exact for patch sums.
    return static_cast<uint32_t>(base[c]) - static_cast<uint32_t>(base[c + ax]) -
           static_cast<uint32_t>(base[c + by]) + static_cast<uint32_t>(base[c + ax + by]);
  };
  const int32_t *prm = st->params;
  const int16_t *own = st->own_scores;
  const int16_t *shared = st->shared_scores;
  int32_t sum = 0;
  // Parameters, entries and both score cursors advance in step with this kind order, so a change
  // to the order here must be made in the loader and fdVerifierPrepare as well.
  for (int32_t kind = 0; kind < kFdVerifierKinds; ++kind) {
    for (int32_t n = 0; n < st->kind_counts[kind]; ++n) {
      const int32_t c = e[0], ax = SX * e[1], by = SY * e[2];
      uint32_t value;
      // The weights balance the areas, so an evenly lit patch gives 0 for equal parts: for kind 2,
      // three times the middle third less the whole.
      switch (kind) {
        case 0: value = box(c, ax, by) - box(c + ax, ax, by); break;
        case 1: value = box(c, ax, by) - box(c + by, ax, by); break;
        case 2: value = 3 * box(c + ax, ax, by) - box(c, 3 * ax, by); break;
        case 3: value = 3 * box(c + by, ax, by) - box(c, ax, 3 * by); break;
        case 4: value = box(c, ax, by) + box(c + ax + by, ax, by) - box(c + ax, ax, by) - box(c + by, ax, by); break;
        case 5: value = box(e[3], ax, by) - box(c, ax, by); break;
        case 6: value = box(e[3], SX * e[4], SY * e[5]) - box(c, ax, by); break;
        case 7: value = 3 * box(e[3], ax, by) - box(c, 3 * ax, by); break;
        case 8: value = 3 * box(e[3], ax, by) - box(c, ax, 3 * by); break;
        case 9: value = 4 * box(e[3], ax, by) - box(c, 4 * ax, by); break;
        default: value = 4 * box(e[3], ax, by) - box(c, ax, 4 * by); break;
      }
      if (rho < 0) value = 0u - value;
      // g brings the value to the window's contrast before it is sorted into a bin, which picks
      // one score from the classifier's row.
      const int32_t bin = fdQuantise(static_cast<int32_t>(value), g, prm[0], prm[1]);
      prm += 2;
      e += fdVerifierEntryWords(kind);
      // Only the cursor whose row was used moves on, since the two score arrays are packed
      // separately.
      if (kind == 0 || kind == 4) {
        sum += own[bin];
        own += kFdBins;
      } else {
        sum += shared[bin];
        shared += kFdBins;
      }
    }
  }
  return sum;
}

}  // namespace

// Plain functions with one signature for the four sign pairs, so fdVerifierEval can choose one by
// pointer before the stage loop.
int32_t fdVerifierStageScoreUpright(const FDVerifierStage *st, const int32_t *e, int32_t g, const int32_t *b) {
  return StageScore<1, 1>(st, e, g, b);
}
// Under code 2 model x runs towards lower rows and model y towards higher columns, hence the
// negative first sign.
int32_t fdVerifierStageScoreQuarter(const FDVerifierStage *st, const int32_t *e, int32_t g, const int32_t *b) {
  return StageScore<-1, 1>(st, e, g, b);
}
int32_t fdVerifierStageScoreThreeQuarter(const FDVerifierStage *st, const int32_t *e, int32_t g, const int32_t *b) {
  return StageScore<1, -1>(st, e, g, b);
}
int32_t fdVerifierStageScoreHalf(const FDVerifierStage *st, const int32_t *e, int32_t g, const int32_t *b) {
  return StageScore<-1, -1>(st, e, g, b);
}

// Returns 1 and writes the mean margin when every stage passes, or -k when stage k rejects,
// leaving *score as it was. A rejection by stage 0 therefore also returns 0, like an unprepared
// verifier or a flat window. The caller keeps the scaled window at (x, y) inside the integral and
// passes a valid score pointer.
int fdVerifierEval(const FDVerifier *v, int32_t x, int32_t y, int32_t rotation, int32_t scale_index,
                   int32_t *score) {
  if (!v || !v->integral_corners[0] || scale_index < 0 || scale_index >= v->scale_count) {
    if (score) *score = 0;
    return 0;
  }
  const ptrdiff_t i = static_cast<ptrdiff_t>(v->integral_view.step / 4) * y + x;
  const ptrdiff_t iq = static_cast<ptrdiff_t>(v->sqsum_view.step / 4) * y + x;
  const int32_t *const *ic = v->integral_corners;
  const int32_t *const *qc = v->sqsum_corners;
  const uint32_t s1 = static_cast<uint32_t>(ic[0][i]) - static_cast<uint32_t>(ic[1][i]) -
                      static_cast<uint32_t>(ic[2][i]) + static_cast<uint32_t>(ic[3][i]);
  const uint32_t s2 = static_cast<uint32_t>(qc[0][iq]) - static_cast<uint32_t>(qc[1][iq]) -
                      static_cast<uint32_t>(qc[2][iq]) + static_cast<uint32_t>(qc[3][iq]);
  const int64_t sum1 = static_cast<int32_t>(s1);
  // Pixel count times the sum of squares less the squared sum, which is the variance times the
  // count squared. Two pixels of 1 and 3 give 2 * 10 - 16 = 4.
  const int64_t var = int64_t{v->areas[scale_index]} * s2 - sum1 * sum1;
  // A flat window has no contrast to normalise by, and leaving here keeps a zero root out of the
  // division below.
  if (var <= 0) {
    *score = 0;
    return 0;
  }
  // The quick root takes a signed 32-bit value; larger ones go to the 64-bit root as low and high
  // words.
  const int32_t n = var < (int64_t{1} << 31)
                        ? fdSqrtApprox(static_cast<int32_t>(var))
                        : static_cast<int32_t>(mxSqrt64(static_cast<uint32_t>(var), static_cast<uint32_t>(var >> 32)));
  // The gain falls as contrast rises: a root of 4096 gives 65536.
  const int32_t g = (int32_t{1} << 28) / n;
  const int32_t *base = reinterpret_cast<const int32_t *>(v->integral_view.data) + i;
  FDVerifierStageScorer scorer;
  int32_t table;
  switch (rotation) {
    case 1: scorer = fdVerifierStageScoreUpright, table = 0; break;
    case 2: scorer = fdVerifierStageScoreQuarter, table = 1; break;
    case 3: scorer = fdVerifierStageScoreThreeQuarter, table = 2; break;
    // Code 4, and any other value, is read as the half turn.
    default: scorer = fdVerifierStageScoreHalf, table = 3; break;
  }
  int64_t acc = 0;
  for (int32_t k = 0; k < v->stage_count; ++k) {
    const FDVerifierStage &st = v->stages[k];
    const int64_t margin = int64_t{scorer(&st, st.tables[table][scale_index], g, base)} - st.threshold;
    // A score equal to the threshold is a rejection.
    if (margin < 1) return -k;
    // Margins are positive here, so the shift simply drops the fraction. Margins of 3000 and 5000
    // add 2 and 4, a mean of 3 over two stages.
    acc += margin >> 10;
  }
  *score = fdMeanScore(acc, v->stage_count);
  return 1;
}
