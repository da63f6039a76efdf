// Temporary names beside files of every allowed name length, and the clean-up of leftovers.
#include "safefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so the exact file counts and name sets below see
// nothing from other tests.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumetta-safefile-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, which then holds the
    // real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A set makes the comparison independent of the order in which the folder is read.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  void Touch(const std::string &name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::string dir_;
};

TEST_F(SafeFileTest, EveryTargetNameLengthHasATemporaryName) {
  // Linux file systems commonly allow 255 bytes for a name, so the long targets here leave no room
  // for a suffix of their own.
  for (size_t length : {5, 100, 233, 234, 240, 254, 255}) {
    SCOPED_TRACE(length);
    // The four bytes of ".jpg" count towards the length: 5 gives "n.jpg".
    const std::string target = dir_ + "/" + std::string(length - 4, 'n') + ".jpg";
    std::string temp;
    int fd = -1;
    ASSERT_EQ(safefile::CreateTempBeside(target, 0600, &temp, &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir_));
    EXPECT_TRUE(safefile::IsTempName(fs::path(temp).filename().string()));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // Mode 0600 has no group or other bits, so a usual umask such as 022 takes nothing from it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    // The name really is usable for the rename that puts the file in place.
    ASSERT_EQ(rename(temp.c_str(), target.c_str()), 0);
    EXPECT_TRUE(fs::exists(target));
    fs::remove(target);
  }
  std::string temp;
  int fd = -1;
  // The failing open reports its errno, and the descriptor stays below 0; the empty path is
  // refused before any open.
  EXPECT_NE(safefile::CreateTempBeside(dir_ + "/missing/a.jpg", 0600, &temp, &fd), 0);
  EXPECT_LT(fd, 0);
  EXPECT_NE(safefile::CreateTempBeside("", 0600, &temp, &fd), 0);
}

// Most refused cases differ from the good first one in a single point: capital hex digits, 15 or
// 17 digits instead of 16, no pid, pid 0, or no leading dot.
TEST_F(SafeFileTest, NameForm) {
  const struct {
    const char *name;
    bool ours;
  } cases[] = {
      {".lumetta-tmp-123-0123456789abcdef", true},
      {".lumetta-tmp-123-0123456789ABCDEF", false},
      {".lumetta-tmp-123-0123456789abcde", false},
      {".lumetta-tmp-123-0123456789abcdef0", false},
      {".lumetta-tmp--0123456789abcdef", false},
      {".lumetta-tmp-0-0123456789abcdef", false},
      {"lumetta-tmp-123-0123456789abcdef", false},
      {"photo.jpg", false},
      {".photo.jpg.0123456789abcdef.tmp", false},
  };
  for (const auto &c : cases) EXPECT_EQ(safefile::IsTempName(c.name), c.ours) << c.name;
}

TEST_F(SafeFileTest, LeftoversOfDeadWritersAreRemovedAndLiveOnesKept) {
  // A writer that is gone: a child that exits at once leaves its pid free.
  pid_t dead = fork();
  // _exit ends the child without running the exit handlers it inherited from the test program.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Until it is reaped, the dead child still holds its pid and would pass for a running process.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  // A writer that still runs.
  pid_t alive = fork();
  if (alive == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(alive, 0);
  const std::string dead_name = ".lumetta-tmp-" + std::to_string(dead) + "-00000000000000aa";
  const std::string alive_name = ".lumetta-tmp-" + std::to_string(alive) + "-00000000000000bb";
  const std::string own_name = ".lumetta-tmp-" + std::to_string(getpid()) + "-00000000000000cc";
  for (const std::string &name : {dead_name, alive_name, own_name, std::string("photo.jpg"),
                                  std::string(".lumetta-tmp-notours")})
    Touch(name);
  // An old leftover goes even when its pid has been taken by a running process again.
  const std::string old_name = ".lumetta-tmp-" + std::to_string(alive) + "-00000000000000dd";
  // Same live pid as alive_name, so only the age set below, 48 hours against a limit of 24, can
  // get it removed.
  Touch(old_name);
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir_ + "/" + old_name, two_days_ago);

  // The two are dead_name, whose process is gone, and old_name, which is stale.
  EXPECT_EQ(safefile::RemoveLeftoverTempFiles(dir_), 2);
  EXPECT_EQ(Names(), (std::set<std::string>{alive_name, own_name, "photo.jpg", ".lumetta-tmp-notours"}));
  kill(alive, SIGKILL);
  // Reaping frees the pid, so the next clean-up takes alive_name, while own_name stays because
  // this process runs.
  waitpid(alive, nullptr, 0);
  EXPECT_EQ(safefile::RemoveLeftoverTempFiles(dir_), 1);
  EXPECT_EQ(safefile::RemoveLeftoverTempFiles(dir_ + "/missing"), 0);
}

}  // namespace
