// The main-thread dispatcher of worker results. Workers post "ThreadDidFinishedNotification"
// with a CCommonThreadParam; the ThreadEvent singleton observes it on the posting thread, hands
// it to the main thread without waiting, and there routes it by its event id to the component
// that owns the worker, with a copy of the result record as a reference-counted payload.
//
// The routing table lives here; how a row's receiver is reached from the application framework
// object belongs to the application, which installs an IThreadEventReceivers while the framework
// object exists. Without one, every notification is dropped.
#ifndef LUMETTA_FOUNDATION_THREAD_EVENT_H
#define LUMETTA_FOUNDATION_THREAD_EVENT_H

#include <cstdint>
#include <memory>

#include "common_thread.h"
#include "notification_center.h"

inline constexpr char kThreadDidFinishedNotification[] = "ThreadDidFinishedNotification";

// Command ids: carried by the parameter given to Start, never posted.
enum : uint32_t {
  kEventCmdReadThumb = 0x10000033,
  kEventCmdReadImage = 0x10000037,
  kEventCmdFaceDetect = 0x10000040,
  kEventCmdEdit = 0x10000046,
  kEventCmdParsePhotoInfo = 0x10000066,
  kEventCmdExport = 0x10000082,
};

// Result ids of the routing table.
enum : uint32_t {
  kEventDetectStarted = 0x10000042,
  kEventDetectFinished = 0x10000043,
  kEventEditDone = 0x10000047,
  kEventPresetStylesLoaded = 0x10000063,
  kEventPhotoInfoFirst = 0x10000068,
  kEventPhotoInfoLast = 0x1000006C,
  kEventSampleThumbReady = 0x10000070,
  kEventSampleImageReady = 0x10000071,
  kEventMakeupStylesLoaded = 0x10000072,
  kEventExportProgress = 0x10000083,
  kEventExportPhotoDone = 0x10000084,
  kEventExportFinished = 0x10000085,
  kEventExportFailed = 0x10000086,  // no output name, or a photo passed over
  kEventImageLoadedBase = 0x100000FA,  // plus the set id
  kEventThumbLoadedBase = 0x10000119,  // plus the set id
};

// The receivers of the routing table.
enum class ThreadEventRoute {
  kFaceDetectorStart,        // face detector's thread callback, OnDetectStart
  kFaceDetector,             // face detector's thread callback, OnThreadEvent
  kEditProcessor,            // edit processor manager's edit-thread callback
  kStyleResLoader,           // style and makeup resource loader's style-thread callback
  kPhotoInfo,                // imported set's photo-information callback
  kSamplePhotos,             // sample photo set, its own OnThreadEvent
  kCustomPanel,              // the main frame's custom panel, ReloadMakeupTemplates
  kExportProcessor,          // export window's processor's thread callback
  kImportedImageLoader,      // set 0's full-image loader callback
  kExportSourceImageLoader,  // set 2's full-image loader callback
  kExportResultImageLoader,  // set 3's full-image loader callback
  kImportedThumbLoader,      // set 0's thumbnail loader callback
  kExportSourceThumbLoader,  // set 2's thumbnail loader callback
  kExportResultThumbLoader,  // set 3's thumbnail loader callback
};

struct ThreadEventRow {
  uint32_t first_id;
  uint32_t last_id;  // inclusive
  bool has_payload;
  ThreadEventRoute route;
};

// The row of `event_id`, or null when no component receives it.
const ThreadEventRow *FindThreadEventRow(uint32_t event_id);

// How the dispatcher reaches the receivers; implemented by the application over its framework
// object. Called on the main thread only.
class IThreadEventReceivers {
 public:
  virtual ~IThreadEventReceivers() = default;
  // Calls the receiver of `route` with (event_id, 0, 0, payload), walking from the framework
  // object. Returns false, having called nothing, when an object on the way is missing.
  virtual bool Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) = 0;
  // Whether the export window's processor is cancelled (or missing).
  virtual bool IsExportCancelled() = 0;
};

class ThreadEvent : public std::enable_shared_from_this<ThreadEvent> {
 public:
  // The shared instance, made (and registered as observer) on first call. Any thread.
  static std::shared_ptr<ThreadEvent> shareInstance();
  // Unregisters and forgets the shared instance. Notifications already handed to the main
  // thread are still dispatched, by the rules below.
  static void releaseInstance();

  // Installs the receivers (null removes them). Main thread.
  static void SetReceivers(IThreadEventReceivers *receivers);

  // Registers this instance for "ThreadDidFinishedNotification" from any object.
  void addNotification();
  // On the posting thread: hands the notification to the main thread and returns.
  void doNotification(const lumetta::platform::Notification &note);
  // On the main thread: routes one notification's object.
  void doNotificationInMainThread(const std::shared_ptr<lumetta::platform::PlatformObject> &object);

  ThreadEvent() = default;
  ~ThreadEvent();

 private:
  lumetta::platform::NotificationCenter::ObserverToken m_token = 0;
};

// Posting a result, the protocol every worker follows: the parameter becomes the object of
// "ThreadDidFinishedNotification" on the default notification centre.
void PostThreadDidFinished(std::shared_ptr<CCommonThreadParam> param);

#endif  // LUMETTA_FOUNDATION_THREAD_EVENT_H
