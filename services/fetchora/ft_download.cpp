// The download manager's interface and the contacts that carry each download: the head contact
// (MD5 sum, size, file, pieces), the piece contacts with their retries, and the post contact.
//
// Stopping is cooperative: a stop flag, the transfer stopped through the transport, and waits
// that a stop ends. A contact is taken off the list by exactly one party (a stopper or the
// contact itself when it ends); that party joins or hands over its thread. Contacts and tasks are
// shared, so each is freed once, by its last holder.
#include "ft_download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <list>
#include <thread>

#include "bundle.h"
#include "ft_client.h"
#include "safefile.h"
#include "tv_text.h"

namespace {

std::string Utf8(const std::wstring &w) { return SysWideToCFStringRef(w); }

// Null in normal use, which makes WaitRetry really wait. A test's function stored here is called
// in place of the wait.
std::atomic<void (*)(int)> g_retry_wait_hook{nullptr};

using TaskPtr = std::shared_ptr<CHttpDownloadTask>;

// Compares without regard to case. A text that is not 32 characters long matches nothing, so two
// empty sums count as different; a first download with no stored sum therefore takes the published
// one.
bool SameMd5(const std::wstring &a, const std::wstring &b) {
  if (a.size() != 32 || b.size() != 32) return false;
  for (size_t i = 0; i < 32; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Accepts exactly 32 hex digits, so a sum followed by a line break (33 bytes) is not one. The cast
// matters because isxdigit is undefined for negative char values.
bool IsMd5Text(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// UTC, not local time. The fields of tm count from 1900 and from month 0, so tm_year 125 with
// tm_mon 0 prints as 2025-01.
std::wstring SubmitTime() {
  const time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  wchar_t text[32];
  swprintf(text, 32, L"%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
           t.tm_sec);
  return text;
}

// A default file in the folder, made exclusively (0600); empty when it cannot be made.
std::wstring DefaultFile(const std::string &folder) {
  if (folder.empty()) return {};
  std::string name = folder + "/swgXXXXXX.dat";
  // The 4 is the length of ".dat": mkostemps replaces the six X before that suffix in place, so
  // name holds the real path afterwards. The file stays on disk after the close and keeps the name
  // taken.
  const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return {};
  close(fd);
  return SysCFStringRefToWide(name);
}

class Contact;
using ContactPtr = std::shared_ptr<Contact>;

// --- the manager ---

class Manager {
 public:
  ~Manager();

  // Contacts.
  bool StartContact(const TaskPtr &task, int32_t piece_id, bool piece_mode);
  void StopContacts(int32_t task_id);
  void StopAllContacts();
  void ContactEnded(const ContactPtr &c);
  void DownloadEnded(const TaskPtr &task);
  size_t ContactCount() {
    std::lock_guard<std::mutex> hold(contact_lock);
    return contacts.size();
  }
  bool ComputingMd5();
  // Held for a whole sum in Complete, so that one file at a time is checked, whatever the number
  // of downloads.
  std::mutex md5_lock;

  // Requests and tasks.
  std::mutex request_lock, write_lock, task_lock;
  std::list<CDownloadRequest> requests;  // under request_lock
  // Raised to the highest id of the stored list at start, so a new request never reuses an id from
  // that list. Ids are made by pre-increment and begin at 1, which leaves 0 to mean "no request".
  std::atomic<int32_t> last_request_id{0};
  std::string list_path;
  std::list<TaskPtr> tasks;  // under task_lock
  std::atomic<int32_t> last_task_id{0};
  bool initialised = false;
  int32_t use_count = 0;
  std::mutex state_lock;  // initialised and use_count

  // The caller holds request_lock and uses the pointer only while holding it, since a removal may
  // erase the entry as soon as the lock is free.
  CDownloadRequest *FindRequest(int32_t id) {
    for (CDownloadRequest &r : requests)
      if (r.id == id) return &r;
    return nullptr;
  }
  // Takes task_lock itself, so the caller must not hold it. The returned pointer shares the task,
  // which stays alive even if another thread drops it from the list.
  TaskPtr FindTask(int32_t task_id) {
    std::lock_guard<std::mutex> hold(task_lock);
    for (const TaskPtr &t : tasks)
      if (t->id == task_id) return t;
    return nullptr;
  }
  TaskPtr TaskOfRequest(int32_t request_id) {
    std::lock_guard<std::mutex> hold(task_lock);
    for (const TaskPtr &t : tasks)
      if (t->request_id == request_id) return t;
    return nullptr;
  }
  // Removing a task that is already gone does nothing. Contacts that still run keep their own
  // reference, so the task is freed only after the last of them.
  void DropTask(const TaskPtr &task) {
    std::lock_guard<std::mutex> hold(task_lock);
    tasks.remove(task);
  }
  bool IsInitialised() {
    std::lock_guard<std::mutex> hold(state_lock);
    return initialised;
  }
  // Lock order is write_lock, then request_lock. Both stay held through the write, because the
  // collected pointers lead into the request list. UpdateEntry lets go of request_lock before it
  // takes write_lock and so cannot deadlock against this.
  void WriteList() {
    std::lock_guard<std::mutex> write(write_lock);
    std::vector<const CDownloadRequest *> all;
    std::lock_guard<std::mutex> hold(request_lock);
    for (const CDownloadRequest &r : requests) all.push_back(&r);
    if (!list_path.empty()) FtWriteRequestList(list_path, all);
  }
  // Saves the state of one request. Downloads without a request have id 0 and are skipped, as is a
  // request already removed. An absent list file is not created here; only WriteList does that.
  void UpdateEntry(int32_t request_id, CDownloadFile *file) {
    if (request_id == 0 || list_path.empty()) return;
    {
      std::lock_guard<std::mutex> hold(request_lock);
      if (!FindRequest(request_id)) return;
    }
    std::lock_guard<std::mutex> write(write_lock);
    if (access(list_path.c_str(), F_OK) == 0) FtUpdateRequestEntry(list_path, request_id, file);
  }
  // Gives a task without its file: the caller must set t->file, and has_post for a post, before
  // Launch, because the contact uses both from its first step.
  TaskPtr NewTask(int32_t request_id, const std::wstring &host, const std::wstring &url, int32_t secure,
                  const std::wstring &app, HttpDownloadCallback cb, int32_t user, int32_t use_md5,
                  const DownloadProxyInfo *proxy) {
    auto t = std::make_shared<CHttpDownloadTask>();
    t->id = ++last_task_id;
    t->request_id = request_id;
    t->host = host;
    t->url = url;
    t->secure = secure;
    t->app_name = app;
    t->callback = cb;
    t->user_data = user;
    t->use_md5 = use_md5;
    if (proxy) {
      DownloadProxyInfo copy = *proxy;
      // The copy's texts are cut at 255 characters, so they end even if the caller's arrays hold
      // no terminator.
      copy.host[255] = copy.user[255] = copy.password[255] = L'\0';
      t->proxy = copy;
    }
    return t;
  }
  // The task is listed before its contact starts. In the other order a contact that fails quickly
  // could drop the task first, and the task would then be listed for good. Piece 0 without piece
  // mode means the head or post contact.
  void Launch(const TaskPtr &t) {
    {
      std::lock_guard<std::mutex> hold(task_lock);
      tasks.push_back(t);
    }
    StartContact(t, 0, false);
  }

 private:
  friend class Contact;
  std::mutex contact_lock;
  std::list<ContactPtr> contacts;        // under contact_lock
  // Also under contact_lock. A thread cannot join itself, so a contact that ends leaves its thread
  // here for another one to join.
  std::vector<std::thread> finished_;    // threads of contacts that ended by themselves
  void Reap();
};

// Built on the first call, which C++ makes safe between threads, and destroyed at program exit,
// when the destructor stops and joins what still runs.
Manager &TheManager() {
  static Manager manager;
  return manager;
}

// --- one contact ---

class Contact : public std::enable_shared_from_this<Contact> {
 public:
  // The method is fixed here from has_post and decides in Run whether the contact posts.
  Contact(const TaskPtr &task, int32_t piece_id, bool piece_mode)
      : piece_id_(piece_id), piece_mode_(piece_mode), task_(task), method_(task->has_post ? kHttpPost : kHttpGet) {}

  int32_t task_id() const { return task_->id; }
  int32_t piece_id() const { return piece_id_; }
  bool piece_mode() const { return piece_mode_; }
  // Set by StartContact under contact_lock. Later it is either moved to finished_ by the contact's
  // own end or joined by the stopper that took the contact off the list.
  std::thread thread;

  void Run();
  // Sets the stop flag and stops a running transfer; the caller then joins the thread.
  void Stop() {
    // The same mutex as in Begin closes the gap between the two: either Begin sees the flag and
    // does not run the request, or the request is registered and is stopped here.
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    if (request_) StopProcess(request_);
    wake_.notify_all();
  }
  bool stopped() const { return stop_.load(); }

 private:
  // True for a stop of this contact alone, as after a refused report, and for a stop of the whole
  // task.
  bool Stopped() const { return stop_ || task_->stopped; }
  // Registers the running request; false when stopped (the request is not run then).
  bool Begin(HttpRequestHandle request) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Stopped()) return false;
    request_ = request;
    return true;
  }
  // Must come before the handle is closed; otherwise Stop could call StopProcess on a handle that
  // is gone.
  void End() {
    std::lock_guard<std::mutex> hold(mutex_);
    request_ = nullptr;
  }
  static int StatusCallback(int user_data, int status, int value);
  void WaitRetry() {
    if (void (*hook)(int) = g_retry_wait_hook.load()) {
      hook(kPieceRetryMs);
      return;
    }
    // The predicate is checked before the wait as well, so a stop that came earlier costs no
    // delay. Setting task->stopped wakes nobody by itself; the notify in Stop ends the wait.
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(kPieceRetryMs), [this] { return Stopped(); });
  }
  // Ends the head contact's work with a status (and its report unless stopped).
  void EndWith(int32_t status, int32_t value, bool report) {
    CDownloadFile *file = task_->file.get();
    // A stop overrides each outcome except a finish: a transfer that was broken off by the stop
    // would otherwise be stored and reported as a failure.
    if (Stopped() && status != kDlFinished) {
      file->status = kDlStopped;
      return;
    }
    file->status = status;
    if (report) task_->Report(status, value);
  }

  void Head();
  void Piece();
  void Post();
  void Complete();
  bool RunPiece(_Download_Piece *piece);
  HttpRequestHandle MakeRequest(const std::wstring &url, int method, int body_kind, int receiver_kind,
                                const wchar_t *path);

  const int32_t piece_id_;
  const bool piece_mode_;
  TaskPtr task_;
  const int method_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  HttpRequestHandle request_ = nullptr;  // under mutex_
  // In percent of progress: on_block saves the entry when the new progress is a multiple of it.
  // Zero turns saving off.
  int32_t save_interval_ = 0;
  // Set once a piece is whole. Run reads it to decide whether this contact may take over another
  // piece, and clears it before each takeover.
  bool last_result_ = false;
  // Starts as piece_id_ and changes when the contact takes over a failed piece.
  int32_t current_piece_ = 0;
  int callback_id_ = 0;

 public:
  std::atomic<bool> computing_md5_{false};
};

// Registered contacts answer the transport's status calls through their id.
std::mutex g_callback_lock;
// Weak pointers, so an entry does not keep a contact alive. The transport gets only the number,
// and a status call that comes after the contact's end finds nothing instead of a dangling
// pointer.
std::list<std::pair<int, std::weak_ptr<Contact>>> g_callback_ids;
std::atomic<int> g_next_callback_id{1};

int RegisterCallback(const ContactPtr &c) {
  std::lock_guard<std::mutex> hold(g_callback_lock);
  const int id = g_next_callback_id++;
  g_callback_ids.emplace_back(id, c);
  return id;
}
void UnregisterCallback(int id) {
  std::lock_guard<std::mutex> hold(g_callback_lock);
  g_callback_ids.remove_if([id](const auto &e) { return e.first == id; });
}
// The shared pointer returned keeps the contact alive for the length of the callback.
ContactPtr CallbackContact(int id) {
  std::lock_guard<std::mutex> hold(g_callback_lock);
  for (const auto &e : g_callback_ids)
    if (e.first == id) return e.second.lock();
  return nullptr;
}

int Contact::StatusCallback(int user_data, int status, int value) {
  ContactPtr c = CallbackContact(user_data);
  // Answers 0 for a contact that is gone or stopped, and 1 further down to go on.
  if (!c || c->Stopped()) return 0;
  // Only a post reports its progress here, from 6 upwards, and the caller's own answer is passed
  // back to the transport.
  if (c->method_ == kHttpPost && value >= 6) return c->task_->Report(kDlDownloading, value);
  (void)status;  // piece progress is counted as the receiver writes
  return 1;
}

// The kinds must suit what the caller does next: receiver kind 8 goes with SetCustomReceiver, 7
// with an answer held in memory, 5 with a file at path. The callback's user data is the contact's
// id, not its address.
HttpRequestHandle Contact::MakeRequest(const std::wstring &url, int method, int body_kind, int receiver_kind,
                                       const wchar_t *path) {
  return CreatRequest(task_->host.c_str(), url.c_str(), task_->secure, method, body_kind, receiver_kind, path,
                      &Contact::StatusCallback, callback_id_, 0);
}

void Contact::Run() {
  // Keeps the contact alive to the end of Run, even after a stopper or ContactEnded has taken it
  // off the list.
  const ContactPtr self = shared_from_this();
  callback_id_ = RegisterCallback(self);
  if (!Stopped()) {
    if (method_ == kHttpPost) {
      Post();
    } else if (piece_mode_) {
      current_piece_ = piece_id_;
      Piece();
      // A contact whose piece succeeded takes over pieces that failed for good.
      while (last_result_ && !Stopped()) {
        CDownloadFile *file = task_->file.get();
        // Nothing is left to take over once the file is finished or has ended with a status above
        // 100.
        if (file->status == kDlFinished || file->status > 100) break;
        int32_t next = 0;
        {
          std::lock_guard<std::mutex> hold(file->lock);
          for (const _Download_Piece &p : file->pieces)
            if (p.status == kDlFailed) {
              next = p.id;
              break;
            }
        }
        if (!next) break;
        // The retry count of the piece is not reset. A piece that used up its tries therefore gets
        // one more from this contact and is given up again if that fails.
        last_result_ = false;
        current_piece_ = next;
        Piece();
      }
    } else {
      Head();
    }
  }
  UnregisterCallback(callback_id_);
  // From here on this thread may be joined by someone who holds contact_lock, as Reap does.
  // Nothing below may take that lock, and DownloadEnded does not.
  TheManager().ContactEnded(self);
  const int32_t status = task_->file->status;
  // A piece contact ends the download on a finish or on a status above 100. A head or post contact
  // does so only above 100, so after a 304 answer the task stays listed and its headers can still
  // be queried.
  const bool over = piece_mode_ ? (status == kDlFinished || status > 100) : status > 100;
  // After a stop the stopper deals with the entry and the task itself.
  if (over && !Stopped()) TheManager().DownloadEnded(task_);
}

// Prepares a download in order: published sum, size from the server, then either the missing
// pieces of an earlier run or a new zero-filled file cut into pieces. It ends after starting one
// contact per piece and does not wait for them.
void Contact::Head() {
  CHttpDownloadTask *t = task_.get();
  CDownloadFile *file = t->file.get();
  if (!t->resume) {
    if (!t->Report(kDlRegistered, 0)) return EndWith(kDlStopped, 0, false);
    if (file->status != kDlFinished) file->status = kDlRegistered;
  }
  // The published sum.
  if (t->use_md5) {
    HttpRequestHandle r = MakeRequest(FtMd5Url(t->url), method_, 7, 7, nullptr);
    if (!r) return EndWith(kDlMd5Missing, file->progress, true);
    // When Begin refuses, the request is not run and the null answer takes the same way out as a
    // failed one; EndWith then turns it into a stop.
    HttpRequestHandle answer = Begin(r) ? ProcessRequest(r) : nullptr;
    End();
    std::string code;
    if (answer) {
      int64_t length = 0;
      const void *bytes = GetMemContentPtr(answer, &length);
      // Only answers of 1 to 64 bytes are copied; a longer one, such as an error page, leaves code
      // empty and fails the check below. The copy is made before the answer's handle is closed.
      if (bytes && length > 0 && length <= 64) code.assign(static_cast<const char *>(bytes), static_cast<size_t>(length));
      CloseHandle(answer);
    }
    CloseHandle(r);
    if (!answer) return EndWith(kDlMd5Missing, file->progress, true);
    if (!IsMd5Text(code)) {
      if (!Stopped()) t->Report(kDlMd5Missing, 0);
      file->status = kDlStopped;
      return;
    }
    const std::wstring wide = SysCFStringRefToWide(code);
    // Also true on a first run, where t->md5 is still empty. On a resume a different sum means
    // that the file on the server has changed, so the bytes already here must not be mixed with
    // new ones and the download starts over.
    if (!SameMd5(t->md5, wide)) {
      t->md5 = wide;
      std::lock_guard<std::mutex> hold(file->lock);
      file->md5 = wide;
      if (t->resume) {
        file->StartOver(true);
        t->resume = 0;
      }
    }
  }
  if (!t->resume) {
    file->status = kDlPreparing;
    if (!t->Report(kDlPreparing, 0)) return EndWith(kDlStopped, 0, false);
  }
  if (Stopped()) return EndWith(kDlStopped, 0, false);

  // The size.
  HttpRequestHandle r = MakeRequest(t->url, kHttpGet, 7, 8, file->path.empty() ? L"-" : file->path.c_str());
  if (!r) return EndWith(kDlFailed, file->progress, true);
  // The receiver must outlive ProcessRequest, since the request uses it through a bare pointer.
  // Afterwards the task keeps it as its answer, so that the response headers can be queried later.
  auto length = std::make_unique<CHttpFileLengthReceiver>();
  SetCustomReceiver(r, length.get());
  if (!t->last_modified.empty()) AddHeader(r, L"If-Modified-Since", t->last_modified.c_str());
  const bool ran = Begin(r);
  if (ran) ProcessRequest(r);
  End();
  CloseHandle(r);
  // Success, status and size are read now because the move below leaves length empty.
  const bool answered = ran && length->IsSuccess();
  const int code = length->Status();
  const int64_t size = length->Length();
  {
    std::lock_guard<std::mutex> hold(t->answer_lock);
    t->answer = std::move(length);
  }
  if (!answered || Stopped()) return EndWith(kDlFailed, file->progress, true);
  if (code == 304) return EndWith(kDlFinished, 100, true);  // the caller's copy is current
  if (code < 200 || code > 299) return EndWith(kDlFailed, file->progress, true);
  if (size <= 0) return EndWith(kDlFailed, file->progress, true);  // no length: nothing to cut

  const std::string path = Utf8(file->WorkPath());
  if (t->resume) {
    std::unique_lock<std::mutex> hold(file->lock);
    // The old pieces are of use only if the server still gives the recorded size. With another
    // size, or without pieces, the download starts over below.
    if (size == file->total && !file->pieces.empty()) {
      if (file->received == file->total || file->pieces_left == 0) {
        // Complete may lock file->lock itself, and a std::mutex must not be locked twice by one
        // thread.
        hold.unlock();
        // The exchange lets exactly one contact run Complete, whichever sees the end first.
        if (!t->finishing.exchange(true)) Complete();
        return;
      }
      // Ids are collected under the lock and started after it, since each new contact locks the
      // file at once. Status 6 marks a piece that is done.
      std::vector<int32_t> ids;
      for (const _Download_Piece &p : file->pieces)
        if (p.status != 6) ids.push_back(p.id);
      hold.unlock();
      file->status = kDlDownloading;
      for (int32_t id : ids)
        if (!TheManager().StartContact(task_, id, true)) break;
      return;
    }
    file->StartOver(false);
    t->resume = 0;
  }

  // A fresh file of that size, filled with zeros.
  file->total = size;
  if (path.empty()) return EndWith(kDlWriteFailed, file->progress, true);
  // No folder is made for a bare file name or for a file directly under the root, where slash is
  // 0.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) bundle::MakeDirs(path.substr(0, slash), 0700);
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and 0600 keeps the file to
  // its owner. The flock that follows does not wait: a file locked elsewhere ends the download as
  // a failed write.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    return EndWith(kDlWriteFailed, file->progress, true);
  }
  // Used while the file is not yet filled: a half-filled file is of no use to a resume, so it is
  // deleted.
  auto fail = [&](int32_t status, bool report) {
    close(fd);
    unlink(path.c_str());
    EndWith(status, file->progress, report);
  };
  // Step 0 is only a question whether to go on and is not reported; steps 1 to 5 go to the caller
  // as progress, and its refusal ends the fill. The result is 1 when filled, 0 when ended by the
  // report and -1 when a write failed.
  const int fill = FtZeroFill(fd, size, [this, t](int32_t step) {
    if (Stopped()) return false;
    return step == 0 || t->Report(kDlPreparing, step) != 0;
  });
  if (fill < 0) return fail(kDlWriteFailed, true);
  if (fill == 0 || Stopped()) return fail(kDlStopped, false);
  if (!t->Report(kDlPreparing, 5)) {
    close(fd);
    return EndWith(kDlStopped, 0, false);
  }
  close(fd);
  {
    std::lock_guard<std::mutex> hold(file->lock);
    if (!file->CutPieces(size)) return EndWith(kDlFailed, 0, true);
  }
  if (t->request_id) {
    std::lock_guard<std::mutex> hold(TheManager().request_lock);
    // The request needs the sum too: a later resume takes it from there and checks the file only
    // if it is not empty.
    if (CDownloadRequest *req = TheManager().FindRequest(t->request_id)) req->md5 = t->md5;
  }
  if (t->request_id && !Stopped()) TheManager().UpdateEntry(t->request_id, file);
  file->status = kDlDownloading;
  // The loop relies on CutPieces numbering the pieces from 1 without gaps.
  const int count = static_cast<int>(file->pieces.size());
  for (int32_t id = 1; id <= count; ++id)
    if (!TheManager().StartContact(task_, id, true)) break;
}

// One try of the current piece; true when the range arrived whole.
bool Contact::RunPiece(_Download_Piece *piece) {
  CHttpDownloadTask *t = task_.get();
  CDownloadFile *file = t->file.get();
  HttpRequestHandle r = MakeRequest(t->url, kHttpGet, 8, 8, file->WorkPath().c_str());
  if (!r) return false;
  int64_t from = 0, to = 0;
  {
    std::lock_guard<std::mutex> hold(file->lock);
    // A retry goes on where the last try ended. Both ends of the range count: a piece up to 999
    // with pos 400 asks for "bytes=400-999", which is 600 bytes, and after them pos is 1000, one
    // past the end.
    from = piece->pos;
    to = piece->end;
  }
  wchar_t range[64];
  swprintf(range, 64, L"bytes=%lld-%lld", static_cast<long long>(from), static_cast<long long>(to));
  AddHeader(r, L"Range", range);
  auto on_block = [this, t, file, piece](int64_t n) {
    int32_t report = 0;
    bool save = false;
    // Taken before file->lock and held through the report, so callers of several pieces see
    // progress rise in order. file->lock itself is free during the callback, which may therefore
    // query the download.
    std::lock_guard<std::mutex> order(file->report_lock);
    {
      std::lock_guard<std::mutex> hold(file->lock);
      piece->pos += n;
      file->received += n;
      const int32_t progress = file->total > 0 ? static_cast<int32_t>(file->received * 100 / file->total) : 0;
      // Each percentage is stored once, by the piece that reaches it first: 450 of 1000 bytes give
      // 45, and later blocks pass only from 46. The value stops at 99 because 100 is set when each
      // piece is done.
      if (progress > file->progress && progress <= 99) {
        file->progress = progress;
        // Values up to 5 belong to the preparation, so the transfer reports from 6 on.
        report = progress >= 6 ? progress : 0;
        save = save_interval_ && progress % save_interval_ == 0;
      }
    }
    if (report && t->callback && !t->Report(kDlDownloading, report)) {
      std::lock_guard<std::mutex> hold(file->lock);
      piece->status = kPieceRefused;
      // Sets only this contact's flag, not the task's. Piece then sees the stop and marks the file
      // stopped instead of counting a failed try.
      stop_ = true;
      return false;
    }
    // Done without file->lock, because UpdateEntry takes locks of its own and writes to disk.
    if (save && !Stopped()) TheManager().UpdateEntry(t->request_id, file);
    return !Stopped();
  };
  // Lives on the stack, so the request that points to it must be run and closed before this method
  // returns.
  CHttpFilePieceReceiver receiver(from, to, on_block);
  SetCustomReceiver(r, &receiver);
  file->status = kDlDownloading;
  if (Begin(r)) ProcessRequest(r);
  End();
  CloseHandle(r);
  return receiver.IsSuccess() != 0;
}

void Contact::Piece() {
  CHttpDownloadTask *t = task_.get();
  CDownloadFile *file = t->file.get();
  if (t->host.empty() || t->url.empty() || file->path.empty()) return;
  // The pointer is used beyond the lock. It stays good only as long as the piece list is not
  // resized, so nothing may start the file over while piece contacts run.
  _Download_Piece *piece = nullptr;
  {
    std::lock_guard<std::mutex> hold(file->lock);
    for (_Download_Piece &p : file->pieces)
      if (p.id == current_piece_) piece = &p;
    if (!piece) return;
    piece->status = kDlDownloading;
  }
  save_interval_ = FtSaveInterval(file->total, t->request_id != 0);
  for (;;) {
    if (Stopped()) return;
    bool whole = false;
    {
      std::lock_guard<std::mutex> hold(file->lock);
      whole = piece->pos > piece->end;  // every byte arrived before the piece was marked
    }
    // A piece with no byte left is not requested again; its range would begin after its end.
    const bool ok = whole || RunPiece(piece);
    if (ok) {
      bool complete = false;
      {
        std::lock_guard<std::mutex> hold(file->lock);
        piece->status = 6;
        piece->pos = piece->end;
        --file->pieces_left;
        // Whole once every piece's transfer has ended: bytes counted while another piece's
        // transfer still runs may not have reached the file yet.
        bool all = true;
        for (const _Download_Piece &p : file->pieces) all &= p.status == 6;
        // The count and the statuses are both looked at, in the same locked step that marks this
        // piece, so two pieces ending together cannot both miss the end.
        complete = file->pieces_left <= 0 || all;
        if (complete) {
          file->progress = 100;
          file->received = file->total;
        }
      }
      last_result_ = true;
      // Must run outside file->lock, which Complete may take. Other contacts that see the end too
      // are turned away by the exchange.
      if (complete && !t->finishing.exchange(true)) Complete();
      // Only a status that still says downloading is changed, so a result set by Complete is kept.
      if (Stopped() && file->status == kDlDownloading) file->status = kDlStopped;
      return;
    }
    // A transfer broken off by a stop does not count as a try, so the retries are all there for a
    // resume.
    if (Stopped()) {
      file->status = kDlStopped;
      return;
    }
    bool failed_for_good = false, file_failed = false;
    int32_t progress = 0;
    {
      std::lock_guard<std::mutex> hold(file->lock);
      ++piece->retry;
      if (piece->retry >= kPieceTries || piece->status == kPieceRefused) {
        piece->status = kDlFailed;
        failed_for_good = true;
        int32_t dead = 0;
        for (const _Download_Piece &p : file->pieces) dead += p.status == kDlFailed;
        // The file fails only when all unfinished pieces have failed. With 5 pieces and 3 done, 2
        // are left: the first to die gives 1 dead and the file goes on, the second gives 2 and
        // ends it. Until then a contact that succeeded may still rescue a piece.
        file_failed = file->pieces_left == dead;
        progress = file->progress;
      } else {
        piece->status = kPieceRetry;
      }
    }
    if (failed_for_good) {
      if (file_failed) {
        file->status = kDlFailed;
        t->Report(kDlFailed, progress);
      }
      return;
    }
    // No lock is held during the wait, and the piece shows kPieceRetry until it ends. A stop
    // during the wait is noticed at the top of the loop.
    WaitRetry();
    {
      std::lock_guard<std::mutex> hold(file->lock);
      piece->status = kDlDownloading;
    }
  }
}

// Checks the whole work file and gives it its final name. The caller has won the finishing
// exchange and must not hold file->lock.
void Contact::Complete() {
  CHttpDownloadTask *t = task_.get();
  CDownloadFile *file = t->file.get();
  // A stop before or during the check leaves the download stopped, to be checked when resumed.
  if (Stopped()) {
    file->status = kDlStopped;
    return;
  }
  const std::string work = Utf8(file->WorkPath());
  // The whole and verified file takes its name; a failed rename leaves the old one there.
  auto finish = [&] {
    if (rename(work.c_str(), Utf8(file->path).c_str()) != 0) {
      file->status = kDlWriteFailed;
      t->Report(kDlWriteFailed, 100);
      return;
    }
    file->status = kDlFinished;
    t->Report(kDlFinished, 100);
  };
  if (!t->use_md5) return finish();
  std::optional<std::string> sum;
  {
    // One sum at a time over all downloads. The flag is raised only after the lock is won, so
    // ComputingMd5 reports a contact that is really reading, not one that waits.
    std::lock_guard<std::mutex> hold(TheManager().md5_lock);
    computing_md5_ = true;
    // The function passed in lets a stop break off the sum of a large file.
    sum = MD5File(work, [this] { return Stopped(); });
    computing_md5_ = false;
  }
  if (Stopped()) {
    file->status = kDlStopped;
    return;
  }
  const std::wstring wide = sum ? SysCFStringRefToWide(*sum) : std::wstring();
  // Without a sum the file counts as different and does not take its final name.
  if (sum && SameMd5(wide, t->md5)) return finish();
  file->status = kDlMd5Differs;
  if (!Stopped()) t->Report(kDlMd5Differs, 100);
  t->md5 = wide;
  std::lock_guard<std::mutex> hold(file->lock);
  file->md5 = wide;
}

// Sends the post up to kPieceTries times with no wait between tries. The answer goes straight to
// the file's path, or to memory without one; there are no pieces, work file or rename here.
void Contact::Post() {
  CHttpDownloadTask *t = task_.get();
  CDownloadFile *file = t->file.get();
  if (t->host.empty() || t->url.empty()) return;
  const bool to_file = !file->path.empty();
  for (int attempt = 0; attempt < kPieceTries; ++attempt) {
    HttpRequestHandle r = MakeRequest(t->url, kHttpPost, 7, to_file ? 5 : 7, to_file ? file->path.c_str() : nullptr);
    if (!r) return;
    if (!t->post.empty()) SetContent(r, t->post.data(), static_cast<int64_t>(t->post.size()));
    HttpRequestHandle answer = Begin(r) ? ProcessRequest(r) : nullptr;
    End();
    CloseHandle(r);
    // Any answer handle counts as success; its content is not looked at.
    if (answer) {
      CloseHandle(answer);
      file->status = kDlFinished;
      t->Report(kDlFinished, 100);
      return;
    }
    // Checked after the try, so a stopped post is stored as stopped and is not repeated.
    if (Stopped()) {
      file->status = kDlStopped;
      return;
    }
  }
  file->status = kDlFailed;
  t->Report(kDlFailed, file->progress);
}

// --- contacts of the manager ---

bool Manager::ComputingMd5() {
  std::lock_guard<std::mutex> hold(contact_lock);
  for (const ContactPtr &c : contacts)
    if (c->computing_md5_) return true;
  return false;
}

bool Manager::StartContact(const TaskPtr &task, int32_t piece_id, bool piece_mode) {
  if (!task) return false;
  auto c = std::make_shared<Contact>(task, piece_id, piece_mode);
  std::lock_guard<std::mutex> hold(contact_lock);
  // Read under contact_lock, and StopTask sets the flag before it takes that lock. So either the
  // start is refused here or the new contact is already listed when the stopper collects.
  if (task->stopped) return false;  // a stop wins over a contact that is starting pieces
  Reap();
  // Listed before the thread runs, so that ContactEnded finds it. As contact_lock is held until
  // c->thread is assigned, even a contact that ends at once cannot move an empty thread.
  contacts.push_back(c);
  try {
    c->thread = std::thread([c] { c->Run(); });
  } catch (const std::system_error &) {
    contacts.remove(c);
    return false;
  }
  return true;
}

// Called with contact_lock held. The joins are short, because a thread gets into finished_ only as
// it ends, and it does not ask for this lock again.
void Manager::Reap() {
  for (std::thread &t : finished_)
    if (t.joinable()) t.join();
  finished_.clear();
}

void Manager::ContactEnded(const ContactPtr &c) {
  std::lock_guard<std::mutex> hold(contact_lock);
  for (auto it = contacts.begin(); it != contacts.end(); ++it)
    if (*it == c) {
      finished_.push_back(std::move(c->thread));  // joined by the next start or stop
      contacts.erase(it);
      return;
    }
  // A stopper took it off the list and joins it.
}

// Every piece contact that sees the end calls this; a late one must not write the entry again
// after the task is gone (it would overwrite a list written since).
void Manager::DownloadEnded(const TaskPtr &task) {
  std::call_once(task->ended, [&] {
    // Saved before the task is dropped. Otherwise a resume could find no task, start a new one and
    // have its entry overwritten by this older state.
    UpdateEntry(task->request_id, task->file.get());
    if (task->has_post) return;  // a post task stays until it is cancelled
    DropTask(task);
  });
}

// Takes the contacts off the list under the lock but joins them without it, since an ending
// contact needs the same lock in ContactEnded. It must not run on a contact's own thread, which
// would then wait for itself.
void Manager::StopContacts(int32_t task_id) {
  std::vector<ContactPtr> taken;
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> hold(contact_lock);
    for (auto it = contacts.begin(); it != contacts.end();) {
      if ((*it)->task_id() == task_id) {
        taken.push_back(*it);
        it = contacts.erase(it);
      } else {
        ++it;
      }
    }
    // These threads may belong to any task; a stop collects all that wait to be joined.
    done.swap(finished_);
  }
  // All are told to stop before the first join, so they wind down together and not one after
  // another.
  for (const ContactPtr &c : taken) c->Stop();
  for (const ContactPtr &c : taken)
    if (c->thread.joinable()) c->thread.join();
  for (std::thread &t : done)
    if (t.joinable()) t.join();
}

// The tasks must be marked stopped first. A head contact that still runs could otherwise start
// piece contacts after the list was emptied.
void Manager::StopAllContacts() {
  std::vector<ContactPtr> taken;
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> hold(contact_lock);
    taken.assign(contacts.begin(), contacts.end());
    contacts.clear();
    done.swap(finished_);
  }
  for (const ContactPtr &c : taken) c->Stop();
  for (const ContactPtr &c : taken)
    if (c->thread.joinable()) c->thread.join();
  for (std::thread &t : done)
    if (t.joinable()) t.join();
}

Manager::~Manager() {
  {
    std::lock_guard<std::mutex> hold(task_lock);
    for (const TaskPtr &t : tasks) t->stopped = true;
  }
  // Each thread has to be joined before the members go, because destroying a std::thread that is
  // still joinable ends the program.
  StopAllContacts();
}

// Marks the task stopped and stops its contacts; the file keeps its status unless it was running.
void StopTask(const TaskPtr &t) {
  // The flag comes first, so that no new contact can start between it and the collection in
  // StopContacts.
  t->stopped = true;
  TheManager().StopContacts(t->id);
  // Read after the contacts are joined, when none of them can change it any more. The task stays
  // listed; dropping it is left to the caller.
  const int32_t s = t->file->status;
  if (s == kDlRegistered || s == kDlPreparing || s == kDlDownloading) t->file->status = kDlStopped;
}

bool CopyOut(const std::wstring &text, wchar_t *out, size_t size) {
  if (!out) return true;
  // The terminator counts, so "abc" needs room for 4. A text that does not fit is not cut: the
  // caller gets an empty one and false. A null target means the text is not wanted and counts as
  // fitting.
  if (text.size() + 1 > size) {
    if (size) out[0] = L'\0';
    return false;
  }
  wcscpy(out, text.c_str());
  return true;
}

const wchar_t *HeaderOf(const TaskPtr &t, const wchar_t *name) {
  // Holds the copy whose pointer is returned, one per thread. The pointer is good until the same
  // thread next finds a header; the copy is made under answer_lock because the head contact may
  // replace the answer.
  thread_local std::wstring value;
  if (!t || !name) return nullptr;
  std::lock_guard<std::mutex> hold(t->answer_lock);
  if (!t->answer) return nullptr;
  const wchar_t *v = t->answer->Headers().QueryHeader(name);
  if (!v) return nullptr;
  value = v;
  return value.c_str();
}

}  // namespace

int FtZeroFill(int fd, int64_t size, const std::function<bool(int32_t)> &report) {
  static const char kZeros[4096] = {};
  // The loop runs once more than there are full blocks, to write the rest: 10000 bytes are written
  // as 4096, 4096 and 1808. A rest of 0 writes nothing.
  const int64_t blocks = size / 4096, rest = size % 4096;
  // The number of blocks in a fifth of the file, as 20480 is 5 * 4096. A file of 51 blocks has
  // step 10 and reports 1 to 5 at blocks 10, 20, 30, 40 and 50. Below 20480 bytes step is 0 and no
  // progress is reported.
  const int64_t step = size >= 20480 ? size / 20480 : 0;
  for (int64_t i = 0; i <= blocks; ++i) {
    const size_t n = i < blocks ? 4096 : static_cast<size_t>(rest);
    if (n && write(fd, kZeros, n) != static_cast<ssize_t>(n)) return -1;
    // Blocks that report no step ask report(0) at every 256th, the first included, so a stop is
    // noticed about once per megabyte.
    if (step && i > 0 && i < blocks && i % step == 0 && i / step <= 5) {
      if (!report(static_cast<int32_t>(i / step))) return 0;
    } else if (i % 256 == 0 && !report(0)) {
      return 0;
    }
  }
  return 1;
}

// --- the interface ---

void *HttpDUManagerInit(const wchar_t *first_name, const wchar_t *second_name) {
  Manager &m = TheManager();
  std::lock_guard<std::mutex> hold(m.state_lock);
  // Counted on every call, also when already initialised; each call needs its own
  // HttpDUManagerUninit before the manager shuts down.
  ++m.use_count;
  if (!m.initialised) {
    m.list_path = FtRequestListPath(first_name, second_name);
    const std::string folder = FtInstallTempFolder();
    if (!m.list_path.empty()) {
      // Done once per initialisation and before the list is read. Without a list path the manager
      // still works, but requests are not kept on disk.
      safefile::RemoveLeftoverTempFiles(folder);
      FtListLoad load = FtReadRequestList(m.list_path, folder);
      std::lock_guard<std::mutex> list(m.request_lock);
      for (CDownloadRequest &r : load.requests) m.requests.push_back(std::move(r));
      if (load.last_id > m.last_request_id) m.last_request_id = load.last_id;
    }
    m.initialised = true;
  }
  return &m;
}

int HttpDUManagerUninit() {
  Manager &m = TheManager();
  {
    std::lock_guard<std::mutex> hold(m.state_lock);
    if (!m.initialised) {
      if (m.use_count > 0) --m.use_count;
      return 0;
    }
    // While other users remain, only the count goes down, and what is left of it is returned.
    // state_lock is released before contacts are joined, since a callback may ask IsInitialised.
    if (m.use_count > 0 && --m.use_count > 0) return m.use_count;
  }
  std::vector<TaskPtr> of_requests;
  {
    std::lock_guard<std::mutex> hold(m.task_lock);
    // Only downloads that belong to a request are stopped; those begun by HttpDownloadFile have
    // request id 0 and go on.
    for (const TaskPtr &t : m.tasks)
      if (t->request_id) of_requests.push_back(t);
  }
  for (const TaskPtr &t : of_requests) {
    StopTask(t);
    {
      std::lock_guard<std::mutex> hold(m.request_lock);
      if (CDownloadRequest *r = m.FindRequest(t->request_id)) {
        // The task holds the latest sum and file, so they go back into the request before the list
        // is written.
        r->md5 = t->md5;
        r->file = t->file;
      }
    }
    m.DropTask(t);
  }
  // Must come before the requests are cleared, or an empty list would replace the stored one.
  m.WriteList();
  {
    std::lock_guard<std::mutex> hold(m.request_lock);
    m.requests.clear();
  }
  std::lock_guard<std::mutex> hold(m.state_lock);
  m.initialised = false;
  return 1;
}

int HttpDownloadFileStart(void *, const wchar_t *host, const wchar_t *url, int secure, const wchar_t *file_path,
                          const wchar_t *app_name, HttpDownloadCallback callback, int user_data, int use_md5,
                          const wchar_t *last_modified, const DownloadProxyInfo *proxy) {
  Manager &m = TheManager();
  if (!m.IsInitialised() || !host || !url) return 0;
  CDownloadRequest r;
  r.id = ++m.last_request_id;
  r.app_name = app_name ? app_name : L"";
  r.host = host;
  r.url = url;
  r.secure = secure;
  r.use_md5 = use_md5;
  r.submit_time = SubmitTime();
  r.file = std::make_shared<CDownloadFile>();
  r.file->path = file_path && *file_path ? std::wstring(file_path) : DefaultFile(FtInstallTempFolder());
  // The request and the task share one file object, so a query sees the progress its contacts
  // make. The copy is taken now because r is moved into the list below.
  const std::shared_ptr<CDownloadFile> file = r.file;
  const int32_t id = r.id;
  {
    std::lock_guard<std::mutex> hold(m.request_lock);
    m.requests.push_back(std::move(r));
  }
  // The entry is on disk before the task starts, because UpdateEntry only changes an existing list
  // file.
  m.WriteList();
  TaskPtr t = m.NewTask(id, host, url, secure, app_name ? app_name : L"", callback, user_data, use_md5, proxy);
  t->file = file;
  if (last_modified) t->last_modified = last_modified;
  m.Launch(t);
  return id;
}

int HttpDownloadFileRemove(void *, int request_id) {
  Manager &m = TheManager();
  if (!m.IsInitialised()) return kDlNotInit;
  if (TaskPtr t = m.TaskOfRequest(request_id)) {
    // Must happen before request_lock is taken: a contact that saves its entry needs that lock,
    // and joining it here with the lock held would never end.
    StopTask(t);
    m.DropTask(t);
  }
  {
    std::lock_guard<std::mutex> hold(m.request_lock);
    auto it = m.requests.begin();
    while (it != m.requests.end() && it->id != request_id) ++it;
    if (it == m.requests.end()) return kDlNoSuch;
    // Only the work file of an unfinished download is deleted. A finished one has been renamed to
    // its final path and is left to the user.
    if (it->file && it->file->status != kDlFinished && !it->file->path.empty())
      unlink(Utf8(it->file->WorkPath()).c_str());
    m.requests.erase(it);
  }
  m.WriteList();
  return kDlOk;
}

int HttpDownloadFileQuery(void *, int request_id, wchar_t *host, size_t host_size, wchar_t *url, size_t url_size,
                          int *secure, wchar_t *file_path, size_t path_size, int64_t *received,
                          HttpDownloadCallback callback, int user_data) {
  Manager &m = TheManager();
  if (!m.IsInitialised()) return kDlNotInit;
  std::wstring h, u, p;
  int32_t sec = 0, status = 0, progress = 0;
  int64_t got = 0;
  bool has_file = false;
  {
    std::lock_guard<std::mutex> hold(m.request_lock);
    CDownloadRequest *r = m.FindRequest(request_id);
    if (!r) return kDlNoSuch;
    h = r->host;
    u = r->url;
    sec = r->secure;
    if (r->file) {
      has_file = true;
      // Taken inside request_lock. Everything is copied out, so the callback at the end runs
      // without locks and may call the interface again.
      std::lock_guard<std::mutex> file(r->file->lock);
      p = r->file->path;
      got = r->file->received;
      status = r->file->status;
      progress = r->file->progress;
    }
  }
  // A single & on purpose of effect: all three copies are made even if the first does not fit,
  // where && would leave later buffers unset.
  const bool fits = CopyOut(h, host, host_size) & CopyOut(u, url, url_size) & CopyOut(p, file_path, path_size);
  if (secure) *secure = sec;
  if (received) *received = got;
  if (!fits) return kDlTooSmall;
  // A stopped download is shown to the callback as failed, while the stored status stays stopped.
  if (callback && has_file && !callback(user_data, status == kDlStopped ? kDlFailed : status, progress))
    return kDlCallbackStop;
  return kDlOk;
}

int HttpDownloadFileStop(void *, int request_id) {
  Manager &m = TheManager();
  if (!m.IsInitialised()) return kDlNotInit;
  if (TaskPtr t = m.TaskOfRequest(request_id)) {
    StopTask(t);
    // Saved after the contacts are joined, so the positions in the entry are final, and before the
    // task is dropped.
    m.UpdateEntry(request_id, t->file.get());
    m.DropTask(t);
    return kDlOk;
  }
  std::lock_guard<std::mutex> hold(m.request_lock);
  // Without a task nothing runs, so a status that still says downloading, as a loaded entry may,
  // is set to stopped. The answer is kDlNoSuch either way.
  if (CDownloadRequest *r = m.FindRequest(request_id))
    if (r->file && r->file->status == kDlDownloading) r->file->status = kDlStopped;
  return kDlNoSuch;
}

int HttpDownloadFileResume(void *, int request_id, HttpDownloadCallback callback, int user_data,
                           const DownloadProxyInfo *proxy) {
  Manager &m = TheManager();
  if (!m.IsInitialised()) return kDlNotInit;
  std::shared_ptr<CDownloadFile> file;
  std::wstring host, url, app, md5;
  int32_t secure = 0;
  {
    std::lock_guard<std::mutex> hold(m.request_lock);
    CDownloadRequest *r = m.FindRequest(request_id);
    if (!r) return kDlNoSuch;
    if (!r->file) return kDlCallbackStop;
    file = r->file;
    host = r->host;
    url = r->url;
    app = r->app_name;
    md5 = r->md5;
    secure = r->secure;
  }
  // One task at a time per request, since two would write the same work file.
  if (m.TaskOfRequest(request_id)) return kDlBusy;
  if (file->status == kDlFinished) {
    if (callback) callback(user_data, kDlFinished, 100);
    return kDlOk;
  }
  // The sum is checked on a resume only if the request already holds one.
  TaskPtr t = m.NewTask(request_id, host, url, secure, app, callback, user_data, !md5.empty(), proxy);
  t->md5 = md5;
  t->file = file;
  struct stat st;
  const std::string path = Utf8(file->WorkPath());
  int32_t report_status = kDlRegistered, report_value = 0;
  {
    std::lock_guard<std::mutex> hold(file->lock);
    // The work file has its full size from the start, because it is filled with zeros first. A
    // matching size therefore shows that the file was prepared, not that it is complete; the
    // pieces tell what is missing.
    if (!path.empty() && stat(path.c_str(), &st) == 0 && st.st_size == file->total && file->total > 0) {
      t->resume = 1;
      const int32_t s = file->status;
      if (s == kDlDownloading || s == kDlStopped || s > 100) file->status = kDlDownloading;
      report_status = kDlDownloading;
      // Progress below 6 is shown as 5, the last value of the preparation: 3 becomes 5, while 40
      // stays 40.
      report_value = file->progress < 6 ? 5 : file->progress;
    } else {
      file->StartOver(false);
    }
  }
  if (callback) callback(user_data, report_status, report_value);
  m.Launch(t);
  return kDlOk;
}

int HttpDownloadFile(const wchar_t *host, const wchar_t *url, int secure, const wchar_t *file_path,
                     const wchar_t *app_name, HttpDownloadCallback callback, int user_data, int use_md5,
                     const wchar_t *last_modified, const wchar_t *post_data, const DownloadProxyInfo *proxy) {
  if (!host || !url) return 0;
  Manager &m = TheManager();
  // Request id 0 keeps this download out of the stored list, and the manager need not be
  // initialised. The id returned is a task id, for HttpCancelDownloadFile and
  // HttpRespQueryByTaskID.
  TaskPtr t = m.NewTask(0, host, url, secure, app_name ? app_name : L"", callback, user_data, use_md5, proxy);
  t->file = std::make_shared<CDownloadFile>();
  t->file->path = file_path && *file_path ? std::wstring(file_path) : DefaultFile(FtInstallTempFolder());
  if (last_modified) t->last_modified = last_modified;
  if (post_data) {
    // Set before Launch, as the contact picks its method when it is made. An empty text still
    // makes a post; only a null pointer means a plain download.
    t->has_post = true;
    t->post = Utf8(post_data);
  }
  const int32_t id = t->id;
  m.Launch(t);
  return id;
}

int HttpCancelDownloadFile(int task_id) {
  Manager &m = TheManager();
  TaskPtr t = m.FindTask(task_id);
  if (!t) return kDlNoSuch;
  if (!t->file) return kDlNotInit;
  const int32_t s = t->file->status;
  // A task that finished or ended above 100 is just dropped. Otherwise its contacts are joined
  // first, so nobody writes to the work file when it is deleted.
  if (s != kDlFinished && s <= 100) {
    StopTask(t);
    if (!t->file->path.empty()) unlink(Utf8(t->file->WorkPath()).c_str());
  }
  m.DropTask(t);
  return kDlOk;
}

const wchar_t *HttpRespQueryByTaskID(int task_id, const wchar_t *name) {
  return HeaderOf(TheManager().FindTask(task_id), name);
}

const wchar_t *HttpRespQueryByReqID(int request_id, const wchar_t *name) {
  return HeaderOf(TheManager().TaskOfRequest(request_id), name);
}

int StopAllContactTask() {
  Manager &m = TheManager();
  std::vector<TaskPtr> all;
  {
    std::lock_guard<std::mutex> hold(m.task_lock);
    all.assign(m.tasks.begin(), m.tasks.end());
    m.tasks.clear();
  }
  // Marked before the contacts are collected, so that a head contact still at work cannot add
  // piece contacts afterwards. The requests themselves stay in the list.
  for (const TaskPtr &t : all) t->stopped = true;
  m.StopAllContacts();
  return 1;
}

int HttpConfig() { return 1; }

// Passing null brings back the real wait between tries.
void FtSetRetryWaitForTest(void (*wait)(int milliseconds)) { g_retry_wait_hook = wait; }

bool FtComputingMd5ForTest() { return TheManager().ComputingMd5(); }

size_t FtRunningContactsForTest() { return TheManager().ContactCount(); }

size_t FtRunningTasksForTest() {
  Manager &m = TheManager();
  std::lock_guard<std::mutex> hold(m.task_lock);
  return m.tasks.size();
}
