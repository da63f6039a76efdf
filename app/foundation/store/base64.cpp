// Base64 encoder and decoder.
#include "base64.h"

#include <array>

namespace store {
namespace {

// Converts between raw bytes and Base64 text through two tables, the second built from the first
// at compile time so that they cannot disagree. Encoding works out the exact text length before
// writing. Decoding allocates an upper bound, writes through a pointer and trims the result to
// what was written.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kCharsPerLine = 64;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto &entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(const void *data, size_t size) {
  const auto *in = static_cast<const uint8_t *>(data);
  size_t chars = (size + 2) / 3 * 4;
  // Counts only breaks between lines: 48 bytes make 64 characters and (64 - 1) / 64 = 0 breaks, 49
  // bytes make 68 and 1 break. Zero is handled apart because the unsigned subtraction would wrap.
  size_t breaks = chars == 0 ? 0 : (chars - 1) / kCharsPerLine;
  std::string out(chars + breaks * 2, '\0');
  char *o = out.data();
  size_t line = 0;  // characters on the current line
  auto quad = [&](uint32_t v, int pad) {
    if (line == kCharsPerLine) {
      *o++ = '\r';
      *o++ = '\n';
      line = 0;
    }
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = pad >= 2 ? '=' : kAlphabet[(v >> 6) & 63];
    o[3] = pad >= 1 ? '=' : kAlphabet[v & 63];
    o += 4;
    line += 4;
  };
  size_t i = 0;
  for (; i + 3 <= size; i += 3) quad((uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2], 0);
  if (size - i == 1) quad(uint32_t{in[i]} << 16, 2);
  if (size - i == 2) quad((uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8), 1);
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  // An upper bound: 7 characters reserve 1 * 3 + 3 = 6 bytes, though 4 + 3 of them yield only 5.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  uint8_t *o = out.data();
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      o[0] = static_cast<uint8_t>(group >> 16);
      o[1] = static_cast<uint8_t>(group >> 8);
      o[2] = static_cast<uint8_t>(group);
      o += 3;
      group = 0;
      count = 0;
    }
  }
  // Three characters carry 18 bits, two bytes and 2 dropped bits; two carry 12, one byte and 4
  // dropped.
  if (count == 3) {
    *o++ = static_cast<uint8_t>(group >> 10);
    *o++ = static_cast<uint8_t>(group >> 2);
  } else if (count == 2) {
    *o++ = static_cast<uint8_t>(group >> 4);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace store
