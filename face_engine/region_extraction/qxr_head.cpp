/*
 * Prunes, trims and mends 8-bit masks by rules measured against a face rectangle, and does pixel
 * arithmetic on pairs of images. The two region filters share one path: erase runs in the mask in
 * place, label it through Labels, flag regions for removal, then write the survivors to out, so
 * the caller's mask changes too. The shape filter and the hollow fill need no labels and work
 * along rows and columns. Thresholds are integer fractions of the rectangle's width and height, so
 * they scale with the face.
 */
#include "qxr_head.h"

#include <stdlib.h>

#include "qxr_kit.h"
#include "qxr_kmeans.h"
#include "qxr_label.h"
#include "qxr_region.h"

namespace {

uint8_t *b8(QXRRawImage *m, int32_t x, int32_t y) { return m->data + int64_t{y} * m->stride + x; }
uint8_t g8(const QXRRawImage *m, int32_t x, int32_t y) { return m->data[int64_t{y} * m->stride + x]; }
// The row offset is in bytes while x counts 4-byte labels, so the cast comes between the two
// steps.
int32_t l32(const QXRRawImage *m, int32_t x, int32_t y) {
  return reinterpret_cast<const int32_t *>(m->data + int64_t{y} * m->stride)[x];
}

bool same(const QXRRawImage *a, const QXRRawImage *b) {
  return a && b && a->data && b->data && a->width == b->width && a->height == b->height;
}

// The mask labelled: regions, label image and one flag per region (1 = remove).
struct Labels {
  // The destructor returns the four buffers to this pool, so the filters can leave early without
  // cleanup.
  MMemMgrHandle pool;
  QXRRawImage *values = nullptr, *labels = nullptr;
  QXRRegion *regs = nullptr;
  uint8_t *remove = nullptr;
  int32_t n = 0;
  explicit Labels(MMemMgrHandle p) : pool(p) {}
  // 0; -1 no memory or no region.
  int32_t make(const QXRRawImage *mask) {
    values = qfvideomskd_CreateImg(pool, mask->width, mask->height, 32, 1);
    labels = values ? qfvideomskd_CreateImg(pool, mask->width, mask->height, 32, 1) : nullptr;
    if (!labels) return -1;
    qfvideomskd_U1to_I32(mask, values);
    // Label l belongs to regs[l - 1]. An empty mask yields no region and ends in -1, like a failed
    // allocation.
    n = qfvideomskd_Connectivity_labeling2(pool, values, 0, labels, &regs);
    if (n <= 0 || !regs) return -1;
    remove = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(n)));
    if (!remove) return -1;
    MMemSet(remove, 0, static_cast<size_t>(n));
    return 0;
  }
  // out = mask with the removed regions' pixels 0.
  void apply(const QXRRawImage *mask, QXRRawImage *out) const {
    for (int32_t y = 0; y < mask->height; ++y)
      for (int32_t x = 0; x < mask->width; ++x) {
        // Pixels with a label outside 1..n belong to no region and pass through unchanged.
        const int32_t l = l32(labels, x, y);
        *b8(out, x, y) = l >= 1 && l <= n && remove[l - 1] ? 0 : g8(mask, x, y);
      }
  }
  ~Labels() {
    MMemFree(pool, remove);
    MMemFree(pool, regs);
    qfvideomskd_ReleaseImg(pool, &values);
    qfvideomskd_ReleaseImg(pool, &labels);
  }
};

template <typename F>
int32_t bytewise(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out, F f) {
  // Only sizes are compared, yet the rows of b and out are stepped by a's stride, so the strides
  // must match as well.
  if (!same(a, b) || !same(a, out)) return -3;
  for (int32_t y = 0; y < a->height; ++y) {
    const uint8_t *pa = a->data + int64_t{y} * a->stride, *pb = b->data + int64_t{y} * a->stride;
    uint8_t *po = out->data + int64_t{y} * a->stride;
    for (int32_t x = 0; x < a->width; ++x) po[x] = static_cast<uint8_t>(f(pa[x], pb[x]));
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_Face_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, const QXRRawImage *grey,
                                       const QXRRect *rect, QXRRawImage *out, int32_t x0, int32_t x1) {
  if (!same(mask, grey) || !same(mask, out) || !rect) return -1;
  qfvideomskd_Line_Erase_X(mask, rect, 7);
  Labels lab(pool);
  if (lab.make(mask)) return -1;
  // For a rectangle 20..80 by 10..90, wr is 60, hr is 80 and the centre column cf is 50.
  const int32_t wr = rect->right - rect->left, hr = rect->bottom - rect->top, cf = (rect->left + rect->right) / 2;
  const int64_t area = int64_t{mask->width} * mask->height;
  for (int32_t k = 0; k < lab.n; ++k) {
    const QXRRegion &g = lab.regs[k];
    // With those numbers a region goes if its centroid is 24 or more columns from 50 or its top
    // row is at most 26; in a 100 x 100 mask, 3333 pixels are too many.
    if (abs(g.cx - cf) >= 2 * wr / 5 || g.count >= area / 3 || g.min_y <= rect->top + hr / 5) {
      lab.remove[k] = 1;
      continue;
    }
    int32_t flag = 0;
    // A region reaching x0 or x1 must have over 95 % of its pixels in the band: 36 of 37 gives
    // 0.973 and stays, 36 of 40 gives 0.9 and goes.
    if (g.min_x <= x0 || g.max_x >= x1) {
      int64_t inside = 0;
      for (int32_t y = g.min_y; y <= g.max_y; ++y)
        for (int32_t x = x0 < 0 ? 0 : x0; x <= x1 && x < mask->width; ++x) inside += l32(lab.labels, x, y) == g.label;
      // A region without interior pixels counts nothing: it goes.
      if (g.count <= 0 || static_cast<double>(inside) / g.count <= 0.95) {
        lab.remove[k] = 1;
        continue;
      }
      flag = 1;
    }
    // Regions wholly in the middle, columns 38 to 62 in the example, skip the second threshold.
    if (g.min_x >= rect->left + 3 * wr / 10 && g.max_x <= rect->right - 3 * wr / 10) continue;
    const QXRRect box{g.min_x, g.min_y, g.max_x, g.max_y};
    int32_t best = 0;
    qfvideomskd_Otsu_Local_Rect(pool, grey, mask, &box, flag, mask, &best);
  }
  // Runs after the loop because the Otsu step is handed the mask as its target too, and out must
  // show those changes.
  lab.apply(mask, out);
  return 0;
}

int32_t qfvideomskd_Head_Region_Filter(MMemMgrHandle pool, QXRRawImage *mask, const QXRRect *rect, QXRRawImage *out,
                                       int32_t *left, int32_t *right) {
  if (!same(mask, out) || !rect || !left || !right) return -1;
  for (int32_t y = 0; y < mask->height; ++y) MMemCpy(b8(out, 0, y), b8(mask, 0, y), static_cast<size_t>(mask->width));
  qfvideomskd_Line_Erase_X(mask, rect, 7);
  Labels lab(pool);
  // On this -1, out already holds the unfiltered copy while left and right are not set.
  if (lab.make(mask)) return -1;
  const int32_t wr = rect->right - rect->left, hr = rect->bottom - rect->top;
  const int64_t area = int64_t{mask->width} * mask->height;
  // Stays -1 without a candidate; left and right then become 0 and the mask width.
  int32_t best = -1;
  for (int32_t k = 0; k < lab.n; ++k) {
    const QXRRegion &g = lab.regs[k];
    const bool within = g.min_x <= rect->right - wr / 10 && g.max_x >= rect->left + wr / 10;
    // Regions centred above top + hr / 8 must also hold a sixtieth of the image, 166 pixels at 100
    // x 100.
    const bool candidate = g.cy >= rect->top + hr / 8 ? within : within && g.count >= area / 60;
    lab.remove[k] = !candidate;
    if (candidate && (best < 0 || g.count > lab.regs[best].count)) best = k;
  }
  *left = best >= 0 ? lab.regs[best].min_x : 0;
  *right = best >= 0 ? lab.regs[best].max_x : mask->width;
  // The copy taken before the run erasing keeps the erased runs of kept regions.
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      const int32_t l = l32(lab.labels, x, y);
      if (l >= 1 && l <= lab.n && lab.remove[l - 1]) *b8(out, x, y) = 0;
    }
  return 0;
}

int32_t qfvideomskd_Shape_filter(const QXRRawImage *src, const QXRRect *rect, QXRRawImage *dst) {
  if (!same(src, dst) || !rect) return -3;
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) MMemCpy(b8(dst, 0, y), src->data + int64_t{y} * src->stride, static_cast<size_t>(w));
  const int32_t wr = rect->right - rect->left, hr = rect->bottom - rect->top, cut = wr / 6;
  // Distance between the first and last 255 in a source row, gaps included; an empty row and a
  // single pixel both give 0.
  auto span = [&](int32_t y) {
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < w; ++x)
      if (g8(src, x, y) == 255) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? 0 : last - first;
  };
  // Starting both earlier spans at w keeps the first two scanned rows from ending the scan.
  int32_t stop = 0, p1 = w, p2 = w;
  for (int32_t y = rect->top + hr / 8; y >= 0; y -= 2) {
    if (y >= h) continue;
    const int32_t s = span(y);
    // Going upwards, the scan ends on two growths in a row, such as 9, 11, 13, or on a span over
    // twice the one two steps back, such as 79 after 9. Row y itself is kept.
    if ((s > p1 + 1 && p1 > p2 + 1) || s > 2 * p2 + 2) {
      stop = y;
      break;
    }
    p2 = p1, p1 = s;
  }
  for (int32_t y = 0; y < stop && y < h; ++y) MMemSet(b8(dst, 0, y), 0, static_cast<size_t>(w));
  for (int32_t y = 0; y <= rect->top + hr / 10 && y < h; ++y) {
    int32_t run = -1;
    // x runs on to w so that a run touching the right border is closed too.
    for (int32_t x = 0; x <= w; ++x) {
      const bool on = x < w && g8(src, x, y) == 255;
      if (on && run < 0) run = x;
      if (!on && run >= 0) {
        if (x - run < cut) MMemSet(b8(dst, run, y), 0, static_cast<size_t>(x - run));
        run = -1;
      }
    }
  }
  return 0;
}

int32_t qfvideomskd_Hollow_Fill(QXRRawImage *matte, const QXRRect *rect) {
  if (!matte || !matte->data || !rect) return -4;
  const int32_t wr = rect->right - rect->left, hr = rect->bottom - rect->top;
  const int32_t xs = rect->left + wr / 10 > 0 ? rect->left + wr / 10 : 0;
  const int32_t xe = rect->right - wr / 10 - 1 < matte->width - 1 ? rect->right - wr / 10 - 1 : matte->width - 1;
  const int32_t y0 = rect->top + hr / 8 > 0 ? rect->top + hr / 8 : 0;
  const int32_t ye = rect->bottom - hr / 2 - 1 < matte->height - 1 ? rect->bottom - hr / 2 - 1 : matte->height - 1;
  for (int32_t x = xs; x <= xe; ++x) {
    int32_t g = -1, a = 0;
    for (int32_t y = y0; y <= ye; ++y) {
      const int32_t v = g8(matte, x, y);
      if (g < 0) {
        // The nine-row margin keeps y - 2 inside the image. A gap already dark before that margin
        // ends is counted from row y0 + 9.
        if (v <= 127 && y >= y0 + 9) g = y, a = g8(matte, x, y - 2);
        continue;
      }
      // A value of 128 neither opens nor closes a gap. One still open at ye is left as it is.
      if (v < 129) continue;
      // With a = 180, v = 240 and a gap in rows 25..29, the slope is -12: row 29 gets 240, row 28
      // gets 228 and row 25 gets 192.
      const float slope = static_cast<float>(a - v) / static_cast<float>(y - g);
      for (int32_t k = 0; y - 1 - k >= g; ++k)
        *b8(matte, x, y - 1 - k) = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(v) + k * slope));
      g = -1;
    }
  }
  return 0;
}

int32_t qfvideomskd_ImgAbstract(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out) {
  // The difference wraps: 100 - 200 gives 156, and adding 200 back with qfvideomskd_ImgAdd
  // restores 100.
  return bytewise(a, b, out, [](int p, int q) { return (p - q) & 255; });
}

int32_t qfvideomskd_ImgAdd(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out) {
  return bytewise(a, b, out, [](int p, int q) { return (p + q) & 255; });
}

int32_t qfvideomskd_ImgIntersect(const QXRRawImage *a, const QXRRawImage *b, QXRRawImage *out) {
  return bytewise(a, b, out, [](int p, int q) { return p < q ? p : q; });
}

}  // extern "C"
