// Photo files as a hostile file and a failing disk would have them: headers claiming huge sizes
// and cut JPEG data through LoadImageFile and the thumbnail path, thumbnails of large PNG and TIFF
// files, exports under the longest names, a fuzz loop of mutated files, and writes killed midway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bundle.h"
#include "image_file.h"
#include "image_test_util.h"
#include "image_transform.h"
#include "profile_helper.h"
#include "safefile.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using files_test::ScopedFileExtService;
using files_test::TempDir;
using files_test::TestData;

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

void PutBe32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void PutChunk(std::vector<uint8_t> &v, const std::vector<uint8_t> &type_and_data) {
  PutBe32(v, uint32_t(type_and_data.size() - 4));
  v.insert(v.end(), type_and_data.begin(), type_and_data.end());
  PutBe32(v, uint32_t(crc32(0, type_and_data.data(), uInt(type_and_data.size()))));
}

// A PNG whose header claims w × h grey pixels, with a little image data.
std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  PutChunk(v, ihdr);
  PutChunk(v, {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
  PutChunk(v, {'I', 'E', 'N', 'D'});
  return v;
}

// The test photo with its frame header claiming w × h.
std::vector<uint8_t> JpegClaiming(uint16_t w, uint16_t h) {
  std::vector<uint8_t> v = ReadBytes(TestData("grace_hopper.jpg"));
  for (size_t i = 2; i + 9 < v.size(); ++i)
    if (v[i] == 0xFF && v[i + 1] == 0xC0) {
      v[i + 5] = uint8_t(h >> 8), v[i + 6] = uint8_t(h), v[i + 7] = uint8_t(w >> 8), v[i + 8] = uint8_t(w);
      break;
    }
  return v;
}

// A 35-byte GIF: a screen of w × h and one 1 × 1 frame.
std::vector<uint8_t> GifClaiming(uint16_t w, uint16_t h) {
  std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            0x80, 0, 0, 0, 0, 0, 255, 255, 255,  // two colours
                            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  return v;
}

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

const char kOpenTypes[] = "jpg;jpeg;png;tif;tiff;gif;bmp";

// Fault: a 453-byte JPEG declaring 32768 × 32768, a 35-byte GIF (also named .jpg) and a small PNG
// each made LoadImageFile take gigabytes and seconds, then succeed.
TEST(PhotoFilesDamage, HugeClaimsAreRefusedFromTheHeader) {
  TempDir dir;
  ScopedFileExtService service(kOpenTypes, "");
  const struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"claims.jpg", JpegClaiming(32768, 32768)},
      {"claims.gif", GifClaiming(32768, 32768)},
      {"gif_claims.jpg", GifClaiming(32768, 32768)},
      {"claims.png", PngClaiming(32768, 32768)},
      {"wide.png", PngClaiming(1u << 20, 1000)},
  };
  EXPECT_EQ(GifClaiming(1, 1).size(), 35u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    WriteBytes(path, c.bytes);
    ASSERT_TRUE(ResetPeak());
    const long before = PeakKb();
    CZBAutoPtr<CImageData> image, thumb;
    EXPECT_EQ(LoadImageFile(path.c_str(), &image, 24), E_FAIL);
    EXPECT_EQ(LoadImageFile(path.c_str(), &image, 32), E_FAIL);
    EXPECT_EQ(CreateThumbnailFromFile(path.c_str(), &thumb, 256, 32), E_FAIL);
    EXPECT_FALSE(image);
    EXPECT_FALSE(thumb);
    EXPECT_LT(PeakKb() - before, 64 * 1024);
  }
}

// Fault: a JPEG with missing data decoded as success with grey rows.
TEST(PhotoFilesDamage, JpegWithMissingDataIsRefused) {
  TempDir dir;
  ScopedFileExtService service(kOpenTypes, "");
  std::vector<uint8_t> photo = ReadBytes(TestData("grace_hopper.jpg"));
  std::vector<uint8_t> cut(photo.begin(), photo.begin() + long(photo.size() / 2));
  cut.push_back(0xFF);
  cut.push_back(0xD9);  // the end marker right after the cut, as a damaged copy may have it
  const std::string path = dir.file("cut.jpg");
  WriteBytes(path, cut);
  CZBAutoPtr<CImageData> image;
  EXPECT_EQ(LoadImageFile(path.c_str(), &image, 24), E_FAIL);
  EXPECT_EQ(CreateThumbnailFromFile(path.c_str(), &image, 256, 32), E_FAIL);
  EXPECT_FALSE(image);
  WriteBytes(path, photo);
  EXPECT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
}

// Fault: thumbnails of PNG and TIFF decoded the whole image (4.1 GB for a 256-pixel thumbnail).
TEST(PhotoFilesDamage, ThumbnailsOfLargePngAndTiffHoldAFractionOfThePicture) {
  TempDir dir;
  const uint32_t w = 6000, h = 4000;  // 96 MB as 32-bit pixels
  imageio::Result<imageio::PixelBuffer> picture = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
  ASSERT_TRUE(picture.ok());
  for (uint32_t y = 0; y < h; y += 97) std::memset(picture.value.row(y), 200, picture.value.stride_bytes());
  ASSERT_TRUE(imageio::WritePng(dir.file("large.png"), picture.value).ok());
  ASSERT_TRUE(imageio::WriteTiff(dir.file("large.tif"), picture.value).ok());
  picture.value = imageio::PixelBuffer();
  for (const char *name : {"large.png", "large.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ResetPeak());
    const long before = PeakKb();
    CZBAutoPtr<CImageData> thumb;
    ASSERT_EQ(CreateThumbnailFromFile(dir.file(name).c_str(), &thumb, 256, 32), S_OK);
    const long grown_kb = PeakKb() - before;
    EXPECT_EQ(thumb->GetImageRecord()->width, 256u);
    EXPECT_EQ(thumb->GetImageRecord()->height, 171u);
    EXPECT_LT(grown_kb, 24 * 1024);
  }
}

// Fault: export failed for file names of 234 to 255 bytes: the temporary name was too long.
TEST(PhotoFilesDamage, ExportsUnderTheLongestNames) {
  TempDir dir;
  ScopedFileExtService service(kOpenTypes, "");
  CZBAutoPtr<CImageData> photo;
  ASSERT_EQ(LoadImageFile(TestData("grace_hopper.jpg").c_str(), &photo, 24), S_OK);
  for (size_t length : {233, 234, 240, 250, 255}) {
    for (const char *ext : {".jpg", ".png", ".tif", ".bmp"}) {
      const std::string name = std::string(length - std::strlen(ext), 'x') + ext;
      SCOPED_TRACE(std::to_string(length) + ext);
      const std::string path = dir.file(name);
      if (std::string(ext) == ".bmp") {
        EXPECT_TRUE(WriteImageDataAsBmp(photo, path.c_str()));
      } else {
        ZBImageSize written{};
        EXPECT_TRUE(FitImageSize(photo, {256, 300}, 90, path.c_str(), &written, nullptr));
        CZBAutoPtr<CImageData> back;
        EXPECT_EQ(LoadImageFile(path.c_str(), &back, 24), S_OK);
      }
      EXPECT_TRUE(fs::exists(path));
    }
  }
  for (const auto &e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(safefile::IsTempName(e.path().filename().string())) << e.path();
}

// At least 2,000 mutated JPEG, PNG, TIFF, GIF and raw files through LoadImageFile and the
// thumbnail path, in a process of its own with memory limited to 1 GiB and 5 s per file. The
// count here suits the test run; LUMETTA_FUZZ_FILES asks for more.
TEST(PhotoFilesDamage, MutatedFilesNeverCrashHangOrOverspend) {
  TempDir dir;
  const char *asked = getenv("LUMETTA_FUZZ_FILES");
  const std::string count = asked && *asked ? asked : "500";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Under AddressSanitizer the limit is its own: one allocation and the resident size.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    asan += ":max_allocation_size_mb=1024:allocator_may_return_null=1:hard_rss_limit_mb=1024";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // libraw's OpenMP threads spin between images; one thread keeps the loop from burning cores.
    setenv("OMP_NUM_THREADS", "1", 1);
    execl(FILES_IMAGE_FUZZ, FILES_IMAGE_FUZZ, dir.path().c_str(), count.c_str(), "20261217", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string summary;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) summary.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << summary;
  EXPECT_EQ(summary.rfind("files " + count + " ", 0), 0u) << summary;
  RecordProperty("fuzz", summary);
  std::printf("%s", summary.c_str());
}

// Starts the child program; its stdout is readable at *out_fd.
pid_t StartChild(const std::vector<std::string> &args, int *out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> argv = {const_cast<char *>(FILES_TEST_CHILD)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(FILES_TEST_CHILD, argv.data());
    _exit(127);
  }
  close(fds[1]);
  *out_fd = fds[0];
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int TempFilesIn(const std::string &folder) {
  int n = 0;
  for (const auto &e : fs::directory_iterator(folder)) n += safefile::IsTempName(e.path().filename().string());
  return n;
}

// Fault: writes killed midway left temporary files that nothing removed.
TEST(PhotoFilesDamage, KilledWritesLeaveOldOrNewFilesAndNoTemporaryFileSurvivesTheNextStart) {
  TempDir data_home, exports;
  ASSERT_FALSE(data_home.path().empty());
  const char *old_home = getenv("XDG_DATA_HOME");
  const std::string saved_home = old_home ? old_home : "";
  struct Restore {
    std::string home;
    bool had;
    ~Restore() {
      if (had)
        setenv("XDG_DATA_HOME", home.c_str(), 1);
      else
        unsetenv("XDG_DATA_HOME");
    }
  } restore{saved_home, old_home != nullptr};
  setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
  setenv("LUMETTA_APP_DIR", LUMETTA_APP_DIR, 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  ScopedFileExtService service(kOpenTypes, "");
  CZBAutoPtr<CZBProfileHelper> settings = new CZBProfileHelper;
  ASSERT_EQ(settings->SetUserProfileString("ExportSetting", "ExportPath", exports.path().c_str()), 1);
  const std::string profile = data_home.path() + "/Ovantis/Ovantis Lumetta+/Profile";
  const std::string target = exports.file(std::string(246, 'e') + ".jpg");
  std::mt19937 rng(99);

  int export_left = 0, settings_left = 0;
  for (int attempt = 0; attempt < 24 && (export_left < 2 || settings_left < 2); ++attempt) {
    SCOPED_TRACE(attempt);
    const bool exporting = attempt % 2 == 0;
    int out = -1;
    pid_t pid = exporting ? StartChild({"export", target}, &out) : StartChild({"settings"}, &out);
    ASSERT_GT(pid, 0);
    char ready = 0;
    ASSERT_EQ(read(out, &ready, 1), 1);
    close(out);
    usleep(1000 + rng() % 20000);
    kill(pid, SIGKILL);
    ASSERT_EQ(WaitExit(pid), 128 + SIGKILL);
    if (exporting) {
      // The export is the old file or the new one, whole.
      CZBAutoPtr<CImageData> back;
      ASSERT_EQ(LoadImageFile(target.c_str(), &back, 24), S_OK);
      const uint32_t w = back->GetImageRecord()->width;
      EXPECT_TRUE(w == 256 || w == 512) << w;
      export_left += TempFilesIn(exports.path());
    } else {
      // The settings file is whole: no damaged copy set aside, a value of the writer's.
      const int radius = settings->GetUserProfileInt("DeSpotDlg", "SpotRadius", -1);
      EXPECT_TRUE(radius >= 0 && radius < 50) << radius;
      EXPECT_FALSE(fs::exists(profile + "/UsersProfile.plist.damaged"));
      settings_left += TempFilesIn(profile);
    }
  }
  RecordProperty("kills_leaving_export_temporaries", export_left);
  RecordProperty("kills_leaving_settings_temporaries", settings_left);
  EXPECT_GE(export_left, 1) << "no kill landed inside an export write";
  EXPECT_GE(settings_left, 1) << "no kill landed inside a settings write";

  // The next start removes them all.
  int out = -1;
  pid_t start = StartChild({"start"}, &out);
  close(out);
  ASSERT_EQ(WaitExit(start), 0);
  EXPECT_EQ(TempFilesIn(exports.path()), 0);
  EXPECT_EQ(TempFilesIn(profile), 0);
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
