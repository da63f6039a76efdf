/*
 * Runs the export window. CExportDlg owns the compare sets, the processor and the pages, which
 * SwitchPage creates on first use and keeps until Uninit. CExportMainPage moves through three
 * states, settings, exporting and finished: Start checks the destination and hands the settings to
 * the processor, whose events return through CExportPageSink to OnProcessorEvent and update the
 * page. Settings are read from the profile when the page is set up and written back on change, on
 * hiding and on Uninit. Pages must be shut down before the processor, because they remove their
 * listeners from it.
 */
#include "export_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "bundle.h"
#include "export_compare_page.h"
#include "export_grid.h"
#include "power.h"
#include "profile_helper.h"
#include "quindle/Button.h"
#include "quindle/ComboBox.h"
#include "quindle/Edit.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/ScrollBar.h"
#include "shell_dialogs.h"
#include "shell_ui.h"

using PubQuindle::Element;

namespace {

constexpr uint32_t kClickEvent = 0x30000;
constexpr uint32_t kTextChangedEvent = 0x160000;
constexpr uint32_t kSelectionEvent = 0x700003;
constexpr uint32_t kScrollEvent = 0x170001;
constexpr const char *kSection = "ExportSetting";
constexpr const char *kDlgElements[5] = {"Dpl_Middle", "Btn_Close", "Chk_Restore", "Grd_Step", "Dpl_CompareView"};
// These values index both kDlgElements and m_elements, so their order has to match the names
// above.
enum { kDplMiddle, kBtnClose, kChkRestore, kGrdStep, kDplCompareView };
constexpr double kMainPageWidth = 790, kMainPageHeight = 501;
// Joined export folder and sub-folder names from this length on are refused.
constexpr size_t kMaxDestinationLength = 260;

// strftime returns 0 when the result does not fit the 32 bytes, and the text is then undefined, so
// an empty string is returned instead.
std::string LocalStamp(const char *format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  return std::strftime(text, sizeof text, format, &local) ? text : "";
}

// stat follows symbolic links, so a link to a folder counts as one. Any error, such as a missing
// path, gives false.
bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ExportFolderWritable(const std::string &folder) {
  // An unnamed file that vanishes on close answers for read-only mounts, modes and ACLs alike.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // These three errors can mean that unnamed files are not supported here (older kernels answer
  // EISDIR), so they say nothing about permission and the check below decides. Any other error is
  // a real refusal.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  // Creating an entry in a folder needs both write and search permission.
  return access(folder.c_str(), W_OK | X_OK) == 0;  // a file system without unnamed files
}

const char *const kExportPageElements[34] = {
    "Dpl_Grid",        "Txt_Info",          "Dpn_Setting",     "Txt_ExportPath", "Edt_Code",
    "Chk_FolderName",  "Edt_FolderName",    "Dpl_FolderEdt",   "Comb_Resize",    "Comb_Format",
    "Comb_Quality",    "Dpl_srolQuality",   "Scr_Quality",     "Edt_SrcollQuality", "Pan_Process",
    "Pan_Setting",     "Comb_Action",       "Comb_FileNameRule", "Dpn_Exporting", "Txt_FileName",
    "Txt_Total",       "Scr_Process",       "Pan_Exporting",   "Dpn_Finish",     "Txt_Date",
    "Txt_FaceNum",     "Txt_MultiFaceNum",  "Txt_NoFaceNum",   "Txt_ExportNumber", "Txt_ExportTime",
    "Txt_SpaceUsed",   "Txt_ExportFolder",  "Btn_DestFolder",  "Pan_Result"};

// Empty entries in the middle are kept, so positions stay meaningful, but a trailing separator
// adds none: "1;2;1920;" gives three entries and "a;;b" gives "a", "" and "b". An empty text gives
// an empty list.
std::vector<std::string> SplitExportSizeList(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t sep = text.find(';', start);
    if (sep == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, sep - start));
    start = sep + 1;
  }
  return out;
}

// Reads a leading whole number from at most limit bytes: blanks, one optional sign, then digits up
// to the first other character. "12px" gives 12, and a text without digits gives 0. Values out of
// range end at the nearest int32_t limit.
int32_t ExportDecimalValue(const std::string &text, size_t limit) {
  const std::string head = text.substr(0, limit);
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  bool negative = false;
  if (i < head.size() && (head[i] == '-' || head[i] == '+')) negative = head[i++] == '-';
  int64_t value = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    value = value * 10 + (head[i] - '0');
    // Holding the value at 2147483648 keeps the 64-bit product from overflowing however many
    // digits follow. Negated it is exactly INT32_MIN; positive, it is cut to INT32_MAX below.
    if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;  // saturates below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

// Whole megabytes plus one, so a small export never shows as 0: 1 byte gives 1, and exactly
// 1048576 bytes give 2.
uint64_t ExportSpaceUsedMB(uint64_t bytes) { return bytes == 0 ? 0 : bytes / 1048576 + 1; }

// Fills numbers into a display text without passing that text to printf, so a text with too many
// placeholders cannot read arguments that are not there. "%2$d of %1$d" with {3, 5} gives "5 of
// 3". A placeholder without a value disappears from the output.
std::string ExportFormatNumbers(const std::string &format, const std::vector<int64_t> &values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // "%%", "%d", "%u", "%ld", "%lld", "%i" and positional "%1$d".
    size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    size_t position = 0;
    size_t k = j;
    while (k < format.size() && format[k] >= '0' && format[k] <= '9') position = position * 10 + (format[k++] - '0');
    // Digits count as a position only when "$" follows. In "%5d" they do not, j stays on the
    // digit, and the whole sequence is copied as plain text.
    if (k < format.size() && format[k] == '$' && position > 0) j = k + 1;
    else position = 0;
    while (j < format.size() && format[j] == 'l') ++j;
    if (j < format.size() && (format[j] == 'd' || format[j] == 'u' || format[j] == 'i')) {
      // Positions start at 1. A positional placeholder does not advance next, so plain ones still
      // take the values from the first onward.
      const size_t index = position ? position - 1 : next++;
      if (index < values.size()) out += std::to_string(values[index]);
      i = j;
      continue;
    }
    // Not a placeholder: only the percent sign is copied here and the loop carries on with the
    // character after it, so "100% done" stays whole.
    out += '%';
  }
  return out;
}

// Returns the name without surrounding spaces and tabs, or nothing when it is blank, is "." or
// "..", or contains a slash. Such names would point to the export folder itself or elsewhere
// instead of to one folder directly inside it.
std::optional<std::string> ExportSubFolderName(const std::string &typed) {
  const size_t first = typed.find_first_not_of(" \t"), last = typed.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  std::string name = typed.substr(first, last - first + 1);
  if (name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// Precise to the minute: two stamps taken within the same minute are equal and name the same
// sub-folder.
std::string ExportSubFolderStamp() { return LocalStamp("%Y%m%d%H%M"); }
std::string ExportDateStamp() { return LocalStamp("%d-%m-%Y"); }

// Without a profile the defaults are returned, with the pictures folder as destination.
// size_entries is the length of the current size list, against which a stored index is checked:
// with 4 entries index 3 is kept and 4 becomes 0.
ExportSettings LoadExportSettings(CZBProfileHelper *profile, const std::string &pictures, size_t size_entries) {
  ExportSettings s;
  s.export_path = pictures;
  if (!profile) return s;
  std::string path = profile->GetUserProfileString(kSection, "ExportPath", "");
  if (!path.empty()) s.export_path = path;
  s.create_sub_folder = profile->GetUserProfileInt(kSection, "CreateSubFolder", 0) != 0;
  s.resize_index = profile->GetUserProfileInt(kSection, "ResizeIndex", 0);
  // 0 and 1 are the unscaled and the screen size; from 2 on an entry must be there.
  if (s.resize_index < 0 || (s.resize_index >= 2 && size_t(s.resize_index) >= size_entries)) s.resize_index = 0;
  s.format_index = profile->GetUserProfileInt(kSection, "FormatIndex", 0);
  // Two formats exist, so any other stored index falls back to the first.
  if (s.format_index != 0 && s.format_index != 1) s.format_index = 0;
  s.name_rule = profile->GetUserProfileInt(kSection, "FileNameRule", 0);
  s.quality_index = profile->GetUserProfileInt(kSection, "QualityIndex", 0);
  s.custom_quality = std::clamp(profile->GetUserProfileInt(kSection, "CustomQuality", 100), 0, 100);
  return s;
}

// ---------------------------------------------------------------------------------------------
// The window logic.

CExportDlg::CExportDlg(IExportEnv *env, IExportWindowHost *host, Element *root)
    : CUIPluginBase(nullptr, root), m_pEnv(env), m_pHost(host) {}

// Releases the elements when Uninit has not done so; both set the pointers to null, so no
// reference is released twice.
CExportDlg::~CExportDlg() {
  for (Element *&e : m_elements)
    if (e) {
      e->Release();
      e = nullptr;
    }
}

void CExportDlg::AttachEventHandlers() {
  AddHandler("Btn_Close", kClickEvent, PubQuindle::QuiHandler(&CExportDlg::OnCloseClicked));
}

void CExportDlg::OnCloseClicked(PubQuindle::Object *, PubQuindle::EventArgs *) {
  if (m_pHost) m_pHost->CloseExportMainWindow();
}

// The order matters: the compare sets and the processor must exist before SwitchPage creates the
// main page, whose Init builds its grid through the dialog and registers listeners with the
// processor. What already exists is kept when Init runs again.
HRESULT CExportDlg::Init() {
  for (int i = 0; i < 5; ++i)
    if (!m_elements[i]) m_elements[i] = FindRetained(kDlgElements[i]);
  if (m_elements[kDplCompareView]) m_elements[kDplCompareView]->SetVisible(0);
  if (!m_pCompareSets) {
    m_pCompareSets = new CCompareFileSetMgr;
    m_pCompareSets->Init();
  }
  if (!m_pProcessor && m_pEnv) {
    m_pProcessor = m_pEnv->NewProcessor(this);
    if (m_pProcessor) m_pProcessor->ReadLargeExportLimit();
  }
  if (m_pEnv && m_pCompareSets->m_pExportSet && m_pCompareSets->m_pResultSet) {
    // held keeps a reference to each photo while Fill works with the plain pointers.
    std::vector<CZBAutoPtr<CMediaInfo>> held = m_pEnv->ExportablePhotos();
    std::vector<CMediaInfo *> photos(held.begin(), held.end());
    if (!photos.empty()) m_pCompareSets->Fill(photos);
  }
  AttachEventHandlers();
  SwitchPage(0, 0, false, false);
  // Uninit releases this assertion through the same power service; 0 stands for none held.
  if (m_pEnv && m_pEnv->Power())
    m_nAssertion = m_pEnv->Power()->CreateAssertion("NoDisplaySleepAssertion", 255, "Describe Activity Type");
  return 1;
}

// Makes page the current one, creating it on the first visit. The window is made transparent first
// and faded in at the end, so the exchange and the new frame are not seen. force repeats the work
// for the page already current; skip_show changes the current page without any Show call. Without
// a current window nothing happens at all.
void CExportDlg::SwitchPage(int32_t page, int32_t argument, bool skip_show, bool force) {
  if (page == m_nCurPage && !force) return;
  if (!m_pHost || !m_pHost->HasCurrentWindow()) return;
  m_pHost->SetAlpha(0);
  CZBAutoPtr<CWindowPageBase> target;
  if (auto found = m_pages.find(page); found != m_pages.end()) {
    target = found->second;
  } else if (page == 0) {
    Element *root = m_elements[kGrdStep];
    target = new CExportMainPage(this, root, m_pEnv ? m_pEnv->NewPageView(root) : NewElementPageView(root));
    // Stored before Init runs, so GetPage already finds the page while it sets itself up.
    m_pages[page] = target;
    target->Init();
  } else if (page == 1) {
    Element *root = FindRetained("Grd_Compare");  // the page keeps its own reference
    target = new CExportComparePage(this, m_pEnv ? m_pEnv->QuiApplication() : nullptr, root,
                                    m_pEnv ? m_pEnv->NewPageView(root) : NewElementPageView(root));
    if (root) root->Release();
    m_pages[page] = target;
    target->Init();
  }
  const int32_t previous = m_nCurPage;
  // Set before the Show calls, so GetComparePage already answers for the new page while it is
  // being shown.
  m_nCurPage = page;
  if (!skip_show) {
    // With force the previous page can be the same one; it must not be hidden just before it is
    // shown.
    if (auto old = m_pages.find(previous); old != m_pages.end() && old->second && previous != page)
      old->second->Show(false, 0);
    if (target) target->Show(true, argument);
  }
  double cx = 0, cy = 0;
  if (std::optional<ShellRect> main = m_pHost->MainWindowFrame()) {
    // Whole numbers keep the window on full units: a main window at x = 100 with width 1001 has
    // its centre at 600.5, cut to 600, and page 0 then starts at 600 - 395 = 205.
    cx = std::trunc(main->x + main->width / 2);
    cy = std::trunc(main->y + main->height / 2);
  }
  ShellRect frame;
  if (page == 0) {
    frame = {cx - 395, cy - 250, kMainPageWidth, kMainPageHeight};
  } else {
    // The compare page takes the size of the main window's parent frame and is centred on the main
    // window, while page 0 has a fixed size.
    std::optional<ShellRect> parent = m_pHost->MainWindowParentFrame();
    const double w = parent ? parent->width : 0, h = parent ? parent->height : 0;
    frame = {cx - w / 2, cy - h / 2, w, h};
  }
  m_pHost->SetFrame(frame);
  m_pHost->AnimateAlphaIn();
}

// The pages go first: the main page saves its settings and removes its listeners, and for that it
// still asks the dialog for the processor. Clearing the current page lets a later SwitchPage
// create its page afresh.
void CExportDlg::Uninit() {
  for (auto &[id, page] : m_pages)
    if (page) page->Uninit();
  m_pages.clear();
  m_nCurPage = kNoPage;
  DetachEventHandlers();
  if (m_pProcessor) {
    m_pProcessor->Uninit();
    m_pProcessor = nullptr;
  }
  if (m_pCompareSets) {
    m_pCompareSets->Uninit();
    m_pCompareSets = nullptr;
  }
  for (Element *&e : m_elements)
    if (e) {
      e->Release();
      e = nullptr;
    }
  if (m_nAssertion != 0 && m_pEnv && m_pEnv->Power()) m_pEnv->Power()->ReleaseAssertion(m_nAssertion);
  // Cleared so that a second Uninit does not release the same assertion again.
  m_nAssertion = 0;
}

// Only the compare page has something to go back to; from every other page the window closes.
void CExportDlg::CloseOrBack() {
  if (m_nCurPage != 1) {
    if (m_pHost) m_pHost->CloseExportMainWindow();
    return;
  }
  SwitchPage(0, 0, false, false);
}

// The pointer is borrowed: m_pages holds the reference, and Uninit drops it.
CWindowPageBase *CExportDlg::GetPage(int32_t page) const {
  auto found = m_pages.find(page);
  return found == m_pages.end() ? nullptr : found->second.get();
}

CExportMainPage *CExportDlg::GetMainPage() const { return static_cast<CExportMainPage *>(GetPage(0)); }

// Writing and reading the flag both take m_ExportingLock, so the two calls may come from different
// threads.
void CExportDlg::SetExporting(bool exporting) {
  CZBAutoLock hold(m_ExportingLock);
  m_bExporting = exporting;
}

bool CExportDlg::IsExporting() {
  CZBAutoLock hold(m_ExportingLock);
  return m_bExporting;
}

void CExportDlg::OnSysEvent(const shellui::ShellEvent &event) {
  if (CWindowPageBase *page = GetPage(m_nCurPage)) page->OnSysEvent(event);
}

// Null unless page 1 is the current one, even when that page exists and is merely hidden. Magnify
// and zoom commands therefore never reach a hidden page.
CExportComparePage *CExportDlg::GetComparePage() const {
  return m_nCurPage == 1 ? static_cast<CExportComparePage *>(GetPage(1)) : nullptr;
}

void CExportDlg::OnMagnify(const shellui::ShellEvent &event) {
  if (CExportComparePage *page = GetComparePage()) page->OnMagnify(event);
}

// The compare page's, on page 1.
bool CExportDlg::CanZoom(int32_t code) {
  CExportComparePage *page = GetComparePage();
  return page && page->CanZoom(code);
}

void CExportDlg::DoZoom(int32_t code) {
  if (CExportComparePage *page = GetComparePage()) page->DoZoom(code);
}

// ---------------------------------------------------------------------------------------------
// The settings and progress page.

// The page's listener record object for the processor.
class CExportPageSink : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // The processor's listener records point to this object rather than to the page, so the page can
  // detach itself while the sink is still referenced.
  explicit CExportPageSink(CExportMainPage *page) : m_pPage(page) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  int32_t OnEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *payload) {
    return m_pPage ? m_pPage->OnProcessorEvent(event_id, a, b, payload) : 0;
  }
  // Not retained. The page sets it to null in its Uninit, and OnEvent then answers 0.
  CExportMainPage *m_pPage;
};

CExportMainPage::CExportMainPage(CExportDlg *dlg, Element *root, std::unique_ptr<IExportPageView> view)
    : CWindowPageBase(nullptr, root), m_pDlg(dlg), m_pView(std::move(view)) {}

// Several controls share one handler, which tells them apart by element name. A name added to one
// of these lists also needs its branch in that handler.
void CExportMainPage::AttachEventHandlers() {
  for (const char *name : {"Btn_ChangeFolder", "Btn_Start", "Btn_StartCancel", "Btn_FinishClose", "Btn_ExStop",
                           "Btn_ExOpen", "Btn_DoneOpen", "Btn_DestFolder", "Btn_ExShow", "Btn_DoneShow"})
    AddHandler(name, kClickEvent, PubQuindle::QuiHandler(&CExportMainPage::OnClick));
  AddHandler("Chk_FolderName", kClickEvent, PubQuindle::QuiHandler(&CExportMainPage::OnSubFolderChecked));
  AddHandler("Edt_FolderName", kTextChangedEvent, PubQuindle::QuiHandler(&CExportMainPage::OnSubFolderNamed));
  for (const char *name : {"Comb_Resize", "Comb_Action", "Comb_Format", "Comb_FileNameRule", "Comb_Quality"})
    AddHandler(name, kSelectionEvent, PubQuindle::QuiHandler(&CExportMainPage::OnSelection));
  for (const char *name : {"Edt_Resize", "Edt_SrcollQuality"})
    AddHandler(name, kTextChangedEvent, PubQuindle::QuiHandler(&CExportMainPage::OnTextChanged));
  AddHandler("Scr_Quality", kScrollEvent, PubQuindle::QuiHandler(&CExportMainPage::OnScroll));
}

namespace {
// Gives an empty string for a sender that is no element or has no id, since a std::string must not
// be built from a null pointer.
const char *NameOf(PubQuindle::Object *sender) {
  auto *element = dynamic_cast<Element *>(sender);
  const char *name = element ? element->GetID() : nullptr;
  return name ? name : "";
}
}  // namespace

void CExportMainPage::OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  const std::string name = NameOf(sender);
  if (name == "Btn_ChangeFolder") ChooseExportFolder();
  else if (name == "Btn_Start") Start();
  else if (name == "Btn_StartCancel" || name == "Btn_FinishClose") m_pDlg->CloseOrBack();
  else if (name == "Btn_ExStop") Stop();
  else if (name == "Btn_ExOpen" || name == "Btn_DoneOpen" || name == "Btn_DestFolder") OpenDestination();
  else if (name == "Btn_ExShow" || name == "Btn_DoneShow") ShowResults();
}

void CExportMainPage::OnSelection(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *combo = dynamic_cast<PubQuindle::ComboBox *>(sender);
  if (!combo) return;
  const int32_t index = int32_t(combo->GetSelIndex());
  const std::string name = NameOf(sender);
  if (name == "Comb_Resize") OnResizeSelected(index);
  else if (name == "Comb_Action") OnActionSelected(index);
  else if (name == "Comb_Format") OnFormatSelected(index);
  else if (name == "Comb_FileNameRule") OnNameRuleSelected(index);
  else if (name == "Comb_Quality") OnQualitySelected(index);
}

void CExportMainPage::OnTextChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *edit = dynamic_cast<PubQuindle::Edit *>(sender);
  if (!edit) return;
  // Zeroed, so the text is empty and not random should GetText write nothing.
  char text[512] = {};
  edit->GetText(text, sizeof text);
  const std::string value = text;
  if (std::string(NameOf(sender)) == "Edt_Resize") OnResizeTyped(value);
  else OnQualityTyped(value);
}

void CExportMainPage::OnSubFolderChecked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *box = dynamic_cast<PubQuindle::CheckBox *>(sender);
  if (!box) return;
  OnSubFolderToggled(box->IsChecked() != 0);
}

void CExportMainPage::OnSubFolderToggled(bool on) {
  m_settings.create_sub_folder = on;
  m_pView->SetEnabled("Edt_FolderName", on);
}

// Start uses m_strSubFolder and not the text in the box, so what is refused here never becomes
// part of a path.
void CExportMainPage::OnSubFolderTyped(const std::string &text) {
  // A name that would leave the export folder keeps the one before.
  if (std::optional<std::string> name = ExportSubFolderName(text)) m_strSubFolder = *name;
}

void CExportMainPage::OnSubFolderNamed(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *edit = dynamic_cast<PubQuindle::Edit *>(sender);
  if (!edit) return;
  char text[512] = {};
  edit->GetText(text, sizeof text);
  OnSubFolderTyped(text);
}

void CExportMainPage::OnScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args) {
  auto *scroll = dynamic_cast<PubQuindle::ScrollEventArgs *>(args);
  (void)sender;
  if (scroll) OnQualityScrolled(scroll->GetScrollEventType(), scroll->GetNewValue());
}

// The size list has to be read before the settings, because LoadExportSettings checks the stored
// size index against its length.
HRESULT CExportMainPage::Init() {
  if (!m_pView) return 0;
  BuildGrid();
  std::string pictures = bundle::PicturesDir();
  CZBProfileHelper *profile = m_pDlg->Env() ? m_pDlg->Env()->Profile() : nullptr;
  m_sizeList = SplitExportSizeList(profile ? profile->GetAppProfileString("ExportFormat", "Resolution", "") : "");
  m_settings = LoadExportSettings(profile, pictures, m_sizeList.size());
  // Starts at 0, doing nothing after the run, whatever was chosen in an earlier window.
  m_nAction = 0;
  // Holds only when the stored quality index lies outside 0 to 3; otherwise FillSettings replaces
  // it through OnQualitySelected.
  m_nQuality = 100;
  // The controls are filled before the handlers are attached, so this first filling is not taken
  // for user input.
  EnterState(kSettings);
  AttachEventHandlers();
  AddListeners(true);
  m_bInited = true;
  return 1;
}

// Builds one record per event id around the same sink; removal rebuilds the records from that sink
// and id, so the sink must stay the same in between. It is created on the first add and kept.
// Without a processor nothing is done.
void CExportMainPage::AddListeners(bool add) {
  CExportProcessor *processor = m_pDlg->GetProcessor();
  if (!processor) return;
  if (add && !m_pSink) m_pSink = new CExportPageSink(this);
  if (!m_pSink) return;
  for (uint32_t id : {kExportProgress, kExportFileDone, kExportFinished, kExportFailed}) {
    ExportListener record = MakeExportListener<CExportPageSink, &CExportPageSink::OnEvent>(m_pSink.get(), id);
    if (add) processor->AddListener(&record);
    else processor->RemoveListener(&record);
  }
}

// m_bInited lets the body run once per Init. The dialog, its environment and its processor must
// still be there, because saving and removing the listeners go through them.
void CExportMainPage::Uninit() {
  if (!m_bInited) return;
  m_bInited = false;
  SaveSettings();
  AddListeners(false);
  if (m_pSink) m_pSink->m_pPage = nullptr;
  DetachEventHandlers();
  if (m_pGrid) {
    m_pGrid->Uninit();
    // Gives back the reference that BuildGrid took with AddRef.
    m_pGrid->Release();
    m_pGrid = nullptr;
  }
  SetRootElement(nullptr);
}

// Showing enters the current state again, which refills its controls: coming back from the compare
// page after a run renews the summary, while in the settings state it also makes a new sub-folder
// name. Hiding saves the settings.
void CExportMainPage::Show(bool show, int32_t param) {
  if (!ChangeVisibility(show, param)) return;
  if (show) {
    EnterState(m_nState);
    RefreshTotals();
  } else {
    SaveSettings();
  }
  if (Element *root = GetRootElement()) root->SetVisible(show ? 1 : 0);
}

void CExportMainPage::OnSysEvent(const shellui::ShellEvent &event) {
  if (!visible_ || event.type != shellui::EventType::kKeyDown) return;
  OnKey(DialogKeyCode(event));
}

// Escape during a run stops it and returns to the settings; in the other states it closes the
// window. Return starts an export from the settings state alone, so it cannot start a second run.
void CExportMainPage::OnKey(uint32_t key_code) {
  if (key_code == kKeyEscape) {
    if (m_nState == kExporting) Stop();
    else m_pDlg->CloseOrBack();
  } else if (key_code == kKeyReturn && m_nState == kSettings) {
    Start();
  }
}

void CExportMainPage::Store(const char *key, int32_t value) {
  if (CZBProfileHelper *profile = m_pDlg->Env() ? m_pDlg->Env()->Profile() : nullptr)
    profile->SetUserProfileInt(kSection, key, value);
}

void CExportMainPage::SaveSettings() {
  CZBProfileHelper *profile = m_pDlg->Env() ? m_pDlg->Env()->Profile() : nullptr;
  if (!profile) return;
  profile->SetUserProfileString(kSection, "ExportPath", m_settings.export_path.c_str());
  Store("CreateSubFolder", m_settings.create_sub_folder ? 1 : 0);
  Store("ResizeIndex", m_settings.resize_index);
  Store("FormatIndex", m_settings.format_index);
  Store("FileNameRule", m_settings.name_rule);
}

// Shows the two panels of the given state and hides those of the others. The rows of kGroups are
// indexed by the state's value, so their order must follow kSettings, kExporting and kFinished.
void CExportMainPage::EnterState(int32_t state) {
  m_nState = state;
  static constexpr const char *kGroups[3][2] = {
      {"Dpn_Setting", "Pan_Setting"}, {"Dpn_Exporting", "Pan_Exporting"}, {"Dpn_Finish", "Pan_Result"}};
  for (int32_t s = 0; s < 3; ++s)
    for (const char *name : kGroups[s]) m_pView->SetVisible(name, s == state);
  if (state == kSettings) {
    NewSubFolderName();
    FillSettings();
  } else if (state == kExporting) {
    ShowProgress(nullptr);
  } else {
    ShowSummary();
  }
}

// Runs whenever the settings state is entered, so a fresh stamp replaces a name typed before.
// Nothing changes when the layout has no such edit box.
void CExportMainPage::NewSubFolderName() {
  if (!m_pView->Has("Edt_FolderName")) return;
  m_strSubFolder = ExportSubFolderStamp();
  SetText("Edt_FolderName", m_strSubFolder);
  m_pView->SetChecked("Chk_FolderName", m_settings.create_sub_folder);
  m_pView->SetEnabled("Edt_FolderName", m_settings.create_sub_folder);
}

void CExportMainPage::FillSettings() {
  SetText("Edt_Code", m_settings.export_path);
  std::vector<std::string> sizes;
  for (const std::string &entry : m_sizeList) {
    // The entries "1" and "2" are marks for the original and the screen size; others are pixel
    // sizes and get a unit. The position in this list becomes resize_index, and Start reads 0 as
    // unscaled and 1 as screen size, so the two marks must come first in that order.
    if (entry == "1") sizes.push_back(Text("IDS_ORIGINAL"));
    else if (entry == "2") sizes.push_back(Text("IDS_SCREENSIZE"));
    else sizes.push_back(entry + " " + Text("IDS_PX"));
  }
  m_pView->FillCombo("Comb_Resize", sizes, m_settings.resize_index);
  m_pView->SetEnabled("Comb_Resize", true);
  m_pView->FillCombo("Comb_Action", {Text("IDS_Donothing"), Text("IDS_Hibernate"), Text("IDS_Shutdown")}, m_nAction);
  m_pView->FillCombo("Comb_Format", {Text("IDS_NAME_JPG"), Text("IDS_NAME_TIF")}, m_settings.format_index);
  m_pView->FillCombo("Comb_Quality",
                     {Text("IDS_QUALITY_HIGH"), Text("IDS_QUALITY_MID"), Text("IDS_QUALITY_LOW"), Text("IDS_QUALITY_CUSTOM")},
                     m_settings.quality_index);
  m_pView->SetScrollRange("Scr_Quality", 0, 100);
  // Called directly so that m_nQuality and the custom controls match the entry just selected.
  OnQualitySelected(m_settings.quality_index);
  // The quality controls are usable for the first format only, the same rule as in
  // OnFormatSelected.
  const bool jpeg = m_settings.format_index == 0;
  m_pView->SetEnabled("Comb_Quality", jpeg);
  m_pView->SetEnabled("Dpl_srolQuality", jpeg);
  m_pView->FillCombo("Comb_FileNameRule", {Text("IDS_FILENAME_STYLE"), Text("IDS_FILENAME_NUMBER")},
                     m_settings.name_rule);
}

void CExportMainPage::OnResizeSelected(int32_t index) {
  m_settings.resize_index = index;
  Store("ResizeIndex", index);
}

void CExportMainPage::OnResizeTyped(const std::string &text) {
  m_nTyped = ExportDecimalValue(text, 259);
  Store("Resize", m_nTyped);
}

void CExportMainPage::OnActionSelected(int32_t index) {
  m_nAction = index;
  Store("ActionIndex", index);
}

void CExportMainPage::OnFormatSelected(int32_t index) {
  m_settings.format_index = index;
  Store("FormatIndex", index);
  m_pView->SetEnabled("Comb_Quality", index == 0);
  m_pView->SetEnabled("Dpl_srolQuality", index == 0);
}

void CExportMainPage::OnNameRuleSelected(int32_t index) {
  m_settings.name_rule = index;
  Store("FileNameRule", index);
}

// Indexes 0 to 2 stand for fixed levels, so 1 gives quality 85; 3 shows the slider and takes the
// custom value.
void CExportMainPage::OnQualitySelected(int32_t index) {
  m_settings.quality_index = index;
  if (index == 3) {
    m_pView->SetVisible("Dpl_srolQuality", true);
    m_pView->SetVisible("Pan_Process", true);
    SetText("Edt_SrcollQuality", std::to_string(m_settings.custom_quality));
    ApplyCustomQuality(m_settings.custom_quality);
    return;
  }
  static constexpr int32_t kLevels[3] = {100, 85, 60};
  // Any other index keeps the quality and the visible controls as they are.
  if (index < 0 || index > 2) return;
  m_pView->SetVisible("Dpl_srolQuality", false);
  m_pView->SetVisible("Pan_Process", false);
  m_nQuality = kLevels[index];
}

// Typed values are brought into 0 to 100 and the box is corrected: "250" becomes 100. The
// corrected text is itself in range, so a further text event from SetText would not correct it
// again. An emptied box counts as 0.
void CExportMainPage::OnQualityTyped(const std::string &text) {
  int32_t value = ExportDecimalValue(text, 31);
  if (value > 100) {
    value = 100;
    SetText("Edt_SrcollQuality", "100");
  } else if (value < 0) {
    value = 0;
    SetText("Edt_SrcollQuality", "0");
  }
  ApplyCustomQuality(value);
}

void CExportMainPage::OnQualityScrolled(int32_t kind, double value) {
  if (kind != PubQuindle::kScrollThumbMove && kind != PubQuindle::kScrollThumbDone) return;
  // Cuts off the fraction, so a thumb at 72.9 gives 72.
  const int32_t v = int32_t(value);
  SetText("Edt_SrcollQuality", std::to_string(v));
  m_settings.custom_quality = v;
  Store("CustomQuality", v);
  m_nQuality = v;
}

// Callers pass 0 to 100: OnQualityTyped clamps what is typed and LoadExportSettings what was
// stored.
void CExportMainPage::ApplyCustomQuality(int32_t value) {
  if (value <= 100) m_pView->SetScrollValue("Scr_Quality", value);
  m_settings.custom_quality = value;
  Store("CustomQuality", value);
  m_nQuality = value;
}

void CExportMainPage::ChooseExportFolder() {
  shellui::ShellUI *ui = m_pDlg->Env() ? m_pDlg->Env()->UI() : nullptr;
  if (!ui) return;
  shellui::OpenPanelSpec spec;
  spec.folder = m_settings.export_path;
  spec.folders_only = true;
  spec.can_create_folders = true;
  spec.multiple = false;
  spec.prompt = Text("IDS_EXPORT_CHOOSE");
  std::optional<std::vector<std::string>> chosen = ui->RunOpenPanel(spec);
  // Cancelling keeps the previous folder. Start relies on this when it tests the path again after
  // calling here.
  if (!chosen || chosen->empty()) return;
  m_settings.export_path = chosen->front();
  if (CZBProfileHelper *profile = m_pDlg->Env()->Profile())
    profile->SetUserProfileString(kSection, "ExportPath", m_settings.export_path.c_str());
  SetText("Edt_Code", m_settings.export_path);
}

void CExportMainPage::ShowPathError() {
  shellui::ShellUI *ui = m_pDlg->Env() ? m_pDlg->Env()->UI() : nullptr;
  if (!ui) return;
  shellui::AlertSpec alert;
  alert.title = m_pDlg->Env()->AppTitle();
  alert.message = Text("IDS_EXPORTERROR");
  alert.buttons = {Text("IDS_OK")};
  alert.style = shellui::AlertStyle::kCritical;
  ui->RunAlert(alert);
}

void CExportMainPage::Track(uint32_t code, uint8_t value) {
  if (m_pDlg->Env()) m_pDlg->Env()->TrackAction(code, 1, &value);
}

// Hands over the four bytes of value as they lie in memory. The pointer refers to the parameter,
// so it is valid only during the call.
void CExportMainPage::Track32(uint32_t code, int32_t value) {
  if (m_pDlg->Env()) m_pDlg->Env()->TrackAction(code, 4, reinterpret_cast<const uint8_t *>(&value));
}

// Works out the destination and the target size, then hands the run to the processor. The page
// switches to exporting only after every check has passed, so a refusal leaves the settings on
// screen.
void CExportMainPage::Start() {
  // Cleared first, so after a refused start OpenDestination does not open the folder of an earlier
  // run.
  m_strDestination.clear();
  if (m_settings.export_path.empty()) ChooseExportFolder();
  if (m_settings.export_path.empty()) return;
  std::string destination = m_settings.export_path;
  if (m_settings.create_sub_folder) {
    // Counts UTF-16 units without the joining slash, and only when a sub-folder is used. With the
    // 12-character stamp, a path of 245 units gives 257 and passes, while 250 gives 262 and is
    // refused.
    if (Utf16Length(m_settings.export_path) + Utf16Length(m_strSubFolder) >= kMaxDestinationLength) {
      ShowPathError();
      return;
    }
    destination += "/" + m_strSubFolder;
  }
  // A destination that cannot be made or written to stops here, before anything runs.
  if (!IsFolder(destination) && !bundle::MakeDirs(destination, 0755)) {
    ShowPathError();
    return;
  }
  if (!ExportFolderWritable(destination)) {
    ShowPathError();
    return;
  }
  m_strDestination = destination;
  const int32_t r = m_settings.resize_index;
  if (r == 0) {
    // A size of 0 × 0 stands for unscaled output.
    m_nTargetWidth = m_nTargetHeight = 0;
  } else if (r == 1) {
    double w = 0, h = 0;
    if (m_pDlg->Env()) m_pDlg->Env()->ScreenSize(&w, &h);
    m_nTargetWidth = int32_t(w);
    m_nTargetHeight = int32_t(h);
  } else {
    // One number serves as both width and height, so "1920" gives a 1920 × 1920 limit. An index
    // beyond the list gives 0, the same as unscaled.
    m_nTargetWidth = m_nTargetHeight = size_t(r) < m_sizeList.size() ? ExportDecimalValue(m_sizeList[r], 259) : 0;
  }
  const std::string extension = m_settings.format_index == 1 ? ".tiff" : ".jpg";
  CExportProcessor *processor = m_pDlg->GetProcessor();
  if (!processor) return;
  // Entered before the processor starts, because OnProcessorEvent ignores progress in any other
  // state.
  EnterState(kExporting);
  processor->Start();
  processor->Setup(m_strDestination, m_nTargetWidth, m_nTargetHeight, m_nQuality, extension, m_settings.name_rule);
  Track(3201, 1);
  Track(3205, uint8_t(m_settings.resize_index));
  Track(3204, uint8_t(m_settings.name_rule));
  Track(3206, uint8_t(m_settings.format_index));
  Track(3207, uint8_t(m_settings.quality_index));
}

// Leaving the exporting state also disarms a late finish event: OnProcessorEvent drops it, so a
// stopped run shows no summary and does not send the computer to sleep or shut it down.
void CExportMainPage::Stop() {
  if (CExportProcessor *processor = m_pDlg->GetProcessor()) processor->Stop();
  EnterState(kSettings);
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (sets && sets->m_pResultSet) sets->m_pResultSet->ResetResults();
  RefreshGridVisible();
}

void CExportMainPage::OpenDestination() {
  // Empty until a start has passed its checks.
  if (m_strDestination.empty()) return;
  // The folder may have been removed since the run, so it is created again before it is opened.
  if (!IsFolder(m_strDestination)) bundle::MakeDirs(m_strDestination, 0755);
  if (shellui::ShellUI *ui = m_pDlg->Env() ? m_pDlg->Env()->UI() : nullptr) ui->OpenFile(m_strDestination);
  Track(3202, 1);
}

void CExportMainPage::ShowResults() {
  Track(3401, 1);
  m_pDlg->SwitchPage(1, 0, false, false);
  // Has to follow SwitchPage, since GetComparePage is null until page 1 is current.
  if (CExportComparePage *compare = m_pDlg->GetComparePage()) compare->ShowCurrentResults();
}

// With a record, the file name and the count done come from it; without one, as when the state is
// entered, they are asked from the processor. The written and planned totals come from the
// processor in both cases.
void CExportMainPage::ShowProgress(const tagEXPORT_NOTIFY_INFO *info) {
  CExportProcessor *processor = m_pDlg->GetProcessor();
  if (!processor) return;
  std::string file;
  int32_t done = 0;
  if (info) {
    file = info->szText2;
    done = int32_t(info->dwValue);
  } else {
    done = processor->GetCurrentFile(&file);
  }
  SetText("Txt_FileName", file.empty() ? Text("IDS_EXPORTFILE") : Text("IDS_EXPORTFILE") + " " + ExportPhotoTitle(file));
  SetText("Txt_Total", ExportFormatNumbers(Text("IDS_EXPORTNUMBER"), {processor->m_nWrittenFiles}));
  const int32_t planned = processor->m_nPlannedFiles;
  // Guards the division while nothing is planned. With 12 planned files and 3 done the bar goes to
  // 25; a result outside 0 to 100 leaves it where it is.
  if (planned > 0) {
    const double percent = done * 100.0 / planned;
    if (percent >= 0 && percent <= 100) m_pView->SetScrollValue("Scr_Process", percent);
  }
  m_pView->SetVisible("Dpl_srolQuality", false);
}

void CExportMainPage::ShowSummary() {
  CExportProcessor *p = m_pDlg->GetProcessor();
  if (!p) return;
  SetText("Txt_Date", Text("IDS_EXPORTRESDATE") + ExportDateStamp());
  // The three photo counts do not overlap: of 10 photos, 7 with faces and 2 of those with several,
  // the lines show 5, 2 and 3.
  SetText("Txt_FaceNum", ExportFormatNumbers(Text("IDS_EXPORTRESDETECTPHOTO"), {p->m_nFacePhotos - p->m_nMultiFacePhotos}));
  SetText("Txt_MultiFaceNum", ExportFormatNumbers(Text("IDS_EXPORTRESMULTIPHOTO"), {p->m_nMultiFacePhotos}));
  SetText("Txt_NoFaceNum", ExportFormatNumbers(Text("IDS_NOFACE_DETECTEDNUM"), {p->m_nPhotoCount - p->m_nFacePhotos}));
  SetText("Txt_ExportNumber", ExportFormatNumbers(Text("IDS_EXPORTNUMBER"), {p->m_nWrittenFiles}));
  SetText("Txt_ExportTime", ExportFormatNumbers(Text("IDS_EXPORTRESUSEDTIME"), {p->m_nElapsedSeconds}));
  SetText("Txt_SpaceUsed",
          ExportFormatNumbers(Text("IDS_EXPORTRESUSEDSPACE"), {int64_t(ExportSpaceUsedMB(p->m_nBytesWritten))}));
  SetText("Txt_ExportFolder", Text("IDS_EXPORTPATH"));
  SetText("Btn_DestFolder", m_strDestination);
}

// Counts photos and the files they will produce, one per style id: two photos with 3 and 1 styles
// give 2 photos and 4 files. The walk ends at the first index without a photo.
void CExportMainPage::RefreshTotals() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet || !sets->m_pResultSet) return;
  int64_t photos = 0, files = 0;
  for (int32_t i = 0;; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    if (!sets->m_pExportSet->GetMediaInfoAt(i, &photo) || !photo) break;
    // Photos with this detect status count neither as photos nor towards the files.
    if (photo->GetDetectStatus() == 4096) continue;
    std::vector<std::string> ids;
    photo->GetStyleIdList(&ids);
    ++photos;
    files += int64_t(ids.size());
  }
  SetText("Txt_Info", ExportFormatNumbers(Text("IDS_TOTALEXPORT"), {photos, files}));
}

// The page follows the run's events only while it is exporting. The exception is a finished file,
// whose grid entry is refreshed in any state.
int32_t CExportMainPage::OnProcessorEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
  const auto *info = payload ? static_cast<const tagEXPORT_NOTIFY_INFO *>(payload->GetValue()) : nullptr;
  switch (event_id) {
    case kExportProgress:
      if (m_nState == kExporting) ShowProgress(info);
      break;
    case kExportFileDone:
      if (m_nState == kExporting) ShowProgress(info);
      if (info) RefreshGridResult(info->szText2);
      break;
    case kExportFinished:
      // After the first finish event the state has changed, so a repeated one cannot trigger the
      // end action again.
      if (m_nState != kExporting) break;
      RefreshTotals();
      EnterState(kFinished);
      ReportFinishedRun();
      // Comes last, because the computer may sleep or shut down here; the summary and the report
      // are done by then.
      RunEndAction();
      break;
    case kExportFailed:
      // A failure without a path is the run's early end: the page does not stay "exporting".
      if (m_nState == kExporting && (!info || info->szText2.empty())) {
        RefreshTotals();
        EnterState(kFinished);
      }
      break;
    default:
      return 0;
  }
  return 0;
}

// Without an environment there is nowhere to report to. The style counts are sent only when
// CheckedStyles succeeds, while the photo and file counts do not depend on it.
void CExportMainPage::ReportFinishedRun() {
  IExportEnv *env = m_pDlg->Env();
  if (!env) return;
  std::vector<uint32_t> presets;
  int32_t custom = 0;
  if (env->CheckedStyles(&presets, &custom)) {
    Track32(2500, int32_t(presets.size()));
    Track32(2402, custom);
    Track32(2404, int32_t(presets.size()) + custom);
    for (uint32_t action : presets) Track(action, 1);
  }
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return;
  int32_t detected = 0;
  for (int32_t i = 0;; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    if (!sets->m_pExportSet->GetMediaInfoAt(i, &photo) || !photo) break;
    CZBAutoPtr<CStyleResource> style;
    // A photo counts when it has this status and also yields a style resource.
    if (photo->GetDetectStatus() == 16 && photo->GetStyleResource(&style) && style) ++detected;
  }
  Track32(2403, detected);
  if (CExportProcessor *p = m_pDlg->GetProcessor()) Track32(3301, p->m_nWrittenFiles);
}

// m_nAction is the index in the Comb_Action list: 1 sleeps, 2 shuts down, anything else does
// nothing. It is reached through kExportFinished alone, so a run that ends early by failure leaves
// the computer on.
void CExportMainPage::RunEndAction() {
  IExportEnv *env = m_pDlg->Env();
  power::PowerService *service = env ? env->Power() : nullptr;
  if (!service) return;
  if (m_nAction == 1)
    env->Log(service->Sleep() ? "Computer is going to sleep!" : "Computer wouldn't sleep");
  else if (m_nAction == 2)
    env->Log(service->Shutdown() ? "Computer is going to shutdown!" : "Computer wouldn't shutdown");
}

void CExportMainPage::BuildGrid() {
  Element *root = GetRootElement();
  if (!root) return;
  m_pView->SetVisible("Dpl_Grid", true);
  Element *found = nullptr;
  // FindElement returns a reference that must be given back, hence the Release on each path after
  // it.
  if (!root->FindElement("MTG_ExportPic", &found) || !found) return;
  auto *grid = dynamic_cast<PubQuindle::MultiTemplateGrid *>(found);
  if (grid) grid->SetOverScrollScale(0);
  // The grid manager is created once and kept; a later call only gives it new data. Without a
  // matching grid element m_pGrid stays null, which the refresh methods allow for.
  if (grid && !m_pGrid) {
    m_pGrid = new CExportMultiGridMgr(grid, m_pDlg);
    m_pGrid->AddRef();
    if (!m_pGrid->Init()) {
      found->Release();
      return;
    }
  }
  found->Release();
  if (!m_pGrid) return;
  CZBAutoPtr<CMTGArrayArray> groups = BuildExportGroups(m_pDlg);
  if (groups) m_pGrid->SetDataArray(groups);
}

void CExportMainPage::RefreshGridVisible() {
  if (m_pGrid) m_pGrid->RefreshVisible();
}

void CExportMainPage::RefreshGridResult(const std::string &output_path) {
  if (!m_pGrid) return;
  m_pGrid->RefreshResult(output_path);
  m_pGrid->ReloadVisibleThumbnails();
}

// Asks only while an export is running; with no dialog, no run or no UI to ask with, the window
// may close.
bool ExportWindowShouldClose(CExportDlg *dlg) {
  if (!dlg || !dlg->IsExporting()) return true;
  IExportEnv *env = dlg->Env();
  shellui::ShellUI *ui = env ? env->UI() : nullptr;
  if (!ui) return true;
  shellui::AlertSpec alert;
  alert.title = env->AppTitle();
  alert.message = env->Text("IDS_EXIT_EXPORTING");
  // "Yes" must stay the first button, because the result is compared with kAlertFirstButton.
  alert.buttons = {env->Text("IDS_YES"), env->Text("IDS_NO")};
  return ui->RunAlert(alert).result == shellui::kAlertFirstButton;
}

// The default is the same view that SwitchPage uses when there is no environment.
std::unique_ptr<IExportPageView> IExportEnv::NewPageView(Element *root) { return NewElementPageView(root); }
