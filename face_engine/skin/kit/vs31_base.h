// Small services under the skin kit: quick float maths, 64-bit numbers as word pairs, memory
// calls onto the pool, median and maximum searches, and the sequential work split.
// Internal to the face engine (and the program's own kit builds).
#ifndef VS31_BASE_H
#define VS31_BASE_H

#include <cstddef>
#include <cstdint>

#include "mmem.h"
#include "vs31_build.h"

VS31_BEGIN

// Result codes of the kit.
enum : int32_t {
  VS31_OK = 0,
  VS31_ERR_PARAM = -2,
  VS31_ERR_FORMAT = -101,
  VS31_ERR_MISMATCH = -102,
  VS31_ERR_NO_MEMORY = -201,
  VS31_ERR_TYPE = -701,
};

// Element types (a pixel format with no channels), as the per-sample operations take them.
enum : uint32_t {
  VS31_TYPE_U8 = 0x10,
  VS31_TYPE_I8 = 0x110,
  VS31_TYPE_U16 = 0x20,
};

// --- Float maths in single precision --------------------------------------------------------

// Square root from a bit-level estimate and three Newton steps. x >= 0. 0 gives about 5e-21.
float VS31FSQRT(float x);
// Inverse cosine in radians at the 0.25 degree resolution of g_FS_wCOS1024; x in -1 ... 1.
float VS31FACOS(float x);
// Inverse tangent in radians, -pi/2 ... pi/2, through VS31FACOS(1 / sqrt(1 + x^2)).
float VS31FATAN(float x);

// floor(cos(i * 0.25 degrees) * 1024) for i = 0 ... 359: 1024 down to 4.
extern const uint16_t (&g_FS_wCOS1024)[360];

// --- 64-bit numbers as word pairs ---------------------------------------------------------

struct VS31BigNum {
  uint32_t low;
  int32_t high;
};

void VS31BigNum_InitFrom32(int32_t v, VS31BigNum *out);
// Arithmetic right shift by n mod 32.
void VS31BigNum_Shr(const VS31BigNum *in, int32_t n, VS31BigNum *out);
// out = a + b (mod 2^64); returns -1, 1 or 0 by the sign of out.
int32_t VS31BigNumAdd(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out);
// out = a - b (mod 2^64); returns -1, 1 or 0 by the sign of out.
int32_t VS31BigNumSub(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out);
// out = |a|; returns 10.
int32_t VS31BigNumAbs(const VS31BigNum *a, VS31BigNum *out);
// out = a * b and 10; -10 when the product does not fit in 64 signed bits (out untouched).
int32_t VS31BigNumsignedMul(const VS31BigNum *a, const VS31BigNum *b, VS31BigNum *out);
// The full unsigned 64-bit product of two 32-bit words.
void BigNumMul32(uint32_t a, uint32_t b, VS31BigNum *out);

// --- Memory -------------------------------------------------------------------------------

void *VS31JMemAlloc(MMemMgrHandle pool, size_t size);
void VS31JMemFree(MMemMgrHandle pool, void *ptr);
// The aligned length (n + 3) & ~3 of rows and buffers.
int32_t VS31JMemLength(int32_t n);
void *VS31JMemCpy(void *dst, const void *src, size_t count);
void *VS31JMemSet(void *dst, int value, size_t count);
// Copies `rows` rows of `row_bytes`, each side by its own pitch; nothing when dst == src.
void VS31JImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                    int32_t rows);
// Largest size, probed from 5 MiB down in steps of 256 KiB, that the pool can still give; 0 if none.
int32_t VS31JGetMaxAllocMemSize(MMemMgrHandle pool);
MMemMgrHandle VS31JMemMgrCreate(void *block, size_t size);
void VS31JMemMgrDestroy(MMemMgrHandle pool);

// --- Searches -----------------------------------------------------------------------------

// Median by quickselect (the upper middle value for even n); reorders the values. values
// points at uint16_t (type 0x20) or uint8_t (type 0x10); -1 for other types. n >= 1.
int32_t VS31FindMidian(void *values, int32_t n, uint32_t type);
// Index of the first maximum of n 16-bit values; 0 when n < 2; -1 unless type is 0x20.
int32_t VS31FindMaxIndex(const uint16_t *values, int32_t n, uint32_t type);
// Partition of values[lo..hi] around values[hi]; returns the pivot's final index.
int32_t Partition_U16(uint16_t *values, int32_t lo, int32_t hi);
int32_t Partition_U8(uint8_t *values, int32_t lo, int32_t hi);

#if VS31_APP_BUILD == 2
// Largest of n 16-bit values; the first value when n < 2; -1 unless type is 0x20 and n >= 1.
int32_t VS31FindMaxValue(const uint16_t *values, int32_t n, uint32_t type);
// Walks inwards from both ends of a histogram, growing the lighter side, and returns the left
// index where the two ends meet.
int32_t VS31FindBalancePoint(const uint16_t *histogram, int32_t n);
#endif

// --- Work split ---------------------------------------------------------------------------
// The engine starts no threads: the split steps divide their work into VS31Thread_GetCounts()
// tasks, which run one after another on the caller's thread.

typedef int32_t (*VS31TaskFunc)(void *task);

int32_t VS31Thread_Init(void);
void VS31Thread_UnInit(void);
int32_t VS31Thread_GetCounts(void);
// Calls fn on each task in list order; results are ignored (tasks keep their own).
void VS31DoWork_Parallel(void *context, VS31TaskFunc fn, void *const *tasks, int32_t count);

VS31_END

#endif  // VS31_BASE_H
