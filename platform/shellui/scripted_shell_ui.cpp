#include "shell_ui.h"

namespace shellui {

AlertAnswer ScriptedShellUI::RunAlert(const AlertSpec &spec) {
  alerts.push_back(spec);
  if (alert_answers.empty()) return {};
  AlertAnswer answer = alert_answers.front();
  alert_answers.pop_front();
  return answer;
}

std::optional<std::vector<std::string>> ScriptedShellUI::RunOpenPanel(const OpenPanelSpec &spec) {
  open_panels.push_back(spec);
  if (while_panel_shown) while_panel_shown();
  if (open_answers.empty()) return std::nullopt;
  auto answer = open_answers.front();
  open_answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedShellUI::RunSavePanel(const SavePanelSpec &spec) {
  save_panels.push_back(spec);
  if (while_panel_shown) while_panel_shown();
  if (save_answers.empty()) return std::nullopt;
  auto answer = save_answers.front();
  save_answers.pop_front();
  return answer;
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
