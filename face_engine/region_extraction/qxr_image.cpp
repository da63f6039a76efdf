#include "qxr_image.h"

#include "vs31_colour.h"

namespace {

bool known_format(uint32_t f) {
  return f == QXR_FMT_BGR || f == QXR_FMT_YUV || f == QXR_FMT_YUYV || f == QXR_FMT_NV21 || f == QXR_FMT_NV12;
}

void *alloc_bytes(MMemMgrHandle pool, int64_t n) {
  if (n <= 0 || n > INT32_MAX) return nullptr;
  return MMemAlloc(pool, static_cast<size_t>(n));
}

}  // namespace

extern "C" {

int32_t qfvideomskd_ImgCreate(MMemMgrHandle pool, QXRImage *img, uint32_t format, int32_t width, int32_t height) {
  if (!img) return -4;
  img->format = format;
  img->width = width;
  img->height = height;
  for (int k = 0; k < 4; ++k) {
    img->planes[k] = nullptr;
    img->pitches[k] = 0;
  }
  if (!known_format(format)) return -5;
  if (width < 0 || height < 0) return -3;
  if (format == QXR_FMT_BGR || format == QXR_FMT_YUV || format == QXR_FMT_YUYV) {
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
  const int32_t pitch1 = qxr_pitch4(int64_t{width / 2} * 2);
  img->pitches[0] = static_cast<uint32_t>(pitch0);
  img->pitches[1] = static_cast<uint32_t>(pitch1);
  const int64_t bytes0 = int64_t{pitch0} * height, bytes1 = int64_t{pitch1} * (height / 2);
  if (bytes0 > 0 && !(img->planes[0] = static_cast<uint8_t *>(alloc_bytes(pool, bytes0)))) return -1;
  if (bytes1 > 0 && !(img->planes[1] = static_cast<uint8_t *>(alloc_bytes(pool, bytes1)))) {
    MMemFree(pool, img->planes[0]);
    img->planes[0] = nullptr;
    return -1;
  }
  return 0;
}

void qfvideomskd_ImgRelease(MMemMgrHandle pool, QXRImage *img) {
  if (!img || !known_format(img->format)) return;
  MMemFree(pool, img->planes[0]);
  img->planes[0] = nullptr;
  if (img->format == QXR_FMT_NV21 || img->format == QXR_FMT_NV12) {
    MMemFree(pool, img->planes[1]);
    img->planes[1] = nullptr;
  }
}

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
    const int u = sf == QXR_FMT_NV21 ? 1 : 0, v = 1 - u;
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
  const int64_t stride = qxr_pitch4((int64_t{width} * depth * channels + 7) / 8);
  const int64_t size = stride * height;
  if (size > INT32_MAX) return nullptr;
  auto *img = static_cast<QXRRawImage *>(MMemAlloc(pool, sizeof(QXRRawImage)));
  if (!img) return nullptr;
  MMemSet(img, 0, sizeof(*img));
  img->width = width;
  img->height = height;
  img->stride = static_cast<int32_t>(stride);
  img->size = static_cast<int32_t>(size);
  img->channels = channels;
  img->depth = depth;
  if (size > 0) {
    img->data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(size)));
    img->rows = static_cast<uint8_t **>(MMemAlloc(pool, sizeof(uint8_t *) * static_cast<size_t>(height)));
    if (!img->data || !img->rows) {
      qfvideomskd_ReleaseImg(pool, &img);
      return nullptr;
    }
    MMemSet(img->data, 0, static_cast<size_t>(size));
    for (int32_t r = 0; r < height; ++r) img->rows[r] = img->data + int64_t{r} * stride;
  }
  return img;
}

void qfvideomskd_ReleaseImg(MMemMgrHandle pool, QXRRawImage **img) {
  if (!img || !*img) return;
  MMemFree(pool, (*img)->data);
  MMemFree(pool, (*img)->rows);
  MMemFree(pool, *img);
  *img = nullptr;
}

QXRRawImage *qfvideomskd_CopyImg(MMemMgrHandle pool, const QXRRawImage *src) {
  if (!src || !src->data) return nullptr;
  QXRRawImage *img = qfvideomskd_CreateImg(pool, src->width, src->height, src->depth, src->channels);
  if (img && img->size > 0) MMemCpy(img->data, src->data, static_cast<size_t>(img->size));
  return img;
}

int32_t qfvideomskd_MskCreate(MMemMgrHandle pool, QXRMask *mask, int32_t width, int32_t height) {
  if (!mask) return -4;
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
  MMemFree(pool, dst->data);
  dst->data = nullptr;
  dst->width = src->width;
  dst->height = src->height;
  dst->pitch = src->pitch;
  const int64_t bytes = int64_t{src->pitch} * src->height;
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
    for (int32_t x = 0; x < mask->width; ++x) row[x] = row[x] > threshold ? 255 : 0;
  }
  return 0;
}

}  // extern "C"
