// The face detector's queues, worker loop, listeners and per-photo analysis.
#include "face_detector.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "face_analysis.h"
#include "face_data.h"
#include "image_file.h"
#include "image_transform.h"
#include "pixel_format.h"
#include "platform_utils.h"
#include "row_bands.h"
#include "thread_event.h"

namespace fa = face_analysis;

// The info is copied into a block the parameter owns, so the caller's object may change or go out
// of scope while the event waits for delivery.
std::shared_ptr<FaceDetetorNotifyParam> FaceDetetorNotifyParam::initParam(uint32_t event_id,
                                                                          const tagDETECT_NOTIFY_INFO &info) {
  auto param = std::make_shared<FaceDetetorNotifyParam>(event_id);
  param->m_pNotifyInfo = std::make_unique<tagDETECT_NOTIFY_INFO>(info);
  return param;
}

// ---- callback ----

int32_t CFaceDetetorThreadCallBack::OnThreadRun(CCommonThreadParam *param) {
  auto *command = dynamic_cast<FaceDetetorThreadParam *>(param);
  // The cast gives null for a null parameter and for one of another type, so both end here with
  // E_FAIL.
  if (!m_pDetector || !command) return static_cast<int32_t>(E_FAIL);
  // One field carries either a queue number (0 or 1) or the prepare command, so the command has to
  // be told apart before RunQueue treats the value as a queue.
  if (command->m_nFreeIndex == kFaceDetectPrepare) {
    m_pDetector->PrepareThisThread();
    return 0;
  }
  return m_pDetector->RunQueue(command->m_nFreeIndex);
}

// Passes the end of a photo's analysis on to the listeners. Starts have their own entry,
// OnDetectStart; DeliverToFaceDetector picks between the two by route, and each checks the event
// id again.
void CFaceDetetorThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t,
                                               Vistrama3::IZBEventParam *payload) {
  if (event_id != kFaceDetectFinished || !m_pDetector) return;
  if (const auto *info = Vistrama3::GetEventValue<tagDETECT_NOTIFY_INFO>(payload))
    m_pDetector->NotifyListeners(event_id, info->szFilePath);
}

void CFaceDetetorThreadCallBack::OnDetectStart(uint32_t event_id, uint32_t, uint32_t,
                                               Vistrama3::IZBEventParam *payload) {
  if (event_id != kFaceDetectStarted || !m_pDetector) return;
  if (const auto *info = Vistrama3::GetEventValue<tagDETECT_NOTIFY_INFO>(payload))
    m_pDetector->NotifyListeners(event_id, info->szFilePath);
}

// ---- detector ----

CFaceDetetor::CFaceDetetor(IFaceDetectorOwner *owner) : m_pOwner(owner) {}

// The thread goes before the callback because it was built with the callback's raw pointer. The
// configuration is freed last, since an alignment still running may be reading it.
CFaceDetetor::~CFaceDetetor() {
  // A worker still running would call back into this object.
  SetStopFlag(true);
  m_pThread.reset();
  m_pCallBack.reset();
  std::free(m_pConfig);
}

namespace {
// Init and Uninit both walk this list, so an event added here is subscribed and unsubscribed
// alike.
constexpr uint32_t kSubscribedEvents[] = {kMediaEventCurrentChanged, kMediaEventRemoved, kMediaEventImportEnded};
}

// May be called again: only what is missing is made. If the photo set was absent the first time, a
// later call still subscribes, and m_bSubscribed keeps a repeated call from subscribing twice. The
// return value is 1 in either case.
int32_t CFaceDetetor::Init() {
  if (!m_pCallBack) m_pCallBack = std::make_unique<CFaceDetetorThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CFaceDetetorThread>(m_pCallBack.get());
  CMediaSetSingleGroup *set = GetPhotoSet();
  if (set && !m_bSubscribed) {
    for (uint32_t event : kSubscribedEvents) {
      tagMEDIASET_LISTENER record =
          MakeMediaSetListener(this, &CFaceDetetor::OnPhotoSetEvent, event, kFaceDetectListenerSource);
      set->Advise(&record);
    }
    m_bSubscribed = true;
  }
  return 1;
}

void CFaceDetetor::Uninit() {
  // First the stop flag, so that a running analysis ends at its next stop check.
  SetStopFlag(true);
  // This also sets the active queue to -1, so a worker between two photos leaves its loop instead
  // of taking the next one.
  ClearQueues();
  if (CMediaSetSingleGroup *set = GetPhotoSet(); set && m_bSubscribed) {
    for (uint32_t event : kSubscribedEvents) {
      // Built from the same object, method, event and source as the record that Init passed to
      // Advise; a change to one has to be made in both.
      tagMEDIASET_LISTENER record =
          MakeMediaSetListener(this, &CFaceDetetor::OnPhotoSetEvent, event, kFaceDetectListenerSource);
      set->Unadvise(&record);
    }
  }
  m_bSubscribed = false;
  // Gives back the reference that AddListener took for each stored record.
  for (tagFACEDETECT_LISTENER &l : m_Listeners) l.pListener->Release();
  m_Listeners.clear();
  // Waits for a running photo, which ends at its next stop check, before the callback goes.
  if (m_pThread) m_pThread->Stop(true);
  m_pThread.reset();
  m_pCallBack.reset();
}

void CFaceDetetor::OnPhotoSetEvent(uint32_t event, int32_t a, int32_t, Vistrama3::IZBEventParam *, uint32_t,
                                   uint8_t *) {
  HandlePhotoSetEvent(event, a);
}

// A change of current photo brings the new index in the event itself. After a removal or the end
// of an import the positions may have shifted, so the index is read from the set again.
HRESULT CFaceDetetor::HandlePhotoSetEvent(uint32_t event, int32_t a) {
  CMediaSetSingleGroup *set = GetPhotoSet();
  if (!set) return E_FAIL;
  if (event == kMediaEventCurrentChanged) {
    QueuePhotos(a, a);
  } else if (event == kMediaEventRemoved || event == kMediaEventImportEnded) {
    const int32_t current = set->GetCurrentIndex();
    QueuePhotos(current, current);
  }
  return S_OK;
}

// Fills a free queue in order of need: first to current, then the photos after, then those before.
// With 10 photos and first = current = 4 the ranges are 4..4, 5..9 and 0..3. With -1 for both, the
// first and last ranges are empty and the middle one covers 0..9.
void CFaceDetetor::QueuePhotos(int32_t first, int32_t current) {
  CMediaSetSingleGroup *set = GetPhotoSet();
  if (!set) return;
  const int32_t n = set->GetCount();
  if (n <= 0) return;
  int32_t q = -1;
  for (int32_t i = 0; i < 2; ++i) {
    CZBAutoLock lock(m_BusyLock[i]);
    // Test and claim happen under one lock, so two callers cannot both take the same queue.
    if (m_nBusy[i] == 0) {
      m_nBusy[i] = 1;
      q = i;
      break;
    }
  }
  // Both queues are in use: this request is dropped and the present work goes on.
  if (q < 0) return;
  bool filled;
  {
    CZBAutoLock lock(m_QueueLock[q]);
    MediaInfoQueue &queue = m_Queue[q];
    queue.clear();
    // The bounds are clamped to the set, so an index outside it shortens or empties the range.
    const int32_t lo = std::max(first, 0), hi = std::min(current, n - 1);
    if (lo <= hi) set->CollectDetectionJobs(lo, hi, &queue);
    if (current + 1 <= std::min(current + n, n - 1)) set->CollectDetectionJobs(current + 1, n - 1, &queue);
    if (first > 0) set->CollectDetectionJobs(std::max(first - n, 0), first - 1, &queue);
    filled = !queue.empty();
  }
  // The claim covers the filling only; RunQueue sets the flag again for as long as it works
  // through the queue.
  SetBusyFlag(q, 0);
  // With nothing to analyse, the active queue and the stop flag stay as they were, so work on the
  // other queue is not disturbed.
  if (!filled || !m_pThread) return;
  // This is what retires the older queue: a worker on queue 0 sees 1 here before its next photo
  // and leaves. The photo it is on is finished first, because DetectPhoto looks at the stop flag
  // and not at the active queue.
  SetActiveQueue(q);
  // An earlier StopAndClear may have left the flag set, and RunQueue would then leave before its
  // first photo.
  SetStopFlag(false);
  m_pThread->Stop(false);
  m_pThread->Start(std::make_shared<FaceDetetorThreadParam>(kFaceDetectCommand, q));
}

// The active queue goes to -1 first, a value no queue has, so a worker does not go on to another
// photo while the queues are being emptied.
void CFaceDetetor::ClearQueues() {
  SetActiveQueue(-1);
  for (int32_t i = 0; i < 2; ++i) {
    CZBAutoLock lock(m_QueueLock[i]);
    m_Queue[i].clear();
  }
}

// The stop flag stays set afterwards, until QueuePhotos or DetectPhotoNow clears it.
void CFaceDetetor::StopAndClear() {
  SetStopFlag(true);
  ClearQueues();
}

// Analyses on the calling thread, outside the queues. The flag is cleared first because
// DetectPhoto returns E_FAIL at once while it is set; the flag is shared, so this also lifts a
// stop meant for the worker.
HRESULT CFaceDetetor::DetectPhotoNow(CMediaInfo *photo) {
  SetStopFlag(false);
  return DetectPhoto(photo);
}

// Makes the detector with the same two settings that the later detection calls pass, and reads the
// alignment configuration now, so the first photo does not pay for either. The detector belongs to
// the thread, so this has to run on the one that will analyse.
void CFaceDetetor::PrepareThisThread() {
  fa::PrepareDetector(2, fa::kMaxFaces);
  GetAlignmentConfig(nullptr);
}

// Sent through the worker instead of called directly, since the preparation counts for the thread
// it runs on.
void CFaceDetetor::PrepareAhead() {
  if (m_pThread) m_pThread->Start(std::make_shared<FaceDetetorThreadParam>(kFaceDetectCommand, kFaceDetectPrepare));
}

// Works through one queue until it is empty, a stop is asked for or another queue becomes active.
// Returns the result of the last photo analysed, or E_FAIL if there was none.
int32_t CFaceDetetor::RunQueue(int32_t q) {
  if (q < 0 || q > 1) return static_cast<int32_t>(E_FAIL);
  // A start command may arrive after a newer one has switched queues; it then does nothing.
  if (!GetPhotoSet() || GetActiveQueue() != q) return static_cast<int32_t>(E_FAIL);
  SetBusyFlag(q, 1);
  int32_t result = static_cast<int32_t>(E_FAIL);
  // The queue's lock is held to take each photo, not across its analysis, so the main thread
  // never waits for an analysis to empty a queue. The busy flag keeps refills out of this queue.
  for (;;) {
    if (GetStopFlag() || GetActiveQueue() != q) break;
    CZBAutoPtr<CMediaInfo> photo;
    {
      CZBAutoLock lock(m_QueueLock[q]);
      if (m_Queue[q].empty()) break;
      photo = m_Queue[q].front();
      m_Queue[q].pop_front();
    }
    if (photo->IsRemoved()) continue;
    const int32_t state = photo->GetDetectStatus();
    // The state may have changed since the photo was queued, for example through the other queue,
    // so it is read again here to avoid a second analysis.
    if (state == kDetectStateAnalysing || state == kDetectStateFacesReady) continue;
    photo->SetDetectStatus(kDetectStateAnalysing);
    const std::optional<std::string> path = photo->GetPath();
    if (!path || path->empty()) {
      // Left in state 1 it would never be queued again.
      photo->SetDetectStatus(kDetectStateNoFace);
      continue;
    }
    tagDETECT_NOTIFY_INFO info;
    info.szFilePath = *path;
    // Each started event is matched by a finished one below, even when DetectPhoto fails, so
    // listeners can pair them.
    PostThreadDidFinished(FaceDetetorNotifyParam::initParam(kFaceDetectStarted, info));
    result = static_cast<int32_t>(DetectPhoto(photo));
    PostThreadDidFinished(FaceDetetorNotifyParam::initParam(kFaceDetectFinished, info));
  }
  {
    // Drops what is left after a stop or a switch of queue. It must come before the busy flag is
    // cleared: from then on QueuePhotos may refill this queue, and a later clear would throw the
    // new photos away.
    CZBAutoLock lock(m_QueueLock[q]);
    m_Queue[q].clear();
  }
  SetBusyFlag(q, 0);
  return result;
}

HRESULT CFaceDetetor::AddListener(const tagFACEDETECT_LISTENER *record) {
  if (!record) return E_FAIL;
  // A record without a listener or a method is accepted and ignored, so no later code has to test
  // these pointers.
  if (!record->pListener || !record->pMethod) return S_OK;
  // Adding the same record twice keeps one entry and one reference, so one RemoveListener is
  // enough to undo both.
  if (std::find(m_Listeners.begin(), m_Listeners.end(), *record) != m_Listeners.end()) return S_OK;
  record->pListener->AddRef();
  m_Listeners.push_back(*record);
  return S_OK;
}

HRESULT CFaceDetetor::RemoveListener(const tagFACEDETECT_LISTENER *record) {
  if (!record) return E_FAIL;
  auto it = std::find(m_Listeners.begin(), m_Listeners.end(), *record);
  if (it == m_Listeners.end()) return E_FAIL;
  // The pointer is kept because erasing makes the iterator invalid. The release comes last, when
  // the list is consistent again, since it may destroy the listener.
  IUnknown *listener = it->pListener;
  m_Listeners.erase(it);
  listener->Release();
  return S_OK;
}

void CFaceDetetor::NotifyListeners(uint32_t event, const std::string &path) {
  // A copy, each listener held, so that a listener may add or remove listeners.
  std::vector<tagFACEDETECT_LISTENER> copy = m_Listeners;
  // The references are all taken before the first call: a listener that removes another one could
  // otherwise free an object still waiting in the copy. A listener removed this way is still
  // called in this round.
  for (tagFACEDETECT_LISTENER &l : copy) l.pListener->AddRef();
  for (tagFACEDETECT_LISTENER &l : copy)
    if (l.dwEvent == event) (l.pListener->*l.pMethod)(event, path);
  for (tagFACEDETECT_LISTENER &l : copy) l.pListener->Release();
}

// The flag is set on one thread and polled on others, so reads and writes both go through its
// lock.
bool CFaceDetetor::GetStopFlag() {
  CZBAutoLock lock(m_StopLock);
  return m_bStop;
}
void CFaceDetetor::SetStopFlag(bool stop) {
  CZBAutoLock lock(m_StopLock);
  m_bStop = stop;
}
// A queue number out of range reads as not busy, and SetBusyFlag ignores it.
int32_t CFaceDetetor::GetBusyFlag(int32_t queue) {
  if (queue < 0 || queue > 1) return 0;
  CZBAutoLock lock(m_BusyLock[queue]);
  return m_nBusy[queue];
}
void CFaceDetetor::SetBusyFlag(int32_t queue, int32_t busy) {
  if (queue < 0 || queue > 1) return;
  CZBAutoLock lock(m_BusyLock[queue]);
  m_nBusy[queue] = busy;
}
int32_t CFaceDetetor::GetActiveQueue() {
  CZBAutoLock lock(m_ActiveLock);
  return m_nActive;
}
void CFaceDetetor::SetActiveQueue(int32_t queue) {
  CZBAutoLock lock(m_ActiveLock);
  m_nActive = queue;
}

size_t CFaceDetetor::QueueSizeForTesting(int32_t queue) {
  if (queue < 0 || queue > 1) return 0;
  CZBAutoLock lock(m_QueueLock[queue]);
  return m_Queue[queue].size();
}

// The first caller reads the file and others arriving meanwhile wait, which matters because faces
// are aligned on two threads. A failed read is remembered as null with size 0 and not tried again,
// and a path set after the first call has no effect. The buffer belongs to the detector and lives
// until its destructor.
const uint8_t *CFaceDetetor::GetAlignmentConfig(size_t *bytes) {
  std::call_once(m_ConfigOnce, [this] {
    const std::string path = m_strConfigPath.empty() ? GetResourceFilePath("", "config.dat") : m_strConfigPath;
    size_t size = 0;
    m_pConfig = path.empty() ? nullptr : ReadWholeFile(path.c_str(), &size);
    m_nConfigBytes = m_pConfig ? size : 0;
  });
  if (bytes) *bytes = m_nConfigBytes;
  return m_pConfig;
}

// The rectangle is left, top, right, bottom in the coordinates of the YUYV buffer, which may be
// just a part of the photo. Callers take 0 as success.
int32_t CFaceDetetor::AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const int32_t rect[4],
                                FeaturePoints95 *points, int32_t *smile) {
  size_t bytes = 0;
  const uint8_t *config = GetAlignmentConfig(&bytes);
  const fa::FaceRect r{rect[0], rect[1], rect[2], rect[3]};
  return fa::AlignFace(width, height, yuyv, &r, config, bytes, points, smile);
}

// Two separate reasons to stop: this photo has left the set, or the detector as a whole was told
// to stop. Long steps ask through this function.
bool CFaceDetetor::ShouldStop(CMediaInfo *photo) { return photo->IsRemoved() || GetStopFlag(); }

// ---- per-photo analysis ----

namespace {

constexpr std::chrono::seconds kLoaderWait{30};
// How long a current photo whose full image is still to be loaded is given to begin loading.
constexpr std::chrono::seconds kLoaderStartWait{2};

bool IsJpegExtension(const std::string &extension) {
  std::string lower = extension;
  // The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "jpg" || lower == "jpeg";
}

// The photo's working image and its scale factor; none when it cannot be decoded.
// While the viewer's loader decodes the photo (at most kLoaderWait, and not once the analysis is
// to stop), its image is waited for: the analysis then takes that decode instead of a second one.
// So is the current photo's while the loader has yet to begin it (it was queued with the same
// change of photo as this analysis), for at most kLoaderStartWait.
void WaitWhileLoading(CMediaInfo *photo, const std::function<bool()> &is_current, const std::function<bool()> &stop) {
  const auto now = std::chrono::steady_clock::now();
  // Both limits count from the call. A load that begins after 1.5 seconds is waited for until
  // second 30, not 31.5; one that has not begun by second 2 is given up.
  const auto until = now + kLoaderWait, start_until = now + kLoaderStartWait;
  for (;;) {
    const auto at = std::chrono::steady_clock::now();
    if (stop() || at >= until) return;
    const int32_t state = photo->GetImageStatus();
    // is_current stands last because it has to look into the photo set; it is asked only while no
    // load has begun and the short limit still runs.
    const bool to_begin = state == kImageStateNone && at < start_until && is_current();
    if (state != kImageStateLoading && !to_begin) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Prefers the image already loaded, whatever its size, at factor 1. Otherwise the file is decoded,
// in full below large_side squared pixels and at half size from there on. With a large_side of
// 4000, a 4000 x 3000 photo (12 million against 16 million) stays full and a 6000 x 4000 one (24
// million) is halved.
CZBAutoPtr<CImageData> WorkingImage(CMediaInfo *photo, const std::string &path, int32_t large_side,
                                    int32_t *factor, const std::function<bool()> &is_current,
                                    const std::function<bool()> &stop) {
  CZBAutoPtr<CImageData> image;
  *factor = 1;
  WaitWhileLoading(photo, is_current, stop);
  if (photo->GetImageStatus() == kImageStateLoaded && photo->GetImage(&image)) return image;
  image = nullptr;
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  int32_t w = info.frameWidth, h = info.frameHeight;
  // If the size cannot be found it becomes 0 x 0, which counts as small, so the full decode below
  // decides whether the file is usable.
  if (w == 0 && !GetImageSizeByPath(path.c_str(), &w, &h)) w = h = 0;
  // Counted in 64 bits: 50000 x 50000 is 2.5 billion, more than an int32_t can hold.
  const int64_t pixels = int64_t(w) * int64_t(h);
  if (pixels < int64_t(large_side) * int64_t(large_side)) {
    if (LoadImageFile(path.c_str(), &image, 24) != S_OK) return {};
    return image;
  }
  *factor = 2;
  // A JPEG is asked for at the reduced scale directly, the 2 matching *factor. Other formats are
  // loaded in full and then resized.
  if (IsJpegExtension(GetPathExtension(path.c_str()))) {
    if (LoadRawImageFile(path.c_str(), 2, nullptr, &image, 24) != S_OK) return {};
    return image;
  }
  CZBAutoPtr<CImageData> full;
  if (LoadImageFile(path.c_str(), &full, 24) != S_OK) return {};
  ZBImageSize size{};
  if (full->GetSize(&size) != S_OK) return {};
  CZBAutoPtr<CImageData> half;
  // Halves are rounded up, so a side of 1 does not become 0 and 4001 becomes 2001.
  if (!ResizeImageData(full, &half, ZBImageSize{(size.width + 1) / 2, (size.height + 1) / 2}, 24)) return {};
  return half;
}

const uint8_t *Pixels(CImageData *image) { return image->GetData() + kDibHeaderSize; }

}  // namespace

// Gets the working image, finds and aligns the faces, cuts their thumbnails and stores them.
// Returns S_OK only if at least one face was stored on a photo that is still in the set.
// Rectangles are found in the working image and multiplied by f for everything that is stored.
HRESULT CFaceDetetor::DetectPhoto(CMediaInfo *photo_in) {
  if (!photo_in) return E_FAIL;
  // Holds the photo for the whole analysis, since the set may let go of it meanwhile.
  CZBAutoPtr<CMediaInfo> photo = photo_in;
  const std::optional<std::string> path = photo->GetPath();
  if (ShouldStop(photo) || !path || path->empty()) return E_FAIL;

  int32_t f = 1;
  // Asked again on each poll of the wait, because the viewer may move to another photo while it
  // lasts.
  const auto is_current = [&] {
    CMediaSetSingleGroup *set = GetPhotoSet();
    CZBAutoPtr<CMediaInfo> current;
    return set && set->GetCurrentMediaInfo(&current) >= 0 && current.get() == photo.get();
  };
  CZBAutoPtr<CImageData> working =
      WorkingImage(photo, *path, m_nLargeSide, &f, is_current, [&] { return ShouldStop(photo); });
  ZBImageSize size{};
  // All later pixel arithmetic assumes three bytes per pixel, so other depths end here.
  if (!working || working->GetSize(&size) != S_OK || !working->GetImageRecord() ||
      working->GetImageRecord()->bits_per_pixel != 24) {
    // The file could not be decoded: the view tells that apart from a photo without a face.
    if (!working && photo->GetImageStatus() != kImageStateLoaded) photo->SetImageStatus(kImageStateFailed);
    photo->SetDetectStatus(kDetectStateNoFace);
    return E_FAIL;
  }
  // YUYV keeps two pixels in four bytes, so the width has to be even: 1001 becomes 1000, and the
  // last column is left out.
  const int32_t w = int32_t(size.width) & ~1, h = int32_t(size.height) & ~1;
  // Taken from the unrounded width, as the rows lie in memory. A row of 1001 pixels has 3003
  // bytes, padded to 3004; the pitch of 1000 pixels would be 3000 and shift each row against the
  // one before.
  const int32_t pitch = int32_t(DibPitch(size.width, 24));
  if (ShouldStop(photo)) return E_FAIL;

  FoundFaces found;
  // Faces found ahead fit only a full-size image analysed with the default configuration, which is
  // how AnalyseAhead works. Otherwise, or if none are there for this image, they are found here.
  if (!(f == 1 && m_strConfigPath.empty() && TakeFacesAhead(working, &found, [&] { return ShouldStop(photo); })))
    found = FindFaces(working, w, h, pitch, f, [&] { return ShouldStop(photo); });
  if (!found.ran || found.count == 0) {
    photo->SetDetectStatus(kDetectStateNoFace);
    return E_FAIL;
  }
  const int32_t count = found.count;
  const fa::FaceRect *rects = found.rects;
  const int32_t *rolls = found.rolls, *codes = found.codes;
  const std::vector<AlignedFace> &aligned = found.aligned;

  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(path->c_str(), 0);

  // From working-image to photo coordinates: with f = 2, a left edge of 150 becomes 300.
  const auto full_rect = [&](int32_t i) {
    return ZBRect{rects[i].left * f, rects[i].top * f, rects[i].right * f, rects[i].bottom * f};
  };
  // An imported photo's thumbnails are stored with its faces in one commit. At full size they
  // are cut on both threads (the row-band helper's and this one) once the faces are aligned; a
  // half-size working image would have each thumbnail decode the photo again: those stay one
  // after another below.
  const bool one_commit = photo->GetOwner() == kOwnerImported;
  std::vector<FaceThumb> cut(static_cast<size_t>(count));
  // char and not bool, because vector<bool> packs its elements into shared bytes, and two threads
  // setting neighbouring elements would then race. Both vectors have their full size before the
  // threads start, so each item writes its own element.
  std::vector<char> was_cut(static_cast<size_t>(count), 0);
  if (one_commit && f == 1 && !m_bAlignOnOneThread) {
    row_bands::ForEachItem(
        count,
        [&](int32_t i) {
          const AlignedFace::Outcome outcome = aligned[size_t(i)].outcome;
          if (outcome != AlignedFace::kFound || ShouldStop(photo)) return;
          // A failed cut leaves 0 here, and the loop below tries that face once more on this
          // thread.
          was_cut[size_t(i)] = CropFaceThumb(photo, working, full_rect(i), true, &cut[size_t(i)]);
        });
  }

  // The faces in detection order, up to the first not aligned or whose crop failed.
  std::vector<FaceThumb> thumbs;
  // Runs parallel to thumbs: an entry is added to both or to neither, so index k means the same
  // face in each.
  std::vector<std::string> thumb_keys;
  for (int32_t i = 0; i < count; ++i) {
    const ZBRect R = full_rect(i);
    const AlignedFace &face_points = aligned[size_t(i)];
    // A face not run or marked last ends the list, while a skipped one only leaves a gap. Outcomes
    // found, skipped, found, last, found therefore give faces 0 and 2.
    if (face_points.outcome == AlignedFace::kNotRun || face_points.outcome == AlignedFace::kLast) break;
    if (face_points.outcome == AlignedFace::kSkipped) continue;
    const FeaturePoints95 &points = face_points.points;
    const int32_t smile = face_points.smile;
    CFaceFeaturePointsParam record;
    record.left = R.left;
    record.top = R.top;
    record.right = R.right;
    record.bottom = R.bottom;
    record.flag = 0;
    record.featurePoints = points;
    // Takes no arguments, so the fields it works from have to be filled in before the call.
    record.DeriveKeyPoints();
    record.smile = smile;
    record.direction = codes[i];
    record.roll = rolls[i];
    // The key comes from the photo-size rectangle. The thumbnail's key below is made from the same
    // four numbers, which ties the stored row to this face.
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo(photo->MakeFaceKey(R.left, R.top, R.right, R.bottom).c_str());
    face->SetAllFeaturePoints(&record);
    faces->AddFace(face);
    // Checked after the face was added: a stop from here on costs the thumbnail, not the face.
    if (ShouldStop(photo)) continue;
    if (!one_commit) {
      // Stored at once. A failure is not passed on, so the face is kept without a thumbnail.
      MakeFaceThumb(photo, working, R, f == 1);
    } else if (was_cut[size_t(i)] || CropFaceThumb(photo, working, R, f == 1, &cut[size_t(i)])) {
      thumbs.push_back(std::move(cut[size_t(i)]));
      thumb_keys.push_back(photo->MakeFaceKey(R.left, R.top, R.right, R.bottom));
    }
  }
  HRESULT result = E_FAIL;
  if (faces->GetFaceCount() > 0 && !photo->IsRemoved()) {
    // The faces are set before the status, so code that sees the ready state finds them in place.
    photo->SetFaceInfoSet(faces);
    photo->SetDetectStatus(kDetectStateFacesReady);
    result = S_OK;
    // The rows point into the bytes held by thumbs and copy nothing, so thumbs must stay unchanged
    // until SaveToDatabase returns. For a photo that is not imported the list is empty.
    std::vector<DBFaceThumb> rows(thumbs.size());
    for (size_t k = 0; k < thumbs.size(); ++k) {
      rows[k].key = thumb_keys[k];
      rows[k].thumb = DBThumbData{thumbs[k].width, thumbs[k].height, uint32_t(thumbs[k].bytes.size()),
                                  thumbs[k].bytes.data()};
    }
    photo->SaveToDatabase(rows);
  } else {
    photo->SetDetectStatus(kDetectStateNoFace);
  }
  if (m_pOwner) {
    // The count is sent as one byte, so 300 faces are reported as 255. It counts the faces
    // detected, including those that were not aligned.
    const uint8_t value = static_cast<uint8_t>(std::min(count, 255));
    m_pOwner->TrackAction(kFaceDetectUsageAction, 1, &value);
  }
  return result;
}

// Detects the faces and aligns each. Entry i of aligned belongs to rectangle i, whichever thread
// filled it in. When ran is false, the other results are not to be used.
CFaceDetetor::FoundFaces CFaceDetetor::FindFaces(CImageData *working, int32_t w, int32_t h, int32_t pitch, int32_t f,
                                                 const std::function<bool()> &stop) {
  FoundFaces found;
  found.ran = fa::DetectFacesInImage(Pixels(working), w, h, pitch, found.rects, found.rolls, &found.count, 2,
                                     fa::kMaxFaces, found.codes) != 0;
  if (!found.ran) return found;
  // The squares replace the detected rectangles, so alignment, face keys and thumbnails all work
  // from the same shape.
  for (int32_t i = 0; i < found.count; ++i) found.rects[i] = fa::MakeSquare(found.rects[i]);
  // Each face is aligned on its own (the alignment makes its pools per call), so the faces are
  // shared out between this thread and the row-band helper; the rotated ones stay here, where
  // this thread's detector is. A face not yet begun when the photo is to stop is not aligned.
  std::vector<AlignedFace> &aligned = found.aligned;
  // Sized once before the threads start: each call of align writes just its own element, so no
  // lock is needed.
  aligned.assign(size_t(found.count), AlignedFace{});
  const auto align = [&](int32_t i) {
    if (!stop()) aligned[size_t(i)] = AlignOne(working, w, h, pitch, f, found.rects[i], found.rolls[i]);
  };
  if (m_bAlignOnOneThread) {
    for (int32_t i = 0; i < found.count; ++i) {
      align(i);
      // Stops where DetectPhoto would stop reading. The two-thread branch may align faces beyond
      // such a one, but DetectPhoto ignores them, so both ways store the same faces.
      if (aligned[size_t(i)].outcome == AlignedFace::kNotRun || aligned[size_t(i)].outcome == AlignedFace::kLast)
        break;
    }
  } else {
    std::vector<int32_t> direct, rotated;
    // For faces 0 to 3 of which 2 needs the rotated path, direct is {0, 1, 3} and rotated is {2};
    // item 2 of direct then fills aligned[3].
    for (int32_t i = 0; i < found.count; ++i) (fa::NeedsRotatedPath(found.rolls[i]) ? rotated : direct).push_back(i);
    row_bands::ForEachItem(
        int32_t(direct.size()), [&](int32_t k) { align(direct[size_t(k)]); },
        [&] {
          for (int32_t i : rotated) align(i);
        });
  }
  return found;
}

// ---- the analysis ahead ----

namespace {

// The faces found ahead in one image: while `done` is false they are being found.
struct FacesAhead {
  // Guards all the fields below. A non-null image means the slot is taken.
  std::mutex mutex;
  std::condition_variable changed;
  CZBAutoPtr<CImageData> image;
  // Once set, ending is not cleared again, so no further image is accepted.
  bool done = false, ending = false;
  std::unique_ptr<CFaceDetetor::FoundFaces> found;
};

FacesAhead &TheFacesAhead() {
  static FacesAhead *ahead = new FacesAhead;  // never destroyed: EndAnalysisAhead ends its wait
  return *ahead;
}

}  // namespace

// Analyses an image before its photo's turn comes and offers the faces to TakeFacesAhead. The call
// runs on the calling thread and blocks until they are taken, the keeping time is over or the
// program ends, so it needs a thread that can be spared.
void CFaceDetetor::AnalyseAhead(CImageData *image) {
  ZBImageSize size{};
  const ZBImageRecord *record = image ? image->GetImageRecord() : nullptr;
  if (!record || record->bits_per_pixel != 24 || image->GetSize(&size) != S_OK) return;
  // Only a photo analysed at full size, with the resources' alignment configuration.
  if (int64_t(size.width) * int64_t(size.height) >= int64_t(kFaceDetectLargeSide) * kFaceDetectLargeSide) return;
  FacesAhead &a = TheFacesAhead();
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    // There is one slot: while an image is in it, a further request is dropped and not queued.
    if (a.ending || a.image) return;
    // The reference also keeps the address from being reused, which lets TakeFacesAhead recognise
    // the image by its pointer.
    a.image = image;
    a.done = false;
    a.found.reset();
  }
  // A detector of its own, without an owner, so the stop flag and configuration of the main one
  // are not involved.
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(nullptr);
  auto found = std::make_unique<FoundFaces>(detector->FindFaces(
      image, int32_t(size.width) & ~1, int32_t(size.height) & ~1, int32_t(DibPitch(size.width, 24)), 1,
      [&a] {
        // The stop check takes the mutex itself, so FindFaces must run without it held; a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(a.mutex);
        return a.ending;
      }));
  detector = nullptr;
  // Given back before the wait below, so this thread's detector does not take up memory while the
  // faces are merely kept.
  fa::ReleaseDetectorOfThisThread();
  std::unique_lock<std::mutex> lock(a.mutex);
  // Faces left out because the program ends are not handed out.
  if (!a.ending) a.found = std::move(found);
  // Set even when the faces are withheld, so that a waiting TakeFacesAhead wakes and moves on.
  a.done = true;
  a.changed.notify_all();
  // Held until taken, for at most kAnalysisAheadKeep.
  if (a.found) a.changed.wait_for(lock, kAnalysisAheadKeep, [&] { return !a.image || a.ending; });
  CZBAutoPtr<CImageData> dropped = std::move(a.image);
  a.found.reset();
  // Unlocked by hand because dropped is destroyed before the lock object would be; this way the
  // image is released outside the mutex.
  lock.unlock();
}

bool CFaceDetetor::FacesAheadDoneForTesting() {
  FacesAhead &a = TheFacesAhead();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.done && a.image;
}

// Wakes both possible waiters, and a detection still running sees the flag at its next stop check.
void CFaceDetetor::EndAnalysisAhead() {
  FacesAhead &a = TheFacesAhead();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.ending = true;
  a.changed.notify_all();
}

// Hands over the faces found ahead for exactly this image object. On false the caller finds the
// faces itself.
bool CFaceDetetor::TakeFacesAhead(CImageData *working, FoundFaces *out, const std::function<bool()> &stop) {
  FacesAhead &a = TheFacesAhead();
  std::unique_lock<std::mutex> lock(a.mutex);
  if (!working || a.image.get() != working) return false;
  // The same work begun earlier: waited for.
  while (!a.done && !a.ending) {
    // Released for the call because stop looks at the photo and takes the detector's own lock;
    // AnalyseAhead can also go on meanwhile.
    lock.unlock();
    if (stop()) return false;
    lock.lock();
    // A stop request does not signal this condition, so the wait is cut into steps of 5 ms, after
    // each of which stop is asked again.
    a.changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return a.done || a.ending; });
  }
  // The mutex was free during the wait, so the slot may have been emptied or filled anew; image
  // and faces are checked once more.
  if (!a.done || !a.found || a.image.get() != working) return false;
  *out = std::move(*a.found);
  a.found.reset();
  CZBAutoPtr<CImageData> taken = std::move(a.image);
  // AnalyseAhead is waiting for the image to be taken and can now return before its time is over.
  a.changed.notify_all();
  return true;
}

CFaceDetetor::AlignedFace CFaceDetetor::AlignOne(CImageData *working, int32_t w, int32_t h, int32_t pitch,
                                                 int32_t f, const fa::FaceRect &square, int32_t roll) {
  AlignedFace face;
  // With this as the starting value, each early return that sets nothing else skips the face
  // alone. kLast is set where the remaining faces are to be left out as well, kFound at the very
  // end.
  face.outcome = AlignedFace::kSkipped;
  FeaturePoints95 &points = face.points;
  int32_t *smile = &face.smile;
  if (!fa::NeedsRotatedPath(roll)) {
    // Only the part of the photo that the alignment reads is converted to YUYV; the points
    // are those of the whole photo. A face whose points cannot be found is skipped; the
    // photo's other faces are kept.
    const ZBRect region = fa::AlignmentRegion(square, w, h);
    // The width is made even for the YUYV pixel pairs; the height needs no rounding.
    const int32_t rw = (region.right - region.left) & ~1, rh = region.bottom - region.top;
    if (rw < 2 || rh < 2) return face;
    // Two bytes per pixel, counted in size_t. With nothrow, a lack of memory costs this face and
    // does not throw an exception on a helper thread.
    std::unique_ptr<uint8_t[]> yuyv(new (std::nothrow) uint8_t[size_t(2) * size_t(rw) * size_t(rh)]);
    if (!yuyv) return face;
    // The region's first pixel: with top 5, left 10 and a pitch of 3004 it lies 5 * 3004 + 3 * 10
    // = 15050 bytes into the pixels.
    const uint8_t *from = Pixels(working) + size_t(region.top) * size_t(pitch) + size_t(3) * size_t(region.left);
    // The bands write to separate rows of the result. At a width of 200, the band starting at row
    // 50 begins at byte 2 * 200 * 50 = 20000.
    row_bands::ForRowBands(rh, [&](int32_t first, int32_t end) {
      RGB24ToYUYV(from + size_t(first) * size_t(pitch), rw, end - first, pitch,
                  yuyv.get() + size_t(2) * size_t(rw) * size_t(first));
    });
    // The square relative to the region: left 120 in a region starting at 100 becomes 20. After
    // the alignment the same offset is added to the points, so an x of 35 becomes 135.
    const int32_t box[4] = {square.left - region.left, square.top - region.top, square.right - region.left,
                            square.bottom - region.top};
    if (AlignFace(rw, rh, yuyv.get(), box, &points, smile) != 0) return face;
    for (FeaturePoint &p : points.pt) p.x += region.left, p.y += region.top;
    // Comes after the shift, since it is given the size of the whole image and not of the region.
    if (!fa::CheckAndClampDirect(&points, w, h, f)) return face;
  } else {
    // A crop or turn that cannot be made ends the photo's faces here.
    const ZBRect crop_rect = fa::RotatedCropRect(square, w, h);
    const int32_t cw = crop_rect.right - crop_rect.left, ch = crop_rect.bottom - crop_rect.top;
    CZBAutoPtr<CImageData> crop;
    if (cw == w && ch == h) {
      crop = working;  // the crop of the whole image is the image itself
    } else if (!CropResizeImageData(working, crop_rect, ZBImageSize{uint32_t(cw), uint32_t(ch)}, &crop) || !crop) {
      face.outcome = AlignedFace::kLast;
      return face;
    }
    CZBAutoPtr<CImageData> turned;
    // Turned at the crop's own size, which is why the pitch below can be worked out from cw.
    RotateImageData(crop, roll, ZBImageSize{uint32_t(cw), uint32_t(ch)}, &turned);
    if (!turned) {
      face.outcome = AlignedFace::kLast;
      return face;
    }
    fa::FaceRect upright[fa::kMaxFaces];
    int32_t up_rolls[fa::kMaxFaces], up_codes[fa::kMaxFaces], up_count = 0;
    const int32_t turned_pitch = int32_t(DibPitch(cw, 24));
    // The face is detected anew in the turned crop to get an upright rectangle. With none there is
    // nothing to align, and with several it would be unclear which one is meant, so the face is
    // skipped unless there is exactly one.
    if (!fa::DetectFacesInImage(Pixels(turned), cw, ch, turned_pitch, upright, up_rolls, &up_count, 2, fa::kMaxFaces,
                                up_codes) ||
        up_count != 1)
      return face;
    std::unique_ptr<uint8_t[]> crop_yuyv(new (std::nothrow) uint8_t[size_t(2) * size_t(cw) * size_t(ch)]);
    if (!crop_yuyv) return face;
    RGB24ToYUYV(Pixels(turned), cw, ch, turned_pitch, crop_yuyv.get());
    const int32_t box[4] = {upright[0].left, upright[0].top, upright[0].right, upright[0].bottom};
    if (AlignFace(cw, ch, crop_yuyv.get(), box, &points, smile) != 0) return face;
    // The points refer to the turned crop until this step, which needs the crop rectangle and the
    // roll to take them back.
    fa::TurnPointsBack(&points, crop_rect, roll, w, h, f);
  }
  face.outcome = AlignedFace::kFound;
  return face;
}

// Cuts one thumbnail and saves it straight away. The record points into thumb's bytes, which
// therefore have to outlive the save.
bool CFaceDetetor::MakeFaceThumb(CMediaInfo *photo, CImageData *working, const ZBRect &rect, bool working_is_full) {
  FaceThumb thumb;
  if (!CropFaceThumb(photo, working, rect, working_is_full, &thumb)) return false;
  DBThumbData data;
  data.width = thumb.width;
  data.height = thumb.height;
  data.byteSize = uint32_t(thumb.bytes.size());
  data.pixels = thumb.bytes.data();
  return photo->SaveFaceThumb(&data, rect.left, rect.top, rect.right, rect.bottom) >= 0;
}

// The rectangle is in full-photo coordinates, so the source has to be the full-size image: the
// photo's loaded one, a full-size working image, or a fresh decode. A half-size working image
// cannot serve. The output is written on success only.
bool CFaceDetetor::CropFaceThumb(CMediaInfo *photo, CImageData *working, const ZBRect &rect, bool working_is_full,
                                 FaceThumb *out) {
  if (!photo || !working || photo->IsRemoved()) return false;
  CZBAutoPtr<CImageData> source;
  if (!photo->GetImage(&source)) {
    source = nullptr;
    // A full-size working image is the decode a second load would give: it serves, decoded once.
    if (working_is_full) {
      source = working;
    } else {
      const std::optional<std::string> path = photo->GetPath();
      if (!path || LoadImageFile(path->c_str(), &source, 24) != S_OK) return false;
    }
  }
  CZBAutoPtr<CImageData> thumb;
  // The rectangle is normally the square from FindFaces, so scaling it to equal sides keeps the
  // face's proportions.
  if (!CropResizeImageData(source, rect, ZBImageSize{fa::kThumbSide, fa::kThumbSide}, &thumb) || !thumb) return false;
  const uint8_t *bytes = thumb->GetData();
  ZBImageSize ts{};
  thumb->GetSize(&ts);
  out->width = int32_t(ts.width);
  out->height = int32_t(ts.height);
  // Copied because the image is released on return. The copy starts at the image's data and not at
  // Pixels, so it includes the header.
  out->bytes.assign(bytes, bytes + thumb->GetDataSize());
  return true;
}

// Returns false without a detector, without a callback (before Init or after Uninit) or for a
// route that is not the detector's. True means the event was handed over, not that a listener was
// called.
bool DeliverToFaceDetector(CFaceDetetor *detector, ThreadEventRoute route, uint32_t event_id,
                           Vistrama3::IZBEventParam *payload) {
  CFaceDetetorThreadCallBack *callback = detector ? detector->GetCallBack() : nullptr;
  if (!callback) return false;
  if (route == ThreadEventRoute::kFaceDetectorStart)
    callback->OnDetectStart(event_id, 0, 0, payload);
  else if (route == ThreadEventRoute::kFaceDetector)
    callback->OnThreadEvent(event_id, 0, 0, payload);
  else
    return false;
  return true;
}
