/*
 * Averages, thresholds, grows, shrinks and closes 8-bit images, in place except for the
 * thresholding, which writes to a destination passed in. The exported functions check their
 * images, clamp a negative radius to 0 and return any scratch memory to the caller's pool before
 * they finish. box_mean can overwrite its input because it reads from a finished integral image.
 * The cross, the closings and the dilation read the current image, write to a second one and copy
 * that back, so no result feeds the step that made it.
 */
#include "qxr_filter.h"

#include <algorithm>

namespace {

uint8_t *px(QXRRawImage *img, int32_t x, int32_t y) { return img->data + int64_t{y} * img->stride + x; }
const uint8_t *px(const QXRRawImage *img, int32_t x, int32_t y) { return img->data + int64_t{y} * img->stride + x; }

// Box mean of one byte of each pixel (offset c, step ch) over the band r. The integral image is
// u32 on purpose: a window's sum is below 2^32, so the differences are exact even when the
// running totals wrap.
int32_t box_mean(MMemMgrHandle pool, QXRRawImage *img, int32_t r, int32_t c, int32_t ch) {
  const int32_t w = img->width, h = img->height;
  if (w <= 0 || h <= 0) return 0;
  auto *ii = static_cast<uint32_t *>(MMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(w) * h));
  if (!ii) return -1;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t run = 0;
    const uint8_t *s = img->data + int64_t{y} * img->stride;
    for (int32_t x = 0; x < w; ++x) {
      run += s[int64_t{x} * ch + c];
      ii[int64_t{y} * w + x] = run + (y ? ii[int64_t{y - 1} * w + x] : 0u);
    }
  }
  // An index of -1 stands for the empty row above or column left of the image, where the sum is 0;
  // the first window, at x = r and y = r, asks for both.
  auto at = [&](int32_t x, int32_t y) { return x < 0 || y < 0 ? 0u : ii[int64_t{y} * w + x]; };
  // The factor is truncated, so means can come out slightly low: for r = 2 it is 65536 / 25 =
  // 2621, and 25 pixels of 100 give (2500 * 2621) >> 16 = 99. For r = 0 it is 65536 and pixels
  // keep their value.
  const uint32_t side = 2 * static_cast<uint32_t>(r) + 1, recip = 65536u / (side * side);
  for (int32_t y = r; y < h - r; ++y) {
    uint8_t *d = img->data + int64_t{y} * img->stride;
    for (int32_t x = r; x < w - r; ++x) {
      const uint32_t sum = at(x + r, y + r) - at(x - r - 1, y + r) - at(x + r, y - r - 1) + at(x - r - 1, y - r - 1);
      d[int64_t{x} * ch + c] = static_cast<uint8_t>((uint64_t{sum} * recip) >> 16);
    }
  }
  MMemFree(pool, ii);
  return 0;
}

// Cross minimum (erode) or maximum over radius `radius`, written for the band `band` into a copy
// of the image that then replaces it.
void cross(QXRRawImage *img, QXRRawImage *work, int32_t radius, int32_t band, bool erode) {
  // The full copy lets the pixels outside the band survive the copy back at the end. It relies on
  // work having the same layout as img, and band must be at least radius or the segments would
  // leave the image.
  MMemCpy(work->data, img->data, static_cast<size_t>(img->size));
  const uint8_t start = erode ? 255 : 0, stop = erode ? 0 : 255;
  for (int32_t y = band; y < img->height - band; ++y)
    for (int32_t x = band; x < img->width - band; ++x) {
      uint8_t v = start;
      for (int32_t k = y - radius; k <= y + radius && v != stop; ++k) {
        const uint8_t s = *px(img, x, k);
        v = erode ? std::min(v, s) : std::max(v, s);
      }
      for (int32_t k = x - radius; k <= x + radius && v != stop; ++k) {
        const uint8_t s = *px(img, k, y);
        v = erode ? std::min(v, s) : std::max(v, s);
      }
      *px(work, x, y) = v;
    }
  MMemCpy(img->data, work->data, static_cast<size_t>(img->size));
}

bool usable(const QXRRawImage *img) { return img && img->data; }

}  // namespace

extern "C" {

int32_t qfvideomskd_AverageFilter_Fast(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img)) return -3;
  return box_mean(pool, img, std::max(r, 0), 0, 1);
}

int32_t qfvideomskd_AverageFilterClr_Fast(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img) || img->channels < 3) return -3;
  // Channels are averaged one after the other and a fourth byte is not touched. If memory runs out
  // at a later channel, the earlier ones are already averaged.
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t rc = box_mean(pool, img, std::max(r, 0), c, img->channels);
    if (rc) return rc;
  }
  return 0;
}

int32_t qfvideomskd_SmoothBinaryImg(MMemMgrHandle pool, QXRRawImage *mask, int32_t r, int32_t passes, int32_t low,
                                    int32_t high) {
  if (!usable(mask)) return -4;
  if (passes < 1) return 0;
  QXRRawImage *work = qfvideomskd_CreateImg(pool, mask->width, mask->height, 8, 1);
  if (!work) return -1;
  int32_t rc = 0;
  for (int32_t p = 0; p < passes && rc == 0; ++p) {
    // Rows are copied singly because work is a new image whose stride may differ from the mask's.
    // Outside the band box_mean leaves this copy alone, so border pixels are judged below by their
    // own value.
    for (int32_t y = 0; y < mask->height; ++y) MMemCpy(px(work, 0, y), px(mask, 0, y), static_cast<size_t>(mask->width));
    rc = box_mean(pool, work, std::max(r, 0), 0, 1);
    if (rc) break;
    for (int32_t y = 0; y < mask->height; ++y) {
      const uint8_t *m = px(work, 0, y);
      uint8_t *d = px(mask, 0, y);
      for (int32_t x = 0; x < mask->width; ++x) {
        // A mean from low to high inclusive keeps the pixel. With r = 2, low = 100 and high = 130
        // a straight edge stays put: the last column of 255 sees 15 of 25 pixels set, mean 152,
        // and the first column of 0 sees 10, mean 101.
        if (m[x] > high)
          d[x] = 255;
        else if (m[x] < low)
          d[x] = 0;
      }
    }
  }
  qfvideomskd_ReleaseImg(pool, &work);
  return rc;
}

int32_t qfvideomskd_Thresh_Proces(const QXRRawImage *src, QXRRawImage *dst, int32_t t, int32_t mode) {
  if (!usable(src) || !usable(dst)) return -4;
  if (mode < 0 || mode > 2) return 0;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->data + int64_t{y} * src->stride;
    // The destination is stepped with the source's stride, so dst must have that stride and at
    // least as many rows.
    uint8_t *d = dst->data + int64_t{y} * src->stride;
    for (int32_t x = 0; x < src->width; ++x) {
      if (mode == 2)
        d[x] = s[x] <= t ? 0 : 255;
      else if (mode == 1 && s[x] <= t)
        d[x] = 0;
      else if (mode == 0 && s[x] > t)
        d[x] = 255;
    }
  }
  return 0;
}

int32_t qfvideomskd_Erosion_cross(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img)) return -4;
  QXRRawImage *work = qfvideomskd_CopyImg(pool, img);
  if (!work) return -1;
  cross(img, work, std::max(r, 0), std::max(r, 0), true);
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

int32_t qfvideomskd_Dilate_cross(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img)) return -4;
  QXRRawImage *work = qfvideomskd_CopyImg(pool, img);
  if (!work) return -1;
  cross(img, work, std::max(r, 0), std::max(r, 0), false);
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

int32_t qfvideomskd_CloseOperation2(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img)) return -3;
  QXRRawImage *work = qfvideomskd_CopyImg(pool, img);
  if (!work) return -1;
  r = std::max(r, 0);
  cross(img, work, r, r, false);
  // Eroding with half the radius leaves shapes larger than they were: at r = 1 the erosion radius
  // is 0, so a lone 255 well inside the image stays a cross of five pixels.
  cross(img, work, r / 2, r, true);
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

int32_t qfvideomskd_Region_Contact(MMemMgrHandle pool, QXRRawImage *mask, int32_t v) {
  if (!usable(mask)) return -4;
  // The rows of the disk hold 1, 5, 5, 7, 5, 5 and 1 offsets, which fills the array exactly.
  int32_t off[29][2], n = 0;
  for (int32_t dy = -3; dy <= 3; ++dy)
    for (int32_t dx = -3; dx <= 3; ++dx)
      if (dx * dx + dy * dy < 10) off[n][0] = dx, off[n][1] = dy, ++n;
  QXRRawImage *work = qfvideomskd_CopyImg(pool, mask);
  if (!work) return -1;
  for (int step = 0; step < 2; ++step) {
    // First v spreads over the disk, then 0 spreads back the same way. A gap closed by the first
    // step stays closed where no 0 is left within the disk.
    const int32_t want = step == 0 ? v : 0;
    MMemCpy(work->data, mask->data, static_cast<size_t>(mask->size));
    for (int32_t y = 3; y < mask->height - 3; ++y)
      for (int32_t x = 3; x < mask->width - 3; ++x)
        for (int32_t k = 0; k < n; ++k)
          if (*px(mask, x + off[k][0], y + off[k][1]) == want) {
            *px(work, x, y) = static_cast<uint8_t>(want);
            break;
          }
    MMemCpy(mask->data, work->data, static_cast<size_t>(mask->size));
  }
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

int32_t qfvideomskd_CloseOperation(MMemMgrHandle pool, QXRRawImage *img, int32_t r, int32_t t) {
  if (!usable(img)) return -3;
  r = std::max(r, 0);
  // Only the first byte of each pixel is read and changed; ch is the distance to the next pixel.
  const int32_t side = 2 * r + 1, ch = std::max(img->channels, 1);
  auto *disk = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(side) * side));
  QXRRawImage *work = disk ? qfvideomskd_CopyImg(pool, img) : nullptr;
  if (!work) {
    MMemFree(pool, disk);
    return -1;
  }
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx) disk[(dy + r) * side + dx + r] = dx * dx + dy * dy <= r * r;
  for (int step = 0; step < 2; ++step) {
    MMemCpy(work->data, img->data, static_cast<size_t>(img->size));
    for (int32_t y = r; y < img->height - r; ++y)
      for (int32_t x = r; x < img->width - r; ++x) {
        const uint8_t v = img->data[int64_t{y} * img->stride + int64_t{x} * ch];
        // The first step handles only pixels below t, the second only those at or above it.
        if ((step == 0) != (v < t)) continue;
        int64_t sum = 0, count = 0;
        for (int32_t dy = -r; dy <= r; ++dy)
          for (int32_t dx = -r; dx <= r; ++dx) {
            if (!disk[(dy + r) * side + dx + r]) continue;
            const uint8_t s = img->data[int64_t{y + dy} * img->stride + int64_t{x + dx} * ch];
            // Only pixels from the other side of t count. With t = 120 and r = 1, a 50 among 130,
            // 200, 40 and 60 becomes 165; if 40 and 60 are still below t in the second step, it
            // returns to 50.
            if ((step == 0) == (s >= t)) sum += s, ++count;
          }
        // Without a pixel from the other side there is no mean to take, and the old value stays.
        if (count) work->data[int64_t{y} * work->stride + int64_t{x} * ch] = static_cast<uint8_t>(sum / count);
      }
    MMemCpy(img->data, work->data, static_cast<size_t>(img->size));
  }
  qfvideomskd_ReleaseImg(pool, &work);
  MMemFree(pool, disk);
  return 0;
}

int32_t qfvideomskd_CloseOperation3(MMemMgrHandle pool, QXRRawImage *img, int32_t r) {
  if (!usable(img)) return -3;
  r = std::max(r, 0);
  // The border of r pixels gives the dilation room to grow past the image edge, so the erosion can
  // treat edge pixels like the rest and the whole image is processed.
  const int32_t w = img->width + 2 * r, h = img->height + 2 * r;
  QXRRawImage *p = qfvideomskd_CreateImg(pool, w, h, 8, 1);
  QXRRawImage *q = p ? qfvideomskd_CreateImg(pool, w, h, 8, 1) : nullptr;
  if (!q) {
    qfvideomskd_ReleaseImg(pool, &p);
    return -1;
  }
  // Only the image area is filled; the border keeps what qfvideomskd_CreateImg put there, and the
  // closing counts on that being 0.
  for (int32_t y = 0; y < img->height; ++y) MMemCpy(px(p, r, y + r), px(img, 0, y), static_cast<size_t>(img->width));
  auto square = [&](const QXRRawImage *from, QXRRawImage *to, bool erode) {
    const uint8_t start = erode ? 255 : 0, stop = erode ? 0 : 255;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t v = start;
        // Clipping affects only border pixels, since the window of an image pixel always fits in
        // the padded copy.
        for (int32_t j = std::max(y - r, 0); j <= std::min(y + r, h - 1) && v != stop; ++j)
          for (int32_t i = std::max(x - r, 0); i <= std::min(x + r, w - 1) && v != stop; ++i)
            v = erode ? std::min(v, *px(from, i, j)) : std::max(v, *px(from, i, j));
        *px(to, x, y) = v;
      }
  };
  square(p, q, false);
  square(q, p, true);
  for (int32_t y = 0; y < img->height; ++y) MMemCpy(px(img, 0, y), px(p, r, y + r), static_cast<size_t>(img->width));
  qfvideomskd_ReleaseImg(pool, &p);
  qfvideomskd_ReleaseImg(pool, &q);
  return 0;
}

int32_t qfvideomskd_Dilate(MMemMgrHandle pool, QXRRawImage *img, int32_t r, int32_t passes, int32_t t) {
  if (!usable(img)) return -4;
  if (passes < 1) return 0;
  r = std::max(r, 0);
  QXRRawImage *work = qfvideomskd_CopyImg(pool, img);
  if (!work) return -1;
  for (int32_t p = 0; p < passes; ++p) {
    MMemCpy(work->data, img->data, static_cast<size_t>(img->size));
    for (int32_t y = r; y < img->height - r; ++y)
      for (int32_t x = r; x < img->width - r; ++x) {
        // Pixels at or above t act as fixed sources. The others are recomputed in each pass, so
        // values fall with distance, 255 giving 203, then 161, then 128, and a flat area of 100
        // below t drops to 79 in one pass.
        if (*px(img, x, y) >= t) continue;
        uint8_t m = 0;
        for (int32_t j = y - r; j <= y + r && m != 255; ++j)
          for (int32_t i = x - r; i <= x + r && m != 255; ++i) m = std::max(m, *px(img, i, j));
        *px(work, x, y) = static_cast<uint8_t>((m * 204) >> 8);
      }
    MMemCpy(img->data, work->data, static_cast<size_t>(img->size));
  }
  qfvideomskd_ReleaseImg(pool, &work);
  return 0;
}

int32_t qfvideomskd_WeakenEdge(MMemMgrHandle pool, QXRRawImage *img, int32_t d, int32_t n) {
  if (!usable(img)) return -4;
  if (n < 1) return -3;
  d = std::max(d, 0);
  // A copy has the image's stride, with which the thresholding walks both.
  QXRRawImage *marks = qfvideomskd_CopyImg(pool, img);
  if (!marks) return -1;
  float w_prev = 0.4f;
  for (int32_t k = 1; k < n; ++k) {
    const float w = std::min(w_prev + 0.2f, 0.9f);
    // Marks are taken afresh from the weakened image, so the edge moves inwards step by step. With
    // n = 3 and d = 1, a block of 200 on 0 gets an outer ring of 119 in the first step; at
    // threshold 153 that ring drops out and the next one becomes 159.
    qfvideomskd_Thresh_Proces(img, marks, static_cast<int32_t>(255.0f * w_prev), 2);
    const auto factor = static_cast<int32_t>(1024.0f * w);
    for (int32_t y = d; y < img->height - d; ++y)
      for (int32_t x = d; x < img->width - d; ++x) {
        if (!*px(marks, x, y)) continue;
        bool edge = false;
        // The band of d keeps these eight neighbours inside the image. With d = 0 they are the
        // pixel itself, so no edge is found and nothing is weakened.
        for (int32_t j = -1; j <= 1 && !edge; ++j)
          for (int32_t i = -1; i <= 1 && !edge; ++i) edge = !*px(marks, x + i * d, y + j * d);
        // Changing the image during the scan is harmless to the edge test, which reads only the
        // marks.
        if (edge) *px(img, x, y) = static_cast<uint8_t>((*px(img, x, y) * factor) >> 10);
      }
    w_prev = w;
  }
  qfvideomskd_ReleaseImg(pool, &marks);
  return 0;
}

}  // extern "C"
