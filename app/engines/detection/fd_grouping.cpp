// Candidate grouping, verification and the final face list of the face detector.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fd_detector_internal.h"

namespace {

// Turns raw detector hits into the final list of faces. fdMergeCandidates groups similar hits:
// strong groups become faces at once, middling ones go to a kept sequence and weak ones return to
// the source. fdCommitLevel then moves the useful kept candidates to ctx->commit_queue, and
// fdVerifyCandidates makes each a face or puts it in ctx->rejected. The queue must be emptied by
// the caller after verification, as fdFinalPhase does when it runs the same steps over the
// leftovers. These steps share the scratch sequences in ctx and need ctx->rotation to be 1, 2 or
// 3, because it selects both the view range and the kept sequence.
inline const FDCandidate *At(const MxSequence *s, int32_t i) {
  return static_cast<const FDCandidate *>(mxSequenceAt(s, i));
}

inline void Append(MxSequence *s, const FDCandidate &c) { mxSequenceAppend(s, &c, fdSeqPool(s)); }

// dst keeps what it already holds. It must not be src itself, because src->total is read again on
// each turn and would grow with the appends.
void AppendAll(MxSequence *dst, const MxSequence *src) {
  MxSeqReader r;
  mxReaderStart(src, &r);
  for (int32_t i = 0; i < src->total; ++i) Append(dst, *static_cast<const FDCandidate *>(mxReaderNext(&r)));
}

// Inclusive corners of a square with the candidate's width as its side: x = 10 and width = 20 give
// left 10 and right 29. The height field is not read.
inline FDRect RectOf(const FDCandidate &c) { return {c.x, c.y, c.x + c.width - 1, c.y + c.width - 1}; }
inline FDRect TouchRect(const FDCandidate &c) { return {c.x, c.y, c.x + c.width, c.y + c.width}; }

bool Full(const FDFaceList *f, const FDContext *c) { return f->count >= c->max_faces; }

// Clears the skin mask under a new face (working pixels; the mask is half size).
void ClearMask(FDContext *c, const FDCandidate &g) {
  MxImage *m = c->skin;
  // Both ends are inclusive and clamped to the mask: g.x = 10 and g.width = 20 clear mask columns
  // 5 to 14.
  const int32_t x0 = std::max(g.x / 2, 0), x1 = std::min(g.x / 2 + g.width / 2 - 1, m->width - 1);
  const int32_t y0 = std::max(g.y / 2, 0), y1 = std::min(g.y / 2 + g.width / 2 - 2, m->height - 1);
  // The x1 >= x0 test matters when the clamped span is empty, since a negative length would turn
  // into a huge size_t.
  for (int32_t y = y0; y <= y1; ++y)
    if (x1 >= x0) std::memset(m->pixels + static_cast<ptrdiff_t>(m->pitch) * y + x0, 0, static_cast<size_t>(x1 - x0 + 1));
}

// Merges a group into the face list: every strongly overlapping face with a lower score takes
// the group; with no such face the group becomes a new face. True when a face was appended.
bool MergeIntoFaces(FDContext *c, FDFaceList *faces, const FDCandidate &g) {
  const FDRect r = RectOf(g);
  bool matched = false;
  for (int32_t i = 0; i < faces->count; ++i) {
    // Bit 2 of fdOverlap means strong overlap, so results 2 and 3 match while a mere size
    // difference (1) does not. The loop goes on after a match, so one group can overwrite several
    // faces with the same box; fdFinalPhase later removes such duplicates.
    if (fdOverlap(faces->rects[i], r) < 2) continue;
    matched = true;
    if (faces->scores[i] < g.score) {
      faces->views[i] = g.view;
      faces->rects[i] = r;
      faces->scores[i] = g.score;
    }
  }
  // A full list can still have its faces improved above; only appending is blocked.
  if (matched || Full(faces, c)) return false;
  faces->rects[faces->count] = r;
  faces->views[faces->count] = g.view;
  faces->scores[faces->count] = g.score;
  faces->count++;
  ClearMask(c, g);
  return true;
}

// A face of the list enlarged towards the chin by a twentieth of its width.
FDRect ChinRect(const FDRect &f, int32_t rotation) {
  FDRect r = f;
  // Integer division, so faces narrower than 20 pixels are not enlarged, while a width of 100 adds
  // 5. The rotation decides which edge moves.
  const int32_t d = (f.right - f.left + 1) / 20;
  if (rotation == 1) r.bottom += d;
  else if (rotation == 2) r.right += d;
  else r.left += d;
  return r;
}

// Candidates inside a much larger one are dropped (the larger one reaches one width lower).
void ContainmentFilter(FDCandidate *a, int32_t n, bool *keep) {
  for (int32_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    const FDCandidate &c = a[i];
    // keep[j] is not tested, so a candidate that is already dropped, here or by the caller, can
    // still drop others.
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const FDCandidate &d = a[j];
      // The larger box needs more than four times the area, in 64 bits to avoid overflow. With d
      // at (40,10) of side 50 and c at (50,50) of side 20, 1600 < 2500 and c ends at row 70, below
      // d's own end at 60 but above 60 + 50 = 110, so c is dropped.
      if (int64_t{4} * c.width * c.height < int64_t{d.width} * d.height && d.x < c.x && d.y < c.y &&
          c.x + c.width < d.x + d.width && c.y + c.height < d.y + d.height + d.width) {
        keep[i] = false;
        break;
      }
    }
  }
}

// Rank of a candidate by the result order: higher is better.
int64_t Rank(const FDCandidate &c, const FDContext *ctx) {
  switch (ctx->result_order) {
    case 1: {
      const int64_t cx = c.x + c.width / 2, cy = c.y + c.width / 2;
      // The distance to the centre of the working image is negated so that nearer ranks higher: in
      // a 640 by 480 image a centre of (300,250) gives -(20 + 10) = -30.
      return -(std::llabs(cx - ctx->work_width / 2) + std::llabs(cy - ctx->work_height / 2));
    }
    case 2:
      return c.width;
    default:
      return c.score;
  }
}

// The candidates of a sequence copied into a pool array (null for none or no memory).
FDCandidate *CopyOut(const MxSequence *s, MMemMgrHandle pool, int32_t *n) {
  *n = s->total;
  if (*n == 0) return nullptr;
  // The caller owns the array and returns it with mxFreeT to the same pool. Working on a copy lets
  // the callers clear or refill the sequence meanwhile. On failure *n is set to 0, so loops over
  // the result do nothing.
  auto *a = static_cast<FDCandidate *>(mxAlloc(sizeof(FDCandidate) * static_cast<size_t>(*n), pool));
  if (!a) {
    *n = 0;
    return nullptr;
  }
  MxSeqReader r;
  mxReaderStart(s, &r);
  for (int32_t i = 0; i < *n; ++i) a[i] = *static_cast<const FDCandidate *>(mxReaderNext(&r));
  return a;
}

// How one candidate is verified: slot indexes ctx->models.verifiers, the candidate width over
// divisor gives the sampling step of the patch, and grow tells whether a confirmed box is enlarged
// by 1.1.
struct VerifierChoice {
  int32_t slot;
  int32_t divisor;
  bool grow;
};

// k is the view offset within the rotation, less 16 for views that use the second image. It can be
// -1, which shares slot 6 with 0. Only 5 to 9 depend on second: k = 7 gives slot 0 with divisor 29
// on the working image, but slot 8 with divisor 32 on the second.
VerifierChoice ChooseVerifier(int32_t k, bool second) {
  if (k <= 4) return {6 + std::max(k, 0), 29, true};
  if (k >= 11) return {6 + (k - 11), k == 11 ? 33 : 32, false};
  if (k == 10) return {5, 29, true};
  if (second) return {k + 1, k == 5 ? 33 : 32, false};  // 5..9 -> slots 6..10
  static constexpr int32_t kSlots[5] = {2, 3, 0, 1, 4};
  return {kSlots[k - 5], 29, true};
}

// The window step over the patch in 1/1024 pixel, so 1536 is 1.5 pixels and 2560 is 2.5. L is the
// scale index of the attempt; larger indices get the coarser steps where the two differ.
int32_t VerifierStep(int32_t slot, int32_t L, int32_t rotation, int32_t k) {
  // This matters only for slots 9 and 10, which are also reached with k = 3 and 4 and then follow
  // the rotation instead.
  const bool flag = k == 8 || k == 9 || k == 14 || k == 15;
  const bool upright = rotation == 1;
  switch (slot) {
    case 6: return 1536;
    case 4:
    case 5: return upright ? (L < 2 ? 1536 : 2560) : (L < 2 ? 2560 : 3072);
    case 9:
    case 10:
      if (flag) return L < 2 ? 1536 : 2560;
      return upright ? (L < 3 ? 1536 : 2048) : 2560;
    case 7:
    case 8: return upright ? (L < 3 ? 1536 : 2048) : 2048;
    case 0:
    case 1: return upright ? (L < 2 ? 1536 : 2048) : 2048;
    default: return upright ? (L < 2 ? 1536 : 2560) : (L < 3 ? 1536 : 2560);  // slots 2, 3
  }
}

}  // namespace

// Returns a bit set: 1 when the areas differ by a factor of five or more, 2 when the common area
// exceeds 5/8 of at least one rectangle. A small box inside a large one therefore still counts as
// a strong overlap.
int32_t fdOverlap(const FDRect &a, const FDRect &b) {
  const int64_t area_a = int64_t{a.right - a.left + 1} * (a.bottom - a.top + 1);
  const int64_t area_b = int64_t{b.right - b.left + 1} * (b.bottom - b.top + 1);
  int32_t bits = 0;
  const int64_t big = std::max(area_a, area_b), small = std::min(area_a, area_b);
  // The small > 0 test prevents a division by zero. The quotient is truncated, so a ratio of 4.9
  // does not set the bit.
  if (small > 0 && big / small > 4) bits |= 1;
  const int32_t top = std::max(a.top, b.top), bottom = std::min(a.bottom, b.bottom);
  const int32_t left = std::max(a.left, b.left), right = std::min(a.right, b.right);
  // Strict comparisons on inclusive corners: a shared strip only one pixel wide or high counts as
  // no overlap.
  if (top < bottom && left < right) {
    const int64_t inter = int64_t{right - left + 1} * (bottom - top + 1);
    if (8 * inter > 5 * area_a || 8 * inter > 5 * area_b) bits |= 2;
  }
  return bits;
}

// Serves both as the partition predicate and as the pairing test in fdVerifyCandidates. Centres
// may differ by a quarter of the larger width on each axis, and the larger width must stay under
// 1.5 times the smaller: 20 and 29 pass (30 > 29), 20 and 30 do not. The relation is symmetric but
// not transitive.
int fdSimilar(const void *pa, const void *pb, void *) {
  FDCandidate a, b;
  std::memcpy(&a, pa, sizeof a);
  std::memcpy(&b, pb, sizeof b);
  const int32_t big = std::max(a.width, b.width), small = std::min(a.width, b.width);
  const int32_t cxa = a.x + a.width / 2, cya = a.y + a.width / 2;
  const int32_t cxb = b.x + b.width / 2, cyb = b.y + b.width / 2;
  return std::abs(cxa - cxb) <= big / 4 && std::abs(cya - cyb) <= big / 4 && 3 * small / 2 > big;
}

// Enlarges the square about its centre and fits it into the working image; score, view and
// neighbours are carried over from c. With x = 2, width = 20 and factor 1.1 the centre is 12, the
// half side 11, and the result starts at 1 with side 22.
void fdGrowSquare(FDCandidate *out, const FDCandidate &c, double factor, const FDContext *ctx) {
  int32_t s = static_cast<int32_t>(c.width * factor);
  const int32_t half = (c.width + 1) / 2;
  const int32_t gh = static_cast<int32_t>(half * factor + 0.5);
  const int32_t cx = c.x + half, cy = c.y + (c.height + 1) / 2;
  int32_t x = cx - gh;
  if (x < 0) {
    // Both sides are cut by the overshoot, so the box keeps its horizontal centre.
    s -= 2 * -x;
    x = 0;
  }
  int32_t y = cy - gh;
  if (y < 0) {
    // The side shrinks by twice the top overshoot, so x moves in by one overshoot to stay centred.
    x += -y;
    s -= 2 * -y;
    y = 0;
  }
  // At the right and bottom edges only the side shrinks; the corner is not moved.
  s = std::min(s, ctx->work_width - 1 - x);
  s = std::min(s, ctx->work_height - 1 - y);
  *out = c;
  out->x = x;
  out->y = y;
  out->width = out->height = s;
}

void fdGrowRect(FDRect *out, const FDRect &r, double factor, const FDContext *ctx) {
  const int32_t cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
  const int32_t h = static_cast<int32_t>(((r.right - r.left + 1) / 2) * factor + 0.5);
  // Built in a local because fdOutputFaces passes the same rectangle as input and output.
  FDRect g{cx - h, cy - h, cx + h, cy + h};
  const int32_t last_col = ctx->work_width - 1, last_row = ctx->work_height - 1;
  // An overshoot is also taken off a neighbouring edge, which keeps the box square: top = -3 moves
  // both top and left by 3. The order counts, since the right and left tests must see the shifts
  // made by the bottom and top tests.
  if (g.top < 0) g.left += -g.top, g.top = 0;
  if (g.bottom > last_row) g.right -= g.bottom - last_row, g.bottom = last_row;
  if (g.right > last_col) g.bottom -= g.right - last_col, g.right = last_col;
  if (g.left < 0) g.top += -g.left, g.left = 0;
  *out = g;
}

// Rewrites source: afterwards it holds the weak groups and the candidates of other rotations. If
// the face list is already full, source is left as it was.
void fdMergeCandidates(MMemMgrHandle pool, MxSequence *source, MxSequence *kept, FDContext *ctx, int32_t min_neighbours,
                       FDFaceList *faces) {
  if (!source || source->total == 0 || Full(faces, ctx)) return;
  const int32_t r = ctx->rotation;
  // Views of a rotation start one below r * 32 and hi is exclusive: rotation 1 covers 31 to 62,
  // rotation 2 covers 63 to 94.
  const int32_t lo = r * 32 - 1, hi = r * 32 + 31;
  MxSequence *A = ctx->scratch_a, *B = ctx->scratch_b;
  mxSequenceClear(A);
  mxSequenceClear(B);
  {
    MxSeqReader rd;
    mxReaderStart(source, &rd);
    for (int32_t i = 0; i < source->total; ++i) {
      const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
      Append((c->view >= lo && c->view < hi) ? A : B, *c);
    }
  }
  mxSequenceClear(source);

  if (A->total > 0) {
    MxStoragePos mark;
    // The labels are taken from label_storage, so the position is restored only after their last
    // use.
    mxStoragePosSave(ctx->label_storage, &mark);
    MxSequence *labels = nullptr;
    const int32_t classes = mxSequencePartition(A, ctx->label_storage, &labels, fdSimilar, nullptr, 0, pool);
    struct Acc {
      int32_t best, view;
      int64_t sx, sy, sw;
      int32_t count, neighbours;
    };
    Acc *acc = classes > 0 ? static_cast<Acc *>(mxAlloc(sizeof(Acc) * static_cast<size_t>(classes), pool)) : nullptr;
    if (acc) {
      std::memset(acc, 0, sizeof(Acc) * static_cast<size_t>(classes));
      MxSeqReader rd, lr;
      mxReaderStart(A, &rd);
      mxReaderStart(labels, &lr);
      // Labels are in the order of A, so both readers must advance together.
      for (int32_t i = 0; i < A->total; ++i) {
        const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
        const int32_t label = *static_cast<const int32_t *>(mxReaderNext(&lr));
        Acc &a = acc[label];
        // A hit with view r * 32 sets the group's view to lo whatever its score, and lo then
        // sticks. Otherwise the view follows the best score: 40 with score 90, then 45 with score
        // 95, gives 45, and a later 32 with score 10 turns it into 31 for good.
        const bool index0 = c->view == r * 32;
        if (a.count == 0) {
          a.best = c->score;
          a.view = index0 ? lo : c->view;
        } else if (a.view != lo) {
          if (index0) a.view = lo;
          else if (c->score > a.best) a.view = c->view;
        }
        // Raised only after the view choice, which compares with the previous best.
        a.best = std::max(a.best, c->score);
        a.sx += c->x, a.sy += c->y, a.sw += c->width;
        a.count++;
        a.neighbours += c->neighbours;
      }
      bool stop = false;
      for (int32_t k = 0; k < classes && !stop; ++k) {
        const Acc &a = acc[k];
        if (a.count == 0) continue;
        // Doubling the sums and adding the count rounds the mean to nearest: x values 10, 11 and
        // 11 give (3 + 64) / 6 = 11 rather than 10.
        const int64_t n2 = 2 * int64_t{a.count};
        FDCandidate g;
        g.x = static_cast<int32_t>((a.count + 2 * a.sx) / n2);
        g.y = static_cast<int32_t>((a.count + 2 * a.sy) / n2);
        g.width = g.height = static_cast<int32_t>((a.count + 2 * a.sw) / n2);
        g.score = a.best;
        g.view = a.view;
        g.neighbours = a.neighbours;
        // n sums the neighbours of the members, not the members themselves, so a candidate grouped
        // earlier brings its old weight along.
        const int32_t n = a.neighbours, o = g.view - r * 32;
        if (n <= min_neighbours) {
          // Single hits go back to meet the hits of later levels.
          for (int32_t j = 0; j < n; ++j) {
            FDCandidate s = g;
            s.width = s.height = g.width + j;
            Append(source, s);
          }
          continue;
        }
        // Groups with more than T neighbours become faces without a verifier; the rest go to kept.
        // With n = 4, offset 3 is accepted at once but offset 13 must be verified. Offsets 9 and
        // 10 are never accepted here, and the final phase raises the bar to 5 for the others.
        int32_t T = ((o >= 12 && o <= 15) || (o >= 22 && o <= 25)) ? 4 : 3;
        if (ctx->final_phase) T = 5;
        if (n > T && o != 9 && o != 10) {
          FDCandidate q = g;
          if (o < 11 || (o >= 16 && o <= 20)) fdGrowSquare(&q, g, 1.1, ctx);
          MergeIntoFaces(ctx, faces, q);
          if (Full(faces, ctx)) stop = true;
        } else {
          Append(kept, g);
        }
      }
      mxFreeT(&acc, pool);
    }
    mxStoragePosRestore(ctx->label_storage, &mark);
  }
  // Candidates of other rotations go back untouched, for a call made with their rotation.
  AppendAll(source, B);
  mxSequenceClear(A);
  mxSequenceClear(B);
}

// Returns 1 only when the face list is full; the survivors then stay in kept and nothing is
// queued. Otherwise kept ends up empty and the survivors are appended to ctx->commit_queue behind
// what it already holds.
int fdCommitLevel(FDFaceList *faces, FDContext *ctx, MxSequence *kept, MxSequence *scratch, MMemMgrHandle pool,
                  FDOutputRecord *record, FDCallback callback, void *data) {
  if (!kept || kept->total == 0) return 0;
  mxSequenceClear(scratch);
  {
    MxSeqReader rd;
    mxReaderStart(kept, &rd);
    for (int32_t i = 0; i < kept->total; ++i) {
      const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
      const int32_t cx = c->x + c->width / 2, cy = c->y + c->height / 2;
      bool drop = false;
      for (int32_t f = 0; f < faces->count && !drop; ++f) {
        const FDRect e = ChinRect(faces->rects[f], ctx->rotation);
        // The left edge has 4 pixels of slack: with a face from column 100 and rotation 1, a
        // centre at column 96 is dropped and one at 95 stays.
        drop = cx >= e.left - 4 && cx <= e.right && cy >= e.top && cy <= e.bottom;
      }
      if (!drop) Append(scratch, *c);
    }
  }
  mxSequenceClear(kept);
  if (Full(faces, ctx)) {
    AppendAll(kept, scratch);
    mxSequenceClear(scratch);
    return 1;
  }
  int32_t n = 0;
  FDCandidate *a = CopyOut(scratch, pool, &n);
  mxSequenceClear(scratch);
  // Covers both an empty scratch and a failed allocation.
  if (!a) return 0;
  auto *keep = static_cast<bool *>(mxAlloc(static_cast<size_t>(n), pool));
  if (keep) {
    std::fill(keep, keep + n, true);
    ContainmentFilter(a, n, keep);
    // Queue best first by the result order, ties in candidate order.
    int32_t queued = 0;
    for (;;) {
      int32_t best = -1;
      for (int32_t i = 0; i < n; ++i)
        if (keep[i] && (best < 0 || Rank(a[i], ctx) > Rank(a[best], ctx))) best = i;
      if (best < 0) break;
      // From here on keep also means "not yet queued", so each round picks the next best and the
      // loop ends when none is left.
      keep[best] = false;
      Append(ctx->commit_queue, a[best]);
      ++queued;
    }
    if (queued > 0 && callback) {
      // The callback gets the faces found so far, not the queued candidates. fdOutputFaces writes
      // working pixels, so the scaling has to come after it.
      fdOutputFaces(record, faces, ctx);
      fdScaleToImage(record, ctx);
      FaceDetectResult view{record->rects, record->count, record->codes};
      callback(&view, data);
    }
    mxFreeT(&keep, pool);
  }
  mxFreeT(&a, pool);
  return 0;
}

// ctx->kept[r - 1] is borrowed for the verifier hits and cleared, so fdCommitLevel must have
// emptied it first. With a full face list the loop does not run and kept retains its content. The
// commit queue is only copied, not cleared.
void fdVerifyCandidates(MMemMgrHandle pool, FDFaceList *faces, FDContext *ctx, FDCallback callback, void *data) {
  const int32_t r = ctx->rotation;
  MxSequence *hits = ctx->kept[r - 1];
  int32_t n = 0;
  FDCandidate *queue = CopyOut(ctx->commit_queue, pool, &n);
  for (int32_t qi = 0; qi < n && !Full(faces, ctx); ++qi) {
    FDCandidate Q = queue[qi];
    const int32_t o = Q.view - r * 32;
    const bool second = o >= 16;
    const int32_t k = second ? o - 16 : o;
    const VerifierChoice vc = ChooseVerifier(k, second);
    FDVerifier *model = ctx->models.verifiers[vc.slot];
    const MxImage *src = second ? ctx->second : ctx->working;
    const MxImage *src_ii = second ? ctx->second_integral : ctx->work_integral;
    // Source pixels per patch pixel, never below 1: with divisor 29 a width of 58 gives 2.0, and a
    // width of 20 is raised to 1.0.
    double step = static_cast<double>(Q.width) / vc.divisor;
    if (step < 1.0) step = 1.0;
    fdCropPatch(reinterpret_cast<int32_t *>(ctx->coords->pixels), src, ctx->patch, src_ii, ctx->work_width,
                ctx->work_height, kFdPatchSize, kFdPatchSize, step, Q.x + Q.width / 2, Q.y + Q.width / 2);
    fdPatchIntegral(ctx->patch, ctx->coords, ctx->patch_sqsum);
    // Hits are in patch coordinates, so those of the previous candidate must not pair with these.
    mxSequenceClear(hits);

    bool confirmed = false;
    // Starts at the middle scale and works outwards. Hits are kept between attempts, so a hit at
    // one scale can be confirmed by one at the next. Slots 4 and 5 try the middle scale only.
    static constexpr int32_t kAttempts[5] = {2, 3, 1, 4, 0};
    const int32_t attempts = (vc.slot == 4 || vc.slot == 5) ? 1 : 5;
    for (int32_t ai = 0; ai < attempts && !confirmed; ++ai) {
      const int32_t L = kAttempts[ai];
      const double s = fdVerifierScale(kFdModelScales, L);
      const int32_t w = fdWindowSide(s);
      fdVerifierSetScale(model, s);
      int32_t step_q10 = VerifierStep(vc.slot, L, r, k);
      // A candidate with a single neighbour is searched more coarsely, in steps of at least 2
      // pixels.
      if (Q.neighbours == 1 && step_q10 < 2048) step_q10 = 2048;
      const int32_t y_end = std::min(kFdPatchSize - w, kFdPatchSize - w - 1), x_end = kFdPatchSize - w - 1;
      // Positions are 22.10 fixed point, rounded to the nearest pixel: a step of 1536 visits 1, 3,
      // 4, 6 and so on.
      for (int32_t yq = 1024; !confirmed && ((yq + 512) >> 10) < y_end; yq += step_q10) {
        const int32_t y = (yq + 512) >> 10;
        for (int32_t xq = 1024; !confirmed && ((xq + 512) >> 10) < x_end; xq += step_q10) {
          const int32_t x = (xq + 512) >> 10;
          int32_t score = 0;
          if (fdVerifierEval(model, x, y, r, L, &score) != 1) continue;
          const FDCandidate hit{score, r * 32 + k, x, y, w, 0, 1};
          // Pairing: a hit similar to an earlier one confirms the candidate.
          for (int32_t h = hits->total - 1; h >= 0 && !confirmed; --h) confirmed = fdSimilar(At(hits, h), &hit, nullptr);
          // Added after the pairing test, or the hit would confirm itself.
          Append(hits, hit);
          // Another step must follow within the row; as steps exceed one pixel, x + 1 then stays
          // below x_end for the extra probe, which can confirm a hit through its right or lower
          // neighbour.
          const bool last_step = ((xq + step_q10 + 512) >> 10) >= x_end;
          if (!confirmed && r == 1 && k <= 4 && !last_step) {
            int32_t s2 = 0;
            confirmed = fdVerifierEval(model, x + 1, y, 1, L, &s2) == 1 || fdVerifierEval(model, x, y + 1, 1, L, &s2) == 1;
          }
        }
      }
    }
    mxSequenceClear(hits);
    if (confirmed) {
      FDCandidate q = Q;
      // Grown in the final phase too: an ungrown box is a tenth smaller than the face, below the
      // smallest face or too small for its points.
      if (vc.grow) fdGrowSquare(&q, Q, 1.1, ctx);
      // A verified new face freezes the rotation (mode 2) like a face found in a pass; counting
      // it as 2 rather than 1 keeps the next level searched, where 1 would end its passes before
      // the first one.
      if (MergeIntoFaces(ctx, faces, q)) ctx->found = std::max(ctx->found, 2);
    } else {
      // The candidate counts as a single hit when the final phase regroups it.
      if (vc.divisor == 32) Q.neighbours = 1;
      Append(ctx->rejected, Q);
      // A call with a null result only asks whether to go on; a nonzero answer ends verification
      // and the rest of the queue is not tried.
      if (callback && callback(nullptr, data) != 0) break;
    }
  }
  mxFreeT(&queue, pool);
}

void fdFinalPhase(MMemMgrHandle pool, FDFaceList *faces, FDContext *ctx, FDOutputRecord *record, FDCallback callback,
                  void *data) {
  MxSequence *coll = ctx->task_seq[0];
  for (int32_t i = 1; i < kFdTaskSequences; ++i) {
    AppendAll(coll, ctx->task_seq[i]);
    mxSequenceClear(ctx->task_seq[i]);
  }
  AppendAll(coll, ctx->rejected);
  mxSequenceClear(ctx->rejected);
  // Must be set before the merges below, which read it for their acceptance threshold.
  ctx->final_phase = 1;

  // The commit queue is emptied after each run so that the next rotation does not verify the same
  // candidates again.
  auto commit_and_verify = [&](int32_t rot) {
    fdCommitLevel(faces, ctx, ctx->kept[rot - 1], ctx->scratch_b, pool, record, callback, data);
    fdVerifyCandidates(pool, faces, ctx, callback, data);
    mxSequenceClear(ctx->commit_queue);
  };

  // While the rotation is still open, all three are tried in order; otherwise only candidates of
  // the current one are used.
  if (ctx->mode == 1 || (ctx->mode == 2 && ctx->found == 0)) {
    for (MxSequence *p : ctx->parts) mxSequenceClear(p);
    {
      MxSeqReader rd;
      mxReaderStart(coll, &rd);
      for (int32_t i = 0; i < coll->total; ++i) {
        const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
        // The limits are the view ranges of fdMergeCandidates: up to 62, 63 to 94, and from 95.
        Append(ctx->parts[c->view < 63 ? 0 : (c->view < 95 ? 1 : 2)], *c);
      }
    }
    mxSequenceClear(coll);
    for (int32_t rot = 1; rot <= 3; ++rot) {
      ctx->rotation = rot;
      const int32_t before = faces->count;
      // With a minimum of 0 even a single hit goes on to verification; the fixed-rotation branch
      // passes 1 and gets single hits back.
      fdMergeCandidates(pool, ctx->parts[rot - 1], ctx->kept[rot - 1], ctx, 0, faces);
      commit_and_verify(rot);
      if (faces->count > before) {
        ctx->found = 2;
        break;  // the part is used up; later rotations are not tried
      }
      // What the merge returned goes back to coll, from which free places are filled at the end.
      AppendAll(coll, ctx->parts[rot - 1]);
      mxSequenceClear(ctx->parts[rot - 1]);
    }
  } else {
    const int32_t rot = ctx->rotation;
    MxSequence *part = ctx->parts[0];
    mxSequenceClear(part);
    {
      MxSeqReader rd;
      mxReaderStart(coll, &rd);
      for (int32_t i = 0; i < coll->total; ++i) {
        const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
        if (c->view >= rot * 32 - 1 && c->view <= rot * 32 + 31) Append(part, *c);
      }
    }
    fdMergeCandidates(pool, part, ctx->kept[rot - 1], ctx, 1, faces);
    mxSequenceClear(coll);
    AppendAll(coll, part);
    mxSequenceClear(part);
    commit_and_verify(rot);
  }

  // In the first branch this is the rotation that produced a face, or 3 when none did.
  const int32_t rot = ctx->rotation;
  if (!Full(faces, ctx)) {
    MxSeqReader rd;
    mxReaderStart(ctx->rejected, &rd);
    for (int32_t i = 0; i < ctx->rejected->total; ++i) {
      const auto *c = static_cast<const FDCandidate *>(mxReaderNext(&rd));
      // Candidates that failed verification get another chance, now judged by score and neighbours
      // alone.
      if (c->view >= rot * 32 - 1 && c->view <= rot * 32 + 31) Append(coll, *c);
    }
  }
  int32_t n = 0;
  FDCandidate *a = CopyOut(coll, pool, &n);
  auto *keep = n > 0 ? static_cast<bool *>(mxAlloc(static_cast<size_t>(n), pool)) : nullptr;
  if (keep) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t cx = a[i].x + a[i].width / 2, cy = a[i].y + a[i].width / 2;
      bool inside = false;
      for (int32_t f = 0; f < faces->count && !inside; ++f) {
        const FDRect e = ChinRect(faces->rects[f], rot);
        inside = cx >= e.left && cx <= e.right && cy >= e.top && cy <= e.bottom;
      }
      // Decided before duplicates are removed, so a candidate inside a face that is dropped below
      // stays out.
      keep[i] = !inside;
    }
  }

  // Duplicates: the first face i with a strongly overlapping later face j keeps the better one.
  for (bool again = true; again;) {
    // The scan restarts after each removal because face i may have taken a new box that overlaps
    // others. Each removal shortens the list, so this ends.
    again = false;
    for (int32_t i = 0; i < faces->count && !again; ++i) {
      for (int32_t j = faces->count - 1; j > i; --j) {
        if (fdOverlap(faces->rects[i], faces->rects[j]) < 2) continue;
        if (faces->scores[j] > faces->scores[i]) {
          faces->rects[i] = faces->rects[j];
          faces->views[i] = faces->views[j];
          faces->scores[i] = faces->scores[j];
        }
        for (int32_t m = j; m + 1 < faces->count; ++m) {
          faces->rects[m] = faces->rects[m + 1];
          faces->views[m] = faces->views[m + 1];
          faces->scores[m] = faces->scores[m + 1];
        }
        faces->count--;
        again = true;
        break;
      }
    }
  }

  // Removing duplicates may have freed places, so fullness is tested again here.
  if (keep && !Full(faces, ctx)) {
    ContainmentFilter(a, n, keep);
    for (int32_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      const int32_t o = a[i].view - rot * 32;
      // Eight or more neighbours pass at any score. With fewer, a score of 105 is enough for
      // offset 4 but not for offset 9.
      const int32_t floor_score = (o == 9 || o == 10) ? 111 : 101;
      if (a[i].neighbours < 8 && a[i].score < floor_score) keep[i] = false;
    }
    while (!Full(faces, ctx)) {
      int32_t best = -1;
      for (int32_t i = 0; i < n; ++i)
        if (keep[i] && (best < 0 || Rank(a[i], ctx) > Rank(a[best], ctx))) best = i;
      if (best < 0) break;
      keep[best] = false;
      const FDRect r = RectOf(a[best]);
      bool matched = false;
      // Unlike MergeIntoFaces, only the first overlapping face is updated, and the skin mask is
      // left alone.
      for (int32_t f = 0; f < faces->count && !matched; ++f) {
        if (fdOverlap(faces->rects[f], r) < 2) continue;
        matched = true;
        if (faces->scores[f] < a[best].score) {
          faces->rects[f] = r;
          faces->views[f] = a[best].view;
          faces->scores[f] = a[best].score;
        }
      }
      if (!matched) {
        faces->rects[faces->count] = r;
        faces->views[faces->count] = a[best].view;
        faces->scores[faces->count] = a[best].score;
        faces->count++;
      }
    }
  }
  mxFreeT(&keep, pool);
  mxFreeT(&a, pool);
  faces->count = std::min(faces->count, ctx->max_faces);
}

// Writes at most output_limit faces in working pixels and leaves the face list unchanged.
void fdOutputFaces(FDOutputRecord *record, const FDFaceList *faces, const FDContext *ctx) {
  const int32_t n = std::min(faces->count, ctx->output_limit);
  for (int32_t i = 0; i < n; ++i) {
    FDRect r = faces->rects[i];
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, ctx->work_width - 1);
    r.bottom = std::min(r.bottom, ctx->work_height - 1);
    const int32_t view = faces->views[i];
    // g is the rotation the view belongs to, or 0 outside 31 to 126; such faces keep code 4 and
    // are still enlarged.
    const int32_t g = view >= 31 && view <= 62 ? 1 : (view >= 63 && view <= 94 ? 2 : (view >= 95 && view <= 126 ? 3 : 0));
    // Counted from the first view of the range, so this o is one higher than in the merge and
    // verify steps. Offsets 12 to 16 and 22 to 26, which do not grow here, are 11 to 15 and 21 to
    // 25 there.
    const int32_t o = g ? view - (32 * g - 1) : -1;
    bool grow = true;
    int32_t code = 4;
    auto in = [o](std::initializer_list<int32_t> l) { return std::find(l.begin(), l.end(), o) != l.end(); };
    // Indexed by g, with entry 0 unused. View 66 has g = 2 and o = 3, so its code is 2; view 35
    // has g = 1 and o = 4, so its code is 5. Offsets in none of the lists, such as 1, keep code 4.
    static constexpr int32_t kUp[4] = {0, 1, 2, 3}, kPlus[4] = {0, 5, 7, 11}, kMinus[4] = {0, 12, 6, 10};
    if (g) {
      if (in({0, 2, 3, 10, 11, 17, 18, 19})) code = kUp[g];
      else if (in({12, 13, 14, 22, 23, 24})) code = kUp[g], grow = false;
      else if (in({4, 7, 8, 20})) code = kPlus[g];
      else if (in({15, 25})) code = kPlus[g], grow = false;
      else if (in({5, 6, 9, 21})) code = kMinus[g];
      else if (in({16, 26})) code = kMinus[g], grow = false;
    }
    if (grow) fdGrowRect(&r, r, 1.1, ctx);
    record->rects[i] = r;
    record->codes[i] = code;
  }
  record->count = n;
}
