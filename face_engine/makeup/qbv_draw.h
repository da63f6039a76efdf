// Mask drawing, seed fills, convex and hole fills, grey morphology and edge softening. Internal
// to the engine and its tests; never installed. Routines work on a QBVImage through its colour
// word or on an 8-bit plane given as data, pitch, width and height.
#ifndef OVANTIS_QBV_DRAW_H
#define OVANTIS_QBV_DRAW_H

#include <stdint.h>

#include "qbv_internal.h"

// A stack from the pool that doubles when full.
template <typename T>
class PoolStack {
 public:
  explicit PoolStack(MMemMgrHandle pool) : pool_(pool) {}
  ~PoolStack() {
    if (items_) MMemFree(pool_, items_);
  }
  PoolStack(const PoolStack &) = delete;
  PoolStack &operator=(const PoolStack &) = delete;
  bool Reserve(size_t n) {
    if (n <= capacity_) return true;
    size_t cap = capacity_ ? capacity_ : 64;
    while (cap < n) cap *= 2;
    if (cap * sizeof(T) > static_cast<size_t>(INT32_MAX)) return false;
    T *items = static_cast<T *>(MMemAlloc(pool_, cap * sizeof(T)));
    if (!items) return false;
    for (size_t i = 0; i < size_; ++i) items[i] = items_[i];
    if (items_) MMemFree(pool_, items_);
    items_ = items;
    capacity_ = cap;
    return true;
  }
  bool Push(const T &item) {
    if (size_ == capacity_ && !Reserve(size_ + 1)) return false;
    items_[size_++] = item;
    return true;
  }
  T Pop() { return items_[--size_]; }
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }

 private:
  MMemMgrHandle pool_;
  T *items_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// Centre, semi-axes and angle in degrees.
struct QBVEllipse {
  int32_t cx;
  int32_t cy;
  int32_t a;
  int32_t b;
  int32_t angle;
};

// The rectangle's border as bands 2t + 1 wide around rows top and bottom - 1 and columns left
// and right - 1, clipped to the image.
void qbvDrawRectInImage(QBVImage *image, const QBVRect *rect, uint32_t color, int32_t t);
// Every pixel strictly inside the circle of radius r around the point, clipped.
void qbvDrawPointInImage(QBVImage *image, QBVPoint point, uint32_t color, int32_t r);
// The ring 0.9 <= d <= 1.1 of the (rotated) ellipse's normalised distance, clipped.
void qbvDrawEllipseInImage(QBVImage *image, const QBVEllipse *ellipse, uint32_t color);
// A line of half width t; 0, or -1202 (nothing drawn) when an endpoint lies outside the image.
int32_t qbvDrawLineInImage(QBVImage *image, QBVPoint p0, QBVPoint p1, uint32_t color, int32_t t);
// A line in an 8-bit plane. t > 0: runs of 2t + 1 bytes, clipped; t = 0: a thin 15-bit
// fixed-point line (one pixel a step), whose points outside the plane are skipped.
void qbvDrawLineInGray(uint8_t *data, int32_t pitch, int32_t width, int32_t height, QBVPoint p0, QBVPoint p1,
                       uint8_t value, int32_t t);
// A thin line between endpoints in units of 1/scale pixel; points outside the plane are skipped.
void qbvDrawFloatLineInGray(uint8_t *data, int32_t pitch, int32_t width, int32_t height, QBVPoint p0, QBVPoint p1,
                            int32_t scale, uint8_t value);

// Scanline flood fill (4-connected) from the seed: every pixel whose source value matches
// (predicate(v, reference), or v == reference without one) and whose destination differs from its
// new value (value(v) or `fill`) takes its new value. Returns the number of pixels filled besides
// the seed; 0 when the seed is outside or not fillable; -201 when the stack cannot be had. The
// stack grows as needed, so the fill is always complete. `extent`, when given, receives the
// bounding rectangle of the filled pixels. Source and destination may be the same mask.
int32_t qbvMaskFillBySeed(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, QBVRect *extent, int32_t seed_x,
                          int32_t seed_y, QBVFun predicate, int32_t reference, QBVFun value, uint8_t fill);
// The same region grown pixel by pixel from a stack, never entering a pixel where `limit` (same
// size, optional) is 0. Returns the number of pixels filled, seed included; -201 without memory.
int32_t qbvMaskFillBySeedEx(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, QBVRect *extent,
                            const QBVMask *limit, int32_t seed_x, int32_t seed_y, QBVFun predicate, int32_t reference,
                            QBVFun value, uint8_t fill);
// Every matching pixel takes its new value; returns how many. `unused` is not read.
int32_t qbvMaskFill(QBVMask *mask, const void *unused, QBVFun predicate, int32_t reference, QBVFun value,
                    uint8_t fill);
// Draws the staircase hull of the matching pixels (extreme runs joined by lines); the inside is
// left to the caller's fills.
void qbvMaskConvex(QBVMask *mask, QBVFun predicate, int32_t reference, QBVFun value, uint8_t fill);
// Matching regions that no zero border pixel reaches take `fill`. 0 or -201 (plane unchanged).
int32_t qbvFillHollowInGray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height,
                            QBVFun predicate, int32_t reference, uint8_t fill);

// Grey dilation and erosion in place over the (2r + 1) square window clipped to the plane.
// 0, or -201 (plane unchanged).
int32_t qbvDilate_Gray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height, int32_t r);
int32_t qbvErose_Gray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height, int32_t r);
// The 7-wide horizontal minimum of `rows` rows of `width` bytes, written transposed: the minimum
// at (x, i) goes to dst[x * rows + i].
void Erose_Gray_H_3_EX(const uint8_t *src, uint8_t *dst, int32_t src_pitch, int32_t width, int32_t rows);
// Copies the source mask into the destination (same size), then dilates or erodes it.
int32_t qbvMaskDilate(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, int32_t r);
int32_t qbvMaskErode(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, int32_t r);

// Ramps values down over `length` pixels at both ends of every run of nonzero values, in rows
// and then in columns, by multiples of `step`. 0 or -201 (plane unchanged).
int32_t qbvSmoothEdge_U8(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height,
                         int32_t step, int32_t length);

#endif  // OVANTIS_QBV_DRAW_H
