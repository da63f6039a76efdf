// CUIMainFrame: the root component of the main window. Shows the start page while no photo is
// loaded, else the edit view, with the photo bin and the side panels always shown; answers the
// menu queries and commands of the main window, turns keys into photo navigation, runs Remove
// All and export, and builds the edit request the side panels and tools ask for. The view
// manager, start page and photo bin are their host elements until their components exist.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_framework.h"
#include "main_window_logic.h"
#include "my_timer.h"
#include "photo_bin.h"
#include "side_panel_standin.h"
#include "start_page.h"

namespace PubQuindle {
class Element;
class Object;
}  // namespace PubQuindle

class MainFrameEvents;
class CPhotoEditTask;
class CMediaInfo;
class CUIMainFrame;
class StyleViewWindowController;

// The edit view in "np_Viewer" as the main frame drives it (the view manager and its compare
// viewer, made by the factory the program installs).
class IMainFrameViewer {
 public:
  virtual ~IMainFrameViewer() = default;
  virtual void Show(bool visible, int32_t param) = 0;
  virtual void Uninit() = 0;
  virtual void HideOverlays() = 0;
  // Whether a compare viewer exists (the other viewer calls need one).
  virtual bool HasViewer() = 0;
  virtual bool IsFitIn() = 0;
  virtual PubQuindle::DPOINT GetOffset() = 0;
  virtual void SetOffset(const PubQuindle::DPOINT &offset) = 0;
  virtual void ZoomStep(bool zoom_in) = 0;
  // The View menu's queries and commands.
  virtual bool CanDoZoomActual() { return false; }
  virtual bool CanDoZoomFitIn() { return false; }
  virtual bool CanDoZoomIn() { return false; }
  virtual bool CanDoZoomOut() { return false; }
  virtual bool IsCompareMode() { return false; }
  virtual void DoZoomActual() {}
  virtual void DoZoomFitIn() {}
  virtual void DoZoomIn() {}
  virtual void DoZoomOut() {}
  virtual void DoShowCompareMode(bool) {}
  virtual bool IsAdjustKeyPointsMode() { return false; }
  virtual void DoShowAdjustKeyPointsUI() {}
  // The first-run guide over the main window, steps first to last.
  virtual void ShowGuide(int32_t, int32_t) {}
  // Whether the guide is on screen (it takes the arrow keys then).
  virtual bool IsGuideShown() { return false; }
  // The photo's result image as the after image, when the photo is the one shown.
  virtual void ShowResultImage(CMediaInfo *) {}
  // While a slider is dragged: the after side shows the photo edited at screen size with these
  // records; the drag's end (true when the release submitted the full edit).
  // True when queued; `after` then runs once the preview is done with.
  virtual bool PreviewEdit(const CleanupParams *, const EffectParams *, std::function<void()>) { return false; }
  virtual void EndPreview(bool) {}
};
using MainFrameViewerFactory =
    std::function<std::unique_ptr<IMainFrameViewer>(CAppFramework *, CUIMainFrame *, PubQuindle::Element *host)>;

// One scroll event of the main window, the pointer in the window's view coordinates.
struct MainFrameScroll {
  double dx = 0, dy = 0;  // precise deltas
  uint32_t phase = 0, momentum_phase = 0;  // trackpad phases (began 1, changed 4, ended 8); 0 for a wheel
  double x = 0, y = 0;
};

// Pixels of precise scrolling per unit of GDK's deltas (one notch of a plain wheel).
inline constexpr double kScrollPixelsPerUnit = 20.0;
// A scroll of the event watch as the frame reads it: positive y scrolls up, as the pointer
// deltas of the viewer's offset run.
inline MainFrameScroll MainFrameScrollFromEvent(const shellui::ShellEvent &e) {
  MainFrameScroll s;
  s.dx = -e.dx * kScrollPixelsPerUnit;
  s.dy = -e.dy * kScrollPixelsPerUnit;
  s.phase = e.phase;
  s.x = e.x;
  s.y = e.y;
  return s;
}

class CUIMainFrame : public IUnknown, public Vistrama3::CZBUnknown, public IPhotoBinHost {
 public:
  CUIMainFrame(CAppFramework *framework, PubQuindle::Element *root);
  ~CUIMainFrame() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  void Show(bool visible, int param);
  bool IsVisible() const { return visible_; }

  // Menu queries and commands.
  bool CanDoZoomActual();
  bool CanDoZoomFitIn();
  bool CanDoZoomIn();
  bool CanDoZoomOut();
  bool CanDoExport();
  bool CanDoRemove();
  bool CanDoOperation();
  bool CanDoBA() { return CanDoOperation() && !IsAdjustKeyPointsMode(); }
  bool IsAdjustKeyPointsMode();
  bool IsCompareMode();
  // The View menu's commands, for the edit view only.
  void ViewCommand(const std::string &message);
  void OnSelectPhotos();
  void OnDoExport();
  void OnDoRemoveItem();
  void OnDoRemoveAll();

  // Services for other components.
  void AddFocusElement(PubQuindle::Element *element) override;
  void RemoveFocusElement(PubQuindle::Element *element) override;
  void SetKeepFocus(bool on) { keep_focus_ = on; }
  PubQuindle::Element *GetCenterGrid() const override { return Elem(kCenter); }
  CStylePanel *GetBinStylePanel() override { return side_ ? side_->GetStylePanel() : nullptr; }
  CMediaBinMgr *GetPhotoBin() const { return bin_; }
  CStartPage *GetStartPage() const { return start_; }
  IMainFrameViewer *GetViewer() const { return viewer_.get(); }
  // The main frame's own layout root (the first-run guide goes over it).
  PubQuindle::Element *GetRoot() const { return host_root_; }
  // The program's edit view; without one "np_Viewer" is only shown and hidden.
  static void SetViewerFactory(MainFrameViewerFactory factory);
  // Whether the pointer (window view coordinates) is over an element of the focus list.
  bool IsMouseInFocusElement(double x, double y) const;
  void UpdateCommandButtons();
  void ResubmitEdit(bool flag);
  CSidePanelMgr *GetSidePanelMgr() const { return side_.get(); }
  // The photo bin's style preview pop-up, made on its first showing.
  void ShowStylePreview(bool show, int32_t centre_x, int32_t bottom_y, CMediaInfo *photo, PubQuindle::Element *tile);
  StyleViewWindowController *GetStyleView() const { return style_view_.get(); }
  size_t FocusCount() const { return focus_.size(); }

  // A key-down with its virtual key code; a left mouse down.
  void OnKeyDown(uint32_t key_code);
  void OnLeftMouseDown();
  // The scroll wheel and trackpad; a pinch's magnification.
  void OnScrollWheel(const MainFrameScroll &event);
  void OnMagnify(double magnification, double x, double y);
  void OnScrollMoveTimer();
  bool IsScrollTimerOn() const { return scroll_timer_ && scroll_timer_->IsScheduled(); }
  // The photo set's listener (tag 8).
  void OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id,
                       uint8_t *handled);
  // The face detector's listener: 0x10000043 (detection finished) with the photo's path.
  void OnDetectEvent(uint32_t event, const std::string &path);
  // The edit manager's listener: each finished edit is logged.
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);
  // A button's click (from the element event handler).
  void OnClicked(PubQuindle::Object *sender);
  // The export branch taken when nothing was edited (tests).
  ExportBranch LastExportBranch() const { return last_export_; }

  enum ElementIndex {
    kSetPlace, kSideMask, kCenter, kViewer, kStartPage, kPhotoBin, kRemoveAll, kAddPhoto, kExport, kBinRoot, kCount
  };
  PubQuindle::Element *Elem(int index) const { return elements_[index]; }

 private:
  void ShowViewMgr(bool on);
  void ShowStartPage(bool on);
  void ShowBin(bool on);
  void ShowSidePanels(bool on);
  void LoadLastCustomStyle();
  void Track(uint32_t code, uint32_t value, uint32_t bytes);
  bool HasEditedPhoto();
  // Steps of the wheel and the pinch: whether the viewer takes the event at all.
  bool ViewerTakesPointer(double x, double y);

  CAppFramework *framework_;
  PubQuindle::Element *host_root_;
  PubQuindle::Element *elements_[kCount] = {};
  std::vector<PubQuindle::Element *> focus_;
  std::unique_ptr<CSidePanelMgr> side_;
  std::unique_ptr<StyleViewWindowController> style_view_;
  IMainFrameViewer *ShownViewer() const;
  std::unique_ptr<IMainFrameViewer> viewer_;
  CZBAutoPtr<CMediaBinMgr> bin_;
  CZBAutoPtr<CStartPage> start_;
  PanAccumulator pan_;
  bool gesture_changed_photo_ = false;
  CZBAutoPtr<CBinTimerCallBack> scroll_callback_;
  std::unique_ptr<MyTimer> scroll_timer_;
  bool viewer_made_ = false, start_made_ = false, bin_made_ = false;
  bool keep_focus_ = false;
  bool visible_ = false;
  bool listening_ = false;
  bool detect_listening_ = false;
  bool edit_listening_ = false;
  int param_ = 0;
  MainFrameEvents *events_ = nullptr;
  ExportBranch last_export_ = ExportBranch::kNothing;
};
