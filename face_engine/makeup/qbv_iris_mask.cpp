// Iris masks: per-pixel darkness and colour evidence around each iris circle, the refinement of
// the circles on their masks, the eyelid trimming and outline filling, the brightness of the eye
// white next to each iris, and the public QBV_IrisMaskDetect and QBV_SetInputIrisMask.
//
// Masks live in the mask coordinates of iris detection; rows are padded to 4 bytes. Every image
// read is clamped to the image.
#include <algorithm>
#include <cstdlib>

#include "qbv_draw.h"
#include "qbv_iris.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// qbvLSQRT takes 32 bits, so the input is clamped to them first: a negative value gives the root
// of 0, and a value past UINT32_MAX gives the largest root instead of wrapping to a small one.
uint32_t Sqrt64(int64_t v) { return qbvLSQRT(static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX))); }

uint8_t *Row(QBVIrisMask *m, int32_t y) { return m->data + static_cast<ptrdiff_t>(y) * qbvIrisMaskPitch(m); }
const uint8_t *Row(const QBVIrisMask *m, int32_t y) {
  return m->data + static_cast<ptrdiff_t>(y) * qbvIrisMaskPitch(m);
}

// Sums the width, not the pitch, so the padding bytes at the end of a row do not count.
int64_t RowSum(const QBVIrisMask *m, int32_t y) {
  int64_t s = 0;
  const uint8_t *r = Row(m, y);
  for (int32_t x = 0; x < qbvIrisMaskWidth(m); ++x) s += r[x];
  return s;
}

int64_t Total(const QBVIrisMask *m) {
  int64_t s = 0;
  for (int32_t y = 0; y < qbvIrisMaskHeight(m); ++y) s += RowSum(m, y);
  return s;
}

// The bytes of row y outside the circle of centre (w/2, h/2) and radius w/2.
int64_t OutsideSum(const QBVIrisMask *m, int32_t y) {
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m);
  const int64_t r2 = int64_t{w / 2} * (w / 2);
  int64_t s = 0;
  const uint8_t *r = Row(m, y);
  for (int32_t x = 0; x < w; ++x)
    if (int64_t{x - w / 2} * (x - w / 2) + int64_t{y - h / 2} * (y - h / 2) > r2) s += r[x];
  return s;
}

// lo: the largest v whose running count stays below n/10; hi: the largest in [n/10, 9n/10).
void Percentiles(const int32_t *hist, int64_t n, int32_t *lo, int32_t *hi) {
  *lo = 0;
  *hi = 255;
  // When one value holds so many samples that the count jumps from below 10 % to 90 % or more, hi
  // finds no match and stays 255. With all samples at 40 the result is lo = 39, hi = 255. An empty
  // histogram gives 0 and 255, so hi is above lo in either case.
  bool found = false;
  int64_t run = 0;
  for (int32_t v = 0; v < 256; ++v) {
    run += hist[v];
    if (run * 10 < n) *lo = v;
    if (run * 10 >= n && run * 10 < 9 * n) *hi = v, found = true;
  }
  if (!found) *hi = 255;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One mask.

void _GetIrisMaskVal(uint32_t rgb, int32_t Y, int32_t s, uint8_t *value, uint8_t *weight) {
  const int32_t R = (rgb >> 16) & 0xFF, G = (rgb >> 8) & 0xFF, B = rgb & 0xFF;
  const int32_t mx = std::max({R, G, B}), mn = std::min({R, G, B}), d = mx - mn;
  *value = static_cast<uint8_t>(Y);
  *weight = 0;
  // Grey has no hue. Leaving here also keeps both divisions below valid: d is a divisor, and den
  // is 0 only for pure black or pure white, where d is 0 too.
  if (d == 0) return;
  // Saturation as in HSL, scaled to 0..255: the chroma is divided by the largest chroma possible
  // at this lightness, which shrinks toward black and toward white.
  const int32_t den = mx + mn < 254 ? mx + mn : 510 - (mx + mn);
  const int32_t S = (255 * d + den / 2) / den;
  // Hue on a scale of about 255 steps per turn, 42 per sextant: red 0, yellow 42, green 85, cyan
  // 127, blue 170. Reds leaning to blue come out negative and are dropped by the range test below.
  int32_t H;
  if (R == mx)
    H = 42 * (G - B) / d;
  else if (G == mx)
    H = 42 * (B - R) / d + 85;
  else
    H = 42 * (R - G) / d + 170;
  if (H >= 256) H -= 255;
  // Only yellow-green through blue counts as iris colour.
  if (H < 51 || H >= 195) return;
  // k ramps the hue window in and out in quarters: 51, 52, 53 give 1, 2, 3, the middle gives 4,
  // and 192, 193, 194 give 3, 2, 1. A small hue change at the border therefore does not switch a
  // pixel fully on or off.
  const int32_t k = H < 54 ? H - 50 : H < 192 ? 4 : 195 - H;
  // Up to 191 the brightest channel plus the chroma s counts. From 192 on the factor falls fast,
  // so highlights carry little colour evidence: 192 gives 192, 224 gives 112, 255 gives 3. With mx
  // = 100, s = 20, k = 4 and S = 128 the weight is 120 * 128 >> 8 = 60.
  const int32_t t = mx >= 192 ? ((64 - (mx - 192)) * mx) >> 6 : mx + s;
  *weight = static_cast<uint8_t>(std::min(255, ((t * k) / 4 * S) >> 8));
  *value = static_cast<uint8_t>(std::min(255, Y + (k * s) / 4));
}

int32_t _CreateSingleIrisMask(MMemMgrHandle pool, const QBVImage *image, const QBVEyeData *eye, const QBVIrisCircle *c,
                              QBVIrisMask *mask, const QBVIrisFrame *frame) {
  const int32_t r = c->radius;
  // The mask covers the whole circle box, 2r + 1 pixels each way, even where it leaves the eye
  // rectangle. Only the overlap, work, is sampled; the rest stays 0.
  mask->rect = QBVRect{c->x - r, c->y - r, c->x + r + 1, c->y + r + 1};
  const QBVRect work = qbvRectIntersect(&mask->rect, &eye->rect);
  if (work.right - work.left < 1 || work.bottom - work.top < 1) return QBV_ERR_NO_IRIS;
  if (!qbvIsYuvFamily(image->format)) return QBV_ERR_FORMAT;
  // The same pitch the mask helpers give for this rect: width 2r + 1 rounded up to 4, so r = 10
  // gives 21 and then 24. The two must agree, because Row() later walks the buffer with the
  // helper's pitch.
  const int32_t pitch = (2 * r + 4) & ~3, rows = 2 * r + 1;
  const size_t bytes = static_cast<size_t>(pitch) * rows;
  uint8_t *value = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!value) return QBV_ERR_NO_MEMORY;
  uint8_t *weight = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!weight) {
    MMemFree(pool, value);
    return QBV_ERR_NO_MEMORY;
  }
  MMemSet(value, 0, bytes);
  MMemSet(weight, 0, bytes);
  int32_t hv[256] = {}, hw[256] = {};
  int64_t n = 0;
  // The two eye planes have different strides: the colour pixels are packed at ew per row, while
  // the eye mask rows are padded to emp.
  const int32_t ew = eye->rect.right - eye->rect.left, emp = qbvAlign4(ew);
  for (int32_t y = work.top; y < work.bottom; ++y)
    for (int32_t x = work.left; x < work.right; ++x) {
      const int32_t ex = x - eye->rect.left, ey = y - eye->rect.top;
      // Pixels outside the eye opening stay 0 in both planes and are left out of the histograms,
      // so skin does not shift the percentiles.
      if (eye->mask && eye->mask[ey * emp + ex] < 21) continue;
      const QBVPoint p = Pos_Mask2Img(x, y, frame);
      int32_t Y, U, V;
      qbvIrisSample(image, p.x, p.y, &Y, &U, &V);
      // Distance of the chroma from neutral 128, used as a cheap measure of how coloured the pixel
      // is.
      const int32_t s = std::max(std::abs(U - 128), std::abs(V - 128));
      uint8_t v, w;
      _GetIrisMaskVal(eye->pixels[static_cast<ptrdiff_t>(ey) * ew + ex], Y, s, &v, &w);
      const ptrdiff_t i = static_cast<ptrdiff_t>(y - mask->rect.top) * pitch + (x - mask->rect.left);
      value[i] = v;
      weight[i] = w;
      ++hv[v];
      ++hw[w];
      ++n;
    }
  int32_t loW, hiW, loV, hiV;
  Percentiles(hw, n, &loW, &hiW);
  Percentiles(hv, n, &loV, &hiV);
  // Keeps weak colour from being blown up to full scale: an upper bound below 80 moves halfway to
  // it, so 20 becomes 50 and the stretch is gentler.
  if (hiW < 80) hiW = (hiW + 80) >> 1;
  // The dark bound is lifted the same way, 20 to 40, so that everything at or below it counts as
  // fully dark. This can push it past hiV, which the next line then lifts too.
  if (loV < 60) loV = (loV + 60) >> 1;
  if (hiV <= loV) hiV = (hiV + 60) >> 1;
  // The bounds can still meet: 10 and 11 both become 35. The test keeps the two divisions below
  // away from a zero span.
  if (loV < hiV && loW < hiW) {
    // Weights stretched to 320/255 of full scale; brightness above about 36 % of the value span
    // counts as not iris.
    uint8_t wT[256], vT[256];
    // The factors are 320 * 1024 and 704 * 1024 over the span, undone by the shift by 10. With loW
    // = 0 and hiW = 80, sW is 4096 and a weight of 40 becomes 160. With loV = 40 and hiV = 168, sV
    // is 5632 and a brightness of 60 becomes 255 - 110 = 145, since dark means iris.
    const int32_t sW = 327680 / (hiW - loW), sV = 720896 / (hiV - loV);
    for (int32_t v = 0; v < 256; ++v) {
      wT[v] = static_cast<uint8_t>(Clamp((v * sW - loW * sW) >> 10, 0, 255));
      vT[v] = static_cast<uint8_t>(255 - Clamp((v * sV - loV * sV) >> 10, 0, 255));
    }
    // Zero marks pixels that were not sampled. Without this the inverted brightness table would
    // turn them into 255, and everything outside the eye opening would count as iris.
    wT[0] = vT[0] = 0;
    for (size_t i = 0; i < bytes; ++i) {
      weight[i] = wT[weight[i]];
      value[i] = vT[value[i]];
    }
  }
  // The evidence with more weight in the lower middle of the circle wins.
  const int32_t W = work.right - work.left, H = work.bottom - work.top;
  // The top 7/32 of the rows is left out, where lid and lashes are dark without being iris. The
  // circle has radius W/2 about the centre of the sampled part, not of the full mask.
  int64_t C = 0, D = 0;
  for (int32_t y = (7 * H) / 32; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      if (int64_t{y - H / 2} * (y - H / 2) + int64_t{x - W / 2} * (x - W / 2) >= int64_t{W / 2} * (W / 2)) continue;
      const ptrdiff_t i =
          static_cast<ptrdiff_t>(y + work.top - mask->rect.top) * pitch + (x + work.left - mask->rect.left);
      C += weight[i];
      D += value[i];
    }
  // A tie, including two empty sums, goes to the brightness plane. The chosen buffer passes to the
  // mask and the other is freed here.
  mask->colorIris = C > D ? 1 : 0;
  mask->data = mask->colorIris ? weight : value;
  MMemFree(pool, mask->colorIris ? value : weight);
  return QBV_OK;
}

int32_t CreateBothIrisMask(MMemMgrHandle pool, const QBVImage *image, const QBVEyeData *eyes,
                           const QBVIrisCircle *circles, QBVIrisMask *masks, const QBVIrisFrame *frame) {
  // Stops at the first failure. If the second eye fails, the first mask already owns its buffer,
  // so the caller has to release both; the pair must be zeroed beforehand for that to work.
  int32_t rc = _CreateSingleIrisMask(pool, image, &eyes[0], &circles[0], &masks[0], frame);
  if (rc == QBV_OK) rc = _CreateSingleIrisMask(pool, image, &eyes[1], &circles[1], &masks[1], frame);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Refinement.

int64_t _IrisSizeInMask(const uint8_t *data, int32_t pitch, int32_t width, int32_t height, const QBVIrisCircle *c) {
  // Sums the mask bytes strictly inside the circle, so this is a weight and not a pixel count. The
  // loops are clipped to the mask, so a circle partly outside simply gathers less, and a radius of
  // 0 gives 0.
  const int64_t r2 = int64_t{c->radius} * c->radius;
  int64_t s = 0;
  for (int32_t y = std::max(c->y - c->radius, 0); y <= std::min(c->y + c->radius, height - 1); ++y)
    for (int32_t x = std::max(c->x - c->radius, 0); x <= std::min(c->x + c->radius, width - 1); ++x)
      if (int64_t{x - c->x} * (x - c->x) + int64_t{y - c->y} * (y - c->y) < r2)
        s += data[static_cast<ptrdiff_t>(y) * pitch + x];
  return s;
}

int32_t UpdateBothIrisAndMask(MMemMgrHandle pool, QBVIrisMask *masks, QBVIrisCircle *circles) {
  // Margin for the new boxes, shared by both eyes: radii of 40 and 40 give 80 / 32 + 1 = 3, and
  // the margin stops growing at 8.
  const int32_t p = std::min((circles[0].radius + circles[1].radius) / 32 + 1, 8);
  for (int e = 0; e < 2; ++e) {
    QBVIrisMask *m = &masks[e];
    const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m), pitch = qbvIrisMaskPitch(m);
    // Top fade: the upper rows ramp in from the row where the weight starts.
    const int64_t T = Total(m);
    // Row t is where the running sum reaches 1/88 of the total, and row b is the end of the ramp,
    // chosen with the 1/11 limit. An empty mask has nothing to fade.
    if (T > 0) {
      int64_t run = 0;
      int32_t t = 0, b = h;
      for (t = 0; t < h; ++t) {
        run += RowSum(m, t);
        if (run * 88 >= T) break;
      }
      for (int32_t y = t; y < h; ++y) {
        run += RowSum(m, y);
        if (run * 11 >= T) {
          b = y;
          break;
        }
      }
      if (b > t)
        for (int32_t y = 0; y < b; ++y) {
          // Rows up to t get a cap of 0 and the cap then rises toward 255 at row b. With t = 4 and
          // b = 14, row 9 is capped at 127. Bytes are only lowered.
          const uint8_t cap = static_cast<uint8_t>(std::max(0, ((y - t) * 255) / (b - t)));
          uint8_t *row = Row(m, y);
          for (int32_t x = 0; x < w; ++x) row[x] = std::min(row[x], cap);
        }
    }
    // Circle fit: moves and growth while the density strictly grows; the radius never shrinks.
    QBVIrisCircle c{w / 2, h / 2, circles[e].radius};
    if (c.radius > 0) {
      // Mass divided by r squared, so circles of different size can be compared. The integer
      // division swallows tiny gains, and because each accepted step raises this bounded whole
      // number, the search ends. The radius test above keeps the divisor from being 0.
      auto density = [&](const QBVIrisCircle &q) {
        return _IrisSizeInMask(m->data, pitch, w, h, &q) / (int64_t{q.radius} * q.radius);
      };
      int64_t D = density(c);
      for (bool changed = true; changed;) {
        changed = false;
        const int32_t moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        // Each direction is followed as long as it pays before the next is tried, then the radius
        // is tried at the new centre. Rounds repeat until one brings no gain, since a larger
        // radius can make a further move worthwhile.
        for (const auto &mv : moves)
          for (;;) {
            const QBVIrisCircle q{c.x + mv[0], c.y + mv[1], c.radius};
            const int64_t Dq = density(q);
            if (Dq <= D) break;
            c = q, D = Dq, changed = true;
          }
        for (;;) {
          const QBVIrisCircle q{c.x, c.y, c.radius + 1};
          const int64_t Dq = density(q);
          if (Dq <= D) break;
          c = q, D = Dq, changed = true;
        }
      }
    }
    // Must come before m->rect is replaced below, because c is relative to the old box.
    circles[e] = QBVIrisCircle{c.x + m->rect.left, c.y + m->rect.top, c.radius};
    // New box around the fitted circle with a margin of p.
    const QBVRect nb{c.x - c.radius - p, c.y - c.radius - p, c.x + c.radius + p + 1, c.y + c.radius + p + 1};
    const int32_t nw = nb.right - nb.left, nh = nb.bottom - nb.top, np = qbvAlign4(nw);
    uint8_t *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(np) * nh));
    if (!data) return QBV_ERR_NO_MEMORY;
    MMemSet(data, 0, static_cast<size_t>(np) * nh);
    const QBVRect old{0, 0, w, h};
    const QBVRect I = qbvRectIntersect(&old, &nb);
    // Only the overlap of the old and the new box is copied. The margin and any part of the new
    // box outside the old one stay 0.
    if (I.right > I.left && I.bottom > I.top)
      qbvJImgMemCpy(data + static_cast<ptrdiff_t>(I.top - nb.top) * np + (I.left - nb.left), np,
                    m->data + static_cast<ptrdiff_t>(I.top) * pitch + I.left, pitch, I.right - I.left,
                    I.bottom - I.top);
    MMemFree(pool, m->data);
    m->data = data;
    // nb is relative to the old box, so the new rect is the old origin plus nb.
    m->rect = QBVRect{m->rect.left + nb.left, m->rect.top + nb.top, m->rect.left + nb.right, m->rect.top + nb.bottom};
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Shaping.

void _GetEdgeInfo(QBVEdgeInfo *e, const QBVIrisMask *m) {
  *e = QBVEdgeInfo{};
  const int32_t h = qbvIrisMaskHeight(m);
  if (h < 1 || !m->data) return;
  const int64_t T = Total(m);
  if (T == 0) return;
  // The limits differ: the top row is where more than 1/28 of the mass has passed, the bottom row
  // where more than 1/112 has. For a total of 2800 that is over 100 from above and over 25 from
  // below, so less is cut off at the bottom.
  e->total = T;
  int64_t run = 0;
  e->topRow = 0;
  for (int32_t y = 0; y < h; ++y) {
    run += RowSum(m, y);
    if (run * 28 > T) {
      e->topRow = y;
      break;
    }
  }
  run = 0;
  e->bottomRow = h - 1;
  for (int32_t y = h - 1; y >= 0; --y) {
    run += RowSum(m, y);
    if (run * 112 > T) {
      e->bottomRow = y;
      break;
    }
  }
  if (e->bottomRow < e->topRow) return;
  // With topRow = 10 and bottomRow = 50 the half span is 20: upperOutside covers rows 10 to 29 and
  // lowerOutside rows 30 to 49. The bottom row itself is not counted.
  e->halfSpan = (e->bottomRow - e->topRow) / 2;
  for (int64_t y = e->topRow; y < std::min<int64_t>(e->topRow + e->halfSpan, h); ++y)
    e->upperOutside += OutsideSum(m, static_cast<int32_t>(y));
  for (int64_t y = std::max<int64_t>(e->bottomRow - e->halfSpan, 0); y < e->bottomRow; ++y)
    e->lowerOutside += OutsideSum(m, static_cast<int32_t>(y));
}

void _SmoothEdgeTop(QBVIrisMask *m, int64_t a, int64_t budget, int64_t c) {
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m);
  // The fade runs from row a, where it reaches 0, to row end, where it stops. Without a budget it
  // is c rows long.
  int64_t end = a + c;
  if (budget > 0) {
    int64_t sum = 0;
    // Walks upward from the far end of the span until more than 1/32 of the budget lies outside
    // the circle. The lower that row, the longer the fade: with a = 10 and c = 20, stopping at row
    // 24 gives end = 44 instead of 30.
    for (int64_t y = std::min<int64_t>(a + c, h) - 1; y > a; --y) {
      sum += OutsideSum(m, static_cast<int32_t>(y));
      if (32 * sum > budget) {
        end = y + c;
        break;
      }
    }
  }
  // A span of 0, as an empty mask produces, means no fade, and it would otherwise divide by zero
  // below.
  if (end <= a || h <= 0) return;
  // A radial fade about the bottom centre: 255 at distance h - end, 0 at distance h - a.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = Row(m, y);
    for (int32_t x = 0; x < w; ++x) {
      // Measuring from the bottom centre bends the fade into an arch like an upper lid: at one
      // row, side pixels are farther away and darken more. With h = 60, a = 10 and end = 30,
      // distance 30 is untouched, 40 is capped at 127 and 50 at 0.
      const int64_t dist = Sqrt64(int64_t{h - y} * (h - y) + int64_t{x - w / 2} * (x - w / 2));
      if (dist <= h - end) continue;
      const int64_t cap = std::max<int64_t>(0, ((h - a) - dist) * 255 / (end - a));
      if (row[x] > cap) row[x] = static_cast<uint8_t>(cap);
    }
  }
}

// The mirror of _SmoothEdgeTop, but the arguments come in another order: here the budget precedes
// the row, there it follows. All are int64_t, so a swapped call would still compile.
void _SmoothEdgeBottom(QBVIrisMask *m, int64_t budget, int64_t b, int64_t c) {
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m);
  int64_t start = b - c;
  if (budget > 0) {
    int64_t sum = 0;
    // Walks downward from the inner end of the span. Stopping early lengthens the fade: with b =
    // 50 and c = 20, row 35 gives start = 15 instead of 30. A negative start is allowed and means
    // that even the top row is capped.
    for (int64_t y = std::max<int64_t>(b - c, 0); y < b && y < h; ++y) {
      sum += OutsideSum(m, static_cast<int32_t>(y));
      if (32 * sum >= budget) {
        start = y - c;
        break;
      }
    }
  }
  if (start >= b || h <= 0) return;
  // A radial fade about the top centre: 255 at distance start, 0 at distance b.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = Row(m, y);
    for (int32_t x = 0; x < w; ++x) {
      const int64_t dist = Sqrt64(int64_t{y} * y + int64_t{x - w / 2} * (x - w / 2));
      if (dist <= start) continue;
      const int64_t cap = std::max<int64_t>(0, (b - dist) * 255 / (b - start));
      if (row[x] > cap) row[x] = static_cast<uint8_t>(cap);
    }
  }
}

namespace {

// An end of the outline on one side: the row and squared distance of an outlying point found in
// the scan. The column is filled in later by the outline pass, where the circle's edge crosses
// that row.
struct Extreme {
  int32_t row = 0;
  int64_t d2 = 0;
  int32_t col = 0;
};

}  // namespace

// Clips one mask to its circle and closes its outline (steps 6 to 10 of the shaping).
int32_t _ShapeIrisMask(MMemMgrHandle pool, QBVIrisMask *m, int32_t r) {
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m);
  if (h < 1 || w < 1) return QBV_OK;
  int64_t total = 0, count = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = Row(m, y);
    for (int32_t x = 0; x < w; ++x) total += row[x], count += row[x] != 0;
  }
  // Nothing to outline, and the mean below needs a non-zero count.
  if (count == 0) return QBV_OK;
  const int32_t hw = w / 2, hh = h / 2;
  // The rows where 1/28 of the mass has passed from above and from below. They limit the scan for
  // outlying points and later serve as the top and bottom ends of the closing lines.
  int32_t tt = 0, bb = h - 1;
  int64_t run = 0;
  for (int32_t y = 0; y < h; ++y) {
    run += RowSum(m, y);
    if (run * 28 >= total) {
      tt = y;
      break;
    }
  }
  run = 0;
  for (int32_t y = h - 1; y >= 0; --y) {
    run += RowSum(m, y);
    if (run * 28 >= total) {
      bb = y;
      break;
    }
  }
  // The mean is taken over non-zero bytes, so it is at least 1. A pixel counts as iris from the
  // mean or from 64, whichever is lower: a mean of 150 gives 64, a mean of 40 gives 40. far2 is
  // 10/16 of r squared, a distance of about 0.79 r.
  const int32_t mean = static_cast<int32_t>(total / count), thr = std::min(mean, 64);
  const int64_t r2 = int64_t{r} * r, far2 = (10 * r2) >> 4;
  Extreme tl, bl, tr, br;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = Row(m, y);
    for (int32_t x = 0; x < w; ++x) {
      const int64_t d2 = int64_t{x - hw} * (x - hw) + int64_t{y - hh} * (y - hh);
      if (d2 > r2) {
        row[x] = 0;
        continue;
      }
      if (row[x] < thr || y < tt || y > bb) continue;
      // The scan runs downward. The top point is replaced only if 7/8 of the new squared distance
      // still exceeds the stored one, so it stays high unless a later point is clearly farther
      // out: 280 stands against 320 but yields to 328. The bottom point takes any point at least
      // as far, or any beyond far2, and so ends up low.
      const int64_t q = (7 * d2) / 8;
      Extreme &top = x < hw ? tl : tr, &bottom = x < hw ? bl : br;
      if (top.d2 < q) top.row = y, top.d2 = d2;
      if (bottom.d2 <= d2 || d2 > far2) bottom.row = y, bottom.d2 = d2;
    }
  }
  // A side without a point far enough out collapses to one point.
  for (auto side : {std::pair<Extreme *, Extreme *>{&tl, &bl}, std::pair<Extreme *, Extreme *>{&tr, &br}})
    if (side.first->d2 <= far2 || side.second->d2 <= far2) {
      if (side.second->d2 > side.first->d2)
        side.first->row = side.second->row;
      else
        side.second->row = side.first->row;
    }
  // Outline pass: the boundaries between each side's top and bottom rows take the mean and are
  // carried toward the centre above the middle row and outward below it.
  const uint8_t mv = static_cast<uint8_t>(std::min(mean, 255));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = Row(m, y);
    int32_t left = -1, right = -1;
    // Finds the first and last column of the circle in this row. Rows that miss the circle are
    // skipped.
    for (int32_t x = 0; x < w; ++x)
      if (int64_t{x - hw} * (x - hw) + int64_t{y - hh} * (y - hh) <= r2) {
        if (left < 0) left = x;
        right = x;
      }
    if (left < 0) continue;
    const uint8_t *above = y > 0 ? Row(m, y - 1) : nullptr;
    if (y >= tl.row && y <= bl.row) {
      row[left] = mv;
      if (y == tl.row) tl.col = left;
      if (y == bl.row) bl.col = left;
      if (y != tl.row && above) {
        // Keeps the outline connected where the circle's edge moves by several columns between
        // rows. Above the middle it widens: with the edge at 12 in the row above and at 9 here,
        // columns 10 and 11 are painted and the run stops at 12, where the pixel above already
        // holds the mean. Below the middle the edge moves inward, so the run goes the other way.
        // This relies on rows being handled top down.
        if (y <= hh) {
          for (int32_t x = left + 1; x <= hw && above[x] < mean; ++x) row[x] = mv;
        } else {
          for (int32_t x = left - 1; x >= 0 && above[x] < mean; --x) row[x] = mv;
        }
      }
    }
    if (y >= tr.row && y <= br.row) {
      row[right] = mv;
      if (y == tr.row) tr.col = right;
      if (y == br.row) br.col = right;
      if (y != tr.row && above) {
        if (y <= hh) {
          for (int32_t x = right - 1; x >= hw && above[x] < mean; --x) row[x] = mv;
        } else {
          for (int32_t x = right + 1; x < w && above[x] < mean; ++x) row[x] = mv;
        }
      }
    }
  }
  const int32_t pitch = qbvIrisMaskPitch(m);
  // Joins both side outlines to the top and bottom centre points, giving the fill a closed shape.
  // The columns used here are valid only after the outline pass.
  qbvDrawLineInGray(m->data, pitch, w, h, QBVPoint{tl.col, tl.row}, QBVPoint{hw, tt}, mv, 0);
  qbvDrawLineInGray(m->data, pitch, w, h, QBVPoint{tr.col, tr.row}, QBVPoint{hw, tt}, mv, 0);
  qbvDrawLineInGray(m->data, pitch, w, h, QBVPoint{bl.col, bl.row}, QBVPoint{hw, bb}, mv, 0);
  qbvDrawLineInGray(m->data, pitch, w, h, QBVPoint{br.col, br.row}, QBVPoint{hw, bb}, mv, 0);
  // Outline pixels hold exactly the mean, so a less-than test against the mean does not match
  // them, while darker pixels do.
  return qbvFillHollowInGray(pool, m->data, pitch, w, h, qbvfunIsLess, mean, mv);
}

int32_t PostProcessMask(MMemMgrHandle pool, const QBVIrisCircle *circles, QBVIrisMask *masks) {
  QBVEdgeInfo e[2];
  // Both masks are measured before any fade, since the fades change the sums these decisions rest
  // on.
  _GetEdgeInfo(&e[0], &masks[0]);
  _GetEdgeInfo(&e[1], &masks[1]);
  // The sums are pooled so that both eyes take the same branch and get the same kind of fade,
  // while rows and spans remain each eye's own. For a pooled total of 102400, more than 800
  // outside bytes in the upper half selects the long fade and 100 or fewer the short one; between
  // these, the position of the top rows decides.
  const int64_t totals = e[0].total + e[1].total;
  const int64_t upper = e[0].upperOutside + e[1].upperOutside, lower = e[0].lowerOutside + e[1].lowerOutside;
  for (int i = 0; i < 2; ++i) {
    const int32_t h = qbvIrisMaskHeight(&masks[i]);
    if (upper * 128 > totals)
      _SmoothEdgeTop(&masks[i], e[i].topRow, e[i].upperOutside, e[i].halfSpan);
    else if (upper * 1024 <= totals || 8 * (e[0].topRow + e[1].topRow) < 5 * (e[0].halfSpan + e[1].halfSpan))
      _SmoothEdgeTop(&masks[i], std::max<int64_t>(e[i].topRow - h / 16, 0), 0, e[i].halfSpan / 4);
    else
      _SmoothEdgeTop(&masks[i], e[i].topRow, 0, e[i].halfSpan);
  }
  for (int i = 0; i < 2; ++i) {
    const int32_t h = qbvIrisMaskHeight(&masks[i]);
    // At the bottom there are two cases: up to 1/24 of the total outside the circle gets the short
    // fade, shifted h/16 down but not past the mask; more gets the budgeted one.
    if (lower * 24 <= totals)
      _SmoothEdgeBottom(&masks[i], 0, std::min<int64_t>(h, h / 16 + e[i].bottomRow), e[i].halfSpan / 4);
    else
      _SmoothEdgeBottom(&masks[i], e[i].lowerOutside, e[i].bottomRow, e[i].halfSpan);
  }
  // The smoothing block grows with the iris: radii of 40 and 40 give q = 3 and a block of 6, with
  // 16 as the limit. Smoothing comes after shaping because shaping leaves hard edges at the circle
  // and the outline.
  const int32_t q = (circles[0].radius + circles[1].radius) / 32 + 1;
  const int32_t block = q > 8 ? 16 : 2 * q;
  for (int i = 0; i < 2; ++i) {
    QBVIrisMask *m = &masks[i];
    int32_t rc = _ShapeIrisMask(pool, m, circles[i].radius);
    if (rc != QBV_OK) return rc;
    const int32_t pitch = qbvIrisMaskPitch(m);
    rc = qbvSmoothBlock(pool, m->data, pitch, QBV_SAMPLE_U8, m->data, pitch, QBV_SAMPLE_U8, qbvIrisMaskWidth(m),
                        qbvIrisMaskHeight(m), block);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// The visible iris.

namespace {

// The eye opening at mask point (x, y): the eye data's eye area mask, 255 inside its rect when it
// has none, 0 outside the rect.
int32_t Opening(const QBVEyeData *eye, int32_t x, int32_t y) {
  const int32_t w = eye->rect.right - eye->rect.left;
  // Testing the rect first lets CoverOne ask for neighbours beyond the eye without reading outside
  // the mask.
  if (x < eye->rect.left || x >= eye->rect.right || y < eye->rect.top || y >= eye->rect.bottom) return 0;
  if (!eye->mask) return 255;
  return eye->mask[static_cast<ptrdiff_t>(y - eye->rect.top) * qbvAlign4(w) + (x - eye->rect.left)];
}

// Replaces a mask by a feathered disc cut to the eye opening; the old mask bytes play no part in
// the result. p must be at least 1, because the fade divides by it.
int32_t CoverOne(MMemMgrHandle pool, const QBVEyeData *eye, const QBVIrisCircle *c, int32_t p, QBVIrisMask *m) {
  const int32_t r = std::max(c->radius, 0);
  const QBVRect rect{c->x - r - p, c->y - r - p, c->x + r + p + 1, c->y + r + p + 1};
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top, pitch = qbvAlign4(w);
  uint8_t *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!data) return QBV_ERR_NO_MEMORY;
  MMemSet(data, 0, static_cast<size_t>(pitch) * h);
  // Distances in 1/16 pixel: full to r, 0 from r + p on.
  const int64_t full = 16 * int64_t{r}, span = 16 * int64_t{p};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t mx = rect.left + x, my = rect.top + y;
      const int32_t o = Opening(eye, mx, my);
      if (o == 0) continue;
      // Feathered inside only: a point of the opening takes at most the mean of its 3 x 3
      // neighbourhood, so the fade never leaves the opening.
      int32_t around = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) around += Opening(eye, mx + dx, my + dy);
      // At a straight lid edge with three of nine neighbours closed, the mean is 6 * 255 / 9 =
      // 170, so a fully open pixel drops to 170. A closed pixel was already skipped and stays 0.
      const int32_t of = std::min(o, around / 9);
      const int64_t dx = x - (r + p), dy = y - (r + p);
      // Shifting by 8 under the root multiplies the distance by 16. With r = 20 and p = 2, a pixel
      // 21 away has d16 = 336 against full = 320 and span = 32, so the disc gives 127.
      const int64_t d16 = Sqrt64((dx * dx + dy * dy) << 8);
      const int64_t disc = d16 <= full ? 255 : std::max<int64_t>(0, 255 * (full + span - d16) / span);
      data[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(disc * of / 255);
    }
  // The old buffer goes only after the new one is complete, so a failed allocation leaves the mask
  // as it was.
  if (m->data) MMemFree(pool, m->data);
  m->data = data;
  m->rect = rect;
  return QBV_OK;
}

}  // namespace

int32_t qbvCoverBothIris(MMemMgrHandle pool, const QBVEyeData *eyes, const QBVIrisCircle *circles, QBVIrisMask *masks) {
  // The lower limit of 1 matters for negative radii, where the formula could give 0 or less and
  // CoverOne would divide by it.
  const int32_t p = std::clamp((circles[0].radius + circles[1].radius) / 32 + 1, 1, 8);
  for (int e = 0; e < 2; ++e) {
    const int32_t rc = CoverOne(pool, &eyes[e], &circles[e], p, &masks[e]);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Eye white.

namespace {

int32_t LumWhiteOne(const QBVImage *image, const QBVIrisMask *m, const QBVIrisFrame *frame) {
  const int32_t w = qbvIrisMaskWidth(m), h = qbvIrisMaskHeight(m), pitch = qbvIrisMaskPitch(m);
  // 100 is the neutral answer when nothing can be measured: no mask, a band of no rows, or no
  // usable pixel.
  if (!m->data || h < 1) return 100;
  const int64_t T = Total(m);
  // Restricts the measurement to the rows between the points where 1/28 of the mass has passed
  // from either end, so lid rows above and below the iris count less.
  int32_t top = h, bottom = 0;
  int64_t run = 0;
  for (int32_t y = 0; y < h; ++y) {
    run += RowSum(m, y);
    if (run * 28 >= T) {
      top = y;
      break;
    }
  }
  run = 0;
  for (int32_t y = h - 1; y >= 0; --y) {
    run += RowSum(m, y);
    if (run * 28 >= T) {
      bottom = y;
      break;
    }
  }
  if (top >= bottom) return 100;
  int64_t sum = 0, weight = 0;
  // The band reaches half a mask width beyond each side, where the eye white lies. Columns outside
  // the mask read as 0 and get the full weight of 64, a mask byte of 48 gets 16, and anything
  // above 63 is iris and is skipped.
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = -(w / 2); x < w + w / 2; ++x) {
      const int32_t mb = x >= 0 && x < w ? m->data[static_cast<ptrdiff_t>(y) * pitch + x] : 0;
      if (mb > 63) continue;
      const QBVPoint p = Pos_Mask2Img(m->rect.left + x, m->rect.top + y, frame);
      // Points off the image are dropped instead of clamped, so border pixels are not counted
      // repeatedly.
      if (p.x < 0 || p.y < 0 || p.x >= image->width || p.y >= image->height) continue;
      sum += int64_t{64 - mb} * *qbvIrisLuma(image, p.x, p.y);
      weight += 64 - mb;
    }
  return weight < 1 ? 100 : static_cast<int32_t>(sum / weight);
}

}  // namespace

int32_t ComputeLumWhiteBoth(const QBVImage *image, const QBVIrisMask *masks, const QBVIrisFrame *frame) {
  // The measurement reads luma directly through a pointer, so layouts without that access get a
  // fixed 200. An eye that could not be measured enters the average below as 100.
  if (!qbvIrisFastLayout(image->format)) return 200;
  return (LumWhiteOne(image, &masks[0], frame) + LumWhiteOne(image, &masks[1], frame)) / 2;
}

// ---------------------------------------------------------------------------------------------
// Public operations.

extern "C" {

QBV_Result QBV_IrisMaskDetect(QBVHandle *h, QBVIrisMask *out_first, QBVIrisMask *out_second) {
  if (!h) return QBV_ERR_PARAM;
  int32_t rc = QBV_IrisDetect(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  // Masks already on the handle, built earlier or set through QBV_SetInputIrisMask, are returned
  // without being rebuilt.
  if (!h->irisMasks) {
    if (!h->irisCircles || !h->eyeData) return QBV_ERR_NOT_SET;
    QBVIrisMask *pair = static_cast<QBVIrisMask *>(MMemAlloc(h->pool, 2 * sizeof(QBVIrisMask)));
    if (!pair) return QBV_ERR_NO_MEMORY;
    // Zeroed so that, if creation fails halfway, the release below sees null data for a mask that
    // was not built.
    MMemSet(pair, 0, 2 * sizeof(QBVIrisMask));
    QBVIrisCircle work[2];
    // The mask steps need circles in mask coordinates. They work on this copy, so the circles on
    // the handle keep their own coordinates.
    qbvIrisCirclesToMask(h->irisCircles, work, &h->irisFrame);
    if ((rc = CreateBothIrisMask(h->pool, h->image, h->eyeData, work, pair, &h->irisFrame)) != QBV_OK) {
      ReleaseBothIrisMask(h->pool, pair);
      MMemFree(h->pool, pair);
      return rc;
    }
    // From here the handle owns the pair, so the error returns below free nothing.
    h->irisMasks = pair;
    if ((rc = PostProcessMask(h->pool, work, pair)) != QBV_OK) return rc;
    if ((rc = qbvCoverBothIris(h->pool, h->eyeData, work, pair)) != QBV_OK) return rc;
  }
  QBVIrisMask *out[2] = {out_first, out_second};
  for (int i = 0; i < 2; ++i)
    if (out[i]) {
      // The caller gets a pointer into the handle's own buffer, not a copy. It must not free it,
      // and it becomes invalid once QBV_SetInputIrisMask replaces the masks. Either output may be
      // null.
      out[i]->data = h->irisMasks[i].data;
      out[i]->rect = h->irisMasks[i].rect;
    }
  return QBV_OK;
}

QBV_Result QBV_SetInputIrisMask(QBVHandle *h, const QBVIrisMask *first, const QBVIrisMask *second) {
  if (!h || !first || !second) return QBV_ERR_PARAM;
  const QBVIrisMask *in[2] = {first, second};
  // The caller's rectangles are checked: a mask of at least one pixel and at most 16 M bytes.
  for (const QBVIrisMask *m : in) {
    // Widened before subtracting, so edges near opposite ends of the int32_t range do not overflow
    // the difference. Both masks are checked before the handle is touched, so a bad second mask
    // leaves the first unchanged.
    const int64_t w = int64_t{m->rect.right} - m->rect.left, ht = int64_t{m->rect.bottom} - m->rect.top;
    if (!m->data || w < 1 || ht < 1 || ((w + 3) & ~int64_t{3}) * ht > (int64_t{1} << 24)) return QBV_ERR_PARAM;
  }
  if (!h->irisMasks) {
    h->irisMasks = static_cast<QBVIrisMask *>(MMemAlloc(h->pool, 2 * sizeof(QBVIrisMask)));
    if (!h->irisMasks) return QBV_ERR_NO_MEMORY;
    MMemSet(h->irisMasks, 0, 2 * sizeof(QBVIrisMask));
  }
  for (int i = 0; i < 2; ++i) {
    QBVIrisMask *m = &h->irisMasks[i];
    if (m->data) MMemFree(h->pool, m->data);
    m->data = nullptr;
    m->colorIris = in[i]->colorIris;
    // The rect has to be set before the size is computed, because the pitch and height helpers
    // read it.
    m->rect = in[i]->rect;
    const size_t bytes = static_cast<size_t>(qbvIrisMaskPitch(m)) * qbvIrisMaskHeight(m);
    m->data = static_cast<uint8_t *>(MMemAlloc(h->pool, bytes));
    if (!m->data) {
      // A mask without data must not keep a size, or later code would walk rows that do not exist.
      m->rect = QBVRect{};
      return QBV_ERR_NO_MEMORY;
    }
    // Copies whole rows with their padding, so the caller's rows must be padded to 4 bytes as
    // well: a mask 5 wide needs 8 bytes per row.
    MMemCpy(m->data, in[i]->data, bytes);
  }
  return QBV_OK;
}

}  // extern "C"
