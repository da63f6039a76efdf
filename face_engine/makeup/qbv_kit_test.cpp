// Image kit: plane layouts, pixel access in every layout, copies, offsets, fills, resizing and
// valid rectangles.
#include <map>
#include <string>
#include <tuple>

#include "qbv_test_util.h"

namespace {

// The name is more than a label: ExpectedPlanes picks its formula by comparing this string. A row
// whose name matches none of its branches falls through to the last return and is checked as a
// layout with two bytes per pixel.
struct KitLayout {
  const char *name;
  uint32_t code;
};

// All nineteen interior layouts.
const KitLayout kKitLayouts[] = {
    {"Gray", QBV_IMG_GRAY},           {"two-plane", QBV_IMG_PLANES2},
    {"three-plane", QBV_IMG_PLANES3}, {"four-plane", QBV_IMG_PLANES4},
    {"BGR", QBV_IMG_BGR},             {"RGB", QBV_IMG_RGB},
    {"YUV", QBV_IMG_YUV},             {"RGB16", QBV_IMG_RGB16},
    {"YUYV", QBV_IMG_YUYV},           {"UYVY", QBV_IMG_UYVY},
    {"Y8U4V4", QBV_IMG_Y8U4V4},       {"YYUV", QBV_IMG_YYUV},
    {"Y1VY0U", QBV_IMG_Y1VY0U},       {"YUV422Planar", QBV_IMG_YUV422PLANAR},
    {"YUV422LP", QBV_IMG_YUV422LP},   {"YUV420Planar", QBV_IMG_YUV420PLANAR},
    {"YUV420LP", QBV_IMG_YUV420LP},   {"YUV420VU", QBV_IMG_YUV420VU},
    {"YUV444Planar", QBV_IMG_YUV444PLANAR},
};

// Both helpers round a non-negative size up, and a size that already fits stays as it is:
// Align4(5) is 8, Align4(8) is 8, Even(5) is 6.
int Align4(int v) { return (v + 3) / 4 * 4; }
int Even(int v) { return (v + 1) / 2 * 2; }

// Expected {pitch, rows} of every plane, written out per layout by name.
std::vector<std::pair<int, int>> ExpectedPlanes(const std::string &name, int w, int h) {
  // Each returned pair is one plane, in plane order, and the number of pairs is the number of
  // planes the layout uses. The callers rely on both when they add up offsets and look for unused
  // slots.
  if (name == "Gray") return {{Align4(w), h}};
  if (name == "two-plane") return {{Align4(w), h}, {Align4(w), h}};
  if (name == "three-plane" || name == "YUV444Planar") return {{Align4(w), h}, {Align4(w), h}, {Align4(w), h}};
  if (name == "four-plane") return {{Align4(w), h}, {Align4(w), h}, {Align4(w), h}, {Align4(w), h}};
  if (name == "BGR" || name == "RGB" || name == "YUV") return {{Align4(3 * w), h}};
  // The chroma plane holds two samples for every pixel pair, so its row is as long as the luma
  // row. An odd width is first made even: width 5 gives 6 bytes, then a pitch of 8.
  if (name == "YUV422LP") return {{Align4(Even(w)), h}, {Align4(Even(w)), h}};
  // Halving comes after rounding to even, so the last odd pixel still gets a chroma sample. Width
  // 5 gives 6 / 2 = 3 bytes, padded to 4.
  if (name == "YUV422Planar") return {{Align4(Even(w)), h}, {Align4(Even(w) / 2), h}, {Align4(Even(w) / 2), h}};
  // Height is rounded to even as well, because one chroma row serves two luma rows. Height 3 gives
  // 4 luma rows and 2 chroma rows.
  if (name == "YUV420LP" || name == "YUV420VU") return {{Align4(Even(w)), Even(h)}, {Align4(Even(w)), Even(h) / 2}};
  if (name == "YUV420Planar")
    return {{Align4(Even(w)), Even(h)}, {Align4(Even(w) / 2), Even(h) / 2}, {Align4(Even(w) / 2), Even(h) / 2}};
  // A group takes 16 bytes, so the pitch is a multiple of 4 without further rounding. Width 13
  // needs two groups, 32 bytes.
  if (name == "Y8U4V4") return {{16 * ((w + 7) / 8), h}};  // whole groups of 8 pixels
  // Rounding to 4 bytes also completes the last pixel pair at odd widths: width 5 gives 10 bytes,
  // then 12, which is three whole pairs.
  return {{Align4(2 * w), h}};  // RGB16 and the other packed 4:2:2 layouts
}

TEST(QbvImgCreate, PlaneLayoutOfEveryLayoutAtOddSizes) {
  TestPool pool;
  for (const KitLayout &layout : kKitLayouts)
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {7, 5}, {4, 2}, {13, 1}}) {
      // The loops reuse the same assertions for each layout and size, so this label is what
      // identifies the failing combination.
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      QBVImage img{};
      ASSERT_EQ(qbvImgCreate(pool, &img, layout.code, w, h), 0);
      const auto planes = ExpectedPlanes(layout.name, w, h);
      // Running sum of pitch times rows. Comparing it with each plane's distance from plane 0
      // proves that the planes follow one another with no gap or overlap.
      int offset = 0;
      for (size_t p = 0; p < 4; ++p) {
        if (p < planes.size()) {
          EXPECT_EQ(img.pitch[p], planes[p].first) << "plane " << p;
          EXPECT_EQ(img.plane[p] - img.plane[0], offset) << "plane " << p;
          offset += planes[p].first * planes[p].second;
        } else {
          // Slots beyond the layout's last plane must be null, even though the image had been
          // zeroed before the call.
          EXPECT_EQ(img.plane[p], nullptr) << "plane " << p;
        }
      }
      // One pool block of exactly the planes' bytes (the pool rounds to 8).
      EXPECT_EQ(pool.Stats().bytes_in_use, static_cast<size_t>((offset + 7) / 8 * 8));
      qbvImgRelease(pool, &img);
      // Release must clear the pointer in the image as well as return the block, so a released
      // image can be recognised by its null plane 0.
      EXPECT_EQ(img.plane[0], nullptr);
      EXPECT_TRUE(pool.Empty());
    }
}

TEST(QbvImgCreate, Yuv420Planar5x3IsOneBlockOf48Bytes) {
  TestPool pool;
  QBVImage img{};
  ASSERT_EQ(qbvImgCreate(pool, &img, QBV_IMG_YUV420PLANAR, 5, 3), 0);
  EXPECT_EQ(img.pitch[0], 8);
  EXPECT_EQ(img.pitch[1], 4);
  EXPECT_EQ(img.pitch[2], 4);
  // The 5x3 size is treated as 6x4: luma takes 8 * 4 = 32 bytes and each chroma plane 4 * 2 = 8,
  // which makes 48. The numbers are literal here, so this test does not depend on ExpectedPlanes.
  EXPECT_EQ(img.plane[1] - img.plane[0], 32);
  EXPECT_EQ(img.plane[2] - img.plane[1], 8);
  EXPECT_EQ(pool.Stats().bytes_in_use, 48u);
  qbvImgRelease(pool, &img);
}

TEST(QbvImgCreate, Failures) {
  TestPool pool;
  QBVImage img{};
  // A packed code with the unknown layout key 0x02000000.
  EXPECT_EQ(qbvImgCreate(pool, &img, 0x2000013u, 6, 4), QBV_ERR_FORMAT);
  // Format and size are stored even when creation fails, so filled-in fields are no sign of
  // success. Only the return code tells.
  EXPECT_EQ(img.format, 0x2000013u);
  EXPECT_EQ(img.width, 6);
  EXPECT_EQ(img.height, 4);
  EXPECT_TRUE(pool.Empty());
  // A planar code with more channels than plane slots.
  EXPECT_EQ(qbvImgCreate(pool, &img, 0x10100015u, 6, 4), QBV_ERR_FORMAT);
  EXPECT_EQ(qbvImgCreate(pool, &img, QBV_IMG_BGR, 0, 4), QBV_ERR_PARAM);
  // The row would be 300000 bytes and the image 30,000,000,000, more than 32 bits can hold. The
  // request has to end as a memory failure.
  EXPECT_EQ(qbvImgCreate(pool, &img, QBV_IMG_BGR, 100000, 100000), QBV_ERR_NO_MEMORY);
  TestPool tiny(256);
  // This size is valid but needs 192 * 64 = 12288 bytes, far more than the 256 given to this pool.
  EXPECT_EQ(qbvImgCreate(tiny, &img, QBV_IMG_BGR, 64, 64), QBV_ERR_NO_MEMORY);
  EXPECT_TRUE(pool.Empty());
  EXPECT_TRUE(tiny.Empty());
}

// ---------------------------------------------------------------------------------------------
// Pixel access.

enum class Share { kNone, kPair, kQuad, kGray };

// The share field says which pixels use the same stored chroma: none, two side by side, or a 2x2
// block. With kGray no chroma is stored at all. The read-back test derives its expected value from
// this field.
struct Access {
  const char *name;
  uint32_t code;
  Share share;
};

// The plain two-, three- and four-plane codes and RGB16 are left out, and two extra packed codes
// are added. Tests looping over this table write and read pixels, so an entry needs working pixel
// access.
const Access kAccess[] = {
    {"BGR", QBV_IMG_BGR, Share::kNone},
    {"RGB", QBV_IMG_RGB, Share::kNone},
    {"YUV", QBV_IMG_YUV, Share::kNone},
    {"0x400013", QBV_IMG_PACKED3_4, Share::kNone},
    {"0x800013", QBV_IMG_PACKED3_8, Share::kNone},
    {"Gray", QBV_IMG_GRAY, Share::kGray},
    {"YUV444Planar", QBV_IMG_YUV444PLANAR, Share::kNone},
    {"YUYV", QBV_IMG_YUYV, Share::kPair},
    {"UYVY", QBV_IMG_UYVY, Share::kPair},
    {"Y8U4V4", QBV_IMG_Y8U4V4, Share::kPair},
    {"YYUV", QBV_IMG_YYUV, Share::kPair},
    {"Y1VY0U", QBV_IMG_Y1VY0U, Share::kPair},
    {"YUV422Planar", QBV_IMG_YUV422PLANAR, Share::kPair},
    {"YUV422LP", QBV_IMG_YUV422LP, Share::kPair},
    {"YUV420Planar", QBV_IMG_YUV420PLANAR, Share::kQuad},
    {"YUV420LP", QBV_IMG_YUV420LP, Share::kQuad},
    {"YUV420VU", QBV_IMG_YUV420VU, Share::kQuad},
};

uint32_t ColorAt(int x, int y) {
  // All three samples differ between direct neighbours in x and in y, so reading the wrong pixel
  // or swapping samples shows up. ColorAt(1, 0) has samples 23, 197 and 29, giving 0x17C51D.
  const uint32_t a = (10 + x * 13 + y) & 0xFF, b = (200 - x * 3 - y * 7) & 0xFF, c = (x * 29 + y * 11) & 0xFF;
  return a << 16 | b << 8 | c;
}

TEST(QbvPixel, SetThenGetInEveryLayout) {
  TestPool pool;
  // 16 x 5 holds two whole Y8U4V4 groups; the 4:2:x layouts also see an odd last row.
  const int w = 16, h = 5;
  for (const Access &a : kAccess) {
    SCOPED_TRACE(a.name);
    QBVImage img{};
    // The read-only 3-plane code and the two extra packed codes have no create layout of their
    // own; they share BGR's and YUV444Planar's.
    ASSERT_EQ(qbvImgCreate(pool, &img, a.code, w, h), 0);
    // The whole image is written before anything is read, left to right and top to bottom. The
    // chroma expected below depends on exactly this order.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) qbvImgSetPixel(&img, x, y, ColorAt(x, y));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t got = qbvImgGetPixel(&img, x, y);
        const uint32_t mine = ColorAt(x, y);
        // The first sample is stored per pixel in each of these layouts, so it must come back
        // unchanged whatever the chroma sharing.
        EXPECT_EQ(got >> 16, mine >> 16) << x << "," << y;
        uint32_t chroma_from = mine;  // the last write to the chroma cell wins
        if (a.share == Share::kGray) chroma_from = 0x8080;
        // Setting the lowest bit of x gives the right-hand pixel of the pair, which is written
        // last. The even width keeps x | 1 inside the image.
        if (a.share == Share::kPair) chroma_from = ColorAt(x | 1, y);
        // Pixel (4, 2) expects the chroma of (5, 3). In the last row, y = 4, the partner row 5
        // does not exist, so (4, 4) expects that of (5, 4).
        if (a.share == Share::kQuad) chroma_from = ColorAt(x | 1, (y | 1) < h ? (y | 1) : y);
        EXPECT_EQ(got & 0xFFFF, chroma_from & 0xFFFF) << x << "," << y;
        EXPECT_EQ(got >> 24, 0u);
      }
    qbvImgRelease(pool, &img);
  }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvPixel, ByteOrderOfPackedLayouts) {
  // Pixel pair (1, 2, 3) then (4, 5, 6) written to x = 0 and x = 1; the bytes of one pair.
  struct Case { const char *name; uint32_t code; uint8_t bytes[4]; } cases[] = {
      {"YUYV", QBV_IMG_YUYV, {1, 5, 4, 6}},
      {"UYVY", QBV_IMG_UYVY, {5, 1, 6, 4}},
      {"YYUV", QBV_IMG_YYUV, {1, 4, 5, 6}},
      {"Y1VY0U", QBV_IMG_Y1VY0U, {4, 6, 1, 5}},
  };
  // The shared chroma comes from the second write, so 5 and 6 appear and 2 and 3 are gone, while
  // both luma values 1 and 4 survive. For YUYV the bytes are 1, 5, 4, 6.
  for (const auto &c : cases) {
    uint8_t row[4] = {0, 0, 0, 0};
    // The image is laid directly over a local array, so it owns no pool block and must not be
    // passed to qbvImgRelease.
    QBVImage img{c.code, 2, 1, {row, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    qbvImgSetPixel(&img, 0, 0, 0x010203);
    qbvImgSetPixel(&img, 1, 0, 0x040506);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4)) << c.name;
  }
  uint8_t bgr[3] = {0, 0, 0};
  QBVImage img{QBV_IMG_BGR, 1, 1, {bgr, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
  qbvImgSetPixel(&img, 0, 0, 0x0A0B0C);
  EXPECT_EQ(bgr[0], 0x0A);  // blue is the first sample of a BGR colour word
  EXPECT_EQ(bgr[2], 0x0C);
}

TEST(QbvPixel, GrayAndLumaReads) {
  uint8_t plane[4] = {0x33, 0, 0, 0};
  QBVImage gray{QBV_IMG_GRAY, 1, 1, {plane, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
  // Gray has no chroma to return, so the lower two samples read as the neutral 0x80: a stored 0x33
  // becomes 0x338080.
  EXPECT_EQ(qbvImgGetPixel(&gray, 0, 0), 0x338080u);
  qbvImgSetPixel(&gray, 0, 0, 0x5A1122);
  EXPECT_EQ(plane[0], 0x5A);
  EXPECT_EQ(qbvImgGetY(&gray, 0, 0), 0x5A);

  TestPool pool;
  for (const Access &a : kAccess) {
    QBVImage img{};
    ASSERT_EQ(qbvImgCreate(pool, &img, a.code, 4, 2), 0) << a.name;
    qbvImgSetPixel(&img, 3, 1, 0x7F1020);
    // For the codes excluded here qbvImgGetY returns 0, although the pixel's first sample was just
    // set to 0x7F. Y8U4V4 is among them, so a zero from qbvImgGetY does not always mean a dark
    // pixel.
    const bool luma_layout = a.code != QBV_IMG_BGR && a.code != QBV_IMG_RGB && a.code != QBV_IMG_Y8U4V4 &&
                             a.code != QBV_IMG_PACKED3_4 && a.code != QBV_IMG_PACKED3_8;
    EXPECT_EQ(qbvImgGetY(&img, 3, 1), luma_layout ? 0x7F : 0) << a.name;
    qbvImgRelease(pool, &img);
  }
  // Layouts without pixel access read 0 and ignore writes.
  QBVImage rgb16{};
  ASSERT_EQ(qbvImgCreate(pool, &rgb16, QBV_IMG_RGB16, 2, 2), 0);
  // The fill makes both checks meaningful: the read gives 0 although the bytes hold 9, and the
  // byte at row 1, offset 2, the start of pixel (1, 1), is still 9 after the ignored write.
  qbvImgSet(&rgb16, 9);
  qbvImgSetPixel(&rgb16, 1, 1, 0xFFFFFF);
  EXPECT_EQ(qbvImgGetPixel(&rgb16, 1, 1), 0u);
  EXPECT_EQ(rgb16.plane[0][rgb16.pitch[0] + 2], 9);
  qbvImgRelease(pool, &rgb16);
}

TEST(QbvPixel, YuyvHelpersMatchTheSwitch) {
  uint8_t row[8] = {};
  QBVImage img{QBV_IMG_YUYV, 4, 1, {row, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
  qbvImgSetPixel_YUYV(&img, 2, 0, 0x112233);
  qbvImgSetPixel_YUYV(&img, 3, 0, 0x445566);
  // Pixels 2 and 3 form one pair, so pixel 2 keeps its luma 0x11 but shows the chroma 0x5566 of
  // the later write.
  EXPECT_EQ(qbvImgGetPixel(&img, 2, 0), 0x115566u);
  EXPECT_EQ(qbvImgGetPixel_YUYV(&img, 3, 0), 0x445566u);
  QBVImage moved = img;
  // Two pixels at two bytes each move the origin by 4 bytes. The copied struct points at the same
  // row, and img itself stays where it was.
  qbvImgOffset_YUYV(&moved, 2, 0);
  EXPECT_EQ(moved.plane[0], row + 4);
}

// ---------------------------------------------------------------------------------------------
// Copies, offsets and fills.

void FillPattern(QBVImage *img) {
  // Same raster order as in the pixel test, so a shared chroma cell ends up with the value of its
  // last-written pixel.
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) qbvImgSetPixel(img, x, y, ColorAt(x, y));
}

TEST(QbvImgCpy, CopiesEveryLayoutPlaneByPlane) {
  TestPool pool;
  for (const Access &a : kAccess) {
    SCOPED_TRACE(a.name);
    QBVImage src{}, dst{};
    ASSERT_EQ(qbvImgCreate(pool, &src, a.code, 8, 4), 0);
    ASSERT_EQ(qbvImgCreate(pool, &dst, a.code, 8, 4), 0);
    FillPattern(&src);
    // Clearing the target first ensures that matching pixels can only come from the copy.
    qbvImgSet(&dst, 0);
    ASSERT_EQ(qbvImgCpy(&src, &dst), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(qbvImgGetPixel(&dst, x, y), qbvImgGetPixel(&src, x, y)) << x << "," << y;

    // An 8 x 2 block from (8, 2) lands at (0, 0); nothing else changes. Offsets are whole
    // Y8U4V4 groups and 4:2:0 row pairs, as every caller keeps them.
    QBVImage wide_src{}, wide_dst{}, empty{};
    ASSERT_EQ(qbvImgCreate(pool, &wide_src, a.code, 16, 4), 0);
    ASSERT_EQ(qbvImgCreate(pool, &wide_dst, a.code, 16, 4), 0);
    ASSERT_EQ(qbvImgCreate(pool, &empty, a.code, 16, 4), 0);
    FillPattern(&wide_src);
    qbvImgSet(&wide_dst, 0);
    // The reference for untouched pixels is a zero-filled image, not the number 0, because zeroed
    // bytes need not read as 0: Gray gives 0x008080.
    qbvImgSet(&empty, 0);
    ASSERT_EQ(qbvImgCpyEx(&wide_src, 8, 2, &wide_dst, 0, 0, 8, 2), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) {
        // Inside the block, target pixel (3, 1) must equal source pixel (11, 3). Outside it, the
        // target must still look like the empty image.
        const bool inside = x < 8 && y < 2;
        EXPECT_EQ(qbvImgGetPixel(&wide_dst, x, y),
                  inside ? qbvImgGetPixel(&wide_src, x + 8, y + 2) : qbvImgGetPixel(&empty, x, y))
            << x << "," << y;
      }
    qbvImgRelease(pool, &wide_dst);
    qbvImgRelease(pool, &wide_src);
    qbvImgRelease(pool, &empty);
    qbvImgRelease(pool, &dst);
    qbvImgRelease(pool, &src);
  }
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvImgCpy, Refusals) {
  TestPool pool;
  QBVImage a{}, b{};
  ASSERT_EQ(qbvImgCreate(pool, &a, QBV_IMG_YUYV, 4, 4), 0);
  ASSERT_EQ(qbvImgCreate(pool, &b, QBV_IMG_UYVY, 4, 4), 0);
  qbvImgSet(&a, 1);
  qbvImgSet(&b, 2);
  // Equal size is not enough. The copy does not convert between layouts, and a refused call leaves
  // the target as it was.
  EXPECT_EQ(qbvImgCpy(&a, &b), QBV_ERR_FORMAT);
  EXPECT_EQ(b.plane[0][0], 2);
  EXPECT_EQ(qbvImgCpy(&a, &a), 0);
  QBVImage c{};
  ASSERT_EQ(qbvImgCreate(pool, &c, QBV_IMG_YUV420PLANAR, 4, 4), 0);
  // This struct shares its remaining planes with c, so only c is released. Releasing both would
  // hand the same block back twice.
  QBVImage missing = c;
  missing.plane[2] = nullptr;
  EXPECT_EQ(qbvImgCpy(&c, &missing), -1);
  qbvImgRelease(pool, &c);
  qbvImgRelease(pool, &b);
  qbvImgRelease(pool, &a);
}

TEST(QbvImgOffset, MovesTheOriginInEveryLayout) {
  TestPool pool;
  for (const Access &a : kAccess) {
    QBVImage img{};
    ASSERT_EQ(qbvImgCreate(pool, &img, a.code, 16, 6), 0);
    FillPattern(&img);
    // Only the copy is shifted. The original keeps the start of the pool block, which is the
    // pointer needed for the release below.
    QBVImage moved = img;
    ASSERT_EQ(qbvImgOffset(&moved, 8, 2), 0);  // a whole Y8U4V4 group and a 4:2:0 row pair
    // The last probe, (7, 3), maps to (15, 5), the bottom-right pixel of the 16x6 image, so the
    // probes stay inside the buffer.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {3, 1}, {7, 3}})
      EXPECT_EQ(qbvImgGetPixel(&moved, x, y), qbvImgGetPixel(&img, x + 8, y + 2)) << a.name << " " << x << "," << y;
    qbvImgRelease(pool, &img);
  }
}

TEST(QbvImgSet, FillsEveryByteIncludingPadding) {
  TestPool pool;
  for (const KitLayout &layout : kKitLayouts) {
    QBVImage img{};
    ASSERT_EQ(qbvImgCreate(pool, &img, layout.code, 5, 3), 0);
    qbvImgSet(&img, 0x5C);
    const auto planes = ExpectedPlanes(layout.name, 5, 3);
    // Counting by pitch instead of width brings the row padding into the check: a Gray row has 5
    // pixels and 3 padding bytes. Plane 0 is checked for 3 rows and later planes for at most 2,
    // the chroma height of 4:2:0 at this size.
    for (size_t p = 0; p < planes.size(); ++p)
      for (int i = 0; i < planes[p].first * std::min(planes[p].second, p == 0 ? 3 : 2); ++i)
        ASSERT_EQ(img.plane[p][i], 0x5C) << layout.name << " plane " << p << " byte " << i;
    qbvImgRelease(pool, &img);
  }
}

TEST(QbvImgGetValidRect, BoundsPixelsOfAnotherColour) {
  TestPool pool;
  QBVImage img{};
  ASSERT_EQ(qbvImgCreate(pool, &img, QBV_IMG_BGR, 10, 8), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) qbvImgSetPixel(&img, x, y, 0x102030);
  // When no pixel differs, the result is not a zero rectangle: left equals the width and top the
  // height, so left lies beyond right.
  QBVRect r = qbvImgGetValidRect(&img, 0x102030);
  EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(10, 8, 1, 8));
  qbvImgSetPixel(&img, 3, 2, 0x102031);
  qbvImgSetPixel(&img, 7, 5, 0);
  // Right and bottom are exclusive. The outermost differing pixels are (3, 2) and (7, 5), giving
  // 3, 2, 8, 6. A difference of one in a single sample, as at (3, 2), is enough to count.
  r = qbvImgGetValidRect(&img, 0x102030);
  EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(3, 2, 8, 6));
  // Only the format code changes and the pixels stay, so the zero rectangle comes from the layout
  // alone.
  img.format = QBV_IMG_RGB;
  r = qbvImgGetValidRect(&img, 0x102030);
  EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(0, 0, 0, 0));
  qbvImgRelease(pool, &img);
}

// ---------------------------------------------------------------------------------------------
// Resizing.

TEST(QbvGrayResize, Modes) {
  const uint8_t src[16] = {1, 2, 3, 4,  //
                           5, 6, 7, 8,  //
                           9, 10, 11, 12,  //
                           13, 14, 15, 200};
  uint8_t dst[4] = {};
  // Mode 1: floor of the mean of the block's largest sample and its bottom-right (centre) one.
  qbvGrayResize(src, 4, 4, 4, dst, 2, 2, 2, 1);
  // Bottom-right block: its largest sample and its bottom-right sample are both 200, so the mean
  // is 200. The other blocks also have their maximum in that corner.
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{6, 8, 14, 200}));
  // Mode 3: block mean through the rounded 2^23 reciprocal.
  qbvGrayResize(src, 4, 4, 4, dst, 2, 2, 2, 3);
  // The mean is cut off, not rounded: the first block sums to 14 and 14 / 4 = 3.5 gives 3, the
  // last sums to 238 and gives 59.
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{3, 5, 11, 59}));
  // Mode 0: nearest.
  qbvGrayResize(src, 4, 4, 4, dst, 2, 2, 2, 0);
  // Each target pixel takes the top-left sample of its 2x2 block.
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{1, 3, 9, 11}));
  // Enlarging works in mode 0 only.
  uint8_t big[16];
  // The marker value does not occur in the source, so finding it afterwards proves that the mode 1
  // call wrote nothing there.
  std::fill(big, big + 16, 0xEE);
  qbvGrayResize(src, 4, 2, 2, big, 4, 4, 4, 1);
  EXPECT_EQ(big[5], 0xEE);
  // The source is the 2x2 corner 1, 2 / 5, 6, read with a pitch of 4. Each sample is doubled in
  // both directions, so big[8], the start of row 2, comes from source row 1.
  qbvGrayResize(src, 4, 2, 2, big, 4, 4, 4, 0);
  EXPECT_EQ(std::vector<uint8_t>(big, big + 4), (std::vector<uint8_t>{1, 1, 2, 2}));
  EXPECT_EQ(big[8], 5);
}

TEST(QbvImgResize, ColourLayouts) {
  TestPool pool;
  QBVImage src{}, dst{};
  // Enlarging 2 x 1 BGR to 4 x 1 spreads each cell bilinearly toward its right neighbour.
  ASSERT_EQ(qbvImgCreate(pool, &src, QBV_IMG_BGR, 2, 1), 0);
  ASSERT_EQ(qbvImgCreate(pool, &dst, QBV_IMG_BGR, 4, 1), 0);
  qbvImgSetPixel(&src, 0, 0, 0x000000);
  qbvImgSetPixel(&src, 1, 0, 0x644020);
  ASSERT_EQ(qbvImgResize(&src, &dst, 0), 0);
  EXPECT_EQ(qbvImgGetPixel(&dst, 0, 0), 0x000000u);
  // Target pixel 1 falls halfway between the two source pixels, so each sample is halved: 0x64,
  // 0x40, 0x20 become 0x32, 0x20, 0x10.
  EXPECT_EQ(qbvImgGetPixel(&dst, 1, 0), 0x322010u);
  EXPECT_EQ(qbvImgGetPixel(&dst, 2, 0), 0x644020u);
  EXPECT_EQ(qbvImgGetPixel(&dst, 3, 0), 0x644020u);  // the last column pairs with itself
  // Shrinking BGR with mode 3 writes nothing; with mode 0 it samples.
  qbvImgSet(&src, 7);
  // Source and target swap roles from here on. The call returns 0 although nothing is written, so
  // the return code alone does not show that the target was filled.
  ASSERT_EQ(qbvImgResize(&dst, &src, 3), 0);
  EXPECT_EQ(qbvImgGetPixel(&src, 0, 0), 0x070707u);
  ASSERT_EQ(qbvImgResize(&dst, &src, 0), 0);
  // Pixel 1 of the smaller image samples pixel 2 of the larger one, replacing the fill value 7.
  EXPECT_EQ(qbvImgGetPixel(&src, 1, 0), 0x644020u);
  qbvImgRelease(pool, &dst);
  qbvImgRelease(pool, &src);

  // YUYV halving in 16.16: luma of pixels 2k*2 and 2k*2+2... chroma of the pair holding b.
  QBVImage ys{}, yd{};
  ASSERT_EQ(qbvImgCreate(pool, &ys, QBV_IMG_YUYV, 8, 2), 0);
  ASSERT_EQ(qbvImgCreate(pool, &yd, QBV_IMG_YUYV, 4, 1), 0);
  FillPattern(&ys);
  ASSERT_EQ(qbvImgResize(&ys, &yd, 0), 0);
  // Target pixels 2 and 3 take their luma from source pixels 4 and 6, but both take the chroma of
  // pixel 6, since (2 / 2) * 4 + 2 = 6.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(qbvImgGetY(&yd, x, 0), qbvImgGetY(&ys, 2 * x, 0)) << x;
    // The pair of destination pixels 2k, 2k+1 takes the chroma of source pixel 4k + 2.
    EXPECT_EQ(qbvImgGetPixel(&yd, x, 0) & 0xFFFF, qbvImgGetPixel(&ys, (x / 2) * 4 + 2, 0) & 0xFFFF) << x;
  }
  qbvImgRelease(pool, &yd);
  qbvImgRelease(pool, &ys);
  // The pool served both the BGR and the YUYV part, so this one check covers all four images.
  EXPECT_TRUE(pool.Empty());
}

}  // namespace
