// Per-sample arithmetic, thresholds, integral images, block smoothing and grey resizing.
#include <cstring>

#include "vs31_img.h"

// Works on raw byte planes, given as pointer, pitch and size, in plain per-row loops. The
// arithmetic entry points check the element types and then clamp each result to its type,
// subtract, add and signed multiply through their kernels. VS31SmoothBlock first builds a 32-bit
// integral image and then reads each window mean from four of its entries, so its cost per pixel
// does not depend on the window size. The grey resizers map each destination pixel back to source
// positions in fixed point. Type mismatches and unsupported modes are in several places answered
// by leaving the destination unwritten, not by an error code.
VS31_BEGIN

namespace {

// Takes 64 bits so that a large product is clamped before it is narrowed: 300 gives 255 and -5
// gives 0.
inline uint8_t SatU8(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int8_t SatI8(int64_t v) { return static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v)); }

// Keeps the sample size and sign fields, so a full format such as VS31_FMT_GRAY compares equal to
// its plain element type.
inline uint32_t ElementType(uint32_t type) { return type & 0xff0u; }

// The pitch counts elements of T, and the product is formed in ptrdiff_t so that large images do
// not overflow 32 bits.
template <typename T>
inline T *Row(T *base, int32_t pitch, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * pitch;
}

}  // namespace

// The kernels are written per sample; the compiler vectorises them. Word-wise processing gave
// the same results by construction, so there is one form only.
void VS31ImgSubtract_U8_U8_I8_ARM(const uint8_t *a, int32_t a_pitch, const uint8_t *b, int32_t b_pitch,
                                  int8_t *dst, int32_t dst_pitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *ra = Row(a, a_pitch, y), *rb = Row(b, b_pitch, y);
    int8_t *rd = Row(dst, dst_pitch, y);
    // The difference spans -255 to 255 and is clamped, so 200 - 50 is stored as 127. Adding that
    // back to 50 gives 177: large differences do not survive a subtract and add round trip.
    for (int32_t x = 0; x < width; ++x) rd[x] = SatI8(ra[x] - rb[x]);
  }
}

void VS31ImgAdd_U8_I8_U8_ARM(const uint8_t *a, int32_t a_pitch, const int8_t *b, int32_t b_pitch, uint8_t *dst,
                             int32_t dst_pitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *ra = Row(a, a_pitch, y);
    const int8_t *rb = Row(b, b_pitch, y);
    uint8_t *rd = Row(dst, dst_pitch, y);
    // The sum is formed in int and spans -128 to 382 before the clamp; 250 + 20 gives 255.
    for (int32_t x = 0; x < width; ++x) rd[x] = SatU8(ra[x] + rb[x]);
  }
}

void VS31ImgMultiConst_I8_ARM(const int8_t *src, int32_t src_pitch, int8_t *dst, int32_t dst_pitch, int32_t width,
                              int32_t height, int32_t factor) {
  for (int32_t y = 0; y < height; ++y) {
    const int8_t *rs = Row(src, src_pitch, y);
    int8_t *rd = Row(dst, dst_pitch, y);
    // The factor is in 1/256 units and 128 rounds to nearest, with halves going up: at factor 128,
    // 3 gives 512 >> 8 = 2 and -3 gives -256 >> 8 = -1.
    for (int32_t x = 0; x < width; ++x) rd[x] = SatI8((int64_t{rs[x]} * factor + 128) >> 8);  // factors come unchecked
  }
}

int32_t VS31ImgSubtract(const uint8_t *a, int32_t a_pitch, uint32_t a_type, const uint8_t *b, int32_t b_pitch,
                        uint32_t b_type, int8_t *dst, int32_t dst_pitch, uint32_t dst_type, int32_t width,
                        int32_t height) {
  // Both inputs must be unsigned and the destination signed. On a mismatch nothing is written.
  if (ElementType(a_type) != ElementType(b_type) || ElementType(a_type) != VS31_TYPE_U8 ||
      ElementType(dst_type) != VS31_TYPE_I8)
    return VS31_ERR_TYPE;
  VS31ImgSubtract_U8_U8_I8_ARM(a, a_pitch, b, b_pitch, dst, dst_pitch, width, height);
  return VS31_OK;
}

int32_t VS31ImgAdd(const uint8_t *a, int32_t a_pitch, uint32_t a_type, const int8_t *b, int32_t b_pitch,
                   uint32_t b_type, uint8_t *dst, int32_t dst_pitch, uint32_t dst_type, int32_t width,
                   int32_t height) {
  // The second operand is the signed one here, matching what VS31ImgSubtract produces.
  if (ElementType(a_type) != VS31_TYPE_U8 || ElementType(dst_type) != ElementType(a_type) ||
      ElementType(b_type) != VS31_TYPE_I8)
    return VS31_ERR_TYPE;
  VS31ImgAdd_U8_I8_U8_ARM(a, a_pitch, b, b_pitch, dst, dst_pitch, width, height);
  return VS31_OK;
}

int32_t VS31ImgMulti(const void *src, int32_t src_pitch, uint32_t src_type, void *dst, int32_t dst_pitch,
                     uint32_t dst_type, int32_t width, int32_t height, int32_t factor) {
  // Compares the whole type words, unlike subtract and add, so a full pixel format is refused even
  // when its samples are unsigned bytes.
  if (src_type != dst_type || (src_type != VS31_TYPE_U8 && src_type != VS31_TYPE_I8)) return VS31_ERR_TYPE;
  // Nothing is copied for this factor, so a separate destination would keep its old content; the
  // shortcut relies on src and dst being the same buffer.
  if (factor == 256) return VS31_OK;  // 1.0: every use is in place
  if (src_type == VS31_TYPE_I8) {
    VS31ImgMultiConst_I8_ARM(static_cast<const int8_t *>(src), src_pitch, static_cast<int8_t *>(dst), dst_pitch,
                             width, height, factor);
    return VS31_OK;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *rs = Row(static_cast<const uint8_t *>(src), src_pitch, y);
    uint8_t *rd = Row(static_cast<uint8_t *>(dst), dst_pitch, y);
    // Same rounding as the signed kernel: 201 at factor 128 gives 25856 >> 8 = 101.
    for (int32_t x = 0; x < width; ++x) rd[x] = SatU8((int64_t{rs[x]} * factor + 128) >> 8);
  }
  return VS31_OK;
}

int32_t VS31ImgTune(const void *src, int32_t src_pitch, uint32_t src_type, void *dst, int32_t dst_pitch,
                    uint32_t dst_type, int32_t width, int32_t height, int32_t offset, int32_t factor) {
  // Mismatched types report success and write nothing, whereas VS31ImgMulti returns an error for
  // them.
  if (src_type != dst_type || (src_type != VS31_TYPE_U8 && src_type != VS31_TYPE_I8)) return VS31_OK;
  // The identity setting still copies, so a separate destination is filled, in contrast to the
  // factor 256 shortcut of VS31ImgMulti.
  if (offset == 0 && factor == 256) {
    VS31JImgMemCpy(dst, dst_pitch, src, src_pitch, width * static_cast<int32_t>(VS31FmtChannelBytes(src_type)),
                   height);
    return VS31_OK;
  }
  // Products are taken in 64 bits: offsets and factors come from callers unchecked.
  for (int32_t y = 0; y < height; ++y) {
    if (src_type == VS31_TYPE_U8) {
      const uint8_t *rs = Row(static_cast<const uint8_t *>(src), src_pitch, y);
      uint8_t *rd = Row(static_cast<uint8_t *>(dst), dst_pitch, y);
      for (int32_t x = 0; x < width; ++x) {
        // The offset is applied before the factor: 100 with offset -20 and factor 384 gives 80 *
        // 384 >> 8 = 120.
        const int64_t v = (static_cast<int64_t>(rs[x]) + offset) * factor >> 8;
        rd[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    } else {
      const int8_t *rs = Row(static_cast<const int8_t *>(src), src_pitch, y);
      int8_t *rd = Row(static_cast<int8_t *>(dst), dst_pitch, y);
      for (int32_t x = 0; x < width; ++x) {
        // Without a rounding term the shift goes towards minus infinity: -3 at factor 128 gives -2
        // here, where VS31ImgMulti gives -1.
        const int64_t v = (static_cast<int64_t>(rs[x]) + offset) * factor >> 8;
        rd[x] = static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v));
      }
    }
  }
  return VS31_OK;
}

int32_t VS31ImgThresh(const uint8_t *src, int32_t src_pitch, uint8_t *dst, int32_t dst_pitch, int32_t width,
                      int32_t height, int32_t t, int32_t mode) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *rs = Row(src, src_pitch, y);
    uint8_t *rd = Row(dst, dst_pitch, y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t s = rs[x];
      // A sample equal to t counts as not above. The threshold is not clamped, so a t of 255 or
      // more puts every sample below and a negative one puts every sample above.
      const bool above = s > t;
      int32_t out;
      // With t = 100, a sample of 150 gives 0, 150, 0, 255, 150 for modes 1 to 5, and a sample of
      // 80 gives 255, 0, 80, 80, 255.
      switch (mode) {
        case 1: out = above ? 0 : 255; break;
        case 2: out = above ? s : 0; break;
        case 3: out = above ? 0 : s; break;
        case 4: out = above ? 255 : s; break;
        case 5: out = above ? s : 255; break;
        // Mode 0 and any unlisted mode give the plain binary result.
        default: out = above ? 255 : 0; break;
      }
      rd[x] = static_cast<uint8_t>(out);
    }
  }
  return VS31_OK;
}

namespace {

// Sums are kept in the unsigned type S so that the 16-bit form wraps by design.
template <typename S, typename T>
void IntegralT(const T *src, int32_t src_pitch, S *sums, uint32_t *sq, int32_t stride, int32_t width,
               int32_t height) {
  // Clears the whole top row plus the first entry of the next. These zeros stand for empty sums,
  // so windows touching the top or left edge need no special case.
  const size_t head = static_cast<size_t>(stride) + 1;
  std::memset(sums, 0, head * sizeof(S));
  if (sq) std::memset(sq, 0, head * sizeof(uint32_t));
  for (int32_t y = 0; y < height; ++y) {
    const T *rs = Row(src, src_pitch, y);
    S *above = sums + static_cast<ptrdiff_t>(y) * stride;
    S *row = above + stride;
    row[0] = 0;
    // The running sum of the current row is added to the entry above. The rows {1, 2} and {3, 4}
    // give 0, 1, 3 and then 0, 4, 10.
    S run = 0;
    uint32_t *sq_above = sq ? sq + static_cast<ptrdiff_t>(y) * stride : nullptr;
    uint32_t *sq_row = sq ? sq_above + stride : nullptr;
    uint32_t sq_run = 0;
    if (sq) sq_row[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t v = rs[x];
      // A negative sample becomes its modular equivalent in S, so adding it subtracts correctly
      // once the sum wraps.
      run = static_cast<S>(run + static_cast<S>(v));
      row[x + 1] = static_cast<S>(above[x + 1] + run);
      if (sq) {
        // The square is never negative, even for signed samples. The 32-bit total holds 66051
        // samples of 255 before it wraps.
        sq_run += static_cast<uint32_t>(v * v);
        sq_row[x + 1] = sq_above[x + 1] + sq_run;
      }
    }
  }
}

// Chooses the sample type and needs the plain element type, not a full format. With another type
// the output buffers are not even cleared.
template <typename S>
void IntegralDispatch(const void *src, int32_t src_pitch, uint32_t type, S *sums, uint32_t *sq, int32_t stride,
                      int32_t width, int32_t height) {
  if (type == VS31_TYPE_U8)
    IntegralT(static_cast<const uint8_t *>(src), src_pitch, sums, sq, stride, width, height);
  else if (type == VS31_TYPE_I8)
    IntegralT(static_cast<const int8_t *>(src), src_pitch, sums, sq, stride, width, height);
}

// Sum of the window [x0, x1) x [y0, y1) of an integral image with the given stride.
inline uint32_t WindowSum(const uint32_t *in, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // With the sums 0, 1, 3 and 0, 4, 10 of the example above, the window holding only the last
  // sample gives 10 - 4 - 3 + 1 = 4. Wrapping in between is harmless because the arithmetic is
  // unsigned.
  const uint32_t *top = in + static_cast<ptrdiff_t>(y0) * stride;
  const uint32_t *bottom = in + static_cast<ptrdiff_t>(y1) * stride;
  return bottom[x1] - bottom[x0] - top[x1] + top[x0];
}

// Gives 3 for 8 and -1 for 12, so the caller can test the sign to decide between shifting and
// dividing.
[[maybe_unused]] int32_t Log2IfPowerOfTwo(int32_t n) {
  if (n <= 0 || (n & (n - 1)) != 0) return -1;
  int32_t k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

}  // namespace

// The 16-bit differences are exact only while the true window sum is below 65536: for unsigned
// bytes, 16 x 16 windows reach at most 65280, but 17 x 17 ones can reach 73695.
void VS31Integral(const void *src, int32_t src_pitch, uint32_t type, uint16_t *sums, uint32_t *square_sums,
                  int32_t stride, int32_t width, int32_t height) {
  IntegralDispatch(src, src_pitch, type, sums, square_sums, stride, width, height);
}

// Same layout with 32-bit sums, the form VS31SmoothBlock reads.
void VS31Integral_UINT32(const void *src, int32_t src_pitch, uint32_t type, uint32_t *sums, uint32_t *square_sums,
                         int32_t stride, int32_t width, int32_t height) {
  IntegralDispatch(src, src_pitch, type, sums, square_sums, stride, width, height);
}

int32_t VS31SmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, uint32_t src_type, uint8_t *dst,
                        int32_t dst_pitch, uint32_t dst_type, int32_t width, int32_t height, int32_t n) {
#if VS31_APP_BUILD != 2
  // In these builds a window as large as the image leaves the destination unwritten and still
  // reports success.
  if (n >= width || n >= height) return VS31_OK;
#endif
  // Rejects sizes that would give an empty window, and so a division by zero, further down.
  if (n <= 0 || width <= 0 || height <= 0) return VS31_OK;
  // Only unsigned bytes are smoothed; no caller passes signed samples.
  if (ElementType(src_type) != VS31_TYPE_U8) return VS31_OK;
  // One extra column and row hold the zero border: a 640 x 480 image needs 641 x 481 entries of
  // four bytes, 1233284 bytes.
  const int32_t stride = width + 1;
  auto *in = static_cast<uint32_t *>(
      VS31JMemAlloc(pool, static_cast<size_t>(stride) * static_cast<size_t>(height + 1) * sizeof(uint32_t)));
  if (!in) return VS31_ERR_NO_MEMORY;
  // All source samples are read here, before anything is written, so the destination may be the
  // source itself.
  VS31Integral_UINT32(src, src_pitch, VS31_TYPE_U8, in, nullptr, stride, width, height);
  if (ElementType(dst_type) != VS31_TYPE_U8) {
    // The buffer already exists at this point, so this early exit has to free it too.
    VS31JMemFree(pool, in);
    return VS31_OK;
  }
  // The window starts half before the pixel and spans n: n = 5 is centred, while n = 4 covers x -
  // 2 to x + 1.
  const int32_t half = n / 2;
  // Mean of the window of (x, y) clipped to the image, rounded.
  auto clipped = [&](int32_t x, int32_t y) {
    const int32_t x0 = x - half < 0 ? 0 : x - half, y0 = y - half < 0 ? 0 : y - half;
    const int32_t x1 = x - half + n > width ? width : x - half + n;
    const int32_t y1 = y - half + n > height ? height : y - half + n;
    // Never zero, because the window always contains (x, y) itself. At the corner of a large image
    // with n = 5, three columns and three rows remain, so the area is 9.
    const uint32_t area = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
    // Adding half the area rounds to nearest; dividing by the clipped area keeps borders from
    // darkening.
    return static_cast<uint8_t>((area / 2 + WindowSum(in, stride, x0, y0, x1, y1)) / area);
  };
#if VS31_APP_BUILD == 2
  // The program's second build: every pixel is the rounded mean of its window clipped to the
  // image, in 32-bit sums. (Its older form averaged over a zero border with 16-bit sums, which
  // darkened the borders and wrapped for windows of 17 and more.)
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *rd = Row(dst, dst_pitch, y);
    for (int32_t x = 0; x < width; ++x) rd[x] = clipped(x, y);
  }
#else
  // Whole bits per sample, without the fraction bits. When neither type has fraction bits, scale
  // is 0 and the divisor is simply n * n.
  const int32_t src_bits = static_cast<int32_t>(8 * VS31FmtChannelBytes(src_type) - VS31FmtFracBits(src_type));
  const int32_t dst_bits = static_cast<int32_t>(8 * VS31FmtChannelBytes(dst_type) - VS31FmtFracBits(dst_type));
  const int32_t scale = src_bits - dst_bits;
  const uint32_t divisor = static_cast<uint32_t>(n * n) << (scale > 0 ? scale : 0);
  const int32_t log2n = Log2IfPowerOfTwo(n);
  // With width 10 and n = 5, x_end is 7. That column's window, 5 to 9, would still fit, and
  // clipping leaves it whole.
  const int32_t x_end = width - (n - half), y_end = height - (n - half);  // first border column / row
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *rd = Row(dst, dst_pitch, y);
    const bool border_row = y < half || y >= y_end;
    for (int32_t x = 0; x < width; ++x) {
      if (border_row || x < half || x >= x_end) {
        rd[x] = clipped(x, y);
        continue;
      }
      // Past the border test the window lies wholly inside the image, so its corners need no
      // clipping.
      const uint32_t sum = WindowSum(in, stride, x - half, y - half, x - half + n, y - half + n);
      // A power-of-two window shifts and truncates, the others round: with scale 0, a sum of 47
      // for n = 4 gives 2, and a sum of 14 for n = 3 gives (14 + 4) / 9 = 2.
      rd[x] = static_cast<uint8_t>(log2n >= 0 ? sum >> (2 * log2n + scale) : (sum + divisor / 2) / divisor);
    }
  }
#endif
  VS31JMemFree(pool, in);
  return VS31_OK;
}

void _Zoom_Gray_Simple(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_w, int32_t dst_h) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
  // Source columns per destination column in 1/256 units, rounded. From 8 to 3 columns it is (1 +
  // 2048) / 3 = 683, and the loop below picks columns 0, 3 and 5.
  const int64_t step = ((dst_w >> 1) + (static_cast<int64_t>(src_w) << 8)) / dst_w;
  for (int32_t j = 0; j < dst_h; ++j) {
    // Rows are truncated without a half-step, so the result stays below src_h and needs no clamp,
    // unlike the columns.
    const uint8_t *rs = Row(src, src_pitch, static_cast<int32_t>(static_cast<int64_t>(j) * src_h / dst_h));
    uint8_t *rd = Row(dst, dst_pitch, j);
    for (int32_t i = 0; i < dst_w; ++i) {
      // The rounded step can carry the last columns one past the source when enlarging; they
      // take the last source column.
      int64_t x = (128 + i * step) >> 8;
      if (x >= src_w) x = src_w - 1;
      rd[i] = rs[x];
    }
  }
}

void GrayResize(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                int32_t dst_pitch, int32_t dst_w, int32_t dst_h, int32_t mode) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
  // Equal sizes are copied whatever the mode, even one that is not supported.
  if (src_w == dst_w && src_h == dst_h) {
    VS31JImgMemCpy(dst, dst_pitch, src, src_pitch, src_w, src_h);
    return;
  }
  // Growth in either direction counts as enlarging, and then modes other than 0 write nothing.
  // Below this point the destination is no larger than the source on either axis, which modes 1
  // and 2 rely on.
  if (dst_w > src_w || dst_h > src_h) {
    if (mode == 0) _Zoom_Gray_Simple(src, src_pitch, src_w, src_h, dst, dst_pitch, dst_w, dst_h);
    return;
  }
  if (mode == 0) {
    _Zoom_Gray_Simple(src, src_pitch, src_w, src_h, dst, dst_pitch, dst_w, dst_h);
  } else if (mode == 1) {
    for (int32_t j = 0; j < dst_h; ++j) {
      // Source position in 1/256 units: from 5 rows to 2, j = 1 gives 640, which is row 2 with
      // weight 128 towards row 3.
      const int64_t fy = static_cast<int64_t>(j) * (static_cast<int64_t>(src_h) << 8) / dst_h;
      const int32_t y0 = static_cast<int32_t>(fy / 256), wy = static_cast<int32_t>(fy % 256);
      const int32_t y1 = y0 + 1 < src_h ? y0 + 1 : src_h - 1;  // weight 0 whenever clamped
      const uint8_t *r0 = Row(src, src_pitch, y0), *r1 = Row(src, src_pitch, y1);
      uint8_t *rd = Row(dst, dst_pitch, j);
      for (int32_t i = 0; i < dst_w; ++i) {
        const int64_t fx = static_cast<int64_t>(i) * (static_cast<int64_t>(src_w) << 8) / dst_w;
        const int32_t x0 = static_cast<int32_t>(fx >> 8), wx = static_cast<int32_t>(fx & 255);
        const int32_t x1 = x0 + 1 < src_w ? x0 + 1 : src_w - 1;
        // The weights of each axis add up to 256, so a full blend is scaled by 65536 and the final
        // shift by 16 removes it, truncating. The largest value, 255 * 65536, fits in int32_t.
        const int32_t top = r0[x0] * (256 - wx) + r0[x1] * wx;
        const int32_t bottom = r1[x0] * (256 - wx) + r1[x1] * wx;
        rd[i] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy) >> 16);
      }
    }
  } else if (mode == 2) {
    for (int32_t j = 0; j < dst_h; ++j) {
      // Source rows are divided into adjoining blocks without gaps: 5 rows to 2 gives rows 0 to 1
      // and 2 to 4. As the image does not grow, each block has at least one row.
      const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(j) * src_h / dst_h);
      int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(j + 1) * src_h / dst_h);
      if (y1 > src_h) y1 = src_h;
      uint8_t *rd = Row(dst, dst_pitch, j);
      for (int32_t i = 0; i < dst_w; ++i) {
        const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(i) * src_w / dst_w);
        int32_t x1 = static_cast<int32_t>(static_cast<int64_t>(i + 1) * src_w / dst_w);
        if (x1 > src_w) x1 = src_w;
        int32_t best = 0;
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t *rs = Row(src, src_pitch, y);
          for (int32_t x = x0; x < x1; ++x)
            if (rs[x] > best) best = rs[x];
        }
        // The midpoint stays inside the block because y0 < y1 and x0 < x1; rows 2 to 4 give row 3.
        const int32_t centre = Row(src, src_pitch, (y0 + y1) / 2)[(x0 + x1) / 2];
        // Averaging the brightest sample with the centre keeps part of a thin bright detail that
        // plain sampling could miss: 200 and 101 give 150.
        rd[i] = static_cast<uint8_t>((best + centre) / 2);
      }
    }
  }
}

#if VS31_APP_BUILD == 2
int32_t VS31ImgSet(VS31Img *img, uint8_t value) {
  if (!img) return VS31_ERR_PARAM;
  // Grey carries the planar flag but is filled through data, so it needs no split.
  if (!VS31FmtPlanar(img->format) || img->format == VS31_FMT_GRAY) {
    if (!img->data) return VS31_ERR_PARAM;
    const int32_t rows = img->height;
    const int32_t row_bytes = VS31FmtShape(img->format) == 0 && VS31FmtChannels(img->format) == 3 ? 3 * img->width
                              : img->format == VS31_FMT_GRAY                                         ? img->width
                                                                                                     : 2 * img->width;
    // Only the visible bytes of each row are set; the padding up to the pitch keeps its content.
    for (int32_t y = 0; y < rows; ++y) std::memset(Row(img->data, img->pitch, y), value, static_cast<size_t>(row_bytes));
    return VS31_OK;
  }
  // Splitting a copy leaves the caller's record in the view it had.
  VS31Img s = *img;
  if (VS31ImgChunky2Plannar(&s) != VS31_OK) return VS31_ERR_FORMAT;
  const int32_t w = s.width, h = s.height;
  const uint32_t sampling = VS31FmtSampling(s.format);
  const bool two = VS31FmtLayout(s.format) != 0;
  // A nonzero layout means luma plus one interleaved plane, although the format still declares
  // three channels.
  const int32_t planes = two ? 2 : static_cast<int32_t>(VS31FmtChannels(s.format));
  for (int32_t i = 0; i < planes; ++i) {
    int32_t rw = w, rh = h;
    // An interleaved row holds w / 2 pairs of two bytes and keeps the width w. A 6 x 4 image in
    // 4:2:0 gets chroma fills of 3 x 2 twice as three planes, or 6 x 2 once as two.
    if (i > 0 && !two && sampling != 0) rw = w / 2;
    if (i > 0 && sampling == 2) rh = h / 2;
    for (int32_t y = 0; y < rh; ++y) std::memset(Row(s.planes[i], s.pitches[i], y), value, static_cast<size_t>(rw));
  }
  return VS31_OK;
}

void VS31GrayResizeNearest(const uint8_t *src, int32_t src_pitch, int32_t src_w, int32_t src_h, uint8_t *dst,
                           int32_t dst_pitch, int32_t dst_w, int32_t dst_h) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
  if (src_w == dst_w && src_h == dst_h) {
    VS31JImgMemCpy(dst, dst_pitch, src, src_pitch, src_w, src_h);
    return;
  }
  // The step is rounded down, so the last index stays inside the source without a clamp: from 3 to
  // 7 columns it is 28086, and 6 * 28086 >> 16 is 2.
  const int64_t sx = (static_cast<int64_t>(src_w) << 16) / dst_w;
  const int64_t sy = (static_cast<int64_t>(src_h) << 16) / dst_h;
  for (int32_t j = 0; j < dst_h; ++j) {
    const uint8_t *rs = Row(src, src_pitch, static_cast<int32_t>((j * sy) >> 16));
    uint8_t *rd = Row(dst, dst_pitch, j);
    // Samples the left edge of each step, so 8 columns to 3 picks 0, 2 and 5, where
    // _Zoom_Gray_Simple picks 0, 3 and 5.
    for (int32_t i = 0; i < dst_w; ++i) rd[i] = rs[(i * sx) >> 16];
  }
}
#endif

VS31_END
