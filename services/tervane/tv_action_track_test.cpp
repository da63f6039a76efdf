// Usage-event tracking over a fresh user folder: recording, the roll, the header, uploads
// through a scripted sender, failures, damaged stores and release during a send.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "ft_client.h"
#include "ksn_sq_base.h"
#include "loopback_server.h"
#include "test_ca.h"
#include "tv_action_track.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_transfer.h"
#include "tv_transfer_test_util.h"

namespace {

namespace fs = std::filesystem;

// One event as the service's decoder rebuilds it from an upload buffer.
struct AtDecoded {
  // The leading four fields sit in the wire order of a block head, then of a group and a cell, all
  // as plain integers.
  uint32_t product;
  uint16_t version[4];
  uint32_t type, id, time;
  std::vector<uint8_t> data;
};

// Decodes blocks, type groups and cells; false on any count that does not match the bytes.
bool AtDecode(const std::vector<uint8_t> &b, std::vector<AtDecoded> *out) {
  // Little-endian read without a bounds check, so each caller first makes sure that the head it
  // reads from fits.
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | b[o + 1] << 8); };
  // Both halves are already uint32_t, so the shift by 16 cannot overflow a signed int.
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  size_t at = 0;
  while (at < b.size()) {
    // A block head is 14 bytes: product (4), four version words (8) and the length of what follows
    // (2). This check must come before the length at offset 12 is read.
    if (at + 14 > b.size()) return false;
    // The stored length leaves out the head itself. An 80-byte block therefore says 66, and end is
    // at + 14 + 66.
    const size_t end = at + 14 + u16(at + 12);
    if (end > b.size()) return false;
    // Groups are bounded by their block and not by the buffer, so a group length that runs into
    // the next block is refused.
    for (size_t g = at + 14; g < end;) {
      if (g + 6 > end) return false;
      const size_t gend = g + 6 + u16(g + 4);
      if (gend > end) return false;
      for (size_t c = g + 6; c < gend;) {
        // A cell head is 10 bytes: id (4), time (4) and data length (2). Cells without data are
        // valid and take just these 10.
        if (c + 10 > gend) return false;
        const size_t n = u16(c + 8);
        if (c + 10 + n > gend) return false;
        // Product and version come from the block, the type from the group, and id, time and data
        // from the cell, so each event is complete without its surroundings.
        AtDecoded e{u32(at), {static_cast<uint16_t>(u16(at + 4)), static_cast<uint16_t>(u16(at + 6)),
                              static_cast<uint16_t>(u16(at + 8)), static_cast<uint16_t>(u16(at + 10))},
                    u32(g), u32(c), u32(c + 4), std::vector<uint8_t>(b.begin() + c + 10, b.begin() + c + 10 + n)};
        out->push_back(std::move(e));
        c += 10 + n;
      }
      g = gend;
    }
    // Moves on by at least the 14 bytes of the head, so even a block of length 0 cannot keep the
    // loop from ending.
    at = end;
  }
  return true;
}

// A sender with scripted answers (default 200 "OK"); it keeps every buffer. A "hang" answer
// blocks until Stop.
class AtSender : public ITVActionSender {
 public:
  // One scripted result. With hang set the other fields are unused, since Send then returns false
  // and leaves status and body alone.
  struct Answer {
    bool sent;
    int status;
    std::string body;
    bool hang = false;
  };
  bool Send(const uint8_t *data, size_t size, int *status, std::string *body) override {
    std::unique_lock<std::mutex> lock(m_);
    // Copied before the answer is chosen, so failed and hanging sends are counted in Buffers()
    // too.
    buffers_.emplace_back(data, data + size);
    Answer a{true, 200, "OK"};
    if (!script_.empty()) {
      a = script_.front();
      script_.pop_front();
    }
    cv_.notify_all();
    if (a.hang) {
      hanging_ = true;
      cv_.notify_all();
      // The wait gives up the mutex, which lets Stop, Buffers and WaitHanging in while Send is
      // blocked. If Stop came earlier, the wait ends at once.
      cv_.wait(lock, [this] { return stopped_; });
      return false;
    }
    *status = a.status;
    *body = a.body;
    return a.sent;
  }
  void Stop() override {
    std::lock_guard<std::mutex> hold(m_);
    // Stays set for the sender's life, but affects hanging answers only; an ordinary scripted
    // answer is still given after Stop.
    stopped_ = true;
    cv_.notify_all();
  }
  void Script(std::deque<Answer> s) {
    std::lock_guard<std::mutex> hold(m_);
    script_ = std::move(s);
  }
  std::vector<std::vector<uint8_t>> Buffers() {
    std::lock_guard<std::mutex> hold(m_);
    return buffers_;
  }
  bool WaitHanging() {
    std::unique_lock<std::mutex> lock(m_);
    // hanging_ is never cleared, so this also succeeds when the send began to hang before the
    // call. The ten seconds keep a broken test from blocking forever.
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return hanging_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Answer> script_;
  std::vector<std::vector<uint8_t>> buffers_;
  bool stopped_ = false, hanging_ = false;
};

// Gives each test its own user folder and scripted sender. The sender is a member that handles use
// by pointer, so a test must release its handles before it ends.
class ActionTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tv_actt_XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    // Must come before the store path is asked for below, or folder_ would not lie in the
    // temporary folder.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    TVResetPathsForTest();
    TVResetIdentityForTest();
    TVSetStoreLibraryForTest(KSNSQBASE_PATH);
    TVSetUploadWaitForTest(10);
    TVSetActionSender(&sender_);
    folder_ = fs::path(SysWideToCFStringRefForTest(vGetActionTrackDatabaseTemp())).parent_path();
  }
  void TearDown() override {
    // Drops the global pointer to sender_ before the fixture, and the sender with it, is
    // destroyed.
    TVSetActionSender(nullptr);
    TVSetUploadWaitForTest(5000);
    TVSetStoreLibraryForTest("");
    TVResetIdentityForTest();
    TVResetPathsForTest();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup cannot hide the test's own result.
    fs::remove_all(dir_, ec);
  }
  // Cuts each wide character to one char, so it holds for ASCII paths only.
  static std::string SysWideToCFStringRefForTest(const std::wstring &w) { return std::string(w.begin(), w.end()); }
  fs::path Pending() const { return folder_ / "temp"; }
  std::vector<fs::path> ActionFiles() const {
    std::vector<fs::path> out;
    // Looks at the folder itself and not below it: "temp" lacks the word and files moved into
    // "aside" no longer count.
    for (auto &e : fs::directory_iterator(folder_))
      if (e.is_regular_file() && e.path().filename().string().find("action") != std::string::npos)
        out.push_back(e.path());
    // Directory order is unspecified, so the names are sorted. The order is by text, which puts
    // "action10" before "action2".
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t AsideCount() const {
    const fs::path aside = folder_ / "aside";
    // Iterating over a missing folder would throw, and the folder need not exist while no file has
    // been set aside.
    if (!fs::exists(aside)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(aside), fs::directory_iterator()));
  }
  // Waits until no action file is left in the folder (or the time runs out).
  bool WaitDrained(int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      // A file that was set aside has left the folder as well, so true means handled, not
      // acknowledged. Tests that care check AsideCount too.
      if (ActionFiles().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Runs SQL on a store file through the database library.
  static int32_t Sql(const fs::path &file, const char *statement) {
    void *module = dlopen(KSNSQBASE_PATH, RTLD_LAZY | RTLD_LOCAL);
    auto get = reinterpret_cast<KsnGetClassObjectFn>(dlsym(module, "MyDllGetClassObject"));
    void *out = nullptr;
    if (get(&CLSID_KsnSQConnection, &IID_IKsnSQConnection, &out) != 0) return -1;
    auto *c = static_cast<Kestrune::IKsnSQConnection *>(out);
    int32_t rc = c->Open(file.c_str(), "", "");
    // The statement runs only on an open store. A negative result from either step is the failure
    // handed back, and the connection is released in both cases.
    if (rc >= 0) rc = c->Execute(statement);
    c->Release();
    return rc;
  }

  fs::path dir_, folder_;
  AtSender sender_;
};

// Checks the decision alone at its edges, then the same limit on a real store filled with 200
// events of 40 bytes.
TEST_F(ActionTrack, RollAt2049BytesNot2048) {
  const std::vector<std::pair<int64_t, bool>> cases = {{-1, false}, {0, false}, {2047, false}, {2048, false},
                                                       {2049, true}, {3072, true}};
  for (auto [size, roll] : cases) EXPECT_EQ(TVShouldRoll(size), roll) << size;

  // The real store: sizes seen after each event without a roll never pass 2048, 2048 itself
  // stays, and every rolled file is at least 2049 bytes.
  const uint8_t data[40] = {};
  bool saw_2048 = false;
  size_t rolls = 0;
  for (int i = 0; i < 200; ++i) {
    // Without a handle the wake-up after a roll fails: that result marks the rolls.
    const int32_t rc = ACTT_ActionTrack(nullptr, 233021, "1.0.0.1", 103, 2000 + i, sizeof(data), data);
    ASSERT_TRUE(rc == 0 || rc == kTVFail);
    rolls += rc == kTVFail;
    // Right after a roll there is no pending store until the next event makes one.
    if (fs::exists(Pending())) {
      const auto size = fs::file_size(Pending());
      EXPECT_LE(size, 2048u);
      // Records that the edge value really occurred; without it the upper limit of 2048 could hold
      // without the edge being tested.
      saw_2048 |= size == 2048;
    }
  }
  EXPECT_TRUE(saw_2048);
  const auto files = ActionFiles();
  ASSERT_GE(files.size(), 2u);
  // Ties the two signs of a roll together: each kTVFail result must have left exactly one action
  // file.
  EXPECT_EQ(files.size(), rolls);
  size_t rows = 0;
  for (auto &f : files) {
    EXPECT_GE(fs::file_size(f), 2049u);
    std::vector<TVStoredEvent> r;
    ASSERT_TRUE(TVReadStore(f.string(), &r));
    rows += r.size();
  }
  std::vector<TVStoredEvent> pending;
  // The last events may still wait here, so their rows are added to those of the rolled files.
  if (fs::exists(Pending())) TVReadStore(Pending().string(), &pending);
  EXPECT_EQ(rows + pending.size(), 200u);  // nothing lost or doubled by the rolls
  // The store and every file rolled from it are the user's alone.
  std::vector<fs::path> made = files;
  if (fs::exists(Pending())) made.push_back(Pending());
  for (const fs::path &f : made)
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << f;
  // Numbers come from LastIndex, written before the name is used.
  EXPECT_EQ(vGetUserINIInt(L"ActionTrack", L"LastIndex", 0), static_cast<int32_t>(files.size()));
}

TEST_F(ActionTrack, RecordingChecksLengthsAndStoresTheRowColumns) {
  // One byte over the limit. The same buffer, passed with its size less one, later serves as the
  // largest event that is accepted.
  const std::vector<uint8_t> big(kTVMaxEventBytes + 1, 1);
  EXPECT_EQ(ACTT_SendDataEx(1, "1.0", 103, 1, static_cast<uint32_t>(big.size()), big.data()), kTVFail);
  // A null pointer is refused together with a length of 4, while null with length 0 is a valid
  // event without data, as other tests record it.
  EXPECT_EQ(ACTT_SendDataEx(1, "1.0", 103, 1, 4, nullptr), kTVFail);
  EXPECT_EQ(ACTT_SendDataEx(1, "\xff\xfe", 103, 1, 0, nullptr), kTVFail);  // not UTF-8
  // Refused events must not even create the store file.
  EXPECT_FALSE(fs::exists(Pending()));
  EXPECT_GE(ACTT_SendDataEx(233021, "2.5", 103, 2707, static_cast<uint32_t>(big.size() - 1), big.data()), 0);
  EXPECT_GE(ACTT_SendActionWithString(5, ""), 0);
  // The same empty text as in the call above, but this form stores a single zero byte where the
  // action form stores two.
  EXPECT_GE(ACTT_SendDataWithString(6, 7, ""), 0);
  EXPECT_GE(ACTT_SendActionWithNumber(8, 0x01020304), 0);
  std::vector<TVStoredEvent> rows;
  ASSERT_TRUE(TVReadStore(Pending().string(), &rows));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].product_id, 233021u);
  EXPECT_EQ(rows[0].version, L"2.5");
  EXPECT_EQ(rows[0].type, 103u);
  EXPECT_EQ(rows[0].id, 2707u);
  EXPECT_EQ(rows[0].data.size(), kTVMaxEventBytes);
  EXPECT_GT(rows[0].time_stamp, 0);
  EXPECT_EQ(rows[1].data, std::vector<uint8_t>({0, 0}));  // the UTF-16 terminator
  EXPECT_EQ(rows[2].data, std::vector<uint8_t>({0}));
  EXPECT_EQ(rows[2].type, 6u);
  // Numbers are stored as four bytes, lowest first: 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ(rows[3].data, std::vector<uint8_t>({4, 3, 2, 1}));
  // The action calls take no type argument and record 103, while the data calls pass on the
  // caller's type.
  EXPECT_EQ(rows[1].type, 103u);
  EXPECT_EQ(rows[3].type, 103u);
  EXPECT_GE(ACTT_SendAction(10, 1, "z"), 0);
  EXPECT_GE(ACTT_SendData(11, 12, 1, "y"), 0);
  EXPECT_GE(ACTT_SendDataWithNumber(13, 14, 7), 0);
  // The vector still holds four rows here. The count of 7 below, not 11, shows that reading
  // replaces the old rows.
  ASSERT_TRUE(TVReadStore(Pending().string(), &rows));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[4].type, 103u);
  EXPECT_EQ(rows[4].id, 10u);
  EXPECT_EQ(rows[5].type, 11u);
  EXPECT_EQ(rows[5].id, 12u);
  EXPECT_EQ(rows[6].type, 13u);
  EXPECT_EQ(rows[6].data, std::vector<uint8_t>({7, 0, 0, 0}));
}

// The clock hook takes a plain function pointer, so the time it gives has to live in a global.
uint64_t g_at_clock = 0;
uint64_t AtClock() { return g_at_clock; }

// Times are whole seconds from the first-use stamp; rows older than it count 0.
TEST_F(ActionTrack, CellTimesCountSecondsFromTheFirstUseStamp) {
  // The clock counts units of 100 ns, so 10,000,000 of them make a second.
  constexpr uint64_t kSecond = 10000000, kStart = 0x01D0000000000000ull;
  TVSetClockForTest(&AtClock);
  g_at_clock = kStart;
  ACTT_SendAction(1, 0, nullptr);  // before the stamp exists: written before the handle's stamp
  g_at_clock = kStart + 5 * kSecond;
  // Three seconds after the first event, which makes that row older than the stamp. Its time must
  // come out as 0 and not wrap round to a huge number.
  uint64_t stamp = kStart + 3 * kSecond;
  vWriteUserINIStruct(L"Time", L"TimeValue", &stamp, 8);
  vWriteUserINIInt(L"Time", L"TimeFlag", 1);
  // 40.5 s less the stamp's 3 s is 37.5 s, and the half second is cut off: 37.
  g_at_clock = kStart + 40 * kSecond + kSecond / 2;
  ACTT_SendAction(2, 0, nullptr);  // 37.5 s after the stamp
  ASSERT_EQ(ACTT_FireOffData(), 1);
  // The clock steps back before the handle is made. 15 s and one unit less 3 s is just over 12 s,
  // so the header cells say 12, while the second event keeps the time from its row.
  g_at_clock = kStart + 15 * kSecond + 1;
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ACTT_WakeUp(h), 0);
  ASSERT_TRUE(WaitDrained());
  ACTT_ReleaseActionTrackSession(h);
  // The real clock returns only after the release, when the upload thread has ended and can no
  // longer ask for the time.
  TVSetClockForTest(nullptr);
  const auto buffers = sender_.Buffers();
  // Both events were in the pending store at the one roll, so they travel in a single buffer.
  ASSERT_EQ(buffers.size(), 1u);
  std::vector<AtDecoded> all;
  ASSERT_TRUE(AtDecode(buffers[0], &all));
  ASSERT_EQ(all.size(), 4u + 2u);  // the first handle: four header cells
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i].time, 12u);  // 12 s after the stamp at creation
  EXPECT_EQ(all[4].id, 1u);
  EXPECT_EQ(all[4].time, 0u);
  EXPECT_EQ(all[5].id, 2u);
  EXPECT_EQ(all[5].time, 37u);
}

// Covers both ends of the digit and letter ranges and the characters just outside them. A
// character that is no hex digit gives 0, the same as '0', so callers cannot tell the two apart.
TEST(ActionTrackHex, GetValueByChar) {
  const std::pair<wchar_t, int> cases[] = {{L'0', 0}, {L'9', 9}, {L'a', 10}, {L'f', 15}, {L'A', 10},
                                           {L'F', 15}, {L'g', 0}, {L'G', 0}, {L':', 0}, {L'/', 0}, {L'@', 0}, {L'`', 0}};
  for (auto [c, v] : cases) EXPECT_EQ(GetValueByChar(c), v) << static_cast<int>(c);
}

TEST_F(ActionTrack, WithoutTheStoreLibraryEventsAreDropped) {
  TVSetStoreLibraryForTest(dir_.string() + "/none.dylib");
  EXPECT_EQ(ACTT_SendAction(9, 0, nullptr), kTVFail);
  // The event is dropped, yet the result is 0: no roll took place, so the missing handle did not
  // matter. Callers of this function do not learn of the loss.
  EXPECT_EQ(ACTT_ActionTrack(nullptr, 1, "1", 103, 1, 0, nullptr), 0);
  EXPECT_FALSE(fs::exists(Pending()));
}

TEST_F(ActionTrack, HeaderIs80BytesThen54WithThePerInstallId) {
  TVSetActionSender(nullptr);
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> first = TVHeaderBytesForTest(h);
  ACTT_ReleaseActionTrackSession(h);
  // 14 bytes of block head, 6 of group head, four cell heads of 10 and 20 bytes of data (6 + 8 + 4
  // + 2) make 80.
  ASSERT_EQ(first.size(), 80u);
  std::vector<AtDecoded> cells;
  ASSERT_TRUE(AtDecode(first, &cells));
  ASSERT_EQ(cells.size(), 4u);
  // Each length counts what follows its own head: 80 - 14 = 66 for the block and 66 - 6 = 60 for
  // the group.
  EXPECT_EQ(first[12] | first[13] << 8, 66);  // block length
  EXPECT_EQ(first[18] | first[19] << 8, 60);  // group length
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cells[i].product, 0u);
    EXPECT_EQ(cells[i].type, kTVHeaderType);
    EXPECT_EQ(cells[i].id, i);
  }
  EXPECT_EQ(cells[0].data.size(), 6u);
  EXPECT_EQ(cells[1].data.size(), 8u);
  EXPECT_EQ(cells[2].data, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(cells[3].data, std::vector<uint8_t>(2, 0));
  // Item 0 is the per-install id of "Info"/"Mac", never an interface's address.
  const std::string id = TVACT_GetAppIDInfo("mac");
  // Six pairs of digits and five colons are 17 characters, plus the terminator.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", cells[0].data[0], cells[0].data[1],
                cells[0].data[2], cells[0].data[3], cells[0].data[4], cells[0].data[5]);
  EXPECT_EQ(text, id);
  for (const std::string &a : TVInterfaceAddresses()) EXPECT_NE(a, id);
  uint64_t stamp = 0;
  // The test wrote no stamp itself, so making the handle must have stored it.
  ASSERT_TRUE(vGetUserINIStruct(L"Time", L"TimeValue", &stamp, 8));
  uint64_t carried = 0;
  // The stamp travels as eight bytes, lowest first.
  for (int i = 0; i < 8; ++i) carried |= static_cast<uint64_t>(cells[1].data[i]) << (8 * i);
  EXPECT_EQ(carried, stamp);

  h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> later = TVHeaderBytesForTest(h);
  ACTT_ReleaseActionTrackSession(h);
  // 26 bytes fewer, the size of items 2 and 3 with their heads (14 + 12). Nothing was uploaded in
  // between, so making the first handle is enough to use up the long form.
  ASSERT_EQ(later.size(), 54u);
  EXPECT_TRUE(std::equal(later.begin() + 20, later.begin() + 26, first.begin() + 20));  // same id cell
  h = ACTT_CreateActionTrackSession();  // and every later one
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TVHeaderBytesForTest(h).size(), 54u);
  ACTT_ReleaseActionTrackSession(h);
}

// What a recorded event must look like after the upload. The version stays as text and is turned
// into words when compared.
struct AtWant {
  uint32_t product;
  const char *version;
  uint32_t id;
  std::vector<uint8_t> data;
};

// Records 200 events of two products and two versions through the handle, then rolls.
std::vector<AtWant> AtRecordTwoHundred(TVACTT_tagActionTrack *h) {
  std::vector<AtWant> wants;
  for (uint32_t i = 0; i < 200; ++i) {
    AtWant w{i % 3 == 0 ? 100u : 233021u, i % 2 ? "1.2.3.4" : "1.2.3.5", 2000 + i,
             std::vector<uint8_t>(i % 7, static_cast<uint8_t>(i))};
    wants.push_back(w);
    ACTT_ActionTrack(h, w.product, w.version, 103, w.id, static_cast<uint32_t>(w.data.size()), w.data.data());
  }
  // Rolls the rest, which may be below the roll size and would otherwise stay in the pending
  // store.
  ACTT_FireOffActionTrack(h);
  return wants;
}

// Each buffer starts with the header block; together they carry every event exactly once.
void AtExpectEveryEventOnce(const std::vector<std::vector<uint8_t>> &buffers, const std::vector<uint8_t> &header,
                            const std::vector<AtWant> &wants) {
  // With fewer than two buffers the run would not show that events split over several files come
  // together again.
  ASSERT_GE(buffers.size(), 2u);
  std::vector<AtDecoded> all;
  for (const auto &b : buffers) {
    ASSERT_GE(b.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), b.begin()));  // the header block first
    std::vector<AtDecoded> events;
    // The header is itself a valid block, so it is cut off first; otherwise its cells would be
    // counted as events.
    ASSERT_TRUE(AtDecode(std::vector<uint8_t>(b.begin() + header.size(), b.end()), &events));
    all.insert(all.end(), events.begin(), events.end());
  }
  // The equal totals rule out extra events, and the search by id below rules out missing or
  // doubled ones. Both checks are needed.
  ASSERT_EQ(all.size(), wants.size());
  // Every event once, with its product, version words, type and bytes.
  for (const AtWant &w : wants) {
    uint16_t words[4] = {static_cast<uint16_t>(w.version[6] - '0'), 3, 2, 1};
    int found = 0;
    for (const AtDecoded &e : all)
      if (e.id == w.id) {
        ++found;
        EXPECT_EQ(e.product, w.product);
        EXPECT_TRUE(std::equal(words, words + 4, e.version)) << w.id;
        EXPECT_EQ(e.type, 103u);
        EXPECT_EQ(e.data, w.data);
        // Times count from the first-use stamp, which was made moments ago in this fresh folder. A
        // large value would mean a wrong base.
        EXPECT_LT(e.time, 60u);
      }
    EXPECT_EQ(found, 1) << w.id;
  }
}

TEST_F(ActionTrack, UploadRebuildsEveryEventAndDeletesAcknowledgedFiles) {
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  // Read while the handle lives; the copy is compared after the release.
  const std::vector<uint8_t> header = TVHeaderBytesForTest(h);
  const std::vector<AtWant> wants = AtRecordTwoHundred(h);
  EXPECT_FALSE(fs::exists(Pending()));
  ASSERT_TRUE(WaitDrained());
  ACTT_ReleaseActionTrackSession(h);
  AtExpectEveryEventOnce(sender_.Buffers(), header, wants);
}

TEST_F(ActionTrack, UnacknowledgedAnswersKeepTheFileAndFiveFailuresSetItAside) {
  ACTT_SendAction(1, 0, nullptr);
  ASSERT_EQ(ACTT_FireOffData(), 1);
  ACTT_SendAction(2, 0, nullptr);
  ASSERT_EQ(ACTT_FireOffData(), 1);
  // Two separate rolls give two files, so the failures of one can be told from the upload of the
  // other.
  ASSERT_EQ(ActionFiles().size(), 2u);
  // 500, a 200 without the acknowledgement, no answer (stalled or closed), then twice more.
  sender_.Script({{true, 500, "OK"}, {true, 200, ""}, {false, 0, ""}, {true, 404, "OK"}, {false, 0, ""}});
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitDrained());
  // Released before the buffers are read, so the thread has ended and the list is final.
  ACTT_ReleaseActionTrackSession(h);
  const auto buffers = sender_.Buffers();
  ASSERT_EQ(buffers.size(), 6u);
  // The first five carried one file, set aside; the sixth the other.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(buffers[i], buffers[0]);
  // With the script used up the default 200 "OK" applies, so the second file goes at its first
  // try.
  EXPECT_NE(buffers[5], buffers[0]);
  EXPECT_EQ(AsideCount(), 1u);
  struct stat st;
  ASSERT_EQ(stat((folder_ / "aside").c_str(), &st), 0);
  // The folder for set-aside files is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ActionTrack, WithoutSenderFilesStayAndEmptyFilesGo) {
  // Handles made from here on have no sender at all; sender_ stays idle, which the last check
  // confirms.
  TVSetActionSender(nullptr);
  ACTT_SendAction(1, 0, nullptr);
  ASSERT_EQ(ACTT_FireOffData(), 1);
  // An action file with the table but no row.
  ASSERT_EQ(Sql(folder_ / "action90.data", "Create table Track(ProductID INTEGER, Version)"), 0);
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(folder_ / "action90.data") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A store without rows goes even though nothing can be sent, as there is no event to lose.
  EXPECT_FALSE(fs::exists(folder_ / "action90.data"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past five 10-60 ms waits
  ACTT_ReleaseActionTrackSession(h);
  // Attempts without a sender do not count towards setting a file aside, however many there are.
  EXPECT_EQ(ActionFiles().size(), 1u);  // never deleted without an answer, never set aside
  EXPECT_EQ(AsideCount(), 0u);
  EXPECT_TRUE(sender_.Buffers().empty());
}

TEST_F(ActionTrack, ReleaseDuringASendStopsItAndEndsTheThread) {
  ACTT_SendAction(1, 1, "x");
  ASSERT_EQ(ACTT_FireOffData(), 1);
  sender_.Script({{true, 200, "OK", true}});
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  // Makes sure that the release below falls into a running Send and not before it.
  ASSERT_TRUE(sender_.WaitHanging());
  EXPECT_EQ(ACTT_WakeUp(h), 0);  // one already runs
  EXPECT_TRUE(TVUploadRunningForTest(h));
  // The hanging Send has no time limit of its own, so this returns only if the release calls Stop
  // on the sender.
  ACTT_ReleaseActionTrackSession(h);  // returns only after the thread has ended
  EXPECT_EQ(ActionFiles().size(), 1u);  // not acknowledged: kept
  EXPECT_EQ(ACTT_WakeUp(nullptr), kTVFail);
}

// 500 damaged stores: flipped bytes, cut files, huge lengths, wrong column types, a missing
// table, garbage. None crashes; whatever is sent decodes.
TEST_F(ActionTrack, DamagedStoresAreRefusedWithoutACrash) {
  TVSetUploadWaitForTest(1);
  const uint8_t data[30] = {1, 2, 3};
  for (int i = 0; i < 12; ++i) ACTT_SendAction(100 + i, sizeof(data), data);
  ASSERT_EQ(ACTT_FireOffData(), 1);
  const fs::path good = ActionFiles().at(0);
  const fs::path model = dir_ / "model.data";
  // Moved out of the action folder, so the intact store is not uploaded and serves as the source
  // of each copy.
  fs::rename(good, model);
  // The fixed seed repeats the same sequence of numbers, so a failure can be reproduced.
  std::mt19937 rng(114);
  // The wrong values range from absurd to nearly right: Length = 29 is only one less than the 30
  // bytes stored.
  const char *statements[] = {
      "update Track set Length = 1000000000", "update Track set Length = -5", "update Track set Version = 12",
      "update Track set Binary = 'text'",     "update Track set ProductID = 'x'", "update Track set TimeStamp = 1.5",
      "drop table Track",                     "update Track set Length = 29",  "update Track set Binary = NULL"};
  for (int i = 0; i < 500; ++i) {
    const fs::path f = folder_ / ("action" + std::to_string(1000 + i) + ".data");
    fs::copy_file(model, f);
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      // The statement itself must succeed, or the file would stay undamaged and test nothing.
      ASSERT_GE(Sql(f, statements[rng() % std::size(statements)]), 0);
    } else if (kind == 1) {
      // Opening for reading and writing keeps the content, so only the bytes put below change.
      std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
      const auto size = fs::file_size(f);
      // The bound is drawn at each pass and lies between 1 and 20, so at least one byte is
      // written.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 20); ++k) {
        s.seekp(static_cast<std::streamoff>(rng() % size));
        s.put(static_cast<char>(rng()));
      }
    } else if (kind == 2) {
      // The remainder is below the old size, so the file gets shorter and may end up empty.
      fs::resize_file(f, rng() % fs::file_size(f));
    } else {
      // Replaces the content with up to 2999 copies of one byte, possibly none.
      std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(rng() % 3000, static_cast<char>(rng()));
    }
  }
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  const size_t header = TVHeaderBytesForTest(h).size();
  // A plain expectation, so that the handle is released even when the time runs out.
  EXPECT_TRUE(WaitDrained(120));
  ACTT_ReleaseActionTrackSession(h);
  for (const auto &b : sender_.Buffers()) {
    std::vector<AtDecoded> events;
    EXPECT_TRUE(AtDecode(std::vector<uint8_t>(b.begin() + header, b.end()), &events));
    // The limit applied when recording must hold for rows read back from damaged files too.
    for (const AtDecoded &e : events) EXPECT_LE(e.data.size(), kTVMaxEventBytes);
  }
}


// The upload over the transfer functions to a loopback HTTPS tracking service.
class ActionTrackHttps : public ActionTrack {
 protected:
  void SetUp() override {
    // Runs first because it makes dir_, where the CA file goes. It also installs the scripted
    // sender, which is replaced at the end of this setup.
    ActionTrack::SetUp();
    ASSERT_TRUE(ca_.ok());
    ASSERT_TRUE(ca_.WriteCaPem((dir_ / "ca.pem").string()));
    // Lets the client accept the loopback server's certificate, which this test's own CA signs.
    FtSetTrustedCaFile((dir_ / "ca.pem").string());
    TVSetTransferLookupForTest(&TVLinkedTransferFunction);
    server_ = std::make_unique<loopback::Server>(ca_.ServerContext());
    ASSERT_TRUE(server_->ok());
    SetHostPort(server_->port());
    transfer_ = TVMakeTransferActionSender();
    TVSetActionSender(transfer_.get());
  }
  void TearDown() override {
    server_.reset();
    TVSetTransferLookupForTest(nullptr);
    FtSetTrustedCaFile("");
    // Clears the global sender pointer while transfer_ still exists; the member is destroyed only
    // afterwards with the fixture.
    ActionTrack::TearDown();
  }
  static void SetHostPort(int port) {
    vWriteUserINIString(L"ActionTrack", L"Host", (L"127.0.0.1:" + std::to_wstring(port)).c_str());
  }
  bool WaitRequests(size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_->RequestCount() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counts once more, so a request that came in just as the time ran out is still seen.
    return server_->RequestCount() >= n;
  }

  loopback::TestCa ca_;
  std::unique_ptr<loopback::Server> server_;
  std::unique_ptr<ITVActionSender> transfer_;
};

TEST_F(ActionTrackHttps, TwoHundredEventsArriveOnceAndAcknowledgedFilesGo) {
  server_->SetAnswer(loopback::Answer::Make(200, "OK"));
  EXPECT_EQ(TVTrackingHost(), L"127.0.0.1:" + std::to_wstring(server_->port()));
  TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> header = TVHeaderBytesForTest(h);
  const std::vector<AtWant> wants = AtRecordTwoHundred(h);
  ASSERT_TRUE(WaitDrained());
  ACTT_ReleaseActionTrackSession(h);
  std::vector<std::vector<uint8_t>> bodies;
  // Read after the release, so no request can be added during the loop.
  for (const loopback::Request &r : server_->Requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/OvaExchangeServer.asp");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    bodies.emplace_back(r.body.begin(), r.body.end());
  }
  // The first upload of the install carries the per-install id in its header block.
  ASSERT_EQ(header.size(), 80u);
  // Repeated uploads would show up as surplus events here, so this also proves that each file was
  // sent just once.
  AtExpectEveryEventOnce(bodies, header, wants);
  EXPECT_EQ(AsideCount(), 0u);
}

// 500, a stalled answer, a connection closed midway, a reset and no service at all: the file is
// never deleted, and releasing the handle ends a stalled upload at once.
TEST_F(ActionTrackHttps, FailedExchangesKeepTheFile) {
  TVSetUploadWaitForTest(2000);  // one attempt within the test's wait
  loopback::Answer stalled = loopback::Answer::Make(200, "OK");
  // Far longer than the five seconds allowed for the release, so waiting out the stall would fail
  // the test.
  stalled.stall_ms = 60000;
  loopback::Answer closed = loopback::Answer::Make(200, "OK and more");
  // Cuts the connection after two bytes of the body. What has arrived reads "OK", exactly the
  // acknowledgement, so the sender must notice that the answer is incomplete.
  closed.close_after = static_cast<int64_t>(closed.head.size()) + 2;
  loopback::Answer reset;
  reset.reset = true;
  const struct {
    const char *name;
    loopback::Answer answer;
    bool listening;
  } cases[] = {{"500", loopback::Answer::Make(500, "OK"), true},
               {"stalled", stalled, true},
               {"closed", closed, true},
               {"reset", reset, true},
               {"no service", {}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves its file behind on purpose; it is removed so that the next case again
    // expects exactly one.
    for (const fs::path &f : ActionFiles()) fs::remove(f);
    server_ = std::make_unique<loopback::Server>(ca_.ServerContext());
    ASSERT_TRUE(server_->ok());
    server_->SetAnswer(c.answer);
    SetHostPort(c.listening ? server_->port() : loopback::UnusedPort());
    // Destroys the previous sender while the global pointer still names it until the next line.
    // This needs the earlier handle to be released already, as it is at the end of each pass.
    transfer_ = TVMakeTransferActionSender();  // a stopped sender sends nothing more
    TVSetActionSender(transfer_.get());
    ACTT_SendAction(7, 1, "s");
    ASSERT_EQ(ACTT_FireOffData(), 1);
    TVACTT_tagActionTrack *h = ACTT_CreateActionTrackSession();
    ASSERT_NE(h, nullptr);
    // Without a service no request can arrive, so there is nothing to wait for.
    if (c.listening) {
      ASSERT_TRUE(WaitRequests(1));
    }
    // Time for the answer to be handled, yet well below the 2000 ms wait, so no second attempt
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    ACTT_ReleaseActionTrackSession(h);
    // Covers both states the thread may be in: blocked in a stalled exchange or waiting for its
    // next attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ActionFiles().size(), 1u);
    EXPECT_EQ(AsideCount(), 0u);
  }
}


// The lookup is a plain function pointer and cannot carry state, so a global switches the gap on
// and off.
bool g_at_hide_content = false;
void *AtLookup(const char *name) {
  if (g_at_hide_content && std::strcmp(name, "SetContent") == 0) return nullptr;
  return TVLinkedTransferFunction(name);
}

// A sender stopped before it sends, a bundle without one of its eight functions and a host
// that cannot be parsed: the send fails and the service hears nothing.
TEST_F(ActionTrackHttps, AStoppedOrIncompleteSenderContactsNothing) {
  server_->SetAnswer(loopback::Answer::Make(200, "OK"));
  const uint8_t bytes[3] = {1, 2, 3};
  // Values that no good answer gives, so the checks show that Send really filled both in.
  int status = -1;
  std::string body = "x";
  // Shows that server, certificate and host work, so the failures below come from the condition
  // under test.
  ASSERT_TRUE(transfer_->Send(bytes, sizeof(bytes), &status, &body));  // the setup works
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "OK");
  ASSERT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(server_->Requests()[0].body, std::string("\x01\x02\x03"));

  std::unique_ptr<ITVActionSender> stopped = TVMakeTransferActionSender();
  // Stopped before its first send: the sender has to remember this, as there is no exchange to
  // interrupt.
  stopped->Stop();
  EXPECT_FALSE(stopped->Send(bytes, sizeof(bytes), &status, &body));

  TVSetTransferLookupForTest(&AtLookup);
  g_at_hide_content = true;
  EXPECT_FALSE(TVMakeTransferActionSender()->Send(bytes, sizeof(bytes), &status, &body));
  // Undone before the next check, so that a missing function cannot be the cause of its failure.
  g_at_hide_content = false;
  TVSetTransferLookupForTest(&TVLinkedTransferFunction);

  vWriteUserINIString(L"ActionTrack", L"Host", L"");
  EXPECT_FALSE(TVMakeTransferActionSender()->Send(bytes, sizeof(bytes), &status, &body));
  // Still the one request of the working send at the top.
  EXPECT_EQ(server_->RequestCount(), 1u);
}

}  // namespace
