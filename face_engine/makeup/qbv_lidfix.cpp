// The lid skin fix (a soft band along an upper lid pulled toward the darkest luma near each of
// its pixels) and the multi-mask mix (mask planes with one colour each, multiplied over white
// into a BGR picture).
#include <algorithm>
#include <cstdlib>

#include "qbv_draw.h"
#include "qbv_eye.h"

namespace {

// The luma byte of image pixel (x, y), addressed straight in the byte layouts that have one, or
// null: those go through the pixel accessors (the first sample of the colour word).
uint8_t *LumaByte(QBVImage *im, int32_t x, int32_t y) {
  uint8_t *row = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
  switch (im->format) {
    case QBV_IMG_YUYV: return row + 2 * x;
    case QBV_IMG_Y1VY0U: return row + ((x & 1) ? 2 * x - 2 : 2 * x + 2);
    case QBV_IMG_YUV422PLANAR:
    case QBV_IMG_YUV422LP:
    case QBV_IMG_YUV420PLANAR:
    case QBV_IMG_YUV420LP: return row + x;
    default: return nullptr;
  }
}

struct Luma {
  QBVImage *im;
  bool direct;
  uint8_t Get(int32_t x, int32_t y) const {
    if (direct) return *LumaByte(im, x, y);
    return static_cast<uint8_t>(qbvImgGetPixel(im, x, y) >> 16);
  }
  void Set(int32_t x, int32_t y, uint8_t v) const {
    if (direct) {
      *LumaByte(im, x, y) = v;
      return;
    }
    const uint32_t c = qbvImgGetPixel(im, x, y);
    qbvImgSetPixel(im, x, y, (c & 0x00FFFFu) | (static_cast<uint32_t>(v) << 16));
  }
};

}  // namespace

int32_t qbvFixEyeLineSkin(MMemMgrHandle pool, QBVImage *image, const QBVPoint *pts, int32_t count) {
  if (!image || !pts || count < 2 || !image->plane[0]) return QBV_OK;
  const QBVPoint first = pts[0], last = pts[count - 1];
  const int64_t dx = first.x - last.x, dy = first.y - last.y;
  const int32_t len = static_cast<int32_t>(qbvLSQRT(static_cast<uint32_t>(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))));
  if (len < 32) return QBV_OK;
  const int32_t b = std::min(len / 32, 8);

  auto *a_line = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * count));
  if (!a_line) return QBV_ERR_NO_MEMORY;
  auto *b_line = static_cast<QBVPoint *>(MMemAlloc(pool, sizeof(QBVPoint) * count));
  if (!b_line) {
    MMemFree(pool, a_line);
    return QBV_ERR_NO_MEMORY;
  }
  const bool steep = std::llabs(dx) < std::llabs(dy);
  int32_t xmin = std::min(first.x, last.x), xmax = std::max(first.x, last.x);
  int32_t ymin = std::min(first.y, last.y), ymax = std::max(first.y, last.y);
  for (int32_t i = 0; i < count; ++i) {
    a_line[i] = steep ? QBVPoint{pts[i].x + b, pts[i].y} : QBVPoint{pts[i].x, pts[i].y + b};
    b_line[i] = steep ? QBVPoint{pts[i].x - b, pts[i].y} : QBVPoint{pts[i].x, pts[i].y - b};
    for (const QBVPoint &p : {a_line[i], b_line[i]}) {
      xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
      ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
  }
  const int32_t left = std::max(xmin - b, 0), top = std::max(ymin - b, 0);
  const int32_t right = std::min(image->width, xmax + b), bottom = std::min(image->height, ymax + b);
  const int32_t W = right - left, H = bottom - top;
  QBVImage work{};
  uint8_t *rmin = nullptr;
  int32_t rc = W > 0 && H > 0 ? qbvImgCreate(pool, &work, QBV_IMG_GRAY, W, H) : QBV_ERR_POINTS;
  if (rc == QBV_OK) {
    qbvImgSet(&work, 0);
    for (int32_t i = 0; i < count; ++i) {
      a_line[i].x -= left, a_line[i].y -= top;
      b_line[i].x -= left, b_line[i].y -= top;
    }
    // The band's outline: both offset lids and the two joins at their ends.
    for (int32_t i = 0; i + 1 < count && rc == QBV_OK; ++i) {
      rc = qbvDrawLineInImage(&work, a_line[i], a_line[i + 1], 0xFFFFFF, 0);
      if (rc == QBV_OK) rc = qbvDrawLineInImage(&work, b_line[i], b_line[i + 1], 0xFFFFFF, 0);
    }
    if (rc == QBV_OK) rc = qbvDrawLineInImage(&work, a_line[0], b_line[0], 0xFFFFFF, 0);
    if (rc == QBV_OK) rc = qbvDrawLineInImage(&work, a_line[count - 1], b_line[count - 1], 0xFFFFFF, 0);
  }
  uint8_t *m = work.plane[0];
  const int32_t mp = work.pitch[0];
  auto at = [&](int32_t x, int32_t y) -> uint8_t & { return m[static_cast<ptrdiff_t>(y) * mp + x]; };
  if (rc == QBV_OK) {
    // Every zero region that touches the border becomes 254; the rest is the band.
    QBVMask mask{m, mp, W, H};
    auto seed = [&](int32_t x, int32_t y) {
      if (rc != QBV_OK || at(x, y) != 0) return;
      const int32_t n = qbvMaskFillBySeed(pool, &mask, &mask, nullptr, x, y, nullptr, 0, nullptr, 254);
      if (n < 0) rc = n;
    };
    for (int32_t x = 0; x < W; ++x) seed(x, 0), seed(x, H - 1);
    for (int32_t y = 1; y < H - 1; ++y) seed(0, y), seed(W - 1, y);
  }
  if (rc == QBV_OK) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) at(x, y) = at(x, y) == 254 ? 0 : 255;
    rc = qbvSmoothBlock(pool, m, mp, QBV_SAMPLE_U8, m, mp, QBV_SAMPLE_U8, W, H, 2 * b);
  }
  if (rc == QBV_OK) {
    rmin = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(mp) * H));
    if (!rmin) rc = QBV_ERR_NO_MEMORY;
  }
  if (rc == QBV_OK) {
    const Luma luma{image, LumaByte(image, left, top) != nullptr};
    MMemSet(rmin, 0, static_cast<size_t>(mp) * H);
    // Row pass: the darkest luma over 2b + 1 columns of band pixels.
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        if (at(x, y) == 0) continue;
        uint8_t v = 255;
        for (int32_t j = std::max(x - b, 0); j <= std::min(x + b, W - 1); ++j)
          if (at(j, y) != 0) v = std::min(v, luma.Get(left + j, top + y));
        rmin[static_cast<ptrdiff_t>(y) * mp + x] = v;
      }
    // Column pass over the row minima, passing over zeros, and the blend by the band weight;
    // each new luma replaces its weight in the work mask.
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int32_t w = at(x, y);
        if (w == 0) continue;
        int32_t v = 255;
        for (int32_t k = std::max(y - b, 0); k <= std::min(y + b, H - 1); ++k) {
          const int32_t r = rmin[static_cast<ptrdiff_t>(k) * mp + x];
          if (r != 0) v = std::min(v, r);
        }
        at(x, y) = v < 255 ? static_cast<uint8_t>((v * w + luma.Get(left + x, top + y) * (256 - w)) / 256) : 0;
      }
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (at(x, y) != 0) luma.Set(left + x, top + y, at(x, y));
  }
  if (rmin) MMemFree(pool, rmin);
  qbvImgRelease(pool, &work);
  MMemFree(pool, b_line);
  MMemFree(pool, a_line);
  return rc;
}

int32_t qbvMixBGRbyMultiMask(const QBVImage *mask, const uint32_t *colors, QBVImage *dst) {
  if (!mask || !colors || !dst || !dst->plane[0]) return QBV_ERR_PARAM;
  const uint32_t f = mask->format;
  const int32_t C = qbvChannels(f);
  if (((f >> 20) & 0xF) != 1 || !qbvIsPlanar(f) || C < 1 || C > 4) return QBV_ERR_FORMAT;
  for (int32_t p = 0; p < C; ++p)
    if (!mask->plane[p]) return QBV_ERR_FORMAT;
  const uint32_t s = 8u * static_cast<uint32_t>(C - 1);
  const uint32_t half = (1u << s) / 2;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *out = dst->plane[0] + static_cast<ptrdiff_t>(y) * dst->pitch[0];
    for (int32_t x = 0; x < mask->width; ++x) {
      uint32_t P[3] = {1, 1, 1};
      for (int32_t p = 0; p < C; ++p) {
        const uint32_t m = mask->plane[p][static_cast<ptrdiff_t>(y) * mask->pitch[p] + x];
        for (int32_t k = 0; k < 3; ++k) {
          const uint32_t c = (colors[p] >> (8 * k)) & 0xFF;
          P[k] *= (c * m + (256 - m) * 255 + 128) / 256;
        }
      }
      for (int32_t k = 0; k < 3; ++k)
        out[3 * x + 2 - k] = static_cast<uint8_t>(std::min<uint32_t>(((P[k] + half) >> s) + (C - 1), 255u));
    }
  }
  return QBV_OK;
}
