// The clock and the offset arithmetic shared by the multi-template grid's input, animation and
// drop feedback files.
#ifndef QUINDLE_MTG_ANIM_UTIL_H
#define QUINDLE_MTG_ANIM_UTIL_H

#include "quindle/Application.h"
#include "quindle/MultiTemplateGrid.h"

namespace PubQuindle {

// The application clock in seconds.
inline double MtgSecondsNow() {
  double t = 0, f = 1;
  Application::GetCurrentTimeStamp(&t);
  Application::GetTimeStampFrequency(&f);
  return f > 0 ? t / f : t;
}

// `r` with its edges moved outward by the offsets (fractions of its width and height).
DRect MtgApplyOffsets(const DRect &r, const DRect &offsets);
// Start offsets that show rectangle `to` at `from`, pulled to at most `limit` between the centres.
DRect MtgStartOffsets(DRect from, const DRect &to, double limit);

}  // namespace PubQuindle

#endif
