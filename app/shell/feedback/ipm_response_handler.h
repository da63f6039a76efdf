// IPMMResponseHandler: reads the reply of an IPMMobile call as it arrives. It skips the SOAP
// text up to the marker "Result>", parses the JSON document after it with a stack of small
// parse tasks, checks the document's MD5 "sign" against the secret, enforces the time-out and
// reports once to the response receiver. Main thread only.
//
// Codes: 200 the signature matched; 197 the time-out expired; 198 the connection failed;
// 201 the JSON is malformed (also a number beyond 32 bits, nesting deeper than 64, a reply over
// 1 MiB, a "%" escape that is not hexadecimal, text that is not UTF-8, a document that never
// ended); 206 "sign" missing, malformed or not matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipm_value.h"
#include "url_connection.h"

namespace lumetta::platform {
class RunLoopTimer;
}

inline constexpr int kIpmSuccess = 200, kIpmTimedOut = 197, kIpmConnectionFailed = 198, kIpmMalformed = 201,
                     kIpmBadSign = 206;
inline constexpr int kIpmMaxNesting = 64;
inline constexpr size_t kIpmMaxReply = size_t(1) << 20;

class IPMMResponse {
 public:
  virtual ~IPMMResponse() = default;
  // The result map (null without one) and the code.
  virtual void response(const IpmValue *result, int err) = 0;
};

class IPMMResponseHandler;

class ParseTask {
 public:
  ParseTask(int type, IPMMResponseHandler *handler) : parseType_(type), handler_(handler) {}
  virtual ~ParseTask() = default;
  int parseType() const { return parseType_; }
  IPMMResponseHandler *handler() const { return handler_; }
  // Consumes bytes from `offset`; the new offset, the data's length when all were consumed, or
  // -1 when there is nothing more to read.
  virtual int64_t parseData(const uint8_t *data, size_t length, int64_t offset) = 0;
  void releaseAndAssignSubTask(std::shared_ptr<ParseTask> task) { subTask_ = std::move(task); }
  virtual IpmValue retainValue() const { return IpmValue(); }

 protected:
  int parseType_;
  unsigned stage_ = 0;
  IPMMResponseHandler *handler_;
  std::shared_ptr<ParseTask> subTask_;
};

class IPMMResponseHandler : public lumetta::platform::UrlConnectionDelegate,
                            public std::enable_shared_from_this<IPMMResponseHandler> {
 public:
  // A handler whose time-out timer runs from now; it keeps itself alive until it ends.
  static std::shared_ptr<IPMMResponseHandler> handlerWithIPMMResponse(std::shared_ptr<IPMMResponse> response,
                                                                      std::string app_secret, double timeout);
  ~IPMMResponseHandler() override;

  void setConnection(std::shared_ptr<lumetta::platform::UrlConnection> connection);

  // The connection's delegate.
  void DidReceiveResponse(long status) override { httpStatus_ = status; }
  void DidReceiveData(const uint8_t *bytes, size_t length) override;
  void DidFail(const std::string &error) override;
  void DidFinishLoading() override;
  // The time-out timer's action.
  void timefireMethod();

  // For the parse tasks.
  void appendToSign(uint8_t byte);
  void markFallback() { fallbackPoint_ = dsPos_; }
  void fallback() { dsPos_ = fallbackPoint_; }
  void acceptDigest(const IpmValue &value);
  void pushandSetCurrentTask(std::shared_ptr<ParseTask> task);
  void popTask();
  void setRootDict(ParseTask *task) { pRootDict_ = task; }
  ParseTask *rootDict() const { return pRootDict_; }
  void setResultDict(IpmValue result) { pResultDict_ = std::move(result); }
  void setErrCode(int code) { errCode_ = code; }
  int errCode() const { return errCode_; }

  // The offset just after the marker, or -1; the match carries over between blocks.
  int64_t searchForResult(const uint8_t *data, size_t length);
  // Ends the call once: bit 1 cancels the connection, bit 2 invalidates the timer.
  void destroy(int flags);
  bool finished() const { return bFinished_; }

 private:
  IPMMResponseHandler(std::shared_ptr<IPMMResponse> response, std::string app_secret);
  void Report(const IpmValue *result, int code);

  std::shared_ptr<IPMMResponse> delegateResp_;
  std::string pAppSecret_;
  std::string dataForSign_;
  size_t dsPos_ = 0;
  size_t fallbackPoint_ = 0;
  size_t piResult_ = 0;
  int stage_ = 0;
  std::vector<std::shared_ptr<ParseTask>> parseStack_;
  size_t sp_ = 0;
  int errCode_ = kIpmSuccess;
  long httpStatus_ = 0;  // the answer's HTTP status; only 200 carries a reply
  std::shared_ptr<ParseTask> currentTask_;
  ParseTask *pRootDict_ = nullptr;
  std::optional<IpmValue> pResultDict_;
  std::unique_ptr<lumetta::platform::RunLoopTimer> pTimeoutTimer_;
  std::shared_ptr<lumetta::platform::UrlConnection> pConnection_;
  bool bFinished_ = false;
  uint8_t digest_[16] = {};
  size_t received_ = 0;
  std::shared_ptr<IPMMResponseHandler> self_;  // until the call ends
};
