/*
 * Turns work images by walking over the destination and looking up the source pixel for each
 * position, so the result has no gaps. Turns close enough to 90, 180 or 270 degrees copy pixels
 * exactly; other angles sample the nearest source pixel and note in a map where it went. The way
 * back reads that map, which makes sense only with the rotated image of the same call. Results are
 * allocated from the pool and replace what the caller's pointer held, so that pointer must start
 * out null or hold an image of the same pool.
 */
#include "qxr_rotate.h"

#include <math.h>
#include <stdlib.h>

#include "fixmath.h"

namespace {

// Serves the map too: 2 channels of 32 bits are 8 bytes.
int32_t pixel_bytes(const QXRRawImage *img) { return img->channels * img->depth / 8; }

uint8_t *px(const QXRRawImage *img, int32_t x, int32_t y) {
  return img->data + int64_t{y} * img->stride + int64_t{x} * pixel_bytes(img);
}

bool make_dst(MMemMgrHandle pool, const QXRRawImage *src, int32_t w, int32_t h, QXRRawImage **dst) {
  // The old image goes first, so *dst must not be the source itself: src is still read after this.
  qfvideomskd_ReleaseImg(pool, dst);
  *dst = qfvideomskd_CreateImg(pool, w, h, src->depth, src->channels);
  return *dst != nullptr;
}

// Destination (c, r) takes source pick(c, r) for every pixel.
template <typename Pick>
int32_t quarter_turn(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst, int32_t w, int32_t h, Pick pick) {
  if (!src || !dst) return -3;
  if (!make_dst(pool, src, w, h, dst)) return -1;
  const int32_t n = pixel_bytes(src);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t sx, sy;
      pick(c, r, sx, sy);
      MMemCpy(px(*dst, c, r), px(src, sx, sy), static_cast<size_t>(n));
    }
  return 0;
}

float radians(int32_t angle) { return static_cast<float>(angle * M_PI / 180.0); }

}  // namespace

extern "C" {

int32_t qfvideomskd_rotate_clockwise_90(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst) {
  // Tested here as well because src->height is read before quarter_turn can look at src; a null
  // dst is left to quarter_turn.
  if (!src) return -3;
  const int32_t h = src->height;
  return quarter_turn(pool, src, dst, src->height, src->width, [h](int32_t c, int32_t r, int32_t &sx, int32_t &sy) {
    // A 3 x 2 source gives a 2 x 3 result whose top-left pixel (0, 0) takes source (0, 1), the
    // bottom-left one.
    sx = r;
    sy = h - 1 - c;
  });
}

int32_t qfvideomskd_rotate_clockwise_180(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst) {
  if (!src) return -3;
  const int32_t w = src->width, h = src->height;
  return quarter_turn(pool, src, dst, w, h, [w, h](int32_t c, int32_t r, int32_t &sx, int32_t &sy) {
    // Both axes are mirrored: for 3 x 2, pixel (0, 0) takes source (2, 1).
    sx = w - 1 - c;
    sy = h - 1 - r;
  });
}

int32_t qfvideomskd_rotate_unclockwise_90(MMemMgrHandle pool, const QXRRawImage *src, QXRRawImage **dst) {
  if (!src) return -3;
  const int32_t w = src->width;
  return quarter_turn(pool, src, dst, src->height, w, [w](int32_t c, int32_t r, int32_t &sx, int32_t &sy) {
    // The top-left pixel takes the source's top-right one: for a width of 3, (0, 0) reads (2, 0).
    sx = w - 1 - r;
    sy = c;
  });
}

int32_t qfvideomskd_GetRolledSize(int32_t width, int32_t height, int32_t angle, int32_t *out_width,
                                  int32_t *out_height) {
  if (!out_width || !out_height) return -4;
  const float a = radians(angle);
  const float c = FCOS(a), s = FSIN(a);
  const float hx = static_cast<float>(width - 1) / 2.0f, hy = static_cast<float>(height - 1) / 2.0f;
  // Two corners are enough, since the other two lie opposite them through the centre. For 100 x 50
  // at 45 degrees, hx = 49.5 and hy = 24.5: w1 = 2 * 74 * 0.7071 = 104.7 beats w2 = 35.4 and
  // rounds to 105.
  const float w1 = fabsf(2.0f * (hx * c + hy * s)), w2 = fabsf(2.0f * (hy * s - hx * c));
  const float h1 = fabsf(2.0f * (hx * s + hy * c)), h2 = fabsf(2.0f * (hy * c - hx * s));
  *out_width = static_cast<int32_t>(static_cast<double>(w1 > w2 ? w1 : w2) + 0.5);
  *out_height = static_cast<int32_t>(static_cast<double>(h1 > h2 ? h1 : h2) + 0.5);
  return 0;
}

int32_t qfvideomskd_RotateImgClockwise(MMemMgrHandle pool, const QXRRawImage *src, int32_t angle, QXRRawImage **dst,
                                       QXRRawImage **map) {
  if (!src || !dst || !map) return -4;
  const int32_t w = src->width, h = src->height;
  qfvideomskd_ReleaseImg(pool, map);
  *map = qfvideomskd_CreateImg(pool, w, h, 32, 2);
  if (!*map) return -1;
  const float a = radians(angle);
  const float c = FCOS(a), s = FSIN(a);
  int32_t w2 = 0, h2 = 0;
  qfvideomskd_GetRolledSize(w, h, angle, &w2, &h2);
  if (!make_dst(pool, src, w2, h2, dst)) {
    // The map is given back too, so the caller is not left with a map that belongs to no image.
    qfvideomskd_ReleaseImg(pool, map);
    return -1;
  }
  // A source one pixel high gives h2 = 0 at 0 degrees, and there is nothing to fill.
  if (h2 < 1) return 0;
  // These offsets put the centre of the destination onto the centre of the source under the
  // inverse turn. At 0 degrees 100 columns become 99 and ox = 49.5 - 49 = 0.5, so after rounding
  // column 0 samples source column 1.
  const auto ox = static_cast<float>((w - 1) / 2.0 - (w2 - 1) / 2.0 * c - (h2 - 1) / 2.0 * s);
  const auto oy = static_cast<float>((h - 1) / 2.0 + (w2 - 1) / 2.0 * s - (h2 - 1) / 2.0 * c);
  const int32_t n = pixel_bytes(src);
  for (int32_t j = 0; j < h2; ++j)
    for (int32_t i = 0; i < w2; ++i) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const auto sx = static_cast<int32_t>(static_cast<double>(c * fi + s * fj + ox) + 0.5);
      const auto sy = static_cast<int32_t>(static_cast<double>(-s * fi + c * fj + oy) + 0.5);
      uint8_t *d = px(*dst, i, j);
      if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
        MMemCpy(d, px(src, sx, sy), static_cast<size_t>(n));
        // When several destination pixels sample the same source pixel, the last one in row order
        // stays in the map.
        auto *m = reinterpret_cast<int32_t *>(px(*map, sx, sy));
        m[0] = i;
        m[1] = j;
      } else {
        MMemSet(d, 255, static_cast<size_t>(n));
      }
    }
  return 0;
}

int32_t qfvideomskd_ReRotateImg(MMemMgrHandle pool, const QXRRawImage *map, const QXRRawImage *rotated,
                                QXRRawImage **out) {
  if (!map || !rotated || !out) return -4;
  // Each map pixel is read below as two 32-bit integers.
  if (map->depth != 32 || map->channels != 2) return -3;
  const int32_t w = map->width, h = map->height;
  if (!make_dst(pool, rotated, w, h, out)) return -1;
  QXRRawImage *o = *out;
  const int32_t n = pixel_bytes(rotated);
  // An empty image has no pixel the clamp could fall back on.
  if (rotated->width < 1 || rotated->height < 1) return 0;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) {
      const auto *m = reinterpret_cast<const int32_t *>(px(map, i, j));
      int32_t x = m[0], y = m[1];
      // A source pixel that was not sampled has no destination of its own; whatever its entry
      // holds, the clamp keeps the read inside rotated.
      x = x < 0 ? 0 : (x >= rotated->width ? rotated->width - 1 : x);
      y = y < 0 ? 0 : (y >= rotated->height ? rotated->height - 1 : y);
      MMemCpy(px(o, i, j), px(rotated, x, y), static_cast<size_t>(n));
    }
  // The border is left out so that all four neighbours exist. The fill works in place, so a pixel
  // whitened here counts as white for those after it.
  for (int32_t j = 1; j < h - 1; ++j)
    for (int32_t i = 1; i < w - 1; ++i) {
      uint8_t *p = px(o, i, j);
      // The first byte alone decides whether a pixel counts as white.
      if (p[0] == 255) continue;
      const int white = (px(o, i - 1, j)[0] == 255) + (px(o, i, j - 1)[0] == 255) + (px(o, i + 1, j)[0] == 255) +
                        (px(o, i, j + 1)[0] == 255);
      if (white >= 3) MMemSet(p, 255, static_cast<size_t>(n));
    }
  return 0;
}

int32_t qfvideomskd_RotateImg(MMemMgrHandle pool, const QXRRawImage *src, int32_t angle, QXRRawImage **dst,
                              QXRRawImage **map, int32_t tolerance) {
  if (!src || !dst || !map) return -4;
  // Negative angles end up in 0 to 359: -450 % 360 is -90 and becomes 270. An angle of exactly 360
  // is not reduced.
  if (angle < 0) {
    angle %= 360;
    if (angle < 0) angle += 360;
  } else if (angle >= 361) {
    angle %= 360;
  }
  // The comparison is strict: tolerance 1 takes exactly 90, 2 also takes 89 and 91, and 0 takes
  // none. The quarter turns leave *map as it was, so ReRotateImg can only follow the general
  // rotation.
  if (abs(angle - 90) < tolerance) return qfvideomskd_rotate_clockwise_90(pool, src, dst);
  if (abs(angle - 180) < tolerance) return qfvideomskd_rotate_clockwise_180(pool, src, dst);
  if (abs(angle - 270) < tolerance) return qfvideomskd_rotate_unclockwise_90(pool, src, dst);
  return qfvideomskd_RotateImgClockwise(pool, src, angle, dst, map);
}

}  // extern "C"
