// SSE2 forms of the block filter's distances (vs31_fltkernels.h). psadbw sums absolute byte
// differences exactly; signed samples are flipped to offset form first, as the word-wise form
// does, which keeps every difference.
#include "vs31_fltkernels.h"

#include "vs31_simd.h"

#if VS31_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

VS31_BEGIN

bool VS31FastDistancesOn() {
#if VS31_HAVE_X86_SIMD
  return vs31simd::FastPathsAllowed();  // SSE2 is part of every x86-64 processor
#else
  return false;
#endif
}

#if VS31_HAVE_X86_SIMD
int32_t VS31Sad8Rows_Sse2(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, int32_t rows,
                          int32_t is_signed) {
  const __m128i flip = _mm_set1_epi8(is_signed ? static_cast<char>(0x80) : 0);
  __m128i acc = _mm_setzero_si128();
  int32_t y = 0;
  // Two rows per register: 8 bytes each in the low and high halves.
  for (; y + 2 <= rows; y += 2, a += 2 * a_pitch, b += 2 * b_pitch) {
    const __m128i va = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + a_pitch)));
    const __m128i vb = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + b_pitch)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(va, flip), _mm_xor_si128(vb, flip)));
  }
  if (y < rows) {
    const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
    const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
    // The zero high halves flip alike and add nothing.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(va, flip), _mm_xor_si128(vb, flip)));
  }
  return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}
#endif

VS31_END
