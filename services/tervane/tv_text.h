// Text forms of the services: 32-bit wide texts, UTF-16 and UTF-8, their conversions, the
// number, version and URL parsers and a case-insensitive comparison. Plain functions without
// state; allocated results are the caller's, freed with free().
#ifndef TERVANE_TV_TEXT_H
#define TERVANE_TV_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit code points");

using UTF8 = unsigned char;
using UTF16 = uint16_t;
using UTF32 = uint32_t;

enum ConversionResult : int {
  conversionOK = 0,     // the whole source converted
  sourceExhausted = 1,  // the source ended inside a sequence
  targetExhausted = 2,  // no room in the target
  sourceIllegal = 3,    // ill-formed source, or a code point the target cannot hold
};

enum ConversionFlags : int { strictConversion = 0, lenientConversion = 1 };

// Each advances *source_start and *target_start over what it converted. Lenient conversions
// write U+FFFD for what is ill-formed and go on.
ConversionResult ConvertUTF8toUTF16(const UTF8 **source_start, const UTF8 *source_end,
                                    UTF16 **target_start, UTF16 *target_end, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16 **source_start, const UTF16 *source_end,
                                    UTF8 **target_start, UTF8 *target_end, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8 **source_start, const UTF8 *source_end,
                                    UTF32 **target_start, UTF32 *target_end, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32 **source_start, const UTF32 *source_end,
                                    UTF8 **target_start, UTF8 *target_end, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16 **source_start, const UTF16 *source_end,
                                     UTF32 **target_start, UTF32 *target_end, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32 **source_start, const UTF32 *source_end,
                                     UTF16 **target_start, UTF16 *target_end, ConversionFlags flags);

// 1 when the sequence at start is complete before end and well-formed.
int isLegalUTF8Sequence(const UTF8 *start, const UTF8 *end);

// Strict, allocating: a new zero-terminated text, or null for null, ill-formed text or no memory.
char *UTF32ToUTF8(const wchar_t *text);
wchar_t *UTF8ToUTF32(const char *text);
UTF16 *UTF32ToUTF16(const wchar_t *text);
size_t utf16len(const UTF16 *text);

// The platform's strings are UTF-8 std::strings here; the bridges check and convert.
std::string SysCFStringRefToUTF8(const std::string &s);
std::wstring SysCFStringRefToWide(const std::string &s);
std::string SysUTF8ToCFStringRef(const std::string &s);
std::string SysWideToCFStringRef(const std::wstring &s);

// Compares after the C library's lower-case folding; null sorts first.
int TVwcscasecmp(const wchar_t *a, const wchar_t *b);
wchar_t *AllocAndCopyWStr(const wchar_t *text);

// Leading white space, one optional sign, decimal digits; 0 without digits; wraps modulo 2^64.
int64_t _atoi64(const char *text);
int64_t _wtoi64(const wchar_t *text);
int _wtoi(const wchar_t *text);

// Four 16-bit parts, the last number read at place 0 ("1.2.3.4" gives 4, 3, 2, 1). The caller
// zeroes them first. Always 1.
int vAnylyzeVersionNumberA(const char *text, uint16_t parts[4]);
int vAnylyzeVersionNumberW(const wchar_t *text, uint16_t parts[4]);

// Splits scheme "://" host [":" port] path. Buffer sizes count wide characters with the
// terminator; scheme may be null. 1 when split; 0 for a null URL or a part that does not fit
// its buffer (every part is then left empty rather than cut).
// The text with & < > " and ' written as XML entities.
std::string TVXmlEscape(const std::string &text);

int vParseURL(const wchar_t *url, wchar_t *scheme, size_t scheme_size, wchar_t *host,
              size_t host_size, int *port, wchar_t *path, size_t path_size);

#endif  // TERVANE_TV_TEXT_H
