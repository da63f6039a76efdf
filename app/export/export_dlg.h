// The export window's logic: CExportDlg owns the processor, the compare sets and the pages and
// holds the display awake while it lives; CExportMainPage is page 0, the settings, progress and
// summary page. The logic reaches the program through IExportEnv, its window through
// IExportWindowHost and the page's elements through IExportPageView, so the markup window and
// the tests' twins drive the same code. Main thread only, except SetExporting (the worker).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_logic.h"
#include "export_processor.h"
#include "export_sets.h"
#include "shell_logic.h"

class CZBProfileHelper;
class CExportMultiGridMgr;
class IExportPageView;
class CFaceDetetor;
class CImageData;
namespace PubQuindle {
class Application;
}
namespace shellui {
class ShellUI;
struct ShellEvent;
}  // namespace shellui
namespace power {
class PowerService;
}

// What the window needs of the program.
class IExportEnv {
 public:
  virtual ~IExportEnv() = default;
  virtual std::string Text(const char *id) = 0;
  virtual std::string AppTitle() = 0;
  virtual CZBProfileHelper *Profile() = 0;  // null without settings
  virtual shellui::ShellUI *UI() = 0;
  virtual power::PowerService *Power() = 0;
  virtual IExportApp *App() = 0;  // the processor's side of the program
  virtual void TrackAction(uint32_t code, uint32_t length, const uint8_t *data) = 0;
  // The main screen's frame size; false without a screen.
  virtual bool ScreenSize(double *width, double *height) = 0;
  // The imported photos that can be exported: not removed, detection status not 4096, at least
  // one applied style; in the set's order.
  virtual std::vector<CZBAutoPtr<CMediaInfo>> ExportablePhotos() = 0;
  // The ticked styles of the style panel: the preset group's action ids in the panel's order and
  // the count of the custom group; false without the panel.
  virtual bool CheckedStyles(std::vector<uint32_t> *preset_actions, int32_t *custom_count) = 0;
  virtual void Log(const std::string &line) = 0;
  // The no-thumbnail picture with a reference added; false without one.
  virtual bool NoThumbImage(CImageData ** /*out*/) { return false; }
  // The face detector whose end of detection the grid follows; null without one.
  virtual CFaceDetetor *FaceDetector() { return nullptr; }
  // The processor of a window and the view of the settings page; tests give their own.
  virtual CExportProcessor *NewProcessor(IExportWindow *window) { return new CExportProcessor(App(), window); }
  virtual std::unique_ptr<IExportPageView> NewPageView(PubQuindle::Element *root);
  // The framework application for the compare page's viewer; null without one (no viewer).
  virtual PubQuindle::Application *QuiApplication() { return nullptr; }
};

// The window controller and the coordinator, as the logic sees them.
class IExportWindowHost {
 public:
  virtual ~IExportWindowHost() = default;
  virtual bool HasCurrentWindow() = 0;  // getCurWinCtr
  virtual void SetAlpha(double alpha) = 0;
  virtual void SetFrame(const ShellRect &frame) = 0;  // without redisplay
  virtual void AnimateAlphaIn() = 0;                  // alpha to 1, default duration
  virtual std::optional<ShellRect> MainWindowFrame() = 0;
  virtual std::optional<ShellRect> MainWindowParentFrame() = 0;
  virtual void CloseExportMainWindow() = 0;  // the plain close, no confirmation
};

// The page's elements by name. Missing elements are skipped by the implementation.
class IExportPageView {
 public:
  virtual ~IExportPageView() = default;
  virtual bool Has(const char *name) = 0;
  virtual void SetVisible(const char *name, bool visible) = 0;
  virtual void SetEnabled(const char *name, bool enabled) = 0;
  // Text and tool tip.
  virtual void SetText(const char *name, const std::string &text, const std::string &tip) = 0;
  virtual void SetChecked(const char *name, bool checked) = 0;
  virtual void FillCombo(const char *name, const std::vector<std::string> &items, int32_t selection) = 0;
  virtual void SetScrollRange(const char *name, double minimum, double maximum) = 0;
  virtual void SetScrollValue(const char *name, double value) = 0;
};

// The 34 elements of the page, in their order.
extern const char *const kExportPageElements[34];

// The size list: entries of "ExportFormat"/"Resolution" split at ";" (an empty tail adds none).
std::vector<std::string> SplitExportSizeList(const std::string &text);
// Decimal value of a text the way the page reads typed numbers: leading blanks, sign, digits;
// 0 when none; at most `limit` characters read.
int32_t ExportDecimalValue(const std::string &text, size_t limit);
// "Space used" in megabytes: bytes / 1,048,576 rounded up (0 bytes give 0).
uint64_t ExportSpaceUsedMB(uint64_t bytes);
// `format` with its integer placeholders replaced in order by `values`.
std::string ExportFormatNumbers(const std::string &format, const std::vector<int64_t> &values);
// The page's local time stamps: "yyyyMMddHHmm" and "dd-MM-yyyy".
std::string ExportSubFolderStamp();
// A typed sub-folder name as one folder inside the export folder: blanks trimmed; nothing for an
// empty name, ".", ".." or one holding "/".
std::optional<std::string> ExportSubFolderName(const std::string &typed);
std::string ExportDateStamp();

// Whether files can be made in `folder` (an unnamed probe file; access() where there is none).
bool ExportFolderWritable(const std::string &folder);

// The stored "ExportSetting" after the load's checks.
struct ExportSettings {
  std::string export_path;
  bool create_sub_folder = false;
  int32_t resize_index = 0;
  int32_t format_index = 0;
  int32_t name_rule = 0;
  int32_t quality_index = 0;
  int32_t custom_quality = 100;
};
// Reads the section; an empty path gives `pictures`; a resize index with no size behind it and a
// format other than JPEG (0) or TIFF (1) fall back to 0; the custom quality is kept in 0..100.
ExportSettings LoadExportSettings(CZBProfileHelper *profile, const std::string &pictures, size_t size_entries);

class CExportMainPage;

class CExportDlg : public CUIPluginBase, public IExportWindow {
 public:
  static constexpr int32_t kNoPage = 2;
  CExportDlg(IExportEnv *env, IExportWindowHost *host, PubQuindle::Element *root);

  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  void SwitchPage(int32_t page, int32_t argument, bool skip_show, bool force);
  void CloseOrBack();
  CWindowPageBase *GetPage(int32_t page) const;
  CExportMainPage *GetMainPage() const;
  // Page 1 while it is the current page; null otherwise.
  class CExportComparePage *GetComparePage() const;
  int32_t GetCurrentPage() const { return m_nCurPage; }
  // IExportWindow
  void SetExporting(bool exporting) override;
  CCompareFileSetMgr *GetCompareSets() override { return m_pCompareSets.get(); }
  bool IsExporting();
  CExportProcessor *GetProcessor() const { return m_pProcessor.get(); }
  void OnSysEvent(const shellui::ShellEvent &event);
  void OnMagnify(const shellui::ShellEvent &event);
  bool CanZoom(int32_t code);
  void DoZoom(int32_t code);
  IExportEnv *Env() const { return m_pEnv; }
  IExportWindowHost *Host() const { return m_pHost; }
  uint32_t AssertionId() const { return m_nAssertion; }

 private:
  ~CExportDlg() override;
  void OnCloseClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  IExportEnv *const m_pEnv;
  IExportWindowHost *const m_pHost;
  PubQuindle::Element *m_elements[5] = {};  // one reference each
  int32_t m_nCurPage = kNoPage;
  std::map<int32_t, CZBAutoPtr<CWindowPageBase>> m_pages;
  CZBAutoPtr<CExportProcessor> m_pProcessor;
  CZBAutoPtr<CCompareFileSetMgr> m_pCompareSets;
  bool m_bExporting = false;  // guarded by m_ExportingLock
  CZBLock m_ExportingLock;
  uint32_t m_nAssertion = 0;
};

class CExportMainPage : public CWindowPageBase {
 public:
  enum State : int32_t { kSettings = 0, kExporting = 1, kFinished = 2 };
  CExportMainPage(CExportDlg *dlg, PubQuindle::Element *root, std::unique_ptr<IExportPageView> view);

  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  void Show(bool show, int32_t param) override;
  void OnSysEvent(const shellui::ShellEvent &event) override;

  // The controls' actions (the element handlers call these).
  void ChooseExportFolder();
  void OnResizeSelected(int32_t index);
  void OnResizeTyped(const std::string &text);
  // "In a new folder" ticked or not; a name typed in its field (kept when it is one folder).
  void OnSubFolderToggled(bool on);
  void OnSubFolderTyped(const std::string &text);
  const std::string &SubFolder() const { return m_strSubFolder; }
  void OnActionSelected(int32_t index);
  void OnFormatSelected(int32_t index);
  void OnNameRuleSelected(int32_t index);
  void OnQualitySelected(int32_t index);
  void OnQualityTyped(const std::string &text);
  void OnQualityScrolled(int32_t kind, double value);
  void Start();
  void Stop();
  void OpenDestination();
  void ShowResults();
  // Processor events 0x10000083 to 0x10000086.
  int32_t OnProcessorEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *payload);
  // "Key down" of the window: Escape (53) and Return (36).
  void OnKey(uint32_t key_code);

  int32_t GetState() const { return m_nState; }
  const ExportSettings &Settings() const { return m_settings; }
  const std::vector<std::string> &SizeList() const { return m_sizeList; }
  int32_t Quality() const { return m_nQuality; }
  int32_t ActionIndex() const { return m_nAction; }
  const std::string &Destination() const { return m_strDestination; }
  const std::string &SubFolderName() const { return m_strSubFolder; }
  void GetTargetSize(int32_t *width, int32_t *height) const {
    *width = m_nTargetWidth;
    *height = m_nTargetHeight;
  }
  CExportMultiGridMgr *GetGrid() const { return m_pGrid; }
  // The totals line's text ("IDS_TOTALEXPORT" with photos and files).
  void RefreshTotals();

 private:
  void EnterState(int32_t state);
  void NewSubFolderName();
  void FillSettings();
  void ShowProgress(const tagEXPORT_NOTIFY_INFO *info);
  void ShowSummary();
  void SaveSettings();
  void ApplyCustomQuality(int32_t value);
  void ShowPathError();
  void ReportFinishedRun();
  void RunEndAction();
  void BuildGrid();
  void RefreshGridVisible();
  void RefreshGridResult(const std::string &output_path);
  void SetText(const char *name, const std::string &text) { m_pView->SetText(name, text, text); }
  std::string Text(const char *id) const { return m_pDlg->Env()->Text(id); }
  void Track(uint32_t code, uint8_t value);
  void Track32(uint32_t code, int32_t value);
  void Store(const char *key, int32_t value);
  void AddListeners(bool add);

  // Handlers of the elements.
  void OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSelection(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnTextChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  // "In a new folder" and its name: the flag follows the box, the name follows the field.
  void OnSubFolderChecked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSubFolderNamed(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  CExportDlg *const m_pDlg;
  std::unique_ptr<IExportPageView> m_pView;
  ExportSettings m_settings;
  std::string m_strSubFolder;
  std::string m_strDestination;
  int32_t m_nTyped = 0;
  int32_t m_nTargetWidth = 0, m_nTargetHeight = 0;
  std::vector<std::string> m_sizeList;
  int32_t m_nAction = 0;
  int32_t m_nQuality = 100;
  CExportMultiGridMgr *m_pGrid = nullptr;  // one reference
  CZBAutoPtr<class CExportPageSink> m_pSink;
  int32_t m_nState = kSettings;
  bool m_bInited = false;
};

// The window's own close control: while exporting, asks "IDS_EXIT_EXPORTING" (Yes, No) and
// answers true only for Yes; otherwise true without asking.
bool ExportWindowShouldClose(CExportDlg *dlg);

// The page's view over the elements under its root.
std::unique_ptr<IExportPageView> NewElementPageView(PubQuindle::Element *root);
