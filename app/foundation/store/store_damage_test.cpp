// The store against damaged files and a held lock: a real photo database damaged by the test,
// settings files too large or too deep to parse, and another process holding the write lock.
// Damage never reads back as wrong data, and no face edit is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "db_access.h"
#include "document_manager.h"
#include "media_info.h"
#include "photo_database.h"
#include "profile_helper.h"
#include "store_files.h"
#include "store_test_data.h"
#include "store_test_support.h"

namespace {

namespace fs = std::filesystem;
using store_test::MakeFace;
using store_test::MakeFaceSet;
using store_test::MakeFileInfo;
using store_test::StartChild;
using store_test::StoreTest;
using store_test::WaitExit;

class StoreDamageTest : public store_test::DatabaseEventTest {
 protected:
  // Files in the database folder other than the database itself.
  std::vector<std::string> SetAsideFiles() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(SupportDir() + "/LumettaDB"))
      if (e.path().filename().string().find(".damaged-") != std::string::npos)
        names.push_back(e.path().string());
    return names;
  }

  const std::string photo_ = "/photos/one.jpg";
};

int64_t Query(const std::string &db_path, const char *sql) {
  sqlite3 *db = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

void Overwrite(const std::string &path, off_t at, size_t n, uint8_t byte) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> bytes(n, byte);
  ASSERT_EQ(::pwrite(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
  ::close(fd);
}

// Fault: one damaged index page made every face read back with all points at (0, 0), reported
// as success.
TEST_F(StoreDamageTest, DamagedIndexPageGivesAFailedReadNotPartialFaces) {
  DBFileInfo stored = MakeFileInfo(photo_, 3);
  ASSERT_EQ(DBReplaceFileInfo(stored), 1);
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 3u);

  // 64 bytes over the start of the point index's root page.
  const std::string db = DataBase::databasePath();
  const int64_t page_size = Query(db, "PRAGMA page_size");
  const int64_t root = Query(db, "SELECT rootpage FROM sqlite_master WHERE name = 'idxFeaturePointFilePath'");
  ASSERT_GT(page_size, 0);
  ASSERT_GT(root, 1);
  Overwrite(db, static_cast<off_t>((root - 1) * page_size), 64, 0xA5);

  DBFileInfo damaged;
  damaged.faceCount = 77;
  EXPECT_EQ(DBGetFileInfo(photo_.c_str(), &damaged), kDBResultFailed);
  EXPECT_EQ(damaged.faceCount, 77u);  // untouched: no faces, no zero points
  EXPECT_TRUE(damaged.faces.empty());

  // The damaged file was set aside, the caller told, and the rebuilt database, which took over
  // every row (an index page holds no data of its own), serves from now on.
  std::vector<store::DatabaseEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, db);
  ASSERT_EQ(SetAsideFiles().size(), 1u);
  EXPECT_EQ(events[0].set_aside_as, SetAsideFiles()[0]);
  EXPECT_EQ(Query(events[0].set_aside_as, "SELECT count(*) FROM tblFile"), 1);  // kept for recovery
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, std::memcmp(back.faces[i].points, stored.faces[i].points, sizeof back.faces[i].points)) << i;
  ASSERT_EQ(DBReplaceFileInfo(stored), 1);
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 3u);
}

// Fault: an empty, truncated, garbage or folder database stayed broken for good, unreported:
// reads said "nothing stored" and writes failed silently.
TEST_F(StoreDamageTest, DamagedDatabaseFilesAreSetAsideAndReplacedByAFreshOne) {
  const std::string db = DataBase::databasePath();
  ASSERT_EQ(DBReplaceFileInfo(MakeFileInfo(photo_, 20)), 1);  // a file of many pages
  const uintmax_t whole = fs::file_size(db);
  std::vector<char> original(whole);
  std::ifstream(db, std::ios::binary).read(original.data(), static_cast<std::streamsize>(whole));
  ASSERT_GT(whole, 8 * 4096u);

  const struct Case {
    const char *name;
    std::function<void()> damage;
  } cases[] = {
      {"empty", [&] { fs::resize_file(db, 0); }},
      {"truncated", [&] { fs::resize_file(db, whole / 2); }},
      {"garbage", [&] { Overwrite(db, 0, 4096, 0x5A); }},
      {"folder", [&] {
         fs::remove(db);
         fs::create_directory(db);
       }},
      {"no tables", [&] {
         fs::remove(db);
         sqlite3 *h = nullptr;
         sqlite3_open(db.c_str(), &h);
         sqlite3_exec(h, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
         sqlite3_close(h);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(db);
    std::ofstream(db, std::ios::binary).write(original.data(), static_cast<std::streamsize>(whole));
    for (const std::string &old : SetAsideFiles()) fs::remove_all(old);
    ClearEvents();
    c.damage();

    // The next call finds the damage, sets the file aside, reports it and works on a fresh copy.
    DBFileInfo back;
    EXPECT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
    EXPECT_EQ(back.faceCount, 0u);
    std::vector<store::DatabaseEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].reason.empty());
    ASSERT_EQ(SetAsideFiles().size(), 1u);
    EXPECT_EQ(events[0].set_aside_as, SetAsideFiles()[0]);
    // Writes take effect again.
    ASSERT_EQ(DBReplaceFileInfo(MakeFileInfo(photo_, 2)), 1);
    ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
    EXPECT_EQ(back.faceCount, 2u);
    EXPECT_EQ(Events().size(), 1u);
  }
}

// Fault: SaveChangedFaces cleared the changed flag whatever happened: on a broken database it
// returned 0 and the edits were gone; without a file row it returned 1 though nothing was written.
TEST_F(StoreDamageTest, ChangedFacesStayChangedUntilAWriteTakesPlace) {
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(photo_.c_str(), 61306, 77, kOwnerImported);
  MediaPhotoInfo info{false, 0, 4000, 3000};
  m->SetPhotoInfo(&info);
  m->SetInfoParsed(true);
  CZBAutoPtr<CFaceInfoSet> faces = MakeFaceSet(photo_, 2, 3);
  m->SetFaceInfoSet(faces);
  CZBAutoPtr<CFaceInfo> face;
  ASSERT_TRUE(faces->GetFaceAt(0, &face));
  face->SetKeyPoint(0, 1500, 900);
  CFaceFeaturePointsParam edited;
  face->CopyFeaturePoints(&edited);

  // No file row yet: nothing can be stored, and the call says so.
  m->SetFaceInfoChanged(true);
  EXPECT_EQ(m->SaveChangedFaces(), 0);
  EXPECT_TRUE(m->IsFaceInfoChanged());
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 0u);

  // Another process holds the write lock: the write fails, the edit stays to be saved.
  m->SaveToDatabase();
  int out = -1;
  pid_t locker = StartChild("lock", "30", &out);
  ASSERT_GT(locker, 0);
  char ready = 0;
  ASSERT_EQ(::read(out, &ready, 1), 1);
  EXPECT_EQ(m->SaveChangedFaces(), 0);
  EXPECT_TRUE(m->IsFaceInfoChanged());
  ::kill(locker, SIGKILL);
  WaitExit(locker);
  ::close(out);

  // Once the database can be written, the edit goes in and only then is the flag cleared.
  EXPECT_EQ(m->SaveChangedFaces(), 1);
  EXPECT_FALSE(m->IsFaceInfoChanged());
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 2u);
  EXPECT_EQ(0, std::memcmp(back.faces[0].points, edited.featurePoints.pt, sizeof back.faces[0].points));
  EXPECT_NE(0, std::memcmp(back.faces[0].points, face->GetDetectedFeaturePoints()->featurePoints.pt,
                           sizeof back.faces[0].points));
}

// Fault: the main thread waited up to 10 minutes for a lock another process held.
TEST_F(StoreDamageTest, TheMainThreadWaitsBrieflyForALockWorkersLonger) {
  ASSERT_EQ(DBReplaceFileInfo(MakeFileInfo(photo_, 1)), 1);
  int out = -1;
  pid_t locker = StartChild("lock", "15", &out);
  ASSERT_GT(locker, 0);
  char ready = 0;
  ASSERT_EQ(::read(out, &ready, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DBReplaceFileInfo(MakeFileInfo(photo_, 2)), 0);
  DBFileInfo back;
  EXPECT_EQ(DBGetFileInfo(photo_.c_str(), &back), kDBResultFailed);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two calls at the workers' 5 s time-out would take 10 s; the lock is held for 15 s.
  EXPECT_LT(waited, 8.0) << "the main thread waited " << waited << " s";
  // A worker waits out a lock that ends within its time-out.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::kill(locker, SIGKILL);
  });
  int32_t worker_result = -1;
  std::thread worker([&] { worker_result = DBReplaceFileInfo(MakeFileInfo(photo_, 2)); });
  worker.join();
  release.join();
  WaitExit(locker);
  ::close(out);
  EXPECT_EQ(worker_result, 1);
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 2u);
  EXPECT_TRUE(Events().empty());  // a lock is no damage
}

// Fault: deleting a photo's file information left its face thumbnails behind.
TEST_F(StoreDamageTest, FaceThumbnailsGoWithTheirPhoto) {
  DBFileInfo two = MakeFileInfo(photo_, 2);
  std::vector<uint8_t> dib = store_test::MakeMaskBuffer(6, 4);
  DBThumbData thumb{6, 4, static_cast<uint32_t>(dib.size()), dib.data()};
  ASSERT_EQ(DBReplaceFileInfo(two), 1);
  for (const DBFaceInfo &f : two.faces) ASSERT_EQ(DBAddFaceThumb(f.faceKey.c_str(), &thumb), 0);
  ASSERT_EQ(DBAddFaceThumb("OTHER-PHOTO", &thumb), 0);
  const std::string db = DataBase::databasePath();
  EXPECT_EQ(Query(db, "SELECT count(*) FROM tblFaceThumb"), 3);

  // Replaced information keeps the thumbnails of the faces it keeps, drops the others.
  DBFileInfo one = two;
  one.faces.resize(1);
  one.faceCount = 1;
  ASSERT_EQ(DBReplaceFileInfo(one), 1);
  EXPECT_EQ(Query(db, "SELECT count(*) FROM tblFaceThumb"), 2);
  CZBAutoPtr<CImageData> image;
  EXPECT_EQ(DBGetFaceThumb(two.faces[0].faceKey.c_str(), &image), 0);
  EXPECT_NE(DBGetFaceThumb(two.faces[1].faceKey.c_str(), &image), 0);

  DBDeleteFileInfo(photo_.c_str());
  EXPECT_EQ(Query(db, "SELECT count(*) FROM tblFaceThumb"), 1);
  EXPECT_EQ(DBGetFaceThumb("OTHER-PHOTO", &image), 0);
}

// Fault: stored face boxes and points were handed out unchecked against the photo's frame.
TEST_F(StoreDamageTest, StoredBoxesAndPointsAreKeptOnTheFrame) {
  DBFileInfo info = MakeFileInfo(photo_, 4);
  info.frameWidth = 400;
  info.frameHeight = 300;
  info.faces[0] = MakeFace(1, "A");                   // inside: unchanged
  info.faces[1] = MakeFace(2, "B");                   // reaches past the frame: clipped
  info.faces[1].left = -50, info.faces[1].top = -3, info.faces[1].right = 900, info.faces[1].bottom = 5000;
  info.faces[1].points[0] = {-7, 310};
  info.faces[1].points[1] = {405, -2};
  info.faces[2] = MakeFace(3, "C");                   // wholly outside: refused
  info.faces[2].left = 500, info.faces[2].right = 700;
  info.faces[3] = MakeFace(4, "D");                   // inverted: refused
  std::swap(info.faces[3].top, info.faces[3].bottom);
  info.faces.push_back(MakeFace(5, "E"));             // a point far off the frame: refused
  info.faces[4].points[7] = {INT32_MAX, INT32_MIN};
  info.faceCount = 5;
  ASSERT_EQ(DBReplaceFileInfo(info), 1);

  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(photo_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 2u);
  EXPECT_EQ(back.refusedFaces, 3u);
  ASSERT_EQ(back.faces.size(), 2u);
  EXPECT_EQ(back.faces[0].faceKey, "A");
  EXPECT_EQ(back.faces[0].left, info.faces[0].left);
  EXPECT_EQ(back.faces[0].bottom, info.faces[0].bottom);
  EXPECT_EQ(0, std::memcmp(back.faces[0].points, info.faces[0].points, sizeof info.faces[0].points));
  const DBFaceInfo &b = back.faces[1];
  EXPECT_EQ(b.faceKey, "B");
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.right, 400);
  EXPECT_EQ(b.bottom, 300);
  EXPECT_EQ(b.points[0].x, 0);
  EXPECT_EQ(b.points[0].y, 299);
  EXPECT_EQ(b.points[1].x, 399);
  EXPECT_EQ(b.points[1].y, 0);
  for (const DBFaceInfo &f : back.faces)
    for (const DBFacePoint &p : f.points) {
      EXPECT_TRUE(p.x >= 0 && p.x < 400 && p.y >= 0 && p.y < 300);
    }
}

class StoreSettingsDamageTest : public StoreTest {
 protected:
  std::string UserFile() const { return SupportDir() + "/Profile/UsersProfile.plist"; }
};

// A binary property list of `depth` arrays, each holding the next, around one string.
std::string DeepBinaryPlist(int depth) {
  std::string b = "bplist00";
  std::vector<uint64_t> offsets;
  for (int i = 0; i < depth; ++i) {
    offsets.push_back(b.size());
    b += static_cast<char>(0xA1);  // array of one
    b += static_cast<char>((i + 1) >> 8);
    b += static_cast<char>((i + 1) & 0xFF);
  }
  offsets.push_back(b.size());
  b += static_cast<char>(0x51);  // string "x"
  b += 'x';
  const uint64_t table = b.size();
  for (uint64_t o : offsets)
    for (int s = 3; s >= 0; --s) b += static_cast<char>(o >> (8 * s));
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = 2;  // reference size
  const uint64_t count = offsets.size();
  for (int s = 0; s < 8; ++s) {
    trailer[8 + s] = static_cast<char>(count >> (8 * (7 - s)));
    trailer[24 + s] = static_cast<char>(table >> (8 * (7 - s)));
  }
  return b + trailer;
}

// Fault: a sparse 64 GB settings file threw bad_alloc at start-up, and a plist nested 30,000
// levels deep overflowed the stack in the parser: both crashed every start before the file could
// be set aside.
TEST_F(StoreSettingsDamageTest, HugeAndDeepSettingsFilesAreSetAside) {
  std::string deep_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>App</key>";
  for (int i = 0; i < 30000; ++i) deep_xml += "<array>";
  for (int i = 0; i < 30000; ++i) deep_xml += "</array>";
  deep_xml += "</dict></plist>";
  // Depths a settings file may have pass the check: the shipped file is read as it is.
  std::string shallow_xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>DeSpotDlg</key><dict>"
                            "<key>SpotRadius</key><integer>17</integer><key>L</key>";
  for (int i = 0; i < 20; ++i) shallow_xml += "<array>";
  for (int i = 0; i < 20; ++i) shallow_xml += "</array>";
  shallow_xml += "<key>E</key><array/></dict></dict></plist>";
  const struct Case {
    const char *name;
    std::function<void(const std::string &)> make;
    bool damaged;
  } cases[] = {
      {"sparse 64 GB", [](const std::string &p) {
         std::ofstream(p) << "<?xml";
         fs::resize_file(p, uint64_t{64} << 30);
       }, true},
      {"16 MiB and one byte", [](const std::string &p) {
         std::ofstream(p) << "<?xml";
         fs::resize_file(p, (uint64_t{16} << 20) + 1);
       }, true},
      {"30,000 XML levels", [&](const std::string &p) { std::ofstream(p, std::ios::binary) << deep_xml; }, true},
      {"30,000 binary levels",
       [](const std::string &p) { std::ofstream(p, std::ios::binary) << DeepBinaryPlist(30000); }, true},
      {"binary cycle", [](const std::string &p) {
         std::string b = DeepBinaryPlist(2);
         b[8 + 2] = 0;  // the inner array holds the outer one
         std::ofstream(p, std::ios::binary) << b;
       }, true},
      {"20 XML levels", [&](const std::string &p) { std::ofstream(p, std::ios::binary) << shallow_xml; }, false},
  };
  CZBProfileHelper helper;
  ASSERT_TRUE(bundle::MakeDirs(SupportDir() + "/Profile"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &old : store_test::SetAsideFilesOf(UserFile())) fs::remove(old);
    c.make(UserFile());
    EXPECT_EQ(helper.Init(), 0);
    EXPECT_EQ(helper.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), c.damaged ? 10 : 17);
    EXPECT_EQ(store_test::SetAsideFilesOf(UserFile()).size(), c.damaged ? 1u : 0u);
    EXPECT_EQ(helper.SetUserProfileInt("DeSpotDlg", "SpotRadius", 21), 1);
    EXPECT_EQ(helper.GetUserProfileInt("DeSpotDlg", "SpotRadius", 0), 21);
    EXPECT_LT(fs::file_size(UserFile()), 1u << 20);
  }
  // MainIni.plist goes through the same reader.
  const std::string main_ini = store::MainIniPath();
  std::ofstream(main_ini, std::ios::binary) << deep_xml;
  EXPECT_FALSE(store::GetMainIniValue("App"));
  EXPECT_TRUE(store::SetMainIniValue("App", "1"));
  EXPECT_EQ(store::GetMainIniValue("App"), std::optional<std::string>("1"));
}

// Many files set aside within one second, the older ones pruned: each new one is named past the
// highest number of that second, so it is never the one the pruning takes next.
TEST(StoreSetAsideNames, ANewNameFollowsTheHighestOfItsSecond) {
  store_test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/LumettaPlus.db";
  for (int attempt = 0; attempt < 3; ++attempt) {  // again should the second turn meanwhile
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) {
      const std::string name = store::SetAsideName(path, "damaged");
      std::ofstream(name) << i;
      made.push_back(name);
      store::PruneSetAside(path, "damaged", 3);
    }
    const std::string first_stamp = made.front().substr(path.size() + 9, 15);  // after ".damaged-"
    bool one_second = true;
    for (const std::string &m : made) one_second &= m.compare(path.size() + 9, 15, first_stamp) == 0;
    if (!one_second) {
      for (const auto &e : std::filesystem::directory_iterator(folder.path())) std::filesystem::remove(e.path());
      continue;
    }
    // The three newest are the ones left, the last one made among them.
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(folder.path())) left.push_back(e.path().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left.size(), 3u);
    for (size_t k = 9; k < 12; ++k) EXPECT_TRUE(std::filesystem::exists(made[k])) << made[k];
    EXPECT_EQ(made[11], path + ".damaged-" + first_stamp + "-12");
    return;
  }
  GTEST_SKIP() << "the clock turned a second in every attempt";
}

}  // namespace
