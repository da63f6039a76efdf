// Pseudo-random numbers and the thin memory wrappers of the front end over the pool.
#include <cstring>

#include "qcf_internal.h"

// Advances the generator three times and joins 11, 10 and 10 upper bits of the three states into a
// 31-bit value, so the result is never negative. The last state goes back into *seed, so equal
// seeds repeat the sequence; seed 0 returns 1012484.
int32_t qcfRANDOM(uint32_t *seed) {
  // Unsigned on purpose: the generator wraps modulo 2^32.
  const uint32_t s1 = *seed * 1103515245u + 12345u;
  const uint32_t s2 = s1 * 1103515245u + 12345u;
  const uint32_t s3 = s2 * 1103515245u + 12345u;
  *seed = s3;
  return static_cast<int32_t>(((s1 >> 16) & 0x7FF) << 20 | ((s2 >> 16) & 0x3FF) << 10 | ((s3 >> 16) & 0x3FF));
}

void *qcfJMemAlloc(MMemMgrHandle pool, size_t size) { return MMemAlloc(pool, size); }
void qcfJMemFree(MMemMgrHandle pool, void *ptr) { MMemFree(pool, ptr); }
// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
int32_t qcfJMemLength(int32_t length) { return (length + 3) & ~3; }
void *qcfJMemCpy(void *dst, const void *src, size_t count) { return MMemCpy(dst, src, count); }
void *qcfJMemSet(void *dst, int value, size_t count) { return MMemSet(dst, value, count); }
MMemMgrHandle qcfJMemMgrCreate(void *block, size_t size) { return MMemMgrCreate(block, size); }
void qcfJMemMgrDestroy(MMemMgrHandle pool) { MMemMgrDestroy(pool); }

void qcfJImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                   int32_t rows) {
  // Rows go through memcpy, so two different areas must not overlap; bytes past row_bytes in each
  // row keep their values.
  if (dst == src || row_bytes <= 0) return;
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  for (int32_t y = 0; y < rows; ++y, d += dst_pitch, s += src_pitch) std::memcpy(d, s, static_cast<size_t>(row_bytes));
}
