// The one-sided compare viewer of the tool windows: its own copy of "LE_PVCtrl.xml" in the host
// element, the right-hand viewer only, every mouse event of its viewers (moves without a press
// included) passed to the owner's listeners, the zoom-step animation to 100 % and to fit, and the
// owner told when a zoom animation moved or stopped.
// Main thread only.
#ifndef LUMETTA_EDIT_VIEW_EDIT_COMPARE_VIEWER_H
#define LUMETTA_EDIT_VIEW_EDIT_COMPARE_VIEWER_H

#include <functional>
#include <string>

#include "ComparePhotoViewer.h"
#include "LayoutInHost.h"
#include "NormalCompareViewer.h"

inline constexpr uint32_t kEventMouseMoveNoPress = 0x2002D;

class CEditCompareViewer : public CComparePhotoViewer {
 public:
  // `host` (retained) receives the layout; `ui_folder` holds "LE_PVCtrl.xml".
  CEditCompareViewer(PubQuindle::Application *app, PubQuindle::Element *host, std::string ui_folder);
  ~CEditCompareViewer() override;

  bool Init() override;
  void ReleaseViewers() override;
  void SetDisplayMode(int32_t mode) override;
  void Uninit() override;
  void AttachViewerEvents(bool attach) override;
  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;

  void ZoomToActualSize(bool animate);
  void ZoomToFitIn(bool animate);
  // The maximum scale (the owners set 4.0 after loading).
  void SetMaxScale(double scale) { m_dMaxScale = scale; }
  double GetMaxScale() const { return m_dMaxScale; }

  bool IsInserted() const { return m_Layout.IsInserted(); }
  PubQuindle::Element *GetLayoutRoot() const { return m_Layout.Root(); }
  void SetCursorSink(std::function<void(ViewerCursor)> sink) { m_CursorSink = std::move(sink); }
  // Called at each zoom animation tick and when an animation stops, after the scale or the fit-in
  // mode it settled on is set: a layout may follow much later, or change nothing.
  void SetZoomSink(std::function<void()> sink) { m_ZoomSink = std::move(sink); }
  void UpdateControls() override {
    if (m_ZoomSink) m_ZoomSink();
  }

  void OnViewerMouseMove(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  CLayoutInHost m_Layout;
  std::string m_UIFolder;
  std::function<void(ViewerCursor)> m_CursorSink;
  std::function<void()> m_ZoomSink;
};

#endif  // LUMETTA_EDIT_VIEW_EDIT_COMPARE_VIEWER_H
