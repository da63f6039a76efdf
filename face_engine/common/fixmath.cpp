// Fixed-point and table maths: square roots, table trigonometry, series exponential and
// logarithm, table logarithm, and the three-step congruential generator. See fixmath.h.
#include "fixmath.h"

#include <cmath>
#include <cstring>

extern "C" {
#include "fixmath_tables.inc"
}

namespace {

constexpr float kPi = 3.1415927f;

inline float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline int32_t BitsFromFloat(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Degrees of a radian angle in single precision, reduced into [0, 360]. Repeated subtraction
// is exact for the angles the engines pass; far-out angles are first brought near by fmod so
// the loops end (a float of 2^33 degrees no longer moves when 360 is taken off).
inline float ReducedDegrees(float x) {
  float d = x * 180.0f / kPi;
  if (d > 1.0e6f || d < -1.0e6f) d = std::fmod(d, 360.0f);
  while (d > 360.0f) d -= 360.0f;
  while (d < 0.0f) d += 360.0f;
  return d;
}

// Index into a quarter-degree table: degrees times 4, plus 0.5, truncated.
inline int QuarterIndex(float degrees) { return static_cast<int>(degrees * 4.0f + 0.5f); }

// Picks between a lower index a and a higher index b of the falling cosine table: b when the key
// is nearer to it, a on a tie.
inline int Nearer(int a, int b, int key) {
  return (g_wCOS1024[a] - key) > (key - g_wCOS1024[b]) ? b : a;
}

}  // namespace

extern "C" {

uint32_t LSQRT(uint32_t x) {
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

float FSQRT(float x) {
  // Half the bit pattern; arithmetic shift, as the estimate was tuned for.
  const int32_t i = BitsFromFloat(x) >> 1;
  // Unsigned adds: the constants shift exponent bits and must wrap like the integer trick needs.
  const float direct = FloatFromBits(static_cast<uint32_t>(i) + 0x1FBCF800u);
  const float inverse = FloatFromBits(0x5F3759DFu - static_cast<uint32_t>(i));
  float y = (direct + inverse * x) * 0.5f;
  for (int step = 0; step < 3; ++step) y = (x / y + y) * 0.5f;
  return y;
}

float FSIN(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float d = ReducedDegrees(x);
  if (d == 0.0f || d == 180.0f) return 0.0f;
  if (d == 90.0f) return 1.0f;
  if (d == 270.0f) return -1.0f;
  if (d < 90.0f) return g_wSin1024[QuarterIndex(d)] / 1024.0f;
  if (d <= 180.0f) return g_wSin1024[QuarterIndex(180.0f - d)] / 1024.0f;
  if (d <= 270.0f) return -(g_wSin1024[QuarterIndex(d - 180.0f)] / 1024.0f);
  return -(g_wSin1024[QuarterIndex(360.0f - d)] / 1024.0f);
}

float FCOS(float x) {
  const float s = FSIN(x);
  const float magnitude = FSQRT(1.0f - s * s);
  if (!std::isfinite(x)) return magnitude;
  // The sign follows the reduced angle itself. Whole degrees truncated toward zero would call
  // (90, 91) degrees positive, the wrong sign for faces rolled just past a quarter turn.
  const float d = ReducedDegrees(x < 0.0f ? -x : x);
  return (d > 90.0f && d < 270.0f) ? -magnitude : magnitude;
}

float FACOS(float x) {
  const float ax = x < 0.0f ? -x : x;
  // Out-of-range keys fall to index 0 in the search; clamp before the cast so it stays defined.
  const float scaled = ax * 1024.0f + 0.5f;
  const int key = scaled < 4096.0f ? static_cast<int>(scaled) : 4096;
  int lo = 0;
  int hi = 359;  // index 360 is never searched
  int index;
  for (;;) {
    if (hi <= lo + 1) {
      index = Nearer(lo, hi, key);
      break;
    }
    const int mid = (lo + hi) >> 1;
    const int entry = g_wCOS1024[mid];
    if (entry == key) {
      index = mid;
      break;
    }
    if (entry < key) {
      if (g_wCOS1024[mid - 1] > key) {
        index = Nearer(mid - 1, mid, key);
        break;
      }
      hi = mid;
    } else {
      if (g_wCOS1024[mid + 1] < key) {
        index = Nearer(mid, mid + 1, key);
        break;
      }
      lo = mid;
    }
  }
  float angle = index * 0.25f;
  if (x < 0.0f) angle = 180.0f - angle;
  return angle * kPi / 180.0f;
}

float FATAN(float x) {
  const float a = FACOS(1.0f / FSQRT(1.0f + x * x));
  return x < 0.0f ? -a : a;
}

float FEXP(float x) {
  float p = 1.0f;
  int n = 0;
  // Beyond +-200 the product has long reached infinity or 0; the bound keeps the cast defined.
  if (x > 1.0f) {
    n = x < 200.0f ? static_cast<int>(x) : 200;
    for (int i = 0; i < n; ++i) p = static_cast<float>(p * 2.718281828459);
  } else if (x < -1.0f) {
    n = x > -200.0f ? static_cast<int>(x) : -200;
    for (int i = 0; i < -n; ++i) p = static_cast<float>(p * 0.367879441171);
  }
  const float f = x - static_cast<float>(n);
  if (!(f >= -1.0f && f <= 1.0f)) return p;
  float term = f;
  float s = 1.0f + f;
  for (int i = 2; i <= 8; ++i) {
    term *= f / static_cast<float>(i);
    s += term;
  }
  return p * s;
}

float FLOG(float x) {
  if (!(x > 0.0f)) return 0.0f;
  if (std::isinf(x)) return x;
  float y = x;
  int e = 0;
  while (y > 65536.0f) {
    y *= 1.0f / 65536.0f;
    e += 16;
  }
  if (y > 256.0f) {
    y *= 1.0f / 256.0f;
    e += 8;
  }
  if (y > 16.0f) {
    y *= 1.0f / 16.0f;
    e += 4;
  }
  if (y > 4.0f) {
    y *= 0.25f;
    e += 2;
  }
  if (y >= 2.0f) {
    y *= 0.5f;
    e += 1;
  }
  while (y > 0.0f && y < 1.0f) {
    y *= 2.0f;
    e -= 1;
  }
  // The series of ln(1 + z) converges slowly as z nears 1 (nine terms give ln 1.999 as 0.745);
  // centring the range on 1 keeps |z| below 0.42 and the error near 1e-5.
  if (y > 1.4142135f) {
    y *= 0.5f;
    e += 1;
  }
  float s = 0.0f;
  if (y != 1.0f) {
    const float z = y - 1.0f;
    float power = z;
    for (int i = 1; i <= 9; ++i) {
      s += (i & 1) ? power / static_cast<float>(i) : -power / static_cast<float>(i);
      power *= z;
    }
  }
  return static_cast<float>(e * 0.69314718056 + s);
}

float LLOG(int32_t x) { return LLOGInline(x); }

uint32_t RANDOM(uint32_t *state) {
  // Unsigned on purpose: the generator wraps modulo 2^32.
  const uint32_t s1 = *state * 1103515245u + 12345u;
  const uint32_t s2 = s1 * 1103515245u + 12345u;
  const uint32_t s3 = s2 * 1103515245u + 12345u;
  *state = s3;
  return ((s1 >> 16) & 0x7FFu) << 20 | ((s2 >> 16) & 0x3FFu) << 10 | ((s3 >> 16) & 0x3FFu);
}

}  // extern "C"
