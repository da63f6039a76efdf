// What the two tool dialogs share of the window's scrolling and zoom gestures over their viewer:
// a plain wheel turn moves the photo at once; a scroll with phases gathers its deltas and moves
// the photo by them every 10 ms until it ends; the magnify gesture steps the zoom, and its smart
// form toggles between fit-in and 100 %; the zoom field keeps only what a percentage may hold.
// Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_VIEW_SCROLL_H
#define LUMETTA_EDIT_VIEW_TOOL_VIEW_SCROLL_H

#include <functional>
#include <memory>

#include "EditCompareViewer.h"
#include "ToolWindowEnv.h"

inline constexpr double kToolScrollInterval = 0.01;

class CToolViewScroll {
 public:
  // `viewer` answers the dialog's current viewer (null without one).
  explicit CToolViewScroll(std::function<CEditCompareViewer *()> viewer);
  ~CToolViewScroll();
  CToolViewScroll(const CToolViewScroll &) = delete;
  CToolViewScroll &operator=(const CToolViewScroll &) = delete;

  void OnScroll(const ToolSysEvent &event);
  // Moves the photo by what was gathered since the last firing.
  void OnTimer();
  bool IsTimerArmed() const { return m_pTimer && m_pTimer->IsScheduled(); }
  // The timer stopped and released.
  void Stop();

 private:
  void StartTimer();

  std::function<CEditCompareViewer *()> m_Viewer;
  double m_dX = 0, m_dY = 0;
  CZBAutoPtr<CViewerTimerCallBack> m_pCallBack;
  std::unique_ptr<MyTimer> m_pTimer;
};

// The magnify gesture on `viewer`: false when it changed nothing (no viewer, or a plain gesture
// of no magnification), so that the zoom controls need no update.
bool ToolMagnify(CEditCompareViewer *viewer, double magnification, bool smart);

// The zoom field's text filtered as it is typed.
void ToolFilterZoomField(PubQuindle::Element *edit);

#endif  // LUMETTA_EDIT_VIEW_TOOL_VIEW_SCROLL_H
