// MD5 (RFC 1321) and single DES in ECB mode (FIPS 46) for the services: the subscription's
// signature and the enciphered navigation file.
#ifndef TERVANE_TV_DIGEST_H
#define TERVANE_TV_DIGEST_H

#include <cstddef>
#include <cstdint>

class MD5Encode {
 public:
  MD5Encode();
  // A new text of the 32 lower-case hexadecimal digits of the data's digest (free() it), or
  // null when memory runs out.
  char *MD5String(const void *data, size_t length);
  // The 16 bytes of the last digest.
  const uint8_t *Digest() const { return digest_; }
  // A new text of the 32 lower-case hexadecimal digits of 16 bytes (free() it).
  static char *PrintMD5(const uint8_t digest[16]);

  void Init();
  void Update(const uint8_t *data, size_t length);
  // Writes the digest and clears the state, count and block buffer.
  void Final();

 private:
  void Transform(const uint8_t block[64]);
  uint32_t state_[4];
  uint32_t count_[2];  // bits, low word first
  uint8_t buffer_[64];
  uint8_t digest_[16];
};

// In place, in 8-byte blocks from the start. The key is its first 8 bytes, completed with zeros
// when shorter. A last block shorter than 8 bytes is enciphered in a zero-padded block of its
// own and only its length is written back, so nothing past length is touched. Null data, a zero
// length or a null key do nothing.
void DesEncryptBytes(uint8_t *data, size_t length, const uint8_t *key, size_t key_length);
void DesDecryptBytes(uint8_t *data, size_t length, const uint8_t *key, size_t key_length);

#endif  // TERVANE_TV_DIGEST_H
