#include "main_frame_viewer.h"

#include <memory>

#include "AdjustKeypointsAppEnv.h"
#include "FaceStrip.h"
#include "ViewMgr.h"
#include "ViewMgrAppEnv.h"
#include "common_controller.h"
#include "main_frame.h"

namespace {

class MainFrameViewMgr : public IMainFrameViewer {
 public:
  MainFrameViewMgr(CAppFramework *framework, CUIMainFrame *frame, PubQuindle::Element *host) {
    ViewMgrMainFrameHooks hooks;
    hooks.current_params = [frame](const CleanupParams **cleanup, const EffectParams **effect) {
      CleanupParams *c = nullptr;
      EffectParams *e = nullptr;
      if (frame->GetSidePanelMgr()) frame->GetSidePanelMgr()->GetCurrentEffectParams(&c, &e);
      *cleanup = c;
      *effect = e;
    };
    hooks.show_guide = [](int32_t, int32_t) {};
    hooks.open_warning = [] {};
    hooks.refresh_bin_item = [frame] {
      if (frame->GetPhotoBin()) frame->GetPhotoBin()->RefreshCurrentItem();
    };
    env_ = new CViewMgrAppEnv(framework, std::move(hooks));
    PubQuindle::Element *strip = nullptr;
    if (!host->FindElement("TMG_lumetta", &strip)) strip = nullptr;
    mgr_ = new CViewMgr(env_, framework->GetApplication(), host, CommonController::GetFolderPathByFolderName("UI"),
                        std::make_unique<CFaceStripPanel>(strip));
    if (strip) strip->Release();
    InstallKeyPointMode(mgr_, framework, env_);
    if (mgr_->Init()) env_->Attach(mgr_);
  }
  ~MainFrameViewMgr() override { MainFrameViewMgr::Uninit(); }

  void Show(bool visible, int32_t param) override {
    if (mgr_) mgr_->Show(visible, param);
  }
  void Uninit() override {
    if (env_) env_->Detach();
    if (mgr_) mgr_->Uninit();
    mgr_ = nullptr;
    env_ = nullptr;
  }
  void HideOverlays() override {
    if (mgr_) mgr_->HideOverlays();
  }
  bool HasViewer() override { return mgr_ && mgr_->GetCompareViewer(); }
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

 private:
  CZBAutoPtr<CViewMgrAppEnv> env_;
  CZBAutoPtr<CViewMgr> mgr_;
};

}  // namespace

void InstallMainFrameViewer() {
  CUIMainFrame::SetViewerFactory([](CAppFramework *framework, CUIMainFrame *frame, PubQuindle::Element *host) {
    return std::unique_ptr<IMainFrameViewer>(std::make_unique<MainFrameViewMgr>(framework, frame, host));
  });
}
