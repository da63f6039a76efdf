// Conversion of markup text to values. Conversions never fail loudly: text outside a form
// gives 0, 0.0, false or the form's start values. Numbers are read in the C locale whatever
// locale the process runs in.
//
// Public header.
#ifndef QUINDLE_CONVERT_H
#define QUINDLE_CONVERT_H

#include "quindle/QuiBase.h"

namespace PubQuindle {

class QUINDLE_API Convert {
 public:
  // Null or empty: false; "true"/"false" in any letter case; else a C decimal integer != 0.
  static signed char ToBoolean(const char *text);
  static signed char ToBoolean(long value) { return value != 0; }
  static signed char ToBoolean(unsigned int value) { return value != 0; }
  // The longest leading C floating-point number; 0.0 when none.
  static double ToDouble(const char *text);
  // Decimal, or "#" and hexadecimal; the low 32 bits as a signed number.
  static long ToLong(const char *text);
  // Decimal, or "#" and hexadecimal; the low 32 bits.
  static uint32_t ToDWord(const char *text);
  // Comma-separated fields (empty fields skipped); missing fields stay 0. Need a text.
  static DPOINT ToDPoint(const char *text);
  static DSize ToDSize(const char *text);
  static DRect ToDRect(const char *text);
  // "h:m" or "h:m:s" in seconds; test IsTimespan first. Needs a text.
  static signed char IsTimespan(const char *text);
  static double ToTimespan(const char *text);
  // "n%" as the fraction n/100; 0.0 when the text is no percentage. Need a text.
  static signed char IsPercent(const char *text);
  static double ToPercent(const char *text);
  // x1,y1,x2,y2 of a cubic Bezier over the unit square, each clamped to 0..1; start values
  // (0,0) and (1,1).
  static void ToKeySpline(const char *text, DPOINT *first, DPOINT *second);
};

// Enumeration readers (names in any letter case): true and the value written, or false with
// the output untouched.
QUINDLE_API signed char _ParseScroll(const char *text, uint32_t *out);
QUINDLE_API signed char _ParseLayoutAlign(const char *text, uint32_t *out);
QUINDLE_API signed char _ParseTextAlignment(const char *text, uint32_t *out);
QUINDLE_API signed char _FlowDirection(const char *text, uint32_t *out);

// Case-insensitive comparison of two UTF-8 texts: 0 when equal, negative when the first sorts
// first. A null text sorts before every other.
QUINDLE_API int stricmp(const char *a, const char *b);

// One row of a name-to-value table, read case-insensitively by ParseNamedValue.
struct QuiNamedValue {
  const char *name;
  uint32_t value;
};
QUINDLE_API signed char ParseNamedValue(const char *text, const QuiNamedValue *table, int count,
                                        uint32_t *out);

}  // namespace PubQuindle

#endif
