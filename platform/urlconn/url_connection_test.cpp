// URL connections on the main loop against loopback HTTPS services: the answer in pieces, the
// refused certificate, the refused plain HTTP, nothing listening, the time-out, cancelling.
#include "url_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "runloop.h"
#include "scratch_dir.h"
#include "test_ca.h"

namespace {

using lumetta::platform::RunMainLoopUntil;
using lumetta::platform::UrlConnection;
using lumetta::platform::UrlConnectionDelegate;
using lumetta::platform::UrlRequest;

// What one exchange told its delegate. It is kept apart from the Recorder because the connection
// releases its delegate at the end, while the test still has to read the result. The endings are
// counts and not flags, so that a second ending would show as 2.
struct Outcome {
  long status = 0;
  std::vector<int64_t> lengths;  // each announced length, in order
  std::string data;
  int blocks = 0;
  int finished = 0, failed = 0;
  bool ended() const { return finished + failed > 0; }
};

// Writes through a raw pointer, so the Outcome must outlive the last callback.
class Recorder : public UrlConnectionDelegate {
 public:
  explicit Recorder(Outcome *out) : out_(out) {}
  void DidReceiveResponse(long status) override { out_->status = status; }
  void DidReceiveExpectedLength(int64_t bytes) override {
    // Relies on the status starting at 0: a length told first would still find that 0.
    EXPECT_NE(out_->status, 0) << "the length comes after the status";
    out_->lengths.push_back(bytes);
  }
  void DidReceiveData(const uint8_t *bytes, size_t length) override {
    out_->data.append(reinterpret_cast<const char *>(bytes), length);
    ++out_->blocks;
    // Cancelling from within the callback is the point here: the connection has to cope with being
    // stopped while it is calling its delegate.
    if (cancel_after_first && connection) connection->Cancel();
  }
  void DidFail(const std::string &) override { ++out_->failed; }
  void DidFinishLoading() override { ++out_->finished; }
  bool cancel_after_first = false;
  // Makes a cycle with the connection's reference to its delegate; it is broken when the
  // connection ends or is cancelled and lets the delegate go.
  std::shared_ptr<UrlConnection> connection;

 private:
  Outcome *out_;
};

// The static directory is made on the first call and shared by the tests of the process, so each
// call names the same ca.pem.
std::string UrlConnTestDir() {
  static const lumetta_test::ScratchDir dir("urlconn-test");
  return dir.path();
}

class UrlConnectionTest : public ::testing::Test {
 protected:
  // The trusted file is a setting of the whole process, not of one connection, so it is set before
  // each test and put back in TearDown. Each test has its own fixture and so its own ca_, which is
  // why the file is written anew.
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    ASSERT_TRUE(ca_.WriteCaPem(UrlConnTestDir() + "/ca.pem"));
    lumetta::platform::SetUrlTrustedCaFile(UrlConnTestDir() + "/ca.pem");
  }
  void TearDown() override {
    lumetta::platform::SetUrlTrustedCaFile("");
    // A running connection holds itself, so one that never ended would outlive its test unnoticed
    // without this count.
    EXPECT_EQ(lumetta::platform::RunningUrlConnections(), 0u);
  }
  // Runs one exchange on the main loop until it ends, and returns what the delegate heard.
  Outcome Run(UrlRequest request, bool cancel_after_first = false) {
    Outcome out;
    auto recorder = std::make_shared<Recorder>(&out);
    recorder->cancel_after_first = cancel_after_first;
    auto connection = UrlConnection::Make(std::move(request), recorder);
    recorder->connection = connection;
    connection->Start();
    // From here the recorder lives only through the connection's reference, as it would for a
    // caller that starts an exchange and forgets it.
    recorder.reset();
    connection.reset();  // the running connection keeps itself
    // A cancelled exchange reports neither finish nor failure, so ended() would stay false; the
    // first block ends the wait instead.
    RunMainLoopUntil([&] { return out.ended() || (cancel_after_first && out.blocks > 0); }, 20);
    // A little more of the loop lets a late or doubled callback reach the counts before they are
    // returned.
    lumetta::platform::RunMainLoopFor(0.05);
    return out;
  }
  loopback::TestCa ca_;
};

// The method is left at its default, so this also checks that a plain UrlRequest goes out as POST.
// The answer comes in single bytes, and the recorder has to join them to the whole text whatever
// the block sizes were.
TEST_F(UrlConnectionTest, PostOverTrustedTlsInPieces) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  loopback::Answer answer = loopback::Answer::Make(200, "the answer in one-byte pieces");
  answer.split = 1;
  server.SetAnswer(answer);
  UrlRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/path";
  request.headers = {"Content-Type: text/plain"};
  request.body = "body bytes";
  request.timeout_seconds = 10;
  const Outcome out = Run(request);
  EXPECT_EQ(out.finished, 1);
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.data, "the answer in one-byte pieces");
  ASSERT_EQ(server.RequestCount(), 1u);
  const loopback::Request got = server.Requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/path");
  EXPECT_EQ(got.body, "body bytes");
  EXPECT_EQ(got.Header("Content-Type"), "text/plain");
}

TEST_F(UrlConnectionTest, AGetTellsTheAnnouncedLengthOnceOrMinusOne) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  UrlRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/package";
  request.method = "GET";
  request.timeout_seconds = 10;
  loopback::Answer sized = loopback::Answer::Make(200, std::string(2500, 'p'));
  // 2500 bytes leave in pieces of 1000, 1000 and 500, yet the length may be told only once.
  sized.split = 1000;
  server.SetAnswer(sized);
  Outcome out = Run(request);
  EXPECT_EQ(out.finished, 1);
  // The braces make a list of one element, 2500, not a vector of 2500 zeros; the comparison
  // therefore checks both the value and that it was told once.
  EXPECT_EQ(out.lengths, std::vector<int64_t>{2500});
  EXPECT_EQ(out.data.size(), 2500u);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");
  // Without a Content-Length the body runs to the connection's end.
  loopback::Answer unsized;
  unsized.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  unsized.body = "to the end";
  server.SetAnswer(unsized);
  out = Run(request);
  EXPECT_EQ(out.finished, 1);
  EXPECT_EQ(out.lengths, std::vector<int64_t>{-1});
  EXPECT_EQ(out.data, "to the end");
}

// Four exchanges that cannot succeed, each expected to end in exactly one DidFail. The same
// request is reused with another URL each time.
TEST_F(UrlConnectionTest, RefusalsFail) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  UrlRequest request;
  request.timeout_seconds = 10;
  // A certificate the store does not trust.
  lumetta::platform::SetUrlTrustedCaFile("");
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  Outcome out = Run(request);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.finished, 0);
  // Requests are counted, not connections: the server must be reached before its certificate can
  // be refused, but nothing of the request may follow.
  EXPECT_EQ(server.RequestCount(), 0u);
  // Trust is restored so that the cases below fail for their own reasons and not for the
  // certificate.
  lumetta::platform::SetUrlTrustedCaFile(UrlConnTestDir() + "/ca.pem");
  // Plain HTTP where only HTTPS is allowed.
  loopback::Server plain;
  ASSERT_TRUE(plain.ok());
  request.url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/";
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
  // The scheme is refused before a connection is opened, so here even the connection count stays
  // 0.
  EXPECT_EQ(plain.ConnectionCount(), 0u);
  // Nothing listening.
  request.url = "https://127.0.0.1:" + std::to_string(loopback::UnusedPort()) + "/";
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
  // Not a URL at all.
  request.url = "not a url";
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
}

// Redirects: followed up to the request's count, to its schemes only, and not at all by
// default (the delegate hears the redirect's own status).
TEST_F(UrlConnectionTest, RedirectsAreFollowedAsFarAsTheRequestSays) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  loopback::Server plain;
  ASSERT_TRUE(plain.ok());
  plain.SetAnswer(loopback::Answer::Make(200, "in the clear"));
  const std::string to_plain = "http://127.0.0.1:" + std::to_string(plain.port()) + "/p";
  server.SetScript([&](const loopback::Request &r) {
    if (r.target == "/package") return loopback::Answer::Make(200, "the package");
    if (r.target == "/to-plain") return loopback::Answer::Make(302, "", "Location: " + to_plain + "\r\n");
    if (r.target == "/loop") return loopback::Answer::Make(302, "", "Location: " + base + "/loop\r\n");
    // "/hop<n>" sends on to hop n - 1, hop 0 to the package.
    const int n = std::stoi(r.target.substr(4));
    // "/hop2" goes to "/hop1", "/hop0" and then "/package", so hop n needs n + 1 redirects.
    const std::string next = n == 0 ? "/package" : "/hop" + std::to_string(n - 1);
    // Odd hops answer 301 and even ones 302, so a chain passes through both kinds; the unfollowed
    // "/hop2" is thus seen as 302.
    return loopback::Answer::Make(n % 2 ? 301 : 302, "", "Location: " + base + next + "\r\n");
  });
  UrlRequest request;
  request.method = "GET";
  request.timeout_seconds = 10;
  request.url = base + "/hop2";
  Outcome out = Run(request);
  EXPECT_EQ(out.status, 302);  // none followed by default
  EXPECT_NE(out.data, "the package");
  request.max_redirects = 5;
  out = Run(request);
  EXPECT_EQ(out.finished, 1);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.data, "the package");
  request.url = base + "/hop4";  // five redirects: as many as allowed
  out = Run(request);
  EXPECT_EQ(out.data, "the package");
  request.url = base + "/hop5";  // six: one too many
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.data, "");
  request.url = base + "/loop";
  const size_t before = server.RequestCount();
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
  // The first request and five followed redirects make 6; the sixth redirect is not followed.
  EXPECT_EQ(server.RequestCount() - before, 6u);
  request.url = base + "/to-plain";
  out = Run(request);
  EXPECT_EQ(out.failed, 1);
  // The server's redirect is heard over HTTPS, but its plain HTTP target must never get a request.
  EXPECT_EQ(plain.RequestCount(), 0u);
}

// A connection whose answer stands still fails after the stall limit, long before its time-out.
TEST_F(UrlConnectionTest, AStalledAnswerFailsAfterTheStallLimit) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  loopback::Answer stalled = loopback::Answer::Make(200, "late");
  // The limits are far apart so that the time taken tells which one acted: the stall limit is 1 s,
  // the answer would come after 8 s and the whole exchange may take 30 s. Less than 5 s also rules
  // out the connect time-out.
  stalled.stall_ms = 8000;
  server.SetAnswer(stalled);
  UrlRequest request;
  request.method = "GET";
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/slow";
  request.timeout_seconds = 30;
  request.connect_timeout_seconds = 5;
  request.stall_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const Outcome out = Run(request);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.failed, 1);
  EXPECT_LT(took, 5.0);
  server.Stop();
}

TEST_F(UrlConnectionTest, TimeOutAndCancel) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  loopback::Answer stall = loopback::Answer::Make(200, "late");
  stall.stall_ms = 1500;
  server.SetAnswer(stall);
  UrlRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  // Well below the 1.5 s that the server holds its answer back, so the time-out comes first.
  request.timeout_seconds = 0.3;
  Outcome out = Run(request);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.data, "");

  // Cancelled inside its first data: nothing more is heard.
  loopback::Answer pieces = loopback::Answer::Make(200, "0123456789");
  // Ten one-byte pieces with a pause between them, so that more data is still to come when the
  // first block cancels.
  pieces.split = 1;
  pieces.split_delay_ms = 5;
  server.SetAnswer(pieces);
  request.timeout_seconds = 10;
  out = Run(request, true);
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_EQ(out.blocks, 1);
  // Cancelling is not an ending that the delegate hears, so neither count moves.
  EXPECT_EQ(out.finished + out.failed, 0);
  server.Stop();
}

TEST_F(UrlConnectionTest, CancelledFromOutsideEndsAtOnce) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  loopback::Answer stall = loopback::Answer::Make(200, "late");
  stall.stall_ms = 1500;
  server.SetAnswer(stall);
  Outcome out;
  UrlRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  request.timeout_seconds = 10;
  auto connection = UrlConnection::Make(request, std::make_shared<Recorder>(&out));
  connection->Start();
  // The running count below must still be 1 after this second call.
  connection->Start();  // once only
  // Waits until the server has seen the connection, so that Cancel meets an exchange under way.
  // The answer is held back for 1.5 s and cannot arrive during the short run that follows.
  lumetta::platform::RunMainLoopUntil([&] { return server.ConnectionCount() > 0; }, 10);
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(lumetta::platform::RunningUrlConnections(), 1u);
  EXPECT_FALSE(connection->finished());
  connection->Cancel();
  EXPECT_TRUE(connection->finished());
  // Checked before the loop runs again: Cancel itself must take the connection off the count, not
  // a later pass.
  EXPECT_EQ(lumetta::platform::RunningUrlConnections(), 0u);
  lumetta::platform::RunMainLoopFor(0.2);
  EXPECT_FALSE(out.ended());
  server.Stop();
}

}  // namespace
