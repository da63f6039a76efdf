// The live preview: reduced photo, its edit on the preview thread, hand-over to the main thread.
#include "live_preview.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "edit_operation.h"
#include "edit_processor_mgr.h"
#include "media_info.h"
#include "row_bands.h"
#include "runloop.h"

namespace live_preview {

// Shrinks a photo by a whole factor, edits the small copy and passes the result to a sink on the
// main thread. Request copies what the edit needs into a single waiting slot; RunOne, called by
// the worker thread or by RunWaiting, takes it from there, builds or reuses the reduced photo and
// queues the outcome. The mutex in State guards the slot, the kept reduced photo and two flags,
// while an atomic generation number, raised by End, marks older results as outdated. The
// destructor joins the worker, so an edit under way finishes first.
int32_t ReductionFactor(int32_t w, int32_t h, int32_t bound_w, int32_t bound_h) {
  if (w <= 0 || h <= 0 || bound_w <= 0 || bound_h <= 0) return 1;
  // The fit shows the photo at min(bound_w / w, bound_h / h): the factor is the whole part of its
  // inverse.
  return std::max({1, w / bound_w, h / bound_h});
}

CZBAutoPtr<CImageData> ReduceImage(const CImageData *image, int32_t factor) {
  const ZBImageRecord *src = image ? image->GetImageRecord() : nullptr;
  if (!src || !src->data || src->bits_per_pixel != 24 || factor < 1 || src->width == 0 || src->height == 0) return {};
  const int32_t w = static_cast<int32_t>(src->width), h = static_cast<int32_t>(src->height);
  // Rounding up keeps the cut-short blocks: 37 columns at factor 4 give 10, the last of them a
  // single pixel wide.
  const int32_t rw = (w + factor - 1) / factor, rh = (h + factor - 1) / factor;
  const int64_t src_pitch = DibPitch(w, 24), dst_pitch = DibPitch(rw, 24);
  // The record must hold every row the loops below read.
  if (kDibHeaderSize + src_pitch * h > src->size) return {};
  const size_t bytes = static_cast<size_t>(kDibHeaderSize + dst_pitch * rh);
  // Zeroed because the loops write only 3 * rw bytes of a row; padding up to the pitch stays 0.
  auto *block = static_cast<uint8_t *>(std::calloc(bytes, 1));
  if (!block) return {};
  FillDibHeader(block, rw, rh, 24);
  row_bands::ForRowBands(rh, [&](int32_t first, int32_t end) {
    // Each band has sums of its own. With the rounding term, an all-white block fits 32 bits up to
    // factor 4100.
    std::vector<uint32_t> sums(static_cast<size_t>(3 * rw));
    for (int32_t ry = first; ry < end; ++ry) {
      std::fill(sums.begin(), sums.end(), 0u);
      const int32_t y0 = ry * factor, y1 = std::min(h, y0 + factor);
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t *row = src->data + kDibHeaderSize + y * src_pitch;
        for (int32_t rx = 0; rx < rw; ++rx) {
          const int32_t x1 = std::min(w, (rx + 1) * factor);
          uint32_t *s = &sums[3 * static_cast<size_t>(rx)];
          for (int32_t x = rx * factor; x < x1; ++x) {
            s[0] += row[3 * x];
            s[1] += row[3 * x + 1];
            s[2] += row[3 * x + 2];
          }
        }
      }
      uint8_t *out = block + kDibHeaderSize + ry * dst_pitch;
      for (int32_t rx = 0; rx < rw; ++rx) {
        // The pixels really summed, not factor * factor: for 37 x 23 at factor 4 the corner block
        // has 1 * 3 = 3.
        const uint32_t n = static_cast<uint32_t>((y1 - y0) * (std::min(w, (rx + 1) * factor) - rx * factor));
        // Adding n / 2 rounds halves up: a sum of 10 over 4 pixels is 2.5 and gives 12 / 4 = 3.
        for (int c = 0; c < 3; ++c) out[3 * rx + c] = static_cast<uint8_t>((sums[3 * rx + c] + n / 2) / n);
      }
    }
  });
  CZBAutoPtr<CImageData> reduced = new (std::nothrow) CImageData;
  if (!reduced || reduced->AttachImage(kPixelFormatDib, block, static_cast<uint32_t>(bytes), rw, rh, 24) != S_OK) {
    // The block belongs to the image only once attached; until then it has to be freed here.
    std::free(block);
    return {};
  }
  reduced->SetScale(factor);
  return reduced;
}

namespace {

// Plain division rounds towards zero, which would shift points left of or above the photo: -5 by 4
// gives -(8 / 4) = -2 here, not -1, and -4 gives -(7 / 4) = -1.
int32_t FloorDiv(int32_t v, int32_t f) { return v >= 0 ? v / f : -((-v + f - 1) / f); }

}  // namespace

void ReducePoints(CFaceFeaturePointsParam *p, int32_t factor) {
  if (!p || factor <= 1) return;
  p->left = FloorDiv(p->left, factor);
  p->top = FloorDiv(p->top, factor);
  p->right = FloorDiv(p->right, factor);
  p->bottom = FloorDiv(p->bottom, factor);
  for (FeaturePoint &k : p->keyPoints) k = {FloorDiv(k.x, factor), FloorDiv(k.y, factor)};
  for (FeaturePoint &k : p->featurePoints.pt) k = {FloorDiv(k.x, factor), FloorDiv(k.y, factor)};
}

void ReduceSpots(SpotParams *spots, int32_t factor) {
  if (!spots || factor <= 1) return;
  // The count is clamped so that a bad one cannot lead past the array.
  const int32_t n = std::clamp(spots->count, 0, kMaxSpotCount);
  for (int32_t i = 0; i < n; ++i) {
    SpotParams::Spot &s = spots->spots[i];
    s.x = FloorDiv(s.x, factor);
    s.y = FloorDiv(s.y, factor);
    s.radius = std::max(1, (s.radius + factor / 2) / factor);
  }
}

}  // namespace live_preview

namespace {

// Records are stored by value, so the panels may go on changing theirs while the worker edits.
struct PreviewRequest {
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CImageData> image;  // the photo's full image
  std::vector<LivePreviewFace> faces;
  CleanupParams cleanup{};
  EffectParams effect{};
  // Tell a record that was not given from one left at its defaults.
  bool has_cleanup = false, has_effect = false;
  SpotParams spots{};
  int32_t factor = 1;
  int64_t generation = 0;
  std::function<void()> after;
};

// Request and End call this with the lock held, which works because the callback is queued, not
// run here. Clearing it afterwards ensures it is posted once.
void PostAfter(PreviewRequest *r) {
  if (r->after) lumetta::platform::PerformOnMainThread(std::move(r->after));
  r->after = nullptr;
}

// The reduced photo of one drag: kept while the same image is previewed at the same factor.
struct ReducedPhoto {
  // Held, not just remembered by address: while it lives, no new image can take the same address
  // and be mistaken for it.
  CZBAutoPtr<CImageData> from;
  int32_t factor = 0;
  CZBAutoPtr<CImageData> image;
  CZBAutoPtr<CYUVImageData> yuv;
  CZBAutoPtr<CMediaInfo> photo;  // the preview's own record: reduced image and faces
};

}  // namespace

struct CLivePreview::State {
  CEditProcessorMgr *mgr = nullptr;
  Sink sink;  // main thread only
  std::mutex lock;
  std::condition_variable wake;
  std::optional<PreviewRequest> waiting;
  std::optional<ReducedPhoto> reduced;  // absent while the worker uses it
  bool stop = false;
  // A result is on its way to the main thread: the next edit waits until it was taken, so the
  // edits keep pace with what the window shows instead of taking its cores.
  bool in_flight = false;
  // Each request carries the value it was made under; a result whose number no longer matches is
  // not shown.
  std::atomic<int64_t> generation{0};
  std::atomic<int64_t> edited{0};
  std::thread worker;
};

namespace {

// Fills `out` only when every step succeeded, so a half-built set is never kept.
bool MakeReduced(const PreviewRequest &r, ReducedPhoto *out) {
  ReducedPhoto made;
  made.from = r.image.get();
  made.factor = r.factor;
  made.image = live_preview::ReduceImage(r.image, r.factor);
  if (!made.image) return false;
  made.yuv = new (std::nothrow) CYUVImageData;
  if (!made.yuv || !made.yuv->CreateFromImage(made.image)) return false;
  made.photo = new (std::nothrow) CMediaInfo(0u);
  if (!made.photo) return false;
  made.photo->SetImage(made.image);
  // The same two marks that Request demands of the full photo.
  made.photo->SetImageStatus(kImageStateLoaded);
  made.photo->SetSkinMaskFlag(true);
  *out = std::move(made);
  return true;
}

// Built anew for each request, even when the reduced photo is reused, since faces and their
// selection may differ between requests.
void SetFaces(CMediaInfo *photo, const std::vector<LivePreviewFace> &faces, int32_t factor) {
  CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet(nullptr, 0);
  for (const LivePreviewFace &f : faces) {
    CFaceFeaturePointsParam points = f.points;
    live_preview::ReducePoints(&points, factor);
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    face->SetAllFeaturePoints(&points);
    face->m_bSelected = f.selected ? 1 : 0;
    set->AddFace(face);
  }
  photo->SetFaceInfoSet(set);
}

// Runs the waiting request, if any; the state's lock is not held.
bool RunOne(const std::shared_ptr<CLivePreview::State> &s) {
  PreviewRequest r;
  std::optional<ReducedPhoto> reduced;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->waiting) return false;
    r = std::move(*s->waiting);
    s->waiting.reset();
    // Taking the reduced photo out of the state lets End clear the state without touching what
    // this edit is using.
    reduced.swap(s->reduced);
  }
  if (!reduced || reduced->from.get() != r.image.get() || reduced->factor != r.factor) {
    reduced.reset();
    ReducedPhoto made;
    // On failure `reduced` stays empty: the edit is skipped, `after` is still posted and the
    // result is false.
    if (MakeReduced(r, &made)) reduced = std::move(made);
  }
  bool ok = false;
  if (reduced) {
    SetFaces(reduced->photo, r.faces, r.factor);
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetType(kEditNormal);
    if (r.has_cleanup) op->SetCleanupParams(&r.cleanup);
    if (r.has_effect) op->SetEffectParams(&r.effect);
    if (r.spots.count > 0) {
      live_preview::ReduceSpots(&r.spots, r.factor);
      op->SetSpotParams(&r.spots);
    }
    CZBAutoPtr<CImageData> edited;
    ok = s->mgr->RunProcessors(reduced->photo, reduced->yuv, op, &edited) >= 0 && edited;
    if (ok) {
      s->edited.fetch_add(1);
      ZBImageSize full{};
      r.image->GetSize(&full);
      // Weak, so a queued result neither keeps the state alive nor reaches a sink after the
      // preview is destroyed.
      std::weak_ptr<CLivePreview::State> weak = s;
      CZBAutoPtr<CMediaInfo> photo = r.photo.get();
      const int64_t generation = r.generation;
      {
        std::lock_guard<std::mutex> hold(s->lock);
        // Set before queueing: the main thread could otherwise clear the flag first, and setting
        // it afterwards would leave the worker waiting for good.
        s->in_flight = true;
      }
      lumetta::platform::PerformOnMainThread([weak, photo, edited, generation, full] {
        std::shared_ptr<CLivePreview::State> st = weak.lock();
        if (!st) return;
        {
          std::lock_guard<std::mutex> hold(st->lock);
          // Cleared before the generation check, so an outdated result releases the worker too.
          st->in_flight = false;
        }
        st->wake.notify_all();
        if (st->generation.load() != generation || !st->sink) return;
        // The lock is released by now, so the sink may call Request.
        st->sink(photo, edited, static_cast<int32_t>(full.width), static_cast<int32_t>(full.height));
      });
    }
  }
  // Posted after the result, and also when the edit failed.
  PostAfter(&r);
  std::lock_guard<std::mutex> hold(s->lock);
  // A drag that ended meanwhile drops the reduced photo.
  if (reduced && s->generation.load() == r.generation && !s->reduced) s->reduced = std::move(reduced);
  return ok;
}

}  // namespace

CLivePreview::CLivePreview(CEditProcessorMgr *mgr, Sink sink, bool threaded) : state_(std::make_shared<State>()) {
  state_->mgr = mgr;
  state_->sink = std::move(sink);
  if (!threaded || !mgr) return;
  std::shared_ptr<State> s = state_;
  state_->worker = std::thread([s] {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(s->lock);
        // Stop wins even while a result is in flight; a waiting request does not.
        s->wake.wait(hold, [&] { return s->stop || (s->waiting.has_value() && !s->in_flight); });
        if (s->stop) return;
      }
      RunOne(s);
    }
  });
}

CLivePreview::~CLivePreview() {
  {
    // Changing `stop` under the lock keeps the worker from missing it between its test and its
    // sleep.
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stop = true;
    state_->waiting.reset();
  }
  state_->wake.notify_all();
  // Waits for a running edit, after which the worker no longer uses `mgr`.
  if (state_->worker.joinable()) state_->worker.join();
  state_->sink = nullptr;
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->reduced.reset();
}

bool CLivePreview::Request(CMediaInfo *photo, const CleanupParams *cleanup, const EffectParams *effect,
                           int32_t bound_w, int32_t bound_h, std::function<void()> after) {
  if (!photo || !state_->mgr || photo->GetImageStatus() != kImageStateLoaded || !photo->GetSkinMaskFlag()) return false;
  PreviewRequest r;
  if (!photo->GetImage(&r.image) || !r.image) return false;
  ZBImageSize size{};
  if (r.image->GetSize(&size) != S_OK) return false;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces || faces->GetFaceCount() <= 0) return false;
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face) || !face) break;
    LivePreviewFace f;
    face->CopyFeaturePoints(&f.points);
    f.selected = face->m_bSelected != 0;
    r.faces.push_back(f);
  }
  r.photo = photo;
  if (cleanup) r.cleanup = *cleanup, r.has_cleanup = true;
  if (effect) r.effect = *effect, r.has_effect = true;
  // A count of 0 makes RunOne leave the spots out of the operation.
  if (!photo->GetSpotParams(&r.spots)) r.spots.count = 0;
  r.factor = live_preview::ReductionFactor(static_cast<int32_t>(size.width), static_cast<int32_t>(size.height),
                                           bound_w, bound_h);
  r.generation = state_->generation.load();
  r.after = std::move(after);
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    // The replaced request is never edited, but its callback is still owed.
    if (state_->waiting) PostAfter(&*state_->waiting);
    state_->waiting = std::move(r);
  }
  state_->wake.notify_one();
  return true;
}

void CLivePreview::End() {
  // in_flight is left alone: the queued result clears it when the main thread takes it.
  state_->generation.fetch_add(1);
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->waiting) PostAfter(&*state_->waiting);
  state_->waiting.reset();
  state_->reduced.reset();
}

bool CLivePreview::InFlight() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->in_flight;
}

// Unlike the worker, this does not hold back while a result is in flight.
bool CLivePreview::RunWaiting() { return RunOne(state_); }

// Includes edits whose result was dropped before it was shown.
int64_t CLivePreview::EditedCount() const { return state_->edited.load(); }
