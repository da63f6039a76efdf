// Page 1 of the export window: a source photo on the left and one of its results on the right
// in the export compare viewer, with names, pixel sizes and positions above both sides. Sources
// and results are stepped through by buttons, keys and swipes; both sides zoom and pan together
// (trackpad pans in 10 ms steps); a chosen face is zoomed onto; deleting a result drops it from
// the grid and the result set and moves its file to the desktop trash. The page follows the
// compare sets' notifications. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app_logic.h"
#include "grid_adapters.h"
#include "grid_items.h"
#include "export_compare_viewer.h"
#include "my_timer.h"

class CExportDlg;
class IExportPageView;
class CMediaInfo;
class CResultMediaInfo;
class CExportComparePage;
namespace shellui {
struct ShellEvent;
}

// Moves a file to the desktop trash through GIO; false (with the reason in *error) when it could
// not be moved.
bool ExportMoveToTrash(const std::string &path, std::string *error);

// The page's elements, source side first, then the result side.
extern const char *const kExportComparePageElements[14];

// The loading timer of one side (1 left, 2 right) and the trackpad pan timer.
class CCompareViewLoadingTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  CCompareViewLoadingTimerCallBack(CExportComparePage *page, int side) : m_pPage(page), m_nSide(side) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;
  CExportComparePage *m_pPage;  // not retained; cleared by the page
  int m_nSide;
};

class CExportScrollMoveTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CExportScrollMoveTimerCallBack(CExportComparePage *page) : m_pPage(page) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;
  CExportComparePage *m_pPage;  // not retained; cleared by the page
};

class CExportComparePage : public CWindowPageBase {
 public:
  // `app` null: no viewer is made (the page's logic alone, as the tests drive it).
  CExportComparePage(CExportDlg *dlg, PubQuindle::Application *app, PubQuindle::Element *root,
                     std::unique_ptr<IExportPageView> view);

  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  void Show(bool show, int32_t param) override;
  void OnSysEvent(const shellui::ShellEvent &event) override;
  void OnMagnify(const shellui::ShellEvent &event);

  // Key down with the Part's key code and modifier bits (Command is 1 << 20).
  void OnKeyDown(uint32_t key_code, uint32_t modifiers);
  // A scroll: vertical and horizontal deltas, the gesture phase (0 for a plain wheel).
  void OnScroll(double dx, double dy, uint32_t phase);

  void PreviousSource();
  void NextSource();
  void FirstSource();
  void LastSource();
  void PreviousResult();
  void NextResult();
  void DeleteCurrentResult();
  void ShowCurrentResults();
  bool CanZoom(int32_t code);
  void DoZoom(int32_t code);
  // 0x10000041 from the face strip: index -1 fits, otherwise zooms onto the photo's current face.
  int32_t OnFaceEvent(uint32_t event, CMediaInfo *photo, int32_t index);

  void UpdateSourceLine();
  void UpdateResultLine();
  // Notifications of the source set and the result set (1, 6, 7) and the processor's file written.
  int32_t OnSourceEvent(uint32_t event, int32_t a, const std::string *record_path);
  int32_t OnResultEvent(uint32_t event, int32_t a, const std::string *record_path);
  int32_t OnFileWritten(const std::string &source_path, const std::string &output_path);

  // The timers' steps.
  void OnLoadingTimer(int side);
  void OnScrollTimer();

  CExportCompareViewer *GetViewer() const { return m_pViewer.get(); }
  bool IsZoomLocked() const { return m_bZoomLocked; }
  const std::string &ShownResultPath() const { return m_strShownResult; }
  bool IsWaitingShown(int side) const { return side == 1 ? m_bWaitingLeft : m_bWaitingRight; }
  void GetScrollDelta(double *x, double *y) const {
    *x = m_dScrollX;
    *y = m_dScrollY;
  }
  bool IsScrollTimerRunning() const { return m_ScrollTimer.IsScheduled(); }
  // Where a result goes when deleted; GIO's trash by default.
  void SetTrashFunction(std::function<bool(const std::string &)> trash) { m_Trash = std::move(trash); }
  // The side under the pointer for swipes (1 right, 0 left, -1 none); the viewer's hit test by default.
  void SetHitTest(std::function<int()> hit) { m_HitTest = std::move(hit); }

  // Both sides' full image shown (shared by every page, as the loading notifications are).
  static bool s_bLeftFullShown;
  static bool s_bRightFullShown;

 private:
  void Track(uint8_t value);
  void SetZoomLock(bool lock);
  bool CurrentSource(CZBAutoPtr<CMediaInfo> &out, int32_t *index, int32_t *count);
  bool CurrentResult(CZBAutoPtr<CResultMediaInfo> &out, int32_t *group, int32_t *item);
  void ShowSourcePhoto(CMediaInfo *photo);
  void ShowSourceImage(CMediaInfo *photo, bool full);
  void ShowResultPhoto(CResultMediaInfo *result);
  void ShowResultImage(CResultMediaInfo *result, bool full);
  void LoadResultFile(CResultMediaInfo *result);
  void BuildFaceStrip(CMediaInfo *photo);
  void EmptyFaceStrip();
  void ShowWaiting(int side);
  void HideWaiting(int side);
  bool ViewerFitMode();
  void OnClick(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void AddListeners(bool add);
  bool Enabled(const char *name) const;
  void SetEnabled(const char *name, bool on);
  void SetVisible(const char *name, bool on);
  void SetText(const char *name, const std::string &text);
  bool IsShown(const char *name) const;

  CExportDlg *const m_pDlg;
  PubQuindle::Application *const m_pApp;
  std::unique_ptr<IExportPageView> m_pView;
  CZBAutoPtr<CExportCompareViewer> m_pViewer;
  CZBAutoPtr<class CExportCompareSink> m_pSink;
  bool m_bWaitingLeft = false, m_bWaitingRight = false;
  std::string m_strShownResult;
  CZBAutoPtr<CCompareViewLoadingTimerCallBack> m_pLeftLoadingCallBack, m_pRightLoadingCallBack;
  MyTimer m_LeftLoadingTimer, m_RightLoadingTimer;
  CZBAutoPtr<CExportScrollMoveTimerCallBack> m_pScrollCallBack;
  MyTimer m_ScrollTimer;
  double m_dScrollX = 0, m_dScrollY = 0;
  bool m_bZoomLocked = true;
  bool m_bInited = false;
  std::function<bool(const std::string &)> m_Trash;
  std::function<int()> m_HitTest;
  std::map<std::string, bool> m_enabled;  // what the page last set, for the keys and swipes
  std::map<std::string, bool> m_shown;
  // The face strip's items report their choices here.
  class FaceObserver : public CFaceChangeObserver {
   public:
    void Notify(uint32_t event, CMediaInfo *photo, int32_t, int32_t index) override {
      if (page) page->OnFaceEvent(event, photo, index);
    }
    CExportComparePage *page = nullptr;
  };
  FaceObserver m_FaceObserver;
  CZBAutoPtr<CMyTemplateGridCtrl> m_pFaceStrip;
};
