/*
 * Runs the program update on GTK, from the check to the opened package. UpdateServices owns the
 * manager, the check window, the offer list and the download driver, and these reach one another
 * through it, testing for null. A link clicked in the list queues a download; the driver fetches
 * the package and then its signature, and shows its progress in the check window, which then
 * serves as a sheet. Install verifies the signature before the package is opened. Each network
 * exchange has a generation number, and events with an older number are dropped.
 */
#include "update_windows.h"

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>

#include "app_framework.h"
#include "bundle.h"
#include "ipm_mgr.h"
#include "platform_utils.h"
#include "profile_helper.h"
#include "runloop.h"
#include "shell_ui.h"
#include "update_list.h"
#include "update_names.h"
#include "update_signature.h"
#include "url_connection.h"

namespace {

constexpr char kUpdateSection[] = "UpdateSetting";
constexpr char kShowUpdateDlg[] = "ShowUpdateDlg";
constexpr size_t kSignatureLimit = 1024;  // a signature file is 64 bytes
// The package download: an hour at most in all, 30 s to connect, a minute without a byte, and a
// few redirects (to https only; the signature decides what is opened).
constexpr double kDownloadTimeout = 3600, kDownloadConnectTimeout = 30, kDownloadStall = 60;
constexpr int kDownloadRedirects = 5;

// GLib returns a new string that must be freed, or null when the key is missing, which becomes an
// empty text here.
std::string KeyFileText(GKeyFile *file, const char *key) {
  gchar *value = g_key_file_get_string(file, "Update", key, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

// Answers the manager's questions from the framework. The framework is borrowed and may be null;
// the answers are then empty or false.
class UpdateIpmHost : public IIpmHost {
 public:
  explicit UpdateIpmHost(CAppFramework *framework) : framework_(framework) {}
  std::string GetVersion() override { return LumettaAppIdentity().version ? LumettaAppIdentity().version : ""; }
  std::string GetSupportLanguageSet() override {
    const char *language = framework_ ? framework_->GetLanguage() : nullptr;
    return language ? language : "";
  }
  bool OpenURL(const std::string &url) override {
    return framework_ && framework_->GetUI() && framework_->GetUI()->OpenURL(url);
  }

 private:
  CAppFramework *framework_;
};

// Origin = key window origin + half its size - half ours; a zero rectangle without one.
void CentreWindowOver(GtkWidget *window, GtkWidget *parent) {
  int px = 0, py = 0, pw = 0, ph = 0, w = 0, h = 0;
  if (parent && gtk_widget_get_visible(parent)) {
    gtk_window_get_position(GTK_WINDOW(parent), &px, &py);
    gtk_window_get_size(GTK_WINDOW(parent), &pw, &ph);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
  }
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  // With a parent at 100,100 of 800 x 600 and a window of 420 x 150, the result is 100 + 400 - 210
  // = 290 across and 100 + 300 - 75 = 325 down.
  gtk_window_move(GTK_WINDOW(window), px + pw / 2 - w / 2, py + ph / 2 - h / 2);
}

// The bold variant escapes the text, so that a "<" or "&" in a translation is shown and not read
// as markup.
GtkWidget *Label(const std::string &text, bool bold = false) {
  GtkWidget *label = gtk_label_new(nullptr);
  if (bold) {
    gchar *markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
  }
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  return label;
}

// Used when a bold title changes: gtk_label_set_text would turn markup off and the title would
// lose its weight.
void SetBoldText(GtkWidget *label, const std::string &text) {
  gchar *markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
}

// Shows a warning with a single OK button, so there is no result to return. Without a framework or
// its UI nothing is shown.
void RunTextAlert(CAppFramework *framework, const std::string &message, const std::string &informative) {
  shellui::ShellUI *ui = framework ? framework->GetUI() : nullptr;
  if (!ui) return;
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kWarning;
  spec.title = framework->GetAppTitle().value_or("");
  spec.message = message;
  spec.informative = informative;
  spec.buttons = {framework->Text("IDS_OK")};
  ui->RunAlert(spec);
}

}  // namespace

UpdateServiceSettings LoadUpdateServiceSettings() {
  // The user's folder comes first and the system folders follow in GLib's order, so a user's file
  // wins over the system's. GLib ends the list with a null entry.
  std::vector<std::string> folders = {g_get_user_config_dir()};
  for (const gchar *const *dir = g_get_system_config_dirs(); dir && *dir; ++dir) folders.emplace_back(*dir);
  return LoadUpdateServiceSettings(folders);
}

// The first file that loads decides alone. If it has no CAFile, ca_file stays empty and the later
// folders are not asked.
UpdateServiceSettings LoadUpdateServiceSettings(const std::vector<std::string> &folders) {
  UpdateServiceSettings settings;
  for (const std::string &folder : folders) {
    const std::string path = folder + "/Ovantis Lumetta+/update.conf";
    GKeyFile *file = g_key_file_new();
    // No error object is requested: a missing or unreadable file just moves the search to the next
    // folder.
    const bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
    if (loaded) settings.ca_file = KeyFileText(file, "CAFile");
    g_key_file_free(file);
    if (loaded) break;
  }
  return settings;
}

// --- the update check window ---

UpdatingWindowController::UpdatingWindowController(CAppFramework *framework, UpdateServices *services)
    : framework_(framework), services_(services), flow_(std::make_unique<update::UpdateCheckFlow>(this)) {
  // Without a display no widgets are made, and for that reason the methods below test the window
  // and its parts before using them.
  if (gdk_display_get_default()) MakeWindow();
}

UpdatingWindowController::~UpdatingWindowController() {
  flow_.reset();  // stops both checks and waits for their threads
  // The pulse timer holds a bare pointer to the progress bar, so it has to be removed before the
  // window is destroyed.
  StopBusy();
  if (window_) gtk_widget_destroy(window_);
}

// Builds the window once and leaves it hidden. The same widgets later serve the check, the
// download and the install step, with the texts and the button changed in between.
void UpdatingWindowController::MakeWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), Text("IDS_IPM_UPDATETITLE").c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 150);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  title_ = Label(Text("IDS_IPM_UPDATETITLE"), true);
  progress_ = gtk_progress_bar_new();
  message_ = Label("");
  gtk_widget_set_size_request(message_, 388, -1);
  GtkWidget *buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  update_button_ = gtk_button_new_with_label(Text("IDS_IPM_DOWNLOAD").c_str());
  cancel_button_ = gtk_button_new_with_label(Text("IDS_CANCEL").c_str());
  gtk_container_add(GTK_CONTAINER(buttons), update_button_);
  gtk_container_add(GTK_CONTAINER(buttons), cancel_button_);
  for (GtkWidget *w : {title_, progress_, message_, buttons}) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
  // The button starts hidden, and a later show_all leaves it so. setDownloaded shows it when there
  // is a package to install.
  gtk_widget_set_no_show_all(update_button_, TRUE);
  gtk_widget_hide(update_button_);
  // The swapped form passes this as the first argument, and the plus sign turns the lambda, which
  // captures nothing, into the plain function pointer that GTK expects.
  g_signal_connect_swapped(update_button_, "clicked", G_CALLBACK(+[](UpdatingWindowController *self) { self->updata(); }),
                           this);
  g_signal_connect_swapped(cancel_button_, "clicked", G_CALLBACK(+[](UpdatingWindowController *self) { self->cancel(); }),
                           this);
  // The window's close control and Escape cancel, as the Cancel button does.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                     static_cast<UpdatingWindowController *>(self)->cancel();
                     // TRUE stops GTK from destroying the window, which the controller keeps for
                     // its next use.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer self) -> gboolean {
                     // FALSE passes other keys on, so the buttons can still be used from the
                     // keyboard.
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<UpdatingWindowController *>(self)->cancel();
                     return TRUE;
                   }),
                   this);
}

// Moves the bar every 100 ms while no length is known. A timer that is already running is kept,
// since a second one would overwrite the id and the first could no longer be removed.
void UpdatingWindowController::StartBusy() {
  if (!progress_) return;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  if (pulse_) return;
  pulse_ = g_timeout_add(100, [](gpointer bar) -> gboolean {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    return G_SOURCE_CONTINUE;
  }, progress_);
}

// Clearing the id lets this be called again without removing a source that is already gone.
void UpdatingWindowController::StopBusy() {
  if (pulse_) g_source_remove(pulse_);
  pulse_ = 0;
}

void UpdatingWindowController::CentreOver(GtkWidget *parent) {
  if (window_) CentreWindowOver(window_, parent);
}

// Sets back the button, title and message that an earlier download may have changed, then hands
// over to the flow.
void UpdatingWindowController::showWindow() {
  StartBusy();
  if (update_button_) {
    gtk_button_set_label(GTK_BUTTON(update_button_), Text("IDS_IPM_DOWNLOAD").c_str());
    gtk_widget_hide(update_button_);
  }
  if (title_) SetBoldText(title_, Text("IDS_IPM_UPDATETITLE"));
  if (message_) gtk_label_set_text(GTK_LABEL(message_), "");
  flow_->ShowWindow();
  // running_modal_ is still true here when the call came from inside an open modal run, which then
  // keeps its moving bar. Otherwise the bar stops, also if the flow did not show the window.
  if (!running_modal_) StopBusy();
}

void UpdatingWindowController::checkUpdateNoWindow() { flow_->CheckUpdateNoWindow(); }

// Turns the check window into the download sheet. The driver calls it at the start of a download,
// and again after a refused install to bring the sheet back.
void UpdatingWindowController::showWindowForDownload(GtkWidget *parent) {
  flow_->ShowForDownload();
  // These are reset before the test for a window, because the driver counts received bytes in
  // progress_value_ even when there is no display.
  progress_value_ = 0;
  downloaded_ = download_error_ = false;
  if (!window_) return;
  StopBusy();
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  gtk_widget_hide(update_button_);
  SetBoldText(title_, Text("IDS_IPM_DOWNLOADING"));
  gtk_label_set_text(GTK_LABEL(message_), "");
  CentreOver(parent);
  // The sheet: modal over its parent, without a nested run; the download goes on in the loop.
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

// A length of zero or less means unknown: the bar then pulses, and setProgressValue leaves its
// fraction alone. The received count starts again from zero.
void UpdatingWindowController::setMaxProgressValue(double value) {
  max_progress_value_ = value > 0 ? value : 0;
  progress_value_ = 0;
  if (max_progress_value_ == 0) StartBusy();
  else StopBusy();
  if (progress_ && max_progress_value_ > 0) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
}

void UpdatingWindowController::setProgressValue(double value) {
  progress_value_ = value;
  if (progress_ && max_progress_value_ > 0) {
    const double fraction = progress_value_ / max_progress_value_;
    // Held at 1 because more bytes may arrive than were announced: 1500 of 1000 would be 1.5.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), fraction > 1 ? 1 : fraction);
  }
}

void UpdatingWindowController::setStatusText(const std::string &text) {
  if (message_) gtk_label_set_text(GTK_LABEL(message_), text.c_str());
}

// Gives the button its Install label and shows it. The driver comes here after a failed signature
// fetch too, so this state says that a package is there and not that it will be accepted.
void UpdatingWindowController::setDownloaded() {
  downloaded_ = true;
  StopBusy();
  if (progress_) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 1);
  if (update_button_) {
    gtk_button_set_label(GTK_BUTTON(update_button_), Text("IDS_IPM_INSTALL").c_str());
    gtk_widget_show(update_button_);
  }
  setStatusText(Text("IDS_IPM_DOWNLOADED"));
}

// Changes just the bar and the message. The sheet stays up with the message until the user
// cancels.
void UpdatingWindowController::setDownloadError() {
  download_error_ = true;
  StopBusy();
  setStatusText(Text("IDS_IPM_INTERNETCONNECTIONERROR"));
}

// Takes the sheet down before the driver checks and opens the package; a refused package makes the
// driver show it again.
void UpdatingWindowController::updata() {
  EndSheet(1);
  if (BasicUpdateDriver *driver = services_->basicUpdateDriver()) driver->installAndRelaunch();
}

void UpdatingWindowController::cancel() { flow_->Cancel(); }

// Gives -1 when there is no manager to ask.
int32_t UpdatingWindowController::CheckUpdate(int kind, void (*callback)(void *, TVCU_tagCuSession *), void *context) {
  CIPMMgr *ipm = services_->ipm();
  return ipm ? ipm->CheckUpdate(kind, callback, context) : -1;
}

void UpdatingWindowController::StopCheck(int kind) {
  if (CIPMMgr *ipm = services_->ipm()) ipm->StopCheck(kind);
}

bool UpdatingWindowController::IsAvailable(TVCU_tagCuSession *session) {
  return session && TVCU_IsUpdateAvailable(session) != 0;
}

int UpdatingWindowController::IsNew(TVCU_tagCuSession *session) { return session ? TVCU_IsNew(session) : 0; }

// A continuation that arrives after the window has gone is dropped.
void UpdatingWindowController::PostToMain(std::function<void()> work) {
  // The posted work holds a weak pointer to alive_, which the controller owns. Once that is
  // destroyed the lock fails and the work is not run.
  lumetta::platform::PerformOnMainThread([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
    if (alive.lock()) work();
  });
}

std::string UpdatingWindowController::Text(const std::string &id) {
  return framework_ ? framework_->Text(id.c_str()) : std::string();
}

std::string UpdatingWindowController::Version() { return LumettaAppIdentity().version ? LumettaAppIdentity().version : ""; }

bool UpdatingWindowController::NetworkReachable() { return framework_ && framework_->IsNetworkReachable(); }

int UpdatingWindowController::ShowUpdateDlg() {
  CZBProfileHelper *profile = framework_ ? framework_->GetProfile() : nullptr;
  // Without a profile the answer is 1, the same value that is passed as the default for the stored
  // setting.
  return profile ? profile->GetUserProfileInt(kUpdateSection, kShowUpdateDlg, 1) : 1;
}

void UpdatingWindowController::SetShowUpdateDlg(int value) {
  if (CZBProfileHelper *profile = framework_ ? framework_->GetProfile() : nullptr)
    profile->SetUserProfileInt(kUpdateSection, kShowUpdateDlg, value);
}

// Does not return until the run ends, normally through CloseWindow. The flag is true for exactly
// the time of the run, and showWindow and CloseWindow read it.
void UpdatingWindowController::ShowModalWindow() {
  if (!window_) return;
  CentreOver(services_->keyWindow());
  g_debug("update check: the check window runs modally");
  running_modal_ = true;
  shellui::RunModal(window_);
  running_modal_ = false;
  StopBusy();
  gtk_widget_hide(window_);
}

void UpdatingWindowController::CloseWindow() {
  if (!window_) return;
  gtk_widget_hide(window_);
  gtk_window_set_transient_for(GTK_WINDOW(window_), nullptr);
  // StopModal takes no window, so it is called only while this window's own run is on.
  if (running_modal_) shellui::StopModal();
}

// Undoes showWindowForDownload. The sheet has no modal run of its own, so none is stopped, and the
// result code is not used.
void UpdatingWindowController::EndSheet(int) {
  if (!window_) return;
  gtk_window_set_modal(GTK_WINDOW(window_), FALSE);
  gtk_widget_hide(window_);
}

// True means the default button. Without a UI the answer is false, as if the user had declined. An
// empty alternate text leaves an alert with one button.
bool UpdatingWindowController::Alert(const std::string &message, const std::string &informative,
                                     const std::string &default_button, const std::string &alternate_button) {
  shellui::ShellUI *ui = framework_ ? framework_->GetUI() : nullptr;
  if (!ui) return false;
  shellui::AlertSpec spec;
  spec.style = shellui::AlertStyle::kInformational;
  spec.title = framework_->GetAppTitle().value_or("");
  spec.message = message;
  spec.informative = informative;
  spec.buttons = {default_button};
  if (!alternate_button.empty()) spec.buttons.push_back(alternate_button);
  return ui->RunAlert(spec).result == shellui::kAlertFirstButton;
}

void UpdatingWindowController::SoftUpdate() { services_->softUpdate(); }
void UpdatingWindowController::SoftUpdateWizard() { services_->softUpdateWizard(); }

void UpdatingWindowController::DownloadCancel() {
  if (BasicUpdateDriver *driver = services_->basicUpdateDriver()) driver->downloadCancel();
}

// --- the download driver ---

// The connection's delegate: hands each event to the driver with the exchange's generation.
class BasicUpdateDriver::Receiver : public lumetta::platform::UrlConnectionDelegate {
 public:
  // The number is fixed when the exchange starts. An event that arrives after a cancel or a
  // restart still carries the old one, and the driver drops it.
  Receiver(BasicUpdateDriver *driver, uint64_t generation) : driver_(driver), generation_(generation) {}
  void DidReceiveResponse(long status) override { driver_->OnResponse(generation_, status); }
  void DidReceiveExpectedLength(int64_t bytes) override { driver_->OnLength(generation_, bytes); }
  void DidReceiveData(const uint8_t *bytes, size_t length) override { driver_->OnData(generation_, bytes, length); }
  // The connection's own error text is not passed on; the user sees the general connection
  // message.
  void DidFail(const std::string &) override { driver_->OnFail(generation_); }
  void DidFinishLoading() override { driver_->OnFinish(generation_); }

 private:
  // A bare pointer: the connection shares ownership of this object but not of the driver, so the
  // driver cancels the connection before it goes.
  BasicUpdateDriver *driver_;
  uint64_t generation_;
};

BasicUpdateDriver::BasicUpdateDriver(CAppFramework *framework, UpdateServices *services)
    : framework_(framework), services_(services), place_(std::make_unique<update::DownloadPlace>()) {}

// The connection is cancelled before the file is closed, so that no data arrives for a closed
// descriptor. The ".sig" file is written by this class and not by DownloadPlace, so it is removed
// here by hand before CleanUp.
BasicUpdateDriver::~BasicUpdateDriver() {
  const bool keep = downloaded_;  // a finished package stays for the user
  if (download_) download_->Cancel();
  download_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!keep && !place_->file().empty()) ::unlink((place_->file() + ".sig").c_str());
  if (!keep) place_->CleanUp();
}

// Starts a new download and puts up the sheet. There is one set of state for one download, so a
// running one is aborted first.
void BasicUpdateDriver::downloadUpdate(const std::string &url) {
  if (!downloaded_) Abort();  // a running download goes; a finished package stays
  place_ = std::make_unique<update::DownloadPlace>();
  finished_ = downloaded_ = fetching_signature_ = false;
  url_ = url;
  signature_.clear();
  lumetta::platform::UrlRequest request;
  request.url = url;
  request.method = "GET";
  request.protocols = "https";
  request.timeout_seconds = kDownloadTimeout;
  request.connect_timeout_seconds = kDownloadConnectTimeout;
  request.stall_seconds = kDownloadStall;
  request.max_redirects = kDownloadRedirects;
  // The number is raised before the receiver is made, so this exchange carries the current one and
  // anything left from the last is out of date.
  const uint64_t generation = ++generation_;
  download_ = lumetta::platform::UrlConnection::Make(request, std::make_shared<Receiver>(this, generation));
  download_->Start();
  if (UpdatingWindowController *window = services_->updatingWindowController())
    window->showWindowForDownload(services_->keyWindow());
}

// The folder and file are made when a good answer arrives and not at the start, so a refused
// request leaves nothing on disk. For the signature no file is prepared: its bytes are collected
// in memory.
void BasicUpdateDriver::OnResponse(uint64_t generation, long status) {
  if (generation != generation_) return;
  // Anything but 200 ends the exchange. For the package that is a failed download; for the
  // signature OnFail keeps the package.
  if (status != 200) return OnFail(generation);
  if (fetching_signature_) return;
  std::string version;
  // Text 1 of the update offer becomes the version part of the folder name; it stays empty without
  // a manager.
  if (CIPMMgr *ipm = services_->ipm()) ipm->GetParam(CIPMMgr::kUpdate, 1, &version);
  const std::string name = framework_ ? framework_->GetAppTitle().value_or("Lumetta+") : "Lumetta+";
  if (!place_->Prepare(bundle::SupportDir(), name, version, update::SuggestedFileName(url_))) {
    g_warning("the update download has no folder");
    Abort();  // no message; the window keeps its state
    return;
  }
  // O_NOFOLLOW makes the open fail if the file name is a symbolic link, and mode 0600 lets no
  // other user read or write the file.
  fd_ = ::open(place_->file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) Fail();
}

void BasicUpdateDriver::OnLength(uint64_t generation, int64_t length) {
  // The signature's length is ignored, so the bar and the received count keep the package's
  // values.
  if (generation != generation_ || fetching_signature_) return;
  if (UpdatingWindowController *window = services_->updatingWindowController())
    window->setMaxProgressValue(static_cast<double>(length));
}

void BasicUpdateDriver::OnData(uint64_t generation, const uint8_t *bytes, size_t length) {
  if (generation != generation_) return;
  if (fetching_signature_) {
    // Tested before the bytes are added: with 1000 held, 25 more would make 1025, over the limit
    // of 1024. The signature is then given up and the package kept.
    if (signature_.size() + length > kSignatureLimit) return OnFail(generation);
    signature_.append(reinterpret_cast<const char *>(bytes), length);
    return;
  }
  // Without an open file the data is dropped; OnFinish later reports the missing file as a
  // failure.
  if (fd_ < 0) return;
  // write may take fewer bytes than it was given, so the loop goes on from done. An interrupted
  // call is repeated; any other error, or no progress, fails the download.
  for (size_t done = 0; done < length;) {
    const ssize_t n = ::write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail();
    done += static_cast<size_t>(n);
  }
  UpdatingWindowController *window = services_->updatingWindowController();
  if (!window || !framework_) return;
  // The window's progress value is the running byte count: 500 before and a piece of 500 make
  // 1000, and with a length of 10000 the status is built from "1 KB" and "10 KB".
  window->setProgressValue(window->progressValue() + static_cast<double>(length));
  const std::string status =
      update::DownloadStatusText(framework_->Text("IDS_IPM_PDOWNLOAD"), framework_->Text("IDS_IPM_PDOWNLOADED"),
                                 window->progressValue(), window->maxProgressValue());
  g_debug("update download: %s", status.c_str());
  window->setStatusText(status);
}

// Runs twice for a complete download. The first time it closes the package and asks for the
// signature; the second time it stores the signature and shows Install.
void BasicUpdateDriver::OnFinish(uint64_t generation) {
  if (generation != generation_) return;
  if (!fetching_signature_) {
    if (fd_ < 0) return Fail();
    // close can report a write error that came late, so its result counts. The descriptor is
    // cleared before Fail, or Abort would close it again.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed) return Fail();
    StartSignature();
    return;
  }
  // The signature beside the package; a package without one is refused at Install.
  const std::string path = place_->file() + ".sig";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool ok = ::write(fd, signature_.data(), signature_.size()) == static_cast<ssize_t>(signature_.size());
    ::close(fd);
    // A signature file written in part is removed. The package still counts as downloaded, and
    // Install refuses it for want of a signature.
    if (!ok) ::unlink(path.c_str());
  }
  download_.reset();
  fetching_signature_ = false;
  downloaded_ = true;
  if (UpdatingWindowController *window = services_->updatingWindowController()) window->setDownloaded();
}

// Asks for the signature with a new exchange under a new generation, so that late events of the
// package's exchange no longer count.
void BasicUpdateDriver::StartSignature() {
  fetching_signature_ = true;
  signature_.clear();
  lumetta::platform::UrlRequest request;
  const size_t end = url_.find_first_of("?#");
  request.url = end == std::string::npos ? url_ + ".sig" : url_.substr(0, end) + ".sig";
  request.method = "GET";
  request.protocols = "https";
  request.timeout_seconds = 60;
  request.connect_timeout_seconds = kDownloadConnectTimeout;
  request.max_redirects = kDownloadRedirects;
  const uint64_t generation = ++generation_;
  download_ = lumetta::platform::UrlConnection::Make(request, std::make_shared<Receiver>(this, generation));
  download_->Start();
}

// A failure has two meanings: while the package loads the download is lost, but once the package
// is complete only the signature is missing.
void BasicUpdateDriver::OnFail(uint64_t generation) {
  if (generation != generation_) return;
  if (fetching_signature_) {
    // No signature: the package is kept and refused at Install.
    signature_.clear();
    fetching_signature_ = false;
    // Raised before the cancel, so anything the failed exchange still reports is ignored and
    // cannot end the download a second time.
    ++generation_;
    if (download_) download_->Cancel();
    download_.reset();
    downloaded_ = true;
    if (UpdatingWindowController *window = services_->updatingWindowController()) window->setDownloaded();
    return;
  }
  Fail();
}

void BasicUpdateDriver::Fail() {
  Abort();
  if (UpdatingWindowController *window = services_->updatingWindowController()) window->setDownloadError();
}

// Goes back to having no download, for a cancel, a failure or a new start. It shows no message;
// Fail adds one.
void BasicUpdateDriver::Abort() {
  ++generation_;  // whatever the old exchange still says is dropped
  if (download_) download_->Cancel();
  download_.reset();
  // Closed after the connection is cancelled, then marked with -1 so that a second Abort closes
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!place_->file().empty()) ::unlink((place_->file() + ".sig").c_str());
  place_->CleanUp();
  fetching_signature_ = false;
  downloaded_ = false;
  finished_ = true;
}

// Does not ask whether the package is finished: unlike downloadUpdate, a cancel removes the
// signature file and cleans up the place even then.
void BasicUpdateDriver::downloadCancel() { Abort(); }

// The check runs at Install and over the file as it then is on disk. A missing signature, a build
// without a key and a mismatch all lead to the same refusal.
void BasicUpdateDriver::installAndRelaunch() {
  const std::string path = place_->file();
  if (!downloaded_ || path.empty() || !update::VerifyPackageWithProgramKey(path, path + ".sig")) {
    g_warning("the update package was refused: its signature does not verify");
    RunTextAlert(framework_, framework_ ? framework_->Text("IDS_IPM_UPDATETITLE") : "",
                 framework_ ? framework_->Text("IDS_IPM_PACKAGEREFUSED") : "");
    if (UpdatingWindowController *window = services_->updatingWindowController()) {
      // updata has hidden the sheet, and showing it again resets its texts and hides the button,
      // so setDownloaded must follow to bring Install back.
      window->showWindowForDownload(services_->keyWindow());  // the sheet stays for Cancel
      window->setDownloaded();
    }
    return;
  }
  shellui::ShellUI *ui = framework_ ? framework_->GetUI() : nullptr;
  if (!ui || !ui->OpenFile(path)) {
    g_warning("the update package could not be opened");
    return;
  }
  // downloaded_ is still true here, and that is what makes the destructor leave the package on
  // disk.
  gtk_main_quit();  // the package stays for the program that opened it
}

// --- the software update list ---

namespace {

// Lets BuildOfferRows read the offers from the manager. Without a manager there are no offers, and
// a text that the manager does not fill in stays empty.
class ManagerOffers : public update::OfferSource {
 public:
  ManagerOffers(CIPMMgr *ipm, CAppFramework *framework) : ipm_(ipm), framework_(framework) {}
  bool IsUpdateAvailable() override { return ipm_ && ipm_->IsUpdateAvailable(); }
  bool IsUpgradeAvailable() override { return ipm_ && ipm_->IsUpgradeAvailable(); }
  std::string Param(int kind, int index) override {
    std::string text;
    if (ipm_) ipm_->GetParam(kind, index, &text);
    return text;
  }
  std::string ContentURL(int kind) override { return ipm_ ? ipm_->GetContentURL(kind) : std::string(); }
  std::string Text(const std::string &id) override { return framework_ ? framework_->Text(id.c_str()) : ""; }

 private:
  CIPMMgr *ipm_;
  CAppFramework *framework_;
};

// The values serve as store columns and as indexes into the header texts, so both must keep this
// order; kColCount comes last and gives their number.
enum { kColName, kColSize, kColPrice, kColLink, kColCount };

}  // namespace

SoftUpdataWindowController::SoftUpdataWindowController(CAppFramework *framework, UpdateServices *services)
    : framework_(framework), services_(services) {
  // The adapter is needed only while the rows are built. The list keeps its own copies, so a later
  // check does not change a list that is already on screen.
  ManagerOffers offers(services_->ipm(), framework_);
  rows_ = update::BuildOfferRows(&offers);
  // The choice in brackets names one of the two flags, and that one is set. The key can be read
  // with at, because RowOf writes it into each row.
  for (const auto &row : rows_) (row.at("upgrade") == "1" ? b_upgrade_ : b_updata_) = true;
  if (gdk_display_get_default()) MakeWindow();
}

SoftUpdataWindowController::~SoftUpdataWindowController() {
  if (window_) gtk_widget_destroy(window_);
}

void SoftUpdataWindowController::MakeWindow() {
  auto text = [this](const char *id) { return framework_ ? framework_->Text(id) : std::string(); };
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), text("IDS_IPM_SOFTWAREUPDATE").c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 520, 300);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  GtkWidget *note1 = Label(text("IDS_IPM_UPDATEREADY"), true);
  GtkWidget *note2 = Label(text("IDS_IPM_UPDATEAVAILABLE"));

  // Rows go into the store in the order of rows_, and the table is given no sorting.
  // SelectionChanged and updataClick rely on this: table row n is rows_[n].
  GtkListStore *store = gtk_list_store_new(kColCount, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  for (const auto &row : rows_) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, kColName, row.at("name").c_str(), kColSize, row.at("size").c_str(), kColPrice,
                       row.at("price").c_str(), kColLink, row.at("bname").c_str(), -1);
  }
  table_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so the store now lives as long as the table.
  g_object_unref(store);
  const char *headers[kColCount] = {"IDS_IPM_NAME", "IDS_IPM_SIZE", "IDS_IPM_PRICE", "IDS_IPM_LINK"};
  for (int c = 0; c < kColCount; ++c) {
    GtkCellRenderer *cell = gtk_cell_renderer_text_new();
    if (c == kColLink) g_object_set(cell, "underline", PANGO_UNDERLINE_SINGLE, "foreground", "#1a5fb4", nullptr);
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes(text(headers[c]).c_str(), cell, "text", c, nullptr);
    gtk_tree_view_column_set_fixed_width(column, c == kColName ? 180 : 100);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    // Marks the link column for the click handler. GINT_TO_POINTER of false is null, so the other
    // columns read as unmarked.
    g_object_set_data(G_OBJECT(column), "link", GINT_TO_POINTER(c == kColLink));
    gtk_tree_view_append_column(GTK_TREE_VIEW(table_), column);
  }
  GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroll, 488, 110);
  gtk_container_add(GTK_CONTAINER(scroll), table_);
  comment_ = Label("");
  check_skip_ = gtk_check_button_new_with_label(text("IDS_IPM_UPDATESKIP").c_str());
  GtkWidget *close_button = gtk_button_new_with_label(text("IDS_IPM_CLOSE").c_str());
  GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(buttons), check_skip_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), close_button, FALSE, FALSE, 0);
  for (GtkWidget *w : {note1, note2}) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), comment_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show_all(box);
  // Keeps show_all from deciding about the box; RunModal shows or hides it for each run.
  gtk_widget_set_no_show_all(check_skip_, TRUE);

  g_signal_connect_swapped(close_button, "clicked", G_CALLBACK(+[](SoftUpdataWindowController *self) { self->close(); }),
                           this);
  g_signal_connect(check_skip_, "toggled", G_CALLBACK(+[](GtkToggleButton *box, gpointer self) {
                     // Copied at each change, so the choice can be read after the window is
                     // hidden.
                     static_cast<SoftUpdataWindowController *>(self)->skip_updates_ = gtk_toggle_button_get_active(box);
                   }),
                   this);
  g_signal_connect_swapped(gtk_tree_view_get_selection(GTK_TREE_VIEW(table_)), "changed",
                           G_CALLBACK(+[](SoftUpdataWindowController *self) { self->SelectionChanged(); }), this);
  // A click in the link column acts on its row, as a button in the cell would.
  g_signal_connect(table_, "button-release-event", G_CALLBACK(+[](GtkWidget *table, GdkEventButton *event,
                                                                  gpointer self) -> gboolean {
                     if (event->button != 1) return FALSE;
                     GtkTreePath *path = nullptr;
                     GtkTreeViewColumn *column = nullptr;
                     // Fails for a click outside the rows. No path was made then, so there is
                     // nothing to free.
                     if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(table), int(event->x), int(event->y), &path,
                                                        &column, nullptr, nullptr))
                       return FALSE;
                     const bool link = column && g_object_get_data(G_OBJECT(column), "link");
                     // updataClick works on the selected row and not on the clicked place, so the
                     // row has to be selected first.
                     if (link) gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(table)), path);
                     gtk_tree_path_free(path);
                     if (link) static_cast<SoftUpdataWindowController *>(self)->updataClick();
                     // FALSE also for a link click, so the table still gets the release and ends
                     // its own handling of the press.
                     return FALSE;
                   }),
                   this);
  // Enter or a double click on a row does the same as a click on its link.
  g_signal_connect_swapped(table_, "row-activated",
                           G_CALLBACK(+[](SoftUpdataWindowController *self) { self->updataClick(); }), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                     static_cast<SoftUpdataWindowController *>(self)->close();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer self) -> gboolean {
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     static_cast<SoftUpdataWindowController *>(self)->close();
                     return TRUE;
                   }),
                   this);
}

// Shows the comment of the selected row. With nothing selected the last comment stays.
void SoftUpdataWindowController::SelectionChanged() {
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(table_)), &model, &iter)) return;
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  // The table is flat, so the first index is the row number. It is copied before the path that
  // owns the array is freed.
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  if (index >= 0 && size_t(index) < rows_.size())
    gtk_label_set_text(GTK_LABEL(comment_), rows_[size_t(index)].at("comment").c_str());
}

// Shows the list and returns when its run has ended. The window is hidden afterwards and not
// destroyed.
void SoftUpdataWindowController::RunModal() {
  if (!window_) return;
  gtk_widget_set_visible(check_skip_, is_for_wizard_);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check_skip_), FALSE);
  // Cleared by hand too, because the box sends "toggled" only when its state really changes.
  skip_updates_ = false;
  gtk_widget_realize(window_);
  CentreWindowOver(window_, services_->keyWindow());
  // Set before the run, as close does nothing without it, and cleared after it for a run that
  // ended in another way.
  open_ = true;
  shellui::RunModal(window_);
  open_ = false;
  gtk_widget_hide(window_);
}

void SoftUpdataWindowController::showWindow() {
  is_for_wizard_ = false;
  RunModal();
}

// The list with the skip box. The choice is acted on after the run has ended, so what counts is
// the box's last state.
void SoftUpdataWindowController::showWindowWizard() {
  is_for_wizard_ = true;
  RunModal();
  if (skip_updates_ && services_->ipm()) services_->ipm()->AgeAll();
}

// open_ is cleared first, so a second call during the same run returns at once and StopModal is
// not sent twice.
void SoftUpdataWindowController::close() {
  if (!open_) return;
  open_ = false;
  gtk_widget_hide(window_);
  shellui::StopModal();
}

// Acts on the selected row through ActOnRow, which applies the address rules. It is reached from
// the link column and from an activated row.
void SoftUpdataWindowController::updataClick() {
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  if (!table_ || !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(table_)), &model, &iter))
    return;
  GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  if (index < 0 || size_t(index) >= rows_.size()) return;
  // Carries out the row's action for this list. A download is only noted here, because ActOnRow is
  // called while the list's modal run is still on.
  struct Host : update::OfferListHost {
    SoftUpdataWindowController *list;
    std::string download;
    void OpenUrl(const std::string &url) override {
      if (list->framework_ && list->framework_->GetUI()) list->framework_->GetUI()->OpenURL(url);
    }
    void CloseList() override { list->close(); }
    void DownloadUpdate(const std::string &url) override { download = url; }
    void Refused(const std::string &) override {
      RunTextAlert(list->framework_, list->framework_ ? list->framework_->Text("IDS_IPM_UPDATETITLE") : "",
                   list->framework_ ? list->framework_->Text("IDS_IPM_ADDRESSREFUSED") : "");
    }
  } host;
  host.list = this;
  update::ActOnRow(rows_[size_t(index)], &host);
  // After the list's run has been told to end: the sheet belongs to the main window.
  if (!host.download.empty()) {
    // The services and the address are copied because the list may already have been replaced when
    // the queued call runs.
    UpdateServices *services = services_;
    const std::string url = host.download;
    // Runs once from the main loop: G_SOURCE_REMOVE drops the source, and the second function then
    // frees the pair. The driver is looked up at that moment and not when the click came.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      auto *work = static_cast<std::pair<UpdateServices *, std::string> *>(data);
      if (BasicUpdateDriver *driver = work->first->basicUpdateDriver()) driver->downloadUpdate(work->second);
      return G_SOURCE_REMOVE;
    }, new std::pair<UpdateServices *, std::string>(services, url), [](gpointer data) {
      delete static_cast<std::pair<UpdateServices *, std::string> *>(data);
    });
  }
}

// --- the coordinator's part ---

UpdateServices::UpdateServices(CAppFramework *framework, std::function<GtkWidget *()> key_window)
    : framework_(framework), key_window_(std::move(key_window)), host_(std::make_unique<UpdateIpmHost>(framework)),
      ipm_(std::make_unique<CIPMMgr>(host_.get())) {
  // The deployment's authority for the services' and the driver's connections.
  const UpdateServiceSettings settings = LoadUpdateServiceSettings();
  // Done before the driver and the window are made, so their first connection already uses the
  // file. An empty setting changes nothing.
  if (!settings.ca_file.empty()) {
    lumetta::platform::SetUrlTrustedCaFile(settings.ca_file);
    // Static, so the bundle is loaded once, at the first time a file is set, however many
    // UpdateServices are made.
    static LumettaBundle *transfer = LoadBundle("dylib/fetchora.bundle");  // kept for the process
    using TrustFn = void (*)(const char *);
    // A bundle that does not offer this function is left as it is.
    if (auto trust = reinterpret_cast<TrustFn>(GetBundleFunction(transfer, "SetTrustedAuthorityFile")))
      trust(settings.ca_file.c_str());
  }
  driver_ = std::make_unique<BasicUpdateDriver>(framework, this);
  window_ = std::make_unique<UpdatingWindowController>(framework, this);
}

UpdateServices::~UpdateServices() {
  // The window goes first: its destructor stops the checks, which run in the manager, and the
  // manager lives on until the members are destroyed after this body.
  window_.reset();
  list_.reset();
  driver_.reset();
}

GtkWidget *UpdateServices::keyWindow() const { return key_window_ ? key_window_() : nullptr; }

void UpdateServices::menuCheckForUpdate() {
  g_debug("update check: asked");
  if (window_) window_->showWindow();
}

// The quiet check: without a network it does nothing and shows no message.
void UpdateServices::checkUpdateNoWindow() {
  if (window_ && framework_ && framework_->IsNetworkReachable()) window_->checkUpdateNoWindow();
}

void UpdateServices::softUpdate() {
  g_debug("update check: offers to list");
  if (!framework_ || !framework_->IsNetworkReachable()) {
    RunTextAlert(framework_, framework_ ? framework_->Text("IDS_IPM_UPDATETITLE") : "",
                 framework_ ? framework_->Text("IDS_IPM_INTERNETCONNECTIONERROR") : "");
    return;
  }
  // A new controller reads the offers as they are now. Assigning it destroys the last one together
  // with its window.
  list_ = std::make_unique<SoftUpdataWindowController>(framework_, this);
  list_->showWindow();
}

// Unlike softUpdate, this stays silent without a network.
void UpdateServices::softUpdateWizard() {
  if (!framework_ || !framework_->IsNetworkReachable()) return;
  list_ = std::make_unique<SoftUpdataWindowController>(framework_, this);
  list_->showWindowWizard();
}
