// Block filter kernels of the skin kit: the small fixed-size kernels under the non-local block
// filter. Block distances, directional distances, the quarter difference, weighted sums, the
// image-from-sums blend, mean and variance, the 8 x 8 expansion blend, the temporal blend, the
// widening of 16-bit sums and a rectangle setter. Internal to the face engine.
//
// Samples are 8-bit, unsigned (element format 0x10) or signed (0x110), in 8 x 8 (B8) or 4 x 4
// (B4) blocks given by their first sample and a row pitch in bytes. Kernels ending in _Arm work
// on four samples (or two 16-bit lanes) per 32-bit word; their loads go through memcpy, so they
// run word-wise at every address and never choose a path by buffer alignment. Each has a
// sample-by-sample form (_C) that gives the same result, except the 16-bit unsigned
// image-from-sums kernels, whose reciprocal division may come out one below the exact quotient.
//
// Weighted sums are Bs x Bs accumulators in row-major order with pitch Bs: 16-bit (uint16_t or
// int16_t, wrapping) or 32-bit.
#ifndef VS31_FLTKERNELS_H
#define VS31_FLTKERNELS_H

#include <cstdint>

#include "vs31_build.h"

VS31_BEGIN

// --- Distances -------------------------------------------------------------------------------

// The fast distances (vs31_fltkernels_fast.cpp): on where the processor has them and the
// setting of vs31_simd.h allows. VS31Sad8Rows_Sse2 is the SAD of `rows` (1..8) rows of 8
// samples, signed samples when is_signed; it exists on x86-64 only.
bool VS31FastDistancesOn();
int32_t VS31Sad8Rows_Sse2(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, int32_t rows,
                          int32_t is_signed);

// SAD over 8 x 8, returned as SAD^2 >> 6. Dispatcher: 0x110 signed, 0x10 unsigned, else 0.
int32_t VS31DiffAbsSum(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, uint32_t format);
int32_t VS31DiffAbsSum_B8_U8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);
int32_t VS31DiffAbsSum_B8_I8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);
int32_t VS31DiffAbsSum_U8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);
int32_t VS31DiffAbsSum_I8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);

// Distances of the 8 x 8 window at p against the window displaced by the two opposite offsets,
// sharing the inner differences. H: (-1, 0), (1, 0); V: (0, -1), (0, 1); DL: (-1, -1), (1, 1);
// DR: (1, -1), (-1, 1). H and V return SAD^2 >> 6, DL and DR the plain SADs. They read one
// sample beyond the window on the sides concerned.
void VS31DiffAbsSum_H8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_H8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_V8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_V8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_DL8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_DL8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_DR8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
void VS31DiffAbsSum_DR8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second);
// The portable form of all eight: plain SADs against the window displaced by (dx, dy).
int32_t VS31DiffAbsSumShift8_C(const uint8_t *p, int32_t pitch, int32_t dx, int32_t dy, int32_t is_signed);

// SADs q1..q4 of the four 4 x 4 quarters; 0x7FFFFFFF when the largest exceeds 32 x the
// smallest, else trunc(float((q1 + .. + q4)^2 >> 6) x (max + 1) / (2 min + 2)). Dispatcher:
// 0x110 signed, 0x10 unsigned, else 0.
int32_t VS31QtrDiffAbsSum_B8(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, uint32_t format);
int32_t VS31QtrDiffAbsSum_B8_U8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);
int32_t VS31QtrDiffAbsSum_B8_I8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch);
int32_t VS31QtrDiffAbsSum_B8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch,
                               int32_t is_signed);

// --- Weighted sums ---------------------------------------------------------------------------

// sums += w * s. The 16-bit unsigned lanes must stay below 65536.
void VS31OneWeightSum_U8_U16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
void VS31OneWeightSum_B8_U8_Arm_16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w);
void VS31OneWeightSum_B4_U8_Arm_16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w);
void VS31OneWeightSum_U8_U16_C(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
void VS31OneWeightSum_U8_U32(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
void VS31OneWeightSum_B8_U8_Arm_32(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w);
void VS31OneWeightSum_U8_U32_C(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
void VS31OneWeightSum_I8_I16(int16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
void VS31OneWeightSum_I8_I32(int32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs);
// sums += w1 * s1 + w2 * s2; the dispatcher does nothing for sizes other than 4 and 8.
void VS31TwoWeightSum_U8_U16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                             int32_t pitch2, int32_t w2, int32_t bs);
void VS31TwoWeightSum_B8_U8_Arm_16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                                   int32_t pitch2, int32_t w2);
void VS31TwoWeightSum_B4_U8_Arm_16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                                   int32_t pitch2, int32_t w2);
void VS31TwoWeightSum_U8_U16_C(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                               int32_t pitch2, int32_t w2, int32_t bs);

// Widens n 16-bit accumulators to 32 bits in place, last first: zero- or sign-extension. The
// buffer holds 4 n bytes.
void _UpBitsU16_32(void *acc, int32_t n);
void _UpBitsI16_32(void *acc, int32_t n);

// --- Image from sums -------------------------------------------------------------------------

// Per sample a = (sum + W/2) / W, o the unfiltered sample, result ((a << 8) + (o - a) d + 128)
// >> 8 clamped to the sample range, written to dst. The 16-bit unsigned kernels take
// a = ((sum + W/2) floor(65535 / W)) >> 16 instead (at most one below), and need no clamp.
void VS31ImgFromSum_U8_U16(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const uint16_t *sums);
void VS31ImgFromSum_B8_U8_U16_Arm(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, uint8_t *dst,
                                  int32_t dst_pitch, const uint16_t *sums);
void VS31ImgFromSum_B4_U8_U16_Arm(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, uint8_t *dst,
                                  int32_t dst_pitch, const uint16_t *sums);
void VS31ImgFromSum_U8_U32(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const uint32_t *sums);
void VS31ImgFromSum_I8_I16(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const int16_t *sums);
void VS31ImgFromSum_I8_I32(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const int32_t *sums);

// --- Blends and the rest ---------------------------------------------------------------------

// S = sum, Q = sum of squares over 8 x 8 unsigned samples: *sum = S, *variance = 64 Q - S^2.
void VS31GetMeanAndVar_B8_U8_Arm(const uint8_t *s, int32_t pitch, int32_t *sum, int32_t *variance);
void VS31GetMeanAndVar_B8_U8_C(const uint8_t *s, int32_t pitch, int32_t *sum, int32_t *variance);

// dst = (dst d + e (256 - d) + 128) >> 8 with e the 2x expansion of the coarse block (5 x 5
// coarse samples read).
void VS31Expand_88_U8_Arm(const uint8_t *coarse, int32_t coarse_pitch, uint8_t *dst, int32_t dst_pitch, int32_t d);
void VS31Expand_88_U8_C(const uint8_t *coarse, int32_t coarse_pitch, uint8_t *dst, int32_t dst_pitch, int32_t d);
// The expansion e of coarse at fine (x, y).
int32_t VS31ExpandSample(const uint8_t *coarse, int32_t coarse_pitch, int32_t x, int32_t y);

// f = (t << 17) / D; dst = cur + (((ref - cur) f + 65536) >> 17) on 8 x 8 samples. 0 <= t <= D.
void VS31MMSE_B8_U8_Arm(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                        int32_t dst_pitch, int32_t D, int32_t t);
void VS31MMSE_B8_I8_Arm(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                        int32_t dst_pitch, int32_t D, int32_t t);
void VS31MMSE_B8_C(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                   int32_t dst_pitch, int32_t D, int32_t t, int32_t is_signed);

// Copies rows of width / 4 whole words; |width| <= 3 or 0 rows copy nothing. Returns 0.
int32_t VS31CpyBlk_U8_to_U8_Arm(uint8_t *dst, int32_t dst_pitch, const uint8_t *src, int32_t src_pitch,
                                int32_t width, int32_t rows);
// Writes value into the four words (left, top, right, bottom) of a rectangle or border record.
void VS31SetRectExt(int32_t *record, int32_t value);

VS31_END

#endif  // VS31_FLTKERNELS_H
