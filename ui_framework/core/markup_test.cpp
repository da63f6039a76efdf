// The markup layer: the element factory table, keys and dictionaries, name scopes, the
// extension syntax, bindings, the parser's structure rules over real files, and hostile files
// (truncated, deeply nested, entity bombs, external entities) that must be refused cleanly.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <sstream>

#include "../tools/markup_dump.h"
#include "quindle/ElementFactory.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle/Style.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using quindle_test::ScopedLayout;

namespace {

// A folder of the test's own, removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the six X characters in the buffer it is given, so the template has to be a
  // writable local array; a string literal could not be passed here.
  TempDir() {
    char name[] = "/tmp/quindle_markup_XXXXXX";
    path_ = mkdtemp(name);
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which matters
  // in a destructor that may run while a failed test unwinds.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Creates missing parent folders first, so names such as "ui/structure.xml" or "m/12.xml" work
  // directly. An existing file of the same name is overwritten, which the loops that reuse "d.xml"
  // and "b.xml" depend on. The stream is a temporary, so it is flushed and closed at the end of
  // its statement, before a caller can open the returned path. Binary mode keeps the bytes exactly
  // as given.
  std::string Write(const std::string &name, const std::string &text) const {
    std::string p = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, not an
// error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ResourceRoot() { return std::string(LUMETTA_SOURCE_DIR) + "/resources"; }

double Width(Element *e) { return e->GetWidth(); }

// FindElement hands out a reference of its own, which is dropped here at once. The result is
// therefore borrowed: it is valid only while the tree that was searched keeps the element, and
// callers must not release it. Null means the id was not found.
Element *Find(Element *root, const char *id) {
  Element *e = nullptr;
  if (!root->FindElement(id, &e)) return nullptr;
  e->Release();  // the tree holds it
  return e;
}

TEST(ElementFactory, TableNamesCreateTheirClassesAndNothingElse) {
  int count = 0;
  const char *const *names = GetElementNames(&count);
  // The count is fixed on purpose of the check: adding or removing an element name in the factory
  // table means changing this number too.
  ASSERT_EQ(count, 33);
  // Each name is compared with the one before it, and the comparison is strict. Two equal
  // neighbours fail as well, so the loop shows both that the table is sorted by strcmp and that no
  // name occurs twice.
  for (int i = 1; i < count; ++i) EXPECT_LT(std::strcmp(names[i - 1], names[i]), 0) << names[i];
  for (int i = 0; i < count; ++i) {
    Element *e = CreateElement(names[i]);
    ASSERT_NE(e, nullptr) << names[i];
    EXPECT_STREQ(e->GetClassName(), names[i]);
    e->Destroy();
  }
  Element *grid = CreateElement("Grid");
  EXPECT_EQ(grid->GetClassId(), 105u);
  EXPECT_EQ(static_cast<Grid *>(grid)->GetColumnCount(), 0u);
  EXPECT_EQ(static_cast<Grid *>(grid)->GetRowCount(), 0u);
  grid->Destroy();
  Element *wall = CreateElement("Qui3DWall");
  Element *presenter = CreateElement("Qui3DWallContentPresenter");
  EXPECT_STREQ(wall->GetClassName(), "Qui3DWall");
  EXPECT_STREQ(presenter->GetClassName(), "Qui3DWallContentPresenter");
  wall->Destroy();
  presenter->Destroy();
  // Near misses of real names: wrong case, a blank before or after, one character short or long,
  // and a wrong first or last letter. "Qui3DWallContent" lies between two real names, longer than
  // "Qui3DWall" and a prefix of "Qui3DWallContentPresenter", so a lookup that compared only a
  // prefix would accept it.
  const char *misses[] = {"button", "BUTTON", "Button ", " Button", "Butto", "Buttons", "Buttom", "Cutton",
                          "Gri",    "Grids",  "Panel2", "Element",  "",      "Bz",      "ScrollPane", "TextBlocK",
                          "Qui3DWallContent"};
  for (const char *name : misses) EXPECT_EQ(CreateElement(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(CreateElement(nullptr), nullptr);
}

TEST(ElementFactory, StandInsAreLoggedOncePerName) {
  // The log sink below is a lambda without captures, so it can reach only static storage. The
  // lines outlive the test for that reason and are cleared in case the test runs more than once in
  // a process.
  static std::vector<std::string> lines;
  lines.clear();
  SetQuindleLogSink([](const char *line) { lines.push_back(line); });
  for (int i = 0; i < 3; ++i) CreateElement("TemplateGrid")->Destroy();
  // The sink is process-wide, so it is taken out before the checks and later tests do not write
  // into this list.
  SetQuindleLogSink(nullptr);
  int wrap = 0;
  // Each comparison adds 0 or 1, so this counts the lines that mention the quoted name, not the
  // number of occurrences.
  for (auto &l : lines) wrap += l.find("\"TemplateGrid\"") != std::string::npos;
  EXPECT_LE(wrap, 1);  // once per process: an earlier test may have made the first
}

// Both names have 40 characters and differ only from the 32nd on. Cut to 31, each becomes the same
// run of "k", so the second Add replaces the first entry and the count stays at 1. Looking up the
// 31-character text then gives the second value, 2.
TEST(Resources, KeysKeep31Characters) {
  auto *dict = new Resources();
  std::string a = std::string(31, 'k') + "AAAAAAAAA";  // 40 characters
  std::string b = std::string(31, 'k') + "BBBBBBBBB";
  double one = 1, two = 2;
  auto *v1 = new QuiValue(VT_Double, &one);
  auto *v2 = new QuiValue(VT_Double, &two);
  Key ka(a.c_str()), kb(b.c_str());
  EXPECT_EQ(std::strlen(ka.Text()), 31u);
  EXPECT_EQ(ka.Compare(kb), 0);
  EXPECT_EQ(dict->Add(&ka, v1), 1);
  EXPECT_EQ(dict->Add(&kb, v2), 1);  // the same key: replaces
  EXPECT_EQ(dict->GetCount(), 1u);
  QuiValue *found = dict->RetainResValue(std::string(31, 'k').c_str());
  double d = 0;
  ASSERT_NE(found, nullptr);
  found->GetDouble(&d);
  EXPECT_EQ(d, 2);
  found->Release();
  // The dictionary takes its own reference on Add. The first value goes from 1 to 2 when added and
  // back to 1 when the second value replaces it, leaving just the reference of this test.
  EXPECT_EQ(v1->GetRefCount(), 1);  // the replaced value was released
  Key empty("");
  EXPECT_FALSE(dict->Add(&empty, v1));
  EXPECT_FALSE(dict->Add(nullptr, v1));
  EXPECT_FALSE(dict->Add(&ka, nullptr));
  EXPECT_TRUE(dict->Remove(&ka));
  EXPECT_FALSE(dict->Remove(&ka));
  v1->Release();
  v2->Release();
  dict->Destroy();
}

TEST(Resources, MergedDictionariesAreSearchedDepthFirst) {
  auto value = [](double d) { return new QuiValue(VT_Double, &d); };
  // Drops the creation reference after Add, so the dictionary is the only holder and the value
  // goes away with its entry.
  auto add = [&](Resources *r, const char *key, double d) {
    Key k(key);
    QuiValue *v = value(d);
    r->Add(&k, v);
    v->Release();
  };
  // Gives -1 for a key that is not found, a number no entry here uses. The comma operator keeps
  // both the read and the release under the one null check.
  auto read = [](Resources *r, const char *key) {
    QuiValue *v = r->RetainResValue(key);
    double d = -1;
    if (v) v->GetDouble(&d), v->Release();
    return d;
  };
  auto *a = new Resources(), *b = new Resources(), *c = new Resources(), *d = new Resources();
  add(a, "both", 1);
  add(b, "both", 2);
  add(b, "b", 2);
  add(d, "deep", 4);  // D is merged into B
  add(c, "deep", 3);  // C comes after B in A's list
  b->InsertMergedResource(0, d);
  a->InsertMergedResource(0, b);
  a->InsertMergedResource(10, c);  // beyond the end: appended
  EXPECT_EQ(a->GetMergedResourceCount(), 2u);
  Resources *second = a->RetainMergedResource(1);
  EXPECT_EQ(second, c);
  second->Release();
  EXPECT_EQ(a->RetainMergedResource(2), nullptr);
  EXPECT_EQ(read(a, "both"), 1);  // own entries first
  EXPECT_EQ(read(a, "b"), 2);     // through a merged dictionary
  EXPECT_EQ(read(a, "deep"), 4);  // B's merged D before A's next merged C
  EXPECT_EQ(read(a, "none"), -1);
  // Object entries come out as the object.
  Element *e = new Element();
  Key ke("element");
  a->Add(&ke, e);
  Object *out = nullptr;
  ASSERT_TRUE(a->Get(&ke, &out));
  EXPECT_EQ(out, e);
  out->Release();
  e->Release();  // the dictionary holds it and tears it down
  // Removal goes by the dictionary's pointer, so a second try finds nothing and fails. "deep"
  // still reads 4 afterwards because that value came from D through B, not from the removed C.
  EXPECT_TRUE(a->RemoveMergedResource(c, 0));
  EXPECT_FALSE(a->RemoveMergedResource(c, 0));
  EXPECT_EQ(read(a, "deep"), 4);
  // These drop only the creation references. A still holds B, and B holds D, until A is torn down
  // on the next line; C was removed from A before, so nothing in the chain holds it any longer.
  for (Resources *r : {b, c, d}) r->Release();
  a->Destroy();
}

TEST(Resources, ItemsByName) {
  ResourceItem *item = nullptr;
  // Entries of this array and of the next one pair up by index. "String" and "CUIPath" both give
  // VT_Str, so the value type alone does not tell these two items apart.
  const char *known[] = {"Boolean", "Long", "Dword", "Double", "String", "CUIPath", "DPoint", "DRect"};
  const ValueType types[] = {VT_Bool, VT_Long, VT_Dword, VT_Double, VT_Str, VT_Str, VT_DPoint, VT_DRect};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(ResourceItem::CreateResourceItem(known[i], &item)) << known[i];
    EXPECT_EQ(item->GetValueType(), types[i]);
    item->Release();
  }
  // Cleared first, so that a null after the two failed calls shows that neither handed out an
  // item. "string" fails because the names are matched with their case.
  item = nullptr;
  EXPECT_FALSE(ResourceItem::CreateResourceItem("string", &item));
  EXPECT_FALSE(ResourceItem::CreateResourceItem("Color", &item));
  EXPECT_EQ(item, nullptr);
}

// The content of the scroll panel forms a name scope of its own below the root's. "inner" finds
// "content" there but not "outer", and "outer" finds "scroll" but not "inner", so the boundary
// holds in both directions.
TEST(NameScopes, LookupUsesTheNearestScopeOnly) {
  ScopedLayout scoped;
  TempDir dir;
  std::string path = dir.Write("scopes.xml", R"(<Panel id="root">
      <Panel id="outer"/><Panel id="twice" Width="1"/><Panel id="twice" Width="2"/>
      <ScrollPanel id="scroll"><ScrollPanel.Content>
        <Panel id="content"><Panel id="inner"/></Panel>
      </ScrollPanel.Content></ScrollPanel>
    </Panel>)");
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  // Content elements live in the panel's content list until shown.
  auto *scroll = static_cast<ScrollPanel *>(Find(root, "scroll"));
  ASSERT_NE(scroll, nullptr);
  // The returned reference is released right after the null check; the scroll panel goes on
  // holding the content, so the pointer stays usable until the root is destroyed.
  Element *content = scroll->RetainContentElementByIndex(0);
  ASSERT_NE(content, nullptr);
  content->Release();
  Element *inner = Find(content, "inner");
  Element *outer = Find(root, "outer");
  ASSERT_TRUE(inner && outer);
  DependencyObject *found = inner->RetainFindName("content");
  EXPECT_EQ(found, content);
  if (found) found->Release();
  EXPECT_EQ(inner->RetainFindName("outer"), nullptr);  // the outer scope is not searched
  EXPECT_EQ(outer->RetainFindName("inner"), nullptr);
  found = outer->RetainFindName("scroll");
  EXPECT_NE(found, nullptr);
  if (found) found->Release();
  found = outer->RetainFindName("twice");  // the first registration keeps the name
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Width(static_cast<Element *>(found)), 1);
  found->Release();
  EXPECT_EQ(scroll->GetContentCount(), 1);
  EXPECT_EQ(NameScope::GetCurrentNameScope(), nullptr);  // restored after the parse
  root->Destroy();
}

// One row of the syntax table. With kind 0 the text must give no extension at all, and property
// and source stay null because the loop skips to the next row before reading them.
struct SyntaxCase {
  const char *text;
  int kind;  // 0: no extension
  const char *property;
  const char *source;
};

TEST(MarkupExtensions, SyntaxTable) {
  // For resource and template forms, one blank ends the form's name and the rest up to the brace
  // is the key, so a second blank stays in it. A binding is split at blanks instead: its parts may
  // come in either order, the last of a repeated part wins (Path=X Path=Y gives Y), a comma is
  // ordinary text, and Mode is passed over. Without the blank after the name, the closing brace or
  // the exact case, no extension is made.
  const SyntaxCase cases[] = {
      {"{StaticResource Clr}", kMEStaticResource, "Clr", ""},
      {"{StaticResource  Clr}", kMEStaticResource, " Clr", ""},  // the second blank belongs to the key
      {"{DynamicResource Clr}", kMEDynamicResource, "Clr", ""},
      {"{TemplateBinding Width}", kMETemplateBinding, "Width", ""},
      {"{Binding ElementName=slider Path=Value}", kMEBinding, "Value", "slider"},
      {"{Binding Path=Value ElementName=slider}", kMEBinding, "Value", "slider"},
      {"{Binding ElementName=slider Path=Value,}", kMEBinding, "Value,", "slider"},
      {"{Binding ElementName=a ElementName=b Path=X Path=Y}", kMEBinding, "Y", "b"},
      {"{Binding Path= ElementName=}", kMEBinding, "", ""},
      {"{Binding Path=}", kMEBinding, "", ""},
      {"{Binding Mode=OneWay Path=Width}", kMEBinding, "Width", ""},
      {"{StaticResource }", kMEStaticResource, "", ""},
      {"{Binding}", 0, nullptr, nullptr},
      {"{staticresource Clr}", 0, nullptr, nullptr},
      {"{StaticResourceClr}", 0, nullptr, nullptr},
      {"StaticResource Clr", 0, nullptr, nullptr},
      {"{StaticResource Clr", 0, nullptr, nullptr},
      {"{}", 0, nullptr, nullptr},
      {"{x}", 0, nullptr, nullptr},
      {"{Resource Clr}", 0, nullptr, nullptr},
  };
  for (const SyntaxCase &c : cases) {
    MarkupExtension *e = CreateMarkupExtension(c.text);
    if (!c.kind) {
      EXPECT_EQ(e, nullptr) << c.text;
      if (e) e->Release();
      continue;
    }
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(e->GetMEType(), c.kind) << c.text;
    EXPECT_STREQ(e->Property(), c.property) << c.text;
    EXPECT_STREQ(e->GetElementName(), c.source) << c.text;
    // ValidProperty has to agree with the expected text: true just when that text has at least one
    // character. Attribute parsing falls back to plain conversion when there is no key or path.
    EXPECT_EQ(e->ValidProperty(), *c.property != 0) << c.text;
    e->Release();
  }
  // Long keys and names are kept whole: two keys that share their first 127 bytes stay two.
  for (const char *form : {"StaticResource", "DynamicResource", "TemplateBinding"}) {
    SCOPED_TRACE(form);
    // The key has 201 characters and its only distinguishing one is the last, so any cut along the
    // way would show in the comparison.
    const std::string key = std::string(200, 'k') + "1";
    MarkupExtension *e = CreateMarkupExtension("{" + std::string(form) + " " + key + "}");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->Property()), key);
    e->Release();
  }
}

// Attributes: an extension is handled, a non-extension or an empty key is converted as text.
TEST(MarkupExtensions, AttributesFallBackToPlainText) {
  ScopedLayout scoped;
  TempDir dir;
  std::string path = dir.Write("ext.xml", R"(<Panel id="root">
      <Panel.Resources><Double Key="W">33</Double></Panel.Resources>
      <Panel id="a" Width="{StaticResource W}"/>
      <Panel id="b" Width="{staticresource W}"/>
      <Panel id="c" Width="{StaticResource missing}"/>
      <Panel id="d" Width="{Binding Path=}"/>
      <Panel id="e" Width="{StaticResource }"/>
    </Panel>)");
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  EXPECT_EQ(Width(Find(root, "a")), 33);
  EXPECT_EQ(Width(Find(root, "b")), 0);  // plain text: converted as a number
  // Width alone would not show whether the conversion stored anything, since 0 is also what
  // unreadable text converts to. Having an own value is what separates b, d and e from c, where
  // the extension was handled, found nothing and left the property unset.
  EXPECT_TRUE(Find(root, "b")->PropertyHasValue(kPropWidth));
  EXPECT_FALSE(Find(root, "c")->PropertyHasValue(kPropWidth));  // handled, nothing found
  EXPECT_TRUE(Find(root, "d")->PropertyHasValue(kPropWidth));   // no path: plain conversion
  EXPECT_TRUE(Find(root, "e")->PropertyHasValue(kPropWidth));
  root->Destroy();
}

TEST(Bindings, FollowTheSourceAndWaitForALateSource) {
  ScopedLayout scoped;
  TempDir dir;
  std::string path = dir.Write("bind.xml", R"(<Panel id="root">
      <Panel id="source" Width="40"/>
      <Panel id="target" Width="{Binding ElementName=source Path=Width}"/>
      <Panel id="long" Height="{Binding ElementName=source Path=Width}" FontSize="{Binding ElementName=source Path=Width}"/>
      <Panel id="late" Width="{Binding ElementName=later Path=Height}"/>
    </Panel>)");
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  scoped.Settle();
  Element *source = Find(root, "source"), *target = Find(root, "target"), *late = Find(root, "late");
  EXPECT_EQ(Width(target), 40);
  EXPECT_EQ(Find(root, "long")->GetFontSize(), 40);  // double source, long target: converted
  source->SetWidth(55.7);
  scoped.Settle();
  EXPECT_EQ(Width(target), 55.7);
  // The target holds a whole number, so 55.7 arrives as 55: the conversion cuts the fraction,
  // where rounding would give 56. The Width target above keeps the full double.
  EXPECT_EQ(Find(root, "long")->GetFontSize(), 55);
  // The source named by "late" registers after the name-scope phase ran.
  EXPECT_FALSE(late->PropertyHasValue(kPropWidth));
  NameScope *scope = root->RetainNameScope();
  // The one waiting entry is the binding of "late", whose source name is not registered yet. It
  // stays in the scope until that name turns up.
  EXPECT_EQ(scope->GetWaitingCount(), 1u);
  Element *later = new Panel();
  later->SetHeight(12);
  root->InsertChild(-1, later);
  // Outside a parse there is no current name scope, so the test installs the root's scope for the
  // time of SetID. That registers "later" there and resolves the waiting binding, which takes the
  // count from 1 to 0. SetCurrentNameScope returns the scope it replaced, which has to be put back
  // so that later code does not register names in this one.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  later->SetID("later");
  NameScope::SetCurrentNameScope(previous);
  EXPECT_EQ(scope->GetWaitingCount(), 0u);
  scope->Release();
  scoped.Settle();
  EXPECT_EQ(Width(late), 12);
  later->SetHeight(20);  // followed because the waiting binding was resolved again
  scoped.Settle();
  EXPECT_EQ(Width(late), 20);
  // InsertChild took a reference of its own, so this drops only the creation reference and the
  // element lives on in the tree until the root is destroyed.
  later->Release();
  root->Destroy();
}

TEST(Bindings, TemplateBindingFallsBackToTheOwnValue) {
  ScopedLayout scoped;
  Element *templated = new Element();
  Element *root = new Element();
  double thirty = 30;
  // The bound value ranks above this one while the templated element has a Width. The test goes
  // through all three states: 30 with no Width on the templated element, 50 after it is set, and
  // 30 again once it is cleared, so the lower value must be kept, not overwritten, while the
  // binding supplies one.
  root->SetInheritanceValue(kPropWidth, VT_Double, &thirty);  // the root's own, lower value
  auto *binding = new TemplateBindingExtension("Width");
  root->SetTemplateBinding(kPropWidth, binding);
  // The element keeps its own reference to the binding, so the creation reference can go before
  // the template is applied.
  binding->Release();
  root->SetTemplateParent(templated);
  root->EndApplyTemplate();
  scoped.Settle();
  EXPECT_EQ(Width(root), 30);  // the templated element has no Width of its own
  templated->SetWidth(50);
  scoped.Settle();
  EXPECT_EQ(Width(root), 50);
  templated->ClearValue(kPropWidth);
  scoped.Settle();
  EXPECT_EQ(Width(root), 30);
  root->Destroy();
  templated->Destroy();
}

TEST(Parser, StructureRules) {
  ScopedLayout scoped;
  TempDir dir;
  std::string long40 = std::string(40, 's');
  // The file is written into a subfolder so that the relative path in the CUIPath item has a
  // parent folder to climb to. The raw string is interrupted once to splice in the 40-character
  // style name.
  std::string path = dir.Write("ui/structure.xml", R"(<?xml version="1.0"?>
    <!-- first top-level node is the declaration -->
    <Panel id="root" Width="{StaticResource before}">
      <Panel.Resources>
        <Double Key="before">7</Double>
        <Double Key="ref_earlier">{StaticResource before}</Double>
        <Panel Key="uses_later" Width="{StaticResource after}"/>
        <Panel Key="uses_earlier" Width="{StaticResource before}"/>
        <Double Key="after">9</Double>
        <String Key="empty"></String>
        <String>no key</String>
        <CUIPath Key="path">..\img\a.png</CUIPath>
        <Unknown Key="x">1</Unknown>
        <Panel Width="1"/>
      </Panel.Resources>
      <Panel id="notgrid">
        <Grid.RowDefinitions><RowDefinition id="ignored_row"/></Grid.RowDefinitions>
        <Grid id="ignored_grid"/>
      </Panel>
      <Grid id="grid">
        <Grid.ColumnDefinitions><ColumnDefinition Width="2" WidthType="Star"/><ColumnDefinition/></Grid.ColumnDefinitions>
        <Grid.RowDefinitions><RowDefinition Height="30"/></Grid.RowDefinitions>
      </Grid>
      <Panel id="styled">
        <Panel.DynamicStyles><Style>)" + long40 + R"(</Style><Style></Style><Style>second</Style></Panel.DynamicStyles>
        <Button.DynamicStyles><Style>other tag</Style></Button.DynamicStyles>
      </Panel>
      <Panel id="back"><Panel.Background><Unknown/><Panel id="bg" Width="3"/><Panel id="bg2"/></Panel.Background></Panel>
      <Unknown><Panel id="below_unknown"/></Unknown>
      <Panel id="text">text &amp; more<![CDATA[ignored]]></Panel>
    </Panel>)");
  QuiParser parser;
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(path.c_str(), &root));
  EXPECT_FALSE(root->PropertyHasValue(kPropWidth));  // its attributes are read before its dictionary
  Resources *dict = root->GetResource();
  ASSERT_NE(dict, nullptr);
  // Gives -1 for a missing entry, so the 0 expected below means that the item exists and its text
  // was converted to 0, not that it is absent.
  auto number = [&](const char *key) {
    QuiValue *v = dict->RetainResValue(key);
    double d = -1;
    if (v) v->GetDouble(&d), v->Release();
    return d;
  };
  EXPECT_EQ(number("ref_earlier"), 0);  // item text is not an extension: converted as text
  // Items are built in document order, and a static reference is looked up once, at the moment its
  // attribute is read. "uses_later" asks for "after" before that item is in the dictionary, while
  // "uses_earlier" finds "before" and gets 7.
  Key later("uses_later"), earlier("uses_earlier");
  Object *o = nullptr;
  ASSERT_TRUE(dict->Get(&later, &o));
  EXPECT_FALSE(static_cast<Element *>(o)->PropertyHasValue(kPropWidth));  // defined later: not found
  o->Release();
  ASSERT_TRUE(dict->Get(&earlier, &o));
  EXPECT_EQ(Width(static_cast<Element *>(o)), 7);
  o->Release();
  EXPECT_EQ(dict->RetainResValue("empty"), nullptr);
  EXPECT_EQ(dict->RetainResValue("x"), nullptr);
  QuiValue *p = dict->RetainResValue("path");
  const char *text = nullptr;
  ASSERT_NE(p, nullptr);
  p->GetStr(&text);
  // The path is resolved against the folder of the markup file, not the working directory.
  // Backslashes become slashes, and the ".." is kept as written and not folded away.
  EXPECT_EQ(std::string(text), dir.path() + "/ui/../img/a.png");
  p->Release();
  // Ten items are listed in the markup and four are dropped: the string with no text, the string
  // and the panel without a key, and the item of an unknown type.
  EXPECT_EQ(dict->GetCount(), 6u);  // before, ref_earlier, uses_later, uses_earlier, after, path
  EXPECT_EQ(Find(root, "ignored_row"), nullptr);
  EXPECT_EQ(Find(root, "ignored_grid")->GetClassId(), 105u);  // an element name is an element
  auto *grid = static_cast<Grid *>(Find(root, "grid"));
  // The second column definition has no attributes at all and still counts as a column.
  ASSERT_EQ(grid->GetColumnCount(), 2u);
  EXPECT_EQ(grid->GetColumn(0)->GetWidth(), 2);
  EXPECT_EQ(grid->GetColumn(0)->GetWidthType(), kLengthRatio);  // "Star" is no type name: a ratio
  ASSERT_EQ(grid->GetRowCount(), 1u);
  EXPECT_EQ(grid->GetRow(0)->GetHeight(), 30);
  const auto &styles = Find(root, "styled")->GetDynamicStyles();
  // Four style names are listed and two remain. The one without text is skipped, and the block
  // that starts with Button does not match the Panel it sits in. The long name is cut from 40 to
  // 31 characters, the same limit that keys have.
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(std::string(styles[0].Text()), long40.substr(0, 31));
  EXPECT_STREQ(styles[1].Text(), "second");
  Element *back = Find(root, "back");
  // The background takes the first child that yields an element: the unknown tag is passed over,
  // "bg" with Width 3 is taken and "bg2" is left out. It is stored as a property value and not as
  // a child, which is why the child count is 0.
  QuiValue *instant = back->GetValue(kPropBackgroundInstant);
  ASSERT_NE(instant, nullptr);
  // PeekObject gives a borrowed pointer, so the width has to be read before the value is released.
  EXPECT_EQ(Width(static_cast<Element *>(instant->PeekObject())), 3);
  instant->Release();
  EXPECT_EQ(back->GetChildCount(), 0u);
  // An unknown tag is dropped together with everything below it; its children are not moved up to
  // the parent.
  EXPECT_EQ(Find(root, "below_unknown"), nullptr);
  root->Destroy();
}

TEST(Parser, ResourceAndApplicationDocuments) {
  ScopedLayout scoped;
  TempDir dir;
  std::string two = dir.Write("two.xml", R"(<Skin>
      <Skin.Resources><Double Key="a">1</Double></Skin.Resources>
      <Other.Resources><Double Key="o">1</Double></Other.Resources>
      <Skin.Resources><Double Key="b">2</Double></Skin.Resources>
    </Skin>)");
  QuiParser parser;
  Resources *dict = nullptr;
  ASSERT_TRUE(parser.ParseRes(two.c_str(), &dict));
  // Each matching block makes a dictionary of its own instead of adding to one, so the count is 1
  // and not 2. The block named after another tag than the root is ignored.
  EXPECT_EQ(dict->GetCount(), 1u);
  QuiValue *b = dict->RetainResValue("b");  // the out pointer holds the last dictionary
  EXPECT_NE(b, nullptr);
  if (b) b->Release();
  dict->Destroy();
  // The address is only a marker and is never followed. If it is still there after the call, the
  // function did not write to its out parameter.
  Resources *untouched = reinterpret_cast<Resources *>(0x1);
  std::string none = dir.Write("none.xml", "<Skin><Skin.Resources/><Foo/></Skin>");
  EXPECT_FALSE(parser.ParseRes(none.c_str(), &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<Resources *>(0x1));
  std::string app = dir.Write("app.xml", R"(<Application>
      <Application.Resources><Double Key="first">1</Double></Application.Resources>
      <Application.Resources><Double Key="second">2</Double></Application.Resources>
    </Application>)");
  // With two blocks, the application ends up with the first dictionary, where ParseRes above
  // handed back the last: the layout below gets Width 1 from the key "first".
  ASSERT_TRUE(parser.LoadAppRes(app.c_str()));
  Resources *appdict = GetApplicationResources();
  ASSERT_NE(appdict, nullptr);
  EXPECT_EQ(appdict->GetCount(), 1u);
  // A static reference only the application holds is found while parsing.
  std::string layout = dir.Write("l.xml", R"(<Panel Width="{StaticResource first}"/>)");
  Element *root = nullptr;
  ASSERT_TRUE(parser.ParseUI(layout.c_str(), &root));
  EXPECT_EQ(Width(root), 1);
  Key first("first");
  // The static walk covers only the object and what lies above it. The layout parsed above found
  // the same key because the parser itself also asks the application's dictionary.
  EXPECT_EQ(root->TryGetStaticResourceValue(&first), nullptr);  // the object walk alone: not found
  QuiValue *dynamic = root->TryGetResourceValue(&first);          // the dynamic one ends at the application
  EXPECT_NE(dynamic, nullptr);
  if (dynamic) dynamic->Release();
  root->Destroy();
  // The application dictionary is process-wide, so it is cleared here; otherwise later tests would
  // resolve keys from this one.
  SetApplicationResources(nullptr);
  // A root name that is no element name: null out, false.
  std::string bad = dir.Write("bad.xml", "<NotAnElement/>");
  root = reinterpret_cast<Element *>(0x1);
  EXPECT_FALSE(parser.ParseUI(bad.c_str(), &root));
  EXPECT_EQ(root, nullptr);
  root = reinterpret_cast<Element *>(0x1);
  EXPECT_FALSE(parser.ParseUI((dir.path() + "/missing.xml").c_str(), &root));
  EXPECT_EQ(root, reinterpret_cast<Element *>(0x1));  // unreadable: untouched
  EXPECT_FALSE(parser.ParseUI(layout.c_str(), nullptr));
}

// A document whose Tips attribute expands a chain of `n` entities, each naming the next.
std::string Chain(int n) {
  // Declares the innermost entity first and works outwards. Chain(3) gives e2 as "end", e1 as
  // "&e2;" and e0 as "&e1;", and the panel's text refers to e0, so reading it passes through
  // exactly n entities.
  std::string dtd = "<!DOCTYPE Panel [<!ENTITY e" + std::to_string(n - 1) + " \"end\">";
  for (int i = n - 2; i >= 0; --i) dtd += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i + 1) + ";\">";
  return dtd + "]><Panel id=\"chain\">&e0;</Panel>";
}

struct RefusedCase {
  const char *name;
  std::string text;
  const char *reason;  // a word the error must hold
};

TEST(Parser, ReadResultsAndLimits) {
  TempDir dir;
  QuiParser parser;
  EXPECT_EQ(parser.InitUI(nullptr), 0);
  EXPECT_FALSE(parser.GetLastError().empty());
  EXPECT_EQ(parser.InitUI(dir.path().c_str()), 0);  // a folder is no file
  EXPECT_EQ(parser.InitUI(dir.Write("bad.xml", "<Panel>").c_str()), 0);
  std::string eight = dir.Write("eight.xml", Chain(8));
  ASSERT_EQ(parser.InitUI(eight.c_str()), 1);
  // A successful read clears the message left by the failed ones before it, so the text always
  // belongs to the last call.
  EXPECT_EQ(parser.GetLastError(), "");
  std::string text;
  EXPECT_TRUE(parser.GetNodeText(text));
  // Eight nested entities are still resolved down to the innermost text. The next read, with nine,
  // is refused, which puts the limit between the two.
  EXPECT_EQ(text, "end");
  EXPECT_EQ(parser.InitUI(dir.Write("nine.xml", Chain(9)).c_str()), 0);
  EXPECT_NE(parser.GetLastError().find("nesting"), std::string::npos);
  // Depth: 128 levels are read, 129 are refused.
  for (int depth : {128, 129}) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<Panel>";
    for (int i = 0; i < depth; ++i) text += "</Panel>";
    // The expected result is worked out from kMaxDepth: 128 levels give 1 and 129 give 0. If the
    // constant changes, the depths in the loop have to move with it to stay on both sides of the
    // limit.
    EXPECT_EQ(parser.InitUI(dir.Write("d.xml", text).c_str()), depth <= QuiParser::kMaxDepth) << depth;
  }
  // Entity expansion: exactly the budget is read, one byte more is refused.
  std::string kib(1024, 'x');
  for (int refs : {1024, 1025}) {
    // The entity holds 1024 bytes, so 1024 references expand to 1,048,576 bytes and 1025 to
    // 1,049,600. The expected result is compared with kMaxEntityBytes, so the two counts must stay
    // on either side of it.
    std::string text = "<!DOCTYPE Panel [<!ENTITY k \"" + kib + "\">]><Panel>";
    for (int i = 0; i < refs; ++i) text += "&k;";
    text += "</Panel>";
    EXPECT_EQ(parser.InitUI(dir.Write("b.xml", text).c_str()), refs * 1024 <= static_cast<int>(QuiParser::kMaxEntityBytes))
        << refs;
  }
  // A file over the size limit is not read.
  std::string big = dir.Write("big.xml", "<Panel/>");
  // truncate lengthens the small file to one byte over the limit without the test writing that
  // much data. The error must speak of the size, which shows that the file was turned away for its
  // length and not for the zero bytes after the markup.
  EXPECT_EQ(truncate(big.c_str(), static_cast<off_t>(QuiParser::kMaxFileBytes) + 1), 0);
  EXPECT_EQ(parser.InitUI(big.c_str()), 0);
  EXPECT_NE(parser.GetLastError().find("larger"), std::string::npos);
}

TEST(Resources, MergeChainsAreBoundedAndCyclesEnd) {
  std::vector<Resources *> chain;
  for (int i = 0; i < 67; ++i) chain.push_back(new Resources());
  // Each dictionary merges the next one, so chain[n] lies exactly n merges away from chain[0].
  for (int i = 0; i + 1 < 67; ++i) EXPECT_EQ(chain[i]->InsertMergedResource(0, chain[i + 1]), 1);
  double one = 1;
  auto *v = new QuiValue(VT_Double, &one);
  Key at64("at64"), at65("at65");
  EXPECT_EQ(chain[64]->Add(&at64, v), 1);
  EXPECT_EQ(chain[65]->Add(&at65, v), 1);
  QuiValue *found = chain[0]->RetainResValue("at64");
  EXPECT_NE(found, nullptr);  // 64 merges deep: found
  if (found) found->Release();
  EXPECT_EQ(chain[0]->RetainResValue("at65"), nullptr);  // one deeper: beyond the bound
  Object *o = nullptr;
  // From chain[1] the same entry is only 64 merges away and is found. So it does exist, and the
  // bound counts from the dictionary where the lookup starts.
  EXPECT_EQ(chain[1]->Get(&at65, &o), 1);
  o->Release();
  // A cycle ends.
  auto *a = new Resources(), *b = new Resources();
  a->InsertMergedResource(0, b);
  b->InsertMergedResource(0, a);
  EXPECT_EQ(a->RetainResValue("none"), nullptr);
  // A and B hold references to each other, so the ring has to be opened before they are let go;
  // otherwise neither count could reach zero.
  b->RemoveMergedResource(a, 0);
  a->Destroy();
  b->Release();
  v->Release();
  // Released from the front: when one dictionary goes, it lets go of the next, which is then held
  // only by its creation reference. The chain comes down one link at a time.
  for (Resources *r : chain) r->Release();
}

TEST(MarkupExtensions, GetValueWithoutTheProperty) {
  ScopedLayout scoped;
  auto *source = new Element();
  source->SetWidth(3);
  auto *e = CreateMarkupExtension("{Binding ElementName=s Path=Nope}");
  // Set to 1 before the call, so the 0 expected below shows that GetValue wrote the flag even
  // though it returned null.
  signed char has = 1;
  // The source element is passed in directly, so the name "s" in the text is not looked up. "Nope"
  // names no property, and the result is null.
  EXPECT_EQ(e->GetValue(source, kPropWidth, &has), nullptr);
  EXPECT_EQ(has, 0);
  e->SetProperty("Width");
  QuiValue *v = e->GetValue(source, kPropWidth, &has);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(has, 1);
  v->Release();
  has = 1;
  e->SetProperty("Height");
  v = e->GetValue(source, kPropHeight, &has);  // no own Height: the default, not its own
  // The flag, not the pointer, tells an own value from a default: a value may come back here, and
  // it has to be released if so.
  EXPECT_EQ(has, 0);
  if (v) v->Release();
  EXPECT_EQ(e->GetValue(nullptr, kPropWidth, &has), nullptr);
  e->Release();
  source->Destroy();
}

TEST(Parser, HostileFilesAreRefusedWithAReason) {
  TempDir dir;
  std::string secret = dir.Write("outside/secret.txt", "TOP-SECRET-MARKER");
  // 200 levels, well past the 128 the parser accepts.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<Panel>";
  for (int i = 0; i < 200; ++i) deep += "</Panel>";
  // The innermost entity holds 1000 bytes and each of the six levels repeats the one before ten
  // times. Fully expanded, the attribute would have 1000 * 10^6, a billion bytes, from a file of
  // under two kilobytes, so the refusal has to come before the expansion is carried out.
  std::string bomb = "<!DOCTYPE Panel [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
  const char *prev = "a";
  std::vector<std::string> names = {"a"};
  for (int level = 0; level < 6; ++level) {
    std::string n = "l" + std::to_string(level), body;
    for (int k = 0; k < 10; ++k) body += "&" + std::string(prev) + ";";
    bomb += "<!ENTITY " + n + " \"" + body + "\">";
    names.push_back(n);
    // Taken anew after every push_back: the vector may move its strings when it grows, and a
    // pointer to the text of a short string would then be stale. The body of each level is built
    // before the push, while the old pointer still holds.
    prev = names.back().c_str();
  }
  bomb += "]><Panel Tips=\"&" + names.back() + ";\"/>";
  // The third column is matched as a part of the message, so "entit" fits both "entity" and
  // "entities".
  const RefusedCase cases[] = {
      {"truncated", "<Panel><Panel id=\"a\"", "line"},
      {"not xml", "just text", "line"},
      {"deep", deep, "nested"},
      {"entity bomb", bomb, "entit"},
      {"external entity", "<!DOCTYPE Panel [<!ENTITY s SYSTEM \"" + secret + "\">]><Panel Tips=\"x\">&s;</Panel>",
       "external"},
      {"external dtd", "<!DOCTYPE Panel SYSTEM \"" + secret + "\"><Panel/>", "external DTD"},
      {"parameter entity", "<!DOCTYPE Panel [<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;]><Panel/>", "parameter entity"},
      {"external parameter entity", "<!DOCTYPE Panel [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><Panel/>",
       "parameter entity"},
      {"unparsed entity",
       "<!DOCTYPE Panel [<!NOTATION n SYSTEM \"x\"><!ENTITY u SYSTEM \"" + secret + "\" NDATA n>]><Panel/>",
       "unparsed entity"},
      {"xinclude",
       "<Panel xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret + "\"/></Panel>",
       "XInclude"},
      {"entity loop", "<!DOCTYPE Panel [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><Panel Tips=\"&a;\"/>", ""},
      {"undeclared prefix", "<a:Panel/>", "line"},
      {"external inside internal",
       "<!DOCTYPE Panel [<!ENTITY s SYSTEM \"" + secret + "\"><!ENTITY i \"x&s;\">]><Panel>&i;</Panel>", "external"},
      {"nine nested entities", Chain(9), "nesting"},
      {"no root", "<?xml version=\"1.0\"?><!-- only a comment -->", "line"},
  };
  for (const RefusedCase &c : cases) {
    // The documents go below "root" while the marker file lies in "outside", so every reference to
    // it leaves the folder of the document.
    std::string path = dir.Write(std::string("root/") + c.name + ".xml", c.text);
    ScopedLayout scoped;
    QuiParser parser;
    Element *root = nullptr;
    signed char ok = parser.ParseUI(path.c_str(), &root);
    if (ok) {
      // Only the external DTD may load: it is not read, and nothing of the secret shows.
      std::string dump;
      quindle_tools::DumpTree(root, dump);
      EXPECT_EQ(dump.find("TOP-SECRET"), std::string::npos) << c.name;
      EXPECT_EQ(std::string(c.reason), "") << c.name << " was accepted";
      root->Destroy();
      continue;
    }
    EXPECT_FALSE(parser.GetLastError().empty()) << c.name;
    // Checking the word, and not just the failure, shows that the file was refused for the rule
    // under test and not for some unrelated mistake in its text.
    EXPECT_NE(parser.GetLastError().find(c.reason), std::string::npos) << c.name << ": " << parser.GetLastError();
  }
}

// 500 mutated copies of the shipped markup: each is built or refused, nothing of a file outside
// the folder shows, and the sanitizers see no fault.
TEST(Parser, MutatedResourceFilesNeverCrash) {
  TempDir dir;
  std::string secret = dir.Write("secret.txt", "TOP-SECRET-MARKER");
  std::vector<std::string> sources;
  for (auto &entry : std::filesystem::recursive_directory_iterator(ResourceRoot()))
    if (entry.path().extension() == ".xml") sources.push_back(ReadFile(entry.path().string()));
  ASSERT_GE(sources.size(), 3u);
  // A fixed seed gives the same sequence of draws in every run. Which file a draw falls on also
  // depends on the order in which the directory iterator listed the sources.
  std::mt19937 rng(58);
  int built = 0, refused = 0;
  for (int i = 0; i < 500; ++i) {
    std::string text = sources[i % sources.size()];
    switch (rng() % 6) {
      // The new length is between 0 and one less than the old one, so at least one byte goes and
      // an empty file is possible.
      case 0: text.resize(rng() % text.size()); break;  // truncated
      case 1: {  // deeply nested
        size_t at = text.find("<Panel");
        if (at == std::string::npos) at = text.rfind('<');
        std::string open, close;
        // Between 50 and 249 levels, which spans the limit of 128: the nesting alone is acceptable
        // in some copies and too deep in others.
        int depth = 50 + static_cast<int>(rng() % 200);
        for (int d = 0; d < depth; ++d) open += "<Panel>", close += "</Panel>";
        text.insert(at, open + close);
        break;
      }
      case 2: {  // an entity bomb in the prolog and used in an attribute
        // The innermost entity has 16 bytes and eight levels each repeat the previous one twelve
        // times, so the last one stands for 16 * 12^8, nearly seven billion bytes.
        std::string dtd = "<!DOCTYPE X [<!ENTITY z \"zzzzzzzzzzzzzzzz\">";
        std::string prev = "z";
        for (int l = 0; l < 8; ++l) {
          std::string body;
          for (int k = 0; k < 12; ++k) body += "&" + prev + ";";
          dtd += "<!ENTITY e" + std::to_string(l) + " \"" + body + "\">";
          prev = "e" + std::to_string(l);
        }
        dtd += "]>";
        size_t decl = text.find("?>");
        // A document type must come after the XML declaration, so it goes in right behind "?>",
        // the 2 skipping those characters, or at the very start if the file has no declaration.
        text.insert(decl == std::string::npos ? 0 : decl + 2, dtd);
        size_t id = text.find("id=\"");
        if (id != std::string::npos) text.insert(id, "Tips=\"&" + prev + ";\" ");
        break;
      }
      case 3: {  // an external entity naming a file outside the folder
        std::string dtd = "<!DOCTYPE X [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>";
        size_t decl = text.find("?>");
        text.insert(decl == std::string::npos ? 0 : decl + 2, dtd);
        // Finds the end of a tag that closes with a quoted value, after the first id, and puts the
        // reference inside that value. XML does not allow external entities in attribute values.
        // In a file without an id the inner search gives npos, the outer one then finds nothing,
        // and only the document type is added.
        size_t close = text.find("\">", text.find("id=\""));
        if (close != std::string::npos) text.insert(close, "&ext;");
        break;
      }
      case 4:  // random bytes flipped
        // Any byte value may be written, including zero and bytes that are not valid UTF-8.
        for (int k = 0; k < 8; ++k) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        break;
      default: {  // a slice moved elsewhere
        size_t a = rng() % text.size(), n = rng() % 200;
        std::string slice = text.substr(a, n);
        // substr stops at the end of the text, so the slice can be shorter than n and its real
        // size is what gets erased. The + 1 below lets the slice land at the very end and also
        // keeps the divisor from being zero when the slice was the whole text.
        text.erase(a, slice.size());
        text.insert(rng() % (text.size() + 1), slice);
        break;
      }
    }
    std::string path = dir.Write("m/" + std::to_string(i) + ".xml", text);
    ScopedLayout scoped;
    QuiParser parser;
    Element *root = nullptr;
    Resources *dict = nullptr;
    if (parser.ParseUI(path.c_str(), &root)) {
      ++built;
      std::string dump;
      quindle_tools::DumpTree(root, dump);
      EXPECT_EQ(dump.find("TOP-SECRET"), std::string::npos) << path;
      root->Destroy();
    } else {
      ++refused;
    }
    // Runs on every copy, whether or not it was built as a layout. Only entries that hold text are
    // searched for the marker.
    if (parser.ParseRes(path.c_str(), &dict)) {
      for (auto &[key, value] : dict->Entries()) {
        const char *s = nullptr;
        if (value->GetStr(&s) && s) {
          EXPECT_EQ(std::strstr(s, "TOP-SECRET"), nullptr);
        }
      }
      dict->Destroy();
    }
    // The tool's own way: the copy as a dictionary and as the layout, styled and laid out.
    quindle_tools::MarkupSession session;
    std::string error;
    // The result is not checked, since a mutated copy often is no dictionary; the layout is loaded
    // either way, with whatever was added.
    session.AddResources(path, error);
    if (session.LoadLayout(path, 1140, 702, error)) {
      std::string dump;
      quindle_tools::DumpTree(session.root(), dump);
      EXPECT_EQ(dump.find("TOP-SECRET"), std::string::npos) << path;
    }
  }
  // Both outcomes must occur. If every copy were refused, or none, the mutations would exercise
  // only one side of the parser.
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
}

// Markup parses set their refusals on their own parser context: a worker parsing XML at the same
// time with the process-wide entity loader keeps getting its entities.
TEST(Parser, ParsesLeaveTheProcessWideEntityLoaderAlone) {
  TempDir dir;
  std::string markup = dir.Write("plain.xml", "<Panel id=\"a\"><Panel/></Panel>");
  // libxml2 wants its global set-up done on one thread before others parse, so this comes before
  // the worker starts.
  xmlInitParser();
  // The loader is passed as a plain function pointer and cannot capture, so its counter is static.
  // It is atomic because the loader runs on the worker while the main thread is parsing.
  static std::atomic<int> loads{0};
  xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader([](const char *, const char *, xmlParserCtxtPtr ctxt) -> xmlParserInputPtr {
    loads.fetch_add(1);
    return xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar *>("worker text"));
  });
  std::atomic<bool> done{false};
  // Plain integers are enough: only the worker writes them, and the main thread reads them after
  // join, which orders the accesses.
  int missed = 0, worker_parses = 0;
  std::thread worker([&] {
    const std::string doc = "<!DOCTYPE r [<!ENTITY w SYSTEM \"w.txt\">]><r>&w;</r>";
    while (!done.load()) {
      // XML_PARSE_NOENT makes the parser replace &w; with what the process-wide loader supplies.
      // If a markup parse on the main thread swapped that loader even briefly, some of these
      // documents would come back with other text and be counted as missed.
      xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "w.xml", nullptr, XML_PARSE_NOENT | XML_PARSE_NOERROR |
                                                                                     XML_PARSE_NOWARNING);
      xmlChar *text = d ? xmlNodeGetContent(xmlDocGetRootElement(d)) : nullptr;
      if (!text || std::string(reinterpret_cast<char *>(text)) != "worker text") ++missed;
      xmlFree(text);
      if (d) xmlFreeDoc(d);
      ++worker_parses;
    }
  });
  for (int i = 0; i < 300; ++i) {
    QuiParser parser;
    EXPECT_TRUE(parser.InitUI(markup.c_str()));
  }
  done = true;
  worker.join();
  // Restored only after the join, so the worker never parses with the loader changed under it.
  xmlSetExternalEntityLoader(previous);
  EXPECT_GT(worker_parses, 0);
  EXPECT_EQ(missed, 0) << "of " << worker_parses;
  // Every worker document has one external entity, so there must be at least one load per parse;
  // fewer would mean that some parse was served by another loader.
  EXPECT_GE(loads.load(), worker_parses);
}

// Element text: text children and entity references count; comments, CDATA sections and child
// elements do not; an element without children has empty text.
TEST(Parser, NodeTextCountsTextAndEntityReferencesOnly) {
  TempDir dir;
  struct Case {
    const char *doc;
    bool ok;
    const char *text;
  } cases[] = {
      {"<Panel/>", true, ""},
      {"<Panel>plain</Panel>", true, "plain"},
      {"<Panel><!-- only a comment --></Panel>", false, ""},
      {"<Panel><![CDATA[data]]></Panel>", false, ""},
      {"<Panel><Panel>inner</Panel></Panel>", false, ""},
      {"<Panel>a<!-- c -->b<![CDATA[x]]>c<Panel>inner</Panel>d</Panel>", true, "abcd"},
      {"<!DOCTYPE Panel [<!ENTITY e \"ent\">]><Panel>&e;</Panel>", true, "ent"},
      {"<!DOCTYPE Panel [<!ENTITY e \"ent\">]><Panel><!-- c -->&e;!</Panel>", true, "ent!"},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = dir.Write("text" + std::to_string(i++) + ".xml", c.doc);
    QuiParser parser;
    ASSERT_TRUE(parser.InitUI(path.c_str())) << c.doc;
    // Starts with a text no case expects, so a successful call that forgot to write its result
    // would not pass as an empty one.
    std::string text = "untouched";
    EXPECT_EQ(parser.GetNodeText(text) != 0, c.ok) << c.doc;
    // The text is compared only when the call succeeds. In the mixed case the direct pieces a, b,
    // c and d are joined in order, while the comment, the CDATA "x" and the child's "inner" drop
    // out, giving "abcd".
    if (c.ok) EXPECT_EQ(text, c.text) << c.doc;
  }
}

// A grid copy (as template copies make them) keeps its columns as columns and rows as rows.
TEST(ElementFactory, GridCopiesKeepColumnsAndRows) {
  auto *grid = static_cast<Grid *>(CreateElement("Grid"));
  for (int i = 0; i < 2; ++i) {
    auto *c = new ColumnDefinition();
    grid->PushBackCol(c);
    // The grid keeps its own reference, so the creation reference is dropped after each push.
    c->Release();
  }
  auto *r = new RowDefinition();
  grid->PushBackRow(r);
  r->Release();
  auto *copy = static_cast<Grid *>(grid->Copy());
  // Two columns but one row: with unequal counts a copy that swapped the two lists could not pass.
  ASSERT_EQ(copy->GetColumnCount(), 2u);
  ASSERT_EQ(copy->GetRowCount(), 1u);
  EXPECT_EQ(copy->GetColumn(0)->GetClassId(), 103u);
  EXPECT_EQ(copy->GetRow(0)->GetClassId(), 104u);
  EXPECT_NE(copy->GetColumn(0), grid->GetColumn(0));  // copies, not shared
  copy->Destroy();
  grid->Destroy();
}

// Null arguments change nothing and report false.
TEST(Resources, NullArgumentsReportFalse) {
  auto *dict = new Resources();
  auto *scope = new NameScope();
  EXPECT_FALSE(dict->Remove(nullptr));
  EXPECT_FALSE(dict->Add(nullptr, dict));
  Key k("k");
  EXPECT_FALSE(dict->Remove(&k));  // absent
  auto *e = new Element();
  EXPECT_FALSE(scope->UnregisterName(nullptr, e));
  EXPECT_FALSE(scope->RegisterName(nullptr, e));
  EXPECT_FALSE(scope->RegisterName("", e));
  EXPECT_TRUE(scope->RegisterName("e", e));
  // The name is registered at this point. The two calls with a null argument must fail and leave
  // it in place, which the successful removal after them proves.
  EXPECT_FALSE(scope->UnregisterName(nullptr, e));
  EXPECT_FALSE(scope->UnregisterName("e", nullptr));
  EXPECT_TRUE(scope->UnregisterName("e", e));
  auto *style = new Style();
  EXPECT_FALSE(style->Parse(nullptr));
  style->Destroy();
  e->Destroy();
  scope->Release();
  dict->Release();
}

TEST(MarkupDump, MainFrameHasTheNamedElements) {
  quindle_tools::MarkupSession session;
  std::string error;
  // The skin has to be added before the layout is loaded: static references are looked up while
  // the markup is parsed, so a colour added later would not reach the main frame.
  ASSERT_TRUE(session.AddResources(ResourceRoot() + "/UI/Skin/Default/Skin-Resource.xml", error)) << error;
  ASSERT_TRUE(session.LoadLayout(ResourceRoot() + "/UI/LE_MainFrame.xml", 1140, 702, error)) << error;
  Element *root = session.root();
  EXPECT_EQ(root->GetActualWidth(), 1140);
  for (const char *id : {"Grd_SetPlace", "np_SideMask", "Grd_Center", "np_Viewer", "Pan_StartPage", "tgd_photobin",
                         "Btn_RemoveAll", "Btn_BinAddPhoto", "Btn_Export", "Dpl_BinRoot", "Dpl_Ani", "Txt_NameAni",
                         "Pan_TextAni"})
    EXPECT_NE(Find(root, id), nullptr) << id;
  EXPECT_EQ(Find(root, "Pan_MainFrame")->GetBkColor(), 0xFF2B2B2Bu);  // the skin's static colour
}

}  // namespace
