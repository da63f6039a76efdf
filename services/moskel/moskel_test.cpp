// moskel bound in application folders made for each case: a copy of the library in
// Contents/Frameworks and, where a case wants one, a services bundle in Contents/dylib.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "coptex.h"
#include "moskel.h"

// Lays out a temporary application folder for each binding and switch case, loads the copied
// library by path and calls its exports through dlsym. Two views of the result are compared: the
// library's own count of bind attempts, and counters kept by a probe bundle, which record
// connects, disconnects and the identity received. Order matters throughout, since a copy binds at
// its first forwarded call, so flags, identity and files are set up before it. The lock cases
// drive COptex directly from threads, and the loading case spawns a separate process to see which
// bundle files get opened.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// mkdtemp overwrites the six X characters in the string's own buffer, so the string returned is
// the real folder name.
fs::path MkTempDir() {
  std::string t = (fs::temp_directory_path() / "moskel_test_XXXXXX").string();
  if (!mkdtemp(t.data())) ADD_FAILURE() << "mkdtemp";
  return t;
}

// One application folder with its own copy of moskel, loaded by path.
struct MkFolder {
  fs::path root;
  void *lib = nullptr;

  // Each folder gets its own file of the library, which the loader treats as a separate library
  // with separate globals, so bind state and attempt count start fresh per case. The dylib folder
  // is made even without a bundle, so one can be put there later.
  explicit MkFolder(const char *bundle = nullptr, const char *frameworks = "Frameworks") {
    root = MkTempDir();
    fs::create_directories(root / "Contents" / frameworks);
    fs::create_directories(root / "Contents" / "dylib");
    fs::copy_file(MOSKEL_LIB, root / "Contents" / frameworks / "libmoskel.so");
    if (bundle) PutBundle(bundle);
  }
  ~MkFolder() {
    // The copies stay loaded (moskel never releases the bundle); only the files go.
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, which a destructor
    // must not do.
    fs::remove_all(root, ec);
  }
  // Whatever the source file is called, it lands under the one name the cases use for the bundle.
  void PutBundle(const char *bundle) {
    fs::copy_file(bundle, root / "Contents" / "dylib" / "tervane.bundle", fs::copy_options::overwrite_existing);
  }
  // Separate from the constructor so that a case can prepare the bundle first, and because
  // ASSERT_NE needs a function returning void.
  void Load(const char *frameworks = "Frameworks") {
    // RTLD_LOCAL keeps this copy's exports out of the global scope, so several copies in one test
    // process do not resolve to each other.
    lib = dlopen((root / "Contents" / frameworks / "libmoskel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
  }
  template <typename Fn>
  Fn Sym(const char *name) {
    void *p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<Fn>(p);
  }
  template <typename Fn>
  Fn Bundle(const char *name) {
    // Looked up in the copy moskel loaded; moskel's own reference keeps it loaded.
    void *b = dlopen((root / "Contents" / "dylib" / "tervane.bundle").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a bundle that is already loaded, so this lookup also
    // checks that binding has happened.
    EXPECT_NE(b, nullptr) << "bundle not loaded";
    if (!b) return nullptr;
    void *p = dlsym(b, name);
    // Gives back the reference just taken. Otherwise each lookup would pin the bundle and the
    // unloading case could not see it go.
    dlclose(b);
    return reinterpret_cast<Fn>(p);
  }
  uint32_t Attempts() { return Sym<uint32_t (*)()>("MKIPM3_GetBindAttempts")(); }
};

// Name and signature come from the same token, so a lookup cannot pair one function's name with
// another's type. decltype does not evaluate its operand, so no link against the function is
// needed.
#define MK_SYM(folder, name) (folder).Sym<decltype(&name)>(#name)

// The id, version and language are the values expected back later: 233021 from the probe, and all
// three as text from the real bundle.
const MKIPM3_tagAppIdentity kMkIdentity = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                           233021, 0, "org.lumetta.test", "1.2.3.4", "en"};

TEST(MoskelBinding, AbsentBundleAnswersEveryFallbackAndRetriesEachCall) {
  MkFolder f;
  f.Load();
  // A recognisable non-null value: a fallback that cleared or set its out pointer would change it.
  char *text = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(MK_SYM(f, TVCU_CreateCuSession)(233021, "en", "1.0", 1), nullptr);
  EXPECT_EQ(MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(MK_SYM(f, TVCU_StopCheck)(nullptr), -1);
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 0);
  EXPECT_EQ(MK_SYM(f, TVCU_GetImportance)(nullptr), 0);
  EXPECT_EQ(MK_SYM(f, TVCU_GetContentURL)(nullptr, &text, 260), 0);
  EXPECT_EQ(MK_SYM(f, TVCU_IsNew)(nullptr), 0);
  EXPECT_EQ(MK_SYM(f, TVCU_AgeIt)(nullptr), -1);
  EXPECT_EQ(MK_SYM(f, TVCU_GetParam)(nullptr, 1, &text, 260), 0);
  EXPECT_EQ(text, reinterpret_cast<char *>(0x1));  // the fallback writes nothing
  MK_SYM(f, TVCU_ReleaseCuSession)(nullptr);
  EXPECT_EQ(MK_SYM(f, TVDL_DownloadFileSynch)(nullptr, nullptr), 0);
  EXPECT_EQ(MK_SYM(f, ACTT_SendAction)(1, 0, nullptr), -1);
  EXPECT_EQ(MK_SYM(f, ACTT_CreateActionTrackSession)(), nullptr);
  EXPECT_EQ(MK_SYM(f, URLC_Convert)(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(MK_SYM(f, TVPD_GetResult)(nullptr), 0);
  EXPECT_EQ(MK_SYM(f, TVPD_GetSubscribedEmail)(nullptr, &text), -1);
  // The void TVCU_ReleaseCuSession call counts too. A failed bind that was remembered would have
  // stopped the count at 1.
  EXPECT_EQ(f.Attempts(), 16u);  // one attempt per forwarded call

  // The bundle arrives: the next call binds and forwards, later calls do not bind again.
  f.PutBundle(MOSKEL_PROBE);
  // 7 is the probe's answer and differs from the fallback -1, so it proves the call was forwarded.
  EXPECT_EQ(MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr), 7);
  EXPECT_EQ(f.Attempts(), 17u);
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  // A function the bundle lacks keeps its fallback.
  EXPECT_EQ(MK_SYM(f, TVCU_StopCheck)(nullptr), -1);
  EXPECT_EQ(f.Attempts(), 17u);
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Connects")(), 1);
}

TEST(MoskelBinding, IdentityRecordReachesTheBundle) {
  {
    // A folder of its own, because the half without an identity binds this copy; the second half
    // needs one that is still unbound.
    MkFolder f(MOSKEL_PROBE);
    f.Load();
    MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr);
    EXPECT_EQ(f.Bundle<uint32_t (*)()>("Probe_IdentityAppId")(), 1u);  // the library's fallback
  }
  MkFolder f(MOSKEL_PROBE);
  f.Load();
  MK_SYM(f, MKIPM3_InitIpmLib)(&kMkIdentity);
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  EXPECT_EQ(f.Bundle<uint32_t (*)()>("Probe_IdentityAppId")(), 233021u);
}

TEST(MoskelBinding, MissingIdentityEntryStillBinds) {
  MkFolder f(MOSKEL_PROBE);
  // Opened before moskel does so: a later dlopen of the same file yields this same loaded copy, so
  // what is set here is what moskel meets.
  void *probe = dlopen((f.root / "Contents" / "dylib" / "tervane.bundle").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr);
  reinterpret_cast<void (*)(int)>(dlsym(probe, "Probe_HideInit"))(1);
  f.Load();
  MK_SYM(f, MKIPM3_InitIpmLib)(&kMkIdentity);
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  // 0 is neither the fallback id 1 nor 233021, so no identity of either kind arrived.
  EXPECT_EQ(f.Bundle<uint32_t (*)()>("Probe_IdentityAppId")(), 0u);  // never handed over
  dlclose(probe);
}

TEST(MoskelBinding, PathOfTheBufferSizeBindsNothing) {
  // The bundle's path at 1,023 bytes binds; at 1,024 it does not fit the buffer.
  for (const size_t length : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(length);
    fs::path base = MkTempDir();
    const size_t fixed = base.string().size() + std::strlen("/Contents/dylib/tervane.bundle");
    // Keeps the unsigned subtraction below from wrapping when the temporary folder's path is long.
    ASSERT_LT(fixed + 3, length);
    size_t left = length - fixed;  // filled with "/" + name folders
    fs::path deep = base;
    while (left > 0) {
      // Folder names stay at 200 characters or fewer, under the usual 255-byte limit for one name.
      const size_t part = std::min<size_t>(left - 1, 200);
      // With 202 left, taking 200 would leave 1, room for a slash but no name. Taking 199 leaves
      // 2, which the next round fills with a slash and one letter.
      const size_t take = left - 1 - part == 1 ? part - 1 : part;  // never leave a lone "/"
      deep /= std::string(take, 'd');
      left -= take + 1;
    }
    ASSERT_EQ((deep / "Contents/dylib/tervane.bundle").string().size(), length);
    fs::create_directories(deep / "Contents" / "Frameworks");
    fs::create_directories(deep / "Contents" / "dylib");
    fs::copy_file(MOSKEL_LIB, deep / "Contents" / "Frameworks" / "libmoskel.so");
    fs::copy_file(MOSKEL_PROBE, deep / "Contents" / "dylib" / "tervane.bundle");
    // The library's path is three bytes longer than the bundle's, so 1,026 or 1,027 bytes; loading
    // it has to work in both rounds.
    void *lib = dlopen((deep / "Contents" / "Frameworks" / "libmoskel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto available = reinterpret_cast<decltype(&TVCU_IsUpdateAvailable)>(dlsym(lib, "TVCU_IsUpdateAvailable"));
    EXPECT_EQ(available(nullptr), length < 1024 ? 1 : 0);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
}

TEST(MoskelBinding, OnlyTheFrameworksCopyBinds) {
  // The library's file elsewhere than Contents/Frameworks/libmoskel.so binds nothing.
  MkFolder f(MOSKEL_PROBE, "lib");
  f.Load("lib");
  EXPECT_EQ(MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr), -1);
  // The bundle is in its right place, so only the library's own folder can stop the bind, and each
  // call tries again.
  EXPECT_EQ(f.Attempts(), 2u);
}

TEST(MoskelBinding, RealServicesBundleBuildsTheIdentity) {
  const fs::path data = MkTempDir();
  // Set before anything binds, so code that reads XDG_DATA_HOME is sent to the temporary folder
  // instead of the user's own.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  MkFolder f(TERVANE_BUNDLE);
  f.Load();
  MK_SYM(f, MKIPM3_InitIpmLib)(&kMkIdentity);
  // bound: the bundle itself refuses a null session
  EXPECT_EQ(MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr), static_cast<int32_t>(0x80000008u));
  EXPECT_EQ(f.Attempts(), 1u);
  MK_SYM(f, TVCU_Check)(nullptr, nullptr, nullptr);
  EXPECT_EQ(f.Attempts(), 1u);
  auto info = f.Bundle<const char *(*)(const char *)>("TVACT_GetAppIDInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info("pid"), "233021");
  EXPECT_STREQ(info("ver"), "1.2.3.4");
  EXPECT_STREQ(info("lst"), "en");
  ASSERT_NE(info("mac"), nullptr);
  EXPECT_EQ(std::strlen(info("mac")), 17u);
  std::error_code ec;
  fs::remove_all(data, ec);
  unsetenv("XDG_DATA_HOME");
}

TEST(MoskelSwitch, CallInFlightKeepsTheBindingUntilItEnds) {
  MkFolder f(MOSKEL_PROBE);
  f.Load();
  auto check = MK_SYM(f, TVCU_Check);
  auto available = MK_SYM(f, TVCU_IsUpdateAvailable);
  // Looks the counter up afresh on each use, since a rebind may have replaced the copy an older
  // pointer led into.
  auto connects = [&] { return f.Bundle<int (*)()>("Probe_Connects")(); };
  ASSERT_EQ(available(nullptr), 1);
  ASSERT_EQ(connects(), 1);

  // Makes the probe's check stay inside the bundle until the hold is lifted, which gives a call
  // that is reliably in flight.
  f.Bundle<void (*)(int)>("Probe_Hold")(1);
  std::thread held([&] { EXPECT_EQ(check(nullptr, nullptr, nullptr), 7); });
  auto running = f.Bundle<int (*)()>("Probe_ChecksRunning");
  while (running() == 0) std::this_thread::yield();
  // Comes only after the probe reports a running check; a switch made earlier could find nothing
  // in flight and rebind at once.
  MK_SYM(f, MKIPM3_Switch)();
  EXPECT_EQ(available(nullptr), 1);  // another call is in flight: same binding
  EXPECT_EQ(connects(), 1);
  f.Bundle<void (*)(int)>("Probe_Hold")(0);
  held.join();
  EXPECT_EQ(available(nullptr), 1);  // nothing in flight: rebound within this call
  EXPECT_EQ(connects(), 2);
  // One switch request is used up by one rebind, so this call keeps the second connection.
  EXPECT_EQ(available(nullptr), 1);
  EXPECT_EQ(connects(), 2);
}

TEST(MoskelSwitch, UnloadingTableIsDisconnectedAndClosed) {
  MkFolder f(MOSKEL_PROBE);
  void *probe = dlopen((f.root / "Contents" / "dylib" / "tervane.bundle").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr);
  // Must precede the first bind. The flags belong to this loaded copy and vanish with it, which
  // the second half relies on: the reopened copy starts with a table that forbids unloading.
  reinterpret_cast<void (*)(uint32_t)>(dlsym(probe, "Probe_SetFlags"))(MOSKEL_RESOLVER_USABLE | MOSKEL_MAY_UNLOAD);
  f.Load();
  ASSERT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  dlclose(probe);  // moskel's reference is the only one now
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Connects")(), 1);
  MK_SYM(f, MKIPM3_Switch)();
  // Disconnected, closed and opened afresh: the new copy has counted one connection and
  // answers with the table flags it starts with.
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Connects")(), 1);
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Disconnects")(), 0);

  // A table that forbids unloading keeps the bundle: the count goes on and the disconnect entry ran.
  MK_SYM(f, MKIPM3_Switch)();
  EXPECT_EQ(MK_SYM(f, TVCU_IsUpdateAvailable)(nullptr), 1);
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Connects")(), 2);
  EXPECT_EQ(f.Bundle<int (*)()>("Probe_Disconnects")(), 1);
}

TEST(MoskelSwitch, EightCallersAndASwitcher) {
  MkFolder f(MOSKEL_PROBE);
  f.Load();
  auto available = MK_SYM(f, TVCU_IsUpdateAvailable);
  auto do_switch = MK_SYM(f, MKIPM3_Switch);
  std::atomic<bool> stop{false};
  // Threads only count wrong answers. The fallback is 0, so a call that slipped through unbound
  // during any of the 16,000 would show here.
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (available(nullptr) != 1) wrong.fetch_add(1);
    });
  std::thread switcher([&] {
    while (!stop.load()) {
      do_switch();
      std::this_thread::yield();
    }
  });
  // Callers are joined before stop is set, so switching goes on for as long as they run.
  for (auto &c : callers) c.join();
  stop = true;
  switcher.join();
  EXPECT_EQ(wrong.load(), 0);
  // How many switches led to a rebind depends on timing, so only a lower bound can be checked.
  EXPECT_GE(f.Bundle<int (*)()>("Probe_Connects")(), 1);
  EXPECT_EQ(available(nullptr), 1);
}

TEST(MoskelOptex, RecursionNeedsAsManyLeaves) {
  COptex lock;
  std::atomic<bool> entered{false};
  lock.Enter();
  lock.Enter();
  // The count covers nested entries and waiting threads alike: 2 here, and 3 once the other thread
  // waits, which the loop below uses as its signal.
  EXPECT_EQ(lock.Count(), 2);
  std::thread other([&] {
    lock.Enter();
    entered = true;
    lock.Leave();
  });
  while (lock.Count() < 3) std::this_thread::yield();  // the other thread waits
  lock.Leave();
  // Gives the other thread time to get in wrongly. A correct lock passes however the threads are
  // scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(lock.Count(), 0);
}

TEST(MoskelOptex, OneWaiterWokenPerRelease) {
  COptex lock;
  std::atomic<int> inside{0};
  std::atomic<int> done{0};
  lock.Enter();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      lock.Enter();
      inside.fetch_add(1);
      while (done.load() == 0) std::this_thread::yield();  // hold until told
      lock.Leave();
    });
  while (lock.Count() < 3) std::this_thread::yield();
  // The count was 3, one owner and two waiters, so both are queued when this single release
  // happens.
  lock.Leave();
  while (inside.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(inside.load(), 1);  // one release, one waiter in
  // Lets the first waiter leave, which admits the second; that one finds done already set and
  // leaves without spinning.
  done = 1;
  for (auto &w : waiters) w.join();
  EXPECT_EQ(inside.load(), 2);
  EXPECT_EQ(lock.Count(), 0);
}

// Runs the load probe on `moskel` in `cwd` with LD_LIBRARY_PATH; its output line.
std::string MkRunProbe(const fs::path &moskel, const fs::path &cwd, const fs::path &marker_file) {
  const fs::path out = cwd / "probe.out";
  std::vector<std::string> env_text = {"LD_LIBRARY_PATH=" + cwd.string(), "MOSKEL_MARKER_FILE=" + marker_file.string()};
  // The inherited LD_LIBRARY_PATH is left out, so the child sees one value only, the one that
  // points at cwd.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_text.emplace_back(*e);
  // Pointers are taken only once env_text is complete, as a growing vector would move its strings
  // and leave them dangling.
  std::vector<char *> env;
  for (auto &s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string prog = MOSKEL_LOAD_PROBE, arg = moskel.string();
  char *argv[] = {prog.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added, so the test process keeps its own working
  // folder and output.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::FILE *in = std::fopen(out.c_str(), "r");
  // Stays empty when the probe printed nothing, so the caller's comparison fails instead of
  // reading stale text.
  char line[64] = {};
  if (in) {
    if (!std::fgets(line, sizeof(line), in)) line[0] = 0;
    std::fclose(in);
  }
  return line;
}

TEST(MoskelLoading, SearchPathAndWorkingFolderAreNeverUsed) {
  MkFolder f;  // no bundle in its own folder
  const fs::path bait = MkTempDir();
  for (const char *name : {"tervane.bundle", "libtervane.so", "tervane.so", "libtervane.bundle"})
    fs::copy_file(MOSKEL_MARKER, bait / name);
  for (const char *dir : {"dylib", "Contents/dylib", "../dylib"}) {
    // The first round creates sub, which has to exist before "../dylib" can resolve to the dylib
    // folder beside it.
    fs::create_directories(bait / "sub" / dir);
    fs::copy_file(MOSKEL_MARKER, bait / "sub" / dir / "tervane.bundle", fs::copy_options::overwrite_existing);
  }
  const fs::path marker = bait / "loaded";
  const fs::path moskel = f.root / "Contents" / "Frameworks" / "libmoskel.so";
  // The same output is expected whether or not a marker bundle was opened, so the marker file is
  // what tells the runs apart.
  EXPECT_EQ(MkRunProbe(moskel, bait, marker), "-1 0 3\n");
  EXPECT_EQ(MkRunProbe(moskel, bait / "sub", marker), "-1 0 3\n");
  EXPECT_FALSE(fs::exists(marker));

  // The marker in the folder's own place is loaded: the probe would have seen it.
  f.PutBundle(MOSKEL_MARKER);
  EXPECT_EQ(MkRunProbe(moskel, bait, marker), "-1 0 3\n");  // it connects to nothing
  EXPECT_TRUE(fs::exists(marker));
  std::error_code ec;
  fs::remove_all(bait, ec);
}

#undef MK_SYM

}  // namespace
