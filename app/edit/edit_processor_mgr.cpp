// The edit processor manager: life cycle, processors, listeners and the thread callback.
#include "edit_processor_mgr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "thread_event.h"

CEditImageThreadCallBack::CEditImageThreadCallBack(CEditProcessorMgr *mgr) : m_pMgr(mgr) {}

int32_t CEditImageThreadCallBack::OnThreadRun(CCommonThreadParam *) {
  return m_pMgr ? m_pMgr->RunNextTask() : 0;
}

void CEditImageThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
  if (event_id == kEventEditDone && m_pMgr) m_pMgr->OnEditDone(payload);
}

CEditProcessorMgr::CEditProcessorMgr(void *owner) : m_pOwner(owner) {}

CEditProcessorMgr::~CEditProcessorMgr() {
  // The thread waits for a running task before its callback goes.
  m_pThread.reset();
  m_pCallback.reset();
}

bool CEditProcessorMgr::Init(bool without_thread) {
  if (!without_thread && (!m_pCallback || !m_pThread)) CreateThread();
  if (!m_pMakeup) CreateMakeupProcessor();
  if (!m_pCleanup) CreateCleanupProcessor();
  if (!m_pDeSpot) CreateDeSpotProcessor();
  return true;
}

void CEditProcessorMgr::CreateThread() {
  if (!m_pCallback) m_pCallback = std::make_unique<CEditImageThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CEditImageThread>(m_pCallback.get());
}

namespace {

template <class P>
bool CreateProcessor(CZBAutoPtr<P> &slot) {
  slot = new P;
  return slot->Init();
}

}  // namespace

bool CEditProcessorMgr::CreateMakeupProcessor() { return CreateProcessor(m_pMakeup); }
bool CEditProcessorMgr::CreateCleanupProcessor() { return CreateProcessor(m_pCleanup); }
bool CEditProcessorMgr::CreateDeSpotProcessor() { return CreateProcessor(m_pDeSpot); }

void CEditProcessorMgr::Uninit() {
  std::vector<EditListener> listeners;
  listeners.swap(m_listeners);
  for (const EditListener &l : listeners) l.object->Release();
  ClearTasks();
  // The callback holds a reference to this manager: deleting it breaks the cycle. The thread
  // goes first, so no run outlives its callback.
  m_pThread.reset();
  m_pCallback.reset();
  if (m_pMakeup) m_pMakeup->Uninit();
  m_pMakeup = nullptr;
  if (m_pCleanup) m_pCleanup->Uninit();
  m_pCleanup = nullptr;
  if (m_pDeSpot) m_pDeSpot->Uninit();
  m_pDeSpot = nullptr;
}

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
  IUnknown *object = it->object;
  m_listeners.erase(it);
  object->Release();
  return S_OK;
}

HRESULT CEditProcessorMgr::OnEditDone(Vistrama3::IZBEventParam *param) {
  if (!param) return E_FAIL;
  const tagEditNotify *info = Vistrama3::GetEventValue<tagEditNotify>(param);
  if (!info) return E_FAIL;
  CZBAutoPtr<CPhotoEditTask> task = info->task.get();  // held for the call
  NotifyListeners(kEventEditDone, info->success, task);
  return S_OK;
}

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

void CEditProcessorMgr::ClearTasks() {
  std::deque<CZBAutoPtr<CPhotoEditTask>> dropped;
  {
    CZBAutoLock hold(m_queueLock);
    dropped.swap(m_tasks);
  }
  // The tasks die outside the lock: a photo's last reference may go with them.
}

size_t CEditProcessorMgr::GetQueuedTaskCountForTesting() {
  CZBAutoLock hold(m_queueLock);
  return m_tasks.size();
}

int32_t CEditProcessorMgr::RunNextTask() {
  if (!m_pMakeup || !m_pCleanup) return E_FAIL;
  // Taking and running tasks comes with the processors' work.
  return E_FAIL;
}

bool CEditProcessorMgr::ConvertToTopDownImage(CMediaInfo *photo, CYUVImageData *yuv, CImageData **out) {
  if (!photo || !yuv || !out) return false;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces || faces->GetFaceCount() <= 0) return false;
  // ToBottomUpDib keeps the YUV image's row order, which is the top-down order of the photo.
  return ToBottomUpDib(yuv, out);
}
