// Usage-event tracking: the pending store "mkdata/action/temp", its roll into numbered action
// files, and the upload thread that sends one action file at a time as one buffer.
#ifndef TERVANE_TV_ACTION_TRACK_H
#define TERVANE_TV_ACTION_TRACK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "moskel.h"
#include "tv_upload_buffer.h"

constexpr int32_t kTVFail = static_cast<int32_t>(0x80000008);
constexpr int64_t kTVRollSize = 2049;          // the pending store rolls at this size
constexpr uint32_t kTVMaxEventBytes = 1024;    // larger events are refused when recorded
constexpr int kTVSetAsideAfter = 5;            // failed uploads before a file is set aside
constexpr uint32_t kTVHeaderType = 3;

// How one upload buffer leaves the machine: send it and give the HTTP status and the body.
// Stop may come from another thread while Send runs and must make it return soon.
class ITVActionSender {
 public:
  virtual ~ITVActionSender() = default;
  virtual bool Send(const uint8_t *data, size_t size, int *status, std::string *body) = 0;
  virtual void Stop() = 0;
};
// The sender of every handle made afterwards (none: every upload fails and files wait). Until
// one is set, each handle sends through the transfer bundle with a sender of its own.
void TVSetActionSender(ITVActionSender *sender);
// A sender over the transfer bundle: POST of the buffer to "/OvaExchangeServer.asp" on the
// tracking host. Once stopped it sends nothing more.
std::unique_ptr<ITVActionSender> TVMakeTransferActionSender();
// The tracking host: "ActionTrack"/"Host" of the user INI, "track.lumetta.app" when unset. It
// may carry a port ("host:port"); the service is always reached over HTTPS.
std::wstring TVTrackingHost();
// The body the tracking service answers with status 200 when it kept an upload.
constexpr char kTVAcknowledgement[] = "OK";
bool TVIsAcknowledged(int status, const std::string &body);

// The roll decision on the pending store's size (-1: size unknown).
bool TVShouldRoll(int64_t size);

// The database library (empty: "KsnSQBase.dylib" beside the bundle); for tests and tools.
void TVSetStoreLibraryForTest(const std::string &path);
// The wait after a failed upload, doubled after each further failure up to 12 times the base.
void TVSetUploadWaitForTest(uint32_t milliseconds);

// One row of an action store, read back.
struct TVStoredEvent {
  uint32_t product_id = 0;
  std::wstring version;
  uint32_t type = 0, id = 0;
  int64_t time_stamp = 0;
  std::vector<uint8_t> data;
};
// The rows of a store file in order; false when it cannot be opened or queried.
bool TVReadStore(const std::string &path, std::vector<TVStoredEvent> *rows);

extern "C" {
MOSKEL_EXPORT TVACTT_tagActionTrack *ACTT_CreateActionTrackSession();
MOSKEL_EXPORT void ACTT_ReleaseActionTrackSession(TVACTT_tagActionTrack *handle);
MOSKEL_EXPORT int32_t ACTT_WakeUp(TVACTT_tagActionTrack *handle);
MOSKEL_EXPORT int32_t ACTT_ActionTrack(TVACTT_tagActionTrack *handle, uint32_t product_id, const char *version,
                                       uint32_t type, uint32_t id, uint32_t length, const void *data);
MOSKEL_EXPORT int32_t ACTT_FireOffActionTrack(TVACTT_tagActionTrack *handle);
MOSKEL_EXPORT int32_t ACTT_FireOffData();
MOSKEL_EXPORT int32_t ACTT_SendAction(uint32_t id, uint32_t length, const void *data);
MOSKEL_EXPORT int32_t ACTT_SendActionWithString(uint32_t id, const char *text);
MOSKEL_EXPORT int32_t ACTT_SendActionWithNumber(uint32_t id, uint32_t number);
MOSKEL_EXPORT int32_t ACTT_SendData(uint32_t type, uint32_t id, uint32_t length, const void *data);
MOSKEL_EXPORT int32_t ACTT_SendDataWithString(uint32_t type, uint32_t id, const char *text);
MOSKEL_EXPORT int32_t ACTT_SendDataWithNumber(uint32_t type, uint32_t id, uint32_t number);
}

int32_t ACTT_SendDataEx(uint32_t product_id, const char *version, uint32_t type, uint32_t id, uint32_t length,
                        const void *data);
int GetValueByChar(wchar_t c);

// What a handle holds, for tests: the header block's bytes and the id it carries.
std::vector<uint8_t> TVHeaderBytesForTest(const TVACTT_tagActionTrack *handle);
// Whether the handle's upload thread runs.
bool TVUploadRunningForTest(const TVACTT_tagActionTrack *handle);

#endif  // TERVANE_TV_ACTION_TRACK_H
