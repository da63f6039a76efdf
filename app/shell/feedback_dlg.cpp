/*
 * Carries feedback from the typed text to the service's verdict. The view controller loads the
 * settings, wraps them in a sender and gives that to the dialog, which finds its fields, turns
 * Send on and off by the trimmed message and builds the request map. The Relay is the shared
 * state: while the dialog holds one, a request is on its way and no second one starts. The answer
 * returns through it on the main loop and either closes the window or turns Send on again. The
 * controller calls UninitDialog before dropping the dialog, so late answers find nobody.
 */
#include "feedback_dlg.h"

#include <glib.h>

#include <regex>

#include "app_framework.h"
#include "common_controller.h"
#include "ipm_mobile.h"
#include "ipm_response_handler.h"
#include "quindle/Application.h"
#include "runloop.h"
#include "shell_dialogs.h"
#include "shell_ui.h"
#include "url_connection.h"

using PubQuindle::Element;
using shellui::EventType;
using shellui::ShellEvent;

namespace {
constexpr uint32_t kClicked = 0x30000;
constexpr uint32_t kFieldBytes = 2048;  // the text read is at most 2,047 bytes
constexpr double kFeedbackTimeout = 10;
constexpr char kFeedbackMethod[] = "FeedBack";

// Takes over the caller's reference. An element of the right type is returned with it, and one of
// another type is released here, or its reference would leak. Null passes through as null.
template <class T>
T *FindTyped(Element *found) {
  T *typed = dynamic_cast<T *>(found);
  if (found && !typed) found->Release();
  return typed;
}

// A missing key gives an empty text, which complete() then counts as not set. GLib allocates the
// value, so it is copied before being freed, and g_free accepts null.
std::string KeyFileText(GKeyFile *file, const char *key) {
  gchar *value = g_key_file_get_string(file, "Feedback", key, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}
}  // namespace

FeedbackServiceSettings LoadFeedbackServiceSettings() {
  // The user's folder goes first because the first file that loads is the one used.
  std::vector<std::string> folders = {g_get_user_config_dir()};
  for (const gchar *const *dir = g_get_system_config_dirs(); dir && *dir; ++dir) folders.emplace_back(*dir);
  return LoadFeedbackServiceSettings(folders);
}

// Files are not merged. A user file with nothing but "AppKey" hides a full system file and leaves
// the settings incomplete. A file that is absent or cannot be parsed sends the search on to the
// next folder.
FeedbackServiceSettings LoadFeedbackServiceSettings(const std::vector<std::string> &folders) {
  FeedbackServiceSettings settings;
  for (const std::string &folder : folders) {
    const std::string path = folder + "/Ovantis Lumetta+/feedback.conf";
    GKeyFile *file = g_key_file_new();
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      settings.app_key = KeyFileText(file, "AppKey");
      settings.app_secret = KeyFileText(file, "AppSecret");
      settings.service_url = KeyFileText(file, "ServiceURL");
      settings.namespace_url = KeyFileText(file, "NamespaceURL");
      settings.ca_file = KeyFileText(file, "CAFile");
      g_key_file_free(file);
      return settings;
    }
    g_key_file_free(file);
  }
  // No folder had a usable file, so all the texts are empty and complete() is false.
  return settings;
}

FeedbackSender MakeFeedbackSender(const FeedbackServiceSettings &settings) {
  // The settings are captured by value, because the sender is kept by the dialog long after the
  // caller's own copy has gone.
  return [settings](const IpmValue &request, std::shared_ptr<IPMMResponse> receiver) {
    // Refuses before anything is set up or sent. The dialog shows this as a failed request.
    if (!settings.complete()) return false;
    lumetta::platform::SetUrlTrustedCaFile(settings.ca_file);
    const std::string method = kFeedbackMethod;
    return IPMMobile::soapCall(&request, &method, &settings.namespace_url, nullptr, &settings.service_url,
                               &settings.app_secret, kFeedbackTimeout, std::move(receiver));
  };
}

std::string TrimFeedbackText(const std::string &text) {
  const char *begin = text.c_str();
  const char *end = begin + text.size();
  // The g_utf8 steps below need valid UTF-8, so other bytes come back untrimmed. Working by
  // character also removes white space beyond ASCII, such as the no-break space.
  if (!g_utf8_validate(begin, gssize(text.size()), nullptr)) return text;
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Walks back one character at a time, moving the end to where that character starts. A text of
  // nothing but white space has already met the end in the loop above and comes out empty. "  a b
  // \n" gives "a b", with the inner space kept.
  while (end > begin) {
    const char *last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

bool IsFeedbackEmail(const std::string &address) {
  // std::regex's \w is ASCII: letters such as "é" are not word characters.
  static const std::regex pattern(R"(\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*)",
                                  std::regex::ECMAScript | std::regex::icase);
  return std::regex_search(address, pattern);
}

// Hands the service's answer to the dialog on a later pass of the loop, away from the
// connection's callbacks; a dialog that went away hears nothing.
class CLEFeedbackDlg::Relay : public IPMMResponse, public std::enable_shared_from_this<Relay> {
 public:
  explicit Relay(CLEFeedbackDlg *dialog) : dialog_(dialog) {}
  void Detach() { dialog_ = nullptr; }
  void response(const IpmValue *result, int err) override {
    // The posted function has to own the relay, since the dialog may drop its reference before the
    // loop gets there.
    std::shared_ptr<Relay> self = shared_from_this();
    // Judged now, so that only a bool crosses to the later pass and the result pointer is not used
    // after this call.
    const bool accepted = FeedbackReplyAccepted(result, err);
    lumetta::platform::PerformOnMainThread([self, accepted] {
      // Looked up when the function runs, not when it was posted, so a Detach in between still
      // counts.
      if (self->dialog_) self->dialog_->OnReply(accepted);
    });
  }

 private:
  CLEFeedbackDlg *dialog_;
};

CLEFeedbackDlg::CLEFeedbackDlg(CAppFramework *framework, Element *root, IDialogCloser *closer, FeedbackSender sender,
                               std::string app_key)
    : CUIPluginBase(framework, root), closer_(closer), sender_(std::move(sender)), app_key_(std::move(app_key)) {}

// After UninitDialog the relay and the fields are null and nothing is released twice. This covers
// a dialog destroyed without it.
CLEFeedbackDlg::~CLEFeedbackDlg() {
  if (relay_) relay_->Detach();
  for (Element *e : {static_cast<Element *>(info_), static_cast<Element *>(address_), static_cast<Element *>(send_),
                     static_cast<Element *>(cancel_)})
    if (e) e->Release();
}

void CLEFeedbackDlg::AttachEventHandlers() {
  AddHandler("Btn_Save", kClicked, PubQuindle::QuiHandler(&CLEFeedbackDlg::SendFeedback));
  AddHandler("Btn_Cancel", kClicked, PubQuindle::QuiHandler(&CLEFeedbackDlg::OnCancel));
  AddHandler("Edt_Info", PubQuindle::kEventEditTextChanged, PubQuindle::QuiHandler(&CLEFeedbackDlg::OnInfoTextChanged));
}

void CLEFeedbackDlg::InitDialog() {
  // Each lookup below is guarded by its own null check, so a second call takes no second
  // reference.
  if (!GetRootElement()) return;
  if (!info_) info_ = FindTyped<PubQuindle::Edit>(FindRetained("Edt_Info"));
  if (!address_) address_ = FindTyped<PubQuindle::Edit>(FindRetained("Edt_AddressInfo"));
  if (!send_) send_ = FindTyped<PubQuindle::Button>(FindRetained("Btn_Save"));
  if (!cancel_) cancel_ = FindTyped<PubQuindle::Button>(FindRetained("Btn_Cancel"));
  // The native fields are made now, before the window first shows: made later they would
  // rearrange the window's widgets in the middle of its first allocation.
  for (PubQuindle::Edit *field : {info_, address_})
    if (field && !field->GetSystemEdit()) field->CreateEditWnd();
  AttachEventHandlersIfLoaded();
  // Sets the button's first state, as no change event has come from the field yet.
  UpdateState();
  if (info_ && framework_ && framework_->GetApplication()) framework_->GetApplication()->SetFocus(info_);
}

void CLEFeedbackDlg::UninitDialog() {
  // Detaching comes first. The connection may still hold the relay, and an answer after this point
  // must not reach a dialog without fields.
  if (relay_) relay_->Detach();
  relay_.reset();
  DetachEventHandlers();
  for (Element **e : {reinterpret_cast<Element **>(&info_), reinterpret_cast<Element **>(&address_),
                      reinterpret_cast<Element **>(&send_), reinterpret_cast<Element **>(&cancel_)}) {
    // Clearing each pointer after its release leaves nothing for a second call or the destructor
    // to release.
    if (*e) (*e)->Release();
    *e = nullptr;
  }
  SetRootElement(nullptr);
}

std::string CLEFeedbackDlg::FieldText(PubQuindle::Edit *field) const {
  char buffer[kFieldBytes] = {};
  // The field cuts on a character boundary, so the text stays valid UTF-8.
  field->GetText(buffer, kFieldBytes);
  return buffer;
}

// Send is on when the trimmed message has text and no request is pending: " x " turns it on, "   "
// does not. The address plays no part here and is checked on the click.
void CLEFeedbackDlg::UpdateState() {
  if (!info_ || !send_) return;
  const bool has_text = !TrimFeedbackText(FieldText(info_)).empty();
  send_->SetEnable(has_text && !Sending() ? 1 : 0);
}

// The message and the informative text are identifiers looked up through the framework. A null
// informative gives an empty line, and without a UI nothing is shown.
void CLEFeedbackDlg::Alert(const char *informative, bool critical, const char *message) {
  shellui::ShellUI *ui = framework_ ? framework_->GetUI() : nullptr;
  if (!ui) return;
  shellui::AlertSpec spec;
  spec.style = critical ? shellui::AlertStyle::kCritical : shellui::AlertStyle::kInformational;
  spec.title = framework_->GetAppTitle().value_or("");
  spec.message = framework_->Text(message);
  spec.informative = informative ? framework_->Text(informative) : std::string();
  spec.buttons = {framework_->Text("IDS_OK")};
  ui->RunAlert(spec);
}

void CLEFeedbackDlg::SendFeedback(PubQuindle::Object *, PubQuindle::EventArgs *) {
  // Stops a second click while an answer is pending, independently of how the button looks.
  if (!framework_ || !info_ || !address_ || Sending()) return;
  const std::string text = TrimFeedbackText(FieldText(info_));
  const std::string email = TrimFeedbackText(FieldText(address_));
  if (email.empty() || !IsFeedbackEmail(email)) {
    Alert(nullptr, true, "IDS_Email_Warning");
    return;
  }
  // The map keeps the order of these calls, so moving a line changes the order in which the
  // members stand in the request.
  IpmValue request = IpmValue::Map();
  request.Set("email", IpmValue::Text(email));
  request.Set("version", IpmValue::Text(CommonController::GetVersion()));
  request.Set("contents", IpmValue::Text(text));
  const char *language = framework_->GetLanguage();
  // A std::string cannot be built from a null pointer, so an unknown language becomes an empty
  // text.
  request.Set("lan", IpmValue::Text(language ? language : ""));
  request.Set("appkey", IpmValue::Text(app_key_));
  // Made before the sender runs, both because the sender takes it as receiver and because
  // Sending() has to be true for the UpdateState that follows.
  relay_ = std::make_shared<Relay>(this);
  UpdateState();  // one request at a time
  // The first test keeps an empty std::function from being called, which would throw.
  const bool sent = sender_ && sender_(request, relay_);
  g_info("feedback result :%s", sent ? "yes" : "no");
  if (sent) return;
  // The sender may have kept the receiver although it returned false. Detached, it cannot bring a
  // second verdict after the alert below.
  relay_->Detach();
  relay_.reset();
  // Has to follow the reset, since Send stays off while the relay is there.
  UpdateState();
  Alert("IDS_Feedback_Failed", true);
}

// The call's own code and the reply's "code" are separate, and both have to agree. The kind is
// checked before the number because null and false also carry the default number 0 and would
// otherwise pass.
bool FeedbackReplyAccepted(const IpmValue *result, int err) {
  if (err != kIpmSuccess || !result) return false;
  const IpmValue *code = result->Find("code");
  if (!code) return false;
  if (code->kind == IpmValue::Kind::kNumber) return code->number == 0;
  return code->kind == IpmValue::Kind::kText && code->text == "0";
}

void CLEFeedbackDlg::OnReply(bool accepted) {
  // A repeated answer to the same request finds the relay already gone and ends here.
  if (!relay_) return;
  relay_.reset();
  // Keeps this dialog while the window closes around it.
  CZBAutoPtr<CLEFeedbackDlg> keep(this);
  if (accepted) {
    // The window closes before the thanks are shown, so the alert runs on a dialog that just the
    // pointer above may be keeping.
    if (closer_) closer_->closeFeedbackWindow();
    Alert("IDS_Feedback_Info", false);
    return;
  }
  // The fields are left untouched, so the user can send the same text again.
  UpdateState();
  Alert("IDS_Feedback_Failed", true);
}

// Closes the window without calling off a pending request. Its answer is dropped once UninitDialog
// has detached the relay.
void CLEFeedbackDlg::OnCancel(PubQuindle::Object *, PubQuindle::EventArgs *) {
  if (closer_) closer_->closeFeedbackWindow();
}

void CLEFeedbackDlg::OnInfoTextChanged(PubQuindle::Object *, PubQuindle::EventArgs *) { UpdateState(); }

void CLEFeedbackDlg::OnSysEvent(const ShellEvent &event) {
  // Reacts to the press alone, so the release of the same key does not close a second time.
  if (event.type == EventType::kKeyDown && DialogKeyCode(event) == kKeyEscape && closer_) closer_->closeFeedbackWindow();
}

LEFeedbackViewController::LEFeedbackViewController(const QuiHostWindow &host, IDialogCloser *closer, QuiViewEnv env)
    : MyQuiViewController("App_FeedBack.xml", host, std::move(env)), closer_(closer) {}

LEFeedbackViewController::~LEFeedbackViewController() {
  // Runs while the controller still holds its reference, so the dialog is detached before that
  // reference goes.
  if (m_feedbackDlgPtr) m_feedbackDlgPtr->UninitDialog();
  m_feedbackDlgPtr = nullptr;
}

void LEFeedbackViewController::loadView() {
  // The base class has to load first, because the dialog is built on the root element taken from
  // it.
  MyQuiViewController::loadView();
  initFeedbackDlg();
}

void LEFeedbackViewController::initFeedbackDlg() {
  // One dialog per controller, however often the view is loaded.
  if (m_feedbackDlgPtr) return;
  // Read once, when the dialog is made. A changed file takes effect with the next controller.
  const FeedbackServiceSettings settings = LoadFeedbackServiceSettings();
  m_feedbackDlgPtr = new CLEFeedbackDlg(CommonController::sharedInstance().GetAppFramework(), getRootElement(), closer_,
                                        MakeFeedbackSender(settings), settings.app_key);
  m_feedbackDlgPtr->SetOwner(this);
  m_feedbackDlgPtr->InitDialog();
}

void LEFeedbackViewController::getSysEvent(const ShellEvent &event) {
  // Events that come before the view is loaded have no dialog and are dropped.
  if (m_feedbackDlgPtr) m_feedbackDlgPtr->OnSysEvent(event);
}
