// The zoom controls both tool panels share: the zoom scroll bar, the fit-in box, the zoom field
// with its alert, and the menu's zoom queries and commands, over the panel's viewer. `update` is
// the panel's UpdateZoomControls(fit, fixed). Both panels build on CToolZoomPanel. Main thread
// only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_ZOOM_CONTROLS_H
#define LUMETTA_EDIT_VIEW_TOOL_ZOOM_CONTROLS_H

#include <functional>
#include <string>
#include <vector>

#include "EditCompareViewer.h"
#include "PVNavigator.h"
#include "ToolWindowEnv.h"
#include "ToolWindowEvents.h"

using ToolZoomUpdate = std::function<void(bool fit, bool fixed)>;

// The buttons follow what the viewer can do; with `fixed` the fit-in box shows `fit`, and the
// scroll bar and field show the fit-in scale (`fit`) or 100%; else they show the viewer's scale.
void ToolUpdateZoomControls(CEditCompareViewer *viewer, PubQuindle::Element *zoom_in, PubQuindle::Element *zoom_out,
                            PubQuindle::Element *fit_in, PubQuindle::Element *bar, PubQuindle::Element *edit,
                            bool fit, bool fixed);
// The scroll bar spans the fit-in scale to the largest; a viewer below the fit-in scale fits in.
void ToolUpdateZoomRange(CEditCompareViewer *viewer, PubQuindle::Element *bar);

// The scroll bar moved: the field shows `percent_text` of the new scale; the viewer follows when
// the move ends.
void ToolZoomScrolled(CEditCompareViewer *viewer, PubQuindle::Element *edit, PubQuindle::Object *sender,
                      PubQuindle::EventArgs *args, std::string (*percent_text)(double),
                      const ToolZoomUpdate &update);
void ToolZoomFitInClicked(CEditCompareViewer *viewer, PubQuindle::Element *box, const ToolZoomUpdate &update);
// The zoom field lost the focus: a whole percentage within the viewer's range sets the scale,
// anything else raises the alert and shows the current scale again. `alert_open` is set while
// the alert is up.
void ToolZoomEditDone(IToolWindowEnv *env, PubQuindle::Application *app, CEditCompareViewer *viewer,
                      PubQuindle::Element *edit, PubQuindle::Element *bar, bool &alert_open,
                      const ToolZoomUpdate &update);

bool ToolCanZoomIn(CEditCompareViewer *viewer);
bool ToolCanZoomOut(CEditCompareViewer *viewer);
bool ToolCanZoomToFitIn(CEditCompareViewer *viewer);
bool ToolCanActualSize(CEditCompareViewer *viewer);
void ToolZoomStep(CEditCompareViewer *viewer, bool in, const ToolZoomUpdate &update);
void ToolZoomToFit(CEditCompareViewer *viewer, const ToolZoomUpdate &update);
void ToolZoomToActualSize(CEditCompareViewer *viewer, const ToolZoomUpdate &update);

// The base of both tool panels: the zoom controls that start every panel's element list, with
// their handlers and the menu's zoom queries and commands over the panel's viewer, the
// navigator's set-up, and the panel's text, check and enable setters by element index.
class CToolZoomPanel : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  // The first elements of every tool panel, in this order.
  enum ZoomElement { kDplNavigator, kEdtZoom, kBtnZoomOut, kBtnZoomIn, kScrZoom, kChckNavFitin, kZoomElementCount };

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  void UpdateZoomControls(bool fit, bool fixed);
  void UpdateZoomRange();

  // The menu's zoom queries and commands.
  bool GetZoomInStyle();
  bool GetZoomOutStyle();
  bool GetZoomToFitInStyle();
  bool GetActualSizeStyle();
  void SetZoomInStyle();
  void SetZoomOutStyle();
  void SetZoomToFitStyle();
  void SetActualSizeStyle();

  void OnZoomInClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomOutClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomEditDone(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnZoomScroll(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnFitInClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 protected:
  // `percent_text` is the field's text while the scroll bar moves; `*alert_open` is the panel's
  // flag of the invalid-percentage alert.
  CToolZoomPanel(IToolWindowEnv *env, PubQuindle::Application *app, std::string (*percent_text)(double),
                 bool *alert_open)
      : m_pEnv(env), m_pApp(app), m_PercentText(percent_text), m_pAlertOpen(alert_open) {}

  virtual CEditCompareViewer *Viewer() = 0;
  // The panel's element at `index`; null where the markup has none.
  virtual PubQuindle::Element *ElementAt(int index) const = 0;

  // A started navigator in the navigator element over `viewer`, with the current photo's
  // thumbnail; null without that element.
  CZBAutoPtr<CPVNavigator> StartNavigator(CEditCompareViewer *viewer, const std::string &ui_folder);
  // The scroll bar spans the viewer's reference scale to its largest; the fit-in box is checked.
  void SetUpZoomBar(CEditCompareViewer *viewer);
  ToolZoomUpdate ZoomUpdate();
  // The zoom controls' handlers, first in every panel's table of handlers.
  static std::vector<ToolHook> ZoomHooks();
  void SetTextOf(int index, const std::string &text);
  void SetChecked(int index, bool on);
  void SetEnabled(int index, bool on);

  IToolWindowEnv *m_pEnv;
  PubQuindle::Application *m_pApp;

 private:
  std::string (*m_PercentText)(double);
  bool *m_pAlertOpen;
};

#endif
