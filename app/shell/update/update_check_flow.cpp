/*
 * Runs two checks in turn, kind 0 and then kind 1, and turns their results into calls on the host.
 * ShowWindow or CheckUpdateNoWindow starts the first; its callback reads the session in Posted on
 * the check thread, and Continue on the main thread either starts the second or acts on both
 * results. Each run gets a new generation number, and Continue drops work queued under any other.
 */
#include "update_check_flow.h"

namespace update {

namespace {
// Shared by all flows in the process, so a second flow's first ShowWindow does not count as the
// start-up check.
std::atomic<int> g_show_count{0};
}

int UpdateCheckFlow::show_count() { return g_show_count.load(); }
void UpdateCheckFlow::ResetShowCountForTest() { g_show_count = 0; }

UpdateCheckFlow::~UpdateCheckFlow() {
  active_generation_ = 0;
  generation_ = 0;
  host_->StopCheck(0);
  host_->StopCheck(1);
}

void UpdateCheckFlow::StartCheck(int kind) {
  host_->CheckUpdate(kind, kind == 0 ? &UpdateFinished : &UpgradeFinished, this);
}

void UpdateCheckFlow::ShowWindow() {
  const int count = ++g_show_count;
  need_update_ = need_upgrade_ = for_download_ = for_no_window_ = false;
  generation_ = ++counter_;
  active_generation_ = generation_;
  StartCheck(0);
  // With the setting on, count 1 returns here without a window and count 2 goes on to the modal
  // one. With the setting at 0 even count 1 is modal.
  if (host_->ShowUpdateDlg() != 0 && count == 1) return;  // the silent start-up check
  modal_ = true;
  host_->ShowModalWindow();
}

void UpdateCheckFlow::CheckUpdateNoWindow() {
  need_update_ = need_upgrade_ = false;
  for_no_window_ = true;
  generation_ = ++counter_;
  active_generation_ = generation_;
  StartCheck(0);
}

void UpdateCheckFlow::UpdateFinished(void *context, TVCU_tagCuSession *session) {
  if (context) static_cast<UpdateCheckFlow *>(context)->Posted(0, session);
}
void UpdateCheckFlow::UpgradeFinished(void *context, TVCU_tagCuSession *session) {
  if (context) static_cast<UpdateCheckFlow *>(context)->Posted(1, session);
}

// On the check thread: the results are read here, and only they go to the main thread.
void UpdateCheckFlow::Posted(int kind, TVCU_tagCuSession *session) {
  const uint64_t generation = active_generation_.load();
  if (!generation) return;
  const bool available = host_->IsAvailable(session);
  // The age state is asked for only when there is an offer; otherwise 0 stands in for it.
  const int is_new = available ? host_->IsNew(session) : 0;
  host_->PostToMain([this, generation, kind, available, is_new] { Continue(generation, kind, available, is_new); });
}

void UpdateCheckFlow::Continue(uint64_t generation, int kind, bool available, int is_new) {
  if (generation == 0 || generation != generation_) return;  // cancelled or replaced
  // A check without a window counts an available offer only in age state 2; the other checks take
  // it in any state.
  const bool offer = available && (!for_no_window_ || is_new == 2);
  if (kind == 0) {
    need_update_ = offer;
    // The generation stays the same for the second check, so both results belong to one run.
    StartCheck(1);
    return;
  }
  need_upgrade_ = offer;
  // Ends the run before the host calls below, so a repeated continuation of it is dropped.
  generation_ = 0;
  active_generation_ = 0;
  const bool any = need_update_ || need_upgrade_;
  // Only the silent first check takes this branch: it shows nothing without an offer, and a
  // declined alert sets the setting to 0.
  if (host_->ShowUpdateDlg() != 0 && g_show_count.load() == 1 && !modal_ && !for_no_window_) {
    if (!any) return;
    if (host_->Alert(host_->Text("IDS_IPM_UPDATETITLE"), host_->Text("IDS_IPM_UPDATEINFO"), host_->Text("IDS_OK"),
                     host_->Text("IDS_CANCEL"))) {
      host_->SoftUpdate();
    } else {
      host_->SetShowUpdateDlg(0);
    }
    return;
  }
  if (for_no_window_) {
    if (any) host_->SoftUpdateWizard();
    return;
  }
  // Code 1 means an offer, -1 none with the network reachable, -2 none without it.
  StopModal(any ? 1 : host_->NetworkReachable() ? -1 : -2);
}

void UpdateCheckFlow::StopModal(int code) {
  if (!modal_) return;
  modal_ = false;
  host_->CloseWindow();
  EndModalAction(code);
}

// Code 0, which Cancel passes, matches no branch and so ends without an alert.
void UpdateCheckFlow::EndModalAction(int code) {
  const std::string title = host_->Text("IDS_IPM_UPDATETITLE");
  if (code == 1) {
    if (!for_download_) host_->SoftUpdate();
  } else if (code == -1) {
    std::string text = host_->Text("IDS_IPM_UPDATELATEST");
    const size_t at = text.find("%s");  // the one placeholder, replaced once
    if (at != std::string::npos) text.replace(at, 2, host_->Version());
    host_->Alert(title, text, host_->Text("IDS_OK"), "");
  } else if (code == -2) {
    host_->Alert(title, host_->Text("IDS_IPM_UPDATEERROR"), host_->Text("IDS_OK"), "");
  }
}

void UpdateCheckFlow::Cancel() {
  // Zeroed before the checks are stopped, so a callback that begins from here on returns in Posted
  // without reading its session.
  active_generation_ = 0;
  generation_ = 0;
  host_->StopCheck(0);
  host_->StopCheck(1);
  if (for_download_) {
    for_download_ = false;
    host_->EndSheet(0);
    host_->DownloadCancel();
    return;
  }
  StopModal(0);
}

void UpdateCheckFlow::ShowForDownload() { for_download_ = true; }

}  // namespace update
