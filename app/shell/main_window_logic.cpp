/*
 * Answers the main window's questions from plain numbers, flags and strings, so no window object
 * is needed here. Most functions are stateless; two classes carry state between calls.
 * AppViewDropState remembers the alert flag from the last Entered or Updated and lets Perform
 * refuse by it, while PanAccumulator gathers scroll deltas in OnScroll until Tick takes them.
 * Dropped URIs become paths that PathRefusal either accepts or explains away.
 */
#include "main_window_logic.h"

#include <glib.h>

DropRect DropAreaFor(double window_width, double window_height) {
  // With the origin at the bottom left, the bin strip is cut from below and the side area from the
  // right: 1140 by 702 gives {0, 94, 880, 608}.
  return {0, kPhotoBinHeight, window_width - kSideAreaWidth, window_height - kPhotoBinHeight};
}

bool DropLocationAccepted(double x, double y, double window_width, double window_height) {
  return 0 < x && x < window_width - kSideAreaWidth && kPhotoBinHeight < y && y < window_height;
}

AppViewDropState::Operation AppViewDropState::Entered(bool alert_shown, bool has_file_names) {
  bAlertViewShow_ = alert_shown;
  if (bAlertViewShow_) return kNone;
  return has_file_names ? kCopy : kNone;
}

AppViewDropState::Operation AppViewDropState::Updated(bool alert_shown, double x, double y, double window_width,
                                                      double window_height) {
  bAlertViewShow_ = alert_shown;
  if (bAlertViewShow_) return kNone;
  return DropLocationAccepted(x, y, window_width, window_height) ? kCopy : kNone;
}

bool AppViewDropState::Perform(bool has_file_names, double x, double y, double window_width, double window_height,
                               bool *import) const {
  *import = false;
  // Relies on the flag latched by the last Entered or Updated, so those must run first; the alert
  // state is not read again here.
  if (bAlertViewShow_) return false;
  // True with import still false means the drop is answered but brings no files; false is kept for
  // the alert.
  if (!has_file_names || !DropLocationAccepted(x, y, window_width, window_height)) return true;
  *import = true;
  return true;
}

std::optional<std::string> PathRefusal(const std::string &path) {
  if (!g_utf8_validate(path.data(), gssize(path.size()), nullptr)) return std::string("the name is not valid UTF-8");
  // The longest accepted path is 1,023 bytes, counted in bytes and not characters.
  if (path.size() >= kMaxPathBytes) return std::string("the name is 1,024 bytes or longer");
  return std::nullopt;
}

std::vector<std::string> LocalFilesFromUriList(const std::string &uri_list, std::vector<RefusedDrop> *refused) {
  std::vector<std::string> files;
  gchar **uris = g_uri_list_extract_uris(uri_list.c_str());
  for (gchar **uri = uris; uri && *uri; ++uri) {
    // Percent escapes are decoded here, so validation has to follow: %FF is plain ASCII in the URI
    // but becomes an invalid byte in the name.
    gchar *name = g_filename_from_uri(*uri, nullptr, nullptr);  // null for non-file URIs
    if (!name) continue;
    std::string path(name);
    g_free(name);
    if (std::optional<std::string> reason = PathRefusal(path)) {
      if (refused) refused->push_back({path, *reason});
      continue;
    }
    files.push_back(std::move(path));
  }
  g_strfreev(uris);
  return files;
}

std::optional<int32_t> NavigationTarget(uint32_t key_code, int32_t count, int32_t current) {
  // Only the low 16 bits select the key: 0x10079 is handled as 0x79, which is 121.
  switch (key_code & 0xFFFF) {
    case 115:  // Home
      if (count >= 2 && current != 0) return 0;
      break;
    case 116:  // Page Up
    case 123:  // Left, as in the desktop's image viewers
      if (current != 0) return current - 1;
      break;
    case 119:  // End
      if (count >= 2 && current != count - 1) return count - 1;
      break;
    case 121:  // Page Down
    case 124:  // Right
      // A current of -1 also passes, so with three items it moves to index 0.
      if (current < count - 1) return current + 1;
      break;
    default:
      break;
  }
  return std::nullopt;
}

PanAccumulator::Step PanAccumulator::OnScroll(uint32_t phase, uint32_t momentum_phase, double dx, double dy) {
  // The momentum phase is consulted only when the phase has none of the three bits.
  uint32_t p = (phase & (1 | 4 | 8)) ? phase : momentum_phase;
  // A beginning replaces whatever was pending instead of adding to it.
  if (p & 1) {
    x_ = dx;
    y_ = dy;
    return kStartTimer;
  }
  if (p & 4) {
    x_ += dx;
    y_ += dy;
    return kKeepTimer;
  }
  // Pan not yet taken by Tick is dropped, and so are this event's own deltas.
  if (p & 8) {
    x_ = y_ = 0;
    return kStopTimer;
  }
  return kNothing;
}

void PanAccumulator::Tick(double *dx, double *dy) {
  *dx = x_;
  *dy = y_;
  x_ = y_ = 0;
}

bool ShouldSubmitEdit(const EditDecisionInput &in) {
  bool both = in.has_cleanup && in.has_effect;
  if (both && in.cleanup_total && in.cleanup_manual) return true;
  if (both && in.any_effect) return true;
  return in.spot_count >= 1;
}

ExportBranch ExportBranchForPanel(int panel) {
  switch (panel) {
    case 2:
      return ExportBranch::kLeaveToDIY;
    case 1:
      return ExportBranch::kGuideStep5;
    case 0:
      return ExportBranch::kGuideStep0;
    default:
      return ExportBranch::kNothing;
  }
}

std::vector<UsageRecord> ImportFinishedUsage(uint32_t accepted, uint32_t too_small, uint32_t too_large) {
  // The accepted count is reported even at zero, unlike the two refusal counts.
  std::vector<UsageRecord> out{{2303, accepted}};
  if (too_small) out.push_back({2304, too_small});
  if (too_large) out.push_back({2305, too_large});
  return out;
}
