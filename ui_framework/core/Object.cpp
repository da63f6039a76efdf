// Object base: counting and the tear-down protocol.
#include "quindle/Object.h"

namespace PubQuindle {

// Gives objects an atomic reference count and an end in two stages: _Destroy lets go of what the
// object holds, then delete frees it. Either the last Release or an explicit Destroy runs
// _Destroy, and life_state_ keeps the other from repeating it.
Object::Object() = default;
Object::~Object() = default;

HRESULT Object::QueryInterface(CFUUIDBytes, void **) { return kQuiNotImplemented; }

uint32_t Object::AddRef() {
  return static_cast<uint32_t>(ref_count_.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32_t Object::Release() {
  for (;;) {
    int32_t count = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return static_cast<uint32_t>(count);
    // On the first fall to 0 the count goes back to 1 for _Destroy. The next turn brings it to 0
    // again, finds the state changed and deletes.
    if (life_state_ != kLifeAlive) break;
    // Keep the object while _Destroy runs; whatever it retains keeps it alive afterwards.
    life_state_ = kLifeTearingDown;
    AddRef();
    _Destroy();
    life_state_ = kLifeTornDown;
  }
  delete this;
  return 0;
}

uint32_t Object::_GetClassId() const { return 1; }

Object *Object::Copy() {
  Object *copy = new Object();
  copy->_Copy(this);
  return copy;
}

void Object::_Copy(Object *) {}

void Object::_Destroy() {}

void Object::Destroy() {
  if (life_state_ == kLifeAlive) {
    life_state_ = kLifeTearingDown;
    _Destroy();
    life_state_ = kLifeTornDown;
  }
  // Gives up the caller's reference; other holders keep a torn-down object.
  Release();
}

signed char QuindlePathAppend(std::string &buffer, const char *relative) {
  if (!relative) return 1;
  for (const char *p = relative; *p; ++p) buffer.push_back(*p == '\\' ? '/' : *p);
  return 1;
}

}  // namespace PubQuindle
