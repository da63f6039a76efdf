// Skin mask by seeds: image reduction into three channels, the seed grid in the face ellipse,
// seed colour and order, region growth (plain and accumulating) and the per-face mask build.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "qsm_internal.h"

namespace {

// Bytes of one format-0x13 pixel.
inline const uint8_t *Yuv3At(const VS31Img &img, int32_t x, int32_t y) {
  return img.data + static_cast<ptrdiff_t>(y) * img.pitch + 3 * static_cast<ptrdiff_t>(x);
}

// Nothing is masked here, so each part must already fit in 8 bits; a larger u would spill into the
// y byte.
inline uint32_t Pack(uint32_t y, uint32_t u, uint32_t v) { return y << 16 | u << 8 | v; }

}  // namespace

// Luma counts far less than chroma: its squared difference is divided by 32, while that of V is
// multiplied by 4 and that of U by 2. A luma gap of 16 adds 8, a V gap of 4 adds 64. The growers
// turn the result into a similarity of 255 minus the distance.
uint32_t qsmColorDistance(uint32_t a, uint32_t b) {
  const int32_t dy = qsmY(a) - qsmY(b), du = qsmU(a) - qsmU(b), dv = qsmV(a) - qsmV(b);
  return static_cast<uint32_t>(((dy * dy) >> 5) + 4 * dv * dv + 2 * du * du);
}

// Besides keeping to its range, U may not exceed V: u = 135 with v = 130 fails although both lie
// in range.
bool qsmIsSkin(uint32_t c) {
  const int32_t y = qsmY(c), u = qsmU(c), v = qsmV(c);
  return u >= 75 && u <= 140 && v >= 128 && v <= 189 && y >= 32 && u <= v;
}

// The direct read does no bounds check, so x and y must lie inside the image.
uint32_t qsmPixel(const VS31Img *img, int32_t x, int32_t y) {
  if (img->format == VS31_FMT_YUV && !img->planes[0]) {
    const uint8_t *p = Yuv3At(*img, x, y);
    return Pack(p[0], p[1], p[2]);
  }
  return VS31ImgGetPixel(img, x, y);
}

// The target's size sets the extent read, so the caller must keep dst width times fx and dst
// height times fy within the source. Apart from the pair-to-pair case, the top left pixel of each
// block is picked and nothing is averaged. The branches that use put write three bytes per pixel
// whatever dst->format says, so dst must have that layout there.
void qsmReduceImage(const VS31Img *src, VS31Img *dst, int32_t fx, int32_t fy) {
  if (!src || !dst || fx < 1 || fy < 1) return;
  const int32_t tw = dst->width, th = dst->height;
  auto put = [&](int32_t j, int32_t i, uint32_t y, uint32_t u, uint32_t v) {
    uint8_t *q = dst->data + static_cast<ptrdiff_t>(i) * dst->pitch + 3 * static_cast<ptrdiff_t>(j);
    q[0] = static_cast<uint8_t>(y), q[1] = static_cast<uint8_t>(u), q[2] = static_cast<uint8_t>(v);
  };
  const uint32_t sf = src->format;
  if (sf == VS31_FMT_YUYV && dst->format == VS31_FMT_YUYV) {
    if (fx == 1 && fy == 1) {
      VS31ImgCpy(src, dst);
      return;
    }
    // Each target pair is the box mean of a 2 fx by fy source block.
    const int32_t n = fx * fy;
    // With fx = fy = 2, pair p covers source pixels 4p to 4p + 3 on two rows. y0, y1, u and v then
    // each sum 4 samples, which is why one divisor n serves all four.
    for (int32_t i = 0; i < th; ++i) {
      uint8_t *q = dst->data + static_cast<ptrdiff_t>(i) * dst->pitch;
      for (int32_t p = 0; p < tw / 2; ++p) {
        int32_t y0 = 0, y1 = 0, u = 0, v = 0;
        for (int32_t r = 0; r < fy; ++r) {
          const uint8_t *s = src->data + static_cast<ptrdiff_t>(i * fy + r) * src->pitch + 4 * static_cast<ptrdiff_t>(p) * fx;
          // Block column k is source pixel 2 p fx + k; its fx pairs carry one U and one V each.
          for (int32_t k = 0; k < 2 * fx; ++k) (k < fx ? y0 : y1) += s[2 * k];
          for (int32_t k = 0; k < fx; ++k) u += s[4 * k + 1], v += s[4 * k + 3];
        }
        q[4 * p] = static_cast<uint8_t>(y0 / n);
        q[4 * p + 1] = static_cast<uint8_t>(u / n);
        q[4 * p + 2] = static_cast<uint8_t>(y1 / n);
        q[4 * p + 3] = static_cast<uint8_t>(v / n);
      }
    }
    return;
  }
  if (sf == VS31_FMT_YUYV) {
    for (int32_t i = 0; i < th; ++i) {
      const uint8_t *row = src->data + static_cast<ptrdiff_t>(i) * fy * src->pitch;
      if (fx == 1) {
        for (int32_t p = 0; p < tw / 2; ++p) {
          const uint8_t *s = row + 4 * p;
          put(2 * p, i, s[0], s[1], s[3]);
          put(2 * p + 1, i, s[2], s[1], s[3]);
        }
        // An odd width ends on the first pixel of a pair, so its luma is s[0].
        if (tw & 1) {
          const uint8_t *s = row + 4 * (tw / 2);
          put(tw - 1, i, s[0], s[1], s[3]);
        }
        continue;
      }
      // Also the odd last column, which would otherwise keep whatever the buffer held.
      for (int32_t j = 0; j < tw; ++j) {
        // For x = 3 the luma is at byte 6, and pair 1 starts at byte 4, which puts U at byte 5 and
        // V at byte 7.
        const int32_t x = j * fx;
        const uint8_t *pair = row + 4 * (x / 2);
        put(j, i, row[2 * x], pair[1], pair[3]);
      }
    }
    return;
  }
  if (sf == VS31_FMT_YUV420VU && src->planes[0]) {
    for (int32_t i = 0; i < th; ++i) {
      const uint8_t *yr = src->planes[0] + static_cast<ptrdiff_t>(i) * fy * src->pitches[0];
      // Chroma has half the rows and half the columns, with V stored before U. For x = 5 the
      // chroma pair starts at byte 4, and c[1] goes to put as U.
      const uint8_t *cr = src->planes[1] + static_cast<ptrdiff_t>(i * fy / 2) * src->pitches[1];
      for (int32_t j = 0; j < tw; ++j) {
        const int32_t x = j * fx;
        const uint8_t *c = cr + 2 * (x / 2);
        put(j, i, yr[x], c[1], c[0]);
      }
    }
    return;
  }
  if (sf == VS31_FMT_YUV422PLANAR && src->planes[0]) {
    for (int32_t i = 0; i < th; ++i) {
      // Chroma is halved in width alone here, so the three planes share one row index.
      const ptrdiff_t r = static_cast<ptrdiff_t>(i) * fy;
      const uint8_t *yr = src->planes[0] + r * src->pitches[0];
      const uint8_t *ur = src->planes[1] + r * src->pitches[1];
      const uint8_t *vr = src->planes[2] + r * src->pitches[2];
      for (int32_t j = 0; j < tw; ++j) put(j, i, yr[j * fx], ur[j * fx / 2], vr[j * fx / 2]);
    }
    return;
  }
  // The pixel accessors also serve the two planar formats above when planes[0] is null.
  for (int32_t i = 0; i < th; ++i)
    for (int32_t j = 0; j < tw; ++j) VS31ImgSetPixel(dst, j, i, VS31ImgGetPixel(src, j * fx, i * fy));
}

// The grid of qsmGenerateSeeds and its averaged twin; `read` gives a grid point's colour.
int32_t qsmSeedGrid(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin, bool averaged,
                    qsmPixelReader read) {
  // The count is reset first, so an early return leaves an empty list. A rectangle too small for a
  // grid gives QSM_OK with no seeds, while a grid without skin gives QSM_NO_SEED; callers must
  // test the count as well as the code.
  seeds->count = 0;
  const int32_t L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
  // The steps are a sixteenth of each side, rounded up. A 160 by 200 rectangle at the origin gives
  // steps 10 and 13; with margin 2, x runs from 20 to below 140 and y from 26 to below 180 on the
  // plain grid.
  const int32_t step_x = (R - L + 15) / 16, step_y = (B - T + 15) / 16;
  const int32_t d = step_x * margin;
  const int32_t x_end = R - d, cx = (L + R) / 2;
  if (x_end - cx <= 0) return QSM_OK;
  int32_t y_end = B - d;
  const int32_t y_start = T + margin * step_y;
  const int32_t cy = (y_start + y_end) / 2, ry = y_end - cy, rx = x_end - cx;
  // A side shorter than 1 pixel would give a step of 0, and the loops would not advance. Together
  // with the test on x_end, ry >= 1 also keeps the divisions by the squared radii valid.
  if (ry < 1 || R - L + 15 < 16 || B - T + 15 < 16) return QSM_OK;
  // The averaged grid runs while y <= min(yEnd, height - 1): one more row than the plain one.
  const int32_t y_last = averaged ? std::min(y_end, image->height - 1) + 1 : y_end;
  if (y_start >= y_last) return QSM_NO_SEED;
  // The ellipse test is done in fixed point with 1.0 as 2^30. For rx = 60, kx is 298261, and a
  // point 60 pixels off centre yields 1073739600, just under one, so the ends of the axes stay
  // inside.
  const int64_t one = int64_t{1} << 30;
  const int64_t kx = one / (int64_t{rx} * rx), ky = one / (int64_t{ry} * ry);
  for (int32_t y = y_start; y < y_last; y += step_y) {
    // The averaging window spans y - 2 to y + 1, so y + 2 may equal the height but not pass it.
    // The same holds for x below.
    if (averaged && (y - 2 < 0 || y + 2 > image->height)) continue;
    const int64_t ey = int64_t{y - cy} * (y - cy) * ky;
    for (int32_t x = L + d; x < x_end; x += step_x) {
      if (int64_t{x - cx} * (x - cx) * kx + ey > one) continue;
      uint32_t colour;
      if (averaged) {
        if (x - 2 < 0 || x + 2 > image->width) continue;
        uint32_t sy = 0, su = 0, sv = 0;
        for (int32_t j = -2; j <= 1; ++j)
          for (int32_t i = -2; i <= 1; ++i) {
            const uint32_t c = VS31ImgGetPixel(image, x + i, y + j);
            sy += qsmY(c), su += qsmU(c), sv += qsmV(c);
          }
        // Sixteen samples are summed, so adding 8 before the shift by 4 rounds to nearest.
        colour = Pack((sy + 8) >> 4, (su + 8) >> 4, (sv + 8) >> 4);
      } else {
        colour = read(image, x, y);
      }
      // Once the arrays are full, further skin points are dropped without an error, so the upper
      // rows win.
      if (!qsmIsSkin(colour) || seeds->count >= kQsmSeedCapacity) continue;
      seeds->positions[2 * seeds->count] = static_cast<int16_t>(x);
      seeds->positions[2 * seeds->count + 1] = static_cast<int16_t>(y);
      seeds->colours[seeds->count++] = colour;
    }
  }
  return seeds->count > 0 ? QSM_OK : QSM_NO_SEED;
}

int32_t qsmGenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin) {
  return qsmSeedGrid(image, rect, seeds, margin, false, qsmPixel);
}

int32_t qsmGenerateSeedsAvg(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin) {
  return qsmSeedGrid(image, rect, seeds, margin, true, qsmPixel);
}

// Seeds with luma 220 or more are left out so that bright spots don't lift the mean: lumas 100,
// 120 and 240 give 110. If that leaves none, the whole list is averaged, and an empty list gives
// 0.
uint32_t qsmMeanSeedColor(const uint32_t *colours, int32_t count) {
  uint32_t sy = 0, su = 0, sv = 0, n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (qsmY(colours[i]) < 220) sy += qsmY(colours[i]), su += qsmU(colours[i]), sv += qsmV(colours[i]), ++n;
  if (n == 0)
    for (int32_t i = 0; i < count; ++i) sy += qsmY(colours[i]), su += qsmU(colours[i]), sv += qsmV(colours[i]), ++n;
  if (n == 0) return 0;
  return Pack(sy / n, su / n, sv / n);
}

// The key adds the colour distance from the mean to the squared pixel distance from the centre. A
// seed 10 pixels away with a luma gap of 32 gets 100 + 32 = 132, so position soon outweighs luma.
// The count must not exceed kQsmSeedCapacity, the size of the key array.
int32_t qsmSortSeeds(MMemMgrHandle pool, VS31Seeds *seeds, uint32_t mean, uint32_t centre) {
  if (seeds->count < 1) return QSM_OK;
  auto *keys = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * kQsmSeedCapacity));
  if (!keys) return QSM_ERR_NO_MEMORY;
  // The centre word holds x in the low and y in the high 16 bits; the casts restore the sign of
  // each half.
  const int32_t cx = static_cast<int16_t>(centre & 0xFFFF), cy = static_cast<int16_t>(centre >> 16);
  for (int32_t i = 0; i < seeds->count; ++i) {
    const int32_t dx = cx - seeds->positions[2 * i], dy = cy - seeds->positions[2 * i + 1];
    keys[i] = qsmColorDistance(seeds->colours[i], mean) + static_cast<uint32_t>(dx * dx + dy * dy);
  }
  _SortSeedsByDist(seeds, keys);
  VS31JMemFree(pool, keys);
  return QSM_OK;
}

// Bit 0 is the visited mark of the accumulating growth, and the other seven bits keep the score.
// The rectangle is widened by 4 because rejected neighbours are marked too but lie just outside
// it; marks left there would block later seeds.
void qsmClearVisited(VS31Mask *mask) {
  const VS31Rect &r = mask->rect;
  if (VS31RectEmpty(r)) return;
  const int32_t y0 = std::max(r.top - 4, 0), y1 = std::min(r.bottom + 4, mask->height);
  const int32_t x0 = std::max(r.left - 4, 0), x1 = std::min(r.right + 4, mask->width);
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t *row = qsmRow(mask, y);
    for (int32_t x = x0; x < x1; ++x) row[x] &= 0xFE;
  }
}

// Right and bottom are exclusive. The clip uses the size of the first mask, so the second must be
// at least as large.
void qsmCopyRect(const VS31Mask *from, VS31Mask *to, VS31Rect r) {
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, from->width), r.bottom = std::min(r.bottom, from->height);
  for (int32_t y = r.top; y < r.bottom; ++y)
    if (r.right > r.left) std::memcpy(qsmRow(to, y) + r.left, qsmRow(from, y) + r.left, static_cast<size_t>(r.right - r.left));
}

void qsmMaxRect(const VS31Mask *from, VS31Mask *to, VS31Rect r) {
  r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
  r.right = std::min(r.right, from->width), r.bottom = std::min(r.bottom, from->height);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *s = qsmRow(from, y);
    uint8_t *d = qsmRow(to, y);
    for (int32_t x = r.left; x < r.right; ++x) d[x] = std::max(d[x], s[x]);
  }
}

namespace {

// A LIFO of points (x in the low, y in the high 16 bits) with room for width x height entries;
// neighbours are pushed only while it holds fewer than that less 4.
struct PointStack {
  // Create and Release must be given the same pool, and Release has to be called by hand, as there
  // is no destructor.
  uint32_t *items = nullptr;
  int32_t top = 0, limit = 0;
  bool Create(MMemMgrHandle pool, int32_t capacity) {
    items = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(capacity)));
    limit = capacity - 4;
    return items != nullptr;
  }
  void Release(MMemMgrHandle pool) {
    if (items) VS31JMemFree(pool, items);
    items = nullptr;
  }
  // Both coordinates must be non-negative and fit in 16 bits, since a negative x would overwrite
  // the y half. At the limit the point is dropped silently and the region simply stops growing
  // there.
  void Push(int32_t x, int32_t y) {
    if (top < limit) items[top++] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
  }
};

// Pushes the unvisited neighbours of (x, y) down, left, right, up; the popped slot takes the
// first of them.
template <typename Visited>
void PushNeighbours(PointStack &s, int32_t x, int32_t y, int32_t w, int32_t h, Visited visited) {
  // Points are marked when popped, not when pushed, so one point can be stacked several times and
  // the growers must test it again after popping. The upper neighbour is pushed last and therefore
  // explored first.
  if (y + 1 < h && !visited(x, y + 1)) s.Push(x, y + 1);
  if (x > 0 && !visited(x - 1, y)) s.Push(x - 1, y);
  if (x + 1 < w && !visited(x + 1, y)) s.Push(x + 1, y);
  if (y > 0 && !visited(x, y - 1)) s.Push(x, y - 1);
}

// This makes right and bottom inclusive; both growers add the 1 that turns them into exclusive
// bounds.
inline void Include(VS31Rect *r, int32_t x, int32_t y) {
  r->left = std::min(r->left, x), r->top = std::min(r->top, y);
  r->right = std::max(r->right, x), r->bottom = std::max(r->bottom, y);
}

// d2 of the foundation's growth: the elliptic distance from the face centre.
inline int64_t Distance2(const qsmFalloff &fo, int32_t x, int32_t y) {
  return int64_t{x - fo.cx} * (x - fo.cx) * fo.horizontal + int64_t{y - fo.cy} * (y - fo.cy) * fo.vertical;
}

// Each seed floods outward from its own pixel, and the output keeps the highest similarity found.
// Separate mask v holds the visited marks, so scores in out use all 8 bits.
int32_t GrowPlain(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds, PointStack &stack,
                  const qsmFalloff *fo) {
  const int32_t w = out->width, h = out->height;
  VS31Mask v{};
  if (VS31MaskCreate(pool, &v, w, h) != VS31_OK) return QSM_ERR_NO_MEMORY;
  // A seed that visited fewer than 2 pixels marked at most its own, so without a falloff the
  // costly clear of the whole mask is skipped for the next one. Starting at 2 forces the clear for
  // the first seed, before which v has no defined content here.
  int32_t previous_visited = 2;
  for (int32_t k = 0; k < seeds->count; ++k) {
    // The foundation's growth clears V for every seed.
    if (previous_visited >= 2 || fo) VS31MaskSet(&v, 0);
    previous_visited = 0;
    const uint32_t colour = seeds->colours[k];
    auto visited = [&](int32_t x, int32_t y) { return qsmRow(&v, y)[x] != 0; };
    stack.top = 0;
    // The seed is stored directly because Push refuses everything when the mask has 4 pixels or
    // fewer.
    stack.items[stack.top++] = static_cast<uint16_t>(seeds->positions[2 * k]) |
                               static_cast<uint32_t>(static_cast<uint16_t>(seeds->positions[2 * k + 1])) << 16;
    while (stack.top > 0) {
      const uint32_t p = stack.items[--stack.top];
      const int32_t x = static_cast<int32_t>(p & 0xFFFF), y = static_cast<int32_t>(p >> 16);
      if (visited(x, y)) continue;
      qsmRow(&v, y)[x] = 255;
      ++previous_visited;
      // A point on or past the limit stays marked but is neither written nor expanded, which gives
      // the region a hard edge.
      if (fo && fo->has_centre && Distance2(*fo, x, y) >= fo->limit) continue;
      uint8_t &m = qsmRow(out, y)[x];
      // A score of 220 or more counts as settled, so a seed inside a well matched region ends at
      // once instead of tracing it again.
      if (m >= 220) continue;
      // A luma gap of 16 and a V gap of 4 give distance 72 and similarity 183. That is taken over
      // an earlier 150 but stops at an earlier 200; distances above 191 fall below 64 and stop
      // too.
      const int32_t s = 255 - static_cast<int32_t>(qsmColorDistance(qsmPixel(image, x, y), colour));
      if (s < 64 || s < m) continue;
      m = static_cast<uint8_t>(s);
      Include(&out->rect, x, y);
      out->rect.right = std::max(out->rect.right, x + 1), out->rect.bottom = std::max(out->rect.bottom, y + 1);
      PushNeighbours(stack, x, y, w, h, visited);
    }
  }
  VS31MaskRelease(pool, &v);
  return QSM_OK;
}

// Whether the region grown from one seed is taken into the mask.
bool AcceptRegion(const qsmRegionStats &st, int32_t area, int32_t accepted, int32_t y_mean) {
  const int64_t n = st.n, e = st.e, r2 = st.r2, t = st.t, yr = st.yr, ym = y_mean;
  const int64_t ne = st.new_edge, ce = st.claimed_edge;
  const int32_t half = area / 2, quarter = area / 4, sixteenth = area / 16;
  // Once half the face area is accepted, another region of at least a quarter must have a moderate
  // edge contrast and enough luma. With a mean luma of 150, its own must exceed 100.
  if (accepted >= half && n >= quarter && !(e <= 220 && 3 * yr > 2 * ym)) return false;
  // A region whose mean colour is near the seed mean passes at once, so the tests below judge the
  // ones that differ from it.
  if (t < 176) return true;
  // This favours regions that border claimed skin with little contrast. With ne = 250 and ce =
  // 100, e = 210 passes as 250 < 300, but e = 230 fails as 250 >= 200. Without a claimed edge e is
  // 0, yet ne < 0 cannot hold, so nothing passes here by accident.
  if (e < 250 && (ne < 2 * ce || (e < 220 && ne < 3 * ce))) return true;
  // Larger regions pass when centred near the face centre: for an area of 10000 the first test
  // wants r2 below 1250, about 35 pixels.
  if (n > sixteenth && ((8 * r2 < area && 2 * yr > ym) || (4 * r2 < area && ne < ce))) return true;
  if (yr > ym && (ne < ce || (ne < 3 * ce && e < 420))) return true;
  if (yr > 220 && ((r2 < quarter && 64 * n >= area) || ne < 5 * ce)) return true;
  return false;
}

// Each seed grows a trial region in g, which is judged as a whole and then merged into out or
// undone. Mask a gathers the best score of every trial, accepted or not, as a fallback. The seed
// list must not be empty, since its first position is read before the loop.
int32_t GrowAccumulating(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds,
                         int32_t area, uint32_t centre, uint32_t mean, PointStack &stack, const qsmFalloff *fo) {
  const int32_t w = out->width, h = out->height;
  VS31Mask g{}, a{};
  if (VS31MaskCreate(pool, &g, w, h) != VS31_OK) return QSM_ERR_NO_MEMORY;
  if (VS31MaskCreate(pool, &a, w, h) != VS31_OK) {
    VS31MaskRelease(pool, &g);
    return QSM_ERR_NO_MEMORY;
  }
  VS31MaskSet(&g, 0);
  VS31MaskSet(&a, 0);
  const int32_t cx = static_cast<int16_t>(centre & 0xFFFF), cy = static_cast<int16_t>(centre >> 16);
  const int32_t half = area / 2;
  int32_t accepted = 0;
  a.rect = VS31Rect{seeds->positions[0], seeds->positions[1], seeds->positions[0], seeds->positions[1]};
  auto visited = [&](int32_t x, int32_t y) { return (qsmRow(&g, y)[x] & 1) != 0; };
  for (int32_t k = 0; k < seeds->count; ++k) {
    const int32_t sx = seeds->positions[2 * k], sy = seeds->positions[2 * k + 1];
    // A pixel scored 240 or more in any earlier trial needs no new one, even if that trial was
    // rejected.
    if (qsmRow(&a, sy)[sx] > 239) continue;
    const uint32_t colour = seeds->colours[k];
    g.rect = VS31Rect{sx, sy, sx, sy};
    int64_t sum_y = 0, sum_u = 0, sum_v = 0, sum_x = 0, sum_row = 0, claimed_sum = 0;
    int32_t n = 0, new_edge = 0, claimed_edge = 0;
    stack.top = 0;
    stack.items[stack.top++] = static_cast<uint32_t>(sx) | static_cast<uint32_t>(sy) << 16;
    while (stack.top > 0) {
      const uint32_t p = stack.items[--stack.top];
      const int32_t x = static_cast<int32_t>(p & 0xFFFF), y = static_cast<int32_t>(p >> 16);
      uint8_t &gv = qsmRow(&g, y)[x];
      if (gv & 1) continue;
      const int32_t before = gv;
      gv = static_cast<uint8_t>(gv | 1);
      const uint32_t c = qsmPixel(image, x, y);
      int32_t s = 255 - static_cast<int32_t>(qsmColorDistance(c, colour));
      if (fo) {
        // Past the circle through the face rectangle's corner the similarity fades.
        const int64_t d2 = Distance2(*fo, x, y);
        // The fade is continuous: at d2 = limit the divisor is limit / 4 and s is unchanged. At
        // 1.25 times the limit a score of 240 becomes 120, and at twice the limit 48, which is
        // below the cutoff.
        if (d2 > fo->limit) s = static_cast<int32_t>((int64_t{s} * fo->limit / 4) / (d2 - 3 * fo->limit / 4));
      }
      // A pixel changes hands only when this seed matches it better than the score g already
      // holds.
      if (s >= 64 && s > before) {
        gv = static_cast<uint8_t>(s | 1);
        uint8_t &av = qsmRow(&a, y)[x];
        av = static_cast<uint8_t>(std::max<int32_t>(av, s));
        sum_y += qsmY(c), sum_u += qsmU(c), sum_v += qsmV(c), sum_x += x, sum_row += y;
        ++n;
        Include(&g.rect, x, y);
        PushNeighbours(stack, x, y, w, h, visited);
      } else if (before < 64) {
        // The region stopped at a pixel without a usable earlier score. Such edges count against
        // it in AcceptRegion, while claimed edges speak for it.
        ++new_edge;
      } else {
        ++claimed_edge;
        claimed_sum += 255 - s;
      }
    }
    ++g.rect.right, ++g.rect.bottom;
    // The marks must go before the merge, or bit 0 would be copied into out with the scores. It
    // also precedes the n == 0 exit, so a failed seed leaves no mark behind.
    qsmClearVisited(&g);
    if (n == 0) continue;
    a.rect = VS31RectUnion(a.rect, g.rect);
    qsmRegionStats st{};
    st.n = n;
    st.new_edge = new_edge, st.claimed_edge = claimed_edge;
    const uint32_t region = Pack(static_cast<uint32_t>(sum_y / n), static_cast<uint32_t>(sum_u / n),
                                 static_cast<uint32_t>(sum_v / n));
    const int64_t mx = sum_x / n, my = sum_row / n;
    st.e = claimed_edge ? static_cast<int32_t>(claimed_sum / claimed_edge) : 0;
    st.r2 = static_cast<int32_t>((mx - cx) * (mx - cx) + (my - cy) * (my - cy));
    st.t = static_cast<int32_t>(qsmColorDistance(mean, region));
    st.yr = qsmY(region);
    if (AcceptRegion(st, area, accepted, qsmY(mean))) {
      // The first seed's growth is merged by maximum too, so an earlier face's mask under this
      // face's region is kept.
      qsmMaxRect(&g, out, g.rect);
      out->rect = VS31RectUnion(out->rect, g.rect);
      // Pixels taken over from an earlier region are counted again, so this can exceed the number
      // of distinct pixels.
      accepted += n;
    } else {
      // Rejection overwrites the trial scores with those of out, so later seeds don't compete with
      // them.
      qsmCopyRect(out, &g, g.rect);
    }
  }
  // When too little was accepted, the trials are merged after all, including the rejected ones.
  if (accepted < half) {
    qsmMaxRect(&a, out, a.rect);
    out->rect = VS31RectUnion(out->rect, a.rect);
  }
  VS31MaskRelease(pool, &a);
  VS31MaskRelease(pool, &g);
  return QSM_OK;
}

}  // namespace

// Variant 1 selects the accumulating growth; other values select the plain one, which ignores
// area, centre and mean. A null centre stands for (0, 0).
int32_t qsmGrow(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds, int32_t area,
                const uint32_t *centre, uint32_t mean, int32_t variant, const qsmFalloff *fo) {
  if (!seeds || seeds->count < 1) return QSM_NO_SEED;
  PointStack stack;
  if (!stack.Create(pool, out->width * out->height)) return QSM_ERR_NO_MEMORY;
  const int32_t rc = variant == 1
                         ? GrowAccumulating(pool, image, out, seeds, area, centre ? *centre : 0, mean, stack, fo)
                         : GrowPlain(pool, image, out, seeds, stack, fo);
  stack.Release(pool);
  return rc;
}

int32_t qsmGrowFromSeeds(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds,
                         int32_t area, const uint32_t *centre, uint32_t mean, int32_t variant) {
  return qsmGrow(pool, image, out, seeds, area, centre, mean, variant, nullptr);
}

// With fx = 4 and a width of 20, sides 33 and 97 become 8 and 24, and the right one is clamped to
// 20. A face wholly outside collapses to an empty rectangle, for which the seed grid returns no
// seeds.
VS31Rect qsmReducedFace(const VS31Rect &face, int32_t fx, int32_t fy, int32_t width, int32_t height) {
  // All four sides are clamped: a user-edited rectangle may reach past any edge.
  VS31Rect r{face.left / fx, face.top / fy, face.right / fx, face.bottom / fy};
  r.left = std::clamp(r.left, 0, width), r.right = std::clamp(r.right, 0, width);
  r.top = std::clamp(r.top, 0, height), r.bottom = std::clamp(r.bottom, 0, height);
  return r;
}

// At scale 1 the result can be a plain copy of the record that shares the source's pixels; owned
// then stays false and the caller must not release it. Otherwise the new image takes its size from
// the mask, so pixel and mask coordinates match.
int32_t qsmReducedSource(MMemMgrHandle pool, const VS31Img &src, int32_t fx, int32_t fy, const VS31Mask *out,
                         bool any_format, VS31Img *reduced, bool *owned) {
  *owned = false;
  if (fx == 1 && fy == 1 && (src.format == VS31_FMT_YUV || any_format)) {
    *reduced = src;
    return QSM_OK;
  }
  *reduced = VS31Img{};
  const int32_t rc = VS31ImgCreate(pool, reduced, VS31_FMT_YUV, out->width, out->height);
  if (rc != VS31_OK) return rc == VS31_ERR_NO_MEMORY ? QSM_ERR_NO_MEMORY : rc;
  *owned = true;
  qsmReduceImage(&src, reduced, fx, fy);
  return QSM_OK;
}

qsmSeedArrays::~qsmSeedArrays() {
  if (seeds.positions) VS31JMemFree(pool, seeds.positions);
  if (seeds.colours) VS31JMemFree(pool, seeds.colours);
}

// Each seed needs 4 bytes in either array: two 16-bit coordinates or one colour word. If one
// allocation fails, the destructor frees the other.
bool qsmSeedArrays::Create() {
  seeds.positions = static_cast<int16_t *>(VS31JMemAlloc(pool, 4 * kQsmSeedCapacity));
  seeds.colours = static_cast<uint32_t *>(VS31JMemAlloc(pool, 4 * kQsmSeedCapacity));
  seeds.count = 0;
  return seeds.positions && seeds.colours;
}

int32_t qsmMaskFromFaceRects(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                             int32_t fx, int32_t fy, VS31Mask *out, int32_t seed_mode) {
  if (!src || !out || !out->data || (face_count > 0 && !faces) || fx < 1 || fy < 1) return QSM_ERR_PARAM;
  VS31Img source = *src;
  const int32_t planar_rc = VS31ImgChunky2Plannar(&source);
  VS31Img reduced;
  bool owned = false;
  int32_t rc = qsmReducedSource(pool, source, fx, fy, out, false, &reduced, &owned);
  if (rc != QSM_OK) return rc;
  {
    qsmSeedArrays arrays(pool);
    if (!arrays.Create()) {
      rc = QSM_ERR_NO_MEMORY;
    } else {
      VS31MaskSet(out, 0);
      out->rect = VS31Rect{0, 0, out->width - 1, out->height - 1};
      VS31Seeds &seeds = arrays.seeds;
      for (int32_t f = 0; f < face_count && rc == QSM_OK; ++f) {
        // A failed conversion is reported once there is a face to process; without faces the
        // result is a cleared mask and QSM_OK.
        if (planar_rc != VS31_OK) {
          rc = planar_rc;
          break;
        }
        const VS31Rect r = qsmReducedFace(faces[f], fx, fy, reduced.width, reduced.height);
        const uint32_t centre = static_cast<uint32_t>((r.left + r.right) / 2) & 0xFFFF;
        const uint32_t centre_word = centre | static_cast<uint32_t>((r.top + r.bottom) / 2) << 16;
        // This first grid keeps a margin of 2 steps, so the mean comes from the inner face. Mode 1
        // then seeds again with no margin but still orders by that inner mean.
        rc = qsmGenerateSeeds(&reduced, r, &seeds, 2);
        // An empty list with QSM_OK moves on to the next face, whereas any other code, QSM_NO_SEED
        // included, ends the loop and is returned.
        if (rc != QSM_OK || seeds.count == 0) continue;
        const uint32_t mean = qsmMeanSeedColor(seeds.colours, seeds.count);
        if (seed_mode == 1) {
          rc = qsmGenerateSeeds(&reduced, r, &seeds, 0);
          if (rc == QSM_OK) rc = qsmSortSeeds(pool, &seeds, mean, centre_word);
        } else {
          rc = VS31FilterSeeds(pool, mean, &seeds, 0);
          if (rc == VS31_ERR_NO_MEMORY) rc = QSM_ERR_NO_MEMORY;
        }
        if (rc != QSM_OK || seeds.count == 0) continue;
        // The growth works on a copy of the record: its rectangle updates stay here.
        VS31Mask face_mask = *out;
        // The pixel data is shared with out, so the faces add up in one mask. seed_mode doubles as
        // the growth variant: sorted seeds go to the accumulating growth, filtered ones to the
        // plain growth.
        rc = qsmGrowFromSeeds(pool, &reduced, &face_mask, &seeds, (r.right - r.left) * (r.bottom - r.top),
                              &centre_word, mean, seed_mode);
      }
    }
  }
  if (owned) VS31ImgRelease(pool, &reduced);
  return rc;
}
