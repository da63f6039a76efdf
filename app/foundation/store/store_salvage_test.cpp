// A damaged photo database is rebuilt from what still reads: 20 photos with faces, thumbnails, skin
// masks and spot lists, then pages of one table (or the header) damaged. What survives is counted
// per table; no photo reads back with a face that is not the one stored; the listener hears once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db_access.h"
#include "photo_database.h"
#include "store_test_data.h"
#include "store_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSalvagePhotos = 20;
constexpr int kSalvageFaces = 3;

std::string SalvagePhoto(int i) { return "/photos/salvage-" + std::to_string(i) + ".jpg"; }

// Runs `sql` on the file with a connection of the test's own; the integer column of each row.
std::vector<int64_t> SalvageColumn(const std::string &db_path, const std::string &sql) {
  std::vector<int64_t> out;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

void SalvageZero(const std::string &path, off_t at, size_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> zeros(n, 0);
  ASSERT_EQ(::pwrite(fd, zeros.data(), n, at), static_cast<ssize_t>(n));
  ::close(fd);
}

bool SalvageSameFace(const DBFaceInfo &a, const DBFaceInfo &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
         std::memcmp(a.points, b.points, sizeof a.points) == 0 && a.smile == b.smile && a.faceKey == b.faceKey;
}

class StoreSalvageTest : public store_test::DatabaseEventTest {
 protected:
  void SetUp() override {
    DatabaseEventTest::SetUp();
    // 20 photos of 3 faces, each face with a thumbnail; a skin mask and a spot list per photo.
    std::vector<uint8_t> thumb = store_test::MakeMaskBuffer(48, 32);
    DBThumbData data{48, 32, static_cast<uint32_t>(thumb.size()), thumb.data()};
    std::vector<uint8_t> mask = store_test::MakeMaskBuffer(61, 47);
    for (int i = 0; i < kSalvagePhotos; ++i) {
      stored_.push_back(store_test::MakeFileInfo(SalvagePhoto(i), kSalvageFaces, i + 1));
      ASSERT_EQ(DBReplaceFileInfo(stored_.back()), 1);
      for (const DBFaceInfo &f : stored_.back().faces) ASSERT_EQ(DBAddFaceThumb(f.faceKey.c_str(), &data), 0);
      ASSERT_EQ(DBAddSkinMaskBuffer(SalvagePhoto(i).c_str(), 61, 47, mask.data(), static_cast<uint32_t>(mask.size())), 1);
      SpotParams spots = store_test::MakeSpots(10 + i);
      ASSERT_EQ(DBReplaceSpotParams(SalvagePhoto(i).c_str(), spots.count, &spots), 1);
    }
  }
  std::vector<DBFileInfo> stored_;
};

TEST_F(StoreSalvageTest, DamagedPagesCostOnlyTheRowsOnThem) {
  const std::string db = DataBase::databasePath();
  const auto leaf_pages = [&](const char *table) {
    return SalvageColumn(db, std::string("SELECT pageno FROM dbstat WHERE name = '") + table +
                                 "' AND pagetype = 'leaf' ORDER BY pageno");
  };
  const std::vector<int64_t> page_size = SalvageColumn(db, "PRAGMA page_size");
  ASSERT_EQ(page_size.size(), 1u);
  const int64_t page = page_size[0];

  struct Case {
    const char *name;
    const char *table;  // whose leaf pages are zeroed; null: the 100-byte header instead
    int pages;
    // A read that meets the damage, as the program's next call would.
    std::function<void()> touch;
    // Photos whose faces must all come back.
    int photos_whole;
  };
  const Case cases[] = {
      {"three thumbnail pages", "tblFaceThumb", 3,
       [&] {
         CImageData *image = nullptr;
         for (const DBFileInfo &info : stored_)
           for (const DBFaceInfo &f : info.faces)
             if (DBGetFaceThumb(f.faceKey.c_str(), &image) == 0) image->Release(), image = nullptr;
       },
       kSalvagePhotos},
      {"two point pages", "tblFeaturePoint", 2,
       [&] {
         DBFileInfo back;
         for (const DBFileInfo &info : stored_) DBGetFileInfo(info.path.c_str(), &back);
       },
       -1},
      {"the header", nullptr, 0,
       [&] {
         DBFileInfo back;
         DBGetFileInfo(stored_[0].path.c_str(), &back);
       },
       kSalvagePhotos},
  };
  const fs::path original = fs::path(DataHome()) / "original.db";
  fs::copy_file(db, original);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(original, db, fs::copy_options::overwrite_existing);
    ClearEvents();
    const int64_t rows_before = SalvageColumn(db, std::string("SELECT count(*) FROM ") + (c.table ? c.table : "tblFile"))[0];
    int64_t rows_on_damage = 0;
    if (c.table) {
      const std::vector<int64_t> leaves = leaf_pages(c.table);
      ASSERT_GE(leaves.size(), static_cast<size_t>(c.pages + 2));
      // Pages in the middle of the table, so rows before and after them remain.
      for (int k = 0; k < c.pages; ++k) {
        const int64_t p = leaves[leaves.size() / 2 + static_cast<size_t>(k)];
        rows_on_damage += SalvageColumn(db, "SELECT ncell FROM dbstat WHERE pageno = " + std::to_string(p))[0];
        SalvageZero(db, static_cast<off_t>((p - 1) * page), static_cast<size_t>(page));
      }
    } else {
      SalvageZero(db, 0, 100);
    }
    c.touch();

    // Told once, with what the fresh file took over.
    const std::vector<store::DatabaseEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    const store::DatabaseEvent &e = events[0];
    EXPECT_FALSE(e.set_aside_as.empty());
    std::string table_of_rows;
    int64_t kept_of_table = -1;
    for (const store::TableRows &t : e.kept) {
      table_of_rows += "  " + t.table + ": " + std::to_string(t.rows) + "\n";
      if (c.table ? t.table == c.table : t.table == "tblFile") kept_of_table = t.rows;
    }
    std::printf("[ %s ] %s\n%s", c.name, e.reason.c_str(), table_of_rows.c_str());
    EXPECT_EQ(kept_of_table, rows_before - rows_on_damage) << table_of_rows;

    // No photo reads back a face other than the one stored; faces left out are counted.
    int photos_whole = 0;
    for (const DBFileInfo &info : stored_) {
      DBFileInfo back;
      ASSERT_EQ(DBGetFileInfo(info.path.c_str(), &back), 0);
      ASSERT_EQ(back.faceCount, back.faces.size());
      if (back.faceCount == 0 && back.refusedFaces == 0) continue;  // the photo's row was lost
      EXPECT_EQ(back.faceCount + back.refusedFaces, static_cast<uint32_t>(kSalvageFaces)) << info.path;
      for (const DBFaceInfo &f : back.faces) {
        bool found = false;
        for (const DBFaceInfo &want : info.faces) found |= SalvageSameFace(f, want);
        EXPECT_TRUE(found) << info.path;
      }
      if (back.faceCount == static_cast<uint32_t>(kSalvageFaces)) {
        ++photos_whole;
        for (int k = 0; k < kSalvageFaces; ++k) EXPECT_TRUE(SalvageSameFace(back.faces[k], info.faces[k]));
      }
      // The user's other work on the photo is kept whenever its rows read.
      SpotParams spots;
      int32_t flag = 0;
      DBGetSpotParams(info.path.c_str(), &flag, &spots);
      EXPECT_GT(flag, 0) << info.path;
    }
    std::printf("  photos with all faces: %d of %d\n", photos_whole, kSalvagePhotos);
    if (c.photos_whole >= 0) EXPECT_EQ(photos_whole, c.photos_whole);
    // Point pages lost: only the photos whose points lay there lose faces.
    if (c.photos_whole < 0) {
      EXPECT_GE(photos_whole, kSalvagePhotos - 2 * c.pages - 1);
      EXPECT_LT(photos_whole, kSalvagePhotos);
    }
    EXPECT_EQ(Events().size(), 1u);  // the rebuilt file is whole: nothing more to tell
    EXPECT_EQ(SalvageColumn(db, "SELECT count(*) FROM pragma_quick_check WHERE quick_check = 'ok'"),
              std::vector<int64_t>{1});
  }
  // Set-aside copies are kept to the last three.
  EXPECT_EQ(store_test::SetAsideFilesOf(db).size(), 3u);
}

// A table gone from the file costs its rows only: the rest is carried into the fresh file.
TEST_F(StoreSalvageTest, ADroppedThumbnailTableCostsOnlyTheThumbnails) {
  const std::string db = DataBase::databasePath();
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "DROP TABLE tblFaceThumb", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);

  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(stored_[7].path.c_str(), &back), 0);
  const std::vector<store::DatabaseEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reason, "tables missing");
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"tblFile", 20},     {"tblFaceInfoSet", 60}, {"tblFeaturePoint", 5700}, {"tblFaceThumbID", 60},
      {"tblFaceThumb", 0}, {"tblSkinMask", 20},    {"tblSpotParam", 20}};
  ASSERT_EQ(events[0].kept.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(events[0].kept[i].table, want[i].first);
    EXPECT_EQ(events[0].kept[i].rows, want[i].second) << want[i].first;
  }
  for (const DBFileInfo &info : stored_) {
    ASSERT_EQ(DBGetFileInfo(info.path.c_str(), &back), 0);
    ASSERT_EQ(back.faceCount, static_cast<uint32_t>(kSalvageFaces));
    for (int k = 0; k < kSalvageFaces; ++k) EXPECT_TRUE(SalvageSameFace(back.faces[k], info.faces[k]));
    DBImageBuffer mask;
    EXPECT_TRUE(DBReadSkinMaskBuffer(info.path.c_str(), &mask));
  }
  // The thumbnails are made again: the table is there to take them.
  std::vector<uint8_t> thumb = store_test::MakeMaskBuffer(48, 32);
  DBThumbData data{48, 32, static_cast<uint32_t>(thumb.size()), thumb.data()};
  ASSERT_EQ(DBAddFaceThumb(stored_[0].faces[0].faceKey.c_str(), &data), 0);
  CImageData *image = nullptr;
  ASSERT_EQ(DBGetFaceThumb(stored_[0].faces[0].faceKey.c_str(), &image), 0);
  image->Release();
  EXPECT_EQ(Events().size(), 1u);
}

// The whole output of a child process.
std::string SalvageChildOutput(const char *role, const std::string &argument) {
  int out = -1;
  const pid_t pid = store_test::StartChild(role, argument, &out);
  std::string text;
  char buffer[256];
  ssize_t n;
  while (out >= 0 && (n = ::read(out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  if (out >= 0) ::close(out);
  EXPECT_EQ(store_test::WaitExit(pid), 0);
  return text;
}

// Damage that no statement of the next start touches (random bytes in thumbnail pages, the file's
// last page cut short) is found by that start's check before anything reads or writes on it, and
// the rebuilt file is whole.
TEST_F(StoreSalvageTest, ANewStartFindsDamageNoStatementTouches) {
  const std::string db = DataBase::databasePath();
  const int64_t page = SalvageColumn(db, "PRAGMA page_size")[0];
  const std::vector<int64_t> thumbs =
      SalvageColumn(db, "SELECT pageno FROM dbstat WHERE name = 'tblFaceThumb' AND pagetype = 'leaf' ORDER BY pageno");
  ASSERT_GE(thumbs.size(), 3u);
  const fs::path original = fs::path(DataHome()) / "original.db";
  fs::copy_file(db, original);
  const struct Case {
    const char *name;
    std::function<void()> damage;
  } cases[] = {
      {"4 KB of random bytes on a thumbnail page", [&] {
         std::vector<uint8_t> noise(static_cast<size_t>(page));
         uint32_t x = 86;
         for (uint8_t &b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
         const int fd = ::open(db.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), static_cast<off_t>((thumbs[thumbs.size() / 2] - 1) * page)),
                   static_cast<ssize_t>(noise.size()));
         ::close(fd);
       }},
      {"cut 1,000 bytes short", [&] { fs::resize_file(db, fs::file_size(db) - 1000); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(original, db, fs::copy_options::overwrite_existing);
    c.damage();
    const std::string said = SalvageChildOutput("open", stored_[0].path);
    std::printf("[ %s ]\n%s", c.name, said.c_str());
    size_t events = 0;
    for (size_t at = said.find("EVENT "); at != std::string::npos; at = said.find("EVENT ", at + 1)) ++events;
    EXPECT_EQ(events, 1u) << said;
    EXPECT_NE(said.find("SPOTS 10\n"), std::string::npos) << said;
    EXPECT_EQ(SalvageColumn(db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
              std::vector<int64_t>{1});
    // Every photo's faces are still there: neither case touched a face row.
    for (const DBFileInfo &info : stored_) {
      DBFileInfo back;
      ASSERT_EQ(DBGetFileInfo(info.path.c_str(), &back), 0);
      EXPECT_EQ(back.faceCount, static_cast<uint32_t>(kSalvageFaces)) << info.path;
    }
  }
}

constexpr const char *kSalvageTables[] = {"tblFile",      "tblFaceInfoSet", "tblFeaturePoint", "tblFaceThumbID",
                                           "tblFaceThumb", "tblSkinMask",    "tblSpotParam"};

// The rows per table that the sqlite3 shell gets out of `damaged`: the best of its ".recover"
// (where the shell's library has what it needs) and of its ".dump" with the header's page count
// ignored (writable_schema), which reads a damaged table from both ends. Nothing when the shell
// cannot be run. The measuring stand for what a salvage can get.
std::optional<std::map<std::string, int64_t>> ShellRecovered(const std::string &damaged, const std::string &work) {
  const std::string out = work + "/recovered.db";
  const std::string quoted = "'" + damaged + "'";
  const std::string commands[] = {
      "sqlite3 " + quoted + " .recover 2>/dev/null",
      // The dump ends in a rollback when it met damage; what it printed is kept.
      "sqlite3 " + quoted + " 'PRAGMA writable_schema = ON' .dump 2>/dev/null | sed 's/^ROLLBACK; -- due to errors$/COMMIT;/'",
  };
  if (std::system("sqlite3 -version >/dev/null 2>&1") != 0) return std::nullopt;
  std::map<std::string, int64_t> best;
  for (const std::string &command : commands) {
    std::error_code ignored;
    fs::remove(out, ignored);
    if (std::system(("(" + command + ") | sqlite3 '" + out + "' >/dev/null 2>&1").c_str()) == -1) continue;
    for (const char *table : kSalvageTables) {
      const std::vector<int64_t> n = SalvageColumn(out, std::string("SELECT count(*) FROM ") + table);
      best[table] = std::max(best[table], n.empty() ? int64_t{0} : n[0]);
    }
  }
  return best;
}

// The damage of a hostile world: the page holding a table's first rows zeroed (points, masks,
// spots, thumbnails), the file cut at a page boundary. Every table keeps at least the rows the
// sqlite3 shell recovers from the same file, and a zeroed page costs exactly the rows on it.
TEST_F(StoreSalvageTest, KeepsWhatTheShellRecovers) {
  const std::string db = DataBase::databasePath();
  const int64_t page = SalvageColumn(db, "PRAGMA page_size")[0];
  const int64_t pages = static_cast<int64_t>(fs::file_size(db)) / page;
  ASSERT_GT(pages, 20);
  const fs::path original = fs::path(DataHome()) / "original.db";
  fs::copy_file(db, original);
  std::map<std::string, int64_t> before;
  for (const char *table : kSalvageTables) before[table] = SalvageColumn(db, std::string("SELECT count(*) FROM ") + table)[0];
  // The leaf page of a table's lowest row id (dbstat's paths sort in tree order) and its cells.
  auto first_leaf = [&](const char *table) {
    const std::string where = std::string(" FROM dbstat WHERE name = '") + table + "' AND pagetype = 'leaf' ORDER BY path LIMIT 1";
    return std::make_pair(SalvageColumn(db, "SELECT pageno" + where)[0], SalvageColumn(db, "SELECT ncell" + where)[0]);
  };
  struct Case {
    std::string name;
    const char *table;  // whose first leaf page is zeroed; null: the file is cut
    int64_t keep_pages;  // of a cut file
  };
  const std::vector<Case> cases = {
      {"first point page zeroed", "tblFeaturePoint", 0},
      {"first skin mask page zeroed", "tblSkinMask", 0},
      {"first spot list page zeroed", "tblSpotParam", 0},
      {"first thumbnail page zeroed", "tblFaceThumb", 0},
      {"cut one page short", nullptr, pages - 1},
      {"cut six pages short", nullptr, pages - 6},
      {"cut to 90 %", nullptr, pages * 9 / 10},
      {"cut to 50 %", nullptr, pages / 2},
      {"cut to 10 %", nullptr, pages / 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(original, db, fs::copy_options::overwrite_existing);
    ClearEvents();
    int64_t on_page = 0;
    if (c.table) {
      const auto [pageno, cells] = first_leaf(c.table);
      on_page = cells;
      SalvageZero(db, static_cast<off_t>((pageno - 1) * page), static_cast<size_t>(page));
    } else {
      fs::resize_file(db, static_cast<uintmax_t>(c.keep_pages * page));
    }
    const fs::path damaged = fs::path(DataHome()) / "damaged.db";
    fs::copy_file(db, damaged, fs::copy_options::overwrite_existing);
    const auto shell = ShellRecovered(damaged.string(), DataHome());
    ASSERT_TRUE(shell.has_value()) << "the sqlite3 shell is the measuring stand (Debian's sqlite3)";

    // The first photo's rows lie on every first page: reading them all meets the damage.
    DBFileInfo back;
    DBGetFileInfo(stored_[0].path.c_str(), &back);
    DBImageBuffer mask;
    DBReadSkinMaskBuffer(stored_[0].path.c_str(), &mask);
    SpotParams spots;
    int32_t flag = 0;
    DBGetSpotParams(stored_[0].path.c_str(), &flag, &spots);
    CImageData *image = nullptr;
    if (DBGetFaceThumb(stored_[0].faces[0].faceKey.c_str(), &image) == 0) image->Release();
    const std::vector<store::DatabaseEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].set_aside_as.empty());
    EXPECT_TRUE(fs::exists(events[0].set_aside_as));
    std::printf("[ %s ] %s\n", c.name.c_str(), events[0].reason.c_str());
    for (const store::TableRows &t : events[0].kept) {
      const int64_t recovered = shell->count(t.table) ? shell->at(t.table) : 0;
      std::printf("  %-16s kept %5lld  shell %5lld  of %5lld\n", t.table.c_str(), static_cast<long long>(t.rows),
                  static_cast<long long>(recovered), static_cast<long long>(before[t.table]));
      EXPECT_GE(t.rows, recovered) << t.table;
      if (c.table) EXPECT_EQ(t.rows, before[t.table] - (t.table == c.table ? on_page : 0)) << t.table;
    }
    // The fresh file is whole and is used from now on.
    EXPECT_EQ(SalvageColumn(db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
              std::vector<int64_t>{1});
    DBGetFileInfo(stored_[kSalvagePhotos - 1].path.c_str(), &back);
    EXPECT_EQ(Events().size(), 1u);
  }
}

// Face rows whose points are missing, no number, or far off the frame: that face is refused and
// the others of the photo are kept as stored, never shifted or zeroed.
TEST_F(StoreSalvageTest, FacesWithDamagedPointRowsAreRefused) {
  const std::string db = DataBase::databasePath();
  const struct Case {
    const char *name;
    const char *sql;          // run on the photo's point rows of face 1 (rows 95..189 in row order)
    uint32_t faces_kept;      // of 3
  } cases[] = {
      {"NULL", "UPDATE tblFeaturePoint SET PointX = NULL WHERE rowid = ?", 2},
      {"'nan'", "UPDATE tblFeaturePoint SET PointY = 'nan' WHERE rowid = ?", 2},
      {"far outside", "UPDATE tblFeaturePoint SET PointX = 1e9 WHERE rowid = ?", 2},
      {"far outside, negative", "UPDATE tblFeaturePoint SET PointY = -3001 WHERE rowid = ?", 2},
      {"just outside, clamped", "UPDATE tblFeaturePoint SET PointX = 4003 WHERE rowid = ?", 3},
      // Rows carry no face number: with one missing, no face's points can be told.
      {"one row missing", "DELETE FROM tblFeaturePoint WHERE rowid = ?", 0},
      {"the first face's rows missing", "DELETE FROM tblFeaturePoint WHERE rowid BETWEEN ?1 - 135 AND ?1 - 41", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DBFileInfo &info = stored_[4];
    ASSERT_EQ(DBReplaceFileInfo(info), 1);
    const std::vector<int64_t> rowids = SalvageColumn(
        db, "SELECT rowid FROM tblFeaturePoint WHERE FilePath = '" + info.path + "' ORDER BY rowid");
    ASSERT_EQ(rowids.size(), 95u * kSalvageFaces);
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, c.sql, -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_int64(st, 1, rowids[95 + 40]);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(h);

    EXPECT_EQ(SalvageColumn(db, "SELECT count(*) FROM tblFeaturePoint WHERE FilePath = '" + info.path + "'")[0],
              c.faces_kept == 0 ? (std::strstr(c.sql, "BETWEEN") ? 190 : 284) : 285);

    DBFileInfo back;
    ASSERT_EQ(DBGetFileInfo(info.path.c_str(), &back), 0);
    EXPECT_EQ(back.faceCount, c.faces_kept);
    EXPECT_EQ(back.faceCount + back.refusedFaces, static_cast<uint32_t>(kSalvageFaces));
    if (c.faces_kept == 2) {
      ASSERT_EQ(back.faces.size(), 2u);
      EXPECT_TRUE(SalvageSameFace(back.faces[0], info.faces[0]));
      EXPECT_TRUE(SalvageSameFace(back.faces[1], info.faces[2]));
    } else if (c.faces_kept == 3) {
      EXPECT_TRUE(SalvageSameFace(back.faces[0], info.faces[0]));
      EXPECT_EQ(back.faces[1].points[40].x, 3999);  // clamped onto the 4000-wide frame
    }
    // The other photos are untouched.
    ASSERT_EQ(DBGetFileInfo(stored_[5].path.c_str(), &back), 0);
    EXPECT_EQ(back.faceCount, static_cast<uint32_t>(kSalvageFaces));
  }
  EXPECT_TRUE(Events().empty());  // damaged rows are no damaged file
}

}  // namespace
