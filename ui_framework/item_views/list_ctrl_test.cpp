// The list control headless: the data container's flag tables against a slow model of lines and
// columns, the markup settings and widths, the scroll bar link, the head row's spans and grip
// drags, and the presenter's realisation, pooling and renumbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "list_test_fixture.h"

using namespace PubQuindle;
using list_test::List;

namespace {

// ---- The data container against a model ----

// A container that records its hooks.
class Recorder final : public ListCtrlDataContainer {
 public:
  void ItemSelected(long i) override { log += "+" + std::to_string(i) + " "; }
  void ItemUnselected(long i) override { log += "-" + std::to_string(i) + " "; }
  signed char VScrollTemplateToVisible(long line) override {
    log += "v" + std::to_string(line) + " ";
    return 1;
  }
  void LineInsertedAtIndex(long l) override { SetCellCount(GetCount() + GetColCount()), hooks += "Li" + std::to_string(l); }
  void LineRemovedAtIndex(long l) override { SetCellCount(GetCount() - GetColCount()), hooks += "Lr" + std::to_string(l); }
  void ColInsertedAtIndex(long c) override {
    SetCellCount(GetCount() + GetCount() / GetColCount());
    SetColCount(GetColCount() + 1);
    hooks += "Ci" + std::to_string(c);
  }
  void ColRemovedAtIndex(long c) override {
    SetCellCount(GetCount() - GetCount() / GetColCount());
    SetColCount(GetColCount() - 1);
    hooks += "Cr" + std::to_string(c);
  }
  std::string log, hooks;
};

// The model: a table of lines of flags.
using Table = std::vector<std::vector<int>>;

Table ToTable(const std::vector<uint8_t> &flags, long cols) {
  Table t;
  for (size_t i = 0; i + static_cast<size_t>(cols) <= flags.size(); i += static_cast<size_t>(cols))
    t.emplace_back(flags.begin() + static_cast<long>(i), flags.begin() + static_cast<long>(i) + cols);
  return t;
}

struct Box {
  explicit Box(long lines, long cols, std::vector<long> selected) : array(lines * cols) {
    c.SetColCount(cols);
    c.SetDataArray(&array);
    for (long i : selected) c.SelectItem(i, 0);
    c.log.clear();
  }
  ~Box() { c.Destroy(); }
  item_views_test::CountArray array;
  Recorder &c = *new Recorder();
};

TEST(ListDataContainer, StructureChangesMatchTheTableModel) {
  struct Case {
    const char *what;
    long lines, cols;
    std::vector<long> selected;
    char op;  // 'l' insert line, 'L' remove line, 'c' insert column, 'C' remove column
    long at;
  };
  const Case cases[] = {
      {"insert line 1 into 2 x 3", 2, 3, {0, 4}, 'l', 1},
      {"insert line at the end", 2, 3, {0, 5}, 'l', 2},
      {"remove column 1 of 2 x 3", 2, 3, {1, 2, 4}, 'C', 1},
      {"remove column 0", 3, 2, {0, 3, 4}, 'C', 0},
      {"insert column 0", 2, 3, {1, 2, 4}, 'c', 0},
      {"insert column at the end", 2, 3, {2, 3}, 'c', 3},
      {"remove line 0", 3, 3, {0, 3, 4, 8}, 'L', 0},
      {"remove the last line", 3, 2, {1, 4, 5}, 'L', 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Box b(k.lines, k.cols, k.selected);
    Table model = ToTable(b.c.GetFlags(), k.cols);
    long cols = k.cols;
    switch (k.op) {
      case 'l':
        model.insert(model.begin() + k.at, std::vector<int>(static_cast<size_t>(cols), 0));
        b.c.InsertLineAtIndex(k.at);
        break;
      case 'L':
        model.erase(model.begin() + k.at);
        b.c.RemoveLineAtIndex(k.at);
        break;
      case 'c':
        for (auto &line : model) line.insert(line.begin() + k.at, 0);
        b.c.InsertColAtIndex(k.at);
        ++cols;
        break;
      case 'C':
        for (auto &line : model) line.erase(line.begin() + k.at);
        b.c.RemoveColAtIndex(k.at);
        --cols;
        break;
    }
    EXPECT_EQ(ToTable(b.c.GetFlags(), cols), model);
    EXPECT_EQ(static_cast<long>(b.c.GetFlags().size()), b.c.GetCount());
  }
}

TEST(ListDataContainer, WorkedFlagTables) {
  Box ins(2, 3, {0, 4});
  ins.c.InsertLineAtIndex(1);
  EXPECT_EQ(ins.c.GetFlags(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(ins.c.hooks, "Li1");
  Box rem(2, 3, {1, 2, 4});
  rem.c.RemoveColAtIndex(1);
  EXPECT_EQ(rem.c.GetFlags(), (std::vector<uint8_t>{0, 1, 0, 0}));
  // A single column: the flags go altogether.
  Box one(3, 1, {1});
  one.c.RemoveColAtIndex(0);
  EXPECT_TRUE(one.c.GetFlags().empty());
  // Out of range: nothing, no hook.
  Box out(2, 3, {0});
  out.c.InsertLineAtIndex(3);
  out.c.InsertLineAtIndex(-1);
  out.c.RemoveLineAtIndex(2);
  out.c.InsertColAtIndex(4);
  out.c.RemoveColAtIndex(3);
  out.c.RemoveColAtIndex(-1);
  EXPECT_EQ(out.c.hooks, "");
  EXPECT_EQ(out.c.GetFlags().size(), 6u);
}

TEST(ListDataContainer, ShortLastLineRemovalStaysInsideTheFlags) {
  // 7 cells in 3 columns: the third line holds one cell. Removing it never writes past the end.
  item_views_test::CountArray array(7);
  auto *c = new Recorder();
  c->SetColCount(3);
  c->SetDataArray(&array);
  EXPECT_EQ(c->GetLineCount(), 3);
  c->SelectItem(6, 0);
  c->SelectItem(1, 0);
  c->RemoveLineAtIndex(2);
  EXPECT_EQ(c->GetFlags(), (std::vector<uint8_t>{0, 1, 0, 0}));
  c->Destroy();
}

TEST(ListDataContainer, LineSelectionReportsEveryCell) {
  Box b(3, 2, {2, 3});
  // Exclusive on a line already selected: every cell reported, then the scroll.
  b.c.SelectLineItem(1, 1);
  EXPECT_EQ(b.c.log, "-0 -1 +2 +3 -4 -5 v1 ");
  b.c.log.clear();
  b.c.SelectLineItem(2, 0);
  EXPECT_EQ(b.c.log, "+4 +5 ");
  EXPECT_EQ(b.c.IsSelectedLineItem(2), 1);
  EXPECT_EQ(b.c.IsSelectedLineItem(0), 0);
  EXPECT_EQ(b.c.IsSelectedLineItem(-1), 0);
  EXPECT_EQ(b.c.IsSelectedLineItem(3), 0);
  b.c.log.clear();
  b.c.UnSelectLineItem(1);
  EXPECT_EQ(b.c.log, "-2 -3 ");
  b.c.log.clear();
  b.c.ReverseSelectLineItem(2);
  EXPECT_EQ(b.c.log, "-4 -5 ");
  // Single cells report changes only.
  b.c.log.clear();
  b.c.SelectItem(0, 0);
  b.c.SelectItem(0, 0);
  EXPECT_EQ(b.c.log, "+0 ");
}

TEST(ListDataContainer, ColumnsCountFromZero) {
  Box b(3, 3, {});
  b.c.SelectColItem(1);
  EXPECT_EQ(b.c.log, "-0 +1 -2 -3 +4 -5 -6 +7 -8 ");
  EXPECT_EQ(b.c.IsSelectedColItem(1), 1);
  EXPECT_EQ(b.c.IsSelectedColItem(0), 0);
  b.c.SelectItem(0, 0);
  b.c.SelectItem(3, 0);
  b.c.SelectItem(6, 0);
  EXPECT_EQ(b.c.IsSelectedColItem(0), 1);
  b.c.log.clear();
  b.c.UnSelectColItem(0);
  EXPECT_EQ(b.c.log, "-0 -3 -6 ");
  EXPECT_EQ(b.c.IsSelectedColItem(0), 0);
  EXPECT_EQ(b.c.IsSelectedColItem(1), 1);
  b.c.log.clear();
  b.c.UnSelectColItem(3);
  b.c.UnSelectColItem(-1);
  EXPECT_EQ(b.c.log, "");
  EXPECT_EQ(b.c.IsSelectedColItem(3), 0);
}

TEST(ListDataContainer, ArrayAndCounts) {
  item_views_test::CountArray array(7);
  auto *c = new Recorder();
  c->SetColCount(3);
  c->SetDataArray(&array);
  EXPECT_EQ(array.refs, 2u);
  EXPECT_EQ(c->GetCount(), 7);
  EXPECT_EQ(c->GetLineCount(), 3);
  c->SelectItem(2, 0);
  c->SetDataArray(&array);  // already held: the selection stays
  EXPECT_EQ(c->IsSelectedItem(2), 1);
  c->UpdateDataArray();
  EXPECT_EQ(c->IsSelectedItem(2), 0);
  c->SetDataArray(nullptr);
  EXPECT_EQ(array.refs, 1u);
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(c->GetLineCount(), 0);
  c->Destroy();
}

TEST(ListDataContainer, ExclusiveSingleCellsAndColumnCopies) {
  Box b(2, 3, {0, 1, 4});
  b.c.SelectItem(3, 1);  // the others cleared first, in order
  EXPECT_EQ(b.c.log, "-0 -1 -4 +3 ");
  b.c.log.clear();
  b.c.UnSelectItem(2, 1);  // the others selected first
  EXPECT_EQ(b.c.log, "+0 +1 +4 +5 ");
  EXPECT_EQ(b.c.GetFlags(), (std::vector<uint8_t>{1, 1, 0, 1, 1, 1}));
  b.c.log.clear();
  b.c.UnSelectAllItem();
  EXPECT_EQ(b.c.log, "-0 -1 -3 -4 -5 ");
  b.c.log.clear();
  b.c.SelectAllItem();
  EXPECT_EQ(b.c.log, "+0 +1 +2 +3 +4 +5 ");
  // A new column copies the selection of column 0 (of column 1 for a new column 0), silently.
  Box k(2, 3, {0, 1, 2});
  k.c.InsertColAtIndex(1);
  k.c.log.clear();
  k.c.CheckSelect(1);
  EXPECT_EQ(k.c.GetFlags(), (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(k.c.log, "");
  Box z(2, 2, {1, 3});
  z.c.InsertColAtIndex(0);
  z.c.CheckSelect(0);
  EXPECT_EQ(z.c.GetFlags(), (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
  z.c.CheckSelect(3);  // outside: nothing
  z.c.CheckSelect(-1);
  EXPECT_EQ(z.c.GetFlags(), (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
  Box one(3, 1, {0});
  one.c.CheckSelect(0);  // a single column has nothing to copy from
  EXPECT_EQ(one.c.GetFlags(), (std::vector<uint8_t>{1, 0, 0}));
}

TEST(ListDataContainer, OneCellOneColumnAndNoColumns) {
  Box cell(1, 1, {0});
  EXPECT_EQ(cell.c.IsSelectedItem(0), 1);
  EXPECT_EQ(cell.c.IsSelectedLineItem(0), 1);
  EXPECT_EQ(cell.c.IsSelectedColItem(0), 1);
  EXPECT_EQ(cell.c.GetLineCount(), 1);
  cell.c.UnSelectItem(0, 0);
  EXPECT_EQ(cell.c.log, "-0 ");
  Box column(4, 1, {0, 1, 2});
  EXPECT_EQ(column.c.GetLineCount(), 4);
  column.c.UnSelectColItem(0);
  EXPECT_EQ(column.c.log, "-0 -1 -2 -3 ");
  // Without columns the line and column operations do nothing (and divide by nothing).
  Box none(2, 3, {});
  none.c.SetColCount(0);
  none.c.InsertLineAtIndex(0);
  none.c.RemoveLineAtIndex(0);
  none.c.RemoveColAtIndex(0);
  none.c.SelectLineItem(0, 1);
  none.c.SelectColItem(0);
  EXPECT_EQ(none.c.hooks, "");
  EXPECT_EQ(none.c.log, "");
  EXPECT_EQ(none.c.GetLineCount(), 0);
  EXPECT_EQ(none.c.IsSelectedLineItem(0), 0);
}

// ---- The element ----

TEST(ListCtrlElement, MarkupWidths) {
  struct Case {
    const char *attrs;
    std::vector<double> widths;
  };
  const Case cases[] = {
      {R"(ColCount="3" ColWidth="120,0" ItemTemplateWidth="80")", {120, 80, 80}},
      {R"(ColCount="3" ColWidth="120,0" ItemTemplateWidth="80" MinColWidth="100")", {120, 100, 100}},
      {R"(ColCount="2" ItemTemplateWidth="60")", {60, 60}},
      {R"(ColCount="2" ColWidth="30,40,50" ItemTemplateWidth="60" MinColWidth="35")", {35, 40}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.attrs);
    List f(30, k.attrs);
    ASSERT_NE(f.list, nullptr);
    EXPECT_EQ(f.list->GetColWidths(), k.widths);
    for (size_t c = 0; c < k.widths.size(); ++c) EXPECT_EQ(f.list->GetColWidth(static_cast<long>(c)), k.widths[c]);
  }
}

TEST(ListCtrlElement, ColumnCountOutsideTheBoundIsRefused) {
  for (const char *count : {"-1", "100000", "1025"}) {
    SCOPED_TRACE(count);
    List f(30, std::string("ColCount=\"") + count + "\" ItemTemplateWidth=\"80\"");
    ASSERT_NE(f.list, nullptr);
    EXPECT_EQ(f.list->GetColCount(), 0);
    EXPECT_TRUE(f.list->GetColWidths().empty());
    EXPECT_TRUE(f.presenter->GetLine(0).empty());
  }
  List edge(30, R"(ColCount="1024" ItemTemplateWidth="1")");
  EXPECT_EQ(edge.list->GetColCount(), 1024);
  EXPECT_EQ(edge.list->GetColWidths().size(), 1024u);
}

TEST(ListCtrlElement, ColumnWidthSettersKeepTheMinimum) {
  List f(30, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80" MinColWidth="40")");
  double head = f.head->GetHeadWidth();
  EXPECT_EQ(head, 100 + 50 + 80 + 3 * 4);
  f.list->SetColWidth(1, 30);  // below the minimum: ignored
  f.list->SetColWidth(3, 90);  // no such column
  f.list->SetColWidth(-1, 90);
  EXPECT_EQ(f.list->GetColWidths(), (std::vector<double>{100, 50, 80}));
  f.list->SetColWidth(1, 70);
  EXPECT_EQ(f.list->GetColWidth(1), 70);
  EXPECT_EQ(f.head->GetHeadWidth(), head + 20);
  EXPECT_EQ(f.list->GetItemTotalWidth(), 250);
  f.list->SetHeadItemWidth(-100, 3);  // grip 3: column 1 down to the minimum
  EXPECT_EQ(f.list->GetColWidth(1), 40);
  EXPECT_EQ(f.list->GetResizingColumn(), 1);
  EXPECT_EQ(f.head->GetHeadWidth(), head + 20 - 30);
  f.list->SetHeadItemWidth(15, 1);
  EXPECT_EQ(f.list->GetColWidth(0), 115);
  f.list->SetHeadItemWidth(15, 99);  // no such grip
  f.list->SetHeadItemWidth(15, -3);
  EXPECT_EQ(f.list->GetColWidths(), (std::vector<double>{115, 40, 80}));
  EXPECT_EQ(f.list->GetResizingColumn(), 0);
  f.list->SetItemHeight(-1);  // refused
  EXPECT_EQ(f.list->GetItemHeight(), 20);
  f.list->SetItemHeight(0);
  EXPECT_EQ(f.list->GetItemHeight(), 0);
  EXPECT_EQ(f.presenter->GetPageCount(), -1);
  // A head template that is missing leaves the heads out and their widths uncounted.
  List bare(30, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")", 400, 124, "Tpl_None");
  EXPECT_EQ(bare.head->GetItems().size(), 3u);
  EXPECT_EQ(bare.head->GetHeadWidth(), 12);
}

TEST(ListCtrlElement, VerticalScrollClampsAndReports) {
  // 100 lines of 20 in a 100-high area: maximum 1900.
  List f(300, R"(ColCount="3" ItemTemplateWidth="80")");
  ASSERT_NE(f.presenter, nullptr);
  EXPECT_EQ(f.presenter->GetActualHeight(), 100);
  EXPECT_EQ(f.presenter->GetMaxVScrollValue(), 1900);
  f.events.Clear();
  EXPECT_EQ(f.list->VScrollTo(5000), 1900);
  EXPECT_EQ(f.list->GetVScrollPosition(), 1900);
  EXPECT_EQ(f.events.values, (std::vector<double>{1900}));
  EXPECT_EQ(f.vbar->GetValue(), 1900);
  EXPECT_EQ(f.list->VScrollBy(-100), -100);
  EXPECT_EQ(f.list->VScrollTo(-5), 0);
  EXPECT_EQ(f.events.values, (std::vector<double>{1900, 1800, 0}));
  // The bar's Scroll event moves the list.
  ScrollEventArgs scroll(kEventScroll, f.vbar, kScrollThumbMove, 250);
  f.vbar->RouteEvent(&scroll);
  EXPECT_EQ(f.list->GetVScrollPosition(), 250);
  EXPECT_TRUE(scroll.GetHandled());
  EXPECT_TRUE(f.list->GetIsVScrollVisible());
  EXPECT_TRUE(f.vbar->GetVisible());
}

TEST(ListCtrlElement, IdleBarsHideOrDisable) {
  // Three lines fit: nothing to scroll vertically.
  List hide(9, R"(ColCount="3" ItemTemplateWidth="80")");
  EXPECT_FALSE(hide.vbar->GetVisible());
  EXPECT_FALSE(hide.list->GetIsVScrollVisible());
  EXPECT_EQ(hide.vbar->GetMaximum(), 1);
  List keep(9, R"(ColCount="3" ItemTemplateWidth="80" AutoHideVScroll="False")");
  EXPECT_TRUE(keep.vbar->GetVisible());
  EXPECT_FALSE(keep.vbar->GetEnable());
  EXPECT_FALSE(keep.list->GetIsVScrollVisible());
  EXPECT_EQ(keep.vbar->GetMaximum(), 1);
}

TEST(ListCtrlElement, MultiSelectIndexTakesTheCapacity) {
  List f(30, R"(ColCount="3" ItemTemplateWidth="80")");
  f.list->SelectItem(3, 0);   // line 1's first cell
  f.list->SelectItem(7, 0);   // not a first cell
  f.list->SelectLineItem(4, 0);
  f.list->SelectItem(27, 0);  // line 9
  EXPECT_EQ(f.list->GetMultiSelectIndex(nullptr, 0), 3);
  int lines[4] = {-7, -7, -7, -7};
  EXPECT_EQ(f.list->GetMultiSelectIndex(lines, 2), 3);  // two written, three needed
  EXPECT_EQ(lines[0], 1);
  EXPECT_EQ(lines[1], 4);
  EXPECT_EQ(lines[2], -7);
  EXPECT_EQ(f.list->GetMultiSelectIndex(lines, 4), 3);
  EXPECT_EQ(lines[2], 9);
  EXPECT_EQ(lines[3], -7);
}

// ---- The head row ----

TEST(ListHeadPanel, HeadAndGripSpansShiftWithThePosition) {
  // 200 wide: the area is 188, the heads 242, so the list scrolls 54 to the side.
  List f(30, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")", 200);
  ASSERT_NE(f.head, nullptr);
  EXPECT_EQ(f.head->GetItems().size(), 6u);
  const double spans[6][2] = {{0, 100}, {100, 104}, {104, 154}, {154, 158}, {158, 238}, {238, 242}};
  for (double x0 : {0.0, 30.0}) {
    SCOPED_TRACE(x0);
    EXPECT_EQ(f.list->HScrollTo(x0), x0);
    f.stage.Settle();
    for (long idx = 0; idx < 6; ++idx) {
      DRect r;
      ASSERT_TRUE(f.head->CalcTemplateRect(idx, &r));
      double ox = f.head->GetActualX(), oy = f.head->GetActualY();
      EXPECT_EQ(r.left - ox, spans[idx][0] - x0) << idx;
      EXPECT_EQ(r.right - ox, spans[idx][1] - x0) << idx;
      EXPECT_EQ(r.top - oy, 0);
      EXPECT_EQ(r.bottom - oy, 24);
      ListCtrlItem *node = f.head->FindHeadTemplateItemByHeadIndex(idx);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->element->GetActualX() - ox, spans[idx][0] - x0);
      EXPECT_EQ(node->element->GetActualWidth(), spans[idx][1] - spans[idx][0]);
    }
  }
  // Heads in column order, then the grips from the last column to the first.
  std::vector<long> order;
  for (ListCtrlItem *node : f.head->GetItems()) order.push_back(node->index);
  EXPECT_EQ(order, (std::vector<long>{0, 2, 4, 5, 3, 1}));
  EXPECT_EQ(f.events.Of(kEventLCHeadItemCreated), (std::vector<long>{0, 2, 4, 5, 3, 1}));
  EXPECT_EQ(f.list->HScrollTo(500), 54);
  DRect none;
  EXPECT_FALSE(f.head->CalcTemplateRect(6, &none));
  EXPECT_FALSE(f.head->CalcTemplateRect(-1, &none));
  DPOINT p = f.head->TranslatePointFromData(DPOINT{100, 5});
  EXPECT_EQ(p.x, 100 - 54);
  EXPECT_EQ(p.y, 5);
}

struct GripDrag {
  explicit GripDrag(List &f, long grip) : f(f) {
    node = f.head->FindHeadTemplateItemByHeadIndex(grip);
    DPOINT at{node->element->GetActualX() + 2, node->element->GetActualY() + 10};
    x = at.x;
    y = at.y;
    f.Touch(&Element::RouteEvent, node->element, at, 0x20000);
  }
  // Moves the pointer to `dx` right of the press and settles.
  void To(double dx) {
    TouchEventArgs args(0x20002, node->element, DPOINT{x + dx, y}, static_cast<uint32_t>(-1), 0);
    node->element->RouteEvent(&args);
    f.stage.Settle();
  }
  void Up() {
    TouchEventArgs args(0x20001, node->element, DPOINT{x, y}, static_cast<uint32_t>(-1), 0);
    node->element->RouteEvent(&args);
  }
  List &f;
  ListCtrlItem *node;
  double x, y;
};

TEST(ListHeadPanel, GripDragResizesAndPinsAtTheBound) {
  struct Case {
    const char *min;
    double floor;
  };
  for (const Case &k : {Case{"0", 0}, Case{"20", 20}}) {
    SCOPED_TRACE(k.min);
    List f(30, std::string(R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80" MinColWidth=")") + k.min + "\"");
    {
      GripDrag d(f, 1);
      d.To(30);
      EXPECT_EQ(f.list->GetColWidth(0), 130);
      d.Up();
    }
    EXPECT_EQ(f.head->GetGripIndex(), -1);
    {
      GripDrag d(f, 1);  // a new drag starts from nothing left over
      d.To(20);
      EXPECT_EQ(f.list->GetColWidth(0), 150);
      d.Up();
    }
    f.list->SetColWidth(0, 100);
    f.stage.Settle();
    GripDrag d(f, 1);
    d.To(-150);  // past the head's left edge: down to the bound
    EXPECT_EQ(f.list->GetColWidth(0), k.floor);
    EXPECT_TRUE(f.head->IsPinned());
    d.To(-130);  // back right, still left of where the width reached 0
    EXPECT_EQ(f.list->GetColWidth(0), k.floor);
    d.To(-105);
    EXPECT_EQ(f.list->GetColWidth(0), k.floor);
    d.To(-90);  // 10 right of the pin point
    EXPECT_FALSE(f.head->IsPinned());
    EXPECT_EQ(f.list->GetColWidth(0), k.floor + 10);
    d.To(-80);
    EXPECT_EQ(f.list->GetColWidth(0), k.floor + 20);
    d.Up();
  }
}

TEST(ListHeadPanel, HeadFillerComesAndGoes) {
  // 500 wide with three columns of 100: a filler; columns grown past the width remove it.
  List f(30, R"(ColCount="3" ItemTemplateWidth="100" LastFill="True" LastFillItem="Tpl_Fill" LastFillHeadItem="Tpl_HeadFill")",
         500);
  ASSERT_NE(f.head->GetHeadFiller(), nullptr);
  EXPECT_EQ(f.head->GetHeadFiller()->index, 6);
  EXPECT_EQ(f.events.Of(kEventLCHeadFillItemCreated), (std::vector<long>{6}));
  Element *filler = f.head->GetHeadFiller()->element;
  EXPECT_EQ(filler->GetActualX() - f.head->GetActualX(), 312);
  EXPECT_EQ(filler->GetActualY(), f.head->GetActualY());
  EXPECT_EQ(filler->GetActualHeight(), 24);
  EXPECT_EQ(filler->GetActualWidth(), 500 - 312);
  EXPECT_EQ(f.list->GetHeadFillItemIndexByTemplate(filler), 6);
  EXPECT_TRUE(f.presenter->GetFillWanted());
  EXPECT_NE(f.presenter->FindFillItemByIndex(0), nullptr);
  f.list->SetColWidth(0, 300);
  f.stage.Settle();
  EXPECT_EQ(f.head->GetHeadFiller(), nullptr);
  EXPECT_FALSE(f.presenter->GetFillWanted());
  f.list->SetColWidth(0, 100);
  f.stage.Settle();
  EXPECT_NE(f.head->GetHeadFiller(), nullptr);
}

TEST(ListHeadPanel, ColumnInsertionAndRemoval) {
  List f(12, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="60")");
  f.list->SelectItem(4, 0);
  f.list->InsertColAtIndex(1);
  EXPECT_EQ(f.list->GetColCount(), 4);
  EXPECT_EQ(f.list->GetColWidths(), (std::vector<double>{100, 60, 50, 80}));
  EXPECT_EQ(f.list->GetCount(), 16);
  std::vector<long> order;
  for (ListCtrlItem *node : f.head->GetItems()) order.push_back(node->index);
  EXPECT_EQ(order, (std::vector<long>{0, 2, 4, 6, 7, 5, 3, 1}));
  EXPECT_TRUE(f.SelectedCells().empty());  // an insertion clears the selection
  // Every realised cell renumbered: line l, column k at l * 4 + k.
  for (long l : f.RealisedLines()) {
    std::vector<long> idx;
    for (ListCtrlItem *node : f.presenter->GetLine(l)) idx.push_back(node->index);
    EXPECT_EQ(idx, (std::vector<long>{4 * l, 4 * l + 1, 4 * l + 2, 4 * l + 3}));
  }
  f.stage.Settle();
  {
    GripDrag d(f, 3);  // the new column's grip resizes it
    d.To(25);
    EXPECT_EQ(f.list->GetColWidth(1), 85);
    d.Up();
  }
  f.list->RemoveColAtIndex(0);
  EXPECT_EQ(f.list->GetColCount(), 3);
  EXPECT_EQ(f.list->GetColWidths(), (std::vector<double>{85, 50, 80}));
  EXPECT_EQ(f.list->GetCount(), 12);
  order.clear();
  for (ListCtrlItem *node : f.head->GetItems()) order.push_back(node->index);
  EXPECT_EQ(order, (std::vector<long>{0, 2, 4, 5, 3, 1}));
  EXPECT_DOUBLE_EQ(f.head->GetHeadWidth(), 85 + 50 + 80 + 12);
  for (long l : f.RealisedLines()) {
    std::vector<long> idx;
    for (ListCtrlItem *node : f.presenter->GetLine(l)) idx.push_back(node->index);
    EXPECT_EQ(idx, (std::vector<long>{3 * l, 3 * l + 1, 3 * l + 2}));
  }
}

// ---- The presenter ----

TEST(ListPresenter, RealisesOnlyTheLinesInView) {
  // 100 cells in 4 columns, rows of 20, an area 100 high, scrolled to 30: lines 1 to 6.
  List f(100, R"(ColCount="4" ItemTemplateWidth="60")");
  f.list->VScrollTo(30);
  f.stage.Settle();
  long fl, el, fc, ec;
  f.presenter->GetVisibleTemplate(&fl, &el, &fc, &ec);
  EXPECT_EQ(fl, 1);
  EXPECT_EQ(el, std::min(25L, static_cast<long>(std::trunc(130.0 / 20 + 1))));
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.delegate.bound.size(), 24u);
  // Cell 5 (line 1, column 1) spans 64 to 128 and 20 to 40 in content space.
  DRect r;
  f.presenter->CalcTemplateRect(5, &r);
  EXPECT_EQ(r.left - f.presenter->GetActualX(), 64);
  EXPECT_EQ(r.right - f.presenter->GetActualX(), 128);
  EXPECT_EQ(r.top - f.presenter->GetActualY(), 20 - 30);
  EXPECT_EQ(r.bottom - f.presenter->GetActualY(), 40 - 30);
  Element *cell = f.presenter->FindTemplateItemByIndex(5)->element;
  EXPECT_EQ(cell->GetActualX(), r.left);
  EXPECT_EQ(cell->GetActualY(), r.top);
  EXPECT_EQ(f.list->GetIndexByTemplate(cell), 5);
  // One line down: the four cells of line 1 are pooled and re-bound to line 7, in order.
  std::vector<Element *> line1;
  for (ListCtrlItem *node : f.presenter->GetLine(1)) line1.push_back(node->element);
  f.delegate.text.clear();
  f.list->VScrollTo(50);
  f.stage.Settle();
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(f.delegate.text, "w4 w5 w6 w7 d28 c28 d29 c29 d30 c30 d31 c31");
  std::vector<Element *> line7;
  for (ListCtrlItem *node : f.presenter->GetLine(7)) line7.push_back(node->element);
  EXPECT_EQ(line7, line1);
  EXPECT_EQ(f.presenter->GetPoolSize(), 0u);
}

TEST(ListPresenter, ShortLastLineIsNeverRealised) {
  List f(10, R"(ColCount="3" ItemTemplateWidth="60")");
  EXPECT_EQ(f.presenter->GetRowCountNum(), 3);
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(f.delegate.bound.count(9), 0u);
  EXPECT_EQ(f.delegate.bound.size(), 9u);
  EXPECT_EQ(f.list->RetainTemplateByIndex(9), nullptr);
  List one(5, R"(ColCount="1" ItemTemplateWidth="60")");
  EXPECT_EQ(one.presenter->GetRowCountNum(), 5);
  one.list->SetDataArray(nullptr);
  EXPECT_EQ(one.presenter->GetRowCountNum(), 0);
}

TEST(ListPresenter, LineInsertionRenumbersAndRemovalPools) {
  List f(100, R"(ColCount="4" ItemTemplateWidth="60")");
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  f.array.count += 4;
  f.list->InsertLineAtIndex(0);
  EXPECT_EQ(f.list->GetCount(), 104);
  EXPECT_TRUE(f.presenter->GetLine(0).empty());
  for (long l = 1; l <= 6; ++l) {
    std::vector<long> idx;
    for (ListCtrlItem *node : f.presenter->GetLine(l)) idx.push_back(node->index);
    EXPECT_EQ(idx, (std::vector<long>{4 * l, 4 * l + 1, 4 * l + 2, 4 * l + 3})) << l;
  }
  f.delegate.text.clear();
  f.stage.Settle();
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(f.delegate.text, "w24 w25 w26 w27 d0 c0 d1 c1 d2 c2 d3 c3");
  // Removing the focus line leaves none.
  f.list->SetFocusLineIndex(2, 1);
  EXPECT_EQ(f.list->GetFocusLineIndex(), 2);
  f.array.count -= 4;
  f.delegate.text.clear();
  f.list->RemoveLineAtIndex(2);
  EXPECT_EQ(f.delegate.text, "w8 w9 w10 w11");
  EXPECT_EQ(f.list->GetFocusLineIndex(), -1);
  EXPECT_EQ(f.presenter->GetPoolSize(), 4u);
  std::vector<long> idx;
  for (ListCtrlItem *node : f.presenter->GetLine(2)) idx.push_back(node->index);
  EXPECT_EQ(idx, (std::vector<long>{8, 9, 10, 11}));
}

TEST(ListPresenter, SelectionEventsAndExclusiveLineScrolls) {
  List f(100, R"(ColCount="4" ItemTemplateWidth="60")");
  f.events.Clear();
  f.list->SetFocusLineIndex(10, 1);  // below the view: scrolled into it
  std::vector<long> selected = f.events.Of(kEventLCItemTemplateSelected);
  EXPECT_EQ(selected, (std::vector<long>{40, 41, 42, 43}));
  EXPECT_EQ(f.events.Of(kEventLCItemTemplateUnselected).size(), 96u);
  EXPECT_EQ(f.list->GetVScrollPosition(), 11 * 20 - 100);
  f.stage.Settle();
  Element *e = f.list->RetainTemplateByIndex(41);
  ASSERT_NE(e, nullptr);
  e->Release();
  f.events.Clear();
  f.list->SelectLineItem(3, 0);  // without the exclusive flag: no scroll
  EXPECT_EQ(f.list->GetVScrollPosition(), 120);
}

TEST(ListPresenter, DataChangeRebuildsEverything) {
  List f(100, R"(ColCount="4" ItemTemplateWidth="60")");
  f.list->VScrollTo(200);
  f.stage.Settle();
  f.array.count = 20;
  f.delegate.text.clear();
  f.list->UpdateDataArray();
  EXPECT_EQ(f.list->GetVScrollPosition(), 0);
  EXPECT_FALSE(f.presenter->HasLineTable());
  EXPECT_EQ(f.delegate.bound.size(), 0u);
  f.stage.Settle();
  EXPECT_EQ(f.RealisedLines(), (std::vector<long>{0, 1, 2, 3, 4}));
}

TEST(ListPresenter, PointsToLinesAndCells) {
  List f(100, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="60")");
  // Columns span 0-104, 104-158 and 158-242 with their grips.
  struct Case {
    double x, y;
    long cell;
  };
  const Case cases[] = {{10, 24 + 5, 0},  {103, 24 + 5, 0},   {105, 24 + 5, 1},   {157, 24 + 25, 4},
                        {159, 24 + 45, 8}, {241, 24 + 45, 8}, {50, 24 + 99, 12}};
  for (const Case &k : cases) EXPECT_EQ(f.presenter->HitTestIndex(DPOINT{k.x, k.y}), k.cell) << k.x << "," << k.y;
  double ox = f.list->GetActualX(), oy = f.list->GetActualY();
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(ox + 10, oy + 24 + 45), 2);
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(ox + 300, oy + 24 + 45), -1);  // right of the columns
  f.list->VScrollTo(40);
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(ox + 10, oy + 24 + 5), 2);
}

}  // namespace

namespace {

TEST(ListCtrlElement, WithoutATemplateItMakesItsOwnPresenter) {
  // No control template: a presenter of its own, no head part, so no cells; a focus set before
  // the first layout waits for the presenter's line table.
  quindle_harness::Stage stage{400, 300};
  item_views_test::CountArray array(30);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Panel id="Root"><ListCtrl id="List" Width="300" Height="200" ColCount="3"
      ItemTemplateWidth="80" ItemTemplateHeight="20"/></Panel>)"));
  auto *list = dynamic_cast<ListCtrl *>(stage.Find("List"));
  ASSERT_NE(list, nullptr);
  list->SetDataArray(&array);
  list->SetFocusLineIndex(4, 1);
  EXPECT_EQ(list->GetFocusLineIndex(), -1);
  stage.Settle();
  ASSERT_NE(list->GetPresenter(), nullptr);
  EXPECT_EQ(list->GetChildCount(), 1u);
  EXPECT_EQ(list->GetHeadPanel(), nullptr);
  EXPECT_TRUE(list->GetPresenter()->HasLineTable());
  EXPECT_EQ(list->GetFocusLineIndex(), 4);
  EXPECT_EQ(list->IsSelectedLineItem(4), 1);
  for (long l = 0; l < 10; ++l) EXPECT_TRUE(list->GetPresenter()->GetLine(l).empty());
  long fl, el, fc, ec;
  list->GetVisibleTemplate(&fl, &el, &fc, &ec);
  EXPECT_EQ(fl, -1);
  EXPECT_EQ(el, -1);
  list->SetDataArray(nullptr);
}

TEST(ListPresenter, CellAndFillerRectanglesMoveAgainstBothScrollPositions) {
  // Columns 100, 50 and 80 with grips of 4 in a 200-wide list (it scrolls 54 to the side): cell 4,
  // line 1 and column 1, spans 104 to 158 across and 20 to 40 down in content space.
  List f(30, R"(ColCount="3" ColWidth="100,50,80" ItemTemplateWidth="80")", 200);
  ASSERT_EQ(f.list->HScrollTo(30), 30);
  f.list->VScrollTo(10);
  f.stage.Settle();
  ASSERT_EQ(f.list->GetVScrollPosition(), 10);
  DRect r;
  f.presenter->CalcTemplateRect(4, &r);
  double ox = f.presenter->GetActualX(), oy = f.presenter->GetActualY();
  EXPECT_EQ(r.left - ox, 104 - 30);
  EXPECT_EQ(r.right - ox, 158 - 30);
  EXPECT_EQ(r.top - oy, 20 - 10);
  EXPECT_EQ(r.bottom - oy, 40 - 10);
  // A filler starts after the three columns of 84 and runs to the presenter's right edge.
  List g(30, R"(ColCount="3" ItemTemplateWidth="80" LastFill="True" LastFillItem="Tpl_Fill" LastFillHeadItem="Tpl_HeadFill")");
  g.list->VScrollTo(10);
  g.stage.Settle();
  ASSERT_EQ(g.list->GetVScrollPosition(), 10);
  double gx = g.presenter->GetActualX(), gy = g.presenter->GetActualY(), gw = g.presenter->GetActualWidth();
  DRect own{gx, gy, gx + gw, gy + g.presenter->GetActualHeight()}, fill;
  g.presenter->CalcFillItemRect(2, &fill, own);
  EXPECT_EQ(fill.left - gx, 3 * 84);
  EXPECT_EQ(fill.right - gx, gw);
  EXPECT_EQ(fill.top - gy, 40 - 10);
  EXPECT_EQ(fill.bottom - gy, 60 - 10);
}

TEST(ListPresenter, FillersFollowLinesAndSelection) {
  List f(30, R"(ColCount="3" ItemTemplateWidth="80" LastFill="True" LastFillItem="Tpl_Fill" LastFillHeadItem="Tpl_HeadFill")");
  // Ten lines of 20 in 100: fillers for lines 0 to 5 (the end line is the first one cut off).
  EXPECT_EQ(f.events.Of(kEventLCFillItemLineChanged), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  Element *filler = f.presenter->FindFillItemByIndex(2)->element;
  EXPECT_EQ(filler->GetActualX() - f.presenter->GetActualX(), 3 * 84);
  EXPECT_EQ(filler->GetActualWidth(), f.presenter->GetActualWidth() - 3 * 84);
  EXPECT_EQ(filler->GetActualY() - f.presenter->GetActualY(), 40);
  EXPECT_EQ(f.list->GetFillItemIndexByTemplate(filler), 2);
  f.events.Clear();
  f.Click(2);
  std::vector<long> unselected = f.events.Of(kEventLCFillItemUnselected);
  EXPECT_EQ(unselected, (std::vector<long>{0, 1, 3, 4, 5}));
  EXPECT_EQ(f.events.Of(kEventLCFillItemSelected), (std::vector<long>{2}));
  // A press right of the columns lands on line 0's filler allowance.
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(f.presenter->GetActualX() + 3 * 84 + 5, f.LinePoint(2).y), 2);
  // Inserting line 1 gives it a filler and moves the later ones down.
  f.events.Clear();
  f.array.count += 3;
  f.list->InsertLineAtIndex(1);
  EXPECT_EQ(f.events.Of(kEventLCFillItemLineChanged), (std::vector<long>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.presenter->FindFillItemByIndex(3)->element, filler);
  f.events.Clear();
  f.array.count -= 3;
  f.list->RemoveLineAtIndex(1);
  EXPECT_EQ(f.events.Of(kEventLCFillItemLineChanged), (std::vector<long>{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.presenter->FindFillItemByIndex(2)->element, filler);
  // Each layout pass shows a filler selected while a cell of its line is.
  f.events.Clear();
  f.list->VScrollTo(0);
  f.stage.Settle();
  EXPECT_EQ(f.events.Of(kEventLCFillItemSelected), (std::vector<long>{2}));
  std::vector<long> shown = f.events.Of(kEventLCFillItemUnselected);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 2), 0);
  EXPECT_FALSE(shown.empty());
  // Elements that are no filler of this list.
  EXPECT_EQ(f.list->GetFillItemIndexByTemplate(nullptr), -1);
  EXPECT_EQ(f.list->GetFillItemIndexByTemplate(f.head), -1);
  EXPECT_EQ(f.list->GetIndexByTemplate(f.head), -1);
}

TEST(ListPresenter, VisibleColumns) {
  // Widths 100, 50, 80, 120 with grips of 4 in a 188-wide area; heads total 366.
  List f(40, R"(ColCount="4" ColWidth="100,50,80,120" ItemTemplateWidth="80")", 200);
  struct Case {
    double x0;
    bool head_visible;
    long first, end;
  };
  // Shown heads: from the head where the scrolled-off part runs out, as long as width is left.
  // Hidden heads: by the pitch of the item width and a grip, 84.
  const Case cases[] = {{0, true, 0, 3}, {120, true, 1, 4}, {178, true, 2, 4},
                        {0, false, 0, 2}, {120, false, 1, 3}, {178, false, 2, 4}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.x0) + (k.head_visible ? " shown" : " hidden"));
    f.head->SetVisible(k.head_visible ? 1 : 0);
    f.list->HScrollTo(k.x0);
    f.stage.Settle();
    long fl, el, fc, ec;
    f.presenter->GetVisibleTemplate(&fl, &el, &fc, &ec);
    EXPECT_EQ(fc, k.first);
    EXPECT_EQ(ec, k.end);
  }
  // With the head row hidden, points count from the top of the list.
  f.head->SetVisible(0);
  f.list->HScrollTo(0);
  f.stage.Settle();
  double ox = f.list->GetActualX(), oy = f.list->GetActualY();
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(ox + 10, oy + 30), 1);
  f.head->SetVisible(1);
  f.stage.Settle();
  EXPECT_EQ(f.list->CalcRowIndexbyPoint(ox + 10, oy + 30), 0);
}

TEST(ListHeadPanel, ButtonHeadsReportPressAndClick) {
  List f(30, R"(ColCount="3" ItemTemplateWidth="80")");
  List b(30, R"(ColCount="2" ItemTemplateWidth="80")", 400, 124, "Tpl_HeadButton");
  for (List *l : {&f, &b}) {
    ASSERT_NE(l->head, nullptr);
    ListCtrlItem *head = l->head->FindHeadTemplateItemByHeadIndex(2);
    ASSERT_NE(head, nullptr);
    DPOINT p{head->element->GetActualX() + 20, head->element->GetActualY() + 10};
    l->stage.window->OnTouchDown(static_cast<uint32_t>(-1), 10, p);
    l->stage.window->OnTouchUp(static_cast<uint32_t>(-1), 20, p);
  }
  EXPECT_EQ(f.events.Of(kEventLCHeadItemPressed), (std::vector<long>{1}));
  EXPECT_EQ(b.events.Of(kEventLCHeadItemPressed), (std::vector<long>{1, 1}));
}

}  // namespace

namespace {

TEST(ListPresenter, InvalidationAndSideScrollToACell) {
  List f(300, R"(ColCount="3" ItemTemplateWidth="80")");
  f.delegate.text.clear();
  f.list->InvalidateLineTemplate(2);
  EXPECT_EQ(f.delegate.text, "c6 c7 c8");
  f.delegate.text.clear();
  f.list->InvalidateLineTemplate(40);  // not realised: nothing to customise
  f.list->InvalidateLineTemplate(-1);
  EXPECT_EQ(f.delegate.text, "");
  f.list->InvalidateColTemplate(1);  // the realised lines 0 to 5
  EXPECT_EQ(f.delegate.text, "c1 c4 c7 c10 c13 c16");
  f.list->SelectLineItem(0, 1);
  EXPECT_EQ(f.list->GetMultiSelectIndex(nullptr, 0), 1);

  // Cells counted down columns of one page of lines, each column an item width and a grip wide.
  List g(40, R"(ColCount="4" ColWidth="100,50,80,120" ItemTemplateWidth="80")", 200);
  ASSERT_EQ(g.presenter->GetLineCount(nullptr), 4);  // 88 high with the side bar showing
  EXPECT_EQ(g.list->HScrollTemplateToVisible(4), 0);  // x 84 to 164 is in view
  EXPECT_EQ(g.list->HScrollTemplateToVisible(12), 1);  // x 252 to 332
  EXPECT_EQ(g.list->GetHScrollPosition(), 332 - 188);
  EXPECT_EQ(g.list->HScrollTemplateToVisible(0), 1);
  EXPECT_EQ(g.list->GetHScrollPosition(), 0);
}

TEST(ListPresenter, FillersMoveWithTheEmphasis) {
  List f(300, R"(ColCount="3" ItemTemplateWidth="80" ItemTramsform="True" LastFill="True" LastFillItem="Tpl_Fill")");
  f.list->SetFocusLineIndex(1, 1);
  f.clock.RunFor(2.0);
  ASSERT_DOUBLE_EQ(f.presenter->LineEmphasis(1), 1.0);
  DRect r;
  f.presenter->CalcFillItemRect(3, &r, DRect{0, 0, 1000, 0});
  EXPECT_EQ(r.top - f.presenter->GetActualY(), 3 * 20 + 20);
  EXPECT_EQ(r.bottom - r.top, 20);
  f.presenter->CalcFillItemRect(1, &r, DRect{0, 0, 1000, 0});
  EXPECT_EQ(r.top - f.presenter->GetActualY(), 20);
  EXPECT_EQ(r.bottom - r.top, 40);
  EXPECT_EQ(r.left - f.presenter->GetActualX(), 3 * 84);
}

}  // namespace

namespace {

TEST(ListPresenter, ColumnTemplatesSurviveScrolling) {
  // Column 1 has a template of its own; whole lines are pooled and re-bound in column order, so
  // the columns keep their templates while the list scrolls.
  List f(300, R"(ColCount="3" ItemTemplateWidth="80" ColItemTemplateKey1="Tpl_Cell2")");
  auto colour = [&f](long i) {
    ListCtrlItem *node = f.presenter->FindTemplateItemByIndex(i);
    return node ? node->element->GetBkColor() : 0u;
  };
  for (double y : {0.0, 20.0, 130.0, 1000.0}) {
    SCOPED_TRACE(y);
    f.list->VScrollTo(y);
    f.stage.Settle();
    for (long l : f.RealisedLines()) {
      EXPECT_EQ(colour(3 * l), 0xFF808080u) << l;
      EXPECT_EQ(colour(3 * l + 1), 0xFF8080C0u) << l;
      EXPECT_EQ(colour(3 * l + 2), 0xFF808080u) << l;
    }
  }
}

}  // namespace
