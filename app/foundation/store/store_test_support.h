// Test support: a private data folder per test and the build's application folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "bundle.h"
#include "photo_database.h"

namespace store_test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetta-store-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Points the user's data folder at a new temporary folder and the resources at the build's
// application folder, so each test starts as a first run.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_home_.path().empty());
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
  }
  void TearDown() override { bundle::SetAppDir(LUMETTA_APP_DIR); }

  std::string SupportDir() const { return data_home_.path() + "/Ovantis/Ovantis Lumetta+"; }
  std::string DataHome() const { return data_home_.path(); }

 private:
  TempFolder data_home_;
};

// A first run with the tests' child program at hand (LUMETTA_APP_DIR) that records the photo
// database's damage events.
class DatabaseEventTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ::setenv("LUMETTA_APP_DIR", LUMETTA_APP_DIR, 1);
    store::SetDatabaseEventListener([this](const store::DatabaseEvent &e) {
      std::lock_guard<std::mutex> hold(mutex_);
      events_.push_back(e);
    });
  }
  void TearDown() override {
    store::SetDatabaseEventListener({});
    StoreTest::TearDown();
  }
  std::vector<store::DatabaseEvent> Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<store::DatabaseEvent> events_;
};

// The files "<path>.damaged-<yyyymmdd-hhmmss>[-n]" beside `path` (journals left out), oldest
// first: by time stamp, then by the number a second file of the same second gets (none = 1).
inline std::vector<std::string> SetAsideFilesOf(const std::string &path) {
  namespace fs = std::filesystem;
  const std::string prefix = fs::path(path).filename().string() + ".damaged-";
  std::vector<std::tuple<std::string, long, std::string>> found;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(fs::path(path).parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.find("-journal") != std::string::npos) continue;
    const std::string stamp = name.substr(prefix.size(), 15);
    const std::string rest = name.substr(std::min(name.size(), prefix.size() + 15));
    found.emplace_back(stamp, rest.empty() ? 1 : std::atol(rest.c_str() + 1), e.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (const auto &f : found) out.push_back(std::get<2>(f));
  return out;
}

// Starts the tests' child program (STORE_TEST_CHILD) with `role` and `argument`; its stdout is
// readable at *out_fd when given.
inline pid_t StartChild(const char *role, const std::string &argument, int *out_fd) {
  int fds[2] = {-1, -1};
  if (out_fd && ::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
    }
    ::execl(STORE_TEST_CHILD, STORE_TEST_CHILD, role, argument.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  if (out_fd) {
    ::close(fds[1]);
    *out_fd = fds[0];
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace store_test
