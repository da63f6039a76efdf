// The object base of the UI framework: reference counting, the life states of tear-down,
// cloning and class identifiers.
//
// Public header. Conventions every framework class keeps: a new object has one reference,
// owned by its creator; operations named Retain... hand out a reference the caller releases,
// RetainSet.../RetainPush... store an object and hold a reference (storing the object already
// held does nothing); Get... returns a borrowed pointer. Objects in reference cycles are ended
// with Destroy. The framework runs on the main thread; only reference counts are atomic.
#ifndef QUINDLE_OBJECT_H
#define QUINDLE_OBJECT_H

#include <atomic>
#include <string>

#include "quindle/QuiBase.h"

namespace PubQuindle {

// Life states.
enum : int32_t {
  kLifeTornDown = 0,
  kLifeTearingDown = 1,
  kLifeAlive = 2,
};

class QUINDLE_API Object : public IUnknown {
 public:
  Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // Answers kQuiNotImplemented and leaves `out` untouched.
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override;
  // Drops one reference. At 0 an alive object is torn down (_Destroy, once) and deleted unless
  // the tear-down took a new reference; an object already torn down is deleted. Returns the
  // count after the release, 0 when the object was deleted.
  uint32_t Release() override;
  virtual ~Object();

  virtual uint32_t _GetClassId() const;
  // A new object of this exact class with a copy of this object's state, count 1; null when
  // the class declines to copy.
  virtual Object *Copy();
  // Copies the source's state into this fresh object; bases first.
  virtual void _Copy(Object *source);
  // Drops every reference the object holds and empties its members.
  virtual void _Destroy();

  // Tears the object down now (once) and drops the caller's reference.
  void Destroy();
  uint32_t GetClassId() const { return _GetClassId(); }
  Object *CopyObject() { return Copy(); }

  int32_t GetRefCount() const { return ref_count_.load(std::memory_order_relaxed); }
  int32_t GetLifeState() const { return life_state_; }
  bool IsAlive() const { return life_state_ == kLifeAlive; }

 private:
  std::atomic<int32_t> ref_count_{1};
  int32_t life_state_ = kLifeAlive;
};

// Adds a reference to a possibly null object and returns it.
template <class T>
T *QuiRetain(T *object) {
  if (object) object->AddRef();
  return object;
}

// Releases a possibly null object held in `slot` and clears the slot.
template <class T>
void QuiReleaseClear(T *&slot) {
  T *old = slot;
  slot = nullptr;
  if (old) old->Release();
}

// Stores `object` in `slot` with a reference, releasing the previous one; storing the object
// already held does nothing.
template <class T>
void QuiRetainSet(T *&slot, T *object) {
  if (slot == object) return;
  if (object) object->AddRef();
  T *old = slot;
  slot = object;
  if (old) old->Release();
}

// Appends `relative` to `buffer`, each backslash turned into a slash; adds no separator.
// Returns 1.
QUINDLE_API signed char QuindlePathAppend(std::string &buffer, const char *relative);

}  // namespace PubQuindle

#endif
