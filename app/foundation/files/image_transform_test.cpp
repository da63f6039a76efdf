// Image transforms and writing: fitted sizes, saved orientation, file types, quality, resize,
// crop, rotation, row flips and BMP files.
#include "image_transform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "image_file.h"
#include "image_test_util.h"
#include "test_util.h"

namespace {

using files_test::DibRow;
using files_test::MakePattern;
using files_test::MeanAbsDiff;
using files_test::ScopedFileExtService;
using files_test::SetOrientationTag;
using files_test::TempDir;
using files_test::TestData;
namespace fs = std::filesystem;

// A CImageData holding the pixels of an imageio buffer, at 24 or 32 bits.
CZBAutoPtr<CImageData> ImageOf(const imageio::PixelBuffer &rgb, int bits = 24) {
  const uint32_t w = rgb.width(), h = rgb.height();
  // DIB rows are padded, so the pitch can exceed the pixel bytes; the padding stays zero from the
  // vector's fill.
  const size_t pitch = size_t(DibPitch(w, bits));
  std::vector<uint8_t> dib(kDibHeaderSize + pitch * h);
  FillDibHeader(dib.data(), int32_t(w), int32_t(h), bits);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = dib.data() + kDibHeaderSize + pitch * y + x * (bits / 8);
      // The three bytes go over in the buffer's order, red first, which lets tests compare DIB
      // rows directly with pattern rows.
      memcpy(p, rgb.row(y) + 3 * x, 3);
      // The fourth byte is made opaque, so drawing a 32-bit image does not depend on a leftover
      // zero.
      if (bits == 32) p[3] = 255;
    }
  CZBAutoPtr<CImageData> image = new CImageData;
  const int32_t scale = 1;
  image->SetImage(kPixelFormatDib, dib.data(), uint32_t(dib.size()), w, h, uint32_t(bits), &scale);
  return image;
}

ZBImageSize TransformSizeOf(CImageData *image) {
  // Starting from 0 × 0 makes a failed GetSize show up as a wrong size in the checks.
  ZBImageSize size{0, 0};
  image->GetSize(&size);
  return size;
}

imageio::ImageProperties PropsOf(const std::string &path) { return imageio::ReadProperties(path).value; }

// Checks which side limits the fit, the rounding down, and that small images are not enlarged, by
// comparing the reported size with the size in the file.
TEST(ImageTransformTest, FitImageSizeTable) {
  TempDir dir;
  CZBAutoPtr<CImageData> wide = ImageOf(MakePattern(4000, 3000));
  CZBAutoPtr<CImageData> tall = ImageOf(MakePattern(300, 400));
  // The 1024 box binds the width: 3000 × 1024 / 4000 = 768. In the 2000 × 100 box the height
  // binds: 4000 × 100 / 3000 = 133. The tall image in 100 × 100 gets 300 × 100 / 400 = 75. A
  // maximum width of 0 keeps the size even when a height is given.
  struct {
    CImageData *image;
    ZBImageSize maximum;
    uint32_t w, h;
  } cases[] = {
      {wide, {1024, 1024}, 1024, 768}, {wide, {5000, 5000}, 4000, 3000}, {wide, {0, 0}, 4000, 3000},
      {wide, {0, 10}, 4000, 3000},     {wide, {2000, 100}, 133, 100},    {tall, {100, 100}, 75, 100},
  };
  int i = 0;
  for (const auto &c : cases) {
    // BMP: no encoder cost, and the size is read back from the file.
    const std::string path = dir.file("fit" + std::to_string(i++) + ".bmp");
    ZBImageSize written{0, 0};
    // The counter has already moved on while the path was built, so the messages number the cases
    // from 1.
    ASSERT_TRUE(FitImageSize(c.image, c.maximum, 90, path.c_str(), &written, nullptr)) << i;
    EXPECT_EQ(written.width, c.w) << i;
    EXPECT_EQ(written.height, c.h) << i;
    const imageio::ImageProperties props = PropsOf(path);
    EXPECT_EQ(props.type, imageio::FileType::BMP);
    EXPECT_EQ(props.width, c.w) << i;
    EXPECT_EQ(props.height, c.h) << i;
  }
}

// Builds a photo stored on its side, loads it upright and saves it in four formats. Tag and pixels
// must change together: a copy with turned pixels and no tag, or the reverse, would load on its
// side.
TEST(ImageTransformTest, SavedOrientationSixCopyKeepsItsTagAndDecodesUpright) {
  // The destructor clears the provider instead of bringing back an earlier one, so these scopes do
  // not nest. Each LoadImageFile call in this test runs while a service that lists its extension
  // is the current one.
  ScopedFileExtService service("jpg", "");
  TempDir dir;
  imageio::Result<imageio::PixelBuffer> upright = imageio::ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(upright.ok());
  const std::string source = dir.file("source.jpg");
  imageio::WriteOptions best;
  best.quality = 100;
  // The upright 512 × 600 picture is turned back to 600 × 512 before the tag is set, so that
  // pixels and tag agree as in a camera's file.
  ASSERT_TRUE(imageio::WriteJpeg(source, imageio::UndoOrientation(upright.value, 6).value, best).ok());
  SetOrientationTag(source, 6);

  CZBAutoPtr<CImageData> decoded;
  ASSERT_EQ(LoadImageFile(source.c_str(), &decoded, 24), S_OK);
  // A width of 512 shows that the loader followed the tag; the stored width is 600.
  ASSERT_EQ(TransformSizeOf(decoded).width, 512u);
  struct {
    const char *name;
    int orientation;   // the tag of the written file
    uint32_t stored_w;  // the stored width: turned back for tagged formats
  } cases[] = {{"copy.jpg", 6, 600}, {"copy.png", 6, 600}, {"copy.tif", 6, 600}, {"copy.bmp", 1, 512}};
  for (const auto &c : cases) {
    // Read again on each pass because SaveImageData takes ownership of the metadata it is given.
    imageio::Result<imageio::Metadata> metadata = imageio::ReadMetadata(source);
    ASSERT_TRUE(metadata.ok());
    const std::string copy = dir.file(c.name);
    // The size asked for equals the decoded size, so the scales are 1 and the later pixel
    // comparison measures the turns and the encoder, not resampling.
    ASSERT_TRUE(SaveImageData(decoded, {512, 600}, 100, copy.c_str(),
                              std::make_unique<imageio::Metadata>(std::move(metadata.value))))
        << c.name;
    const imageio::ImageProperties props = PropsOf(copy);
    EXPECT_EQ(props.orientation, c.orientation) << c.name;
    // The tagged formats are stored sideways, 600 wide. BMP carries no tag, so its file must hold
    // the upright 512.
    EXPECT_EQ(props.width, c.stored_w) << c.name;
    // Whatever the format, a reader that honours the tag shows the picture upright.
    ScopedFileExtService all("jpg;png;tif;bmp", "");
    CZBAutoPtr<CImageData> again;
    ASSERT_EQ(LoadImageFile(copy.c_str(), &again, 24), S_OK) << c.name;
    ASSERT_EQ(TransformSizeOf(again).width, 512u) << c.name;
    ASSERT_EQ(TransformSizeOf(again).height, 600u) << c.name;
    // The mean is in steps of 0 to 255 per channel. It leaves room for JPEG loss at quality 100,
    // while a turned or mirrored picture would differ far more.
    EXPECT_LT(MeanAbsDiff(again, decoded), 1.5) << c.name;
  }

  // A half-size fitted copy keeps the proportions of the upright picture.
  CZBAutoPtr<CImageData> source_again;
  ZBImageSize written;
  // Both sides bind equally here, 600 × 256 = 512 × 300, so the width branch is taken and gives
  // 600 × 256 / 512 = 300.
  ASSERT_TRUE(FitImageSize(decoded, {256, 300}, 90, dir.file("small.jpg").c_str(), &written,
                           std::make_unique<imageio::Metadata>(std::move(imageio::ReadMetadata(source).value))));
  EXPECT_EQ(written.width, 256u);
  EXPECT_EQ(written.height, 300u);
  // The file's own width is the upright height, 300; applying the tag exchanges the sides and
  // gives 256.
  EXPECT_EQ(PropsOf(dir.file("small.jpg")).width, 300u);
  EXPECT_EQ(PropsOf(dir.file("small.jpg")).upright_width(), 256u);
}

TEST(ImageTransformTest, FileTypeComesFromTheExtension) {
  TempDir dir;
  CZBAutoPtr<CImageData> image = ImageOf(MakePattern(64, 48));
  struct {
    const char *name;
    bool written;
    imageio::FileType type;
  } cases[] = {{"a.JPG", true, imageio::FileType::JPEG},  {"b.jpeg", true, imageio::FileType::JPEG},
               {"c.Png", true, imageio::FileType::PNG},   {"d.bmp", true, imageio::FileType::BMP},
               {"e.tif", true, imageio::FileType::TIFF},  {"f.TIFF", true, imageio::FileType::TIFF},
               {"g.gif", false, imageio::FileType::Unknown}, {"h", false, imageio::FileType::Unknown}};
  for (const auto &c : cases) {
    const std::string path = dir.file(c.name);
    // The size asked for is the image's own, so no scaling blurs the comparison further down.
    EXPECT_EQ(SaveImageData(image, {64, 48}, 90, path.c_str(), nullptr), c.written) << c.name;
    // A refused extension must not leave an empty file behind either.
    EXPECT_EQ(fs::exists(path), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(imageio::DetectFileType(path), c.type) << c.name;
      // Each format gives the pixels back (JPEG within its loss).
      imageio::Result<imageio::PixelBuffer> back = imageio::ReadImage(path);
      ASSERT_TRUE(back.ok()) << c.name;
      CZBAutoPtr<CImageData> read = ImageOf(back.value);
      // The limit for the lossless formats is a mean over 64 × 48 × 3 = 9216 values, so it allows
      // a total difference of about 92 steps.
      EXPECT_LT(MeanAbsDiff(read, image), c.type == imageio::FileType::JPEG ? 3.0 : 0.01) << c.name;
    }
  }
  // Nothing goes into a folder that does not exist; an existing file survives a failed write.
  EXPECT_FALSE(SaveImageData(image, {64, 48}, 90, dir.file("no/such.jpg").c_str(), nullptr));
  std::ofstream(dir.file("keep.png")) << "precious";
  // A width of 0 is refused in WriteImageToURL before the path is opened, so the old text must
  // still be there.
  EXPECT_FALSE(SaveImageData(image, {0, 48}, 90, dir.file("keep.png").c_str(), nullptr));
  std::ifstream in(dir.file("keep.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// The first entry of the luminance quantisation table of a JPEG file.
int FirstLumaQuant(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  // The tables are available once the header has been read, so no pixels are decoded.
  jpeg_read_header(&cinfo, TRUE);
  // A file without table 0 gives -1, which no expected value matches.
  const int q = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : -1;
  jpeg_destroy_decompress(&cinfo);
  fclose(file);
  return q;
}

// Reads the quality back from the quantisation table, which shows the setting directly where a
// pixel comparison would depend on the picture.
TEST(ImageTransformTest, QualityReachesTheEncoder) {
  TempDir dir;
  CZBAutoPtr<CImageData> image = ImageOf(MakePattern(64, 48));
  ASSERT_TRUE(SaveImageData(image, {64, 48}, 100, dir.file("q100.jpg").c_str(), nullptr));
  ASSERT_TRUE(SaveImageData(image, {64, 48}, 85, dir.file("q85.jpg").c_str(), nullptr));
  // Standard table entry 16, scaled by the quality: 1 at 100, (16 × 30 + 50) / 100 = 5 at 85.
  EXPECT_EQ(FirstLumaQuant(dir.file("q100.jpg")), 1);
  // The 30 is libjpeg's scale for 85, 200 - 2 × 85. At 100 the scale is 0, and libjpeg raises the
  // resulting entry to 1.
  EXPECT_EQ(FirstLumaQuant(dir.file("q85.jpg")), 5);
}

TEST(ImageTransformTest, ResizeScalesTheWholePicture) {
  imageio::PixelBuffer pattern = MakePattern(200, 100);
  CZBAutoPtr<CImageData> image = ImageOf(pattern, 32);
  CZBAutoPtr<CImageData> out;
  // The image's own size is refused and the output pointer must stay null.
  EXPECT_FALSE(ResizeImageData(image, &out, {200, 100}, 24));
  EXPECT_EQ(out.get(), nullptr);
  ASSERT_TRUE(ResizeImageData(image, &out, {100, 50}, 24));
  EXPECT_EQ(TransformSizeOf(out).width, 100u);
  EXPECT_EQ(out->GetImageRecord()->bits_per_pixel, 24u);
  // Half size: each pixel is near the mean of its 2 × 2 block.
  for (uint32_t y : {0u, 25u, 49u})
    for (uint32_t x : {0u, 50u, 99u}) {
      // Output pixel x covers source pixels 2x and 2x + 1; at 3 bytes each they start at 6x and 6x
      // + 3. Adding 2 before dividing by 4 rounds to the nearest value.
      const int mean = (pattern.row(2 * y)[6 * x] + pattern.row(2 * y)[6 * x + 3] + pattern.row(2 * y + 1)[6 * x] +
                        pattern.row(2 * y + 1)[6 * x + 3] + 2) / 4;
      EXPECT_NEAR(DibRow(out, y)[3 * x], mean, 2) << x << "," << y;
    }
  CZBAutoPtr<CImageData> big;
  // The sides grow by different factors, 2 and 3, which is allowed because a resize does not keep
  // proportions.
  ASSERT_TRUE(ResizeImageData(image, &big, {400, 300}, 32));
  EXPECT_EQ(big->GetImageRecord()->bits_per_pixel, 32u);
  // The fourth byte of the very last pixel: 255 shows that the enlarged picture is opaque right
  // into the corner.
  EXPECT_EQ(DibRow(big, 299)[4 * 399 + 3], 255);
}

TEST(ImageTransformTest, ResizeGreyBuffer) {
  std::vector<uint8_t> dib(kDibHeaderSize + 8 * 4);
  FillDibHeader(dib.data(), 8, 4, 8);
  // Rows are 8 bytes long without padding, so the first 16 values make rows 0 and 1 black and the
  // rest make rows 2 and 3 light.
  for (int i = 0; i < 32; ++i) dib[kDibHeaderSize + i] = uint8_t(i < 16 ? 0 : 200);
  uint8_t *out = nullptr;
  EXPECT_FALSE(ResizeImageBuffer(dib.data(), &out, {8, 4}));
  ASSERT_TRUE(ResizeImageBuffer(dib.data(), &out, {16, 8}));
  int32_t w, h;
  // A DIB header holds the width at byte 4 and the height at byte 8, both as 32-bit numbers.
  memcpy(&w, out + 4, 4);
  memcpy(&h, out + 8, 4);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(out[kDibHeaderSize + 0], 0);                // top rows stay black
  // Row 7, column 15 is the last pixel of the 16 × 8 result, whose rows are 16 bytes long.
  EXPECT_EQ(out[kDibHeaderSize + 16 * 7 + 15], 200);    // bottom rows stay light
  free(out);
}

TEST(ImageTransformTest, CropCopiesExactBytesAndChecksTheRectangle) {
  imageio::PixelBuffer pattern = MakePattern(300, 200);
  CZBAutoPtr<CImageData> image = ImageOf(pattern, 32);
  CZBAutoPtr<CImageData> out;
  // The whole image at its own size goes to ResizeImageData, which refuses an unchanged size.
  EXPECT_FALSE(CropResizeImageData(image, {0, 0, 300, 200}, {300, 200}, &out));
  ASSERT_TRUE(CropResizeImageData(image, {50, 30, 150, 110}, {100, 80}, &out));
  EXPECT_EQ(out->GetImageRecord()->bits_per_pixel, 32u);
  // An unscaled crop keeps 32 bits and must match byte for byte: 50 pixels of 4 bytes are skipped
  // and 100 × 4 = 400 bytes are compared.
  for (uint32_t y = 0; y < 80; ++y)
    ASSERT_EQ(memcmp(DibRow(out, y), DibRow(image, 30 + y) + 4 * 50, 400), 0) << y;
  CZBAutoPtr<CImageData> scaled;
  ASSERT_TRUE(CropResizeImageData(image, {50, 30, 150, 110}, {50, 40}, &scaled));
  // A scaled crop comes out at 24 bits although the source has 32, unlike the plain copy above.
  EXPECT_EQ(scaled->GetImageRecord()->bits_per_pixel, 24u);
  CZBAutoPtr<CImageData> whole;
  ASSERT_TRUE(CropResizeImageData(image, {0, 0, 300, 200}, {150, 100}, &whole));
  EXPECT_EQ(TransformSizeOf(whole).width, 150u);
  // Rectangles outside the image or empty are refused (they may come from files).
  const ZBRect bad[] = {{-1, 0, 10, 10}, {0, 0, 301, 10}, {0, 190, 10, 201}, {10, 10, 10, 20}, {20, 10, 10, 20}};
  // In order: a negative left edge, a right edge one past 300, a bottom edge one past 200, no
  // width, and edges in reverse order.
  for (const ZBRect &r : bad) {
    CZBAutoPtr<CImageData> none;
    EXPECT_FALSE(CropResizeImageData(image, r, {10, 10}, &none)) << r.left << "," << r.top << "," << r.right;
    EXPECT_EQ(none.get(), nullptr);
  }
}

TEST(ImageTransformTest, RotationKeepsTheCentreAndCutsTheCorners) {
  imageio::PixelBuffer pattern = MakePattern(120, 80);
  CZBAutoPtr<CImageData> image = ImageOf(pattern);
  CZBAutoPtr<CImageData> out;
  EXPECT_EQ(RotateImageData(image, 90, {120, 80}, &out), 0);
  ASSERT_NE(out.get(), nullptr);
  EXPECT_EQ(TransformSizeOf(out).width, 120u);
  EXPECT_EQ(out->GetImageRecord()->bits_per_pixel, 24u);
  // A counter-clockwise quarter turn about the centre (60, 40) takes the image's right side up:
  // the pixel centred at (u + 0.5, v + 0.5) comes from (60 - (v + 0.5 - 40), 40 + (u + 0.5 - 60)).
  for (int v : {10, 40, 70})
    for (int u : {25, 60, 95}) {
      // For u = 25 and v = 10 this gives x = 60 - (10.5 - 40) = 89.5 and y = 40 + (25.5 - 60) =
      // 5.5, so source pixel (89, 5). The turned picture is 80 wide and covers columns 20 to 99,
      // which is why u stays within 25 to 95.
      const int sx = int(60 - (v + 0.5 - 40)), sy = int(40 + (u + 0.5 - 60));
      EXPECT_NEAR(DibRow(out, v)[3 * u], pattern.row(sy)[3 * sx], 3) << u << "," << v;
    }
  // Corners left by the turn are black.
  EXPECT_EQ(DibRow(out, 0)[0], 0);
  EXPECT_EQ(DibRow(out, 79)[3 * 119 + 1], 0);
  CZBAutoPtr<CImageData> none;
  // A null image returns 0 like a success, so the untouched pointer is the sign of failure.
  EXPECT_EQ(RotateImageData(nullptr, 90, {10, 10}, &none), 0);
  EXPECT_EQ(none.get(), nullptr);
}

TEST(ImageTransformTest, RowFlipsSwapRedAndBlue) {
  // Two pixels take 6 bytes and the pitch is 8, so each row has 2 bytes of padding to step over.
  const int w = 2, h = 3, pitch = 8;
  uint8_t rows[h * pitch];
  for (int i = 0; i < h * pitch; ++i) rows[i] = uint8_t(i);
  uint8_t flipped[h * pitch] = {};
  FlipRowsSwapRedBlue(rows, flipped, w, h, pitch);
  uint8_t in_place[h * pitch];
  memcpy(in_place, rows, sizeof rows);
  FlipRowsSwapRedBlueInPlace(in_place, w, h, pitch);
  for (int y = 0; y < h; ++y) {
    // Output row 0 comes from source row 2, which starts at byte 16, so the wanted bytes are 18,
    // 17, 16, 21, 20, 19.
    const uint8_t *src = rows + (h - 1 - y) * pitch;
    const uint8_t want[6] = {src[2], src[1], src[0], src[5], src[4], src[3]};
    // The comparison stops after the 6 pixel bytes because the two functions treat padding
    // differently: one leaves it alone, the other moves it with the row.
    EXPECT_EQ(memcmp(flipped + y * pitch, want, 6), 0) << y;
    EXPECT_EQ(memcmp(in_place + y * pitch, want, 6), 0) << y;
  }
  // Twice gives the rows back.
  FlipRowsSwapRedBlueInPlace(in_place, w, h, pitch);
  for (int y = 0; y < h; ++y) EXPECT_EQ(memcmp(in_place + y * pitch, rows + y * pitch, 6), 0);
  // A null source must return without touching the target or crashing.
  FlipRowsSwapRedBlue(nullptr, flipped, w, h, pitch);  // nothing
}

// The width of 5 is chosen by its effect: 15 pixel bytes need padding, so a mistake in the row
// length would show in both the pixels and the file size.
TEST(ImageTransformTest, BmpFileReadsBackWithTheSamePixels) {
  TempDir dir;
  imageio::PixelBuffer pattern = MakePattern(5, 3);
  CZBAutoPtr<CImageData> image = ImageOf(pattern);
  ASSERT_TRUE(WriteImageDataAsBmp(image, dir.file("a.bmp").c_str()));
  imageio::Result<imageio::PixelBuffer> back = imageio::ReadImage(dir.file("a.bmp"));
  ASSERT_TRUE(back.ok());
  for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(memcmp(back.value.row(y), pattern.row(y), 15), 0) << y;
  struct stat st;
  ASSERT_EQ(stat(dir.file("a.bmp").c_str(), &st), 0);
  // The headers take 14 + 40 = 54 bytes, and the 3 rows take 16 bytes each with their padding.
  EXPECT_EQ(st.st_size, 54 + 16 * 3);
  // Without the exchange the file's blue and red trade places.
  ASSERT_TRUE(WriteImageDataAsBmp(image, dir.file("b.bmp").c_str(), false));
  back = imageio::ReadImage(dir.file("b.bmp"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value.row(0)[0], pattern.row(0)[2]);
  EXPECT_FALSE(WriteImageDataAsBmp(nullptr, dir.file("c.bmp").c_str()));
}

}  // namespace
