// kill -9 at random points of a 10-photo export: every output file is whole and decodes, or is
// absent; the temporary files a killed writer leaves are gone after the next start's clean-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "export_test_support.h"
#include "safefile.h"

namespace {

using namespace exporttest;

constexpr int kKillPhotos = 10;
constexpr uint32_t kKillW = 1200, kKillH = 900;

// The child: one export of the prepared photos, two styles each.
TEST(ExportKillChild, DISABLED_Run) {
  const char *src = std::getenv("LUMETTA_KILL_SRC");
  const char *out = std::getenv("LUMETTA_KILL_OUT");
  ASSERT_TRUE(src && out);
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  for (int i = 0; i < kKillPhotos; ++i)
    photos.push_back(MakePhoto(std::string(src) + "/p" + std::to_string(i) + ".jpg", 16, {"A", "B"}));
  Rig rig(photos);
  rig.app.AddStyle("A", "a");
  rig.app.AddStyle("B", "b");
  rig.Run(out);
}

pid_t SpawnChild(const std::string &src, const std::string &out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    setenv("LUMETTA_KILL_SRC", src.c_str(), 1);
    setenv("LUMETTA_KILL_OUT", out.c_str(), 1);
    execl("/proc/self/exe", "export_tests", "--gtest_filter=ExportKillChild.DISABLED_Run",
          "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(ExportKillTest, KilledRunsLeaveWholeFilesOrNone) {
  TempFolder src;
  for (int i = 0; i < kKillPhotos; ++i) WritePhoto(src.File("p" + std::to_string(i) + ".jpg"), kKillW, kKillH);
  // A full run, for its length and its files.
  TempFolder whole;
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(SpawnChild(src.path, whole.path), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto full = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(whole.Names().size(), size_t(2 * kKillPhotos));

  std::mt19937 random(20261218);
  std::uniform_int_distribution<int64_t> when(0, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
  int partial_runs = 0;
  for (int run = 0; run < 20; ++run) {
    TempFolder out;
    const pid_t pid = SpawnChild(src.path, out.path);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    size_t outputs = 0;
    for (const std::string &name : out.Names()) {
      if (safefile::IsTempName(name)) continue;
      ++outputs;
      auto image = imageio::ReadImage(out.File(name));
      ASSERT_TRUE(image.ok()) << name << ": " << image.status.message;
      EXPECT_EQ(image.value.width(), kKillW) << name;
      EXPECT_EQ(image.value.height(), kKillH) << name;
      EXPECT_EQ(fs::file_size(out.File(name)), fs::file_size(whole.File(name))) << name;
    }
    if (outputs < size_t(2 * kKillPhotos)) ++partial_runs;
    // The next start clears what the killed writer left.
    safefile::RemoveLeftoverTempFiles(out.path);
    for (const std::string &name : out.Names()) EXPECT_FALSE(safefile::IsTempName(name)) << name;
  }
  // The kills landed inside the runs.
  EXPECT_GT(partial_runs, 0);
}

}  // namespace
