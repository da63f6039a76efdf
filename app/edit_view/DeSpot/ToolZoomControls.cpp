// The tool panels' shared zoom controls.
#include "ToolZoomControls.h"

#include <cmath>
#include <optional>

#include "DeSpotLogic.h"
#include "ViewerElements.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"

using namespace PubQuindle;

// The steps depend on different elements: the buttons and the box are updated even when the scroll
// bar or the field is missing, but those two are set only together. Without `fixed` the box keeps
// its state and `fit` has no effect.
void ToolUpdateZoomControls(CEditCompareViewer *viewer, Element *zoom_in, Element *zoom_out, Element *fit_in,
                            Element *bar_element, Element *edit_element, bool fit, bool fixed) {
  if (!viewer) return;
  if (zoom_in) zoom_in->SetEnable(viewer->CanZoomIn() ? 1 : 0);
  if (zoom_out) zoom_out->SetEnable(viewer->CanZoomOut() ? 1 : 0);
  if (fixed) {
    if (auto *box = dynamic_cast<CheckBox *>(fit_in)) box->SetChecked(fit ? 1 : 0);
  }
  // With `fixed` the scale shown is the one the command aims at, not the one the viewer reports
  // now. At a reference scale of 0.25, `fit` shows 0.25 and its absence shows 1.0, whatever
  // GetScale says.
  const double scale = !fixed ? viewer->GetScale() : fit ? viewer->GetReferenceScale() : 1.0;
  auto *bar = dynamic_cast<ScrollBar *>(bar_element);
  auto *edit = dynamic_cast<Edit *>(edit_element);
  if (!bar || !edit) return;
  bar->SetValue(scale);
  edit->SetText(ZoomPercentText(scale).c_str());
}

void ToolUpdateZoomRange(CEditCompareViewer *viewer, Element *bar_element) {
  if (!viewer) return;
  if (auto *bar = dynamic_cast<ScrollBar *>(bar_element)) {
    bar->SetMinimum(viewer->GetReferenceScale());
    bar->SetMaximum(viewer->GetMaxScale());
  }
  // The reference scale can rise past the current one: at a scale of 0.25, a reference of 0.3
  // makes the viewer fit in, so the scale does not stay under the bar's minimum. This is done
  // without a scroll bar too.
  if (viewer->GetReferenceScale() > viewer->GetScale()) viewer->SetFitIn();
}

// The field's text changes at each scroll event, but the viewer is scaled only for event types 4
// and 5 and with a sender. Arguments of another class are ignored.
void ToolZoomScrolled(CEditCompareViewer *viewer, Element *edit_element, Object *sender, EventArgs *args,
                      std::string (*percent_text)(double), const ToolZoomUpdate &update) {
  auto *scroll = dynamic_cast<ScrollEventArgs *>(args);
  if (!scroll || !viewer) return;
  if (auto *edit = dynamic_cast<Edit *>(edit_element)) edit->SetText(percent_text(scroll->GetNewValue()).c_str());
  const int32_t type = scroll->GetScrollEventType();
  if ((type == 4 || type == 5) && sender) {
    viewer->SetScale(scroll->GetNewValue());
    // With `fixed` false the controls read the scale back from the viewer, so the first argument
    // does not matter.
    update(true, false);
  }
}

// The box's state when the handler runs picks the command. `fixed` is true in both updates, so the
// controls show the target scale at once.
void ToolZoomFitInClicked(CEditCompareViewer *viewer, Element *box_element, const ToolZoomUpdate &update) {
  auto *box = dynamic_cast<CheckBox *>(box_element);
  if (!viewer || !box) return;
  if (box->IsChecked()) {
    viewer->ZoomToFitIn(true);
    update(true, true);
  } else {
    viewer->ZoomToActualSize(true);
    update(false, true);
  }
}

// The typed text ends in one of two ways. A valid percentage becomes the result; anything else
// raises the alert and falls back to the current percentage, so the scale stays as it was. The
// field is rewritten in both cases, which turns a valid "50" into "50%".
void ToolZoomEditDone(IToolWindowEnv *env, Application *app, CEditCompareViewer *viewer, Element *edit_element,
                      Element *bar_element, bool &alert_open, const ToolZoomUpdate &update) {
  auto *edit = dynamic_cast<Edit *>(edit_element);
  auto *bar = dynamic_cast<ScrollBar *>(bar_element);
  // The alert is modal and can itself move the focus, so a call made while it is up is turned away
  // and cannot raise a second one.
  if (!viewer || !edit || alert_open) return;
  // While the field still has the focus the typing is not over, and the text is left alone.
  if (app && app->GetFocus() == edit) return;
  char buffer[21] = {0};
  edit->GetText(buffer, sizeof buffer);
  // Scales are cut down to whole percentages, so 0.375 counts as 37. The bar's value is preferred,
  // and the viewer's scale serves when there is no bar.
  const int32_t current = static_cast<int32_t>((bar ? bar->GetValue() : viewer->GetScale()) * 100);
  const int32_t lowest = static_cast<int32_t>(viewer->GetReferenceScale() * 100);
  const int32_t highest = static_cast<int32_t>(viewer->GetMaxScale() * 100);
  const std::optional<int32_t> parsed = ParseZoomPercent(buffer, lowest, highest);
  const int32_t result = parsed.value_or(current);
  if (!parsed) {
    alert_open = true;
    env->ShowAlert(FormatTwoInts(env->Text("IDS_INVALIDNUM"), lowest, highest));
  }
  const std::string shown = std::to_string(result) + "%";
  edit->SetText(shown.c_str());
  // The comparison is in whole percentages. At a scale of 0.375, typing 37 changes nothing and the
  // exact scale is kept, while typing 50 sets 0.5 on both the bar and the viewer.
  if (result != current) {
    if (bar) bar->SetValue(result / 100.0);
    viewer->SetScale(result / 100.0);
    update(true, false);
  }
  alert_open = false;
}

bool ToolCanZoomIn(CEditCompareViewer *viewer) { return viewer && viewer->CanZoomIn(); }
bool ToolCanZoomOut(CEditCompareViewer *viewer) { return viewer && viewer->CanZoomOut(); }
bool ToolCanZoomToFitIn(CEditCompareViewer *viewer) { return viewer && !viewer->IsFitIn(); }
// The tolerance lets a scale that misses 1.0 by a rounding error count as actual size, which makes
// the command unavailable.
bool ToolCanActualSize(CEditCompareViewer *viewer) { return viewer && std::fabs(viewer->GetScale() - 1.0) > 1e-6; }

void ToolZoomStep(CEditCompareViewer *viewer, bool in, const ToolZoomUpdate &update) {
  if (!viewer) return;
  viewer->ZoomStep(in, false);
  // A step has no target known here, so `fixed` is false and the controls show the scale the
  // viewer reports after it.
  update(true, false);
}

void ToolZoomToFit(CEditCompareViewer *viewer, const ToolZoomUpdate &update) {
  if (!viewer) return;
  viewer->ZoomToFitIn(true);
  update(true, true);
}

void ToolZoomToActualSize(CEditCompareViewer *viewer, const ToolZoomUpdate &update) {
  if (!viewer) return;
  viewer->ZoomToActualSize(true);
  update(false, true);
}

// ---- the panels' base ----

void CToolZoomPanel::UpdateZoomControls(bool fit, bool fixed) {
  ToolUpdateZoomControls(Viewer(), ElementAt(kBtnZoomIn), ElementAt(kBtnZoomOut), ElementAt(kChckNavFitin),
                         ElementAt(kScrZoom), ElementAt(kEdtZoom), fit, fixed);
}

void CToolZoomPanel::UpdateZoomRange() { ToolUpdateZoomRange(Viewer(), ElementAt(kScrZoom)); }

// The button takes the same path as the menu command, so the two cannot drift apart.
void CToolZoomPanel::OnZoomInClicked(Object *, EventArgs *) { SetZoomInStyle(); }

void CToolZoomPanel::OnZoomOutClicked(Object *, EventArgs *) { SetZoomOutStyle(); }

void CToolZoomPanel::OnZoomScroll(Object *sender, EventArgs *args) {
  ToolZoomScrolled(Viewer(), ElementAt(kEdtZoom), sender, args, m_PercentText, ZoomUpdate());
}

void CToolZoomPanel::OnFitInClicked(Object *, EventArgs *) {
  ToolZoomFitInClicked(Viewer(), ElementAt(kChckNavFitin), ZoomUpdate());
}

void CToolZoomPanel::OnZoomEditDone(Object *, EventArgs *) {
  // `m_pAlertOpen` is dereferenced unchecked, so the panel must pass a valid flag that lives as
  // long as it does.
  ToolZoomEditDone(m_pEnv, m_pApp, Viewer(), ElementAt(kEdtZoom), ElementAt(kScrZoom), *m_pAlertOpen, ZoomUpdate());
}

// The table names only element indices, codes and handlers, so it needs no instance; the target is
// given when the hooks are attached. The field is hooked on losing the focus, so a percentage is
// not applied while it is being typed.
std::vector<ToolHook> CToolZoomPanel::ZoomHooks() {
  constexpr uint32_t kClicked = 0x30000, kKillFocus = 0x2000f, kScroll = 0x170001;
  return {{kBtnZoomIn, kClicked, QuiHandler(&CToolZoomPanel::OnZoomInClicked)},
          {kBtnZoomOut, kClicked, QuiHandler(&CToolZoomPanel::OnZoomOutClicked)},
          {kEdtZoom, kKillFocus, QuiHandler(&CToolZoomPanel::OnZoomEditDone)},
          {kScrZoom, kScroll, QuiHandler(&CToolZoomPanel::OnZoomScroll)},
          {kChckNavFitin, kClicked, QuiHandler(&CToolZoomPanel::OnFitInClicked)}};
}

// The function holds a bare `this` and must not be kept beyond the panel's life. The handlers here
// use it only within the call.
ToolZoomUpdate CToolZoomPanel::ZoomUpdate() {
  return [this](bool fit, bool fixed) { UpdateZoomControls(fit, fixed); };
}

bool CToolZoomPanel::GetZoomInStyle() { return ToolCanZoomIn(Viewer()); }
bool CToolZoomPanel::GetZoomOutStyle() { return ToolCanZoomOut(Viewer()); }
bool CToolZoomPanel::GetZoomToFitInStyle() { return ToolCanZoomToFitIn(Viewer()); }
bool CToolZoomPanel::GetActualSizeStyle() { return ToolCanActualSize(Viewer()); }
void CToolZoomPanel::SetZoomInStyle() { ToolZoomStep(Viewer(), true, ZoomUpdate()); }
void CToolZoomPanel::SetZoomOutStyle() { ToolZoomStep(Viewer(), false, ZoomUpdate()); }
void CToolZoomPanel::SetZoomToFitStyle() { ToolZoomToFit(Viewer(), ZoomUpdate()); }
void CToolZoomPanel::SetActualSizeStyle() { ToolZoomToActualSize(Viewer(), ZoomUpdate()); }

CZBAutoPtr<CPVNavigator> CToolZoomPanel::StartNavigator(CEditCompareViewer *viewer, const std::string &ui_folder) {
  if (!ElementAt(kDplNavigator)) return {};
  // A local copy lets both lambdas capture `env` alone, so they depend on its lifetime and not on
  // the panel's.
  IToolWindowEnv *env = m_pEnv;
  CZBAutoPtr<CPVNavigator> navigator = new CPVNavigator(m_pApp, ElementAt(kDplNavigator), viewer, ui_folder, [env] {
    // The photo is looked up each time the navigator asks, so the thumbnail is of the photo
    // current then. Without a photo or a path the result is empty.
    CMediaInfo *photo = env->GetCurrentPhoto();
    const std::optional<std::string> path = photo ? photo->GetPath() : std::nullopt;
    return path ? env->MakeThumbnail(*path, 256) : CZBAutoPtr<CImageData>();
  });
  navigator->SetCursorSink([env](ViewerCursor c) { env->SetCursor(c); });
  navigator->Start(false);
  return navigator;
}

// `viewer` must not be null and should already have its reference and largest scales, as they are
// read here once. UpdateZoomRange reads them again later.
void CToolZoomPanel::SetUpZoomBar(CEditCompareViewer *viewer) {
  if (auto *bar = dynamic_cast<ScrollBar *>(ElementAt(kScrZoom))) {
    bar->SetMinimum(viewer->GetReferenceScale());
    bar->SetMaximum(viewer->GetMaxScale());
  }
  SetChecked(kChckNavFitin, true);
}

void CToolZoomPanel::SetTextOf(int index, const std::string &text) {
  // An empty text leaves what the element already shows.
  if (text.empty()) return;
  Element *e = ElementAt(index);
  // The element may be a text block or an edit field; an absent one or one of another class is
  // passed over.
  if (auto *t = dynamic_cast<TextBlock *>(e)) t->SetText(text.c_str());
  else if (auto *edit = dynamic_cast<Edit *>(e)) edit->SetText(text.c_str());
}

void CToolZoomPanel::SetChecked(int index, bool on) {
  if (auto *box = dynamic_cast<CheckBox *>(ElementAt(index))) box->SetChecked(on ? 1 : 0);
}

void CToolZoomPanel::SetEnabled(int index, bool on) {
  if (Element *e = ElementAt(index)) e->SetEnable(on ? 1 : 0);
}
