// The zoom controls both tool panels share: the zoom scroll bar, the fit-in box, the zoom field
// with its alert, and the menu's zoom queries and commands, over the panel's viewer. `update` is
// the panel's UpdateZoomControls(fit, fixed). Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_ZOOM_CONTROLS_H
#define LUMETTA_EDIT_VIEW_TOOL_ZOOM_CONTROLS_H

#include <functional>
#include <string>

#include "EditCompareViewer.h"
#include "ToolWindowEnv.h"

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

#endif
