// The photo database's connection and table operations.
#include "photo_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "bundle.h"
#include "document_manager.h"
#include "runloop.h"
#include "safefile.h"
#include "store_files.h"

namespace store {

std::string MakeTimeText(uint32_t low, uint32_t high) {
  return std::to_string(low) + "-" + std::to_string(high);
}

namespace {

uint32_t UnsignedPrefix(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

void ParseTimeText(std::string_view text, uint32_t *low, uint32_t *high) {
  size_t first = text.find('-');
  size_t last = text.rfind('-');
  *low = UnsignedPrefix(text.substr(0, first));
  *high = last == std::string_view::npos ? 0 : UnsignedPrefix(text.substr(last + 1));
}

constexpr double kStoredTimeOffset = 11644473599590400.0;

int64_t UnixSecondsToStoredTime(double seconds) {
  double value = seconds * 1000000.0 + kStoredTimeOffset;
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;  // NaN or out of the 64-bit range
  return static_cast<int64_t>(value);                  // truncates toward zero
}

double StoredTimeToUnixSeconds(int64_t stored) {
  return (static_cast<double>(stored) - kStoredTimeOffset) / 1000000.0;
}

}  // namespace store

namespace {

constexpr const char *kDatabaseFileName = "LumettaPlus.db";
// Lock waits: the main thread must never stall on another connection's write for long, a worker
// may wait a little longer; either way the call then fails and reports it.
constexpr int kBusyTimeoutMainThreadMs = 250;
constexpr int kBusyTimeoutWorkerMs = 5000;
constexpr size_t kPointsPerFace = 95;
constexpr const char *const kTables[] = {"tblVersion",     "tblFile",       "tblFaceInfoSet", "tblFeaturePoint",
                                         "tblFaceThumbID", "tblFaceThumb", "tblSkinMask",    "tblSpotParam"};

// Set when a statement on this thread's open connection finds the file damaged; the connection's
// owner sets the file aside when it closes it. Every operation opens, uses and closes its
// connection on one thread, so one flag per thread is one flag per connection.
thread_local bool t_damage_seen = false;

bool IsDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void NoteResult(int rc) {
  if (IsDamage(rc)) t_damage_seen = true;
}

// A prepared statement; values go in through Bind only.
class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      NoteResult(rc);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  bool ok() const { return stmt_ != nullptr && bound_; }

  Statement &Text(std::string_view value) {
    if (stmt_ && sqlite3_bind_text64(stmt_, ++index_, value.data(), value.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8) != SQLITE_OK)
      bound_ = false;
    return *this;
  }
  Statement &Int(int64_t value) {
    if (stmt_ && sqlite3_bind_int64(stmt_, ++index_, value) != SQLITE_OK) bound_ = false;
    return *this;
  }
  Statement &Real(double value) {
    if (stmt_ && sqlite3_bind_double(stmt_, ++index_, value) != SQLITE_OK) bound_ = false;
    return *this;
  }

  // One step: true while a row is ready, false at the end or on failure (see failed()).
  bool Next() {
    if (!ok() || failed_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      failed_ = true;
      NoteResult(rc);
    }
    return false;
  }
  // Runs a statement that returns no rows; true when it completed.
  bool Run() {
    while (Next()) {
    }
    return ok() && !failed_;
  }
  // Rebinds for another run of the same statement.
  void Reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
    failed_ = false;
  }
  bool failed() const { return !ok() || failed_; }

  int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  // A stored number as a coordinate; NaN for NULL, text or a blob, which no coordinate is.
  float ColumnCoordinate(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nanf("");
    return static_cast<float>(sqlite3_column_double(stmt_, column));
  }
  std::string ColumnText(int column) const {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
  int index_ = 0;
  bool bound_ = true;
  bool failed_ = false;
};

// A write transaction: takes the write lock at once (waiting out the busy time-out), rolls back
// unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3 *db) : db_(db) {
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    NoteResult(rc);
    begun_ = rc == SQLITE_OK;
  }
  ~Transaction() {
    if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool begun() const { return begun_; }
  bool Commit() {
    if (!begun_) return false;
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    NoteResult(rc);
    if (rc != SQLITE_OK) return false;
    begun_ = false;
    return true;
  }

 private:
  sqlite3 *db_;
  bool begun_ = false;
};

bool IsNoKey(std::string_view key) { return key.empty() || key == " "; }

bool HasRow(sqlite3 *db, const char *sql, std::string_view key, bool *failed) {
  Statement st(db, sql);
  st.Text(key);
  bool row = st.Next();
  *failed = !row && st.failed();
  return row;
}

// Inserts the file row of `model`; caller holds a transaction.
bool InsertFileRow(sqlite3 *db, const FileModel &model) {
  Statement st(db,
               "INSERT INTO tblFile (FilePath, FileSize, FrameWidth, FrameHeight, ModifyTime, "
               "ExistShootingTime, ShootingTime, FaceDetectStatus) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  st.Text(model.filePath)
      .Int(model.fileSize)
      .Int(model.frameWidth)
      .Int(model.frameHeight)
      .Text(model.modifyTime)
      .Int(model.existShootingTime ? 1 : 0)
      .Text(model.shootingTime)
      .Int(model.faceDetectStatus);
  return st.Run();
}

// Inserts the face, point and key rows of `faces` for `path`; caller holds a transaction.
bool InsertFaceRows(sqlite3 *db, std::string_view path, const std::vector<OneFaceInfo> &faces) {
  Statement face(db,
                 "INSERT INTO tblFaceInfoSet (FilePath, dwLeft, dwRight, dwTop, dwBottom, dwFaceSmile, "
                 "dwFaceDir, dwFaceRollDir, dwUserSelected, dwUserReserved0, dwUserReserved1) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Statement point(db, "INSERT INTO tblFeaturePoint (PointX, PointY, FilePath) VALUES (?, ?, ?)");
  Statement key(db, "INSERT INTO tblFaceThumbID (FaceThumbID, FilePath) VALUES (?, ?)");
  // The face numbers are signed 32-bit in the table.
  auto s32 = [](uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); };
  for (const OneFaceInfo &f : faces) {
    face.Reset();
    face.Text(path)
        .Int(s32(f.dwLeft))
        .Int(s32(f.dwRight))
        .Int(s32(f.dwTop))
        .Int(s32(f.dwBottom))
        .Int(s32(f.dwFaceSmile))
        .Int(s32(f.dwFaceDir))
        .Int(s32(f.dwFaceRollDir))
        .Int(s32(f.dwUserSelected))
        .Int(s32(f.dwUserReserved0))
        .Int(s32(f.dwUserReserved1));
    if (!face.Run()) return false;
    // Every face has exactly 95 point rows, so face i's points stay rows 95·i to 95·i + 94.
    for (size_t i = 0; i < kPointsPerFace; ++i) {
      DBPointF p = i < f.featurePointsArray.size() ? f.featurePointsArray[i] : DBPointF{};
      point.Reset();
      point.Real(p.x).Real(p.y).Text(path);
      if (!point.Run()) return false;
    }
    key.Reset();
    key.Text(f.faceThumbIDArray.empty() ? std::string() : f.faceThumbIDArray.front()).Text(path);
    if (!key.Run()) return false;
  }
  return true;
}

// The face keys stored for `path`; false when the read fails.
bool StoredKeys(sqlite3 *db, std::string_view path, std::vector<std::string> *keys) {
  Statement st(db, "SELECT FaceThumbID FROM tblFaceThumbID WHERE FilePath = ?");
  st.Text(path);
  while (st.Next()) keys->push_back(st.ColumnText(0));
  return !st.failed();
}

// Deletes the face thumbnails of `keys` except those in `keep`.
bool DeleteThumbs(sqlite3 *db, const std::vector<std::string> &keys, const std::vector<std::string> &keep = {}) {
  Statement st(db, "DELETE FROM tblFaceThumb WHERE FaceKey = ?");
  for (const std::string &key : keys) {
    if (key.empty() || std::find(keep.begin(), keep.end(), key) != keep.end()) continue;
    st.Reset();
    st.Text(key);
    if (!st.Run()) return false;
  }
  return true;
}

std::vector<std::string> KeysOf(const std::vector<OneFaceInfo> &faces) {
  std::vector<std::string> keys;
  for (const OneFaceInfo &f : faces)
    if (!f.faceThumbIDArray.empty()) keys.push_back(f.faceThumbIDArray.front());
  return keys;
}

bool DeleteFaceRows(sqlite3 *db, std::string_view path) {
  for (const char *sql : {"DELETE FROM tblFaceInfoSet WHERE FilePath = ?",
                          "DELETE FROM tblFeaturePoint WHERE FilePath = ?",
                          "DELETE FROM tblFaceThumbID WHERE FilePath = ?"}) {
    Statement st(db, sql);
    st.Text(path);
    if (!st.Run()) return false;
  }
  return true;
}

// Opens the database and runs `body` on it in a write transaction, committed when `body` answers
// true; false when the database does not open, the transaction does not begin, or either fails.
template <class Body>
bool InWriteTransaction(Body body) {
  auto db = DataBase::setup();
  if (!db) return false;
  sqlite3 *h = db->handle();
  Transaction tx(h);
  if (!tx.begun()) return false;
  return body(h) && tx.Commit();
}

// True when the one-key query `exists_sql` confirms that `key` has no row.
bool NoRow(sqlite3 *db, const char *exists_sql, std::string_view key) {
  bool failed = false;
  return !HasRow(db, exists_sql, key, &failed) && !failed;
}

enum class RowRead { kRow, kNoRow, kFailed };

// Opens the database and hands the first row of the one-key query `sql`, if any, to `read`.
template <class Read>
RowRead ReadFirstRow(const char *sql, std::string_view key, Read read) {
  auto db = DataBase::setup();
  if (!db) return RowRead::kFailed;
  Statement st(db->handle(), sql);
  st.Text(key);
  if (!st.Next()) return st.failed() ? RowRead::kFailed : RowRead::kNoRow;
  read(st);
  return RowRead::kRow;
}

bool DeleteWhere(const char *sql, std::string_view value) {
  return InWriteTransaction([&](sqlite3 *h) {
    Statement st(h, sql);
    st.Text(value);
    return st.Run();
  });
}

}  // namespace

std::string DataBase::databasePath() {
  return LumettaDocumentManager::getApplicationSupportDocumentWithDocumentName(
      kDatabaseFolder, kDatabaseFileName, kSupportModeProduct);
}

namespace {

std::mutex &ListenerMutex() {
  static std::mutex mutex;
  return mutex;
}
store::DatabaseEventListener &Listener() {
  static store::DatabaseEventListener listener = store::LogDatabaseEvent;
  return listener;
}

// Serialises setting the file aside within the process.
std::mutex &SetAsideMutex() {
  static std::mutex mutex;
  return mutex;
}

void Report(const store::DatabaseEvent &event) {
  store::DatabaseEventListener listener;
  {
    std::lock_guard<std::mutex> hold(ListenerMutex());
    listener = Listener();
  }
  if (listener) listener(event);
}

constexpr const char *kSetAsideTag = "damaged";
constexpr size_t kSetAsideKept = 3;
constexpr size_t kHeaderBytes = 100;

// Paths whose file this process has checked whole once (on its first open, or made fresh).
std::mutex &CheckedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string> &CheckedPaths() {
  static std::vector<std::string> paths;
  return paths;
}
bool WasChecked(const std::string &path) {
  std::lock_guard<std::mutex> hold(CheckedMutex());
  const auto &paths = CheckedPaths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}
void MarkChecked(const std::string &path) {
  std::lock_guard<std::mutex> hold(CheckedMutex());
  if (std::find(CheckedPaths().begin(), CheckedPaths().end(), path) == CheckedPaths().end())
    CheckedPaths().push_back(path);
}

// PRAGMA quick_check: "ok" for a whole file, else its first two findings (the first names the
// database, the second the fault, or the error the check stopped at) joined by "; "; empty when
// the check itself could not run (a lock held elsewhere).
std::string QuickCheck(sqlite3 *db) {
  sqlite3_stmt *st = nullptr;
  std::string result;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(2)", -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    result += (result.empty() ? "" : "; ") + std::string(text ? text : "");
    rc = SQLITE_OK;
  }
  // The check may itself stop at the damage.
  if (rc != SQLITE_DONE && IsDamage(rc)) result += (result.empty() ? "" : "; ") + std::string(sqlite3_errstr(rc));
  sqlite3_finalize(st);
  std::replace(result.begin(), result.end(), '\n', ' ');  // one line, for the log
  return result;
}

// QuickCheck under one read lock, with the file's size checked too: a file of ours is whole pages,
// and SQLite reads a cut last page as zeros without a word.
std::string WholeFileCheck(sqlite3 *db, const std::string &path) {
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return {};
  std::string result = QuickCheck(db);
  sqlite3_stmt *st = nullptr;
  int64_t page_size = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    page_size = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  struct stat file {};
  if (result == "ok" && page_size > 0 && ::stat(path.c_str(), &file) == 0 && file.st_size % page_size != 0)
    result = "cut short: " + std::to_string(file.st_size % page_size) + " bytes of a last page";
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return result;
}

std::string QuotedName(const std::string &name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The column names of `table` in the fresh file (the template's, never the damaged file's).
std::vector<std::string> TemplateColumns(sqlite3 *fresh, const char *table) {
  std::vector<std::string> columns;
  sqlite3_stmt *st = nullptr;
  const std::string sql = "PRAGMA table_info(" + QuotedName(table) + ")";
  if (sqlite3_prepare_v2(fresh, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      columns.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  return columns;
}

// Copies the rows of `table` that read from `from` into `to` with their row ids, in row-id
// order. Rows that cannot be read (a damaged or missing page, wherever it lies, the table's first
// rows included) are passed over by seeking past them, so every row behind the damage is still
// found. Returns the rows copied.
int64_t SalvageTable(sqlite3 *from, sqlite3 *to, const char *table) {
  const std::vector<std::string> columns = TemplateColumns(to, table);
  if (columns.empty()) return 0;
  std::string names, marks;
  for (const std::string &c : columns) {
    names += ", " + QuotedName(c);
    marks += ", ?";
  }
  const std::string select =
      "SELECT rowid" + names + " FROM " + QuotedName(table) + " WHERE rowid >= ? ORDER BY rowid";
  const std::string insert =
      "INSERT OR IGNORE INTO " + QuotedName(table) + " (rowid" + names + ") VALUES (?" + marks + ")";
  sqlite3_stmt *read = nullptr, *write = nullptr;
  int64_t copied = 0;
  if (sqlite3_prepare_v2(from, select.c_str(), -1, &read, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(to, insert.c_str(), -1, &write, nullptr) == SQLITE_OK) {
    const int count = static_cast<int>(columns.size()) + 1;
    // Steps the read from row id `at` on.
    auto seek = [&](int64_t at) {
      sqlite3_reset(read);
      sqlite3_bind_int64(read, 1, at);
      return sqlite3_step(read);
    };
    auto readable = [](int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; };
    int64_t next = INT64_MIN;  // the lowest row id not looked at yet
    int rc = seek(next);
    for (;;) {
      if (rc == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(read, 0);
        if (id < next) break;  // no way forward
        for (int i = 0; i < count; ++i) sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
        if (sqlite3_step(write) == SQLITE_DONE && sqlite3_changes(to) > 0) ++copied;
        sqlite3_reset(write);
        if (id == INT64_MAX) break;
        next = id + 1;
        rc = sqlite3_step(read);
        continue;
      }
      if (rc == SQLITE_DONE) break;
      // Damage at `next` or after it: seek 1, 2, 4, ... row ids further until the read no longer
      // fails, then halve back to the first such row id, so no readable row is passed over.
      const uint64_t room = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(next);
      auto at = [&](uint64_t offset) { return static_cast<int64_t>(static_cast<uint64_t>(next) + offset); };
      uint64_t bad = 0, good = 1;
      for (;;) {
        if (good > room) good = room;
        if (good == bad || readable(seek(at(good)))) break;
        bad = good;
        good = good > room / 2 ? room : good * 2;
      }
      if (good == bad) break;  // unreadable to the end
      while (good - bad > 1) {
        const uint64_t mid = bad + (good - bad) / 2;
        if (readable(seek(at(mid))))
          good = mid;
        else
          bad = mid;
      }
      next = at(good);
      rc = seek(next);
    }
  }
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  return copied;
}

// A new temporary file beside `path` holding `bytes` (a name the start-up sweep knows, should
// this process die); empty on failure.
std::string TempFileWith(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::string temp;
  int fd = -1;
  if (safefile::CreateTempBeside(path, store::kPrivateFileMode, &temp, &fd) != 0) return {};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size()) {
    ::unlink(temp.c_str());
    return {};
  }
  return temp;
}

// A temporary copy of `path` with the template's 100-byte header over its own, for a file whose
// header alone is damaged; empty when there is no such copy to be had.
std::string CopyWithTemplateHeader(const std::string &path, const std::string &tmpl) {
  auto header = store::ReadWholeFile(tmpl, kHeaderBytes);
  auto bytes = store::ReadWholeFile(path);
  if (!header || !bytes || header->size() < kHeaderBytes || bytes->size() <= kHeaderBytes) return {};
  std::copy(header->begin(), header->begin() + kHeaderBytes, bytes->begin());
  // The page count (big-endian at 28) is the file's own; the page size (at 16) the template's.
  const uint8_t *h = bytes->data();
  uint32_t page_size = (uint32_t{h[16]} << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  if (page_size < 512) return {};
  const uint64_t pages = bytes->size() / page_size;
  if (pages > UINT32_MAX) return {};
  for (int i = 0; i < 4; ++i) (*bytes)[28 + static_cast<size_t>(i)] = static_cast<uint8_t>(pages >> (24 - 8 * i));
  return TempFileWith(path, *bytes);
}

// Copies what reads of the damaged file `path` into the fresh database at `fresh`; rows kept per
// table.
std::vector<store::TableRows> Salvage(const std::string &path, const std::string &fresh, const std::string &tmpl,
                                      bool header_damaged) {
  std::vector<store::TableRows> kept;
  std::string source = path;
  if (header_damaged) {
    source = CopyWithTemplateHeader(path, tmpl);
    if (source.empty()) return kept;
  }
  sqlite3 *from = nullptr, *to = nullptr;
  if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
      sqlite3_open_v2(fresh.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(from, kBusyTimeoutWorkerMs);
    // The damaged file's schema is outside data: its views and triggers run nothing of note.
    sqlite3_exec(from, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr);
    // A file cut short of the page count its header states is read as far as it goes: without
    // this SQLite refuses every page of it.
    sqlite3_exec(from, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(from, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(to, "BEGIN", nullptr, nullptr, nullptr);
    for (const char *table : kTables) {
      if (std::strcmp(table, "tblVersion") == 0) continue;  // the template's own
      kept.push_back({table, SalvageTable(from, to, table)});
    }
    if (sqlite3_exec(to, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      for (store::TableRows &t : kept) t.rows = 0;
    }
    sqlite3_exec(from, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(from);
  sqlite3_close(to);
  if (header_damaged) ::unlink(source.c_str());
  return kept;
}

// Rebuilds the damaged file at `path`: the rows that read go into a fresh copy of the template,
// the damaged file (with a journal of its own) is moved to "<path>.damaged-<time>", the fresh one
// takes its place, older set-aside files beyond the last few go, and the listener hears of it.
// `inode` is the file found damaged (0: whatever lies there); when another connection has replaced
// it meanwhile, nothing is done.
void Rebuild(const std::string &path, const std::string &reason, ino_t inode, bool header_damaged) {
  store::DatabaseEvent event;
  event.path = path;
  event.reason = reason;
  {
    std::lock_guard<std::mutex> hold(SetAsideMutex());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || (inode != 0 && st.st_ino != inode)) return;
    event.empty = S_ISREG(st.st_mode) && st.st_size == 0;
    auto tmpl = bundle::ResourcePath("LumettaPlus", "db");
    auto tmpl_bytes = tmpl ? store::ReadWholeFile(*tmpl) : std::nullopt;
    const std::string fresh = tmpl_bytes ? TempFileWith(path, *tmpl_bytes) : std::string();
    const bool have_fresh = !fresh.empty();
    if (have_fresh && S_ISREG(st.st_mode) && st.st_size > 0)
      event.kept = Salvage(path, fresh, *tmpl, header_damaged);
    const std::string aside = store::SetAsideName(path, kSetAsideTag);
    // A second name for the damaged file, so the fresh one replaces it in one step; a folder
    // cannot have one and is moved.
    const bool linked = ::link(path.c_str(), aside.c_str()) == 0;
    if (!linked && ::rename(path.c_str(), aside.c_str()) != 0) {
      if (have_fresh) ::unlink(fresh.c_str());
      return;
    }
    // The old file's journal must never be played back into the fresh file.
    const std::string journal = path + "-journal";
    if (store::PathExists(journal)) ::rename(journal.c_str(), (aside + "-journal").c_str());
    if (have_fresh) {
      ::rename(fresh.c_str(), path.c_str());
      MarkChecked(path);
    } else if (linked) {
      ::unlink(path.c_str());
    }
    event.set_aside_as = aside;
    store::PruneSetAside(path, kSetAsideTag, kSetAsideKept);
  }
  Report(event);
}

// A file that is no database of ours in a way its first bytes show: not a regular file, empty,
// or not an SQLite file. Empty when it looks like one. (A truncated file, whose header states more
// pages than it has, SQLite itself reports as corrupt under its lock.)
std::string HeaderDamage(const std::string &path) {
  if (!store::IsRegularFile(path)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};  // unreadable, not damaged: the open reports it
  unsigned char h[16];
  const ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  if (n == 0) return "empty file";
  if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "SQLite format 3", 16) != 0) return "not a database";
  return {};
}

// Empty when every table of the template is there (or the schema could not be read for a lock
// held elsewhere: `*busy` then); otherwise why not.
std::string SchemaDamage(sqlite3 *db, bool *busy) {
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  size_t found = 0;
  bool seen[sizeof kTables / sizeof kTables[0]] = {};
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
      for (size_t i = 0; name && i < sizeof kTables / sizeof kTables[0]; ++i)
        if (!seen[i] && ::strcasecmp(name, kTables[i]) == 0) seen[i] = true, ++found;
    }
  }
  sqlite3_finalize(st);
  *busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
  if (rc != SQLITE_DONE && rc != SQLITE_OK) return IsDamage(rc) ? std::string("damaged: ") + sqlite3_errstr(rc) : std::string();
  if (found != sizeof kTables / sizeof kTables[0]) return "tables missing";
  return {};
}

enum class Opened { kOk, kDamaged, kFailed };

struct OpenResult {
  Opened state = Opened::kFailed;
  std::string why;              // what is damaged, for kDamaged
  bool header_damaged = false;  // only the first bytes fail: the rest may still read
  uint64_t inode = 0;           // the file that was opened or found damaged
};

// Copies the template when the file is missing and opens it with the busy time-out of the
// calling thread. kDamaged when the file is there but is no whole database of ours; the first
// open of a path in this process also runs a quick check over the whole file.
OpenResult OpenFile(const std::string &path, sqlite3 **out) {
  OpenResult result;
  *out = nullptr;
  if (!store::PathExists(path)) {
    auto tmpl = bundle::ResourcePath("LumettaPlus", "db");
    if (tmpl) store::CopyFileIfMissing(*tmpl, path);  // a failure shows as a failed open below
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    result.inode = st.st_ino;
    result.why = HeaderDamage(path);
    if (!result.why.empty()) {
      result.header_damaged = result.why == "not a database";
      result.state = Opened::kDamaged;
      return result;
    }
  }
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return result;
  }
  sqlite3_busy_timeout(db, lumetta::platform::IsMainThread() ? kBusyTimeoutMainThreadMs : kBusyTimeoutWorkerMs);
  sqlite3_extended_result_codes(db, 1);
  bool busy = false;
  result.why = SchemaDamage(db, &busy);
  if (busy) {
    // The lock wait is spent: the operation fails now instead of waiting it out once more.
    sqlite3_close(db);
    return result;
  }
  if (result.why.empty() && !WasChecked(path)) {
    // Damage that the statements in use never touch is found here, before writes pile onto it.
    const std::string check = WholeFileCheck(db, path);
    if (check == "ok")
      MarkChecked(path);
    else if (!check.empty())
      result.why = "quick check: " + check;
  }
  if (!result.why.empty()) {
    sqlite3_close(db);
    result.state = Opened::kDamaged;
    return result;
  }
  *out = db;
  result.state = Opened::kOk;
  return result;
}

}  // namespace

namespace store {

void LogDatabaseEvent(const DatabaseEvent &event) {
  std::string kept;
  for (const TableRows &t : event.kept) kept += " " + t.table + "=" + std::to_string(t.rows);
  std::fprintf(stderr, "lumetta: photo database %s damaged (%s); set aside as %s; rows kept:%s\n",
               event.path.c_str(), event.reason.c_str(), event.set_aside_as.c_str(), kept.empty() ? " none" : kept.c_str());
}

void SetDatabaseEventListener(DatabaseEventListener listener) {
  std::lock_guard<std::mutex> hold(ListenerMutex());
  Listener() = std::move(listener);
}

}  // namespace store

std::unique_ptr<DataBase> DataBase::setup() {
  std::string path = databasePath();
  if (path.empty()) return nullptr;
  sqlite3 *db = nullptr;
  OpenResult opened = OpenFile(path, &db);
  if (opened.state == Opened::kDamaged) {
    // Rebuilt from what still reads, then opened again, once.
    Rebuild(path, opened.why, opened.inode, opened.header_damaged);
    opened = OpenFile(path, &db);
  }
  if (opened.state != Opened::kOk) return nullptr;
  t_damage_seen = false;
  return std::unique_ptr<DataBase>(new DataBase(db, path, opened.inode));
}

DataBase::~DataBase() {
  std::string reason;
  if (t_damage_seen) {
    const std::string check = QuickCheck(db_);
    reason = "damaged pages found" + (check.empty() || check == "ok" ? std::string() : ": " + check);
  }
  sqlite3_close(db_);
  if (t_damage_seen) {
    t_damage_seen = false;
    Rebuild(path_, reason, static_cast<ino_t>(inode_), false);
  }
}

bool LumettaDataBaseManager::addFileInfoWithFileModel(const FileModel *model,
                                                      const std::vector<OneFaceInfo> &faces) {
  if (!model || faces.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) {
    return NoRow(h, "SELECT 1 FROM tblFile WHERE FilePath = ? LIMIT 1", model->filePath) &&
           InsertFileRow(h, *model) && InsertFaceRows(h, model->filePath, faces);
  });
}

namespace {

// The body of replaceFileInfoWithFileModel inside its transaction.
bool ReplaceFileRows(sqlite3 *h, const FileModel &model, const std::vector<OneFaceInfo> &faces) {
  // Thumbnails of faces that the new information no longer has go with them.
  std::vector<std::string> old_keys;
  Statement del(h, "DELETE FROM tblFile WHERE FilePath = ?");
  del.Text(model.filePath);
  return StoredKeys(h, model.filePath, &old_keys) && DeleteThumbs(h, old_keys, KeysOf(faces)) && del.Run() &&
         DeleteFaceRows(h, model.filePath) && InsertFileRow(h, model) && InsertFaceRows(h, model.filePath, faces);
}

constexpr const char *kThumbExists = "SELECT 1 FROM tblFaceThumb WHERE FaceKey = ? LIMIT 1";

bool InsertThumbRow(sqlite3 *h, const FaceThumbInfo &info) {
  Statement st(h,
               "INSERT INTO tblFaceThumb (FaceKey, Imagewidth, ImageHeight, ThumbDataSize, ThumbData) "
               "VALUES (?, ?, ?, ?, ?)");
  st.Text(info.faceKey).Int(info.imageWidth).Int(info.imageHeight).Int(info.dataSize).Text(info.imageData);
  return st.Run();
}

}  // namespace

bool LumettaDataBaseManager::replaceFileInfoWithFileModel(const FileModel *model,
                                                          const std::vector<OneFaceInfo> &faces) {
  if (!model || model->filePath.empty() || faces.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) { return ReplaceFileRows(h, *model, faces); });
}

bool LumettaDataBaseManager::replaceFileInfoWithThumbs(const FileModel *model, const std::vector<OneFaceInfo> &faces,
                                                       const std::vector<FaceThumbInfo> &thumbs) {
  if (!model || model->filePath.empty() || faces.empty()) return false;
  for (const FaceThumbInfo &t : thumbs)
    if (t.faceKey.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) {
    for (const FaceThumbInfo &t : thumbs) {
      bool failed = false;
      // A key that has its thumbnail keeps it.
      if (HasRow(h, kThumbExists, t.faceKey, &failed)) continue;
      if (failed || !InsertThumbRow(h, t)) return false;
    }
    return ReplaceFileRows(h, *model, faces);
  });
}

std::optional<FileModel> LumettaDataBaseManager::getFileModelWithFilePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  FileModel model;
  auto db = DataBase::setup();
  if (!db) return std::nullopt;
  sqlite3 *h = db->handle();
  // One read transaction, so the rows all come from the same committed state.
  if (sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
  // A statement that fails part-way makes the whole read fail: no partial faces.
  bool failed = false;
  {
    Statement st(h,
                 "SELECT FilePath, FileSize, FrameWidth, FrameHeight, ModifyTime, ExistShootingTime, "
                 "ShootingTime, FaceDetectStatus FROM tblFile WHERE FilePath = ? "
                 "ORDER BY rowid DESC LIMIT 1");
    st.Text(path);
    if (st.Next()) {
      model.filePath = st.ColumnText(0);
      model.fileSize = st.ColumnInt(1);
      model.frameWidth = static_cast<uint32_t>(st.ColumnInt(2));
      model.frameHeight = static_cast<uint32_t>(st.ColumnInt(3));
      model.modifyTime = st.ColumnText(4);
      model.existShootingTime = st.ColumnInt(5) != 0;
      model.shootingTime = st.ColumnText(6);
      model.faceDetectStatus = static_cast<uint32_t>(st.ColumnInt(7));
    }
    failed |= st.failed();
  }
  {
    Statement st(h,
                 "SELECT dwLeft, dwRight, dwTop, dwBottom, dwFaceSmile, dwFaceDir, dwFaceRollDir, "
                 "dwUserSelected, dwUserReserved0, dwUserReserved1 FROM tblFaceInfoSet "
                 "WHERE FilePath = ? ORDER BY rowid");
    st.Text(path);
    auto u32 = [&](int column) { return static_cast<uint32_t>(st.ColumnInt(column)); };
    while (st.Next()) {
      OneFaceInfo f;
      f.dwLeft = u32(0);
      f.dwRight = u32(1);
      f.dwTop = u32(2);
      f.dwBottom = u32(3);
      f.dwFaceSmile = u32(4);
      f.dwFaceDir = u32(5);
      f.dwFaceRollDir = u32(6);
      f.dwUserSelected = u32(7);
      f.dwUserReserved0 = u32(8);
      f.dwUserReserved1 = u32(9);
      model.faceInfoArray.push_back(std::move(f));
    }
    failed |= st.failed();
  }
  {
    Statement st(h, "SELECT PointX, PointY FROM tblFeaturePoint WHERE FilePath = ? ORDER BY rowid");
    st.Text(path);
    while (st.Next())
      model.faceInfoSet.featurePointsArray.push_back({st.ColumnCoordinate(0), st.ColumnCoordinate(1)});
    failed |= st.failed();
  }
  {
    Statement st(h, "SELECT FaceThumbID FROM tblFaceThumbID WHERE FilePath = ? ORDER BY rowid");
    st.Text(path);
    while (st.Next()) model.faceInfoSet.faceThumbIDArray.push_back(st.ColumnText(0));
    failed |= st.failed();
  }
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  if (failed) return std::nullopt;
  return model;
}

bool LumettaDataBaseManager::deleteFileInfoWithFilePath(std::string_view path) {
  if (path.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) {
    std::vector<std::string> keys;
    Statement st(h, "DELETE FROM tblFile WHERE FilePath = ?");
    st.Text(path);
    return StoredKeys(h, path, &keys) && DeleteThumbs(h, keys) && st.Run() && DeleteFaceRows(h, path);
  });
}

bool LumettaDataBaseManager::updateFaceDetectStatus(uint32_t count, std::string_view path) {
  if (path.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) {
    Statement st(h, "UPDATE tblFile SET FaceDetectStatus = ? WHERE FilePath = ?");
    st.Int(count).Text(path);
    // Without a file row nothing was stored: that is no success.
    return st.Run() && sqlite3_changes(h) > 0;
  });
}

bool LumettaDataBaseManager::updateFaceDetectStatus(uint32_t count, const std::vector<OneFaceInfo> &faces,
                                                    std::string_view path) {
  if (faces.empty() || path.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) {
    Statement st(h, "UPDATE tblFile SET FaceDetectStatus = ? WHERE FilePath = ?");
    st.Int(count).Text(path);
    // Without a file row the faces have nowhere to go: nothing is written and the call fails.
    if (!st.Run() || sqlite3_changes(h) == 0) return false;
    return DeleteFaceRows(h, path) && InsertFaceRows(h, path, faces);
  });
}

bool LumettaDataBaseManager::addFaceThumbModel(const FaceThumbInfo *info) {
  if (!info || info->faceKey.empty()) return false;
  return InWriteTransaction([&](sqlite3 *h) { return NoRow(h, kThumbExists, info->faceKey) && InsertThumbRow(h, *info); });
}

std::optional<FaceThumbInfo> LumettaDataBaseManager::getFaceThumbWithFaceKey(std::string_view key) {
  if (IsNoKey(key)) return std::nullopt;
  FaceThumbInfo info;
  if (ReadFirstRow("SELECT FaceKey, Imagewidth, ImageHeight, ThumbDataSize, ThumbData FROM tblFaceThumb "
               "WHERE FaceKey = ? ORDER BY rowid DESC LIMIT 1",
               key, [&](const Statement &st) {
                 info.faceKey = st.ColumnText(0);
                 info.imageWidth = static_cast<int32_t>(st.ColumnInt(1));
                 info.imageHeight = static_cast<int32_t>(st.ColumnInt(2));
                 info.dataSize = static_cast<int32_t>(st.ColumnInt(3));
                 info.imageData = st.ColumnText(4);
               }) == RowRead::kFailed)
    return std::nullopt;
  return info;
}

bool LumettaDataBaseManager::deleteFaceThumbWithFaceKey(std::string_view key) {
  if (IsNoKey(key)) return false;
  return DeleteWhere("DELETE FROM tblFaceThumb WHERE FaceKey = ?", key);
}

namespace {

// Adds a path's row through `insert` in a write transaction (replace: after deleting the path's
// rows with `delete_sql`; else: only when `exists_sql` finds none).
template <class Insert>
bool PutForPath(std::string_view path, bool replace, const char *delete_sql, const char *exists_sql,
                Insert insert) {
  return InWriteTransaction([&](sqlite3 *h) {
    if (replace) {
      Statement del(h, delete_sql);
      del.Text(path);
      if (!del.Run()) return false;
    } else if (!NoRow(h, exists_sql, path)) {
      return false;
    }
    return insert(h);
  });
}

bool PutSkinMask(const SkinMaskInfo *info, bool replace) {
  if (!info || info->filePath.empty()) return false;
  return PutForPath(info->filePath, replace, "DELETE FROM tblSkinMask WHERE FilePath = ?",
                    "SELECT 1 FROM tblSkinMask WHERE FilePath = ? LIMIT 1", [&](sqlite3 *h) {
                      Statement st(h,
                                   "INSERT INTO tblSkinMask (FilePath, Imagewidth, ImageHeight, "
                                   "ThumbDataSize, ThumbData) VALUES (?, ?, ?, ?, ?)");
                      st.Text(info->filePath)
                          .Int(info->imageWidth)
                          .Int(info->imageHeight)
                          .Int(info->dataSize)
                          .Text(info->imageData);
                      return st.Run();
                    });
}

bool PutSpotParam(const SpotParam *info, bool replace) {
  if (!info || info->filePath.empty()) return false;
  return PutForPath(info->filePath, replace, "DELETE FROM tblSpotParam WHERE FilePath = ?",
                    "SELECT 1 FROM tblSpotParam WHERE FilePath = ? LIMIT 1", [&](sqlite3 *h) {
                      Statement st(h, "INSERT INTO tblSpotParam (FilePath, ExistSpotParam, SpotParam) "
                                      "VALUES (?, ?, ?)");
                      st.Text(info->filePath).Int(info->existSpotParam).Text(info->spotParam);
                      return st.Run();
                    });
}

}  // namespace

bool LumettaDataBaseManager::addSkinMaskInfoWithSkinMask(const SkinMaskInfo *info) {
  return PutSkinMask(info, false);
}

bool LumettaDataBaseManager::replaceSkinMaskInfoWithSkinMask(const SkinMaskInfo *info) {
  return PutSkinMask(info, true);
}

std::optional<SkinMaskInfo> LumettaDataBaseManager::getSkinMaskInfoWithFilePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  SkinMaskInfo info;
  if (ReadFirstRow("SELECT FilePath, Imagewidth, ImageHeight, ThumbDataSize, ThumbData FROM tblSkinMask "
               "WHERE FilePath = ? ORDER BY rowid DESC LIMIT 1",
               path, [&](const Statement &st) {
                 info.filePath = st.ColumnText(0);
                 info.imageWidth = static_cast<int32_t>(st.ColumnInt(1));
                 info.imageHeight = static_cast<int32_t>(st.ColumnInt(2));
                 info.dataSize = static_cast<uint32_t>(st.ColumnInt(3));
                 info.imageData = st.ColumnText(4);
               }) == RowRead::kFailed)
    return std::nullopt;
  return info;
}

bool LumettaDataBaseManager::deleteSkinMaskInfoWithFilePath(std::string_view path) {
  if (path.empty()) return false;
  return DeleteWhere("DELETE FROM tblSkinMask WHERE FilePath = ?", path);
}

bool LumettaDataBaseManager::addSpotParamInfoWithSkinMask(const SpotParam *info) {
  return PutSpotParam(info, false);
}

bool LumettaDataBaseManager::replaceSpotParamInfoWithSkinMask(const SpotParam *info) {
  return PutSpotParam(info, true);
}

std::optional<SpotParam> LumettaDataBaseManager::getSpotParamInfoWithFilePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  SpotParam info;
  if (ReadFirstRow("SELECT FilePath, ExistSpotParam, SpotParam FROM tblSpotParam WHERE FilePath = ? "
               "ORDER BY rowid DESC LIMIT 1",
               path, [&](const Statement &st) {
                 info.filePath = st.ColumnText(0);
                 info.existSpotParam = static_cast<int32_t>(st.ColumnInt(1));
                 info.spotParam = st.ColumnText(2);
               }) == RowRead::kFailed)
    return std::nullopt;
  return info;
}

bool LumettaDataBaseManager::deleteSpotParamInfoWithFilePath(std::string_view path) {
  if (path.empty()) return false;
  return DeleteWhere("DELETE FROM tblSpotParam WHERE FilePath = ?", path);
}

bool LumettaDataBaseManager::getFrameSizeWithFilePath(std::string_view path, uint32_t *width,
                                                      uint32_t *height) {
  if (path.empty()) return false;
  return ReadFirstRow("SELECT FrameWidth, FrameHeight FROM tblFile WHERE FilePath = ? ORDER BY rowid DESC LIMIT 1",
                      path, [&](const Statement &st) {
                        *width = static_cast<uint32_t>(st.ColumnInt(0));
                        *height = static_cast<uint32_t>(st.ColumnInt(1));
                      }) == RowRead::kRow;
}
