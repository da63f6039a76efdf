// The loaders' own listener list: records {listener, method, event id}; a method is called with
// (event id, value).
#pragma once

#include <cstdint>
#include <vector>

#include "zb_unknown.h"

using LoaderListenerMethod = void (IUnknown::*)(uint32_t event, uint32_t value);

struct tagLOADER_LISTENER {
  IUnknown *pListener = nullptr;  // referenced while registered
  LoaderListenerMethod pMethod = nullptr;
  uint32_t dwEvent = 0;
  friend bool operator==(const tagLOADER_LISTENER &a, const tagLOADER_LISTENER &b) {
    return a.pListener == b.pListener && a.pMethod == b.pMethod && a.dwEvent == b.dwEvent;
  }
};

class CLoaderListenerList {
 public:
  ~CLoaderListenerList() { Clear(); }
  // Null → E_FAIL; a present record or one without listener or method → 0, nothing added.
  HRESULT Add(const tagLOADER_LISTENER *record);
  // The equal record → released, erased, 0; absent → E_FAIL.
  HRESULT Remove(const tagLOADER_LISTENER *record);
  // Calls every record of `event` on a referenced snapshot. 0.
  HRESULT Notify(uint32_t event, uint32_t value);
  void Clear();

 private:
  CZBLock m_Lock;
  std::vector<tagLOADER_LISTENER> m_Records;  // guarded by m_Lock
};
