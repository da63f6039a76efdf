// Framework drag sessions: a second session of a touch ends the first, synthetic touches carry a
// drag from its source over two elements to a drop, the fit table, the drag-image geometry with
// and without the source's answer, and the dragged-items array at its bounds.
#include <gtest/gtest.h>

#include "quindle/DragDrop.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::AddChild;
using quindle_test::Rig;

namespace {

// The touch id shared by the synthetic presses, moves and releases; the session is looked up under
// the same value.
constexpr uint32_t kDragMouse = 0xFFFFFFFFu;

// Records "<what> <element>" with the stage and the other element of drag events; it can start
// a session on a press and answer the touch query and the start image query.
class DragLog : public Object {
 public:
  // One handler serves every event and element. Each case adds a line in order of arrival, so a
  // test can compare the whole exchange at once; the events answered without a line don't appear
  // in the expected lists.
  void On(Object *self, EventArgs *args) {
    auto *at = dynamic_cast<Element *>(self);
    std::string who = at ? at->GetID() : "-";
    switch (args->GetEvtCode()) {
      case kEventStartDragDrop: lines.push_back("start " + who); break;
      case kEventEndDragDrop: lines.push_back("end " + who); break;
      case kEventQueryStartDragImageStatus: {
        lines.push_back("query-start " + who);
        {
          // Asked with identifier 0, time 0 at (0, 0).
          auto *t = static_cast<TouchEventArgs *>(args);
          EXPECT_EQ(t->GetID(), 0u);
          EXPECT_EQ(t->GetTime(), 0);
          EXPECT_EQ(t->GetPosition().x, 0);
          EXPECT_EQ(t->GetPosition().y, 0);
        }
        // Marking the event handled is part of the answer. With the flag off the query is logged
        // but left open, and the session falls back to its own geometry.
        if (answer_image) {
          auto *q = static_cast<QueryDragImageStatusEventArgs *>(args);
          q->SetDragImageOrigin(DPOINT{10, 20});
          q->SetDragImageRenderSize(DSize{40, 80});
          args->SetHandled(1);
        }
        break;
      }
      case kEventQueryEndDragImageStatus: lines.push_back("query-end " + who); break;
      case kEventDragDrop: {
        auto *d = static_cast<DragDropEventArgs *>(args);
        static const char *kStage[] = {"enter", "leave", "drop", "move"};
        // The mask keeps the index within the four names; the table's order has to match the stage
        // values.
        std::string line = std::string(kStage[d->GetDDType() & 3]) + " " + who;
        // RetainAlternateEle and RetainArray both hand over a reference, which is let go once the
        // text has been built.
        Element *alt = d->RetainAlternateEle();
        if (alt) line += std::string(" from/to ") + alt->GetID();
        QuiReleaseClear(alt);
        if (QuiArray *items = d->RetainArray()) {
          line += " items=" + std::to_string(items->GetCount());
          items->Release();
        }
        // Sessions in the logging tests carry data of kind 6; any other kind adds a word that
        // makes the comparison of lines fail.
        if (d->GetDDDataType() != 6) line += " kind?";
        lines.push_back(line);
        args->SetHandled(1);
        break;
      }
      // Answered but not logged, so tests that watch this code needn't list it.
      case 0x20012:
        static_cast<QueryTouchStatusEventArgs *>(args)->SetTouchStatus(0);
        args->SetHandled(1);
        break;
      case 0x20000:
        // The session is created before "down" is logged, so its start and image query come ahead
        // of the press in the expected lines.
        if (start_on_press && at) {
          DragDropSession *s = GetQuiDragDrop()->_CreateDDSession(static_cast<TouchEventArgs *>(args)->GetID(), at);
          auto *items = new DDQuiArray();
          items->InsertItem(at);
          // A null self_item is skipped by the array, so the drag then carries one item instead of
          // two.
          items->InsertItem(self_item);
          s->SetData(6, items);
          // The session holds the array and the registry holds the session, so both local
          // references can go.
          items->Release();
          s->Release();
        }
        lines.push_back("down " + who);
        break;
      case 0x20001: lines.push_back("up " + who); break;
      default: break;
    }
  }
  void Watch(Element *e, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) e->AddEventHandler(c, this, QuiHandler(&DragLog::On));
  }
  void WatchDrag(Element *e) {
    Watch(e, {kEventStartDragDrop, kEventEndDragDrop, kEventQueryStartDragImageStatus,
              kEventQueryEndDragImageStatus, kEventDragDrop});
  }
  std::vector<std::string> lines;
  // Both are off at first: unless a test asks for more, the log watches without starting a drag or
  // giving image geometry.
  bool answer_image = false, start_on_press = false;
  Element *self_item = nullptr;
};

using Lines = std::vector<std::string>;

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    rig = std::make_unique<Rig>(400, 300);
    // a covers x from 0 to 100 and b from 200 to 300, so a touch at x = 50 hits a and one at x =
    // 250 hits b. The layout is settled before any touch is sent.
    a = AddChild(rig->root, 0, 0, 100, 100, 0xFF000000u, "a");
    b = AddChild(rig->root, 200, 0, 100, 100, 0xFF000000u, "b");
    quindle_test::Settle(rig->app);
    log = new DragLog();
  }
  void TearDown() override {
    // The registry is shared by all tests, so leftover sessions must end here. Ending one sends
    // events to its source, so this happens while the window and the log still exist; the log is
    // released last.
    GetQuiDragDrop()->_DestroyAllSessions();
    rig.reset();
    log->Release();
  }
  std::unique_ptr<Rig> rig;
  // Borrowed from the rig's tree and valid until the rig is reset.
  Element *a = nullptr, *b = nullptr;
  DragLog *log = nullptr;
};

TEST_F(DragDropTest, ASecondSessionOfTheTouchEndsTheFirstBeforeItStarts) {
  log->WatchDrag(a);
  log->WatchDrag(b);
  QuiDragDrop *registry = GetQuiDragDrop();
  DragDropSession *first = registry->_CreateDDSession(7, a);
  EXPECT_EQ(registry->_GetDDSession(7), first);
  first->Release();
  DragDropSession *other = registry->_CreateDDSession(8, a);  // another touch: left alone
  other->Release();
  DragDropSession *second = registry->_CreateDDSession(7, b);
  EXPECT_EQ(registry->_GetDDSession(7), second);
  second->Release();
  // The second "start a" belongs to touch 8. Replacing touch 7's session gives "end a" before
  // "start b", so one touch never has two sessions running at once.
  EXPECT_EQ(log->lines, (Lines{"start a", "query-start a", "start a", "query-start a", "end a", "start b",
                               "query-start b"}));
  log->lines.clear();
  registry->_DestroySession(7);
  EXPECT_EQ(registry->_GetDDSession(7), nullptr);
  // Ending touch 7 leaves touch 8 alone; TearDown ends that one.
  EXPECT_NE(registry->_GetDDSession(8), nullptr);
  EXPECT_EQ(log->lines, Lines{"end b"});
}

TEST_F(DragDropTest, SyntheticTouchesCarryTheDragFromItsSourceToTheDrop) {
  log->WatchDrag(a);
  log->WatchDrag(b);
  log->Watch(a, {0x20012, 0x20000, 0x20001});
  log->start_on_press = true;
  log->self_item = b;
  auto *w = rig->window;
  // The press runs the log's handler, which creates the session, so it exists as soon as
  // OnTouchDown returns.
  w->OnTouchDown(kDragMouse, 1, DPOINT{50, 50});
  ASSERT_NE(GetQuiDragDrop()->_GetDDSession(kDragMouse), nullptr);
  w->OnTouchMove(kDragMouse, 2, DPOINT{60, 50});
  w->OnTouchMove(kDragMouse, 3, DPOINT{250, 50});
  w->OnTouchMove(kDragMouse, 4, DPOINT{260, 60});
  w->OnTouchUp(kDragMouse, 5, DPOINT{260, 60});
  // Going from a to b, the leave names the element entered and the enter names the one left, while
  // the first enter has no other element. On release the target is asked about the end image
  // before the drop, the session ends, and "up" still goes to a, where the press was, although the
  // touch is over b.
  EXPECT_EQ(log->lines, (Lines{"start a", "query-start a", "down a",
                               "enter a", "move a",
                               "leave a from/to b", "enter b from/to a", "move b",
                               "move b",
                               "query-end b", "drop b items=2",
                               "end a", "up a"}));
  EXPECT_EQ(GetQuiDragDrop()->_GetDDSession(kDragMouse), nullptr);
}

TEST_F(DragDropTest, AnUntrackedSessionSendsNothingAndEndsWithTheTouch) {
  log->WatchDrag(a);
  log->WatchDrag(b);
  log->Watch(a, {0x20012, 0x20000, 0x20001});
  log->start_on_press = true;
  auto *w = rig->window;
  w->OnTouchDown(kDragMouse, 1, DPOINT{50, 50});
  // Tracking stops after the press, so the start lines are already there. Crossing to b and
  // releasing then gives no enter, move, leave or drop, but the session still ends.
  GetQuiDragDrop()->_GetDDSession(kDragMouse)->StopTracking();
  w->OnTouchMove(kDragMouse, 2, DPOINT{250, 50});
  w->OnTouchUp(kDragMouse, 3, DPOINT{250, 50});
  EXPECT_EQ(log->lines, (Lines{"start a", "query-start a", "down a", "end a", "up a"}));
}

TEST_F(DragDropTest, StopDragLeavesAndADropWithoutTargetDoesNothing) {
  log->WatchDrag(b);
  // Without a source there is nobody to tell of start or end, so the log holds nothing but the
  // target's events.
  auto *s = new DragDropSession(nullptr);
  TouchEventArgs touch(0x20002, b, DPOINT{1, 2}, 3, 4);
  EXPECT_EQ(s->OnDrop(&touch), 0u);
  EXPECT_EQ(s->GetDropResult(), 0u);
  // Sets the kind to 6 without items, so the lines carry neither "items=" nor "kind?".
  s->SetData(6, nullptr);
  // Setting the target directly sends no enter; the first line is the leave sent by StopDrag.
  s->RetainSetTarget(b);
  s->StopDrag(&touch);
  EXPECT_EQ(s->GetTarget(), nullptr);
  s->Move(&touch);  // no target: nothing
  EXPECT_EQ(log->lines, Lines{"leave b"});
  s->RetainSetTarget(b);
  EXPECT_EQ(s->OnDrop(&touch), 1u);
  EXPECT_EQ(s->GetDropResult(), 1u);
  EXPECT_EQ(s->GetTarget(), nullptr);  // the drop lets the target go
  EXPECT_EQ(log->lines, (Lines{"leave b", "query-end b", "drop b"}));
  s->Destroy();
}

// The rule written out: the larger of the two fits decides; the other side is centred.
struct FitRow {
  // Input rectangle, size to fit, the rectangle expected afterwards and the scale expected back.
  DRect in;
  double w, h;
  DRect out;
  double scale;
};

TEST(FitInRect, Table) {
  // First row: 100 / 100 = 1 and 100 / 50 = 2, so the larger gives the scale 1 / 2. The width
  // becomes 50, centred from 25 to 75. Third row: 50 / 100 beats 50 / 200, so the scale is 2 and
  // the height of 100 starts at 20 + (200 - 100) / 2 = 70.
  const FitRow rows[] = {
      {{0, 0, 100, 50}, 100, 100, {25, 0, 75, 50}, 0.5},
      {{0, 0, 100, 50}, 200, 50, {0, 12.5, 100, 37.5}, 0.5},
      {{10, 20, 110, 220}, 50, 50, {10, 70, 110, 170}, 2},
      {{0, 0, 300, 100}, 30, 20, {75, 0, 225, 100}, 5},
      {{0, 0, 40, 20}, 4, 2, {0, 0, 40, 20}, 10},
      {{-50, -50, 50, 50}, 1, 4, {-12.5, -50, 12.5, 50}, 25},
  };
  for (const FitRow &r : rows) {
    // FitInRect writes its result into the rectangle, so it works on a copy.
    DRect rect = r.in;
    EXPECT_DOUBLE_EQ(FitInRect(&rect, r.w, r.h), r.scale) << r.w << "x" << r.h;
    EXPECT_DOUBLE_EQ(rect.left, r.out.left);
    EXPECT_DOUBLE_EQ(rect.top, r.out.top);
    EXPECT_DOUBLE_EQ(rect.right, r.out.right);
    EXPECT_DOUBLE_EQ(rect.bottom, r.out.bottom);
  }
  DRect zero{0, 0, 10, 10};
  EXPECT_DOUBLE_EQ(FitInRect(&zero, 0, 0), 1.0);  // nothing to fit: left alone
  EXPECT_DOUBLE_EQ(zero.right, 10);
}

TEST_F(DragDropTest, DragImageGeometryWithAndWithoutTheSourcesAnswer) {
  log->WatchDrag(a);
  auto *plain = new DragDropSession(a);
  DPOINT o{0, 0};
  // Without an answer the origin is the middle of the given size: 30 / 2 = 15 and 50 / 2 = 25.
  plain->GetDragImageOrigin(&o, DSize{30, 50});
  EXPECT_DOUBLE_EQ(o.x, 15);
  EXPECT_DOUBLE_EQ(o.y, 25);
  DSize s{1, 1};
  plain->GetDragImageStartRenderSize(&s, false);
  EXPECT_DOUBLE_EQ(s.width, 0);
  // With no size to fit into, the requested size comes back as it is, at scale 1.
  EXPECT_DOUBLE_EQ(plain->GetDragImageRenderSize(&s, DSize{70, 20}, false), 1.0);
  EXPECT_DOUBLE_EQ(s.width, 70);
  EXPECT_DOUBLE_EQ(s.height, 20);
  EXPECT_TRUE(plain->IsShowDragImage());
  EXPECT_TRUE(plain->IsTracking());
  plain->Destroy();

  // Has to be set before the session is created, as that is when the source is asked.
  log->answer_image = true;
  auto *answered = new DragDropSession(a);
  answered->GetDragImageOrigin(&o, DSize{20, 40});
  // The answered origin is scaled with the image: 10 of 40 is a quarter, so 5 of 20; 20 of 80
  // gives 10 of 40.
  EXPECT_DOUBLE_EQ(o.x, 10 * 20 / 40.0);
  EXPECT_DOUBLE_EQ(o.y, 20 * 40 / 80.0);
  answered->GetDragImageStartRenderSize(&s, false);
  EXPECT_DOUBLE_EQ(s.width, 40);
  EXPECT_DOUBLE_EQ(s.height, 80);
  // The requested 1 : 1 fitted into the current 40 x 80.
  EXPECT_DOUBLE_EQ(answered->GetDragImageRenderSize(&s, DSize{100, 100}, false), 0.4);
  EXPECT_DOUBLE_EQ(s.width, 40);
  EXPECT_DOUBLE_EQ(s.height, 40);
  // With true the fit is skipped and the full 40 x 80 comes back.
  answered->GetDragImageRenderSize(&s, DSize{100, 100}, true);
  EXPECT_DOUBLE_EQ(s.height, 80);
  answered->GetDragImageDefaultRenderSize(&s);  // none set: the raw start size
  EXPECT_DOUBLE_EQ(s.height, 80);
  // Once a default size is set, the end size follows it instead of the start size.
  answered->SetDragImageDefaultRenderSize(DSize{5, 6});
  answered->GetDragImageEndRenderSize(&s);
  EXPECT_DOUBLE_EQ(s.width, 5);
  EXPECT_DOUBLE_EQ(s.height, 6);
  answered->_SetDragImageRenderSize(DSize{10, 10});
  answered->GetDragImageStartRenderSize(&s, true);
  EXPECT_DOUBLE_EQ(s.width, 40);  // the start size stays
  answered->Destroy();
  EXPECT_EQ(log->lines, (Lines{"start a", "query-start a", "end a", "start a", "query-start a", "end a"}));
}

// An item that counts its references.
struct Counted final : IUnknown {
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  // Counts without ever deleting, so items can live on the stack and be inspected after the array
  // has gone. The count starts at 1 for the test itself.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
};

TEST(DDQuiArray, ReferencesAndBounds) {
  Counted x, y;
  auto *items = new DDQuiArray();
  items->InsertItem(&x);
  // A null item is dropped rather than stored, so y sits at index 1 and the count is 2.
  items->InsertItem(nullptr);
  items->InsertItem(&y);
  EXPECT_EQ(items->GetCount(), 2);
  EXPECT_EQ(x.refs, 2u);
  EXPECT_EQ(items->GetItem(-1), nullptr);
  EXPECT_EQ(items->GetItem(2), nullptr);
  IUnknown *second = items->GetItem(1);
  EXPECT_EQ(second, &y);
  // One for the test, one for the array and one handed out by GetItem, which the caller must
  // release.
  EXPECT_EQ(y.refs, 3u);
  second->Release();
  void *out = nullptr;
  EXPECT_EQ(items->QueryInterface(kIID_IDCDataItemUICustomize, &out), kQuiNotImplemented);
  auto *session = new DragDropSession(nullptr);
  session->SetData(3, items);
  items->Release();  // the session's reference keeps it
  EXPECT_EQ(x.refs, 2u);
  uint32_t kind = 0;
  QuiArray *back = nullptr;
  session->GetData(&kind, &back);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(back->GetCount(), 2);
  back->Release();
  // Either output may be null when the caller doesn't want it.
  session->GetData(nullptr, nullptr);
  session->Destroy();
  // Destroying the session drops the last hold on the array, which lets go of its items in turn.
  EXPECT_EQ(x.refs, 1u);
  EXPECT_EQ(y.refs, 1u);
}

TEST_F(DragDropTest, TheItemViewsReadTheDragEvent) {
  auto *session = new DragDropSession(a);
  auto *items = new DDQuiArray();
  items->InsertItem(a);
  items->InsertItem(b);
  items->InsertItem(rig->root);
  DragDropEventArgs args(kEventDragDrop, b, DPOINT{12, 34}, 77, 5.5);
  args.SetDDType(kDDDrop);
  args.RetainSetDragDropSession(session);
  args.RetainSetAlternateEle(rig->root);
  args.RetainSetArray(items);
  session->SetData(2, items);
  items->Release();
  ItemDragDropEvent e;
  ASSERT_TRUE(ItemDragDropEventFromArgs(&args, a, &e));
  EXPECT_EQ(e.type, kDDDrop);
  EXPECT_EQ(e.position.x, 12);
  EXPECT_EQ(e.position.y, 34);
  EXPECT_EQ(e.touch_id, 77u);
  EXPECT_EQ(e.time, 5.5);
  // The second argument is compared with the session's source: a matches here, while b in the next
  // call doesn't.
  EXPECT_TRUE(e.from_this_grid);  // the session started at `a`
  EXPECT_EQ(e.origin, b);
  EXPECT_EQ(e.alternate, rig->root);
  EXPECT_EQ(e.item_count, 3);
  ASSERT_TRUE(ItemDragDropEventFromArgs(&args, b, &e));
  EXPECT_FALSE(e.from_this_grid);
  // Carries the drag event's code but isn't a DragDropEventArgs, so the view has to go by the type
  // of the arguments and refuse it.
  TouchEventArgs plain(kEventDragDrop, b, DPOINT{0, 0}, 1, 0);
  EXPECT_FALSE(ItemDragDropEventFromArgs(&plain, a, &e));
  // A session torn down lets its items go.
  session->AddRef();
  session->Destroy();
  QuiArray *left = nullptr;
  session->GetData(nullptr, &left);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(session->GetSource(), nullptr);
  session->Release();
}

}  // namespace
