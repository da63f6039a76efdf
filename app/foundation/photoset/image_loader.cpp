// The full-image loader.
#include "image_loader.h"

#include <strings.h>

#include "app_services.h"
#include "image_file.h"
#include "thread_event.h"

namespace {

// Null comes back for a missing set and for a grouped one alike, so callers test the result and
// need no check of their own.
CMediaSetSingleGroup *AsSingle(CMediaSetBase *set) {
  return set && !set->IsMultiGroup() ? dynamic_cast<CMediaSetSingleGroup *>(set) : nullptr;
}
CMediaSetMultiGroup *AsMulti(CMediaSetBase *set) {
  return set && set->IsMultiGroup() ? dynamic_cast<CMediaSetMultiGroup *>(set) : nullptr;
}

// With no set the id is 0, and a result id built from it would be the bare kImageLoaderResultBase.
uint32_t SetIdOf(CMediaSetBase *set) {
  if (CMediaSetSingleGroup *single = AsSingle(set)) return single->GetSetId();
  if (CMediaSetMultiGroup *multi = AsMulti(set)) return multi->GetSetId();
  return 0;
}

}  // namespace

int32_t CReadImageThreadCallBack::OnThreadRun(CCommonThreadParam *) {
  if (m_pLoader) m_pLoader->RunWorker();
  return 0;
}

void CReadImageThreadCallBack::OnThreadEvent(uint32_t, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
  if (m_pLoader) m_pLoader->OnResult(payload);
}

CImageDataLoader::CImageDataLoader(CMediaSetBase *set, CMediaChangeObserver *observer)
    : m_pSet(set), m_pObserver(observer) {}

CImageDataLoader::~CImageDataLoader() { Uninit(); }

// A second call keeps the objects that exist. The callback is made first because the thread is
// given its raw pointer.
bool CImageDataLoader::Init() {
  if (!m_pCallBack) m_pCallBack = std::make_unique<CReadImageThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CReadImageThread>(m_pCallBack.get());
  return true;
}

// The order matters. m_bStop is set before Stop so that the worker's loop ends after the photo in
// hand instead of emptying the queue. The thread goes before the callback it points to, and m_pSet
// is cleared last because a running RunWorker still reads it.
void CImageDataLoader::Uninit() {
  m_Listeners.Clear();
  m_bStop = true;
  if (m_pThread) {
    m_pThread->Stop(true);
    m_pThread.reset();
  }
  m_pCallBack.reset();
  m_pSet = nullptr;
  m_pObserver = nullptr;
}

void CImageDataLoader::ClearQueue() {
  // Declared before the lock, so it is destroyed after it: the photos are released once the queue
  // is free again.
  std::deque<CZBAutoPtr<CMediaInfo>> old;
  CZBAutoLock lock(m_QueueLock);
  old.swap(m_Queue);
}

size_t CImageDataLoader::QueueSizeForTesting() {
  CZBAutoLock lock(m_QueueLock);
  return m_Queue.size();
}

// A failed photo may be queued again. A photo can also stand in the queue twice; once the first
// entry has loaded it, RunWorker skips the other by its status.
void CImageDataLoader::Enqueue(CMediaInfo *photo) {
  const int32_t state = photo->GetImageStatus();
  if (state == kImageStateLoading || state == kImageStateLoaded) return;
  {
    CZBAutoLock lock(m_QueueLock);
    m_Queue.emplace_back(photo);
  }
  if (m_pThread) {
    tagMEDIASET_NOTIFY_INFO record;
    record.bShowProgress = 1;
    m_pThread->Start(CMediaNotifyParam::initParam(kImageLoaderStartCommand, &record));
  }
}

void CImageDataLoader::OnCurrentIndexChanged(int32_t previous, int32_t now) {
  CMediaSetSingleGroup *set = AsSingle(m_pSet);
  if (!set) return;
  const int32_t count = set->GetCount();
  // The old index is checked against the present count, since the list may have shrunk.
  // ReleaseImages takes an inclusive range, so equal ends mean one photo.
  if (previous != now && count > 0 && previous >= 0 && previous < count) set->ReleaseImages(previous, previous);
  CZBAutoPtr<CMediaInfo> photo;
  if (now >= 0 && now < count && set->GetMediaInfoAt(now, &photo)) Enqueue(photo);
}

void CImageDataLoader::OnCurrentGroupIndexChanged(int32_t pg, int32_t pi, int32_t ng, int32_t ni) {
  CMediaSetMultiGroup *set = AsMulti(m_pSet);
  if (!set) return;
  if (pg != ng || pi != ni) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    if (set->GetGroupAt(pg, &group)) {
      const int32_t count = group->GetCount();
      if (count > 0) {
        // Leaving group 0 with 5 photos for group 1 releases 0 to 4; moving within a group
        // releases just the photo left behind.
        if (pg != ng) group->ReleaseImages(0, count - 1);
        else if (pi >= 0 && pi < count) group->ReleaseImages(pi, pi);
      }
    }
  }
  CZBAutoPtr<CMediaSetSingleGroup> group;
  CZBAutoPtr<CMediaInfo> photo;
  if (set->GetGroupAt(ng, &group) && ni >= 0 && ni < group->GetCount() && group->GetMediaInfoAt(ni, &photo))
    Enqueue(photo);
}

// No value means that there is no set or no current group. RunWorker then treats its photo as
// still current.
std::optional<std::string> CImageDataLoader::GetCurrentPath() {
  if (CMediaSetSingleGroup *set = AsSingle(m_pSet)) return set->GetCurrentPath();
  if (CMediaSetMultiGroup *set = AsMulti(m_pSet)) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    set->GetCurrentGroup(&group);
    if (group) return group->GetCurrentPath();
  }
  return std::nullopt;
}

// In a grouped set the search covers the current group and no other.
bool CImageDataLoader::FindMediaInfo(const char *path, CMediaInfo **out) {
  if (CMediaSetSingleGroup *set = AsSingle(m_pSet)) return set->FindByPath(path, out, nullptr);
  if (CMediaSetMultiGroup *set = AsMulti(m_pSet)) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    set->GetCurrentGroup(&group);
    return group && group->FindByPath(path, out, nullptr);
  }
  return false;
}

void CImageDataLoader::RunWorker() {
  if (!m_pSet || !GetAppFramework()) return;
  const uint32_t result_id = kImageLoaderResultBase + SetIdOf(m_pSet);
  size_t n;
  {
    CZBAutoLock lock(m_QueueLock);
    // The count is fixed at the start. With 3 queued, a fourth that arrives during a decode is
    // taken next, and the oldest is left for the run that the fourth's own start command asks for.
    n = m_Queue.size();
  }
  for (; n >= 1 && !m_bStop; --n) {
    CZBAutoPtr<CMediaInfo> photo;
    {
      CZBAutoLock lock(m_QueueLock);
      if (m_Queue.empty()) return;
      photo = m_Queue.back().get();  // the newest request first
      m_Queue.pop_back();
    }
    if (!photo) return;
    if (photo->IsRemoved()) continue;
    const std::string path = photo->GetPath().value_or("");
    const int32_t state = photo->GetImageStatus();
    if (state == kImageStateLoading || state == kImageStateLoaded || state == kDetectStateNoFace) continue;
    // Set before the decode, so that Enqueue turns the same photo away meanwhile.
    photo->SetImageStatus(kImageStateLoading);

    CZBAutoPtr<CImageData> image;
    const HRESULT result = LoadImageFile(path.c_str(), &image, 24);
    // Read after the decode, not before, because the current photo may have changed while the file
    // was being read.
    const std::optional<std::string> current = GetCurrentPath();
    const bool is_current = !current || strcasecmp(current->c_str(), path.c_str()) == 0;
    if (result == S_OK && image) {
      if (is_current) {
        // The image goes in before its status, so whoever sees Loaded finds an image.
        photo->SetImage(image);
        photo->SetImageStatus(kImageStateLoaded);
        photo->SetResultImage(image);
        photo->SetResultImageStatus(kImageStateLoaded);
      } else {
        photo->SetImageStatus(kImageStateNone);  // the user moved on; decoded again when current
      }
    } else {
      photo->SetImageStatus(kImageStateFailed);
      // A load given up because of stopping says nothing about the file, so the detection status
      // is left alone then.
      if (result != kLoaderStopping) photo->SetDetectStatus(kDetectStateNoFace);
    }
    // A failure is reported too, so that listeners stop waiting for the current photo.
    if (is_current) {
      tagMEDIASET_NOTIFY_INFO record;
      record.szPath = path;
      record.bShowProgress = 1;
      PostThreadDidFinished(CMediaNotifyParam::initParam(result_id, &record));
    }
  }
}

void CImageDataLoader::OnResult(Vistrama3::IZBEventParam *payload) {
  // Uninit clears the observer, so a result that arrives later is dropped here.
  if (!payload || !m_pObserver) return;
  const tagMEDIASET_NOTIFY_INFO *info = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(payload);
  CZBAutoPtr<Vistrama3::IZBEventParam> copy = new Vistrama3::CZBEventParam(info ? *info : tagMEDIASET_NOTIFY_INFO{});
  m_pObserver->Notify(kMediaEventImageReady, 0, 0, 0, copy.get());
}
