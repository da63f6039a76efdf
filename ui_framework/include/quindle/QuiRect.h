// Integer rectangle arithmetic and the millisecond clock.
//
// Public header. A RECT is empty when right <= left or bottom <= top.
#ifndef QUINDLE_QUIRECT_H
#define QUINDLE_QUIRECT_H

#include "quindle/QuiBase.h"

namespace PubQuindle {

// Milliseconds since the first call (which returns 0), on a clock that never steps back.
QUINDLE_API int64_t GetTickCount();
QUINDLE_API signed char IsRectEmpty(const RECT *rect);
// True when the intersection is non-empty; writes it (four zeros when empty) to `out` unless
// null. Either input null: false, `out` untouched.
QUINDLE_API signed char IntersectRect(RECT *out, const RECT *a, const RECT *b);
// The smallest rectangle holding both; an empty input gives the other one. False, with `out`
// untouched, for a null pointer or two empty inputs.
QUINDLE_API signed char OvaUnionRect(RECT *out, const RECT *a, const RECT *b);
QUINDLE_API signed char OvaOffsetRect(RECT *rect, int32_t dx, int32_t dy);

}  // namespace PubQuindle

#endif
