// Smoothing, derivative and corner-strength filters of the key-point locator, with edges replicated.
#include <cmath>
#include <cstring>

#include "kpl_kit.h"

namespace {

// A typed block from the pool, handed back when it goes out of scope.
template <typename T>
struct PoolArray {
  PoolArray(int64_t n, MMemMgrHandle pool) : pool(pool), mem(kpl_alloc(n * static_cast<int64_t>(sizeof(T)), pool)) {}
  ~PoolArray() { kpl_free(&mem, pool); }
  // Two copies would both hand the same block back to the pool, so copying is disabled.
  PoolArray(const PoolArray &) = delete;
  PoolArray &operator=(const PoolArray &) = delete;
  T *get() const { return static_cast<T *>(mem); }
  explicit operator bool() const { return mem != nullptr; }
  MMemMgrHandle pool;
  void *mem;
};

// Replicates the border: with n = 5, index -2 reads element 0 and index 6 reads element 4. n must
// be at least 1, since an empty range has no element to fall back on.
inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

template <typename T>
T *rowAt(const KplMat &m, int32_t y) {
  return reinterpret_cast<T *>(m.data + static_cast<ptrdiff_t>(y) * m.step);
}

// The low five bits of type hold the element depth (low three) and the channel count less one
// (next two), as kpl_smooth unpacks them. Higher bits are ignored, so matrices that differ there
// still match.
bool sameShape(const KplMat &a, const KplMat &b) {
  return (a.type & 31) == (b.type & 31) && a.rows == b.rows && a.cols == b.cols;
}

// Mean of 8-bit pixels over kw x kh with the anchor at the centre: (sum + area / 2) / area.
void mean8u(const KplMat &s, const KplMat &d, int32_t c, int32_t kw, int32_t kh, MMemMgrHandle pool) {
  const int32_t w = s.cols, h = s.rows, ax = kw / 2, ay = kh / 2, area = kw * kh;
  PoolArray<int32_t> rows(int64_t{w} * c * h, pool);
  if (!rows) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *src = rowAt<const uint8_t>(s, y);
    int32_t *out = rows.get() + static_cast<ptrdiff_t>(y) * w * c;
    for (int32_t k = 0; k < c; ++k) {
      int32_t run = 0;
      for (int32_t i = -ax; i < kw - ax; ++i) run += src[clampIndex(i, w) * c + k];
      for (int32_t x = 0; x < w; ++x) {
        out[x * c + k] = run;
        // Slides the window from x to x + 1. For a row 10, 20, 30 and kw = 3, the sum at x = 0 is
        // 10 + 10 + 20 = 40; adding 30 and dropping the replicated 10 gives 60 at x = 1. Integer
        // sums keep this exact.
        run += src[clampIndex(x + kw - ax, w) * c + k] - src[clampIndex(x - ax, w) * c + k];
      }
    }
  }
  const int32_t n = w * c;
  // The output is first written after the whole source has been reduced to row sums, so src and
  // dst may share pixels.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *dst = rowAt<uint8_t>(d, y);
    for (int32_t i = 0; i < n; ++i) {
      int32_t sum = 0;
      for (int32_t j = -ay; j < kh - ay; ++j) sum += rows.get()[static_cast<ptrdiff_t>(clampIndex(y + j, h)) * n + i];
      // Adding half the area rounds to nearest: for 3 x 3, a sum of 40 gives 44 / 9 = 4 and a sum
      // of 41 gives 45 / 9 = 5.
      dst[i] = static_cast<uint8_t>((sum + area / 2) / area);
    }
  }
}

// Plain sums of float pixels over kw x kh, multiplied by `scale` when it is not 1.
void sum32f(const KplMat &s, const KplMat &d, int32_t c, int32_t kw, int32_t kh, float scale, MMemMgrHandle pool) {
  const int32_t w = s.cols, h = s.rows, ax = kw / 2, ay = kh / 2, n = w * c;
  PoolArray<float> rows(int64_t{n} * h, pool);
  if (!rows) return;
  for (int32_t y = 0; y < h; ++y) {
    const float *src = rowAt<const float>(s, y);
    float *out = rows.get() + static_cast<ptrdiff_t>(y) * n;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t k = 0; k < c; ++k) {
        // Each window is summed afresh, unlike the running sum in mean8u: float additions and
        // subtractions carried along a row would build up rounding error.
        float acc = 0.0f;
        for (int32_t i = -ax; i < kw - ax; ++i) acc += src[clampIndex(x + i, w) * c + k];
        out[x * c + k] = acc;
      }
  }
  for (int32_t y = 0; y < h; ++y) {
    float *dst = rowAt<float>(d, y);
    for (int32_t i = 0; i < n; ++i) {
      float acc = 0.0f;
      for (int32_t j = -ay; j < kh - ay; ++j) acc += rows.get()[static_cast<ptrdiff_t>(clampIndex(y + j, h)) * n + i];
      dst[i] = scale == 1.0f ? acc : acc * scale;
    }
  }
}

// Gaussian taps for an odd tap count, summing to 1; false for an even or non-positive count.
bool gaussianTaps(int32_t n, float *taps) {
  static constexpr float kSmall[4][7] = {{1.0f},
                                         {0.25f, 0.5f, 0.25f},
                                         {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                         {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
  if (n < 1 || n % 2 == 0) return false;
  if (n <= 7) {
    std::memcpy(taps, kSmall[n / 2], sizeof(float) * static_cast<size_t>(n));
    return true;
  }
  const double sigma = (n / 2 - 1) * 0.3 + 0.8;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = i - n / 2;
    taps[i] = static_cast<float>(std::exp(-d * d / (2 * sigma * sigma)) / (std::sqrt(2 * M_PI) * sigma));
    sum += taps[i];
  }
  // Cutting off the tails and rounding to float leave the sum slightly off 1. Splitting the
  // difference between the two end taps restores it without losing symmetry, which gauss32f relies
  // on when it folds the two sides together.
  const auto fix = static_cast<float>((1.0 - sum) / 2);
  taps[0] += fix;
  taps[n - 1] += fix;
  return true;
}

void gauss32f(const KplMat &s, const KplMat &d, int32_t c, int32_t kw, int32_t kh, MMemMgrHandle pool) {
  float kx[64], ky[64];
  // The size tests come first because gaussianTaps writes as many entries as it is asked for, and
  // the buffers hold 64. A size over 63 or an even one leaves the destination untouched.
  if (kw > 63 || kh > 63 || !gaussianTaps(kw, kx) || !gaussianTaps(kh, ky)) return;
  const int32_t w = s.cols, h = s.rows, rx = kw / 2, ry = kh / 2, n = w * c;
  PoolArray<float> rows(int64_t{n} * h, pool);
  if (!rows) return;
  for (int32_t y = 0; y < h; ++y) {
    const float *src = rowAt<const float>(s, y);
    float *out = rows.get() + static_cast<ptrdiff_t>(y) * n;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t k = 0; k < c; ++k) {
        auto at = [&](int32_t xi) { return src[clampIndex(xi, w) * c + k]; };
        if (c == 3 && kw == 3) {
          out[x * c + k] = (2.0f * at(x) + at(x - 1) + at(x + 1)) * 0.25f;
          continue;
        }
        double acc = double{at(x)} * kx[rx];
        for (int32_t i = 1; i <= rx; ++i) acc += (double{at(x - i)} + at(x + i)) * kx[rx + i];
        out[x * c + k] = static_cast<float>(acc);
      }
  }
  for (int32_t y = 0; y < h; ++y) {
    float *dst = rowAt<float>(d, y);
    auto at = [&](int32_t yi, int32_t i) { return rows.get()[static_cast<ptrdiff_t>(clampIndex(yi, h)) * n + i]; };
    for (int32_t i = 0; i < n; ++i) {
      double acc = double{at(y, i)} * ky[ry];
      for (int32_t j = 1; j <= ry; ++j) acc += (double{at(y - j, i)} + at(y + j, i)) * ky[ry + j];
      dst[i] = static_cast<float>(acc);
    }
  }
}

}  // namespace

void kpl_smooth(MMemMgrHandle pool, const void *src, void *dst, int32_t type, int32_t size1, int32_t size2) {
  KplMat sv, dv;
  const KplMat *s = kpl_getMat(src, &sv);
  const KplMat *d = kpl_getMat(dst, &dv);
  if (!s || !d || !sameShape(*s, *d) || size1 < 1 || size2 < 1) return;
  const uint32_t elem = s->type & 31;
  const int32_t c = static_cast<int32_t>(elem >> 3) + 1;
  // A single row replicated downwards would be counted size2 times in the sum mode. With size1 = 5
  // and size2 = 3, type 0 adds 5 values here, not 15, and the mean divides by 5 to match.
  const int32_t kh = s->rows == 1 ? 1 : size2;
  if ((elem & 7) == 0) {
    if (type == 1) mean8u(*s, *d, c, size1, kh, pool);
  } else if ((elem & 7) == 4) {
    if (type == 0) sum32f(*s, *d, c, size1, kh, 1.0f, pool);
    else if (type == 1) sum32f(*s, *d, c, size1, kh, static_cast<float>(1.0 / (size1 * kh)), pool);
    else if (type == 2) gauss32f(*s, *d, c, size1, kh, pool);
  }
}

bool kpl_derivKernel(int32_t size, int32_t order, int32_t *taps) {
  if (size < 1 || size > 7 || size % 2 == 0 || order < 0 || order > 2 || order > size - 1) return false;
  for (int32_t i = 0; i < size; ++i) taps[i] = i == 0 ? 1 : 0;
  // Each pass convolves with (1, 1). Going from the high index down reads each neighbour before it
  // changes. Size 3, order 0 gives 1, 2, 1.
  for (int32_t r = 0; r < size - 1 - order; ++r)
    for (int32_t i = size - 1; i > 0; --i) taps[i] += taps[i - 1];
  // Each pass convolves with a difference step. For size 3, order 1 the smoothing pass leaves 1,
  // 1, 0 and this one turns it into -1, 0, 1, so a rising edge gives a positive response.
  for (int32_t r = 0; r < order; ++r) {
    for (int32_t i = size - 1; i > 0; --i) taps[i] = taps[i - 1] - taps[i];
    taps[0] = -taps[0];
  }
  return true;
}

// Builds the root one bit at a time from two bits of v, with rem holding what the square so far
// leaves of the bits read. For v = 10 the last two steps give root 1 with rem 1, then rem 6
// against trial 5, so root 3 with rem 1.
uint32_t kpl_isqrt32(uint32_t v) {
  uint32_t root = 0, rem = 0;
  for (int32_t i = 15; i >= 0; --i) {
    rem = (rem << 2) | ((v >> (2 * i)) & 3u);
    const uint32_t trial = (root << 2) | 1u;
    root <<= 1;
    if (rem >= trial) {
      rem -= trial;
      root |= 1u;
    }
  }
  return root;
}

namespace {

// One derivative of an 8-bit image: the row kernel across, the column kernel down, clamped to 16 bits.
void derivative(const KplMat &s, const int32_t *kx, int32_t nx, const int32_t *ky, int32_t ny, int16_t *out,
                int32_t *tmp) {
  const int32_t w = s.cols, h = s.rows, rx = nx / 2, ry = ny / 2;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *src = rowAt<const uint8_t>(s, y);
    for (int32_t x = 0; x < w; ++x) {
      int32_t acc = 0;
      for (int32_t i = 0; i < nx; ++i) acc += kx[i] * src[clampIndex(x + i - rx, w)];
      tmp[static_cast<ptrdiff_t>(y) * w + x] = acc;
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t acc = 0;
      for (int32_t j = 0; j < ny; ++j) acc += ky[j] * tmp[static_cast<ptrdiff_t>(clampIndex(y + j - ry, h)) * w + x];
      // Saturates rather than wraps. A size-7 kernel pair can reach 10 * 64 * 255 = 163200, well
      // past 16 bits, and a wrapped value could flip the gradient's sign.
      out[static_cast<ptrdiff_t>(y) * w + x] = static_cast<int16_t>(acc < -32768 ? -32768 : acc > 32767 ? 32767 : acc);
    }
}

}  // namespace

void kpl_cornerMinEigen(MMemMgrHandle pool, const void *src, void *dst, int32_t blockSize, int32_t aperture) {
  KplMat sv, dv;
  const KplMat *s = kpl_getMat(src, &sv);
  const KplMat *d = kpl_getMat(dst, &dv);
  if (!s || !d || (s->type & 31) != 0 || (d->type & 31) != 4 || s->rows != d->rows || s->cols != d->cols ||
      blockSize < 1)
    return;
  int32_t kd[7], ks[7], nd, ns;
  if (aperture == 1) {
    nd = 3, ns = 1, ks[0] = 1;
    kpl_derivKernel(3, 1, kd);
  } else {
    nd = ns = aperture;
    if (!kpl_derivKernel(aperture, 1, kd) || !kpl_derivKernel(aperture, 0, ks)) return;
  }
  const int32_t w = s->cols, h = s->rows;
  const int64_t n = int64_t{w} * h;
  PoolArray<int16_t> dx(n, pool), dy(n, pool);
  PoolArray<int32_t> tmp(n, pool);
  PoolArray<float> prod(3 * n, pool), rows(3 * n, pool);
  if (!dx || !dy || !tmp || !prod || !rows) return;
  derivative(*s, kd, nd, ks, ns, dx.get(), tmp.get());
  // Swapping the kernels gives the other axis. tmp can be reused because the first call has
  // finished with it once dx is filled.
  derivative(*s, ks, ns, kd, nd, dy.get(), tmp.get());
  float *xx = prod.get(), *xy = xx + n, *yy = xy + n;
  for (int64_t i = 0; i < n; ++i) {
    const float gx = dx.get()[i], gy = dy.get()[i];
    xx[i] = gx * gx, xy[i] = gx * gy, yy[i] = gy * gy;
  }
  const int32_t r = blockSize / 2;
  for (int32_t p = 0; p < 3; ++p) {
    const float *in = prod.get() + p * n;
    float *out = rows.get() + p * n;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        float acc = 0.0f;
        for (int32_t i = -r; i < blockSize - r; ++i) acc += in[static_cast<ptrdiff_t>(y) * w + clampIndex(x + i, w)];
        out[static_cast<ptrdiff_t>(y) * w + x] = acc;
      }
  }
  // For aperture 3 and blockSize 3 this is 1 / (16 * 255 * 9) = 1 / 36720; aperture 1 shifts by 0
  // and so contributes a factor of 1.
  const float scale = 1.0f / (static_cast<float>(1 << (2 * (aperture - 1))) * 255.0f * static_cast<float>(blockSize * blockSize));
  const float *rxx = rows.get(), *rxy = rxx + n, *ryy = rxy + n;
  for (int32_t y = 0; y < h; ++y) {
    float *out = rowAt<float>(*d, y);
    for (int32_t x = 0; x < w; ++x) {
      float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
      for (int32_t j = -r; j < blockSize - r; ++j) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(clampIndex(y + j, h)) * w + x;
        sxx += rxx[at], sxy += rxy[at], syy += ryy[at];
      }
      const float a = sxx * 0.5f, c = syy * 0.5f;
      // a + c - root is the smaller eigenvalue of the matrix with sxx and syy on the diagonal and
      // sxy off it. Sums sxx = 6, sxy = 0, syy = 2 give a = 3, c = 1, root = 2 and a result of 2
      // before scaling; a straight edge such as 6, 0, 0 gives 0.
      const double root = std::sqrt(double{a - c} * (a - c) + double{sxy} * sxy);
      out[x] = static_cast<float>((a + c - root) * scale);
    }
  }
}
