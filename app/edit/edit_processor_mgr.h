// The edit processor manager: the one object through which the program edits photos. It owns
// the edit thread with its callback, the task queue, the three edit processors and the listeners
// that learn when an edit is done.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common_thread.h"
#include "edit_processor_base.h"
#include "image_data.h"
#include "photo_edit_task.h"
#include "zb_unknown.h"

class CEditProcessorMgr;

// Calls a listener; `object` is the listener record's object.
using EditListenerFunction = int32_t (*)(IUnknown *object, uint32_t event_id, bool success, CPhotoEditTask *task);

// One registered listener, compared as a whole.
struct EditListener {
  IUnknown *object = nullptr;
  EditListenerFunction function = nullptr;
  uint32_t event_id = 0;
  friend bool operator==(const EditListener &, const EditListener &) = default;
};

// A listener record that calls `Member` of `object` (a class built on IUnknown) with
// (event id, success, task); the same object and member always give equal records.
template <class T, int32_t (T::*Member)(uint32_t, bool, CPhotoEditTask *)>
EditListener MakeEditListener(T *object, uint32_t event_id) {
  EditListenerFunction call = [](IUnknown *o, uint32_t e, bool s, CPhotoEditTask *t) -> int32_t {
    return (static_cast<T *>(o)->*Member)(e, s, t);
  };
  return EditListener{object, call, event_id};
}

// Runs the manager's next task on the edit thread and hands edit-done events to it.
class CEditImageThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CEditImageThreadCallBack(CEditProcessorMgr *mgr);
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;

 private:
  CZBAutoPtr<CEditProcessorMgr> m_pMgr;
};


class CEditProcessorMgr : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `owner` is the application framework object (no reference held); it may be null in tests.
  explicit CEditProcessorMgr(void *owner);
  ~CEditProcessorMgr() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Creates what is missing: the edit thread and its callback (unless `without_thread`), then the
  // makeup, clean-up and spot-removal processors in this order. A processor whose own Init fails
  // stays in place. Returns true.
  bool Init(bool without_thread);
  // Releases the listeners, drops the queued tasks, deletes the thread and its callback, and
  // uninitialises and drops the processors.
  void Uninit();

  HRESULT AddListener(const EditListener *record);
  HRESULT RemoveListener(const EditListener *record);
  // Takes the edit-done payload out of `param` and tells the listeners.
  HRESULT OnEditDone(Vistrama3::IZBEventParam *param);
  // Calls every listener of `event_id` on a snapshot of the list, so listeners may add or remove
  // records during the call. Returns 0.
  HRESULT NotifyListeners(uint32_t event_id, bool success, CPhotoEditTask *task);

  // Drops every queued task (they are never run or reported).
  void ClearTasks();
  // One run of the edit thread. 0x80000008 without the makeup or clean-up processor.
  int32_t RunNextTask();

  // A new top-down 24-bit image of the YUV image (width rounded down to even), handed out with a
  // reference. False for a null argument or a photo without faces.
  bool ConvertToTopDownImage(CMediaInfo *photo, CYUVImageData *yuv, CImageData **out);

  void *GetOwner() const { return m_pOwner; }
  CMakeupProcessor *GetMakeupProcessor() const { return m_pMakeup; }
  CCleanupProcessor *GetCleanupProcessor() const { return m_pCleanup; }
  CDeSpotProcessor *GetDeSpotProcessor() const { return m_pDeSpot; }
  CEditImageThread *GetEditThread() const { return m_pThread.get(); }
  CEditImageThreadCallBack *GetThreadCallback() const { return m_pCallback.get(); }
  size_t GetListenerCountForTesting() const { return m_listeners.size(); }
  size_t GetQueuedTaskCountForTesting();

 protected:
  void CreateThread();
  bool CreateMakeupProcessor();
  bool CreateCleanupProcessor();
  bool CreateDeSpotProcessor();

  void *const m_pOwner;
  std::unique_ptr<CEditImageThreadCallBack> m_pCallback;
  std::unique_ptr<CEditImageThread> m_pThread;
  CZBLock m_queueLock;
  std::deque<CZBAutoPtr<CPhotoEditTask>> m_tasks;
  CZBAutoPtr<CMakeupProcessor> m_pMakeup;
  CZBAutoPtr<CCleanupProcessor> m_pCleanup;
  CZBAutoPtr<CDeSpotProcessor> m_pDeSpot;
  std::vector<EditListener> m_listeners;
  CZBLock m_busyLock;
  bool m_bBusy = false;
};
