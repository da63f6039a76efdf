// Face preparation: the square crop around the face, nearest-neighbour scaling to the working
// width in 22.10 fixed point, conversion to YUYV, and the quarter turns of modes 2 and 3.
#include <cstring>

#include "fa_internal.h"

namespace {

// Row r of a plane of `width` samples: source row (r step + 512) >> 10, column c: source column
// (512 + c step) >> 10, both from `src`.
void ResamplePlane(uint8_t *dst, ptrdiff_t srcStride, int32_t step, int32_t dstStride, const uint8_t *src,
                   int32_t width, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *s = src + ptrdiff_t((int64_t(r) * step + 512) >> 10) * srcStride;
    uint8_t *d = dst + ptrdiff_t(r) * dstStride;
    int64_t p = 512;
    for (int32_t c = 0; c < width; ++c, p += step) d[c] = s[p >> 10];
  }
}

// Packed 4:2:2 rows 2 x W apart. Per group of four working pixels the lumas at p, p + step,
// p + 2 step, p + 3 step and the chroma of the source pairs at p and p + 2 step. `swapLuma`
// stores the group's lumas in the order 1, 0, 3, 2 (the Y1 V Y0 U layout); `u_at` and `v_at`
// are the chroma bytes within a pair. `lastPair` keeps an odd photo width from reading past
// the row's last whole pair.
void ResamplePacked422(uint8_t *y, uint8_t *u, uint8_t *v, ptrdiff_t srcStride, int32_t step, int32_t dstStride,
                       const uint8_t *src, int32_t width, int32_t rows, bool swapLuma, int32_t uAt, int32_t vAt,
                       int64_t lastPair) {
  const int32_t halfStride = dstStride / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *s = src + ptrdiff_t((int64_t(r) * step + 512) >> 10) * srcStride;
    uint8_t *yd = y + ptrdiff_t(r) * dstStride;
    uint8_t *ud = u + ptrdiff_t(r) * halfStride;
    uint8_t *vd = v + ptrdiff_t(r) * halfStride;
    int64_t p = 512;
    for (int32_t c = 0; c + 3 < width; c += 4, p += 4 * int64_t(step)) {
      uint8_t l[4];
      for (int32_t i = 0; i < 4; ++i) l[i] = s[2 * ((p + i * int64_t(step)) >> 10)];
      if (swapLuma) {
        yd[c] = l[1], yd[c + 1] = l[0], yd[c + 2] = l[3], yd[c + 3] = l[2];
      } else {
        yd[c] = l[0], yd[c + 1] = l[1], yd[c + 2] = l[2], yd[c + 3] = l[3];
      }
      for (int32_t h = 0; h < 2; ++h) {
        int64_t pair = (p + 2 * h * int64_t(step)) >> 11;
        if (pair > lastPair) pair = lastPair;
        ud[c / 2 + h] = s[4 * pair + uAt];
        vd[c / 2 + h] = s[4 * pair + vAt];
      }
    }
  }
}

// Interleaved chroma pairs: row r reads source row (r 2step + 512) >> 11, column k the pair at
// (512 + k 2step) >> 11.
void ResampleInterleavedChroma(uint8_t *first, uint8_t *second, int32_t step2, int32_t dstStride, const uint8_t *src,
                               int32_t width, int32_t rows, ptrdiff_t srcStride) {
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *s = src + ptrdiff_t((int64_t(r) * step2 + 512) >> 11) * srcStride;
    uint8_t *a = first + ptrdiff_t(r) * dstStride;
    uint8_t *b = second + ptrdiff_t(r) * dstStride;
    int64_t p = 512;
    for (int32_t k = 0; k < width; ++k, p += step2) {
      const int64_t pair = p >> 11;
      a[k] = s[2 * pair];
      b[k] = s[2 * pair + 1];
    }
  }
}

// Row r of Y (width bytes) and of U and V (width / 2 bytes a row) into row r of YUYV.
void PackYuyv(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width, int32_t rows, uint8_t *dst) {
  const int32_t half = width / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *yr = y + ptrdiff_t(r) * width;
    const uint8_t *ur = u + ptrdiff_t(r) * half;
    const uint8_t *vr = v + ptrdiff_t(r) * half;
    uint8_t *d = dst + ptrdiff_t(r) * 2 * width;
    for (int32_t k = 0; k < half; ++k) {
      d[4 * k] = yr[2 * k];
      d[4 * k + 1] = ur[k];
      d[4 * k + 2] = yr[2 * k + 1];
      d[4 * k + 3] = vr[k];
    }
  }
}

// Half-height chroma rows used for two working rows each; an odd working height reuses the last
// chroma row for its last row.
void DoubleChromaRows(const uint8_t *half, uint8_t *full, int32_t width, int32_t rows) {
  const int32_t have = rows / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t from = r / 2 < have ? r / 2 : have - 1;
    std::memcpy(full + ptrdiff_t(r) * width, half + ptrdiff_t(from) * width, size_t(width));
  }
}

// The converted image turned a quarter turn into `dst` (zero-filled first): working pixel (c, r)
// takes converted pixel (sx, sy) with sx = c0 + sign r, sy = r0 - sign c, only where
// 1 <= sx <= width - 1 and 1 <= sy <= height - 1. The chroma of pair c / 2 comes with its even
// pixel c.
void Rotate(const uint8_t *conv, uint8_t *dst, int32_t width, int32_t height, int32_t pitch, int32_t cx,
            int32_t cy, int32_t mode) {
  std::memset(dst, 0, size_t(height) * size_t(pitch));
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      int32_t sx, sy;
      if (mode == 2) {
        sx = cx - cy + r;
        sy = cx + cy - c;
      } else {
        sx = cx + cy - r;
        sy = cy - cx + c;
      }
      if (sx < 1 || sx > width - 1 || sy < 1 || sy > height - 1) continue;
      const uint8_t *s = conv + ptrdiff_t(sy) * pitch;
      uint8_t *d = dst + ptrdiff_t(r) * pitch;
      d[2 * c] = s[2 * sx];
      if ((c & 1) == 0) {
        d[2 * c + 1] = s[4 * (sx >> 1) + 1];
        d[2 * c + 3] = s[4 * (sx >> 1) + 3];
      }
    }
  }
}

struct PoolBlocks {
  MMemMgrHandle pool;
  void *blocks[8] = {};
  int32_t count = 0;
  void *Take(size_t bytes) {
    void *b = MMemAlloc(pool, bytes);
    if (b) blocks[count++] = b;
    return b;
  }
  ~PoolBlocks() {
    for (int32_t i = count - 1; i >= 0; --i) MMemFree(pool, blocks[i]);
  }
};

bool KnownFormat(int32_t f) {
  return f == 0x501 || f == 0x506 || f == 0x601 || f == 0x603 || f == 0x801 || f == 0x803;
}

}  // namespace

int32_t FA_PrepareFace(MMemMgrHandle pool, const EngineImage *src, FaWorkImage *work, int32_t mode, int32_t x,
                       int32_t y, int32_t w, int32_t h, FaFaceBox *box, FaOrientation *orientation, FaCrop *crop) {
  if (!src || !work || !work->data || !box || !orientation || !crop || !src->planes[0]) return FA_ERR_MISSING;
  const int32_t format = src->format;
  if (!KnownFormat(format)) return FA_ERR_FORMAT;
  const bool planar = format >= 0x601;
  if (planar && !src->planes[1]) return FA_ERR_MISSING;
  if ((format == 0x601 || format == 0x603) && !src->planes[2]) return FA_ERR_MISSING;
  const int32_t W = src->width, H = src->height;

  // Crop geometry, in 64 bits so that no rectangle overflows; a crop without positive width or
  // height is refused before any division.
  const int64_t half = int64_t(w) >> 1, side = 4 * half;
  const int64_t rowStart = int64_t(y) - half;
  const int64_t top = rowStart > 0 ? rowStart : 0;
  const int64_t bottom = rowStart + side < int64_t(H) - 1 ? rowStart + side : int64_t(H) - 1;
  const int64_t colStart = (int64_t(x) - half) & ~int64_t(1);
  const int64_t left = colStart > 0 ? colStart : 0;
  const int64_t right = colStart + side < int64_t(W) - 1 ? colStart + side : int64_t(W) - 1;
  const int64_t cropHeight = bottom - top, cropWidth = right - left;
  if (W < 1 || H < 1 || w < 1 || cropWidth <= 0 || cropHeight <= 0) return FA_ERR_MODE;
  const int32_t workWidth = w <= 400 ? 400 : 800;
  const int64_t workHeight64 = cropHeight * workWidth / cropWidth;
  if (workHeight64 < 2) return FA_ERR_MODE;
  const int32_t workHeight = int32_t(workHeight64);
  const int32_t pitch = 2 * workWidth;
  const int32_t step = int32_t(cropWidth * 1024 / workWidth);

  PoolBlocks blocks{pool};
  const size_t planeBytes = size_t(workWidth) * size_t(workHeight);
  const size_t chromaBytes = planeBytes / 2;
  void *scratch = blocks.Take(64);
  auto *yuyv = static_cast<uint8_t *>(blocks.Take(size_t(workHeight) * size_t(pitch)));
  auto *yp = static_cast<uint8_t *>(blocks.Take(planeBytes));
  auto *up = static_cast<uint8_t *>(blocks.Take(chromaBytes));
  auto *vp = static_cast<uint8_t *>(blocks.Take(chromaBytes));
  if (!scratch || !yuyv || !yp || !up || !vp) return FA_ERR_MEMORY;

  const int32_t halfWidth = workWidth / 2;
  const ptrdiff_t Wp = W;
  const ptrdiff_t lumaStart = Wp * ptrdiff_t(top) + ptrdiff_t(left);
  switch (format) {
    case 0x501:
    case 0x506: {
      const bool swap = format == 0x506;
      const ptrdiff_t rowBytes = 2 * Wp;
      const ptrdiff_t startRow = swap ? ptrdiff_t(src->pitches[0]) * ptrdiff_t(top) : rowBytes * ptrdiff_t(top);
      const uint8_t *start = src->planes[0] + startRow + 2 * ptrdiff_t(left);
      // The last whole pair of the row, counted from the crop's first pair.
      const int64_t lastPair = int64_t(W / 2) - 1 - left / 2;
      ResamplePacked422(yp, up, vp, rowBytes, step, workWidth, start, workWidth, workHeight, swap, swap ? 3 : 1,
                        swap ? 1 : 3, lastPair);
      break;
    }
    case 0x601:
    case 0x603: {
      ResamplePlane(yp, Wp, step, workWidth, src->planes[0] + lumaStart, workWidth, workHeight);
      const ptrdiff_t chromaStart =
          ptrdiff_t(left >> 1) + (format == 0x601 ? Wp * ptrdiff_t(top >> 1) / 2 : Wp * ptrdiff_t(top) / 2);
      const int32_t chromaRows = format == 0x601 ? workHeight / 2 : workHeight;
      auto *uh = static_cast<uint8_t *>(format == 0x601 ? blocks.Take(chromaBytes) : up);
      auto *vh = static_cast<uint8_t *>(format == 0x601 ? blocks.Take(chromaBytes) : vp);
      if (!uh || !vh) return FA_ERR_MEMORY;
      ResamplePlane(uh, Wp / 2, step, halfWidth, src->planes[1] + chromaStart, halfWidth, chromaRows);
      ResamplePlane(vh, Wp / 2, step, halfWidth, src->planes[2] + chromaStart, halfWidth, chromaRows);
      if (format == 0x601) {
        DoubleChromaRows(uh, up, halfWidth, workHeight);
        DoubleChromaRows(vh, vp, halfWidth, workHeight);
      }
      break;
    }
    default: {  // 0x801, 0x803
      ResamplePlane(yp, Wp, step, workWidth, src->planes[0] + lumaStart, workWidth, workHeight);
      const bool halfHeight = format == 0x801;
      const ptrdiff_t chromaStart = Wp * ptrdiff_t(halfHeight ? top >> 1 : top) + ptrdiff_t(left & ~int64_t(1));
      const int32_t chromaRows = halfHeight ? workHeight / 2 : workHeight;
      auto *uh = static_cast<uint8_t *>(halfHeight ? blocks.Take(chromaBytes) : up);
      auto *vh = static_cast<uint8_t *>(halfHeight ? blocks.Take(chromaBytes) : vp);
      if (!uh || !vh) return FA_ERR_MEMORY;
      ResampleInterleavedChroma(uh, vh, 2 * step, halfWidth, src->planes[1] + chromaStart, halfWidth, chromaRows,
                                Wp);
      if (halfHeight) {
        DoubleChromaRows(uh, up, halfWidth, workHeight);
        DoubleChromaRows(vh, vp, halfWidth, workHeight);
      }
      break;
    }
  }
  PackYuyv(yp, up, vp, workWidth, workHeight, yuyv);

  const int32_t bx = int32_t((int64_t(x) - left) * workWidth / cropWidth);
  const int32_t by = int32_t((int64_t(y) - top) * workWidth / cropWidth);
  const int32_t bw = int32_t(int64_t(w) * workWidth / cropWidth);
  const int32_t bh = int32_t(int64_t(h) * workWidth / cropWidth);
  const int32_t cx = bx + bw / 2, cy = by + bh / 2;
  if (mode == 2 || mode == 3)
    Rotate(yuyv, work->data, workWidth, workHeight, pitch, cx, cy, mode);
  else
    std::memcpy(work->data, yuyv, size_t(workHeight) * size_t(pitch));
  work->format = 0x501;
  work->width = workWidth;
  work->height = workHeight;
  work->pitch = pitch;
  *box = {bx, by, bw, bh};
  *crop = {int32_t(left), int32_t(top), int32_t(cropWidth), workWidth};
  switch (mode) {
    case 1:
      *orientation = {1, 0, cx, 0, 1, cy};
      return FA_OK;
    case 2:
      *orientation = {0, 1, cx, -1, 0, cy};
      return FA_OK;
    case 3:
      *orientation = {0, -1, cx, 1, 0, cy};
      return FA_OK;
    default:
      return FA_ERR_MODE;
  }
}
