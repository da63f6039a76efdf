/*
 * Copies, converts and combines raw 8-bit images and masks, and duplicates face records at the
 * same or another scale. The mask routines treat 255 as set and work on buffers of equal layout.
 * Both face copies go through one helper that takes a coordinate mapping, and the arrays it
 * allocates are handed back through the release routine with the same pool. Where a status is
 * returned, -4 means a missing argument, -3 a mismatched size or unusable scale, and -1 a failed
 * allocation.
 */
#include "qxr_kit.h"

namespace {

// Equal strides let the mask loops walk both buffers with a single index up to size, row padding
// included.
bool same_8bit_size(const QXRRawImage *a, const QXRRawImage *b) {
  return a->width == b->width && a->height == b->height && a->stride == b->stride && a->data && b->data;
}

template <typename T>
T *alloc_array(MMemMgrHandle pool, int32_t n) {
  // A count of zero or less also yields null, so a caller has to rule out the empty case before
  // reading null as a failure.
  return n > 0 ? static_cast<T *>(MMemAlloc(pool, sizeof(T) * static_cast<size_t>(n))) : nullptr;
}

// Copies src into a cleared dst, mapping every coordinate through f.
template <typename F>
int32_t face_copy(MMemMgrHandle pool, const QXRFaceInfo *src, QXRFaceInfo *dst, F f) {
  *dst = QXRFaceInfo{};
  // Arrays dst held before are forgotten here, not freed, so a reused dst must be released first.
  const int32_t n = src->count;
  dst->count = n;
  if (n <= 0) return 0;
  dst->rects = alloc_array<QXRRect>(pool, n);
  dst->angles = alloc_array<int32_t>(pool, n);
  if (!dst->rects || !dst->angles) return -1;
  for (int32_t k = 0; k < n; ++k) {
    const QXRRect &r = src->rects[k];
    dst->rects[k] = {f(r.left), f(r.top), f(r.right), f(r.bottom)};
    // A source without angles gives every face angle 0.
    dst->angles[k] = src->angles ? src->angles[k] : 0;
  }
  if (!src->points) return 0;
  dst->points = alloc_array<QXRPointSet>(pool, n);
  if (!dst->points) return -1;
  // Clear all entries before any point allocation: if one fails midway, the release loop over
  // count still meets only null or valid pointers.
  for (int32_t k = 0; k < n; ++k) dst->points[k] = {nullptr, 0};
  for (int32_t k = 0; k < n; ++k) {
    const QXRPointSet &s = src->points[k];
    if (s.count <= 0 || !s.points) continue;
    QXRPoint *p = alloc_array<QXRPoint>(pool, s.count);
    if (!p) return -1;
    for (int32_t i = 0; i < s.count; ++i) p[i] = {f(s.points[i].x), f(s.points[i].y)};
    dst->points[k] = {p, s.count};
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_CopyImg2(MMemMgrHandle pool, QXRRawImage *dst, const QXRRawImage *src) {
  if (!dst || !src) return -4;
  // The old buffers go before src is read, so dst and src must be different images.
  MMemFree(pool, dst->data);
  MMemFree(pool, dst->rows);
  dst->data = nullptr;
  dst->rows = nullptr;
  dst->width = src->width;
  dst->height = src->height;
  dst->stride = src->stride;
  dst->size = src->size;
  dst->channels = src->channels;
  dst->depth = src->depth;
  // An empty source still passes on its dimensions and returns 0, leaving data and rows null.
  if (src->size <= 0 || !src->data) return 0;
  dst->data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(src->size)));
  if (!dst->data) return -1;
  MMemCpy(dst->data, src->data, static_cast<size_t>(src->size));
  dst->rows = alloc_array<uint8_t *>(pool, src->height);
  if (!dst->rows) {
    MMemFree(pool, dst->data);
    dst->data = nullptr;
    return -1;
  }
  // Row pointers must aim into dst's own buffer, so they are rebuilt rather than copied.
  for (int32_t r = 0; r < src->height; ++r) dst->rows[r] = dst->data + int64_t{r} * src->stride;
  return 0;
}

int32_t qfvideomskd_QXR2RAWImg(const QXRImage *img, QXRRawImage *raw) {
  if (!img || !raw || !img->planes[0] || !raw->data) return -4;
  if (img->width != raw->width || img->height != raw->height || static_cast<int32_t>(img->pitches[0]) != raw->stride)
    return -3;
  // Matching pitch and stride allow one block copy of plane 0, padding included.
  MMemCpy(raw->data, img->planes[0], static_cast<size_t>(raw->size));
  return 0;
}

int32_t qfvideomskd_RAWImg2QXR(const QXRRawImage *raw, QXRImage *img) {
  if (!img || !raw || !img->planes[0] || !raw->data) return -4;
  if (img->width != raw->width || img->height != raw->height || static_cast<int32_t>(img->pitches[0]) != raw->stride)
    return -3;
  MMemCpy(img->planes[0], raw->data, static_cast<size_t>(raw->size));
  return 0;
}

int32_t qfvideomskd_UnionMask(const QXRRawImage *src, QXRRawImage *dst) {
  if (!src || !dst) return -4;
  if (!same_8bit_size(src, dst)) return -3;
  for (int32_t k = 0; k < src->size; ++k)
    if (src->data[k] == 255) dst->data[k] = 255;
  return 0;
}

QXRRawImage *qfvideomskd_MskAbstract(MMemMgrHandle pool, const QXRRawImage *a, const QXRRawImage *b) {
  if (!a || !b || !same_8bit_size(a, b)) return nullptr;
  QXRRawImage *out = qfvideomskd_CreateImg(pool, a->width, a->height, 8, 1);
  // The single index below needs the new image to have the same byte count as a, so a source with
  // a different row padding is refused.
  if (!out || out->size != a->size) {
    qfvideomskd_ReleaseImg(pool, &out);
    return nullptr;
  }
  // Pixels set in both masks become 0; any other value of a is kept, even one that is not 255.
  for (int32_t k = 0; k < a->size; ++k) out->data[k] = (a->data[k] == 255 && b->data[k] == 255) ? 0 : a->data[k];
  return out;
}

int32_t qfvideomskd_GetMskArear(const QXRRawImage *img, int32_t value) {
  if (!img || !img->data) return 0;
  int32_t n = 0;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t *r = img->data + int64_t{y} * img->stride;
    // Stopping at width keeps padding bytes out of the count.
    for (int32_t x = 0; x < img->width; ++x) n += r[x] == value;
  }
  return n;
}

void qfvideomskd_U1to_I32(const QXRRawImage *src, QXRRawImage *dst) {
  if (!src || !dst || !src->data || !dst->data || src->width != dst->width || src->height != dst->height) return;
  auto *d = reinterpret_cast<int32_t *>(dst->data);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->data + int64_t{y} * src->stride;
    // Takes the first channel of each pixel, and packs dst rows at width integers without
    // consulting its stride.
    for (int32_t x = 0; x < src->width; ++x) d[int64_t{y} * dst->width + x] = s[int64_t{x} * src->channels];
  }
}

void qfvideomskd_I32to_U1(const QXRRawImage *src, QXRRawImage *dst) {
  if (!src || !dst || !src->data || !dst->data || src->width != dst->width || src->height != dst->height) return;
  for (int32_t y = 0; y < src->height; ++y) {
    const auto *s = reinterpret_cast<const int32_t *>(src->data + int64_t{y} * src->stride);
    uint8_t *d = dst->data + int64_t{y} * dst->stride;
    // Keeps the low byte without saturating: 256 becomes 0 and -1 becomes 255.
    for (int32_t x = 0; x < src->width; ++x) d[x] = static_cast<uint8_t>(s[x] & 255);
  }
}

int32_t qfvideomskd_FaceinfoCpy(MMemMgrHandle pool, const QXRFaceInfo *src, QXRFaceInfo *dst) {
  if (!src || !dst) return -4;
  return face_copy(pool, src, dst, [](int32_t c) { return c; });
}

int32_t qfvideomskd_FaceinfoResize(MMemMgrHandle pool, float scale, const QXRFaceInfo *src, QXRFaceInfo *dst) {
  if (!src || !dst) return -4;
  // Written as a negated test so that NaN is rejected too.
  if (!(scale > 0.0f)) return -3;
  // Coordinates are divided by scale in 10-bit fixed point. Scale 2 gives f = 512, and 101 maps to
  // 51712 >> 10 = 50. Truncating f can lose a pixel: scale 3 gives 341, so 300 maps to 99.
  const auto f = static_cast<int64_t>(1024.0f / scale);
  return face_copy(pool, src, dst, [f](int32_t c) { return static_cast<int32_t>((c * f) >> 10); });
}

void qfvideomskd_FaceinfoRelease(MMemMgrHandle pool, QXRFaceInfo *info) {
  if (!info) return;
  MMemFree(pool, info->rects);
  MMemFree(pool, info->angles);
  // Point lists are freed before the array that holds them, and count must still be the value set
  // by the copy.
  if (info->points)
    for (int32_t k = 0; k < info->count; ++k) MMemFree(pool, info->points[k].points);
  MMemFree(pool, info->points);
  info->rects = nullptr;
  info->angles = nullptr;
  info->points = nullptr;
}

}  // extern "C"
