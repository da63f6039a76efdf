/*
 * Connects the main frame to a view manager that it creates, wires up and later tears down. The
 * constructor builds the environment, the face strip, the manager, key-point mode and the guide in
 * that order, because later parts take pointers to earlier ones. After that, viewer calls pass to
 * the manager behind a null check, so once Uninit has run they do nothing or give a fixed answer.
 * InstallMainFrameViewer only registers the factory through which the frame makes this object.
 */
#include "main_frame_viewer.h"

#include <memory>

#include "AdjustKeypointsAppEnv.h"
#include "ViewMgr.h"
#include "StartGuidMgr.h"
#include "ViewMgrAppEnv.h"
#include "common_controller.h"
#include "face_strip.h"
#include "main_frame.h"

namespace {

class MainFrameViewMgr : public IMainFrameViewer {
 public:
  MainFrameViewMgr(CAppFramework *framework, CUIMainFrame *frame, PubQuindle::Element *host) {
    ViewMgrMainFrameHooks hooks;
    // The outputs are pointers to const while the side panel fills non-const ones, and C++ does
    // not convert between the two at this level, hence the locals. They start as null, so without
    // a side panel both outputs are null.
    hooks.current_params = [frame](const CleanupParams **cleanup, const EffectParams **effect) {
      CleanupParams *c = nullptr;
      EffectParams *e = nullptr;
      if (frame->GetSidePanelMgr()) frame->GetSidePanelMgr()->GetCurrentEffectParams(&c, &e);
      *cleanup = c;
      *effect = e;
    };
    // ShowGuide tests guide_ at the time of the call, so this hook can be set before MakeGuide has
    // filled it.
    hooks.show_guide = [this](int32_t first, int32_t last) { ShowGuide(first, last); };
    hooks.refresh_bin_item = [frame] {
      if (frame->GetPhotoBin()) frame->GetPhotoBin()->RefreshCurrentItem();
    };
    env_ = new CViewMgrAppEnv(framework, std::move(hooks));
    PubQuindle::Element *grid = nullptr;
    // A failed lookup counts as no grid. The strip is still built, but with null, and the focus
    // steps below are skipped.
    if (!host->FindElement("TMG_lumetta", &grid)) grid = nullptr;
    auto strip = std::make_unique<CFaceStripGrid>(framework, grid);
    CFaceStripGrid *faces = strip.get();
    mgr_ = new CViewMgr(env_, framework->GetApplication(), host, CommonController::GetFolderPathByFolderName("UI"),
                        std::move(strip));
    CViewMgr *mgr = mgr_.get();
    // The manager takes ownership of the strip, while the strip's sink needs the manager. The link
    // back is therefore made last, through the raw pointer saved before the move.
    faces->SetSink([mgr](uint32_t event, CMediaInfo *photo, int32_t previous, int32_t index) {
      mgr->OnFaceChange(event, photo, previous, index);
    });
    // The strip takes the wheel under the pointer.
    if (grid && faces->GetAdapter()) {
      // frame_ and focus_ are set together and only here, so Uninit can read them as the sign that
      // an element has to leave the focus list.
      frame->AddFocusElement(grid);
      frame_ = frame;
      focus_ = grid;
    }
    // Gives back the reference from FindElement; focus_ keeps only the bare pointer.
    if (grid) grid->Release();
    InstallKeyPointMode(mgr_, framework, env_);
    MakeGuide(framework, frame, host);
    // The environment learns of the manager only when Init succeeds. If it fails, mgr_ stays set
    // and the calls below still reach it.
    if (mgr_->Init()) env_->Attach(mgr_);
  }
  ~MainFrameViewMgr() override { MainFrameViewMgr::Uninit(); }

  void Show(bool visible, int32_t param) override {
    if (mgr_) mgr_->Show(visible, param);
  }
  // Order matters: the guide goes before the manager because its tool bar hook calls the manager
  // through a raw pointer, and the manager is dropped before the environment it was built with.
  // Each pointer is cleared, so the destructor can run this again after an explicit call without
  // effect.
  void Uninit() override {
    if (frame_ && focus_) frame_->RemoveFocusElement(focus_);
    frame_ = nullptr;
    focus_ = nullptr;
    if (guide_) guide_->Uninit();
    guide_ = nullptr;
    if (env_) env_->Detach();
    if (mgr_) mgr_->Uninit();
    mgr_ = nullptr;
    env_ = nullptr;
  }
  void ShowGuide(int32_t first, int32_t last) override {
    if (guide_) guide_->ShowGuide(first, last);
  }
  void HideOverlays() override {
    if (mgr_) mgr_->HideOverlays();
  }
  bool HasViewer() override { return mgr_ && mgr_->GetCompareViewer(); }
  // Without a manager this answers true, unlike the other queries here, which answer false.
  bool IsFitIn() override { return !mgr_ || mgr_->IsFitIn(); }
  PubQuindle::DPOINT GetOffset() override {
    PubQuindle::DPOINT offset{0, 0};
    if (HasViewer()) mgr_->GetCompareViewer()->GetOffset(&offset);
    return offset;
  }
  void SetOffset(const PubQuindle::DPOINT &offset) override {
    if (HasViewer()) mgr_->GetCompareViewer()->SetOffset(&offset);
  }
  void ZoomStep(bool zoom_in) override {
    if (HasViewer()) mgr_->GetCompareViewer()->ZoomStep(zoom_in, true);
  }
  bool CanDoZoomActual() override { return mgr_ && mgr_->CanDoZoomActual(); }
  bool CanDoZoomFitIn() override { return mgr_ && mgr_->CanDoZoomFitIn(); }
  bool CanDoZoomIn() override { return mgr_ && mgr_->CanDoZoomIn(); }
  bool CanDoZoomOut() override { return mgr_ && mgr_->CanDoZoomOut(); }
  bool IsCompareMode() override { return mgr_ && mgr_->IsCompareMode(); }
  void DoZoomActual() override {
    if (mgr_) mgr_->DoZoomActual();
  }
  void DoZoomFitIn() override {
    if (mgr_) mgr_->DoZoomFitIn();
  }
  void DoZoomIn() override {
    if (mgr_) mgr_->DoZoomIn();
  }
  void DoZoomOut() override {
    if (mgr_) mgr_->DoZoomOut();
  }
  void DoShowCompareMode(bool on) override {
    if (mgr_) mgr_->DoShowCompareMode(on);
  }
  bool IsAdjustKeyPointsMode() override { return mgr_ && mgr_->IsAdjustKeyPointsMode(); }
  void DoShowAdjustKeyPointsUI() override {
    if (mgr_) mgr_->DoShowAdjustKeyPointsUI(true);
  }
  bool IsGuideShown() override { return guide_ && guide_->IsVisible(); }
  void ShowResultImage(CMediaInfo *photo) override {
    if (mgr_) mgr_->ShowResultImage(photo);
  }
  // Without a manager the result is false and the callback is dropped without being run.
  bool PreviewEdit(const CleanupParams *cleanup, const EffectParams *effect, std::function<void()> after) override {
    return mgr_ && mgr_->PreviewEdit(cleanup, effect, std::move(after));
  }
  void EndPreview(bool rendered) override {
    if (mgr_) mgr_->EndPreview(rendered);
  }

 private:
  // One guide over the main frame's root; its settings live in the profile's "GeneralSetting".
  void MakeGuide(CAppFramework *framework, CUIMainFrame *frame, PubQuindle::Element *host) {
    PubQuindle::Application *app = framework->GetApplication();
    GuideHooks hooks;
    CViewMgr *mgr = mgr_.get();
    hooks.tool_bar_visible = [mgr] { return mgr->IsVisible() && mgr->IsToolBarVisible(); };
    hooks.focus_viewer = [app, host] { app->SetFocus(host); };
    // Without a profile, reads return the caller's fallback and writes are dropped.
    hooks.get_setting = [framework](const char *key, int32_t fallback) {
      CZBProfileHelper *profile = framework->GetProfile();
      return profile ? profile->GetUserProfileInt("GeneralSetting", key, fallback) : fallback;
    };
    hooks.set_setting = [framework](const char *key, int32_t value) {
      if (CZBProfileHelper *profile = framework->GetProfile()) profile->SetUserProfileInt("GeneralSetting", key, value);
    };
    guide_ = new CStartGuidMgr(app, frame->GetRoot(), CommonController::GetFolderPathByFolderName("UI"),
                               std::move(hooks));
    guide_->Init();  // without its layout the guide only keeps the ranges it is asked for
  }

  CZBAutoPtr<CStartGuidMgr> guide_;
  CZBAutoPtr<CViewMgrAppEnv> env_;
  CZBAutoPtr<CViewMgr> mgr_;
  CUIMainFrame *frame_ = nullptr;
  PubQuindle::Element *focus_ = nullptr;  // the strip's grid while it is in the focus list
};

}  // namespace

void InstallMainFrameViewer() {
  CUIMainFrame::SetViewerFactory([](CAppFramework *framework, CUIMainFrame *frame, PubQuindle::Element *host) {
    return std::unique_ptr<IMainFrameViewer>(std::make_unique<MainFrameViewMgr>(framework, frame, host));
  });
}
