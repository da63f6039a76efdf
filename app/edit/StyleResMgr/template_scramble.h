// The scrambled form of makeup template masks, shared by the template packer (tools/) and the
// loader: the signature "Ova", then the picture file's bytes, each combined by exclusive-or with
// one key byte, and the first pairs of bytes swapped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

inline constexpr char kTemplateSignature[3] = {'O', 'v', 'a'};
inline constexpr uint8_t kTemplateXorKey = 0xA7;
inline constexpr size_t kTemplateSwappedPairs = 256;

// Unscrambles the body (the bytes after the signature) in place. Scrambling is the same steps:
// the exclusive-or and the swaps commute and each undoes itself.
inline void UnscrambleTemplateBody(uint8_t *body, size_t size) {
  for (size_t i = 0; i < size; ++i) body[i] ^= kTemplateXorKey;
  const size_t pairs = std::min(kTemplateSwappedPairs, size / 2);
  for (size_t i = 0; i < pairs; ++i) std::swap(body[2 * i], body[2 * i + 1]);
}
inline void ScrambleTemplateBody(uint8_t *body, size_t size) { UnscrambleTemplateBody(body, size); }

inline bool HasTemplateSignature(const uint8_t *bytes, size_t size) {
  return size >= 3 && std::memcmp(bytes, kTemplateSignature, 3) == 0;
}
