// The image board: the fit into the thumbnail box, drops through a real drag session at growing
// offsets with "EndDrop" at the last, the filter table, an insert under pan and zoom landing
// under the pointer, the touched item coming to the top with its drag session, a press on the
// empty board starting nothing, the refused zoom and the thumbnail texture with its border.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quindle/ClipBoard.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiTransform.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

// A 32-bit bitmap of w x h: a 40-byte header, then the rows.
class TestThumb final : public ImageThumb {
 public:
  TestThumb(int32_t w, int32_t h) : size_{w, h}, data_(sizeof(tagBITMAPINFOHEADER) + static_cast<size_t>(w) * h * 4, 0x80) {
    tagBITMAPINFOHEADER header{};
    header.biSize = 40, header.biWidth = w, header.biHeight = h, header.biPlanes = 1, header.biBitCount = 32;
    std::memcpy(data_.data(), &header, sizeof header);
  }
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t GetDataType() override { return type; }
  const void *GetData() override { return data_.data(); }
  long GetDataSize() override { return static_cast<long>(data_.size()); }
  SIZE GetThumbSize() override { return size_; }
  uint32_t type = 1;
  uint32_t refs = 1;

 private:
  SIZE size_;
  std::vector<uint8_t> data_;
};

class TestItem final : public DDDItem {
 public:
  TestItem(uint32_t type, int32_t w, int32_t h, double angle = 0) : thumb(w, h), type_(type), angle_(angle) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t GetDDDataType() override { return type_; }
  ImageThumb *RetainThumb(uint32_t) override {
    thumb.AddRef();
    return &thumb;
  }
  double GetAngle() override { return angle_; }
  TestThumb thumb;
  uint32_t refs = 1;

 private:
  uint32_t type_;
  double angle_;
};

// "EndDrop" positions.
class EndDrops : public Object {
 public:
  void On(Object *, EventArgs *args) { at.push_back(static_cast<cbEndDropEventArgs *>(args)->GetPosition()); }
  std::vector<DPOINT> at;
};

struct Board {
  Board() {
    stage.SetRoot(board);
    board->Release();
    stage.Settle();
  }
  ~Board() {
    GetQuiDragDrop()->_DestroyAllSessions();
    board->ClearItem();
  }
  // A drop of the items at `at` through a drag session from elsewhere.
  void Drop(const std::vector<IUnknown *> &items, DPOINT at) {
    auto *elsewhere = new Element();
    auto *session = new DragDropSession(elsewhere);
    auto *array = new DDQuiArray();
    for (IUnknown *item : items) array->InsertItem(item);
    session->SetData(1, array);
    array->Release();
    session->RetainSetTarget(board);
    TouchEventArgs touch(0x20001, board, at, 0xFFFFFFFFu, 0);
    session->OnDrop(&touch);
    session->Destroy();
    elsewhere->Destroy();
    stage.Settle();
  }
  void Touch(uint32_t code, DPOINT at, uint32_t id = 3) {
    TouchEventArgs touch(code, board, at, id, 0);
    if (code == 0x20000) board->OnTouchDown(&touch);
    else if (code == 0x20002) board->OnTouchMove(&touch);
    else board->OnTouchUp(&touch);
    EXPECT_TRUE(touch.GetHandled());
  }
  quindle_harness::Stage stage{400, 300};
  ClipBoard *board = new ClipBoard();
};

// The box rule written out: a picture that fits stays, else the larger ratio decides.
DSize FitIntoBox(double w, double h, double bw, double bh) {
  if (w <= bw && h <= bh) return {w, h};
  double k = std::min(bw / w, bh / h);
  return {w * k, h * k};
}

TEST(ClipBoard, ThumbnailsFitTheirBox) {
  Board b;
  const struct {
    int32_t w, h;
    double want_w, want_h;
  } rows[] = {{400, 200, 100, 50},         {60, 80, 60, 80}, {100, 300, 100.0 / 3, 100}, {100, 100, 100, 100},
              {101, 1, 100, 100.0 / 101}, {0, 50, 0, 0},    {50, 0, 0, 0}};
  for (const auto &r : rows) {
    TestItem item(1, r.w, r.h);
    DPOINT at{200, 150};
    ASSERT_TRUE(b.board->InsertItem(&item, &at));
    b.stage.Settle();
    CBItem *c = b.board->FindItem(&item);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->GetActualWidth(), r.want_w, 1e-9) << r.w << "x" << r.h;
    EXPECT_NEAR(c->GetActualHeight(), r.want_h, 1e-9);
    if (r.w > 0 && r.h > 0) {  // an empty picture takes no room
      DSize slow = FitIntoBox(r.w, r.h, 100, 100);
      EXPECT_NEAR(c->GetActualWidth(), slow.width, 1e-9);
      EXPECT_NEAR(c->GetActualHeight(), slow.height, 1e-9);
    }
    // Centred on its point.
    EXPECT_NEAR(c->GetActualX() + c->GetActualWidth() / 2, 200, 1e-9);
    EXPECT_NEAR(c->GetActualY() + c->GetActualHeight() / 2, 150, 1e-9);
    EXPECT_FALSE(b.board->InsertItem(&item, &at));  // already there
    EXPECT_TRUE(b.board->RemoveItem(&item));
    EXPECT_EQ(item.refs, 1u);
  }
  // A turned item gets its angle about its centre.
  TestItem turned(1, 50, 50, 12.5);
  DPOINT at{100, 100};
  b.board->InsertItem(&turned, &at);
  auto *rotate = dynamic_cast<QuiRotateTransform *>(b.board->FindItem(&turned)->GetRenderTransform());
  ASSERT_NE(rotate, nullptr);
  b.board->ClearItem();
  EXPECT_EQ(b.board->GetItemCount(), 0);
  EXPECT_EQ(b.board->GetChildCount(), 0u);
  EXPECT_EQ(turned.refs, 1u);
}

TEST(ClipBoard, ThreeDropsAtGrowingOffsetsAndEndDropAtTheLast) {
  TestItem x(1, 40, 40), y(1, 40, 40), z(1, 40, 40);  // outlive the board
  Board b;
  auto *ends = new EndDrops();
  b.board->AddEventHandler(kEventCBEndDrop, ends, QuiHandler(&EndDrops::On));
  b.Drop({&x, &y, &z}, DPOINT{100, 100});
  ASSERT_EQ(b.board->GetItemCount(), 3);
  const DPOINT want[] = {{100, 100}, {110, 110}, {130, 130}};
  TestItem *items[] = {&x, &y, &z};
  for (int i = 0; i < 3; ++i) {
    DPOINT p{0, 0};
    ASSERT_TRUE(b.board->GetItemPos(items[i], &p));
    EXPECT_DOUBLE_EQ(p.x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(p.y, want[i].y) << i;
  }
  ASSERT_EQ(ends->at.size(), 1u);
  EXPECT_DOUBLE_EQ(ends->at[0].x, 130);
  EXPECT_DOUBLE_EQ(ends->at[0].y, 130);
  // Dropped again: nothing new, but "EndDrop" all the same.
  b.Drop({&y}, DPOINT{50, 60});
  EXPECT_EQ(b.board->GetItemCount(), 3);
  ASSERT_EQ(ends->at.size(), 2u);
  EXPECT_DOUBLE_EQ(ends->at[1].x, 50);
  // Items that are not pictures are passed over; nothing taken, no "EndDrop".
  auto *stranger = new Element();
  b.Drop({stranger}, DPOINT{10, 10});
  stranger->Destroy();
  EXPECT_EQ(b.board->GetItemCount(), 3);
  EXPECT_EQ(ends->at.size(), 2u);
  b.board->RemoveEventHandler(kEventCBEndDrop, ends, QuiHandler(&EndDrops::On));
  ends->Release();
}

TEST(ClipBoard, FilterTable) {
  TestItem a(1, 10, 10), c(2, 10, 10), d(2, 10, 10), e(3, 10, 10), f(3, 10, 10);
  Board b;
  TestItem *all[] = {&a, &c, &d, &e};
  for (TestItem *t : all) {
    DPOINT at{50, 50};
    b.board->InsertItem(t, &at);
  }
  auto shown = [&] {
    std::vector<uint32_t> types;
    for (size_t i = 0; i < b.board->GetChildCount(); ++i)
      types.push_back(static_cast<CBItem *>(b.board->GetChild(i))->GetDataType());
    return types;
  };
  const uint32_t two[] = {2};
  const struct {
    const uint32_t *types;
    long count;
    signed char show;
    std::vector<uint32_t> children;
  } rows[] = {{two, 1, 1, {2, 2}}, {two, 1, 0, {1, 3}}, {nullptr, 0, 0, {1, 2, 2, 3}}, {nullptr, 0, 1, {}},
              {two, 0, 0, {1, 2, 2, 3}}};
  for (const auto &r : rows) {
    b.board->SetFilter(r.types, r.count, r.show);
    EXPECT_EQ(shown(), r.children) << r.count << " " << int(r.show);
    EXPECT_EQ(b.board->GetItemCount(), 4);
  }
  b.board->SetFilter(two, 1, 1);
  EXPECT_TRUE(b.board->FilterShow(2));
  EXPECT_FALSE(b.board->FilterShow(1));
  // An item of a hidden type inserted now is kept but not shown.
  DPOINT at{20, 20};
  b.board->InsertItem(&f, &at);
  EXPECT_EQ(b.board->GetItemCount(), 5);
  EXPECT_EQ(shown(), (std::vector<uint32_t>{2, 2}));
}

TEST(ClipBoard, AnInsertUnderPanAndZoomLandsUnderThePointer) {
  TestItem item(1, 20, 20);
  Board b;
  EXPECT_TRUE(b.board->BeFit());
  b.board->Pan(30, -20);
  b.board->SetScale(2);
  EXPECT_FALSE(b.board->BeFit());
  b.stage.Settle();
  const DPOINT pointer{250, 120};
  b.board->InsertItem(&item, &pointer);
  b.stage.Settle();
  CBItem *c = b.board->FindItem(&item);
  ASSERT_NE(c, nullptr);
  // Drawn where the pointer is: the window's hit test finds it there.
  Element *hit = nullptr;
  ASSERT_TRUE(b.stage.window->HitTest(pointer, &hit));
  EXPECT_EQ(hit, c);
  QuiReleaseClear(hit);
  DPOINT centre = c->LayoutToRender(c->GetCenter());
  EXPECT_NEAR(centre.x, pointer.x, 1e-6);
  EXPECT_NEAR(centre.y, pointer.y, 1e-6);
  // Drawn twice as large.
  DPOINT corner = c->LayoutToRender(DPOINT{c->GetActualX(), c->GetActualY()});
  EXPECT_NEAR(pointer.x - corner.x, 20, 1e-6);
  // Fit takes the transform away; a scale within 1e-6 of 1 adds none.
  b.board->Fit();
  EXPECT_EQ(b.board->GetRenderTransformForSub(), nullptr);
  b.board->SetScale(1 + 5e-7);
  auto *group = dynamic_cast<QuiTransformGroup *>(b.board->GetRenderTransformForSub());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetCount(), 0u);
  b.board->SetScale(1.5);
  EXPECT_EQ(static_cast<QuiTransformGroup *>(b.board->GetRenderTransformForSub())->GetCount(), 1u);
  // A zoom of 0 or less is refused.
  for (double bad : {0.0, -2.0}) {
    b.board->SetScale(bad);
    EXPECT_DOUBLE_EQ(b.board->GetScale(), 1.5);
  }
  b.board->Fit();
  b.board->SetScale(0);
  EXPECT_TRUE(b.board->BeFit());
}

TEST(ClipBoard, ATouchedItemComesToTheTopAndStartsItsDrag) {
  TestItem lower(4, 100, 50), upper(5, 100, 50);
  Board b;
  DPOINT p1{100, 100}, p2{150, 100};
  b.board->InsertItem(&lower, &p1);
  b.board->InsertItem(&upper, &p2);
  b.stage.Settle();
  CBItem *l = b.board->FindItem(&lower);
  // (60, 100) lies on the lower item only.
  b.Touch(0x20000, DPOINT{60, 100});
  EXPECT_EQ(b.board->GetPressedItem(), l);
  EXPECT_EQ(b.board->GetChild(b.board->GetChildCount() - 1), l);
  CBItem *top = b.board->RetainItem(b.board->GetItemCount() - 1);
  EXPECT_EQ(top, l);
  QuiReleaseClear(top);
  EXPECT_EQ(b.board->RetainItem(2), nullptr);
  DragDropSession *session = GetQuiDragDrop()->_GetDDSession(3);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetSource(), b.board);
  EXPECT_FALSE(session->IsTracking());
  uint32_t kind = 0;
  QuiArray *dragged = nullptr;
  session->GetData(&kind, &dragged);
  EXPECT_EQ(kind, 4u);
  ASSERT_NE(dragged, nullptr);
  ASSERT_EQ(dragged->GetCount(), 1);
  IUnknown *first = dragged->GetItem(0);
  EXPECT_EQ(first, static_cast<IUnknown *>(&lower));
  first->Release();
  dragged->Release();
  // The drag image: the item's picture at the item's size.
  DSize size{0, 0};
  session->GetDragImageStartRenderSize(&size, true);
  EXPECT_DOUBLE_EQ(size.width, 100);
  EXPECT_DOUBLE_EQ(size.height, 50);
  // A second press before the release: the first item is let go, the new one held.
  b.Touch(0x20000, DPOINT{190, 100});
  EXPECT_EQ(b.board->GetPressedItem(), b.board->FindItem(&upper));
  b.Touch(0x20002, DPOINT{195, 100});
  b.Touch(0x20001, DPOINT{195, 100});
  EXPECT_EQ(b.board->GetPressedItem(), nullptr);
  EXPECT_EQ(b.board->GetFlags() & CBF_DragDrop, 0u);
  // Moving an item needs a drag over the board.
  DPOINT before{0, 0};
  b.board->GetItemPos(&upper, &before);
  TouchEventArgs enter(0x20002, b.board, DPOINT{0, 0}, 3, 0);
  auto *over = new DragDropSession(nullptr);
  over->RetainSetTarget(b.board);
  over->Enter(&enter, nullptr);
  EXPECT_TRUE(b.board->GetFlags() & CBF_MoveItem);
  b.Touch(0x20000, DPOINT{190, 100});
  b.Touch(0x20002, DPOINT{200, 90});
  b.Touch(0x20001, DPOINT{200, 90});
  DPOINT after{0, 0};
  b.board->GetItemPos(&upper, &after);
  EXPECT_DOUBLE_EQ(after.x - before.x, 10);
  EXPECT_DOUBLE_EQ(after.y - before.y, -10);
  over->Leave(&enter, nullptr);
  EXPECT_FALSE(b.board->GetFlags() & CBF_MoveItem);
  over->Destroy();
}

TEST(ClipBoard, APressOnTheEmptyBoardStartsNothing) {
  Board b;
  b.Touch(0x20000, DPOINT{20, 20});
  EXPECT_EQ(b.board->GetPressedItem(), nullptr);
  EXPECT_EQ(GetQuiDragDrop()->_GetDDSession(3), nullptr);
  b.Touch(0x20002, DPOINT{30, 30});
  b.Touch(0x20001, DPOINT{30, 30});
  EXPECT_EQ(b.board->GetFlags() & CBF_DragDrop, 0u);
}

TEST(ClipBoard, MarkupAndTheThumbnailTexture) {
  TestItem item(1, 160, 60), bad(1, 30, 30);
  quindle_harness::Stage stage{300, 200};
  ASSERT_TRUE(stage.LoadMarkup("<ClipBoard id=\"Board\" ThumbWidth=\"80\" ThumbHeight=\"60\" BkColor=\"#FF202020\"/>"));
  auto *board = dynamic_cast<ClipBoard *>(stage.Root());
  ASSERT_NE(board, nullptr);
  EXPECT_DOUBLE_EQ(board->GetThumbWidth(), 80);
  EXPECT_EQ(board->ParseEventCode("enddrop"), kEventCBEndDrop);
  EXPECT_EQ(board->ParseEventCode("EndDropped"), kEventCBEndDropped);
  bad.thumb.type = 0;  // not ready yet: no texture
  DPOINT at{150, 100};
  board->InsertItem(&item, &at);
  board->InsertItem(&bad, &at);
  std::vector<uint8_t> rows = stage.Draw();
  CBItem *c = board->FindItem(&item);
  EXPECT_NEAR(c->GetActualWidth(), 80, 1e-9);
  EXPECT_NEAR(c->GetActualHeight(), 30, 1e-9);
  if (!rows.empty()) {
    ASSERT_NE(c->GetTexture(), nullptr);
    // The picture and a one-pixel border on each side.
    EXPECT_EQ(c->GetTexture()->width, 162);
    EXPECT_EQ(c->GetTexture()->height, 62);
    EXPECT_EQ(board->FindItem(&bad)->GetTexture(), nullptr);
  }
  EXPECT_TRUE(c->GetThumbTried());
  const uint32_t hidden[] = {1};
  board->SetFilter(hidden, 1, 0);
  auto *copy = static_cast<ClipBoard *>(board->Copy());
  EXPECT_EQ(copy->GetItemCount(), 2);
  EXPECT_DOUBLE_EQ(copy->GetThumbHeight(), 60);
  // The filter and its sense come along, and the fit.
  EXPECT_FALSE(copy->FilterShow(1));
  EXPECT_TRUE(copy->FilterShow(2));
  EXPECT_TRUE(copy->BeFit());
  CBItem *copied = copy->RetainItem(0);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetItem(), static_cast<DDDItem *>(&item));
  EXPECT_NE(copied, c);
  QuiReleaseClear(copied);
  copy->Destroy();
}

}  // namespace
