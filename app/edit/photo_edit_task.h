// One queued edit, and the payload of the edit-done notification that reports it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common_thread.h"
#include "edit_operation.h"
#include "edit_status.h"
#include "media_info.h"
#include "zb_unknown.h"

class CPhotoEditTask : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CPhotoEditTask(CMediaInfo *photo, int32_t type, CEditOperation *op, bool notify_at_submit, bool force_cleanup)
      : m_pOperation(op), m_pPhoto(photo), m_nType(type), m_bNotifyAtSubmit(notify_at_submit),
        m_bForceCleanup(force_cleanup) {}

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  CEditOperation *GetOperation() const { return m_pOperation; }
  CMediaInfo *GetPhoto() const { return m_pPhoto; }
  int32_t GetType() const { return m_nType; }
  bool IsNotifyAtSubmit() const { return m_bNotifyAtSubmit; }
  bool IsForceCleanup() const { return m_bForceCleanup; }
  // Dropped from the queue unrun because a newer task came.
  bool IsSuperseded() const { return m_bSuperseded.load(std::memory_order_acquire); }
  void SetSuperseded() { m_bSuperseded.store(true, std::memory_order_release); }
  // What failed in the run: written by the edit thread, read by the listeners (a listener told
  // at submission may read it while the run goes on).
  EditStatus GetStatus() const {
    std::lock_guard<std::mutex> hold(m_statusLock);
    return m_status;
  }
  void SetStatus(EditStatus status) {
    std::lock_guard<std::mutex> hold(m_statusLock);
    m_status = std::move(status);
  }

 private:
  CZBAutoPtr<CEditOperation> m_pOperation;
  CZBAutoPtr<CMediaInfo> m_pPhoto;
  int32_t m_nType;
  bool m_bNotifyAtSubmit;
  bool m_bForceCleanup;
  std::atomic<bool> m_bSuperseded{false};
  mutable std::mutex m_statusLock;
  EditStatus m_status;
};

// The edit-done payload: success is true when the task's processing returned a value >= 0.
struct tagEditNotify {
  CZBAutoPtr<CPhotoEditTask> task;
  bool success = false;
};

class CEditProcessorNotifyParam : public CNotifyParam<tagEditNotify> {
 public:
  using CNotifyParam::CNotifyParam;
  // A parameter for `event_id` holding a copy of `info` (a new reference to its task), or no
  // record without one.
  static std::shared_ptr<CEditProcessorNotifyParam> initParam(uint32_t event_id, const tagEditNotify *info) {
    auto param = std::make_shared<CEditProcessorNotifyParam>(event_id);
    if (info) param->m_pNotifyInfo = std::make_unique<tagEditNotify>(*info);
    return param;
  }
};
