// Handler lists and dispatch.
#include "quindle/EventManager.h"

#include "quindle/EventArgs.h"

namespace PubQuindle {

// Keeps a list of target and handler pairs for each event code and calls them in the order they
// were added. Each entry owns a reference on its target. Invoke walks a list through an iterator
// that links itself into a chain starting at iterators_. Removal and tear-down correct the
// iterators in that chain, so handlers may change the lists while a dispatch runs. The count is
// taken when the dispatch starts, so a handler added during it waits for the next event.
AppDelegateIterator::AppDelegateIterator(AppDelegateList *list_in, AppDelegateIterator **head_in)
    : next(*head_in), index(0), count(static_cast<int32_t>(list_in->size())), list(list_in), head(head_in) {
  *head = this;
}

// Restoring the head is enough because iterators are locals of Invoke: a nested dispatch ends
// before the outer one.
AppDelegateIterator::~AppDelegateIterator() { *head = next; }

void AppDelegateIterator::CheckIterators(AppDelegateIterator *head, int removed_index,
                                         const AppDelegateList *list) {
  for (AppDelegateIterator *it = head; it; it = it->next) {
    if (it->list != list) continue;
    // With index 2 and count 4, entry 1 is running. If it removes itself, index becomes 1 and
    // count 3, so old entry 2 is next. Removing entry 3 changes only the count.
    if (it->index > removed_index) --it->index;
    if (it->count > removed_index) --it->count;
  }
}

EventManager::EventManager() = default;

EventManager::~EventManager() {
  for (auto &entry : handlers_)
    for (AppDelegate &d : entry.second) d.target->Release();
}

uint32_t EventManager::_GetClassId() const { return 0x29; }

signed char EventManager::AddEventHandler(uint32_t code, IUnknown *target, QuiEventHandler handler) {
  if (!target) return 0;
  AppDelegateList &list = handlers_[code];
  // The same pair is refused a second time, so it runs once per event and one removal is enough.
  for (const AppDelegate &d : list)
    if (d.target == target && d.handler == handler) return 0;
  target->AddRef();
  list.push_back(AppDelegate{target, handler});
  return 1;
}

signed char EventManager::RemoveEventHandler(uint32_t code, IUnknown *target, QuiEventHandler handler) {
  auto found = handlers_.find(code);
  if (found == handlers_.end()) return 0;
  AppDelegateList &list = found->second;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].target != target || list[i].handler != handler) continue;
    AppDelegateIterator::CheckIterators(iterators_, static_cast<int>(i), &list);
    IUnknown *old = list[i].target;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    // Released after the erase, because dropping the last reference may run code that comes back
    // to this list.
    old->Release();
    return 1;
  }
  return 0;
}

size_t EventManager::GetHandlerCount(uint32_t code) const {
  auto found = handlers_.find(code);
  return found == handlers_.end() ? 0 : found->second.size();
}

void EventManager::Invoke(EventArgs *args) {
  if (!args || args->GetHandled()) return;
  auto found = handlers_.find(args->GetEvtCode());
  if (found == handlers_.end()) return;
  AppDelegateIterator it(&found->second, &iterators_);
  while (it.index < it.count) {
    // Copy the entry: a handler may grow the list and move its storage.
    AppDelegate entry = (*it.list)[static_cast<size_t>(it.index)];
    // Advanced before the call, since CheckIterators relies on index pointing past the running
    // entry.
    ++it.index;
    if (!entry.handler) continue;
    // The handler may remove itself and so drop the list's reference; this one keeps the target
    // alive until the call returns.
    entry.target->AddRef();
    (entry.target->*entry.handler)(this, args);
    entry.target->Release();
    if (args->GetHandled()) break;
  }
}

// The copy starts with no handlers, as _Copy passes on only to the base.
Object *EventManager::Copy() {
  EventManager *copy = new EventManager();
  copy->_Copy(this);
  return copy;
}

void EventManager::_Copy(Object *source) { Object::_Copy(source); }

void EventManager::_Destroy() {
  {
    // The inner block ends args before the lists are emptied, which returns the references it took
    // on this object.
    EventArgs args(0x290000, this);
    Invoke(&args);
  }
  // A dispatch may still be running on this object (tear-down from inside a handler): stop
  // it and keep the lists it walks, emptied.
  for (AppDelegateIterator *it = iterators_; it; it = it->next) it->index = it->count = 0;
  for (auto &entry : handlers_) {
    // Taken out of the map first, so code run by a Release finds an empty list.
    AppDelegateList list = std::move(entry.second);
    entry.second.clear();
    for (AppDelegate &d : list) d.target->Release();
  }
  // A running iterator still points at its list inside the map, so the entries must outlive it.
  if (!iterators_) handlers_.clear();
  Object::_Destroy();
}

}  // namespace PubQuindle
