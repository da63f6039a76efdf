// Rectangles, plain masks, area masks and the small predicate and value functions that the mask
// fills take.
#include <algorithm>
#include <cstring>

#include "qbv_internal.h"

// Computes rectangles, allocates and fills 8-bit masks, and finds the extent of the pixels that
// meet a condition. Rectangles are half-open, with right and bottom one past the last pixel, and
// one whose right does not exceed its left, or bottom its top, holds nothing. A plain mask starts
// at its own origin, while an area mask also carries its place in the image, so two of them can be
// combined through the intersection of their rectangles. Masks come from a memory pool and go back
// to that same pool; conversions and trims only share the pixels.
QBVRect qbvRectSet(int32_t left, int32_t top, int32_t right, int32_t bottom) { return QBVRect{left, top, right, bottom}; }

QBVRect qbvRectTrim(const QBVRect *r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return QBVRect{std::max(r->left, left), std::max(r->top, top), std::min(r->right, right), std::min(r->bottom, bottom)};
}

// An empty input gets no special treatment: its coordinates still widen the result.
QBVRect qbvRectUnion(const QBVRect *a, const QBVRect *b) {
  return QBVRect{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
}

// Rectangles that do not overlap give an inverted result, not zeros, so test right <= left or
// bottom <= top before using it.
QBVRect qbvRectIntersect(const QBVRect *a, const QBVRect *b) {
  return QBVRect{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
}

// ---------------------------------------------------------------------------------------------

int32_t qbvMaskCreate(MMemMgrHandle pool, QBVMask *mask, int32_t width, int32_t height) {
  if (!mask) return QBV_ERR_PARAM;
  if (width <= 0 || height <= 0) {
    // Clearing the pointer keeps a later qbvMaskRelease harmless after a rejected size.
    mask->data = nullptr;
    return QBV_ERR_PARAM;
  }
  // Rows are padded to a multiple of 4 bytes, so width 5 gives pitch 8. The 64-bit arithmetic
  // keeps a width near INT32_MAX from overflowing.
  const int64_t pitch = (static_cast<int64_t>(width) + 3) & ~int64_t{3};
  const int64_t bytes = pitch * height;
  // A size beyond INT32_MAX ends like a failed allocation: data is null, while pitch, width and
  // height keep their former values.
  mask->data = bytes <= INT32_MAX ? static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(bytes))) : nullptr;
  if (!mask->data) return QBV_ERR_NO_MEMORY;
  mask->pitch = static_cast<int32_t>(pitch);
  mask->width = width;
  mask->height = height;
  return QBV_OK;
}

void qbvMaskRelease(MMemMgrHandle pool, QBVMask *mask) {
  if (!mask) return;
  if (mask->data) MMemFree(pool, mask->data);
  // A null pointer makes a second release do nothing; the dimensions stay as they were.
  mask->data = nullptr;
}

int32_t qbvMaskCpy(const QBVMask *src, QBVMask *dst) {
  // Only the sizes must agree; the pitches may differ because the copy takes both.
  if (src->width != dst->width || src->height != dst->height) return -1;
  if (src == dst || src->data == dst->data) return QBV_OK;
  qbvJImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width, src->height);
  return QBV_OK;
}

// Writes row by row and leaves the padding bytes alone.
void qbvMaskSet(QBVMask *mask, uint8_t value) {
  for (int32_t y = 0; y < mask->height; ++y)
    MMemSet(mask->data + static_cast<ptrdiff_t>(y) * mask->pitch, value, static_cast<size_t>(mask->width));
}

// Finds the smallest rectangle around the pixels that differ from value. In a 7x6 mask of zeros
// with one 9 at column 2, row 4, value 0 gives {2, 4, 3, 5}.
QBVRect qbvMaskValid(const QBVMask *mask, uint8_t value) {
  const int32_t w = mask->width, h = mask->height;
  auto row = [&](int32_t y) { return mask->data + static_cast<ptrdiff_t>(y) * mask->pitch; };
  auto row_differs = [&](int32_t y) {
    const uint8_t *p = row(y);
    for (int32_t x = 0; x < w; ++x)
      if (p[x] != value) return true;
    return false;
  };
  int32_t top = 0;
  while (top < h && !row_differs(top)) ++top;
  // No pixel differs: top equals bottom, which marks the result as empty.
  if (top == h) return QBVRect{w, h, 1, h};
  int32_t bottom = h;
  while (bottom - 1 > top && !row_differs(bottom - 1)) --bottom;
  // Rows between top and bottom may still match value throughout; they change neither bound.
  int32_t left = w, right = -1;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t *p = row(y);
    for (int32_t x = 0; x < w; ++x)
      if (p[x] != value) {
        left = std::min(left, x);
        break;
      }
    for (int32_t x = w - 1; x >= 0; --x)
      if (p[x] != value) {
        right = std::max(right, x);
        break;
      }
  }
  return QBVRect{left, top, right + 1, bottom};
}

// The image borrows the mask's pixels, so it must not be used after the mask is released.
void qbvMask2Img(const QBVMask *mask, QBVImage *image) {
  image->format = QBV_IMG_GRAY;
  image->width = mask->width;
  image->height = mask->height;
  image->plane[0] = mask->data;
  image->pitch[0] = mask->pitch;
}

void qbvImg2Mask(const QBVImage *image, QBVMask *mask) {
  if (image->format == QBV_IMG_GRAY)
    *mask = QBVMask{image->plane[0], image->pitch[0], image->width, image->height};
  else
    *mask = QBVMask{nullptr, 0, 0, 0};
}

// ---------------------------------------------------------------------------------------------

int32_t qbvAreaMaskCreate(MMemMgrHandle pool, QBVAreaMask *mask, const QBVRect *rect) {
  // On every failure the mask is left untouched, unlike in qbvMaskCreate.
  if (!mask || !rect) return QBV_ERR_PARAM;
  const int64_t w = static_cast<int64_t>(rect->right) - rect->left;
  const int64_t h = static_cast<int64_t>(rect->bottom) - rect->top;
  if (w <= 0 || h <= 0) return QBV_ERR_PARAM;
  const int64_t pitch = (w + 3) & ~int64_t{3};
  if (pitch * h > INT32_MAX) return QBV_ERR_NO_MEMORY;
  auto *data = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(pitch * h)));
  if (!data) return QBV_ERR_NO_MEMORY;
  mask->data = data;
  mask->pitch = static_cast<int32_t>(pitch);
  mask->rect = *rect;
  return QBV_OK;
}

void qbvAreaMaskRelease(MMemMgrHandle pool, QBVAreaMask *mask) {
  if (!mask) return;
  if (mask->data) MMemFree(pool, mask->data);
  *mask = QBVAreaMask{nullptr, 0, {0, 0, 0, 0}};
}

void qbvAreaMaskSet(QBVAreaMask *mask, uint8_t value) {
  const int32_t h = mask->rect.bottom - mask->rect.top;
  if (!mask->data || h <= 0) return;
  // One run over all rows, padding included.
  MMemSet(mask->data, value, static_cast<size_t>(mask->pitch) * static_cast<size_t>(h));
}

void qbvAreaMaskCpy(const QBVAreaMask *src, QBVAreaMask *dst) {
  // With a source at {10, 20, 30, 40} and a destination at {25, 35, 35, 45}, the shared part is
  // {25, 35, 30, 40}: reading starts 15 rows and 15 columns in, writing at the destination's first
  // byte.
  const QBVRect r = qbvRectIntersect(&src->rect, &dst->rect);
  if (r.right <= r.left || r.bottom <= r.top) return;
  const uint8_t *s = src->data + static_cast<ptrdiff_t>(r.top - src->rect.top) * src->pitch + (r.left - src->rect.left);
  uint8_t *d = dst->data + static_cast<ptrdiff_t>(r.top - dst->rect.top) * dst->pitch + (r.left - dst->rect.left);
  qbvJImgMemCpy(d, dst->pitch, s, src->pitch, r.right - r.left, r.bottom - r.top);
}

QBVMask qbvAreaMask2Mask(const QBVAreaMask *mask) {
  return QBVMask{mask->data, mask->pitch, mask->rect.right - mask->rect.left, mask->rect.bottom - mask->rect.top};
}

QBVRect qbvAreaMaskValid(const QBVAreaMask *mask, QBVFun predicate, int32_t value) {
  const int32_t w = mask->rect.right - mask->rect.left, h = mask->rect.bottom - mask->rect.top;
  int32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  bool any = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    if (predicate == qbvfunIsMore) {
      // The common question, "above value?", asked from both ends of the row; for "above 0",
      // zero words first.
      int32_t a = 0, b = w - 1;
      // A zero word means eight bytes not above 0, a shortcut that holds for no other threshold.
      // memcpy allows the read at unaligned addresses.
      if (value == 0) {
        uint64_t word;
        while (a + 8 <= w && (std::memcpy(&word, row + a, 8), word == 0)) a += 8;
      }
      while (a < w && row[a] <= value) ++a;
      // This must come before the scan from the right, which has no bounds check and relies on
      // row[a] to stop it.
      if (a == w) continue;
      if (value == 0) {
        uint64_t word;
        while (b - 7 > a && (std::memcpy(&word, row + b - 7, 8), word == 0)) b -= 8;
      }
      while (row[b] <= value) --b;
      any = true;
      min_x = std::min(min_x, a), max_x = std::max(max_x, b);
      // Rows are visited in rising order, so the latest match is the lowest row.
      min_y = std::min(min_y, y), max_y = y;
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      // A null predicate asks for equality with value.
      const bool match = predicate ? predicate(row[x], value) != 0 : row[x] == value;
      if (!match) continue;
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  const int32_t l = mask->rect.left, t = mask->rect.top;
  // No match gives an inverted rectangle: {10, 20, 30, 40} yields {30, 40, 11, 21}.
  if (!any) return QBVRect{l + w, t + h, l + 1, t + 1};
  // Moves the extent from mask to image coordinates and makes right and bottom exclusive.
  return QBVRect{min_x + l, min_y + t, max_x + l + 1, max_y + t + 1};
}

// The result is a view with the parent's pitch. Trimming {10, 20, 30, 40} by {15, 25, 50, 35}
// gives {15, 25, 30, 35}, with data 5 rows and 5 columns further in.
QBVAreaMask qbvAreaMaskTrim(const QBVAreaMask *mask, const QBVRect *rect) {
  QBVAreaMask out = *mask;
  out.rect = qbvRectIntersect(&mask->rect, rect);
  out.data = mask->data + static_cast<ptrdiff_t>(out.rect.top - mask->rect.top) * mask->pitch +
             (out.rect.left - mask->rect.left);
  return out;
}

QBVAreaMask qbvAreaMaskOffset(const QBVAreaMask *mask, int32_t dx, int32_t dy) {
  QBVAreaMask out = *mask;
  out.rect.left += dx;
  out.rect.top += dy;
  return out;
}

// ---------------------------------------------------------------------------------------------

int32_t qbvfunIsLess(int32_t a, int32_t b) { return a < b; }
// qbvAreaMaskValid compares against this function's address to choose its faster scan, so an
// equivalent predicate gets the same answer pixel by pixel.
int32_t qbvfunIsMore(int32_t a, int32_t b) { return a > b; }
int32_t qbvfunIsEqual(int32_t a, int32_t b) { return a == b; }
int32_t qbvfunSetSrc(int32_t a, int32_t) { return a; }
// Stops at 0 instead of going negative: 3 and 10 give 0.
int32_t qbvfunSub(int32_t a, int32_t b) { return a > b ? a - b : 0; }
int32_t qbvfunMax(int32_t a, int32_t b) { return std::max(a, b); }
int32_t qbvfunMin(int32_t a, int32_t b) { return std::min(a, b); }
// Takes the minimum separately in each of the three low bytes and clears the top one: 0x10F020 and
// 0x2030FF give 0x103020.
int32_t qbvfunMinColor(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) out |= std::min((ua >> shift) & 0xFFu, (ub >> shift) & 0xFFu) << shift;
  return static_cast<int32_t>(out);
}
