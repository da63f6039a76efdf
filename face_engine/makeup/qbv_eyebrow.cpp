// Eyebrow: the brow model placed on each brow by its end points and bent so that its centre
// line follows the real brow curve; the real brow thinned where it reaches outside the model
// (pixels near the curve take brighter values from farther out) and the colour multiplied in
// through the placed model. Also the brow settings, the brow point exchange and the placed brow
// masks.
#include <algorithm>
#include <cstdlib>

#include "qbv_curve.h"
#include "qbv_deform.h"
#include "qbv_eye.h"
#include "qbv_paint.h"

namespace {

// An inclusive rectangle of the nearest-curve-point maps.
struct Region {
  int32_t left, top, right, bottom;
  int32_t Width() const { return right - left + 1; }
  int32_t Height() const { return bottom - top + 1; }
  bool Empty() const { return right < left || bottom < top; }
};

inline int32_t Dist2(QBVPoint a, int32_t x, int32_t y) {
  const int32_t dx = a.x - x, dy = a.y - y;
  return dx * dx + dy * dy;
}

// The best of k - 2 .. k + 2 around seed k for pixel (x, y), starting from k itself; a candidate
// replaces the best only when strictly nearer.
inline void Search(const QBVCurve &c, int32_t x, int32_t y, int32_t k, int32_t *d, int32_t *idx) {
  int32_t best = k, bd = Dist2(c.points[k], x, y);
  for (int32_t j : {k - 1, k - 2, k + 1, k + 2}) {
    if (j < 0 || j >= c.count) continue;
    const int32_t v = Dist2(c.points[j], x, y);
    if (v < bd) bd = v, best = j;
  }
  *d = bd, *idx = best;
}

}  // namespace

void GetDistanceMatrix(const QBVCurve *c, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t *D,
                       int32_t *I) {
  const int32_t w = right - left + 1;
  if (!c || c->count < 1 || w < 1 || bottom < top) return;
  auto at = [&](int32_t x, int32_t y) { return static_cast<ptrdiff_t>(y - top) * w + (x - left); };
  int32_t bd = Dist2(c->points[0], left, top), bi = 0;
  for (int32_t k = 1; k < c->count; ++k) {
    const int32_t v = Dist2(c->points[k], left, top);
    if (v < bd) bd = v, bi = k;
  }
  D[0] = bd, I[0] = bi;
  for (int32_t x = left + 1; x <= right; ++x) Search(*c, x, top, I[at(x - 1, top)], &D[at(x, top)], &I[at(x, top)]);
  for (int32_t y = top + 1; y <= bottom; ++y) {
    Search(*c, left, y, I[at(left, y - 1)], &D[at(left, y)], &I[at(left, y)]);
    for (int32_t x = left + 1; x <= right; ++x) {
      const int32_t kl = I[at(x - 1, y)], ku = I[at(x, y - 1)];
      int32_t seed = kl;
      if (kl != ku) seed = Dist2(c->points[kl], x, y) < Dist2(c->points[ku], x, y) ? kl : ku;
      Search(*c, x, y, seed, &D[at(x, y)], &I[at(x, y)]);
    }
  }
}

int32_t AverFilter32(MMemMgrHandle pool, int32_t *map, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return QBV_OK;
  const size_t n = static_cast<size_t>(width) * height;
  auto *before = static_cast<int32_t *>(MMemAlloc(pool, n * sizeof(int32_t)));
  if (!before) return QBV_ERR_NO_MEMORY;
  MMemCpy(before, map, n * sizeof(int32_t));
  // 64-bit sums of the values before filtering (the maps hold squared distances).
  if (height >= 4)
    for (int32_t y = 2; y <= height - 2; ++y)
      for (int32_t x = 2; x <= width - 2; ++x) {
        int64_t sum = 0;
        for (int32_t v = y - 1; v <= y + 1; ++v)
          for (int32_t u = x - 1; u <= x + 1; ++u) sum += before[static_cast<size_t>(v) * width + u];
        map[static_cast<size_t>(y) * width + x] = static_cast<int32_t>(sum / 9);
      }
  MMemFree(pool, before);
  return QBV_OK;
}

namespace {

// The third anchor of the similarity that a pair of points fixes: b turned a quarter about a,
// on the side of the apex of the right isosceles triangle on a-b. Exact in integers, it gives
// the map that apex gives without the apex's halvings, so both eyes (or brows) and their mirror
// images are placed alike.
QBVPoint Apex(QBVPoint a, QBVPoint b) { return QBVPoint{a.x + (b.y - a.y), a.y + (a.x - b.x)}; }

// The standard brow mask: the model inverted, with its three points.
struct Standard {
  QBVMask mask{};
  QBVPoint pts[3];
  QBVAreaMask Area() const { return QBVAreaMask{mask.data, mask.pitch, {0, 0, mask.width, mask.height}}; }
};

int32_t CreateStandard(MMemMgrHandle pool, const QBVModel *model, Standard *s) {
  if (!model || model->image.format == 0 || !model->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (model->pointCount != 3 || !model->points) return QBV_ERR_POINTS;
  if (model->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  const int32_t rc = qbvCopyModelPlane(pool, &model->image, 0, &s->mask);
  if (rc != QBV_OK) return rc;
  for (int32_t y = 0; y < s->mask.height; ++y) {
    uint8_t *row = s->mask.data + static_cast<ptrdiff_t>(y) * s->mask.pitch;
    for (int32_t x = 0; x < s->mask.width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
  }
  for (int32_t i = 0; i < 3; ++i) s->pts[i] = model->points[i];
  return QBV_OK;
}

// The second brow's standard: rows reversed, points mirrored and their order turned.
void MirrorStandard(Standard *s) {
  const int32_t W = s->mask.width;
  if (W >= 2)
    for (int32_t y = 0; y < s->mask.height; ++y)
      std::reverse(s->mask.data + static_cast<ptrdiff_t>(y) * s->mask.pitch,
                   s->mask.data + static_cast<ptrdiff_t>(y) * s->mask.pitch + W);
  const QBVPoint m0 = s->pts[0], m1 = s->pts[1], m2 = s->pts[2];
  s->pts[0] = {W - 1 - m2.x, m2.y}, s->pts[1] = {W - 1 - m1.x, m1.y}, s->pts[2] = {W - 1 - m0.x, m0.y};
}

}  // namespace

int32_t CreateEyebrowModel(MMemMgrHandle pool, const QBVAreaMask *standard, const QBVPoint *m, const QBVPoint *b,
                           QBVAreaMask *out) {
  *out = QBVAreaMask{};
  const QBVPoint pm[3] = {m[0], m[2], Apex(m[0], m[2])}, pb[3] = {b[0], b[2], Apex(b[0], b[2])};
  QBVAreaMask P{};
  int32_t rc = qbvPlaceModelMask(pool, standard, pm, pb, &P, QBV_WARP_REDUCE, 0);
  if (rc != QBV_OK || !P.data) {
    qbvAreaMaskRelease(pool, &P);
    return rc;
  }
  // The same map in 16.16: where the model's middle point lands.
  float f[6];
  _SetLeftMatrix(pm, pb, f);
  auto fixed = [](float v) { return static_cast<int64_t>(static_cast<double>(v) * 65536.0); };
  const QBVPoint p{static_cast<int32_t>((fixed(f[0]) * m[1].x + fixed(f[1]) * m[1].y + fixed(f[2])) >> 16),
                   static_cast<int32_t>((fixed(f[3]) * m[1].x + fixed(f[4]) * m[1].y + fixed(f[5])) >> 16)};
  QBVCurve A{}, B{};
  const QBVPoint ta[3] = {b[0], p, b[2]};
  rc = qbvCreateEyebrowCurve(pool, ta, 3, &A);
  if (rc == QBV_OK) rc = qbvCreateEyebrowCurve(pool, b, 3, &B);
  int32_t *dist = nullptr, *index = nullptr;
  if (rc == QBV_OK && (A.count < 1 || B.count < 1)) rc = QBV_ERR_POINTS;
  if (rc == QBV_OK) {
    const int32_t nA = A.count, nB = B.count;
    auto onA = [&](int32_t i) { return nB > 1 ? static_cast<int32_t>(static_cast<int64_t>(i) * (nA - 1) / (nB - 1)) : 0; };
    int32_t mx = 0, my = 0;
    for (int32_t i = 0; i < nB; ++i) {
      const QBVPoint a = A.points[onA(i)];
      mx = std::max(mx, std::abs(B.points[i].x - a.x));
      my = std::max(my, std::abs(B.points[i].y - a.y));
    }
    const QBVRect r{std::max(0, P.rect.left - mx), std::max(0, P.rect.top - my), P.rect.right + mx, P.rect.bottom + my};
    rc = qbvAreaMaskCreate(pool, out, &r);
    const int32_t W = r.right - r.left, H = r.bottom - r.top;
    if (rc == QBV_OK) {
      qbvAreaMaskSet(out, 0);
      dist = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * W * H));
      index = dist ? static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * W * H)) : nullptr;
      if (!index) rc = QBV_ERR_NO_MEMORY;
    }
    if (rc == QBV_OK) {
      GetDistanceMatrix(&A, r.top, r.bottom - 1, r.left, r.right - 1, dist, index);
      if (out->pitch < 200 && H < 200) {
        rc = AverFilter32(pool, index, W, H);
        if (rc == QBV_OK) rc = AverFilter32(pool, dist, W, H);
      }
    }
    if (rc == QBV_OK) {
      // Bend: each pixel takes the placed model's weight from where its nearest point of the
      // placed centre line sits relative to the matching point of the real brow.
      const int32_t pw = P.rect.right - P.rect.left, ph = P.rect.bottom - P.rect.top;
      for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t *row = out->data + static_cast<ptrdiff_t>(y - r.top) * out->pitch;
        for (int32_t x = r.left; x < r.right; ++x) {
          const int32_t k = std::clamp(index[static_cast<ptrdiff_t>(y - r.top) * W + (x - r.left)], 0, nA - 1);
          const int32_t j = nA > 1 ? static_cast<int32_t>(static_cast<int64_t>(nB - 1) * k / (nA - 1)) : 0;
          const int32_t sx = x - P.rect.left + (A.points[k].x - B.points[j].x);
          const int32_t sy = y - P.rect.top + (A.points[k].y - B.points[j].y);
          if (sx >= 0 && sx < pw && sy >= 0 && sy < ph) row[x - r.left] = P.data[static_cast<ptrdiff_t>(sy) * P.pitch + sx];
        }
      }
      rc = qbvSmoothBlock(pool, out->data, out->pitch, QBV_SAMPLE_U8, out->data, out->pitch, QBV_SAMPLE_U8, W, H, 5);
    }
  }
  if (index) MMemFree(pool, index);
  if (dist) MMemFree(pool, dist);
  qbvReleaseCurve(pool, &A);
  qbvReleaseCurve(pool, &B);
  qbvAreaMaskRelease(pool, &P);
  if (rc != QBV_OK) qbvAreaMaskRelease(pool, out);
  return rc;
}

namespace {

// The final colour step: multiply at the thickness (0..256), or, in the older build, the shade
// mode at thickness x 15360 / 10000.
#if QBV_OLD_EYEBROW
constexpr int32_t kBrowColourMode = QBV_MODE_SHADE;
int32_t BrowColourLevel(int32_t thickness) { return std::clamp(thickness * 15360 / 10000, 0, 256); }
#else
constexpr int32_t kBrowColourMode = QBV_MODE_MULTIPLY;
int32_t BrowColourLevel(int32_t thickness) { return std::clamp(thickness, 0, 256); }
#endif

// One brow's curve, region and nearest-curve-point maps.
struct Brow {
  QBVCurve curve{};
  Region region{0, 0, -1, -1};
  int32_t *D = nullptr, *I = nullptr;
  int32_t dc = 0;
  bool warp = false;  // the reference point lies in the region
};

void ReleaseBrow(MMemMgrHandle pool, Brow *b) {
  qbvReleaseCurve(pool, &b->curve);
  if (b->D) MMemFree(pool, b->D);
  if (b->I) MMemFree(pool, b->I);
  b->D = b->I = nullptr;
}

int32_t PrepareBrow(MMemMgrHandle pool, const QBVImage *image, const QBVPoint *B, const QBVPoint *E, Brow *b) {
  int32_t rc = qbvCreateEyebrowCurve(pool, B, 3, &b->curve);
  if (rc != QBV_OK) return rc;
  const QBVPoint c{(160 * E[1].x + 96 * B[1].x) >> 8, (160 * E[1].y + 96 * B[1].y) >> 8};
  const QBVPoint c2{2 * B[1].x - c.x, 2 * B[1].y - c.y};
  Region r{std::min(c.x, c2.x), std::min(c.y, c2.y), std::max(c.x, c2.x), std::max(c.y, c2.y)};
  for (int32_t i = 0; i < 3; ++i) {
    if (B[i].x < r.left) r.left = B[i].x;
    else if (B[i].x > r.right) r.right = B[i].x;
    if (B[i].y < r.top) r.top = B[i].y;
    else if (B[i].y > r.bottom) r.bottom = B[i].y;
  }
  const int32_t gy = (r.bottom - r.top) >> 3, gx = (r.right - r.left) >> 3;
  r.top -= gy, r.bottom += gy, r.left -= gx, r.right += gx;
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, image->width - 1), r.bottom = std::min(r.bottom, image->height - 1);
  b->region = r;
  // A brow outside the image, or a reference point outside the region: no warp for this brow.
  if (r.Empty() || c.x < r.left || c.x > r.right || c.y < r.top || c.y > r.bottom) return QBV_OK;
  const size_t n = static_cast<size_t>(r.Width()) * r.Height();
  b->D = static_cast<int32_t *>(MMemAlloc(pool, n * sizeof(int32_t)));
  b->I = b->D ? static_cast<int32_t *>(MMemAlloc(pool, n * sizeof(int32_t))) : nullptr;
  if (!b->I) return QBV_ERR_NO_MEMORY;
  GetDistanceMatrix(&b->curve, r.top, r.bottom, r.left, r.right, b->D, b->I);
  if (r.bottom - r.top <= 199 && r.right - r.left <= 199) {
    rc = AverFilter32(pool, b->I, r.Width(), r.Height());
    if (rc == QBV_OK) rc = AverFilter32(pool, b->D, r.Width(), r.Height());
    if (rc != QBV_OK) return rc;
  }
  b->dc = b->D[static_cast<size_t>(c.y - r.top) * r.Width() + (c.x - r.left)];
  b->warp = true;
  return QBV_OK;
}

inline uint8_t Byte(uint32_t w, int32_t k) { return static_cast<uint8_t>(w >> (8 * k)); }

// Pixels of a glasses frame in a brow's box. The frame's rim crosses the box as a strong straight
// edge: luma falling (its top) or rising (its bottom) by kFrameStep or more between the rows above
// and below (a fortieth of the box's height away when more than one), within twice that of one
// line, along at least 13/20 of the box's columns, at a slope
// within a fifth of the brow's own (its end points). A brow's arched, soft edges do not hold
// that far. In each column where such a line finds its step, the rim is marked from the step to
// the opposite step no more than half the box's height away (or the step alone), one pixel more
// on each side. Bytes are 1 for frame pixels.
constexpr int32_t kFrameStep = 48;

struct FrameMask {
  QBVRect box{};  // image coordinates, right and bottom exclusive
  uint8_t *data = nullptr;
  bool At(int32_t x, int32_t y) const {
    return data && x >= box.left && x < box.right && y >= box.top && y < box.bottom &&
           data[static_cast<ptrdiff_t>(y - box.top) * (box.right - box.left) + (x - box.left)];
  }
};

int32_t FindFrame(MMemMgrHandle pool, const QBVImage *image, QBVRect box, const QBVPoint *B, FrameMask *out) {
  box = QBVRect{std::max(box.left, 0), std::max(box.top, 1), std::min(box.right, image->width),
                std::min(box.bottom, image->height - 1)};
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 8 || h < 5) return QBV_OK;
  const size_t n = static_cast<size_t>(w) * h;
  out->box = box;
  out->data = static_cast<uint8_t *>(MMemAlloc(pool, n));
  int8_t *step = static_cast<int8_t *>(MMemAlloc(pool, n));  // -1 falling, 1 rising, 0 neither
  if (!out->data || !step) {
    if (step) MMemFree(pool, step);
    return QBV_ERR_NO_MEMORY;
  }
  MMemSet(out->data, 0, n);
  // Steps are taken over `reach` rows each way and lines hold them within 2 x reach rows: both
  // grow with the box, as the rim's blur and bend do in an enlarged photo.
  const int32_t reach = std::max(1, h / 40), tol = 2 * reach;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t below = std::min(box.top + y + reach, image->height - 1), above = std::max(box.top + y - reach, 0);
      const int32_t g = int32_t{qbvImgGetY(image, box.left + x, below)} - int32_t{qbvImgGetY(image, box.left + x, above)};
      step[static_cast<size_t>(y) * w + x] = static_cast<int8_t>(g <= -kFrameStep ? -1 : g >= kFrameStep ? 1 : 0);
    }
  auto at = [&](int32_t x, int32_t y) { return y >= 0 && y < h ? step[static_cast<size_t>(y) * w + x] : 0; };
  // The first row within tol of yl holding a step of sign s, or -1.
  auto near = [&](int32_t x, int32_t yl, int32_t s) {
    for (int32_t d = -tol; d <= tol; ++d)
      if (at(x, yl + d) == s) return yl + d;
    return -1;
  };
  auto mark = [&](int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y) out->data[static_cast<size_t>(y) * w + x] = 1;
  };
  // Slopes in 1/64 per column about the brow's own.
  const int32_t span = B[2].x - B[0].x;
  const int32_t own = span != 0 ? std::clamp((B[2].y - B[0].y) * 64 / span, -64, 64) : 0;
  const int32_t need = (13 * w + 19) / 20;
  for (int32_t slope = own - 13; slope <= own + 13; ++slope) {
    const int32_t drop = slope * (w - 1) / 64;
    auto line = [&](int32_t y0, int32_t x) { return y0 + (slope * x) / 64; };
    for (int32_t y0 = -std::max(drop, 0); y0 < h - std::min(drop, 0); ++y0)
      for (int32_t s : {-1, 1}) {
        int32_t found = 0;
        for (int32_t x = 0; x < w; ++x) found += near(x, line(y0, x), s) >= 0;
        if (found < need) continue;
        for (int32_t x = 0; x < w; ++x) {
          const int32_t y = near(x, line(y0, x), s);
          if (y < 0) continue;
          // The rim lies below a falling step and above a rising one.
          int32_t other = y;
          for (int32_t k = 1; k <= h / 2; ++k)
            if (at(x, y - s * k) == -s) {
              other = y - s * k;
              break;
            }
          mark(x, std::min(y, other) - 1, std::max(y, other) + 1);
        }
      }
  }
  MMemFree(pool, step);
  return QBV_OK;
}

// The placed brow model without the frame's pixels, so the colour leaves them as they are.
void ClearFrame(const QBVAreaMask &P, const FrameMask &frame) {
  if (!P.data || !frame.data) return;
  for (int32_t y = P.rect.top; y < P.rect.bottom; ++y)
    for (int32_t x = P.rect.left; x < P.rect.right; ++x)
      if (frame.At(x, y)) P.data[static_cast<ptrdiff_t>(y - P.rect.top) * P.pitch + (x - P.rect.left)] = 0;
}

int32_t EyebrowOne(MMemMgrHandle pool, QBVImage *image, const Brow &b, const QBVAreaMask &P, int32_t intensity,
                   int32_t thickness, uint32_t color, const FrameMask &frame) {
  const int32_t level = BrowColourLevel(thickness);
  ClearFrame(P, frame);
  if (intensity < 1 || !b.warp) {
    if (level > 0) qbvImgColorByMask(image, &P, color, level, kBrowColourMode);
    return QBV_OK;
  }
  intensity = std::min(intensity, 100);
  const Region &R = b.region;
  const int32_t hy = (R.bottom - R.top) / 2, hx = (R.right - R.left) / 2;
  const int32_t top_s = std::max(0, (R.top + 1 - hy) & ~1), bottom_s = std::min(image->height - 1, (R.bottom + 1 + hy) & ~1);
  const int32_t left_s = std::max(0, (R.left + 1 - hx) & ~1), right_s = std::min(image->width - 1, (R.right + 1 + hx) & ~1);
  QBVImage S{};
  if (right_s - left_s < 2 || bottom_s - top_s < 2) return QBV_OK;
  int32_t rc = qbvImgCreate(pool, &S, image->format, right_s - left_s, bottom_s - top_s);
  if (rc == QBV_OK) rc = qbvImgCpyEx(image, left_s, top_s, &S, 0, 0, right_s - left_s, bottom_s - top_s);
  if (rc != QBV_OK) {
    qbvImgRelease(pool, &S);
    return rc;
  }
  const int32_t ex_m = (R.right - R.left) >> 3, ey_m = (R.bottom - R.top) >> 3, k = (intensity >> 2) + 1;
  const bool yuyv = image->format == QBV_IMG_YUYV;
  const int32_t W = R.Width();
  auto sample = [&](int32_t x, int32_t y) { return qbvImgGetPixel(&S, x - left_s, y - top_s); };
  for (int32_t y = R.top; y < R.bottom; ++y)
    for (int32_t x = R.left; x < R.right; ++x) {
      const int32_t d = b.D[static_cast<size_t>(y - R.top) * W + (x - R.left)];
      const int32_t j = std::clamp(b.I[static_cast<size_t>(y - R.top) * W + (x - R.left)], 0, b.curve.count - 1);
      if (d > b.dc || frame.At(x, y)) continue;
      const bool on_model = P.data && x > P.rect.left && x < P.rect.right && y > P.rect.top && y < P.rect.bottom &&
                            P.data[static_cast<ptrdiff_t>(y - P.rect.top) * P.pitch + (x - P.rect.left)] > 200;
      const int64_t s = on_model ? int64_t{d} * 200 / intensity : int64_t{d} * 200 / (k * k);
      const int64_t t = int64_t{b.dc - d} * 256 / ((b.dc - d) + 1 + s);
      const int64_t f = (t * t) >> 8;
      const QBVPoint cj = b.curve.points[j];
      const int64_t X = 256 * int64_t{x} - (cj.x - x) * f, Y = 256 * int64_t{y} - (cj.y - y) * f;
      const int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(X >> 8, left_s, right_s - 2));
      const int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(Y >> 8, top_s, bottom_s - 2));
      // A clamped position keeps its fraction within the pixel pair.
      const int32_t fx = static_cast<int32_t>(std::clamp<int64_t>(X - 256 * int64_t{sx}, 0, 256));
      const int32_t fy = static_cast<int32_t>(std::clamp<int64_t>(Y - 256 * int64_t{sy}, 0, 256));
      const uint32_t p00 = sample(sx, sy), p10 = sample(sx + 1, sy), p01 = sample(sx, sy + 1), p11 = sample(sx + 1, sy + 1);
      uint32_t v = 0;
      for (int32_t c = 0; c < 3; ++c) {
        const uint32_t mixed = (Byte(p00, c) * (256 - fx) * (256 - fy) + Byte(p10, c) * fx * (256 - fy) +
                                Byte(p01, c) * (256 - fx) * fy + Byte(p11, c) * fx * fy) >> 16;
        v |= std::min<uint32_t>(mixed, 255) << (8 * c);
      }
      if (qbvImgGetY(image, x, y) > Byte(v, 2)) continue;  // only brighten
      uint32_t now = v;
      if (ex_m >= 1 && ey_m >= 1) {
        const int32_t ex = std::min(x - R.left, R.right - x), ey = std::min(y - R.top, R.bottom - y);
        if (ex <= ex_m || ey <= ey_m) {
          const int64_t wy = int64_t{ey} * 256 / ey_m, wx = int64_t{ex} * 256 / ex_m;
          const int64_t w = std::min(wy * wy, wx * wx) >> 8;
          const uint32_t before = sample(x, y);
          now = 0;
          for (int32_t c = 0; c < 3; ++c)
            now |= static_cast<uint32_t>((Byte(v, c) * w + Byte(before, c) * (256 - w)) >> 8) << (8 * c);
        }
      }
      if (yuyv && (x & 1)) {
        // The pair's chroma is written once, by its even pixel.
        const uint32_t old = qbvImgGetPixel(image, x, y);
        qbvImgSetPixel(image, x, y, (old & 0xFFFFu) | (now & 0xFF0000u));
      } else {
        qbvImgSetPixel(image, x, y, now);
      }
    }
  if (level > 0) qbvImgColorByMask(image, &P, color, level, kBrowColourMode);
  qbvImgRelease(pool, &S);
  return QBV_OK;
}

}  // namespace

int32_t qbvEyebrow(MMemMgrHandle pool, QBVImage *image, const QBVPoint *b0, const QBVPoint *b1, const QBVPoint *e0,
                   const QBVPoint *e1, const QBVModel *model, uint32_t color, int32_t intensity, int32_t thickness) {
  Standard st;
  int32_t rc = CreateStandard(pool, model, &st);
  if (rc != QBV_OK) return rc;
  Brow brow[2];
  rc = PrepareBrow(pool, image, b0, e0, &brow[0]);
  if (rc == QBV_OK) rc = PrepareBrow(pool, image, b1, e1, &brow[1]);
  QBVAreaMask P[2] = {};
  for (int32_t i = 0; i < 2 && rc == QBV_OK; ++i) {
    if (i == 1) MirrorStandard(&st);
    const QBVAreaMask area = st.Area();
    rc = CreateEyebrowModel(pool, &area, st.pts, i == 0 ? b0 : b1, &P[i]);
    // The frame is looked for over the brow's box and the placed model, as the image stands
    // before this brow changes it.
    FrameMask frame;
    if (rc == QBV_OK) {
      const Region &R = brow[i].region;
      QBVRect box = R.Empty() ? P[i].rect : QBVRect{R.left, R.top, R.right + 1, R.bottom + 1};
      if (P[i].data)
        box = QBVRect{std::min(box.left, P[i].rect.left), std::min(box.top, P[i].rect.top),
                      std::max(box.right, P[i].rect.right), std::max(box.bottom, P[i].rect.bottom)};
      rc = FindFrame(pool, image, box, i == 0 ? b0 : b1, &frame);
    }
    if (rc == QBV_OK) rc = EyebrowOne(pool, image, brow[i], P[i], intensity, thickness, color, frame);
    if (frame.data) MMemFree(pool, frame.data);
  }
  for (int32_t i = 0; i < 2; ++i) {
    qbvAreaMaskRelease(pool, &P[i]);
    ReleaseBrow(pool, &brow[i]);
  }
  qbvMaskRelease(pool, &st.mask);
  return rc;
}

#if !QBV_OLD_EYEBROW
int32_t qbvCreateBothEyebrowMask(MMemMgrHandle pool, const QBVModel *model, const QBVPoint *b0, const QBVPoint *b1,
                                 QBVAreaMask *first, QBVAreaMask *second) {
  Standard st;
  int32_t rc = CreateStandard(pool, model, &st);
  if (rc != QBV_OK) return rc;
  QBVAreaMask area = st.Area();
  if (first) rc = CreateEyebrowModel(pool, &area, st.pts, b0, first);
  if (rc == QBV_OK && second) {
    MirrorStandard(&st);
    area = st.Area();
    rc = CreateEyebrowModel(pool, &area, st.pts, b1, second);
  }
  qbvMaskRelease(pool, &st.mask);
  return rc;
}

#endif

#if QBV_OLD_EYEBROW
#include "qbv_builtin_brow.inc"
#endif

extern "C" {

QBV_Result QBV_Eyebrow(QBVHandle *h, const QBVImage *image, int32_t, int32_t) {
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->browIntensity < 1 && h->browThickness < 1) return QBV_OK;
  if (!h->browPtsValid || !h->eyePtsValid) return QBV_ERR_NOT_SET;
  QBVImage img = QBV_TransToInteriorImgFmt(image);
#if QBV_OLD_EYEBROW
  // The built-in brow (tools/makeup_art/brow_builtin.desc) when no model is set.
  QBVModel model = h->browModel;
  if (model.image.format == 0) {
    model = QBVModel{};
    model.image.format = QBV_IMG_GRAY;
    model.image.width = kBuiltinBrowWidth;
    model.image.height = kBuiltinBrowHeight;
    model.image.plane[0] = const_cast<uint8_t *>(kBuiltinBrowPixels);  // read only
    model.image.pitch[0] = kBuiltinBrowPitch;
    model.points = const_cast<QBVPoint *>(kBuiltinBrowPoints);
    model.pointCount = 3;
  }
#else
  QBVModel model = h->browModel.image.format != 0 ? h->browModel : QBVModel{};
#endif
  return qbvEyebrow(h->pool, &img, h->browPts[0], h->browPts[1], h->eyePts[0], h->eyePts[1], &model, h->browColor,
                    h->browIntensity, h->browThickness);
}

QBV_Result QBV_SetEyebrowIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->browIntensity = level;
  return QBV_OK;
}
QBV_Result QBV_SetEyebrowThickness(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->browThickness = level;
  return QBV_OK;
}
QBV_Result QBV_SetEyeBrowColor(QBVHandle *h, uint32_t color) {
  if (!h) return QBV_ERR_PARAM;
  h->browColor = color;
  return QBV_OK;
}
QBV_Result QBV_SetEyeBrowModel(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  h->browModel = *model;
  h->browModel.image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}

QBV_Result QBV_GetInputEyebrowPts(QBVHandle *h, QBVPointList *first, QBVPointList *second) {
  if (!h || !first || !second || !first->points || !second->points) return QBV_ERR_PARAM;
  if (!h->browPtsValid) return QBV_ERR_NOT_SET;
  for (int32_t i = 0; i < 3; ++i) first->points[i] = h->browPts[0][i], second->points[i] = h->browPts[1][i];
  first->count = second->count = 3;
  return QBV_OK;
}

QBV_Result QBV_SetInputEyebrowPts(QBVHandle *h, const QBVPointList *first, const QBVPointList *second) {
  if (!h || !first || !second || !first->points || !second->points) return QBV_ERR_PARAM;
  if (first->count != 3 || second->count != 3) return QBV_ERR_PARAM;
  for (int32_t i = 0; i < 3; ++i) h->browPts[0][i] = first->points[i], h->browPts[1][i] = second->points[i];
  return QBV_OK;
}

#if !QBV_OLD_EYEBROW
QBV_Result QBV_GetEyebrowMask(QBVHandle *h, QBVAreaMask *first, QBVAreaMask *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  if (!h->browPtsValid) return QBV_ERR_NOT_SET;
  for (auto &m : h->browMask) qbvAreaMaskRelease(h->pool, &m);
  const int32_t rc =
      qbvCreateBothEyebrowMask(h->pool, &h->browModel, h->browPts[0], h->browPts[1], &h->browMask[0], &h->browMask[1]);
  if (rc != QBV_OK) {
    for (auto &m : h->browMask) qbvAreaMaskRelease(h->pool, &m);
    return rc;
  }
  *first = h->browMask[0];
  *second = h->browMask[1];
  return QBV_OK;
}
#endif

}  // extern "C"
