// Rectangle similarity and grouping over sequences of rectangles.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mx_core.h"

namespace {

// Merges rectangles that nearly coincide into mean rectangles. The grouping functions partition
// the input with a similarity predicate, add up the members of the classes by label in a second
// pass and append results to the caller's sequences. Rectangles and labels are matched by
// position, so both sequences must have the same length and order. A result of -1 reports failure,
// while 0 also covers an outcome with nothing appended.
inline int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// The tolerances come from the first width, so swapping the arguments can change the answer;
// heights are not compared. For aw = 50 the corner may move by 10 and bw may run from 42 to 60, as
// 1.2 * 41 rounds to 49.
int SimilarXYW(int32_t ax, int32_t ay, int32_t aw, int32_t bx, int32_t by, int32_t bw) {
  const int32_t d = Round(0.2 * aw);
  return std::abs(bx - ax) <= d && std::abs(by - ay) <= d && bw <= Round(1.2 * aw) &&
         Round(1.2 * bw) >= aw;
}

// Rounded mean (count + 2 * sum) / (2 * count), the division truncating towards zero.
inline int32_t Mean(int64_t sum, int64_t count) {
  return static_cast<int32_t>((count + 2 * sum) / (2 * count));
}

// All-zero bytes are the empty state, so arrays of it can be cleared with memset. MeanRect needs a
// count above zero.
struct ClassSums {
  int64_t x, y, w, h, count;

  template <class R>
  void Add(const R &r) {
    x += r.x, y += r.y, w += r.width, h += r.height, count++;
  }
  MxRect MeanRect() const { return {Mean(x, count), Mean(y, count), Mean(w, count), Mean(h, count)}; }
};

// Hands every rectangle of `rects` (stored as R) to `take` with its class label from `labels`.
template <class R, class Take>
void ForEachLabelled(const MxSequence *rects, const MxSequence *labels, Take take) {
  MxSeqReader rr, lr;
  mxReaderStart(rects, &rr);
  mxReaderStart(labels, &lr);
  for (int32_t i = 0; i < rects->total; ++i) {
    R r;
    int32_t label;
    std::memcpy(&r, mxReaderNext(&rr), sizeof r);
    std::memcpy(&label, mxReaderNext(&lr), sizeof label);
    take(r, label);
  }
}

}  // namespace

int mxRectsSimilar(const void *a, const void *b, void *) {
  MxRect ra, rb;
  std::memcpy(&ra, a, sizeof ra);
  std::memcpy(&rb, b, sizeof rb);
  return SimilarXYW(ra.x, ra.y, ra.width, rb.x, rb.y, rb.width);
}

int mxRankedRectsSimilar(const void *a, const void *b, void *) {
  MxRankedRect ra, rb;
  std::memcpy(&ra, a, sizeof ra);
  std::memcpy(&rb, b, sizeof rb);
  return SimilarXYW(ra.x, ra.y, ra.width, rb.x, rb.y, rb.width);
}

// Appends the mean of the first class with at least min_count members, not of the largest: counts
// 2, 4, 5 and min_count 3 give the second class. Class numbers follow first appearance in rects.
// The labels go into the storage of rects and stay there after the call.
int mxRectsGroupFirst(const MxSequence *rects, MxSequence *out, int32_t min_count, MMemMgrHandle pool) {
  MxSequence *labels = nullptr;
  const int32_t classes = mxSequencePartition(rects, nullptr, &labels, mxRectsSimilar, nullptr, 0, pool);
  if (classes < 0) return -1;
  // One element more than needed keeps the request above zero bytes when there are no classes.
  auto *sums = static_cast<ClassSums *>(mxAlloc(sizeof(ClassSums) * static_cast<size_t>(classes + 1), pool));
  if (!sums) return -1;
  std::memset(sums, 0, sizeof(ClassSums) * static_cast<size_t>(classes + 1));
  ForEachLabelled<MxRect>(rects, labels, [&](const MxRect &r, int32_t label) { sums[label].Add(r); });
  int rc = 0;
  for (int32_t k = 0; k < classes; ++k) {
    const ClassSums &c = sums[k];
    if (c.count < min_count || c.count == 0) continue;
    const MxRect r = c.MeanRect();
    if (!mxSequenceAppend(out, &r, pool)) rc = -1;
    break;
  }
  mxFreeT(&sums, pool);
  return rc;
}

int mxRectsAverage(const MxSequence *rects, MxSequence *out, MMemMgrHandle pool) {
  // An empty input succeeds without output, which also keeps Mean from dividing by zero.
  if (!rects || rects->total == 0) return 0;
  ClassSums c{};
  MxSeqReader rr;
  mxReaderStart(rects, &rr);
  for (int32_t i = 0; i < rects->total; ++i) {
    MxRect r;
    std::memcpy(&r, mxReaderNext(&rr), sizeof r);
    c.Add(r);
  }
  const MxRect r = c.MeanRect();
  return mxSequenceAppend(out, &r, pool) ? 0 : -1;
}

int mxRankedRectsGroupBest(const MxSequence *rects, MxSequence *groups, MxSequence *best,
                           int32_t min_count, MMemMgrHandle pool) {
  MxSequence *labels = nullptr;
  const int32_t classes = mxSequencePartition(rects, nullptr, &labels, mxRankedRectsSimilar, nullptr, 0, pool);
  if (classes < 0) return -1;
  struct Acc {
    ClassSums s;
    int32_t rank_a, rank_b;
  };
  auto *acc = static_cast<Acc *>(mxAlloc(sizeof(Acc) * static_cast<size_t>(classes + 1), pool));
  if (!acc) return -1;
  std::memset(acc, 0, sizeof(Acc) * static_cast<size_t>(classes + 1));
  ForEachLabelled<MxRankedRect>(rects, labels, [&](const MxRankedRect &r, int32_t label) {
    Acc &a = acc[label];
    // rank_b decides and rank_a breaks ties. The count test lets the first member set the ranks,
    // since the zeroed start values would beat negative ones.
    if (a.s.count == 0 || r.rank_b > a.rank_b || (r.rank_b == a.rank_b && r.rank_a > a.rank_a)) {
      a.rank_a = r.rank_a;
      a.rank_b = r.rank_b;
    }
    a.s.Add(r);
  });
  int rc = 0;
  int64_t largest = 0;
  // groups may already hold entries, so the search below starts at the first one added here.
  const int32_t first_group = groups->total;
  for (int32_t k = 0; k < classes; ++k) {
    const Acc &a = acc[k];
    if (a.s.count < min_count || a.s.count == 0) continue;
    const MxRect m = a.s.MeanRect();
    const MxRankedGroup g{m.x, m.y, m.width, m.height, static_cast<int32_t>(a.s.count), a.rank_a, a.rank_b};
    if (!mxSequenceAppend(groups, &g, pool)) rc = -1;
    if (a.s.count > largest) largest = a.s.count;
  }
  // Among the groups with the largest count, the one with the best (B, A) pair wins.
  int32_t best_a = 0, best_b = 0;
  const MxRankedGroup *chosen = nullptr;
  if (rc == 0) {
    for (int32_t i = first_group; i < groups->total; ++i) {
      const auto *g = static_cast<const MxRankedGroup *>(mxSequenceAt(groups, i));
      if (g->count != largest) continue;
      // Starting from (0, 0), a group must have a pair above that to win, and on equal pairs the
      // earlier group stays. If none wins, best gets nothing and rc remains 0.
      if (g->rank_b > best_b || (g->rank_b == best_b && g->rank_a > best_a)) {
        best_a = g->rank_a;
        best_b = g->rank_b;
        chosen = g;
      }
    }
  }
  if (chosen) {
    const MxRect r{chosen->x, chosen->y, chosen->width, chosen->height};
    if (!mxSequenceAppend(best, &r, pool)) rc = -1;
  }
  mxFreeT(&acc, pool);
  return rc;
}
