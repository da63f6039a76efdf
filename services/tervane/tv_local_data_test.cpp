// The profile store, the user INI, the throttle with an injected clock, the paths and mkpath.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tv_local_data.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own that serves as the user's data home, so the data root and
// the user INI start out empty. file_ and wfile_ name the same profile store directly in that
// folder, for the 8-bit and the wide calls.
class LocalData : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs apart.
    home_ = fs::temp_directory_path() / ("tvlocal_" + std::to_string(getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, so that no stored value
    // leaks in.
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    // The root is cached, so it has to be forgotten after the variable changes; otherwise the
    // paths would still point into the previous test's folder.
    TVResetPathsForTest();
    file_ = (home_ / "p.ini").string();
    // Widening byte by byte is right only while the path is ASCII.
    wfile_ = std::wstring(file_.begin(), file_.end());
  }
  void TearDown() override {
    // The clock is global, so a fake one left in place would reach the tests that follow.
    TVSetClockForTest(nullptr);
    TVResetPathsForTest();
    fs::remove_all(home_);
  }
  fs::path home_;
  std::string file_;
  std::wstring wfile_;
};

// Each value is written and read back through the same file, first with the 8-bit calls and then
// with the wide ones, together with the cases where a read must fall back.
TEST_F(LocalData, ValuesRoundTripInEveryForm) {
  EXPECT_EQ(WritePrivateProfileIntA("S", "i", -123456, file_.c_str()), 1);
  EXPECT_EQ(GetPrivateProfileIntA("S", "i", 7, file_.c_str()), -123456);
  EXPECT_EQ(GetPrivateProfileIntA("S", "missing", 7, file_.c_str()), 7);
  EXPECT_EQ(WritePrivateProfileStringA("S", "t", "caf\xc3\xa9", file_.c_str()), 1);
  char buf[16];
  // The return value is 0 even on success, so only the buffer tells what was read.
  EXPECT_EQ(GetPrivateProfileStringA("S", "t", "d", buf, sizeof buf, file_.c_str()), 0);
  EXPECT_STREQ(buf, "caf\xc3\xa9");
  GetPrivateProfileStringA("S", "none", "dflt", buf, sizeof buf, file_.c_str());
  EXPECT_STREQ(buf, "dflt");
  // An empty stored text reads back empty, not as the default.
  EXPECT_EQ(WritePrivateProfileStringA("S", "empty", "", file_.c_str()), 1);
  GetPrivateProfileStringA("S", "empty", "dflt", buf, sizeof buf, file_.c_str());
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(WritePrivateProfileStringW(L"S", L"wempty", L"", wfile_.c_str()), 1);
  // Starts with a character in it, so the check fails unless the getter really clears the buffer.
  wchar_t wempty[4] = {L'z'};
  GetPrivateProfileStringW(L"S", L"wempty", L"dflt", wempty, 4, wfile_.c_str());
  EXPECT_EQ(std::wstring(wempty), L"");
  // Holds a character outside the 16-bit range, to show that the stored units come back unchanged.
  EXPECT_EQ(WritePrivateProfileStringW(L"W", L"t", L"\u00e9t\U0001F600", wfile_.c_str()), 1);
  wchar_t wbuf[16];
  GetPrivateProfileStringW(L"W", L"t", L"", wbuf, 16, wfile_.c_str());
  EXPECT_EQ(std::wstring(wbuf), L"\u00e9t\U0001F600");
  // A buffer of 4 characters gets the first 3 and a terminator.
  EXPECT_EQ(WritePrivateProfileStringW(L"W", L"long", L"abcdef", wfile_.c_str()), 1);
  GetPrivateProfileStringW(L"W", L"long", L"", wbuf, 4, wfile_.c_str());
  EXPECT_EQ(std::wstring(wbuf), L"abc");
  EXPECT_EQ(WritePrivateProfileIntW(L"W", L"n", 42, wfile_.c_str()), 1);
  EXPECT_EQ(GetPrivateProfileIntW(L"W", L"n", 0, wfile_.c_str()), 42);
  struct Pair {
    int32_t a;
    float b;
  } p{5, 2.5f}, q{};
  EXPECT_EQ(WritePrivateProfileStruct(L"W", L"s", &p, sizeof p, wfile_.c_str()), 1);
  EXPECT_EQ(GetPrivateProfileStruct(L"W", L"s", &q, sizeof q, wfile_.c_str()), 1);
  EXPECT_EQ(q.a, 5);
  EXPECT_EQ(q.b, 2.5f);
  // The wrong size gives 0 and leaves the buffer alone.
  int32_t wrong = 99;  // 4 bytes against the 8 stored
  // The length must match exactly; a shorter request does not get the first part of the value.
  EXPECT_EQ(GetPrivateProfileStruct(L"W", L"s", &wrong, sizeof wrong, wfile_.c_str()), 0);
  EXPECT_EQ(wrong, 99);
  // An integer read of a text value gives the default; a name is "section-key".
  EXPECT_EQ(GetPrivateProfileIntA("S", "t", -1, file_.c_str()), -1);
  EXPECT_EQ(GetPrivateProfileIntA("W", "n", 0, file_.c_str()), 42);
  // The file is the user's own.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LocalData, WideFormsRefuseEmptyArgumentsAndNamesThatDoNotFit) {
  EXPECT_EQ(WritePrivateProfileIntW(L"", L"k", 1, wfile_.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileIntW(L"s", nullptr, 1, wfile_.c_str()), 0);
  // The empty key is refused before the default comes into play.
  EXPECT_EQ(GetPrivateProfileIntW(L"s", L"", 5, wfile_.c_str()), 0);  // 0, not the default
  wchar_t buf[4] = {L'x', L'y', L'z', 0};
  GetPrivateProfileStringW(nullptr, L"k", L"d", buf, 4, wfile_.c_str());
  EXPECT_EQ(std::wstring(buf), L"xyz");  // untouched
  const std::string long_key(60, 'k');
  // 3 + 1 + 60 bytes with the separator, one more than an item name may hold.
  EXPECT_EQ(WritePrivateProfileIntA("Sec", long_key.c_str(), 1, file_.c_str()), 0);  // 64 bytes
  EXPECT_EQ(WritePrivateProfileIntA("Se", long_key.c_str(), 1, file_.c_str()), 1);   // 63 bytes
  // The reader builds the same oversized name, finds it refused and returns the default.
  EXPECT_EQ(GetPrivateProfileIntA("Sec", long_key.c_str(), -4, file_.c_str()), -4);
  // A lone surrogate is not a valid character, so the conversion to UTF-8 fails although the
  // argument is neither null nor empty.
  const wchar_t lone[] = {static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(WritePrivateProfileIntW(lone, L"k", 1, wfile_.c_str()), 0);
  // In contrast to the empty key above, ill-formed text gives the default.
  EXPECT_EQ(GetPrivateProfileIntW(lone, L"k", 6, wfile_.c_str()), 6);
}

uint64_t g_now = 0;
// A plain function, because TVSetClockForTest takes a bare function pointer; tests move the time
// through g_now.
uint64_t FakeNow() { return g_now; }

// With the clock fixed at g_now, the contact is recorded at exactly that time and the edges of the
// delay can be tested to a single unit.
TEST_F(LocalData, TheThrottleWaitsTheServersDelay) {
  TVSetClockForTest(FakeNow);
  g_now = 130000000000000000ull;
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now, 7), 1);  // nothing stored yet
  vSetNetWorkDelayTime(kCheckAppUpdate, 3600, 7);
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckAppUpdate), 3600u);
  // One second in 100 ns units.
  const uint64_t s = 10000000;
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now + 3599 * s, 7), 0);
  // One unit short of the full hour rounds down to 3599 s and is still held back; the next line is
  // the first moment that passes.
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now + 3600 * s - 1, 7), 0);
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now + 3600 * s, 7), 1);
  // The delay is the kind's; the last contact is per id.
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now, 8), 1);
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpgrade, g_now, 7), 1);
  EXPECT_EQ(vCanPassDTFilter(kCheckAppUpdate, g_now - s, 7), 1);  // a clock set back
  // Starts at 1 so that the 0 expected after the failed read below can only come from the
  // function.
  uint64_t t = 1;
  EXPECT_EQ(vReadRegistryNetWorkTime(kCheckAppUpdate, &t, 7), 1);
  EXPECT_EQ(t, g_now);
  EXPECT_EQ(vReadRegistryNetWorkTime(kCheckNavFile, &t, 0), 0);
  EXPECT_EQ(t, 0u);
  // 2000000 s is above the cap, so 1296000 is what gets stored.
  vSetNetWorkDelayTime(kCheckNavFile, 2000000, 0);
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckNavFile), 1296000u);
  // Nothing is written for such a kind, and its delay reads as 0.
  vSetNetWorkDelayTime(static_cast<eNetWorkType>(4), 10, 0);  // a kind without a name
  EXPECT_EQ(vGetNetWorkDelayTime(static_cast<eNetWorkType>(4)), 0u);
  // Stored low half first, in the user INI.
  uint8_t raw[8];
  ASSERT_EQ(vGetUserINIStruct(L"Delay", L"CheckAppUpdate_7", raw, 8), 1);
  uint64_t v = 0;
  // Rebuilds the number from the raw bytes without the throttle's own reader, which fixes the
  // stored layout and the key "CheckAppUpdate_7".
  for (int i = 7; i >= 0; --i) v = v << 8 | raw[i];
  EXPECT_EQ(v, g_now);
}

TEST_F(LocalData, ADelayNeverSetOrBelowZeroIsNone) {
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckAppUpgrade), 0u);
  // Written straight to the INI, since vSetNetWorkDelayTime takes an unsigned number and could not
  // store -5.
  ASSERT_EQ(vWriteUserINIInt(L"Delay", L"CheckAppUpgrade", -5), 1);
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckAppUpgrade), 0u);
  ASSERT_EQ(vWriteUserINIInt(L"Delay", L"CheckAppUpgrade", 1), 1);
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckAppUpgrade), 1u);
}

// Uses the real clock and compares it with a value worked out separately from the Unix time.
TEST_F(LocalData, TheClockCountsFrom1601) {
  uint64_t t = 0;
  GetSystemTimeAsFileTime(&t);
  const uint64_t unix_seconds = static_cast<uint64_t>(std::time(nullptr));
  // 11,644,473,600 s from 1601 to 1970.
  const uint64_t want = (unix_seconds + 11644473600ull) * 10000000ull;
  // The three seconds allow for the fraction std::time drops, for the time between the two
  // readings and for rounding in double.
  EXPECT_NEAR(static_cast<double>(t), static_cast<double>(want), 3.0 * 10000000);
}

TEST_F(LocalData, PathsLieUnderTheRootWithTheirFolders) {
  const std::string root = vGetTempDirA();
  EXPECT_EQ(root, home_.string() + "/Ovantis/Ovantis Lumetta+/");
  // This call comes before the folder checks because asking for the path is what makes the folder.
  const std::wstring ini = vGetUserINIFile();
  EXPECT_EQ(ini, vGetTempDirW() + L"mkdata/ini/eservutil.ini");
  const fs::path ini_dir = root + "mkdata/ini";
  EXPECT_TRUE(fs::is_directory(ini_dir));
  EXPECT_EQ(fs::status(ini_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(vGetOvaExchangeCheckUpXFile(), vGetTempDirW() + L"mkdata/foundation/CheckUpX.data");
  EXPECT_EQ(vGetActionTrackDatabaseTemp(), vGetTempDirW() + L"mkdata/action/temp");
  EXPECT_EQ(vMakeTempsSubPathA("x/y"), root + "x/y");
  // Numbered closed files: 1, then 2, with the root's slash doubled as the format has it.
  EXPECT_EQ(vGetUnuseActionTrackDatabaseName(), vGetTempDirW() + L"/mkdata/action/action1.data");
  EXPECT_EQ(vGetUnuseActionTrackDatabaseName(), vGetTempDirW() + L"/mkdata/action/action2.data");
  // Puts the counter at the largest int32_t, so the next number must start again at 1 and not
  // overflow.
  vWriteUserINIInt(L"ActionTrack", L"LastIndex", 2147483647);
  EXPECT_EQ(vGetUnuseActionTrackDatabaseName(), vGetTempDirW() + L"/mkdata/action/action1.data");
  // The names handed out above created no files, so nothing in the folder matches yet.
  EXPECT_TRUE(vGetActionTrackDatabase().empty());  // only "temp" may be there
  // The folder exists by now because the path calls above made it; only the file is missing.
  std::FILE *f = std::fopen((root + "mkdata/action/action3.data").c_str(), "w");
  std::fclose(f);
  // The file found is spelled with a single slash after the root, unlike the numbered names above.
  EXPECT_EQ(vGetActionTrackDatabase(), vGetTempDirW() + L"mkdata/action/action3.data");
  // Checks only that a path can be built; the bundle need not exist.
  EXPECT_FALSE(vGetCurDirPath("fetchora.bundle").empty());
  EXPECT_EQ(vGetFetchora(nullptr), 0);
  EXPECT_EQ(vMakeTempsSubPathW(L""), vGetTempDirW());
  // A store in a folder that is not there is refused, not reported as written.
  EXPECT_EQ(WritePrivateProfileIntA("s", "k", 1, (root + "no/such/store.dat").c_str()), 0);
}

TEST_F(LocalData, MkpathStopsAtAFileWithENOTDIR) {
  const std::string base = home_.string();
  ASSERT_EQ(mkpath((base + "/a/b/c").c_str(), 0700), 0);
  EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
  std::FILE *f = std::fopen((base + "/a/file").c_str(), "w");
  std::fclose(f);
  errno = 0;
  // The path runs through a regular file, so no folder can be made below it.
  EXPECT_EQ(mkpath((base + "/a/file/d/e").c_str(), 0700), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(fs::exists(base + "/a/file/d"));
  // Doubled and trailing slashes are accepted, and folders that already exist count as success.
  EXPECT_EQ(mkpath((base + "//a//b/").c_str(), 0700), 0);
  const std::wstring file = std::wstring(base.begin(), base.end()) + L"/a/file";
  EXPECT_EQ(vIsFileExist(file.c_str()), 1);
  EXPECT_EQ(vIsFileExist(L""), 0);
  EXPECT_EQ(vIsFileExist((std::wstring(base.begin(), base.end()) + L"/a").c_str()), 0);  // a folder
  // The file was opened and closed without a write, so 0 is its real size and not an error.
  EXPECT_EQ(vGetFileSize(file.c_str()), 0);
  EXPECT_EQ(vGetFileSize(L"/no/such"), -1);
  EXPECT_EQ(vRenameFile(file.c_str(), (file + L"2").c_str()), 1);
  EXPECT_EQ(vIsFileExist(file.c_str()), 0);
  // The first rename moved the file away, so a second one from the same name has no source.
  EXPECT_EQ(vRenameFile(file.c_str(), (file + L"3").c_str()), 0);  // gone already
  EXPECT_EQ(vIsNetValid(), 1);
}

}  // namespace
