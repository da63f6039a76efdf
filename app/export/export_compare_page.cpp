/*
 * Runs the page that shows a source photo beside one of its export results and lets the user step,
 * zoom, scroll and delete. Navigation only changes the current position in the two file sets;
 * their notifications come back through a listener sink to OnSourceEvent and OnResultEvent, which
 * redraw. If an image is not loaded yet, a short timer puts up a waiting mark, and on the result
 * side it also reads the file. Init builds the viewer, callbacks and listeners, and Uninit cuts
 * those links again. Side 1 is the source and 2 the result, except in the scroll hit test.
 */
#include "export_compare_page.h"

#include <gio/gio.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "common_thread.h"
#include "export_dlg.h"
#include "export_grid.h"
#include "export_sets.h"
#include "face_info.h"
#include "image_file.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "shell_ui.h"

using PubQuindle::Element;

namespace {

constexpr uint32_t kClick = 0x30000;
constexpr uint32_t kFaceChosen = 0x10000041;
constexpr uint32_t kCommand = 1u << 20;
// Image, thumbnail and detection status are all compared with this one value.
constexpr int32_t kLoaded = 16;
// Changes of position made by the page carry one of the three kFrom tags; the set listeners are
// registered with kNotFrom.
constexpr uint32_t kFromNavigation = 13, kFromResults = 12, kFromShowResults = 15, kNotFrom = 14;
constexpr HRESULT kFail = HRESULT(0x80000008);

// A path without a slash is returned whole; one ending in a slash gives an empty name.
std::string FileNameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 4000 by 3000 becomes 4000X3000, with a capital X.
std::string SizeText(long w, long h) {
  char text[64];
  std::snprintf(text, sizeof text, "%ldX%ld", w, h);
  return text;
}

std::string CountText(int a, int b) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d", a, b);
  return text;
}

// Letter case is ignored, so a notified path still matches the shown one if only the case differs.
bool SamePath(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

void PhotoSize(CMediaInfo *photo, int32_t *w, int32_t *h) {
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  *w = info.frameWidth;
  *h = info.frameHeight;
}

}  // namespace

const char *const kExportComparePageElements[14] = {
    "Txt_Name",  "Txt_Size",  "Txt_Num",    "Btn_Left",   "Btn_Right",  "Pan_WaitingL",  "Txt_NameE",
    "Txt_SizeE", "Txt_NumE",  "Btn_LeftE",  "Btn_RightE", "Btn_Delete", "Pan_Noresult", "Pan_Waiting"};

// Shared by all instances of the page. While a flag is set, that side's image-ready and
// thumb-ready notifications are ignored, so a late thumbnail cannot replace the full image. A
// change of the current photo sets the flag anew.
bool CExportComparePage::s_bLeftFullShown = false;
bool CExportComparePage::s_bRightFullShown = false;

// Writes error only on failure, and the caller may pass null for it. The file object and a
// possible GError belong to this function and are released on both outcomes.
bool ExportMoveToTrash(const std::string &path, std::string *error) {
  GFile *file = g_file_new_for_path(path.c_str());
  GError *failure = nullptr;
  const bool moved = g_file_trash(file, nullptr, &failure);
  if (!moved && error) *error = failure ? failure->message : "not moved";
  if (failure) g_error_free(failure);
  g_object_unref(file);
  return moved;
}

// The page's listener records for the sets and the processor.
class CExportCompareSink : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // The pointer is not owned. Uninit sets it to null, after which a late notification finds no
  // page and is dropped, even if a set still holds the sink.
  explicit CExportCompareSink(CExportComparePage *page) : m_pPage(page) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  static const std::string *PathOf(Vistrama3::IZBEventParam *c) {
    const auto *info = c ? static_cast<const tagMEDIASET_NOTIFY_INFO *>(c->GetValue()) : nullptr;
    return info ? &info->szPath : nullptr;
  }
  void OnSource(uint32_t event, int32_t a, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
    if (m_pPage) m_pPage->OnSourceEvent(event, a, PathOf(c));
  }
  void OnResult(uint32_t event, int32_t a, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
    if (m_pPage) m_pPage->OnResultEvent(event, a, PathOf(c));
  }
  // A missing payload is passed on as two empty paths, so the result line is still refreshed.
  int32_t OnProcessor(uint32_t, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) {
    const auto *info = payload ? static_cast<const tagEXPORT_NOTIFY_INFO *>(payload->GetValue()) : nullptr;
    if (!m_pPage) return 0;
    return m_pPage->OnFileWritten(info ? info->szText1 : "", info ? info->szText2 : "");
  }
  CExportComparePage *m_pPage;
};

void CCompareViewLoadingTimerCallBack::OnTimer(double) {
  if (m_pPage) m_pPage->OnLoadingTimer(m_nSide);
}

void CExportScrollMoveTimerCallBack::OnTimer(double) {
  if (m_pPage) m_pPage->OnScrollTimer();
}

CExportComparePage::CExportComparePage(CExportDlg *dlg, PubQuindle::Application *app, Element *root,
                                       std::unique_ptr<IExportPageView> view)
    : CWindowPageBase(nullptr, root), m_pDlg(dlg), m_pApp(app), m_pView(std::move(view)) {}

// The state is kept here too, so Enabled can answer key and scroll handling without asking the
// view.
void CExportComparePage::SetEnabled(const char *name, bool on) {
  m_enabled[name] = on;
  if (m_pView) m_pView->SetEnabled(name, on);
}

// A name that was never set counts as disabled; the Delete key thus does nothing until Btn_Delete
// has been enabled once a result is loaded.
bool CExportComparePage::Enabled(const char *name) const {
  auto found = m_enabled.find(name);
  return found != m_enabled.end() && found->second;
}

void CExportComparePage::SetVisible(const char *name, bool on) {
  m_shown[name] = on;
  if (m_pView) m_pView->SetVisible(name, on);
}

bool CExportComparePage::IsShown(const char *name) const {
  auto found = m_shown.find(name);
  return found != m_shown.end() && found->second;
}

void CExportComparePage::SetText(const char *name, const std::string &text) {
  if (m_pView) m_pView->SetText(name, text, text);
}

void CExportComparePage::AttachEventHandlers() {
  for (const char *name : {"Btn_Left", "Btn_Right", "Btn_LeftE", "Btn_RightE", "Btn_Delete", "Btn_OK"})
    AddHandler(name, kClick, PubQuindle::QuiHandler(&CExportComparePage::OnClick));
}

// One handler serves the six buttons and tells them apart by ID. A sender that is not an element
// or has no ID gives an empty name, which matches no branch.
void CExportComparePage::OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
  auto *element = dynamic_cast<Element *>(sender);
  const std::string name = element && element->GetID() ? element->GetID() : "";
  if (name == "Btn_Left") PreviousSource();
  else if (name == "Btn_Right") NextSource();
  else if (name == "Btn_LeftE") PreviousResult();
  else if (name == "Btn_RightE") NextResult();
  else if (name == "Btn_Delete") {
    Track(0);
    DeleteCurrentResult();
  } else if (name == "Btn_OK") m_pDlg->SwitchPage(0, 0, false, false);
}

// Returns 1 on success and 0 on failure, so a test for S_OK would read it the wrong way round.
// Without an application there is no viewer, which is why the other methods check m_pViewer.
// m_bInited is set last; until then Uninit does nothing.
HRESULT CExportComparePage::Init() {
  if (!m_pView) return 0;
  if (m_pApp) {
    if (!GetRootElement()) return 0;
    m_pViewer = new CExportCompareViewer(m_pApp, GetRootElement(), m_pDlg);
    if (!m_pViewer->Init()) {
      m_pViewer = nullptr;
      return 0;
    }
  }
  m_FaceObserver.page = this;
  m_pLeftLoadingCallBack = new CCompareViewLoadingTimerCallBack(this, 1);
  m_pRightLoadingCallBack = new CCompareViewLoadingTimerCallBack(this, 2);
  m_pScrollCallBack = new CExportScrollMoveTimerCallBack(this);
  // The timer callbacks must exist by now, because a notification can lead to ShowWaiting, which
  // hands them to the timers.
  AddListeners(true);
  UpdateSourceLine();
  UpdateResultLine();
  if (GetRootElement()) AttachEventHandlers();
  m_bInited = true;
  return 1;
}

// Adds and removes through the same loops with equally built records, so both directions cover the
// same events. With 5 result groups that makes 3 * (1 + 5) = 18 set registrations, plus one for
// the processor. The sink is made on the first add and then reused; removing before that does
// nothing.
void CExportComparePage::AddListeners(bool add) {
  if (add && !m_pSink) m_pSink = new CExportCompareSink(this);
  if (!m_pSink) return;
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  for (uint32_t event : {kMediaEventCurrentChanged, kMediaEventThumbReady, kMediaEventImageReady}) {
    if (sets && sets->m_pExportSet) {
      tagMEDIASET_LISTENER r = MakeMediaSetListener(m_pSink.get(), &CExportCompareSink::OnSource, event, kNotFrom);
      add ? sets->m_pExportSet->Advise(&r) : sets->m_pExportSet->Unadvise(&r);
    }
    // The result set's groups send their own notifications; each is followed (made at the start).
    const int32_t groups = sets && sets->m_pResultSet ? sets->m_pResultSet->GetGroupCount() : 0;
    for (int32_t g = 0; g < groups; ++g) {
      CZBAutoPtr<CMediaSetSingleGroup> group;
      if (!sets->m_pResultSet->GetGroupAt(g, &group) || !group) continue;
      tagMEDIASET_LISTENER r = MakeMediaSetListener(m_pSink.get(), &CExportCompareSink::OnResult, event, kNotFrom);
      add ? group->Advise(&r) : group->Unadvise(&r);
    }
  }
  if (CExportProcessor *processor = m_pDlg->GetProcessor()) {
    ExportListener record =
        MakeExportListener<CExportCompareSink, &CExportCompareSink::OnProcessor>(m_pSink.get(), kExportFileDone);
    add ? processor->AddListener(&record) : processor->RemoveListener(&record);
  }
}

// Does its work once per successful Init. Buttons and listeners are detached first, so they start
// nothing new while timers, strip and viewer are taken down. The root is cleared last, after the
// parts that were built on it; from then on OnSysEvent returns at once.
void CExportComparePage::Uninit() {
  if (!m_bInited) return;
  m_bInited = false;
  DetachEventHandlers();
  AddListeners(false);
  if (m_pSink) m_pSink->m_pPage = nullptr;
  m_LeftLoadingTimer.RemoveTimer();
  m_RightLoadingTimer.RemoveTimer();
  m_ScrollTimer.RemoveTimer();
  // Like the sink, a callback may still be held elsewhere; with a null page its OnTimer does
  // nothing.
  for (CCompareViewLoadingTimerCallBack *c : {m_pLeftLoadingCallBack.get(), m_pRightLoadingCallBack.get()})
    if (c) c->m_pPage = nullptr;
  if (m_pScrollCallBack) m_pScrollCallBack->m_pPage = nullptr;
  m_FaceObserver.page = nullptr;
  if (m_pFaceStrip) {
    EmptyFaceStrip();
    m_pFaceStrip->Uninit();
    m_pFaceStrip = nullptr;
  }
  if (m_pViewer) {
    m_pViewer->ClearImages(true, true);
    m_pViewer->Uninit();
    m_pViewer = nullptr;
  }
  SetRootElement(nullptr);
}

// Hiding also forgets the shown path, in step with the cleared images. OnFileWritten reselects a
// finished result only while that path is empty.
void CExportComparePage::Show(bool show, int32_t param) {
  if (!ChangeVisibility(show, param)) return;
  if (show) {
    if (m_pViewer) m_pViewer->SetDisplayMode(2);
  } else {
    EmptyFaceStrip();
    if (m_pViewer) m_pViewer->ClearImages(true, true);
    m_strShownResult.clear();
  }
  if (Element *root = GetRootElement()) root->SetVisible(show ? 1 : 0);
}

// The value is 0 for a deletion by button and 1 for one by keyboard.
void CExportComparePage::Track(uint8_t value) {
  if (m_pDlg->Env()) m_pDlg->Env()->TrackAction(3402, 1, &value);
}

// The flag is kept here as well, because ShowSourceImage and ShowResultImage skip SyncScale while
// it is set.
void CExportComparePage::SetZoomLock(bool lock) {
  m_bZoomLocked = lock;
  if (m_pViewer) m_pViewer->SetZoomLock(lock);
}

// index and count are filled even without a current photo, with -1 and 0 standing for a missing
// set; the return value tells only whether out holds a photo. Both pointers must be valid.
bool CExportComparePage::CurrentSource(CZBAutoPtr<CMediaInfo> &out, int32_t *index, int32_t *count) {
  *index = -1;
  *count = 0;
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return false;
  *index = sets->m_pExportSet->GetCurrentMediaInfo(&out);
  *count = sets->m_pExportSet->GetCount();
  return out != nullptr;
}

bool CExportComparePage::CurrentResult(CZBAutoPtr<CResultMediaInfo> &out, int32_t *group, int32_t *item) {
  *group = *item = -1;
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pResultSet) return false;
  CZBAutoPtr<CMediaInfo> media;
  int32_t g = -1, k = -1;
  // Read before the media lookup, so group and item hold the position even when that lookup fails
  // and false is returned.
  sets->m_pResultSet->GetCurrentPosition(group, item);
  if (!sets->m_pResultSet->GetCurrentMediaInfo(&media, &g, &k) || !media) return false;
  // The cast is unchecked and relies on the result set holding only CResultMediaInfo objects.
  out = static_cast<CResultMediaInfo *>(media.get());
  return true;
}

// Index 0 of 3 shows 1/3 with Btn_Left off and Btn_Right on. Without a current photo the old texts
// and button states stay.
void CExportComparePage::UpdateSourceLine() {
  CZBAutoPtr<CMediaInfo> photo;
  int32_t i = -1, n = 0;
  if (!CurrentSource(photo, &i, &n)) return;
  int32_t w = 0, h = 0;
  PhotoSize(photo, &w, &h);
  SetText("Txt_Size", SizeText(w, h));
  SetText("Txt_Name", FileNameOf(photo->GetPath().value_or("")));
  if (n > 0) {
    SetText("Txt_Num", CountText(i + 1, n));
    SetEnabled("Btn_Left", i >= 1);
    SetEnabled("Btn_Right", i < n - 1);
  }
}

// Blanks the texts and locks the zoom first, so an early return or an invalid result leaves no
// text of the previous one behind.
void CExportComparePage::UpdateResultLine() {
  SetText("Txt_NameE", "");
  SetText("Txt_SizeE", "");
  SetText("Txt_NumE", "");
  SetZoomLock(true);
  CZBAutoPtr<CMediaInfo> source;
  int32_t i = -1, n = 0;
  if (!CurrentSource(source, &i, &n)) return;
  CZBAutoPtr<CResultMediaInfo> result;
  int32_t g = -1, k = -1;
  CurrentResult(result, &g, &k);
  SetEnabled("Btn_Delete", false);
  if (result && result->IsValid()) {
    int32_t sw = 0, sh = 0;
    PhotoSize(source, &sw, &sh);
    const ExportSizeRecord size = result->GetSizeRecord();
    // Signed 64-bit differences let a result smaller than its source give a negative number. Each
    // side may be off by one pixel: 4001x2999 against 4000x3000 unlocks the zoom, 4002x3000 keeps
    // it locked.
    const int64_t dw = int64_t(size.width) - sw, dh = int64_t(size.height) - sh;
    if (dw > -2 && dw < 2 && dh > -2 && dh < 2) SetZoomLock(false);
    SetText("Txt_SizeE", SizeText(long(size.width), long(size.height)));
    SetText("Txt_NameE", FileNameOf(result->GetResultPath()));
    // Deleting is offered only once the full image is loaded; OnResultEvent and LoadResultFile
    // enable the button if that happens later.
    SetEnabled("Btn_Delete", result->GetImageStatus() == kLoaded);
  }
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  // sets cannot be null here, since CurrentSource has already succeeded.
  const int32_t m = sets->m_pResultSet ? sets->m_pResultSet->CountValidInCurrentGroup() : 0;
  if (m > 0) {
    SetText("Txt_NumE", CountText(k + 1, m));
    // At the first result the left arrow still works if there is an earlier source, because
    // PreviousResult then moves to that source; the right arrow mirrors this. With k = 0, m = 1, i
    // = 1 and n = 2 the text is 1/1, left is on and right is off.
    SetEnabled("Btn_LeftE", k >= 1 || i > 0);
    SetEnabled("Btn_RightE", k < m - 1 || i < n - 1);
  } else {
    SetEnabled("Btn_LeftE", false);
    SetEnabled("Btn_RightE", false);
    SetEnabled("Btn_Delete", false);
  }
}

// Only asks the sets to move; the page redraws when OnSourceEvent hears of the change. At index 0
// or -1 nothing happens.
void CExportComparePage::PreviousSource() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return;
  const int32_t i = sets->m_pExportSet->GetCurrentIndex();
  if (i > 0) sets->SetCurrent(i - 1, kFromNavigation, true);
}

void CExportComparePage::NextSource() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return;
  const int32_t i = sets->m_pExportSet->GetCurrentIndex(), n = sets->m_pExportSet->GetCount();
  // With i = -1 and n = 0 the test is -1 < -1 and fails, so an empty set is left alone.
  if (i < n - 1) sets->SetCurrent(i + 1, kFromNavigation, true);
}

void CExportComparePage::FirstSource() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return;
  if (sets->m_pExportSet->GetCurrentIndex() != 0) sets->SetCurrent(0, kFromNavigation, true);
}

void CExportComparePage::LastSource() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pExportSet) return;
  const int32_t n = sets->m_pExportSet->GetCount();
  // The n > 0 test keeps an empty set from being asked for index -1.
  if (n > 0 && sets->m_pExportSet->GetCurrentIndex() != n - 1) sets->SetCurrent(n - 1, kFromNavigation, true);
}

// Steps back within the group, and from its first result to the previous source. With no current
// result, k = -1, neither branch runs.
void CExportComparePage::PreviousResult() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pResultSet || !sets->m_pExportSet) return;
  int32_t g = -1, k = -1;
  sets->m_pResultSet->GetCurrentPosition(&g, &k);
  if (k >= 1) sets->m_pResultSet->SetCurrentIndex(g, k - 1, kFromResults, true);
  else if (k == 0 && sets->m_pExportSet->GetCurrentIndex() > 0) PreviousSource();
}

void CExportComparePage::NextResult() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pResultSet || !sets->m_pExportSet) return;
  int32_t g = -1, k = -1;
  sets->m_pResultSet->GetCurrentPosition(&g, &k);
  CZBAutoPtr<CMediaSetSingleGroup> group;
  const int32_t c = sets->m_pResultSet->GetGroupAt(g, &group) && group ? group->GetCount() : 0;
  const int32_t i = sets->m_pExportSet->GetCurrentIndex(), n = sets->m_pExportSet->GetCount();
  // In a group of 2, k = 0 moves to 1, and k = 1 moves on to the next source if there is one. With
  // c = 0 and k = -1 the second branch applies too, so a source without results can be passed
  // over.
  if (k < c - 1) sets->m_pResultSet->SetCurrentIndex(g, k + 1, kFromResults, true);
  else if (k == c - 1 && i < n - 1) NextSource();
}

// Selects the current position again, using the group index as the source index; a missing
// position falls back to 0.
void CExportComparePage::ShowCurrentResults() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pResultSet) return;
  int32_t g = -1, k = -1;
  sets->m_pResultSet->GetCurrentPosition(&g, &k);
  sets->SetCurrent(g < 0 ? 0 : g, kFromShowResults, true);
}

// Takes the result out of the main page's grid, then out of the set, and last moves its file to
// the trash. Group name and path are copied beforehand, because after RemoveCurrent the current
// position no longer stands for this result.
void CExportComparePage::DeleteCurrentResult() {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!sets || !sets->m_pResultSet) return;
  std::optional<std::string> name, unused;
  sets->m_pResultSet->GetCurrentGroupPath(&name, &unused);
  CZBAutoPtr<CResultMediaInfo> result;
  int32_t g = -1, k = -1;
  CurrentResult(result, &g, &k);
  if (!result) return;
  const std::string path = result->GetResultPath();
  if (CExportMainPage *main = m_pDlg->GetMainPage())
    if (CExportMultiGridMgr *grid = main->GetGrid()) grid->RemoveResult(name.value_or(""), path);
  sets->m_pResultSet->RemoveCurrent(kFromResults);
  struct stat st;
  // A file that is already gone needs no trash step; grid and set are up to date by now.
  if (path.empty() || stat(path.c_str(), &st) != 0) return;
  // If set, m_Trash takes the place of ExportMoveToTrash, and nothing is logged for it.
  if (m_Trash) {
    m_Trash(path);
    return;
  }
  std::string error;
  // A failed move is only logged; the result has already left the grid and the set.
  if (!ExportMoveToTrash(path, &error) && m_pDlg->Env())
    m_pDlg->Env()->Log("The result could not be moved to the trash: " + error);
}

// Shares its codes with DoZoom: 0 is actual size, offered only in fit mode; 1 is fit, offered only
// outside it; 2 is one step in and 3 one step out.
bool CExportComparePage::CanZoom(int32_t code) {
  if (!m_pViewer) return false;
  switch (code) {
    case 0: return m_pViewer->IsFitIn();
    case 1: return !m_pViewer->IsFitIn();
    case 2: return m_pViewer->CanZoomIn();
    case 3: return m_pViewer->CanZoomOut();
    default: return false;
  }
}

// Does not ask CanZoom itself; a code outside 0..3 is ignored.
void CExportComparePage::DoZoom(int32_t code) {
  if (!m_pViewer) return;
  switch (code) {
    case 0: m_pViewer->ZoomActual(true); break;
    case 1: m_pViewer->FitIn(true); break;
    case 2: m_pViewer->ZoomStep(true, false); break;
    case 3: m_pViewer->ZoomStep(false, false); break;
    default: break;
  }
}

bool CExportComparePage::ViewerFitMode() { return m_pViewer && m_pViewer->IsFitIn(); }

// Expects the key numbers that KeyCodeFromKeyval returns, not raw key values. Home, End and the
// page keys work with or without modifiers and move the source, not the result.
void CExportComparePage::OnKeyDown(uint32_t key_code, uint32_t modifiers) {
  const bool command = (modifiers & kCommand) != 0;
  switch (key_code) {
    case 3:  // F
      // A toggle that comes while a zoom is still busy is dropped.
      if (command && m_pViewer && !m_pViewer->IsZoomBusy()) {
        if (m_pViewer->IsFitIn()) m_pViewer->ZoomActual(true);
        else m_pViewer->FitIn(true);
      }
      break;
    case 36:  // Return
      m_pDlg->SwitchPage(0, 0, false, false);
      break;
    case 51:  // Delete
      // Goes by the button's state, so the key cannot delete what the button would not.
      if (command && Enabled("Btn_Delete")) {
        DeleteCurrentResult();
        Track(1);
      }
      break;
    case 115: FirstSource(); break;     // Home
    case 116: PreviousSource(); break;  // Page Up
    case 119: LastSource(); break;      // End
    case 121: NextSource(); break;      // Page Down
    default: break;
  }
}

// Outside fit mode scrolling moves the image: phase 0 at once and only vertically, a phased
// gesture through the timer. In fit mode the image stays put, and the start of a horizontal
// gesture steps to another result or source instead.
void CExportComparePage::OnScroll(double dx, double dy, uint32_t phase) {
  if (!m_pViewer) return;
  const bool fit = m_pViewer->IsFitIn();
  if (phase == 0) {
    if (fit) return;
    PubQuindle::DPOINT offset{0, 0};
    m_pViewer->GetOffset(&offset);
    offset.y += dy;
    m_pViewer->SetOffset(&offset);
    return;
  }
  if (!fit) {
    // Value 1 starts the gesture, 4 continues it and 8 ends it. Movements are summed between ticks
    // and applied by OnScrollTimer; the end drops whatever no tick has applied yet.
    if (phase & 1) {
      m_ScrollTimer.AddTimer(0.01, true, m_pScrollCallBack);
      m_dScrollX = dx;
      m_dScrollY = dy;
    } else if (phase & 4) {
      m_dScrollX += dx;
      m_dScrollY += dy;
    } else if (phase & 8) {
      m_ScrollTimer.RemoveTimer();
      m_dScrollX = m_dScrollY = 0;
    }
    return;
  }
  // Only the opening event counts, so one long swipe moves a single step.
  if (!(phase & 1) || dx == 0) return;
  // Here 1 is the result side and 0 the source, unlike the 1 and 2 used for images and waiting
  // marks.
  const int side = m_HitTest ? m_HitTest() : m_pViewer->HitTestViewer();
  if (side == 1) {
    if (dx > 0 && Enabled("Btn_RightE")) NextResult();
    else if (dx < 0 && Enabled("Btn_LeftE")) PreviousResult();
  } else if (side == 0) {
    if (dx > 0 && Enabled("Btn_Right")) NextSource();
    else if (dx < 0 && Enabled("Btn_Left")) PreviousSource();
  }
}

void CExportComparePage::OnScrollTimer() {
  if (!m_pViewer) return;
  PubQuindle::DPOINT offset{0, 0};
  m_pViewer->GetOffset(&offset);
  offset.x += m_dScrollX;
  offset.y += m_dScrollY;
  m_pViewer->SetOffset(&offset);
  // Cleared so that the next tick does not apply the same movement again.
  m_dScrollX = m_dScrollY = 0;
}

void CExportComparePage::OnSysEvent(const shellui::ShellEvent &event) {
  if (!GetRootElement()) return;
  if (event.type == shellui::EventType::kKeyDown) {
    OnKeyDown(PubQuindle::KeyCodeFromKeyval(event.key_code), PubQuindle::ModifiersFromState(event.modifiers));
  } else if (event.type == shellui::EventType::kScrollWheel) {
    OnScroll(event.dx, event.dy, event.phase);
  }
}

// Only the sign of the magnification matters: each non-zero event is one step in or out, whatever
// its size.
void CExportComparePage::OnMagnify(const shellui::ShellEvent &event) {
  if (!m_pViewer) return;
  if (event.type == shellui::EventType::kMagnify && event.magnification != 0)
    m_pViewer->ZoomStep(event.magnification > 0, true);
  m_pViewer->UpdateControls();
}

// Index -1 goes back to the whole photo. Other values do not pick the face: it is the current one
// of the photo's face set, and the viewer fits to the box of its feature points. That needs both
// detection and image to be loaded; otherwise the event is ignored with 0.
int32_t CExportComparePage::OnFaceEvent(uint32_t event, CMediaInfo *photo, int32_t index) {
  if (!visible_ || !m_pViewer || event != kFaceChosen) return 0;
  if (!photo) return kFail;
  if (index == -1) {
    m_pViewer->FitIn(true);
    return 0;
  }
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (!photo->GetFaceInfoSet(&faces) || !faces || !faces->GetCurrentFace(&face) || !face) return 0;
  if (photo->GetDetectStatus() != kLoaded || photo->GetImageStatus() != kLoaded) return 0;
  const CFaceFeaturePointsParam *points = face->GetDetectedFeaturePoints();
  m_pViewer->FitToRect({points->left, points->top, points->right, points->bottom}, true);
  return 0;
}

// ---- the face strip ----

void CExportComparePage::EmptyFaceStrip() {
  if (m_pFaceStrip) m_pFaceStrip->SetDataArray(CZBAutoPtr<CMyGridItemArray>(new CMyGridItemArray()), 0);
}

void CExportComparePage::BuildFaceStrip(CMediaInfo *photo) {
  if (!GetRootElement()) return;
  CZBAutoPtr<PubQuindle::TemplateGrid> grid(RetainPart<PubQuindle::TemplateGrid>(GetRootElement(), "TMG_lumetta"));
  if (grid) grid->Release();  // RetainPart's reference passes to the holder
  if (!grid) return;
  // The control is made once and reused for later photos. If its Init fails it is dropped, so the
  // next call tries afresh.
  if (!m_pFaceStrip) {
    m_pFaceStrip = new CMyTemplateGridCtrl(grid, 0, false, nullptr);
    if (!m_pFaceStrip->Init()) {
      m_pFaceStrip = nullptr;
      return;
    }
    grid->SetOverScrollScale(0);
  } else {
    EmptyFaceStrip();
  }
  SetVisible("Dpl_faceBinRoot", true);
  CZBAutoPtr<CFaceInfoSet> faces;
  if (photo->GetDetectStatus() != kLoaded || !photo->GetFaceInfoSet(&faces) || !faces) return;
  const int32_t selected = photo->GetSelectedFaceCount();
  const double w = grid->GetTemplateWidth();
  // At most five faces count for the width: with a template width of 60, 3 faces give 3 * 60 + 40
  // = 220 and 8 give 5 * 60 + 40 = 340. With none selected the width stays as it was.
  if (selected > 0) grid->SetWidth(double(selected > 5 ? 5 : selected) * w + 40);
  CZBAutoPtr<CMyGridItemArray> items(new CMyGridItemArray());
  // Each item gets the face's index among all faces of the photo, not its place in the strip.
  for (int32_t i = 0; i < photo->GetFaceCount(); ++i)
    if (photo->IsFaceSelected(i))
      items->AddItem(CZBAutoPtr<CFaceBinItem>(new CFaceBinItem(nullptr, &m_FaceObserver, photo, i, 0, m_pFaceStrip)));
  m_pFaceStrip->SetDataArray(items, faces->GetCurrentIndex());
}

// ---- notifications ----

void CExportComparePage::ShowSourceImage(CMediaInfo *photo, bool full) {
  if (!m_pViewer) return;
  if (full) {
    CZBAutoPtr<CImageData> image;
    if (photo->GetImage(&image)) m_pViewer->SetImages(1, image);
  } else {
    CZBAutoPtr<CImageData> thumb;
    // The thumbnail is handed over with the photo's own size, so the viewer knows the full
    // dimensions while it has only a small image.
    int32_t size[2] = {0, 0};
    PhotoSize(photo, &size[0], &size[1]);
    if (photo->GetThumbImage(&thumb)) m_pViewer->SetImagesEx(1, thumb, size);
  }
  // Scales are matched only if UpdateResultLine found source and result to be nearly the same
  // size; otherwise the lock is on.
  if (!m_bZoomLocked) m_pViewer->SyncScale(true);
  m_pViewer->FitIn(false);
  m_pViewer->UpdateControls();
}

// Clears the old photo first, then shows the full image or, failing that, the thumbnail. With
// neither loaded, drawing is left to a later ready notification.
void CExportComparePage::ShowSourcePhoto(CMediaInfo *photo) {
  if (m_pViewer) m_pViewer->Reset();
  EmptyFaceStrip();
  if (m_pViewer) m_pViewer->ClearImages(true, true);
  if (photo->GetImageStatus() == kLoaded) ShowSourceImage(photo, true);
  else if (photo->GetThumbStatus() == kLoaded) ShowSourceImage(photo, false);
  // Hidden first, because BuildFaceStrip shows it again; it thus stays hidden while detection or
  // the image is unfinished.
  SetVisible("Dpl_faceBinRoot", false);
  if (photo->GetDetectStatus() == kLoaded && photo->GetImageStatus() == kLoaded) BuildFaceStrip(photo);
}

void CExportComparePage::ShowResultImage(CResultMediaInfo *result, bool full) {
  if (!m_pViewer) return;
  if (full) {
    CZBAutoPtr<CImageData> image;
    // GetImage is the fallback when GetResultImage yields nothing; LoadResultFile stores what it
    // read with SetImage.
    if (result->GetResultImage(&image) || result->GetImage(&image)) m_pViewer->SetImages(2, image);
  } else {
    CZBAutoPtr<CImageData> thumb;
    const ExportSizeRecord size = result->GetSizeRecord();
    const int32_t given[2] = {int32_t(size.width), int32_t(size.height)};
    if (result->GetThumbImage(&thumb)) m_pViewer->SetImagesEx(2, thumb, given);
  }
  if (!m_bZoomLocked) m_pViewer->SyncScale(false);
  m_pViewer->FitIn(false);
}

void CExportComparePage::ShowResultPhoto(CResultMediaInfo *result) {
  if (m_pViewer) m_pViewer->StopPendingFit();
  const std::string path = result->GetResultPath();
  if (path.empty()) {
    m_strShownResult.clear();
    return;
  }
  // The same path is not drawn twice in a row. OnResultEvent empties m_strShownResult first, so a
  // change of the current result is drawn even if the path is equal.
  if (SamePath(path, m_strShownResult)) return;
  // Stored even if no image is loaded yet, because LoadResultFile later compares its path with
  // this one.
  m_strShownResult = path;
  SetVisible("Pan_Noresult", false);
  if (result->GetImageStatus() == kLoaded) {
    ShowResultImage(result, true);
    if (m_bWaitingRight) HideWaiting(2);
  } else if (result->GetThumbStatus() == kLoaded) {
    ShowResultImage(result, false);
  }
}

// Only starts the timer and notes that the side is waiting; the mark itself appears in
// OnLoadingTimer. If the image arrives within the delay, HideWaiting removes the timer and the
// mark never shows.
void CExportComparePage::ShowWaiting(int side) {
  MyTimer &timer = side == 1 ? m_LeftLoadingTimer : m_RightLoadingTimer;
  timer.RemoveTimer();
  timer.AddTimer(0.1, false, side == 1 ? m_pLeftLoadingCallBack.get() : m_pRightLoadingCallBack.get());
  (side == 1 ? m_bWaitingLeft : m_bWaitingRight) = true;
}

// Works both before and after the timer has fired, since it takes back the timer as well as the
// mark.
void CExportComparePage::HideWaiting(int side) {
  (side == 1 ? m_LeftLoadingTimer : m_RightLoadingTimer).RemoveTimer();
  if (m_pView) m_pView->SetChecked(side == 1 ? "Chk_waitL" : "Chk_wait", false);
  SetVisible(side == 1 ? "Pan_WaitingL" : "Pan_Waiting", false);
  (side == 1 ? m_bWaitingLeft : m_bWaitingRight) = false;
}

// Removes its own timer, shows the mark and fills the wait with a thumbnail if one is loaded. The
// result side then reads the file itself, while the source side leaves the mark up until
// OnSourceEvent hides it.
void CExportComparePage::OnLoadingTimer(int side) {
  (side == 1 ? m_LeftLoadingTimer : m_RightLoadingTimer).RemoveTimer();
  if (m_pView) m_pView->SetChecked(side == 1 ? "Chk_waitL" : "Chk_wait", true);
  SetVisible(side == 1 ? "Pan_WaitingL" : "Pan_Waiting", true);
  if (side == 2) {
    CZBAutoPtr<CResultMediaInfo> result;
    int32_t g, k;
    CurrentResult(result, &g, &k);
    if (result && result->GetImageStatus() != kLoaded) {
      if (m_pViewer) m_pViewer->ClearImages(false, false);
      if (result->GetThumbStatus() == kLoaded) ShowResultImage(result, false);
      LoadResultFile(result);
    }
  } else {
    CZBAutoPtr<CMediaInfo> photo;
    int32_t i, n;
    CurrentSource(photo, &i, &n);
    if (photo && photo->GetImageStatus() != kLoaded) {
      EmptyFaceStrip();
      if (m_pViewer) m_pViewer->ClearImages(false, true);
      if (photo->GetThumbStatus() == kLoaded) ShowSourceImage(photo, false);
    }
  }
}

// No loader of the sets reads the written files: the result's full image is read here, once
// the waiting mark is up, and shown as a loading notification would.
void CExportComparePage::LoadResultFile(CResultMediaInfo *result) {
  const std::string path = result->GetResultPath();
  if (path.empty() || result->GetImageStatus() == kLoaded) return;
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile(path.c_str(), &image, 24) != S_OK || !image) return;
  // The image goes in before the status, since code that sees kLoaded asks for the image right
  // away.
  result->SetImage(image);
  result->SetImageStatus(kLoaded);
  // The image stays stored in the result even if a different path is on display; only the drawing
  // is skipped.
  if (!SamePath(path, m_strShownResult)) return;
  SetVisible("Pan_Noresult", false);
  if (m_pViewer) m_pViewer->StopPendingFit();
  ShowResultImage(result, true);
  SetEnabled("Btn_Delete", true);
  if (m_bWaitingRight) HideWaiting(2);
  // From here on, ready notifications have nothing to add for this result and are ignored.
  s_bRightFullShown = true;
}

// For a change of the current photo, a is the new index; for the ready events the photo is matched
// by path instead. kFail comes back while the page is hidden or there is no source set.
int32_t CExportComparePage::OnSourceEvent(uint32_t event, int32_t a, const std::string *record_path) {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!visible_ || !sets || !sets->m_pExportSet) return kFail;
  if (event == kMediaEventCurrentChanged) {
    if (m_bWaitingLeft) HideWaiting(1);
    CZBAutoPtr<CMediaInfo> photo;
    if (sets->m_pExportSet->GetMediaInfoAt(a, &photo) && photo) {
      if (photo->GetImageStatus() == kLoaded) {
        s_bLeftFullShown = true;
      } else {
        s_bLeftFullShown = false;
        ShowWaiting(1);
      }
      ShowSourcePhoto(photo);
    } else {
      EmptyFaceStrip();
      if (m_pViewer) m_pViewer->ClearImages(true, true);
    }
    UpdateSourceLine();
    // The result line depends on the source too: its index steers the arrows and its size the zoom
    // lock.
    UpdateResultLine();
    return 0;
  }
  if (event != kMediaEventImageReady && event != kMediaEventThumbReady) return 0;
  if (s_bLeftFullShown) return 0;
  CZBAutoPtr<CMediaInfo> photo;
  sets->m_pExportSet->GetCurrentMediaInfo(&photo);
  // A ready notification for another photo of the set must not touch the display.
  if (!photo || !record_path || !SamePath(*record_path, photo->GetPath().value_or(""))) return 0;
  if (event == kMediaEventImageReady) {
    if (photo->GetImageStatus() == kLoaded) {
      ShowSourceImage(photo, true);
      if (photo->GetDetectStatus() == kLoaded) BuildFaceStrip(photo);
    }
    if (m_bWaitingLeft) HideWaiting(1);
    s_bLeftFullShown = true;
  } else if (m_bWaitingLeft && photo->GetThumbStatus() == kLoaded) {
    // A thumbnail is of use only while this side still waits for the full image.
    ShowSourceImage(photo, false);
  }
  return 0;
}

// Does for the results what OnSourceEvent does for the sources, with a as the index in the current
// group. An invalid or missing entry brings up Pan_Noresult instead of an image.
int32_t CExportComparePage::OnResultEvent(uint32_t event, int32_t a, const std::string *record_path) {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (!visible_ || !sets || !sets->m_pResultSet) return kFail;
  if (event == kMediaEventCurrentChanged) {
    if (m_bWaitingRight) HideWaiting(2);
    CZBAutoPtr<CMediaInfo> media;
    if (sets->m_pResultSet->GetMediaInfoInCurrentGroup(a, &media) && media) {
      auto *result = static_cast<CResultMediaInfo *>(media.get());
      m_strShownResult.clear();
      if (result->IsValid()) {
        if (result->GetImageStatus() != kLoaded) {
          s_bRightFullShown = false;
          // This also sets off the loading: when the timer fires, OnLoadingTimer calls
          // LoadResultFile.
          ShowWaiting(2);
        } else {
          s_bRightFullShown = true;
        }
        ShowResultPhoto(result);
      } else {
        if (m_pViewer) m_pViewer->ClearImages(false, false);
        SetVisible("Pan_Noresult", true);
      }
    } else {
      if (m_pViewer) m_pViewer->ClearImages(false, false);
      SetVisible("Pan_Noresult", true);
      m_strShownResult.clear();
    }
    UpdateResultLine();
    return 0;
  }
  if (event != kMediaEventImageReady && event != kMediaEventThumbReady) return 0;
  if (s_bRightFullShown) return 0;
  CZBAutoPtr<CResultMediaInfo> result;
  int32_t g, k;
  CurrentResult(result, &g, &k);
  if (!result || !result->IsValid() || !record_path || !SamePath(*record_path, result->GetResultPath())) return 0;
  if (event == kMediaEventImageReady) {
    if (result->GetImageStatus() == kLoaded) {
      SetVisible("Pan_Noresult", false);
      if (m_pViewer) m_pViewer->StopPendingFit();
      ShowResultImage(result, true);
      // UpdateResultLine leaves the button off while the image is not loaded, so it has to be
      // enabled here.
      SetEnabled("Btn_Delete", true);
    }
    if (m_bWaitingRight) HideWaiting(2);
    s_bRightFullShown = true;
  } else if (m_bWaitingRight && result->GetThumbStatus() == kLoaded) {
    SetVisible("Pan_Noresult", false);
    ShowResultImage(result, false);
  }
  return 0;
}

// Reselects only while no result is shown: if the written file is the item at the current index,
// that item is selected again so that OnResultEvent can draw it. The result line is refreshed for
// every file, since the number of valid results may have changed.
int32_t CExportComparePage::OnFileWritten(const std::string &source_path, const std::string &output_path) {
  CCompareFileSetMgr *sets = m_pDlg->GetCompareSets();
  if (m_strShownResult.empty() && sets && sets->m_pResultSet) {
    int32_t g = -1, k = -1;
    sets->m_pResultSet->GetCurrentPosition(&g, &k);
    CZBAutoPtr<CMediaSetSingleGroup> group;
    if (sets->m_pResultSet->FindGroupByName(source_path.c_str(), &group) && group) {
      int32_t index = -1;
      CZBAutoPtr<CMediaInfo> found;
      // Results carry their output path, not a photo path: look them up by it.
      for (int32_t j = 0; j < group->GetCount(); ++j) {
        CZBAutoPtr<CMediaInfo> media;
        // Unlike SamePath, this comparison is case-sensitive.
        if (group->GetMediaInfoAt(j, &media) && media &&
            static_cast<CResultMediaInfo *>(media.get())->GetResultPath() == output_path) {
          index = j;
          break;
        }
      }
      if (index != -1 && index == k) sets->SetCurrentItem(g, k, kFromShowResults, true);
    }
  }
  UpdateResultLine();
  return 0;
}
