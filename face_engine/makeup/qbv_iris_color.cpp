// Iris colour and contact lens: the eye shine (a tone curve on the iris luma), the tint through a
// grey iris texture and the lens texture laid over the iris, both through the iris masks, sized
// to each mask and scaled by the brightness of the eye white; their settings.
//
// The box of each eye and the eye-shine reads are clipped to the image: masks grow through
// refinement, so an iris near the border has a box that reaches past it.
#include <algorithm>

#include "qbv_iris.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t Rnd16(int64_t v) { return static_cast<int32_t>((v + 32768) >> 16); }

// The image box of one eye: W x H pixels (the mask's size at image scale) about the mask centre.
struct EyeBox {
  int32_t W, H, hw, hh;
  int64_t R2;
  QBVPoint C;
  int32_t top;
};

EyeBox BoxOf(const QBVIrisMask *m, const QBVIrisFrame *f) {
  EyeBox b;
  b.W = Rnd16(int64_t{qbvIrisMaskWidth(m)} * f->invZoom);
  b.H = Rnd16(int64_t{qbvIrisMaskHeight(m)} * f->invZoom);
  b.hw = b.W / 2, b.hh = b.H / 2;
  // A box of one pixel has no radius: R2 of 0 would divide by zero.
  b.R2 = std::max<int64_t>(int64_t{b.hw} * b.hw + int64_t{b.hh} * b.hh, 1);
  b.C = Pos_Mask2Img((m->rect.left + m->rect.right) / 2, (m->rect.top + m->rect.bottom) / 2, f);
  b.top = b.C.y - b.hh;
  return b;
}

// The mask byte under image pixel (x, y), or -1 outside the mask's rect.
int32_t MaskAt(const QBVIrisMask *m, int32_t x, int32_t y, const QBVIrisFrame *f) {
  const QBVPoint p = Pos_Img2Mask(x, y, f);
  if (p.x < m->rect.left || p.x >= m->rect.right || p.y < m->rect.top || p.y >= m->rect.bottom) return -1;
  return m->data[static_cast<ptrdiff_t>(p.y - m->rect.top) * qbvIrisMaskPitch(m) + (p.x - m->rect.left)];
}

// Whether image pixel (x, y) may change: inside the eye opening when one is given.
bool Open(const QBVAreaMask *open, int32_t x, int32_t y) {
  if (!open || !open->data) return true;
  const QBVRect &r = open->rect;
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
  return open->data[static_cast<ptrdiff_t>(y - r.top) * open->pitch + (x - r.left)] != 0;
}

// Walks the box of one eye in pairs for the fast layouts, or pixel by pixel for the others, and
// hands each pixel inside the mask to `mix`, (Y, U, V, texture column, texture row, mask byte,
// squared distance) -> (Y', U', V'). Pairs share the mean of their pixels' new chroma; a pixel
// outside the mask gives its incoming chroma to the mean.
//
// The walk covers the box's W columns from C.x - hw, in pairs from the even column at or left of
// it up to the pair holding the last column, and texture column i is the i-th column of the box:
// pairs of 2 x hw columns from the even column would leave the mask's last column or two
// unpainted, a straight cut down one side of the iris.
template <typename Mix>
void PaintEye(QBVImage *im, const QBVIrisMask *m, const QBVIrisFrame *f, const EyeBox &b, const QBVAreaMask *open,
              Mix mix) {
  if (b.H < 1) return;
  const bool fast = qbvIrisFastLayout(im->format);
  const int32_t left = b.C.x - b.hw, right = left + b.W;  // right exclusive
  const int32_t x0 = fast ? left & ~1 : left;
  auto column = [&](int32_t x) { return Clamp(x - left, 0, b.W - 1); };
  for (int32_t j = 0; j < b.H; ++j) {
    const int32_t y = b.top + j;
    if (y < 0 || y >= im->height) continue;
    const int64_t dy2 = int64_t{y - b.C.y} * (y - b.C.y);
    if (fast) {
      for (int32_t x = x0; x < right; x += 2) {
        if (x < 0 || x + 1 >= im->width) continue;
        uint8_t *u, *v;
        qbvIrisChroma(im, x, y, &u, &v);
        const int32_t U = *u, V = *v;
        int32_t nu[2] = {U, U}, nv[2] = {V, V};
        bool any = false;
        for (int k = 0; k < 2; ++k) {
          const int32_t a = Open(open, x + k, y) ? MaskAt(m, x + k, y, f) : -1;
          if (a < 0) continue;
          uint8_t *Y = qbvIrisLuma(im, x + k, y);
          int32_t out[3];
          mix(*Y, U, V, column(x + k), j, a, int64_t{x + k - b.C.x} * (x + k - b.C.x) + dy2, out);
          *Y = static_cast<uint8_t>(out[0]);
          nu[k] = out[1], nv[k] = out[2];
          any = true;
        }
        if (any) {
          *u = static_cast<uint8_t>((nu[0] + nu[1]) / 2);
          *v = static_cast<uint8_t>((nv[0] + nv[1]) / 2);
        }
      }
    } else {
      for (int32_t x = x0; x < right; ++x) {
        if (x < 0 || x >= im->width) continue;
        const int32_t a = Open(open, x, y) ? MaskAt(m, x, y, f) : -1;
        if (a < 0) continue;
        const uint32_t c = qbvImgGetPixel(im, x, y);
        int32_t out[3];
        mix((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, column(x), j, a, int64_t{x - b.C.x} * (x - b.C.x) + dy2, out);
        qbvImgSetPixel(im, x, y, static_cast<uint32_t>(out[0] << 16 | out[1] << 8 | out[2]));
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Eye shine.

int32_t _EyeShine(MMemMgrHandle pool, QBVImage *im, const QBVIrisMask *m, const QBVIrisFrame *f,
                  const QBVAreaMask *open) {
  (void)pool;
  if (!qbvIsYuvFamily(im->format)) return QBV_ERR_FORMAT;
  const bool fast = qbvIrisFastLayout(im->format);
  auto luma = [&](int32_t x, int32_t y) {
    return fast ? int32_t{*qbvIrisLuma(im, x, y)} : static_cast<int32_t>((qbvImgGetPixel(im, x, y) >> 16) & 0xFF);
  };
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m);
  const int32_t rho = ((14 * w) / 5) / 8;
  int64_t hist[256] = {};
  int64_t n = 0, sum = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (int64_t{x - w / 2} * (x - w / 2) + int64_t{y - h / 2} * (y - h / 2) >= int64_t{rho} * rho) continue;
      const QBVPoint p = Pos_Mask2Img(m->rect.left + x, m->rect.top + y, f);
      if (p.x < 0 || p.y < 0 || p.x >= im->width || p.y >= im->height) continue;
      const int32_t Y = luma(p.x, p.y);
      ++hist[Y], ++n, sum += Y;
    }
  if (n == 0) return QBV_OK;
  auto mean_of = [&](int32_t from, int32_t to, int32_t *out) {
    int64_t c = 0, s = 0;
    for (int32_t v = std::max(from, 0); v < std::min(to, 256); ++v) c += hist[v], s += hist[v] * v;
    if (c == 0) return false;
    *out = static_cast<int32_t>(s / c);
    return true;
  };
  const int32_t mean = static_cast<int32_t>(sum / n);
  const int32_t hiB = std::min(512, std::max((mean * 1567) >> 10, std::min(mean + 15, 120)));
  const int32_t loB = std::min(std::max(mean - 15, 10), (mean * 931 + 1024) >> 11);
  int32_t d, M, bright;
  if (loB <= 0 || !mean_of(0, loB, &d)) d = Clamp(loB - 15, 0, 255);
  if (!(loB < hiB && mean_of(loB, hiB, &M))) M = mean;
  if (!(hiB < 256 && mean_of(hiB, 256, &bright))) bright = std::min(255, hiB + 20);
  const int32_t Bp = std::min(255, (bright * 1178) >> 10);
  const int32_t Ms = std::max(M, 100), Bs = std::max(Bp, 120);
  const int32_t E = (Bs + 200) >> 1, F = (E + 220) >> 1;
  const int32_t cx[8] = {0, d, Ms, Bs, E, F, 245, 255};
  const int32_t cy[8] = {0, d >> 1, (Ms + (d >> 1)) >> 1, Bs, F, 220, 250, 255};
  int32_t t[8];
  t[0] = ((cy[1] - cy[0]) << 10) / std::max(cx[1] - cx[0], 1);
  for (int i = 1; i < 7; ++i) t[i] = ((cy[i + 1] - cy[i - 1]) << 10) / std::max(cx[i + 1] - cx[i - 1], 1);
  t[7] = ((cy[7] - cy[6]) << 10) / std::max(cx[7] - cx[6], 1);
  int32_t c[256];
  c[0] = 0;
  for (int32_t v = 1; v < 256; ++v) {
    int j = 1;
    while (j < 7 && cx[j] < v) ++j;
    int32_t slope;
    if (cx[j] == v) {
      slope = t[j];
    } else {
      const int i = j - 1;
      slope = cx[j] - cx[i] != 0 ? ((v - cx[i]) * t[j] + (cx[j] - v) * t[i]) / (cx[j] - cx[i]) : t[i];
    }
    c[v] = c[v - 1] + slope;
  }
  for (int32_t v = 0; v < 256; ++v) c[v] = Clamp((c[v] + 512) >> 10, 0, 255);
  int32_t smooth[256];
  smooth[0] = (3 * c[0] + c[1]) >> 2;
  for (int32_t v = 1; v < 255; ++v) smooth[v] = (c[v - 1] + 2 * c[v] + c[v + 1]) >> 2;
  smooth[255] = 254;
  QBVRect box;
  Rect_Mask2Img(&box, &m->rect, f);
  for (int32_t y = std::max(box.top, 0); y < std::min(box.bottom, im->height); ++y)
    for (int32_t x = std::max(box.left, 0); x < std::min(box.right, im->width); ++x) {
      const int32_t a = Open(open, x, y) ? MaskAt(m, x, y, f) : 0;
      if (a <= 0) continue;
      if (fast) {
        uint8_t *Y = qbvIrisLuma(im, x, y);
        *Y = static_cast<uint8_t>((a * smooth[*Y] + (256 - a) * *Y) >> 8);
      } else {
        const uint32_t w0 = qbvImgGetPixel(im, x, y);
        const int32_t Y = (w0 >> 16) & 0xFF;
        const uint32_t Yn = static_cast<uint32_t>((a * smooth[Y] + (256 - a) * Y) >> 8);
        qbvImgSetPixel(im, x, y, (w0 & 0xFFFF) | Yn << 16);
      }
    }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Iris colour.

int32_t IrisColor(MMemMgrHandle pool, QBVImage *im, const QBVIrisMask *masks, const QBVIrisFrame *f,
                  const QBVModel *model, uint32_t color, int32_t intensity, const QBVAreaMask *openings) {
  if (intensity <= 0) return QBV_OK;
  if (!masks) return QBV_ERR_PARAM;
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  for (int e = 0; e < 2; ++e) {
    const int32_t rc = _EyeShine(pool, im, &masks[e], f, openings ? &openings[e] : nullptr);
    if (rc != QBV_OK) return rc;
  }
  const int32_t lum = ComputeLumWhiteBoth(im, masks, f);
  const int32_t k = std::min(180, ((lum / 2 + 128) * std::min(intensity, 100)) / 100);
  if (model->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_FORMAT;
  const QBVImage tex_in{QBV_IMG_GRAY,
                        model->image.width,
                        model->image.height,
                        {model->image.plane[0], nullptr, nullptr, nullptr},
                        {std::max(model->image.pitch[0], qbvAlign4(model->image.width)), 0, 0, 0}};
  const uint32_t yuv = qbvBGR2YUV(color);
  const int32_t cY = (yuv >> 16) & 0xFF, cU = (yuv >> 8) & 0xFF, cV = yuv & 0xFF;
  for (int e = 0; e < 2; ++e) {
    const EyeBox b = BoxOf(&masks[e], f);
    if (b.H < 1 || b.W < 1) continue;
    QBVImage tex{};
    int32_t rc = qbvImgCreate(pool, &tex, QBV_IMG_GRAY, b.W, b.H);
    if (rc != QBV_OK) return rc;
    qbvImgResize(&tex_in, &tex, 0);
    if (e == 1 && b.W >= 2)  // the second eye sees the texture mirrored
      for (int32_t y = 0; y < b.H; ++y)
        std::reverse(tex.plane[0] + y * tex.pitch[0], tex.plane[0] + y * tex.pitch[0] + b.W);
    PaintEye(im, &masks[e], f, b, openings ? &openings[e] : nullptr,
             [&](int32_t Y, int32_t U, int32_t V, int32_t i, int32_t j, int32_t a, int64_t d2, int32_t *out) {
               const int32_t g = tex.plane[0][j * tex.pitch[0] + i];
               const int32_t Yt = std::min(255, ((Y << 8) + (256 - g) * cY + 128) >> 8);
               const int32_t Ut = ((g << 7) + (256 - g) * cU + 128) >> 8;
               const int32_t Vt = ((g << 7) + (256 - g) * cV + 128) >> 8;
               const int32_t w = static_cast<int32_t>(((a * b.R2) / (d2 + b.R2)) * k / 256);
               out[0] = (Yt * w + Y * (256 - w) + 128) >> 8;
               out[1] = (Ut * w + U * (256 - w) + 128) >> 8;
               out[2] = (Vt * w + V * (256 - w) + 128) >> 8;
             });
    qbvImgRelease(pool, &tex);
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Contact lens.

int32_t ContactLens(MMemMgrHandle pool, QBVImage *im, const QBVIrisMask *masks, const QBVIrisFrame *f,
                    const QBVModel *model, int32_t intensity, int32_t lens_mode, const QBVAreaMask *openings) {
  intensity = std::min(intensity, 100);
  if (6 * intensity < 8) return QBV_OK;
  if (!masks) return QBV_ERR_PARAM;
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  const int32_t lum = ComputeLumWhiteBoth(im, masks, f);
  const int32_t product = (lum / 2 + 128) * ((6 * intensity) / 8);
  const int32_t s = product >= 25700 ? 256 : product / 100;
  if ((model->image.format & 15) != 3) return QBV_ERR_MODEL_FORMAT;
  const QBVImage tex_in{QBV_IMG_BGR,
                        model->image.width,
                        model->image.height,
                        {model->image.plane[0], nullptr, nullptr, nullptr},
                        {std::max(model->image.pitch[0], qbvAlign4(3 * model->image.width)), 0, 0, 0}};
  const int32_t strength = std::min(2 * s, 256);
  for (int e = 0; e < 2; ++e) {
    const EyeBox b = BoxOf(&masks[e], f);
    if (b.H < 1 || b.W < 1) continue;
    QBVImage tex{};
    int32_t rc = qbvImgCreate(pool, &tex, QBV_IMG_BGR, b.W, b.H);
    if (rc != QBV_OK) return rc;
    qbvImgResize(&tex_in, &tex, 0);
    PaintEye(im, &masks[e], f, b, openings ? &openings[e] : nullptr,
             [&](int32_t Y, int32_t U, int32_t V, int32_t i, int32_t j, int32_t a, int64_t d2, int32_t *out) {
               const uint8_t *t = tex.plane[0] + j * tex.pitch[0] + 3 * i;
               const uint32_t yuv = qbvBGR2YUV(uint32_t{t[0]} << 16 | uint32_t{t[1]} << 8 | t[2]);
               const int32_t Ym = (yuv >> 16) & 0xFF, Um = (yuv >> 8) & 0xFF, Vm = yuv & 0xFF;
               const int32_t w = (a * strength) / 256;
               int32_t Yt = Ym;
               if (lens_mode == 0) {
                 // The lens darkens toward its centre and keeps the pupil dark.
                 Yt = static_cast<int32_t>((Ym * d2) / b.R2);
                 if (4 * d2 < b.R2) Yt /= 4;
                 Yt = std::min(Yt, 255);
               }
               out[0] = ((256 - w) * Y + w * Yt + 128) >> 8;
               out[1] = ((256 - w) * U + w * Um + 128) >> 8;
               out[2] = ((256 - w) * V + w * Vm + 128) >> 8;
             });
    qbvImgRelease(pool, &tex);
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Settings and entry points.

namespace {

QBVModel Interior(const QBVModel *model) {
  QBVModel m = *model;
  m.image = QBV_TransToInteriorImgFmt(&model->image);
  return m;
}

}  // namespace

#if QBV_OLD_IRIS
#include "qbv_builtin_iris.inc"

namespace {
// A built-in texture as a model without key points; its pixels are read only.
QBVModel BuiltinTexture(uint32_t format, int32_t width, int32_t height, int32_t pitch, const uint8_t *pixels) {
  QBVModel m{};
  m.image.format = format;
  m.image.width = width;
  m.image.height = height;
  m.image.plane[0] = const_cast<uint8_t *>(pixels);
  m.image.pitch[0] = pitch;
  return m;
}
}  // namespace
#endif

extern "C" {

QBV_Result QBV_SetIrisColor(QBVHandle *h, uint32_t color) {
  if (!h) return QBV_ERR_PARAM;
  h->irisColor = color;
  return QBV_OK;
}

QBV_Result QBV_SetIrisIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->irisIntensity = level;
  return QBV_OK;
}

QBV_Result QBV_SetContactLenIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->lensIntensity = level;
  return QBV_OK;
}

QBV_Result QBV_SetIrisModel(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  h->irisModel = Interior(model);
  return QBV_OK;
}

QBV_Result QBV_SetLenModel(QBVHandle *h, const QBVModel *model, int32_t mode) {
  if (!h || !model) return QBV_ERR_PARAM;
  h->lensModel = Interior(model);
  h->lensMode = mode;
  return QBV_OK;
}

QBV_Result QBV_IrisColor(QBVHandle *h, const QBVImage *image, int32_t reserved1, int32_t reserved2) {
  (void)reserved1, (void)reserved2;
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->irisIntensity <= 0) return QBV_OK;
  int32_t rc = QBV_IrisMaskDetect(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  QBVImage dst = QBV_TransToInteriorImgFmt(image);
#if QBV_OLD_IRIS
  // The built-in iris texture when no model is set.
  const QBVModel model = h->irisModel.image.format != 0 ? h->irisModel
                                                         : BuiltinTexture(QBV_IMG_GRAY, kBuiltinIrisWidth, kBuiltinIrisHeight,
                                                                          kBuiltinIrisPitch, kBuiltinIrisPixels);
#else
  const QBVModel model = h->irisModel;
#endif
  return IrisColor(h->pool, &dst, h->irisMasks, &h->irisFrame, &model, h->irisColor, h->irisIntensity, h->eyeMask);
}

QBV_Result QBV_ContactLen(QBVHandle *h, const QBVImage *image, int32_t reserved1, int32_t reserved2) {
  (void)reserved1, (void)reserved2;
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->lensIntensity <= 0) return QBV_OK;
  int32_t rc = QBV_IrisMaskDetect(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  QBVImage dst = QBV_TransToInteriorImgFmt(image);
#if QBV_OLD_IRIS
  // The built-in lens texture when no model is set, always with lens mode 0.
  if (h->lensModel.image.format == 0) {
    const QBVModel lens = BuiltinTexture(QBV_IMG_BGR, kBuiltinLensWidth, kBuiltinLensHeight, kBuiltinLensPitch,
                                         kBuiltinLensPixels);
    return ContactLens(h->pool, &dst, h->irisMasks, &h->irisFrame, &lens, h->lensIntensity, 0, h->eyeMask);
  }
#endif
  const QBVModel model = h->lensModel;
  return ContactLens(h->pool, &dst, h->irisMasks, &h->irisFrame, &model, h->lensIntensity, h->lensMode, h->eyeMask);
}

}  // extern "C"
