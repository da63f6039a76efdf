// The update answer's reading: the offer fields, case and depth rules, and answers that must
// give no offer (broken, huge, document types, entities), with a fuzz loop.
#include "tv_update_answer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "loopback_server.h"

namespace {

std::vector<TVCUOffer> UaParse(const std::string &text) { return TVCUParseAnswer(text.data(), text.size()); }

const char kUaFull[] =
    "<rsp><UINFOS>"
    "<uinfo><dtl><URL>https://x/page?a=1&amp;b=2</URL></dtl><wt>12</wt><ver>2.0.1</ver>"
    "<rcd>2026-12-01</rcd><upa url=\"https://x/p.pkg\" size=\"100\" isize=\"250\" cfg=\"c\"/>"
    "<pce unit=\"EUR\">9.99</pce><time>133000000000000000</time></uinfo>"
    "</UINFOS></rsp>";

TEST(UpdateAnswer, EveryFieldOfAnOfferIsRead) {
  const std::vector<TVCUOffer> offers = UaParse(kUaFull);
  ASSERT_EQ(offers.size(), 1u);
  const TVCUOffer &o = offers[0];
  EXPECT_EQ(o.content_url.value_or(L"-"), L"https://x/page?a=1&b=2");
  EXPECT_EQ(o.importance.value_or(L"-"), L"12");
  const wchar_t *want[8] = {L"2.0.1", L"2026-12-01", L"https://x/p.pkg", L"100", L"250", L"c", L"9.99", L"EUR"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(o.texts[i].value_or(L"-"), want[i]) << i;
  EXPECT_EQ(o.time.value_or(L"-"), L"133000000000000000");
}

TEST(UpdateAnswer, FieldRulesHoldCaseByCase) {
  struct Case {
    const char *xml;
    size_t offers;
    const wchar_t *url;    // "-" none
    const wchar_t *price;  // "-" none
    const wchar_t *package_size;
  } cases[] = {
      // a url without "dtl" is not a content URL
      {"<uinfos><uinfo><url>u</url></uinfo></uinfos>", 1, L"-", L"-", L"-"},
      // "dtl" anywhere in the offer allows the first url, found depth first
      {"<r><a><uinfos><uinfo><x><url>first</url></x><dtl/><url>second</url></uinfo></uinfos></a></r>", 1,
       L"first", L"-", L"-"},
      // price needs both its text and its unit
      {"<uinfos><uinfo><pce>5</pce></uinfo></uinfos>", 1, L"-", L"-", L"-"},
      {"<uinfos><uinfo><pce unit=\"u\"/></uinfo></uinfos>", 1, L"-", L"-", L"-"},
      // a package's missing attributes are empty texts
      {"<uinfos><uinfo><upa url=\"p\"/></uinfo></uinfos>", 1, L"-", L"-", L""},
      // only direct "uinfo" children of the first "uinfos" are offers
      {"<r><uinfos><x><uinfo/></x><UInfo/></uinfos><uinfos><uinfo/></uinfos></r>", 1, L"-", L"-", L"-"},
      {"<r><uinfo><dtl/><url>u</url></uinfo></r>", 0, L"-", L"-", L"-"},
      // CDATA is text; white space between elements is skipped
      {"<uinfos>\n  <uinfo>\n <dtl/> <url><![CDATA[c<d]]></url>\n</uinfo>\n</uinfos>", 1, L"c<d", L"-", L"-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.xml);
    const std::vector<TVCUOffer> offers = UaParse(c.xml);
    ASSERT_EQ(offers.size(), c.offers);
    if (!c.offers) continue;
    EXPECT_EQ(offers[0].content_url.value_or(L"-"), c.url);
    EXPECT_EQ(offers[0].texts[6].value_or(L"-"), c.price);
    EXPECT_EQ(offers[0].texts[3].value_or(L"-"), c.package_size);
  }
}

TEST(UpdateAnswer, OffersComeInDocumentOrder) {
  const std::vector<TVCUOffer> offers = UaParse("<uinfos><uinfo><wt>1</wt></uinfo><uinfo><wt>2</wt></uinfo></uinfos>");
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(*offers[0].importance, L"1");
  EXPECT_EQ(*offers[1].importance, L"2");
}

const char kUaOffer[] = "<uinfos><uinfo><dtl/><url>https://x/</url></uinfo></uinfos>";

// Answers that must give no offer at all; the external ones point at a local server and file.
std::vector<std::string> UaBrokenAnswers(int port, const std::string &file) {
  const std::string net = "http://127.0.0.1:" + std::to_string(port) + "/e";
  return {
      "not xml at all",
      std::string(kUaOffer).substr(0, 40),
      std::string(kUaOffer) + "<trailing/>",
      "<uinfos><uinfo><dtl/><url>&undefined;</url></uinfo></uinfos>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<uinfos><uinfo><dtl/><url>&d;&d;&d;&d;</url></uinfo></uinfos>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + net + "\">]><uinfos><uinfo><dtl/><url>&e;</url></uinfo></uinfos>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + file + "\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"" + net + "\"><uinfos><uinfo><dtl/><url>u</url></uinfo></uinfos>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + net + "\">%p;]><uinfos/>",
      "<?xml version=\"1.0\"?><uinfos><uinfo><dtl/><url>u</url></uinfo></uinfos>" + std::string(kTVCUMaxAnswerBytes, ' '),
      std::string(3000, '<'),
  };
}

class UpdateAnswerBroken : public testing::Test {
 protected:
  void SetUp() override {
    file_ = "/tmp/tvua_" + std::to_string(getpid()) + ".xml";
    std::ofstream(file_) << kUaOffer;
    server_.SetAnswer(loopback::Answer::Make(200, kUaOffer));
  }
  void TearDown() override { ::unlink(file_.c_str()); }
  loopback::Server server_;
  std::string file_;
};

TEST_F(UpdateAnswerBroken, BrokenAnswersGiveNoOfferAndReachNothing) {
  ASSERT_TRUE(server_.ok());
  for (const std::string &answer : UaBrokenAnswers(server_.port(), file_)) {
    SCOPED_TRACE(answer.substr(0, 120));
    EXPECT_TRUE(UaParse(answer).empty());
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(UaParse(kUaOffer).size(), 1u);  // the same offer unbroken is read
  EXPECT_TRUE(TVCUParseAnswer(nullptr, 10).empty());
}

TEST_F(UpdateAnswerBroken, AFuzzLoopOfTwoThousandAnswersNeverMakesABrokenOffer) {
  ASSERT_TRUE(server_.ok());
  const std::vector<std::string> broken = UaBrokenAnswers(server_.port(), file_);
  const std::string good = kUaFull;
  std::mt19937 random(113);
  size_t offers_from_broken = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string answer;
    bool must_be_empty = false;
    switch (round % 5) {
      case 0:  // a broken answer with a few bytes changed
        answer = broken[random() % broken.size()];
        must_be_empty = answer.find("DOCTYPE") != std::string::npos || answer.size() > kTVCUMaxAnswerBytes;
        for (int k = 0; k < 3; ++k) answer[random() % answer.size()] = static_cast<char>(random());
        break;
      case 1:  // a good answer with bytes changed, cut or repeated
        answer = good;
        for (int k = 0; k < 1 + static_cast<int>(random() % 8); ++k) answer[random() % answer.size()] = static_cast<char>(random());
        break;
      case 2:
        answer = good.substr(0, random() % good.size());
        must_be_empty = true;  // every cut leaves an element open
        break;
      case 3: {  // missing elements and non-numeric fields
        const char *pieces[] = {"<dtl/>", "<url>u</url>", "<wt>x12</wt>", "<time>abc</time>", "<upa/>", "<pce unit=\"\"/>", ""};
        answer = "<uinfos><uinfo>";
        for (int k = 0; k < 4; ++k) answer += pieces[random() % 7];
        answer += "</uinfo></uinfos>";
        break;
      }
      default:  // random bytes
        answer.resize(random() % 512);
        for (char &c : answer) c = static_cast<char>(random());
        must_be_empty = true;
        break;
    }
    const std::vector<TVCUOffer> offers = UaParse(answer);
    if (must_be_empty && !offers.empty()) ++offers_from_broken;
  }
  EXPECT_EQ(offers_from_broken, 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
