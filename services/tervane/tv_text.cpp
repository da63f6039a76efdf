// Unicode conversions between the three encoding forms, the allocating conversions, the
// number, version and URL parsers and the case-insensitive comparison.
#include "tv_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

namespace {

// kExhausted means the input ends inside a sequence that is well formed so far; more input could
// complete it. kIllegal cannot be mended by more input.
enum DecodeStatus { kDecoded, kExhausted, kIllegal };
struct Decoded {
  DecodeStatus status;
  UTF32 cp;
  size_t len;  // units taken; for kIllegal the ill-formed part (at least 1)
};

bool Surrogate(UTF32 c) { return c >= 0xD800 && c <= 0xDFFF; }

// Needs s < e, since the first byte is read unchecked. E2 82 AC: the lead leaves 2, then (2 << 6)
// | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
Decoded Decode(const UTF8 *s, const UTF8 *e) {
  const UTF8 b = s[0];
  if (b < 0x80) return {kDecoded, b, 1};
  // The well-formed sequences: the lead fixes the length and the range of the second byte.
  size_t n;
  UTF8 lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only spell values below 0x80 in two bytes.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    // A lower second byte would be a longer spelling of a value below 0x800.
    if (b == 0xE0) lo = 0xA0;
    // Keeps out the surrogates D800 to DFFF.
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    // Below 0x90 the value would fit in three bytes.
    if (b == 0xF0) lo = 0x90;
    // Above 0x8F the value would exceed 10FFFF.
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kIllegal, 0, 1};
  }
  // Strips the length bits of the lead: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  UTF32 cp = b & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    if (s + i >= e) return {kExhausted, 0, i};
    const UTF8 c = s[i];
    const UTF8 min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, so it is decoded afresh. In E2 82 41 the length is 2 and
    // the "A" survives.
    if (c < min || c > max) return {kIllegal, 0, i};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {kDecoded, cp, n};
}

// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. After a high surrogate without its
// partner only one unit is taken, so the next one is read again.
Decoded Decode(const UTF16 *s, const UTF16 *e) {
  const UTF32 u = s[0];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (s + 1 >= e) return {kExhausted, 0, 1};
    const UTF32 v = s[1];
    if (v < 0xDC00 || v > 0xDFFF) return {kIllegal, 0, 1};
    return {kDecoded, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), 2};
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return {kIllegal, 0, 1};
  return {kDecoded, u, 1};
}

Decoded Decode(const UTF32 *s, const UTF32 *) {
  const UTF32 v = s[0];
  if (v > 0x10FFFF || Surrogate(v)) return {kIllegal, 0, 1};
  return {kDecoded, v, 1};
}

// The pointer only selects the overload for the target's unit type and is not read.
size_t EncodedLength(UTF8 *, UTF32 cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
size_t EncodedLength(UTF16 *, UTF32 cp) { return cp < 0x10000 ? 1 : 2; }
size_t EncodedLength(UTF32 *, UTF32) { return 1; }

// The caller must have checked the room. Fills from the back, six bits at a time: 0x20AC leaves
// AC, then 82, and the remaining 2 joins the lead as E2.
void Encode(UTF8 *t, UTF32 cp) {
  const size_t n = EncodedLength(t, cp);
  if (n == 1) {
    t[0] = static_cast<UTF8>(cp);
    return;
  }
  static const UTF8 kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (size_t i = n - 1; i > 0; --i) {
    t[i] = static_cast<UTF8>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  t[0] = static_cast<UTF8>(kLead[n] | cp);
}
void Encode(UTF16 *t, UTF32 cp) {
  if (cp < 0x10000) {
    t[0] = static_cast<UTF16>(cp);
    return;
  }
  // 0x1F600 becomes 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200 give DE00.
  cp -= 0x10000;
  t[0] = static_cast<UTF16>(0xD800 + (cp >> 10));
  t[1] = static_cast<UTF16>(0xDC00 + (cp & 0x3FF));
}
void Encode(UTF32 *t, UTF32 cp) { t[0] = cp; }

// Works one code point at a time, and both pointers are moved even on failure, so the caller can
// see where it stopped and resume there.
template <typename S, typename T>
ConversionResult Convert(const S **source_start, const S *source_end, T **target_start,
                         T *target_end, ConversionFlags flags) {
  const S *s = *source_start;
  T *t = *target_start;
  ConversionResult result = conversionOK;
  while (s < source_end) {
    const Decoded d = Decode(s, source_end);
    // Ends the conversion in lenient mode too; a cut-off sequence is not replaced but left unread
    // for the caller.
    if (d.status == kExhausted) {
      result = sourceExhausted;
      break;
    }
    UTF32 cp = d.cp;
    if (d.status == kIllegal) {
      if (flags == strictConversion) {
        result = sourceIllegal;
        break;
      }
      // Lenient mode puts one replacement character for each ill-formed part.
      cp = 0xFFFD;
    }
    const size_t need = EncodedLength(t, cp);
    // Checked before anything is written or consumed, so no sequence is split and no input is lost
    // when the target is full.
    if (static_cast<size_t>(target_end - t) < need) {
      result = targetExhausted;
      break;
    }
    Encode(t, cp);
    t += need;
    s += d.len;
  }
  *source_start = s;
  *target_start = t;
  return result;
}

// units_per_char must be the most target units one source unit can need, or valid text would fail
// for lack of room. The result comes from malloc and belongs to the caller; one ill-formed
// sequence gives null.
template <typename S, typename T>
T *AllocConvert(const S *text, size_t length, size_t units_per_char) {
  auto *out = static_cast<T *>(std::malloc((length * units_per_char + 1) * sizeof(T)));
  if (!out) return nullptr;
  const S *s = text;
  T *t = out;
  if (Convert(&s, text + length, &t, out + length * units_per_char, strictConversion) !=
      conversionOK) {
    std::free(out);
    return nullptr;
  }
  *t = 0;
  return out;
}

}  // namespace

ConversionResult ConvertUTF8toUTF16(const UTF8 **ss, const UTF8 *se, UTF16 **ts, UTF16 *te,
                                    ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}
ConversionResult ConvertUTF16toUTF8(const UTF16 **ss, const UTF16 *se, UTF8 **ts, UTF8 *te,
                                    ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}
ConversionResult ConvertUTF8toUTF32(const UTF8 **ss, const UTF8 *se, UTF32 **ts, UTF32 *te,
                                    ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}
ConversionResult ConvertUTF32toUTF8(const UTF32 **ss, const UTF32 *se, UTF8 **ts, UTF8 *te,
                                    ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}
ConversionResult ConvertUTF16toUTF32(const UTF16 **ss, const UTF16 *se, UTF32 **ts, UTF32 *te,
                                     ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}
ConversionResult ConvertUTF32toUTF16(const UTF32 **ss, const UTF32 *se, UTF16 **ts, UTF16 *te,
                                     ConversionFlags f) {
  return Convert(ss, se, ts, te, f);
}

// Judges only the first sequence; bytes after it are not looked at.
int isLegalUTF8Sequence(const UTF8 *start, const UTF8 *end) {
  return start && start < end && Decode(start, end).status == kDecoded ? 1 : 0;
}

// Treats wchar_t as a 32-bit unit, as on Linux. One such unit takes at most four bytes of UTF-8.
char *UTF32ToUTF8(const wchar_t *text) {
  if (!text) return nullptr;
  return reinterpret_cast<char *>(
      AllocConvert<UTF32, UTF8>(reinterpret_cast<const UTF32 *>(text), std::wcslen(text), 4));
}

wchar_t *UTF8ToUTF32(const char *text) {
  if (!text) return nullptr;
  return reinterpret_cast<wchar_t *>(
      AllocConvert<UTF8, UTF32>(reinterpret_cast<const UTF8 *>(text), std::strlen(text), 1));
}

UTF16 *UTF32ToUTF16(const wchar_t *text) {
  if (!text) return nullptr;
  return AllocConvert<UTF32, UTF16>(reinterpret_cast<const UTF32 *>(text), std::wcslen(text), 2);
}

size_t utf16len(const UTF16 *text) {
  size_t n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  return n;
}

// Checks rather than converts: well-formed text comes back unchanged, anything else as an empty
// string.
std::string SysCFStringRefToUTF8(const std::string &s) {
  const auto *b = reinterpret_cast<const UTF8 *>(s.data());
  for (size_t i = 0; i < s.size();) {
    const Decoded d = Decode(b + i, b + s.size());
    if (d.status != kDecoded) return {};
    i += d.len;
  }
  return s;
}

std::wstring SysCFStringRefToWide(const std::string &s) {
  wchar_t *w = UTF8ToUTF32(s.c_str());
  // A zero byte would silently cut the text at c_str, so such input gives an empty string, as
  // ill-formed input does.
  if (!w || s.find('\0') != std::string::npos) {
    std::free(w);
    return {};
  }
  std::wstring out(w);
  std::free(w);
  return out;
}

std::string SysUTF8ToCFStringRef(const std::string &s) { return SysCFStringRefToUTF8(s); }

std::string SysWideToCFStringRef(const std::wstring &s) {
  char *u = UTF32ToUTF8(s.c_str());
  if (!u) return {};
  std::string out(u);
  std::free(u);
  return out;
}

int TVwcscasecmp(const wchar_t *a, const wchar_t *b) {
  // Null sorts before any text, and two nulls are equal.
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  for (;; ++a, ++b) {
    const wint_t x = std::towlower(static_cast<wint_t>(*a));
    const wint_t y = std::towlower(static_cast<wint_t>(*b));
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) return 0;
  }
}

wchar_t *AllocAndCopyWStr(const wchar_t *text) {
  if (!text) return nullptr;
  const size_t n = std::wcslen(text) + 1;
  auto *copy = static_cast<wchar_t *>(std::malloc(n * sizeof(wchar_t)));
  if (copy) std::memcpy(copy, text, n * sizeof(wchar_t));
  return copy;
}

int64_t _atoi64(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t v = 0;  // wraps modulo 2^64 on purpose
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + static_cast<uint64_t>(*text - '0');
  // Subtracting from zero in unsigned arithmetic avoids signed overflow: "-5" becomes 2^64 - 5,
  // which converts to -5.
  return static_cast<int64_t>(negative ? 0 - v : v);
}

int64_t _wtoi64(const wchar_t *text) {
  char *u = UTF32ToUTF8(text);
  if (!u) return 0;
  const int64_t v = _atoi64(u);
  std::free(u);
  return v;
}

int _wtoi(const wchar_t *text) {
  char *u = UTF32ToUTF8(text);
  if (!u) return 0;
  // The C library's conversion, kept to 32 bits without overflowing.
  const long v = std::strtol(u, nullptr, 10);
  std::free(u);
  // Keeps the low 32 bits, so with a 64-bit long 4294967297 gives 1.
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

namespace {

template <typename C>
int VersionParts(const C *text, uint16_t parts[4]) {
  if (!text || !parts) return 1;
  size_t pos = 0;
  for (int pass = 0; pass < 4; ++pass) {
    // At the end of the text the remaining passes neither shift nor store.
    if (text[pos] == 0) continue;
    parts[3] = parts[2];
    parts[2] = parts[1];
    parts[1] = parts[0];
    // From the second number on, one character steps over the separator.
    size_t p = pass == 0 ? pos : pos + 1;
    uint64_t n = 0;
    size_t q = p;
    while (text[q] == ' ' || (text[q] >= '\t' && text[q] <= '\r')) ++q;
    bool negative = false;
    if (text[q] == '+' || text[q] == '-') negative = text[q++] == '-';
    for (; text[q] >= '0' && text[q] <= '9'; ++q) n = n * 10 + static_cast<uint64_t>(text[q] - '0');
    // Keeps the low 16 bits, so 65537 is stored as 1.
    parts[0] = static_cast<uint16_t>(negative ? 0 - n : n);
    while (text[p] != 0 && ((text[p] >= '0' && text[p] <= '9') || text[p] == ' ')) ++p;
    pos = p;
  }
  return 1;
}

// A null target counts as success, which makes each output of vParseURL optional. The size must
// include room for the terminator.
bool CopyPart(wchar_t *out, size_t size, const wchar_t *from, size_t n) {
  if (!out) return true;
  if (n + 1 > size) return false;
  std::wmemcpy(out, from, n);
  out[n] = 0;
  return true;
}

}  // namespace

int vAnylyzeVersionNumberA(const char *text, uint16_t parts[4]) { return VersionParts(text, parts); }
int vAnylyzeVersionNumberW(const wchar_t *text, uint16_t parts[4]) {
  return VersionParts(text, parts);
}

int vParseURL(const wchar_t *url, wchar_t *scheme, size_t scheme_size, wchar_t *host,
              size_t host_size, int *port, wchar_t *path, size_t path_size) {
  const auto clear = [&] {
    if (scheme && scheme_size) scheme[0] = 0;
    if (host && host_size) host[0] = 0;
    if (path && path_size) path[0] = 0;
    if (port) *port = 0;
  };
  clear();
  if (!url) return 0;
  const size_t len = std::wcslen(url);
  const wchar_t *colon = std::wcschr(url, L':');
  std::wstring scheme_text = L"http";
  size_t host_start = 0;
  // A slash must follow the colon, so in "h.test:8443/a" the colon is left for the port.
  if (colon && colon[1] == L'/') {
    scheme_text.assign(url, static_cast<size_t>(colon - url));
    // The limit keeps the start inside short texts: for "a:/" the sum is 4, but the length is 3.
    host_start = std::min(static_cast<size_t>(colon - url) + 3, len);
  }
  const wchar_t *slash = std::wcschr(url + host_start, L'/');
  const size_t host_end = slash ? static_cast<size_t>(slash - url) : len;
  std::wstring host_part(url + host_start, host_end - host_start);
  // The scheme's default, replaced as soon as the host part contains a colon.
  int port_value = scheme_text == L"https" ? 443 : 80;
  if (const size_t c = host_part.find(L':'); c != std::wstring::npos) {
    port_value = 0;
    for (size_t i = c + 1; i < host_part.size() && host_part[i] >= L'0' && host_part[i] <= L'9'; ++i) {
      port_value = port_value * 10 + (host_part[i] - L'0');
      // Stopping at the first value above 65535 keeps a long run of digits from overflowing the
      // int.
      if (port_value > 65535) break;
    }
    host_part.resize(c);
  }
  const std::wstring path_text(url + host_end);
  if (!CopyPart(scheme, scheme_size, scheme_text.c_str(), scheme_text.size()) ||
      !CopyPart(host, host_size, host_part.c_str(), host_part.size()) ||
      !CopyPart(path, path_size, path_text.c_str(), path_text.size())) {
    clear();
    return 0;
  }
  if (port) *port = port_value;
  return 1;
}

// Builds a new string in one pass, so the ampersands it adds are not escaped again. Already
// escaped text is, though: "&lt;" becomes "&amp;lt;".
std::string TVXmlEscape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}
