// Colour conversion and gradient routines of the chin and cheek pass: three-channel crops of the
// lower-face buffer, their smoothing, central-difference gradients and the radial edge map.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kpl_haar.h"
#include "kpl_stage2.h"

namespace {

// Extents of one crop in pixels, plus the byte length of a source row and of an output row, both
// rounded up to a multiple of 4.
struct Crop {
  int32_t left, top, w, h, srcStride, pitch;
};

// Checks a rectangle whose right and bottom are inclusive against the picture and fills *c from
// it; a null rectangle stands for the whole picture. On failure *c stays unset, so callers must
// return before reading it.
bool Prepare(int32_t width, int32_t height, int32_t bits, const KplRect *rect, Crop *c) {
  const KplRect r = rect ? *rect : KplRect{0, 0, width - 1, height - 1};
  if (r.left < 0 || r.top < 0 || r.right >= width || r.bottom >= height || r.right < r.left || r.bottom < r.top)
    return false;
  *c = Crop{r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, ((bits / 8) * width + 3) & ~3, 0};
  // Three bytes per pixel rounded up to 4: w = 5 gives (15 + 3) & ~3 = 16.
  c->pitch = (3 * c->w + 3) & ~3;
  return true;
}

// Output memory comes from the scratch, so the crop functions return a block that lives there and
// that they do not free. Without a scratch the result is null, which those functions pass on.
uint8_t *NewBlock(const Crop &c, KplScratch *scratch) {
  if (!scratch) return nullptr;
  auto *block = static_cast<uint8_t *>(kpl_scratchAlloc(c.pitch * c.h, scratch));
  // The pixel loops write only 3 * w bytes of a row; clearing the block gives the padding bytes a
  // defined value too.
  if (block) std::memset(block, 0, size_t(c.pitch) * c.h);
  return block;
}

inline uint8_t Sat(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

uint8_t *kpl_cropGreyTo3(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                         KplScratch *scratch) {
  Crop c;
  if (!src || bits != 8 || !Prepare(width, height, bits, rect, &c)) return nullptr;
  uint8_t *block = NewBlock(c, scratch);
  if (!block) return nullptr;
  for (int32_t y = 0; y < c.h; ++y) {
    const uint8_t *s = src + ptrdiff_t(c.top + y) * c.srcStride + c.left;
    uint8_t *d = block + ptrdiff_t(y) * c.pitch;
    for (int32_t x = 0; x < c.w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
  }
  return block;
}

// Writes brightness, then the red difference, then the blue difference for each pixel; readers
// that subtract channel 2 from channel 1 rely on this order.
uint8_t *kpl_cropColourToYCC(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                             KplScratch *scratch) {
  Crop c;
  if (!src || (bits != 16 && bits != 24) || !Prepare(width, height, bits, rect, &c)) return nullptr;
  uint8_t *block = NewBlock(c, scratch);
  if (!block) return nullptr;
  for (int32_t y = 0; y < c.h; ++y) {
    const uint8_t *s = src + ptrdiff_t(c.top + y) * c.srcStride;
    uint8_t *d = block + ptrdiff_t(y) * c.pitch;
    for (int32_t x = 0; x < c.w; ++x) {
      int32_t R, G, B;
      if (bits == 24) {
        // Bytes lie in the order blue, green, red.
        const uint8_t *p = s + 3 * (c.left + x);
        B = p[0], G = p[1], R = p[2];
      } else {
        const uint8_t *p = s + 2 * (c.left + x);
        // A low-byte-first 5-6-5 word. The low bits are not refilled, so full white becomes 248,
        // 252, 248.
        const int32_t v = p[0] | p[1] << 8;
        R = (v >> 11) * 8, G = (v >> 3) & 0xFC, B = (v & 0x1F) * 8;
      }
      // BT.601 weights and colour-difference scales in 10-bit fixed point; 131,584 is the offset
      // 128 with the rounding.
      const int32_t Y = Sat((117 * B + 601 * G + 306 * R + 512) >> 10);
      // The weights add up to 1024, so a grey pixel keeps its value and both differences come out
      // as 131584 >> 10 = 128.
      d[3 * x] = uint8_t(Y);
      // Saturation is needed: pure red 255 has Y = 76, and (179 * 730 + 131584) >> 10 = 256, one
      // above the byte range.
      d[3 * x + 1] = Sat(((R - Y) * 730 + 131584) >> 10);
      d[3 * x + 2] = Sat(((B - Y) * 578 + 131584) >> 10);
    }
  }
  return block;
}

uint8_t *kpl_cropPackedToYUV(const uint8_t *src, int32_t width, int32_t height, int32_t bits, const KplRect *rect,
                             KplScratch *scratch) {
  Crop c;
  if (!src || bits != 16 || !Prepare(width, height, bits, rect, &c)) return nullptr;
  uint8_t *block = NewBlock(c, scratch);
  if (!block) return nullptr;
  for (int32_t y = 0; y < c.h; ++y) {
    const uint8_t *s = src + ptrdiff_t(c.top + y) * c.srcStride;
    uint8_t *d = block + ptrdiff_t(y) * c.pitch;
    for (int32_t x = 0; x < c.w; ++x) {
      // Two neighbouring pixels share the four bytes starting at pair. For X = 3, pair is 4:
      // brightness comes from byte 6 and the shared values from bytes 5 and 7, so an odd left edge
      // still finds its pair.
      const int32_t X = c.left + x, pair = (2 * X) & ~3;
      d[3 * x] = s[2 * X];
      d[3 * x + 1] = s[pair + 1];
      d[3 * x + 2] = s[pair + 3];
    }
  }
  return block;
}

// Smooths through a private copy, so src and dst may be the same block. If the copy cannot be
// made, dst is left as it was.
void kpl_smooth3(MMemMgrHandle pool, const uint8_t *src, uint8_t *dst, int32_t width, int32_t height,
                 KplScratch *scratch) {
  const int32_t pitch = (3 * width + 3) & ~3;
  const KplImage header{kKplImageMarker, width, height, kKplDepth8U, 3, pitch, const_cast<uint8_t *>(src)};
  KplScratch none{nullptr, pool, 0, 0};
  KplScratch *from = scratch ? scratch : &none;
  KplImage *copy = kpl_copyRegion(&header, KplRect{0, 0, width - 1, height - 1}, from);
  if (!copy) return;
  kpl_smooth(pool, copy, copy, 1, 5, 5);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(dst + ptrdiff_t(y) * pitch, copy->data + ptrdiff_t(y) * copy->pitch, size_t(3 * width));
  if (!scratch) kpl_imageRelease(&copy, pool);
}

// Output pixel (r, c) belongs to source pixel (r + b, c + b), and each map is 2 * b smaller in
// both directions. Sizes with no interior return without writing. The difference spans 2 * b
// pixels but is only halved, truncating toward zero.
void kpl_gradientPairs(const int16_t *s, int16_t *gx, int16_t *gy, int32_t w, int32_t h, int32_t b) {
  if (h - b <= b || w - b <= b) return;
  const int32_t ow = w - 2 * b, oh = h - 2 * b;
  for (int32_t r = 0; r < oh; ++r)
    for (int32_t c = 0; c < ow; ++c) {
      gx[r * ow + c] = int16_t((s[(r + b) * w + c + 2 * b] - s[(r + b) * w + c]) / 2);
      gy[r * ow + c] = int16_t((s[(r + 2 * b) * w + c + b] - s[r * w + c + b]) / 2);
    }
}

// Stores the gradient's length along the line to (rx, ry) where the two nearly align, and returns
// the largest. Other pixels are not written, so out must be cleared first. Gradient (30, 0) with
// the reference 10 columns away gives 300 / 10 = 30.
int32_t kpl_radialResponse(int32_t w, int32_t h, int32_t rx, int32_t ry, const int16_t *gx, const int16_t *gy,
                           int16_t *out) {
  int32_t best = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const int64_t dx = rx - c, dy = ry - r, q = dx * dx + dy * dy;
      // The reference pixel has no direction to itself.
      if (q == 0) continue;
      const int64_t x = gx[r * w + c], y = gy[r * w + c];
      const int64_t dot = x * dx + y * dy;
      // Within about 15 degrees of the line to the reference point: cos^2 > 955 / 1024.
      if (dot * dot > (((x * x + y * y) * q * 955) >> 10)) {
        const uint32_t root = kpl_isqrt64(uint32_t(uint64_t(q)), uint32_t(uint64_t(q) >> 32));
        const int32_t v = int32_t(std::llabs(dot) / std::max<uint32_t>(root, 1));
        out[r * w + c] = int16_t(v);
        best = std::max(best, v);
      }
    }
  return best;
}

void kpl_radialEdgeMap(MMemMgrHandle pool, const int16_t *lgx, const int16_t *lgy, const int16_t *cgx,
                       const int16_t *cgy, int16_t *out, int32_t rx, int32_t ry, int32_t w, int32_t h,
                       KplScratch *scratch) {
  const size_t n = size_t(w) * h;
  std::memset(out, 0, n * 2);
  void *own = nullptr;
  auto *chroma = static_cast<int16_t *>(scratch ? kpl_scratchAlloc(int32_t(n * 2), scratch) : (own = kpl_alloc(int64_t(n * 2), pool)));
  if (!chroma) return;
  std::memset(chroma, 0, n * 2);
  const int32_t m1 = kpl_radialResponse(w, h, rx, ry, lgx, lgy, out);
  // At least 1, because it divides below.
  const int32_t m2 = std::max(kpl_radialResponse(w, h, rx, ry, cgx, cgy, chroma), 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t L = out[i], C = chroma[i];
    if (!L && !C) continue;
    if (m1 == 0) out[i] = int16_t(C);
    else if (int64_t(L) * m2 < int64_t(C) * m1) out[i] = int16_t(int64_t(C) * m1 / m2);
  }
  if (own) kpl_free(&own, pool);
}
