// The object model shared by the whole program: the COM-style IUnknown interface, the
// reference-counted base Vistrama3::CZBUnknown, the intrusive smart pointer CZBAutoPtr, and the
// locks CZBLock and CZBAutoLock_ that guard shared fields.
//
// Two ways to build a shared class:
//  - plain: derive from Vistrama3::CZBUnknown alone;
//  - interface: derive first from an interface built on IUnknown, then from CZBUnknown, and
//    forward the interface's AddRef and Release to the CZBUnknown part (ZB_FORWARD_IUNKNOWN).
// Objects start with a count of 0 and get their first reference from the first CZBAutoPtr
// assignment; the Release that brings the count back to 0 deletes them, on whatever thread.
#ifndef LUMETTA_FOUNDATION_ZB_UNKNOWN_H
#define LUMETTA_FOUNDATION_ZB_UNKNOWN_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

typedef int32_t HRESULT;
typedef uint32_t ULONG;

// Result codes of QueryInterface and of the getters that report a result code.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008u);

// A 16-byte interface id, passed by value.
struct ZBIID {
  uint8_t bytes[16];
  friend bool operator==(const ZBIID &a, const ZBIID &b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
};

// 00000000-0000-0000-C000-000000000046
inline constexpr ZBIID IID_IUnknown = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(ZBIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

namespace Vistrama3 {

class CZBUnknown {
 public:
  virtual ~CZBUnknown() = default;
  // The new count after adding one.
  virtual ULONG AddRef() { return static_cast<ULONG>(m_nRef.fetch_add(1, std::memory_order_relaxed) + 1); }
  // The new count after taking one away; at 0 the object deletes itself before returning.
  virtual ULONG Release();
  // The base answers no interface.
  virtual HRESULT QueryInterface(ZBIID, void **) { return E_FAIL; }

  // For tests and diagnostics only: the count may change at any moment on other threads.
  int32_t RefCountForTesting() const { return m_nRef.load(std::memory_order_relaxed); }

 protected:
  CZBUnknown() = default;
  CZBUnknown(const CZBUnknown &) = delete;
  CZBUnknown &operator=(const CZBUnknown &) = delete;

 private:
  std::atomic<int32_t> m_nRef{0};
};

// QueryInterface of the classes that answer IUnknown (and possibly one id of their own):
// writes `primary` to *out with a reference added and returns S_OK, or E_FAIL.
template <class Primary>
HRESULT ZBQueryInterface(Primary *primary, ZBIID iid, void **out, const ZBIID *own_iid = nullptr) {
  if (!(iid == IID_IUnknown) && !(own_iid && iid == *own_iid)) return E_FAIL;
  if (!primary || !out) return E_FAIL;
  *out = primary;
  primary->AddRef();
  return S_OK;
}

}  // namespace Vistrama3

// In an interface class: makes the interface's AddRef and Release those of the CZBUnknown part.
#define ZB_FORWARD_IUNKNOWN                                                  \
  ULONG AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }       \
  ULONG Release() override { return Vistrama3::CZBUnknown::Release(); }

// An intrusive smart pointer over any class with AddRef and Release.
//
// Assignment takes the new reference before it drops the old one, so assigning an object that
// only the old one keeps alive is safe. Assigning an empty CZBAutoPtr leaves the target as it is
// (callers rely on that); assign nullptr to empty a pointer.
template <class T>
class CZBAutoPtr {
 public:
  CZBAutoPtr() = default;
  CZBAutoPtr(T *p) : m_p(p) {  // NOLINT: implicit, as assignment from a raw pointer
    if (m_p) m_p->AddRef();
  }
  CZBAutoPtr(const CZBAutoPtr &other) : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  CZBAutoPtr(CZBAutoPtr &&other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  virtual ~CZBAutoPtr() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }

  CZBAutoPtr &operator=(T *p) {
    if (p == m_p) return *this;
    if (p) p->AddRef();
    T *old = m_p;
    m_p = p;
    if (old) old->Release();
    return *this;
  }
  CZBAutoPtr &operator=(const CZBAutoPtr &other) {
    if (!other.m_p) return *this;
    return *this = other.m_p;
  }
  CZBAutoPtr &operator=(CZBAutoPtr &&other) noexcept {
    if (!other.m_p || std::addressof(other) == this) return *this;
    T *old = m_p;
    m_p = other.m_p;
    other.m_p = nullptr;
    if (old) old->Release();
    return *this;
  }

  T *get() const { return m_p; }
  operator T *() const { return m_p; }  // NOLINT: reads like the raw pointer it holds
  T *operator->() const { return m_p; }
  T &operator*() const { return *m_p; }

  // The address of the pointer field, for getters that hand out a reference: the pointer then
  // owns that reference. Whatever it held before is released first.
  T **operator&() {
    *this = nullptr;
    return &m_p;
  }

 private:
  T *m_p = nullptr;
};

// A lock of the program: a plain, non-recursive mutex.
class CZBLock {
 public:
  CZBLock() = default;
  CZBLock(const CZBLock &) = delete;
  CZBLock &operator=(const CZBLock &) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// Holds a lock for the life of a scope.
template <class L>
class CZBAutoLock_ {
 public:
  explicit CZBAutoLock_(L &lock) : m_pLock(&lock) { m_pLock->Lock(); }
  explicit CZBAutoLock_(L *lock) : m_pLock(lock) {
    if (m_pLock) m_pLock->Lock();
  }
  virtual ~CZBAutoLock_() {
    if (m_pLock) m_pLock->Unlock();
  }
  CZBAutoLock_(const CZBAutoLock_ &) = delete;
  CZBAutoLock_ &operator=(const CZBAutoLock_ &) = delete;

 private:
  L *m_pLock;
};

typedef CZBAutoLock_<CZBLock> CZBAutoLock;

#endif  // LUMETTA_FOUNDATION_ZB_UNKNOWN_H
