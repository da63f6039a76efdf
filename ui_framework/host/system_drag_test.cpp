// The desktop drag session: the source names its drag image through the configuration event,
// a drag image window is asked to draw with a session reference that comes back when it has
// drawn or when the drag ends, and nothing reaches the desktop.
#include <gtest/gtest.h>

#include <memory>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/SystemDragDrop.h"
#include "quindle/Window.h"
#include "quindle_harness/FakeClock.h"
#include "xvfb_test_util.h"

using namespace PubQuindle;

namespace {

// Answers the configuration event with an element or a window and counts it.
class Namer : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *config = dynamic_cast<SystemDragDropOutConfigEventArgs *>(args);
    ASSERT_NE(config, nullptr);
    ++count;
    session = config->GetSession();
    if (element) config->SetDragImageElement(element);
    if (window) config->SetDragImageWindow(window);
  }
  int count = 0;
  SystemDragDropAndClipBoardSession *session = nullptr;
  Element *element = nullptr;
  PubQuindle::Window *window = nullptr;
};

class SystemDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    app = CreateApplication();
    clock = std::make_unique<quindle_harness::FakeClock>(50.0);
    parent = new Element();
    source = new Element();
    parent->InsertChild(-1, source);
    parent->AddEventHandler(kSysDDEventOutConfig, &namer, QuiHandler(&Namer::On));
    window = new PubQuindle::Window(0, 0, 64, 48);
  }
  void TearDown() override {
    parent->RemoveEventHandler(kSysDDEventOutConfig, &namer, QuiHandler(&Namer::On));
    source->Release();
    parent->Destroy();
    window->Destroy();
    clock.reset();
    app->Destroy();
  }
  Application *app = nullptr;
  std::unique_ptr<quindle_harness::FakeClock> clock;
  Element *parent = nullptr;
  Element *source = nullptr;
  PubQuindle::Window *window = nullptr;
  Namer namer;
};

TEST_F(SystemDrag, WithoutASourceNothingStarts) {
  auto *s = new SystemDragDropAndClipBoardSession();
  EXPECT_EQ(s->StartDrag(), 0);
  EXPECT_EQ(namer.count, 0);
  EXPECT_EQ(s->GetDragImageWindowScale(), 1.0);
  EXPECT_FALSE(SystemDragDropAndClipBoardSession::IsDoDragDropProcessing());
  s->Release();
}

TEST_F(SystemDrag, TheSourceNamesAnImageElement) {
  auto *image = new Element();
  namer.element = image;
  int32_t image_refs = image->GetRefCount(), source_refs = source->GetRefCount();
  auto *s = new SystemDragDropAndClipBoardSession();
  s->SetSourceElement(source);
  EXPECT_EQ(s->StartDrag(), 1);
  EXPECT_EQ(namer.count, 1);
  EXPECT_EQ(namer.session, s);
  EXPECT_EQ(s->PeekDragImageElement(), image);
  EXPECT_FALSE(s->IsWaitingForWindow());  // an element needs no window pass
  EXPECT_FALSE(SystemDragDropAndClipBoardSession::IsDoDragDropProcessing());
  EXPECT_EQ(image->GetRefCount(), image_refs + 1);
  EXPECT_EQ(source->GetRefCount(), source_refs + 1);
  s->Release();
  EXPECT_EQ(image->GetRefCount(), image_refs);
  EXPECT_EQ(source->GetRefCount(), source_refs);
  image->Destroy();
}

TEST_F(SystemDrag, AWindowDrawsOnceAndGivesTheReferenceBack) {
  namer.window = window;
  auto *s = new SystemDragDropAndClipBoardSession();
  s->SetSourceElement(source);
  EXPECT_EQ(s->StartDrag(), 1);
  EXPECT_TRUE(s->IsWaitingForWindow());
  EXPECT_EQ(window->GetHandlerCount(kSysDDEventWindowEndRender), 1u);
  const RECT &view = window->GetViewRect();
  const DRect &inval = window->GetInvalidAccumulator();
  EXPECT_EQ(inval.left, view.left);
  EXPECT_EQ(inval.right, view.right);
  int32_t waiting = s->GetRefCount();
  EXPECT_GE(waiting, 2);
  window->IssueEndRender();  // the window has drawn
  EXPECT_FALSE(s->IsWaitingForWindow());
  EXPECT_EQ(window->GetHandlerCount(kSysDDEventWindowEndRender), 0u);
  EXPECT_EQ(s->GetRefCount(), 1);
  s->Release();

  // The drag ends before the window draws: the reference comes back then.
  auto *t = new SystemDragDropAndClipBoardSession();
  t->SetSourceElement(source);
  t->StartDrag();
  EXPECT_TRUE(t->IsWaitingForWindow());
  t->EndDrag();
  EXPECT_EQ(t->GetRefCount(), 1);
  EXPECT_EQ(window->GetHandlerCount(kSysDDEventWindowEndRender), 0u);
  t->EndDrag();  // once only
  EXPECT_EQ(t->GetRefCount(), 1);
  t->Release();

  // Torn down while waiting: the window keeps no handler into it.
  auto *u = new SystemDragDropAndClipBoardSession();
  u->SetSourceElement(source);
  u->StartDrag();
  u->Destroy();
  EXPECT_EQ(window->GetHandlerCount(kSysDDEventWindowEndRender), 0u);
  window->IssueEndRender();
}

TEST_F(SystemDrag, CacheNoticeHoldsTheSessionForOneTick) {
  auto *image = new Element();
  auto *s = new SystemDragDropAndClipBoardSession();
  s->SetDragImageElement(image);
  image->AddEventHandler(kSysDDEventCacheRedrawn, s, QuiHandler(&SystemDragDropAndClipBoardSession::PreMergeDoneNotifyHandler));
  size_t timers = app->GetTimerCount();
  EventArgs notice(kSysDDEventCacheRedrawn, image);
  image->Invoke(&notice);
  EXPECT_EQ(image->GetHandlerCount(kSysDDEventCacheRedrawn), 0u);
  EXPECT_EQ(app->GetTimerCount(), timers + 1);
  int32_t image_refs = image->GetRefCount();
  s->Release();  // the timer's hold keeps it
  EXPECT_EQ(image->GetRefCount(), image_refs);
  clock->TickBy();
  EXPECT_EQ(app->GetTimerCount(), timers);
  EXPECT_EQ(image->GetRefCount(), image_refs - 1);  // the session is gone and has let the image go
  image->Destroy();
}

}  // namespace
