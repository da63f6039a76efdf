// The thumbnail loader.
#include "thumb_loader.h"

#include <sched.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app_services.h"
#include "image_file.h"
#include "thread_event.h"

namespace {

// The affinity mask is read, not the machine's core count: a process pinned to two cores gets 2
// and one allowed twelve gets 4. When the mask can't be read the answer is 1, which makes the
// worker decode one photo at a time.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : (n > 4 ? 4 : n);
}

// Null for a missing set or a grouped one, so callers pick the kind of set by testing the result.
CMediaSetSingleGroup *AsSingle(CMediaSetBase *set) {
  return set && !set->IsMultiGroup() ? dynamic_cast<CMediaSetSingleGroup *>(set) : nullptr;
}
CMediaSetMultiGroup *AsMulti(CMediaSetBase *set) {
  return set && set->IsMultiGroup() ? dynamic_cast<CMediaSetMultiGroup *>(set) : nullptr;
}

// One photo of a batch and what its decode gave.
struct ThumbJob {
  CZBAutoPtr<CMediaInfo> photo;
  std::string path;
  CZBAutoPtr<CImageData> image;
  HRESULT result = E_FAIL;
};

// Runs on the worker's own thread or on a helper and writes only to its own job, so a batch
// decodes without a lock. The fallback also covers a success code that came without an image.
void Decode(ThumbJob *job) {
  CImageData *image = nullptr;
  // A JPEG's EXIF thumbnail when it is large enough; the photo itself otherwise.
  job->result = CreateThumbnailFromPreview(job->path.c_str(), &image, kThumbMaxPixels, 32);
  if (job->result != S_OK || !image) job->result = CreateThumbnailFromFile(job->path.c_str(), &image, kThumbMaxPixels, 32);
  if (job->result == S_OK && image) {
    job->image = image;
    image->Release();  // the CZBAutoPtr holds it now
  }
}

}  // namespace

int32_t CReadThumbThreadCallBack::OnThreadRun(CCommonThreadParam *param) {
  if (m_pLoader) m_pLoader->RunWorker(param);
  return 0;
}

void CReadThumbThreadCallBack::OnThreadEvent(uint32_t, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
  if (m_pLoader) m_pLoader->OnResult(payload);
}

CThumbLoader::CThumbLoader(CMediaSetBase *set, CMediaChangeObserver *observer)
    : m_pSet(set), m_pObserver(observer), m_nDecoders(UsableCores()) {}

CThumbLoader::~CThumbLoader() { Uninit(); }

// Can be called again, as it creates only what is missing. The callback comes first because the
// thread is built with a pointer to it.
bool CThumbLoader::Init() {
  if (!m_pCallBack) m_pCallBack = std::make_unique<CReadThumbThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CReadThumbThread>(m_pCallBack.get());
  return true;
}

// The stop flag goes up before the thread is stopped, so a running batch is the last one. The
// callback is destroyed after the thread that points to it, and with the set dropped, later range
// changes do nothing.
void CThumbLoader::Uninit() {
  m_Listeners.Clear();
  {
    CZBAutoLock lock(m_StopLock);
    m_bStop = true;
  }
  if (m_pThread) {
    m_pThread->Stop(true);
    m_pThread.reset();
  }
  m_pCallBack.reset();
  ClearQueues();
  m_pSet = nullptr;
}

void CThumbLoader::ClearQueues() {
  {
    CZBAutoLock lock(m_StopLock);
    m_bStop = true;
  }
  for (int q = 0; q < 2; ++q) {
    // A queue the worker holds is emptied by the worker when it sees the stop flag.
    std::unique_lock<std::mutex> lock(m_QueueLock[q], std::try_to_lock);
    if (lock.owns_lock()) m_Queue[q].clear();
  }
}

HRESULT CThumbLoader::IsStopping() {
  CZBAutoLock lock(m_StopLock);
  return m_bStop ? static_cast<HRESULT>(0x80000007u) : 0;
}

bool CThumbLoader::Stopped() {
  CZBAutoLock lock(m_StopLock);
  return m_bStop;
}

int32_t CThumbLoader::GetCurrentQueue() {
  CZBAutoLock lock(m_CurrentLock);
  return m_nCurrentQueue;
}

int32_t CThumbLoader::CurrentQueueForTesting() { return GetCurrentQueue(); }

// Waits while the worker holds that queue, which it does for a whole run.
size_t CThumbLoader::QueueSizeForTesting(int q) {
  std::lock_guard<std::mutex> lock(m_QueueLock[q & 1]);
  return m_Queue[q & 1].size();
}

void CThumbLoader::OnVisibleRangeChanged(int32_t first, int32_t last) { OnRangeChanged(false, 0, first, 0, last); }

void CThumbLoader::OnVisibleGroupRangeChanged(int32_t g1, int32_t i1, int32_t g2, int32_t i2) {
  OnRangeChanged(true, g1, i1, g2, i2);
}

// Claims a free queue, fills it, makes it the current one and starts the worker, in that order. A
// call whose kind, grouped or not, differs from the set's does nothing.
void CThumbLoader::OnRangeChanged(bool grouped, int32_t g1, int32_t i1, int32_t g2, int32_t i2) {
  CMediaSetSingleGroup *single = grouped ? nullptr : AsSingle(m_pSet);
  CMediaSetMultiGroup *multi = grouped ? AsMulti(m_pSet) : nullptr;
  if (!single && !multi) return;
  if (single) single->ReleaseThumbnailsOutside(i1, i2, kThumbMargin);
  else multi->ReleaseThumbnailsOutside(g1, i1, g2, i2, kThumbMargin);

  // A free queue: its busy flag clear and its lock not held by the worker.
  int q = -1;
  // Declared outside the loop so that the lock won there is still held while the queue is filled.
  std::unique_lock<std::mutex> queue_lock;
  for (int k = 0; k < 2 && q < 0; ++k) {
    {
      CZBAutoLock lock(m_BusyLock[k]);
      if (m_nBusy[k]) continue;
      m_nBusy[k] = 1;
    }
    // The flag alone does not prove the queue free: a worker waiting for this lock may have raised
    // it just before the fill below clears it. If the lock is taken, the claim is undone and the
    // other queue is tried.
    queue_lock = std::unique_lock<std::mutex>(m_QueueLock[k], std::try_to_lock);
    if (queue_lock.owns_lock()) {
      q = k;
    } else {
      CZBAutoLock lock(m_BusyLock[k]);
      m_nBusy[k] = 0;
    }
  }
  if (q < 0) return;  // both in use: the next range change asks again

  m_Queue[q].clear();
  if (single) single->CollectThumbnailWindow(i1, i2, kThumbMargin, &m_Queue[q]);
  else multi->CollectThumbnailJobs(g1, i1, g2, i2, kThumbMargin, &m_Queue[q]);
  const size_t n = m_Queue[q].size();
  queue_lock.unlock();
  {
    CZBAutoLock lock(m_BusyLock[q]);
    m_nBusy[q] = 0;
  }
  // With nothing to load, the current queue stays as it was and a worker busy with it carries on.
  if (n < 1) return;
  {
    // Must precede the start, since RunWorker ignores a command whose queue is not current. The
    // change also makes a worker on the other queue leave after its batch.
    CZBAutoLock lock(m_CurrentLock);
    m_nCurrentQueue = q;
  }
  {
    CZBAutoLock lock(m_StopLock);
    m_bStop = false;
  }
  if (m_pThread) {
    tagMEDIASET_NOTIFY_INFO record;
    record.bShowProgress = 1;
    record.dwReserved = uint32_t(q);
    m_pThread->Start(CMediaNotifyParam::initParam(kThumbLoaderStartCommand, &record));
  }
}

void CThumbLoader::RunWorker(CCommonThreadParam *param) {
  auto *command = dynamic_cast<CMediaNotifyParam *>(param);
  if (!m_pSet || !command || !command->m_pNotifyInfo) return;
  const uint32_t q = command->m_pNotifyInfo->dwReserved;
  // Drops outdated commands: one for queue 0 that runs after queue 1 became current ends here. The
  // first test also keeps q inside the two-element arrays.
  if (q > 1 || int32_t(q) != GetCurrentQueue() || !GetAppFramework()) return;
  uint32_t set_id = 0;
  if (CMediaSetSingleGroup *single = AsSingle(m_pSet)) set_id = single->GetSetId();
  else if (CMediaSetMultiGroup *multi = AsMulti(m_pSet)) set_id = multi->GetSetId();
  const uint32_t result_id = kThumbLoaderResultBase + set_id;

  {
    CZBAutoLock lock(m_BusyLock[q]);
    m_nBusy[q] = 1;
  }
  {
    std::lock_guard<std::mutex> queue_lock(m_QueueLock[q]);
    MediaInfoQueue &queue = m_Queue[q];
    bool ended = false;
    while (!ended && !queue.empty() && !Stopped() && GetCurrentQueue() == int32_t(q)) {
      // Take the next photos that need a thumbnail, in queue order.
      std::vector<ThumbJob> batch;
      const size_t width = size_t(DecoderCount());
      while (batch.size() < width && !queue.empty()) {
        CZBAutoPtr<CMediaInfo> photo = queue.front().get();
        queue.pop_front();
        // A null entry ends the run, but photos already taken into the batch are still decoded and
        // reported.
        if (!photo) {
          ended = true;
          break;
        }
        if (photo->IsRemoved()) continue;
        const int32_t state = photo->GetThumbStatus();
        if (state == kImageStateLoading || state == kImageStateLoaded) continue;
        // Marked before decoding so that another pass skips the photo. Each photo marked here
        // enters the batch and gets its final state after the joins.
        photo->SetThumbStatus(kImageStateLoading);
        ThumbJob job;
        job.photo = photo.get();
        job.path = photo->GetThumbSourcePath().value_or("");
        batch.push_back(std::move(job));
      }
      std::vector<std::thread> helpers;
      // First job that has no helper. If starting a thread fails at job 2 of 0 to 3, the helper
      // has job 1 and this thread decodes 0, 2 and 3.
      size_t inline_from = batch.size();
      for (size_t i = 1; i < batch.size(); ++i) {
        try {
          helpers.emplace_back(Decode, &batch[i]);
        } catch (const std::system_error &) {
          inline_from = i;  // no more threads: the rest is decoded here
          break;
        }
      }
      if (!batch.empty()) Decode(&batch[0]);
      for (size_t i = inline_from; i < batch.size(); ++i) Decode(&batch[i]);
      // The helpers write into the batch's elements, so all must end before results are read or
      // the batch goes away.
      for (std::thread &helper : helpers) helper.join();
      for (ThumbJob &job : batch) {
        if (job.result == S_OK && job.image) {
          job.photo->SetThumbImage(job.image);
          job.photo->SetThumbStatus(kImageStateLoaded);
        } else {
          job.photo->SetThumbStatus(kImageStateNone);  // asked for again by a later range
        }
        // Posted for failures too, so a listener hears about each photo that was tried.
        tagMEDIASET_NOTIFY_INFO record;
        record.szPath = job.path;
        record.bShowProgress = 1;
        PostThreadDidFinished(CMediaNotifyParam::initParam(result_id, &record));
      }
    }
    // Photos left by a stop or a newer range were not marked as loading, so a later range can
    // collect them again.
    queue.clear();
  }
  CZBAutoLock lock(m_BusyLock[q]);
  m_nBusy[q] = 0;
}

void CThumbLoader::OnResult(Vistrama3::IZBEventParam *payload) {
  if (!payload || !m_pObserver) return;
  m_pObserver->Notify(kMediaEventThumbReady, 0, 0, 0, payload);
}
