/*
 * Runs downloads through functions looked up by name in a transfer bundle. For a synchronous
 * download, a worker thread performs the request while the calling thread polls for its end and
 * raises a wait event to the listener between polls; a stop answer aborts the request in progress.
 * The two threads share one record on the caller's stack, so the caller joins the worker before it
 * returns. The exported manager calls turn narrow text into wide text and forward to the looked-up
 * function, answering null or 0 when it is not found.
 */
#include "tv_download.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <thread>

#include "tv_local_data.h"
#include "tv_text.h"
#include "tv_transfer.h"

namespace {

std::atomic<TVEH_Listener> g_listener{nullptr};
std::atomic<void *> g_listener_user{nullptr};

// Null text becomes an empty wide string, so the callers below can pass c_str() on without a check
// of their own.
std::wstring Wide(const char *text) { return text ? SysCFStringRefToWide(text) : std::wstring(); }

// The record a waiting caller shares with its worker.
struct DownloadParam {
  std::wstring url, path;
  // Set only while the worker is inside ProcessRequest, which is the time when a stop request has
  // something to act on.
  HttpRequestHandle current = nullptr;  // under region
  std::mutex region;
  int result = 0;
  bool done = false;  // under done_lock
  std::mutex done_lock;
  std::condition_variable done_cv;
};

// Each path reaches the end and sets done, even when a lookup or the URL fails. Without that the
// caller would go on polling.
void Worker(DownloadParam *p) {
  int result = 0;
  void *bundle = TVOpenTransferBundle();
  auto create = reinterpret_cast<decltype(&CreatRequestWithPort)>(TVTransferLookup(bundle, "CreatRequestWithPort"));
  auto process = reinterpret_cast<decltype(&ProcessRequest)>(TVTransferLookup(bundle, "ProcessRequest"));
  auto close = reinterpret_cast<decltype(&CloseHandle)>(TVTransferLookup(bundle, "CloseHandle"));
  auto header = reinterpret_cast<decltype(&GetHeaderValueByName)>(TVTransferLookup(bundle, "GetHeaderValueByName"));
  TVDLTarget target;
  // header is left out of this test because it is optional: without it the download still runs and
  // the delay counts as 0.
  if (create && process && close && TVDLParseTarget(p->url, &target)) {
    HttpRequestHandle request = create(target.host.c_str(), target.path.c_str(), target.secure ? 1 : 0, target.port,
                                       kHttpGet, 1, 5, p->path.c_str(), nullptr, 0, 1);
    if (request) {
      {
        // The lock covers only the publishing of the handle, not the request itself. If it were
        // held during process(), the waiting thread could not get in to stop the transfer.
        std::lock_guard<std::mutex> hold(p->region);
        p->current = request;
      }
      HttpRequestHandle response = process(request);
      {
        // The handle is withdrawn before it is closed further down, so the waiting thread cannot
        // pass a closed handle to StopProcess.
        std::lock_guard<std::mutex> hold(p->region);
        p->current = nullptr;
      }
      const wchar_t *delay = response && header ? header(response, L"delayseconds") : nullptr;
      int64_t seconds = delay ? _wtoi64(delay) : 0;
      // Clamps the delay to between 0 and kMaxNetworkDelaySeconds before the narrowing cast: -5
      // becomes 0, where the cast alone would make it a huge unsigned number.
      seconds = seconds < 0 ? 0 : seconds > kMaxNetworkDelaySeconds ? kMaxNetworkDelaySeconds : seconds;
      vSetNetWorkDelayTime(kCheckNavFile, static_cast<uint32_t>(seconds), 0);
      {
        std::lock_guard<std::mutex> hold(p->region);
        close(request);
      }
      if (response) {
        struct stat st;
        // Success means that a response came back and that the path names a regular file; a
        // directory there gives 0.
        result = stat(SysWideToCFStringRef(p->path).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
        close(response);
      }
    }
  }
  TVCloseTransferBundle(bundle);
  // done changes under the same lock that the caller's wait uses, so the notification cannot fall
  // between its check and its sleep.
  std::lock_guard<std::mutex> hold(p->done_lock);
  p->result = result;
  p->done = true;
  p->done_cv.notify_all();
}

}  // namespace

bool TVDLParseTarget(const std::wstring &url, TVDLTarget *out) {
  const std::wstring full = url.find(L"://") == std::wstring::npos ? L"http://" + url : url;
  wchar_t host[260], path[1024];
  int port = 0;
  // An empty host counts as a failure, and out is written only after this test. An empty path is
  // replaced by "/" below.
  if (!vParseURL(full.c_str(), nullptr, 0, host, 260, &port, path, 1024) || !*host) return false;
  out->host = host;
  out->path = *path ? path : L"/";
  out->port = static_cast<unsigned>(port);
  out->secure = port == 443;
  return true;
}

DownloadProxyInfo TVDLConvertProxy(const TVDL_tagProxyInfo &proxy) {
  DownloadProxyInfo out{};
  out.kind = proxy.kind;
  const char *texts[3] = {proxy.host, proxy.user, proxy.password};
  wchar_t *outs[3] = {out.host, out.user, out.password};
  for (int i = 0; i < 3; ++i) {
    const std::wstring w = Wide(texts[i]);
    // Copies at most 255 characters. wcsncpy adds no terminator when the text is that long or
    // longer, so the next line sets one at index 255; each target needs at least 256 places.
    std::wcsncpy(outs[i], w.c_str(), 255);
    outs[i][255] = L'\0';
  }
  return out;
}

int32_t TVEH_InvokeEvent(int32_t event, int32_t a, int32_t b) {
  const TVEH_Listener listener = g_listener.load();
  // With no listener set, the answer is 1.
  return listener ? listener(g_listener_user.load(), event, a, b) : 1;
}

int TVDownloadByThread(const std::wstring &url, const std::wstring &path) {
  DownloadParam p;
  p.url = url;
  p.path = path;
  std::thread worker;
  try {
    worker = std::thread(Worker, &p);
  } catch (const std::system_error &) {
    // The thread could not be started, so there is nothing to join and the download counts as
    // failed.
    return 0;
  }
  for (;;) {
    std::unique_lock<std::mutex> lock(p.done_lock);
    // The predicate is tested before sleeping, so a worker that has already finished is noticed at
    // once. A false result means that kTVDLPollMs passed without an end.
    if (p.done_cv.wait_for(lock, std::chrono::milliseconds(kTVDLPollMs), [&p] { return p.done; })) break;
    // Released before the listener runs, so that a slow listener does not keep the worker from
    // reporting its result.
    lock.unlock();
    if (TVEH_InvokeEvent(kTVEHWaitEvent, 0, 0) == kTVEHStop) {
      void *bundle = TVOpenTransferBundle();
      auto stop = reinterpret_cast<decltype(&StopProcess)>(TVTransferLookup(bundle, "StopProcess"));
      {
        // Holding region while stopping keeps the worker from withdrawing and closing the handle
        // in the middle of the call.
        std::lock_guard<std::mutex> hold(p.region);
        if (stop && p.current) stop(p.current);
      }
      TVCloseTransferBundle(bundle);
      break;
    }
  }
  // Needed on both ways out of the loop, since the worker uses p until it ends. After the join,
  // result can be read without the lock.
  worker.join();
  return p.result;
}

namespace {

// The manager function by name, or null; the bundle stays open for the call.
template <typename Fn>
struct Forward {
  explicit Forward(const char *name) : bundle(TVOpenTransferBundle()) {
    fn = reinterpret_cast<Fn>(TVTransferLookup(bundle, name));
  }
  // Runs when the forwarding function returns, after its return value has been computed, so the
  // bundle is closed only once the call is over.
  ~Forward() { TVCloseTransferBundle(bundle); }
  void *bundle;
  Fn fn = nullptr;
};

}  // namespace

extern "C" {

int32_t TVEH_SetListener(TVEH_Listener listener, void *user) {
  // The user pointer is stored first, and TVEH_InvokeEvent loads the listener first. A thread that
  // sees the new listener therefore does not pair it with the earlier user pointer.
  g_listener_user = user;
  g_listener = listener;
  return 0;
}

uint8_t TVDL_DownloadFileSynch(const char *url, const char *path) {
  const std::wstring w_url = Wide(url), w_path = Wide(path);
  const std::string narrow = path ? path : "";
  const size_t slash = narrow.rfind('/');
  // Creates the parent directories, open to the owner only. "/a/b/file" creates "/a/b", while
  // "file" and "/file" have no parent to create and skip the call.
  if (slash != std::string::npos && slash > 0) mkpath(narrow.substr(0, slash).c_str(), 0700);
  return TVDownloadByThread(w_url, w_path) ? 1 : 0;
}

void *TVDL_HttpDUManagerInit(const char *first, const char *second, int32_t) {
  Forward<decltype(&HttpDUManagerInit)> f("HttpDUManagerInit");
  if (!f.fn) return nullptr;
  const std::wstring a = Wide(first), b = Wide(second);
  return f.fn(a.c_str(), b.c_str());
}

int32_t TVDL_HttpDUManagerUninit(void *) {
  Forward<decltype(&HttpDUManagerUninit)> f("HttpDUManagerUninit");
  return f.fn ? f.fn() : 0;
}

int32_t TVDL_HttpDownloadFileStart(void *manager, const char *host, const char *url, uint8_t secure, const char *path,
                                   const char *app_name, TVDL_DownloadCallback callback, int32_t user_data,
                                   uint8_t use_md5, const char *last_modified, const TVDL_tagProxyInfo *proxy) {
  Forward<decltype(&HttpDownloadFileStart)> f("HttpDownloadFileStart");
  if (!f.fn) return 0;
  // These strings own the wide text and live until the function returns, so the pointers below
  // stay valid during the call. Null arguments arrive there as empty text.
  const std::wstring h = Wide(host), u = Wide(url), p = Wide(path), a = Wide(app_name), m = Wide(last_modified);
  DownloadProxyInfo info{};
  if (proxy) info = TVDLConvertProxy(*proxy);
  // A missing proxy is passed on as null and not as a zeroed record, so the called function can
  // tell the two apart.
  return f.fn(manager, h.c_str(), u.c_str(), secure, p.c_str(), a.c_str(), callback, user_data, use_md5, m.c_str(),
              proxy ? &info : nullptr);
}

int32_t TVDL_HttpDownloadFileRemove(void *manager, int32_t id) {
  Forward<decltype(&HttpDownloadFileRemove)> f("HttpDownloadFileRemove");
  return f.fn ? f.fn(manager, id) : 0;
}

int32_t TVDL_HttpDownloadFileQuery(void *manager, int32_t id, int64_t *received) {
  Forward<decltype(&HttpDownloadFileQuery)> f("HttpDownloadFileQuery");
  // Only received is handed on from the caller; the remaining parameters get null or 0.
  return f.fn ? f.fn(manager, id, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, received, nullptr, 0) : 0;
}

int32_t TVDL_HttpDownloadFileStop(void *manager, int32_t id) {
  Forward<decltype(&HttpDownloadFileStop)> f("HttpDownloadFileStop");
  return f.fn ? f.fn(manager, id) : 0;
}

int32_t TVDL_HttpDownloadFileResume(void *manager, int32_t id, TVDL_DownloadCallback callback, int32_t user_data,
                                    const TVDL_tagProxyInfo *proxy) {
  Forward<decltype(&HttpDownloadFileResume)> f("HttpDownloadFileResume");
  if (!f.fn) return 0;
  // Lives on this stack frame, so the pointer passed below is valid only until the call returns.
  DownloadProxyInfo info{};
  if (proxy) info = TVDLConvertProxy(*proxy);
  return f.fn(manager, id, callback, user_data, proxy ? &info : nullptr);
}

}  // extern "C"
