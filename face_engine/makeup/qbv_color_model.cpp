// Colouring by a model image placed on the face image: a BGR model multiplies its own colours
// into the pixels under it, a Gray model is the area mask of an ordinary colour blend.
#include "qbv_pair_layout.h"
#include "qbv_paint.h"

using namespace qbv_pairs;

namespace {

// The multiply matrix of a model pixel (B, G, R bytes), as for the multiply mode.
struct Coef {
  int64_t yy, yu, yv, uy, uu, uv, vy, vu, vv;
};

inline Coef CoefOf(const uint8_t *bgr) {
  const int64_t B = bgr[0], G = bgr[1], R = bgr[2];
  return {9797 * R + 19234 * G + 3735 * B, 7590 * B - 7578 * G,  11169 * R - 11175 * G,
          14286 * B - 4816 * R - 9469 * G, 3731 * G + 29030 * B, 5502 * G - 5491 * R,
          20152 * R - 16875 * G - 3276 * B, 6648 * G - 6658 * B,  22973 * R + 9804 * G};
}

template <class L>
void MultiplyByModel(QBVImage *im, const QBVImage *model, int32_t mx, int32_t my, const PairRect &r, int32_t I) {
  for (int32_t y = r.y0; y < r.y1; ++y) {
    const Row row = L::At(im, y);
    const bool chroma = !L::kQuarter || (y & 1);
    const uint8_t *mrow = model->plane[0] + static_cast<ptrdiff_t>(y - my) * model->pitch[0];
    for (int32_t x = r.x0; x < r.x1; x += 2) {
      const uint8_t *p0 = mrow + 3 * (x - mx), *p1 = p0 + 3;
      if (p0[0] >= 254 && p0[1] >= 254 && p0[2] >= 254) continue;  // near white: transparent
      const Coef k = CoefOf(p0);
      const Coef k1 = CoefOf(p1);  // only its luma row is used
      uint8_t *py0 = row.luma + L::kLumaStep * x + L::kY0, *py1 = row.luma + L::kLumaStep * x + L::kY1;
      const ptrdiff_t c = ChromaOffset<L>(x);
      const int64_t Y0 = *py0, Y1 = *py1, u = row.u[c] - 128, v = row.v[c] - 128, ya = (Y0 + Y1) >> 1;
      // No mask weight here: >> 15 leaves the product at the 16-bit scale of the mix.
      auto mix = [I](int64_t p, int64_t t) { return (p * (256 - I) * 256 + t * I) >> 16; };
      *py0 = static_cast<uint8_t>(Clamp64(mix(Y0, (Y0 * k.yy + u * k.yu + v * k.yv) >> 15)));
      *py1 = static_cast<uint8_t>(Clamp64(mix(Y1, (Y1 * k1.yy + u * k1.yu + v * k1.yv) >> 15)));
      if (chroma) {
        row.u[c] = static_cast<uint8_t>(Clamp64(mix(u, (ya * k.uy + u * k.uu + v * k.uv) >> 15) + 128));
        row.v[c] = static_cast<uint8_t>(Clamp64(mix(v, (ya * k.vy + u * k.vu + v * k.vv) >> 15) + 128));
      }
    }
  }
}

}  // namespace

void qbvImgColorByMaskEx(QBVImage *im, const QBVImage *model, int32_t x, int32_t y, int32_t intensity,
                         uint32_t color, int32_t mode) {
  if (!im || !model || !model->plane[0] || model->width <= 0 || model->height <= 0) return;
  const int64_t right = static_cast<int64_t>(x) + model->width, bottom = static_cast<int64_t>(y) + model->height;
  const int32_t l = x < 0 ? 0 : x, t = y < 0 ? 0 : y;
  const int32_t rr = static_cast<int32_t>(right < im->width ? right : im->width);
  const int32_t b = static_cast<int32_t>(bottom < im->height ? bottom : im->height);
  const PairRect r{(l + 1) & ~1, rr & ~1, (t + 1) & ~1, b & ~1};
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return;
  const int32_t I = intensity < 0 ? 0 : (intensity > 256 ? 256 : intensity);

  if (model->format == QBV_IMG_GRAY) {
    const QBVAreaMask mask{model->plane[0], model->pitch[0],
                           QBVRect{x, y, static_cast<int32_t>(right), static_cast<int32_t>(bottom)}};
    qbvImgColorByMask(im, &mask, color, I, mode);
    return;
  }
  if (model->format != QBV_IMG_BGR || mode != QBV_MODE_MULTIPLY) return;
  WithPairLayout(im->format, [&]<class L>() { MultiplyByModel<L>(im, model, x, y, r, I); });
}
