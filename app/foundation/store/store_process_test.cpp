// The store across processes: what one process stores another reads back, and a writer killed in
// the middle of a write leaves the photo's old or new state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <random>

#include "db_access.h"
#include "media_info.h"
#include "photo_database.h"
#include "plist_file.h"
#include "profile_helper.h"
#include "safefile.h"
#include "store_test_data.h"
#include "store_test_support.h"

namespace {

using store_test::StartChild;
using store_test::StoreTest;
using store_test::WaitExit;

// Faces are compared by position, so the same faces in another order count as different.
bool SameFaces(const DBFileInfo &a, const DBFileInfo &b) {
  // Both the stated count and the vector sizes must agree, which also keeps the index into
  // `b.faces` in range in the loop.
  if (a.faceCount != b.faceCount || a.faces.size() != b.faces.size()) return false;
  for (size_t i = 0; i < a.faces.size(); ++i) {
    const DBFaceInfo &x = a.faces[i], &y = b.faces[i];
    if (x.left != y.left || x.top != y.top || x.right != y.right || x.bottom != y.bottom ||
        std::memcmp(x.points, y.points, sizeof x.points) != 0 || x.smile != y.smile ||
        x.faceDir != y.faceDir || x.rollDir != y.rollDir || x.faceKey != y.faceKey ||
        x.userSelected != y.userSelected || x.userReserved0 != y.userReserved0 ||
        x.userReserved1 != y.userReserved1)
      return false;
  }
  return a.fileSize == b.fileSize && a.frameWidth == b.frameWidth && a.modifyTimeLow == b.modifyTimeLow;
}

// Gives each test a real photo that a child process and the test itself name by the same path,
// since that path is the key of what is stored.
class StoreProcessTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ::setenv("LUMETTA_APP_DIR", LUMETTA_APP_DIR, 1);
    // A real photo under a name with a quote, a double quote and non-ASCII letters.
    photo_ = SupportDir() + "/../Grace \"Amazing\" O'Hopper – caf\xC3\xA9 \xE5\x86\x99\xE7\x9C\x9F.jpg";
    // The photo's path runs through SupportDir() and "..", which resolves only once that folder
    // exists.
    std::filesystem::create_directories(SupportDir());
    std::filesystem::copy_file(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", photo_);
    // Takes the ".." out of the path, so the string passed to the child and the one used for
    // look-ups here are the plain absolute path.
    photo_ = std::filesystem::canonical(photo_).string();
  }
  std::string photo_;
};

TEST_F(StoreProcessTest, WhatOneProcessStoresTheNextReadsBack) {
  // The writer has ended before anything is read, so all that follows must come from what it left
  // on disk.
  ASSERT_EQ(WaitExit(StartChild("write", photo_, nullptr)), 0);

  struct stat st {};
  ASSERT_EQ(::stat(photo_.c_str(), &st), 0);
  // The record as the writer made it: the keys hold the file's size and modification time.
  const uint64_t time = static_cast<uint64_t>(
      store::UnixSecondsToStoredTime(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9));
  // Built from the photo's size and modification time, so that MakeFaceKey below arrives at the
  // keys the writer stored.
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(photo_.c_str(), static_cast<uint64_t>(st.st_size), time, kOwnerImported);
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  EXPECT_EQ(back.fileSize, 61306);
  EXPECT_EQ(back.frameWidth, 512u);
  EXPECT_EQ(back.frameHeight, 600u);
  ASSERT_EQ(back.faceCount, 3u);
  for (int i = 0; i < 3; ++i) {
    DBFaceInfo want = store_test::MakeFace(1 + i, "");
    want.faceKey = photo->MakeFaceKey(want.left, want.top, want.right, want.bottom);
    // Selected alternates with the face number: faces 1, 2 and 3 give 1, 0 and 1.
    want.userSelected = static_cast<uint32_t>((1 + i) % 2);
    want.userReserved0 = want.userReserved1 = 0;
    // Each face is wrapped in a record of its own so that SameFaces can compare one at a time and
    // a failure names the face.
    DBFileInfo one, other;
    one.faceCount = other.faceCount = 1;
    one.faces = {back.faces[i]};
    other.faces = {want};
    EXPECT_TRUE(SameFaces(one, other)) << "face " << i;
  }
  CZBAutoPtr<CImageData> mask;
  ASSERT_EQ(DBGetSkinMask(photo_.c_str(), &mask), 0);
  std::vector<uint8_t> want_mask = store_test::MakeMaskBuffer(61, 47);
  ASSERT_EQ(mask->GetDataSize(), want_mask.size());
  EXPECT_EQ(0, std::memcmp(mask->GetData(), want_mask.data(), want_mask.size()));
  SpotParams spots;
  // Starts at 0, so the 123 expected below can only come from the database.
  int32_t flag = 0;
  DBGetSpotParams(photo_.c_str(), &flag, &spots);
  SpotParams expected = store_test::MakeSpots(123);
  EXPECT_EQ(flag, 123);
  EXPECT_EQ(0, std::memcmp(&spots, &expected, sizeof spots));
  CZBProfileHelper settings;  // the settings survived the other process
  EXPECT_EQ(settings.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), 33);
  EXPECT_EQ(settings.GetUserProfileString("OpenFolder", "HistoryFolders", ""), photo_);

  // Two faces over three leave two.
  CZBAutoPtr<CFaceInfoSet> two = store_test::MakeFaceSet(photo_, 2, 5);
  photo->SetFaceInfoSet(two);
  photo->SetFaceInfoChanged(true);
  EXPECT_EQ(photo->SaveChangedFaces(), 1);
  DBFileInfo again;
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &again), 0);
  ASSERT_EQ(again.faceCount, 2u);
  // The new set starts at face 5, while the stored ones were 1 to 3. Matching 5 and 6 shows that
  // the old faces were replaced, not just cut down to two.
  EXPECT_EQ(again.faces[0].left, store_test::MakeFace(5, "").left);
  EXPECT_EQ(again.faces[1].left, store_test::MakeFace(6, "").left);
}

TEST_F(StoreProcessTest, WriterKilledMidWriteLeavesOldOrNewState) {
  // The two states differ in face count, 20 against 19, so a mixture of both or a half-written set
  // matches neither.
  const DBFileInfo states[2] = {store_test::MakeFileInfo(photo_, 20, 1), store_test::MakeFileInfo(photo_, 19, 2)};
  std::string journal = DataBase::databasePath() + "-journal";
  // A fixed seed repeats the same delays, each from 2 to just under 42 ms. Where a kill lands
  // still depends on the machine's speed.
  std::mt19937 rng(12345);
  int mid_write = 0;
  // Ends early once three kills have hit a transaction, and gives up after 12 attempts.
  for (int attempt = 0; attempt < 12 && mid_write < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    int out = -1;
    pid_t pid = StartChild("flip", photo_, &out);
    ASSERT_GT(pid, 0);
    char ready = 0;
    ASSERT_EQ(::read(out, &ready, 1), 1);  // the first state is committed
    ::close(out);
    ::usleep(2000 + rng() % 40000);
    ::kill(pid, SIGKILL);
    // 128 plus the signal number, 137 for SIGKILL, shows that the child was still running when
    // killed and had not ended by itself.
    ASSERT_EQ(WaitExit(pid), 128 + SIGKILL);

    // A journal left behind means the kill came inside a transaction.
    std::error_code ec;
    // A missing journal sets `ec` and returns the largest value, which is above 0, so `ec` has to
    // be tested too. This must come before the read below, as SQLite rolls a leftover journal back
    // and removes it when the database is next read.
    if (std::filesystem::file_size(journal, ec) > 0 && !ec) ++mid_write;

    DBFileInfo back;
    ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
    EXPECT_TRUE(SameFaces(back, states[0]) || SameFaces(back, states[1])) << "faces " << back.faceCount;

    sqlite3 *db = nullptr;
    // A separate read-only connection checks the file on its own, after the store's read has had
    // the chance to roll back the broken write.
    ASSERT_EQ(sqlite3_open_v2(DataBase::databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // integrity_check answers with a single row "ok" when it finds nothing wrong; otherwise its
    // rows describe the problems.
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  // Without this the test would pass even if every kill fell between two transactions and so
  // proved nothing.
  EXPECT_GE(mid_write, 1) << "no kill landed inside a transaction";
  RecordProperty("kills_inside_a_transaction", mid_write);
}

// Temporary files of ours anywhere under `folder`.
int ProcessTempFiles(const std::string &folder) {
  int n = 0;
  std::error_code ec;
  // With `ec` given, a folder that cannot be opened counts as holding no temporary files.
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder, ec))
    n += safefile::IsTempName(e.path().filename().string());
  return n;
}

// Kills of a process in the middle of its settings writes leave temporary files in the product
// folder and the settings folder; one start removes them all, and every file reads whole.
TEST_F(StoreProcessTest, ASettingsWriterKilledFortyTimesLeavesNoTemporaryFileAfterOneStart) {
  std::mt19937 rng(86);
  int left_behind = 0;
  // The counter hides the function of the same name, so the call in the loop has to be written
  // ::kill.
  for (int kill = 0; kill < 40; ++kill) {
    SCOPED_TRACE(kill);
    int out = -1;
    pid_t pid = StartChild("settings", "round", &out);
    ASSERT_GT(pid, 0);
    char ready = 0;
    // Waits for the child's ready byte, so that the random delay of under 20 ms runs from that
    // point and not from the start of the process.
    ASSERT_EQ(::read(out, &ready, 1), 1);
    ::close(out);
    ::usleep(rng() % 20000);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(WaitExit(pid), 128 + SIGKILL);
    // Keeps the highest count of all rounds, so a later round that finds fewer files does not hide
    // an earlier one.
    left_behind = std::max(left_behind, ProcessTempFiles(SupportDir()));
  }
  RecordProperty("temporary_files_before_the_start", left_behind);
  // The clean-up checked below means something only if some kill did leave a temporary file.
  EXPECT_GT(left_behind, 0) << "no kill landed inside a write";

  CZBProfileHelper settings;
  EXPECT_EQ(settings.Init(), 0);
  // Counted after Init(), which stands for the one start that has to clear the folders.
  EXPECT_EQ(ProcessTempFiles(SupportDir()), 0);
  // rfind with position 0 looks only at the beginning, so 0 means that the value starts with
  // "round". An empty default would give npos and fail.
  EXPECT_EQ(settings.GetUserProfileString("OpenFolder", "HistoryFolders", "").rfind("round", 0), 0u);
  EXPECT_TRUE(store::GetMainIniValue("Round"));
  // No set-aside file means the settings were never taken for damaged: the values above were read
  // from the file itself, not from a replacement.
  EXPECT_TRUE(store_test::SetAsideFilesOf(SupportDir() + "/Profile/UsersProfile.plist").empty());
}

}  // namespace
