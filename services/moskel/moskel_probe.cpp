// A services bundle for moskel's tests: connects like the real one, counts connections and
// identity hand-overs, answers the symbol-table flags it is told (an unload-permitting table
// is forgotten when the bundle is closed), can hide TVACT_InitIpm3, and forwards TVCU_Check (which can be held until released) and
// TVCU_IsUpdateAvailable (answers 1).
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "moskel.h"

namespace {
void *g_handle = nullptr;
MOSKEL_tagSymbolTable g_table;
std::atomic<int> g_connects{0};
std::atomic<int> g_checks_running{0};
std::atomic<bool> g_hold{false};
std::atomic<uint32_t> g_flags{MOSKEL_RESOLVER_USABLE};
std::atomic<bool> g_hide_init{false};
std::atomic<int> g_disconnects{0};
const MKIPM3_tagAppIdentity *g_identity = nullptr;

void *Resolve(const char *name) {
  if (!name || (g_hide_init.load() && std::strcmp(name, "TVACT_InitIpm3") == 0)) return nullptr;
  return dlsym(g_handle, name);
}
}  // namespace

extern "C" {

MOSKEL_EXPORT MOSKEL_tagSymbolTable *MOSKEL_Connect(MOSKEL_tagConnectParam *param) {
  if (!param || param->size != sizeof(MOSKEL_tagConnectParam) || !param->context_cell) return nullptr;
  g_handle = param->handle;
  g_connects.fetch_add(1);
  g_table = MOSKEL_tagSymbolTable{sizeof(MOSKEL_tagSymbolTable), g_flags.load(), &Resolve, param->handle};
  return &g_table;
}

MOSKEL_EXPORT int32_t TVACT_InitIpm3(const MKIPM3_tagAppIdentity *identity) {
  g_identity = identity;
  return 0;
}

MOSKEL_EXPORT int32_t TVCU_Check(TVCU_tagCuSession *, TVCU_CheckCallback, void *) {
  g_checks_running.fetch_add(1);
  while (g_hold.load()) {
  }
  g_checks_running.fetch_sub(1);
  return 7;
}

MOSKEL_EXPORT uint8_t TVCU_IsUpdateAvailable(TVCU_tagCuSession *) { return 1; }

MOSKEL_EXPORT void MOSKEL_Disconnect() { g_disconnects.fetch_add(1); }

MOSKEL_EXPORT int Probe_Connects() { return g_connects.load(); }
MOSKEL_EXPORT int Probe_ChecksRunning() { return g_checks_running.load(); }
MOSKEL_EXPORT int Probe_Disconnects() { return g_disconnects.load(); }
MOSKEL_EXPORT void Probe_SetFlags(uint32_t flags) { g_flags.store(flags); }
MOSKEL_EXPORT void Probe_HideInit(int hide) { g_hide_init.store(hide != 0); }
MOSKEL_EXPORT void Probe_Hold(int hold) { g_hold.store(hold != 0); }
MOSKEL_EXPORT uint32_t Probe_IdentityAppId() { return g_identity ? g_identity->application_id : 0; }

}  // extern "C"
