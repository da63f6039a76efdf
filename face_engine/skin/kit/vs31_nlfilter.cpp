// The non-local block filter: parameters from the flag byte, the sub-block grid, the pre-filter,
// the non-local mean and the temporal blend.
#include "vs31_nlfilter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vs31_base.h"
#include "vs31_fltkernels.h"

VS31_BEGIN

namespace {

constexpr int32_t kWorkBytes = 4096;
// The centre plus a full search of radius 3 takes 49 places, leaving room for five descent steps
// of three candidates each.
constexpr int32_t kMaxCandidates = 64;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// x and y are relative to the valid area; negative values or values past its size address the
// margin, which the grid and the copy below rely on.
inline uint8_t *ValidAt(const VS31BorderBlock &b, int32_t x, int32_t y) {
  return b.data + static_cast<ptrdiff_t>(b.border.top + y) * b.pitch + b.border.left + x;
}

// The map weight at level sample (x, y): spatial sampling (x + h) >> k, or the sub-block's
// rounded centre for the temporal variant. Clamped into the map, margin included.
uint8_t MapWeight(const VS31WeightMap &m, int32_t x, int32_t y, int32_t bs, bool centre) {
  auto index = [&](int32_t v, int32_t shift) {
    // Negative shift: one sample covers several mask pixels, so x = 5 at shift -1 gives 10. A
    // multiplication is used because v can be negative at the grid start, where a left shift is
    // undefined before C++20.
    if (shift < 0) return (v + (centre ? bs / 2 : 0)) * (1 << -shift);
    // With shift 2 and an 8 x 8 sub-block at x = 8 this gives (8 + 4 + 2) >> 2 = 3, while the
    // spatial form below gives (8 + 2) >> 2 = 2.
    if (centre) return (v + bs / 2 + ((1 << shift) >> 1)) >> shift;
    return (v + ((1 << shift) >> 1)) >> shift;
  };
  // A sub-block starting at -4 with shift 0 lands on column 0 of a margin of 4; positions further
  // out are held at the edge.
  const int32_t mx = Clamp(index(x, m.xshift) + m.margin.left, 0, m.width - 1);
  const int32_t my = Clamp(index(y, m.yshift) + m.margin.top, 0, m.height - 1);
  return m.data[static_cast<ptrdiff_t>(my) * m.pitch + mx];
}

// An offset from the sub-block being filtered and its distance D, where a smaller D means a closer
// match.
struct Candidate {
  int32_t x, y, D;
};

inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
inline int32_t TowardZero(int32_t v) { return v > 0 ? v - 1 : (v < 0 ? v + 1 : -1); }

// Grid start: 0, or -Bs/2 when the remainder is below Bs/2.
inline int32_t GridStart(int32_t n, int32_t bs) { return (n % bs) < bs / 2 ? -bs / 2 : 0; }

// Copies the valid area and 8 samples of margin around it, so both blocks need margins of at least
// 8 and dst at least the same valid size. Equal data pointers mean in-place filtering and nothing
// to copy.
void CopyWithMargin(const VS31BorderBlock *block, VS31BorderBlock *dst) {
  if (block->data == dst->data) return;
  const int32_t w = VS31ValidWidth(*block) + 16, h = VS31ValidHeight(*block) + 16;
  for (int32_t y = 0; y < h; ++y) std::memcpy(ValidAt(*dst, -8, y - 8), ValidAt(*block, -8, y - 8), w);
}

// Float blend toward the reference, truncated toward zero.
void BlendFloat(uint8_t *dst, int32_t dst_pitch, const uint8_t *ref, int32_t ref_pitch, int32_t bs, int32_t D,
                int32_t t, bool is_signed) {
  // The temporal loop calls this only when D > t, so D is not 0 and k stays below 1. With t = 50
  // and D = 200, a sample of 100 moves to 102 for a reference of 110, and to 98 for one of 90.
  const float k = static_cast<float>(t) / static_cast<float>(D);
  for (int32_t y = 0; y < bs; ++y)
    for (int32_t x = 0; x < bs; ++x) {
      uint8_t &o = dst[y * dst_pitch + x];
      const int32_t cv = is_signed ? static_cast<int8_t>(o) : o;
      const int32_t rv = is_signed ? static_cast<int8_t>(ref[y * ref_pitch + x]) : ref[y * ref_pitch + x];
      o = static_cast<uint8_t>(cv + static_cast<int32_t>(static_cast<float>(rv - cv) * k));
    }
}

}  // namespace

int32_t VS31FloorLog2(int32_t v) {
  int32_t k = 0;
  while (v > 1) v >>= 1, ++k;
  // For example v = 10 goes through 5, 2 and 1 and gives 3.
  return k;
}

int32_t VS31CreateNLTable(MMemMgrHandle pool, VS31NLTable *table) {
  table->table = static_cast<uint8_t *>(VS31JMemAlloc(pool, 64));
  // The count stays 0 until the entries are written, so after a failed allocation the struct is
  // empty and releasing it does nothing.
  table->count = 0;
  if (!table->table) return VS31_ERR_NO_MEMORY;
  for (int32_t i = 0; i < 64; ++i)
    table->table[i] = static_cast<uint8_t>(std::trunc(16.0 * std::exp(-i / 16.0) + 0.5));
  // Entry 0 is 16, entry 16 is 6 (5.89 rounded) and entry 55 is the last that is not 0.
  table->count = 64;
  return VS31_OK;
}

void VS31ReleaseNLTable(MMemMgrHandle pool, VS31NLTable *table) {
  if (table->table) VS31JMemFree(pool, table->table);
  table->table = nullptr;
  table->count = 0;
}

int32_t VS31PreFilter(uint8_t *dst, int32_t dst_pitch, const uint8_t *src, int32_t src_pitch, int32_t bs,
                      const uint8_t *coarser, int32_t coarser_pitch, int32_t d, uint32_t format, int32_t gain) {
  // The variance window is 8 x 8 even for smaller sub-blocks. With bs = 4 the offset is -2, so it
  // reads two samples beyond the sub-block on each side.
  const int32_t off = (bs - 8) / 2;
  const uint8_t *win = src + off * src_pitch + off;
  int32_t sum = 0;
  if (format == 0x10) {
    int32_t v;
    VS31GetMeanAndVar_B8_U8_Arm(win, src_pitch, &sum, &v);
    if (v > gain * 4096) return 0;
  } else if (format == 0x110) {
    int32_t q = 0;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t s = static_cast<int8_t>(win[y * src_pitch + x]);
        sum += s, q += s * s;
      }
    // 64 * q - sum * sum is 4096 times the variance, which spares a division. If half the samples
    // are 10 and half 14, it is 606208 - 589824 = 16384, a variance of 4, which passes for a gain
    // of 4 or more.
    if (64 * q - sum * sum > gain * 4096) return 0;
  }
  if (!coarser) {
    if (format != 0x10 && format != 0x110) return 1;
    const bool sg = format == 0x110;
    // The rounded window mean replaces the detail: each sample keeps d / 256 of its difference
    // from it. With s = 120, m = 100 and d = 64 the result is 105; d = 256 would return s itself.
    const int32_t m = (sum + 32) >> 6;
    for (int32_t y = 0; y < bs; ++y)
      for (int32_t x = 0; x < bs; ++x) {
        const int32_t s = sg ? static_cast<int8_t>(src[y * src_pitch + x]) : src[y * src_pitch + x];
        const int32_t r = ((s - m) * d + 256 * m + 128) >> 8;
        dst[y * dst_pitch + x] = static_cast<uint8_t>(sg ? Clamp(r, -128, 127) : Clamp(r, 0, 255));
      }
    return 1;
  }
  // A signed block that has a coarser level is reported as handled though nothing was written, so
  // the callers also skip the non-local mean for it.
  if (format != 0x10) return 1;
  if (bs == 8) {
    // The expand kernel receives dst but not src, so the samples must be in dst first. The test
    // also avoids a memcpy onto itself.
    if (dst != src)
      for (int32_t y = 0; y < 8; ++y) std::memcpy(dst + y * dst_pitch, src + y * src_pitch, 8);
    VS31Expand_88_U8_Arm(coarser, coarser_pitch, dst, dst_pitch, d);
    return 1;
  }
  if (bs > 1)
    for (int32_t y = 0; y < bs; ++y)
      for (int32_t x = 0; x < bs; ++x) {
        // The target here is the coarser level expanded to this sample, instead of one mean for
        // the whole sub-block; d weighs the two as in the flat case.
        const int32_t e = VS31ExpandSample(coarser, coarser_pitch, x, y);
        const int32_t s = src[y * src_pitch + x];
        dst[y * dst_pitch + x] = static_cast<uint8_t>(Clamp(((s - e) * d + 256 * e + 128) >> 8, 0, 255));
      }
  return 1;
}

void VS31NL_OneBlock(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, uint32_t format,
                     int32_t bs, int32_t K, int32_t M, int32_t d, int32_t weight, int32_t T,
                     const VS31NLTable *table, void *work, int32_t work_size) {
  // The weight is a divisor further down, so 0 must leave here. The size test asks for 256 + 64 *
  // 12 = 1024 bytes.
  if (weight <= 0 || work_size < 256 + kMaxCandidates * 12) return;
  const bool sg = format == 0x110;
  if (!sg && format != 0x10) return;
  const int32_t off = (bs - 8) / 2;
  const uint8_t *win = src + off * src_pitch + off;
  // Room for 8 x 8 sums of 32 bits; the 16-bit sums use the first half of the same bytes.
  auto *acc = static_cast<uint8_t *>(work);  // 256 bytes of accumulators
  Candidate cand[kMaxCandidates];
  int32_t n = 0;
  // The centre goes first with distance 0, so it always gets table entry 0, a weight of 16, and
  // the weight sum can never be 0.
  cand[n++] = {0, 0, 0};
  auto dist = [&](int32_t x, int32_t y) {
    return VS31DiffAbsSum(win, src_pitch, win + y * src_pitch + x, src_pitch, format);
  };
  // For radius 1 each kernel call measures two opposite neighbours at once, so four calls cover
  // all eight.
  if (M == 1) {
    int32_t a, b;
    (sg ? VS31DiffAbsSum_H8_I8_Arm : VS31DiffAbsSum_H8_U8_Arm)(win, src_pitch, &a, &b);
    cand[n++] = {-1, 0, a};
    cand[n++] = {1, 0, b};
    (sg ? VS31DiffAbsSum_V8_I8_Arm : VS31DiffAbsSum_V8_U8_Arm)(win, src_pitch, &a, &b);
    cand[n++] = {0, -1, a};
    cand[n++] = {0, 1, b};
    (sg ? VS31DiffAbsSum_DL8_I8_Arm : VS31DiffAbsSum_DL8_U8_Arm)(win, src_pitch, &a, &b);
    // The diagonal results are squared and divided by 64 before they join the list, so 40 becomes
    // 25; the horizontal and vertical ones are stored as returned.
    cand[n++] = {-1, -1, (a * a) >> 6};
    cand[n++] = {1, 1, (b * b) >> 6};
    (sg ? VS31DiffAbsSum_DR8_I8_Arm : VS31DiffAbsSum_DR8_U8_Arm)(win, src_pitch, &a, &b);
    cand[n++] = {1, -1, (a * a) >> 6};
    cand[n++] = {-1, 1, (b * b) >> 6};
  } else {
    // Full search. M may be at most 3 here: that makes 49 candidates with the centre, while 4
    // would make 81 and exceed the array.
    for (int32_t y = -M; y <= M; ++y)
      for (int32_t x = -M; x <= M; ++x)
        if (x != 0 || y != 0) cand[n++] = {x, y, dist(x, y)};
  }
  // The descent starts at the closest match on the outer ring of the search. Each step moves one
  // ring outward, so it never measures a candidate twice, and the farthest offset is M + K.
  if (K > 0 && M > 0) {
    int32_t best = -1;
    for (int32_t i = 1; i < n; ++i)
      if ((std::abs(cand[i].x) == M || std::abs(cand[i].y) == M) && (best < 0 || cand[i].D < cand[best].D)) best = i;
    int32_t x = cand[best].x, y = cand[best].y;
    for (int32_t k = 0; k < K && n + 3 <= kMaxCandidates; ++k) {
      // From (1, 0) the step tries (2, 0), (2, -1) and (2, 1); from (1, 1) it tries (2, 2), (1, 2)
      // and (2, 1). The closest of the three is the next start, and on a tie the earlier one
      // stays.
      const int32_t x1 = x + Sign(x), y1 = y + Sign(y);
      Candidate c0{x1, y1, dist(x1, y1)}, c1, c2;
      if (std::abs(y1) < std::abs(x1)) {
        c1 = {x1, y1 - 1, 0}, c2 = {x1, y1 + 1, 0};
      } else if (std::abs(x1) < std::abs(y1)) {
        c1 = {x1 - 1, y1, 0}, c2 = {x1 + 1, y1, 0};
      } else {
        c1 = {TowardZero(x1), y1, 0}, c2 = {x1, TowardZero(y1), 0};
      }
      c1.D = dist(c1.x, c1.y);
      c2.D = dist(c2.x, c2.y);
      cand[n++] = c0, cand[n++] = c1, cand[n++] = c2;
      Candidate next = c0;
      if (c1.D < next.D) next = c1;
      if (c2.D < next.D) next = c2;
      x = next.x, y = next.y;
    }
  }
  // Weights from the table; the centre always keeps 16.
  const uint32_t f = (256u * static_cast<uint32_t>(T) + static_cast<uint32_t>(weight) / 2) / static_cast<uint32_t>(weight);
  int32_t kept = 0, w_sum = 0;
  int32_t wts[kMaxCandidates];
  Candidate keep[kMaxCandidates];
  for (int32_t i = 0; i < n; ++i) {
    // The product is formed in 64 bits because a large D times f can pass 32 bits.
    const int64_t idx = (static_cast<int64_t>(cand[i].D) * f + 8192) >> 14;
    // Candidates beyond the table or with a zero entry are dropped, so kept counts real
    // contributors, and that count picks the accumulator width below.
    if (idx < 0 || idx >= table->count || table->table[idx] == 0) continue;
    keep[kept] = cand[i];
    wts[kept++] = table->table[idx];
    w_sum += table->table[idx];
  }
  std::memset(acc, 0, 256);
  auto at = [&](int32_t i) { return src + keep[i].y * src_pitch + keep[i].x; };
  auto *a16 = reinterpret_cast<uint16_t *>(acc);
  auto *s16 = reinterpret_cast<int16_t *>(acc);
  auto *a32 = reinterpret_cast<uint32_t *>(acc);
  auto *s32 = reinterpret_cast<int32_t *>(acc);
  int32_t i = 0;
  if (!sg) {
    // Pairs must stay within kept and within the first 16 candidates. For kept = 9 the pairs end
    // at (6, 7) and 8 is added alone; for kept = 49 they end at (14, 15) and the 32-bit loop
    // starts at 16.
    const int32_t pair_end = kept - 1 < 15 ? kept - 1 : 15;
    for (; i < pair_end; i += 2)
      VS31TwoWeightSum_U8_U16(a16, at(i), src_pitch, wts[i], at(i + 1), src_pitch, wts[i + 1], bs);
  }
  for (; i < kept; ++i) {
    // Sixteen candidates are the most 16 bits can take: 16 * 16 * 255 = 65280 unsigned, and 16 *
    // 16 * -128 = -32768 signed. The sums are therefore widened in place just before the
    // seventeenth is added.
    if (i == 16) (sg ? _UpBitsI16_32 : _UpBitsU16_32)(acc, bs * bs);
    if (sg) {
      if (i < 16)
        VS31OneWeightSum_I8_I16(s16, at(i), src_pitch, wts[i], bs);
      else
        VS31OneWeightSum_I8_I32(s32, at(i), src_pitch, wts[i], bs);
    } else {
      if (i < 16)
        VS31OneWeightSum_U8_U16(a16, at(i), src_pitch, wts[i], bs);
      else
        VS31OneWeightSum_U8_U32(a32, at(i), src_pitch, wts[i], bs);
    }
  }
  // The width must match the loop above, which widens only once kept exceeds 16. Output is written
  // after the last candidate was read, so src and dst may be the same sub-block.
  if (sg) {
    if (kept <= 16)
      VS31ImgFromSum_I8_I16(src, src_pitch, w_sum, d, bs, dst, dst_pitch, s16);
    else
      VS31ImgFromSum_I8_I32(src, src_pitch, w_sum, d, bs, dst, dst_pitch, s32);
  } else {
    if (kept <= 16)
      VS31ImgFromSum_U8_U16(src, src_pitch, w_sum, d, bs, dst, dst_pitch, a16);
    else
      VS31ImgFromSum_U8_U32(src, src_pitch, w_sum, d, bs, dst, dst_pitch, a32);
  }
}

int32_t VS31FLT_NL(MMemMgrHandle pool, const VS31BorderBlock *block, const VS31WeightMap *weights,
                   const VS31NLParam *param, VS31BorderBlock *dst) {
  VS31NLTable table{};
  if (VS31CreateNLTable(pool, &table) != VS31_OK) return VS31_ERR_NO_MEMORY;
  void *work = VS31JMemAlloc(pool, kWorkBytes);
  if (!work) {
    // The table is already allocated at this point and must go back to the pool before the early
    // return.
    VS31ReleaseNLTable(pool, &table);
    return VS31_ERR_NO_MEMORY;
  }
  // From here on the filter works inside dst alone, so a sub-block skipped for weight 0 still
  // holds its copied samples.
  CopyWithMargin(block, dst);
  const uint32_t fmt = dst->format & 0xFF0u;
  const int32_t bs = param->Bs, W = VS31ValidWidth(*dst), H = VS31ValidHeight(*dst);
  const VS31BorderBlock *coarser = param->coarser;
  for (int32_t y = GridStart(H, bs); y < H; y += bs)
    for (int32_t x = GridStart(W, bs); x < W; x += bs) {
      const int32_t w = MapWeight(*weights, x, y, bs, false);
      if (w == 0) continue;
      uint8_t *sb = ValidAt(*dst, x, y);
      if (param->P > 0) {
        // Grid positions are even for Bs 8 and 4 (starts of 0, -4 or -2), so halving is exact for
        // negative ones too.
        const uint8_t *c = coarser ? ValidAt(*coarser, x / 2, y / 2) : nullptr;
        if (VS31PreFilter(sb, dst->pitch, sb, dst->pitch, bs, c, coarser ? coarser->pitch : 0, param->d,
                          fmt, param->P * w))
          continue;
      }
      // VS31Flt_Block sets M + K to at most 3. With the overhang of 4, or 2 plus a window offset
      // of 2 for Bs = 4, reads go at most 7 samples past the valid area, within the 8 that were
      // copied.
      if (param->M + param->K > 0)
        VS31NL_OneBlock(sb, dst->pitch, sb, dst->pitch, fmt, bs, param->K, param->M, param->d, w, param->T,
                        &table, work, kWorkBytes);
    }
  VS31JMemFree(pool, work);
  VS31ReleaseNLTable(pool, &table);
  return VS31_OK;
}

int32_t VS31NL_Video(MMemMgrHandle pool, const VS31BorderBlock *block, const void *, const VS31WeightMap *weights,
                     const VS31NLVideoParam *param, const VS31BorderBlock *reference, VS31BorderBlock *dst) {
  VS31NLTable table{};
  if (VS31CreateNLTable(pool, &table) != VS31_OK) return VS31_ERR_NO_MEMORY;
  void *work = VS31JMemAlloc(pool, kWorkBytes);
  if (!work) {
    VS31ReleaseNLTable(pool, &table);
    return VS31_ERR_NO_MEMORY;
  }
  CopyWithMargin(block, dst);
  const uint32_t fmt = dst->format & 0xFF0u;
  const bool sg = fmt == 0x110;
  const int32_t bs = param->Bs, W = VS31ValidWidth(*dst), H = VS31ValidHeight(*dst);
  const int32_t off = (bs - 8) / 2;
  const VS31BorderBlock *coarser = param->coarser;
  for (int32_t y = GridStart(H, bs); y < H; y += bs)
    for (int32_t x = GridStart(W, bs); x < W; x += bs) {
      const int32_t w = MapWeight(*weights, x, y, bs, true);
      if (w == 0) continue;
      uint8_t *sb = ValidAt(*dst, x, y);
      const uint8_t *rb = ValidAt(*reference, x, y);
      // D is measured before the sub-block is filtered and is used again by the blend at the end,
      // so that blend follows the match of the unfiltered samples.
      const int32_t D = VS31QtrDiffAbsSum_B8(sb + off * dst->pitch + off, dst->pitch, rb + off * reference->pitch + off,
                                             reference->pitch, fmt);
      // With Q = 16, w = 16 and d = 128 this is (64 * 128) >> 8 = 32. A D up to t takes the
      // reference as it is; above it the blend moves the samples by t / D of the difference.
      const int32_t t = (((param->Q * w) >> 2) * (256 - param->d)) >> 8;
      if (D <= t) {
        for (int32_t r = 0; r < bs; ++r) std::memcpy(sb + r * dst->pitch, rb + r * reference->pitch, bs);
        continue;
      }
      // Unlike the spatial loop, a pre-filtered sub-block does not end here: it skips the
      // non-local mean but is still blended with the reference.
      int32_t done = 0;
      if (param->P >= 1) {
        const uint8_t *c = coarser ? ValidAt(*coarser, x / 2, y / 2) : nullptr;
        done = VS31PreFilter(sb, dst->pitch, sb, dst->pitch, bs, c, coarser ? coarser->pitch : 0, param->d,
                             fmt, (param->P * w) >> 2);
      }
      if (!done && param->M + param->K > 0)
        VS31NL_OneBlock(sb, dst->pitch, sb, dst->pitch, fmt, bs, param->K, param->M, param->d, w, param->T,
                        &table, work, kWorkBytes);
      // The fixed-point blend for 8 x 8 sub-blocks (chosen by size, never by address).
      if (bs == 8)
        (sg ? VS31MMSE_B8_I8_Arm : VS31MMSE_B8_U8_Arm)(sb, dst->pitch, rb, reference->pitch, sb, dst->pitch, D, t);
      else
        BlendFloat(sb, dst->pitch, rb, reference->pitch, bs, D, t, sg);
    }
  VS31JMemFree(pool, work);
  VS31ReleaseNLTable(pool, &table);
  return VS31_OK;
}

int32_t VS31Flt_Block(MMemMgrHandle pool, const VS31BorderBlock *block, const VS31WeightMap *weights,
                      const VS31FltDesc *desc, VS31BorderBlock *dst) {
  const uint32_t flags = desc->flags & 0xFF;
  // Returns before any copy, so a dst separate from block is left unwritten.
  if (desc->d == 256 || flags == 0) return VS31_OK;
  if ((flags & 0x30) == 0) return VS31_ERR_FLT_FLAGS;
  const bool luma = desc->plane == 0;
  const int32_t lv = desc->level;
  // The temporal bit wins when both variant bits are set, and a missing reference is an error even
  // for the first frames.
  if (flags & 0x20) {
    if (!desc->reference) return VS31_ERR_FLT_REFERENCE;
    // For a frame counter of 0 or 1 the block is only copied, with no filtering.
    if (desc->frame <= 1) {
      CopyWithMargin(block, dst);
      return VS31_OK;
    }
    VS31NLVideoParam p{desc->d, 0, 0, 0, 0, 0, 0, desc->coarser};
    // With any other high bit set besides 0x20, Bs stays 0 and the call ends below without
    // touching dst.
    if ((flags & 0xF0) == 0x20) {
      p.M = 3, p.K = 0, p.P = 0;
      if (flags & 0x01) {
        static const int32_t kP[4] = {16, 8, 4, 1};
        p.M = 1, p.K = 2, p.P = lv < 4 ? kP[lv] : 0;
      }
      p.Bs = (flags & 0x02) ? 8 : 4;
      if (flags & 0x04) p.M = p.K = 0;
    }
    if (p.Bs == 0) return VS31_OK;
    if (luma) {
      // Luma levels 2 and 3 force 4 x 4 sub-blocks whatever bit 0x02 says. From level 4 on Q and T
      // are 0: the reference is then taken only where D is 0, and candidates weigh 16 whatever
      // their distance.
      if (lv <= 1) p.Q = 16, p.T = 40;
      else if (lv == 2) p.Q = 8, p.T = 40, p.Bs = 4;
      else if (lv == 3) p.Q = 4, p.T = 40, p.Bs = 4;
      else p.Q = 0, p.T = 0;
    } else {
      static const int32_t kQ[4] = {8, 8, 4, 2};
      if (lv <= 3) p.Q = kQ[lv], p.T = lv == 0 ? 20 : 40;
      else p.Q = 0, p.T = 0;
    }
    return VS31NL_Video(pool, block, nullptr, weights, &p, desc->reference, dst);
  }
  // Starts with T = 40, 8 x 8 sub-blocks and a full search of radius 3. The flag tests below
  // overwrite this in order, so 0x02 beats 0x04 when both are set.
  VS31NLParam p{desc->d, 40, 8, 0, 3, 0, desc->coarser};
  if (!luma) {
    p.T = lv == 0 ? 20 : 40;
    if (lv >= 2) p.Bs = 4;
  } else if (lv >= 2) {
    p.Bs = 4;
    // Level 4 gives 80 and level 5 gives 120, so the filter grows more selective on coarser luma
    // levels.
    if (lv >= 4) p.T = 40 * lv - 80;
  }
  if (flags & 0x04) {
    p.M = 1, p.K = 2;
    if (lv <= 1) p.T = 20;
    else p.T = 40, p.Bs = 4;
  }
  if (flags & 0x02) {
    p.M = 1, p.K = 0, p.T = 2;
    if (lv >= 2) p.Bs = 4;
  }
  if (flags & 0x01) {
    static const int32_t kLuma[4] = {16, 8, 1, 0}, kChroma[4] = {4, 2, 1, 0};
    p.P = lv < 4 ? (luma ? kLuma[lv] : kChroma[lv]) : 0;
  }
  // Comes last so that it overrides the radius chosen above. The descent also needs M > 0, so even
  // with K = 2 the centre is the one candidate left.
  if (flags & 0x08) p.M = 0;
  return VS31FLT_NL(pool, block, weights, &p, dst);
}

VS31_END
