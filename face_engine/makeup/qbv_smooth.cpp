// The 16-bit integral image and the box smoothing built on it.
#include "qbv_internal.h"

void qbvIntegral(const uint8_t *src, int32_t src_pitch, int32_t kind, uint16_t *sum, uint32_t *square_sum,
                 int32_t table_pitch, int32_t width, int32_t height) {
  if (kind != QBV_SAMPLE_U8 && kind != QBV_SAMPLE_S8) return;
  const bool is_signed = kind == QBV_SAMPLE_S8;
  for (int32_t i = 0; i <= table_pitch; ++i) {
    sum[i] = 0;
    if (square_sum) square_sum[i] = 0;
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *row = src + static_cast<ptrdiff_t>(r) * src_pitch;
    const uint16_t *above = sum + static_cast<ptrdiff_t>(r) * table_pitch;
    uint16_t *out = sum + static_cast<ptrdiff_t>(r + 1) * table_pitch;
    out[0] = 0;
    // Sums wrap modulo 65536 on purpose: every window the engine reads stays below it, and
    // differences of wrapped sums are exact in 16 bits.
    uint16_t running = 0;
    for (int32_t c = 0; c < width; ++c) {
      const int32_t v = is_signed ? static_cast<int8_t>(row[c]) : row[c];
      running = static_cast<uint16_t>(running + static_cast<uint16_t>(v));
      out[c + 1] = static_cast<uint16_t>(above[c + 1] + running);
    }
    if (square_sum) {
      const uint32_t *sq_above = square_sum + static_cast<ptrdiff_t>(r) * table_pitch;
      uint32_t *sq_out = square_sum + static_cast<ptrdiff_t>(r + 1) * table_pitch;
      sq_out[0] = 0;
      uint32_t sq_running = 0;
      for (int32_t c = 0; c < width; ++c) {
        const int32_t v = is_signed ? static_cast<int8_t>(row[c]) : row[c];
        sq_running += static_cast<uint32_t>(v * v);
        sq_out[c + 1] = sq_above[c + 1] + sq_running;
      }
    }
  }
}

namespace {

// The mean of every N x N window of the zero-bordered copy (its window of output (x, y) starts
// at padded row y, column x), N <= 16 so that window sums stay below 65536; columns holds
// width + N entries of work.
template <int N>
void BoxMeanOf(const uint8_t *padded, int32_t padded_pitch, uint8_t *dst, int32_t dst_pitch, int32_t width,
               int32_t height, uint16_t *columns) {
  const int32_t pw = width + N;
  constexpr uint32_t kArea = static_cast<uint32_t>(N) * N;
  constexpr bool kPowerOfTwo = (N & (N - 1)) == 0;
  constexpr int32_t kShift = N == 1 ? 0 : N == 2 ? 2 : N == 4 ? 4 : N == 8 ? 6 : 8;
  constexpr uint32_t kReciprocal = 0x800000u / kArea;
  for (int32_t c = 0; c < pw; ++c) columns[c] = 0;
  for (int32_t r = 0; r < N; ++r) {
    const uint8_t *row = padded + static_cast<ptrdiff_t>(r) * padded_pitch;
    for (int32_t c = 0; c < pw; ++c) columns[c] = static_cast<uint16_t>(columns[c] + row[c]);
  }
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0) {
      const uint8_t *gone = padded + static_cast<ptrdiff_t>(y - 1) * padded_pitch;
      const uint8_t *come = padded + static_cast<ptrdiff_t>(y - 1 + N) * padded_pitch;
      for (int32_t c = 0; c < pw; ++c) columns[c] = static_cast<uint16_t>(columns[c] + come[c] - gone[c]);
    }
    uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t s = 0;
      for (int32_t k = 0; k < N; ++k) s += columns[x + k];
      uint32_t mean;
      if constexpr (kPowerOfTwo) {
        mean = s >> kShift;
      } else {
#if QBV_SMOOTH_ROUNDED_DIVISION
        mean = (s + kArea / 2) / kArea;
#else
        mean = (s * kReciprocal) >> 23;
#endif
      }
      out[x] = static_cast<uint8_t>(mean);
    }
  }
  (void)kReciprocal;
}

void BoxMeanSmall(const uint8_t *padded, int32_t padded_pitch, uint8_t *dst, int32_t dst_pitch, int32_t width,
                  int32_t height, int32_t n, uint16_t *columns) {
  switch (n) {
#define QBV_BOX_CASE(k) \
  case k:               \
    return BoxMeanOf<k>(padded, padded_pitch, dst, dst_pitch, width, height, columns);
    QBV_BOX_CASE(1) QBV_BOX_CASE(2) QBV_BOX_CASE(3) QBV_BOX_CASE(4) QBV_BOX_CASE(5) QBV_BOX_CASE(6)
    QBV_BOX_CASE(7) QBV_BOX_CASE(8) QBV_BOX_CASE(9) QBV_BOX_CASE(10) QBV_BOX_CASE(11) QBV_BOX_CASE(12)
    QBV_BOX_CASE(13) QBV_BOX_CASE(14) QBV_BOX_CASE(15) QBV_BOX_CASE(16)
#undef QBV_BOX_CASE
    default:
      return;
  }
}

}  // namespace

int32_t qbvSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_kind, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_kind, int32_t width, int32_t height, int32_t n) {
  if (n <= 0 || n > width || n > height) return QBV_OK;
  // A zero border of n/2 on the top and left and the rest of n on the bottom and right, so the
  // window of every output pixel lies inside the padded copy and outside samples count 0.
  const int32_t pw = width + n, ph = height + n;
  const int32_t padded_pitch = qbvAlign4(pw);
  auto *padded = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(padded_pitch) * ph));
  if (!padded) return QBV_ERR_NO_MEMORY;
  MMemSet(padded, 0, static_cast<size_t>(padded_pitch) * ph);
  qbvJImgMemCpy(padded + static_cast<ptrdiff_t>(n / 2) * padded_pitch + n / 2, padded_pitch, src, src_pitch, width,
                height);
  const int32_t table_pitch = (pw + 4) & ~3;
  auto *table = static_cast<uint16_t *>(MMemAlloc(pool, sizeof(uint16_t) * table_pitch * (ph + 1)));
  if (!table) {
    MMemFree(pool, padded);
    return QBV_ERR_NO_MEMORY;
  }
  if (src_kind == QBV_SAMPLE_U8 && dst_kind == QBV_SAMPLE_U8 && n <= 16) {
    // Window sums are exact here, so running column sums give the integral's values; the table's
    // memory holds them.
    BoxMeanSmall(padded, padded_pitch, dst, dst_pitch, width, height, n, table);
  } else {
    qbvIntegral(padded, padded_pitch, src_kind, table, nullptr, table_pitch, pw, ph);
    if (dst_kind == QBV_SAMPLE_U8) {
      const uint32_t area = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
      const bool power_of_two = (n & (n - 1)) == 0;
      int32_t shift = 0;
      while ((1 << shift) < n) ++shift;
      shift *= 2;
      // Truncated 23-bit reciprocal: a flat 255 area with n = 3 gives 254.
      const uint32_t reciprocal = 0x800000u / area;
      for (int32_t y = 0; y < height; ++y) {
        const uint16_t *top = table + static_cast<ptrdiff_t>(y) * table_pitch;
        const uint16_t *bottom = table + static_cast<ptrdiff_t>(y + n) * table_pitch;
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
        for (int32_t x = 0; x < width; ++x) {
          // Window sum in 16 bits: exact while n * n * 255 < 65536 (n <= 16), wrapping beyond.
          const uint32_t s =
              static_cast<uint16_t>(bottom[x + n] - bottom[x] - top[x + n] + top[x]);
          uint32_t mean;
          if (power_of_two) {
            mean = s >> shift;
          } else {
#if QBV_SMOOTH_ROUNDED_DIVISION
            mean = (s + area / 2) / area;
#else
            mean = (s * reciprocal) >> 23;
#endif
          }
          out[x] = static_cast<uint8_t>(mean);
        }
      }
      (void)reciprocal;
    }
  }
  MMemFree(pool, table);
  MMemFree(pool, padded);
  return QBV_OK;
}
