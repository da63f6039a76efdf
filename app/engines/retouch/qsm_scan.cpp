// Skin mask by colour scan: the seeded mask widened by whole-image scans around well-placed
// seeds, small components removed, regions filtered by shape; connected-region extraction and
// hole filling.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qfn_foundation.h"
#include "qsm_internal.h"

namespace {

// Largest colour distance from the face's mean at which a seed may still start a scan. With the
// spacing rule of 32 per seed already kept, it limits a face to 17 scans, since 32 * 16 = 512.
constexpr int32_t kMaxKeyForScan = 512;

// 4-connected labelling of the pixels of value 64 or more inside the mask's rectangle, in one
// raster pass over left and upper neighbours; components under `z` pixels are cleared. The table
// has room for pixels / 2 entries; pixels that would open an entry past it stay unlabelled (and
// are never cleared).
int32_t ClearSmallComponents(MMemMgrHandle pool, VS31Mask *mask, int32_t z) {
  const int32_t w = mask->width, h = mask->height;
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  // A pixel opens an entry only when its left and upper neighbours are both unlabelled, so a
  // checkerboard is the worst case. With an odd pixel count that pattern needs one entry more than
  // this: 3 by 3 opens 5 against a capacity of 4.
  const int32_t capacity = static_cast<int32_t>(pixels / 2);
  auto *labels = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * pixels));
  // Entry i: parent in [2i], pixel count in [2i + 1]; labels are entry index + 1.
  auto *table = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * 2 * (static_cast<size_t>(capacity) + 1)));
  if (!labels || !table) {
    if (labels) VS31JMemFree(pool, labels);
    if (table) VS31JMemFree(pool, table);
    return QSM_ERR_NO_MEMORY;
  }
  std::memset(labels, 0, sizeof(int32_t) * pixels);
  // Follows parents up to the entry that is its own parent. The walk ends because a merge points
  // the larger index at the smaller one, so parents never have a higher index than their children.
  auto root = [&](int32_t e) {
    while (table[2 * e] != e) e = table[2 * e];
    return e;
  };
  int32_t used = 0;
  VS31Rect r = mask->rect;
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w), r.bottom = std::min(r.bottom, h);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *row = qsmRow(mask, y);
    int32_t *lab = labels + static_cast<size_t>(y) * w;
    for (int32_t x = r.left; x < r.right; ++x) {
      if (row[x] < 64) continue;
      // A label of 0 stands for a pixel under 64 or one that found no room in the table. The edge
      // tests keep x - 1 and the row above from being read outside the rectangle.
      const int32_t left = x > r.left ? lab[x - 1] : 0, up = y > r.top ? lab[x - w] : 0;
      int32_t e;
      if (left && up) {
        const int32_t a = root(left - 1), b = root(up - 1);
        e = std::min(a, b);
        if (a != b) {
          // The larger root joins the smaller one.
          const int32_t other = std::max(a, b);
          // Only the root's count is kept up to date, so the joining root hands over its total.
          // For a U of two single-pixel arms over a row of three, entry 1 joins entry 0 at the
          // last pixel: 3 + 1, then 1 for the pixel itself, gives 5.
          table[2 * other] = e;
          table[2 * e + 1] += table[2 * other + 1];
        }
      } else if (left || up) {
        e = root((left ? left : up) - 1);
      } else {
        if (used >= capacity) continue;
        e = used++;
        table[2 * e] = e, table[2 * e + 1] = 0;
      }
      ++table[2 * e + 1];
      lab[x] = e + 1;
    }
  }
  // Points every entry straight at its root, so the clearing pass below reaches the count in one
  // step.
  for (int32_t e = 0; e < used; ++e) table[2 * e] = root(e);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t *row = qsmRow(mask, y);
    const int32_t *lab = labels + static_cast<size_t>(y) * w;
    // A component of exactly z pixels stays. Pixels of value 1 to 63 were never labelled and keep
    // their value whatever surrounds them.
    for (int32_t x = r.left; x < r.right; ++x)
      if (lab[x] && table[2 * table[2 * (lab[x] - 1)] + 1] < z) row[x] = 0;
  }
  VS31JMemFree(pool, table);
  VS31JMemFree(pool, labels);
  return QSM_OK;
}

// The outline measure of a region in `region` over its rectangle.
bool KeepByOutline(const VS31Mask &region, int32_t n, int32_t sum) {
  const VS31Rect &r = region.rect;
  const int32_t rw = r.right - r.left;
  int64_t perimeter = 0;
  int32_t prev_first = 0, prev_end = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    // Both ends are relative to r.left. That offset cancels, because only differences between ends
    // are used.
    const uint32_t range = VS31MaskLineRange(qsmRow(&region, y) + r.left, rw, 64);
    const int32_t first = static_cast<int32_t>(range & 0xFFFF), end = static_cast<int32_t>(range >> 16);
    if (y == r.top)
      perimeter += end - first + 2;
    else
      perimeter += std::abs(end - prev_end) + std::abs(first - prev_first) + 2;
    if (y == r.bottom - 1) perimeter += end - first;
    prev_first = first, prev_end = end;
  }
  if (sum <= 0) return false;
  const int64_t avg = sum / n, c = perimeter * perimeter * 256 / sum;
  return avg >= 155 && c <= 170 && 2 * avg - c > 154;
}

}  // namespace

// Takes the next 4-connected region of nonzero, even pixels out of the mask by flood fill and
// returns its pixel count. The low bit is the visited mark, so the caller must make values even
// beforehand. The result is 0 both when no region is left and when the stack can't be allocated.
// The region mask is written at the mask's own coordinates and needs at least its size.
int32_t qsmCatchConnectedRegion(MMemMgrHandle pool, VS31Mask *mask, VS31Mask *region, int32_t *start_row,
                                int32_t *sum) {
  const int32_t w = mask->width, h = mask->height;
  const int32_t capacity = (h + 8) * (w + 8);
  auto *stack = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(capacity)));
  if (!stack) return 0;
  VS31Rect r = mask->rect;
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w), r.bottom = std::min(r.bottom, h);
  auto open = [&](int32_t x, int32_t y) {
    const uint8_t v = qsmRow(mask, y)[x];
    return v != 0 && (v & 1) == 0;
  };
  int32_t fx = -1, fy = -1;
  // The search resumes on the row where the previous region was found, not the one after it,
  // because another region may begin further along the same row.
  for (int32_t y = std::max(*start_row, r.top); y < r.bottom && fy < 0; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (open(x, y)) {
        fx = x, fy = y;
        break;
      }
  if (fy < 0) {
    VS31JMemFree(pool, stack);
    return 0;
  }
  // Wipes what an earlier call left, so the region mask holds this region alone. The caller's
  // subtraction depends on that.
  VS31MaskSet(region, 0);
  region->rect = VS31Rect{fx, fy, fx, fy};
  // Pushes stay within the rectangle widened by 4, and within the mask.
  const int32_t lx = std::max(r.left - 4, 0), ty = std::max(r.top - 4, 0);
  const int32_t rx = std::min(r.right + 4, w), by = std::min(r.bottom + 4, h);
  int32_t top = 0, count = 0, total = 0;
  // A position is packed with x in the low 16 bits and y in the high 16, so both must stay below
  // 65,536. For example, x = 3, y = 2 becomes 131,075.
  stack[top++] = static_cast<uint32_t>(fx) | static_cast<uint32_t>(fy) << 16;
  auto push = [&](int32_t x, int32_t y) {
    if (top < capacity - 4 && x >= lx && x < rx && y >= ty && y < by && open(x, y))
      stack[top++] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
  };
  while (top > 0) {
    const uint32_t p = stack[--top];
    const int32_t x = static_cast<int32_t>(p & 0xFFFF), y = static_cast<int32_t>(p >> 16);
    // Pixels are marked when popped, not when pushed, so several neighbours may have pushed the
    // same one. Without this test it would be counted and summed again.
    if (!open(x, y)) continue;
    uint8_t &v = qsmRow(mask, y)[x];
    qsmRow(region, y)[x] = v;
    total += v;
    ++count;
    // The copy and the sum above take the value before it is marked. The mark remains in the mask
    // after the return, so 200 stays behind as 201; an even value is at most 254, so nothing
    // wraps.
    v = static_cast<uint8_t>(v | 1);
    VS31Rect &b = region->rect;
    b.left = std::min(b.left, x), b.top = std::min(b.top, y), b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
    push(x, y + 1);
    push(x - 1, y);
    push(x + 1, y);
    push(x, y - 1);
  }
  VS31Rect &b = region->rect;
  // The corners were inclusive while growing; this makes right and bottom exclusive. A lone pixel
  // at (5, 7) gets the rectangle 5, 7, 6, 8.
  ++b.right, ++b.bottom;
  VS31RectTrim(&b, r.left, r.top, r.right, r.bottom);
  *start_row = fy;
  if (sum) *sum = total;
  VS31JMemFree(pool, stack);
  return count;
}

// Sets a zero pixel to 200 when there is mask somewhere to its left, right, above and below, so a
// gap need not be fully enclosed to be filled. With no faces the mask stays as it is. Further
// passes add nothing: a filled pixel already had mask beyond it in all four directions, so it
// gives no other pixel a new direction.
int32_t qsmFillHoles(MMemMgrHandle pool, VS31Mask *mask, int32_t factor, const VS31Rect *faces, int32_t face_count) {
  (void)factor, (void)faces;  // the whole mask is treated for every face
  if (!mask || !mask->data) return QSM_ERR_PARAM;
  const int32_t w = mask->width, h = mask->height;
  for (int32_t f = 0; f < face_count; ++f) {
    VS31Mask c{};
    if (VS31MaskCreate(pool, &c, w, h) != VS31_OK) return QSM_ERR_NO_MEMORY;
    // The copy doubles as the counter: it starts at 0 wherever the mask is 0. Tests read the mask
    // and counts go to the copy, so the order of the sweeps doesn't affect the result.
    VS31MaskCpy(mask, &c);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *m = qsmRow(mask, y);
      uint8_t *cr = qsmRow(&c, y);
      bool seen = false;
      for (int32_t x = 0; x < w; ++x) {
        if (!m[x] && seen) ++cr[x];
        seen = seen || m[x];
      }
      seen = false;
      for (int32_t x = w - 1; x >= 0; --x) {
        if (!m[x] && seen) ++cr[x];
        seen = seen || m[x];
      }
    }
    for (int32_t x = 0; x < w; ++x) {
      bool seen = false;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t m = qsmRow(mask, y)[x];
        if (!m && seen) ++qsmRow(&c, y)[x];
        seen = seen || m;
      }
      seen = false;
      for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t m = qsmRow(mask, y)[x];
        if (!m && seen) ++qsmRow(&c, y)[x];
        seen = seen || m;
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t *m = qsmRow(mask, y);
      const uint8_t *cr = qsmRow(&c, y);
      // A zero pixel has gained at most one count from each of the four sweeps, so 4 means that
      // every direction met mask.
      for (int32_t x = 0; x < w; ++x)
        if (!m[x] && cr[x] >= 4) m[x] = 200;
    }
    VS31MaskRelease(pool, &c);
  }
  return QSM_OK;
}

int32_t qsmMaskFromFaceRectsEx(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                               int32_t fx, int32_t fy, VS31Mask *out) {
  return qsmMaskFromFaceRectsExImpl(pool, src, faces, face_count, fx, fy, out, false);
}

int32_t qsmMaskFromFaceRectsExImpl(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                                   int32_t fx, int32_t fy, VS31Mask *out, bool foundation) {
  auto seeds_of = [&](const VS31Img *img, VS31Rect r, VS31Seeds *sd, int32_t m) {
    return foundation ? qfnGenerateSeeds(img, r, sd, m) : qsmGenerateSeeds(img, r, sd, m);
  };
  if (!src || !out || !out->data || (face_count > 0 && !faces) || fx < 1 || fy < 1) return QSM_ERR_PARAM;
  VS31Img source = *src;
  int32_t rc = VS31ImgChunky2Plannar(&source);
  if (rc != VS31_OK) return rc;
  const int32_t w = out->width, h = out->height;
  // Smallest pixel count that matters, for scans and components alike: 128 for a 256 by 256 mask.
  // Faces can only raise it below, and the largest value reached also applies to the final
  // clearing.
  int32_t z = w * h / 512;
  VS31Img reduced;
  bool owned = false;
  rc = qsmReducedSource(pool, source, fx, fy, out, true, &reduced, &owned);
  if (rc == QSM_OK && owned && foundation) qfnReduceImage(&source, &reduced, fx, fy);
  if (rc != QSM_OK) return rc;
  qsmSeedArrays arrays(pool);
  auto *dist = static_cast<uint32_t *>(VS31JMemAlloc(pool, 4 * kQsmSeedCapacity));
  VS31Mask saved{};
  // From here on failures are carried in rc instead of returning, so that the releases at the end
  // still run.
  if (!arrays.Create() || !dist) rc = QSM_ERR_NO_MEMORY;
  VS31Seeds &seeds = arrays.seeds;
  if (rc == QSM_OK) VS31MaskSet(out, 0);

  // Seeded growth, as the seed path grows it.
  for (int32_t f = 0; f < face_count && rc == QSM_OK; ++f) {
    const VS31Rect r = qsmReducedFace(faces[f], fx, fy, reduced.width, reduced.height);
    const uint32_t centre = (static_cast<uint32_t>((r.left + r.right) / 2) & 0xFFFF) |
                            static_cast<uint32_t>((r.top + r.bottom) / 2) << 16;
    rc = seeds_of(&reduced, r, &seeds, 2);
    // On an error the loop condition ends the loop; a face without seeds is merely skipped.
    if (rc != QSM_OK || seeds.count == 0) continue;
    // The mean has to be taken now, because the next call refills the same seed arrays.
    const uint32_t mean = qsmMeanSeedColor(seeds.colours, seeds.count);
    rc = seeds_of(&reduced, r, &seeds, 0);
    if (rc == QSM_OK) rc = qsmSortSeeds(pool, &seeds, mean, centre);
    if (rc != QSM_OK) break;
    // A copy of the struct shares the pixels but has its own rectangle, so growth writes into out
    // while out's rectangle is left alone.
    VS31Mask face_mask = *out;
    const int32_t area = (r.right - r.left) * (r.bottom - r.top);
    if (foundation) {
      const qsmFalloff fo = qfnCircleFalloff(r);
      rc = qsmGrow(pool, &reduced, &face_mask, &seeds, area, &centre, mean, 1, &fo);
    } else {
      rc = qsmGrowFromSeeds(pool, &reduced, &face_mask, &seeds, area, &centre, mean, 1);
    }
  }
  if (rc == QSM_OK && VS31MaskCreate(pool, &saved, w, h) != VS31_OK) rc = QSM_ERR_NO_MEMORY;
  if (rc == QSM_OK) out->rect = VS31Rect{0, 0, w, h};

  // Colour scan around the seeds that lie on the grown mask.
  for (int32_t f = 0; f < face_count && rc == QSM_OK; ++f) {
    const VS31Rect r = qsmReducedFace(faces[f], fx, fy, reduced.width, reduced.height);
    const int32_t area = (r.bottom - r.top) * (r.right - r.left);
    // A face of 64 by 64 reduced pixels raises the limit to 256.
    z = std::max(z, area / 16);
    rc = seeds_of(&reduced, r, &seeds, 2);
    if (rc != QSM_OK || seeds.count == 0) continue;
    const uint32_t mean = qsmMeanSeedColor(seeds.colours, seeds.count);
    for (int32_t i = 0; i < seeds.count; ++i) dist[i] = qsmColorDistance(seeds.colours[i], mean);
    _SortSeedsByDist(&seeds, dist);
    int32_t kept = 0;
    for (int32_t i = 0; i < seeds.count; ++i) {
      // Stopping here relies on the ascending order from the sort. The next test spreads the kept
      // seeds out: of distances 5, 20, 40, 50 and 70, it keeps 5, 40 and 70.
      if (dist[i] > static_cast<uint32_t>(kMaxKeyForScan)) break;
      if (dist[i] < static_cast<uint32_t>(32 * kept)) continue;
      if (qsmRow(out, seeds.positions[2 * i + 1])[seeds.positions[2 * i]] < 64) continue;
      // Kept seeds move to the front, in order.
      seeds.positions[2 * kept] = seeds.positions[2 * i], seeds.positions[2 * kept + 1] = seeds.positions[2 * i + 1];
      seeds.colours[kept] = seeds.colours[i];
      dist[kept++] = dist[i];
    }
    bool first = true;
    for (int32_t k = 0; k < kept; ++k) {
      const uint32_t colour = seeds.colours[k];
      int64_t sum = 0;
      int32_t cnt = 0;
      for (int32_t y = 0; y < reduced.height && y < h; ++y) {
        uint8_t *m = qsmRow(out, y);
        for (int32_t x = 0; x < reduced.width && x < w; ++x) {
          if (m[x] >= 220) continue;
          const uint32_t c = qsmPixel(&reduced, x, y);
          if (!qsmIsSkin(c)) continue;
          // Distance 55 gives strength 200; beyond 191 the strength falls under 64 and the pixel
          // is passed over. Scans only raise values, and sum and cnt cover just the pixels this
          // seed raised.
          const int32_t s = 255 - static_cast<int32_t>(qsmColorDistance(c, colour));
          if (s > m[x] && s >= 64) m[x] = static_cast<uint8_t>(s), sum += s, ++cnt;
        }
      }
      // Small gains stay in out untested, but a later restore drops them too. As z is never
      // negative, cnt is at least 1 at the division below.
      if (cnt <= z) continue;
      if (first) {
        // The first sizeable scan of each face is accepted untested and becomes the state that a
        // rejected later scan falls back to.
        VS31MaskCpy(out, &saved);
        first = false;
        continue;
      }
      // The more a scan adds, the stronger it must be. For a face area of 1000, 700 pixels need an
      // average of 150, 800 need 175, 2500 need 200, and more than 3000 are refused.
      const int64_t avg = sum / cnt;
      const bool keep = avg >= 150 && (cnt <= 3 * area / 4 || avg >= 175) &&
                        (cnt <= 2 * area || (avg >= 200 && cnt <= 3 * area));
      if (keep)
        VS31MaskCpy(out, &saved);
      else
        VS31MaskCpy(&saved, out);
      out->rect = VS31Rect{0, 0, w, h};
    }
  }

  if (rc == QSM_OK) rc = ClearSmallComponents(pool, out, z);
  if (rc == QSM_OK) {
    // Scan strengths can be odd, which the region search would read as already visited, so this
    // must come before the loop.
    qsmClearVisited(out);
    int32_t row = 0, sum = 0, n;
    // The backup is no longer needed, so its mask now receives each region in turn.
    while ((n = qsmCatchConnectedRegion(pool, out, &saved, &row, &sum)) > 0) {
      const VS31Rect &b = saved.rect;
      const int32_t rw = b.right - b.left, rh = b.bottom - b.top;
      bool keep;
      // Drops sparse or elongated regions before the face test, so even one over a face can go.
      // The division is whole: a box of 80 by 10 is dropped, while 79 by 10 passes the elongation
      // test.
      if (int64_t{rw} * rh / n >= 8 || std::max(rw, rh) / std::max(std::min(rw, rh), 1) >= 8) {
        keep = false;
      } else {
        keep = false;
        for (int32_t f = 0; f < face_count && !keep; ++f) {
          // Face centre in reduced pixels: edges 100 and 300 with fx = 4 give 400 / 8 = 50. Only
          // the region's box has to contain it; the pixel there may be unset.
          const int32_t cx = (faces[f].left + faces[f].right) / (2 * fx);
          const int32_t cy = (faces[f].top + faces[f].bottom) / (2 * fy);
          keep = b.left <= cx && cx < b.right && b.top <= cy && cy < b.bottom;
        }
        if (!keep) keep = KeepByOutline(saved, n, sum);
      }
      if (!keep) VS31MaskSub(out, &saved, out);
    }
  }
  VS31MaskRelease(pool, &saved);
  if (dist) VS31JMemFree(pool, dist);
  if (owned) VS31ImgRelease(pool, &reduced);
  return rc;
}
