// The layout panels, each laid out as the root of a window of the harness: the stacking panel's
// alignments, pan threshold and wheel; the grid's column sizes, cell look-up and definition
// edits; the dock, wrap, canvas, overlay and node panels' worked cases. Expected slots come from
// the placement rules written out in the tests.
#include <gtest/gtest.h>

#include <memory>

#include "quindle/ElementFactory.h"
#include "quindle/Panel.h"
#include "quindle_harness/AppEnvironment.h"
#include "quindle_harness/Harness.h"

using namespace PubQuindle;
using quindle_harness::Input;
using quindle_harness::Stage;

namespace {

// Registering from a namespace-scope initialiser runs before main, so the environment is in place
// before the first test starts. Googletest takes ownership of it and deletes it, so nothing here
// may do so; the pointer exists to give the call something to initialise.
const auto *const kApp = ::testing::AddGlobalTestEnvironment(new quindle_harness::AppEnvironment);

// A plain element of an explicit size (a negative size leaves that dimension automatic).
Element *Box(Element *parent, double w, double h, const char *id = nullptr) {
  auto *e = new Element();
  if (w >= 0) e->SetWidth(w);
  if (h >= 0) e->SetHeight(h);
  if (id) e->SetID(id);
  // Index -1 appends, so children end up in the order of the Box calls, and the tests that index
  // their children rely on that.
  parent->InsertChild(-1, e);
  // Drops the reference that came with new. From here the parent keeps the element alive, so the
  // returned pointer is borrowed and valid only while the tree exists.
  e->Release();
  return e;
}

// x, y, width, height of the arranged element.
struct Rect4 {
  double x, y, w, h;
  // Compares exactly, with no tolerance. That suits slots made of whole numbers; a case with
  // thirds, such as the grid's three equal columns, has to compare with EXPECT_NEAR instead.
  bool operator==(const Rect4 &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
// Lets googletest print both rectangles when an EXPECT_EQ fails. It has to stay in the same
// namespace as Rect4, because googletest finds it by argument-dependent lookup.
std::ostream &operator<<(std::ostream &os, const Rect4 &r) {
  return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
Rect4 Actual(Element *e) { return Rect4{e->GetActualX(), e->GetActualY(), e->GetActualWidth(), e->GetActualHeight()}; }
// The rectangle the parent handed to the element, before the element's own size and alignment
// place it inside. Actual gives the result after that step, so the two differ when a child is
// smaller than its slot. Edges are turned into a width and height here.
Rect4 Slot(Element *e) {
  const DRect &r = e->GetFinalRect();
  return Rect4{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// A stage of w x h whose root is `root` (the stage takes a reference), laid out.
std::unique_ptr<Stage> Lay(Element *root, int w, int h) {
  auto stage = std::make_unique<Stage>(w, h);
  // The stage must hold its own reference before the next line gives up the caller's, otherwise
  // the root would die here. After this the root lives as long as the returned stage, so a test
  // has to keep that stage in a variable while it reads its elements.
  stage->SetRoot(root);
  root->Release();
  stage->Settle();
  return stage;
}

// ---- Stacking panel ----

// The run's start and the gap, written out from the alignment rule.
void ExpectedRun(uint32_t align, double near, double extent, double total, size_t all_children, double &start,
                 double &gap) {
  // Takes the panel's near edge and extent along the stacking axis and the summed length of the
  // visible children. With an extent of 200 and a total of 70, 130 is free: centre starts at 65
  // and tail at 130.
  double free = extent - total;
  start = near, gap = 0;
  // A run as long as the panel or longer starts at the near edge whatever the alignment, so the
  // start never becomes negative. An unknown alignment matches none of the branches below and
  // keeps the same head position.
  if (align == kAlignHead || free <= 0) return;
  if (align == kAlignTail) start = near + extent - total;
  if (align == kAlignCenter) start = near + free / 2;
  if (align == kAlignAverage) {
    // The divisor is one more than the number of children, counting collapsed ones too. Two
    // visible children give 130 / 3 per gap; with one collapsed child added it is 130 / 4 = 32.5.
    gap = free / static_cast<double>(all_children + 1);
    start = near + gap;
  }
}

TEST(Panel, LayoutAlignPlacesTheRunOfVisibleChildren) {
  struct Case {
    uint32_t align;
    bool collapsed;    // a collapsed child between the two visible ones
    double panel_w;
    double first_x, second_x;  // worked values
  };
  // In the average case with a collapsed child, that child raises the divisor but takes neither a
  // width nor a gap of its own. The second box is therefore at 32.5 + 30 + 32.5 = 95, not one gap
  // further on at 127.5.
  const Case cases[] = {
      {kAlignHead, false, 200, 0, 30},        {kAlignCenter, false, 200, 65, 95},
      {kAlignTail, false, 200, 130, 160},     {kAlignAverage, false, 200, 130.0 / 3, 30 + 260.0 / 3},
      {kAlignHead, true, 200, 0, 30},         {kAlignCenter, true, 200, 65, 95},
      {kAlignTail, true, 200, 130, 160},      {kAlignAverage, true, 200, 32.5, 95},  // four gaps of 32.5
      {kAlignCenter, false, 70, 0, 30},       {kAlignTail, false, 60, 0, 30},        // run as long or longer
      {kAlignAverage, false, 70, 0, 30},      {7, false, 200, 0, 30},                // unknown: at the head
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " collapsed " << c.collapsed << " width " << c.panel_w);
    auto *panel = new Panel();
    panel->SetLayoutAlign(c.align);
    Element *a = Box(panel, 30, 20);
    // The hidden box is 50 wide so that counting it in the run by mistake would shift each
    // expected position except those at the head's start.
    if (c.collapsed) Box(panel, 50, 20)->SetVisible(0);
    Element *b = Box(panel, 40, 10);
    auto stage = Lay(panel, static_cast<int>(c.panel_w), 100);
    double start = 0, gap = 0;
    // The total stays 70 in each case because the collapsed child has no length; only the child
    // count changes. Each position is then checked against both the rule and the literal from the
    // table, so a slip in one of them shows up.
    ExpectedRun(c.align, 0, c.panel_w, 70, c.collapsed ? 3 : 2, start, gap);
    EXPECT_DOUBLE_EQ(a->GetFinalRect().left, start);
    EXPECT_DOUBLE_EQ(b->GetFinalRect().left, start + 30 + gap);
    EXPECT_DOUBLE_EQ(a->GetFinalRect().left, c.first_x);
    EXPECT_DOUBLE_EQ(b->GetFinalRect().left, c.second_x);
    // A slot spans the panel across the stacking axis; the child sits in it at its own size.
    EXPECT_EQ(Slot(b).h, 100);
    EXPECT_EQ(Actual(b).h, 10);
  }
}

TEST(Panel, VerticalPanelStacksDownwardsAndMeasuresTheRun) {
  auto *panel = new Panel();
  panel->SetLayoutMethod(kLayoutVertical);
  panel->SetLayoutAlign(kAlignHead);
  panel->SetHorizontalAlignment(0);
  panel->SetVerticalAlignment(0);
  Element *a = Box(panel, 30, 20);
  Element *b = Box(panel, 40, 10);
  // Larger than both visible boxes in each direction, so it would show in the desired size if a
  // hidden child were measured into the run.
  Box(panel, 90, 90)->SetVisible(0);
  auto stage = Lay(panel, 300, 200);
  // Slots are 300 wide although the desired width is only 40: the root is given the whole window,
  // and each slot spans the panel across the stacking axis.
  EXPECT_EQ(Slot(a), (Rect4{0, 0, 300, 20}));
  EXPECT_EQ(Slot(b), (Rect4{0, 20, 300, 10}));
  // Across the axis the panel wants its widest visible child, max(30, 40) = 40; along it the sum,
  // 20 + 10 = 30.
  EXPECT_EQ(panel->GetDesiredWidth(), 40);
  EXPECT_EQ(panel->GetDesiredHeight(), 30);
  EXPECT_EQ(panel->GetContentBounds().bottom, 30);
}

TEST(Panel, WithoutVisibleChildrenMeasuresNothing) {
  auto *panel = new Panel();
  Box(panel, 30, 20)->SetVisible(0);
  panel->SetHorizontalAlignment(0);
  auto stage = Lay(panel, 300, 200);
  EXPECT_EQ(panel->GetDesiredWidth(), 0);
  EXPECT_EQ(panel->GetDesiredHeight(), 0);
  const DRect &b = panel->GetContentBounds();
  // Accepts a rectangle that is empty in either direction, so the test does not depend on which
  // numbers stand for empty bounds.
  EXPECT_TRUE(b.right <= b.left || b.bottom <= b.top);
}

// A 100 x 50 horizontal panel with "Scroll" Horizontal and 300 units of content.
struct PanStage {
  PanStage() {
    panel = new Panel();
    // The scroll mode is set before the first layout. With 300 units of content in a 100-wide
    // view, 200 are hidden to the right and nothing is hidden vertically, which the clamping
    // checks depend on.
    panel->SetScroll(kScrollHorizontal);
    panel->SetLayoutAlign(kAlignHead);
    for (int i = 0; i < 3; ++i) Box(panel, 100, 50);
    stage = Lay(panel, 100, 50);
  }
  // Borrowed from the stage, which holds the reference that keeps the panel alive; do not use it
  // once the stage is gone.
  Panel *panel;
  std::unique_ptr<Stage> stage;
};

TEST(Panel, TouchPansOnlyPastFourUnits) {
  PanStage s;
  Input input(s.stage->window);
  input.Down(DPOINT{50, 10});
  input.Move(DPOINT{47, 11});  // |dx| + |dy| = 4.0: not more
  // The threshold is strict and uses the sum of both distances: 3 + 1 = 4 does not start a pan
  // yet.
  EXPECT_EQ(s.panel->GetScrollOrigin().x, 0);
  EXPECT_EQ(s.panel->GetScrollOrigin().y, 0);
  input.Move(DPOINT{46, 11});  // 5 from the down point: pans by all of it
  // The origin is the content's offset, so dragging left makes it negative. The pan covers the
  // full way from the down point, 46 - 50 = -4, and not just the part beyond the threshold.
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -4);
  EXPECT_EQ(s.panel->GetScrollOrigin().y, 1);
  s.stage->Settle();  // the cross axis has nothing hidden: clamped back
  // The move itself does not clamp; the arrange does. That is why the stray vertical 1 could be
  // read above and is gone after Settle, while the -4 lies within the 200 hidden units and stays.
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -4);
  EXPECT_EQ(s.panel->GetScrollOrigin().y, 0);
  EXPECT_EQ(s.panel->GetChild(0)->GetActualX(), -4);
  input.Move(DPOINT{45, 11});  // panning: every move counts
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -5);
  input.Up(DPOINT{45, 11});
  // A second press has to reset the panning state left by the first drag. If it did not, the
  // 2-unit move that follows would already pan the content.
  input.Down(DPOINT{50, 10});
  input.Move(DPOINT{48, 10});  // a new drag starts below the threshold again
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -5);
  input.Up(DPOINT{48, 10});
}

TEST(Panel, WheelMovesThirtyANotchAndRefusesAStepThatRevealsNothing) {
  PanStage s;
  Input input(s.stage->window);
  DPOINT at{50, 25};
  input.Wheel(at, +1);  // towards the start: nothing is hidden there
  EXPECT_EQ(s.panel->GetScrollOrigin().x, 0);
  input.Wheel(at, -1);
  // The origin changes as soon as the wheel message is handled, but the children move with the
  // next arrange, hence the Settle before the child's position is read.
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -30);
  s.stage->Settle();
  EXPECT_EQ(s.panel->GetChild(0)->GetActualX(), -30);
  // Starting from -30, the steps reach -180 after the fifth notch. The sixth goes to -210 and the
  // arrange pulls it back to 100 - 300 = -200.
  for (int i = 0; i < 6; ++i) {  // 180 more: past the end of 200 hidden units, then clamped
    input.Wheel(at, -1);
    s.stage->Settle();
  }
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -200);
  // No Settle follows, so an unchanged -200 shows that the step itself was refused and not merely
  // clamped afterwards.
  input.Wheel(at, -1);  // nothing hidden at the end any more
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -200);
  input.Wheel(at, +1);
  EXPECT_EQ(s.panel->GetScrollOrigin().x, -170);
  // A step larger than the hidden part overshoots until the next arrange clamps it.
  s.stage->Settle();
  // A step is refused by asking whether something is hidden on that side, not how much. With 170
  // hidden, seven notches are accepted in full: -170 + 7 * 30 = 40, and the next arrange brings it
  // to 0.
  input.Wheel(at, 7);
  EXPECT_EQ(s.panel->GetScrollOrigin().x, 40);
  s.stage->Settle();
  EXPECT_EQ(s.panel->GetScrollOrigin().x, 0);
}

TEST(Panel, WheelAxisFollowsScrollAndLayoutMethod) {
  struct Case {
    uint32_t scroll, method;
    double dx, dy;  // pan after one notch towards the end
  };
  // Three 100 x 50 boxes make 100 x 150 when stacked vertically and 300 x 50 horizontally, so each
  // layout overflows a 100 x 50 view along its own axis alone. With kScrollBoth the wheel follows
  // that axis. The value 4 is no known mode and does not scroll at all.
  const Case cases[] = {
      {kScrollHorizontal, kLayoutVertical, 0, 0},  // content overflows vertically only
      {kScrollVertical, kLayoutVertical, 0, -30},
      {kScrollBoth, kLayoutVertical, 0, -30},
      {kScrollBoth, kLayoutHorizontal, -30, 0},
      {4, kLayoutHorizontal, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "scroll " << c.scroll << " method " << c.method);
    auto *panel = new Panel();
    panel->SetScroll(c.scroll);
    panel->SetLayoutMethod(c.method);
    for (int i = 0; i < 3; ++i) Box(panel, 100, 50);
    auto stage = Lay(panel, 100, 50);
    // One notch without a Settle reads the raw step, before an arrange could clamp it.
    Input(stage->window).Wheel(DPOINT{50, 25}, -1);
    EXPECT_EQ(panel->GetScrollOrigin().x, c.dx);
    EXPECT_EQ(panel->GetScrollOrigin().y, c.dy);
  }
}

TEST(Panel, WithoutScrollTouchAndWheelPassThrough) {
  auto *panel = new Panel();
  for (int i = 0; i < 3; ++i) Box(panel, 100, 50);
  auto stage = Lay(panel, 100, 50);
  Input input(stage->window);
  input.Wheel(DPOINT{50, 25}, -1);
  // The content overflows by 200 and the drag covers 70 units, far past the pan threshold, so it
  // is the missing scroll mode that keeps the origin at 0.
  input.Drag(DPOINT{80, 10}, DPOINT{10, 10});
  EXPECT_EQ(panel->GetScrollOrigin().x, 0);
}

TEST(Panel, MarkupReadsScrollAndLayoutAlignInAnyCase) {
  Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup(
      "<Panel id=\"p\" Scroll=\"vertical\" LayoutAlign=\"TAIL\" LayoutMethod=\"Vertical\">"
      "<Panel id=\"q\" Scroll=\"sideways\" LayoutAlign=\"average\"/></Panel>"));
  // The cast is unchecked and relies on the tag used for this id in the markup above; changing the
  // tag there means changing the cast here.
  auto *p = static_cast<Panel *>(stage.Find("p"));
  auto *q = static_cast<Panel *>(stage.Find("q"));
  EXPECT_EQ(p->GetScroll(), kScrollVertical);
  EXPECT_EQ(p->GetLayoutAlign(), kAlignTail);
  EXPECT_EQ(p->GetLayoutMethod(), kLayoutVertical);
  EXPECT_EQ(q->GetScroll(), kScrollNone);
  // Text that is no known mode is not stored as a value at all: the getter then reports the
  // default, and the property still counts as unset.
  EXPECT_FALSE(q->PropertyHasValue(Panel::kPropScroll));
  EXPECT_EQ(q->GetLayoutAlign(), kAlignAverage);
  EXPECT_EQ(q->GetLayoutMethod(), kLayoutHorizontal);  // unset: horizontal
  EXPECT_EQ(p->Property2Index("LayoutAlign"), Panel::kPropLayoutAlign);
  // A name the panel does not define itself has to resolve to the common element property, so the
  // look-up must go on to the base class.
  EXPECT_EQ(p->Property2Index("Width"), static_cast<uint32_t>(kPropWidth));
  QuiValue *v = nullptr;
  // On success the caller owns a reference to the parsed value, so it is read first and released
  // after.
  ASSERT_TRUE(p->ParseValue("Scroll", "Both", &v));
  uint32_t d = 0;
  v->GetDword(&d);
  EXPECT_EQ(d, kScrollBoth);
  v->Release();
  // Unknown text makes the parse fail. The variable still holds the pointer released above, so it
  // must not be read or released again after this call.
  EXPECT_FALSE(p->ParseValue("LayoutAlign", "Middle", &v));
  EXPECT_FALSE(p->IsHitTestVisible());
}

// ---- Grid ----

Grid *GridOf(std::initializer_list<std::pair<uint32_t, double>> columns) {
  // The grid is returned with the reference from new still held; Lay hands it to the stage and
  // drops it.
  auto *grid = new Grid();
  for (auto [type, length] : columns) {
    GridDefinition d{sizeof(GridDefinition), type, length};
    // The first argument selects the list, 1 for columns and 0 for rows, and -1 appends. The first
    // field of the structure carries its size, which the grid checks before accepting it.
    grid->InsertDefinition(1, -1, &d);
  }
  return grid;
}

TEST(Grid, ColumnSizesAndPositions) {
  struct Case {
    std::vector<std::pair<uint32_t, double>> columns;
    double width;
    std::vector<double> left, size;
  };
  // Pixel columns are served first and the ratios share the rest: 500 - 100 = 400, split 1 to 3
  // into 100 and 300. A ratio of zero or less counts as nothing, so in the second row the last
  // column gets all 300. In the last row the pixel columns need 600 of 500; the final one keeps
  // its 200 and runs past the grid's edge.
  const Case cases[] = {
      {{{kLengthPixel, 100}, {kLengthRatio, 1}, {kLengthRatio, 3}}, 500, {0, 100, 200}, {100, 100, 300}},
      {{{kLengthRatio, 0}, {kLengthRatio, -2}, {kLengthRatio, 2}}, 300, {0, 0, 0}, {0, 0, 300}},
      {{{kLengthRatio, 1}, {kLengthRatio, 1}, {kLengthRatio, 1}}, 100, {0, 100.0 / 3, 200.0 / 3}, {100.0 / 3, 100.0 / 3, 100.0 / 3}},
      // Pixel columns wider than the grid leave the ratio columns empty, never negative.
      {{{kLengthPixel, 400}, {kLengthRatio, 1}, {kLengthPixel, 200}}, 500, {0, 400, 400}, {400, 0, 200}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    Grid *grid = new Grid();
    std::vector<Element *> kids;
    for (size_t i = 0; i < c.columns.size(); ++i) {
      GridDefinition d{sizeof(GridDefinition), c.columns[i].first, c.columns[i].second};
      ASSERT_TRUE(grid->InsertDefinition(1, -1, &d));
      Element *k = Box(grid, -1, -1);
      // One child per column, so a child's slot shows that column's position and size directly.
      k->SetGridColumn(static_cast<uint32_t>(i));
      kids.push_back(k);
    }
    auto stage = Lay(grid, static_cast<int>(c.width), 80);
    for (size_t i = 0; i < kids.size(); ++i) {
      // Thirds of 100 have no exact binary form and depend on the order of the additions, so
      // positions and widths are compared with a tolerance.
      EXPECT_NEAR(Slot(kids[i]).x, c.left[i], 1e-9) << i;
      EXPECT_NEAR(Slot(kids[i]).w, c.size[i], 1e-9) << i;
      EXPECT_EQ(Slot(kids[i]).h, 80) << i;  // no rows: the whole height
    }
  }
}

TEST(Grid, CellIndexPastTheCountLandsInTheLast) {
  Grid *grid = GridOf({{kLengthPixel, 100}, {kLengthRatio, 1}, {kLengthRatio, 3}});
  GridDefinition rows[] = {{16, kLengthPixel, 30}, {16, kLengthRatio, 1}};
  for (auto &r : rows) grid->InsertDefinition(0, -1, &r);
  Element *a = Box(grid, -1, -1);
  // The columns lie at 0, 100 and 200 with widths 100, 100 and 300. Index 5 is past the third and
  // is cut to it, giving x 200 and width 300.
  a->SetGridColumn(5);
  a->SetGridRow(1);
  Element *b = Box(grid, -1, -1);
  // The index is unsigned, so minus one is the largest value and lands in the last column, not the
  // first.
  b->SetGridColumn(0xFFFFFFFFu);  // "-1" in markup
  Element *hidden = Box(grid, -1, -1);
  hidden->SetVisible(0);
  hidden->SetGridColumn(1);
  auto stage = Lay(grid, 500, 100);
  EXPECT_EQ(Slot(a), (Rect4{200, 30, 300, 70}));
  EXPECT_EQ(Slot(b), (Rect4{200, 0, 300, 30}));
  EXPECT_EQ(Slot(hidden), (Rect4{100, 0, 100, 30}));  // hidden children get their cell too
}

TEST(Grid, ChildrenAreAlignedInTheirCellUnlessStretched) {
  Grid *grid = GridOf({{kLengthPixel, 100}, {kLengthRatio, 1}});
  Element *fixed = Box(grid, 40, 20);
  fixed->SetGridColumn(1);  // centred in 100..300 x 0..100
  Element *stretch = Box(grid, -1, -1);
  stretch->SetHorizontalAlignment(3);
  stretch->SetVerticalAlignment(3);
  auto stage = Lay(grid, 300, 100);
  // The box has no alignment set and is centred by default: 100 + (200 - 40) / 2 = 180 across and
  // (100 - 20) / 2 = 40 down.
  EXPECT_EQ(Actual(fixed), (Rect4{180, 40, 40, 20}));
  // No column was set for this one, so it falls in column 0 and covers the whole 100 x 100 cell.
  EXPECT_EQ(Actual(stretch), (Rect4{0, 0, 100, 100}));
  EXPECT_TRUE(grid->IsHitTestVisible());  // the grid keeps its own hit testing
}

TEST(Grid, DefinitionEdits) {
  Grid *grid = GridOf({{kLengthPixel, 100}, {kLengthRatio, 1}, {kLengthRatio, 3}});
  auto stage = Lay(grid, 500, 100);
  // One byte short of the 16 that the calls below accept. A stated size that is too small has to
  // be refused, as does a null pointer, and the count checked afterwards shows that neither
  // attempt left a definition behind.
  GridDefinition small{15, kLengthPixel, 50};
  EXPECT_FALSE(grid->InsertDefinition(1, 0, &small));
  EXPECT_FALSE(grid->InsertDefinition(1, 0, nullptr));
  EXPECT_EQ(grid->GetDefinitionCount(1), 3);
  // The size field is an input even when reading: the caller fills it in before the call, and the
  // 8 used further down is refused.
  GridDefinition out{16, 0, 0};
  ASSERT_TRUE(grid->GetDefinition(1, 0, &out));
  EXPECT_EQ(out.length_type, kLengthPixel);
  EXPECT_EQ(out.length, 100);
  GridDefinition tiny{8, 0, 0};
  EXPECT_FALSE(grid->GetDefinition(1, 0, &tiny));
  EXPECT_FALSE(grid->GetDefinition(1, 3, &out));
  // Unlike the insert, where -1 means append, reading and removing take real indices only: -1 and
  // the count itself both fail.
  EXPECT_FALSE(grid->GetDefinition(1, -1, &out));
  EXPECT_FALSE(grid->RemoveDefinition(1, 3));  // the count's index
  EXPECT_FALSE(grid->RemoveDefinition(1, -1));
  // The program's split: keep the first column, remove the others, insert a ratio 1 after it.
  while (grid->GetDefinitionCount(1) > 1) ASSERT_TRUE(grid->RemoveDefinition(1, 1));
  GridDefinition ratio{sizeof(GridDefinition), kLengthRatio, 1};
  // Index 1 equals the count at this point, so this insert lands directly after the one column
  // that was kept.
  ASSERT_TRUE(grid->InsertDefinition(1, 1, &ratio));
  GridDefinition pixel{sizeof(GridDefinition), kLengthPixel, 10};
  ASSERT_TRUE(grid->InsertDefinition(1, 0, &pixel));   // before the first
  ASSERT_TRUE(grid->InsertDefinition(1, 99, &pixel));  // past the end: appended
  ASSERT_EQ(grid->GetDefinitionCount(1), 4);
  // The edits go from {100} to {100, 1}, then {10, 100, 1} after the insert at 0, and finally {10,
  // 100, 1, 10}.
  const double lengths[] = {10, 100, 1, 10};
  for (long i = 0; i < 4; ++i) {
    ASSERT_TRUE(grid->GetDefinition(1, i, &out));
    EXPECT_EQ(out.length, lengths[i]) << i;
  }
  // An inserted definition has the grid as its parent, like a child element.
  EXPECT_EQ(grid->GetColumn(1)->GetParent(), grid);
  Element *child = Box(grid, -1, -1);
  child->SetGridColumn(2);
  stage->Settle();
  // The pixel columns take 10 + 100 + 10 = 120 of 500, so the ratio column gets 380 and starts
  // after the first two at 110. The layout made before the edits must not be reused for this.
  EXPECT_EQ(Slot(child), (Rect4{110, 0, 380, 100}));
}

TEST(Grid, MarkupDefinitionsAndCopies) {
  Stage stage(400, 100);
  ASSERT_TRUE(stage.LoadMarkup(
      "<Grid id=\"g\"><Grid.ColumnDefinitions>"
      "<ColumnDefinition Width=\"100\" WidthType=\"pixel\"/><ColumnDefinition Width=\"2\" WidthType=\"Star\"/>"
      "<ColumnDefinition/><RowDefinition/></Grid.ColumnDefinitions>"
      "<Grid.RowDefinitions><RowDefinition Height=\"40\" HeightType=\"PIXEL\"/></Grid.RowDefinitions>"
      "<Panel id=\"c\" Grid.Column=\"2\" HorizontalAlignment=\"Stretch\" VerticalAlignment=\"Stretch\"/></Grid>"));
  auto *grid = static_cast<Grid *>(stage.Find("g"));
  // A RowDefinition placed among the columns is left out: three columns are counted here, and
  // further down the one row comes from the row list.
  ASSERT_EQ(grid->GetColumnCount(), 3u);
  EXPECT_EQ(grid->GetColumn(0)->GetWidthType(), kLengthPixel);
  EXPECT_EQ(grid->GetColumn(1)->GetWidthType(), kLengthRatio);
  EXPECT_EQ(grid->GetColumn(2)->GetWidth(), 1);  // the registered default
  // Reading the default width must not store it; the property still counts as unset.
  EXPECT_FALSE(grid->GetColumn(2)->PropertyHasValue(0x670001));
  ASSERT_EQ(grid->GetRowCount(), 1u);
  EXPECT_EQ(grid->GetRow(0)->GetHeight(), 40);
  // An index equal to the count yields null, for rows as for columns, instead of the last
  // definition as a child's cell index would.
  EXPECT_EQ(grid->GetRow(1), nullptr);
  EXPECT_EQ(grid->GetColumn(3), nullptr);
  stage.Settle();
  // 400 - 100 leaves 300 for ratios 2 and 1, so the third column starts at 100 + 200 = 300 and is
  // 100 wide. The single row is 40 tall and the panel stretches to fill the cell.
  EXPECT_EQ(Actual(stage.Find("c")), (Rect4{300, 0, 100, 40}));
  auto *copy = static_cast<Grid *>(grid->Copy());
  ASSERT_EQ(copy->GetColumnCount(), 3u);
  // The copy must have definitions of its own, parented to itself. If they were shared, editing or
  // destroying one grid would affect the other.
  EXPECT_NE(copy->GetColumn(0), grid->GetColumn(0));
  EXPECT_EQ(copy->GetColumn(0)->GetWidth(), 100);
  EXPECT_EQ(copy->GetColumn(0)->GetParent(), copy);
  // The copy was never put into a tree, so no parent will free it and the test has to.
  copy->Destroy();
}

// ---- Dock panel ----

Element *Docked(Element *panel, uint32_t dock, double w, double h, const char *id = nullptr) {
  Element *e = Box(panel, w, h, id);
  // The property is set through the generic setter, which takes a type tag and the address of the
  // value; the tag must match the variable's type. The codes are 0 left, 1 top, 2 right and 3
  // bottom.
  e->SetValue(kPropDock, VT_Dword, &dock);
  return e;
}

TEST(DockPanel, DesiredSizeOfTheWorkedExample) {
  auto *dock = new DockPanel();
  dock->SetHorizontalAlignment(0);
  dock->SetVerticalAlignment(0);
  Docked(dock, 0, 100, 50);
  Docked(dock, 1, 300, 20);
  Docked(dock, 0, 10, 10);  // the fill child, with its own dock value
  auto stage = Lay(dock, 1000, 1000);
  // Left strips add to the width and top strips to the height. The width is 100 for the left strip
  // plus 300 for the top one. The height is the larger of the left strip's 50 and the 20 + 10
  // stacked beside it.
  EXPECT_EQ(dock->GetDesiredWidth(), 400);
  EXPECT_EQ(dock->GetDesiredHeight(), 50);
}

TEST(DockPanel, StripsAgainstTheEdgesOfWhatIsLeft) {
  struct Case {
    const char *name;
    bool fill;
    std::vector<std::array<double, 3>> children;  // dock, width, height (-1 automatic)
    std::vector<Rect4> slots;
  };
  // Each strip is cut from what the earlier ones left, so the order of the children matters. With
  // two on the right the first sits at 200 - 30 = 170 and the second at 170 - 40 = 130. Without
  // fill the last child is an ordinary strip: 30 tall and as wide as the 150 that remain.
  const Case cases[] = {
      // Bottom 80 tall in 60 px left: takes all of the rest and leaves no room (what is left
      // closes at its top).
      {"bottom too tall", true, {{1, -1, 40}, {3, -1, 80}, {0, 30, -1}}, {{0, 0, 200, 40}, {0, 40, 200, 60}, {0, 40, 200, 0}}},
      // Top 80 tall in 60 px left: cut to 60.
      {"top too tall", true, {{1, -1, 40}, {1, -1, 80}, {0, -1, -1}}, {{0, 0, 200, 40}, {0, 40, 200, 60}, {0, 100, 200, 0}}},
      {"no fill", false, {{0, 50, -1}, {1, -1, 30}}, {{0, 0, 50, 100}, {50, 0, 150, 30}}},
      {"two right", true, {{2, 30, -1}, {2, 40, -1}, {0, -1, -1}}, {{170, 0, 30, 100}, {130, 0, 40, 100}, {0, 0, 130, 100}}},
      {"right too wide", true, {{2, 300, -1}, {0, 20, -1}}, {{0, 0, 200, 100}, {0, 0, 0, 100}}},
      {"bottom then fill", true, {{3, -1, 30}, {0, -1, -1}}, {{0, 70, 200, 30}, {0, 0, 200, 70}}},
      {"right too wide after left", true, {{0, 50, -1}, {2, 200, -1}, {0, -1, -1}},
       {{0, 0, 50, 100}, {50, 0, 150, 100}, {50, 0, 0, 100}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *dock = new DockPanel();
    dock->SetLastChildFill(c.fill);
    std::vector<Element *> kids;
    for (auto &k : c.children) kids.push_back(Docked(dock, static_cast<uint32_t>(k[0]), k[1], k[2]));
    auto stage = Lay(dock, 200, 100);
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(Slot(kids[i]), c.slots[i]) << i;
  }
}

TEST(DockPanel, HiddenChildrenAfterMakeTheLastVisibleOneFill) {
  auto *dock = new DockPanel();
  Element *left = Docked(dock, 0, 50, -1);
  Element *fill = Docked(dock, 1, -1, -1);
  // The hidden strip comes last and would take 30 on the right. The fill slot is 150 wide and not
  // 120, so it takes no room, and the child before it becomes the one that fills despite its top
  // dock value.
  Docked(dock, 2, 30, -1)->SetVisible(0);
  auto stage = Lay(dock, 200, 100);
  EXPECT_EQ(Slot(left), (Rect4{0, 0, 50, 100}));
  EXPECT_EQ(Slot(fill), (Rect4{50, 0, 150, 100}));
  EXPECT_EQ(Actual(fill), (Rect4{50, 0, 150, 100}));  // stretched both ways
}

TEST(DockPanel, MarkupReadsLastChildFillAndDock) {
  Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup("<DockPanel id=\"d\" LastChildFill=\"false\">"
                               "<Panel id=\"a\" DockPanel.Dock=\"bottom\" Height=\"20\"/></DockPanel>"));
  auto *d = static_cast<DockPanel *>(stage.Find("d"));
  EXPECT_FALSE(d->GetLastChildFill());
  stage.Settle();
  // With the fill switched off the only child is a plain bottom strip: 20 tall, starting at 100 -
  // 20 = 80, and as wide as the panel.
  EXPECT_EQ(Slot(stage.Find("a")), (Rect4{0, 80, 200, 20}));
  EXPECT_EQ(d->Property2Index("LastChildFill"), DockPanel::kPropLastChildFill);
  QuiValue *v = nullptr;
  ASSERT_TRUE(d->ParseValue("LastChildFill", "true", &v));
  v->Release();
}

// ---- Wrap panel ----

TEST(WrapPanel, ThirtyWideItemsInAHundredGoThreeToARow) {
  auto *wrap = new WrapPanel();
  wrap->SetHorizontalAlignment(0);
  wrap->SetVerticalAlignment(0);
  std::vector<Element *> kids;
  for (int i = 0; i < 7; ++i) kids.push_back(Box(wrap, 30, 20));
  auto stage = Lay(wrap, 100, 200);
  for (size_t i = 0; i < kids.size(); ++i) {
    // Three cells end at 90 and a fourth would end at 120, past the 100 available. The integer
    // division by three has to happen before the cast, or items within a row would get fractional
    // heights.
    double x = static_cast<double>(i % 3) * 30, y = static_cast<double>(i / 3) * 20;
    EXPECT_EQ(Slot(kids[i]), (Rect4{x, y, 30, 20})) << i;
  }
}

TEST(WrapPanel, RightToLeftFillsRowsFromTheRight) {
  auto *wrap = new WrapPanel();
  wrap->SetFlowDirection(kFlowRightToLeft);
  std::vector<Element *> kids;
  for (int i = 0; i < 4; ++i) kids.push_back(Box(wrap, 30, 20));
  auto stage = Lay(wrap, 100, 100);
  // The first cell ends at the right edge, 100 - 30 = 70, and the following ones go to 40 and 10.
  // A fourth would start at -20, so it opens the next row, again from the right.
  EXPECT_EQ(Slot(kids[0]).x, 70);
  EXPECT_EQ(Slot(kids[2]).x, 10);
  EXPECT_EQ(Slot(kids[3]), (Rect4{70, 20, 30, 20}));
}

TEST(WrapPanel, ComputedCellNeverShrinks) {
  auto *wrap = new WrapPanel();
  Element *a = Box(wrap, 40, 30);
  Box(wrap, 20, 10);
  auto stage = Lay(wrap, 200, 200);
  EXPECT_EQ(wrap->GetCalcItemWidth(), 40);
  EXPECT_EQ(wrap->GetCalcItemHeight(), 30);
  a->SetWidth(10);
  a->SetHeight(5);
  stage->Settle();
  // The largest items are now 20 x 10, yet the cell keeps the 40 x 30 of the earlier layout: the
  // computed size is remembered between measures and only grows with the items.
  EXPECT_EQ(wrap->GetCalcItemWidth(), 40);
  EXPECT_EQ(wrap->GetCalcItemHeight(), 30);
  // Only the cut to the panel's own size lowers it.
  a->SetWidth(500);
  stage->Settle();
  EXPECT_EQ(wrap->GetCalcItemWidth(), 200);
}

TEST(WrapPanel, LineCtrlLimitsTheReportedHeight) {
  auto *wrap = new WrapPanel();
  wrap->SetHorizontalAlignment(0);
  wrap->SetVerticalAlignment(0);
  // The measure's line counter: each cell as wide as the panel closes a line, so four cells
  // count five lines.
  for (int i = 0; i < 4; ++i) Box(wrap, 100, 25);
  wrap->SetLineCtrl(0);  // ignored
  wrap->SetLineCtrl(2);
  auto stage = Lay(wrap, 100, 400);
  // The limit of 2 is below the counted lines, so the report is two cell heights of 25 although
  // four boxes were laid out.
  EXPECT_EQ(wrap->GetDesiredHeight(), 2 * 25);
  wrap->SetLineCtrl(5);  // not fewer than the lines: the measured height, rows counted as the
  wrap->SetDirtyMeasure();  // measure counts them (a row that overflows adds one cell height)
  stage->Settle();
  EXPECT_EQ(wrap->GetDesiredHeight(), 3 * 25);
}

TEST(WrapPanel, ItemHeightFixedInVerticalFlow) {
  auto *wrap = new WrapPanel();
  wrap->SetLayoutMethod(kLayoutVertical);
  wrap->SetItemHeight(40);
  // The panel's own horizontal alignment also decides where an item narrower than its cell sits; 1
  // centres it, as the slots below show.
  wrap->SetHorizontalAlignment(1);
  wrap->SetVerticalAlignment(0);
  Element *a = Box(wrap, 20, 10);
  Element *b = Box(wrap, 50, 30);
  Element *c = Box(wrap, 30, 30);
  Box(wrap, 10, 10);
  auto stage = Lay(wrap, 300, 100);
  EXPECT_EQ(wrap->GetDesiredWidth(), 100);  // a second column started, the fourth cell fits in it
  EXPECT_EQ(wrap->GetDesiredHeight(), 80);
  EXPECT_EQ(wrap->GetItemHeight(), 40);
  // The width was never set, so the getter reports the computed one, the widest item's 50. The
  // fixed height of 40 is returned as set, even though no item is taller than 30.
  EXPECT_EQ(wrap->GetItemWidth(), 50);
  // (50 - 20) / 2 = 15 across. Down the column the item stays at the top of its 40-tall cell.
  EXPECT_EQ(Slot(a), (Rect4{15, 0, 20, 10}));  // centred in a 50-wide cell
  EXPECT_EQ(Slot(b), (Rect4{0, 40, 50, 30}));
  EXPECT_EQ(Slot(c), (Rect4{60, 0, 30, 30}));  // the third cell would end at 120: next column
}

// ---- Canvas, overlay and node panels ----

TEST(Canvas, OffsetsFromTheEdges) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint32_t, double>> offsets;
    Rect4 slot;
  };
  // The right and bottom offsets are measured to the child's far edge: 200 - 10 - 40 = 150 and 100
  // - 5 - 20 = 75. They count only when the opposite left or top offset is not set.
  const Case cases[] = {
      {"none", {}, {0, 0, 40, 20}},
      {"left beats right", {{kPropCanvasLeft, 10}, {kPropCanvasRight, 10}}, {10, 0, 40, 20}},
      {"right", {{kPropCanvasRight, 10}}, {150, 0, 40, 20}},
      {"top beats bottom", {{kPropCanvasTop, 5}, {kPropCanvasBottom, 5}}, {0, 5, 40, 20}},
      {"bottom", {{kPropCanvasBottom, 5}}, {0, 75, 40, 20}},
      {"outside", {{kPropCanvasLeft, 190}, {kPropCanvasTop, -10}}, {190, -10, 40, 20}},  // not cut
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *canvas = new Canvas();
    Element *child = Box(canvas, 40, 20);
    for (auto [id, v] : c.offsets) child->SetValue(id, VT_Double, &v);
    auto stage = Lay(canvas, 200, 100);
    EXPECT_EQ(Slot(child), c.slot);
    // The canvas asks for all the width it is offered, whatever its children need or wherever they
    // are placed.
    EXPECT_EQ(canvas->GetDesiredWidth(), 200);
  }
}

TEST(Canvas, MovedChildIsPlacedAgain) {
  auto *canvas = new Canvas();
  Element *child = Box(canvas, 40, 20);
  auto stage = Lay(canvas, 200, 100);
  child->SetCanvasLeft(30);
  child->SetCanvasTop(12);
  // Setting the offsets is enough to make the panel arrange again; the test makes no explicit call
  // to mark it out of date.
  stage->Settle();
  EXPECT_EQ(Actual(child), (Rect4{30, 12, 40, 20}));
  EXPECT_EQ(child->GetCanvasLeft(), 30);
}

TEST(OverlayPanel, FillsItsSlotMinusMargins) {
  struct Case {
    DRect margin;
    Rect4 own;
  };
  // The size is the slot less both margins, 300 - 10 - 20 = 270 by 100 - 5 - 15 = 80. When the
  // margins add up to more than the slot, the size stops at 0 instead of going negative, but the
  // position still moves in by the left and top margins.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 300, 100}},
      {{10, 5, 20, 15}, {10, 5, 270, 80}},
      {{200, 60, 200, 60}, {200, 60, 0, 0}},  // margins larger than the slot: size 0
  };
  for (const Case &c : cases) {
    auto *overlay = new OverlayPanel();
    overlay->SetWidth(100);  // plays no part
    overlay->SetMargin(&c.margin);
    Element *a = Box(overlay, -1, -1);
    Element *b = Box(overlay, 30, 30);
    auto stage = Lay(overlay, 300, 100);
    EXPECT_EQ(Actual(overlay), c.own);
    Rect4 slot = c.own;
    EXPECT_EQ(Slot(a), slot);
    // Even the box with an explicit 30 x 30 gets the whole area as its slot.
    EXPECT_EQ(Slot(b), slot);
  }
}

TEST(NodePanel, FixedChildrenKeepTheirSizeAndTheFirstAutomaticTakesTheRest) {
  auto *node = new NodePanel();
  node->SetWidth(300);
  node->SetHeight(40);
  Element *a = Box(node, 50, 20);
  Element *b = Box(node, -1, 60);
  Element *c = Box(node, 70, 40);
  Element *d = Box(node, -1, 10);
  auto stage = Lay(node, 500, 100);
  // The fixed children take 50 + 70 = 120 of 300 and the first automatic one is offered all of the
  // remaining 180. A later automatic child is offered 0, so the order among them matters.
  EXPECT_EQ(b->GetAvailableSize().width, 180);
  EXPECT_EQ(d->GetAvailableSize().width, 0);
  EXPECT_EQ(a->GetAvailableSize().width, 50);
  // Centred across: a 20-tall child 10 from the top of 40, a 60-tall one at the top.
  double top = node->GetActualY();
  EXPECT_EQ(Slot(a).y - top, 10);
  // The 60-tall child would be at (40 - 60) / 2 = -10; the offset is held at 0 so that it
  // overflows at the bottom only.
  EXPECT_EQ(Slot(b).y - top, 0);
  EXPECT_EQ(Slot(a).x - node->GetActualX(), 0);
  EXPECT_EQ(Slot(b).x - node->GetActualX(), 50);
  // The next child follows the width that b was actually given, which need not be the 180 it was
  // offered, so it is read from the slot.
  EXPECT_EQ(Slot(c).x - node->GetActualX(), 50 + Slot(b).w);
}

TEST(NodePanel, OverlayMethodAndUnknownMethodText) {
  Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup("<Panel id=\"root\">"
                               "<NodePanel id=\"o\" LayoutMethod=\"overlay\" Width=\"120\" Height=\"80\">"
                               "<Panel id=\"c\"/></NodePanel>"
                               "<NodePanel id=\"u\" LayoutMethod=\"Diagonal\"/></Panel>"));
  stage.Settle();
  auto *o = static_cast<NodePanel *>(stage.Find("o"));
  EXPECT_EQ(o->GetLayoutMethod(), kLayoutOverlay);
  // With the overlay method a child's slot is the node's own rectangle, rather than a place in a
  // row.
  EXPECT_EQ(Slot(stage.Find("c")), Actual(o));
  // Method text that is not recognised leaves the panel with the horizontal default.
  EXPECT_EQ(static_cast<NodePanel *>(stage.Find("u"))->GetLayoutMethod(), kLayoutHorizontal);
}

TEST(Factory, PanelNamesMakeThePanelClasses) {
  struct Row {
    const char *name;
    uint32_t class_id;
  };
  const Row rows[] = {{"Panel", 0x13}, {"Grid", 105},  {"DockPanel", 14},   {"WrapPanel", 8},
                      {"Canvas", 21},  {"OverlayPanel", 32}, {"NodePanel", 4}};
  for (const Row &r : rows) {
    Element *e = CreateElement(r.name);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_EQ(e->IsHitTestVisible() != 0, r.class_id == 105) << r.name;  // only the grid takes hits
    EXPECT_EQ(e->GetClassId(), r.class_id) << r.name;
    EXPECT_STREQ(e->GetClassName(), r.name);
    // A copy has to be of the same class as its source, not a plain element. Neither object has a
    // parent, so both are destroyed by hand.
    Object *copy = e->Copy();
    EXPECT_EQ(copy->GetClassId(), r.class_id) << r.name;
    copy->Destroy();
    e->Destroy();
  }
}

}  // namespace

namespace {

// Counts its own measures and arranges.
class CountingPanel : public Panel {
 public:
  DSize MeasureCore(DSize a) override {
    ++measures;
    return Panel::MeasureCore(a);
  }
  void ArrangeCore(const DRect &r) override {
    ++arranges;
    Panel::ArrangeCore(r);
  }
  int measures = 0, arranges = 0;
};

// The children's arranged-size reports reach the panel once per pass: the first layout measures
// and arranges the panel as often for 2,000 children as for 2.
TEST(Panel, FirstLayoutMeasuresThePanelAFixedNumberOfTimes) {
  int measures[2] = {0, 0}, arranges[2] = {0, 0};
  const int counts[2] = {2, 2000};
  for (int k = 0; k < 2; ++k) {
    auto *panel = new CountingPanel();
    panel->SetLayoutMethod(kLayoutVertical);
    panel->SetLayoutAlign(kAlignHead);
    for (int i = 0; i < counts[k]; ++i) Box(panel, 100, 20);
    auto stage = Lay(panel, 800, 600);
    // The counters are read while the stage is still in scope; at the end of each turn of the loop
    // it goes, and the panel with it.
    measures[k] = panel->measures;
    arranges[k] = panel->arranges;
    // The last child of 2,000 sits at 20 * 1999 = 39980, far below the 600-tall window. This shows
    // that the children really were arranged and that the equal counts are not due to skipped
    // work.
    EXPECT_EQ(panel->GetChild(static_cast<size_t>(counts[k] - 1))->GetActualY(), 20.0 * (counts[k] - 1));
  }
  EXPECT_EQ(measures[1], measures[0]);
  EXPECT_EQ(arranges[1], arranges[0]);
  // Equal counts alone would also pass if both were high, so the number of measures is capped too.
  EXPECT_LE(measures[0], 3);
}

}  // namespace

namespace {

// A panel holding one 10 x 10 box: its own desired size is small.
Element *Small(Element *parent, const char *id = nullptr) {
  auto *p = new Panel();
  if (id) p->SetID(id);
  Box(p, 10, 10);
  // Same ownership as in Box: the parent takes its reference before the creator's is dropped.
  parent->InsertChild(-1, p);
  p->Release();
  return p;
}

TEST(Panel, ChildrenGetTheirAxisSizesAsAvailable) {
  auto *panel = new Panel();
  Element *fixed = Box(panel, 30, 10);
  DRect m{1, 2, 3, 4};
  fixed->SetMargin(&m);
  Element *automatic = Box(panel, -1, -1);
  auto stage = Lay(panel, 300, 100);
  // The margins, in the order left, top, right, bottom, are part of what the child is offered: 30
  // + 1 + 3 = 34 and 10 + 2 + 4 = 16.
  EXPECT_EQ(fixed->GetAvailableSize().width, 34);
  EXPECT_EQ(fixed->GetAvailableSize().height, 16);
  // Without an explicit size the stacking axis is offered as unbounded, since the run may grow
  // past the panel, while the other axis is limited to the panel's 100.
  EXPECT_EQ(automatic->GetAvailableSize().width, kUnbounded);
  EXPECT_EQ(automatic->GetAvailableSize().height, 100);
  QuiParser *none = nullptr;
  EXPECT_EQ(panel->Parse(none), 1);
}

TEST(Panel, LayoutAlignChangeArrangesAgain) {
  auto *panel = new Panel();
  panel->SetLayoutAlign(kAlignHead);
  Element *a = Box(panel, 30, 20);
  auto stage = Lay(panel, 200, 100);
  EXPECT_EQ(Slot(a).x, 0);
  panel->SetLayoutAlign(kAlignTail);
  stage->Settle();
  // 200 - 30 = 170. The setter alone must make the next Settle arrange again.
  EXPECT_EQ(Slot(a).x, 170);
}

TEST(Panel, ZeroSizedSlotsStayOutOfTheContent) {
  auto *panel = new Panel();
  panel->SetHeight(0);
  panel->SetVerticalAlignment(0);
  Box(panel, 30, 20);
  auto stage = Lay(panel, 200, 100);
  const DRect &b = panel->GetContentBounds();
  // The box is 30 wide, but its slot has no height, so it is left out of the bounds altogether and
  // the width is 0 as well.
  EXPECT_EQ(b.right - b.left, 0);
  EXPECT_EQ(b.bottom - b.top, 0);
}

TEST(Panel, ContentExactlyAsWideDoesNotPan) {
  auto *panel = new Panel();
  panel->SetScroll(kScrollHorizontal);
  Box(panel, 60, 50);
  Box(panel, 40, 50);
  auto stage = Lay(panel, 100, 50);
  // 60 + 40 fills the 100 exactly and hides nothing; panning needs content strictly larger than
  // the view. The 20-unit drag that follows is past the threshold and still must not move it.
  EXPECT_FALSE(panel->CanPan());
  Input input(stage->window);
  input.Down(DPOINT{50, 10});
  input.Move(DPOINT{30, 10});
  EXPECT_EQ(panel->GetScrollOrigin().x, 0);
  input.Up(DPOINT{30, 10});
}

TEST(OverlayPanel, ChildrenFillEvenWhenTheyDesireLess) {
  auto *overlay = new OverlayPanel();
  Element *child = Small(overlay);
  auto stage = Lay(overlay, 300, 100);
  // The child wants no more than its 10 x 10 box, yet the overlay stretches it over the whole
  // area.
  EXPECT_EQ(Actual(child), (Rect4{0, 0, 300, 100}));
}

TEST(NodePanel, VerticalColumnCentresAcross) {
  auto *node = new NodePanel();
  node->SetLayoutMethod(kLayoutVertical);
  node->SetHorizontalAlignment(0);
  node->SetVerticalAlignment(0);
  node->SetWidth(100);
  node->SetHeight(200);
  Element *a = Box(node, 40, 30);
  Element *b = Box(node, -1, -1);
  Element *c = Box(node, 120, 50);
  auto stage = Lay(node, 500, 500);
  EXPECT_EQ(b->GetAvailableSize().height, 120);  // 200 - 30 - 50
  EXPECT_EQ(Slot(a), (Rect4{30, 0, 40, 30}));
  EXPECT_EQ(Slot(b).y, 30);
  // 120 is wider than the column's 100, so centring would give -10; the offset is held at 0. The
  // vertical position depends on the height b was given, hence the slot look-up.
  EXPECT_EQ(Slot(c), (Rect4{0, 30 + Slot(b).h, 120, 50}));  // wider than the column: at its left
}

TEST(DockPanel, DesiredSizeStacksStripsAndStartsEmpty) {
  auto *empty = new DockPanel();
  empty->SetHorizontalAlignment(0);
  empty->SetVerticalAlignment(0);
  auto stage = Lay(empty, 200, 100);
  EXPECT_EQ(empty->GetDesiredWidth(), 0);
  EXPECT_EQ(empty->GetDesiredHeight(), 0);
  auto *dock = new DockPanel();
  dock->SetHorizontalAlignment(0);
  dock->SetVerticalAlignment(0);
  Docked(dock, 1, 120, 20);
  Docked(dock, 3, 80, 30);
  auto stage2 = Lay(dock, 200, 100);
  // A top and a bottom strip both add to the height, 20 + 30 = 50, and the width is that of the
  // wider one, 120.
  EXPECT_EQ(dock->GetDesiredHeight(), 50);
  EXPECT_EQ(dock->GetDesiredWidth(), 120);
}

TEST(DockPanel, FillChildStretchesAndLastChildFillChangesRelayout) {
  Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup("<DockPanel id=\"d\"><Panel id=\"l\" Width=\"50\"/>"
                               "<Panel id=\"f\" DockPanel.Dock=\"Top\"><Panel Width=\"10\" Height=\"10\"/></Panel>"
                               "</DockPanel>"));
  auto *d = static_cast<DockPanel *>(stage.Find("d"));
  EXPECT_TRUE(d->GetLastChildFill());
  EXPECT_FALSE(d->PropertyHasValue(DockPanel::kPropLastChildFill));
  stage.Settle();
  // As the last child it fills what the 50-wide strip leaves, and its Top dock value is not used
  // until the fill is switched off below.
  EXPECT_EQ(Actual(stage.Find("f")), (Rect4{50, 0, 150, 100}));
  d->SetLastChildFill(0);
  stage.Settle();
  EXPECT_EQ(Slot(stage.Find("f")), (Rect4{50, 0, 150, 10}));  // docked at the top at its height
}

TEST(WrapPanel, RowsCloseOnlyPastTheWidth) {
  auto *wrap = new WrapPanel();
  wrap->SetHorizontalAlignment(0);
  wrap->SetVerticalAlignment(0);
  Box(wrap, 50, 20);
  Box(wrap, 50, 20);
  auto stage = Lay(wrap, 100, 100);
  // 50 + 50 equals the width, and a row is closed only when a cell would pass it. Closing on
  // equality would report 40 here.
  EXPECT_EQ(wrap->GetDesiredHeight(), 20);  // exactly full: one row
  EXPECT_EQ(wrap->GetDesiredWidth(), 100);
}

TEST(WrapPanel, RightToLeftExactFitStaysInTheRow) {
  auto *wrap = new WrapPanel();
  wrap->SetFlowDirection(kFlowRightToLeft);
  Element *a = Box(wrap, 50, 20);
  Element *b = Box(wrap, 50, 20);
  auto stage = Lay(wrap, 100, 100);
  EXPECT_EQ(Slot(a), (Rect4{50, 0, 50, 20}));
  // The second cell starts exactly at 0, which still counts as fitting; the row would break only
  // below 0.
  EXPECT_EQ(Slot(b), (Rect4{0, 0, 50, 20}));
}

TEST(WrapPanel, VerticalColumnsCloseOnlyPastTheHeight) {
  auto *wrap = new WrapPanel();
  wrap->SetLayoutMethod(kLayoutVertical);
  wrap->SetHorizontalAlignment(0);
  wrap->SetVerticalAlignment(0);
  Box(wrap, 20, 50);
  Box(wrap, 20, 50);
  auto stage = Lay(wrap, 100, 100);
  // The same strict comparison down a column: 50 + 50 = 100 still fits, so there is no second
  // column and the width stays 20.
  EXPECT_EQ(wrap->GetDesiredWidth(), 20);  // exactly full: one column
  EXPECT_EQ(wrap->GetDesiredHeight(), 100);
}

TEST(Panel, VerticalWheelStopsAtTheEnd) {
  auto *panel = new Panel();
  panel->SetScroll(kScrollVertical);
  panel->SetLayoutMethod(kLayoutVertical);
  for (int i = 0; i < 3; ++i) Box(panel, 100, 50);
  auto stage = Lay(panel, 100, 50);
  Input input(stage->window);
  for (int i = 0; i < 5; ++i) {  // 150 asked for, 100 hidden
    input.Wheel(DPOINT{50, 25}, -1);
    stage->Settle();
  }
  // The offsets run -30, -60, -90, then -120 clamped to 50 - 150 = -100, and the fifth notch finds
  // nothing hidden. The last box, at 100 in the content, is then at the top of the view.
  EXPECT_EQ(panel->GetScrollOrigin().y, -100);
  EXPECT_EQ(panel->GetChild(2)->GetActualY(), 0);
}

TEST(NodePanel, VerticalColumnCentresWithinItsOwnRect) {
  auto *node = new NodePanel();
  node->SetLayoutMethod(kLayoutVertical);
  node->SetHorizontalAlignment(0);
  node->SetVerticalAlignment(0);
  DRect margin{10, 0, 0, 0};
  node->SetMargin(&margin);
  node->SetWidth(100);
  node->SetHeight(200);
  Element *a = Box(node, 40, 30);
  Element *d = Box(node, 110, 20);
  auto stage = Lay(node, 500, 500);
  EXPECT_EQ(node->GetActualX(), 10);
  // The margin moves the node to x 10, and centring has to be relative to that edge instead of the
  // window's.
  EXPECT_EQ(Slot(a), (Rect4{40, 0, 40, 30}));   // 10 + (100 - 40) / 2
  EXPECT_EQ(Slot(d), (Rect4{10, 30, 110, 20}));  // wider than the column: at its left
}

TEST(WrapPanel, RightAlignedPanelPutsSmallItemsAtTheRightOfTheirCell) {
  auto *wrap = new WrapPanel();
  wrap->SetHorizontalAlignment(2);
  wrap->SetVerticalAlignment(0);
  Element *a = Box(wrap, 30, 20);
  Element *b = Box(wrap, 10, 20);
  auto stage = Lay(wrap, 100, 100);
  EXPECT_EQ(wrap->GetDesiredWidth(), 60);  // two cells of the widest item
  EXPECT_EQ(Actual(wrap), (Rect4{0, 0, 100, 100}));  // the root fills the window
  EXPECT_EQ(Slot(a), (Rect4{0, 0, 30, 20}));
  // Alignment 2 puts an item at the right of its cell. The second cell runs from 30 to 60, so the
  // 10-wide box starts at 50; the first box fills its cell and shows no shift.
  EXPECT_EQ(Slot(b), (Rect4{50, 0, 10, 20}));  // 30 + 30 - 10
}

TEST(WrapPanel, RightToLeftColumnsInVerticalFlow) {
  auto *wrap = new WrapPanel();
  wrap->SetLayoutMethod(kLayoutVertical);
  wrap->SetFlowDirection(kFlowRightToLeft);
  wrap->SetWidth(100);
  wrap->SetHeight(100);
  Element *a = Box(wrap, 20, 40);
  Element *b = Box(wrap, 20, 40);
  Element *c = Box(wrap, 20, 40);
  auto stage = Lay(wrap, 100, 100);
  EXPECT_EQ(Slot(a), (Rect4{80, 0, 20, 40}));
  EXPECT_EQ(Slot(b), (Rect4{80, 40, 20, 40}));
  // The first column is at 100 - 20 = 80 and the next one a cell further left at 60, while items
  // within a column still run downwards.
  EXPECT_EQ(Slot(c), (Rect4{60, 0, 20, 40}));  // 120 would pass the bottom: the next column leftwards
}

TEST(Panel, RunStartsAtThePanelsOwnEdge) {
  auto *panel = new Panel();
  panel->SetLayoutAlign(kAlignCenter);
  DRect margin{20, 0, 0, 0};
  panel->SetMargin(&margin);
  Element *a = Box(panel, 30, 20);
  Box(panel, 40, 20);
  auto stage = Lay(panel, 200, 100);
  EXPECT_EQ(Actual(panel).x, 20);
  // The margin takes 20 off the width as well as moving the edge, so the run of 70 is centred in
  // 180 and not in 200.
  EXPECT_EQ(Slot(a).x, 75);  // 20 + (180 - 70) / 2
}

TEST(WrapPanel, MarkupReadsItemSizesAndFlowDirection) {
  Stage stage(200, 100);
  ASSERT_TRUE(stage.LoadMarkup("<WrapPanel id=\"w\" ItemWidth=\"40\" ItemHeight=\"25\" FlowDirection=\"RightToLeft\">"
                               "<Panel id=\"a\" Width=\"40\" Height=\"25\"/></WrapPanel>"));
  auto *w = static_cast<WrapPanel *>(stage.Find("w"));
  EXPECT_EQ(w->GetItemWidth(), 40);
  EXPECT_EQ(w->GetItemHeight(), 25);
  EXPECT_EQ(w->GetFlowDirection(), kFlowRightToLeft);
  stage.Settle();
  // The panel is 200 wide, so the first cell starts at 200 - 40 = 160.
  EXPECT_EQ(Slot(stage.Find("a")), (Rect4{160, 0, 40, 25}));  // the first cell from the right
}

TEST(Grid, DefinitionPropertyNames) {
  auto *col = new ColumnDefinition();
  auto *row = new RowDefinition();
  EXPECT_EQ(col->Property2Index("Width"), 0x670001u);
  EXPECT_EQ(col->Property2Index("WidthType"), 0x670002u);
  // Index 0 stands for a name that is not found. A column knows no Height, and a null name gives
  // the same answer instead of failing.
  EXPECT_EQ(col->Property2Index("Height"), 0u);
  EXPECT_EQ(row->Property2Index("Height"), 0x680001u);
  EXPECT_EQ(row->Property2Index("HeightType"), 0x680002u);
  EXPECT_EQ(row->Property2Index(nullptr), 0u);
  // A new definition is a ratio until told otherwise.
  EXPECT_EQ(row->GetHeightType(), kLengthRatio);
  row->SetHeightType(7);  // anything but Pixel reads as a ratio
  EXPECT_EQ(row->GetHeightType(), kLengthRatio);
  // These definitions were never added to a grid, so nothing else will free them.
  col->Destroy();
  row->Destroy();
}

}  // namespace
