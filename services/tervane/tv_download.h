// The download bridge: a synchronous download of one URL into one file, which the caller waits
// for while the event listener is asked every 500 ms whether to go on; the forwarders to the
// transfer bundle's download manager; the process-wide event listener.
#ifndef TERVANE_TV_DOWNLOAD_H
#define TERVANE_TV_DOWNLOAD_H

#include <cstdint>
#include <string>

#include "ft_download.h"
#include "moskel.h"

typedef int32_t (*TVEH_Listener)(void *user, int32_t event, int32_t a, int32_t b);
constexpr int32_t kTVEHWaitEvent = 1;  // raised while a synchronous download is waited for
constexpr int32_t kTVEHStop = 2;       // the answer that stops it
constexpr int kTVDLPollMs = 500;

extern "C" {
MOSKEL_EXPORT int32_t TVEH_SetListener(TVEH_Listener listener, void *user);
MOSKEL_EXPORT uint8_t TVDL_DownloadFileSynch(const char *url, const char *path);
MOSKEL_EXPORT void *TVDL_HttpDUManagerInit(const char *first, const char *second, int32_t value);
MOSKEL_EXPORT int32_t TVDL_HttpDUManagerUninit(void *manager);
MOSKEL_EXPORT int32_t TVDL_HttpDownloadFileStart(void *manager, const char *host, const char *url, uint8_t secure,
                                                 const char *path, const char *app_name,
                                                 TVDL_DownloadCallback callback, int32_t user_data, uint8_t use_md5,
                                                 const char *last_modified, const TVDL_tagProxyInfo *proxy);
MOSKEL_EXPORT int32_t TVDL_HttpDownloadFileRemove(void *manager, int32_t id);
MOSKEL_EXPORT int32_t TVDL_HttpDownloadFileQuery(void *manager, int32_t id, int64_t *received);
MOSKEL_EXPORT int32_t TVDL_HttpDownloadFileStop(void *manager, int32_t id);
MOSKEL_EXPORT int32_t TVDL_HttpDownloadFileResume(void *manager, int32_t id, TVDL_DownloadCallback callback,
                                                  int32_t user_data, const TVDL_tagProxyInfo *proxy);
}

// The listener's answer to (event, a, b); 1 without a listener.
int32_t TVEH_InvokeEvent(int32_t event, int32_t a, int32_t b);

// Downloads the URL ("host[:port]/path", a scheme allowed) into the file: 1 when the file exists
// after a completed exchange. Every answer's "delayseconds" sets the navigation throttle.
int TVDownloadByThread(const std::wstring &url, const std::wstring &path);

// Host, port and path of a URL, and whether it is fetched over HTTPS (exactly on port 443).
struct TVDLTarget {
  std::wstring host, path;
  unsigned port = 0;
  bool secure = false;
};
bool TVDLParseTarget(const std::wstring &url, TVDLTarget *out);

// The caller's proxy record as the manager takes it (texts cut to 255 characters).
DownloadProxyInfo TVDLConvertProxy(const TVDL_tagProxyInfo &proxy);

#endif  // TERVANE_TV_DOWNLOAD_H
