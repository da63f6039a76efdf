// Luma of whole images into and out of half-size blocks: the reduce of planar and packed luma,
// and the masked expansion back into it.
#include <algorithm>

#include "vs31_base.h"
#include "vs31_pyramid_kernels.h"

// Two transfers between an image's luma and a half-size block: a 1 2 1 reduce into the block, and
// a mask-weighted blend of the block's rounded expansion back into the image. The two image-level
// entries work on a local copy of the descriptor, pick the planar or a packed path, and rebase the
// block pointer so that the kernels index by level position, where coarse (x, y) lies on image
// pixel (2x, 2y). The packed layouts share templates that differ in luma byte offset and left tap.
// No state is kept between calls.
VS31_BEGIN

namespace {

// The row number is widened before the multiplication, so a large offset is computed in pointer
// width and not in 32 bits.
inline const uint8_t *Row(const uint8_t *base, int32_t pitch, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * pitch;
}
inline uint8_t *Row(uint8_t *base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }

// Luma byte offsets in a packed row: pixel p of YUYV at 2p; of Y1VY0U at 4(p / 2) + 2 for even
// p and 4(p / 2) for odd p.
inline int32_t YuyvAt(int32_t p) { return 2 * p; }
// Pixels 0, 1, 2, 3 sit at bytes 2, 0, 6, 4: the odd pixel of each pair comes first in memory.
inline int32_t Y1vy0uAt(int32_t p) { return (p & 1) ? 4 * (p >> 1) : 4 * (p >> 1) + 2; }

// Horizontal 1 2 1 taps of output column x in one row: the left, centre and right pixels.
template <bool kY1vy0u>
inline int32_t Taps(const uint8_t *row, int32_t x, int32_t width) {
  // The centre is read unchecked, so callers must keep 2x below the width.
  const int32_t c = 2 * x;
  auto at = [&](int32_t p) { return int32_t{row[kY1vy0u ? Y1vy0uAt(p) : YuyvAt(p)]}; };
  const int32_t centre = at(c);
  // In Y1VY0U the left tap is two pixels away: x = 3 reads pixels 4, 6 and 7, where YUYV reads 5,
  // 6 and 7. Column 0 would reach in front of the row, hence the centre.
  const int32_t left = x == 0 ? centre : at(kY1vy0u ? c - 2 : c - 1);
  // At width 5, column 2 has its centre on pixel 4 and no pixel 5, so the centre ends up with
  // weight 3 of 4.
  const int32_t right = c + 1 < width ? at(c + 1) : centre;
  return left + 2 * centre + right;
}

// Applies the horizontal taps to three rows and weights those sums 1 2 1 again. Ranges are not
// checked: x1 and y1 may not exceed half the image size rounded up. Output is indexed by absolute
// x and y, so `coarse` must point at level position (0, 0), not at the first pixel written.
template <bool kY1vy0u>
void ReduceY(const uint8_t *image, int32_t pitch, int32_t width, int32_t height, int32_t x0, int32_t x1, int32_t y0,
             int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t c = 2 * y;
    const uint8_t *mid = Row(image, pitch, c);
    // Row 0 counts the centre row three times and the row below once.
    const uint8_t *up = y == 0 ? mid : Row(image, pitch, c - 1);
    // At height 9, output row 4 is centred on the last row, 8, which then also stands in for row
    // 9.
    const uint8_t *down = c + 1 < height ? Row(image, pitch, c + 1) : mid;
    uint8_t *out = Row(coarse, coarse_pitch, y);
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sum = Taps<kY1vy0u>(up, x, width) + 2 * Taps<kY1vy0u>(mid, x, width) + Taps<kY1vy0u>(down, x, width);
      // The weights add up to 16, so the largest sum is 16 * 255 = 4080 and (4080 + 8) >> 4 = 255:
      // no clamp is needed.
      out[x] = static_cast<uint8_t>((sum + 8) >> 4);
    }
  }
}

// The rounded expansion at fine (X, Y), neighbours clamped to the coarse block.
inline int32_t Rounded(const uint8_t *s, int32_t sp, int32_t sw, int32_t sh, int32_t X, int32_t Y) {
  // Needs a coarse size of at least 1 x 1, otherwise the clamp itself yields index -1; both
  // callers return early for smaller sizes.
  const int32_t i = std::min(X >> 1, sw - 1), j = std::min(Y >> 1, sh - 1);
  // In the last column i1 equals i, so an odd X there gives the sample itself: (20 + 20 + 1) >> 1
  // = 20.
  const int32_t i1 = std::min(i + 1, sw - 1), j1 = std::min(j + 1, sh - 1);
  auto at = [&](int32_t a, int32_t b) { return int32_t{s[static_cast<ptrdiff_t>(b) * sp + a]}; };
  const bool ox = X & 1, oy = Y & 1;
  if (!ox && !oy) return at(i, j);
  if (ox && !oy) return (at(i, j) + at(i1, j) + 1) >> 1;
  if (!ox) return (at(i, j) + at(i, j1) + 1) >> 1;
  // The four samples are rounded once, together. For 1, 0, 1, 1 this gives (3 + 2) >> 2 = 1, where
  // nested truncating means would give 0.
  return (at(i, j) + at(i1, j) + at(i, j1) + at(i1, j1) + 2) >> 2;
}

// e weighted by m / 256 over the pixel.
inline uint8_t Blend(int32_t p, int32_t e, int32_t m) {
  // For p = 200, e = 100, m = 128: (25600 + 100 * 128 + 128) >> 8 = 150. The result stays between
  // p and e, so it fits a byte without a clamp. Even m = 255 leaves 1/256 of the pixel: p = 0, e =
  // 255 gives 254.
  return static_cast<uint8_t>(((e << 8) + (p - e) * (256 - m) + 128) >> 8);
}

template <bool kY1vy0u>
void ExpandY(uint8_t *image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t *coarse,
             int32_t cp, int32_t cw, int32_t ch, const uint8_t *mask, int32_t mp, int32_t cell_w, int32_t cell_h) {
  // Guards the divisions by the cell size and the index clamps in Rounded.
  if (cell_w < 1 || cell_h < 1 || cw < 1 || ch < 1) return;
  // 2 x 2 groups at even positions; a pixel past an odd range end is left alone.
  for (int32_t Y = y0 & ~1; Y < y1; Y += 2) {
    // Adding half a cell picks the nearest cell corner: with cells of 4, Y = 0 reads mask row 0
    // but Y = 2 already reads row 1. The mask therefore needs an extra row and column; 16 pixels
    // across read columns 0 to 4.
    const uint8_t *mrow = Row(mask, mp, (Y + cell_h / 2) / cell_h);
    for (int32_t X = x0 & ~1; X < x1; X += 2) {
      const int32_t m = mrow[(X + cell_w / 2) / cell_w];
      if (m <= 1) continue;
      for (int32_t dy = 0; dy < 2; ++dy) {
        const int32_t yy = Y + dy;
        // With y0 = 3 the group starts at row 2; that row is skipped, yet the mask byte is still
        // the one chosen for row 2.
        if (yy < y0 || yy >= y1) continue;
        uint8_t *row = Row(image, pitch, yy);
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int32_t xx = X + dx;
          if (xx < x0 || xx >= x1) continue;
          // Only the luma byte is addressed, which is what leaves the chroma alone.
          uint8_t &p = row[kY1vy0u ? Y1vy0uAt(xx) : YuyvAt(xx)];
          p = Blend(p, Rounded(coarse, cp, cw, ch, xx, yy), m);
        }
      }
    }
  }
}

bool IsPlanarLuma(const VS31Img &img) { return VS31FmtPlanar(img.format); }

}  // namespace

void ReduceYBlock_YUYV_C(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                         int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  ReduceY<false>(image, image_pitch, image_width, image_height, x0, x1, y0, y1, coarse, coarse_pitch);
}

void ReduceYBlock_Y1VY0U_C(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                           int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  ReduceY<true>(image, image_pitch, image_width, image_height, x0, x1, y0, y1, coarse, coarse_pitch);
}

int32_t VS31ReduceYBlock_YUYV(const uint8_t *image, int32_t image_pitch, int32_t image_width, int32_t image_height,
                              int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse, int32_t coarse_pitch) {
  ReduceYBlock_YUYV_C(image, image_pitch, image_width, image_height, x0, x1, y0, y1, coarse, coarse_pitch);
  // An empty range also ends here, as the loops then run zero times.
  return VS31_OK;
}

int32_t VS31ReduceYBlock_Y1VY0U(const uint8_t *image, int32_t image_pitch, int32_t image_width,
                                int32_t image_height, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t *coarse,
                                int32_t coarse_pitch) {
  ReduceYBlock_Y1VY0U_C(image, image_pitch, image_width, image_height, x0, x1, y0, y1, coarse, coarse_pitch);
  return VS31_OK;
}

int32_t VS31ReduceYBlock(MMemMgrHandle pool, VS31BorderBlock *block, const VS31Img *image) {
  VS31Img img = *image;
  // A failed conversion and an unsupported layout give the caller the same error code.
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return VS31_ERR_FORMAT;
  const bool planar = IsPlanarLuma(img);
  if (!planar && img.format != VS31_FMT_YUYV && img.format != VS31_FMT_Y1VY0U) return VS31_ERR_FORMAT;
  const int32_t ox = VS31OriginX(*block), oy = VS31OriginY(*block);
  // No more of the level than half the image (rounded up) is computed.
  const int32_t lw = std::min(block->imageWidth, (img.width + 1) >> 1);
  // Keeps 2y inside the image, as the kernels require: height 9 allows 5 rows, the last centred on
  // row 8.
  const int32_t lh = std::min(block->imageHeight, (img.height + 1) >> 1);
  // Cuts the block's extent, borders included, to the level. With ox = -2, width 11 and lw = 7,
  // columns 0 to 6 are computed.
  const int32_t x0 = std::max(0, ox), x1 = std::min(ox + block->width, lw);
  const int32_t y0 = std::max(0, oy), y1 = std::min(oy + block->height, lh);
  // Returns before the mirror fill, so the block's pixels are left as they were.
  if (x0 >= x1 || y0 >= y1) return VS31_OK;
  uint8_t *level = block->data - (static_cast<ptrdiff_t>(oy) * block->pitch + ox);  // level position (0, 0)
  if (planar) {
    // The planar kernel weights edges differently: its row 0 takes image rows 0 and 1 equally,
    // while the packed forms weight them 3 to 1. The same luma can thus give different edge values
    // per format.
    VS31ReduceBlock(pool, img.planes[0], img.pitches[0], img.width, img.height, x0, x1, y0, y1, level, block->pitch,
                    VS31_TYPE_U8);
  } else if (img.format == VS31_FMT_YUYV) {
    VS31ReduceYBlock_YUYV(img.data, img.pitch, img.width, img.height, x0, x1, y0, y1, level, block->pitch);
  } else {
    VS31ReduceYBlock_Y1VY0U(img.data, img.pitch, img.width, img.height, x0, x1, y0, y1, level, block->pitch);
  }
  // Back to block coordinates: columns 0 to 6 at ox = -2 become 2 to 8. The fill has to follow the
  // reduce, since it mirrors the pixels just computed.
  const VS31Border rect{x0 - ox, y0 - oy, x1 - ox, y1 - oy};
  VS31MirrorFill(block->data, block->width, block->height, block->pitch, block->format, &rect);
  return VS31_OK;
}

void ExpandBlockByMask_C(uint8_t *plane, int32_t plane_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                         const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height) {
  if (cell_width < 1 || cell_height < 1 || coarse_width < 1 || coarse_height < 1 || x0 >= x1 || y0 >= y1) return;
  // Only whole cells count: x from 0 to 18 with cells of 4 gives 4 cells, and pixels 16 and 17
  // stay untouched.
  const int32_t cells_x = x1 / cell_width - x0 / cell_width, cells_y = y1 / cell_height - y0 / cell_height;
  for (int32_t r = 0; r < cells_y; ++r) {
    const uint8_t *mrow = Row(mask, mask_pitch, y0 / cell_height + r);
    for (int32_t n = 0; n < cells_x; ++n) {
      // No half-cell shift here, unlike the packed form: with x0 = 0 and cells of 4, pixels 4 to 7
      // all use mask column 1.
      const int32_t m = mrow[x0 / cell_width + n];
      if (m < 6) continue;
      for (int32_t Y = y0 + r * cell_height; Y < y0 + (r + 1) * cell_height; ++Y) {
        uint8_t *row = Row(plane, plane_pitch, Y);
        for (int32_t X = x0 + n * cell_width; X < x0 + (n + 1) * cell_width; ++X) {
          const int32_t e = Rounded(coarse, coarse_pitch, coarse_width, coarse_height, X, Y);
          // From 250 on the expansion replaces the pixel outright; blending 200 towards 100 at m =
          // 250 would stop at 102.
          row[X] = m >= 250 ? static_cast<uint8_t>(e) : Blend(row[X], e, m);
        }
      }
    }
  }
}

int32_t VS31ExpandBlockByMask(uint8_t *plane, int32_t plane_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                              int32_t cell_height) {
  ExpandBlockByMask_C(plane, plane_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height, mask,
                      mask_pitch, cell_width, cell_height);
  // Reported even when the kernel returned early on a bad size or an empty range.
  return VS31_OK;
}

void ExpandYBlock_YUYV_C(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                         const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height) {
  ExpandY<false>(image, image_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height, mask,
                 mask_pitch, cell_width, cell_height);
}

void ExpandYBlock_Y1VY0U_C(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width, int32_t coarse_height,
                           const uint8_t *mask, int32_t mask_pitch, int32_t cell_width, int32_t cell_height) {
  ExpandY<true>(image, image_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height, mask,
                mask_pitch, cell_width, cell_height);
}

int32_t VS31ExpandYBlock_YUYV(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                              int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                              int32_t cell_height) {
  ExpandYBlock_YUYV_C(image, image_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height, mask,
                      mask_pitch, cell_width, cell_height);
  return VS31_OK;
}

int32_t VS31ExpandYBlock_Y1VY0U(uint8_t *image, int32_t image_pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const uint8_t *coarse, int32_t coarse_pitch, int32_t coarse_width,
                                int32_t coarse_height, const uint8_t *mask, int32_t mask_pitch, int32_t cell_width,
                                int32_t cell_height) {
  ExpandYBlock_Y1VY0U_C(image, image_pitch, x0, x1, y0, y1, coarse, coarse_pitch, coarse_width, coarse_height, mask,
                        mask_pitch, cell_width, cell_height);
  return VS31_OK;
}

int32_t VS31ExpandYBlock(VS31Img *image, const VS31BorderBlock *block, int32_t cell_width, int32_t cell_height,
                         const uint8_t *mask, int32_t mask_pitch) {
  VS31Img img = *image;
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return VS31_ERR_FORMAT;
  const bool planar = IsPlanarLuma(img);
  if (!planar && img.format != VS31_FMT_YUYV && img.format != VS31_FMT_Y1VY0U) return VS31_ERR_FORMAT;
  const int32_t ox = VS31OriginX(*block), oy = VS31OriginY(*block);
  // The valid area doubled into image pixels; an odd image cuts off the last one, so 7 columns
  // over width 13 end at 13, not 14.
  const int32_t x0 = 2 * block->x, x1 = std::min(2 * (block->x + VS31ValidWidth(*block)), img.width);
  const int32_t y0 = 2 * block->y, y1 = std::min(2 * (block->y + VS31ValidHeight(*block)), img.height);
  if (x0 >= x1 || y0 >= y1) return VS31_OK;
  const uint8_t *level = block->data - (static_cast<ptrdiff_t>(oy) * block->pitch + ox);  // level position (0, 0)
  // Limits counted from level position (0, 0) and including the far border. Odd pixels at the
  // valid area's right or bottom edge thus average with border pixels, which must be filled
  // beforehand.
  const int32_t cw = ox + block->width, ch = oy + block->height;
  // The mask is indexed from image pixel (0, 0), not from the block's corner. Thresholds and cell
  // alignment differ between the planar and packed forms, so one mask acts slightly differently on
  // each.
  if (planar)
    VS31ExpandBlockByMask(img.planes[0], img.pitches[0], x0, x1, y0, y1, level, block->pitch, cw, ch, mask, mask_pitch,
                          cell_width, cell_height);
  else if (img.format == VS31_FMT_YUYV)
    VS31ExpandYBlock_YUYV(img.data, img.pitch, x0, x1, y0, y1, level, block->pitch, cw, ch, mask, mask_pitch,
                          cell_width, cell_height);
  else
    VS31ExpandYBlock_Y1VY0U(img.data, img.pitch, x0, x1, y0, y1, level, block->pitch, cw, ch, mask, mask_pitch,
                            cell_width, cell_height);
  return VS31_OK;
}

VS31_END
