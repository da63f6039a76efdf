// The edit processor manager: life cycle, processors, listeners and the thread callback.
#include "edit_processor_mgr.h"

#include <chrono>

#include <algorithm>
#include <cstring>
#include <new>

#include "face_info.h"
#include "large_alloc.h"
#include "media_info.h"
#include "off_screen_helper.h"
#include "pixel_format.h"
#include "qds_spot.h"
#include "row_bands.h"
#include "runloop.h"
#include "thread_event.h"

// The callback keeps the manager alive while it exists, so the manager cannot reach its destructor
// through a last Release until Uninit has dropped the callback.
CEditImageThreadCallBack::CEditImageThreadCallBack(CEditProcessorMgr *mgr) : m_pMgr(mgr) {}

// The start parameter is ignored: what to run comes from the manager's queue, and one start runs
// at most one task.
int32_t CEditImageThreadCallBack::OnThreadRun(CCommonThreadParam *) {
  return m_pMgr ? m_pMgr->RunNextTask() : 0;
}

// Events other than kEventEditDone are dropped here, as is one that arrives without a manager.
void CEditImageThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
  if (event_id == kEventEditDone && m_pMgr) m_pMgr->OnEditDone(payload);
}

CEditProcessorMgr::CEditProcessorMgr(IEditPhotoSource *owner) : m_pOwner(owner) {}

CEditProcessorMgr::~CEditProcessorMgr() {
  // The thread waits for a running task before its callback goes.
  m_pThread.reset();
  m_pCallback.reset();
}

// Parts that exist are left alone, so a second call fills only the gaps. Called with
// `without_thread`, it starts no worker, and queued tasks then wait until RunNextTask is called
// directly.
bool CEditProcessorMgr::Init(bool without_thread) {
  if (!without_thread && (!m_pCallback || !m_pThread)) CreateThread();
  if (!m_pMakeup) CreateMakeupProcessor();
  if (!m_pCleanup) CreateCleanupProcessor();
  if (!m_pDeSpot) CreateDeSpotProcessor();
  return true;
}

// The callback has to exist first, because the thread is built on a plain pointer to it.
void CEditProcessorMgr::CreateThread() {
  if (!m_pCallback) m_pCallback = std::make_unique<CEditImageThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CEditImageThread>(m_pCallback.get());
}

namespace {

template <class P>
bool CreateProcessor(CZBAutoPtr<P> &slot) {
  // The slot is filled before Init runs, so the processor stays there whatever Init returns. A
  // processor already in the slot is replaced.
  slot = new P;
  return slot->Init();
}

// The processor counts rows down from the first pixel; the engine counts them up from the last.
int32_t RemoveSpotTopDown(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch, int32_t x, int32_t y,
                          int32_t radius) {
  // Row 0 of a 10-row image becomes row 9 for the engine, and row 9 becomes row 0.
  return QDS_RemoveSpot(pixels, width, height, pitch, x, height - 1 - y, radius);
}

}  // namespace

bool CEditProcessorMgr::CreateMakeupProcessor() { return CreateProcessor(m_pMakeup); }
bool CEditProcessorMgr::CreateCleanupProcessor() { return CreateProcessor(m_pCleanup); }
// This processor needs the flipping function at construction, so it cannot go through
// CreateProcessor, which builds with no arguments.
bool CEditProcessorMgr::CreateDeSpotProcessor() {
  m_pDeSpot = new CDeSpotProcessor(&RemoveSpotTopDown);
  return m_pDeSpot->Init();
}

// Listeners go first, so the superseded reports from ClearTasks reach none of them. The list is
// swapped into a local before the releases, so a Release that calls back into the manager finds it
// already empty.
void CEditProcessorMgr::Uninit() {
  std::vector<EditListener> listeners;
  listeners.swap(m_listeners);
  for (const EditListener &l : listeners) l.object->Release();
  ClearTasks();
  // The callback holds a reference to this manager: deleting it breaks the cycle. The thread
  // goes first, so no run outlives its callback.
  m_pThread.reset();
  m_pCallback.reset();
  // The processors are shut down only after the thread is gone, when no run of the worker can
  // still be using them.
  if (m_pMakeup) m_pMakeup->Uninit();
  m_pMakeup = nullptr;
  if (m_pCleanup) m_pCleanup->Uninit();
  m_pCleanup = nullptr;
  if (m_pDeSpot) m_pDeSpot->Uninit();
  m_pDeSpot = nullptr;
}

// A stored record owns one reference to its object, given back by RemoveListener or Uninit. An
// incomplete record and a duplicate are both ignored with S_OK and take no reference, so adding
// twice still needs just one removal.
HRESULT CEditProcessorMgr::AddListener(const EditListener *record) {
  if (!record) return E_FAIL;
  if (!record->object || !record->function) return S_OK;
  if (std::find(m_listeners.begin(), m_listeners.end(), *record) != m_listeners.end()) return S_OK;
  record->object->AddRef();
  m_listeners.push_back(*record);
  return S_OK;
}

HRESULT CEditProcessorMgr::RemoveListener(const EditListener *record) {
  if (!record) return E_FAIL;
  auto it = std::find(m_listeners.begin(), m_listeners.end(), *record);
  if (it == m_listeners.end()) return E_FAIL;
  // The pointer is copied out because erase invalidates the iterator. Release comes last, when the
  // list is consistent again, since it may destroy the object and run its code.
  IUnknown *object = it->object;
  m_listeners.erase(it);
  object->Release();
  return S_OK;
}

// Reached in two ways: from the thread's done event, and directly from SubmitTask for a task that
// notifies at submission. Listeners hear first, then the failure sink gets at most one message.
HRESULT CEditProcessorMgr::OnEditDone(Vistrama3::IZBEventParam *param) {
  if (!param) return E_FAIL;
  const tagEditNotify *info = Vistrama3::GetEventValue<tagEditNotify>(param);
  if (!info) return E_FAIL;
  CZBAutoPtr<CPhotoEditTask> task = info->task.get();  // held for the call
  NotifyListeners(kEventEditDone, info->success, task);
  // A superseded task was never run: nothing failed.
  if (m_failureSink && task && !task->IsSuperseded()) {
    // A recorded failure is described even if the run succeeded, as when the makeup gave an image
    // but noted failures. The general message covers a failed run with nothing recorded, for
    // example a task without a photo, which never reaches ProcessTask.
    const EditStatus status = task->GetStatus();
    if (!status.Clean())
      m_failureSink(status.Describe());
    else if (!info->success)
      m_failureSink("the edit failed; the previous result is kept\n");
  }
  return S_OK;
}

// Works on a copy of the list with a reference on each object, so a listener may add or remove
// listeners from inside its call. One removed during the round can still be called in that round,
// and its object is still alive then.
HRESULT CEditProcessorMgr::NotifyListeners(uint32_t event_id, bool success, CPhotoEditTask *task) {
  std::vector<EditListener> snapshot;
  snapshot.reserve(m_listeners.size());
  for (const EditListener &l : m_listeners) {
    if (!l.object || !l.function) continue;
    l.object->AddRef();
    snapshot.push_back(l);
  }
  for (const EditListener &l : snapshot)
    if (l.event_id == event_id) l.function(l.object, event_id, success, task);
  for (const EditListener &l : snapshot) l.object->Release();
  return S_OK;
}

// Counterpart of OnThreadEvent, which hands an event of this id to OnEditDone.
void CEditProcessorMgr::PostEditDone(CPhotoEditTask *task, bool success) {
  tagEditNotify info{task, success};
  PostThreadDidFinished(CEditProcessorNotifyParam::initParam(kEventEditDone, &info));
}

// Tasks announced at submission are skipped, since their listeners already had an answer. The
// others get an unsuccessful one, so a waiting caller is not left without a reply.
void CEditProcessorMgr::ReportSuperseded(std::deque<CZBAutoPtr<CPhotoEditTask>> &dropped) {
  for (CZBAutoPtr<CPhotoEditTask> &task : dropped) {
    if (!task || task->IsNotifyAtSubmit()) continue;
    // The mark must be set before posting: OnEditDone reads it to keep a dropped task away from
    // the failure sink.
    task->SetSuperseded();
    PostEditDone(task, false);
  }
}

void CEditProcessorMgr::ClearTasks() {
  std::deque<CZBAutoPtr<CPhotoEditTask>> dropped;
  {
    CZBAutoLock hold(m_queueLock);
    dropped.swap(m_tasks);
  }
  // Reported and released outside the lock: a photo's last reference may go with them.
  ReportSuperseded(dropped);
}

size_t CEditProcessorMgr::GetQueuedTaskCountForTesting() {
  CZBAutoLock hold(m_queueLock);
  return m_tasks.size();
}

void CEditProcessorMgr::SetBusy(bool busy) {
  CZBAutoLock hold(m_busyLock);
  m_bBusy = busy;
}

bool CEditProcessorMgr::IsBusy() {
  CZBAutoLock hold(m_busyLock);
  return m_bBusy;
}

// The two locks are taken one after the other, not nested, so this adds no lock order to respect.
// The answer describes the moment of the call and may be outdated as soon as it returns.
bool CEditProcessorMgr::IsLastTaskRunning() {
  if (!IsBusy()) return false;
  CZBAutoLock hold(m_queueLock);
  return m_tasks.empty();
}

// The newest task wins: whatever still waits is dropped and reported before this one goes in. With
// A running and B waiting, adding C drops B and leaves C queued.
bool CEditProcessorMgr::EnqueueTask(CPhotoEditTask *task) {
  if (!task) return false;
  ClearTasks();
  {
    CZBAutoLock hold(m_queueLock);
    m_tasks.push_back(task);
  }
  if (m_pThread) {
    m_pThread->Stop(false);
    m_pThread->Start(CCommonThreadParam::initParam(kEventCmdEdit));
  }
  return true;
}

bool CEditProcessorMgr::SubmitTask(CMediaInfo *photo, int32_t type, CEditOperation *op, bool notify_at_submit,
                                   bool force_cleanup) {
  // This local reference keeps the task valid for the notification below, even if the worker has
  // already taken it from the queue and finished with it.
  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(photo, type, op, notify_at_submit, force_cleanup);
  EnqueueTask(task);
  if (notify_at_submit) {
    // Told on the caller's thread with success set to true, before any result is known.
    // RunNextTask posts a second event if the run then fails or records a failure.
    Vistrama3::CZBEventParam *param = new Vistrama3::CZBEventParam(tagEditNotify{task, true});
    CZBAutoPtr<Vistrama3::CZBEventParam> hold = param;
    OnEditDone(param);
  }
  return true;
}

namespace {

// The default record of the skin-mask operations: softening on at 40.
CleanupParams DefaultMaskCleanup() {
  // Both enable fields are needed, because SofteningOn tests bit 0 of each.
  CleanupParams c{};
  c.EnableCleanup = 1;
  c.ManualFaceCleanup.Enable = 1;
  c.ManualFaceCleanup.nIntensity = 40;
  return c;
}

}  // namespace

// The spots come from the photo, not from the caller, so an edit of the other parameters keeps the
// spots already committed. Without a current photo nothing is queued and the result is false.
bool CEditProcessorMgr::SubmitOperation(bool notify_at_submit, int32_t type, const CleanupParams *cleanup,
                                        const EffectParams *effect, bool force_cleanup) {
  CZBAutoPtr<CMediaInfo> photo;
  if (!m_pOwner || !m_pOwner->GetCurrentMediaInfo(&photo) || !photo) return false;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(type);
  op->SetCleanupParams(cleanup);
  op->SetEffectParams(effect);
  SpotParams spots{};
  if (photo->GetSpotParams(&spots)) op->SetSpotParams(&spots);
  return SubmitTask(photo, type, op, notify_at_submit, force_cleanup);
}

// Unlike SubmitOperation, this takes the caller's spot list, which may differ from the photo's
// committed one; ProcessTask compares the two to decide whether the finished result can be reused.
// Types other than these two are refused before anything is queued.
bool CEditProcessorMgr::SubmitEffectOperation(const SpotParams *spots, const CleanupParams *cleanup,
                                              const EffectParams *effect, int32_t type, bool notify_at_submit,
                                              bool force_cleanup) {
  if (type != kEditSkinMask && type != kEditSpotRemoval) return false;
  CZBAutoPtr<CMediaInfo> photo;
  if (!m_pOwner || !m_pOwner->GetCurrentMediaInfo(&photo) || !photo) return false;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(type);
  op->SetSpotParams(spots);
  op->SetCleanupParams(cleanup);
  op->SetEffectParams(effect);
  return SubmitTask(photo, type, op, notify_at_submit, force_cleanup);
}

bool CEditProcessorMgr::SubmitCleanupOperation(bool notify_at_submit) {
  CZBAutoPtr<CMediaInfo> photo;
  if (!m_pOwner || !m_pOwner->GetCurrentMediaInfo(&photo) || !photo) return false;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditComputeSkinMask);
  // Softening must be on here: with no active parameters ProcessTask would treat the operation as
  // nothing to do and return before it reaches the skin mask.
  const CleanupParams c = DefaultMaskCleanup();
  op->SetCleanupParams(&c);
  return SubmitTask(photo, kEditComputeSkinMask, op, notify_at_submit, false);
}

// A current face is required but not stored in the operation; only the photo goes on to the task.
// Spots are attached when asked for and when the photo has at least one.
bool CEditProcessorMgr::SubmitFaceOperations(bool with_spots) {
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CFaceInfo> face;
  int32_t index = -1;
  if (!m_pOwner || !m_pOwner->GetCurrentFace(&photo, &face, &index) || !photo || !face) return false;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditNormal);
  SpotParams spots{};
  if (with_spots && photo->GetSpotParams(&spots) && spots.count != 0) op->SetSpotParams(&spots);
  return SubmitTask(photo, kEditNormal, op, false, false);
}

// `required` is only tested for null, and the unnamed arguments are ignored. `kind` picks which
// record is attached and must be present, while the submitted type is kEditEffectsOnly in each
// case.
bool CEditProcessorMgr::SubmitParamOperation(CMediaInfo *photo, const void *required, const void *, const EffectParams *effect,
                                             const CleanupParams *cleanup, int32_t kind, const void *,
                                             bool notify_at_submit) {
  if (!photo || !required) return false;
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetType(kEditEffectsOnly);
  if (kind == kEditCleanupOnly) {
    if (!cleanup) return false;
    op->SetCleanupParams(cleanup);
  } else if (kind == kEditEffectsOnly) {
    if (!effect) return false;
    op->SetEffectParams(effect);
  }
  return SubmitTask(photo, kEditEffectsOnly, op, notify_at_submit, false);
}

namespace {

// The photo's result is an edit of it, not the photo itself.
bool HasEditedResult(CMediaInfo *photo) {
  // Compares image identity, not pixels: ProcessTask stores the original image itself as the
  // result when there is nothing to do, so the same pointer means no edit.
  CZBAutoPtr<CImageData> shown, original;
  return photo->GetResultImage(&shown) && shown && !(photo->GetImage(&original) && original.get() == shown.get());
}

// Each edit's result is made while the one before is shown; the one before that has gone back to
// the kept buffers by then. After the photo's first edited result, a buffer for the second is
// kept ready (once the run is reported), so later edits of an open photo take their whole-image
// buffers from those the earlier ones left.
void KeepBufferForSecondResult(CMediaInfo *photo) {
  CZBAutoPtr<CImageData> shown;
  if (!photo->GetResultImage(&shown) || !shown) return;
  if (const ZBImageRecord *r = shown->GetImageRecord()) bigmem::EnsureKept(r->size);
}

}  // namespace

// Takes the newest waiting task, reports the older ones as superseded, runs the chosen one and
// posts its outcome. Without the makeup or clean-up processor it returns before touching the queue
// or the busy flag.
int32_t CEditProcessorMgr::RunNextTask() {
  if (!m_pMakeup || !m_pCleanup) return E_FAIL;
  if (m_statusSink) {
    // The window coordinator lives on the main thread.
    std::function<void(int32_t)> sink = m_statusSink;
    lumetta::platform::PerformOnMainThread([sink] { sink(0); });
  }
  // Set before the task leaves the queue. The other way round, there would be a moment with an
  // empty queue and no busy flag, and IsLastTaskRunning would miss the run.
  SetBusy(true);
  CZBAutoPtr<CPhotoEditTask> task;
  std::deque<CZBAutoPtr<CPhotoEditTask>> older;
  {
    CZBAutoLock hold(m_queueLock);
    if (!m_tasks.empty()) {
      // With A, B and C queued in that order, C runs and A and B land in `older`.
      task = m_tasks.back();
      m_tasks.pop_back();
      older.swap(m_tasks);
    }
  }
  ReportSuperseded(older);
  int32_t result = E_FAIL;
  if (task) {
    CMediaInfo *photo = task->GetPhoto();
    bool first_edit = false;
    if (!photo) {
      result = E_FAIL;
    } else if (photo->GetSelectedFaceCount() == 0 || photo->IsRemoved()) {
      // A photo with no selected face, or one that was removed, counts as a success: nothing is
      // processed and its images stay as they are.
      result = S_OK;
    } else {
      // Has to be asked before ProcessTask, which replaces the result that the answer depends on.
      first_edit = !HasEditedResult(photo);
      result = ProcessTask(task);
    }
    // Listeners told at submission hear again when the run failed.
    if (!task->IsNotifyAtSubmit() || result < 0 || !task->GetStatus().Clean()) PostEditDone(task, result >= 0);
    if (first_edit && result >= 0 && HasEditedResult(photo)) KeepBufferForSecondResult(photo);
  }
  SetBusy(false);
  return result;
}

namespace {

// Only bit 0 of each field counts, so 1 and 3 mean on while 0 and 2 mean off.
bool SofteningOn(const CleanupParams *c) { return c && (c->EnableCleanup & 1) && (c->ManualFaceCleanup.Enable & 1); }

int32_t SpotCount(const SpotParams *spots) { return spots ? spots->count : 0; }

// The operation's list begins with the photo's committed spots (the finished result holds them
// healed), so the result can be reused.
bool StartsWithCommitted(const SpotParams *op, const SpotParams &committed, int32_t n_committed) {
  // With 2 committed spots, a list of 3 passes if its first 2 match byte for byte in the same
  // order, and a list of 1 fails. With none committed, any non-null list passes.
  if (!op || op->count < n_committed) return false;
  return std::memcmp(op->spots, committed.spots, sizeof(SpotParams::Spot) * static_cast<size_t>(n_committed)) == 0;
}

}  // namespace

// A trip through YUV and back can shift colours slightly even where nothing was edited. This
// converts the original again, row by row, and wherever the YUV bytes equal the edited ones it
// copies the original's 24-bit pixels over the converted ones. On false, `converted` has not been
// touched.
bool KeepUnchangedPixels(const CImageData *original, const CYUVImageData *edited, CImageData *converted) {
  if (!original || !edited || !converted) return false;
  const ZBImageRecord *src = original->GetImageRecord();
  const ZBImageRecord *dst = converted->GetImageRecord();
  const RetouchImage &yuv = edited->GetYUVImage();
  if (!src || !src->data || !dst || !dst->data || !yuv.plane[0] || src->bits_per_pixel != 24 ||
      dst->bits_per_pixel != 24)
    return false;
  // The YUV data comes in pairs of pixels, so an odd last column is left out: a 101-pixel original
  // matches a converted image 100 wide.
  const int32_t w = yuv.width & ~1, h = yuv.height;
  if (w < 2 || h <= 0 || static_cast<int32_t>(src->width & ~1u) != w || static_cast<int32_t>(src->height) != h ||
      static_cast<int32_t>(dst->width) != w || static_cast<int32_t>(dst->height) != h)
    return false;
  // Each pitch follows its image's own width, since the original may be one pixel wider. The size
  // test, done in 64 bits, makes sure that the header and all rows fit both buffers before any row
  // is read.
  const int64_t src_pitch = DibPitch(src->width, 24), dst_pitch = DibPitch(dst->width, 24);
  if (kDibHeaderSize + src_pitch * h > src->size || kDibHeaderSize + dst_pitch * h > dst->size) return false;
  row_bands::ForRowBands(h, [&](int32_t first, int32_t end) {
    // One scratch row per band, at 2 bytes a pixel. Bands write separate rows of the output, so
    // they need no lock.
    std::vector<uint8_t> own(static_cast<size_t>(2 * w));
    for (int32_t y = first; y < end; ++y) {
      const uint8_t *from = src->data + kDibHeaderSize + y * src_pitch;
      const uint8_t *now = yuv.plane[0] + static_cast<int64_t>(y) * yuv.pitch[0];
      uint8_t *to = dst->data + kDibHeaderSize + y * dst_pitch;
      COffScreenHelper::ConvertImageRows(src->data + kDibHeaderSize, w, src_pitch, y, 1, own.data());
      // Shortcut for a row with no edit at all; the pair-by-pair test below is needed only for
      // rows that differ somewhere.
      if (std::memcmp(own.data(), now, own.size()) == 0) {
        std::memcpy(to, from, static_cast<size_t>(3 * w));
        continue;
      }
      // Two pixels share 4 YUV bytes and take 6 bytes in the 24-bit image, so they are kept or
      // replaced together. For x = 4, YUV bytes 8 to 11 are compared and image bytes 12 to 17
      // copied.
      for (int32_t x = 0; x < w; x += 2)
        if (std::memcmp(&own[2 * x], now + 2 * x, 4) == 0) std::memcpy(to + 3 * x, from + 3 * x, 6);
    }
  });
  return true;
}

namespace {

// The photo's image in YUV, converted on its first edit and kept with the photo for the next ones
// (the engines only read it). Null, or the step that failed.
const char *SourceYUV(CMediaInfo *photo, CYUVImageData **out) {
  if (photo->GetSourceYUV(out) && *out) return nullptr;
  CZBAutoPtr<CImageData> original;
  if (!photo->GetImage(&original) || !original) return "the photo's image";
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  if (!yuv->CreateFromImage(original)) return "conversion";
  photo->SetSourceYUV(original, yuv);
  // The caller's own reference; the local pointer gives up its one on return.
  yuv->AddRef();
  *out = yuv.get();
  return nullptr;
}

}  // namespace

// Runs one task and stores its outcome in the photo. Shortcuts come first (nothing to do, mask
// only, reuse of the finished result); otherwise the image goes through clean-up or its cached
// copy, makeup, conversion to a bitmap and spot removal.
int32_t CEditProcessorMgr::ProcessTask(CPhotoEditTask *t) {
  if (!m_pMakeup || !m_pCleanup || !t) return E_FAIL;
  // RunProcessorsToYUV and RunProcessors use the same processors, so the lock keeps two runs from
  // mixing their state, such as what LastFailures returns.
  std::lock_guard<std::mutex> chain(m_chainLock);
  CMediaInfo *p = t->GetPhoto();
  CEditOperation *op = t->GetOperation();
  const int32_t type = t->GetType();
  EditStatus status;
  // The photo keeps its previous result; the task says which step failed.
  auto fail = [&](const char *step) {
    status.failed_step = step;
    t->SetStatus(status);
    return E_FAIL;
  };
  // Clears what an earlier run of the same task may have left, so that a success does not carry an
  // old failure.
  t->SetStatus(status);
  if (!p) return fail("the photo");

  // Nothing to do: the unedited photo is the result.
  if (!op || (!SofteningOn(op->GetCleanupParams()) &&
              (!op->GetEffectParams() || !IsAnyEffectEnabled(op->GetEffectParams())) && SpotCount(op->GetSpotParams()) < 1)) {
    CZBAutoPtr<CImageData> original;
    p->GetImage(&original);
    p->SetResultImage(original);
    p->SetResultImageStatus(kImageStateLoaded);
    // Spot-removal runs deliver into the de-spot image, so it too has to show the unedited photo.
    if (type == kEditSpotRemoval && original) {
      p->SetDeSpotImage(original);
      p->SetDeSpotStatus(kImageStateLoaded);
    }
    return S_OK;
  }

  // Ends here with the mask alone: neither the result image nor the cached clean-up is changed.
  if (type == kEditComputeSkinMask) {
    CZBAutoPtr<CYUVImageData> yuv;
    if (const char *step = SourceYUV(p, &yuv)) return fail(step);
    return m_pCleanup->ComputeSkinMask(p, yuv, op) < 0 ? fail("the skin mask") : S_OK;
  }

  if (type == kEditSpotRemoval) {
    CZBAutoPtr<CImageData> result;
    if (p->GetResultImageStatus() == kImageStateLoaded && p->GetResultImage(&result) && result) {
      SpotParams committed{};
      const int32_t n_photo = p->GetSpotParams(&committed) ? committed.count : 0;
      const int32_t n_op = SpotCount(op->GetSpotParams());
      // After Revert or an undo below the committed count the result holds other spots than
      // the operation: render it all again.
      if (!(n_photo >= 1 && n_op < 1) && StartsWithCommitted(op->GetSpotParams(), committed, n_photo)) {
        CZBAutoPtr<CImageData> output;
        // The prefix test has passed, so the list is at least as long as the committed one; not
        // longer means the same spots, and the result already shows them. With 2 committed and 3
        // in the operation, spot removal starts from the finished result instead of rendering
        // everything again.
        if (n_op <= n_photo) {
          output = result.get();
        } else {
          if (!m_pDeSpot || m_pDeSpot->ProcessImage(p, result, op, &output, n_photo >= 1) < 0 || !output)
            return fail("spot removal");
        }
        p->SetDeSpotImage(output);
        p->SetDeSpotStatus(kImageStateLoaded);
        return S_OK;
      }
    }
  }

  // The clean-up stage, cached per photo with the record that made it.
  CZBAutoPtr<CYUVImageData> cached;
  bool need_cleanup = true;
  if (p->GetYUVImageStatus() == kImageStateLoaded) {
    CleanupParams saved{};
    CZBAutoPtr<CYUVImageData> kept;
    if (p->GetYUVImage(&kept, &saved) && kept) {
      const CleanupParams *mine = op->GetCleanupParams();
      // An operation without a clean-up record can use the cached image only if that was made with
      // softening off. A forced clean-up ignores the cache even when the records match.
      const bool reusable = mine ? !IsCleanupParamsChanged(mine, &saved) : !SofteningOn(&saved);
      if (reusable && !t->IsForceCleanup()) {
        cached = kept.get();
        need_cleanup = false;
      } else {
        p->ClearYUVImage();
        p->SetYUVImageStatus(kImageStateNone);
      }
    }
  }
  CZBAutoPtr<CImageData> original;
  if (!p->GetImage(&original) || !original) return fail("the photo's image");
  if (need_cleanup) {
    CZBAutoPtr<CYUVImageData> yuv;
    if (const char *step = SourceYUV(p, &yuv)) return fail(step);
    const int32_t rc = m_pCleanup->ProcessImage(p, yuv, op, &cached);
    // Stands in for a missing record. Its enable bits are 0, so a later operation without clean-up
    // parameters finds the cached image reusable.
    const CleanupParams zero{};
    p->SetYUVImage(cached, op->GetCleanupParams() ? op->GetCleanupParams() : &zero);
    p->SetYUVImageStatus(kImageStateLoaded);
    if (rc < 0) return fail("clean-up");
  }
  if (!cached) return fail("clean-up");

  // With the cached clean-up used, the clean-up's ProcessImage did not run here, so a mask the
  // photo still lacks is computed separately. The default record replaces the operation's own for
  // the rest of the run.
  if (type == kEditSkinMask && !need_cleanup && p->GetSkinMaskState() == kImageStateNone) {
    const CleanupParams c = DefaultMaskCleanup();
    op->SetCleanupParams(&c);
    if (m_pCleanup->ComputeSkinMask(p, cached, op) < 0) return fail("the skin mask");
  }

  CZBAutoPtr<CYUVImageData> made_up;
  const int32_t made = m_pMakeup->ProcessImage(p, cached, op, &made_up);
  // Read while m_chainLock is still held, before another run can change it, and stored even if the
  // makeup failed, so the task reports both the failures and the step.
  status.failures = m_pMakeup->LastFailures();
  t->SetStatus(status);
  if (made < 0 || !made_up) return fail("makeup");
  CZBAutoPtr<CImageData> converted;
  CZBAutoPtr<CYUVImageData> source;
  // SourceYUV returns null on success, hence the negation.
  const bool kept_unchanged = !SourceYUV(p, &source) && ToResultImage(source, made_up, &converted) && converted;
  if (!kept_unchanged) {
    if (!ToBottomUpDib(made_up, &converted) || !converted) return fail("conversion");
    // The return value is not needed: if the images do not match, the plain conversion stands.
    KeepUnchangedPixels(original, made_up, converted);
  }
  const bool has_spots = SpotCount(op->GetSpotParams()) > 0;
  const bool to_spot_image = type == kEditSpotRemoval || (type == kEditSkinMask && has_spots);
  // The result stands for the photo rendered with its committed spots; it is left alone when
  // the photo has some, so that a later run can still reuse it.
  SpotParams own_spots{};
  if (to_spot_image && !(p->GetSpotParams(&own_spots) && own_spots.count >= 1)) {
    p->SetResultImage(converted);
    p->SetResultImageStatus(kImageStateLoaded);
  }
  // The image before spot removal, which is also the final one when the operation has no spots.
  CZBAutoPtr<CImageData> final_image = converted.get();
  if (has_spots) {
    CZBAutoPtr<CImageData> despotted;
    if (!m_pDeSpot || m_pDeSpot->ProcessImage(p, converted, op, &despotted, false) < 0 || !despotted)
      return fail("spot removal");
    final_image = despotted.get();
  }
  // A skin-mask edit goes to the de-spot image only when it carries spots; without them it updates
  // the result like an ordinary edit.
  if (to_spot_image) {
    p->SetDeSpotImage(final_image);
    p->SetDeSpotStatus(kImageStateLoaded);
  } else {
    p->SetResultImage(final_image);
    p->SetResultImageStatus(kImageStateLoaded);
  }
  return S_OK;
}

namespace {

using ChainClock = std::chrono::steady_clock;

// Each call stores the milliseconds since the one before (or since it was made).
class Lap {
 public:
  // Laps follow each other without gaps, so the stages add up to the whole time. The steady clock
  // keeps a change of system time out of them.
  void operator()(double *sink) {
    const ChainClock::time_point now = ChainClock::now();
    *sink = std::chrono::duration<double, std::milli>(now - m_last).count();
    m_last = now;
  }

 private:
  ChainClock::time_point m_last = ChainClock::now();
};

}  // namespace

// Runs clean-up and makeup on a given source without a task, and without reading or filling the
// clean-up cache that ProcessTask keeps in the photo. On success *edited carries a reference for
// the caller; on failure it is left unset.
int32_t CEditProcessorMgr::RunProcessorsToYUV(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                              CYUVImageData **edited, EditChainTimes *times, EditStatus *status) {
  EditStatus spare;
  EditStatus &st = status ? *status : spare;
  st = EditStatus{};
  if (!m_pMakeup || !m_pCleanup || !photo || !source || !op || !edited) {
    st.failed_step = "the edit's arguments";
    return E_FAIL;
  }
  EditChainTimes spent;
  // Started before the lock is taken, so time spent waiting for another run counts as clean-up.
  Lap lap;
  std::lock_guard<std::mutex> chain(m_chainLock);
  CZBAutoPtr<CYUVImageData> cleaned;
  const int32_t rc = m_pCleanup->ProcessImage(photo, source, op, &cleaned);
  lap(&spent.cleanup);
  // Written after each stage, so a caller whose run fails still sees the time spent up to then.
  if (times) *times = spent;
  if (rc < 0 || !cleaned) st.failed_step = "clean-up";
  if (rc < 0) return rc;
  if (!cleaned) return E_FAIL;
  CZBAutoPtr<CYUVImageData> made_up;
  // The clean-up's image is this run's alone: the makeup works on it in place.
  const int32_t made = m_pMakeup->ProcessHandedOver(photo, cleaned, op, &made_up);
  lap(&spent.makeup);
  if (times) *times = spent;
  st.failures = m_pMakeup->LastFailures();
  if (made < 0 || !made_up) {
    st.failed_step = "makeup";
    return E_FAIL;
  }
  made_up->AddRef();
  *edited = made_up;
  return S_OK;
}

int32_t CEditProcessorMgr::RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                         CImageData **out, EditChainTimes *times, EditStatus *status) {
  EditStatus spare;
  EditStatus &st = status ? *status : spare;
  if (!out) {
    st = EditStatus{};
    st.failed_step = "the edit's arguments";
    return E_FAIL;
  }
  EditChainTimes spent;
  CZBAutoPtr<CYUVImageData> made_up;
  // This call takes and releases m_chainLock itself. The mutex is not recursive, so it must not be
  // held here; conversion then runs unlocked, and the lock is taken again only for spot removal.
  const int32_t rc = RunProcessorsToYUV(photo, source, op, &made_up, &spent, &st);
  if (times) *times = spent;
  if (rc < 0) return rc;
  Lap lap;
  // The unchanged pixels are those of the image the source was converted from (the photo's own
  // when the caller made it from a loaded file), else of the photo's image.
  CZBAutoPtr<CImageData> image;
  bool converted = ToResultImage(source, made_up, &image) && image;
  if (!converted) {
    converted = ToBottomUpDib(made_up, &image) && image;
    CZBAutoPtr<CImageData> original;
    if (converted && photo->GetImage(&original) && original) KeepUnchangedPixels(original, made_up, image);
  }
  // Lets go of the YUV image before spot removal, which works on the bitmap, so this function does
  // not hold both longer than needed.
  made_up = nullptr;
  lap(&spent.convert);
  if (times) *times = spent;
  if (!converted) {
    st.failed_step = "conversion";
    return E_FAIL;
  }
  if (SpotCount(op->GetSpotParams()) > 0) {
    std::lock_guard<std::mutex> chain(m_chainLock);
    CZBAutoPtr<CImageData> despotted;
    const bool ok = m_pDeSpot && m_pDeSpot->ProcessImage(photo, image, op, &despotted, false) >= 0 && despotted;
    lap(&spent.despot);
    if (times) *times = spent;
    if (!ok) {
      st.failed_step = "spot removal";
      return E_FAIL;
    }
    image = despotted.get();
  }
  // The reference handed to the caller, since the local pointer releases its own on return.
  image->AddRef();
  *out = image;
  return S_OK;
}

// Refuses a photo without at least one face, before any conversion work is done.
bool CEditProcessorMgr::ConvertToTopDownImage(CMediaInfo *photo, CYUVImageData *yuv, CImageData **out) {
  if (!photo || !yuv || !out) return false;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces || faces->GetFaceCount() <= 0) return false;
  // ToBottomUpDib keeps the YUV image's row order, which is the top-down order of the photo.
  return ToBottomUpDib(yuv, out);
}
