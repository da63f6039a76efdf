// The request side of the feedback call: the form encoding, the JSON writer, MD5, Base64, the
// signed JSON and the SOAP envelope, against hand-written expectations and RFC 1321's vectors.
#include "ipm_mobile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A generated test secret and key; deployments bring their own.
const std::string kRequestTestSecret = "61DD26078B8A0C8206985E9A4ACCE125";

// Members are written in the order they are set here, and the digest covers that text. Changing a
// value, a key or the order changes the "sign" value expected by both SignedJson and
// GoldenEnvelope.
IpmValue FeedbackTestMap() {
  IpmValue map = IpmValue::Map();
  map.Set("email", IpmValue::Text("a.user@example.com"));
  map.Set("version", IpmValue::Text("1.0.0"));
  // One text that needs several encoding rules at once: spaces become "+", "&" and "%" become
  // "%26" and "%25", the line feed "%0a", and each accented letter two escapes, one per UTF-8
  // byte.
  map.Set("contents", IpmValue::Text("Hello & thanks\n\xc3\x89t\xc3\xa9 100%"));
  map.Set("lan", IpmValue::Text("en"));
  map.Set("appkey", IpmValue::Text("7E199B2E0640011B"));
  return map;
}

// The last two inputs, 62 and 80 bytes, matter most: MD5 adds at least 9 bytes of padding and
// length, so both need a second 64-byte block, while the shorter ones fit into one.
TEST(IpmRequestTest, Md5VectorsOfRfc1321) {
  const struct {
    const char *input, *digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : kCases) EXPECT_EQ(IPMMMd5Hex(c.input), c.digest) << c.input;
}

TEST(IpmRequestTest, UrlEncodingTable) {
  // Every byte against the rule written out here.
  const std::string kept = "!'()*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  // Guards the table itself: a character lost or doubled in it stops the test here instead of
  // showing up as a puzzling mismatch in the loop.
  ASSERT_EQ(kept.size(), 70u);
  for (int b = 0; b < 256; ++b) {
    // Built by count, so that byte 0 makes a string of length one; a literal would end before it.
    const std::string in(1, char(b));
    std::string expected;
    if (kept.find(char(b)) != std::string::npos && b != 0)
      expected = in;
    else if (b == ' ')
      expected = "+";
    else {
      const char hex[] = "0123456789abcdef";
      // b stays an int, so bytes above 127 cannot turn negative and b / 16 is at most 15. For "~",
      // 126 = 7 * 16 + 14 gives "%7e".
      expected = std::string("%") + hex[b / 16] + hex[b % 16];
    }
    EXPECT_EQ(IPMMUrlEncode(in), expected) << b;
  }
  const struct {
    const char *in, *out;
  } kCases[] = {
      {"a b", "a+b"},       {"&", "%26"},         {"@", "%40"},       {"\n", "%0a"}, {"~", "%7e"},
      {"%", "%25"},         {"+", "%2b"},         {"\"", "%22"},      {"", ""},      {"\xc3\xa9", "%c3%a9"},
      {"plain_text.ok", "plain_text.ok"},
  };
  // "+" has to be escaped because a bare one stands for a space, and "%" because it opens an
  // escape.
  for (const auto &c : kCases) EXPECT_EQ(IPMMUrlEncode(c.in), c.out) << c.in;
}

// The inputs leave 1, 2 and 0 bytes over after whole groups of three, which gives two, one and no
// "=". The last one also reaches "/" of the standard alphabet and ends in a zero byte, which must
// be encoded like any other.
TEST(IpmRequestTest, Base64Padding) {
  const struct {
    std::vector<uint8_t> in;
    const char *out;
  } kCases[] = {
      {{}, ""},
      {{'M'}, "TQ=="},
      {{'M', 'a'}, "TWE="},
      {{'M', 'a', 'n'}, "TWFu"},
      {{0xff, 0xfe, 0xfd, 0x00}, "//79AA=="},
  };
  for (const auto &c : kCases) EXPECT_EQ(IPMMBase64(c.in), c.out);
  // No line breaks however long.
  std::vector<uint8_t> long_data(300, 0x41);
  const std::string text = IPMMBase64(long_data);
  // 300 bytes are 100 groups of three, each giving four characters, so 400 without padding.
  EXPECT_EQ(text.size(), 400u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(IpmRequestTest, JsonWriter) {
  IpmValue nested = IpmValue::Map();
  nested.Set("k y", IpmValue::Text("v&w"));
  IpmValue list = IpmValue::List();
  // Filled through the member directly; nested is complete by now. The empty list at the end must
  // come out as "[]".
  list.list = {IpmValue::Text("a"), nested, IpmValue::List()};
  IpmValue map = IpmValue::Map();
  map.Set("z", IpmValue::Text("1"));  // the map's own order, not sorted
  map.Set("a", list);
  map.Set("z", IpmValue::Text("2"));  // replaced in place
  std::string out;
  IPMMJsonAppend(out, map);
  // "z" keeps its first position with its second value, and the key "k y" is form-encoded just as
  // the texts are.
  EXPECT_EQ(out, "{\"z\":\"2\",\"a\":[\"a\",{\"k+y\":\"v%26w\"},[]]}");

  // Members that are not texts stay valid JSON.
  IpmValue odd = IpmValue::Map();
  odd.Set("n", IpmValue::Number(5));
  odd.Set("b", IpmValue::Bool(true));
  odd.Set("x", IpmValue());
  odd.Set("t", IpmValue::Text("t"));
  // IPMMJsonAppend adds to what is there, so the first result has to go before the string is used
  // again.
  out.clear();
  IPMMJsonAppend(out, odd);
  // The keys stay and only the values become null: the number 5 and true are not carried over.
  EXPECT_EQ(out, "{\"n\":null,\"b\":null,\"x\":null,\"t\":\"t\"}");
}

// The empty map is a case of its own: "sign" then follows the brace without a comma, and the
// digest is that of "{}" and the secret.
TEST(IpmRequestTest, SignedJson) {
  // Digests worked out independently of this code.
  EXPECT_EQ(IPMMSignedJson(IpmValue::Map(), kRequestTestSecret), "{\"sign\":\"c360547877bb4aceb07cd650b95e0486\"}");
  EXPECT_EQ(IPMMSignedJson(FeedbackTestMap(), kRequestTestSecret),
            "{\"email\":\"a.user%40example.com\",\"version\":\"1.0.0\","
            "\"contents\":\"Hello+%26+thanks%0a%c3%89t%c3%a9+100%25\",\"lan\":\"en\",\"appkey\":\"7E199B2E0640011B\","
            "\"sign\":\"8a453056bcb86e961ffb83f5585d40f2\"}");
  // The digest covers exactly the text without "sign", followed by the secret.
  IpmValue one = IpmValue::Map();
  one.Set("a", IpmValue::Text("b"));
  // The hashed text is {"a":"b"}S: its closing brace counts, although in the result "sign" stands
  // before that brace.
  EXPECT_EQ(IPMMSignedJson(one, "S"), "{\"a\":\"b\",\"sign\":\"" + IPMMMd5Hex("{\"a\":\"b\"}S") + "\"}");
}

// Compared as a whole, so attribute order and the absence of white space are fixed too. The JSON
// quotes stand unescaped, as XML allows in element text; "&" and "<" cannot occur in it because
// the form encoding has already replaced them.
TEST(IpmRequestTest, GoldenEnvelope) {
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Body><FeedBack xmlns=\"https://service.test/UserService/\"><RequestJson>"
      "{\"email\":\"a.user%40example.com\",\"version\":\"1.0.0\","
      "\"contents\":\"Hello+%26+thanks%0a%c3%89t%c3%a9+100%25\",\"lan\":\"en\",\"appkey\":\"7E199B2E0640011B\","
      "\"sign\":\"8a453056bcb86e961ffb83f5585d40f2\"}"
      "</RequestJson></FeedBack></soap12:Body></soap12:Envelope>";
  EXPECT_EQ(IPMMSoapBody(FeedbackTestMap(), "FeedBack", "https://service.test/UserService/", nullptr, kRequestTestSecret),
            golden);
  // With bytes: their Base64 after the JSON; empty data gives an empty element.
  const std::vector<uint8_t> bytes = {'M', 'a'};
  const std::string with = IPMMSoapBody(IpmValue::Map(), "M", "ns", &bytes, kRequestTestSecret);
  EXPECT_NE(with.find("</RequestJson><bytes>TWE=</bytes></M></soap12:Body>"), std::string::npos);
  const std::vector<uint8_t> none;
  // A null pointer leaves the "bytes" element out, as in the golden text, while a pointer to an
  // empty vector still writes it.
  EXPECT_NE(IPMMSoapBody(IpmValue::Map(), "M", "ns", &none, kRequestTestSecret).find("<bytes></bytes>"), std::string::npos);
  // A namespace setting cannot break the attribute.
  EXPECT_NE(IPMMSoapBody(IpmValue::Map(), "M", "a\"b&", nullptr, "s").find("<M xmlns=\"a&quot;b&amp;\">"),
            std::string::npos);
}

// Each call spoils one argument and keeps the others usable, so a false result points to that
// argument. The raw data is null throughout, being optional, and so is the receiver.
TEST(IpmRequestTest, MissingArgumentsSendNothing) {
  const IpmValue map = FeedbackTestMap();
  const std::string method = "FeedBack", ns = "https://service.test/UserService/",
                    server = "https://127.0.0.1:1/userservice/WebService.asmx", empty;
  // A value that is not a map counts as a missing map.
  const IpmValue text = IpmValue::Text("x");
  EXPECT_FALSE(IPMMobile::soapCall(&map, nullptr, &ns, nullptr, &server, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&map, &method, nullptr, nullptr, &server, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&map, &method, &empty, nullptr, &server, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(nullptr, &method, &ns, nullptr, &server, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&text, &method, &ns, nullptr, &server, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&map, &method, &ns, nullptr, nullptr, &kRequestTestSecret, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&map, &method, &ns, nullptr, &server, nullptr, 1, nullptr));
  EXPECT_FALSE(IPMMobile::soapCall(&map, &method, &ns, nullptr, &server, &empty, 1, nullptr));
}

}  // namespace
