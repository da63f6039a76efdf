// The update services' trust setting: the first configuration folder with "update.conf" holds.
// A check's continuation posted to the main thread runs only while the check window exists.
#include "update_windows.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "runloop.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateServiceSettings, TheFirstFolderWithTheFileHolds) {
  char tmpl[] = "/tmp/update-settings-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path user = root / "user", first = root / "first", second = root / "second";
  auto write = [](const fs::path &folder, const std::string &text) {
    fs::create_directories(folder / "Ovantis Lumetta+");
    std::ofstream(folder / "Ovantis Lumetta+" / "update.conf") << text;
  };
  write(first, "[Update]\nCAFile=/first/ca.pem\n");
  write(second, "[Update]\nCAFile=/second/ca.pem\n");
  EXPECT_EQ(LoadUpdateServiceSettings({user.string(), first.string(), second.string()}).ca_file, "/first/ca.pem");
  // A file without the key still decides: the store of the system is trusted.
  write(user, "[Update]\nHost=elsewhere\n");
  EXPECT_EQ(LoadUpdateServiceSettings({user.string(), first.string()}).ca_file, "");
  EXPECT_EQ(LoadUpdateServiceSettings({(root / "none").string()}).ca_file, "");
  fs::remove_all(root);
}

TEST(UpdateCheckWindow, AContinuationAfterTheWindowHasGoneIsDropped) {
  int ran = 0;
  {
    UpdateServices services(nullptr, nullptr);
    ASSERT_NE(services.updatingWindowController(), nullptr);
    services.updatingWindowController()->PostToMain([&ran] { ++ran; });
    lumetta::platform::RunMainLoopFor(0.05);
    EXPECT_EQ(ran, 1);
    services.updatingWindowController()->PostToMain([&ran] { ++ran; });
  }
  lumetta::platform::RunMainLoopFor(0.05);
  EXPECT_EQ(ran, 1);
}

}  // namespace
