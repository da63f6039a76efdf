// BGR <-> kit layouts, single-pixel conversions and hue.
#include "vs31_colour.h"

#include "vs31_colour_weights.h"

// Converts images and single pixels between BGR and several YUV, RGB565 and hue layouts in Q15
// integer arithmetic. Conversions towards YUV pass each pixel through FromBgr and FromRgb, and the
// subsampled writers then average chroma over 2 or 4 pixels; conversions back feed one luma and
// the shared chroma into ToBgr. Templates and step parameters let one loop serve several byte
// orders, so the public functions are often thin wrappers that pick offsets, plane pointers and
// steps. The only shared state is a constant reciprocal table for hue, so no call depends on an
// earlier one.
VS31_BEGIN

using namespace vs31;

namespace {

// Saturates before narrowing, because a bare cast would wrap: 256 would become 0 and -1 would
// become 255.
constexpr uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel towards YUV: Y, the unrounded Q15 chroma and the per-pixel chroma bytes.
struct Yuv {
  // Already within a byte, so callers cast it without clamping.
  int32_t y;
  // Signed chroma scaled by 32768 and without the bias, kept so that averages over several pixels
  // are rounded once, at the end.
  int32_t qu, qv;
  // The same chroma rounded, biased and clamped to 0 ... 255. Held as int32_t so that two or four
  // of them can be summed without casts.
  int32_t u, v;
};

// Chroma is a weighted difference between blue or red and luma. The three colour inputs must be in
// 0 ... 255, since y is not clamped.
inline Yuv FromRgb(int32_t r, int32_t g, int32_t b) {
  const int32_t s = kYFromR * r + kYFromG * g + kYFromB * b;
  // Luma drops from Q15 to Q7 to match b * 128 and r * 128. The differences then stay within about
  // 32640, so multiplying by a Q15 weight below one fits in 32 bits; the shift by 7 brings the Q22
  // product back to Q15.
  const int32_t y7 = s >> 8;
  Yuv p;
  p.y = (s + kQ15Half) >> 15;  // at most 255
  p.qu = ((b * 128 - y7) * kUFromBY) >> 7;
  p.qv = ((r * 128 - y7) * kVFromRY) >> 7;
  p.u = Clamp8(((p.qu + kQ15Half) >> 15) + kChromaBias);
  p.v = Clamp8(((p.qv + kQ15Half) >> 15) + kChromaBias);
  return p;
}

// Source bytes are in B, G, R order, so index 2 is red.
inline Yuv FromBgr(const uint8_t *p) { return FromRgb(p[2], p[1], p[0]); }

// One pixel towards BGR: writes B, G, R.
inline void ToBgr(int32_t y, int32_t u, int32_t v, uint8_t *out) {
  // Luma is raised to Q15 so that one half added before the shift rounds the whole sum once. With
  // y = 100 and neutral chroma 128 the products vanish and all three bytes come out as 100.
  // Out-of-range sums are legal input combinations, so each channel is clamped.
  const int32_t y15 = y * kQ15One;
  u -= kChromaBias;
  v -= kChromaBias;
  out[2] = Clamp8((y15 + kRFromV * v + kQ15Half) >> 15);
  out[1] = Clamp8((y15 + kGFromU * u + kGFromV * v + kQ15Half) >> 15);
  out[0] = Clamp8((y15 + kBFromU * u + kQ15Half) >> 15);
}

// Chroma shared by two pixels from their unrounded values (Y8U4V4).
inline uint8_t Mean2Unrounded(int32_t q0, int32_t q1) { return Clamp8(((q0 + q1 + 32768) >> 16) + kChromaBias); }
// Chroma shared by four pixels from their unrounded values (YUV420LP, YUV420VU).
inline uint8_t Mean4Unrounded(int32_t q0, int32_t q1, int32_t q2, int32_t q3) {
  // Four Q15 values sum to a mean in Q17, so the half is 65536 and the shift 17.
  return Clamp8(((q0 + q1 + q2 + q3 + 65536) >> 17) + kChromaBias);
}

// Byte positions of one pixel pair in a packed 4:2:2 layout.
struct PairLayout {
  // Offsets within a 4-byte group. y0 belongs to the left pixel and y1 to the right one, whatever
  // their order in memory.
  int y0, u, y1, v;
};
constexpr PairLayout kYUYV{0, 1, 2, 3};
constexpr PairLayout kUYVY{1, 0, 3, 2};
constexpr PairLayout kYYUV{0, 2, 1, 3};
// The right pixel's luma comes first in memory: byte 0 is Y1, 1 is V, 2 is Y0 and 3 is U.
constexpr PairLayout kY1VY0U{2, 3, 0, 1};

// The layout is a template argument, so its offsets are compile-time constants in the inner loop.
// This requires the layout objects to have static storage, as the constants above do.
template <const PairLayout &L>
void BgrToPairs(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  // Rounds down, so an odd last column is neither read nor written: w = 5 gives 2 pairs.
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y < h; ++y) {
    // Widening before the multiplication lets row offsets exceed 32 bits where ptrdiff_t is 64
    // bits wide; 40000 rows of 60000 bytes would already overflow int32_t. Every row start here is
    // computed in this way.
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t k = 0; k < pairs; ++k, s += 6, d += 4) {
      // Both pixels are converted before any output byte of the pair is stored.
      const Yuv p0 = FromBgr(s), p1 = FromBgr(s + 3);
      d[L.y0] = static_cast<uint8_t>(p0.y);
      d[L.y1] = static_cast<uint8_t>(p1.y);
      // Averages the already rounded chroma bytes, halves going up: 128 and 129 give 129. Y8U4V4
      // averages the unrounded values instead, so its chroma can differ by one for the same
      // pixels.
      d[L.u] = static_cast<uint8_t>((p0.u + p1.u + 1) >> 1);
      d[L.v] = static_cast<uint8_t>((p0.v + p1.v + 1) >> 1);
    }
  }
}

// Runs from the last pair of the last row backwards, so that the expansion can work in place.
template <const PairLayout &L>
void PairsToBgr(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t *srow = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *drow = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    // Pair k is read from bytes 4k ... 4k + 3 and written to 6k ... 6k + 5. In place, pair 1
    // writes bytes 6 ... 11, which overlap source pairs 1 and 2; going backwards, pair 2 has
    // already been consumed. A forward loop would destroy source pairs before reading them.
    for (int32_t k = pairs - 1; k >= 0; --k) {
      const uint8_t *s = srow + 4 * k;
      // For k = 0 the output covers the pair's own source bytes, so all four must be in locals
      // before the first ToBgr call.
      const int32_t y0 = s[L.y0], y1 = s[L.y1], u = s[L.u], v = s[L.v];  // read before writing
      uint8_t *d = drow + 6 * k;
      ToBgr(y0, u, v, d);
      ToBgr(y1, u, v, d + 3);
    }
  }
}

}  // namespace

// The zero case is needed because dividing by zero is not allowed in a constant expression. The
// largest entry, 2^25 for r = 1, fits easily in 32 bits.
static constexpr uint32_t MakeDiv(int r) { return r == 0 ? 0u : (1u << 25) / static_cast<uint32_t>(r); }
// Wraps the array in a struct because a function cannot return a plain array.
struct DivTable {
  uint32_t v[256];
};
static constexpr DivTable MakeDivTable() {
  // The braces zero the array first, which constexpr functions before C++20 require.
  DivTable t{};
  for (int r = 0; r < 256; ++r) t.v[r] = MakeDiv(r);
  return t;
}
// Computed at compile time, so the table is ready before any run-time initialiser could read it.
static constexpr DivTable kDiv = MakeDivTable();
// Exposes the internal table under its public name as a reference; no copy is made.
const uint32_t (&g_pi32DivTable)[256] = kDiv.v;

// The top byte of the input is ignored and the top byte of the result is zero.
void VS31RGB2YUV(uint32_t rgb, uint32_t *yuv) {
  const Yuv p = FromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  *yuv = static_cast<uint32_t>(p.y) << 16 | static_cast<uint32_t>(p.u) << 8 | static_cast<uint32_t>(p.v);
}

// ToBgr writes blue first, so the bytes are reassembled in reverse to put red in bits 16 to 23.
void VS31YUV2RGB(uint32_t yuv, uint32_t *rgb) {
  uint8_t bgr[3];
  ToBgr((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, bgr);
  *rgb = static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

// Gives the same luma as FromRgb, both through the pointer and as the return value. The pointer
// must be valid because it is always written.
uint8_t VS31RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t *y) {
  *y = static_cast<uint8_t>((kYFromR * r + kYFromG * g + kYFromB * b + kQ15Half) >> 15);
  return *y;
}

namespace {

// R and G of a pixel for the hue ratio; 1,459,840 = 11,277 * 128 + 16,384.
inline void HueRG(int32_t y, int32_t u, int32_t v, int32_t *r, int32_t *g) {
  // Here u keeps its bias, unlike v: the constant in the green sum carries both the u bias
  // correction and the rounding half, saving a subtraction.
  const int32_t y15 = y * kQ15One;
  const int32_t vc = v - kChromaBias;
  *r = Clamp8((y15 + kRFromV * vc + kQ15Half) >> 15);
  *g = Clamp8((y15 + kGFromU * u + kGFromV * vc + 1459840) >> 15);
}

// Gives the same result as (g << 8) / r in VS31YUV2Hue, but with a table lookup, one
// multiplication and shifts instead of a division.
inline uint8_t HueByTable(int32_t y, int32_t u, int32_t v) {
  int32_t r, g;
  HueRG(y, u, v, &r, &g);
  // Also rejects r = 0, since g is never negative, so table entry 0 is not used past this point. A
  // ratio with r > g is at most 254, which leaves 255 free to mean no hue.
  if (r <= g) return 255;
  const uint32_t t = g_pi32DivTable[r];
  // The table entry is rounded down, so the product alone can fall just short of an exact
  // quotient; t >> 9 makes up for it without reaching the next one. For r = 6, g = 3, t is 5592405
  // and 3t = 16777215, which shifts to 127; adding 10922 gives the correct 128.
  return static_cast<uint8_t>(((t >> 9) + static_cast<uint32_t>(g) * t) >> 17);
}

}  // namespace

// Divides directly, rounding down: r = 200 and g = 100 give 25600 / 200 = 128. The r > g test also
// guards against a zero divisor.
void VS31YUV2Hue(uint8_t y, uint8_t u, uint8_t v, uint8_t *hue) {
  int32_t r, g;
  HueRG(y, u, v, &r, &g);
  *hue = r > g ? static_cast<uint8_t>((g << 8) / r) : 255;
}

void VS31BGRIMG2YUV(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      // The whole pixel is read before its three output bytes are stored, so source and
      // destination may be the same buffer with equal pitches.
      const Yuv p = FromBgr(s);
      d[0] = static_cast<uint8_t>(p.y), d[1] = static_cast<uint8_t>(p.u), d[2] = static_cast<uint8_t>(p.v);
    }
  }
}

void VS31YUVIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      const int32_t yy = s[0], u = s[1], v = s[2];
      ToBgr(yy, u, v, d);
    }
  }
}

// Applies the luma formula of FromRgb directly, skipping the chroma work that would be thrown
// away.
void VS31BGRIMG2Y(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3)
      d[x] = static_cast<uint8_t>((kYFromR * s[2] + kYFromG * s[1] + kYFromB * s[0] + kQ15Half) >> 15);
  }
}

namespace {
// Swapping bytes 0 and 2 is its own inverse, so one routine serves both directions.
void SwapRB(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      // All three bytes are loaded first, so an in-place swap does not overwrite a byte it still
      // needs.
      const uint8_t a = s[0], b = s[1], c = s[2];
      d[0] = c, d[1] = b, d[2] = a;
    }
  }
}

// r, g, b give the byte positions of red, green and blue in a source pixel.
void ToRgb565(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h, int r,
              int g, int b) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 2) {
      // Low bits are cut off, not rounded: 5 bits remain for red and blue, 6 for green. R = 255, G
      // = 128, B = 8 become 31, 32 and 1, giving the word 0xFC01.
      const uint32_t word = (static_cast<uint32_t>(s[r] >> 3) << 11) | (static_cast<uint32_t>(s[g] >> 2) << 5) |
                            static_cast<uint32_t>(s[b] >> 3);
      // Stored low byte first whatever the byte order of the machine; VS31RGB565IMG2BGR reads it
      // back the same way.
      d[0] = static_cast<uint8_t>(word), d[1] = static_cast<uint8_t>(word >> 8);
    }
  }
}
}  // namespace

void VS31BGRIMG2RGB(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  SwapRB(src, src_pitch, dst, dst_pitch, w, h);
}
void VS31RGBIMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  SwapRB(src, src_pitch, dst, dst_pitch, w, h);
}
void VS31BGRIMG2RGB565(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  // The last three arguments are the positions of red, green and blue, here for BGR input.
  ToRgb565(src, src_pitch, dst, dst_pitch, w, h, 2, 1, 0);
}
void VS31RGBIMG2RGB565(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  ToRgb565(src, src_pitch, dst, dst_pitch, w, h, 0, 1, 2);
}
void VS31RGB565IMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    // Grows 2 bytes to 3 while running forwards, so the buffers must not overlap: writing pixel 0
    // would already overwrite the first byte of pixel 1.
    for (int32_t x = 0; x < w; ++x, s += 2, d += 3) {
      const uint32_t word = s[0] | static_cast<uint32_t>(s[1]) << 8;
      // The vacated low bits stay zero, so full white returns as 248 in red and blue and 252 in
      // green, not 255.
      d[2] = static_cast<uint8_t>((word >> 11) << 3);
      d[1] = static_cast<uint8_t>(((word >> 5) & 63) << 2);
      d[0] = static_cast<uint8_t>((word & 31) << 3);
    }
  }
}

void VS31BGRIMG2YUYV(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  BgrToPairs<kYUYV>(s, sp, d, dp, w, h);
}
void VS31YUYVIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  PairsToBgr<kYUYV>(s, sp, d, dp, w, h);
}
void VS31BGRIMG2UYVY(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  BgrToPairs<kUYVY>(s, sp, d, dp, w, h);
}
void VS31UYVYIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  PairsToBgr<kUYVY>(s, sp, d, dp, w, h);
}
void VS31BGRIMG2YYUV(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  BgrToPairs<kYYUV>(s, sp, d, dp, w, h);
}
void VS31YYUVIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  PairsToBgr<kYYUV>(s, sp, d, dp, w, h);
}
void VS31BGRIMG2Y1VY0U(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  BgrToPairs<kY1VY0U>(s, sp, d, dp, w, h);
}
void VS31Y1VY0UIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  PairsToBgr<kY1VY0U>(s, sp, d, dp, w, h);
}

void VS31BGRIMG2Y8U4V4(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  // Only whole groups of 8 pixels are converted: w = 20 gives 2 groups, and the last 4 columns
  // stay untouched.
  const int32_t groups = w / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t g = 0; g < groups; ++g, s += 24, d += 16) {
      // Each 16-byte group holds 8 luma bytes, then 4 U, then 4 V, with one chroma pair per two
      // pixels. Chroma is stored ahead of source pixels still to be read, so this cannot run in
      // place.
      for (int k = 0; k < 4; ++k) {
        const Yuv p0 = FromBgr(s + 6 * k), p1 = FromBgr(s + 6 * k + 3);
        d[2 * k] = static_cast<uint8_t>(p0.y);
        d[2 * k + 1] = static_cast<uint8_t>(p1.y);
        d[8 + k] = Mean2Unrounded(p0.qu, p1.qu);
        d[12 + k] = Mean2Unrounded(p0.qv, p1.qv);
      }
    }
  }
}

void VS31Y8U4V4IMG2BGR(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  const int32_t groups = w / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t g = 0; g < groups; ++g, s += 16, d += 24) {
      for (int k = 0; k < 4; ++k) {
        // Pixels 2k and 2k + 1 share the chroma at 8 + k and 12 + k. Output runs ahead of the
        // unread input, so separate buffers are needed.
        ToBgr(s[2 * k], s[8 + k], s[12 + k], d + 6 * k);
        ToBgr(s[2 * k + 1], s[8 + k], s[12 + k], d + 6 * k + 3);
      }
    }
  }
}

namespace {

// 4:2:2 with planar chroma (step 1, separate U and V planes) or interleaved pairs (step 2).
void BgrTo422(const uint8_t *src, int32_t src_pitch, uint8_t *yp, int32_t y_pitch, uint8_t *up, uint8_t *vp,
              int32_t c_pitch, int step, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *dy = yp + static_cast<ptrdiff_t>(y) * y_pitch;
    uint8_t *du = up + static_cast<ptrdiff_t>(y) * c_pitch;
    uint8_t *dv = vp + static_cast<ptrdiff_t>(y) * c_pitch;
    for (int32_t k = 0; k < pairs; ++k, s += 6) {
      const Yuv p0 = FromBgr(s), p1 = FromBgr(s + 3);
      dy[2 * k] = static_cast<uint8_t>(p0.y);
      dy[2 * k + 1] = static_cast<uint8_t>(p1.y);
      du[k * step] = static_cast<uint8_t>((p0.u + p1.u + 1) >> 1);
      dv[k * step] = static_cast<uint8_t>((p0.v + p1.v + 1) >> 1);
    }
  }
}

// Inverse addressing of BgrTo422: one chroma sample is repeated for both pixels of a pair, without
// interpolation.
void From422(const uint8_t *yp, int32_t y_pitch, const uint8_t *up, const uint8_t *vp, int32_t c_pitch, int step,
             uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *sy = yp + static_cast<ptrdiff_t>(y) * y_pitch;
    const uint8_t *su = up + static_cast<ptrdiff_t>(y) * c_pitch;
    const uint8_t *sv = vp + static_cast<ptrdiff_t>(y) * c_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t k = 0; k < pairs; ++k, d += 6) {
      const int32_t u = su[k * step], v = sv[k * step];
      ToBgr(sy[2 * k], u, v, d);
      ToBgr(sy[2 * k + 1], u, v, d + 3);
    }
  }
}

// 4:2:0 over row pairs. rounded: mean of the four chroma bytes (planar); else of the four
// unrounded values (two-plane).
void BgrTo420(const uint8_t *src, int32_t src_pitch, uint8_t *yp, int32_t y_pitch, uint8_t *up, uint8_t *vp,
              int32_t c_pitch, int step, bool rounded, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  // Requires a full second row, so an odd last row is skipped: h = 5 converts rows 0 to 3 and
  // writes chroma rows 0 and 1. A height below 2 writes nothing.
  for (int32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t *s0 = src + static_cast<ptrdiff_t>(y) * src_pitch;
    const uint8_t *s1 = s0 + src_pitch;
    uint8_t *dy0 = yp + static_cast<ptrdiff_t>(y) * y_pitch;
    uint8_t *dy1 = dy0 + y_pitch;
    uint8_t *du = up + static_cast<ptrdiff_t>(y / 2) * c_pitch;
    uint8_t *dv = vp + static_cast<ptrdiff_t>(y / 2) * c_pitch;
    for (int32_t k = 0; k < pairs; ++k, s0 += 6, s1 += 6) {
      const Yuv a = FromBgr(s0), b = FromBgr(s0 + 3), c = FromBgr(s1), d = FromBgr(s1 + 3);
      dy0[2 * k] = static_cast<uint8_t>(a.y);
      dy0[2 * k + 1] = static_cast<uint8_t>(b.y);
      dy1[2 * k] = static_cast<uint8_t>(c.y);
      dy1[2 * k + 1] = static_cast<uint8_t>(d.y);
      // The two means can differ. Chroma offsets 0.5, 0.5, 0, 0 round to bytes 129, 129, 128, 128,
      // whose mean is 129, while the unrounded sum gives (32768 + 65536) >> 17 = 0, hence 128.
      if (rounded) {
        du[k * step] = static_cast<uint8_t>((a.u + b.u + c.u + d.u + 2) >> 2);
        dv[k * step] = static_cast<uint8_t>((a.v + b.v + c.v + d.v + 2) >> 2);
      } else {
        du[k * step] = Mean4Unrounded(a.qu, b.qu, c.qu, d.qu);
        dv[k * step] = Mean4Unrounded(a.qv, b.qv, c.qv, d.qv);
      }
    }
  }
}

// Each chroma sample colours a 2 x 2 block unchanged, so chroma row y / 2 serves luma rows y and y
// + 1.
void From420(const uint8_t *yp, int32_t y_pitch, const uint8_t *up, const uint8_t *vp, int32_t c_pitch, int step,
             uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t *sy0 = yp + static_cast<ptrdiff_t>(y) * y_pitch;
    const uint8_t *sy1 = sy0 + y_pitch;
    const uint8_t *su = up + static_cast<ptrdiff_t>(y / 2) * c_pitch;
    const uint8_t *sv = vp + static_cast<ptrdiff_t>(y / 2) * c_pitch;
    uint8_t *d0 = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    uint8_t *d1 = d0 + dst_pitch;
    for (int32_t k = 0; k < pairs; ++k, d0 += 6, d1 += 6) {
      const int32_t u = su[k * step], v = sv[k * step];
      ToBgr(sy0[2 * k], u, v, d0);
      ToBgr(sy0[2 * k + 1], u, v, d0 + 3);
      ToBgr(sy1[2 * k], u, v, d1);
      ToBgr(sy1[2 * k + 1], u, v, d1 + 3);
    }
  }
}

}  // namespace

void VS31BGRIMG2YUV422Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                             int32_t h) {
  // U and V planes both use dp[1], so they must have the same pitch; dp[2] is not read. The planar
  // 4:2:0 pair and the reader below follow the same rule.
  BgrTo422(src, src_pitch, dst[0], dp[0], dst[1], dst[2], dp[1], 1, w, h);
}
void VS31YUV422PlanarIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  From422(src[0], sp[0], src[1], src[2], sp[1], 1, dst, dst_pitch, w, h);
}
void VS31BGRIMG2YUV420Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                             int32_t h) {
  BgrTo420(src, src_pitch, dst[0], dp[0], dst[1], dst[2], dp[1], 1, true, w, h);
}
void VS31YUV420PlanarIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  From420(src[0], sp[0], src[1], src[2], sp[1], 1, dst, dst_pitch, w, h);
}
void VS31BGRIMG2YUV420LP(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                         int32_t h) {
  // U sits on even bytes and V on odd ones of the single chroma plane, so only two planes and two
  // pitches are used.
  BgrTo420(src, src_pitch, dst[0], dp[0], dst[1], dst[1] + 1, dp[1], 2, false, w, h);
}
void VS31YUV420LPIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  From420(src[0], sp[0], src[1], src[1] + 1, sp[1], 2, dst, dst_pitch, w, h);
}
void VS31BGRIMG2YUV420VU(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                         int32_t h) {
  // Passing the pointers the other way round puts V on even bytes and U on odd ones; everything
  // else matches YUV420LP.
  BgrTo420(src, src_pitch, dst[0], dp[0], dst[1] + 1, dst[1], dp[1], 2, false, w, h);
}
void VS31YUV420VUIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  From420(src[0], sp[0], src[1] + 1, src[1], sp[1], 2, dst, dst_pitch, w, h);
}

#if VS31_HAS_YUV444P_CONVERSION
// Keeps full chroma resolution, so odd widths and heights are converted completely. Unlike the
// subsampled planar forms, the V plane uses its own pitch, dp[2].
void VS31BGRIMG2YUV444Planar(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                             int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *dy = dst[0] + static_cast<ptrdiff_t>(y) * dp[0];
    uint8_t *du = dst[1] + static_cast<ptrdiff_t>(y) * dp[1];
    uint8_t *dv = dst[2] + static_cast<ptrdiff_t>(y) * dp[2];
    for (int32_t x = 0; x < w; ++x, s += 3) {
      const Yuv p = FromBgr(s);
      dy[x] = static_cast<uint8_t>(p.y), du[x] = static_cast<uint8_t>(p.u), dv[x] = static_cast<uint8_t>(p.v);
    }
  }
}
void VS31YUV444PlanarIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *sy = src[0] + static_cast<ptrdiff_t>(y) * sp[0];
    const uint8_t *su = src[1] + static_cast<ptrdiff_t>(y) * sp[1];
    const uint8_t *sv = src[2] + static_cast<ptrdiff_t>(y) * sp[2];
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, d += 3) ToBgr(sy[x], su[x], sv[x], d);
  }
}
#endif

#if VS31_HAS_YUV422LP
void VS31BGRIMG2YUV422LP(const uint8_t *src, int32_t src_pitch, VS31Planes dst, VS31Pitches dp, int32_t w,
                         int32_t h) {
  // Interleaves as YUV420LP does but keeps a chroma row for every image row, and averages rounded
  // chroma bytes.
  BgrTo422(src, src_pitch, dst[0], dp[0], dst[1], dst[1] + 1, dp[1], 2, w, h);
}
void VS31YUV422LPIMG2BGR(VS31CPlanes src, VS31Pitches sp, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  From422(src[0], sp[0], src[1], src[1] + 1, sp[1], 2, dst, dst_pitch, w, h);
}
#endif

void VS31YUVIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < w; ++x, s += 3) d[x] = HueByTable(s[0], s[1], s[2]);
  }
}

void VS31YUYVIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  // An odd last column gets no hue byte, so the destination keeps its old value there.
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t k = 0; k < pairs; ++k, s += 4) {
      // Bytes 1 and 3 are the pair's shared U and V; only the luma differs between the two pixels,
      // yet it can change the hue through rounding and clamping.
      d[2 * k] = HueByTable(s[0], s[1], s[3]);
      d[2 * k + 1] = HueByTable(s[2], s[1], s[3]);
    }
  }
}

void VS31Y1VY0UIMG2Hue(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * src_pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t k = 0; k < pairs; ++k, s += 4) {
      VS31YUV2Hue(s[2], s[3], s[1], &d[2 * k]);      // Y0 with the pair's U and V
      VS31YUV2Hue(s[0], s[3], s[1], &d[2 * k + 1]);  // Y1
    }
  }
}

VS31_END
