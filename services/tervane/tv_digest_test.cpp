// MD5 against the RFC's test suite and OpenSSL; DES against known answers and OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tv_digest.h"

namespace {

// Formats bytes independently of PrintMD5(), so the tests can check that function against it.
std::string Hex(const uint8_t *b, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Takes ownership of the text and frees it. A null becomes an empty string, so a failed allocation
// shows up as a mismatch and not as a crash.
std::string TakeText(char *t) {
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

TEST(Md5, TheRfcSuite) {
  const std::pair<const char *, const char *> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // One object serves the whole suite, so a state left over from the previous message would make
  // the next row fail.
  MD5Encode md5;
  for (const auto &[text, want] : suite) {
    EXPECT_EQ(TakeText(md5.MD5String(text, std::strlen(text))), want) << '"' << text << '"';
    EXPECT_EQ(Hex(md5.Digest(), 16), want);
    EXPECT_EQ(TakeText(MD5Encode::PrintMD5(md5.Digest())), want);
  }
}

TEST(Md5, MatchesOpenSslAcrossBlockEdges) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  MD5Encode md5;
  // 55 bytes is the most that fits in one block with its padding and length, and 56 forces a
  // second block. 119 and 120 are the same edge one block later, while 63, 64 and 65 surround the
  // block size itself.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    std::vector<uint8_t> data(n);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    uint8_t want[16];
    unsigned int len = 0;
    EVP_Digest(data.data(), n, want, &len, EVP_md5(), nullptr);
    EXPECT_EQ(TakeText(md5.MD5String(data.data(), n)), Hex(want, 16)) << n;
    // In pieces through Update, the same.
    md5.Init();
    // 13 does not divide 64, so pieces straddle the block edge: the fifth covers bytes 52 to 64
    // and must finish one block and begin the next. std::min shortens the last piece.
    for (size_t at = 0; at < n; at += 13) md5.Update(data.data() + at, std::min<size_t>(13, n - at));
    md5.Final();
    EXPECT_EQ(Hex(md5.Digest(), 16), Hex(want, 16)) << n;
  }
}

std::vector<uint8_t> FromHex(const std::string &h) {
  std::vector<uint8_t> v;
  // Reads two digits per byte; an odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

TEST(Des, KnownAnswers) {
  struct {
    const char *key, *plain, *cipher;
  } rows[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
      {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
  };
  for (const auto &r : rows) {
    const std::vector<uint8_t> key = FromHex(r.key);
    std::vector<uint8_t> data = FromHex(r.plain);
    // Both directions work in place on the same buffer, so the decryption below starts from the
    // ciphertext just checked.
    DesEncryptBytes(data.data(), 8, key.data(), 8);
    EXPECT_EQ(Hex(data.data(), 8), r.cipher) << r.key;
    DesDecryptBytes(data.data(), 8, key.data(), 8);
    EXPECT_EQ(Hex(data.data(), 8), r.plain) << r.key;
  }
}

// OpenSSL's single DES of one block with the key completed to 8 bytes.
std::vector<uint8_t> OpenSslDes(std::vector<uint8_t> block, const uint8_t key8[8], bool encrypt) {
  DES_cblock k;
  std::memcpy(k, key8, 8);
  DES_key_schedule ks;
  // The unchecked variant takes the key as it is. The keys here are random bytes, which need not
  // have the odd parity that the checked call demands.
  DES_set_key_unchecked(&k, &ks);
  DES_cblock in, out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  return std::vector<uint8_t>(out, out + 8);
}

TEST(Des, MatchesOpenSslWithShortKeysAndAPartialLastBlock) {
  std::mt19937 rng(11);
  // Lengths below 8 exercise the zero completion, and 12 checks that bytes after the eighth are
  // ignored.
  for (size_t key_len : {1u, 5u, 7u, 8u, 12u}) {
    // 3 has no full block at all, 21 has two and a tail of 5 bytes, and the others end on a block
    // edge.
    for (size_t length : {8u, 16u, 21u, 3u, 40u}) {
      SCOPED_TRACE(testing::Message() << "key " << key_len << " length " << length);
      // The 8 extra bytes are a guard area: they are filled with random values and must be
      // unchanged after the call.
      std::vector<uint8_t> key(key_len), data(length + 8);
      for (auto &b : key) b = static_cast<uint8_t>(rng());
      for (auto &b : data) b = static_cast<uint8_t>(rng());
      uint8_t key8[8] = {};
      std::memcpy(key8, key.data(), std::min<size_t>(key_len, 8));
      const std::vector<uint8_t> plain = data;
      DesEncryptBytes(data.data(), length, key.data(), key_len);
      size_t at = 0;
      for (; at + 8 <= length; at += 8) {
        const auto want = OpenSslDes({plain.begin() + at, plain.begin() + at + 8}, key8, true);
        ASSERT_EQ(Hex(data.data() + at, 8), Hex(want.data(), 8)) << at;
      }
      if (at < length) {
        // The partial block: enciphered zero-padded, only its own bytes written back.
        std::vector<uint8_t> padded(8, 0);
        std::copy(plain.begin() + at, plain.begin() + length, padded.begin());
        const auto want = OpenSslDes(padded, key8, true);
        EXPECT_EQ(Hex(data.data() + at, length - at), Hex(want.data(), length - at));
      }
      for (size_t i = length; i < data.size(); ++i) ASSERT_EQ(data[i], plain[i]) << "past the end";
      // Only whole blocks can be turned back. A partial block's ciphertext is cut to the tail's
      // length, and deciphering would need all 8 bytes of it.
      if (length % 8 == 0) {
        DesDecryptBytes(data.data(), length, key.data(), key_len);
        // Compares the whole vector, so it also shows that decryption leaves the guard bytes
        // alone.
        EXPECT_EQ(data, plain);
      }
    }
  }
}

TEST(Des, AFiveByteKeyIsCompletedWithZeros) {
  // The two keys differ only in whether the zeros are written out, so both calls must build the
  // same round keys.
  const uint8_t five[5] = {1, 2, 3, 4, 5}, eight[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  uint8_t a[8] = {9, 8, 7, 6, 5, 4, 3, 2}, b[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  DesDecryptBytes(a, 8, five, 5);
  DesDecryptBytes(b, 8, eight, 8);
  EXPECT_EQ(Hex(a, 8), Hex(b, 8));
  // Null data, zero length or a null key change nothing.
  uint8_t c[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  DesEncryptBytes(c, 0, eight, 8);
  DesEncryptBytes(c, 8, nullptr, 8);
  DesEncryptBytes(nullptr, 8, eight, 8);
  EXPECT_EQ(Hex(c, 8), "0101010101010101");
}

}  // namespace
