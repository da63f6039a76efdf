/*
 * Opens the transfer bundle, looks up its functions by name and splits a request's target into
 * host, port and path. A caller opens the bundle, fills a TVTransfer from it and closes it last,
 * as the pointers are valid only while it stays loaded. A lookup set by a test replaces the bundle
 * for every name.
 */
#include "tv_transfer.h"

#include <dlfcn.h>

#include <atomic>

#include "tv_local_data.h"
#include "tv_text.h"

namespace {
std::atomic<void *(*)(const char *)> g_transfer_test_lookup{nullptr};
}  // namespace

void *TVOpenTransferBundle() {
  std::wstring path;
  if (!vGetFetchora(&path)) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
  // the bundle's names out of other libraries' symbol lookup.
  return dlopen(SysWideToCFStringRef(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void TVCloseTransferBundle(void *bundle) {
  if (bundle) dlclose(bundle);
}

void *TVTransferLookup(void *bundle, const char *name) {
  // The test lookup's answer is final: its null does not fall back to dlsym.
  if (void *(*lookup)(const char *) = g_transfer_test_lookup.load()) return lookup(name);
  return bundle ? dlsym(bundle, name) : nullptr;
}

// A name that is not found leaves its pointer null, so check complete() before calling; it does
// not cover header_value.
TVTransfer TVTransferFunctions(void *bundle) {
  TVTransfer t;
  t.create = reinterpret_cast<decltype(t.create)>(TVTransferLookup(bundle, "CreatRequestWithPort"));
  t.process = reinterpret_cast<decltype(t.process)>(TVTransferLookup(bundle, "ProcessRequest"));
  t.stop = reinterpret_cast<decltype(t.stop)>(TVTransferLookup(bundle, "StopProcess"));
  t.part = reinterpret_cast<decltype(t.part)>(TVTransferLookup(bundle, "CreatePartMemContent"));
  t.header = reinterpret_cast<decltype(t.header)>(TVTransferLookup(bundle, "AddHeader"));
  t.content = reinterpret_cast<decltype(t.content)>(TVTransferLookup(bundle, "SetContent"));
  t.body = reinterpret_cast<decltype(t.body)>(TVTransferLookup(bundle, "GetMemContentPtr"));
  t.close = reinterpret_cast<decltype(t.close)>(TVTransferLookup(bundle, "CloseHandle"));
  t.header_value = reinterpret_cast<decltype(t.header_value)>(TVTransferLookup(bundle, "GetHeaderValueByName"));
  return t;
}

bool TVTransferTarget(const std::wstring &host_setting, const std::wstring &object, std::wstring *host,
                      unsigned *port, std::wstring *path) {
  const std::wstring url = L"https://" + host_setting + object;
  wchar_t h[260], p[1024];
  int n = 0;
  // The outputs are written only after this check, so a refused target leaves them unchanged.
  if (!vParseURL(url.c_str(), nullptr, 0, h, 260, &n, p, 1024) || !*h) return false;
  *host = h;
  *port = static_cast<unsigned>(n);
  *path = p;
  return true;
}

void TVSetTransferLookupForTest(void *(*lookup)(const char *name)) { g_transfer_test_lookup = lookup; }
