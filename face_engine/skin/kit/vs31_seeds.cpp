// Image reduction, seeds and mask utilities of the skin kit.
#include "vs31_seeds.h"

#include <algorithm>
#include <cstring>

#include "vs31_colour.h"
#include "vs31_simd.h"

// Shrinks images by block averaging, picks skin-coloured sample points from a face rectangle, and
// moves or extracts connected regions of masks. Colours travel as one packed integer with the
// first channel in bits 16 to 23, and the seed tests read the channels as Y, U, V.
// VS31GenerateSeeds fills a seed list, which VS31FilterSeeds orders by distance to a mean colour
// and shortens, while VS31MidColor boils a colour list down to one value. On the mask side,
// VS31CatchEachConnectedMask takes one region per call and marks its pixels with a flag bit, and
// VS31ClearMaskFlag removes those marks.
VS31_BEGIN

namespace {

inline uint32_t Ch0(uint32_t p) { return (p >> 16) & 0xFF; }
inline uint32_t Ch1(uint32_t p) { return (p >> 8) & 0xFF; }
inline uint32_t Ch2(uint32_t p) { return p & 0xFF; }
// The arguments are not masked, so each must fit in 8 bits or it spills into the channel above.
// Pack(16, 128, 130) gives 0x108082.
inline uint32_t Pack(uint32_t a, uint32_t b, uint32_t c) { return a << 16 | b << 8 | c; }

inline bool RgbLike(VS31PixelFormat f) {
  return f == VS31_FMT_RGB || f == VS31_FMT_BGR || f == VS31_FMT_RGB565;
}

inline bool Is422(VS31PixelFormat f) {
  return f == VS31_FMT_YUYV || f == VS31_FMT_Y1VY0U || f == VS31_FMT_YUV422PLANAR || f == VS31_FMT_YUV422LP;
}

inline bool Is420(VS31PixelFormat f) {
  return f == VS31_FMT_YUV420PLANAR || f == VS31_FMT_YUV420LP || f == VS31_FMT_YUV420VU;
}

// A pixel read as packed Y, U, V: RGB-like formats are converted (the kit's pixel read gives
// B first for BGR, R first for RGB and RGB565).
uint32_t AsYuv(VS31PixelFormat f, uint32_t p) {
  if (!RgbLike(f)) return p;
  // The conversion wants R in the top byte, so a BGR pixel has its outer channels swapped first.
  const uint32_t rgb = f == VS31_FMT_BGR ? Pack(Ch2(p), Ch1(p), Ch0(p)) : p;
  uint32_t yuv = 0;
  VS31RGB2YUV(rgb, &yuv);
  return yuv;
}

// Truncated mean of the luma over [x0, x0 + w) x [y0, y0 + h).
uint32_t LumaMean(const VS31Img *img, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  uint32_t sum = 0;
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) sum += Ch0(VS31ImgGetPixel(img, x0 + i, y0 + j));
  // Samples outside the image add 0 but still count in the divisor, so blocks over the edge get
  // darker: a 4 x 4 block of luma 100 that lies half outside gives 800 / 16 = 50. The caller must
  // pass w and h of at least 1.
  return sum / static_cast<uint32_t>(w * h);
}

// Truncated means of the chroma samples of cw pairs (every other pixel from x0) by ch rows
// (every `row_step` rows from y0), packed U << 8 | V.
uint32_t ChromaMean(const VS31Img *img, int32_t x0, int32_t y0, int32_t cw, int32_t ch, int32_t row_step) {
  // A reduction factor of 1 arrives here as 1 / 2 = 0, which would divide by zero further down;
  // one sample is taken instead.
  cw = std::max(cw, 1), ch = std::max(ch, 1);
  uint32_t su = 0, sv = 0;
  for (int32_t j = 0; j < ch; ++j)
    for (int32_t i = 0; i < cw; ++i) {
      // Two neighbouring pixels share a chroma sample, so a step of 2 reads each pair once.
      const uint32_t p = VS31ImgGetPixel(img, x0 + 2 * i, y0 + row_step * j);
      su += Ch1(p), sv += Ch2(p);
    }
  const uint32_t n = static_cast<uint32_t>(cw * ch);
  return (su / n) << 8 | (sv / n);
}

// One reduced pixel as the generic loop makes it: sample reads through the kit's pixel access,
// which gives 0 outside the image.
uint32_t ReducedPixel(const VS31Img *src, int32_t x0, int32_t y0, int32_t sx, int32_t sy) {
  const VS31PixelFormat f = src->format;
  // RGB-like sources are not averaged: the block's top left pixel stands for the whole block.
  if (RgbLike(f)) return AsYuv(f, VS31ImgGetPixel(src, x0, y0));
  if (Is422(f)) return LumaMean(src, x0, y0, sx, sy) << 16 | ChromaMean(src, x0, y0, sx / 2, sy, 1);
  // With 4:2:0 and 4 x 4 blocks the luma mean takes 16 pixels and the chroma mean 2 x 2 = 4
  // samples, reading every second row because two rows share their chroma. A 4:2:2 block of that
  // size has 2 x 4 = 8 chroma samples.
  if (Is420(f)) return LumaMean(src, x0, y0, sx, sy) << 16 | ChromaMean(src, x0, y0, sx / 2, sy / 2, 2);
  return VS31ImgGetPixel(src, x0, y0);
}

// The generic loop's YUYV pixel from the rows directly, for blocks whose every sample lies in
// the image's whole pixel pairs; the others go through ReducedPixel. Same sums, same quotients.
void ReduceYuyvDirect(const VS31Img *src, VS31Img *dst, int32_t sx, int32_t sy) {
  // An odd width leaves a last pixel without a full pair: 15 becomes 14, and blocks that touch
  // pixel 14 take the slower path, whose reads are checked against the image bounds.
  const int32_t paired_width = src->width / 2 * 2;
  // Must stay equal to the clamp in ChromaMean, or the two paths would divide by different sample
  // counts.
  const int32_t cw = std::max(sx / 2, 1);
  const uint32_t luma_n = static_cast<uint32_t>(sx * sy), chroma_n = static_cast<uint32_t>(cw * sy);
  for (int32_t y = 0; y < dst->height; ++y) {
    const int32_t y0 = y * sy;
    const bool rows_inside = y0 + sy <= src->height;
    const uint8_t *row0 = src->data + static_cast<ptrdiff_t>(y0) * src->pitch;
    for (int32_t x = 0; x < dst->width; ++x) {
      const int32_t x0 = x * sx;
      // The last luma sample is x0 + sx - 1, the last chroma one x0 + 2 (cw - 1).
      if (!rows_inside || std::max(x0 + sx - 1, x0 + 2 * (cw - 1)) >= paired_width) {
        VS31ImgSetPixel(dst, x, y, ReducedPixel(src, x0, y0, sx, sy));
        continue;
      }
      uint32_t sum_y = 0, sum_u = 0, sum_v = 0;
      const uint8_t *row = row0;
      for (int32_t j = 0; j < sy; ++j, row += src->pitch) {
        for (int32_t i = 0; i < sx; ++i) sum_y += row[2 * (x0 + i)];
        // Pixel x0 + 2i lies in pair x0 / 2 + i (an odd x0 shares the pair of x0 - 1).
        const uint8_t *pair = row + 4 * static_cast<ptrdiff_t>(x0 / 2);
        // A pair is the four bytes Y, U, Y, V, which puts U at offset 1 and V at offset 3.
        for (int32_t i = 0; i < cw; ++i) sum_u += pair[4 * i + 1], sum_v += pair[4 * i + 3];
      }
      VS31ImgSetPixel(dst, x, y, (sum_y / luma_n) << 16 | (sum_u / chroma_n) << 8 | (sum_v / chroma_n));
    }
  }
}

}  // namespace

// Weighted squared distance in which brightness counts little, so that light and shadow on the
// same skin stay close. Differences of 32 in Y, 4 in U and 3 in V give 32 + 32 + 36 = 100. The
// largest possible sum is below 400,000 and fits easily in 32 bits.
uint32_t VS31SeedDistance(uint32_t colour, uint32_t mean) {
  const int32_t dy = static_cast<int32_t>(Ch0(colour)) - static_cast<int32_t>(Ch0(mean));
  const int32_t du = static_cast<int32_t>(Ch1(colour)) - static_cast<int32_t>(Ch1(mean));
  const int32_t dv = static_cast<int32_t>(Ch2(colour)) - static_cast<int32_t>(Ch2(mean));
  return static_cast<uint32_t>(((dy * dy) >> 5) + 4 * dv * dv + 2 * du * du);
}

namespace {

// Positions are stored as x, y pairs, so seed i owns entries 2i and 2i + 1. Position, colour and
// distance have to move together, or a distance would describe another seed.
void SwapSeeds(VS31Seeds *s, uint32_t *dist, int32_t i, int32_t j) {
  if (i == j) return;
  std::swap(s->positions[2 * i], s->positions[2 * j]);
  std::swap(s->positions[2 * i + 1], s->positions[2 * j + 1]);
  std::swap(s->colours[i], s->colours[j]);
  if (dist) std::swap(dist[i], dist[j]);
}

// Does no bounds check; callers trim or compare their coordinates first.
inline uint8_t *MaskAt(const VS31Mask *m, int32_t x, int32_t y) {
  return m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
}

}  // namespace

void VS31ReduceImage(const VS31Img *src, VS31Img *dst, int32_t sx, int32_t sy) {
  if (!src || !dst || sx < 1 || sy < 1) return;
  const VS31PixelFormat f = src->format;
  if (f == VS31_FMT_YUYV && dst->format == VS31_FMT_YUYV) {
    // YUYV pairs: each pixel its own luma mean, the pair one chroma mean over its 2 sx x sy block.
    for (int32_t y = 0; y < dst->height; ++y)
      for (int32_t x = 0; x < dst->width; x += 2) {
        // With an odd destination width the last step has a single pixel, and its chroma mean then
        // covers only its own block.
        const int32_t pair_pixels = std::min(2, dst->width - x);
        // For sx = 4 and a full pair this is 8 / 2 = 4 samples, two pixels apart, which span the 8
        // source pixels of both blocks. Both destination pixels are written with the same chroma
        // because they share one U and one V.
        const uint32_t uv = ChromaMean(src, x * sx, y * sy, (pair_pixels * sx) / 2, sy, 1);
        for (int32_t i = 0; i < pair_pixels; ++i)
          VS31ImgSetPixel(dst, x + i, y, LumaMean(src, (x + i) * sx, y * sy, sx, sy) << 16 | uv);
      }
    return;
  }
  if (f == VS31_FMT_YUYV && vs31simd::FastPathsAllowed()) {
    ReduceYuyvDirect(src, dst, sx, sy);
    return;
  }
  VS31ReduceImage_Reference(src, dst, sx, sy);
}

// Runs the per-pixel loop without the direct YUYV path. It also lacks the pair step for YUYV to
// YUYV, so there its chroma is computed differently from VS31ReduceImage.
void VS31ReduceImage_Reference(const VS31Img *src, VS31Img *dst, int32_t sx, int32_t sy) {
  if (!src || !dst || sx < 1 || sy < 1) return;
  for (int32_t y = 0; y < dst->height; ++y)
    for (int32_t x = 0; x < dst->width; ++x) VS31ImgSetPixel(dst, x, y, ReducedPixel(src, x * sx, y * sy, sx, sy));
}

int32_t VS31GenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t k) {
  if (!image || !seeds) return VS31_ERR_PARAM;
  // Set before the geometry checks, so the early returns below leave a valid empty list.
  seeds->count = 0;
  const int32_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  // The step is a sixteenth of the width, rounded up. For a rectangle from 0 to 160 and k = 2 the
  // step is 10, the margin 20, x_end 140, cx 80 and rx 60.
  const int32_t step_x = (r - l + 15) / 16, margin_x = k * step_x, x_end = r - margin_x, cx = (l + r) / 2;
  const int32_t rx = x_end - cx;
  const int32_t step_y = (b - t + 15) / 16, y_start = t + k * step_y;
  const int32_t y_end = b - margin_x;  // the horizontal margin, as the region is laid out
  const int32_t cy = (y_start + y_end) / 2, ry = y_end - cy;
  // A rectangle too small for its margins is not an error: the result is VS31_OK with no seeds.
  // The check also keeps zero steps out of the loops and zero radii out of the divisions below.
  if (rx <= 0 || ry < 1 || r - l < 1 || b - t < 1) return VS31_OK;
  const int32_t y_last = std::min(y_end, image->height - 1);
  if (y_start > y_last) return VS31_ERR_NO_SEED;
  // Q30 ellipse weights; the sum reaches 2^31 at the rim, so it is taken in 64 bits.
  const int64_t wx = (int64_t{1} << 30) / (int64_t{rx} * rx), wy = (int64_t{1} << 30) / (int64_t{ry} * ry);
  int32_t n = 0;
  for (int32_t y = y_start; y <= y_last; y += step_y) {
    // The window covers rows y - 2 to y + 1, so y + 2 may equal the height: in an image of 100
    // rows, y = 98 reads rows 96 to 99.
    if (y - 2 < 0 || y + 2 > image->height) continue;
    for (int32_t x = l + margin_x; x < x_end; x += step_x) {
      if (x - 2 < 0 || x + 2 > image->width) continue;
      const int64_t ex = x - cx, ey = y - cy;
      if (ex * ex * wx + ey * ey * wy > (int64_t{1} << 30)) continue;
      uint32_t s0 = 0, s1 = 0, s2 = 0;
      for (int32_t j = y - 2; j < y + 2; ++j)
        for (int32_t i = x - 2; i < x + 2; ++i) {
          const uint32_t p = VS31ImgGetPixel(image, i, j);
          s0 += Ch0(p), s1 += Ch1(p), s2 += Ch2(p);
        }
      // Sixteen samples are averaged, and adding 8 rounds to nearest: a sum of 2040 gives 2048 >>
      // 4 = 128.
      uint32_t c = Pack((s0 + 8) >> 4, (s1 + 8) >> 4, (s2 + 8) >> 4);
#if VS31_APP_BUILD != 2
      c = AsYuv(image->format, c);  // the second build takes every mean as Y, U, V
#endif
      const uint32_t cyv = Ch0(c), cu = Ch1(c), cv = Ch2(c);
      // Keeps U from 75 to 140, V from 128 to 189, Y from 32 up, and U not above V.
      if (cu < 75 || cu > 140 || cv < 128 || cv > 189 || cyv < 32 || cu > cv) continue;
      // Guards the fixed-size seed arrays. It leaves only the current row; later rows stop here
      // too at their first accepted point, as n stays at the limit.
      if (n >= VS31_SEED_CAPACITY) break;
      seeds->positions[2 * n] = static_cast<int16_t>(x);
      seeds->positions[2 * n + 1] = static_cast<int16_t>(y);
      seeds->colours[n] = c;
      ++n;
    }
  }
  seeds->count = n;
  return n > 0 ? VS31_OK : VS31_ERR_NO_SEED;
}

// Selection sort, nearest seed first. The distance array needs one entry per seed and is reordered
// along with the list; the filter steps after it rely on the ascending order.
void _SortSeedsByDist(VS31Seeds *seeds, uint32_t *dist) {
  if (!seeds || !dist) return;
  for (int32_t i = 0; i < seeds->count; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < seeds->count; ++j)
      if (dist[j] < dist[best]) best = j;
    SwapSeeds(seeds, dist, i, best);
  }
}

int32_t _SelectSeeds(VS31Seeds *seeds, uint32_t *dist, int32_t k) {
  int32_t j = -1;
  // Searches from the far end for the last seed within 512. If that is index 4 and no bright seed
  // is moved, the function returns 5.
  for (int32_t i = k - 1; i >= 0; --i)
    if (dist[i] <= 512) {
      j = i;
      break;
    }
  int32_t w = std::max(j, 0);
  // Very bright seeds beyond the last near one are moved to its place.
  for (int32_t i = w; i < k; ++i)
    if (Ch0(seeds->colours[i]) >= 241) SwapSeeds(seeds, dist, w++, i);
  // The result is at least 1, even for k = 0, so the list must hold at least one seed.
  return w + 1;
}

int32_t VS31FilterSeeds(MMemMgrHandle pool, uint32_t mean, VS31Seeds *seeds, int32_t spacing) {
  if (!seeds) return VS31_ERR_PARAM;
  const int32_t n = seeds->count;
  if (n < 1) return VS31_OK;
  auto *dist = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!dist) return VS31_ERR_NO_MEMORY;
  for (int32_t i = 0; i < n; ++i) dist[i] = VS31SeedDistance(seeds->colours[i], mean);
  _SortSeedsByDist(seeds, dist);
  // Drops the farthest tenth, so 25 seeds become 22. A single seed gives 9 / 10 = 0 here, and
  // _SelectSeeds brings the count back to 1.
  seeds->count = (9 * n) / 10;
  if (spacing > 0) {
    int32_t kept = 0;
    if (n > 1)
      for (int32_t i = 0; i < seeds->count; ++i)
        if (dist[i] >= static_cast<uint32_t>(kept) * static_cast<uint32_t>(spacing)) SwapSeeds(seeds, dist, kept++, i);
    seeds->count = kept;
  }
  seeds->count = _SelectSeeds(seeds, dist, seeds->count);
  VS31JMemFree(pool, dist);
  return VS31_OK;
}

uint32_t VS31MidColor(MMemMgrHandle pool, const uint32_t *colours, int32_t count) {
  // The work buffer holds 512 values; further colours are not read.
  constexpr int32_t kMaxColours = 512;
  const int32_t n = std::min(count, kMaxColours);
  // An empty list gives 0, as does a failed allocation. A computed colour has bin centres in U and
  // V, which are not 0, so callers can tell the two apart.
  if (!colours || n < 1) return 0;
  // One allocation holds 512 luma bytes followed by two histograms of 64 counters, so a single
  // free releases everything.
  auto *work = static_cast<uint8_t *>(VS31JMemAlloc(pool, kMaxColours + 2 * 64 * sizeof(uint16_t)));
  if (!work) return 0;
  uint16_t *hist_u = reinterpret_cast<uint16_t *>(work + kMaxColours), *hist_v = hist_u + 64;
  std::memset(hist_u, 0, 2 * 64 * sizeof(uint16_t));
  for (int32_t i = 0; i < n; ++i) {
    work[i] = static_cast<uint8_t>(Ch0(colours[i]));
    ++hist_u[Ch1(colours[i]) >> 2];
    ++hist_v[Ch2(colours[i]) >> 2];
  }
  const uint32_t y = static_cast<uint32_t>(VS31FindMidian(work, n, VS31_TYPE_U8));
  // Luma is the median, but U and V come from the fullest of 64 bins, each 4 values wide, and the
  // result is the bin's centre: values 128 to 131 fall in bin 32 and give 130.
  const uint32_t u = 4 * static_cast<uint32_t>(VS31FindMaxIndex(hist_u, 64, VS31_TYPE_U16)) + 2;
  const uint32_t v = 4 * static_cast<uint32_t>(VS31FindMaxIndex(hist_v, 64, VS31_TYPE_U16)) + 2;
  VS31JMemFree(pool, work);
  return Pack(y, u, v);
}

// Moves the regions that touch a central ellipse from src to dst: moved pixels become 0 in src,
// while src->rect stays as it was. The ellipse only decides where a fill may start; the fill
// itself can run beyond it and beyond rect, up to the mask's edges.
int32_t VS31MoveFaceMask(MMemMgrHandle pool, VS31Mask *src, VS31Mask *dst, VS31Rect rect) {
  if (!src || !dst || !src->data || !dst->data || src->width != dst->width || src->height != dst->height)
    return VS31_ERR_PARAM;
  const int32_t cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
  const int64_t rx = (rect.right - rect.left) / 4, ry = (rect.bottom - rect.top) / 4;
  VS31MaskSet(dst, 0);
  dst->rect = VS31Rect{cx, cy, cx, cy};
  // A side shorter than 4 gives a radius of 0, which would divide by zero in the weights.
  if (rx < 1 || ry < 1) return VS31_ERR_NOTHING_MOVED;
  // Q8 weights: the larger radius' axis weighs 256, the other 256 big / its radius^2.
  const int64_t big = std::max(rx * rx, ry * ry);
  // With radii 40 and 20, big is 1600, wx 256 and wy 1024. The point (0, 20) reaches 400 * 1024 =
  // 256 * 1600 and so counts as outside.
  const int64_t wx = 256 * big / (rx * rx), wy = 256 * big / (ry * ry);
  const int32_t w = src->width, h = src->height;
  // A quarter of the mask's pixels; each pixel is moved when it is pushed, so it takes an entry
  // at most once (a solid 256 x 256 mask moves whole).
  const int32_t capacity = std::max((w * h) / 4, 8);
  VS31Rect scan = rect;
  VS31RectTrim(&scan, 0, 0, w, h);
  for (int32_t y = scan.top; y < scan.bottom; ++y)
    for (int32_t x = scan.left; x < scan.right; ++x) {
      // Pixels moved by an earlier fill already read as 0, so one region is not started twice.
      if (!*MaskAt(src, x, y)) continue;
      const int64_t ex = x - cx, ey = y - cy;
      if (ex * ex * wx + ey * ey * wy >= 256 * big) continue;
      auto *stack = static_cast<int16_t *>(VS31JMemAlloc(pool, sizeof(int16_t) * 2 * static_cast<size_t>(capacity)));
      // If no stack can be allocated this start pixel is skipped, and the scan tries again at the
      // next one.
      if (!stack) continue;
      int32_t top = 0, min_x = x, min_y = y, max_x = x, max_y = y;
      auto push = [&](int32_t px, int32_t py) {
        uint8_t *s = MaskAt(src, px, py);
        if (!*s) return;
        *MaskAt(dst, px, py) = *s;
        *s = 0;
        min_x = std::min(min_x, px), max_x = std::max(max_x, px);
        min_y = std::min(min_y, py), max_y = std::max(max_y, py);
        stack[2 * top] = static_cast<int16_t>(px);
        stack[2 * top + 1] = static_cast<int16_t>(py);
        ++top;
      };
      push(x, y);
      while (top > 0) {
        --top;
        const int32_t px = stack[2 * top], py = stack[2 * top + 1];
        // One pixel can push up to four neighbours, so expansion stops while four or fewer entries
        // are free. The unvisited neighbours stay in src, where the scan may still start from
        // them.
        if (capacity - top <= 4) continue;
        if (px > 0) push(px - 1, py);
        if (px + 1 < w) push(px + 1, py);
        if (py > 0) push(px, py - 1);
        if (py + 1 < h) push(px, py + 1);
      }
      VS31JMemFree(pool, stack);
      dst->rect = VS31RectUnion(dst->rect, VS31Rect{min_x, min_y, max_x + 1, max_y + 1});
    }
  // dst->rect began as an empty rectangle at the centre, so if it is still empty nothing was
  // moved.
  return VS31RectEmpty(dst->rect) ? VS31_ERR_NOTHING_MOVED : VS31_OK;
}

// Copies the next connected region of src into dst and returns its pixel count, or 0 when none is
// left, in which case dst is unchanged. The caller sets *row to the first row to search and passes
// it back on later calls; it receives the row where the region was found, as another region may
// start there.
int32_t VS31CatchEachConnectedMask(MMemMgrHandle pool, VS31Mask *src, VS31Mask *dst, int32_t *row, int32_t *sum) {
  if (!src || !dst || !row || !src->data || !dst->data || src->width != dst->width || src->height != dst->height)
    return 0;
  const int32_t w = src->width, h = src->height;
  const int32_t capacity = (h + 8) * (w + 8);
  auto *stack = static_cast<int16_t *>(VS31JMemAlloc(pool, sizeof(int16_t) * 2 * static_cast<size_t>(capacity)));
  if (!stack) return 0;
  VS31Rect area = src->rect;
  VS31RectTrim(&area, 0, 0, w, h);
  auto untaken = [&](int32_t x, int32_t y) {
    // A pixel is free if it has a value and no flag. The flag bit must therefore not be part of
    // the mask's own values, or those pixels would look taken.
    const uint8_t v = *MaskAt(src, x, y);
    return v != 0 && (v & VS31_MASK_FLAG) == 0;
  };
  int32_t fx = -1, fy = -1;
  for (int32_t y = std::max(*row, area.top); y < area.bottom && fx < 0; ++y)
    for (int32_t x = area.left; x < area.right; ++x)
      if (untaken(x, y)) {
        fx = x, fy = y;
        break;
      }
  if (fx < 0) {
    VS31JMemFree(pool, stack);
    return 0;
  }
  VS31MaskSet(dst, 0);
  // The fill may go up to 4 pixels beyond the source rectangle, although start pixels are searched
  // only inside it.
  VS31Rect bounds{area.left - 4, area.top - 4, area.right + 4, area.bottom + 4};
  VS31RectTrim(&bounds, 0, 0, w, h);
  int32_t top = 0, count = 0, total = 0, min_x = fx, min_y = fy, max_x = fx, max_y = fy;
  auto push = [&](int32_t px, int32_t py) {
    if (px < bounds.left || px >= bounds.right || py < bounds.top || py >= bounds.bottom || !untaken(px, py)) return;
    stack[2 * top] = static_cast<int16_t>(px);
    stack[2 * top + 1] = static_cast<int16_t>(py);
    ++top;
  };
  push(fx, fy);
  while (top > 0) {
    --top;
    const int32_t px = stack[2 * top], py = stack[2 * top + 1];
    // Pixels are marked when popped, not when pushed, so two neighbours can push the same one.
    // Without this second test it would be counted and summed twice.
    if (!untaken(px, py)) continue;
    uint8_t *s = MaskAt(src, px, py);
    *MaskAt(dst, px, py) = *s;
    // The copy and the sum are taken before the flag is set, so neither contains the flag bit.
    total += *s;
    *s = static_cast<uint8_t>(*s | VS31_MASK_FLAG);
    ++count;
    min_x = std::min(min_x, px), max_x = std::max(max_x, px);
    min_y = std::min(min_y, py), max_y = std::max(max_y, py);
    if (capacity - top <= 4) continue;
    push(px, py + 1);
    push(px - 1, py);
    push(px + 1, py);
    push(px, py - 1);
  }
  VS31JMemFree(pool, stack);
  dst->rect = VS31Rect{min_x, min_y, max_x + 1, max_y + 1};
  // Pixels found in the extra margin remain in dst and in the count, but the rectangle is cut back
  // to the source area.
  VS31RectTrim(&dst->rect, area.left, area.top, area.right, area.bottom);
  if (sum) *sum = total;
  *row = fy;
  return count;
}

void VS31ClearMaskFlag(VS31Mask *mask) {
  if (!mask || !mask->data || VS31RectEmpty(mask->rect)) return;
  // The margin of 4 matches the one used by the region fill, so flags set just outside the
  // rectangle are cleared too. The mask's rectangle must not shrink between the two calls.
  VS31Rect r{mask->rect.left - 4, mask->rect.top - 4, mask->rect.right + 4, mask->rect.bottom + 4};
  VS31RectTrim(&r, 0, 0, mask->width, mask->height);
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) *MaskAt(mask, x, y) &= static_cast<uint8_t>(~VS31_MASK_FLAG);
}

VS31_END
