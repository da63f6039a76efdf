// Posted data and the e-mail subscription against a loopback HTTPS account service: the exact
// signed text and document, the result codes, the remembered address, refused addresses, and a
// failed post that never reports the answer of the one before.
#include "tv_post_data.h"

#include <openssl/evp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ft_client.h"
#include "loopback_server.h"
#include "test_ca.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_transfer.h"
#include "tv_transfer_test_util.h"

namespace {

namespace fs = std::filesystem;
using loopback::Answer;

// Must equal the SignKey that SetUp writes, and have the 32 characters TVPD_SubscribEmail demands.
constexpr char kPdKey[] = "0123456789abcdef0123456789abcdef";  // the tests' signing constant

// Computes the digest with OpenSSL rather than MD5Encode, so the signature is checked against an
// independent implementation.
std::string PdMd5(const std::string &text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  char hex[33];
  // Sixteen bytes give 32 digits; the last snprintf puts its terminator at index 32, hence the
  // buffer of 33.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 32);
}

std::string PdAnswer(const std::string &code) {
  return "<?xml version=\"1.0\"?><root><data_wrapper><action_flag>" + code + "</action_flag></data_wrapper></root>";
}

// Atomic because PdDone counts on the post's worker while the test thread polls.
std::atomic<int> g_pd_calls{0};
void PdDone(void *context, TVPD_tagSubscribEmail *) {
  EXPECT_EQ(context, &g_pd_calls);
  ++g_pd_calls;
}

// Gives each test its own data directory, HTTPS server and settings, while the certificate
// authority is shared by the suite. Tests that subscribe call Identity before creating a session,
// because the session reads its product and language only then.
class PostData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new loopback::TestCa; }
  static void TearDownTestSuite() { delete ca_; }
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, which is why the string must be writable.
    std::string t = (fs::temp_directory_path() / "tv_pd_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    // Set before any setting is written, so that the INI of this test lands in its own directory.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    TVResetPathsForTest();
    TVResetIdentityForTest();
    ASSERT_TRUE(ca_->ok());
    ASSERT_TRUE(ca_->WriteCaPem((dir_ / "ca.pem").string()));
    FtSetTrustedCaFile((dir_ / "ca.pem").string());
    TVSetTransferLookupForTest(&TVLinkedTransferFunction);
    server_ = std::make_unique<loopback::Server>(ca_->ServerContext());
    ASSERT_TRUE(server_->ok());
    // The server's port is known only once it is up, so the URL is composed here. It has to be
    // stored before a session is created, which reads it once.
    const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(server_->port()) +
                             L"/api_account/account_generic_api.asp";
    vWriteUserINIString(L"Account", L"URL", url.c_str());
    vWriteUserINIString(L"Account", L"SignKey", L"0123456789abcdef0123456789abcdef");
    g_pd_calls = 0;
  }
  void TearDown() override {
    server_.reset();
    TVSetTransferLookupForTest(nullptr);
    FtSetTrustedCaFile("");
    TVResetIdentityForTest();
    TVResetPathsForTest();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // The identity the subscription reads its product id and language from.
  void Identity(const char *language) {
    // Identity and parameters are fixture members because pointers to them are handed over, and
    // they must stay valid after this method returns.
    identity_ = MKIPM3_tagAppIdentity{{0}, 233021, 0, "org.lumetta.test", "1.2.3.4", language};
    param_ = MOSKEL_tagConnectParam{sizeof(MOSKEL_tagConnectParam), &cell_, MOSKEL_LOAD_BUNDLE, nullptr, "x",
                                    &identity_, nullptr};
    ASSERT_NE(MOSKEL_Connect(&param_), nullptr);
    TVACT_InitIpm3(&identity_);
  }
  // Polls for at most 2000 times 5 ms, about ten seconds, so a lost callback fails the test
  // instead of hanging it.
  bool WaitCalls(int n) {
    for (int i = 0; i < 2000 && g_pd_calls < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return g_pd_calls >= n;
  }
  std::string Remembered(TVPD_tagSubscribEmail *s) {
    char *text = nullptr;
    // The marker cannot be mistaken for a stored address, since TVPDAddressUsable refuses "<".
    if (TVPD_GetSubscribedEmail(s, &text) != 0) return "<none>";
    std::string out = text;
    std::free(text);
    return out;
  }

  static loopback::TestCa *ca_;
  fs::path dir_;
  std::unique_ptr<loopback::Server> server_;
  MKIPM3_tagAppIdentity identity_{};
  MOSKEL_tagConnectParam param_{};
  void *cell_ = nullptr;
};
loopback::TestCa *PostData::ca_ = nullptr;

TEST_F(PostData, TheSignedTextAndTheDocumentAreExactInGermanAndEnglish) {
  for (const char *language : {"DE", "en"}) {
    SCOPED_TRACE(language);
    // The second round needs a fresh identity, or the language of the first could remain in force.
    TVResetIdentityForTest();
    Identity(language);
    server_->SetAnswer(Answer::Make(200, PdAnswer("2")));
    // The server lives through both rounds, so requests are counted relative to this value.
    const size_t before = server_->RequestCount();
    g_pd_calls = 0;
    TVPD_tagSubscribEmail *s = TVPD_CreateSubscribEmailSession();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, "anna@example.test"), 0);
    ASSERT_TRUE(WaitCalls(1));
    ASSERT_EQ(server_->RequestCount(), before + 1);
    const loopback::Request r = server_->Requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api_account/account_generic_api.asp");
    // The signed text carries the session's language, whereas the document's language element is
    // EN in both rounds. The two are built separately, and this test pins both.
    const std::string sign = PdMd5(std::string("language_code=") + language +
                                   "&action_flag=SUBSCRIBE_BASIC&ovantis_app_id=233021&email_address=anna@example.test"
                                   "&subscribe1=1" + kPdKey);
    EXPECT_EQ(r.body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><data_wrapper>"
              "<language_code><![CDATA[EN]]></language_code>"
              "<action_flag><![CDATA[SUBSCRIBE_BASIC]]></action_flag>"
              "<ovantis_entry><![CDATA[]]></ovantis_entry>"
              "<ovantis_app_id>233021</ovantis_app_id>"
              "<email_address><![CDATA[anna@example.test]]></email_address>"
              "<subscribe1>1</subscribe1>"
              "<mobile_number><![CDATA[]]></mobile_number>"
              "<md5_sign>" + sign + "</md5_sign></data_wrapper></root>");
    // Can be read at once: the answer is stored before the callback that WaitCalls has seen.
    EXPECT_EQ(TVPD_GetResult(s), 2);
    EXPECT_EQ(Remembered(s), "anna@example.test");
    TVPD_ReleaseSubscribEmailSession(s);
  }
}

TEST(PostDataAnswers, ResultCodesAreReadAsTheServiceWritesThem) {
  // Covers names in other case, trailing text, a CDATA code, a flag outside the wrapper, an empty
  // flag, unclosed XML, plain text, no answer and a negative code. All that cannot be read gives
  // 0, while -4 passes through unchanged.
  const std::pair<std::string, int32_t> cases[] = {
      {PdAnswer("2"), 2},
      {"<ROOT><DATA_WRAPPER><ACTION_FLAG>3</ACTION_FLAG></DATA_WRAPPER></ROOT>", 3},
      {"<a><b><Data_Wrapper>\n  <x/>\n  <Action_Flag>17 and more</Action_Flag></Data_Wrapper></b></a>", 17},
      {"<root><data_wrapper><action_flag><![CDATA[2]]></action_flag></data_wrapper></root>", 0},
      {"<root><action_flag>2</action_flag><data_wrapper/></root>", 0},
      {"<root><data_wrapper><action_flag></action_flag></data_wrapper></root>", 0},
      {"<root><data_wrapper><action_flag>2</action_flag>", 0},
      {"action_flag=2", 0},
      {"", 0},
      {"<root><data_wrapper><action_flag>-4</action_flag></data_wrapper></root>", -4},
  };
  for (const auto &[answer, code] : cases) EXPECT_EQ(TVPDResultOf(answer), code) << answer;
}

TEST_F(PostData, OnlyCodesOneToThreeRememberTheAddress) {
  Identity("en");
  const std::pair<const char *, bool> codes[] = {{"0", false}, {"4", false}, {"1", true}, {"3", true}};
  for (auto [code, kept] : codes) {
    SCOPED_TRACE(code);
    // An empty value reads back as no address, which clears what the previous round stored.
    vWriteUserINIString(L"SubEmail", L"233021", L"");
    server_->SetAnswer(Answer::Make(200, PdAnswer(code)));
    g_pd_calls = 0;
    TVPD_tagSubscribEmail *s = TVPD_CreateSubscribEmailSession();
    EXPECT_EQ(Remembered(s), "<none>");
    ASSERT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, "b@example.test"), 0);
    ASSERT_TRUE(WaitCalls(1));  // the callback runs whatever the code
    // No further wait is needed, as FinishProc stores the address before it calls PdDone.
    EXPECT_EQ(Remembered(s), kept ? "b@example.test" : "<none>");
    TVPD_ReleaseSubscribEmailSession(s);
  }
}

TEST_F(PostData, UnsafeAddressesAndAMissingConstantSendNothing) {
  Identity("en");
  TVPD_tagSubscribEmail *s = TVPD_CreateSubscribEmailSession();
  // The explicit length 16 keeps the embedded zero byte in the string. The last entry has 250 + 13
  // = 263 characters, over the limit of 254.
  const std::string refused[] = {"a]]>b@example.test", "a\nb@example.test", "a\rb@example.test", "<a@example.test",
                                 "a@exa<mple.test", std::string("a\0b@example.test", 16), "", "no-at-sign.test",
                                 "a@b", "a@@example.test", "@example.test", std::string(250, 'a') + "@example.test"};
  for (const std::string &email : refused) {
    EXPECT_FALSE(TVPDAddressUsable(email)) << email;
    // Passed through c_str, the entry with the zero byte arrives as "a" and is refused for its
    // missing at sign.
    EXPECT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, email.c_str()), static_cast<int32_t>(0x80000008u)) << email;
  }
  EXPECT_TRUE(TVPDAddressUsable("first.last+tag@sub.example.test"));
  EXPECT_EQ(TVPD_SubscribEmail(nullptr, &PdDone, &g_pd_calls, "a@example.test"), static_cast<int32_t>(0x80000008u));
  EXPECT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, nullptr), static_cast<int32_t>(0x80000008u));
  // Takes effect on the existing session, because the constant is read on each subscription.
  vWriteUserINIString(L"Account", L"SignKey", L"");
  EXPECT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, "a@example.test"), static_cast<int32_t>(0x80000008u));
  // Checked once at the end, so it covers every refused call above.
  EXPECT_EQ(server_->RequestCount(), 0u);
  EXPECT_EQ(g_pd_calls.load(), 0);
  TVPD_ReleaseSubscribEmailSession(s);
}

TEST_F(PostData, AFailedPostNeverReportsTheAnswerBefore) {
  Identity("en");
  TVPD_tagSubscribEmail *s = TVPD_CreateSubscribEmailSession();
  server_->SetAnswer(Answer::Make(200, PdAnswer("2")));
  ASSERT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, "c@example.test"), 0);
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(TVPD_GetResult(s), 2);
  // Two kinds of failure: a 500 whose body holds a readable code 3, and a connection that is
  // reset. Neither may yield a code, the old 2 included.
  for (const Answer &failing : {Answer::Make(500, PdAnswer("3")), [] {
                                  Answer a;
                                  a.reset = true;
                                  return a;
                                }()}) {
    server_->SetAnswer(failing);
    // The counter is not reset between rounds, so each one waits for one call more than it started
    // with.
    const int calls = g_pd_calls;
    ASSERT_EQ(TVPD_SubscribEmail(s, &PdDone, &g_pd_calls, "d@example.test"), 0);
    ASSERT_TRUE(WaitCalls(calls + 1));
    EXPECT_EQ(TVPD_GetResult(s), 0);
  }
  // The failed posts carried another address; the one from the successful post must survive them.
  EXPECT_EQ(Remembered(s), "c@example.test");
  TVPD_ReleaseSubscribEmailSession(s);
}

TEST_F(PostData, OnePostAtATimeAndStopsThatReturn) {
  TVPD_tagPostData *p = TVPD_CreatePostDataSession(
      ("https://127.0.0.1:" + std::to_string(server_->port()) + "/api_account/account_generic_api.asp").c_str());
  ASSERT_NE(p, nullptr);
  // Returns immediately because done starts out true and there is no thread to join.
  EXPECT_EQ(TVPD_StopPost(p), 0);  // never posted: at once
  EXPECT_EQ(TVPD_PostForm(), 1);
  EXPECT_EQ(TVPD_PostBinary(p, nullptr, nullptr, "x", 0), static_cast<int32_t>(0x80000008u));
  EXPECT_EQ(TVPD_PostBinary(p, nullptr, nullptr, nullptr, 3), static_cast<int32_t>(0x80000008u));
  Answer stalled = Answer::Make(200, "late");
  // Far longer than the two seconds allowed below, so a stop that merely waited for the answer
  // would be noticed.
  stalled.stall_ms = 20000;
  server_->SetAnswer(stalled);
  ASSERT_EQ(TVPD_PostBinary(p, nullptr, nullptr, "abc", 3), 0);
  // The first post still holds busy, so this one is refused and its bytes are not sent.
  EXPECT_EQ(TVPD_PostBinary(p, nullptr, nullptr, "def", 3), static_cast<int32_t>(0x80000008u));
  // Waits until the request has reached the server, so that the stop meets a post in flight.
  for (int i = 0; i < 2000 && server_->RequestCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TVPD_StopPost(p), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(TVPDAnswerForTest(p), "");
  // Shows that the first request carried the accepted bytes and not those of the refused post.
  EXPECT_EQ(server_->Requests()[0].body, "abc");
  EXPECT_EQ(TVPD_StopPost(nullptr), static_cast<int32_t>(0x80000008u));
  TVPD_ReleasePostDataSession(p);
  EXPECT_EQ(TVPD_CreatePostDataSession(nullptr), nullptr);
}

}  // namespace
