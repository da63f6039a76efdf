// Worker threads of the program. A CCommonThread is a serial operation queue driven by a
// callback: Start queues one run of the callback's OnThreadRun with the current command
// parameter; Stop cancels runs that have not started and can wait for the running one. Workers
// report only by posting "ThreadDidFinishedNotification" with a parameter object (see
// thread_event.h), which reaches the owner's OnThreadEvent on the main thread.
#ifndef LUMETTA_FOUNDATION_COMMON_THREAD_H
#define LUMETTA_FOUNDATION_COMMON_THREAD_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "event_param.h"
#include "notification_center.h"
#include "operation_queue.h"

// A command parameter (given to Start) or a result (the object of a notification).
// Shared ownership stands in for retain and release.
class CCommonThreadParam : public lumetta::platform::PlatformObject {
 public:
  explicit CCommonThreadParam(uint32_t event_id) : m_dwEventID(event_id) {}
  static std::shared_ptr<CCommonThreadParam> initParam(uint32_t event_id) {
    return std::make_shared<CCommonThreadParam>(event_id);
  }

  // For the main-thread dispatcher: a new payload (count 0) holding a copy of this parameter's
  // record, or null when it carries none.
  virtual Vistrama3::IZBEventParam *CopyNotifyInfo() const { return nullptr; }

  uint32_t m_dwEventID;
};

// A parameter that owns one result record. Subclasses give the record's defaults and copy rules
// in their initParam; copying the record into a payload uses the record's own copy.
template <class Record>
class CNotifyParam : public CCommonThreadParam {
 public:
  explicit CNotifyParam(uint32_t event_id) : CCommonThreadParam(event_id) {}
  Vistrama3::IZBEventParam *CopyNotifyInfo() const override {
    return m_pNotifyInfo ? new Vistrama3::CZBEventParam(*m_pNotifyInfo) : nullptr;
  }

  std::unique_ptr<Record> m_pNotifyInfo;  // owned; null when made without a record
};

// The record of the photo sets' notifications and of the loaders' and the photo-information
// worker's commands; plain, copied whole across threads.
// The texts are whole: Linux paths run to 4,095 bytes, and a path cut short names another file.
struct tagMEDIASET_NOTIFY_INFO {
  std::string szPath;            // path of the photo the notice is about
  uint32_t dwIndex = 0;          // photo information: 1-based number of the photo in this run
  uint32_t dwTotal = 0;          // photo information: parse queue length when the run started
  uint32_t dwAdded = 0;          // photo information: photos accepted so far
  uint32_t dwTooSmall = 0;       // photo information: refused as too small
  uint32_t dwTooLarge = 0;       // photo information: refused as too large
  uint32_t dwUnsupported = 0;    // photo information: refused for their extension
  uint32_t dwUnreadable = 0;     // photo information: refused as not readable as a photo
  char bShowProgress = 1;        // 1 from the open panel or a drop, 0 from the start page
  uint32_t dwReserved = 0;       // the thumbnail loader's queue number in its own commands
  std::string szFirstPath;       // first new photo of an import
  uint32_t dwSetIndex = 0;       // index the photo received in the set; 0xFFFFFFFF for none
};

// The payload of the export thread's notifications.
struct tagEXPORT_NOTIFY_INFO {
  std::string szText1;
  std::string szText2;
  uint32_t dwValue = 0;
};

class CMediaNotifyParam : public CNotifyParam<tagMEDIASET_NOTIFY_INFO> {
 public:
  using CNotifyParam::CNotifyParam;
  // A parameter with the record's defaults, then the texts of `info` that are not empty and all
  // its numbers; without `info`, no record at all.
  static std::shared_ptr<CMediaNotifyParam> initParam(uint32_t event_id, const tagMEDIASET_NOTIFY_INFO *info);
};

class CExportNotifyParam : public CNotifyParam<tagEXPORT_NOTIFY_INFO> {
 public:
  using CNotifyParam::CNotifyParam;
  static std::shared_ptr<CExportNotifyParam> initParam(uint32_t event_id, const tagEXPORT_NOTIFY_INFO *info);
};

// The callback of a worker; owned by its component, not reference counted. The base versions do
// nothing.
class CCommonThreadCallBack {
 public:
  virtual ~CCommonThreadCallBack() = default;
  // On the worker, with the thread's current parameter (which may be null before any Start with
  // a parameter). The result is the component's own; the thread ignores it.
  virtual int32_t OnThreadRun(CCommonThreadParam *param) {
    (void)param;
    return 0;
  }
  // On the main thread, called by the dispatcher with (event id, 0, 0, payload or null).
  virtual void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
    (void)event_id;
    (void)payload;
  }
};

class CCommonThread {
 public:
  // Keeps `callback` (not owned; it must outlive the thread). Makes sure the main-thread
  // dispatcher observes results before the first one is posted.
  explicit CCommonThread(CCommonThreadCallBack *callback);
  // Cancels runs that have not started and waits for a running one (unless called from it), so
  // no run outlives the thread; then releases the current parameter.
  virtual ~CCommonThread();
  CCommonThread(const CCommonThread &) = delete;
  CCommonThread &operator=(const CCommonThread &) = delete;

  // A non-null `param` becomes the current parameter; then one run is queued. A run reads the
  // current parameter when it begins and keeps it alive until it ends, so runs queued behind a
  // running one all see the latest parameter, and a replaced one lives on until its run ends.
  // Once destruction has begun (a run calling Start while the destructor waits for it) nothing
  // is queued.
  void Start(std::shared_ptr<CCommonThreadParam> param);
  // Cancels every run that has not started. With `wait`, blocks until no run is left (from the
  // worker's own run it cannot wait for itself and returns at once). Returns 0.
  int32_t Stop(bool wait);

 private:
  friend struct CommonBlockOperation;
  void RunOnce();

  CCommonThreadCallBack *const m_pCallBack;
  std::mutex m_mutex;                                          // guards the three below
  std::unique_ptr<lumetta::platform::OperationQueue> m_pQueue;  // made by the first Start
  std::shared_ptr<CCommonThreadParam> m_pParam;
  bool m_bDestroying = false;
};

// The program's workers: each is a CCommonThread and nothing more.
#define LUMETTA_DECLARE_WORKER(name)                                   \
  class name : public CCommonThread {                                  \
   public:                                                             \
    using CCommonThread::CCommonThread;                                \
  };
LUMETTA_DECLARE_WORKER(CFaceDetetorThread)
LUMETTA_DECLARE_WORKER(CReadImageThread)
LUMETTA_DECLARE_WORKER(CReadThumbThread)
LUMETTA_DECLARE_WORKER(CParsePhotoInfoThread)
LUMETTA_DECLARE_WORKER(CModelDataLoaderThread)
LUMETTA_DECLARE_WORKER(CLoadStyleResThread)
LUMETTA_DECLARE_WORKER(CLoadFeatureModelThread)
LUMETTA_DECLARE_WORKER(CEditImageThread)
LUMETTA_DECLARE_WORKER(CExportThread)
#undef LUMETTA_DECLARE_WORKER

#endif  // LUMETTA_FOUNDATION_COMMON_THREAD_H
