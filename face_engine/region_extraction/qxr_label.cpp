/*
 * Splits the foreground of a 32-bit image into regions in two passes, and can reduce an image to a
 * mask of one chosen region. The first pass writes provisional labels into the output image and
 * records labels that meet as parent links in a pool-allocated table. A walk over that table
 * numbers the roots, and a second pass over the interior rewrites the labels and adds up counts
 * and centroids. The links rely on a parent never exceeding its own index. The mask step labels a
 * copy of its image, then picks a winner from the returned records.
 */
#include "qxr_label.h"

namespace {

// One slot per provisional label. A root has itself as parent. A non-root slot can still hold box
// growth that its root lacks until the resolve loop in label merges it.
struct Entry {
  int32_t parent;
  int32_t min_x, min_y, max_x, max_y;
};

struct Rules {
  int32_t small_area;  // images below this many pixels get 1024 labels
  bool row_table;      // walk rows through the row table
  bool clear_border;   // write bg into the input's first row and column
  bool float_centroid;
};

// Both thresholds lead to the same limit: from 32768 to 32799 pixels, area / 32 is 1024 as well,
// and at 32800 it becomes 1025.
constexpr Rules kRules2 = {32800, false, false, false};
constexpr Rules kRules1 = {32768, true, true, true};

// The stride counts bytes, so the offset is added before the cast; the 64-bit product keeps large
// images from overflowing.
int32_t *row32(QXRRawImage *img, int32_t y, bool row_table) {
  uint8_t *p = row_table ? img->rows[y] : img->data + int64_t{y} * img->stride;
  return reinterpret_cast<int32_t *>(p);
}

void widen(Entry &to, const Entry &from) {
  if (from.min_x < to.min_x) to.min_x = from.min_x;
  if (from.min_y < to.min_y) to.min_y = from.min_y;
  if (from.max_x > to.max_x) to.max_x = from.max_x;
  if (from.max_y > to.max_y) to.max_y = from.max_y;
}

int32_t find_root(const Entry *t, int32_t a) {
  while (t[a].parent < a) a = t[a].parent;
  return a;
}

// Points every label on the path from x to its old root straight at r, so later lookups are short.
// With links 7 to 4 to 2 and r = 1, all three get parent 1, x ends at 2, and the box of 2 goes
// into 1.
void set_root(Entry *t, int32_t x, int32_t r) {
  for (;;) {
    const int32_t old = t[x].parent;
    t[x].parent = r;
    if (old >= x) break;
    x = old;
  }
  if (x != r) widen(t[r], t[x]);
}

// The smaller root wins, which keeps parents at or below their index and makes a region's root the
// label of its first pixel in raster order. For roots 5 and 2, slot 5 gets parent 2 and its box is
// merged into slot 2.
int32_t array_union(Entry *t, int32_t a, int32_t b) {
  const int32_t ra = find_root(t, a);
  int32_t r = ra;
  if (b != a) {
    const int32_t rb = find_root(t, b);
    r = ra < rb ? ra : rb;
    set_root(t, b, r);
  }
  set_root(t, a, r);
  return r;
}

int32_t label(MMemMgrHandle pool, QXRRawImage *in, int32_t bg, QXRRawImage *out, QXRRegion **regions,
              const Rules &rules) {
  if (!out || !regions) return -4;
  *regions = nullptr;
  if (!in || in->width != out->width || in->height != out->height || in->depth != 32 || out->depth != 32 ||
      in->channels != 1 || out->channels != 1)
    return -3;
  const int32_t w = in->width, h = in->height;
  if (w <= 0 || h <= 0) return 0;
  if (rules.row_table && (!in->rows || !out->rows)) return -3;
  const int64_t area = int64_t{w} * h;
  const int64_t limit = area < rules.small_area ? 1024 : area / 32;

  for (int32_t y = 0; y < h; ++y) {
    int32_t *o = row32(out, y, rules.row_table);
    for (int32_t x = 0; x < w; ++x) o[x] = bg;
  }
  // The row tables are null-checked above only when row_table is set, so clear_border must be
  // combined with it.
  if (rules.clear_border) {
    int32_t *r0 = row32(in, 0, true);
    for (int32_t x = 0; x < w; ++x) r0[x] = bg;
    for (int32_t y = 0; y < h; ++y) row32(in, y, true)[0] = bg;
  }

  auto *t = static_cast<Entry *>(MMemAlloc(pool, sizeof(Entry) * static_cast<size_t>(limit)));
  if (!t) return -1;
  int32_t m = 1;
  bool full = false;
  for (int32_t y = 1; y < h && !full; ++y) {
    const int32_t *cur = row32(in, y, rules.row_table);
    const int32_t *up = row32(in, y - 1, rules.row_table);
    int32_t *o = row32(out, y, rules.row_table);
    const int32_t *ou = row32(out, y - 1, rules.row_table);
    // Row 0 and column 0 of out hold bg, which is not a label. The top and x > 1 tests keep it
    // from being used as a table index.
    const bool top = y == 1;  // row 0 counts as background
    for (int32_t x = 1; x < w; ++x) {
      if (cur[x] == bg) continue;
      const bool u = !top && up[x] != bg;
      const bool ur = !top && x + 1 < w && up[x + 1] != bg;
      const bool ul = !top && x > 1 && up[x - 1] != bg;
      const bool l = x > 1 && cur[x - 1] != bg;
      int32_t lab;
      // The pixel above touches the other three scanned neighbours, so they already belong to its
      // region and no union is needed. Its column is already in the box, so only max_y can grow.
      if (u) {
        lab = t[ou[x]].parent;
        if (y > t[lab].max_y) t[lab].max_y = y;
      } else if (!ur && ul) {
        lab = t[ou[x - 1]].parent;
        if (x > t[lab].max_x) t[lab].max_x = x;
        if (y > t[lab].max_y) t[lab].max_y = y;
      } else if (!ur && l) {
        lab = t[o[x - 1]].parent;
        if (x > t[lab].max_x) t[lab].max_x = x;
      } else if (!ur) {
        // Slot 0 is unused and the check stops one slot early, so labels run from 1 to limit - 2:
        // a limit of 1024 gives 1022 labels.
        if (m + 1 >= limit) {
          full = true;
          break;
        }
        lab = m++;
        t[lab] = {lab, x, y, x, y};
      } else {
        // Only here can two separate regions meet, because the upper-right pixel touches neither
        // the upper-left nor the left one. If both of those are set they touch each other, so
        // joining one is enough.
        if (ul)
          lab = array_union(t, ou[x + 1], ou[x - 1]);
        else if (l)
          lab = array_union(t, ou[x + 1], o[x - 1]);
        else
          lab = t[ou[x + 1]].parent;
        if (x > t[lab].max_x) t[lab].max_x = x;
        if (x < t[lab].min_x) t[lab].min_x = x;
        if (y > t[lab].max_y) t[lab].max_y = y;
      }
      o[x] = lab;
    }
  }
  if (full) {
    MMemFree(pool, t);
    return QXR_LABEL_LIMIT_REACHED;
  }

  // Resolve: final labels in root order; boxes gather in the root entries.
  auto *final_label = static_cast<int32_t *>(MMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(m)));
  if (!final_label) {
    MMemFree(pool, t);
    return -1;
  }
  int32_t n = 0;
  // Ascending order matters: p < k means slot p has been resolved, so its parent is the root. With
  // links 5 to 3 to 1, slot 3 is settled first and slot 5 then reads root 1 from it.
  for (int32_t k = 1; k < m; ++k) {
    const int32_t p = t[k].parent;
    if (p < k) {
      const int32_t r = t[p].parent;  // already resolved to its root
      t[k].parent = r;
      widen(t[r], t[k]);
      final_label[k] = final_label[p];
    } else {
      final_label[k] = ++n;
    }
  }
  if (n == 0) {
    MMemFree(pool, final_label);
    MMemFree(pool, t);
    return 0;
  }
  auto *rec = static_cast<QXRRegion *>(MMemAlloc(pool, sizeof(QXRRegion) * static_cast<size_t>(n)));
  auto *sums = static_cast<double *>(MMemAlloc(pool, sizeof(double) * 2 * static_cast<size_t>(n)));
  auto *isums = static_cast<uint64_t *>(MMemAlloc(pool, sizeof(uint64_t) * 2 * static_cast<size_t>(n)));
  if (!rec || !sums || !isums) {
    MMemFree(pool, rec);
    MMemFree(pool, sums);
    MMemFree(pool, isums);
    MMemFree(pool, final_label);
    MMemFree(pool, t);
    return -1;
  }
  for (int32_t k = 1; k < m; ++k) {
    if (t[k].parent != k) continue;
    QXRRegion &r = rec[final_label[k] - 1];
    r = {final_label[k], t[k].min_x, t[k].min_y, t[k].max_x, t[k].max_y, 0, 0, 0};
  }
  for (int32_t k = 0; k < 2 * n; ++k) {
    sums[k] = 0;
    isums[k] = 0;
  }
  // Counts and sums leave out the last row and column, while the boxes from the first pass include
  // them.
  for (int32_t y = 1; y < h - 1; ++y) {
    const int32_t *src = row32(in, y, rules.row_table);
    int32_t *o = row32(out, y, rules.row_table);
    for (int32_t x = 1; x < w - 1; ++x) {
      if (src[x] == bg) continue;
      const int32_t f = final_label[o[x]];
      o[x] = f;
      ++rec[f - 1].count;
      isums[2 * (f - 1)] += static_cast<uint64_t>(x);
      isums[2 * (f - 1) + 1] += static_cast<uint64_t>(y);
    }
  }
  if (rules.float_centroid) {
    // Each pixel adds x / count in single precision.
    for (int32_t y = 1; y < h - 1; ++y) {
      const int32_t *src = row32(in, y, rules.row_table);
      const int32_t *o = row32(out, y, rules.row_table);
      for (int32_t x = 1; x < w - 1; ++x) {
        if (src[x] == bg) continue;
        const int32_t f = o[x] - 1;
        const float c = static_cast<float>(rec[f].count);
        // The casts round the running sum to single precision at every pixel, so the result
        // depends on the raster order of the additions.
        sums[2 * f] = static_cast<float>(sums[2 * f]) + static_cast<float>(x) / c;
        sums[2 * f + 1] = static_cast<float>(sums[2 * f + 1]) + static_cast<float>(y) / c;
      }
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    QXRRegion &r = rec[k];
    if (r.count == 0) continue;  // a region only in the last row or column: centroid 0
    if (rules.float_centroid) {
      r.cx = static_cast<int32_t>(static_cast<float>(sums[2 * k]));
      r.cy = static_cast<int32_t>(static_cast<float>(sums[2 * k + 1]));
    } else {
      r.cx = static_cast<int32_t>(isums[2 * k] / static_cast<uint64_t>(r.count));
      r.cy = static_cast<int32_t>(isums[2 * k + 1] / static_cast<uint64_t>(r.count));
    }
  }
  MMemFree(pool, sums);
  MMemFree(pool, isums);
  MMemFree(pool, final_label);
  MMemFree(pool, t);
  *regions = rec;
  return n;
}

int32_t max_region(MMemMgrHandle pool, QXRRawImage *img, int32_t bg, QXRRect *out, const QXRRect *ref,
                   const Rules &rules, int32_t outside) {
  if (!img || !out || !ref) return -4;
  if (img->depth != 32 || img->channels != 1) return -3;
  // Labelling may clear the border of its input, so it gets a copy; img is overwritten only after
  // a region has been found.
  QXRRawImage *work = qfvideomskd_CopyImg(pool, img);
  QXRRawImage *labels = qfvideomskd_CreateImg(pool, img->width, img->height, 32, 1);
  QXRRegion *reg = nullptr;
  int32_t result = -1;
  if (work && labels) {
    result = label(pool, work, bg, labels, &reg, rules);
    if (result > 0) {
      const int64_t cx = (int64_t{ref->left} + ref->right) / 2, cy = (int64_t{ref->top} + ref->bottom) / 2;
      // Starting from size 1, a first region of two or more interior pixels wins at any distance,
      // and one with a count of 0 never does.
      int64_t best_size = 1;
      int64_t best_d = int64_t{img->width} * img->width + int64_t{img->height} * img->height;
      int32_t best = -1;
      for (int32_t k = 0; k < result; ++k) {
        const int64_t dx = cx - reg[k].cx, dy = cy - reg[k].cy;
        const int64_t d = dx * dx + dy * dy;
        const float ratio = static_cast<float>(static_cast<double>(reg[k].count) / static_cast<double>(best_size));
        // The ratio is against the current best, not the largest so far, so region order matters.
        // It is a float compared with double constants: 180 / 100 rounds to just below 1.8 and
        // fails the first test, while 80 / 100 rounds to just above 0.8 and passes the second if
        // nearer.
        if (ratio >= 1.8 || (ratio > 0.8 && d < best_d)) {
          best_size = reg[k].count;
          best_d = d;
          best = k;
        }
      }
      int32_t kept = 0;
      const int32_t best_label = best >= 0 ? reg[best].label : 0;
      // The rectangle takes inclusive maxima, so right and bottom are the last pixels inside. If
      // no region qualified, it keeps its old value.
      if (best >= 0) *out = {reg[best].min_x, reg[best].min_y, reg[best].max_x, reg[best].max_y};
      for (int32_t y = 0; y < img->height; ++y) {
        int32_t *o = row32(img, y, rules.row_table);
        const int32_t *l = row32(labels, y, rules.row_table);
        for (int32_t x = 0; x < img->width; ++x) {
          const bool in = best >= 0 && l[x] == best_label;
          o[x] = in ? 255 : outside;
          kept += in;
        }
      }
      result = kept;
    }
  }
  MMemFree(pool, reg);
  qfvideomskd_ReleaseImg(pool, &work);
  qfvideomskd_ReleaseImg(pool, &labels);
  return result;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_Connectivity_labeling2(MMemMgrHandle pool, QXRRawImage *in, int32_t bg, QXRRawImage *out,
                                           QXRRegion **regions) {
  return label(pool, in, bg, out, regions, kRules2);
}

int32_t qfvideomskd_Connectivity_labeling(MMemMgrHandle pool, QXRRawImage *in, int32_t bg, QXRRawImage *out,
                                          QXRRegion **regions) {
  return label(pool, in, bg, out, regions, kRules1);
}

// The pairing is crossed here: this form uses the rules of Connectivity_labeling2, and the form
// ending in 2 uses those of Connectivity_labeling.
int32_t qfvideomskd_Maxregion_labeling(MMemMgrHandle pool, QXRRawImage *img, int32_t bg, QXRRect *out,
                                       const QXRRect *ref) {
  return max_region(pool, img, bg, out, ref, kRules2, 0);
}

int32_t qfvideomskd_Maxregion_labeling2(MMemMgrHandle pool, QXRRawImage *img, int32_t bg, QXRRect *out,
                                        const QXRRect *ref) {
  return max_region(pool, img, bg, out, ref, kRules1, 64);
}

}  // extern "C"
