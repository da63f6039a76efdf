// Offset arithmetic shared by the multi-template grid's animation and drop feedback files.
#ifndef QUINDLE_MTG_ANIM_UTIL_H
#define QUINDLE_MTG_ANIM_UTIL_H

#include "quindle/MultiTemplateGrid.h"

namespace PubQuindle {

// `r` with its edges moved outward by the offsets (fractions of its width and height).
DRect MtgApplyOffsets(const DRect &r, const DRect &offsets);
// Start offsets that show rectangle `to` at `from`, pulled to at most `limit` between the centres.
DRect MtgStartOffsets(DRect from, const DRect &to, double limit);

}  // namespace PubQuindle

#endif
