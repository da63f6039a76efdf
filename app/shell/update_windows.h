// The update windows: the update check window (which doubles as the download sheet), the
// software update list and the update download driver, with the coordinator's part that owns
// them and the online-services manager they ask. GTK dialogs; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "update_check_flow.h"
#include "update_download_place.h"

class CAppFramework;
class CIPMMgr;
class IIpmHost;
typedef struct _GtkWidget GtkWidget;

namespace lumetta::platform {
class UrlConnection;
}

// The deployment's trust setting of the update services: "update.conf" (group "Update":
// "CAFile", an authority file trusted in place of the system's) in the user's configuration
// folder "Ovantis Lumetta+", else in the system's configuration folders. The update host is the
// services' own setting ("Update"/"Host").
struct UpdateServiceSettings {
  std::string ca_file;
};
UpdateServiceSettings LoadUpdateServiceSettings();
UpdateServiceSettings LoadUpdateServiceSettings(const std::vector<std::string> &config_folders);

class UpdateServices;

class UpdatingWindowController : public update::UpdateFlowHost {
 public:
  UpdatingWindowController(CAppFramework *framework, UpdateServices *services);
  ~UpdatingWindowController() override;
  UpdatingWindowController(const UpdatingWindowController &) = delete;
  UpdatingWindowController &operator=(const UpdatingWindowController &) = delete;

  void showWindow();
  void checkUpdateNoWindow();
  void showWindowForDownload(GtkWidget *parent);
  void setMaxProgressValue(double value);
  void setProgressValue(double value);
  double progressValue() const { return progress_value_; }
  double maxProgressValue() const { return max_progress_value_; }
  void setStatusText(const std::string &text);
  void setDownloaded();
  void setDownloadError();
  // The buttons.
  void updata();
  void cancel();

  GtkWidget *window() const { return window_; }

  // The flow's host.
  int32_t CheckUpdate(int kind, void (*callback)(void *, TVCU_tagCuSession *), void *context) override;
  void StopCheck(int kind) override;
  bool IsAvailable(TVCU_tagCuSession *session) override;
  int IsNew(TVCU_tagCuSession *session) override;
  void PostToMain(std::function<void()> work) override;
  std::string Text(const std::string &id) override;
  std::string Version() override;
  bool NetworkReachable() override;
  int ShowUpdateDlg() override;
  void SetShowUpdateDlg(int value) override;
  void ShowModalWindow() override;
  void CloseWindow() override;
  void EndSheet(int code) override;
  bool Alert(const std::string &message, const std::string &informative, const std::string &default_button,
             const std::string &alternate_button) override;
  void SoftUpdate() override;
  void SoftUpdateWizard() override;
  void DownloadCancel() override;

 private:
  void MakeWindow();
  void StartBusy();
  void StopBusy();
  void CentreOver(GtkWidget *parent);

  CAppFramework *framework_;
  UpdateServices *services_;
  GtkWidget *window_ = nullptr;
  GtkWidget *title_ = nullptr, *message_ = nullptr, *progress_ = nullptr;
  GtkWidget *update_button_ = nullptr, *cancel_button_ = nullptr;
  unsigned pulse_ = 0;
  double progress_value_ = 0, max_progress_value_ = 0;
  bool downloaded_ = false, download_error_ = false, running_modal_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the posted continuations
  // Last: its destructor stops both checks while the rest still stands.
  std::unique_ptr<update::UpdateCheckFlow> flow_;
};

class BasicUpdateDriver {
 public:
  BasicUpdateDriver(CAppFramework *framework, UpdateServices *services);
  ~BasicUpdateDriver();
  BasicUpdateDriver(const BasicUpdateDriver &) = delete;
  BasicUpdateDriver &operator=(const BasicUpdateDriver &) = delete;

  // Downloads the package and its signature (the address with ".sig") into a folder of its
  // own; https only.
  void downloadUpdate(const std::string &url);
  // Opens the package only when its signature verifies with the program's key, then quits.
  void installAndRelaunch();
  void downloadCancel();
  bool finished() const { return finished_; }
  const std::string &downloadPath() const { return place_->file(); }

 private:
  class Receiver;
  friend class Receiver;
  void OnResponse(uint64_t generation, long status);
  void OnLength(uint64_t generation, int64_t length);
  void OnData(uint64_t generation, const uint8_t *bytes, size_t length);
  void OnFinish(uint64_t generation);
  void OnFail(uint64_t generation);
  void StartSignature();
  void Abort();
  void Fail();

  CAppFramework *framework_;
  UpdateServices *services_;
  std::shared_ptr<lumetta::platform::UrlConnection> download_;
  std::unique_ptr<update::DownloadPlace> place_;  // one per download
  std::string url_, signature_;
  int fd_ = -1;
  uint64_t generation_ = 0;  // of the running exchange; callbacks of older ones are dropped
  bool fetching_signature_ = false, finished_ = false, downloaded_ = false;
};

class SoftUpdataWindowController {
 public:
  SoftUpdataWindowController(CAppFramework *framework, UpdateServices *services);
  ~SoftUpdataWindowController();
  SoftUpdataWindowController(const SoftUpdataWindowController &) = delete;
  SoftUpdataWindowController &operator=(const SoftUpdataWindowController &) = delete;

  void showWindow();
  void showWindowWizard();
  void updataClick();
  void close();
  bool bUpdata() const { return b_updata_; }
  bool bUpgrade() const { return b_upgrade_; }

 private:
  void MakeWindow();
  void RunModal();
  void SelectionChanged();

  CAppFramework *framework_;
  UpdateServices *services_;
  GtkWidget *window_ = nullptr, *table_ = nullptr, *comment_ = nullptr, *check_skip_ = nullptr;
  std::vector<std::map<std::string, std::string>> rows_;
  bool b_updata_ = false, b_upgrade_ = false, skip_updates_ = false, is_for_wizard_ = false;
  bool open_ = false;
};

// The coordinator's part: the manager, the update window and the driver live as long as it;
// the list window is made anew for each request.
class UpdateServices {
 public:
  // The key window is the one the windows centre over and belong to.
  UpdateServices(CAppFramework *framework, std::function<GtkWidget *()> key_window);
  ~UpdateServices();
  UpdateServices(const UpdateServices &) = delete;
  UpdateServices &operator=(const UpdateServices &) = delete;

  // The menu command and the start-up check.
  void menuCheckForUpdate();
  void checkUpdateNoWindow();
  void softUpdate();
  void softUpdateWizard();

  CIPMMgr *ipm() const { return ipm_.get(); }
  GtkWidget *keyWindow() const;
  UpdatingWindowController *updatingWindowController() const { return window_.get(); }
  BasicUpdateDriver *basicUpdateDriver() const { return driver_.get(); }
  SoftUpdataWindowController *softUpdataWindowController() const { return list_.get(); }

 private:
  CAppFramework *framework_;
  std::function<GtkWidget *()> key_window_;
  std::unique_ptr<IIpmHost> host_;
  std::unique_ptr<CIPMMgr> ipm_;
  std::unique_ptr<BasicUpdateDriver> driver_;
  std::unique_ptr<SoftUpdataWindowController> list_;
  std::unique_ptr<UpdatingWindowController> window_;
};
