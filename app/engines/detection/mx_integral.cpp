// Integral images, the 64-bit integer square root and the bilinear resize of the core.
#include <algorithm>
#include <cstring>

#include "mx_core.h"

namespace {

// Builds summed-area tables of 8-bit images, takes integer square roots and resizes grey images.
// The two 16-bit entry points share one body that differs in a shift and keeps its column sums
// inside the caller's buffers, while the matrix version works through headers and writes 32-bit or
// double sums. Both leave row 0 and column 0 zero, so box sums need no border case. The routines
// keep no state between calls.
template <typename T>
inline T *RowAt(T *base, int32_t pitch_bytes, int32_t row) {
  return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(base) + static_cast<ptrdiff_t>(pitch_bytes) * row);
}

// Shared body of the 16-bit integrals; `shift` 1 halves the stored sums.
void Integral16(const uint8_t *src, int32_t src_pitch, uint16_t *sum16, int32_t sum_pitch,
                uint32_t *sq, int32_t sq_pitch, int32_t width, int32_t height, int shift) {
  if (width <= 0 || height <= 0) return;
  sum_pitch &= ~1;
  // Exact column sums live in the row after the last integral row.
  auto *col = reinterpret_cast<uint32_t *>(RowAt(sum16, sum_pitch, height + 1));
  // The sum buffer needs room behind its height + 1 integral rows for width 32-bit column sums,
  // which can cover two 16-bit rows; the square sums need one more row of their own type.
  uint32_t *sqcol = sq ? RowAt(sq, sq_pitch, height + 1) : nullptr;
  std::memset(sum16, 0, static_cast<size_t>(width + 1) * 2);
  std::memset(col, 0, static_cast<size_t>(width) * 4);
  if (sq) {
    std::memset(sq, 0, static_cast<size_t>(width + 1) * 4);
    std::memset(sqcol, 0, static_cast<size_t>(width) * 4);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(src_pitch) * y;
    uint16_t *out = RowAt(sum16, sum_pitch, y + 1);
    uint32_t *sqout = sq ? RowAt(sq, sq_pitch, y + 1) : nullptr;
    uint32_t run = 0, sqrun = 0;
    out[0] = 0;
    if (sqout) sqout[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      // col[x] holds the full sum of column x down to this row, so running over it gives the
      // integral without reading back the stored, cut sums. For rows 1 2 and 3 4 the second row
      // has col 4, 6 and run 4, 10.
      col[x] += s[x];
      run += col[x];
      // run is shifted before it is cut to 16 bits, so the halved form keeps bits 1 to 16 of the
      // sum. With shift 0, four corners subtracted modulo 65,536 still give a box sum below
      // 65,536.
      out[x + 1] = static_cast<uint16_t>(run >> shift);
      if (sqout) {
        sqcol[x] += kMxSquares[s[x]];  // modulo 2^32 on purpose
        sqrun += sqcol[x];
        sqout[x + 1] = sqrun;
      }
    }
  }
}

}  // namespace

const uint32_t kMxSquares[256] = {
#define LUMETTA_SQ4(i) (i) * (i), ((i) + 1) * ((i) + 1), ((i) + 2) * ((i) + 2), ((i) + 3) * ((i) + 3)
#define LUMETTA_SQ16(i) LUMETTA_SQ4(i), LUMETTA_SQ4((i) + 4), LUMETTA_SQ4((i) + 8), LUMETTA_SQ4((i) + 12)
#define LUMETTA_SQ64(i) LUMETTA_SQ16(i), LUMETTA_SQ16((i) + 16), LUMETTA_SQ16((i) + 32), LUMETTA_SQ16((i) + 48)
    LUMETTA_SQ64(0u), LUMETTA_SQ64(64u), LUMETTA_SQ64(128u), LUMETTA_SQ64(192u)
#undef LUMETTA_SQ64
#undef LUMETTA_SQ16
#undef LUMETTA_SQ4
};

void mxIntegral16(const uint8_t *src, int32_t src_pitch, uint16_t *sum16, int32_t sum16_pitch,
                  uint32_t *sqsum32, int32_t sqsum_pitch, int32_t width, int32_t height) {
  Integral16(src, src_pitch, sum16, sum16_pitch, sqsum32, sqsum_pitch, width, height, 0);
}

void mxIntegralHalf16(const uint8_t *src, int32_t src_pitch, uint16_t *sum16, int32_t sum16_pitch,
                      uint32_t *sqsum32, int32_t sqsum_pitch, int32_t width, int32_t height) {
  Integral16(src, src_pitch, sum16, sum16_pitch, sqsum32, sqsum_pitch, width, height, 1);
}

// Row and column 0 of the target are zero, hence one row and one column more than the source. A
// shape or type that does not fit ends the call before anything is written.
void mxIntegral(const void *src, void *sum, void *sqsum) {
  MxMatrix src_h, sum_h, sq_h;
  const MxMatrix *s = mxMatrixView(src, &src_h, nullptr);
  const MxMatrix *m = mxMatrixView(sum, &sum_h, nullptr);
  if (!s || !m || mxMatrixElementType(*s) != kMx8U) return;
  if (m->rows != s->rows + 1 || m->cols != s->cols + 1) return;
  const int32_t type = mxMatrixElementType(*m);
  if (type != kMx64F && type != kMx32S) return;
  const MxMatrix *q = nullptr;
  if (sqsum) {
    q = mxMatrixView(sqsum, &sq_h, nullptr);
    if (!q || q->rows != m->rows || q->cols != m->cols || mxMatrixElementType(*q) != kMx32S) return;
  }
  const int32_t w = s->cols, h = s->rows;
  for (int32_t y = 0; y <= h; ++y) {
    // Row sums run in 32-bit wrap-around arithmetic, as the 32-bit entries store them.
    uint32_t run = 0, sqrun = 0;
    const uint8_t *srow = y > 0 ? s->data + static_cast<ptrdiff_t>(s->step) * (y - 1) : nullptr;
    uint8_t *mrow = m->data + static_cast<ptrdiff_t>(m->step) * y;
    const uint8_t *mprev = y > 0 ? m->data + static_cast<ptrdiff_t>(m->step) * (y - 1) : nullptr;
    uint8_t *qrow = q ? q->data + static_cast<ptrdiff_t>(q->step) * y : nullptr;
    const uint8_t *qprev = (q && y > 0) ? q->data + static_cast<ptrdiff_t>(q->step) * (y - 1) : nullptr;
    for (int32_t x = 0; x <= w; ++x) {
      uint32_t v = 0, sv = 0;
      if (y > 0 && x > 0) {
        run += srow[x - 1];
        sqrun += kMxSquares[srow[x - 1]];
        uint32_t above = 0, sqabove = 0;
        if (type == kMx32S) std::memcpy(&above, mprev + 4 * x, 4);
        else {
          double d;
          std::memcpy(&d, mprev + 8 * x, 8);
          above = static_cast<uint32_t>(static_cast<int64_t>(d));
        }
        v = above + run;
        if (q) {
          std::memcpy(&sqabove, qprev + 4 * x, 4);
          sv = sqabove + sqrun;
        }
      }
      if (type == kMx32S) std::memcpy(mrow + 4 * x, &v, 4);
      else {
        const double d = static_cast<double>(v);
        std::memcpy(mrow + 8 * x, &d, 8);
      }
      if (q) std::memcpy(qrow + 4 * x, &sv, 4);
    }
  }
}

// Returns the square root rounded down. For 10 the last two pairs are 2 and 2: first rem 2 - 1 = 1
// and root 1, then rem 6 - 5 = 1 and root 3.
uint32_t mxSqrt64(uint32_t low, uint32_t high) {
  // Digit-by-digit method: two bits of the value per result bit, high pair first.
  const uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
  uint64_t rem = 0, root = 0;
  for (int i = 31; i >= 0; --i) {
    rem = (rem << 2) | ((value >> (2 * i)) & 3u);
    const uint64_t trial = (root << 2) | 1u;
    root <<= 1;
    if (rem >= trial) {
      rem -= trial;
      root |= 1u;
    }
  }
  return static_cast<uint32_t>(root);
}

// step is the source distance between two destination pixels in 1/1,024 pixels. 1,024 copies;
// 2,048 halves: pixel 0 samples at 1,024 - 512 = 512, midway between source pixels 0 and 1.
void mxResizeBilinear8(uint8_t *dst, int32_t src_pitch, int32_t step, int32_t dst_pitch,
                       const uint8_t *src, int32_t dst_width, int32_t dst_height,
                       int32_t src_width, int32_t src_height) {
  if (dst_height < 1 || dst_width < 1 || src_width < 1 || src_height < 1) return;
  auto clamp_x = [&](int32_t x) { return std::clamp(x, 0, src_width - 1); };
  auto clamp_y = [&](int32_t y) { return std::clamp(y, 0, src_height - 1); };
  auto at = [&](int32_t x, int32_t y) -> int32_t {
    return src[static_cast<ptrdiff_t>(src_pitch) * clamp_y(y) + clamp_x(x)];
  };
  for (int32_t y = 0; y < dst_height; ++y) {
    // Sample position in 1/1,024 source pixels, centred on the destination pixel.
    const int32_t sy = y * step + step / 2 - 512;
    // Before the first source centre the position is negative: step 512 gives -256 at pixel 0, so
    // the index is -1 and the fraction 768, and clamping turns both neighbours into pixel 0.
    const int32_t y0 = sy >> 10, fy = sy & 1023;
    uint8_t *out = dst + static_cast<ptrdiff_t>(dst_pitch) * y;
    for (int32_t x = 0; x < dst_width; ++x) {
      const int32_t sx = x * step + step / 2 - 512;
      const int32_t x0 = sx >> 10, fx = sx & 1023;
      const int32_t p00 = at(x0, y0), p10 = at(x0 + 1, y0);
      const int32_t p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
      const int32_t top = p00 * 1024 + (p10 - p00) * fx;     // 10-bit fraction
      const int32_t bottom = p01 * 1024 + (p11 - p01) * fx;
      // Both weights carry 10 bits, so the sum is at most 255 * 2^20, which fits in int32_t; the
      // shift drops the fraction without rounding.
      out[x] = static_cast<uint8_t>((top * 1024 + (bottom - top) * fy) >> 20);
    }
  }
}
