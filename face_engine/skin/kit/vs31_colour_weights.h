// Fixed-point weights of the BGR <-> YUV conversions (full-range BT.601 as in JFIF YCbCr,
// U = Cb and V = Cr centred on 128). Q15: 32,768 = 1.0.
//
// Shared by the skin engine's kit and the application's pixel-format code, so both convert
// with the very same numbers. Plain constants only: no other includes, usable from any C++ file.
#ifndef VS31_COLOUR_WEIGHTS_H
#define VS31_COLOUR_WEIGHTS_H

#include <cstdint>

namespace vs31 {

inline constexpr int32_t kQ15One = 32768;   // 1.0
inline constexpr int32_t kQ15Half = 16384;  // 0.5, added before the >> 15 that rounds

// Luma: Y = (kYFromR*R + kYFromG*G + kYFromB*B + kQ15Half) >> 15.
inline constexpr int32_t kYFromR = 9798;    // 0.29901
inline constexpr int32_t kYFromG = 19235;   // 0.58701
inline constexpr int32_t kYFromB = 3736;    // 0.11401

// Chroma differences: U - 128 = (B - Y) * kUFromBY, V - 128 = (R - Y) * kVFromRY.
inline constexpr int32_t kUFromBY = 18492;  // 0.56433 = 1 / 1.772
inline constexpr int32_t kVFromRY = 23372;  // 0.71326 = 1 / 1.402

// Back to RGB, with u = U - 128 and v = V - 128.
inline constexpr int32_t kRFromV = 45941;   // 1.40201
inline constexpr int32_t kGFromU = -11277;  // -0.34415
inline constexpr int32_t kGFromV = -23401;  // -0.71414
inline constexpr int32_t kBFromU = 58065;   // 1.77200

inline constexpr int32_t kChromaBias = 128;

static_assert(kYFromR + kYFromG + kYFromB == 32769, "luma weights sum to 1.0 (one unit over)");

// The program's own transfers between its RGB photos and YUYV run in Q14 (16,384 = 1.0) with
// these weights; they differ from the Q15 set above in the last digit of some coefficients.
inline constexpr int32_t kQ14Half = 8192;
inline constexpr int32_t kY14FromR = 4899;
inline constexpr int32_t kY14FromG = 9617;
inline constexpr int32_t kY14FromB = 1868;
inline constexpr int32_t kU14FromBY = 9241;
inline constexpr int32_t kV14FromRY = 11682;
inline constexpr int32_t kR14FromV = 22987;
inline constexpr int32_t kG14FromU = -5636;
inline constexpr int32_t kG14FromV = -11698;
inline constexpr int32_t kB14FromU = 29049;

static_assert(kY14FromR + kY14FromG + kY14FromB == 16384, "Q14 luma weights sum to exactly 1.0");

}  // namespace vs31

#endif  // VS31_COLOUR_WEIGHTS_H
