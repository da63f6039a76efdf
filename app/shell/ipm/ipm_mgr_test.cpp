// CIPMMgr over the fake services library, which the test links in moskel's place and which an
// application folder made for each case holds as its services bundle.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle.h"
#include "fake_services.h"
#include "ipm_mgr.h"

namespace {

namespace fs = std::filesystem;

// The program's side: version and language set, and a browser that records what it is asked
// to open.
class IpmRecordingHost : public IIpmHost {
 public:
  // These two values reappear in the expected service log lines; a case clears one of them to see
  // session creation refused.
  std::string version = "1.2.3.4";
  std::string language_set = "en";
  std::vector<std::string> opened;
  std::string GetVersion() override { return version; }
  std::string GetSupportLanguageSet() override { return language_set; }
  bool OpenURL(const std::string &url) override {
    opened.push_back(url);
    // Reports success every time, so the result of OpenOfferPage depends on the session and the
    // address, not on the browser.
    return true;
  }
};

class IpmMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's log and script are reached through free functions and shared by all cases, so
    // each case starts by resetting them.
    FakeServices_Reset();
    std::string t = (fs::temp_directory_path() / "ipm_mgr_XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the path is held in a writable string. Each
    // case gets a folder of its own.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    fs::create_directories(root_ / "Contents" / "dylib");
    bundle::SetAppDir(root_.string());
  }
  void TearDown() override {
    bundle::SetAppDir("");
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so a failed cleanup
    // does not fail the case.
    fs::remove_all(root_, ec);
  }
  // The services bundle: a link to the linked fake (one library, one log) or another file.
  void PutBundle(const char *library) {
    // SetUp makes only the folder, so a case that skips PutBundle runs without a services bundle.
    // Call it once per case: the link must not exist yet.
    fs::create_symlink(library, root_ / "Contents" / "dylib" / "tervane.bundle");
  }
  static int Count(const std::string &prefix) {
    int n = 0;
    // rfind with position 0 matches only at the start of the line; each match adds 1.
    for (const std::string &line : FakeServices_Log()) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  fs::path root_;
  IpmRecordingHost host_;
};

TEST_F(IpmMgr, ProgramRegistersItsIdentityAtStart) {
  const MKIPM3_tagAppIdentity *identity = FakeServices_Identity();
  ASSERT_NE(identity, nullptr);
  // Compares addresses: moskel is given the record itself, not a copy. No manager exists yet, so
  // the registration came from the module initialiser.
  EXPECT_EQ(identity, &LumettaAppIdentity());
  EXPECT_EQ(identity->application_id, 233021u);
  EXPECT_EQ(identity->reserved, 0u);
  EXPECT_STREQ(identity->version, LUMETTA_VERSION);
  EXPECT_STREQ(identity->language_set, "en");
  CIPMMgr mgr(&host_);
  EXPECT_EQ(mgr.ApplicationId(), 233021u);
}

TEST_F(IpmMgr, TrackingWithAllFiveFunctions) {
  PutBundle(FAKE_SERVICES);
  CIPMMgr mgr(&host_);
  // This early call must leave no trace; the comparison of the whole log below would show it.
  EXPECT_EQ(mgr.ActionTrack(103, 2707, 1, "\x01"), 0);  // not yet on
  EXPECT_TRUE(mgr.InitActionTrack());
  EXPECT_TRUE(mgr.TrackingOn());
  const uint8_t value = 1;
  EXPECT_EQ(mgr.ActionTrack(103, 2707, 1, &value), 1);
  EXPECT_EQ(mgr.UninitActionTrack(), 1);
  // Comparing the full log also fixes the order: the fire-off comes before the release. The one
  // data byte is logged as [1].
  EXPECT_EQ(FakeServices_Log(), (std::vector<std::string>{
                                    "ACTT_CreateActionTrackSession()",
                                    "ACTT_ActionTrack(session,233021,\"1.2.3.4\",103,2707,1,[1])",
                                    "ACTT_FireOffActionTrack(session)",
                                    "ACTT_ReleaseActionTrackSession(session)",
                                }));
  EXPECT_EQ(Count("ACTT_WakeUp"), 0);
}

TEST_F(IpmMgr, TrackingStaysOffWithoutTheLastFunctionOrABundle) {
  {
    // The bundle is put in place only after this block, so this manager finds none to load.
    CIPMMgr mgr(&host_);  // no bundle
    EXPECT_FALSE(mgr.InitActionTrack());
    EXPECT_EQ(mgr.ActionTrack(103, 1, 0, nullptr), 0);
  }
  PutBundle(FAKE_SERVICES_PARTIAL);
  CIPMMgr mgr(&host_);
  // The library loads, but a lookup gives null, so InitActionTrack gives up before asking for a
  // session.
  EXPECT_FALSE(mgr.InitActionTrack());
  EXPECT_FALSE(mgr.TrackingOn());
  EXPECT_EQ(mgr.ActionTrack(103, 1, 0, nullptr), 0);
  // Uninit returns 1 even though there is no session to end.
  EXPECT_EQ(mgr.UninitActionTrack(), 1);
  EXPECT_TRUE(FakeServices_Log().empty());  // the linked library saw nothing
}

TEST_F(IpmMgr, NullTrackSessionLeavesTrackingOff) {
  PutBundle(FAKE_SERVICES);
  // All five functions are found here; only the session is missing, which is the last way
  // InitActionTrack can fail.
  FakeServices_Script().create_track = false;
  CIPMMgr mgr(&host_);
  EXPECT_FALSE(mgr.InitActionTrack());
  EXPECT_EQ(mgr.ActionTrack(103, 1, 0, nullptr), 0);
}

TEST_F(IpmMgr, FacadeKindsMapToCheckKinds) {
  CIPMMgr mgr(&host_);
  EXPECT_EQ(mgr.CheckUpdate(0, nullptr, nullptr), 0);
  EXPECT_EQ(mgr.CheckUpdate(1, nullptr, nullptr), 0);
  // Kinds outside 0 and 1 return 1 without reaching the service, so the log below holds four
  // lines, not more.
  EXPECT_EQ(mgr.CheckUpdate(2, nullptr, nullptr), 1);
  EXPECT_EQ(mgr.CheckUpdate(-1, nullptr, nullptr), 1);
  // Session numbers vary, so the text after "TVCU_Check(#", which is 12 characters long, is taken
  // from the log itself. What is checked is the order of the calls and the 1 and 2 that end the
  // create lines.
  EXPECT_EQ(FakeServices_Log(), (std::vector<std::string>{
                                    "TVCU_CreateCuSession(233021,\"en\",\"1.2.3.4\",1)",
                                    "TVCU_Check(#" + FakeServices_Log()[1].substr(12),
                                    "TVCU_CreateCuSession(233021,\"en\",\"1.2.3.4\",2)",
                                    "TVCU_Check(#" + FakeServices_Log()[3].substr(12),
                                }));
  EXPECT_EQ(FakeServices_LiveSessions(), 2);
  mgr.StopCheck(0);
  mgr.StopCheck(1);
}

TEST_F(IpmMgr, StopCheckReleasesAndMakesBothSessionsAgain) {
  CIPMMgr mgr(&host_);
  FakeServices_Script().available = 1;
  ASSERT_EQ(mgr.CheckUpdate(0, nullptr, nullptr), 0);
  ASSERT_EQ(mgr.CheckUpdate(1, nullptr, nullptr), 0);
  EXPECT_TRUE(mgr.IsUpdateAvailable());
  EXPECT_TRUE(mgr.IsUpgradeAvailable());
  EXPECT_EQ(FakeServices_LiveSessions(), 2);
  // Counted before the reset below empties the log, and compared with 2 near the end.
  const int made = Count("TVCU_CreateCuSession");
  FakeServices_Reset();
  // The script is set again after the reset, so the false answers further down come from the
  // sessions being new and not from the script.
  FakeServices_Script().available = 1;
  mgr.StopCheck(0);
  mgr.StopCheck(1);
  mgr.StopCheck(2);  // nothing
  EXPECT_EQ(FakeServices_LiveSessions(), 0);
  const std::vector<std::string> log = FakeServices_Log();
  // Stops the case here if lines are missing, since the checks below index the log directly. Each
  // session must be stopped before it is released.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("TVCU_StopCheck(#", 0), 0u);
  EXPECT_EQ(log[1].rfind("TVCU_ReleaseCuSession(#", 0), 0u);
  EXPECT_EQ(log[2].rfind("TVCU_StopCheck(#", 0), 0u);
  EXPECT_EQ(log[3].rfind("TVCU_ReleaseCuSession(#", 0), 0u);
  // Fresh sessions: available only after a new check.
  EXPECT_FALSE(mgr.IsUpdateAvailable());
  EXPECT_FALSE(mgr.IsUpgradeAvailable());
  EXPECT_EQ(made, 2);
  // The two availability queries above each made one new session, with the kind number that
  // belongs to it.
  EXPECT_EQ(Count("TVCU_CreateCuSession(233021,\"en\",\"1.2.3.4\",1)"), 1);
  EXPECT_EQ(Count("TVCU_CreateCuSession(233021,\"en\",\"1.2.3.4\",2)"), 1);
  // StopUpdateCheck ends only the update session, so the upgrade session needs its own StopCheck.
  EXPECT_EQ(mgr.StopUpdateCheck(), 1);
  mgr.StopCheck(1);
  EXPECT_EQ(FakeServices_LiveSessions(), 0);
}

TEST_F(IpmMgr, NoVersionOrLanguageSetMakesNoSession) {
  // Round 0 clears the language set, round 1 the version; either one missing is enough to refuse a
  // session.
  for (int which = 0; which < 2; ++which) {
    IpmRecordingHost host;
    (which ? host.version : host.language_set).clear();
    CIPMMgr mgr(&host);
    EXPECT_EQ(mgr.CheckUpdate(0, nullptr, nullptr), 1);
    EXPECT_FALSE(mgr.IsUpdateAvailable());
    EXPECT_EQ(mgr.GetContentURL(0), "");
    // Importance asks for both sessions; with neither made, both count as 0.
    EXPECT_EQ(mgr.GetImportance(), 0u);
  }
  EXPECT_EQ(Count("TVCU_CreateCuSession"), 0);
}

TEST_F(IpmMgr, GetParamUsesTheExistingSessionOnly) {
  CIPMMgr mgr(&host_);
  // Starts non-empty to show that GetParam clears the text even when there is no value.
  std::string out = "x";
  EXPECT_EQ(mgr.GetParam(0, 1, &out), 0);  // null session passed on
  EXPECT_EQ(out, "");
  EXPECT_EQ(FakeServices_Log(), std::vector<std::string>{"TVCU_GetParam(null,1,260)"});
  // An unknown kind returns 0 before any service call.
  EXPECT_EQ(mgr.GetParam(2, 1, &out), 0);
  mgr.EnsureUpdateSession();
  // The fake's result 7 comes back unchanged, so callers see the service's own number.
  EXPECT_EQ(mgr.GetParam(0, 3, &out), 7);
  EXPECT_EQ(out, "param3");
  mgr.AgeAll();  // ages the update session only; none made
  EXPECT_EQ(Count("TVCU_AgeIt"), 1);
  EXPECT_EQ(Count("TVCU_CreateCuSession"), 1);
  mgr.StopCheck(0);
}

TEST_F(IpmMgr, ImportanceIsTheLargerOfBoth) {
  // Indexes 1 and 2 are the numbers CIPMMgr gives the service for update and upgrade. The larger
  // value is put on the upgrade side, so returning the update's value alone would fail.
  FakeServices_Script().importance[1] = 3;
  FakeServices_Script().importance[2] = 9;
  CIPMMgr mgr(&host_);
  EXPECT_EQ(mgr.GetImportance(), 9u);
  EXPECT_EQ(mgr.IsNew(0), 1);
  // Kind 5 has no session, so IsNew and AgeIt both answer 1. For AgeIt that differs from the 0 of
  // a successful call.
  EXPECT_EQ(mgr.IsNew(5), 1);
  EXPECT_EQ(mgr.AgeIt(0), 0);
  EXPECT_EQ(mgr.AgeIt(5), 1);
  EXPECT_TRUE(mgr.AgeUpdate());
  // GetImportance made both sessions, so both are released here.
  mgr.StopCheck(0);
  mgr.StopCheck(1);
}

TEST_F(IpmMgr, OfferPageOpensOnlyWebAddresses) {
  struct Case {
    const char *url;
    const char *opened;  // null: not opened
  };
  // The accepted cases cover '?' against '&', a scheme in capitals, and a fragment that is dropped
  // from the page but kept, encoded, in "pul". The rest are refused for their scheme, a missing
  // host or a forbidden character.
  const Case cases[] = {
      {"https://offers.example/page", "https://offers.example/page?fun=checkupdate&pul=https%3A%2F%2Foffers.example%2Fpage"},
      {"http://o.example/p?a=1&b=x y", nullptr},  // a space: not a clean address
      {"HTTP://o.example/p?a=1", "HTTP://o.example/p?a=1&fun=checkupdate&pul=HTTP%3A%2F%2Fo.example%2Fp%3Fa%3D1"},
      {"https://o.example/p#frag", "https://o.example/p?fun=checkupdate&pul=https%3A%2F%2Fo.example%2Fp%23frag"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://o.example/", nullptr},
      {"https:///nohost", nullptr},
      {"https://o.example/\n", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    // A new host for each address keeps the list of opened pages from carrying over.
    IpmRecordingHost host;
    CIPMMgr mgr(&host);
    FakeServices_Script().content_url = c.url;
    EXPECT_FALSE(mgr.OpenOfferPage());  // no session yet: none is made
    mgr.EnsureUpdateSession();
    EXPECT_EQ(mgr.OpenOfferPage(), c.opened != nullptr);
    // A refused address must not reach the browser at all, so the list has to stay empty.
    EXPECT_EQ(host.opened, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    mgr.StopCheck(0);
  }
}

TEST_F(IpmMgr, PercentEncodingKeepsOnlyUnreserved) {
  EXPECT_EQ(IpmPercentEncode("aZ09-._~"), "aZ09-._~");
  // The last two bytes are one UTF-8 character and are encoded byte by byte, as %C3%A9.
  EXPECT_EQ(IpmPercentEncode(" %&=?/#+\xC3\xA9"), "%20%25%26%3D%3F%2F%23%2B%C3%A9");
}

TEST_F(IpmMgr, SubscriptionWrappersUseTheNullHandle) {
  CIPMMgr mgr(&host_);
  char *out = nullptr;
  // The wrappers return the service's result unchanged; the fake answers a null handle with a
  // nonzero value.
  EXPECT_NE(mgr.GetSubscribedEmail(&out), 0);
  EXPECT_NE(mgr.SubscribeEmail(nullptr, nullptr, "a@b.example"), 0);
  EXPECT_EQ(FakeServices_Log(), (std::vector<std::string>{"TVPD_GetSubscribedEmail(null)",
                                                         "TVPD_SubscribEmail(null,\"a@b.example\")"}));
}

}  // namespace
