/*
 * Turns database damage and failed face saves into alerts on the main thread. Damage events can
 * arrive on any thread; they collect in a shared, locked queue, and the first one posts a single
 * main-thread task that shows them together. Failed saves come as set events and are likewise
 * folded into one posted alert, except while MayQuit is saving, which asks its own question.
 * Attach starts both listeners and Detach ends them; the queue's owner pointer is cleared then, so
 * a task still waiting does nothing.
 */
#include "store_notices.h"

#include <algorithm>
#include <mutex>

#include "runloop.h"

namespace {

constexpr uint32_t kNoticesTag = 0x53544E43;  // the set's own notices have source 0
constexpr size_t kPathsShown = 10;

// `format` with its "%s" and "%d" placeholders replaced by `values` in order.
std::string Fill(std::string format, const std::vector<std::string> &values) {
  // The search resumes after each inserted value, so a placeholder inside a value stays as text:
  // "%d of %s" with "4" and "a%s" gives "4 of a%s". Surplus values are ignored and surplus
  // placeholders remain.
  size_t at = 0;
  for (const std::string &value : values) {
    size_t s = format.find("%s", at), d = format.find("%d", at);
    // npos is the largest size_t, so the minimum is the nearer placeholder, or npos when neither
    // is found.
    const size_t next = std::min(s, d);
    if (next == std::string::npos) break;
    format.replace(next, 2, value);
    at = next + value.size();
  }
  return format;
}

int64_t RowsOf(const store::DatabaseEvent &event, const char *table) {
  for (const store::TableRows &t : event.kept)
    if (t.table == table) return t.rows;
  return 0;
}

// The paths one a line, the first few only.
std::string PathLines(const std::vector<std::string> &paths) {
  std::string lines;
  for (size_t i = 0; i < paths.size() && i < kPathsShown; ++i) lines += paths[i] + "\n";
  // Ten paths give ten lines; twelve give the first ten and a line with the ellipsis.
  if (paths.size() > kPathsShown) lines += "…\n";
  return lines;
}

}  // namespace

// Held jointly by the notices, the database listener and the posted task, so the last two never
// touch a destroyed CStoreNotices.
struct CStoreNotices::Pending {
  std::mutex mutex;
  std::vector<store::DatabaseEvent> events;  // guarded by mutex
  bool posted = false;                       // guarded by mutex
  CStoreNotices *owner = nullptr;            // main thread only
};

CStoreNotices::CStoreNotices(shellui::ShellUI *ui, std::function<std::string(const char *)> text,
                             std::function<std::string()> title)
    : ui_(ui), text_(std::move(text)), title_(std::move(title)) {}

CStoreNotices::~CStoreNotices() { Detach(); }

void CStoreNotices::Attach(CMediaSetSingleGroup *set) {
  Detach();
  pending_ = std::make_shared<Pending>();
  pending_->owner = this;
  store::SetDatabaseEventListener([pending = pending_](const store::DatabaseEvent &event) {
    store::LogDatabaseEvent(event);
    if (event.empty) return;  // an empty file held nothing to tell of
    std::lock_guard<std::mutex> hold(pending->mutex);
    pending->events.push_back(event);
    // Events that come before the task has run join the queue without posting again: three in a
    // row give one task and one alert.
    if (pending->posted) return;
    pending->posted = true;
    lumetta::platform::PerformOnMainThread([pending] {
      if (pending->owner) pending->owner->ShowDamage();
    });
  });
  set_ = set;
  if (set_) {
    tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CStoreNotices::OnSetEvent, kMediaEventFacesNotSaved, kNoticesTag);
    set_->Advise(&record);
  }
}

void CStoreNotices::Detach() {
  if (pending_) {
    // Logging goes on after the notices stop.
    store::SetDatabaseEventListener(store::LogDatabaseEvent);
    pending_->owner = nullptr;
    pending_.reset();
  }
  if (set_) {
    tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CStoreNotices::OnSetEvent, kMediaEventFacesNotSaved, kNoticesTag);
    CMediaSetSingleGroup *set = set_;
    // Cleared before Unadvise: if that call destroys this object, the destructor's Detach finds
    // nothing left to do.
    set_ = nullptr;
    set->Unadvise(&record);  // may release this object's last other reference: nothing after it
  }
}

shellui::AlertSpec CStoreNotices::DamageAlert(const std::vector<store::DatabaseEvent> &events) const {
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kCritical;
  spec.title = title_();
  spec.message = text_("IDS_DBDAMAGED");
  spec.buttons = {text_("IDS_OK")};
  if (events.empty()) return spec;
  // What the last rebuild kept, and every file set aside.
  const store::DatabaseEvent &last = events.back();
  // Fill works by position, so these five counts must stand in the order of the placeholders in
  // the "IDS_DBKEPT" text.
  const std::string kept =
      Fill(text_("IDS_DBKEPT"), {std::to_string(RowsOf(last, "tblFile")), std::to_string(RowsOf(last, "tblFaceInfoSet")),
                                 std::to_string(RowsOf(last, "tblFaceThumb")), std::to_string(RowsOf(last, "tblSkinMask")),
                                 std::to_string(RowsOf(last, "tblSpotParam"))});
  std::vector<std::string> aside;
  for (const store::DatabaseEvent &e : events) aside.push_back(e.set_aside_as);
  spec.informative = Fill(text_("IDS_DBDAMAGED_INFO"), {kept}) + "\n" + PathLines(aside);
  if (!spec.informative.empty() && spec.informative.back() == '\n') spec.informative.pop_back();
  return spec;
}

shellui::AlertSpec CStoreNotices::NotSavedAlert(const std::vector<std::string> &paths, bool quitting) const {
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kCritical;
  spec.title = title_();
  spec.message = text_(quitting ? "IDS_FACESNOTSAVED_QUIT" : "IDS_FACESNOTSAVED");
  spec.informative = PathLines(paths) + text_(quitting ? "IDS_DBBUSY" : "IDS_FACESRETRY");
  // MayQuit takes the second button as consent to quit, so "IDS_YES" must stay second.
  spec.buttons = quitting ? std::vector<std::string>{text_("IDS_NO"), text_("IDS_YES")} : std::vector<std::string>{text_("IDS_OK")};
  return spec;
}

void CStoreNotices::ShowDamage() {
  std::vector<store::DatabaseEvent> events;
  {
    // The queue is emptied under the lock but the alert runs after it is released, so threads
    // reporting damage do not wait for the user. With `posted` reset, damage found while the alert
    // is up posts a new task.
    std::lock_guard<std::mutex> hold(pending_->mutex);
    events.swap(pending_->events);
    pending_->posted = false;
  }
  if (!events.empty() && ui_) ui_->RunAlert(DamageAlert(events));
}

void CStoreNotices::OnSetEvent(uint32_t, int32_t, int32_t, Vistrama3::IZBEventParam *, uint32_t, uint8_t *) {
  // The quit question names the edits itself; elsewhere the alert waits for the set's step to end.
  if (quitting_ || not_saved_posted_.exchange(true)) return;
  // The task holds a reference, so the object lives until it has run.
  CZBAutoPtr<CStoreNotices> self(this);
  lumetta::platform::PerformOnMainThread([self] { self->ShowNotSaved(); });
}

void CStoreNotices::ShowNotSaved() {
  not_saved_posted_ = false;
  if (!set_ || !ui_) return;
  // The paths are read now, not when the event came; if the edits were saved meanwhile, no alert
  // appears.
  const std::vector<std::string> paths = set_->UnsavedPaths();
  if (!paths.empty()) ui_->RunAlert(NotSavedAlert(paths, false));
}

bool CStoreNotices::MayQuit() {
  if (!set_) return true;
  quitting_ = true;
  const int32_t left = set_->SaveChangedPhotos(true);
  quitting_ = false;
  if (left == 0) return true;
  const std::vector<std::string> paths = set_->UnsavedPaths();
  // The list decides, not the count: with no path left to name there is no question and quitting
  // goes on.
  if (paths.empty()) return true;
  // Without a UI nobody can agree to lose the edits, so the answer is false and the retry is
  // started.
  if (ui_ && ui_->RunAlert(NotSavedAlert(paths, true)).result == shellui::kAlertSecondButton) return true;
  if (set_) set_->SaveChangedPhotos(false);  // tried again every second from now on
  return false;
}
