// The resumable download manager: requests kept in a list file so that downloads resume in a
// later run, tasks (running attempts), files cut into at most five pieces fetched at once, and
// the published MD5 sum checked at the end.
#ifndef FETCHORA_FT_DOWNLOAD_H
#define FETCHORA_FT_DOWNLOAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fetchora.h"

typedef int (*HttpDownloadCallback)(int user_data, int status, int value);

struct DownloadProxyInfo {
  int32_t kind;
  wchar_t host[256];
  wchar_t user[256];
  wchar_t password[256];
};

// Download statuses.
enum : int32_t {
  kDlRegistered = 1,
  kDlPreparing = 2,
  kDlDownloading = 3,
  kDlFinished = 4,
  kDlStopped = 6,
  kDlFailed = 101,
  kDlMd5Missing = 103,
  kDlMd5Differs = 104,
  kDlWriteFailed = 105,
};
// Piece statuses besides 1 (cut), 3 (fetching), 6 (finished) and 101 (failed for good).
enum : int32_t { kPieceRetry = 5, kPieceRefused = 102 };

// Result codes; -5 is ours: a text out that is too small for its text.
enum : int { kDlOk = 0, kDlNoSuch = -1, kDlNotInit = -2, kDlCallbackStop = -3, kDlBusy = -4,
             kDlTooSmall = -5, kDlNoMemory = -6 };

constexpr int kMaxPieces = 5;
constexpr int kPieceTries = 6;
constexpr int kPieceRetryMs = 10000;

FETCHORA_API void *HttpDUManagerInit(const wchar_t *first_name, const wchar_t *second_name);
FETCHORA_API int HttpDUManagerUninit();
FETCHORA_API int HttpDownloadFileStart(void *manager, const wchar_t *host, const wchar_t *url, int secure,
                                       const wchar_t *file_path, const wchar_t *app_name,
                                       HttpDownloadCallback callback, int user_data, int use_md5,
                                       const wchar_t *last_modified, const DownloadProxyInfo *proxy);
FETCHORA_API int HttpDownloadFileRemove(void *manager, int request_id);
// Text outs take their size in wide characters with the terminator.
FETCHORA_API int HttpDownloadFileQuery(void *manager, int request_id, wchar_t *host, size_t host_size,
                                       wchar_t *url, size_t url_size, int *secure, wchar_t *file_path,
                                       size_t path_size, int64_t *received, HttpDownloadCallback callback,
                                       int user_data);
FETCHORA_API int HttpDownloadFileStop(void *manager, int request_id);
FETCHORA_API int HttpDownloadFileResume(void *manager, int request_id, HttpDownloadCallback callback,
                                        int user_data, const DownloadProxyInfo *proxy);
FETCHORA_API int HttpDownloadFile(const wchar_t *host, const wchar_t *url, int secure, const wchar_t *file_path,
                                  const wchar_t *app_name, HttpDownloadCallback callback, int user_data,
                                  int use_md5, const wchar_t *last_modified, const wchar_t *post_data,
                                  const DownloadProxyInfo *proxy);
FETCHORA_API int HttpCancelDownloadFile(int task_id);
// The header's value in the last size-query answer of the task (or of the request's running
// task); valid on the calling thread until its next query.
FETCHORA_API const wchar_t *HttpRespQueryByTaskID(int task_id, const wchar_t *name);
FETCHORA_API const wchar_t *HttpRespQueryByReqID(int request_id, const wchar_t *name);
FETCHORA_API int StopAllContactTask();
FETCHORA_API int HttpConfig();

// --- the records, for the contacts and the tests ---

struct _Download_Piece {
  int32_t id = 0;
  int64_t start = 0, end = 0, pos = 0;  // end inclusive; pos is the next byte to fetch
  int32_t retry = 0;
  int32_t status = 1;
};

class CDownloadFile {
 public:
  std::mutex lock;         // the pieces and counters
  std::mutex report_lock;  // progress reports leave in the order of their values
  std::vector<_Download_Piece> pieces;
  int32_t pieces_left = 0;
  std::wstring path;
  std::wstring md5;
  int64_t total = 0, received = 0;
  int32_t progress = 0;
  std::atomic<int32_t> status{kDlRegistered};

  // Where the bytes go until the whole file is there and verified: the path and ".part"
  // (empty without a path). Only a finished download takes the path itself.
  std::wstring WorkPath() const { return path.empty() ? path : path + L".part"; }
  // Cuts `size` bytes into pieces; their number (0 for size 0).
  int CutPieces(int64_t size);
  // Pieces dropped, received and progress 0, status 1; with `size_too` the total as well.
  void StartOver(bool size_too);
};

// Fills the open file with `size` zero bytes in 4,096-byte blocks. `report` hears the steps 1 to 5
// (files of 20,480 bytes and more) and, with 0, a poll now and then; its false stops the fill.
// 1 when filled, 0 when stopped, -1 when a write failed.
int FtZeroFill(int fd, int64_t size, const std::function<bool(int32_t)> &report);

// The percent steps at which a running download saves its list entry (0: never).
int32_t FtSaveInterval(int64_t total, bool of_request);

// RFC 1321 sums as 32 lower-case hexadecimal digits; none when the file cannot be read.
// `stopped` is asked between blocks; a true answer gives none.
std::optional<std::string> MD5File(const std::string &path, const std::function<bool()> &stopped = {});
std::string MD5String(const void *bytes, size_t length);
std::string PrintMD5(const unsigned char digest[16]);

struct CDownloadRequest {
  int32_t id = 0;
  std::wstring host, url, app_name;
  int32_t secure = 0, use_md5 = 0;
  std::wstring submit_time;
  std::wstring md5;
  std::shared_ptr<CDownloadFile> file;
};

class CHttpFileLengthReceiver;

struct CHttpDownloadTask {
  int32_t id = 0, request_id = 0;
  std::wstring app_name;
  int32_t resume = 0, use_md5 = 0;
  std::wstring url, host;
  int32_t secure = 0;
  std::wstring md5;
  std::shared_ptr<CDownloadFile> file;
  HttpDownloadCallback callback = nullptr;
  int32_t user_data = 0;
  bool has_post = false;
  std::string post;  // UTF-8
  std::wstring last_modified;
  std::mutex answer_lock;
  std::unique_ptr<CHttpFileLengthReceiver> answer;
  std::optional<DownloadProxyInfo> proxy;
  std::atomic<bool> stopped{false};
  std::atomic<bool> finishing{false};  // the last piece's contact checks and reports the end, once
  std::once_flag ended;  // the list entry is updated and the task dropped once, by the first contact to see the end

  ~CHttpDownloadTask();
  int Report(int32_t status, int32_t value) const { return callback ? callback(user_data, status, value) : 1; }
};

// The MD5 file of a download: the url less its last three characters, then "MD5.txt".
std::wstring FtMd5Url(const std::wstring &url);

// The request list: read and refused entries, written whole or one entry in place.
struct FtListLoad {
  std::vector<CDownloadRequest> requests;
  int32_t last_id = 0;
  int refused = 0;
};
FtListLoad FtReadRequestList(const std::string &path, const std::string &folder);
bool FtWriteRequestList(const std::string &path, const std::vector<const CDownloadRequest *> &requests);
bool FtUpdateRequestEntry(const std::string &path, int32_t id, CDownloadFile *file);

// The per-user install temp folder (made 0700 when missing); empty when there is none.
std::string FtInstallTempFolder();
// The request list's path for the two names of HttpDUManagerInit (empty when it does not fit).
std::string FtRequestListPath(const wchar_t *first_name, const wchar_t *second_name);

// The retry wait goes to the hook instead when one is set (tests: a fake clock).
void FtSetRetryWaitForTest(void (*wait)(int milliseconds));
// Tasks and contacts now running.
size_t FtRunningTasksForTest();
size_t FtRunningContactsForTest();
bool FtComputingMd5ForTest();

#endif  // FETCHORA_FT_DOWNLOAD_H
