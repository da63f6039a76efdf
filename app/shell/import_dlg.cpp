/*
 * Drives the import dialog from three events: 9 opens the window in progress mode and moves the
 * bar, 10 only moves the bar, and 12 closes the window or fills in the report. shown_,
 * progress_mode_ and needs_resize_ carry the state from call to call. The view may be absent at
 * any time, so each path checks view_ before it draws. Layout callbacks come back through
 * OnIntegrateStage until a usable size has been computed.
 */
#include "import_dlg.h"

#include <algorithm>

namespace {

// These three tables are indexed by the same kind, 0 to 3, as counts in ShowReport and the
// rejected_ callback, so their order must stay in step.
const char *const kReasonLines[] = {"Txt_Reason1", "Txt_Reason2", "Txt_Reason3", "Txt_Reason4"};
const char *const kFileGroups[] = {"Dpl_File1", "Dpl_File2", "Dpl_File3", "Dpl_File4"};
const char *const kFileTexts[] = {"Txt_File1", "Txt_File2", "Txt_File3", "Txt_File4"};

std::string LastComponent(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Scans by hand instead of using printf, so an odd format text cannot ask for arguments that are
// not there. A pair "%%" comes out as one "%", while a second number placeholder, "%s" or a lone
// "%" at the end is copied as it stands.
std::string FormatImportResult(const std::string &format, int count) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((c == 'd' || c == 'u' || c == 'i') && !used) {
        out += std::to_string(count);
        used = true;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

namespace {
size_t Characters(const std::string &text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is the bytes C3 A9
  // and counts once.
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string &text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < text.size(); ++i) {
    // Stops at the lead byte of the first character past the limit, so a character is never cut in
    // two.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return text.substr(0, i);
}
}  // namespace

std::string JoinLastComponents(const std::vector<std::string> &paths, size_t max_characters) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string name = LastComponent(paths[i]);
    const size_t after = paths.size() - i - 1;  // names left behind this one
    // Room for the " +N" that would follow if no later name fits. With three names of 5 characters
    // and a limit of 16, the second needs 5 + 1 + 5 + 3 = 14 and is taken; the third needs 17 and
    // is counted.
    const size_t tail = after ? 2 + std::to_string(after).size() : 0;
    if (Characters(out) + (i ? 1 : 0) + Characters(name) + tail <= max_characters) {
      if (i) out += ';';
      out += name;
      continue;
    }
    // What does not fit the window's line is counted, not drawn past its edges.
    if (i == 0) {
      // One character is kept for the ellipsis; the test keeps the unsigned subtraction from
      // wrapping on a tiny limit.
      const size_t room = max_characters > tail + 1 ? max_characters - tail - 1 : 0;
      out = FirstCharacters(name, room) + "\u2026";
      return after ? out + " +" + std::to_string(after) : out;
    }
    // Name i is not drawn either, so it belongs to the count.
    return out + " +" + std::to_string(paths.size() - i);
  }
  return out;
}

CImportDlgLogic::CImportDlgLogic(IImportWindow *window, std::function<std::vector<std::string>(int)> rejected,
                                 std::string report_format)
    : window_(window), rejected_(std::move(rejected)), report_format_(std::move(report_format)) {}

void CImportDlgLogic::OnNotify(uint32_t event, const tagMEDIASET_NOTIFY_INFO *record) {
  if (!record) return;
  switch (event) {
    case 9:
      if (!record->bShowProgress) return;
      if (!shown_) {
        progress_mode_ = true;
        needs_resize_ = true;
        ApplyMode();
        // Showing the window can attach the view, and Attach blanks the texts and the bar, so the
        // record is drawn afterwards.
        if (window_) window_->ShowImportWindow();
        shown_ = true;
      }
      UpdateProgress(*record);
      break;
    case 10:
      if (shown_ && record->bShowProgress) UpdateProgress(*record);
      break;
    case 12:
      // An import counts as complete only if it had files: 0 added of 0 falls through to the next
      // branch.
      if (record->dwTotal == record->dwAdded && record->dwTotal != 0) {
        if (shown_ && window_) window_->CloseImportWindow();
      } else if (record->bShowProgress) {
        ShowReport(*record);
      }
      break;
    default:
      break;
  }
}

void CImportDlgLogic::Attach(IImportDlgView *view) {
  view_ = view;
  if (!view_) return;
  ApplyMode();
  view_->SetText("Txt_FileName", "");
  view_->SetText("Txt_Total", "");
  view_->SetProgress(0);
  view_->SetVisible("Btn_OK", false);
  view_->SetVisible("Btn_Cancel", true);
}

void CImportDlgLogic::Detach() {
  // With shown_ down, the next event 9 opens the window again.
  shown_ = false;
  view_ = nullptr;
}

void CImportDlgLogic::ApplyMode() {
  if (!view_) return;
  view_->SetVisible("Dpl_ScrlPanel", progress_mode_);
  view_->SetVisible("Dpl_Report", !progress_mode_);
}

void CImportDlgLogic::UpdateProgress(const tagMEDIASET_NOTIFY_INFO &record) {
  if (!view_) return;
  view_->SetText("Txt_FileName", LastComponent(record.szPath));
  if (record.dwTotal == 0) return;
  double p = double(record.dwIndex) * 100.0 / double(record.dwTotal);
  // A value outside the range is dropped, not clamped: 6 of 5 gives 120 and leaves the bar where
  // it was.
  if (p >= 0 && p <= 100) view_->SetProgress(p);
}

void CImportDlgLogic::ShowReport(const tagMEDIASET_NOTIFY_INFO &record) {
  if (!shown_ && window_) {
    // Reached when no progress event opened the window, for example when the import sends only its
    // end.
    window_->SetImportWindowNeedShow();
    needs_resize_ = true;
    window_->ShowImportWindow();
  }
  progress_mode_ = false;
  // The report's lines are laid out after this: the size is computed again until they are.
  needs_resize_ = true;
  // Tested only now because ShowImportWindow above can attach the view.
  if (!view_) return;
  ApplyMode();
  view_->SetVisible("Btn_OK", true);
  view_->SetVisible("Btn_Cancel", false);
  view_->SetVisible("Txt_Report", true);
  // Everything not added counts as failed: 6 files with 2 added reports 4.
  view_->SetText("Txt_Report", FormatImportResult(report_format_, int(record.dwTotal - record.dwAdded)));
  const uint32_t counts[] = {record.dwTooSmall, record.dwTooLarge, record.dwUnsupported, record.dwUnreadable};
  for (int kind = 0; kind < 4; ++kind) {
    bool any = counts[kind] != 0;
    view_->SetVisible(kReasonLines[kind], any);
    view_->SetVisible(kFileGroups[kind], any);
    if (any) view_->SetText(kFileTexts[kind], JoinLastComponents(rejected_ ? rejected_(kind) : std::vector<std::string>{}));
  }
  ComputeSize();
  view_->FocusOK();
}

void CImportDlgLogic::OnIntegrateStage() {
  if (needs_resize_) ComputeSize();
}

void CImportDlgLogic::ComputeSize() {
  if (!view_) return;
  double h = 0, top = 0, bottom = 0;
  double bottom_area = view_->Measure("Pan_Bottom", &h, &top, &bottom) ? h + top + bottom : 0;
  double content = 0;
  if (progress_mode_) {
    if (view_->Measure("Dpl_ScrlPanel", &h, &top, &bottom)) content += top + bottom;
    if (view_->Measure("Dpl_ScrText", &h, &top, &bottom)) content += h;
    if (view_->Measure("pl_process", &h, &top, &bottom)) content += h;
    needs_resize_ = false;
  } else {
    if (view_->Measure("Dpl_Report", &h, &top, &bottom)) content += top + bottom;
    if (view_->Measure("Dpl_Text", &h, &top, &bottom)) content += top + bottom;
    for (const char *line : {"Txt_Reason1", "Txt_File1", "Txt_Reason2", "Txt_File2", "Txt_Reason3", "Txt_File3",
                             "Txt_Reason4", "Txt_File4"}) {
      if (!view_->IsVisible(line) || !view_->Measure(line, &h, &top, &bottom)) continue;
      content += h;
      // Before layout the lines measure 0, so the flag stays up and the next stage computes again.
      if (h > 0) needs_resize_ = false;
    }
  }
  if (window_) window_->SetImportWindowSize(kImportWindowWidth, content + bottom_area + 50);
}

void CImportDlgLogic::Cancel(const std::function<void()> &stop) {
  // The parse is stopped while the window is still open, before the close tears down the view.
  if (stop) stop();
  if (window_) window_->CloseImportWindow();
  shown_ = false;
}

void CImportDlgLogic::OK() {
  if (window_) window_->CloseImportWindow();
  shown_ = false;
}
