// Camera raw through libraw, on a small DNG made here with libtiff: a Bayer mosaic of three
// colour bands whose colour matrix makes the camera's space linear sRGB, so the developed image
// shows the same three bands. Also refused raw input.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <array>
#include <cmath>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::TempDir;

// Sets a tag whatever libtiff's calling convention for it (with or without a count).
template <typename T>
void SetArray(TIFF *tif, uint32_t tag, int count, const T *values) {
  const TIFFField *field = TIFFFieldWithTag(tif, tag);
  ASSERT_NE(field, nullptr) << tag;
  const int ok = TIFFFieldPassCount(field) ? TIFFSetField(tif, tag, count, values) : TIFFSetField(tif, tag, values);
  ASSERT_EQ(ok, 1) << tag;
}

constexpr uint32_t kW = 96, kH = 64;

// Linear sRGB of the three bands, left to right.
constexpr double kBands[3][3] = {{0.60, 0.05, 0.05}, {0.05, 0.50, 0.05}, {0.05, 0.05, 0.60}};

// With `preview`, the first directory holds a half-size plain yellow RGB preview and the mosaic
// goes into a sub-directory, as cameras lay out their DNG files.
void WriteDng(const std::string &path, int orientation, bool preview = false) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  if (preview) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW / 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH / 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH / 2);
    TIFFSetField(tif, TIFFTAG_MAKE, "Lumetta");
    TIFFSetField(tif, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumetta Synthetic");
    const uint8_t version[4] = {1, 4, 0, 0};
    SetArray(tif, TIFFTAG_DNGVERSION, 4, version);
    const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    SetArray(tif, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    SetArray(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    toff_t sub_ifd[1] = {0};
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub_ifd);
    std::vector<uint8_t> row(kW / 2 * 3);
    for (uint32_t x = 0; x < kW / 2; ++x) row[x * 3] = 255, row[x * 3 + 1] = 255, row[x * 3 + 2] = 0;
    for (uint32_t y = 0; y < kH / 2; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
  if (!preview) {
    TIFFSetField(tif, TIFFTAG_MAKE, "Lumetta");
    TIFFSetField(tif, TIFFTAG_MODEL, "Synthetic");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumetta Synthetic");
    const uint8_t version[4] = {1, 4, 0, 0};
    SetArray(tif, TIFFTAG_DNGVERSION, 4, version);
  }
  const uint16_t repeat[2] = {2, 2};
  SetArray(tif, TIFFTAG_CFAREPEATPATTERNDIM, 2, repeat);
  const uint8_t pattern[4] = {0, 1, 1, 2};  // red green / green blue
  SetArray(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  if (!preview) {
    // XYZ (D65) to linear sRGB: the camera sees linear sRGB.
    const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
    SetArray(tif, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    SetArray(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  }
  const uint32_t white[1] = {65535};
  SetArray(tif, TIFFTAG_WHITELEVEL, 1, white);
  std::vector<uint16_t> row(kW);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const int channel = pattern[(y % 2) * 2 + x % 2];
      row[x] = uint16_t(std::lround(kBands[x * 3 / kW][channel] * 65535));
    }
    ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
  }
  TIFFClose(tif);
}

// The dominant channel of each band, away from the band edges.
void ExpectBands(const PixelBuffer &img, bool rotated) {
  for (int band = 0; band < 3; ++band) {
    SCOPED_TRACE(band);
    // Band centres run along x when stored, along y after a quarter turn (orientation 6).
    const uint32_t along = (2 * band + 1) * (rotated ? img.height() : img.width()) / 6;
    const uint32_t x = rotated ? img.width() / 2 : along, y = rotated ? along : img.height() / 2;
    const uint8_t *p = img.row(y) + x * img.bytes_per_pixel();
    for (int c = 0; c < 3; ++c) {
      if (c == band) continue;
      EXPECT_GT(int(p[band]), int(p[c]) + 60) << "pixel " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
  }
}

TEST(ImageIoRaw, SyntheticDngDevelops) {
  TempDir dir;
  const std::string path = dir.File("bands.dng");
  WriteDng(path, 1);
  EXPECT_EQ(DetectFileType(path), FileType::Raw);
  Result<ImageProperties> p = ReadProperties(path);
  ASSERT_TRUE(p.ok()) << p.status.message;
  EXPECT_EQ(p.value.type, FileType::Raw);
  EXPECT_EQ(p.value.width, kW);
  EXPECT_EQ(p.value.height, kH);
  EXPECT_EQ(p.value.orientation, 1);
  EXPECT_EQ(p.value.bits_per_sample, 16);

  for (PixelLayout layout : {PixelLayout::RGB, PixelLayout::RGBA}) {
    Result<PixelBuffer> full = ReadImage(path, layout);
    ASSERT_TRUE(full.ok()) << full.status.message;
    EXPECT_EQ(full.value.width(), kW);
    EXPECT_EQ(full.value.height(), kH);
    ExpectBands(full.value, false);
  }
  struct Case {
    int reduction;
    uint32_t w, h;
  } cases[] = {{2, kW / 2, kH / 2}, {4, kW / 4, kH / 4}, {8, kW / 8, kH / 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reduction);
    DecodeOptions options;
    options.reduction = c.reduction;
    Result<PixelBuffer> r = ReadImage(path, options);
    ASSERT_TRUE(r.ok()) << r.status.message;
    EXPECT_EQ(r.value.width(), c.w);
    EXPECT_EQ(r.value.height(), c.h);
    ExpectBands(r.value, false);
  }
  // Without an embedded preview the preview request develops the sensor data.
  DecodeOptions preview;
  preview.raw_embedded_preview = true;
  Result<PixelBuffer> pr = ReadImage(path, preview);
  ASSERT_TRUE(pr.ok()) << pr.status.message;
  EXPECT_EQ(pr.value.width(), kW);
}

TEST(ImageIoRaw, EmbeddedPreview) {
  TempDir dir;
  const std::string path = dir.File("with_preview.dng");
  WriteDng(path, 1, true);
  Result<ImageProperties> p = ReadProperties(path);
  ASSERT_TRUE(p.ok()) << p.status.message;
  EXPECT_EQ(p.value.width, kW);  // the sensor data's size, not the preview's
  EXPECT_EQ(p.value.height, kH);
  Result<PixelBuffer> developed = ReadImage(path);
  ASSERT_TRUE(developed.ok()) << developed.status.message;
  ASSERT_EQ(developed.value.width(), kW);
  ExpectBands(developed.value, false);
  for (int reduction : {1, 2}) {
    SCOPED_TRACE(reduction);
    DecodeOptions options;
    options.raw_embedded_preview = true;
    options.reduction = reduction;
    options.layout = PixelLayout::RGBA;
    Result<PixelBuffer> r = ReadImage(path, options);
    ASSERT_TRUE(r.ok()) << r.status.message;
    EXPECT_EQ(r.value.width(), kW / 2 / reduction);
    EXPECT_EQ(r.value.height(), kH / 2 / reduction);
    const uint8_t *px = r.value.row(3) + 5 * 4;
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 255);
  }
}

TEST(ImageIoRaw, OrientationOfARawFile) {
  TempDir dir;
  const std::string path = dir.File("turned.DNG");
  WriteDng(path, 6);
  Result<ImageProperties> p = ReadProperties(path);
  ASSERT_TRUE(p.ok()) << p.status.message;
  EXPECT_EQ(p.value.orientation, 6);
  EXPECT_EQ(p.value.width, kW);
  EXPECT_EQ(p.value.upright_width(), kH);
  Result<PixelBuffer> upright = ReadImage(path);
  ASSERT_TRUE(upright.ok());
  EXPECT_EQ(upright.value.width(), kH);
  EXPECT_EQ(upright.value.height(), kW);
  ExpectBands(upright.value, true);
  DecodeOptions stored;
  stored.apply_orientation = false;
  Result<PixelBuffer> s = ReadImage(path, stored);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value.width(), kW);
  ExpectBands(s.value, false);
}

TEST(ImageIoRaw, DamagedRawFilesAreRefused) {
  TempDir dir;
  const std::string good = dir.File("good.dng");
  WriteDng(good, 1);
  const std::vector<uint8_t> bytes = testing::ReadBytes(good);
  // libtiff writes the directory after the pixels: a cut loses it, and bytes taken out of the
  // pixels leave the directory offset pointing elsewhere.
  std::vector<uint8_t> cut_pixels = bytes;
  const size_t pixels_at = 8, pixel_bytes = size_t{kW} * kH * 2;
  cut_pixels.erase(cut_pixels.begin() + pixels_at + pixel_bytes / 2, cut_pixels.begin() + pixels_at + pixel_bytes);
  // The directory's width and height made to claim a sensor far larger than the file can hold:
  // libraw would develop 60000 × 40000 pixels of missing data.
  std::vector<uint8_t> claims = bytes;
  auto le32 = [&](size_t at) { return uint32_t(claims[at] | claims[at + 1] << 8 | claims[at + 2] << 16 | uint32_t(claims[at + 3]) << 24); };
  const size_t ifd = le32(4);
  const uint16_t entries = uint16_t(claims[ifd] | claims[ifd + 1] << 8);
  for (size_t e = 0; e < entries; ++e) {
    const size_t at = ifd + 2 + 12 * e;
    const uint16_t tag = uint16_t(claims[at] | claims[at + 1] << 8), type = uint16_t(claims[at + 2] | claims[at + 3] << 8);
    if (tag != 256 && tag != 257) continue;
    const uint32_t value = tag == 256 ? 60000 : 40000;
    claims[at + 8] = uint8_t(value), claims[at + 9] = uint8_t(value >> 8);
    if (type == 4) claims[at + 10] = uint8_t(value >> 16), claims[at + 11] = uint8_t(value >> 24);
  }
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"claims_large.dng", claims},
      {"half.dng", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
      {"short_pixels.dng", cut_pixels},
      {"empty.cr2", {}},
      {"text.arw", {'n', 'o', 't', ' ', 'r', 'a', 'w'}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_TRUE(testing::WriteBytes(path, c.bytes));
    Result<PixelBuffer> r = ReadImage(path);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.value.empty());
    EXPECT_NE(r.status.code, Code::Internal) << r.status.message;
    DecodeOptions preview;
    preview.raw_embedded_preview = true;
    EXPECT_FALSE(ReadImage(path, preview).ok());
  }
}

}  // namespace
}  // namespace imageio

namespace imageio {
namespace {

// A real camera file from a Debian package (scripts/debian-packages); skipped where it is absent.
constexpr const char *kCanonRaw = "/usr/share/doc/rawtran/IMG_5952.CR2";

// Mean red, green and blue over rows [y0, y1) of an RGB(A) image.
std::array<double, 3> MeanColour(const PixelBuffer &img, uint32_t y0, uint32_t y1) {
  std::array<double, 3> sum{};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = 0; x < img.width(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += img.row(y)[x * img.bytes_per_pixel() + c];
  for (double &s : sum) s /= double(img.width()) * (y1 - y0);
  return sum;
}

TEST(ImageIoRaw, CanonCr2) {
  if (access(kCanonRaw, R_OK) != 0) GTEST_SKIP() << kCanonRaw << " is not installed";
  Result<ImageProperties> p = ReadProperties(kCanonRaw);
  ASSERT_TRUE(p.ok()) << p.status.message;
  EXPECT_EQ(p.value.type, FileType::Raw);
  EXPECT_EQ(p.value.width, 3522u);
  EXPECT_EQ(p.value.height, 2348u);
  EXPECT_EQ(p.value.orientation, 1);
  EXPECT_EQ(p.value.date_time_original, "2009:07:21 13:03:20");

  // Developed at half size, then averaged to 1/8; and the embedded preview at 1/4. A landscape:
  // blue sky above, dark green forest below.
  DecodeOptions developed;
  developed.reduction = 8;
  DecodeOptions preview;
  preview.raw_embedded_preview = true;
  preview.reduction = 4;
  for (const DecodeOptions &options : {developed, preview}) {
    SCOPED_TRACE(options.raw_embedded_preview ? "preview" : "developed");
    Result<PixelBuffer> img = ReadImage(kCanonRaw, options);
    ASSERT_TRUE(img.ok()) << img.status.message;
    if (!options.raw_embedded_preview) {
      EXPECT_EQ(img.value.width(), (3522u / 2 + 3) / 4);
      EXPECT_EQ(img.value.height(), (2348u / 2 + 3) / 4);
    }
    EXPECT_GT(img.value.width(), img.value.height());
    const uint32_t h = img.value.height();
    const std::array<double, 3> sky = MeanColour(img.value, 0, h / 5);
    const std::array<double, 3> forest = MeanColour(img.value, h * 3 / 5, h * 4 / 5);
    EXPECT_GT(sky[2], sky[0] + 20);
    EXPECT_GT(forest[1], forest[2]);
    EXPECT_LT(forest[0] + forest[1] + forest[2], sky[0] + sky[1] + sky[2]);
  }
}

}  // namespace
}  // namespace imageio
