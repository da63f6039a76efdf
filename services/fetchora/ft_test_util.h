// Helpers the fetchora tests share.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Reads a whole file as raw bytes and converts between narrow and wide strings one character at a
// time, without decoding UTF-8.
inline std::string FtTestFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::wstring FtTestWide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

inline std::string FtTestUtf8(const std::wstring &w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}
