// The packer against the engine's reader: pictures and a manifest written here, packed, read by
// QBV_SetModelData into a handle, and listed by the dump.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "model_pack.h"
#include "qbv_internal.h"

namespace {

namespace fs = std::filesystem;
using namespace makeup_pack;

// Each test gets its own temporary folder, named from the process id and the test's name so that
// parallel runs don't share files, and loses it again in TearDown. Png and Manifest both write
// there because ReadManifest looks up picture names relative to the folder that holds the
// manifest.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("makeup_pack_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a w x h PNG whose sample (x, y, c) is f(x, y, c).
  void Png(const std::string &name, int w, int h, bool color, int (*f)(int, int, int)) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    const int channels = color ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) pixels[(y * w + x) * channels + c] = static_cast<uint8_t>(f(x, y, c));
    // The row stride of 0 tells libpng that the rows are packed without padding, which is how the
    // loop above fills them. An ASSERT here leaves only this helper, so the calling test goes on
    // and then fails when it reads the manifest.
    ASSERT_TRUE(png_image_write_to_file(&image, (dir_ / name).c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
  }
  // The file name is fixed, so a second call in one test replaces the first manifest. The
  // temporary stream is destroyed at the end of its statement, which flushes and closes the file
  // before the path is returned.
  std::string Manifest(const std::string &text) {
    const fs::path path = dir_ / "models.txt";
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir_;
};

// The three patterns must stay within 0-255 for the picture sizes used, since Png cuts each sample
// to a byte. Ramp steps by 10 per column and 1 per row, so a swapped x and y or a wrong pitch
// changes the value: (2, 1) gives 21, (1, 2) gives 12.
int Ramp(int x, int y, int) { return x * 10 + y; }
int Ramp2(int x, int y, int) { return 200 - x - y; }
int Rgb(int x, int y, int c) { return c == 0 ? 250 - x : (c == 1 ? 100 + y : 7); }

TEST_F(PackTest, PackedBlockFillsTheEngineSlots) {
  Png("blush0.png", 6, 5, false, Ramp);
  Png("blush1.png", 6, 5, false, Ramp2);
  Png("tattoo.png", 5, 3, true, Rgb);
  Png("brow.png", 3, 2, false, Ramp);
  const std::string manifest = Manifest(
      "# blush in two layers\n"
      "model blush\n"
      "  picture blush0.png\n"
      "  picture blush1.png\n"
      "  point 20 80\n  point 94 9\n  point 108 140\n"
      "  color #E1806D\n  color #102030\n"
      "\n"
      "model lip_tattoo\n  format bgr\n  picture tattoo.png\n  point 10 60\n"
      "model 13\n  picture brow.png\n");
  std::vector<ModelEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadManifest(manifest, &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<uint8_t> block = WriteBlock(entries);
  const fs::path out = dir_ / "models.bin";
  ASSERT_TRUE(WriteFileAtomically(out, block, &error)) << error;

  std::vector<uint8_t> read_back;
  ASSERT_TRUE(ReadFile(out, &read_back, &error));
  ASSERT_EQ(read_back, block);
  // Copying into 32-bit words gives the engine a 4-byte aligned pointer, which a byte vector
  // doesn't promise. The word count is rounded up, while the size passed on stays in bytes.
  std::vector<uint32_t> aligned((read_back.size() + 3) / 4);
  std::memcpy(aligned.data(), read_back.data(), read_back.size());

  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(nullptr, &h), 0);
  ASSERT_EQ(QBV_SetModelData(h, aligned.data(), static_cast<int32_t>(read_back.size())), 0);

  EXPECT_EQ(h->blushModel.image.format, QBV_IMG_PLANES2);
  EXPECT_EQ(h->blushModel.image.width, 6);
  EXPECT_EQ(h->blushModel.image.height, 5);
  ASSERT_EQ(h->blushModel.pointCount, 3);
  EXPECT_EQ(h->blushModel.points[2].x, 108);
  EXPECT_EQ(h->blushModel.points[2].y, 140);
  EXPECT_EQ(h->blushCount, 2);
  EXPECT_EQ(h->blushColor[0], 0x6D80E1u);  // red in bits 0-7
  EXPECT_EQ(h->blushColor[1], 0x302010u);
  // Six one-byte samples are padded to a pitch of 8, hence the y * 8 + x below.
  EXPECT_EQ(h->blushModel.image.pitch[0], 8);
  // The second layer is wrapped as a gray image of its own so that qbvImgGetPixel can read it. The
  // sample is then taken from bit 16 upwards of the returned colour word.
  QBVImage plane1{QBV_IMG_GRAY, 6, 5, {h->blushModel.image.plane[1]}, {h->blushModel.image.pitch[1]}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(h->blushModel.image.plane[0][y * 8 + x], Ramp(x, y, 0));
      EXPECT_EQ(qbvImgGetPixel(&plane1, x, y) >> 16, static_cast<uint32_t>(Ramp2(x, y, 0)));
    }

  EXPECT_EQ(h->lipTattooModel.image.format, QBV_IMG_BGR);
  // Five pixels of three bytes make 15, padded to 16. Three such rows give the 48 bytes expected
  // in the dump.
  EXPECT_EQ(h->lipTattooModel.image.pitch[0], 16);
  // BGR bytes: blue first; the colour word of BGR carries blue in bits 16-23.
  EXPECT_EQ(qbvImgGetPixel(&h->lipTattooModel.image, 2, 1), 0x07U << 16 | 101u << 8 | 248u);
  EXPECT_EQ(h->lipTattooModel.points[0].y, 60);

  EXPECT_EQ(h->browModel.image.format, QBV_IMG_GRAY);
  EXPECT_EQ(h->browModel.pointCount, 0);
  EXPECT_EQ(h->shadowCount, 1);  // untouched
  QBV_UnInitialEngine(h);

  std::string text;
  ASSERT_TRUE(DumpBlock(read_back.data(), read_back.size(), &text, &error)) << error;
  EXPECT_NE(text.find("3 models"), std::string::npos) << text;
  EXPECT_NE(text.find("model 0: kind 0 (blush), 6x5 format 0x12, 2 planes, 3 points, 2 colours"), std::string::npos) << text;
  EXPECT_NE(text.find("  colours: #E1806D #102030"), std::string::npos) << text;
  EXPECT_NE(text.find("model 1: kind 11 (lip_tattoo), 5x3 format 0x33, 1 planes, 1 points, 0 colours"), std::string::npos);
  EXPECT_NE(text.find("  plane 0: pitch 16, 48 bytes, fnv1a "), std::string::npos) << text;
  EXPECT_NE(text.find("model 2: kind 13 (brow), 3x2 format 0x11"), std::string::npos) << text;
}

TEST_F(PackTest, ReaderAndDumpAgreeOnEveryKind) {
  Png("p.png", 3, 3, false, Ramp);
  std::string text;
  // The point's y equals the kind number, so an entry that lands in another kind's slot shows up
  // as a wrong coordinate even though all the pictures are the same.
  for (uint32_t kind = 0; kind < 16; ++kind) text += "model " + std::string(KindName(kind)) + "\n picture p.png\n point 1 " + std::to_string(kind) + "\n";
  std::vector<ModelEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadManifest(Manifest(text), &entries, &error)) << error;
  const std::vector<uint8_t> block = WriteBlock(entries);
  std::vector<uint32_t> aligned((block.size() + 3) / 4);
  std::memcpy(aligned.data(), block.data(), block.size());
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(nullptr, &h), 0);
  ASSERT_EQ(QBV_SetModelData(h, aligned.data(), static_cast<int32_t>(block.size())), 0);
  std::vector<ModelEntry> parsed;
  // The same bytes go through the packer's own reader and the engine's, so a change of layout on
  // one side only breaks the comparison below. Entries keep the manifest's order, which is why
  // parsed can be indexed by kind.
  ASSERT_TRUE(ReadBlock(block.data(), block.size(), &parsed, &error)) << error;
  ASSERT_EQ(parsed.size(), 16u);
  for (uint32_t kind = 0; kind < 16; ++kind) {
    const QBVModel *m = qbvModelSlot(h, kind);
    EXPECT_EQ(parsed[kind].kind, kind);
    EXPECT_EQ(m->image.format, QBV_IMG_GRAY) << kind;
    ASSERT_EQ(m->pointCount, 1) << kind;
    EXPECT_EQ(m->points[0].y, static_cast<int32_t>(kind));
    EXPECT_EQ(parsed[kind].points[0].second, static_cast<int32_t>(kind));
    // The 12 bytes are three rows of pitch 4, so the padding byte of each row is compared too.
    EXPECT_EQ(std::vector<uint8_t>(m->image.plane[0], m->image.plane[0] + 12), parsed[kind].planes[0]);
  }
  QBV_UnInitialEngine(h);
  // A cut block: the dump says where, the engine refuses it.
  EXPECT_FALSE(DumpBlock(block.data(), block.size() - 5, &text, &error));
  // The block ends with the 12-byte plane of the last entry. With 5 bytes gone only 7 remain, so
  // the plane check fails there, and entries count from 0.
  EXPECT_NE(error.find("entry 15"), std::string::npos) << error;
}

TEST_F(PackTest, ManifestErrors) {
  Png("gray.png", 4, 4, false, Ramp);
  Png("small.png", 2, 2, false, Ramp);
  Png("color.png", 4, 4, true, Rgb);
  // Each manifest holds one fault, and the message is a fragment that must occur in the error
  // text. For the missing file only its name is matched, because the rest of the text comes from
  // libpng. Faults in picture count, type or size are found when the model is finished, here at
  // the end of the file.
  struct Case { const char *manifest, *message; } cases[] = {
      {"model cheeks\n picture gray.png\n", "kind name"},
      {"picture gray.png\n", "before the first model"},
      {"model blush\n", "1 to 4 pictures"},
      {"model blush\n picture color.png\n", "must be grayscale"},
      {"model blush\n picture gray.png\n picture small.png\n", "is 2x2, the first picture 4x4"},
      {"model blush\n format bgr\n picture gray.png\n picture gray.png\n", "exactly one picture"},
      {"model blush\n picture missing.png\n", "missing.png"},
      {"model blush\n picture ../gray.png\n", "inside the manifest's folder"},
      {"model blush\n picture /etc/passwd\n", "inside the manifest's folder"},
      {"model blush\n picture gray.png\n color #112233\n color #112233\n color #112233\n color #112233\n color #112233\n",
       "at most 4 colours"},
      {"model blush\n picture gray.png\n color red\n", "#RRGGBB"},
      {"model blush\n picture gray.png\n point 1\n", "two integers"},
      {"model blush\n picture gray.png\n shine 3\n", "unknown line"},
      {"# nothing\n", "no model"},
  };
  for (const auto &c : cases) {
    std::vector<ModelEntry> entries;
    std::string error;
    EXPECT_FALSE(ReadManifest(Manifest(c.manifest), &entries, &error)) << c.manifest;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.manifest << " -> " << error;
  }
}

}  // namespace
