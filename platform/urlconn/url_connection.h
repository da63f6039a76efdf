// URL connections on the main loop: one HTTP exchange over libcurl's multi interface, driven
// by the GLib default context through libcurl's socket and timer callbacks, with the answer
// handed to a delegate as it arrives. Certificates are always checked (peer and host name);
// every connection has a time-out. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumetta::platform {

class UrlConnectionDelegate {
 public:
  virtual ~UrlConnectionDelegate() = default;
  // The answer's status line arrived (HTTP status).
  virtual void DidReceiveResponse(long /*status*/) {}
  // Right after the status: the announced body length, -1 when none was announced.
  virtual void DidReceiveExpectedLength(int64_t /*bytes*/) {}
  virtual void DidReceiveData(const uint8_t *bytes, size_t length) = 0;
  // The exchange failed: no connection, a refused certificate, a time-out, a broken answer.
  virtual void DidFail(const std::string &error) = 0;
  virtual void DidFinishLoading() = 0;
};

struct UrlRequest {
  std::string url;
  std::string method = "POST";
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;
  // Allowed schemes, as libcurl spells them.
  std::string protocols = "https";
  double timeout_seconds = 60;  // the whole exchange
  // 0: as long as the whole exchange may take.
  double connect_timeout_seconds = 0;
  // Nonzero: the exchange fails when no byte arrived for this long.
  double stall_seconds = 0;
  // Redirects followed (to the allowed schemes only); 0 hands a redirect to the delegate.
  int max_redirects = 0;
};

// The authority file that connections trust in place of the system's store; "" restores the
// system's store.
void SetUrlTrustedCaFile(const std::string &path);

class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
 public:
  // A connection that is not started; it holds the delegate until it ends or is cancelled.
  static std::shared_ptr<UrlConnection> Make(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);
  ~UrlConnection();
  UrlConnection(const UrlConnection &) = delete;
  UrlConnection &operator=(const UrlConnection &) = delete;

  // Starts the exchange; a connection that cannot start reports DidFail on a later pass of the
  // loop. The running connection keeps itself alive until it ends.
  void Start();
  // Stops for good: the delegate hears nothing more and is released. Safe inside a callback.
  void Cancel();
  bool finished() const { return finished_; }

 private:
  friend struct UrlConnectionAccess;
  UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);
  void End();

  UrlRequest request_;
  std::shared_ptr<UrlConnectionDelegate> delegate_;
  void *easy_ = nullptr;     // CURL *
  void *headers_ = nullptr;  // curl_slist *
  std::shared_ptr<UrlConnection> self_;  // while running
  bool started_ = false, finished_ = false, status_told_ = false;
};

// Connections still running (for tests).
size_t RunningUrlConnections();

}  // namespace lumetta::platform
