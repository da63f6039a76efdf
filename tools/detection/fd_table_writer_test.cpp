// The table writer with the engine: tables written here load with their fields in place; a view
// cascade built to respond to a planted pattern accepts exactly the planted windows of a real
// photo; mirror tables answer the mirrored photo window for window; every rotation code reads the
// turned window; and the evaluation rules (stage margins, scores, bins, flat windows) hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "fd_model_set.h"
#include "fd_table_writer.h"
#include "fd_test_context.h"
#include "fd_test_photo.h"
#include "fd_test_pool.h"

namespace {

using namespace fdtool;

using Pool = FDTestPool;

using Bytes = FDTestTable;

Scores Fill(int16_t v) {
  Scores s;
  s.fill(v);
  return s;
}

// The kind comes from pos alone. neg must have the same length, or WriteViewTable throws because
// the classifier does not hold 2 * kind points.
ViewWeak Pair(std::vector<uint16_t> pos, std::vector<uint16_t> neg) {
  ViewWeak w;
  w.kind = static_cast<int32_t>(pos.size());
  w.points = pos;
  w.points.insert(w.points.end(), neg.begin(), neg.end());
  return w;
}

// ---- Writer and loader fields ------------------------------------------------------------------

TEST(FdTableWriter, TablesLoadWithTheirFieldsInPlace) {
  Pool pool(4 << 20);
  ViewModel m;
  ViewStage st;
  st.threshold = -70000;
  ViewWeak a = Pair({PointWord(1, 2, 0), PointWord(3, 4, 1)}, {PointWord(5, 6, 2), PointWord(12, 12, 3)});
  a.p0 = 11, a.p1 = 22, a.scores = Fill(5);
  ViewWeak b = Pair({PointWord(7, 8, 1)}, {PointWord(9, 9, 0)});
  b.p0 = 33, b.p1 = 44, b.scores = Fill(-7);
  st.weak = {a, b};  // written in kind order: b (kind 1) first
  m.stages = {st, st};
  Bytes base(WriteViewTable(m, TableForm::kBase));
  Bytes mirror(WriteViewTable(MirrorView(m), TableForm::kMirror));
  // The header takes 16 bytes. Each stage then has 24 for the count, threshold and four kind
  // counts, 12 for six point words, 16 for two p0/p1 pairs and 96 per score table of 48 values:
  // 504 bytes in all. The mirror form stops after the points, which leaves 16 + 2 * 36 = 88.
  EXPECT_EQ(base.table.size, 16u + 2 * (24 + 12 + 16 + 2 * 96));
  EXPECT_EQ(mirror.table.size, 16u + 2 * (24 + 12));
  int32_t first_word;
  std::memcpy(&first_word, base.table.data, 4);
  EXPECT_EQ(static_cast<size_t>(first_word), base.table.size);

  FDViewCascade *v = fdViewCascadeLoad(pool.handle, nullptr, &base.table, 5);
  ASSERT_NE(v, nullptr);
  const FDViewStage &s0 = v->stages[0];
  EXPECT_EQ(s0.threshold, -70000);
  EXPECT_EQ(s0.weak_count, 2);
  EXPECT_EQ(s0.counts[0], 1);
  EXPECT_EQ(s0.counts[1], 1);
  EXPECT_EQ(s0.points[0], PointWord(7, 8, 1));
  // b's two points fill entries 0 and 1 and a's four fill 2 to 5, so entry 5 is the last
  // subtracted point of a. The parameters follow the same order: b's pair at 0 and 1, a's at 2 and
  // 3.
  EXPECT_EQ(s0.points[5], PointWord(12, 12, 3));
  EXPECT_EQ(s0.params[0], 33);
  EXPECT_EQ(s0.params[3], 22);
  EXPECT_EQ(s0.scores[0], -7);
  EXPECT_EQ(s0.scores[kFdBins], 5);
  FDViewCascade *mv = fdViewCascadeLoad(pool.handle, v, &mirror.table, 5);
  ASSERT_NE(mv, nullptr);
  // The point at x = 7 is a level 1 block, 2 pixels wide, so its mirrored left edge is 11. The
  // second stage is read here to show that the loader steps correctly past a stage that has no
  // parameters or scores.
  EXPECT_EQ(mv->stages[1].points[0], PointWord(20 - 7 - 2, 8, 1));
  EXPECT_EQ(mv->stages[1].params, v->stages[1].params);
  // A mirror table is not a base table, and a base table is not a mirror of anything.
  EXPECT_EQ(fdViewCascadeLoad(pool.handle, nullptr, &mirror.table, 5), nullptr);
  EXPECT_EQ(fdViewCascadeLoad(pool.handle, v, &base.table, 5), nullptr);
  // The mirror was loaded against v, so it is released before v. The other tests that load both
  // keep this order.
  fdViewCascadeRelease(&mv, pool.handle);
  fdViewCascadeRelease(&v, pool.handle);

  VerifierModel vm;
  VerifierStage vs;
  vs.threshold = -20000;
  VerifierWeak k0;
  k0.kind = 0, k0.rect[0] = {2, 3, 6, 5}, k0.rect[1] = {2, 3, 3, 5}, k0.q = 100, k0.p1 = 7, k0.scores = Fill(3);
  VerifierWeak k4;
  k4.kind = 4, k4.rect[0] = {4, 4, 8, 6}, k4.rect[1] = {4, 4, 4, 3}, k4.rect[2] = {8, 7, 4, 3}, k4.q = -5, k4.p1 = 9;
  VerifierWeak k7;
  k7.kind = 7, k7.rect[0] = {1, 1, 9, 4}, k7.rect[1] = {7, 1, 3, 4}, k7.q = 8192, k7.p1 = 1, k7.scores = Fill(-2);
  // Handed over in falling kind order, so the checks below also prove the regrouping: the loaded
  // order is k0, k4, k7.
  vs.weak = {k7, k4, k0};
  vm.stages = {vs};
  Bytes vbase(WriteVerifierTable(vm, TableForm::kBase));
  Bytes vmirror(WriteVerifierTable(MirrorVerifier(vm), TableForm::kMirror));
  // After the 16 header bytes, 52 hold the count, eleven kind counts and the threshold. A record
  // is 8 bytes of rectangles plus 8 for q and p1, and kind 4 has one rectangle more, 20 bytes. The
  // mirror lacks just the score table of kind 7, 96 bytes less.
  EXPECT_EQ(vbase.table.size, 16u + 52 + 16 + 20 + 16 + 3 * 96);
  EXPECT_EQ(vmirror.table.size, 16u + 52 + 16 + 20 + 16 + 2 * 96);
  FDVerifier *r = fdVerifierLoad(pool.handle, nullptr, &vbase.table, 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stages[0].kind_counts[0], 1);
  EXPECT_EQ(r->stages[0].kind_counts[4], 1);
  EXPECT_EQ(r->stages[0].kind_counts[7], 1);
  // The table stores q but the loaded stage holds p0 = 8,192 - q, two parameters per classifier.
  // Index 2 is therefore the p0 of the kind 4 record, whose q is -5.
  EXPECT_EQ(r->stages[0].params[0], 8192 - 100);
  EXPECT_EQ(r->stages[0].params[2], 8192 + 5);
  // The loaded rectangles take 12 entries per classifier, also for kinds that store two rectangles
  // in 8 bytes. The kind 4 record is second and starts at 12, and its rect[2] starts 8 further on.
  EXPECT_EQ(r->stages[0].rects[12 + 8], 8);  // kind 4's third rectangle
  EXPECT_EQ(r->stages[0].own_scores[0], 3);
  EXPECT_EQ(r->stages[0].shared_scores[0], -2);
  FDVerifier *rm = fdVerifierLoad(pool.handle, r, &vmirror.table, 5);
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->stages[0].shared_scores, r->stages[0].shared_scores);
  EXPECT_EQ(rm->stages[0].rects[0], 20 - 2 - 6);  // kind 0 whole mirrored, its half stays the left one
  EXPECT_EQ(rm->stages[0].rects[4], 20 - 2 - 6);
  // q = 100 turns into 1 - 100 = -99, so the loaded p0 is 8,291. Together with the negated p1 this
  // keeps each value of opposite sign in its old bin.
  EXPECT_EQ(rm->stages[0].params[0], 8192 - (1 - 100));
  EXPECT_EQ(rm->stages[0].params[1], -7);
  fdVerifierRelease(&rm, pool.handle);
  fdVerifierRelease(&r, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

// The writer checks only the kind of a verifier record, so a record with wrong rectangles is still
// written. It is the loader that has to refuse it by returning null, and each case here feeds it
// one single-classifier table.
TEST(FdTableWriter, ShapeRulesOfVerifierRecordsAreChecked) {
  Pool pool(1 << 20);
  struct Case {
    int32_t kind;
    Rect a, b, c;
    bool loads;
  };
  // The part must sit where its kind puts it: the left or upper half for kinds 0 and 1, the middle
  // third for 2 and 3, an end third for 7 and 8, an end quarter for 9 and 10. A whole 5 wide
  // cannot be halved. Kind 4 needs two diagonal quarters, so a third rectangle at (8, 4) instead
  // of (8, 7) fails, and kind 5 needs two boxes of equal size.
  const Case cases[] = {
      {0, {2, 3, 6, 5}, {2, 3, 3, 5}, {}, true},   {0, {2, 3, 6, 5}, {5, 3, 3, 5}, {}, false},
      {0, {2, 3, 5, 5}, {2, 3, 2, 5}, {}, false},  {1, {2, 3, 6, 4}, {2, 3, 6, 2}, {}, true},
      {2, {0, 0, 9, 2}, {3, 0, 3, 2}, {}, true},   {2, {0, 0, 9, 2}, {0, 0, 3, 2}, {}, false},
      {3, {0, 0, 2, 9}, {0, 3, 2, 3}, {}, true},   {4, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 7, 4, 3}, true},
      {4, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 4, 4, 3}, false}, {5, {1, 1, 4, 4}, {9, 1, 4, 4}, {}, true},
      {5, {1, 1, 4, 4}, {9, 1, 4, 5}, {}, false},  {6, {1, 1, 4, 4}, {5, 5, 2, 3}, {}, true},
      {7, {0, 0, 9, 2}, {6, 0, 3, 2}, {}, true},   {7, {0, 0, 9, 2}, {3, 0, 3, 2}, {}, false},
      {8, {0, 0, 2, 9}, {0, 6, 2, 3}, {}, true},   {9, {0, 0, 8, 2}, {6, 0, 2, 2}, {}, true},
      {10, {0, 0, 2, 8}, {0, 0, 2, 2}, {}, true},  {10, {0, 0, 2, 8}, {0, 2, 2, 2}, {}, false},
      {5, {15, 1, 6, 4}, {0, 1, 6, 4}, {}, false},  // leaves the window
      {5, {1, 1, 0, 4}, {9, 1, 0, 4}, {}, false},   // empty
  };
  for (const Case &c : cases) {
    VerifierModel m;
    VerifierWeak w;
    w.kind = c.kind, w.rect[0] = c.a, w.rect[1] = c.b, w.rect[2] = c.c;
    m.stages = {VerifierStage{0, {w}}};
    Bytes t(WriteVerifierTable(m, TableForm::kBase));
    FDVerifier *v = fdVerifierLoad(pool.handle, nullptr, &t.table, 5);
    EXPECT_EQ(v != nullptr, c.loads) << "kind " << c.kind << " rect1 x " << int(c.b.x);
    // Reached for the refused records as well, where v is null.
    fdVerifierRelease(&v, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

// ---- Planted pattern -------------------------------------------------------------------------

// A bright 16 x 16 square with a dark 6 x 6 centre moved to the left, inside a 20 x 20 window.
constexpr int kTableBright = 235, kTableDark = 25;
// The dark columns are 5 to 10. Mirrored in a 20-pixel window they become 9 to 14, so the pattern
// differs from its own mirror image; the check that the base cascade rejects the flipped photo
// depends on this.
bool InDark(int x, int y) { return x >= 5 && x < 11 && y >= 7 && y < 13; }
bool InSquare(int x, int y) { return x >= 2 && x < 18 && y >= 2 && y < 18; }

// Pixels outside the square keep the photo's values, so the planted windows are alike but not
// identical. There is no bounds check: the caller must keep x0 + 20 and y0 + 20 within the image.
void Plant(FDTestGrey &img, int x0, int y0) {
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (InSquare(x, y)) img.pixels[static_cast<size_t>(y0 + y) * img.width + x0 + x] = InDark(x, y) ? kTableDark : kTableBright;
}

// Mean of a point's block as the level images hold it.
int BlockMean(const FDTestGrey &img, int x0, int y0, uint16_t word) {
  // Unpacks the word as PointWord packs it: five bits of x, five of y, then the level. The shift
  // divides by the 4^l pixels of the block and drops the fraction, and the fraction has to be
  // dropped here too for the trained bins to match.
  const int l = word >> 10, b = 1 << l, px = x0 + (word & 31), py = y0 + ((word >> 5) & 31);
  int sum = 0;
  for (int y = 0; y < b; ++y)
    for (int x = 0; x < b; ++x) sum += img.at(px + x, py + y);
  return sum >> (2 * l);
}

// Works on the inner 18 x 18 pixels, 324 in number, so v is 324 squared times their variance. A
// flat window gives v = 0 and a norm of 0. The cast to 32 bits holds for any 8-bit image: the
// largest spread, half 0 and half 255, gives 41,310 squared, about 1.71e9, which is below 2^31.
int32_t Norm(const FDTestGrey &img, int x0, int y0) {
  int64_t s1 = 0, s2 = 0;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 19; ++x) s1 += img.at(x0 + x, y0 + y), s2 += img.at(x0 + x, y0 + y) * img.at(x0 + x, y0 + y);
  const int64_t v = 324 * s2 - s1 * s1;
  return v == 0 ? 0 : (1 << 28) / fdSqrtApprox(static_cast<int32_t>(v));
}

// Trains the planted-pattern cascade: each classifier scores +1,000 on the bins its feature takes
// on the planted windows (one bin of slack either side) and -4,000 elsewhere; a stage passes only
// when every one of its classifiers is in its band.
ViewModel TrainPattern(const FDTestGrey &img, const std::vector<std::pair<int, int>> &spots) {
  // The r blocks and right lie in the bright ring and the d blocks in the dark centre, so a
  // bright-minus-dark pair reads 235 - 25 = 210 on the pattern. left straddles the edge, with
  // column 4 bright and 5 to 7 dark: (4 * 235 + 12 * 25) / 16 gives 77.
  const uint16_t r1 = PointWord(12, 3, 2), r2 = PointWord(12, 13, 2), r3 = PointWord(2, 2, 1), r4 = PointWord(6, 14, 1);
  const uint16_t r5 = PointWord(14, 8, 1), r6 = PointWord(6, 3, 1), right = PointWord(12, 8, 2), left = PointWord(4, 8, 2);
  const uint16_t d1 = PointWord(6, 8, 2), d2 = PointWord(5, 7, 1), d3 = PointWord(9, 11, 1), d4 = PointWord(7, 9, 0);
  // Pairs of equal shade, such as r1 against r2 or d1 against d3, read 0 on the pattern and so
  // reject windows where the two places differ. Kinds 1 to 4 all occur, which takes the cascade
  // through every point count the format allows.
  const std::vector<std::vector<ViewWeak>> stages = {
      {Pair({r1}, {d1}), Pair({right}, {left}), Pair({r1}, {r2})},
      {Pair({r2}, {d2}), Pair({d1}, {d3}), Pair({r3}, {d4}), Pair({r1, r2}, {d1, d2})},
      {Pair({r5}, {r6}), Pair({r4}, {d1}), Pair({r1, r2, r5}, {d1, d2, d3}), Pair({r1, r2, r3, r4}, {d1, d2, d3, d4}),
       Pair({r3, r6}, {r4, r5})},
  };
  ViewModel m;
  for (const auto &weak : stages) {
    ViewStage st;
    for (ViewWeak w : weak) {
      w.p0 = 192 << 14;  // t + 192: a feature of 0 lands in bin 24
      w.p1 = 1 << 18;    // bin = t / 8
      // Starts as an empty range. If spots is empty it stays so, the loop that writes 1,000 does
      // not run, and every bin keeps -4,000.
      int lo = kBins, hi = -1;
      for (auto [x0, y0] : spots) {
        int d = 0;
        for (int i = 0; i < w.kind; ++i) d += BlockMean(img, x0, y0, w.points[i]) - BlockMean(img, x0, y0, w.points[w.kind + i]);
        // Uses the engine's own quantiser, so the bins learned here are the bins looked up at
        // evaluation. The norm has to be taken per spot: the inner window reaches one pixel beyond
        // the bright square into the photo, and the bin can shift with it.
        const int bin = fdQuantise(d, Norm(img, x0, y0), w.p0, w.p1);
        lo = std::min(lo, bin), hi = std::max(hi, bin);
      }
      w.scores = Fill(-4000);
      // The slack is clipped at both ends because the band may touch bin 0 or bin 47.
      for (int b = std::max(0, lo - 1); b <= std::min(kBins - 1, hi + 1); ++b) w.scores[b] = 1000;
      st.weak.push_back(w);
    }
    // A stage with all n classifiers in band sums to 1,000 * n, which leaves margins of 1,024,
    // 2,048 and 3,072 in the three stages. For the first that is 3,000 against 1,976; one
    // classifier out of band costs 5,000 and drops the sum to -2,000. m.stages.size() must be read
    // before the push below, as it serves as the index of this stage.
    st.threshold = 1000 * static_cast<int32_t>(st.weak.size()) - 1024 * (1 + static_cast<int32_t>(m.stages.size()));
    m.stages.push_back(st);
  }
  return m;
}

// Both members take part in the comparison, so two evaluations agree only if they end the same way
// and with the same score.
struct Answer {
  int result;
  int32_t score;
  bool operator==(const Answer &o) const { return result == o.result && score == o.score; }
};

// Every window of a photo in the level at scale 1, normalised once, evaluated with one cascade.
std::vector<Answer> EvalAll(FDTestContext &ctx, const FDViewCascade *c, const FDTestGrey &img, int32_t code,
                            std::vector<uint32_t> *pairs_out = nullptr) {
  ctx.SetLevel(img.pixels.data(), img.width, img.height);
  std::vector<uint32_t> pairs;
  // Each window is two words: the position as x + 1024 * y, then a slot that fdNormaliseWindows
  // fills in. x must stay below 1,024 or it would run into y. Windows go row by row, and the
  // callers rely on this order to turn an index back into a position.
  for (int y = 0; y + 20 <= img.height; ++y)
    for (int x = 0; x + 20 <= img.width; ++x) pairs.push_back(static_cast<uint32_t>(x + 1024 * y)), pairs.push_back(0);
  const auto n = static_cast<int32_t>(pairs.size() / 2);
  fdNormaliseWindows(c, 4, pairs.data(), n);
  std::vector<Answer> out(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    // A marker for a score that was not written. The rotation check starts from the same -99, so
    // windows that leave the score alone still compare equal.
    out[k].score = -99;
    out[k].result = fdViewCascadeEval(c, &pairs[2 * k], code, &out[k].score, 0);
  }
  if (pairs_out) *pairs_out = pairs;
  return out;
}

FDTestGrey Mirrored(const FDTestGrey &img) {
  FDTestGrey m = img;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) m.pixels[static_cast<size_t>(y) * img.width + x] = img.at(img.width - 1 - x, y);
  return m;
}

// The photo turned so that rotation code `code` reads, at the returned window, what code 1 reads
// at (x0, y0) of the original.
FDTestGrey Turned(const FDTestGrey &img, int code) {
  // code must be 2, 3 or 4. The quarter turns, 2 and 3, swap width and height; the half turn keeps
  // them. For code 2 the original pixel (x, y) ends up in column y of row width - 1 - x.
  FDTestGrey q;
  const int wo = img.width, ho = img.height;
  q.width = code == 4 ? wo : ho;
  q.height = code == 4 ? ho : wo;
  q.pixels.resize(img.pixels.size());
  for (int r = 0; r < q.height; ++r)
    for (int c = 0; c < q.width; ++c) {
      uint8_t v;
      if (code == 2) v = img.at(wo - 1 - r, c);
      else if (code == 3) v = img.at(r, ho - 1 - c);
      else v = img.at(wo - 1 - c, ho - 1 - r);
      q.pixels[static_cast<size_t>(r) * q.width + c] = v;
    }
  return q;
}

// Applies the pixel mapping of Turned to a square of side e and returns its new top left corner.
// Since an axis is reversed, the corner comes from the far edge of the old window: for code 2,
// width 512 and e = 20, the window at (40, 60) moves to (60, 452).
std::pair<int, int> TurnedWindow(int code, int x0, int y0, int wo, int ho, int e) {
  if (code == 2) return {y0, wo - x0 - e};
  if (code == 3) return {ho - y0 - e, x0};
  return {wo - x0 - e, ho - y0 - e};
}

TEST(FdPlantedPattern, CascadeAcceptsThePlantedWindowsOnlyAndItsMirrorAnswersTheMirroredPhoto) {
  FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_EQ(photo.width, 512);
  const std::vector<std::pair<int, int>> spots = {{40, 60}, {300, 420}, {150, 250}, {451, 30}};
  for (auto [x, y] : spots) Plant(photo, x, y);
  // Must follow the planting, because the bands are measured on the pixels as they are now, with
  // the patterns in place.
  const ViewModel model = TrainPattern(photo, spots);
  Bytes base(WriteViewTable(model, TableForm::kBase));
  Bytes mirror(WriteViewTable(MirrorView(model), TableForm::kMirror));

  Pool pool(52428800);
  {
    // ctx lives in an inner block so that it is destroyed before the pool's balance is checked at
    // the end.
    FDTestContext ctx(pool.handle, 720);
    FDViewCascade *c = fdViewCascadeLoad(pool.handle, nullptr, &base.table, 5);
    FDViewCascade *mc = fdViewCascadeLoad(pool.handle, c, &mirror.table, 5);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(mc, nullptr);
    ctx.PrepareView(c);
    ctx.PrepareView(mc);

    std::vector<uint32_t> pairs;
    const auto answers = EvalAll(ctx, c, photo, 1, &pairs);
    // Windows per row, 512 - 20 + 1 = 493. With the row order of EvalAll, window k lies at x = k %
    // cols and y = k / cols.
    const int cols = photo.width - 19;
    std::set<std::pair<int, int>> accepted;
    int past_first_stage = 0;
    for (size_t k = 0; k < answers.size(); ++k) {
      if (answers[k].result == 1) accepted.insert({static_cast<int>(k % cols), static_cast<int>(k / cols)});
      // A result of 0 means that the first stage rejected the window. A later rejection is
      // negative, as -2 for stage index 2, so anything but 0 got past the first stage.
      past_first_stage += answers[k].result != 0;
    }
    for (auto spot : spots) EXPECT_TRUE(accepted.count(spot)) << spot.first << "," << spot.second;
    // The pattern may also be accepted one pixel off, as blocks and bands leave some room.
    // Anything further away is an error, and the limit below allows four accepted windows per spot
    // on average.
    for (auto [x, y] : accepted) {
      const bool near = std::any_of(spots.begin(), spots.end(), [&](auto s) { return std::abs(s.first - x) <= 1 && std::abs(s.second - y) <= 1; });
      EXPECT_TRUE(near) << "accepted off the pattern at " << x << "," << y;
    }
    EXPECT_LE(accepted.size(), 4 * spots.size());
    EXPECT_LT(past_first_stage, static_cast<int>(answers.size() / 100)) << "the first stage rejects nearly everything";

    // The mirror cascade on the mirrored photo: the same answer and score, window for window.
    const FDTestGrey flipped = Mirrored(photo);
    const auto mirrored = EvalAll(ctx, mc, flipped, 1);
    int differ = 0;
    for (size_t k = 0; k < answers.size(); ++k) {
      const int x = static_cast<int>(k % cols), y = static_cast<int>(k / cols);
      // A window at x covers x to x + 19, so in the flipped photo it starts at 492 - x: the spot
      // at 40 is looked up at 452, in the same row.
      const size_t km = static_cast<size_t>(y) * cols + (photo.width - 20 - x);
      differ += !(mirrored[km] == answers[k]);
    }
    EXPECT_EQ(differ, 0);
    // The pattern is not symmetric: the base cascade does not take the mirrored pattern.
    const auto base_on_flipped = EvalAll(ctx, c, flipped, 1);
    EXPECT_EQ(std::count_if(base_on_flipped.begin(), base_on_flipped.end(), [](const Answer &a) { return a.result == 1; }), 0);

    // Each rotation code reads the turned window: same answers as upright on the original.
    for (int code = 2; code <= 4; ++code) {
      const FDTestGrey turned = Turned(photo, code);
      std::vector<uint32_t> tp;
      // Samples every fifth window to keep the run short. The loop that evaluates them must use
      // the same step, with i counting the samples and k the upright windows.
      for (size_t k = 0; k < answers.size(); k += 5) {
        auto [tx, ty] = TurnedWindow(code, static_cast<int>(k % cols), static_cast<int>(k / cols), photo.width, photo.height, 20);
        tp.push_back(static_cast<uint32_t>(tx + 1024 * ty)), tp.push_back(0);
      }
      ctx.SetLevel(turned.pixels.data(), turned.width, turned.height);
      fdNormaliseWindows(c, 4, tp.data(), static_cast<int32_t>(tp.size() / 2));
      int mismatches = 0;
      for (size_t k = 0, i = 0; k < answers.size(); k += 5, ++i) {
        Answer a{0, -99};
        // A turned window holds the same pixels, so the word written by the normalisation must
        // equal the upright one exactly. If it did not, the scores below could differ for a reason
        // that has nothing to do with the rotated offsets.
        EXPECT_EQ(tp[2 * i + 1], pairs[2 * k + 1]);
        a.result = fdViewCascadeEval(c, &tp[2 * i], code, &a.score, 0);
        mismatches += !(a == answers[k]);
      }
      EXPECT_EQ(mismatches, 0) << "code " << code;
    }
    fdViewCascadeRelease(&mc, pool.handle);
    fdViewCascadeRelease(&c, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

// ---- Evaluation rules --------------------------------------------------------------------------

TEST(FdViewEval, StageMarginsScoresAndFirstStage) {
  Pool pool(8 << 20);
  // One classifier per stage reading a constant 0 (a point against itself): its bin is that of
  // p0 alone, so each stage's sum is a chosen score.
  auto stage = [](int32_t threshold, int16_t score) {
    ViewWeak w = Pair({PointWord(3, 3, 0)}, {PointWord(3, 3, 0)});
    // Every bin holds the same score, so the result does not depend on where the zero feature
    // lands.
    w.p0 = 0, w.p1 = 1 << 21, w.scores = Fill(score);
    return ViewStage{threshold, {w}};
  };
  ViewModel m;
  // The margins, score minus threshold, are 5,000, 3,000, -50 and 10,000, so the third stage is
  // the one that fails.
  m.stages = {stage(-5000, 0), stage(-3000, 0), stage(100, 50), stage(-10000, 0)};
  Bytes t(WriteViewTable(m, TableForm::kBase));
  {
    FDTestContext ctx(pool.handle, 64);
    FDViewCascade *c = fdViewCascadeLoad(pool.handle, nullptr, &t.table, 5);
    ctx.PrepareView(c);
    std::vector<uint8_t> grey(64 * 64);
    // An uneven picture, so the window has contrast and its norm is not 0, as asserted below.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 37 % 251);
    ctx.SetLevel(grey.data(), 64, 64);
    uint32_t pair[2] = {5 + 1024 * 7, 0};
    fdNormaliseWindows(c, 4, pair, 1);
    ASSERT_NE(pair[1], 0u);
    int32_t score = 123;
    // Fails at stage index 2. The score is (4 + 2) / 4 = 1: the failed stage adds nothing, yet the
    // divisor counts all four stages. Starting at stage 2 fails at once and gives 0.
    EXPECT_EQ(fdViewCascadeEval(c, pair, 1, &score, 0), -2);
    EXPECT_EQ(score, (5000 / 1024 + 3000 / 1024) / 4);  // margins >> 10 over the evaluated stages' count
    EXPECT_EQ(fdViewCascadeEval(c, pair, 1, &score, 2), -2);
    EXPECT_EQ(score, 0);
    // Cutting the count changes both the end of the run and the divisor, so the same margins now
    // give 3. It is set back before the last call, which runs stage 3 alone and gets 9 / 1.
    c->stage_count = 2;  // a first pass over stages 0 and 1
    EXPECT_EQ(fdViewCascadeEval(c, pair, 1, &score, 0), 1);
    EXPECT_EQ(score, (4 + 2) / 2);
    c->stage_count = 4;
    EXPECT_EQ(fdViewCascadeEval(c, pair, 3, &score, 3), 1);
    EXPECT_EQ(score, 10000 >> 10);
    fdViewCascadeRelease(&c, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

// Checks the precomputed offsets directly instead of through scores, so a wrong rotation shows up
// as a wrong coordinate. The subtracted point is only there to complete the pair.
TEST(FdViewEval, PointOffsetsFollowTheRotationCodes) {
  Pool pool(8 << 20);
  ViewModel m;
  ViewWeak w = Pair({PointWord(12, 5, 3)}, {PointWord(0, 0, 0)});
  m.stages = {ViewStage{0, {w}}};
  Bytes t(WriteViewTable(m, TableForm::kBase));
  {
    FDTestContext ctx(pool.handle, 64);
    FDViewCascade *c = fdViewCascadeLoad(pool.handle, nullptr, &t.table, 5);
    ctx.PrepareView(c);
    const int32_t pitch = ctx.levels[0]->pitch, level3 = static_cast<int32_t>(ctx.levels[3]->pixels - ctx.levels[0]->pixels);
    EXPECT_EQ(level3, 3 * 64 * pitch);
    // (x, y, b) = (12, 5, 8) read at: code 1 (12, 5), code 2 (5, 0), code 3 (7, 12), code 4 (0, 7).
    const int32_t expect[4][2] = {{12, 5}, {5, 0}, {7, 12}, {0, 7}};
    // Offsets count from the first pixel of level 0, with rotation indexed by code - 1. The
    // corners follow the rule of TurnedWindow in a window of 20 with a block of 8: code 2 gives
    // (y, 20 - x - 8) = (5, 0).
    for (int code = 0; code < 4; ++code)
      EXPECT_EQ(c->stages[0].rotation[code][0], level3 + expect[code][1] * pitch + expect[code][0]) << code + 1;
    fdViewCascadeRelease(&c, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

// With g = 2^14 a value counts as itself, and p1 = 2^21 makes each unit one bin, so 10 lands in
// bin 10. Both products wrap to 32 bits before they are shifted and the clamp to 0..47 comes last.
// A very large value can therefore end in bin 0 instead of 47, and the cases pin that down.
TEST(FdQuantise, BinsClampAfterThe32BitWrap) {
  struct Case {
    int32_t value, g, p0, p1, bin;
  };
  const Case cases[] = {
      {0, 1 << 14, 0, 1 << 21, 0},          {1, 1 << 14, 0, 1 << 21, 1},
      {10, 1 << 14, 0, 1 << 21, 10},        {100, 1 << 14, 0, 1 << 21, 47},
      {-5, 1 << 14, 0, 1 << 21, 0},         {3, 1 << 14, 1 << 14, 1 << 21, 4},   // p0 adds one
      {1 << 12, 1 << 14, 0, 1 << 18, 47},   // t = 4,096, bin 512 before the clamp
      {1 << 17, 1 << 14, 0, 1 << 18, 0},    // value * g = 2^31 wraps negative
      {1 << 16, 1 << 14, 0, 1 << 21, 0},    // t * p1 = 2^37 wraps to 0
      {-7, 1 << 14, 0, -(1 << 21), 7},      // a negative scale mirrors the bins
  };
  for (const Case &c : cases) EXPECT_EQ(fdQuantise(c.value, c.g, c.p0, c.p1), c.bin) << c.value << " " << c.p1;
}

// Kinds run in turn through all eleven, so 33 per stage gives three of each. The raw generator
// output is used, which makes a seed give the same model with every standard library. Each
// position is drawn from 21 minus the extent, so the shapes stay within the window and below never
// gets 0.
VerifierModel RandomVerifier(uint32_t seed, int stages, int per_stage, int32_t threshold) {
  std::mt19937 rng(seed);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  VerifierModel m;
  for (int s = 0; s < stages; ++s) {
    VerifierStage st;
    st.threshold = threshold;
    for (int i = 0; i < per_stage; ++i) {
      VerifierWeak w;
      w.kind = (s * per_stage + i) % 11;
      const int kinds_parts[11] = {2, 2, 3, 3, 2, 1, 1, 3, 3, 4, 4};
      const bool across = w.kind == 0 || w.kind == 2 || w.kind == 7 || w.kind == 9;
      const int parts = kinds_parts[w.kind];
      Rect &a = w.rect[0];
      if (w.kind == 4) {
        const int hw = 1 + below(9), hh = 1 + below(9);
        a = {u8(below(21 - 2 * hw)), u8(below(21 - 2 * hh)), u8(2 * hw), u8(2 * hh)};
        w.rect[1] = {a.x, a.y, u8(hw), u8(hh)};
        w.rect[2] = {u8(a.x + hw), u8(a.y + hh), u8(hw), u8(hh)};
      } else if (w.kind == 5 || w.kind == 6) {
        const int variant = below(4);
        const int bw = 1 + below(8), bh = 1 + below(8);
        const int w1 = w.kind == 6 ? 1 + below(8) : bw, h1 = w.kind == 6 ? 1 + below(8) : bh;
        a = {u8(below(21 - bw - w1)), u8(below(21 - bh - h1)), u8(bw), u8(bh)};
        Rect b{u8(a.x + bw), u8(a.y + bh), u8(w1), u8(h1)};  // touching at the corner, below right
        if (w.kind == 5 && variant == 1) b.y = a.y;           // one row
        if (w.kind == 5 && variant == 2) b.x = a.x;           // one column
        if (w.kind == 5 && variant == 3) b.y = u8(a.y + bh / 2), b.h = u8(bh), b.w = u8(bw);  // half a box lower
        // The swap alone is right only for equal widths. With a.x = 2, widths 3 and 5, it would
        // leave a at 5, inside b's columns 2 to 6; setting it to b.x + w1 = 7 makes the corners
        // touch again.
        if (w.kind == 6 && variant >= 2) std::swap(a.x, b.x), a.x = u8(b.x + w1);            // below left
        w.rect[1] = b;
      } else {
        const int part = 1 + below(20 / parts), other = 1 + below(20);
        const int len = part * parts;
        a = across ? Rect{u8(below(21 - len)), u8(below(21 - other)), u8(len), u8(other)}
                   : Rect{u8(below(21 - other)), u8(below(21 - len)), u8(other), u8(len)};
        Rect b = a;
        (across ? b.w : b.h) = u8(part);
        if (w.kind == 2) b.x = u8(a.x + part);
        if (w.kind == 3) b.y = u8(a.y + part);
        if (w.kind >= 7 && below(2)) (across ? b.x : b.y) = u8((across ? a.x : a.y) + (parts - 1) * part);
        w.rect[1] = b;
      }
      w.q = 8192 - (below(1 << 16) - (1 << 15));
      w.p1 = (1 << 16) + below(1 << 17);
      // Scores run from -1,000 to 1,000, so a stage of 33 sums to 33,000 at most either way.
      // Thresholds of plus or minus 10,000,000 therefore decide a stage whatever the picture
      // holds.
      for (int16_t &v : w.scores) v = static_cast<int16_t>(below(2001) - 1000);
      st.weak.push_back(w);
    }
    m.stages.push_back(st);
  }
  return m;
}

// Copies a 50 x 50 piece without a bounds check, so the caller must keep x0 + 50 and y0 + 50
// within the photo.
std::vector<uint8_t> PatchOf(const FDTestGrey &img, int x0, int y0) {
  std::vector<uint8_t> p(50 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) p[y * 50 + x] = img.at(x0 + x, y0 + y);
  return p;
}

FDTestGrey AsGrey(const std::vector<uint8_t> &p) {
  FDTestGrey g;
  g.width = g.height = 50;
  g.pixels = p;
  return g;
}

// The upright scores of each patch are the reference. The patch is then turned, and the same
// windows are evaluated with the matching code at their new positions; at scale 1.0 the mirror
// verifier does the same on the flipped patch.
TEST(FdVerifierEval, RotationMembersAndTheMirrorAgreeOnTurnedAndMirroredPatches) {
  const FDTestGrey photo = fdLoadTestGrey("astronaut.png");
  ASSERT_GT(photo.width, 0);
  // Thresholds far below any sum, so every window runs all stages and the scores compare.
  const VerifierModel model = RandomVerifier(5, 3, 33, -10000000);
  Bytes base(WriteVerifierTable(model, TableForm::kBase));
  Bytes mirror(WriteVerifierTable(MirrorVerifier(model), TableForm::kMirror));
  Pool pool(16 << 20);
  {
    FDTestContext ctx(pool.handle, 64);
    FDVerifier *v = fdVerifierLoad(pool.handle, nullptr, &base.table, 5);
    FDVerifier *mv = fdVerifierLoad(pool.handle, v, &mirror.table, 5);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(mv, nullptr);
    ctx.PrepareVerifier(v);
    ctx.PrepareVerifier(mv);
    int compared = 0;
    for (auto [px, py] : {std::pair{180, 200}, std::pair{230, 120}, std::pair{100, 400}}) {
      const FDTestGrey patch = AsGrey(PatchOf(photo, px, py));
      for (int j = 0; j < 5; ++j) {
        const double s = fdVerifierScale(5, j);
        const int e = fdWindowSide(s);
        std::vector<std::pair<int, int>> spots;
        for (int y = 0; y + e <= 50; y += 3)
          for (int x = 0; x + e <= 50; x += 4) spots.push_back({x, y});
        std::vector<int32_t> upright;
        ctx.SetPatch(patch.pixels.data());
        // The scale is set again after every new patch and before the first evaluation on it; the
        // steps below repeat this order.
        fdVerifierSetScale(v, s);
        for (auto [x, y] : spots) {
          int32_t score = -1;
          ASSERT_EQ(fdVerifierEval(v, x, y, 1, j, &score), 1);
          upright.push_back(score);
        }
        // Stage sums at a fixed inverse norm, straight from the members.
        const FDVerifierStageScorer members[4] = {fdVerifierStageScoreUpright, fdVerifierStageScoreQuarter,
                                                  fdVerifierStageScoreThreeQuarter, fdVerifierStageScoreHalf};
        auto stage_sums = [&](int code, int x, int y) {
          std::vector<int32_t> sums;
          // The patch integral has one more column than the 50-pixel patch, hence rows of 51
          // entries. The fixed inverse norm takes the window's own normalisation out of the
          // comparison, which leaves only the rectangle tables to differ.
          const int32_t *b = reinterpret_cast<const int32_t *>(ctx.patch_integral->pixels) + y * 51 + x;
          for (int k = 0; k < v->stage_count; ++k)
            sums.push_back(members[code - 1](&v->stages[k], v->stages[k].tables[code - 1][j], (1 << 28) / 3000, b));
          return sums;
        };
        std::vector<std::vector<int32_t>> upright_sums;
        for (auto [x, y] : spots) upright_sums.push_back(stage_sums(1, x, y));
        // The inner window is symmetric in the window (border b on both sides) at every scale but
        // 1.44 (29 = 1 + 26 + 2), so whole evaluations compare at the others.
        const bool symmetric = 2 * static_cast<int>(s + 0.5) + static_cast<int>(18 * s + 0.5) == e;
        // At scale 1.44 the sum is 2 * 1 + 26 = 28 against a side of 29; at 1.0 it is 2 * 1 + 18 =
        // 20, equal to the side.
        EXPECT_EQ(symmetric, j != 2);
        for (int code = 2; code <= 4; ++code) {
          const FDTestGrey turned = Turned(patch, code);
          ctx.SetPatch(turned.pixels.data());
          fdVerifierSetScale(v, s);
          for (size_t k = 0; k < spots.size(); ++k) {
            auto [tx, ty] = TurnedWindow(code, spots[k].first, spots[k].second, 50, 50, e);
            // Stage sums must agree at every scale, since they do not involve the inner window.
            // The full score is compared only where that window is symmetric.
            ASSERT_EQ(stage_sums(code, tx, ty), upright_sums[k]) << "code " << code << " scale " << j;
            int32_t score = -1;
            ASSERT_EQ(fdVerifierEval(v, tx, ty, code, j, &score), 1);
            if (symmetric) {
              ASSERT_EQ(score, upright[k]) << "code " << code << " scale " << j << " at " << spots[k].first << "," << spots[k].second;
            }
            ++compared;
          }
        }
        if (j == 4) {  // at scale 1.0 the mirrored geometry is exact
          const FDTestGrey flipped = Mirrored(patch);
          ctx.SetPatch(flipped.pixels.data());
          fdVerifierSetScale(mv, s);
          for (size_t k = 0; k < spots.size(); ++k) {
            int32_t score = -1;
            // A window of side e at x starts at 50 - e - x after the flip; with e = 20, x = 4
            // becomes 26.
            ASSERT_EQ(fdVerifierEval(mv, 50 - e - spots[k].first, spots[k].second, 1, j, &score), 1);
            ASSERT_EQ(score, upright[k]) << "mirror at " << spots[k].first << "," << spots[k].second;
          }
        }
      }
    }
    // Guards against an empty loop, in which case no comparison would have run and the test would
    // pass without proving anything.
    EXPECT_GT(compared, 1000);
    fdVerifierRelease(&mv, pool.handle);
    fdVerifierRelease(&v, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

// Separates two ways of returning 0: a flat window also sets the score to 0, while a failure in
// the first stage leaves it as it was. The second half checks the scaled rectangle tables number
// by number.
TEST(FdVerifierEval, FlatWindowsFailuresAndScaledGeometry) {
  Pool pool(16 << 20);
  VerifierModel m = RandomVerifier(9, 2, 11, -10000000);
  m.stages[0].threshold = 10000000;  // nothing passes the first stage
  Bytes t(WriteVerifierTable(m, TableForm::kBase));
  VerifierModel half;
  VerifierWeak w;
  w.kind = 0, w.rect[0] = {4, 6, 6, 5}, w.rect[1] = {4, 6, 3, 5};
  half.stages = {VerifierStage{-100, {w}}};
  Bytes th(WriteVerifierTable(half, TableForm::kBase));
  {
    FDTestContext ctx(pool.handle, 64);
    FDVerifier *v = fdVerifierLoad(pool.handle, nullptr, &t.table, 5);
    ctx.PrepareVerifier(v);
    std::vector<uint8_t> uniform(50 * 50, 77);
    ctx.SetPatch(uniform.data());
    for (int j = 0; j < 5; ++j) {
      fdVerifierSetScale(v, fdVerifierScale(5, j));
      for (int code = 1; code <= 4; ++code) {
        int32_t score = 5;
        EXPECT_EQ(fdVerifierEval(v, 3, 4, code, j, &score), 0);
        // The score starts at 5 and the first stage could not pass in any case, so the 0 shows
        // that the flat window was caught before that stage.
        EXPECT_EQ(score, 0);
      }
    }
    std::vector<uint8_t> ramp(50 * 50);
    // Rises by 5 per column and 1 per row. Values above 255 wrap near the right edge, but the
    // window at (3, 4) ends at 22 * 5 + 23 = 133 and stays a plain ramp.
    for (int i = 0; i < 2500; ++i) ramp[i] = static_cast<uint8_t>((i % 50) * 5 + (i / 50));
    ctx.SetPatch(ramp.data());
    fdVerifierSetScale(v, 1.0);
    int32_t score = 5;
    EXPECT_EQ(fdVerifierEval(v, 3, 4, 1, 4, &score), 0);
    EXPECT_EQ(score, 5);  // a first-stage failure leaves the score alone
    fdVerifierRelease(&v, pool.handle);

    // A 6-pixel whole in halves: parts of 6 at the largest scale (r(6) = 12), 3 at scale 1.
    FDVerifier *h = fdVerifierLoad(pool.handle, nullptr, &th.table, 5);
    ctx.PrepareVerifier(h);
    // Tables are indexed by code - 1 and then by scale, index 0 the largest and 4 scale 1.0. For
    // kind 0 entry 0 is the offset of the top left corner, entry 1 the width of the half and entry
    // 2 the height in rows of 51.
    const int32_t *big = h->stages[0].tables[0][0];
    const int32_t *one = h->stages[0].tables[0][4];
    EXPECT_EQ(big[1], 6);
    EXPECT_EQ(one[1], 3);
    EXPECT_EQ(one[2], 5 * 51);
    EXPECT_EQ(one[0], 6 * 51 + 4);  // the stored geometry at scale 1.0
    // Code 2 swaps the extents into rows and columns.
    EXPECT_EQ(h->stages[0].tables[1][4][1], 3 * 51);
    EXPECT_EQ(h->stages[0].tables[1][4][2], 5);
    fdVerifierRelease(&h, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

}  // namespace
