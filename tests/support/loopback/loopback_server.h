// A loopback HTTP or HTTPS server on 127.0.0.1 for tests: it takes one connection at a time,
// records each request and sends the answer its script gives. Every wait is bounded in time.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

struct Request {
  std::string method, target, head, body;  // head: request line and header lines
  // The value of the first header with this name (any case), or "" without one.
  std::string Header(const std::string &name) const;
};

struct Answer {
  std::string head;           // bytes sent first: status line, headers, blank line
  std::string body;           // bytes sent after the head
  int64_t fill = 0;           // then this many more body bytes of a fixed pattern
  size_t split = 0;           // nonzero: send in pieces of this size...
  int split_delay_ms = 0;     // ...this far apart
  int stall_ms = 0;           // wait this long after the head (ended early by Stop)
  int64_t close_after = -1;   // close once this many bytes in all were sent
  bool reset = false;         // reset the connection instead of answering

  // "HTTP/1.1 <code> X" with the headers given and a Content-Length for the body.
  static Answer Make(int code, const std::string &body, const std::string &extra_headers = "");
};

// The byte at offset i of the fill pattern.
inline unsigned char FillByte(int64_t i) { return static_cast<unsigned char>((i * 7 + 3) % 251); }

class Server {
 public:
  // With a context the server speaks TLS (it takes the context over).
  explicit Server(SSL_CTX *tls = nullptr);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  int port() const { return port_; }
  bool ok() const { return listen_fd_ >= 0; }
  void SetScript(std::function<Answer(const Request &)> script);
  void SetAnswer(const Answer &answer);
  std::vector<Request> Requests();
  size_t RequestCount();
  // Connections accepted, whether or not a request came (a refused handshake counts).
  size_t ConnectionCount() const { return connections_.load(); }
  void Stop();

 private:
  void Run();
  void Serve(int fd);

  SSL_CTX *tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::mutex stall_mutex_;
  std::condition_variable wake_;
  std::function<Answer(const Request &)> script_;
  std::vector<Request> requests_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int UnusedPort();

}  // namespace loopback
