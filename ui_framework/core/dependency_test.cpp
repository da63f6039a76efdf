// Dependency objects: the layer-priority matrix, one notification per change per pass,
// equal values, state properties, names, copying, tear-down.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quindle/DependencyObject.h"
#include "quindle/QuiMarkup.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ChangeRecorder;
using quindle_test::ScopedLayout;

namespace {

// Tests how a dependency object chooses one effective value from stacked layers and how it
// announces changes. Writes take effect for readers at once, but notifications wait until a layout
// pass runs through UpdateLayoutPri or Settle. Probe supplies the template parent, resources and
// parse state that a real element would have, and ChangeRecorder counts the announcements.
// ScopedLayout comes first in each test, so it outlives the objects that queue themselves in it.
// Objects made with new are ended with Destroy, while setters, bindings, triggers and recorders
// are given back with Release.
constexpr uint32_t kProp = 0x660001;        // an ordinary property
constexpr uint32_t kSourceProp = 0x660002;  // a template parent's property
// Differs from kProp by 0x2000. The tests below show that such an identifier ignores style setters
// and is left out when an object is copied.
constexpr uint32_t kStateProp = 0x662001;   // a state property

// A dependency object whose template parent, resources and template-parse state the test sets.
class Probe : public DependencyObject {
 public:
  DependencyObject *GetTemplateParent() override { return template_parent; }
  signed char BeParseControlTemplate() override { return parsing_template; }
  uint32_t Property2Index(const char *name) override {
    if (std::string(name) == "Source") return kSourceProp;
    if (std::string(name) == "Prop") return kProp;
    return 0;
  }
  // Builds a fresh value on each call, owned by the caller, so a changed map entry is seen at the
  // next look-up. An unknown key gives null.
  QuiValue *TryGetResourceValueSelf(const Key *key) override {
    auto it = resources.find(key->Text());
    if (it == resources.end()) return nullptr;
    return new QuiValue(VT_Double, &it->second);
  }
  // Counts before calling the hook, so the count is already right when the hook writes properties
  // of the same object.
  void OnPropertyUpdated(uint32_t id) override {
    ++updated[id];
    if (on_updated) on_updated(id);
  }
  // Borrowed: Probe does not destroy it, so it has to outlive the probe or be reset.
  DependencyObject *template_parent = nullptr;
  // While this is 1, SetValue writes the template layer instead of the local one. Tests switch it
  // on just around the write.
  signed char parsing_template = 0;
  std::map<std::string, double> resources;
  std::map<uint32_t, int> updated;
  std::function<void(uint32_t)> on_updated;
};

// Ignores the object it is asked about, so a test decides alone whether a trigger setter applies.
class FixedCondition : public PropertyTriggerBase {
 public:
  explicit FixedCondition(bool holds) : holds_(holds) {}
  signed char CanProcess(DependencyObject *) override { return holds_; }

 private:
  bool holds_;
};

// The result stays -1 when GetValue writes nothing; no test here sets -1 as a value.
double Read(DependencyObject *o, uint32_t id) {
  double v = -1;
  o->GetValue(id, VT_Double, &v);
  return v;
}

// The caller owns the returned setter and releases it after pushing it. Releasing value here
// relies on the setter keeping its own reference. A null trigger makes a setter that applies
// without a condition.
Setter *MakeSetter(double v, PropertyTriggerBase *trigger) {
  auto *value = new QuiValue(VT_Double, &v);
  auto *setter = new Setter(value, trigger);
  value->Release();
  return setter;
}

// The layers from highest to lowest; layers in one group replace each other.
struct Layer {
  const char *name;
  // A smaller number is stronger, with 0 at the top. Entries with equal numbers compete for the
  // same place, where the later write wins.
  int level;
  std::function<void(Probe *, double)> set;
};

// Provides a template parent and a condition that holds. Tests declare it after ScopedLayout, so
// the parent is destroyed while the layout still exists, and they destroy their probes before it
// goes out of scope.
struct World {
  Probe *parent = new Probe();
  FixedCondition *yes = new FixedCondition(true);
  ~World() {
    parent->Destroy();
    yes->Release();
  }
};

// Some of the functions capture w by reference, so the returned list must not outlive it.
std::vector<Layer> Layers(World &w) {
  // A made-up address that serves only as a key to tell timelines apart. Nothing may dereference
  // it.
  static AnimationTimeline *const kTimeline = reinterpret_cast<AnimationTimeline *>(0x10);
  return {
      {"animation", 0, [](Probe *o, double v) { o->PushAnimationValue(kTimeline, kProp, VT_Double, &v); }},
      {"local", 1, [](Probe *o, double v) { o->SetValue(kProp, VT_Double, &v); }},
      {"local dynamic resource", 1,
       [](Probe *o, double v) {
         // The resource is stored first, so the extension finds it as soon as it is evaluated.
         o->resources["k"] = v;
         o->InsertDynamicMarkupExtension(kProp, "k");
       }},
      {"template trigger setter", 2,
       [&w](Probe *o, double v) {
         // Template trigger setters test their condition on the template parent; without one the
         // setter would give no value.
         o->template_parent = w.parent;
         Setter *s = MakeSetter(v, w.yes);
         o->PushTPSetter(kProp, s);
         s->Release();
       }},
      {"template value", 3,
       [](Probe *o, double v) {
         o->parsing_template = 1;
         o->SetValue(kProp, VT_Double, &v);
         o->parsing_template = 0;
       }},
      {"template binding", 3,
       [&w](Probe *o, double v) {
         // The binding reaches its value in steps: GetTemplateParent gives the parent,
         // Property2Index turns "Source" into kSourceProp, and that property is read there. Both
         // the parent link and its value are therefore set up here.
         o->template_parent = w.parent;
         w.parent->SetValue(kSourceProp, VT_Double, &v);
         auto *b = new TemplateBindingExtension("Source");
         o->SetTemplateBinding(kProp, b);
         b->Release();
       }},
      {"style trigger setter", 4,
       [&w](Probe *o, double v) {
         Setter *s = MakeSetter(v, w.yes);
         o->PushSTSetter(kProp, s);
         s->Release();
       }},
      {"style setter", 5,
       [](Probe *o, double v) {
         Setter *s = MakeSetter(v, nullptr);
         o->PushStyleSetter(kProp, s);
         s->Release();
       }},
      {"inherited", 6, [](Probe *o, double v) { o->SetInheritanceValue(kProp, VT_Double, &v); }},
  };
}

TEST(DependencyLayers, PriorityMatrix) {
  ScopedLayout scoped;
  World world;
  std::vector<Layer> layers = Layers(world);
  // Runs each ordered pair of different layers, 9 * 8 = 72 cases, so the outcome is shown to
  // depend on the level and not on which write came first.
  for (const Layer &a : layers) {
    for (const Layer &b : layers) {
      if (&a == &b) continue;
      SCOPED_TRACE(std::string(a.name) + " then " + b.name);
      // A new probe for each pair, so that no layer of the previous pair is left. The world's
      // parent is shared, but the binding layer rewrites its source value whenever it is used.
      Probe *o = new Probe();
      a.set(o, 1);
      b.set(o, 2);
      // The higher layer wins; within a group the later setter replaced the earlier.
      double expected = a.level < b.level ? 1 : 2;
      // Traced: "local then style setter" compares 1 with 5 and keeps 1, the reverse order gives
      // 2, and "template value then template binding" has level 3 twice, so the later 2 wins.
      EXPECT_EQ(Read(o, kProp), expected);
      o->Destroy();
    }
  }
}

TEST(DependencyLayers, EachLayerAloneAndTheDefault) {
  ScopedLayout scoped;
  World world;
  for (const Layer &layer : Layers(world)) {
    SCOPED_TRACE(layer.name);
    Probe *o = new Probe();
    layer.set(o, 7);
    EXPECT_EQ(Read(o, kProp), 7);
    EXPECT_TRUE(o->PropertyHasValue(kProp));
    o->Destroy();
  }
  int64_t def = 3;
  // The default goes to an identifier no other test here uses. One on kProp could show through in
  // tests that expect no value at all.
  QuiDefaultProp::InsertDefProp(0x660009, VT_Long, &def);
  Probe *o = new Probe();
  int64_t got = 0;
  EXPECT_TRUE(o->GetValue(0x660009, VT_Long, &got));
  EXPECT_EQ(got, 3);
  // A default is readable through GetValue but does not count as a value of the object itself.
  EXPECT_FALSE(o->PropertyHasValue(0x660009));
  EXPECT_EQ(o->GetValue(0x66000A), nullptr);
  o->Destroy();
}

TEST(DependencyLayers, AnimationStack) {
  ScopedLayout scoped;
  // Invented addresses again, used as keys only.
  auto *t1 = reinterpret_cast<AnimationTimeline *>(0x10);
  auto *t2 = reinterpret_cast<AnimationTimeline *>(0x20);
  Probe *o = new Probe();
  double local = 1, a1 = 10, a2 = 20, a2b = 21;
  o->PushAnimationValue(t1, kProp, VT_Double, &a1);
  o->PushAnimationValue(t2, kProp, VT_Double, &a2);
  o->SetValue(kProp, VT_Double, &local);
  // The entry pushed last is on top, and the local value written afterwards stays hidden beneath
  // the animations.
  EXPECT_EQ(Read(o, kProp), 20);
  o->PushAnimationValue(t2, kProp, VT_Double, &a2b);  // replaced in place
  EXPECT_EQ(Read(o, kProp), 21);
  o->MoveAnimationValueToLast(t1, kProp);
  EXPECT_EQ(Read(o, kProp), 10);
  o->ClearAnimationValue(t1, kProp);  // keeps its place without a value: the lower entry shows
  EXPECT_EQ(Read(o, kProp), 21);
  o->ClearAnimationValue(t2, kProp);
  // Both entries are still in the stack but hold no value, so the local layer shows through.
  EXPECT_EQ(Read(o, kProp), 1);
  // t2 gets its value back and shows 20, since t1 above it is empty. Applying copies 20 into the
  // local layer over the old 1, so removing the entry afterwards changes nothing visible.
  o->PushAnimationValue(t2, kProp, VT_Double, &a2);
  o->ApplyAnimationValue(t2, kProp);
  o->RemoveAnimationValue(t2, kProp);
  EXPECT_EQ(Read(o, kProp), 20);  // the applied copy is now local
  o->RemoveAnimationValue(t1, kProp);
  o->RemoveAnimationValue(t1, 0x660077);  // no slot: nothing
  EXPECT_EQ(Read(o, kProp), 20);
  o->Destroy();
}

TEST(DependencyLayers, TriggerSettersNeedTheirCondition) {
  ScopedLayout scoped;
  World world;
  Probe *o = new Probe();
  auto *no = new FixedCondition(false);
  Setter *style = MakeSetter(5, nullptr);
  Setter *first = MakeSetter(6, world.yes);
  Setter *second = MakeSetter(7, world.yes);
  Setter *blocked = MakeSetter(8, no);
  o->PushStyleSetter(kProp, style);
  EXPECT_EQ(Read(o, kProp), 5);
  o->PushSTSetter(kProp, first);
  o->PushSTSetter(kProp, second);
  o->PushSTSetter(kProp, blocked);
  // The search goes from the newest setter down: blocked (8) fails its condition, so second (7) is
  // taken before first (6) and the plain style value 5.
  EXPECT_EQ(Read(o, kProp), 7);  // the last pushed whose condition holds
  // Template trigger setters test their condition on the template parent: none, no value.
  o->PushTPSetter(kProp, blocked);
  Setter *tp = MakeSetter(9, world.yes);
  o->PushTPSetter(kProp, tp);
  EXPECT_EQ(Read(o, kProp), 7);
  o->template_parent = world.parent;
  // template_parent is a plain field, so assigning it tells the object nothing. Without this call
  // the next read could still return the earlier result.
  o->InvalidateProperty(kProp);
  EXPECT_EQ(Read(o, kProp), 9);
  // Removes the plain style setter and the style trigger setters together. With the template
  // parent gone as well, no layer is left to give a value.
  o->ClearStyleSetter();
  o->template_parent = nullptr;
  o->InvalidateProperty(kProp);
  EXPECT_EQ(o->GetValue(kProp), nullptr);
  // Pushing keeps separate references, so these releases give back only the ones from MakeSetter.
  for (Setter *s : {style, first, second, blocked, tp}) s->Release();
  no->Release();
  o->Destroy();
}

TEST(DependencyNotify, OncePerChangedPropertyPerPass) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  auto *rec = new ChangeRecorder();
  rec->Watch(o);
  double v1 = 1, v2 = 2;
  o->SetValue(kProp, VT_Double, &v1);
  EXPECT_TRUE(o->IsPropertyDirty(kProp));
  EXPECT_EQ(Read(o, kProp), 1);  // readable at once
  EXPECT_EQ(rec->counts[kProp], 0);
  o->SetValue(kProp, VT_Double, &v2);
  o->SetValue(kProp, VT_Double, &v1);
  o->SetValue(kProp, VT_Double, &v2);
  // Four writes leave a single queue entry, and the pass below compares the last value only with
  // what was announced before. That is why the count is 1 and not 4.
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kDependProp), 1u);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(rec->counts[kProp], 1);
  EXPECT_EQ(o->updated[kProp], 1);
  EXPECT_FALSE(o->IsPropertyDirty(kProp));
  // With nothing dirty, another pass announces nothing.
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(rec->counts[kProp], 1);
  // A value equal to the effective one: recalculated, not announced.
  o->SetValue(kProp, VT_Double, &v2);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(rec->counts[kProp], 1);
  // UpdateValue with the equal local value queues nothing at all.
  EXPECT_EQ(o->UpdateValue(kProp, VT_Double, &v2), 0);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kDependProp), 0u);
  EXPECT_EQ(o->UpdateValue(kProp, VT_Double, &v1), 1);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(rec->counts[kProp], 2);
  o->Destroy();
  rec->Release();
}

TEST(DependencyNotify, StatePropertiesAnnounceEveryLocalChange) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  auto *rec = new ChangeRecorder();
  rec->Watch(o);
  World world;
  Setter *style = MakeSetter(5, nullptr);
  o->PushStyleSetter(kStateProp, style);
  EXPECT_EQ(o->GetValue(kStateProp), nullptr);  // no layers for state properties
  scoped.layout.UpdateLayoutPri();
  // Pushing the style setter may or may not have been announced, so the count up to here is taken
  // as the baseline and subtracted below.
  int base = rec->counts[kStateProp];
  double a = 1, b = 2;
  EXPECT_EQ(o->UpdateValue(kStateProp, VT_Double, &a), 1);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(o->UpdateValue(kStateProp, VT_Double, &a), 0);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(o->UpdateValue(kStateProp, VT_Double, &b), 1);
  scoped.layout.UpdateLayoutPri();
  // Three updates, two announcements: the second update repeated the value 1 and was turned down.
  EXPECT_EQ(rec->counts[kStateProp] - base, 2);
  EXPECT_EQ(Read(o, kStateProp), 2);
  style->Release();
  o->Destroy();
  rec->Release();
}

TEST(DependencyNotify, ClearingLocalRevealsStyleValue) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  auto *rec = new ChangeRecorder();
  rec->Watch(o);
  Setter *style = MakeSetter(5, nullptr);
  o->PushStyleSetter(kProp, style);
  double local = 1;
  o->SetValue(kProp, VT_Double, &local);
  scoped.layout.UpdateLayoutPri();
  // Style setter and local value were both set before the first pass, so they make one
  // announcement, with 1 as the value that counts.
  EXPECT_EQ(rec->counts[kProp], 1);
  o->ClearValue(kProp);
  scoped.layout.UpdateLayoutPri();
  // Clearing changes the effective value from 1 back to the style's 5, which is a change like any
  // other.
  EXPECT_EQ(rec->counts[kProp], 2);
  EXPECT_EQ(Read(o, kProp), 5);
  style->Release();
  o->Destroy();
  rec->Release();
}

TEST(DependencyNotify, DependentsFollowTheirSource) {
  ScopedLayout scoped;
  World world;
  Probe *child = new Probe();
  child->template_parent = world.parent;
  auto *b = new TemplateBindingExtension("Source");
  child->SetTemplateBinding(kProp, b);
  b->Release();
  child->EndApplyTemplate();
  auto *rec = new ChangeRecorder();
  rec->Watch(child);
  double v = 4;
  world.parent->SetValue(kSourceProp, VT_Double, &v);
  // Settle instead of a single pass, because the change travels: the parent's property is handled
  // first and that makes the child's bound property dirty.
  scoped.Settle();
  EXPECT_EQ(Read(child, kProp), 4);
  EXPECT_EQ(rec->counts[kProp], 1);
  v = 5;
  world.parent->SetValue(kSourceProp, VT_Double, &v);
  scoped.Settle();
  EXPECT_EQ(Read(child, kProp), 5);
  EXPECT_EQ(rec->counts[kProp], 2);
  child->_DetachTemplateParent();
  // The parent's slot records which properties follow it. Detaching must remove the child's entry,
  // or the parent would go on pointing to an object that is destroyed next.
  EXPECT_EQ(world.parent->FindDependencyProperty(kSourceProp)->GetDependentCount(child, kProp), 0u);
  child->Destroy();
  rec->Release();
}

TEST(DependencyNotify, ChangesDuringThePassAreHandledInIt) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  auto *rec = new ChangeRecorder();
  rec->Watch(o);
  // A reaction to kProp writes 0x660003 on the same object: handled in the same pass.
  o->on_updated = [o](uint32_t id) {
    // The check on the identifier keeps the write to 0x660003 from triggering itself again.
    if (id == kProp) {
      double x = 9;
      o->SetValue(0x660003, VT_Double, &x);
    }
  };
  double v = 1;
  o->SetValue(kProp, VT_Double, &v);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(rec->counts[kProp], 1);
  EXPECT_EQ(rec->counts[0x660003], 1);
  // Reset before Destroy, so that tear-down cannot run the hook on an object that is going away.
  o->on_updated = nullptr;
  o->Destroy();
  rec->Release();
}

TEST(DependencyNotify, SelfRedirtyingPropertyIsDeferredNotLooping) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  int runs = 0;
  o->on_updated = [o, &runs](uint32_t) {
    // Each run writes a new number (1, 2, 3 and so on), so the rule that equal values are not
    // announced cannot end the cycle. Only the limit per pass does.
    double x = ++runs;
    o->SetValue(kProp, VT_Double, &x);  // oscillates forever
  };
  double v = 0.5;
  o->SetValue(kProp, VT_Double, &v);
  scoped.layout.UpdateLayoutPri();
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, DependencyObject::kMaxRecalcPerPass + 1);
  // The unfinished property is not lost: the pass asks for another one, which takes it up again.
  EXPECT_TRUE(scoped.layout.IsPassRequested());
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kDependProp), 0u);  // the rest waits
  int after_first = runs;
  scoped.layout.UpdateLayoutPri();  // the next pass goes on with it
  EXPECT_GT(runs, after_first);
  o->on_updated = nullptr;
  o->Destroy();
}

TEST(DependencyObjectNames, SetIdAndScopes) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  std::string forty(40, 'n');
  o->SetID(forty.c_str());
  // An ID keeps at most 31 characters; the other nine of the forty are cut off.
  EXPECT_EQ(std::string(o->GetID()), std::string(31, 'n'));
  o->SetID("");
  EXPECT_EQ(std::string(o->GetID()).size(), 31u);
  auto *scope = new NameScope();
  // Objects named while a scope is current are registered in it. The call returns the previous
  // scope, which has to be put back, or later objects would register here as well.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  Probe *named = new Probe();
  named->SetID("button");
  Probe *twin = new Probe();
  twin->SetID("button");  // the first registration wins
  NameScope::SetCurrentNameScope(previous);
  // The result carries a reference of its own, which the caller must release.
  DependencyObject *found = scope->RetainFindName("button");
  EXPECT_EQ(found, named);
  found->Release();
  // Copying with a name scope: the copy's scope resolves the name to the copy.
  Probe *holder = new Probe();
  holder->RetainSetNameScope(scope);
  named->RetainSetParent(holder);
  // named holds no scope itself; the search goes up to its parent, holder, and uses the scope set
  // there.
  EXPECT_EQ(named->RetainFindName("button"), named);
  named->Release();  // the extra reference of RetainFindName
  DependencyObject *copy = named->CopyObjectWithNameScope();
  ASSERT_NE(copy, nullptr);
  DependencyObject *in_copy = copy->RetainFindName("button");
  EXPECT_EQ(in_copy, copy);
  in_copy->Release();
  EXPECT_EQ(std::string(copy->GetID()), "button");
  copy->Destroy();
  // The parent link is taken down before holder is destroyed.
  named->RetainSetParent(nullptr);
  scope->Destroy();
  holder->Destroy();
  named->Destroy();
  twin->Destroy();
  o->Destroy();
}

TEST(DependencyObjectLife, TearDownKeepsDirtySetAndIgnoresSetters) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  double v = 1;
  o->SetValue(kProp, VT_Double, &v);
  // Destroy gives up the creator's reference. This extra one keeps the memory valid, so that the
  // torn-down object can still be examined.
  o->AddRef();
  o->Destroy();
  EXPECT_EQ(o->GetLifeState(), kLifeTornDown);
  EXPECT_TRUE(o->IsPropertyDirty(kProp));
  // An update on an object that is not alive returns without work, so the dirty mark stays and
  // nothing is announced.
  o->UpdateDependProp();
  EXPECT_TRUE(o->IsPropertyDirty(kProp));
  o->SetValue(0x660005, VT_Double, &v);  // no slot for an object that is not alive
  EXPECT_EQ(o->FindDependencyProperty(0x660005), nullptr);
  EXPECT_EQ(o->GetValue(kProp), nullptr);
  // The first SetValue queued the object, so the queue is emptied before the last reference goes.
  scoped.layout.Clear();
  o->Release();
}

TEST(DependencyObjectLife, CopyTakesOrdinaryPropertiesOnly) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  double v = 3;
  o->SetValue(kProp, VT_Double, &v);
  o->SetValue(kStateProp, VT_Double, &v);
  o->SetValue(0x661001, VT_Double, &v);
  auto *rec = new ChangeRecorder();
  rec->Watch(o);
  auto *copy = static_cast<DependencyObject *>(o->Copy());
  // Matches the upper part of the property identifiers used here: 0x660001 >> 16 is 0x66.
  EXPECT_EQ(copy->GetClassId(), 0x66u);
  EXPECT_EQ(Read(copy, kProp), 3);
  // Of the three properties set on o, only kProp arrives; 0x662001 and 0x661001 are left out.
  EXPECT_EQ(copy->GetValue(kStateProp), nullptr);
  EXPECT_EQ(copy->GetValue(0x661001), nullptr);
  EXPECT_EQ(copy->GetHandlerCount(0x20011), 0u);
  copy->Destroy();
  o->Destroy();
  rec->Release();
}

}  // namespace

namespace {

// Stands for the document being parsed. Its 42 differs from the 7 and 8 in the probe's own
// resources, so the value read shows which of the two was asked.
class StaticParser : public quindle_test::TableParser {
 public:
  StaticParser() : TableParser({}) {}
  QuiValue *RetainStaticResourceValue(const Key *key) override {
    if (std::string(key->Text()) != "k") return nullptr;
    double v = 42;
    return new QuiValue(VT_Double, &v);
  }
};

TEST(DependencyExtensions, StaticResourceResolvesAtOnce) {
  ScopedLayout scoped;
  Probe *o = new Probe();
  o->resources["k"] = 7;
  auto *ext = new MarkupExtension(kMEStaticResource, "k");
  EXPECT_EQ(o->OnParseMarkupExtension(nullptr, kProp, ext), 1);  // not parsing: the object's chain
  EXPECT_EQ(Read(o, kProp), 7);
  EXPECT_EQ(o->FindDependencyProperty(kProp)->PeekLocalExtension(), nullptr);  // value only
  o->resources["k"] = 8;
  o->OnResourceChanged();
  EXPECT_EQ(Read(o, kProp), 7);  // static: not looked up again
  StaticParser parser;
  Probe *p = new Probe();
  EXPECT_EQ(p->OnParseMarkupExtension(&parser, kProp, ext), 1);  // parsing: the document's look-up
  EXPECT_EQ(Read(p, kProp), 42);
  auto *missing = new MarkupExtension(kMEStaticResource, "none");
  Probe *q = new Probe();
  // The return value says whether the extension was usable, not whether the key was found. A
  // missing key gives 1 and leaves the property without a value.
  EXPECT_EQ(q->OnParseMarkupExtension(&parser, kProp, missing), 1);  // valid, not found
  EXPECT_EQ(q->GetValue(kProp), nullptr);
  auto *invalid = new MarkupExtension(kMEStaticResource, "");
  EXPECT_EQ(q->OnParseMarkupExtension(&parser, kProp, invalid), 0);
  EXPECT_EQ(q->OnParseMarkupExtension(&parser, kProp, nullptr), 0);
  // A dynamic resource follows changes.
  auto *dynamic = new MarkupExtension(kMEDynamicResource, "k");
  o->OnParseMarkupExtension(nullptr, 0x660004, dynamic);
  EXPECT_EQ(Read(o, 0x660004), 8);
  o->resources["k"] = 9;
  // Evaluates dynamic extensions again, so 0x660004 moves from 8 to 9. kProp keeps the 7 it
  // received from the static one, because no extension was stored with it.
  o->OnResourceChanged();
  EXPECT_EQ(Read(o, 0x660004), 9);
  for (Object *x : {static_cast<Object *>(ext), static_cast<Object *>(missing), static_cast<Object *>(invalid),
                    static_cast<Object *>(dynamic)})
    x->Release();
  o->Destroy();
  p->Destroy();
  q->Destroy();
}

}  // namespace

namespace {

TEST(DependencyObjectLife, SlotCopyRules) {
  ScopedLayout scoped;
  World world;
  auto *timeline = reinterpret_cast<AnimationTimeline *>(0x30);
  Probe *o = new Probe();
  double v = 4;
  o->parsing_template = 1;
  o->SetValue(0x660021, VT_Double, &v);  // template value only
  o->parsing_template = 0;
  Setter *style = MakeSetter(5, nullptr);
  o->PushStyleSetter(0x660022, style);  // style setter only: copied as an empty slot
  o->PushAnimationValue(timeline, 0x660023, VT_Double, &v);  // animation only: not copied
  o->parsing_template = 1;
  auto *dyn = new MarkupExtension(kMEDynamicResource, "k");
  // With the parse flag on, the extension goes to the template layer, which is copied along with
  // the object.
  o->SetLVMarkupExtension(0x660024, dyn, nullptr);  // template extension
  o->parsing_template = 0;
  o->resources["k"] = 6;
  auto *copy = new Probe();  // Probe has no Copy of its own: copy into one by hand
  copy->_Copy(o);
  // Differs from the 6 in o, so reading 7 proves that the copy looks the key up in its own
  // resources rather than taking over a computed value.
  copy->resources["k"] = 7;
  EXPECT_EQ(Read(copy, 0x660021), 4);
  ASSERT_NE(copy->FindDependencyProperty(0x660022), nullptr);
  EXPECT_EQ(copy->GetValue(0x660022), nullptr);
  EXPECT_EQ(copy->FindDependencyProperty(0x660023), nullptr);
  EXPECT_EQ(Read(copy, 0x660024), 7);  // the shared extension evaluated for the copy
  // Dependents: null objects and id 0 are ignored; counts go up and down.
  o->BindingDependProperty(kProp, nullptr, 5);
  o->BindingDependProperty(kProp, copy, 0);
  DependencyProperty *slot = o->FindDependencyProperty(kProp);
  // The ignored calls may or may not have created the slot, so a missing one is accepted too.
  EXPECT_TRUE(slot == nullptr || slot->GetDependentCount(copy, 0) == 0);
  o->BindingDependProperty(kProp, copy, 0x660030);
  o->BindingDependProperty(kProp, copy, 0x660030);
  slot = o->FindDependencyProperty(kProp);
  // Equal bindings are counted, not merged, so each one needs its own unbind before the record is
  // gone.
  EXPECT_EQ(slot->GetDependentCount(copy, 0x660030), 2u);
  o->UnbindDependProperty(kProp, copy, 0x660030);
  EXPECT_EQ(slot->GetDependentCount(copy, 0x660030), 1u);
  o->UnbindDependProperty(kProp, copy, 0x660031);  // never recorded: nothing
  o->UnbindDependProperty(kProp, copy, 0x660030);
  EXPECT_EQ(slot->GetDependentCount(copy, 0x660030), 0u);
  // Enter/exit trigger collections can be cleared and filled again.
  auto *trigger = new FixedCondition(true);
  o->RetainPushStyleEnterExitActionsTrigger(kProp, trigger);
  o->RetainPushControlTemplateEnterExitActionsTrigger(kProp, trigger);
  o->ClearAllStyleEnterExitActionsTrigger();
  o->ClearAllControlTemplateEnterExitActionsTrigger();
  o->RetainPushStyleEnterExitActionsTrigger(kProp, trigger);
  // Two references: the test's and that of the style collection just filled again. Those from the
  // cleared collections must have been given back.
  EXPECT_EQ(trigger->GetRefCount(), 2);
  o->ClearAllStyleEnterExitActionsTrigger();
  EXPECT_EQ(trigger->GetRefCount(), 1);
  trigger->Release();
  style->Release();
  dyn->Release();
  copy->Destroy();
  o->Destroy();
}

}  // namespace

// A template value and a template binding kept together (a template root's default bindings):
// the template value wins; the binding shows only where the template sets nothing.
TEST(DependencyLayers, TemplateValueBeatsTheKeptTemplateBinding) {
  ScopedLayout scoped;
  World world;
  double parent = 8;
  world.parent->SetValue(kSourceProp, VT_Double, &parent);
  // A probe under the parent whose property has a template value (unless null) and then keeps
  // a default binding to "Source" beside it, as a template root's copy does.
  auto bound = [&world](const double *own) {
    Probe *o = new Probe();
    o->template_parent = world.parent;
    // Null means no template value at all, which is different from a template value of zero.
    if (own) {
      o->parsing_template = 1;
      o->SetValue(kProp, VT_Double, own);
      o->parsing_template = 0;
    }
    auto *b = new TemplateBindingExtension("Source");
    // Writes to the slot directly. SetTemplateBinding on the object would take the place of the
    // template value, since both share one level, whereas this call keeps the two side by side.
    o->PrepareDependencyProperty(kProp)->SetTemplateBindingOverValue(b);
    b->Release();
    // The direct write to the slot bypasses the object's own bookkeeping, so the property has to
    // be marked for recalculation by hand.
    o->InvalidateProperty(kProp);
    o->EndApplyTemplate();
    return o;
  };
  double own = 3;
  Probe *o = bound(&own);
  Probe *bare = bound(nullptr);  // the same binding without a template value follows the parent
  scoped.Settle();
  // Both probes have the same binding to the parent's 8. The template value 3 hides it in o, while
  // bare has nothing above it.
  EXPECT_EQ(Read(o, kProp), 3);
  EXPECT_EQ(Read(bare, kProp), 8);
  double local = 1;
  o->SetValue(kProp, VT_Double, &local);  // a local value beats both
  scoped.Settle();
  EXPECT_EQ(Read(o, kProp), 1);
  // Both probes point to the world's parent, so they are destroyed before the world goes out of
  // scope.
  bare->Destroy();
  o->Destroy();
}
