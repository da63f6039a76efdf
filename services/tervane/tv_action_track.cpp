// The ACTT_ functions: recording into the pending store, the roll, the tracking handle with its
// header block, and the upload thread.
#include "tv_action_track.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ksn_sq_base.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_text.h"
#include "tv_transfer.h"

using Kestrune::IKsnSQCommand;
using Kestrune::IKsnSQConnection;
using Kestrune::IKsnSQRecordSet;

// State shared by the caller's threads and one upload thread. The header is built before the
// thread starts and only read after that; collection, failures and skip are the upload thread's
// alone. region guards in_request, thread_lock guards the thread object, and wait_lock goes with
// wake.
struct TVACTT_tagActionTrack {
  COLLECT_APPDATA collection;
  std::unique_ptr<AEBuffer> header;
  uint8_t address[6] = {};  // the per-install id
  uint64_t first_use = 0;
  uint32_t time_zone = 0;
  uint16_t language = 0;
  AEAppInfo header_app;
  // Borrowed: either the sender set for the process or own_sender below. Null means that files are
  // kept and nothing is sent.
  ITVActionSender *sender = nullptr;
  std::unique_ptr<ITVActionSender> own_sender;
  // 1 from the wake-up that starts a thread until that thread's last statement, which keeps it to
  // one upload thread for a handle.
  std::atomic<int32_t> busy{0};
  // Set once by UnInit and never cleared, so a handle being released cannot start work again.
  std::atomic<int32_t> stop{0};
  bool in_request = false;  // guarded by region
  std::mutex region;
  std::mutex thread_lock;
  std::thread thread;
  std::mutex wait_lock;
  std::condition_variable wake;
  int32_t reserved[2] = {1, 1};
  // Whether InitHeader puts the time zone cell into the header; language_flag does the same for
  // the language.
  int32_t time_zone_flag = 1;
  int32_t language_flag = 1;
  // The upload thread's own: failures per file, and files it must not take again this run.
  std::map<std::string, int> failures;
  std::set<std::string> skip;
};

namespace {

// Version, TimeStamp and Binary carry no type, so SQLite keeps bound bytes and integers as they
// are given.
constexpr char kCreateTable[] =
    "Create table Track(ProductID INTEGER, Version, ActionType INTEGER, ActionID INTEGER, TimeStamp, Length INTEGER, "
    "Flag INTEGER, Binary)";
// The order of the columns is the order of the bind numbers in ACTT_SendDataEx, which count from
// 0.
constexpr char kInsert[] =
    "insert into Track (ProductID, Version, ActionType, ActionID, TimeStamp, Length, Flag, Binary) "
    "values(?,?,?,?,?,?,?,?);";
constexpr char kTableTest[] = "SELECT count(*) as count FROM sqlite_master WHERE type='table' AND name = 'Track';";
constexpr char kReadBack[] = "select * from Track";
// Small pages keep the roll at about 2 KB of file.
constexpr char kPageSize[] = "PRAGMA page_size=1024";
// No syncs and no journal file made and deleted per event: a program crash loses nothing, a
// store a power loss damaged is refused and deleted at upload.
constexpr char kSyncOff[] = "PRAGMA synchronous=OFF";
constexpr char kJournalTruncate[] = "PRAGMA journal_mode=TRUNCATE";
// Room for 65 characters where wchar_t has four bytes, as on Linux.
constexpr uint32_t kVersionBytes = 260;
constexpr uint32_t kTicksPerSecond = 10000000;
constexpr uint32_t kHeaderComponent = 0x69706B67;

// Guards the library path, the sender with its flag, and the wait time. It is held just long
// enough to read or set them.
std::mutex g_settings;
std::string g_store_library;
ITVActionSender *g_sender = nullptr;
// Tells "set to null", which means no uploading, from "never set", which gives each handle a
// transfer sender of its own.
bool g_sender_set = false;
uint32_t g_wait_ms = 5000;
// Recursive because ACTT_ActionTrack holds it while calling ACTT_SendDataEx and RollPending, which
// both take it again.
std::recursive_mutex g_store;  // recording and rolling

// A path set through TVSetStoreLibraryForTest wins over the normal lookup. Empty means no library
// was found, and then no store can be opened.
std::string StoreLibrary() {
  {
    std::lock_guard<std::mutex> hold(g_settings);
    if (!g_store_library.empty()) return g_store_library;
  }
  std::string path;
  return vGetOvaExchangeSqldllPath(&path) ? path : std::string();
}

uint64_t Now() {
  uint64_t t = 0;
  GetSystemTimeAsFileTime(&t);
  return t;
}

// Opens a store through the database library's class factory. The caller owns the connection and
// must Release it; null covers a missing library, a missing entry point and a failed open. A path
// that does not exist yet is created as an empty file.
IKsnSQConnection *RetainSqlConnect(const std::string &path) {
  const std::string library = StoreLibrary();
  if (library.empty() || path.empty()) return nullptr;
  // Loaded each time a store is opened and never unloaded.
  void *module = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return nullptr;
  auto get = reinterpret_cast<KsnGetClassObjectFn>(dlsym(module, "MyDllGetClassObject"));
  void *out = nullptr;
  if (!get || get(&CLSID_KsnSQConnection, &IID_IKsnSQConnection, &out) != 0 || !out) return nullptr;
  auto *connection = static_cast<IKsnSQConnection *>(out);
  // The events are the user's alone: the store (and its journal, which takes the store's mode)
  // is made 0600 before the database library opens it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    // The mode given to open applies only to a file being created; this sets it on one that was
    // already there.
    fchmod(fd, 0600);
    close(fd);
  }
  if (connection->Open(path.c_str(), "", "") < 0) {
    connection->Release();
    return nullptr;
  }
  return connection;
}

// 1 when table Track exists, 0 when not, negative when the test failed.
int32_t GetTable(IKsnSQConnection *connection) {
  IKsnSQRecordSet *set = nullptr;
  const int32_t rc = connection->Query(kTableTest, &set);
  if (rc < 0 || !set) return rc < 0 ? rc : kKsnFail;
  int64_t count = 0;
  // A count always yields one row, so an empty result is a failure and not "no table".
  // ACTT_SendDataEx creates the table on an exact 0 only.
  const int32_t read = set->IsEOF() ? kKsnFail : set->GetValue("count", &count);
  set->Release();
  return read < 0 ? read : (count != 0 ? 1 : 0);
}

std::string Narrow(const std::wstring &w) { return SysWideToCFStringRef(w); }
std::string PendingStore() { return Narrow(vGetActionTrackDatabaseTemp()); }
// The folder is the pending store's path up to its last slash, so rolled files stay on one file
// system with it and a rename is enough. Empty when there is no slash.
std::string ActionFolder() {
  const std::string temp = PendingStore();
  const size_t slash = temp.rfind('/');
  return slash == std::string::npos ? std::string() : temp.substr(0, slash);
}

// The pending store's connection stays open across events (under g_store) while its file is
// there; a roll closes it before the rename.
IKsnSQConnection *g_pending = nullptr;
std::string g_pending_path;

// May be called with nothing open. The caller holds g_store, as with OpenPending.
void ClosePending() {
  if (g_pending) g_pending->Release();
  g_pending = nullptr;
  g_pending_path.clear();
}

IKsnSQConnection *OpenPending() {
  const std::string path = PendingStore();
  struct stat st;
  // If the file was deleted or renamed from outside, the open connection would go on writing to a
  // file no path leads to, so it is dropped and the store opened anew.
  if (g_pending && (path != g_pending_path || stat(path.c_str(), &st) != 0)) ClosePending();
  if (!g_pending && !path.empty()) {
    g_pending = RetainSqlConnect(path);
    if (g_pending) g_pending_path = path;
    if (g_pending) {
      // These settings belong to the connection and not to the file, so they are given again after
      // each opening.
      g_pending->Execute(kSyncOff);
      g_pending->Execute(kJournalTruncate);
    }
  }
  return g_pending;
}

// Renames the pending store to the next action file; true when renamed.
bool RollPending() {
  std::lock_guard<std::recursive_mutex> hold(g_store);
  // Closed before the rename, otherwise the next event would land in the rolled file, which the
  // upload thread may already be reading. g_store keeps other events out between the two steps.
  ClosePending();
  const std::wstring temp = vGetActionTrackDatabaseTemp();
  if (!vIsFileExist(temp.c_str())) return false;
  // With no free name, or when the rename fails, the pending store stays in place and later events
  // are added to it.
  const std::wstring target = vGetUnuseActionTrackDatabaseName();
  return !target.empty() && vRenameFile(temp.c_str(), target.c_str());
}

// Low byte first: 0x1234 in two bytes is written as 34 12.
void PutLE(uint8_t *at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The six id bytes from the per-install id text, or fresh random ones.
void InstallId(uint8_t out[6]) {
  const char *text = TVACT_GetAppIDInfo("mac");
  // 17 characters are six pairs of hex digits with one separator between pairs. Pair i starts at 3
  // * i, so the last digit read is at 16; the separators are not checked.
  if (text && std::strlen(text) >= 17) {
    for (int i = 0; i < 6; ++i)
      out[i] = static_cast<uint8_t>(GetValueByChar(text[3 * i]) << 4 | GetValueByChar(text[3 * i + 1]));
    return;
  }
  if (getrandom(out, 6, 0) != 6) std::memset(out, 0, 6);
  // Sets bit 1 and clears bit 0, as in a locally administered single-host MAC address: 0x35
  // becomes 0x36. When getrandom failed the id is 02 followed by five zeros.
  out[0] = static_cast<uint8_t>((out[0] | 0x02) & ~0x01);
}

// Fills the handle's id, first-use stamp and header flags from the user INI, creating what is
// missing. It has to run before InitHeader, which copies these values into the header block.
void GetLocalInfo(TVACTT_tagActionTrack *h) {
  if (vGetUserINIInt(L"UserInfo", L"InitUserID", 0) == 1 && vGetUserINIStruct(L"UserInfo", L"UUID", h->address, 6)) {
    h->time_zone = 0;
    // 999 stands for "not stored". Any value but 0 turns the cell on and stores 0, so the next
    // session finds 0 and leaves the cell out. The language works the same way.
    const int32_t zone = vGetUserINIInt(L"UserInfo", L"TIMEZONE", 999);
    h->time_zone_flag = zone != 0;
    if (zone != 0) vWriteUserINIInt(L"UserInfo", L"TIMEZONE", 0);
    h->language = 0;
    const int32_t language = vGetUserINIInt(L"UserInfo", L"LANGUAGE", 999);
    h->language_flag = language != 0;
    if (language != 0) vWriteUserINIInt(L"UserInfo", L"LANGUAGE", 0);
  } else {
    InstallId(h->address);
    vWriteUserINIStruct(L"UserInfo", L"UUID", h->address, 6);
    vWriteUserINIInt(L"UserInfo", L"TIMEZONE", 0);
    vWriteUserINIInt(L"UserInfo", L"LANGUAGE", 0);
    // Written after the id it vouches for: if the process ends before this, the next start finds
    // no mark and makes the id again.
    vWriteUserINIInt(L"UserInfo", L"InitUserID", 1);
  }
  if (vGetUserINIInt(L"Time", L"TimeFlag", 0) == 0 ||
      !vGetUserINIStruct(L"Time", L"TimeValue", &h->first_use, sizeof(h->first_use))) {
    h->first_use = Now();
    vWriteUserINIStruct(L"Time", L"TimeValue", &h->first_use, sizeof(h->first_use));
    vWriteUserINIInt(L"Time", L"TimeFlag", 1);
  }
  // The installed-components file does not exist on this platform: version words 0.
  h->header_app = AEAppInfo{};
  (void)kHeaderComponent;
}

// The first-use stamp of the user INI, written now when it is missing.
uint64_t FirstUseStamp() {
  uint64_t stamp = 0;
  // A stamp with either 32-bit half at 0 counts as missing, since a real current time in these
  // ticks has both filled in all but rare moments.
  if (!vGetUserINIStruct(L"Time", L"TimeValue", &stamp, sizeof(stamp)) || static_cast<uint32_t>(stamp) == 0 ||
      static_cast<uint32_t>(stamp >> 32) == 0) {
    stamp = Now();
    vWriteUserINIStruct(L"Time", L"TimeValue", &stamp, sizeof(stamp));
    vWriteUserINIInt(L"Time", L"TimeFlag", 1);
  }
  return stamp;
}

// Whole seconds since the first-use stamp: 600000000 ticks are 60. A missing stamp is set to now
// and the answer is 0.
uint32_t GetRelativeTime() {
  const uint64_t now = Now();
  uint64_t stamp = 0;
  if (vGetUserINIStruct(L"Time", L"TimeValue", &stamp, sizeof(stamp)) && static_cast<uint32_t>(stamp) != 0 &&
      static_cast<uint32_t>(stamp >> 32) != 0)
    return static_cast<uint32_t>((now - stamp) / kTicksPerSecond);
  vWriteUserINIStruct(L"Time", L"TimeValue", &now, sizeof(now));
  vWriteUserINIInt(L"Time", L"TimeFlag", 1);
  return 0;
}

// Builds the header block once for the handle; a second call keeps the first block.
bool InitHeader(TVACTT_tagActionTrack *h) {
  if (h->header) return true;
  COLLECT_APPDATA cells;
  const uint32_t time = GetRelativeTime();
  uint8_t stamp[8], zone[4], language[2];
  PutLE(stamp, h->first_use, 8);
  PutLE(zone, h->time_zone, 4);
  PutLE(language, h->language, 2);
  auto add = [&](uint32_t id, const uint8_t *data, uint16_t length) {
    AEDataToServerEx e;
    e.type = kTVHeaderType;
    e.id = id;
    e.length = length;
    e.time = time;
    e.data = data;
    InsertToMapAppData(&cells, e, h->header_app);
  };
  // The cell numbers are fixed, so leaving out the time zone does not move the language from 3.
  add(0, h->address, 6);
  add(1, stamp, 8);
  if (h->time_zone_flag) add(2, zone, 4);
  if (h->language_flag) add(3, language, 2);
  auto buffer = std::make_unique<AEBuffer>(cells.total);
  // The buffer is made exactly as large as the collected total. Any room left over means the sizes
  // disagree, and then no header is kept and the session is not created.
  if (!AddBufferFromCollectAppData(&cells, buffer.get()) || buffer->Free() != 0) return false;
  h->header = std::move(buffer);
  return true;
}

// Reads one action file into the collection. false: the file cannot be opened, queried or holds
// no row (it is to be deleted). *rows counts the rows seen.
bool CollectFile(TVACTT_tagActionTrack *h, const std::string &path, uint64_t stamp, int *rows) {
  *rows = 0;
  IKsnSQConnection *connection = RetainSqlConnect(path);
  if (!connection) return false;
  IKsnSQRecordSet *set = nullptr;
  const int32_t rc = connection->Query(kReadBack, &set);
  if (rc < 0 || !set || set->IsEOF()) {
    if (set) set->Release();
    connection->Release();
    return false;
  }
  std::vector<uint8_t> data;
  // MoveNext stands in the loop head, so each continue below skips one bad row and still goes on
  // to the next.
  for (; !set->IsEOF(); set->MoveNext()) {
    ++*rows;
    int32_t product = 0, type = 0, id = 0, length = 0, flag = 0;
    int64_t time_stamp = 0;
    uint8_t version[kVersionBytes];
    uint32_t version_size = sizeof(version);
    if (set->GetInt("ProductID", &product) < 0 || set->GetBytes("Version", version, &version_size) < 0 ||
        set->GetInt("ActionType", &type) < 0 || set->GetInt("ActionID", &id) < 0 ||
        set->GetInt("Length", &length) < 0 || set->GetInt("Flag", &flag) < 0 ||
        set->GetInt64("TimeStamp", &time_stamp) < 0)
      continue;
    // A length outside what recording allows is damage, not an event.
    if (length < 0 || static_cast<uint32_t>(length) > kTVMaxEventBytes) continue;
    // The buffer grows and is reused from row to row; the size of the current event is in got, not
    // in data.size().
    if (data.size() < static_cast<size_t>(length)) data.resize(static_cast<size_t>(length));
    // Goes in as the room available and comes back as the bytes read, which is what the event's
    // length is taken from.
    uint32_t got = static_cast<uint32_t>(length);
    if (set->GetBytes("Binary", data.data(), &got) < 0) continue;
    // The version was stored as raw wchar_t. A stray rest is dropped: 10 bytes give two characters
    // of four bytes each.
    std::wstring text(version_size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), version, text.size() * sizeof(wchar_t));
    AEAppInfo app;
    app.product_id = static_cast<uint32_t>(product);
    vAnylyzeVersionNumberW(text.c_str(), app.version);
    AEDataToServerEx e;
    e.type = static_cast<uint32_t>(type);
    e.id = static_cast<uint32_t>(id);
    e.length = static_cast<uint16_t>(got);
    const uint64_t ts = static_cast<uint64_t>(time_stamp);
    // Events older than the stamp count as second 0, since the unsigned difference would otherwise
    // wrap to a huge number. 25000000 ticks after the stamp give 2.
    e.time = ts < stamp ? 0 : static_cast<uint32_t>((ts - stamp) / kTicksPerSecond);
    e.data = data.data();
    InsertToMapAppData(&h->collection, e, app);
  }
  set->Release();
  connection->Release();
  // Also true when each row was skipped; the collection is then empty, and UploadThread counts
  // that as a failed try and does not delete the file.
  return true;
}

bool SendBuffer(TVACTT_tagActionTrack *h, const AEBuffer &buffer) {
  ITVActionSender *sender = h->sender;
  if (!sender) return false;
  {
    // Checking stop and setting in_request under one lock leaves UnInit two cases: it sees the
    // request and stops it, or this call sees stop and sends nothing.
    std::lock_guard<std::mutex> hold(h->region);
    if (h->stop) return false;
    h->in_request = true;
  }
  int status = 0;
  std::string body;
  // Sent without holding region, because UnInit needs that lock to interrupt a request that is
  // taking long.
  const bool sent = sender->Send(buffer.Data(), buffer.Used(), &status, &body);
  std::lock_guard<std::mutex> hold(h->region);
  h->in_request = false;
  return sent && TVIsAcknowledged(status, body);
}

// The first action file in listing order that the thread may take; empty when none.
std::string NextFile(TVACTT_tagActionTrack *h) {
  const std::string dir = ActionFolder();
  if (dir.empty()) return {};
  mkpath(dir.c_str(), 0700);
  DIR *d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.find("action") == std::string::npos && name.find("data") == std::string::npos) continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // Taking only regular files leaves folders out. Files in skip could not be moved or deleted
    // earlier and would be found again at each turn.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || h->skip.count(path)) continue;
    found = path;
    break;
  }
  closedir(d);
  return found;
}

// A file that keeps failing goes to "aside" under the action folder, where it is never listed.
void SetAside(TVACTT_tagActionTrack *h, const std::string &path) {
  const std::string aside = ActionFolder() + "/aside";
  mkpath(aside.c_str(), 0700);
  const size_t slash = path.rfind('/');
  // The new name keeps the file's own name, slash included. If the move fails the file is skipped
  // for this run, so it cannot hold up the others.
  if (std::rename(path.c_str(), (aside + path.substr(slash)).c_str()) != 0) h->skip.insert(path);
}

// Waits after a failure; false when release asked the thread to stop.
bool WaitAfterFailure(TVACTT_tagActionTrack *h, int failures) {
  uint32_t base;
  {
    std::lock_guard<std::mutex> hold(g_settings);
    base = g_wait_ms;
  }
  uint64_t wait = base;
  // Doubles with each failure up to twelve times the base. With 5000 ms the waits are 5, 10, 20,
  // 40 and then 60 seconds.
  for (int i = 1; i < failures && wait < 12ull * base; ++i) wait *= 2;
  if (wait > 12ull * base) wait = 12ull * base;
  std::unique_lock<std::mutex> lock(h->wait_lock);
  // UnInit sets stop under wait_lock, so the wake-up cannot slip in between this check and the
  // start of the wait.
  return !h->wake.wait_for(lock, std::chrono::milliseconds(wait), [h] { return h->stop.load() != 0; });
}

// Takes one file at a time: reads it into the collection, sends it behind the header, and deletes
// it once acknowledged. It ends when no file is left, the network is gone or stop is set; a later
// ACTT_WakeUp starts a new thread.
void UploadThread(TVACTT_tagActionTrack *h) {
  std::string file = NextFile(h);
  while (!file.empty() && !h->stop && vIsNetValid()) {
    const uint64_t stamp = FirstUseStamp();
    int rows = 0;
    if (!CollectFile(h, file, stamp, &rows)) {
      h->collection = COLLECT_APPDATA{};
      // An unreadable or empty file that cannot be deleted has to be skipped, or NextFile would
      // return it without end.
      if (unlink(file.c_str()) != 0) h->skip.insert(file);
      h->failures.erase(file);
      file = NextFile(h);
      continue;
    }
    bool sent = false;
    // An empty or wrapped collection is not sent and goes the way of a failed send.
    if (!h->collection.apps.empty() && !h->collection.wrapped) {
      // Sized for exactly the header and the events; a remainder after filling means the sizes
      // disagree, and the block is not sent.
      AEBuffer buffer(h->header->Used() + h->collection.total);
      buffer.PushBuffer(h->header->Data(), h->header->Used());
      sent = AddBufferFromCollectAppData(&h->collection, &buffer) && buffer.Free() == 0 && SendBuffer(h, buffer);
    }
    h->collection = COLLECT_APPDATA{};
    if (sent) {
      // Sent once: never again, even when it cannot be deleted.
      if (unlink(file.c_str()) != 0) h->skip.insert(file);
      h->failures.erase(file);
      file = NextFile(h);
      continue;
    }
    // Without a sender nothing was tried: the file waits and is never set aside for it.
    const int failures = h->sender ? ++h->failures[file] : 1;
    // A file set aside is followed by the next one at once; only a try that may be repeated is
    // followed by a wait.
    if (failures >= kTVSetAsideAfter) {
      SetAside(h, file);
      h->failures.erase(file);
    } else if (!WaitAfterFailure(h, failures)) {
      break;
    }
    file = NextFile(h);
  }
  // The thread's last use of the handle's state. From here a wake-up may join this thread and
  // start another.
  h->busy.store(0);
}

// Stop is set and the waiting thread woken first, then a running request is interrupted, and only
// then is the thread joined. Joining earlier would wait for the whole request or the whole pause.
void UnInit(TVACTT_tagActionTrack *h) {
  {
    std::lock_guard<std::mutex> hold(h->wait_lock);
    h->stop = 1;
  }
  h->wake.notify_all();
  {
    std::lock_guard<std::mutex> hold(h->region);
    if (h->in_request && h->sender) h->sender->Stop();
  }
  // A wake-up that got the lock first has finished starting its thread, which is joined here; one
  // that comes later sees stop and starts none.
  std::lock_guard<std::mutex> hold(h->thread_lock);
  if (h->thread.joinable()) h->thread.join();
  // Only after the join, because the upload thread reads the header for each file.
  h->header.reset();
}

// Identity values for the ACTT_Send functions.
void IdentityOf(uint32_t *product, std::string *version) {
  const char *pid = TVACT_GetAppIDInfo("pid");
  *product = pid ? static_cast<uint32_t>(_atoi64(pid)) : 0;
  const char *ver = TVACT_GetAppIDInfo("ver");
  *version = ver ? ver : "";
}

// Records only. The event stays in the pending store until a roll from ACTT_ActionTrack or one of
// the fire-off functions.
int32_t SendUnderIdentity(uint32_t type, uint32_t id, uint32_t length, const void *data) {
  uint32_t product = 0;
  std::string version;
  IdentityOf(&product, &version);
  return ACTT_SendDataEx(product, version.c_str(), type, id, length, data);
}

}  // namespace

// Handles pick the sender up when they are created; existing ones keep theirs. The handle borrows
// the pointer, so the sender must outlive it, and null switches uploading off.
void TVSetActionSender(ITVActionSender *sender) {
  std::lock_guard<std::mutex> hold(g_settings);
  g_sender = sender;
  g_sender_set = true;
}

namespace {

// Posts one block through the transfer bundle while another thread may call Stop. The bundle is
// opened for each send and closed only after the request and response made by it are closed.
class TransferActionSender : public ITVActionSender {
 public:
  bool Send(const uint8_t *data, size_t size, int *status, std::string *body) override {
    *status = 0;
    void *bundle = TVOpenTransferBundle();
    const bool sent = Exchange(TVTransferFunctions(bundle), data, size, status, body);
    TVCloseTransferBundle(bundle);
    return sent;
  }
  void Stop() override {
    std::lock_guard<std::mutex> hold(region_);
    // Stays set for good: a Stop that comes before the request is under way still keeps it from
    // starting.
    stopped_ = true;
    if (current_ && stop_) stop_(current_);
  }

 private:
  bool Exchange(const TVTransfer &t, const uint8_t *data, size_t size, int *status, std::string *body) {
    if (!t.complete()) return false;
    std::wstring host, path;
    unsigned port = 0;
    if (!TVTransferTarget(TVTrackingHost(), L"/OvaExchangeServer.asp", &host, &port, &path)) return false;
    HttpRequestHandle request = t.create(host.c_str(), path.c_str(), 1, port, kHttpPost, 7, 7, nullptr, nullptr, 0, 1);
    if (!request) return false;
    HttpRequestHandle response = nullptr;
    if (t.content(request, data, static_cast<int64_t>(size))) {
      bool go = false;
      {
        std::lock_guard<std::mutex> hold(region_);
        // Stop either finds current_ and interrupts it, or has set stopped_ already and the
        // request is never processed.
        if (!stopped_) {
          current_ = request;
          stop_ = t.stop;
          go = true;
        }
      }
      // Processed without the lock, since Stop needs region_ to interrupt it.
      if (go) response = t.process(request);
      std::lock_guard<std::mutex> hold(region_);
      // Cleared before the request is closed, so a late Stop finds nothing to stop.
      current_ = nullptr;
    }
    if (response) {
      // The bundle hands over only answers of status 200 (or 206).
      *status = 200;
      int64_t length = 0;
      const void *bytes = t.body(response, &length);
      // The bytes belong to the response, so they are copied before it is closed.
      if (bytes && length > 0) body->assign(static_cast<const char *>(bytes), static_cast<size_t>(length));
      else body->clear();
      t.close(response);
    }
    std::lock_guard<std::mutex> hold(region_);
    t.close(request);
    // True means that an answer arrived, not that the events were accepted; SendBuffer decides
    // that from status and body.
    return response != nullptr;
  }

  std::mutex region_;
  bool stopped_ = false;
  HttpRequestHandle current_ = nullptr;
  // Copied from the bundle's functions for Stop, which has no access to them. It is used only
  // while current_ is set, and so while the bundle is open.
  decltype(&StopProcess) stop_ = nullptr;
};

}  // namespace

std::unique_ptr<ITVActionSender> TVMakeTransferActionSender() { return std::make_unique<TransferActionSender>(); }

std::wstring TVTrackingHost() {
  wchar_t host[260] = {};
  vGetUserINIString(L"ActionTrack", L"Host", L"track.lumetta.app", host, 260);
  return host;
}

bool TVIsAcknowledged(int status, const std::string &body) {
  // Only the start of the body has to match, so text after the acknowledgement does no harm; a
  // shorter body fails. The 1 taken off is the literal's closing zero.
  return status == 200 && body.compare(0, sizeof(kTVAcknowledgement) - 1, kTVAcknowledgement) == 0;
}

bool TVShouldRoll(int64_t size) { return size >= kTVRollSize; }

// An empty path brings back the normal lookup.
void TVSetStoreLibraryForTest(const std::string &path) {
  std::lock_guard<std::mutex> hold(g_settings);
  g_store_library = path;
}

// Read anew at each failure, so it also reaches threads already running. The longest wait moves
// with it, being twelve times this value.
void TVSetUploadWaitForTest(uint32_t milliseconds) {
  std::lock_guard<std::mutex> hold(g_settings);
  g_wait_ms = milliseconds;
}

// Any other character counts as 0, so a bad digit in an id text is not reported.
int GetValueByChar(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return 0;
}

// Reads a store row by row for inspection. Unlike CollectFile it keeps rows with unreadable
// fields, leaving those at 0 or empty, and a table without rows is still a success.
bool TVReadStore(const std::string &path, std::vector<TVStoredEvent> *rows) {
  rows->clear();
  IKsnSQConnection *connection = RetainSqlConnect(path);
  if (!connection) return false;
  IKsnSQRecordSet *set = nullptr;
  const bool ok = connection->Query(kReadBack, &set) >= 0 && set;
  for (; ok && !set->IsEOF(); set->MoveNext()) {
    TVStoredEvent e;
    int32_t product = 0, type = 0, id = 0, length = 0;
    uint8_t version[kVersionBytes];
    uint32_t version_size = sizeof(version);
    set->GetInt("ProductID", &product);
    set->GetInt("ActionType", &type);
    set->GetInt("ActionID", &id);
    set->GetInt("Length", &length);
    set->GetInt64("TimeStamp", &e.time_stamp);
    if (set->GetBytes("Version", version, &version_size) >= 0) {
      e.version.resize(version_size / sizeof(wchar_t));
      std::memcpy(e.version.data(), version, e.version.size() * sizeof(wchar_t));
    }
    // A length outside the allowed range gives an empty buffer, so a damaged row cannot ask for a
    // huge allocation.
    e.data.resize(length > 0 && static_cast<uint32_t>(length) <= kTVMaxEventBytes ? static_cast<size_t>(length) : 0);
    uint32_t got = static_cast<uint32_t>(e.data.size());
    if (set->GetBytes("Binary", e.data.data(), &got) >= 0) e.data.resize(got);
    e.product_id = static_cast<uint32_t>(product);
    e.type = static_cast<uint32_t>(type);
    e.id = static_cast<uint32_t>(id);
    rows->push_back(std::move(e));
  }
  if (set) set->Release();
  connection->Release();
  return ok;
}

// Adds one row to the pending store, opening the store and creating its table when needed.
// Negative on failure. It neither rolls nor uploads, so it needs no handle.
int32_t ACTT_SendDataEx(uint32_t product_id, const char *version, uint32_t type, uint32_t id, uint32_t length,
                        const void *data) {
  if (length > kTVMaxEventBytes || (!data && length)) return kTVFail;
  const std::wstring wide = SysCFStringRefToWide(version ? version : "");
  // A non-empty version that converts to nothing was not valid text; it is refused here, as the
  // row would otherwise carry an empty version.
  if (version && *version && wide.empty()) return kTVFail;
  std::lock_guard<std::recursive_mutex> hold(g_store);
  IKsnSQConnection *connection = OpenPending();
  if (!connection) return kTVFail;
  if (GetTable(connection) == 0) {
    // SQLite fixes the page size when it first writes the database, so this has to come before the
    // table is created.
    connection->Execute(kPageSize);
    connection->Execute(kCreateTable);
  }
  IKsnSQCommand *command = nullptr;
  if (connection->CreateCommand(&command) < 0 || !command) {
    ClosePending();
    return kTVFail;
  }
  const int64_t stamp = static_cast<int64_t>(Now());
  // The steps sit in a lambda so that each early return still passes the Release below.
  const int32_t rc = [&] {
    int32_t r;
    if ((r = command->Prepare(kInsert)) < 0) return r;
    if ((r = command->BindLong(0, static_cast<int32_t>(product_id))) < 0) return r;
    // Stored as raw wchar_t without a closing zero: "1.2" takes 12 bytes on Linux. CollectFile and
    // TVReadStore divide by the same size.
    if ((r = command->BindBytes(1, wide.data(), static_cast<uint32_t>(wide.size() * sizeof(wchar_t)))) < 0) return r;
    if ((r = command->BindLong(2, static_cast<int32_t>(type))) < 0) return r;
    if ((r = command->BindLong(3, static_cast<int32_t>(id))) < 0) return r;
    if ((r = command->BindInt64(4, stamp)) < 0) return r;
    if ((r = command->BindInt(5, static_cast<int32_t>(length))) < 0) return r;
    if ((r = command->BindInt(6, 0)) < 0) return r;
    if ((r = command->BindBytes(7, data, length)) < 0) return r;
    return command->Execute();
  }();
  command->Release();
  if (rc < 0) ClosePending();  // the next event starts afresh
  return rc;
}

extern "C" {

MOSKEL_EXPORT TVACTT_tagActionTrack *ACTT_CreateActionTrackSession() {
  auto *h = new TVACTT_tagActionTrack();
  {
    std::lock_guard<std::mutex> hold(g_settings);
    if (!g_sender_set) h->own_sender = TVMakeTransferActionSender();
    h->sender = g_sender_set ? g_sender : h->own_sender.get();
  }
  GetLocalInfo(h);
  if (!InitHeader(h)) {
    delete h;
    return nullptr;
  }
  // Starts on files that earlier runs left behind. Its answer is ignored: without a network the
  // session is still good for recording.
  ACTT_WakeUp(h);
  return h;
}

// Returns only after the upload thread has ended, and the handle is gone afterwards, so no other
// call may still be using it. Null does nothing.
MOSKEL_EXPORT void ACTT_ReleaseActionTrackSession(TVACTT_tagActionTrack *handle) {
  if (!handle) return;
  UnInit(handle);
  delete handle;
}

// Starts the upload thread unless one is at work. 0 means started, already running or being
// released; kTVFail means no handle or no network.
MOSKEL_EXPORT int32_t ACTT_WakeUp(TVACTT_tagActionTrack *h) {
  if (!h || !vIsNetValid()) return kTVFail;
  int32_t idle = 0;
  // Only one caller can change 0 to 1. The others leave it to the running thread, which lists the
  // folder again after each file.
  if (!h->busy.compare_exchange_strong(idle, 1)) return 0;
  std::lock_guard<std::mutex> hold(h->thread_lock);
  if (h->thread.joinable()) h->thread.join();  // the last one has cleared the flag and is ending
  if (h->stop) {
    h->busy.store(0);
    return 0;
  }
  try {
    h->thread = std::thread(UploadThread, h);
  } catch (const std::system_error &) {
    h->busy.store(0);  // no thread: the next wake-up tries again
  }
  return 0;
}

MOSKEL_EXPORT int32_t ACTT_ActionTrack(TVACTT_tagActionTrack *handle, uint32_t product_id, const char *version,
                                       uint32_t type, uint32_t id, uint32_t length, const void *data) {
  // Held over recording, measuring and rolling, so two threads cannot both find the store full and
  // roll it twice.
  std::lock_guard<std::recursive_mutex> hold(g_store);
  ACTT_SendDataEx(product_id, version, type, id, length, data);
  if (!TVShouldRoll(vGetFileSize(vGetActionTrackDatabaseTemp().c_str()))) return 0;
  // The wake-up may join the ending upload thread while g_store is held. This works because that
  // thread never takes g_store, which must stay so.
  return RollPending() ? ACTT_WakeUp(handle) : 0;
}

// Rolls whatever has been recorded, even a single event, without regard to size. With nothing
// pending it answers 0 and wakes nobody.
MOSKEL_EXPORT int32_t ACTT_FireOffActionTrack(TVACTT_tagActionTrack *handle) {
  return RollPending() ? ACTT_WakeUp(handle) : 0;
}

// Has no handle and so wakes no thread: the rolled file waits for the next wake-up. 1 when
// something was rolled.
MOSKEL_EXPORT int32_t ACTT_FireOffData() { return RollPending() ? 1 : 0; }

MOSKEL_EXPORT int32_t ACTT_SendAction(uint32_t id, uint32_t length, const void *data) {
  return SendUnderIdentity(103, id, length, data);
}

// Stores the text as UTF-16 with its closing zero, while ACTT_SendDataWithString stores UTF-8.
MOSKEL_EXPORT int32_t ACTT_SendActionWithString(uint32_t id, const char *text) {
  const std::wstring wide = SysCFStringRefToWide(text ? text : "");
  if (!text || (*text && wide.empty())) return kTVFail;
  UTF16 *units = UTF32ToUTF16(wide.c_str());
  if (!units) return kTVFail;
  // Two bytes a unit and two for the closing zero: "abc" is 8 bytes, the empty text 2.
  const uint32_t bytes = static_cast<uint32_t>(utf16len(units) * 2 + 2);
  const int32_t rc = SendUnderIdentity(103, id, bytes, units);
  free(units);
  return rc;
}

// The number's four bytes are stored in the machine's own order.
MOSKEL_EXPORT int32_t ACTT_SendActionWithNumber(uint32_t id, uint32_t number) {
  return SendUnderIdentity(103, id, 4, &number);
}

MOSKEL_EXPORT int32_t ACTT_SendData(uint32_t type, uint32_t id, uint32_t length, const void *data) {
  return SendUnderIdentity(type, id, length, data);
}

MOSKEL_EXPORT int32_t ACTT_SendDataWithString(uint32_t type, uint32_t id, const char *text) {
  if (!text) return kTVFail;
  const std::string utf8 = SysCFStringRefToUTF8(text);
  if (*text && utf8.empty()) return kTVFail;
  // The closing zero is counted, so "abc" is stored as 4 bytes.
  return SendUnderIdentity(type, id, static_cast<uint32_t>(utf8.size() + 1), utf8.c_str());
}

MOSKEL_EXPORT int32_t ACTT_SendDataWithNumber(uint32_t type, uint32_t id, uint32_t number) {
  return SendUnderIdentity(type, id, 4, &number);
}

}  // extern "C"

std::vector<uint8_t> TVHeaderBytesForTest(const TVACTT_tagActionTrack *h) {
  if (!h || !h->header) return {};
  return std::vector<uint8_t>(h->header->Data(), h->header->Data() + h->header->Used());
}

bool TVUploadRunningForTest(const TVACTT_tagActionTrack *h) { return h && h->busy.load() != 0; }

// Lists the pending store's events first, then those of the rolled files in whatever order the
// folder gives them.
std::vector<TVRecordedEvent> TVRecordedEventsForTest() {
  std::vector<TVRecordedEvent> out;
  std::vector<std::string> files{PendingStore()};
  if (DIR *d = opendir(ActionFolder().c_str())) {
    while (const dirent *e = readdir(d))
      if (std::strstr(e->d_name, "action")) files.push_back(ActionFolder() + "/" + e->d_name);
    closedir(d);
  }
  for (const std::string &f : files) {
    struct stat st;
    // A store that is not there is passed over, because opening it would create an empty file.
    if (stat(f.c_str(), &st) != 0) continue;
    std::vector<TVStoredEvent> rows;
    TVReadStore(f, &rows);
    for (auto &r : rows) out.push_back(TVRecordedEvent{r.type, r.id, r.data});
  }
  return out;
}
