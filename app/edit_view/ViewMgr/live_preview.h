// The edit view's live preview: while a slider is dragged, the edit of a screen-sized copy of the
// photo, made by the edit processors on a thread of its own and handed to the main thread. The
// full photo's edit follows on release as before; the preview never touches the photo's results,
// its undo history or its stored records.
#ifndef LUMETTA_EDIT_VIEW_LIVE_PREVIEW_H
#define LUMETTA_EDIT_VIEW_LIVE_PREVIEW_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cleanup_params.h"
#include "effect_params.h"
#include "face_info.h"
#include "image_data.h"
#include "spot_params.h"
#include "zb_unknown.h"

class CEditProcessorMgr;
class CMediaInfo;

namespace live_preview {

// The largest whole factor by which a w x h photo can be reduced and still hold as many pixels as
// its fit into bound_w x bound_h shows (so the reduced photo is never softer than the screen);
// 1 when it fits already or for an empty bound.
int32_t ReductionFactor(int32_t w, int32_t h, int32_t bound_w, int32_t bound_h);

// A 24-bit image of ceil(w / factor) x ceil(h / factor): each pixel the rounded mean of its
// factor x factor block of the source (blocks at the right and bottom edges cut short), rows in
// the source's order. Null for a null or non-24-bit image or a factor below 1.
CZBAutoPtr<CImageData> ReduceImage(const CImageData *image, int32_t factor);

// The face's rectangle, feature and key points in the reduced image (divided by the factor,
// rounded down).
void ReducePoints(CFaceFeaturePointsParam *points, int32_t factor);

// The spots in the reduced image: centres divided by the factor (rounded down), radii rounded to
// the nearest and at least 1.
void ReduceSpots(SpotParams *spots, int32_t factor);

}  // namespace live_preview

// One photo's faces as the preview needs them, copied on the main thread.
struct LivePreviewFace {
  CFaceFeaturePointsParam points;
  bool selected = true;
};

class CLivePreview {
 public:
  // `image` is the reduced edit, `full_w` x `full_h` the photo's size; called on the main thread
  // for the newest request of the drag only.
  using Sink = std::function<void(CMediaInfo *photo, CImageData *image, int32_t full_w, int32_t full_h)>;

  // `mgr` must outlive the preview; `threaded` false runs requests only through RunWaiting (tests).
  CLivePreview(CEditProcessorMgr *mgr, Sink sink, bool threaded = true);
  ~CLivePreview();
  CLivePreview(const CLivePreview &) = delete;
  CLivePreview &operator=(const CLivePreview &) = delete;

  // Main thread. Queues the edit of `photo` (its image loaded and its faces found) with the two
  // records, reduced to fit bound_w x bound_h; a request still waiting is replaced. False, with
  // nothing queued, for a photo without image or faces, or one whose skin area the user painted.
  // `after`, when given, runs on the main thread once the request is done with: after its result
  // was handed over, or when it is replaced or dropped (not when the preview is destroyed). On
  // false it is not kept.
  bool Request(CMediaInfo *photo, const CleanupParams *cleanup, const EffectParams *effect, int32_t bound_w,
               int32_t bound_h, std::function<void()> after = {});
  // Main thread. The drag ended: what waits or runs is not shown, and the reduced photo goes.
  void End();
  // Runs the waiting request on the calling thread and hands its result to the sink through the
  // main thread's queue; false when none waited or its edit failed.
  bool RunWaiting();
  // Requests that were edited (made by the processors), for tests and the log.
  int64_t EditedCount() const;
  // A result is queued for the main thread and not yet taken; the thread edits no other until
  // it is.
  bool InFlight() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

#endif  // LUMETTA_EDIT_VIEW_LIVE_PREVIEW_H
