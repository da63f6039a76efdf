/*
 * Forwards photo and edit requests to the view environment, and text, settings, alert, tracking
 * and sample-face requests to the framework. Either pointer may be null: the forwarding methods
 * test what they need first and answer with null, an empty string, false or the caller's fallback,
 * or do nothing. InstallKeyPointMode ties it together by building one adapter and storing it in
 * the factory that makes the key-point mode on demand.
 */
#include "AdjustKeypointsAppEnv.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "AdjustKeypointsMgr.h"
#include "profile_helper.h"
#include "shell_ui.h"

CMediaInfo *CAdjustKeypointsAppEnv::GetCurrentPhoto() {
  return m_pViewEnv && m_pViewEnv->HasPhotoSet() ? m_pViewEnv->GetCurrentPhoto() : nullptr;
}

// True needs both pointers to be non-null. Both are cleared first, so an early exit leaves nulls,
// but a later false can still leave one of them set; callers must go by the return value.
bool CAdjustKeypointsAppEnv::GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) {
  *cleanup = nullptr;
  *effect = nullptr;
  if (!m_pViewEnv || !m_pFramework || !m_pFramework->GetEditMgr()) return false;
  m_pViewEnv->GetCurrentEffectParams(cleanup, effect);
  return *cleanup && *effect;
}

void CAdjustKeypointsAppEnv::SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) {
  if (m_pViewEnv && m_pViewEnv->SubmitEdit(cleanup, effect)) std::fprintf(stderr, "key points: edit submitted\n");
}

std::string CAdjustKeypointsAppEnv::Text(const char *id) { return m_pFramework ? m_pFramework->Text(id) : ""; }

std::string CAdjustKeypointsAppEnv::AppTitle() {
  return m_pFramework ? m_pFramework->GetAppTitle().value_or("") : "";
}

bool CAdjustKeypointsAppEnv::HasProfile() { return m_pFramework && m_pFramework->GetProfile(); }

int32_t CAdjustKeypointsAppEnv::GetUserSetting(const char *section, const char *key, int32_t fallback) {
  return HasProfile() ? m_pFramework->GetProfile()->GetUserProfileInt(section, key, fallback) : fallback;
}

void CAdjustKeypointsAppEnv::SetUserSetting(const char *section, const char *key, int32_t value) {
  if (HasProfile()) m_pFramework->GetProfile()->SetUserProfileInt(section, key, value);
}

KeypointAlertAnswer CAdjustKeypointsAppEnv::RunAlert(const KeypointAlert &alert) {
  KeypointAlertAnswer out;
  // Without a UI the caller gets a default-constructed answer and no alert is shown.
  if (!m_pFramework || !m_pFramework->GetUI()) return out;
  shellui::AlertSpec spec;
  spec.title = alert.title;
  spec.message = alert.message;
  spec.buttons = alert.buttons;
  spec.style = alert.critical ? shellui::AlertStyle::kCritical : shellui::AlertStyle::kWarning;
  spec.suppression_box = alert.suppression_box;
  spec.suppression_text = alert.suppression_text;
  const shellui::AlertAnswer answer = m_pFramework->GetUI()->RunAlert(spec);
  // Rebases the result so that the first button is 0 and the second, one above kAlertFirstButton,
  // is 1.
  out.button = answer.result - shellui::kAlertFirstButton;
  out.suppressed = answer.suppressed;
  return out;
}

void CAdjustKeypointsAppEnv::TrackAction(uint32_t code, uint8_t value) {
  if (m_pFramework) m_pFramework->TrackAction(code, 1, &value);
}

// True means the key points were requested, not that an image was found: *image stays null when
// the sample picture can't be had, so check it separately.
bool CAdjustKeypointsAppEnv::GetModelFace(CZBAutoPtr<CImageData> *image, FeaturePoint points[kKeyPointCount]) {
  CModelFileSetMgr *samples = m_pFramework ? m_pFramework->GetModelSet() : nullptr;
  if (!samples) return false;
  CImageData *model = nullptr;
  *image = nullptr;
  if (samples->GetModelImage(&model) && model) {
    *image = model;
    // Drops the reference the getter handed over, after *image has taken the picture.
    model->Release();
  }
  samples->GetModelKeyPoints(points);
  return true;
}

// The main window's host shows the arrow unless a tool sets another cursor, and the compare
// viewer's open hand is set only while the pointer is over a viewer that can be dragged.
void CAdjustKeypointsAppEnv::SetArrowCursor() {}

void CAdjustKeypointsAppEnv::GetScreenSize(int32_t *width, int32_t *height) {
  *width = 0, *height = 0;
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK can report no primary monitor, as on Wayland, so the first listed one stands in. With no
  // monitor at all the size stays 0 by 0.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  *width = area.width, *height = area.height;
}

void InstallKeyPointMode(CViewMgr *view, CAppFramework *framework, IViewMgrEnv *view_env) {
  if (!view) return;
  auto env = std::make_shared<CAdjustKeypointsAppEnv>(framework, view_env);
  // The lambda's shared_ptr keeps the adapter alive, while each mode receives just the raw
  // pointer. The stored factory must therefore outlive the modes it creates.
  view->SetKeyPointModeFactory([env, framework](CViewMgr *mgr) {
    return CZBAutoPtr<IKeyPointMode>(new CAdjustKeypointsMgr(env.get(), framework ? framework->GetApplication() : nullptr,
                                                             mgr->GetRoot(), mgr, mgr->GetUIFolder()));
  });
}
