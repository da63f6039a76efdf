/*
 * Runs URL transfers on the GLib main loop through one shared libcurl multi handle. Start sets up
 * an easy handle and adds it; libcurl then asks for timers and socket watches, which become GLib
 * sources whose callbacks go through Act back into libcurl. Body data reaches the delegate from
 * inside that call, and finished transfers are collected by ReadDone right after it. A started
 * connection holds a reference to itself until End, so the caller may drop its own. The shared
 * state has no lock, so everything must run on the thread of the default main context.
 */
#include "url_connection.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace lumetta::platform {

// Lets the free functions below reach the connection's private state; the references let them
// change it in place.
struct UrlConnectionAccess {
  static UrlRequest &request(UrlConnection *c) { return c->request_; }
  static std::shared_ptr<UrlConnectionDelegate> &delegate(UrlConnection *c) { return c->delegate_; }
  static bool &finished(UrlConnection *c) { return c->finished_; }
  static bool &status_told(UrlConnection *c) { return c->status_told_; }
  static void *easy(UrlConnection *c) { return c->easy_; }
  static void End(UrlConnection *c) { c->End(); }
};

namespace {

using Access = UrlConnectionAccess;

// State shared by all transfers. A timer of 0 means none is pending, and watches maps each socket
// to its GLib source id. The raw pointers in running stay valid because a connection keeps itself
// alive until End erases its entry.
struct Multi {
  CURLM *multi = nullptr;
  guint timer = 0;
  std::map<curl_socket_t, guint> watches;
  std::map<CURL *, UrlConnection *> running;
  int in_curl = 0;  // inside curl_multi_socket_action
};

std::string g_ca_file;

void ReadDone();

gboolean OnTimeout(gpointer);

// libcurl wants a single timer, so a new request replaces the old one, and a negative timeout only
// removes it. A timeout of 0 still goes through the main loop, so libcurl is not re-entered from
// its own callback.
int OnTimer(CURLM *, long timeout_ms, void *user) {
  Multi *m = static_cast<Multi *>(user);
  if (m->timer) g_source_remove(m->timer);
  m->timer = 0;
  if (timeout_ms >= 0) m->timer = g_timeout_add(static_cast<guint>(timeout_ms), OnTimeout, m);
  return 0;
}

Multi &TheMulti();

void Act(curl_socket_t socket, int flags) {
  Multi &m = TheMulti();
  int running = 0;
  // Tells Cancel, when called from a delegate during this call, that the handle must not be
  // removed yet.
  ++m.in_curl;
  curl_multi_socket_action(m.multi, socket, flags, &running);
  --m.in_curl;
  ReadDone();
}

gboolean OnTimeout(gpointer user) {
  // Cleared before Act: this source is already firing and ends by its return value, and OnTimer
  // may store a new id during the call that must not be overwritten.
  static_cast<Multi *>(user)->timer = 0;
  Act(CURL_SOCKET_TIMEOUT, 0);
  return G_SOURCE_REMOVE;
}

gboolean OnSocket(gint fd, GIOCondition condition, gpointer) {
  int flags = 0;
  // A hang-up counts as readable, so libcurl reads and finds the end of the stream itself.
  if (condition & (G_IO_IN | G_IO_HUP)) flags |= CURL_CSELECT_IN;
  if (condition & G_IO_OUT) flags |= CURL_CSELECT_OUT;
  if (condition & G_IO_ERR) flags |= CURL_CSELECT_ERR;
  Act(fd, flags);
  // The watch ends only when OnSocketChange removes it, which may already have happened during
  // Act.
  return G_SOURCE_CONTINUE;
}

int OnSocketChange(CURL *, curl_socket_t socket, int what, void *user, void *) {
  Multi *m = static_cast<Multi *>(user);
  auto it = m->watches.find(socket);
  // A GLib watch is replaced rather than altered, so the old one goes whether the socket is being
  // dropped or needs new conditions.
  if (it != m->watches.end()) {
    g_source_remove(it->second);
    m->watches.erase(it);
  }
  if (what == CURL_POLL_REMOVE) return 0;
  int condition = G_IO_ERR | G_IO_HUP;
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  m->watches[socket] = g_unix_fd_add(socket, static_cast<GIOCondition>(condition), OnSocket, nullptr);
  return 0;
}

Multi &TheMulti() {
  static Multi m = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Multi made;
    made.multi = curl_multi_init();
    return made;
  }();
  static bool set_up = false;
  if (!set_up) {
    set_up = true;
    curl_multi_setopt(m.multi, CURLMOPT_SOCKETFUNCTION, OnSocketChange);
    // Callbacks get the address of the static object itself, so this is done after m is built and
    // not on the local inside the lambda.
    curl_multi_setopt(m.multi, CURLMOPT_SOCKETDATA, &m);
    curl_multi_setopt(m.multi, CURLMOPT_TIMERFUNCTION, OnTimer);
    curl_multi_setopt(m.multi, CURLMOPT_TIMERDATA, &m);
  }
  return m;
}

// Reports status and length once per connection: before the first body bytes, or from ReadDone
// when a successful transfer had no body. The local pointer keeps the delegate alive if it cancels
// during the call.
void TellStatus(UrlConnection *c) {
  if (Access::status_told(c)) return;
  Access::status_told(c) = true;
  long status = 0;
  curl_easy_getinfo(static_cast<CURL *>(Access::easy(c)), CURLINFO_RESPONSE_CODE, &status);
  std::shared_ptr<UrlConnectionDelegate> delegate = Access::delegate(c);
  if (!delegate) return;
  delegate->DidReceiveResponse(status);
  // The delegate may have cancelled in the call above; then the length is not reported.
  if (!Access::delegate(c)) return;
  // -1 stands for an unknown length, which is also what libcurl gives when the server sent none.
  curl_off_t length = -1;
  if (curl_easy_getinfo(static_cast<CURL *>(Access::easy(c)), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  delegate->DidReceiveExpectedLength(static_cast<int64_t>(length));
}

size_t OnData(char *bytes, size_t size, size_t n, void *user) {
  auto *c = static_cast<UrlConnection *>(user);
  std::shared_ptr<UrlConnectionDelegate> delegate = Access::delegate(c);
  if (!delegate) return 0;  // cancelled: abort the transfer
  TellStatus(c);
  if (!Access::delegate(c)) return 0;
  delegate->DidReceiveData(reinterpret_cast<const uint8_t *>(bytes), size * n);
  // Any count other than the one received makes libcurl abort the transfer, which is how a cancel
  // during the callback takes effect.
  return Access::delegate(c) ? size * n : 0;
}

void ReadDone() {
  Multi &m = TheMulti();
  int left = 0;
  while (CURLMsg *msg = curl_multi_info_read(m.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = m.running.find(msg->easy_handle);
    if (it == m.running.end()) continue;
    UrlConnection *c = it->second;
    const CURLcode result = msg->data.result;
    // End drops the connection's own reference, perhaps the last one, and its delegate; both are
    // held here so that the final notice can still be given.
    std::shared_ptr<UrlConnection> keep = c->shared_from_this();
    std::shared_ptr<UrlConnectionDelegate> delegate = Access::delegate(c);
    if (delegate && result == CURLE_OK) TellStatus(c);
    Access::End(c);  // msg is not used past here
    if (!delegate) continue;
    if (result == CURLE_OK)
      delegate->DidFinishLoading();
    else
      delegate->DidFail(curl_easy_strerror(result));
  }
}

}  // namespace

// Read by Start, so a change affects only connections started afterwards.
void SetUrlTrustedCaFile(const std::string &path) { g_ca_file = path; }

// Counts transfers added to libcurl and not yet ended; a start that failed is not among them.
size_t RunningUrlConnections() { return TheMulti().running.size(); }

// The object has to be owned by a shared_ptr, because Start calls shared_from_this.
std::shared_ptr<UrlConnection> UrlConnection::Make(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate) {
  return std::shared_ptr<UrlConnection>(new UrlConnection(std::move(request), std::move(delegate)));
}

UrlConnection::UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

// A started connection is kept alive until End has taken the handle out of the multi, so cleanup
// here meets a detached handle. libcurl does not copy the header list, so it is freed after the
// handle.
UrlConnection::~UrlConnection() {
  if (easy_) curl_easy_cleanup(static_cast<CURL *>(easy_));
  if (headers_) curl_slist_free_all(static_cast<curl_slist *>(headers_));
}

void UrlConnection::Start() {
  if (started_) return;
  started_ = true;
  Multi &m = TheMulti();
  CURL *easy = curl_easy_init();
  easy_ = easy;
  bool ok = easy != nullptr;
  if (ok) {
    // An empty Expect header stops libcurl from adding its own, which could hold back a larger
    // POST body while waiting for a 100 reply.
    curl_slist *list = curl_slist_append(nullptr, "Expect:");
    for (const std::string &line : request_.headers) list = curl_slist_append(list, line.c_str());
    headers_ = list;
    // A value of 2 gives 2000 ms; zero or less falls back to 60 seconds.
    const long timeout_ms = static_cast<long>(request_.timeout_seconds > 0 ? request_.timeout_seconds * 1000 : 60000);
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request_.protocols.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!g_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, g_ca_file.c_str());
    // The connect limit counts only when shorter than the whole limit: 10 s against a total of 5 s
    // gives 5000 ms.
    const long connect_ms = request_.connect_timeout_seconds > 0 && request_.connect_timeout_seconds * 1000 < timeout_ms
                                ? static_cast<long>(request_.connect_timeout_seconds * 1000)
                                : timeout_ms;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (request_.stall_seconds > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Aborts when less than one byte per second arrives for this long. The floor of 1 matters
      // because 0 would switch the check off.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request_.stall_seconds)));
    }
    // Without redirects allowed, a 3xx reply is delivered as the result itself.
    if (request_.max_redirects > 0) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request_.max_redirects));
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request_.protocols.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (request_.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl keeps only the pointer, so the body must stay unchanged until the transfer ends;
      // the explicit size lets it contain zero bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    ok = curl_multi_add_handle(m.multi, easy) == CURLM_OK;
  }
  // Set on the failure path too, so the connection lives until the idle callback has run.
  self_ = shared_from_this();
  if (ok) {
    m.running[easy] = this;
    return;
  }
  // Told on a later pass, as a start that failed later would be.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer user) -> gboolean {
        UrlConnection *c = static_cast<std::shared_ptr<UrlConnection> *>(user)->get();
        // Read when the callback runs, so a Cancel made in the meantime leaves nobody to tell. The
        // callback's own shared_ptr keeps c valid after End.
        std::shared_ptr<UrlConnectionDelegate> delegate = c->delegate_;
        c->End();
        if (delegate) delegate->DidFail("the request could not be made");
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<UrlConnection>(self_),
      [](gpointer user) { delete static_cast<std::shared_ptr<UrlConnection> *>(user); });
}

void UrlConnection::Cancel() {
  delegate_.reset();
  if (!started_ || finished_) return;
  if (TheMulti().in_curl == 0) {
    // End resets self_, which may be the last reference, so this copy keeps the object alive until
    // End returns.
    std::shared_ptr<UrlConnection> keep = self_;
    End();
  }
  // Inside libcurl the transfer aborts at its next data and ends through ReadDone.
}

// Runs its work once, so ReadDone, Cancel and the idle callback can each call it. Callers hold a
// reference of their own, since resetting self_ could otherwise destroy the object inside this
// method.
void UrlConnection::End() {
  if (finished_) return;
  finished_ = true;
  delegate_.reset();
  Multi &m = TheMulti();
  // erase returns 1 only for a handle that was added, so one that failed in Start is not removed
  // from the multi.
  if (easy_ && m.running.erase(static_cast<CURL *>(easy_))) curl_multi_remove_handle(m.multi, static_cast<CURL *>(easy_));
  self_.reset();
}

}  // namespace lumetta::platform
