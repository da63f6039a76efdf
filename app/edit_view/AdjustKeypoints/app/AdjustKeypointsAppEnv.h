// The key-point tools' view of the running program: the view manager's photo set, records,
// pipeline, texts and settings, and the framework object's alerts, title and sample face; the
// factory the main frame gives its view manager. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_APP_ENV_H
#define LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_APP_ENV_H

#include "AdjustKeypointsEnv.h"
#include "ViewMgr.h"
#include "app_framework.h"

class CAdjustKeypointsAppEnv : public IAdjustKeypointsEnv {
 public:
  // Neither is owned; both outlive the tools.
  CAdjustKeypointsAppEnv(CAppFramework *framework, IViewMgrEnv *view_env)
      : m_pFramework(framework), m_pViewEnv(view_env) {}

  CMediaInfo *GetCurrentPhoto() override;
  bool GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) override;
  void SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) override;
  std::string Text(const char *id) override;
  std::string AppTitle() override;
  bool HasProfile() override;
  int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) override;
  void SetUserSetting(const char *section, const char *key, int32_t value) override;
  KeypointAlertAnswer RunAlert(const KeypointAlert &alert) override;
  void TrackAction(uint32_t code, uint8_t value) override;
  bool GetModelFace(CZBAutoPtr<CImageData> *image, FeaturePoint points[kKeyPointCount]) override;
  void SetArrowCursor() override;
  void GetScreenSize(int32_t *width, int32_t *height) override;

 private:
  CAppFramework *m_pFramework;
  IViewMgrEnv *m_pViewEnv;
};

// Sets on `view` the factory of its key-point mode over `framework` and `view_env`.
void InstallKeyPointMode(CViewMgr *view, CAppFramework *framework, IViewMgrEnv *view_env);

#endif  // LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_APP_ENV_H
