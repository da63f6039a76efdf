// Shared inside the brush-paint library only: memory, image records, rectangles, the blend
// tables and the compositing routine, the undo record.
#ifndef LUMETTA_BP_INTERNAL_H
#define LUMETTA_BP_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "brush_paint.h"

namespace bp {

// Results of the engine's internal operations; the interface turns them into 1 and 0.
enum Result : int32_t {
  kOk = 0,
  kBadArgument = 2,
  kNoMemory = 4,
  kNothingToDo = 5,
  kTooManyBrushes = 9,
};

// All memory goes through the pool functions with the library-wide pool, which is null.
void *Alloc(size_t bytes);
void Free(void *p);

// Objects live in pool memory: New answers null when memory runs out, Delete takes null.
template <typename T, typename... Args>
T *New(Args &&...args) {
  void *p = Alloc(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void Delete(T *p) {
  if (p) {
    p->~T();
    Free(p);
  }
}

// --- rectangles ---
inline bool RectEmpty(const BPRect &r) { return r.left >= r.right || r.top >= r.bottom; }
// Each answers whether the result is non-empty and writes it when out is given.
bool RectIntersect(BPRect *out, const BPRect &a, const BPRect &b);
bool RectUnion(BPRect *out, const BPRect &a, const BPRect &b);
void RectOffset(BPRect *r, int32_t dx, int32_t dy);

// --- image records ---
inline int32_t BitsOf(uint32_t format) { return format == MPAF_GRAY8 ? 8 : 24; }
// Pitch ((bits / 8) * width + 3) & ~3; pixels cleared. Null for bad sizes or no memory.
BPOffscreen *ImageCreate(int32_t width, int32_t height, int32_t bits);
// A record with the given pitch (the round dab's pitch is its width); pixels not cleared.
BPOffscreen *ImageCreatePitch(int32_t width, int32_t height, int32_t bits, int32_t pitch);
void ImageFree(BPOffscreen *img);
BPOffscreen *ImageClone(const BPOffscreen *img);
inline uint8_t *Row(const BPOffscreen *img, int32_t y) {
  return img->ppu8Plane[0] + static_cast<ptrdiff_t>(y) * img->lPitch[0];
}
// Copies src's rectangle into dst with its top-left at (dx, dy), bytes_pp bytes a pixel, row by
// row. The caller clips both sides.
void ImageCopyRect(BPOffscreen *dst, int32_t dx, int32_t dy, const BPOffscreen *src,
                   const BPRect &src_rect, int32_t bytes_pp);

// --- blend tables ---
// Built once for the process and shared by every stack; the last stack's destroy frees them.
struct BlendTables {
  uint8_t mul[256 * 256];      // (a * b + 127) / 255, 0 for b = 0
  uint8_t mul_inv[256 * 256];  // (b * (255 - a) + 127) / 255, 0 for b = 0
  uint8_t screen[256 * 256];   // a + b - mul[a][b], a for b = 0
  uint16_t div[256 * 256];     // (a * 256) / b, 0 for b = 0
};
bool BlendTablesAcquire();
void BlendTablesRelease();
extern const BlendTables *g_blend;
inline const BlendTables &Tables() { return *g_blend; }
inline uint8_t BlendMul(int a, int b) { return Tables().mul[a * 256 + b]; }
inline uint8_t BlendMulInv(int a, int b) { return Tables().mul_inv[a * 256 + b]; }
inline uint8_t BlendScreen(int a, int b) { return Tables().screen[a * 256 + b]; }
inline uint16_t BlendDiv(int a, int b) { return Tables().div[a * 256 + b]; }
inline uint8_t Mix(int p, int q, int w) { return static_cast<uint8_t>(p + (((q - p) * w) >> 8)); }

// Blends src's rectangle (with its optional alpha) into dst at (dx, dy) (with its optional
// alpha) at a constant opacity 0..255. Both colour images must be 24-bit; the caller clips.
void Composite(BPOffscreen *dst, BPOffscreen *dst_alpha, int32_t dx, int32_t dy,
               const BPOffscreen *src, const BPOffscreen *src_alpha, const BPRect &src_rect,
               int opacity);

// --- undo ---
enum UndoAction : int32_t { kUndo = 0, kRedo = 1, kFreeData = 2 };
using UndoRoutine = void (*)(void *data, int32_t action, BPRect *dirty);
struct UndoRecord {
  void *data = nullptr;
  UndoRoutine routine = nullptr;
};

// The layer a brush paints on: its rectangle and images (the mask or the colour may be null).
struct LayerTarget {
  BPRect rect{0, 0, 0, 0};
  BPOffscreen *color = nullptr;
  BPOffscreen *mask = nullptr;
};

}  // namespace bp

#endif  // LUMETTA_BP_INTERNAL_H
