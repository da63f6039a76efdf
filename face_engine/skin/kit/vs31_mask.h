// 8-bit masks and rectangles of the skin kit: create, copy, fill, bounding boxes, row ranges,
// subtraction, maximum and minimum filters, union and intersection, connected-component
// labelling, seed fill, value replacement and a convex closing. Internal to the face engine (and
// the program's own kit builds). Every operation is a plain loop over caller memory; the ones
// that take a pool allocate from it and nothing else.
#ifndef VS31_MASK_H
#define VS31_MASK_H

#include <cstdint>

#include "mmem.h"
#include "vs31_build.h"
#include "vs31_img.h"

VS31_BEGIN

// Rectangle; right and bottom exclusive. Empty when left >= right or top >= bottom.
struct VS31Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// An 8-bit mask. `rect` is the valid rectangle: operations that work over the rectangle read
// and write only there. A record may also be a window into another buffer; such a record is
// never released.
struct VS31Mask {
  uint8_t *data;
  int32_t pitch;   // bytes per row; width rounded up to 4 for masks made here
  int32_t width;
  int32_t height;
  VS31Rect rect;
};

// Match test t(value, match value): non-zero when the pixel matches. Without a test a pixel
// matches when it equals the match value.
typedef int32_t (*VS31MaskMatch)(uint32_t value, uint32_t match_value);
// Value function f(value, v): the new value of a pixel. Without a function the new value is v.
typedef uint32_t (*VS31MaskValue)(uint32_t value, uint32_t v);

inline bool VS31RectEmpty(const VS31Rect &r) { return r.left >= r.right || r.top >= r.bottom; }

// Clamps the left and right edges into [min_left, max_right] and the top and bottom edges into
// [min_top, max_bottom].
void VS31RectTrim(VS31Rect *rect, int32_t min_left, int32_t min_top, int32_t max_right, int32_t max_bottom);
// (min left, min top, max right, max bottom); empty inputs are not special.
VS31Rect VS31RectUnion(VS31Rect a, VS31Rect b);
// (max left, max top, min right, min bottom); may be empty.
VS31Rect VS31RectIntersect(VS31Rect a, VS31Rect b);

// The mask as a one-plane grey image over the same buffer.
void VS31Mask2Img(const VS31Mask *mask, VS31Img *out);

// One uncleared pool block of pitch x height bytes, empty rectangle. 0; -2 for a null record or
// a size below 1; -201 no memory. On failure only `data` is set, to null.
int32_t VS31MaskCreate(MMemMgrHandle pool, VS31Mask *mask, int32_t width, int32_t height);
// Frees the buffer; data becomes null. A null record does nothing.
void VS31MaskRelease(MMemMgrHandle pool, VS31Mask *mask);
// Copies `width` bytes of every row and the rectangle. 0 (nothing copied for the same record or
// buffer); -2 null record; -102 sizes differ.
int32_t VS31MaskCpy(const VS31Mask *src, VS31Mask *dst);
// Sets `width` bytes of every row, whatever the rectangle.
void VS31MaskSet(VS31Mask *mask, uint8_t value);
// Sets the rectangle to the bounding box of the non-zero values (right and bottom exclusive, so
// values in the last column and row lie inside); (0, 0, 0, 0) when all are zero.
void VS31MaskRange(VS31Mask *mask);
// Bounding box of the values that differ from `value`, over the whole buffer, in the frame of
// the mask's rectangle origin (left + rect.left, top + rect.top). Empty when there are none.
void VS31MaskValidRect(VS31Rect *out, const VS31Mask *mask, uint8_t value);
// First index with row[i] >= threshold (or length) in bits 0-15, one past the last such index
// (or 0) in bits 16-31.
uint32_t VS31MaskLineRange(const uint8_t *row, int32_t length, int32_t threshold);
// out = a (pixels and rectangle); then over a's rectangle, where b is non-zero, out = max(a - b, 0).
// All three of one size.
int32_t VS31MaskSub(const VS31Mask *a, const VS31Mask *b, VS31Mask *out);
// Maximum (dilate) or minimum (erode) over the (2r + 1) square window, r = n / 2, for every
// pixel at least r from the border; border pixels keep src's values. src and dst of one size and
// may be the same mask (then a temporary takes the result). dst's rectangle is left alone.
// 0; -2; -102 sizes differ; -201 no memory for the temporary (nothing changes).
int32_t VS31MaskDilate(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n);
int32_t VS31MaskErode(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n);
// Pixel-wise maximum / minimum of a and b into out over their valid rectangles; out may be a or b.
void VS31MaskUnion(const VS31Mask *a, const VS31Mask *b, VS31Mask *out);
void VS31MaskIntersect(const VS31Mask *a, const VS31Mask *b, VS31Mask *out);

// One entry of the labelling table. `label` holds the root's index, with VS31_LABEL_BORDER set
// when the component touches the first or last row or column. `count` is the component's
// pixel count (16-bit, as the table is laid out; it wraps past 32,767 pixels).
struct VS31LabelEntry {
  int16_t count;
  int16_t label;
};
constexpr int16_t VS31_LABEL_BORDER = 0x4000;

// 4-connected labelling of the matching pixels in one pass. map: width x height i16 values,
// rows width apart: 0 unlabelled, label + 1 otherwise (the root at the time the pixel was seen;
// the table resolves it). Pixels that would open an entry past `capacity` stay unlabelled.
// Returns the number of table entries used; afterwards every entry holds its root's count and
// label.
int32_t VS31MaskColor(const uint8_t *data, int32_t width, int32_t height, int32_t pitch, VS31MaskMatch test,
                      uint32_t match_value, int16_t *map, VS31LabelEntry *table, int32_t capacity);
// 4-connected fill from the seed (absolute mask coordinates) inside the mask rectangle: each
// matching pixel reached takes f(value, v) (or v). The rectangle becomes the bounding box of the
// seed and the filled pixels. Returns the number of pixels filled; 0 without memory for the
// stack (the rectangle then shrinks to its top-left pixel).
int32_t VS31MaskFillBySeed(MMemMgrHandle pool, VS31Mask *mask, int32_t x, int32_t y, VS31MaskMatch test,
                           uint32_t match_value, VS31MaskValue f, uint32_t v);
// Every matching pixel of the rectangle takes f(value, v) (or v); returns how many matched.
int32_t VS31MaskFill(VS31Mask *mask, VS31MaskMatch test, uint32_t match_value, VS31MaskValue f, uint32_t v);
// Closes the matching pixels of the rectangle towards their convex hull: fills the extreme rows
// and columns between their extreme matches and draws the hull's four staircase sides.
void VS31MaskConvex(VS31Mask *mask, VS31MaskMatch test, uint32_t match_value, VS31MaskValue f, uint32_t v);
// Line from (x0, y0) to (x1, y1) relative to `origin` (both ends included; equal ends draw
// nothing); each pixel takes f(pixel, v) or v.
void _MaskLine(uint8_t *origin, int32_t pitch, int32_t x0, int32_t y0, int32_t x1, int32_t y1, VS31MaskValue f,
               uint32_t v);

#if VS31_APP_BUILD == 2
// The second build's extras. A one-plane grey image as a mask over its buffer (width, height,
// first plane or data, pitch; rectangle the whole image); any other format clears the record.
void VS31Img2Mask(const VS31Img *img, VS31Mask *out);
// Pixels of the rectangle that pass the test (or equal the value).
int32_t VS31MaskCount(const VS31Mask *mask, VS31MaskMatch test, uint32_t match_value);
// Value-weighted centroid of the rectangle, (sum v*y / sum v) << 16 | (sum v*x / sum v) in
// absolute mask coordinates; 0 when the sum is below 1.
uint32_t VS31MaskCentroid(const VS31Mask *mask);
#endif

VS31_END

#endif  // VS31_MASK_H
