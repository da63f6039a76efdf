// INI-style text files of the style and makeup resources: named sections in square brackets
// holding key=value lines. Files are handled as bytes (no character-set conversion, no case
// folding) and hold at most MAX_INI_FILE_SIZE - 1 bytes.
//
// The C-style functions read and write one key per call: every read loads and scans the whole
// file, every write loads it, edits the text in memory and replaces the file whole. CIniDocument
// does the same over one loaded text, so a preset of ninety keys is read with one load and saved
// with one replacement.
//
// Beyond the plain format:
//  - names match whole (a key "Color1" never finds "Color10");
//  - a section name holding "]" or a line break, a key holding "=" or a line break or beginning
//    with "[" or ";", and a value holding a line break, a zero byte or 0xFF are refused, so no
//    text can add keys or sections of its own;
//  - files of MAX_INI_FILE_SIZE bytes or more are not read (every key is absent) and a write
//    whose text would reach that size is refused;
//  - a write replaces the file through a temporary file renamed into place, so a failed or
//    killed write leaves the old file whole; a file that exists but cannot be read whole (too
//    large, unreadable, or cut by a 0xFF byte) is never rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t MAX_INI_FILE_SIZE = 16384;

// Indexes into the text of one lookup; each -1 when not found.
struct IniPosition {
  long section_start;  // first byte of the section name
  long body_start;     // first byte of the section body
  long key_start;
  long key_end;      // last byte of the key
  long value_start;  // byte after "="
  long value_end;    // the line end (one past the value)
};

// Loads the file into `buffer` (MAX_INI_FILE_SIZE bytes), zero-terminated, and its byte count
// into *length. 1 loaded; 0 when the file cannot be opened or read or is too large (length 0).
// Reading stops at a 0xFF byte as at the end of the file.
int load_ini_file(const char *path, char *buffer, int *length);
// Locates `key` of `section` in the zero-terminated `text`. 1 found, 0 not; null arguments 0.
int parse_file(const char *section, const char *key, const char *text, IniPosition *pos);
// Copies the value (cut to size - 1 bytes, zero-terminated, rest of the buffer cleared) and
// returns 1; otherwise copies `default_text` when given (cut likewise) and returns 0.
int read_profile_string(const char *section, const char *key, char *value, int size, const char *default_text,
                        const char *path);
// 1 when the file was written with the new value; 0 when a name or value is refused, the text
// would be too large, the file cannot be read whole, or the write failed (the file is as before).
int write_profile_string(const char *section, const char *key, const char *value, const char *path);

// The decimal integer the value begins with (white space and a sign allowed, 0 without digits,
// clamped to 32 bits); `default_value` when the key is absent.
int read_profile_int(const char *section, const char *key, int default_value, const char *path);
// Copies at most size - 1 bytes of the value (1) or of `default_text` (0).
int read_profile_text(const char *section, const char *key, const char *default_text, char *dst, int size,
                      const char *path);
int write_profile_int(const char *section, const char *key, int value, const char *path);
int write_profile_text(const char *section, const char *key, const char *value, const char *path);

namespace ini {

// The lookup of parse_file over a text of known length (zero bytes are plain data).
bool Locate(std::string_view text, std::string_view section, std::string_view key, IniPosition *pos);
// Names and values that a write accepts (see the top of this file).
bool IsValidSection(std::string_view section);
bool IsValidKey(std::string_view key);
bool IsValidValue(std::string_view value);
// The write step on a text in memory: replaces the value in place, inserts a missing key as the
// first line of its section, or appends a missing section. False, text unchanged, when a name or
// value is refused or the result would reach MAX_INI_FILE_SIZE bytes.
bool SetValue(std::string *text, std::string_view section, std::string_view key, std::string_view value);
// The integer rule of read_profile_int over a value text.
int ParseInt(std::string_view value);

enum class LoadStatus {
  kLoaded,   // the whole file
  kMissing,  // no file at the path
  kCut,      // loaded up to a 0xFF byte: readable, never rewritten
  kFailed,   // cannot be read, not a regular file, or too large
};
LoadStatus Load(const char *path, std::string *text);

}  // namespace ini

// One loaded INI text: reads from memory, writes into memory, and Commit replaces the file once.
class CIniDocument {
 public:
  CIniDocument() = default;
  // Loads the file (a missing file gives an empty text).
  explicit CIniDocument(const char *path) { Open(path); }
  void Open(const char *path);

  ini::LoadStatus status() const { return m_status; }
  const std::string &text() const { return m_text; }
  const std::string &path() const { return m_path; }

  // Reads as the functions above do; an unreadable or missing file gives the defaults.
  bool ReadString(std::string_view section, std::string_view key, std::string *value) const;
  int ReadInt(std::string_view section, std::string_view key, int default_value) const;
  // Copies at most size - 1 bytes of the value or of the default; 1 found, 0 not.
  int ReadText(std::string_view section, std::string_view key, const char *default_text, char *dst, int size) const;

  // Edits the text in memory; false (and the document will not commit) when refused.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, long value);

  // Replaces the file with the text when every write was accepted and the file was read whole
  // or was missing. True when the file now holds the text.
  bool Commit();

 private:
  std::string m_path;
  std::string m_text;
  ini::LoadStatus m_status = ini::LoadStatus::kMissing;
  bool m_refused = false;
};

// The object form: a path and a current section, forwarding to the functions above.
class CIniHelper {
 public:
  explicit CIniHelper(const char *path) : m_path(path ? path : "") {}
  void SetSection(const char *section) { m_section = section ? section : ""; }
  int WriteString(const char *key, const char *value);
  int WriteInt(const char *key, int value);
  // The value through a 4,096-byte buffer, or the default.
  std::string ReadString(const char *key, const char *default_text);
  int ReadInt(const char *key, int default_value);

 private:
  std::string m_path;
  std::string m_section;
};
