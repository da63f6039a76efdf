/*
 * Bridges the view manager and the framework in both directions. Calls from the view go to the
 * framework's managers or to the main frame's hooks, and a missing manager or unset hook turns the
 * call into a no-op or a plain fallback value. Events come back through listener records that
 * exist only between Attach and Detach, and each handler checks the attached view before passing
 * the event on. The two photo getters share one held reference, so they affect each other's
 * results.
 */
#include "ViewMgrAppEnv.h"

#include <glib.h>

#include "ViewerElements.h"
#include "global_controller.h"
#include "photo_warning_dlg.h"

namespace {
constexpr uint32_t kViewMgrSource = 3;

// Gives a pointer into the event's own data, not a copy, so it is for use while the event is being
// handled. Null when there is no event parameter or it carries no media set information.
const std::string *NotifiedPath(Vistrama3::IZBEventParam *c) {
  const auto *info = c ? Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c) : nullptr;
  return info ? &info->szPath : nullptr;
}
}  // namespace

CViewMgrAppEnv::CViewMgrAppEnv(CAppFramework *framework, ViewMgrMainFrameHooks hooks)
    : m_pFramework(framework), m_Hooks(std::move(hooks)) {}

CViewMgrAppEnv::~CViewMgrAppEnv() { Detach(); }

// Detaching first keeps a second Attach from registering the same listeners twice. A null view
// leaves the object detached.
void CViewMgrAppEnv::Attach(CViewMgr *view) {
  Detach();
  m_pView = view;
  if (view) Register(true);
}

// The view is cleared before the listeners go, so an event arriving during removal finds no view
// and is dropped. Removal goes through the framework pointer, so the framework must still be alive
// here, also when the destructor makes the call.
void CViewMgrAppEnv::Detach() {
  if (!m_pView) return;
  m_pView = nullptr;
  Register(false);
}

// Adding and removing share this one path because the records are built afresh each time: removal
// passes a record made from the same object, method and event as the one added. A manager that
// does not exist is skipped.
void CViewMgrAppEnv::Register(bool add) {
  if (!m_pFramework) return;
  if (CMediaFileSetMgr *set = m_pFramework->GetMediaSet()) {
    for (uint32_t e : {kMediaEventCurrentChanged, kMediaEventImageReady, kMediaEventThumbReady}) {
      const tagMEDIASET_LISTENER r = MakeMediaSetListener(this, &CViewMgrAppEnv::OnPhotoSet, e, kViewMgrSource);
      add ? set->Advise(&r) : set->Unadvise(&r);
    }
  }
  if (CModelFileSetMgr *samples = m_pFramework->GetModelSet()) {
    const tagMEDIASET_LISTENER r =
        MakeMediaSetListener(this, &CViewMgrAppEnv::OnSampleSet, kMediaEventImageReady, kViewMgrSource);
    add ? samples->Advise(&r) : samples->Unadvise(&r);
  }
  if (CEditProcessorMgr *edit = m_pFramework->GetEditMgr()) {
    const EditListener r = MakeEditListener<CViewMgrAppEnv, &CViewMgrAppEnv::OnEditDone>(this, kEditDoneEvent);
    add ? edit->AddListener(&r) : edit->RemoveListener(&r);
  }
  if (CFaceDetetor *detector = m_pFramework->GetFaceDetector()) {
    const tagFACEDETECT_LISTENER r = MakeFaceDetectListener(this, &CViewMgrAppEnv::OnDetect, kFacesDetectedEvent);
    add ? detector->AddListener(&r) : detector->RemoveListener(&r);
  }
}

bool CViewMgrAppEnv::HasPhotoSet() { return m_pFramework && m_pFramework->GetMediaSet(); }

// The result stays valid only until the next call of this method or GetPhotoAt, since both replace
// the held reference. A caller that needs two photos at once must retain the first itself.
CMediaInfo *CViewMgrAppEnv::GetCurrentPhoto() {
  CMediaInfo *photo = nullptr;
  m_pHeld = nullptr;
  if (HasPhotoSet() && m_pFramework->GetMediaSet()->GetCurrentMediaInfo(&photo) >= 0 && photo) m_pHeld = AdoptRef(photo);
  return m_pHeld;
}

CMediaInfo *CViewMgrAppEnv::GetPhotoAt(int32_t index) {
  CMediaInfo *photo = nullptr;
  m_pHeld = nullptr;
  // This getter's result is tested as true or false, whereas GetCurrentMediaInfo above returns a
  // code that counts as success from 0 up.
  if (HasPhotoSet() && m_pFramework->GetMediaSet()->GetMediaInfoAt(index, &photo) && photo) m_pHeld = AdoptRef(photo);
  return m_pHeld;
}

int32_t CViewMgrAppEnv::GetCurrentIndex() { return HasPhotoSet() ? m_pFramework->GetMediaSet()->GetCurrentIndex() : -1; }

bool CViewMgrAppEnv::FileExists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

void CViewMgrAppEnv::GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) {
  *cleanup = nullptr;
  *effect = nullptr;
  if (m_Hooks.current_params) m_Hooks.current_params(cleanup, effect);
}

bool CViewMgrAppEnv::SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) {
  CEditProcessorMgr *edit = m_pFramework ? m_pFramework->GetEditMgr() : nullptr;
  return edit && edit->SubmitOperation(false, kEditOperationView, cleanup, effect, false);
}

CEditProcessorMgr *CViewMgrAppEnv::GetEditMgr() { return m_pFramework ? m_pFramework->GetEditMgr() : nullptr; }

std::string CViewMgrAppEnv::Text(const char *id) { return m_pFramework ? m_pFramework->Text(id) : std::string(); }

int32_t CViewMgrAppEnv::GetUserSetting(const char *section, const char *key, int32_t fallback) {
  CZBProfileHelper *profile = m_pFramework ? m_pFramework->GetProfile() : nullptr;
  // The caller's fallback is also the answer when there is no framework or profile.
  return profile ? profile->GetUserProfileInt(section, key, fallback) : fallback;
}

void CViewMgrAppEnv::SetUserSetting(const char *section, const char *key, int32_t value) {
  if (CZBProfileHelper *profile = m_pFramework ? m_pFramework->GetProfile() : nullptr)
    profile->SetUserProfileInt(section, key, value);
}

void CViewMgrAppEnv::ShowGuide(int32_t first, int32_t last) {
  if (m_Hooks.show_guide) m_Hooks.show_guide(first, last);
}

void CViewMgrAppEnv::OpenPhotoWarning() {
  // A hook set by the main frame replaces the built-in window entirely.
  if (m_Hooks.open_warning) {
    m_Hooks.open_warning();
    return;
  }
  GlobalController *coordinator = GlobalController::existingInstance();
  if (!coordinator || !m_pFramework || !m_pFramework->GetApplication()) return;  // no markup without the framework
  if (!m_pWarning) m_pWarning = std::make_unique<PhotoWarningWindowController>();
  m_pWarning->DoModal(coordinator->mainWindow());
}

void CViewMgrAppEnv::TrackAction(uint32_t code, uint8_t value) {
  if (m_pFramework) m_pFramework->TrackAction(code, 1, &value);
}

void CViewMgrAppEnv::QueueDetection(int32_t index) {
  // The same index is both ends of the range, so one photo is queued.
  if (CFaceDetetor *detector = m_pFramework ? m_pFramework->GetFaceDetector() : nullptr)
    detector->QueuePhotos(index, index);
}

void CViewMgrAppEnv::RefreshCurrentBinItem() {
  if (m_Hooks.refresh_bin_item) m_Hooks.refresh_bin_item();
}

void CViewMgrAppEnv::SetResImageStatus(int32_t) {
  // The window coordinator's result-image flag is kept by the main frame's controller; nothing
  // reads it before that controller exists.
}

void CViewMgrAppEnv::RequestWindowChangeByTag(int32_t tag) {
  if (GlobalController *g = GlobalController::existingInstance()) g->requestWindowChangeByTag(tag);
}

void CViewMgrAppEnv::OnPhotoSet(uint32_t event, int32_t a, int32_t, Vistrama3::IZBEventParam *c, uint32_t,
                                uint8_t *) {
  if (m_pView) m_pView->OnPhotoSetEvent(event, a, NotifiedPath(c));
}

void CViewMgrAppEnv::OnSampleSet(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
  if (!m_pView || !m_pFramework || !m_pFramework->GetModelSet()) return;
  CMediaInfo *sample = nullptr;
  if (m_pFramework->GetModelSet()->GetCurrentMediaInfo(&sample) < 0 || !sample) return;
  // Holds the sample until the view has handled the event. It is separate from the held photo, so
  // a pointer handed out earlier by the photo getters is not disturbed.
  CZBAutoPtr<CMediaInfo> held = AdoptRef(sample);
  m_pView->OnSampleSetEvent(event, NotifiedPath(c), sample);
}

void CViewMgrAppEnv::OnDetect(uint32_t event, const std::string &path) {
  if (m_pView) m_pView->OnDetectEvent(event, path);
}

int32_t CViewMgrAppEnv::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  // Without a view the failure code 0x80000008 is returned, which is negative as a signed value
  // (-2147483640).
  return m_pView ? m_pView->OnEditDone(event, success, task) : static_cast<int32_t>(kViewMgrFail);
}
