// Handler lists: every dependency object is an EventManager, a table from event code to the
// handlers registered for it, with dispatch that stays sound while handlers add, remove and
// nest.
//
// Public header. Event code: (class id << 16) | n. Main thread only.
#ifndef QUINDLE_EVENTMANAGER_H
#define QUINDLE_EVENTMANAGER_H

#include <map>
#include <vector>

#include "quindle/Object.h"

namespace PubQuindle {

class EventArgs;

// A member function of the target's class; derived classes' handlers are stored through
// QuiHandler.
typedef void (IUnknown::*QuiEventHandler)(Object *sender, EventArgs *args);

template <class T>
QuiEventHandler QuiHandler(void (T::*handler)(Object *, EventArgs *)) {
  return static_cast<QuiEventHandler>(handler);
}

struct AppDelegate {
  IUnknown *target;         // one reference while in a list
  QuiEventHandler handler;  // may be null: skipped by dispatch
};

typedef std::vector<AppDelegate> AppDelegateList;

// One running dispatch over one list; lives on the dispatcher's stack.
class QUINDLE_API AppDelegateIterator {
 public:
  AppDelegateIterator(AppDelegateList *list, AppDelegateIterator **head);
  ~AppDelegateIterator();
  AppDelegateIterator(const AppDelegateIterator &) = delete;
  AppDelegateIterator &operator=(const AppDelegateIterator &) = delete;
  // For every live dispatch over `list`: moves its position and end back over a removed entry.
  static void CheckIterators(AppDelegateIterator *head, int removed_index, const AppDelegateList *list);

  AppDelegateIterator *next;
  int32_t index;  // next entry to call
  int32_t count;  // entries this dispatch visits
  AppDelegateList *list;
  AppDelegateIterator **head;
};

class QUINDLE_API EventManager : public Object {
 public:
  EventManager();
  ~EventManager() override;

  // 1 when added; 0 for a null target or a handler already in the code's list.
  signed char AddEventHandler(uint32_t code, IUnknown *target, QuiEventHandler handler);
  // 1 when the first matching entry was removed (and its target released); else 0.
  signed char RemoveEventHandler(uint32_t code, IUnknown *target, QuiEventHandler handler);
  // Calls the code's handlers in registration order until one marks the arguments handled.
  void Invoke(EventArgs *args);

  void SetCustomPtr(void *ptr) { custom_ = ptr; }
  void *GetCustomPtr() const { return custom_; }
  // Number of handlers registered for a code.
  size_t GetHandlerCount(uint32_t code) const;

  uint32_t _GetClassId() const override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  // Raises 0x290000 on its own handlers, then releases every target.
  void _Destroy() override;

 private:
  std::map<uint32_t, AppDelegateList> handlers_;
  void *custom_ = nullptr;
  AppDelegateIterator *iterators_ = nullptr;
};

}  // namespace PubQuindle

#endif
