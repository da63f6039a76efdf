// Text to values: the edge table, field splitting, time spans, percentages, key splines,
// enumeration readers, and independence from the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "quindle/Convert.h"
#include "quindle/QuiRect.h"

using namespace PubQuindle;

namespace {

// Checks how Convert turns text into booleans, integers, doubles, points, rectangles, splines,
// time spans and percentages, then the enumeration readers, the rectangle helpers and the tick
// clock. The table tests pair an input with its expected result and loop over the rows, adding the
// input or a row name to the failure message. The tests share no variables, but the locale test
// changes process-wide state and has to put it back. Some outputs are preset to odd values such as
// 99 or 7, so that a call that must not write can be told from one that does.
TEST(Convert, BooleanTable) {
  // The word must match whole, in any letter case, so "truex" is not true. Other text counts by
  // its leading integer: "7abc" reads as 7 and gives 1, "+0" gives 0.
  const struct {
    const char *text;
    signed char expected;
  } cases[] = {{"TRUE", 1}, {"False", 0}, {"true", 1}, {"tRuE", 1}, {"2", 1},   {"0", 0},   {"abc", 0},
               {"", 0},     {" -3", 1},   {"+0", 0},   {"7abc", 1}, {"truex", 0}, {nullptr, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(Convert::ToBoolean(c.text), c.expected);
  }
  // The suffixes choose the integer overloads; a plain 0 is also a null pointer constant and could
  // match the text overload.
  EXPECT_EQ(Convert::ToBoolean(0L), 0);
  EXPECT_EQ(Convert::ToBoolean(-5L), 1);
  EXPECT_EQ(Convert::ToBoolean(0u), 0);
  EXPECT_EQ(Convert::ToBoolean(9u), 1);
}

TEST(Convert, IntegerTable) {
  // A leading # means hexadecimal, otherwise decimal, and reading stops at the first character
  // that does not fit. Both readers keep the low 32 bits, so 4294967301 (2^32 + 5) gives 5. ToLong
  // takes those bits as signed: #80000000 becomes -2147483648 even where long has 64 bits.
  const struct {
    const char *text;
    uint32_t dword;
    long lng;
  } cases[] = {
      {"#FF336699", 0xFF336699u, static_cast<int32_t>(0xFF336699u)},
      {"#336699", 0x00336699u, 0x336699},
      {"12abc", 12, 12},
      {"#80000000", 0x80000000u, -2147483648L},
      {"-7", 0xFFFFFFF9u, -7},
      {"#FFFFFFFF", 0xFFFFFFFFu, -1},
      {"#1FFFFFFFF", 0xFFFFFFFFu, -1},  // low 32 bits
      {"4294967301", 5, 5},
      {"", 0, 0},
      {"#", 0, 0},
      {"x1", 0, 0},
      {"#ff", 255, 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Convert::ToDWord(c.text), c.dword);
    EXPECT_EQ(Convert::ToLong(c.text), c.lng);
  }
  EXPECT_EQ(Convert::ToDWord(nullptr), 0u);
  EXPECT_EQ(Convert::ToLong(nullptr), 0);
}

TEST(Convert, DoubleTable) {
  // Leading blanks are skipped and trailing text is ignored. The expected values are exact in
  // binary, so comparing with == is sound.
  const struct {
    const char *text;
    double expected;
  } cases[] = {{"", 0.0}, {"1.5", 1.5}, {"  -2.25abc", -2.25}, {"abc", 0.0}, {"1e3", 1000.0}, {".5", 0.5}};
  for (const auto &c : cases) EXPECT_EQ(Convert::ToDouble(c.text), c.expected) << c.text;
  EXPECT_EQ(Convert::ToDouble(nullptr), 0.0);
}

TEST(Convert, FieldsTable) {
  // Empty fields are skipped, not read as zero: ",5" gives x = 5 and y = 0. A field that is no
  // number still takes its place, so "a,2" gives 0 and 2. Missing fields are 0 and surplus ones
  // are ignored.
  const struct {
    const char *text;
    double x, y;
  } points[] = {{"3,4", 3, 4}, {",5", 5, 0}, {"1,,2", 1, 2}, {"7", 7, 0}, {"1,2,3", 1, 2}, {"", 0, 0},
                {",,", 0, 0},  {"a,2", 0, 2}, {"1.5,-2.5,", 1.5, -2.5}};
  for (const auto &c : points) {
    SCOPED_TRACE(c.text);
    DPOINT p = Convert::ToDPoint(c.text);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    DSize s = Convert::ToDSize(c.text);
    EXPECT_EQ(s.width, c.x);
    EXPECT_EQ(s.height, c.y);
  }
  const struct {
    const char *text;
    DRect r;
  } rects[] = {{"1,2,3,4", {1, 2, 3, 4}}, {"1,2", {1, 2, 0, 0}}, {"1,2,3,4,5", {1, 2, 3, 4}},
               {",1,,2,3,,4", {1, 2, 3, 4}}};
  for (const auto &c : rects) {
    SCOPED_TRACE(c.text);
    DRect r = Convert::ToDRect(c.text);
    EXPECT_EQ(r.left, c.r.left);
    EXPECT_EQ(r.top, c.r.top);
    EXPECT_EQ(r.right, c.r.right);
    EXPECT_EQ(r.bottom, c.r.bottom);
  }
  // Only the first 49 characters of a field are read.
  std::string long_field = std::string(48, '0') + "12,3";
  // The first field has 50 characters, 48 zeros and "12". The 49 that are read end in "1", so x is
  // 1, not 12. The cut-off "2" is dropped rather than becoming the next field, so y is 3.
  EXPECT_EQ(Convert::ToDPoint(long_field.c_str()).x, 1.0);
  EXPECT_EQ(Convert::ToDPoint(long_field.c_str()).y, 3.0);
}

// Each coordinate is clamped to 0..1, so -1 becomes 0 and 2 becomes 1. When the text stops after
// the first point, the second one is (1, 1), unlike the zero that ToDPoint gives for missing
// fields.
TEST(Convert, KeySplineTable) {
  DPOINT a, b;
  Convert::ToKeySpline("0.5,-1,2,0.25", &a, &b);
  EXPECT_EQ(a.x, 0.5);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 0.25);
  Convert::ToKeySpline("", &a, &b);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 1);
  Convert::ToKeySpline("0.1,0.2", &a, &b);
  EXPECT_EQ(a.x, 0.1);
  EXPECT_EQ(a.y, 0.2);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 1);
}

TEST(Convert, TimespanTable) {
  // The parts are hours, minutes, seconds, so "1:30" is 5400 seconds. Text is needed on both sides
  // of the first colon. Unlike comma fields, an empty part keeps its place as zero: "1::2" is 3600
  // + 0 + 2 = 3602.
  const struct {
    const char *text;
    bool is_span;
    double seconds;
  } cases[] = {{"0:0:1", true, 1},      {":5", false, 0},      {"5:", false, 0},    {"12", false, 0},
               {"0:0:1.5", true, 1.5},  {"1:30", true, 5400},  {"0:2:", true, 120}, {"0:0:0.25", true, 0.25},
               {"1::2", true, 3602},    {"2:3:4", true, 7384}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Convert::IsTimespan(c.text), c.is_span);
    if (c.is_span) {
      EXPECT_EQ(Convert::ToTimespan(c.text), c.seconds);
    }
  }
  // hours * 3600 + minutes * 60 wraps in 32 bits: 1193047 h is 4294969200 s, 1904 after wrap.
  EXPECT_EQ(Convert::ToTimespan("1193047:0"), 1904.0);
}

TEST(Convert, PercentTable) {
  EXPECT_FALSE(Convert::IsPercent("%"));
  EXPECT_TRUE(Convert::IsPercent("50%"));
  EXPECT_FALSE(Convert::IsPercent("50"));
  EXPECT_EQ(Convert::ToPercent("50%"), 0.5);
  EXPECT_EQ(Convert::ToPercent("12.5%"), 0.125);
  EXPECT_EQ(Convert::ToPercent("50"), 0.0);
  EXPECT_EQ(Convert::ToPercent("x%"), 0.0);
  // The number is read whole here, without the 49-character limit of the comma-separated fields.
  std::string long_text = std::string(400, '0') + "25%";  // longer than any fixed buffer
  EXPECT_EQ(Convert::ToPercent(long_text.c_str()), 0.25);
}

TEST(Convert, EnumerationReaders) {
  uint32_t out = 99;
  EXPECT_TRUE(_ParseLayoutAlign("center", &out));
  EXPECT_EQ(out, 1u);
  out = 99;
  EXPECT_FALSE(_ParseLayoutAlign("middle", &out));
  EXPECT_EQ(out, 99u);
  EXPECT_TRUE(_ParseLayoutAlign("AVERAGE", &out));
  EXPECT_EQ(out, 3u);
  EXPECT_TRUE(_ParseScroll("both", &out));
  EXPECT_EQ(out, 3u);
  EXPECT_TRUE(_ParseScroll("Horizontal", &out));
  EXPECT_EQ(out, 1u);
  EXPECT_TRUE(_ParseTextAlignment("justify", &out));
  EXPECT_EQ(out, 3u);
  EXPECT_TRUE(_ParseTextAlignment("Right", &out));
  EXPECT_EQ(out, 1u);
  EXPECT_TRUE(_FlowDirection("righttoleft", &out));
  EXPECT_EQ(out, 1u);
  out = 5;
  EXPECT_FALSE(_FlowDirection(nullptr, &out));
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(stricmp("ÄBC", "äbc"), 0);
  // In plain byte order "a" (97) would come after "B" (66); the letters are folded to one case
  // before they are ordered.
  EXPECT_LT(stricmp("a", "B"), 0);
  EXPECT_GT(stricmp("c", "B"), 0);
}

TEST(Convert, NumbersIgnoreTheProcessLocale) {
  const char *names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
  // Copied into a string because later setlocale calls may overwrite the buffer behind the
  // returned pointer.
  std::string old = std::setlocale(LC_ALL, nullptr);
  for (const char *name : names) {
    // A locale that is not installed is skipped, so a machine without any of them checks nothing
    // here.
    if (!std::setlocale(LC_ALL, name)) continue;
    // German and French write a decimal comma; a reader that follows the locale would stop at the
    // point and return 1.
    EXPECT_EQ(Convert::ToDouble("1.5"), 1.5) << name;
    EXPECT_EQ(Convert::ToDPoint("1.5,2.5").y, 2.5) << name;
  }
  std::setlocale(LC_ALL, old.c_str());
}

TEST(Rect, Table) {
  const struct {
    const char *name;
    RECT a, b;
    bool intersects;
    RECT intersection;
    bool unions;
    RECT union_rect;
  } cases[] = {
      {"touching edges", {0, 0, 10, 10}, {10, 0, 20, 10}, false, {0, 0, 0, 0}, true, {0, 0, 20, 10}},
      {"overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, true, {5, 5, 10, 10}, true, {0, 0, 15, 15}},
      {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, true, {2, 3, 4, 5}, true, {0, 0, 10, 10}},
      {"empty and one", {5, 5, 5, 10}, {1, 2, 3, 4}, false, {0, 0, 0, 0}, true, {1, 2, 3, 4}},
      {"one and empty", {1, 2, 3, 4}, {9, 9, 0, 0}, false, {0, 0, 0, 0}, true, {1, 2, 3, 4}},
      {"apart", {0, 0, 1, 1}, {5, 5, 6, 6}, false, {0, 0, 0, 0}, true, {0, 0, 6, 6}},
      {"negative", {-10, -10, -1, -1}, {-5, -20, 0, -5}, true, {-5, -10, -1, -5}, true, {-10, -20, 0, -1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without an overlap IntersectRect must overwrite these sevens with zeros. Rectangles that
    // only share an edge do not overlap, while a union with one empty rectangle is simply the
    // other one.
    RECT out{7, 7, 7, 7};
    EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.intersects);
    EXPECT_EQ(out.left, c.intersection.left);
    EXPECT_EQ(out.top, c.intersection.top);
    EXPECT_EQ(out.right, c.intersection.right);
    EXPECT_EQ(out.bottom, c.intersection.bottom);
    // The output is optional for IntersectRect, which still reports the overlap; OvaUnionRect
    // returns false without one.
    EXPECT_EQ(IntersectRect(nullptr, &c.a, &c.b), c.intersects);
    RECT u{7, 7, 7, 7};
    EXPECT_EQ(OvaUnionRect(&u, &c.a, &c.b), c.unions);
    EXPECT_EQ(u.left, c.union_rect.left);
    EXPECT_EQ(u.top, c.union_rect.top);
    EXPECT_EQ(u.right, c.union_rect.right);
    EXPECT_EQ(u.bottom, c.union_rect.bottom);
  }
  // Either zero extent makes a rectangle empty: e1 has no width (5 to 5), e2 no height (3 to 3).
  RECT e1{5, 5, 5, 10}, e2{0, 3, 9, 3}, out{7, 7, 7, 7};
  EXPECT_TRUE(IsRectEmpty(&e1));
  EXPECT_TRUE(IsRectEmpty(&e2));
  RECT full{0, 0, 1, 1};
  EXPECT_FALSE(IsRectEmpty(&full));
  EXPECT_FALSE(OvaUnionRect(&out, &e1, &e2));
  EXPECT_EQ(out.left, 7);  // untouched
  // A null input fails before anything is written, whereas two rectangles that do not overlap set
  // the output to zeros.
  EXPECT_FALSE(IntersectRect(&out, nullptr, &full));
  EXPECT_EQ(out.left, 7);
  EXPECT_FALSE(OvaUnionRect(nullptr, &full, &full));
  EXPECT_FALSE(OvaUnionRect(&out, &full, nullptr));
  RECT moved{1, 2, 3, 4};
  EXPECT_TRUE(OvaOffsetRect(&moved, 10, -20));
  EXPECT_EQ(moved.left, 11);
  EXPECT_EQ(moved.right, 13);
  EXPECT_EQ(moved.top, -18);
  EXPECT_EQ(moved.bottom, -16);
  EXPECT_FALSE(OvaOffsetRect(nullptr, 1, 1));
}

TEST(Clock, StartsAtZeroAndRises) {
  int64_t first = GetTickCount();
  EXPECT_GE(first, 0);
  // Holds only if counting starts close to this process's own start or first call, not at system
  // boot.
  EXPECT_LT(first, 1000);
  int64_t later = GetTickCount();
  EXPECT_GE(later, first);
}

}  // namespace
