// The fake services library: sessions are small records with their kind and number.
#include "fake_services.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

// The kind picks the session's entry in the script's importance array, the number names it in the
// log, and checked holds back the update answer until TVCU_Check was called.
struct TVCU_tagCuSession {
  int32_t kind;
  int number;
  bool checked;
};
struct TVACTT_tagActionTrack {
  int number;
};

namespace {
// Guards g_log. It is not recursive, so Log must not be called with it held.
std::mutex g_lock;
FakeServicesScript g_script;
std::vector<std::string> g_log;
// The caller's own record, not a copy: it must stay alive for as long as FakeServices_Identity is
// used.
const MKIPM3_tagAppIdentity *g_identity = nullptr;
// Shared by sessions and action tracks and not set back by FakeServices_Reset, so a test cannot
// count on its first session being "#1".
int g_numbers = 0;
int g_live = 0;

// The quotation marks keep a null pointer, logged as null, apart from the text "null".
std::string Text(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }
std::string Id(const TVCU_tagCuSession *s) { return s ? "#" + std::to_string(s->number) : "null"; }

void Log(const std::string &line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.push_back(line);
}

// Copies the terminating zero too; the block comes from malloc and belongs to the receiver.
char *Copy(const std::string &s) {
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
}  // namespace

// Hands out the script itself for tests to edit. Reset assigns into the same object, so a
// reference kept across it stays valid and sees the defaults.
FakeServicesScript &FakeServices_Script() { return g_script; }
std::vector<std::string> FakeServices_Log() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_log;
}
// Leaves the identity, the numbering and the count of live sessions alone; a session leaked before
// a reset still counts after it.
void FakeServices_Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_script = FakeServicesScript{};
  g_log.clear();
}
const MKIPM3_tagAppIdentity *FakeServices_Identity() { return g_identity; }
int FakeServices_LiveSessions() { return g_live; }

extern "C" {

MOSKEL_EXPORT void MKIPM3_InitIpmLib(const MKIPM3_tagAppIdentity *identity) {
  g_identity = identity;
  Log("MKIPM3_InitIpmLib(" + std::to_string(identity ? identity->application_id : 0) + ")");
}

MOSKEL_EXPORT TVCU_tagCuSession *TVCU_CreateCuSession(uint32_t app_id, const char *lst, const char *ver, int32_t kind) {
  Log("TVCU_CreateCuSession(" + std::to_string(app_id) + "," + Text(lst) + "," + Text(ver) + "," +
      std::to_string(kind) + ")");
  // A refused call is already in the log but uses up no number. Letting only kinds 1 and 2 through
  // also keeps the index in TVCU_GetImportance inside its three elements.
  if (!g_script.create_session || kind < 1 || kind > 2) return nullptr;
  ++g_live;
  return new TVCU_tagCuSession{kind, ++g_numbers, false};
}
MOSKEL_EXPORT void TVCU_ReleaseCuSession(TVCU_tagCuSession *s) {
  // Logged before the delete, because Id reads the session's number.
  Log("TVCU_ReleaseCuSession(" + Id(s) + ")");
  if (s) --g_live;
  delete s;
}
MOSKEL_EXPORT int32_t TVCU_Check(TVCU_tagCuSession *s, TVCU_CheckCallback cb, void *ctx) {
  Log("TVCU_Check(" + Id(s) + ")");
  if (!s) return static_cast<int32_t>(0x80000008);
  s->checked = true;
  // The callback runs inside this call, before the result is returned, and only for a scripted 0.
  // g_lock is not held here, so the callback may call the library again.
  if (g_script.check == 0 && cb) cb(ctx, s);
  return g_script.check;
}
MOSKEL_EXPORT int32_t TVCU_StopCheck(TVCU_tagCuSession *s) {
  Log("TVCU_StopCheck(" + Id(s) + ")");
  return s ? 0 : static_cast<int32_t>(0x80000008);
}
MOSKEL_EXPORT uint8_t TVCU_IsUpdateAvailable(TVCU_tagCuSession *s) {
  Log("TVCU_IsUpdateAvailable(" + Id(s) + ")");
  return s && s->checked ? g_script.available : 0;
}
MOSKEL_EXPORT int32_t TVCU_GetImportance(TVCU_tagCuSession *s) {
  Log("TVCU_GetImportance(" + Id(s) + ")");
  return s ? g_script.importance[s->kind] : 0;
}
MOSKEL_EXPORT int32_t TVCU_GetContentURL(TVCU_tagCuSession *s, char **out, int32_t size) {
  Log("TVCU_GetContentURL(" + Id(s) + "," + std::to_string(size) + ")");
  // Cleared first, so that each answer of 0 leaves null behind. Otherwise the result counts the
  // terminating zero: "abc" gives 4. The size is only logged.
  if (out) *out = nullptr;
  if (!s || !out || g_script.content_url.empty()) return 0;
  *out = Copy(g_script.content_url);
  return static_cast<int32_t>(g_script.content_url.size() + 1);
}
MOSKEL_EXPORT int32_t TVCU_IsNew(TVCU_tagCuSession *s) {
  Log("TVCU_IsNew(" + Id(s) + ")");
  return s ? 2 : 0;
}
MOSKEL_EXPORT int32_t TVCU_AgeIt(TVCU_tagCuSession *s) {
  Log("TVCU_AgeIt(" + Id(s) + ")");
  return s ? 0 : static_cast<int32_t>(0x80000008);
}
MOSKEL_EXPORT int32_t TVCU_GetParam(TVCU_tagCuSession *s, int32_t index, char **out, int32_t size) {
  Log("TVCU_GetParam(" + Id(s) + "," + std::to_string(index) + "," + std::to_string(size) + ")");
  if (out) *out = nullptr;
  // Indexes 1 to 8 have a value; index 3 gives "param3" and the result 7.
  if (!s || !out || index < 1 || index > 8) return 0;
  const std::string value = "param" + std::to_string(index);
  *out = Copy(value);
  return static_cast<int32_t>(value.size() + 1);
}
// Refuses each call after logging it, and never calls the callback.
MOSKEL_EXPORT int32_t TVPD_SubscribEmail(TVPD_tagSubscribEmail *s, TVPD_Callback, void *, const char *email) {
  Log(std::string("TVPD_SubscribEmail(") + (s ? "session" : "null") + "," + Text(email) + ")");
  return static_cast<int32_t>(0x80000008);
}
MOSKEL_EXPORT int32_t TVPD_GetSubscribedEmail(TVPD_tagSubscribEmail *s, char **out) {
  Log(std::string("TVPD_GetSubscribedEmail(") + (s ? "session" : "null") + ")");
  if (out) *out = nullptr;
  return static_cast<int32_t>(0x80000008);
}

MOSKEL_EXPORT TVACTT_tagActionTrack *ACTT_CreateActionTrackSession(void) {
  Log("ACTT_CreateActionTrackSession()");
  return g_script.create_track ? new TVACTT_tagActionTrack{++g_numbers} : nullptr;
}
MOSKEL_EXPORT void ACTT_ReleaseActionTrackSession(TVACTT_tagActionTrack *s) {
  Log(std::string("ACTT_ReleaseActionTrackSession(") + (s ? "session" : "null") + ")");
  delete s;
}
MOSKEL_EXPORT int32_t ACTT_WakeUp(TVACTT_tagActionTrack *s) {
  Log(std::string("ACTT_WakeUp(") + (s ? "session" : "null") + ")");
  return 0;
}
MOSKEL_EXPORT int32_t ACTT_ActionTrack(TVACTT_tagActionTrack *s, uint32_t app_id, const char *version, uint32_t type,
                                       uint32_t id, uint32_t length, const void *data) {
  std::string bytes;
  // Bytes are logged in decimal with spaces between them: 1, 2, 255 become "[1 2 255]". With
  // length 0 the data is not read, so it may be null.
  for (uint32_t i = 0; i < length; ++i) bytes += (i ? " " : "") + std::to_string(static_cast<const uint8_t *>(data)[i]);
  Log("ACTT_ActionTrack(" + std::string(s ? "session" : "null") + "," + std::to_string(app_id) + "," + Text(version) +
      "," + std::to_string(type) + "," + std::to_string(id) + "," + std::to_string(length) + ",[" + bytes + "])");
  return 0;
}
#ifndef FAKE_SERVICES_WITHOUT_FIRE_OFF
// Building with FAKE_SERVICES_WITHOUT_FIRE_OFF leaves this export out, which lets tests cover a
// bundle where looking it up finds nothing.
MOSKEL_EXPORT int32_t ACTT_FireOffActionTrack(TVACTT_tagActionTrack *s) {
  Log(std::string("ACTT_FireOffActionTrack(") + (s ? "session" : "null") + ")");
  return 0;
}
#endif

}  // extern "C"
