// Pyramid kernels: reduce, expand, analysis and synthesis, per pixel and word-wise, and their
// forms in level coordinates and between bordered blocks.
//
// The word-wise forms are 32-bit SWAR in plain C: two 16-bit lanes per word (mask 0x00FF00FF)
// for sums and saturation, four byte lanes for the truncating means of the expand. Words are
// read and written with memcpy, so any address works; bytes are little-endian within a word.
#include "vs31_pyramid_kernels.h"

#include <algorithm>
#include <cstring>

#include "vs31_base.h"

// Halves an 8-bit plane with a 1 2 1 filter, expands a half-size plane by linear interpolation,
// and subtracts or adds that expansion in place to make or undo signed detail bytes. For reduce
// and expand, a call on bordered blocks becomes rectangles in level coordinates, then offsets from
// a kernel origin, then a format check in front of the word-wise form. The word-wise forms leave
// the edges to per-pixel helpers and use words only where neighbours need no clamping. Analysis
// and synthesis must keep using the same truncating expansion, since one subtracts what the other
// adds back.
VS31_BEGIN

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word-wise kernels assume little-endian words");

namespace {

// Masking a loaded word keeps bytes 0 and 2, the columns c and c + 2; shifting right by 8 first
// gives c + 1 and c + 3. Each lane then has eight spare bits, so sums do not carry into the
// neighbouring lane.
constexpr uint32_t kLanes = 0x00FF00FFu;

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// The row index is widened before the multiplication, so a large y times pitch does not overflow
// 32 bits, and negative values step backwards correctly.
inline const uint8_t *Row(const uint8_t *base, int32_t pitch, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * pitch;
}
inline uint8_t *Row(uint8_t *base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }

inline uint8_t SatU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// The signed result is kept as its two's complement byte: -3 is stored as 0xFD. Differences
// outside [-128, 127] are clipped, so 200 - 20 is stored as 127 and synthesis then gives 147, not
// 200.
inline uint8_t SatI8Bits(int32_t v) { return static_cast<uint8_t>(static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v))); }

// Per-byte floor((x + y) / 2).
inline uint32_t AvgBytes(uint32_t x, uint32_t y) { return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1); }
// Bytes 0 and 1 of x to bytes 0 and 2.
inline uint32_t Spread(uint32_t x) { return (x & 0xFFu) | ((x & 0xFF00u) << 8); }

// Lanes t of two 16-bit values in [0, 511]: t < 128 gives `under`, t >= 384 `over`, else the
// low byte of t ^ flip.
inline uint32_t ClampLanes(uint32_t t, uint32_t flip, uint32_t under, uint32_t over) {
  // Bits 8 and 7 sort the lane into quarters of 128: neither set is below 128, both set is 384 or
  // more. For example 200 has only bit 7 and 300 only bit 8, so both pass through, while 400 has
  // both and is replaced.
  const uint32_t b8 = (t >> 8) & 0x00010001u, b7 = (t >> 7) & 0x00010001u;
  // Each flag is 0 or 1 in its own lane, so multiplying by 0xFF widens it to a byte mask without a
  // carry between lanes.
  const uint32_t mu = (~(b8 | b7) & 0x00010001u) * 0xFFu, mo = (b8 & b7) * 0xFFu;
  return (((t ^ flip) & kLanes) & ~(mu | mo)) | (mu & under) | (mo & over);
}

// A rectangle [x0, x1) x [y0, y1) computed by `pixels` (per pixel) except the interior
// [xa, xb) x [ya, yb), which `words` computes. An empty interior leaves everything to `pixels`.
template <typename Pixels, typename Words>
void Split(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t xa, int32_t xb, int32_t ya, int32_t yb,
           Pixels pixels, Words words) {
  // The five pieces cover each pixel exactly once. The in-place passes depend on that: a pixel
  // handled twice would have the expansion subtracted or added twice.
  if (x0 >= x1 || y0 >= y1) return;
  // The interior is clipped to the rectangle first, so callers may pass rounded bounds that fall
  // outside it.
  xa = std::max(xa, x0), xb = std::min(xb, x1), ya = std::max(ya, y0), yb = std::min(yb, y1);
  if (xa >= xb || ya >= yb) {
    pixels(x0, x1, y0, y1);
    return;
  }
  // The strips around the interior may be empty, so `pixels` has to accept ranges with equal ends.
  pixels(x0, x1, y0, ya);
  pixels(x0, xa, ya, yb);
  words(xa, xb, ya, yb);
  pixels(xb, x1, ya, yb);
  pixels(x0, x1, yb, y1);
}

// --- Reduce ------------------------------------------------------------------------------------

void ReducePixels(const uint8_t *fine, int32_t fp, int32_t fw, int32_t fh, int32_t x1, int32_t y1, uint8_t *coarse,
                  int32_t cp, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  // The end edges are judged against x1 and y1 of the whole output, not against xs..xe and ys..ye,
  // so a strip cut from the rectangle gets the same weights as a full pass. With fh = 5 and y1 =
  // 3, 6 > 5 marks row 2 as an edge row.
  const bool row_edge = 2 * y1 > fh, col_edge = 2 * x1 > fw;
  for (int32_t y = ys; y < ye; ++y) {
    int32_t rows[3], rw[3], nr, rs;
    if (y == 0) {
      // The first row has no row above it, so it is the mean of fine rows 0 and 1; a fine plane
      // one row high uses row 0 twice. `rs` is the base-2 logarithm of the weight sum.
      rows[0] = 0, rows[1] = std::min(1, fh - 1), rw[0] = rw[1] = 1, nr = 2, rs = 1;
    } else if (row_edge && y == y1 - 1) {
      // The last coarse row over an odd fine height has no row below its centre: with fh = 5, row
      // 2 averages fine rows 3 and 4 with equal weights.
      rows[0] = 2 * y - 1, rows[1] = std::min(2 * y, fh - 1), rw[0] = rw[1] = 1, nr = 2, rs = 1;
    } else {
      rows[0] = 2 * y - 1, rows[1] = 2 * y, rows[2] = std::min(2 * y + 1, fh - 1);
      rw[0] = 1, rw[1] = 2, rw[2] = 1, nr = 3, rs = 2;
    }
    uint8_t *out = Row(coarse, cp, y);
    for (int32_t x = xs; x < xe; ++x) {
      int32_t cols[3], cw[3], nc, cs;
      if (x == 0) {
        cols[0] = 0, cols[1] = std::min(1, fw - 1), cw[0] = cw[1] = 1, nc = 2, cs = 1;
      } else if (col_edge && x == x1 - 1) {
        cols[0] = 2 * x - 1, cols[1] = std::min(2 * x, fw - 1), cw[0] = cw[1] = 1, nc = 2, cs = 1;
      } else {
        cols[0] = 2 * x - 1, cols[1] = 2 * x, cols[2] = std::min(2 * x + 1, fw - 1);
        cw[0] = 1, cw[1] = 2, cw[2] = 1, nc = 3, cs = 2;
      }
      int32_t sum = 0;
      for (int32_t r = 0; r < nr; ++r) {
        const uint8_t *src = Row(fine, fp, rows[r]);
        int32_t h = 0;
        for (int32_t c = 0; c < nc; ++c) h += cw[c] * src[cols[c]];
        sum += rw[r] * h;
      }
      const int32_t shift = rs + cs;
      // Half the divisor is added before the shift, so the mean rounds to nearest: + 2 >> 2 in a
      // corner, + 4 >> 3 along a side, + 8 >> 4 inside.
      out[x] = static_cast<uint8_t>((sum + (1 << (shift - 1))) >> shift);
    }
  }
}

// Interior: full 1 2 1 kernels both ways, xs and xe multiples of 4 apart.
void ReduceWords(const uint8_t *fine, int32_t fp, uint8_t *coarse, int32_t cp, int32_t xs, int32_t xe, int32_t ys,
                 int32_t ye) {
  for (int32_t y = ys; y < ye; ++y) {
    // Row 2y - 1 and column 2xs - 1 are read without clamping, so ys and xs must be at least 1,
    // and row 2y + 1 must exist for the last y.
    const uint8_t *r0 = Row(fine, fp, 2 * y - 1), *r1 = r0 + fp, *r2 = r1 + fp;
    uint8_t *out = Row(coarse, cp, y);
    // Vertical sums of the odd fine column left of the group: v(2x - 1).
    uint32_t left = uint32_t{r0[2 * xs - 1]} + 2u * r1[2 * xs - 1] + r2[2 * xs - 1];
    // Four outputs use fine columns 2x - 1 to 2x + 7: eight from the two loaded words and the
    // first from `left`.
    for (int32_t x = xs; x < xe; x += 4) {
      const int32_t c = 2 * x;
      const uint32_t a0 = Load32(r0 + c), a1 = Load32(r1 + c), a2 = Load32(r2 + c);
      const uint32_t b0 = Load32(r0 + c + 4), b1 = Load32(r1 + c + 4), b2 = Load32(r2 + c + 4);
      // Lanes of vertical 1 2 1 sums (at most 1020): even and odd fine columns.
      const uint32_t ae = (a0 & kLanes) + 2 * (a1 & kLanes) + (a2 & kLanes);
      const uint32_t ao = ((a0 >> 8) & kLanes) + 2 * ((a1 >> 8) & kLanes) + ((a2 >> 8) & kLanes);
      const uint32_t be = (b0 & kLanes) + 2 * (b1 & kLanes) + (b2 & kLanes);
      const uint32_t bo = ((b0 >> 8) & kLanes) + 2 * ((b1 >> 8) & kLanes) + ((b2 >> 8) & kLanes);
      // Horizontal 1 2 1 over v(2x - 1), v(2x), v(2x + 1): at most 4088 per lane.
      const uint32_t sa = ((ao << 16) | left) + 2 * ae + ao + 0x00080008u;
      // The odd column before each even one comes from the same word or the one before it: the
      // upper lane of `ao` is v(2x + 3), the left neighbour of v(2x + 4).
      const uint32_t sb = ((bo << 16) | (ao >> 16)) + 2 * be + bo + 0x00080008u;
      // The upper lane of `bo` is v(2x + 7), which is v(2x - 1) for the next group. The loop must
      // therefore run left to right without gaps.
      left = bo >> 16;
      // The shift moves low bits of the upper lane into the top of the lower one; the mask removes
      // them. The largest lane, 4088, becomes 255, so no saturation is needed.
      const uint32_t ra = (sa >> 4) & kLanes, rb = (sb >> 4) & kLanes;
      // Packs the four lane values into consecutive bytes: `ra` gives outputs x and x + 1, `rb`
      // gives x + 2 and x + 3.
      Store32(out + x, (ra & 0xFFu) | ((ra >> 8) & 0xFF00u) | ((rb & 0xFFu) << 16) | ((rb << 8) & 0xFF000000u));
    }
  }
}

// --- Expansion values ----------------------------------------------------------------------------

struct Coarse {
  // Points at the coarse pixel under fine position (0, 0); `at` does no bounds check, so indices
  // have to be clamped beforehand.
  const uint8_t *data;
  int32_t pitch, width, height;
  uint8_t at(int32_t i, int32_t j) const { return data[static_cast<ptrdiff_t>(j) * pitch + i]; }
};

// Expansion at fine (X, Y) with neighbours clamped to the coarse block; rounded or truncated.
template <bool kRound>
inline int32_t Expansion(const Coarse &s, int32_t X, int32_t Y) {
  // Fine positions past twice the coarse size fall back to the last coarse column or row, and a
  // missing right or lower neighbour is replaced by the pixel itself.
  const int32_t i = std::min(X >> 1, s.width - 1), j = std::min(Y >> 1, s.height - 1);
  const int32_t i1 = std::min(i + 1, s.width - 1), j1 = std::min(j + 1, s.height - 1);
  const int32_t a = s.at(i, j);
  const bool ox = X & 1, oy = Y & 1;
  if (!ox && !oy) return a;
  if (ox && !oy) return (a + s.at(i1, j) + (kRound ? 1 : 0)) >> 1;
  if (!ox) return (a + s.at(i, j1) + (kRound ? 1 : 0)) >> 1;
  if (kRound) return (a + s.at(i1, j) + s.at(i, j1) + s.at(i1, j1) + 2) >> 2;
  // The vertical means are truncated first, then their mean, and this order must match
  // `DetailWords`. For the columns (1, 2) and (2, 2) it gives 1 and 2, then 1, where the rounded
  // form gives 9 >> 2 = 2.
  return (((a + s.at(i, j1)) >> 1) + ((s.at(i1, j) + s.at(i1, j1)) >> 1)) >> 1;
}

// Word-wise interiors need the right and lower coarse neighbours: groups of `group` fine columns
// end at most at 2 x coarse width - 2, row pairs at 2 x coarse height - 2.
inline int32_t WordColumnsEnd(int32_t x1, int32_t cw, int32_t group) { return std::min(x1, 2 * cw - 2) & ~(group - 1); }
// A row pair at Y reads coarse rows Y / 2 and Y / 2 + 1, so its end must not pass 2 ch - 2. With
// ch = 10 and y1 = 20 the word rows end at 18.
inline int32_t WordRowsEnd(int32_t y1, int32_t ch) { return std::min(y1, 2 * ch - 2) & ~1; }

// --- Expand --------------------------------------------------------------------------------------

void ExpandPixels(uint8_t *fine, int32_t fp, const Coarse &s, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int32_t Y = ys; Y < ye; ++Y) {
    uint8_t *out = Row(fine, fp, Y);
    for (int32_t X = xs; X < xe; ++X) out[X] = static_cast<uint8_t>(Expansion<true>(s, X, Y));
  }
}

// Groups of eight fine columns (xs, xe multiples of 8) over row pairs (ys even).
void ExpandWords(uint8_t *fine, int32_t fp, const Coarse &s, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  // Each pair shares coarse rows j and j + 1: the even fine row lies on row j, the odd one halfway
  // between them.
  for (int32_t Y = ys; Y + 1 < ye; Y += 2) {
    const uint8_t *rj = Row(s.data, s.pitch, Y >> 1), *rj1 = rj + s.pitch;
    uint8_t *o0 = Row(fine, fp, Y), *o1 = o0 + fp;
    for (int32_t X = xs; X < xe; X += 8) {
      const int32_t i = X >> 1;
      // The second load of each row starts one byte later, so byte k of `a1` is the right
      // neighbour of byte k of `a`. Together they read coarse columns i to i + 4.
      const uint32_t a = Load32(rj + i), a1 = Load32(rj + i + 1), b = Load32(rj1 + i), b1 = Load32(rj1 + i + 1);
      const uint32_t h = AvgBytes(a, a1);
      // `c` averages two vertical means, first for the column itself and then for its right
      // neighbour, each step truncating.
      const uint32_t v = AvgBytes(a, b), c = AvgBytes(v, AvgBytes(a1, b1));
      // Interleaves the values: coarse pixels go to even fine columns and the horizontal means to
      // the odd ones. The low halves fill columns X to X + 3, the high halves X + 4 to X + 7.
      Store32(o0 + X, Spread(a) | (Spread(h) << 8));
      Store32(o0 + X + 4, Spread(a >> 16) | (Spread(h >> 16) << 8));
      Store32(o1 + X, Spread(v) | (Spread(c) << 8));
      Store32(o1 + X + 4, Spread(v >> 16) | (Spread(c >> 16) << 8));
    }
  }
}

// --- Analysis and synthesis ----------------------------------------------------------------------

void AnalysisPixels(uint8_t *fine, int32_t fp, const Coarse &s, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int32_t Y = ys; Y < ye; ++Y) {
    uint8_t *row = Row(fine, fp, Y);
    for (int32_t X = xs; X < xe; ++X) row[X] = SatI8Bits(row[X] - Expansion<false>(s, X, Y));
  }
}

// The stored byte is read back as signed before the truncated expansion is added, and the sum is
// clipped to [0, 255].
void SynthesisPixels(uint8_t *detail, int32_t dp, const Coarse &s, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int32_t Y = ys; Y < ye; ++Y) {
    uint8_t *row = Row(detail, dp, Y);
    for (int32_t X = xs; X < xe; ++X) row[X] = SatU8(static_cast<int8_t>(row[X]) + Expansion<false>(s, X, Y));
  }
}

// Detail or rebuilt lanes from fine (or detail) lanes w and expansion lanes e.
template <bool kAnalysis>
inline uint32_t DetailLanes(uint32_t w, uint32_t e) {
  // Since w is at most 255, the OR adds 256 to each lane, which keeps the subtraction from
  // borrowing across lanes. With fine 10 and expansion 13, t is 253 = 0xFD, the byte for -3.
  if (kAnalysis) {
    // fine - e + 256 in [1, 511]; its low byte is the signed difference.
    const uint32_t t = (w | 0x01000100u) - e;
    // Lanes in [128, 383] need no saturation: t + 128 then has bit 8 set and bit 9 clear.
    if (((t + 0x00800080u) & 0x03000300u) == 0x01000100u) return t & kLanes;
    // Reached when at least one lane needs clipping: below -128 it becomes 0x80, above 127 it
    // becomes 0x7F, and a lane in range keeps its low byte.
    return ClampLanes(t, 0, 0x00800080u, 0x007F007Fu);
  }
  // detail + 128 + e in [0, 510]; minus 128 (low byte of t ^ 0x80) is the sum.
  const uint32_t t = (w ^ 0x00800080u) + e;
  // For detail 0xFD (-3) and expansion 10, t is 125 + 10 = 135, and flipping bit 7 gives 7.
  if (((t + 0x00800080u) & 0x03000300u) == 0x01000100u) return (t ^ 0x00800080u) & kLanes;
  // Here t < 128 means a negative sum, stored as 0, and t >= 384 a sum above 255, stored as 255.
  return ClampLanes(t, 0x00800080u, 0, kLanes);
}

// Groups of four fine columns (xs, xe multiples of 4) over row pairs (ys even).
template <bool kAnalysis>
void DetailWords(uint8_t *fine, int32_t fp, const Coarse &s, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int32_t Y = ys; Y + 1 < ye; Y += 2) {
    const uint8_t *rj = Row(s.data, s.pitch, Y >> 1), *rj1 = rj + s.pitch;
    uint8_t *f0 = Row(fine, fp, Y), *f1 = f0 + fp;
    // s(i) of both rows, carried from group to group.
    uint32_t ca = rj[xs >> 1], cb = rj1[xs >> 1];
    // X must be even for byte 0 of each word to lie over coarse pixel s(i); starting at multiples
    // of 4 ensures it.
    for (int32_t X = xs; X < xe; X += 4) {
      const int32_t i = X >> 1;
      const uint32_t pa1 = rj[i + 1], pa2 = rj[i + 2], pb1 = rj1[i + 1], pb2 = rj1[i + 2];
      // Lanes (s(i), s(i + 1)) and (s(i + 1), s(i + 2)) of rows j and j + 1.
      const uint32_t a0 = ca | (pa1 << 16), a1 = pa1 | (pa2 << 16), b0 = cb | (pb1 << 16), b1 = pb1 | (pb2 << 16);
      // s(i + 2) is the first coarse pixel of the next group, so each step reads only two new
      // pixels per row.
      ca = pa2, cb = pb2;
      // Even row: s and the truncated horizontal mean; odd row: vertical means and their mean.
      const uint32_t even_o = ((a0 + a1) >> 1) & kLanes;
      // The mask drops the bit that the shift carries from the upper lane into the lower one.
      const uint32_t v0 = ((a0 + b0) >> 1) & kLanes, v1 = ((a1 + b1) >> 1) & kLanes;
      // Vertical means first, then their mean, as in the truncating per-pixel expansion; otherwise
      // results would depend on whether a pixel falls in the interior or at an edge.
      const uint32_t odd_o = ((v0 + v1) >> 1) & kLanes;
      const uint32_t w0 = Load32(f0 + X), w1 = Load32(f1 + X);
      // Even and odd columns are handled as separate lane pairs and merged again, and the row is
      // overwritten in place.
      Store32(f0 + X, DetailLanes<kAnalysis>(w0 & kLanes, a0) | (DetailLanes<kAnalysis>((w0 >> 8) & kLanes, even_o) << 8));
      Store32(f1 + X, DetailLanes<kAnalysis>(w1 & kLanes, v0) | (DetailLanes<kAnalysis>((w1 >> 8) & kLanes, odd_o) << 8));
    }
  }
}

// Rows [y0, y1) of a detail pass; when y1 is twice the coarse height the last row copies the row
// above instead of being computed.
template <typename Run>
void DetailRows(uint8_t *fine, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t ch, Run run) {
  if (x0 >= x1 || y0 >= y1) return;
  // With ch = 4 and y1 = 8, `run` stops at row 7 and row 7 is copied from row 6. If y0 is already
  // 7, the row above is outside the range, so row 7 is computed instead.
  const bool copy = y1 == 2 * ch && y1 - 1 > y0;
  run(copy ? y1 - 1 : y1);
  // The copy must follow `run`, because it takes the finished values of the row above, not its
  // input.
  if (copy) std::memcpy(Row(fine, fp, y1 - 1) + x0, Row(fine, fp, y1 - 2) + x0, static_cast<size_t>(x1 - x0));
}

}  // namespace

// --- Reduce --------------------------------------------------------------------------------------

void VS31ReduceBlock_U8_C(const uint8_t *fine, int32_t fine_pitch, int32_t fine_width, int32_t fine_height,
                          int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  if (x0 >= x1 || y0 >= y1 || fine_width < 1 || fine_height < 1) return;
  ReducePixels(fine, fine_pitch, fine_width, fine_height, x1, y1, coarse, coarse_pitch, x0, x1, y0, y1);
}

// Gives the same values as the per-pixel form, since both use (sum + 8) >> 4 in the interior. The
// output must not extend past half the fine size rounded up.
void VS31ReduceBlock_U8_Arm(const uint8_t *fine, int32_t fine_pitch, int32_t fine_width, int32_t fine_height,
                            int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  if (x0 >= x1 || y0 >= y1 || fine_width < 1 || fine_height < 1) return;
  // Interior: no first row or column, no edge row or column at the end.
  const int32_t ya = std::max(y0, 1), yb = 2 * y1 > fine_height ? y1 - 1 : y1;
  // The start is rounded up to 4, so column 0 stays with the per-pixel code, and the end is
  // rounded down. With x0 = 0, x1 = 11 and fine_width = 21, words cover columns 4 to 7.
  const int32_t xa = (std::max(x0, 1) + 3) & ~3, xb = (2 * x1 > fine_width ? x1 - 1 : x1) & ~3;
  // The per-pixel strips receive the full x1 and y1 next to their own bounds, so only the true
  // last row and column get edge weights.
  Split(
      x0, x1, y0, y1, xa, xb, ya, yb,
      [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
        if (xs < xe && ys < ye)
          ReducePixels(fine, fine_pitch, fine_width, fine_height, x1, y1, coarse, coarse_pitch, xs, xe, ys, ye);
      },
      [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
        ReduceWords(fine, fine_pitch, coarse, coarse_pitch, xs, xe, ys, ye);
      });
}

int32_t VS31ReduceBlock(MMemMgrHandle, const uint8_t *fine, int32_t fine_pitch, int32_t fine_width,
                        int32_t fine_height, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse,
                        int32_t coarse_pitch, uint32_t format) {
  // Formats other than VS31_TYPE_U8 also return VS31_OK, with the output left untouched, so the
  // result does not show whether anything was written.
  if (format != VS31_TYPE_U8 || x0 >= x1 || y0 >= y1) return VS31_OK;
  VS31ReduceBlock_U8_Arm(fine, fine_pitch, fine_width, fine_height, x0, x1, y0, y1, coarse, coarse_pitch);
  return VS31_OK;
}

// --- Expand --------------------------------------------------------------------------------------

void VS31ExpandBlock_U8_C(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  // The test accepts y1 = 2 ch and 2 ch + 1. In both cases the last row's lower neighbour is
  // clamped to the last coarse row, so copying the row above gives the values the rounded
  // per-pixel form would compute.
  const bool copy = (y1 & ~1) == 2 * coarse_height && y1 - 1 > y0;
  if (x0 >= x1 || y0 >= y1) return;
  ExpandPixels(fine, fine_pitch, s, x0, x1, y0, copy ? y1 - 1 : y1);
  if (copy) std::memcpy(Row(fine, fine_pitch, y1 - 1) + x0, Row(fine, fine_pitch, y1 - 2) + x0, static_cast<size_t>(x1 - x0));
}

void VS31ExpandBlock_U8_Arm(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1 || x0 >= x1 || y0 >= y1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  const bool copy = (y1 & ~1) == 2 * coarse_height && y1 - 1 > y0;
  const int32_t yc = copy ? y1 - 1 : y1;
  // Interior bounds are multiples of 8 columns and of 2 rows. With x0 = 3, x1 = 20 and
  // coarse_width = 10, words cover columns 8 to 15, and the last group reads coarse columns 4 to
  // 8.
  Split(
      x0, x1, y0, yc, (x0 + 7) & ~7, WordColumnsEnd(x1, coarse_width, 8), (y0 + 1) & ~1,
      WordRowsEnd(yc, coarse_height),
      [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) { ExpandPixels(fine, fine_pitch, s, xs, xe, ys, ye); },
      [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) { ExpandWords(fine, fine_pitch, s, xs, xe, ys, ye); });
  if (copy) std::memcpy(Row(fine, fine_pitch, y1 - 1) + x0, Row(fine, fine_pitch, y1 - 2) + x0, static_cast<size_t>(x1 - x0));
}

int32_t VS31ExpandBlock(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                        uint32_t format) {
  // Other formats are skipped and still reported as VS31_OK.
  if (format != VS31_TYPE_U8) return VS31_OK;
  VS31ExpandBlock_U8_Arm(fine, fine_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height);
  return VS31_OK;
}

// --- Analysis and synthesis ----------------------------------------------------------------------

void VS31AnalysisBlock_U8_C(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  DetailRows(fine, fine_pitch, x0, x1, y0, y1, coarse_height,
             [&](int32_t yc) { AnalysisPixels(fine, fine_pitch, s, x0, x1, y0, yc); });
}

void VS31AnalysisBlock_U8_Arm(uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  // `DetailRows` passes the reduced end row, so the copied last row is in neither the interior nor
  // the strips.
  DetailRows(fine, fine_pitch, x0, x1, y0, y1, coarse_height, [&](int32_t yc) {
    Split(
        x0, x1, y0, yc, (x0 + 3) & ~3, WordColumnsEnd(x1, coarse_width, 4), (y0 + 1) & ~1,
        WordRowsEnd(yc, coarse_height),
        [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) { AnalysisPixels(fine, fine_pitch, s, xs, xe, ys, ye); },
        [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) { DetailWords<true>(fine, fine_pitch, s, xs, xe, ys, ye); });
  });
}

void VS31SynthesisBlock_U8_C(uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                             int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  DetailRows(detail, detail_pitch, x0, x1, y0, y1, coarse_height,
             [&](int32_t yc) { SynthesisPixels(detail, detail_pitch, s, x0, x1, y0, yc); });
}

// `detail` holds the signed bytes on entry and the rebuilt pixels on return. It needs the same
// coarse plane and the same origin as the analysis that made the details.
void VS31SynthesisBlock_U8_Arm(uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                               int32_t coarse_height) {
  if (coarse_width < 1 || coarse_height < 1) return;
  const Coarse s{coarse, coarse_pitch, coarse_width, coarse_height};
  DetailRows(detail, detail_pitch, x0, x1, y0, y1, coarse_height, [&](int32_t yc) {
    Split(
        x0, x1, y0, yc, (x0 + 3) & ~3, WordColumnsEnd(x1, coarse_width, 4), (y0 + 1) & ~1,
        WordRowsEnd(yc, coarse_height),
        [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
          SynthesisPixels(detail, detail_pitch, s, xs, xe, ys, ye);
        },
        [&](int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
          DetailWords<false>(detail, detail_pitch, s, xs, xe, ys, ye);
        });
  });
}

int32_t VS31AnalysisBlock(MMemMgrHandle, uint8_t *fine, int32_t fine_pitch, int32_t x0, int32_t x1, int32_t y0,
                          int32_t y1, const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                          int32_t coarse_height, uint32_t format) {
  // The pool is not used here, and other formats leave `fine` unchanged while returning VS31_OK.
  if (format != VS31_TYPE_U8) return VS31_OK;
  VS31AnalysisBlock_U8_Arm(fine, fine_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height);
  return VS31_OK;
}

int32_t VS31SynthesisBlock(MMemMgrHandle, uint8_t *detail, int32_t detail_pitch, int32_t x0, int32_t x1, int32_t y0,
                           int32_t y1, const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                           int32_t coarse_height, uint32_t format) {
  if (format != VS31_TYPE_U8) return VS31_OK;
  VS31SynthesisBlock_U8_Arm(detail, detail_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height);
  return VS31_OK;
}

// --- Level coordinates ---------------------------------------------------------------------------

int32_t VS31ReduceRect(MMemMgrHandle pool, const uint8_t *fine_base, const VS31Border *fine_rect, int32_t fine_pitch,
                       const VS31Border *out, uint8_t *coarse_base, const int32_t coarse_offset[2],
                       int32_t coarse_pitch, uint32_t format) {
  // Empty rectangles count as success with nothing to do, so callers can pass intersections
  // without testing them.
  if (format != VS31_TYPE_U8 || out->left >= out->right || out->top >= out->bottom ||
      fine_rect->left >= fine_rect->right || fine_rect->top >= fine_rect->bottom)
    return VS31_OK;
  const int32_t ox = coarse_offset[0], oy = coarse_offset[1];
  // The kernel's fine origin is level position (2 ox, 2 oy); it reads no further left or up than
  // one column or row before the first output's centre.
  const uint8_t *fine = fine_base + (static_cast<ptrdiff_t>(2 * oy - fine_rect->top) * fine_pitch +
                                     (2 * ox - fine_rect->left));
  // Sizes are measured from the kernel origin, not from the rectangle's left or top. With
  // fine_rect from 10 to 50 and ox = 6, the origin is two columns into the buffer and fw is 50 -
  // 12 = 38.
  const int32_t fw = fine_rect->right - 2 * ox, fh = fine_rect->bottom - 2 * oy;
  // The output ends at half the available fine size rounded up, 19 columns for fw = 38; the kernel
  // relies on this, as its column 2x - 1 is not clamped at the right.
  const int32_t x1 = std::min(out->right - ox, (fw + 1) >> 1), y1 = std::min(out->bottom - oy, (fh + 1) >> 1);
  return VS31ReduceBlock(pool, fine, fine_pitch, fw, fh, out->left - ox, x1, out->top - oy, y1, coarse_base,
                         coarse_pitch, format);
}

int32_t VS31ExpandRect(uint8_t *fine_base, const int32_t fine_offset[2], int32_t fine_pitch, const VS31Border *out,
                       const uint8_t *coarse_base, const VS31Border *coarse_rect, int32_t coarse_pitch,
                       uint32_t format) {
  if (format != VS31_TYPE_U8 || out->left >= out->right || out->top >= out->bottom ||
      coarse_rect->left >= coarse_rect->right || coarse_rect->top >= coarse_rect->bottom)
    return VS31_OK;
  // Fine level position (2 cx, 2 cy) lies over the coarse base.
  const int32_t cx = coarse_rect->left, cy = coarse_rect->top;
  // With a coarse left of 5 and a fine offset of 8, the origin is level column 10, two columns
  // into the fine buffer.
  uint8_t *fine = fine_base + (static_cast<ptrdiff_t>(2 * cy - fine_offset[1]) * fine_pitch + (2 * cx - fine_offset[0]));
  // Fine positions left of or above the origin have no coarse pixel over them and are not written:
  // in the example above, columns 8 and 9 keep their contents.
  const int32_t x0 = std::max(0, out->left - 2 * cx), y0 = std::max(0, out->top - 2 * cy);
  return VS31ExpandBlock(fine, fine_pitch, x0, out->right - 2 * cx, y0, out->bottom - 2 * cy, coarse_base,
                         coarse_pitch, coarse_rect->right - cx, coarse_rect->bottom - cy, format);
}

// Mode 1 limits the work to the image and the valid area; other modes take both blocks whole,
// borders included. The origins are the level positions of the first stored pixels.
int32_t VS31CB_Reduce(MMemMgrHandle pool, const VS31BorderBlock *fine, const VS31BorderBlock *coarse, int32_t mode) {
  const int32_t fox = VS31OriginX(*fine), foy = VS31OriginY(*fine);
  VS31Border frect{fox, foy, fox + fine->width, foy + fine->height};
  const int32_t cox = VS31OriginX(*coarse), coy = VS31OriginY(*coarse);
  VS31Border orect{cox, coy, cox + coarse->width, coy + coarse->height};
  if (mode == 1) {
    // Border pixels outside the image are cut off, so at the right and bottom the kernel clamps to
    // the last image column and row.
    frect = {std::max(0, fox), std::max(0, foy), std::min(fox + fine->width, fine->imageWidth),
             std::min(foy + fine->height, fine->imageHeight)};
    // The output is the coarse valid area, cut to what the fine block can supply. Halves round up
    // at the end: a fine right of 5 allows three coarse columns.
    orect = {std::max(coarse->x, fine->x / 2), std::max(coarse->y, fine->y / 2),
             std::min(coarse->x + VS31ValidWidth(*coarse), (frect.right + 1) >> 1),
             std::min(coarse->y + VS31ValidHeight(*coarse), (frect.bottom + 1) >> 1)};
  }
  // The base has to move with the clipped rectangle: if the block starts at level column -4 and
  // the clip at 0, it advances four pixels.
  const uint8_t *fbase = fine->data + (static_cast<ptrdiff_t>(frect.top - foy) * fine->pitch + (frect.left - fox));
  const int32_t off[2] = {cox, coy};
  return VS31ReduceRect(pool, fbase, &frect, fine->pitch, &orect, coarse->data, off, coarse->pitch, fine->format);
}

int32_t VS31CB_Expand(const VS31BorderBlock *coarse, const VS31BorderBlock *fine, int32_t mode) {
  const int32_t fox = VS31OriginX(*fine), foy = VS31OriginY(*fine);
  const int32_t cox = VS31OriginX(*coarse), coy = VS31OriginY(*coarse);
  VS31Border orect{fox, foy, fox + fine->width, foy + fine->height};
  if (mode == 1) {
    // Coarse columns and rows outside the image must not widen the output, so the coarse extent is
    // clipped before it is doubled.
    const int32_t cr = std::min(cox + coarse->width, coarse->imageWidth);
    const int32_t cb = std::min(coy + coarse->height, coarse->imageHeight);
    // The output starts where both blocks are valid: coarse x = 3 and fine x = 4 give 6. It ends
    // at the image size too, which for an odd width is one less than twice the coarse width.
    orect = {std::max(2 * coarse->x, fine->x), std::max(2 * coarse->y, fine->y),
             std::min({fine->x + VS31ValidWidth(*fine), 2 * cr, fine->imageWidth}),
             std::min({fine->y + VS31ValidHeight(*fine), 2 * cb, fine->imageHeight})};
  }
  // Only the fine block itself is written.
  orect.left = std::max(orect.left, fox), orect.top = std::max(orect.top, foy);
  // The intersection may be empty; `VS31ExpandRect` then returns without writing.
  orect.right = std::min(orect.right, fox + fine->width), orect.bottom = std::min(orect.bottom, foy + fine->height);
  // The coarse rectangle stays the whole block even in mode 1, so neighbours past the valid area
  // come from its border, and clamping starts only at the block's end.
  const VS31Border crect{cox, coy, cox + coarse->width, coy + coarse->height};
  const int32_t off[2] = {fox, foy};
  return VS31ExpandRect(fine->data, off, fine->pitch, &orect, coarse->data, &crect, coarse->pitch, fine->format);
}

VS31_END
