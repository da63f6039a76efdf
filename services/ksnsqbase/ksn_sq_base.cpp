// The database library over SQLite.
#include "ksn_sq_base.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Wraps SQLite behind release-managed interfaces: a connection, prepared commands and forward-only
// record sets. A caller gets a connection from the exported factory, opens it, then either runs
// SQL directly, queries for a record set, or creates a command to prepare, bind and execute.
// Results are 0 or a failure code, with SQLite's own code folded in. Each object deletes itself in
// Release, and its private destructor keeps callers from deleting it directly.
bool SameGuid(const KsnGuid &a, const KsnGuid &b) { return std::memcmp(&a, &b, sizeof(KsnGuid)) == 0; }
// The SQLite code can be recovered by subtracting the result from kKsnSqlite.
int32_t SqliteFailure(int code) { return kKsnSqlite - code; }

class RecordSet final : public Kestrune::IKsnSQRecordSet {
 public:
  explicit RecordSet(sqlite3_stmt *stmt) : stmt_(stmt) {
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      const char *name = sqlite3_column_name(stmt_, i);
      names_.push_back(name ? name : "");
    }
  }
  // Reaching the end counts as success, so callers learn of it from IsEOF and not from the return
  // code.
  int32_t Step() {
    const int rc = sqlite3_step(stmt_);
    row_ = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : SqliteFailure(rc);
  }
  void Release() override {
    sqlite3_finalize(stmt_);
    delete this;
  }
  // Refuses to step past the end, because SQLite would reset the finished statement and run the
  // query again.
  int32_t MoveNext() override { return row_ ? Step() : kKsnFail; }
  int32_t GetValue(const char *column, int64_t *out) override { return Integer(column, out); }
  int32_t GetInt(const char *column, int32_t *out) override {
    int64_t v = 0;
    const int32_t rc = Integer(column, &v);
    if (rc < 0) return rc;
    // Accepts the signed and the unsigned 32-bit range. A stored 4294967295 passes and comes back
    // as -1, the same 32 bits.
    if (v < INT32_MIN || v > UINT32_MAX) return kKsnWrongType;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return 0;
  }
  int32_t GetInt64(const char *column, int64_t *out) override { return Integer(column, out); }
  int32_t GetBytes(const char *column, void *buffer, uint32_t *size) override {
    if (!size || (!buffer && *size)) return kKsnFail;
    int i = 0;
    if (const int32_t rc = Column(column, &i); rc < 0) return rc;
    if (sqlite3_column_type(stmt_, i) != SQLITE_BLOB) return kKsnWrongType;
    const void *blob = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    // On entry size is the buffer's capacity, on success the blob's length. A blob that doesn't
    // fit fails without copying and leaves size as it was.
    if (n < 0 || static_cast<uint32_t>(n) > *size) return kKsnFail;
    if (n) std::memcpy(buffer, blob, static_cast<size_t>(n));
    *size = static_cast<uint32_t>(n);
    return 0;
  }
  int32_t IsEOF() override { return row_ ? 0 : 1; }

 private:
  ~RecordSet() override = default;
  int32_t Column(const char *column, int *index) const {
    if (!row_ || !column) return kKsnFail;
    // Names must match exactly, including case, and the first of two equal names wins.
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == column) {
        *index = static_cast<int>(i);
        return 0;
      }
    return kKsnNoColumn;
  }
  int32_t Integer(const char *column, int64_t *out) {
    int i = 0;
    if (!out) return kKsnFail;
    if (const int32_t rc = Column(column, &i); rc < 0) return rc;
    // Checked before reading, since SQLite would otherwise convert text or turn NULL into 0.
    if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) return kKsnWrongType;
    *out = sqlite3_column_int64(stmt_, i);
    return 0;
  }

  sqlite3_stmt *stmt_;
  std::vector<std::string> names_;
  bool row_ = false;
};

class Command final : public Kestrune::IKsnSQCommand {
 public:
  explicit Command(sqlite3 *db) : db_(db) {}
  void Release() override {
    sqlite3_finalize(stmt_);
    delete this;
  }
  int32_t Prepare(const char *statement) override {
    if (!statement) return kKsnFail;
    // Preparing again drops the old statement and its bindings. If the new one fails, stmt_ stays
    // null and later binds and Execute fail.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    const int rc = sqlite3_prepare_v2(db_, statement, -1, &stmt_, nullptr);
    return rc == SQLITE_OK ? 0 : SqliteFailure(rc);
  }
  // Positions here start at 0 while SQLite's start at 1, so position 0 binds the first parameter.
  int32_t BindInt(int position, int32_t value) override { return Result(Ready(position) ? sqlite3_bind_int(stmt_, position + 1, value) : SQLITE_RANGE); }
  int32_t BindLong(int position, int32_t value) override { return BindInt(position, value); }
  int32_t BindInt64(int position, const int64_t &value) override {
    return Result(Ready(position) ? sqlite3_bind_int64(stmt_, position + 1, value) : SQLITE_RANGE);
  }
  int32_t BindBytes(int position, const void *data, uint32_t size) override {
    if (!data && size) return kKsnFail;
    // An empty value is still a blob, so reads by type find it.
    static const uint8_t kNone = 0;
    // SQLite takes its own copy, so the caller may free data right away. A null pointer would bind
    // NULL, hence the address of kNone for size 0.
    return Result(Ready(position) ? sqlite3_bind_blob(stmt_, position + 1, size ? data : &kNone, static_cast<int>(size),
                                                       SQLITE_TRANSIENT)
                                  : SQLITE_RANGE);
  }
  int32_t Execute() override {
    if (!stmt_) return kKsnFail;
    const int rc = sqlite3_step(stmt_);
    // Makes the statement ready to run again. Bindings survive the reset, so only changed values
    // need binding anew.
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : SqliteFailure(rc);
  }

 private:
  ~Command() override = default;
  bool Ready(int position) const {
    return stmt_ && position >= 0 && position < sqlite3_bind_parameter_count(stmt_);
  }
  static int32_t Result(int rc) { return rc == SQLITE_OK ? 0 : SqliteFailure(rc); }

  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

class Connection final : public Kestrune::IKsnSQConnection {
 public:
  void Release() override {
    // SQLite puts off the real close until outstanding statements are finalized, so record sets
    // and commands may be released after the connection.
    sqlite3_close_v2(db_);
    delete this;
  }
  int32_t Open(const char *path, const char *, const char *) override {
    if (!path || !*path || db_) return kKsnFail;
    // NOMUTEX turns off SQLite's per-connection locking, so two threads must not use this
    // connection at once.
    const int rc = sqlite3_open_v2(path, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. Closing and clearing it lets
      // Open be tried again.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return SqliteFailure(rc);
    }
    // Waits up to two seconds for another connection's lock before reporting busy.
    sqlite3_busy_timeout(db_, 2000);
    return 0;
  }
  int32_t Execute(const char *statement) override {
    if (!db_ || !statement) return kKsnFail;
    const int rc = sqlite3_exec(db_, statement, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : SqliteFailure(rc);
  }
  int32_t Query(const char *statement, Kestrune::IKsnSQRecordSet **out) override {
    if (!out) return kKsnFail;
    *out = nullptr;
    if (!db_ || !statement) return kKsnFail;
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, statement, -1, &stmt, nullptr);
    // Empty or comment-only SQL prepares successfully but yields no statement.
    if (rc != SQLITE_OK || !stmt) {
      sqlite3_finalize(stmt);
      return rc == SQLITE_OK ? kKsnFail : SqliteFailure(rc);
    }
    auto *set = new RecordSet(stmt);
    // The set is handed out already on its first row, so callers read before calling MoveNext. A
    // query without rows still succeeds, with IsEOF returning 1.
    if (const int32_t first = set->Step(); first < 0) {
      set->Release();
      return first;
    }
    *out = set;
    return 0;
  }
  int32_t CreateCommand(Kestrune::IKsnSQCommand **out) override {
    if (!out) return kKsnFail;
    *out = db_ ? new Command(db_) : nullptr;
    return *out ? 0 : kKsnFail;
  }

 private:
  ~Connection() override = default;
  sqlite3 *db_ = nullptr;
};

}  // namespace

// Both ids must match, otherwise out is null. The new connection isn't open yet and belongs to the
// caller, who ends it with Release.
extern "C" KSNSQ_EXPORT int32_t MyDllGetClassObject(const KsnGuid *clsid, const KsnGuid *iid, void **out) {
  if (!out) return kKsnFail;
  *out = nullptr;
  if (!clsid || !iid || !SameGuid(*clsid, CLSID_KsnSQConnection) || !SameGuid(*iid, IID_IKsnSQConnection)) return kKsnFail;
  *out = static_cast<Kestrune::IKsnSQConnection *>(new Connection());
  return 0;
}
