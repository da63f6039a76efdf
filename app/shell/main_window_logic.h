// The main window's decisions without a window: the drop area and its latch, the URI list of a
// drop, key navigation, the pan collected between timer ticks, the edit-request decision, the
// export branch and the usage actions of a finished import. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Main-window layout, in points.
inline constexpr double kSideAreaWidth = 260;
inline constexpr double kPhotoBinHeight = 94;
inline constexpr double kTitleBarHeight = 22;
// The notification record's path field holds fewer bytes than this.
inline constexpr size_t kMaxPathBytes = 1024;

struct DropRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The drop target's frame for a window frame size (origin bottom left).
DropRect DropAreaFor(double window_width, double window_height);
// A drag location (window coordinates, origin bottom left) inside the drop area, bounds strict.
bool DropLocationAccepted(double x, double y, double window_width, double window_height);

// The drop target's state between drag entry and drop. `alert_shown` is "ALERTVIEWSHOW" read now.
class AppViewDropState {
 public:
  enum Operation { kNone, kCopy };
  Operation Entered(bool alert_shown, bool has_file_names);
  Operation Updated(bool alert_shown, double x, double y, double window_width, double window_height);
  // The drop: false refuses it; true with `import` set hands the files on.
  bool Perform(bool has_file_names, double x, double y, double window_width, double window_height, bool *import) const;
  bool AlertLatched() const { return bAlertViewShow_; }

 private:
  bool bAlertViewShow_ = false;
};

// A dropped name the import cannot take, with the reason.
struct RefusedDrop {
  std::string name;
  std::string reason;
};

// The local file names of a "text/uri-list" text, in list order. Comment lines and URIs that
// are not local files are left out; names that are not valid UTF-8 or are kMaxPathBytes long or
// longer are refused with a reason.
std::vector<std::string> LocalFilesFromUriList(const std::string &uri_list, std::vector<RefusedDrop> *refused);
// Whether an import path can travel in the notification record unchanged; the reason otherwise.
std::optional<std::string> PathRefusal(const std::string &path);

// Key navigation (virtual key codes Home 115, Page Up 116, End 119, Page Down 121): the index to
// make current, or nothing.
std::optional<int32_t> NavigationTarget(uint32_t key_code, int32_t count, int32_t current);

// The scroll deltas collected between two ticks of the scroll timer.
class PanAccumulator {
 public:
  enum Step { kNothing, kStartTimer, kKeepTimer, kStopTimer };
  // A trackpad event's phase bits (began 1, changed 4, ended 8), the momentum phase when the
  // phase has none of them.
  Step OnScroll(uint32_t phase, uint32_t momentum_phase, double dx, double dy);
  // The tick: the pan to add to the viewer's offset; the pending pan is zeroed.
  void Tick(double *dx, double *dy);
  double PendingX() const { return x_; }
  double PendingY() const { return y_; }

 private:
  double x_ = 0, y_ = 0;
};

// What ResubmitEdit decides from the current records.
struct EditDecisionInput {
  bool has_cleanup = false, has_effect = false;
  bool cleanup_total = false, cleanup_manual = false;  // the master and manual skin-softening switches
  bool any_effect = false;
  int spot_count = 0;
};
bool ShouldSubmitEdit(const EditDecisionInput &in);

// The export command when nothing has been edited yet, by the side panel shown.
enum class ExportBranch { kNothing, kLeaveToDIY, kGuideStep5, kGuideStep0 };
ExportBranch ExportBranchForPanel(int panel);

// The usage actions of a finished import: (code, value).
struct UsageRecord {
  uint32_t code;
  uint32_t value;
  friend bool operator==(const UsageRecord &, const UsageRecord &) = default;
};
std::vector<UsageRecord> ImportFinishedUsage(uint32_t accepted, uint32_t too_small, uint32_t too_large);
