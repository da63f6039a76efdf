// The HTTP transfer bundle "fetchora.bundle" beside ours, loaded by path and called by name.
#ifndef TERVANE_TV_TRANSFER_H
#define TERVANE_TV_TRANSFER_H

#include <string>

#include "fetchora.h"

// The bundle's functions; the last one is optional.
struct TVTransfer {
  decltype(&CreatRequestWithPort) create = nullptr;
  decltype(&ProcessRequest) process = nullptr;
  decltype(&StopProcess) stop = nullptr;
  decltype(&CreatePartMemContent) part = nullptr;
  decltype(&AddHeader) header = nullptr;
  decltype(&SetContent) content = nullptr;
  decltype(&GetMemContentPtr) body = nullptr;
  decltype(&CloseHandle) close = nullptr;
  decltype(&GetHeaderValueByName) header_value = nullptr;
  bool complete() const { return create && process && stop && part && header && content && body && close; }
};

// The bundle opened (null when it is missing); close it with TVCloseTransferBundle.
void *TVOpenTransferBundle();
void TVCloseTransferBundle(void *bundle);
// One function of the opened bundle by name, or of the test lookup when one is set.
void *TVTransferLookup(void *bundle, const char *name);
TVTransfer TVTransferFunctions(void *bundle);

// Splits "https://" + host + object into the host and the port (443 without one); false when
// the host is not usable.
bool TVTransferTarget(const std::wstring &host_setting, const std::wstring &object, std::wstring *host,
                      unsigned *port, std::wstring *path);

// Tests resolve the transfer functions by name themselves (null: the bundle beside ours).
void TVSetTransferLookupForTest(void *(*lookup)(const char *name));

#endif  // TERVANE_TV_TRANSFER_H
