// Stage 2 of KPL_Locate: the lower-face region with its margins toward the chin, resampled upright
// and bilinearly into a buffer of at most 40,000 pixels in the caller's format, the chin and cheek
// pass on it, and the slots moved there and back.
#include <algorithm>
#include <cstring>

#include "kpl_stage2.h"

namespace {

// Builds a small working picture for kpl_chinCheekPass and carries the key points through it.
// kpl_stage2 gets region, buffer size and step from the geometry, allocates the buffer, has it
// filled, moves the slots in, runs the pass and moves them out again. One 16.16 step drives both
// the sampling and the slot scaling, on both axes.
struct Region {
  int32_t left, top, right, bottom;
};

// Bilinear along the row, then between the rows, without rounding.
inline int32_t Blend(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int64_t fx, int64_t fy) {
  // Each row result is cut to a whole number before the rows are blended. With 10 and 20 above, 30
  // and 40 below, fx 32768 and fy 16384, the rows give 15 and 35 and the result is 20.
  const int64_t a0 = ((int64_t(p00) * 65536 + (p01 - p00) * fx) >> 16) & 255;
  const int64_t a1 = ((int64_t(p10) * 65536 + (p11 - p10) * fx) >> 16) & 255;
  return int32_t((a0 * 65536 + (a1 - a0) * fy) >> 16);
}

}  // namespace

bool kpl_stage2Geometry(int32_t width, int32_t height, const KplLocateParams *p, KplStage2Geometry *g) {
  const int32_t o = p->orientation;
  int32_t left = p->left, top = p->top, right = p->right, bottom = p->bottom;
  // The side given 100 is the one the fill puts at the buffer's bottom for packed formats; its two
  // neighbours get 50 and the opposite side stays.
  switch (o) {
    case 1:
      left -= 50, right += 50, bottom += 100;
      break;
    case 2:
      top -= 50, right += 100, bottom += 50;
      break;
    case 3:
      left -= 100, top -= 50, bottom += 50;
      break;
    case 4:
      left -= 50, top -= 100, right += 50;
      break;
    default:
      break;
  }
  // Moves both edges so that left becomes even and the width is kept: 51 to 150 becomes 50 to 149.
  // Clipping to 0 keeps left even.
  if (left & 1) --left, --right;
  left = std::max(left, 0), right = std::min(right, width - 1);
  top = std::max(top, 0), bottom = std::min(bottom, height - 1);
  // Kept in 16.16 so repeated scaling holds fractions, with the same factor for both sides. A 300
  // x 200 region has 60,000 pixels and shrinks once to 240 x 160; 16 x 16 grows once to 20 x 20.
  int64_t W = int64_t(right - left + 1) << 16, H = int64_t(bottom - top + 1) << 16;
  while ((W >> 16) * (H >> 16) > 40000) W = (W / 5) * 4, H = (H / 5) * 4;
  while ((W >> 16) * (H >> 16) < 400) W = (W >> 2) * 5, H = (H >> 2) * 5;
  // Both are made even because packed pixels are written in pairs and either side can become the
  // buffer's width once turned.
  const int32_t w = int32_t(W >> 16) & ~1, h = int32_t(H >> 16) & ~1;
  *g = KplStage2Geometry{left, top, right, bottom, w, h, 0};
  // Must come before the division by w; on false the step stays 0.
  if (w < 2 || h < 2) return false;
  // The inclusive width over the buffer width: 300 columns into 240 give 81920, or 1.25 source
  // pixels per buffer pixel.
  g->step = (int64_t(right - left) * 65536 + 65536) / w;
  return true;
}

void kpl_stage2Fill(const KplInputImage *image, const KplStage2Geometry &geo, int32_t o, uint8_t *buf, int32_t bw,
                    int32_t bh, int32_t pitch) {
  const Region r{geo.left, geo.top, geo.right, geo.bottom};
  const int64_t t = geo.step;
  const uint8_t *src = image->data;
  const int32_t sp = image->pitch, fmt = image->format;
  const bool packed = fmt == 0x501 || fmt == 0x502;
  const int32_t so = packed ? o : 1;  // other formats are sampled upright
  // The 16.16 sampling position of buffer pixel (c, r).
  auto position = [&](int32_t c, int32_t rr, int64_t *col, int64_t *row) {
    // Orientation 2 starts at the region's bottom left: stepping along a buffer row climbs the
    // source, and the next buffer row lies further right.
    switch (so) {
      case 2:
        *col = int64_t(r.left) * 65536 + rr * t, *row = int64_t(r.bottom) * 65536 - c * t;
        break;
      case 3:
        *col = int64_t(r.right) * 65536 - rr * t, *row = int64_t(r.top) * 65536 + c * t;
        break;
      case 4:
        *col = int64_t(r.right) * 65536 - c * t, *row = int64_t(r.bottom) * 65536 - rr * t;
        break;
      default:
        *col = int64_t(r.left) * 65536 + c * t, *row = int64_t(r.top) * 65536 + rr * t;
        break;
    }
  };
  // Neighbours toward right and bottom, replaced by the region's edge beyond it; reads stay in
  // the region.
  auto cols = [&](int64_t col, int32_t *x0, int32_t *x1) {
    *x0 = std::clamp(int32_t(col >> 16), r.left, r.right);
    *x1 = std::min(*x0 + 1, r.right);
  };
  auto rows = [&](int64_t row, int32_t *y0, int32_t *y1) {
    *y0 = std::clamp(int32_t(row >> 16), r.top, r.bottom);
    *y1 = std::min(*y0 + 1, r.bottom);
  };
  for (int32_t rr = 0; rr < bh; ++rr) {
    uint8_t *out = buf + ptrdiff_t(rr) * pitch;
    if (packed) {
      for (int32_t c = 0; c < bw - 1; c += 2) {
        int64_t col, row, col2, row2;
        position(c, rr, &col, &row);
        position(c + 1, rr, &col2, &row2);
        const int64_t fx = col & 0xFFFF, fy = row & 0xFFFF;  // the second position reuses them
        int32_t x0, x1, y0, y1, u0, u1, v0, v1;
        cols(col, &x0, &x1);
        rows(row, &y0, &y1);
        cols(col2, &u0, &u1);
        rows(row2, &v0, &v1);
        const uint8_t *a = src + ptrdiff_t(y0) * sp, *b = src + ptrdiff_t(y1) * sp;
        const uint8_t *a2 = src + ptrdiff_t(v0) * sp, *b2 = src + ptrdiff_t(v1) * sp;
        const int32_t lastPair = image->width / 2 - 1;  // an odd width's last pixel has no whole pair
        // Bytes 1 and 3 of a four-byte group serve two pixels, so x is halved first. At width 7
        // lastPair is 2, so x 6 reads group 2 instead of 3.
        auto pair = [lastPair](int32_t x, int32_t k) { return 4 * std::min(x >> 1, lastPair) + k; };
        out[2 * c] = uint8_t(Blend(a[2 * x0], a[2 * x1], b[2 * x0], b[2 * x1], fx, fy));
        out[2 * c + 1] = uint8_t(Blend(a[pair(x0, 1)], a[pair(x1, 1)], b[pair(x0, 1)], b[pair(x1, 1)], fx, fy));
        out[2 * c + 2] = uint8_t(Blend(a2[2 * u0], a2[2 * u1], b2[2 * u0], b2[2 * u1], fx, fy));
        out[2 * c + 3] = uint8_t(Blend(a2[pair(u0, 3)], a2[pair(u1, 3)], b2[pair(u0, 3)], b2[pair(u1, 3)], fx, fy));
      }
      continue;
    }
    for (int32_t c = 0; c < bw; ++c) {
      int64_t col, row;
      position(c, rr, &col, &row);
      const int64_t fx = col & 0xFFFF, fy = row & 0xFFFF;
      int32_t x0, x1, y0, y1;
      cols(col, &x0, &x1);
      rows(row, &y0, &y1);
      const uint8_t *a = src + ptrdiff_t(y0) * sp, *b = src + ptrdiff_t(y1) * sp;
      if (fmt == 0x701) {
        out[c] = uint8_t(Blend(a[x0], a[x1], b[x0], b[x1], fx, fy));
      } else if (fmt == 0x201) {
        for (int32_t k = 0; k < 3; ++k)
          out[3 * c + k] = uint8_t(Blend(a[3 * x0 + k], a[3 * x1 + k], b[3 * x0 + k], b[3 * x1 + k], fx, fy));
      } else {  // 0x101: the fields widened, blended, and packed with the 5-bit fields exchanged
        auto px = [](const uint8_t *row, int32_t x) { return int32_t(row[2 * x] | row[2 * x + 1] << 8); };
        const int32_t q[4] = {px(a, x0), px(a, x1), px(b, x0), px(b, x1)};
        // Blending each field alone, widened to 8 bits, keeps carries from crossing into its
        // neighbour.
        auto hi = [](int32_t v) { return (v >> 8) & 0xF8; };
        auto mid = [](int32_t v) { return (v >> 3) & 0xFC; };
        auto lo = [](int32_t v) { return (v & 0x1F) << 3; };
        const int32_t H8 = Blend(hi(q[0]), hi(q[1]), hi(q[2]), hi(q[3]), fx, fy);
        const int32_t M8 = Blend(mid(q[0]), mid(q[1]), mid(q[2]), mid(q[3]), fx, fy);
        const int32_t L8 = Blend(lo(q[0]), lo(q[1]), lo(q[2]), lo(q[3]), fx, fy);
        const int32_t v = ((L8 >> 3) << 11) | ((M8 >> 2) << 5) | (H8 >> 3);
        out[2 * c] = uint8_t(v & 0xFF), out[2 * c + 1] = uint8_t(v >> 8);
      }
    }
  }

}

int32_t kpl_stage2(MMemMgrHandle pool, const KplInputImage *image, const KplLocateParams *p, int32_t bpp,
                   KplKeyPoints *slots, KplProgressFn progress, void *user, int32_t P, bool *noBuffer) {
  *noBuffer = false;
  const int32_t o = p->orientation;
  KplStage2Geometry geo;
  if (!kpl_stage2Geometry(image->width, image->height, p, &geo)) {
    *noBuffer = true;
    // Returned before any slot is moved, so the slots stay in caller pixels; the flag tells this 4
    // from one returned by the pass.
    return 4;
  }
  const Region r{geo.left, geo.top, geo.right, geo.bottom};
  const int32_t w = geo.w, h = geo.h;
  const int64_t t = geo.step;
  const bool turned = o == 2 || o == 3;
  const int32_t bw = turned ? h : w, bh = turned ? w : h;
  // The pass is given bw and the bits but no pitch, so its row size has to match this rounding: 10
  // pixels of 3 bytes take 32.
  const int32_t pitch = (bw * bpp + 3) & ~3;
  void *mem = kpl_alloc(int64_t(pitch) * bh, pool);
  if (!mem) {
    *noBuffer = true;
    return 4;
  }
  auto *buf = static_cast<uint8_t *>(mem);
  std::memset(buf, 0, size_t(pitch) * bh);

  kpl_stage2Fill(image, geo, o, buf, bw, bh, pitch);

  // The slots into buffer pixels.
  for (KplPoint &pt : slots->slot) {
    // Undoes the sampling step and truncates: at step 81920 an offset of 50 becomes 40 and returns
    // as 50, but 49 becomes 39 and returns as 48. Slots the pass leaves alone can therefore shift
    // too.
    int32_t x = int32_t((int64_t(pt.x - r.left) << 16) / t), y = int32_t((int64_t(pt.y - r.top) << 16) / t);
    // With bw 160, orientation 2 turns the scaled point (40, 30) into (129, 40); the loop after
    // the pass reverses this.
    switch (o) {
      case 2:
        pt = {bw - 1 - y, x};
        break;
      case 3:
        pt = {y, bh - 1 - x};
        break;
      case 4:
        pt = {bw - 1 - x, bh - 1 - y};
        break;
      default:
        pt = {x, y};
        break;
    }
    pt.x = std::min(pt.x, bw - 1), pt.y = std::min(pt.y, bh - 1);
  }
  // The result is held until the slots are back in caller pixels and the buffer is freed, so a
  // stopped or failed pass leaves by the same path.
  const int32_t rc = kpl_chinCheekPass(pool, buf, bw, bh, 8 * bpp, image->format, KplRect{0, 0, bw - 1, bh - 1}, slots, progress,
                                       user, P);
  // And back to caller pixels.
  for (KplPoint &pt : slots->slot) {
    KplPoint b = pt;
    switch (o) {
      case 2:
        b = {pt.y, bw - 1 - pt.x};
        break;
      case 3:
        b = {bh - 1 - pt.y, pt.x};
        break;
      case 4:
        b = {bw - 1 - pt.x, bh - 1 - pt.y};
        break;
      default:
        break;
    }
    b.x = int32_t((int64_t(b.x) * t) >> 16) + r.left;
    b.y = int32_t((int64_t(b.y) * t) >> 16) + r.top;
    pt = {std::clamp(b.x, 0, image->width - 1), std::clamp(b.y, 0, image->height - 1)};
  }
  kpl_free(&mem, pool);
  return rc;
}
