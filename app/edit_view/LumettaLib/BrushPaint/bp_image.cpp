// Memory, image records, rectangles, the blend tables and the compositing routine of the
// brush-paint library.
#include <algorithm>
#include <cstring>

#include "bp_internal.h"
#include "mmem.h"

namespace bp {

// Backs the library's images, rectangles and blending. An image is one pool block, the record
// first and its pixels behind it, which the copy and blend loops walk row by row through Row.
// Composite looks its arithmetic up in the tables behind g_blend, so BlendTablesAcquire must have
// succeeded before anything blends. Those tables are shared and counted: the release that brings
// the count to zero frees them.
void *Alloc(size_t bytes) { return MMemAlloc(nullptr, bytes); }
void Free(void *p) {
  if (p) MMemFree(nullptr, p);
}

// Builds the result in a local, so out may be the same rectangle as a or b. When nothing overlaps,
// out keeps its old value.
bool RectIntersect(BPRect *out, const BPRect &a, const BPRect &b) {
  BPRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
  if (RectEmpty(r)) return false;
  if (out) *out = r;
  return true;
}

// Takes the bounding box and writes it even when it is empty. An empty input still counts:
// {0,0,0,0} with {10,10,20,20} gives {0,0,20,20}.
bool RectUnion(BPRect *out, const BPRect &a, const BPRect &b) {
  BPRect r{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
           std::max(a.bottom, b.bottom)};
  if (out) *out = r;
  return !RectEmpty(r);
}

void RectOffset(BPRect *r, int32_t dx, int32_t dy) {
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

BPOffscreen *ImageCreatePitch(int32_t width, int32_t height, int32_t bits, int32_t pitch) {
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 24) || pitch < width * (bits / 8)) {
    return nullptr;
  }
  const size_t pixels = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  auto *img = static_cast<BPOffscreen *>(Alloc(sizeof(BPOffscreen) + pixels));
  if (!img) return nullptr;
  std::memset(img, 0, sizeof(BPOffscreen));
  img->dwPixelArrayFormat = bits == 8 ? MPAF_GRAY8 : MPAF_RGB24;
  img->lWidth = width;
  img->lHeight = height;
  img->lPitch[0] = pitch;
  // The pixels start right behind the record in the same block, so one Free releases both.
  img->ppu8Plane[0] = reinterpret_cast<uint8_t *>(img + 1);
  return img;
}

BPOffscreen *ImageCreate(int32_t width, int32_t height, int32_t bits) {
  // Guards the pitch computation against int overflow (at most 2 GiB a row).
  if (width <= 0 || width > (1 << 28)) return nullptr;
  const int32_t pitch = ((bits / 8) * width + 3) & ~3;
  BPOffscreen *img = ImageCreatePitch(width, height, bits, pitch);
  if (img) std::memset(img->ppu8Plane[0], 0, static_cast<size_t>(pitch) * height);
  return img;
}

void ImageFree(BPOffscreen *img) { Free(img); }

BPOffscreen *ImageClone(const BPOffscreen *img) {
  if (!img) return nullptr;
  BPOffscreen *copy =
      ImageCreatePitch(img->lWidth, img->lHeight, BitsOf(img->dwPixelArrayFormat), img->lPitch[0]);
  if (copy) {
    // Both images have the same pitch, so one copy takes all rows with their padding.
    std::memcpy(copy->ppu8Plane[0], img->ppu8Plane[0],
                static_cast<size_t>(img->lPitch[0]) * img->lHeight);
  }
  return copy;
}

void ImageCopyRect(BPOffscreen *dst, int32_t dx, int32_t dy, const BPOffscreen *src,
                   const BPRect &src_rect, int32_t bytes_pp) {
  // The rectangle must not be inverted: a negative width would turn into a huge size_t.
  const size_t row_bytes = static_cast<size_t>(src_rect.right - src_rect.left) * bytes_pp;
  for (int32_t y = src_rect.top; y < src_rect.bottom; ++y) {
    std::memcpy(Row(dst, dy + y - src_rect.top) + static_cast<ptrdiff_t>(dx) * bytes_pp,
                Row(src, y) + static_cast<ptrdiff_t>(src_rect.left) * bytes_pp, row_bytes);
  }
}

// --- blend tables ---

const BlendTables *g_blend = nullptr;
namespace {
int g_blend_users = 0;

void BuildTables(BlendTables *t) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const int i = a * 256 + b;
      const int mul = b == 0 ? 0 : (a * b + 127) / 255;
      t->mul[i] = static_cast<uint8_t>(mul);
      t->mul_inv[i] = static_cast<uint8_t>(b == 0 ? 0 : (b * (255 - a) + 127) / 255);
      t->screen[i] = static_cast<uint8_t>(b == 0 ? a : a + b - mul);
      // Only this division needs the test for b = 0; the largest quotient, 255 * 256 / 1 = 65280,
      // still fits 16 bits.
      t->div[i] = static_cast<uint16_t>(b == 0 ? 0 : (a * 256) / b);
    }
  }
}
}  // namespace

bool BlendTablesAcquire() {
  if (g_blend_users == 0) {
    auto *t = static_cast<BlendTables *>(Alloc(sizeof(BlendTables)));
    if (!t) return false;
    BuildTables(t);
    g_blend = t;
  }
  // Counted only after success, so a failed acquire must not be paired with a release.
  ++g_blend_users;
  return true;
}

void BlendTablesRelease() {
  if (g_blend_users <= 0) return;
  if (--g_blend_users == 0) {
    Free(const_cast<BlendTables *>(g_blend));
    g_blend = nullptr;
  }
}

// --- compositing ---

void Composite(BPOffscreen *dst, BPOffscreen *dst_alpha, int32_t dx, int32_t dy,
               const BPOffscreen *src, const BPOffscreen *src_alpha, const BPRect &src_rect,
               int opacity) {
  if (!dst || !src || dst->dwPixelArrayFormat == MPAF_GRAY8 ||
      src->dwPixelArrayFormat == MPAF_GRAY8 || opacity <= 0) {
    return;
  }
  opacity = std::min(opacity, 255);
  const int32_t w = src_rect.right - src_rect.left;
  for (int32_t y = src_rect.top; y < src_rect.bottom; ++y) {
    const uint8_t *s = Row(src, y) + src_rect.left * 3;
    const uint8_t *sa = src_alpha ? Row(src_alpha, y) + src_rect.left : nullptr;
    uint8_t *d = Row(dst, dy + y - src_rect.top) + dx * 3;
    uint8_t *da = dst_alpha ? Row(dst_alpha, dy + y - src_rect.top) + dx : nullptr;
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      // The source weight: its alpha, scaled by the opacity below 255.
      int a = sa ? sa[x] : 255;
      // An opacity of 128 on an alpha of 128 gives (128 * 128 + 127) / 255 = 64.
      if (opacity < 255) a = sa ? BlendMul(opacity, a) : opacity;
      if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        if (da) da[x] = 255;
      } else if (da) {
        // The two alphas are joined first, then the source gets its share of the result in 256ths.
        // With da 128 and a 128, na is 192 and wgt 170. Where da is 0 and a is not, wgt is 256 and
        // the source colour is taken whole.
        const int na = BlendScreen(da[x], a);
        const int wgt = BlendDiv(a, na);
        d[0] = Mix(d[0], s[0], wgt);
        d[1] = Mix(d[1], s[1], wgt);
        d[2] = Mix(d[2], s[2], wgt);
        da[x] = static_cast<uint8_t>(na);
      } else {
        // Without a destination alpha the old colour keeps 255 - a parts and the source adds a
        // parts: a 128, d 100 and s 200 give 50 + 100 = 150.
        d[0] = static_cast<uint8_t>(BlendMulInv(a, d[0]) + BlendMul(a, s[0]));
        d[1] = static_cast<uint8_t>(BlendMulInv(a, d[1]) + BlendMul(a, s[1]));
        d[2] = static_cast<uint8_t>(BlendMulInv(a, d[2]) + BlendMul(a, s[2]));
      }
    }
  }
}

}  // namespace bp
