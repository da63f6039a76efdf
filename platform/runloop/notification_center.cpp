// The process-wide notification centre.
#include "notification_center.h"

#include <algorithm>

namespace lumetta::platform {

NotificationCenter &NotificationCenter::Default() {
  // Never destroyed: workers may post while static destruction runs.
  static NotificationCenter *center = new NotificationCenter;
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::AddObserver(const std::string &name, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  ObserverToken token = next_token_++;
  // The handler sits behind a shared pointer so that Post can keep it alive after its entry is
  // removed.
  entries_.push_back({token, name, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::RemoveObserver(ObserverToken token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // remove_if keeps the remaining entries in their order, which Post relies on for registration
  // order.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [token](const Entry &e) { return e.token == token; }),
                 entries_.end());
}

void NotificationCenter::Post(const std::string &name, std::shared_ptr<PlatformObject> object) {
  // The handlers to call are fixed here, under the lock. One that an earlier handler removes
  // during this post is still called, and one added meanwhile waits for the next post.
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry &e : entries_) {
      if (e.name == name) handlers.push_back(e.handler);
    }
  }
  const Notification note{name, std::move(object)};
  for (const auto &h : handlers) {
    // An empty std::function is skipped, as calling it would throw and cut off the observers after
    // it.
    if (*h) (*h)(note);
  }
}

}  // namespace lumetta::platform
