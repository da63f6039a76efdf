// Test support: a private data folder per test and the build's application folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bundle.h"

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

}  // namespace store_test
