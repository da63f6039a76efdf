// The tool windows' shared viewer set-up.
#include "ToolViewer.h"

// `viewer` is assigned before Init, so the caller still holds it, and has to release it, when this
// returns false. The scale limit and the zoom sink are set only after Init succeeds. The cursor
// sink keeps the bare `env` pointer, so `env` must outlive it.
bool ToolStartViewer(CZBAutoPtr<CEditCompareViewer> &viewer, IToolWindowEnv *env, PubQuindle::Application *app,
                     PubQuindle::Element *host, const std::string &ui_folder, double max_scale,
                     std::function<void()> zoom_moved) {
  viewer = new CEditCompareViewer(app, host, ui_folder);
  viewer->SetCursorSink([env](ViewerCursor c) { env->SetCursor(c); });
  if (!viewer->Init()) return false;
  viewer->SetMaxScale(max_scale);
  viewer->SetDisplayMode(0);
  viewer->SetZoomSink(std::move(zoom_moved));
  return true;
}

void ToolHideViewer(CEditCompareViewer *viewer) {
  if (!viewer) return;
  viewer->ClearImages(true, false);
  viewer->StopZoomAnimation();
}

void ToolReleaseViewer(CEditCompareViewer *viewer) {
  if (!viewer) return;
  // The sink goes first, so that nothing the next two calls set off can reach the owner through
  // it.
  viewer->SetZoomSink(nullptr);
  viewer->ClearImages(true, false);
  viewer->ReleaseViewers();
}

bool ToolPointOnPhoto(CEditCompareViewer *viewer, PubQuindle::DPOINT p) {
  if (!viewer) return false;
  OvaRect rect{0, 0, 0, 0};
  viewer->GetImageRect(2, &rect);
  const int32_t x = static_cast<int32_t>(p.x), y = static_cast<int32_t>(p.y);
  // The right and bottom edges are outside: with left 10 and right 20, x = 19.9 becomes 19 and is
  // inside, while 20.0 is not. A rectangle left at zero holds no point.
  return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

void ToolPanKeyDown(CEditCompareViewer *viewer, IToolWindowEnv *env, PubQuindle::Element *cursor,
                    const std::function<void()> &hide_cursor) {
  if (cursor && cursor->GetVisible()) {
    hide_cursor();
    env->SetCursor(ViewerCursor::kOpenHand);
  }
  // Panning is switched on even when the round cursor was not showing.
  if (viewer) viewer->SetCanPan(true);
}

bool ToolPanKeyUp(CEditCompareViewer *viewer, PubQuindle::Element *cursor) {
  if (viewer) viewer->SetCanPan(false);
  return !(cursor && cursor->GetVisible());
}
