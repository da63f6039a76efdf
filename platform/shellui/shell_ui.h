// The shell's windowing services on GTK 3: alerts, open and save panels, the workspace (GIO),
// nested modal runs and the application-wide event watch. `ShellUI` is the interface the
// program's shell calls; `GtkShellUI` shows real dialogs, `ScriptedShellUI` answers from
// queues and records what it was asked (tests). Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shellui {

// Alert results: the first, second and third button.
enum AlertResult : int { kAlertFirstButton = 1000, kAlertSecondButton = 1001, kAlertThirdButton = 1002 };
enum class AlertStyle { kWarning, kInformational, kCritical };

struct AlertSpec {
  std::string title;        // window title
  std::string message;      // the bold message
  std::string informative;  // the text below it
  std::vector<std::string> buttons;  // at most three; none gives one "OK"
  AlertStyle style = AlertStyle::kWarning;
  bool suppression_box = false;  // shows a "do not show again" box
  std::string suppression_text;
};

struct AlertAnswer {
  int result = kAlertFirstButton;
  bool suppressed = false;  // the suppression box was ticked
};

struct OpenPanelSpec {
  std::string folder;                   // start folder; empty: the Pictures folder
  std::vector<std::string> extensions;  // allowed, without the dot; empty allows every file
  bool multiple = true;
  bool folders_only = false;        // chooses folders instead of files
  bool can_create_folders = false;  // offers to make a new folder
  std::string prompt;               // the accept button's text; empty: "Open"
  std::string title;                // the panel's title; empty: the accept button's text
};

// The save panel while it is prepared and shown: an accessory view below the file list and the
// file-name extensions it offers.
class SavePanel {
 public:
  virtual ~SavePanel() = default;
  virtual void SetAccessoryView(void *gtk_widget) = 0;
  // The extensions (without the dot) the panel lists files of; a typed name keeps its own.
  virtual void SetAllowedFileTypes(const std::vector<std::string> &extensions) = 0;
};

struct SavePanelSpec {
  std::string folder;
  std::string name;  // proposed file name
  // Called with the panel before it runs; the panel lives until the run returns.
  std::function<void(SavePanel *)> prepare;
};

// Events of the watch, with the type codes the shell's controllers use.
enum class EventType : int {
  kLeftMouseDown = 1,
  kRightMouseDown = 3,
  kMouseMoved = 5,
  kKeyDown = 10,
  kKeyUp = 11,
  kScrollWheel = 22,
  kOtherMouseDown = 25,
  kMagnify = 30,  // a pinch's update (ConnectPinch), never from the event watch
};

struct ShellEvent {
  EventType type = EventType::kMouseMoved;
  uint32_t key_code = 0;  // GDK key value for key events
  uint32_t modifiers = 0;
  double x = 0, y = 0, dx = 0, dy = 0;  // scroll: GDK's deltas, ±1 a notch of a plain wheel
  uint32_t phase = 0;  // scroll from a touchpad: began 1, changed 4, ended 8; 0 for a wheel
  double magnification = 0;  // kMagnify: the growth of the pinch's scale
  void *window = nullptr;  // the GtkWindow the event is for, or null
};

class ShellUI {
 public:
  virtual ~ShellUI() = default;
  virtual AlertAnswer RunAlert(const AlertSpec &spec) = 0;
  // The chosen paths in the panel's order; nullopt when cancelled.
  virtual std::optional<std::vector<std::string>> RunOpenPanel(const OpenPanelSpec &spec) = 0;
  // The chosen path; nullopt when cancelled.
  virtual std::optional<std::string> RunSavePanel(const SavePanelSpec &spec) = 0;
  // Opens a web address in the browser through GIO; false when nothing handled it.
  virtual bool OpenURL(const std::string &url) = 0;
  // Opens a file with its default application through GIO.
  virtual bool OpenFile(const std::string &path) = 0;
  // The type of the event being handled now (key down while a key equivalent fires).
  virtual std::optional<EventType> CurrentEventType() const = 0;
};

// The dialogs of GTK. Installing it also installs the event watch.
class GtkShellUI : public ShellUI {
 public:
  AlertAnswer RunAlert(const AlertSpec &spec) override;
  std::optional<std::vector<std::string>> RunOpenPanel(const OpenPanelSpec &spec) override;
  std::optional<std::string> RunSavePanel(const SavePanelSpec &spec) override;
  bool OpenURL(const std::string &url) override;
  bool OpenFile(const std::string &path) override;
  std::optional<EventType> CurrentEventType() const override;
};

// Answers from queues: an empty alert queue answers the first button, an empty panel queue
// cancels. Everything asked is recorded.
class ScriptedShellUI : public ShellUI {
 public:
  AlertAnswer RunAlert(const AlertSpec &spec) override;
  std::optional<std::vector<std::string>> RunOpenPanel(const OpenPanelSpec &spec) override;
  std::optional<std::string> RunSavePanel(const SavePanelSpec &spec) override;
  bool OpenURL(const std::string &url) override;
  bool OpenFile(const std::string &path) override;
  std::optional<EventType> CurrentEventType() const override { return current_event; }

  std::deque<AlertAnswer> alert_answers;
  std::deque<std::optional<std::vector<std::string>>> open_answers;
  std::deque<std::optional<std::string>> save_answers;
  std::vector<AlertSpec> alerts;
  std::vector<OpenPanelSpec> open_panels;
  std::vector<SavePanelSpec> save_panels;
  // What the prepared save panels were given, the last one's.
  std::vector<std::string> save_allowed_types;
  bool save_accessory = false;
  std::vector<std::string> urls;
  std::vector<std::string> files;
  std::optional<EventType> current_event;
  // Called while a panel is "shown" (before it answers).
  std::function<void()> while_panel_shown;
  // Called while an alert is "shown" (before it answers).
  std::function<void()> while_alert_shown;
};

// The event watch: every input event of the process passes `watcher` first, then normal
// dispatch goes on. One watch per process; null removes it.
void SetEventWatch(std::function<void(const ShellEvent &)> watcher);
// The type of the event GTK is dispatching now, if the watch saw one.
std::optional<EventType> DispatchingEventType();

// The window dialogs belong to when no window is active (the main window); null for none.
void SetParentWindow(void *gtk_window);

// Touchpad pinches on a GtkWindow: `on_magnify` gets, for every update of a gesture, how much
// the gesture's scale grew since the last one (negative when it shrank) and the pointer in the
// window. Connected for the window's life.
void ConnectPinch(void *gtk_window, std::function<void(double magnification, double x, double y)> on_magnify);

// Nested modal runs: RunModal shows the window, runs a nested main loop until StopModal (or the
// window is destroyed) and returns; the menu bar of other windows stays alive. Nests.
void RunModal(void *gtk_window);
void StopModal();
int ModalDepth();

// The XDG Pictures folder (bundle's rule), for panels without a folder.
std::string DefaultPicturesFolder();

}  // namespace shellui
