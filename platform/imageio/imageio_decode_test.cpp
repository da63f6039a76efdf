// Decoding: each kind gives the right size and pixels, checked against known images, files
// written by independent code (BMP and GIF byte by byte, TIFF through libtiff) and lossless
// round trips; reduced decodes; orientation transforms.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <jpeglib.h>

#include <random>
#include <utility>
#include <vector>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::MeanAbsDiff;
using testing::SamePixels;
using testing::Synthetic;
using testing::TempDir;
using testing::TestData;

// Checks decoded pixels against references that do not come from the decoder under test where
// possible: palettes and pixel values drawn from seeded generators, files assembled byte by byte
// or written with libtiff and libjpeg, and small tables worked out by hand. The usual path is to
// make the samples, write them to a temporary directory, read properties and pixels back, and
// compare. Lossless formats must match exactly, while JPEG and premultiplied TIFF get a tolerance.
// The read helper records a failed decode without ending the test, and hands on whatever buffer
// the result holds.
PixelBuffer MustRead(const std::string &path, PixelLayout layout = PixelLayout::RGB) {
  Result<PixelBuffer> r = ReadImage(path, layout);
  EXPECT_TRUE(r.ok()) << r.status.message;
  return std::move(r.value);
}

// What an RGB decode of an RGBA image gives: the image over black.
PixelBuffer OverBlack(const PixelBuffer &rgba) {
  PixelBuffer out = std::move(PixelBuffer::Create(rgba.width(), rgba.height(), PixelLayout::RGB).value);
  for (uint32_t y = 0; y < rgba.height(); ++y)
    for (uint32_t x = 0; x < rgba.width(); ++x) {
      const uint8_t *s = rgba.row(y) + x * 4;
      // Dividing as a double and rounding to nearest follows the rule ReadImage documents: colour
      // 201 at alpha 128 gives 100.89 and so 101, where integer division would give 100.
      for (int c = 0; c < 3; ++c) out.row(y)[x * 3 + c] = uint8_t(std::lround(s[c] * s[3] / 255.0));
    }
  return out;
}

TEST(ImageIoDecode, TestPhotosHaveTheirKnownSizeAndKind) {
  struct Case {
    const char *name;
    FileType type;
    uint32_t w, h;
  } cases[] = {{"grace_hopper.jpg", FileType::JPEG, 512, 600}, {"astronaut.png", FileType::PNG, 512, 512}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result<ImageProperties> p = ReadProperties(TestData(c.name));
    ASSERT_TRUE(p.ok()) << p.status.message;
    EXPECT_EQ(p.value.type, c.type);
    EXPECT_EQ(p.value.width, c.w);
    EXPECT_EQ(p.value.height, c.h);
    EXPECT_EQ(p.value.orientation, 1);
    EXPECT_EQ(p.value.channels, 3);
    EXPECT_EQ(p.value.bits_per_sample, 8);
    EXPECT_EQ(p.value.bits_per_pixel, 24);
    EXPECT_FALSE(p.value.has_alpha);
    for (PixelLayout layout : {PixelLayout::RGB, PixelLayout::RGBA}) {
      PixelBuffer img = MustRead(TestData(c.name), layout);
      EXPECT_EQ(img.width(), c.w);
      EXPECT_EQ(img.height(), c.h);
      EXPECT_EQ(img.stride_bytes() % 4, 0u);
      if (layout == PixelLayout::RGBA) {
        // Spot check of column 11 on every 37th row: byte 4 × 11 + 3 is its alpha, which must be
        // opaque because neither file stores any.
        for (uint32_t y = 0; y < img.height(); y += 37) EXPECT_EQ(img.row(y)[4 * 11 + 3], 255);
      }
    }
  }
}

// The JPEG decode written to PNG and TIFF reads back identical, in both layouts.
// A JPEG's rows land in the rows the caller lends, asked with the decoded size, the same pixels
// as a decode into a buffer of the layer's own; rows of another size or layout and other file
// types get the layer's own buffer (a turned photo too: ImageIoOrientation).
TEST(ImageIoDecode, JpegRowsLandInLentRows) {
  const std::string jpeg = TestData("grace_hopper.jpg");
  Result<PixelBuffer> plain = ReadImage(jpeg);
  ASSERT_TRUE(plain.ok());
  std::vector<uint8_t> lent;
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  // Makes a row callback that notes the size it was asked for and lends storage `dw` columns wider
  // than that, in the given layout. The callback outlives this call, so it holds `dw` and `layout`
  // by value, while `lent` and `asked` are shared with the test by reference.
  auto lend = [&](int dw, PixelLayout layout) {
    return [&, dw, layout](uint32_t w, uint32_t h) {
      asked.push_back({w, h});
      // The same stride rule as PixelBuffer, or the borrowed rows would run past the storage: 513
      // RGB pixels are 1539 bytes and take 1540. Assigning may move the storage, so lent.data() is
      // only meaningful after the decode has asked.
      lent.assign(((size_t(w + dw) * BytesPerPixel(layout) + 3) & ~size_t{3}) * h, 0);
      return PixelBuffer::Borrow(lent.data(), w + dw, h, layout);
    };
  };
  DecodeOptions into;
  into.rows = lend(0, PixelLayout::RGB);
  Result<PixelBuffer> got = ReadImage(jpeg, into);
  ASSERT_TRUE(got.ok());
  // Equal pointers prove that the decoder wrote straight into the lent rows and did not copy them.
  EXPECT_EQ(got.value.data(), lent.data());
  EXPECT_TRUE(SamePixels(got.value, plain.value));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(plain.value.width(), plain.value.height()));
  // Lets go of the borrowed buffer before the next callback resizes `lent`, which could leave it
  // pointing at freed rows.
  got.value = PixelBuffer();
  // Two offers the decoder must turn down: one column too wide in the right layout, then the right
  // size as RGBA when RGB was asked for.
  for (const auto &[dw, layout] : {std::pair{1, PixelLayout::RGB}, std::pair{0, PixelLayout::RGBA}}) {
    into.rows = lend(dw, layout);
    Result<PixelBuffer> own = ReadImage(jpeg, into);
    ASSERT_TRUE(own.ok());
    EXPECT_NE(own.value.data(), lent.data());
    EXPECT_TRUE(SamePixels(own.value, plain.value));
  }
  // Not a JPEG: never asked.
  asked.clear();
  // `into` still carries the last callback, and `asked` was emptied just above, so a single call
  // would show.
  Result<PixelBuffer> png = ReadImage(TestData("turned_smile.png"), into);
  ASSERT_TRUE(png.ok());
  EXPECT_TRUE(asked.empty());
}

TEST(ImageIoDecode, JpegDecodeSurvivesLosslessRoundTrips) {
  TempDir dir;
  PixelBuffer rgb = MustRead(TestData("grace_hopper.jpg"), PixelLayout::RGB);
  PixelBuffer rgba = MustRead(TestData("grace_hopper.jpg"), PixelLayout::RGBA);
  // Both layouts hold the same colours.
  EXPECT_EQ(MeanAbsDiff(rgb, rgba), 0.0);
  for (const char *name : {"copy.png", "copy.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    // Both files are written from the RGB buffer alone; reading them as RGBA has to agree with the
    // JPEG's own RGBA decode.
    ASSERT_TRUE(WriteImage(path, rgb, WriteTypeForPath(path)).ok());
    EXPECT_TRUE(SamePixels(MustRead(path, PixelLayout::RGB), rgb));
    EXPECT_TRUE(SamePixels(MustRead(path, PixelLayout::RGBA), rgba));
  }
}

// Images with alpha: RGBA keeps it exactly, RGB shows the image over black.
TEST(ImageIoDecode, AlphaRoundTripsAndRgbShowsOverBlack) {
  TempDir dir;
  // The odd width gives RGB rows padding: 67 × 3 = 201 bytes in a stride of 204. A mix-up of row
  // width and stride would shift the pixels.
  const PixelBuffer src = Synthetic(67, 41, PixelLayout::RGBA);
  const PixelBuffer over_black = OverBlack(src);
  for (const char *name : {"alpha.png", "alpha.tiff"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    ASSERT_TRUE(WriteImage(path, src, WriteTypeForPath(path)).ok());
    Result<ImageProperties> p = ReadProperties(path);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p.value.has_alpha);
    EXPECT_EQ(p.value.channels, 4);
    PixelBuffer back = MustRead(path, PixelLayout::RGBA);
    if (std::string(name) == "alpha.png") {
      EXPECT_TRUE(SamePixels(back, src));
    } else {  // TIFF
      // libtiff hands out premultiplied colours; turning them back is exact only where alpha is
      // 0 or 255, elsewhere within the premultiplication's rounding (255 / alpha levels).
      for (uint32_t y = 0; y < src.height(); ++y)
        for (uint32_t x = 0; x < src.width(); ++x) {
          const uint8_t *s = src.row(y) + x * 4, *b = back.row(y) + x * 4;
          ASSERT_EQ(b[3], s[3]);
          // At alpha 0 the premultiplied colour is 0 and the original is lost, so there is nothing
          // to compare; the tolerance below would also divide by zero.
          if (s[3] == 0) continue;
          // The tolerance grows as alpha falls, because one premultiplied level then spans more
          // original levels: 2 at alpha 255, 6 at alpha 51.
          for (int c = 0; c < 3; ++c) ASSERT_NEAR(b[c], s[c], 255.0 / s[3] + 1) << x << "," << y;
        }
    }
    PixelBuffer rgb = MustRead(path, PixelLayout::RGB);
    ASSERT_EQ(rgb.layout(), PixelLayout::RGB);
    // Compared by the mean, with room for a few values that differ by rounding after the TIFF's
    // premultiplication.
    EXPECT_LE(MeanAbsDiff(rgb, over_black), 0.01);
  }
}

// A TIFF file written directly with libtiff.
bool WriteTiffWithLibtiff(const std::string &path, uint32_t w, uint32_t h, int spp, int bps, int photometric,
                          int orientation, const std::vector<uint8_t> &rows, const uint16_t *colormap = nullptr) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Seven rows a strip splits the 9-row test images into strips of 7 and 2 rows, so the decode has
  // to cross a strip boundary and handle a short last strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
  // libtiff takes three separate tables, so the array holds 256 reds, then 256 greens, then 256
  // blues.
  if (colormap) TIFFSetField(tif, TIFFTAG_COLORMAP, colormap, colormap + 256, colormap + 512);
  // Rows in `rows` are packed without padding: 13 pixels of three 16-bit samples take 78 bytes.
  // The division drops any remainder, so a row must fill whole bytes.
  const size_t row_bytes = size_t{w} * spp * bps / 8;
  bool ok = true;
  // Rows go in order from the top, as compressed strips require. A failed row ends the loop, and
  // the file is still closed before the result is returned.
  for (uint32_t y = 0; y < h && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t *>(rows.data()) + row_bytes * y, y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

TEST(ImageIoDecode, TiffKindsFromLibtiff) {
  TempDir dir;
  const uint32_t w = 13, h = 9;
  std::mt19937 rng(7);
  std::vector<uint8_t> grey(w * h), rgb16(size_t{w} * h * 6), pal(w * h);
  for (auto &v : grey) v = uint8_t(rng());
  for (auto &v : rgb16) v = uint8_t(rng());
  // Indices stay within 0 to 3, the only colormap entries that get a colour.
  for (auto &v : pal) v = uint8_t(rng() % 4);
  uint16_t colormap[768] = {};
  const uint8_t colours[4][3] = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {90, 90, 250}};
  // Colormap entries are 16-bit. Multiplying by 257 repeats the byte, so 10 becomes 2570 and 255
  // becomes 65535, and scaling back to 8 bits returns the exact colour.
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) colormap[c * 256 + i] = uint16_t(colours[i][c] * 257);

  ASSERT_TRUE(WriteTiffWithLibtiff(dir.File("grey.tif"), w, h, 1, 8, PHOTOMETRIC_MINISBLACK, 1, grey));
  ASSERT_TRUE(WriteTiffWithLibtiff(dir.File("rgb16.tif"), w, h, 3, 16, PHOTOMETRIC_RGB, 1, rgb16));
  ASSERT_TRUE(WriteTiffWithLibtiff(dir.File("palette.tif"), w, h, 1, 8, PHOTOMETRIC_PALETTE, 1, pal, colormap));

  PixelBuffer g = MustRead(dir.File("grey.tif"));
  PixelBuffer c16 = MustRead(dir.File("rgb16.tif"));
  PixelBuffer p = MustRead(dir.File("palette.tif"));
  ASSERT_EQ(g.width(), w);
  ASSERT_EQ(c16.height(), h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *gp = g.row(y) + x * 3, *cp = c16.row(y) + x * 3, *pp = p.row(y) + x * 3;
      const size_t i = size_t{y} * w + x;
      EXPECT_TRUE(gp[0] == grey[i] && gp[1] == grey[i] && gp[2] == grey[i]);
      // 16-bit samples (native order in memory) scaled to 8 bits, rounded.
      for (int c = 0; c < 3; ++c) {
        // Adding 32767, half the divisor, rounds to nearest: 32768 scales to 127.5 and gives 128,
        // where plain integer division would give 127.
        const uint32_t v16 = rgb16[i * 6 + c * 2] | rgb16[i * 6 + c * 2 + 1] << 8;
        EXPECT_EQ(cp[c], (v16 * 255 + 32767) / 65535);
      }
      for (int c = 0; c < 3; ++c) EXPECT_EQ(pp[c], colours[pal[i]][c]);
    }
  Result<ImageProperties> props = ReadProperties(dir.File("rgb16.tif"));
  ASSERT_TRUE(props.ok());
  // Properties tell the stored depth, 3 × 16 = 48 bits a pixel, although the decode hands out
  // 8-bit samples.
  EXPECT_EQ(props.value.bits_per_sample, 16);
  EXPECT_EQ(props.value.bits_per_pixel, 48);
}

// BMP files of every supported layout, written byte by byte here.
struct BmpCase {
  const char *label;
  int bpp;
  int header;           // 12, 40 or 124
  // Rows run from the top of the picture down, which the file marks with a negative height.
  bool top_down;
  uint32_t compression; // 0 plain, 3 bit fields
  // All zero for the plain layouts, where the test falls back on the format's usual masks. A zero
  // alpha mask means the pixels come out opaque.
  uint32_t masks[4];    // red, green, blue, alpha for bit fields
};

// `values` holds one number per pixel, top row first: a palette index up to 8 bits, otherwise the
// packed pixel as stored. The palette is three bytes an entry, blue first. The test keeps both as
// the reference for what the decoder must return.
std::vector<uint8_t> MakeBmp(const BmpCase &c, uint32_t w, uint32_t h, const std::vector<uint32_t> &values,
                             const std::vector<uint8_t> &palette_bgr) {
  using testing::Put16;
  using testing::Put32;
  // BMP rows are padded to 32 bits: 5 pixels at 24 bits are 15 bytes and take 16, 18 pixels at 1
  // bit take 4.
  const uint32_t row_bytes = (w * c.bpp + 31) / 32 * 4;
  const uint32_t colours = c.bpp <= 8 ? uint32_t(palette_bgr.size() / 3) : 0;
  // The 12-byte core header goes with three-byte palette entries; the later headers add a fourth
  // byte, written as zero below.
  const uint32_t entry = c.header == 12 ? 3 : 4;
  // Behind a 40-byte header the three masks are a block of their own and push the pixels back by
  // 12 bytes. The 124-byte header has room for them inside, so nothing is added.
  const uint32_t masks = c.header == 40 && c.compression == 3 ? 12 : 0;
  // For 8 bits with a 40-byte header this is 14 + 40 + 256 × 4 = 1078; for the 565 case 14 + 40 +
  // 12 = 66.
  const uint32_t offset = 14 + c.header + masks + colours * entry;
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, offset + row_bytes * h);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, c.header);
  if (c.header == 12) {
    // The core header has 16-bit sizes and no fields for compression or resolution, which is why
    // the test skips the dpi check for it.
    Put16(b, w), Put16(b, h), Put16(b, 1), Put16(b, c.bpp);
  } else {
    // A top-down height is stored as its two's complement: 4 rows become 0xFFFFFFFC.
    Put32(b, w), Put32(b, c.top_down ? uint32_t(-int32_t(h)) : h), Put16(b, 1), Put16(b, c.bpp);
    Put32(b, c.compression), Put32(b, row_bytes * h), Put32(b, 2835), Put32(b, 2835);  // 72 dpi
    Put32(b, colours), Put32(b, 0);
    if (c.header == 124) {
      // The masks follow the first 40 header bytes directly, as the longer header lays them out;
      // the remaining fields are filled with zeros up to 124 bytes.
      for (int i = 0; i < 4; ++i) Put32(b, c.masks[i]);
      while (b.size() < 14 + 124) b.push_back(0);
    } else if (masks) {
      for (int i = 0; i < 3; ++i) Put32(b, c.masks[i]);
    }
  }
  for (size_t i = 0; i < palette_bgr.size(); i += 3) {
    b.insert(b.end(), palette_bgr.begin() + i, palette_bgr.begin() + i + 3);
    if (entry == 4) b.push_back(0);
  }
  for (uint32_t i = 0; i < h; ++i) {
    // Unless the file is top-down, its first row is the bottom of the picture: with 4 rows, file
    // row 0 holds image row 3.
    const uint32_t y = c.top_down ? i : h - 1 - i;
    std::vector<uint8_t> row(row_bytes, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = values[size_t{y} * w + x];
      const uint32_t bit = x * c.bpp;
      // Below 8 bits the leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4
      // and pixel 1 by 0, so the two share a byte; the OR keeps the neighbour already written.
      if (c.bpp < 8) row[bit / 8] |= uint8_t(v << (8 - c.bpp - bit % 8));
      // Whole-byte pixels go out low byte first, so a 24-bit value 0xRRGGBB lands as blue, green,
      // red. Below 8 bits the count is 0 and the loop does nothing.
      for (int k = 0; k < c.bpp / 8; ++k) row[x * (c.bpp / 8) + k] = uint8_t(v >> (8 * k));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Takes the field under a contiguous mask and stretches it to 0..255. Mask 0x07E0 shifts by 5 and
// has a maximum of 63, so a field of 32 gives 129.5 and rounds to 130. A zero mask must return
// early, since the search for its lowest set bit would find none.
uint8_t Scale(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  const uint32_t max = mask >> shift;
  return uint8_t(std::lround(((v & mask) >> shift) * 255.0 / max));
}

TEST(ImageIoDecode, BmpLayoutsWrittenByHand) {
  const BmpCase cases[] = {
      {"1-bit", 1, 40, false, 0, {}},
      {"4-bit", 4, 40, false, 0, {}},
      {"8-bit", 8, 40, false, 0, {}},
      {"8-bit core header", 8, 12, false, 0, {}},
      {"16-bit 555", 16, 40, false, 0, {}},
      {"16-bit 565 bit fields", 16, 40, false, 3, {0xF800, 0x07E0, 0x001F, 0}},
      {"24-bit", 24, 40, false, 0, {}},
      {"24-bit top-down", 24, 40, true, 0, {}},
      {"24-bit core header", 24, 12, false, 0, {}},
      {"32-bit plain", 32, 40, false, 0, {}},
      {"32-bit with alpha, v5 header", 32, 124, true, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
  };
  TempDir dir;
  std::mt19937 rng(11);
  for (const BmpCase &c : cases) {
    SCOPED_TRACE(c.label);
    // The widths leave different padding: at 24 bits the rows are 3, 15 and 54 bytes in strides of
    // 4, 16 and 56. At 1 bit, 18 pixels spill into a third byte. The heights come out as 4, 4 and
    // 5.
    for (uint32_t w : {1u, 5u, 18u}) {
      const uint32_t h = 3 + w % 4;
      std::vector<uint8_t> palette;
      // The palette is filled for each index the depth can express, so no random index falls
      // outside it.
      if (c.bpp <= 8)
        for (uint32_t i = 0; i < (1u << c.bpp) * 3; ++i) palette.push_back(uint8_t(rng()));
      std::vector<uint32_t> values(size_t{w} * h);
      // Values are cut to the pixel's depth. 32 bits is a case of its own because shifting a
      // 32-bit 1 by 32 is undefined.
      for (auto &v : values) v = c.bpp <= 8 ? rng() % (1u << c.bpp) : c.bpp == 32 ? rng() : rng() & ((1u << c.bpp) - 1);
      const std::string path = dir.File(std::string(c.label) + std::to_string(w) + ".bmp");
      ASSERT_TRUE(testing::WriteBytes(path, MakeBmp(c, w, h, values, palette)));
      Result<ImageProperties> p = ReadProperties(path);
      ASSERT_TRUE(p.ok()) << p.status.message;
      EXPECT_EQ(p.value.type, FileType::BMP);
      EXPECT_EQ(p.value.width, w);
      EXPECT_EQ(p.value.height, h);
      EXPECT_EQ(p.value.bits_per_pixel, c.bpp);
      if (c.header != 12) {
        // 2835 pixels per metre is 72.009 dpi, just inside this tolerance.
        EXPECT_NEAR(p.value.dpi_x, 72.0, 0.01);
      }
      PixelBuffer img = MustRead(path, PixelLayout::RGBA);
      ASSERT_EQ(img.width(), w);
      ASSERT_EQ(img.height(), h);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = values[size_t{y} * w + x];
          uint8_t want[4] = {0, 0, 0, 255};
          if (c.bpp <= 8) {
            // The palette is stored blue first, so red is read from byte 2 of the entry and blue
            // from byte 0.
            for (int k = 0; k < 3; ++k) want[k] = palette[v * 3 + 2 - k];
          } else if (c.bpp == 24) {
            want[0] = uint8_t(v >> 16), want[1] = uint8_t(v >> 8), want[2] = uint8_t(v);
          } else {
            // Without bit fields, 16-bit pixels are read as 5-5-5 and 32-bit ones as 8-8-8. The
            // alpha mask is then zero and `want` keeps 255, so the random top byte of a plain
            // 32-bit pixel must be ignored.
            const uint32_t m[4] = {c.compression ? c.masks[0] : c.bpp == 16 ? 0x7C00u : 0xFF0000u,
                                   c.compression ? c.masks[1] : c.bpp == 16 ? 0x03E0u : 0xFF00u,
                                   c.compression ? c.masks[2] : c.bpp == 16 ? 0x001Fu : 0xFFu, c.masks[3]};
            for (int k = 0; k < 3; ++k) want[k] = Scale(v, m[k]);
            if (m[3]) want[3] = Scale(v, m[3]);
          }
          const uint8_t *got = img.row(y) + x * 4;
          ASSERT_EQ(memcmp(got, want, 4), 0) << "pixel " << x << "," << y << " of width " << w;
        }
    }
  }
}

TEST(ImageIoDecode, GifFirstFrameOnItsScreen) {
  TempDir dir;
  std::vector<uint8_t> palette;
  // The three channels run differently over the index, so a wrong index or swapped channels shows
  // up as a wrong colour.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    testing::GifFrame first;
    // The frame covers columns 3 to 39 and rows 2 to 24 of the 45 × 30 screen, leaving a bare
    // margin on each side.
    first.left = 3, first.top = 2, first.width = 37, first.height = 23;
    first.interlaced = interlaced;
    first.transparent = 5;
    std::mt19937 rng(3);
    for (int i = 0; i < 37 * 23; ++i) first.indices.push_back(uint8_t(rng()));
    testing::GifFrame second = first;  // a later frame must not show
    second.left = 0, second.top = 0;
    for (auto &v : second.indices) v = 9;
    const std::string path = dir.File(interlaced ? "i.gif" : "p.gif");
    ASSERT_TRUE(testing::WriteBytes(path, testing::MakeGif(45, 30, palette, {first, second})));

    Result<ImageProperties> p = ReadProperties(path);
    ASSERT_TRUE(p.ok()) << p.status.message;
    EXPECT_EQ(p.value.type, FileType::GIF);
    EXPECT_EQ(p.value.width, 45u);
    EXPECT_EQ(p.value.height, 30u);
    EXPECT_TRUE(p.value.has_alpha);
    PixelBuffer rgba = MustRead(path, PixelLayout::RGBA);
    PixelBuffer rgb = MustRead(path, PixelLayout::RGB);
    ASSERT_EQ(rgba.width(), 45u);
    ASSERT_EQ(rgba.height(), 30u);
    for (uint32_t y = 0; y < 30; ++y)
      for (uint32_t x = 0; x < 45; ++x) {
        // Screen outside the frame and pixels of the transparent index are expected as transparent
        // black, which over black is also the RGB answer; one `want` therefore serves both
        // layouts.
        uint8_t want[4] = {0, 0, 0, 0};
        if (x >= 3 && x < 40 && y >= 2 && y < 25) {
          // Moves from screen to frame position: screen pixel (4, 3) is frame pixel (1, 1), index
          // 38. The indices are kept in picture order for both files, so the interlaced one must
          // decode to the same rows.
          const uint8_t i = first.indices[(y - 2) * 37 + (x - 3)];
          if (i != 5) memcpy(want, &palette[i * 3], 3), want[3] = 255;
        }
        ASSERT_EQ(memcmp(rgba.row(y) + x * 4, want, 4), 0) << x << "," << y;
        ASSERT_EQ(memcmp(rgb.row(y) + x * 3, want, 3), 0) << x << "," << y;
      }
  }
}

// Reduced decodes: sizes round up, and the pixels are the full decode averaged down (JPEG's
// scaled DCT is not a box filter, so it gets a tolerance).
TEST(ImageIoDecode, ReducedDecodes) {
  TempDir dir;
  PixelBuffer full = MustRead(TestData("grace_hopper.jpg"));
  const std::string png = dir.File("g.png");
  // Storing the full decode losslessly gives the box average the same source picture as the JPEG's
  // scaled decode, so the two can be compared.
  ASSERT_TRUE(WritePng(png, full).ok());
  struct Case {
    int reduction;
    uint32_t w, h;
  } cases[] = {{2, 256, 300}, {4, 128, 150}, {8, 64, 75}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reduction);
    DecodeOptions options;
    options.reduction = c.reduction;
    Result<PixelBuffer> jpeg = ReadImage(TestData("grace_hopper.jpg"), options);
    Result<PixelBuffer> box = ReadImage(png, options);
    ASSERT_TRUE(jpeg.ok() && box.ok());
    EXPECT_EQ(jpeg.value.width(), c.w);
    EXPECT_EQ(jpeg.value.height(), c.h);
    EXPECT_EQ(box.value.width(), c.w);
    EXPECT_EQ(box.value.height(), c.h);
    // Measured 0.38 to 0.53 levels on this photo; a misplaced block row gives several levels.
    EXPECT_LT(MeanAbsDiff(jpeg.value, box.value), 1.0);
  }
  // The box reduction of odd sizes: 5 × 3 by 2 gives 3 × 2, edge blocks averaging what they cover.
  PixelBuffer small = std::move(PixelBuffer::Create(5, 3, PixelLayout::RGB).value);
  // Red alone carries numbers, from 0 to 140 in steps of 10, row by row; green and blue stay zero.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) small.row(y)[x * 3] = uint8_t(10 * (y * 5 + x));
  ASSERT_TRUE(WritePng(dir.File("s.png"), small).ok());
  DecodeOptions half;
  half.reduction = 2;
  Result<PixelBuffer> r = ReadImage(dir.File("s.png"), half);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.width(), 3u);
  ASSERT_EQ(r.value.height(), 2u);
  // Traced: (0 + 10 + 50 + 60) / 4 = 30 for a full block, (40 + 90) / 2 = 65 at the right edge,
  // (100 + 110) / 2 = 105 at the bottom, and 140 alone in the corner. Dividing by 4 at the edges
  // would darken them.
  const uint8_t want[2][3] = {{30, 50, 65}, {105, 125, 140}};  // 2 × 2, 2 × 1, 1 × 2 and 1 × 1 blocks
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(r.value.row(y)[x * 3], want[y][x]) << x << "," << y;
  DecodeOptions bad;
  // Only 1, 2, 4 and 8 are reductions; 3 is refused as a bad argument and not rounded to a
  // neighbour.
  bad.reduction = 3;
  EXPECT_EQ(ReadImage(png, bad).status.code, Code::InvalidArgument);
}

// A JPEG written directly with libjpeg from 1 (grey) or 4 (CMYK) components per pixel.
bool WriteJpegWithLibjpeg(const std::string &path, uint32_t w, uint32_t h, J_COLOR_SPACE space, int components,
                          const std::vector<uint8_t> &samples) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // The defaults are chosen from the input colour space, so that has to be set first; quality and
  // colour space then adjust them and must come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Keeps the four inks as the file's own components, with no conversion to YCCK.
  if (space == JCS_CMYK) jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t *>(samples.data()) + size_t{cinfo.next_scanline} * w * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Closing comes after jpeg_finish_compress, which still writes the end of the file; the result
  // of fclose tells of bytes that could not be flushed.
  return fclose(f) == 0;
}

TEST(ImageIoDecode, GreyAndCmykJpegs) {
  TempDir dir;
  const uint32_t w = 48, h = 32;
  std::vector<uint8_t> grey(w * h), cmyk(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      grey[y * w + x] = uint8_t(x * 5 + y);
      // Left half full cyan ink, right half full black ink. libjpeg marks CMYK files with the
      // Adobe segment, whose convention stores 255 for no ink.
      uint8_t *p = &cmyk[(size_t{y} * w + x) * 4];
      p[0] = x < w / 2 ? 0 : 255, p[1] = 255, p[2] = 255, p[3] = x < w / 2 ? 255 : 0;
    }
  ASSERT_TRUE(WriteJpegWithLibjpeg(dir.File("grey.jpg"), w, h, JCS_GRAYSCALE, 1, grey));
  ASSERT_TRUE(WriteJpegWithLibjpeg(dir.File("cmyk.jpg"), w, h, JCS_CMYK, 4, cmyk));

  Result<ImageProperties> gp = ReadProperties(dir.File("grey.jpg"));
  ASSERT_TRUE(gp.ok());
  EXPECT_EQ(gp.value.channels, 1);
  EXPECT_EQ(gp.value.bits_per_pixel, 8);
  PixelBuffer g = MustRead(dir.File("grey.jpg"));
  double diff = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *p = g.row(y) + x * 3;
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
      // Summed over the picture, since single pixels may be off by more than the average allows.
      diff += std::abs(int(p[0]) - grey[y * w + x]);
    }
  EXPECT_LT(diff / (w * h), 1.0);  // quality 100: off by rounding only

  Result<ImageProperties> cp = ReadProperties(dir.File("cmyk.jpg"));
  ASSERT_TRUE(cp.ok());
  EXPECT_EQ(cp.value.channels, 4);
  PixelBuffer c = MustRead(dir.File("cmyk.jpg"), PixelLayout::RGBA);
  // Away from the edge between the halves: full cyan is (0, 255, 255), full black (0, 0, 0).
  const uint8_t *cyan = c.row(h / 2) + 8 * 4, *black = c.row(h / 2) + (w - 8) * 4;
  // Three levels of slack a channel for the lossy coding; the sum of 9 for black below allows the
  // same.
  EXPECT_LE(cyan[0], 3);
  EXPECT_GE(cyan[1], 252);
  EXPECT_GE(cyan[2], 252);
  EXPECT_EQ(cyan[3], 255);
  EXPECT_LE(black[0] + black[1] + black[2], 9);
}

TEST(ImageIoOrientation, TransformsMatchTheTables) {
  // Stored 3 × 2: values 0..5 row by row.
  PixelBuffer stored = std::move(PixelBuffer::Create(3, 2, PixelLayout::RGB).value);
  // Only red carries the numbers: the top row is 0 1 2, the bottom row 3 4 5. Six distinct values
  // make a misplaced pixel visible.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) stored.row(y)[x * 3] = uint8_t(y * 3 + x);
  // Upright images of each orientation, row by row.
  const std::vector<std::vector<int>> upright[9] = {
      {},
      {{0, 1, 2}, {3, 4, 5}},
      {{2, 1, 0}, {5, 4, 3}},
      {{5, 4, 3}, {2, 1, 0}},
      {{3, 4, 5}, {0, 1, 2}},
      {{0, 3}, {1, 4}, {2, 5}},
      {{3, 0}, {4, 1}, {5, 2}},  // 6: top row is the stored left column read bottom to top
      {{5, 2}, {4, 1}, {3, 0}},
      {{2, 5}, {1, 4}, {0, 3}},
  };
  // The table's entry 0 is an empty filler, so the orientation number indexes it directly.
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    Result<PixelBuffer> up = ApplyOrientation(stored, o);
    ASSERT_TRUE(up.ok());
    // Orientations 5 to 8 turn the 3 × 2 picture into 2 wide and 3 high, so the size is asserted
    // before the pixels are indexed.
    ASSERT_EQ(up.value.height(), upright[o].size());
    ASSERT_EQ(up.value.width(), upright[o][0].size());
    for (uint32_t v = 0; v < up.value.height(); ++v)
      for (uint32_t u = 0; u < up.value.width(); ++u) EXPECT_EQ(up.value.row(v)[u * 3], upright[o][v][u]);
    // Undoing must return the stored picture. Orientations 6 and 8 are quarter turns that undo
    // each other, so an undo that merely applied the same transform again would pass for the rest
    // and fail here.
    Result<PixelBuffer> back = UndoOrientation(up.value, o);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(SamePixels(back.value, stored));
  }
  // Out-of-range values copy.
  EXPECT_TRUE(SamePixels(ApplyOrientation(stored, 9).value, stored));
  // 0 and 9 lie just outside the range on either side.
  EXPECT_TRUE(SamePixels(UndoOrientation(stored, 0).value, stored));
}

}  // namespace
}  // namespace imageio
