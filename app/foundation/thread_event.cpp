// The ThreadEvent singleton and the routing table.
#include "thread_event.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>

#include "runloop.h"

namespace {

using Route = ThreadEventRoute;

// Every result id that a component receives; ids without a row are dropped (the loaders' ids of
// set 1).
constexpr ThreadEventRow kRoutes[] = {
    {kEventDetectStarted, kEventDetectStarted, true, Route::kFaceDetectorStart},
    {kEventDetectFinished, kEventDetectFinished, true, Route::kFaceDetector},
    {kEventEditDone, kEventEditDone, true, Route::kEditProcessor},
    {kEventPresetStylesLoaded, kEventPresetStylesLoaded, false, Route::kStyleResLoader},
    {kEventPhotoInfoFirst, kEventPhotoInfoLast, true, Route::kPhotoInfo},
    {kEventSampleThumbReady, kEventSampleThumbReady, true, Route::kSamplePhotos},
    {kEventSampleImageReady, kEventSampleImageReady, true, Route::kSamplePhotos},
    {kEventMakeupStylesLoaded, kEventMakeupStylesLoaded, false, Route::kCustomPanel},
    {kEventExportProgress, kEventExportFailed, true, Route::kExportProcessor},
    {kEventImageLoadedBase + 0, kEventImageLoadedBase + 0, true, Route::kImportedImageLoader},
    {kEventImageLoadedBase + 2, kEventImageLoadedBase + 2, true, Route::kExportSourceImageLoader},
    {kEventImageLoadedBase + 3, kEventImageLoadedBase + 3, true, Route::kExportResultImageLoader},
    {kEventThumbLoadedBase + 0, kEventThumbLoadedBase + 0, true, Route::kImportedThumbLoader},
    {kEventThumbLoadedBase + 2, kEventThumbLoadedBase + 2, true, Route::kExportSourceThumbLoader},
    {kEventThumbLoadedBase + 3, kEventThumbLoadedBase + 3, true, Route::kExportResultThumbLoader},
};

std::mutex g_instance_mutex;
std::shared_ptr<ThreadEvent> g_instance;  // guarded by g_instance_mutex
// The pointer is not owned, so whoever installs receivers must remove them before they are
// destroyed. It is atomic because installing and dispatching take no lock.
std::atomic<IThreadEventReceivers *> g_receivers{nullptr};

}  // namespace

// The first matching row wins, and both ends of a range count. For example 0x10000084 lies between
// 0x10000083 and 0x10000086 and gives the export row, while 0x100000FB, the image base plus 1,
// lies in no row and gives null.
const ThreadEventRow *FindThreadEventRow(uint32_t event_id) {
  for (const ThreadEventRow &row : kRoutes) {
    if (event_id >= row.first_id && event_id <= row.last_id) return &row;
  }
  return nullptr;
}

std::shared_ptr<ThreadEvent> ThreadEvent::shareInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  // Registration has to follow make_shared: addNotification calls weak_from_this, which is empty
  // until a shared_ptr owns the object. Holding the mutex over both steps keeps two first callers
  // from making two instances.
  if (!g_instance) {
    g_instance = std::make_shared<ThreadEvent>();
    g_instance->addNotification();
  }
  return g_instance;
}

void ThreadEvent::releaseInstance() {
  std::shared_ptr<ThreadEvent> instance;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // Moving the pointer out leaves g_instance null, so a later shareInstance starts afresh. The
    // observer is then removed with the mutex already released.
    instance = std::move(g_instance);
  }
  if (instance && instance->m_token) {
    lumetta::platform::NotificationCenter::Default().RemoveObserver(instance->m_token);
    // Zero tells the destructor that the observer is already gone.
    instance->m_token = 0;
  }
}

void ThreadEvent::SetReceivers(IThreadEventReceivers *receivers) { g_receivers.store(receivers); }

ThreadEvent::~ThreadEvent() {
  if (m_token) lumetta::platform::NotificationCenter::Default().RemoveObserver(m_token);
}

void ThreadEvent::addNotification() {
  // A second registration would hand over each result twice and lose the first token.
  if (m_token) return;
  // The observer holds a weak pointer, since a strong one would keep the instance alive for as
  // long as it is registered.
  std::weak_ptr<ThreadEvent> weak = weak_from_this();
  m_token = lumetta::platform::NotificationCenter::Default().AddObserver(
      kThreadDidFinishedNotification, [weak](const lumetta::platform::Notification &note) {
        if (auto self = weak.lock()) self->doNotification(note);
      });
}

void ThreadEvent::doNotification(const lumetta::platform::Notification &note) {
  // The hand-over keeps the instance and the object alive until the main thread has handled it.
  lumetta::platform::PerformOnMainThread(
      [self = shared_from_this(), object = note.object] { self->doNotificationInMainThread(object); });
}

void ThreadEvent::doNotificationInMainThread(const std::shared_ptr<lumetta::platform::PlatformObject> &object) {
  if (!object) return;
  IThreadEventReceivers *receivers = g_receivers.load();
  if (!receivers) return;  // no application framework object
  const auto *param = dynamic_cast<const CCommonThreadParam *>(object.get());
  if (!param) return;
  const ThreadEventRow *row = FindThreadEventRow(param->m_dwEventID);
  if (!row) return;
  // A cancelled export drops its whole id range, finished and failed included, before a payload is
  // copied.
  if (row->route == Route::kExportProcessor && receivers->IsExportCancelled()) return;
  CZBAutoPtr<Vistrama3::IZBEventParam> payload;
  // Rows without a payload deliver null.
  if (row->has_payload) payload = param->CopyNotifyInfo();
  receivers->Deliver(row->route, param->m_dwEventID, payload.get());
  // The payload goes here; a receiver that keeps it has taken its own reference.
}

// The main thread reads this same object after the post has returned, so a worker must not change
// it once posted.
void PostThreadDidFinished(std::shared_ptr<CCommonThreadParam> param) {
  lumetta::platform::NotificationCenter::Default().Post(kThreadDidFinishedNotification, std::move(param));
}
