// Styles, triggers and templates loaded from markup: base-style order, the table spelling of
// setter names, dynamic styles, hover setters, multi-trigger transitions, initial checks, and a
// control template on a button.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "../tools/markup_dump.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"
#include "quindle_test_util.h"

using namespace PubQuindle;

namespace {

class Files {
 public:
  Files() {
    char name[] = "/tmp/quindle_style_XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string &name, const std::string &text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  std::string dir_;
};

// A skin and a layout loaded the way the application loads them.
struct Loaded {
  Loaded(const std::string &skin, const std::string &layout) {
    std::string error;
    EXPECT_TRUE(session.AddResources(files.Write("skin.xml", skin), error)) << error;
    EXPECT_TRUE(session.LoadLayout(files.Write("layout.xml", layout), 400, 300, error)) << error;
  }
  Element *Get(const char *id) {
    Element *e = nullptr;
    if (!session.root()->FindElement(id, &e)) return nullptr;
    e->Release();
    return e;
  }
  void Settle() { quindle_tools::Settle(session.layout()); }
  Files files;
  quindle_tools::MarkupSession session;
};

const char *kSkin = R"(<Skin><Skin.Resources>
  <Style Key="A"><Setter Property="Width" Value="10"/><Setter Property="Height" Value="5"/></Style>
  <Style Key="B" BasedOn="A"><Setter Property="Width" Value="20"/></Style>
  <Style Key="C"><Style.BasedOn><BasedOn Value="A"/></Style.BasedOn><Setter Property="MinWidth" Value="1"/></Style>
  <Style Key="Dyn" BasedOn="{DynamicResource A}"><Setter Property="MinWidth" Value="2"/></Style>
  <Style Key="Early" BasedOn="Later"/>
  <Style Key="Later"><Setter Property="Width" Value="99"/></Style>
  <Style Key="Spelling"><Setter Property="LayoutMethod" Value="2"/><Setter Property="Height" Value="7"/></Style>
  <Style Key="Mothed"><Setter Property="LayoutMothed" Value="0"/></Style>
  <Style Key="W1"><Setter Property="Width" Value="1"/></Style>
  <Style Key="W2"><Setter Property="Width" Value="2"/></Style>
  <Style Key="W3"><Setter Property="Width" Value="3"/></Style>
  <Style TargetType="Button"><Setter Property="Height" Value="4"/></Style>
  <Style><Setter Property="Height" Value="4"/></Style>
  <Style Key="Hover">
    <Setter Property="BkColor" Value="#FF000001"/>
    <Style.Triggers>
      <Trigger Property="IsMouseOver" Value="True"><Setter Property="BkColor" Value="#FF000002"/></Trigger>
      <Trigger Property="Nothing" Value="True"><Setter Property="BkColor" Value="#FF000009"/></Trigger>
      <MultiTrigger>
        <MultiTrigger.Conditions>
          <Condition Property="IsMouseOver" Value="true"/><Condition Property="IsFocused" Value="true"/>
        </MultiTrigger.Conditions>
        <Setter Property="BkColor" Value="#FF000003"/>
      </MultiTrigger>
    </Style.Triggers>
  </Style>
  <ControlTemplate Key="Face">
    <Grid id="face" Margin="3,3,3,3" Focusable="true"><Panel id="frame" BkColor="#FF000010"/></Grid>
    <ControlTemplate.Triggers>
      <Trigger Property="IsPressed" Value="true"><Setter TargetName="frame" Property="BkColor" Value="#FF000020"/></Trigger>
    </ControlTemplate.Triggers>
  </ControlTemplate>
  <ControlTemplate Key="OwnWidthFace">
    <Grid id="face" Width="5" Foreground="#FF0000AA"/>
  </ControlTemplate>
</Skin.Resources></Skin>)";

TEST(Styles, BasedOnOrderAndKeys) {
  Loaded l(kSkin, R"(<Panel id="root">
      <Panel id="b" Style="B"/><Panel id="c" Style="C"/><Panel id="dyn" Style="Dyn"/><Panel id="early" Style="Early"/>
    </Panel>)");
  EXPECT_EQ(l.Get("b")->GetWidth(), 20);   // the derived style's setter wins
  EXPECT_EQ(l.Get("b")->GetHeight(), 5);   // the base's other setters apply
  EXPECT_EQ(l.Get("c")->GetWidth(), 10);   // a base from "Style.BasedOn"
  EXPECT_EQ(l.Get("c")->GetMinWidth(), 1);
  EXPECT_FALSE(l.Get("dyn")->PropertyHasValue(kPropWidth));  // a dynamic base is never applied
  EXPECT_EQ(l.Get("dyn")->GetMinWidth(), 2);
  EXPECT_FALSE(l.Get("early")->PropertyHasValue(kPropWidth));  // a base defined later is not found
  Resources *skin = l.session.app()->RetainMergedResource(0);
  Key button("ButtonDefault");
  Object *found = nullptr;
  EXPECT_TRUE(skin->Get(&button, &found));  // TargetType only: the key type + "Default"
  if (found) found->Release();
  EXPECT_EQ(skin->GetCount(), 15u);  // the style with neither key nor type is not stored
  skin->Release();
}

TEST(Styles, SetterNamesAreTheTableNames) {
  Loaded l(kSkin, R"(<Panel id="root" LayoutMethod="Vertical"><Panel id="s" Style="Spelling" LayoutMethod="Vertical"/>
      <Panel id="m" Style="Mothed" LayoutMethod="Vertical"/><Panel id="n" Style="Mothed"/></Panel>)");
  EXPECT_EQ(l.Get("s")->GetLayoutMethodProp(), 1u);  // "LayoutMethod" names no table row: skipped
  EXPECT_EQ(l.Get("s")->GetHeight(), 7);
  EXPECT_EQ(l.Get("m")->GetLayoutMethodProp(), 1u);  // the local value is above the style
  EXPECT_EQ(l.Get("n")->GetLayoutMethodProp(), 0u);  // "LayoutMothed" with a number
}

TEST(Styles, DynamicStylesApplyInOrder) {
  Loaded l(kSkin, R"(<Panel id="root"><Panel id="d" Style="W1">
      <Panel.DynamicStyles><Style>W2</Style><Style>missing</Style><Style>W3</Style></Panel.DynamicStyles></Panel>
      <Panel id="e" Style="W3"><Panel.DynamicStyles><Style>W2</Style></Panel.DynamicStyles></Panel></Panel>)");
  EXPECT_EQ(l.Get("d")->GetWidth(), 3);
  EXPECT_EQ(l.Get("e")->GetWidth(), 2);
}

TEST(Triggers, MouseOverSetterIsAppliedAndReverted) {
  Loaded l(kSkin, R"(<Panel id="root"><Panel id="h" Style="Hover"/></Panel>)");
  Element *h = l.Get("h");
  EXPECT_EQ(h->GetBkColor(), 0xFF000001u);
  signed char on = 1, off = 0;
  h->SetValue(kPropIsMouseOver, VT_Bool, &on);
  l.Settle();
  EXPECT_EQ(h->GetBkColor(), 0xFF000002u);
  h->SetIsFocused(1);  // both conditions: the multi-trigger, installed later, wins
  l.Settle();
  EXPECT_EQ(h->GetBkColor(), 0xFF000003u);
  h->SetValue(kPropIsMouseOver, VT_Bool, &off);
  l.Settle();
  EXPECT_EQ(h->GetBkColor(), 0xFF000001u);  // back to the style's own setter
}

// An action that counts its runs.
class Count : public TriggerAction {
 public:
  explicit Count(int *runs) : runs_(runs) {}
  Object *Copy() override { return new Count(runs_); }
  void Run(DependencyObject *) override { ++*runs_; }

 private:
  int *runs_;
};

Condition *MakeCondition(const char *property, const char *value) {
  auto *c = new Condition();
  c->Set(property, value);
  return c;
}

TEST(Triggers, MultiTriggerActionsRunOncePerTransition) {
  quindle_test::ScopedLayout scoped;
  int enter = 0, exit = 0;
  auto *multi = new MultiTrigger();
  auto *conditions = new Conditions();
  for (Condition *c : {MakeCondition("IsMouseOver", "true"), MakeCondition("IsFocused", "true")}) {
    conditions->Push(c);
    c->Release();
  }
  multi->SetConditions(conditions);
  conditions->Release();
  multi->SetInitMode(kCheckEnter);
  auto *in = new Count(&enter), *out = new Count(&exit);
  multi->RetainPushEnterAction(in);
  multi->RetainPushExitAction(out);
  in->Release();
  out->Release();
  auto *e = new Element();
  signed char on = 1, off = 0;
  e->SetValue(kPropIsMouseOver, VT_Bool, &on);
  e->SetIsFocused(1);
  scoped.Settle();
  auto *style = new Style();
  auto *triggers = new Triggers();
  triggers->RetainPush(multi);
  style->SetTriggers(triggers);
  triggers->Release();
  style->ApplyStyle(e);
  EXPECT_EQ(enter, 1);  // both conditions hold at install: once, not once per watched property
  e->SetValue(kPropIsMouseOver, VT_Bool, &off);
  scoped.Settle();
  EXPECT_EQ(exit, 1);
  e->SetIsFocused(0);  // still false: no transition
  scoped.Settle();
  EXPECT_EQ(exit, 1);
  e->SetValue(kPropIsMouseOver, VT_Bool, &on);
  scoped.Settle();
  EXPECT_EQ(enter, 1);
  e->SetIsFocused(1);
  scoped.Settle();
  EXPECT_EQ(enter, 2);
  EXPECT_EQ(exit, 1);
  multi->Release();
  e->Destroy();
  style->Destroy();
}

TEST(Triggers, InitialCheckAtInstall) {
  struct Case {
    uint32_t mode;
    bool holds;
    int enter, exit;
  } cases[] = {{kCheckNone, true, 0, 0},   {kCheckEnter, true, 1, 0},        {kCheckEnter, false, 0, 0},
               {kCheckExit, false, 0, 1},  {kCheckEnterAndExit, true, 1, 0}, {kCheckEnterAndExit, false, 0, 1}};
  for (const Case &c : cases) {
    quindle_test::ScopedLayout scoped;
    int enter = 0, exit = 0;
    auto *trigger = new Trigger();
    trigger->SetProperty("IsPressed", "true");
    trigger->SetInitMode(c.mode);
    auto *in = new Count(&enter), *out = new Count(&exit);
    trigger->RetainPushEnterAction(in);
    trigger->RetainPushExitAction(out);
    in->Release();
    out->Release();
    auto *e = new Element();
    signed char pressed = c.holds;
    e->SetValue(kPropIsPressed, VT_Bool, &pressed);
    scoped.Settle();
    Style *style = new Style();
    auto *triggers = new Triggers();
    triggers->RetainPush(trigger);
    style->SetTriggers(triggers);
    triggers->Release();
    style->ApplyStyle(e);
    EXPECT_EQ(enter, c.enter) << c.mode << " " << c.holds;
    EXPECT_EQ(exit, c.exit) << c.mode << " " << c.holds;
    // A plain trigger runs its actions on every change of the watched property.
    signed char v = 0;
    e->SetValue(kPropIsPressed, VT_Bool, &v);
    scoped.Settle();
    EXPECT_EQ(exit, c.exit + 1) << c.mode;
    trigger->Release();
    e->Destroy();
    style->Destroy();
  }
}

TEST(Templates, GridTemplateOnAButtonFollowsWidthNotMargin) {
  Loaded l(kSkin, R"(<Panel id="root"><Button id="btn" Width="80" Margin="9,9,9,9" Template="Face"/></Panel>)");
  Element *btn = l.Get("btn");
  ASSERT_EQ(btn->GetChildCount(), 1u);
  Element *face = btn->GetChild(0);
  EXPECT_STREQ(face->GetClassName(), "Grid");
  EXPECT_EQ(face->GetWidth(), 80);  // the button's Width
  DRect m;
  face->GetMargin(&m);
  EXPECT_EQ(m.left, 3);  // its own Margin
  EXPECT_EQ(face->GetFocusable(), 1);
  btn->ClearValue(kPropWidth);
  l.Settle();
  EXPECT_TRUE(face->GetAutoWidth());  // the button has none, nor has the template
  // The template trigger reaches the named element only while the button is pressed.
  Element *frame = nullptr;
  ASSERT_TRUE(face->FindElement("frame", &frame));
  EXPECT_EQ(frame->GetBkColor(), 0xFF000010u);
  signed char on = 1;
  btn->SetValue(kPropIsPressed, VT_Bool, &on);
  l.Settle();
  EXPECT_EQ(frame->GetBkColor(), 0xFF000020u);
  frame->Release();
  // Applying again removes the first copy; applying none leaves no child.
  face->AddRef();
  QuiValue *t = btn->GetValue(kPropTemplate);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(btn->OnApplyTemplate(t->PeekObject()));
  EXPECT_EQ(btn->GetChildCount(), 1u);
  EXPECT_NE(btn->GetChild(0), face);
  EXPECT_EQ(face->GetLifeState(), kLifeTornDown);
  // A button without a template still gets the presenter of its caption.
  EXPECT_TRUE(btn->OnApplyTemplate(nullptr));
  ASSERT_EQ(btn->GetChildCount(), 1u);
  EXPECT_STREQ(btn->GetChild(0)->GetClassName(), "ContentPresenter");
  t->Release();
  face->Release();
}

// The template's own value beats the templated element's value through the root's default
// template binding; what the template leaves unset follows the element.
TEST(Templates, TheTemplatesOwnValueBeatsTheTemplateBinding) {
  Loaded l(kSkin, R"(<Panel id="root"><Button id="btn" Width="80" Height="30" Foreground="#FF00FF00"
                       Template="OwnWidthFace"/></Panel>)");
  Element *btn = l.Get("btn");
  ASSERT_EQ(btn->GetChildCount(), 1u);
  Element *face = btn->GetChild(0);
  EXPECT_EQ(face->GetWidth(), 5);
  EXPECT_EQ(face->GetFGColor(), 0xFF0000AAu);
  EXPECT_EQ(face->GetHeight(), 30);
  btn->SetHeight(40);
  btn->SetWidth(90);
  l.Settle();
  EXPECT_EQ(face->GetHeight(), 40);
  EXPECT_EQ(face->GetWidth(), 5);
  double local = 7;
  face->SetValue(kPropWidth, VT_Double, &local);  // code's local value beats both
  l.Settle();
  EXPECT_EQ(face->GetWidth(), 7);
}

// A "BeginStoryboard" that records how it was stopped.
class RecordingBegin : public BeginStoryboard {
 public:
  explicit RecordingBegin(uint32_t *stopped) : stopped_(stopped) {}
  Object *Copy() override {
    auto *copy = new RecordingBegin(stopped_);
    copy->_Copy(this);
    return copy;
  }
  void Stop(uint32_t command) override { *stopped_ = command; }

 private:
  uint32_t *stopped_;
};

TEST(Triggers, StopStoryboardFindsTheBeginStoryboardOfItsCopy) {
  quindle_test::ScopedLayout scoped;
  uint32_t stopped = 0;
  auto *event = new EventTrigger();
  event->SetEventCode(0x30000);
  auto *begin = new RecordingBegin(&stopped);
  begin->SetID("go");  // no current scope: registers nowhere
  auto *stop = new StopStoryboard();
  stop->SetBeginStoryboardID("go");
  event->RetainPushAction(begin);
  event->RetainPushAction(stop);
  begin->Release();
  stop->Release();
  auto *style = new Style();
  auto *triggers = new Triggers();
  triggers->RetainPush(event);
  style->SetTriggers(triggers);
  triggers->Release();
  // Two elements with the style: each copy stops its own BeginStoryboard.
  auto *page = new Element();
  NameScope *page_scope = new NameScope();
  page->RetainSetNameScope(page_scope);
  auto *a = new Element(), *b = new Element();
  page->InsertChild(-1, a);
  page->InsertChild(-1, b);
  auto *outer = new RecordingBegin(&stopped);
  NameScope::SetCurrentNameScope(page_scope);
  outer->SetID("go");  // a "go" of the page around the copies
  NameScope::SetCurrentNameScope(nullptr);
  style->ApplyStyle(a);
  style->ApplyStyle(b);
  EventArgs click(0x30000, a);
  a->RouteEvent(&click);
  EXPECT_EQ(stopped, kStopApplyFill);  // found in the style's own scope
  stopped = 0;
  Triggers *events = a->RetainStyleEventTriggers();
  ASSERT_NE(events, nullptr);
  NameScope *scope = events->RetainNameScope();
  ASSERT_NE(scope, nullptr);
  DependencyObject *found = scope->RetainFindName("go");
  EXPECT_NE(found, outer);
  EXPECT_NE(dynamic_cast<RecordingBegin *>(found), nullptr);
  if (found) found->Release();
  scope->Release();
  events->Release();
  // A name that is not there stops nothing.
  auto *lost = new StopStoryboard();
  lost->SetBeginStoryboardID("missing");
  lost->Run(a);
  lost->Release();
  EXPECT_EQ(stopped, 0u);
  // Applying the style again drops the copies, stopping their actions with "remove".
  a->ApplyStyle();
  EXPECT_EQ(stopped, kStopRemove);
  EXPECT_EQ(a->RetainStyleEventTriggers(), nullptr);
  outer->Release();
  page_scope->Release();
  a->Release();
  b->Release();
  page->Destroy();
  event->Release();
  style->Destroy();
}

TEST(Templates, TreesTriggersAndScopesFromMarkup) {
  Loaded l(R"(<Skin><Skin.Resources>
      <DataTemplate Key="Item"><Panel id="first"><Panel id="inner"/></Panel><Panel id="second"/></DataTemplate>
      <ControlTemplate Key="Two">
        <Panel id="one"/><Panel id="two" Width="4"/>
        <ControlTemplate.Triggers>
          <Trigger Property="NoSuchProperty" Value="1"><Setter Property="Width" Value="99"/></Trigger>
          <Trigger Property="IsPressed" Value="true"><Setter TargetName="missing" Property="Width" Value="98"/></Trigger>
        </ControlTemplate.Triggers>
      </ControlTemplate>
    </Skin.Resources></Skin>)",
           R"(<Panel id="root"><Button id="b" Template="Two"/>
      <Panel id="own"><Panel.Template><controltemplate><Panel id="local"/></controltemplate></Panel.Template></Panel>
      <Panel id="other"><Button.Template><ControlTemplate><Panel id="foreign"/></ControlTemplate></Button.Template></Panel>
    </Panel>)");
  Element *b = l.Get("b");
  ASSERT_EQ(b->GetChildCount(), 1u);
  EXPECT_STREQ(b->GetChild(0)->GetID(), "two");  // the last tree of a control template
  signed char on = 1;
  b->SetValue(kPropIsPressed, VT_Bool, &on);
  l.Settle();
  EXPECT_EQ(b->GetChild(0)->GetWidth(), 4);  // neither trigger reaches anything
  EXPECT_FALSE(b->PropertyHasValue(kPropWidth));
  ASSERT_EQ(l.Get("own")->GetChildCount(), 1u);  // "ControlTemplate" in any letter case
  EXPECT_STREQ(l.Get("own")->GetChild(0)->GetID(), "local");
  EXPECT_EQ(l.Get("other")->GetChildCount(), 0u);  // another class's ".Template" is ignored
  // A data template: its first tree; each copy has a scope of its own.
  Resources *skin = l.session.app()->RetainMergedResource(0);
  Key key("Item");
  Object *o = nullptr;
  ASSERT_TRUE(skin->Get(&key, &o));
  auto *data = dynamic_cast<DataTemplate *>(o);
  ASSERT_NE(data, nullptr);
  Element *tree = data->RetainTemplate();
  EXPECT_STREQ(tree->GetID(), "first");
  auto *copy1 = static_cast<Element *>(tree->CopyObjectWithNameScope());
  auto *copy2 = static_cast<Element *>(tree->CopyObjectWithNameScope());
  NameScope *s1 = copy1->RetainNameScope(), *s2 = copy2->RetainNameScope();
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(s1->GetCount(), 2u);  // "first" and "inner", once each
  DependencyObject *inner = copy2->RetainFindName("inner");
  EXPECT_EQ(inner, copy2->GetChild(0));
  if (inner) inner->Release();
  s1->Release();
  s2->Release();
  copy1->Destroy();
  copy2->Destroy();
  tree->Release();
  o->Release();
  skin->Release();
}

TEST(Styles, SetterValuesByKind) {
  Loaded l(R"(<Skin><Skin.Resources>
      <Double Key="W">41</Double>
      <Style Key="S">
        <Setter Property="Width" Value="{StaticResource W}"/>
        <Setter Property="Height" Value="{DynamicResource H}"/>
        <Setter Property="MinWidth" Value="{DynamicResource }"/>
        <Setter Property="Tips" Value="{StaticResource nowhere}"/>
        <Setter Property="MaxWidth" Value="{StaticResource nowhere}"/>
        <Setter Property="MinHeight" Value="{Binding ElementName=x Path=Width}"/>
        <Setter Property="FontFamily" Value="Images\a.png" AppendPath="true"/>
      </Style>
      <Style Key="None"><Setter Property="Nothing" Value="1"/></Style>
    </Skin.Resources></Skin>)",
           R"(<Panel id="root"><Panel.Resources><Double Key="H">17</Double></Panel.Resources>
      <Panel id="p" Style="S"/></Panel>)");
  Element *p = l.Get("p");
  EXPECT_EQ(p->GetWidth(), 41);   // resolved while the skin was parsed
  EXPECT_EQ(p->GetHeight(), 17);  // found through the element's ancestors
  EXPECT_TRUE(p->PropertyHasValue(kPropMinWidth));  // an empty key: the empty text, converted to 0
  EXPECT_EQ(p->GetMinWidth(), 0);
  EXPECT_FALSE(p->PropertyHasValue(kPropTips));     // a text property gets no value
  EXPECT_EQ(p->GetMaxWidth(), 0);                   // a double property gets 0
  EXPECT_TRUE(p->PropertyHasValue(kPropMaxWidth));
  EXPECT_EQ(p->GetMinHeight(), 0);                  // a binding in a setter is dropped
  QuiValue *family = p->GetValue(kPropFontFamily);
  const char *path = nullptr;
  ASSERT_TRUE(family && family->GetStr(&path) && path);
  std::string skin_folder = l.files.Write("probe.txt", "");
  skin_folder.resize(skin_folder.size() - std::string("probe.txt").size());
  EXPECT_EQ(std::string(path), skin_folder + "Images/a.png");  // the skin file's folder in front
  family->Release();
  // Setter texts, validity and copies.
  Resources *skin = l.session.app()->RetainMergedResource(0);
  Key key("S"), none("None");
  Object *o = nullptr;
  ASSERT_TRUE(skin->Get(&key, &o));
  auto *style = static_cast<Style *>(o);
  ASSERT_EQ(style->GetSetters().size(), 7u);
  Setter *width = style->GetSetters()[0];
  EXPECT_EQ(width->Property(), "Width");
  EXPECT_EQ(width->ValueString(), "");  // an extension clears the text
  EXPECT_FALSE(width->Valid());
  auto *copy = static_cast<Setter *>(style->GetSetters()[6]->Copy());
  EXPECT_EQ(copy->Property(), "FontFamily");
  EXPECT_EQ(copy->ValueString(), style->GetSetters()[6]->ValueString());
  EXPECT_TRUE(copy->Valid());
  EXPECT_EQ(copy->GetTrigger(), nullptr);
  copy->Destroy();
  auto *e = new Element();
  EXPECT_EQ(style->ApplyStyle(e), 1);
  Object *n = nullptr;
  ASSERT_TRUE(skin->Get(&none, &n));
  auto *e2 = new Element();
  EXPECT_EQ(static_cast<Style *>(n)->ApplyStyle(e2), 0);  // no setter found a property
  EXPECT_EQ(style->ApplyStyle(nullptr), 0);
  e->Destroy();
  e2->Destroy();
  n->Release();
  o->Release();
  skin->Release();
}

TEST(Triggers, CollectionsAndConditionDetails) {
  quindle_test::ScopedLayout scoped;
  auto *e = new Element();
  auto *text = new Trigger();
  text->SetProperty("Tips", "");  // an empty text converts to nothing: never equal
  EXPECT_EQ(text->CanProcess(e), 0);
  text->SetProperty("Width", "0");
  EXPECT_EQ(text->CanProcess(e), 1);  // the default 0 equals "0"
  text->SetProperty("Nope", "0");
  EXPECT_EQ(text->CanProcess(e), 0);
  uint32_t ids[2] = {7, 7};
  EXPECT_EQ(text->GetPropertyID(e, ids, 2), 1);
  EXPECT_EQ(ids[0], 0u);  // an unknown name gives id 0
  auto *multi = new MultiTrigger();
  EXPECT_EQ(multi->GetPropertyID(e, nullptr, 0), 0);
  EXPECT_EQ(multi->CanProcess(e), 0);  // no conditions: never holds
  auto *conditions = new Conditions();
  for (Condition *c : {MakeCondition("Width", "0"), MakeCondition("Height", "0")}) {
    conditions->Push(c);
    c->Release();
  }
  multi->SetConditions(conditions);
  EXPECT_EQ(conditions->GetCondition(2), nullptr);
  EXPECT_EQ(conditions->GetCondition(-1), nullptr);
  EXPECT_EQ(multi->GetPropertyID(e, nullptr, 0), 2);
  EXPECT_EQ(multi->GetPropertyID(e, ids, 1), 1);  // at most the capacity
  EXPECT_EQ(ids[0], kPropWidth);
  EXPECT_EQ(multi->GetPropertyID(e, ids, 2), 2);
  EXPECT_EQ(ids[1], kPropHeight);
  EXPECT_EQ(multi->CanProcess(e), 1);
  e->SetHeight(3);
  scoped.Settle();
  EXPECT_EQ(multi->CanProcess(e), 0);
  auto *triggers = new Triggers();
  triggers->RetainPush(multi);
  triggers->RetainPush(nullptr);
  EXPECT_EQ(triggers->Count(), 1);
  EXPECT_EQ(triggers->RetainTrigger(1), nullptr);
  EXPECT_EQ(triggers->RetainTrigger(-1), nullptr);
  TriggerBase *first = triggers->RetainTrigger(0);
  EXPECT_EQ(first, multi);
  first->Release();
  auto *actions = new TriggerActions();
  EXPECT_EQ(actions->RetainTriggerAction(0), nullptr);
  auto *action = new TriggerAction();
  actions->RetainPushAction(action);
  TriggerAction *got = actions->RetainTriggerAction(0);
  EXPECT_EQ(got, action);
  if (got) got->Release();
  EXPECT_EQ(actions->RetainTriggerAction(1), nullptr);
  action->Release();
  actions->Destroy();
  conditions->Release();
  multi->Release();
  triggers->Destroy();
  text->Destroy();
  e->Destroy();
}

TEST(Triggers, EventTriggersParseTheirClassAndEvent) {
  Files files;
  std::string path = files.Write("ev.xml", R"(<Panel id="root"><Button id="b"><Button.Triggers>
      <EventTrigger RoutedEvent="Button.Clicked"><BeginStoryboard id="go"/><StopStoryboard BeginStoryboardName="go"/></EventTrigger>
      <EventTrigger RoutedEvent="B.Clicked"><EventTrigger.Actions><BeginStoryboard/></EventTrigger.Actions><StopStoryboard/></EventTrigger>
      <Trigger Property="IsPressed" Value="true"/>
    </Button.Triggers></Button></Panel>)");
  quindle_test::ScopedLayout scoped;
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  Element *b = nullptr;
  ASSERT_TRUE(root->FindElement("b", &b));
  Triggers *triggers = b->RetainEventTriggers();
  ASSERT_NE(triggers, nullptr);
  ASSERT_EQ(triggers->Count(), 2);  // the property trigger is not allowed here
  auto *first = static_cast<EventTrigger *>(triggers->Items()[0]);
  auto *second = static_cast<EventTrigger *>(triggers->Items()[1]);
  EXPECT_EQ(first->GetEventCode(), 0x30000u);
  EXPECT_EQ(first->ActionCount(), 2);
  EXPECT_EQ(second->GetEventCode(), 0u);  // a one-letter class part never fires
  EXPECT_EQ(second->ActionCount(), 1);    // only the property element's actions
  triggers->Release();
  b->Release();
  root->Destroy();
}

}  // namespace
