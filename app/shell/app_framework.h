// The application framework object: owns the UI application, the settings store, the extension
// service, the parsers and resource helpers, the photo sets, the face detector, the edit
// processor manager and the style loader; reports usage actions, runs the open panel and hands
// chosen photos to the imported set. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "face_detector.h"
#include "image_data.h"
#include "media_file_set.h"
#include "model_file_set.h"
#include "online_services.h"
#include "shell_resources.h"
#include "shell_ui.h"
#include "store_notices.h"
#include "thread_event.h"

inline constexpr HRESULT kShellFail = static_cast<HRESULT>(0x80000008);

class CAppFramework : public IAppFrameworkServices,
                      public IThreadEventReceivers,
                      public IFaceDetectorOwner,
                      public IEditPhotoSource {
 public:
  // `ui` shows the alerts and panels; `reachable` answers the network test.
  CAppFramework(shellui::ShellUI *ui, std::function<bool()> reachable);
  ~CAppFramework() override;

  // The steps in order; the first failing one returns kShellFail and keeps the ones before it.
  HRESULT Init();
  HRESULT Uninit(float x, float y, float width, float height);
  // Before the program quits: false when the user chose to stay because face edits could not be
  // saved (they are tried again).
  bool MayQuit();
  HRESULT SelectPhotos();
  HRESULT ShowOpenPanel();
  HRESULT ImportFiles(const std::vector<std::string> &paths, char flag);
  void ImportDroppedFiles(const std::vector<std::string> &paths);

  PubQuindle::Application *GetApplication() const { return app_; }
  CZBProfileHelper *GetProfile() const { return profile_.get(); }
  CMediaFileSetMgr *GetMediaSet() const { return imported_.get(); }
  CModelFileSetMgr *GetModelSet() const { return samples_.get(); }
  CFaceDetetor *GetFaceDetector() const { return detector_.get(); }
  CEditProcessorMgr *GetEditMgr() const { return edit_.get(); }
  CLumettaEditResLoader *GetResLoader() const { return loader_.get(); }
  CQuiModuleResHelp *GetModuleRes() const { return module_res_.get(); }
  CQuiStringResHelp *GetStringRes() const { return strings_.get(); }
  CQIStyleParser *GetStyleParser() const { return style_.get(); }
  CQILanguageParser *GetLanguageParser() const { return language_.get(); }
  shellui::ShellUI *GetUI() const { return ui_; }
  bool IsNetworkReachable() const { return reachable_ ? reachable_() : false; }
  // The text of an id, or the empty string.
  std::string Text(const char *id) const;
  std::optional<std::string> GetAppTitle() const;
  const char *GetSkinName() const;
  const char *GetLanguage() const;
  // The no-thumbnail picture ("UI/Icons/IconNoThumb.png", 24 bits), loaded at the first call; with
  // a reference added when `out` is not null. Always 1.
  int GetNoThumbImage(CImageData **out);
  bool IsAlertViewShown() const { return alert_view_shown_; }
  // "ALERTVIEWSHOW": set while the open panel or the import window is shown.
  void SetAlertViewShown(bool on) { alert_view_shown_ = on; }
  void SetHighResolution(bool on) { high_resolution_ = on; }
  bool IsHighResolution() const { return high_resolution_; }
  // Usage actions go here; null until the online-services manager exists.
  void SetOnlineServices(std::unique_ptr<IOnlineServices> services) { online_ = std::move(services); }
  // The step Init reached (1..12), 13 when it finished.
  int InitStepReached() const { return step_; }

  // IAppFrameworkServices
  HRESULT GetProfileHelper(CZBProfileHelper **out) override;
  CZBAutoPtr<CFileExtService> GetFileExtService() override { return ext_; }
  CMediaSetSingleGroup *GetModelFileSetMgr() override { return samples_.get(); }
  std::string GetFolderPathByFolderName(const char *name) override;
  // IThreadEventReceivers
  bool Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) override;
  // The export window's processor notices go to the sink while the window is open; without one
  // they are dropped.
  bool IsExportCancelled() override { return !export_sink_; }
  void SetExportNoticeSink(std::function<bool(uint32_t, Vistrama3::IZBEventParam *)> sink) {
    export_sink_ = std::move(sink);
  }
  // IFaceDetectorOwner
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return imported_.get(); }
  // One usage action (code, value length in bytes, value) with the type 103; nothing without the
  // online-services manager.
  void TrackAction(uint32_t action, uint32_t count, const uint8_t *values) override;
  // IEditPhotoSource
  bool GetCurrentMediaInfo(CMediaInfo **photo) override;
  bool GetCurrentFace(CMediaInfo **photo, CFaceInfo **face, int32_t *index) override;

 protected:
  // Whether step k may make its part; tests refuse one to see the steps before it kept.
  virtual bool MayMake(int /*step*/) { return true; }

 private:
  shellui::ShellUI *ui_;
  std::function<bool()> reachable_;
  PubQuindle::Application *app_ = nullptr;
  std::unique_ptr<CQIStyleParser> style_;
  std::unique_ptr<CQILanguageParser> language_;
  CZBAutoPtr<CMediaFileSetMgr> imported_;
  CZBAutoPtr<CModelFileSetMgr> samples_;
  CZBAutoPtr<CStoreNotices> notices_;
  bool image_tools_ = false;
  CZBAutoPtr<CFaceDetetor> detector_;
  CZBAutoPtr<CEditProcessorMgr> edit_;
  CZBAutoPtr<CLumettaEditResLoader> loader_;
  std::unique_ptr<CQuiModuleResHelp> module_res_;
  std::unique_ptr<CQuiStringResHelp> strings_;
  CZBAutoPtr<CZBProfileHelper> profile_;
  CZBAutoPtr<CFileExtService> ext_;
  std::unique_ptr<IOnlineServices> online_;
  std::function<bool(uint32_t, Vistrama3::IZBEventParam *)> export_sink_;
  CZBAutoPtr<CImageData> no_thumb_;
  bool high_resolution_ = false;
  bool alert_view_shown_ = false;
  bool installed_ = false;
  int step_ = 0;
};
