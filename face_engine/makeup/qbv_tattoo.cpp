// Lip tattoo: a BGR picture drawn for standard lips bent onto the six lip points by the affine
// moving-least-squares warp, confined to the lips (or, for a free tattoo with mid-grey corners,
// kept off the open mouth only), and mixed into the image by hard light, where mid grey changes
// nothing. Also the tattoo settings.
#include <algorithm>

#include "qbv_deform.h"
#include "qbv_draw.h"
#include "qbv_eye.h"
#include "qbv_lip.h"

namespace {

constexpr uint32_t kMidGrey = 0x808080;

int32_t Dist(QBVPoint a, QBVPoint b) {
  const int64_t dx = a.x - b.x, dy = a.y - b.y;
  return static_cast<int32_t>(qbvLSQRT(static_cast<uint32_t>(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX))));
}

// Hard light of an image channel c with a tattoo channel t.
inline int32_t HardLight(int32_t c, int32_t t) { return t <= 128 ? (t * c) >> 7 : 255 - (((255 - t) * (255 - c)) >> 7); }

// Division rounded half away from zero.
inline int32_t DivRound(int32_t n, int32_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Fades one warped pixel toward mid grey by weight w 0..255.
inline void Fade(uint8_t *px, int32_t w) {
  for (int32_t k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>((px[k] * w + (255 - w) * 128) / 255);
}

}  // namespace

int32_t qbvLipTattoos(MMemMgrHandle pool, QBVImage *image, const QBVPoint *p, const QBVModel *model,
                      const QBVAreaMask *M, int32_t v) {
  v = std::clamp(v, 0, 100);
  if (v * 20480 < 10000) return QBV_OK;
  const int32_t L = v * 20480 / 10000;
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 6 || !model->points) return QBV_ERR_POINTS;
  // The colour pairing holds for BGR pictures only.
  if (model->image.format != QBV_IMG_BGR) return QBV_ERR_MODEL_NOT_GRAY;
  if (((image->format >> 20) & 0xF) != 2) return QBV_ERR_FORMAT;  // only YUV layouts are painted
  const int32_t W = model->image.width, H = model->image.height;
  QBVImage work{};
  int32_t rc = qbvImgCreate(pool, &work, QBV_IMG_BGR, W, H);
  if (rc == QBV_OK) rc = qbvImgCpy(&model->image, &work);
  if (rc != QBV_OK) {
    qbvImgRelease(pool, &work);
    return rc;
  }
  QBVPoint k[6];
  for (int32_t i = 0; i < 6; ++i) k[i] = model->points[i];
  int32_t grey_corners = 0;
  for (const QBVPoint c : {QBVPoint{0, 0}, QBVPoint{W - 1, 0}, QBVPoint{0, H - 1}, QBVPoint{W - 1, H - 1}})
    grey_corners += (qbvImgGetPixel(&work, c.x, c.y) & 0xFFFFFF) == kMidGrey;
  if (grey_corners == 0) {
    // Fit the model's upper-to-lower lip thickness to the face's; a zero divisor keeps the points.
    const int32_t d1 = Dist(k[1], k[4]), d2 = Dist(k[3], k[5]), f1 = Dist(p[1], p[4]), f2 = Dist(p[3], p[5]);
    if (f2 * d1 > f1 * d2) {
      if (f2 != 0 && d1 != 0) {
        k[1].x = k[4].x - ((k[4].x - k[1].x) * (f1 * d2) / f2) / d1;
        k[1].y = k[4].y - ((k[4].y - k[1].y) * (f1 * d2) / f2) / d1;
      }
    } else if (f1 != 0 && d2 != 0) {
      k[3].x = k[5].x + ((k[3].x - k[5].x) * (f2 * d1) / f1) / d2;
      k[3].y = k[5].y + ((k[3].y - k[5].y) * (f2 * d1) / f1) / d2;
    }
  }
  QBVImage T{};
  QBVPoint o{};
  rc = qbvDeformation(pool, &work, &T, &o, k, p, 6, 128, QBV_MLS_AFFINE);
  const int32_t IW = image->width, IH = image->height;
  auto warped = [&](int32_t x, int32_t y) { return T.plane[0] + static_cast<ptrdiff_t>(y - o.y) * T.pitch[0] + 3 * (x - o.x); };
  auto lip = [&](int32_t x, int32_t y) {
    return int32_t{M->data[static_cast<ptrdiff_t>(y - M->rect.top) * M->pitch + (x - M->rect.left)]};
  };
  if (rc == QBV_OK && T.plane[0]) {
    const QBVRect R{o.x, o.y, o.x + T.width, o.y + T.height};
    if (grey_corners == 4) {
      // A free tattoo: only content connected to the middle of the inner lip line through the
      // open mouth (lip weight below 85) fades by the lip weight.
      const QBVRect I = qbvRectIntersect(&R, &M->rect);
      if (I.left < I.right && I.top < I.bottom && M->data) {
        QBVAreaMask D{}, C{}, S{};
        rc = qbvAreaMaskCreate(pool, &D, &I);
        if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &C, &I);
        if (rc == QBV_OK) rc = qbvAreaMaskCreate(pool, &S, &I);
        if (rc == QBV_OK) {
          qbvAreaMaskSet(&D, 0);
          qbvAreaMaskSet(&S, 255);
          for (int32_t y = I.top; y < I.bottom; ++y)
            for (int32_t x = I.left; x < I.right; ++x) {
              const uint8_t *t = warped(x, y);
              const bool content = std::abs(t[0] - 128) > 2 || std::abs(t[1] - 128) > 2 || std::abs(t[2] - 128) > 2;
              D.data[static_cast<ptrdiff_t>(y - I.top) * D.pitch + (x - I.left)] = content ? 255 : 0;
              C.data[static_cast<ptrdiff_t>(y - I.top) * C.pitch + (x - I.left)] = static_cast<uint8_t>(lip(x, y));
            }
          const int32_t w = I.right - I.left, h = I.bottom - I.top;
          const QBVMask src{C.data, C.pitch, w, h}, limit{D.data, D.pitch, w, h};
          QBVMask dst{S.data, S.pitch, w, h};
          const int32_t sx = (p[4].x + p[5].x) / 2 - I.left, sy = (p[4].y + p[5].y) / 2 - I.top;
          if (sx >= 0 && sx < w && sy >= 0 && sy < h) {  // a seed outside the masks is not followed
            const int32_t n = qbvMaskFillBySeedEx(pool, &src, &dst, nullptr, &limit, sx, sy, qbvfunIsLess, 85,
                                                  qbvfunSetSrc, 0);
            if (n < 0) rc = n;
          }
          const QBVRect Ic{std::max(I.left, 0), std::max(I.top, 0), std::min(I.right, IW), std::min(I.bottom, IH)};
          for (int32_t y = Ic.top; y < Ic.bottom && rc == QBV_OK; ++y)
            for (int32_t x = Ic.left; x < Ic.right; ++x)
              Fade(warped(x, y), std::min(3 * S.data[static_cast<ptrdiff_t>(y - I.top) * S.pitch + (x - I.left)], 255));
        }
        qbvAreaMaskRelease(pool, &S);
        qbvAreaMaskRelease(pool, &C);
        qbvAreaMaskRelease(pool, &D);
      }
    } else {
      // A lip-bound tattoo: faded by the lip mask inside it, mid grey everywhere else.
      const QBVRect J{std::max({o.x, M->rect.left, 0}), std::max({o.y, M->rect.top, 0}),
                      std::min({R.right, M->rect.right, IW}), std::min({R.bottom, M->rect.bottom, IH})};
      for (int32_t y = R.top; y < R.bottom; ++y)
        for (int32_t x = R.left; x < R.right; ++x) {
          uint8_t *t = warped(x, y);
          if (M->data && x >= J.left && x < J.right && y >= J.top && y < J.bottom) Fade(t, std::min(3 * lip(x, y), 255));
          else t[0] = t[1] = t[2] = 128;
        }
    }
  }
  if (rc == QBV_OK && T.plane[0]) {
    const int32_t xs = o.x >= 0 ? (o.x + 1) & ~1 : 0, xe = std::min(IW, o.x + T.width) & ~1;
    const int32_t ys = o.y >= 0 ? (o.y + 1) & ~1 : 0, ye = std::min(IH, o.y + T.height) & ~1;
    // The mixed colour of one pixel; false when the tattoo is mid grey there (nothing changes).
    auto mix = [&](int32_t x, int32_t Y, uint32_t yuv, int32_t out[3], bool rounded) {
      const uint8_t *t = warped(x, Y);
      if (t[0] == 128 && t[1] == 128 && t[2] == 128) return false;
      const uint32_t rgb = qbvYUV2RGB(yuv);
      const int32_t a = static_cast<int32_t>((yuv >> 16) & 0xFF) * L / 128;
      const int32_t c[3] = {static_cast<int32_t>((rgb >> 16) & 0xFF), static_cast<int32_t>((rgb >> 8) & 0xFF),
                            static_cast<int32_t>(rgb & 0xFF)};
      const int32_t tt[3] = {t[2], t[1], t[0]};  // red, green, blue of the tattoo
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t n = c[i] * (256 - a) + HardLight(c[i], tt[i]) * a;
        out[i] = std::clamp(rounded ? DivRound(n, 256) : n / 256, 0, 255);
      }
      return true;
    };
    // Layouts whose pixels share chroma are read from a copy taken before any pixel changes, so
    // a shared sample is mixed once, not once for every pixel that holds it.
    uint32_t *before = nullptr;
    if (image->format != QBV_IMG_YUYV && xe > xs && ye > ys) {
      before = static_cast<uint32_t *>(MMemAlloc(pool, sizeof(uint32_t) * (xe - xs) * (ye - ys)));
      if (!before) rc = QBV_ERR_NO_MEMORY;
      for (int32_t y = ys; before && y < ye; ++y)
        for (int32_t x = xs; x < xe; ++x) before[static_cast<size_t>(y - ys) * (xe - xs) + (x - xs)] = qbvImgGetPixel(image, x, y);
    }
    for (int32_t y = ys; y < ye; ++y) {
      if (image->format == QBV_IMG_YUYV) {
        uint8_t *row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
        for (int32_t x = xs; x < xe; x += 2) {
          uint8_t *q = row + 2 * x;
          int32_t o0[3], o1[3];
          const bool m0 = mix(x, y, uint32_t{q[0]} << 16 | q[1] << 8 | q[3], o0, false);
          const bool m1 = mix(x + 1, y, uint32_t{q[2]} << 16 | q[1] << 8 | q[3], o1, false);
          if (!m0 && !m1) continue;
          if (!m0) {
            const uint32_t rgb = qbvYUV2RGB(uint32_t{q[0]} << 16 | q[1] << 8 | q[3]);
            o0[0] = (rgb >> 16) & 0xFF, o0[1] = (rgb >> 8) & 0xFF, o0[2] = rgb & 0xFF;
          }
          if (!m1) {
            const uint32_t rgb = qbvYUV2RGB(uint32_t{q[2]} << 16 | q[1] << 8 | q[3]);
            o1[0] = (rgb >> 16) & 0xFF, o1[1] = (rgb >> 8) & 0xFF, o1[2] = rgb & 0xFF;
          }
          const uint32_t y0 = qbvRGB2YUV(uint32_t(o0[0]) << 16 | o0[1] << 8 | o0[2]);
          const uint32_t y1 = qbvRGB2YUV(uint32_t(o1[0]) << 16 | o1[1] << 8 | o1[2]);
          q[0] = static_cast<uint8_t>(y0 >> 16), q[2] = static_cast<uint8_t>(y1 >> 16);
          q[1] = static_cast<uint8_t>((((y0 >> 8) & 0xFF) + ((y1 >> 8) & 0xFF)) >> 1);
          q[3] = static_cast<uint8_t>(((y0 & 0xFF) + (y1 & 0xFF)) >> 1);
        }
      } else if (before) {
        for (int32_t x = xs; x < xe; ++x) {
          int32_t out[3];
          if (!mix(x, y, before[static_cast<size_t>(y - ys) * (xe - xs) + (x - xs)], out, true)) continue;
          qbvImgSetPixel(image, x, y, qbvBGR2YUV(uint32_t(out[2]) << 16 | out[1] << 8 | out[0]));
        }
      }
    }
    if (before) MMemFree(pool, before);
  }
  qbvImgRelease(pool, &T);
  qbvImgRelease(pool, &work);
  return rc;
}

#if !QBV_HAS_LIP_CONTOUR
#include "qbv_builtin_tattoo.inc"
#endif

extern "C" {

#if QBV_HAS_LIP_CONTOUR
QBV_Result QBV_LipTattoos(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->lipMode == 0) return QBV_ERR_NOT_SET;
  if (h->lipTattooIntensity <= 0) return QBV_OK;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  const QBVModel model = h->lipTattooModel.image.format != 0 ? h->lipTattooModel : QBVModel{};
  int32_t rc = QBV_GetLipMask(h, nullptr);
  if (rc != QBV_OK) return rc;
  QBVPoint six[6];
  rc = qbvTuneLipPtsToSix(h->lipPts, h->lipKeyPts, h->lipMode, h->outerLipCurveF.points, h->outerLipCurveF.count,
                          h->innerLipCurveF.points, h->innerLipCurveF.count, six);
  if (rc != QBV_OK) return rc;
  return qbvLipTattoos(h->pool, &img, six, &model, &h->lipMask, h->lipTattooIntensity);
}
#else
// The older entry: the six lip key points as they are; the lip mask built when missing (from
// the lip model's first plane, or the built-in lip picture); the built-in tattoo picture
// (tools/makeup_art/tattoo_builtin.desc) when no tattoo model is set.
QBV_Result QBV_LipTattoos(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (!h->lipKeyPtsValid) return QBV_ERR_NOT_SET;
  if (h->lipTattooIntensity < 1) return QBV_OK;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
  QBVModel model = h->lipTattooModel;
  if (model.image.format == 0) {
    model = QBVModel{};
    model.image.format = QBV_IMG_BGR;
    model.image.width = kBuiltinTattooWidth;
    model.image.height = kBuiltinTattooHeight;
    model.image.plane[0] = const_cast<uint8_t *>(kBuiltinTattooPixels);  // read only
    model.image.pitch[0] = kBuiltinTattooPitch;
    model.points = const_cast<QBVPoint *>(kBuiltinTattooPoints);
    model.pointCount = 6;
  }
  const int32_t rc = QBV_GetLipMask(h, nullptr);
  if (rc != QBV_OK) return rc;
  return qbvLipTattoos(h->pool, &img, h->lipKeyPts, &model, &h->lipMask, h->lipTattooIntensity);
}
#endif

QBV_Result QBV_SetLipTattoosIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->lipTattooIntensity = level;
  return QBV_OK;
}

QBV_Result QBV_SetLipTattoosModel(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
#if QBV_HAS_LIP_CONTOUR
  if (h->lipMode == 0) return QBV_ERR_NOT_SET;
#else
  if (!h->lipKeyPtsValid) return QBV_ERR_NOT_SET;
#endif
  h->lipTattooModel = *model;
  h->lipTattooModel.image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}

}  // extern "C"
