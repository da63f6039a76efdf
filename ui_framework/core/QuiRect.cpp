// Rectangles and the clock.
#include "quindle/QuiRect.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace PubQuindle {

// Supplies a millisecond clock counted from its own first call, and rectangle helpers that accept
// null pointers and treat a rectangle without positive width and height as empty.
int64_t GetTickCount() {
  using Clock = std::chrono::steady_clock;
  static std::once_flag once;
  static Clock::time_point start;
  std::call_once(once, [] { start = Clock::now(); });
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<int64_t>(seconds * 1000.0);
}

signed char IsRectEmpty(const RECT *rect) {
  if (!rect) return 1;
  return rect->right <= rect->left || rect->bottom <= rect->top;
}

signed char IntersectRect(RECT *out, const RECT *a, const RECT *b) {
  if (!a || !b) return 0;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Strict comparisons make rectangles that merely touch count as empty: {0,0,10,10} with
  // {10,0,20,10} gives left 10 and right 10, so out is zeroed and 0 returned. Building r first
  // lets out alias a or b.
  bool non_empty = r.right > r.left && r.bottom > r.top;
  if (out) *out = non_empty ? r : RECT{0, 0, 0, 0};
  return non_empty;
}

signed char OvaUnionRect(RECT *out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return 0;
  bool a_empty = IsRectEmpty(a), b_empty = IsRectEmpty(b);
  // With both inputs empty, out keeps its old contents, unlike IntersectRect, which zeroes it. An
  // empty input is ignored so its coordinates cannot stretch the union.
  if (a_empty && b_empty) return 0;
  if (a_empty) {
    *out = *b;
  } else if (b_empty) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return 1;
}

signed char OvaOffsetRect(RECT *rect, int32_t dx, int32_t dy) {
  if (!rect) return 0;
  // Wrapping adds: a rectangle pushed past the 32-bit range must not be undefined behaviour.
  auto add = [](int32_t v, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
  };
  // Adding 1 to 2147483647 wraps to -2147483648, so an edge can change sign.
  rect->left = add(rect->left, dx);
  rect->right = add(rect->right, dx);
  rect->top = add(rect->top, dy);
  rect->bottom = add(rect->bottom, dy);
  return 1;
}

}  // namespace PubQuindle
