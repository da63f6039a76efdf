// One whole feedback call against a loopback HTTPS service: the request the service receives,
// the reply in one-byte pieces, a changed digit, the service down, the time-out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ipm_mobile.h"
#include "ipm_response_handler.h"
#include "loopback_server.h"
#include "runloop.h"
#include "scratch_dir.h"
#include "test_ca.h"
#include "url_connection.h"

namespace {

// Both sides use this value: Call signs the request with it and ServiceReply signs the answers, so
// the client's check can succeed.
const std::string kCallTestSecret = "61DD26078B8A0C8206985E9A4ACCE125";

// The count tells one response from none or from a repeated one; the code and the result are those
// of the last response.
struct CallHeard {
  int count = 0, code = 0;
  IpmValue result;
};

// Copies the result so that the test can read it after the call. It writes through a bare pointer,
// so the CallHeard must live as long as responses can arrive.
class CallRecorder : public IPMMResponse {
 public:
  explicit CallRecorder(CallHeard *heard) : heard_(heard) {}
  void response(const IpmValue *result, int err) override {
    ++heard_->count;
    heard_->code = err;
    if (result) heard_->result = *result;
  }

 private:
  CallHeard *heard_;
};

// The static object keeps one scratch folder for all tests of the run.
std::string CallTestDir() {
  static const lumetta_test::ScratchDir dir("ipm-call-test");
  return dir.path();
}

// Signs as the client expects: the MD5 covers the complete JSON followed by the secret, and the
// sign member then goes in before the closing brace. For {"code":0} the digest is taken over those
// ten characters and the secret. The JSON must therefore end with its brace.
std::string ServiceReply(const std::string &json) {
  std::string doc = json;
  doc.pop_back();
  doc += ",\"sign\":\"" + IPMMMd5Hex(json + kCallTestSecret) + "\"}";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap:Body><FeedBackResponse xmlns=\"https://service.test/UserService/\"><FeedBackResult>" +
         doc + "</FeedBackResult></FeedBackResponse></soap:Body></soap:Envelope>";
}

class IpmCallTest : public ::testing::Test {
 protected:
  // The server's certificate comes from an authority made for the test, so the client has to be
  // told to trust it. The setting is not part of a request, which is why TearDown takes it back.
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    ASSERT_TRUE(ca_.WriteCaPem(CallTestDir() + "/ca.pem"));
    lumetta::platform::SetUrlTrustedCaFile(CallTestDir() + "/ca.pem");
    map_ = IpmValue::Map();
    map_.Set("email", IpmValue::Text("a.user@example.com"));
    map_.Set("contents", IpmValue::Text("Hi there"));
  }
  void TearDown() override { lumetta::platform::SetUrlTrustedCaFile(""); }
  // soapCall only starts the request; the response arrives while the main loop runs. The wait ends
  // at the first response or after 20 seconds.
  CallHeard Call(const std::string &server, double timeout = 10) {
    CallHeard heard;
    const std::string method = "FeedBack", ns = "https://service.test/UserService/";
    EXPECT_TRUE(IPMMobile::soapCall(&map_, &method, &ns, nullptr, &server, &kCallTestSecret, timeout,
                                    std::make_shared<CallRecorder>(&heard)));
    lumetta::platform::RunMainLoopUntil([&] { return heard.count > 0; }, 20);
    // Runs on a little after the first response so that a second one would still be counted.
    lumetta::platform::RunMainLoopFor(0.1);
    return heard;
  }
  std::string Url(int port) { return "https://127.0.0.1:" + std::to_string(port) + "/userservice/WebService.asmx"; }
  loopback::TestCa ca_;
  IpmValue map_;
};

TEST_F(IpmCallTest, ServiceReceivesTheEnvelopeAndItsReplyIsChecked) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  loopback::Answer answer = loopback::Answer::Make(200, ServiceReply("{\"code\":0}"));
  // One byte at a time, so the client has to gather the whole reply from many pieces before it can
  // check the sign.
  answer.split = 1;
  server.SetAnswer(answer);
  CallHeard heard = Call(Url(server.port()));
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.code, kIpmSuccess);
  ASSERT_NE(heard.result.Find("code"), nullptr);
  EXPECT_EQ(heard.result.Find("code")->number, 0);
  ASSERT_EQ(server.RequestCount(), 1u);
  const loopback::Request got = server.Requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/userservice/WebService.asmx");
  EXPECT_EQ(got.Header("Content-Type"), "application/soap+xml; charset=utf-8");
  // Compared with the builder's own output, so this shows that the body travels unchanged, not
  // that its format is right.
  EXPECT_EQ(got.body, IPMMSoapBody(map_, "FeedBack", "https://service.test/UserService/", nullptr, kCallTestSecret));

  std::string changed = ServiceReply("{\"code\":0}");
  // Offset 7 is the digit after the colon. The document stays well formed, but its sign was made
  // over the 0, so only the signature check can notice.
  changed[changed.find("\"code\":0") + 7] = '1';
  server.SetAnswer(loopback::Answer::Make(200, changed));
  heard = Call(Url(server.port()));
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.code, kIpmBadSign);
}

// A validly signed document under an error status is no answer; a reply cut short is none
// either. A signed reply whose own code is an error still arrives as it is.
TEST_F(IpmCallTest, ErrorStatusesAndCutRepliesAreNoAnswer) {
  loopback::Server server(ca_.ServerContext());
  ASSERT_TRUE(server.ok());
  const std::string reply = ServiceReply("{\"code\":0}");
  // Written out by hand because the cut positions below count from the first byte of the head, so
  // its exact length must be known.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                           std::to_string(reply.size()) + "\r\n\r\n";
  loopback::Answer cut_in_json;
  cut_in_json.head = head;
  cut_in_json.body = reply;
  // Ends after the four characters "sig with their opening quote, in the middle of the member's
  // name.
  cut_in_json.close_after = static_cast<int64_t>(head.size() + reply.find("\"sign\"") + 4);
  loopback::Answer cut_after_json = cut_in_json;
  // Ends three characters into the closing tag. The JSON and its sign are complete by then and
  // would pass, so the missing rest of the announced length has to count as a failure.
  cut_after_json.close_after = static_cast<int64_t>(head.size() + reply.find("</FeedBackResult>") + 3);
  loopback::Answer cut_no_length;
  // Without a Content-Length the end of the connection ends the body, so there is no announced
  // size to compare with and the broken document itself has to give the cut away.
  cut_no_length.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  cut_no_length.body = reply.substr(0, reply.find("\"sign\"") + 4);
  const struct {
    const char *name;
    loopback::Answer answer;
  } rows[] = {
      {"500 with a signed reply", loopback::Answer::Make(500, reply)},
      {"404 with a signed reply", loopback::Answer::Make(404, reply)},
      {"503 with a signed reply", loopback::Answer::Make(503, reply)},
      {"cut inside the document", cut_in_json},
      {"cut after the document", cut_after_json},
      {"cut inside the document, no length", cut_no_length},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    server.SetAnswer(row.answer);
    const CallHeard heard = Call(Url(server.port()));
    EXPECT_EQ(heard.count, 1);
    // Only success is ruled out; which error is reported may differ with the place of the failure.
    EXPECT_NE(heard.code, kIpmSuccess);
  }
  // Success describes the exchange, not the service's decision: the refusal arrives as code 3
  // inside the result.
  server.SetAnswer(loopback::Answer::Make(200, ServiceReply("{\"code\":3,\"msg\":\"refused\"}")));
  const CallHeard heard = Call(Url(server.port()));
  EXPECT_EQ(heard.code, kIpmSuccess);
  ASSERT_NE(heard.result.Find("code"), nullptr);
  EXPECT_EQ(heard.result.Find("code")->number, 3);
}

TEST_F(IpmCallTest, DownPlainAndSlowServices) {
  // Nothing listens on this port, so the connection itself fails.
  EXPECT_EQ(Call(Url(loopback::UnusedPort())).code, kIpmConnectionFailed);
  loopback::Server plain;
  ASSERT_TRUE(plain.ok());
  // Plain HTTP is never used for the signed request.
  CallHeard heard = Call("http://127.0.0.1:" + std::to_string(plain.port()) + "/userservice/WebService.asmx");
  EXPECT_EQ(heard.code, kIpmConnectionFailed);
  // Zero requests show that nothing was sent, not merely that an answer was turned down.
  EXPECT_EQ(plain.RequestCount(), 0u);

  loopback::Server slow(ca_.ServerContext());
  ASSERT_TRUE(slow.ok());
  loopback::Answer stall = loopback::Answer::Make(200, ServiceReply("{}"));
  // Five times the 0.3 seconds the call allows, so the time-out must come first.
  stall.stall_ms = 1500;
  slow.SetAnswer(stall);
  heard = Call(Url(slow.port()), 0.3);
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.code, kIpmTimedOut);
  lumetta::platform::RunMainLoopFor(0.3);
  EXPECT_EQ(heard.count, 1);
  slow.Stop();
  // The timed-out connection has to be gone as well, not just reported.
  EXPECT_EQ(lumetta::platform::RunningUrlConnections(), 0u);
}

}  // namespace
