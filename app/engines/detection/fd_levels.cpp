// Level images, integrals and box means of the face detector.
#include "fd_levels.h"

#include <algorithm>
#include <cstring>

namespace {

template <typename T>
inline T *Row(T *base, int32_t pitch, int32_t row) {
  return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(base) + static_cast<ptrdiff_t>(pitch) * row);
}
template <typename T>
inline const T *Row(const T *base, int32_t pitch, int32_t row) {
  return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(base) + static_cast<ptrdiff_t>(pitch) * row);
}

// Shared body of the two 32-bit integrals.
void Integral32(const MxImage *src, MxImage *sum, MxImage *sqsum, bool exact_size) {
  MxMatrix sh, mh, qh;
  const MxMatrix *s = mxMatrixView(src, &sh, nullptr);
  const MxMatrix *m = mxMatrixView(sum, &mh, nullptr);
  if (!s || !m || mxMatrixElementType(*s) != kMx8U || mxMatrixElementType(*m) != kMx32S) return;
  const int32_t w = s->cols, h = s->rows;
  if (exact_size ? (m->cols != w + 1 || m->rows != h + 1) : (m->cols < w + 1 || m->rows < h + 1)) return;
  const MxMatrix *q = nullptr;
  if (sqsum) {
    q = mxMatrixView(sqsum, &qh, nullptr);
    if (!q || mxMatrixElementType(*q) != kMx32S || q->cols < w + 1 || q->rows < h + 1) return;
  }
  const int32_t sstep = s->step ? s->step : w;
  const int32_t mstep = m->step, qstep = q ? q->step : 0;
  auto *m0 = reinterpret_cast<uint32_t *>(m->data);
  auto *q0 = q ? reinterpret_cast<uint32_t *>(q->data) : nullptr;
  std::memset(m0, 0, static_cast<size_t>(w + 1) * 4);
  if (q0) std::memset(q0, 0, static_cast<size_t>(w + 1) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *in = s->data + static_cast<ptrdiff_t>(sstep) * y;
    const uint32_t *above = Row(m0, mstep, y);
    uint32_t *out = Row(m0, mstep, y + 1);
    uint32_t run = 0;
    out[0] = 0;
    for (int32_t x = 0; x < w; ++x) {
      run += in[x];
      out[x + 1] = above[x + 1] + run;
    }
    if (q0) {
      const uint32_t *qa = Row(q0, qstep, y);
      uint32_t *qo = Row(q0, qstep, y + 1);
      uint32_t qrun = 0;
      qo[0] = 0;
      for (int32_t x = 0; x < w; ++x) {
        qrun += kMxSquares[in[x]];
        qo[x + 1] = qa[x + 1] + qrun;
      }
    }
  }
}

}  // namespace

int fdResizeAreaPositions(int32_t *coords, const MxImage *src, MxImage *level, const MxImage *integral,
                          int32_t src_width, int32_t src_height, int32_t W, int32_t H) {
  if (!coords || !src || !level || !integral || W < 1 || H < 1 || src_width < 1 || src_height < 1) return -2;
  if (src_width > src->width || src_height > src->height || W > level->width || H > level->height) return -2;
  const float r = static_cast<float>(src_width) / static_cast<float>(W);
  if (r < 1.0f + 1e-5f) {
    // Scale 1: the level is the working image itself.
    if (level->pitch == src->pitch && level->height >= src_height) {
      std::memcpy(level->pixels, src->pixels, static_cast<size_t>(src_height) * static_cast<size_t>(src->pitch));
    } else {
      for (int32_t y = 0; y < std::min(src_height, H); ++y)
        std::memcpy(Row(level->pixels, level->pitch, y), Row(src->pixels, src->pitch, y),
                    static_cast<size_t>(std::min(src_width, level->pitch)));
    }
    return 1;
  }
  const int32_t n = std::max(W, H);
  int32_t *pos = coords;
  int32_t *frac = coords + n + 1;
  for (int32_t i = 0; i <= n; ++i) {
    const float v = static_cast<float>(i) * r;
    pos[i] = static_cast<int32_t>(v);
    frac[i] = static_cast<int32_t>((v - static_cast<float>(pos[i])) * 128.0f);
  }
  if (src_width >= integral->width || src_height >= integral->height) return -2;
  return 0;
}

void fdResizeAreaRows(const int32_t *coords, MxImage *level, const MxImage *integral,
                      int32_t src_width, int32_t src_height, int32_t W, int32_t H, int32_t first_row, int32_t end_row) {
  const float r = static_cast<float>(src_width) / static_cast<float>(W);
  const int32_t n = std::max(W, H);
  const int32_t *pos = coords;
  const int32_t *frac = coords + n + 1;
  // One r serves both directions, so with W and H truncated separately the last areas may reach
  // past the source's last row (or column); the integral is read no further than its last
  // written row and column, which counts the missing part as black instead of reading stale rows.
  auto row_of = [src_height](int32_t y) { return std::min(y, src_height); };
  auto col_of = [src_width](int32_t x) { return std::min(x, src_width); };
  const auto norm = static_cast<uint32_t>(65536.0f / (r * r) + 0.5f);
  const auto *ii = reinterpret_cast<const uint32_t *>(integral->pixels);
  const int32_t ipitch = integral->pitch;
  // The level is narrower than the source, whose integral rows are kLevelRowLimit entries.
  constexpr int32_t kLevelRowLimit = 1024;
  if (W < 1 || W > kLevelRowLimit) return;
  // The columns and weights of every output column, and the horizontal area differences of the
  // four integral rows an output row reads: its last two are the first two of the next row (both
  // read pos[y + 1]), so each integral row's differences are worked out once per band.
  int32_t c0[kLevelRowLimit], c1[kLevelRowLimit], c0n[kLevelRowLimit], c1n[kLevelRowLimit];
  uint32_t w0[kLevelRowLimit], w1[kLevelRowLimit], sums[4 * kLevelRowLimit];
  for (int32_t x = 0; x < W; ++x) {
    c0[x] = col_of(pos[x]), c1[x] = col_of(pos[x + 1]), c0n[x] = col_of(pos[x] + 1), c1n[x] = col_of(pos[x + 1] + 1);
    w0[x] = static_cast<uint32_t>(frac[x]), w1[x] = static_cast<uint32_t>(frac[x + 1]);
  }
  // Horizontal area differences in 1/16 pixel; the products wrap in 32 bits on purpose and the
  // combination is exact because the true values fit.
  auto horizontal = [&](const uint32_t *row, uint32_t *out) {
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t v = (row[c1[x]] - row[c0[x]]) * 128u + (row[c1n[x]] - row[c1[x]]) * w1[x] -
                         (row[c0n[x]] - row[c0[x]]) * w0[x];
      out[x] = static_cast<uint32_t>(static_cast<int32_t>(v) >> 3);
    }
  };
  uint32_t *a0 = sums, *a0n = a0 + W, *a1 = a0n + W, *a1n = a1 + W;
  const int32_t y_first = std::max(first_row, 0), y_end = std::min(end_row, H);
  for (int32_t y = y_first; y < y_end; ++y) {
    const int32_t y0 = pos[y], y1 = pos[y + 1];
    const uint32_t fy0 = static_cast<uint32_t>(frac[y]), fy1 = static_cast<uint32_t>(frac[y + 1]);
    if (y == y_first) {
      horizontal(Row(ii, ipitch, row_of(y0)), a0);
      horizontal(Row(ii, ipitch, row_of(y0 + 1)), a0n);
    } else {
      std::swap(a0, a1);
      std::swap(a0n, a1n);
    }
    horizontal(Row(ii, ipitch, row_of(y1)), a1);
    horizontal(Row(ii, ipitch, row_of(y1 + 1)), a1n);
    uint8_t *out = Row(level->pixels, level->pitch, y);
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t area = a1[x] * (128u - fy1) + a1n[x] * fy1 - a0[x] * (128u - fy0) - a0n[x] * fy0;
      const int32_t sum = static_cast<int32_t>(area) >> 11;
      const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(sum) * norm) >> 16;
      out[x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
  }
}

int fdResizeArea(int32_t *coords, const MxImage *src, MxImage *level, const MxImage *integral,
                 int32_t src_width, int32_t src_height, int32_t W, int32_t H) {
  const int rc = fdResizeAreaPositions(coords, src, level, integral, src_width, src_height, W, H);
  if (rc == 0) fdResizeAreaRows(coords, level, integral, src_width, src_height, W, H, 0, H);
  return rc == 1 ? 0 : rc;
}

void fdLevelIntegral(const uint8_t *level, int32_t level_pitch, uint16_t *integral, int32_t integral_pitch,
                     uint32_t *sqsum, int32_t sqsum_pitch, int32_t W, int32_t H) {
  if (!level || !integral || W < 1 || H < 1) return;
  // Exact column sums live in the spare rows after row H.
  auto *col = reinterpret_cast<uint32_t *>(Row(integral, integral_pitch, H + 1));
  uint64_t *sqcol = sqsum ? reinterpret_cast<uint64_t *>(Row(sqsum, sqsum_pitch, H + 1)) : nullptr;
  std::memset(integral, 0, static_cast<size_t>(W + 1) * 2);
  std::memset(col, 0, static_cast<size_t>(W + 1) * 4);
  if (sqsum) {
    std::memset(sqsum, 0, static_cast<size_t>(W + 1) * 4);
    std::memset(sqcol, 0, static_cast<size_t>(W + 1) * 8);
  }
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t *in = level + static_cast<ptrdiff_t>(level_pitch) * y;
    uint16_t *out = Row(integral, integral_pitch, y + 1);
    uint32_t run = 0;
    out[0] = 0;
    for (int32_t x = 0; x < W; ++x) {
      col[x + 1] += in[x];
      run += col[x + 1];
      out[x + 1] = static_cast<uint16_t>(run);  // modulo 65,536
    }
    if (sqsum) {
      uint32_t *qo = Row(sqsum, sqsum_pitch, y + 1);
      uint64_t qrun = 0;
      qo[0] = 0;
      for (int32_t x = 0; x < W; ++x) {
        sqcol[x + 1] += kMxSquares[in[x]];
        qrun += sqcol[x + 1];
        qo[x + 1] = static_cast<uint32_t>(qrun);  // modulo 2^32
      }
    }
  }
}

void fdBoxMeans(MxImage *box, const MxImage *integral, int32_t W, int32_t H, int32_t L, int32_t x0, int32_t y0) {
  if (!box || !integral || L < 1 || L > 3 || W < 1 || H < 1) return;
  const int32_t b = 1 << L;
  const auto *ii = reinterpret_cast<const uint16_t *>(integral->pixels);
  const int32_t ip = integral->pitch;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t *out = Row(box->pixels, box->pitch, y);
    if (y < y0 || y + b > H) {
      std::memset(out, 0, static_cast<size_t>(W));
      continue;
    }
    const uint16_t *top = Row(ii, ip, y);
    const uint16_t *bottom = Row(ii, ip, y + b);
    for (int32_t x = 0; x < W; ++x) {
      if (x < x0 || x + b > W) {
        out[x] = 0;
        continue;
      }
      // Unsigned 16-bit entries combined in 32-bit signed arithmetic; the low 8 bits are kept.
      const int32_t s = int32_t{top[x]} - top[x + b] + bottom[x + b] - bottom[x];
      out[x] = static_cast<uint8_t>(s >> (2 * L));
    }
  }
}

void fdIntegral(const MxImage *src, MxImage *sum, MxImage *sqsum) { Integral32(src, sum, sqsum, false); }

void fdPatchIntegral(const MxImage *src, MxImage *sum, MxImage *sqsum) { Integral32(src, sum, sqsum, true); }
