// Colour blending by an area mask: the one routine through which the effects paint a flat
// colour. Multiply, screen, shade, add and dodge modes run as pair loops on the six pair layouts
// and through the per-pixel path elsewhere; every other mode value is the blend mode
// (qbv_blend_mode.cpp).
//
// Layouts the routine was once silent on paint too: screen and add run the YUYV pair arithmetic
// on all six pair layouts; BGR, RGB and RGB16 images take the per-pixel path in every mode (the
// blend mode through YUV and back, the shade strength from the pixel's computed luma).
#include "qbv_color_internal.h"
#include "qbv_pair_layout.h"
#include "qbv_paint.h"

using namespace qbv_pairs;

namespace {

struct Rgb {
  int32_t r, g, b;
};

inline Rgb SplitRgb(uint32_t w) {
  return {static_cast<int32_t>((w >> 16) & 0xFF), static_cast<int32_t>((w >> 8) & 0xFF),
          static_cast<int32_t>(w & 0xFF)};
}
inline uint32_t JoinRgb(const Rgb &c) {
  return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
}
// qbvYUV2RGB and qbvRGB2YUV, inlined for the pair loops.
inline Rgb PairPixelRgb(int32_t Y, int32_t U, int32_t V) {
  const qbv_color::Rgb c = qbv_color::ToRgb(Y, U, V);
  return {c.r, c.g, c.b};
}
// The colour word's channels: red in bits 0-7, green 8-15, blue 16-23.
inline Rgb ColourChannels(uint32_t bgr) {
  return {static_cast<int32_t>(bgr & 0xFF), static_cast<int32_t>((bgr >> 8) & 0xFF),
          static_cast<int32_t>((bgr >> 16) & 0xFF)};
}
inline int32_t Mix(int32_t p, int32_t q, int32_t I) { return (p * (256 - I) + q * I) / 256; }

// Back from the two RGB results of a pair: each pixel its own Y, the pair the mean chroma.
inline void StorePair(const Rgb &a, const Rgb &b, int32_t &Y0, int32_t &Y1, int32_t &U, int32_t &V) {
  const qbv_color::Yuv w0 = qbv_color::FromRgb(a.r, a.g, a.b), w1 = qbv_color::FromRgb(b.r, b.g, b.b);
  Y0 = w0.y;
  Y1 = w1.y;
  U = (w0.u + w1.u) >> 1;
  V = (w0.v + w1.v) >> 1;
}

// ---------------------------------------------------------------------------------------------
// Multiply mode. The colour becomes a Q15 matrix on (Y, u, v): RGB of the pixel times the colour
// over 256, in YUV terms. Products are taken in 64 bits: a bright pixel under a yellow colour
// passes 2^31 in the luma row.

struct MultiplyCoef {
  int64_t yy, yu, yv, uy, uu, uv, vy, vu, vv;
};

MultiplyCoef MultiplyOf(const Rgb &c) {
  const int64_t R = c.r, G = c.g, B = c.b;
  return {9797 * R + 19234 * G + 3735 * B, 7590 * B - 7578 * G,  11169 * R - 11175 * G,
          14286 * B - 4816 * R - 9469 * G, 3731 * G + 29030 * B, 5502 * G - 5491 * R,
          20152 * R - 16875 * G - 3276 * B, 6648 * G - 6658 * B,  22973 * R + 9804 * G};
}

auto MultiplyOp(const MultiplyCoef &k, int32_t I) {
  return [k, I](int32_t &Y0, int32_t &Y1, int32_t &U, int32_t &V, int32_t m0, int32_t m1) {
    if ((m0 | m1) < 2) return false;
    const int64_t u = U - 128, v = V - 128;
    // Weighted mix at the 16-bit scale: T (>> 23 takes off Q15 and the weight's 8 bits) enters
    // with weight m, the pixel with 256 - m, then both with intensity I.
    auto mix = [I](int64_t p, int64_t t, int64_t m) { return (p * (256 - I) * 256 + (t * m + (256 - m) * p) * I) >> 16; };
    const int64_t ya = (Y0 + Y1) >> 1, mp = (m0 + m1) >> 1;
    const int64_t tu = (ya * k.uy + u * k.uu + v * k.uv) >> 23;
    const int64_t tv = (ya * k.vy + u * k.vu + v * k.vv) >> 23;
    const int64_t t0 = (Y0 * k.yy + u * k.yu + v * k.yv) >> 23;
    const int64_t t1 = (Y1 * k.yy + u * k.yu + v * k.yv) >> 23;
    Y0 = static_cast<int32_t>(Clamp64(mix(Y0, t0, m0)));
    Y1 = static_cast<int32_t>(Clamp64(mix(Y1, t1, m1)));
    U = static_cast<int32_t>(Clamp64(mix(u, tu, mp) + 128));
    V = static_cast<int32_t>(Clamp64(mix(v, tv, mp) + 128));
    return true;
  };
}

// ---------------------------------------------------------------------------------------------
// Shade mode: a tint toward d = p c / (p + 256 - c) whose strength grows with the pair's left
// luma and the colour's lightness.

struct Shade {
  Rgb c;
  int32_t a, K, I;
};

Shade ShadeOf(const Rgb &c, int32_t I) {
  const int32_t a = (c.r + c.g + c.b) / 3;
  return {c, a, (255 - a) * I / 765, I};
}

inline int32_t ShadeTarget(int32_t p, int32_t c) {
  const int32_t d = p * c / (p + 256 - c);
  return d > 255 ? 255 : d;
}

auto ShadeOp(const Shade &s) {
  return [s](int32_t &Y0, int32_t &Y1, int32_t &U, int32_t &V, int32_t m0, int32_t m1) {
    const Rgb p0 = PairPixelRgb(Y0, U, V), p1 = PairPixelRgb(Y1, U, V);
#if QBV_OLD_PAIR_SCREEN_SHADE
    // Every pair, with the weight mixed into the target before the strength.
    const int32_t w = Y0 * (s.a + 255) * s.I / 65025 + s.K;
    auto ch = [&](int32_t p, int32_t c, int32_t m) {
      const int32_t e = (ShadeTarget(p, c) * m + p * (255 - m)) / 255;
      return Clamp((p * (256 - w) + e * w) / 256);
    };
#else
    if ((m0 | m1) < 2) return false;
    const int32_t w = ((Y0 * (s.a + 255) * s.I) >> 16) + s.K;
    // w m reaches almost 2^17 on white: the step may overshoot d and the clamp takes it.
    auto ch = [&](int32_t p, int32_t c, int32_t m) { return Clamp(p - (((p - ShadeTarget(p, c)) * w * m) >> 16)); };
#endif
    const Rgb q0{ch(p0.r, s.c.r, m0), ch(p0.g, s.c.g, m0), ch(p0.b, s.c.b, m0)};
    const Rgb q1{ch(p1.r, s.c.r, m1), ch(p1.g, s.c.g, m1), ch(p1.b, s.c.b, m1)};
    StorePair(q0, q1, Y0, Y1, U, V);
    return true;
  };
}

// ---------------------------------------------------------------------------------------------
// Screen, add and dodge: a new value q per channel, mixed with the pixel at intensity I.

inline int32_t ScreenQ(int32_t p, int32_t c, int32_t m) {
  const int32_t s = m * c / 255;
  return 255 - (255 - p) * (255 - s) / 255;
}
inline int32_t AddQ(int32_t p, int32_t c, int32_t m) {
  const int32_t q = p + m * c / 255;
  return q > 255 ? 255 : q;
}
inline int32_t DodgeQ(int32_t p, int32_t c, int32_t m) {
  const int32_t t = m * c;
  if (t == 65025) return p;  // weight and colour both full: a division by zero, left alone
  const int32_t q = p * 255 / (255 - t / 255);
  return q > 255 ? 255 : q;
}

// `skip_below`: pairs whose weights are all below it are left (0: every pair is rewritten).
template <int32_t (*Q)(int32_t, int32_t, int32_t)>
auto ChannelOp(const Rgb &c, int32_t I, int32_t skip_below) {
  return [c, I, skip_below](int32_t &Y0, int32_t &Y1, int32_t &U, int32_t &V, int32_t m0, int32_t m1) {
    if ((m0 | m1) < skip_below) return false;
    const Rgb p0 = PairPixelRgb(Y0, U, V), p1 = PairPixelRgb(Y1, U, V);
    auto ch = [I](int32_t p, int32_t cc, int32_t m) { return Mix(p, Q(p, cc, m), I); };
    const Rgb q0{ch(p0.r, c.r, m0), ch(p0.g, c.g, m0), ch(p0.b, c.b, m0)};
    const Rgb q1{ch(p1.r, c.r, m1), ch(p1.g, c.g, m1), ch(p1.b, c.b, m1)};
    StorePair(q0, q1, Y0, Y1, U, V);
    return true;
  };
}

// ---------------------------------------------------------------------------------------------
// Per-pixel path: every pixel of the working rectangle, read after its predecessor was written.

void PerPixel(QBVImage *im, const QBVAreaMask *mask, const PairRect &r, const Rgb &c, int32_t I, int32_t mode) {
  const bool yuv = ((im->format >> 20) & 0xF) == 2;
  const Shade shade = ShadeOf(c, I);
  for (int32_t y = r.y0; y < r.y1; ++y) {
    const uint8_t *mrow = mask->data + static_cast<ptrdiff_t>(y - mask->rect.top) * mask->pitch - mask->rect.left;
    for (int32_t x = r.x0; x < r.x1; ++x) {
      const int32_t m = mrow[x];
      Rgb p;
      int32_t L;  // the pixel's luma: as stored in YUV, computed for the RGB families
      if (yuv) {
        const uint32_t w = qbvImgGetPixel(im, x, y);
        L = static_cast<int32_t>(w >> 16);
        p = SplitRgb(qbvYUV2RGB(w));
      } else {
        p = SplitRgb(qbvPaintGetRgb(im, x, y));
        L = qbvRGB2Y(p.r, p.g, p.b);
      }
      auto ch = [&](int32_t pv, int32_t cv) -> int32_t {
        switch (mode) {
          case QBV_MODE_MULTIPLY: {
            const int32_t faded = (m * cv + (256 - m) * 255) >> 8;  // the colour faded toward white
            return Mix(pv, pv * faded / 255, I);
          }
          case QBV_MODE_SCREEN: return Mix(pv, ScreenQ(pv, cv, m), I);
          case QBV_MODE_SHADE: {
            const int32_t e = (ShadeTarget(pv, cv) * (m - 1) + pv * (256 - m)) / 255;
            const int32_t w = L * (shade.a + 255) * I / 65025 + shade.K;
            return Clamp((pv * (256 - w) + e * w) / 256);
          }
          default: {  // add
            const int32_t q = pv + ((m * cv) >> 8);
            return Mix(pv, q > 255 ? 255 : q, I);
          }
        }
      };
      const uint32_t out = JoinRgb(Rgb{ch(p.r, c.r), ch(p.g, c.g), ch(p.b, c.b)});
      if (yuv) qbvImgSetPixel(im, x, y, qbvRGB2YUV(out));
      else qbvPaintSetRgb(im, x, y, out);
    }
  }
}

// A family that paints, with the planes its layout reads.
bool Paintable(const QBVImage *im) {
  const uint32_t family = (im->format >> 20) & 0xF;
  if (family != 2 && family != 6 && family != 7) return false;
  if (!im->plane[0]) return false;
  if (!qbvIsPlanar(im->format)) return true;
  const bool two = im->format == QBV_IMG_YUV422LP || im->format == QBV_IMG_YUV420LP || im->format == QBV_IMG_YUV420VU;
  return im->plane[1] && (two || im->plane[2]);
}

// The working rectangle: the mask's rectangle on the image, rounded inwards to even edges.
bool WorkingRect(const QBVImage *im, const QBVAreaMask *mask, PairRect *r) {
  const int32_t l = mask->rect.left < 0 ? 0 : mask->rect.left, t = mask->rect.top < 0 ? 0 : mask->rect.top;
  const int32_t rr = mask->rect.right < im->width ? mask->rect.right : im->width;
  const int32_t b = mask->rect.bottom < im->height ? mask->rect.bottom : im->height;
  *r = PairRect{(l + 1) & ~1, rr & ~1, (t + 1) & ~1, b & ~1};
  return r->x0 < r->x1 && r->y0 < r->y1;
}

void BlendKernel(QBVImage *im, const QBVAreaMask *mask, uint32_t yuv, int32_t I, int32_t flags) {
  switch (im->format) {
    case QBV_IMG_YUYV: qbvImgColorByMask_YUYV_Arm(im, mask, yuv, I, flags); break;
    case QBV_IMG_Y1VY0U: qbvImgColorByMask_Y1VY0U_Arm(im, mask, yuv, I, flags); break;
    case QBV_IMG_YUV422PLANAR: qbvImgColorByMask_YUV422_Arm(im, mask, yuv, I, flags); break;
    case QBV_IMG_YUV422LP: qbvImgColorByMask_YUV422LP_Arm(im, mask, yuv, I, flags); break;
    case QBV_IMG_YUV420PLANAR: qbvImgColorByMask_YUV420_Arm(im, mask, yuv, I, flags); break;
    case QBV_IMG_YUV420LP: qbvImgColorByMask_YUV420LP_Arm(im, mask, yuv, I, flags); break;
    default: break;
  }
}

void ColorByMask(QBVImage *im, const QBVAreaMask *mask, uint32_t color, int32_t intensity, int32_t mode,
                 bool by_accessors) {
  if (!im || !mask || !mask->data || !Paintable(im)) return;
  PairRect r;
  if (!WorkingRect(im, mask, &r)) return;
  // Levels reach here unchecked: outside 0..256 the products of the shade mode would overflow.
  const int32_t I = intensity < 0 ? 0 : (intensity > 256 ? 256 : intensity);
  const Rgb c = ColourChannels(color);
  const bool yuv = ((im->format >> 20) & 0xF) == 2;

  if (!yuv || !IsPairLayout(im->format)) {
    if (mode == QBV_MODE_MULTIPLY || mode == QBV_MODE_SCREEN || mode == QBV_MODE_SHADE || mode == QBV_MODE_ADD)
      PerPixel(im, mask, r, c, I, mode);
    else
      qbvImgColorByMaskBlendPerPixel(im, mask, qbvBGR2YUV(color), I, mode);
    return;
  }

  auto run = [&](auto &&op) {
    if (by_accessors) ForEachPairByAccessors(im, mask, r, IsQuarterLayout(im->format), op);
    else WithPairLayout(im->format, [&]<class L>() { ForEachPair<L>(im, mask, r, op); });
  };
  const bool yuyv = im->format == QBV_IMG_YUYV;
  const bool all_pairs = QBV_PAIR_MODES_ON_ALL_FAST_LAYOUTS || yuyv;
#if QBV_OLD_PAIR_SCREEN_SHADE
  constexpr int32_t kScreenSkip = 0;  // every pair is rewritten
#else
  constexpr int32_t kScreenSkip = 1;  // pairs with both weights 0 are left
#endif
  switch (mode) {
    case QBV_MODE_MULTIPLY: run(MultiplyOp(MultiplyOf(c), I)); return;
    case QBV_MODE_SHADE:
      if (all_pairs) run(ShadeOp(ShadeOf(c, I)));
      else PerPixel(im, mask, r, c, I, mode);
      return;
    case QBV_MODE_SCREEN:
      if (all_pairs) run(ChannelOp<ScreenQ>(c, I, kScreenSkip));
      else PerPixel(im, mask, r, c, I, mode);
      return;
    case QBV_MODE_ADD:
      if (all_pairs) run(ChannelOp<AddQ>(c, I, 0));
      else PerPixel(im, mask, r, c, I, mode);
      return;
    case QBV_MODE_DODGE:
      if (QBV_HAS_DODGE && yuyv) {
        run(ChannelOp<DodgeQ>(c, I, 2));
        return;
      }
      break;  // on the other layouts a blend with the flags of its low bits (none)
    default: break;
  }
  if (by_accessors) qbvBlendKernelByAccessors(im, mask, qbvBGR2YUV(color), I, mode);
  else BlendKernel(im, mask, qbvBGR2YUV(color), I, mode);
}

}  // namespace

void qbvImgColorByMask(QBVImage *im, const QBVAreaMask *mask, uint32_t color, int32_t intensity, int32_t mode) {
  ColorByMask(im, mask, color, intensity, mode, false);
}

void qbvImgColorByMaskByAccessors(QBVImage *im, const QBVAreaMask *mask, uint32_t color, int32_t intensity,
                                  int32_t mode) {
  ColorByMask(im, mask, color, intensity, mode, true);
}

void qbvImgColorByMaskPerPixel(QBVImage *im, const QBVAreaMask *mask, uint32_t color, int32_t intensity,
                               int32_t mode) {
  if (!im || !mask || !mask->data || !Paintable(im)) return;
  PairRect r;
  if (!WorkingRect(im, mask, &r)) return;
  const int32_t I = intensity < 0 ? 0 : (intensity > 256 ? 256 : intensity);
  if (mode == QBV_MODE_MULTIPLY || mode == QBV_MODE_SCREEN || mode == QBV_MODE_SHADE || mode == QBV_MODE_ADD)
    PerPixel(im, mask, r, ColourChannels(color), I, mode);
  else
    qbvImgColorByMaskBlendPerPixel(im, mask, qbvBGR2YUV(color), I, mode);
}
