/*
 * Scales pixel data along two separate paths: caller images by picking source pixels, and 8-bit
 * work images by blending up to four neighbours. The format decides how a caller image is handled:
 * two-plane images go through temporary blocks taken from the pool, packed ones are copied
 * straight from row to row. Positions computed here are fixed-point numbers whose step is rounded
 * down, so the last index stays below the source size without a clamp. Nothing is kept between
 * calls.
 */
#include "qxr_resize.h"

namespace {

bool two_plane(uint32_t f) { return f == QXR_FMT_NV21 || f == QXR_FMT_NV12; }

// The 64-bit product keeps the offset from overflowing on large images. Only plane 0 is addressed,
// so these serve the packed formats.
const uint8_t *row(const QXRImage *img, int32_t y) { return img->planes[0] + int64_t{y} * img->pitches[0]; }
uint8_t *row(QXRImage *img, int32_t y) { return img->planes[0] + int64_t{y} * img->pitches[0]; }

// Y at full size and both chroma bytes at half size, each through its own pair of work blocks.
int32_t zoom_two_plane(MMemMgrHandle pool, const QXRImage *src, QXRImage *dst) {
  const QXRRect ins[3] = {{0, 0, src->width, src->height},
                          {0, 0, src->width / 2, src->height / 2},
                          {0, 0, src->width / 2, src->height / 2}};
  const QXRRect outs[3] = {{0, 0, dst->width, dst->height},
                           {0, 0, dst->width / 2, dst->height / 2},
                           {0, 0, dst->width / 2, dst->height / 2}};
  // Zeroed so that the release loop at the end can take all six, even those not created because an
  // earlier step failed.
  QXRBlock in[3] = {}, out[3] = {};
  int32_t r = 0;
  for (int c = 0; c < 3 && r == 0; ++c) {
    r = qfvideomskd_BlockCreate(pool, &in[c], &ins[c]);
    if (r == 0) r = qfvideomskd_BlockCreate(pool, &out[c], &outs[c]);
    // With a destination 1 pixel wide the chroma blocks have width 1 / 2 = 0; blocks that come
    // back without data are skipped and count as no error.
    if (r == 0 && in[c].data && out[c].data) {
      qfvideomskd_UpdateBlock(const_cast<QXRImage *>(src), &in[c], c, 1);
      r = qfvideomskd_BlockZoomOut_Simple(&in[c], &out[c]);
    }
  }
  // Written back only once all three planes have been zoomed, so a refusal or a failed allocation
  // leaves dst as it was.
  if (r == 0)
    for (int c = 0; c < 3; ++c)
      if (out[c].data) qfvideomskd_UpdateBlock(dst, &out[c], c, 0);
  for (int c = 0; c < 3; ++c) {
    qfvideomskd_BlockRelease(pool, &in[c]);
    qfvideomskd_BlockRelease(pool, &out[c]);
  }
  return r;
}

void zoom_yuyv(const QXRImage *src, QXRImage *dst) {
  // Steps have 16 fraction bits: 8 source pixels to 4 give 131072, which is 2.0.
  const int64_t sx = (int64_t{src->width} << 16) / dst->width, sy = (int64_t{src->height} << 16) / dst->height;
  for (int32_t j = 0; j < dst->height; ++j) {
    const uint8_t *s = row(src, static_cast<int32_t>((j * sy) >> 16));
    uint8_t *d = row(dst, j);
    // Works on whole pairs, so the last column of an odd width is not written.
    for (int32_t k = 0; k < dst->width / 2; ++k) {
      const int64_t x0 = (2 * k * sx) >> 16, x1 = ((2 * k + 1) * sx) >> 16;
      // Two pixels share their chroma, taken here from the source pair that holds x1. With a step
      // of 2.0 and k = 1, x0 = 4 and x1 = 6: the Y bytes come from offsets 8 and 12, the chroma
      // from pair 3 at offsets 13 and 15.
      const uint8_t *pair = s + (x1 >> 1) * 4;
      d[4 * k] = s[x0 * 2];
      d[4 * k + 1] = pair[1];
      d[4 * k + 2] = s[x1 * 2];
      d[4 * k + 3] = pair[3];
    }
  }
}

void zoom_bgr(const QXRImage *src, QXRImage *dst) {
  if (src->width == dst->width && src->height == dst->height) {
    // Copied row by row because the two pitches may differ.
    for (int32_t j = 0; j < dst->height; ++j) MMemCpy(row(dst, j), row(src, j), static_cast<size_t>(src->width) * 3);
    return;
  }
  const int64_t sx = (int64_t{src->width} << 16) / dst->width, sy = (int64_t{src->height} << 16) / dst->height;
  for (int32_t j = 0; j < dst->height; ++j) {
    const uint8_t *s = row(src, static_cast<int32_t>((j * sy) >> 16));
    uint8_t *d = row(dst, j);
    for (int32_t i = 0; i < dst->width; ++i) {
      // The index is rounded down: 5 pixels to 2 give a step of 2.5, and i = 1 takes pixel 2.
      const uint8_t *p = s + ((i * sx) >> 16) * 3;
      d[3 * i] = p[0];
      d[3 * i + 1] = p[1];
      d[3 * i + 2] = p[2];
    }
  }
}

bool fits(const QXRRawImage *img, int32_t channels) {
  return img && img->data && img->depth == 8 && img->channels == channels && img->width > 0 && img->height > 0;
}

// Bilinear resize over `channels` bytes a pixel with `bits` fraction bits (7 or 8). The inside case
// keeps each form's own order of products: both are exact integer sums, so only the shift differs.
template <int kBits>
void resize(const QXRRawImage *src, QXRRawImage *dst, int32_t channels) {
  // This also keeps a destination size of zero out of the divisions below.
  if (!fits(src, channels) || !fits(dst, channels)) return;
  constexpr int32_t one = 1 << kBits, frac = one - 1;
  const int32_t w = src->width, h = src->height, cs = channels;
  const int64_t ystep = (int64_t{h} << kBits) / dst->height, xstep = (int64_t{w} << kBits) / dst->width;
  for (int32_t j = 0; j < dst->height; ++j) {
    const int64_t fy = j * ystep;
    const auto y0 = static_cast<int32_t>(fy >> kBits), wy = static_cast<int32_t>(fy & frac);
    const uint8_t *r0 = src->data + int64_t{y0} * src->stride;
    // On the last row r1 stays on r0, so no pointer past the image is formed.
    const uint8_t *r1 = y0 < h - 1 ? r0 + src->stride : r0;
    uint8_t *d = dst->data + int64_t{j} * dst->stride;
    for (int32_t i = 0; i < dst->width; ++i) {
      const int64_t fx = i * xstep;
      const auto x0 = static_cast<int32_t>(fx >> kBits), wx = static_cast<int32_t>(fx & frac);
      const bool in_x = x0 < w - 1, in_y = y0 < h - 1;
      for (int32_t c = 0; c < cs; ++c) {
        const int32_t p00 = r0[x0 * cs + c];
        int32_t v;
        if (in_x && in_y) {
          const int32_t p10 = r0[(x0 + 1) * cs + c], p01 = r1[x0 * cs + c], p11 = r1[(x0 + 1) * cs + c];
          // The four weights add up to one * one, so with 8 bits the sum is at most 255 * 65536
          // and fits 32 bits.
          v = ((one - wx) * (p00 * (one - wy) + p01 * wy) + wx * (p10 * (one - wy) + p11 * wy)) >> (2 * kBits);
        } else if (in_y) {
          // Last column: x0 is w - 1, there is no right neighbour, and only the two rows are
          // blended.
          v = (r0[(w - 1) * cs + c] * (one - wy) + r1[(w - 1) * cs + c] * wy) >> kBits;
        } else if (in_x) {
          v = (p00 * (one - wx) + r0[(x0 + 1) * cs + c] * wx) >> kBits;
        } else {
          v = r0[(w - 1) * cs + c];
        }
        d[i * cs + c] = static_cast<uint8_t>(v);
      }
    }
  }
}

}  // namespace

extern "C" {

int32_t qfvideomskd_ImgZoomOut_Simple(MMemMgrHandle pool, const QXRImage *src, QXRImage *dst) {
  if (!src || !dst) return -4;
  if (src->format != dst->format) return -3;
  const uint32_t f = src->format;
  // Tested before the planes, so a format that has no resize returns 0 even when its planes are
  // null.
  if (!two_plane(f) && f != QXR_FMT_YUYV && f != QXR_FMT_BGR) return 0;
  if (!src->planes[0] || !dst->planes[0]) return -4;
  // Has to come before the zooms, which divide by the destination size.
  if (dst->width <= 0 || dst->height <= 0) return 0;
  if (two_plane(f)) return zoom_two_plane(pool, src, dst);
  if (f == QXR_FMT_YUYV)
    zoom_yuyv(src, dst);
  else
    zoom_bgr(src, dst);
  return 0;
}

int32_t qfvideomskd_ImgDownSapling(MMemMgrHandle pool, int32_t factor, const QXRImage *src, QXRImage *dst) {
  if (!src || !dst || !src->planes[0]) return -4;
  if (factor < 1 || (src->format != QXR_FMT_BGR && src->format != QXR_FMT_YUV)) return -3;
  // Rounding the size down keeps the last sample inside: 10 pixels by factor 3 give 3, taken from
  // columns 0, 3 and 6. Bytes of a format 32 source are copied unconverted into the format 16
  // result.
  const int32_t r = qfvideomskd_ImgCreate(pool, dst, QXR_FMT_BGR, src->width / factor, src->height / factor);
  if (r) return r;
  for (int32_t j = 0; j < dst->height; ++j) {
    const uint8_t *s = row(src, j * factor);
    uint8_t *d = row(dst, j);
    if (factor == 1) {
      MMemCpy(d, s, static_cast<size_t>(dst->width) * 3);
      continue;
    }
    for (int32_t i = 0; i < dst->width; ++i) {
      const uint8_t *p = s + int64_t{i} * factor * 3;
      d[3 * i] = p[0];
      d[3 * i + 1] = p[1];
      d[3 * i + 2] = p[2];
    }
  }
  return 0;
}

void qfvideomskd_Resize_grey(const QXRRawImage *src, QXRRawImage *dst) { resize<7>(src, dst, 1); }
void qfvideomskd_Resize_BGR(const QXRRawImage *src, QXRRawImage *dst) { resize<7>(src, dst, 3); }
// The extra bit gives a finer step: for 512 to 200 pixels, 7 bits step by 327 / 128 and 8 bits by
// 655 / 256, so column 199 samples at 508.4 and 509.2.
void qfvideomskd_Resize_BGR2(const QXRRawImage *src, QXRRawImage *dst) { resize<8>(src, dst, 3); }

}  // extern "C"
