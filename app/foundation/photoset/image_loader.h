// The full-image loader of a photo set: when the current photo changes it drops the full image
// of the photo that was current and queues the new one; its worker CReadImageThread decodes the
// photo queued last first, keeps the image only while the photo is still current, and posts a
// result that reaches the set's listeners on the main thread as event 7.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common_thread.h"
#include "loader_listeners.h"
#include "media_set.h"

// The result id: set id + this.
inline constexpr uint32_t kImageLoaderResultBase = 0x100000FA;
inline constexpr uint32_t kImageLoaderStartCommand = 0x10000037;
// The result of work abandoned because its loader is stopping.
inline constexpr HRESULT kLoaderStopping = static_cast<HRESULT>(0x80000007u);

class CImageDataLoader;

class CReadImageThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CReadImageThreadCallBack(CImageDataLoader *loader) : m_pLoader(loader) {}
  ~CReadImageThreadCallBack() override { m_pLoader = nullptr; }
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;

 private:
  CImageDataLoader *m_pLoader;
};

class CImageDataLoader : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // The set owns the loader; neither is referenced.
  CImageDataLoader(CMediaSetBase *set, CMediaChangeObserver *observer);
  ~CImageDataLoader() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  // Stops and deletes the thread (waiting for a running decode), forgets the set.
  void Uninit();
  void ClearQueue();

  // Single-list sets: previous and new current index.
  void OnCurrentIndexChanged(int32_t previous, int32_t now);
  // Grouped sets.
  void OnCurrentGroupIndexChanged(int32_t previous_group, int32_t previous_index, int32_t group, int32_t index);

  std::optional<std::string> GetCurrentPath();
  bool FindMediaInfo(const char *path, CMediaInfo **out);

  HRESULT AddListener(const tagLOADER_LISTENER *record) { return m_Listeners.Add(record); }
  HRESULT RemoveListener(const tagLOADER_LISTENER *record) { return m_Listeners.Remove(record); }
  HRESULT NotifyListeners(uint32_t event, uint32_t value) { return m_Listeners.Notify(event, value); }
  HRESULT IsStopping() const { return m_bStop.load() ? kLoaderStopping : 0; }

  size_t QueueSizeForTesting();

  // The worker's loop (loader thread) and the main-thread result handler.
  void RunWorker();
  void OnResult(Vistrama3::IZBEventParam *payload);

 private:
  void Enqueue(CMediaInfo *photo);

  CMediaSetBase *m_pSet;
  CMediaChangeObserver *m_pObserver;
  std::unique_ptr<CReadImageThreadCallBack> m_pCallBack;
  std::unique_ptr<CReadImageThread> m_pThread;
  std::atomic<bool> m_bStop{false};
  CZBLock m_QueueLock;
  std::deque<CZBAutoPtr<CMediaInfo>> m_Queue;  // guarded by m_QueueLock
  CLoaderListenerList m_Listeners;
};
