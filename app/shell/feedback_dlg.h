// The feedback dialog: the user's message and e-mail address sent with the product version, the
// UI language and the application key to the feedback web service. Thanks appear only when the
// service confirmed with a correctly signed reply; otherwise an error shows and the dialog keeps
// what was typed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_logic.h"
#include "ipm_value.h"
#include "my_qui_view_controller.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"

class IDialogCloser;
class IPMMResponse;
namespace shellui {
struct ShellEvent;
}

// The deployment's settings of the feedback service; never part of the program's sources, never
// logged. Read from "feedback.conf" (group "Feedback": "AppKey", "AppSecret", "ServiceURL",
// "NamespaceURL", and "CAFile", an authority file trusted in place of the system's) in the
// user's configuration folder "Ovantis Lumetta+", else in the system's configuration folders.
struct FeedbackServiceSettings {
  std::string app_key, app_secret, service_url, namespace_url, ca_file;
  bool complete() const {
    return !app_key.empty() && !app_secret.empty() && !service_url.empty() && !namespace_url.empty();
  }
};
FeedbackServiceSettings LoadFeedbackServiceSettings();
// The same from the first of these configuration folders that holds the file.
FeedbackServiceSettings LoadFeedbackServiceSettings(const std::vector<std::string> &config_folders);

// Sends a request map with a receiver for the reply; false when nothing could be sent.
using FeedbackSender = std::function<bool(const IpmValue &request, std::shared_ptr<IPMMResponse> receiver)>;
// The program's sender: the "FeedBack" call with the settings, time-out 10 s.
FeedbackSender MakeFeedbackSender(const FeedbackServiceSettings &settings);

// Trimmed of white space and line breaks at both ends.
std::string TrimFeedbackText(const std::string &text);
// The e-mail rule: "\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*" found anywhere, ignoring case,
// with ASCII word characters.
bool IsFeedbackEmail(const std::string &address);

// Whether the service took the feedback: the call ended with a matching signature (200) and the
// reply's own "code" is 0.
bool FeedbackReplyAccepted(const IpmValue *result, int err);

class CLEFeedbackDlg : public CUIPluginBase {
 public:
  CLEFeedbackDlg(CAppFramework *framework, PubQuindle::Element *root, IDialogCloser *closer, FeedbackSender sender,
                 std::string app_key);
  void AttachEventHandlers() override;
  void UpdateState() override;
  virtual void InitDialog();
  virtual void UninitDialog();
  virtual void OnSysEvent(const shellui::ShellEvent &event);

  void SendFeedback(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnCancel(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnInfoTextChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  // The service's answer for the request on its way.
  void OnReply(bool accepted);

  PubQuindle::Edit *InfoField() const { return info_; }
  PubQuindle::Edit *AddressField() const { return address_; }
  PubQuindle::Button *SendButton() const { return send_; }
  PubQuindle::Button *CancelButton() const { return cancel_; }
  bool Sending() const { return relay_ != nullptr; }

 protected:
  ~CLEFeedbackDlg() override;

 private:
  class Relay;
  std::string FieldText(PubQuindle::Edit *field) const;
  void Alert(const char *informative, bool critical, const char *message = "IDS_APPTITLE");

  IDialogCloser *closer_;
  FeedbackSender sender_;
  std::string app_key_;
  PubQuindle::Edit *info_ = nullptr;       // one reference each
  PubQuindle::Edit *address_ = nullptr;
  PubQuindle::Button *send_ = nullptr;
  PubQuindle::Button *cancel_ = nullptr;
  std::shared_ptr<Relay> relay_;  // while a request is on its way
};

class LEFeedbackViewController : public MyQuiViewController {
 public:
  LEFeedbackViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env = DefaultQuiViewEnv());
  ~LEFeedbackViewController() override;
  void loadView() override;
  void initFeedbackDlg();
  void getSysEvent(const shellui::ShellEvent &event) override;
  CLEFeedbackDlg *dialog() const { return m_feedbackDlgPtr; }

 private:
  IDialogCloser *closer_;
  CZBAutoPtr<CLEFeedbackDlg> m_feedbackDlgPtr;
};
