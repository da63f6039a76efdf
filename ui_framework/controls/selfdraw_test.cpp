// The self-draw element: the 4 x 4 matrix from a 3 x 3 transform, the events of its rendering
// stages only while in a window, and the cache corner handed out only during "Render".
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quindle/ElementFactory.h"
#include "quindle/QuiMatrix.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/SelfDraw.h"
#include "quindle_harness/Harness.h"
#include "quindle_harness/XServer.h"

using namespace PubQuindle;
using namespace quindle_harness;

namespace {

// Records each event's code, the sender's target offset at that moment and its matrix.
class SdLog : public Object {
 public:
  // The offset is copied by value while the handler runs, because the tests find it back at zero
  // once rendering returns. A sender that is no SelfDraw logs -1,-1, which no zero or corner check
  // would accept. The three lists grow together, so one index means one event.
  void On(Object *sender, EventArgs *args) {
    auto *self = dynamic_cast<SelfDraw *>(sender);
    auto *sd = dynamic_cast<SelfDrawEventArgs *>(args);
    codes.push_back(args->GetEvtCode());
    offsets.push_back(self ? *self->GetTargetOffset() : DPOINT{-1, -1});
    devices.push_back(sd ? sd->GetDevice() : nullptr);
    if (sd) sd->GetMatrix(&matrix);
  }
  // Subscribes by counting from the MovePass code to the Reset code, so it relies on the self-draw
  // codes being consecutive with those two at the ends.
  void Watch(SelfDraw *s) {
    for (uint32_t c = kSelfDrawMovePass; c <= kSelfDrawReset; ++c) s->AddEventHandler(c, this, QuiHandler(&SdLog::On));
  }
  int Count(uint32_t code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  std::vector<uint32_t> codes;
  std::vector<DPOINT> offsets;
  std::vector<void *> devices;
  _D3DMATRIX matrix{};
};

// Row index first: the translation is expected in m[3], not in the last column.
void SdExpectMatrix(const _D3DMATRIX &got, const float (&want)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(got.m[r][c], want[r][c]) << r << "," << c;
}

TEST(SelfDrawMatrix, RowsFromAThreeByThreeAndIdentityWithout) {
  const QuiMatrix m{1.5, 2, 3, 4, 5.25, 6, 7, 8, 9};
  _D3DMATRIX out{};
  SelfDrawEventArgs::MatrixFrom(&m, &out);
  // The first two source rows are copied whole and padded with 0. From the third, 7 and 8 become
  // the translation in the last row, while its 9 is dropped and the corner is a fixed 1.
  SdExpectMatrix(out, {{1.5f, 2, 3, 0}, {4, 5.25f, 6, 0}, {0, 0, 1, 0}, {7, 8, 0, 1}});
  SelfDrawEventArgs::MatrixFrom(nullptr, &out);
  SdExpectMatrix(out, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  SelfDrawEventArgs::MatrixFrom(&m, nullptr);  // nothing to fill

  auto *s = new SelfDraw();  // no render transform
  SelfDrawEventArgs args(kSelfDrawRender, s, nullptr);
  // The previous call left an identity in out, so without this stray 42 a GetMatrix that wrote
  // nothing would still pass.
  out.m[3][0] = 42;
  args.GetMatrix(&out);
  SdExpectMatrix(out, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  args.GetMatrix(nullptr);
  s->Destroy();
}

TEST(SelfDrawEvents, NoneOutsideAWindowAndNamesAnyCase) {
  auto *s = new SelfDraw();
  auto *log = new SdLog();
  log->Watch(s);
  // Each of these calls would be a chance to raise an event; with no window, even a direct render
  // with a null cache must leave the log empty.
  s->AttachSelf();
  s->DetachSelf();
  s->RenderSelf();
  s->CalcVtxWndBounds();
  s->PrepareAndRenderSelf(nullptr);
  EXPECT_TRUE(log->codes.empty());
  EXPECT_EQ(s->ParseEventCode("movepass"), kSelfDrawMovePass);
  EXPECT_EQ(s->ParseEventCode("RENDER"), kSelfDrawRender);
  EXPECT_EQ(s->ParseEventCode("DeviceLost"), kSelfDrawDeviceLost);
  EXPECT_EQ(s->ParseEventCode("reset"), kSelfDrawReset);
  auto *copy = dynamic_cast<SelfDraw *>(s->Copy());
  ASSERT_NE(copy, nullptr);
  copy->Destroy();
  s->Destroy();
  log->Release();
  Element *made = CreateElement("SelfDraw");
  EXPECT_NE(dynamic_cast<SelfDraw *>(made), nullptr);
  if (made) made->Destroy();
}

TEST(SelfDrawEvents, TargetOffsetIsTheCacheCornerOnlyDuringRender) {
  ASSERT_TRUE(SharedXServer().ok());
  auto stage = std::make_unique<Stage>(200, 100);
  ASSERT_TRUE(stage->LoadMarkup(R"(<Panel id="root"><SelfDraw id="Sd" Width="60" Height="40"
      HorizontalAlignment="Head" VerticalAlignment="Head" Margin="20,10,0,0"/></Panel>)"));
  auto *s = dynamic_cast<SelfDraw *>(stage->Find("Sd"));
  ASSERT_NE(s, nullptr);
  auto *log = new SdLog();
  log->Watch(s);
  ASSERT_FALSE(stage->Draw().empty());
  ASSERT_GE(log->Count(kSelfDrawRender), 1);
  EXPECT_GE(log->Count(kSelfDrawMovePass), 1);
  // Without a merge cache every stage, Render included, has to see a zero offset.
  for (size_t i = 0; i < log->codes.size(); ++i) {
    EXPECT_DOUBLE_EQ(log->offsets[i].x, 0);  // straight into the window
    EXPECT_DOUBLE_EQ(log->offsets[i].y, 0);
  }
  EXPECT_EQ(log->devices.back(), stage->app->GetRenderThread().GetContext().context);
  // Rules out the comparison above passing because both pointers are null.
  EXPECT_NE(log->devices.back(), nullptr);

  QuiPreMerge *cache = nullptr;
  ASSERT_TRUE(QuiPreMerge::CreatePreMergeSetOwner(s, &cache));
  // The element's box grown by one point on each side: 20..80 by 10..50 becomes 19..81 by 9..51.
  const DRect rect{19, 9, 81, 51};
  ASSERT_TRUE(cache->AssignCacheRect(&rect, nullptr));
  // Cleared as a pair so that index 0 is the next event in both; devices is left alone and no
  // longer lines up with them.
  log->codes.clear(), log->offsets.clear();
  {
    QuiUseGlobalglContext shared;
    s->PrepareAndRenderSelf(cache);
    // The corner is gone as soon as the call returns.
    EXPECT_DOUBLE_EQ(s->GetTargetOffset()->x, 0);
    EXPECT_DOUBLE_EQ(s->GetTargetOffset()->y, 0);
    cache->SetCacheRectNull();  // an empty cache counts as the window
    s->PrepareAndRenderSelf(cache);
  }
  ASSERT_EQ(log->Count(kSelfDrawRender), 2);
  // Entries 0 and 1 are the two renders only as long as PrepareAndRenderSelf raises no other
  // event.
  EXPECT_DOUBLE_EQ(log->offsets[0].x, 19);
  EXPECT_DOUBLE_EQ(log->offsets[0].y, 9);
  EXPECT_DOUBLE_EQ(log->offsets[1].x, 0);
  EXPECT_DOUBLE_EQ(log->offsets[1].y, 0);
  cache->RemoveOwner(s);

  // The device goes and comes back.
  log->codes.clear();
  s->DetachDevice();
  s->AttachDevice();
  // Compares the whole list, so order matters and any extra event fails.
  EXPECT_EQ(log->codes, (std::vector<uint32_t>{kSelfDrawDeviceLost, kSelfDrawReset}));
  // Out of the window: nothing more.
  log->codes.clear();
  // The extra reference keeps the element usable after its parent lets go of it; Destroy comes at
  // the end.
  s->AddRef();
  stage->Root()->RemoveChild(s);
  s->RenderSelf();
  s->DetachDevice();
  s->AttachDevice();
  EXPECT_TRUE(log->codes.empty());
  s->Destroy();
  log->Release();
}

TEST(SelfDrawEvents, DrawnIntoItsOwnCacheTheRenderSeesTheCacheCorner) {
  ASSERT_TRUE(SharedXServer().ok());
  auto stage = std::make_unique<Stage>(200, 100);
  ASSERT_TRUE(stage->LoadMarkup(R"(<Panel id="root"><SelfDraw id="Sd" Width="60" Height="40" UseMergeCache="true"
      HorizontalAlignment="Head" VerticalAlignment="Head" Margin="20,10,0,0"/></Panel>)"));
  auto *s = dynamic_cast<SelfDraw *>(stage->Find("Sd"));
  ASSERT_NE(s, nullptr);
  auto *log = new SdLog();
  log->Watch(s);
  ASSERT_FALSE(stage->Draw().empty());
  ASSERT_NE(s->GetPreMerge(), nullptr);
  ASSERT_TRUE(s->GetPreMerge()->HasTexture());
  // Exactly one: the drawing into the cache raises Render, and placing the cached picture in the
  // window does not.
  ASSERT_EQ(log->Count(kSelfDrawRender), 1);
  // The cache covers the element's window bounds grown by one point.
  const DRect corner = s->GetPreMerge()->GetCacheRect();
  EXPECT_DOUBLE_EQ(corner.left, s->GetWindowBounds().left - 1);
  EXPECT_DOUBLE_EQ(corner.top, s->GetWindowBounds().top - 1);
  // With a corner at 0 the loop below could not tell a render from the other stages.
  EXPECT_GT(corner.left, 0);
  for (size_t i = 0; i < log->codes.size(); ++i) {
    bool render = log->codes[i] == kSelfDrawRender;
    EXPECT_DOUBLE_EQ(log->offsets[i].x, render ? corner.left : 0);
    EXPECT_DOUBLE_EQ(log->offsets[i].y, render ? corner.top : 0);
  }
  EXPECT_DOUBLE_EQ(s->GetTargetOffset()->x, 0);
  // Composed from the cache: no new drawing.
  stage->window->InvalidAll();
  // The window is marked and queued without touching the element, so its cache stays valid and the
  // count stays at 1.
  stage->app->GetLayout().InsertInvalWinPri(stage->window);
  ASSERT_FALSE(stage->Draw().empty());
  EXPECT_EQ(log->Count(kSelfDrawRender), 1);
  // Invalidating the element itself makes its cache stale, hence the second render.
  s->Invalid();
  ASSERT_FALSE(stage->Draw().empty());
  EXPECT_EQ(log->Count(kSelfDrawRender), 2);
  // The log was not cleared, so this covers both renders: the redraw must reuse the same corner.
  for (size_t i = 0; i < log->codes.size(); ++i)
    if (log->codes[i] == kSelfDrawRender) EXPECT_DOUBLE_EQ(log->offsets[i].x, corner.left);
  log->Release();
}

}  // namespace
