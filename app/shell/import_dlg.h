// The import progress dialog's logic: the photo set's import notifications turn into the
// progress view, the closing of the window, or the report of the files not imported. The
// elements and the window are reached through two small interfaces, so the markup window and
// the tests' recording twin drive the same code. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common_thread.h"

// The dialog's elements by name ("Txt_FileName", "scrl_process", ...).
class IImportDlgView {
 public:
  virtual ~IImportDlgView() = default;
  virtual void SetVisible(const char *name, bool visible) = 0;
  virtual bool IsVisible(const char *name) = 0;
  virtual void SetText(const char *name, const std::string &text) = 0;
  virtual void SetProgress(double value) = 0;  // "scrl_process", 0 to 100
  virtual void FocusOK() = 0;
  // Actual height and the top and bottom margins; false when the element is missing.
  virtual bool Measure(const char *name, double *height, double *top, double *bottom) = 0;
};

// The window forwards of the framework object.
class IImportWindow {
 public:
  virtual ~IImportWindow() = default;
  virtual void ShowImportWindow() = 0;
  virtual void CloseImportWindow() = 0;
  virtual void SetImportWindowSize(double width, double height) = 0;
  virtual void SetImportWindowNeedShow() = 0;
};

inline constexpr double kImportWindowWidth = 480;

class CImportDlgLogic {
 public:
  // `rejected` answers the set's refused paths of a kind (0 too small, 1 too large, 2 unsupported);
  // `report_format` is "IDS_IMPORTRESULT" with its one integer placeholder.
  CImportDlgLogic(IImportWindow *window, std::function<std::vector<std::string>(int)> rejected,
                  std::string report_format);

  // Photo-set events 9, 10 and 12 with their record.
  void OnNotify(uint32_t event, const tagMEDIASET_NOTIFY_INFO *record);
  // The window's elements are there (Show) or gone (Hide).
  void Attach(IImportDlgView *view);
  void Detach();
  // The root element's layout stage.
  void OnIntegrateStage();
  // Cancel stops the parse first (the caller's `stop`).
  void Cancel(const std::function<void()> &stop);
  void OK();
  bool IsShown() const { return shown_; }
  bool InProgressMode() const { return progress_mode_; }

 private:
  void UpdateProgress(const tagMEDIASET_NOTIFY_INFO &record);
  void ShowReport(const tagMEDIASET_NOTIFY_INFO &record);
  void ApplyMode();
  void ComputeSize();

  IImportWindow *window_;
  std::function<std::vector<std::string>(int)> rejected_;
  std::string report_format_;
  IImportDlgView *view_ = nullptr;
  bool shown_ = false;
  bool progress_mode_ = true;
  bool needs_resize_ = true;
};

// The report headline: the format with its one %d (or %u, %i) replaced by `count`; other text,
// "%%" included, is kept; a format without a number gets none.
std::string FormatImportResult(const std::string &format, int count);
// The file list's line holds about this many characters of the report's font.
inline constexpr size_t kImportListCharacters = 56;
// The last path components of `paths` joined by ";", at most `max_characters` long: the names
// that do not fit are counted at the end (" +3"); a first name longer than the line is cut ("…").
std::string JoinLastComponents(const std::vector<std::string> &paths, size_t max_characters = kImportListCharacters);
