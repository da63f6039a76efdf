// Bad files are refused with a code, never a crash or a huge allocation: truncated files, headers
// claiming huge sizes, files that are no images, and damaged bytes anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::JpegClaiming;
using testing::Put16;
using testing::Put32;
using testing::TempDir;
using testing::TestData;

// Builds image files in memory that are cut short, filled with noise or claim sizes their data
// cannot back, and checks which code the layer answers with. Byte builders write PNG, TIFF and BMP
// headers by hand with any width and height, so a file of a few hundred bytes can claim billions
// of pixels. A table pairs such bytes with the expected file type, property code and decode code,
// and one loop runs them through the public calls. Further tests cover paths that are no regular
// files, the caller's own pixel limit, and random damage to small valid files.
std::vector<uint8_t> Head(const std::vector<uint8_t> &bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

// Bitwise CRC-32 with the reflected polynomial, starting from all ones and complemented at the
// end, as PNG chunks require. With the right checksum in place, a PNG built here is judged by its
// header values and not by a CRC mismatch.
uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Most significant byte first, the order PNG uses: 100000 goes out as 00 01 86 A0. Put32 serves
// the little-endian TIFF and BMP builders instead.
void PutBe32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void PutChunk(std::vector<uint8_t> &v, const std::vector<uint8_t> &type_and_data) {
  // The length field counts the data alone, so the four type bytes are taken off: IHDR passes 17
  // bytes and states 13. The input must hold at least those four bytes, or the subtraction wraps.
  // The checksum covers type and data but not the length.
  PutBe32(v, uint32_t(type_and_data.size() - 4));
  v.insert(v.end(), type_and_data.begin(), type_and_data.end());
  PutBe32(v, Crc32(type_and_data.data(), type_and_data.size()));
}

// A PNG whose header claims w × h RGB pixels, followed by a few bytes of image data.
std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PutChunk(v, ihdr);
  PutChunk(v, {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
  PutChunk(v, {'I', 'E', 'N', 'D'});
  return v;
}

// A little-endian TIFF whose directory claims w × h grey pixels in one 16-byte strip.
std::vector<uint8_t> TiffClaiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v = {'I', 'I', 42, 0};
  Put32(v, 8);
  const uint16_t n = 9;
  // The strip starts right behind the directory: 8 header bytes, 2 for the entry count, 9 × 12 for
  // the entries and 4 for the next-directory offset give 122. Adding an entry below means raising
  // n too.
  const uint32_t data_at = 8 + 2 + n * 12 + 4;
  Put16(v, n);
  // A directory entry takes 12 bytes: tag, type, a count of 1 and a four-byte value field. A
  // 16-bit value (type 3) sits in the first two bytes of that field, so two zero bytes follow it.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    Put16(v, tag), Put16(v, type), Put32(v, 1);
    if (type == 3)
      Put16(v, uint16_t(value)), Put16(v, 0);
    else
      Put32(v, value);
  };
  // Entries go in ascending tag order, as TIFF demands of a directory.
  entry(256, 4, w);
  entry(257, 4, h);
  entry(258, 3, 8);
  entry(259, 3, 1);
  entry(262, 3, 1);
  entry(273, 4, data_at);
  entry(277, 3, 1);
  // Rows per strip equal to the height makes the image a single strip, whatever height is claimed,
  // while the byte count below stays at 16.
  entry(278, 4, h);
  entry(279, 4, 16);
  Put32(v, 0);
  v.resize(v.size() + 16, 0x80);
  return v;
}

// The pixels start at 54, behind a 14-byte file header and a 40-byte info header, and 64 pixel
// bytes follow whatever size is claimed. The table expects Corrupt, not TooLarge, for the 100000 ×
// 100000 claim.
std::vector<uint8_t> BmpClaiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v = {'B', 'M'};
  Put32(v, 54 + 64), Put32(v, 0), Put32(v, 54);
  Put32(v, 40), Put32(v, w), Put32(v, h), Put16(v, 1), Put16(v, 24);
  Put32(v, 0), Put32(v, 0), Put32(v, 0), Put32(v, 0), Put32(v, 0), Put32(v, 0);
  v.resize(v.size() + 64, 0x33);
  return v;
}

// The frame stays 8 × 8 while the screen takes any size. The decoded image has the screen's size,
// so 65535 × 65535 is over the pixel limit although only 64 indices are stored.
std::vector<uint8_t> SmallGif(uint16_t screen_w, uint16_t screen_h) {
  testing::GifFrame f;
  f.width = 8, f.height = 8;
  f.indices.assign(64, 1);
  return testing::MakeGif(screen_w, screen_h, {0, 0, 0, 255, 255, 255}, {f});
}

// A fixed seed gives the same bytes on every run. n must be at least 1, since the first byte is
// overwritten.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  v[0] = 0;  // never a magic number by chance
  return v;
}

std::vector<uint8_t> SmallBmp() {
  std::vector<uint8_t> v = BmpClaiming(4, 4);  // 4 × 4 × 3 = 48 bytes of pixels, 64 present
  return v;
}

TEST(ImageIoBadFiles, RefusedCleanly) {
  TempDir dir;
  const std::vector<uint8_t> jpg = testing::ReadBytes(TestData("grace_hopper.jpg"));
  const std::vector<uint8_t> png = testing::ReadBytes(TestData("astronaut.png"));
  ASSERT_TRUE(WriteTiff(dir.File("good.tif"), ReadImage(TestData("grace_hopper.jpg")).value).ok());
  const std::vector<uint8_t> tif = testing::ReadBytes(dir.File("good.tif"));
  const std::vector<uint8_t> gif = SmallGif(8, 8);
  const std::vector<uint8_t> bmp = SmallBmp();
  ASSERT_TRUE(!jpg.empty() && !png.empty() && !tif.empty());

  const Code Ok = Code::Ok;
  // Properties and decode have separate codes because a readable header can precede bad pixels:
  // half.jpg gives Ok and then Corrupt, huge.png Ok and then TooLarge.
  const struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    Code properties;  // of ReadProperties
    Code decode;      // of ReadImage, in both layouts and reduced
    FileType type;    // of DetectFileType
  } cases[] = {
      {"empty.jpg", {}, Code::NotAnImage, Code::NotAnImage, FileType::Unknown},
      {"random.png", Noise(4096, 1), Code::NotAnImage, Code::NotAnImage, FileType::Unknown},
      {"text.jpg", {'n', 'o', ' ', 'p', 'h', 'o', 't', 'o', '\n'}, Code::NotAnImage, Code::NotAnImage, FileType::Unknown},
      {"half.jpg", Head(jpg, jpg.size() / 2), Ok, Code::Corrupt, FileType::JPEG},
      {"header_cut.jpg", Head(jpg, 20), Code::Corrupt, Code::Corrupt, FileType::JPEG},
      {"half.png", Head(png, png.size() / 2), Ok, Code::Corrupt, FileType::PNG},
      {"header_cut.png", Head(png, 20), Code::Corrupt, Code::Corrupt, FileType::PNG},
      {"half.tif", Head(tif, tif.size() / 2), Code::Corrupt, Code::Corrupt, FileType::TIFF},
      {"half.gif", Head(gif, gif.size() - 30), Ok, Code::Corrupt, FileType::GIF},
      {"half.bmp", Head(bmp, 54 + 20), Code::Corrupt, Code::Corrupt, FileType::BMP},
      {"huge.png", PngClaiming(100000, 100000), Ok, Code::TooLarge, FileType::PNG},
      {"huge.jpg", JpegClaiming(65500, 65500), Ok, Code::TooLarge, FileType::JPEG},
      {"huge.tif", TiffClaiming(100000, 100000), Ok, Code::TooLarge, FileType::TIFF},
      {"huge.bmp", BmpClaiming(100000, 100000), Code::Corrupt, Code::Corrupt, FileType::BMP},
      {"huge.gif", SmallGif(65535, 65535), Ok, Code::TooLarge, FileType::GIF},
      {"zero_width.bmp", BmpClaiming(0, 4), Code::Corrupt, Code::Corrupt, FileType::BMP},
      {"zero_size.png", PngClaiming(0, 0), Code::Corrupt, Code::Corrupt, FileType::PNG},
      {"random.nef", Noise(4096, 2), Code::NotAnImage, Code::NotAnImage, FileType::Raw},
      // The content decides, not the extension.
      {"png_named.jpg", png, Ok, Ok, FileType::PNG},
      {"jpeg_named.tif", jpg, Ok, Ok, FileType::JPEG},
      {"jpeg_named.nef", jpg, Ok, Ok, FileType::JPEG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    EXPECT_EQ(DetectFileType(path), c.type);
    Result<ImageProperties> p = ReadProperties(path);
    EXPECT_EQ(p.status.code, c.properties) << p.status.message;
    if (!p.ok()) {
      EXPECT_NE(p.status.message.find(c.name), std::string::npos) << p.status.message;
    }
    for (PixelLayout layout : {PixelLayout::RGB, PixelLayout::RGBA}) {
      // The limit holds for the stored size: 100000 × 100000 reduced by 8 would be 156 million
      // pixels, under the 200 million allowed, yet TooLarge is still expected.
      for (int reduction : {1, 8}) {
        DecodeOptions options;
        options.layout = layout;
        options.reduction = reduction;
        Result<PixelBuffer> r = ReadImage(path, options);
        EXPECT_EQ(r.status.code, c.decode) << r.status.message;
        // The buffer is empty exactly when the decode failed, so no partial picture comes along
        // with an error.
        EXPECT_EQ(r.value.empty(), !r.ok());
      }
    }
  }
}

// A missing file, a directory, an empty path and a FIFO give CannotOpen from the calls that return
// a status; DetectFileType has none and says Unknown. The FIFO has no writer, so a blocking open
// for reading would hang the test.
TEST(ImageIoBadFiles, PathsThatAreNoFiles) {
  TempDir dir;
  // A FIFO is refused at once, not waited on.
  ASSERT_EQ(mkfifo(dir.File("fifo.jpg").c_str(), 0644), 0);
  for (const std::string &path : {dir.File("missing.jpg"), dir.path(), std::string(""), dir.File("fifo.jpg")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadProperties(path).status.code, Code::CannotOpen);
    EXPECT_EQ(ReadImage(path).status.code, Code::CannotOpen);
    EXPECT_EQ(ReadMetadata(path).status.code, Code::CannotOpen);
    EXPECT_EQ(DetectFileType(path), FileType::Unknown);
  }
}

TEST(ImageIoBadFiles, CallerLimitOnPixels) {
  DecodeOptions options;
  // The photo has 512 × 600 = 307200 pixels and the limit is inclusive: 307199 refuses it, 307200
  // lets it through.
  options.max_pixels = 512 * 600 - 1;
  EXPECT_EQ(ReadImage(TestData("grace_hopper.jpg"), options).status.code, Code::TooLarge);
  options.max_pixels = 512 * 600;
  EXPECT_TRUE(ReadImage(TestData("grace_hopper.jpg"), options).ok());
  // 65536 × 32768 is 2^31 pixels, or 8 GiB as RGBA, above both the pixel and the byte limit.
  EXPECT_EQ(PixelBuffer::Create(1u << 16, 1u << 15, PixelLayout::RGBA).status.code, Code::TooLarge);
  EXPECT_EQ(PixelBuffer::Create(0, 5, PixelLayout::RGB).status.code, Code::InvalidArgument);
}

// Damaged bytes anywhere in small files of every kind: each decode ends in pixels of a sane size
// or a clean code. The sanitizers watch for anything else.
TEST(ImageIoBadFiles, DamagedBytesNeverCrash) {
  TempDir dir;
  const PixelBuffer src = testing::Synthetic(40, 24, PixelLayout::RGBA);
  for (const char *name : {"s.jpg", "s.png", "s.tif"})
    ASSERT_TRUE(WriteImage(dir.File(name), src, WriteTypeForPath(name)).ok());
  ASSERT_TRUE(testing::WriteBytes(dir.File("s.gif"), SmallGif(8, 8)));
  ASSERT_TRUE(testing::WriteBytes(dir.File("s.bmp"), SmallBmp()));
  // One seeded generator serves the whole loop, so the damage of a trial depends on the draws
  // before it; changing the list of names or the trial count alters later trials.
  std::mt19937 rng(5);
  int refused = 0, decoded = 0;
  for (const char *name : {"s.jpg", "s.png", "s.tif", "s.gif", "s.bmp"}) {
    const std::vector<uint8_t> good = testing::ReadBytes(dir.File(name));
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<uint8_t> bad = good;
      const int flips = 1 + int(rng() % 4);
      // A new value may equal the old one and positions may repeat, so a trial can leave the file
      // intact.
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = uint8_t(rng());
      // Trials 0, 3, 6 and so on also lose their tail; the new length runs from 0 to one less than
      // the full size, so an empty file is possible.
      if (trial % 3 == 0) bad.resize(rng() % bad.size());
      const std::string path = dir.File(std::string("bad_") + name);
      ASSERT_TRUE(testing::WriteBytes(path, bad));
      // The result is dropped: damage may or may not spoil the header, and the call only has to
      // return.
      ReadProperties(path);
      Result<PixelBuffer> r = ReadImage(path, PixelLayout::RGBA);
      if (r.ok()) {
        ++decoded;
        // Damage can hit a size field, so the decoded size need not match the source; up to
        // 1048576 pixels passes.
        EXPECT_LE(uint64_t{r.value.width()} * r.value.height(), uint64_t{1} << 20) << name << " trial " << trial;
      } else {
        ++refused;
        EXPECT_TRUE(r.value.empty());
        EXPECT_FALSE(r.status.message.empty());
      }
    }
  }
  // Both outcomes must occur among the 300 trials, or the loop would have tested only one of the
  // two branches.
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace imageio
