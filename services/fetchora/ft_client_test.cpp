// The transport against loopback servers: the URL as sent, the status-callback sequences of
// each failure, the stop latency, certificate and redirect checks, file answers, and a fuzz loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetchora.h"
#include "ft_client.h"
#include "ft_test_util.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "test_ca.h"

namespace {

using loopback::Answer;
using loopback::Server;
using Seq = std::vector<std::pair<int, int>>;

std::mutex g_ftc_mutex;
Seq g_ftc_seq;
int g_ftc_refuse_status = 0;

// The pair is stored before the answer is worked out, so a refused call still shows in the
// sequence: with the refuse status at 2, (2, 5) is recorded and then answered with 0.
int FtcRecord(int, int status, int value) {
  std::lock_guard<std::mutex> lock(g_ftc_mutex);
  g_ftc_seq.push_back({status, value});
  return status != g_ftc_refuse_status;
}

// Swapping with an empty list under the lock reads and clears in one step, so a take holds just
// the events since the previous one. Tests that run several exchanges between takes see them
// joined and therefore compare only the last pair.
Seq FtcTakeSeq() {
  std::lock_guard<std::mutex> lock(g_ftc_mutex);
  Seq out;
  out.swap(g_ftc_seq);
  return out;
}

// The sequence without the progress values, which depend on how the bytes arrive.
Seq FtcShape(const Seq &seq) {
  Seq out;
  for (const auto &s : seq)
    if (s.first != 3) out.push_back(s);
  return out;
}

// The static local makes one directory on the first call and shares it across the process, so
// tests that write need file names of their own.
std::string FtcDir() {
  static const lumetta_test::ScratchDir dir("fetchora-test");
  return dir.path();
}

// One test authority serves the whole suite and is registered as trusted before the first test.
// Each test then starts with an empty event sequence and no refused status.
class FtClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new loopback::TestCa;
    ASSERT_TRUE(ca_->ok());
    ASSERT_TRUE(ca_->WriteCaPem(FtcDir() + "/ca.pem"));
    FtSetTrustedCaFile(FtcDir() + "/ca.pem");
  }
  static void TearDownTestSuite() {
    FtSetTrustedCaFile("");
    delete ca_;
  }
  void SetUp() override {
    FtcTakeSeq();
    g_ftc_refuse_status = 0;
  }

  // A request to 127.0.0.1 on the port, the time-out set to 1 s.
  static HttpRequestHandle Make(int port, const wchar_t *object, int secure = 0, int method = kHttpGet,
                                int body_kind = 1, int receiver_kind = 7,
                                const wchar_t *path = nullptr) {
    HttpRequestHandle h = CreatRequestWithPort(L"127.0.0.1", object, secure, static_cast<unsigned>(port),
                                               method, body_kind, receiver_kind, path, FtcRecord, 0, 0);
    SetTimeOut(h, 1000);
    return h;
  }

  // Copies the bytes, so the string stays usable after the response is closed. A null pointer and
  // an empty body both give an empty string.
  static std::string Body(HttpRequestHandle response) {
    int64_t n = 0;
    const void *p = GetMemContentPtr(response, &n);
    return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
  }

  static loopback::TestCa *ca_;
};
loopback::TestCa *FtClient::ca_ = nullptr;

TEST_F(FtClient, UrlNamesPortsAndEscapesOnce) {
  CHttpRequestDesc d;
  d.host = wcsdup(L"example.test");
  d.object = wcsdup(L"/a b/%20c?v=%25&w=é");
  d.secure = 1;
  // The raw space becomes %20 while the escapes already there stay as they are, and é turns into
  // its two UTF-8 bytes. The secure form names port 443 although it is the default.
  EXPECT_EQ(FtBuildUrl(d), "https://example.test:443/a%20b/%20c?v=%25&w=%C3%A9");
  d.secure = 0;
  EXPECT_EQ(FtBuildUrl(d), "http://example.test/a%20b/%20c?v=%25&w=%C3%A9");
  free(d.host);
  d.host = wcsdup(L"https://other.test");
  d.port = 8443;
  // The scheme in the host wins over secure being 0, and a port that was set is written out.
  EXPECT_EQ(FtBuildUrl(d), "https://other.test:8443/a%20b/%20c?v=%25&w=%C3%A9");
  // A percent sign that starts no escape is escaped itself, at the end too.
  for (const auto &[object, url] : std::vector<std::pair<const wchar_t *, const char *>>{
           {L"/a%zzb", "/a%25zzb"}, {L"/a%4", "/a%254"}, {L"/a%", "/a%25"}, {L"/%4g", "/%254g"}, {L"/%4F", "/%4F"}}) {
    // In /a%4 just one hex digit follows the percent sign and in /a%zzb none does, so both get
    // %25; /%4F is a whole escape and passes through.
    free(d.object);
    d.object = wcsdup(object);
    EXPECT_EQ(FtBuildUrl(d), std::string("https://other.test:8443") + url) << url;
  }
}

// A leading space and a star as the total are accepted, while a last position before the first, as
// in 7-3, or a missing total is refused.
TEST(FtContentRange, OnlyAWholeRangeWithATotalOrStar) {
  const struct {
    const wchar_t *text;
    bool ok;
    int64_t first, last;
  } rows[] = {
      {L"bytes 4-6/10", true, 4, 6},   {L" bytes 0-0/*", true, 0, 0},  {L"bytes 7-3/10", false, 0, 0},
      {L"bytes -1-3/10", false, 0, 0}, {L"bytes 4-6/", false, 0, 0},  {L"bytes 4-6/x", false, 0, 0},
      {L"bytes 4-6", false, 0, 0},     {L"bytes 4/10", false, 0, 0},  {L"items 4-6/10", false, 0, 0},
      {L"", false, 0, 0},              {nullptr, false, 0, 0},
  };
  for (const auto &row : rows) {
    // No row uses -7, so finding it again proves that a refused text left both outputs untouched.
    int64_t first = -7, last = -7;
    EXPECT_EQ(FtParseContentRange(row.text, &first, &last), row.ok) << (row.text ? FtTestUtf8(row.text) : "null");
    if (row.ok) {
      EXPECT_EQ(first, row.first);
      EXPECT_EQ(last, row.last);
    } else {
      EXPECT_EQ(first, -7);
      EXPECT_EQ(last, -7);
    }
  }
}

// Only a scheme counts as one: a host whose name begins with "http" keeps HTTPS, and a secure
// request naming plain HTTP is refused rather than sent in the clear.
TEST_F(FtClient, HostsBeginningWithHttpKeepTheirScheme) {
  // Port 443 follows the secure flag and not the scheme: the plain-asked row has secure 0 and
  // stays HTTPS without a port. A scheme counts in any letter case and is kept as typed.
  const struct {
    const wchar_t *host;
    int secure;
    const char *url;
  } rows[] = {
      {L"httpmirror.test", 1, "https://httpmirror.test:443/p"},
      {L"httpmirror.test", 0, "http://httpmirror.test/p"},
      {L"https-cache.test", 1, "https://https-cache.test:443/p"},
      {L"http.test", 1, "https://http.test:443/p"},
      {L"HTTPS://upper.test", 1, "HTTPS://upper.test:443/p"},
      {L"https://plain-asked.test", 0, "https://plain-asked.test/p"},
      {L"http://plain.test", 0, "http://plain.test/p"},
      {L"http://downgrade.test", 1, ""},
      {L"Http://downgrade.test", 1, ""},
  };
  for (const auto &row : rows) {
    CHttpRequestDesc d;
    d.host = wcsdup(row.host);
    d.object = wcsdup(L"/p");
    d.secure = row.secure;
    EXPECT_EQ(FtBuildUrl(d), row.url) << FtTestUtf8(row.host) << " secure " << row.secure;
  }
  // The refused one reaches no server and fails at once.
  Server plain;
  // The server really listens on that port, so an attempt to connect would succeed and be counted;
  // zero connections shows the refusal comes before any network step.
  plain.SetAnswer(Answer::Make(200, "in the clear"));
  HttpRequestHandle h = CreatRequestWithPort(L"http://127.0.0.1", L"/c", 1, static_cast<unsigned>(plain.port()),
                                             kHttpGet, 1, 7, nullptr, FtcRecord, 0, 0);
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(plain.ConnectionCount(), 0u);
  EXPECT_EQ(FtcTakeSeq(), (Seq{{1, 0}, {101, 0}}));
  CloseHandle(h);
}

// Answers cut inside their head, and a part of a file answered to a request for the whole of
// it: each fails, to memory and to a file, and the file keeps what it held.
TEST_F(FtClient, CutHeadsAndUnaskedPartsFailAndKeepTheFile) {
  const std::string path = FtcDir() + "/kept.bin";
  // Puts the kept bytes in the head alone and sets close_after to the same count, so the
  // connection ends right there.
  auto cut = [](const std::string &head, size_t keep) {
    Answer a;
    a.head = head.substr(0, keep);
    a.close_after = static_cast<int64_t>(keep);
    return a;
  };
  // The status line with its line end is 17 bytes, so 22 keeps "Conte" of the first name and 40
  // stops after "text/plai". The size minus 5 drops the blank line and "new"; minus 4 leaves the
  // carriage return of the blank line without its line feed.
  const std::string full = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nnew";
  const struct {
    const char *name;
    Answer answer;
  } rows[] = {
      {"after the status line", cut(full, 17)},
      {"inside a header name", cut(full, 22)},
      {"inside a header value", cut(full, 40)},
      {"before the blank line", cut(full, full.size() - 5)},
      {"inside the blank line", cut(full, full.size() - 4)},
      {"no length, cut before the blank line", cut("HTTP/1.1 200 OK\r\nX-A: 1\r\n", 26)},
      {"206 to a plain GET", Answer::Make(206, "new", "Content-Range: bytes 0-2/10\r\n")},
      {"206 without a range, no length", cut("HTTP/1.1 206 Partial\r\n\r\nnew", 27)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Server server;
    server.SetAnswer(row.answer);
    HttpRequestHandle h = Make(server.port(), L"/m");
    EXPECT_EQ(ProcessRequest(h), nullptr);
    const Seq seq = FtcTakeSeq();
    ASSERT_FALSE(seq.empty());
    EXPECT_NE(seq.back(), std::make_pair(4, 100));
    CloseHandle(h);
    { std::ofstream(path, std::ios::trunc) << "old contents"; }
    // The same answer now goes to a file receiver. The old contents were written again for this
    // row, so damage done by one row cannot carry over into the next.
    h = Make(server.port(), L"/f", 0, kHttpGet, 1, 5, FtTestWide(path).c_str());
    EXPECT_EQ(ProcessRequest(h), nullptr);
    EXPECT_EQ(FtTestFile(path), "old contents");
    CloseHandle(h);
    // One request to memory and one to the file: a failed exchange is not sent a second time.
    EXPECT_EQ(server.RequestCount(), 2u);
  }
  // A 206 is the answer to a request that asked for a range.
  Server server;
  server.SetAnswer(Answer::Make(206, "abc", "Content-Range: bytes 0-2/10\r\n"));
  HttpRequestHandle h = Make(server.port(), L"/r");
  // This header is what makes the 206 acceptable; in the table above the same status failed
  // because no range was asked for.
  AddHeader(h, L"Range", L"bytes=0-2");
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), "abc");
  CloseHandle(r);
  CloseHandle(h);
  // The whole head with an empty body still completes.
  server.SetAnswer(cut("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 38));
  h = Make(server.port(), L"/e");
  r = ProcessRequest(h);
  EXPECT_NE(r, nullptr);
  CloseHandle(r);
  CloseHandle(h);
}

TEST_F(FtClient, GetQueryAndContentLengthZeroAsSent) {
  Server server;
  ASSERT_TRUE(server.ok());
  server.SetAnswer(Answer::Make(200, "hello", "DelaySeconds: 30\r\n"));
  HttpRequestHandle h = Make(server.port(), L"/q");
  // Parameters are raw text, so the percent sign in a%25b is encoded again and arrives as a%2525b,
  // whereas the object path keeps escapes it already has.
  ASSERT_EQ(AddRequestParam(h, L"v", L"a%25b c", 1, 0), 1);
  ASSERT_EQ(AddRequestParam(h, L"n&m", L"2", 1, 0), 1);
  // A value with a line break is refused, and the request stays usable: it is sent below without
  // the extra line.
  EXPECT_EQ(AddHeader(h, L"X-Evil", L"1\r\nX-Injected: yes"), 0);
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), "hello");
  EXPECT_STREQ(GetHeaderValueByName(r, L"DELAYSECONDS"), L"30");
  EXPECT_EQ(AddHeader(r, L"X", L"y"), 1);
  ASSERT_EQ(server.RequestCount(), 1u);
  const loopback::Request req = server.Requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/q?v=a%2525b%20c&n%26m=2");
  EXPECT_EQ(req.Header("Content-Length"), "0");
  EXPECT_EQ(req.Header("X-Injected"), "");
  EXPECT_EQ(req.body, "");
  const Seq seq = FtcTakeSeq();
  EXPECT_EQ(FtcShape(seq), (Seq{{1, 0}, {2, 5}, {2, 87}, {4, 100}}));
  ASSERT_GE(seq.size(), 2u);
  // The pair before the ending must be progress 100, which FtcShape filters out of the comparison
  // above.
  EXPECT_EQ(seq[seq.size() - 2], std::make_pair(3, 100));
  CloseHandle(r);
  CloseHandle(h);
}

// One failure case. With refused set, the client is pointed at an unused port instead of the row's
// server; shape lists the expected events without progress.
struct FtcFailRow {
  const char *name;
  Answer answer;
  bool refused;
  Seq shape;
};

TEST_F(FtClient, StatusSequencePerFailure) {
  Answer reset;
  reset.reset = true;
  Answer stalled = Answer::Make(200, "late");
  // Longer than the 1000 ms time-out set by Make, so the client gives up first.
  stalled.stall_ms = 4000;
  Answer closed = Answer::Make(200, "0123456789");
  // The connection closes after the head and "012", three of the ten promised bytes. The head
  // arrived whole, so this row shows (2, 87) before its (4, 0).
  closed.close_after = static_cast<int64_t>(closed.head.size()) + 3;
  const FtcFailRow rows[] = {
      {"refused", Answer(), true, {{1, 0}, {2, 5}, {4, 0}}},
      {"reset", reset, false, {{1, 0}, {2, 5}, {4, 0}}},
      {"stalled", stalled, false, {{1, 0}, {2, 5}, {4, 0}}},
      {"closed early", closed, false, {{1, 0}, {2, 5}, {2, 87}, {4, 0}}},
      {"404", Answer::Make(404, "missing"), false, {{1, 0}, {2, 5}, {7, 404}, {101, 0}}},
      {"500", Answer::Make(500, "broken"), false, {{1, 0}, {2, 5}, {7, 500}, {101, 0}}},
  };
  // Rows that break the connection or the transfer end in (4, 0). The HTTP error rows end in (7,
  // status) and (101, 0) instead, without (2, 87).
  for (const FtcFailRow &row : rows) {
    Server server;
    server.SetAnswer(row.answer);
    const int port = row.refused ? loopback::UnusedPort() : server.port();
    HttpRequestHandle h = Make(port, L"/f");
    EXPECT_EQ(ProcessRequest(h), nullptr) << row.name;
    EXPECT_EQ(FtcShape(FtcTakeSeq()), row.shape) << row.name;
    CloseHandle(h);
  }
}

TEST_F(FtClient, CallbackRefusals) {
  Server server;
  server.SetAnswer(Answer::Make(200, "body"));
  const std::pair<int, Seq> rows[] = {
      {1, {{1, 0}, {101, 0}}},
      {2, {{1, 0}, {2, 5}, {101, 0}}},
      {3, {{1, 0}, {2, 5}, {2, 87}, {4, 0}}},
  };
  // Refusing status 1 or 2 ends the sequence in (101, 0), as a stop does; refusing progress ends
  // it in (4, 0), as a broken transfer does. Status 2 is refused at its first call, so (2, 87)
  // does not follow.
  for (const auto &row : rows) {
    g_ftc_refuse_status = row.first;
    HttpRequestHandle h = Make(server.port(), L"/r");
    EXPECT_EQ(ProcessRequest(h), nullptr);
    Seq seq = FtcTakeSeq();
    if (row.first == 3) seq = FtcShape(seq);
    EXPECT_EQ(seq, row.second) << row.first;
    CloseHandle(h);
  }
}

TEST_F(FtClient, StopDuringAStalledAnswerReturnsWithinAFraction) {
  Server server;
  Answer stalled = Answer::Make(200, "late");
  stalled.stall_ms = 5000;
  server.SetAnswer(stalled);
  HttpRequestHandle h = Make(server.port(), L"/s");
  // Replaces the 1 s from Make. The time-out and the 5 s stall both lie far beyond the stop at 400
  // ms, so neither can be what ends the exchange early.
  SetTimeOut(h, 10000);
  double stop_seconds = -1;
  int stopped = -1;
  bool ended_first = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto t0 = std::chrono::steady_clock::now();
    // Comes back with 1 once the running exchange has ended, so the closing pair (101, 0) must
    // already be in the sequence when the lock is taken below.
    stopped = StopProcess(h);
    stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard<std::mutex> lock(g_ftc_mutex);  // the exchange has ended by now
    ended_first = !g_ftc_seq.empty() && g_ftc_seq.back() == std::make_pair(101, 0);
  });
  EXPECT_EQ(ProcessRequest(h), nullptr);
  // Joining first makes the plain variables written by the stopper readable here without a lock.
  stopper.join();
  EXPECT_EQ(stopped, 1);
  EXPECT_LT(stop_seconds, 0.3);
  EXPECT_TRUE(ended_first);
  const Seq seq = FtcTakeSeq();
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq.back(), std::make_pair(101, 0));
  // The exchange is over, so there is nothing left to stop and the answer is 0.
  EXPECT_EQ(StopProcess(h), 0);
  CloseHandle(h);
}

HttpRequestHandle g_ftc_stop_handle = nullptr;
// -1 means StopProcess has not been called yet, which limits the callback to one stop per
// exchange; the test resets it for each status it tries.
int g_ftc_stop_at = 0, g_ftc_stop_answer = -1;

// Answers 1 even after the stop, so the exchange has to end because it was stopped and not because
// the callback refused.
int FtcStopInside(int user, int status, int value) {
  FtcRecord(user, status, value);
  if (status == g_ftc_stop_at && g_ftc_stop_answer < 0) g_ftc_stop_answer = StopProcess(g_ftc_stop_handle);
  return 1;
}

// A caller may stop its own request from the request's status callback: the exchange ends as
// stopped once the callback returns, instead of waiting for itself.
TEST_F(FtClient, StopFromTheStatusCallbackEndsTheExchange) {
  Server server;
  // 100 pieces of 1000 bytes with 20 ms between them take about 2 s, so the transfer is still
  // under way when progress is first reported.
  Answer slow = Answer::Make(200, std::string(100000, 's'));
  slow.split = 1000;
  slow.split_delay_ms = 20;
  server.SetAnswer(slow);
  for (int at : {2, 3}) {
    SCOPED_TRACE(at);
    g_ftc_stop_at = at;
    g_ftc_stop_answer = -1;
    HttpRequestHandle h = CreatRequestWithPort(L"127.0.0.1", L"/own", 0, static_cast<unsigned>(server.port()),
                                               kHttpGet, 1, 7, nullptr, FtcStopInside, 0, 0);
    SetTimeOut(h, 10000);
    // Has to be set before the thread starts, because the callback reads it from there.
    g_ftc_stop_handle = h;
    auto done = std::make_shared<std::promise<HttpRequestHandle>>();
    std::future<HttpRequestHandle> result = done->get_future();
    // Detached, because a thread that waits for itself could not be joined, and the test must be
    // able to give up after 10 s.
    std::thread([h, done] { done->set_value(ProcessRequest(h)); }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the exchange waits for itself";
      // The stuck thread still uses the server and the handle, so the process ends at once without
      // running destructors under it.
      std::_Exit(1);
    }
    EXPECT_EQ(result.get(), nullptr);
    EXPECT_EQ(g_ftc_stop_answer, 1);
    const Seq seq = FtcTakeSeq();
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq.back(), std::make_pair(101, 0));
    CloseHandle(h);
  }
}

TEST_F(FtClient, HttpsTrustedUntrustedAndDowngradeRedirect) {
  Server tls(ca_->ServerContext());
  tls.SetAnswer(Answer::Make(200, "secret"));
  HttpRequestHandle h = Make(tls.port(), L"/t", 1);
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), "secret");
  CloseHandle(r);
  CloseHandle(h);

  // A second authority that was not registered, so this server is refused for its issuer.
  loopback::TestCa other;
  Server stranger(other.ServerContext());
  h = Make(stranger.port(), L"/t", 1);
  EXPECT_EQ(ProcessRequest(h), nullptr);
  // The sequence still holds the successful exchange before it, so only the last pair belongs to
  // this one.
  EXPECT_EQ(FtcShape(FtcTakeSeq()).back(), std::make_pair(4, 0));
  CloseHandle(h);

  Server plain;
  plain.SetAnswer(Answer::Make(200, "downgraded"));
  const std::string to = "http://127.0.0.1:" + std::to_string(plain.port()) + "/d";
  // The secure server now points to a plain one that would answer 200. The client has to fail
  // rather than follow, and the request count of zero shows that nothing was sent there.
  tls.SetAnswer(Answer::Make(302, "", "Location: " + to + "\r\n"));
  h = Make(tls.port(), L"/t", 1);
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(plain.RequestCount(), 0u);
  CloseHandle(h);

  // A plain redirect to plain is followed; the answer's headers are the last answer's only.
  Server first;
  first.SetAnswer(Answer::Make(301, "", "Location: " + to + "\r\nX-First: 1\r\n"));
  h = Make(first.port(), L"/a");
  r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), "downgraded");
  // X-First and Location came with the 301 and would be found here if the headers of both answers
  // were kept together.
  EXPECT_EQ(GetHeaderValueByName(r, L"X-First"), nullptr);
  EXPECT_EQ(GetHeaderValueByName(r, L"Location"), nullptr);
  CloseHandle(r);
  CloseHandle(h);
}

TEST_F(FtClient, FileAnswerReplacesTheFileOnlyAfterSuccess) {
  const std::string path = FtcDir() + "/answer.bin";
  { std::ofstream(path) << "old contents"; }
  Server server;
  server.SetAnswer(Answer::Make(404, "not this"));
  // This one request handle is processed three times: against a 404, a cut answer and a whole one.
  HttpRequestHandle h = Make(server.port(), L"/file", 0, kHttpGet, 1, 5, FtTestWide(path).c_str());
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(FtTestFile(path), "old contents");
  Answer cut = Answer::Make(200, "partial answer");
  // Closes after "part", four of the fourteen bytes, so the transfer fails with body bytes already
  // sent.
  cut.close_after = static_cast<int64_t>(cut.head.size()) + 4;
  server.SetAnswer(cut);
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(FtTestFile(path), "old contents");
  server.SetAnswer(Answer::Make(200, "new contents"));
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(GetMemContentPtr(r, nullptr), nullptr);
  EXPECT_EQ(FtTestFile(path), "new contents");
  CloseHandle(r);
  CloseHandle(h);
  // A destination that cannot be replaced fails the exchange and keeps what is there.
  const std::string folder = FtcDir() + "/a-folder";
  // A directory in the target's place makes the replacement fail although the answer itself is
  // good.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  h = Make(server.port(), L"/file", 0, kHttpGet, 1, 5, FtTestWide(folder).c_str());
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(FtcTakeSeq().back(), std::make_pair(4, 0));
  CloseHandle(h);
  rmdir(folder.c_str());
  int leftovers = 0;
  // The temporary names begin with a dot, which ls leaves out without -A. The directory is shared,
  // so leftovers of earlier tests would count too.
  FILE *ls = popen(("ls -A " + FtcDir()).c_str(), "r");
  char line[512];
  while (ls && fgets(line, sizeof line, ls)) leftovers += strncmp(line, ".lumetta-tmp-", 13) == 0;
  if (ls) pclose(ls);
  EXPECT_EQ(leftovers, 0);
}

TEST_F(FtClient, MultipartAndFormBodiesAsSent) {
  Server server;
  server.SetAnswer(Answer::Make(200, "ok"));
  HttpRequestHandle h = Make(server.port(), L"/up", 0, kHttpPost, 3);
  ASSERT_EQ(AddRequestParam(h, L"na\"me", L"välue", 1, 0), 1);
  HttpRequestHandle part = CreatePartMemContent(h);
  AddHeader(part, L"Content-Disposition", L"form-data; name=\"raw\"");
  SetContent(part, "xyz", 3);
  // The handle is closed before the request is sent, yet the part must still appear in the body:
  // the request keeps it.
  CloseHandle(part);
  const std::string file = std::string(LUMETTA_FETCHORA_TEST_DATA) + "/part.bin";
  ASSERT_EQ(AddRequestParam(h, L"f", FtTestWide(file).c_str(), 2, 1), 1);
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  const loopback::Request req = server.Requests().at(0);
  const std::string ct = req.Header("Content-Type");
  ASSERT_EQ(ct.compare(0, 30, "multipart/form-data; boundary="), 0);
  const std::string b = "--" + ct.substr(30);
  // Parts come in the order they were added, and the last boundary carries two more dashes. The
  // whole body is compared, so one missing line break fails the test.
  EXPECT_EQ(req.body, b + "\r\nContent-Disposition: form-data; name=\"na\\\"me\"\r\n\r\nv\xC3\xA4lue\r\n" + b +
                          "\r\nContent-Disposition: form-data; name=\"raw\"\r\n\r\nxyz\r\n" + b +
                          "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + file +
                          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + FtTestFile(file) +
                          "\r\n" + b + "--\r\n");
  // The length goes out ahead of the body, so a wrong sum over the parts would show here.
  EXPECT_EQ(req.Header("Content-Length"), std::to_string(req.body.size()));
  CloseHandle(r);
  CloseHandle(h);

  // Without the octet-stream flag the file part names no type.
  h = Make(server.port(), L"/up2", 0, kHttpPost, 3);
  ASSERT_EQ(AddRequestParam(h, L"f", FtTestWide(file).c_str(), 2, 0), 1);
  r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(server.Requests().at(1).body.find("Content-Type"), std::string::npos);
  CloseHandle(r);
  CloseHandle(h);

  h = Make(server.port(), L"/form", 0, kHttpPost, 2);
  AddRequestParam(h, L"a", L"1", 1, 0);
  AddRequestParam(h, L"b", L"x y", 1, 0);
  r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(server.Requests().at(2).body, "a=1&b=x%20y");
  EXPECT_EQ(server.Requests().at(2).Header("Content-Type"), "application/x-www-form-urlencoded");
  CloseHandle(r);
  CloseHandle(h);
}

TEST_F(FtClient, LargeHeadAndSplitBodyArriveWhole) {
  Server server;
  std::string headers;
  for (int i = 0; i < 120; ++i) headers += "X-H" + std::to_string(i) + ": " + std::string(200, 'a' + i % 26) + "\r\n";
  std::string body;
  // 31 shares no factor with 256, so every byte value turns up, zero included; handling the body
  // as text that ends at a zero would shorten it.
  for (int i = 0; i < 300000; ++i) body += static_cast<char>(i * 31 % 256);
  Answer a = Answer::Make(200, body, headers);
  a.split = 7001;
  server.SetAnswer(a);
  HttpRequestHandle h = Make(server.port(), L"/big");
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), body);
  ASSERT_NE(GetHeaderValueByName(r, L"x-h119"), nullptr);
  EXPECT_EQ(std::wstring(GetHeaderValueByName(r, L"x-h119")), std::wstring(200, L'a' + 119 % 26));
  CloseHandle(r);
  CloseHandle(h);
}

// Without a length the body runs to the end of the connection, and is whole there.
TEST_F(FtClient, AnAnswerWithoutALengthEndsWithTheConnection) {
  Server server;
  // Built by hand, because the head must carry no Content-Length. Here the close is the proper end
  // of the body, unlike the early close in the failure table, where a length was promised.
  Answer unsized;
  unsized.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  unsized.body = "to the end of the connection";
  server.SetAnswer(unsized);
  HttpRequestHandle h = Make(server.port(), L"/u");
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Body(r), "to the end of the connection");
  EXPECT_EQ(FtcTakeSeq().back(), std::make_pair(4, 100));
  CloseHandle(r);
  CloseHandle(h);
}

TEST_F(FtClient, EmptyAnswerCompletesWithoutBody) {
  Server server;
  server.SetAnswer(Answer::Make(200, ""));
  HttpRequestHandle h = Make(server.port(), L"/e");
  HttpRequestHandle r = ProcessRequest(h);
  ASSERT_NE(r, nullptr);
  // An empty body is a success with a null pointer, not a failure.
  EXPECT_EQ(GetMemContentPtr(r, nullptr), nullptr);
  EXPECT_EQ(FtcTakeSeq().back(), std::make_pair(4, 100));
  CloseHandle(h);  // the response outlives its request
  CloseHandle(r);
}

TEST_F(FtClient, SizeQueryAndPieceReceivers) {
  Server server;
  server.SetAnswer(Answer::Make(404, "nine byte"));
  HttpRequestHandle h = Make(server.port(), L"/size", 0, kHttpGet, 1, 8, L"/unused");
  CHttpFileLengthReceiver length;
  ASSERT_EQ(SetCustomReceiver(h, &length), 1);
  EXPECT_EQ(ProcessRequest(h), nullptr);  // a custom receiver holds the result
  EXPECT_EQ(length.IsSuccess(), 1);
  // "nine byte" is nine bytes long. This receiver takes the length even from a 404 and the
  // exchange ends in (4, 100), unlike the 404 to a memory request.
  EXPECT_EQ(length.Length(), 9);
  EXPECT_EQ(length.Status(), 404);
  EXPECT_EQ(FtcTakeSeq().back(), std::make_pair(4, 100));
  CloseHandle(h);

  const std::string path = FtcDir() + "/pieces.bin";
  { std::ofstream(path) << "0123456789"; }
  server.SetAnswer(Answer::Make(206, "abc", "Content-Range: bytes 4-6/10\r\n"));
  h = Make(server.port(), L"/piece", 0, kHttpGet, 1, 8, FtTestWide(path).c_str());
  AddHeader(h, L"Range", L"bytes=4-6");
  // Both ends are inclusive, so 4 to 6 is three bytes and "abc" replaces "456" in place. The Range
  // header is set separately and has to name the same span.
  CHttpFilePieceReceiver piece(4, 6);
  ASSERT_EQ(SetCustomReceiver(h, &piece), 1);
  EXPECT_EQ(ProcessRequest(h), nullptr);
  EXPECT_EQ(piece.IsSuccess(), 1);
  EXPECT_EQ(FtTestFile(path), "0123abc789");
  EXPECT_EQ(FtcShape(FtcTakeSeq()), (Seq{{1, 0}, {2, 5}, {2, 7}, {4, 100}}));  // share 0
  CloseHandle(h);

  // A range other than the one asked for is refused and writes nothing.
  for (const char *range : {"bytes 3-5/10", "bytes 4-5/10", "bytes 5-7/10", "bytes 4-7/10"}) {
    // The four ranges are shifted down, too short, shifted up and too long: overlapping 4-6 is not
    // enough.
    SCOPED_TRACE(range);
    { std::ofstream(path, std::ios::trunc) << "0123456789"; }
    server.SetAnswer(Answer::Make(206, "abc", std::string("Content-Range: ") + range + "\r\n"));
    h = Make(server.port(), L"/piece", 0, kHttpGet, 1, 8, FtTestWide(path).c_str());
    AddHeader(h, L"Range", L"bytes=4-6");
    CHttpFilePieceReceiver other(4, 6);
    ASSERT_EQ(SetCustomReceiver(h, &other), 1);
    EXPECT_EQ(ProcessRequest(h), nullptr);
    EXPECT_EQ(other.IsSuccess(), 0);
    EXPECT_EQ(FtTestFile(path), "0123456789");
    CloseHandle(h);
  }

  CHttpFilePieceReceiver missing(0, 0);
  EXPECT_EQ(missing.PrepareReceiveData(nullptr), 0);
  EXPECT_EQ(missing.PrepareReceiveData(L"/nonexistent/piece"), 0);
}

TEST_F(FtClient, FuzzMalformedAnswers) {
  Server server;
  std::mt19937 rng(112);
  server.SetScript([&rng](const loopback::Request &) {
    Answer a;
    const int kind = static_cast<int>(rng() % 6);
    std::string junk;
    for (int i = 0, n = static_cast<int>(rng() % 300); i < n; ++i) junk += static_cast<char>(rng());
    switch (kind) {
      case 0: a.head = "HTTP/1.1 " + junk + "\r\n\r\n"; break;
      case 1: a.head = junk; break;
      case 2: a.head = "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(200000 + rng() % 100000, 'h') + "\r\n\r\n"; break;
      // The cut falls anywhere from byte 0 to nine bytes past the head, so heads and bodies are
      // both hit.
      case 3: a = Answer::Make(200, junk + junk); a.close_after = static_cast<int64_t>(rng() % (a.head.size() + 10)); break;
      // A negative length beside a chunked encoding, followed by random bytes instead of proper
      // chunks.
      case 4: a.head = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\nTransfer-Encoding: chunked\r\n\r\n" + junk; break;
      // The status number has twenty digits and does not fit in 64 bits.
      default: a.head = "HTTP/9 99999999999999999999 \r\n" + junk + "\r\n\r\n"; break;
    }
    return a;
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    HttpRequestHandle h = Make(server.port(), L"/z");
    CloseHandle(ProcessRequest(h));
    CloseHandle(h);
    FtcTakeSeq();
    // Rounds that all ran into the 1 s time-out would need about 1000 s, so the 240 s limit also
    // catches a client that merely waits out bad answers.
    ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(240)) << i;
  }
  EXPECT_EQ(server.RequestCount(), 1000u);
}

}  // namespace
