// The one switch over every SIMD fast path of the skin kit and the program's pixel code, and the
// processor check the fast paths need. Setting LUMETTA_PLAIN_KERNELS to anything but "0" runs the
// plain reference kernels only (for tests and bug reports); the choice is made once per process.
#ifndef VS31_SIMD_H
#define VS31_SIMD_H

#include <cstdlib>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VS31_HAVE_X86_SIMD 1
#else
#define VS31_HAVE_X86_SIMD 0
#endif

namespace vs31simd {

// Whether the setting leaves the fast paths on.
inline bool FastPathsAllowed() {
  static const bool allowed = [] {
    const char *v = std::getenv("LUMETTA_PLAIN_KERNELS");
    return !(v && *v && !(v[0] == '0' && v[1] == '\0'));
  }();
  return allowed;
}

// SSSE3 (byte shuffles) on this processor and allowed by the setting.
inline bool UseSsse3() {
#if VS31_HAVE_X86_SIMD
  static const bool on = FastPathsAllowed() && __builtin_cpu_supports("ssse3");
  return on;
#else
  return false;
#endif
}

// AVX2 on this processor and allowed by the setting.
inline bool UseAvx2() {
#if VS31_HAVE_X86_SIMD
  static const bool on = FastPathsAllowed() && __builtin_cpu_supports("avx2");
  return on;
#else
  return false;
#endif
}

}  // namespace vs31simd

#endif  // VS31_SIMD_H
