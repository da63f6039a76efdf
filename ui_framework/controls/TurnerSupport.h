// Shared by the carousel's presenter and its proxy layers.
#ifndef QUINDLE_CONTROLS_TURNER_SUPPORT_H
#define QUINDLE_CONTROLS_TURNER_SUPPORT_H

#include <cstdint>

#include "quindle/Element.h"

namespace PubQuindle {
namespace turner_detail {

// The window of an arrange: first = N * -0.5 + position + 1 truncated, end = min(first + N,
// count), and the bound start min(end, max(first, 0)).
void WindowOf(uint32_t slots, double pos, int64_t count, int64_t &start, int64_t &end);
// Turns the children of `panel` so the entry at `shift` (mod n) comes first.
void RotateChildren(Element *panel, int64_t shift);
// Reverses the children [from, to) of `panel`.
void ReverseChildren(Element *panel, size_t from, size_t to);

}  // namespace turner_detail
}  // namespace PubQuindle

#endif
