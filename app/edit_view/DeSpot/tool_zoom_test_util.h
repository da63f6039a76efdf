// The tool panels' zoom controls after animated zooms, for the tests of both tool windows: the
// photo is twice the photo area (it fits at 50 %) and starts at a table of scales and offsets;
// the fit-in box, or the menu's fit and actual size, zooms; as soon as the animation has settled,
// before any later layout, the field shows the scale it settled on and the zoom-out button is off
// at the fitting scale and on at 100 %.
#ifndef LUMETTA_EDIT_VIEW_TOOL_ZOOM_TEST_UTIL_H
#define LUMETTA_EDIT_VIEW_TOOL_ZOOM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EditCompareViewer.h"
#include "edit_view_test_util.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"
#include "quindle_harness/Stage.h"

namespace tool_zoom_test {

// `Panel` is either tool panel; `after` checks more once each zoom has settled.
template <class Panel>
void CheckZoomSettles(Panel *panel, CEditCompareViewer *viewer, quindle_harness::Stage *stage,
                      const std::function<void()> &after = nullptr) {
  auto *edit = dynamic_cast<PubQuindle::Edit *>(panel->GetElement(Panel::kEdtZoom));
  auto *box = dynamic_cast<PubQuindle::CheckBox *>(panel->GetElement(Panel::kChckNavFitin));
  ASSERT_TRUE(edit && box && viewer);
  auto text = [&] {
    char b[64] = {0};
    edit->GetText(b, sizeof b);
    return std::string(b);
  };
  enum Action { kBoxOn, kBoxOff, kMenuFit, kMenuActual };
  const struct {
    Action action;
    double from, offset;
    bool fit;  // else 100 %
  } cases[] = {{kBoxOn, 2.0, 0, true},        {kBoxOn, 0.8, 0.37, true},     {kBoxOff, 2.0, 0, false},
               {kBoxOff, 0.6, 0, false},      {kBoxOff, 0.6, 0.37, false},   {kBoxOff, 0.8, 0.41, false},
               {kMenuFit, 2.0, 0.37, true},   {kMenuActual, 2.0, 0, false},  {kMenuActual, 0.7, 0.37, false},
               {kMenuActual, 0.9, 0.41, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " from " + std::to_string(c.from));
    viewer->SetScale(c.from);
    // Off the pixel grid, as a pinch or a drag leaves it.
    const PubQuindle::DPOINT offset{c.offset, c.offset};
    viewer->SetOffset(&offset);
    stage->Settle();
    panel->UpdateZoomControls(true, false);
    box->SetChecked(c.action == kBoxOn ? 1 : 0);
    switch (c.action) {
      case kBoxOn:
      case kBoxOff: panel->OnFitInClicked(box, nullptr); break;
      case kMenuFit: panel->SetZoomToFitStyle(); break;
      case kMenuActual: panel->SetActualSizeStyle(); break;
    }
    ASSERT_TRUE(edit_view_test::PumpUntil([&] { return !viewer->IsAnimating() && !viewer->IsZoomBusy(); }, 3.0));
    const double want = c.fit ? viewer->GetReferenceScale() : 1.0;
    EXPECT_NEAR(want, c.fit ? 0.5 : 1.0, 0.01);
    EXPECT_NEAR(viewer->GetScale(), want, 1e-9);
    EXPECT_EQ(viewer->IsFitIn(), c.fit);
    EXPECT_EQ(text(), std::to_string(static_cast<int>(want * 100)) + "%");
    EXPECT_EQ(panel->GetElement(Panel::kBtnZoomOut)->GetEnable() != 0, !c.fit);
    EXPECT_TRUE(panel->GetElement(Panel::kBtnZoomIn)->GetEnable());
    if (after) after();
  }
}

}  // namespace tool_zoom_test

#endif  // LUMETTA_EDIT_VIEW_TOOL_ZOOM_TEST_UTIL_H
