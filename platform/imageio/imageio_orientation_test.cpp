// The eight EXIF orientations: reported without decoding, and applied so that every stored
// variant of one photo decodes to the same upright picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <exiv2/exiv2.hpp>

#include <vector>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::MeanAbsDiff;
using testing::SamePixels;
using testing::TempDir;
using testing::TestData;

// Stores one upright photo in each of the eight orientations, tags the file with the matching
// number, and expects reading to bring the upright picture back. UndoOrientation supplies the
// stored pixels. A JPEG takes two steps in fixed order, since TagOrientation edits the metadata of
// a file WriteJpeg has already made, while a TIFF gets pixels and tag together. The later tests
// use orientation 6 alone, for lent rows and for reduced decodes.
void TagOrientation(const std::string &path, int orientation) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  // The cast picks Exiv2's unsigned short assignment, the type EXIF gives this tag; a plain int
  // would be stored as a 32-bit value.
  image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
  image->writeMetadata();
}

// Writes the pixels as they stand; the tag only tells readers how to turn them. Expects three
// 8-bit samples per pixel, and returns false if the file can't be opened or a row fails.
bool WriteTiffOriented(const std::string &path, const PixelBuffer &img, int orientation) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height());
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  bool ok = true;
  // libtiff takes a non-const row and may change it while encoding, so each row is copied and the
  // image stays intact.
  std::vector<uint8_t> row(img.stride_bytes());
  for (uint32_t y = 0; y < img.height() && ok; ++y) {
    memcpy(row.data(), img.row(y), row.size());
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

TEST(ImageIoOrientation, EightOrientationsReportedAndApplied) {
  TempDir dir;
  Result<PixelBuffer> upright = ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(upright.ok());
  const uint32_t U = upright.value.width(), V = upright.value.height();  // 512 × 600
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    Result<PixelBuffer> stored = UndoOrientation(upright.value, o);
    ASSERT_TRUE(stored.ok());
    // Orientations 5 to 8 swap the axes: for 6 the stored picture is 600 × 512, for 3 it stays 512
    // × 600.
    const uint32_t sw = o > 4 ? V : U, sh = o > 4 ? U : V;
    ASSERT_EQ(stored.value.width(), sw);

    // JPEG tagged through Exiv2, and TIFF with libtiff's own orientation field.
    const std::string jpg = dir.File("o" + std::to_string(o) + ".jpg");
    const std::string tif = dir.File("o" + std::to_string(o) + ".tif");
    ASSERT_TRUE(WriteJpeg(jpg, stored.value, {95}).ok());
    TagOrientation(jpg, o);
    ASSERT_TRUE(WriteTiffOriented(tif, stored.value, o));

    for (const std::string &path : {jpg, tif}) {
      SCOPED_TRACE(path);
      Result<ImageProperties> p = ReadProperties(path);
      ASSERT_TRUE(p.ok()) << p.status.message;
      EXPECT_EQ(p.value.orientation, o);
      // Width and height describe the file as stored; only the upright_ pair takes the orientation
      // into account.
      EXPECT_EQ(p.value.width, sw);
      EXPECT_EQ(p.value.height, sh);
      EXPECT_EQ(p.value.upright_width(), U);
      EXPECT_EQ(p.value.upright_height(), V);

      Result<PixelBuffer> shown = ReadImage(path);
      ASSERT_TRUE(shown.ok()) << shown.status.message;
      ASSERT_EQ(shown.value.width(), U);
      ASSERT_EQ(shown.value.height(), V);
      // The TIFF keeps samples exactly and turning only moves pixels, so equality is exact; JPEG
      // loss needs a tolerance.
      if (path == tif) {
        EXPECT_TRUE(SamePixels(shown.value, upright.value));
      } else {
        // Quality 95 over re-aligned blocks: measured 0.52 to 0.71 levels across the eight.
        EXPECT_LT(MeanAbsDiff(shown.value, upright.value), 1.0);
      }

      DecodeOptions as_stored;
      as_stored.apply_orientation = false;
      Result<PixelBuffer> raw = ReadImage(path, as_stored);
      ASSERT_TRUE(raw.ok());
      EXPECT_EQ(raw.value.width(), sw);
      EXPECT_EQ(raw.value.height(), sh);
    }
  }
}

// A photo to be turned upright comes out turned even when the caller lends rows for the decode.
TEST(ImageIoOrientation, LentRowsOfATurnedPhotoGiveTheTurnedImage) {
  TempDir dir;
  Result<PixelBuffer> upright = ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(upright.ok());
  const std::string jpg = dir.File("turned.jpg");
  ASSERT_TRUE(WriteJpeg(jpg, UndoOrientation(upright.value, 6).value, {95}).ok());
  TagOrientation(jpg, 6);
  Result<PixelBuffer> plain = ReadImage(jpg);
  ASSERT_TRUE(plain.ok());
  std::vector<uint8_t> lent;
  DecodeOptions into;
  into.rows = [&](uint32_t w, uint32_t h) {
    // Rounds the row size up to a multiple of four: 5 pixels take 15 bytes and get 16, while 600
    // take 1800 and stay so.
    lent.assign(((size_t(w) * 3 + 3) & ~size_t{3}) * h, 0);
    return PixelBuffer::Borrow(lent.data(), w, h, PixelLayout::RGB);
  };
  Result<PixelBuffer> got = ReadImage(jpg, into);
  ASSERT_TRUE(got.ok());
  // Non-empty shows that the callback ran; the differing pointer below shows that the turned image
  // lives in other memory.
  ASSERT_FALSE(lent.empty());
  EXPECT_NE(got.value.data(), lent.data());
  EXPECT_EQ(got.value.width(), upright.value.width());
  // Compared with a plain decode of the same file, so JPEG loss cancels out and equality can be
  // exact.
  EXPECT_TRUE(SamePixels(got.value, plain.value));
}

// Reduced decodes turn upright after reducing: a 600 × 512 JPEG of orientation 6 at 1/8 shows
// as 64 × 75.
TEST(ImageIoOrientation, ReducedDecodeIsUpright) {
  TempDir dir;
  Result<PixelBuffer> upright = ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(upright.ok());
  const std::string path = dir.File("six.jpg");
  ASSERT_TRUE(WriteJpeg(path, UndoOrientation(upright.value, 6).value, {95}).ok());
  TagOrientation(path, 6);
  DecodeOptions eighth;
  eighth.reduction = 8;
  Result<PixelBuffer> small = ReadImage(path, eighth);
  ASSERT_TRUE(small.ok());
  // Reduced as stored, the picture is 600 / 8 = 75 by 512 / 8 = 64; the quarter turn then swaps
  // the sides.
  EXPECT_EQ(small.value.width(), 64u);
  EXPECT_EQ(small.value.height(), 75u);
}

}  // namespace
}  // namespace imageio
