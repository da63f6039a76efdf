// 8-bit masks and rectangles of the skin kit.
#include "vs31_mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Works on 8-bit images whose records carry a buffer, a pitch and a valid rectangle. The fills,
// union, intersection and convex closing clip that rectangle to the buffer and work inside it,
// while copying, setting, the window filters and the bounding-box scans cover the full width and
// height. The rectangle is therefore state passed from call to call: it starts empty in
// VS31MaskCreate, so after writing pixels directly a caller needs something like VS31MaskRange
// before a fill can see them. Pixel choice and replacement go through Matches and NewValue, which
// the fills, labelling and closing share. Window filters and the seed fill return their pool
// memory before they end.
VS31_BEGIN

namespace {

// The pixel arrives widened to 32 bits, so without a test a match value above 255 matches nothing.
inline bool Matches(uint32_t value, VS31MaskMatch test, uint32_t match_value) {
  return test ? test(value, match_value) != 0 : value == match_value;
}

// Only the low eight bits of the result are kept: a new value of 300 is stored as 44.
inline uint8_t NewValue(uint32_t value, VS31MaskValue f, uint32_t v) {
  return static_cast<uint8_t>(f ? f(value, v) : v);
}

// The row offset is widened before the multiplication, so y * pitch is not limited to 32 bits
// where ptrdiff_t is wider.
inline uint8_t *Row(const VS31Mask *m, int32_t y) {
  return m->data + static_cast<ptrdiff_t>(y) * m->pitch;
}

// Two different records over the same first byte count as one buffer; two records with null data
// do not.
inline bool SameBuffer(const VS31Mask *a, const VS31Mask *b) { return a == b || (a->data && a->data == b->data); }

inline bool SameSize(const VS31Mask *a, const VS31Mask *b) {
  return a->width == b->width && a->height == b->height;
}

// The rectangle clipped to the mask.
VS31Rect Clipped(const VS31Mask *m, VS31Rect r) {
  VS31RectTrim(&r, 0, 0, m->width, m->height);
  return r;
}

// Copies the pixels only (the rectangle stays).
void CopyPixels(const VS31Mask *src, VS31Mask *dst) {
  if (SameBuffer(src, dst)) return;
  for (int32_t y = 0; y < src->height; ++y) std::memcpy(Row(dst, y), Row(src, y), static_cast<size_t>(src->width));
}

// The square-window filter behind dilate and erode; `take_max` picks the maximum.
int32_t WindowFilter(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n, bool take_max) {
  if (!src || !dst || !src->data || !dst->data) return VS31_ERR_PARAM;
  if (!SameSize(src, dst)) return VS31_ERR_MISMATCH;
  VS31Mask temp{};
  VS31Mask *out = dst;
  // Each output pixel depends on neighbours in src, so filtering in place would read values
  // already replaced. The temporary keeps src intact until every window has been read.
  if (SameBuffer(src, dst)) {
    if (VS31MaskCreate(pool, &temp, src->width, src->height) != VS31_OK) return VS31_ERR_NO_MEMORY;
    out = &temp;
  }
  // The copy supplies the border pixels that the loops below skip. If the mask is narrower or
  // lower than 2r + 1, the loops do not run and the copy is the whole result.
  CopyPixels(src, out);
  // n = 3 gives r = 1 and a 3 x 3 window; n = 4 gives r = 2 and a 5 x 5 window; n = 0 or 1 gives a
  // plain copy.
  const int32_t r = n / 2;
  for (int32_t y = r; y < src->height - r; ++y) {
    uint8_t *o = Row(out, y);
    for (int32_t x = r; x < src->width - r; ++x) {
      // Starts from the value that cannot win, 0 for a maximum and 255 for a minimum, so the first
      // sample replaces it or equals it.
      int32_t best = take_max ? 0 : 255;
      for (int32_t j = -r; j <= r; ++j) {
        const uint8_t *s = Row(src, y + j) + x;
        for (int32_t i = -r; i <= r; ++i) best = take_max ? std::max<int32_t>(best, s[i]) : std::min<int32_t>(best, s[i]);
      }
      o[x] = static_cast<uint8_t>(best);
    }
  }
  if (out == &temp) {
    CopyPixels(&temp, dst);
    VS31MaskRelease(pool, &temp);
  }
  return VS31_OK;
}

// Picks the operand of union and intersection, first copying b into out when out is neither
// operand. Null when the masks differ in size.
const VS31Mask *Operand(const VS31Mask *a, const VS31Mask *b, VS31Mask *out) {
  if (!a || !b || !out || !a->data || !b->data || !out->data) return nullptr;
  if (!SameSize(a, b) || !SameSize(a, out)) return nullptr;
  // Whichever operand out already holds needs no work, so the other one is returned to be merged
  // into it. After the copy below, out holds b with b's rectangle, and a is left to merge.
  if (SameBuffer(out, a)) return b;
  if (!SameBuffer(out, b)) VS31MaskCpy(b, out);
  return a;
}

}  // namespace

// The upper bound is raised to the lower one when they are reversed, because std::clamp requires
// ordered bounds. A rectangle wholly outside collapses to an empty one: left 12 and right 15
// against a width of 10 both become 10.
void VS31RectTrim(VS31Rect *rect, int32_t min_left, int32_t min_top, int32_t max_right, int32_t max_bottom) {
  if (!rect) return;
  rect->left = std::clamp(rect->left, min_left, std::max(min_left, max_right));
  rect->right = std::clamp(rect->right, min_left, std::max(min_left, max_right));
  rect->top = std::clamp(rect->top, min_top, std::max(min_top, max_bottom));
  rect->bottom = std::clamp(rect->bottom, min_top, std::max(min_top, max_bottom));
}

VS31Rect VS31RectUnion(VS31Rect a, VS31Rect b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Disjoint inputs give reversed edges, not zeros: spans 0..4 and 6..9 yield left 6 and right 4,
// which VS31RectEmpty reports as empty.
VS31Rect VS31RectIntersect(VS31Rect a, VS31Rect b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The image borrows the mask's pixels, so it is valid only while the mask's buffer is. The valid
// rectangle is not carried over.
void VS31Mask2Img(const VS31Mask *mask, VS31Img *out) {
  if (!mask || !out) return;
  *out = VS31Img{};
  out->width = mask->width;
  out->height = mask->height;
  out->format = VS31_FMT_GRAY;
  out->pitch = mask->pitch;
  out->data = mask->data;
}

int32_t VS31MaskCreate(MMemMgrHandle pool, VS31Mask *mask, int32_t width, int32_t height) {
  if (!mask) return VS31_ERR_PARAM;
  // Cleared before any check can fail, so a record whose creation failed can still be passed to
  // VS31MaskRelease.
  mask->data = nullptr;
  if (width < 1 || height < 1) return VS31_ERR_PARAM;
  const int32_t pitch = VS31JMemLength(width);
  auto *data = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(pitch) * static_cast<size_t>(height)));
  if (!data) return VS31_ERR_NO_MEMORY;
  mask->data = data;
  mask->pitch = pitch;
  mask->width = width;
  mask->height = height;
  mask->rect = VS31Rect{0, 0, 0, 0};
  return VS31_OK;
}

void VS31MaskRelease(MMemMgrHandle pool, VS31Mask *mask) {
  if (!mask) return;
  if (mask->data) VS31JMemFree(pool, mask->data);
  // Nulling the pointer makes a second release of the same record do nothing. The sizes and
  // rectangle keep their old values.
  mask->data = nullptr;
}

int32_t VS31MaskCpy(const VS31Mask *src, VS31Mask *dst) {
  if (!src || !dst) return VS31_ERR_PARAM;
  if (!SameSize(src, dst)) return VS31_ERR_MISMATCH;
  // Tested ahead of the null check, so copying a record onto itself succeeds even without data.
  // Two records sharing a buffer each keep their own rectangle.
  if (SameBuffer(src, dst)) return VS31_OK;
  if (!src->data || !dst->data) return VS31_ERR_PARAM;
  CopyPixels(src, dst);
  dst->rect = src->rect;
  return VS31_OK;
}

void VS31MaskSet(VS31Mask *mask, uint8_t value) {
  if (!mask || !mask->data) return;
  // Rows are set one by one because the bytes between width and pitch may belong to a larger
  // buffer when the record is a window.
  for (int32_t y = 0; y < mask->height; ++y) std::memset(Row(mask, y), value, static_cast<size_t>(mask->width));
}

// Scans the whole buffer and ignores the old rectangle. Non-zero values at (2, 1) and (5, 3) give
// the rectangle (2, 1, 6, 4).
void VS31MaskRange(VS31Mask *mask) {
  if (!mask || !mask->data) return;
  int32_t min_x = mask->width, min_y = mask->height, max_x = -1, max_y = -1;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t *row = Row(mask, y);
    for (int32_t x = 0; x < mask->width; ++x) {
      if (!row[x]) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = y;
    }
  }
  // Right and bottom are exclusive and may reach the width and height: a value in the last
  // column or row belongs to the rectangle.
  if (max_x < 0)
    mask->rect = VS31Rect{0, 0, 0, 0};
  else
    mask->rect = VS31Rect{min_x, min_y, std::min(max_x + 1, mask->width), std::min(max_y + 1, mask->height)};
}

// Trims each row from both ends and joins the spans. With rect.left = 10 and differing values from
// column 3 to column 7, the box runs from 13 to 18.
void VS31MaskValidRect(VS31Rect *out, const VS31Mask *mask, uint8_t value) {
  if (!out || !mask || !mask->data) return;
  int32_t min_x = mask->width, max_x = 0, first = -1, last = -1;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t *row = Row(mask, y);
    int32_t x0 = 0;
    while (x0 < mask->width && row[x0] == value) ++x0;
    // A row holding nothing but the value adds nothing. Passing this test also proves that a
    // differing pixel exists, which is what stops the backward scan below without a bounds check.
    if (x0 == mask->width) continue;
    int32_t x1 = mask->width - 1;
    while (row[x1] == value) --x1;
    if (first < 0) first = y;
    last = y;
    min_x = std::min(min_x, x0), max_x = std::max(max_x, x1);
  }
  if (first < 0) {
    // Only `value`: an empty box.
    *out = VS31Rect{mask->rect.left + mask->width, mask->rect.top + mask->height, mask->rect.left + 1,
                    mask->rect.top + 1};
    return;
  }
  *out = VS31Rect{min_x + mask->rect.left, first + mask->rect.top, max_x + 1 + mask->rect.left,
                  last + 1 + mask->rect.top};
}

// Gaps between the two ends are not reported. The row 0, 9, 9, 0, 9 with threshold 5 gives first 1
// and end 5, packed as 0x00050001. Without a hit, or with a null row, the low half is the length
// and the high half 0. Each half has 16 bits, so lengths must stay within 65,535.
uint32_t VS31MaskLineRange(const uint8_t *row, int32_t length, int32_t threshold) {
  int32_t first = length, end = 0;
  for (int32_t i = 0; row && i < length; ++i) {
    if (row[i] < threshold) continue;
    if (first == length) first = i;
    end = i + 1;
  }
  return (static_cast<uint32_t>(end) & 0xFFFF) << 16 | (static_cast<uint32_t>(first) & 0xFFFF);
}

int32_t VS31MaskSub(const VS31Mask *a, const VS31Mask *b, VS31Mask *out) {
  if (!a || !b || !out || !a->data || !b->data || !out->data) return VS31_ERR_PARAM;
  if (!SameSize(a, b) || !SameSize(a, out)) return VS31_ERR_MISMATCH;
  // Out may share a's buffer, which makes this copy a no-op. It must not share b's, since the copy
  // would replace b before the loop reads it.
  CopyPixels(a, out);
  out->rect = a->rect;
  // Subtraction stops at 0 instead of wrapping: 200 - 80 stores 120, and 50 - 80 stores 0.
  const VS31Rect r = Clipped(a, a->rect);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *pa = Row(a, y), *pb = Row(b, y);
    uint8_t *po = Row(out, y);
    for (int32_t x = r.left; x < r.right; ++x)
      if (pb[x]) po[x] = static_cast<uint8_t>(std::max(pa[x] - pb[x], 0));
  }
  return VS31_OK;
}

int32_t VS31MaskDilate(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n) {
  return WindowFilter(pool, src, dst, n, true);
}

int32_t VS31MaskErode(MMemMgrHandle pool, const VS31Mask *src, VS31Mask *dst, int32_t n) {
  return WindowFilter(pool, src, dst, n, false);
}

// Operand leaves out holding one input, so only the other input's rectangle has to be visited.
// Null or mismatched masks return silently.
void VS31MaskUnion(const VS31Mask *a, const VS31Mask *b, VS31Mask *out) {
  const VS31Mask *op = Operand(a, b, out);
  if (!op || VS31RectEmpty(op->rect)) return;
  // An empty rectangle means that out's pixels do not count, so they are replaced along with the
  // rectangle instead of being compared.
  if (VS31RectEmpty(out->rect)) {
    VS31MaskCpy(op, out);
    return;
  }
  out->rect = VS31RectUnion(out->rect, op->rect);
  const VS31Rect r = Clipped(op, op->rect);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *s = Row(op, y);
    uint8_t *o = Row(out, y);
    for (int32_t x = r.left; x < r.right; ++x) o[x] = std::max(o[x], s[x]);
  }
}

void VS31MaskIntersect(const VS31Mask *a, const VS31Mask *b, VS31Mask *out) {
  const VS31Mask *op = Operand(a, b, out);
  if (!op || VS31RectEmpty(out->rect)) return;
  if (VS31RectEmpty(op->rect)) {
    VS31MaskSet(out, 0);
    return;
  }
  // Pixels outside the narrowed rectangle keep their old values, so whoever reads the result has
  // to respect the rectangle.
  out->rect = VS31RectIntersect(out->rect, op->rect);
  if (VS31RectEmpty(out->rect)) return;
  const VS31Rect r = Clipped(out, out->rect);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *s = Row(op, y);
    uint8_t *o = Row(out, y);
    for (int32_t x = r.left; x < r.right; ++x) o[x] = std::min(o[x], s[x]);
  }
}

namespace {

constexpr int32_t kLabelIndexMask = 0x3FFF;
// Labels are 14-bit indexes next to the border flag.
constexpr int32_t kMaxLabels = kLabelIndexMask + 1;

// Follows merged entries (stored as the complement of their root's label word) to the root.
int32_t RootOf(const VS31LabelEntry *table, int32_t e) {
  while (table[e].label < 0) e = ~static_cast<int32_t>(table[e].label) & kLabelIndexMask;
  return e;
}

// Counts are 16-bit in the table; they wrap modulo 2^16 like the table's own words.
inline int16_t Add16(int16_t a, int32_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}

}  // namespace

// Scans in row order, looking only at the left and upper neighbours. A pixel opens an entry, joins
// a neighbour's component, or merges two. The map is never rewritten after a merge; a map value m
// is resolved through table[m - 1].
int32_t VS31MaskColor(const uint8_t *data, int32_t width, int32_t height, int32_t pitch, VS31MaskMatch test,
                      uint32_t match_value, int16_t *map, VS31LabelEntry *table, int32_t capacity) {
  if (!data || !map || !table || width < 1 || height < 1) return 0;
  // An index above 16,383 would run into the border flag bit and could no longer be separated from
  // it.
  capacity = std::min(capacity, kMaxLabels);
  std::memset(map, 0, sizeof(int16_t) * static_cast<size_t>(width) * static_cast<size_t>(height));
  int32_t used = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *row = data + static_cast<ptrdiff_t>(y) * pitch;
    int16_t *mrow = map + static_cast<ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      if (!Matches(row[x], test, match_value)) continue;
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      const int16_t flag = border ? VS31_LABEL_BORDER : 0;
      // The map keeps the root known when that pixel was seen, which may have been merged since,
      // so it is followed to the present root before left and up are compared.
      const int32_t left = x > 0 && mrow[x - 1] > 0 ? RootOf(table, mrow[x - 1] - 1) : -1;
      const int32_t up = y > 0 && mrow[x - width] > 0 ? RootOf(table, mrow[x - width] - 1) : -1;
      int32_t root;
      if (left < 0 && up < 0) {
        if (used >= capacity) continue;  // the table is full: the pixel stays unlabelled
        table[used] = VS31LabelEntry{1, static_cast<int16_t>(used | flag)};
        mrow[x] = static_cast<int16_t>(used + 1);
        ++used;
        continue;
      } else if (left < 0 || up < 0 || left == up) {
        root = left < 0 ? up : left;
      } else {
        // The smaller index survives, so merged entries point downwards and the chains end.
        // Components of 3 and 2 pixels joined here give 5, and the joining pixel is added below to
        // make 6.
        root = std::min(left, up);
        const int32_t other = std::max(left, up);
        table[root].count = Add16(table[root].count, table[other].count);
        table[root].label = static_cast<int16_t>(table[root].label | (table[other].label & VS31_LABEL_BORDER));
        // Labels of live roots are never negative, so the complement marks the entry as merged.
        // For root 2 with the border flag, 0x4002 is stored as 0xBFFD; RootOf complements it again
        // and masks off the flag to get 2.
        table[other].label = static_cast<int16_t>(~table[root].label);
      }
      table[root].count = Add16(table[root].count, 1);
      table[root].label = static_cast<int16_t>(table[root].label | flag);
      mrow[x] = static_cast<int16_t>(root + 1);
    }
  }
  // Roots may gain pixels or the border flag after a merge, so merged entries take their final
  // values only now. A chain may stop at an entry already resolved here, which holds the root's
  // values by then.
  for (int32_t e = 0; e < used; ++e) {
    if (table[e].label >= 0) continue;
    const int32_t root = RootOf(table, e);
    table[e] = table[root];
  }
  return used;
}

// Fills with an explicit stack instead of recursion, so the depth is bounded by the pool block and
// not by the call stack.
int32_t VS31MaskFillBySeed(MMemMgrHandle pool, VS31Mask *mask, int32_t x, int32_t y, VS31MaskMatch test,
                           uint32_t match_value, VS31MaskValue f, uint32_t v) {
  if (!mask || !mask->data) return 0;
  const VS31Rect r = Clipped(mask, mask->rect);
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  if (rw < 1 || rh < 1) return 0;
  // One entry per pixel plus the four kept free, so that a rectangle of a few pixels still
  // spreads.
  const int32_t capacity = rw * rh + 4;
  // Each entry is an x, y pair of 16-bit values relative to the clipped rectangle, so its sides
  // must fit that range.
  auto *stack = static_cast<int16_t *>(VS31JMemAlloc(pool, sizeof(int16_t) * 2 * static_cast<size_t>(capacity)));
  if (!stack) {
    mask->rect = VS31Rect{r.left, r.top, std::min(r.left + 1, mask->width), std::min(r.top + 1, mask->height)};
    return 0;
  }
  const int32_t sx = x - r.left, sy = y - r.top;
  // A seed outside the rectangle fills nothing and leaves the rectangle as it was.
  if (sx < 0 || sy < 0 || sx >= rw || sy >= rh) {
    VS31JMemFree(pool, stack);
    return 0;
  }
  int32_t min_x = sx, min_y = sy, max_x = sx, max_y = sy, filled = 0, top = 0;
  auto push = [&](int32_t px, int32_t py) {
    stack[2 * top] = static_cast<int16_t>(px);
    stack[2 * top + 1] = static_cast<int16_t>(py);
    ++top;
  };
  push(sx, sy);
  while (top > 0) {
    --top;
    const int32_t px = stack[2 * top], py = stack[2 * top + 1];
    uint8_t *p = Row(mask, r.top + py) + r.left + px;
    // Two neighbours can push the same pixel before it is popped; the second pop fails this test
    // and is dropped.
    if (!Matches(*p, test, match_value)) continue;
    const uint8_t nv = NewValue(*p, f, v);
    // A pixel that keeps its value would go on matching, and neighbours could push each other
    // without end. It is neither counted nor spread from, so replacing 255 by 255 returns 0.
    if (nv == *p) continue;
    *p = nv;
    ++filled;
    min_x = std::min(min_x, px), max_x = std::max(max_x, px);
    min_y = std::min(min_y, py), max_y = std::max(max_y, py);
    // No visit test: a rewritten pixel no longer matches. Only a neighbour that matches now
    // takes a stack entry, which keeps a solid region well inside one entry per pixel.
    if (capacity - top <= 4) continue;
    if (px > 0 && Matches(p[-1], test, match_value)) push(px - 1, py);
    if (px + 1 < rw && Matches(p[1], test, match_value)) push(px + 1, py);
    if (py > 0 && Matches(p[-mask->pitch], test, match_value)) push(px, py - 1);
    if (py + 1 < rh && Matches(p[mask->pitch], test, match_value)) push(px, py + 1);
  }
  VS31JMemFree(pool, stack);
  // If the seed did not match or change, the extremes are still the seed's own, and the rectangle
  // becomes that single pixel.
  mask->rect = Clipped(mask, VS31Rect{r.left + min_x, r.top + min_y, r.left + max_x + 1, r.top + max_y + 1});
  return filled;
}

// Unlike the seed fill, this counts a matching pixel even if its value stays the same, and it
// leaves the rectangle unchanged.
int32_t VS31MaskFill(VS31Mask *mask, VS31MaskMatch test, uint32_t match_value, VS31MaskValue f, uint32_t v) {
  if (!mask || !mask->data) return 0;
  const VS31Rect r = Clipped(mask, mask->rect);
  int32_t matched = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t *row = Row(mask, y);
    for (int32_t x = r.left; x < r.right; ++x) {
      if (!Matches(row[x], test, match_value)) continue;
      row[x] = NewValue(row[x], f, v);
      ++matched;
    }
  }
  return matched;
}

// Steps one pixel at a time along the longer axis and interpolates the other with truncating
// division: (0, 0) to (4, 2) visits y = 0, 0, 1, 1, 2. Nothing is clipped, so both ends must lie
// inside the buffer.
void _MaskLine(uint8_t *origin, int32_t pitch, int32_t x0, int32_t y0, int32_t x1, int32_t y1, VS31MaskValue f,
               uint32_t v) {
  if (!origin) return;
  const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  auto put = [&](int32_t x, int32_t y) {
    uint8_t *p = origin + static_cast<ptrdiff_t>(y) * pitch + x;
    *p = NewValue(*p, f, v);
  };
  // A strictly larger dx is at least 1, so the division is defined. Exact diagonals take the other
  // branch, where y1 != y0 rules out a zero dy.
  if (dy < dx) {
    const int32_t xs = std::min(x0, x1), ys = x0 < x1 ? y0 : y1, ye = x0 < x1 ? y1 : y0;
    for (int32_t k = 0; k <= dx; ++k) put(xs + k, (dx * ys + k * (ye - ys)) / dx);
  } else if (y1 != y0) {
    const int32_t ys = std::min(y0, y1), xs = y0 < y1 ? x0 : x1, xe = y0 < y1 ? x1 : x0;
    for (int32_t k = 0; k <= dy; ++k) put((dy * xs + k * (xe - xs)) / dy, ys + k);
  }
}

// Finds the four extreme edges of the matching pixels, fills them, then joins their ends with
// lines. Coordinates are relative to the clipped rectangle, and the interior is not filled.
void VS31MaskConvex(VS31Mask *mask, VS31MaskMatch test, uint32_t match_value, VS31MaskValue f, uint32_t v) {
  if (!mask || !mask->data) return;
  const VS31Rect r = Clipped(mask, mask->rect);
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  if (rw < 1 || rh < 1) return;
  uint8_t *origin = Row(mask, r.top) + r.left;
  const int32_t pitch = mask->pitch;
  auto at = [&](int32_t x, int32_t y) -> uint8_t & { return origin[static_cast<ptrdiff_t>(y) * pitch + x]; };
  auto match = [&](int32_t x, int32_t y) { return Matches(at(x, y), test, match_value); };

  // Extremes of the matching pixels.
  int32_t top_row = -1, bottom_row = -1, left_col = -1, right_col = -1;
  int32_t tl = 0, tr = 0, bl = 0, br = 0, lt = 0, lb = 0, rt = 0, rb = 0;
  // The outer loop stops after the first row with a match, but the inner one finishes that row so
  // that tr ends on its last match. The other three scans work the same way.
  for (int32_t y = 0; y < rh && top_row < 0; ++y)
    for (int32_t x = 0; x < rw; ++x)
      if (match(x, y)) {
        if (top_row < 0) top_row = y, tl = x;
        tr = x;
      }
  // Once one match is known, the remaining three scans are sure to find theirs, so their columns
  // and rows need no check.
  if (top_row < 0) return;
  for (int32_t y = rh - 1; y >= 0 && bottom_row < 0; --y)
    for (int32_t x = 0; x < rw; ++x)
      if (match(x, y)) {
        if (bottom_row < 0) bottom_row = y, bl = x;
        br = x;
      }
  for (int32_t x = 0; x < rw && left_col < 0; ++x)
    for (int32_t y = 0; y < rh; ++y)
      if (match(x, y)) {
        if (left_col < 0) left_col = x, lt = y;
        lb = y;
      }
  for (int32_t x = rw - 1; x >= 0 && right_col < 0; --x)
    for (int32_t y = 0; y < rh; ++y)
      if (match(x, y)) {
        if (right_col < 0) right_col = x, rt = y;
        rb = y;
      }

  auto fill = [&](int32_t x, int32_t y) { at(x, y) = NewValue(at(x, y), f, v); };
  // The side scans below test the pixels after these writes, so a replacement value that still
  // matches keeps the extreme pixels visible to them. Where edges or lines overlap, the value
  // function is applied again.
  for (int32_t x = tl; x <= tr; ++x) fill(x, top_row);
  for (int32_t x = bl; x <= br; ++x) fill(x, bottom_row);
  for (int32_t y = lt; y <= lb; ++y) fill(left_col, y);
  for (int32_t y = rt; y <= rb; ++y) fill(right_col, y);

  // The staircase sides: per row the first match seen from the left (or right) column; a match
  // further out than the current corner gets a line from the corner and becomes the corner.
  auto first_from_left = [&](int32_t y) {
    for (int32_t x = left_col; x < rw; ++x)
      if (match(x, y)) return x;
    return -1;
  };
  auto first_from_right = [&](int32_t y) {
    for (int32_t x = right_col; x >= 0; --x)
      if (match(x, y)) return x;
    return -1;
  };
  // Walks from the top or bottom edge towards the extreme column. On the upper left with corner
  // (6, 0), first matches at x = 7, 4 and 2 in rows 1 to 3 skip row 1, then draw (6, 0)-(4, 2) and
  // (4, 2)-(2, 3).
  auto side = [&](int32_t from, int32_t to, int32_t step, int32_t cx, int32_t cy, bool left) {
    for (int32_t y = from; step > 0 ? y <= to : y >= to; y += step) {
      const int32_t x = left ? first_from_left(y) : first_from_right(y);
      if (x < 0) continue;
      if (left ? x <= cx : x >= cx) {
        _MaskLine(origin, pitch, cx, cy, x, y, f, v);
        cx = x, cy = y;
      }
    }
  };
  side(top_row + 1, lt, 1, tl, top_row, true);
  side(bottom_row - 1, lb, -1, bl, bottom_row, true);
  side(top_row + 1, rt, 1, tr, top_row, false);
  side(bottom_row - 1, rb, -1, br, bottom_row, false);
}

#if VS31_APP_BUILD == 2
// Borrows the image's pixels without copying them. Pointer and pitch are chosen together, since
// the first plane may have a different row distance from the plain data pointer.
void VS31Img2Mask(const VS31Img *img, VS31Mask *out) {
  if (!out) return;
  *out = VS31Mask{};
  if (!img || img->format != VS31_FMT_GRAY) return;
  out->width = img->width;
  out->height = img->height;
  out->data = img->planes[0] ? img->planes[0] : img->data;
  out->pitch = img->planes[0] ? img->pitches[0] : img->pitch;
  out->rect = VS31Rect{0, 0, img->width, img->height};
}

int32_t VS31MaskCount(const VS31Mask *mask, VS31MaskMatch test, uint32_t match_value) {
  if (!mask || !mask->data) return 0;
  const VS31Rect r = Clipped(mask, mask->rect);
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) n += Matches(Row(mask, y)[x], test, match_value) ? 1 : 0;
  return n;
}

// Both averages are truncated. Values 50 at (2, 4) and 150 at (6, 4) sum to 200, with x = 1000 /
// 200 = 5 and y = 800 / 200 = 4, returned as 0x00040005. A centroid at (0, 0) also returns 0, so
// that result alone does not prove an empty mask.
uint32_t VS31MaskCentroid(const VS31Mask *mask) {
  if (!mask || !mask->data) return 0;
  const VS31Rect r = Clipped(mask, mask->rect);
  // Sums of value times coordinate can outgrow 32 bits on a large mask, so they are kept in 64.
  int64_t sum = 0, sx = 0, sy = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const int64_t v = Row(mask, y)[x];
      sum += v, sx += v * x, sy += v * y;
    }
  if (sum < 1) return 0;
  return static_cast<uint32_t>(sy / sum) << 16 | static_cast<uint32_t>(sx / sum);
}
#endif

VS31_END
