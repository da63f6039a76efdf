// The text forms: conversion vectors, the allocating forms, the parsers and the comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tv_text.h"

namespace {

// A wide text's UTF-8 form, or "<null>".
std::string U8(const wchar_t *w) {
  // The text is copied before the buffer is freed, and free() accepts null, so a refused
  // conversion needs no branch of its own.
  char *u = UTF32ToUTF8(w);
  std::string s = u ? u : "<null>";
  std::free(u);
  return s;
}

// Each row goes from wide to UTF-8, back to wide, and then to UTF-16. For U+1F600 the UTF-16 form
// is worked out from 0x1F600 - 0x10000 = 0xF600: the upper ten bits, 0x3D, give 0xD83D and the
// lower ten, 0x200, give 0xDE00.
TEST(Unicode, AllocatingFormsGiveWholeSequences) {
  struct {
    std::wstring wide;
    std::string utf8;
    std::vector<UTF16> utf16;
  } rows[] = {
      {L"abc", "abc", {'a', 'b', 'c'}},
      {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9", {0xE9, 't', 0xE9}},
      {L"\u20ac", "\xe2\x82\xac", {0x20AC}},
      {L"\U0001F600x", "\xf0\x9f\x98\x80x", {0xD83D, 0xDE00, 'x'}},
      {L"\U0010FFFF", "\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},
      {L"", "", {}},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(U8(r.wide.c_str()), r.utf8);
    wchar_t *back = UTF8ToUTF32(r.utf8.c_str());
    // ASSERT leaves the test here on null, before a string is built from the pointer.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::wstring(back), r.wide);
    std::free(back);
    UTF16 *u16 = UTF32ToUTF16(r.wide.c_str());
    ASSERT_NE(u16, nullptr);
    // The vector ends at utf16len, so the terminator is not compared. The empty row still has to
    // give a non-null buffer, since null stands for failure.
    EXPECT_EQ(std::vector<UTF16>(u16, u16 + utf16len(u16)), r.utf16);
    std::free(u16);
  }
  EXPECT_EQ(UTF32ToUTF8(nullptr), nullptr);
  EXPECT_EQ(UTF8ToUTF32(nullptr), nullptr);
  EXPECT_EQ(utf16len(nullptr), 0u);
}

TEST(Unicode, ALoneSurrogateFailsEveryStrictConversion) {
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(UTF32ToUTF8(lone), nullptr);
  EXPECT_EQ(UTF32ToUTF16(lone), nullptr);
  // One past U+10FFFF, the last code point.
  const wchar_t too_big[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(UTF32ToUTF8(too_big), nullptr);
  const UTF32 src[] = {'a', 0xD800, 'b'};
  const UTF32 *s = src;
  UTF8 out[16];
  UTF8 *t = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&s, src + 3, &t, out + 16, strictConversion), sourceIllegal);
  EXPECT_EQ(s, src + 1);  // stopped at the surrogate
  // What was converted before the failure stays in the target: here the single byte of 'a'.
  EXPECT_EQ(t, out + 1);
  // The strict run moved both cursors, so they are set back before the lenient one.
  s = src;
  t = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&s, src + 3, &t, out + 16, lenientConversion), conversionOK);
  // The literal is split because "\xbdb" would read the b as another hex digit. The surrogate
  // becomes the three bytes of U+FFFD, five bytes in all.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(t - out)), "a\xef\xbf\xbd" "b");
  // A low surrogate with nothing before it can never become valid, so it is illegal, not
  // exhausted.
  const UTF16 lone16[] = {0xDC00, 'x'};
  const UTF16 *s16 = lone16;
  UTF32 o32[4];
  UTF32 *t32 = o32;
  EXPECT_EQ(ConvertUTF16toUTF32(&s16, lone16 + 2, &t32, o32 + 4, strictConversion), sourceIllegal);
}

// The first two bad texts spell '/' (0x2F) in two and three bytes, "\xed\xa0\x80" spells U+D800
// and "\xf4\x90\x80\x80" spells U+110000. A sequence that is merely cut short gets sourceExhausted
// instead, so a caller reading in pieces can tell "wait for more" from "give up".
TEST(Unicode, IllFormedUtf8IsRefusedAndTruncatedSequencesExhaust) {
  // Overlong, surrogate, above U+10FFFF, stray continuation, bad continuation.
  for (const char *bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80",
                          "\xc3\x28", "\xf5\x80\x80\x80", "\xff"}) {
    EXPECT_EQ(UTF8ToUTF32(bad), nullptr) << bad;
    const auto *b = reinterpret_cast<const UTF8 *>(bad);
    // strlen gives the full length because no row holds a zero byte.
    EXPECT_EQ(isLegalUTF8Sequence(b, b + std::strlen(bad)), 0);
  }
  // 0xE2 announces three bytes and only two are there. The source cursor stays on 0xE2, so the
  // sequence can be tried again once its last byte has arrived.
  const UTF8 cut[] = {'a', 0xE2, 0x82};
  const UTF8 *s = cut;
  UTF16 out[4];
  UTF16 *t = out;
  EXPECT_EQ(ConvertUTF8toUTF16(&s, cut + 3, &t, out + 4, strictConversion), sourceExhausted);
  EXPECT_EQ(s, cut + 1);
  // This check has a single failing answer: a cut sequence gives 0 just as an ill-formed one does.
  EXPECT_EQ(isLegalUTF8Sequence(cut + 1, cut + 3), 0);
  const UTF8 euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(isLegalUTF8Sequence(euro, euro + 3), 1);
}

TEST(Unicode, ATargetTooSmallStopsBeforeTheCharacter) {
  const UTF32 src[] = {'a', 0x1F600};
  const UTF32 *s = src;
  // 'a' takes one unit and leaves one, but U+1F600 needs two. Neither half is written, and both
  // cursors stay just behind 'a'.
  UTF16 out[2];
  UTF16 *t = out;
  EXPECT_EQ(ConvertUTF32toUTF16(&s, src + 2, &t, out + 2, strictConversion), targetExhausted);
  EXPECT_EQ(s, src + 1);
  EXPECT_EQ(t, out + 1);
  const UTF16 pair[] = {0xD83D, 0xDE00};
  const UTF16 *s16 = pair;
  // The pair needs four bytes in UTF-8, one more than there is room for.
  UTF8 o8[3];
  UTF8 *t8 = o8;
  EXPECT_EQ(ConvertUTF16toUTF8(&s16, pair + 2, &t8, o8 + 3, strictConversion), targetExhausted);
  UTF8 o8b[4];
  // Only the target is replaced. s16 is not set back, so the next call gives the whole character
  // only if the refused one left the source at the high surrogate.
  t8 = o8b;
  EXPECT_EQ(ConvertUTF16toUTF8(&s16, pair + 2, &t8, o8b + 4, strictConversion), conversionOK);
  // The converters write no terminator, so the length is given.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(o8b), 4), "\xf0\x9f\x98\x80");
  // A high surrogate at the end of the source: the source ended inside a character.
  const UTF16 high[] = {'a', 0xD83D};
  s16 = high;
  UTF32 o32[4];
  UTF32 *t32 = o32;
  EXPECT_EQ(ConvertUTF16toUTF32(&s16, high + 2, &t32, o32 + 4, strictConversion), sourceExhausted);
  const UTF8 in8[] = {'h', 0xC3, 0xA9};
  const UTF8 *s8 = in8;
  t32 = o32;
  EXPECT_EQ(ConvertUTF8toUTF32(&s8, in8 + 3, &t32, o32 + 4, strictConversion), conversionOK);
  EXPECT_EQ(o32[1], 0xE9u);
  const UTF32 w[] = {0xE9};
  const UTF32 *sw = w;
  UTF16 o16[2];
  UTF16 *t16 = o16;
  EXPECT_EQ(ConvertUTF32toUTF16(&sw, w + 1, &t16, o16 + 2, strictConversion), conversionOK);
}

TEST(Text, CaseInsensitiveComparisonAndCopies) {
  EXPECT_EQ(TVwcscasecmp(L"ABC", L"abc"), 0);
  EXPECT_LT(TVwcscasecmp(L"a", L"b"), 0);
  EXPECT_GT(TVwcscasecmp(L"b", L"A"), 0);
  EXPECT_LT(TVwcscasecmp(L"ab", L"abc"), 0);
  EXPECT_EQ(TVwcscasecmp(nullptr, nullptr), 0);
  // With a null argument the exact values -1 and 1 are expected; for two texts only the sign is
  // checked.
  EXPECT_EQ(TVwcscasecmp(nullptr, L"a"), -1);
  EXPECT_EQ(TVwcscasecmp(L"a", nullptr), 1);
  wchar_t *copy = AllocAndCopyWStr(L"x\u00e9");
  EXPECT_EQ(std::wstring(copy), L"x\u00e9");
  std::free(copy);
  EXPECT_EQ(AllocAndCopyWStr(nullptr), nullptr);
  EXPECT_EQ(SysCFStringRefToUTF8("caf\xc3\xa9"), "caf\xc3\xa9");
  // The bridges return strings and have no null to give, so ill-formed input comes back empty and
  // looks the same as an empty input.
  EXPECT_EQ(SysCFStringRefToUTF8("bad\xff"), "");
  EXPECT_EQ(SysCFStringRefToWide("caf\xc3\xa9"), L"caf\u00e9");
  EXPECT_EQ(SysWideToCFStringRef(L"\U0001F600"), "\xf0\x9f\x98\x80");
}

// The wrapping row is 2^64 + 1, which leaves 1. "--1" gives 0 because only one sign is taken and
// the second is no digit, and "007" shows that a leading zero does not mean octal.
TEST(Numbers, Atoi64Table) {
  const std::pair<const char *, int64_t> rows[] = {
      {"  -42x", -42}, {"x42", 0}, {"", 0}, {"+7", 7}, {"\t\n 123", 123}, {"-", 0}, {"--1", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"18446744073709551617", 1},  // wraps modulo 2^64
      {"007", 7}, {"12 34", 12},
  };
  for (const auto &[text, want] : rows) EXPECT_EQ(_atoi64(text), want) << '"' << text << '"';
  EXPECT_EQ(_atoi64(nullptr), 0);
  EXPECT_EQ(_wtoi64(L"  -42x"), -42);
  EXPECT_EQ(_wtoi(L"1234"), 1234);
  EXPECT_EQ(_wtoi(L"-5"), -5);
  // A text that is not valid Unicode gives the same 0 as one without digits.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(_wtoi64(bad), 0);
}

TEST(Numbers, VersionsComeLastNumberFirst) {
  struct {
    const char *text;
    uint16_t want[4];
  } rows[] = {
      {"1.2.3.4", {4, 3, 2, 1}},
      {"3.1", {1, 3, 0, 0}},
      {"1.2.3.4.5", {4, 3, 2, 1}},
      {"10", {10, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"2.0.65537", {1, 0, 2, 0}},  // 16 bits a part
      {"1 .5", {5, 1, 0, 0}},
      {"-1.2", {2, 1, 65535, 0}},  // -1 kept to 16 bits; the sign is not stepped over
  };
  for (const auto &r : rows) {
    // Zeroed for each row, because the expected zeros of short versions are the ones set here.
    uint16_t a[4] = {}, w[4] = {};
    EXPECT_EQ(vAnylyzeVersionNumberA(r.text, a), 1);
    // Widening byte by byte is right only because the rows are ASCII.
    const std::wstring wide(r.text, r.text + std::strlen(r.text));
    EXPECT_EQ(vAnylyzeVersionNumberW(wide.c_str(), w), 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(a[i], r.want[i]) << r.text << " part " << i;
      EXPECT_EQ(w[i], r.want[i]) << r.text << " part " << i;
    }
  }
}

// Without a scheme "http" is filled in, and without a port 80 is, for ftp as well; only the exact
// text "https" gives 443.
TEST(Urls, SplitTable) {
  struct {
    const wchar_t *url, *scheme, *host;
    int port;
    const wchar_t *path;
  } rows[] = {
      {L"http://h.example/request.aspx?method=1", L"http", L"h.example", 80, L"/request.aspx?method=1"},
      {L"https://h:8443/a/b", L"https", L"h", 8443, L"/a/b"},
      {L"https://h", L"https", L"h", 443, L""},
      {L"h.example/x", L"http", L"h.example", 80, L"/x"},
      {L"h.example:81/x", L"http", L"h.example", 81, L"/x"},
      {L"ftp://f/", L"ftp", L"f", 80, L"/"},
      {L"HTTPS://h/", L"HTTPS", L"h", 80, L"/"},  // only exactly "https" means 443
  };
  for (const auto &r : rows) {
    wchar_t scheme[260], host[260], path[520];
    // No row expects -1, so a port left unwritten would show.
    int port = -1;
    ASSERT_EQ(vParseURL(r.url, scheme, 260, host, 260, &port, path, 520), 1);
    EXPECT_EQ(std::wstring(scheme), r.scheme);
    EXPECT_EQ(std::wstring(host), r.host);
    EXPECT_EQ(port, r.port);
    EXPECT_EQ(std::wstring(path), r.path);
  }
  // Room for three characters and the terminator: "a" fits, "abcd" needs five.
  wchar_t host[4], path[520];
  int port = 0;
  EXPECT_EQ(vParseURL(L"http://a/b", nullptr, 0, host, 4, &port, path, 520), 1);
  // A host longer than its buffer is refused, not cut to another name.
  EXPECT_EQ(vParseURL(L"http://abcd/b", nullptr, 0, host, 4, &port, path, 520), 0);
  EXPECT_EQ(host[0], 0);
  EXPECT_EQ(vParseURL(nullptr, nullptr, 0, host, 4, &port, path, 520), 0);
  // A buffer of size 0 is never written, not even its terminator.
  host[0] = L'q';
  EXPECT_EQ(vParseURL(L"http://abcd/b", nullptr, 0, host, 0, &port, path, 520), 0);
  EXPECT_EQ(host[0], L'q');
}

}  // namespace
