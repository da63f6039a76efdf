// Skin-mask detection: face masks grown from skin-coloured seeds (or made by the region
// extractor), the chin fade and feature caps, the all-faces extension by a skin colour
// histogram, small-island removal and the final box smoothing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/vs31_colour.h"
#include "qvs_internal.h"

namespace {

// The three channels sit in bits 16 to 23, 8 to 15 and 0 to 7. For a value from YuvAt they are Y,
// U and V in that order.
inline uint32_t Ch0(uint32_t p) { return (p >> 16) & 0xFF; }
inline uint32_t Ch1(uint32_t p) { return (p >> 8) & 0xFF; }
inline uint32_t Ch2(uint32_t p) { return p & 0xFF; }

// No bounds check: callers keep x and y inside the mask. The row offset is multiplied at pointer
// width, so it cannot overflow 32 bits.
inline uint8_t *At(const VS31Mask *m, int32_t x, int32_t y) {
  return m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
}

// A pixel of the image as packed Y, U, V (RGB-like images are converted).
uint32_t YuvAt(const VS31Img *img, int32_t x, int32_t y) {
  const uint32_t p = VS31ImgGetPixel(img, x, y);
  // Pixels of all other formats are taken as packed Y, U, V already and returned unchanged.
  if (img->format != VS31_FMT_BGR && img->format != VS31_FMT_RGB && img->format != VS31_FMT_RGB565) return p;
  // BGR has its outer channels swapped first, so the conversion below sees one channel order for
  // all three formats.
  const uint32_t rgb = img->format == VS31_FMT_BGR ? (Ch2(p) << 16 | Ch1(p) << 8 | Ch0(p)) : p;
  uint32_t yuv = 0;
  VS31RGB2YUV(rgb, &yuv);
  return yuv;
}

// A box in U and V with one corner cut off by u <= v. For example (100, 110, 150) passes, while
// (100, 135, 130) fails although U and V are each within their own range. The parameters are
// signed because VS31SkinMaskFromFaceMask shifts U and V before the test.
inline bool SkinColoured(int32_t y, int32_t u, int32_t v) {
  return u >= 75 && u <= 140 && v >= 128 && v <= 189 && y >= 32 && u <= v;
}

// 4 luma by 16 U by 16 V bins. (200, 110, 150) gives 3 * 256 + 6 * 16 + 9 = 873. _TrilinearHisto
// must use the same layout, since one fills the bins and the other looks them up.
inline int32_t HistoBin(uint32_t yuv) {
  return static_cast<int32_t>((Ch0(yuv) >> 6) * 256 + (Ch1(yuv) >> 4) * 16 + (Ch2(yuv) >> 4));
}

// Pool memory released at scope end.
struct PoolBlock {
  // The pool has to outlive the block, because the destructor hands the memory back to it.
  MMemMgrHandle pool;
  void *p;
  // A failed allocation shows only as a null p, so users test p before they touch the memory.
  PoolBlock(MMemMgrHandle pool_, size_t bytes) : pool(pool_), p(VS31JMemAlloc(pool_, bytes)) {}
  ~PoolBlock() { VS31JMemFree(pool, p); }
  // A copy would give the same memory back twice.
  PoolBlock(const PoolBlock &) = delete;
  PoolBlock &operator=(const PoolBlock &) = delete;
  template <typename T>
  T *as() const {
    return static_cast<T *>(p);
  }
};

struct PoolImage {
  MMemMgrHandle pool;
  // Zeroed from the start, since the destructor also runs for images that were never created, such
  // as both images of RegionFaceMask when the source is YUYV.
  VS31Img img{};
  explicit PoolImage(MMemMgrHandle p) : pool(p) {}
  ~PoolImage() { VS31ImgRelease(pool, &img); }
};

// 4-connected region of non-zero mask pixels from a seed, marked 1 in `region` (mask width x
// height bytes, cleared here); each pixel is pushed once, so the stack needs one entry per pixel.
void FloodNonZero(const VS31Mask *m, int32_t sx, int32_t sy, uint8_t *region, int16_t *stack, VS31Rect *box) {
  const int32_t w = m->width, h = m->height;
  std::memset(region, 0, static_cast<size_t>(w) * h);
  int32_t top = 0;
  *box = VS31Rect{sx, sy, sx + 1, sy + 1};
  // A pixel is marked before it goes on the stack, which is what limits it to one entry. A zero
  // seed pixel pushes nothing: the region stays empty while the box still holds that one pixel.
  auto push = [&](int32_t x, int32_t y) {
    if (region[y * w + x] || !*At(m, x, y)) return;
    region[y * w + x] = 1;
    // Coordinates are stored in 16 bits, so neither side of the mask may exceed 32,768.
    stack[2 * top] = static_cast<int16_t>(x);
    stack[2 * top + 1] = static_cast<int16_t>(y);
    ++top;
  };
  push(sx, sy);
  while (top > 0) {
    --top;
    const int32_t x = stack[2 * top], y = stack[2 * top + 1];
    *box = VS31RectUnion(*box, VS31Rect{x, y, x + 1, y + 1});
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < h) push(x, y + 1);
  }
}

// --- Seed path of the face mask ------------------------------------------------------------

struct Pt {
  int32_t x, y;
};

// Marks the axis-aligned box of the points from the minimum to one less than the maximum
// coordinate, clipped to the temporary mask.
void DrawRectArea(uint8_t *t, int32_t tw, int32_t th, const Pt *p, int32_t n) {
  // Needs at least one point. Points that share one x or one y mark nothing, as the maximum is
  // excluded.
  int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (int32_t i = 1; i < n; ++i)
    x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x), y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
  for (int32_t y = std::max(y0, 0); y < std::min(y1, th); ++y)
    for (int32_t x = std::max(x0, 0); x < std::min(x1, tw); ++x) t[y * tw + x] = 255;
}

// Removes the seeds that lie on the eyes, the mouth or outside the ellipse around the nose.
// pts: the face's points in the crop frame (16 or 95 of them). A failed allocation keeps all seeds.
void ExcludeFeatureSeeds(MMemMgrHandle pool, const Pt *pts, int32_t count, VS31Seeds *seeds) {
  Pt eye1[4], eye2[4], mouth[4], a, b, c;
  if (count == kQvsPointSlots) {
    const int32_t e1[] = {39, 42, 45, 48}, e2[] = {51, 54, 57, 60}, mo[] = {75, 78, 81, 84};
    for (int i = 0; i < 4; ++i) eye1[i] = pts[e1[i]], eye2[i] = pts[e2[i]], mouth[i] = pts[mo[i]];
    a = pts[3], b = pts[15];
    // The centre of the ellipse lies midway between points 67 and 70; a and b set its size further
    // down.
    c = Pt{(pts[67].x + pts[70].x) / 2, (pts[67].y + pts[70].y) / 2};
  } else {
    // 16 points: each eye from its corners and two points a quarter of its width off its middle.
    auto eye = [&](Pt p, Pt q, Pt *out) {
      // The corner-to-corner vector is turned by 90 degrees and quartered. Corners (0, 0) and (40,
      // 0) give the extra points (20, -10) and (20, 10), so the box drawn later has some height
      // even for a level eye.
      const Pt m{(p.x + q.x) / 2, (p.y + q.y) / 2};
      const int32_t ox = (q.y - p.y) / 4, oy = (p.x - q.x) / 4;
      out[0] = p, out[1] = q, out[2] = Pt{m.x + ox, m.y + oy}, out[3] = Pt{m.x - ox, m.y - oy};
    };
    eye(pts[0], pts[3], eye1);
    eye(pts[4], pts[7], eye2);
    for (int i = 0; i < 4; ++i) mouth[i] = pts[8 + i];
    a = pts[12], b = pts[13], c = pts[15];
  }
  // The temporary mask covers just the bounding box of the face's points, which keeps it small.
  // Everything drawn into it is moved by (bx0, by0).
  int32_t bx0 = pts[0].x, bx1 = pts[0].x, by0 = pts[0].y, by1 = pts[0].y;
  for (int32_t i = 1; i < count; ++i)
    bx0 = std::min(bx0, pts[i].x), bx1 = std::max(bx1, pts[i].x), by0 = std::min(by0, pts[i].y),
    by1 = std::max(by1, pts[i].y);
  const int32_t tw = bx1 - bx0 + 1, th = by1 - by0 + 1;
  // Wild points could ask for a huge mask. Above 2^26 pixels the function gives up and all seeds
  // stay.
  if (tw < 1 || th < 1 || static_cast<int64_t>(tw) * th > (int64_t{1} << 26)) return;
  PoolBlock temp(pool, static_cast<size_t>(tw) * th);
  if (!temp.p) return;
  uint8_t *t = temp.as<uint8_t>();
  std::memset(t, 0, static_cast<size_t>(tw) * th);
  // Moves the outlines into the temporary mask's frame. a, b and c are not moved, so the ellipse
  // test adds bx0 and by0 back.
  auto shift = [&](Pt *p, int n) {
    for (int i = 0; i < n; ++i) p[i].x -= bx0, p[i].y -= by0;
  };
  shift(eye1, 4), shift(eye2, 4), shift(mouth, 4);
  DrawRectArea(t, tw, th, eye1, 4);
  DrawRectArea(t, tw, th, eye2, 4);
  DrawRectArea(t, tw, th, mouth, 4);
  const int64_t dax = a.x - c.x, day = a.y - c.y, dbx = b.x - c.x, dby = b.y - c.y;
  // The nearer of a and b decides the size, as a squared distance. If it coincides with c there is
  // no ellipse, and the m >= 1 test also keeps the division by m below defined.
  const int64_t m = std::min(dax * dax + day * day, dbx * dbx + dby * dby);
  if (m >= 1) {
    // The squared vertical radius is one and a half times the horizontal one. With m = 100, big is
    // 150, wx 384 and wy 256, and the limit is 256 * 150 = 38,400: ex = 10 gives exactly that and
    // stays, ex = 11 is marked, ey = 12 stays and ey = 13 is marked. The else branch is reached
    // just for m = 1, where rounding makes big equal to m.
    const int64_t big = (3 * m) >> 1;
    int64_t wx, wy, tt;
    if (m < big)
      wx = 256 * big / m, wy = 256, tt = big;
    else
      wx = 256, wy = 256 * m / big, tt = m;
    for (int32_t y = 0; y < th; ++y)
      for (int32_t x = 0; x < tw; ++x) {
        const int64_t ex = x + bx0 - c.x, ey = y + by0 - c.y;
        if (ey * ey * wy + ex * ex * wx > 256 * tt) t[y * tw + x] = 255;
      }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < seeds->count; ++i) {
    const int32_t x = seeds->positions[2 * i] - bx0, y = seeds->positions[2 * i + 1] - by0;
    // A seed outside the bounding box is kept, since the temporary mask says nothing about it. The
    // survivors are moved down in place, positions and colours together, so index i means the same
    // seed in both arrays.
    if (x >= 0 && y >= 0 && x < tw && y < th && t[y * tw + x]) continue;
    seeds->positions[2 * kept] = seeds->positions[2 * i];
    seeds->positions[2 * kept + 1] = seeds->positions[2 * i + 1];
    seeds->colours[kept] = seeds->colours[i];
    ++kept;
  }
  seeds->count = kept;
}

// One face of the seed path. 0; -1001 no seed; -201.
int32_t GrowFace(MMemMgrHandle pool, const VS31Img *image, VS31Rect face, int32_t angle, const VS31PointBlock *block,
                 int32_t sx, int32_t sy, VS31Mask *mask) {
  const int32_t l = face.left, t = face.top, r = face.right, b = face.bottom;
  const int32_t w = r - l, h = b - t;
  const bool sideways = angle == 90 || angle == 270;
  // The margin is larger along the face's long axis. An upright face of 320 x 320 gets 4 * 320 /
  // 32 = 40 pixels left and right and 100 above and below; at 90 or 270 degrees the two swap.
  const int32_t mx = sideways ? (10 * w) / 32 : (4 * w) / 32, my = sideways ? (4 * h) / 32 : (10 * h) / 32;
  // The left edge is rounded up and the right edge down to multiples of the step: with sx = 4 a
  // left edge of 89 becomes 92 and a right edge of 203 becomes 200. The crop's reduced pixels then
  // coincide with mask pixels, and x0 / sx is an exact offset into the mask.
  const int32_t x0 = (std::max(l - mx, 0) + sx - 1) / sx * sx, x1 = std::min(r + mx, image->width) / sx * sx;
  const int32_t y0 = (std::max(t - my, 0) + sy - 1) / sy * sy, y1 = std::min(b + my, image->height) / sy * sy;
  const int32_t cw = (x1 - x0) / sx, ch = (y1 - y0) / sy;
  if (cw < 1 || ch < 1) return VS31_ERR_NO_SEED;  // a face outside the image holds no skin

  PoolImage reduced(pool);
  if (VS31ImgCreate(pool, &reduced.img, VS31_FMT_YUV, cw, ch) != VS31_OK) return VS31_ERR_NO_MEMORY;
  // A copy of the image record, so that moving its origin and cutting its size leaves the caller's
  // image alone.
  VS31Img crop = *image;
  if (VS31ImgOffset(&crop, x0, y0) != VS31_OK) return VS31_ERR_FORMAT;
  crop.width = x1 - x0;
  crop.height = y1 - y0;
  VS31ReduceImage(&crop, &reduced.img, sx, sy);
  auto colour = [&](int32_t x, int32_t y) {
    const uint8_t *p = reduced.img.data + static_cast<ptrdiff_t>(y) * reduced.img.pitch + 3 * x;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  };
  // The face rectangle in the crop's reduced pixels. It can reach beyond the crop, with negative
  // values for a face cut by the image edge, so the sampling loop checks each position.
  const int32_t fl = (l - x0) / sx, ft = (t - y0) / sy, fr = (r - x0) / sx, fb = (b - y0) / sy;

  // Seed sampling over the face's ellipse on a grid of at most 16 x 16.
  const int32_t step = (fr - fl + 15) / 16, cx = (fl + fr) / 2, cy = (ft + fb) / 2;
  const int32_t x_end = fr - 2 * step, rx = x_end - cx, ry = fb - cy, row_step = (fb - ft + 15) / 16;
  // A face too small to sample counts as success and adds nothing, so the faces after it are still
  // processed. The test also rules out a row_step of 0, with which the loop below would not end.
  if (rx <= 0 || ry <= 0 || fr - fl <= 0 || fb - ft <= 0) return VS31_OK;
  int16_t positions[2 * VS31_SEED_CAPACITY];
  uint32_t colours[VS31_SEED_CAPACITY];
  VS31Seeds seeds{positions, colours, 0};
  // Q30 weights; the sum reaches 2^31 at the rim, so it is taken in 64 bits.
  const int64_t wx30 = (int64_t{1} << 30) / (int64_t{rx} * rx), wy30 = (int64_t{1} << 30) / (int64_t{ry} * ry);
  for (int32_t y = ft; y < fb; y += row_step)
    for (int32_t x = fl + 2 * step; x < x_end; x += step) {
      // The capacity test protects the fixed arrays above; once they are full, further samples are
      // passed over.
      if (x < 0 || y < 0 || x >= cw || y >= ch || seeds.count >= VS31_SEED_CAPACITY) continue;
      const int64_t ex = x - cx, ey = y - cy;
      if (ex * ex * wx30 + ey * ey * wy30 > (int64_t{1} << 30)) continue;
      const uint32_t c = colour(x, y);
      if (!SkinColoured(Ch0(c), Ch1(c), Ch2(c))) continue;
      positions[2 * seeds.count] = static_cast<int16_t>(x);
      positions[2 * seeds.count + 1] = static_cast<int16_t>(y);
      colours[seeds.count++] = c;
    }
  if (seeds.count == 0) return VS31_ERR_NO_SEED;

  // Mean colour of the seeds that are not too bright (or of all).
  uint32_t sums[3] = {0, 0, 0};
  int32_t n = 0;
  // The second pass runs just when every seed is brighter than 219, and then takes them all. As
  // there is at least one seed, n is not 0 in the divisions that follow.
  for (int pass = 0; pass < 2 && n == 0; ++pass)
    for (int32_t i = 0; i < seeds.count; ++i) {
      if (pass == 0 && Ch0(colours[i]) > 219) continue;
      sums[0] += Ch0(colours[i]), sums[1] += Ch1(colours[i]), sums[2] += Ch2(colours[i]);
      ++n;
    }
  const uint32_t mean = (sums[0] / n) << 16 | (sums[1] / n) << 8 | (sums[2] / n);

  // The points are still in their original layout of 16 or 95 here. QvsRemapPointBlock rewrites
  // 16-point blocks, so the detector calls it after this step.
  if (block && (block->count == 16 || block->count == kQvsPointSlots)) {
    Pt pts[kQvsPointSlots];
    // Points and crop origin are divided separately, which brings the points into the same reduced
    // crop frame as the seeds.
    for (int32_t i = 0; i < block->count; ++i)
      pts[i] = Pt{block->xy[2 * i] / sx - x0 / sx, block->xy[2 * i + 1] / sy - y0 / sy};
    ExcludeFeatureSeeds(pool, pts, block->count, &seeds);
    // Losing all seeds to the features is no error, unlike finding none at all: the face just adds
    // nothing to the mask.
    if (seeds.count == 0) return VS31_OK;
  }

  uint32_t dist[VS31_SEED_CAPACITY];
  // seeds refers to the local arrays, so after the exclusion colours[i] is the i-th remaining
  // seed. The mean was taken before the exclusion and includes the seeds dropped there.
  for (int32_t i = 0; i < seeds.count; ++i) dist[i] = VS31SeedDistance(colours[i], mean);
  _SortSeedsByDist(&seeds, dist);
  // Passes nine tenths of the seed count, rounded down: 20 seeds give 18, a single seed gives 0.
  const int32_t used = _SelectSeeds(&seeds, dist, (9 * seeds.count) / 10);

  // Growth ellipse: taller than the face rectangle, or wider for faces turned on their side.
  const int64_t hx = fr - cx, hy = fb - cy;
  const bool turned = (angle >= 46 && angle <= 135) || (angle >= 226 && angle <= 315);
  // Doubling the squared radius makes the long axis about 1.41 times as long. QvsKeepNearFaces
  // uses the same shape and the same angle ranges, so change both together.
  const int64_t rx2 = turned ? 2 * hx * hx : hx * hx, ry2 = turned ? hy * hy : 2 * hy * hy;
  if (rx2 < 1 || ry2 < 1) return VS31_OK;
  // Integer weights in place of fractions. With rx2 = 100 and ry2 = 200, gwx is 128, gwy 64 and
  // the limit 64 * 200 = 12,800, so ex = 9 (10,368) is inside and ex = 10 (12,800) is already out.
  const int64_t big = std::max(rx2, ry2), gwx = 64 * big / rx2, gwy = 64 * big / ry2;

  const int32_t area = cw * ch;
  PoolBlock visited_block(pool, static_cast<size_t>(area));
  PoolBlock stack_block(pool, sizeof(int16_t) * 2 * static_cast<size_t>(area));
  if (!visited_block.p || !stack_block.p) return VS31_ERR_NO_MEMORY;
  uint8_t *visited = visited_block.as<uint8_t>();
  int16_t *stack = stack_block.as<int16_t>();
  const int32_t ox = x0 / sx, oy = y0 / sy;
  // Starts above 1 so that the first seed clears the freshly allocated, uninitialised visited map.
  int32_t last_visits = 2;
  for (int32_t s = 0; s < used; ++s) {
    // A seed that got no further than its own pixel leaves at most that one mark, so the costly
    // clearing of the whole map is skipped for the next seed.
    if (last_visits > 1) std::memset(visited, 0, static_cast<size_t>(area));
    last_visits = 0;
    const uint32_t sc = colours[s];
    const int32_t ys = static_cast<int32_t>(Ch0(sc)), us = static_cast<int32_t>(Ch1(sc)),
                  vs = static_cast<int32_t>(Ch2(sc));
    int32_t top = 0;
    stack[0] = positions[2 * s];
    stack[1] = positions[2 * s + 1];
    top = 1;
    while (top > 0) {
      --top;
      const int32_t x = stack[2 * top], y = stack[2 * top + 1];
      // Pixels are marked when taken off the stack, not when pushed, so one pixel can lie on the
      // stack several times and has to be skipped here.
      if (visited[y * cw + x]) continue;
      visited[y * cw + x] = 1;
      ++last_visits;
      const int32_t mxp = x + ox, myp = y + oy;
      if (mxp >= mask->width || myp >= mask->height) continue;
      uint8_t *m = At(mask, mxp, myp);
      const int32_t old = *m;
      const int64_t ex = x - cx, ey = y - cy;
      // Growth ends at pixels that already score above 219, from an earlier seed or an earlier
      // face, and at the rim of the ellipse.
      if (old > 219 || ex * ex * gwx + ey * ey * gwy >= 64 * big) continue;
      const uint32_t c = colour(x, y);
      const int32_t dy = static_cast<int32_t>(Ch0(c)) - ys, du = static_cast<int32_t>(Ch1(c)) - us,
                    dv = static_cast<int32_t>(Ch2(c)) - vs;
      // Likeness to the seed's own colour, not to the neighbour's, so the region cannot drift
      // along a gradual change. Chroma counts far more than luma: differences of 16, 4 and 3 give
      // 255 - 8 - 32 - 36 = 179, while a V difference of 7 alone gives 59 and is refused.
      const int32_t d = 255 - ((dy * dy) >> 5) - 2 * du * du - 4 * dv * dv;
      // The mask keeps the best score over all seeds and faces. An equal score is let through, so
      // a later seed can grow across pixels it does not improve.
      if (d < 64 || d < old) continue;
      *m = static_cast<uint8_t>(d);
      // Up to four neighbours follow, and since pixels can be stacked more than once the stack
      // could fill up. With four or fewer free entries this pixel's neighbours are left out.
      if (area - top <= 4) continue;
      auto push = [&](int32_t px, int32_t py) {
        if (px < 0 || py < 0 || px >= cw || py >= ch || visited[py * cw + px]) return;
        stack[2 * top] = static_cast<int16_t>(px);
        stack[2 * top + 1] = static_cast<int16_t>(py);
        ++top;
      };
      push(x, y + 1);
      push(x - 1, y);
      push(x + 1, y);
      push(x, y - 1);
    }
  }
  return VS31_OK;
}

// Region extractor path of the face mask.
int32_t RegionFaceMask(MMemMgrHandle pool, QXR_Handle extractor, const VS31Img *image, const VS31Rect *rects,
                       int32_t count, const int32_t *angles, const VS31PointBlock *blocks, int32_t sx, int32_t sy,
                       VS31Mask *mask) {
  // The rectangles, angles and points are copied because the branch for other formats divides the
  // coordinates in place; the caller's arrays must not change.
  PoolBlock rect_copy(pool, sizeof(QXRRect) * static_cast<size_t>(count));
  PoolBlock angle_copy(pool, sizeof(int32_t) * static_cast<size_t>(count));
  PoolBlock lists(pool, sizeof(QXRPointSet) * static_cast<size_t>(count));
  PoolBlock points(pool, sizeof(int32_t) * 2 * kQvsPointSlots * static_cast<size_t>(count));
  if (!rect_copy.p || !angle_copy.p || !lists.p || !points.p) return VS31_ERR_NO_MEMORY;
  auto *rc = rect_copy.as<int32_t>();  // four words a face: left, top, right, bottom
  auto *ac = angle_copy.as<int32_t>();
  auto *pl = lists.as<QXRPointSet>();
  auto *pc = points.as<int32_t>();
  for (int32_t i = 0; i < count; ++i) {
    rc[4 * i] = rects[i].left, rc[4 * i + 1] = rects[i].top, rc[4 * i + 2] = rects[i].right,
           rc[4 * i + 3] = rects[i].bottom;
    ac[i] = angles ? angles[i] : 0;
    // The clamp keeps the copy within the slots reserved for each face. Without point blocks each
    // face gets an empty list.
    const int32_t n = blocks ? std::clamp(blocks[i].count, 0, kQvsPointSlots) : 0;
    if (n) std::memcpy(pc + 2 * kQvsPointSlots * i, blocks[i].xy, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    pl[i] = QXRPointSet{reinterpret_cast<QXRPoint *>(pc + 2 * kQvsPointSlots * i), n};
  }
  QXRImage record{};
  PoolImage reduced(pool), bgr(pool);
  VS31Img planar = *image;
  VS31ImgChunky2Plannar(&planar);
  // These two formats go to the extractor at full size and without a copy of the pixels, so
  // rectangles and points stay in image pixels. Other formats are first reduced to the mask's size
  // and turned into BGR.
  if (image->format == VS31_FMT_YUV420VU || image->format == VS31_FMT_YUYV) {
    const bool vu = image->format == VS31_FMT_YUV420VU;
    record.format = vu ? QXR_FMT_NV21 : QXR_FMT_YUYV;
    record.width = image->width;
    record.height = image->height;
    record.planes[0] = vu ? planar.planes[0] : image->data;
    record.pitches[0] = static_cast<uint32_t>(vu ? planar.pitches[0] : image->pitch);
    if (vu) record.planes[1] = planar.planes[1], record.pitches[1] = static_cast<uint32_t>(planar.pitches[1]);
  } else {
    if (VS31ImgCreate(pool, &reduced.img, VS31_FMT_YUV, mask->width, mask->height) != VS31_OK ||
        VS31ImgCreate(pool, &bgr.img, VS31_FMT_BGR, mask->width, mask->height) != VS31_OK)
      return VS31_ERR_NO_MEMORY;
    VS31ReduceImage(image, &reduced.img, sx, sy);
    VS31ImgFmtTrans(&reduced.img, &bgr.img);
    record.format = QXR_FMT_BGR;
    record.width = bgr.img.width;
    record.height = bgr.img.height;
    record.planes[0] = bgr.img.data;
    record.pitches[0] = static_cast<uint32_t>(bgr.img.pitch);
    for (int32_t i = 0; i < count; ++i) {
      // The record is now the reduced image, so the coordinates have to be in its pixels too; the
      // divisions drop the remainder.
      rc[4 * i] /= sx, rc[4 * i + 1] /= sy, rc[4 * i + 2] /= sx, rc[4 * i + 3] /= sy;
      for (int32_t k = 0; k < pl[i].count; ++k) pc[2 * kQvsPointSlots * i + 2 * k] /= sx, pc[2 * kQvsPointSlots * i + 2 * k + 1] /= sy;
    }
  }
  QXRFaceInfo faces{reinterpret_cast<QXRRect *>(rc), ac, pl, count};
  QXRMask out{mask->data, mask->pitch, mask->width, mask->height};
  int32_t result;
  // A given extractor is used through its video call and stays with the caller. Without one, a
  // temporary extractor serves this single image; it is released only if its creation succeeded.
  if (extractor) {
    result = QXR_Video_Torvil(extractor, &record, &faces, &out);
  } else {
    QXR_Handle temp = nullptr;
    result = QXR_Create(pool, &temp);
    if (result == 0) {
      result = QXR_Image_Torvil(temp, &record, &faces, &out);
      QXR_Release(temp);
    }
  }
  // On failure the mask's rectangle is left as it was.
  if (result == 0) mask->rect = VS31Rect{0, 0, mask->width, mask->height};
  return result;
}

}  // namespace

int32_t QvsMaskScale(uint32_t width, uint32_t height) {
  // The scale is a power of two, at least 2, doubled until the mask's pixel count fits the limit.
  // The product is taken in 64 bits, as two 32-bit sides can exceed 32. Divisions round down: at
  // scale 2 an image 641 pixels wide has 320 mask columns, and its last column has no mask pixel.
  uint32_t s = 2;
  while (static_cast<uint64_t>(width / s) * (height / s) > static_cast<uint64_t>(kQvsMaxMaskPixels)) s *= 2;
  return static_cast<int32_t>(s);
}

// Face mask of every face: seeds grown into a region (flag 0) or the region extractor (flag 1).
// The mask is cleared first and its rectangle is the whole mask. Stops at the first face that
// fails; the faces before it stay in the mask.
int32_t VS31FaceMaskFromFaceRectEx(MMemMgrHandle pool, QXR_Handle extractor, const VS31Img *image,
                                   const VS31Rect *rects, int32_t count, const int32_t *angles,
                                   const VS31PointBlock *blocks, int32_t sx, int32_t sy, VS31Mask *mask,
                                   int32_t use_extractor) {
  if (!image || !rects || !mask || !mask->data || sx < 1 || sy < 1) return VS31_ERR_PARAM;
  // RegionFaceMask sets the mask's rectangle itself once the extractor has succeeded.
  if (use_extractor) return RegionFaceMask(pool, extractor, image, rects, count, angles, blocks, sx, sy, mask);
  VS31MaskSet(mask, 0);
  mask->rect = VS31Rect{0, 0, mask->width, mask->height};
  for (int32_t i = 0; i < count; ++i) {
    // The faces share one mask. Where they overlap, GrowFace keeps the higher score, so a later
    // face does not lower an earlier one.
    const int32_t rc = GrowFace(pool, image, rects[i], angles ? angles[i] : 0, blocks ? &blocks[i] : nullptr, sx, sy,
                                mask);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

// Spreads the weight of one colour over the up to eight bins whose centres surround it, so that a
// small colour change moves counts gradually between bins. Returns the largest value among the
// bins it touched, which lets the caller follow the peak without scanning the histogram.
int32_t _TrilinearHisto(uint32_t colour, int32_t *histogram, int32_t weight) {
  const int32_t y = static_cast<int32_t>(Ch0(colour)), u = static_cast<int32_t>(Ch1(colour)),
                v = static_cast<int32_t>(Ch2(colour));
  // Finds the bin centres on either side; they lie at 16k + 8 for U and V and at 64k + 32 for Y. V
  // = 150 lies between 136 and 152 with weights 2 and 14 (bins 8 and 9); Y = 100 lies between 96
  // and 160 with weights 60 and 4.
  const int32_t v_lo = ((v + 8) & 0x1F0) - 8, u_lo = ((u + 8) & 0x1F0) - 8, yb = (y + 32) & 0x1C0;
  const int32_t vc[2] = {v_lo, v_lo + 16}, vw[2] = {v_lo + 16 - v, v - v_lo};
  const int32_t uc[2] = {u_lo, u_lo + 16}, uw[2] = {u_lo + 16 - u, u - u_lo};
  const int32_t yc[2] = {yb - 32, yb + 32}, yw[2] = {yb + 32 - y, y - (yb - 32)};
  int32_t peak = 0;
  for (int a = 0; a < 2; ++a) {
    // A centre outside 0 to 255 has no bin and its share is dropped, not moved to its neighbour.
    // For V = 4 the centres are -8 and 8, and a quarter of the weight is lost.
    if (yc[a] < 0 || yc[a] > 255) continue;
    for (int b = 0; b < 2; ++b) {
      if (uc[b] < 0 || uc[b] > 255) continue;
      for (int c = 0; c < 2; ++c) {
        if (vc[c] < 0 || vc[c] > 255) continue;
        int32_t &bin = histogram[(yc[a] >> 6) * 256 + (uc[b] >> 4) * 16 + (vc[c] >> 4)];
        // The three weights of one colour multiply to at most 64 x 16 x 16 = 2^14.
        bin += (yw[a] * uw[b] * vw[c] * weight) >> 14;
        peak = std::max(peak, bin);
      }
    }
  }
  return peak;
}

// Extends the mask over the whole image by a skin colour histogram learnt from the face mask
// (or, without one, from the given histogram alone). 0; -201.
int32_t VS31SkinMaskFromFaceMask(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *face_mask,
                                 uint32_t *histogram, VS31Mask *out, int32_t sx, int32_t sy) {
  if (!image || !out || !out->data) return VS31_ERR_PARAM;
  // All work is done on a copy, so the caller's learnt histogram changes only at the end, when a
  // peak was found.
  PoolBlock work(pool, sizeof(int32_t) * VS31SkinMaskHistoLen());
  if (!work.p) return VS31_ERR_NO_MEMORY;
  int32_t *hist = work.as<int32_t>();
  std::memset(hist, 0, sizeof(int32_t) * VS31SkinMaskHistoLen());
  auto *learnt = reinterpret_cast<int32_t *>(histogram);
  int32_t peak = 0;
  if (!face_mask) {
    // With neither a face mask nor a histogram there is nothing to learn from or to apply, and the
    // mask stays as it is.
    if (!histogram) return VS31_OK;
    std::memcpy(hist, learnt, sizeof(int32_t) * VS31SkinMaskHistoLen());
    peak = *std::max_element(hist, hist + VS31SkinMaskHistoLen());
  } else {
    if (VS31MaskCpy(face_mask, out) != VS31_OK) return VS31_ERR_MISMATCH;
    // Mean U and V of the face skin, weighted by the mask value so that doubtful pixels count
    // less. Each mask pixel is represented by the top left image pixel of its square.
    int64_t su = 0, sv = 0, weight = 0;
    for (int32_t y = 0; y < face_mask->height; ++y)
      for (int32_t x = 0; x < face_mask->width; ++x) {
        const int32_t f = *At(face_mask, x, y);
        if (f <= 0) continue;
        const uint32_t c = YuvAt(image, x * sx, y * sy);
        su += f * static_cast<int64_t>(Ch1(c)), sv += f * static_cast<int64_t>(Ch2(c)), weight += f;
      }
    // An empty face mask gives no mean. The function leaves before the decay, so the learnt
    // colours keep their strength.
    if (weight < 1) return VS31_OK;
    const int32_t mean_u = static_cast<int32_t>(su / weight), mean_v = static_cast<int32_t>(sv / weight);
    if (histogram)  // learnt colours decay by an eighth per detection
      for (int32_t i = 0; i < VS31SkinMaskHistoLen(); ++i) hist[i] = learnt[i] * 7 / 8;
    // Shifts this face's mean chroma to (108, 159) for the skin test, which makes the fixed limits
    // follow the face and the light. With a mean of (118, 149) the shift is -10 and +10, and a
    // pixel of (125, 145) is judged as (115, 155).
    const int32_t du = 108 - mean_u, dv = 159 - mean_v;
    for (int32_t y = 0; y < face_mask->height; ++y)
      for (int32_t x = 0; x < face_mask->width; ++x) {
        const int32_t f = *At(face_mask, x, y);
        if (f <= 0) continue;
        const uint32_t c = YuvAt(image, x * sx, y * sy);
        if (!SkinColoured(static_cast<int32_t>(Ch0(c)), static_cast<int32_t>(Ch1(c)) + du,
                          static_cast<int32_t>(Ch2(c)) + dv))
          continue;
        // The histogram receives the unshifted colour, since the lookup over the image further
        // down uses unshifted colours as well.
        peak = std::max(peak, _TrilinearHisto(c, hist, f));
      }
  }
  if (peak > 0) {
    for (int32_t y = 0; y < out->height; ++y)
      for (int32_t x = 0; x < out->width; ++x) {
        // 64 bits, because a bin summed over many pixels and multiplied by 255 can pass the 32-bit
        // range.
        const int64_t bin = hist[HistoBin(YuvAt(image, x * sx, y * sy))];
        // The peak comes from the bins touched in this call, so a decayed bin from earlier calls
        // can be larger; the clamp holds it at 255.
        const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(bin * 255 / peak, 0, 255));
        uint8_t *m = At(out, x, y);
        // The histogram can raise the mask but not lower it. With a peak of 4,000, a bin of 1,000
        // gives 63 and is ignored, while one of 2,000 gives 127 and is written where the mask is
        // weaker.
        if (v > 64 && v > *m) *m = static_cast<uint8_t>(v);
      }
    out->rect = VS31Rect{0, 0, out->width, out->height};
    if (histogram) std::memcpy(learnt, hist, sizeof(int32_t) * VS31SkinMaskHistoLen());
  }
  return VS31_OK;
}

// Clears the components of the rectangle whose values sum below 2,040 (eight full pixels). A
// component inside the bounding box of an earlier one is not examined. 0; -201.
int32_t VS31RemoveSmallAreaMask(MMemMgrHandle pool, VS31Mask *mask) {
  if (!mask || !mask->data) return VS31_ERR_PARAM;
  // The search stays inside the trimmed rectangle, and all coordinates below are relative to its
  // corner. Parts of a component beyond the rectangle are neither counted nor cleared.
  VS31Rect r = mask->rect;
  VS31RectTrim(&r, 0, 0, mask->width, mask->height);
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  if (rw < 1 || rh < 1) return VS31_OK;
  PoolBlock state_block(pool, static_cast<size_t>(rw) * rh);
  PoolBlock stack_block(pool, sizeof(int16_t) * 2 * static_cast<size_t>(rw) * rh);
  if (!state_block.p || !stack_block.p) return VS31_ERR_NO_MEMORY;
  // 0 not examined, 1 examined, 2 in the component being filled.
  uint8_t *state = state_block.as<uint8_t>();
  int16_t *stack = stack_block.as<int16_t>();
  std::memset(state, 0, static_cast<size_t>(rw) * rh);
  auto value = [&](int32_t x, int32_t y) -> uint8_t & { return *At(mask, r.left + x, r.top + y); };
  for (int32_t y = 0; y < rh; ++y)
    for (int32_t x = 0; x < rw; ++x) {
      if (!value(x, y) || state[y * rw + x]) continue;
      int32_t top = 0, x0 = x, x1 = x, y0 = y, y1 = y;
      int64_t sum = 0;
      auto push = [&](int32_t px, int32_t py) {
        // Only state 2 stops the fill. Pixels already examined in an earlier component's box are
        // still entered, so a component that reaches into such a box is summed completely.
        if (state[py * rw + px] == 2 || !value(px, py)) return;
        state[py * rw + px] = 2;
        stack[2 * top] = static_cast<int16_t>(px);
        stack[2 * top + 1] = static_cast<int16_t>(py);
        ++top;
      };
      push(x, y);
      while (top > 0) {
        --top;
        const int32_t px = stack[2 * top], py = stack[2 * top + 1];
        sum += value(px, py);
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        if (px > 0) push(px - 1, py);
        if (px + 1 < rw) push(px + 1, py);
        if (py > 0) push(px, py - 1);
        if (py + 1 < rh) push(px, py + 1);
      }
      // Judged by the sum of the values, not by the pixel count: eight pixels of 255 make exactly
      // 2,040 and stay, seven make 1,785 and go. Weak regions need more pixels to survive.
      const bool small = sum < 2040;
      // Sets the whole bounding box to examined. This also turns each 2 back into 1, which the
      // next fill depends on; other components in the box keep their values because only pixels in
      // state 2 are cleared.
      for (int32_t by = y0; by <= y1; ++by)
        for (int32_t bx = x0; bx <= x1; ++bx) {
          if (small && state[by * rw + bx] == 2) value(bx, by) = 0;
          state[by * rw + bx] = 1;
        }
    }
  return VS31_OK;
}

// Copies src to dst (when they differ), grows dst's rectangle by n / 2 and smooths it in place
// with the kit's n x n block mean.
int32_t VS31SmoothMask(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n) {
  if (!src || !dst || !dst->data) return VS31_ERR_PARAM;
  if (src != dst && VS31MaskCpy(src, dst) != VS31_OK) return VS31_ERR_MISMATCH;
  // The block mean carries values outwards, so the rectangle grows first: n = 8 adds 4 pixels on
  // each side, cut at the mask's edges.
  VS31Rect r{dst->rect.left - n / 2, dst->rect.top - n / 2, dst->rect.right + n / 2, dst->rect.bottom + n / 2};
  VS31RectTrim(&r, 0, 0, dst->width, dst->height);
  dst->rect = r;
  if (VS31RectEmpty(r)) return VS31_OK;
  uint8_t *origin = At(dst, r.left, r.top);
  return VS31SmoothBlock(pool, origin, dst->pitch, VS31_TYPE_U8, origin, dst->pitch, VS31_TYPE_U8, r.right - r.left,
                         r.bottom - r.top, n);
}

void _ReduceMaskByLine(VS31Mask *mask, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t s, uint8_t cap) {
  // Below 5 pixels a side, the clamps that follow would have a lower limit of 2 above their upper
  // limit w - 3 or h - 3, for which std::clamp is undefined.
  if (!mask || !mask->data || s < 1 || mask->width < 5 || mask->height < 5) return;
  const int32_t w = mask->width, h = mask->height;
  // The end points come in image pixels. Held two pixels off the edges, they leave room for the
  // five-pixel band.
  int32_t x0 = std::clamp(ax / s, 2, w - 3), y0 = std::clamp(ay / s, 2, h - 3);
  int32_t x1 = std::clamp(bx / s, 2, w - 3), y1 = std::clamp(by / s, 2, h - 3);
  // Points that fall on one mask pixel draw nothing. This also keeps the slope's divisor from
  // being 0, and it is what happens to slots left at (0, 0), which both clamp to (2, 2).
  if (x0 == x1 && y0 == y1) return;
  auto cap_at = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t *m = At(mask, x, y);
    *m = std::min(*m, cap);
  };
  // Walks along the longer axis and widens the band across it, so a steep or flat line has no
  // gaps. The ends are swapped where needed so that k counts upwards.
  if (std::abs(x1 - x0) > std::abs(y1 - y0)) {
    if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
    const int64_t slope = (static_cast<int64_t>(y1 - y0) * 32768) / (x1 - x0);
    for (int32_t k = 0; k <= x1 - x0; ++k) {
      // Q15 position, one step ahead of k. From (10, 20) to (20, 25) the slope is 16,384, so k = 0
      // gives 20.5 and row 20, and k = 9 gives row 25.
      const int32_t centre = static_cast<int32_t>((static_cast<int64_t>(y0) * 32768 + (k + 1) * slope) >> 15);
      for (int32_t d = -2; d <= 2; ++d) cap_at(x0 + k, centre + d);
    }
  } else {
    if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
    const int64_t slope = (static_cast<int64_t>(x1 - x0) * 32768) / (y1 - y0);
    for (int32_t k = 0; k <= y1 - y0; ++k) {
      const int32_t centre = static_cast<int32_t>((static_cast<int64_t>(x0) * 32768 + (k + 1) * slope) >> 15);
      for (int32_t d = -2; d <= 2; ++d) cap_at(centre + d, y0 + k);
    }
  }
}

// Lowers the mask along one line through each feature. The indices are those of the 95-slot
// layout, so the blocks must have been through QvsRemapPointBlock first.
void _RemoveAllFeatures(const VS31PointBlock *blocks, int32_t count, VS31Mask *mask, int32_t s) {
  if (!blocks || !mask) return;
  struct Line {
    int a, b;
    uint8_t cap;
  };
  constexpr Line kLines[] = {{19, 24, 128}, {29, 34, 128}, {39, 45, 64}, {51, 57, 64}, {75, 81, 64}};
  for (int32_t i = 0; i < count; ++i) {
    if (blocks[i].count <= 0) continue;
    const int32_t *p = blocks[i].xy;
    for (const Line &l : kLines) _ReduceMaskByLine(mask, p[2 * l.a], p[2 * l.a + 1], p[2 * l.b], p[2 * l.b + 1], s, l.cap);
  }
}

// Brings a block into the 95-slot layout in place, so that the later steps need to know just one
// set of indices.
void QvsRemapPointBlock(VS31PointBlock *block) {
  if (block->count == 16) {
    // The 16 points are copied out first, because the block is both source and target.
    int32_t in[32];
    std::memcpy(in, block->xy, sizeof(in));
    std::memset(block->xy, 0, sizeof(block->xy));
    // Slot for each of the first 15 points. The remaining one, point 15, is split into slots 67
    // and 70 below.
    constexpr int kSlot[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
    for (int i = 0; i < 15; ++i) block->xy[2 * kSlot[i]] = in[2 * i], block->xy[2 * kSlot[i] + 1] = in[2 * i + 1];
    // An eighth of the way from point 0 to point 7 is taken off on each side of point 15. With
    // points 0 and 7 at (100, 200) and (260, 200), point 15 at (180, 260) becomes (160, 260) and
    // (200, 260), whose middle is point 15 again.
    const int32_t dx = (in[2 * 7] - in[0]) / 8, dy = (in[2 * 7 + 1] - in[1]) / 8;
    block->xy[2 * 67] = in[30] - dx, block->xy[2 * 67 + 1] = in[31] - dy;
    block->xy[2 * 70] = in[30] + dx, block->xy[2 * 70 + 1] = in[31] + dy;
  } else if (block->count != kQvsPointSlots) {
    // 95 points are already in this layout and are used as they are; other layouts carry no
    // usable features.
    std::memset(block->xy, 0, sizeof(block->xy));
  }
  // The count is 95 from here on, even for a block that was just cleared. It no longer tells
  // whether the points are real; a slot at (0, 0) does.
  block->count = kQvsPointSlots;
}

namespace {

// QvsHoldToOutlines reads an array of x, y pairs of doubles through this type, so it must stay
// exactly these two members in this order.
struct FPt {
  double x, y;
};

// Distance from p to the closed polygon's edges, negative inside (even-odd rule).
double SignedDistance(const FPt *poly, int32_t n, FPt p) {
  bool inside = false;
  double best = 1e30;
  // j trails i and starts at the last point, which brings in the closing edge.
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    const FPt a = poly[i], b = poly[j];
    // The first condition is true only for an edge that crosses the point's row, so a.y and b.y
    // differ and the division is defined.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    const double ex = b.x - a.x, ey = b.y - a.y, len = ex * ex + ey * ey;
    // The nearest place on the edge, held between its two ends. Repeated points give an edge of
    // length 0, for which the end point itself is used.
    const double t = len > 0 ? std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / len, 0.0, 1.0) : 0.0;
    const double dx = p.x - (a.x + t * ex), dy = p.y - (a.y + t * ey);
    best = std::min(best, dx * dx + dy * dy);
  }
  const double d = std::sqrt(best);
  return inside ? -d : d;
}

}  // namespace

// Clears the mask inside the outlines of brows, eyes and mouth and lets it rise again over a short
// ramp outside. xy must hold all 95 points in image pixels.
void QvsClearFeatures(const int32_t *xy, VS31Mask *mask, int32_t s) {
  if (!xy || !mask || !mask->data || s < 1) return;
  struct Range {
    int32_t first, last;
  };
  constexpr Range kFeatures[] = {{19, 28}, {29, 38}, {39, 50}, {51, 62}, {75, 86}};
  auto mean = [&](int32_t first) {
    FPt m{0, 0};
    for (int32_t i = first; i < first + 12; ++i) m.x += xy[2 * i] / 12.0, m.y += xy[2 * i + 1] / 12.0;
    return m;
  };
  const FPt l = mean(39), r = mean(51);
  // The distance between the eye centres scales all margins, so they grow with the face and not
  // with the image.
  const double iod = std::hypot(l.x - r.x, l.y - r.y);
  if (iod < 1) return;
  // Up to reach outside the outline the mask goes to 0, then its ceiling rises over ramp. With s =
  // 2 and an eye distance of 200, reach is 5.5 and ramp 6: a pixel 8.5 away is capped at 127.5,
  // and from 11.5 on it is left alone.
  const double reach = 0.75 * s + 0.02 * iod, ramp = s + 0.02 * iod;
  for (const Range &f : kFeatures) {
    FPt poly[12];
    const int32_t n = f.last - f.first + 1;
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    bool unset = false;
    for (int32_t k = 0; k < n; ++k) {
      poly[k] = FPt{double(xy[2 * (f.first + k)]), double(xy[2 * (f.first + k) + 1])};
      // A point at exactly (0, 0) counts as not filled in, and then the whole feature is skipped.
      unset = unset || (poly[k].x == 0 && poly[k].y == 0);
      x0 = std::min(x0, poly[k].x), x1 = std::max(x1, poly[k].x), y0 = std::min(y0, poly[k].y), y1 = std::max(y1, poly[k].y);
    }
    // Blocks filled from a few feature groups leave slots at 0; no outline is larger than the
    // eye distance and a half.
    if (unset || x1 - x0 > 1.5 * iod || y1 - y0 > 1.5 * iod) continue;
    const double grow = reach + ramp;
    // Only mask pixels that the outline and its ramp can reach are visited, since the distance
    // test walks the entire polygon for each of them.
    const int32_t mx0 = std::max(int32_t(std::floor((x0 - grow) / s)), 0);
    const int32_t my0 = std::max(int32_t(std::floor((y0 - grow) / s)), 0);
    const int32_t mx1 = std::min(int32_t(std::ceil((x1 + grow) / s)), mask->width - 1);
    const int32_t my1 = std::min(int32_t(std::ceil((y1 + grow) / s)), mask->height - 1);
    for (int32_t y = my0; y <= my1; ++y)
      for (int32_t x = mx0; x <= mx1; ++x) {
        // The centre of the mask pixel's square of image pixels.
        const double d = SignedDistance(poly, n, FPt{x * s + (s - 1) / 2.0, y * s + (s - 1) / 2.0});
        if (d >= grow) continue;
        const double cap = d <= reach ? 0.0 : 255.0 * (d - reach) / ramp;
        uint8_t *m = At(mask, x, y);
        *m = static_cast<uint8_t>(std::min<double>(*m, cap));
      }
  }
}

// Closes the chin contour, points 0 to 18, with half an ellipse over the forehead, where the
// layout has no points. It writes 18 + kQvsForeheadSteps pairs to poly_xy; on false, which a
// single unset point is enough to cause, nothing has been written.
bool QvsFaceOutline(const int32_t *xy, double *poly_xy) {
  for (int32_t i = 0; i < kQvsPointSlots; ++i)
    if (xy[2 * i] == 0 && xy[2 * i + 1] == 0) return false;
  auto pt = [&](int32_t i) { return FPt{double(xy[2 * i]), double(xy[2 * i + 1])}; };
  const FPt a = pt(0), b = pt(18), c{(a.x + b.x) / 2, (a.y + b.y) / 2};
  const double half = std::hypot(b.x - a.x, b.y - a.y) / 2;
  if (half < 1) return false;
  // The temple line's direction u and its normal v towards the brows.
  FPt u{(b.x - a.x) / (2 * half), (b.y - a.y) / (2 * half)}, v{u.y, -u.x};
  double brows = -1e30, eyes = 0;
  // Heights are measured from the temple line along v: the highest brow point and the mean of the
  // 24 eye points.
  for (int32_t i = 19; i <= 38; ++i) brows = std::max(brows, (pt(i).x - c.x) * v.x + (pt(i).y - c.y) * v.y);
  for (int32_t i = 39; i <= 62; ++i) eyes += ((pt(i).x - c.x) * v.x + (pt(i).y - c.y) * v.y) / 24;
  if (brows <= eyes) {
    // Points upside down against the temple line: its normal points the other way.
    v = FPt{-v.x, -v.y};
    brows = -1e30, eyes = 0;
    for (int32_t i = 19; i <= 38; ++i) brows = std::max(brows, (pt(i).x - c.x) * v.x + (pt(i).y - c.y) * v.y);
    for (int32_t i = 39; i <= 62; ++i) eyes += ((pt(i).x - c.x) * v.x + (pt(i).y - c.y) * v.y) / 24;
  }
  // The forehead's top lies twice the gap between eyes and brows above the brows: brows at 60 and
  // eyes at 30 give 120. The lower limit of 1 keeps the arc from collapsing or bending downwards.
  const double top = std::max(brows + 2 * (brows - eyes), 1.0);
  for (int32_t i = 0; i <= 18; ++i) poly_xy[2 * i] = xy[2 * i], poly_xy[2 * i + 1] = xy[2 * i + 1];
  // k leaves out both ends of the arc, because they are points 18 and 0, which the contour already
  // holds.
  for (int32_t k = 1; k < kQvsForeheadSteps; ++k) {
    const double t = M_PI * k / kQvsForeheadSteps, cu = half * std::cos(t), cv = top * std::sin(t);
    // From the end of the contour (point 18) back over the forehead to point 0.
    poly_xy[2 * (18 + k)] = c.x + u.x * cu + v.x * cv;
    poly_xy[2 * (18 + k) + 1] = c.y + u.y * cu + v.y * cv;
  }
  return true;
}

// Limits the mask to the inside of the face outlines. The mask is written only after all outlines
// have been built, so one face without an outline leaves it unchanged; otherwise that face's skin
// would be erased by the outlines of the others.
int32_t QvsHoldToOutlines(MMemMgrHandle pool, const QVS_FacePoints *faces, int32_t count, VS31Mask *mask, int32_t s) {
  if (!faces || count < 1 || !mask || !mask->data || s < 1) return VS31_OK;
  // A face without a full set of points has no outline: the mask stays as it is.
  for (int32_t i = 0; i < count; ++i)
    if (faces[i].count != kQvsPointSlots || !faces[i].points) return VS31_OK;
  // One allocation for both arrays: each face's outline as x, y pairs, then one ramp width per
  // face at the end.
  PoolBlock block(pool, sizeof(double) * static_cast<size_t>(count) * (2 * kQvsOutlinePoints + 1));
  if (!block.p) return VS31_ERR_NO_MEMORY;
  double *polys = block.as<double>(), *ramps = polys + static_cast<size_t>(count) * 2 * kQvsOutlinePoints;
  for (int32_t i = 0; i < count; ++i) {
    if (!QvsFaceOutline(faces[i].points, polys + static_cast<size_t>(i) * 2 * kQvsOutlinePoints)) return VS31_OK;
    const int32_t *xy = faces[i].points;
    FPt l{0, 0}, r{0, 0};
    for (int32_t k = 0; k < 12; ++k)
      l.x += xy[2 * (39 + k)] / 12.0, l.y += xy[2 * (39 + k) + 1] / 12.0, r.x += xy[2 * (51 + k)] / 12.0,
          r.y += xy[2 * (51 + k) + 1] / 12.0;
    ramps[i] = s + 0.02 * std::hypot(l.x - r.x, l.y - r.y);
  }
  const double reach = 0.75 * s;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      uint8_t *m = At(mask, x, y);
      if (*m == 0) continue;
      const FPt p{x * s + (s - 1) / 2.0, y * s + (s - 1) / 2.0};
      double cap = 0;
      // A pixel takes the highest ceiling over all faces, so being deep inside one outline is
      // enough. The search ends as soon as the ceiling is full.
      for (int32_t i = 0; i < count && cap < 255; ++i) {
        // Depth inside the outline past `reach`: from there on the square lies inside.
        const auto *poly = reinterpret_cast<const FPt *>(polys + static_cast<size_t>(i) * 2 * kQvsOutlinePoints);
        // SignedDistance is negative inside, hence the sign change. With s = 2 and a ramp of 6, a
        // pixel 4.5 inside the outline has d = 3 and a ceiling of 127.5; outside, d is negative
        // and the ceiling is 0.
        const double d = -SignedDistance(poly, kQvsOutlinePoints, p) - reach;
        cap = std::max(cap, d <= 0 ? 0.0 : std::min(255.0, 255.0 * d / ramps[i]));
      }
      *m = static_cast<uint8_t>(std::min<double>(*m, cap));
    }
  return VS31_OK;
}

// Lowers the mask above the brows where the image is clearly darker than the same face's own skin.
// Each face is measured separately, so the limits follow its skin tone and light.
void QvsClearHairFringe(const VS31Img *image, const QVS_FacePoints *faces, int32_t count, VS31Mask *mask, int32_t s) {
  if (!image || !faces || !mask || !mask->data || s < 1) return;
  // Mean luma of a mask pixel's square, from four samples (the whole square at s = 2).
  auto luma = [&](int32_t x, int32_t y) {
    int32_t sum = 0;
    // Samples at a quarter and three quarters of the square: offsets 0 and 1 for s = 2, 2 and 6
    // for s = 8. Positions past the image are moved to its last row or column.
    for (int32_t dy : {s / 4, (3 * s) / 4})
      for (int32_t dx : {s / 4, (3 * s) / 4})
        sum += static_cast<int32_t>(Ch0(YuvAt(image, std::min(x * s + dx, image->width - 1), std::min(y * s + dy, image->height - 1))));
    return (sum + 2) / 4;
  };
  for (int32_t f = 0; f < count; ++f) {
    const int32_t *xy = faces[f].points;
    if (!xy || faces[f].count != kQvsPointSlots) continue;
    auto mean = [&](int32_t first, int32_t n) {
      FPt m{0, 0};
      for (int32_t i = first; i < first + n; ++i) m.x += xy[2 * i] / double(n), m.y += xy[2 * i + 1] / double(n);
      return m;
    };
    const FPt l = mean(39, 12), r = mean(51, 12), brows = mean(19, 20), mouth = mean(75, 12);
    const double iod = std::hypot(r.x - l.x, r.y - l.y);
    if (iod < 1) continue;
    const FPt e{(l.x + r.x) / 2, (l.y + r.y) / 2}, u{(r.x - l.x) / iod, (r.y - l.y) / iod};
    // Up the face: the normal of the eye line on the brows' side.
    FPt v{u.y, -u.x};
    if ((brows.x - e.x) * v.x + (brows.y - e.y) * v.y < 0) v = FPt{-v.x, -v.y};
    // Heights above the eye line in image pixels: hb for the brows, hm for the mouth. A face whose
    // brows are not above or whose mouth is not below that line has no usable frame and is
    // skipped.
    const double hb = (brows.x - e.x) * v.x + (brows.y - e.y) * v.y, hm = (mouth.x - e.x) * v.x + (mouth.y - e.y) * v.y;
    if (hb <= 0 || hm >= 0) continue;
    // across and up give the centre of a mask pixel in the face's own axes, so the regions below
    // turn with a tilted head.
    auto across = [&](int32_t x, int32_t y) { return (x * s + (s - 1) / 2.0 - e.x) * u.x + (y * s + (s - 1) / 2.0 - e.y) * u.y; };
    auto up = [&](int32_t x, int32_t y) { return (x * s + (s - 1) / 2.0 - e.x) * v.x + (y * s + (s - 1) / 2.0 - e.y) * v.y; };
    // The reference skin lies between eyes and mouth, at most half the eye distance off the
    // middle. With hb = 40 and hm = -100 it spans heights from -10 to -80. Only pixels with a mask
    // of 128 or more count, so the eyes and the mouth have less influence.
    int32_t histogram[256] = {}, n = 0;
    for (int32_t y = 0; y < mask->height; ++y)
      for (int32_t x = 0; x < mask->width; ++x) {
        if (*At(mask, x, y) < 128) continue;
        const double a = across(x, y), b = up(x, y);
        if (std::fabs(a) <= 0.5 * iod && b <= -0.25 * hb && b >= 0.8 * hm) ++histogram[luma(x, y)], ++n;
      }
    if (n == 0) continue;
    int32_t median = 0;
    // The first luma level at which at least half of the samples are reached.
    for (int32_t k = 0, seen = 0; k < 256; ++k)
      if ((seen += histogram[k]) * 2 >= n) {
        median = k;
        break;
      }
    const double dark = kQvsHairDark * median, light = kQvsHairLight * median;
    for (int32_t y = 0; y < mask->height; ++y)
      for (int32_t x = 0; x < mask->width; ++x) {
        uint8_t *m = At(mask, x, y);
        if (*m == 0) continue;
        const double a = across(x, y), b = up(x, y);
        // Only the area above the brows is touched, up to 2.5 eye distances high and 1.6 to either
        // side, so dark places on the cheeks or on distant faces stay.
        if (b <= hb || b > 2.5 * iod || std::fabs(a) > 1.6 * iod) continue;
        const int32_t yl = luma(x, y);
        // Below dark the mask is cleared, from light on it is kept, and in between the ceiling
        // rises evenly: halfway it is 127.5.
        const double cap = yl <= dark ? 0.0 : yl >= light ? 255.0 : 255.0 * (yl - dark) / (light - dark);
        *m = static_cast<uint8_t>(std::min<double>(*m, cap));
      }
  }
}

// Clears each mask pixel whose centre lies outside the growth ellipse of every face. With a count
// of 0 the whole mask would be cleared, so the detector calls it only when there are faces.
void QvsKeepNearFaces(const VS31Rect *rects, const int32_t *angles, int32_t count, VS31Mask *mask, int32_t s) {
  if (!rects || !mask || !mask->data || s < 1) return;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      bool near = false;
      // The centre of the mask pixel's square of image pixels.
      const double px = x * s + (s - 1) / 2.0, py = y * s + (s - 1) / 2.0;
      for (int32_t i = 0; i < count && !near; ++i) {
        const VS31Rect &r = rects[i];
        const int32_t a = angles ? angles[i] : 0;
        // The face mask's growth ellipse: taller than the rectangle, or wider for faces turned
        // on their side.
        const bool turned = (a >= 46 && a <= 135) || (a >= 226 && a <= 315);
        // An upright rectangle of 100 x 100 has rx2 = 2,500 and ry2 = 5,000, so it keeps 50 pixels
        // to each side of its centre but about 70 above and below. An empty rectangle keeps
        // nothing.
        const double hx = (r.right - r.left) / 2.0, hy = (r.bottom - r.top) / 2.0;
        const double rx2 = turned ? 2 * hx * hx : hx * hx, ry2 = turned ? hy * hy : 2 * hy * hy;
        if (rx2 <= 0 || ry2 <= 0) continue;
        const double ex = px - (r.left + r.right) / 2.0, ey = py - (r.top + r.bottom) / 2.0;
        near = ex * ex / rx2 + ey * ey / ry2 <= 1;
      }
      if (!near) *At(mask, x, y) = 0;
    }
}

// Fades the skin region around the mouth towards the chin, from full strength at the mouth to 0
// where the mask ends. It reads slots 75 and 81, so the block must be in the 95-slot layout.
int32_t QvsChinFade(MMemMgrHandle pool, const VS31PointBlock &block, VS31Mask *mask, int32_t s) {
  const int32_t w = mask->width, h = mask->height;
  const int32_t px = block.xy[2 * 75] / s, py = block.xy[2 * 75 + 1] / s;
  const int32_t qx = block.xy[2 * 81] / s, qy = block.xy[2 * 81 + 1] / s;
  const int32_t mx = (px + qx) / 2, my = (py + qy) / 2, dx = qx - px, dy = qy - py;

  // Seed: the first non-zero pixel on growing squares around the mouth's centre.
  int32_t seed_x = -1, seed_y = -1;
  for (int32_t d = 0; d < w / 2 && seed_x < 0; ++d)
    for (int32_t x = std::max(mx - d, 0); x <= std::min(mx + d + 1, w) - 1 && seed_x < 0; ++x) {
      // Only the upper and lower side of each square are looked at. No seed within half the mask's
      // width means there is nothing to fade, and that is no error.
      for (int32_t y : {my - d, my + d}) {
        if (y < 0 || y >= h || x >= w) continue;
        if (*At(mask, x, y)) {
          seed_x = x, seed_y = y;
          break;
        }
      }
    }
  if (seed_x < 0) return VS31_OK;
  PoolBlock region_block(pool, static_cast<size_t>(w) * h);
  PoolBlock stack_block(pool, sizeof(int16_t) * 2 * static_cast<size_t>(w) * h);
  if (!region_block.p || !stack_block.p) return VS31_ERR_NO_MEMORY;
  uint8_t *region = region_block.as<uint8_t>();
  VS31Rect box{};
  // The fade is later limited to this connected region, so skin of another face on the same lines
  // keeps its value.
  FloodNonZero(mask, seed_x, seed_y, region, stack_block.as<int16_t>(), &box);

  // Walk along rows (upright or upside-down faces) or columns, in Q15 steps of one.
  const bool rows = std::abs(dx) >= std::abs(dy);
  const int32_t start = rows ? py : px;
  // The walk goes from the mouth to the chin, with the direction taken from the mouth line. If
  // point 81 is to the right of 75 it goes down, if to the left up; for a sideways face a positive
  // dy means towards smaller x.
  const int32_t step = rows ? (dx > 0 ? 32768 : -32768) : (dy > 0 ? -32768 : 32768);
  const int32_t lines = rows ? h : w;
  const int32_t span0 = rows ? box.left : box.top, span1 = rows ? box.right : box.bottom;
  // Lines outside the mask count as empty, which ends the walk at the mask's edge.
  auto line_has_any = [&](int32_t line) {
    if (line < 0 || line >= lines) return false;
    for (int32_t i = span0; i < span1; ++i)
      if (*(rows ? At(mask, i, line) : At(mask, line, i))) return true;
    return false;
  };
  int32_t pos = start * 32768, stop = start;
  for (;;) {
    const int32_t line = pos >> 15;
    if (!line_has_any(line)) {
      stop = line;
      break;
    }
    pos += step;
    if (pos == 0) {
      stop = 0;
      break;
    }
  }
  const int32_t n = std::abs(stop - start);
  // The line at the mouth is already empty: nothing to fade, and n would be a divisor of 0 below.
  if (n <= 0) return VS31_OK;
  pos = start * 32768;
  for (int32_t k = 0;; ++k) {
    const int32_t ceiling = 256 - (k * 256) / n;
    if (ceiling < 0) break;
    const int32_t line = pos >> 15;
    if (line >= 0 && line < lines)
      for (int32_t i = span0; i < span1; ++i) {
        const int32_t x = rows ? i : line, y = rows ? line : i;
        uint8_t *m = At(mask, x, y);
        if (region[y * w + x] && *m > ceiling) *m = static_cast<uint8_t>(ceiling);
      }
    pos += step;
    if (pos == 0) break;
  }
  return VS31_OK;
}

extern "C" {

// Builds the skin mask once and keeps it in the handle. The order of the steps matters: face
// regions, chin fade and feature lines, then the optional extension by colour, the hair fringe,
// the smoothing and last the final clearing of the features.
QVS_API int32_t QVS_SkinMaskDetect(QVS_Handle h, void *, const QVS_Image *image, QVS_Image *out) {
  if (!h) return QVS_ERR_PARAM;
  if (h->faceCount < 1 && !(h->mode & QVS_MODE_ALLFACES)) return QVS_ERR_NO_FACE;
  const VS31Img img = image ? QvsInterior(*image) : h->image;
  int32_t result = QVS_OK;
  VS31PointBlock *blocks = nullptr;
  const int32_t faces = std::max(h->faceCount, 0);

  // The work sits in a lambda so that each early return still reaches the code after it, which
  // fills out and frees the blocks.
  [&] {
    // A mask already in the handle is reused as it is; then just out is filled, and the image
    // passed in has no effect.
    if (h->skinMask.data) return;
    if (h->facePoints && faces > 0) {
      blocks = static_cast<VS31PointBlock *>(VS31JMemAlloc(h->pool, sizeof(VS31PointBlock) * faces));
      if (!blocks) {
        result = QVS_ERR_NO_MEMORY;
        return;
      }
      std::memset(blocks, 0, sizeof(VS31PointBlock) * faces);
      for (int32_t i = 0; i < faces; ++i) {
        const int32_t n = std::min(h->facePoints[i].count, kQvsPointSlots);
        if (n > 0) std::memcpy(blocks[i].xy, h->facePoints[i].points, sizeof(int32_t) * 2 * n);
        // The unclipped count is kept, so that QvsRemapPointBlock can tell a foreign layout from
        // 95 points and discard it.
        blocks[i].count = h->facePoints[i].count;
      }
    }
    const int32_t s = QvsMaskScale(static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height));
    h->maskScale = s;
    result = VS31MaskCreate(h->pool, &h->skinMask, static_cast<int32_t>(static_cast<uint32_t>(img.width) / s),
                            static_cast<int32_t>(static_cast<uint32_t>(img.height) / s));
    if (result != VS31_OK) return;
    h->skinMaskBytes = h->skinMask.pitch * h->skinMask.height;
    h->skinMaskSet = false;
    VS31Mask *mask = &h->skinMask;
    if (h->faceCount < 1) {
      // Without faces the mask starts empty if there are learnt colours to fill it, and otherwise
      // at a uniform 128.
      VS31MaskSet(mask, h->skinColorHisto ? 0 : 128);
      if (!h->skinColorHisto) mask->rect = VS31Rect{0, 0, mask->width, mask->height};
    } else {
      if (!h->faceRects) {
        result = QVS_ERR_PARAM;
        return;
      }
      result = VS31FaceMaskFromFaceRectEx(h->pool, h->regionExtractor, &img, h->faceRects, h->faceCount,
                                          h->faceAngles, blocks, s, s, mask, (h->mode & QVS_MODE_REGION_MASK) != 0);
      if (result != VS31_OK) return;
    }
    if (blocks) {
      // This has to follow the face mask, which expects 16-point blocks in their original layout,
      // and come before the chin fade and the feature lines, which use the 95 slots.
      for (int32_t i = 0; i < faces; ++i) QvsRemapPointBlock(&blocks[i]);
      for (int32_t i = 0; i < faces; ++i)
        if ((result = QvsChinFade(h->pool, blocks[i], mask, s)) != VS31_OK) return;
    }
    _RemoveAllFeatures(blocks, faces, mask, s);
    if (h->mode & QVS_MODE_ALLFACES) {
      // Allocated on first use and kept in the handle, so that later detections can build on the
      // colours learnt.
      if (!h->skinColorHisto) {
        h->skinColorHisto = static_cast<uint32_t *>(VS31JMemAlloc(h->pool, sizeof(uint32_t) * VS31SkinMaskHistoLen()));
        if (!h->skinColorHisto) {
          result = QVS_ERR_NO_MEMORY;
          return;
        }
        std::memset(h->skinColorHisto, 0, sizeof(uint32_t) * VS31SkinMaskHistoLen());
      }
      // The same mask serves as input and output. Only video mode passes the histogram on, so
      // still images neither use nor change learnt colours.
      result = VS31SkinMaskFromFaceMask(h->pool, &img, h->faceCount >= 1 ? mask : nullptr,
                                        (h->mode & QVS_MODE_VIDEO) ? h->skinColorHisto : nullptr, mask, s, s);
      if (result != VS31_OK) return;
      // Islands are removed for still images only; in video mode they stay.
      if (!(h->mode & QVS_MODE_VIDEO) && (result = VS31RemoveSmallAreaMask(h->pool, mask)) != VS31_OK) return;
      // Skin-coloured pixels far from every face (hands, walls, wood) are not the faces' skin.
      if (h->faceCount >= 1) QvsKeepNearFaces(h->faceRects, h->faceAngles, h->faceCount, mask, s);
      // Needed a second time, because the colour histogram can raise pixels along the feature
      // lines again.
      _RemoveAllFeatures(blocks, faces, mask, s);
    }
    // Before the smoothing, so that the edges cut here are softened with the rest. It takes the
    // caller's own points, not the remapped blocks, as it accepts only full sets of 95.
    if (h->facePoints) QvsClearHairFringe(&img, h->facePoints, faces, mask, s);
    result = VS31SmoothMask(h->pool, mask, mask, 8);
    // The smoothing spreads skin over the features; faces with all 95 points have their outlines
    // and are cleared there after it.
    if (result == VS31_OK)
      for (int32_t i = 0; i < faces && h->facePoints; ++i)
        if (h->facePoints[i].count == kQvsPointSlots) QvsClearFeatures(h->facePoints[i].points, mask, s);
  }();

  // out refers to the handle's own mask memory and owns nothing: it must not be freed through out
  // and is valid only as long as the handle keeps that mask. Without a mask, out is an empty grey
  // image.
  if (out) {
    *out = QVS_Image{};
    out->format = QVS_FMT_GRAY;
    if (h->skinMask.data) {
      out->width = h->skinMask.width;
      out->height = h->skinMask.height;
      out->pitch = h->skinMask.pitch;
      out->data = h->skinMask.data;
    }
  }
  VS31JMemFree(h->pool, blocks);
  return result;
}

}  // extern "C"
