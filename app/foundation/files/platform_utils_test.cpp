// Platform utilities: files, resource paths, plug-ins, decoding into rows, rotation, network
// flags, language, UUIDs and UTF-16 helpers.
#include "platform_utils.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bundle.h"
#include "imageio.h"
#include "netreach.h"
#include "test_util.h"

namespace {

using files_test::TempDir;
namespace fs = std::filesystem;

// Runs the helpers against real files, images and a real plug-in in temporary folders, and checks
// outputs, failure results and what is left behind. Outputs are often preset to odd values such as
// 77 or −1, which tells an untouched output from one that was written. The environment variables
// and the application folder belong to the whole process, so tests that change them put them back
// or clear them at the end. OpenDescriptors lists Linux's /proc/self/fd and also counts the
// descriptor of the listing itself, so only a comparison of two counts means anything.
int OpenDescriptors() {
  int n = 0;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) (void)entry, ++n;
  return n;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line of a test reads it. Binary mode keeps them unchanged.
void WriteText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The descriptor count is taken before the failing reads and compared after them, and again after
// a successful one, so a path that returns early without closing its file is noticed.
TEST(PlatformUtilsTest, ReadWholeFileOfMissingEmptyAndFullFiles) {
  TempDir dir;
  const int before = OpenDescriptors();
  size_t size = 77;
  EXPECT_EQ(ReadWholeFile(dir.file("missing").c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  WriteText(dir.file("empty"), "");
  size = 77;
  EXPECT_EQ(ReadWholeFile(dir.file("empty").c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), &size), nullptr);  // a folder
  EXPECT_EQ(OpenDescriptors(), before);

  // The explicit length of 5 is needed because the text holds a zero byte, where a plain C string
  // would end. The zero, the 0xff and the newline show that nothing is treated as text.
  const std::string bytes("a\0b\xff\n", 5);
  ASSERT_TRUE(WriteWholeFile(dir.file("f").c_str(), bytes.data(), bytes.size()));
  uint8_t *data = ReadWholeFile(dir.file("f").c_str(), &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), bytes);
  free(data);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PlatformUtilsTest, WriteWholeFileReplacesAtomicallyAndKeepsMode) {
  TempDir dir;
  const std::string path = dir.file("settings.dat");
  WriteText(path, "old content");
  // Replacement by rename puts a new file in place, so the mode has to be carried over. 0640
  // differs from the 0600 that mkstemp gives and from the 0644 usual under a umask of 022, so
  // neither default would pass.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new", 3));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A missing folder and a folder as target fail without leaving anything.
  EXPECT_FALSE(WriteWholeFile(dir.file("no/such").c_str(), "x", 1));
  EXPECT_FALSE(WriteWholeFile(dir.path().c_str(), "x", 1));
  EXPECT_FALSE(WriteWholeFile(nullptr, "x", 1));
}

TEST(PlatformUtilsTest, WriteRawRowsWritesWholePaddedRows) {
  TempDir dir;
  // A row of 5 pixels takes ((5 × 24 + 31) / 32) × 4 = 16 bytes, 15 of colour and 1 of padding, so
  // 3 rows are 48 bytes. The rising values make the padding bytes part of the comparison too.
  std::vector<uint8_t> rows(16 * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i);
  ASSERT_EQ(WriteRawRows(rows.data(), 5, 3, dir.file("rows").c_str()), 0);
  size_t size = 0;
  uint8_t *data = ReadWholeFile(dir.file("rows").c_str(), &size);
  ASSERT_EQ(size, rows.size());
  EXPECT_EQ(memcmp(data, rows.data(), size), 0);
  free(data);
  EXPECT_EQ(WriteRawRows(rows.data(), 5, 3, dir.file("no/such").c_str()), 1001);
}

// An application folder in a temporary folder, set for the test's duration.
class AppFolder {
 public:
  // The folder member exists before this body runs, so the tree can be built first and then
  // announced as the application folder.
  AppFolder() {
    fs::create_directories(dir_.path() + "/Contents/Resources/Makeup");
    fs::create_directories(dir_.path() + "/Contents/dylib");
    bundle::SetAppDir(dir_.path());
  }
  // Runs before the folder member is destroyed, so the setting is cleared while the tree still
  // exists. It clears the setting and does not restore an earlier one, so two of these must not be
  // alive at once.
  ~AppFolder() { bundle::SetAppDir(""); }
  std::string path(const std::string &relative) const { return dir_.path() + "/" + relative; }

 private:
  TempDir dir_;
};

// An existing file comes back in its stored spelling, while a missing one keeps the name as asked
// for. The refusals cover each of the two parts, because either could lead out of the resources.
TEST(PlatformUtilsTest, ResourceFilePathMatchesCaseAndStaysInside) {
  AppFolder app;
  WriteText(app.path("Contents/Resources/Makeup/Lips.TXT"), "x");
  EXPECT_EQ(GetResourceFilePath("makeup", "lips.txt"), app.path("Contents/Resources/Makeup/Lips.TXT"));
  EXPECT_EQ(GetResourceFilePath("Makeup/", "new.txt"), app.path("Contents/Resources/Makeup/new.txt"));
  EXPECT_EQ(GetResourceFilePath("", "top.plist"), app.path("Contents/Resources/top.plist"));
  EXPECT_EQ(GetResourceFilePath("..", "x"), "");
  EXPECT_EQ(GetResourceFilePath("Makeup", "../../bin/x"), "");
  EXPECT_EQ(GetResourceFilePath("/etc", "passwd"), "");
  EXPECT_EQ(GetResourceFilePath(nullptr, "x"), "");
}

TEST(PlatformUtilsTest, SupportFolderIsMadeUnderTheDataHome) {
  TempDir dir;
  // The value is copied into a string because setenv may invalidate the pointer from getenv.
  // Afterwards the pointer only tells whether the variable was set, which decides between
  // restoring and removing it.
  const char *old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const std::string folder = GetAppSupportFolder();
  EXPECT_EQ(folder, dir.path() + "/Ovantis/Ovantis Lumetta+");
  EXPECT_TRUE(fs::is_directory(folder));
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST(PlatformUtilsTest, BundlesLoadByAbsolutePathInsideContentsOnly) {
  AppFolder app;
  fs::copy_file(FILES_TEST_PLUGIN, app.path("Contents/dylib/Answer.bundle"));
  // Asks in lower case for a file copied as "Answer.bundle", so loading also depends on the
  // look-up that ignores case.
  LumettaBundle *loaded = LoadBundle("dylib/answer.bundle");
  ASSERT_NE(loaded, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetBundleFunction(loaded, "files_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetBundleFunction(loaded, "no_such_function"), nullptr);
  EXPECT_EQ(ReleaseBundle(loaded), 1);
  EXPECT_EQ(ReleaseBundle(nullptr), 1);

  EXPECT_EQ(LoadBundle("dylib/missing.bundle"), nullptr);
  // This file exists and is a working plug-in, so null can only come from the rule against
  // absolute paths. The next path also leads to a real plug-in and is refused for its "..".
  EXPECT_EQ(LoadBundle(FILES_TEST_PLUGIN), nullptr);  // absolute
  EXPECT_EQ(LoadBundle("../Contents/dylib/Answer.bundle"), nullptr);
  EXPECT_EQ(LoadBundle(nullptr), nullptr);
  WriteText(app.path("Contents/dylib/Broken.bundle"), "not a library");
  EXPECT_EQ(LoadBundle("dylib/Broken.bundle"), nullptr);
  // The plug-in is still on disk, so the null that follows is due to the cleared application
  // folder alone. The destructor clears it a second time without effect.
  bundle::SetAppDir("");
  EXPECT_EQ(LoadBundle("dylib/Answer.bundle"), nullptr);
}

TEST(PlatformUtilsTest, LoadImageFileToBufferGivesBgrRowsAndGreyRows) {
  TempDir dir;
  imageio::PixelBuffer rgb = imageio::PixelBuffer::Create(3, 1, imageio::PixelLayout::RGB).value;
  const uint8_t pixels[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  memcpy(rgb.row(0), pixels, 9);
  ASSERT_TRUE(imageio::WritePng(dir.file("rgb.png"), rgb).ok());
  uint8_t *block = nullptr;
  int w = 0, h = 0, bits = 0;
  LoadImageFileToBuffer(dir.file("rgb.png").c_str(), &block, &w, &h, &bits);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(bits, 24);
  // Each pixel has its first and third bytes exchanged, so 10, 20, 30 becomes 30, 20, 10. Three
  // pixels are 9 bytes and the pitch is ((72 + 31) / 32) × 4 = 12, which leaves three padding
  // bytes that must be zero.
  const uint8_t expected[12] = {30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0};
  EXPECT_EQ(memcmp(block, expected, 12), 0);
  free(block);

  // A colour JPEG.
  imageio::Result<imageio::PixelBuffer> photo = imageio::ReadImage(files_test::TestData("grace_hopper.jpg"));
  ASSERT_TRUE(photo.ok());
  block = nullptr;
  LoadImageFileToBuffer(files_test::TestData("grace_hopper.jpg").c_str(), &block, &w, &h, &bits);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 600);
  // Blue first: the decoded photo's third byte.
  EXPECT_EQ(block[0], photo.value.row(0)[2]);
  EXPECT_EQ(block[2], photo.value.row(0)[0]);
  free(block);

  // Missing files and null outputs write nothing.
  block = nullptr;
  w = h = bits = -1;
  LoadImageFileToBuffer(dir.file("missing.png").c_str(), &block, &w, &h, &bits);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(w, -1);
  LoadImageFileToBuffer(dir.file("rgb.png").c_str(), &block, &w, nullptr, &bits);
  EXPECT_EQ(block, nullptr);
}

TEST(PlatformUtilsTest, ImagesFromFilesAndResources) {
  imageio::ImageProperties props;
  files::ImageRef photo = CreateImageFromURL(files_test::TestData("astronaut.png").c_str(), &props);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->width(), 512u);
  EXPECT_EQ(props.width, 512u);
  EXPECT_EQ(props.type, imageio::FileType::PNG);
  // A value no photo here has, so the check after the failed call shows that the properties were
  // left alone.
  props.width = 7;
  EXPECT_EQ(CreateImageFromURL("/no/such/photo.png", &props), nullptr);
  EXPECT_EQ(props.width, 7u);

  AppFolder app;
  fs::copy_file(files_test::TestData("grace_hopper.jpg"), app.path("Contents/Resources/Portrait.JPG"));
  // The resource was copied as "Portrait.JPG", so both the name and the extension must match
  // without regard to case.
  files::ImageRef resource = CreateImageFromResource("portrait.jpg");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->height(), 600u);
  EXPECT_EQ(CreateImageFromResource("missing.jpg"), nullptr);

  TempDir dir;
  ASSERT_TRUE(SaveImageAsJPEG(resource, dir.file("copy.jpg").c_str()));
  EXPECT_EQ(imageio::ReadProperties(dir.file("copy.jpg")).value.height, 600u);
}

TEST(PlatformUtilsTest, RotateImageSwapsSidesForQuarterTurns) {
  std::shared_ptr<files::Image> image = files::Image::Create(300, 200, files::PixelFormat::kRGB24);
  // A red block in the top-left corner.
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) image->mutable_row(y)[3 * x] = 255;
  // The expected points follow the block's middle, (10, 10) in the 300 × 200 image. A quarter turn
  // counter-clockwise sends (x, y) to (y, 300 − x), here (10, 290); clockwise gives (200 − y, x) =
  // (190, 10), and a half turn gives (290, 190).
  struct {
    int degrees;
    uint32_t w, h;
    uint32_t red_x, red_y;  // where the corner goes
  } cases[] = {{90, 200, 300, 10, 290}, {-90, 200, 300, 190, 10}, {180, 300, 200, 290, 190}};
  for (const auto &c : cases) {
    files::ImageRef turned = RotateImage(image, c.degrees);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->width(), c.w) << c.degrees;
    EXPECT_EQ(turned->height(), c.h) << c.degrees;
    // The turned image is read at four bytes a pixel although the source has three, so this relies
    // on the format RotateImage produces.
    EXPECT_EQ(turned->row(c.red_y)[4 * c.red_x], 255) << c.degrees;
    EXPECT_EQ(turned->row(c.h / 2)[4 * (c.w / 2)], 0) << c.degrees;
  }
  EXPECT_EQ(RotateImage(image, 0).get(), image.get());
}

TEST(PlatformUtilsTest, ImageToYuvGivesPackedAndPlanarLuma) {
  std::shared_ptr<files::Image> image = files::Image::Create(6, 4, files::PixelFormat::kRGB24);
  // Left half white, right half black.
  for (uint32_t y = 0; y < 4; ++y) memset(image->mutable_row(y), 255, 9);
  uint8_t *yuyv = nullptr, *i420 = nullptr;
  NSImageToYUV(image, &yuyv, &i420);
  ASSERT_NE(yuyv, nullptr);
  ASSERT_NE(i420, nullptr);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      // YUYV takes 2 bytes a pixel, so a row is 12 bytes with luma at the even ones; I420 starts
      // with a plane of 6 luma bytes a row. White must reach 255, so the range is the full one and
      // not 16 to 235. The edge at x = 3 falls inside the pair of pixels 2 and 3, which share
      // chroma but keep their own luma.
      const int packed = yuyv[y * 12 + 2 * x], planar = i420[y * 6 + x];
      EXPECT_NEAR(packed, x < 3 ? 255 : 0, 1) << x << "," << y;
      EXPECT_NEAR(planar, packed, 1) << x << "," << y;
    }
  free(yuyv);
  free(i420);
  yuyv = nullptr;
  NSImageToYUV(image, &yuyv, nullptr);
  EXPECT_NE(yuyv, nullptr);
  free(yuyv);
  NSImageToYUV(nullptr, &yuyv, nullptr);  // nothing
}

TEST(PlatformUtilsTest, ReachabilityDecisionFromFlags) {
  using namespace netreach;
  // The rows add one flag at a time: a needed connection blocks, traffic or demand lifts the
  // block, and needed intervention restores it. The last row lacks kReachable, without which the
  // other flags count for nothing.
  struct {
    uint32_t flags;
    bool reachable;
  } cases[] = {
      {0, false},
      {kReachable, true},
      {kReachable | kConnectionRequired, false},
      {kReachable | kConnectionRequired | kConnectionOnTraffic, true},
      {kReachable | kConnectionRequired | kConnectionOnDemand, true},
      {kReachable | kConnectionRequired | kConnectionOnDemand | kInterventionRequired, false},
      {kConnectionOnTraffic, false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsReachableByFlags(c.flags), c.reachable) << std::hex << c.flags;
  IsNetworkReachable();  // answers without crashing whatever the machine's network
}

TEST(PlatformUtilsTest, PreferredLanguageFromTheEnvironment) {
  // Only LANGUAGE is set, so the test counts on it winning over the other variables.
  // "pt_BR.UTF-8:en" is cut at the colon, loses its encoding and has the underscore turned into a
  // hyphen, giving "pt-BR"; "@euro" is dropped likewise.
  struct {
    const char *language;
    const char *expected;
  } cases[] = {{"pt_BR.UTF-8:en", "pt-BR"}, {"de", "de"}, {"fr_FR@euro", "fr-FR"}, {"C", "en"}};
  const char *old = getenv("LANGUAGE");
  const std::string saved = old ? old : "";
  for (const auto &c : cases) {
    setenv("LANGUAGE", c.language, 1);
    EXPECT_EQ(GetPreferredLanguage(), c.expected) << c.language;
  }
  if (old) setenv("LANGUAGE", saved.c_str(), 1);
  else unsetenv("LANGUAGE");
}

TEST(PlatformUtilsTest, UuidCharsAreNewUpperCaseText) {
  char16_t a[40], b[40];
  // The filler lets the check of a[36] show that nothing, not even a terminator, is written after
  // the 36 characters.
  for (char16_t &c : a) c = u'#';
  CreateUUIDChars(a);
  CreateUUIDChars(b);
  std::string text;
  for (int i = 0; i < 36; ++i) text += char(a[i]);
  // Random (version 4) UUID text: 8-4-4-4-12 upper-case hexadecimal digits.
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(text[i], '-') << text;
    else EXPECT_TRUE(isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F')) << text;
  }
  // Eight digits, a hyphen, four digits and a hyphen take indexes 0 to 13, so index 14 is the
  // version digit.
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_EQ(a[36], u'#');
  EXPECT_NE(memcmp(a, b, 36 * sizeof(char16_t)), 0);
}

TEST(PlatformUtilsTest, Utf16LengthAndCopy) {
  EXPECT_EQ(WStrLen(nullptr), 0u);
  EXPECT_EQ(WStrLen(u""), 0u);
  EXPECT_EQ(WStrLen(u"h\u00e9llo"), 5u);
  char16_t buffer[8];
  for (char16_t &c : buffer) c = u'#';
  EXPECT_EQ(WStrCopy(buffer, u"ab\u4e2d"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"ab\u4e2d");
  // Three units and the terminator fill indexes 0 to 3, so index 4 must still hold the filler.
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(WStrCopy(buffer, nullptr), buffer);
}

}  // namespace
