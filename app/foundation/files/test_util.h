// Helpers of the tests of this folder: a temporary folder and test photos.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace files_test {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetta-files-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string TestData(const std::string &name) { return std::string(LUMETTA_TEST_DATA) + "/" + name; }

}  // namespace files_test
