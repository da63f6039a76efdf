// MOSKEL_Connect and its resolver, the identity record's hand-over and the identity map.
#include "tv_identity.h"

#include <dlfcn.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "tv_action_track.h"
#include "tv_local_data.h"
#include "tv_text.h"

namespace {

// Answers identity queries from a map that is filled once per run. MOSKEL_Connect stores the
// context and handle, TVACT_InitIpm3 stores the record, and the first TVACT_GetAppIDInfo after
// both builds the map and may record the model and first-run events. Flags under "Handler" in the
// user INI keep later runs from recording them again. The "mac" value is made or read back only
// when asked for, and "os" needs no connection at all.
constexpr char kDmiProductName[] = "/sys/class/dmi/id/product_name";
constexpr size_t kModelBuffer = 260;
constexpr uint32_t kModelEventType = 4, kModelEventId = 3;
constexpr uint32_t kFirstRunType = 103, kFirstRunId = 20101;

// It must be recursive: TVACT_GetAppIDInfo holds it while calling TVBuildIdentity, which locks it
// again and reaches TVReadModelName, which locks it a third time.
std::recursive_mutex g_lock;  // the build, every map read and insertion, the event list
void *g_context = nullptr;
void *g_handle = nullptr;
MOSKEL_tagSymbolTable g_table;
// Only the pointer is kept, so the caller's record and its texts must stay alive until the build
// has read them.
const MKIPM3_tagAppIdentity *g_identity = nullptr;
bool g_built = false;
MAP_AppInfo g_map;
std::string g_model_file;

// The pointer leads into the map's own string. Inserting other keys does not move it, but changing
// this entry or clearing the map ends its life.
const char *Find(const char *key) {
  const auto it = g_map.find(key);
  return it == g_map.end() ? nullptr : it->second.c_str();
}

std::string FormatAddress(const uint8_t b[6]) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

bool IsInterfaceAddress(const std::string &text) {
  const std::vector<std::string> all = TVInterfaceAddresses();
  return std::find(all.begin(), all.end(), text) != all.end();
}

// A random id in the form of a hardware address: locally administered, never multicast, and
// never the address of one of this machine's interfaces.
std::string NewMachineId() {
  for (int tries = 0; tries < 16; ++tries) {
    uint8_t b[6];
    if (getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) return {};
    // Setting bit 1 marks the address as locally administered and clearing bit 0 makes it unicast:
    // 0xA5 becomes 0xA7, then 0xA6.
    b[0] = static_cast<uint8_t>((b[0] | 0x02) & ~0x01);
    const std::string text = FormatAddress(b);
    if (!IsInterfaceAddress(text)) return text;
  }
  return {};
}

// One of ours: six lower-case hexadecimal pairs, locally administered and not multicast. A
// universally administered one may be a hardware address (stored by an earlier program, or
// copied from another machine) and is never used.
bool WellFormedId(const std::wstring &text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // Indexes 2, 5, 8, 11 and 14 must hold colons, the other twelve lower-case hex digits.
    const bool ok = i % 3 == 2 ? c == L':' : (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    if (!ok) return false;
  }
  // This has no check of its own and relies on the loop above having refused everything but 0-9
  // and a-f.
  const auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
  const int octet0 = digit(text[0]) * 16 + digit(text[1]);
  // "06" gives 6, whose low two bits are 10, and is accepted; "3c" gives 60, whose low bits are
  // 00, and is refused.
  return (octet0 & 0x03) == 0x02;
}

// The per-install id of "Info"/"Mac", made and kept there when there is none usable.
std::string MachineId() {
  wchar_t stored[260] = {};
  vGetUserINIString(L"Info", L"Mac", L"", stored, 260);
  std::string text = SysWideToCFStringRef(stored);
  if (!WellFormedId(stored) || IsInterfaceAddress(text)) {
    text = NewMachineId();
    // If the id cannot be stored, none is given out, because the next run would make a different
    // one.
    if (text.empty() || !vWriteUserINIString(L"Info", L"Mac", SysCFStringRefToWide(text).c_str())) return {};
  }
  return text;
}

void RecordModelEvent() {
  if (vGetUserINIInt(L"Handler", L"Env", 0) != 0) return;
  const std::string model = TVReadModelName();
  // The length counts the closing NUL, so a 16-character name is recorded as 17 bytes.
  if (!model.empty()) TVRecordEvent(kModelEventType, kModelEventId, model.c_str(), static_cast<uint32_t>(model.size() + 1));
  // The flag is set even when no name was found, so the lookup happens once per user INI and not
  // on every run.
  vWriteUserINIInt(L"Handler", L"Env", 1);
}

void PutLE(uint8_t *at, uint32_t value, int bytes) {
  // The lowest byte goes first: 233021, or 0x00038E3D, is stored as 3D 8E 03 00. More than four
  // bytes would shift a 32-bit value by its full width, which is undefined.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void RecordFirstRunEvent() {
  const char *pid = Find("pid");
  if (!pid) return;
  // The application id is itself the flag's name, so each product sharing this INI records its own
  // first run.
  const std::wstring key = SysCFStringRefToWide(pid);
  if (vGetUserINIInt(L"Handler", key.c_str(), 0) != 0) return;
  uint16_t parts[4] = {0, 0, 0, 0};
  if (const char *ver = Find("ver")) vAnylyzeVersionNumberA(ver, parts);
  uint8_t data[12];
  PutLE(data, g_identity->application_id, 4);
  for (int i = 0; i < 4; ++i) PutLE(data + 4 + 2 * i, parts[i], 2);
  TVRecordEvent(kFirstRunType, kFirstRunId, data, sizeof(data));
  vWriteUserINIInt(L"Handler", key.c_str(), 1);
}

}  // namespace

void *MyGetSymbol(const char *name) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return name && g_handle ? dlsym(g_handle, name) : nullptr;
}

extern "C" MOSKEL_EXPORT MOSKEL_tagSymbolTable *MOSKEL_Connect(MOSKEL_tagConnectParam *param) {
  // A differing size means the caller was built with another record layout, so no further field is
  // read.
  if (!param || param->size != sizeof(MOSKEL_tagConnectParam) || !param->context_cell) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // The cell keeps one context across rebindings; the block lives as long as the bundle.
  static uint32_t context_block = 0;
  if (!*param->context_cell) *param->context_cell = &context_block;
  g_context = *param->context_cell;
  g_handle = param->handle;
  // The one static table is overwritten in place, so a pointer from an earlier connection sees the
  // new handle too.
  g_table = MOSKEL_tagSymbolTable{sizeof(MOSKEL_tagSymbolTable), MOSKEL_RESOLVER_USABLE, &MyGetSymbol, param->handle};
  return &g_table;
}

extern "C" MOSKEL_EXPORT int32_t TVACT_InitIpm3(const MKIPM3_tagAppIdentity *identity) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // A record handed over after the build does not change the map, which is not built twice.
  g_identity = identity;
  return 0;
}

void TVBuildIdentity() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (!g_context || !g_identity || g_built) return;
  // Set before the events are recorded, so a nested call on this thread would return at once
  // instead of building again.
  g_built = true;
  g_map["pid"] = std::to_string(g_identity->application_id);
  if (g_identity->version && *g_identity->version) g_map["ver"] = g_identity->version;
  if (g_identity->language_set && *g_identity->language_set) g_map["lst"] = g_identity->language_set;
  RecordModelEvent();
  // This has to follow the map entries above, since it reads "pid" and "ver" back through Find.
  RecordFirstRunEvent();
}

extern "C" MOSKEL_EXPORT const char *TVACT_GetAppIDInfo(const char *key) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // The build comes before the null check, so even a call with a null key triggers it.
  TVBuildIdentity();
  if (!key) return nullptr;
  if (const char *value = Find(key)) return value;
  if (std::strcmp(key, "mac") == 0) {
    const std::string id = MachineId();
    if (id.empty()) return nullptr;
    // Keeping the id in the map spares later calls the INI and gives the returned pointer an owner
    // that outlives the local string.
    return (g_map["mac"] = id).c_str();
  }
  if (std::strcmp(key, "os") == 0) return "macosx";
  return nullptr;
}

extern "C" MOSKEL_EXPORT void MAP_AppInfo_Clear(MAP_AppInfo *map) {
  if (map) map->clear();
}

// The identity's events go into the usage-event store.
int32_t TVRecordEvent(uint32_t type, uint32_t id, const void *data, uint32_t length) {
  return ACTT_SendData(type, id, length, data);
}

std::string TVReadModelName() {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The path is copied under the lock, so a replacement by TVSetModelFileForTest cannot change
    // it during the read.
    path = g_model_file.empty() ? kDmiProductName : g_model_file;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // Text after an embedded NUL is dropped; without one, find gives npos and min keeps the whole
  // line.
  line = line.substr(0, std::min(line.find('\0'), line.size()));
  // At most 259 bytes, cut before a partial UTF-8 sequence.
  if (line.size() > kModelBuffer - 1) {
    // With 258 letters and then a two-byte character, byte 259 is a continuation byte, so the end
    // steps back to 258 and the whole character goes.
    size_t end = kModelBuffer - 1;
    while (end > 0 && (static_cast<uint8_t>(line[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
  }
  return line;
}

void TVSetModelFileForTest(const std::string &path) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_model_file = path;
}

std::vector<std::string> TVInterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs *a = list; a; a = a->ifa_next) {
    // An interface entry may carry no address, and only AF_PACKET entries hold the hardware
    // address.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto *ll = reinterpret_cast<const sockaddr_ll *>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    out.push_back(FormatAddress(ll->sll_addr));
  }
  freeifaddrs(list);
  return out;
}

// The INI flags, the stored machine id and the model file path stay, so what follows behaves like
// a later run for the same user.
void TVResetIdentityForTest() {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_context = nullptr;
  g_handle = nullptr;
  g_identity = nullptr;
  g_built = false;
  g_map.clear();
}
