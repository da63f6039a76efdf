/*
 * Splits pixels into classes by colour, or by a grey threshold, and writes one byte a pixel. The
 * exported functions check their arguments; most then call shared helpers that take the region as
 * a predicate or an optional mask. The k-means loops seed the classes, then assign pixels to the
 * nearest mean and recompute the means until little changes or the pass cap is reached. The
 * threshold functions build a histogram, pick the best-scoring split and then write the output. No
 * state outlives a call, and scratch memory goes back to the caller's pool before returning.
 */
#include "qxr_kmeans.h"

#include <stdlib.h>

#include "fixmath.h"
#include "qxr_colour.h"

namespace {

// Offsets are formed in 64 bits, so y * stride cannot overflow on large images.
const uint8_t *pix(const QXRRawImage *img, int32_t x, int32_t y) {
  return img->data + int64_t{y} * img->stride + int64_t{x} * img->channels;
}
uint8_t *mbyte(QXRRawImage *m, int32_t x, int32_t y) { return m->data + int64_t{y} * m->stride + x; }
uint8_t mget(const QXRRawImage *m, int32_t x, int32_t y) { return m->data[int64_t{y} * m->stride + x]; }

bool colour_ok(const QXRRawImage *img) { return img && img->data && img->channels >= 3 && img->depth == 8; }
// The mask may be larger than the image; both are addressed by the same x and y from the top left
// corner.
bool mask_ok(const QXRRawImage *m, const QXRRawImage *img) {
  return m && m->data && m->width >= img->width && m->height >= img->height;
}

// Pixel count and sums of the first three samples. Keeping sums rather than means lets a caller
// subtract one class from the total to get the other without a second scan.
struct Sums {
  int64_t n = 0, s[3] = {0, 0, 0};
  void add(const uint8_t *p) {
    ++n;
    for (int c = 0; c < 3; ++c) s[c] += p[c];
  }
  // Truncating division; n must be above 0, which callers check first.
  void mean(int32_t m[3]) const {
    for (int c = 0; c < 3; ++c) m[c] = static_cast<int32_t>(s[c] / n);
  }
};

// With samples and means in 0..255 the result is at most 3 * 255 * 255 = 195075, well inside 32
// bits.
int32_t dist2(const uint8_t *p, const int32_t m[3]) {
  int32_t d = 0;
  for (int c = 0; c < 3; ++c) d += (p[c] - m[c]) * (p[c] - m[c]);
  return d;
}

// Two-class k-means; `in` selects the pixels taken (all, or the region's 255 pixels).
template <typename In>
int32_t kmeans2(const QXRRawImage *img, QXRRawImage *cls, In in, bool local) {
  const int32_t w = img->width, h = img->height;
  // The total stays fixed for the whole run; the background sums are derived from it in each
  // update.
  Sums total;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (in(x, y)) total.add(pix(img, x, y));
  // The local form clears the whole buffer, the other just the w bytes of each image row, leaving
  // the rest of a larger mask alone. Either way this comes before the early -2 below.
  if (local)
    MMemSet(cls->data, 0, static_cast<size_t>(cls->size));
  else
    for (int32_t y = 0; y < h; ++y) MMemSet(mbyte(cls, 0, y), 0, static_cast<size_t>(w));
  // The seed block is the middle third both ways: 9 rows give 3 to 5. One row gives h3 = H3 = 0,
  // so there is no block.
  const int32_t h3 = h / 3, H3 = 2 * h / 3, w3 = w / 3, W3 = 2 * w / 3;
  if (H3 <= h3) return -2;
  Sums block;
  for (int32_t y = h3; y < H3; ++y)
    for (int32_t x = w3; x < W3; ++x)
      if (in(x, y)) {
        *mbyte(cls, x, y) = 255;
        block.add(pix(img, x, y));
      }
  // Both classes need a pixel, or one of the two means below would divide by zero.
  if (block.n == 0 || block.n == total.n) return -2;
  int32_t fg[3], bg[3];
  block.mean(fg);
  Sums rest = total;
  for (int c = 0; c < 3; ++c) rest.s[c] -= block.s[c];
  rest.n -= block.n;
  rest.mean(bg);
  int32_t c_prev = 0, a_prev = 0;
  for (int pass = 0; pass < QXR_KMEANS_MAX_PASSES; ++pass) {
    int32_t changes = 0;
    Sums f;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (!in(x, y)) continue;
        const uint8_t *p = pix(img, x, y);
        uint8_t *m = mbyte(cls, x, y);
        // Negative means nearer to the foreground. A tie, d = 0, leaves the pixel in its class, so
        // an image of one colour causes no changes.
        const int32_t d = dist2(p, fg) - dist2(p, bg);
        if (*m == 0 && d < 0) *m = 255, ++changes;
        else if (*m == 255 && d >= 1) *m = 0, ++changes;
        // Added after the decision, so f holds the new foreground.
        if (*m == 255) f.add(p);
      }
    // The stop rule looks at how far the average of this and the previous change count moved, not
    // at the count itself. Six changes in the first pass give a = 3 against 0 and stop there. A
    // steady 100 a pass gives 50, 100, 100 and stops in the third pass.
    const int32_t a = (c_prev + changes) >> 1;
    if (abs(a - a_prev) < 5) return local ? 0 : (a_prev < a ? -1 : 0);
    a_prev = a, c_prev = changes;
    // If one class has become empty or taken all pixels, both means stay as they were, which
    // avoids a division by zero.
    if (f.n > 0 && f.n < total.n) {
      f.mean(fg);
      Sums b = total;
      for (int c = 0; c < 3; ++c) b.s[c] -= f.s[c];
      b.n -= f.n;
      b.mean(bg);
    }
  }
  return -1;
}

// Grey-level quantile classes: centres of K classes from the histogram's boundaries.
int32_t initial(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region, int32_t k, QXRCentre *centres) {
  // Each allocation is tried after the one before succeeded, so a failure anywhere ends in a null
  // grey and rc -1. The release code at the end runs on all these paths.
  auto *hist = static_cast<uint32_t *>(MMemAlloc(pool, 256 * sizeof(uint32_t)));
  auto *bounds = hist ? static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(k))) : nullptr;
  auto *sums = bounds ? static_cast<int64_t *>(MMemAlloc(pool, sizeof(int64_t) * 4 * static_cast<size_t>(k))) : nullptr;
  QXRRawImage *grey = sums ? qfvideomskd_CreateImg(pool, img->width, img->height, 8, 1) : nullptr;
  int32_t rc = grey ? 0 : -1;
  if (rc == 0) {
    qfvideomskd_RGB2Grey(img, grey);
    rc = region ? qfvideomskd_Histgram_Grey_Local(pool, img, region, hist) : qfvideomskd_Histgram_Grey(pool, img, hist);
  }
  if (rc == 0) {
    int64_t total = 0;
    for (int g = 0; g < 256; ++g) total += hist[g];
    // level and running carry over from one boundary to the next, so a level is counted once and
    // the boundaries found rise strictly.
    int32_t level = 0;
    int64_t running = 0;
    for (int32_t j = 0; j + 1 < k; ++j) {
      // With 100 pixels on levels 0 to 99 and k = 3 the targets are 33 and 66, reached at levels
      // 32 and 65. An empty region makes all targets 0, which are met at once.
      const int64_t target = (j + 1) * total / k;
      bounds[j] = 256;  // no grey value reaches a boundary past the last level
      while (level <= 255) {
        running += hist[level];
        if (running >= target) {
          bounds[j] = level++;
          break;
        }
        ++level;
      }
    }
    MMemSet(sums, 0, sizeof(int64_t) * 4 * static_cast<size_t>(k));
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        if (region && mget(region, x, y) != 255) continue;
        const int32_t g = mget(grey, x, y);
        int32_t cl = 0;
        // Boundaries do not fall, so the last one reached decides. A boundary level belongs to the
        // class above it: with boundaries 32 and 65, grey 32 is in class 1.
        for (int32_t j = 0; j + 1 < k; ++j)
          if (g >= bounds[j]) cl = j + 1;
        const uint8_t *p = pix(img, x, y);
        int64_t *s = sums + 4 * cl;
        s[0] += p[0], s[1] += p[1], s[2] += p[2], ++s[3];
      }
    for (int32_t j = 0; j < k; ++j) {
      const int64_t *s = sums + 4 * j;
      // A class without pixels gets the centre 0, 0, 0.
      for (int c = 0; c < 3; ++c) centres[j].c[c] = s[3] ? static_cast<int32_t>(s[c] / s[3]) : 0;
    }
  }
  qfvideomskd_ReleaseImg(pool, &grey);
  MMemFree(pool, sums);
  MMemFree(pool, bounds);
  MMemFree(pool, hist);
  return rc;
}

// Refines the quantile centres in place. Reaching the pass cap is not reported: rc stays 0 and the
// labels of the last pass stand.
int32_t kmeans_k(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region, int32_t k, QXRRawImage *labels) {
  auto *centres = static_cast<QXRCentre *>(MMemAlloc(pool, sizeof(QXRCentre) * static_cast<size_t>(k)));
  auto *sums = centres ? static_cast<int64_t *>(MMemAlloc(pool, sizeof(int64_t) * 4 * static_cast<size_t>(k))) : nullptr;
  int32_t rc = sums ? initial(pool, img, region, k, centres) : -1;
  int64_t e_prev = 0;
  for (int pass = 0; rc == 0 && pass < QXR_KMEANS_MAX_PASSES; ++pass) {
    MMemSet(sums, 0, sizeof(int64_t) * 4 * static_cast<size_t>(k));
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        if (region && mget(region, x, y) <= 254) continue;
        const uint8_t *p = pix(img, x, y);
        // The start value is above the largest possible distance, 195075, so some centre is always
        // taken. The strict comparison gives ties to the lowest index.
        int32_t best = 10000000, cl = 0;
        for (int32_t j = 0; j < k; ++j) {
          const int32_t d = dist2(p, centres[j].c);
          if (d < best) best = d, cl = j;
        }
        // The index has to fit a byte, which is why callers limit k to 256. Pixels outside the
        // region keep whatever label they had.
        labels->data[int64_t{y} * labels->stride + int64_t{x} * labels->channels] = static_cast<uint8_t>(cl);
        int64_t *s = sums + 4 * cl;
        s[0] += p[0], s[1] += p[1], s[2] += p[2], ++s[3];
      }
    for (int32_t j = 0; j < k; ++j) {
      const int64_t *s = sums + 4 * j;
      // An empty class keeps its old centre and can win pixels again in a later pass.
      if (s[3])
        for (int c = 0; c < 3; ++c) centres[j].c[c] = static_cast<int32_t>(s[c] / s[3]);
    }
    // The error in 64 bits: a 32-bit sum would overflow on large images.
    int64_t e = 0;
    // The error is measured against the centres just updated, so it needs its own scan after the
    // assignment.
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        if (region && mget(region, x, y) <= 254) continue;
        const int32_t cl = labels->data[int64_t{y} * labels->stride + int64_t{x} * labels->channels];
        e += dist2(pix(img, x, y), centres[cl].c);
      }
    // e_prev starts at 0, so a first error of at most 99, as on a constant image, ends the loop
    // after one pass.
    if (llabs(e - e_prev) <= 99) break;
    e_prev = e;
  }
  MMemFree(pool, sums);
  MMemFree(pool, centres);
  return rc;
}

// The Otsu level over the masked pixels `in` selects; -2 when there are none.
template <typename In>
int32_t otsu(MMemMgrHandle pool, const QXRRawImage *grey, int32_t x0, int32_t y0, int32_t x1, int32_t y1, In in,
             int32_t *level_out, int32_t *best_out) {
  // One block holds three tables of 256 entries, so there is a single allocation to check and
  // free.
  auto *t = static_cast<int64_t *>(MMemAlloc(pool, sizeof(int64_t) * 256 * 3));
  if (!t) return -1;
  int64_t *hist = t, *w0 = t + 256, *s0 = t + 512;
  MMemSet(t, 0, sizeof(int64_t) * 256 * 3);
  int64_t n = 0, s = 0;
  // Both ends of the rectangle are included.
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      if (in(x, y)) {
        const uint8_t g = mget(grey, x, y);
        ++hist[g], ++n, s += g;
      }
  if (n == 0) {
    MMemFree(pool, t);
    return -2;
  }
  int64_t cw = 0, cs = 0;
  // Running totals: w0[g] counts the pixels with grey up to g and s0[g] sums their greys, so each
  // split below costs no rescan.
  for (int g = 0; g < 256; ++g) cw += hist[g], cs += int64_t{g} * hist[g], w0[g] = cw, s0[g] = cs;
  const float inv = static_cast<float>(1.0 / static_cast<double>(n));
  int32_t best = 0, level = -1;
  int64_t m0 = 0, m1 = 0;
  // k separates greys below k from those at or above it.
  for (int32_t k = 1; k < 256; ++k) {
    const int64_t a = w0[k - 1], b = n - a;
    const float q = static_cast<float>(a) * inv;
    // Means are whole numbers. An empty side keeps its previous mean instead of dividing by zero.
    if (a > 0) m0 = s0[k - 1] / a;
    if (b > 0) m1 = (s - s0[k - 1]) / b;
    const auto d = static_cast<float>(m0 - m1);
    const float score = q * (1.0f - q) * d * d;
    // Half the pixels at 70 and half at 84 score 0.25 * 14 * 14 = 49 from k = 71 on; equal scores
    // do not replace it, so 71 stays. best holds the whole part alone, so a repeated score with a
    // fraction does replace the earlier split.
    if (score > static_cast<float>(best)) {
      best = static_cast<int32_t>(score);
      // A split whose means differ by 5 or less can raise best but not set the level, so level may
      // still be -1 at the end.
      if (llabs(m0 - m1) > 5) level = k;
    }
  }
  MMemFree(pool, t);
  *level_out = level;
  *best_out = best;
  return 0;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_Kmeans(const QXRRawImage *img, QXRRawImage *cls) {
  if (!colour_ok(img) || !mask_ok(cls, img)) return -3;
  return kmeans2(img, cls, [](int32_t, int32_t) { return true; }, false);
}

int32_t qfvideomskd_Kmeans_local(const QXRRawImage *img, const QXRRawImage *region, QXRRawImage *cls) {
  if (!colour_ok(img) || !mask_ok(cls, img) || !mask_ok(region, img)) return -3;
  // The last argument makes kmeans2 clear the whole class mask and return 0 on convergence even
  // when the averaged change count rose.
  return kmeans2(img, cls, [&](int32_t x, int32_t y) { return mget(region, x, y) == 255; }, true);
}

// Works through the row pointers, hence the extra checks on rows.
int32_t qfvideomskd_Kmeans3(const QXRRawImage *img, QXRRawImage *cls) {
  if (!colour_ok(img) || !mask_ok(cls, img) || !img->rows || !cls->rows) return -3;
  const int32_t w = img->width, h = img->height;
  const int32_t h3 = h / 3, H3 = 2 * h / 3, w3 = w / 3, W3 = 2 * w / 3;
  // On a 9 by 9 image rows 0 to 2 become 128, the 3 by 3 centre 255 and all else 0.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) cls->rows[y][x] = (y < h3 && h >= 3) ? 128 : 0;
  for (int32_t y = h3; y < H3; ++y)
    for (int32_t x = w3; x < W3; ++x) cls->rows[y][x] = 255;
  // The order must match the class index chosen in update, since means[k] belongs to kClass[k].
  static const uint8_t kClass[3] = {255, 128, 0};
  int32_t means[3][3] = {};
  auto update = [&]() {
    Sums s[3];
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = cls->rows[y][x];
        s[v == 255 ? 0 : v == 128 ? 1 : 2].add(img->rows[y] + int64_t{x} * img->channels);
      }
    // A class without pixels keeps its last mean (0 at the seed).
    for (int k = 0; k < 3; ++k)
      if (s[k].n) s[k].mean(means[k]);
  };
  update();
  for (int pass = 0; pass < QXR_KMEANS_MAX_PASSES; ++pass) {
    int32_t changes = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *p = img->rows[y] + int64_t{x} * img->channels;
        uint32_t d[3];
        for (int k = 0; k < 3; ++k) d[k] = LSQRT(static_cast<uint32_t>(dist2(p, means[k])));
        // A pixel moves if one mean is strictly nearer than both others; a tie for the nearest
        // leaves its class unchanged.
        for (int k = 0; k < 3; ++k)
          if (d[k] < d[(k + 1) % 3] && d[k] < d[(k + 2) % 3] && cls->rows[y][x] != kClass[k]) {
            cls->rows[y][x] = kClass[k];
            ++changes;
          }
      }
    if (changes < 5) return 0;
    update();
  }
  return -1;
}

int32_t qfvideomskd_KmeansInitial(MMemMgrHandle pool, const QXRRawImage *img, int32_t k, QXRCentre *centres) {
  if (!colour_ok(img) || !centres || k < 1) return -3;
  return initial(pool, img, nullptr, k, centres);
}

int32_t qfvideomskd_KmeansInitial_local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region,
                                        int32_t k, QXRCentre *centres) {
  if (!colour_ok(img) || !centres || !mask_ok(region, img) || k < 1) return -3;
  return initial(pool, img, region, k, centres);
}

int32_t qfvideomskd_KmeansNew(MMemMgrHandle pool, const QXRRawImage *img, int32_t k, QXRRawImage *labels) {
  // Labels are bytes, so at most 256 classes fit.
  if (!colour_ok(img) || img->channels != 3 || !mask_ok(labels, img) || k < 2 || k > 256) return -3;
  return kmeans_k(pool, img, nullptr, k, labels);
}

int32_t qfvideomskd_kmeansNew_local(MMemMgrHandle pool, const QXRRawImage *img, const QXRRawImage *region, int32_t k,
                                    QXRRawImage *labels) {
  if (!colour_ok(img) || img->channels != 3 || !mask_ok(labels, img) || !mask_ok(region, img) || k < 2 || k > 256)
    return -3;
  return kmeans_k(pool, img, region, k, labels);
}

int32_t qfvideomskd_Otsu_Local(MMemMgrHandle pool, const QXRRawImage *grey, const QXRRawImage *mask, QXRRawImage *out,
                               int32_t *best) {
  if (!grey || !mask || !out || !grey->data || !mask_ok(mask, grey) || !mask_ok(out, grey)) return -3;
  if (grey->height < 1) return -2;
  int32_t level = -1, score = 0;
  auto in = [&](int32_t x, int32_t y) { return mget(mask, x, y) > 254; };
  // A result of 0 with level still -1 is a success: the loop below then sets all masked pixels to
  // 255 and -1 is returned. Without memory -1 is returned too, but out and best stay untouched.
  const int32_t rc = otsu(pool, grey, 0, 0, grey->width - 1, grey->height - 1, in, &level, &score);
  if (rc) return rc;
  if (best) *best = score;
  for (int32_t y = 0; y < grey->height; ++y)
    for (int32_t x = 0; x < grey->width; ++x) *mbyte(out, x, y) = in(x, y) && mget(grey, x, y) > level ? 255 : 0;
  return level;
}

int32_t qfvideomskd_Otsu_Local_Rect(MMemMgrHandle pool, const QXRRawImage *grey, const QXRRawImage *mask,
                                    const QXRRect *r, int32_t flag, QXRRawImage *out, int32_t *best) {
  if (!grey || !mask || !out || !r || !grey->data || !mask_ok(mask, grey) || !mask_ok(out, grey)) return -2;
  // right and bottom must stay short of the last column and row: a width of 20 allows right up to
  // 18. A left beyond right selects no pixel and ends in -2 from otsu.
  if (r->left < 0 || r->top < 0 || r->right >= grey->width - 1 || r->bottom >= grey->height - 1 || r->top > r->bottom)
    return -2;
  int32_t level = -1, score = 0;
  auto in = [&](int32_t x, int32_t y) { return mget(mask, x, y) > 254; };
  const int32_t rc = otsu(pool, grey, r->left, r->top, r->right, r->bottom, in, &level, &score);
  if (rc) return rc;
  if (best) *best = score;
  // A score of 200 needs means at least 28 apart, as q * (1 - q) is at most 0.25, so past this
  // point level was set by a real split.
  if (score < 200) return level;
  // Moves greys just under the split to the upper part: level 23 becomes 15, so 22 counts as above
  // and 10 as below.
  const int32_t low = level - 8;
  int64_t un = 0, ux = 0, uy = 0, ln = 0, lx = 0, ly = 0;
  for (int32_t y = r->top; y <= r->bottom; ++y)
    for (int32_t x = r->left; x <= r->right; ++x) {
      if (!in(x, y)) continue;
      if (mget(grey, x, y) > low)
        ++un, ux += x, uy += y;
      else
        ++ln, lx += x, ly += y;
    }
  // Both parts need pixels for the centroids below.
  if (un == 0 || ln == 0) return low;
  if (flag == 0) {
    const int64_t cux = ux / un, cuy = uy / un, clx = lx / ln, cly = ly / ln;
    if (cux == clx) return low;
    // Truncated slope of the line joining the centroids. Offsets of 7 across and 10 down give 1
    // and go on; 4 across and 10 down give 2 and leave out unwritten.
    if (llabs((cly - cuy) / (clx - cux)) > 1) return low;
  }
  // Unmasked pixels in the rectangle are set to 0; nothing outside it is touched.
  for (int32_t y = r->top; y <= r->bottom; ++y)
    for (int32_t x = r->left; x <= r->right; ++x)
      *mbyte(out, x, y) = mget(mask, x, y) == 255 && mget(grey, x, y) > low ? 255 : 0;
  return low;
}

}  // extern "C"
