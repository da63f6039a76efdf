// The shell's one door to the online-services manager (usage tracking, update checks). Until
// that manager is built, MakeOnlineServices answers none and every caller takes its fallback:
// usage actions are not reported and no update check runs.
#pragma once

#include <cstdint>
#include <memory>

class IOnlineServices {
 public:
  virtual ~IOnlineServices() = default;
  virtual void InitActionTrack() = 0;
  virtual void UninitActionTrack() = 0;
  // One usage action: type 103, code, value bytes.
  virtual void ActionTrack(int type, int code, uint32_t length, const void *value) = 0;
};

inline std::unique_ptr<IOnlineServices> MakeOnlineServices(int /*application_id*/) { return nullptr; }
