// The headless chain's pieces: points placed in a face box and turned with the face, the image
// buffer round trip through a real JPEG, the change count, and the detector on real photos.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "chain_faces.h"
#include "fa_table_writer.h"
#include "file_ext_service.h"
#include "image_data.h"
#include "image_file.h"

namespace {

// A placement with two points: the box centre and a point above it.
float g_place[95][2];

TEST(ChainFaces, PointsTurnWithTheFaceAboutTheBoxCentre) {
  for (auto &p : g_place) p[0] = 0.5f, p[1] = 0.5f;
  g_place[1][0] = 0.5f, g_place[1][1] = 0.25f;  // above the centre
  g_place[2][0] = 0.75f, g_place[2][1] = 0.5f;  // right of the centre
  // Box 100..199 x 200..299: centre (150, 250), side 100.
  const struct {
    int32_t code;
    int32_t up_x, up_y, right_x, right_y, roll;
  } cases[] = {
      {FD_OR_0, 150, 225, 175, 250, 0},    {FD_OR_90, 175, 250, 150, 275, 90},
      {FD_OR_180, 150, 275, 125, 250, 180}, {FD_OR_270, 125, 250, 150, 225, 270},
      {FD_OR_30, 150, 225, 175, 250, 0},
  };
  for (const auto &c : cases) {
    CFaceFeaturePointsParam b;
    chain::PlacePoints({{100, 200, 199, 299}, c.code}, g_place, &b);
    EXPECT_EQ(b.featurePoints.pt[0].x, 150) << c.code;
    EXPECT_EQ(b.featurePoints.pt[0].y, 250) << c.code;
    EXPECT_EQ(b.featurePoints.pt[1].x, c.up_x) << c.code;
    EXPECT_EQ(b.featurePoints.pt[1].y, c.up_y) << c.code;
    EXPECT_EQ(b.featurePoints.pt[2].x, c.right_x) << c.code;
    EXPECT_EQ(b.featurePoints.pt[2].y, c.right_y) << c.code;
    EXPECT_EQ(b.left, 100);
    EXPECT_EQ(b.top, 200);
    EXPECT_EQ(b.right, 200);
    EXPECT_EQ(b.bottom, 300);
    EXPECT_EQ(b.direction, c.code);
    EXPECT_EQ(b.roll, c.roll);
  }
}

TEST(ChainFaces, PlacementFaceLiesInItsBox) {
  const auto &p = fatables::PlacementFace();
  for (int i = 0; i < 95; ++i) {
    EXPECT_GT(p[i][0], 0.0f) << i;
    EXPECT_LT(p[i][0], 1.0f) << i;
    EXPECT_GT(p[i][1], 0.0f) << i;
    EXPECT_LT(p[i][1], 1.1f) << i;
  }
  // The eyes (39-50, 51-62) sit left and right of the box's middle, above the mouth (76-94).
  auto mean = [&](int from, int to, int k) {
    float s = 0;
    for (int i = from; i <= to; ++i) s += p[i][k];
    return s / float(to - from + 1);
  };
  EXPECT_LT(mean(39, 50, 0), 0.5f);
  EXPECT_GT(mean(51, 62, 0), 0.5f);
  EXPECT_LT(mean(39, 62, 1), mean(76, 94, 1));
}

// A JPEG decoded into the lent buffer becomes the photo as OpenedPhoto makes it from a decode of
// its own (odd sizes cut), the same bytes; rows of their own are not taken.
TEST(ChainFaces, DecodeTargetGivesTheOpenedPhoto) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("chain_target_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto photo = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  ASSERT_TRUE(photo.ok());
  const struct {
    uint32_t w, h;
  } sizes[] = {{512, 600}, {511, 599}, {510, 599}, {509, 600}, {3, 3}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
    auto cut = imageio::PixelBuffer::Create(size.w, size.h, imageio::PixelLayout::RGB);
    ASSERT_TRUE(cut.ok());
    for (uint32_t y = 0; y < size.h; ++y) std::memcpy(cut.value.row(y), photo.value.row(y), size_t(3) * size.w);
    const std::string path = (dir / "cut.jpg").string();
    ASSERT_TRUE(imageio::WriteJpeg(path, cut.value, {95}).ok());
    auto own = imageio::ReadImage(path);
    ASSERT_TRUE(own.ok());
    CZBAutoPtr<CImageData> expected, got;
    ASSERT_TRUE(chain::OpenedPhoto(path, own.value, &expected));
    chain::DecodeTarget target;
    EXPECT_FALSE(target.TakeImage(own.value, &got)) << "nothing lent yet";
    imageio::DecodeOptions into;
    into.rows = target.Rows();
    auto lent = imageio::ReadImage(path, into);
    ASSERT_TRUE(lent.ok());
    EXPECT_FALSE(target.TakeImage(own.value, &got)) << "rows of their own";
    ASSERT_TRUE(target.TakeImage(lent.value, &got));
    lent.value = imageio::PixelBuffer();
    const ZBImageRecord *a = expected->GetImageRecord(), *b = got->GetImageRecord();
    EXPECT_EQ(b->width, size.w & ~1u);
    EXPECT_EQ(b->height, size.h & ~1u);
    ASSERT_EQ(a->size, b->size);
    EXPECT_EQ(std::memcmp(a->data, b->data, a->size), 0);
    EXPECT_EQ(got->GetScale(), 1);
  }
  // Asked again, the target lends new rows; a photo too small for the program gets none.
  {
    chain::DecodeTarget target;
    const auto rows = target.Rows();
    EXPECT_FALSE(rows(8, 6).empty());
    EXPECT_FALSE(rows(8, 6).empty());
    EXPECT_TRUE(rows(1, 6).empty());
    EXPECT_TRUE(rows(8, 1).empty());
  }
  std::filesystem::remove_all(dir);
}

// The first row an edit may change: a quarter of the face's side above the highest face, not
// above the photo.
TEST(ChainFaces, FirstEditedRowIsAQuarterOfTheSideAboveTheHighestFace) {
  const struct {
    std::vector<ZBRect> faces;
    int32_t first;
  } cases[] = {
      {{}, 0},
      {{{50, 100, 150, 200}}, 75},
      {{{50, 100, 150, 200}, {300, 60, 340, 100}}, 50},
      {{{300, 60, 340, 100}, {50, 100, 250, 300}}, 50},
      {{{0, 10, 100, 110}}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(chain::FirstEditedRow(c.faces), c.first) << c.faces.size();
}

// The write that starts before the edit is done gives the file of the result written alone:
// with the rows above the first edited row unchanged (taken from the photo), with one of them
// changed (written again), also when the write follows the result as its rows are written, and
// none at all when no result comes.
TEST(ChainFaces, WriteAheadGivesTheResultsFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("chain_ahead_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pixels = imageio::PixelBuffer::Create(61, 48, imageio::PixelLayout::RGB);
  ASSERT_TRUE(pixels.ok());
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 3 * 61; ++x) pixels.value.row(y)[x] = uint8_t(7 * y + 3 * x + (x * y) % 13);
  CZBAutoPtr<CImageData> photo;
  ASSERT_TRUE(chain::ToImageData(pixels.value, &photo));
  auto edited = [&](int32_t row) {
    CZBAutoPtr<CImageData> r;
    EXPECT_TRUE(chain::ToImageData(pixels.value, &r));
    uint8_t *d = const_cast<uint8_t *>(r->GetImageRecord()->data) + kDibHeaderSize;
    for (int32_t x = 10; x < 40; ++x) d[DibPitch(61, 24) * row + x] ^= 0x55;
    return r;
  };
  auto bytes = [](const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  imageio::WriteOptions options;
  options.quality = 92;
  const struct {
    int32_t first_edited, edited_row;
    bool redone;
  } cases[] = {{20, 20, false}, {20, 47, false}, {20, 19, true}, {20, 0, true}, {0, 0, false}, {48, 47, true}};
  ASSERT_TRUE(chain::WriteImage((dir / "photo.jpg").string(), photo, options).ok());
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_edited << " " << c.edited_row);
    const CZBAutoPtr<CImageData> result = edited(c.edited_row);
    const std::filesystem::path alone = dir / "alone.jpg", ahead_path = dir / "ahead.jpg";
    ASSERT_TRUE(chain::WriteImage(alone.string(), result, options).ok());
    chain::AheadWriter ahead(ahead_path.string(), photo, c.first_edited, options);
    ASSERT_TRUE(ahead.Finish(result).ok());
    EXPECT_EQ(ahead.AheadRows(), c.first_edited);
    EXPECT_EQ(ahead.Redone(), c.redone);
    EXPECT_TRUE(bytes(ahead_path) == bytes(alone));
    EXPECT_FALSE(bytes(ahead_path) == bytes(dir / "photo.jpg")) << "the result's file, not the photo's";
    // Followed: the result's rows from the first edited one on are written into a copy of the
    // photo a few at a time while the write takes them.
    CZBAutoPtr<CImageData> live;
    ASSERT_TRUE(chain::ToImageData(pixels.value, &live));
    const ZBImageRecord *from = result->GetImageRecord(), *to = live->GetImageRecord();
    const int64_t pitch = DibPitch(61, 24);
    for (int32_t row = 0; row < 48; ++row)
      if (row < c.first_edited)
        std::memcpy(to->data + kDibHeaderSize + pitch * row, from->data + kDibHeaderSize + pitch * row, size_t(pitch));
      else
        std::memset(to->data + kDibHeaderSize + pitch * row, 0, size_t(pitch));
    const std::filesystem::path followed_path = dir / "followed.jpg";
    chain::AheadWriter followed(followed_path.string(), photo, c.first_edited, options);
    followed.Follow(live);
    // Time for a write that did not wait to take rows not yet written (not a timing: the bytes
    // are checked).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int32_t row = c.first_edited; row < 48; row += 5) {
      const int32_t end = std::min(row + 5, 48);
      std::memcpy(to->data + kDibHeaderSize + pitch * row, from->data + kDibHeaderSize + pitch * row,
                  size_t(pitch * (end - row)));
      followed.RowsReady(end);
    }
    ASSERT_TRUE(followed.Finish(live).ok());
    EXPECT_TRUE(followed.Finish(nullptr).ok()) << "finished once";
    EXPECT_EQ(followed.Redone(), c.redone);
    EXPECT_TRUE(bytes(followed_path) == bytes(alone));
  }
  // No result: nothing written, no file left beside.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    chain::AheadWriter stopped((dir / "none.jpg").string(), photo, 30, options);
    EXPECT_EQ(stopped.Finish(nullptr).code, imageio::Code::Stopped);
    EXPECT_EQ(stopped.Finish(photo).code, imageio::Code::Stopped) << "finished once";
  }
  { chain::AheadWriter dropped((dir / "dropped.jpg").string(), photo, 30, options); }
  {
    // Followed, then stopped half way, while the write waits for row 30.
    chain::AheadWriter halted((dir / "halted.jpg").string(), photo, 10, options);
    halted.Follow(photo);
    halted.RowsReady(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(halted.Finish(nullptr).code, imageio::Code::Stopped);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST(ChainFaces, ImageBufferRoundTripAndChangeCount) {
  auto pixels = imageio::PixelBuffer::Create(7, 5, imageio::PixelLayout::RGB);
  ASSERT_TRUE(pixels.ok());
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 21; ++x) pixels.value.row(y)[x] = uint8_t(10 * y + x);
  CZBAutoPtr<CImageData> a, b;
  ASSERT_TRUE(chain::ToImageData(pixels.value, &a));
  ASSERT_TRUE(chain::ToImageData(pixels.value, &b));
  const ZBImageRecord *r = a->GetImageRecord();
  EXPECT_EQ(r->width, 7u);
  EXPECT_EQ(r->height, 5u);
  EXPECT_EQ(r->data[kDibHeaderSize + DibPitch(7, 24) * 3 + 4], 34);
  EXPECT_EQ(chain::CompareImages(a, b, {}, "").changed, 0);
  // Three changed pixels, one by only 2 (not counted); one inside the grown box.
  uint8_t *d = const_cast<uint8_t *>(b->GetImageRecord()->data) + kDibHeaderSize;
  d[0] += 3;                                // (0, 0)
  d[DibPitch(7, 24) * 4 + 3 * 6 + 2] += 9;  // (6, 4)
  d[DibPitch(7, 24) * 2 + 3 * 3 + 1] += 2;  // (3, 2), within the tolerance
  const chain::ChangeReport c = chain::CompareImages(a, b, {{4, 3, 7, 6}}, "");
  EXPECT_EQ(c.changed, 2);
  EXPECT_EQ(c.outside, 1);
  // Too narrow for the chain.
  auto thin = imageio::PixelBuffer::Create(1, 5, imageio::PixelLayout::RGB);
  CZBAutoPtr<CImageData> none;
  EXPECT_FALSE(chain::ToImageData(thin.value, &none));

  const std::string path = (std::filesystem::temp_directory_path() / "chain_faces_test.jpg").string();
  imageio::WriteOptions options;
  options.quality = 100;
  ASSERT_TRUE(chain::WriteJpeg(path, a, options).ok());
  EXPECT_EQ(imageio::DetectFileType(path), imageio::FileType::JPEG);
  // Nothing to write: no image, or one that is not of 24 bits.
  EXPECT_EQ(chain::WriteImage(path + ".png", nullptr, options).code, imageio::Code::InvalidArgument);
  CZBAutoPtr<CImageData> grey = new CImageData;
  std::vector<uint8_t> grey_block(kDibHeaderSize + DibPitch(8, 8) * 4, 0x80);
  FillDibHeader(grey_block.data(), 8, 4, 8);
  ASSERT_EQ(grey->SetImage(kPixelFormatDib, grey_block.data(), uint32_t(grey_block.size()), 8, 4, 8), S_OK);
  EXPECT_EQ(chain::WriteImage(path + ".png", grey, options).code, imageio::Code::InvalidArgument);
  EXPECT_FALSE(std::filesystem::exists(path + ".png"));
  auto back = imageio::ReadImage(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value.width(), 7u);
  EXPECT_EQ(back.value.height(), 5u);
  // Every row comes back (JPEG at quality 100 stays within a few levels of the gradient).
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 21; ++x)
      EXPECT_NEAR(back.value.row(y)[x], 10 * y + x, 8) << x << "," << y;
  std::filesystem::remove(path);
  // The side-by-side picture: before, after and the difference.
  const std::string png = (std::filesystem::temp_directory_path() / "chain_faces_test.png").string();
  chain::CompareImages(a, b, {}, png);
  auto strip = imageio::ReadImage(png);
  ASSERT_TRUE(strip.ok());
  EXPECT_EQ(strip.value.width(), 21u);
  EXPECT_EQ(strip.value.row(0)[0], a->GetImageRecord()->data[kDibHeaderSize]);
  EXPECT_EQ(strip.value.row(0)[21], b->GetImageRecord()->data[kDibHeaderSize]);
  EXPECT_EQ(strip.value.row(0)[42], 24);  // 8 x 3
  std::filesystem::remove(png);
}

// The counts gathered run by run, from two threads, are those of the whole-image compare and of
// the rule worked by hand: changed by more than 2 in a channel; outside when in no face box grown
// by a quarter of its side (edges included).
TEST(ChainFaces, ChangeCountedRunByRunIsTheWholeImageCount) {
  const uint32_t w = 24, h = 16;
  auto pixels = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
  ASSERT_TRUE(pixels.ok());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < 3 * w; ++x) pixels.value.row(y)[x] = uint8_t(7 * y + x);
  CZBAutoPtr<CImageData> a, b;
  ASSERT_TRUE(chain::ToImageData(pixels.value, &a));
  ASSERT_TRUE(chain::ToImageData(pixels.value, &b));
  const int64_t pitch = DibPitch(w, 24);
  uint8_t *d = const_cast<uint8_t *>(b->GetImageRecord()->data) + kDibHeaderSize;
  // Each pixel changed by a few levels in one channel, by pattern: 0 to 5.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) d[pitch * y + 3 * x + (x + y) % 3] += uint8_t((3 * x + 5 * y) % 6);
  const struct {
    const char *what;
    std::vector<FDRect> faces;
  } cases[] = {{"no face", {}},
               {"one face", {{8, 4, 15, 11}}},  // side 8: grown by 2 to 6..17 x 2..13
               {"a face at the corner", {{0, 0, 3, 3}}},
               {"two faces", {{2, 2, 5, 9}, {16, 8, 23, 15}}}};
  const uint8_t *before = a->GetImageRecord()->data + kDibHeaderSize;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // By hand.
    int64_t changed = 0, outside = 0;
    for (int32_t y = 0; y < int32_t(h); ++y)
      for (int32_t x = 0; x < int32_t(w); ++x) {
        if ((3 * x + 5 * y) % 6 <= 2) continue;
        ++changed;
        bool in = false;
        for (const FDRect &f : c.faces) {
          const int32_t gx = (f.right - f.left + 1) / 4, gy = (f.bottom - f.top + 1) / 4;
          in = in || (x >= f.left - gx && x <= f.right + gx && y >= f.top - gy && y <= f.bottom + gy);
        }
        outside += in ? 0 : 1;
      }
    const chain::ChangeReport whole = chain::CompareImages(a, b, c.faces, "");
    EXPECT_EQ(whole.changed, changed);
    EXPECT_EQ(whole.outside, outside);
    // Runs of 1 to 5 pixels, the rows shared between two threads.
    chain::ChangeCounter counter(c.faces);
    auto rows = [&](uint32_t first, uint32_t end) {
      for (uint32_t y = first; y < end; ++y)
        for (uint32_t x = 0, n = 1; x < w; x += n, n = n % 5 + 1) {
          const uint32_t count = std::min(n, w - x);
          counter.Add(int32_t(y), int32_t(x), int32_t(count), before + pitch * y + 3 * x, d + pitch * y + 3 * x);
        }
    };
    std::thread other(rows, 0, h / 2);
    rows(h / 2, h);
    other.join();
    EXPECT_EQ(counter.Report().changed, changed);
    EXPECT_EQ(counter.Report().outside, outside);
  }
}

// The chain's open photo is the program's: LoadImageFile's pixels, byte for byte, for photos of
// even size and for ones of odd width, odd height or both (the last column or row dropped).
TEST(ChainFaces, OpenedPhotoIsTheProgramsOpenPhoto) {
  CZBAutoPtr<CFileExtService> types = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png") : std::string("cr2");
  });
  SetFileExtServiceProvider([types] { return types; });
  const std::string data = std::string(LUMETTA_TEST_DATA) + "/";
  // couple.jpg less its last column: odd width, even height.
  const std::string narrow = (std::filesystem::temp_directory_path() / "chain_opened_399.png").string();
  {
    auto couple = imageio::ReadImage(data + "couple.jpg");
    ASSERT_TRUE(couple.ok());
    auto cut = imageio::PixelBuffer::Create(couple.value.width() - 1, couple.value.height(), imageio::PixelLayout::RGB);
    ASSERT_TRUE(cut.ok());
    for (uint32_t y = 0; y < cut.value.height(); ++y)
      std::memcpy(cut.value.row(y), couple.value.row(y), 3 * size_t(cut.value.width()));
    ASSERT_TRUE(imageio::WritePng(narrow, cut.value).ok());
  }
  const struct {
    std::string path;
    uint32_t w, h;  // as decoded
  } cases[] = {{data + "couple.jpg", 400, 500},
               {narrow, 399, 500},
               {data + "three_friends.jpg", 500, 375},
               {data + "mixed_group.jpg", 957, 645}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    auto decoded = imageio::ReadImage(c.path);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded.value.width(), c.w);
    ASSERT_EQ(decoded.value.height(), c.h);
    CZBAutoPtr<CImageData> opened, loaded;
    ASSERT_TRUE(chain::OpenedPhoto(c.path, decoded.value, &opened));
    ASSERT_EQ(LoadImageFile(c.path.c_str(), &loaded, 24), S_OK);
    const ZBImageRecord *a = opened->GetImageRecord(), *b = loaded->GetImageRecord();
    EXPECT_EQ(a->width, c.w & ~1u);
    EXPECT_EQ(a->height, c.h & ~1u);
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    ASSERT_EQ(a->bits_per_pixel, 24u);
    const size_t pitch = DibPitch(a->width, 24);
    size_t differ = 0;
    for (uint32_t y = 0; y < a->height; ++y)
      differ += std::memcmp(a->data + kDibHeaderSize + pitch * y, b->data + kDibHeaderSize + pitch * y, 3 * a->width) != 0;
    EXPECT_EQ(differ, 0u) << "rows differ";
    EXPECT_FALSE(chain::OpenedPhoto(c.path, decoded.value, nullptr));
  }
  std::filesystem::remove(narrow);
  SetFileExtServiceProvider({});
}

// The decoded rows make the open photo: odd sides are cut from them, the file is not read again
// (here it is gone, and no file-extension service is set).
TEST(ChainFaces, OpenedPhotoIsCutFromTheDecodedRows) {
  const struct {
    uint32_t w, h;
  } cases[] = {{7, 5}, {6, 5}, {7, 4}, {6, 4}, {3, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    auto pixels = imageio::PixelBuffer::Create(c.w, c.h, imageio::PixelLayout::RGB);
    ASSERT_TRUE(pixels.ok());
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < 3 * c.w; ++x) pixels.value.row(y)[x] = uint8_t(40 * y + x);
    const std::string gone = (std::filesystem::temp_directory_path() / "chain_opened_gone.png").string();
    std::filesystem::remove(gone);
    CZBAutoPtr<CImageData> opened;
    ASSERT_TRUE(chain::OpenedPhoto(gone, pixels.value, &opened));
    const ZBImageRecord *r = opened->GetImageRecord();
    ASSERT_EQ(r->width, c.w & ~1u);
    ASSERT_EQ(r->height, c.h & ~1u);
    for (uint32_t y = 0; y < r->height; ++y)
      for (uint32_t x = 0; x < 3 * r->width; ++x)
        ASSERT_EQ(r->data[kDibHeaderSize + DibPitch(r->width, 24) * y + x], uint8_t(40 * y + x)) << x << "," << y;
  }
  // One row: nothing is left once it is cut.
  auto row = imageio::PixelBuffer::Create(6, 1, imageio::PixelLayout::RGB);
  CZBAutoPtr<CImageData> none;
  EXPECT_FALSE(chain::OpenedPhoto("no_such_photo.png", row.value, &none));
}

TEST(ChainFaces, DetectorFindsThePortraitAndItsQuarterTurn) {
  auto photo = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  ASSERT_TRUE(photo.ok());
  const imageio::PixelBuffer &g = photo.value;
  auto turned = imageio::PixelBuffer::Create(g.height(), g.width(), imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < g.height(); ++y)
    for (uint32_t x = 0; x < g.width(); ++x)
      for (int c = 0; c < 3; ++c) turned.value.row(x)[3 * (g.height() - 1 - y) + c] = g.row(y)[3 * x + c];
  chain::FaceFinder finder;
  for (int turn = 0; turn < 2; ++turn) {
    CZBAutoPtr<CImageData> image;
    ASSERT_TRUE(chain::ToImageData(turn ? turned.value : g, &image));
    CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
    ASSERT_TRUE(yuv->CreateFromImage(image));
    std::vector<chain::FoundFace> faces;
    ASSERT_EQ(finder.Find(yuv->GetEngineImage(), &faces), FD_OK);
    ASSERT_EQ(faces.size(), 1u) << turn;
    // The face's top is to the right after a clockwise quarter turn.
    EXPECT_EQ(chain::QuarterTurns(faces[0].code), turn ? 270 : 0);
    // The alignment's points: the eyes (39-62) nearer the face's top than the mouth (76-94).
    CFaceFeaturePointsParam block;
    chain::PlacePoints(faces[0], fatables::PlacementFace(), &block);
    ASSERT_EQ(chain::AlignPoints(yuv, std::string(LUMETTA_APP_DIR) + "/Contents/Resources/config.dat",
                                 faces[0], &block), 0);
    double eye = 0, mouth = 0;
    for (int i = 39; i <= 62; ++i) eye += turn ? block.featurePoints.pt[i].x : -block.featurePoints.pt[i].y;
    for (int i = 76; i <= 94; ++i) mouth += turn ? block.featurePoints.pt[i].x : -block.featurePoints.pt[i].y;
    EXPECT_GT(eye / 24, mouth / 19) << turn;
    for (const auto &p : block.featurePoints.pt) {
      EXPECT_GE(p.x, faces[0].rect.left - 40);
      EXPECT_LE(p.x, faces[0].rect.right + 40);
      EXPECT_GE(p.y, faces[0].rect.top - 40);
      EXPECT_LE(p.y, faces[0].rect.bottom + 40);
    }
  }
}

}  // namespace
