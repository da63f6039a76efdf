// CCommonThread over the platform's serial operation queue, and the notification parameters.
#include "common_thread.h"

#include <utility>

#include "thread_event.h"

namespace {

// Copies a text field of a record by the parameters' rule: only when it is not empty.
void CopyTextIfSet(std::string &dst, const std::string &src) {
  if (!src.empty()) dst = src;
}

}  // namespace

std::shared_ptr<CMediaNotifyParam> CMediaNotifyParam::initParam(uint32_t event_id,
                                                                const tagMEDIASET_NOTIFY_INFO *info) {
  auto param = std::make_shared<CMediaNotifyParam>(event_id);
  if (!info) return param;
  auto record = std::make_unique<tagMEDIASET_NOTIFY_INFO>();
  CopyTextIfSet(record->szPath, info->szPath);
  record->dwIndex = info->dwIndex;
  record->dwTotal = info->dwTotal;
  record->dwAdded = info->dwAdded;
  record->dwTooSmall = info->dwTooSmall;
  record->dwTooLarge = info->dwTooLarge;
  record->dwUnsupported = info->dwUnsupported;
  record->dwUnreadable = info->dwUnreadable;
  record->bShowProgress = info->bShowProgress;
  record->dwReserved = info->dwReserved;
  CopyTextIfSet(record->szFirstPath, info->szFirstPath);
  record->dwSetIndex = info->dwSetIndex;
  param->m_pNotifyInfo = std::move(record);
  return param;
}

std::shared_ptr<CExportNotifyParam> CExportNotifyParam::initParam(uint32_t event_id,
                                                                  const tagEXPORT_NOTIFY_INFO *info) {
  auto param = std::make_shared<CExportNotifyParam>(event_id);
  if (!info) return param;
  auto record = std::make_unique<tagEXPORT_NOTIFY_INFO>();
  CopyTextIfSet(record->szText1, info->szText1);
  CopyTextIfSet(record->szText2, info->szText2);
  record->dwValue = info->dwValue;
  param->m_pNotifyInfo = std::move(record);
  return param;
}

// One queued run of a thread.
struct CommonBlockOperation {
  CCommonThread *thread;
  void operator()() const {
    if (thread) thread->RunOnce();
  }
};

CCommonThread::CCommonThread(CCommonThreadCallBack *callback) : m_pCallBack(callback) {
  ThreadEvent::shareInstance();
}

CCommonThread::~CCommonThread() {
  std::unique_ptr<lumetta::platform::OperationQueue> queue;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDestroying = true;  // a run that calls Start from now on queues nothing
    queue = std::move(m_pQueue);
  }
  queue.reset();  // cancels and waits; the runs use this object
}

void CCommonThread::Start(std::shared_ptr<CCommonThreadParam> param) {
  // The queue is used under the lock, so destruction cannot take it away meanwhile.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bDestroying) return;
  if (param) m_pParam = std::move(param);
  if (!m_pQueue) m_pQueue = std::make_unique<lumetta::platform::OperationQueue>();
  m_pQueue->AddOperation(CommonBlockOperation{this});
}

int32_t CCommonThread::Stop(bool wait) {
  lumetta::platform::OperationQueue *queue;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    queue = m_pQueue.get();
  }
  if (!queue) return 0;
  queue->CancelAllOperations();
  if (wait) queue->WaitUntilAllOperationsAreFinished();
  return 0;
}

void CCommonThread::RunOnce() {
  if (!m_pCallBack) return;
  std::shared_ptr<CCommonThreadParam> param;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    param = m_pParam;  // this run's own reference: a Start meanwhile cannot free it
  }
  m_pCallBack->OnThreadRun(param.get());
}
