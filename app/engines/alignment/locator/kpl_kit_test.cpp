// Tests of the locator base kit: pool blocks, scratch blocks, views, resizing, integrals, maps,
// filters and erosion, against slow references written out here and on crops of real photos.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fd_test_photo.h"
#include "kpl_kit.h"

namespace {

// Pairs a memory manager with the bytes it manages. `block_` is declared before `pool_` because
// members are initialised in declaration order and MMemMgrCreate needs the vector's storage to
// exist already. The vector must not be resized afterwards, since the manager works inside that
// storage and a reallocation would move it.
class KitPool {
 public:
  explicit KitPool(size_t bytes = 16u << 20) : block_(bytes), pool_(MMemMgrCreate(block_.data(), bytes)) {}
  MMemMgrHandle get() const { return pool_; }
  // Largest block the pool can give right now (a balanced pool gives back its full size).
  size_t largestFree() const {
    // Binary search that takes `lo` as a size known to fit (0 trivially) and `hi` as an upper
    // bound. `mid` is rounded up so that the range always shrinks: with lo = 4 and hi = 5,
    // rounding down would probe 4, succeed, set lo = 4 again and loop forever.
    size_t lo = 0, hi = block_.size();
    while (lo < hi) {
      const size_t mid = (lo + hi + 1) / 2;
      void *p = MMemAlloc(pool_, mid);
      if (p) {
        // The probe is freed before the next one is made, so the search leaves the pool as it
        // found it. That is what lets tests compare this figure before and after a run to detect a
        // block that was not given back.
        MMemFree(pool_, p);
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

 private:
  std::vector<uint8_t> block_;
  MMemMgrHandle pool_;
};

const FDTestGrey &face() {
  // The static local is loaded on the first call and shared by the later ones, so the tests read
  // one photo and must treat it as constant.
  static const FDTestGrey g = fdLoadTestGrey("grace_hopper.jpg");
  return g;
}

// A header over pixels the test owns.
KplImage header(int32_t w, int32_t h, uint32_t depth, int32_t channels, void *data, int32_t pitch) {
  // The pitch is stored as given, not derived from the width, so that tests can pass 0, a padded
  // pitch or one that is too small. The record borrows `data`: the buffer has to outlive it, and
  // such a record is never passed to kpl_imageRelease.
  return KplImage{kKplImageMarker, w, h, depth, channels, pitch, static_cast<uint8_t *>(data)};
}

// A grey crop of the test face as a packed buffer.
std::vector<uint8_t> crop(int32_t x0, int32_t y0, int32_t w, int32_t h) {
  // Rows are packed with a stride of exactly `w`, which need not be a multiple of four. Headers
  // over this buffer therefore take `w` as their pitch rather than the value of kpl_pitch, which
  // for a width of 61 would be 64. The cast widens the product before it can overflow int32_t.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = face().at(x0 + x, y0 + y);
  return out;
}

void writePng(const std::string &name, const uint8_t *px, int32_t w, int32_t h, int32_t pitch) {
  png_image image;
  // The simplified libpng interface requires the control structure to be zeroed before its version
  // and format are set, as it also holds the opaque pointer and the error state.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_GRAY;
  const std::string path = std::string(LUMETTA_BUILD_DIR) + "/" + name;
  // `pitch` is the row stride, so an image with padded rows is written directly without repacking.
  // The result is not examined, which means a failed write has no effect on the outcome of a test.
  png_image_write_to_file(&image, path.c_str(), 0, px, pitch, nullptr);
}

// Requires lo <= hi. The slow references apply it to coordinates, which repeats the border pixel
// outside the image: column -2 reads column 0, and column w + 1 reads column w - 1.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- KitPool blocks and scratch blocks ----

TEST(KplPoolBlocks, AlignedBlocksAndOwnership) {
  KitPool pool, other;
  // Both pools are measured while still empty. `full` shows at the end that everything came back,
  // and `otherFull` shows that a refused free did not alter the pool it was wrongly sent to.
  const size_t full = pool.largestFree(), otherFull = other.largestFree();
  void *a = kpl_alloc(100, pool.get());
  void *b = kpl_alloc(5000, pool.get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
  std::memset(a, 0x5A, 100);
  std::memset(b, 0xA5, 5000);
  // The int64_t literal keeps the shift in 64 bits, giving a positive 2^31, one more than an
  // int32_t can hold. That size and a negative one must both yield null instead of being narrowed
  // into something that looks like a valid request.
  EXPECT_EQ(kpl_alloc(int64_t{1} << 31, pool.get()), nullptr);
  EXPECT_EQ(kpl_alloc(-1, pool.get()), nullptr);

  // A block handed to a pool that did not give it out is refused and stays valid.
  void *keep = a;
  // kpl_free has no return value, so the caller's pointer carries the result: it is set to null
  // when the block was taken back and left as it was when the pool refused it. The following
  // checks rely on this.
  kpl_free(&a, other.get());
  EXPECT_EQ(a, keep);
  EXPECT_EQ(other.largestFree(), otherFull);
  EXPECT_EQ(static_cast<uint8_t *>(a)[99], 0x5A);

  kpl_free(&a, pool.get());
  EXPECT_EQ(a, nullptr);
  // The same address a second time (a stale copy) is refused too.
  void *stale = keep;
  kpl_free(&keep, pool.get());
  EXPECT_EQ(keep, stale);
  kpl_free(&b, pool.get());
  EXPECT_EQ(pool.largestFree(), full);
  kpl_free(nullptr, pool.get());
}

TEST(KplScratch, HandOutsRoundingResetAndFallBack) {
  KitPool pool;
  const size_t full = pool.largestFree();
  EXPECT_EQ(kpl_scratchCreate(0, pool.get()), nullptr);
  // The capacity is exactly one image record. The header created below uses it up to the last
  // byte, so the smallest further request already has to come from somewhere else.
  KplScratch *s = kpl_scratchCreate(static_cast<int32_t>(sizeof(KplImage)), pool.get());
  ASSERT_NE(s, nullptr);
  // Zero-filled at creation.
  for (int32_t i = 0; i < s->capacity; ++i) EXPECT_EQ(s->data[i], 0);
  uint8_t pixels[4] = {1, 2, 3, 4};
  KplImage *h = kpl_imageCreateHeader(2, 2, kKplDepth8U, 1, pixels, s);
  ASSERT_EQ(reinterpret_cast<uint8_t *>(h), s->data);
  EXPECT_EQ(s->used, static_cast<int32_t>(sizeof(KplImage)));
  // Two 8-bit pixels take 2 bytes and the pitch is rounded up to a multiple of four. The header
  // gets this computed pitch although the four pixels handed in are its full payload, so it must
  // not be used here to read the second row.
  EXPECT_EQ(h->pitch, 4);
  // The next byte does not fit: it comes from the pool as an aligned block.
  void *next = kpl_scratchAlloc(1, s);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(kpl_ownsBlock(next, pool.get()));
  EXPECT_FALSE(kpl_ownsBlock(h, pool.get()));
  // This block lies outside the scratch block, and KplScratch has no field that could keep track
  // of it. Whoever received it has to free it through the pool, otherwise the balance check at the
  // end of the test would fail.
  kpl_free(&next, pool.get());

  // A reset rewinds `used` to 0, so the following hand-outs overlay the header made above.
  // Pointers obtained before a reset must not be used after it.
  kpl_scratchReset(s);
  EXPECT_EQ(s->used, 0);
  // Hand-outs are rounded up to 8 bytes: 5 bytes occupy 0 to 7, the single byte starts at 8 and
  // brings `used` to 16, and the next 8 bytes start at 16.
  void *p5 = kpl_scratchAlloc(5, s);
  void *p1 = kpl_scratchAlloc(1, s);
  EXPECT_EQ(p5, s->data);
  EXPECT_EQ(static_cast<uint8_t *>(p1), s->data + 8);
  EXPECT_EQ(s->used, 16);
  void *p8 = kpl_scratchAlloc(8, s);
  EXPECT_EQ(static_cast<uint8_t *>(p8), s->data + 16);
  kpl_scratchReset(nullptr);
  kpl_scratchRelease(&s);
  EXPECT_EQ(s, nullptr);
  // The first release set `s` to null, so this call sees a null block, and the next one a null
  // address. Both must do nothing.
  kpl_scratchRelease(&s);
  kpl_scratchRelease(nullptr);
  EXPECT_EQ(pool.largestFree(), full);
}

TEST(KplScratch, ImageCarvedFromScratchIsRefusedByThePool) {
  KitPool pool;
  const size_t full = pool.largestFree();
  // Room for several images; find one whose carved address happens to be 32-byte aligned.
  KplScratch *s = kpl_scratchCreate(4096, pool.get());
  ASSERT_NE(s, nullptr);
  KplImage *aligned = nullptr;
  // Blocks from kpl_alloc are 32-byte aligned, so a carved record at such an address cannot be
  // told from a pool block by its alignment. This is the hard case for the ownership check,
  // whereas an unaligned record could be refused at once.
  for (int32_t i = 0; i < 16 && !aligned; ++i) {
    KplImage *img = kpl_imageCreate(1, 1, kKplDepth8U, 1, s);
    ASSERT_NE(img, nullptr);
    if (reinterpret_cast<uintptr_t>(img) % 32 == 0) aligned = img;
  }
  ASSERT_NE(aligned, nullptr);
  // The release gets a copy of the pointer, so `aligned` still holds the address to compare with
  // if the copy were set to null.
  KplImage *copy = aligned;
  kpl_imageRelease(&copy, pool.get());
  EXPECT_EQ(copy, aligned);  // refused, pointer kept
  // The pool still holds the scratch block whole: releasing it balances the pool.
  kpl_scratchRelease(&s);
  EXPECT_EQ(pool.largestFree(), full);
}

TEST(KplScratch, CopyRegionOfRealCrop) {
  KitPool pool;
  const size_t full = pool.largestFree();
  // A packed width of 61 is not a multiple of four, so source and copy can have different strides.
  // The comparison below therefore indexes the source by 61 and the copy by its own pitch.
  std::vector<uint8_t> px = crop(200, 170, 61, 40);
  KplImage src = header(61, 40, kKplDepth8U, 1, px.data(), 61);
  KplScratch *s = kpl_scratchCreate(64, pool.get());  // too small: the copies come from the pool
  ASSERT_NE(s, nullptr);
  // The edges are inclusive, so {0, 0, 0, 0} is one pixel and {0, 0, 60, 39} is the whole 61 x 40
  // source. The refused cases start at -1, end one past the last column or row, or have an edge
  // before its opposite; {0, 5, 3, 4} would have a height of 0.
  struct Case {
    KplRect r;
    bool ok;
  } cases[] = {{{0, 0, 0, 0}, true},    {{5, 7, 5, 7}, true},      {{3, 2, 60, 39}, true}, {{0, 0, 60, 39}, true},
               {{-1, 0, 3, 3}, false},  {{0, 0, 61, 3}, false},    {{0, 0, 3, 40}, false}, {{4, 3, 2, 5}, false},
               {{0, 5, 3, 4}, false}};
  for (const Case &c : cases) {
    KplImage *out = kpl_copyRegion(&src, c.r, s);
    ASSERT_EQ(out != nullptr, c.ok) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
    if (!out) continue;
    ASSERT_EQ(out->width, c.r.right - c.r.left + 1);
    ASSERT_EQ(out->height, c.r.bottom - c.r.top + 1);
    for (int32_t y = 0; y < out->height; ++y)
      for (int32_t x = 0; x < out->width; ++x)
        ASSERT_EQ(out->data[y * out->pitch + x], px[(c.r.top + y) * 61 + c.r.left + x]);
    kpl_imageRelease(&out, pool.get());
  }
  // Three channels, 32-bit: offsets scale with the bytes per pixel.
  std::vector<int32_t> wide(5 * 4 * 3);
  // The values differ from one another and start below zero, so a wrong offset or a byte-wise slip
  // shows up. For small `i` the subtraction wraps around in size_t, and the cast brings it back: i
  // = 0 gives -30.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<int32_t>(i * 7 - 30);
  KplImage w3 = header(5, 4, kKplDepth32S, 3, wide.data(), 60);
  KplImage *out = kpl_copyRegion(&w3, {2, 1, 3, 3}, s);
  ASSERT_NE(out, nullptr);
  // A source row holds 5 * 3 = 15 values and the left edge 2 skips 2 * 3 = 6 of them. The region
  // is 2 columns wide, hence 6 values per copied row, starting at source row 1.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(reinterpret_cast<int32_t *>(out->data + y * out->pitch)[x], wide[(1 + y) * 15 + 6 + x]);
  kpl_imageRelease(&out, pool.get());
  kpl_scratchRelease(&s);
  EXPECT_EQ(pool.largestFree(), full);
}

// ---- Image records and views ----

TEST(KplImages, PitchViewsAndSizes) {
  // The pitch is the row's bytes rounded up to a multiple of four: 5 pixels of 3 channels take 15
  // bytes and give 16. For kKplDepth32S the sign flag in the top bit must not count as part of the
  // bit depth, so 7 pixels of 2 channels give 7 * 2 * 4 = 56.
  struct PitchCase {
    int32_t w;
    uint32_t depth;
    int32_t ch, pitch;
  } pitches[] = {{68, 8, 1, 68}, {70, 8, 1, 72}, {5, 8, 3, 16}, {1, 8, 1, 4}, {3, 32, 1, 12}, {7, kKplDepth32S, 2, 56}};
  for (const PitchCase &c : pitches) EXPECT_EQ(kpl_pitch(c.w, c.depth, c.ch), c.pitch) << c.w;

  uint8_t px[64] = {};
  KplMat view;
  // With a single row there is no next row to step to. The view therefore gets step 0 and the
  // contiguous flag even though the pitch of 12 exceeds the 10 pixel bytes.
  KplImage row = header(10, 1, kKplDepth8U, 1, px, 12);
  const KplMat *m = kpl_getMat(&row, &view);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->step, 0);
  EXPECT_EQ(m->type, kKplMatMarker | kKplMatContiguous | 0u);
  // A pitch of 0 stands for packed rows, so the step is worked out from the pixel size: 3 pixels *
  // 2 channels * 4 bytes = 24.
  KplImage packed = header(3, 4, kKplDepth32F, 2, px, 0);
  m = kpl_getMat(&packed, &view);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->step, 24);
  // The element type is a depth code plus 8 for each channel after the first. Here 32-bit float
  // has code 4 and the second channel adds 8; the three-channel 8-bit image below gets 0 + 2 * 8 =
  // 16.
  EXPECT_EQ(m->type, kKplMatMarker | kKplMatContiguous | (4u + 8u));
  // The row has 9 bytes of pixels and a pitch of 12. The 3 bytes of padding mean the rows do not
  // follow one another directly, so the contiguous flag has to be absent.
  KplImage padded = header(3, 4, kKplDepth8U, 3, px, 12);
  m = kpl_getMat(&padded, &view);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->step, 12);
  EXPECT_EQ(m->type, kKplMatMarker | 16u);
  KplImage narrow = header(3, 4, kKplDepth8U, 3, px, 8);  // pitch below the row
  EXPECT_EQ(kpl_getMat(&narrow, &view), nullptr);
  KplImage d64 = header(2, 3, 64, 1, px, 16);
  m = kpl_getMat(&d64, &view);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, kKplMatMarker | kKplMatContiguous | 5u);
  // This call and the two refused ones after it must leave `view` as the 64-bit image filled it,
  // because the pass-through and the size checks below still read that content.
  KplImage d16 = header(3, 4, 16, 1, px, 8);
  EXPECT_EQ(kpl_getMat(&d16, &view), nullptr);
  KplImage noData = header(3, 4, kKplDepth8U, 1, nullptr, 4);
  EXPECT_EQ(kpl_getMat(&noData, &view), nullptr);
  EXPECT_EQ(kpl_getMat(nullptr, &view), nullptr);
  // The word starts at a value other than 0 so that the check proves the call wrote it.
  int32_t word = 7;
  EXPECT_EQ(kpl_getMat(&view, &view, &word), &view);  // a view is returned unchanged
  EXPECT_EQ(word, 0);

  EXPECT_EQ(kpl_getSize(&padded).width, 3);
  EXPECT_EQ(kpl_getSize(&padded).height, 4);
  EXPECT_EQ(kpl_getSize(&view).width, 2);  // the last view made: d64
  EXPECT_EQ(kpl_getSize(&view).height, 3);
  EXPECT_EQ(kpl_getSize(nullptr).width, 0);
  EXPECT_EQ(kpl_getSize(nullptr).height, 0);
  // Image records and views both begin with a 32-bit word that identifies them: kKplImageMarker,
  // or kKplMatMarker in the high half. A first word of 5 is neither, so the size has to come back
  // as zero instead of being read from the following words.
  int32_t junk[8] = {5, 6, 7};
  EXPECT_EQ(kpl_getSize(junk).height, 0);
}

// ---- Resizing ----

// Slow nearest and bilinear, transcribed from the steps: source index per destination pixel.
void refNearest(const uint8_t *s, int32_t sw, int32_t sh, int32_t c, uint8_t *d, int32_t dw, int32_t dh) {
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x) {
      // This is sw * x / dw rounded to the nearest integer with exact halves going down, in
      // integers only. For 3 to 2 columns, x = 1 lies at 1.5 and gives (6 + 1) / 4 = 1. When
      // enlarging, the result can reach sw: for 2 to 5 columns, x = 4 gives (16 + 4) / 10 = 2, so
      // one step back is enough.
      int32_t t = (2 * sw * x + dw - 1) / (2 * dw), u = (2 * sh * y + dh - 1) / (2 * dh);
      if (t > sw - 1) t -= 1;
      if (u > sh - 1) u -= 1;
      for (int32_t k = 0; k < c; ++k) d[(y * dw + x) * c + k] = s[(u * sw + t) * c + k];
    }
}

void refBilinear(const uint8_t *s, int32_t sw, int32_t sh, int32_t c, uint8_t *d, int32_t dw, int32_t dh) {
  // `edge` is the first destination column whose source position falls on the last source column.
  // From there on no right-hand neighbour exists, and the pixel is blended between rows alone. The
  // position only grows with x, so the first hit settles the rest; if there is none, `edge` stays
  // at dw.
  int32_t edge = dw;
  for (int32_t x = 0; x < dw; ++x)
    if (static_cast<int32_t>(static_cast<float>(x * sw) / static_cast<float>(dw)) >= sw - 1) {
      edge = x;
      break;
    }
  for (int32_t y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y * sh) / static_cast<float>(dh);
    const int32_t iy = static_cast<int32_t>(fy);
    // The fraction becomes a weight in 1/256 steps, rounded to nearest, so it can be 256 as well
    // as 0. The mix of float and double is part of the arithmetic being matched: results are
    // compared exactly, and a different rounding could shift a weight by one.
    const int32_t ay = static_cast<int32_t>(static_cast<double>((fy - iy) * 256.0f) + 0.5);
    // On the last source row the lower neighbour is the row itself. This avoids a read past the
    // image, and the vertical blend then changes nothing.
    const int32_t iy1 = iy < sh - 1 ? iy + 1 : iy;
    for (int32_t x = 0; x < dw; ++x) {
      const float fx = static_cast<float>(x * sw) / static_cast<float>(dw);
      int32_t ix = static_cast<int32_t>(fx);
      const int32_t ax = static_cast<int32_t>(static_cast<double>((fx - ix) * 256.0f) + 0.5);
      for (int32_t k = 0; k < c; ++k) {
        auto p = [&](int32_t yy, int32_t xx) { return int32_t{s[(yy * sw + xx) * c + k]}; };
        int32_t v;
        if (x < edge) {
          // Horizontal and vertical blending each scale by 256, which leaves 16 fraction bits;
          // adding 32768 rounds to nearest before the shift. The largest value is 255 * 65536,
          // well within int32_t. The edge branch blends once and so has 8 fraction bits and a
          // rounding term of 128.
          const int32_t top = p(iy, ix) * 256 + (p(iy, ix + 1) - p(iy, ix)) * ax;
          const int32_t bottom = p(iy1, ix) * 256 + (p(iy1, ix + 1) - p(iy1, ix)) * ax;
          v = (top * 256 + (bottom - top) * ay + 32768) >> 16;
        } else {
          ix = sw - 1;
          v = (p(iy, ix) * 256 + (p(iy1, ix) - p(iy, ix)) * ay + 128) >> 8;
        }
        d[(y * dw + x) * c + k] = static_cast<uint8_t>(v);
      }
    }
  }
}

TEST(KplResize, NearestColumnTableAndBilinearEdge) {
  KitPool pool;
  struct Case {
    int32_t sw, dw;
    std::vector<uint8_t> cols;
  } cases[] = {{4, 2, {0, 2}}, {2, 4, {0, 0, 1, 1}}, {3, 2, {0, 1}}, {5, 3, {0, 2, 3}}};
  for (const Case &c : cases) {
    std::vector<uint8_t> s(c.sw), d(c.dw, 99);
    // Each source pixel holds its own column number, so the resized row spells out directly which
    // column was picked. For 5 to 3 columns, x = 1 gives (10 + 2) / 6 = 2 and x = 2 gives (20 + 2)
    // / 6 = 3.
    for (int32_t i = 0; i < c.sw; ++i) s[i] = static_cast<uint8_t>(i);
    KplImage si = header(c.sw, 1, kKplDepth8U, 1, s.data(), 0), di = header(c.dw, 1, kKplDepth8U, 1, d.data(), 0);
    ASSERT_EQ(kpl_resize(pool.get(), &si, &di, 0), 0);
    EXPECT_EQ(d, c.cols) << c.sw << "->" << c.dw;
  }
  uint8_t two[2] = {0, 255}, four[4] = {};
  KplImage si = header(2, 1, kKplDepth8U, 1, two, 0), di = header(4, 1, kKplDepth8U, 1, four, 0);
  ASSERT_EQ(kpl_resize(pool.get(), &si, &di, 1), 0);
  // Column 1 lies at 1 * 2 / 4 = 0.5, weight 128: the row blend is 255 * 128 = 32640, and (32640 *
  // 256 + 32768) >> 16 = 128. Column 2 lies at 1.0, already the last source column, so columns 2
  // and 3 take 255 unblended.
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0, 128, 255, 255}));
  // Mismatched element types write nothing.
  float f[4] = {};
  KplImage fi = header(4, 1, kKplDepth32F, 1, f, 0);
  EXPECT_EQ(kpl_resize(pool.get(), &si, &fi, 0), -1);
}

TEST(KplResize, RealCropsAgainstSlowReference) {
  KitPool pool;
  const size_t full = pool.largestFree();
  const int32_t sw = 53, sh = 41;
  std::vector<uint8_t> grey = crop(190, 160, sw, sh);
  for (int32_t c : {1, 2, 3, 4}) {
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * c);
    for (size_t i = 0; i < grey.size(); ++i)
      for (int32_t k = 0; k < c; ++k) src[i * c + k] = static_cast<uint8_t>(grey[i] + 37 * k);
    // The sizes cover an unchanged size, reduction and enlargement on both axes, a change on one
    // axis alone, enlargement on one axis with reduction on the other, and a single destination
    // pixel.
    const struct {
      int32_t dw, dh;
    } sizes[] = {{53, 41}, {26, 20}, {17, 41}, {106, 82}, {80, 13}, {1, 1}, {3, 97}};
    for (const auto &sz : sizes)
      for (int32_t interp : {0, 1}) {
        std::vector<uint8_t> got(static_cast<size_t>(sz.dw) * sz.dh * c), want(got.size());
        KplImage si = header(sw, sh, kKplDepth8U, c, src.data(), sw * c);
        KplImage di = header(sz.dw, sz.dh, kKplDepth8U, c, got.data(), sz.dw * c);
        ASSERT_EQ(kpl_resize(pool.get(), &si, &di, interp), 0);
        (interp ? refBilinear : refNearest)(src.data(), sw, sh, c, want.data(), sz.dw, sz.dh);
        ASSERT_EQ(got, want) << "c=" << c << " " << sz.dw << "x" << sz.dh << " interp " << interp;
        // At an unchanged size the positions are whole numbers and the weights are 0, so both
        // interpolations have to reproduce the source exactly. This check does not depend on the
        // slow reference.
        if (sz.dw == sw && sz.dh == sh) {
          EXPECT_EQ(got, src);
        }
      }
  }
  EXPECT_EQ(pool.largestFree(), full);
}

// ---- Integrals, dark-band map, thresholds ----

TEST(KplIntegral, MatchesBruteForceOverSizes) {
  KitPool pool;
  const struct {
    int32_t w, h;
  } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {37, 23}, {64, 64}};
  for (const auto &sz : sizes) {
    std::vector<uint8_t> px = crop(180, 150, sz.w, sz.h);
    KplImage src = header(sz.w, sz.h, kKplDepth8U, 1, px.data(), sz.w);
    // `sp` counts entries per row, while the headers take bytes, hence sp * 4. The tables are one
    // column and one row larger than the source.
    const int32_t sp = (sz.w + 1);
    // The fill value -7 is never a valid sum, so a border entry that is not written shows up. The
    // zero row and column have to be stored, not merely assumed.
    std::vector<int32_t> sum(static_cast<size_t>(sp) * (sz.h + 1), -7), sq(sum.size(), -7);
    KplImage si = header(sz.w + 1, sz.h + 1, kKplDepth32S, 1, sum.data(), sp * 4);
    KplImage qi = header(sz.w + 1, sz.h + 1, kKplDepth32S, 1, sq.data(), sp * 4);
    kpl_integral(&src, &si, &qi);
    // Entry (x, y) covers the pixels strictly to the left of x and above y. Row 0 and column 0 are
    // therefore 0, and the last entry holds the total of the image.
    for (int32_t y = 0; y <= sz.h; ++y)
      for (int32_t x = 0; x <= sz.w; ++x) {
        int32_t s = 0, q = 0;
        for (int32_t j = 0; j < y; ++j)
          for (int32_t i = 0; i < x; ++i) s += px[j * sz.w + i], q += px[j * sz.w + i] * px[j * sz.w + i];
        ASSERT_EQ(sum[y * sp + x], s) << sz.w << "x" << sz.h << " at " << x << "," << y;
        ASSERT_EQ(sq[y * sp + x], q);
      }
  }
  // Wrong sizes or types leave the sum untouched.
  uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  KplImage src = header(3, 2, kKplDepth8U, 1, px, 3);
  std::vector<int32_t> sum(20, -7);
  KplImage same = header(3, 2, kKplDepth32S, 1, sum.data(), 12);
  KplImage asFloat = header(4, 3, kKplDepth32F, 1, sum.data(), 16);
  KplImage good = header(4, 3, kKplDepth32S, 1, sum.data(), 16);
  KplImage badSq = header(3, 3, kKplDepth32S, 1, sum.data() + 12, 12);
  // The three calls fail in turn on a table without the extra row and column, on a float table,
  // and on a squares table of the wrong width. In the last one `good` itself would be acceptable,
  // so both outputs have to be checked before either is written.
  kpl_integral(&src, &same, nullptr);
  kpl_integral(&src, &asFloat, nullptr);
  kpl_integral(&src, &good, &badSq);
  for (int32_t v : sum) EXPECT_EQ(v, -7);
}

// Slow dark-band map: boxes summed pixel by pixel.
std::vector<uint8_t> refDarkBand(const std::vector<uint8_t> &px, int32_t W, int32_t H, int32_t r) {
  std::vector<int32_t> work(px.size(), 0);
  int32_t m = 0;
  auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t s = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) s += px[y * W + x];
    return s;
  };
  // Boxes are half-open, so y + r may equal H - 1 and the last image row is never summed. A box
  // covers columns x to x + 3 and is stored at x + 2; stopping at x + 5 <= W keeps the marks
  // between columns 2 and W - 3.
  for (int32_t y = r; y < H - r; ++y)
    for (int32_t x = 0; x + 5 <= W; ++x) {
      // The outer box is three times as high as the inner one when r is a multiple of 3, so the
      // factor 3 makes even brightness cancel out. For r = 6 that is 12 * 4 = 48 pixels against 3
      // * 4 * 4 = 48. The result is positive where the middle rows are darker than their
      // surroundings.
      const int32_t v = box(x, y - r, x + 4, y + r) - 3 * box(x, y - r / 3, x + 4, y + r / 3);
      if (v > 0) {
        work[y * W + x + 2] = v;
        m = std::max(m, v);
      }
    }
  std::vector<uint8_t> out(px.size());
  // Dividing by m + 1 avoids a division by zero when nothing responded. It also means the
  // strongest pixel stays just below 255.
  for (size_t i = 0; i < px.size(); ++i) out[i] = static_cast<uint8_t>(clampi(work[i] * 255 / (m + 1), 0, 255));
  return out;
}

TEST(KplDarkBand, RealFaceMatchesSlowMapAndMarksEyesAndMouth) {
  KitPool pool;
  // The face box of the test photo, reduced to half size as the locator's passes work.
  const int32_t x0 = 170, y0 = 130, W0 = 182, H0 = 202;
  std::vector<uint8_t> full = crop(x0, y0, W0, H0);
  KplScratch *s = kpl_scratchCreate(1 << 20, pool.get());
  ASSERT_NE(s, nullptr);
  KplImage fullImg = header(W0, H0, kKplDepth8U, 1, full.data(), W0);
  const int32_t W = 91, H = 101;
  KplImage *half = kpl_imageCreate(W, H, kKplDepth8U, 1, s);
  ASSERT_NE(half, nullptr);
  // Both sides are exactly halved (182 to 91, 202 to 101), so nearest neighbour picks the even
  // columns and rows: (364 * x + 90) / 182 = 2 * x.
  ASSERT_EQ(kpl_resize(pool.get(), &fullImg, half, 0), 0);
  std::vector<uint8_t> px(static_cast<size_t>(W) * H);
  // Rows are copied one at a time to drop any padding, as the slow reference expects a packed
  // image of stride W.
  for (int32_t y = 0; y < H; ++y) std::memcpy(&px[y * W], half->data + y * half->pitch, W);
  for (int32_t r : {3, 6}) {
    KplImage *out = kpl_imageCreate(W, H, kKplDepth8U, 1, s);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(kpl_darkBandMap(half, out, s, r), 0);
    const std::vector<uint8_t> want = refDarkBand(px, W, H, r);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(out->data[y * out->pitch + x], want[y * W + x]) << x << "," << y;
    writePng("kpl_dark_band_r" + std::to_string(r) + ".png", out->data, W, H, out->pitch);
    if (r == 6) {
      // Mean response along the eye line and the mouth slit beats the cheeks between them.
      auto bandMean = [&](int32_t ya, int32_t yb, int32_t xa, int32_t xb) {
        double sum = 0;
        for (int32_t y = ya; y < yb; ++y)
          for (int32_t x = xa; x < xb; ++x) sum += out->data[y * out->pitch + x];
        return sum / ((yb - ya) * (xb - xa));
      };
      // The bands are half-open ranges in the reduced map, not in the photo: map rows 25 to 35
      // correspond to photo rows 130 + 2 * 25 = 180 to 200. Means are compared instead of sums
      // because the bands differ in area.
      const double eyes = bandMean(25, 35, 10, 80), mouth = bandMean(70, 78, 30, 65), cheeks = bandMean(48, 58, 5, 25);
      EXPECT_GT(eyes, 2 * cheeks);
      EXPECT_GT(mouth, 2 * cheeks);
    }
  }
  writePng("kpl_dark_band_source.png", half->data, W, H, half->pitch);
  kpl_scratchRelease(&s);
}

TEST(KplDarkBand, SmallAndUniformSources) {
  KitPool pool;
  KplScratch *s = kpl_scratchCreate(1 << 16, pool.get());
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> px(4 * 9, 0), out(px.size(), 7);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13);
  KplImage src = header(4, 9, kKplDepth8U, 1, px.data(), 4), dst = header(4, 9, kKplDepth8U, 1, out.data(), 4);
  ASSERT_EQ(kpl_darkBandMap(&src, &dst, s, 3), 0);
  // Scoring needs at least five columns, so a 4-column source gets a filled centre block instead,
  // whatever its pixels hold. The block begins a quarter of the way in: 9 / 4 = 2 for rows and 4 /
  // 4 = 1 for columns.
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], (y >= 2 && y < 6 && x >= 1 && x < 3) ? 255 : 0);
  // Too short for r = 6 (13 rows needed): the centre block again.
  std::vector<uint8_t> tall(20 * 12, 50), tout(tall.size(), 7);
  KplImage ts = header(20, 12, kKplDepth8U, 1, tall.data(), 20), td = header(20, 12, kKplDepth8U, 1, tout.data(), 20);
  ASSERT_EQ(kpl_darkBandMap(&ts, &td, s, 6), 0);
  // These three pixels pin down the block's upper left corner: row 12 / 4 = 3 and column 20 / 4 =
  // 5 are set, and the neighbours one row up and one column to the left are not.
  EXPECT_EQ(tout[3 * 20 + 5], 255);
  EXPECT_EQ(tout[2 * 20 + 5], 0);
  EXPECT_EQ(tout[3 * 20 + 4], 0);
  // Uniform source: no positive response, all zeros.
  std::vector<uint8_t> flat(30 * 30, 200), fout(flat.size(), 7);
  KplImage fs = header(30, 30, kKplDepth8U, 1, flat.data(), 30), fd = header(30, 30, kKplDepth8U, 1, fout.data(), 30);
  ASSERT_EQ(kpl_darkBandMap(&fs, &fd, s, 6), 0);
  for (uint8_t v : fout) ASSERT_EQ(v, 0);
  // A dark stripe is marked on its rows, two columns in from each box.
  for (int32_t y = 13; y < 17; ++y)
    for (int32_t x = 0; x < 30; ++x) flat[y * 30 + x] = 40;
  ASSERT_EQ(kpl_darkBandMap(&fs, &fd, s, 6), 0);
  // At row 15 the inner box covers exactly the stripe, rows 13 to 16. The outer sum is 32 * 200 +
  // 16 * 40 = 7040 and the inner one 640, so v = 7040 - 3 * 640 = 5120. That is the maximum, and
  // 5120 * 255 / 5121 = 254.
  EXPECT_EQ(fout[15 * 30 + 10], 254);  // the maximum maps to 255 * m / (m + 1)
  EXPECT_EQ(fout[15 * 30 + 1], 0);
  // Row 3 is less than r = 6 rows from the top, so no box can be centred on it and it stays 0.
  EXPECT_EQ(fout[3 * 30 + 10], 0);
  // A scratch block that cannot supply the temporaries (and an exhausted pool) leaves the map alone.
  KitPool tiny(4096);
  KplScratch *small = kpl_scratchCreate(16, tiny.get());
  ASSERT_NE(small, nullptr);
  std::fill(fout.begin(), fout.end(), 9);
  EXPECT_EQ(kpl_darkBandMap(&fs, &fd, small, 6), -1);
  EXPECT_EQ(fout[15 * 30 + 10], 9);
  kpl_scratchRelease(&small);
  kpl_scratchRelease(&s);
}

TEST(KplDarkBand, StripeAcrossTheWidthIsMarkedTwoColumnsInFromBothEdges) {
  // A dark stripe over the whole width, for narrow and wide sources and both half heights: the
  // stripe's middle row is marked from column 2 to column W - 3 and nowhere else, the same
  // distance in from the left and the right edge, so that a band is followed as far toward
  // either side; a textured source and its mirror mark nothing outside those columns either. A
  // 5-column source, the smallest that is not filled as a centre block, marks its middle column.
  KitPool pool;
  KplScratch *s = kpl_scratchCreate(1 << 16, pool.get());
  ASSERT_NE(s, nullptr);
  for (int32_t r : {3, 6})
    for (int32_t W : {5, 6, 7, 8, 9, 12, 33, 34}) {
      // The least height (a single scored row, r) for odd widths, two rows more for even ones.
      const int32_t H = 2 * r + 1 + (W % 2 ? 0 : 2), mid = H / 2;
      std::vector<uint8_t> px(static_cast<size_t>(W) * H, 180), out(px.size(), 7);
      // The stripe has the rows of the inner box at `mid`, which gives the clearest response
      // there. For r = 3 each box yields 4 * (4 * 180 + 2 * 30) - 3 * 4 * 2 * 30 = 3120 - 720 =
      // 2400.
      for (int32_t y = mid - r / 3; y < mid + r / 3; ++y)
        for (int32_t x = 0; x < W; ++x) px[y * W + x] = 30;
      KplImage src = header(W, H, kKplDepth8U, 1, px.data(), W), dst = header(W, H, kKplDepth8U, 1, out.data(), W);
      // The map takes its temporaries from the scratch block, so it is rewound before each call.
      // Nothing allocated there is still needed: the images here are headers over vectors.
      kpl_scratchReset(s);
      ASSERT_EQ(kpl_darkBandMap(&src, &dst, s, r), 0);
      for (int32_t x = 0; x < W; ++x) {
        EXPECT_EQ(out[mid * W + x] != 0, x >= 2 && x <= W - 3) << "r " << r << " W " << W << " column " << x;
        for (int32_t y = 0; y < H; ++y)
          if (x < 2 || x > W - 3) EXPECT_EQ(out[y * W + x], 0) << "r " << r << " W " << W << " at " << x << "," << y;
      }
      // A textured source and its mirror.
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) px[y * W + x] = static_cast<uint8_t>(60 + (x * 37 + y * 53) % 150);
      std::vector<uint8_t> mirrored(px.size()), mout(px.size(), 7);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) mirrored[y * W + x] = px[y * W + W - 1 - x];
      KplImage msrc = header(W, H, kKplDepth8U, 1, mirrored.data(), W), mdst = header(W, H, kKplDepth8U, 1, mout.data(), W);
      kpl_scratchReset(s);
      ASSERT_EQ(kpl_darkBandMap(&src, &dst, s, r), 0);
      kpl_scratchReset(s);
      ASSERT_EQ(kpl_darkBandMap(&msrc, &mdst, s, r), 0);
      // Only the outermost marked columns are compared, not the two maps. A box reaches two
      // columns to the left of its mark but one to the right, so mirroring the source does not
      // simply mirror the values. The limits 2 and W - 3 do swap places under mirroring.
      int32_t first = W, last = -1, mfirst = W, mlast = -1;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          if (out[y * W + x]) first = std::min(first, x), last = std::max(last, x);
          if (mout[y * W + x]) mfirst = std::min(mfirst, x), mlast = std::max(mlast, x);
        }
      // The texture may give no positive response at all. `last` is then still -1 and there is no
      // column to check.
      if (last >= 0) EXPECT_TRUE(first >= 2 && last <= W - 3) << "r " << r << " W " << W;
      if (mlast >= 0) EXPECT_TRUE(mfirst >= 2 && mlast <= W - 3) << "r " << r << " W " << W;
    }
  kpl_scratchRelease(&s);
}

TEST(KplDarkBand, WorkedValuesAndBadArguments) {
  KitPool pool;
  KplScratch *s = kpl_scratchCreate(1 << 16, pool.get());
  ASSERT_NE(s, nullptr);
  // 8 x 7, r = 3: only row 3 is scored, its boxes over rows 0-5 (inner rows 2-3) and columns
  // [x, x + 4) for x = 0 ... 3. A single 1 in row 0, column 3 lies in the outer rows of all four
  // boxes: v = 1 each, stored at columns 2-5 of row 3, m = 1, so each maps to 1 * 255 / 2 = 127.
  // Row 6 lies in no box: its 200 changes nothing.
  std::vector<uint8_t> px(8 * 7, 0), out(px.size(), 9);
  px[0 * 8 + 3] = 1;
  px[6 * 8 + 3] = 200;
  KplImage src = header(8, 7, kKplDepth8U, 1, px.data(), 8), dst = header(8, 7, kKplDepth8U, 1, out.data(), 8);
  ASSERT_EQ(kpl_darkBandMap(&src, &dst, s, 3), 0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], y == 3 && x >= 2 && x <= 5 ? 127 : 0) << x << "," << y;
  // An output of another size, a colour source, no scratch block or r = 0: -1, the map untouched.
  std::fill(out.begin(), out.end(), 9);
  std::vector<uint8_t> pairs(16 * 7, 100);
  // The rejected output headers lie over the same `out` buffer as the valid one, so a write
  // through either of them would disturb the 9s checked below.
  KplImage narrow = header(7, 7, kKplDepth8U, 1, out.data(), 8), colour = header(8, 7, kKplDepth8U, 2, pairs.data(), 16);
  KplImage shortOut = header(8, 6, kKplDepth8U, 1, out.data(), 8);
  EXPECT_EQ(kpl_darkBandMap(&src, &narrow, s, 3), -1);
  EXPECT_EQ(kpl_darkBandMap(&src, &shortOut, s, 3), -1);
  EXPECT_EQ(kpl_darkBandMap(&colour, &dst, s, 3), -1);
  EXPECT_EQ(kpl_darkBandMap(&src, &dst, nullptr, 3), -1);
  EXPECT_EQ(kpl_darkBandMap(&src, &dst, s, 0), -1);
  for (uint8_t v : out) ASSERT_EQ(v, 9);
  kpl_scratchRelease(&s);
}

TEST(KplThreshold, AboveAndTopTenth) {
  KitPool pool;
  KplScratch *s = kpl_scratchCreate(4096, pool.get());
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> px(16 * 16), out(px.size(), 7);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
  KplImage src = header(16, 16, kKplDepth8U, 1, px.data(), 16), dst = header(16, 16, kKplDepth8U, 1, out.data(), 16);
  // The comparison is strict: 255 selects nothing, 0 leaves out the value 0, and -1 selects all
  // pixels, which is why the threshold is signed and wider than a pixel. Selected pixels receive
  // the mask itself, not a fixed 255.
  const struct {
    int32_t t;
    uint8_t mask;
  } cases[] = {{255, 255}, {-1, 255}, {-1, 0x3C}, {0, 255}, {100, 17}, {254, 255}};
  for (const auto &c : cases) {
    kpl_thresholdAbove(&src, &dst, c.t, c.mask);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(out[i], px[i] > c.t ? c.mask : 0) << c.t << " at " << i;
  }
  // Brightest tenth: 256 distinct values, n = 230, T = 229.
  ASSERT_EQ(kpl_thresholdTopTenth(&src, &dst, s), 0);
  // Nine tenths of 256 pixels, rounded down, is 230, and the values 0 to 229 make up that count.
  // The 26 pixels from 230 upward are set.
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(out[i], px[i] > 229 ? 255 : 0);
  // All equal: the threshold is that value, nothing above it.
  std::fill(px.begin(), px.end(), 77);
  ASSERT_EQ(kpl_thresholdTopTenth(&src, &dst, s), 0);
  for (uint8_t v : out) ASSERT_EQ(v, 0);
  // One pixel: n = 0, everything set.
  uint8_t one = 5, oneOut = 0;
  KplImage o1 = header(1, 1, kKplDepth8U, 1, &one, 4), o2 = header(1, 1, kKplDepth8U, 1, &oneOut, 4);
  ASSERT_EQ(kpl_thresholdTopTenth(&o1, &o2, s), 0);
  EXPECT_EQ(oneOut, 255);
  kpl_scratchRelease(&s);
}

// ---- Smoothing and corner strength ----

TEST(KplSmooth, MeanOfRealCropsAgainstBruteForce) {
  KitPool pool;
  uint8_t two[2] = {0, 1};
  KplImage t = header(2, 1, kKplDepth8U, 1, two, 0);
  // The border pixel is repeated, so the left sum is 0 + 0 + 1 and the right one 0 + 1 + 1.
  // Rounded to nearest, (1 + 1) / 3 = 0 and (2 + 1) / 3 = 1: the image comes out unchanged, though
  // in place and through the full calculation.
  kpl_smooth(pool.get(), &t, &t, 1, 3, 1);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 1);
  kpl_smooth(pool.get(), &t, &t, 1, 3, 5);  // a single row: the kernel is one row high
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 1);

  const int32_t w = 47, h = 33;
  std::vector<uint8_t> grey = crop(200, 180, w, h);
  const struct {
    int32_t c, kw, kh;
  } cases[] = {{1, 9, 9}, {1, 5, 5}, {3, 9, 9}, {3, 5, 5}, {1, 3, 1}, {2, 4, 6}, {4, 7, 3}};
  for (const auto &cs : cases) {
    std::vector<uint8_t> src(grey.size() * cs.c);
    for (size_t i = 0; i < grey.size(); ++i)
      for (int32_t k = 0; k < cs.c; ++k) src[i * cs.c + k] = static_cast<uint8_t>(grey[i] * (k + 1) / cs.c);
    // The filter runs in place on `got`, while `src` keeps the original pixels for the reference.
    // A filter that read pixels it had already overwritten would fail the comparison.
    std::vector<uint8_t> got = src;
    KplImage img = header(w, h, kKplDepth8U, cs.c, got.data(), w * cs.c);
    kpl_smooth(pool.get(), &img, &img, 1, cs.kw, cs.kh);  // in place
    const int32_t area = cs.kw * cs.kh;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 0; k < cs.c; ++k) {
          int32_t sum = 0;
          for (int32_t j = 0; j < cs.kh; ++j)
            for (int32_t i = 0; i < cs.kw; ++i) {
              // The window starts size / 2 before the pixel. For an even size it reaches further
              // back than forward: a width of 4 covers x - 2 to x + 1.
              const int32_t sx = clampi(x + i - cs.kw / 2, 0, w - 1), sy = clampi(y + j - cs.kh / 2, 0, h - 1);
              sum += src[(sy * w + sx) * cs.c + k];
            }
          ASSERT_EQ(got[(y * w + x) * cs.c + k], (sum + area / 2) / area)
              << cs.c << " " << cs.kw << "x" << cs.kh << " at " << x << "," << y;
        }
  }
  // 8-bit types 0 and 2 leave the image unchanged.
  std::vector<uint8_t> keep = grey, dst(grey.size(), 3);
  KplImage a = header(w, h, kKplDepth8U, 1, keep.data(), w), b = header(w, h, kKplDepth8U, 1, dst.data(), w);
  kpl_smooth(pool.get(), &a, &b, 0, 3, 3);
  kpl_smooth(pool.get(), &a, &b, 2, 3, 3);
  for (uint8_t v : dst) ASSERT_EQ(v, 3);
}

TEST(KplSmooth, FloatPassesAgainstDoubleReference) {
  KitPool pool;
  const int32_t w = 29, h = 23;
  std::vector<uint8_t> grey = crop(230, 260, w, h);
  const double small[4][7] = {{1},
                              {0.25, 0.5, 0.25},
                              {0.0625, 0.25, 0.375, 0.25, 0.0625},
                              {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125}};
  auto gaussTaps = [&](int32_t n) {
    std::vector<double> k(n);
    if (n <= 7) {
      // Odd sizes 1, 3, 5 and 7 map to table rows 0 to 3 through n / 2. Each row sums to exactly
      // 1, so these sizes need no correction.
      for (int32_t i = 0; i < n; ++i) k[i] = small[n / 2][i];
      return k;
    }
    // The spread follows from the size: 9 taps give (4 - 1) * 0.3 + 0.8 = 1.7 and 11 taps give
    // 2.0.
    const double sigma = (n / 2 - 1) * 0.3 + 0.8;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double d = i - n / 2;
      k[i] = std::exp(-d * d / (2 * sigma * sigma)) / (std::sqrt(2 * M_PI) * sigma);
      sum += k[i];
    }
    // Cutting off the tails leaves the taps summing to a little less or more than 1. The
    // difference is split between the two end taps instead of rescaling them all, so a constant
    // image keeps its value.
    k[0] += (1 - sum) / 2, k[n - 1] += (1 - sum) / 2;
    return k;
  };
  const struct {
    int32_t type, kw, kh;
  } cases[] = {{0, 3, 3}, {1, 5, 3}, {2, 3, 3}, {2, 5, 7}, {2, 9, 11}};
  for (const auto &cs : cases)
    for (int32_t ch : {1, 3}) {
    std::vector<float> src(grey.size() * ch), got(src.size() + 1, -5.0f);
    for (size_t i = 0; i < grey.size(); ++i)
      for (int32_t k = 0; k < ch; ++k) src[i * ch + k] = static_cast<float>(grey[i] * (k + 1) % 251);
    KplImage si = header(w, h, kKplDepth32F, ch, src.data(), w * 4 * ch);
    KplImage di = header(w, h, kKplDepth32F, ch, got.data(), w * 4 * ch);
    kpl_smooth(pool.get(), &si, &di, cs.type, cs.kw, cs.kh);
    EXPECT_EQ(got.back(), -5.0f);  // nothing written past the image
    // All three types are products of a row and a column kernel. The plain sum and the mean use
    // ones, and the mean divides by the area at the end; the Gaussian replaces both kernels, whose
    // sizes may differ.
    std::vector<double> kx(cs.kw, 1.0), ky(cs.kh, 1.0);
    if (cs.type == 2) kx = gaussTaps(cs.kw), ky = gaussTaps(cs.kh);
    const double div = cs.type == 1 ? cs.kw * cs.kh : 1.0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 0; k < ch; ++k) {
          double acc = 0;
          for (int32_t j = 0; j < cs.kh; ++j)
            for (int32_t i = 0; i < cs.kw; ++i)
              acc += kx[i] * ky[j] *
                     src[(clampi(y + j - cs.kh / 2, 0, h - 1) * w + clampi(x + i - cs.kw / 2, 0, w - 1)) * ch + k];
          ASSERT_NEAR(got[(y * w + x) * ch + k], acc / div, 1e-3) << cs.type << " " << cs.kw << "x" << cs.kh << " c" << ch;
        }
    }
  // A constant image keeps its value under the mean and the Gaussian.
  std::vector<float> flat(w * h, 117.0f);
  KplImage fi = header(w, h, kKplDepth32F, 1, flat.data(), w * 4);
  kpl_smooth(pool.get(), &fi, &fi, 2, 3, 3);
  kpl_smooth(pool.get(), &fi, &fi, 1, 5, 5);
  for (float v : flat) ASSERT_NEAR(v, 117.0f, 1e-4);
}

// Slow corner strength: 3x3 derivative kernels, block sums, the smaller eigenvalue in double.
std::vector<double> refMinEigen(const std::vector<uint8_t> &px, int32_t w, int32_t h, int32_t b) {
  auto p = [&](int32_t x, int32_t y) { return static_cast<double>(px[clampi(y, 0, h - 1) * w + clampi(x, 0, w - 1)]); };
  std::vector<double> gx(px.size()), gy(px.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      gx[y * w + x] = (p(x + 1, y - 1) - p(x - 1, y - 1)) + 2 * (p(x + 1, y) - p(x - 1, y)) + (p(x + 1, y + 1) - p(x - 1, y + 1));
      gy[y * w + x] = (p(x - 1, y + 1) - p(x - 1, y - 1)) + 2 * (p(x, y + 1) - p(x, y - 1)) + (p(x + 1, y + 1) - p(x + 1, y - 1));
    }
  std::vector<double> out(px.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double a = 0, bb = 0, c = 0;
      // Integer division truncates toward zero, so b = 3 gives offsets -1 to 1. The sums form the
      // symmetric matrix with `a` and `c` on the diagonal and `bb` beside it.
      for (int32_t j = -b / 2; j < b - b / 2; ++j)
        for (int32_t i = -b / 2; i < b - b / 2; ++i) {
          const int32_t at = clampi(y + j, 0, h - 1) * w + clampi(x + i, 0, w - 1);
          a += gx[at] * gx[at], bb += gx[at] * gy[at], c += gy[at] * gy[at];
        }
      // Halving the diagonal sums first turns the smaller eigenvalue, (a + c) / 2 - sqrt(((a - c)
      // / 2)^2 + bb^2), into the short form below. `bb` must not be halved.
      a /= 2, c /= 2;
      out[y * w + x] = (a + c - std::sqrt((a - c) * (a - c) + bb * bb)) / (16.0 * 255.0 * b * b);
    }
  return out;
}

TEST(KplCorner, MinEigenOfRealFaceAgainstDoubleReference) {
  KitPool pool;
  const size_t full = pool.largestFree();
  const int32_t w = 160, h = 90;
  std::vector<uint8_t> px = crop(180, 150, w, h);  // both eyes and brows
  std::vector<float> got(px.size(), -1.0f);
  KplImage si = header(w, h, kKplDepth8U, 1, px.data(), w), di = header(w, h, kKplDepth32F, 1, got.data(), w * 4);
  kpl_cornerMinEigen(pool.get(), &si, &di, 3, 3);
  const std::vector<double> want = refMinEigen(px, w, h, 3);
  double peak = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    // The smaller eigenvalue is a difference of two quantities that can be large and nearly equal,
    // where float loses digits. The relative part of the tolerance covers strong responses and the
    // absolute part those close to 0.
    ASSERT_NEAR(got[i], want[i], 1e-3 + 1e-4 * std::fabs(want[i])) << i;
    peak = std::max(peak, want[i]);
  }
  EXPECT_EQ(pool.largestFree(), full);
  // Strongest corners sit on the eyes (rows of the eye line in this crop).
  std::vector<uint8_t> view(px.size());
  // The square root lifts weak responses in the picture: a hundredth of the peak appears as 25
  // instead of 2. Rounding can make a value slightly negative, so it is raised to 0 before the
  // root is taken.
  for (size_t i = 0; i < px.size(); ++i) view[i] = static_cast<uint8_t>(clampi(static_cast<int32_t>(255 * std::sqrt(std::max(0.0, want[i]) / peak)), 0, 255));
  writePng("kpl_corner_strength.png", view.data(), w, h, w);
  writePng("kpl_corner_source.png", px.data(), w, h, w);
  double eyeRows = 0, foreheadRows = 0;
  for (int32_t y = 30; y < 55; ++y)
    for (int32_t x = 0; x < w; ++x) eyeRows += got[y * w + x];
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < w; ++x) foreheadRows += got[y * w + x];
  // The two bands have 25 and 10 rows of equal width, so the sums are divided by their row counts
  // before comparing.
  EXPECT_GT(eyeRows / 25, 3 * foreheadRows / 10);

  // A constant image gives strength 0 everywhere.
  std::vector<uint8_t> flat(px.size(), 90);
  KplImage fi = header(w, h, kKplDepth8U, 1, flat.data(), w);
  kpl_cornerMinEigen(pool.get(), &fi, &di, 3, 3);
  for (float v : got) ASSERT_EQ(v, 0.0f);
  // Bad arguments, or a pool too small for the temporaries, leave the map untouched.
  std::fill(got.begin(), got.end(), 4.0f);
  std::vector<uint8_t> bytes(px.size());
  KplImage asBytes = header(w, h, kKplDepth8U, 1, bytes.data(), w), small = header(w - 1, h, kKplDepth32F, 1, got.data(), w * 4);
  kpl_cornerMinEigen(pool.get(), &si, &asBytes, 3, 3);
  kpl_cornerMinEigen(pool.get(), &si, &small, 3, 3);
  kpl_cornerMinEigen(pool.get(), &si, &di, 0, 3);
  kpl_cornerMinEigen(pool.get(), &si, &di, 3, 4);
  // One plane of 160 * 90 four-byte values takes 57600 bytes, so a 64 KiB pool holds at most one.
  KitPool tiny(64 << 10);
  kpl_cornerMinEigen(tiny.get(), &si, &di, 3, 3);
  for (float v : got) ASSERT_EQ(v, 4.0f);
  for (uint8_t v : bytes) ASSERT_EQ(v, 0);
}

TEST(KplCorner, IsqrtAndDerivativeKernels) {
  // The result is rounded down. 0xFFFE0001 is 65535 squared, the largest square in 32 bits; one
  // less has to give 65534, and the largest input still gives 65535.
  const struct {
    uint32_t v, r;
  } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {0xFFFFFFFFu, 65535}, {0xFFFE0001u, 65535}, {0xFFFE0000u, 65534}};
  for (const auto &c : cases) EXPECT_EQ(kpl_isqrt32(c.v), c.r) << c.v;
  std::mt19937 rng(33);
  for (int32_t i = 0; i < 20000; ++i) {
    const uint32_t v = rng();
    // A double represents 32-bit integers exactly and has ample precision left for the root, so
    // the floor is a reliable reference even right next to a perfect square. The fixed seed makes
    // the sequence repeatable.
    const auto r = static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(v))));
    ASSERT_EQ(kpl_isqrt32(v), r) << v;
  }
  const struct {
    int32_t size, order;
    std::vector<int32_t> taps;
  } kernels[] = {{3, 0, {1, 2, 1}}, {3, 1, {-1, 0, 1}}, {3, 2, {1, -2, 1}}, {5, 0, {1, 4, 6, 4, 1}},
                 {5, 1, {-1, -2, 0, 2, 1}}, {5, 2, {1, 0, -2, 0, 1}}, {1, 0, {1}}};
  // The 5-tap kernels are the 3-tap ones smoothed once more with {1, 2, 1}: {-1, 0, 1} becomes
  // {-1, -2, 0, 2, 1} and {1, -2, 1} becomes {1, 0, -2, 0, 1}. `taps` has room for the largest
  // size, 7, and only the first `size` entries are compared.
  for (const auto &k : kernels) {
    int32_t taps[7];
    ASSERT_TRUE(kpl_derivKernel(k.size, k.order, taps));
    EXPECT_EQ(std::vector<int32_t>(taps, taps + k.size), k.taps) << k.size << "/" << k.order;
  }
  int32_t taps[7];
  EXPECT_FALSE(kpl_derivKernel(4, 1, taps));
  EXPECT_FALSE(kpl_derivKernel(9, 1, taps));
  EXPECT_FALSE(kpl_derivKernel(3, 3, taps));
  // A single tap cannot express a derivative, so size 1 is accepted for order 0 alone.
  EXPECT_FALSE(kpl_derivKernel(1, 1, taps));
}

// ---- Structuring elements and erosion ----

TEST(KplErode, ElementCreation) {
  KitPool pool;
  const size_t full = pool.largestFree();
  // The anchor has to lie inside the element, so 3 is out of range for a side of 3. Shape 2 is an
  // ellipse, with 1 + 3 + 5 + 3 + 1 = 13 cells in a 5 x 5 element, and shape 100 without values
  // sets all cells.
  const struct {
    int32_t cols, rows, ax, ay, shape;
    bool ok;
    int32_t set;
  } cases[] = {{3, 3, 1, 1, 0, true, 9},   {3, 3, 1, 1, 1, true, 5},   {3, 3, 3, 1, 0, false, 0},
               {3, 3, 1, 3, 0, false, 0},  {3, 3, -1, 1, 0, false, 0}, {0, 3, 0, 0, 0, false, 0},
               {3, 3, 1, 1, 3, false, 0},  {1, 3, 0, 1, 0, true, 3},   {5, 5, 2, 2, 2, true, 13},
               {3, 3, 1, 1, 100, true, 9}};
  for (const auto &c : cases) {
    KplElement *e = kpl_elementCreate(pool.get(), c.cols, c.rows, c.ax, c.ay, c.shape, nullptr);
    ASSERT_EQ(e != nullptr, c.ok) << c.cols << "x" << c.rows << " shape " << c.shape;
    if (!e) continue;
    int32_t set = 0;
    // A set cell holds -1, not 1, so code that tests for a specific value has to use -1 or compare
    // with 0.
    for (int32_t i = 0; i < c.cols * c.rows; ++i) set += e->values[i] == -1;
    EXPECT_EQ(set, c.set) << c.cols << "x" << c.rows << " shape " << c.shape;
    // Only the rectangle and the cross keep their own shape number. The ellipse is stored as
    // explicit cells under 100.
    EXPECT_EQ(e->shape, c.shape <= 1 ? c.shape : 100);
    kpl_elementRelease(&e, pool.get());
    EXPECT_EQ(e, nullptr);
  }
  // Cross 4x3 with anchor (1, 2): the bottom row and the second column.
  KplElement *cross = kpl_elementCreate(pool.get(), 4, 3, 1, 2, 1, nullptr);
  ASSERT_NE(cross, nullptr);
  const int32_t crossCells[12] = {0, -1, 0, 0, 0, -1, 0, 0, -1, -1, -1, -1};
  EXPECT_EQ(std::vector<int32_t>(cross->values, cross->values + 12), std::vector<int32_t>(crossCells, crossCells + 12));
  kpl_elementRelease(&cross, pool.get());
  // Ellipse 5x5: R = 3, c = 2; half-widths (int)(sqrt(0/9) * 2 + .5) = 0, (int)(sqrt(5/9) * 2 + .5) = 1,
  // (int)(sqrt(8/9) * 2 + .5) = 2, mirrored to the bottom rows.
  KplElement *e = kpl_elementCreate(pool.get(), 5, 5, 2, 2, 2, nullptr);
  ASSERT_NE(e, nullptr);
  const int32_t want[25] = {0, 0, -1, 0, 0, 0, -1, -1, -1, 0, -1, -1, -1, -1, -1, 0, -1, -1, -1, 0, 0, 0, -1, 0, 0};
  EXPECT_EQ(std::vector<int32_t>(e->values, e->values + 25), std::vector<int32_t>(want, want + 25));
  kpl_elementRelease(&e, pool.get());
  const int32_t zeros[9] = {}, some[9] = {0, 3, 0, 0, 0, 0, 0, 0, -8};
  e = kpl_elementCreate(pool.get(), 3, 3, 1, 1, 100, zeros);
  ASSERT_NE(e, nullptr);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(e->values[i], 0);
  kpl_elementRelease(&e, pool.get());
  e = kpl_elementCreate(pool.get(), 3, 3, 1, 1, 100, some);
  ASSERT_NE(e, nullptr);
  // Given cells are normalised: any value other than 0, here 3 and -8, becomes -1. An element
  // whose cells are all 0 is accepted as well and stays that way.
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(e->values[i], some[i] ? -1 : 0);
  kpl_elementRelease(&e, pool.get());
  EXPECT_EQ(pool.largestFree(), full);
}

TEST(KplErode, RealCropsAgainstBruteForceMinimum) {
  KitPool pool;
  const int32_t w = 64, h = 40;
  const std::vector<uint8_t> src = crop(225, 255, w, h);  // the mouth
  // The off-centre anchors shift the window to one side: 5 x 2 with anchor (4, 0) covers columns x
  // - 4 to x and rows y to y + 1. The default case passes a null element, which must act as a 3 x
  // 3 rectangle anchored at its centre.
  const struct {
    int32_t cols, rows, ax, ay, iterations;
    bool useDefault;
  } cases[] = {{1, 3, 0, 1, 1, false}, {3, 3, 1, 1, 2, true}, {5, 2, 4, 0, 1, false}, {2, 4, 0, 3, 3, false}};
  for (const auto &c : cases) {
    KplElement *e = c.useDefault ? nullptr : kpl_elementCreate(pool.get(), c.cols, c.rows, c.ax, c.ay, 0, nullptr);
    std::vector<uint8_t> want = src, got = src;
    for (int32_t it = 0; it < c.iterations; ++it) {
      // Each iteration reads a snapshot of the previous result. Reading from `want` while it is
      // being written would let a minimum spread further than one window per iteration.
      const std::vector<uint8_t> in = want;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          uint8_t m = 255;
          for (int32_t j = 0; j < c.rows; ++j)
            for (int32_t i = 0; i < c.cols; ++i)
              m = std::min(m, in[clampi(y + j - c.ay, 0, h - 1) * w + clampi(x + i - c.ax, 0, w - 1)]);
          want[y * w + x] = m;
        }
    }
    KplImage img = header(w, h, kKplDepth8U, 1, got.data(), w);
    kpl_erode(pool.get(), &img, &img, e, c.iterations);  // in place
    EXPECT_EQ(got, want) << c.cols << "x" << c.rows << " x" << c.iterations;
    // Into another image, from an untouched source.
    std::vector<uint8_t> other(src.size(), 1), copy = src;
    KplImage s2 = header(w, h, kKplDepth8U, 1, copy.data(), w), d2 = header(w, h, kKplDepth8U, 1, other.data(), w);
    kpl_erode(pool.get(), &s2, &d2, e, c.iterations);
    EXPECT_EQ(other, want);
    EXPECT_EQ(copy, src);
    // `e` is null in the default case, so the release has to accept a pointer that holds null.
    kpl_elementRelease(&e, pool.get());
  }
  // Zero iterations, or a type without a kernel, leave the destination untouched.
  std::vector<uint8_t> keep(src.size(), 9);
  // The header type has no const pixel pointer, hence the cast. It relies on kpl_erode only
  // reading its source when the destination is another image, which the comparison of `copy` with
  // `src` above checks.
  KplImage s = header(w, h, kKplDepth8U, 1, const_cast<uint8_t *>(src.data()), w), d = header(w, h, kKplDepth8U, 1, keep.data(), w);
  kpl_erode(pool.get(), &s, &d, nullptr, 0);
  for (uint8_t v : keep) ASSERT_EQ(v, 9);
  std::vector<float> f(src.size());
  KplImage fi = header(w, h, kKplDepth32F, 1, f.data(), w * 4);
  kpl_erode(pool.get(), &fi, &fi, nullptr, 1);
  for (float v : f) ASSERT_EQ(v, 0.0f);
}

}  // namespace
