// The thumbnail loader of a photo set shown as a strip or grid: when the visible range changes it
// drops thumbnails far outside it, collects the photos that still need one (the visible ones,
// then those just after, then those just before) into one of two alternating queues, and its
// worker CReadThumbThread makes each thumbnail (from a JPEG's EXIF thumbnail when that is large
// enough and of the photo's shape), stores it in the photo and posts a result per
// photo, in queue order, that reaches the set's listeners as event 6. A newer range fills the
// other queue and the worker leaves the older one.
//
// The worker decodes up to DecoderCount() photos of its queue at once (one on its own thread, the
// others on helper threads), then stores and posts them in queue order; it checks for a newer
// range and for stopping between such batches.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common_thread.h"
#include "loader_listeners.h"
#include "media_set.h"

inline constexpr uint32_t kThumbLoaderResultBase = 0x10000119;
inline constexpr uint32_t kThumbLoaderStartCommand = 0x10000033;
inline constexpr int32_t kThumbMargin = 128;
inline constexpr int kThumbMaxPixels = 256;

class CThumbLoader;

class CReadThumbThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CReadThumbThreadCallBack(CThumbLoader *loader) : m_pLoader(loader) {}
  ~CReadThumbThreadCallBack() override { m_pLoader = nullptr; }
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;

 private:
  CThumbLoader *m_pLoader;
};

class CThumbLoader : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CThumbLoader(CMediaSetBase *set, CMediaChangeObserver *observer);
  ~CThumbLoader() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  // Sets the stop flag and empties both queues.
  void ClearQueues();

  void OnVisibleRangeChanged(int32_t first, int32_t last);
  void OnVisibleGroupRangeChanged(int32_t g1, int32_t i1, int32_t g2, int32_t i2);

  HRESULT AddListener(const tagLOADER_LISTENER *record) { return m_Listeners.Add(record); }
  HRESULT RemoveListener(const tagLOADER_LISTENER *record) { return m_Listeners.Remove(record); }
  HRESULT NotifyListeners(uint32_t event, uint32_t value) { return m_Listeners.Notify(event, value); }
  HRESULT IsStopping();

  // Photos decoded at once by a worker run: the processor cores this process may use, 1 to 4,
  // unless set (values below 1 count as 1).
  int DecoderCount() const { return m_nDecoders.load(); }
  void SetDecoderCount(int count) { m_nDecoders = count < 1 ? 1 : count; }

  int32_t CurrentQueueForTesting();
  size_t QueueSizeForTesting(int q);

  void RunWorker(CCommonThreadParam *param);
  void OnResult(Vistrama3::IZBEventParam *payload);

 private:
  void OnRangeChanged(bool grouped, int32_t g1, int32_t i1, int32_t g2, int32_t i2);
  int32_t GetCurrentQueue();
  bool Stopped();

  CMediaSetBase *m_pSet;
  CMediaChangeObserver *m_pObserver;
  std::unique_ptr<CReadThumbThreadCallBack> m_pCallBack;
  std::unique_ptr<CReadThumbThread> m_pThread;
  CZBLock m_BusyLock[2];
  uint32_t m_nBusy[2] = {0, 0};  // guarded by m_BusyLock
  // Plain mutexes: the main thread only tries them, so it never waits for a worker's decodes.
  std::mutex m_QueueLock[2];
  MediaInfoQueue m_Queue[2];  // guarded by m_QueueLock
  CZBLock m_CurrentLock;
  int32_t m_nCurrentQueue = -1;  // guarded by m_CurrentLock
  CZBLock m_StopLock;
  bool m_bStop = false;  // guarded by m_StopLock
  std::atomic<int> m_nDecoders;
  CLoaderListenerList m_Listeners;
};
