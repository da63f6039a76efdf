// The update check window's logic: the silent start-up check, the modal menu check, the two
// checks in turn (update, then upgrade), the outcome alerts and Cancel. The window, the
// services and the alerts are the host's; the finish callbacks run on the check thread and
// only post a continuation to the main thread. A continuation whose check has been cancelled
// or replaced (a generation count) is dropped, and no session handle crosses threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct TVCU_tagCuSession;

namespace update {

class UpdateFlowHost {
 public:
  virtual ~UpdateFlowHost() = default;
  // The service manager (kind 0 update, 1 upgrade); StopCheck also releases the session.
  virtual int32_t CheckUpdate(int kind, void (*callback)(void *, TVCU_tagCuSession *), void *context) = 0;
  virtual void StopCheck(int kind) = 0;
  // Read on the check thread inside the callback: update available, age state (2 new).
  virtual bool IsAvailable(TVCU_tagCuSession *session) = 0;
  virtual int IsNew(TVCU_tagCuSession *session) = 0;
  virtual void PostToMain(std::function<void()> work) = 0;
  virtual std::string Text(const std::string &id) = 0;
  virtual std::string Version() = 0;
  virtual bool NetworkReachable() = 0;
  virtual int ShowUpdateDlg() = 0;  // "UpdateSetting"/"ShowUpdateDlg", default 1
  virtual void SetShowUpdateDlg(int value) = 0;
  // The window shown modally over the key window, and closed again.
  virtual void ShowModalWindow() = 0;
  virtual void CloseWindow() = 0;
  virtual void EndSheet(int code) = 0;
  // An alert; true when the default button was chosen.
  virtual bool Alert(const std::string &message, const std::string &informative, const std::string &default_button,
                     const std::string &alternate_button) = 0;
  virtual void SoftUpdate() = 0;
  virtual void SoftUpdateWizard() = 0;
  virtual void DownloadCancel() = 0;
};

class UpdateCheckFlow {
 public:
  explicit UpdateCheckFlow(UpdateFlowHost *host) : host_(host) {}
  ~UpdateCheckFlow();
  UpdateCheckFlow(const UpdateCheckFlow &) = delete;
  UpdateCheckFlow &operator=(const UpdateCheckFlow &) = delete;

  void ShowWindow();
  void CheckUpdateNoWindow();
  void Cancel();
  void EndModalAction(int code);
  // The download sheet.
  void ShowForDownload();

  bool need_update() const { return need_update_; }
  bool need_upgrade() const { return need_upgrade_; }
  bool modal() const { return modal_; }
  bool for_download() const { return for_download_; }
  static int show_count();
  static void ResetShowCountForTest();

 private:
  static void UpdateFinished(void *context, TVCU_tagCuSession *session);
  static void UpgradeFinished(void *context, TVCU_tagCuSession *session);
  void Posted(int kind, TVCU_tagCuSession *session);
  void Continue(uint64_t generation, int kind, bool available, int is_new);
  void StartCheck(int kind);
  void StopModal(int code);

  UpdateFlowHost *host_;
  std::atomic<uint64_t> active_generation_{0};  // read by the callbacks; 0 after Cancel
  uint64_t generation_ = 0;                     // the current check's, on the main thread
  uint64_t counter_ = 0;
  bool need_update_ = false, need_upgrade_ = false;
  bool for_download_ = false, for_no_window_ = false;
  bool modal_ = false;
};

}  // namespace update
