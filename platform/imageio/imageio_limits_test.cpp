// Limits a photo application needs: sizes above 200 megapixels are refused from the header,
// JPEG data that is missing is an error (never grey rows), and reduced decodes of PNG and TIFF
// average the rows as they come, holding a fraction of the full picture.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imageio.h"
#include "imageio_test_util.h"
#include "peak_memory.h"

// AddressSanitizer's allocation hooks, when it is linked in: a counting allocator for the tests
// below. Without it they fall back on the peak resident size.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                              void (*)(const volatile void *)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *) __attribute__((weak));
}

namespace imageio {
namespace {

using testing::JpegClaiming;
using testing::TempDir;
using testing::TestData;

// The block means of an image, written out from the definition: output pixel (ox, oy) is the
// rounded mean of source pixels x in [ox·f, min(ox·f + f, w)), y likewise.
PixelBuffer SlowBlockMeans(const PixelBuffer &src, uint32_t f) {
  const uint32_t w = src.width(), h = src.height(), bpp = uint32_t(src.bytes_per_pixel());
  PixelBuffer out = std::move(PixelBuffer::Create((w + f - 1) / f, (h + f - 1) / f, src.layout()).value);
  for (uint32_t oy = 0; oy < out.height(); ++oy)
    for (uint32_t ox = 0; ox < out.width(); ++ox)
      for (uint32_t c = 0; c < bpp; ++c) {
        uint32_t sum = 0, n = 0;
        for (uint32_t y = oy * f; y < h && y < oy * f + f; ++y)
          for (uint32_t x = ox * f; x < w && x < ox * f + f; ++x, ++n) sum += src.row(y)[x * bpp + c];
        out.row(oy)[ox * bpp + c] = uint8_t((sum + n / 2) / n);
      }
  return out;
}

// A PNG written with libpng itself: `height` rows of `width` pixels of `color_type`, interlaced or
// not, each row filled by `row(y, bytes)`.
template <typename Row>
bool WritePngWithLibpng(const std::string &path, uint32_t width, uint32_t height, int color_type, bool interlaced,
                        int level, Row row) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  std::vector<uint8_t> bytes(size_t{width} * 4);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < height; ++y) {
      row(y, bytes.data());
      png_write_row(png, bytes.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(file) == 0;
}

bool WritePngWithLibpng(const std::string &path, const PixelBuffer &image, bool interlaced) {
  const size_t row_bytes = size_t{image.width()} * image.bytes_per_pixel();
  return WritePngWithLibpng(path, image.width(), image.height(),
                            image.layout() == PixelLayout::RGBA ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                            interlaced, 6, [&](uint32_t y, uint8_t *out) { memcpy(out, image.row(y), row_bytes); });
}

// A JPEG of `image` (RGB), progressive or baseline, written with libjpeg itself.
std::vector<uint8_t> EncodeJpegWithLibjpeg(const PixelBuffer &image, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = image.width();
  cinfo.image_height = image.height();
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t *>(image.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(mem, mem + size);
  free(mem);
  return bytes;
}

// Offsets of every start-of-scan marker.
std::vector<size_t> ScanStarts(const std::vector<uint8_t> &jpeg) {
  std::vector<size_t> at;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) at.push_back(i);
  return at;
}

std::vector<uint8_t> CutWithEnd(const std::vector<uint8_t> &bytes, size_t n) {
  std::vector<uint8_t> v(bytes.begin(), bytes.begin() + n);
  v.push_back(0xFF);
  v.push_back(0xD9);
  return v;
}

std::vector<uint8_t> GifClaiming(uint16_t w, uint16_t h) {
  testing::GifFrame f;
  f.width = 8, f.height = 8;
  f.indices.assign(64, 1);
  return testing::MakeGif(w, h, {0, 0, 0, 255, 255, 255}, {f});
}

// A PNG of w × h grey pixels, all 0, compressed to almost nothing.
bool WriteBlankGreyPng(const std::string &path, uint32_t w, uint32_t h) {
  return WritePngWithLibpng(path, w, h, PNG_COLOR_TYPE_GRAY, false, 1,
                            [w](uint32_t, uint8_t *out) { memset(out, 0, w); });
}

using lumetta_test::PeakResidentKb;
using lumetta_test::ResetPeakResident;

TEST(ImageIoLimits, SizesAboveTwoHundredMegapixelsAreRefusedFromTheHeader) {
  TempDir dir;
  const struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    Code decode;
  } cases[] = {
      // The sizes of the files that used to take gigabytes: 32768 × 32768 is 1.07 gigapixels.
      {"claims_1g.jpg", JpegClaiming(32768, 32768), Code::TooLarge},
      {"claims_1g.gif", GifClaiming(32768, 32768), Code::TooLarge},
      {"gif_claims_1g.jpg", GifClaiming(32768, 32768), Code::TooLarge},
      {"just_above.jpg", JpegClaiming(20001, 10000), Code::TooLarge},
      {"just_above.gif", GifClaiming(20001, 10000), Code::TooLarge},
      // At the limit the header passes; the missing data is then an error, found at once.
      {"at_limit.jpg", JpegClaiming(20000, 10000), Code::Corrupt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    ASSERT_LE(c.bytes.size(), 62000u);
    Result<ImageProperties> p = ReadProperties(path);
    ASSERT_TRUE(p.ok()) << p.status.message;
    for (int reduction : {1, 8}) {
      DecodeOptions options;
      options.reduction = reduction;
      ASSERT_TRUE(ResetPeakResident());
      const long before = PeakResidentKb();
      Result<PixelBuffer> r = ReadImage(path, options);
      EXPECT_EQ(r.status.code, c.decode) << r.status.message;
      // Nothing near the claimed size was touched.
      EXPECT_LT(PeakResidentKb() - before, 64 * 1024);
    }
  }
  // PixelBuffer itself holds the same limits.
  EXPECT_EQ(PixelBuffer::Create(20001, 10000, PixelLayout::RGB).status.code, Code::TooLarge);
  EXPECT_EQ(PixelBuffer::Create(32768, 32768, PixelLayout::RGB).status.code, Code::TooLarge);
}

TEST(ImageIoLimits, MissingJpegDataIsAnErrorNotGreyRows) {
  TempDir dir;
  const PixelBuffer src = testing::Synthetic(160, 120, PixelLayout::RGB);
  const std::vector<uint8_t> baseline = EncodeJpegWithLibjpeg(src, false);
  const std::vector<uint8_t> progressive = EncodeJpegWithLibjpeg(src, true);
  const std::vector<uint8_t> photo = testing::ReadBytes(TestData("grace_hopper.jpg"));
  const std::vector<size_t> scans = ScanStarts(progressive);
  ASSERT_GE(scans.size(), 3u);
  const struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    Code code;
  } cases[] = {
      {"whole_baseline.jpg", baseline, Code::Ok},
      {"whole_progressive.jpg", progressive, Code::Ok},
      // Entropy data cut in the middle and the end marker put after it: the rest used to come
      // out grey with success.
      {"photo_cut_with_end.jpg", CutWithEnd(photo, photo.size() * 6 / 10), Code::Corrupt},
      {"baseline_cut_with_end.jpg", CutWithEnd(baseline, baseline.size() / 2), Code::Corrupt},
      // Plain truncation.
      {"photo_cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + photo.size() * 6 / 10), Code::Corrupt},
      // A progressive file whose later scans are missing: only the coarse first scan.
      {"progressive_first_scan.jpg", CutWithEnd(progressive, scans[1]), Code::Corrupt},
      {"progressive_all_but_last.jpg", CutWithEnd(progressive, scans.back()), Code::Corrupt},
      {"progressive_cut_in_scan.jpg", CutWithEnd(progressive, scans[1] + 40), Code::Corrupt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    for (int reduction : {1, 2, 8}) {
      DecodeOptions options;
      options.reduction = reduction;
      Result<PixelBuffer> r = ReadImage(path, options);
      EXPECT_EQ(r.status.code, c.code) << reduction << ": " << r.status.message;
      if (c.code != Code::Ok) {
        EXPECT_TRUE(r.value.empty());
        EXPECT_NE(r.status.message.find(c.name), std::string::npos) << r.status.message;
      }
    }
  }
}

// The layout of a hand-made little-endian TIFF with one 64-byte block of data that every strip
// points at.
struct TiffLayout {
  uint32_t width = 1, height = 1;
  uint16_t samples = 1, bits = 8;
  uint16_t photometric = 1;  // min-is-black
  uint16_t planar = 1;       // contiguous
  uint32_t rows_per_strip = 1;
  bool bits_per_sample = true;  // a BitsPerSample value for every sample, else one
  uint32_t max_strips = 20000;  // strips listed, at most
};

std::vector<uint8_t> TiffWithLayout(const TiffLayout &t) {
  const uint64_t per_plane = (uint64_t{t.height} + t.rows_per_strip - 1) / std::max<uint32_t>(t.rows_per_strip, 1);
  const uint32_t strips =
      uint32_t(std::min<uint64_t>(per_plane * (t.planar == 2 ? t.samples : 1), t.max_strips));
  const uint32_t bps_count = t.bits_per_sample ? t.samples : 1;
  const uint16_t n = 10;
  std::vector<uint8_t> v = {'I', 'I', 42, 0};
  using testing::Put16;
  using testing::Put32;
  Put32(v, 8);
  // After the directory: the BitsPerSample array, the strip offsets, the byte counts, the data.
  const uint32_t dir_end = 8 + 2 + n * 12 + 4;
  const uint32_t bps_at = dir_end, offsets_at = bps_at + 2 * bps_count + (bps_count & 1) * 2;
  const uint32_t counts_at = offsets_at + 4 * strips, data_at = counts_at + 4 * strips;
  Put16(v, n);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(v, tag), Put16(v, type), Put32(v, count);
    if (type == 3 && count <= 2)
      Put16(v, uint16_t(value)), Put16(v, count == 2 ? uint16_t(value) : 0);
    else
      Put32(v, value);
  };
  entry(256, 4, 1, t.width);
  entry(257, 4, 1, t.height);
  entry(258, 3, bps_count, bps_count <= 2 ? t.bits : bps_at);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, t.photometric);
  entry(273, 4, strips, strips == 1 ? data_at : offsets_at);
  entry(277, 3, 1, t.samples);
  entry(278, 4, 1, t.rows_per_strip);
  entry(279, 4, strips, strips == 1 ? 64 : counts_at);
  entry(284, 3, 1, t.planar);
  Put32(v, 0);
  v.reserve(data_at + 64);
  if (bps_count > 2) {
    for (uint32_t i = 0; i < bps_count; ++i) Put16(v, t.bits);
    if (bps_count & 1) Put16(v, 0);
  } else {
    v.resize(offsets_at, 0);
  }
  v.resize(offsets_at, 0);
  if (strips > 1) {
    for (uint32_t i = 0; i < strips; ++i) Put32(v, data_at);
    for (uint32_t i = 0; i < strips; ++i) Put32(v, 64);
  }
  v.resize(counts_at + (strips > 1 ? 4 * strips : 0), 0);
  v.resize(data_at, 0);
  v.resize(data_at + 64, 0x5A);
  return v;
}

// Bytes allocated and not freed, and their peak, through the sanitizer's hooks.
std::atomic<int64_t> g_live_bytes{0}, g_peak_bytes{0};
void CountMalloc(const volatile void *, size_t size) {
  const int64_t now = g_live_bytes += int64_t(size);
  int64_t peak = g_peak_bytes.load();
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
void CountFree(const volatile void *p) {
  if (p) g_live_bytes -= int64_t(__sanitizer_get_allocated_size(p));
}

// The most memory a call held at once beyond what was held before it: allocated bytes with the
// sanitizer's hooks, else the growth of the peak resident size.
class AllocationPeak {
 public:
  static bool Counting() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
                                  __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) > 0;
    return installed;
  }
  AllocationPeak() {
    if (Counting()) {
      base_ = g_live_bytes.load();
      g_peak_bytes = base_;
    } else {
      ResetPeakResident();
      base_ = PeakResidentKb() * 1024;
    }
  }
  int64_t Bytes() const { return (Counting() ? g_peak_bytes.load() : PeakResidentKb() * 1024) - base_; }

 private:
  int64_t base_ = 0;
};

// A TIFF of 284 KB claiming 65,535 samples of 16 bits a pixel in strips of one 7629-pixel row:
// a gigabyte a strip (under libtiff's own cap of 1 GiB), refused from the directory before
// libtiff reads a strip.
TEST(ImageIoLimits, TiffSampleCountsAreCheckedAgainstTheBudgetBeforeAllocating) {
  TempDir dir;
  TiffLayout t;
  t.width = 7629, t.height = 19000, t.samples = 65535, t.bits = 16;
  const std::vector<uint8_t> bytes = TiffWithLayout(t);
  EXPECT_NEAR(double(bytes.size()), 284e3, 2e3);
  const std::string path = dir.File("samples_65535.tif");
  ASSERT_TRUE(testing::WriteBytes(path, bytes));
  Result<ImageProperties> p = ReadProperties(path);
  ASSERT_TRUE(p.ok()) << p.status.message;
  EXPECT_EQ(p.value.channels, 65535);
  EXPECT_EQ(p.value.bits_per_pixel, 65535 * 16);
  for (int reduction : {1, 8}) {
    DecodeOptions options;
    options.reduction = reduction;
    const AllocationPeak peak;
    Result<PixelBuffer> r = ReadImage(path, options);
    EXPECT_EQ(r.status.code, Code::TooLarge) << r.status.message;
    EXPECT_NE(r.status.message.find("65535 samples"), std::string::npos) << r.status.message;
    EXPECT_LT(peak.Bytes(), 8 << 20) << (AllocationPeak::Counting() ? "allocated" : "resident");
  }
  // Three samples in rows of the same width fit; their strips are 46 kB.
  t.samples = 3, t.photometric = 2;
  ASSERT_TRUE(testing::WriteBytes(path, TiffWithLayout(t)));
  EXPECT_EQ(ReadImage(path).status.code, Code::Corrupt) << "only the data is missing";
}

// The working budget at its edge: a strip of exactly kMaxWorkingBytes (all samples of a row, or
// one row of each separate plane) passes the check and fails only on its missing data; one row
// more is refused. One uncompressed strip of the whole image is read by libtiff in parts of it.
TEST(ImageIoLimits, TiffStripsAtTheEdgeOfTheWorkingBudget) {
  static_assert(kMaxWorkingBytes == uint64_t{8192} * 2 * 16384);
  TempDir dir;
  const std::string path = dir.File("edge.tif");
  const struct {
    uint16_t planar;
    uint32_t height, rows_per_strip;
    Code code;
  } cases[] = {
      {1, 20000, 16384, Code::Corrupt}, {1, 20000, 16385, Code::TooLarge}, {2, 20000, 16384, Code::Corrupt},
      {2, 20000, 16385, Code::TooLarge}, {1, 16385, 30000, Code::Corrupt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("planar " + std::to_string(c.planar) + ", height " + std::to_string(c.height) + ", strips of " +
                 std::to_string(c.rows_per_strip));
    TiffLayout t;
    t.width = 8192, t.height = c.height, t.samples = 2, t.bits = 8, t.planar = c.planar;
    t.rows_per_strip = c.rows_per_strip;
    ASSERT_TRUE(testing::WriteBytes(path, TiffWithLayout(t)));
    Result<PixelBuffer> r = ReadImage(path);
    EXPECT_EQ(r.status.code, c.code) << r.status.message;
  }
}

// 500 TIFF directories mutated towards huge sample counts, bit depths, widths and strip heights:
// none holds more than the decode budget (the output buffer of the size it declares, when that
// size is allowed, and the working budget beside it). The time of each attempt is printed.
TEST(ImageIoLimits, FiveHundredMutatedTiffsStayWithinTheDecodeBudget) {
  TempDir dir;
  std::mt19937 rng(86);
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  const std::string path = dir.File("mutated.tif");
  std::vector<double> refused_ms, decoded_ms;
  int64_t most_refused = 0;
  int within = 0;
  for (int i = 0; i < 500; ++i) {
    TiffLayout t;
    t.width = pick(0, 9) == 0 ? pick(1, 60000) : pick(1, 4000);
    t.height = pick(0, 9) == 0 ? pick(1, 60000) : pick(1, 4000);
    t.samples = uint16_t(pick(0, 3) == 0 ? pick(1, 8) : pick(0, 1) ? 65535 : pick(9, 65535));
    const uint16_t depths[] = {1, 2, 4, 8, 16, 32, 64, 255, 65535};
    t.bits = depths[pick(0, 8)];
    t.photometric = uint16_t(pick(0, 5) == 0 ? pick(0, 10) : pick(0, 2));
    t.planar = uint16_t(pick(0, 4) == 0 ? 2 : 1);
    t.rows_per_strip = pick(0, 2) == 0 ? pick(1, 64) : pick(0, 1) ? 1 : t.height;
    t.bits_per_sample = pick(0, 1) == 1;
    t.max_strips = 2000;
    ASSERT_TRUE(testing::WriteBytes(path, TiffWithLayout(t)));
    const uint64_t output = uint64_t(t.width) * t.height <= kMaxPixels ? (uint64_t(t.width) * 3 + 3) / 4 * 4 * t.height : 0;
    const uint64_t budget = std::min<uint64_t>(output, kMaxBufferBytes) + kMaxWorkingBytes;
    const auto start = std::chrono::steady_clock::now();
    const AllocationPeak peak;
    Result<PixelBuffer> r = ReadImage(path);
    const int64_t held = peak.Bytes();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(uint64_t(std::max<int64_t>(held, 0)), budget)
        << i << ": " << t.width << " x " << t.height << ", " << t.samples << " x " << t.bits << " bits, strips of "
        << t.rows_per_strip << ", planar " << t.planar << ": " << r.status.message;
    within += uint64_t(std::max<int64_t>(held, 0)) <= budget;
    if (r.status.code == Code::TooLarge) {
      refused_ms.push_back(ms);
      most_refused = std::max(most_refused, held);
    } else {
      decoded_ms.push_back(ms);
    }
  }
  auto summary = [](std::vector<double> v) {
    if (v.empty()) return std::string("none");
    std::sort(v.begin(), v.end());
    char text[160];
    snprintf(text, sizeof text, "%zu, median %.2f ms, 99th %.2f ms, slowest %.2f ms", v.size(), v[v.size() / 2],
             v[v.size() * 99 / 100], v.back());
    return std::string(text);
  };
  printf("mutated TIFFs within the budget: %d of 500 (%s)\n", within,
         AllocationPeak::Counting() ? "allocated bytes counted" : "peak resident size");
  printf("refused as too large: %s; the most any refusal held: %lld bytes\n", summary(refused_ms).c_str(),
         static_cast<long long>(most_refused));
  printf("other outcomes (decoded, corrupt, unsupported): %s\n", summary(decoded_ms).c_str());
  // The mix reaches the budget check often.
  EXPECT_GT(refused_ms.size(), 150u);
}

TEST(ImageIoLimits, ReducedPngAndTiffDecodesAreTheBlockMeansOfTheFullDecode) {
  TempDir dir;
  for (PixelLayout stored : {PixelLayout::RGB, PixelLayout::RGBA}) {
    // Sizes that leave partial blocks at the right and bottom for every factor.
    const PixelBuffer src = testing::Synthetic(203, 131, stored);
    const std::string plain = dir.File("plain.png"), interlaced = dir.File("interlaced.png"), tif = dir.File("a.tif");
    ASSERT_TRUE(WritePngWithLibpng(plain, src, false));
    ASSERT_TRUE(WritePngWithLibpng(interlaced, src, true));
    ASSERT_TRUE(WriteTiff(tif, src).ok());
    for (const std::string &path : {plain, interlaced, tif}) {
      for (PixelLayout layout : {PixelLayout::RGB, PixelLayout::RGBA}) {
        DecodeOptions options;
        options.layout = layout;
        Result<PixelBuffer> full = ReadImage(path, options);
        ASSERT_TRUE(full.ok()) << full.status.message;
        for (int f : {2, 4, 8}) {
          SCOPED_TRACE(path + " stored " + std::to_string(int(stored)) + " layout " + std::to_string(int(layout)) +
                       " factor " + std::to_string(f));
          options.reduction = f;
          Result<PixelBuffer> reduced = ReadImage(path, options);
          ASSERT_TRUE(reduced.ok()) << reduced.status.message;
          EXPECT_TRUE(testing::SamePixels(reduced.value, SlowBlockMeans(full.value, uint32_t(f))));
        }
      }
    }
  }
}

TEST(ImageIoLimits, ReducedDecodesOfLargePngAndTiffHoldAFractionOfThePicture) {
  TempDir dir;
  // 6000 × 4000: 72 MB as RGB, 96 MB as RGBA.
  const uint32_t w = 6000, h = 4000;
  const std::string png = dir.File("large.png"), tif = dir.File("large.tif");
  ASSERT_TRUE(WriteBlankGreyPng(png, w, h));
  {
    Result<PixelBuffer> rows = PixelBuffer::Create(w, h, PixelLayout::RGB);
    ASSERT_TRUE(rows.ok());
    ASSERT_TRUE(WriteTiff(tif, rows.value).ok());
  }
  for (const std::string &path : {png, tif}) {
    SCOPED_TRACE(path);
    DecodeOptions options;
    options.layout = PixelLayout::RGBA;
    options.reduction = 8;
    ASSERT_TRUE(ResetPeakResident());
    const long before = PeakResidentKb();
    Result<PixelBuffer> r = ReadImage(path, options);
    const long grown_kb = PeakResidentKb() - before;
    ASSERT_TRUE(r.ok()) << r.status.message;
    EXPECT_EQ(r.value.width(), 750u);
    EXPECT_EQ(r.value.height(), 500u);
    EXPECT_LT(grown_kb, 24 * 1024) << "the full picture is " << (size_t{w} * h * 4) / 1024 << " kB";
  }
}

}  // namespace
}  // namespace imageio
