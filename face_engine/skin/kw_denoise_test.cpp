// Temporal denoising: the frame record per type, scale and format against the steps written out
// here; ten noisy copies of a real portrait, where the noise under the mask falls from the third
// frame on; bank resets on a size change; argument errors and the progress callback.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kw_denoise.h"
#include "qvs_test_pool.h"

namespace {

using qvs_test::Pool;

struct Frames {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;  // the clean photo, pitch 2 width
};

Frames LoadAstronaut() {
  Frames f;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, (std::string(LUMETTA_TEST_DATA) + "/astronaut.png").c_str())) return f;
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return f;
  f.width = static_cast<int32_t>(png.width), f.height = static_cast<int32_t>(png.height);
  f.yuyv.resize(static_cast<size_t>(f.width) * f.height * 2);
  for (int32_t i = 0; i < f.width * f.height; ++i) {
    const uint8_t *p = &rgb[3 * static_cast<size_t>(i)];
    f.yuyv[2 * static_cast<size_t>(i)] = static_cast<uint8_t>((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16);
    f.yuyv[2 * static_cast<size_t>(i) + 1] = 128;
  }
  return f;
}

QVS_Image Yuyv(int32_t w, int32_t h, uint8_t *data, int32_t pitch) {
  QVS_Image im{};
  im.width = w, im.height = h, im.format = QVS_FMT_YUYV, im.pitch = pitch, im.data = data;
  return im;
}

TEST(KwDenoise, FrameRecordPerTypeScaleAndFormat) {
  Pool pool(1 << 16);
  KW_Handle h = nullptr;
  ASSERT_EQ(KW_CreateDnoiserHandle(pool.get(), 7, &h), 0);
  struct Case {
    int32_t type, s, chroma_flag, chroma_level;
    uint32_t format;
    int32_t L, N;
    uint32_t luma, chroma;
    int32_t luma_detail[4], chroma_detail[4];
  };
  // Flags by type, then levels L - 1 .. 2 (N - 1 .. 2, from 0 when N <= 1) take byte 3; the
  // detail gain (50 + offset) * 256 / 100 + 256 is 384, 384, 384, 256 unless the type plains it.
  const Case cases[] = {
      {16, 4, 1, 80, VS31_FMT_YUYV, 3, 2, 0x20202023u, 0x20202023u, {384, 384, 384, 256}, {384, 384, 384, 256}},
      {18, 8, 1, 80, VS31_FMT_YUYV, 4, 3, 0x20232327u, 0x23232327u, {256, 384, 384, 256}, {256, 384, 384, 256}},
      {19, 2, 0, 80, VS31_FMT_YUYV, 2, 0, 0x20202026u, 0x23232323u, {256, 256, 256, 256}, {256, 256, 384, 256}},
      {17, 32, 1, 80, VS31_FMT_YUV444PLANAR, 6, 0, 0x20232323u, 0x20202020u, {256, 384, 384, 256},
       {256, 384, 384, 256}},
      {16, 4, 1, 0, VS31_FMT_YUYV, 3, 0, 0x20202023u, 0x20202023u, {384, 384, 384, 256}, {384, 384, 384, 256}},
      {20, 1, 1, 80, VS31_FMT_YUYV, 1, 0, 0u, 0u, {384, 384, 384, 256}, {384, 384, 384, 256}},
  };
  for (const Case &c : cases) {
    KW_SetDenoiserType(h, c.type, c.chroma_flag);
    KW_SetDenoiseLevel(h, c.chroma_level, 1);
    VS31CleanParam p;
    KwFillCleanParam(h, c.s, c.format, &p);
    EXPECT_EQ(p.lumaLevels, c.L) << c.type << " " << c.s;
    EXPECT_EQ(p.chromaLevels, c.N) << c.type << " " << c.s;
    EXPECT_EQ(p.lumaFlags, c.luma) << std::hex << c.type;
    EXPECT_EQ(p.chromaFlags, c.chroma) << std::hex << c.type;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.lumaDetailGain[i], c.luma_detail[i]) << c.type << " " << i;
      EXPECT_EQ(p.chromaDetailGain[i], c.chroma_detail[i]) << c.type << " " << i;
      EXPECT_EQ(p.lumaGain[i], 256);
      EXPECT_EQ(p.lumaStrength[i], 70 * 256 / 100);
      EXPECT_EQ(p.chromaStrength[i], c.chroma_level * 256 / 100);
    }
    EXPECT_EQ(p.lumaGain[4], 0);
    EXPECT_EQ(p.lumaStrength[5], 0);
    EXPECT_EQ(p.lumaDetailGain[4], 0);
    EXPECT_EQ(p.threadContext, 7);
    EXPECT_EQ(p.preFrame, &h->preFrame);
  }
  // Offsets: gain (50 + 10)^2 * 256 / 2500, strength (70 - 20) * 256 / 100.
  h->lumaGainOffset[1] = 10;
  h->lumaLevelOffset[2] = -20;
  h->chromaGainOffset[0] = -60;
  VS31CleanParam p;
  KwFillCleanParam(h, 4, VS31_FMT_YUYV, &p);
  EXPECT_EQ(p.lumaGain[1], 368);
  EXPECT_EQ(p.lumaStrength[2], 128);
  EXPECT_EQ(p.chromaGain[0], 0);
  KW_ReleaseDenoiserHandle(h);
  EXPECT_TRUE(pool.AllFree());
}

// Root-mean-square luma difference from a reference under the full mask values.
double NoiseUnderMask(const std::vector<uint8_t> &out, const Frames &clean, const std::vector<uint8_t> &mask,
                      int32_t mw, int32_t s) {
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < clean.height; ++y)
    for (int32_t x = 0; x < clean.width; ++x) {
      if (mask[static_cast<size_t>(y / s) * mw + x / s] != 255) continue;
      const size_t i = (static_cast<size_t>(y) * clean.width + x) * 2;
      const double d = out[i] - clean.yuyv[i];
      sum += d * d, ++n;
    }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

TEST(KwDenoise, NoiseUnderTheMaskFallsFromTheThirdFrame) {
  const Frames clean = LoadAstronaut();
  ASSERT_GT(clean.width, 0);
  const int32_t s = 4, mw = clean.width / s, mh = clean.height / s;
  // An ellipse over the face (the label's box of astronaut.png is about x 170-300, y 60-230).
  std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh, 0);
  for (int32_t y = 0; y < mh; ++y)
    for (int32_t x = 0; x < mw; ++x) {
      const double dx = (x * s - 235.0) / 75, dy = (y * s - 145.0) / 95;
      if (dx * dx + dy * dy < 1) mask[static_cast<size_t>(y) * mw + x] = 255;
    }
  VS31Mask m{mask.data(), mw, mw, mh, {0, 0, mw, mh}};
  Pool pool(48u << 20), ref_pool(48u << 20);
  KW_Handle h = nullptr, ref = nullptr;
  ASSERT_EQ(KW_CreateDnoiserHandle(pool.get(), 0, &h), 0);
  ASSERT_EQ(KW_SetDenoiserMask(h, &m), 0);
  // The same settings on the clean photo: the noise is what the noisy output differs by.
  ASSERT_EQ(KW_CreateDnoiserHandle(ref_pool.get(), 0, &ref), 0);
  ASSERT_EQ(KW_SetDenoiserMask(ref, &m), 0);
  Frames clean_out = clean;
  std::vector<uint8_t> still = clean.yuyv;
  std::mt19937 rng(99);
  std::normal_distribution<double> noise(0, 6);
  std::vector<double> rms;
  double input_rms = 0;
  std::vector<uint8_t> frame(clean.yuyv.size()), out(clean.yuyv.size());
  for (int f = 0; f < 10; ++f) {
    frame = clean.yuyv;
    double sum = 0;
    int64_t n = 0;
    for (size_t i = 0; i < frame.size(); i += 2) {
      const long v = std::lround(frame[i] + noise(rng));
      frame[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    for (int32_t y = 0; y < clean.height; ++y)
      for (int32_t x = 0; x < clean.width; ++x)
        if (mask[static_cast<size_t>(y / s) * mw + x / s] == 255) {
          const size_t i = (static_cast<size_t>(y) * clean.width + x) * 2;
          sum += (frame[i] - clean.yuyv[i]) * (frame[i] - clean.yuyv[i]), ++n;
        }
    input_rms = std::sqrt(sum / static_cast<double>(n));
    QVS_Image src = Yuyv(clean.width, clean.height, frame.data(), 2 * clean.width);
    QVS_Image dst = Yuyv(clean.width, clean.height, out.data(), 2 * clean.width);
    ASSERT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), 0) << f;
    EXPECT_EQ(h->preFrame.frame, f);
    QVS_Image csrc = Yuyv(clean.width, clean.height, still.data(), 2 * clean.width);
    QVS_Image cdst = Yuyv(clean.width, clean.height, clean_out.yuyv.data(), 2 * clean.width);
    ASSERT_EQ(KW_Denoise(ref, &csrc, &cdst, nullptr, nullptr), 0) << f;
    rms.push_back(NoiseUnderMask(out, clean_out, mask, mw, s));
    // Chroma passes through (no chroma levels without the chroma flag).
    for (size_t i = 1; i < out.size(); i += 64) ASSERT_EQ(out[i], frame[i]);
  }
  for (int f = 0; f < 10; ++f) RecordProperty("rms_frame_" + std::to_string(f), std::to_string(rms[f]));
  RecordProperty("rms_input", std::to_string(input_rms));
  // Frames 0 and 1 only gain detail (6.39 against the input's 6.02 here); from frame 2 on the
  // temporal filter takes noise out (5.3 to 5.4).
  for (int f = 2; f < 10; ++f) {
    EXPECT_LT(rms[f], 0.9 * std::min(rms[0], rms[1])) << f;
    EXPECT_LT(rms[f], input_rms) << f;
  }
  // A change of size starts a new sequence: the banks are rebuilt and the counter is 0 again.
  const int32_t cw = 256, ch = 256;
  VS31Mask small{mask.data(), mw, cw / s, ch / s, {0, 0, cw / s, ch / s}};
  KW_SetDenoiserMask(h, &small);
  QVS_Image src = Yuyv(cw, ch, frame.data(), 2 * clean.width);
  QVS_Image dst = Yuyv(cw, ch, out.data(), 2 * clean.width);
  ASSERT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), 0);
  EXPECT_EQ(h->preFrame.frame, 0);
  EXPECT_EQ(h->bankWidth, cw);
  ASSERT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), 0);
  EXPECT_EQ(h->preFrame.frame, 1);
  // So does a type change.
  KW_SetDenoiserType(h, 16, 0);
  ASSERT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), 0);
  EXPECT_EQ(h->preFrame.frame, 0);
  KW_ReleaseDenoiserHandle(h);
  KW_ReleaseDenoiserHandle(ref);
  EXPECT_TRUE(pool.AllFree());
  EXPECT_TRUE(ref_pool.AllFree());
}

std::vector<int32_t> g_calls;
int32_t AbortFirst(int32_t percent, int32_t zero, void *answer) {
  g_calls.push_back(zero == 0 ? percent : -1);
  return g_calls.size() == 1 ? *static_cast<int32_t *>(answer) : 0;
}

TEST(KwDenoise, ArgumentsAndProgress) {
  Pool pool(24u << 20);
  KW_Handle h = nullptr;
  ASSERT_EQ(KW_CreateDnoiserHandle(pool.get(), 0, &h), 0);
  const int32_t w = 128, ht = 96;
  std::vector<uint8_t> a(static_cast<size_t>(w) * ht * 2 + 8, 100), b(a.size(), 0);
  QVS_Image src = Yuyv(w, ht, a.data(), 2 * w), dst = Yuyv(w, ht, b.data(), 2 * w);
  EXPECT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), QVS_ERR_PARAM);  // no mask yet
  std::vector<uint8_t> mask(static_cast<size_t>(w / 4) * (ht / 4), 255);
  VS31Mask m{mask.data(), w / 4, w / 4, ht / 4, {0, 0, w / 4, ht / 4}};
  KW_SetDenoiserMask(h, &m);
  EXPECT_EQ(KW_Denoise(nullptr, &src, &dst, nullptr, nullptr), QVS_ERR_PARAM);
  EXPECT_EQ(KW_Denoise(h, nullptr, &dst, nullptr, nullptr), QVS_ERR_PARAM);
  QVS_Image other = dst;
  other.width -= 2;
  EXPECT_EQ(KW_Denoise(h, &src, &other, nullptr, nullptr), QVS_ERR_MISMATCH);
  QVS_Image odd = src;
  odd.pitch += 2;
  odd.height -= 2;
  QVS_Image odd_dst = dst;
  odd_dst.height -= 2;
  EXPECT_EQ(KW_Denoise(h, &odd, &odd_dst, nullptr, nullptr), -104);
  QVS_Image shifted = src;
  shifted.data = a.data() + 2;
  EXPECT_EQ(KW_Denoise(h, &shifted, &dst, nullptr, nullptr), -104);
  VS31Mask wide{mask.data(), w / 4, 2 * w, ht / 4, {0, 0, w / 4, ht / 4}};
  KW_SetDenoiserMask(h, &wide);
  EXPECT_EQ(KW_Denoise(h, &src, &dst, nullptr, nullptr), QVS_ERR_PARAM);
  KW_SetDenoiserMask(h, &m);
  // Four tiles make one group: one progress call of 100 (400 / 4), then 100 at the end; an
  // answer of 5 stops the frame with 5 and the end call still comes.
  int32_t answer = 0;
  g_calls.clear();
  EXPECT_EQ(KW_Denoise(h, &src, &dst, AbortFirst, &answer), 0);
  EXPECT_EQ(g_calls, (std::vector<int32_t>{100, 100}));
  answer = 5;
  g_calls.clear();
  EXPECT_EQ(KW_Denoise(h, &src, &dst, AbortFirst, &answer), 5);
  EXPECT_EQ(g_calls, (std::vector<int32_t>{100, 100}));
  KW_ReleaseDenoiserHandle(h);
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace
