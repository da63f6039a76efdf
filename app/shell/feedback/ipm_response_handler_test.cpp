// The reply side of the feedback call: the SOAP text skipped to the result, the JSON parsed as
// the bytes arrive, the signature checked, the time-out, one report per call.
#include "ipm_response_handler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipm_mobile.h"
#include "runloop.h"

namespace {

// Feed gives this secret to the handler and SignedReply signs with it by default, so the two have
// to stay the same. A reply signed with another secret ends as kIpmBadSign.
const std::string kReplyTestSecret = "61DD26078B8A0C8206985E9A4ACCE125";

// What the receiver was told. The result is a copy, so a test can compare it after the handler has
// gone.
struct Heard {
  int count = 0;
  int code = 0;
  bool has_result = false;
  IpmValue result;
};

// Writes through a borrowed pointer, so the Heard has to outlive the last response call. The tests
// declare it before the handler for that reason.
class RecordingResponse : public IPMMResponse {
 public:
  explicit RecordingResponse(Heard *heard) : heard_(heard) {}
  void response(const IpmValue *result, int err) override {
    // A second report overwrites the other fields but still shows here as 2, which is how the
    // tests catch a call that ends twice.
    ++heard_->count;
    heard_->code = err;
    heard_->has_result = result != nullptr;
    // With a null result the stored value stays as it was, so has_result has to be read to tell
    // "no result" from an empty one.
    if (result) heard_->result = *result;
  }

 private:
  Heard *heard_;
};

// The head ends in "Result>", and the JSON begins with the next byte.
const std::string kSoapHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body><FeedBackResponse xmlns=\"https://service.test/UserService/\"><FeedBackResult>";
const std::string kSoapTail = "</FeedBackResult></FeedBackResponse></soap:Body></soap:Envelope>";

// The document `json` (a map without "sign") with its signature appended last, in SOAP.
std::string SignedReply(const std::string &json, const std::string &secret = kReplyTestSecret) {
  // Takes the closing brace off, adds the "sign" member and puts the brace back, while the digest
  // covers the text as it was passed in. {"a":"b"} becomes {"a":"b","sign":"..."} signed over
  // {"a":"b"} plus the secret. The last character of the text has to be the brace, since pop_back
  // drops whatever stands there.
  std::string doc = json;
  doc.pop_back();
  // An empty map leaves just "{" here, and then no comma may precede the member.
  doc += (doc == "{" ? "\"sign\":\"" : ",\"sign\":\"") + IPMMMd5Hex(json + secret) + "\"}";
  return kSoapHead + doc + kSoapTail;
}

// The whole reply under an HTTP status, in blocks cut at `cuts`, then the end of the reply.
Heard Feed(const std::string &reply, const std::vector<size_t> &cuts = {}, long status = 200) {
  // Declared outside the block below, because the receiver writes to it for as long as the handler
  // lives.
  Heard heard;
  std::weak_ptr<IPMMResponseHandler> watch;
  {
    // Sixty seconds is far longer than a feed takes, so the timer does not end the call before the
    // reply does.
    auto handler = IPMMResponseHandler::handlerWithIPMMResponse(std::make_shared<RecordingResponse>(&heard),
                                                                kReplyTestSecret, 60);
    watch = handler;
    // The status comes before the data, since it decides whether the body counts as a reply at
    // all.
    handler->DidReceiveResponse(status);
    size_t from = 0;
    std::vector<size_t> all = cuts;
    // The end of the reply closes the last block. Cuts {3} on 10 bytes give blocks of 3 and 7, and
    // no cuts give one block. Cuts have to ascend and stay within the reply, otherwise the
    // unsigned "to - from" wraps to a huge length.
    all.push_back(reply.size());
    for (size_t to : all) {
      handler->DidReceiveData(reinterpret_cast<const uint8_t *>(reply.data()) + from, to - from);
      from = to;
    }
    // Needed even when the document is complete: an unfinished document is judged only once the
    // reply has ended.
    handler->DidFinishLoading();
    EXPECT_TRUE(handler->finished());
  }
  EXPECT_TRUE(watch.expired());  // the ended call lets go of its handler
  return heard;
}

// Cut positions at multiples of the piece, leaving the remainder to Feed. Length 10 in pieces of 3
// gives 3, 6, 9 and so blocks of 3, 3, 3 and 1. Length 6 gives just 3, with no empty block at the
// end. A piece of 0 would loop without end.
std::vector<size_t> Pieces(size_t length, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t at = piece; at < length; at += piece) cuts.push_back(at);
  return cuts;
}

// Holds a number, a list, a boolean, null and a text whose "+" is read as a space, so one reply
// covers most kinds of value.
const std::string kGoodJson = "{\"code\":200,\"items\":[true,null],\"msg\":\"ok+then\"}";

// IpmValue compares its members in order, so the keys have to be set in the order kGoodJson has
// them.
IpmValue GoodResult() {
  IpmValue list = IpmValue::List();
  list.list = {IpmValue::Bool(true), IpmValue::Null()};
  IpmValue map = IpmValue::Map();
  map.Set("code", IpmValue::Number(200));
  map.Set("items", list);
  map.Set("msg", IpmValue::Text("ok then"));
  return map;
}

TEST(IpmReplyTest, SignedReplyGivesTheMapWithoutSign) {
  // The signature worked out independently of this code.
  const std::string reply = kSoapHead + "{\"code\":200,\"items\":[true,null],\"msg\":\"ok+then\","
                                        "\"sign\":\"b6731c8ee753882848c0e68509e83794\"}" + kSoapTail;
  // Ties the helper to the fixed digest. The other tests sign with SignedReply and IPMMMd5Hex, so
  // an error in these would otherwise go unnoticed wherever the handler shares it.
  ASSERT_EQ(reply, SignedReply(kGoodJson));
  Heard heard = Feed(reply);
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.code, kIpmSuccess);
  ASSERT_TRUE(heard.has_result);
  EXPECT_EQ(heard.result, GoodResult());
  EXPECT_EQ(heard.result.Find("sign"), nullptr);
}

// The handler parses while bytes arrive, so its state has to survive a cut at each position:
// inside the marker, an escape, a number, a keyword or the signature.
TEST(IpmReplyTest, EverySplitGivesTheSameResult) {
  const std::string replies[] = {
      SignedReply(kGoodJson),
      SignedReply("{ \"a\" : \"x%41y\" ,\r\n \"n\":-123 ,\"l\":[ [ ], {\"k\":false} ] }"),
      kSoapHead + "{\"a\":\"b\",\"sign\":\"" + std::string(32, 'A') + "\"}" + kSoapTail,  // 206
      kSoapHead + "{\"a\":\t\"b\"}" + kSoapTail,                                         // 201
  };
  for (const std::string &reply : replies) {
    // The reply in one block is the yardstick. The splits are compared with it and not with a
    // fixed code, so refused replies serve as well as accepted ones.
    const Heard whole = Feed(reply);
    ASSERT_EQ(whole.count, 1);
    // Starts at 1 and ends before the size, because a cut at either end would only add an empty
    // block.
    for (size_t at = 1; at < reply.size(); ++at) {
      const Heard split = Feed(reply, {at});
      ASSERT_EQ(split.count, 1) << at;
      ASSERT_EQ(split.code, whole.code) << at;
      ASSERT_EQ(split.has_result, whole.has_result) << at;
      ASSERT_EQ(split.result, whole.result) << at;
    }
    // One byte per block puts a boundary at every place in the same feed, where the loop above had
    // one boundary at a time.
    const Heard bytes = Feed(reply, Pieces(reply.size(), 1));
    EXPECT_EQ(bytes.code, whole.code);
    EXPECT_EQ(bytes.result, whole.result);
    const Heard threes = Feed(reply, Pieces(reply.size(), 3));
    EXPECT_EQ(threes.code, whole.code);
    EXPECT_EQ(threes.result, whole.result);
  }
}

// Nested(1) is {"d":1} and Nested(3) is {"d":[[1]]}, so the depth counts the root map as a level.
std::string Nested(int depth) {
  // The root map holds depth - 1 nested lists.
  std::string json = "{\"d\":";
  for (int i = 1; i < depth; ++i) json += "[";
  json += "1";
  for (int i = 1; i < depth; ++i) json += "]";
  return json + "}";
}

TEST(IpmReplyTest, CodeTable) {
  // The right digest with its letters in upper case, which shows that the comparison minds case.
  const std::string upper = [] {
    std::string digest = IPMMMd5Hex(kGoodJson + kReplyTestSecret);
    for (char &c : digest) c = char(toupper(c));
    std::string doc = kGoodJson;
    doc.pop_back();
    return kSoapHead + doc + ",\"sign\":\"" + digest + "\"}" + kSoapTail;
  }();
  std::string changed = SignedReply(kGoodJson);
  // The SOAP head has "2003" but no "200,", so the first match is the document's code. It becomes
  // 300, still well formed, under the digest made for 200.
  changed[changed.find("200,")] = '3';  // one digit of the document changed
  const std::string sign_first = [] {
    // "sign" first: the digest covers "{" and the comma after it.
    const std::string rest = "{,\"a\":\"b\"}";
    // Leaving out "sign" also leaves out a comma before it, but a comma after it stays in the
    // signed text. With the member first, what remains is {,"a":"b"}. The row with a comma before
    // the brace follows the same rule and signs {"a":"b",}.
    return kSoapHead + "{\"sign\":\"" + IPMMMd5Hex(rest + kReplyTestSecret) + "\",\"a\":\"b\"}" + kSoapTail;
  }();
  // Several malformed rows carry no signature or a matching one, and both end as kIpmMalformed: a
  // parse error decides the code before the signature does. A reply without the marker counts as
  // kIpmBadSign.
  const struct {
    const char *name;
    std::string reply;
    int code;
  } kCases[] = {
      {"signed", SignedReply(kGoodJson), kIpmSuccess},
      {"empty map", SignedReply("{}"), kIpmSuccess},
      {"sign first", sign_first, kIpmSuccess},
      {"comma before the brace", kSoapHead + "{\"a\":\"b\",\"sign\":\"" + IPMMMd5Hex("{\"a\":\"b\",}" + kReplyTestSecret) +
                                     "\",}" + kSoapTail, kIpmSuccess},
      {"bytes after the document", SignedReply(kGoodJson) + "}}garbage", kIpmSuccess},
      {"a tab", kSoapHead + "{\"a\":\t\"b\"}" + kSoapTail, kIpmMalformed},
      {"upper-case sign", upper, kIpmBadSign},
      {"missing sign", kSoapHead + kGoodJson + kSoapTail, kIpmBadSign},
      {"sign not a text", kSoapHead + "{\"a\":\"b\",\"sign\":5}" + kSoapTail, kIpmBadSign},
      {"short sign", kSoapHead + "{\"sign\":\"abc\"}" + kSoapTail, kIpmBadSign},
      {"one digit changed", changed, kIpmBadSign},
      {"no marker", "<html>" + kGoodJson + "</html>", kIpmBadSign},
      {"other secret", SignedReply(kGoodJson, "0123456789ABCDEF0123456789ABCDEF"), kIpmBadSign},
      {"percent and one digit", kSoapHead + "{\"a\":\"x%4\"}" + kSoapTail, kIpmMalformed},
      {"trailing percent", kSoapHead + "{\"a\":\"x%\"}" + kSoapTail, kIpmMalformed},
      {"escape not hexadecimal", kSoapHead + "{\"a\":\"%zz\"}" + kSoapTail, kIpmMalformed},
      {"second escape digit not hexadecimal", SignedReply("{\"a\":\"%4z\"}"), kIpmMalformed},
      {"escape upper-case hexadecimal", SignedReply("{\"a\":\"%4A\"}"), kIpmSuccess},
      {"escapes with a zero digit", SignedReply("{\"a\":\"%0a%20%7e\"}"), kIpmSuccess},
      {"not UTF-8", SignedReply("{\"a\":\"%ff\"}"), kIpmMalformed},
      {"largest number", SignedReply("{\"n\":2147483647,\"m\":-2147483648}"), kIpmSuccess},
      {"number beyond 32 bits", SignedReply("{\"n\":2147483648}"), kIpmMalformed},
      {"negative beyond 32 bits", SignedReply("{\"n\":-2147483649}"), kIpmMalformed},
      {"huge number", SignedReply("{\"n\":99999999999999999999999}"), kIpmMalformed},
      {"nesting 64", SignedReply(Nested(64)), kIpmSuccess},
      {"a text at nesting 64", [] {
         // The nested text has a single "1", its innermost value. Swapping it for a text shows
         // that a text at the deepest level adds no level of its own.
         std::string json = Nested(64);
         return SignedReply(json.replace(json.find('1'), 1, "\"x\""));
       }(), kIpmSuccess},
      // White space between tokens is not signed.
      {"spaces around every token",
       kSoapHead + "{ \"a\" : \"b\" , \"l\" : [ 1 , [ ] , { } ] , \"t\" :\r\ntrue , \"sign\" : \"" +
           IPMMMd5Hex("{\"a\":\"b\",\"l\":[1,[],{}],\"t\":true}" + kReplyTestSecret) + "\" }" + kSoapTail,
       kIpmSuccess},
      {"the document at the very end", [] {
         std::string r = SignedReply("{\"a\":\"b\"}");
         // The SOAP tail has no brace, so the last "}" is the document's. Everything after it is
         // dropped, which shows that the closing tags are not needed.
         return r.substr(0, r.rfind('}') + 1);
       }(), kIpmSuccess},
      {"nesting 65", SignedReply(Nested(65)), kIpmMalformed},
      {"bad keyword", kSoapHead + "{\"a\":tru}" + kSoapTail, kIpmMalformed},
      {"no colon", kSoapHead + "{\"a\" \"b\"}" + kSoapTail, kIpmMalformed},
      {"text before the map", kSoapHead + "x{}" + kSoapTail, kIpmMalformed},
      {"unfinished document", [] {
         std::string r = SignedReply("{\"a\":\"b\"}");
         // One byte less than the row above on the same pattern: the brace itself is missing, so
         // the map is still open when the reply ends.
         return r.substr(0, r.rfind('}'));
       }(), kIpmMalformed},
  };
  for (const auto &c : kCases) {
    const Heard heard = Feed(c.reply);
    EXPECT_EQ(heard.count, 1) << c.name;
    EXPECT_EQ(heard.code, c.code) << c.name;
  }
  // Values of the accepted rows.
  EXPECT_EQ(Feed(SignedReply("{\"a\":\"%4A\"}")).result.Find("a")->text, "J");
  // "%0a" gives a line feed, "%20" a space, "%7e" a tilde and the bare "+" another space.
  EXPECT_EQ(Feed(SignedReply("{\"a\":\"%0a%20%7e+\"}")).result.Find("a")->text, "\n ~ ");
  const Heard numbers = Feed(SignedReply("{\"n\":2147483647,\"m\":-2147483648}"));
  EXPECT_EQ(numbers.result.Find("n")->number, 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int literal.
  EXPECT_EQ(numbers.result.Find("m")->number, int32_t(-2147483647 - 1));
  // The signature covers all three members as sent, while the map keeps two: the later "a"
  // replaces the value in place.
  const Heard twice = Feed(SignedReply("{\"a\":\"1\",\"b\":\"2\",\"a\":\"3\"}"));
  ASSERT_EQ(twice.result.map.size(), 2u);
  EXPECT_EQ(twice.result.Find("a")->text, "3");
}

TEST(IpmReplyTest, ReplyOverOneMebibyte) {
  // Within the limit a long text is fine; one byte beyond it is refused.
  const size_t overhead = SignedReply("{\"a\":\"\"}").size();
  // Fills the reply to exactly kIpmMaxReply bytes. The SOAP envelope is part of the overhead, so
  // it counts towards the limit.
  const Heard fits = Feed(SignedReply("{\"a\":\"" + std::string(kIpmMaxReply - overhead, 'x') + "\"}"),
                          Pieces(kIpmMaxReply, 65536));
  EXPECT_EQ(fits.code, kIpmSuccess);
  const Heard over = Feed(SignedReply("{\"a\":\"" + std::string(kIpmMaxReply - overhead + 1, 'x') + "\"}"),
                          Pieces(kIpmMaxReply + 1, 65536));
  EXPECT_EQ(over.count, 1);
  EXPECT_EQ(over.code, kIpmMalformed);
}

// A signed reply under any status but 200 is no answer: the connection failed (198), once.
TEST(IpmReplyTest, OnlyStatus200CarriesAReply) {
  const std::string reply = SignedReply(kGoodJson);
  // Other success statuses such as 201 and 204 are refused like the errors, although the same
  // correctly signed body follows.
  for (long status : {200L, 500L, 404L, 503L, 302L, 204L, 201L, 0L}) {
    const Heard heard = Feed(reply, Pieces(reply.size(), 7), status);
    EXPECT_EQ(heard.count, 1) << status;
    EXPECT_EQ(heard.code, status == 200 ? kIpmSuccess : kIpmConnectionFailed) << status;
    EXPECT_EQ(heard.has_result, status == 200) << status;
  }
}

TEST(IpmReplyTest, FailureAndTimeOutReportOnce) {
  {
    Heard heard;
    auto handler = IPMMResponseHandler::handlerWithIPMMResponse(std::make_shared<RecordingResponse>(&heard),
                                                                kReplyTestSecret, 60);
    // The first ending wins: the end of the reply and the timer both come after the failure and
    // must not report again.
    handler->DidFail("refused");
    handler->DidFinishLoading();
    handler->timefireMethod();
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.code, kIpmConnectionFailed);
  }
  Heard heard;
  std::weak_ptr<IPMMResponseHandler> watch;
  {
    // The block drops the test's own reference at once, which leaves the timer as the one holder
    // until it fires.
    auto handler = IPMMResponseHandler::handlerWithIPMMResponse(std::make_shared<RecordingResponse>(&heard),
                                                                kReplyTestSecret, 0.05);
    watch = handler;
  }
  EXPECT_FALSE(watch.expired());  // the timer keeps it
  // Bounded at 10 seconds, so a timer that does not fire fails the test instead of hanging it.
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return heard.count > 0; }, 10));
  EXPECT_EQ(heard.code, kIpmTimedOut);
  EXPECT_FALSE(heard.has_result);
  EXPECT_TRUE(watch.expired());
  // Twice the time-out again, to give a repeating timer the chance to report a second time.
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(heard.count, 1);

  // Data arriving after the time-out change nothing.
  Heard late;
  // This handler is held by the test, so the late calls below reach a live object that has already
  // ended.
  auto handler = IPMMResponseHandler::handlerWithIPMMResponse(std::make_shared<RecordingResponse>(&late),
                                                              kReplyTestSecret, 60);
  handler->timefireMethod();
  const std::string reply = SignedReply(kGoodJson);
  handler->DidReceiveData(reinterpret_cast<const uint8_t *>(reply.data()), reply.size());
  handler->DidFinishLoading();
  handler->DidFail("late");
  EXPECT_EQ(late.count, 1);
  EXPECT_EQ(late.code, kIpmTimedOut);
}

TEST(IpmReplyTest, MarkerAcrossBlocksAndRestarts) {
  // "ResResult>" restarts the match inside itself.
  const std::string reply = "<aResResult>" + SignedReply("{}").substr(kSoapHead.size());
  // After "Res" the marker needs "u" but gets "R". That "R" has to count as the first character of
  // a new match, or the marker is missed.
  EXPECT_EQ(Feed(reply).code, kIpmSuccess);
  // The opening tag has 12 characters, so cuts 1 to 11 fall inside it, including between the false
  // start and the real marker.
  for (size_t at = 1; at < 12; ++at) EXPECT_EQ(Feed(reply, {at}).code, kIpmSuccess) << at;
}

TEST(IpmReplyTest, FuzzedRepliesEachEndWithOneCode) {
  // The seed is fixed and mt19937 is defined by the standard, so a failing round can be repeated
  // from its number.
  std::mt19937 random(20261219);
  const std::vector<std::string> seeds = {
      SignedReply(kGoodJson),
      SignedReply("{\"a\":[1,2,{\"b\":\"c%20d\"}],\"e\":{\"f\":null}}"),
      SignedReply("{}"),
      SignedReply(Nested(60)),
  };
  const std::vector<std::string> inserts = {
      std::string(200, '['), std::string(100, '{') + "\"a\":", "99999999999999999999", "%", "%4", "\"", "\t",
      "-", "tru", "}", "]", ",", ":", "Result>", "\xff\xfe",
  };
  // Counts of success, malformed and bad signature, in that order.
  int codes[3] = {0, 0, 0};
  for (int round = 0; round < 5000; ++round) {
    std::string reply = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 4);
    // Stops once the edits have emptied the reply, because the remainder by a size of 0 is
    // undefined.
    for (int e = 0; e < edits && !reply.empty(); ++e) {
      const size_t at = random() % reply.size();
      switch (random() % 5) {
        case 0: reply[at] = char(random() & 0xff); break;
        // Removes 1 to 8 bytes. Near the end, erase stops at the end of the string.
        case 1: reply.erase(at, 1 + random() % 8); break;
        case 2: reply.insert(at, inserts[random() % inserts.size()]); break;
        // Repeats up to 39 bytes in place. substr returns a copy, so inserting into the same
        // string is well defined.
        case 3: reply.insert(at, reply.substr(at, random() % 40)); break;
        default: reply.resize(at); break;
      }
    }
    // Leaves an escape unfinished at the very end of some replies.
    if (random() % 8 == 0) reply += "%";
    std::vector<size_t> cuts;
    // Blocks of 1 to 64 bytes. Position 0 is skipped, since it would only give an empty block.
    for (size_t at = 0; at < reply.size(); at += 1 + random() % 64) if (at) cuts.push_back(at);
    const Heard heard = Feed(reply, cuts);
    ASSERT_EQ(heard.count, 1) << round;
    // With status 200 and a regular end, a connection failure or a time-out would be wrong here,
    // however damaged the text is.
    ASSERT_TRUE(heard.code == kIpmSuccess || heard.code == kIpmMalformed || heard.code == kIpmBadSign) << round;
    codes[heard.code == kIpmSuccess ? 0 : heard.code == kIpmMalformed ? 1 : 2]++;
  }
  // The mutations reach both refusals.
  EXPECT_GT(codes[1], 0);
  EXPECT_GT(codes[2], 0);
}

}  // namespace
