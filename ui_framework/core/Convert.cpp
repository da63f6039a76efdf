// Text to values. Numbers are read with the C locale so that a process locale with a decimal
// comma cannot change what markup means.
#include "quindle/Convert.h"

#include <glib.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace PubQuindle {

namespace {

// The locale object is created once, on the first call, and then reused by every number read; it
// is never freed, so the handle stays valid for the life of the process.
locale_t CLocale() {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

// Only the leading number counts: "12px" reads as 12, and text that starts with no number reads as
// 0 without any error signal.
double ReadDouble(const char *text) { return strtod_l(text, nullptr, CLocale()); }

// Splits at commas, skipping empty fields, and reads up to `count` numbers into `out` (left
// at their start values when missing). Each field's first 49 characters count.
void ReadFields(const char *text, double *out, int count) {
  // Counts stored values, not comma positions, so an empty field shifts later ones down: "1,,3"
  // stores 1 and 3 in out[0] and out[1].
  int filled = 0;
  const char *p = text;
  while (*p && filled < count) {
    const char *end = std::strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len > 0) {
      char field[50];
      size_t n = len < 49 ? len : 49;
      std::memcpy(field, p, n);
      field[n] = 0;
      // A field that is not empty but holds no number still takes a slot as 0, so "1, ,3" gives 1,
      // 0, 3.
      out[filled++] = ReadDouble(field);
    }
    if (!end) break;
    p = end + 1;
  }
}

}  // namespace

// Two nulls compare equal and a null sorts before any text. Both folded copies belong to this
// function and must be freed before it returns.
int stricmp(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  gchar *fa = g_utf8_casefold(a, -1);
  gchar *fb = g_utf8_casefold(b, -1);
  int r = std::strcmp(fa, fb);
  g_free(fa);
  g_free(fb);
  return r;
}

// Text other than the two words is read as a whole decimal number, so "-1" is true while "0.5" and
// "yes" are false.
signed char Convert::ToBoolean(const char *text) {
  if (!text || !*text) return 0;
  if (stricmp(text, "true") == 0) return 1;
  if (stricmp(text, "false") == 0) return 0;
  return std::strtoll(text, nullptr, 10) != 0;
}

double Convert::ToDouble(const char *text) {
  if (!text || !*text) return 0.0;
  return ReadDouble(text);
}

long Convert::ToLong(const char *text) {
  if (!text) return 0;
  // Both branches meet in 64 bits and then keep the low 32, reinterpreted as signed: "#FFFFFFFF"
  // becomes -1 and "4294967297" becomes 1.
  uint64_t v = text[0] == '#' ? std::strtoull(text + 1, nullptr, 16)
                              : static_cast<uint64_t>(std::strtoll(text, nullptr, 10));
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

uint32_t Convert::ToDWord(const char *text) {
  if (!text) return 0;
  uint64_t v = text[0] == '#' ? std::strtoull(text + 1, nullptr, 16) : std::strtoull(text, nullptr, 10);
  return static_cast<uint32_t>(v);
}

DPOINT Convert::ToDPoint(const char *text) {
  double v[2] = {0, 0};
  if (text) ReadFields(text, v, 2);
  return DPOINT{v[0], v[1]};
}

DSize Convert::ToDSize(const char *text) {
  DPOINT p = ToDPoint(text);
  return DSize{p.x, p.y};
}

DRect Convert::ToDRect(const char *text) {
  double v[4] = {0, 0, 0, 0};
  if (text) ReadFields(text, v, 4);
  return DRect{v[0], v[1], v[2], v[3]};
}

signed char Convert::IsTimespan(const char *text) {
  if (!text) return 0;
  const char *colon = std::strchr(text, ':');
  return colon && colon != text && colon[1] != 0;
}

// One colon means hours and minutes, two add seconds; the result is in seconds. "1:30" gives 5400
// and "0:0:1.5" gives 1.5. Empty fields count as 0, as does text without a colon.
double Convert::ToTimespan(const char *text) {
  if (!text) return 0.0;
  const char *first = std::strchr(text, ':');
  if (!first) return 0.0;
  const char *second = std::strchr(first + 1, ':');
  std::string hours_text(text, first);
  uint32_t hours = hours_text.empty() ? 0 : ToDWord(hours_text.c_str());
  uint32_t minutes = 0;
  double seconds = 0.0;
  if (!second) {
    if (first[1]) minutes = ToDWord(first + 1);
  } else {
    std::string minutes_text(first + 1, second);
    if (!minutes_text.empty()) minutes = ToDWord(minutes_text.c_str());
    if (second[1]) seconds = ToDouble(second + 1);
  }
  // Formed in unsigned 32-bit arithmetic on purpose.
  uint32_t whole = hours * 3600u + minutes * 60u;
  // The whole part has already wrapped modulo 2^32 here: 1193047 hours yield 1904. Seconds are
  // added as a double, so their fraction survives.
  return static_cast<double>(whole) + seconds;
}

signed char Convert::IsPercent(const char *text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  return n >= 2 && text[n - 1] == '%';
}

// "50%" gives 0.5. Text without the sign gives 0, the same as "0%", so only IsPercent tells the
// two apart.
double Convert::ToPercent(const char *text) {
  if (!IsPercent(text)) return 0.0;
  std::string number(text, std::strlen(text) - 1);
  return ReadDouble(number.c_str()) / 100.0;
}

void Convert::ToKeySpline(const char *text, DPOINT *first, DPOINT *second) {
  // Missing numbers keep these defaults and the rest are clamped to 0..1: "0.5,2" yields (0.5, 1)
  // and (1, 1).
  double v[4] = {0, 0, 1, 1};
  if (text) ReadFields(text, v, 4);
  for (double &x : v) x = x < 0 ? 0 : (x > 1 ? 1 : x);
  if (first) *first = DPOINT{v[0], v[1]};
  if (second) *second = DPOINT{v[2], v[3]};
}

// The output is written only on a match, so a caller's preset value survives unknown text. The
// count must not exceed the table's length.
signed char ParseNamedValue(const char *text, const QuiNamedValue *table, int count, uint32_t *out) {
  if (!text || !out) return 0;
  for (int i = 0; i < count; ++i) {
    if (stricmp(text, table[i].name) == 0) {
      *out = table[i].value;
      return 1;
    }
  }
  return 0;
}

signed char _ParseScroll(const char *text, uint32_t *out) {
  static const QuiNamedValue kTable[] = {{"Horizontal", 1}, {"Vertical", 2}, {"Both", 3}};
  return ParseNamedValue(text, kTable, 3, out);
}

signed char _ParseLayoutAlign(const char *text, uint32_t *out) {
  static const QuiNamedValue kTable[] = {{"Head", 0}, {"Center", 1}, {"Tail", 2}, {"Average", 3}};
  return ParseNamedValue(text, kTable, 4, out);
}

signed char _ParseTextAlignment(const char *text, uint32_t *out) {
  // Center is 2 here but 1 in the layout table, so the two sets of values are not interchangeable.
  static const QuiNamedValue kTable[] = {{"Left", 0}, {"Right", 1}, {"Center", 2}, {"Justify", 3}};
  return ParseNamedValue(text, kTable, 4, out);
}

signed char _FlowDirection(const char *text, uint32_t *out) {
  static const QuiNamedValue kTable[] = {{"LeftToRight", 0}, {"RightToLeft", 1}};
  return ParseNamedValue(text, kTable, 2, out);
}

}  // namespace PubQuindle
