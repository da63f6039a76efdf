// Free functions on integer rectangles {left, top, right, bottom}: right and bottom are
// exclusive, a rectangle is empty when left >= right or top >= bottom. No state; any thread.
#ifndef LUMETTA_EDIT_VIEW_OVA_RECT_H
#define LUMETTA_EDIT_VIEW_OVA_RECT_H

#include <cstdint>

struct OvaRect {
  int32_t left, top, right, bottom;
};

// The platform's classic drawing rectangle: 16-bit, top first.
struct MacRect {
  int16_t top, left, bottom, right;
};

// Functions that take a rectangle pointer and report a null one as a failed precondition
// (naming the function and this file) do nothing further; see each comment for the others.
bool Ova_IsRectEmpty(const OvaRect *r);
// The intersection into `out` (may be null); false, with all four zero, when it is empty;
// false for a null `a` or `b`.
bool Ova_IntersectRect(OvaRect *out, const OvaRect *a, const OvaRect *b);
// Empty inputs take part like any other.
void Ova_UnionRect(OvaRect *out, const OvaRect *a, const OvaRect *b);
void Ova_OffsetRect(OvaRect *r, int32_t dx, int32_t dy);
void Ova_InflateRect(OvaRect *r, int32_t dx, int32_t dy);
void Ova_DeflateRect(OvaRect *r, int32_t dx, int32_t dy);
void Ova_SetRect(OvaRect *r, int32_t left, int32_t top, int32_t right, int32_t bottom);
void Ova_SetRectEmpty(OvaRect *r);
void Ova_CopyRect(OvaRect *out, const OvaRect *source);
bool Ova_EqualRect(const OvaRect *a, const OvaRect *b);
bool Ova_PtInRect(const OvaRect *r, int32_t x, int32_t y);
// High 16 bits horizontal, low 16 bits vertical, both signed. `r` must be valid.
bool Ova_PtInRectPacked(const OvaRect *r, uint32_t packed);
// 0 for a null rectangle.
int32_t Ova_RectWidth(const OvaRect *r);
int32_t Ova_RectHeight(const OvaRect *r);
// Each value times `factor`, truncated toward zero; nothing for null.
void Ova_ScaleRect(OvaRect *r, double factor);
void Mac_Rect32ToRect(const OvaRect *r, MacRect *out);
void Mac_RectToRect32(const MacRect *r, OvaRect *out);

#endif  // LUMETTA_EDIT_VIEW_OVA_RECT_H
