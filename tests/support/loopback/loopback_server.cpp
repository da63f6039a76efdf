/*
 * Runs a small HTTP or HTTPS server on the loopback interface, whose answers a test scripts,
 * including slow, cut-off and reset ones. One background thread accepts connections and serves
 * them one after another: it reads a single request, records it, asks the script for an answer,
 * sends that and closes. The script and the recorded requests are shared with the test's threads
 * under `mutex_`. `stop_` ends the thread, and `wake_` cuts a stall short so that stopping need
 * not wait for it.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace loopback {
namespace {

constexpr int kIoTimeoutMs = 5000;
constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kMaxBody = 64 << 20;

int ListenLoopback(int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so bind picks a free one and getsockname reads back which.
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A connection, plain or TLS, with bounded reads and writes.
struct Conn {
  int fd;
  SSL *ssl = nullptr;
  int Read(char *buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(recv(fd, buf, n, 0)); }
  bool Write(const char *p, size_t n) {
    while (n > 0) {
      // SSL_write takes an int length, so a TLS write is cut to 1 MiB; the loop also carries on
      // after a partial write.
      const int w = ssl ? SSL_write(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 20)))
                        : static_cast<int>(send(fd, p, n, MSG_NOSIGNAL));
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
};

// Reads up to the blank line, then as much body as Content-Length asks for. Returns false on a
// closed connection, a timeout, a malformed request line or a size over the limits.
bool ReadRequest(Conn *c, Request *req) {
  std::string data;
  char buf[16384];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return false;
    const int n = c->Read(buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  // Keeps the last header's line break, so that Header() finds an end for every line.
  req->head = data.substr(0, end + 2);
  const size_t sp1 = req->head.find(' '), sp2 = req->head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req->method = req->head.substr(0, sp1);
  req->target = req->head.substr(sp1 + 1, sp2 - sp1 - 1);
  // A missing header gives an empty string, which parses as 0: no body is waited for.
  const size_t want = static_cast<size_t>(strtoull(req->Header("Content-Length").c_str(), nullptr, 10));
  if (want > kMaxBody) return false;
  req->body = data.substr(end + 4);
  while (req->body.size() < want) {
    const int n = c->Read(buf, static_cast<int>(std::min(sizeof buf, want - req->body.size())));
    if (n <= 0) return false;
    req->body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string Request::Header(const std::string &name) const {
  // Starting at the first line break skips the request line.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    // Comparing the colon's position first rules out names that merely begin alike; case is
    // ignored and the first match wins.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    at = next;
  }
  return "";
}

// Every line in `extra_headers` must end in \r\n itself, since Content-Length follows directly.
Answer Answer::Make(int code, const std::string &body, const std::string &extra_headers) {
  Answer a;
  a.head = "HTTP/1.1 " + std::to_string(code) + " X\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  a.body = body;
  return a;
}

Server::Server(SSL_CTX *tls) : tls_(tls) {
  // TLS writes to a client that hung up would raise SIGPIPE and end the test program.
  signal(SIGPIPE, SIG_IGN);
  script_ = [](const Request &) { return Answer::Make(200, "ok"); };
  listen_fd_ = ListenLoopback(&port_);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Run(); });
}

Server::~Server() {
  // The thread uses the listening socket and the TLS context, so it is joined before either is
  // released. The server owns `tls` and frees it here.
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  SSL_CTX_free(tls_);
}

void Server::Stop() {
  {
    // Setting the flag under the stall's mutex keeps the wake-up from falling between the waiter's
    // check and its sleep.
    std::lock_guard<std::mutex> lock(stall_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Server::SetScript(std::function<Answer(const Request &)> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void Server::SetAnswer(const Answer &answer) {
  SetScript([answer](const Request &) { return answer; });
}

std::vector<Request> Server::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t Server::RequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void Server::Run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice `stop_` when no client comes.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // A silent client would otherwise block the only thread; each read or write gives up after 5
    // seconds.
    timeval tv{kIoTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Serve(fd);
    close(fd);
  }
}

void Server::Serve(int fd) {
  Conn c{fd};
  if (tls_) {
    c.ssl = SSL_new(tls_);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      SSL_free(c.ssl);
      return;
    }
  }
  Request req;
  const bool got = ReadRequest(&c, &req);
  Answer answer;
  {
    // The request is recorded before its answer goes out, so a client holding the answer finds it
    // in Requests(). The script runs under `mutex_` and must not call SetScript(), Requests() or
    // RequestCount() on this server.
    std::lock_guard<std::mutex> lock(mutex_);
    if (got) requests_.push_back(req);
    if (got) answer = script_(req);
  }
  if (got && answer.reset) {
    // Lingering for zero seconds makes close() send a reset instead of an orderly end.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  } else if (got) {
    // One budget spans head, body and fill: with a 60-byte head, `close_after` 70 lets 10 more
    // bytes out.
    int64_t budget = answer.close_after < 0 ? INT64_MAX : answer.close_after;
    auto send = [&](const std::string &bytes) {
      size_t at = 0;
      while (at < bytes.size() && budget > 0 && !stop_) {
        size_t n = answer.split ? std::min(answer.split, bytes.size() - at) : bytes.size() - at;
        n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), budget));
        if (!c.Write(bytes.data() + at, n)) return false;
        at += n;
        budget -= static_cast<int64_t>(n);
        if (answer.split_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(answer.split_delay_ms));
      }
      // False once the budget or a stop cuts the bytes short, which skips the parts after it.
      return at == bytes.size();
    };
    bool ok = send(answer.head);
    if (ok && answer.stall_ms > 0) {
      std::unique_lock<std::mutex> lock(stall_mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(answer.stall_ms), [this] { return stop_.load(); });
    }
    ok = ok && send(answer.body);
    // The pattern repeats every 251 bytes: one table serves every offset.
    static const std::string table = [] {
      // A piece starts at offset 250 at most and is up to 65,536 bytes long, so it stays inside
      // the table. The second piece starts at 65,536 % 251 = 25.
      std::string t((1 << 16) + 251, '\0');
      for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(FillByte(static_cast<int64_t>(i)));
      return t;
    }();
    for (int64_t at = 0; ok && at < answer.fill;) {
      const int64_t n = std::min<int64_t>(answer.fill - at, 1 << 16);
      ok = send(table.substr(static_cast<size_t>(at % 251), static_cast<size_t>(n)));
      at += n;
    }
  }
  if (c.ssl) {
    // A reset connection gets no TLS closing message. SSL_free leaves the descriptor open for
    // Run() to close.
    if (!answer.reset) SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
}

// Nothing holds the port after the close, so another program may take it; 0 means none was found.
int UnusedPort() {
  int port = 0;
  const int fd = ListenLoopback(&port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

}  // namespace loopback
