/*
 * Stands in for real dialogs: a run records its request, calls the matching hook if one is set,
 * and then takes the front answer from that kind's queue. Because the answer is taken last, a hook
 * may still queue it. Opening a URL or a file just records it and reports success.
 */
#include "shell_ui.h"

namespace shellui {
namespace {

// The next queued answer, or `none` when the queue is empty.
template <class T>
T Next(std::deque<T> &queue, T none) {
  if (queue.empty()) return none;
  // Moved out before the pop, which destroys the front element.
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

AlertAnswer ScriptedShellUI::RunAlert(const AlertSpec &spec) {
  alerts.push_back(spec);
  if (while_alert_shown) while_alert_shown();
  return Next(alert_answers, AlertAnswer{});
}

std::optional<std::vector<std::string>> ScriptedShellUI::RunOpenPanel(const OpenPanelSpec &spec) {
  open_panels.push_back(spec);
  if (while_panel_shown) while_panel_shown();
  return Next(open_answers, std::optional<std::vector<std::string>>{});
}

namespace {
class ScriptedSavePanel : public SavePanel {
 public:
  explicit ScriptedSavePanel(ScriptedShellUI *ui) : ui_(ui) {}
  void SetAccessoryView(void *widget) override { ui_->save_accessory = widget != nullptr; }
  void SetAllowedFileTypes(const std::vector<std::string> &extensions) override {
    ui_->save_allowed_types = extensions;
  }

 private:
  ScriptedShellUI *ui_;
};
}  // namespace

std::optional<std::string> ScriptedShellUI::RunSavePanel(const SavePanelSpec &spec) {
  save_panels.push_back(spec);
  ScriptedSavePanel panel(this);
  // If prepare leaves the types or the accessory unset, the values of an earlier run remain.
  if (spec.prepare) spec.prepare(&panel);
  if (while_panel_shown) while_panel_shown();
  return Next(save_answers, std::optional<std::string>{});
}

bool ScriptedShellUI::OpenURL(const std::string &url) {
  urls.push_back(url);
  return true;
}

bool ScriptedShellUI::OpenFile(const std::string &path) {
  files.push_back(path);
  return true;
}

}  // namespace shellui
