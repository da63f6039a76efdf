// Entry, donor search and healing core of the spot-removal engine.
#include "qds_spot.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "qds_solver.h"

namespace {

using qds::Plane;

// Replaces a blemish in an 8-bit interleaved picture with texture from nearby. QDS_RemoveSpot
// draws a disc mask, picks the best matching square two radii away, copies it into a donor buffer
// and calls qds_healRegion, which wraps Heal and turns allocation failure into a return code. Heal
// crops the mask to a box, splits it into healed and cloned zones, then for each channel merges
// picture and donor, solves, feathers and writes back. The feather ramp has to be built before the
// region map is refilled for the solver.
int32_t Channels(int32_t code) { return code == 1 || code == 2 ? 3 : (code == 3 ? 1 : 0); }

uint8_t *Px(const QdsImage &im, int32_t i, int32_t j, int32_t ch) {
  return im.pixels + static_cast<std::ptrdiff_t>(j) * im.stride + static_cast<std::ptrdiff_t>(i) * ch;
}

// Mask and donor share one coordinate system, whose origin lies at (x0, y0) in dst. When src and
// dst share pixels, the copy is skipped and healing runs in place.
int32_t Heal(const QdsImage &src, const QdsImage &dst, const QdsImage &donor, const QdsImage &mask, int32_t x0,
             int32_t y0, int32_t mode, int32_t band) {
  const int32_t channels = Channels(donor.code);
  if (mask.width != donor.width || mask.height != donor.height) return qds::kSizeMismatch;
  if (!mask.pixels || !donor.pixels || !dst.pixels || !src.pixels) return qds::kNoPixels;
  if (donor.code != dst.code) return qds::kBadCode;
  if (src.pixels != dst.pixels) {
    if (src.width != dst.width || src.height != dst.height || src.stride != dst.stride) return qds::kShapeMismatch;
    std::memmove(dst.pixels, src.pixels, static_cast<size_t>(src.stride) * src.height);
  }
  if (channels == 0) return qds::kBadCode;

  // Region box: mask pixels above 64, kept one pixel inside the destination.
  qds::Box box{mask.width, mask.height, 0, 0};
  for (int32_t j = 0; j < mask.height; ++j)
    for (int32_t i = 0; i < mask.width; ++i)
      if (*Px(mask, i, j, 1) > 64) {
        box.left = std::min(box.left, i);
        box.top = std::min(box.top, j);
        box.right = std::max(box.right, i + 1);
        box.bottom = std::max(box.bottom, j + 1);
      }
  // The clip is in mask coordinates and leaves a one-pixel margin in dst, so the ring read around
  // the box stays inside the picture. With dst.width 8 and x0 2, clip.right is 5: mask column 4
  // lands on dst column 6, the last one with a right neighbour.
  const qds::Box clip{1 - x0, 1 - y0, dst.width - 1 - x0, dst.height - 1 - y0};
  box.left = std::max(box.left, clip.left);
  box.top = std::max(box.top, clip.top);
  box.right = std::min(box.right, clip.right);
  box.bottom = std::min(box.bottom, clip.bottom);
  // A mask with nothing above 64 also ends here, since left still holds the mask width while right
  // is 0.
  if (box.right <= box.left || box.bottom <= box.top) return qds::kOk;
  const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
  auto mval = [&](int32_t i, int32_t j) { return *Px(mask, box.left + i, box.top + j, 1); };

  std::vector<uint8_t> zone(static_cast<size_t>(bw) * bh);
  const Plane r{zone.data(), bw};
  auto fill_zone = [&](const Plane &z, int32_t lo, int32_t hi) {
    int32_t n = 0;
    for (int32_t j = 0; j < bh; ++j)
      for (int32_t i = 0; i < bw; ++i) {
        const int32_t m = mval(i, j);
        z.at(i, j) = (m >= lo && m <= hi) ? 255 : 0;
        n += z.at(i, j) != 0;
      }
    return n;
  };
  // r holds the whole region at first, for the donor copy and the feather ramp; it is narrowed to
  // the healed zone further down.
  fill_zone(r, 64, 255);
  const int32_t dx0 = box.left + x0, dy0 = box.top + y0;  // the box's first pixel in dst

  if (mode == 3) {
    for (int32_t j = 0; j < bh; ++j)
      for (int32_t i = 0; i < bw; ++i)
        if (r.at(i, j))
          std::memcpy(Px(dst, dx0 + i, dy0 + j, channels), Px(donor, box.left + i, box.top + j, channels),
                      static_cast<size_t>(channels));
    return qds::kOk;
  }

  std::vector<uint8_t> alpha;
  if (band > 0) {
    // This writes marks into r where the region meets the clip edge, so that no feather band
    // starts there. The later refill of r wipes the marks before the solver sees it.
    qds::MarkBorderRuns(r, box, clip);
    const int32_t rc = qds::BuildFeatherAlpha(r, bw, bh, band, 2 * band, &alpha);
    if (rc != qds::kOk) return rc;
  }
  const int32_t n_heal = fill_zone(r, 64, 192);
  std::vector<uint8_t> clone_zone(static_cast<size_t>(bw) * bh);
  const Plane rc_map{clone_zone.data(), bw};
  const int32_t n_clone = fill_zone(rc_map, 192, 255);

  const int32_t limit = mode == 1 ? 100 : (mode == 2 ? 50 : 10);
  qds::TwoLevel two;
  qds::SolverTables single;
  // The tables depend on the region alone, so one build serves all channels.
  if (n_heal > 0) {
    const int32_t rc = mode == 1 ? qds::BuildSolverTables(r, bw, bh, limit, &single)
                                 : qds::BuildTwoLevel(r, bw, bh, limit, &two);
    if (rc != qds::kOk) return rc;
  }

  // The planes carry a one-pixel ring, so box pixel (i, j) sits at (i + 1, j + 1).
  const int32_t gs = bw + 2;
  std::vector<uint8_t> gbuf(static_cast<size_t>(gs) * (bh + 2)), xbuf(gbuf.size());
  const Plane g{gbuf.data(), gs}, x{xbuf.data(), gs};
  auto load_dst = [&](const Plane &to, int32_t c) {
    for (int32_t j = 0; j < bh + 2; ++j)
      for (int32_t i = 0; i < gs; ++i) to.at(i, j) = Px(dst, dx0 - 1 + i, dy0 - 1 + j, channels)[c];
  };
  auto put_donor = [&](const Plane &to, const Plane &where, int32_t c) {
    for (int32_t j = 0; j < bh; ++j)
      for (int32_t i = 0; i < bw; ++i)
        if (where.at(i, j)) to.at(i + 1, j + 1) = Px(donor, box.left + i, box.top + j, channels)[c];
  };
  for (int32_t c = 0; c < channels; ++c) {
    if (n_heal > 0) {
      load_dst(g, c);
      put_donor(g, r, c);
      // Cloned pixels lie outside the healed zone, so the solve treats their donor values as fixed
      // surroundings.
      if (n_clone > 0) put_donor(g, rc_map, c);
      // The copy gives the solve its starting values and fills the pixels it doesn't write.
      xbuf = gbuf;
      const int32_t rc = mode == 1 ? qds::SolvePoisson(&single, g, r, bw, bh, limit, x)
                                   : qds::SolveTwoLevel(two, g, limit, x);
      if (rc != qds::kOk) return rc;
    } else {
      load_dst(x, c);
      put_donor(x, rc_map, c);
    }
    if (band > 0) {
      // g held the donor mix, so it is reloaded as the original side of the blend. This has to
      // come before the write-back below, while channel c of dst is still unhealed.
      load_dst(g, c);
      qds::ApplyFeather(alpha, x, g, bw, bh, x);
    }
    for (int32_t j = 0; j < bh + 2; ++j)
      for (int32_t i = 0; i < gs; ++i) Px(dst, dx0 - 1 + i, dy0 - 1 + j, channels)[c] = x.at(i, j);
  }
  return qds::kOk;
}

}  // namespace

// An empty region or ramp counts as nothing to heal and is reported as success.
int32_t qds_healRegion(const QdsImage *src, const QdsImage *dst, const QdsImage *donor, const QdsImage *mask,
                       int32_t x0, int32_t y0, int32_t mode, int32_t band) {
  if (!mask || !dst || !src || !donor) return qds::kMissing;
  int32_t rc;
  try {
    rc = Heal(*src, *dst, *donor, *mask, x0, y0, mode, band);
  } catch (const std::bad_alloc &) {
    rc = qds::kNoMemory;
  }
  return rc == qds::kEmpty ? qds::kOk : rc;
}

int32_t QDS_RemoveSpot(uint8_t *pixels, int32_t width, int32_t height, int32_t stride, int32_t x, int32_t y,
                       int32_t radius) {
  if (!pixels || width <= 0 || height <= 0 || static_cast<int64_t>(stride) < 3 * static_cast<int64_t>(width))
    return -1;
  if (x < 0 || x >= width || y < 0 || y >= height || radius < 1 || radius > kQdsMaxRadius) return -1;
  const int32_t cy = height - 1 - y;
  const int32_t y1 = cy + radius < height ? cy + radius : height - 1;
  const int32_t y0 = std::max(cy - radius, 0);
  const int32_t x1 = x + radius < width ? x + radius : width - 1;
  const int32_t x0 = std::max(x - radius, 0);
  const int32_t rows = y1 - y0 + 1, cols = x1 - x0 + 1;
  // Donor rows are padded to a multiple of 4 bytes: 5 columns take 15 bytes and get a stride of
  // 16.
  const int32_t dstride = (cols * 3 + 3) & ~3;
  try {
    std::vector<uint8_t> donor(static_cast<size_t>(dstride) * rows), mask(static_cast<size_t>(cols) * rows);
    // The disc reaches to radius + 1 but is cut by the square. At radius 3 the limit is 16, so
    // offset (3, 2) with 13 is in and the corner (3, 3) with 18 is out. The value 128 puts the
    // disc in the healed zone, with nothing cloned.
    const int64_t reach = static_cast<int64_t>(radius + 1) * (radius + 1);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const int64_t ddx = x0 + c - x, ddy = y0 + r - cy;
        mask[static_cast<size_t>(r) * cols + c] = ddx * ddx + ddy * ddy <= reach ? 128 : 0;
      }
    // Donor search: the eight squares two radii away; a square reaching outside never wins.
    const int32_t d = 2 * radius;
    // The starting bound is 3 channels × (2 × radius)² pixels × 255², or 19507500 at radius 5. A
    // candidate has to score strictly below it.
    double best = 12.0 * radius * radius * 65025.0;
    int32_t best_dx = 0, best_dy = 0;
    bool found = false;
    for (int32_t sy = -1; sy <= 1; ++sy)
      for (int32_t sx = -1; sx <= 1; ++sx) {
        if (sx == 0 && sy == 0) continue;
        const int32_t ox = sx * d, oy = sy * d;
        if (x0 + ox < 0 || x1 + ox >= width || y0 + oy < 0 || y1 + oy >= height) continue;
        double score = 0;
        // The score only grows, so a candidate is dropped once it reaches the best so far.
        for (int32_t r = 0; r < rows && score < best; ++r) {
          const uint8_t *a = pixels + static_cast<std::ptrdiff_t>(y0 + r) * stride + 3 * static_cast<std::ptrdiff_t>(x0);
          const uint8_t *b = a + static_cast<std::ptrdiff_t>(oy) * stride + 3 * static_cast<std::ptrdiff_t>(ox);
          int64_t row_sum = 0;
          for (int32_t k = 0; k < 3 * cols; ++k) {
            const int32_t e = a[k] - b[k];
            row_sum += e * e;
          }
          score += static_cast<double>(row_sum);
        }
        if (score < best) {
          best = score;
          best_dx = ox;
          best_dy = oy;
          found = true;
        }
      }
    if (!found) return -1;
    // The donor is copied out because healing writes to the same picture, and neighbouring squares
    // can share an edge row or column with the spot's.
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(donor.data() + static_cast<size_t>(r) * dstride,
                  pixels + static_cast<std::ptrdiff_t>(y0 + r + best_dy) * stride + 3 * static_cast<std::ptrdiff_t>(x0 + best_dx),
                  static_cast<size_t>(3 * cols));
    const QdsImage picture{width, height, 2, stride, pixels};
    const QdsImage donor_im{cols, rows, 2, dstride, donor.data()};
    const QdsImage mask_im{cols, rows, 3, cols, mask.data()};
    return qds_healRegion(&picture, &picture, &donor_im, &mask_im, x0, y0, 2, 3) == 0 ? 0 : -1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
