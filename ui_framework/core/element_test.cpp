// The element: tree operations, tear-down, templates, properties, parsing, measure and arrange.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quindle/Element.h"
#include "quindle/Window.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ScopedLayout;
using quindle_test::TableParser;

namespace {

// Builds small element trees by hand, changes them, and checks the resulting geometry, pending
// flags, queue lengths and reference counts. Many changes are deferred: a setter queues work in
// the layout wrapped by ScopedLayout and Settle runs it, so a check made before Settle can see a
// different state from one made after it. The tests own what they create: elements that a parent
// or a back slot has taken are released, the root is destroyed, the layout queues are cleared, and
// a window, where there is one, goes last.
class CountingWindow : public Window {
 public:
  void MovePass() override { ++move_passes; }
  // Zero this just before the step under test, because settling the window earlier may already
  // have added passes.
  int move_passes = 0;
};

// The caller owns the returned reference. Inserting the element gives the parent a reference of
// its own, so the caller still has to release this one.
Element *Named(const char *id) {
  auto *e = new Element();
  e->SetID(id);
  return e;
}

// Valid indexes run from -1, which appends, up to the child count. With x and y in place, 2 is
// still accepted as the end position and 3 is refused. A refused child must be left without a
// parent.
TEST(ElementTree, InsertIndexTable) {
  ScopedLayout scoped;
  const struct {
    int index;
    bool ok;
  } cases[] = {{-1, true}, {0, true}, {2, true}, {3, false}, {-2, false}, {100, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    Element *parent = Named("p");
    Element *x = Named("x"), *y = Named("y");
    parent->InsertChild(-1, x);
    parent->InsertChild(-1, y);
    Element *child = Named("c");
    EXPECT_EQ(parent->InsertChild(c.index, child), c.ok);
    EXPECT_EQ(child->GetParent() == parent, c.ok);
    if (c.ok) {
      // An index of -1 puts the child after x and y, so it is expected at position 2; other
      // accepted values name the position directly.
      size_t at = c.index == -1 ? 2u : static_cast<size_t>(c.index);
      EXPECT_EQ(parent->GetChild(at), child);
    }
    // The parent holds its own references to x and y, so dropping these leaves both alive until
    // the parent is destroyed.
    for (Element *e : {x, y}) e->Release();
    // An element's property slots hold it: one that was never inserted is ended by Destroy.
    if (c.ok) child->Release();
    else child->Destroy();
    parent->Destroy();
  }
}

// The finished tree has c and the second "dup" (e) under a, b under c, and the first "dup" (d)
// under b. The element "backonly" sits in the back slot of a and is not a child.
TEST(ElementTree, ParentRulesFindAndAncestors) {
  ScopedLayout scoped;
  Element *a = Named("a"), *b = Named("b"), *c = Named("c"), *d = Named("dup"), *e = Named("dup");
  EXPECT_FALSE(a->InsertChild(-1, nullptr));
  EXPECT_TRUE(a->InsertChild(-1, b));
  EXPECT_FALSE(c->InsertChild(-1, b));  // already has a parent
  // Removal reports success just once. It also clears the parent of b, which is what lets c accept
  // b two steps later.
  EXPECT_TRUE(a->RemoveChild(b));
  EXPECT_FALSE(a->RemoveChild(b));
  EXPECT_TRUE(c->InsertChild(-1, b));
  EXPECT_TRUE(a->InsertChild(-1, c));
  EXPECT_TRUE(b->InsertChild(-1, d));
  EXPECT_TRUE(a->InsertChild(-1, e));
  Element *back = Named("backonly");
  a->SetBackObject(back);
  Element *found = nullptr;
  EXPECT_TRUE(a->FindElement("a", &found));
  EXPECT_EQ(found, a);
  // FindElement hands out a counted reference, so each hit has to be released before the pointer
  // is reused.
  found->Release();
  EXPECT_TRUE(a->FindElement("dup", &found));
  EXPECT_EQ(found, d);  // depth first, list order
  found->Release();
  // A marker address that is never dereferenced. It shows that a failed search leaves the output
  // pointer untouched, and also that the search does not enter the back slot.
  found = reinterpret_cast<Element *>(0x1);
  EXPECT_FALSE(a->FindElement("backonly", &found));
  EXPECT_EQ(found, reinterpret_cast<Element *>(0x1));
  EXPECT_FALSE(a->FindElement(nullptr, &found));
  Element *common = d->FindCommonAncestor(e);
  EXPECT_EQ(common, a);
  common->Release();
  // c is itself an ancestor of d, so the result may be one of the two elements asked about.
  common = c->FindCommonAncestor(d);
  EXPECT_EQ(common, c);
  common->Release();
  Element *other = Named("other");
  // Elements in separate trees share no ancestor, and a null argument gives the same null result,
  // so there is nothing to release here.
  EXPECT_EQ(d->FindCommonAncestor(other), nullptr);
  EXPECT_EQ(d->FindCommonAncestor(nullptr), nullptr);
  EXPECT_TRUE(a->IsAncestor(d));
  EXPECT_FALSE(d->IsAncestor(a));
  // The relation is strict: an element does not count as its own ancestor.
  EXPECT_FALSE(a->IsAncestor(a));
  EXPECT_EQ(d->GetRoot(), a);
  for (Element *x : {b, c, d, e, back}) x->Release();
  other->Destroy();
  a->Destroy();
}

// Destroying the root tears down the whole subtree even while the test still holds references to
// the lower elements. Those objects stay readable, but they are detached and can't be used as
// parents again.
TEST(ElementTree, TearDownReachesChildrenHeldElsewhere) {
  ScopedLayout scoped;
  Element *root = Named("root"), *child = Named("child"), *grandchild = Named("gc");
  root->InsertChild(-1, child);
  child->InsertChild(-1, grandchild);
  root->Destroy();
  EXPECT_EQ(child->GetLifeState(), kLifeTornDown);
  EXPECT_EQ(grandchild->GetLifeState(), kLifeTornDown);
  EXPECT_EQ(child->GetParent(), nullptr);
  Element *late = Named("late");
  EXPECT_FALSE(child->InsertChild(-1, late));  // a torn-down element takes no child
  late->Destroy();
  // The layout queues can hold references as well. They must be emptied before the count is read,
  // or the 1 expected below could include a queue's share.
  scoped.layout.Clear();
  EXPECT_EQ(child->GetRefCount(), 1);
  child->Release();
  grandchild->Release();
}

// Reordering children must not cause a new measure. The window is attached so that layout is live,
// and the tree is settled first so that a queue length of 0 can be put down to the move alone.
TEST(ElementTree, MoveChildChangesOrderOnly) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  Element *p = Named("p"), *x = Named("x"), *y = Named("y");
  p->InsertChild(-1, x);
  p->InsertChild(-1, y);
  p->SetWindow(window);
  scoped.Settle();
  p->MoveChildToEnd(x);
  EXPECT_EQ(p->GetChild(1), x);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 0u);
  p->MoveChildToHead(x);
  EXPECT_EQ(p->GetChild(0), x);
  x->Release();
  y->Release();
  p->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

// Swapping the template must remove the old expanded copy from the control, not add the new one
// beside it. The child count, the searches by ID and the life state of the old copy check this
// from three sides.
TEST(ElementTemplate, ChangingTwiceLeavesNoCopyBehind) {
  ScopedLayout scoped;
  // Both local references are released before returning, so the template keeps the root and the
  // root keeps the inner element. The caller owns the template and destroys it after the control.
  auto make_template = [](const char *name) {
    Element *root = Named(name);
    Element *inner = Named((std::string(name) + "_inner").c_str());
    root->InsertChild(-1, inner);
    inner->Release();
    auto *t = new ControlTemplate(root);
    root->Release();
    return t;
  };
  ControlTemplate *first = make_template("first");
  ControlTemplate *second = make_template("second");
  Element *control = Named("control");
  control->SetLocalTemplate(first);
  // The template is expanded when the queued work runs, so the control's children can be checked
  // only after this call.
  scoped.Settle();
  ASSERT_EQ(control->GetChildCount(), 1u);
  Element *copy1 = control->GetChild(0);
  EXPECT_STREQ(copy1->GetID(), "first");
  // The copied root and the element nested inside it both name the control as template parent, not
  // the element directly above them.
  EXPECT_EQ(copy1->GetTemplateParent(), control);
  EXPECT_EQ(copy1->GetChild(0)->GetTemplateParent(), control);
  // GetChild lends its pointer without a reference. This one keeps the first copy readable after
  // the control has dropped it.
  copy1->AddRef();
  control->SetLocalTemplate(second);
  scoped.Settle();
  ASSERT_EQ(control->GetChildCount(), 1u);
  EXPECT_STREQ(control->GetChild(0)->GetID(), "second");
  EXPECT_EQ(copy1->GetLifeState(), kLifeTornDown);  // the first copy was destroyed
  Element *found = nullptr;
  EXPECT_FALSE(control->FindElement("first", &found));
  EXPECT_FALSE(control->FindElement("first_inner", &found));
  EXPECT_TRUE(control->FindElement("second_inner", &found));
  found->Release();
  control->Destroy();
  scoped.layout.Clear();
  // With the control gone and the queues empty, the test's own reference must be the last one. A
  // higher count would mean that something still holds the replaced copy.
  EXPECT_EQ(copy1->GetRefCount(), 1);
  copy1->Release();
  first->Destroy();
  second->Destroy();
}

// An element is shown only if its own switch and those of its ancestors are on. SetVisible changes
// the element's own switch, while IsVisible gives the combined result, which reaches descendants
// when the queued work runs.
TEST(ElementProperties, VisibilityPropagates) {
  ScopedLayout scoped;
  Element *p = Named("p"), *c = Named("c"), *g = Named("g");
  p->InsertChild(-1, c);
  c->InsertChild(-1, g);
  // c is switched off before its parent, so that turning p back on later can prove that the
  // setting of c survived.
  c->SetVisible(0);
  scoped.Settle();
  p->SetVisible(0);
  scoped.Settle();
  for (Element *e : {p, c, g}) EXPECT_FALSE(e->IsVisible()) << e->GetID();
  p->SetVisible(1);
  scoped.Settle();
  EXPECT_TRUE(p->IsVisible());
  EXPECT_FALSE(c->IsVisible());  // its own switch is off
  EXPECT_FALSE(g->IsVisible());
  c->SetVisible(1);
  scoped.Settle();
  EXPECT_TRUE(g->IsVisible());
  // Inserting under a hidden parent hides at once.
  p->SetVisible(0);
  scoped.Settle();
  Element *late = Named("late");
  p->InsertChild(-1, late);
  EXPECT_FALSE(late->IsVisible());
  // Starting from 1 proves that GetValue really writes the 0, so the property agrees with
  // IsVisible.
  signed char v = 1;
  late->GetValue(kPropIsVisible, VT_Bool, &v);
  EXPECT_EQ(v, 0);
  // Enable and PosInteger follow the same rule.
  c->SetEnable(0);
  scoped.Settle();
  EXPECT_FALSE(g->IsEnable());
  for (Element *e : {c, g, late}) e->Release();
  p->Destroy();
}

// Covers setter range checks, the link between a fixed and an automatic width, default values, and
// the conversion of font properties into a font record.
TEST(ElementProperties, AccessorsTable) {
  ScopedLayout scoped;
  Element *e = Named("e");
  e->SetShadowOpacity(0.5);
  // Values outside 0 to 1 are refused and the stored 0.5 stays. Markup behaves differently:
  // ParseAttributes shows 1.5 being stored as 1.
  e->SetShadowOpacity(1.5);
  e->SetShadowOpacity(-0.1);
  EXPECT_EQ(e->GetShadowOpacity(), 0.5);
  EXPECT_TRUE(e->HasShadow());
  e->ClearShadow();
  EXPECT_FALSE(e->HasShadow());
  EXPECT_FALSE(e->HasGlow());
  e->SetWidth(40);
  EXPECT_FALSE(e->GetAutoWidth());
  // Turning the automatic width on discards the stored 40, so GetWidth falls back to 0.
  e->SetAutoWidth(1);
  EXPECT_TRUE(e->GetAutoWidth());
  EXPECT_EQ(e->GetWidth(), 0.0);
  // Turning it off again brings no width back. As long as no width is set, the element still
  // reports an automatic one.
  e->SetAutoWidth(0);
  EXPECT_TRUE(e->GetAutoWidth());
  DRect m{1, 2, 3, 4};
  e->SetMargin(&m);
  e->SetHeight(10);
  // The layout size is the element's size plus the margins on both sides. The automatic width
  // counts as 0, giving 4, and the height gives 10 + 2 + 4 = 16.
  EXPECT_EQ(e->GetLayoutWidth(), 0 + 1 + 3);
  EXPECT_EQ(e->GetLayoutHeight(), 10 + 2 + 4);
  EXPECT_FALSE(e->GetMargin(nullptr));
  // These three were never set on this element, so the checks pin the default values.
  EXPECT_EQ(e->GetFontWeight(), 4u);
  EXPECT_EQ(e->GetHorizontalAlignment(), 1u);
  EXPECT_EQ(e->GetLayoutMethodProp(), 1u);
  // _PrepareFont: weight table, italic, underline, face name cut to 31 bytes.
  const struct {
    uint32_t weight;
    int32_t expected;
  } weights[] = {{0, 0}, {1, 100}, {3, 300}, {4, 400}, {5, 500}, {9, 900}, {10, 400}, {77, 400}};
  std::string family(40, 'f');
  e->SetFontFamily(family.c_str());
  e->SetFontStyle(1);
  e->SetTextUnderline(1);
  e->SetFontSize(13);
  for (const auto &w : weights) {
    e->SetFontWeight(w.weight);
    _MAGFONT font;
    EXPECT_TRUE(e->_PrepareFont(&font));
    // The tested weights from 0 to 9 are multiplied by 100, so 3 becomes 300. The out-of-range 10
    // and 77 fall back to 400, the same result as weight 4.
    EXPECT_EQ(font.weight, w.expected) << w.weight;
    EXPECT_EQ(font.italic, 1);
    EXPECT_EQ(font.underline, 1);
    EXPECT_EQ(font.height, 13);
    EXPECT_EQ(std::string(font.face_name), std::string(31, 'f'));
  }
  e->Destroy();
}

// Lookup by property name is exact, while the named values in the table match without regard to
// case. An unknown name gives index or code 0, and a value that can't be parsed gives false.
TEST(ElementProperties, NamesAndParseValue) {
  ScopedLayout scoped;
  Element *e = Named("e");
  EXPECT_EQ(e->Property2Index("Width"), 0x20001u);
  EXPECT_EQ(e->Property2Index("width"), 0u);
  EXPECT_EQ(e->Property2Index("LayoutMethod"), 0u);
  // The index lookup knows the property under this spelling and no other near it. Markup differs,
  // since ParseAttributes sets the same kind of value through "LayoutMethod".
  EXPECT_EQ(e->Property2Index("LayoutMothed"), 0x20005u);
  EXPECT_EQ(e->Property2Index(nullptr), 0u);
  const struct {
    const char *name, *text;
    bool ok;
    uint32_t value;
  } named[] = {{"FontWeight", "bOLd", true, 7},       {"FontWeight", "Boldest", false, 0},
               {"HorizontalAlignment", "stretch", true, 3}, {"DockPanel.Dock", "Bottom", true, 3},
               {"TextTrimming", "wordellipsis", true, 4}, {"TextWrapping", "Wrap", true, 2},
               {"FontStyle", "italic", true, 1},         {"TextAlignment", "justify", true, 3}};
  for (const auto &c : named) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // Reset for each row, so that a refused text such as "Boldest" can be seen to leave the output
    // null.
    QuiValue *v = nullptr;
    EXPECT_EQ(e->ParseValue(c.name, c.text, &v), c.ok);
    if (c.ok) {
      uint32_t got = 0;
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(v->GetDword(&got));
      EXPECT_EQ(got, c.value);
      // A successful parse gives the caller a reference to the value, which has to be released
      // here.
      v->Release();
    } else {
      EXPECT_EQ(v, nullptr);
    }
  }
  QuiValue *v = nullptr;
  EXPECT_TRUE(e->ParseValue("Margin", "1,2,3,4", &v));
  DRect r{1, 2, 3, 4};
  EXPECT_TRUE(v->SameValue(VT_DRect, &r));
  v->Release();
  v = nullptr;
  EXPECT_FALSE(e->ParseValue("Nope", "1", &v));
  EXPECT_FALSE(e->ParseValue("Width", nullptr, &v));
  EXPECT_EQ(e->ParseEventCode("touchdown"), 0x20000u);
  EXPECT_EQ(e->ParseEventCode("MouseLeave"), 0x20027u);
  EXPECT_EQ(e->ParseEventCode("Nothing"), 0u);
  e->Destroy();
}

// Feeds attributes through Parse and reads them back with the typed getters. The element starts
// without an ID because the "id" attribute is expected to supply it.
TEST(ElementProperties, ParseAttributes) {
  ScopedLayout scoped;
  Element *e = new Element();
  TableParser parser({{"id", "panel"},
                      {"Width", "120"},
                      {"LayoutMethod", "overlay"},
                      {"HorizontalAlignment", "Tail"},
                      {"BkColor", "#FF336699"},
                      {"Margin", "1,2,3,4"},
                      {"Visible", "FALSE"},
                      {"FontWeight", "semibold"},
                      {"Shadow.Opacity", "1.5"},
                      {"Tips", "hello"},
                      {"Height", ""},
                      {"Style", "MyStyle"},
                      {"HitTestVisible", "false"},
                      {"FontSize", "#10"}});
  e->Parse(&parser);
  EXPECT_STREQ(e->GetID(), "panel");
  EXPECT_EQ(e->GetWidth(), 120);
  EXPECT_TRUE(e->GetAutoHeight());  // empty text is ignored
  EXPECT_EQ(e->GetLayoutMethodProp(), 2u);
  EXPECT_EQ(e->GetHorizontalAlignment(), 2u);
  // The eight hexadecimal digits after the # are kept in the order written, so FF stays the
  // highest byte.
  EXPECT_EQ(e->GetBkColor(), 0xFF336699u);
  DRect m;
  e->GetMargin(&m);
  // Margins are read in the order left, top, right, bottom, so the third number is the right one.
  EXPECT_EQ(m.right, 3);
  EXPECT_EQ(e->GetVisible(), 0);
  EXPECT_EQ(e->GetFontWeight(), 6u);
  EXPECT_EQ(e->GetShadowOpacity(), 1.0);  // out of range in markup: stored as 1
  // A leading # marks hexadecimal in a size as well: "#10" is 16, not 10.
  EXPECT_EQ(e->GetFontSize(), 16);
  EXPECT_FALSE(e->GetElementFlags() & kEleHitTestVisible);
  // Style text is not resolved while parsing. It is stored on the property as a dynamic resource
  // extension whose key is the text.
  DependencyProperty *style = e->FindDependencyProperty(kPropStyle);
  ASSERT_NE(style, nullptr);
  ASSERT_NE(style->PeekLocalExtension(), nullptr);
  EXPECT_EQ(style->PeekLocalExtension()->GetMEType(), kMEDynamicResource);
  EXPECT_STREQ(style->PeekLocalExtension()->GetKey(), "MyStyle");
  QuiValue *tips = e->GetValue(kPropTips);
  const char *text = nullptr;
  // The text is borrowed from the value, so it has to be compared before the value is released.
  tips->GetStr(&text);
  EXPECT_STREQ(text, "hello");
  tips->Release();
  // A markup extension in a property attribute.
  Element *f = new Element();
  TableParser ext(std::map<std::string, std::string>{{"Width", "{Binding ElementName=panel Path=Width}"}});
  f->Parse(&ext);
  // A binding is kept as an extension on the property instead of becoming a number, with
  // ElementName and Path split into separate fields.
  DependencyProperty *width = f->FindDependencyProperty(kPropWidth);
  ASSERT_NE(width->PeekLocalExtension(), nullptr);
  EXPECT_EQ(width->PeekLocalExtension()->GetMEType(), kMEBinding);
  EXPECT_STREQ(width->PeekLocalExtension()->GetElementName(), "panel");
  EXPECT_STREQ(width->PeekLocalExtension()->Property(), "Width");
  f->Destroy();
  e->Destroy();
}

// Measure and arrange examples.
struct LayoutCase {
  // One row of inputs followed by the expected results. h_align uses 0 for Head, 1 for Center, 2
  // for Tail and 3 for Stretch. calc_width asks for the arranged width to follow the desired width
  // instead of filling the room.
  const char *name;
  double width, max_width, min_width;  // NaN: no value
  double margin;
  uint32_t h_align;
  bool calc_width;
  DSize available;
  DRect final_rect;
  double desired_width, desired_height, actual_x, actual_width;
};

TEST(ElementLayout, MeasureArrangeTable) {
  // NaN marks an input as unset, which 0 could not do because 0 is itself a possible width.
  const double no = std::nan("");
  const LayoutCase cases[] = {
      {"Width above MaxWidth", 100, 50, no, 0, 1, false, {300, 200}, {0, 0, 300, 200}, 100, 200, 100, 100},
      {"MinWidth wins over MaxWidth", no, 50, 80, 0, 1, false, {200, 200}, {0, 0, 200, 200}, 80, 200, 0, 200},
      {"margins reduce the desired size", no, no, no, 10, 1, false, {300, 200}, {0, 0, 300, 200}, 280, 180, 10, 280},
      {"Tail with margins", no, no, no, 10, 2, false, {300, 200}, {0, 0, 300, 200}, 280, 180, 10, 280},
      {"Width 100 centred", 100, no, no, 0, 1, false, {300, 200}, {0, 0, 300, 200}, 100, 200, 100, 100},
      {"Head", 100, no, no, 0, 0, false, {300, 200}, {20, 0, 320, 200}, 100, 200, 20, 100},
      {"Tail", 100, no, no, 0, 2, false, {300, 200}, {20, 0, 320, 200}, 100, 200, 220, 100},
      {"Stretch places like Center", 100, no, no, 0, 3, false, {300, 200}, {0, 0, 300, 200}, 100, 200, 100, 100},
      {"size to desired", no, 60, no, 5, 0, true, {300, 200}, {0, 0, 300, 200}, 60, 190, 5, 60},
      {"Width wider than the room", 500, no, no, 0, 1, false, {300, 200}, {0, 0, 300, 200}, 500, 200, -100, 500},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout and window for each row keep queued work from one case out of the next.
    ScopedLayout scoped;
    auto *window = new CountingWindow();
    Element *e = Named("e");
    // The setter is skipped when there is no value, because calling it would end the automatic
    // width that the row relies on.
    if (!std::isnan(c.width)) e->SetWidth(c.width);
    if (!std::isnan(c.max_width)) e->SetMaxWidth(c.max_width);
    if (!std::isnan(c.min_width)) e->SetMinWidth(c.min_width);
    DRect m{c.margin, c.margin, c.margin, c.margin};
    e->SetMargin(&m);
    e->SetHorizontalAlignment(c.h_align);
    e->SetCalcWidth(c.calc_width);
    e->SetWindow(window);
    e->SetAvailableSize(&c.available);
    e->SetFinalRect(&c.final_rect);
    scoped.Settle();
    // A set Width is used as it is, even above MaxWidth: 100 beats 50. Otherwise the available
    // size less margins is limited by MaxWidth and then by MinWidth, so 200 drops to 50 and rises
    // to 80. Margins of 10 turn 300 into 280.
    EXPECT_EQ(e->GetDesiredWidth(), c.desired_width);
    EXPECT_EQ(e->GetDesiredHeight(), c.desired_height);
    // Spare room is split by alignment: Center gives (300 - 100) / 2 = 100, and Tail in a
    // rectangle ending at 320 gives 320 - 100 = 220. An element wider than the room starts outside
    // it, at (300 - 500) / 2 = -100.
    EXPECT_EQ(e->GetActualX(), c.actual_x);
    // Without a Width the element fills the rectangle less its margins, so a desired 80 is still
    // arranged at 200. With calc_width set, the desired 60 is used instead.
    EXPECT_EQ(e->GetActualWidth(), c.actual_width);
    // The start value -1 can't be a real width, so the check also proves that the property was
    // written and matches the getter.
    double state = -1;
    e->GetValue(kPropActualWidth, VT_Double, &state);
    EXPECT_EQ(state, c.actual_width);
    e->Destroy();
    scoped.layout.Clear();
    window->Destroy();
  }
}

// Layout work on a hidden element is put off, not lost: the queue entry is used up but the pending
// flags stay. Showing the element queues the work again, and the width set while hidden then takes
// effect.
TEST(ElementLayout, HiddenElementKeepsItsPendingFlags) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  Element *p = Named("p"), *c = Named("c");
  p->InsertChild(-1, c);
  p->SetWindow(window);
  scoped.Settle();
  c->SetVisible(0);
  scoped.Settle();
  c->SetWidth(33);
  scoped.Settle();
  EXPECT_TRUE(c->GetLayoutFlags() & kLayMeasurePending);
  EXPECT_TRUE(c->GetLayoutFlags() & kLayArrangePending);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 0u);
  c->SetVisible(1);
  scoped.layout.UpdateLayoutPri();
  EXPECT_FALSE(c->GetLayoutFlags() & kLayMeasurePending);
  EXPECT_EQ(c->GetDesiredWidth(), 33);
  c->Release();
  p->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

// Checks which changes are reported and which queue they reach: measure, the parent's measure, or
// a window repaint.
TEST(ElementLayout, ChangeReportsAndQueues) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  Element *p = Named("p"), *c = Named("c");
  p->InsertChild(-1, c);
  p->SetWindow(window);
  DSize size{50, 50};
  c->SetAvailableSize(&size);
  scoped.Settle();
  // An equal available size reports nothing while no measure is pending.
  c->SetAvailableSize(&size);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 0u);
  c->SetDirtyMeasure();
  // Clearing the queues and popping c takes it off the lists but leaves its measure pending. In
  // that state even an equal size has to be reported again.
  scoped.layout.Clear();
  c->PopFromMeasureList();
  c->PopFromArrangeList();
  c->SetAvailableSize(&size);  // pending: reports again
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kMeasure), 1u);
  scoped.Settle();
  // Grid.Row queues the parent for measure without repainting the window.
  window->move_passes = 0;
  c->SetGridRow(2);
  scoped.layout.UpdateLayoutPri();
  EXPECT_EQ(window->move_passes, 0);
  c->SetGridRow(3);
  scoped.layout.GetQueueLength(QuiLayout::kDependProp);
  // Running just the property step by hand leaves the work it queues in place, so it can be
  // inspected. Settle would already have drained it.
  c->UpdateDependProp();
  EXPECT_TRUE(p->BeInMeasureList());
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kInvalWin), 0u);
  scoped.Settle();
  // Width queues a repaint.
  c->SetWidth(10);
  c->UpdateDependProp();
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kInvalWin), 1u);
  c->Release();
  p->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

// PrepareCanvasFRect takes the room offered by the parent and overwrites it with the element's own
// rectangle, which is why r is filled again before each call.
TEST(ElementLayout, CanvasPlacement) {
  ScopedLayout scoped;
  Element *e = Named("e");
  e->SetWidth(30);
  e->SetHeight(20);
  DRect r{100, 50, 400, 300};
  e->PrepareCanvasFRect(&r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  // With no canvas offsets the element sits at the top left corner of the room at its own size:
  // 100 + 30 = 130 and 50 + 20 = 70.
  EXPECT_EQ(r.right, 130);
  EXPECT_EQ(r.bottom, 70);
  e->SetCanvasRight(10);
  e->SetCanvasTop(5);
  r = DRect{100, 50, 400, 300};
  e->PrepareCanvasFRect(&r);
  // The right offset is measured inwards from the right edge: 400 - 10 = 390, and the width of 30
  // puts the left edge at 360. The top offset gives 50 + 5 = 55.
  EXPECT_EQ(r.right, 390);
  EXPECT_EQ(r.left, 360);
  EXPECT_EQ(r.top, 55);
  EXPECT_EQ(r.bottom, 75);
  e->SetCanvasLeft(7);  // Left wins over Right
  r = DRect{100, 50, 400, 300};
  e->PrepareCanvasFRect(&r);
  // The right offset of 10 is still set but ignored: 100 + 7 = 107, plus the width of 30 is 137.
  EXPECT_EQ(r.left, 107);
  EXPECT_EQ(r.right, 137);
  e->Destroy();
}

// The back object gets the area the element itself ends up with, not the whole rectangle it was
// offered.
TEST(ElementLayout, BackObjectCoversTheElement) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  Element *e = Named("e"), *back = Named("back");
  e->SetWidth(80);
  e->SetHeight(40);
  e->SetBackObject(back);
  quindle_test::PlaceInWindow(e, window, DRect{0, 0, 200, 100});
  scoped.Settle();
  // An 80 by 40 element is centred in 200 by 100, so both objects start at (200 - 80) / 2 = 60 and
  // (100 - 40) / 2 = 30.
  EXPECT_EQ(back->GetActualX(), 60);
  EXPECT_EQ(back->GetActualY(), 30);
  EXPECT_EQ(back->GetActualWidth(), 80);
  EXPECT_EQ(back->GetActualHeight(), 40);
  // Returns a counted reference, which is released separately from the one the test got when it
  // created the object.
  Element *held = e->RetainBackObject();
  EXPECT_EQ(held, back);
  held->Release();
  back->Release();
  e->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

}  // namespace

namespace {

// A parent that asks for an arrange (not a measure) when a child reports a size change.
class ArrangeOnChildChange : public Element {
 public:
  // A report without the width bit gets 0, which queues nothing for the parent. This is why the
  // height change in the test below leaves the parent idle.
  uint32_t SubLInfoUpdatedCore(Element *, uint32_t flags) override { return (flags & kLInfoSubWidth) ? 2 : 0; }
};

TEST(ElementLayout, PendingFlagsAndReports) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  auto *p = new ArrangeOnChildChange();
  Element *c = Named("c");
  p->InsertChild(-1, c);
  quindle_test::PlaceInWindow(p, window, DRect{0, 0, 100, 100});
  DSize size{50, 50};
  c->SetAvailableSize(&size);
  scoped.Settle();
  // A parent answering 2 is queued for arrange only.
  c->SetDesiredWidth(12);
  EXPECT_EQ(c->GetDesiredWidth(), 12);
  EXPECT_TRUE(p->BeInArrangeList());
  EXPECT_FALSE(p->BeInMeasureList());
  EXPECT_TRUE(p->GetLayoutFlags() & kLayArrangePending);
  EXPECT_FALSE(p->GetLayoutFlags() & kLayMeasurePending);
  // Empties the lists, so that a parent found outside the arrange list afterwards means that no
  // new report was made.
  scoped.Settle();
  c->SetDesiredWidth(12);  // unchanged: no report
  EXPECT_FALSE(p->BeInArrangeList());
  c->SetDesiredHeight(7);  // the parent ignores heights
  EXPECT_EQ(c->GetDesiredHeight(), 7);
  EXPECT_FALSE(p->BeInArrangeList());
  // A new available size in one dimension only is a change.
  DSize wider{60, 50};
  c->SetAvailableSize(&wider);
  EXPECT_TRUE(c->BeInMeasureList());
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kInvalWin), 0u);  // no repaint for a new size
  scoped.Settle();
  DSize taller{60, 70};
  c->SetAvailableSize(&taller);
  EXPECT_TRUE(c->BeInMeasureList());
  scoped.Settle();
  // Each phase's pending flag is set by its dirty call and cleared by its phase.
  c->SetVisible(0);
  scoped.Settle();
  // These four calls are made while c is hidden, so Settle uses up their queue entries without
  // doing the work or clearing the flags.
  c->SetDirtyArrange();
  c->SetDirtyVisCoreExt();
  c->SetDirtyIntegrate();
  c->SetDirtyRenderTransform();
  scoped.Settle();
  for (uint32_t flag : {kLayArrangePending, kLayVisCoreExtPending, kLayIntegratePending, kLayRenderTransformPending})
    EXPECT_TRUE(c->GetLayoutFlags() & flag) << flag;  // hidden: kept
  c->SetVisible(1);
  scoped.Settle();
  for (uint32_t flag : {kLayArrangePending, kLayVisCoreExtPending, kLayIntegratePending, kLayRenderTransformPending})
    EXPECT_FALSE(c->GetLayoutFlags() & flag) << flag;  // shown: queued again and run
  c->Release();
  p->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

}  // namespace

namespace {

// Opacity is checked first for its effect on repaints, then as part of what Copy carries over to a
// new element.
TEST(ElementProperties, OpacityAndCopy) {
  ScopedLayout scoped;
  auto *window = new CountingWindow();
  Element *e = Named("e");
  EXPECT_EQ(e->GetOpacity(), 255);
  e->SetWindow(window);
  // The repaint queue has to be empty before the opacity calls, since the checks below count its
  // entries exactly.
  scoped.Settle();
  e->SetOpacity(255);  // unchanged: no repaint
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kInvalWin), 0u);
  e->SetOpacity(128);
  EXPECT_EQ(e->GetOpacity(), 128);
  EXPECT_EQ(scoped.layout.GetQueueLength(QuiLayout::kInvalWin), 1u);
  EXPECT_TRUE(e->GetElementFlags() & kEleHitTestVisible);  // other flag bits untouched
  // A copy takes the opacity, the local values and the children, not the window.
  e->SetWidth(12);
  Element *child = Named("kid");
  e->InsertChild(-1, child);
  child->Release();
  auto *copy = static_cast<Element *>(e->Copy());
  EXPECT_EQ(copy->GetClassId(), 2u);
  EXPECT_EQ(copy->GetOpacity(), 128);
  EXPECT_EQ(copy->GetWidth(), 12);
  EXPECT_EQ(copy->GetWindow(), nullptr);
  ASSERT_EQ(copy->GetChildCount(), 1u);
  EXPECT_STREQ(copy->GetChild(0)->GetID(), "kid");
  // The child is copied as well, not shared: it has the same ID but is a different object, so
  // destroying the copy leaves the original tree whole.
  EXPECT_NE(copy->GetChild(0), e->GetChild(0));
  copy->Destroy();
  e->Destroy();
  scoped.layout.Clear();
  window->Destroy();
}

}  // namespace
