// Where the samples of a horizontal pixel pair lie in the six pair layouts (YUYV, Y1VY0U,
// YUV422Planar, YUV422LP, YUV420Planar, YUV420LP), and a pair walk over a rectangle written once
// for all of them. Internal to the painting code of the makeup engine.
#ifndef OVANTIS_QBV_PAIR_LAYOUT_H
#define OVANTIS_QBV_PAIR_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "qbv_internal.h"

namespace qbv_pairs {

// Row pointers of one image row: the luma samples and the chroma the row's pairs use.
struct Row {
  uint8_t *luma;
  uint8_t *u;
  uint8_t *v;
};

// Layout traits: luma of pixel x (x even) at luma + kLumaStep * x + kY0, of pixel x + 1 at
// ... + kY1; U and V of the pair at u/v + x * kChromaMul / kChromaDiv. kQuarter: chroma rows
// are shared by two image rows (4:2:0).
struct Yuyv {
  static constexpr uint32_t kFormat = QBV_IMG_YUYV;
  static constexpr int kLumaStep = 2, kY0 = 0, kY1 = 2, kChromaMul = 2, kChromaDiv = 1;
  static constexpr bool kQuarter = false, kPacked = true;
  static Row At(const QBVImage *im, int32_t y) {
    uint8_t *r = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
    return {r, r + 1, r + 3};
  }
};
struct Y1vy0u {
  static constexpr uint32_t kFormat = QBV_IMG_Y1VY0U;
  static constexpr int kLumaStep = 2, kY0 = 2, kY1 = 0, kChromaMul = 2, kChromaDiv = 1;
  static constexpr bool kQuarter = false, kPacked = true;
  static Row At(const QBVImage *im, int32_t y) {
    uint8_t *r = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
    return {r, r + 3, r + 1};
  }
};
template <uint32_t F, bool Quarter>
struct Planar3 {
  static constexpr uint32_t kFormat = F;
  static constexpr int kLumaStep = 1, kY0 = 0, kY1 = 1, kChromaMul = 1, kChromaDiv = 2;
  static constexpr bool kQuarter = Quarter, kPacked = false;
  static Row At(const QBVImage *im, int32_t y) {
    const int32_t cy = Quarter ? y / 2 : y;
    return {im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0],
            im->plane[1] + static_cast<ptrdiff_t>(cy) * im->pitch[1],
            im->plane[2] + static_cast<ptrdiff_t>(cy) * im->pitch[2]};
  }
};
template <uint32_t F, bool Quarter>
struct SemiPlanar {
  static constexpr uint32_t kFormat = F;
  static constexpr int kLumaStep = 1, kY0 = 0, kY1 = 1, kChromaMul = 1, kChromaDiv = 1;
  static constexpr bool kQuarter = Quarter, kPacked = false;
  static Row At(const QBVImage *im, int32_t y) {
    const int32_t cy = Quarter ? y / 2 : y;
    uint8_t *c = im->plane[1] + static_cast<ptrdiff_t>(cy) * im->pitch[1];
    return {im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0], c, c + 1};
  }
};
using Yuv422Planar = Planar3<QBV_IMG_YUV422PLANAR, false>;
using Yuv422Lp = SemiPlanar<QBV_IMG_YUV422LP, false>;
using Yuv420Planar = Planar3<QBV_IMG_YUV420PLANAR, true>;
using Yuv420Lp = SemiPlanar<QBV_IMG_YUV420LP, true>;

template <class L>
inline uint8_t *LumaPtr(const Row &r, int32_t x) {  // any x, even or odd
  if constexpr (L::kPacked) return r.luma + 2 * (x & ~1) + ((x & 1) ? L::kY1 : L::kY0);
  else return r.luma + x;
}
template <class L>
inline ptrdiff_t ChromaOffset(int32_t x) {  // x even or odd: the pair's chroma
  return static_cast<ptrdiff_t>(x & ~1) * L::kChromaMul / L::kChromaDiv;
}

// A pair rectangle: even x0, x1, y0, y1 with x0 < x1, y0 < y1, inside the image and the mask.
struct PairRect {
  int32_t x0, x1, y0, y1;
};

// Calls op(Y0, Y1, U, V, m0, m1) for every pair of the rectangle in row order; when it returns
// true the two lumas are written back and, except on the upper row of a 4:2:0 block, the chroma.
template <class L, class Op>
inline void ForEachPair(QBVImage *im, const QBVAreaMask *mask, const PairRect &r, Op &&op) {
  for (int32_t y = r.y0; y < r.y1; ++y) {
    const Row row = L::At(im, y);
    const bool chroma = !L::kQuarter || (y & 1);
    const uint8_t *m = mask->data + static_cast<ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left;
    for (int32_t x = r.x0; x < r.x1; x += 2) {
      uint8_t *y0 = row.luma + L::kLumaStep * x + L::kY0;
      uint8_t *y1 = row.luma + L::kLumaStep * x + L::kY1;
      const ptrdiff_t c = ChromaOffset<L>(x);
      int32_t Y0 = *y0, Y1 = *y1, U = row.u[c], V = row.v[c];
      if (!op(Y0, Y1, U, V, static_cast<int32_t>(m[x]), static_cast<int32_t>(m[x + 1]))) continue;
      *y0 = static_cast<uint8_t>(Y0);
      *y1 = static_cast<uint8_t>(Y1);
      if (chroma) {
        row.u[c] = static_cast<uint8_t>(U);
        row.v[c] = static_cast<uint8_t>(V);
      }
    }
  }
}

// The same walk through qbvImgGetPixel and qbvImgSetPixel; `quarter` as kQuarter. Serves any
// layout whose two pixels of a pair read the same chroma.
template <class Op>
inline void ForEachPairByAccessors(QBVImage *im, const QBVAreaMask *mask, const PairRect &r, bool quarter, Op &&op) {
  for (int32_t y = r.y0; y < r.y1; ++y) {
    const bool chroma = !quarter || (y & 1);
    const uint8_t *m = mask->data + static_cast<ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left;
    for (int32_t x = r.x0; x < r.x1; x += 2) {
      const uint32_t w0 = qbvImgGetPixel(im, x, y), w1 = qbvImgGetPixel(im, x + 1, y);
      const int32_t U0 = (w0 >> 8) & 0xFF, V0 = w0 & 0xFF;
      int32_t Y0 = w0 >> 16, Y1 = w1 >> 16, U = U0, V = V0;
      if (!op(Y0, Y1, U, V, static_cast<int32_t>(m[x]), static_cast<int32_t>(m[x + 1]))) continue;
      if (!chroma) U = U0, V = V0;
      const uint32_t c = static_cast<uint32_t>(U) << 8 | static_cast<uint32_t>(V);
      qbvImgSetPixel(im, x, y, static_cast<uint32_t>(Y0) << 16 | c);
      qbvImgSetPixel(im, x + 1, y, static_cast<uint32_t>(Y1) << 16 | c);
    }
  }
}

// Calls f.template operator()<L>() with the traits of the image's pair layout; false when the
// image has none of the six layouts.
template <class F>
inline bool WithPairLayout(uint32_t format, F &&f) {
  switch (format) {
    case QBV_IMG_YUYV: f.template operator()<Yuyv>(); return true;
    case QBV_IMG_Y1VY0U: f.template operator()<Y1vy0u>(); return true;
    case QBV_IMG_YUV422PLANAR: f.template operator()<Yuv422Planar>(); return true;
    case QBV_IMG_YUV422LP: f.template operator()<Yuv422Lp>(); return true;
    case QBV_IMG_YUV420PLANAR: f.template operator()<Yuv420Planar>(); return true;
    case QBV_IMG_YUV420LP: f.template operator()<Yuv420Lp>(); return true;
    default: return false;
  }
}

inline bool IsPairLayout(uint32_t format) {
  return WithPairLayout(format, [&]<class L>() {});
}
inline bool IsQuarterLayout(uint32_t format) {
  return format == QBV_IMG_YUV420PLANAR || format == QBV_IMG_YUV420LP;
}

inline int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int64_t Clamp64(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace qbv_pairs

#endif  // OVANTIS_QBV_PAIR_LAYOUT_H
