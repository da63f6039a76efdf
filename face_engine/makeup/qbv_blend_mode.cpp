// The blend mode of colour blending: each pixel's Y, U and V pulled linearly toward the colour
// by its mask weight times the intensity, with the adaptive-strength, luma-weighting and
// keep-luma-detail flags. One kernel per pair layout (a mean pass and a painting pass, made from
// one template), and the per-pixel path for every other layout.
#include <cmath>
#include <cstdlib>

#include "qbv_pair_layout.h"
#include "qbv_paint.h"

using namespace qbv_pairs;

namespace {

struct Colour {
  int32_t y, u, v;
};

Colour Split(uint32_t yuv) {
  return {static_cast<int32_t>((yuv >> 16) & 0xFF), static_cast<int32_t>((yuv >> 8) & 0xFF),
          static_cast<int32_t>(yuv & 0xFF)};
}

// The mask's rectangle clipped to the image; false when nothing is left.
bool ClipRect(const QBVImage *im, const QBVAreaMask *mask, QBVRect *out) {
  *out = QBVRect{mask->rect.left < 0 ? 0 : mask->rect.left, mask->rect.top < 0 ? 0 : mask->rect.top,
                 mask->rect.right > im->width ? im->width : mask->rect.right,
                 mask->rect.bottom > im->height ? im->height : mask->rect.bottom};
  return out->left < out->right && out->top < out->bottom;
}

inline const uint8_t *MaskRow(const QBVAreaMask *mask, int32_t y) {
  return mask->data + static_cast<ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left;
}

// Intensity after the adaptive scaling: I (mean + 64) 64 / (|mean - cY| 256 + 8192).
int32_t AdaptiveIntensity(int32_t I, int32_t mean, int32_t cy, int32_t flags) {
  if (!(flags & QBV_BLEND_ADAPTIVE)) return I;
  return I * (mean + 64) * 64 / (std::abs(mean - cy) * 256 + 8192);
}

// The per-pixel weight 0..256 of mask weight m at luma Y; 0 leaves the pixel.
inline int32_t Weight(int32_t m, int32_t Y, int32_t I, int32_t flags) {
  int32_t w = m * I / 256;
  if (flags & QBV_BLEND_LUMA_WEIGHT) w = w * Y / 256;
  if (w <= 0) return 0;
  return w > 256 ? 256 : w;
}

inline int32_t BlendLuma(int32_t Y, int32_t w, const Colour &c, int32_t mean, int32_t flags) {
  const int32_t s = (flags & QBV_BLEND_KEEP_DETAIL) ? 256 * Y + w * (c.y - mean) : (256 - w) * Y + w * c.y;
  return Clamp((s + 128) >> 8);  // a negative sum shifts to a negative value, clamped to 0
}
inline int32_t BlendChroma(int32_t p, int32_t w, int32_t c) { return ((256 - w) * p + w * c + 128) >> 8; }

// Mean rounded to nearest, halves up; -1 when no weight counted.
int32_t MeanOf(int64_t sum, int64_t n) { return n == 0 ? -1 : static_cast<int32_t>((sum + n / 2) / n); }

template <class L>
int64_t MeanPass(const uint8_t *mask, int32_t mask_pitch, const QBVImage *im, int32_t left, int32_t top, int32_t w,
                 int32_t h, int64_t *sum) {
  int64_t s = 0, n = 0;
  for (int32_t y = 0; y < h; ++y) {
    const Row row = L::At(im, top + y);
    const uint8_t *m = mask + static_cast<ptrdiff_t>(y) * mask_pitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t wt = m[x];
      if (wt < 2) continue;
      s += static_cast<int64_t>(wt) * *LumaPtr<L>(row, left + x);
      n += wt;
    }
  }
  *sum = s;
  return n;
}

// Painting pass. Packed layouts paint the whole rectangle and every painted pixel blends its
// pair's chroma; planar ones start at the corner rounded up to even and blend a pair's chroma
// once, from its right pixel (on 4:2:0 only on the lower row of a block).
template <class L>
void PaintPass(QBVImage *im, const QBVAreaMask *mask, const QBVRect &r, const Colour &c, int32_t flags, int32_t I,
               int32_t mean) {
  const int32_t x0 = L::kPacked ? r.left : (r.left + 1) & ~1;
  const int32_t y0 = L::kPacked ? r.top : (r.top + 1) & ~1;
  for (int32_t y = y0; y < r.bottom; ++y) {
    const Row row = L::At(im, y);
    const uint8_t *m = MaskRow(mask, y);
    const bool chroma_row = !L::kQuarter || (y & 1);
    for (int32_t x = x0; x < r.right; ++x) {
      uint8_t *py = LumaPtr<L>(row, x);
      const int32_t w = Weight(m[x], *py, I, flags);
      if (w == 0) continue;
      *py = static_cast<uint8_t>(BlendLuma(*py, w, c, mean, flags));
      if (L::kPacked || ((x & 1) && chroma_row)) {
        const ptrdiff_t o = ChromaOffset<L>(x);
        row.u[o] = static_cast<uint8_t>(BlendChroma(row.u[o], w, c.u));
        row.v[o] = static_cast<uint8_t>(BlendChroma(row.v[o], w, c.v));
      }
    }
  }
}

template <class L>
void Entry(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  if (!im || !mask || I <= 0 || im->format != L::kFormat) return;
  QBVRect r;
  if (!ClipRect(im, mask, &r)) return;
  const Colour c = Split(yuv);
  int32_t mean = 0;
  if (flags & (QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL)) {
    int64_t s = 0;
    const int64_t n = MeanPass<L>(MaskRow(mask, r.top) + r.left, mask->pitch, im, r.left, r.top, r.right - r.left,
                                  r.bottom - r.top, &s);
    mean = MeanOf(s, n);
    if (mean < 0) return;
  }
  PaintPass<L>(im, mask, r, c, flags, AdaptiveIntensity(I, mean, c.y, flags), mean);
}

// ---------------------------------------------------------------------------------------------
// Per-pixel path: pixels through the accessors. YUV layouts are read as they are stored (shared
// chroma is blended successively by the pixels that share it); BGR and RGB family pixels are
// turned into YUV and back, each on its own.

enum class Family { kYuv, kBgr, kRgb, kRgb16, kNone };

Family FamilyOf(uint32_t format) {
  if (format == QBV_IMG_RGB16) return Family::kRgb16;
  switch ((format >> 20) & 0xF) {
    case 2: return Family::kYuv;
    case 6: return Family::kRgb;
    case 7: return Family::kBgr;
    default: return Family::kNone;
  }
}

}  // namespace

// RGB word (red in bits 16-23) of a BGR, RGB or RGB16 pixel; RGB16 is a little-endian 5:6:5
// word with red in its top bits.
uint32_t qbvPaintGetRgb(const QBVImage *im, int32_t x, int32_t y) {
  if (im->format == QBV_IMG_RGB16) {
    const uint8_t *p = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0] + 2 * x;
    const uint32_t w = p[0] | static_cast<uint32_t>(p[1]) << 8;
    return ((w >> 11) << 3) << 16 | (((w >> 5) & 63) << 2) << 8 | (w & 31) << 3;
  }
  const uint32_t w = qbvImgGetPixel(im, x, y);
  if (im->format == QBV_IMG_BGR || FamilyOf(im->format) == Family::kBgr)
    return (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16);
  return w;
}

void qbvPaintSetRgb(QBVImage *im, int32_t x, int32_t y, uint32_t rgb) {
  if (im->format == QBV_IMG_RGB16) {
    uint8_t *p = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0] + 2 * x;
    const uint32_t w = ((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | ((rgb >> 3) & 31);
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    return;
  }
  if (FamilyOf(im->format) == Family::kBgr) rgb = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16);
  qbvImgSetPixel(im, x, y, rgb);
}

void qbvImgColorByMaskBlendPerPixel(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  if (!im || !mask || I <= 0) return;
  const Family family = FamilyOf(im->format);
  if (family == Family::kNone) return;
  QBVRect r;
  if (!ClipRect(im, mask, &r)) return;
  auto read = [&](int32_t x, int32_t y) {
    return family == Family::kYuv ? qbvImgGetPixel(im, x, y) : qbvRGB2YUV(qbvPaintGetRgb(im, x, y));
  };
  const Colour c = Split(yuv);
  int32_t mean = 0;
  if (flags & (QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL)) {
    double s = 0;  // exact: at most 255 * 255 per pixel, far below 2^53 in all
    int64_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t *m = MaskRow(mask, y);
      for (int32_t x = r.left; x < r.right; ++x) {
        if (m[x] < 2) continue;
        s += static_cast<double>(m[x]) * static_cast<double>(read(x, y) >> 16);
        n += m[x];
      }
    }
    if (n == 0) return;
    mean = static_cast<int32_t>(std::floor((s + static_cast<double>(n / 2)) / static_cast<double>(n)));
  }
  I = AdaptiveIntensity(I, mean, c.y, flags);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *m = MaskRow(mask, y);
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t p = read(x, y);
      const int32_t Y = p >> 16, U = (p >> 8) & 0xFF, V = p & 0xFF;
      const int32_t w = Weight(m[x], Y, I, flags);
      if (w == 0) continue;
      const uint32_t out = static_cast<uint32_t>(BlendLuma(Y, w, c, mean, flags)) << 16 |
                           static_cast<uint32_t>(BlendChroma(U, w, c.u)) << 8 |
                           static_cast<uint32_t>(BlendChroma(V, w, c.v));
      if (family == Family::kYuv) qbvImgSetPixel(im, x, y, out);
      else qbvPaintSetRgb(im, x, y, qbvYUV2RGB(out));
    }
  }
}

int64_t qbvBlendMeanPass(const uint8_t *mask, int32_t mask_pitch, const QBVImage *im, int32_t left, int32_t top,
                         int32_t w, int32_t h, int64_t *sum) {
  int64_t n = 0;
  if (WithPairLayout(im->format, [&]<class L>() { n = MeanPass<L>(mask, mask_pitch, im, left, top, w, h, sum); }))
    return n;
  int64_t s = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t wt = mask[static_cast<ptrdiff_t>(y) * mask_pitch + x];
      if (wt < 2) continue;
      s += static_cast<int64_t>(wt) * (qbvImgGetPixel(im, left + x, top + y) >> 16);
      n += wt;
    }
  *sum = s;
  return n;
}

void qbvImgColorByMask_YUYV_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Yuyv>(im, mask, yuv, I, flags);
}
void qbvImgColorByMask_Y1VY0U_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Y1vy0u>(im, mask, yuv, I, flags);
}
void qbvImgColorByMask_YUV422_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Yuv422Planar>(im, mask, yuv, I, flags);
}
void qbvImgColorByMask_YUV422LP_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Yuv422Lp>(im, mask, yuv, I, flags);
}
void qbvImgColorByMask_YUV420_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Yuv420Planar>(im, mask, yuv, I, flags);
}
void qbvImgColorByMask_YUV420LP_Arm(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  Entry<Yuv420Lp>(im, mask, yuv, I, flags);
}

// The blend kernels' arithmetic through the accessors, with the kernels' rectangle and chroma
// placement: the reference of the kernels above.
void qbvBlendKernelByAccessors(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  if (!im || !mask || I <= 0 || !IsPairLayout(im->format)) return;
  const bool packed = im->format == QBV_IMG_YUYV || im->format == QBV_IMG_Y1VY0U;
  const bool quarter = IsQuarterLayout(im->format);
  QBVRect r;
  if (!ClipRect(im, mask, &r)) return;
  const Colour c = Split(yuv);
  int32_t mean = 0;
  if (flags & (QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL)) {
    int64_t s = 0, n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const int32_t wt = MaskRow(mask, y)[x];
        if (wt < 2) continue;
        s += static_cast<int64_t>(wt) * qbvImgGetY(im, x, y);
        n += wt;
      }
    mean = MeanOf(s, n);
    if (mean < 0) return;
  }
  I = AdaptiveIntensity(I, mean, c.y, flags);
  for (int32_t y = packed ? r.top : (r.top + 1) & ~1; y < r.bottom; ++y)
    for (int32_t x = packed ? r.left : (r.left + 1) & ~1; x < r.right; ++x) {
      const uint32_t p = qbvImgGetPixel(im, x, y);
      const int32_t Y = p >> 16;
      int32_t U = (p >> 8) & 0xFF, V = p & 0xFF;
      const int32_t w = Weight(MaskRow(mask, y)[x], Y, I, flags);
      if (w == 0) continue;
      if (packed || ((x & 1) && (!quarter || (y & 1)))) U = BlendChroma(U, w, c.u), V = BlendChroma(V, w, c.v);
      qbvImgSetPixel(im, x, y, static_cast<uint32_t>(BlendLuma(Y, w, c, mean, flags)) << 16 |
                                   static_cast<uint32_t>(U) << 8 | static_cast<uint32_t>(V));
    }
}
