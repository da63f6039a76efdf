// Whole-image converters between the 3-byte BGR working layout and every pixel layout of the
// kit, and the hue images. Each row starts at its image's base plus row times that image's own
// pitch; pair and group layouts leave columns past the last whole pair or group untouched.
#include <array>

#include "qbv_color_internal.h"
#include "qbv_internal.h"

using namespace qbv_color;

namespace {

// Walks images row by row and passes single pixels, pairs or 2 x 2 blocks to the shared
// fixed-point arithmetic. The packed 4:2:2 layouts share two loops steered by a byte-order table,
// the two-plane layouts share two steered by flags, and the other layouts have loops of their own.
// Two chroma rules coexist: packed 4:2:2 and three-plane subsampled layouts average clamped bytes,
// while two-plane layouts and Y8U4V4 average unrounded values, and the results can differ by one.
// No state is kept between calls, and the caller must supply buffers large enough for the given
// size and pitches.
inline const uint8_t *Row(const uint8_t *base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }
// The offset is computed in ptrdiff_t, so where pointers are 64-bit a large row times pitch does
// not overflow 32 bits.
inline uint8_t *Row(uint8_t *base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }

// Reverses the byte order for FromRgb, which takes red first while p starts with blue.
inline Yuv FromBgr(const uint8_t *p) { return FromRgb(p[2], p[1], p[0]); }
inline void PutBgr(uint8_t *p, const Rgb &c) {
  p[0] = static_cast<uint8_t>(c.b);
  p[1] = static_cast<uint8_t>(c.g);
  p[2] = static_cast<uint8_t>(c.r);
}
// Narrows without clamping, so the value must already lie in 0..255. That holds here because the
// colour helpers clamp chroma and RGB, luma peaks at 255 and an average of bytes is still a byte.
inline uint8_t B(int32_t v) { return static_cast<uint8_t>(v); }

// Byte positions of Y0, Y1, U and V inside one 4-byte pair of a packed 4:2:2 layout.
struct PairOrder {
  // Initialisers follow this order, not the order in memory: {2, 0, 3, 1} puts Y1 at byte 0, V at
  // 1, Y0 at 2 and U at 3.
  int y0, y1, u, v;
};
constexpr PairOrder kYUYV{0, 2, 1, 3};
constexpr PairOrder kUYVY{1, 3, 0, 2};
constexpr PairOrder kY1VY0U{2, 0, 3, 1};
constexpr PairOrder kYYUV{0, 1, 2, 3};

void BgrToPacked422(const PairOrder &o, const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w,
                    int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    // w / 2 rounds down, so w = 9 gives four pairs and the ninth column is left as it was.
    for (int32_t k = 0; k < w / 2; ++k) {
      // Both pixels are converted before q is written. As 4 output bytes replace 6 input bytes,
      // the forward order also works in place when both images start together and dp <= sp.
      const Yuv a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
      uint8_t *q = d + 4 * k;
      q[o.y0] = B(a.y);
      q[o.y1] = B(b.y);
      // Averages the clamped bytes and rounds halves up: 95 and 98 give 194 >> 1 = 97.
      q[o.u] = B((a.u + b.u + 1) >> 1);
      q[o.v] = B((a.v + b.v + 1) >> 1);
    }
  }
}

// Runs from the last row and the last pair backwards, so a BGR result laid over its own 2-byte
// source (same start, pitch 3/2 as large) never overwrites bytes still to be read.
void Packed422ToBgr(const PairOrder &o, const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w,
                    int32_t h) {
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    // With both images at the same start and dp >= sp, pair k is written at or after its source
    // position, while the pairs still to come lie before it. Running forwards would destroy them:
    // pair 0 writes bytes 0 to 5, and pair 1 is read from bytes 4 to 7.
    for (int32_t k = w / 2 - 1; k >= 0; --k) {
      const uint8_t *q = s + 4 * k;
      // All four bytes are copied out first because the writes below can cover them; in place, the
      // first pair of the first row overlaps its own source.
      const int32_t y0 = q[o.y0], y1 = q[o.y1], u = q[o.u], v = q[o.v];
      PutBgr(d + 6 * k + 3, ToRgb(y1, u, v));
      PutBgr(d + 6 * k, ToRgb(y0, u, v));
    }
  }
}

// Two-plane 4:2:x from BGR with chroma from the unrounded sums; `vu` puts V first.
void BgrToSemiPlanar(bool half_height, bool vu, const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp,
                     int32_t w, int32_t h) {
  const int32_t pairs = w / 2;
  // Full height: each luma row has its own chroma row, and a chroma row holds one interleaved U, V
  // couple per pixel pair.
  if (!half_height) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *s = Row(src, sp, y);
      uint8_t *luma = Row(dst[0], dp[0], y);
      uint8_t *chroma = Row(dst[1], dp[1], y);
      for (int32_t k = 0; k < pairs; ++k) {
        const Yuv a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
        luma[2 * k] = B(a.y);
        luma[2 * k + 1] = B(b.y);
        // Rounds once, after adding, and clamps last; averaging a.u and b.u instead could shift
        // the result by one.
        const int32_t u = PairChromaUnrounded(a.uq, b.uq), v = PairChromaUnrounded(a.vq, b.vq);
        chroma[2 * k] = B(vu ? v : u);
        chroma[2 * k + 1] = B(vu ? u : v);
      }
    }
    return;
  }
  // An odd last row gets neither luma nor chroma: h = 5 writes luma rows 0 to 3 and chroma rows 0
  // and 1.
  for (int32_t j = 0; j < h / 2; ++j) {
    const uint8_t *s0 = Row(src, sp, 2 * j), *s1 = Row(src, sp, 2 * j + 1);
    uint8_t *l0 = Row(dst[0], dp[0], 2 * j), *l1 = Row(dst[0], dp[0], 2 * j + 1);
    uint8_t *chroma = Row(dst[1], dp[1], j);
    for (int32_t k = 0; k < pairs; ++k) {
      // a and b are the upper pixels of the 2 x 2 block, c and d the lower ones; each keeps its
      // own luma, and all four share one U and V.
      const Yuv a = FromBgr(s0 + 6 * k), b = FromBgr(s0 + 6 * k + 3);
      const Yuv c = FromBgr(s1 + 6 * k), d = FromBgr(s1 + 6 * k + 3);
      l0[2 * k] = B(a.y);
      l0[2 * k + 1] = B(b.y);
      l1[2 * k] = B(c.y);
      l1[2 * k + 1] = B(d.y);
      const int32_t u = QuadChromaUnrounded(a.uq, b.uq, c.uq, d.uq);
      const int32_t v = QuadChromaUnrounded(a.vq, b.vq, c.vq, d.vq);
      chroma[2 * k] = B(vu ? v : u);
      chroma[2 * k + 1] = B(vu ? u : v);
    }
  }
}

void SemiPlanarToBgr(bool half_height, bool vu, uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp,
                     int32_t w, int32_t h) {
  // Rounds down to whole row pairs, so h = 5 converts four rows and leaves the fifth output row
  // untouched.
  const int32_t rows = half_height ? h / 2 * 2 : h;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *luma = Row(src[0], sp[0], y);
    // At half height, luma rows 2 and 3 both read chroma row 1.
    const uint8_t *chroma = Row(src[1], sp[1], half_height ? y / 2 : y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t k = 0; k < w / 2; ++k) {
      // The flag swaps the two offsets: with `vu` set, V is the first byte of the couple and U the
      // second. It must match the flag used for writing.
      const int32_t u = chroma[2 * k + (vu ? 1 : 0)], v = chroma[2 * k + (vu ? 0 : 1)];
      PutBgr(d + 6 * k, ToRgb(luma[2 * k], u, v));
      PutBgr(d + 6 * k + 3, ToRgb(luma[2 * k + 1], u, v));
    }
  }
}

// Reciprocals floor(2^25 / R), 0 for R = 0: (G * t[R] + (t[R] >> 9)) >> 17 is floor(256 G / R)
// for every 0 <= G < R <= 255.
constexpr std::array<uint32_t, 256> MakeReciprocals() {
  std::array<uint32_t, 256> t{};
  // Starts at 1 to avoid dividing by zero; entry 0 keeps the zero from the initialiser.
  for (uint32_t r = 1; r < 256; ++r) t[r] = (1u << 25) / r;
  return t;
}
// Built at compile time. The products fit in 32 bits, since G < R keeps G * t[R] below 2^25.
constexpr std::array<uint32_t, 256> kReciprocal = MakeReciprocals();

#if QBV_HAS_HUE
inline uint8_t HueByTable(int32_t y, int32_t u, int32_t v) {
  const Rgb c = ToRgb(y, u, v);
  // Besides marking pixels without a hue, this secures the range in which the table is exact: R is
  // at least 1 and G is below R. The table result peaks at 254, so 255 stays unambiguous.
  if (c.r <= c.g) return 255;
  const uint32_t t = kReciprocal[c.r];
  // The added t >> 9 makes up for the reciprocal being rounded down. For G = 3, R = 6, t is
  // 5592405 and 3 * t = 16777215, which alone shifts down to 127; adding 10922 gives the exact
  // 128.
  return B((static_cast<uint32_t>(c.g) * t + (t >> 9)) >> 17);
}
#endif

}  // namespace

void qbvBGRIMG2YUV(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) {
      // The pixel is fully converted before its three bytes are written, so source and destination
      // may be the same image with equal pitch.
      const Yuv c = FromBgr(s + 3 * x);
      d[3 * x] = B(c.y);
      d[3 * x + 1] = B(c.u);
      d[3 * x + 2] = B(c.v);
    }
  }
}

void qbvYUVIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) PutBgr(d + 3 * x, ToRgb(s[3 * x], s[3 * x + 1], s[3 * x + 2]));
  }
}

// Luma of B, G, R pixels with blue weighted 3736 and red 9798, as in every other converter.
void qbvBGRIMG2Y(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) d[x] = B(LumaOf(LumaQ15(s[3 * x + 2], s[3 * x + 1], s[3 * x])));
  }
}

void qbvBGRIMG2RGB(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) {
      // Copying the three bytes first lets the swap run in place when both pitches are equal.
      const uint8_t first = s[3 * x], middle = s[3 * x + 1], last = s[3 * x + 2];
      d[3 * x] = last;
      d[3 * x + 1] = middle;
      d[3 * x + 2] = first;
    }
  }
}

void qbvRGBIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  // Exchanging the outer bytes is its own inverse, so one loop serves both directions.
  qbvBGRIMG2RGB(src, sp, dst, dp, w, h);
}

// The packed 4:2:2 entry points differ just in the byte order they pass on; both directions of a
// layout must name the same constant.
void qbvBGRIMG2YUYV(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { BgrToPacked422(kYUYV, s, sp, d, dp, w, h); }
void qbvYUYVIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { Packed422ToBgr(kYUYV, s, sp, d, dp, w, h); }
void qbvBGRIMG2UYVY(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { BgrToPacked422(kUYVY, s, sp, d, dp, w, h); }
void qbvUYVYIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { Packed422ToBgr(kUYVY, s, sp, d, dp, w, h); }
void qbvBGRIMG2Y1VY0U(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { BgrToPacked422(kY1VY0U, s, sp, d, dp, w, h); }
void qbvY1VY0UIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { Packed422ToBgr(kY1VY0U, s, sp, d, dp, w, h); }
void qbvBGRIMG2YYUV(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { BgrToPacked422(kYYUV, s, sp, d, dp, w, h); }
void qbvYYUVIMG2BGR(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { Packed422ToBgr(kYYUV, s, sp, d, dp, w, h); }

void qbvBGRIMG2Y8U4V4(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    // A group is 8 pixels, 24 BGR bytes in and 16 bytes out: eight Y, four U, four V. With w = 20
    // two groups are written and columns 16 to 19 are skipped.
    for (int32_t g = 0; g < w / 8; ++g) {
      uint8_t *q = d + 16 * g;
      for (int32_t j = 0; j < 4; ++j) {
        const Yuv a = FromBgr(s + 24 * g + 6 * j), b = FromBgr(s + 24 * g + 6 * j + 3);
        q[2 * j] = B(a.y);
        q[2 * j + 1] = B(b.y);
        q[8 + j] = B(PairChromaUnrounded(a.uq, b.uq));
        q[12 + j] = B(PairChromaUnrounded(a.vq, b.vq));
      }
    }
  }
}

void qbvY8U4V4IMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t g = 0; g < w / 8; ++g) {
      const uint8_t *q = s + 16 * g;
      // i / 2 gives both pixels of a pair the same chroma: pixels 6 and 7 read U from q[11] and V
      // from q[15].
      for (int32_t i = 0; i < 8; ++i) PutBgr(d + 24 * g + 3 * i, ToRgb(q[i], q[8 + i / 2], q[12 + i / 2]));
    }
  }
}

// The first flag selects half-height chroma and the second V before U: 422LP is (false, false),
// 420LP (true, false) and 420VU (true, true).
void qbvBGRIMG2YUV422LP(const uint8_t *s, int32_t sp, uint8_t *const *d, const int32_t *dp, int32_t w, int32_t h) { BgrToSemiPlanar(false, false, s, sp, d, dp, w, h); }
void qbvYUV422LPIMG2BGR(uint8_t *const *s, const int32_t *sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { SemiPlanarToBgr(false, false, s, sp, d, dp, w, h); }
void qbvBGRIMG2YUV420LP(const uint8_t *s, int32_t sp, uint8_t *const *d, const int32_t *dp, int32_t w, int32_t h) { BgrToSemiPlanar(true, false, s, sp, d, dp, w, h); }
void qbvYUV420LPIMG2BGR(uint8_t *const *s, const int32_t *sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { SemiPlanarToBgr(true, false, s, sp, d, dp, w, h); }
void qbvBGRIMG2YUV420VU(const uint8_t *s, int32_t sp, uint8_t *const *d, const int32_t *dp, int32_t w, int32_t h) { BgrToSemiPlanar(true, true, s, sp, d, dp, w, h); }
void qbvYUV420VUIMG2BGR(uint8_t *const *s, const int32_t *sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) { SemiPlanarToBgr(true, true, s, sp, d, dp, w, h); }

// Odd widths leave the last column alone, as the other pair layouts do.
void qbvBGRIMG2YUV422Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *l = Row(dst[0], dp[0], y), *u = Row(dst[1], dp[1], y), *v = Row(dst[2], dp[2], y);
    for (int32_t k = 0; k < w / 2; ++k) {
      const Yuv a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
      l[2 * k] = B(a.y);
      l[2 * k + 1] = B(b.y);
      // Averages clamped bytes like the packed layouts, so these bytes can differ by one from
      // those of the two-plane 4:2:2 form.
      u[k] = B((a.u + b.u + 1) >> 1);
      v[k] = B((a.v + b.v + 1) >> 1);
    }
  }
}

void qbvYUV422PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *l = Row(src[0], sp[0], y), *u = Row(src[1], sp[1], y), *v = Row(src[2], sp[2], y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t k = 0; k < w / 2; ++k) {
      PutBgr(d + 6 * k, ToRgb(l[2 * k], u[k], v[k]));
      PutBgr(d + 6 * k + 3, ToRgb(l[2 * k + 1], u[k], v[k]));
    }
  }
}

void qbvBGRIMG2YUV444Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *l = Row(dst[0], dp[0], y), *u = Row(dst[1], dp[1], y), *v = Row(dst[2], dp[2], y);
    // Without shared chroma there are no pairs to complete, so odd widths and heights are
    // converted in full.
    for (int32_t x = 0; x < w; ++x) {
      const Yuv c = FromBgr(s + 3 * x);
      l[x] = B(c.y);
      u[x] = B(c.u);
      v[x] = B(c.v);
    }
  }
}

void qbvYUV444PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *l = Row(src[0], sp[0], y), *u = Row(src[1], sp[1], y), *v = Row(src[2], sp[2], y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) PutBgr(d + 3 * x, ToRgb(l[x], u[x], v[x]));
  }
}

void qbvBGRIMG2YUV420Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h) {
  for (int32_t j = 0; j < h / 2; ++j) {
    const uint8_t *s0 = Row(src, sp, 2 * j), *s1 = Row(src, sp, 2 * j + 1);
    uint8_t *l0 = Row(dst[0], dp[0], 2 * j), *l1 = Row(dst[0], dp[0], 2 * j + 1);
    uint8_t *u = Row(dst[1], dp[1], j), *v = Row(dst[2], dp[2], j);
    for (int32_t k = 0; k < w / 2; ++k) {
      const Yuv a = FromBgr(s0 + 6 * k), b = FromBgr(s0 + 6 * k + 3);
      const Yuv c = FromBgr(s1 + 6 * k), d = FromBgr(s1 + 6 * k + 3);
      l0[2 * k] = B(a.y);
      l0[2 * k + 1] = B(b.y);
      l1[2 * k] = B(c.y);
      l1[2 * k + 1] = B(d.y);
      // Rounds the average of four clamped bytes, with 2 as the half: 10, 11, 11 and 11 give 45 >>
      // 2 = 11.
      u[k] = B((a.u + b.u + c.u + d.u + 2) >> 2);
      v[k] = B((a.v + b.v + c.v + d.v + 2) >> 2);
    }
  }
}

void qbvYUV420PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  // Stops at the last whole row pair, matching the writer, which stores no chroma for an odd last
  // row.
  for (int32_t y = 0; y < h / 2 * 2; ++y) {
    const uint8_t *l = Row(src[0], sp[0], y), *u = Row(src[1], sp[1], y / 2), *v = Row(src[2], sp[2], y / 2);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t k = 0; k < w / 2; ++k) {
      PutBgr(d + 6 * k, ToRgb(l[2 * k], u[k], v[k]));
      PutBgr(d + 6 * k + 3, ToRgb(l[2 * k + 1], u[k], v[k]));
    }
  }
}

#if QBV_HAS_HUE
void qbvYUVIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t x = 0; x < w; ++x) d[x] = HueByTable(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
  }
}

void qbvYUYVIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t k = 0; k < w / 2; ++k) {
      const uint8_t *q = s + 4 * k;
      // Both pixels take U from q[1] and V from q[3] but keep their own Y, so their hues can still
      // differ.
      d[2 * k] = HueByTable(q[0], q[1], q[3]);
      d[2 * k + 1] = HueByTable(q[2], q[1], q[3]);
    }
  }
}

void qbvY1VY0UIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = Row(src, sp, y);
    uint8_t *d = Row(dst, dp, y);
    for (int32_t k = 0; k < w / 2; ++k) {
      const uint8_t *q = s + 4 * k;
      // q[2] holds the left pixel's Y in this order and q[0] the right one's. The dividing
      // function gives the same values as the table form, which is exact for the R > G that
      // reaches it.
      d[2 * k] = qbvYUV2Hue(q[2], q[3], q[1]);
      d[2 * k + 1] = qbvYUV2Hue(q[0], q[3], q[1]);
    }
  }
}
#endif
