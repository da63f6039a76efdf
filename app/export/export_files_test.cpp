// Export on real files: the fitted sizes, the source's EXIF in the output, JPEG and TIFF.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "export_test_support.h"

namespace {

using namespace exporttest;

// Adds three EXIF entries to a file in place. The metadata is read first because writeMetadata
// writes back what the image object holds, so entries already in the file would otherwise be lost.
void TagSource(const std::string &path) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData &exif = image->exifData();
  exif["Exif.Image.Make"] = "Lumetta Test Camera";
  exif["Exif.Image.Model"] = "LT-1";
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:11:12";
  image->writeMetadata();
}

// Gives an empty string when the key is absent, so a tag dropped by the export shows up as a
// failed comparison and not as an exception.
std::string ExifText(const std::string &path, const char *key) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  const Exiv2::ExifData &exif = image->exifData();
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? "" : it->toString();
}

// The fitted size by the rule written out step by step: never enlarged, proportions kept,
// quotients truncated.
std::pair<uint32_t, uint32_t> Fit(uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
  // A max width of 0 means no limit at all; H is not looked at in that case.
  if (W == 0) return {w, h};
  // Comparing h*W with w*H compares the two aspect ratios without dividing, and 64 bits keep the
  // products from overflowing. For 4000x3000 in 1024x1024 they are 3072000 and 4096000, so the
  // width is the tighter side and the height becomes 3072000 / 4000 = 768.
  const uint64_t hW = uint64_t(h) * W, wH = uint64_t(w) * H;
  // The second condition keeps a photo that already fits from being enlarged: 800x600 passes the
  // ratio test but not w > W. Truncation shows with 1001x333 in 500x500, where 166500 / 1001 =
  // 166.3 gives 166.
  if (hW <= wH && w > W) return {W, uint32_t(hW / w)};
  if (hW > wH && h > H) return {uint32_t(wH / h), H};
  return {w, h};
}

TEST(ExportFilesTest, SizeTableAndTheSourcesExifInTheOutput) {
  TempFolder src, out;
  const struct {
    const char *name;
    uint32_t w, h, max_w, max_h, out_w, out_h;
  } cases[] = {
      {"wide.jpg", 4000, 3000, 1024, 1024, 1024, 768},
      {"tall.jpg", 3000, 4000, 1024, 1024, 768, 1024},
      {"small.jpg", 800, 600, 1024, 1024, 800, 600},
      {"free.jpg", 1000, 750, 0, 0, 1000, 750},
      {"odd.jpg", 1001, 333, 500, 500, 500, 166},
  };
  // All cases write into the same two folders, so their base names have to differ.
  for (const auto &c : cases) {
    const auto fit = Fit(c.w, c.h, c.max_w, c.max_h);
    // Checks the table against the written-out rule first, so a wrong table entry is told apart
    // from a wrong export.
    EXPECT_EQ(fit, std::make_pair(c.out_w, c.out_h)) << c.name;
    WritePhoto(src.File(c.name), c.w, c.h);
    TagSource(src.File(c.name));
    Rig rig({MakePhoto(src.File(c.name), 16, {"Warm"}, int32_t(c.w), int32_t(c.h))});
    rig.app.AddStyle("Warm", "w");
    rig.Run(out.path, int32_t(c.max_w), int32_t(c.max_h));
    // Cuts at the first dot, "wide.jpg" to "wide", so the table's names may hold only one. The
    // expected output is then "wide_Warm.jpg".
    const std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
    const std::string written = out.File(base + "_Warm.jpg");
    auto props = imageio::ReadProperties(written);
    // An assertion and not an expectation, because the lines below read props.value. It ends the
    // whole test, including the cases still to come.
    ASSERT_TRUE(props.ok()) << written;
    EXPECT_EQ(props.value.width, c.out_w) << c.name;
    EXPECT_EQ(props.value.height, c.out_h) << c.name;
    EXPECT_EQ(ExifText(written, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:11:12");
    EXPECT_EQ(ExifText(written, "Exif.Image.Make"), "Lumetta Test Camera");
    EXPECT_EQ(ExifText(written, "Exif.Image.Model"), "LT-1");
    // The result record carries the written size.
    CZBAutoPtr<CMediaSetSingleGroup> g;
    // One photo with one style gives a single result, found in group 0 at position 0.
    ASSERT_TRUE(rig.window.sets->m_pResultSet->GetGroupAt(0, &g));
    CZBAutoPtr<CMediaInfo> r;
    ASSERT_TRUE(g->GetMediaInfoAt(0, &r));
    // The set hands out the base type. The cast is unchecked and relies on the result set holding
    // CResultMediaInfo objects.
    auto *result = static_cast<CResultMediaInfo *>(r.get());
    EXPECT_TRUE(result->IsValid());
    EXPECT_EQ(result->GetResultPath(), written);
    EXPECT_EQ(result->GetSizeRecord().width, c.out_w);
    EXPECT_EQ(result->GetSizeRecord().height, c.out_h);
    EXPECT_EQ(result->GetResultFileSize(), fs::file_size(written));
    // The pixels are the source's: a pass-through scaled copy.
    auto a = imageio::ReadImage(written);
    ASSERT_TRUE(a.ok());
    // Three bytes a pixel: in the 1024x768 output this is row 384, byte 1536. The tolerance of 6
    // leaves room for JPEG loss and scaling.
    const uint8_t *mid = a.value.row(a.value.height() / 2) + 3 * (a.value.width() / 2);
    EXPECT_NEAR(mid[0], 127, 6);
    EXPECT_NEAR(mid[1], 127, 6);
    EXPECT_NEAR(mid[2], 128, 6);
  }
}

// Runs the same path with another output extension and checks the detected file type as well as
// the size and the date.
TEST(ExportFilesTest, TiffOutputKeepsTheCaptureDate) {
  TempFolder src, out;
  WritePhoto(src.File("p.jpg"), 640, 480);
  TagSource(src.File("p.jpg"));
  Rig rig({MakePhoto(src.File("p.jpg"), 16, {"Warm"})});
  rig.app.AddStyle("Warm", "w");
  // 640x480 in a 320x320 box is limited by its width: 480 * 320 / 640 = 240 rows.
  rig.Run(out.path, 320, 320, ".tiff");
  const std::string written = out.File("p_Warm.tiff");
  auto props = imageio::ReadProperties(written);
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props.value.type, imageio::FileType::TIFF);
  EXPECT_EQ(props.value.width, 320u);
  EXPECT_EQ(props.value.height, 240u);
  EXPECT_EQ(ExifText(written, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:11:12");
}

// The libjpeg tools' round trip of the source cut to its even size: what an odd-sized photo's
// export must give, pixel for pixel, at the same quality.
bool ToolsRoundTrip(const std::string &source, uint32_t w, uint32_t h, int quality, const std::string &work,
                    imageio::PixelBuffer *out) {
  // The work files have fixed names and are overwritten by each call, so a work folder serves one
  // call at a time.
  const std::string ppm = work + "/source.ppm", cut = work + "/cut.ppm", jpeg = work + "/cut.jpg";
  if (std::system(("djpeg -ppm -outfile '" + ppm + "' '" + source + "'").c_str()) != 0) return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  uint32_t sw = 0, sh = 0, maxval = 0;
  in >> magic >> sw >> sh >> maxval;
  // Extraction stops right after the maximum value. The single whitespace byte that ends the PPM
  // header must be consumed, or all samples would shift by one byte.
  in.get();
  // The buffer size and row offsets below assume three one-byte samples a pixel, which P6 with a
  // maximum of 255 guarantees. A grey source would come out as P5 and is refused here.
  if (magic != "P6" || maxval != 255 || sw < w || sh < h) return false;
  std::vector<char> pixels(size_t(sw) * sh * 3);
  in.read(pixels.data(), std::streamsize(pixels.size()));
  std::ofstream cut_out(cut, std::ios::binary);
  cut_out << "P6\n" << w << " " << h << "\n255\n";
  // Steps by the full source row but writes only the cut width, so the right and bottom edges fall
  // away. For 957 cut to 956 the step is 2871 bytes and 2868 are written.
  for (uint32_t y = 0; y < h; ++y) cut_out.write(pixels.data() + size_t(y) * sw * 3, std::streamsize(w) * 3);
  // Flushes the file to disk before cjpeg opens it.
  cut_out.close();
  if (std::system(("cjpeg -quality " + std::to_string(quality) + " -outfile '" + jpeg + "' '" + cut + "'").c_str()) != 0)
    return false;
  // Decodes with the same reader the test uses on the export's output, so decoder differences
  // can't cause a mismatch.
  auto decoded = imageio::ReadImage(jpeg);
  if (!decoded.ok()) return false;
  *out = std::move(decoded.value);
  return true;
}

TEST(ExportFilesTest, AnOddSizedPhotoIsCutToItsEvenSizeNotResampled) {
  if (std::system("command -v djpeg > /dev/null && command -v cjpeg > /dev/null") != 0)
    GTEST_SKIP() << "no djpeg or cjpeg (libjpeg-turbo-progs)";
  TempFolder src, out, work;
  const struct {
    const char *name;
    uint32_t w, h;
  } cases[] = {{"odd_both.jpg", 957, 645}, {"odd_width.jpg", 321, 240}, {"odd_height.jpg", 320, 241}};
  for (const auto &c : cases) {
    // Fine detail (neighbours differ) that a resampling would soften.
    imageio::PixelBuffer img = std::move(imageio::PixelBuffer::Create(c.w, c.h, imageio::PixelLayout::RGB).value);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        uint8_t *p = img.row(y) + 3 * x;
        // Red is a slow ramp, green jumps by 37 a column and 91 a row modulo 256, and blue
        // alternates between 0 and 200 like a chessboard.
        p[0] = uint8_t(x * 255 / c.w), p[1] = uint8_t((x * 37 + y * 91) % 256), p[2] = uint8_t(((x ^ y) & 1) * 200);
      }
    imageio::WriteOptions best;
    best.quality = 95;
    ASSERT_TRUE(imageio::WriteJpeg(src.File(c.name), img, best).ok());
    Rig rig({MakePhoto(src.File(c.name), 16, {"Warm"}, int32_t(c.w), int32_t(c.h))});
    rig.app.AddStyle("Warm", "w");
    rig.Run(out.path);  // no size limit, quality 90
    const std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
    auto written = imageio::ReadImage(out.File(base + "_Warm.jpg"));
    ASSERT_TRUE(written.ok()) << c.name;
    // Clearing the lowest bit rounds down to even: 957x645 becomes 956x644, while the 240 of
    // 321x240 stays.
    const uint32_t w = c.w & ~1u, h = c.h & ~1u;
    // Both sizes must hold before the row comparison, which reads w * 3 bytes from each of h rows.
    ASSERT_EQ(written.value.width(), w) << c.name;
    ASSERT_EQ(written.value.height(), h) << c.name;
    imageio::PixelBuffer want;
    ASSERT_TRUE(ToolsRoundTrip(src.File(c.name), w, h, 90, work.path, &want)) << c.name;
    size_t differing = 0;
    // Counts differing rows instead of stopping at the first, and compares only the visible bytes
    // of each row.
    for (uint32_t y = 0; y < h; ++y) differing += memcmp(written.value.row(y), want.row(y), size_t(w) * 3) != 0;
    EXPECT_EQ(differing, 0u) << c.name << ": rows differing from the tools' round trip";
  }
}

}  // namespace
