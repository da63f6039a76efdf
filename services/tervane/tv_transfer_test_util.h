// The transfer functions linked into a test program, found by name as the bundle's would be.
#pragma once

#include <cstring>

#include "fetchora.h"
#include "ft_download.h"

// Has the signature TVSetTransferLookupForTest takes. The table holds the address of every
// function listed, so a program using it must link the implementations of both included headers.
inline void *TVLinkedTransferFunction(const char *name) {
  // The names must match, letter for letter, those passed to TVTransferLookup,
  // "CreatRequestWithPort" included. A misspelt one still compiles and shows up only as a null
  // function. TVTransferFunctions asks for the entries down to GetHeaderValueByName and not for
  // the Http ones.
  struct Entry {
    const char *name;
    void *function;
  } table[] = {
      {"CreatRequestWithPort", reinterpret_cast<void *>(&CreatRequestWithPort)},
      {"ProcessRequest", reinterpret_cast<void *>(&ProcessRequest)},
      {"StopProcess", reinterpret_cast<void *>(&StopProcess)},
      {"CreatePartMemContent", reinterpret_cast<void *>(&CreatePartMemContent)},
      {"AddHeader", reinterpret_cast<void *>(&AddHeader)},
      {"SetContent", reinterpret_cast<void *>(&SetContent)},
      {"GetMemContentPtr", reinterpret_cast<void *>(&GetMemContentPtr)},
      {"CloseHandle", reinterpret_cast<void *>(&CloseHandle)},
      {"GetHeaderValueByName", reinterpret_cast<void *>(&GetHeaderValueByName)},
      {"HttpDUManagerInit", reinterpret_cast<void *>(&HttpDUManagerInit)},
      {"HttpDUManagerUninit", reinterpret_cast<void *>(&HttpDUManagerUninit)},
      {"HttpDownloadFileStart", reinterpret_cast<void *>(&HttpDownloadFileStart)},
      {"HttpDownloadFileRemove", reinterpret_cast<void *>(&HttpDownloadFileRemove)},
      {"HttpDownloadFileQuery", reinterpret_cast<void *>(&HttpDownloadFileQuery)},
      {"HttpDownloadFileStop", reinterpret_cast<void *>(&HttpDownloadFileStop)},
      {"HttpDownloadFileResume", reinterpret_cast<void *>(&HttpDownloadFileResume)},
  };
  for (const Entry &e : table)
    if (std::strcmp(e.name, name) == 0) return e.function;
  // An unknown name gives null, as dlsym does.
  return nullptr;
}
