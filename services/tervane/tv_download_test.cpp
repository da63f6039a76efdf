// The download bridge against a loopback HTTP service: a synchronous download to its end, a
// listener that stops it after one poll, the navigation throttle from "delayseconds", a failed
// refresh that keeps the good file, the port rule and the forwarders to the download manager.
#include "tv_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "loopback_server.h"
#include "tv_local_data.h"
#include "tv_transfer.h"
#include "tv_transfer_test_util.h"

namespace {

namespace fs = std::filesystem;
using loopback::Answer;

std::atomic<int> g_dl_polls{0};
int32_t DlStopAtOnce(void *user, int32_t event, int32_t a, int32_t b) {
  ++g_dl_polls;
  // The counter's own address serves as the user pointer, so this shows that what TVEH_SetListener
  // was given comes back unchanged.
  EXPECT_EQ(user, &g_dl_polls);
  EXPECT_EQ(event, kTVEHWaitEvent);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  return kTVEHStop;
}
int32_t DlGoOn(void *, int32_t, int32_t, int32_t) {
  ++g_dl_polls;
  return 1;
}

// A file that cannot be opened reads as empty text, the same as an empty file, so a case that
// needs absence has to ask fs::exists.
std::string DlRead(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DownloadBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tv_dl_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // This comes after setenv so that paths worked out from here on fall into this case's folder.
    TVResetPathsForTest();
    TVSetTransferLookupForTest(&TVLinkedTransferFunction);
    TVEH_SetListener(nullptr, nullptr);
    g_dl_polls = 0;
    ASSERT_TRUE(server_.ok());
    // There is no scheme and the port is not 443, so the port rule picks plain HTTP.
    url_ = "127.0.0.1:" + std::to_string(server_.port()) + "/nav/list.dat";
  }
  void TearDown() override {
    // The listener, the lookup and the environment variable are process-wide and would otherwise
    // carry over into the next case.
    TVEH_SetListener(nullptr, nullptr);
    TVSetTransferLookupForTest(nullptr);
    TVResetPathsForTest();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  loopback::Server server_;
  std::string url_;
};

TEST_F(DownloadBridge, WithoutAListenerTheDownloadRunsToItsEnd) {
  Answer slow = Answer::Make(200, std::string(3000, 'n'), "delayseconds: 3600\r\n");
  slow.split = 500;
  slow.split_delay_ms = 200;  // about 1.2 s: the caller polls in between
  server_.SetAnswer(slow);
  // Neither "deep" nor "er" exists yet, so reading the file back also shows that the download
  // makes missing folders.
  const fs::path file = dir_ / "deep" / "er" / "list.dat";
  EXPECT_EQ(TVDL_DownloadFileSynch(url_.c_str(), file.c_str()), 1);
  EXPECT_EQ(DlRead(file), std::string(3000, 'n'));
  ASSERT_EQ(server_.RequestCount(), 1u);
  const loopback::Request r = server_.Requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/nav/list.dat");
  // Whatever was fetched, its "delayseconds" sets the navigation throttle.
  EXPECT_EQ(vGetNetWorkDelayTime(kCheckNavFile), 3600u);

  // The server still gives the slow answer. The count is only bounded from below because it
  // depends on timing: 1.2 s at one poll per 500 ms gives about two.
  g_dl_polls = 0;
  TVEH_SetListener(&DlGoOn, nullptr);
  EXPECT_EQ(TVDL_DownloadFileSynch(url_.c_str(), file.c_str()), 1);
  EXPECT_GE(g_dl_polls.load(), 1);  // asked every 500 ms, answered "go on"
}

TEST_F(DownloadBridge, AListenerAnswering2StopsAfterOnePoll) {
  Answer stalled = Answer::Make(200, "late");
  // The 20 s stall is far beyond the 1.5 s limit below, so an early return can only come from the
  // listener's answer.
  stalled.stall_ms = 20000;
  server_.SetAnswer(stalled);
  TVEH_SetListener(&DlStopAtOnce, &g_dl_polls);
  const fs::path file = dir_ / "stopped.dat";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TVDL_DownloadFileSynch(url_.c_str(), file.c_str()), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(g_dl_polls.load(), 1);
  // The first poll is due at 500 ms. The lower bound allows 50 ms for timer slack, the upper one a
  // second for stopping the transfer.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(file));
  // This calls the listener directly and raises g_dl_polls again, which is why the count was
  // checked before it.
  EXPECT_EQ(TVEH_InvokeEvent(kTVEHWaitEvent, 0, 0), kTVEHStop);
  TVEH_SetListener(nullptr, nullptr);
  EXPECT_EQ(TVEH_InvokeEvent(kTVEHWaitEvent, 0, 0), 1);
}

TEST_F(DownloadBridge, AFailedRefreshKeepsTheGoodFile) {
  const fs::path file = dir_ / "keep.dat";
  { std::ofstream(file) << "good"; }
  // The error bodies differ from "good", so an error page written over the file would show in the
  // comparison.
  for (const Answer &a : {Answer::Make(404, "missing"), Answer::Make(500, "broken")}) {
    server_.SetAnswer(a);
    EXPECT_EQ(TVDL_DownloadFileSynch(url_.c_str(), file.c_str()), 0);
    EXPECT_EQ(DlRead(file), "good");
  }
  // No transfer bundle: nothing is fetched.
  TVSetTransferLookupForTest(nullptr);
  EXPECT_EQ(TVDL_DownloadFileSynch(url_.c_str(), file.c_str()), 0);
  EXPECT_EQ(TVDL_HttpDUManagerInit("a", "b", 0), nullptr);
  // Without the transfer functions this answers 0, whereas the manager answers -1 for an id it
  // does not know, as the last case checks.
  EXPECT_EQ(TVDL_HttpDownloadFileStop(nullptr, 1), 0);
}

TEST(DownloadBridgeRules, SecureExactlyOnPort443AndProxyTextsInOrder) {
  // The scheme only supplies a default port, and the resulting port alone decides: https on 8443
  // is not secure, while http on 443 is.
  const struct {
    std::wstring url, host, path;
    unsigned port;
    bool secure;
  } cases[] = {{L"example.test/a.dat", L"example.test", L"/a.dat", 80, false},
               {L"example.test:443/a.dat", L"example.test", L"/a.dat", 443, true},
               {L"https://example.test/a.dat", L"example.test", L"/a.dat", 443, true},
               {L"https://example.test:8443/a.dat", L"example.test", L"/a.dat", 8443, false},
               {L"http://example.test:443/a", L"example.test", L"/a", 443, true}};
  for (const auto &c : cases) {
    TVDLTarget t;
    ASSERT_TRUE(TVDLParseTarget(c.url, &t));
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.secure, c.secure);
  }
  TVDLTarget t;
  EXPECT_FALSE(TVDLParseTarget(L"", &t));
  const std::string long_text(300, 'x');
  const TVDL_tagProxyInfo proxy{7, "proxy.test", "user", long_text.c_str()};
  const DownloadProxyInfo info = TVDLConvertProxy(proxy);
  EXPECT_EQ(info.kind, 7);
  EXPECT_EQ(std::wstring(info.host), L"proxy.test");
  EXPECT_EQ(std::wstring(info.user), L"user");
  EXPECT_EQ(std::wstring(info.password), std::wstring(255, L'x'));
  // Null texts must become empty strings, since a proxy record may leave out its host, user or
  // password.
  const DownloadProxyInfo none = TVDLConvertProxy({0, nullptr, nullptr, nullptr});
  EXPECT_EQ(none.host[0], L'\0');
}

// The forwarders reach the manager: a download started through them arrives and is queried.
TEST_F(DownloadBridge, ForwardersReachTheDownloadManager) {
  const std::string content(300000, 'm');
  server_.SetScript([&content](const loopback::Request &r) {
    const std::string range = r.Header("Range");
    // A request without a Range header learns the size from Content-Length but gets no body. One
    // with a range gets all 300000 bytes whatever range it names, so the script suits a download
    // fetched in one piece.
    if (range.empty()) {
      Answer a;
      a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n";
      return a;
    }
    return Answer::Make(206, content, "Content-Range: bytes 0-299999/300000\r\n");
  });
  void *m = TVDL_HttpDUManagerInit("Tv", "Test", 0);
  ASSERT_NE(m, nullptr);
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  const fs::path file = dir_ / "managed.bin";
  const TVDL_tagProxyInfo proxy{1, "h", "u", "p"};
  // No callback is passed, so progress can only be learnt by querying the id.
  const int32_t id = TVDL_HttpDownloadFileStart(m, host.c_str(), "/m.bin", 0, file.c_str(), "app", nullptr, 0, 0,
                                                nullptr, &proxy);
  ASSERT_GT(id, 0);
  int64_t received = 0;
  // At 10 ms a turn this gives up after about 10 s, and the check after the loop then fails
  // instead of the case hanging.
  for (int i = 0; i < 1000 && received < 300000; ++i) {
    ASSERT_EQ(TVDL_HttpDownloadFileQuery(m, id, &received), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(received, 300000);
  // The last bytes are counted a moment before the task ends; till then a resume is busy (-4).
  int32_t resumed = -4;
  for (int i = 0; i < 1000 && resumed == -4; ++i) {
    resumed = TVDL_HttpDownloadFileResume(m, id, nullptr, 0, nullptr);
    if (resumed == -4) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(resumed, 0);  // finished: nothing to do
  EXPECT_EQ(TVDL_HttpDownloadFileRemove(m, id), 0);
  // The first removal makes the id unknown, so removing it again or stopping it gives -1.
  EXPECT_EQ(TVDL_HttpDownloadFileRemove(m, id), -1);
  EXPECT_EQ(TVDL_HttpDownloadFileStop(m, id), -1);
  EXPECT_EQ(TVDL_HttpDUManagerUninit(m), 1);
  // Read after the removal and the uninit, this also shows that removing a finished task leaves
  // its file in place.
  EXPECT_EQ(DlRead(file), content);
}

}  // namespace
