// Block filter kernels: word-wise forms on 32-bit words and their sample-by-sample references.
#include "vs31_fltkernels.h"

#include <cstdlib>
#include <cstring>

#include "vs31_simd.h"

// Measures how much small blocks of 8-bit samples differ, adds weighted blocks into running sums,
// and turns those sums back into pixels mixed with the original block. The exported functions are
// mostly thin wrappers: helpers in the unnamed namespace handle four samples per 32-bit word, and
// the _C forms compute sample by sample for comparison. A filter pass runs from distances through
// weighted sums to the image from sums. The sums are added to, so the caller must initialise them,
// and they are packed at bs entries per row. Word forms assume little-endian byte order. The only
// state kept here is the SSE2 choice cached in Sad8.
VS31_BEGIN

namespace {

// Selects bytes 0 and 2 of a word as two 16-bit lanes; shifting the word right by 8 first selects
// bytes 1 and 3.
constexpr uint32_t kLanes = 0x00FF00FFu;
// Inverting the top bit adds 128 to a signed byte: -1 becomes 127 and 0 becomes 128, still one
// apart, so unsigned arithmetic serves both sample types.
constexpr uint32_t kSignFlip = 0x80808080u;

// The copy permits any alignment, which matters because blocks start at arbitrary columns.
inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// |x - y| in each 16-bit lane of two lanes holding values 0..255.
inline uint32_t LaneAbsDiff(uint32_t x, uint32_t y) {
  // Bit 8 is set in each lane before subtracting, so a lane holds 256 + x - y, which is at least
  // 1, and never borrows from its neighbour. The bit survives exactly when x >= y.
  const uint32_t d = (x | 0x01000100u) - y;
  const uint32_t ge = (d >> 8) & 0x00010001u;
  // Lanes where x < y get the mask 0xFF and are negated by inverting and adding 1. For x = 3, y =
  // 5 the lane is 254; inverted it is 1, plus 1 gives 2.
  const uint32_t neg = (ge ^ 0x00010001u) * 0xFFu;
  return ((d & kLanes) ^ neg) + (neg & 0x00010001u);
}

// Two-lane sum of the four byte differences of a and b. Signed samples are flipped to offset
// form first, which keeps every difference.
inline uint32_t WordAbsDiff(uint32_t a, uint32_t b) {
  // Even and odd bytes are handled apart and then added, so one word contributes at most 510 to
  // each lane.
  return LaneAbsDiff(a & kLanes, b & kLanes) + LaneAbsDiff((a >> 8) & kLanes, (b >> 8) & kLanes);
}
inline int32_t LaneTotal(uint32_t acc) { return static_cast<int32_t>((acc & 0xFFFFu) + (acc >> 16)); }

// SAD of `words` words per row over `rows` rows.
inline int32_t SadWords(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, int32_t words,
                        int32_t rows, uint32_t flip) {
  // Both lanes accumulate in one word, so a lane must stay below 65,536. That allows 128 words;
  // the largest block here, 8 rows of 2 words, reaches 16 * 510 = 8,160.
  uint32_t acc = 0;
  for (int32_t y = 0; y < rows; ++y, a += a_pitch, b += b_pitch)
    for (int32_t k = 0; k < words; ++k) acc += WordAbsDiff(Load32(a + 4 * k) ^ flip, Load32(b + 4 * k) ^ flip);
  return LaneTotal(acc);
}

// SADs of 8-sample rows: the SSE2 form where it is on, else the word-wise one.
inline int32_t Sad8(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, int32_t rows, uint32_t flip) {
#if VS31_HAVE_X86_SIMD
  // The switch is read once, on the first call, and kept for the life of the process. Changing it
  // afterwards has no effect here.
  static const bool fast = VS31FastDistancesOn();
  if (fast) return VS31Sad8Rows_Sse2(a, a_pitch, b, b_pitch, rows, flip != 0);
#endif
  // Two words make one row of eight samples.
  return SadWords(a, a_pitch, b, b_pitch, 2, rows, flip);
}

// Reads the same byte as -128..127 or 0..255; the _C forms use this instead of the sign flip.
inline int32_t Sample(const uint8_t *p, int32_t is_signed) {
  return is_signed ? static_cast<int32_t>(static_cast<int8_t>(*p)) : static_cast<int32_t>(*p);
}

inline int32_t SadC(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, int32_t n, int32_t rows,
                    int32_t is_signed) {
  int32_t sad = 0;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < n; ++x)
      sad += std::abs(Sample(a + y * a_pitch + x, is_signed) - Sample(b + y * b_pitch + x, is_signed));
  return sad;
}

// For a uniform difference d over 64 samples the sum is 64d, and this gives 64 * d * d, the sum of
// squared differences: d = 2 gives 128 * 128 >> 6 = 256. The largest sum, 16,320, squares to about
// 266 million, which fits in int32_t.
inline int32_t SquareShift(int32_t sad) { return (sad * sad) >> 6; }

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Horizontal pair: first from the column pair (-1, 0) of every row, second from (7, 8).
void DirH(const uint8_t *p, int32_t pitch, uint32_t flip, int32_t *first, int32_t *second) {
  // Word pass over columns 0..7 against 1..8: the inner differences plus the (7, 8) column.
  const int32_t s = Sad8(p, pitch, p + 1, pitch, 8, flip);
  // Only the end columns need separate work. The word pass holds the pairs (0, 1) to (7, 8);
  // taking out (7, 8) and adding (-1, 0) gives the distance to the block one column left. Columns
  // -1 and 8 must be readable.
  int32_t left = 0, right = 0;
  const int32_t sg = flip != 0;
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t *r = p + y * pitch;
    left += std::abs(Sample(r - 1, sg) - Sample(r, sg));
    right += std::abs(Sample(r + 7, sg) - Sample(r + 8, sg));
  }
  *first = SquareShift(s - right + left);
  *second = SquareShift(s);
}

void DirV(const uint8_t *p, int32_t pitch, uint32_t flip, int32_t *first, int32_t *second) {
  // The seven row pairs inside the block are common to both distances. Adding the pair (-1, 0)
  // compares the block with the one a row up, and adding (7, 8) with the one a row down, so rows
  // -1 and 8 must be readable.
  const int32_t inner = Sad8(p, pitch, p + pitch, pitch, 7, flip);
  const int32_t top = Sad8(p - pitch, pitch, p, pitch, 1, flip);
  const int32_t bottom = Sad8(p + 7 * pitch, pitch, p + 8 * pitch, pitch, 1, flip);
  *first = SquareShift(inner + top);
  *second = SquareShift(inner + bottom);
}

// Diagonal pairs between sample (x, y) and (x + step, y + 1): step +1 for DL, -1 for DR. One
// word pass per row pair over x = 0..7 gives the second distance; the first sees the same pairs
// shifted by one column (x = -1..6 for DL, 1..8 for DR), mended at the two end columns.
void DirDiag(const uint8_t *p, int32_t pitch, uint32_t flip, int32_t step, int32_t *first, int32_t *second) {
  // The results are plain sums of absolute differences; unlike DirH and DirV, no SquareShift is
  // applied.
  const int32_t sg = flip != 0;
  // For step +1 the first distance leaves out x = 7 and takes x = -1; for step -1 it leaves out x
  // = 0 and takes x = 8.
  const int32_t drop_x = step > 0 ? 7 : 0, add_x = step > 0 ? -1 : 8;
  int32_t a = 0, b = 0;
  // Nine row pairs are visited, starting at -1. The second distance uses pairs 0 to 7 and the
  // first uses -1 to 6, so the seven in between are computed once for both.
  for (int32_t y = -1; y < 8; ++y) {
    const uint8_t *r = p + y * pitch;
    const uint8_t *n = r + pitch;
    const int32_t row = Sad8(r, pitch, n + step, pitch, 1, flip);
    if (y >= 0) b += row;
    if (y < 7)
      a += row - std::abs(Sample(r + drop_x, sg) - Sample(n + drop_x + step, sg)) +
           std::abs(Sample(r + add_x, sg) - Sample(n + add_x + step, sg));
  }
  *first = a;
  *second = b;
}

// Combines four quarter sums into one distance that grows when the difference is uneven. Four
// quarters of 100 give 400 * 400 >> 6 = 2,500, times 101 / 202 = 1,250. With one quarter at 200
// the result is 3,906 * 201 / 202, cut to 3,886.
int32_t Qtr(const int32_t q[4]) {
  int32_t mx = q[0], mn = q[0];
  for (int32_t i = 1; i < 4; ++i) {
    if (q[i] > mx) mx = q[i];
    if (q[i] < mn) mn = q[i];
  }
  // A quarter more than 32 times the smallest yields the largest int32_t, so a minimum of zero
  // with any other quarter above zero ends here. Four zero quarters pass and give 0. The test also
  // keeps the ratio below 16, so the float result fits back into int32_t.
  if (mx > 32 * mn) return 0x7FFFFFFF;
  const int32_t s = q[0] + q[1] + q[2] + q[3];
  float v = static_cast<float>((s * s) >> 6);
  // The + 1 here and the + 2 below keep the divisor above zero and make equal quarters scale by
  // exactly one half.
  v = v * static_cast<float>(mx + 1);
  v = v / static_cast<float>(2 * mn + 2);
  return static_cast<int32_t>(v);
}

int32_t QtrWords(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, uint32_t flip) {
  int32_t q[4];
  for (int32_t i = 0; i < 4; ++i) {
    // Quarters run left to right, then top to bottom: bit 0 of i picks the column half and bit 1
    // the row half.
    const int32_t ox = (i & 1) * 4, oy = (i >> 1) * 4;
    q[i] = SadWords(a + oy * a_pitch + ox, a_pitch, b + oy * b_pitch + ox, b_pitch, 1, 4, flip);
  }
  return Qtr(q);
}

// Widens samples 0 and 1 into two 16-bit lanes: 0x44332211 becomes 0x00220011. Spread23 does the
// same for samples 2 and 3, giving 0x00440033.
inline uint32_t Spread01(uint32_t s) { return (s & 0xFFu) | ((s & 0xFF00u) << 8); }
inline uint32_t Spread23(uint32_t s) { return ((s >> 16) & 0xFFu) | ((s >> 8) & 0x00FF0000u); }

// Two neighbouring 16-bit sums travel as one word whose lanes line up with Spread01 and Spread23.
inline uint32_t LoadSums(const uint16_t *s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}
inline void StoreSums(uint16_t *s, uint32_t v) { std::memcpy(s, &v, 4); }

// One multiplication weights two samples at once. A lane that passes 65,535 would carry into the
// neighbouring sum, so the weights added to one block may total at most 257 (257 * 255 = 65,535).
template <int32_t Bs>
void OneWeight16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w) {
  const uint32_t uw = static_cast<uint32_t>(w);
  for (int32_t y = 0; y < Bs; ++y, s += pitch, sums += Bs)
    for (int32_t x = 0; x < Bs; x += 4) {
      const uint32_t v = Load32(s + x);
      StoreSums(sums + x, LoadSums(sums + x) + uw * Spread01(v));
      StoreSums(sums + x + 2, LoadSums(sums + x + 2) + uw * Spread23(v));
    }
}

// Gives the same sums as two OneWeight16 calls, but loads and stores each pair of sums once. The
// limit of 257 applies to the running total including both weights.
template <int32_t Bs>
void TwoWeight16(uint16_t *sums, const uint8_t *s1, int32_t p1, int32_t w1, const uint8_t *s2, int32_t p2,
                 int32_t w2) {
  const uint32_t u1 = static_cast<uint32_t>(w1), u2 = static_cast<uint32_t>(w2);
  for (int32_t y = 0; y < Bs; ++y, s1 += p1, s2 += p2, sums += Bs)
    for (int32_t x = 0; x < Bs; x += 4) {
      const uint32_t a = Load32(s1 + x), b = Load32(s2 + x);
      StoreSums(sums + x, LoadSums(sums + x) + u1 * Spread01(a) + u2 * Spread01(b));
      StoreSums(sums + x + 2, LoadSums(sums + x + 2) + u1 * Spread23(a) + u2 * Spread23(b));
    }
}

template <int32_t Bs>
void FromSumRecip(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, uint8_t *dst, int32_t dst_pitch,
                  const uint16_t *sums) {
  // The division is replaced by a 16-bit reciprocal, so w_sum must not be zero. With w_sum = 3 it
  // is 21,845, and a sum of 300 gives (301 * 21,845) >> 16 = 100. Because it is rounded down, the
  // average can come out one below that of FromSumExact: w_sum = 1 turns 100 into 99.
  const uint32_t recip = 65535u / static_cast<uint32_t>(w_sum);
  const uint32_t half = static_cast<uint32_t>(w_sum) / 2;
  for (int32_t y = 0; y < Bs; ++y, o += o_pitch, dst += dst_pitch, sums += Bs)
    for (int32_t x = 0; x < Bs; x += 4) {
      // The original word is loaded before the result word is stored, so dst may be the same block
      // as o.
      const uint32_t ow = Load32(o + x);
      uint32_t out = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t a = static_cast<int32_t>(((sums[x + k] + half) * recip) >> 16);
        const int32_t ov = static_cast<int32_t>((ow >> (8 * k)) & 0xFFu);
        // d is the share of the original in 256ths: 0 returns the average and 256 the original.
        // With average 100, original 140 and d = 64 the result is 28,288 >> 8 = 110. There is no
        // clamp; for d in 0..256 the result stays between the two inputs.
        const int32_t r = ((a << 8) + (ov - a) * d + 128) >> 8;
        out |= static_cast<uint32_t>(r & 0xFF) << (8 * k);
      }
      Store32(dst + x, out);
    }
}

template <typename Sum>
void FromSumExact(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                  int32_t dst_pitch, const Sum *sums, int32_t is_signed) {
  // Signed samples need their own limits, since the result is clamped before it is stored as a
  // byte.
  const int32_t lo = is_signed ? -128 : 0, hi = is_signed ? 127 : 255;
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x) {
      // The 64-bit copy takes each of the sum types used below, and adding half of w_sum cannot
      // overflow it. The division that follows needs a nonzero w_sum.
      const int64_t sum = static_cast<int64_t>(sums[y * bs + x]);
      const int32_t a = static_cast<int32_t>((sum + w_sum / 2) / w_sum);
      const int32_t ov = Sample(o + y * o_pitch + x, is_signed);
      const int32_t r = Clamp(((a << 8) + (ov - a) * d + 128) >> 8, lo, hi);
      dst[y * dst_pitch + x] = static_cast<uint8_t>(r);
    }
}

void Mmse(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
          int32_t dst_pitch, int32_t D, int32_t t, int32_t is_signed, bool words) {
  // Without a positive D there is no ratio to form, and dst is left as it was; a caller with a
  // separate dst must fill it itself.
  if (D <= 0) return;
  // f is t / D with 17 fractional bits. The shift is done in 64 bits because t << 17 leaves
  // int32_t from t = 16,384 on.
  const int32_t f = static_cast<int32_t>((static_cast<int64_t>(t) << 17) / D);
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t *c = cur + y * cur_pitch;
    const uint8_t *r = ref + y * ref_pitch;
    uint8_t *o = dst + y * dst_pitch;
    // Both branches apply the same formula and differ only in how samples are fetched and stored.
    if (words) {
      for (int32_t x = 0; x < 8; x += 4) {
        const uint32_t cw = Load32(c + x), rw = Load32(r + x);
        uint32_t out = 0;
        for (int32_t k = 0; k < 4; ++k) {
          const uint32_t cb = (cw >> (8 * k)) & 0xFFu, rb = (rw >> (8 * k)) & 0xFFu;
          const int32_t cv = is_signed ? static_cast<int8_t>(cb) : static_cast<int32_t>(cb);
          const int32_t rv = is_signed ? static_cast<int8_t>(rb) : static_cast<int32_t>(rb);
          // Moves cur towards ref by t / D: 0 keeps cur and t = D gives ref. With D = 4, t = 1,
          // cur 100 and ref 120 the step is 720,896 >> 17 = 5, so the output is 105. Only the low
          // byte is kept, so t must lie in 0..D for the value to stay between the inputs.
          const int32_t v = cv + (((rv - cv) * f + 65536) >> 17);
          out |= static_cast<uint32_t>(v & 0xFF) << (8 * k);
        }
        Store32(o + x, out);
      }
    } else {
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t cv = Sample(c + x, is_signed), rv = Sample(r + x, is_signed);
        o[x] = static_cast<uint8_t>(cv + (((rv - cv) * f + 65536) >> 17));
      }
    }
  }
}

}  // namespace

// --- Distances -------------------------------------------------------------------------------

int32_t VS31DiffAbsSum(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, uint32_t format) {
  // The format picks the signed or unsigned reading. An unknown format returns 0, the same value
  // as two identical blocks.
  if (format == 0x110) return VS31DiffAbsSum_B8_I8_Arm(a, a_pitch, b, b_pitch);
  if (format == 0x10) return VS31DiffAbsSum_B8_U8_Arm(a, a_pitch, b, b_pitch);
  return 0;
}

int32_t VS31DiffAbsSum_B8_U8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return SquareShift(Sad8(a, a_pitch, b, b_pitch, 8, 0));
}
// Identical to the unsigned form except for the flip mask, which also tells Sad8 that the samples
// are signed.
int32_t VS31DiffAbsSum_B8_I8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return SquareShift(Sad8(a, a_pitch, b, b_pitch, 8, kSignFlip));
}
// Sums sample by sample but shares SquareShift with the word form, so a mismatch between the two
// points at the summing.
int32_t VS31DiffAbsSum_U8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return SquareShift(SadC(a, a_pitch, b, b_pitch, 8, 8, 0));
}
int32_t VS31DiffAbsSum_I8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return SquareShift(SadC(a, a_pitch, b, b_pitch, 8, 8, 1));
}

// The first result compares the 8 x 8 block with the block one column to the left, the second with
// the one to the right.
void VS31DiffAbsSum_H8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirH(p, pitch, 0, first, second);
}
void VS31DiffAbsSum_H8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirH(p, pitch, kSignFlip, first, second);
}
void VS31DiffAbsSum_V8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirV(p, pitch, 0, first, second);
}
void VS31DiffAbsSum_V8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirV(p, pitch, kSignFlip, first, second);
}
// The first result compares the block with its upper-left shift, the second with its lower-right
// shift. The surrounding ring of samples must be readable.
void VS31DiffAbsSum_DL8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirDiag(p, pitch, 0, 1, first, second);
}
void VS31DiffAbsSum_DL8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirDiag(p, pitch, kSignFlip, 1, first, second);
}
// The mirrored diagonal: first against the upper-right shift, second against the lower-left one.
void VS31DiffAbsSum_DR8_U8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirDiag(p, pitch, 0, -1, first, second);
}
void VS31DiffAbsSum_DR8_I8_Arm(const uint8_t *p, int32_t pitch, int32_t *first, int32_t *second) {
  DirDiag(p, pitch, kSignFlip, -1, first, second);
}

// Matches the diagonal kernels directly: (-1, -1) and (1, 1) are the DL pair, (1, -1) and (-1, 1)
// the DR pair. For the horizontal and vertical kernels the result must still be squared and
// shifted.
int32_t VS31DiffAbsSumShift8_C(const uint8_t *p, int32_t pitch, int32_t dx, int32_t dy, int32_t is_signed) {
  return SadC(p, pitch, p + dy * pitch + dx, pitch, 8, 8, is_signed);
}

int32_t VS31QtrDiffAbsSum_B8(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch, uint32_t format) {
  if (format == 0x110) return VS31QtrDiffAbsSum_B8_I8_Arm(a, a_pitch, b, b_pitch);
  if (format == 0x10) return VS31QtrDiffAbsSum_B8_U8_Arm(a, a_pitch, b, b_pitch);
  return 0;
}
int32_t VS31QtrDiffAbsSum_B8_U8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return QtrWords(a, a_pitch, b, b_pitch, 0);
}
int32_t VS31QtrDiffAbsSum_B8_I8_Arm(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch) {
  return QtrWords(a, a_pitch, b, b_pitch, kSignFlip);
}
// Uses the same Qtr step as the word forms, so only the four quarter sums are computed
// independently.
int32_t VS31QtrDiffAbsSum_B8_C(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch,
                               int32_t is_signed) {
  int32_t q[4];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t ox = (i & 1) * 4, oy = (i >> 1) * 4;
    q[i] = SadC(a + oy * a_pitch + ox, a_pitch, b + oy * b_pitch + ox, b_pitch, 4, 4, is_signed);
  }
  return Qtr(q);
}

// --- Weighted sums ---------------------------------------------------------------------------

void VS31OneWeightSum_U8_U16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  // Every size other than 8 is treated as 4, so callers must pass one of the two.
  if (bs == 8)
    VS31OneWeightSum_B8_U8_Arm_16(sums, s, pitch, w);
  else
    VS31OneWeightSum_B4_U8_Arm_16(sums, s, pitch, w);
}
void VS31OneWeightSum_B8_U8_Arm_16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w) {
  OneWeight16<8>(sums, s, pitch, w);
}
void VS31OneWeightSum_B4_U8_Arm_16(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w) {
  OneWeight16<4>(sums, s, pitch, w);
}
// Works for any bs. Past 65,535 each sum wraps on its own, whereas the word forms would carry into
// the next sum.
void VS31OneWeightSum_U8_U16_C(uint16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x) sums[y * bs + x] = static_cast<uint16_t>(sums[y * bs + x] + w * s[y * pitch + x]);
}

// Only the 8 x 8 size has a word form here; the rest use the plain loop.
void VS31OneWeightSum_U8_U32(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  if (bs == 8)
    VS31OneWeightSum_B8_U8_Arm_32(sums, s, pitch, w);
  else
    VS31OneWeightSum_U8_U32_C(sums, s, pitch, w, bs);
}
// Each sum has its own 32-bit entry, so the limit of 257 on the total weight does not apply.
void VS31OneWeightSum_B8_U8_Arm_32(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w) {
  const uint32_t uw = static_cast<uint32_t>(w);
  for (int32_t y = 0; y < 8; ++y, s += pitch, sums += 8)
    for (int32_t x = 0; x < 8; x += 4) {
      const uint32_t v = Load32(s + x);
      for (int32_t k = 0; k < 4; ++k) sums[x + k] += uw * ((v >> (8 * k)) & 0xFFu);
    }
}
void VS31OneWeightSum_U8_U32_C(uint32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x) sums[y * bs + x] += static_cast<uint32_t>(w) * s[y * pitch + x];
}
// A 16-bit signed sum holds a total weight of up to 256, where the lowest sample reaches 256 *
// -128 = -32,768.
void VS31OneWeightSum_I8_I16(int16_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x)
      sums[y * bs + x] = static_cast<int16_t>(sums[y * bs + x] + w * static_cast<int8_t>(s[y * pitch + x]));
}
void VS31OneWeightSum_I8_I32(int32_t *sums, const uint8_t *s, int32_t pitch, int32_t w, int32_t bs) {
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x) sums[y * bs + x] += w * static_cast<int8_t>(s[y * pitch + x]);
}

void VS31TwoWeightSum_U8_U16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                             int32_t pitch2, int32_t w2, int32_t bs) {
  // Sizes other than 8 and 4 leave the sums unchanged, unlike the one-weight form, which falls
  // back to 4.
  if (bs == 8)
    VS31TwoWeightSum_B8_U8_Arm_16(sums, s1, pitch1, w1, s2, pitch2, w2);
  else if (bs == 4)
    VS31TwoWeightSum_B4_U8_Arm_16(sums, s1, pitch1, w1, s2, pitch2, w2);
}
void VS31TwoWeightSum_B8_U8_Arm_16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                                   int32_t pitch2, int32_t w2) {
  TwoWeight16<8>(sums, s1, pitch1, w1, s2, pitch2, w2);
}
void VS31TwoWeightSum_B4_U8_Arm_16(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                                   int32_t pitch2, int32_t w2) {
  TwoWeight16<4>(sums, s1, pitch1, w1, s2, pitch2, w2);
}
void VS31TwoWeightSum_U8_U16_C(uint16_t *sums, const uint8_t *s1, int32_t pitch1, int32_t w1, const uint8_t *s2,
                               int32_t pitch2, int32_t w2, int32_t bs) {
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x)
      sums[y * bs + x] =
          static_cast<uint16_t>(sums[y * bs + x] + w1 * s1[y * pitch1 + x] + w2 * s2[y * pitch2 + x]);
}

// Widens n packed 16-bit sums to 32 bits in the same buffer, which must have room for 4 * n bytes,
// so that accumulation can go on with the 32-bit functions.
void _UpBitsU16_32(void *acc, int32_t n) {
  auto *bytes = static_cast<uint8_t *>(acc);
  // Runs from the last entry down, because entry i moves from byte 2i to byte 4i. Writing entry 1
  // to bytes 4-7 covers the old entries 2 and 3, which have already moved; going upwards would
  // destroy them unread.
  for (int32_t i = n - 1; i >= 0; --i) {
    uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    const uint32_t w = v;
    std::memcpy(bytes + 4 * i, &w, 4);
  }
}
// The signed counterpart: the conversion to int32_t extends the sign, so -5 stays -5.
void _UpBitsI16_32(void *acc, int32_t n) {
  auto *bytes = static_cast<uint8_t *>(acc);
  for (int32_t i = n - 1; i >= 0; --i) {
    int16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    const int32_t w = v;
    std::memcpy(bytes + 4 * i, &w, 4);
  }
}

// --- Image from sums -------------------------------------------------------------------------

void VS31ImgFromSum_U8_U16(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const uint16_t *sums) {
  // As with the one-weight sums, a size other than 8 is handled as 4.
  if (bs == 8)
    VS31ImgFromSum_B8_U8_U16_Arm(o, o_pitch, w_sum, d, dst, dst_pitch, sums);
  else
    VS31ImgFromSum_B4_U8_U16_Arm(o, o_pitch, w_sum, d, dst, dst_pitch, sums);
}
void VS31ImgFromSum_B8_U8_U16_Arm(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, uint8_t *dst,
                                  int32_t dst_pitch, const uint16_t *sums) {
  FromSumRecip<8>(o, o_pitch, w_sum, d, dst, dst_pitch, sums);
}
void VS31ImgFromSum_B4_U8_U16_Arm(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, uint8_t *dst,
                                  int32_t dst_pitch, const uint16_t *sums) {
  FromSumRecip<4>(o, o_pitch, w_sum, d, dst, dst_pitch, sums);
}
// 32-bit sums take the exact division, since the reciprocal product in FromSumRecip only has room
// for 16-bit sums.
void VS31ImgFromSum_U8_U32(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const uint32_t *sums) {
  FromSumExact(o, o_pitch, w_sum, d, bs, dst, dst_pitch, sums, 0);
}
void VS31ImgFromSum_I8_I16(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const int16_t *sums) {
  FromSumExact(o, o_pitch, w_sum, d, bs, dst, dst_pitch, sums, 1);
}
void VS31ImgFromSum_I8_I32(const uint8_t *o, int32_t o_pitch, int32_t w_sum, int32_t d, int32_t bs, uint8_t *dst,
                           int32_t dst_pitch, const int32_t *sums) {
  FromSumExact(o, o_pitch, w_sum, d, bs, dst, dst_pitch, sums, 1);
}

// --- Blends and the rest ---------------------------------------------------------------------

void VS31GetMeanAndVar_B8_U8_Arm(const uint8_t *s, int32_t pitch, int32_t *sum, int32_t *variance) {
  // Each lane collects 32 of the 64 samples, at most 32 * 255 = 8,160, so no lane overflows.
  uint32_t lanes = 0;
  int32_t q = 0;
  for (int32_t y = 0; y < 8; ++y, s += pitch)
    for (int32_t x = 0; x < 8; x += 4) {
      const uint32_t v = Load32(s + x);
      lanes += (v & kLanes) + ((v >> 8) & kLanes);
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t b = static_cast<int32_t>((v >> (8 * k)) & 0xFFu);
        q += b * b;
      }
    }
  // The first output is the sum, not the mean, and the second is 4,096 times the variance, which
  // avoids any division. Half the samples at 0 and half at 2 give a sum of 64 and 64 * 128 - 64 *
  // 64 = 4,096, a variance of 1.
  const int32_t total = LaneTotal(lanes);
  *sum = total;
  *variance = 64 * q - total * total;
}
void VS31GetMeanAndVar_B8_U8_C(const uint8_t *s, int32_t pitch, int32_t *sum, int32_t *variance) {
  int32_t t = 0, q = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) t += s[y * pitch + x], q += s[y * pitch + x] * s[y * pitch + x];
  *sum = t;
  *variance = 64 * q - t * t;
}

// Doubles the resolution: even positions copy a coarse sample and odd ones average the two or four
// around them, halves rounded up. Between 10 and 13 the value is 12. Position 7 reads coarse index
// 4, so an 8 x 8 result needs 5 x 5 coarse samples.
int32_t VS31ExpandSample(const uint8_t *coarse, int32_t coarse_pitch, int32_t x, int32_t y) {
  const uint8_t *c = coarse + (y >> 1) * coarse_pitch + (x >> 1);
  if ((x & 1) == 0 && (y & 1) == 0) return c[0];
  if ((y & 1) == 0) return (c[0] + c[1] + 1) >> 1;
  if ((x & 1) == 0) return (c[0] + c[coarse_pitch] + 1) >> 1;
  return (c[0] + c[1] + c[coarse_pitch] + c[coarse_pitch + 1] + 2) >> 2;
}

void VS31Expand_88_U8_Arm(const uint8_t *coarse, int32_t coarse_pitch, uint8_t *dst, int32_t dst_pitch, int32_t d) {
  // d is the weight of what dst already holds, in 256ths: 256 keeps dst and 0 replaces it. Values
  // outside 0..256 would break the lane arithmetic below.
  const uint32_t ud = static_cast<uint32_t>(d), ue = 256u - ud;
  for (int32_t i = 0; i < 4; ++i) {
    const uint8_t *c0 = coarse + i * coarse_pitch;
    const uint8_t *c1 = c0 + coarse_pitch;
    // Even row 2i and odd row 2i + 1, two samples per 16-bit lane pair.
    for (int32_t half = 0; half < 2; ++half) {
      uint8_t *row = dst + (2 * i + half) * dst_pitch;
      for (int32_t x = 0; x < 8; x += 2) {
        const int32_t j = x >> 1;
        uint32_t e0, e1;
        // These four averages must match VS31ExpandSample, which the _C form calls for every
        // sample.
        if (half == 0) {
          e0 = c0[j];
          e1 = (c0[j] + c0[j + 1] + 1u) >> 1;
        } else {
          e0 = (c0[j] + c1[j] + 1u) >> 1;
          e1 = (c0[j] + c0[j + 1] + c1[j] + c1[j + 1] + 2u) >> 2;
        }
        // Two lanes: (dst d + e (256 - d) + 128) >> 8 each; no lane exceeds 65535.
        const uint32_t dw = static_cast<uint32_t>(row[x]) | (static_cast<uint32_t>(row[x + 1]) << 16);
        const uint32_t ew = e0 | (e1 << 16);
        // The shift moves the low bits of the upper lane into the top of the lower one, and the
        // mask removes them. With dst 200, expanded value 100 and d = 64 a lane holds 32,128,
        // which gives 125.
        const uint32_t r = ((dw * ud + ew * ue + 0x00800080u) >> 8) & kLanes;
        row[x] = static_cast<uint8_t>(r);
        row[x + 1] = static_cast<uint8_t>(r >> 16);
      }
    }
  }
}
void VS31Expand_88_U8_C(const uint8_t *coarse, int32_t coarse_pitch, uint8_t *dst, int32_t dst_pitch, int32_t d) {
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const int32_t e = VS31ExpandSample(coarse, coarse_pitch, x, y);
      // The reference both reads and rewrites dst, so comparing the two forms needs a fresh copy
      // of dst for each.
      uint8_t &v = dst[y * dst_pitch + x];
      v = static_cast<uint8_t>((v * d + e * (256 - d) + 128) >> 8);
    }
}

void VS31MMSE_B8_U8_Arm(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                        int32_t dst_pitch, int32_t D, int32_t t) {
  Mmse(cur, cur_pitch, ref, ref_pitch, dst, dst_pitch, D, t, 0, true);
}
void VS31MMSE_B8_I8_Arm(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                        int32_t dst_pitch, int32_t D, int32_t t) {
  Mmse(cur, cur_pitch, ref, ref_pitch, dst, dst_pitch, D, t, 1, true);
}
// Takes the sample-by-sample branch of Mmse, with the same early return for D <= 0.
void VS31MMSE_B8_C(const uint8_t *cur, int32_t cur_pitch, const uint8_t *ref, int32_t ref_pitch, uint8_t *dst,
                   int32_t dst_pitch, int32_t D, int32_t t, int32_t is_signed) {
  Mmse(cur, cur_pitch, ref, ref_pitch, dst, dst_pitch, D, t, is_signed, false);
}

int32_t VS31CpyBlk_U8_to_U8_Arm(uint8_t *dst, int32_t dst_pitch, const uint8_t *src, int32_t src_pitch,
                                int32_t width, int32_t rows) {
  // The sign of width is ignored, and widths below four copy nothing. The return value is 0 on
  // every path, so it carries no information.
  if (rows <= 0 || std::abs(width) <= 3) return 0;
  // Only whole words are copied: a width of 10 moves 8 bytes per row and leaves the last 2 of dst
  // as they were.
  const int32_t words = std::abs(width) / 4;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t k = 0; k < words; ++k) Store32(dst + y * dst_pitch + 4 * k, Load32(src + y * src_pitch + 4 * k));
  return 0;
}

// Sets all four entries of the record to the same value, so record must have room for four.
void VS31SetRectExt(int32_t *record, int32_t value) {
  for (int32_t i = 0; i < 4; ++i) record[i] = value;
}

VS31_END
