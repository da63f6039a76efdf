// The fake services library for the program's tests: it exports what the program calls of
// moskel and the five usage-tracking functions it looks up in the services bundle, answers
// as scripted and logs every call.
#ifndef FAKE_SERVICES_H
#define FAKE_SERVICES_H

#include <cstdint>
#include <string>
#include <vector>

#include "moskel.h"

extern "C" {
// The usage-tracking functions, as the services bundle exports them.
MOSKEL_EXPORT int32_t ACTT_ActionTrack(TVACTT_tagActionTrack *s, uint32_t app_id, const char *version, uint32_t type,
                                       uint32_t id, uint32_t length, const void *data);
MOSKEL_EXPORT int32_t ACTT_FireOffActionTrack(TVACTT_tagActionTrack *s);
}

// Scripted answers; Reset restores these defaults and empties the log.
struct FakeServicesScript {
  bool create_session = true;         // TVCU_CreateCuSession answers a session (else null)
  int32_t check = 0;                  // TVCU_Check
  uint8_t available = 0;              // TVCU_IsUpdateAvailable of a session that has checked
  std::string content_url;            // TVCU_GetContentURL ("" for none)
  int32_t importance[3] = {0, 0, 0};  // TVCU_GetImportance by kind
  bool create_track = true;           // ACTT_CreateActionTrackSession answers a session
};

FakeServicesScript &FakeServices_Script();
// One line per call: "name(arguments)".
std::vector<std::string> FakeServices_Log();
void FakeServices_Reset();
// The identity record last registered through MKIPM3_InitIpmLib, or null.
const MKIPM3_tagAppIdentity *FakeServices_Identity();
// Sessions made and not yet released.
int FakeServices_LiveSessions();

#endif  // FAKE_SERVICES_H
