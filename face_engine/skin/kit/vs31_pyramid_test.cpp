// Pyramids: level geometry and borders, sharing, positioning, the level-0 transfer of every kit
// layout, and load -> analysis -> synthesis -> store on the test photo, whole and in block loops.
#include "vs31_pyramid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit_test_util.h"
#include "vs31_base.h"
#include "vs31_colour.h"

namespace {

// Builds image pyramids in private memory pools and checks sizes, borders, shared memory, error
// codes and pixel bytes. The photo tests follow one path: a photo is loaded into level 0, analysis
// splits it into details plus a coarser level, synthesis adds the details back, and the result is
// stored into the same image and compared byte by byte with a copy taken earlier. The order
// matters, because shared levels reuse one buffer for details and pixels. The pool statistics at
// the end of a test show whether a release gave back what its create took.
TEST(Vs31Pyramid, LevelSizesAndBorders) {
  kit_test::Pool pool(8 << 20);
  VS31Pyramid p{};
  const VS31Border a8{8, 8, 8, 8}, b2{2, 2, 2, 2}, a5{5, 5, 5, 5};
  ASSERT_EQ(VS31PB_Create(pool.get(), &p, 0x10, 101, 60, nullptr, &a8, &b2, 3, 1), 0);
  // Odd sizes round up when halved: 101 becomes (101 + 1) / 2 = 51 and then 26, while 60 becomes
  // 30 and then 15.
  const int sizes[3][2] = {{101, 60}, {51, 30}, {26, 15}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.gaussian[i].imageWidth, sizes[i][0]) << i;
    EXPECT_EQ(p.gaussian[i].imageHeight, sizes[i][1]) << i;
    EXPECT_EQ(VS31ValidWidth(p.gaussian[i]), sizes[i][0]) << i;
    EXPECT_EQ(p.gaussian[i].border.left, 8 >> i) << i;
    EXPECT_EQ(p.gaussian[i].border.bottom, 8 >> i) << i;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.laplacian[i].format, 0x110u);
    EXPECT_EQ(p.laplacian[i].border.left, 2);
    // The two borders differ, so the same picture pixel has different block coordinates: at level
    // 1 it is (2, 2) in the Laplacian block and (4, 4) in the Gaussian one. Equal addresses prove
    // that both blocks look at one buffer with their valid areas aligned.
    EXPECT_EQ(VS31BlockAt(p.laplacian[i], 2, 2), VS31BlockAt(p.gaussian[i], 8 >> i, 8 >> i)) << "shared " << i;
  }
  VS31PB_Release(pool.get(), &p);
  EXPECT_EQ(p.gaussian, nullptr);

  ASSERT_EQ(VS31PB_Create(pool.get(), &p, 0x10, 101, 60, nullptr, &a5, &b2, 3, 1), 0);
  // A border of 5 does not halve evenly, so level 1 expects 2 on two sides and 3 on the other two.
  // At level 2 plain halving of 2 would give 1, yet 2 is expected on all sides, the same width as
  // the Laplacian border b2.
  const VS31Border want[3] = {{5, 5, 5, 5}, {2, 2, 3, 3}, {2, 2, 2, 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.gaussian[i].border.left, want[i].left) << i;
    EXPECT_EQ(p.gaussian[i].border.top, want[i].top) << i;
    EXPECT_EQ(p.gaussian[i].border.right, want[i].right) << i;
    EXPECT_EQ(p.gaussian[i].border.bottom, want[i].bottom) << i;
  }
  VS31PB_Release(pool.get(), &p);
  // One level: no Laplacian, and the passes do nothing.
  ASSERT_EQ(VS31PB_Create(pool.get(), &p, 0x10, 10, 10, nullptr, nullptr, nullptr, 1, 1), 0);
  EXPECT_EQ(p.laplacian, nullptr);
  EXPECT_EQ(VS31PB_Analysis(pool.get(), &p, nullptr), 0);
  EXPECT_EQ(VS31PB_Synthesis(pool.get(), &p), 0);
  VS31PB_Release(pool.get(), &p);
  // Allocation failure: -201, and the release frees what was made.
  kit_test::Pool tiny(64 << 10);
  // The pool has 65,536 bytes and level 0 alone needs at least 400 x 400 = 160,000, so the create
  // has to fail. The caller must still release the pyramid afterwards; the zero bytes in use below
  // depend on it.
  ASSERT_EQ(VS31PB_Create(tiny.get(), &p, 0x10, 400, 400, nullptr, &a8, &b2, 3, 1), VS31_ERR_NO_MEMORY);
  VS31PB_Release(tiny.get(), &p);
  MMemStats stats;
  ASSERT_EQ(MMemGetStats(tiny.get(), &stats), 0);
  EXPECT_EQ(stats.bytes_in_use, 0u);
}

TEST(Vs31Pyramid, ImagePyramidPlanesAndPositions) {
  kit_test::Pool pool(8 << 20);
  VS31ImgPyramid ip{};
  ASSERT_EQ(VS31IPB_Create(pool.get(), &ip, VS31_FMT_YUV420PLANAR, 128, 96, nullptr, nullptr, nullptr, 3, 2, 1), 0);
  ASSERT_EQ(ip.count, 3);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].imageWidth, 64);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].imageHeight, 48);
  EXPECT_EQ(ip.pyramids[1].levels, 2);
  // The position and size are given in luma pixels. For 4:2:0 the chroma pyramids get half of
  // them, so x 40, y 20 and 64 x 32 turn into x 20, y 10 and 32 x 16. Level 1 of the luma pyramid
  // halves the width in the same way, from 64 to 32.
  EXPECT_EQ(VS31IPB_SetPosEx(&ip, 40, 20, 64, 32, 128, 96), 1);
  EXPECT_EQ(ip.pyramids[0].gaussian[0].x, 40);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].x, 20);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].y, 10);
  EXPECT_EQ(VS31ValidWidth(ip.pyramids[1].gaussian[0]), 32);
  EXPECT_EQ(VS31ValidHeight(ip.pyramids[1].gaussian[0]), 16);
  EXPECT_EQ(VS31ValidWidth(ip.pyramids[0].gaussian[1]), 32);
  VS31IPB_Release(pool.get(), &ip);

  // YUYV: three pyramids take luma at full width and U, V at half width; one takes luma only.
  VS31Img img{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &img, VS31_FMT_YUYV, 16, 4), 0);
  // Each byte value tells its own place in the row: luma bytes hold their index i, U bytes 100 + i
  // and V bytes 200 + i. The highest is 200 + 31 = 231, so nothing wraps in a byte.
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 32; ++i) img.data[y * img.pitch + i] = static_cast<uint8_t>(i % 4 == 1 ? 100 + i : i % 4 == 3 ? 200 + i : i);
  ASSERT_EQ(VS31IPB_Create(pool.get(), &ip, img.format, 16, 4, nullptr, nullptr, nullptr, 1, 1, 1), 0);
  ASSERT_EQ(ip.count, 3);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].width, 8);
  ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &img, 1), 0);
  // Luma sample 3 sits at byte 2 * 3 = 6. The second U sample is byte 5 and the second V sample
  // byte 7, which gives 105 and 207 in the lines below.
  EXPECT_EQ(ip.pyramids[0].gaussian[0].data[3], 6);
  EXPECT_EQ(ip.pyramids[1].gaussian[0].data[1], 105);
  EXPECT_EQ(ip.pyramids[2].gaussian[0].data[1], 207);
  VS31IPB_Release(pool.get(), &ip);
  // Zero chroma levels ask for luma alone, so the same image yields one pyramid instead of three.
  ASSERT_EQ(VS31IPB_Create(pool.get(), &ip, img.format, 16, 4, nullptr, nullptr, nullptr, 1, 0, 1), 0);
  ASSERT_EQ(ip.count, 1);
  ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &img, 1), 0);
  EXPECT_EQ(ip.pyramids[0].gaussian[0].data[3], 6);
  VS31IPB_Release(pool.get(), &ip);
  VS31ImgRelease(pool.get(), &img);
}

// One row of the format table. The name appears in failure messages, and luma_only makes a test
// pass 0 chroma levels to the create call.
struct PyramidFormatCase {
  const char *name;
  uint32_t format;
  bool luma_only;  // layouts without a three-plane transfer
};

// Several layouts are listed twice, once with their chroma and once for luma alone, because the
// two go through different transfers. RGB565 and YYUV are listed for luma alone. Entries between
// the preprocessor checks exist only in builds that have the matching conversion.
const PyramidFormatCase kPyramidFormats[] = {
    {"YUV", VS31_FMT_YUV, false},
    {"RGB", VS31_FMT_RGB, false},
    {"BGR", VS31_FMT_BGR, false},
    {"RGB luma", VS31_FMT_RGB, true},
    {"BGR luma", VS31_FMT_BGR, true},
    {"RGB565", VS31_FMT_RGB565, true},
    {"Y", VS31_FMT_GRAY, false},
#if VS31_HAS_YUV444P_CONVERSION
    {"YUV444Planar", VS31_FMT_YUV444PLANAR, false},
#endif
    {"YUYV", VS31_FMT_YUYV, false},
    {"YUYV luma", VS31_FMT_YUYV, true},
    {"UYVY", VS31_FMT_UYVY, false},
    {"UYVY luma", VS31_FMT_UYVY, true},
    {"Y8U4V4", VS31_FMT_Y8U4V4, false},
    {"Y8U4V4 luma", VS31_FMT_Y8U4V4, true},
    {"YYUV", VS31_FMT_YYUV, true},
    {"Y1VY0U", VS31_FMT_Y1VY0U, false},
    {"Y1VY0U luma", VS31_FMT_Y1VY0U, true},
    {"YUV422Planar", VS31_FMT_YUV422PLANAR, false},
#if VS31_HAS_YUV422LP
    {"YUV422LP", VS31_FMT_YUV422LP, false},
#endif
    {"YUV420Planar", VS31_FMT_YUV420PLANAR, false},
    {"YUV420LP", VS31_FMT_YUV420LP, false},
    {"YUV420LP luma", VS31_FMT_YUV420LP, true},
    {"YUV420VU", VS31_FMT_YUV420VU, false},
};

// A crop of the test photo in a kit format, in its own pool.
struct Photo {
  // Declared before the image so that it is constructed first; the constructor allocates the image
  // from it. Tests also take their pyramids from this pool, which is why one used chunk must
  // remain at the end.
  kit_test::Pool pool{32 << 20};
  VS31Img img{};
  // Leaves img.data null when the photo cannot be read, so a test has to assert on that pointer
  // before it uses the image. The crop starts at column 150 and row 140, and the photo must be at
  // least 150 + w by 140 + h pixels, as this is not checked here.
  Photo(uint32_t format, int32_t w, int32_t h) {
    kit_test::Bgr bgr = kit_test::LoadPhoto("astronaut.png");
    if (bgr.width == 0) return;
    VS31Img src{w, h, VS31_FMT_BGR, bgr.pitch, bgr.row(140) + 3 * 150, {}, {}};
    // The source only borrows the loaded photo's memory, which ends with this constructor, so the
    // pixels have to be converted into an image of the pool.
    if (VS31ImgCreate(pool.get(), &img, format, w, h) != 0 || VS31ImgFmtTrans(&src, &img) != 0) img.data = nullptr;
  }
  // Copies whole rows by pitch, so padding bytes take part in comparisons. The plane split is done
  // on a copy of the image header, which keeps img unchanged.
  std::vector<uint8_t> Bytes() const {
    // Planar images: every plane row by row through the split view.
    VS31Img v = img;
    VS31ImgChunky2Plannar(&v);
    std::vector<uint8_t> out;
    if (!VS31FmtPlanar(img.format)) {
      out.assign(img.data, img.data + static_cast<size_t>(img.pitch) * img.height);
      return out;
    }
    const int planes = (VS31FmtShape(img.format) == 0x25000000u || VS31FmtShape(img.format) == 0x41000000u ||
                        VS31FmtShape(img.format) == 0x42000000u)
                           ? 2
                           : static_cast<int>(VS31FmtChannels(img.format));
    for (int k = 0; k < planes; ++k) {
      // With a vertical sampling of 2 the planes after the first have half the rows, 75 for a
      // height of 150; reading 150 would run past the plane.
      const int rows = (k > 0 && VS31FmtSampling(img.format) == 2) ? img.height / 2 : img.height;
      out.insert(out.end(), v.planes[k], v.planes[k] + static_cast<size_t>(v.pitches[k]) * rows);
    }
    return out;
  }
};

// Saturated details anywhere in the pyramid: the rebuild is not exact where they are.
bool Saturated(const VS31ImgPyramid &ip) {
  for (int k = 0; k < ip.count; ++k) {
    const VS31Pyramid &p = ip.pyramids[k];
    for (int i = 0; i + 1 < p.levels; ++i) {
      const VS31BorderBlock &d = p.laplacian[i];
      for (int r = 0; r < d.height; ++r)
        for (int c = 0; c < d.width; ++c) {
          // Details are signed bytes, so 0xFF means -1. A difference of 140 held as 127 would
          // rebuild 13 too low. A true 127 looks the same as a clipped one and is reported as
          // well.
          const int8_t v = static_cast<int8_t>(d.data[r * d.pitch + c]);
          if (v == 127 || v == -128) return true;
        }
    }
  }
  return false;
}

TEST(Vs31Pyramid, PhotoRebuildsExactlyInEveryFormat) {
  for (const PyramidFormatCase &fc : kPyramidFormats) {
    SCOPED_TRACE(fc.name);
    Photo photo(fc.format, 200, 150);
    ASSERT_NE(photo.img.data, nullptr);
    const std::vector<uint8_t> before = photo.Bytes();
    MMemMgrHandle pool = photo.pool.get();
    VS31ImgPyramid ip{};
    const VS31Border a{16, 16, 16, 16}, b{4, 4, 4, 4};
    ASSERT_EQ(VS31IPB_Create(pool, &ip, fc.format, 200, 150, nullptr, &a, &b, 4, fc.luma_only ? 0 : 3, 1), 0);
    VS31IPB_SetPos(&ip, 0, 0);
    ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &photo.img, 1), 0);
    // Level 0 holds the photo's first channel.
    const VS31BorderBlock &g0 = ip.pyramids[0].gaussian[0];
    const uint32_t px = VS31ImgGetPixel(&photo.img, 37, 21);
    // For luma-only RGB layouts the pyramid holds luma while the pixel read returns a colour
    // channel first, so the two cannot be compared.
    if (!fc.luma_only || fc.format == VS31_FMT_YUYV || fc.format == VS31_FMT_GRAY)
      EXPECT_EQ(VS31BlockAt(g0, g0.border.left + 37, g0.border.top + 21)[0], (px >> 16) & 0xFF);
    ASSERT_EQ(VS31IPB_Analysis(pool, &ip), 0);
    // This has to run before the synthesis, which writes rebuilt pixels over the details in the
    // shared buffers.
    const bool saturated = Saturated(ip);
    for (int k = 0; k < ip.count; ++k) ASSERT_EQ(VS31PB_Synthesis(pool, &ip.pyramids[k]), 0);
    // Overwrite the image first, so that the store must write every pixel.
    if (!fc.luma_only) {
      VS31Img v = photo.img;
      VS31ImgChunky2Plannar(&v);
      if (VS31FmtPlanar(v.format)) std::memset(v.planes[0], 0, static_cast<size_t>(v.pitches[0]) * 150);
      else std::memset(v.data, 0, static_cast<size_t>(v.pitch) * 150);
    }
    ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &photo.img, 0), 0);
    const std::vector<uint8_t> after = photo.Bytes();
    // No detail of this photo saturates, so the rebuild is exact everywhere.
    EXPECT_FALSE(saturated);
    ASSERT_EQ(after.size(), before.size());
    size_t diff = 0;
    for (size_t i = 0; i < after.size(); ++i) diff += after[i] != before[i];
    EXPECT_EQ(diff, 0u);
    VS31IPB_Release(pool, &ip);
    MMemStats s;
    MMemGetStats(pool, &s);
    EXPECT_EQ(s.used_chunks, 1) << "only the image is left";
  }
}

// Details of every Laplacian block halved, over the whole block: a pointwise edit.
void HalveDetails(VS31BorderBlock &d) { VS31ImgMulti(d.data, d.pitch, 0x110, d.data, d.pitch, 0x110, d.width, d.height, 128); }

TEST(Vs31Pyramid, LoopResultEqualsWholeBlockResult) {
  const PyramidFormatCase cases[] = {{"YUYV", VS31_FMT_YUYV, false},
                              {"YUV420LP", VS31_FMT_YUV420LP, false},
#if VS31_HAS_YUV444P_CONVERSION
                              {"YUV444Planar", VS31_FMT_YUV444PLANAR, false},
#endif
                              {"BGR luma", VS31_FMT_BGR, true}};
  const int32_t w = 200, h = 150, levels = 4;
  // The Gaussian border the skin steps use, 8 << (levels - 1).
  const VS31Border a{64, 64, 64, 64}, b{4, 4, 4, 4};
  for (const PyramidFormatCase &fc : cases) {
    SCOPED_TRACE(fc.name);
    const int32_t chroma = fc.luma_only ? 0 : 3;
    // Whole block.
    Photo whole(fc.format, w, h);
    ASSERT_NE(whole.img.data, nullptr);
    const std::vector<uint8_t> original = whole.Bytes();
    VS31ImgPyramid ip{};
    ASSERT_EQ(VS31IPB_Create(whole.pool.get(), &ip, fc.format, w, h, nullptr, &a, &b, levels, chroma, 1), 0);
    ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &whole.img, 1), 0);
    ASSERT_EQ(VS31IPB_Analysis(whole.pool.get(), &ip), 0);
    for (int k = 0; k < ip.count; ++k) {
      // The edit must treat border details like valid ones, because synthesis reads neighbouring
      // samples, and one block's border is another block's interior. Being pointwise, it gives a
      // detail the same value in whichever block it is seen.
      for (int i = 0; i + 1 < ip.pyramids[k].levels; ++i) HalveDetails(ip.pyramids[k].laplacian[i]);
      ASSERT_EQ(VS31PB_Synthesis(whole.pool.get(), &ip.pyramids[k]), 0);
    }
    ASSERT_EQ(VS31IPB_UpdateBlock(&ip, &whole.img, 0), 0);
    VS31IPB_Release(whole.pool.get(), &ip);
    const std::vector<uint8_t> want = whole.Bytes();
    // If the halving changed nothing, the loop could match the whole-block result without proving
    // anything.
    ASSERT_NE(want, original) << "the edit changes the photo";

    // Block loops of 64 x 48.
    Photo looped(fc.format, w, h);
    MMemMgrHandle pool = looped.pool.get();
    VS31ImgPyramidLoop ipl{};
    // The steps do not divide the image evenly: 200 / 64 and 150 / 48 both round up to 4, which
    // makes the 4 x 4 = 16 blocks expected after the loop.
    const VS31Size step{64, 48};
    ASSERT_EQ(VS31IPL_Create(pool, &ipl, fc.format, w, h, &step, nullptr, &a, &b, levels, chroma, 1), 0);
    int blocks = 0;
    do {
      for (int k = 0; k < ipl.count; ++k) {
        VS31PyramidLoop &pl = ipl.loops[k];
        for (int i = 0; i + 1 < pl.levels; ++i)
          ASSERT_EQ(VS31BlockAt(pl.laplacian[i], pl.laplacian[i].border.left, pl.laplacian[i].border.top),
                    VS31BlockAt(pl.gaussian[i], pl.gaussian[i].border.left, pl.gaussian[i].border.top))
              << "shared valid origins, block " << blocks << " level " << i;
      }
      // Loads and stores use the same image, and a 64-pixel border reaches into blocks that were
      // already rewritten. The final comparison therefore also checks that a later block still
      // works from the original pixels there.
      ASSERT_EQ(VS31IPL_UpdateBlock(&ipl, &looped.img, 1), 0);
      for (int k = 0; k < ipl.count; ++k) {
        VS31PyramidLoop &pl = ipl.loops[k];
        if (pl.levels < 1) continue;
        ASSERT_EQ(VS31PL_Analysis(pool, &pl, nullptr), 0);
        for (int i = 0; i + 1 < pl.levels; ++i) HalveDetails(pl.laplacian[i]);
        // Runs from coarse to fine, levels 2, 1, 0 for four levels, since each step expands the
        // level that the step before it has just rebuilt.
        for (int i = pl.levels - 2; i >= 0; --i)
          ASSERT_EQ(_Synthesis_Ex(pool, &pl.gaussian[i], &pl.laplacian[i], &pl.gaussian[i + 1]), 0);
      }
      ASSERT_EQ(VS31IPL_UpdateBlock(&ipl, &looped.img, 0), 0);
      ++blocks;
    } while (VS31IPL_LoopNext(&ipl));
    EXPECT_EQ(blocks, 16);
    VS31IPL_Release(pool, &ipl, 1);
    const std::vector<uint8_t> got = looped.Bytes();
    ASSERT_EQ(got.size(), want.size());
    size_t diff = 0, first = 0;
    // The counter goes up only on a mismatch, and the index is stored only while the counter is
    // still 0, so first keeps the earliest differing byte.
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i] && diff++ == 0) first = i;
    EXPECT_EQ(diff, 0u) << "first at byte " << first;
    MMemStats s;
    MMemGetStats(pool, &s);
    EXPECT_EQ(s.used_chunks, 1) << "only the image is left";
  }
}

}  // namespace

namespace {

// Without sharing the Laplacian levels have buffers of their own: the details are the fine
// level minus the expansion, and the rebuild adds them back.
TEST(Vs31Pyramid, UnsharedLevelsRebuildTheSame) {
  Photo photo(VS31_FMT_GRAY, 200, 150);
  ASSERT_NE(photo.img.data, nullptr);
  const std::vector<uint8_t> before = photo.Bytes();
  MMemMgrHandle pool = photo.pool.get();
  const VS31Border a{16, 16, 16, 16}, b{4, 4, 4, 4};
  VS31ImgPyramid shared{}, own{};
  ASSERT_EQ(VS31IPB_Create(pool, &shared, VS31_FMT_GRAY, 200, 150, nullptr, &a, &b, 3, 0, 1), 0);
  ASSERT_EQ(VS31IPB_Create(pool, &own, VS31_FMT_GRAY, 200, 150, nullptr, &a, &b, 3, 0, 0), 0);
  // Confirms that the last create argument, 0 here, really separated the buffers; otherwise the
  // comparison below would set two shared pyramids side by side.
  ASSERT_NE(own.pyramids[0].laplacian[0].data, own.pyramids[0].gaussian[0].data);
  for (VS31ImgPyramid *ip : {&shared, &own}) {
    ASSERT_EQ(VS31IPB_UpdateBlock(ip, &photo.img, 1), 0);
    ASSERT_EQ(VS31IPB_Analysis(pool, ip), 0);
  }
  // The same details in the valid areas, but for the rounding of the expansion: the unshared
  // levels subtract the expand kernel's values, which round at the edges and truncate inside,
  // where the in-place analysis truncates everywhere.
  for (int i = 0; i < 2; ++i) {
    const VS31BorderBlock &s = shared.pyramids[0].laplacian[i], &o = own.pyramids[0].laplacian[i];
    for (int y = 0; y < VS31ValidHeight(s); ++y)
      for (int x = 0; x < VS31ValidWidth(s); ++x) {
        const int ds = static_cast<int8_t>(VS31BlockAt(s, s.border.left + x, s.border.top + y)[0]);
        const int d = static_cast<int8_t>(VS31BlockAt(o, o.border.left + x, o.border.top + y)[0]);
        // One step of difference comes from rounding: with a fine value of 50 and an expansion of
        // 10.5, truncation gives the detail 40 and rounding gives 39.
        ASSERT_LE(std::abs(d - ds), 1) << "level " << i << " at " << x << "," << y;
      }
  }
  ASSERT_EQ(VS31PB_Synthesis(pool, &own.pyramids[0]), 0);
  // Both pyramids have been loaded by now, so the image can be cleared. Equal bytes afterwards can
  // come only from the store of the unshared pyramid.
  std::memset(photo.img.data, 0, static_cast<size_t>(photo.img.pitch) * 150);
  ASSERT_EQ(VS31IPB_UpdateBlock(&own, &photo.img, 0), 0);
  EXPECT_EQ(photo.Bytes(), before);
  VS31IPB_Release(pool, &shared);
  VS31IPB_Release(pool, &own);
  MMemStats s;
  MMemGetStats(pool, &s);
  EXPECT_EQ(s.used_chunks, 1) << "only the image is left";
}

}  // namespace
