// Element state registries: holder changes, ancestor walks, focus events, null entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/QuiStatusManage.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ChangeRecorder;
using quindle_test::ScopedLayout;

namespace {

// v starts at -1, so a GetValue call that leaves it untouched reads as false here, as does any
// stored value other than 1.
bool Flag(Element *e, uint32_t id) {
  signed char v = -1;
  e->GetValue(id, VT_Bool, &v);
  return v == 1;
}

class FocusLog : public Object {
 public:
  // One method serves both event codes: 0x20010 logs "set", anything else "kill". The same log is
  // attached to an element and its ancestors, so the first call marks the event handled and later
  // calls with the same args add no second entry.
  void OnFocus(Object *, EventArgs *args) {
    auto *source = dynamic_cast<Element *>(args->PeekSource());
    if (source && !args->GetHandled())
      log.push_back(std::string(args->GetEvtCode() == 0x20010 ? "set " : "kill ") + source->GetID());
    args->SetHandled(1);
  }
  std::vector<std::string> log;
};

// The tree is root over parent, with child and sibling side by side under parent. Moving a state
// between those two therefore changes the leaves while parent and root stay on the holder's path.
struct Family {
  Family() {
    root = new Element();
    root->SetID("root");
    parent = new Element();
    parent->SetID("parent");
    child = new Element();
    child->SetID("child");
    sibling = new Element();
    sibling->SetID("sibling");
    root->InsertChild(-1, parent);
    parent->InsertChild(-1, child);
    parent->InsertChild(-1, sibling);
  }
  ~Family() {
    // These three references are given up while the root still stands; destroying the root comes
    // last.
    for (Element *e : {parent, child, sibling}) e->Release();
    root->Destroy();
  }
  Element *root, *parent, *child, *sibling;
};

TEST(MouseOver, ChildToParent) {
  ScopedLayout scoped;
  Family f;
  auto *rec = new ChangeRecorder();
  {
    // The inner block ends the manager before the recorder is released and before Family takes the
    // elements down.
    QuiMouseOverManage manage;
    manage.SetStatus(0xFFFFFFFFu, f.child);
    scoped.Settle();
    EXPECT_TRUE(Flag(f.child, kPropIsMouseDirectlyOver));
    for (Element *e : {f.child, f.parent, f.root}) EXPECT_TRUE(Flag(e, kPropIsMouseOver)) << e->GetID();
    EXPECT_TRUE(f.child->IsMouseOver());
    rec->Watch(f.parent);
    rec->Watch(f.root);
    // The parent is on both the old and the new path, so only the child loses IsMouseOver.
    // IsMouseDirectlyOver does turn on for the watched parent, which gives the single count below.
    manage.SetStatus(0xFFFFFFFFu, f.parent);
    scoped.Settle();
    EXPECT_FALSE(Flag(f.child, kPropIsMouseDirectlyOver));
    EXPECT_TRUE(Flag(f.parent, kPropIsMouseDirectlyOver));
    EXPECT_FALSE(Flag(f.child, kPropIsMouseOver));
    EXPECT_FALSE(f.child->IsMouseOver());
    EXPECT_TRUE(Flag(f.parent, kPropIsMouseOver));
    EXPECT_TRUE(Flag(f.root, kPropIsMouseOver));
    EXPECT_EQ(rec->counts[kPropIsMouseOver], 0);  // no change notification above the child
    EXPECT_EQ(rec->counts[kPropIsMouseDirectlyOver], 1);
    // The same element again: nothing changes.
    manage.SetStatus(0xFFFFFFFFu, f.parent);
    scoped.Settle();
    EXPECT_EQ(rec->counts[kPropIsMouseOver], 0);
    EXPECT_EQ(rec->counts[kPropIsMouseDirectlyOver], 1);
    // The registry keeps one reference on its current holder, so setting null must lower the count
    // by exactly one.
    int refs = f.parent->GetRefCount();
    manage.SetStatus(0xFFFFFFFFu, nullptr);
    scoped.Settle();
    EXPECT_EQ(f.parent->GetRefCount(), refs - 1);
    EXPECT_FALSE(Flag(f.root, kPropIsMouseOver));
    manage.ClearID(0xFFFFFFFFu);
  }
  rec->Release();
}

TEST(Focus, KillFocusBeforeSetFocus) {
  ScopedLayout scoped;
  Family f;
  auto *log = new FocusLog();
  for (Element *e : {f.root, f.parent, f.child, f.sibling}) {
    e->AddEventHandler(0x20010, log, QuiHandler(&FocusLog::OnFocus));
    e->AddEventHandler(0x2000F, log, QuiHandler(&FocusLog::OnFocus));
  }
  {
    QuiFocusManage focus;
    focus.SetStatus(0, f.child);
    EXPECT_TRUE(f.child->IsFocused());
    EXPECT_TRUE(f.parent->IsFocusWithin());
    EXPECT_TRUE(f.child->IsFocusWithin());
    focus.SetStatus(0, f.sibling);
    EXPECT_FALSE(f.child->IsFocused());
    EXPECT_TRUE(f.sibling->IsFocused());
    // Focus moves between siblings, so only the two leaves change; parent and root contain the
    // focus before and after.
    EXPECT_FALSE(f.child->IsFocusWithin());
    EXPECT_TRUE(f.sibling->IsFocusWithin());
    EXPECT_TRUE(f.parent->IsFocusWithin());
    EXPECT_TRUE(f.root->IsFocusWithin());
    focus.SetStatus(0, nullptr);
    focus.ClearID(0);
    EXPECT_FALSE(f.root->IsFocusWithin());
  }
  // Three SetStatus calls give four entries, because the move from child to sibling raises a kill
  // and then a set. Handlers on parent and root add nothing, as the event is already handled.
  EXPECT_EQ(log->log, (std::vector<std::string>{"set child", "kill child", "set sibling", "kill sibling"}));
  for (Element *e : {f.root, f.parent, f.child, f.sibling}) {
    // The elements outlive the log's release below, so its handlers come off first, with the same
    // code, object and method they were added with.
    e->RemoveEventHandler(0x20010, log, QuiHandler(&FocusLog::OnFocus));
    e->RemoveEventHandler(0x2000F, log, QuiHandler(&FocusLog::OnFocus));
  }
  log->Release();
}

TEST(StatusRegistry, NullEntriesAndIndexes) {
  ScopedLayout scoped;
  Family f;
  // Declared after the family, so it is destroyed before the elements it refers to.
  QuiCaptureManage capture;
  capture.SetStatus(7, nullptr);
  EXPECT_EQ(capture.GetStatusCount(), 1u);
  capture.SetStatus(0xFFFFFFFFu, f.child);
  capture.SetStatus(3, f.child);
  EXPECT_EQ(capture.GetStatusCount(), 3u);
  EXPECT_TRUE(f.child->GetElementFlags() & kEleCaptured);
  EXPECT_TRUE(capture.HasMouseCaptured(f.child));
  EXPECT_TRUE(capture.HasMouseCaptured(nullptr));
  EXPECT_FALSE(capture.HasMouseCaptured(f.parent));
  EXPECT_TRUE(capture.HasTouchCaptured(f.child));
  EXPECT_FALSE(capture.HasTouchCaptured(f.parent));
  EXPECT_EQ(capture.GetCapturedCount(f.child), 2u);
  // Null counts the entries held by any element: of the three, identifier 7 holds null and is left
  // out, giving 2.
  EXPECT_EQ(capture.GetCapturedCount(nullptr), 2u);
  // Both held entries belong to the child and the null entry is no other holder, so this is false.
  EXPECT_FALSE(capture.IsCapturedExcept(f.child));
  EXPECT_TRUE(capture.IsCapturedExcept(f.parent));
  // Marker values show that a failed lookup writes to neither output; with three entries, index 3
  // is the first one out of range.
  Element *out = reinterpret_cast<Element *>(0x1);
  uint32_t id = 99;
  EXPECT_FALSE(capture.GetStatusByIndex(&out, &id, 3));
  EXPECT_EQ(out, reinterpret_cast<Element *>(0x1));
  EXPECT_EQ(id, 99u);
  EXPECT_TRUE(capture.GetStatusByIndex(&out, &id, 0));  // ascending identifiers
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(out, f.child);
  // A successful lookup hands the caller a reference to release; index 1 yields null, so nothing
  // is owed there.
  out->Release();
  EXPECT_TRUE(capture.GetStatusByIndex(&out, &id, 1));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(out, nullptr);
  capture.SetStatus(3, nullptr);
  // The flag follows the last change of any identifier, though the mouse still holds it.
  EXPECT_FALSE(f.child->GetElementFlags() & kEleCaptured);
  EXPECT_TRUE(capture.HasMouseCaptured(f.child));
  capture.SetStatus(0xFFFFFFFFu, nullptr);
  EXPECT_FALSE(f.child->GetElementFlags() & kEleCaptured);
  QuiPressedManage pressed;
  pressed.SetStatus(1, f.child);
  EXPECT_TRUE(f.child->IsPressed());
  EXPECT_TRUE(Flag(f.child, kPropIsPressed));
  // The same identifier moves to another element, which clears the pressed state of the previous
  // holder without a separate call.
  pressed.SetStatus(1, f.sibling);
  EXPECT_FALSE(f.child->IsPressed());
  EXPECT_TRUE(f.sibling->IsPressed());
}

}  // namespace
