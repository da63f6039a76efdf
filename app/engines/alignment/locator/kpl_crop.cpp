// Face crops to grey: the face rectangle, extended toward the chin by a fifth, cut out of the
// caller's image as an upright 8-bit grey image for each of the four orientations, shrunk by
// nearest sampling in 10-bit fixed point when it holds more than 159,999 pixels.
#include <cstring>

#include "kpl_crop.h"

namespace {

bool PlanarLuma(int32_t format) {
  switch (format) {
    case 0x601:
    case 0x602:
    case 0x603:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803:
      return true;
    default:
      return false;
  }
}

bool KnownFormat(int32_t format) {
  return PlanarLuma(format) || format == 0x101 || format == 0x105 || format == 0x201 || format == 0x204 ||
         format == 0x501 || format == 0x502 || format == 0xC01;
}

// Rec. 709 luma weights in 10-bit fixed point.
inline uint8_t Luma(int32_t r, int32_t g, int32_t b) { return uint8_t((74 * b + 732 * g + 218 * r + 512) >> 10); }

// Grey value of source pixel (x, y). For 0x502 `delta` is +2 or -2: where the pixel's luma sits
// relative to its own even byte.
inline uint8_t GreyAt(const KplImage *src, int32_t format, int32_t x, int32_t y, int32_t delta) {
  const uint8_t *row = src->data + ptrdiff_t(y) * src->pitch;
  switch (format) {
    case 0x101:
    case 0x105: {
      const uint8_t *q = row + ptrdiff_t(x) * src->channels;
      const int32_t p = q[0] | q[1] << 8;
      const int32_t hi = (p >> 8) & 0xF8, mid = (p >> 3) & 0xFC, lo = (p & 0x1F) << 3;
      return format == 0x101 ? Luma(lo, mid, hi) : Luma(hi, mid, lo);
    }
    case 0x201:
    case 0x204: {
      const uint8_t *q = row + ptrdiff_t(x) * src->channels;
      return format == 0x201 ? Luma(q[2], q[1], q[0]) : Luma(q[0], q[1], q[2]);
    }
    case 0x501:
      return row[2 * ptrdiff_t(x)];
    case 0x502:
      return row[2 * ptrdiff_t(x) + delta];
    case 0xC01: {
      const ptrdiff_t tile = ptrdiff_t(y >> 4) * (src->width >> 4) + (x >> 4);
      return src->data[tile * 512 + (y & 15) * 16 + (x & 15)];
    }
    default:  // planar: the first plane is luma
      return row[x];
  }
}

struct Extents {
  int32_t outWidth, outHeight, step;
  float scale;
  bool shrink;
};

// Shrinks a crop of `across` x `along` pixels when it holds more than 159,999 of them.
Extents Shrink(int32_t across, int32_t along) {
  Extents e{across, along, 1024, 1.0f, false};
  if (int64_t(across) * along > 159999) {
    const float s = float(across > along ? across : along) / 400.0f;
    e.outWidth = int32_t(float(across) / s);
    e.outHeight = int32_t(float(along) / s);
    e.step = int32_t(s * 1024.0f);
    e.scale = s;
    e.shrink = true;
  }
  return e;
}

KplImage *NewGrey(MMemMgrHandle pool, const Extents &e) {
  // A scratch of no capacity: the block always comes from the aligned pool allocation.
  KplScratch none{nullptr, pool, 0, 0};
  return kpl_imageCreate(e.outWidth, e.outHeight, kKplDepth8U, 1, &none);
}

inline int32_t Sample(const Extents &e, int32_t i) { return e.shrink ? (i * e.step + 512) >> 10 : i; }

}  // namespace

KplImage *kpl_cropToGreyOriented(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                                 int32_t orientation, int32_t *extension, float *scale) {
  if (!src || !src->data || orientation < 1 || orientation > 4) return nullptr;
  const int32_t W = src->width, H = src->height;
  int32_t across, along;
  switch (orientation) {
    case 1:
      across = rect.right - rect.left;
      along = (rect.bottom - rect.top) * 12 / 10;
      if (rect.top + along > H) along = H - rect.top - 1;
      break;
    case 2:
      along = (rect.right - rect.left) * 12 / 10;
      if (rect.left + along > W) along = W - 1 - rect.left;
      across = rect.bottom > H ? H - 1 - rect.top : rect.bottom - rect.top;
      break;
    case 3:
      along = (rect.right - rect.left) * 12 / 10;
      if (rect.right - along < 0) along = rect.right;
      across = rect.bottom > H ? H - 1 - rect.top : rect.bottom - rect.top;
      break;
    default:
      along = (rect.bottom - rect.top) * 12 / 10;
      if (rect.bottom - along < 0) along = rect.bottom;
      across = rect.right - rect.left;
      break;
  }
  if (across < 1 || along < 1) return nullptr;
  const Extents e = Shrink(across, along);
  KplImage *out = NewGrey(pool, e);
  if (!out) return nullptr;
  if (extension) *extension = e.outHeight - e.outWidth;
  if (scale) *scale = e.scale;
  if (!KnownFormat(format)) return out;  // zero-filled

  // The exclusive right and bottom edges are where the turned reads start; a rectangle that
  // reaches the image's last column or row starts one inside, so that no read leaves the image.
  const int32_t right = rect.right < W ? rect.right : W - 1;
  const int32_t bottom = rect.bottom < H ? rect.bottom : H - 1;
  for (int32_t r = 0; r < e.outHeight; ++r) {
    uint8_t *o = out->data + ptrdiff_t(r) * out->pitch;
    const int32_t R = Sample(e, r);
    switch (orientation) {
      case 1: {
        const int32_t y = rect.top + R;
        if (PlanarLuma(format) && !e.shrink) {
          std::memcpy(o, src->data + ptrdiff_t(y) * src->pitch + rect.left, size_t(e.outWidth));
          break;
        }
        for (int32_t c = 0; c < e.outWidth; ++c) {
          const int32_t x = rect.left + Sample(e, c);
          o[c] = GreyAt(src, format, x, y, (x & 1) ? -2 : 2);
        }
        break;
      }
      case 2:
      case 3: {
        // One source column per output row, read upward (2) or downward (3); for 0x502 the luma
        // side is chosen once, from bit 1 of the first pixel's byte offset.
        const int32_t x = orientation == 2 ? rect.left + R : right - R;
        const int32_t y0 = orientation == 2 ? bottom : rect.top;
        const ptrdiff_t first = ptrdiff_t(y0) * src->pitch + 2 * ptrdiff_t(x);
        const int32_t delta = (first & 2) ? -2 : 2;
        for (int32_t c = 0; c < e.outWidth; ++c) {
          const int32_t C = Sample(e, c);
          o[c] = GreyAt(src, format, x, orientation == 2 ? bottom - C : rect.top + C, delta);
        }
        break;
      }
      default: {
        const int32_t y = bottom - R;
        for (int32_t c = 0; c < e.outWidth; ++c) {
          const int32_t x = right - Sample(e, c);
          o[c] = GreyAt(src, format, x, y, (x & 1) ? -2 : 2);
        }
        break;
      }
    }
  }
  return out;
}

KplImage *kpl_cropToGrey(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                         int32_t *extension, float *scale) {
  return kpl_cropToGreyOriented(pool, src, rect, format, 1, extension, scale);
}
KplImage *kpl_cropToGrey2(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale) {
  return kpl_cropToGreyOriented(pool, src, rect, format, 2, extension, scale);
}
KplImage *kpl_cropToGrey3(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale) {
  return kpl_cropToGreyOriented(pool, src, rect, format, 3, extension, scale);
}
KplImage *kpl_cropToGrey4(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale) {
  return kpl_cropToGreyOriented(pool, src, rect, format, 4, extension, scale);
}
