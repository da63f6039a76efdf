// Name scopes and resource keys: where markup names are registered and looked up.
//
// Public header. The current name scope is one process-wide pointer (no reference held): the
// scope dependency objects register their id in while markup is parsed or objects are copied.
#ifndef QUINDLE_NAMESCOPE_H
#define QUINDLE_NAMESCOPE_H

#include <map>
#include <string>
#include <vector>

#include "quindle/Object.h"

namespace PubQuindle {

class DependencyObject;

// A resource key text of at most 31 characters.
class QUINDLE_API Key {
 public:
  Key() { text_[0] = 0; }
  explicit Key(const char *text) { Set(text); }
  void Copy(const Key &other) { *this = other; }
  int Compare(const Key &other) const;
  signed char Valid() const { return text_[0] != 0; }
  const char *Text() const { return text_; }

 private:
  void Set(const char *text);
  char text_[32];
};

class QUINDLE_API NameScope : public Object {
 public:
  NameScope() = default;
  ~NameScope() override;
  // False for a null or empty name, a null object, or a name already held (first wins). Objects
  // waiting for the name are queued for the frame's name-scope phase.
  signed char RegisterName(const char *name, DependencyObject *object);
  // Remembers (with a reference) that `object` has a binding whose source `name` is not
  // registered yet; registering the name queues the object once.
  void WaitForName(const char *name, DependencyObject *object);
  size_t GetWaitingCount() const { return waiting_.size(); }
  // Removes the entry whose name and object both match.
  signed char UnregisterName(const char *name, DependencyObject *object);
  // The named object with a reference, or null.
  DependencyObject *RetainFindName(const char *name) const;
  size_t GetCount() const { return entries_.size(); }

  // Makes `scope` current and returns the previous one.
  static NameScope *SetCurrentNameScope(NameScope *scope);
  static NameScope *GetCurrentNameScope();

  // A new, empty scope.
  Object *Copy() override;
  void _Destroy() override;

 private:
  void ReleaseAll();
  std::map<std::string, DependencyObject *> entries_;  // one reference each
  std::multimap<std::string, DependencyObject *> waiting_;  // one reference each
};

}  // namespace PubQuindle

#endif
