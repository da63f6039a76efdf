// Integer rectangle helpers of the photo viewers and tool views.
#include "OvaRect.h"

#include <algorithm>
#include <cstdio>

namespace {

// A null rectangle is the caller's error: say where, and let the caller do nothing.
bool OvaCheck(const void *p, const char *function) {
  // A valid pointer passes without output; only the null case costs a write to stderr.
  if (p) return true;
  std::fprintf(stderr, "precondition failed: %s (%s): null rectangle\n", function, __FILE__);
  return false;
}

}  // namespace

bool Ova_IsRectEmpty(const OvaRect *r) {
  // A null rectangle answers false, as one with area does, so false alone does not prove that `r`
  // can be read.
  if (!OvaCheck(r, "Ova_IsRectEmpty")) return false;
  return r->left >= r->right || r->top >= r->bottom;
}

bool Ova_IntersectRect(OvaRect *out, const OvaRect *a, const OvaRect *b) {
  // Null inputs leave `out` unwritten and print nothing, whereas an empty result below does write
  // zeros.
  if (!a || !b) return false;
  // Built in a local first, so `out` may be the same rectangle as `a` or `b`.
  OvaRect r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
  // Rectangles that only touch do not intersect: spans 0..10 and 10..20 give left 10 and right 10.
  const bool empty = r.left >= r.right || r.top >= r.bottom;
  if (empty) r = {0, 0, 0, 0};
  if (out) *out = r;
  return !empty;
}

// Takes the outermost values without testing for emptiness, so {0, 0, 0, 0} joined with {5, 5, 10,
// 10} gives {0, 0, 10, 10}.
void Ova_UnionRect(OvaRect *out, const OvaRect *a, const OvaRect *b) {
  if (!OvaCheck(out, "Ova_UnionRect") || !OvaCheck(a, "Ova_UnionRect") || !OvaCheck(b, "Ova_UnionRect")) return;
  *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
}

void Ova_OffsetRect(OvaRect *r, int32_t dx, int32_t dy) {
  if (!OvaCheck(r, "Ova_OffsetRect")) return;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
}

void Ova_InflateRect(OvaRect *r, int32_t dx, int32_t dy) {
  if (!OvaCheck(r, "Ova_InflateRect")) return;
  // Both sides move, so the width grows by twice `dx`: {10, 10, 20, 20} inflated by 2 and 3
  // becomes {8, 7, 22, 23}.
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
}

// Too large a value crosses the edges: {0, 0, 10, 10} deflated by 6 is {6, 6, 4, 4}, which counts
// as empty. A null is reported under Ova_InflateRect's name.
void Ova_DeflateRect(OvaRect *r, int32_t dx, int32_t dy) { Ova_InflateRect(r, -dx, -dy); }

void Ova_SetRect(OvaRect *r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!OvaCheck(r, "Ova_SetRect")) return;
  *r = {left, top, right, bottom};
}

void Ova_SetRectEmpty(OvaRect *r) {
  if (!OvaCheck(r, "Ova_SetRectEmpty")) return;
  *r = {0, 0, 0, 0};
}

void Ova_CopyRect(OvaRect *out, const OvaRect *source) {
  if (!OvaCheck(out, "Ova_CopyRect") || !OvaCheck(source, "Ova_CopyRect")) return;
  *out = *source;
}

bool Ova_EqualRect(const OvaRect *a, const OvaRect *b) {
  if (!OvaCheck(a, "Ova_EqualRect") || !OvaCheck(b, "Ova_EqualRect")) return false;
  // Compares the numbers only, so two empty rectangles with different values are not equal.
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

bool Ova_PtInRect(const OvaRect *r, int32_t x, int32_t y) {
  if (!OvaCheck(r, "Ova_PtInRect")) return false;
  // With the exclusive right and bottom, a point on an edge shared by two neighbours belongs to
  // just one of them.
  return r->left <= x && x < r->right && r->top <= y && y < r->bottom;
}

bool Ova_PtInRectPacked(const OvaRect *r, uint32_t packed) {
  // The cast to int16_t brings the sign back: 0xFFFB0003 gives x = -5 and y = 3.
  const auto x = static_cast<int16_t>(static_cast<uint16_t>(packed >> 16));
  const auto y = static_cast<int16_t>(static_cast<uint16_t>(packed & 0xFFFFu));
  return r->left <= x && x < r->right && r->top <= y && y < r->bottom;
}

// An inverted rectangle gives a negative width.
int32_t Ova_RectWidth(const OvaRect *r) { return r ? r->right - r->left : 0; }

int32_t Ova_RectHeight(const OvaRect *r) { return r ? r->bottom - r->top : 0; }

// Each edge is truncated by itself, so the size can differ from the scaled size: {1, 1, 4, 4}
// times 0.5 is {0, 0, 2, 2}, 2 wide and not 1.5.
void Ova_ScaleRect(OvaRect *r, double factor) {
  if (!r) return;
  // The conversion truncates toward zero.
  r->left = static_cast<int32_t>(r->left * factor);
  r->top = static_cast<int32_t>(r->top * factor);
  r->right = static_cast<int32_t>(r->right * factor);
  r->bottom = static_cast<int32_t>(r->bottom * factor);
}

void Mac_Rect32ToRect(const OvaRect *r, MacRect *out) {
  if (!OvaCheck(r, "Mac_Rect32ToRect") || !OvaCheck(out, "Mac_Rect32ToRect")) return;
  // The low 16 bits of each value, on purpose.
  out->top = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r->top)));
  // Values outside the 16-bit range wrap: 70000 becomes 4464 and 40000 becomes -25536.
  out->left = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r->left)));
  out->bottom = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r->bottom)));
  out->right = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r->right)));
}

// Widening loses nothing, but the two structs order their fields differently, so the values must
// be matched by name and not copied as a block.
void Mac_RectToRect32(const MacRect *r, OvaRect *out) {
  if (!OvaCheck(r, "Mac_RectToRect32") || !OvaCheck(out, "Mac_RectToRect32")) return;
  *out = {r->left, r->top, r->right, r->bottom};
}
