// The update check against a loopback HTTPS service: the exact request, the offers in the
// session and the cache, the 900-second rule, the server's delay, the age states, stopping a
// stalled check, and the refusals.
#include "tv_update_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fetchora.h"
#include "ft_client.h"
#include "loopback_server.h"
#include "test_ca.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_transfer_test_util.h"

namespace {

namespace fs = std::filesystem;
using loopback::Answer;

// Drives the session functions against a local HTTPS server and a clock the tests move by hand, so
// waits of 900 seconds or more take no real time. The fixture gives each test its own data
// directory and server, and writes the server's port into the user INI as the update host. Most
// tests run a check through CheckToTheEnd and then compare the server's request count, the
// session's getters and the cache entries. Stopping, overlapping and self-freeing checks are
// started directly with TVCU_Check, since their timing is what is tested.
constexpr uint64_t kUcBase = 134000000000000000ull;  // a time in 2025
constexpr uint64_t kUcSecond = 10000000ull;
// Atomic because the check thread reads the clock while the test thread owns and advances it.
std::atomic<uint64_t> g_uc_now{kUcBase};
uint64_t UcClock() { return g_uc_now.load(); }
void UcAdvance(uint64_t seconds) { g_uc_now += seconds * kUcSecond; }

bool g_uc_hide_process = false;
// Hiding ProcessRequest leaves the transfer functions incomplete, so a check goes to the cache
// without any exchange.
void *UcLookup(const char *name) {
  if (g_uc_hide_process && std::strcmp(name, "ProcessRequest") == 0) return nullptr;
  return TVLinkedTransferFunction(name);
}

// Carries a URL, an importance of 12 and all eight texts, so a single answer fills each field the
// session can hand out. UcOffer puts the release time in place of the marker.
const char kUcOffer[] =
    "<rsp><uinfos><uinfo><dtl/><url>https://example.test/offer</url><wt>12</wt><ver>2.0.1</ver>"
    "<rcd>2026-12-01</rcd><upa url=\"https://example.test/p.pkg\" size=\"100\" isize=\"250\" cfg=\"c\"/>"
    "<pce unit=\"EUR\">9.99</pce><time>%TIME%</time></uinfo></uinfos></rsp>";

std::string UcOffer(const std::string &time = "1000") {
  std::string text = kUcOffer;
  text.replace(text.find("%TIME%"), 6, time);
  return text;
}

// The callback counts on the check thread while the test polls, hence the atomic.
struct UcCalls {
  std::atomic<int> count{0};
};
void UcCount(void *context, TVCU_tagCuSession *) { ++static_cast<UcCalls *>(context)->count; }

// Index 0 takes the content URL, 1 to 8 the parameters. The pointer starts as null because a
// refused call leaves it untouched, and the string is freed here because the caller owns it.
std::string UcTake(TVCU_tagCuSession *s, int index) {
  char *text = nullptr;
  const int32_t n = index ? TVCU_GetParam(s, index, &text, 0) : TVCU_GetContentURL(s, &text, 0);
  std::string out = text ? text : "";
  std::free(text);
  if (n) EXPECT_EQ(static_cast<size_t>(n), out.size() + 1);  // ASCII texts here
  return out;
}

std::wstring UcCached(const std::wstring &key) {
  wchar_t buffer[1040] = {};
  GetPrivateProfileStringW(L"100", key.c_str(), L"<none>", buffer, 1040, vGetOvaExchangeCheckUpXFile().c_str());
  return buffer;
}

class UpdateCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new loopback::TestCa;
    ASSERT_TRUE(ca_->ok());
    dir_ = fs::temp_directory_path() / ("tvuc_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(ca_->WriteCaPem((dir_ / "ca.pem").string()));
    FtSetTrustedCaFile((dir_ / "ca.pem").string());
    TVCUSetTransferLookupForTest(&UcLookup);
  }
  static void TearDownTestSuite() {
    TVCUSetTransferLookupForTest(nullptr);
    FtSetTrustedCaFile("");
    delete ca_;
    fs::remove_all(dir_);
  }
  // The clock returns to the base time and the data directory is named after the test, so attempt
  // times and delays left by one test do not hold back the next one's first check.
  void SetUp() override {
    home_ = dir_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    TVResetPathsForTest();
    g_uc_now = kUcBase;
    g_uc_hide_process = false;
    TVSetClockForTest(&UcClock);
    server_ = std::make_unique<loopback::Server>(ca_->ServerContext());
    ASSERT_TRUE(server_->ok());
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(server_->port());
    vWriteUserINIString(L"Update", L"Host", host.c_str());
  }
  void TearDown() override {
    server_.reset();
    TVSetClockForTest(nullptr);
    TVResetPathsForTest();
  }
  // One check to its end; the callback count.
  int CheckToTheEnd(TVCU_tagCuSession *s) {
    // The counter lives on this stack frame, so the check must not report after the return. The
    // poll lasts up to about 10 seconds; the stop then drops the callback of a check still running
    // and waits for it. After a normal end it only makes sure the session is idle, so the next
    // TVCU_Check is accepted.
    UcCalls calls;
    EXPECT_EQ(TVCU_Check(s, &UcCount, &calls), 0);
    for (int i = 0; i < 1000 && calls.count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TVCU_StopCheck(s);
    return calls.count;
  }

  static loopback::TestCa *ca_;
  static fs::path dir_;
  fs::path home_;
  std::unique_ptr<loopback::Server> server_;
};
loopback::TestCa *UpdateCheck::ca_ = nullptr;
fs::path UpdateCheck::dir_;

// Application id 100 appears as A1 in the request, and the cache keys start with kind, version and
// language set.
TEST_F(UpdateCheck, TheRequestIsExactAndTheOfferFillsSessionAndCache) {
  server_->SetAnswer(Answer::Make(200, UcOffer()));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CheckToTheEnd(s), 1);
  ASSERT_EQ(server_->RequestCount(), 1u);
  const loopback::Request r = server_->Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/request.aspx?method=application.checkupdate");
  EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data", 0), 0u);
  // No identifier of the machine or the install: the element is empty.
  const std::string content = std::string("<req act=\"application.checkupdate\">\n<mac></mac>\n<pinfos>\n") +
                              "<pinfo id=\"A1\" ver=\"1.0.0.1\" lang=\"en\"/>\n</pinfos>\n</req>";
  const char *id = TVACT_GetAppIDInfo("mac");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(r.body.find(id), std::string::npos);
  for (const std::string &hw : TVInterfaceAddresses()) EXPECT_EQ(r.body.find(hw), std::string::npos) << hw;
  EXPECT_NE(r.body.find("Content-Disposition: form-data; filename=\"getstring.xml\"\r\n"), std::string::npos) << r.body;
  // The match runs from the part's last header to the next boundary mark, so extra bytes before or
  // after the XML would fail it.
  EXPECT_NE(r.body.find("Content-Type: text/xml\r\n\r\n" + content + "\r\n--"), std::string::npos) << r.body;

  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 1);
  EXPECT_EQ(TVCU_GetImportance(s), 12);
  EXPECT_EQ(TVCU_IsNew(s), 2);
  EXPECT_EQ(UcTake(s, 0), "https://example.test/offer");
  const char *texts[8] = {"2.0.1", "2026-12-01", "https://example.test/p.pkg", "100", "250", "c", "9.99", "EUR"};
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(UcTake(s, i), texts[i - 1]) << i;
  const std::wstring cached[][2] = {
      {L"1_1.0.0.1_en", L"1000"},        {L"1_1.0.0.1_en_Age", L"New"},
      {L"1_1.0.0.1_en_Url", L"https://example.test/offer"}, {L"1_1.0.0.1_en_Importance", L"12"},
      {L"1_1.0.0.1_en_NextVersion", L"2.0.1"}, {L"1_1.0.0.1_en_ReleaseDate", L"2026-12-01"},
      {L"1_1.0.0.1_en_PacketURL", L"https://example.test/p.pkg"}, {L"1_1.0.0.1_en_PacketSize", L"100"},
      {L"1_1.0.0.1_en_InstallSize", L"250"}, {L"1_1.0.0.1_en_ConfigString", L"c"},
      {L"1_1.0.0.1_en_Price", L"9.99"},  {L"1_1.0.0.1_en_Unit", L"EUR"},
  };
  for (const auto &kv : cached) EXPECT_EQ(UcCached(kv[0]), kv[1]) << SysWideToCFStringRef(kv[0]);
  uint64_t check_time = 0;
  EXPECT_EQ(GetPrivateProfileStruct(L"100", L"1_1.0.0.1_en_Check", &check_time, 8, vGetOvaExchangeCheckUpXFile().c_str()), 1);
  // The stored attempt time is the test clock's value, unchanged since SetUp.
  EXPECT_EQ(check_time, kUcBase);
  TVCU_ReleaseCuSession(s);
}

// Id 64 encodes as 01, least significant digit first. The quote, the less-than sign and the
// ampersand must arrive escaped, or they would break the attributes.
TEST_F(UpdateCheck, TheUpgradeKindAndEscapedTextsGoIntoTheRequest) {
  TVCU_tagCuSession *s = TVCU_CreateCuSession(64, "e\"n<", "1&2", 2);
  ASSERT_NE(s, nullptr);
  CheckToTheEnd(s);
  ASSERT_EQ(server_->RequestCount(), 1u);
  const loopback::Request r = server_->Requests()[0];
  EXPECT_EQ(r.target, "/request.aspx?method=application.checkupgrade");
  EXPECT_NE(r.body.find("<pinfo id=\"01\" ver=\"1&amp;2\" lang=\"e&quot;n&lt;\"/>"), std::string::npos) << r.body;
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 0);  // "ok" is no XML
  TVCU_ReleaseCuSession(s);
}

// At 899 seconds the cache answers and no second request is made. That early return does not
// record a new attempt, so one more second completes the 900 since the first check and the server
// is asked again.
TEST_F(UpdateCheck, ASecondCheckWithin900SecondsUsesTheCache) {
  server_->SetAnswer(Answer::Make(200, UcOffer()));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  CheckToTheEnd(s);
  server_->SetAnswer(Answer::Make(200, "<uinfos/>"));
  UcAdvance(899);
  EXPECT_EQ(CheckToTheEnd(s), 1);
  EXPECT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 1);
  EXPECT_EQ(TVCU_GetImportance(s), 12);
  EXPECT_EQ(UcTake(s, 8), "EUR");
  UcAdvance(1);
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 2u);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 1);  // no content URL in the answer: the cache answers
  TVCU_ReleaseCuSession(s);
}

// The check at 2699 seconds passes the 900-second rule and is recorded as an attempt, but the
// delay filter refuses it. The next must therefore come 900 seconds later, at 3599, still one
// short of 3600. The one at 4499 passes both rules and makes the second request.
TEST_F(UpdateCheck, TheServersDelayIsHonoured) {
  server_->SetAnswer(Answer::Make(200, "<uinfos/>", "delayseconds: 3600\r\n"));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  CheckToTheEnd(s);
  UcAdvance(2699);  // past the 900 seconds, short of the delay
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 1u);
  UcAdvance(900);  // 3599 since the answer
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 1u);
  UcAdvance(900);
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 2u);
  TVCU_ReleaseCuSession(s);
}

// -5 counts as no delay, so the check 900 seconds later reaches the server. The huge value is cut
// to kMaxNetworkDelaySeconds: one second before that limit the check is refused, and 900 seconds
// later, past both limits, the third request goes out.
TEST_F(UpdateCheck, ANegativeOrHugeDelayIsBounded) {
  server_->SetAnswer(Answer::Make(200, "<uinfos/>", "delayseconds: -5\r\n"));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  CheckToTheEnd(s);
  server_->SetAnswer(Answer::Make(200, "<uinfos/>", "delayseconds: 99999999999\r\n"));
  UcAdvance(900);
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 2u);
  UcAdvance(kMaxNetworkDelaySeconds - 1);
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 2u);
  UcAdvance(900);
  CheckToTheEnd(s);
  EXPECT_EQ(server_->RequestCount(), 3u);
  TVCU_ReleaseCuSession(s);
}

// The first check fills the cache; the second hangs on a server that stalls for 20 seconds.
// Waiting for the second request shows that the check is under way, so the zeros come from the
// clearing in TVCU_Check and not from a finished check.
TEST_F(UpdateCheck, ResultsAreClearedWhileACheckRuns) {
  server_->SetAnswer(Answer::Make(200, UcOffer()));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  CheckToTheEnd(s);
  ASSERT_EQ(TVCU_GetImportance(s), 12);
  Answer stalled = Answer::Make(200, UcOffer());
  stalled.stall_ms = 20000;
  server_->SetAnswer(stalled);
  UcAdvance(900);
  ASSERT_EQ(TVCU_Check(s, nullptr, nullptr), 0);
  for (int i = 0; i < 500 && server_->RequestCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 0);
  EXPECT_EQ(TVCU_GetImportance(s), 0);
  EXPECT_EQ(UcTake(s, 0), "");
  EXPECT_EQ(TVCU_StopCheck(s), 0);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 1);  // the cache answers once the exchange is stopped
  TVCU_ReleaseCuSession(s);
}

// Sixty version characters overrun the 50-character key, so neither the attempt nor an offer can
// be cached. The callback still runs once, and TVCU_AgeIt still changes the session although its
// write is skipped.
TEST_F(UpdateCheck, AKeyThatDoesNotFitMakesNoContactAndNoCache) {
  const std::string version(60, '9');
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", version.c_str(), 1);
  EXPECT_EQ(CheckToTheEnd(s), 1);
  EXPECT_EQ(server_->RequestCount(), 0u);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 0);
  EXPECT_EQ(TVCU_AgeIt(s), 0);
  EXPECT_EQ(TVCU_IsNew(s), 1);
  TVCU_ReleaseCuSession(s);
}

// The age goes from 0 to 2 with release time 1000 and to 1 through TVCU_AgeIt. A new session reads
// both the time and the aged state back, so a second 1000 changes nothing, while 1001 makes the
// offer new again.
TEST_F(UpdateCheck, AgeStatesFollowTheReleaseTime) {
  server_->SetAnswer(Answer::Make(200, UcOffer("1000")));
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  EXPECT_EQ(TVCU_IsNew(s), 0);
  CheckToTheEnd(s);
  EXPECT_EQ(TVCU_IsNew(s), 2);
  EXPECT_EQ(TVCU_AgeIt(s), 0);
  EXPECT_EQ(TVCU_IsNew(s), 1);
  TVCU_ReleaseCuSession(s);
  s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  EXPECT_EQ(TVCU_IsNew(s), 1);  // kept across sessions
  UcAdvance(900);
  CheckToTheEnd(s);
  EXPECT_EQ(TVCU_IsNew(s), 1);  // the same time stays aged
  server_->SetAnswer(Answer::Make(200, UcOffer("1001")));
  UcAdvance(900);
  CheckToTheEnd(s);
  EXPECT_EQ(TVCU_IsNew(s), 2);
  EXPECT_EQ(UcCached(L"1_1.0.0.1_en"), L"1001");
  TVCU_ReleaseCuSession(s);
  // another version starts empty
  s = TVCU_CreateCuSession(100, "en", "1.0.0.2", 1);
  EXPECT_EQ(TVCU_IsNew(s), 0);
  TVCU_ReleaseCuSession(s);
}

// The cache is empty here, so the stopped check falls back to nothing and no update is available.
TEST_F(UpdateCheck, StopCheckEndsAStalledExchangeWithoutACallback) {
  Answer stalled = Answer::Make(200, UcOffer());
  stalled.stall_ms = 20000;
  server_->SetAnswer(stalled);
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  UcCalls calls;
  ASSERT_EQ(TVCU_Check(s, &UcCount, &calls), 0);
  EXPECT_EQ(TVCU_Check(s, &UcCount, &calls), kTVCUFailed);  // one check at a time
  // Waits until the server has the request, so the stop meets an exchange under way and not one
  // that has yet to start.
  for (int i = 0; i < 500 && server_->RequestCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->RequestCount(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TVCU_StopCheck(s), 0);
  // Five seconds is well below the 20-second stall, so passing means the transfer was cut short
  // and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Leaves time for a late callback to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.count, 0);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 0);
  TVCU_ReleaseCuSession(s);
}

TEST_F(UpdateCheck, AMissingTransferFunctionFallsBackToTheCache) {
  g_uc_hide_process = true;
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  // The entries are written after the session was created, which works because the fallback reads
  // the file during the check.
  WritePrivateProfileStringW(L"100", L"1_1.0.0.1_en_Url", L"https://cached/", vGetOvaExchangeCheckUpXFile().c_str());
  WritePrivateProfileStringW(L"100", L"1_1.0.0.1_en_Importance", L"12", vGetOvaExchangeCheckUpXFile().c_str());
  EXPECT_EQ(CheckToTheEnd(s), 1);
  EXPECT_EQ(server_->RequestCount(), 0u);
  EXPECT_EQ(TVCU_IsUpdateAvailable(s), 1);
  EXPECT_EQ(TVCU_GetImportance(s), 12);
  EXPECT_EQ(UcTake(s, 0), "https://cached/");
  TVCU_ReleaseCuSession(s);
}

// Each round moves the clock by 900 seconds so that every answer is really requested, four in all.
// The missing Url entry shows that nothing from these answers reached the cache as an offer,
// including the one that relies on an external entity.
TEST_F(UpdateCheck, BrokenAnswersMakeNoOffer) {
  const std::string answers[] = {
      "not xml", std::string(5u << 20, 'x'),
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><uinfos><uinfo><dtl/><url>u&e;</url></uinfo></uinfos>",
      "<uinfos><uinfo><url>no details</url><wt>x</wt><time>abc</time></uinfo></uinfos>",
  };
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  for (const std::string &answer : answers) {
    server_->SetAnswer(Answer::Make(200, answer));
    UcAdvance(900);
    CheckToTheEnd(s);
    EXPECT_EQ(TVCU_IsUpdateAvailable(s), 0);
    EXPECT_EQ(UcCached(L"1_1.0.0.1_en_Url"), L"<none>");
  }
  EXPECT_EQ(server_->RequestCount(), 4u);
  TVCU_ReleaseCuSession(s);
}

// A callback that stops or frees its own session is refused instead of waiting for itself.
std::atomic<int32_t> g_uc_stop_result{0};
// The stop result is stored before the release is tried. It starts at 0 and kTVCUFailed is not 0,
// so the test can poll it to learn that the callback has run.
void UcStopItself(void *, TVCU_tagCuSession *s) {
  g_uc_stop_result = TVCU_StopCheck(s);
  TVCU_ReleaseCuSession(s);  // refused: returns without freeing
}

TEST_F(UpdateCheck, ACallbackCannotStopOrFreeItsOwnSession) {
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
  ASSERT_EQ(TVCU_Check(s, &UcStopItself, nullptr), 0);
  for (int i = 0; i < 1000 && g_uc_stop_result == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_uc_stop_result.load(), kTVCUFailed);
  // From another thread the stop succeeds whether the check is still ending or already idle, and
  // the release after it really frees the session.
  EXPECT_EQ(TVCU_StopCheck(s), 0);
  TVCU_ReleaseCuSession(s);
}

// The loop retries until busy drops to 0, so the second check starts in the instant the first one
// ends. If the first thread then cleared the second check's pending mark, the release would free
// the session under a running thread. The window is narrow, so the test repeats 50 times.
TEST_F(UpdateCheck, ACheckStartedTheMomentThePreviousEndsIsWaitedFor) {
  g_uc_hide_process = true;  // no exchange: each check ends at once
  for (int round = 0; round < 50; ++round) {
    TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1.0.0.1", 1);
    ASSERT_EQ(TVCU_Check(s, nullptr, nullptr), 0);
    while (TVCU_Check(s, nullptr, nullptr) != 0) {
    }
    TVCU_ReleaseCuSession(s);  // must wait for the second check
  }
}

TEST_F(UpdateCheck, RefusalsAndNulls) {
  EXPECT_EQ(TVCU_CreateCuSession(100, "en", "1", 3), nullptr);
  EXPECT_EQ(TVCU_CreateCuSession(100, "en", "1", 0), nullptr);
  // Starts as a non-null dummy, so the later null check proves that an empty URL sets the output
  // to null.
  char *text = reinterpret_cast<char *>(1);
  EXPECT_EQ(TVCU_Check(nullptr, nullptr, nullptr), kTVCUFailed);
  EXPECT_EQ(TVCU_StopCheck(nullptr), kTVCUFailed);
  EXPECT_EQ(TVCU_AgeIt(nullptr), kTVCUFailed);
  EXPECT_EQ(TVCU_IsUpdateAvailable(nullptr), 0);
  EXPECT_EQ(TVCU_GetContentURL(nullptr, &text, 0), 0);
  TVCU_ReleaseCuSession(nullptr);
  TVCU_tagCuSession *s = TVCU_CreateCuSession(100, "en", "1", 1);
  EXPECT_EQ(TVCU_StopCheck(s), 0);  // idle
  EXPECT_EQ(TVCU_GetContentURL(s, nullptr, 0), 0);
  EXPECT_EQ(TVCU_GetContentURL(s, &text, 0), 0);
  EXPECT_EQ(text, nullptr);
  // 0 and 9 lie just outside the valid range of 1 to 8.
  EXPECT_EQ(TVCU_GetParam(s, 0, &text, 0), 0);
  EXPECT_EQ(TVCU_GetParam(s, 9, &text, 0), 0);
  TVCU_ReleaseCuSession(s);  // never checked
  EXPECT_EQ(TVCUEncodeId(0), "0");
  EXPECT_EQ(TVCUEncodeId(100), "A1");
  EXPECT_EQ(TVCUEncodeId(64), "01");
  EXPECT_EQ(TVCUEncodeId(63), "-");
  // 4095 is 63 * 64 + 63, the largest two-digit id, and 63 is the last digit, a minus sign.
  EXPECT_EQ(TVCUEncodeId(4095), "--");
}

}  // namespace
