// INI-style text files, read and written key by key (see ini_helper.h).
#include "ini_helper.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform_utils.h"

namespace ini {
namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One past the last byte of the line that starts at `i`.
size_t LineEnd(std::string_view text, size_t i) {
  while (i < text.size() && !IsLineEnd(text[i])) ++i;
  // Either byte ends a line, so "\r\n" counts as one line end followed by an empty line, which
  // Locate passes over without a match.
  return i;
}

// The start of the line after the one ending at `end` (a line end byte or the end of the text).
size_t NextLine(std::string_view text, size_t end) { return end < text.size() ? end + 1 : text.size(); }

bool HasAny(std::string_view text, std::string_view bytes) { return text.find_first_of(bytes) != text.npos; }

}  // namespace

bool IsValidSection(std::string_view section) {
  // The length 4 is spelled out because the list holds a NUL, at which a view built from the bare
  // literal would stop. A "]" in the name would close the header early when Locate reads it back.
  return !section.empty() && !HasAny(section, std::string_view("]\n\r\0", 4));
}

bool IsValidKey(std::string_view key) {
  // A leading "[" would be read back as a section header, and Locate skips lines that start with
  // ";", so such a key could be written but not found again.
  return !key.empty() && key[0] != '[' && key[0] != ';' && !HasAny(key, std::string_view("=\n\r\0", 4));
}

// Load stops at the first 0xFF, so a value holding one would cost the rest of the file on the next
// read. An empty value is allowed.
bool IsValidValue(std::string_view value) { return !HasAny(value, std::string_view("\n\r\0\xFF", 4)); }

// Names are compared byte for byte, without trimming or case folding, so "k =1" holds the key "k
// ". On a miss the key and value offsets stay -1, but section_start and body_start are set if the
// section exists; SetValue relies on that to choose where to insert.
bool Locate(std::string_view text, std::string_view section, std::string_view key, IniPosition *pos) {
  if (!pos) return false;
  *pos = {-1, -1, -1, -1, -1, -1};
  size_t i = 0;
  while (i < text.size()) {
    // `i` is a line start.
    if (text[i] != '[') {
      i = NextLine(text, LineEnd(text, i));
      continue;
    }
    const size_t name = i + 1;
    size_t close = text.find(']', name);
    // A header without a "]" takes the rest of the text as its name.
    if (close == text.npos) close = text.size();
    if (text.substr(name, close - name) != section) {
      i = NextLine(text, LineEnd(text, i));
      continue;
    }
    // Skipping white space also crosses line ends, so the body starts at the first visible byte.
    // In "[a]\n\nk=1" section_start is 1 and body_start is 5.
    size_t body = close < text.size() ? close + 1 : close;
    while (body < text.size() && IsSpace(text[body])) ++body;
    // A later section of the same name is recorded over an earlier one.
    pos->section_start = static_cast<long>(name);
    pos->body_start = static_cast<long>(body);
    size_t line = body;
    while (line < text.size() && text[line] != '[') {
      const size_t end = LineEnd(text, line);
      // Passing over a leading "=" means a match has at least one key byte, so eq - 1 below can't
      // fall before the line.
      if (text[line] != ';' && text[line] != '=') {
        // The search may run into later lines, hence the check against `end`.
        const size_t eq = text.find('=', line);
        if (eq != text.npos && eq < end && text.substr(line, eq - line) == key) {
          pos->key_start = static_cast<long>(line);
          // key_end is the last byte of the key, while value_end is one past the value. For
          // "[a]\n\nk=1" the key is 5 to 5 and the value 7 to 8.
          pos->key_end = static_cast<long>(eq - 1);
          pos->value_start = static_cast<long>(eq + 1);
          pos->value_end = static_cast<long>(end);
          return true;
        }
      }
      line = NextLine(text, end);
    }
    // A later section of the same name is searched as well.
    i = line;
  }
  return false;
}

// The new text is built in `out` and moved over at the end, so a false return leaves *text as it
// was.
bool SetValue(std::string *text, std::string_view section, std::string_view key, std::string_view value) {
  if (!text || !IsValidSection(section) || !IsValidKey(key) || !IsValidValue(value)) return false;
  IniPosition pos;
  std::string out;
  if (Locate(*text, section, key, &pos)) {
    out.reserve(text->size() + value.size());
    out.append(*text, 0, static_cast<size_t>(pos.value_start));
    out.append(value);
    // Copying from value_end keeps the old line end: setting k to 22 in "[a]\nk=1\r\n" gives
    // "[a]\nk=22\r\n".
    out.append(*text, static_cast<size_t>(pos.value_end));
  } else if (pos.section_start >= 0) {
    // The new key becomes the first line of the body, in the last section of that name: adding y=2
    // to "[a]\nx=1\n" gives "[a]\ny=2\nx=1\n".
    const size_t body = static_cast<size_t>(pos.body_start);
    out.append(*text, 0, body);
    // A header without a line end after it (the end of the text, or text after the "]")
    // gets one, so the new key starts a line of its own.
    if (body == 0 || !IsLineEnd((*text)[body - 1])) out += '\n';
    out.append(key).append("=").append(value).append("\n");
    out.append(*text, body);
  } else {
    out = *text;
    // This ends an unfinished last line, or leaves a blank line before the new header if the text
    // already ends with one.
    if (!out.empty()) out += '\n';
    out.append("[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
  }
  // Load refuses the same size, so a text accepted here can be read back.
  if (out.size() >= MAX_INI_FILE_SIZE) return false;
  *text = std::move(out);
  return true;
}

// Parsing stops at the first byte that isn't a digit, and no digits give 0: " -12px" yields -12.
int ParseInt(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    // Clamping at every digit keeps n from overflowing however long the input is. The cap is one
    // above INT_MAX so that -2147483648 can still be reached; a positive n is brought down to
    // INT_MAX after the sign is applied.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

LoadStatus Load(const char *path, std::string *text) {
  text->clear();
  if (!path) return LoadStatus::kFailed;
  FILE *f = std::fopen(path, "rb");
  if (!f) return errno == ENOENT ? LoadStatus::kMissing : LoadStatus::kFailed;
  struct stat st;
  // Opening a directory for reading can succeed on POSIX systems, and a device may have no end, so
  // only regular files go on.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return LoadStatus::kFailed;
  }
  LoadStatus status = LoadStatus::kLoaded;
  char chunk[4096];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof(chunk), f);
    const void *ff = std::memchr(chunk, 0xFF, n);
    // Bytes from the first 0xFF on are dropped, and the kCut status makes CIniDocument refuse
    // writes that would lose them.
    const size_t take = ff ? static_cast<size_t>(static_cast<const char *>(ff) - chunk) : n;
    text->append(chunk, take);
    // Checking after each chunk bounds the memory used to about one chunk over the limit.
    if (text->size() >= MAX_INI_FILE_SIZE) {
      status = LoadStatus::kFailed;
      break;
    }
    if (ff) {
      status = LoadStatus::kCut;
      break;
    }
    // A short read means either the end of the file or an error, and only ferror tells them apart.
    if (n < sizeof(chunk)) {
      if (std::ferror(f)) status = LoadStatus::kFailed;
      break;
    }
  }
  std::fclose(f);
  if (status == LoadStatus::kFailed) text->clear();
  return status;
}

}  // namespace ini

namespace {

bool Readable(ini::LoadStatus s) { return s == ini::LoadStatus::kLoaded || s == ini::LoadStatus::kCut; }

// `size` must be at least 1. Zeroing the whole buffer first supplies the terminator: "abcdef" into
// 4 bytes becomes "abc".
void CopyCut(std::string_view src, char *dst, int size) {
  std::memset(dst, 0, static_cast<size_t>(size));
  const size_t n = std::min(src.size(), static_cast<size_t>(size - 1));
  std::memcpy(dst, src.data(), n);
}

}  // namespace

// `buffer` comes without a size and must hold MAX_INI_FILE_SIZE bytes: the text is at least one
// byte shorter, which leaves room for the NUL.
int load_ini_file(const char *path, char *buffer, int *length) {
  if (length) *length = 0;
  if (!buffer || !length) return 0;
  buffer[0] = 0;
  std::string text;
  if (!Readable(ini::Load(path, &text))) return 0;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  *length = static_cast<int>(text.size());
  return 1;
}

int parse_file(const char *section, const char *key, const char *text, IniPosition *pos) {
  if (pos) *pos = {-1, -1, -1, -1, -1, -1};
  if (!section || !key || !text || !pos || !*section || !*key) return 0;
  return ini::Locate(text, section, key, pos) ? 1 : 0;
}

// Returns 1 only for a value found in the file. A 0 covers both a copied default and, when
// default_text is null, a buffer left untouched.
int read_profile_string(const char *section, const char *key, char *value, int size, const char *default_text,
                        const char *path) {
  if (!value || size < 1) return 0;
  if (section && key && *section && *key && path) {
    const CIniDocument doc(path);
    std::string found;
    if (doc.ReadString(section, key, &found)) {
      CopyCut(found, value, size);
      return 1;
    }
  }
  if (default_text) CopyCut(default_text, value, size);
  return 0;
}

int write_profile_string(const char *section, const char *key, const char *value, const char *path) {
  if (!section || !key || !value || !path) return 0;
  CIniDocument doc(path);
  if (!doc.WriteString(section, key, value)) return 0;
  return doc.Commit() ? 1 : 0;
}

// With no default passed, `buf` is filled only on success, so it must not be read otherwise. A key
// with an empty value counts as found and gives 0, not default_value.
int read_profile_int(const char *section, const char *key, int default_value, const char *path) {
  char buf[32];
  if (!read_profile_string(section, key, buf, sizeof(buf), nullptr, path)) return default_value;
  return ini::ParseInt(buf);
}

int read_profile_text(const char *section, const char *key, const char *default_text, char *dst, int size,
                      const char *path) {
  return read_profile_string(section, key, dst, size, default_text, path);
}

int write_profile_int(const char *section, const char *key, int value, const char *path) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", value);
  return write_profile_string(section, key, buf, path);
}

int write_profile_text(const char *section, const char *key, const char *value, const char *path) {
  return write_profile_string(section, key, value, path);
}

// Loading replaces m_text, so edits not yet committed are dropped along with an earlier refusal.
void CIniDocument::Open(const char *path) {
  m_path = path ? path : "";
  m_refused = false;
  m_status = ini::Load(path, &m_text);
}

// The lookup runs on the text in memory and so sees writes before they are committed. A null
// `value` turns it into a test for the key.
bool CIniDocument::ReadString(std::string_view section, std::string_view key, std::string *value) const {
  if (section.empty() || key.empty()) return false;
  IniPosition pos;
  if (!ini::Locate(m_text, section, key, &pos)) return false;
  if (value) value->assign(m_text, static_cast<size_t>(pos.value_start), static_cast<size_t>(pos.value_end - pos.value_start));
  return true;
}

int CIniDocument::ReadInt(std::string_view section, std::string_view key, int default_value) const {
  std::string value;
  if (!ReadString(section, key, &value)) return default_value;
  // The 32-byte buffer of the key-by-key reader.
  if (value.size() > 31) value.resize(31);
  return ini::ParseInt(value);
}

int CIniDocument::ReadText(std::string_view section, std::string_view key, const char *default_text, char *dst,
                           int size) const {
  if (!dst || size < 1) return 0;
  std::string value;
  if (ReadString(section, key, &value)) {
    CopyCut(value, dst, size);
    return 1;
  }
  if (default_text) CopyCut(default_text, dst, size);
  return 0;
}

// One refused write sets m_refused, which blocks Commit for the whole batch, so a file isn't saved
// with some of its changes left out. A missing file is accepted and starts from empty text.
bool CIniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A file that exists but was not read whole is never rewritten.
  if (m_status == ini::LoadStatus::kFailed || m_status == ini::LoadStatus::kCut || m_path.empty() ||
      !ini::SetValue(&m_text, section, key, value)) {
    m_refused = true;
    return false;
  }
  return true;
}

bool CIniDocument::WriteInt(std::string_view section, std::string_view key, long value) {
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%ld", value);
  return WriteString(section, key, buf);
}

bool CIniDocument::Commit() {
  if (m_refused || m_path.empty()) return false;
  if (m_status != ini::LoadStatus::kLoaded && m_status != ini::LoadStatus::kMissing) return false;
  if (!WriteWholeFile(m_path.c_str(), m_text.data(), m_text.size())) return false;
  // After the first save a missing file counts as loaded. If the write fails, text and status stay
  // as they were and Commit can be called again.
  m_status = ini::LoadStatus::kLoaded;
  return true;
}

int CIniHelper::WriteString(const char *key, const char *value) {
  return write_profile_string(m_section.c_str(), key, value, m_path.c_str());
}

int CIniHelper::WriteInt(const char *key, int value) {
  return write_profile_int(m_section.c_str(), key, value, m_path.c_str());
}

// Values are cut to 4095 bytes. The "" in place of a null default matters: without it a miss would
// leave `buf` unset and the return would read it.
std::string CIniHelper::ReadString(const char *key, const char *default_text) {
  char buf[4096];
  read_profile_string(m_section.c_str(), key, buf, sizeof(buf), default_text ? default_text : "", m_path.c_str());
  return buf;
}

int CIniHelper::ReadInt(const char *key, int default_value) {
  return read_profile_int(m_section.c_str(), key, default_value, m_path.c_str());
}
