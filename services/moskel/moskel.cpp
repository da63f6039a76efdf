// moskel: binds the services bundle at the first forwarded call and forwards to it; every
// forwarder answers its fallback while the bundle cannot be bound.
#include "moskel.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>

#include "coptex.h"

namespace {

constexpr size_t kPathBuffer = 1024;
constexpr char kOwnName[] = "/Frameworks/libmoskel.so";
constexpr char kBundleRelative[] = "/dylib/tervane.bundle";

const MKIPM3_tagAppIdentity kFallbackIdentity = {
    {0x6d, 0x6f, 0x73, 0x6b, 0x65, 0x6c, 0x2d, 0x74, 0x65, 0x73, 0x74, 0x2d, 0x69, 0x64, 0x00, 0x01},
    1,
    0,
    "org.lumetta.moskel.test",
    nullptr,
    nullptr};

enum Entry {
#define MOSKEL_ENUM(result, name, params, args, fallback) k_##name,
  MOSKEL_FORWARDED(MOSKEL_ENUM)
#undef MOSKEL_ENUM
  kEntryCount
};

const char *const kEntryNames[] = {
#define MOSKEL_NAME(result, name, params, args, fallback) #name,
    MOSKEL_FORWARDED(MOSKEL_NAME)
#undef MOSKEL_NAME
};

COptex g_lock;
std::atomic<int32_t> g_use_count{0};
std::atomic<bool> g_switch{false};
std::atomic<uint32_t> g_attempts{0};
bool g_bound = false;
MOSKEL_tagConnectParam g_connect{};
MOSKEL_tagSymbolTable *g_table = nullptr;
void (*g_disconnect)() = nullptr;
void *g_entries[kEntryCount] = {};
const MKIPM3_tagAppIdentity *g_identity = &kFallbackIdentity;
void *g_context_cell = nullptr;

// Contents/dylib/tervane.bundle of the application folder that holds this library's file at
// Contents/Frameworks/libmoskel.so; empty when the file lies elsewhere or the path is too long.
std::string BundlePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&MKIPM3_Switch), &info) || !info.dli_fname) return {};
  const std::string own = info.dli_fname;
  const size_t n = sizeof(kOwnName) - 1;
  if (own.empty() || own[0] != '/' || own.size() < n || own.compare(own.size() - n, n, kOwnName) != 0)
    return {};
  std::string path = own.substr(0, own.size() - n) + kBundleRelative;
  return path.size() < kPathBuffer ? path : std::string();
}

void Unbind() {
  const uint32_t flags = g_table ? g_table->flags : 0;
  g_table = nullptr;
  if (g_disconnect) g_disconnect();
  g_disconnect = nullptr;
  std::memset(g_entries, 0, sizeof(g_entries));
  if ((flags & MOSKEL_MAY_UNLOAD) && g_connect.handle) dlclose(g_connect.handle);
  g_connect.handle = nullptr;
  g_bound = false;
  g_switch.store(false);
}

void Bind() {
  g_attempts.fetch_add(1);
  const std::string path = BundlePath();
  if (path.empty()) return;
  // An absolute path: the loader opens that file and searches nowhere.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return;
  auto connect = reinterpret_cast<MOSKEL_ConnectFn>(dlsym(handle, "MOSKEL_Connect"));
  MOSKEL_tagSymbolTable *table = nullptr;
  if (connect) {
    g_connect = MOSKEL_tagConnectParam{sizeof(MOSKEL_tagConnectParam), &g_context_cell, MOSKEL_LOAD_BUNDLE,
                                       handle, path.c_str(), g_identity, &MKIPM3_Switch};
    table = connect(&g_connect);
    g_connect.path = nullptr;
  }
  if (!table || table->size != sizeof(MOSKEL_tagSymbolTable) || !(table->flags & MOSKEL_RESOLVER_USABLE) ||
      !table->resolver) {
    // Nothing bound: the bundle stays loaded only when it connected and may not be unloaded.
    if (!table || (table->flags & MOSKEL_MAY_UNLOAD)) dlclose(handle);
    g_connect.handle = nullptr;
    return;
  }
  g_table = table;
  g_disconnect = reinterpret_cast<void (*)()>(table->resolver("MOSKEL_Disconnect"));
  auto init = reinterpret_cast<int32_t (*)(const MKIPM3_tagAppIdentity *)>(table->resolver("TVACT_InitIpm3"));
  for (int i = 0; i < kEntryCount; ++i) g_entries[i] = table->resolver(kEntryNames[i]);
  if (init && g_identity) init(g_identity);
  g_bound = true;
}

int InitIpm3Lib() {
  g_lock.Enter();
  const int32_t previous = g_use_count.fetch_add(1);
  if (previous == 0 && g_switch.load()) {
    Unbind();
  } else if (g_bound) {
    g_lock.Leave();
    return 1;
  }
  Bind();
  const int bound = g_bound ? 1 : 0;
  g_lock.Leave();
  return bound;
}

template <typename Fn>
Fn EntryOf(Entry e, int bound) {
  return bound ? reinterpret_cast<Fn>(g_entries[e]) : nullptr;
}

}  // namespace

extern "C" {

MOSKEL_EXPORT void MKIPM3_InitIpmLib(const MKIPM3_tagAppIdentity *identity) { g_identity = identity; }

MOSKEL_EXPORT void MKIPM3_Switch(void) { g_switch.store(true); }

MOSKEL_EXPORT uint32_t MKIPM3_GetBindAttempts(void) { return g_attempts.load(); }

}  // extern "C"

// Each forwarder: counted in by the binding, the bundle's function or the fallback, counted out.
#define MOSKEL_FORWARD(result, name, params, args, fallback)                                  \
  extern "C" MOSKEL_EXPORT result name params {                                               \
    using Fn = result(*) params;                                                              \
    struct CountOut {                                                                            \
      ~CountOut() { g_use_count.fetch_sub(1); }                                                  \
    } count_out_;                                                                                 \
    const Fn fn = EntryOf<Fn>(k_##name, InitIpm3Lib());                                       \
    if (fn) return fn args;                                                                   \
    return fallback;                                                                          \
  }
MOSKEL_FORWARDED(MOSKEL_FORWARD)
#undef MOSKEL_FORWARD

namespace {
// The built-in identity until the program's own initialiser registers its record.
struct RegisterFallback {
  RegisterFallback() { MKIPM3_InitIpmLib(&kFallbackIdentity); }
} g_register_fallback;
}  // namespace
