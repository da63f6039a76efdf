// A process-wide notification centre: observers register for a notification name, and a post
// calls every matching observer synchronously on the posting thread. Handing a notification over
// to the main thread is the observer's business (see PerformOnMainThread).
#ifndef LUMETTA_PLATFORM_NOTIFICATION_CENTER_H
#define LUMETTA_PLATFORM_NOTIFICATION_CENTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetta::platform {

// Root of the objects that travel with notifications; shared ownership stands in for retain and
// release, so a notification keeps its object alive for as long as anyone handles it.
class PlatformObject {
 public:
  virtual ~PlatformObject() = default;
};

struct Notification {
  std::string name;
  std::shared_ptr<PlatformObject> object;  // may be null
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification &)>;
  using ObserverToken = uint64_t;  // 0 is never handed out

  static NotificationCenter &Default();

  // Registers `handler` for `name` (any object). Callable from any thread.
  ObserverToken AddObserver(const std::string &name, Handler handler);
  // After this returns the handler is not called by later posts; a post already running on
  // another thread may still be inside it. Unknown tokens are ignored.
  void RemoveObserver(ObserverToken token);
  // Calls every observer of `name`, in registration order, on this thread, without holding the
  // centre's lock (a handler may add or remove observers or post).
  void Post(const std::string &name, std::shared_ptr<PlatformObject> object);

 private:
  struct Entry {
    ObserverToken token;
    std::string name;
    std::shared_ptr<Handler> handler;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  ObserverToken next_token_ = 1;
};

}  // namespace lumetta::platform

#endif  // LUMETTA_PLATFORM_NOTIFICATION_CENTER_H
