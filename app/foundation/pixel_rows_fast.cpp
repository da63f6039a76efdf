// SSSE3 forms of the pixel-row kernels, chosen at run time (vs31_simd.h). Each works on 8 pixels
// (4 pairs) at a time in 16-bit lanes with 32-bit products (pmaddwd), so every step is the
// reference's integer arithmetic and the bytes come out the same; the last partial group is
// left to the reference.
#include "pixel_rows.h"

#include "vs31_simd.h"

#if VS31_HAVE_X86_SIMD
#include <immintrin.h>
#endif

namespace pixel_rows {

#if VS31_HAVE_X86_SIMD
namespace {

using namespace vs31;

#define PIXEL_ROWS_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

// Shuffle mask taking pixels `first`..`first + 3` of 3-byte pixels, from a register loaded at
// byte `loaded_at`, into 32-bit lanes: byte offsets a and b into the two 16-bit halves (b < 0:
// left zero).
PIXEL_ROWS_SSSE3 __m128i PairMask(int first, int loaded_at, int a, int b) {
  alignas(16) int8_t m[16];
  for (int k = 0; k < 4; ++k) {
    const int p = 3 * (first + k) - loaded_at;
    m[4 * k] = static_cast<int8_t>(p + a);
    m[4 * k + 1] = -1;
    m[4 * k + 2] = static_cast<int8_t>(b < 0 ? -1 : p + b);
    m[4 * k + 3] = -1;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
}

// Two 16-bit weights as one pmaddwd operand: lo for the lane's low half, hi for its high half.
PIXEL_ROWS_SSSE3 __m128i Weights(int32_t lo, int32_t hi) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

struct YuyvConsts {
  __m128i rg[2], b[2];  // shuffles for pixels 0..3 (from src) and 4..7 (from src + 8)
  __m128i w_rg, w_b, w_u, w_v, one_hi, low16, bias;
};

// Luma and the two pairs' chroma of 4 pixels: y in 32-bit lanes 0..3, u and v in lanes 0 and 2.
PIXEL_ROWS_SSSE3 void FourToYUYV(__m128i bytes, __m128i rg_mask, __m128i b_mask, const YuyvConsts &c, __m128i *y,
                                 __m128i *u, __m128i *v) {
  const __m128i rg = _mm_shuffle_epi8(bytes, rg_mask);
  const __m128i b1 = _mm_or_si128(_mm_shuffle_epi8(bytes, b_mask), c.one_hi);  // (b, 1)
  const __m128i luma = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, c.w_rg), _mm_madd_epi16(b1, c.w_b)), 14);
  // (difference, 1) pairs: the difference fits 16 bits, the 1 carries the rounding term.
  const __m128i du = _mm_or_si128(_mm_and_si128(_mm_sub_epi32(_mm_and_si128(b1, c.low16), luma), c.low16), c.one_hi);
  const __m128i dv = _mm_or_si128(_mm_and_si128(_mm_sub_epi32(_mm_and_si128(rg, c.low16), luma), c.low16), c.one_hi);
  const __m128i cu = _mm_srai_epi32(_mm_madd_epi16(du, c.w_u), 14);
  const __m128i cv = _mm_srai_epi32(_mm_madd_epi16(dv, c.w_v), 14);
  *y = luma;
  *u = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(cu, _mm_srli_epi64(cu, 32)), c.bias), 1);
  *v = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(cv, _mm_srli_epi64(cv, 32)), c.bias), 1);
}

template <int R, int G, int B>
__attribute__((target("ssse3"))) int32_t ToYUYVSsse3(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  YuyvConsts c;
  for (int h = 0; h < 2; ++h) {
    // The second half is loaded from src + 8: its 24 bytes end where the group does.
    c.rg[h] = PairMask(h * 4, h * 8, R, G);
    c.b[h] = PairMask(h * 4, h * 8, B, -1);
  }
  c.w_rg = Weights(kY14FromR, kY14FromG);
  c.w_b = Weights(kY14FromB, kQ14Half);
  c.w_u = Weights(kU14FromBY, kQ14Half);
  c.w_v = Weights(kV14FromRY, kQ14Half);
  c.one_hi = _mm_set1_epi32(1 << 16);
  c.low16 = _mm_set1_epi32(0xFFFF);
  c.bias = _mm_set1_epi32(2 * kChromaBias);
  int32_t done = 0;
  for (; done + 4 <= pairs; done += 4, src += 24, dst += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8));
    __m128i ya, ua, va, yb, ub, vb;
    FourToYUYV(lo, c.rg[0], c.b[0], c, &ya, &ua, &va);
    FourToYUYV(hi, c.rg[1], c.b[1], c, &yb, &ub, &vb);
    const __m128i y16 = _mm_packs_epi32(ya, yb);
    // u of pair k in 16-bit lane 2k, v moved into lane 2k + 1: U0 V0 U1 V1 ...
    const __m128i c16 = _mm_or_si128(_mm_and_si128(_mm_packs_epi32(ua, ub), c.low16),
                                     _mm_slli_epi32(_mm_packs_epi32(va, vb), 16));
    // The saturating packs are the reference's clamp to 0..255.
    const __m128i out = _mm_unpacklo_epi8(_mm_packus_epi16(y16, y16), _mm_packus_epi16(c16, c16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), out);
  }
  return done;
}

// Shuffle masks placing 8 R, G (register one: R in bytes 0..7, G in 8..15) and B (register two)
// bytes into 3-byte pixels, for output bytes `first`..`first + 15`.
PIXEL_ROWS_SSSE3 void PlaceMasks(int first, int r, int g, int b, __m128i *from_rg, __m128i *from_b) {
  alignas(16) int8_t m_rg[16], m_b[16];
  for (int j = 0; j < 16; ++j) {
    const int k = (first + j) / 3, o = (first + j) % 3;
    m_rg[j] = static_cast<int8_t>(k < 8 && o == r ? k : k < 8 && o == g ? 8 + k : -1);
    m_b[j] = static_cast<int8_t>(k < 8 && o == b ? k : -1);
  }
  *from_rg = _mm_load_si128(reinterpret_cast<const __m128i *>(m_rg));
  *from_b = _mm_load_si128(reinterpret_cast<const __m128i *>(m_b));
}

// Per-pair offset (d + 8192) >> 14 repeated for both pixels of each pair, 16-bit lanes.
PIXEL_ROWS_SSSE3 __m128i PairOffsets(__m128i chroma, __m128i weights, __m128i half) {
  const __m128i d = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(chroma, weights), half), 14);
  const __m128i d16 = _mm_packs_epi32(d, d);
  return _mm_unpacklo_epi16(d16, d16);
}

template <int R, int G, int B>
__attribute__((target("ssse3"))) int32_t FromYUYVSsse3(const uint8_t *src, int32_t pairs, uint8_t *dst) {
  __m128i rg0, b0, rg1, b1;
  PlaceMasks(0, R, G, B, &rg0, &b0);
  PlaceMasks(16, R, G, B, &rg1, &b1);
  const __m128i w_r = Weights(0, kR14FromV), w_g = Weights(kG14FromU, kG14FromV), w_b = Weights(kB14FromU, 0);
  const __m128i half = _mm_set1_epi32(kQ14Half), bias = _mm_set1_epi16(kChromaBias), low8 = _mm_set1_epi16(0xFF);
  int32_t done = 0;
  for (; done + 4 <= pairs; done += 4, src += 16, dst += 24) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i y = _mm_and_si128(s, low8);
    const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(s, 8), bias);  // U0 V0 U1 V1 ...
    // (y * 16384 + d) >> 14 is y + (d >> 14): y * 16384 has no bits below the shift.
    const __m128i r = _mm_add_epi16(y, PairOffsets(uv, w_r, half));
    const __m128i g = _mm_add_epi16(y, PairOffsets(uv, w_g, half));
    const __m128i b = _mm_add_epi16(y, PairOffsets(uv, w_b, half));
    const __m128i rg8 = _mm_packus_epi16(r, g);  // clamps as the reference does
    const __m128i b8 = _mm_packus_epi16(b, b);
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(rg8, rg0), _mm_shuffle_epi8(b8, b0));
    const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(rg8, rg1), _mm_shuffle_epi8(b8, b1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), out0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), out1);
  }
  return done;
}

struct I420Consts {
  __m128i rg[2], b[2];
  __m128i w_rg, w_b, w_u, w_v, low16, bias, evens;
};

// Luma of 4 pixels (32-bit lanes) and each pixel's chroma term floor(d x w / 1024); the bias of
// 128 per pixel is added once per block (128 << 10 has no bits below the shift).
PIXEL_ROWS_SSSE3 void FourToI420(__m128i bytes, __m128i rg_mask, __m128i b_mask, const I420Consts &c, __m128i *y,
                                 __m128i *u, __m128i *v) {
  const __m128i rg = _mm_shuffle_epi8(bytes, rg_mask);
  const __m128i b = _mm_shuffle_epi8(bytes, b_mask);
  const __m128i luma = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, c.w_rg), _mm_madd_epi16(b, c.w_b)), 10);
  const __m128i du = _mm_and_si128(_mm_sub_epi32(b, luma), c.low16);
  const __m128i dv = _mm_and_si128(_mm_sub_epi32(_mm_and_si128(rg, c.low16), luma), c.low16);
  *y = luma;
  *u = _mm_srai_epi32(_mm_madd_epi16(du, c.w_u), 10);
  *v = _mm_srai_epi32(_mm_madd_epi16(dv, c.w_v), 10);
}

// Block values (sum of four terms + 4 x 128) >> 2 of the 2 x 2 blocks over lanes (0, 1), (2, 3).
PIXEL_ROWS_SSSE3 __m128i Blocks(__m128i top, __m128i bottom, __m128i bias) {
  const __m128i s = _mm_add_epi32(top, bottom);
  return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s, _mm_srli_epi64(s, 32)), bias), 2);
}

// 4 chroma bytes from the blocks of lanes 0 and 2 of a and b.
PIXEL_ROWS_SSSE3 int32_t ChromaBytes(__m128i a, __m128i b, const I420Consts &c) {
  const __m128i w = _mm_shuffle_epi8(_mm_packs_epi32(a, b), c.evens);
  return _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
}

template <int R, int G, int B>
__attribute__((target("ssse3"))) int32_t ToI420Ssse3(const uint8_t *row0, const uint8_t *row1, int32_t w, uint8_t *y0,
                                                   uint8_t *y1, uint8_t *u, uint8_t *v) {
  I420Consts c;
  for (int h = 0; h < 2; ++h) {
    c.rg[h] = PairMask(h * 4, h * 8, R, G);
    c.b[h] = PairMask(h * 4, h * 8, B, -1);
  }
  c.w_rg = Weights(kY10R, kY10G);
  c.w_b = Weights(kY10B, 0);
  c.w_u = Weights(kU10, 0);
  c.w_v = Weights(kV10, 0);
  c.low16 = _mm_set1_epi32(0xFFFF);
  c.bias = _mm_set1_epi32(4 * vs31::kChromaBias);
  c.evens = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const uint8_t *rows[2] = {row0 + 3 * x, row1 + 3 * x};
    uint8_t *lumas[2] = {y0 + x, y1 + x};
    __m128i cu[2][2], cv[2][2];
    for (int r = 0; r < 2; ++r) {
      __m128i ya, yb;
      FourToI420(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r])), c.rg[0], c.b[0], c, &ya, &cu[r][0],
                 &cv[r][0]);
      FourToI420(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[r] + 8)), c.rg[1], c.b[1], c, &yb, &cu[r][1],
                 &cv[r][1]);
      const __m128i y16 = _mm_packs_epi32(ya, yb);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(lumas[r]), _mm_packus_epi16(y16, y16));
    }
    const int32_t ub = ChromaBytes(Blocks(cu[0][0], cu[1][0], c.bias), Blocks(cu[0][1], cu[1][1], c.bias), c);
    const int32_t vb = ChromaBytes(Blocks(cv[0][0], cv[1][0], c.bias), Blocks(cv[0][1], cv[1][1], c.bias), c);
    __builtin_memcpy(u + x / 2, &ub, 4);
    __builtin_memcpy(v + x / 2, &vb, 4);
  }
  return x;
}

#undef PIXEL_ROWS_SSSE3

}  // namespace
#endif

template <int R, int G, int B>
int32_t RowToYUYVFast(const uint8_t *src, int32_t pairs, uint8_t *dst) {
#if VS31_HAVE_X86_SIMD
  if (vs31simd::UseSsse3()) return ToYUYVSsse3<R, G, B>(src, pairs, dst);
#endif
  (void)src, (void)pairs, (void)dst;
  return 0;
}

template <int R, int G, int B>
int32_t RowFromYUYVFast(const uint8_t *src, int32_t pairs, uint8_t *dst) {
#if VS31_HAVE_X86_SIMD
  if (vs31simd::UseSsse3()) return FromYUYVSsse3<R, G, B>(src, pairs, dst);
#endif
  (void)src, (void)pairs, (void)dst;
  return 0;
}

template <int R, int G, int B>
int32_t RowPairToI420Fast(const uint8_t *row0, const uint8_t *row1, int32_t w, uint8_t *y0, uint8_t *y1, uint8_t *u,
                          uint8_t *v) {
#if VS31_HAVE_X86_SIMD
  if (vs31simd::UseSsse3()) return ToI420Ssse3<R, G, B>(row0, row1, w, y0, y1, u, v);
#endif
  (void)row0, (void)row1, (void)w, (void)y0, (void)y1, (void)u, (void)v;
  return 0;
}

template int32_t RowToYUYVFast<0, 1, 2>(const uint8_t *, int32_t, uint8_t *);
template int32_t RowToYUYVFast<2, 1, 0>(const uint8_t *, int32_t, uint8_t *);
template int32_t RowFromYUYVFast<0, 1, 2>(const uint8_t *, int32_t, uint8_t *);
template int32_t RowFromYUYVFast<2, 1, 0>(const uint8_t *, int32_t, uint8_t *);
template int32_t RowPairToI420Fast<0, 1, 2>(const uint8_t *, const uint8_t *, int32_t, uint8_t *, uint8_t *, uint8_t *,
                                            uint8_t *);

}  // namespace pixel_rows
