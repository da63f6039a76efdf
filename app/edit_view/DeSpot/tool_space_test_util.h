// The space key over the photo area, for the tests of both tool windows: under a painting tool
// the round cursor gives way to the open hand and the photo pans while space is held; at its
// release panning ends, and over the photo the open hand and the round cursor come back. Under
// the pan tool space changes nothing.
#ifndef LUMETTA_EDIT_VIEW_TOOL_SPACE_TEST_UTIL_H
#define LUMETTA_EDIT_VIEW_TOOL_SPACE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

#include "ToolWindowEnv.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Stage.h"

namespace tool_space_test {

// `reopen` opens the window afresh (either tool dialog, the last one closed) with the photo's box
// at (134, 110)-(534, 410); `cursors` and `space` are the fake environment's window cursors and
// space flag; `off_photo_release` is what the window's cursor becomes at a release off the photo.
template <class Dlg>
void CheckSpaceKey(quindle_harness::Stage *stage, const std::function<Dlg *()> &reopen,
                   std::vector<ViewerCursor> *cursors, const bool *space,
                   const std::vector<ViewerCursor> &off_photo_release) {
  using View = std::remove_pointer_t<decltype(std::declval<Dlg>().GetViewMgr())>;
  using C = ViewerCursor;
  struct After {
    std::vector<C> cursors;
    bool pans, shown;  // the viewer's pan flag, the round cursor ("Can_Cursor")
  };
  const struct {
    const char *name;
    PubQuindle::DPOINT hover;  // where the pointer rests before space goes down
    bool pan_tool;             // H first
    bool shown_before;
    After press, release;
  } cases[] = {
      {"on the photo", {234, 160}, false, true, {{C::kOpenHand}, true, false}, {{C::kOpenHand}, false, true}},
      {"off the photo", {60, 260}, false, false, {{}, true, false}, {off_photo_release, false, false}},
      {"pan tool", {234, 160}, true, false, {{}, true, false}, {{}, true, false}},
  };
  auto key = [](ToolSysEvent::Type type, uint32_t code) {
    ToolSysEvent e;
    e.type = type, e.key_code = code;
    return e;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Dlg *dlg = reopen();
    ASSERT_TRUE(dlg && dlg->GetViewMgr() && dlg->GetViewMgr()->GetViewer());
    PubQuindle::Element *cursor = dlg->GetViewMgr()->GetElement(View::kCanCursor);
    PubQuindle::PhotoViewer *right = dlg->GetViewMgr()->GetViewer()->GetRightViewer();
    ASSERT_TRUE(cursor && right);
    // The pan flag read back unchanged (CanPan also asks for a photo larger than the view).
    auto pans = [right] {
      const signed char was = right->SetCanPanFlag(0);
      right->SetCanPanFlag(was);
      return was != 0;
    };
    if (c.pan_tool) dlg->OnSysEvent(key(ToolSysEvent::kKeyUp, kToolKeyH));
    quindle_harness::Input input(stage->window);
    input.Move(c.hover);
    stage->Settle();
    EXPECT_EQ(cursor->GetVisible() != 0, c.shown_before);
    for (const bool down : {true, false}) {
      SCOPED_TRACE(down ? "press" : "release");
      const After &want = down ? c.press : c.release;
      cursors->clear();
      dlg->OnSysEvent(key(down ? ToolSysEvent::kKeyDown : ToolSysEvent::kKeyUp, kToolKeySpace));
      EXPECT_EQ(*space, down);
      EXPECT_EQ(*cursors, want.cursors);
      EXPECT_EQ(pans(), want.pans);
      EXPECT_EQ(cursor->GetVisible() != 0, want.shown);
    }
  }
}

}  // namespace tool_space_test

#endif  // LUMETTA_EDIT_VIEW_TOOL_SPACE_TEST_UTIL_H
