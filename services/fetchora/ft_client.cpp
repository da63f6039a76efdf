/*
 * Runs one HTTP exchange at a time over libcurl and passes the answer to a receiver that keeps it
 * in memory, in a file, as a size or as one piece of a file. SendRequest builds the URL, sets up
 * the transfer and drives a loop; libcurl calls OnRead, OnHeader and OnData from it, and these
 * share an Exchange that records progress and outcome. A receiver gets the status code, then the
 * headers, then PrepareReceiveData before the first body block, and finally FinishReceiveData or
 * AbandonReceiveData. Another thread can end the loop through StopRequest, which waits until the
 * exchange is over.
 */
#include "ft_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "safefile.h"
#include "tv_text.h"

namespace {

// Guards g_ca_file, which may be replaced while another thread is setting up a transfer.
std::mutex g_ca_mutex;
std::string g_ca_file;

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The result is copied into a string because the converted text belongs to the local converter. A
// failed conversion gives an empty string.
std::string Narrow(const wchar_t *text) {
  CW2A conv;
  const char *s = conv.W2A(text);
  return s ? s : "";
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One exchange: the description, what the answer has shown so far and how it ended.
struct Exchange {
  // The description and the receiver are borrowed; Exchange releases neither.
  CHttpRequestDesc *desc = nullptr;
  IHttpResponseReceiver *receiver = nullptr;
  CURL *easy = nullptr;
  CHttpHeader head;        // header fields of the answer being read
  int head_count = 0;
  int code = 200;          // HTTP status; 200 until the answer's head arrives
  int bad_code = 0;        // a status other than 200 and 206
  bool end = false;        // the exchange ended on the answer's side
  bool head_done = false;  // the final answer's head arrived whole
  bool complete = false;   // received completely and accepted
  bool body_closed = false;
  int64_t received = 0, announced = 0, sent = 0, total = 0;
  int share = 80;

  // Without a callback the answer is 1, meaning go on.
  int Status(int status, int value) const {
    return desc->callback ? desc->callback(desc->user_data, status, value) : 1;
  }
  // Sets end as well, so the loop reports kStatusEnd with value 0 and not a failed status.
  void Abort() {
    complete = false;
    end = true;
  }
};

// Called at the blank line that closes a head. False makes OnHeader return 0 in place of the
// line's length, which libcurl takes as an error and stops the transfer.
bool HeadEnds(Exchange *ex) {
  const int code = ex->code;
  // An interim answer such as 100 is followed by another head, so the receiver is told nothing
  // yet.
  if (code >= 100 && code < 200) return true;
  const wchar_t *location = ex->head.QueryHeader(L"Location");
  if (code >= 300 && code < 400 && location && *location) {
    char *from = nullptr;
    curl_easy_getinfo(ex->easy, CURLINFO_EFFECTIVE_URL, &from);
    // Followed, but never from https down to http.
    const bool absolute = wcsstr(location, L"://") != nullptr;
    if (from && strncasecmp(from, "https:", 6) == 0 && absolute &&
        wcsncasecmp(location, L"https:", 6) != 0) {
      ex->Abort();
      return false;
    }
    return true;
  }
  ex->head_done = true;
  // The status must come before the headers and the body, because the piece receiver checks it in
  // PrepareReceiveData.
  ex->receiver->SetStatusCode(code);
  int headers_only = 0;
  ex->receiver->GetReceiveOption(&ex->share, nullptr, &headers_only);
  ex->receiver->ReceiveHeader(ex->head, ex->head_count);
  ex->received = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(ex->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl reports -1 for an unknown length. It becomes 0, which turns off both the percentage
  // and the length check.
  ex->announced = length > 0 ? length : 0;
  if (headers_only) {
    const wchar_t *path = ex->desc->file_path;
    // The receiver gets a null pointer with the announced length, so it may use only the number.
    // The status is not judged here: a 404 completes too. Returning false then ends the transfer
    // before any body is read.
    ex->complete = ex->receiver->PrepareReceiveData(path) &&
                   ex->receiver->ReceiveData(nullptr, ex->announced) &&
                   ex->receiver->FinishReceiveData(path);
    ex->end = true;
    return false;
  }
  // A part of the file is no answer to a request that asked for the whole of it.
  const bool part_unasked = code == 206 && !ex->desc->headers.QueryHeader(L"Range");
  // A redirect status without a Location also ends here. Only the code is stored; the loop in
  // SendRequest reports it, and the body never reaches the receiver.
  if ((code != 200 && code != 206) || part_unasked) {
    ex->bad_code = code;
    return false;
  }
  return true;
}

size_t OnHeader(char *data, size_t size, size_t n, void *user) {
  auto *ex = static_cast<Exchange *>(user);
  const size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts a new head, so fields of a redirect or interim answer do not mix with
  // the final ones. "HTTP/1.1 206 Partial Content" gives code 206, read after the first space.
  if (line.compare(0, 5, "HTTP/") == 0) {
    ex->head = CHttpHeader();
    ex->head_count = 0;
    const size_t sp = line.find(' ');
    ex->code = sp == std::string::npos ? 0 : atoi(line.c_str() + sp + 1);
    return len;
  }
  if (line.empty()) return HeadEnds(ex) ? len : 0;
  const size_t colon = line.find(':');
  // A line without a colon or without a name is skipped, and the full length is returned so that
  // the transfer goes on.
  if (colon == std::string::npos || colon == 0) return len;
  size_t start = colon + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  CW2A name, value;
  const wchar_t *w_name = name.A2W(line.substr(0, colon).c_str());
  const wchar_t *w_value = value.A2W(line.substr(start).c_str());
  if (w_name && ex->head.AddHeader(w_name, w_value ? w_value : L"")) ++ex->head_count;
  return len;
}

size_t OnData(char *data, size_t size, size_t n, void *user) {
  auto *ex = static_cast<Exchange *>(user);
  const size_t len = size * n;
  if (!len) return 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data);
  const wchar_t *path = ex->desc->file_path;
  // received is still 0 only for the first block, so the receiver is prepared once per answer.
  // With a share of 80 the status value is 87, just above the 85 at which the upload ends.
  if (ex->received == 0 &&
      (!ex->Status(kStatusSend, ex->share + 7) || !ex->receiver->PrepareReceiveData(path))) {
    ex->Abort();
    return 0;
  }
  if (!ex->receiver->ReceiveData(bytes, static_cast<int64_t>(len))) {
    ex->Abort();
    return 0;
  }
  ex->received += static_cast<int64_t>(len);
  // 500 of 2000 bytes gives 25. With no announced length the value stays 0.
  const int percent = ex->announced > 0 ? static_cast<int>(ex->received * 100 / ex->announced) : 0;
  if (!ex->Status(kStatusReceive, percent)) {
    ex->Abort();
    return 0;
  }
  return len;
}

size_t OnRead(char *buffer, size_t size, size_t n, void *user) {
  auto *ex = static_cast<Exchange *>(user);
  // Once the body has failed or been stopped, every further read aborts as well.
  if (ex->body_closed) return CURL_READFUNC_ABORT;
  // Returning 0 tells libcurl the body is finished. It also keeps a total of 0 away from the
  // division below.
  if (ex->sent >= ex->total) return 0;
  int64_t count = 0;
  // A read that yields nothing before the total is reached is a failure, since the length has
  // already been promised to the server.
  if (!ex->desc->body->Read(reinterpret_cast<unsigned char *>(buffer),
                            static_cast<int64_t>(size * n), &count) ||
      count <= 0) {
    ex->body_closed = true;
    return CURL_READFUNC_ABORT;
  }
  ex->sent += count;
  // With a share of 80, 500 of 1000 bytes gives 80 * 500 / 1000 + 5 = 45, and the last block gives
  // 85.
  const int value = static_cast<int>(static_cast<double>(ex->share) * static_cast<double>(ex->sent) /
                                         static_cast<double>(ex->total) +
                                     5);
  if (!ex->Status(kStatusSend, value)) {
    ex->body_closed = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(count);
}

// The caller owns the list and must keep it until the transfer is over, because libcurl does not
// copy it.
curl_slist *HeaderList(const CHttpRequestDesc &desc) {
  // An empty Expect field stops libcurl from adding its own "Expect: 100-continue" and waiting for
  // the server's consent before a larger body.
  curl_slist *list = curl_slist_append(nullptr, "Expect:");
  for (const HeadPair &p : desc.headers.ReadDictionary()) {
    const std::string name = Narrow(p.name), value = Narrow(p.value);
    if (name.empty()) continue;
    // libcurl reads "Name:" with nothing after it as an order to drop the header; "Name;" sends it
    // with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  return list;
}

void SetUp(CURL *easy, Exchange *ex, const std::string &url, unsigned time_out) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request may be redirected only to https, whatever form the Location takes.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, ex->desc->secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard<std::mutex> lock(g_ca_mutex);
    // libcurl copies the string, so the lock is needed only for this call.
    if (!g_ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, g_ca_file.c_str());
  }
  // Time-outs: to connect, and for a transfer that stands still.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(time_out));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The limit counts whole seconds and 0 would switch it off, hence the minimum of 1: 500 ms
  // becomes 1 second, 60000 ms becomes 60.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1u, time_out / 1000)));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, ex);
  const int method = ex->desc->method;
  if (method == 1 && !ex->desc->body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(easy, CURLOPT_READDATA, ex);
  if (method == 1 || method == 2) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex->total));
    // A GET with a body is set up as a POST so that libcurl sends the body, and only the verb is
    // replaced.
    if (method == 1) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex->total));
  }
}

}  // namespace

// Applies to exchanges set up afterwards; one already set up keeps its authorities.
void FtSetTrustedCaFile(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  g_ca_file = path;
}

std::string FtBuildUrl(const CHttpRequestDesc &desc) {
  std::string host = Narrow(desc.host);
  const unsigned port = desc.port ? desc.port : (desc.secure ? 443u : 0u);
  if (port) host += ":" + std::to_string(port);
  // A scheme the host carries stands; a secure request never goes out over plain HTTP.
  const bool has_https = strncasecmp(host.c_str(), "https://", 8) == 0;
  const bool has_http = strncasecmp(host.c_str(), "http://", 7) == 0;
  // The empty result makes SendRequest fail before any connection is opened.
  if (has_http && desc.secure) return {};
  std::string text;
  if (!has_https && !has_http) text = desc.secure ? "https://" : "http://";
  text += host + Narrow(desc.object);
  static const char kHex[] = "0123456789ABCDEF";
  std::string url;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // "%41" stays as it is, while the percent sign in "100%" has no two hex digits after it and
    // becomes "%25".
    const bool escape_kept = c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) &&
                             IsHex(text[i + 2]);
    if (c <= 0x20 || c >= 0x7f || strchr("\"<>\\^`{|}", c) || (c == '%' && !escape_kept)) {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

// Both texts must come from malloc or a relative of it. The body and the receiver are not released
// here.
CHttpRequestDesc::~CHttpRequestDesc() {
  free(host);
  free(object);
}

// Blocks the calling thread until the exchange is over and calls the callback and the receiver on
// that thread.
int CHttpClient::SendRequest(CHttpRequestDesc *desc) {
  // A static local is initialised once even when several threads arrive together, so the global
  // setup is done before any handle is made.
  static CurlInit init;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the first status call, so that StopRequest called from that callback
    // recognises its own thread.
    owner_ = std::this_thread::get_id();
  }
  Exchange ex;
  ex.desc = desc;
  ex.receiver = desc->receiver;
  unsigned time_out = 60000;
  ex.receiver->GetReceiveOption(&ex.share, &time_out, nullptr);
  // A time-out set on the request takes precedence over the receiver's.
  if (desc->time_out) time_out = desc->time_out;
  if (!ex.Status(kStatusStart, 0)) {
    ex.Status(kStatusFailed, 0);
    return 0;
  }
  int final_status = kStatusFailed, final_value = 0;
  const std::string url = FtBuildUrl(*desc);
  CURL *easy = nullptr;
  CURLM *multi = nullptr;
  curl_slist *headers = nullptr;
  // Any failure in this chain skips the transfer and falls through to the failed status and the
  // cleanup, which tests each handle separately.
  if (!url.empty() && ex.Status(kStatusSend, 5) && (easy = curl_easy_init()) && (multi = curl_multi_init())) {
    ex.easy = easy;
    // Must be set before SetUp, which passes the total to libcurl as the body size.
    ex.total = desc->body ? desc->body->GetLength() : 0;
    SetUp(easy, &ex, url, time_out);
    headers = HeaderList(*desc);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_multi_add_handle(multi, easy);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // From here StopRequest can wake and await the loop. A stop that came earlier has only set
      // stop_, which the loop checks after its first pass.
      multi_ = multi;
      running_ = true;
    }
    for (;;) {
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        // If a callback has already ended the exchange, its own verdict in complete stands.
        if (msg->msg != CURLMSG_DONE || ex.end) continue;
        // Complete only with the whole head and as many body bytes as it announced.
        const bool whole = ex.head_done && (ex.announced == 0 || ex.received == ex.announced);
        if (msg->data.result == CURLE_OK && whole) {
          // Without body bytes PrepareReceiveData was never called, so FinishReceiveData is left
          // out and the exchange counts as complete.
          ex.complete = ex.received == 0 || ex.receiver->FinishReceiveData(desc->file_path);
        }
        ex.end = true;
      }
      if (stop_) break;
      // These two checks must precede the one on end: a broken upload or a refused status also
      // sets end, but has to finish as kStatusFailed.
      if (ex.body_closed && ex.sent < ex.total) break;
      if (ex.bad_code) {
        ex.Status(kStatusHttpCode, ex.bad_code);
        break;
      }
      if (ex.end) {
        final_status = kStatusEnd;
        final_value = ex.complete ? 100 : 0;
        break;
      }
      // Waits for network activity for at most 200 ms; StopRequest cuts the wait short.
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
  }
  // An exchange that ended but was not accepted is dropped too, so no partial data stays with the
  // receiver.
  if (final_status != kStatusEnd || !ex.complete) {
    ex.complete = false;
    ex.receiver->AbandonReceiveData();
  }
  ex.Status(final_status, final_value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock before the handle is destroyed, so StopRequest cannot wake a dead
    // handle. The last status call has been made by then.
    multi_ = nullptr;
    running_ = false;
  }
  ended_.notify_all();
  if (multi && easy) curl_multi_remove_handle(multi, easy);
  if (multi) curl_multi_cleanup(multi);
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return ex.complete ? 1 : 0;
}

void CHttpClient::StopRequest() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  // Waiting here would block the very thread that has to end the exchange.
  if (owner_ == std::this_thread::get_id()) return;  // inside the exchange: it sees the flag next
  if (!running_) return;
  // Made with the lock held, which keeps the handle alive during the call.
  curl_multi_wakeup(multi_);
  ended_.wait(lock, [this] { return !running_; });
}

// The description receiver.
CHttpResponseDescReceiver::~CHttpResponseDescReceiver() {
  AbandonReceiveData();
  delete response_;
}

int CHttpResponseDescReceiver::ReceiveHeader(const CHttpHeader &headers, int) {
  if (!response_) response_ = new CHttpResponseDesc;
  for (const HeadPair &p : headers.Pairs()) response_->headers.AddHeader(p.name, p.value);
  return 1;
}

int CHttpResponseDescReceiver::PrepareReceiveData(const wchar_t *path) {
  if (!response_) response_ = new CHttpResponseDesc;
  if (kind_ != 5) return 1;
  // Removes the temporary file and buffered bytes an earlier attempt may have left.
  AbandonReceiveData();
  const std::string target = Narrow(path);
  // In the same directory the later rename stays within one file system and replaces the target in
  // one step.
  if (!target.empty()) safefile::CreateTempBeside(target, 0644, &temp_path_, &fd_);
  return 1;
}

int CHttpResponseDescReceiver::ReceiveData(const unsigned char *bytes, int64_t length) {
  if (kind_ != 5) return buffer_.PutTail(bytes, length);
  if (fd_ < 0) return 1;
  while (length > 0) {
    // write may take fewer bytes than asked, so the loop continues with the rest.
    const ssize_t n = write(fd_, bytes, static_cast<size_t>(length));
    if (n <= 0) return 0;
    bytes += n;
    length -= n;
  }
  return 1;
}

int CHttpResponseDescReceiver::FinishReceiveData(const wchar_t *path) {
  if (!response_) response_ = new CHttpResponseDesc;
  delete response_->body;
  response_->body = nullptr;
  if (kind_ != 5) {
    int64_t length = 0;
    unsigned char *bytes = buffer_.Detach(&length);
    auto *body = new CHttpMemoryContent;
    // The detached bytes no longer belong to buffer_, so they are freed here if the body refuses
    // them.
    if (!body->SetContent(bytes, length, 0)) free(bytes);
    response_->body = body;
  } else if (fd_ >= 0) {
    // The data is forced to disk before the rename, so that after a crash the final name does not
    // stand for a half-written file.
    const bool good = (status_ == 200 || status_ == 206) && fsync(fd_) == 0;
    close(fd_);
    fd_ = -1;
    if (good && rename(temp_path_.c_str(), Narrow(path).c_str()) == 0) {
      // The temporary name no longer exists, so AbandonReceiveData must have nothing left to
      // unlink.
      temp_path_.clear();
      auto *body = new CHttpFileContent;
      body->SetFileName(path);
      response_->body = body;
    } else {
      AbandonReceiveData();
      return 0;
    }
  }
  success_ = 1;
  return 1;
}

void CHttpResponseDescReceiver::GetReceiveOption(int *upload_share, unsigned *time_out,
                                                 int *headers_only) {
  // The share scales the upload's progress: with 10 the upload ends at 15, with 80 at 85.
  if (upload_share) *upload_share = kind_ == 5 ? 10 : 80;
  if (time_out) *time_out = 60000;
  if (headers_only) *headers_only = 0;
}

// May be called repeatedly: the descriptor and the name are reset after use, so a second call
// finds nothing to close or unlink.
void CHttpResponseDescReceiver::AbandonReceiveData() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
  buffer_.Clear();
}

CHttpResponseDesc *CHttpResponseDescReceiver::TakeResponse() {
  // The caller must delete the result, which is null if no answer was begun.
  CHttpResponseDesc *out = response_;
  response_ = nullptr;
  success_ = 0;
  return out;
}

// The size query's receiver.
int CHttpFileLengthReceiver::ReceiveHeader(const CHttpHeader &headers, int) {
  for (const HeadPair &p : headers.Pairs()) headers_.AddHeader(p.name, p.value);
  return 1;
}

int CHttpFileLengthReceiver::ReceiveData(const unsigned char *, int64_t length) {
  // The length is the announced one, passed on by HeadEnds, and is 0 when the server named none.
  length_ = length;
  return 1;
}

int CHttpFileLengthReceiver::FinishReceiveData(const wchar_t *) {
  success_ = 1;
  return 1;
}

void CHttpFileLengthReceiver::GetReceiveOption(int *upload_share, unsigned *time_out,
                                               int *headers_only) {
  if (upload_share) *upload_share = 0;
  if (time_out) *time_out = 60000;
  // Makes HeadEnds finish the exchange at the head, so the file itself is not downloaded.
  if (headers_only) *headers_only = 1;
}

// The piece receiver.
bool FtParseContentRange(const wchar_t *value, int64_t *first, int64_t *last) {
  if (!value) return false;
  long long a = -1, b = -1;
  int used = 0;
  // %n is not counted in the result and is reached only after the slash. "bytes 0-99/200" gives 0
  // and 99, while "bytes 0-99" converts both numbers but leaves used at 0 and fails.
  if (swscanf(value, L" bytes %lld-%lld/%n", &a, &b, &used) != 2 || used == 0) return false;
  const wchar_t *rest = value + used;
  if (!(*rest == L'*' || (*rest >= L'0' && *rest <= L'9'))) return false;
  if (a < 0 || b < a) return false;
  *first = a;
  *last = b;
  return true;
}

CHttpFilePieceReceiver::~CHttpFilePieceReceiver() {
  if (file_) fclose(file_);
}

int CHttpFilePieceReceiver::ReceiveHeader(const CHttpHeader &headers, int) {
  int64_t first = -1, last = -1;
  // Both ends must match: for 100 to 199, an answer of 100 to 150 is refused even though it starts
  // correctly.
  range_ok_ = FtParseContentRange(headers.QueryHeader(L"Content-Range"), &first, &last) && first == offset_ &&
              last == end_;
  return 1;
}

int CHttpFilePieceReceiver::PrepareReceiveData(const wchar_t *path) {
  if (!path || status_ != 206 || !range_ok_) return 0;
  if (!file_) {
    const std::string name = Narrow(path);
    // Opens the existing file without truncating it, so bytes outside this piece survive. A
    // missing file is an error.
    file_ = name.empty() ? nullptr : fopen(name.c_str(), "r+b");
    if (!file_) return 0;
  }
  return fseeko(file_, static_cast<off_t>(offset_ + written_), SEEK_SET) == 0;
}

int CHttpFilePieceReceiver::ReceiveData(const unsigned char *bytes, int64_t length) {
  // The end is inclusive, so 100 to 199 holds 100 bytes. A block that would pass that count is
  // refused whole, before anything is written.
  if (!file_ || length < 0 || written_ + length > end_ - offset_ + 1) return 0;
  if (fwrite(bytes, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length)) return 0;
  written_ += length;
  // The block is already written and counted when on_block is asked; false makes OnData abort the
  // exchange.
  return !on_block_ || on_block_(length);
}

int CHttpFilePieceReceiver::FinishReceiveData(const wchar_t *) {
  // Buffered bytes may fail to reach the file only at the flush or the close, so both results
  // count.
  const bool ok = file_ && fflush(file_) == 0 && fclose(file_) == 0;
  file_ = nullptr;
  // A piece that came up short is no success, even if the file closed well.
  success_ = ok && written_ == end_ - offset_ + 1;
  return success_;
}

void CHttpFilePieceReceiver::GetReceiveOption(int *upload_share, unsigned *time_out,
                                              int *headers_only) {
  if (upload_share) *upload_share = 0;
  if (time_out) *time_out = 10000;
  if (headers_only) *headers_only = 0;
}
