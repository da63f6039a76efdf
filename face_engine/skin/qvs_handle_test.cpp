// Skin engine handle: life cycle, faces, the caller's mask, levels, codes, and every allocation
// failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qvs_internal.h"
#include "qvs_test_pool.h"

namespace {

using qvs_test::Pool;

// 95 points of a face, in a plausible layout (their positions matter only for detection).
std::vector<int32_t> Points95(int32_t dx) {
  std::vector<int32_t> p(190);
  // 7 and 11 share no factor with 40, so the remainders run through all 40 values: x covers 20 +
  // dx to 59 + dx, y covers 20 to 59, and point 0 starts at x = 20 + dx.
  for (int i = 0; i < 95; ++i) p[2 * i] = 20 + dx + (i * 7) % 40, p[2 * i + 1] = 20 + (i * 11) % 40;
  return p;
}

TEST(QvsHandle, InitSetsTheLevelsAndSettersKeepTheirRules) {
  Pool pool(1 << 16);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h), 0);
  ASSERT_NE(h, nullptr);
  // Plain numbers rather than the constants, so a changed default shows up here.
  EXPECT_EQ(h->depouchLevel, 100);
  EXPECT_EQ(h->teethWhiteningLevel, 50);
  EXPECT_EQ(h->skinBrightLevel, 30);
  EXPECT_EQ(h->eyeBrightLevel, 50);
  EXPECT_EQ(h->softenModel, 0x103u);
  EXPECT_EQ(h->softenLevel, 50);
  EXPECT_EQ(h->foundationLevel, 50);
  EXPECT_EQ(h->foundationColor, 0xABD7EFu);
  EXPECT_EQ(h->shineLevel, 50);
  // This mode lacks the video bit, so no extractor is made.
  EXPECT_EQ(h->regionExtractor, nullptr);
  EXPECT_EQ(h->skinMask.data, nullptr);

  // Each call passes -1 for one level and checks that this one keeps its value.
  EXPECT_EQ(QVS_SetSkinComplexionLevel(h, -1, 70), 0);
  EXPECT_EQ(h->skinBrightLevel, 30);
  EXPECT_EQ(h->foundationLevel, 70);
  EXPECT_EQ(QVS_SetSkinComplexionLevel(h, 12, -1), 0);
  EXPECT_EQ(h->skinBrightLevel, 12);
  EXPECT_EQ(h->foundationLevel, 70);
  // The soften setters return the value they replace, so each expected result is what the call
  // before it stored.
  EXPECT_EQ(QVS_SetSoftenLevel(h, 80), 50);
  EXPECT_EQ(QVS_SetSoftenLevel(h, 10), 80);
  EXPECT_EQ(QVS_SetSoftenModel(h, 0x3), 0x103);
  EXPECT_EQ(QVS_SetSoftenModel(h, 0x103), 0x3);
  EXPECT_EQ(QVS_SetDepouchLevel(h, 7), 0);
  EXPECT_EQ(h->depouchLevel, 7);
  EXPECT_EQ(QVS_SetTeethWhiteningLevel(h, 8), 0);
  EXPECT_EQ(h->teethWhiteningLevel, 8);
  EXPECT_EQ(QVS_SetEyeBrightLevel(h, 9), 0);
  EXPECT_EQ(h->eyeBrightLevel, 9);
  EXPECT_EQ(QVS_SetSkinComplexionColor(h, 0x112233), 0);
  EXPECT_EQ(h->foundationColor, 0x112233u);

  // Every entry point checks the handle.
  EXPECT_EQ(QVS_SetSoftenLevel(nullptr, 1), -2);
  EXPECT_EQ(QVS_SetSoftenModel(nullptr, 1), -2);
  EXPECT_EQ(QVS_SetDepouchLevel(nullptr, 1), -2);
  EXPECT_EQ(QVS_SetTeethWhiteningLevel(nullptr, 1), -2);
  EXPECT_EQ(QVS_SetEyeBrightLevel(nullptr, 1), -2);
  EXPECT_EQ(QVS_SetSkinComplexionLevel(nullptr, 1, 1), -2);
  EXPECT_EQ(QVS_SetSkinComplexionColor(nullptr, 1), -2);
  // With a valid handle a null mask returns 0, so -2 here shows that the handle is checked first.
  EXPECT_EQ(QVS_SkinMaskSet(nullptr, nullptr), -2);
  EXPECT_EQ(QVS_SkinMaskDetect(nullptr, nullptr, nullptr, nullptr), -2);
  QVS_Image img{};
  QVS_Faces faces{};
  EXPECT_EQ(QVS_ResetFacesInImage(nullptr, &img, &faces), -2);
  EXPECT_EQ(QVS_ResetFacesInImage(h, nullptr, &faces), -2);
  EXPECT_EQ(QVS_ResetFacesInImage(h, &img, nullptr), -2);
  QVS_SaveSkinMask();
  QVS_UnInit(nullptr);
  QVS_UnInit(h);
  // The pool must be whole again, which covers the denoiser and the other parts made by QVS_Init.
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsHandle, CodesMapToKitFormats) {
  // Written out as numbers so that a misplaced table entry cannot agree with itself. The smallest
  // mapped value, 0x13 at code 12, is 19: above the code range, so a kit format is not taken for a
  // code.
  const uint32_t expect[16] = {0x10000011, 0x24000013, 0x20000013, 0x51000013, 0x52800013, 0x50000013,
                               0x30000013, 0x23000013, 0x21000013, 0x35000013, 0x10000013, 11,
                               0x00000013, 0x22000013, 0x00500013, 0x00400013};
  for (uint32_t code = 0; code < 16; ++code) {
    QVS_Image img{};
    img.width = 7;
    img.format = code;
    const QVS_Image out = QVS_TransToInteriorImgFmt(&img);
    EXPECT_EQ(out.format, expect[code]) << code;
    EXPECT_EQ(out.width, 7);
  }
  QVS_Image kit{};
  // A record already in a kit format must come back unchanged.
  kit.format = VS31_FMT_YUYV;
  EXPECT_EQ(QVS_TransToInteriorImgFmt(&kit).format, static_cast<uint32_t>(VS31_FMT_YUYV));

  // The wrappers keep the caller's code and reach the kit through the mapped format.
  Pool pool(1 << 16);
  QVS_Image yuyv{};
  ASSERT_EQ(QVS_ImgCreate(pool.get(), &yuyv, 8, 4, QVS_FMT_YUYV), 0);
  EXPECT_EQ(yuyv.format, static_cast<uint32_t>(QVS_FMT_YUYV));
  QVS_SetPixel(&yuyv, 3, 2, 0x405060);
  EXPECT_EQ(QVS_GetPixel(&yuyv, 3, 2), 0x405060u);
  // Moving the origin by (2, 2) makes (1, 0) the pixel written at (3, 2). The even x step keeps
  // the YUYV pairs, which share their chroma, aligned.
  const QVS_Image moved = QVS_ImgOffSet(&yuyv, 2, 2);
  EXPECT_EQ(moved.format, static_cast<uint32_t>(QVS_FMT_YUYV));
  EXPECT_EQ(QVS_GetPixel(&moved, 1, 0), 0x405060u);
  // One release is enough, because moved points into the same buffer.
  QVS_ImgRelease(pool.get(), &yuyv);
  EXPECT_TRUE(pool.AllFree());

  EXPECT_EQ(QVS_GetVisoraVersion()->codebase, 3);
  EXPECT_EQ(QVS_GetVisoraVersion()->build, 46);
  EXPECT_EQ(QVS_GetSkinMaskVersion()->build, 29);
}

TEST(QvsHandle, VideoModeMakesTheRegionExtractor) {
  Pool pool(1 << 16);
  QVS_Handle h = nullptr;
  EXPECT_EQ(QVS_Init(pool.get(), QVS_MODE_VIDEO, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->regionExtractor, nullptr);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());

  // 64 bytes cannot hold the handle, so the first allocation fails.
  Pool tiny(64);
  // Preset to a non-null value, so that the null afterwards proves QVS_Init wrote it.
  h = reinterpret_cast<QVS_Handle>(1);
  EXPECT_EQ(QVS_Init(tiny.get(), 0, &h), -201);
  EXPECT_EQ(h, nullptr);
}

TEST(QvsHandle, ResetCopiesTheFacesAndDropsTheMask) {
  Pool pool(1 << 18);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  QVS_Image img{};
  img.width = 64;
  img.height = 48;
  img.format = QVS_FMT_BGR;
  std::vector<int32_t> pts = Points95(0);
  const QVS_Rect rects[2] = {{1, 2, 30, 40}, {20, 2, 60, 40}};
  const int32_t angles[2] = {0, 30};
  // The second face has no points and must end up as a null entry rather than fail the call.
  const QVS_PointList lists[2] = {{pts.data(), 95}, {nullptr, 0}};
  QVS_Faces faces{rects, angles, lists, 2, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  EXPECT_EQ(h->image.format, static_cast<uint32_t>(VS31_FMT_BGR));
  EXPECT_EQ(h->faceCount, 2);
  EXPECT_EQ(h->faceRects[1].left, 20);
  EXPECT_EQ(h->faceAngles[1], 30);
  pts[0] = 999;  // copied, not referenced
  // Still 20, the first x of Points95(0), although the source now holds 999.
  EXPECT_EQ(h->facePoints[0].points[0], 20);
  EXPECT_EQ(h->facePoints[0].count, 95);
  EXPECT_EQ(h->facePoints[1].points, nullptr);

  std::vector<uint8_t> painted(32 * 24, 77);
  QVS_Image mask{};
  mask.width = 32;
  mask.height = 24;
  mask.pitch = 32;
  mask.data = painted.data();
  ASSERT_EQ(QVS_SkinMaskSet(h, &mask), 0);
  // 64 / 32 = 2.
  EXPECT_EQ(h->maskScale, 2);
  ASSERT_NE(h->skinMask.data, nullptr);

  // An empty reset has to free the two faces of the previous call as well as the mask; the final
  // pool check would show a leak.
  QVS_Faces none{nullptr, nullptr, nullptr, 0, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &none), 0);
  EXPECT_EQ(h->faceCount, 0);
  EXPECT_EQ(h->faceRects, nullptr);
  EXPECT_EQ(h->facePoints, nullptr);
  EXPECT_EQ(h->skinMask.data, nullptr);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsHandle, CallersMaskIsCheckedCopiedOrTakenBack) {
  Pool pool(1 << 18);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h), 0);
  QVS_Image img{};
  img.width = 100;
  img.height = 60;
  QVS_Faces none{};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &none), 0);
  EXPECT_EQ(QVS_SkinMaskSet(h, nullptr), 0);
  EXPECT_EQ(h->skinMask.data, nullptr);

  // Rows are 52 bytes for 50 pixels, so a copy that ignored the pitch would drift by 2 bytes per
  // row.
  std::vector<uint8_t> painted(52 * 30);
  for (size_t i = 0; i < painted.size(); ++i) painted[i] = static_cast<uint8_t>(i);
  QVS_Image mask{};
  mask.pitch = 52;
  mask.data = painted.data();
  struct Bad {
    int32_t w, h, pitch;
  };
  // One fault per case: zero width, zero height, negative width, and a pitch of 49 under a width
  // of 50.
  for (const Bad b : {Bad{0, 30, 52}, Bad{50, 0, 52}, Bad{-3, 30, 52}, Bad{50, 30, 49}}) {
    mask.width = b.w, mask.height = b.h, mask.pitch = b.pitch;
    EXPECT_EQ(QVS_SkinMaskSet(h, &mask), -2) << b.w << "x" << b.h;
    EXPECT_EQ(h->skinMask.data, nullptr);
  }
  mask.width = 50, mask.height = 30, mask.pitch = 52;
  ASSERT_EQ(QVS_SkinMaskSet(h, &mask), 0);
  EXPECT_EQ(h->maskScale, 2);
  EXPECT_EQ(h->skinMask.rect.right, 50);
  EXPECT_EQ(h->skinMask.rect.bottom, 30);
  // Pixel (3, 1) is byte 55 of the source; reading rows of 50 would give 53 instead.
  EXPECT_EQ(h->skinMask.data[1 * h->skinMask.pitch + 3], painted[52 + 3]);

  // Detection finds the set mask and hands it out unchanged.
  QVS_Image out{};
  // Null arguments are enough here, since the mask already set is returned without any detection.
  ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out.data, h->skinMask.data);
  EXPECT_EQ(out.width, 50);
  // The last pixel of the mask, at byte 29 * 52 + 49 = 1557, holds 1557 - 6 * 256 = 21.
  EXPECT_EQ(out.data[29 * out.pitch + 49], painted[29 * 52 + 49]);

  // The handle's own buffer handed back: no copy; a size past the buffer is refused.
  uint8_t *own = h->skinMask.data;
  // Byte 0 was 0, so finding 201 after the call shows the buffer was not filled again from
  // painted.
  own[0] = 201;
  QVS_Image back = out;
  back.width = 40;
  back.height = 20;
  ASSERT_EQ(QVS_SkinMaskSet(h, &back), 0);
  EXPECT_EQ(h->skinMask.data, own);
  EXPECT_EQ(h->skinMask.width, 40);
  EXPECT_EQ(h->maskScale, 2);  // 100 / 40
  EXPECT_EQ(own[0], 201);
  back.width = 52;
  // One row more than the 30 the buffer was made with, at the same pitch, so the record would run
  // past its end.
  back.height = 31;
  EXPECT_EQ(QVS_SkinMaskSet(h, &back), -2);
  back.width = 40;
  back.height = 20;
  // 400 * 20 = 8000 bytes: the width and height fit, but the pitch carries the rows out of the
  // buffer.
  back.pitch = 400;
  EXPECT_EQ(QVS_SkinMaskSet(h, &back), -2);
  // The refused calls must leave the accepted size in place.
  EXPECT_EQ(h->skinMask.width, 40);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

// Init, reset, mask-set and release over pools from too small upward: every allocation fails
// once, each run ends in success or a clean code, and the pool always comes back whole.
TEST(QvsHandle, EveryAllocationFailingInTurnLeaksNothing) {
  std::vector<int32_t> p0 = Points95(0), p1 = Points95(30);
  const QVS_Rect rects[2] = {{1, 2, 30, 40}, {20, 2, 60, 40}};
  const int32_t angles[2] = {0, 90};
  // The second list uses the first 16 of its 95 points, so the two copies differ in size.
  const QVS_PointList lists[2] = {{p0.data(), 95}, {p1.data(), 16}};
  const QVS_Faces faces{rects, angles, lists, 2, 0};
  QVS_Image img{};
  img.width = 128;
  img.height = 96;
  img.format = QVS_FMT_BGR;
  std::vector<uint8_t> painted(64 * 48, 90);
  QVS_Image mask{};
  mask.width = 64;
  mask.height = 48;
  mask.pitch = 64;
  mask.data = painted.data();

  bool succeeded = false;
  int failures = 0;
  // Each round uses a fresh pool 8 bytes larger, so the point of failure moves step by step
  // through the sequence; the loop ends at the first size where all of it fits.
  for (size_t bytes = 64; bytes < (1u << 16) && !succeeded; bytes += 8) {
    Pool pool(bytes);
    QVS_Handle h = nullptr;
    const int32_t init = QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h);
    if (init != 0) {
      EXPECT_EQ(init, -201);
      EXPECT_EQ(h, nullptr);
    } else {
      const int32_t reset = QVS_ResetFacesInImage(h, &img, &faces);
      // After a failed reset the mask is not tried, and the round counts as out of memory.
      const int32_t set = reset == 0 ? QVS_SkinMaskSet(h, &mask) : -201;
      EXPECT_TRUE(reset == 0 || reset == -201) << reset;
      EXPECT_TRUE(set == 0 || set == -201) << set;
      // A second reset over the partial state of a failed one.
      if (reset != 0) {
        // The pool is no larger, so after freeing the partial copies the second attempt has to
        // fail the same way.
        EXPECT_EQ(QVS_ResetFacesInImage(h, &img, &faces), -201);
      }
      succeeded = reset == 0 && set == 0;
      QVS_UnInit(h);
    }
    failures += succeeded ? 0 : 1;
    // Checked each round, after failures as well as success; the message gives the pool size that
    // leaked.
    ASSERT_TRUE(pool.AllFree()) << bytes << " bytes";
  }
  // Without a success, the sizes tried might never have reached the later allocations.
  EXPECT_TRUE(succeeded);
  // Counts failing pool sizes, not allocations, and guards against a loop that succeeds almost at
  // once and tests nothing.
  EXPECT_GT(failures, 10);
}

}  // namespace
