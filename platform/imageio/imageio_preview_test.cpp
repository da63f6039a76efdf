// The EXIF thumbnail of a JPEG as a stand-in for a reduced decode: taken only when it is large
// enough and of the photo's shape, turned upright, decoded at the reduction the size allows.
#include <gtest/gtest.h>

#include <string>

#include "exif_thumbnail_test_util.h"
#include "imageio.h"
#include "imageio_test_util.h"

namespace imageio {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::TestData;

std::string AsString(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// JPEG bytes of a w x h picture: the left half `left`, the right half `right` (RGB).
std::string TwoToneJpeg(const TempDir &dir, uint32_t w, uint32_t h, const uint8_t left[3], const uint8_t right[3]) {
  Result<PixelBuffer> img = PixelBuffer::Create(w, h, PixelLayout::RGB);
  EXPECT_TRUE(img.ok());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.value.row(y)[3 * x + c] = x < w / 2 ? left[c] : right[c];
  const std::string path = dir.File("tone.jpg");
  EXPECT_TRUE(WriteJpeg(path, img.value, {95, nullptr}).ok());
  return AsString(ReadBytes(path));
}

std::string Write(const TempDir &dir, const std::string &name, const std::string &bytes) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(testing::WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
  return path;
}

bool Near(const uint8_t *p, const uint8_t want[3]) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(p[c]) - int(want[c])) > 12) return false;
  return true;
}

const uint8_t kBlue[3] = {20, 40, 220}, kYellow[3] = {230, 210, 30};

TEST(EmbeddedPreview, TakenWhenLargeEnoughAndOfTheShape) {
  TempDir dir;
  const std::string grace = AsString(ReadBytes(TestData("grace_hopper.jpg")));  // 512 x 600
  struct Case {
    uint32_t tw, th;    // thumbnail size
    uint32_t min_side;  // asked for
    int orientation;    // 0: no tag
    Code code;
    uint32_t out_w, out_h;
  } cases[] = {
      {320, 375, 256, 0, Code::Ok, 320, 375},        // exact shape, no reduction possible
      {320, 375, 150, 0, Code::Ok, 160, 188},        // half size still reaches 150
      {320, 375, 90, 0, Code::Ok, 80, 94},           // a quarter
      {320, 375, 40, 0, Code::Ok, 40, 47},           // an eighth
      {320, 375, 375, 0, Code::Ok, 320, 375},        // the bound itself
      {320, 375, 376, 0, Code::Unsupported, 0, 0},   // one pixel short
      {320, 376, 256, 0, Code::Ok, 320, 376},        // within one thumbnail pixel of the shape
      {320, 377, 256, 0, Code::Unsupported, 0, 0},   // beyond it
      {320, 320, 256, 0, Code::Unsupported, 0, 0},   // letterboxed square
      {160, 120, 100, 0, Code::Unsupported, 0, 0},   // the usual small landscape thumbnail
      {320, 375, 256, 6, Code::Ok, 375, 320},        // turned upright with the photo
      {320, 375, 256, 3, Code::Ok, 320, 375},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th) + " min " + std::to_string(c.min_side) + " o" +
                 std::to_string(c.orientation));
    const std::string path =
        Write(dir, "p.jpg", imageio_test::WithExifThumbnail(grace, TwoToneJpeg(dir, c.tw, c.th, kBlue, kYellow), c.orientation));
    Result<ImageProperties> props = ReadProperties(path);
    ASSERT_TRUE(props.ok()) << props.status.message;
    ASSERT_EQ(props.value.orientation, c.orientation ? c.orientation : 1);
    Result<PixelBuffer> preview = ReadEmbeddedPreview(path, props.value, c.min_side, PixelLayout::RGBA);
    ASSERT_EQ(preview.status.code, c.code) << preview.status.message;
    if (c.code != Code::Ok) {
      EXPECT_TRUE(preview.value.empty());
      continue;
    }
    ASSERT_EQ(preview.value.width(), c.out_w);
    ASSERT_EQ(preview.value.height(), c.out_h);
    EXPECT_EQ(preview.value.layout(), PixelLayout::RGBA);
    // Where the stored left half ends up: left (1), top (6: turned clockwise), right (3).
    const uint32_t w = c.out_w, h = c.out_h;
    const uint8_t *first = preview.value.row(2) + 4 * 2, *last = preview.value.row(h - 3) + 4 * (w - 3);
    const uint8_t *want_first = c.orientation == 3 ? kYellow : kBlue;
    const uint8_t *want_last = c.orientation == 3 ? kBlue : kYellow;
    EXPECT_TRUE(Near(first, want_first)) << int(first[0]) << "," << int(first[1]) << "," << int(first[2]);
    EXPECT_TRUE(Near(last, want_last)) << int(last[0]) << "," << int(last[1]) << "," << int(last[2]);
    if (c.orientation == 6) {
      // The stored left half is the top half once turned: the top right corner is blue too.
      EXPECT_TRUE(Near(preview.value.row(2) + 4 * (w - 3), kBlue));
    }
  }
}

TEST(EmbeddedPreview, RefusedWithoutAUsableThumbnail) {
  TempDir dir;
  const std::string grace = AsString(ReadBytes(TestData("grace_hopper.jpg")));
  auto code_of = [&](const std::string &path) {
    Result<ImageProperties> props = ReadProperties(path);
    if (!props.ok()) return props.status.code;
    Result<PixelBuffer> preview = ReadEmbeddedPreview(path, props.value, 64);
    if (!preview.ok()) EXPECT_TRUE(preview.value.empty()) << path;
    return preview.status.code;
  };
  EXPECT_EQ(code_of(TestData("grace_hopper.jpg")), Code::NotAnImage);  // no EXIF thumbnail
  EXPECT_EQ(code_of(TestData("astronaut.png")), Code::NotAnImage);     // not a JPEG
  // A thumbnail that is not a picture, and one cut short.
  const std::string good = TwoToneJpeg(dir, 320, 375, kBlue, kYellow);
  const std::string junk = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(4000, 'x');
  EXPECT_NE(code_of(Write(dir, "junk.jpg", imageio_test::WithExifThumbnail(grace, junk))), Code::Ok);
  EXPECT_NE(code_of(Write(dir, "cut.jpg", imageio_test::WithExifThumbnail(grace, good.substr(0, 300)))), Code::Ok);
  // The photo with a usable thumbnail still decodes as itself.
  const std::string with = Write(dir, "with.jpg", imageio_test::WithExifThumbnail(grace, good));
  Result<PixelBuffer> a = ReadImage(with), b = ReadImage(TestData("grace_hopper.jpg"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(testing::SamePixels(a.value, b.value));
  ImageProperties none;
  EXPECT_EQ(ReadEmbeddedPreview(with, none, 64).status.code, Code::NotAnImage);  // properties not read
}

}  // namespace
}  // namespace imageio
