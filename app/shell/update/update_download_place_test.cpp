// The download place on disk: names, the numbered folder on a clash, the failure at 999, and
// a clean-up that removes only what it made.
#include "update_download_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Works under a temporary folder named from the process id. The support folder is only named, not
// made, so a test that needs it beforehand creates it.
class UpdatePlace : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("updplace_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    support_ = (root_ / "support" / "Lumetta").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::string support_;
};

TEST_F(UpdatePlace, TheFileLandsInAFolderOfItsOwnWithoutTxt) {
  update::DownloadPlace place;
  ASSERT_TRUE(place.Prepare(support_, "Lumetta", "2.0.1", "Lumetta-2.0.1.deb.txt"));
  EXPECT_EQ(place.folder(), support_ + "/Lumetta 2.0.1");
  EXPECT_EQ(place.file(), support_ + "/Lumetta 2.0.1/Lumetta-2.0.1.deb");
  EXPECT_EQ(fs::status(place.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The first place still holds "Lumetta 2.0.1", so the second gets the suffix 1, and the
  // suggested "../../evil.deb" is cut to its last component.
  update::DownloadPlace second;
  ASSERT_TRUE(second.Prepare(support_, "Lumetta", "2.0.1", "../../evil.deb"));
  EXPECT_EQ(second.file(), support_ + "/Lumetta 2.0.1 1/evil.deb");
}

TEST_F(UpdatePlace, CleanUpRemovesOnlyWhatItMade) {
  fs::create_directories(support_);
  std::ofstream(support_ + "/keep.txt") << "mine";
  update::DownloadPlace place;
  EXPECT_FALSE(place.Prepare(support_, "Lumetta", "../..", "p.deb"));  // nothing usable is left
  ASSERT_TRUE(place.Prepare(support_, "Lumetta", "1/../../x", "p.deb"));
  EXPECT_EQ(place.folder(), support_ + "/x");  // one component: stays inside
  std::ofstream(place.file()) << "partial";
  place.CleanUp();
  EXPECT_FALSE(fs::exists(support_ + "/x"));
  // The support folder was there before Prepare, so it was never noted as made, and the clean-up
  // does not try to remove it.
  EXPECT_TRUE(fs::exists(support_ + "/keep.txt"));
  // a support folder made here goes too, unless it holds something else
  fs::remove_all(root_ / "support");
  // Prepare makes three levels here: "support", "Lumetta" in it and "Lumetta 2" in that. All go in
  // reverse order, while root_, which already existed, stays.
  update::DownloadPlace fresh;
  ASSERT_TRUE(fresh.Prepare(support_, "Lumetta", "2", "p.deb"));
  fresh.CleanUp();
  EXPECT_FALSE(fs::exists(root_ / "support"));
  EXPECT_TRUE(fs::exists(root_));
}

// Takes the plain name and the numbers 1 to 999, which leaves no folder name to choose.
TEST_F(UpdatePlace, AClashAt999FailsAndTouchesNothing) {
  fs::create_directories(support_ + "/Lumetta 2");
  for (int n = 1; n <= 999; ++n) fs::create_directories(support_ + "/Lumetta 2 " + std::to_string(n));
  std::ofstream(support_ + "/Lumetta 2 999/old.deb") << "old";
  update::DownloadPlace place;
  EXPECT_FALSE(place.Prepare(support_, "Lumetta", "2", "old.deb"));
  // The failed Prepare left the file path empty, so this removes nothing, although an old.deb lies
  // in the last folder.
  place.CleanUp();
  EXPECT_TRUE(fs::exists(support_ + "/Lumetta 2 999/old.deb"));
  EXPECT_FALSE(place.Prepare(support_, "Lumetta", "2", "..."));  // no usable file name
  EXPECT_FALSE(place.Prepare("relative", "Lumetta", "3", "p.deb"));
  // A plain file as parent: making "plain" reports that it exists and is passed over, and then
  // making "plain/Lumetta" fails because its parent is no directory.
  std::ofstream((root_ / "plain").string()) << "a file";
  EXPECT_FALSE(place.Prepare((root_ / "plain" / "Lumetta").string(), "Lumetta", "3", "p.deb"));
}

}  // namespace
