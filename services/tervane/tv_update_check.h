// The update check: one session per kind (1 update, 2 upgrade), each check on a thread of its
// own through the HTTP transfer bundle, the offer kept in the session and in the check-up
// cache "CheckUpX.data".
#ifndef TERVANE_TV_UPDATE_CHECK_H
#define TERVANE_TV_UPDATE_CHECK_H

#include <cstdint>
#include <string>

#include "moskel.h"

extern "C" {
MOSKEL_EXPORT TVCU_tagCuSession *TVCU_CreateCuSession(uint32_t app_id, const char *language_set,
                                                      const char *version, int32_t kind);
MOSKEL_EXPORT void TVCU_ReleaseCuSession(TVCU_tagCuSession *s);
MOSKEL_EXPORT int32_t TVCU_Check(TVCU_tagCuSession *s, TVCU_CheckCallback cb, void *ctx);
MOSKEL_EXPORT int32_t TVCU_StopCheck(TVCU_tagCuSession *s);
MOSKEL_EXPORT uint8_t TVCU_IsUpdateAvailable(TVCU_tagCuSession *s);
MOSKEL_EXPORT int32_t TVCU_GetImportance(TVCU_tagCuSession *s);
MOSKEL_EXPORT int32_t TVCU_GetContentURL(TVCU_tagCuSession *s, char **out, int32_t size);
MOSKEL_EXPORT int32_t TVCU_IsNew(TVCU_tagCuSession *s);
MOSKEL_EXPORT int32_t TVCU_AgeIt(TVCU_tagCuSession *s);
MOSKEL_EXPORT int32_t TVCU_GetParam(TVCU_tagCuSession *s, int32_t index, char **out, int32_t size);
}

constexpr int32_t kTVCUFailed = static_cast<int32_t>(0x80000008u);
constexpr uint64_t kTVCUNoContactSeconds = 900;

// The update host: "Update"/"Host" of the user INI, "update.lumetta.app" when unset. It may
// carry a port ("host:port"); the service is always reached over HTTPS.
std::wstring TVCUHost();
// The request body for a method name, mac, encoded id, version and language set.
std::string TVCURequestBody(const std::string &method, const std::string &mac, uint32_t app_id,
                            const std::string &version, const std::string &language_set);
// The application id in radix 64, least significant digit first.
std::string TVCUEncodeId(uint32_t id);

// Tests resolve the transfer functions by name themselves (null: the bundle beside ours).
void TVCUSetTransferLookupForTest(void *(*lookup)(const char *name));

#endif  // TERVANE_TV_UPDATE_CHECK_H
