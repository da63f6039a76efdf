// Writing: JPEG quality, metadata carried from a source photo into JPEG, PNG and TIFF files,
// the temporary-file-and-rename discipline, and refused arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <cstring>
#include <set>
#include <vector>

#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::MeanAbsDiff;
using testing::Psnr;
using testing::TempDir;
using testing::TestData;

// ASSERT macros need a function returning void, so a failed read is only recorded here and the
// caller carries on with whatever value the result holds.
PixelBuffer Photo() {
  Result<PixelBuffer> r = ReadImage(TestData("grace_hopper.jpg"));
  EXPECT_TRUE(r.ok()) << r.status.message;
  return std::move(r.value);
}

// A missing file gives -1, which fails the "larger than the last" check even on the first round.
off_t FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Besides the limits at quality 90, each step up in quality must bring both a higher PSNR and a
// larger file than the step before. This catches a quality setting that is ignored or applied the
// wrong way round.
TEST(ImageIoWrite, JpegQualityNinetyDecodesCloseToItsSource) {
  TempDir dir;
  const PixelBuffer src = Photo();
  double last_psnr = 0;
  off_t last_size = 0;
  for (int quality : {10, 50, 90, 100}) {
    SCOPED_TRACE(quality);
    const std::string path = dir.File("q" + std::to_string(quality) + ".jpg");
    // The braces build write options with just the quality given, so no metadata is passed.
    ASSERT_TRUE(WriteJpeg(path, src, {quality}).ok());
    Result<PixelBuffer> back = ReadImage(path);
    ASSERT_TRUE(back.ok());
    const double psnr = Psnr(src, back.value);
    if (quality == 90) {
      // Measured on this photo (itself a decoded JPEG): 47.0 dB, mean error 0.54 levels. Quality
      // 90 quantises finely but halves the chroma resolution; 42 dB and 1 level leave room for
      // other libjpeg builds, while a wrong colour conversion or a row shifted by one pixel
      // falls below 30 dB.
      EXPECT_GT(psnr, 42.0);
      EXPECT_LT(MeanAbsDiff(src, back.value), 1.0);
    }
    EXPECT_GT(psnr, last_psnr);
    EXPECT_GT(FileSize(path), last_size);
    last_psnr = psnr;
    last_size = FileSize(path);
  }
}

// Rows the caller owns, written through a borrowed buffer (odd width: padded rows), give the
// same files as the same pixels in a buffer of the layer's own; the rows outlive the buffer and
// its moves, untouched.
TEST(ImageIoWrite, BorrowedRowsWriteTheSameFiles) {
  TempDir dir;
  const PixelBuffer own = Photo();
  // The photo is 512 × 600, so the cut is 511 × 599; a row then takes 1533 bytes, which is not a
  // multiple of 4.
  const uint32_t w = own.width() - 1, h = own.height() - 1;
  Result<PixelBuffer> cut = PixelBuffer::Create(w, h, PixelLayout::RGB);
  ASSERT_TRUE(cut.ok());
  // The 0x5a fill marks the row padding and 7 spare bytes at the end. A write into either shows up
  // in the final comparison with `kept`, and padding read as pixels would make the files differ.
  std::vector<uint8_t> rows(cut.value.stride_bytes() * h + 7, 0x5a);
  for (uint32_t y = 0; y < h; ++y) {
    std::memcpy(cut.value.row(y), own.row(y), size_t(3) * w);
    std::memcpy(rows.data() + cut.value.stride_bytes() * y, own.row(y), size_t(3) * w);
  }
  const std::vector<uint8_t> kept = rows;
  {
    // The inner block destroys the borrowing buffers before `rows` is checked, so the comparison
    // also covers their destructors.
    PixelBuffer view = PixelBuffer::Borrow(rows.data(), w, h, PixelLayout::RGB);
    ASSERT_FALSE(view.empty());
    // Borrow is given no stride, so it has to arrive at the one Create uses. The rows were laid
    // out with that stride, and any other would shift each row further than the last.
    EXPECT_EQ(view.stride_bytes(), cut.value.stride_bytes());
    EXPECT_EQ(view.data(), rows.data());
    // A move must leave the source empty, so that just one buffer refers to the rows.
    PixelBuffer moved = std::move(view);
    EXPECT_TRUE(view.empty());
    for (const char *ext : {".jpg", ".png", ".tif"}) {
      SCOPED_TRACE(ext);
      const std::string a = dir.File(std::string("own") + ext), b = dir.File(std::string("borrowed") + ext);
      ASSERT_TRUE(WriteImage(a, cut.value, WriteTypeForPath(a)).ok());
      ASSERT_TRUE(WriteImage(b, moved, WriteTypeForPath(b)).ok());
      // Encoding the same pixels with the same settings must give identical bytes, so no tolerance
      // is needed, even for JPEG.
      EXPECT_EQ(testing::ReadBytes(a), testing::ReadBytes(b));
    }
    moved = PixelBuffer();  // a borrowed buffer replaced frees nothing either
  }
  EXPECT_EQ(rows, kept);
  // A null pointer or a zero side gives an empty buffer instead of one with unusable rows.
  EXPECT_TRUE(PixelBuffer::Borrow(nullptr, w, h, PixelLayout::RGB).empty());
  EXPECT_TRUE(PixelBuffer::Borrow(rows.data(), 0, h, PixelLayout::RGB).empty());
  EXPECT_TRUE(PixelBuffer::Borrow(rows.data(), w, 0, PixelLayout::RGB).empty());
}

// Rows handed out one at a time, top first, give WriteJpeg's file, metadata included; a source
// that gives no row stops the write and leaves the target as it was.
TEST(ImageIoWrite, JpegFromARowSourceIsWriteJpegsFile) {
  TempDir dir;
  const PixelBuffer src = Photo();
  Result<Metadata> meta = ReadMetadata(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(meta.ok());
  WriteOptions options;
  options.quality = 92;
  options.metadata = &meta.value;
  ASSERT_TRUE(WriteJpeg(dir.File("whole.jpg"), src, options).ok());
  // Records each row number asked for, to show that every row is requested exactly once and in
  // order.
  std::vector<uint32_t> asked;
  const Status st = WriteJpegRows(
      dir.File("rows.jpg"), src.width(), src.height(),
      [&](uint32_t y) -> const uint8_t * {
        asked.push_back(y);
        return src.row(y);
      },
      options);
  ASSERT_TRUE(st.ok()) << st.message;
  EXPECT_EQ(testing::ReadBytes(dir.File("rows.jpg")), testing::ReadBytes(dir.File("whole.jpg")));
  // The count is asserted first; the loop then compares each entry with its own index.
  ASSERT_EQ(asked.size(), src.height());
  for (uint32_t y = 0; y < asked.size(); ++y) ASSERT_EQ(asked[y], y);

  // A complete file is put in place first, so the stopped write has something it could damage.
  ASSERT_TRUE(WriteJpeg(dir.File("kept.jpg"), src, options).ok());
  const std::vector<uint8_t> kept = testing::ReadBytes(dir.File("kept.jpg"));
  // With 600 rows, rows 0 to 299 are delivered and row 300 is null, so encoding is well under way
  // when it stops.
  const Status stopped = WriteJpegRows(
      dir.File("kept.jpg"), src.width(), src.height(),
      [&](uint32_t y) -> const uint8_t * { return y < src.height() / 2 ? src.row(y) : nullptr; }, options);
  EXPECT_EQ(stopped.code, Code::Stopped);
  EXPECT_STREQ(CodeName(Code::Stopped), "stopped");
  EXPECT_EQ(testing::ReadBytes(dir.File("kept.jpg")), kept);
  // A temporary file left by the stopped write would appear here as a fourth name.
  std::vector<std::string> names = dir.Names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"whole.jpg", "rows.jpg", "kept.jpg"}));
  // A zero width and an empty row function are both refused as arguments. Calling an empty
  // std::function would throw, so it has to be caught before the first row.
  EXPECT_EQ(WriteJpegRows(dir.File("zero.jpg"), 0, 5, [&](uint32_t y) { return src.row(y); }).code,
            Code::InvalidArgument);
  EXPECT_EQ(WriteJpegRows(dir.File("none.jpg"), 5, 5, RowSource()).code, Code::InvalidArgument);
}

// Follows one tagged source through each writable format: the metadata is read once, passed to
// every write, then checked through the layer's own readers and directly through Exiv2.
TEST(ImageIoWrite, MetadataIsCopiedIntoEveryWrittenKind) {
  TempDir dir;
  const std::string source = testing::MakeTaggedSource(dir);
  Result<Metadata> meta = ReadMetadata(source);
  ASSERT_TRUE(meta.ok()) << meta.status.message;
  EXPECT_EQ(meta.value.orientation(), 6);
  EXPECT_EQ(meta.value.date_time_original(), "2024:05:17 10:11:12");

  Result<ImageProperties> sp = ReadProperties(source);
  ASSERT_TRUE(sp.ok());
  EXPECT_EQ(sp.value.orientation, 6);
  // Orientation 6 is a quarter turn, so the stored 512 × 600 is reported as 600 × 512.
  EXPECT_EQ(sp.value.upright_width(), 600u);
  EXPECT_EQ(sp.value.upright_height(), 512u);
  EXPECT_EQ(sp.value.date_time_original, "2024:05:17 10:11:12");

  // Upright pixels go back to their stored orientation before being written with the tag.
  Result<PixelBuffer> upright = ReadImage(source);
  ASSERT_TRUE(upright.ok());
  ASSERT_EQ(upright.value.width(), 600u);
  // The written tag still says 6, so a reader will turn the pixels again. Writing the upright
  // pixels with that tag would show them turned twice.
  Result<PixelBuffer> stored = UndoOrientation(upright.value, 6);
  ASSERT_TRUE(stored.ok());

  for (const char *name : {"out.jpg", "out.png", "out.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteOptions options;
    options.metadata = &meta.value;
    Status st = WriteImage(path, stored.value, WriteTypeForPath(path), options);
    ASSERT_TRUE(st.ok()) << st.message;

    Result<ImageProperties> p = ReadProperties(path);
    ASSERT_TRUE(p.ok()) << p.status.message;
    // width and height describe the stored pixels, before the orientation is applied; the upright
    // size is separate.
    EXPECT_EQ(p.value.width, 512u);
    EXPECT_EQ(p.value.height, 600u);
    EXPECT_EQ(p.value.orientation, 6);
    EXPECT_EQ(p.value.date_time_original, "2024:05:17 10:11:12");

    // Shown upright again; the JPEG loses a little more.
    Result<PixelBuffer> back = ReadImage(path);
    ASSERT_TRUE(back.ok()) << back.status.message;
    ASSERT_EQ(back.value.width(), 600u);
    // PNG and TIFF are lossless, so their limit is close to exact: over 921,600 colour samples,
    // 0.0001 allows about 92 levels of difference in total. A wrong size fails too, as MeanAbsDiff
    // then returns 1e9.
    EXPECT_LT(MeanAbsDiff(back.value, upright.value), std::string(name) == "out.jpg" ? 2.0 : 0.0001);

    // Exiv2 opens the file directly here, so a mistake shared by the layer's writer and reader
    // cannot hide.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData &exif = image->exifData();
    auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
    // Asserted because the next line dereferences the iterator, which is not allowed at end(). The
    // same holds for the other lookups below.
    ASSERT_NE(make, exif.end());
    EXPECT_EQ(make->toString(), "Lumetta Test Camera");
    auto px = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
    ASSERT_NE(px, exif.end());
    EXPECT_EQ(px->toLong(), 512);
    // The source's thumbnail shows other pixels and is not carried over.
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    ASSERT_NE(caption, image->iptcData().end());
    EXPECT_EQ(caption->toString(), "Rear Admiral");
    auto label = image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.Label"));
    ASSERT_NE(label, image->xmpData().end());
    EXPECT_EQ(label->toString(), "Portrait");
  }
}

// The tagged source holds the same pixels as the plain photo, so changing the tag to 1 declares
// them upright as they stand and no pixel has to move.
TEST(ImageIoWrite, OrientationCanBeChangedBeforeWriting) {
  TempDir dir;
  Result<Metadata> meta = ReadMetadata(testing::MakeTaggedSource(dir));
  ASSERT_TRUE(meta.ok());
  meta.value.set_orientation(1);
  // EXIF orientations run from 1 to 8; a value outside them must leave the earlier 1 in place.
  meta.value.set_orientation(42);  // ignored
  EXPECT_EQ(meta.value.orientation(), 1);
  const std::string path = dir.File("upright.jpg");
  Result<PixelBuffer> upright = ReadImage(TestData("grace_hopper.jpg"));
  WriteOptions options;
  options.metadata = &meta.value;
  ASSERT_TRUE(WriteJpeg(path, upright.value, options).ok());
  Result<ImageProperties> p = ReadProperties(path);
  ASSERT_TRUE(p.ok());
  // The changed tag reaches the file, while the date from the source is kept alongside it.
  EXPECT_EQ(p.value.orientation, 1);
  EXPECT_EQ(p.value.date_time_original, "2024:05:17 10:11:12");
  EXPECT_NEAR(p.value.dpi_x, 300.0, 1e-9);  // from the EXIF resolution
}

// Having no metadata is a success with an empty result and default values, so callers need no
// special case. A file that cannot be opened is an error, which keeps the two apart.
TEST(ImageIoWrite, FilesWithoutMetadataReadAsEmpty) {
  TempDir dir;
  ASSERT_TRUE(WritePng(dir.File("plain.png"), Photo()).ok());
  Result<Metadata> m = ReadMetadata(dir.File("plain.png"));
  ASSERT_TRUE(m.ok()) << m.status.message;
  EXPECT_TRUE(m.value.empty());
  // Orientation 1 means the pixels are shown as stored, which suits a file without a tag.
  EXPECT_EQ(m.value.orientation(), 1);
  EXPECT_EQ(m.value.date_time_original(), "");
  EXPECT_EQ(ReadMetadata(dir.File("missing.jpg")).status.code, Code::CannotOpen);
}

// Writes replace the target whole or leave it alone, and never leave a temporary file behind.
TEST(ImageIoWrite, WritesGoThroughATemporaryFile) {
  TempDir dir;
  const PixelBuffer src = Photo();
  const std::string target = dir.File("photo.jpg");
  // Three bytes that are no image, so the successful read below proves that the old content was
  // replaced.
  ASSERT_TRUE(testing::WriteBytes(target, {'o', 'l', 'd'}));
  ASSERT_TRUE(WriteJpeg(target, src).ok());
  EXPECT_TRUE(ReadImage(target).ok());
  // Exactly one name may remain, so the listing's order does not matter here.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"photo.jpg"});

  // A target that cannot be replaced: the write fails and the folder is as it was.
  ASSERT_EQ(mkdir(dir.File("folder.png").c_str(), 0755), 0);
  // A regular file cannot be renamed over a folder, so the name that is already taken makes the
  // write fail and its temporary file must be cleaned up.
  Status st = WritePng(dir.File("folder.png"), src);
  EXPECT_EQ(st.code, Code::WriteFailed);
  // The message has to name the target, so that a user can tell which file failed.
  EXPECT_NE(st.message.find("folder.png"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(dir.File("folder.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The parent folder does not exist, and the write must not create it: the listing below still
  // has just two names.
  EXPECT_EQ(WriteTiff(dir.File("no/such/folder.tif"), src).code, Code::WriteFailed);
  std::vector<std::string> names = dir.Names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"photo.jpg", "folder.png"}));
}

// Covers both sides of the 0 to 100 quality range, an empty image, an empty path, and formats that
// can be named but not written. The last give Unsupported, not InvalidArgument.
TEST(ImageIoWrite, RefusedArguments) {
  TempDir dir;
  const PixelBuffer src = Photo();
  EXPECT_EQ(WriteJpeg(dir.File("a.jpg"), src, {101}).code, Code::InvalidArgument);
  EXPECT_EQ(WriteJpeg(dir.File("a.jpg"), src, {-1}).code, Code::InvalidArgument);
  EXPECT_EQ(WritePng(dir.File("a.png"), PixelBuffer()).code, Code::InvalidArgument);
  EXPECT_EQ(WriteImage(dir.File("a.gif"), src, FileType::GIF).code, Code::Unsupported);
  EXPECT_EQ(WriteImage(dir.File("a.bmp"), src, FileType::BMP).code, Code::Unsupported);
  EXPECT_EQ(WriteImage("", src, FileType::PNG).code, Code::InvalidArgument);
  // Refusals must come before anything is created on disk, temporary files included.
  EXPECT_TRUE(dir.Names().empty());
}

// The extension is matched without regard to case and taken from the last path component only: the
// dot in "dir.jpg/file" belongs to a folder and does not count. A name ending in a dot has an
// empty extension and is Unknown.
TEST(ImageIoWrite, WriteTypeForPathTable) {
  const struct {
    const char *path;
    FileType type;
  } cases[] = {{"a.jpg", FileType::JPEG},       {"A.JPG", FileType::JPEG},     {"x/y.Jpeg", FileType::JPEG},
               {"b.png", FileType::PNG},        {"c.TIF", FileType::TIFF},     {"d.tiff", FileType::TIFF},
               {"e.gif", FileType::Unknown},    {"f.bmp", FileType::Unknown},  {"noext", FileType::Unknown},
               {"dir.jpg/file", FileType::Unknown}, {"trailing.", FileType::Unknown}};
  for (const auto &c : cases) EXPECT_EQ(WriteTypeForPath(c.path), c.type) << c.path;
}

TEST(ImageIoWrite, CodeAndTypeNames) {
  std::set<std::string> names;
  // Relies on the codes running without gaps from Ok = 0 to Internal. Two codes sharing a name
  // would collapse into one entry and make the set smaller than Internal + 1.
  for (int c = int(Code::Ok); c <= int(Code::Internal); ++c) names.insert(CodeName(Code(c)));
  EXPECT_EQ(names.size(), size_t(int(Code::Internal) + 1));
  EXPECT_STREQ(CodeName(Code::TooLarge), "too large");
  // A value outside the enum must still give a printable name, not a null pointer or a read past a
  // table.
  EXPECT_STREQ(CodeName(Code(999)), "unknown code");
  EXPECT_STREQ(FileTypeName(FileType::JPEG), "jpeg");
  EXPECT_STREQ(FileTypeName(FileType::Raw), "raw");
  EXPECT_STREQ(FileTypeName(FileType::Unknown), "unknown");
}

}  // namespace
}  // namespace imageio

namespace imageio {
namespace {

// Writing through a temporary file puts a new file in the target's place, so the old mode survives
// only if it is copied over.
TEST(ImageIoWrite, ReplacedFileKeepsItsPermissions) {
  testing::TempDir dir;
  const std::string path = dir.File("private.png");
  ASSERT_TRUE(testing::WriteBytes(path, {'x'}));
  // 0640 differs from the 0600 that mkstemp gives and from the usual 0644, so neither can pass by
  // chance.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WritePng(path, testing::Synthetic(8, 8, PixelLayout::RGB)).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace imageio

namespace imageio {
namespace {

// A file whose relative path reads like a URL is still read from the disk, never the network.
TEST(ImageIoWrite, UrlLikePathsAreLocalFiles) {
  testing::TempDir dir;
  const std::string tagged = testing::MakeTaggedSource(dir);
  ASSERT_EQ(mkdir(dir.File("http:").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("http:/example.invalid").c_str(), 0755), 0);
  ASSERT_TRUE(testing::WriteBytes(dir.File("http:/example.invalid/p.jpg"), testing::ReadBytes(tagged)));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The path is recognised as URL-like only when it starts with the scheme, so it must be relative
  // and the test has to run from inside the folder.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string url_like = "http://example.invalid/p.jpg";
  Result<Metadata> meta = ReadMetadata(url_like);
  Result<ImageProperties> props = ReadProperties(url_like);
  // Goes back before the results are asserted. A failed ASSERT returns at once, and the working
  // directory belongs to the whole process, so later tests would otherwise start in a folder that
  // has been removed.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(meta.ok()) << meta.status.message;
  // Orientation 6 comes from the tagged copy, which shows that the local file was the one read.
  EXPECT_EQ(meta.value.orientation(), 6);
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props.value.orientation, 6);
}

}  // namespace
}  // namespace imageio
