// Network reachability: whether the Internet can be reached, told as the reachability flags the
// program's callers test (reachable, connection required, made on traffic or on demand, needs the
// user). Stands on GIO's network monitor.
#pragma once

#include <cstdint>
#include <optional>

namespace netreach {

enum Flag : uint32_t {
  kReachable = 0x2,
  kConnectionRequired = 0x4,
  kConnectionOnTraffic = 0x8,
  kInterventionRequired = 0x10,
  kConnectionOnDemand = 0x20,
};

// What GIO's monitor says about the route to the Internet.
enum class Connectivity { kNone, kLocal, kLimited, kPortal, kFull };

// The flags for a monitor state: no network or only a local one gives 0; a captive portal is
// reachable but needs a connection that the user must make; limited and full connectivity are
// reachable without one.
uint32_t FlagsFor(bool network_available, Connectivity connectivity);

// The flags for the zero address (any route to the Internet) as the default network monitor sees
// them now; std::nullopt when there is no monitor. Any thread.
std::optional<uint32_t> QueryInternetFlags();

}  // namespace netreach
