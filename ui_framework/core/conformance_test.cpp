// What the controls rely on of the core, checked against the real core: UpdateValue reports
// only real changes, PropertyHasValue tells an unset property from its default, the typed
// GetValue fails without a value, InsertChild's index rules, FindElement's exact-case depth-first
// search, the Convert readers, ids cut at 31 bytes, slot replacement, the trigger collections'
// range checks and event triggers without an event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quindle/Convert.h"
#include "quindle/Element.h"
#include "quindle/ElementFactory.h"
#include "quindle/NameScope.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiMarkup.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ScopedLayout;
using quindle_test::TableParser;

namespace {

// Counts OnPropertyUpdated per id.
class Watched : public Element {
 public:
  void OnPropertyUpdated(uint32_t id) override {
    Element::OnPropertyUpdated(id);
    ++updates[id];
  }
  std::map<uint32_t, int> updates;
};

// The return value says whether the value changed and the counter whether the element was told;
// both must agree. Each count is read after Settle, so updates delivered late are included: 40
// gives 1, 40 again leaves 1, 41 gives 2.
TEST(CoreConformance, UpdateValueReportsOnlyRealChanges) {
  ScopedLayout scoped;
  auto *e = new Watched();
  double w = 40;
  EXPECT_EQ(e->UpdateValue(kPropWidth, VT_Double, &w), 1);
  scoped.Settle();
  EXPECT_EQ(e->updates[kPropWidth], 1);
  EXPECT_EQ(e->UpdateValue(kPropWidth, VT_Double, &w), 0);  // the same local value
  scoped.Settle();
  EXPECT_EQ(e->updates[kPropWidth], 1);
  w = 41;
  EXPECT_EQ(e->UpdateValue(kPropWidth, VT_Double, &w), 1);
  scoped.Settle();
  EXPECT_EQ(e->updates[kPropWidth], 2);
  EXPECT_EQ(e->GetWidth(), 41);
  e->Destroy();
}

// Reading and being set are separate questions: GetValue falls back to the registered default,
// PropertyHasValue looks only for a set value. Setting Visible to its own default therefore counts
// as set until ClearValue.
TEST(CoreConformance, PropertyHasValueTellsUnsetFromTheDefault) {
  ScopedLayout scoped;
  auto *e = new Element();
  // "Visible" has a registered default (true): readable, yet not set.
  signed char visible = 0;
  EXPECT_TRUE(e->GetValue(kPropVisible, VT_Bool, &visible));
  EXPECT_EQ(visible, 1);
  EXPECT_FALSE(e->PropertyHasValue(kPropVisible));
  e->SetVisible(1);  // equal to the default, but set
  EXPECT_TRUE(e->PropertyHasValue(kPropVisible));
  e->ClearValue(kPropVisible);
  EXPECT_FALSE(e->PropertyHasValue(kPropVisible));
  EXPECT_TRUE(e->GetAutoWidth());
  // An explicit 0 still ends auto width, so auto depends on whether a width is set, not on its
  // size.
  e->SetWidth(0);
  EXPECT_FALSE(e->GetAutoWidth());
  e->Destroy();
}

TEST(CoreConformance, TypedGetValueFailsWithoutAValueOfThatType) {
  ScopedLayout scoped;
  auto *e = new Element();
  const uint32_t unknown = 0x7F0001;  // no slot, no default
  // A nonzero starting value shows whether a failed read writes to its output; it must not.
  double d = 12.5;
  EXPECT_EQ(e->GetValue(unknown, VT_Double, &d), 0);
  EXPECT_EQ(d, 12.5);  // untouched
  EXPECT_EQ(e->GetValue(unknown), nullptr);
  EXPECT_FALSE(e->PropertyHasValue(unknown));
  e->SetWidth(30);
  uint32_t dw = 7;
  EXPECT_EQ(e->GetValue(kPropWidth, VT_Dword, &dw), 0);  // another type
  EXPECT_EQ(dw, 7u);
  EXPECT_EQ(e->GetValue(kPropWidth, VT_Double, &d), 1);
  EXPECT_EQ(d, 30);
  // A torn-down object has no slots any more.
  e->AddRef();
  e->Destroy();
  EXPECT_EQ(e->PropertyHasValue(kPropWidth), 0);
  e->Release();
}

// The calls build the list step by step: a alone, then a and c, then b put before c at index 1.
// With three children, 3 would still append and 4 is refused.
TEST(CoreConformance, InsertChildIndexRules) {
  ScopedLayout scoped;
  auto *parent = new Element();
  // The caller keeps the reference from new, and a parent takes its own on insertion; that is why
  // a, b and c are released one by one after the parent is gone.
  auto make = [](const char *id) {
    auto *e = new Element();
    e->SetID(id);
    return e;
  };
  Element *a = make("a"), *b = make("b"), *c = make("c"), *d = make("d"), *x = make("x");
  const int d_refs = d->GetRefCount();
  EXPECT_TRUE(parent->InsertChild(-1, a));  // append
  EXPECT_TRUE(parent->InsertChild(1, c));   // the count: append
  EXPECT_TRUE(parent->InsertChild(1, b));   // inside: before that child
  EXPECT_FALSE(parent->InsertChild(4, d));  // past the count
  EXPECT_FALSE(parent->InsertChild(-2, d));
  EXPECT_FALSE(parent->InsertChild(0, nullptr));
  EXPECT_FALSE(parent->InsertChild(0, a));  // already has a parent
  auto *other = new Element();
  EXPECT_FALSE(other->InsertChild(0, b));
  ASSERT_EQ(parent->GetChildCount(), 3u);
  EXPECT_STREQ(parent->GetChild(0)->GetID(), "a");
  EXPECT_STREQ(parent->GetChild(1)->GetID(), "b");
  EXPECT_STREQ(parent->GetChild(2)->GetID(), "c");
  EXPECT_EQ(a->GetParentElement(), parent);
  EXPECT_EQ(d->GetParentElement(), nullptr);
  EXPECT_EQ(d->GetRefCount(), d_refs);  // refused inserts take no reference
  other->Destroy();
  parent->Destroy();
  for (Element *e : {a, b, c}) e->Release();
  d->Destroy();
  x->Destroy();
}

TEST(CoreConformance, FindElementIsExactCaseAndDepthFirst) {
  ScopedLayout scoped;
  auto *root = new Element();
  root->SetID("root");
  // The reference from new is given up once the parent holds the child, so the returned pointer is
  // borrowed and lives only as long as the tree.
  auto add = [](Element *parent, const char *id) {
    auto *e = new Element();
    e->SetID(id);
    parent->InsertChild(-1, e);
    e->Release();
    return e;
  };
  Element *first = add(root, "first");
  // Two elements share this id: one below first, one directly under root. Depth-first search goes
  // through the children of first before it comes to the second, so the deeper one wins; a
  // level-by-level search would return the other.
  Element *deep = add(first, "target");
  add(root, "target");  // later in child order but shallower
  Element *out = nullptr;
  ASSERT_TRUE(root->FindElement("target", &out));
  EXPECT_EQ(out, deep);
  out->Release();
  out = nullptr;
  EXPECT_FALSE(root->FindElement("Target", &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(root->FindElement(nullptr, &out));
  ASSERT_TRUE(root->FindElement("root", &out));  // the element itself first
  EXPECT_EQ(out, root);
  out->Release();
  root->Destroy();
}

TEST(CoreConformance, ConvertReaders) {
  struct Case {
    const char *text;
    signed char boolean;
    double number;
    uint32_t dword;
    long integer;
  };
  // The numeric readers take the leading number and stop at the first character that does not fit:
  // 1.5x gives 1.5 as a double and 1 as an integer. A leading # is read as hex by the integer
  // readers only, so #ff is 255 there and 0.0 as a double. -3 wraps to 0xFFFFFFFD in 32 unsigned
  // bits.
  const Case cases[] = {
      {"", 0, 0.0, 0, 0},           {"#ff", 0, 0.0, 255, 255},  {"TRUE", 1, 0.0, 0, 0},
      {"false", 0, 0.0, 0, 0},      {"1.5x", 1, 1.5, 1, 1},     {"0", 0, 0.0, 0, 0},
      {"-3", 1, -3.0, 0xFFFFFFFDu, -3}, {"12abc", 1, 12.0, 12, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Convert::ToBoolean(c.text), c.boolean);
    EXPECT_EQ(Convert::ToDouble(c.text), c.number);
    EXPECT_EQ(Convert::ToDWord(c.text), c.dword);
    EXPECT_EQ(Convert::ToLong(c.text), c.integer);
  }
  EXPECT_EQ(Convert::ToBoolean(static_cast<const char *>(nullptr)), 0);
  EXPECT_EQ(Convert::ToDouble(nullptr), 0.0);
  // One number fills the left side and is not repeated on the right; four fill left, top, right
  // and bottom, so the last lands in bottom.
  DRect r = Convert::ToDRect("1.5x");
  EXPECT_EQ(r.left, 1.5);
  EXPECT_EQ(r.right, 0);
  r = Convert::ToDRect("1,2,3,4");
  EXPECT_EQ(r.bottom, 4);
}

// Lengths 31, 32 and 40 cover the limit, one past it and well beyond; the longer two keep their
// first 31 bytes. The empty id at the end leaves the last one, 31 times c, in place.
TEST(CoreConformance, IdsKeepThirtyOneBytes) {
  ScopedLayout scoped;
  auto *e = new Element();
  const std::string ids[] = {std::string(31, 'a'), std::string(32, 'b'), std::string(40, 'c')};
  for (const std::string &id : ids) {
    e->SetID(id.c_str());
    EXPECT_EQ(std::string(e->GetID()), id.substr(0, 31));
  }
  e->SetID("");  // ignored
  EXPECT_EQ(std::strlen(e->GetID()), 31u);
  e->AddRef();
  e->Destroy();
  EXPECT_STREQ(e->GetID(), "");  // torn down: the id is gone
  e->Release();
}

// Parse reports 1 even without a parser, so 1 does not mean that attributes were read. The markup
// calls do tell: 0 for a missing extension or a null or empty key, 1 when one was taken.
TEST(CoreConformance, ReturnCodesOfParseAndExtensions) {
  ScopedLayout scoped;
  auto *o = new DependencyObject();
  TableParser parser(std::map<std::string, std::string>{{"id", "named"}});
  EXPECT_EQ(o->Parse(&parser), 1);
  EXPECT_STREQ(o->GetID(), "named");
  EXPECT_EQ(o->Parse(nullptr), 1);
  EXPECT_EQ(o->InsertDynamicMarkupExtension(kPropWidth, nullptr), 0);
  EXPECT_EQ(o->InsertDynamicMarkupExtension(kPropWidth, ""), 0);
  EXPECT_EQ(o->InsertDynamicMarkupExtension(kPropWidth, "key"), 1);
  auto *dynamic = new MarkupExtension(kMEDynamicResource, "other");
  EXPECT_EQ(o->OnParseMarkupExtension(nullptr, kPropHeight, dynamic), 1);
  dynamic->Release();
  EXPECT_EQ(o->OnParseMarkupExtension(nullptr, kPropHeight, nullptr), 0);
  EXPECT_EQ(o->BeParseControlTemplate(), 0);
  EXPECT_EQ(o->RegisterName(), 0);  // no name scope
  EXPECT_EQ(o->UnregisterName(), 0);
  // Removing animation layers of a property without a slot makes none.
  o->ClearAnimationValue(nullptr, 0x7F0002);
  o->RemoveAnimationValue(nullptr, 0x7F0003);
  EXPECT_EQ(o->FindDependencyProperty(0x7F0002), nullptr);
  EXPECT_EQ(o->FindDependencyProperty(0x7F0003), nullptr);
  // A binding to nothing is ignored.
  o->BindingDependProperty(0x7F0004, nullptr, kPropWidth);
  o->BindingDependProperty(0x7F0004, o, 0);
  EXPECT_EQ(o->FindDependencyProperty(0x7F0004), nullptr);
  o->Destroy();
}

// Counts its runs.
class CountingAction : public TriggerAction {
 public:
  void Run(DependencyObject *) override { ++runs; }
  int runs = 0;
};

// A null action is dropped without being counted, and an index outside the range gives null rather
// than failing; -1, the count itself and a far larger value are tried. An action or trigger handed
// out is retained and has to be released.
TEST(CoreConformance, TriggerCollectionsCheckTheirRange) {
  ScopedLayout scoped;
  auto *actions = new TriggerActions();
  auto *action = new CountingAction();
  actions->RetainPushAction(action);
  actions->RetainPushAction(nullptr);
  EXPECT_EQ(actions->Count(), 1);
  for (long i : {-1L, 1L, 100L}) EXPECT_EQ(actions->RetainTriggerAction(i), nullptr) << i;
  TriggerAction *first = actions->RetainTriggerAction(0);
  EXPECT_EQ(first, action);
  first->Release();
  auto *conditions = new Conditions();
  EXPECT_EQ(conditions->GetCondition(0), nullptr);
  EXPECT_EQ(conditions->GetCondition(-1), nullptr);
  auto *triggers = new Triggers();
  EXPECT_EQ(triggers->RetainTrigger(0), nullptr);
  auto *event = new EventTrigger();
  triggers->RetainPush(event);
  EXPECT_EQ(triggers->RetainTrigger(1), nullptr);
  EXPECT_EQ(triggers->RetainTrigger(-1), nullptr);
  TriggerBase *t = triggers->RetainTrigger(0);
  EXPECT_EQ(t, event);
  t->Release();
  event->Release();
  triggers->Destroy();
  conditions->Destroy();
  action->Release();
  actions->Destroy();
}

// Of the names tried, only Button.Clicked resolves, to 0x30000; an absent or empty attribute, a
// bare event name and the other owner names leave the code 0.
TEST(CoreConformance, EventTriggerWithoutRoutedEventNeverRuns) {
  ScopedLayout scoped;
  struct Case {
    const char *routed;  // null: no attribute
    uint32_t code;
  };
  const Case cases[] = {
      {nullptr, 0}, {"", 0}, {"Clicked", 0}, {"B.Clicked", 0}, {"Nothing.Clicked", 0}, {"Button.Clicked", 0x30000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.routed ? c.routed : "(none)");
    std::map<std::string, std::string> attributes;
    if (c.routed) attributes["RoutedEvent"] = c.routed;
    TableParser parser(attributes);
    auto *event = new EventTrigger();
    event->Parse(&parser);
    EXPECT_EQ(event->GetEventCode(), c.code);
    auto *action = new CountingAction();
    event->RetainPushAction(action);
    auto *e = new Element();
    e->RetainPushStyleEventTrigger(event);
    // An unresolved trigger has code 0 too, so a plain comparison of codes would run it here; code
    // 0 must match nothing.
    e->RunEventTriggers(0);
    EXPECT_EQ(action->runs, 0);
    e->RunEventTriggers(0x30000);
    EXPECT_EQ(action->runs, c.code ? 1 : 0);
    e->Destroy();
    action->Release();
    event->Release();
  }
}

}  // namespace

namespace {

TEST(CoreConformance, PropertyTriggerEdges) {
  ScopedLayout scoped;
  auto *e = new Element();
  // A property without any value (no default either) never holds.
  auto *t = new Trigger();
  t->SetProperty("Style", "x");
  EXPECT_EQ(t->CanProcess(e), 0);
  t->SetProperty("Width", "0");
  EXPECT_EQ(t->CanProcess(e), 1);  // the registered default
  uint32_t ids[2] = {0, 0};
  // GetPropertyID returns how many ids there are and writes them only when given an array; with
  // null it just counts.
  EXPECT_EQ(t->GetPropertyID(e, ids, 2), 1);
  EXPECT_EQ(ids[0], static_cast<uint32_t>(kPropWidth));
  EXPECT_EQ(t->GetPropertyID(e, nullptr, 2), 1);
  EXPECT_EQ(t->Parse(nullptr), 1);
  EXPECT_EQ(t->ExitActionCount(), 0);
  EXPECT_EQ(t->EnterActionCount(), 0);
  // InitActions names in any case; an unknown one leaves the mode.
  for (auto [text, mode] : {std::pair{"checkenterandexit", kCheckEnterAndExit}, std::pair{"Nope", kCheckEnterAndExit},
                            std::pair{"CheckExit", kCheckExit}}) {
    // The rows depend on their order: Nope expects kCheckEnterAndExit only because the row before
    // it set that mode, and CheckExit then shows that the mode can still change.
    TableParser parser(std::map<std::string, std::string>{{"InitActions", text}});
    EXPECT_EQ(t->Parse(&parser), 1);
    EXPECT_EQ(t->GetInitMode(), static_cast<uint32_t>(mode)) << text;
  }
  PropertyTriggerBase::CheckActions(t, nullptr);  // no owner: nothing
  PropertyTriggerBase::CheckActions(nullptr, e);
  // A setter of a torn-down trigger forgets it.
  auto *setter = new Setter();
  // The setter outlives the trigger through the test's own reference, so Destroy has to clear its
  // link back or it would dangle.
  t->PushSetter(setter);
  EXPECT_EQ(setter->GetTrigger(), t);
  t->Destroy();
  EXPECT_EQ(setter->GetTrigger(), nullptr);
  setter->Release();
  e->Destroy();
}

// Three conditions meet room for two: the call writes the ids of Width and Height, returns 2 and
// leaves ids[2] at 0. Without an array the capacity is ignored and the full count of 3 comes back,
// which lets a caller size the array first.
TEST(CoreConformance, MultiTriggerIdsStopAtTheCapacity) {
  ScopedLayout scoped;
  auto *e = new Element();
  auto *multi = new MultiTrigger();
  // Copied before SetConditions is called, so both Copy and GetPropertyID have to cope with a
  // trigger that has no conditions, and the count is 0.
  auto *plain = static_cast<MultiTrigger *>(multi->Copy());  // no conditions to copy
  EXPECT_EQ(plain->GetPropertyID(e, nullptr, 0), 0);
  plain->Destroy();
  auto *conditions = new Conditions();
  for (const char *name : {"Width", "Height", "Margin"}) {
    auto *c = new Condition();
    TableParser parser(std::map<std::string, std::string>{{"Property", name}, {"Value", "0"}});
    EXPECT_EQ(c->Parse(&parser), 1);
    EXPECT_EQ(c->Parse(nullptr), 1);
    conditions->Push(c);
    c->Release();
  }
  multi->SetConditions(conditions);
  conditions->Release();
  uint32_t ids[4] = {0, 0, 0, 0xABCD};
  EXPECT_EQ(multi->GetPropertyID(e, ids, 2), 2);
  EXPECT_EQ(ids[0], static_cast<uint32_t>(kPropWidth));
  EXPECT_EQ(ids[1], static_cast<uint32_t>(kPropHeight));
  EXPECT_EQ(ids[2], 0u);
  EXPECT_EQ(multi->GetPropertyID(e, nullptr, 2), 3);
  multi->Destroy();
  e->Destroy();
}

TEST(CoreConformance, EventTriggerCopiesAndCounts) {
  ScopedLayout scoped;
  auto *event = new EventTrigger();
  TableParser parser(std::map<std::string, std::string>{{"RoutedEvent", "Button.Clicked"}, {"SourceName", "Btn"}});
  EXPECT_EQ(event->Parse(&parser), 1);
  EXPECT_EQ(event->Parse(nullptr), 1);
  EXPECT_EQ(event->ActionCount(), 0);
  auto *copy = static_cast<EventTrigger *>(event->Copy());
  EXPECT_EQ(copy->GetEventCode(), 0x30000u);
  EXPECT_EQ(copy->GetSourceName(), "Btn");
  copy->Destroy();
  auto *owner = new Element();
  auto *triggers = new Triggers(owner, nullptr);
  EXPECT_EQ(triggers->GetOwner(), owner);
  // This reference keeps the collection readable after Destroy, which drops the link to the owner
  // but leaves the owner itself alive until its own Destroy.
  triggers->AddRef();
  triggers->Destroy();
  EXPECT_EQ(triggers->GetOwner(), nullptr);  // torn down: no owner any more
  triggers->Release();
  event->Destroy();
  owner->Destroy();
}

}  // namespace
