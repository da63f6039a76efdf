// Name scopes, resource keys and the markup objects the property layers consult.
#include "quindle/NameScope.h"

#include <cstring>

#include "quindle/DependencyObject.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"

namespace PubQuindle {

namespace {
// Maps names to objects and wakes objects that asked for a name before it was registered. Both
// maps own a reference on each object they hold. WaitForName parks an object under a missing name,
// and RegisterName moves the waiters for that name to the layout's name scope queue, which later
// calls UpdateNameScope on them. The current scope is a single global pointer that callers swap
// and restore through SetCurrentNameScope.
NameScope *g_current_name_scope = nullptr;  // no reference held
}

void Key::Set(const char *text) {
  text_[0] = 0;
  if (!text) return;
  size_t n = std::strlen(text);
  // Leaves room for the terminator. Keys that agree in their first 31 characters therefore compare
  // equal.
  if (n > 31) n = 31;
  std::memcpy(text_, text, n);
  text_[n] = 0;
}

int Key::Compare(const Key &other) const { return std::strcmp(text_, other.text_); }

NameScope::~NameScope() { ReleaseAll(); }

void NameScope::ReleaseAll() {
  // Emptied before the releases, so an object that unregisters itself while being torn down finds
  // no entry and is not released twice.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto &entry : entries) entry.second->Release();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto &entry : waiting) entry.second->Release();
}

signed char NameScope::RegisterName(const char *name, DependencyObject *object) {
  if (!name || !*name || !object) return 0;
  auto [it, inserted] = entries_.emplace(name, object);
  // The first registration wins; the name must be unregistered before it can be used again.
  if (!inserted) return 0;
  object->AddRef();
  auto [first, last] = waiting_.equal_range(name);
  // The references held by waiting_ pass to this vector, and the entries are erased before code
  // outside the scope runs.
  std::vector<DependencyObject *> woken;
  for (auto it = first; it != last; ++it) woken.push_back(it->second);
  waiting_.erase(first, last);
  for (DependencyObject *o : woken) {
    if (o->IsAlive()) QuiLayout::GetCurrent()->InsertNameScopePri(o);
    o->Release();
  }
  return 1;
}

void NameScope::WaitForName(const char *name, DependencyObject *object) {
  if (!name || !*name || !object || entries_.count(name)) return;
  auto [first, last] = waiting_.equal_range(name);
  // An object waits at most once for each name.
  for (auto it = first; it != last; ++it)
    if (it->second == object) return;
  waiting_.emplace(name, QuiRetain(object));
}

signed char NameScope::UnregisterName(const char *name, DependencyObject *object) {
  if (!name) return 0;
  auto it = entries_.find(name);
  // The object must match too, so a caller cannot remove a name that belongs to another object.
  if (it == entries_.end() || it->second != object) return 0;
  entries_.erase(it);
  object->Release();
  return 1;
}

DependencyObject *NameScope::RetainFindName(const char *name) const {
  if (!name) return nullptr;
  auto it = entries_.find(name);
  // The caller receives its own reference and must release it.
  return it == entries_.end() ? nullptr : QuiRetain(it->second);
}

NameScope *NameScope::SetCurrentNameScope(NameScope *scope) {
  NameScope *previous = g_current_name_scope;
  g_current_name_scope = scope;
  return previous;
}

NameScope *NameScope::GetCurrentNameScope() { return g_current_name_scope; }

Object *NameScope::Copy() { return new NameScope(); }

void NameScope::_Destroy() {
  // The global holds no reference, so it would dangle if left pointing here.
  if (g_current_name_scope == this) g_current_name_scope = nullptr;
  ReleaseAll();
  Object::_Destroy();
}

}  // namespace PubQuindle
