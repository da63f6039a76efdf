// The view manager's view of the running program: the framework object's imported-photo set,
// edit processor manager, face detector, settings and texts, the window coordinator; and the
// listener records that bring the photo set's, the detector's and the pipeline's events to the
// view manager. The main frame makes one beside its view manager and hands in the side panels'
// records, the guide and the warning window. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_VIEW_MGR_APP_ENV_H
#define LUMETTA_EDIT_VIEW_VIEW_MGR_APP_ENV_H

#include <functional>
#include <memory>

#include "ViewMgr.h"
#include "app_framework.h"

class PhotoWarningWindowController;

struct ViewMgrMainFrameHooks {
  std::function<void(const CleanupParams **, const EffectParams **)> current_params;  // the side panels'
  std::function<void(int32_t, int32_t)> show_guide;
  std::function<void()> open_warning;  // none: the program's own warning window
  std::function<void()> refresh_bin_item;
};

// IUnknown first: the listener records call its methods through IUnknown member pointers.
class CViewMgrAppEnv : public IUnknown, public Vistrama3::CZBUnknown, public IViewMgrEnv {
 public:
  CViewMgrAppEnv(CAppFramework *framework, ViewMgrMainFrameHooks hooks);
  ~CViewMgrAppEnv() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Registers the listeners for `view` (kept, not retained); Detach removes them.
  void Attach(CViewMgr *view);
  void Detach();

  bool HasPhotoSet() override;
  CMediaInfo *GetCurrentPhoto() override;
  CMediaInfo *GetPhotoAt(int32_t index) override;
  int32_t GetCurrentIndex() override;
  bool FileExists(const std::string &path) override;
  void GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) override;
  bool SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) override;
  std::string Text(const char *id) override;
  int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) override;
  void SetUserSetting(const char *section, const char *key, int32_t value) override;
  void ShowGuide(int32_t first, int32_t last) override;
  void OpenPhotoWarning() override;
  void TrackAction(uint32_t code, uint8_t value) override;
  void QueueDetection(int32_t index) override;
  void RefreshCurrentBinItem() override;
  void SetResImageStatus(int32_t status) override;
  void RequestWindowChangeByTag(int32_t tag) override;
  CEditProcessorMgr *GetEditMgr() override;

  // The listeners.
  void OnPhotoSet(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id, uint8_t *handled);
  void OnSampleSet(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id,
                   uint8_t *handled);
  void OnDetect(uint32_t event, const std::string &path);
  int32_t OnEditDone(uint32_t event, bool success, CPhotoEditTask *task);

 private:
  void Register(bool add);

  CAppFramework *m_pFramework;
  ViewMgrMainFrameHooks m_Hooks;
  std::unique_ptr<PhotoWarningWindowController> m_pWarning;  // made on the first warning, kept
  CViewMgr *m_pView = nullptr;
  CZBAutoPtr<CMediaInfo> m_pHeld;  // the photo last handed out, kept alive for the caller
};

#endif  // LUMETTA_EDIT_VIEW_VIEW_MGR_APP_ENV_H
