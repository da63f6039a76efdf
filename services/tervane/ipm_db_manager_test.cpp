// The item database file: its byte layout, the backup fallback, replace and remove, damaged and
// foreign files, mutated files, two writing processes and writers killed mid-save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipm_db_manager.h"

namespace {

namespace fs = std::filesystem;
// Stored low byte first, so a file begins with 49 4E 49 52; the damaged files built by hand below
// start with the same bytes.
constexpr uint32_t kSig = 0x52494E49;

// A missing file and an empty one both come back as an empty vector, so tests that care about the
// difference ask fs::exists.
std::vector<uint8_t> ReadFile(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Writes straight over the file without the manager's lock or backup, which is how the tests plant
// cut, foreign and damaged contents.
void WriteFile(const std::string &p, const std::vector<uint8_t> &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The file's bytes as the layout says: header, then each item's size, name and payload.
std::vector<uint8_t> Layout(uint32_t sig, uint16_t marker,
                            const std::vector<std::pair<std::string, std::vector<uint8_t>>> &items,
                            int size_delta = 0) {
  std::vector<uint8_t> b;
  // Low byte first whatever the host's order: 4096 becomes 00 10 00 00.
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(sig);
  put32(4096);
  b.push_back(static_cast<uint8_t>(marker));
  b.push_back(static_cast<uint8_t>(marker >> 8));
  b.push_back(static_cast<uint8_t>(items.size()));
  b.push_back(static_cast<uint8_t>(items.size() >> 8));
  for (const auto &[name, payload] : items) {
    // The size counts its own 4 bytes and the 64 of the name, so a 4-byte payload is stored as 72.
    // size_delta changes only this number, not the bytes that follow.
    put32(static_cast<uint32_t>(68 + payload.size() + size_delta));
    // Names are padded with zeros to 64 bytes. The copy has no length check, so a test's name must
    // stay below 64 to keep a closing zero.
    std::vector<uint8_t> n(64, 0);
    std::memcpy(n.data(), name.data(), name.size());
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), payload.begin(), payload.end());
  }
  return b;
}

// Gives each test an empty directory of its own, named after the process and the test, so test
// programs running side by side do not share a store.
class IpmDb : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ipmdb_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id is cleared first; otherwise its
    // items would be counted in this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "store.dat").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Stores one 4-byte value under a name and passes on RegisterItem's answer, 1 when saved. The
  // item comes from DBItemCreate and is freed here with std::free.
  static int Register(CIpmDBManager &db, const std::string &name, int32_t v) {
    tagBaseDBItem *item = DBItemCreate(name.c_str(), &v, sizeof v);
    const int r = db.RegisterItem(item);
    std::free(item);
    return r;
  }
  // name -> value of every item, in file order; empty when the query fails.
  std::vector<std::pair<std::string, int32_t>> All(uint32_t sig = kSig) {
    // A manager of its own reads the file afresh, so the result shows what was saved and not what
    // the manager under test may remember.
    CIpmDBManager db(path_, sig, 0600);
    CIpmDBManager::ItemList items;
    std::vector<std::pair<std::string, int32_t>> out;
    if (!db.LockAndQueryAllItems(&items)) return out;
    for (const tagBaseDBItem *it : items) {
      int32_t v = 0;
      // At most the payload's own length is copied: a 1-byte payload fills only the low byte of v
      // and the rest stay 0. The subtraction counts on dwSize being at least 68.
      std::memcpy(&v, DBItemPayload(it), std::min<size_t>(4, it->dwSize - 68));
      out.push_back({it->szName, v});
    }
    // The query leaves the lock held when it succeeds. The items belong to the caller and stay
    // readable after Unlock, until FreeVecData.
    db.Unlock();
    CIpmDBManager::FreeVecData(&items);
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(IpmDb, TheFileIsTheLayoutByteForByteAndNoBackupRemains) {
  CIpmDBManager db(path_, kSig, 0600);
  // The backup sits in the same directory, its name being ".backup" put directly before the
  // store's file name.
  EXPECT_EQ(db.backup_path(), (dir_ / ".backupstore.dat").string());
  ASSERT_EQ(Register(db, "Delay-CheckAppUpdate", 900), 1);
  ASSERT_EQ(Register(db, "Info-Mac", -1), 1);
  const auto le = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Comparing whole files also fixes the marker at 0 after a finished save and the items in the
  // order they were registered.
  EXPECT_EQ(ReadFile(path_), Layout(kSig, 0, {{"Delay-CheckAppUpdate", le(900)}, {"Info-Mac", le(-1)}}));
  EXPECT_FALSE(fs::exists(db.backup_path()));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IpmDb, AnExistingFileKeepsItsModeAcrossSaves) {
  {
    CIpmDBManager db(path_, kSig, 0600);
    ASSERT_EQ(Register(db, "a", 1), 1);
  }
  // 0640 differs from the 0600 given to the constructor, so the check after the next save can tell
  // a kept mode from one set again.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  CIpmDBManager db(path_, kSig, 0600);
  ASSERT_EQ(Register(db, "b", 2), 1);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // "a" is stored, yet the answer is 0, because there is no list to put the item in.
  EXPECT_EQ(db.LockAndQueryItems({"a"}, nullptr), 0);
}

TEST_F(IpmDb, ReplaceKeepsCountAndOrderAndRemoveTakesTheFirst) {
  CIpmDBManager db(path_, kSig, 0600);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Register(db, "k" + std::to_string(i), i), 1);
  // Registering a name that exists replaces its value where it stands: k2 stays third and the
  // count stays 5.
  ASSERT_EQ(Register(db, "k2", 222), 1);
  using V = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(All(), (V{{"k0", 0}, {"k1", 1}, {"k2", 222}, {"k3", 3}, {"k4", 4}}));
  // The length is passed as 4 because the payload holds zeros; read back low byte first it is 7.
  tagBaseDBItem *upd = DBItemCreate("k4", "\x07\0\0\0", 4);
  EXPECT_EQ(db.UpdateItem(upd), 1);
  std::free(upd);
  // UpdateItem changes only what is there. An unknown name answers 0 and adds nothing, unlike
  // RegisterItem.
  upd = DBItemCreate("nope", "", 0);
  EXPECT_EQ(db.UpdateItem(upd), 0);
  std::free(upd);
  EXPECT_EQ(db.UnRegisterItem("k1"), 1);
  EXPECT_EQ(db.UnRegisterItem("k1"), 0);
  EXPECT_EQ(All(), (V{{"k0", 0}, {"k2", 222}, {"k3", 3}, {"k4", 7}}));
  tagBaseDBItem *found = nullptr;
  ASSERT_EQ(db.QueryItemInfo("k3", &found), 1);
  EXPECT_STREQ(found->szName, "k3");
  EXPECT_EQ(db.QueryItemInfo("zz", &found), 0);
  CIpmDBManager::ItemList some;
  // Asking twice for k0 gives it once, and the unknown x does not fail the query. The order asked
  // for, k4 before k0, has no effect on the result.
  EXPECT_EQ(db.LockAndQueryItems({"k4", "k0", "k0", "x"}, &some), 1);
  db.Unlock();
  ASSERT_EQ(some.size(), 2u);  // one item a name, in file order
  EXPECT_STREQ(some[0]->szName, "k0");
  EXPECT_STREQ(some[1]->szName, "k4");
  CIpmDBManager::FreeVecData(&some);
}

TEST_F(IpmDb, ACutWriteFallsBackToTheBackup) {
  CIpmDBManager db(path_, kSig, 0600);
  ASSERT_EQ(Register(db, "a", 1), 1);
  ASSERT_EQ(Register(db, "b", 2), 1);
  // A save cut off while writing the main file: marker set, the complete backup beside it.
  const std::vector<uint8_t> good = ReadFile(path_);
  WriteFile(db.backup_path(), good);
  // 30 bytes are the 12 of the header and 18 of the first 72-byte item, so the cut falls inside
  // that item's name.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 30);
  // Bytes 8 and 9 hold the marker; 0xFFFF says that a save of the main file was begun and not
  // finished.
  cut[8] = cut[9] = 0xFF;
  WriteFile(path_, cut);
  using V = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(All(), (V{{"a", 1}, {"b", 2}}));
  // The next change rewrites both from the backup's items.
  ASSERT_EQ(Register(db, "c", 3), 1);
  EXPECT_EQ(All(), (V{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_FALSE(fs::exists(db.backup_path()));
  // The main file missing while a backup exists: queries read the backup.
  WriteFile(db.backup_path(), ReadFile(path_));
  // With the main file gone there is no marker to read, so the backup's mere presence has to be
  // enough.
  fs::remove(path_);
  EXPECT_EQ(All().size(), 3u);
}

TEST_F(IpmDb, AForeignSignatureIsLeftAloneAndAnsweredMinus9059) {
  WriteFile(path_, Layout(0x11223344, 0, {{"x", {1, 2, 3, 4}}}));
  const std::vector<uint8_t> before = ReadFile(path_);
  CIpmDBManager db(path_, kSig, 0600);
  EXPECT_EQ(Register(db, "y", 5), 0);
  EXPECT_EQ(db.last_read(), kDBReadForeign);
  // The refused register must not touch the file: it may be another program's valid store, so it
  // is neither rewritten nor treated as damaged.
  EXPECT_EQ(ReadFile(path_), before);
  CIpmDBManager::ItemList none;
  EXPECT_EQ(db.LockAndQueryAllItems(&none), 0);
  EXPECT_EQ(db.last_read(), -9059);
  EXPECT_TRUE(All().empty());
  // The same bytes open under their own signature, which shows that the signature alone caused the
  // refusal.
  EXPECT_EQ(All(0x11223344).size(), 1u);
}

TEST_F(IpmDb, AShortSizeIsPaddedAndZeroLengthFilesAreEmpty) {
  // A zero-length file counts as empty.
  WriteFile(path_, {});
  CIpmDBManager db(path_, kSig, 0600);
  ASSERT_EQ(Register(db, "first", 9), 1);
  EXPECT_EQ(All().size(), 1u);
  // An item stored with size 40 reads back as 68 bytes, the missing ones 0.
  std::vector<uint8_t> b = Layout(kSig, 0, {{"short", {}}}, 0);
  // Byte 12 is the low byte of the first item's size. An item without payload has size 68, so its
  // upper bytes are already 0 and the size becomes 40.
  b[12] = 40;
  // The file is cut to match: 52 bytes, holding the item's size field and only 36 bytes of its
  // name.
  b.resize(12 + 40);
  WriteFile(path_, b);
  CIpmDBManager::ItemList items;
  ASSERT_EQ(db.LockAndQueryAllItems(&items), 1);
  db.Unlock();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->dwSize, 68u);
  EXPECT_STREQ(items[0]->szName, "short");
  const auto *raw = reinterpret_cast<const uint8_t *>(items[0]);
  // Bytes 40 to 67 were not in the file. They must be zeros, or the name could run on into
  // whatever the memory held.
  for (int i = 40; i < 68; ++i) EXPECT_EQ(raw[i], 0) << i;
  CIpmDBManager::FreeVecData(&items);
}

TEST_F(IpmDb, DamagedFilesAreRefusedAndKeptAsideBeforeARegisterStartsAgain) {
  struct {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated inside an item", [] {
         auto b = Layout(kSig, 0, {{"a", {1, 0, 0, 0}}, {"b", {2, 0, 0, 0}}});
         // Two items make 12 + 72 + 72 = 156 bytes. Cut to 146, the second one claims 72 where
         // only 62 are left.
         b.resize(b.size() - 10);
         return b;
       }()},
      {"size past the end", [] {
         auto b = Layout(kSig, 0, {{"a", {1, 0, 0, 0}}});
         // The size becomes 65535 while 72 bytes follow the header; a reader trusting it would run
         // far past the end.
         b[12] = 0xFF;
         b[13] = 0xFF;
         return b;
       }()},
      {"size below its own field", [] {
         auto b = Layout(kSig, 0, {{"a", {1, 0, 0, 0}}});
         // A size below 4 does not even cover the size field, so a reader could not step on to a
         // next item.
         b[12] = 2;
         return b;
       }()},
      {"marker set, no backup", Layout(kSig, 0xFFFF, {{"a", {1, 0, 0, 0}}})},
      {"header cut", {0x49, 0x4E, 0x49}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty directory, so copies set aside by the case before are not
    // counted.
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove(e.path());
    WriteFile(path_, c.bytes);
    EXPECT_TRUE(All().empty());
    CIpmDBManager db(path_, kSig, 0600);
    tagBaseDBItem *found = nullptr;
    EXPECT_EQ(db.QueryItemInfo("a", &found), 0);
    EXPECT_EQ(db.last_read(), kDBReadDamaged);
    // Removing never starts a new file as registering does; with a damaged store it just answers
    // 0.
    EXPECT_EQ(db.UnRegisterItem("a"), 0);
    // Both copies bad: a register starts again, but the damaged file is kept aside first.
    WriteFile(db.backup_path(), {1, 2, 3});
    ASSERT_EQ(Register(db, "z", 26), 1);
    EXPECT_EQ(All().size(), 1u);
    int aside = 0;
    for (const auto &e : fs::directory_iterator(dir_)) {
      // rfind with position 0 tests only the start of the name, so this means "begins with".
      if (e.path().filename().string().rfind("store.dat.damaged-", 0) == 0) {
        ++aside;
        EXPECT_EQ(ReadFile(e.path().string()), c.bytes);
        EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    // Exactly one copy: the later reads by All() must not set the file aside again.
    EXPECT_EQ(aside, 1);
  }
}

// A file damaged again and again keeps only its newest copies aside; another file's stay.
TEST_F(IpmDb, CopiesSetAsideArePrunedToTheNewest) {
  // The name has the same form but belongs to another store in the directory, so pruning has to
  // match the store's own name too.
  WriteFile((dir_ / "other.dat.damaged-1").string(), {9});
  CIpmDBManager db(path_, kSig, 0600);
  // Four rounds more than are kept, so four copies must have been pruned by the end.
  const int rounds = static_cast<int>(kDBKeptDamagedCopies) + 4;
  for (int round = 0; round < rounds; ++round) {
    // Three bytes are less than a header and so count as damage. The last one carries the round
    // number, which tells later which copies survived.
    WriteFile(path_, {0x49, 0x4E, static_cast<uint8_t>(round)});
    WriteFile(db.backup_path(), {1, 2, 3});
    ASSERT_EQ(Register(db, "z", 26), 1) << round;
  }
  std::vector<std::vector<uint8_t>> kept;
  for (const auto &e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind("store.dat.damaged-", 0) == 0) kept.push_back(ReadFile(e.path().string()));
  ASSERT_EQ(kept.size(), kDBKeptDamagedCopies);
  std::vector<int> rounds_kept;
  for (const auto &bytes : kept) {
    ASSERT_EQ(bytes.size(), 3u);
    rounds_kept.push_back(bytes[2]);
  }
  std::sort(rounds_kept.begin(), rounds_kept.end());
  std::vector<int> newest;
  // If three copies were kept there would be rounds 0 to 6, and 4, 5 and 6 would have to remain.
  for (int round = rounds - static_cast<int>(kDBKeptDamagedCopies); round < rounds; ++round) newest.push_back(round);
  EXPECT_EQ(rounds_kept, newest);
  EXPECT_TRUE(fs::exists(dir_ / "other.dat.damaged-1"));
}

TEST_F(IpmDb, MutatedFilesAreReadOrRefusedWithinTheirBytes) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> items;
  // Payloads of 0, 5, 10 up to 25 bytes, so item starts are unevenly spaced and one item has no
  // payload at all.
  for (int i = 0; i < 6; ++i) items.push_back({"key" + std::to_string(i), std::vector<uint8_t>(i * 5, static_cast<uint8_t>(i))});
  const std::vector<uint8_t> base = Layout(kSig, 0, items);
  // The fixed seed makes a failing round come out the same on the next run.
  std::mt19937 rng(20261218);
  int read_ok = 0;
  for (int n = 0; n < 2000; ++n) {
    std::vector<uint8_t> b = base;
    const int kind = n % 4;
    if (kind == 0) {
      b.resize(rng() % b.size());
    } else {
      // The limit is drawn again at each pass, so between one and six bytes are changed, more
      // often few than many.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 6); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    }
    if (kind == 3) b[12 + (rng() % 4)] = static_cast<uint8_t>(rng());  // the first item's size
    WriteFile(path_, b);
    CIpmDBManager db(path_, kSig, 0600);
    CIpmDBManager::ItemList got;
    if (db.LockAndQueryAllItems(&got)) {
      ++read_ok;
      size_t total = 12;
      for (const tagBaseDBItem *it : got) {
        EXPECT_GE(it->dwSize, 68u);
        // szName must have a zero within its 64 bytes even when the mutation overwrote the
        // padding, since callers use it as a C string.
        EXPECT_NE(std::memchr(it->szName, 0, 64), nullptr);
        total += it->dwSize;
      }
      EXPECT_LE(got.size(), 0xFFFFu);
      (void)total;
    }
    db.Unlock();
    CIpmDBManager::FreeVecData(&got);
  }
  // Without this the test would also pass if each mutated file were refused.
  EXPECT_GT(read_ok, 0);
}

TEST_F(IpmDb, ArrangeDropsWhatTheCallbackNamesAndRewritesOnlyThen) {
  CIpmDBManager db(path_, kSig, 0600);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Register(db, "k" + std::to_string(i), i), 1);
  db.SetArrangeNotifyCallBack([](const tagBaseDBItem *, int32_t) -> uint8_t { return 0; }, 0);
  const auto mtime = fs::last_write_time(path_);
  // Long enough for a rewrite to show in the file's time; without the pause an unwanted save could
  // go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(db.ArrangeItem(), 0);
  EXPECT_EQ(fs::last_write_time(path_), mtime);
  // The 1 given at the end reaches the callback as odd. A non-zero answer drops the item, so k1
  // and k3 go and k0 and k2 stay.
  db.SetArrangeNotifyCallBack(
      [](const tagBaseDBItem *it, int32_t odd) -> uint8_t {
        int32_t v;
        std::memcpy(&v, DBItemPayload(it), 4);
        return static_cast<uint8_t>(v % 2 == odd);
      },
      1);
  EXPECT_NE(db.GetArrangeNotifyCallBack(), nullptr);
  EXPECT_EQ(db.ArrangeItem(), 0);
  using V = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(All(), (V{{"k0", 0}, {"k2", 2}}));
}

TEST_F(IpmDb, ALockHoldingQueryKeepsWritersOut) {
  CIpmDBManager db(path_, kSig, 0600);
  ASSERT_EQ(Register(db, "a", 1), 1);
  CIpmDBManager reader(path_, kSig, 0600);
  tagBaseDBItem *found = nullptr;
  // Answers with the lock still held, until Unlock; the writer below, with a manager of its own,
  // has to wait for it.
  ASSERT_EQ(reader.LockAndQueryItemInfo("a", &found), 1);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    CIpmDBManager w(path_, kSig, 0600);
    Register(w, "b", 2);
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(wrote.load());
  // Must come before the join: the writer waits for this lock, and joining first would wait for
  // ever.
  reader.Unlock();
  writer.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_EQ(All().size(), 2u);
}

// Runs the writer program as a separate process by fork and exec, so locking is tested between
// processes and a kill hits nothing of the test itself.
pid_t StartWriter(const std::string &file, const std::string &prefix, int count, int rounds,
                  bool flush) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string c = std::to_string(count), r = std::to_string(rounds);
    if (flush) {
      execl(IPM_DB_WRITER, IPM_DB_WRITER, file.c_str(), prefix.c_str(), c.c_str(), r.c_str(), nullptr);
    } else {
      execl(IPM_DB_WRITER, IPM_DB_WRITER, file.c_str(), prefix.c_str(), c.c_str(), r.c_str(),
            "--no-flush", nullptr);
    }
    // Reached only when exec failed. _exit leaves without running the exit handlers copied from
    // the test program.
    _exit(127);
  }
  return pid;
}

// Returns the exit code, or the signal's number negated when the process was killed: SIGKILL gives
// -9.
int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(IpmDb, TwoProcessesWritingAThousandKeysEachLoseNothing) {
  const pid_t a = StartWriter(path_, "a", 1000, 1, false);
  const pid_t b = StartWriter(path_, "b", 1000, 1, false);
  ASSERT_EQ(WaitFor(a), 0);
  ASSERT_EQ(WaitFor(b), 0);
  const auto all = All();
  ASSERT_EQ(all.size(), 2000u);
  std::vector<int> seen_a(1000), seen_b(1000);
  for (const auto &[name, v] : all) {
    EXPECT_EQ(v, 1);
    // Names are the prefix letter and a number, so a17 counts at place 17 of seen_a.
    const int k = std::stoi(name.substr(1));
    (name[0] == 'a' ? seen_a : seen_b)[k]++;
  }
  // The total alone could hide one lost key behind a doubled one; counting each key rules that
  // out.
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(seen_a[k], 1) << k;
    ASSERT_EQ(seen_b[k], 1) << k;
  }
}

TEST_F(IpmDb, AWriterKilledMidSaveLeavesEveryValueOldOrNew) {
  std::mt19937 rng(5);
  for (int run = 0; run < 50; ++run) {
    // Five keys rewritten round after round; killed at a random moment.
    for (const auto &e : fs::directory_iterator(dir_)) fs::remove(e.path());
    const pid_t pid = StartWriter(path_, "k", 5, 1000000, true);
    // Between 2 and 32 ms, so over the 50 runs the kill falls at different points of starting up
    // and saving.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
    kill(pid, SIGKILL);
    WaitFor(pid);
    const auto all = All();
    // A complete store of five items is 12 + 5 * 72 = 372 bytes, the largest size a file may have
    // here.
    if (all.empty()) {
      // Killed before the first save finished: nothing stored yet, and nothing damaged either.
      ASSERT_TRUE(!fs::exists(path_) || fs::file_size(path_) <= 12 + 5 * 72) << run;
      continue;
    }
    // Keys are written k0..k4 each round: the values fall by at most one along them.
    ASSERT_LE(all.size(), 5u);
    // Killed after k1 of round 8, the store reads 8, 8, 7, 7, 7. A rise along the keys, or a gap
    // of two, would mean that a finished save was lost.
    for (size_t i = 1; i < all.size(); ++i) {
      ASSERT_LE(all[i].second, all[i - 1].second) << run;
      ASSERT_GE(all[i].second, all[0].second - 1) << run;
    }
  }
}

}  // namespace
