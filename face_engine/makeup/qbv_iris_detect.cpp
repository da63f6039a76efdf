// Iris detection: the eye frame (roll and zoom) and its coordinate maps, the contrast-stretched
// eye data of both eyes, the vote for iris centres along strong horizontal colour gradients, the
// candidate regions and the ring score that picks centre and radius, the validity tests, and
// the public QBV_IrisDetect, QBV_SetInputEyeRect and QBV_SetInputIrisCircle.
//
// Every coordinate map and every product that grows with the image uses 64-bit intermediates
// (32-bit products wrap for images wider than about 32,767 pixels), and every image read is
// clamped to the image.
#include <algorithm>
#include <cstdlib>

#include "qbv_iris.h"

namespace {

constexpr float kPi = 3.14159265f;

// Adding half before the arithmetic shift rounds a 16.16 value to the nearest integer, with halves
// going up: 98304 (1.5) gives 2 and -98304 (-1.5) gives -1.
int32_t Rnd16(int64_t v) { return static_cast<int32_t>((v + 32768) >> 16); }

// The root takes a 32-bit argument, so a larger squared distance saturates at UINT32_MAX instead
// of wrapping round to a small one.
uint32_t Sqrt64(int64_t v) { return qbvLSQRT(static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX))); }

QBVPoint Centre(const QBVRect &r) { return QBVPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

bool Empty(const QBVRect &r) { return r.right - r.left < 1 || r.bottom - r.top < 1; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Percentile bounds of a 256-entry histogram over n samples: lo is the largest value whose
// running count stays below n/10, hi the largest whose running count lies in [n/10, 9n/10).
void Span(const int32_t *hist, int64_t n, int32_t *lo, int32_t *hi) {
  *lo = 0;
  *hi = 255;
  // Empty bins leave the running count unchanged, so both bounds run on to the bin before the next
  // filled one. With 5 samples at 10, 45 at 40 and 50 at 200, lo ends at 39 and hi at 199. When a
  // single bin carries the count from below a tenth to nine tenths or more, no value qualifies and
  // hi stays 255.
  bool hi_found = false;
  int64_t run = 0;
  for (int32_t v = 0; v < 256; ++v) {
    run += hist[v];
    if (run * 40 < 4 * n) *lo = v;
    if (run * 10 >= n && run * 10 < 9 * n) {
      *hi = v;
      hi_found = true;
    }
  }
  if (!hi_found) *hi = 255;
}

// The BGRA words of rows [top, bottom) of the eye data, counted into `hist` (blue, green, red,
// 256 entries each) when given.
void LoadRows(const QBVImage *image, QBVEyeData *eye, int32_t top, int32_t bottom, int32_t *hist,
              const QBVIrisFrame *frame) {
  // The rows are counted from the top of the eye rect, while y runs in absolute mask coordinates,
  // which the maps back to the image need. Pixel rows are packed at exactly w words, without the
  // padding that the eye mask's rows have.
  const QBVRect &r = eye->rect;
  const int32_t w = r.right - r.left;
  const bool fast = qbvIrisFastLayout(image->format);
  for (int32_t y = r.top + top; y < r.top + bottom; ++y) {
    uint32_t *row = eye->pixels + static_cast<ptrdiff_t>(y - r.top) * w;
    auto put = [&](int32_t x, int32_t Y, int32_t U, int32_t V) {
      const uint32_t rgb = qbvYUV2RGB(static_cast<uint32_t>(Y << 16 | U << 8 | V));
      row[x - r.left] = rgb;
      if (hist) {
        ++hist[rgb & 0xFF];
        ++hist[256 + ((rgb >> 8) & 0xFF)];
        ++hist[512 + ((rgb >> 16) & 0xFF)];
      }
    };
    int32_t x = r.left;
    if (fast) {
      // Pairs of mask points share one chroma: the means of their two samples.
      for (; x + 1 < r.right; x += 2) {
        const QBVPoint p0 = qbvPosMask2ImgPair(x, y, frame), p1 = qbvPosMask2ImgPair(x + 1, y, frame);
        int32_t Y0, U0, V0, Y1, U1, V1;
        qbvIrisSample(image, p0.x, p0.y, &Y0, &U0, &V0);
        qbvIrisSample(image, p1.x, p1.y, &Y1, &U1, &V1);
        const int32_t U = (U0 + U1) / 2, V = (V0 + V1) / 2;
        put(x, Y0, U, V);
        put(x + 1, Y1, U, V);
      }
    }
    // Takes the last column of an odd width for the fast layouts, and every column for the others,
    // where each pixel keeps its own chroma.
    for (; x < r.right; ++x) {
      const QBVPoint p = Pos_Mask2Img(x, y, frame);
      int32_t Y, U, V;
      qbvIrisSample(image, p.x, p.y, &Y, &U, &V);
      put(x, Y, U, V);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame and maps.

float GetEyeRoll(QBVPoint c0, QBVPoint c1) {
  // The arctangent covers only half a turn, so half a turn is added when c0 lies right of c1, and
  // a negative angle is then brought into the range from 0 to 2 pi. Centres (100, 50) and (40, 50)
  // give pi: the frame is turned until c1 lies to the right of c0.
  float a;
  if (c1.x != c0.x) {
    a = qbvFATAN(static_cast<float>(c1.y - c0.y) / static_cast<float>(c1.x - c0.x));
  } else {
    // A vertical eye line has no slope to divide by. Two coinciding centres also land here and get
    // 3 pi / 2.
    a = c1.y > c0.y ? kPi / 2 : 3 * kPi / 2;
  }
  if (c0.x > c1.x) a += kPi;
  if (a < 0) a += 2 * kPi;
  return a;
}

// Sizes both regions from the distance between the centres, working in doubled coordinates so that
// an odd size keeps its half pixel. Centres (0, 0) and (192, 0) give d = 384, a width of 60 and a
// height of 48; the first region is then -30 to 36 across and the second 156 to 222. The widened
// sides face each other only when the first eye is on the left, which holds in mask coordinates.
void _AdjustEyeRect(QBVPoint c0, QBVPoint c1, QBVRect *first, QBVRect *second) {
  const int64_t dy = 2 * (static_cast<int64_t>(c0.y) - c1.y), dx = 2 * (static_cast<int64_t>(c0.x) - c1.x);
  const int32_t d = static_cast<int32_t>(Sqrt64(dy * dy + dx * dx));
  const int32_t hw = (5 * d) >> 5, hh = d >> 3;
  QBVRect *out[2] = {first, second};
  const QBVPoint c[2] = {c0, c1};
  for (int i = 0; i < 2; ++i)
    *out[i] = QBVRect{(2 * c[i].x - hw) >> 1, (2 * c[i].y - hh) >> 1, (2 * c[i].x + hw) >> 1, (2 * c[i].y + hh) >> 1};
  // Each region grows by a tenth on the side facing the other eye.
  first->right += (8 * (first->right - first->left)) / 80;
  second->left -= (8 * (second->right - second->left)) / 80;
}

// Gives a 16.16 scale that never enlarges, measured on the first region alone because both have
// nearly the same size. Centres 384 apart give a region of 132 by 96, which is 12,672 pixels; the
// zoom becomes 52875 and the scaled region 106 by 77, or 8,162 pixels.
int32_t GetEyeZoom(QBVPoint c0, QBVPoint c1) {
  QBVRect r0, r1;
  _AdjustEyeRect(c0, c1, &r0, &r1);
  const int64_t w = r0.right - r0.left, h = r0.bottom - r0.top;
  if (w * h < 8193) return 65536;
  // The largest z below 65,536 whose scaled region holds at most 8,192 pixels; the area grows
  // with z, so a binary search finds the z a downward scan would stop at.
  auto fits = [&](int64_t z) { return ((w * z + 32768) >> 16) * ((h * z + 32768) >> 16) <= 8192; };
  int64_t lo = 1, hi = 65535;
  if (!fits(lo)) return 1;
  while (lo < hi) {
    // The middle is rounded up because lo = mid must make progress: with hi = lo + 1, a middle
    // rounded down would equal lo and the loop would not end.
    const int64_t mid = (lo + hi + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return static_cast<int32_t>(lo);
}

QBVIrisFrame qbvIrisFrameOf(QBVPoint c0, QBVPoint c1) {
  const float a = GetEyeRoll(c0, c1);
  QBVIrisFrame f;
  f.sinRoll = static_cast<int32_t>(qbvFSIN(a) * 65536.0f);
  f.cosRoll = static_cast<int32_t>(qbvFCOS(a) * 65536.0f);
  f.zoom = GetEyeZoom(c0, c1);
  // This is the 16.16 reciprocal, 2^32 / zoom rounded to nearest: a zoom of 32768 (one half) gives
  // 131072 (two).
  f.invZoom = static_cast<int32_t>(4294967296.0f / static_cast<float>(f.zoom) + 0.5f);
  return f;
}

// Turns first and scales second, rounding after each step, so mapping there and back can miss the
// starting pixel. The turn is about the image origin, so mask coordinates can be negative: at a
// quarter turn and full zoom, (10, 20) maps to (20, -10).
QBVPoint Pos_Img2Mask(int32_t x, int32_t y, const QBVIrisFrame *f) {
  const int64_t tx = Rnd16(int64_t{f->cosRoll} * x + int64_t{f->sinRoll} * y);
  const int64_t ty = Rnd16(int64_t{f->cosRoll} * y - int64_t{f->sinRoll} * x);
  return QBVPoint{Rnd16(tx * f->zoom), Rnd16(ty * f->zoom)};
}

// Undoes the steps of Pos_Img2Mask in reverse order, scale first and then turn. The result is not
// clamped, so callers have to test or clamp it before reading the image.
QBVPoint Pos_Mask2Img(int32_t x, int32_t y, const QBVIrisFrame *f) {
  const int64_t xs = Rnd16(int64_t{x} * f->invZoom), ys = Rnd16(int64_t{y} * f->invZoom);
  return QBVPoint{Rnd16(xs * f->cosRoll - ys * f->sinRoll), Rnd16(xs * f->sinRoll + ys * f->cosRoll)};
}

// The inverse scale has 15 fraction bits and is cut off, not rounded, so a point can land one
// pixel away from where Pos_Mask2Img puts it. At zoom 52875, mask x = 3 is 3.718 in image scale:
// it becomes 3 here and 4 there.
QBVPoint qbvPosMask2ImgPair(int32_t x, int32_t y, const QBVIrisFrame *f) {
  const int64_t k = static_cast<int64_t>(2147483648u / static_cast<uint32_t>(f->zoom));
  const int64_t xs = (x * k) >> 15, ys = (y * k) >> 15;
  return QBVPoint{Rnd16(xs * f->cosRoll - ys * f->sinRoll), Rnd16(xs * f->sinRoll + ys * f->cosRoll)};
}

namespace {

// A turned rect is no longer upright, so the result is the bounding box of its four corner pixels.
// Right and bottom are exclusive: the last pixel inside is mapped and 1 is added back at the end.
// An empty rect still maps to at least one pixel, so emptiness has to be tested before mapping, as
// _CreateSingleEyeData does with its region.
template <QBVPoint (*Map)(int32_t, int32_t, const QBVIrisFrame *)>
void MapRect(QBVRect *out, const QBVRect *r, const QBVIrisFrame *f) {
  const QBVPoint c[4] = {Map(r->left, r->top, f), Map(r->right - 1, r->top, f), Map(r->left, r->bottom - 1, f),
                         Map(r->right - 1, r->bottom - 1, f)};
  QBVRect o{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const QBVPoint &p : c) {
    o.left = std::min(o.left, p.x);
    o.top = std::min(o.top, p.y);
    o.right = std::max(o.right, p.x);
    o.bottom = std::max(o.bottom, p.y);
  }
  *out = QBVRect{o.left, o.top, o.right + 1, o.bottom + 1};
}

}  // namespace

void Rect_Img2Mask(QBVRect *out, const QBVRect *rect, const QBVIrisFrame *f) { MapRect<Pos_Img2Mask>(out, rect, f); }
void Rect_Mask2Img(QBVRect *out, const QBVRect *rect, const QBVIrisFrame *f) { MapRect<Pos_Mask2Img>(out, rect, f); }

// ---------------------------------------------------------------------------------------------
// Sample access.

bool qbvIrisFastLayout(uint32_t format) {
  // The default branches of qbvIrisLuma and qbvIrisChroma take what is left of these six layouts
  // without checking, so a layout added here also needs its addressing there.
  switch (format) {
    case QBV_IMG_YUYV:
    case QBV_IMG_Y1VY0U:
    case QBV_IMG_YUV422PLANAR:
    case QBV_IMG_YUV422LP:
    case QBV_IMG_YUV420PLANAR:
    case QBV_IMG_YUV420LP: return true;
    default: return false;
  }
}

uint8_t *qbvIrisLuma(const QBVImage *im, int32_t x, int32_t y) {
  uint8_t *row = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
  switch (im->format) {
    case QBV_IMG_YUYV: return row + 2 * x;
    // Two pixels share four bytes in the order Y1, V, Y0, U, so the even pixel's luma comes
    // second: x = 4 reads byte 10 and x = 5 reads byte 8.
    case QBV_IMG_Y1VY0U: return row + 4 * (x / 2) + (x % 2 == 0 ? 2 : 0);
    default: return row + x;
  }
}

void qbvIrisChroma(const QBVImage *im, int32_t x, int32_t y, uint8_t **u, uint8_t **v) {
  // Each horizontal pair shares one U and one V, so x = 6 and x = 7 yield the same pointers and a
  // write through them recolours both pixels.
  const int32_t half = x / 2;
  switch (im->format) {
    case QBV_IMG_YUYV: {
      uint8_t *g = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0] + 4 * half;
      *u = g + 1, *v = g + 3;
      return;
    }
    case QBV_IMG_Y1VY0U: {
      uint8_t *g = im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0] + 4 * half;
      *u = g + 3, *v = g + 1;
      return;
    }
    case QBV_IMG_YUV422PLANAR:
    case QBV_IMG_YUV420PLANAR: {
      // The 4:2:0 layouts also share chroma between two rows, so rows 6 and 7 both use chroma row
      // 3.
      const int32_t cy = im->format == QBV_IMG_YUV420PLANAR ? y / 2 : y;
      *u = im->plane[1] + static_cast<ptrdiff_t>(cy) * im->pitch[1] + half;
      *v = im->plane[2] + static_cast<ptrdiff_t>(cy) * im->pitch[2] + half;
      return;
    }
    default: {  // the two-plane layouts
      const int32_t cy = im->format == QBV_IMG_YUV420LP ? y / 2 : y;
      uint8_t *p = im->plane[1] + static_cast<ptrdiff_t>(cy) * im->pitch[1] + 2 * half;
      *u = p, *v = p + 1;
      return;
    }
  }
}

void qbvIrisSample(const QBVImage *im, int32_t x, int32_t y, int32_t *Y, int32_t *U, int32_t *V) {
  // The clamp has to come first, because the luma and chroma accessors compute addresses without
  // any bounds check.
  x = Clamp(x, 0, im->width - 1);
  y = Clamp(y, 0, im->height - 1);
  if (qbvIrisFastLayout(im->format)) {
    uint8_t *u, *v;
    qbvIrisChroma(im, x, y, &u, &v);
    *Y = *qbvIrisLuma(im, x, y), *U = *u, *V = *v;
    return;
  }
  const uint32_t c = qbvImgGetPixel(im, x, y);
  *Y = (c >> 16) & 0xFF, *U = (c >> 8) & 0xFF, *V = c & 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Eye data.

int32_t _CreateSingleEyeData(MMemMgrHandle pool, const QBVImage *image, QBVRect region, const QBVAreaMask *em,
                             QBVEyeData *eye, const QBVIrisFrame *frame) {
  // Works in three stages: cut the region to the eye mask's box, load its pixels as colours while
  // counting a histogram per channel, then stretch each channel's contrast in place. The buffers
  // are stored in eye as soon as they are allocated and stay there on an error, so the caller has
  // to release them.
  const bool has_mask = em && em->data;
  if (has_mask) {
    QBVRect mr;
    Rect_Img2Mask(&mr, &em->rect, frame);
    region = qbvRectIntersect(&region, &mr);
  }
  if (Empty(region)) return QBV_ERR_EYE_REGION;
  QBVRect box;
  Rect_Mask2Img(&box, &region, frame);
  // A region that leaves the image is refused, not clipped, so the samples come from real pixels
  // and not from repeated border ones.
  if (Empty(box) || box.left < 0 || box.top < 0 || box.right > image->width || box.bottom > image->height)
    return QBV_ERR_EYE_REGION;
  if (!qbvIsYuvFamily(image->format)) return QBV_ERR_EYE_CONTRAST;
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  eye->rect = region;
  eye->pixels = static_cast<uint32_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h * 4));
  if (!eye->pixels) return QBV_ERR_NO_MEMORY;
  if (has_mask) {
    // Mask rows are padded to a multiple of 4 while pixel rows are not, so the two buffers need
    // different index arithmetic.
    const int32_t mp = qbvAlign4(w);
    eye->mask = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(mp) * h));
    if (!eye->mask) return QBV_ERR_NO_MEMORY;
    MMemSet(eye->mask, 0, static_cast<size_t>(mp) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Each mask point takes the eye mask byte at its nearest image pixel. Points that fall
        // outside the eye mask's rect keep the 0 set above and are skipped when edges are
        // collected.
        const QBVPoint p = Pos_Mask2Img(region.left + x, region.top + y, frame);
        if (p.x >= em->rect.left && p.x < em->rect.right && p.y >= em->rect.top && p.y < em->rect.bottom)
          eye->mask[y * mp + x] =
              em->data[static_cast<ptrdiff_t>(p.y - em->rect.top) * em->pitch + (p.x - em->rect.left)];
      }
  }
  // Only the middle band is counted: the top and bottom bands are mostly lid and skin.
  const int32_t band = (h * 6) / 32;
  // The uncounted bands are 3/16 of the height each: with 32 rows, 6 are left out at the top, 6 at
  // the bottom, and 20 are counted. Their pixels are still loaded, and n below has to match the
  // counted rows.
  int32_t hist[768] = {};
  LoadRows(image, eye, 0, band, nullptr, frame);
  LoadRows(image, eye, band, h - band, hist, frame);
  LoadRows(image, eye, h - band, h, nullptr, frame);
  const int64_t n = static_cast<int64_t>(w) * (h - 2 * band);
  int32_t lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    Span(hist + 256 * c, n, &lo[c], &hi[c]);
    if (hi[c] <= lo[c]) return QBV_ERR_EYE_CONTRAST;
  }
  // Blue and green must both be nearly flat for this refusal; a wide span in either one is enough
  // to go on.
  if (hi[0] - lo[0] < 16 && hi[1] - lo[1] < 16) return QBV_ERR_EYE_CONTRAST;
  // 255 over the span in 10-bit fixed point.
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    // The factor is cut off, so the upper bound can fall just short of 255. For lo = 50 and hi =
    // 150 it is 2611, which takes 100 to 127 and 150 to 254; values outside the span are clamped.
    const int32_t s = 261120 / (hi[c] - lo[c]);
    for (int32_t v = 0; v < 256; ++v) table[c][v] = static_cast<uint8_t>(Clamp((v * s - lo[c] * s) >> 10, 0, 255));
  }
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) {
    const uint32_t p = eye->pixels[i];
    eye->pixels[i] =
        (uint32_t{table[2][(p >> 16) & 0xFF]} << 16) + (uint32_t{table[1][(p >> 8) & 0xFF]} << 8) + table[0][p & 0xFF];
  }
  return QBV_OK;
}

// The centres must be in mask coordinates and the pair zeroed beforehand, since eye->mask is
// written only when there is an eye mask and detection tests it for null. When the second eye
// fails, the first one's buffers remain in the pair for the caller to release.
int32_t CreateBothEyeData(MMemMgrHandle pool, QBVEyeData *pair, const QBVImage *image, const QBVAreaMask eye_mask[2],
                          QBVPoint c0, QBVPoint c1, const QBVIrisFrame *frame) {
  QBVRect r[2];
  _AdjustEyeRect(c0, c1, &r[0], &r[1]);
  for (int i = 0; i < 2; ++i) {
    const int32_t rc = _CreateSingleEyeData(pool, image, r[i], &eye_mask[i], &pair[i], frame);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Detection.

void SetMinMaxRadius(const QBVRect *a, const QBVRect *b, int32_t *r_min, int32_t *r_max) {
  // The radius limits follow the distance between the region centres, roughly 1/19 to 1/8 of it.
  // Regions widened toward each other have slightly closer centres than the eyes: in the example
  // of centres 192 apart the distance is 186, giving 9 and 23.
  const QBVPoint ca = Centre(*a), cb = Centre(*b);
  const int64_t dx = int64_t{ca.x} - cb.x, dy = int64_t{ca.y} - cb.y;
  const int32_t d = static_cast<int32_t>(Sqrt64(dx * dx + dy * dy));
  *r_min = (10 * d) / 192;
  *r_max = d >> 3;
}

// Steps one pixel at a time along the longer axis and interpolates the other in 10-bit fixed
// point. From (0, 0) to (4, 2) the step is 512 and y runs 0, 1, 1, 2, 2. There is no bounds check:
// both end points must lie inside the plane, which then keeps the points between them inside too.
void _DrawSegment(uint8_t *plane, int32_t pitch, QBVPoint p0, QBVPoint p1, int32_t value) {
  const int32_t sx = std::abs(p1.x - p0.x), sy = std::abs(p1.y - p0.y);
  const bool along_x = sx >= sy;
  if (along_x ? p1.x < p0.x : p1.y < p0.y) std::swap(p0, p1);
  const int32_t span = along_x ? sx : sy;
  const int32_t diff = along_x ? p1.y - p0.y : p1.x - p0.x;
  // Coinciding end points have a span of 0; the step is then 0 and a single pixel is drawn.
  const int32_t step = span > 0 ? (diff * 1024) / span : 0;
  int32_t a = 512;  // 10-bit accumulator starting at a half
  for (int32_t i = 0; i <= span; ++i, a += step) {
    const int32_t x = along_x ? p0.x + i : p0.x + (a >> 10);
    const int32_t y = along_x ? p0.y + (a >> 10) : p0.y + i;
    uint8_t &px = plane[static_cast<ptrdiff_t>(y) * pitch + x];
    px = static_cast<uint8_t>(Clamp(px + value, 0, 255));
  }
}

namespace {

// Strength is the region's mean vote times 1024 and sets the order of the list. Score begins as
// compactness and is then lowered by distance from the middle of the eye. The centre is relative
// to the eye rect's corner.
struct Candidate {
  int64_t score, strength;
  int32_t cx, cy;
};

struct RegionStats {
  int64_t sum = 0, count = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The pool buffers of one detection, freed on every path.
struct DetectBuffers {
  MMemMgrHandle pool;
  uint8_t *edge = nullptr, *vote = nullptr, *label = nullptr;
  int32_t *stack = nullptr;
  ~DetectBuffers() {
    for (void *p :
         {static_cast<void *>(edge), static_cast<void *>(vote), static_cast<void *>(label), static_cast<void *>(stack)})
      if (p) MMemFree(pool, p);
  }
};

}  // namespace

// Comparing products avoids dividing by the number of radii. A peak of 900 in a total of 2,400
// over 6 radii is strong, since 5,400 is at least 4,800; a default score with 0 radii is not.
bool qbvRingIsStrong(const QBVRingScore &ring) { return ring.radii >= 5 && ring.peak * ring.radii >= 2 * ring.total; }

// Edge pixels vote along their gradient for possible centres, the smoothed votes are split into
// regions, the four strongest regions become candidates, and edges at each radius around them
// choose the circle, in mask coordinates. The circle starts with radius 0, and QBV_OK can come
// back with it unchanged when no radius collects any edge, so callers have to look at the radius
// as well.
int32_t _DetectSingleIris(MMemMgrHandle pool, const QBVEyeData *eye, int32_t r_min, int32_t r_max,
                          QBVIrisCircle *circle, QBVRingScore *ring) {
  const int32_t w = eye->rect.right - eye->rect.left, h = eye->rect.bottom - eye->rect.top;
  *circle = QBVIrisCircle{eye->rect.left, eye->rect.top, 0};
  const int32_t P = qbvAlign4(w), mp = qbvAlign4(w);
  const size_t bytes = static_cast<size_t>(P) * h;
  DetectBuffers b{pool};
  b.edge = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  b.vote = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!b.edge || !b.vote) return QBV_ERR_NO_MEMORY;
  MMemSet(b.edge, 0, bytes);
  MMemSet(b.vote, 0, bytes);

  // Gradients and votes.
  const int32_t s = r_min > 6 ? 2 : 1;
  // The top and bottom eighths of the rows are left out, and at least s rows, so the gradient's
  // reads at y - s and y + s stay inside the eye data.
  const int32_t m = s == 2 ? (8 * h < 192 ? 2 : 8 * h / 64) : (8 * h < 128 ? 1 : 8 * h / 64);
  const int32_t min_sum = s == 2 ? 19 : 41;
  auto P_at = [&](int32_t x, int32_t y, int32_t c) {
    return static_cast<int32_t>((eye->pixels[static_cast<ptrdiff_t>(y) * w + x] >> (8 * c)) & 0xFF);
  };
  for (int32_t y = m; y <= h - m - 1; ++y)
    for (int32_t x = s; x <= w - 1 - s; ++x) {
      if (eye->mask && eye->mask[y * mp + x] == 0) continue;
      int32_t g[2][3];  // [gx, gy][blue, green, red]
      for (int32_t c = 0; c < 3; ++c) {
        // Differences are upper minus lower and left minus right, so the gradient points from
        // bright to dark. On either side of a dark iris it therefore points inward, toward the
        // centre the vote looks for.
        g[1][c] = P_at(x - s, y - s, c) + 2 * P_at(x, y - s, c) + P_at(x + s, y - s, c) - P_at(x - s, y + s, c) -
                  2 * P_at(x, y + s, c) - P_at(x + s, y + s, c);
        g[0][c] = P_at(x - s, y - s, c) + 2 * P_at(x - s, y, c) + P_at(x - s, y + s, c) - P_at(x + s, y - s, c) -
                  2 * P_at(x + s, y, c) - P_at(x + s, y + s, c);
      }
      int32_t q[2];
      for (int d = 0; d < 2; ++d) {
        // Each direction takes the channel with the largest magnitude and keeps its sign. Green is
        // the start, blue must be strictly larger, and red also wins a tie.
        int32_t v = g[d][1];
        if (std::abs(g[d][0]) > std::abs(v)) v = g[d][0];
        if (std::abs(g[d][2]) >= std::abs(v)) v = g[d][2];
        q[d] = v >> 2;
      }
      const int32_t ax = std::abs(q[0]), ay = std::abs(q[1]), n = std::max(ax, ay);
      // Only mostly horizontal gradients vote, which are those on the left and right sides of the
      // iris; lid edges run across and give vertical ones. Since ax > ay, n is above 0 and the
      // divisions below are defined.
      const bool votes = ax + ay >= min_sum && ax > ay;
      if (votes) {
        // The vote covers the possible centres from r_min to r_max away, measured along the longer
        // axis. From (20, 20) with gradient (40, -10) and radii 9 and 23 the segment runs from
        // (29, 18) to (43, 15). A near end outside the plane cancels the vote, while the far end
        // is only clamped.
        const QBVPoint nearp{x + (q[0] * r_min) / n, y + (q[1] * r_min) / n};
        if (nearp.x >= 1 && nearp.x < w && nearp.y >= 1 && nearp.y < h) {
          const QBVPoint farp{Clamp(x + (q[0] * r_max) / n, 0, w - 1), Clamp(y + (q[1] * r_max) / n, 0, h - 1)};
          // The weight grows with the edge: n is at most 255, so a segment adds 0 to 10 per pixel,
          // and an edge below 24 adds nothing.
          _DrawSegment(b.vote, P, nearp, farp, n / 24);
        }
      }
      // The lowest bit records whether the pixel met the voting test, and the ring score reads it
      // back as a double weight. A non-voter of strength 37 is stored as 36, and one of strength 1
      // vanishes.
      b.edge[y * P + x] = static_cast<uint8_t>(votes ? (std::min(n, 255) | 1) : (std::min(n, 255) & ~1));
    }
  int32_t rc = qbvSmoothBlock(pool, b.vote, P, QBV_SAMPLE_U8, b.vote, P, QBV_SAMPLE_U8, w, h, 2);
  if (rc != QBV_OK) return rc;

  // Threshold over the nonzero votes, strength floor over the whole plane.
  int64_t hist[256] = {};
  int32_t lo = 255, hi = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = b.vote[y * P + x];
      ++hist[v];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  int64_t nonzero = 0;
  // Zero votes are left out so that the large empty part of the plane does not pull the threshold
  // down. T ends just below the value at which the count reaches 80 percent, so roughly the
  // strongest fifth of the voted pixels seeds and grows regions.
  for (int32_t v = 1; v < 256; ++v) nonzero += hist[v];
  int32_t T = 0;
  int64_t run = 0;
  for (int32_t v = 1; v < 256; ++v) {
    run += hist[v];
    if (run * 10 < 8 * nonzero) T = v;
  }
  const int32_t F = (hi - lo) * 9 / 16;

  // Regions of votes above T, grown through 4-neighbours; labels 1..255.
  b.label = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  // One entry per pixel is enough, because a pixel is labelled as it is pushed and labelled pixels
  // are never pushed again.
  b.stack = static_cast<int32_t *>(MMemAlloc(pool, static_cast<size_t>(w) * h * 4));
  if (!b.label || !b.stack) return QBV_ERR_NO_MEMORY;
  MMemSet(b.label, 0, bytes);
  Candidate list[4] = {};
  int32_t regions = 0;
  const int64_t r_max2 = int64_t{r_max} * r_max;
  // Labels are single bytes and 0 means unlabelled, so the scan has to stop at 255 regions.
  for (int32_t y0 = 0; y0 < h && regions < 255; ++y0)
    for (int32_t x0 = 0; x0 < w && regions < 255; ++x0) {
      if (b.label[y0 * P + x0] || b.vote[y0 * P + x0] <= T) continue;
      const uint8_t id = static_cast<uint8_t>(++regions);
      RegionStats st;
      st.left = st.right = x0;
      st.top = st.bottom = y0;
      int32_t top = 0, first = 0;
      b.stack[top++] = y0 * w + x0;
      b.label[y0 * P + x0] = id;
      // The stack keeps every pixel of the region (each enters once), for the sums below.
      while (first < top) {
        const int32_t i = b.stack[first++];
        const int32_t x = i % w, y = i / w;
        st.sum += b.vote[y * P + x];
        ++st.count;
        st.left = std::min(st.left, x), st.right = std::max(st.right, x);
        st.top = std::min(st.top, y), st.bottom = std::max(st.bottom, y);
        const QBVPoint nb[4] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const QBVPoint &q : nb) {
          if (q.x < 0 || q.x >= w || q.y < 0 || q.y >= h) continue;
          if (b.label[q.y * P + q.x] || b.vote[q.y * P + q.x] <= T) continue;
          b.label[q.y * P + q.x] = id;
          b.stack[top++] = q.y * w + q.x;
        }
      }
      // Vote-weighted centre of the pixels above the region's mean vote.
      const int64_t mean = st.sum / st.count;
      int64_t sw = 0, sx = 0, sy = 0;
      for (int32_t k = 0; k < top; ++k) {
        const int32_t x = b.stack[k] % w, y = b.stack[k] / w, v = b.vote[y * P + x];
        if (v > mean) sw += v, sx += int64_t{v} * x, sy += int64_t{v} * y;
      }
      // Happens when all votes of the region are equal, a single pixel included, since none is
      // then above the mean; such a region gives no centre.
      if (sw == 0) continue;
      const int32_t cx = static_cast<int32_t>(sx / sw), cy = static_cast<int32_t>(sy / sw);
      // Compactness from the pixels above the strength floor.
      int64_t cw = 0, A = 0, B = 0;
      for (int32_t k = 0; k < top; ++k) {
        const int32_t x = b.stack[k] % w, y = b.stack[k] / w, v = b.vote[y * P + x];
        if (v <= F) continue;
        cw += v;
        // Both sums reward votes close to the centre, so the score is near r_max times the square
        // root of 2 for a tight region and falls as it spreads. With r_max = 23 the squares add up
        // to at most 1,058, a score of about 32.
        A += v * std::max<int64_t>(0, r_max2 - int64_t{x - cx} * (x - cx));
        B += v * std::max<int64_t>(0, r_max2 - int64_t{y - cy} * (y - cy));
      }
      if (cw == 0) continue;
      const Candidate c{Sqrt64(A / cw + B / cw), (st.sum << 10) / st.count, cx, cy};
      // Insertion keeps the four strongest regions in falling order. The comparison is strict, so
      // of two equal regions the one found first stays ahead, and unused slots keep a strength of
      // 0.
      for (int k = 0; k < 4; ++k)
        if (c.strength > list[k].strength) {
          for (int j = 3; j > k; --j) list[j] = list[j - 1];
          list[k] = c;
          break;
        }
    }
  // Centre prior.
  for (Candidate &c : list) {
    // The factor falls from the full width at the middle by 1.25 per pixel. In an eye 66 wide, a
    // centre at 13 is 20 off and gets 41, so its score is scaled by 41/66, and likewise for the
    // height. The list is not sorted again, so its first entry is still the strongest by votes.
    const int64_t fx = std::max<int64_t>(0, (4 * int64_t{w} - 5 * std::abs(c.cx - w / 2)) / 4);
    const int64_t fy = std::max<int64_t>(0, (4 * int64_t{h} - 5 * std::abs(c.cy - h / 2)) / 4);
    c.score = fx * c.score * fy / (int64_t{w} * h);
  }
  // Only the strongest region is tested, and the bound grows with the eye's area: at 66 by 48 its
  // strength must exceed 1,584, a mean vote of about 1.55. An empty list has strength 0 and also
  // ends here.
  if (list[0].strength * 16 <= 8 * int64_t{w} * h || list[0].cx < 1) return QBV_ERR_NO_IRIS;

  // Ring score: edges at each radius around each candidate.
  const int32_t n_r = r_max - r_min;
  // Eyes so close together that both limits coincide leave no radius to score; the circle keeps
  // its radius of 0.
  if (n_r <= 0) return QBV_OK;
  int64_t *sums = static_cast<int64_t *>(MMemAlloc(pool, static_cast<size_t>(n_r) * 8));
  if (!sums) return QBV_ERR_NO_MEMORY;
  // The best sum carries over from one candidate to the next, so a later candidate replaces the
  // circle only with a higher peak.
  int64_t best = 0;
  const int64_t r_min2 = int64_t{r_min} * r_min;
  for (const Candidate &c : list) {
    if (c.score == 0 || c.cx <= 0 || c.cy <= 0) continue;
    for (int32_t i = 0; i < n_r; ++i) sums[i] = 0;
    for (int32_t y = std::max(c.cy - r_max, 0); y <= std::min(c.cy + r_max, h - 1); ++y)
      for (int32_t x = std::max(c.cx - r_max, 0); x <= std::min(c.cx + r_max, w - 1); ++x) {
        const int64_t d2 = int64_t{x - c.cx} * (x - c.cx) + int64_t{y - c.cy} * (y - c.cy);
        const int32_t e = b.edge[y * P + x];
        // Both limits exclude their own circle, so a root rounded down lies between r_min and
        // r_max - 1, matching the n_r entries of the table.
        if (d2 <= r_min2 || d2 >= r_max2 || e == 0) continue;
        const int32_t r = static_cast<int32_t>(Sqrt64(d2));
        // Larger radii, voting edges and better candidates weigh more. With r_max = 23, r = 16, a
        // voting edge of 41 and a score of 30, the pixel adds (14 + 23) * 8 * 41 * 30 / 23 =
        // 15,829.
        sums[r - r_min] += ((int64_t{r} * 7 / 8 + r_max) * ((e & 1) ? 8 : 4) * e * c.score) / r_max;
      }
    int64_t total = 0;
    for (int32_t i = 0; i < n_r; ++i) total += sums[i];
    for (int32_t i = 0; i < n_r; ++i)
      if (sums[i] > best) {
        best = sums[i];
        *circle = QBVIrisCircle{eye->rect.left + c.cx, eye->rect.top + c.cy, r_min + i};
        // The total belongs to the same candidate as the peak, so the strength test compares a
        // peak with the mean of its own table.
        if (ring) *ring = QBVRingScore{best, total, n_r};
      }
  }
  MMemFree(pool, sums);
  return QBV_OK;
}

// An eye 64 wide gives e = 14 and a tolerance of 2. A ring of 16 is kept even when weak, 17 is
// kept only when strong, and 12 is raised to 14 either way.
int32_t qbvCheckIrisRadius(int32_t ring_radius, bool strong, int32_t eye_width, int32_t r_min, int32_t r_max) {
  if (ring_radius <= 0 || eye_width < 1) return ring_radius;
  const int32_t e = (7 * eye_width + 16) / 32, t = e / 5;
  return Clamp(ring_radius >= e && (strong || ring_radius <= e + t) ? ring_radius : e, r_min, r_max);
}

// Both eyes share one radius range, taken from their distance, and the second is searched even
// when the first fails.
int32_t DetectBothIris(MMemMgrHandle pool, const QBVEyeData *pair, QBVIrisCircle *circles, QBVRingScore *rings) {
  if (Empty(pair[0].rect) || Empty(pair[1].rect)) return QBV_ERR_EYE_REGION;
  int32_t r_min, r_max;
  SetMinMaxRadius(&pair[0].rect, &pair[1].rect, &r_min, &r_max);
  const int32_t a = _DetectSingleIris(pool, &pair[0], r_min, r_max, &circles[0], rings ? &rings[0] : nullptr);
  const int32_t b = _DetectSingleIris(pool, &pair[1], r_min, r_max, &circles[1], rings ? &rings[1] : nullptr);
  return a | b;
}

// ---------------------------------------------------------------------------------------------
// Validity tests.

int32_t _IsDarkIris(const QBVEyeData *eye, const QBVIrisCircle *c, const QBVIrisMask *mask) {
  const QBVRect &r = eye->rect;
  const int32_t w = r.right - r.left;
  if (Empty(r)) return 0;
  // Sums and counts for three sets of pixels: all of the eye data, those inside the circle, and
  // those whose mask byte is at least 21. Eye data, circle and mask must all be in mask
  // coordinates.
  int64_t sa = 0, na = 0, sc = 0, nc = 0, sm = 0, nm = 0;
  const int64_t r2 = int64_t{c->radius} * c->radius;
  const int32_t mw = qbvIrisMaskWidth(mask), mpitch = qbvIrisMaskPitch(mask);
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t p = eye->pixels[static_cast<ptrdiff_t>(y - r.top) * w + (x - r.left)];
      const int32_t Y = qbvRGB2Y((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      sa += Y, ++na;
      if (int64_t{x - c->x} * (x - c->x) + int64_t{y - c->y} * (y - c->y) < r2) sc += Y, ++nc;
      if (mask->data && x >= mask->rect.left && x < mask->rect.left + mw && y >= mask->rect.top &&
          y < mask->rect.bottom &&
          mask->data[static_cast<ptrdiff_t>(y - mask->rect.top) * mpitch + (x - mask->rect.left)] >= 21)
        sm += Y, ++nm;
    }
  // An empty set has no mean, so the iris does not count as dark; a mask without data ends here
  // too.
  if (na == 0 || nc == 0 || nm == 0) return 0;
  const int64_t Ma = sa / na, Mc = sc / nc, Mm = sm / nm;
  // The circle and the mask must each be darker than 7/8 of the eye's mean luma: with a mean of
  // 120, 104 passes and 105 does not.
  return Ma * 7 > Mc * 8 && Ma * 7 > Mm * 8 ? 1 : 0;
}

// Requires a minimum mask weight for the circle's size. At radius 10 the bytes must add up to more
// than 17,066, which is 67 pixels of 255 out of about 314 in the full disc. A mask without data
// sums to 0 and fails.
int32_t _IsValidMask(const QBVIrisMask *mask, int32_t r) {
  int64_t sum = 0;
  const int32_t w = qbvIrisMaskWidth(mask), h = qbvIrisMaskHeight(mask), pitch = qbvIrisMaskPitch(mask);
  if (mask->data)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) sum += mask->data[static_cast<ptrdiff_t>(y) * pitch + x];
  return 6 * sum > 1024 * int64_t{r} * r ? 1 : 0;
}

// Reports a mask that lies on skin instead of an iris: more than 8 of 9 nonzero mask pixels must
// have a skin colour. With 90 such pixels, 81 are needed. An all-zero mask has nothing to count
// and gives 0.
int32_t _IsAllSkin(const QBVImage *image, const QBVIrisMask *mask, const QBVIrisFrame *frame) {
  if (!qbvIsYuvFamily(image->format) || !mask->data) return 0;
  const int32_t w = qbvIrisMaskWidth(mask), h = qbvIrisMaskHeight(mask), pitch = qbvIrisMaskPitch(mask);
  int64_t skin = 0, nonzero = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (mask->data[static_cast<ptrdiff_t>(y) * pitch + x] == 0) continue;
      ++nonzero;
      const QBVPoint p = qbvPosMask2ImgPair(mask->rect.left + x, mask->rect.top + y, frame);
      const uint32_t c = qbvImgGetPixel(image, Clamp(p.x, 0, image->width - 1), Clamp(p.y, 0, image->height - 1));
      const int32_t Y = (c >> 16) & 0xFF, U = (c >> 8) & 0xFF, V = c & 0xFF;
      // Y must be bright enough, U and V must lie in their ranges, and two weighted comparisons
      // tie U to V. Y = 150, U = 110, V = 150 passes: -32,688 is at most 31,614, and 31,614 -
      // 10,566 is not negative.
      skin += Y > 100 && U > 84 && U < 135 && V > 134 && V < 180 && (U - 128) * 1816 <= (V - 128) * 1437 &&
              (V - 128) * 1437 + (U - 128) * 587 >= 0;
    }
  return 9 * skin > 8 * nonzero ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Public operations.

namespace {

void CirclesToImage(const QBVIrisCircle *in, QBVIrisCircle *out, const QBVIrisFrame *f) {
  for (int i = 0; i < 2; ++i) {
    const QBVPoint p = Pos_Mask2Img(in[i].x, in[i].y, f);
    out[i] = QBVIrisCircle{p.x, p.y, Rnd16(int64_t{f->invZoom} * in[i].radius)};
  }
}

// The masks' own contents go before the array that holds them. The null pointer then tells
// QBV_IrisDetect to build new masks.
void DropMasks(QBVHandle *h) {
  if (!h->irisMasks) return;
  ReleaseBothIrisMask(h->pool, h->irisMasks);
  MMemFree(h->pool, h->irisMasks);
  h->irisMasks = nullptr;
}

}  // namespace

// Centre and radius must be scaled together, since everything that works with the masks measures
// in the zoomed frame. Rounding means that a trip through CirclesToImage and back may shift a
// circle slightly.
void qbvIrisCirclesToMask(const QBVIrisCircle *in, QBVIrisCircle *out, const QBVIrisFrame *f) {
  for (int i = 0; i < 2; ++i) {
    const QBVPoint p = Pos_Img2Mask(in[i].x, in[i].y, f);
    out[i] = QBVIrisCircle{p.x, p.y, Rnd16(int64_t{f->zoom} * in[i].radius)};
  }
}

extern "C" {

// Runs eye data, circles, masks and validity tests in that order and keeps the first three on the
// handle. Whatever is already there is reused, so changed input takes effect only after the stored
// results that depend on it have been dropped.
QBV_Result QBV_IrisDetect(QBVHandle *h, QBVIrisCircle *out_first, QBVIrisCircle *out_second) {
  if (!h) return QBV_ERR_PARAM;
  const QBVRect &e0 = h->eyeRect[0], &e1 = h->eyeRect[1];
  if (e0.left >= e0.right || e1.left >= e1.right || e0.top >= e0.bottom || e1.top >= e1.bottom) return QBV_ERR_EYE_RECT;
  if (!h->image) return QBV_ERR_PARAM;
  const MMemMgrHandle pool = h->pool;
  const QBVPoint c0 = Centre(e0), c1 = Centre(e1);
  h->irisFrame = qbvIrisFrameOf(c0, c1);
  const QBVIrisFrame *f = &h->irisFrame;
  const QBVPoint m0 = Pos_Img2Mask(c0.x, c0.y, f), m1 = Pos_Img2Mask(c1.x, c1.y, f);
  QBVIrisCircle *work = nullptr;
  int32_t rc = QBV_OK;
  // The steps run in a lambda so that an early return on failure still reaches the shared end
  // below, which frees the working circles.
  [&] {
#if QBV_OLD_IRIS
    // This build makes both eye masks first on every call, as the plain masks of the four eye
    // points (the contour kind), whatever eyePtsValid says.
    QBVAreaMask eyes[2];
    if ((rc = QBV_GetEyeMask(h, &eyes[0], &eyes[1], QBV_EYEMASK_CONTOUR)) != QBV_OK) return;
#else
    if (h->eyePtsValid && (rc = QBV_GetEyeMask(h, nullptr, nullptr)) != QBV_OK) return;
#endif
    if (!h->eyeData) {
      h->eyeData = static_cast<QBVEyeData *>(MMemAlloc(pool, 2 * sizeof(QBVEyeData)));
      if (!h->eyeData) {
        rc = QBV_ERR_NO_MEMORY;
        return;
      }
      // Zeroing matters twice: a partly built pair can be released after a failure, and an eye
      // without a mask keeps a null mask pointer.
      MMemSet(h->eyeData, 0, 2 * sizeof(QBVEyeData));
      if ((rc = CreateBothEyeData(pool, h->eyeData, h->image, h->eyeMask, m0, m1, f)) != QBV_OK) {
        ReleaseBothEyeData(pool, h->eyeData);
        MMemFree(pool, h->eyeData);
        h->eyeData = nullptr;
        return;
      }
    }
    work = static_cast<QBVIrisCircle *>(MMemAlloc(pool, 2 * sizeof(QBVIrisCircle)));
    if (!work) {
      rc = QBV_ERR_NO_MEMORY;
      return;
    }
    if (h->irisCircles) {
      // Circles already on the handle, whether set by the caller or found earlier, replace the
      // search; they are stored in image coordinates and have to be mapped first.
      qbvIrisCirclesToMask(h->irisCircles, work, f);
    } else {
      QBVRingScore rings[2];
      if ((rc = DetectBothIris(pool, h->eyeData, work, rings)) != QBV_OK) return;
      // A weak ring score (irises a few pixels wide) has its radius checked against the eye's
      // width.
      int32_t r_min, r_max;
      SetMinMaxRadius(&h->eyeData[0].rect, &h->eyeData[1].rect, &r_min, &r_max);
      for (int i = 0; i < 2; ++i) {
        // The eye rect is in image pixels while the radii are in mask pixels, so its width is
        // zoomed before the comparison.
        const int32_t eye_w = Rnd16(int64_t{h->eyeRect[i].right - h->eyeRect[i].left} * f->zoom);
        work[i].radius = qbvCheckIrisRadius(work[i].radius, qbvRingIsStrong(rings[i]), eye_w, r_min, r_max);
      }
      h->irisCircles = static_cast<QBVIrisCircle *>(MMemAlloc(pool, 2 * sizeof(QBVIrisCircle)));
      if (!h->irisCircles) {
        rc = QBV_ERR_NO_MEMORY;
        return;
      }
      CirclesToImage(work, h->irisCircles, f);
    }
    // With circles supplied by the caller the work ends here, after the eye data, and no masks are
    // made or tested.
    if (h->irisMasks || h->irisCirclesGiven) return;
    h->irisMasks = static_cast<QBVIrisMask *>(MMemAlloc(pool, 2 * sizeof(QBVIrisMask)));
    if (!h->irisMasks) {
      rc = QBV_ERR_NO_MEMORY;
      return;
    }
    MMemSet(h->irisMasks, 0, 2 * sizeof(QBVIrisMask));
    if ((rc = CreateBothIrisMask(pool, h->image, h->eyeData, work, h->irisMasks, f)) != QBV_OK) {
      DropMasks(h);
      return;
    }
    UpdateBothIrisAndMask(pool, h->irisMasks, work);
    if ((rc = PostProcessMask(pool, work, h->irisMasks)) != QBV_OK) return;
    // The circles are written back a second time because the mask update receives them as
    // modifiable and the handle should hold the ones that the masks were shaped with.
    CirclesToImage(work, h->irisCircles, f);
    // The darkness test applies only where colorIris is 0. All tests run for both eyes, and a
    // single failure is enough to turn the result into QBV_ERR_IRIS_INVALID.
    for (int i = 0; i < 2; ++i)
      if (h->irisMasks[i].colorIris == 0 && !_IsDarkIris(&h->eyeData[i], &work[i], &h->irisMasks[i]))
        rc = QBV_ERR_IRIS_INVALID;
    for (int i = 0; i < 2; ++i)
      if (!_IsValidMask(&h->irisMasks[i], work[i].radius) || _IsAllSkin(h->image, &h->irisMasks[i], f))
        rc = QBV_ERR_IRIS_INVALID;
    // Past the tests on the evidence, each mask becomes the whole visible iris; a failed test
    // leaves the evidence masks as they are.
    if (rc == QBV_OK) rc = qbvCoverBothIris(pool, h->eyeData, work, h->irisMasks);
  }();
#if QBV_OLD_IRIS
  // No fallback circles: a failure returns at once, the outputs untouched.
  if (rc != QBV_OK) {
    if (work) MMemFree(pool, work);
    return rc;
  }
#endif
  QBVIrisCircle out[2];
  if (h->irisCircles) {
    out[0] = h->irisCircles[0];
    out[1] = h->irisCircles[1];
  } else {
    // Without any circles the eye centres stand in, with a radius midway between the two search
    // limits plus 1: eyes 192 apart give (10 + 24) / 2 + 1 = 18. The error code is still returned,
    // so a caller can tell this estimate from a detection.
    const int64_t dx = int64_t{c0.x} - c1.x, dy = int64_t{c0.y} - c1.y;
    const int32_t d = static_cast<int32_t>(Sqrt64(dx * dx + dy * dy));
    const int32_t r = ((10 * d) / 192 + d / 8) / 2 + 1;
    out[0] = QBVIrisCircle{c0.x, c0.y, r};
    out[1] = QBVIrisCircle{c1.x, c1.y, r};
  }
  if (out_first) *out_first = out[0];
  if (out_second) *out_second = out[1];
  if (work) MMemFree(pool, work);
  return rc;
}

QBV_Result QBV_SetInputEyeRect(QBVHandle *h, const QBVRect *first, const QBVRect *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  const QBVRect r[2] = {*first, *second};
  qbvStoreEyeRects(h, r);
  return QBV_OK;
}

QBV_Result QBV_SetInputIrisCircle(QBVHandle *h, const QBVIrisCircle *first, const QBVIrisCircle *second) {
  if (!h) return QBV_ERR_PARAM;
  // A missing circle or a radius of 0 for either eye withdraws both, so the next detection
  // searches again.
  if (!first || !second || first->radius == 0 || second->radius == 0) {
    h->irisCirclesGiven = 0;
    if (h->irisCircles) {
      MMemFree(h->pool, h->irisCircles);
      h->irisCircles = nullptr;
    }
    return QBV_OK;
  }
  if (!h->irisCircles) {
    h->irisCircles = static_cast<QBVIrisCircle *>(MMemAlloc(h->pool, 2 * sizeof(QBVIrisCircle)));
    if (!h->irisCircles) return QBV_ERR_NO_MEMORY;
    // The new entries start with radius 0, which no accepted input has, so the comparison below
    // reads defined values and finds a difference.
    MMemSet(h->irisCircles, 0, 2 * sizeof(QBVIrisCircle));
  }
  const QBVIrisCircle *c[2] = {first, second};
  bool same = true;
  for (int i = 0; i < 2; ++i)
    same = same && h->irisCircles[i].x == c[i]->x && h->irisCircles[i].y == c[i]->y &&
           h->irisCircles[i].radius == c[i]->radius;
  // Masks belong to the circles they were built from, so they are dropped on a change; setting the
  // same circles again keeps them.
  if (!same) DropMasks(h);
  h->irisCircles[0] = *first;
  h->irisCircles[1] = *second;
  h->irisCirclesGiven = 1;
  return QBV_OK;
}

}  // extern "C"
