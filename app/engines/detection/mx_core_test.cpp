// Matrix and image core: block accounting in a real pool, image and view rules, storages and
// sequences, the partition against a brute-force reference, rectangle grouping, integrals, the
// square root and the bilinear resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "fd_test_pool.h"
#include "mx_core.h"

namespace {

using Pool = FDTestPool;

TEST(MxAlloc, TakesTheAlignmentAndAddressRoomFromThePool) {
  Pool pool(1 << 20);
  struct Case {
    size_t request;
    size_t pool_bytes;  // payload the pool hands out, rounded to its 8-byte granule
  };
  // The pool bytes show the room added to a request: 40 bytes below 4,096 and 72 from there on,
  // then rounding up to 8. So 1 + 40 = 41 becomes 48, 4,095 + 40 = 4,135 becomes 4,136, and 4,096
  // + 72 gives 4,168. The pair 4,095 and 4,096 pins the size at which the extra room changes.
  for (const Case c : {Case{1, 48}, Case{100, 144}, Case{4095, 4136}, Case{4096, 4168}, Case{5000, 5072}}) {
    void *p = mxAlloc(c.request, pool.handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << c.request;
    EXPECT_EQ(pool.Stats().bytes_in_use, c.pool_bytes) << c.request;
    mxFree(&p, pool.handle);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(pool.Balanced());
  }
  // One byte above kMxAllocMax is refused even with the heap behind the null pool, so this null
  // comes from the limit itself. The next request is exactly at the limit and fails for want of
  // room instead.
  EXPECT_EQ(mxAlloc(0x40000001u, nullptr), nullptr);
  EXPECT_EQ(mxAlloc(0x40000000u, pool.handle), nullptr);  // the pool is far too small
}

TEST(MxAlloc, FreeIgnoresNullAndMisalignedAddresses) {
  Pool pool(1 << 16);
  auto *p = static_cast<uint8_t *>(mxAlloc(64, pool.handle));
  // Four bytes into a 32-byte aligned block can't be a block address. mxFree must leave both the
  // variable and the pool as they were, which the count of one used chunk confirms further down.
  void *odd = p + 4;
  mxFree(&odd, pool.handle);
  EXPECT_EQ(odd, p + 4);
  void *none = nullptr;
  mxFree(&none, pool.handle);
  EXPECT_EQ(pool.Stats().used_chunks, 1);
  // mxFree clears only the variable it is given, so p still holds the old address after q is
  // cleared and must not be used again.
  void *q = p;
  mxFree(&q, pool.handle);
  EXPECT_TRUE(pool.Balanced());
  // The heap serves a null pool.
  void *h = mxAlloc(10, nullptr);
  ASSERT_NE(h, nullptr);
  mxFree(&h, nullptr);
}

TEST(MxAlloc, EitherPrefersTheSecondPool) {
  // The 256-byte pool can serve 50 + 1 bytes but not 1,000 + 1, so the second request has to fall
  // back to the large pool. The flag byte at the front is the only record of which pool served a
  // block.
  Pool small(256), large(1 << 16);
  uint8_t *a = mxAllocEither(50, large.handle, small.handle);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 1);
  uint8_t *b = mxAllocEither(1000, large.handle, small.handle);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0);
  // Each block goes back to the pool named by its first byte: a carries 1 and came from the second
  // argument, b carries 0 and came from the first.
  mxFreeT(&a, small.handle);
  mxFreeT(&b, large.handle);
  EXPECT_TRUE(small.Balanced());
  EXPECT_TRUE(large.Balanced());
}

TEST(MxImage, PitchAndMatrixViews) {
  Pool pool(1 << 20);
  struct Case {
    uint32_t depth;
    int32_t channels, width;
    int32_t pitch;
    int32_t type;  // -1: no view
  };
  // Worked rows: 8 bits * 3 channels * 5 pixels = 120 bits, which is 3.75 words, rounded up to 4
  // words or 16 bytes; its type is 0 + 8 * 2 = 16. Two float channels of width 3 take 192 bits,
  // exactly 24 bytes, with type 4 + 8 = 12.
  const Case cases[] = {
      {kMxDepth8U, 1, 5, 8, 0},          {kMxDepth8U, 3, 5, 16, 16},
      {kMxDepthSigned | 8, 1, 4, 4, 1},  {kMxDepth16S, 1, 3, 8, 2},
      {kMxDepth32S, 1, 3, 12, 3},        {kMxDepth32F, 2, 3, 24, 12},
      {kMxDepth64F, 1, 3, 24, 5},        {kMxDepth64S, 1, 1, 8, 6},
      {16, 1, 3, 8, -1},  // 16-bit unsigned has no element type
  };
  for (const Case &c : cases) {
    MxImage *img = mxImageCreate(c.width, 2, c.depth, c.channels, pool.handle);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->header_size, 28);
    EXPECT_EQ(img->pitch, c.pitch) << c.depth;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img->pixels) % 32, 0u);
    EXPECT_EQ(mxArraySize(img).width, c.width);
    MxMatrix m;
    const MxMatrix *v = mxMatrixView(img, &m, nullptr);
    if (c.type < 0) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->type & 0xFFFF0000u, kMxMatrixMagic);
      EXPECT_EQ(mxMatrixElementType(*v), c.type);
      EXPECT_EQ(v->step, c.pitch);
      // The continuous flag may be set only when rows have no padding between them. Five 8-bit
      // pixels in a pitch of 8 leave 3 spare bytes, so the flag stays clear; three 32-bit pixels
      // fill their 12 bytes and set it.
      EXPECT_EQ((v->type & kMxMatrixContinuous) != 0, c.pitch == c.width * mxElementSize(c.type));
      EXPECT_EQ(mxArraySize(v).height, 2);
      // A matrix is handed back as it is, so the output record may be null here; only an image
      // needs a place to build the view.
      EXPECT_EQ(mxMatrixView(v, nullptr, nullptr), v);
    }
    mxImageRelease(&img, pool.handle);
    EXPECT_EQ(img, nullptr);
  }
  // One row has step 0; a wrapped header has no pixels of its own.
  uint8_t row[8];
  // Eight 8-bit pixels need a pitch of 8, so the stack array is exactly one row. It must outlive
  // the header, and the release below may free the header only.
  MxImage *w = mxImageWrap(8, 1, kMxDepth8U, 1, row, pool.handle);
  MxMatrix m;
  ASSERT_NE(mxMatrixView(w, &m, nullptr), nullptr);
  EXPECT_EQ(m.step, 0);
  EXPECT_EQ(m.data, row);
  mxImageRelease(&w, pool.handle);
  // The first word tells the kinds apart. 5 is neither the image header size 28 nor a word
  // carrying the matrix magic, so the size reads as zero.
  const int32_t junk[4] = {5, 6, 7, 8};
  EXPECT_EQ(mxArraySize(junk).width, 0);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxStorage, BlockSizesAndPieces) {
  Pool pool(4 << 20);
  struct Case {
    int32_t requested, default_size, block;
  };
  // Requests below 1 take the default given in the call, not a fixed one, hence 262,016 in the
  // last case. Other sizes round up to a multiple of 8: 8,065 becomes 8,072.
  for (const Case c : {Case{0, kMxStorageBlockDefault, 8064}, Case{-3, kMxStorageBlockDefault, 8064},
                       Case{8065, kMxStorageBlockDefault, 8072}, Case{0, 262016, 262016}}) {
    MxStorage *s = mxStorageCreate(c.requested, pool.handle, c.default_size);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tag, kMxStorageTag);
    EXPECT_EQ(s->block_size, c.block);
    mxStorageRelease(&s, pool.handle);
    EXPECT_EQ(s, nullptr);
  }
  MxStorage *s = mxStorageCreate(0, pool.handle);
  // The block's link record sits inside its size, which leaves 8,064 - 16 = 8,048 bytes for
  // pieces. A piece never spans blocks, so one byte more is refused even though a new block could
  // be had.
  const int32_t usable = 8064 - static_cast<int32_t>(sizeof(MxStorageBlock));
  EXPECT_EQ(mxStorageAlloc(s, usable + 1, pool.handle), nullptr);
  auto *a = static_cast<uint8_t *>(mxStorageAlloc(s, 13, pool.handle));
  auto *b = static_cast<uint8_t *>(mxStorageAlloc(s, 8, pool.handle));
  // After 13 bytes, 8,048 - 13 = 8,035 are left, rounded down to 8,032. The next piece therefore
  // starts 16 bytes in and every piece stays 8-byte aligned.
  EXPECT_EQ(b - a, 16);  // the free count is rounded down to 8
  MxStoragePos pos;
  mxStoragePosSave(s, &pos);
  auto *big = static_cast<uint8_t *>(mxStorageAlloc(s, usable, pool.handle));  // forces a new block
  ASSERT_NE(big, nullptr);
  EXPECT_NE(s->current, pos.block);
  // Going back to the saved position gives up whatever was taken since, so big must not be used
  // from here on. The next piece lands right behind b, in the block that was current at the save.
  mxStoragePosRestore(s, &pos);
  EXPECT_EQ(mxStorageAlloc(s, 8, pool.handle), b + 8);
  mxStorageReset(s, pool.handle);
  // A reset rewinds to the first block without changing its address, so the first piece comes out
  // where a was. Earlier pointers into the storage now overlap new pieces.
  EXPECT_EQ(mxStorageAlloc(s, 8, pool.handle), a);
  // A child borrows blocks from its parent and gives them back.
  MxStorage *child = mxStorageCreateChild(s, pool.handle);
  // Counted once the child exists, so its header is included. Each of the two requests below fills
  // a whole block, so the child can't serve both from one.
  const int32_t before = pool.Stats().used_chunks;
  ASSERT_NE(mxStorageAlloc(child, usable, pool.handle), nullptr);
  ASSERT_NE(mxStorageAlloc(child, usable, pool.handle), nullptr);
  mxStorageRelease(&child, pool.handle);
  const int32_t after = pool.Stats().used_chunks;
  EXPECT_EQ(after, before);  // the spare block went back to the parent (header freed, none new)
  mxStorageRelease(&s, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxSequence, AppendIndexClearAndReuse) {
  Pool pool(4 << 20);
  MxStorage *s = mxStorageCreate(0, pool.handle);
  // 40 bytes can't hold the sequence record, whose size is the smallest header allowed. The next
  // two calls break one other precondition each.
  EXPECT_EQ(mxSequenceCreate(0, 40, 4, s, pool.handle), nullptr);
  EXPECT_EQ(mxSequenceCreate(0, kMxSequenceHeaderMin, 0, s, pool.handle), nullptr);
  EXPECT_EQ(mxSequenceCreate(0, kMxSequenceHeaderMin, 4, nullptr, pool.handle), nullptr);
  MxSequence *seq = mxSequenceCreate(7, kMxSequenceHeaderMin, sizeof(int32_t), s, pool.handle);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->flags, kMxSequenceMagic | 7u);
  // 1,024 bytes aimed at / 4 bytes per element = 256 elements per block.
  EXPECT_EQ(seq->growth, 256);
  const int32_t n = 5000;  // several storage blocks
  for (int32_t i = 0; i < n; ++i) ASSERT_NE(mxSequenceAppend(seq, &i, pool.handle), nullptr);
  EXPECT_EQ(seq->total, n);
  // 255 and 256 lie on both sides of the first growth step, where an index may have to move to
  // another block.
  for (int32_t i : {0, 1, 255, 256, 2017, n - 1}) EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(seq, i)), i);
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(seq, -1)), n - 1);
  // An index past the end has the count taken off once: n becomes 0 and n + 3 becomes 3. For 2 * n
  // the result is n, still out of range, so the answer is null; -n - 1 likewise stays at -1 after
  // adding n.
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(seq, n)), 0);
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(seq, n + 3)), 3);
  EXPECT_EQ(mxSequenceAt(seq, 2 * n), nullptr);
  EXPECT_EQ(mxSequenceAt(seq, -n - 1), nullptr);
  // The reader walks every element in order.
  MxSeqReader r;
  mxReaderStart(seq, &r);
  // The loop counts to n because the reader wraps to the start after the last element; it gives no
  // null to stop on.
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(*static_cast<const int32_t *>(mxReaderNext(&r)), i);
  // Cleared blocks are reused: appending again takes no new pool memory.
  const size_t used = pool.Stats().bytes_in_use;
  mxSequenceClear(seq);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(mxSequenceAt(seq, 0), nullptr);
  for (int32_t i = 0; i < n; ++i) ASSERT_NE(mxSequenceAppend(seq, &i, pool.handle), nullptr);
  EXPECT_EQ(pool.Stats().bytes_in_use, used);
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(seq, 4321)), 4321);
  // The writer appends from the sequence's end and hands the unused tail back.
  MxSequence *w_seq = mxSequenceCreate(0, kMxSequenceHeaderMin, 12, s, pool.handle);
  MxSeqWriter w;
  mxWriterStart(w_seq, &w);
  for (int32_t i = 0; i < 1000; ++i) {
    const int32_t e[3] = {i, -i, 2 * i};
    ASSERT_NE(mxWriterAppend(&w, e, pool.handle), nullptr);
  }
  // The writer keeps its own write position, so it has to be ended before the sequence's count and
  // end pointers are relied on.
  mxWriterEnd(&w);
  EXPECT_EQ(w_seq->total, 1000);
  EXPECT_EQ(static_cast<int32_t *>(mxSequenceAt(w_seq, 999))[2], 1998);
  const MxStoragePos p0 = {s->current, s->free_space};
  auto *next_piece = static_cast<uint8_t *>(mxStorageAlloc(s, 8, pool.handle));
  // This holds because w_seq was the last to take memory from the storage, so its unused tail
  // borders the storage's free space and can be joined to it.
  EXPECT_EQ(next_piece, w_seq->block_max) << "the tail after the last element is free again";
  (void)p0;
  mxStorageRelease(&s, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxSequence, GrowthIsCutToOneStorageBlock) {
  Pool pool(1 << 20);
  MxStorage *s = mxStorageCreate(1024, pool.handle);
  // 8,192 / 8 asks for 1,024 elements per block, far more than a 1,024-byte storage block can
  // hold.
  MxSequence *seq = mxSequenceCreate(0, kMxSequenceHeaderMin, 8, s, pool.handle, 8192);
  // The 16 bytes are the storage block's links and the 32 the sequence block's record. That leaves
  // 976 bytes, already a multiple of 8, so the growth is cut to 122 elements.
  const int32_t limit = (1024 - 16 - 32) & ~7;
  EXPECT_EQ(seq->growth, limit / 8);
  mxSequenceSetGrowth(seq, 3);
  EXPECT_EQ(seq->growth, 3);
  // A negative growth is ignored, while 0 below selects the default byte target again.
  mxSequenceSetGrowth(seq, -1);
  EXPECT_EQ(seq->growth, 3);
  mxSequenceSetGrowth(seq, 0);  // 1,024 / 8 = 128, cut to the block
  EXPECT_EQ(seq->growth, limit / 8);
  MxSequence *huge = mxSequenceCreate(0, kMxSequenceHeaderMin, 2000, s, pool.handle);
  EXPECT_EQ(huge->growth, 0);  // no element fits a block: the cut gives 0 and changes nothing
  // With no element fitting a block the append has to fail before it changes the count, so the
  // sequence stays valid and empty.
  EXPECT_EQ(mxSequenceAppend(huge, nullptr, pool.handle), nullptr);
  EXPECT_EQ(huge->total, 0);
  mxStorageRelease(&s, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

// Brute-force classes: connected components of the predicate graph (symmetric closure).
std::vector<int32_t> ReferenceClasses(const std::vector<MxRect> &rects) {
  const size_t n = rects.size();
  // -1 marks a rectangle not reached yet; it also keeps a rectangle from being pushed twice.
  std::vector<int32_t> comp(n, -1);
  int32_t next = 0;
  // Starting each flood from the lowest unlabelled index numbers the classes by first appearance.
  // The partition numbers them the same way, so labels can be compared one by one without matching
  // them up first.
  for (size_t i = 0; i < n; ++i) {
    if (comp[i] >= 0) continue;
    std::vector<size_t> stack{i};
    comp[i] = next;
    while (!stack.empty()) {
      const size_t a = stack.back();
      stack.pop_back();
      for (size_t b = 0; b < n; ++b) {
        // Both orders are tried because the predicate takes its distance from the first
        // rectangle's width. With widths 22 and 23 set 5 apart in x, round(4.4) = 4 rejects the
        // pair one way and round(4.6) = 5 accepts it the other.
        if (comp[b] < 0 && (mxRectsSimilar(&rects[a], &rects[b]) || mxRectsSimilar(&rects[b], &rects[a]))) {
          comp[b] = next;
          stack.push_back(b);
        }
      }
    }
    ++next;
  }
  return comp;
}

TEST(MxPartition, MatchesConnectedComponentsInFirstAppearanceOrder) {
  Pool pool(8 << 20);
  // The fixed seed makes every run draw the same rectangles, so a failing trial can be repeated.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    MxStorage *s = mxStorageCreate(0, pool.handle);
    MxSequence *seq = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), s, pool.handle);
    std::vector<MxRect> rects;
    const int n = 10 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      const int32_t w = 20 + static_cast<int32_t>(rng() % 30);
      MxRect r{static_cast<int32_t>(rng() % 200), static_cast<int32_t>(rng() % 200), w, w};
      rects.push_back(r);
      mxSequenceAppend(seq, &r, pool.handle);
    }
    MxSequence *labels = nullptr;
    // With a null storage the labels are placed in the sequence's own storage, so they live until
    // s is released and need no release of their own.
    const int32_t classes = mxSequencePartition(seq, nullptr, &labels, mxRectsSimilar, nullptr, 0, pool.handle);
    const auto ref = ReferenceClasses(rects);
    EXPECT_EQ(classes, *std::max_element(ref.begin(), ref.end()) + 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(*static_cast<int32_t *>(mxSequenceAt(labels, i)), ref[i]) << i;
    mxStorageRelease(&s, pool.handle);
  }
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxPartition, SetFlagLeavesNegativeElementsOut) {
  Pool pool(1 << 20);
  MxStorage *s = mxStorageCreate(0, pool.handle);
  MxSequence *seq = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), s, pool.handle);
  // The flag looks at an element's first int32, which for a rectangle is x; -1 therefore takes the
  // middle one out. The outer two are 1 apart, within round(0.2 * 20) = 4, and still join without
  // it.
  for (MxRect r : {MxRect{0, 10, 20, 20}, MxRect{-1, 10, 20, 20}, MxRect{1, 10, 20, 20}}) mxSequenceAppend(seq, &r, pool.handle);
  MxSequence *labels = nullptr;
  EXPECT_EQ(mxSequencePartition(seq, nullptr, &labels, mxRectsSimilar, nullptr, 1, pool.handle), 1);
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(labels, 1)), -1);
  EXPECT_EQ(mxSequencePartition(seq, nullptr, &labels, mxRectsSimilar, nullptr, 0, pool.handle), 1);
  EXPECT_EQ(*static_cast<int32_t *>(mxSequenceAt(labels, 1)), 0);
  mxStorageRelease(&s, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxRects, SimilarityComparesWidthsOnly) {
  struct Case {
    MxRect a, b;
    int similar;
  };
  // The first rectangle sets the allowed offset d, a fifth of its width rounded, for x and y.
  // Widths must agree both ways: b at most round(1.2 * a) and a at most round(1.2 * b). The
  // heights 99 and 1 show that height plays no part.
  const Case cases[] = {
      {{0, 0, 10, 10}, {2, 2, 12, 99}, 1},    // d = 2, widths within 1.2
      {{0, 0, 10, 10}, {3, 0, 10, 10}, 0},    // x beyond d
      {{0, 0, 10, 10}, {0, 0, 13, 10}, 0},    // b too wide (limit 12)
      {{0, 0, 12, 10}, {0, 0, 10, 10}, 1},    // round(1.2 * 10) = 12 >= 12
      {{0, 0, 13, 10}, {0, 0, 10, 10}, 0},
      {{0, 0, 12, 10}, {-2, 2, 10, 1}, 1},    // d = round(2.4) = 2
  };
  for (const Case &c : cases) EXPECT_EQ(mxRectsSimilar(&c.a, &c.b), c.similar) << c.a.width << " " << c.b.x;
}

TEST(MxRects, GroupFirstAverageAndRankedBest) {
  Pool pool(1 << 20);
  MxStorage *s = mxStorageCreate(0, pool.handle);
  MxSequence *rects = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), s, pool.handle);
  MxSequence *out = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), s, pool.handle);
  // Class 0: two rects far from class 1's three; both reach min count 2.
  for (MxRect r : {MxRect{100, 100, 20, 20}, MxRect{0, 0, 30, 30}, MxRect{101, 101, 21, 21}, MxRect{1, 0, 30, 30},
                   MxRect{2, 1, 31, 30}})
    mxSequenceAppend(rects, &r, pool.handle);
  // Classes are tried in order of first appearance and the first with enough members wins, so the
  // pair near (100, 100) is chosen although the other class is larger.
  EXPECT_EQ(mxRectsGroupFirst(rects, out, 2, pool.handle), 0);
  ASSERT_EQ(out->total, 1);
  const MxRect g = *static_cast<MxRect *>(mxSequenceAt(out, 0));
  EXPECT_EQ(g.x, 101);  // (2 + 2 * 201) / 4 = 101
  EXPECT_EQ(g.width, 21);  // (2 + 82) / 4 = 21
  // Emptied so that element 0 is the result of the next call. With a minimum of 3 the pair drops
  // out and the second class gives x = (3 + 2 * 3) / 6 = 1.
  mxSequenceClear(out);
  EXPECT_EQ(mxRectsGroupFirst(rects, out, 3, pool.handle), 0);
  ASSERT_EQ(out->total, 1);
  EXPECT_EQ(static_cast<MxRect *>(mxSequenceAt(out, 0))->x, 1);
  mxSequenceClear(out);
  EXPECT_EQ(mxRectsAverage(rects, out, pool.handle), 0);
  EXPECT_EQ(static_cast<MxRect *>(mxSequenceAt(out, 0))->x, 41);  // (5 + 2 * 204) / 10

  MxSequence *ranked = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRankedRect), s, pool.handle);
  MxSequence *groups = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRankedGroup), s, pool.handle);
  MxSequence *best = mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), s, pool.handle);
  // The ranks are the last two words, A then B. The lone rectangle at x = 300 has the highest
  // ranks of all, so it would win if the minimum count were not applied first.
  const MxRankedRect rr[] = {{9, 100, 100, 20, 20, 0, 5, 1}, {9, 0, 0, 30, 30, 0, 1, 2}, {9, 101, 100, 20, 20, 0, 3, 2},
                             {9, 1, 1, 30, 30, 0, 9, 1},     {9, 300, 0, 30, 30, 0, 99, 99}};
  for (const auto &r : rr) mxSequenceAppend(ranked, &r, pool.handle);
  EXPECT_EQ(mxRankedRectsGroupBest(ranked, groups, best, 2, pool.handle), 0);
  ASSERT_EQ(groups->total, 2);  // the single rect misses min count
  const auto *g0 = static_cast<MxRankedGroup *>(mxSequenceAt(groups, 0));
  EXPECT_EQ(g0->count, 2);
  EXPECT_EQ(g0->rank_b, 2);
  // The pair is taken whole from one member, compared by B first and by A on a tie. Separate
  // maxima would give A = 5 here, a pair that no member has.
  EXPECT_EQ(g0->rank_a, 3);  // (B, A) = (2, 3) beats (1, 5)
  const auto *g1 = static_cast<MxRankedGroup *>(mxSequenceAt(groups, 1));
  EXPECT_EQ(g1->rank_b, 2);
  EXPECT_EQ(g1->rank_a, 1);
  ASSERT_EQ(best->total, 1);
  EXPECT_EQ(static_cast<MxRect *>(mxSequenceAt(best, 0))->x, 101);  // equal B, larger A
  mxStorageRelease(&s, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxIntegral, SixteenBitSumsWrapAndColumnsStayExact) {
  const int32_t w = 48, h = 38;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h, 255);
  // 2 * 49 + 2 = 100 bytes, or 50 entries per row. One entry more than needed per row shows that
  // the code steps by pitch and not by width.
  const int32_t pitch = 2 * (w + 1) + 2;  // entries plus spare bytes
  std::vector<uint16_t> sum(static_cast<size_t>(pitch / 2) * (h + 3));
  std::vector<uint32_t> sq(static_cast<size_t>(w + 1) * (h + 3));
  mxIntegral16(src.data(), w, sum.data(), pitch, sq.data(), (w + 1) * 4, w, h);
  // 48 * 38 * 255 = 465,120, and 465,120 - 7 * 65,536 = 6,368.
  EXPECT_EQ(sum[static_cast<size_t>(h) * (pitch / 2) + w], 6368);  // 465,120 mod 65,536
  EXPECT_EQ(sq[static_cast<size_t>(h) * (w + 1) + w], 465120u * 255u);
  uint32_t col;
  // The column accumulators are 32-bit values in a buffer of 16-bit ones, so the bytes are copied
  // out instead of read through a cast pointer. The 48 of them take 192 bytes, which fits the two
  // rows of 100 kept after row h.
  std::memcpy(&col, reinterpret_cast<uint8_t *>(sum.data()) + static_cast<size_t>(h + 1) * pitch, 4);
  EXPECT_EQ(col, 38u * 255u);
  mxIntegralHalf16(src.data(), w, sum.data(), pitch, nullptr, 0, w, h);
  // Halving comes before the cut to 16 bits: 232,560 mod 65,536 = 35,952. Halving the stored 6,368
  // would give 3,184, having lost the upper bits.
  EXPECT_EQ(sum[static_cast<size_t>(h) * (pitch / 2) + w], (465120u >> 1) & 0xFFFFu);
}

TEST(MxIntegral, MatrixIntegralChecksShapes) {
  Pool pool(1 << 20);
  MxImage *src = mxImageCreate(7, 5, kMxDepth8U, 1, pool.handle);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) src->pixels[y * src->pitch + x] = static_cast<uint8_t>(x * 30 + y);
  MxImage *sum = mxImageCreate(8, 6, kMxDepth32S, 1, pool.handle);
  MxImage *sq = mxImageCreate(8, 6, kMxDepth32S, 1, pool.handle);
  MxImage *wrong = mxImageCreate(9, 6, kMxDepth32S, 1, pool.handle);
  // New pixels are not cleared, so a known fill is needed to tell that nothing was written. The
  // integral of a 7 x 5 image must be 8 x 6, and this one is a column too wide.
  std::memset(wrong->pixels, 0x5A, static_cast<size_t>(wrong->pitch) * 6);
  mxIntegral(src, wrong, nullptr);
  EXPECT_EQ(wrong->pixels[0], 0x5A);  // nothing written
  mxIntegral(src, sum, sq);
  auto at = [](MxImage *m, int x, int y) { return reinterpret_cast<int32_t *>(m->pixels + y * m->pitch)[x]; };
  int64_t s = 0, q = 0;
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) s += src->pixels[y * src->pitch + x], q += src->pixels[y * src->pitch + x] * src->pixels[y * src->pitch + x];
  EXPECT_EQ(at(sum, 7, 5), s);
  EXPECT_EQ(at(sq, 7, 5), q);
  // Row 0 and column 0 are zero, so a box sum at the image edge needs no special case.
  EXPECT_EQ(at(sum, 0, 3), 0);
  EXPECT_EQ(at(sum, 3, 0), 0);
  mxImageRelease(&src, pool.handle);
  mxImageRelease(&sum, pool.handle);
  mxImageRelease(&sq, pool.handle);
  mxImageRelease(&wrong, pool.handle);
  EXPECT_TRUE(pool.Balanced());
}

TEST(MxSqrt64, FloorOfTheRootAcrossTheRange) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> values = {0, 1, 2, 3, 4, 15, 16, 17, 0xFFFFFFFFull, 0x100000000ull, ~0ull, 1ull << 63};
  // The random shift spreads the values over all bit lengths; unshifted draws would nearly all
  // have a large high word.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    const uint64_t r = mxSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    ASSERT_LE(r * r, v) << v;
    // The root 0xFFFFFFFF is let through first because (r + 1) * (r + 1) would be 2^64, which
    // wraps to 0 in 64 bits.
    ASSERT_TRUE(r == 0xFFFFFFFFull || (r + 1) * (r + 1) > v) << v;
  }
}

TEST(MxResize, BilinearMatchesTheFixedPointFormulaAndAFloatReference) {
  const int32_t sw = 37, sh = 23;
  std::vector<uint8_t> src(static_cast<size_t>(sw) * sh);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x) src[y * sw + x] = static_cast<uint8_t>((x * 7 + y * 11 + x * y) & 255);
  // 1,024 copies at equal size, the larger steps shrink and 700 enlarges.
  for (int32_t step : {1024, 1536, 2048, 3000, 700}) {
    const int32_t dw = sw * 1024 / step - 1, dh = sh * 1024 / step - 1;
    std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh);
    mxResizeBilinear8(dst.data(), sw, step, dw, src.data(), dw, dh, sw, sh);
    for (int32_t y = 0; y < dh; ++y) {
      for (int32_t x = 0; x < dw; ++x) {
        // Pixel centres are aligned, hence the half step less half a pixel. At step 2,048 the
        // first sample lies at (1,024 - 512) / 1,024 = 0.5, midway between pixels 0 and 1.
        const double fx = (x * step + step / 2 - 512) / 1024.0, fy = (y * step + step / 2 - 512) / 1024.0;
        auto p = [&](int32_t xx, int32_t yy) {
          return double(src[std::clamp(yy, 0, sh - 1) * sw + std::clamp(xx, 0, sw - 1)]);
        };
        // At step 700 the first sample lies at (350 - 512) / 1,024, about -0.16. floor gives -1
        // with a fraction of 0.84, and the clamp reads the edge pixel for both neighbours; a plain
        // cast would give 0 and a negative fraction.
        const int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
        const double ax = fx - x0, ay = fy - y0;
        const double ref = (p(x0, y0) * (1 - ax) + p(x0 + 1, y0) * ax) * (1 - ay) + (p(x0, y0 + 1) * (1 - ax) + p(x0 + 1, y0 + 1) * ax) * ay;
        // Truncation of 10-bit fractions: the result lies within one level below the exact value.
        ASSERT_NEAR(dst[y * dw + x], ref, 1.0) << step << " " << x << "," << y;
      }
    }
  }
}

}  // namespace
