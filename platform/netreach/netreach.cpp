// Reachability flags from GIO's default network monitor.
#include "netreach.h"

#include <gio/gio.h>

namespace netreach {

uint32_t FlagsFor(bool network_available, Connectivity connectivity) {
  if (!network_available) return 0;
  switch (connectivity) {
    case Connectivity::kNone:
    case Connectivity::kLocal: return 0;
    // The value is 0x2 | 0x4 | 0x10 = 0x16: the reachable bit stays set beside the two others, so
    // a caller testing only that bit still sees a portal as reachable.
    case Connectivity::kPortal: return kReachable | kConnectionRequired | kInterventionRequired;
    case Connectivity::kLimited:
    case Connectivity::kFull: return kReachable;
  }
  // Every enumerator returns inside the switch, so only a value cast from outside the enum gets
  // here.
  return 0;
}

std::optional<uint32_t> QueryInternetFlags() {
  // The default monitor is a process-wide object owned by GIO (never unreferenced).
  GNetworkMonitor *monitor = g_network_monitor_get_default();
  // An empty result means nobody could be asked, which callers can tell from 0, a real answer of
  // "not reachable".
  if (!monitor) return std::nullopt;
  const bool available = g_network_monitor_get_network_available(monitor);
  // A GIO value with no case below leaves this at kNone, so it ends as 0 flags.
  Connectivity connectivity = Connectivity::kNone;
  switch (g_network_monitor_get_connectivity(monitor)) {
    case G_NETWORK_CONNECTIVITY_LOCAL: connectivity = Connectivity::kLocal; break;
    case G_NETWORK_CONNECTIVITY_LIMITED: connectivity = Connectivity::kLimited; break;
    case G_NETWORK_CONNECTIVITY_PORTAL: connectivity = Connectivity::kPortal; break;
    case G_NETWORK_CONNECTIVITY_FULL: connectivity = Connectivity::kFull; break;
  }
  return FlagsFor(available, connectivity);
}

}  // namespace netreach
