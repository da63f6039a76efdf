// Skin softening on a real portrait (upscaled twice so that the regions take three pyramid
// levels): high-pass energy under the mask falls level by level, level 0 and everything outside
// the components stays byte-identical, pixels far from any skin keep their details, the pool is
// given back, and the softening runs with a quarter of the program's pool free. Also the
// parameter record and the denoiser settings that follow the soften setters.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "facedata.h"
#include "kit/vs31_colour.h"
#include "kw_denoiser.h"
#include "qvs_internal.h"
#include "qvs_outline_reference.h"
#include "kit/vs31_nlfilter.h"
#include "kit/vs31_pyramid.h"
#include "qvs_soften.h"
#include "qvs_test_pool.h"
#include "qvs_test_portrait.h"

namespace {

namespace fd = lumetta::facedata;
using qvs_test::Pool;

struct SoftenPortrait {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // pitch 2 width
  QVS_Rect rect{};
  fd::EnginePoints95 points{};
};

// astronaut.png upscaled 2x (bilinear) as YUYV, with its face label scaled alike.
SoftenPortrait SoftenLoadPortrait() {
  SoftenPortrait out;
  fd::PhotoLabel label;
  std::string error;
  if (!fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/astronaut.json", &label, &error)) return out;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(LUMETTA_TEST_DATA) + "/" + label.image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
  png.format = PNG_FORMAT_BGR;
  const int w = static_cast<int>(png.width), h = static_cast<int>(png.height);
  std::vector<uint8_t> small(static_cast<size_t>(w) * h * 3);
  if (!png_image_finish_read(&png, nullptr, small.data(), w * 3, nullptr)) return out;
  const int W = 2 * w, H = 2 * h;
  std::vector<uint8_t> big(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int x0 = std::max(0, (x - 1) / 2), y0 = std::max(0, (y - 1) / 2);
      const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
      const int fx = (x % 2) ? 1 : 3, fy = (y % 2) ? 1 : 3;  // quarter-pixel weights
      for (int c = 0; c < 3; ++c) {
        const int a = small[(y0 * w + x0) * 3 + c], b = small[(y0 * w + x1) * 3 + c];
        const int d = small[(y1 * w + x0) * 3 + c], e = small[(y1 * w + x1) * 3 + c];
        const int top = a * fx + b * (4 - fx), bottom = d * fx + e * (4 - fx);
        big[(y * W + x) * 3 + c] = static_cast<uint8_t>((top * fy + bottom * (4 - fy) + 8) / 16);
      }
    }
  out.width = W, out.height = H;
  out.yuyv.assign(static_cast<size_t>(W) * 2 * H, 0);
  VS31BGRIMG2YUYV(big.data(), W * 3, out.yuyv.data(), W * 2, W, H);
  const fd::FaceLabel &f = label.faces[0];
  out.rect = {static_cast<int32_t>(2 * f.box[0]), static_cast<int32_t>(2 * f.box[1]), static_cast<int32_t>(2 * f.box[2]),
              static_cast<int32_t>(2 * f.box[3])};
  out.points = fd::ToEnginePoints(f.points);
  for (auto &v : out.points) v *= 2;
  return out;
}

QVS_Image SoftenRecord(SoftenPortrait &p, std::vector<uint8_t> &pixels) {
  return qvs_test::YuyvRecord(p.width, p.height, pixels);
}

// Sum of squared luma minus its 3 x 3 mean over pixels whose mask value is at least 128.
double HighPass(const std::vector<uint8_t> &yuyv, int w, int h, const VS31Mask &mask, int s) {
  double e = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      if (x / s >= mask.width || y / s >= mask.height || mask.data[(y / s) * mask.pitch + x / s] < 128) continue;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += yuyv[(y + dy) * w * 2 + (x + dx) * 2];
      const double d = yuyv[y * w * 2 + x * 2] - sum / 9.0;
      e += d * d;
    }
  return e;
}

TEST(QvsSoften, RealPortraitSoftensByLevelUnderTheMaskOnly) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  std::vector<uint8_t> original = p.yuyv;
  QVS_Image img = SoftenRecord(p, original);
  const int32_t angle = 0;
  const QVS_PointList list{p.points.data(), 95};
  const QVS_Faces faces{&p.rect, &angle, &list, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  QVS_Image mask_record{};
  ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask_record), 0);
  const VS31Mask &mask = h->skinMask;
  const int s = h->maskScale;
  // The components' box in image pixels (one mask pixel more where a component meets the edge).
  int bl = mask.width, bt = mask.height, br = -1, bb = -1;
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      if (mask.data[y * mask.pitch + x]) bl = std::min(bl, x), bt = std::min(bt, y), br = std::max(br, x), bb = std::max(bb, y);
  ASSERT_GE(br, 0);
  // Distance in mask pixels to the nearest skin, for the far-from-skin check.
  const int reach = std::max(2, 64 / s);
  std::vector<uint8_t> near(static_cast<size_t>(mask.width) * mask.height, 0);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      if (mask.data[y * mask.pitch + x])
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dx = -reach; dx <= reach; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy >= 0 && xx >= 0 && yy < mask.height && xx < mask.width) near[yy * mask.width + xx] = 1;
          }

  MMemStats before{};
  MMemGetStats(pool.get(), &before);
  double previous = HighPass(p.yuyv, p.width, p.height, mask, s);
  std::printf("mask %dx%d scale %d, high-pass energy at level 0: %.0f\n", mask.width, mask.height, s, previous);
  qvs_test::WriteCrop("soften_0.png", p.yuyv, p.width, bl * s, bt * s, (br + 1) * s, (bb + 1) * s);
  for (int level : {0, 25, 50, 100}) {
    SCOPED_TRACE(level);
    std::vector<uint8_t> pixels = p.yuyv;
    QVS_Image rec = SoftenRecord(p, pixels);
    QVS_SetSoftenLevel(h, level);
    ASSERT_EQ(QVS_SkinSoften(h, &rec, &rec), 0);
    if (level == 0) {
      EXPECT_EQ(pixels, p.yuyv);
      continue;
    }
    qvs_test::WriteCrop("soften_" + std::to_string(level) + ".png", pixels, p.width, bl * s, bt * s, (br + 1) * s, (bb + 1) * s);
    const double e = HighPass(pixels, p.width, p.height, mask, s);
    std::printf("level %d: high-pass energy %.0f\n", level, e);
    EXPECT_LT(e, previous);
    previous = e;
    size_t outside = 0, far_changed = 0, far = 0, changed = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
        const bool diff = pixels[i] != p.yuyv[i] || pixels[i + 1] != p.yuyv[i + 1];
        changed += diff;
        const int mx = x / s, my = y / s;
        if (mx < bl || mx > br + 1 || my < bt || my > bb + 1) {
          outside += diff;
        } else if (mx < mask.width && my < mask.height && !near[my * mask.width + mx]) {
          ++far;
          far_changed += diff;
        }
      }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(changed, 10000u);
    // Inside the component boxes, pixels far from any skin keep their details.
    EXPECT_EQ(far_changed, 0u) << far << " far pixels";
    // Nothing is kept in the pool after the call.
    MMemStats after{};
    MMemGetStats(pool.get(), &after);
    EXPECT_EQ(after.bytes_in_use, before.bytes_in_use);
  }
  // With a quarter of the program's pool free the softening still runs and gives the same bytes.
  std::vector<uint8_t> reference = p.yuyv, squeezed = p.yuyv;
  QVS_Image ref_rec = SoftenRecord(p, reference), sq_rec = SoftenRecord(p, squeezed);
  QVS_SetSoftenLevel(h, 50);
  ASSERT_EQ(QVS_SkinSoften(h, &ref_rec, &ref_rec), 0);
  void *ballast = MMemAlloc(pool.get(), 52428800 - 13107200);
  ASSERT_NE(ballast, nullptr);
  ASSERT_EQ(QVS_SkinSoften(h, &sq_rec, &sq_rec), 0);
  EXPECT_EQ(squeezed, reference);
  MMemFree(pool.get(), ballast);
  // A separate destination gets the same result and the source stays as it was.
  std::vector<uint8_t> src = p.yuyv, dst(p.yuyv.size(), 0);
  QVS_Image src_rec = SoftenRecord(p, src), dst_rec = SoftenRecord(p, dst);
  ASSERT_EQ(QVS_SkinSoften(h, &src_rec, &dst_rec), 0);
  EXPECT_EQ(dst, reference);
  EXPECT_EQ(src, p.yuyv);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsSoften, ParameterRecordFromLevelAndModel) {
  struct Case {
    int level, levels;
    uint32_t model;
    int d0, d1, d2, gain, detail;
    uint32_t luma, chroma;
  };
  const Case cases[] = {
      {25, 4, 0x103, 192, 167, 128, 256, 256 * 3 / 100 + 256, 0x10101014u, 0x10101014u},
      {50, 4, 0x103, 128, 77, 0, 256, 271, 0x10101014u, 0x10101014u},
      {100, 4, 0x003, 128, 77, 0, 1024, 286, 0x10101014u, 0x10101014u},
      {50, 4, 0x101, 128, 77, 0, 256, 271, 0x14141400u, 0x14141400u},
      // L = 2: byte 1 of both words and byte 0 of the chroma word take byte 3.
      {50, 2, 0x101, 128, 77, 0, 256, 271, 0x14141400u, 0x14141414u},
      {50, 3, 0x100, 128, 77, 0, 256, 271, 0x14141900u, 0x14141400u},
      {0, 4, 0x103, 256, 256, 256, 256, 256, 0x10101014u, 0x10101014u},
      // L = 1: byte 0 of both words takes byte 3; no chroma byte below it.
      {50, 1, 0x103, 128, 77, 0, 256, 271, 0x10101010u, 0x10101010u},
      {50, 1, 0x100, 128, 77, 0, 256, 271, 0x14141914u, 0x14140014u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level * 1000 + static_cast<int>(c.model));
    VS31CleanParam p{};
    VS31SetDefaultCleanParam(&p, c.levels, c.level, c.model);
    EXPECT_EQ(256 - p.lumaStrength[0], c.d0);
    EXPECT_EQ(256 - p.lumaStrength[1], c.d1);
    EXPECT_EQ(256 - p.lumaStrength[2], c.d2);
    EXPECT_EQ(p.lumaGain[0], c.gain);
    EXPECT_EQ(p.lumaDetailGain[0], c.detail);
    EXPECT_EQ(p.chromaDetailGain[0], 256);
    EXPECT_EQ(p.lumaFlags, c.luma);
    EXPECT_EQ(p.chromaFlags, c.chroma);
    // B = 256 s / 50 up to 50, then 256: luma {B/2, 0.7 B, B, ...}, chroma {0.7 B, 0.8 B, B, ...};
    // every gain A, every luma detail gain alike.
    const int B = c.level <= 50 ? 256 * c.level / 50 : 256;
    const int luma[6] = {B * 50 / 100, B * 70 / 100, B, B, B, B}, chroma[6] = {B * 70 / 100, B * 80 / 100, B, B, B, B};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p.lumaStrength[i], luma[i]) << i;
      EXPECT_EQ(p.chromaStrength[i], chroma[i]) << i;
      EXPECT_EQ(p.lumaGain[i], c.gain) << i;
      EXPECT_EQ(p.chromaGain[i], c.gain) << i;
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.lumaDetailGain[i], c.detail) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.chromaDetailGain[i], 256) << i;
  }
}

TEST(QvsSoften, DenoiserFollowsTheSoftenSetters) {
  Pool pool(1 << 20);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h), 0);
  auto *dn = static_cast<KW_Denoiser *>(h->denoiser);
  ASSERT_NE(dn, nullptr);
  EXPECT_EQ(dn->type, 16);  // model 0x103
  EXPECT_EQ(QVS_SetSoftenLevel(h, 30), 50);
  EXPECT_EQ(dn->lumaLevel, 30);
  EXPECT_EQ(dn->chromaLevel, 30);
  struct Case {
    uint32_t model;
    int type;
  };
  for (const Case c : {Case{0x002, 17}, Case{0x001, 18}, Case{0x100, 19}, Case{0x103, 16}}) {
    QVS_SetSoftenModel(h, c.model);
    EXPECT_EQ(dn->type, c.type);
    EXPECT_EQ(dn->chromaFlag, static_cast<int>(c.model & 0x100));
  }
  // The counter resets on a type change and on chroma switching between 0 and nonzero, not on
  // a luma level change.
  dn->preFrame.frame = 5;
  KW_SetDenoiseLevel(dn, 90, 0);
  EXPECT_EQ(dn->preFrame.frame, 5);
  KW_SetDenoiseLevel(dn, 40, 1);
  EXPECT_EQ(dn->preFrame.frame, 5);
  KW_SetDenoiseLevel(dn, 0, 1);
  EXPECT_EQ(dn->preFrame.frame, -1);
  dn->preFrame.frame = 5;
  EXPECT_EQ(KW_SetDenoiserType(dn, 16, 0), 16);
  EXPECT_EQ(dn->preFrame.frame, 5);
  KW_SetDenoiserType(dn, 17, 0);
  EXPECT_EQ(dn->preFrame.frame, -1);
  EXPECT_EQ(KW_SetDenoiserType(nullptr, 16, 0), -1);
  EXPECT_EQ(KW_SetDenoiseLevel(nullptr, 1, 0), -1);
  EXPECT_EQ(KW_SetBrightLevel(dn, 7), 0);
  EXPECT_EQ(KW_SetDenoiserMask(nullptr, nullptr), -2);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsSoften, DenoiserTilesAndBanks) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{480, 640}, std::pair{1000, 10}}) {
    int32_t tw, th;
    VS31GetBlockStep(w, h, 4, 8, &tw, &th);
    EXPECT_EQ((w + tw - 1) / tw, 2) << w << "x" << h;
    EXPECT_EQ((h + th - 1) / th, 2) << w << "x" << h;
    EXPECT_EQ(tw % 8, 0);
    EXPECT_EQ(th % 8, 0);
  }
  Pool pool(16 << 20);
  VS31PreFrame pre{};
  const int32_t size[3] = {320, 240, static_cast<int32_t>(VS31_FMT_YUV420PLANAR)};
  ASSERT_EQ(VS31CreatePreFrameExif(pool.get(), &pre, size, 3, 2, 4), 0);
  EXPECT_EQ(pre.tiles, 4);
  EXPECT_EQ(pre.frame, -1);
  EXPECT_EQ(pre.bankA[3].count, 3);
  EXPECT_EQ(pre.bankB[0].pyramids[0].levels, 3);
  VS31ReleasePreFrameExif(pool.get(), &pre);
  EXPECT_TRUE(pool.AllFree());
  // Every allocation failing in turn leaves nothing behind.
  for (size_t bytes = 1 << 12; bytes < (8u << 20); bytes *= 2) {
    Pool small(bytes);
    VS31PreFrame p2{};
    const int32_t rc = VS31CreatePreFrameExif(small.get(), &p2, size, 3, 2, 4);
    if (rc == 0) VS31ReleasePreFrameExif(small.get(), &p2);
    else EXPECT_EQ(rc, -201);
    EXPECT_TRUE(small.AllFree()) << bytes;
  }
}

}  // namespace

namespace {

// Bands of a wide component at scale 16: they tile its rows in order, each fits a task pool with
// 64 KiB to spare, and the next row would not have fitted.
TEST(QvsSoften, BandsTileTheRowsWithinTheTaskPool) {
  const int w = 256, h = 200, s = 16;
  std::vector<uint8_t> data(static_cast<size_t>(w) * h, 0);
  for (int y = 3; y < h - 5; ++y)
    for (int x = 10 + y % 7; x < w - 20; ++x) data[y * w + x] = 200;
  for (int x = 0; x < w; ++x) data[100 * w + x] = 0;  // an empty row inside is passed over
  VS31Mask mask{data.data(), w, w, h, {0, 0, w, h}};
  const int L = 6, N = 5;
  const uint32_t lf = 0x10101014u, cf = 0x10101014u, fmt = VS31_FMT_YUYV;
  VS31BandState st{0, -1, 0, 0};
  int expected_top = 3, bands = 0;
  while (_GetNextValidLine(&mask, &st, L, N, s, s, lf, cf, fmt)) {
    ++bands;
    if (expected_top == 100) ++expected_top;
    EXPECT_EQ(st.top, expected_top);
    const int64_t bytes = _FltMemBytes((st.right - st.left) * s, (st.next - st.top) * s, L, N, s, s, lf, cf, fmt);
    EXPECT_LE(bytes + 65536, kVs31TaskBytes);
    if (st.next < h - 5) {
      const int64_t more = _FltMemBytes((st.right - st.left) * s, (st.next + 1 - st.top) * s, L, N, s, s, lf, cf, fmt);
      EXPECT_GT(more + 65536, kVs31TaskBytes);
    }
    int left = w;
    for (int y = st.top; y < st.next; ++y)
      if (y != 100) left = std::min(left, 10 + y % 7);
    EXPECT_EQ(st.left, left);
    EXPECT_EQ(st.right, w - 20);
    expected_top = st.next;
  }
  EXPECT_EQ(expected_top, h - 5);
  EXPECT_GT(bands, 3);

  // A band from the first row and the first column: one band over all rows, its columns the
  // union of the rows'.
  const int w2 = 64, h2 = 40;
  std::vector<uint8_t> small(static_cast<size_t>(w2) * h2, 0);
  int want_right = 0;
  for (int y = 0; y < h2; ++y) {
    const int l = y == 0 ? 0 : 5 + y % 4, r = 50 - y % 5;
    for (int x = l; x <= r; ++x) small[y * w2 + x] = 120;
    want_right = std::max(want_right, r + 1);
  }
  VS31Mask corner{small.data(), w2, w2, h2, {0, 0, w2, h2}};
  VS31BandState st2{0, -1, 0, 0};
  ASSERT_TRUE(_GetNextValidLine(&corner, &st2, L, N, 1, 1, lf, cf, fmt));
  EXPECT_EQ(st2.top, 0);
  EXPECT_EQ(st2.left, 0);
  EXPECT_EQ(st2.right, want_right);
  EXPECT_EQ(st2.next, h2);
  EXPECT_FALSE(_GetNextValidLine(&corner, &st2, L, N, 1, 1, lf, cf, fmt));
}

}  // namespace

namespace {

// The memory estimate by hand: E = 8 << max(L, N); luma levels i < L of ((H + E) >> i) x
// ((W + E) >> i), chroma levels i < N of the same times 2, 1 or 1/2 by the sampling; a weight map
// of len(W / xs + 8) x (H / ys + 8) for every flagged level (chroma ones by the sampling again);
// 16384 more.
TEST(QvsSoften, MemoryEstimateByHand) {
  struct Case {
    int32_t W, H, L, N, xs, ys;
    uint32_t lf, cf, fmt;
  };
  const Case cases[] = {
      {100, 60, 3, 3, 4, 4, 0x10101014u, 0x10101014u, VS31_FMT_YUYV},
      {64, 32, 2, 0, 2, 2, 0x14141900u, 0, VS31_FMT_YUYV},
      {40, 40, 4, 3, 8, 8, 0x10101014u, 0x14140000u, VS31_FMT_YUV420PLANAR},
      {50, 30, 2, 2, 1, 1, 0x14u, 0x14u, VS31_FMT_YUV},
      {1000, 7, 6, 5, 16, 16, 0x10101014u, 0x10101014u, VS31_FMT_YUYV},
  };
  for (const Case &c : cases) {
    const int64_t E = int64_t{8} << std::max(c.L, c.N);
    const uint32_t sampling = static_cast<uint32_t>(c.fmt) >> 29;
    auto by_sampling = [&](int64_t v) { return sampling == 0 ? 2 * v : sampling == 1 ? v : v / 2; };
    auto flag = [](uint32_t word, int i) { return (word >> (8 * std::min(i, 3))) & 0xFFu; };
    int64_t want = 16384;
    for (int i = 0; i < c.L; ++i) want += ((c.H + E) >> i) * ((c.W + E) >> i);
    for (int i = 0; i < c.N; ++i) want += by_sampling(((c.H + E) >> i) * ((c.W + E) >> i));
    const int64_t map = int64_t{VS31JMemLength(c.W / c.xs + 8)} * (c.H / c.ys + 8);
    for (int i = 0; i < c.L; ++i) want += flag(c.lf, i) ? map : 0;
    for (int i = 0; i < c.N; ++i) want += flag(c.cf, i) ? by_sampling(map) : 0;
    EXPECT_EQ(_FltMemBytes(c.W, c.H, c.L, c.N, c.xs, c.ys, c.lf, c.cf, c.fmt), want) << c.W << "x" << c.H;
  }
  // 64 x 32, L 2, N 0: 96 x 64 + 48 x 32 luma, one flagged level of len(40) x 24.
  EXPECT_EQ(_FltMemBytes(64, 32, 2, 0, 2, 2, 0x14141900u, 0, VS31_FMT_YUYV),
            16384 + 96 * 64 + 48 * 32 + int64_t{VS31JMemLength(40)} * 24);
}

// A painted mask over a noisy 4:2:0 planar image: the component covers more than 65536 image
// pixels in one band, so it is split into tasks by pixel count. Model 0x103 filters luma and
// chroma, model 0x003 leaves every chroma byte alone; nothing outside the component's box moves.
TEST(QvsSoften, SplitTasksOnPlanarImageAndLumaOnlyModel) {
  const int W = 512, H = 512;
  std::mt19937 rng(17);
  for (uint32_t model : {0x103u, 0x003u}) {
    SCOPED_TRACE(model);
    Pool pool(52428800);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h), 0);
    QVS_Image img{};
    ASSERT_EQ(QVS_ImgCreate(nullptr, &img, W, H, QVS_FMT_YUV420PLANAR), 0);
    VS31Img v = QvsInterior(img);
    ASSERT_EQ(VS31ImgChunky2Plannar(&v), 0);
    for (int k = 0; k < 3; ++k) {
      const int pw = k ? W / 2 : W, ph = k ? H / 2 : H;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          v.planes[k][y * v.pitches[k] + x] =
              static_cast<uint8_t>((k ? 120 : 150) + (x + y) / 16 + static_cast<int>(rng() % 13) - 6);
    }
    auto snapshot = [&] {
      std::vector<uint8_t> out;
      for (int k = 0; k < 3; ++k) {
        const int pw = k ? W / 2 : W, ph = k ? H / 2 : H;
        for (int y = 0; y < ph; ++y) out.insert(out.end(), v.planes[k] + y * v.pitches[k], v.planes[k] + y * v.pitches[k] + pw);
      }
      return out;
    };
    const std::vector<uint8_t> before = snapshot();
    const QVS_Rect face{100, 80, 420, 440};
    const int32_t angle = 0;
    const QVS_Faces faces{&face, &angle, nullptr, 1, 0};
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    std::vector<uint8_t> painted(256 * 256, 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const double dx = (x - 130) / 80.0, dy = (y - 130) / 90.0;
        if (dx * dx + dy * dy < 1) painted[y * 256 + x] = 255;
      }
    QVS_Image mask{};
    mask.width = mask.height = mask.pitch = 256;
    mask.data = painted.data();
    ASSERT_EQ(QVS_SkinMaskSet(h, &mask), 0);
    ASSERT_EQ(h->maskScale, 2);
    QVS_SetSoftenModel(h, model);
    QVS_SetSoftenLevel(h, 100);
    ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);
    const std::vector<uint8_t> after = snapshot();
    size_t luma_changed = 0, chroma_changed = 0, outside = 0;
    for (int k = 0, off = 0; k < 3; ++k) {
      const int pw = k ? W / 2 : W, ph = k ? H / 2 : H, sub = k ? 2 : 1;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x, ++off) {
          const bool diff = after[off] != before[off];
          (k ? chroma_changed : luma_changed) += diff;
          const int mx = x * sub / 2, my = y * sub / 2;  // mask pixel
          if (mx < 50 || mx > 210 || my < 40 || my > 220) outside += diff;
        }
    }
    EXPECT_GT(luma_changed, 50000u);
    if (model & 0x100)
      EXPECT_GT(chroma_changed, 10000u);
    else
      EXPECT_EQ(chroma_changed, 0u);
    EXPECT_EQ(outside, 0u);
    QVS_ImgRelease(nullptr, &img);
    QVS_UnInit(h);
    EXPECT_TRUE(pool.AllFree());
  }
}


// --- The region filter against a reference of its steps ------------------------------------

uint8_t RefBrightWeight(int v) {
  if (v <= 63) return static_cast<uint8_t>(1 + v / 16);
  if (v <= 79) return static_cast<uint8_t>(5 + (v - 64) / 4);
  if (v <= 95) return static_cast<uint8_t>(9 + (v - 80) / 2);
  if (v <= 143) return static_cast<uint8_t>(v - 79);
  return 64;
}

int RefFloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One region through the kit's pyramid and block filter, walked as the region filter's steps
// say: planes in order, levels coarse to fine, luma on the rebuilt Gaussian level, chroma on
// its Laplacian levels and its top; the weight map from mask value, gain and the brightness of
// the coarsest luma level; the detail gain weighted by the mask value; samples over a 0 of the
// mask keep what the destination held. Packed YUYV only.
int32_t RefOneBlock(MMemMgrHandle pool, const VS31Img *dst, const VS31Img *src, const VS31Mask *band, int32_t s,
                    const VS31CleanParam *param) {
  if (src->format != VS31_FMT_YUYV || dst->format != VS31_FMT_YUYV) return -1;
  const int32_t L = param->lumaLevels, N = param->chromaLevels;
  if (std::max(L, N) < 1) return 0;
  const int32_t planes = N <= 0 ? 1 : static_cast<int32_t>(src->format & 0xF);
  const int32_t al = (src->format == VS31_FMT_Y8U4V4 || planes > 1) ? 8 : 4;
  const int32_t left = (band->rect.left * s + al - 1) / al * al, top = band->rect.top * s;
  const int32_t right = std::min(band->rect.right * s / al * al, src->width), bottom = std::min(band->rect.bottom * s, src->height);
  if (left >= right || top >= bottom) return 0;
  VS31ImgPyramid ip{};
  const int32_t g = 8 << (std::max(L, N) - 1);
  const VS31Border ba{g, g, g, g}, bb{8, 8, 8, 8};
  const VS31Size valid{right - left, bottom - top};
  if (VS31IPB_Init_Ex(pool, &ip, src->format & ~0xF000u, src->width, src->height, &valid, &ba, &bb, L, N, 1) != 0) return -1;
  VS31IPB_SetPos(&ip, left, top);
  VS31IPB_UpdateBlock(&ip, src, 1);
  if (VS31IPB_Analysis(pool, &ip) != 0) return -1;
  const int32_t bw = band->rect.right - band->rect.left, bh = band->rect.bottom - band->rect.top;
  const int32_t mpitch = VS31JMemLength(bw + 8);
  std::vector<uint8_t> weights(static_cast<size_t>(mpitch) * (bh + 8), 0);
  VS31WeightMap map{weights.data(), bw + 8, bh + 8, mpitch, {4, 4, 4, 4}, 0, 0, 0, 0};
  const VS31BorderBlock &coarsest = ip.pyramids[0].gaussian[L - 1];
  const int32_t log2s = VS31FloorLog2(s);
  const int32_t lw0 = VS31ValidWidth(ip.pyramids[0].gaussian[0]), lh0 = VS31ValidHeight(ip.pyramids[0].gaussian[0]);
  const uint32_t sampling = src->format >> 29;
  int32_t rc = 0;
  for (int32_t p = 0; p < std::min(planes, ip.count) && rc == 0; ++p) {
    VS31Pyramid &pyr = ip.pyramids[p];
    const bool luma = p == 0;
    const int32_t *gain = luma ? param->lumaGain : param->chromaGain;
    const int32_t *strength = luma ? param->lumaStrength : param->chromaStrength;
    const int32_t *detail = luma ? param->lumaDetailGain : param->chromaDetailGain;
    const uint32_t flags = luma ? param->lumaFlags : param->chromaFlags;
    const int32_t psx = p > 0 && (sampling == 1 || sampling == 2), psy = p > 0 && sampling == 2;
    const int32_t topl = pyr.levels - 1;
    for (int32_t lv = topl; lv >= 0 && rc == 0; --lv) {
      const bool gaussian = luma || lv == topl;
      VS31FltDesc desc{strength[lv] > 255 ? 0 : 256 - strength[lv], p, lv,
                       static_cast<uint32_t>((flags >> (8 * std::min(lv, 3))) & 0xFF), nullptr, 0, nullptr};
      map.xscale = (VS31ValidWidth(pyr.gaussian[0]) * s / lw0) >> lv;
      map.yscale = (VS31ValidHeight(pyr.gaussian[0]) * s / lh0) >> lv;
      map.xshift = log2s - psx - lv, map.yshift = log2s - psy - lv;
      if (desc.flags) {
        for (int32_t my = std::max(band->rect.top - 4, 0); my < std::min(band->rect.bottom + 4, band->height); ++my)
          for (int32_t mx = std::max(band->rect.left - 4, 0); mx < std::min(band->rect.right + 4, band->width); ++mx) {
            const int32_t m = band->data[my * band->pitch + mx];
            if (!m) continue;
            const int32_t cx = std::clamp((mx * s - left) >> (L - 1), -coarsest.border.left, coarsest.width - coarsest.border.left - 1);
            const int32_t cy = std::clamp((my * s - top) >> (L - 1), -coarsest.border.top, coarsest.height - coarsest.border.top - 1);
            const int32_t c = coarsest.data[(coarsest.border.top + cy) * coarsest.pitch + coarsest.border.left + cx];
            const int64_t w = (static_cast<int64_t>(m) * gain[lv] * RefBrightWeight(c)) >> 16;
            weights[(my - band->rect.top + 4) * mpitch + mx - band->rect.left + 4] = static_cast<uint8_t>(std::min<int64_t>(w, 255));
          }
      }
      if (lv < topl && detail[lv] != 256) {
        VS31BorderBlock &lap = pyr.laplacian[lv];
        for (int32_t r = 0; r < lap.height; ++r)
          for (int32_t c = 0; c < lap.width; ++c) {
            const int32_t mx = std::clamp(RefFloorDiv(left + ((c - lap.border.left) << (lv + psx)), s), 0, band->width - 1);
            const int32_t my = std::clamp(RefFloorDiv(top + ((r - lap.border.top) << (lv + psy)), s), 0, band->height - 1);
            const int32_t m = band->data[my * band->pitch + mx];
            const int32_t gm = 256 + (detail[lv] - 256) * m / 255;
            auto &v = reinterpret_cast<int8_t &>(lap.data[r * lap.pitch + c]);
            v = static_cast<int8_t>(std::clamp((v * gm + 128) >> 8, -128, 127));
          }
      }
      if (!gaussian && desc.flags) rc = VS31Flt_Block(pool, &pyr.laplacian[lv], &map, &desc, &pyr.laplacian[lv]);
      if (rc == 0 && lv < topl) rc = VS31CB_Synthesis(pool, &pyr.gaussian[lv], &pyr.laplacian[lv], &pyr.gaussian[lv + 1]);
      if (rc == 0 && gaussian && desc.flags) {
        desc.coarser = lv < topl ? &pyr.gaussian[lv + 1] : nullptr;
        rc = VS31Flt_Block(pool, &pyr.gaussian[lv], &map, &desc, &pyr.gaussian[lv]);
      }
    }
  }
  // The region is stored, then every sample over a 0 of the mask gets back what the destination
  // held before (packed Y0 U Y1 V: luma at byte 2x, the pair's chroma at 2x + 1 and 2x + 3).
  std::vector<uint8_t> held;
  const int32_t row_bytes = 2 * (right - left);
  for (int32_t y = top; y < bottom; ++y)
    held.insert(held.end(), dst->data + y * dst->pitch + 2 * left, dst->data + y * dst->pitch + 2 * left + row_bytes);
  if (rc == 0) VS31IPB_UpdateBlock(&ip, dst, 0);
  if (rc == 0)
    for (int32_t y = top; y < bottom; ++y) {
      const int32_t my = std::clamp(RefFloorDiv(y, s), 0, band->height - 1);
      const uint8_t *was = held.data() + static_cast<size_t>(y - top) * row_bytes;
      uint8_t *row = dst->data + y * dst->pitch + 2 * left;
      for (int32_t x = left; x < right; ++x) {
        const int32_t mx = std::clamp(RefFloorDiv(x, s), 0, band->width - 1);
        if (band->data[my * band->pitch + mx] != 0) continue;
        const int32_t i = 2 * (x - left);
        row[i] = was[i];
        if (planes > 1 && (x - left) % 2 == 0) row[i + 1] = was[i + 1], row[i + 3] = was[i + 3];
      }
    }
  VS31IPB_Release(pool, &ip);
  return rc;
}

// The region filter on bands of the portrait's skin mask, for models, levels and depths, against
// the reference; the band rectangles are offset so that their edges fall off the 4- and
// 8-sample grid.
TEST(QvsSoften, RegionFilterMatchesTheReferenceOnThePortrait) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  std::vector<uint8_t> original = p.yuyv;
  QVS_Image img = SoftenRecord(p, original);
  const QVS_PointList list{p.points.data(), 95};
  const QVS_Faces faces{&p.rect, nullptr, &list, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr), 0);
  const VS31Mask &mask = h->skinMask;
  const int32_t s = h->maskScale;
  int32_t bl = mask.width, bt = mask.height, br = 0, bb = 0;
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x)
      if (mask.data[y * mask.pitch + x]) bl = std::min(bl, x), bt = std::min(bt, y), br = std::max(br, x + 1), bb = std::max(bb, y + 1);
  const VS31Img src = QvsInterior(img);
  struct Case {
    uint32_t model;
    int32_t level, L;
    VS31Rect band;
  };
  const int32_t mx = (bl + br) / 2, my = (bt + bb) / 2;
  const Case cases[] = {
      {0x103, 50, 3, {bl, bt, br, bb}},          {0x003, 50, 3, {bl, bt, br, bb}},
      {0x103, 100, 2, {bl + 3, my - 9, br - 1, my + 7}}, {0x101, 25, 4, {mx - 21, bt + 5, mx + 19, bb - 3}},
      {0x102, 75, 3, {bl + 1, bt + 1, mx, my}},  {0x000, 50, 3, {mx, my, br, bb}},
      {0x003, 100, 2, {bl, my, br, bb}},         {0x104, 40, 4, {bl + 2, bt, br, my + 1}},
      {0x003, 60, 1, {bl, bt, br, bb}},          {0x103, 100, 1, {bl + 3, bt, mx, bb}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << std::hex << c.model << std::dec << " level " << c.level << " L " << c.L);
    VS31CleanParam param{};
    VS31SetDefaultCleanParam(&param, c.L, c.level, c.model);
    param.lumaLevels = c.L;
    param.chromaLevels = (c.model & 0xF00) ? c.L : 0;
    if (!(c.model & 0xF00)) param.chromaFlags = 0;
    if (src.format >= 0x20000000u && param.chromaLevels > 0) param.chromaLevels -= 1;
    VS31Mask band = mask;
    band.rect = c.band;
    std::vector<uint8_t> got = p.yuyv, want = p.yuyv;
    VS31Img gd = src, wd = src;
    gd.data = got.data(), wd.data = want.data();
    ASSERT_EQ(VS31Flt_OneBlock(pool.get(), &gd, &src, &band, s, 0, &param), 0);
    ASSERT_EQ(RefOneBlock(pool.get(), &wd, &src, &band, s, &param), 0);
    size_t diff = 0, changed = 0;
    for (size_t i = 0; i < got.size(); ++i) diff += got[i] != want[i], changed += got[i] != p.yuyv[i];
    EXPECT_EQ(diff, 0u);
    EXPECT_GT(changed, 1000u);
    // A destination holding another picture: it keeps that picture wherever the mask is 0.
    if (&c == &cases[0]) {
      std::vector<uint8_t> other(p.yuyv.size());
      for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(255 - p.yuyv[i]);
      std::vector<uint8_t> got2 = other, want2 = other;
      gd.data = got2.data(), wd.data = want2.data();
      ASSERT_EQ(VS31Flt_OneBlock(pool.get(), &gd, &src, &band, s, 0, &param), 0);
      ASSERT_EQ(RefOneBlock(pool.get(), &wd, &src, &band, s, &param), 0);
      size_t diff2 = 0, kept = 0;
      for (size_t i = 0; i < got2.size(); ++i) diff2 += got2[i] != want2[i], kept += got2[i] == other[i];
      EXPECT_EQ(diff2, 0u);
      EXPECT_GT(kept, got2.size() / 2);
    }
  }
  // Sharp details under the mask at the strongest detail gain (level 100): the gained details
  // reach the top of their range and are held there.
  {
    std::vector<uint8_t> checker = p.yuyv;
    for (int32_t y = my * s - 48; y < my * s + 48; ++y)
      for (int32_t x = mx * s - 48; x < mx * s + 48; ++x)
        checker[static_cast<size_t>(y) * p.width * 2 + x * 2] = ((x / 2 + y / 2) % 2) ? 250 : 5;
    VS31Img csrc = src;
    csrc.data = checker.data();
    VS31CleanParam param{};
    VS31SetDefaultCleanParam(&param, 3, 100, 0x003);
    param.lumaLevels = 3;
    param.chromaLevels = 0;
    param.chromaFlags = 0;
    EXPECT_GT(param.lumaDetailGain[0], 256);
    VS31Mask band = mask;
    band.rect = {bl, bt, br, bb};
    std::vector<uint8_t> got = checker, want = checker;
    VS31Img gd = csrc, wd = csrc;
    gd.data = got.data(), wd.data = want.data();
    ASSERT_EQ(VS31Flt_OneBlock(pool.get(), &gd, &csrc, &band, s, 0, &param), 0);
    ASSERT_EQ(RefOneBlock(pool.get(), &wd, &csrc, &band, s, &param), 0);
    size_t diff = 0;
    for (size_t i = 0; i < got.size(); ++i) diff += got[i] != want[i];
    EXPECT_EQ(diff, 0u);
  }
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());  // every region's work, its kept samples too, went back
}

// A ring-shaped skin mask: pixels of the hole far from the ring keep their details exactly (no
// detail gain where there is no skin), while the ring is softened.
TEST(QvsSoften, HoleOfARingMaskKeepsItsDetails) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  Pool pool(52428800);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  std::vector<uint8_t> pixels = p.yuyv;
  QVS_Image img = SoftenRecord(p, pixels);
  const QVS_Faces faces{&p.rect, nullptr, nullptr, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  const int32_t s = 4, mw = p.width / s, mh = p.height / s;
  std::vector<uint8_t> ring(static_cast<size_t>(mw) * mh, 0);
  const int32_t cx = (p.rect.left + p.rect.right) / 2 / s, cy = (p.rect.top + p.rect.bottom) / 2 / s;
  const int32_t r1 = (p.rect.right - p.rect.left) / 2 / s + 6, r0 = r1 - 5;
  for (int32_t y = 0; y < mh; ++y)
    for (int32_t x = 0; x < mw; ++x) {
      const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 <= r1 * r1 && d2 >= r0 * r0) ring[y * mw + x] = 255;
    }
  const QVS_Image mask{mw, mh, QVS_FMT_GRAY, mw, ring.data()};
  ASSERT_EQ(QVS_SkinMaskSet(h, &mask), 0);
  ASSERT_EQ(h->maskScale, s);
  QVS_SetSoftenLevel(h, 100);
  ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);
  size_t hole = 0, hole_changed = 0, on_ring = 0, ring_changed = 0;
  const int32_t inner = r0 - 8;  // mask pixels: beyond the reach of the coarsest sub-blocks
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      const size_t i = static_cast<size_t>(y) * p.width * 2 + x * 2;
      const bool diff = pixels[i] != p.yuyv[i];
      const int32_t mx = x / s, my = y / s;
      const int32_t d2 = (mx - cx) * (mx - cx) + (my - cy) * (my - cy);
      if (d2 < inner * inner) ++hole, hole_changed += diff;
      if (my < mh && mx < mw && ring[my * mw + mx]) ++on_ring, ring_changed += diff;
    }
  ASSERT_GT(hole, 3000u);
  EXPECT_EQ(hole_changed, 0u) << hole << " hole pixels";
  EXPECT_GT(ring_changed, on_ring / 2);
  QVS_UnInit(h);
}

// The whole softening of a mask, taken by hand: components in scan order (the kit's walk),
// one duplicated column or row where a component meets the mask's edge, the depth from the
// component's area, one band per component (the test images fit one task), split by pixel
// quotas into up to four tasks, each region through RefOneBlock.
void RefClean(MMemMgrHandle pool, const VS31Mask &skin_in, int32_t s, int32_t level, uint32_t model, const VS31Img &src,
              const VS31Img &dst) {
  VS31Mask skin{}, work{};
  ASSERT_EQ(VS31MaskCreate(pool, &skin, skin_in.width, skin_in.height), 0);
  ASSERT_EQ(VS31MaskCreate(pool, &work, skin_in.width + 1, skin_in.height + 1), 0);
  for (int32_t y = 0; y < skin.height; ++y)
    std::memcpy(skin.data + y * skin.pitch, skin_in.data + y * skin_in.pitch, static_cast<size_t>(skin.width));
  skin.rect = {0, 0, skin.width, skin.height};
  VS31ClearMaskFlag(&skin);
  int32_t row = 0;
  for (;;) {
    work.width = skin.width, work.height = skin.height;
    if (VS31CatchEachConnectedMask(pool, &skin, &work, &row, nullptr) == 0) break;
    VS31Rect r = work.rect;
    if (r.right == skin.width) {
      ++work.width, ++r.right;
      for (int32_t y = 0; y < work.height; ++y) work.data[y * work.pitch + skin.width] = work.data[y * work.pitch + skin.width - 1];
    }
    if (r.bottom == skin.height) {
      ++work.height, ++r.bottom;
      for (int32_t x = 0; x < work.width; ++x) work.data[skin.height * work.pitch + x] = work.data[(skin.height - 1) * work.pitch + x];
    }
    work.rect = r;
    if (level == 0 || r.left >= r.right || r.top >= r.bottom) continue;
    const int64_t area = std::min<int64_t>(int64_t{r.right - r.left} * (r.bottom - r.top), int64_t{skin.width} * skin.height) * s * s;
    int64_t f = 2;
    if (area >= 0x40004)
      for (f = 4; area / (f * f) > 65536;) f *= 2;
    int32_t L = 0;
    while (f >> L) ++L;
    L = std::min(L, 6);
    VS31CleanParam param{};
    VS31SetDefaultCleanParam(&param, L, level, model);
    param.lumaLevels = L;
    param.chromaLevels = (model & 0xF00) ? L : 0;
    if (!(model & 0xF00)) param.chromaFlags = 0;
    if (src.format >= 0x20000000u && param.chromaLevels > 0) --param.chromaLevels;
    const int32_t tasks = static_cast<int32_t>(std::min<int64_t>(4, area <= 65536 ? 1 : (area + 65535) / 65536));
    int64_t pixels = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) pixels += work.data[y * work.pitch + x] != 0;
    const int64_t quota = (pixels + tasks - 1) / tasks;
    int32_t y = r.top, made = 0;
    while (y < r.bottom && made < tasks) {
      const int32_t first = y;
      int64_t held = 0;
      int32_t l = INT32_MAX, rr = -1;
      for (; y < r.bottom && held < quota; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
          if (work.data[y * work.pitch + x]) ++held, l = std::min(l, x), rr = std::max(rr, x);
      if (rr < 0) continue;
      VS31Mask band = work;
      band.rect = {l, first, rr + 1, y};
      ASSERT_EQ(RefOneBlock(pool, &dst, &src, &band, s, &param), 0);
      ++made;
    }
  }
  VS31MaskRelease(pool, &work);
  VS31MaskRelease(pool, &skin);
}

// Softening through the handle on masks set by the caller: a quarter disc in the top left
// corner, a piece on the top row alone, strips meeting the right and bottom edges, an image-sized mask (scale 1), and the
// detected mask of the portrait; every byte as the steps taken by hand give it.
TEST(QvsSoften, WholeSofteningMatchesTheReference) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  struct Case {
    int32_t s;
    int level;
    uint32_t model;
    bool detected;
    int32_t rows = 0;  // a shorter image: rows below the mask's last row
  };
  for (const Case c : {Case{4, 60, 0x103, false}, Case{1, 100, 0x003, false},
                       Case{0, 30, 0x101, true}, Case{4, 80, 0x103, false, p.height - 2}}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.s << " level " << c.level << " model " << std::hex << c.model);
    Pool pool(96 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
    std::vector<uint8_t> pixels = p.yuyv, want = p.yuyv;
    QVS_Image img = SoftenRecord(p, pixels);
    const int32_t angle = 0;
    const QVS_PointList list{p.points.data(), 95};
    const QVS_Faces faces{&p.rect, &angle, &list, 1, 0};
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    std::vector<uint8_t> set;
    if (c.rows) {
      img.height = c.rows;
      ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    }
    if (!c.detected) {
      const int32_t mw = (c.s == 1 ? 256 : p.width / c.s), mh = (c.s == 1 ? 256 : img.height / c.s);
      set.assign(static_cast<size_t>(mw) * mh, 0);
      for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x) {
          // A quarter disc in the corner large enough for several tasks, a one-row piece on the top row, and
          // strips meeting the right and bottom edges.
          const double ex = 2.0 * x / mw, ey = 3.0 * y / mh;
          const bool corner = ex * ex + ey * ey < 1 && y > 0;
          const bool top_row = y == 0 && x > mw / 2 + 4 && x < mw / 2 + 40;
          const bool edge = x > mw / 2 && y > mh * 2 / 3 && (x - mw / 2) % 24 != 5;
          if (corner || edge || top_row) set[y * mw + x] = static_cast<uint8_t>(corner ? 255 : 100 + (x * 3 + y) % 150);
        }
      QVS_Image m{mw, mh, QVS_FMT_GRAY, mw, set.data()};
      if (c.s == 1) {
        // A mask as large as the image: a quarter-size crop of the portrait.
        img.width = img.height = 256;
        ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
      }
      ASSERT_EQ(QVS_SkinMaskSet(h, &m), 0);
      ASSERT_EQ(h->maskScale, c.s);
    } else {
      ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr), 0);
    }
    QVS_SetSoftenLevel(h, c.level);
    QVS_SetSoftenModel(h, c.model);
    // In place, as the call below: a region reads what earlier regions wrote.
    VS31Img src = QvsInterior(img);
    src.data = want.data();
    const VS31Img dst = src;
    // A detected mask is softened inside the face's outline only; a set one as it is.
    VS31Mask ref_mask = h->skinMask;
    std::vector<uint8_t> held;
    if (c.detected) {
      held.assign(h->skinMask.data, h->skinMask.data + static_cast<size_t>(h->skinMask.pitch) * h->skinMask.height);
      qvs_test::HoldToOutlinesReference({std::vector<int32_t>(p.points.begin(), p.points.end())}, h->maskScale,
                                        h->skinMask.width, h->skinMask.height, h->skinMask.pitch, held.data());
      EXPECT_FALSE(std::equal(held.begin(), held.end(), h->skinMask.data));
      ref_mask.data = held.data();
    }
    RefClean(pool.get(), ref_mask, h->maskScale, c.level, c.model, src, dst);
    ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);
    size_t diff = 0, changed = 0;
    for (size_t i = 0; i < pixels.size(); ++i) diff += pixels[i] != want[i], changed += pixels[i] != p.yuyv[i];
    EXPECT_EQ(diff, 0u);
    EXPECT_GT(changed, 2000u);
    EXPECT_EQ(QVS_SkinSoften(h, nullptr, &img), -2);
    EXPECT_EQ(QVS_SkinSoften(h, &img, nullptr), -2);
    QVS_UnInit(h);
  }
  EXPECT_EQ(QVS_SkinSoften(nullptr, nullptr, nullptr), -2);
}

// The strongest softening of a detected mask leaves every sample of the pixels outside the face's
// outline as it was (their mask squares lie less than 0.75 mask pixels inside it), and still
// softens the skin within: the luma's high-pass energy inside falls.
TEST(QvsSoften, DetectedMaskSoftensInsideTheFaceOutlineOnly) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  // Also after a mask of the user's on an earlier photo: new faces drop it and the flag with it.
  for (const bool earlier_user_mask : {false, true})
  for (const uint32_t mode : {0u, static_cast<uint32_t>(QVS_MODE_ALLFACES)}) {
    SCOPED_TRACE(mode ? "all faces" : "per face");
    SCOPED_TRACE(earlier_user_mask ? "after a user's mask" : "fresh");
    Pool pool(96 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), mode, &h), 0);
    std::vector<uint8_t> pixels = p.yuyv;
    QVS_Image img = SoftenRecord(p, pixels);
    const int32_t angle = 0;
    const QVS_PointList list{p.points.data(), 95};
    const QVS_Faces faces{&p.rect, &angle, &list, 1, 0};
    std::vector<uint8_t> everywhere(static_cast<size_t>(p.width) * p.height, 255);
    if (earlier_user_mask) {
      ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
      QVS_Image mask{};
      mask.width = mask.pitch = p.width;
      mask.height = p.height;
      mask.data = everywhere.data();
      ASSERT_EQ(QVS_SkinMaskSet(h, &mask), 0);
    }
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    QVS_SetSoftenLevel(h, 100);
    ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);
    const qvs_test::OutlineReference outline =
        qvs_test::FaceOutlineReference(std::vector<int32_t>(p.points.begin(), p.points.end()));
    ASSERT_FALSE(outline.empty());
    int64_t outside = 0, outside_changed = 0, inside_changed = 0;
    double before = 0, after = 0;
    for (int32_t y = 1; y + 1 < p.height; ++y)
      for (int32_t x = 1; x + 1 < p.width; ++x) {
        const size_t i = (static_cast<size_t>(y) * p.width + x) * 2;
        const bool changed = pixels[i] != p.yuyv[i] || pixels[i + 1] != p.yuyv[i + 1];
        if (qvs_test::DepthReference(outline, x + 0.5, y + 0.5) < 0) {
          ++outside, outside_changed += changed;
          continue;
        }
        inside_changed += changed;
        auto lap = [&](const std::vector<uint8_t> &v) {
          const int32_t w2 = p.width * 2;
          return 4.0 * v[i] - v[i - 2] - v[i + 2] - v[i - w2] - v[i + w2];
        };
        before += lap(p.yuyv) * lap(p.yuyv), after += lap(pixels) * lap(pixels);
      }
    std::printf("outside %lld pixels, %lld changed; inside %lld changed, high-pass energy %.0f -> %.0f\n",
                static_cast<long long>(outside), static_cast<long long>(outside_changed),
                static_cast<long long>(inside_changed), before, after);
    EXPECT_GT(outside, 100000);
    EXPECT_EQ(outside_changed, 0);
    EXPECT_GT(inside_changed, 10000);
    EXPECT_LT(after, 0.9 * before);
    QVS_UnInit(h);
    EXPECT_TRUE(pool.AllFree());
  }
}

// A component of one wide row over a column 4 mask pixels wide: one band, so the pixels are
// split into 4 tasks of a quarter each (quota 249 of 996: the first task ends on the row that
// brings it from 248 to 252), and every row is filtered as the steps taken by hand give it.
TEST(QvsSoften, SplitByPixelsTakesRowsUpToTheQuota) {
  SoftenPortrait p = SoftenLoadPortrait();
  ASSERT_GT(p.width, 0);
  Pool pool(96 << 20);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  std::vector<uint8_t> pixels = p.yuyv, want = p.yuyv;
  QVS_Image img = SoftenRecord(p, pixels);
  const int32_t angle = 0;
  const QVS_PointList list{p.points.data(), 95};
  const QVS_Faces faces{&p.rect, &angle, &list, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  const int32_t mw = p.width / 4, mh = p.height / 4;
  ASSERT_GE(mw, 210);
  ASSERT_GE(mh, 210);
  std::vector<uint8_t> set(static_cast<size_t>(mw) * mh, 0);
  for (int32_t x = 2; x < 202; ++x) set[static_cast<size_t>(4) * mw + x] = 255;
  for (int32_t y = 5; y < 204; ++y)
    for (int32_t x = 2; x < 6; ++x) set[static_cast<size_t>(y) * mw + x] = 255;
  QVS_Image m{mw, mh, QVS_FMT_GRAY, mw, set.data()};
  ASSERT_EQ(QVS_SkinMaskSet(h, &m), 0);
  ASSERT_EQ(h->maskScale, 4);
  QVS_SetSoftenLevel(h, 100);
  VS31Img src = QvsInterior(img);
  src.data = want.data();
  RefClean(pool.get(), h->skinMask, h->maskScale, 100, h->softenModel, src, src);
  ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);
  size_t diff = 0, changed = 0, low = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    diff += pixels[i] != want[i], changed += pixels[i] != p.yuyv[i];
    // The column's last rows (image rows 800 to 815) are filtered too.
    low += pixels[i] != p.yuyv[i] && i / (2 * static_cast<size_t>(p.width)) >= 800;
  }
  EXPECT_EQ(diff, 0u);
  EXPECT_GT(changed, 500u);
  EXPECT_GT(low, 0u);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace

namespace {

// Where the strongest softening leaves fine detail, by hand: vertical lines two pixels apart, 20
// above and below a mean of 160, under a full mask (a wrinkle-like texture). At level 100 the
// region of 200 x 200 pixels takes two levels; the lines are all in the finest Laplacian level
// (both reductions of an alternation are flat), which the detail gain makes
// (+-20 * 286 + 128) >> 8 = +22 / -22. The finest level's filter (byte 0x14: one-step neighbours
// and a descent of two, T = 20) at weight 255 * 1024 * 64 >> 16 = 255 has f = (5120 + 127) / 255
// = 20: a shift across the lines differs by 44 in all 64 samples, D = (64 * 44)^2 >> 6 = 123904
// and (D * 20 + 8192) >> 14 = 151, beyond the 64-entry table (weight 0); the shifts along them
// (0, +-1), then the descent's (0, -2), (0, -3) are identical windows (weight 16). The average
// is the sample itself, and the blend with keep factor 128 leaves it: the lines come out at
// 160 +- 22, 110 % of what they were, whatever the keep factor. Detail that continues along a
// direction within three pixels is never averaged by this filter. Fainter lines (+-4, gained to
// +-4) differ across by only 8: those shifts keep a weight of 11 and the lines come out fainter.
TEST(QvsSoften, LinesAlongTheSearchAreKeptByHand) {
  const int32_t W = 512, H = 512;
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 2);
  for (const int32_t amplitude : {20, 4}) {
    SCOPED_TRACE(amplitude);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        uint8_t *p = &pixels[(static_cast<size_t>(y) * W + x) * 2];
        p[0] = static_cast<uint8_t>(x % 2 ? 160 - amplitude : 160 + amplitude);
        p[1] = static_cast<uint8_t>(x % 2 ? 150 : 110);  // V on odd, U on even pixels
      }
    const std::vector<uint8_t> original = pixels;
    Pool pool(96 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
    QVS_Image img = qvs_test::YuyvRecord(W, H, pixels);
    const QVS_Rect rect{100, 100, 400, 400};
    const int32_t angle = 0;
    const QVS_Faces faces{&rect, &angle, nullptr, 1, 0};
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    std::vector<uint8_t> set(256 * 256, 0);
    for (int32_t y = 50; y < 150; ++y)
      for (int32_t x = 50; x < 150; ++x) set[static_cast<size_t>(y) * 256 + x] = 255;
    QVS_Image m{256, 256, QVS_FMT_GRAY, 256, set.data()};
    ASSERT_EQ(QVS_SkinMaskSet(h, &m), 0);
    ASSERT_EQ(h->maskScale, 2);
    QVS_SetSoftenLevel(h, 100);
    ASSERT_EQ(QVS_SkinSoften(h, &img, &img), 0);

    // By hand, the values the steps above give.
    const int32_t gain = (256 * (100 / 8) + 25600) / 100;
    ASSERT_EQ(gain, 286);
    const int32_t hi = 160 + ((amplitude * gain + 128) >> 8), lo = 160 + ((-amplitude * gain + 128) >> 8);
    const int32_t weight = (255 * 1024 * 64) >> 16, f = (256 * 20 + weight / 2) / weight;
    const int64_t across = (static_cast<int64_t>(64) * (hi - lo)) * (64 * (hi - lo)) >> 6;
    ASSERT_EQ(weight, 255);
    ASSERT_EQ(f, 20);
    // Rows and columns well inside the region (beyond its borders' reach).
    int64_t checked = 0, fainter = 0;
    for (int32_t y = 140; y < 260; ++y)
      for (int32_t x = 140; x < 260; ++x) {
        const size_t i = (static_cast<size_t>(y) * W + x) * 2;
        if (amplitude == 20) {
          ASSERT_EQ(pixels[i], x % 2 ? lo : hi) << x << "," << y;
        } else {
          ASSERT_LE(std::abs(pixels[i] - 160), 4) << x << "," << y;
          fainter += std::abs(pixels[i] - 160) < hi - 160;
        }
        ASSERT_EQ(pixels[i + 1], original[i + 1]) << x << "," << y;
        ++checked;
      }
    EXPECT_EQ(checked, 120 * 120);
    double spread = 0;
    for (int32_t y = 140; y < 260; ++y)
      for (int32_t x = 140; x < 260; ++x) spread += std::abs(pixels[(static_cast<size_t>(y) * W + x) * 2] - 160) / 14400.0;
    std::printf("lines of +-%d: +-%.2f after the strongest softening\n", amplitude, spread);
    if (amplitude == 20) {
      EXPECT_GE((across * f + 8192) >> 14, 64);
      EXPECT_EQ(hi, 182);
      EXPECT_EQ(lo, 138);
    } else {
      EXPECT_EQ(hi, 164);
      EXPECT_LT((across * f + 8192) >> 14, 8);
      EXPECT_GT(fainter, 120 * 120 * 9 / 10);
    }
    QVS_UnInit(h);
    EXPECT_TRUE(pool.AllFree());
  }
}

}  // namespace
