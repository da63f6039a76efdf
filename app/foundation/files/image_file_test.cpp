// Image-file reading: orientations, even sizes, grey files, thumbnails, raw routing, the
// displayed size, and clean failures on damaged files.
#include "image_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "image_test_util.h"
#include "large_alloc.h"
#include "test_util.h"

namespace {

using files_test::DibRow;
using files_test::MakePattern;
using files_test::MeanAbsDiff;
using files_test::ScopedFileExtService;
using files_test::SetOrientationTag;
using files_test::TempDir;
using files_test::TestData;

ZBImageSize SizeOf(CImageData *image) {
  ZBImageSize size{0, 0};
  image->GetSize(&size);
  return size;
}

TEST(ImageFileTest, EightOrientationsOfOnePhotoDecodeToTheSameUprightPixels) {
  ScopedFileExtService service("jpg;png", "cr2;nef");
  TempDir dir;
  imageio::Result<imageio::PixelBuffer> upright = imageio::ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(upright.ok());
  imageio::WriteOptions best;
  best.quality = 100;
  CZBAutoPtr<CImageData> reference;
  for (int o = 1; o <= 8; ++o) {
    // The stored pixels a camera would have written for this orientation, and the tag.
    imageio::Result<imageio::PixelBuffer> stored = imageio::UndoOrientation(upright.value, o);
    ASSERT_TRUE(stored.ok());
    const std::string path = dir.file("o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(imageio::WriteJpeg(path, stored.value, best).ok());
    SetOrientationTag(path, o);
    CZBAutoPtr<CImageData> image;
    ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK) << o;
    EXPECT_EQ(image->RefCountForTesting(), 1);
    EXPECT_EQ(SizeOf(image).width, 512u) << o;
    EXPECT_EQ(SizeOf(image).height, 600u) << o;
    EXPECT_EQ(image->GetScale(), 1);
    if (o == 1) {
      reference = image;
      continue;
    }
    EXPECT_LT(MeanAbsDiff(image, reference), 1.0) << "orientation " << o;
  }
}

TEST(ImageFileTest, OrientationSixTopRowIsTheStoredLeftColumnFromTheBottom) {
  ScopedFileExtService service("png", "");
  TempDir dir;
  imageio::PixelBuffer stored = MakePattern(6, 4);
  const std::string path = dir.file("six.png");
  ASSERT_TRUE(imageio::WritePng(path, stored).ok());
  SetOrientationTag(path, 6);
  for (int bits : {24, 32}) {
    CZBAutoPtr<CImageData> image;
    ASSERT_EQ(LoadImageFile(path.c_str(), &image, bits), S_OK);
    ASSERT_EQ(SizeOf(image).width, 4u);
    ASSERT_EQ(SizeOf(image).height, 6u);
    const int ch = bits / 8;
    for (uint32_t u = 0; u < 4; ++u) {
      const uint8_t *want = stored.row(3 - u);  // column 0 of the stored rows, bottom first
      const uint8_t *got = DibRow(image, 0) + u * ch;
      EXPECT_EQ(memcmp(got, want, 3), 0) << "bits " << bits << " u " << u;
      if (bits == 32) {
        EXPECT_EQ(got[3], 255);
      }
    }
    // Rows of 4 pixels: 12 bytes at 24 bits, 16 at 32 bits.
    EXPECT_EQ(image->GetDataSize(), 40u + 6 * (bits == 24 ? 12u : 16u));
  }
}

// An odd side loses its last column or row of the upright photo; every other pixel is kept as it
// is, upright or turned, at 24 and 32 bits, and the rows' padding is zero. A JPEG is decoded
// straight into the image's buffer and its rows moved up to the even width's pitch there, for
// each way an odd width changes the pitch (1001: rows of 3,004 bytes into 3,000; 1003: 3,012 into
// 3,012; 1005: 3,016 into 3,012); a turned one is decoded apart, then cut.
TEST(ImageFileTest, OddSizesLoseTheirLastColumnOrRowAndKeepEveryOtherPixel) {
  ScopedFileExtService service("png;jpg", "");
  TempDir dir;
  const struct {
    uint32_t width, height;
    int orientation;
    const char *type;
  } cases[] = {{1001, 701, 1, "png"}, {1001, 701, 6, "png"}, {64, 37, 1, "png"}, {37, 64, 8, "png"},
               {40, 30, 1, "png"},    {1001, 701, 1, "jpg"}, {1003, 64, 1, "jpg"}, {1005, 33, 1, "jpg"},
               {64, 37, 1, "jpg"},    {66, 40, 1, "jpg"},    {1001, 701, 6, "jpg"}};
  for (const auto &c : cases) {
    imageio::PixelBuffer stored = MakePattern(c.width, c.height);
    // Fine detail a scale would blur: neighbours differ.
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) stored.row(y)[3 * x + 1] ^= uint8_t((x * 31 + y * 17) & 63);
    const std::string path = dir.file("odd" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                      std::to_string(c.orientation) + "." + c.type);
    const bool jpeg = std::string(c.type) == "jpg";
    ASSERT_TRUE((jpeg ? imageio::WriteJpeg(path, stored) : imageio::WritePng(path, stored)).ok());
    if (c.orientation != 1) SetOrientationTag(path, c.orientation);
    // A JPEG's pixels are its decoder's.
    const imageio::PixelBuffer upright =
        jpeg ? imageio::ReadImage(path).value : imageio::ApplyOrientation(stored, c.orientation).value;
    const uint32_t kept_w = upright.width() & ~1u, kept_h = upright.height() & ~1u;
    for (int bits : {24, 32}) {
      CZBAutoPtr<CImageData> image;
      ASSERT_EQ(LoadImageFile(path.c_str(), &image, bits), S_OK);
      ASSERT_EQ(SizeOf(image).width, kept_w);
      ASSERT_EQ(SizeOf(image).height, kept_h);
      const size_t ch = size_t(bits / 8), pitch = size_t(DibPitch(kept_w, bits));
      ASSERT_EQ(image->GetDataSize(), kDibHeaderSize + pitch * kept_h);
      uint8_t header[kDibHeaderSize];
      FillDibHeader(header, int32_t(kept_w), int32_t(kept_h), bits);
      EXPECT_EQ(std::memcmp(image->GetData(), header, kDibHeaderSize), 0);
      for (uint32_t y = 0; y < kept_h; ++y) {
        const uint8_t *got = DibRow(image, y);
        const uint8_t *want = upright.row(y);
        for (uint32_t x = 0; x < kept_w; ++x)
          ASSERT_EQ(memcmp(got + x * ch, want + x * 3, 3), 0)
              << path << " bits " << bits << " at " << x << "," << y;
        for (size_t x = ch * kept_w; x < pitch; ++x) ASSERT_EQ(got[x], 0) << path << " bits " << bits << " row " << y;
      }
    }
  }
  // 24-bit rows of width 5 are 16 bytes, 32-bit rows 20: the DIB pitch.
  EXPECT_EQ(DibPitch(5, 24), 16);
  EXPECT_EQ(DibPitch(5, 32), 20);
}

TEST(ImageFileTest, DecodeAheadIsTakenOnceByTheFirstLoadOfTheUnchangedFile) {
  ScopedFileExtService service("jpg;png", "");
  TempDir dir;
  // Each file is spoilt once its decode ahead is done, its size and time kept: a load that
  // succeeds with the photo's pixels took the decode ahead.
  auto spoil = [](const std::string &path) {
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << std::string(size_t(before.st_size), 'x');
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  auto wait_done = [] {
    for (int i = 0; i < 3000 && !DecodeAheadDoneForTesting(); ++i) usleep(10000);
    return DecodeAheadDoneForTesting();
  };
  const std::string path = dir.file("ahead.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(path, MakePattern(641, 480)).ok());
  CZBAutoPtr<CImageData> expected;
  ASSERT_EQ(LoadImageFile(path.c_str(), &expected, 24), S_OK);

  DecodeAhead(path.c_str());
  ASSERT_TRUE(wait_done());
  spoil(path);
  CZBAutoPtr<CImageData> taken;
  EXPECT_EQ(LoadImageFile(path.c_str(), &taken, 32), E_FAIL);  // 32 bits: not the decode ahead's
  ASSERT_EQ(LoadImageFile(path.c_str(), &taken, 24), S_OK);
  ASSERT_EQ(taken->GetDataSize(), expected->GetDataSize());
  EXPECT_EQ(std::memcmp(taken->GetData(), expected->GetData(), expected->GetDataSize()), 0);
  EXPECT_FALSE(DecodeAheadDoneForTesting());
  CZBAutoPtr<CImageData> again;
  EXPECT_EQ(LoadImageFile(path.c_str(), &again, 24), E_FAIL);  // handed out once

  // One at a time: a second path while one is held is not decoded ahead, and the one held stays.
  const std::string held = dir.file("held.jpg"), other = dir.file("other.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(held, MakePattern(64, 48)).ok());
  ASSERT_TRUE(imageio::WriteJpeg(other, MakePattern(64, 48)).ok());
  CZBAutoPtr<CImageData> image, held_pixels;
  ASSERT_EQ(LoadImageFile(held.c_str(), &held_pixels, 24), S_OK);
  DecodeAhead(held.c_str());
  ASSERT_TRUE(wait_done());
  DecodeAhead(other.c_str());
  spoil(other);
  spoil(held);
  EXPECT_EQ(LoadImageFile(other.c_str(), &image, 24), E_FAIL);
  ASSERT_EQ(LoadImageFile(held.c_str(), &image, 24), S_OK);
  EXPECT_EQ(std::memcmp(image->GetData(), held_pixels->GetData(), held_pixels->GetDataSize()), 0);

  // A file changed after its decode ahead began is decoded again: another size at the same time,
  // or the same size at another time.
  for (bool same_size : {false, true}) {
    SCOPED_TRACE(same_size ? "same size" : "same time");
    const std::string changed = dir.file(same_size ? "size.jpg" : "time.jpg");
    ASSERT_TRUE(imageio::WriteJpeg(changed, MakePattern(64, 48)).ok());
    DecodeAhead(changed.c_str());
    ASSERT_TRUE(wait_done());
    struct stat before;
    ASSERT_EQ(::stat(changed.c_str(), &before), 0);
    if (same_size) {
      usleep(20000);
      spoil(changed);
      const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
      ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
      EXPECT_EQ(LoadImageFile(changed.c_str(), &image, 24), E_FAIL);
    } else {
      ASSERT_TRUE(imageio::WriteJpeg(changed, MakePattern(80, 60)).ok());
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
      ASSERT_EQ(LoadImageFile(changed.c_str(), &image, 24), S_OK);
      EXPECT_EQ(SizeOf(image).width, 80u);
    }
    EXPECT_FALSE(DecodeAheadDoneForTesting());
  }

  // A load while the decode ahead still runs waits for it and takes it: nothing is held after.
  const std::string early = dir.file("early.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(early, MakePattern(1280, 960)).ok());
  DecodeAhead(early.c_str());
  ASSERT_EQ(LoadImageFile(early.c_str(), &image, 24), S_OK);
  EXPECT_EQ(SizeOf(image).width, 1280u);
  usleep(300000);
  EXPECT_FALSE(DecodeAheadDoneForTesting());

  // Other files are not decoded ahead.
  const std::string png = dir.file("ahead.png");
  ASSERT_TRUE(imageio::WritePng(png, MakePattern(64, 48)).ok());
  DecodeAhead(png.c_str());
  usleep(100000);
  EXPECT_FALSE(DecodeAheadDoneForTesting());

  // Once ended, nothing more is decoded ahead.
  EndDecodeAhead();
  const std::string late = dir.file("late.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(late, MakePattern(64, 48)).ok());
  DecodeAhead(late.c_str());
  usleep(100000);
  EXPECT_FALSE(DecodeAheadDoneForTesting());
}

TEST(ImageFileTest, DecodedRowsLandInAReleasedBufferWithItsOldBytesOverwritten) {
  // A released whole-image buffer full of stale bytes is taken for the next decode of its size:
  // the header, every pixel and every row's padding come out as from a fresh block.
  ScopedFileExtService service("png", "");
  TempDir dir;
  const uint32_t w = 1367, h = 1025;  // kept 1366 x 1024, rows of 4,098 bytes in a pitch of 4,100
  imageio::PixelBuffer stored = MakePattern(w, h);
  const std::string path = dir.file("reuse.png");
  ASSERT_TRUE(imageio::WritePng(path, stored).ok());
  const size_t pitch = size_t(DibPitch(1366, 24)), bytes = kDibHeaderSize + pitch * 1024;
  ASSERT_EQ(pitch, 4100u);
  ASSERT_GE(bytes, bigmem::kLargeBytes);
  bigmem::ReleaseKept();
  auto *stale = static_cast<uint8_t *>(bigmem::LargeAlloc(bytes));
  ASSERT_NE(stale, nullptr);
  std::memset(stale, 0xA5, bytes);
  bigmem::LargeFree(stale);
  ASSERT_EQ(bigmem::KeptCount(), 1u);
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
  EXPECT_EQ(image->GetData(), stale);
  EXPECT_EQ(bigmem::KeptCount(), 0u);
  uint8_t header[kDibHeaderSize];
  FillDibHeader(header, 1366, 1024, 24);
  EXPECT_EQ(std::memcmp(image->GetData(), header, kDibHeaderSize), 0);
  for (uint32_t y = 0; y < 1024; ++y) {
    const uint8_t *row = DibRow(image, y);
    ASSERT_EQ(std::memcmp(row, stored.row(y), 3 * 1366), 0) << y;
    ASSERT_EQ(row[4098], 0) << y;
    ASSERT_EQ(row[4099], 0) << y;
  }
  image = nullptr;
  bigmem::ReleaseKept();
}

TEST(ImageFileTest, GreyJpegGivesEqualChannelsAndAGreyDecode) {
  ScopedFileExtService service("jpg", "");
  TempDir dir;
  const std::string path = dir.file("grey.jpg");
  ASSERT_TRUE(files_test::WriteGreyJpeg(path, MakePattern(120, 80)));
  CZBAutoPtr<CImageData> colour;
  ASSERT_EQ(LoadImageFile(path.c_str(), &colour, 24), S_OK);
  ASSERT_EQ(SizeOf(colour).width, 120u);
  ASSERT_EQ(SizeOf(colour).height, 80u);
  EXPECT_EQ(colour->GetImageRecord()->bits_per_pixel, 24u);
  for (uint32_t y = 0; y < 80; y += 7) {
    const uint8_t *row = DibRow(colour, y);
    for (uint32_t x = 0; x < 120; ++x) {
      ASSERT_EQ(row[3 * x], row[3 * x + 1]) << x << "," << y;
      ASSERT_EQ(row[3 * x], row[3 * x + 2]) << x << "," << y;
    }
  }
  CZBAutoPtr<CImageData> grey;
  ASSERT_EQ(LoadGrayImageFile(path.c_str(), &grey), S_OK);
  EXPECT_EQ(grey->GetImageRecord()->bits_per_pixel, 8u);
  EXPECT_EQ(grey->GetDataSize(), 40u + 120 * 80);
  EXPECT_EQ(DibRow(grey, 40)[60], DibRow(colour, 40)[180]);
  // A colour file is no grey file.
  CZBAutoPtr<CImageData> none;
  EXPECT_EQ(LoadGrayImageFile(TestData("grace_hopper.jpg").c_str(), &none), E_FAIL);
  EXPECT_EQ(none.get(), nullptr);
}

TEST(ImageFileTest, TwelveMegapixelPhotoGivesTheBoundedThumbnail) {
  TempDir dir;
  const std::string path = dir.file("big.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(path, MakePattern(4000, 3000)).ok());
  struct {
    int max;
    int bits;
    uint32_t w, h, row_bytes;
  } cases[] = {{256, 32, 256, 192, 1024}, {256, 24, 256, 192, 768}, {1000, 24, 1000, 750, 3000}, {5000, 32, 4000, 3000, 16000}};
  for (const auto &c : cases) {
    CZBAutoPtr<CImageData> thumb;
    ASSERT_EQ(CreateThumbnailFromFile(path.c_str(), &thumb, c.max, c.bits), S_OK) << c.max;
    EXPECT_EQ(SizeOf(thumb).width, c.w) << c.max;
    EXPECT_EQ(SizeOf(thumb).height, c.h) << c.max;
    EXPECT_EQ(thumb->GetImageRecord()->bits_per_pixel, uint32_t(c.bits));
    EXPECT_EQ(thumb->GetDataSize(), 40 + c.row_bytes * c.h);
    EXPECT_EQ(thumb->GetScale(), -1);
  }
  // The block near the top-left corner survives the reduction.
  CZBAutoPtr<CImageData> thumb;
  ASSERT_EQ(CreateThumbnailFromFile(path.c_str(), &thumb, 256, 24), S_OK);
  EXPECT_GT(DibRow(thumb, 10)[3 * 10], 240);
  EXPECT_LT(DibRow(thumb, 100)[3 * 10 + 1], 150);
}

TEST(ImageFileTest, RawListSendsFilesThroughTheRawPath) {
  TempDir dir;
  // A JPEG named as a raw file: the raw path decodes it at its display size through the
  // thumbnail path, upright and even.
  imageio::PixelBuffer stored = MakePattern(301, 200);
  const std::string path = dir.file("shot.CR2");
  ASSERT_TRUE(imageio::WriteJpeg(path, stored).ok());
  SetOrientationTag(path, 6);
  ScopedFileExtService service("jpg;cr2", "cr2");
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
  EXPECT_EQ(SizeOf(image).width, 200u);
  EXPECT_EQ(SizeOf(image).height, 300u);
  EXPECT_EQ(image->GetScale(), 1);

  CZBAutoPtr<CImageData> half;
  ASSERT_EQ(LoadRawImageFile(path.c_str(), 2, nullptr, &half, 32), S_OK);
  EXPECT_EQ(SizeOf(half).width, 100u);
  EXPECT_EQ(SizeOf(half).height, 150u);
  EXPECT_EQ(half->GetScale(), 2);
  const ZBImageSize box{64, 64};
  CZBAutoPtr<CImageData> boxed;
  ASSERT_EQ(LoadRawImageFile(path.c_str(), 1, &box, &boxed, 24), S_OK);
  EXPECT_EQ(SizeOf(boxed).height, 64u);
}

TEST(ImageFileTest, ArgumentsAndServiceAreChecked) {
  CZBAutoPtr<CImageData> image;
  const std::string photo = TestData("grace_hopper.jpg");
  EXPECT_EQ(LoadImageFile(photo.c_str(), &image, 24), E_FAIL);  // no file-extension service
  ScopedFileExtService service("jpg", "");
  EXPECT_EQ(LoadImageFile(photo.c_str(), &image, 16), E_FAIL);
  EXPECT_EQ(LoadImageFile(nullptr, &image, 24), E_FAIL);
  EXPECT_EQ(LoadImageFile(photo.c_str(), nullptr, 24), E_FAIL);
  EXPECT_EQ(LoadRawImageFile(photo.c_str(), 1, nullptr, &image, 8), E_FAIL);
  EXPECT_EQ(CreateThumbnailFromFile(photo.c_str(), &image, 0, 32), E_FAIL);
  EXPECT_EQ(image.get(), nullptr);
  ASSERT_EQ(LoadImageFile(photo.c_str(), &image, 32), S_OK);
  EXPECT_EQ(image->GetImageRecord()->bits_per_pixel, 32u);
}

// A PNG whose header claims a size, with a correct CRC and no image data.
void WritePngHeaderOnly(const std::string &path, uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR";
  auto be32 = [](std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  };
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string file = "\x89PNG\r\n\x1a\n";
  be32(file, 13);
  file += ihdr;
  be32(file, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(ihdr.data()), uInt(ihdr.size()))));
  std::ofstream(path, std::ios::binary) << file;
}

TEST(ImageFileTest, DamagedFilesFailCleanly) {
  ScopedFileExtService service("jpg;png", "");
  TempDir dir;
  std::ifstream in(TestData("grace_hopper.jpg"), std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
  std::ofstream(dir.file("truncated.jpg"), std::ios::binary) << jpeg.substr(0, jpeg.size() / 2);
  WritePngHeaderOnly(dir.file("huge.png"), 60000, 60000);
  std::ofstream(dir.file("text.jpg")) << "This is a text file, not a photo.\n";
  std::ofstream(dir.file("empty.jpg")).flush();
  for (const char *name : {"truncated.jpg", "huge.png", "text.jpg", "empty.jpg", "missing.jpg"}) {
    const std::string path = dir.file(name);
    CZBAutoPtr<CImageData> image;
    EXPECT_EQ(LoadImageFile(path.c_str(), &image, 24), E_FAIL) << name;
    EXPECT_EQ(CreateThumbnailFromFile(path.c_str(), &image, 256, 32), E_FAIL) << name;
    EXPECT_EQ(LoadRawImageFile(path.c_str(), 2, nullptr, &image, 24), E_FAIL) << name;
    EXPECT_EQ(image.get(), nullptr) << name;
  }
}

TEST(ImageFileTest, DisplayedSizeIsUprightAndEven) {
  TempDir dir;
  const std::string path = dir.file("eight.jpg");
  ASSERT_TRUE(imageio::WriteJpeg(path, MakePattern(1001, 701)).ok());
  SetOrientationTag(path, 8);
  int32_t w = -1, h = -1;
  EXPECT_TRUE(GetDisplayImageSize(path.c_str(), &w, &h));
  EXPECT_EQ(w, 700);
  EXPECT_EQ(h, 1000);
  w = h = -1;
  EXPECT_TRUE(GetDisplayImageSize(dir.file("missing.jpg").c_str(), &w, &h));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

TEST(ImageFileTest, PathExtensions) {
  struct {
    const char *path;
    const char *ext;
  } cases[] = {{"/a/b/photo.JPG", "JPG"}, {"/a/b.d/photo", ""}, {"photo.", ""}, {"/a/x.tar.gz", "gz"},
               {"/a/b.jpg/", "jpg"}, {"noext", ""}, {nullptr, ""}};
  for (const auto &c : cases) EXPECT_EQ(GetPathExtension(c.path), c.ext) << (c.path ? c.path : "(null)");
}

TEST(ImageFileTest, PlatformImagesWrapTheImagesPixels) {
  ScopedFileExtService service("jpg", "");
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(TestData("grace_hopper.jpg").c_str(), &image, 24), S_OK);
  files::ImageRef wrapped = CreateCGImageFromImageData(image);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->row(0), DibRow(image, 0));  // no copy
  EXPECT_EQ(image->RefCountForTesting(), 2);     // the platform image keeps the image alive
  wrapped.reset();
  EXPECT_EQ(image->RefCountForTesting(), 1);
  CZBAutoPtr<CImageData> empty = new CImageData;
  EXPECT_EQ(CreateCGImageFromImageData(empty), nullptr);
  EXPECT_EQ(CreateCGImageFromImageData(nullptr), nullptr);
}

}  // namespace

namespace {

// A real camera raw file (Canon CR2) from the Debian package rawtran-doc, installed with the
// build's packages; too large to keep among the test photos.
const char kRawPhoto[] = "/usr/share/doc/rawtran/IMG_5952.CR2";

double ChannelSpread(const CImageData *image, int channel) {
  const ZBImageRecord *r = image->GetImageRecord();
  const int ch = int(r->bits_per_pixel / 8);
  double sum = 0, sum2 = 0, n = 0;
  for (uint32_t y = 0; y < r->height; y += 4)
    for (uint32_t x = 0; x < r->width; x += 4) {
      const double v = DibRow(image, y)[x * ch + channel];
      sum += v, sum2 += v * v, n += 1;
    }
  return std::sqrt(sum2 / n - (sum / n) * (sum / n));
}

TEST(ImageFileTest, CameraRawFileDecodesThroughTheRawPath) {
  if (access(kRawPhoto, R_OK) != 0) GTEST_SKIP() << kRawPhoto << " is missing (Debian package rawtran-doc)";
  ScopedFileExtService service("jpg;cr2", "cr2;nef");
  int32_t w = 0, h = 0;
  GetDisplayImageSize(kRawPhoto, &w, &h);
  EXPECT_EQ(w, 3522);
  EXPECT_EQ(h, 2348);
  CZBAutoPtr<CImageData> half;
  ASSERT_EQ(LoadRawImageFile(kRawPhoto, 2, nullptr, &half, 24), S_OK);
  EXPECT_EQ(SizeOf(half).width, 1761u);
  EXPECT_EQ(SizeOf(half).height, 1174u);
  EXPECT_EQ(half->GetScale(), 2);
  // A developed picture, not an empty or flat buffer.
  for (int c = 0; c < 3; ++c) EXPECT_GT(ChannelSpread(half, c), 10.0) << c;
  CZBAutoPtr<CImageData> thumb;
  ASSERT_EQ(CreateThumbnailFromFile(kRawPhoto, &thumb, 256, 32), S_OK);
  EXPECT_EQ(SizeOf(thumb).width, 256u);
  EXPECT_EQ(SizeOf(thumb).height, 171u);
  // A raw decode bounded by a maximum gives the same picture as the thumbnail.
  const ZBImageSize box{256, 256};
  CZBAutoPtr<CImageData> boxed;
  ASSERT_EQ(LoadRawImageFile(kRawPhoto, 1, &box, &boxed, 32), S_OK);
  ASSERT_EQ(SizeOf(boxed).width, 256u);
  EXPECT_LT(MeanAbsDiff(boxed, thumb), 1.0);
}

}  // namespace
