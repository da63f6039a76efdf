// What the photo areas of the two tool windows share: their viewer on "Opl_View", started with
// the window's cursor and with the owner told of its zoom animations, hidden, and torn down, the
// owner's six viewer listeners, and the space key's temporary panning. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_VIEWER_H
#define LUMETTA_EDIT_VIEW_TOOL_VIEWER_H

#include <functional>
#include <string>

#include "EditCompareViewer.h"
#include "ToolWindowEnv.h"

// A new viewer on `host` in `viewer`; once its layout is loaded it has `max_scale` and shows the
// right-hand side only, and `zoom_moved` runs at each tick and at the end of its zoom animations.
// False when the layout did not load: the viewer is kept, unstarted.
bool ToolStartViewer(CZBAutoPtr<CEditCompareViewer> &viewer, IToolWindowEnv *env, PubQuindle::Application *app,
                     PubQuindle::Element *host, const std::string &ui_folder, double max_scale,
                     std::function<void()> zoom_moved);

// The images cleared and the zoom animation stopped; nothing without a viewer.
void ToolHideViewer(CEditCompareViewer *viewer);

// The images cleared, the owner's sinks dropped and the layout unloaded.
void ToolReleaseViewer(CEditCompareViewer *viewer);

// The space key went down under a painting tool: the round cursor `cursor`, where it shows, gives
// way to the open hand (`hide_cursor` hides it), and the viewer pans.
void ToolPanKeyDown(CEditCompareViewer *viewer, IToolWindowEnv *env, PubQuindle::Element *cursor,
                    const std::function<void()> &hide_cursor);
// The space key came up under a painting tool: the viewer stops panning. True when the round
// cursor is hidden, for the owner to show it again over the photo.
bool ToolPanKeyUp(CEditCompareViewer *viewer, PubQuindle::Element *cursor);

// Whether the window point `p` lies on the photo as the viewer shows it; false without a viewer.
bool ToolPointOnPhoto(CEditCompareViewer *viewer, PubQuindle::DPOINT p);

inline constexpr uint32_t kToolViewerPropertyChanged = 0x20011, kToolViewerIntegrate = 0x20024,
                          kToolViewerTouchDown = 0x20000, kToolViewerTouchUp = 0x20001,
                          kToolViewerTouchMove = 0x20002;

// The owner's handlers of the viewer's property changes, presses, moves, releases, layouts and
// moves without a press, added or removed.
template <class Owner>
void ToolViewerListeners(CEditCompareViewer *viewer, Owner *owner, bool add) {
  if (!viewer) return;
  const ViewerListener records[] = {
      {owner, ViewerListenerHandler(&Owner::OnViewerPropertyChanged), kToolViewerPropertyChanged},
      {owner, ViewerListenerHandler(&Owner::OnTouchDown), kToolViewerTouchDown},
      {owner, ViewerListenerHandler(&Owner::OnTouchMove), kToolViewerTouchMove},
      {owner, ViewerListenerHandler(&Owner::OnTouchUp), kToolViewerTouchUp},
      {owner, ViewerListenerHandler(&Owner::OnViewerIntegrate), kToolViewerIntegrate},
      {owner, ViewerListenerHandler(&Owner::OnHoverMove), kEventMouseMoveNoPress}};
  for (const ViewerListener &r : records) {
    if (add) viewer->AddListener(r);
    else viewer->RemoveListener(r);
  }
}

#endif  // LUMETTA_EDIT_VIEW_TOOL_VIEWER_H
