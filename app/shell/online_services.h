// The shell's one door to the online-services manager (usage tracking, update checks).
// MakeOnlineServices answers none while the user has not turned the usage upload on
// ("OnlineServices"/"UsageUpload" in the user settings, default 0); every caller then takes its
// fallback: usage actions are not reported and nothing leaves the machine.
#pragma once

#include <cstdint>
#include <memory>

class CAppFramework;

class IOnlineServices {
 public:
  virtual ~IOnlineServices() = default;
  virtual void InitActionTrack() = 0;
  virtual void UninitActionTrack() = 0;
  // One usage action: type 103, code, value bytes.
  virtual void ActionTrack(int type, int code, uint32_t length, const void *value) = 0;
};

inline constexpr char kUsageUploadSection[] = "OnlineServices";
inline constexpr char kUsageUploadKey[] = "UsageUpload";

// The manager over CIPMMgr, with the framework's version, language and browser; none without
// the user's consent or without a settings store.
std::unique_ptr<IOnlineServices> MakeOnlineServices(CAppFramework *framework);
