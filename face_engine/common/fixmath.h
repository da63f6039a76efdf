/* Fixed-point and table maths of the face engine.
 *
 * Small replacements for the platform's maths library, shared by the region extractor (plain
 * names, exported with the library's segmentation kit) and the makeup engine (its qbv-prefixed
 * copies in makeup/qbv_math.h forward here). Results carry the coarse precision of their
 * methods on purpose: callers and their tests depend on the exact values.
 *
 * Angles are radians in single precision; the tables are quarter-degree steps.
 */
#ifndef OVANTIS_FIXMATH_H
#define OVANTIS_FIXMATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXR_API
#define QXR_API __attribute__((visibility("default")))
#endif

/* floor(1024 sin(k/4 degrees)) and floor(1024 cos(k/4 degrees)), k = 0..360. */
extern const uint16_t g_wSin1024[361];
extern const uint16_t g_wCOS1024[361];
/* ln(1 + i/4096) rounded to six decimals, i = 0..4096. */
extern const double g_pLOG[4097];

/* floor(sqrt(x)) for every 32-bit x, digit by digit. */
QXR_API uint32_t LSQRT(uint32_t x);
/* sqrt(x) for x >= 0 from a bit-pattern estimate and three Newton steps; FSQRT(0) is a tiny
 * positive number, not 0. */
QXR_API float FSQRT(float x);
/* Sine from the quarter-degree table: a multiple of 1/1024, exactly 0, 1, -1 at quarter turns. */
QXR_API float FSIN(float x);
/* Cosine: magnitude sqrt(1 - FSIN(x)^2), negative between 90 and 270 degrees. */
QXR_API float FCOS(float x);
/* Inverse cosine in quarter-degree steps over table indexes 0..359 (so FACOS(0) is 89.75
 * degrees); |x| > 1 gives 0, or pi for negative x. */
QXR_API float FACOS(float x);
/* FACOS(1 / sqrt(1 + x^2)), negated for x < 0. */
QXR_API float FATAN(float x);
/* e^x: whole powers by repeated products, the fraction by an eight-term series. */
QXR_API float FEXP(float x);
/* ln x by reduction to [sqrt(2)/2, sqrt(2)] and a nine-term series; 0 for x <= 0. */
QXR_API float FLOG(float x);
/* ln x from the 4097-entry table after normalising x into (4096, 8192]; 0 for x < 2. */
QXR_API float LLOG(int32_t x);
/* Three steps of s = s * 1103515245 + 12345 (mod 2^32); a value below 2^31 built from the top
 * bits of the three states. The third state is stored back. */
QXR_API uint32_t RANDOM(uint32_t *state);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* LLOG's steps, for callers that take it per pixel (the same value as LLOG). */
inline float LLOGInline(int32_t x) {
  if (x < 2) return 0.0f;
  const uint32_t ux = static_cast<uint32_t>(x);
  /* The smallest k >= 1 with 2^k >= x. */
  const int k = 32 - __builtin_clz(ux - 1);
  /* Normalise into (4096, 8192]: the table covers one octave above 4096. */
  const uint32_t v = k <= 13 ? ux << (13 - k) : ux >> (k - 13);
  return static_cast<float>((k - 1) * 0.693147 + g_pLOG[v - 4096]);
}
#endif

#endif /* OVANTIS_FIXMATH_H */
