// The services bundle's side of its connection with moskel, and the application identity the
// services share: the identity map MAP_AppInfo and the two one-time usage events.
#ifndef TERVANE_TV_IDENTITY_H
#define TERVANE_TV_IDENTITY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "moskel.h"

// The identity map: text keys in literal order to text values.
using MAP_AppInfo = std::map<std::string, std::string>;

extern "C" {
MOSKEL_EXPORT MOSKEL_tagSymbolTable *MOSKEL_Connect(MOSKEL_tagConnectParam *param);
MOSKEL_EXPORT int32_t TVACT_InitIpm3(const MKIPM3_tagAppIdentity *identity);
// The value for the key (owned by the map, or for "os" a constant), or null.
MOSKEL_EXPORT const char *TVACT_GetAppIDInfo(const char *key);
MOSKEL_EXPORT void MAP_AppInfo_Clear(MAP_AppInfo *map);
}

// The resolver of the symbol table.
void *MyGetSymbol(const char *name);

// Builds the identity once (nothing without a connection or an identity record).
void TVBuildIdentity();

// A usage event of the services, recorded into the usage-event store.
struct TVRecordedEvent {
  uint32_t type;
  uint32_t id;
  std::vector<uint8_t> data;
};
int32_t TVRecordEvent(uint32_t type, uint32_t id, const void *data, uint32_t length);
// Every event in the pending store and the action files, for tests.
std::vector<TVRecordedEvent> TVRecordedEventsForTest();

// The machine's model name (the DMI product name), empty when there is none. The file read
// can be replaced for tests (empty restores the system's).
std::string TVReadModelName();
void TVSetModelFileForTest(const std::string &path);
// The hardware addresses of the machine's interfaces, "%02x:..." texts.
std::vector<std::string> TVInterfaceAddresses();
// Forgets the connection, the identity and the recorded events (a new run, for tests).
void TVResetIdentityForTest();

#endif  // TERVANE_TV_IDENTITY_H
