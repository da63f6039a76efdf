/*
 * Creates, releases, converts, crops and shrinks the image containers, and fits face rectangles to
 * an image. Buffers come from the caller's pool, and the same pool must be given again on release.
 * Create calls fill in the fields before they allocate, so a failed one leaves null pointers
 * rather than stale ones. Cropping with zoom builds on the other calls: two-plane images travel
 * through one block per channel, BGR goes through a shrunken temporary image, and YUYV is sampled
 * directly. Results are 0 for success, -1 for memory, -3 for sizes, -4 for null arguments and -5
 * for an unknown format.
 */
#include "qxr_image.h"

#include <math.h>

#include "fixmath.h"
#include "vs31_colour.h"

namespace {

bool known_format(uint32_t f) {
  return f == QXR_FMT_BGR || f == QXR_FMT_YUV || f == QXR_FMT_YUYV || f == QXR_FMT_NV21 || f == QXR_FMT_NV12;
}

// Sizes arrive in 64 bits so that an oversized product is refused instead of wrapping. Zero also
// gives null, which is why callers test for bytes > 0 first and treat an empty image as success.
void *alloc_bytes(MMemMgrHandle pool, int64_t n) {
  if (n <= 0 || n > INT32_MAX) return nullptr;
  return MMemAlloc(pool, static_cast<size_t>(n));
}

}  // namespace

extern "C" {

// Planes already held by img are overwritten, not freed, so release an image before creating it
// again.
int32_t qfvideomskd_ImgCreate(MMemMgrHandle pool, QXRImage *img, uint32_t format, int32_t width, int32_t height) {
  if (!img) return -4;
  img->format = format;
  img->width = width;
  img->height = height;
  // Cleared before the checks, so that qfvideomskd_ImgRelease finds null planes after an early
  // return.
  for (int k = 0; k < 4; ++k) {
    img->planes[k] = nullptr;
    img->pitches[k] = 0;
  }
  if (!known_format(format)) return -5;
  if (width < 0 || height < 0) return -3;
  if (format == QXR_FMT_BGR || format == QXR_FMT_YUV || format == QXR_FMT_YUYV) {
    // YUYV takes 2 bytes per pixel, the other two packed formats 3. A width of 5 needs 10 or 15
    // bytes before the pitch is rounded.
    const int32_t pitch = qxr_pitch4(int64_t{width} * (format == QXR_FMT_YUYV ? 2 : 3));
    img->pitches[0] = static_cast<uint32_t>(pitch);
    const int64_t bytes = int64_t{pitch} * height;
    if (bytes > 0) {
      img->planes[0] = static_cast<uint8_t *>(alloc_bytes(pool, bytes));
      if (!img->planes[0]) return -1;
      MMemSet(img->planes[0], 0, static_cast<size_t>(bytes));
    }
    return 0;
  }
  const int32_t pitch0 = qxr_pitch4(width);
  // The second plane holds one byte pair for 2 x 2 pixels. Odd sizes round down: a width of 5
  // gives 2 pairs, 4 bytes.
  const int32_t pitch1 = qxr_pitch4(int64_t{width / 2} * 2);
  img->pitches[0] = static_cast<uint32_t>(pitch0);
  img->pitches[1] = static_cast<uint32_t>(pitch1);
  const int64_t bytes0 = int64_t{pitch0} * height, bytes1 = int64_t{pitch1} * (height / 2);
  // These planes are not cleared, unlike the packed ones; the caller has to fill them before
  // reading.
  if (bytes0 > 0 && !(img->planes[0] = static_cast<uint8_t *>(alloc_bytes(pool, bytes0)))) return -1;
  // Frees the first plane when the second fails, so a -1 leaves nothing allocated.
  if (bytes1 > 0 && !(img->planes[1] = static_cast<uint8_t *>(alloc_bytes(pool, bytes1)))) {
    MMemFree(pool, img->planes[0]);
    img->planes[0] = nullptr;
    return -1;
  }
  return 0;
}

void qfvideomskd_ImgRelease(MMemMgrHandle pool, QXRImage *img) {
  // The format decides which planes are freed, so it must not change between create and release.
  if (!img || !known_format(img->format)) return;
  MMemFree(pool, img->planes[0]);
  img->planes[0] = nullptr;
  if (img->format == QXR_FMT_NV21 || img->format == QXR_FMT_NV12) {
    MMemFree(pool, img->planes[1]);
    img->planes[1] = nullptr;
  }
}

// Needs a dst already created in the target format and at the same size. Equal formats return 0
// without copying, and a pair without a branch below also returns 0 and leaves dst unchanged.
int32_t qfvideomskd_ImgTrans(const QXRImage *src, QXRImage *dst) {
  if (!src || !dst) return -4;
  if (src->width != dst->width || src->height != dst->height) return -3;
  const uint32_t sf = src->format, df = dst->format;
  if (sf == df) return 0;
  const int32_t w = src->width, h = src->height;
  const uint8_t *s = src->planes[0];
  uint8_t *d = dst->planes[0];
  const auto sp = static_cast<int32_t>(src->pitches[0]);
  const auto dp = static_cast<int32_t>(dst->pitches[0]);
  if (sf == QXR_FMT_BGR && df == QXR_FMT_YUYV) {
    VS31BGRIMG2YUYV(s, sp, d, dp, w, h);
  } else if (sf == QXR_FMT_BGR && df == QXR_FMT_YUV) {
    VS31BGRIMG2YUV(s, sp, d, dp, w, h);
  } else if (sf == QXR_FMT_YUV && df == QXR_FMT_BGR) {
    VS31YUVIMG2BGR(s, sp, d, dp, w, h);
  } else if (sf == QXR_FMT_YUYV && df == QXR_FMT_BGR) {
    VS31YUYVIMG2BGR(s, sp, d, dp, w, h);
  } else if ((sf == QXR_FMT_NV21 || sf == QXR_FMT_NV12) && df == QXR_FMT_YUYV && h >= 2) {
    // NV21 stores V before U and NV12 stores U before V; the output order is Y, U, Y, V.
    const int u = sf == QXR_FMT_NV21 ? 1 : 0, v = 1 - u;
    // One chroma row serves two luma rows. An odd last row or column of dst is not written.
    for (int32_t j = 0; j < h / 2; ++j) {
      const uint8_t *c = src->planes[1] + static_cast<int64_t>(j) * src->pitches[1];
      for (int r = 0; r < 2; ++r) {
        const uint8_t *y = s + static_cast<int64_t>(2 * j + r) * sp;
        uint8_t *o = d + static_cast<int64_t>(2 * j + r) * dp;
        for (int32_t k = 0; k < w / 2; ++k) {
          o[4 * k] = y[2 * k];
          o[4 * k + 1] = c[2 * k + u];
          o[4 * k + 2] = y[2 * k + 1];
          o[4 * k + 3] = c[2 * k + v];
        }
      }
    }
  }
  return 0;
}

QXRRawImage *qfvideomskd_CreateImg(MMemMgrHandle pool, int32_t width, int32_t height, int32_t depth,
                                   int32_t channels) {
  if (width < 0 || height < 0 || depth <= 0 || channels <= 0) return nullptr;
  // depth counts bits per channel, and bits are rounded up to whole bytes before padding: 10
  // one-bit pixels take 2 bytes, 100 pixels of 32 bits take 400.
  const int64_t stride = qxr_pitch4((int64_t{width} * depth * channels + 7) / 8);
  const int64_t size = stride * height;
  if (size > INT32_MAX) return nullptr;
  auto *img = static_cast<QXRRawImage *>(MMemAlloc(pool, sizeof(QXRRawImage)));
  if (!img) return nullptr;
  // Zeroing the struct first lets qfvideomskd_ReleaseImg clean up when only one of the two buffers
  // below was obtained.
  MMemSet(img, 0, sizeof(*img));
  img->width = width;
  img->height = height;
  img->stride = static_cast<int32_t>(stride);
  img->size = static_cast<int32_t>(size);
  img->channels = channels;
  img->depth = depth;
  // A zero-sized image is valid and keeps null data and rows.
  if (size > 0) {
    img->data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(size)));
    img->rows = static_cast<uint8_t **>(MMemAlloc(pool, sizeof(uint8_t *) * static_cast<size_t>(height)));
    if (!img->data || !img->rows) {
      qfvideomskd_ReleaseImg(pool, &img);
      return nullptr;
    }
    MMemSet(img->data, 0, static_cast<size_t>(size));
    // The row pointers point into data and own nothing; they are valid only as long as that
    // buffer.
    for (int32_t r = 0; r < height; ++r) img->rows[r] = img->data + int64_t{r} * stride;
  }
  return img;
}

void qfvideomskd_ReleaseImg(MMemMgrHandle pool, QXRRawImage **img) {
  if (!img || !*img) return;
  MMemFree(pool, (*img)->data);
  MMemFree(pool, (*img)->rows);
  // The struct goes last because its fields hold the other two pointers.
  MMemFree(pool, *img);
  *img = nullptr;
}

QXRRawImage *qfvideomskd_CopyImg(MMemMgrHandle pool, const QXRRawImage *src) {
  if (!src || !src->data) return nullptr;
  QXRRawImage *img = qfvideomskd_CreateImg(pool, src->width, src->height, src->depth, src->channels);
  // Copies the whole buffer at once, padding included, so src must have the stride that
  // qfvideomskd_CreateImg computes for its size.
  if (img && img->size > 0) MMemCpy(img->data, src->data, static_cast<size_t>(img->size));
  return img;
}

int32_t qfvideomskd_MskCreate(MMemMgrHandle pool, QXRMask *mask, int32_t width, int32_t height) {
  if (!mask) return -4;
  // An earlier buffer is dropped here without being freed; qfvideomskd_MskCpy, in contrast, frees
  // the one in its target.
  mask->data = nullptr;
  mask->width = width;
  mask->height = height;
  mask->pitch = qxr_pitch4(width);
  if (width < 0 || height < 0) return -3;
  const int64_t bytes = int64_t{mask->pitch} * height;
  if (bytes > 0) {
    mask->data = static_cast<uint8_t *>(alloc_bytes(pool, bytes));
    if (!mask->data) return -1;
    MMemSet(mask->data, 0, static_cast<size_t>(bytes));
  }
  return 0;
}

int32_t qfvideomskd_MskCpy(MMemMgrHandle pool, const QXRMask *src, QXRMask *dst) {
  if (!src || !dst) return -4;
  // The target's buffer goes before the source is read, so src and dst must not share data, and
  // dst->data must be null or come from this pool.
  MMemFree(pool, dst->data);
  dst->data = nullptr;
  dst->width = src->width;
  dst->height = src->height;
  dst->pitch = src->pitch;
  const int64_t bytes = int64_t{src->pitch} * src->height;
  // A source without data gives a target with the same dimensions and null data, and the result is
  // 0.
  if (bytes > 0 && src->data) {
    dst->data = static_cast<uint8_t *>(alloc_bytes(pool, bytes));
    if (!dst->data) return -1;
    MMemCpy(dst->data, src->data, static_cast<size_t>(bytes));
  }
  return 0;
}

void qfvideomskd_MskRelease(MMemMgrHandle pool, QXRMask *mask) {
  if (!mask) return;
  MMemFree(pool, mask->data);
  mask->data = nullptr;
}

int32_t qfvideomskd_Thres_Msk(QXRMask *mask, int32_t threshold) {
  if (!mask || !mask->data) return -4;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *row = mask->data + int64_t{y} * mask->pitch;
    // The comparison is strict: with a threshold of 127, 127 becomes 0 and 128 becomes 255.
    // Padding bytes stay as they are.
    for (int32_t x = 0; x < mask->width; ++x) row[x] = row[x] > threshold ? 255 : 0;
  }
  return 0;
}

}  // extern "C"

namespace {

// Expects lo <= hi.
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool two_plane(uint32_t f) { return f == QXR_FMT_NV21 || f == QXR_FMT_NV12; }

}  // namespace

extern "C" {

// A block holds one channel of a window. The rectangle is in the coordinates of that channel's
// plane, so chroma windows use halved values, and right and bottom are exclusive. The bytes are
// not cleared.
int32_t qfvideomskd_BlockCreate(MMemMgrHandle pool, QXRBlock *block, const QXRRect *rect) {
  if (!block || !rect) return -4;
  block->data = nullptr;
  block->width = rect->right - rect->left;
  block->height = rect->bottom - rect->top;
  block->pitch = qxr_pitch4(block->width);
  block->left = rect->left;
  block->top = rect->top;
  block->right = rect->right;
  block->bottom = rect->bottom;
  if (block->width < 0 || block->height < 0) return -3;
  const int64_t bytes = int64_t{block->pitch} * block->height;
  if (bytes > 0 && !(block->data = static_cast<uint8_t *>(alloc_bytes(pool, bytes)))) return -1;
  return 0;
}

void qfvideomskd_BlockRelease(MMemMgrHandle pool, QXRBlock *block) {
  if (!block) return;
  MMemFree(pool, block->data);
  block->data = nullptr;
  // Width and height no longer match the kept corners of a non-empty window, and data is null, so
  // qfvideomskd_UpdateBlock ignores a released block.
  block->width = block->height = block->pitch = 0;
}

// Direction 0 writes the block into the image; any other value reads the image into the block.
// Channel 0 is luma, while 1 and 2 are the first and second byte of each chroma pair, so channel 1
// is V in NV21 and U in NV12. Arguments that do not fit return 0 with nothing moved.
int32_t qfvideomskd_UpdateBlock(QXRImage *img, QXRBlock *block, int32_t channel, int32_t direction) {
  if (!img || !block) return -4;
  if (!two_plane(img->format) || !block->data) return 0;
  if (block->width != block->right - block->left || block->height != block->bottom - block->top) return 0;
  if (channel < 0 || channel > 2) return 0;
  const int32_t lw = channel ? img->width / 2 : img->width, lh = channel ? img->height / 2 : img->height;
  // The window must lie wholly inside the plane; it is not clipped.
  if (block->left < 0 || block->left >= lw || block->top < 0 || block->top >= lh || block->right > lw ||
      block->bottom > lh || block->right < 0 || block->bottom < 0)
    return 0;
  const int32_t step = channel ? 2 : 1, off = channel ? channel - 1 : 0;
  uint8_t *plane = img->planes[channel ? 1 : 0];
  const uint32_t pitch = img->pitches[channel ? 1 : 0];
  for (int32_t j = 0; j < block->height; ++j) {
    // For channel 2 and left = 3 the first byte is 3 * 2 + 1 = 7 within its row.
    uint8_t *p = plane + int64_t{block->top + j} * pitch + int64_t{block->left} * step + off;
    uint8_t *b = block->data + int64_t{j} * block->pitch;
    for (int32_t i = 0; i < block->width; ++i) {
      if (direction == 0)
        p[i * step] = b[i];
      else
        b[i] = p[i * step];
    }
  }
  return 0;
}

int32_t qfvideomskd_BlockZoomOut_Simple(const QXRBlock *src, QXRBlock *dst) {
  if (!src || !dst || !src->data || !dst->data) return -4;
  if (dst->width <= 0 || dst->height <= 0) return -3;
  // Only the whole parts of the two ratios must agree: 101 to 50 and 80 to 40 both count as 2.
  if (src->width / dst->width != src->height / dst->height) return -3;
  // Steps in 16.16 fixed point; each target pixel takes the nearest source pixel without
  // averaging.
  const int64_t sx = (int64_t{src->width} << 16) / dst->width, sy = (int64_t{src->height} << 16) / dst->height;
  for (int32_t j = 0; j < dst->height; ++j) {
    // Adding 32768 rounds to nearest: from 5 rows to 2, j = 1 lands on 2.5 and takes row 3.
    // Rounding can pass the end, as from 1 row to 2, where j = 1 gives row 1, hence the limit on
    // the next line.
    const int64_t y = (j * sy + 32768) >> 16;
    const uint8_t *s = src->data + (y < src->height ? y : src->height - 1) * src->pitch;
    uint8_t *d = dst->data + int64_t{j} * dst->pitch;
    for (int32_t i = 0; i < dst->width; ++i) {
      const int64_t x = (i * sx + 32768) >> 16;
      d[i] = s[x < src->width ? x : src->width - 1];
    }
  }
  return 0;
}

int32_t qfvideomskd_ImgZoomOut(const QXRImage *src, QXRImage *dst) {
  if (!src || !dst) return -4;
  if (src->format != dst->format) return -3;
  // Other formats, and an empty target, return 0 and leave dst unchanged.
  if (src->format != QXR_FMT_BGR || dst->width <= 0 || dst->height <= 0) return 0;
  const int32_t w = src->width, h = src->height;
  for (int32_t j = 0; j < dst->height; ++j) {
    // Source position in 1/256 rows: from 3 rows to 2, j = 1 gives 384, which is row 1 with weight
    // 128 for the row below.
    const int64_t fy = int64_t{h} * 256 * j / dst->height;
    // The lower neighbour is clamped: at equal sizes its weight is 0 but it lies past the last row.
    const int32_t y0 = static_cast<int32_t>(fy >> 8), y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    const int32_t wy = static_cast<int32_t>(fy & 255);
    const uint8_t *r0 = src->planes[0] + int64_t{y0} * src->pitches[0];
    const uint8_t *r1 = src->planes[0] + int64_t{y1} * src->pitches[0];
    uint8_t *d = dst->planes[0] + int64_t{j} * dst->pitches[0];
    for (int32_t i = 0; i < dst->width; ++i) {
      const int64_t fx = int64_t{w} * 256 * i / dst->width;
      const int32_t x0 = static_cast<int32_t>(fx >> 8), x1 = x0 + 1 < w ? x0 + 1 : w - 1;
      const int32_t wx = static_cast<int32_t>(fx & 255);
      for (int c = 0; c < 3; ++c) {
        // The four weights add up to 65536, so the shift by 16 restores the byte range, and the
        // sum, at most 255 * 65536, fits 32 bits. Halfway between 10 and 20 in a row the result is
        // 15.
        const uint32_t v = r0[3 * x0 + c] * static_cast<uint32_t>((256 - wx) * (256 - wy)) +
                           r0[3 * x1 + c] * static_cast<uint32_t>(wx * (256 - wy)) +
                           r1[3 * x0 + c] * static_cast<uint32_t>((256 - wx) * wy) +
                           r1[3 * x1 + c] * static_cast<uint32_t>(wx * wy);
        d[3 * i + c] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return 0;
}

// Creates dst itself, so the caller releases it. For formats other than BGR it returns 0 and does
// not touch dst.
int32_t qfvideomskd_ImgLocRect(MMemMgrHandle pool, const QXRImage *src, const QXRRect *rect, QXRImage *dst) {
  if (!src || !rect || !dst) return -4;
  if (src->format != QXR_FMT_BGR) return 0;
  // Right and bottom are exclusive and may equal the image size. A window reaching outside is
  // refused, not clipped.
  if (rect->left < 0 || rect->top < 0 || rect->right > src->width || rect->bottom > src->height ||
      rect->right < rect->left || rect->bottom < rect->top)
    return -3;
  const int32_t r = qfvideomskd_ImgCreate(pool, dst, QXR_FMT_BGR, rect->right - rect->left, rect->bottom - rect->top);
  if (r) return r;
  for (int32_t j = 0; j < dst->height; ++j)
    MMemCpy(dst->planes[0] + int64_t{j} * dst->pitches[0],
            src->planes[0] + int64_t{rect->top + j} * src->pitches[0] + int64_t{rect->left} * 3,
            static_cast<size_t>(dst->width) * 3);
  return 0;
}

int32_t qfvideomskd_ImgLocZoom(MMemMgrHandle pool, const QXRImage *src, float scale, const QXRRect *rect,
                               QXRImage *dst) {
  if (!src || !rect || !dst) return -4;
  // Written as a negation so that a NaN scale is refused as well.
  if (!(scale >= 1.0f)) return -3;
  const uint32_t f = src->format;
  if (two_plane(f)) {
    if (rect->left < 0 || rect->top < 0 || rect->right > src->width || rect->bottom > src->height) return -3;
    // Output sizes truncate: 101 pixels at scale 2 give 50.
    const auto w2 = static_cast<int32_t>(static_cast<float>(rect->right - rect->left) / scale);
    const auto h2 = static_cast<int32_t>(static_cast<float>(rect->bottom - rect->top) / scale);
    // Luma window first, then the same halved window for both chroma channels: columns 3..9 become
    // 1..4.
    const QXRRect windows[3] = {*rect,
                                {rect->left / 2, rect->top / 2, rect->right / 2, rect->bottom / 2},
                                {rect->left / 2, rect->top / 2, rect->right / 2, rect->bottom / 2}};
    const QXRRect outs[3] = {{0, 0, w2, h2}, {0, 0, w2 / 2, h2 / 2}, {0, 0, w2 / 2, h2 / 2}};
    // Zeroed so that the release loop below can run over blocks the loop never reached.
    QXRBlock in[3] = {}, out[3] = {};
    int32_t r = 0;
    for (int c = 0; c < 3 && r == 0; ++c) {
      r = qfvideomskd_BlockCreate(pool, &in[c], &windows[c]);
      if (r == 0) r = qfvideomskd_BlockCreate(pool, &out[c], &outs[c]);
      // The const_cast is sound because direction 1 only reads the image.
      if (r == 0 && in[c].data) qfvideomskd_UpdateBlock(const_cast<QXRImage *>(src), &in[c], c, 1);
      if (r == 0 && in[c].data && out[c].data) r = qfvideomskd_BlockZoomOut_Simple(&in[c], &out[c]);
    }
    // dst is created only once every channel has been shrunk, so an earlier failure leaves it
    // untouched.
    if (r == 0) r = qfvideomskd_ImgCreate(pool, dst, f, w2, h2);
    if (r == 0)
      for (int c = 0; c < 3; ++c)
        if (out[c].data) qfvideomskd_UpdateBlock(dst, &out[c], c, 0);
    // Reached on success and on failure alike, so the blocks are released on both.
    for (int c = 0; c < 3; ++c) {
      qfvideomskd_BlockRelease(pool, &in[c]);
      qfvideomskd_BlockRelease(pool, &out[c]);
    }
    return r;
  }
  if (f == QXR_FMT_YUYV) {
    // Unlike the two-plane path, this one clips the window to the image. Left stops at width - 1
    // and right at width, since right is exclusive.
    const int32_t l = clampi(rect->left, 0, src->width - 1), r = clampi(rect->right, 0, src->width);
    const int32_t t = clampi(rect->top, 0, src->height - 1), b = clampi(rect->bottom, 0, src->height);
    const auto w2 = static_cast<int32_t>(static_cast<float>(r - l) / scale);
    const auto h2 = static_cast<int32_t>(static_cast<float>(b - t) / scale);
    const int32_t ret = qfvideomskd_ImgCreate(pool, dst, QXR_FMT_YUYV, w2, h2);
    // Leaving here on an empty result also keeps the divisions below from dividing by zero.
    if (ret || w2 <= 0 || h2 <= 0) return ret;
    const int64_t sx = (int64_t{r - l} << 16) / w2, sy = (int64_t{b - t} << 16) / h2;
    // Two YUYV pixels share one U and V, so rows start at an even pixel: left = 5 starts at 4,
    // byte 8.
    const int32_t base = l & ~1;
    for (int32_t j = 0; j < h2; ++j) {
      const uint8_t *s = src->planes[0] + int64_t{t + ((j * sy) >> 16)} * src->pitches[0] + int64_t{base} * 2;
      uint8_t *d = dst->planes[0] + int64_t{j} * dst->pitches[0];
      for (int32_t k = 0; k < w2 / 2; ++k) {
        // Source pixels for two neighbouring outputs, counted from base. At scale 2, k = 1 gives
        // x0 = 4 and x1 = 6.
        const int64_t x0 = (2 * k * sx) >> 16, x1 = ((2 * k + 1) * sx) >> 16;
        // Both outputs take their chroma from the pair that holds x1; with x1 = 6 it begins at
        // byte 12.
        const uint8_t *pair = s + (x1 & ~int64_t{1}) * 2;
        d[4 * k] = s[x0 * 2];
        d[4 * k + 1] = pair[1];
        d[4 * k + 2] = s[x1 * 2];
        d[4 * k + 3] = pair[3];
      }
    }
    return 0;
  }
  if (f == QXR_FMT_BGR) {
    QXRImage tmp;
    int32_t r = qfvideomskd_ImgCreate(pool, &tmp, QXR_FMT_BGR, static_cast<int32_t>(static_cast<float>(src->width) / scale),
                                      static_cast<int32_t>(static_cast<float>(src->height) / scale));
    // qfvideomskd_ImgCreate sets the fields of tmp before its checks, so releasing it after a
    // failure is defined.
    if (r) {
      qfvideomskd_ImgRelease(pool, &tmp);
      return r;
    }
    qfvideomskd_ImgZoomOut(src, &tmp);
    // Corners are divided by the scale and truncated just like the size of tmp, so a window inside
    // src stays inside tmp.
    const QXRRect sr{static_cast<int32_t>(static_cast<float>(rect->left) / scale),
                     static_cast<int32_t>(static_cast<float>(rect->top) / scale),
                     static_cast<int32_t>(static_cast<float>(rect->right) / scale),
                     static_cast<int32_t>(static_cast<float>(rect->bottom) / scale)};
    r = qfvideomskd_ImgLocRect(pool, &tmp, &sr, dst);
    qfvideomskd_ImgRelease(pool, &tmp);
    return r;
  }
  return 0;
}

int32_t qfvideomskd_FaceinfoAdjust(QXRFaceInfo *info, int32_t width, int32_t height) {
  if (!info || (info->count > 0 && !info->rects)) return -4;
  for (int32_t k = 0; k < info->count; ++k) {
    QXRRect &rc = info->rects[k];
    // These rectangles have inclusive corners, so right and bottom stop at width - 1 and height -
    // 1, unlike the crop windows above.
    rc.left = clampi(rc.left, 0, width - 1);
    rc.right = clampi(rc.right, 0, width - 1);
    rc.top = clampi(rc.top, 0, height - 1);
    rc.bottom = clampi(rc.bottom, 0, height - 1);
    // A face without points keeps its clipped rectangle, and its angle is not written.
    if (!info->points || !info->points[k].points || info->points[k].count <= 0) continue;
    QXRPointSet &ps = info->points[k];
    // Inverted extremes, so the first point sets all four limits.
    int32_t mnx = INT32_MAX, mny = INT32_MAX, mxx = INT32_MIN, mxy = INT32_MIN;
    for (int32_t p = 0; p < ps.count; ++p) {
      QXRPoint &pt = ps.points[p];
      pt.x = clampi(pt.x, 0, width - 1);
      pt.y = clampi(pt.y, 0, height - 1);
      mnx = pt.x < mnx ? pt.x : mnx;
      mny = pt.y < mny ? pt.y : mny;
      mxx = pt.x > mxx ? pt.x : mxx;
      mxy = pt.y > mxy ? pt.y : mxy;
    }
    // Grows the rectangle to take in the clipped points; it never shrinks here. A rectangle 10..50
    // with points from 5 to 40 becomes 5..50.
    rc.left = clampi(rc.left < mnx ? rc.left : mnx, 0, INT32_MAX);
    rc.top = clampi(rc.top < mny ? rc.top : mny, 0, INT32_MAX);
    rc.right = clampi(rc.right > mxx ? rc.right : mxx, INT32_MIN, width - 1);
    rc.bottom = clampi(rc.bottom > mxy ? rc.bottom : mxy, INT32_MIN, height - 1);
    int a0, a1, b0, b1;
    // The indices fit only these two point layouts; with another count the rectangle is still
    // adjusted but the angle is skipped.
    if (ps.count == 16) {
      a0 = 0, a1 = 3, b0 = 4, b1 = 7;
    } else if (ps.count == 95) {
      a0 = 39, a1 = 45, b0 = 51, b1 = 57;
    } else {
      continue;
    }
    const QXRPoint *p = ps.points;
    // The angle is that of the line from midpoint a to midpoint b.
    const int32_t ax = (p[a0].x + p[a1].x) / 2, ay = (p[a0].y + p[a1].y) / 2;
    const int32_t bx = (p[b0].x + p[b1].x) / 2, by = (p[b0].y + p[b1].y) / 2;
    // Image rows grow downwards, so dy is taken as ay - by: a positive value means b lies higher
    // than a.
    const int32_t dx = bx - ax, dy = ay - by;
    int32_t angle;
    if (dx == 0) {
      angle = dy > 0 ? 90 : 270;
    } else if (dy == 0) {
      angle = dx > 0 ? 0 : 180;
    } else {
      const float q = static_cast<float>(dy) / static_cast<float>(dx);
      angle = static_cast<int32_t>(static_cast<double>(FATAN(q)) * 180.0 / M_PI);
      // The arctangent covers only -90 to 90 degrees, so the quadrant is restored here: dx = -10,
      // dy = 10 gives about -45 + 180 = 135, and dx = 10, dy = -10 about -45 + 360 = 315.
      if (dx < 0)
        angle += 180;
      else if (dy < 0)
        angle += 360;
    }
    // The angles array is optional.
    if (info->angles) info->angles[k] = angle;
  }
  return 0;
}

int32_t qfvideomskd_TransformRect(const QXRRect *src, QXRRect *dst, int32_t width, int32_t height, int32_t offset_x,
                                  int32_t offset_y, float scale) {
  if (!src || !dst || !(scale > 0.0f)) return -4;
  // Moves a coordinate into a shifted, shrunken frame: 100 with offset 20 and scale 2 becomes 40.
  // The cast truncates toward zero.
  auto map = [scale](int32_t v, int32_t off) {
    return static_cast<int32_t>(static_cast<float>(v - off) / scale);
  };
  // Left and top stop one short of the size, while right and bottom may equal it as exclusive
  // ends. Each source field is read before its counterpart is written, so src and dst may be the
  // same rectangle.
  dst->left = clampi(map(src->left, offset_x), 0, width - 1);
  dst->top = clampi(map(src->top, offset_y), 0, height - 1);
  dst->right = clampi(map(src->right, offset_x), 0, width);
  dst->bottom = clampi(map(src->bottom, offset_y), 0, height);
  return 0;
}

}  // extern "C"
