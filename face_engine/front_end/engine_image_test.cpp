// Engine images: translations into the sub-engines' records and the processing copy.
#include "engine_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qcf_internal.h"

namespace {

// Tests the record translations and the processing copy. The translation tests use images from
// this helper, whose plane addresses are made up and must not be dereferenced; they and the
// pitches 100 to 103 differ per plane, so a swapped index shows. The copy tests use Planes, which
// owns real bytes followed by a guard area, and fill source and destination differently to see
// exactly which bytes moved. One further test sends converted pixels through the skin record and
// compares the result with a direct conversion.
EngineImage Image(int32_t format, int32_t w, int32_t h) {
  EngineImage img{};
  img.format = format, img.width = w, img.height = h;
  for (int i = 0; i < 4; ++i) {
    img.planes[i] = reinterpret_cast<uint8_t *>(uintptr_t{0x10000} * (i + 1));
    img.pitches[i] = 100 + i;
  }
  return img;
}

// Each row runs through all four translators. Eight rows are pipeline formats; the last four are
// not and exercise the fallbacks, with 0x999 in neither table.
TEST(EngineImage, TranslationTables) {
  struct Case {
    int32_t format;
    uint32_t skin;
    uint32_t makeup;
    int32_t reshape;
    int32_t drawing;
    bool pipeline;
  };
  const Case cases[] = {
      {0x501, 2, 0x23, 3, 0x21200013, true},   {0x506, 1, 0x123, 4, 0x506, true},
      {0x601, 5, 0x423, 0, 0x50200013, true},  {0x603, 6, 0x523, 0, 0x30200013, true},
      {0x604, 10, 0xB23, 0, 0x10200013, true}, {0x801, 3, 0x223, 0, 0x51200013, true},
      {0x802, 4, 0x323, 0, 0x52200013, true},  {0x803, 9, 0xA23, 0, 0x36200013, true},
      {0x201, 0, 0x201, 0, 0x00700013, false}, {0x701, 0, 0x701, 0, 0x10100011, false},
      {0xB03, 0, 0xB03, 0, 0x23200013, false}, {0x999, 0, 0x999, 0, 0x999, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    const EngineImage src = Image(c.format, 640, 480);
    EXPECT_EQ(qcfIsPipelineFormat(c.format), c.pipeline);

    QVS_Image skin;
    // Filled with a nonzero pattern so that the zero and null expectations below prove the
    // translator clears the record itself.
    memset(&skin, 0x5A, sizeof skin);
    qcfImageToSkin(&src, &skin);
    EXPECT_EQ(skin.width, 640);
    EXPECT_EQ(skin.height, 480);
    EXPECT_EQ(skin.format, c.skin);
    const bool packed = c.format == 0x501 || c.format == 0x506;
    if (packed) {
      EXPECT_EQ(skin.pitch, 100);
      EXPECT_EQ(skin.data, src.planes[0]);
      // The source has four non-null planes, so this shows the packed view leaves them out.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(skin.planes[i], nullptr);
    } else if (c.pipeline) {
      EXPECT_EQ(skin.data, nullptr);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(skin.planes[i], src.planes[i]);
        EXPECT_EQ(skin.pitches[i], src.pitches[i]);
      }
    } else {
      EXPECT_EQ(skin.pitch, 0);
      EXPECT_EQ(skin.data, nullptr);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(skin.planes[i], nullptr);
    }

    QBVImage makeup;
    qcfImageToMakeup(&src, &makeup);
    EXPECT_EQ(makeup.format, c.makeup);
    EXPECT_EQ(makeup.width, 640);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(makeup.plane[i], src.planes[i]);
      EXPECT_EQ(makeup.pitch[i], src.pitches[i]);
    }

    RVY_Image reshape;
    memset(&reshape, 0x5A, sizeof reshape);
    qcfImageToReshape(&src, &reshape);
    EXPECT_EQ(reshape.format, c.reshape);
    EXPECT_EQ(reshape.height, 480);
    // Planar formats must come out with no pitch and no data even though the source has both.
    EXPECT_EQ(reshape.pitch, packed ? 100 : 0);
    EXPECT_EQ(reshape.data, packed ? src.planes[0] : nullptr);
    for (int32_t r : reshape.reserved) EXPECT_EQ(r, 0);

    EngineImage drawing;
    qcfImageToDrawing(&src, &drawing);
    EXPECT_EQ(drawing.format, c.drawing);
    EXPECT_EQ(drawing.planes[2], src.planes[2]);
    EXPECT_EQ(drawing.pitches[3], src.pitches[3]);
  }
}

TEST(EngineImage, Checks) {
  EngineImage img = Image(0x501, 2, 2);
  EXPECT_EQ(qcfImageCheck(&img), 0);
  EXPECT_EQ(qcfImageCheck(nullptr), QCF_ERR_PARAM);
  img.width = 0;
  EXPECT_EQ(qcfImageCheck(&img), QCF_ERR_PARAM);
  // Width goes back to a valid value so that the negative height alone causes the refusal.
  img.width = 2, img.height = -1;
  EXPECT_EQ(qcfImageCheck(&img), QCF_ERR_PARAM);
}

// Pixels in vectors of the sizes a caller would allocate, with guard bytes after each plane.
struct Planes {
  // img points into these buffers, so a copied Planes would still refer to the original's bytes.
  std::vector<uint8_t> bytes[3];
  EngineImage img{};
  static constexpr size_t kGuard = 64;

  // Planes from count onward stay null with pitch 0. The count may not exceed 3, the size of the
  // arrays.
  Planes(int32_t format, int32_t w, int32_t h, const int32_t pitches[3], const size_t rows[3], int count,
         uint8_t fill) {
    img.format = format, img.width = w, img.height = h;
    for (int i = 0; i < count; ++i) {
      bytes[i].assign(static_cast<size_t>(pitches[i]) * rows[i] + kGuard, fill);
      img.planes[i] = bytes[i].data();
      img.pitches[i] = pitches[i];
    }
  }
};

struct Layout {
  int32_t format;
  int count;
  int chroma_x_div;   // chroma row bytes = width / div (x2 for pairs)
  bool pairs;         // interleaved chroma plane
  // Selects the formats whose chroma the block copy halves.
  bool half_height;   // 4:2:0
};

const Layout kLayouts[] = {
    {0x501, 1, 0, false, false}, {0x506, 1, 0, false, false}, {0x601, 3, 2, false, true},
    {0x603, 3, 2, false, false}, {0x604, 3, 1, false, false}, {0x801, 2, 2, true, true},
    {0x802, 2, 2, true, true},   {0x803, 2, 2, true, false},
};

TEST(EngineImage, CopyEveryPipelineFormat) {
  const int32_t w = 10, h = 7;  // odd height
  for (const Layout &l : kLayouts) {
    SCOPED_TRACE(testing::Message() << std::hex << l.format);
    // Every pitch exceeds its row, for instance 24 for a packed row of 20 bytes, so padding is
    // part of what gets copied.
    const int32_t pitches[3] = {l.count == 1 ? 2 * w + 4 : w + 2, w + 6, w + 6};
    // Chroma of 4:2:0 gets 7 / 2 + 1 = 4 rows, because the block copy reaches into the fourth.
    const size_t rows[3] = {size_t(h), size_t(l.half_height ? h / 2 + 1 : h), size_t(l.half_height ? h / 2 + 1 : h)};
    Planes src(l.format, w, h, pitches, rows, l.count, 0), dst(l.format, w, h, pitches, rows, l.count, 0xEE);
    for (int i = 0; i < l.count; ++i)
      for (size_t k = 0; k < src.bytes[i].size(); ++k) src.bytes[i][k] = static_cast<uint8_t>(k * 13 + i);
    ASSERT_EQ(qcfImageCopy(&src.img, &dst.img), 0);
    for (int i = 0; i < l.count; ++i) {
      // Equal pitches: one block of h x pitch bytes, half of it (truncated) for 4:2:0 chroma.
      const size_t expected = i > 0 && l.half_height ? size_t(h) * pitches[i] / 2 : size_t(h) * pitches[i];
      // For 4:2:0 chroma the block is 7 x 16 / 2 = 56 bytes. The buffer holds 4 x 16 + 64 = 128,
      // so bytes 56 to 127 must keep their fill.
      for (size_t k = 0; k < dst.bytes[i].size(); ++k) {
        if (k < expected) ASSERT_EQ(dst.bytes[i][k], src.bytes[i][k]) << "plane " << i << " byte " << k;
        else ASSERT_EQ(dst.bytes[i][k], 0xEE) << "plane " << i << " byte " << k;
      }
    }
  }
}

TEST(EngineImage, CopyOddHeight420ChromaBytes) {
  // Height 5, chroma pitch 6: (5 x 6) / 2 = 15 bytes of each chroma plane.
  const int32_t pitches[3] = {12, 6, 6};
  // Three chroma rows of 6 give 18 bytes, so the copy's end at 15 falls inside the plane and not
  // at the guard.
  const size_t rows[3] = {5, 3, 3};
  Planes src(0x601, 12, 5, pitches, rows, 3, 0x11), dst(0x601, 12, 5, pitches, rows, 3, 0xEE);
  ASSERT_EQ(qcfImageCopy(&src.img, &dst.img), 0);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(dst.bytes[i][14], 0x11);
    EXPECT_EQ(dst.bytes[i][15], 0xEE);
  }
}

TEST(EngineImage, CopyWithOtherPitches) {
  const int32_t w = 9, h = 4;
  // None of these equals the source pitch of the same plane, which forces the row by row path. The
  // narrow set is exactly the row bytes of a 9 pixel wide image: 9, 4 and 4.
  const int32_t src_pitches[3] = {12, 8, 8}, narrow[3] = {9, 4, 4}, wide[3] = {20, 11, 11};
  const size_t rows[3] = {4, 2, 2};
  Planes src(0x601, w, h, src_pitches, rows, 3, 0);
  for (int i = 0; i < 3; ++i)
    for (size_t k = 0; k < src.bytes[i].size(); ++k) src.bytes[i][k] = static_cast<uint8_t>(k + 40 * i);
  // Exactly as wide as the rows and wider: copied row by row, each side by its own pitch.
  for (const int32_t *dp : {narrow, wide}) {
    Planes dst(0x601, w, h, dp, rows, 3, 0xEE);
    ASSERT_EQ(qcfImageCopy(&src.img, &dst.img), 0);
    for (int i = 0; i < 3; ++i) {
      // Only image bytes are compared, since how much padding moves depends on the smaller pitch:
      // 9 bytes per luma row into the narrow image, 12 into the wide one.
      const int32_t row_bytes = i == 0 ? w : w / 2;
      for (size_t y = 0; y < rows[i]; ++y)
        for (int32_t x = 0; x < row_bytes; ++x)
          ASSERT_EQ(dst.bytes[i][y * dp[i] + x], src.bytes[i][y * src_pitches[i] + x]) << i << " " << y << " " << x;
      EXPECT_EQ(dst.bytes[i][rows[i] * dp[i]], 0xEE);  // nothing past the plane
    }
  }
  // A destination row shorter than the image's row is refused and left untouched.
  const int32_t too_narrow[3] = {8, 4, 4};
  // Only plane 0 is too narrow, 8 against 9 bytes. All three planes must still keep their fill,
  // which holds because the checks finish before any copying starts.
  Planes dst(0x601, w, h, too_narrow, rows, 3, 0xEE);
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_MISMATCH);
  for (int i = 0; i < 3; ++i)
    for (uint8_t b : dst.bytes[i]) ASSERT_EQ(b, 0xEE);
}

// Each step spoils one thing and puts it back before the next, so every code can be traced to a
// single cause. Pitch 8 is exactly the 2 x 4 bytes a packed row needs.
TEST(EngineImage, CopyRefusals) {
  const int32_t pitches[3] = {8, 0, 0};
  const size_t rows[3] = {2, 0, 0};
  Planes src(0x501, 4, 2, pitches, rows, 1, 1), dst(0x501, 4, 2, pitches, rows, 1, 2);
  EXPECT_EQ(qcfImageCopy(nullptr, &dst.img), QCF_ERR_PARAM);
  EXPECT_EQ(qcfImageCopy(&src.img, nullptr), QCF_ERR_PARAM);
  dst.img.width = 2;
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_MISMATCH);
  dst.img.width = 4, dst.img.format = 0x506;
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_MISMATCH);
  // Both sides change together so that the images still match and only the format itself is
  // refused.
  src.img.format = dst.img.format = 0x201;
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_FORMAT);
  src.img.format = dst.img.format = 0x501;
  dst.img.planes[0] = nullptr;
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_PARAM);
  dst.img.planes[0] = dst.bytes[0].data();
  // Has the right size but the wrong sign, which an unsigned comparison alone would let through.
  src.img.pitches[0] = -8;
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), QCF_ERR_PARAM);
  src.img.pitches[0] = 8;
  // In place: the same planes on both sides are left as they are.
  EXPECT_EQ(qcfImageCopy(&src.img, &src.img), 0);
  EXPECT_EQ(src.bytes[0][0], 1);
  EXPECT_EQ(qcfImageCopy(&src.img, &dst.img), 0);
  // Byte 15 is the last of the 2 x 8 byte block. Its change from 2 to 1 shows the whole plane
  // arrived once the images were valid again.
  EXPECT_EQ(dst.bytes[0][15], 1);
}

TEST(EngineImage, SkinRecordIsAKitView) {
  // An engine image of each pipeline format, translated for the skin engine and given the kit
  // format its small code names, reads back through the kit exactly as the kit image itself.
  struct Case {
    int32_t external;
    uint32_t kit;
  };
  const Case cases[] = {{0x501, VS31_FMT_YUYV},         {0x506, VS31_FMT_Y1VY0U},       {0x601, VS31_FMT_YUV420PLANAR},
                        {0x603, VS31_FMT_YUV422PLANAR}, {0x604, VS31_FMT_YUV444PLANAR}, {0x801, VS31_FMT_YUV420LP},
                        {0x802, VS31_FMT_YUV420VU},     {0x803, VS31_FMT_YUV422LP}};
  // Both sizes are even, so halved chroma comes out whole.
  const int32_t w = 14, h = 6;
  VS31Img bgr{};
  ASSERT_EQ(VS31ImgCreate(nullptr, &bgr, VS31_FMT_BGR, w, h), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 3 * w; ++x) bgr.data[y * bgr.pitch + x] = static_cast<uint8_t>(x * 17 + y * 40);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.external);
    VS31Img kit{}, direct{}, via{};
    ASSERT_EQ(VS31ImgCreate(nullptr, &kit, c.kit, w, h), 0);
    ASSERT_EQ(VS31ImgCreate(nullptr, &direct, VS31_FMT_BGR, w, h), 0);
    ASSERT_EQ(VS31ImgCreate(nullptr, &via, VS31_FMT_BGR, w, h), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&bgr, &kit), 0);
    ASSERT_EQ(VS31ImgFmtTrans(&kit, &direct), 0);
    // A separate record for the plane view, so that kit keeps its own for the conversion above and
    // the release below.
    VS31Img split = kit;
    ASSERT_EQ(VS31ImgChunky2Plannar(&split), 0);
    EngineImage engine{};
    engine.format = c.external, engine.width = w, engine.height = h;
    // Fills the engine image the way qcfImageToSkin reads it: per-plane pointers for planar and
    // semi-planar formats, plane 0 alone for packed ones.
    if (VS31FmtPlanar(c.kit)) {
      for (int i = 0; i < 4; ++i) engine.planes[i] = split.planes[i], engine.pitches[i] = split.pitches[i];
    } else {
      engine.planes[0] = kit.data, engine.pitches[0] = kit.pitch;
    }
    QVS_Image skin;
    qcfImageToSkin(&engine, &skin);
    // Only the code is replaced; the size, pitches and pointers the kit reads next are the ones
    // the translation wrote.
    skin.format = c.kit;
    ASSERT_EQ(VS31ImgFmtTrans(&skin, &via), 0);
    // Compares two conversions of the same kit image rather than the starting pixels, because
    // formats with reduced chroma do not give those back exactly.
    EXPECT_EQ(0, memcmp(direct.data, via.data, static_cast<size_t>(direct.pitch) * h));
    VS31ImgRelease(nullptr, &via);
    VS31ImgRelease(nullptr, &direct);
    VS31ImgRelease(nullptr, &kit);
  }
  VS31ImgRelease(nullptr, &bgr);
}

TEST(EngineImage, HandleKeepsTheImage) {
  QCF_Engine engine{};
  engine.image = Image(0x601, 4, 4);
  // The helper gives plane 2 the pitch 100 + 2.
  EXPECT_EQ(engine.image.pitches[2], 102);
}

}  // namespace
