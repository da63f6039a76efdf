// The transport: one exchange of a request description over libcurl's multi interface, and the
// receivers the answer goes to.
#ifndef FETCHORA_FT_CLIENT_H
#define FETCHORA_FT_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ft_content.h"

typedef int (*HttpStatusCallback)(int user_data, int status, int value);

enum : int { kStatusStart = 1, kStatusSend = 2, kStatusReceive = 3, kStatusEnd = 4,
             kStatusHttpCode = 7, kStatusFailed = 101 };

class IHttpResponseReceiver {
 public:
  virtual int ReceiveHeader(const CHttpHeader &headers, int count) = 0;
  virtual int ReceiveData(const unsigned char *bytes, int64_t length) = 0;
  virtual int PrepareReceiveData(const wchar_t *path) = 0;
  virtual int FinishReceiveData(const wchar_t *path) = 0;
  virtual void GetReceiveOption(int *upload_share, unsigned *time_out, int *headers_only) = 0;
  virtual int IsSuccess() = 0;
  virtual int GetReceiverType() = 0;
  virtual ~IHttpResponseReceiver() = default;
  // The exchange ended without completing: drop what was received for it.
  virtual void AbandonReceiveData() {}
  // The HTTP status of the answer whose body follows.
  virtual void SetStatusCode(int) {}
};

class CHttpResponseReceiver : public IHttpResponseReceiver {};

struct CHttpResponseDesc {
  CHttpHeader headers;
  IHttpContent *body = nullptr;
  ~CHttpResponseDesc() { delete body; }
};

// Keeps the answer's headers and its body in memory (kind 7) or in the file path (kind 5). The
// file is written beside its destination and renamed into place once the answer completed.
class CHttpResponseDescReceiver : public CHttpResponseReceiver {
 public:
  explicit CHttpResponseDescReceiver(int kind) : kind_(kind) {}
  ~CHttpResponseDescReceiver() override;
  int ReceiveHeader(const CHttpHeader &headers, int count) override;
  int ReceiveData(const unsigned char *bytes, int64_t length) override;
  int PrepareReceiveData(const wchar_t *path) override;
  int FinishReceiveData(const wchar_t *path) override;
  void GetReceiveOption(int *upload_share, unsigned *time_out, int *headers_only) override;
  int IsSuccess() override { return success_; }
  int GetReceiverType() override { return 1; }
  void AbandonReceiveData() override;
  void SetStatusCode(int code) override { status_ = code; }
  // Hands the answer to the caller; the receiver makes a new one for a later exchange.
  CHttpResponseDesc *TakeResponse();

 private:
  int kind_;
  CHttpResponseDesc *response_ = nullptr;
  int fd_ = -1;
  std::string temp_path_;
  CExpandableBuf buffer_;
  int success_ = 0;
  int status_ = 200;
};

// The size query of a download: done at the answer's head, whatever its status, which it keeps
// for its caller to judge.
class CHttpFileLengthReceiver : public CHttpResponseReceiver {
 public:
  int ReceiveHeader(const CHttpHeader &headers, int count) override;
  int ReceiveData(const unsigned char *, int64_t length) override;
  int PrepareReceiveData(const wchar_t *) override { return 1; }
  int FinishReceiveData(const wchar_t *) override;
  void GetReceiveOption(int *upload_share, unsigned *time_out, int *headers_only) override;
  int IsSuccess() override { return success_; }
  int GetReceiverType() override { return 2; }
  void SetStatusCode(int code) override { status_ = code; }
  int64_t Length() const { return length_; }
  int Status() const { return status_; }
  const CHttpHeader &Headers() const { return headers_; }

 private:
  int64_t length_ = 0;
  int status_ = 200;
  int success_ = 0;
  CHttpHeader headers_;
};

// One piece of a download: bytes offset..end (inclusive) written into the existing file. Only a
// 206 answer whose Content-Range names exactly that range is taken, and nothing is written past
// its end. Each block written goes to `on_block`, which may stop the transfer by answering false.
class CHttpFilePieceReceiver : public CHttpResponseReceiver {
 public:
  CHttpFilePieceReceiver(int64_t offset, int64_t end, std::function<bool(int64_t)> on_block = {})
      : offset_(offset), end_(end), on_block_(std::move(on_block)) {}
  ~CHttpFilePieceReceiver() override;
  int ReceiveHeader(const CHttpHeader &headers, int) override;
  int ReceiveData(const unsigned char *bytes, int64_t length) override;
  int PrepareReceiveData(const wchar_t *path) override;
  int FinishReceiveData(const wchar_t *path) override;
  void GetReceiveOption(int *upload_share, unsigned *time_out, int *headers_only) override;
  int IsSuccess() override { return success_; }
  int GetReceiverType() override { return 2; }
  void SetStatusCode(int code) override { status_ = code; }

 private:
  FILE *file_ = nullptr;
  int64_t offset_, end_, written_ = 0;
  std::function<bool(int64_t)> on_block_;
  int status_ = 0;
  bool range_ok_ = false;
  int success_ = 0;
};

// "bytes first-last/total" (total may be "*"); false for any other form.
bool FtParseContentRange(const wchar_t *value, int64_t *first, int64_t *last);

struct CHttpOption {
  int id;
  int type;
  std::vector<unsigned char> value;
  int length;
};

struct CHttpRequestDesc {
  CHttpHeader headers;
  std::vector<CHttpOption> options;
  IHttpContent *body = nullptr;
  int method = 1;
  int secure = 0;
  wchar_t *host = nullptr;
  wchar_t *object = nullptr;
  HttpStatusCallback callback = nullptr;
  int user_data = 0;
  wchar_t file_path[260] = {};
  int spare = 0;
  unsigned time_out = 0;
  IHttpResponseReceiver *receiver = nullptr;
  unsigned port = 0;
  ~CHttpRequestDesc();
};

class CHttpClient {
 public:
  CHttpClient() = default;
  // 1 when the exchange completed, 0 otherwise.
  int SendRequest(CHttpRequestDesc *desc);
  // Returns when the running exchange has ended, or at once when none runs. Called on the
  // exchange's own thread (from its status callback) it only marks the stop, which the
  // exchange meets once the callback returns.
  void StopRequest();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  std::thread::id owner_;  // the thread running the exchange
  void *multi_ = nullptr;
  std::atomic<bool> stop_{false};
};

// The URL of a request: scheme, host, port and object path; characters that may not stand in a
// URL are escaped, escapes already present are kept as they are.
std::string FtBuildUrl(const CHttpRequestDesc &desc);

// Certificate authorities to trust instead of the system's (the tests' own); empty for the
// system's.
void FtSetTrustedCaFile(const std::string &path);

#endif  // FETCHORA_FT_CLIENT_H
