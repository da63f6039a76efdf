// Navigation scripts: the file's framing and signature, the text forms, the dynamic-page rule,
// conversions against a loopback navigation host (first values win, the exact GET address, the
// post body), a script that never ends, and a refresh that fails and keeps the good file.
#include "tv_nav.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "loopback_server.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_transfer.h"
#include "tv_transfer_test_util.h"

#ifndef TERVANE_TEST_DATA
#error "TERVANE_TEST_DATA names the test data folder"
#endif

namespace {

namespace fs = std::filesystem;
using loopback::Answer;

constexpr uint8_t kNvKey[8] = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

struct NvKeys {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  NvKeys() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
};

std::string NvScript() {
  std::ifstream in(std::string(TERVANE_TEST_DATA) + "/nav_script.js", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string NvBytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

TEST(NavFile, FramingSignatureAndKey) {
  NvKeys keys, other;
  TVNavSetPublicKeyForTest(keys.pk);
  const std::string script = NvScript();
  ASSERT_FALSE(script.empty());
  const std::vector<uint8_t> file = TVNavBuildFile(script, kNvKey, keys.sk);
  EXPECT_EQ(file.size() % 8, 0u);
  EXPECT_EQ(TVNavReadScript(file, kNvKey).value_or("<none>"), script);
  // Deciphered: the length, the script, the signature, the fill.
  std::vector<uint8_t> plain = file;
  DesDecryptBytes(plain.data(), plain.size(), kNvKey, 8);
  EXPECT_EQ(plain[0] | plain[1] << 8 | plain[2] << 16 | plain[3] << 24, static_cast<int>(script.size()));
  EXPECT_EQ(std::string(plain.begin() + 4, plain.begin() + 4 + static_cast<long>(script.size())), script);
  EXPECT_EQ(crypto_sign_verify_detached(plain.data() + 4 + script.size(), plain.data() + 4, script.size(), keys.pk), 0);

  const uint8_t wrong_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(TVNavReadScript(file, wrong_key));
  EXPECT_FALSE(TVNavReadScript(TVNavBuildFile(script, kNvKey, other.sk), kNvKey));  // another signer
  // A declared length past the data, a body without a signature, a zero length, too few bytes.
  auto framed = [](uint32_t n, const std::string &body) {
    std::vector<uint8_t> v = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
    v.insert(v.end(), body.begin(), body.end());
    v.resize((v.size() + 7) / 8 * 8, 0);
    DesEncryptBytes(v.data(), v.size(), kNvKey, 8);
    return v;
  };
  EXPECT_FALSE(TVNavReadScript(framed(100000, std::string(200, 'x')), kNvKey));
  EXPECT_FALSE(TVNavReadScript(framed(20, std::string(20, 'x')), kNvKey));
  EXPECT_FALSE(TVNavReadScript(framed(0, std::string(80, 'x')), kNvKey));
  EXPECT_FALSE(TVNavReadScript({1, 2, 3}, kNvKey));
  EXPECT_FALSE(TVNavReadScript({}, kNvKey));
  // 1,000 damaged files: each is refused or, where only the fill changed, still the script.
  std::mt19937 rng(116);
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> bad = file;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
      switch (rng() % 3) {
        case 0: bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: bad.resize(rng() % bad.size()); break;
        default: bad.insert(bad.begin() + static_cast<long>(rng() % bad.size()), static_cast<uint8_t>(rng())); break;
      }
      if (bad.empty()) break;
    }
    const auto read = TVNavReadScript(bad, kNvKey);
    if (read) EXPECT_EQ(*read, script) << i;
  }
  TVNavSetPublicKeyForTest(nullptr);
  EXPECT_FALSE(TVNavReadScript(file, kNvKey));  // the built-in key did not sign it
}

TEST(NavFile, ScriptTextFormsAndDynamicPages) {
  EXPECT_EQ(TVNavScriptText("ab"), u"ab");
  EXPECT_EQ(TVNavScriptText("\xEF\xBB\xBF" "ab"), u"ab");
  EXPECT_EQ(TVNavScriptText("\xEF\xBB\xBF"), u"\uFEFF");  // too short for the mark: read as UTF-8
  EXPECT_EQ(TVNavScriptText("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00e9 \U0001F600");
  const char16_t utf16[] = u"\uFEFFvar x;";
  std::string bytes(reinterpret_cast<const char *>(utf16), 2 * 7);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(TVNavScriptText(bytes), u"var x;");
  EXPECT_EQ(TVNavScriptText(bytes + "z"), u"var x;");  // an odd last byte is dropped

  const std::pair<const char *, bool> pages[] = {{"https://a.test/buy.ASPX?x=1", true},
                                                 {"https://a.test/buy.aspx", true},
                                                 {"https://a.test/page.asp?q", true},
                                                 {"https://a.test/gasp", true},
                                                 {"https://a.test/x.jsp", true},
                                                 {"https://a.test/x.PhP?a.html", true},
                                                 {"https://a.test/x.html", false},
                                                 {"https://a.test/x.html?p=a.asp", false},
                                                 {"https://a.test/asp/", false},
                                                 {"", false}};
  for (auto [url, dynamic] : pages) EXPECT_EQ(TVNavIsDynamic(url), dynamic) << url;
}

class NavHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tv_nav_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    TVResetPathsForTest();
    TVResetIdentityForTest();
    TVNavResetForTest();
    TVSetTransferLookupForTest(&TVLinkedTransferFunction);
    TVNavSetPublicKeyForTest(keys_.pk);
    file_ = NvBytes(TVNavBuildFile(NvScript(), kNvKey, keys_.sk));
    stamp_ = "1001";
    ASSERT_TRUE(server_.ok());
    server_.SetScript([this](const loopback::Request &r) {
      if (r.target == "/nav/mkIPMNavTime.txt") return Answer::Make(200, stamp_);
      if (r.target == "/nav/mkIPMNavEnc.txt") return enc_fails_ ? Answer::Make(404, "gone") : Answer::Make(200, file_);
      return Answer::Make(404, "");
    });
    vWriteUserINIString(L"IPM", L"Host", (L"127.0.0.1:" + std::to_wstring(server_.port())).c_str());
    vWriteUserINIString(L"IPM", L"NavKey", L"13579bdf02468ace");
  }
  void TearDown() override {
    TVNavSetPublicKeyForTest(nullptr);
    TVNavResetForTest();
    TVSetTransferLookupForTest(nullptr);
    TVResetIdentityForTest();
    TVResetPathsForTest();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Converts with the pairs; the result, the address and the post body ("<none>" without).
  int32_t Convert(URLC_tagConverter *c, std::vector<URLC_tagParam> pairs, std::string *url, std::string *post) {
    const URLC_tagParams params{static_cast<int32_t>(pairs.size()), pairs.data()};
    char *u = nullptr, *p = nullptr;
    const int32_t rc = URLC_Convert(c, &params, &u, &p);
    *url = u ? u : "<none>";
    *post = p ? p : "<none>";
    std::free(u);
    std::free(p);
    return rc;
  }

  NvKeys keys_;
  fs::path dir_;
  loopback::Server server_;
  std::string file_, stamp_;
  bool enc_fails_ = false;
};

TEST_F(NavHost, ConversionsFirstValuesWinAndThePostBody) {
  EXPECT_EQ(NAV_IsTimeOut(), 1);  // no fetch yet
  URLC_tagConverter *c = URLC_CreateURLConverter();
  ASSERT_NE(c, nullptr);
  std::string url, post;
  ASSERT_EQ(Convert(c, {{"page", "buy"}, {"page", "help"}}, &url, &post), 0);
  EXPECT_EQ(url, "https://shop.example.test/buy.ASPX?src=app");
  // Only "item" of the return text has a value; its value is escaped.
  EXPECT_EQ(post, "<req><item>pro &amp; &lt;more&gt;</item></req>\r\n");
  EXPECT_EQ(NAV_IsTimeOut(), 0);
  // A later conversion with a new value for "page" keeps the first.
  ASSERT_EQ(Convert(c, {{"page", "help"}}, &url, &post), 0);
  EXPECT_EQ(url, "https://shop.example.test/buy.ASPX?src=app");
  URLC_ReleaseURLConverter(c);

  c = URLC_CreateURLConverter();
  ASSERT_EQ(Convert(c, {{"page", "help"}}, &url, &post), 0);
  EXPECT_EQ(url, "https://help.example.test/index.html");
  EXPECT_EQ(post, "<none>");  // not a dynamic page
  URLC_ReleaseURLConverter(c);
  // A value left out is the engine's text of an undefined value.
  c = URLC_CreateURLConverter();
  ASSERT_EQ(Convert(c, {{"page", "drop"}}, &url, &post), 0);
  EXPECT_EQ(url, "https://help.example.test/undefined");
  URLC_ReleaseURLConverter(c);
  // The file was fetched once, with its time stamp.
  size_t fetches = 0;
  for (const auto &r : server_.Requests()) fetches += r.target == "/nav/mkIPMNavEnc.txt";
  EXPECT_EQ(fetches, 1u);
  uint64_t stamp = 0;
  ASSERT_TRUE(vGetUserINIStruct(L"IPM", L"NavTime", &stamp, sizeof(stamp)));
  EXPECT_EQ(stamp, 1001u);
  EXPECT_FALSE(fs::exists(dir_ / "Ovantis" / "Ovantis Lumetta+" / "mkdata" / "nav" / "mkIPMNavTime.txt"));
}

TEST_F(NavHost, TheGetAddressIsExactAndTooLongFails) {
  const std::string huge(1000, 'v');
  const struct {
    std::vector<URLC_tagParam> pairs;
    const char *address;  // null: refused
  } cases[] = {
      {{{"page", "help"}},
       "https://help.example.test/index.html?activationID=&SoftwareVersionsID=&firstname=&lastname=&email="
       "&LANGUAGE=&gmid=&BuildVersion="},
      {{{"page", "help"}, {"pid", "233021"}, {"lst", "de en"}, {"mid", "m&1"}, {"ver", "1.2"}},
       "https://help.example.test/index.html?activationID=233021&SoftwareVersionsID=233021&firstname="
       "&lastname=&email=&LANGUAGE=de%20en&gmid=m%261&BuildVersion=1.2"},
      {{{"page", "help"}, {"ver", huge.c_str()}}, nullptr},
  };
  for (const auto &c : cases) {
    URLC_tagConverter *converter = URLC_CreateURLConverter();
    const URLC_tagParams params{static_cast<int32_t>(c.pairs.size()), c.pairs.data()};
    char *url = nullptr;
    EXPECT_EQ(URLC_ConvertToGet(converter, &params, &url), c.address ? 0 : -1);
    if (c.address) {
      EXPECT_STREQ(url, c.address);
    } else {
      EXPECT_EQ(url, nullptr);
    }
    std::free(url);
    URLC_ReleaseURLConverter(converter);
  }
}

TEST_F(NavHost, ScriptsThatFailGiveNoAddress) {
  std::string url, post;
  // A script that throws, timed as the cost of a conversion on this machine (the first one also
  // starts the engine); the endless one may take the time limit more than that.
  auto timed = [&](const char *page) {
    URLC_tagConverter *c = URLC_CreateURLConverter();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Convert(c, {{"page", page}}, &url, &post), -1) << page;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    URLC_ReleaseURLConverter(c);
    return took.count();
  };
  timed("throw");
  const double one = timed("throw");
  EXPECT_LT(timed("loop") - one, kTVNavScriptSeconds + 3);
  timed("none");
  EXPECT_EQ(URLC_Convert(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(NavHost, UnsignedScriptsAndMissingKeysGiveNoScript) {
  NvKeys stranger;
  file_ = NvBytes(TVNavBuildFile(NvScript(), kNvKey, stranger.sk));
  URLC_tagConverter *c = URLC_CreateURLConverter();
  std::string url, post;
  EXPECT_EQ(Convert(c, {{"page", "help"}}, &url, &post), -1);
  URLC_ReleaseURLConverter(c);
  TVNavResetForTest();
  fs::remove_all(dir_ / "Ovantis" / "Ovantis Lumetta+" / "mkdata" / "nav");
  file_ = NvBytes(TVNavBuildFile(NvScript(), kNvKey, keys_.sk));
  vWriteUserINIString(L"IPM", L"NavKey", L"");
  c = URLC_CreateURLConverter();
  EXPECT_EQ(Convert(c, {{"page", "help"}}, &url, &post), -1);
  URLC_ReleaseURLConverter(c);
}

TEST_F(NavHost, AFailedRefreshKeepsTheGoodFile) {
  wchar_t path[1040];
  const int32_t n = NAV_GetIPM3NavFile(path, 1040);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::wcslen(path));
  const std::string local(path, path + n);
  std::ifstream in(local, std::ios::binary);
  std::stringstream first;
  first << in.rdbuf();
  EXPECT_EQ(first.str(), file_);
  // A new time stamp, but the file answers 404: the old file stays and still converts.
  stamp_ = "2002";
  enc_fails_ = true;
  const std::string old = file_;
  file_ = "junk";
  ASSERT_GT(NAV_GetIPM3NavFile(path, 1040), 0);
  std::ifstream again(local, std::ios::binary);
  std::stringstream second;
  second << again.rdbuf();
  EXPECT_EQ(second.str(), old);
  uint64_t stamp = 0;
  vGetUserINIStruct(L"IPM", L"NavTime", &stamp, sizeof(stamp));
  EXPECT_EQ(stamp, 1001u);  // not the stamp of the file that failed
  // A new stamp and a working service replace the file; the same stamp again fetches nothing.
  auto read_local = [&] {
    std::ifstream f(local, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  stamp_ = "3003";
  enc_fails_ = false;
  file_ = "newer";
  ASSERT_GT(NAV_GetIPM3NavFile(path, 1040), 0);
  EXPECT_EQ(read_local(), "newer");
  vGetUserINIStruct(L"IPM", L"NavTime", &stamp, sizeof(stamp));
  EXPECT_EQ(stamp, 3003u);
  file_ = "newest";
  ASSERT_GT(NAV_GetIPM3NavFile(path, 1040), 0);
  EXPECT_EQ(read_local(), "newer");
  // A buffer too small gets a cut copy; the length is the whole path's.
  wchar_t small[5];
  EXPECT_EQ(NAV_GetIPM3NavFile(small, 5), n);
  EXPECT_EQ(std::wcslen(small), 4u);
  // No local file and no service: nothing.
  fs::remove(local);
  enc_fails_ = true;
  EXPECT_EQ(NAV_GetIPM3NavFile(path, 1040), 0);
}

}  // namespace
