// MD5 and DES, written from their standards: bit-serial DES is plenty for the small files the
// services encipher.
#include "tv_digest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- MD5 ---

namespace {

// n must stay between 1 and 31: at 0 or 32 one of the two shifts would be by the full 32 bits,
// which C++ leaves undefined. The amounts in kShift run from 4 to 23.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// T[i] = floor(2^32 * |sin(i + 1)|).
struct SineTable {
  uint32_t t[64];
  SineTable() {
    // The sine of a whole number of radians is never exactly 1 or -1, so the product stays below
    // 2^32 and the cast fits. A double's 53-bit mantissa leaves enough precision for 32 whole
    // bits. For i = 0, sin(1) = 0.84147... gives 3614090360, or 0xd76aa478.
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
};
// Filled once during static initialisation and only read afterwards, so all MD5Encode objects
// share it.
const SineTable kSine;

// The row is the round and the column is the step modulo 4, so each group of four amounts repeats
// four times within its round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// The digest is zeroed here and not in Init(), so Digest() gives sixteen zero bytes until the
// first Final().
MD5Encode::MD5Encode() {
  Init();
  std::memset(digest_, 0, sizeof digest_);
}

// Starts a new message. It leaves digest_ alone, so the previous result stays readable until the
// next Final() overwrites it.
void MD5Encode::Init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
}

void MD5Encode::Transform(const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are read low byte first whatever the host's byte order: bytes 01 02 03 04 become
    // 0x04030201. The casts come before the shifts because a uint8_t promotes to signed int, where
    // a shift by 24 could reach the sign bit.
    x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      // The message words are taken in a different order in each round. Step 16 takes word 81 % 16
      // = 1 and step 17 takes 86 % 16 = 6. Using i without reducing it to the round is fine, since
      // multiples of 16 drop out of the remainder.
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // Computed before the four variables move along, because it needs the old a and b. The
    // additions rely on unsigned wrap-around modulo 2^32.
    const uint32_t next = b + Rotl(a + f + x[k] + kSine.t[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the state it started from, which chains each block to those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5Encode::Update(const uint8_t *data, size_t length) {
  // The number of bytes waiting in buffer_, taken from the bit count before that count grows.
  // After 65 bytes the count is 520 bits, 520 >> 3 is 65, and the mask leaves 1.
  size_t index = (count_[0] >> 3) & 0x3F;
  // Both words are joined so that a carry out of the low one reaches the high one. The total wraps
  // modulo 2^64 bits.
  const uint64_t bits = (static_cast<uint64_t>(count_[1]) << 32 | count_[0]) + static_cast<uint64_t>(length) * 8;
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);
  for (size_t i = 0; i < length; ++i) {
    buffer_[index++] = data[i];
    // A full block is consumed at once, so between calls the buffer holds at most 63 bytes and
    // index stays within it.
    if (index == 64) {
      Transform(buffer_);
      index = 0;
    }
  }
}

void MD5Encode::Final() {
  uint8_t bits[8];
  // The length is saved, low byte first, before any padding, because the Update() calls below add
  // the padding to count_ as well.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(count_[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(count_[1] >> (8 * i));
  }
  // A 1 bit, zeros to 56 mod 64, then the bit count.
  const size_t index = (count_[0] >> 3) & 0x3F;
  // The padding is always 1 to 64 bytes, which the array just holds. With 3 bytes waiting it is
  // 53, and 3 + 53 + 8 fills one block. With 56 waiting the length no longer fits, so it is 64,
  // and 56 + 64 + 8 = 128 fills two.
  const size_t pad = index < 56 ? 56 - index : 120 - index;
  uint8_t padding[64] = {0x80};
  Update(padding, pad);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  }
  // The state is now zero, not the starting constants, so Init() must run before the object takes
  // another message.
  std::memset(state_, 0, sizeof state_);
  std::memset(count_, 0, sizeof count_);
  std::memset(buffer_, 0, sizeof buffer_);
}

char *MD5Encode::PrintMD5(const uint8_t digest[16]) {
  auto *text = static_cast<char *>(std::malloc(33));
  if (!text) return nullptr;
  // Each call writes two digits and a terminator, which the next call overwrites. The last one
  // starts at offset 30 and ends the text at index 32, hence the 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", digest[i]);
  return text;
}

char *MD5Encode::MD5String(const void *data, size_t length) {
  Init();
  // Null data is hashed as an empty message whatever the length says. The Init() before it makes
  // each call independent, so one object can serve many messages.
  Update(static_cast<const uint8_t *>(data), data ? length : 0);
  Final();
  return PrintMD5(digest_);
}

// --- DES ---

namespace {

// Bit positions count from 1 at the most significant bit, as the standard writes them.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Widens 32 bits to 48 by using the bits at the edges of each group of four twice, which gives
// each of the eight S-boxes six bits.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on up to 64 are absent, so the lowest bit of each key byte has no effect
// on the cipher.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, a full turn of each 28-bit half.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen laid end to end, so an entry is found at row * 16 + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0, 9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1, 2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7, 13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7, 2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1, 4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7, 9,  5,  0,  15, 14, 2, 3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks bits of v (width in bits) by the 1-based table into a value of n bits.
uint64_t Permute(uint64_t v, int width, const uint8_t *table, int n) {
  uint64_t out = 0;
  // Table entries must lie between 1 and width. With width 64, position 1 is shifted down by 63
  // and position 64 by 0. The first entry ends up as the highest of the n result bits.
  for (int i = 0; i < n; ++i) out = (out << 1) | ((v >> (width - table[i])) & 1);
  return out;
}

struct Schedule {
  uint64_t k[16];  // 48-bit round keys
};

Schedule MakeSchedule(const uint8_t key8[8]) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | key8[i];
  const uint64_t cd = Permute(key, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  Schedule s;
  for (int r = 0; r < 16; ++r) {
    for (int j = 0; j < kShifts[r]; ++j) {
      // A rotation within 28 bits: the top bit, 27, comes back as bit 0 and the mask drops the
      // overflow. c and d carry over from round to round, so the shifts accumulate.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    s.k[r] = Permute(static_cast<uint64_t>(c) << 28 | d, 56, kPC2, 48);
  }
  return s;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
  const uint64_t x = Permute(r, 32, kE, 48) ^ k;
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    const int six = static_cast<int>((x >> (42 - 6 * i)) & 0x3F);
    // The outer two bits choose the row and the middle four the column. For 011011 the row is 01 =
    // 1 and the column 1101 = 13, which in the first box gives 5.
    const int row = ((six & 0x20) >> 4) | (six & 1), col = (six >> 1) & 0xF;
    out = (out << 4) | kS[i][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(out, 32, kP, 32));
}

void Block(uint8_t b[8], const Schedule &s, bool decrypt) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  v = Permute(v, 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int i = 0; i < 16; ++i) {
    // Deciphering is the same sixteen rounds with the keys taken in reverse. next must be computed
    // before l is overwritten, as it needs both old halves.
    const uint32_t next = l ^ Feistel(r, s.k[decrypt ? 15 - i : i]);
    l = r;
    r = next;
  }
  // The last halves swapped, then the inverse of the initial permutation.
  const uint64_t pre = static_cast<uint64_t>(r) << 32 | l;
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i) {
    // Bit kIP[i] of the input went to bit i + 1: put it back.
    out |= ((pre >> (63 - i)) & 1) << (64 - kIP[i]);
  }
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(out);
    out >>= 8;
  }
}

void DesBytes(uint8_t *data, size_t length, const uint8_t *key, size_t key_length, bool decrypt) {
  if (!data || !length || !key) return;
  uint8_t key8[8] = {};
  // A longer key is cut to its first 8 bytes, and a shorter one leaves the zeros set above in
  // place.
  std::memcpy(key8, key, key_length < 8 ? key_length : 8);
  const Schedule s = MakeSchedule(key8);
  size_t at = 0;
  // Each block is handled on its own, with nothing carried to the next. A length of 21 takes the
  // blocks at 0 and 8 and leaves 5 bytes at 16 for the tail below.
  for (; at + 8 <= length; at += 8) Block(data + at, s, decrypt);
  if (at < length) {
    uint8_t last[8] = {};
    std::memcpy(last, data + at, length - at);
    Block(last, s, decrypt);
    std::memcpy(data + at, last, length - at);
  }
}

}  // namespace

void DesEncryptBytes(uint8_t *data, size_t length, const uint8_t *key, size_t key_length) {
  DesBytes(data, length, key, key_length, false);
}

void DesDecryptBytes(uint8_t *data, size_t length, const uint8_t *key, size_t key_length) {
  DesBytes(data, length, key, key_length, true);
}
