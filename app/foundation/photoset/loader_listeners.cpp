// The loaders' listener list.
#include "loader_listeners.h"

#include <algorithm>

// Each stored record holds one reference to its listener; Release and the listeners' methods run
// only after m_Lock is let go, so a callback can change the list.
HRESULT CLoaderListenerList::Add(const tagLOADER_LISTENER *record) {
  if (!record) return E_FAIL;
  if (!record->pListener || !record->pMethod) return 0;
  CZBAutoLock lock(m_Lock);
  if (std::find(m_Records.begin(), m_Records.end(), *record) != m_Records.end()) return 0;
  // Taken under the lock, so a concurrent Remove cannot release the listener before this reference
  // exists.
  record->pListener->AddRef();
  m_Records.push_back(*record);
  return 0;
}

HRESULT CLoaderListenerList::Remove(const tagLOADER_LISTENER *record) {
  if (!record) return E_FAIL;
  IUnknown *listener = nullptr;
  {
    CZBAutoLock lock(m_Lock);
    auto it = std::find(m_Records.begin(), m_Records.end(), *record);
    if (it == m_Records.end()) return E_FAIL;
    // Copied out first, since erase invalidates `it`.
    listener = it->pListener;
    m_Records.erase(it);
  }
  listener->Release();
  return 0;
}

HRESULT CLoaderListenerList::Notify(uint32_t event, uint32_t value) {
  std::vector<tagLOADER_LISTENER> snapshot;
  {
    CZBAutoLock lock(m_Lock);
    for (const tagLOADER_LISTENER &record : m_Records) {
      // Keeps the listener alive if its record is removed during the calls; such a record is still
      // called this round.
      record.pListener->AddRef();
      snapshot.push_back(record);
    }
  }
  for (const tagLOADER_LISTENER &record : snapshot)
    if (record.dwEvent == event) (record.pListener->*record.pMethod)(event, value);
  for (const tagLOADER_LISTENER &record : snapshot) record.pListener->Release();
  return 0;
}

void CLoaderListenerList::Clear() {
  std::vector<tagLOADER_LISTENER> old;
  {
    CZBAutoLock lock(m_Lock);
    // Leaves m_Records empty, so a repeated Clear releases nothing twice.
    old.swap(m_Records);
  }
  for (const tagLOADER_LISTENER &record : old) record.pListener->Release();
}
