// The update check's sessions, its thread, the exchange and the check-up cache.
#include "tv_update_check.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <thread>

#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_text.h"
#include "tv_transfer.h"
#include "tv_update_answer.h"

namespace {

// Runs an update check for a session on a detached thread and hands its outcome out through C
// functions. A check first looks in the cache file for the time of the last attempt, then asks the
// network delay filter, and only then posts an XML request. An answer with a content URL fills the
// session and the cache; when a step on the way fails, the cached offer is used instead. A session
// runs one check at a time, claimed through its busy flag. The region mutex guards the request
// handle that a stop may reach, and the shared done signal lets stop and release wait for the
// thread.
constexpr size_t kKeyChars = 50;
constexpr size_t kUrlChars = 1040;
constexpr size_t kTextChars = 1040;
constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr int kReceiverMemory = 7, kBodyMultipart = 3;
// The same index runs through offer.texts, the session's texts and these cache keys, while
// TVCU_GetParam counts from one: parameter 8 is texts[7], cached under Unit. Renaming an entry
// makes values already cached under the old name unreachable.
constexpr const wchar_t *kTextKeys[8] = {L"NextVersion", L"ReleaseDate", L"PacketURL", L"PacketSize",
                                         L"InstallSize", L"ConfigString", L"Price", L"Unit"};

// The end of a check, shared with its thread so the signal outlives the session if need be.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;  // a check was started and its end not yet waited for
};

std::string Narrow(const std::wstring &w) { return SysWideToCFStringRef(w); }

char *NewPlatformString(const std::wstring &text) {
  const std::string utf8 = Narrow(text);
  return strdup(utf8.c_str());
}

}  // namespace

struct TVCU_tagCuSession {
  uint32_t app_id = 0;
  int32_t kind = 0;
  std::atomic<TVCU_CheckCallback> callback{nullptr};
  void *context = nullptr;
  int32_t importance = 0;
  // 2 after a release time that differs from the stored one, 1 once aged, 0 when the cache holds
  // neither state.
  int32_t age = 0;
  std::wstring content_url;
  int64_t last_time = 0;
  std::atomic<int32_t> busy{0};
  std::shared_ptr<DoneSignal> done = std::make_shared<DoneSignal>();
  int32_t available = 0;
  // Guarded by region and set only around the process call, so a stop finds either an open request
  // or null.
  HttpRequestHandle current = nullptr;
  bool stop_requested = false;  // under region
  std::mutex region;
  void *bundle = nullptr;
  std::wstring version, language_set;
  std::wstring texts[8];
  std::atomic<std::thread::id> check_thread{};

  // The cache key for a suffix ("" for the release time); empty when it does not fit.
  std::wstring Key(const wchar_t *suffix) const {
    wchar_t key[kKeyChars];
    const int n = *suffix ? std::swprintf(key, kKeyChars, L"%d_%ls_%ls_%ls", kind, version.c_str(),
                                          language_set.c_str(), suffix)
                          : std::swprintf(key, kKeyChars, L"%d_%ls_%ls", kind, version.c_str(),
                                          language_set.c_str());
    return n < 0 ? std::wstring() : std::wstring(key, static_cast<size_t>(n));
  }
  std::wstring Section() const { return std::to_wstring(app_id); }
  // A key that does not fit or a missing file path gives the default, so callers handle it like an
  // entry that was never written.
  std::wstring Read(const wchar_t *suffix, const wchar_t *def, size_t chars = kTextChars) const {
    const std::wstring key = Key(suffix), file = vGetOvaExchangeCheckUpXFile();
    if (key.empty() || file.empty()) return def;
    std::wstring buffer(chars, L'\0');
    GetPrivateProfileStringW(Section().c_str(), key.c_str(), def, buffer.data(), chars, file.c_str());
    return std::wstring(buffer.c_str());
  }
  void Write(const wchar_t *suffix, const std::wstring &value) const {
    const std::wstring key = Key(suffix), file = vGetOvaExchangeCheckUpXFile();
    if (key.empty() || file.empty()) return;
    WritePrivateProfileStringW(Section().c_str(), key.c_str(), value.c_str(), file.c_str());
  }
  void ReadAge() {
    const std::wstring age_text = Read(L"Age", L"0");
    age = TVwcscasecmp(age_text.c_str(), L"Aged") == 0 ? 1 : TVwcscasecmp(age_text.c_str(), L"New") == 0 ? 2 : 0;
  }
  void *Lookup(const char *name) const { return TVTransferLookup(bundle, name); }
  TVTransfer Functions() const { return TVTransferFunctions(bundle); }
};

namespace {

const char *MethodOf(int32_t kind) { return kind == 1 ? "application.checkupdate" : "application.checkupgrade"; }
eNetWorkType ThrottleOf(int32_t kind) { return kind == 1 ? kCheckAppUpdate : kCheckAppUpgrade; }

// The exchange; the answer body, empty when none came.
std::string Exchange(TVCU_tagCuSession *s, const TVTransfer &t) {
  const std::string method = MethodOf(s->kind);
  // The check needs no machine: the element stays empty, as for a machine without an address.
  const std::string body = TVCURequestBody(method, "", s->app_id, Narrow(s->version), Narrow(s->language_set));
  std::wstring host, path;
  unsigned port = 0;
  if (!TVTransferTarget(TVCUHost(), L"/request.aspx?method=" + SysCFStringRefToWide(method), &host, &port, &path))
    return {};
  HttpRequestHandle request = t.create(host.c_str(), path.c_str(), 1, port, kHttpPost, kBodyMultipart,
                                       kReceiverMemory, nullptr, nullptr, 0, 0);
  if (!request) return {};
  std::string answer;
  HttpRequestHandle part = t.part(request);
  if (part) {
    t.header(part, L"Content-Disposition", L"form-data; filename=\"getstring.xml\"");
    t.header(part, L"Content-Type", L"text/xml");
    t.content(part, body.data(), static_cast<int64_t>(body.size()));
  }
  bool go = false;
  {
    // The stop flag is tested and the handle published under one lock. A stop that came earlier
    // leaves go false, so the request is not processed; a later one finds the handle in current.
    std::lock_guard<std::mutex> hold(s->region);
    if (!s->stop_requested) {
      s->current = request;
      go = true;
    }
  }
  HttpRequestHandle response = go && part ? t.process(request) : nullptr;
  {
    std::lock_guard<std::mutex> hold(s->region);
    s->current = nullptr;
  }
  if (response) {
    // A missing lookup function or header counts as no delay. The limits are applied to the 64-bit
    // value before the cast: -5 becomes 0, and 99999999999 becomes kMaxNetworkDelaySeconds instead
    // of a wrapped number.
    const wchar_t *delay = t.header_value ? t.header_value(response, L"delayseconds") : nullptr;
    int64_t seconds = delay ? _wtoi64(delay) : 0;
    if (seconds < 0) seconds = 0;
    if (seconds > kMaxNetworkDelaySeconds) seconds = kMaxNetworkDelaySeconds;
    vSetNetWorkDelayTime(ThrottleOf(s->kind), static_cast<uint32_t>(seconds), static_cast<int32_t>(s->app_id));
    int64_t length = 0;
    const void *data = t.body(response, &length);
    // An empty or oversized body leaves the answer empty, which RunCheck treats like no response
    // at all.
    if (data && length > 0 && static_cast<uint64_t>(length) <= kTVCUMaxAnswerBytes) {
      answer.assign(static_cast<const char *>(data), static_cast<size_t>(length));
    }
    t.close(response);
  }
  if (part) t.close(part);
  // TVCU_StopCheck touches the handle only under this lock and only through current, which is
  // already null here, so closing cannot overlap a stop.
  std::lock_guard<std::mutex> hold(s->region);
  t.close(request);
  return answer;
}

// Takes the offers into the session and the cache; true when a content URL was found.
bool TakeOffers(TVCU_tagCuSession *s, const std::vector<TVCUOffer> &offers) {
  bool found = false;
  for (const TVCUOffer &offer : offers) {
    if (offer.content_url) {
      s->content_url = *offer.content_url;
      s->Write(L"Url", s->content_url);
      found = true;
    }
    if (offer.importance) {
      s->importance = _wtoi(offer.importance->c_str());
      s->Write(L"Importance", std::to_wstring(s->importance));
    }
    for (int i = 0; i < 8; ++i) {
      if (!offer.texts[i]) continue;
      s->texts[i] = *offer.texts[i];
      s->Write(kTextKeys[i], s->texts[i]);
    }
    if (offer.time) {
      const int64_t time = _wtoi64(offer.time->c_str());
      // Only a changed time makes the offer new: with 1000 stored, another 1000 keeps an aged
      // offer aged, while 1001 sets age to 2 and is stored for later sessions.
      if (time != s->last_time) {
        s->age = 2;
        s->last_time = time;
        s->Write(L"", *offer.time);
        s->Write(L"Age", L"New");
      }
    }
  }
  return found;
}

// The cached URL decides whether there is an offer; without one the session's fields are left as
// they are.
bool CacheFallback(TVCU_tagCuSession *s) {
  const std::wstring url = s->Read(L"Url", L"", kUrlChars);
  if (url.empty()) return false;
  s->content_url = url;
  s->importance = _wtoi(s->Read(L"Importance", L"0").c_str());
  s->ReadAge();
  for (int i = 0; i < 8; ++i) s->texts[i] = s->Read(kTextKeys[i], L"");
  return true;
}

bool RunCheck(TVCU_tagCuSession *s) {
  if (s->kind != 1 && s->kind != 2) return false;
  const std::wstring check_key = s->Key(L"Check"), file = vGetOvaExchangeCheckUpXFile();
  uint64_t last = 0, now = 0;
  if (!check_key.empty() && !file.empty()) {
    GetPrivateProfileStruct(s->Section().c_str(), check_key.c_str(), &last, sizeof(last), file.c_str());
  }
  GetSystemTimeAsFileTime(&now);
  // A clock set back before the last attempt lets the check go ahead.
  const bool too_soon = now >= last && (now - last) / kUnitsPerSecond < kTVCUNoContactSeconds;
  // Whole seconds are compared, so 899.9 elapsed seconds count as 899 and are too soon, while 900
  // are enough. Without a key or file the attempt could not be recorded, so no contact is made
  // either.
  if (too_soon || check_key.empty() || file.empty()) return CacheFallback(s);
  // The attempt is recorded before the delay filter and the exchange, so a refused or failed one
  // also starts a new 900-second wait.
  WritePrivateProfileStruct(s->Section().c_str(), check_key.c_str(), &now, sizeof(now), file.c_str());
  if (!vCanPassDTFilter(ThrottleOf(s->kind), now, static_cast<int32_t>(s->app_id))) return CacheFallback(s);
  const TVTransfer t = s->Functions();
  if (!t.complete()) return CacheFallback(s);
  const std::string answer = Exchange(s, t);
  if (!answer.empty() && TakeOffers(s, TVCUParseAnswer(answer.data(), answer.size()))) return true;
  return CacheFallback(s);
}

// The result is stored before the callback runs, so the callback can read it, but busy is still 1
// and a new check from there is refused. Once the lock is released a waiter may delete the
// session, so s is not touched after that; the thread's own reference keeps the signal alive for
// the unlock.
void CheckThread(TVCU_tagCuSession *s, std::shared_ptr<DoneSignal> done) {
  s->check_thread = std::this_thread::get_id();
  s->available = RunCheck(s) ? 1 : 0;
  if (TVCU_CheckCallback cb = s->callback.load()) cb(s->context, s);
  s->check_thread = std::thread::id();
  // Idle and done together, so a check started right after cannot lose its pending mark.
  std::lock_guard<std::mutex> hold(done->mutex);
  s->busy = 0;
  done->pending = false;
  done->cv.notify_all();
}

void WaitDone(TVCU_tagCuSession *s) {
  std::unique_lock<std::mutex> hold(s->done->mutex);
  s->done->cv.wait(hold, [s] { return !s->done->pending; });
}

// An idle session holds a default thread id, which equals the id of no running thread.
bool OnCheckThread(const TVCU_tagCuSession *s) { return s->check_thread.load() == std::this_thread::get_id(); }

}  // namespace

std::wstring TVCUHost() {
  wchar_t host[260] = {};
  vGetUserINIString(L"Update", L"Host", L"update.lumetta.app", host, 260);
  return host;
}

// 100 is 1 * 64 + 36, so digit 36 (A) comes first and then 1, giving A1. The do loop runs once
// even for 0, which gives "0" and not an empty id.
std::string TVCUEncodeId(uint32_t id) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
  std::string out;
  do {
    out += kDigits[id % 64];
    id /= 64;
  } while (id);
  return out;
}

std::string TVCURequestBody(const std::string &method, const std::string &mac, uint32_t app_id,
                            const std::string &version, const std::string &language_set) {
  return "<req act=\"" + method + "\">\n<mac>" + TVXmlEscape(mac) + "</mac>\n<pinfos>\n<pinfo id=\"" +
         TVCUEncodeId(app_id) + "\" ver=\"" + TVXmlEscape(version) + "\" lang=\"" + TVXmlEscape(language_set) +
         "\"/>\n</pinfos>\n</req>";
}

void TVCUSetTransferLookupForTest(void *(*lookup)(const char *name)) { TVSetTransferLookupForTest(lookup); }

extern "C" {

TVCU_tagCuSession *TVCU_CreateCuSession(uint32_t app_id, const char *language_set, const char *version,
                                        int32_t kind) {
  const std::wstring language = SysCFStringRefToWide(language_set ? language_set : "");
  const std::wstring ver = SysCFStringRefToWide(version ? version : "");
  TVBuildIdentity();
  if (kind != 1 && kind != 2) return nullptr;
  auto *s = new (std::nothrow) TVCU_tagCuSession;
  if (!s) return nullptr;
  s->bundle = TVOpenTransferBundle();
  s->app_id = app_id;
  s->kind = kind;
  s->version = ver;
  s->language_set = language;
  // Key is built from kind, version and language set, so these must be assigned before the first
  // Read.
  s->last_time = _wtoi64(s->Read(L"", L"0").c_str());
  s->ReadAge();
  return s;
}

// Waits for a running check to end but does not stop it; TVCU_StopCheck beforehand cuts a slow
// exchange short. The bundle is closed after the wait because the thread calls functions looked up
// in it.
void TVCU_ReleaseCuSession(TVCU_tagCuSession *s) {
  if (!s || OnCheckThread(s)) return;  // the callback may not free its own session
  WaitDone(s);
  TVCloseTransferBundle(s->bundle);
  delete s;
}

int32_t TVCU_Check(TVCU_tagCuSession *s, TVCU_CheckCallback cb, void *ctx) {
  if (!s) return kTVCUFailed;
  int32_t idle = 0;
  // One caller wins the change from 0 to 1; another gets kTVCUFailed before it can touch the
  // running check's fields.
  if (!s->busy.compare_exchange_strong(idle, 1)) return kTVCUFailed;
  s->importance = 0;
  s->available = 0;
  s->content_url.clear();
  s->callback = cb;
  s->context = ctx;
  {
    std::lock_guard<std::mutex> hold(s->region);
    s->stop_requested = false;
  }
  {
    // Set before the thread exists, so a release right after this call waits for the check.
    std::lock_guard<std::mutex> hold(s->done->mutex);
    s->done->pending = true;
  }
  try {
    std::thread(CheckThread, s, s->done).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(s->done->mutex);
    s->done->pending = false;
    s->busy = 0;
    return kTVCUFailed;
  }
  return 0;
}

int32_t TVCU_StopCheck(TVCU_tagCuSession *s) {
  if (!s || OnCheckThread(s)) return kTVCUFailed;
  if (s->busy.load() != 1) return 0;
  // Cleared first, so a check that ends because of the stop does not report. If the thread has
  // already loaded the callback, WaitDone below lets it finish before this returns.
  s->callback = nullptr;
  {
    std::lock_guard<std::mutex> hold(s->region);
    s->stop_requested = true;
    if (s->current) {
      if (auto stop = reinterpret_cast<decltype(&StopProcess)>(s->Lookup("StopProcess"))) stop(s->current);
    }
  }
  WaitDone(s);
  return 0;
}

uint8_t TVCU_IsUpdateAvailable(TVCU_tagCuSession *s) { return s ? static_cast<uint8_t>(s->available) : 0; }
int32_t TVCU_GetImportance(TVCU_tagCuSession *s) { return s ? s->importance : 0; }
int32_t TVCU_IsNew(TVCU_tagCuSession *s) { return s ? s->age : 0; }

int32_t TVCU_AgeIt(TVCU_tagCuSession *s) {
  if (!s) return kTVCUFailed;
  s->age = 1;
  s->Write(L"Age", L"Aged");
  return 0;
}

// The caller owns the string and frees it with free. The result counts wide characters plus the
// terminator, so EUR gives 4; empty text gives null and 0.
static int32_t HandOut(const std::wstring &text, char **out) {
  if (text.empty()) {
    *out = nullptr;
    return 0;
  }
  *out = NewPlatformString(text);
  return *out ? static_cast<int32_t>(text.size() + 1) : 0;
}

int32_t TVCU_GetContentURL(TVCU_tagCuSession *s, char **out, int32_t) {
  if (!s || !out) return 0;
  return HandOut(s->content_url, out);
}

int32_t TVCU_GetParam(TVCU_tagCuSession *s, int32_t index, char **out, int32_t) {
  if (!s || !out || index < 1 || index > 8) return 0;
  return HandOut(s->texts[index - 1], out);
}

}  // extern "C"
