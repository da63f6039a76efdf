// The edit processor manager: the one object through which the program edits photos. It owns
// the edit thread with its callback, the task queue, the three edit processors and the listeners
// that learn when an edit is done.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "common_thread.h"
#include "cleanup_processor.h"
#include "de_spot_processor.h"
#include "edit_processor_base.h"
#include "makeup_processor.h"
#include "image_data.h"
#include "photo_edit_task.h"
#include "zb_unknown.h"

class CEditProcessorMgr;
class CFaceInfo;

// Wall-clock milliseconds of the stages of one synchronous chain run.
struct EditChainTimes {
  double cleanup = 0, makeup = 0, convert = 0, despot = 0;
};

// What the manager asks of its owner: the imported-photo set's current photo and face, each with
// a reference added. Implemented by the application framework object.
class IEditPhotoSource {
 public:
  virtual ~IEditPhotoSource() = default;
  // False without a photo set or a current photo.
  virtual bool GetCurrentMediaInfo(CMediaInfo **photo) = 0;
  virtual bool GetCurrentFace(CMediaInfo **photo, CFaceInfo **face, int32_t *index) = 0;
};

// The converted result of an edit (ToBottomUpDib of `edited`) takes the original's own pixels
// wherever the edit left the YUYV samples of a pixel pair as the original converts to, so the
// colour round trip changes no pixel that no engine touched. Rows in buffer order, as
// CYUVImageData::CreateFromImage reads them. False, with nothing changed, for a null argument,
// an original that is not 24-bit, or sizes that do not match (the width rounded down to even).
bool KeepUnchangedPixels(const CImageData *original, const CYUVImageData *edited, CImageData *converted);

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
  // `owner` supplies the current photo (no reference held); may be null.
  explicit CEditProcessorMgr(IEditPhotoSource *owner);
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
  // Takes the edit-done payload out of `param` and tells the listeners; a run that failed, in
  // whole or in a pass, also goes to the failure sink (tasks dropped unrun do not).
  HRESULT OnEditDone(Vistrama3::IZBEventParam *param);
  // Calls every listener of `event_id` on a snapshot of the list, so listeners may add or remove
  // records during the call. Returns 0.
  HRESULT NotifyListeners(uint32_t event_id, bool success, CPhotoEditTask *task);

  // Submissions for the owner's current photo; true when a task was queued.
  bool SubmitOperation(bool notify_at_submit, int32_t type, const CleanupParams *cleanup, const EffectParams *effect,
                       bool force_cleanup);
  // Only types 4096 and 0x10000.
  bool SubmitEffectOperation(const SpotParams *spots, const CleanupParams *cleanup, const EffectParams *effect,
                             int32_t type, bool notify_at_submit, bool force_cleanup);
  // Computes the skin mask with the default softening record (on, 40).
  bool SubmitCleanupOperation(bool notify_at_submit);
  // An empty operation for the current photo and face; the second also carries the photo's spots.
  bool SubmitFaceOperation() { return SubmitFaceOperations(false); }
  bool SubmitFaceOperations(bool with_spots = true);
  bool SubmitParamOperation(CMediaInfo *photo, const void *required, const void *unused1, const EffectParams *effect,
                            const CleanupParams *cleanup, int32_t kind, const void *unused2, bool notify_at_submit);
  bool SubmitTask(CMediaInfo *photo, int32_t type, CEditOperation *op, bool notify_at_submit, bool force_cleanup);
  // Drops the waiting tasks (reported as superseded), queues `task` and restarts the thread.
  bool EnqueueTask(CPhotoEditTask *task);

  // Drops every queued task; each not told at submission is reported as superseded.
  void ClearTasks();
  // One run of the edit thread: the newest task (older ones are superseded), reported as edit
  // done with its real outcome; a task told at submission is reported again when its run
  // failed. 0x80000008 without the makeup or clean-up processor or a task.
  int32_t RunNextTask();
  // Runs one task; 0 when it finished or had nothing to do, 0x80000008 when a step failed (the
  // photo keeps its previous result). The task's status names the failed step and every pass
  // that failed on a face.
  int32_t ProcessTask(CPhotoEditTask *task);
  // The chain export runs on its own worker: clean-up, makeup, conversion and spot removal into
  // a new image in *out. 0, the clean-up processor's negative code, or 0x80000008.
  // `times`, when given, receives the milliseconds of each stage; `status`, what failed.
  int32_t RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CImageData **out,
                        EditChainTimes *times = nullptr, EditStatus *status = nullptr);
  // Its clean-up and makeup alone, the edit left in YUYV in *edited (the clean-up's image, which
  // the caller owns); the caller converts it back. Same codes; `times` gets those two stages.
  int32_t RunProcessorsToYUV(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **edited,
                             EditChainTimes *times = nullptr, EditStatus *status = nullptr);

  void SetBusy(bool busy);
  bool IsBusy();
  bool IsLastTaskRunning();

  // Where the run's "result image status" goes; called on the main thread.
  void SetResImageStatusSink(std::function<void(int32_t)> sink) { m_statusSink = std::move(sink); }
  // Where the text of a failed edit goes (EditStatus::Describe); called on the main thread.
  void SetEditFailureSink(std::function<void(const std::string &)> sink) { m_failureSink = std::move(sink); }

  // A new top-down 24-bit image of the YUV image (width rounded down to even), handed out with a
  // reference. False for a null argument or a photo without faces.
  bool ConvertToTopDownImage(CMediaInfo *photo, CYUVImageData *yuv, CImageData **out);

  IEditPhotoSource *GetOwner() const { return m_pOwner; }
  CMakeupProcessor *GetMakeupProcessor() const { return m_pMakeup; }
  CCleanupProcessor *GetCleanupProcessor() const { return m_pCleanup; }
  CDeSpotProcessor *GetDeSpotProcessor() const { return m_pDeSpot; }
  CEditImageThread *GetEditThread() const { return m_pThread.get(); }
  CEditImageThreadCallBack *GetThreadCallback() const { return m_pCallback.get(); }
  size_t GetListenerCountForTesting() const { return m_listeners.size(); }
  size_t GetQueuedTaskCountForTesting();

 protected:
  void CreateThread();
  // Each makes its processor and runs its Init; the result is Init's.
  virtual bool CreateMakeupProcessor();
  virtual bool CreateCleanupProcessor();
  virtual bool CreateDeSpotProcessor();

  // Posts edit done for tasks dropped unrun, unless they were told at submission.
  static void ReportSuperseded(std::deque<CZBAutoPtr<CPhotoEditTask>> &dropped);
  static void PostEditDone(CPhotoEditTask *task, bool success);

  IEditPhotoSource *const m_pOwner;
  std::function<void(int32_t)> m_statusSink;
  std::function<void(const std::string &)> m_failureSink;
  // The processors keep state between the steps of a call: the edit thread and export's chain
  // hold this for the whole chain.
  std::mutex m_chainLock;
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
