// The template grid presenter over a 10,000-item array in a 500 x 400 view: counts, the largest
// scroll position, visible ranges, cells and hit tests against a table worked out by hand from
// the placement rules; and virtualisation: the element count stays within the visible count plus
// one line, a one-pitch scroll rebinds the leaving elements, an insertion inside the visible range
// rebinds in order, and VisibleTemplateChanged comes only on a change.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "item_views_test_util.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;
using quindle_harness::Stage;

namespace {

// The program's one application environment is registered by template_grid_test.cpp.

using PtArray = item_views_test::CountArray;

// The item delegate: logs "d7" (DidCreateUI), "c7" (CustomizeUI), "w7" (WillDestroyUI) and keeps
// which element shows which index.
class PtDelegate final : public item_views_test::CustomizeBase {
 public:
  HRESULT CustomizeUI(DataContainer *, long i, Element *) override { return Log("c", i); }
  HRESULT DidCreateUI(DataContainer *, long i, Element *e) override {
    elements.insert(e);
    shown[i] = e;
    return Log("d", i);
  }
  HRESULT WillDestroyUI(DataContainer *, long i, Element *) override {
    shown.erase(i);
    return Log("w", i);
  }
  HRESULT Log(const char *what, long i) {
    text += (text.empty() ? "" : " ") + std::string(what) + std::to_string(i);
    return 0;
  }
  std::string text;
  std::set<Element *> elements;  // every element ever bound
  std::map<long, Element *> shown;
};

class PtVisible : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *v = static_cast<VisibleTemplateChangedEventArgs *>(args);
    ranges.push_back(std::to_string(v->GetFirstIndex()) + ".." + std::to_string(v->GetLastIndex()));
  }
  std::vector<std::string> ranges;
};

const char kGridMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel id="Pan_Cell" BkColor="#FF808080"/></DataTemplate>
    <DataTemplate Key="Tpl_Line"><Panel id="Pan_Line" BkColor="#FF303030"/></DataTemplate>
  </Panel.Resources>
  <TemplateGrid id="Grid" Width="500" Height="400" TemplateKey="Tpl_Cell" TemplateWidth="90" TemplateHeight="70"
                TemplateMarginH="10" TemplateMarginV="10" TemplateMargin="5,8,5,8"/>
</Panel>)";

// The grid markup with further attributes on the grid.
std::string GridMarkup(const std::string &extra) {
  std::string m = kGridMarkup;
  return m.replace(m.find("TemplateWidth="), 0, extra + " ");
}

struct Fixture {
  explicit Fixture(long count, const std::string &extra = "") : array(count) {
    EXPECT_TRUE(stage.LoadMarkup(GridMarkup(extra)));
    grid = dynamic_cast<TemplateGrid *>(stage.Find("Grid"));
    grid->SetDataItemDelegate(&delegate);
    grid->SetDataArray(&array);
    stage.Settle();
    presenter = grid->GetPresenter();
  }
  void ScrollTo(double p) {
    grid->ScrollTo(p);
    stage.Settle();
  }
  // The grid holds the array and the delegate: they outlive the stage.
  PtArray array;
  PtDelegate delegate;
  Stage stage{500, 400};
  TemplateGrid *grid = nullptr;
  TGContentPresenter *presenter = nullptr;
};

struct RangeAt {
  double position;
  long first, last;
};
struct CellAt {
  double position;
  long index;
  DRect cell;
};
struct GeometryRow {
  const char *name;
  const char *markup;  // further grid attributes
  std::function<void(TemplateGrid *)> setup;
  long per_line, rows, cols, per_page, pages;
  double max_scroll;
  std::vector<RangeAt> ranges;
  std::vector<CellAt> cells;
};

// Every value below was worked out by hand from the layout rules; the base row: available across
// 500 - 5 - 5 = 490, 5 per line ((490 + 10) / 100), pitch 80, 2000 rows, view along 400 - 16.
TEST(TGPresenterGeometry, TenThousandItemsInFiveHundredByFourHundred) {
  auto style = [](uint32_t bits) { return [bits](TemplateGrid *g) { g->SetStyle(bits); }; };
  const std::vector<GeometryRow> rows = {
      {"head", "", [](TemplateGrid *) {}, 5, 2000, 5, 20, 500, 2000 * 80 - 10 - 384.0,
       {{0, 0, 24}, {1, 0, 24}, {1000, 60, 89}, {1043, 65, 89}, {159606, 9975, 9999}},
       {{0, 7, {205, 88, 295, 158}}, {1000, 7, {205, -912, 295, -842}}, {0, 9999, {405, 159928, 495, 159998}}}},
      // 159606 = 1995.075 pitches: up to 1996.
      {"round item position", "", style(kTGRoundItemPosition), 5, 2000, 5, 20, 500, 1996 * 80.0, {}, {}},
      // Average: (490 - 10) / 100 = 4 per line, gaps (490 - 360) / 5 = 26 at both ends and between;
      // pages of 4 x 4 ((384 - 10) / 80).
      {"average", "LayoutAlign=\"Average\"", [](TemplateGrid *) {}, 4, 2500, 4, 16, 625, 2500 * 80 - 10 - 384.0,
       {{0, 0, 19}}, {{0, 5, {5 + 26 + 116, 88, 5 + 26 + 116 + 90, 158}}}},
      {"stretch", "TemplateLayoutKind=\"Stretch\"", [](TemplateGrid *) {}, 1, 10000, 1, 4, 2500, 10000 * 80 - 10 - 384.0, {{0, 0, 4}},
       {{0, 1, {5, 88, 495, 158}}}},
      // Pages of 5 x 4 ((384 + 10) / 80), page size max(8 + 8 + 70, 400) = 400, 500 pages.
      {"page mode rows", "", style(kTGPageMode), 5, 2000, 5, 20, 500, 499 * 400.0, {{400, 20, 49}},
       {{0, 27, {205, 488, 295, 558}}}},
      {"page mode columns", "", [](TemplateGrid *g) { g->SetStyle(kTGPageMode); g->SetPageModeDirection(1); }, 5, 2000, 5,
       20, 500, 499 * 400.0, {}, {{0, 27, {105, 648, 195, 718}}}},
      // Average pages in a 395-high item area: (395 - 10) / 80 = 4 rows (395 + 10 would give 5),
      // (490 - 10) / 100 = 4 columns; page size max(3 + 2 + 70, 400).
      {"page mode average", "LayoutAlign=\"Average\"",
       [](TemplateGrid *g) {
         g->SetStyle(kTGPageMode);
         g->SetTemplateMargin(DRect{5, 3, 5, 2});
       },
       4, 2500, 4, 16,
       625, 624 * 400.0, {}, {}},
      {"page mode wins", "", style(kTGPageMode | kTGRoundItemPosition), 5, 2000, 5, 20, 500, 499 * 400.0, {}, {}},
      // Horizontal: across 400 - 16 = 384 holds 4 ((384 + 10) / 80), pitch along 100, 2500 columns.
      // A view of (500 - 10 + 10) / 100 = 5 columns; at 1000 the data span 995 .. 1495 meets columns 10 .. 14.
      {"horizontal", "", [](TemplateGrid *g) { g->SetDirection(0); }, 4, 4, 2500, 20, 500, 2500 * 100 - 10 - 490.0,
       {{0, 0, 19}, {1000, 40, 59}}, {{0, 5, {105, 88, 195, 158}}}},
  };
  for (const GeometryRow &row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f(10000, row.markup);
    ASSERT_NE(f.grid, nullptr);
    row.setup(f.grid);
    f.stage.Settle();
    f.presenter = f.grid->GetPresenter();
    ASSERT_NE(f.presenter, nullptr);
    ASSERT_EQ(f.presenter->GetActualWidth(), 500);
    ASSERT_EQ(f.presenter->GetActualHeight(), 400);
    EXPECT_EQ(f.presenter->GetLineCount(), row.per_line);
    EXPECT_EQ(f.grid->GetRowCount(), row.rows);
    EXPECT_EQ(f.grid->GetColCount(), row.cols);
    EXPECT_EQ(f.presenter->GetItemCountOfPage(), row.per_page);
    EXPECT_EQ(f.grid->GetPageCount(), row.pages);
    EXPECT_EQ(f.grid->GetMaxScrollValue(), row.max_scroll);
    for (const RangeAt &r : row.ranges) {
      f.ScrollTo(r.position);
      ASSERT_EQ(f.grid->GetScrollPosition(), r.position);
      long first = -2, last = -2;
      f.grid->GetVisibleTemplate(&first, &last);
      EXPECT_EQ(first, r.first) << "at " << r.position;
      EXPECT_EQ(last, r.last) << "at " << r.position;
    }
    for (const CellAt &c : row.cells) {
      f.ScrollTo(c.position);
      DRect cell;
      ASSERT_TRUE(f.grid->GetTemplateRect(c.index, cell));
      EXPECT_EQ(cell.left, c.cell.left) << c.index;
      EXPECT_EQ(cell.top, c.cell.top) << c.index;
      EXPECT_EQ(cell.right, c.cell.right) << c.index;
      EXPECT_EQ(cell.bottom, c.cell.bottom) << c.index;
    }
  }
}

TEST(TGPresenterGeometry, PlacementAcrossALinePerLayoutAlign) {
  struct Case {
    const char *align;
    double width;
    long per_line;
    double offset, gap;
    long index;
    double left;  // window x of the index's cell
  };
  // Available across 490. With width 80: 5 per line ((490 + 10) / 90); Average (490 - 10) / 90 = 5.
  const Case cases[] = {
      {"Head", 80, 5, 0, 10, 1, 5 + 90},
      {"Center", 80, 5, 25, 10, 1, 5 + 25 + 90},  // (490 - 5 * 90 + 10) / 2
      {"Tail", 80, 5, 50, 10, 0, 5 + 50},
      {"Average", 80, 5, 15, 15, 1, 5 + 15 + 95},        // (490 - 400) / 6
      {"FullAverage", 80, 5, 0, 22.5, 4, 5 + 4 * 102.5},  // (490 - 400) / 4
      {"Average", 90, 4, 26, 26, 5, 5 + 26 + 116},       // (490 - 10) / 100 = 4; (490 - 360) / 5
      {"FullAverage", 480, 1, 0, 10, 0, 5},              // one per line: the defaults stay
      {"Center", 600, 1, 0, 10, 0, 5},                   // wider than the view: still one, offset 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.align) + " " + std::to_string(c.width));
    Fixture f(10000, std::string("LayoutAlign=\"") + c.align + "\"");
    f.grid->SetTemplateWidth(c.width);
    f.stage.Settle();
    TGContentPresenter *p = f.presenter;
    EXPECT_EQ(p->GetLineCount(), c.per_line);
    double off = -1, gap = -1, size = -1;
    p->GetLineOffsetAndMarginAndWidth(&off, &gap, &size);
    EXPECT_EQ(off, c.offset);
    EXPECT_EQ(gap, c.gap);
    EXPECT_EQ(size, c.width);
    DRect cell;
    p->CalcTemplateRect(c.index, cell);
    EXPECT_EQ(cell.left, c.left);
  }
}

TEST(TGPresenterGeometry, HitTests) {
  Fixture f(10000);
  TGContentPresenter *p = f.presenter;
  double offset = 0;
  EXPECT_EQ(p->HitTestIndex(DPOINT{250, 100}, &offset), 7);  // row (100 + 10) / 80, column (250 + 10) / 100
  EXPECT_EQ(offset, 100 - (35 + 80));
  EXPECT_EQ(p->HitTestIndex(DPOINT{480, 200000}, nullptr), 9999);  // beyond the last item
  EXPECT_EQ(p->HitTestLine(DPOINT{0, 100}), 1);
  EXPECT_EQ(p->HitTestLine(DPOINT{0, 156}), 2);  // (156 + 5) / 80
  struct Insert {
    DPOINT at;
    long result, first, last;
  };
  const Insert inserts[] = {
      {{140, 100}, 6, 5, 9},          // column (140 + 10 + 45) / 100 = 1 of row 1
      {{485, 100}, 10, 10, 14},       // past the row's end: the gap opens at the next row's start
      {{485, 159950}, 10000, 9995, 9999},  // past the end of the last row: at most the count
  };
  for (const Insert &ins : inserts) {
    long first = -2, last = -2;
    EXPECT_EQ(p->HitTestInsertAnimationIndex(ins.at, &first, &last), ins.result) << ins.at.x << "," << ins.at.y;
    EXPECT_EQ(first, ins.first);
    EXPECT_EQ(last, ins.last);
  }
  struct Box {
    DRect box;
    RECT cells;
  };
  const Box boxes[] = {
      {{150, 90, 260, 235}, {1, 1, 2, 2}},  // bottom (235 + 10) mod 80 = 5 lies in a gap
      {{150, 90, 305, 235}, {1, 1, 3, 2}},  // right (305 + 10) mod 100 = 15: inside column 3
      {{150, 90, 295, 245}, {1, 1, 2, 3}},  // right (295 + 10) mod 100 = 5: in the gap
  };
  for (const Box &b : boxes) {
    RECT cells{};
    long per_line = 0;
    signed char rows = -1;
    p->HitTestIndexByBox(b.box, cells, per_line, rows);
    EXPECT_EQ(cells.left, b.cells.left);
    EXPECT_EQ(cells.top, b.cells.top);
    EXPECT_EQ(cells.right, b.cells.right);
    EXPECT_EQ(cells.bottom, b.cells.bottom);
    EXPECT_EQ(per_line, 5);
    EXPECT_EQ(rows, 1);
  }
  EXPECT_EQ(p->HitTestPackageAnimationIndex(DPOINT{250, 100}), 7);  // window point in cell 7
  EXPECT_EQ(p->HitTestPackageAnimationIndex(DPOINT{250, 80}), -1);  // between rows 0 and 1
  EXPECT_TRUE(p->IsLastLineIndex(9995));
  EXPECT_FALSE(p->IsLastLineIndex(9994));
  f.grid->SetStyle(kTGPageMode);
  f.stage.Settle();
  EXPECT_EQ(p->HitTestIndex(DPOINT{250, 500}, nullptr), 27);  // page 1, row 1, column 2
  // Page 1 starts at item 20; the point lies past the end of its row 1: the gap opens at row 2.
  long first = -2, last = -2;
  EXPECT_EQ(p->HitTestInsertAnimationIndex(DPOINT{485, 500}, &first, &last), 30);
  EXPECT_EQ(first, 30);
  EXPECT_EQ(last, 34);
  // Rows count down the stack of pages (4 a page): 490 is page 1 row 1, 635 page 1 row 2.
  RECT cells{};
  long per_line = 0;
  signed char rows = -1;
  p->HitTestIndexByBox(DRect{150, 490, 260, 635}, cells, per_line, rows);
  EXPECT_EQ(cells.left, 1);
  EXPECT_EQ(cells.top, 5);
  EXPECT_EQ(cells.right, 2);
  EXPECT_EQ(cells.bottom, 6);
  EXPECT_EQ(per_line, 5);
  EXPECT_EQ(rows, 1);
  // Horizontal pages of 500: columns count across the strip (5 a page).
  f.grid->SetDirection(0);
  f.stage.Settle();
  p->HitTestIndexByBox(DRect{600, 100, 780, 235}, cells, per_line, rows);
  EXPECT_EQ(cells.left, 6);
  EXPECT_EQ(cells.top, 1);
  EXPECT_EQ(cells.right, 7);
  EXPECT_EQ(cells.bottom, 2);
  EXPECT_EQ(per_line, 4);
  EXPECT_EQ(rows, 0);
  f.ScrollTo(500);
  p->GetVisibleTemplate(&first, &last);
  EXPECT_EQ(first, 20);
  EXPECT_EQ(last, 40);
}

TEST(TGPresenterGeometry, WithoutAGridOrDataEverythingIsEmpty) {
  auto *p = new TGContentPresenter();
  EXPECT_EQ(p->GetRowCount(), 0);
  EXPECT_EQ(p->GetColCount(), 0);
  EXPECT_EQ(p->GetItemCountOfPage(), 0);
  EXPECT_EQ(p->GetPageCount(), 0);
  EXPECT_EQ(p->GetLineCount(), 1);
  EXPECT_EQ(p->GetPageCol(), 1);
  EXPECT_EQ(p->GetPageRow(), 1);
  DRect cell{9, 9, 9, 9};
  p->CalcTemplateRect(3, cell);
  EXPECT_EQ(cell.left, 0);
  EXPECT_EQ(cell.bottom, 0);
  long first = 0, last = 0;
  p->GetVisibleTemplate(&first, &last);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  p->Destroy();

  Fixture f(0, "Direction=\"Horizontal\"");
  EXPECT_EQ(f.grid->GetColCount(), 0);
  EXPECT_EQ(f.grid->GetRowCount(), 4);
  EXPECT_EQ(f.grid->GetPageCount(), 0);
  EXPECT_EQ(f.grid->GetMaxScrollValue(), 0);
}

TEST(TGPresenterGeometry, DataCoordinatesRoundTrip) {
  Fixture f(10000);
  f.ScrollTo(1000);
  DPOINT p{250, 1100};
  f.presenter->TranslatePointFromData(p);
  EXPECT_EQ(p.x, 255);
  EXPECT_EQ(p.y, 108);
  f.presenter->TranslatePointToData(p);
  EXPECT_EQ(p.x, 250);
  EXPECT_EQ(p.y, 1100);
  f.grid->SetDirection(0);
  f.stage.Settle();
  DPOINT q{1100, 50};
  f.presenter->TranslatePointFromData(q);
  f.presenter->TranslatePointToData(q);
  EXPECT_EQ(q.x, 1100);
  EXPECT_EQ(q.y, 50);
}

// A grid placed at (20, 10) in the window: cells come out in window coordinates.
TEST(TGPresenterGeometry, CellsInWindowCoordinates) {
  Fixture f(10000, "Margin=\"20,10,0,0\" HorizontalAlignment=\"Head\" VerticalAlignment=\"Head\"");
  ASSERT_EQ(f.presenter->GetActualX(), 20);
  ASSERT_EQ(f.presenter->GetActualY(), 10);
  DRect cell;
  f.presenter->CalcTemplateRect(7, cell);
  EXPECT_EQ(cell.left, 225);
  EXPECT_EQ(cell.top, 98);
  EXPECT_EQ(cell.right, 315);
  EXPECT_EQ(cell.bottom, 168);
  EXPECT_EQ(f.presenter->HitTestPackageAnimationIndex(DPOINT{230, 100}), 7);
  EXPECT_EQ(f.presenter->HitTestPackageAnimationIndex(DPOINT{220, 100}), -1);  // the gap after cell 6
  EXPECT_EQ(f.presenter->GetXForTemplate(), 25);
  EXPECT_EQ(f.presenter->GetYForTemplate(), 18);
  EXPECT_EQ(f.presenter->GetWidthForTemplate(), 490);
  EXPECT_EQ(f.presenter->GetHeightForTemplate(), 384);
}

TEST(TGPresenterGeometry, BringingItemsIntoView) {
  Fixture f(10000);
  EXPECT_FALSE(f.grid->ScrollTemplateToVisible(7));  // fully shown: no scroll
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
  // Item 40 (row 8, data 640 .. 710) below a band of 384: its bottom goes to the band's end.
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(40));
  EXPECT_EQ(f.grid->GetScrollPosition(), 710 - 384);
  // Back up to row 2 (data 160): its top goes to the band's start.
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(12));
  EXPECT_EQ(f.grid->GetScrollPosition(), 160);
  // To the centre: the band is one item long in the middle of the view, (384 + 2p) / 2 - 35.
  EXPECT_TRUE(f.grid->ScrollTemplateToCenter(100));  // row 20 at data 1600
  EXPECT_EQ(f.grid->GetScrollPosition(), 1600 - (384 / 2 - 35));
  EXPECT_FALSE(f.grid->ScrollTemplateToCenter(100));
  f.grid->SetStyle(kTGRoundItemPosition);
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(0));
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(43));  // bottom 710 - 384 = 326, rounded to 4 pitches
  EXPECT_EQ(f.grid->GetScrollPosition(), 320);
  // Horizontal: columns of 4 with pitch 100 in a band of 490; item 40 is column 10 (1000 .. 1090).
  f.grid->SetStyle(0);
  f.grid->SetDirection(0);
  f.ScrollTo(0);
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(40));
  EXPECT_EQ(f.grid->GetScrollPosition(), 1090 - 490);
  f.grid->SetInitScrollIndex(41);  // column 10, brought to the edge past the left margin
  EXPECT_EQ(f.grid->GetScrollPosition(), 1000 + 5);
  f.grid->ClearInitScrollIndex();
  f.grid->SetDirection(1);
  f.grid->SetInitScrollIndex(41);  // vertical: row 41 / 5 = 8 of pitch 80, past the top margin 8
  EXPECT_EQ(f.presenter->GetLineCount(), 5);
  EXPECT_EQ(f.grid->GetScrollPosition(), 8 * 80 + 8);
  f.grid->ClearInitScrollIndex();
  f.grid->SetStyle(kTGPageMode);
  f.stage.Settle();
  EXPECT_TRUE(f.grid->ScrollTemplateToVisible(45));  // page 2 of 20 items
  EXPECT_EQ(f.grid->GetScrollPosition(), 800);
  EXPECT_FALSE(f.grid->ScrollTemplateToVisible(59));
  EXPECT_TRUE(f.grid->ScrollTemplateToCenter(5));
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
}

TEST(TGPresenterGeometry, RowAndColumnCountEventsInArrange) {
  PtArray array(0);
  Stage stage(500, 400);
  ASSERT_TRUE(stage.LoadMarkup(kGridMarkup));
  auto *g = dynamic_cast<TemplateGrid *>(stage.Find("Grid"));
  auto *counts = new PtVisible();
  struct Log : Object {
    void On(Object *, EventArgs *a) {
      auto *v = static_cast<LongValueChangedEventArgs *>(a);
      text += std::to_string(a->GetEvtCode() & 0xFFFF) + ":" + std::to_string(v->GetPreviousValue()) + ">" +
              std::to_string(v->GetCurrentValue()) + " ";
    }
    std::string text;
  };
  auto *log = new Log();
  g->AddEventHandler(kEventTemplateRowCountChanged, log, QuiHandler(&Log::On));
  g->AddEventHandler(kEventTemplateColCountChanged, log, QuiHandler(&Log::On));
  g->AddEventHandler(kEventVisibleTemplateChanged, counts, QuiHandler(&PtVisible::On));
  g->SetDataArray(&array);
  stage.Settle();
  EXPECT_EQ(log->text, "16:0>5 ");  // no rows yet, 5 columns
  EXPECT_TRUE(counts->ranges.empty());  // nothing visible before or after: no change
  log->text.clear();
  array.count = 12;
  g->UpdateDataArray();
  stage.Settle();
  EXPECT_EQ(log->text, "15:0>3 ");
  EXPECT_EQ(counts->ranges, (std::vector<std::string>{"0..11"}));
  log->text.clear();
  array.count = 6;
  g->UpdateDataArray();
  stage.Settle();
  EXPECT_EQ(log->text, "15:3>2 ");
  g->SetDataArray(nullptr);
  stage.Settle();
  g->RemoveEventHandler(kEventTemplateRowCountChanged, log, QuiHandler(&Log::On));
  g->RemoveEventHandler(kEventTemplateColCountChanged, log, QuiHandler(&Log::On));
  g->RemoveEventHandler(kEventVisibleTemplateChanged, counts, QuiHandler(&PtVisible::On));
  log->Release();
  counts->Release();
}

// ---- Virtualisation ----

TEST(TGPresenterVirtualisation, ElementCountStaysWithinTheVisibleCountPlusOneLine) {
  Fixture f(10000);
  EXPECT_EQ(f.presenter->GetChildCount(), 25u);
  size_t most = 0;
  for (double pos = 0; pos <= 30000; pos += 37) {
    f.ScrollTo(pos);
    long first, last;
    f.grid->GetVisibleTemplate(&first, &last);
    size_t live = f.presenter->GetItemList().size();
    ASSERT_EQ(live, static_cast<size_t>(last - first + 1)) << pos;
    size_t all = live + f.presenter->GetSpareItemCount();
    ASSERT_EQ(all, f.presenter->GetChildCount());
    ASSERT_LE(all, live + 5) << pos;
    // A 400-high view meets at most 6 rows of pitch 80.
    ASSERT_LE(all, 30u) << pos;
    most = std::max(most, all);
  }
  EXPECT_EQ(f.delegate.elements.size(), most);
}

TEST(TGPresenterVirtualisation, OnePitchScrollRebindsTheLeavingLine) {
  Fixture f(10000);
  auto *visible = new PtVisible();
  f.grid->AddEventHandler(kEventVisibleTemplateChanged, visible, QuiHandler(&PtVisible::On));
  f.ScrollTo(800);  // 50 .. 74
  std::map<long, Element *> before = f.delegate.shown;
  size_t children = f.presenter->GetChildCount();
  size_t made = f.delegate.elements.size();
  f.delegate.text.clear();
  visible->ranges.clear();
  f.ScrollTo(880);  // 55 .. 79
  EXPECT_EQ(f.delegate.text, "w50 w51 w52 w53 w54 d75 c75 d76 c76 d77 c77 d78 c78 d79 c79");
  EXPECT_EQ(visible->ranges, (std::vector<std::string>{"55..79"}));
  EXPECT_EQ(f.presenter->GetChildCount(), children);
  EXPECT_EQ(f.delegate.elements.size(), made);  // nothing instantiated
  for (long i = 0; i < 5; ++i) EXPECT_EQ(f.delegate.shown[75 + i], before[54 - i]);
  for (long i = 55; i <= 74; ++i) EXPECT_EQ(f.delegate.shown[i], before[i]);
  EXPECT_EQ(f.presenter->FindTemplateItemByIndex(54), nullptr);
  for (long i = 55; i <= 79; ++i) {
    TemplateItem *item = f.presenter->FindTemplateItemByIndex(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->element, f.delegate.shown[i]);
  }

  // An unchanged range does no work and raises nothing.
  f.delegate.text.clear();
  visible->ranges.clear();
  f.ScrollTo(881);
  f.stage.Settle();
  EXPECT_EQ(f.delegate.text, "");
  EXPECT_TRUE(visible->ranges.empty());
  f.grid->RemoveEventHandler(kEventVisibleTemplateChanged, visible, QuiHandler(&PtVisible::On));
  visible->Release();
}

TEST(TGPresenterVirtualisation, DataChangesRebindInOrder) {
  Fixture f(10000);
  std::map<long, Element *> before = f.delegate.shown;
  f.delegate.text.clear();
  f.array.count = 10001;
  f.grid->InsertItemAtIndex(7);
  EXPECT_EQ(f.delegate.text, "d7 c7");  // the items from 7 on moved up without hooks
  f.stage.Settle();
  EXPECT_EQ(f.delegate.text, "d7 c7 w25");  // the chain is cut back to 0 .. 24
  EXPECT_NE(f.presenter->FindTemplateItemByIndex(0), nullptr);  // the head of the chain
  EXPECT_NE(f.presenter->FindTemplateItemByIndex(24), nullptr);  // and its tail
  EXPECT_EQ(f.presenter->FindTemplateItemByIndex(25), nullptr);
  auto element_of = [&f](long i) {
    TemplateItem *item = f.presenter->FindTemplateItemByIndex(i);
    return item ? item->element : nullptr;
  };
  EXPECT_EQ(element_of(8), before[7]);
  EXPECT_EQ(element_of(24), before[23]);
  EXPECT_NE(element_of(7), before[7]);
  EXPECT_EQ(f.grid->GetIndexByTemplate(before[7]), 8);

  f.delegate.text.clear();
  f.array.count = 10000;
  f.grid->RemoveItemAtIndex(3);
  EXPECT_FALSE(before[3]->IsRenderedVisible());  // hidden as it goes to the spares
  f.stage.Settle();
  EXPECT_EQ(f.delegate.text, "w3 d24 c24");  // the spare comes back for the new tail
  EXPECT_EQ(f.presenter->GetChildCount(), 26u);

  EXPECT_NE(f.presenter->FindTemplateItemByIndex(24), nullptr);  // the spare took its new index
  for (TemplateItem *live : f.presenter->GetItemList()) EXPECT_TRUE(live->element->IsRenderedVisible());
  size_t hidden = 0;
  for (size_t k = 0; k < f.presenter->GetChildCount(); ++k) hidden += !f.presenter->GetChild(k)->IsRenderedVisible();
  EXPECT_EQ(hidden, f.presenter->GetSpareItemCount());

  before.clear();
  for (TemplateItem *live : f.presenter->GetItemList()) before[live->index] = live->element;
  f.delegate.text.clear();
  f.array.count = 10001;
  f.grid->InsertItemAtIndex(0);  // at the head of the chain
  EXPECT_EQ(f.delegate.text, "d0 c0");
  EXPECT_EQ(element_of(1), before[0]);
  f.stage.Settle();
  f.array.count = 10000;
  f.grid->RemoveItemAtIndex(0);
  f.stage.Settle();

  f.delegate.text.clear();
  f.grid->InvalidateItem(5);
  f.grid->InvalidateItem(500);  // no element: nothing
  EXPECT_EQ(f.delegate.text, "c5");

  f.ScrollTo(4000);
  f.delegate.text.clear();
  f.grid->SetFocusIndexEx(9999);
  f.array.count = 3;
  f.grid->UpdateDataArray();
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
  EXPECT_EQ(f.grid->GetFocusIndex(), 2);  // clamped to the last item
  f.stage.Settle();
  EXPECT_EQ(f.presenter->GetItemList().size(), 3u);
  EXPECT_EQ(f.delegate.shown.size(), 3u);
}

TEST(TGPresenterVirtualisation, LineElementsSitBehindTheItems) {
  PtDelegate lines;
  Fixture f(12, "LineTemplateKey=\"Tpl_Line\"");  // rows of 5, 5 and 2
  f.grid->SetLineTemplateDelegate(&lines);
  f.grid->UpdateDataArray();
  f.stage.Settle();
  EXPECT_EQ(lines.text, "w0 w1 w2 d0 c0 d1 c1 d2 c2");  // re-reading the array drops the lines first
  TGContentPresenter *p = f.presenter;
  ASSERT_EQ(p->GetLineList().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p->GetChild(i), p->GetLineList()[i]->element);
  // "BySize": the line spans the presenter across, its first item's cell along.
  const DRect &r = p->GetLineList()[2]->element->GetFinalRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.top, 8 + 160);
  EXPECT_EQ(r.bottom, 8 + 230);
  DSize size = p->GetLineList()[2]->element->GetAvailableSize();
  EXPECT_EQ(size.width, 500);
  EXPECT_EQ(size.height, 70);
  // "ByItem": from the line's first cell to its last (items 10 and 11 of the short row).
  f.grid->SetLineTemplateLayoutKind(1);
  f.stage.Settle();
  const DRect &b = p->GetLineList()[2]->element->GetFinalRect();
  EXPECT_EQ(b.left, 5);
  EXPECT_EQ(b.right, 5 + 190);
  EXPECT_EQ(b.top, 8 + 160);
  // Line margins: outwards along the items for both kinds, inwards across for "BySize".
  f.grid->SetLineTemplateMargin(DRect{2, 3, 4, 6});
  f.stage.Settle();
  const DRect &bm = p->GetLineList()[2]->element->GetFinalRect();
  EXPECT_EQ(bm.left, 5 - 2);
  EXPECT_EQ(bm.top, 8 + 160 - 3);
  EXPECT_EQ(bm.right, 5 + 190 + 4);
  EXPECT_EQ(bm.bottom, 8 + 230 + 6);
  f.grid->SetLineTemplateLayoutKind(0);
  f.stage.Settle();
  const DRect &sm = p->GetLineList()[2]->element->GetFinalRect();
  EXPECT_EQ(sm.left, 2);
  EXPECT_EQ(sm.top, 8 + 160 - 3);
  EXPECT_EQ(sm.right, 500 - 4);
  EXPECT_EQ(sm.bottom, 8 + 230 + 6);
  size = p->GetLineList()[2]->element->GetAvailableSize();
  EXPECT_EQ(size.width, 500 - 6);
  EXPECT_EQ(size.height, 70 + 9);
  lines.text.clear();
  f.grid->InvalidateLineTemplate(1);
  EXPECT_EQ(lines.text, "c1");
  f.grid->SetLineTemplateDelegate(nullptr);
}

TEST(TGPresenterVirtualisation, LineElementsFollowTheScroll) {
  PtDelegate lines;
  Fixture f(10000, "LineTemplateKey=\"Tpl_Line\"");
  f.grid->SetLineTemplateDelegate(&lines);
  f.ScrollTo(800);  // rows 10 .. 14
  auto indexes = [&f] {
    std::string s;
    for (TemplateItem *l : f.presenter->GetLineList()) s += std::to_string(l->index) + " ";
    return s;
  };
  EXPECT_EQ(indexes(), "10 11 12 13 14 ");
  lines.text.clear();
  f.ScrollTo(880);
  EXPECT_EQ(indexes(), "11 12 13 14 15 ");
  EXPECT_EQ(lines.text, "w10 d15 c15");
  f.array.count = 10001;
  f.grid->InsertItemAtIndex(60);  // every line element goes to the spares, hidden
  EXPECT_EQ(f.presenter->GetLineList().size(), 0u);
  EXPECT_EQ(f.presenter->GetSpareLineCount(), 5u);
  size_t hidden = 0;
  for (size_t k = 0; k < f.presenter->GetChildCount(); ++k) hidden += !f.presenter->GetChild(k)->IsRenderedVisible();
  EXPECT_EQ(hidden, f.presenter->GetSpareLineCount() + f.presenter->GetSpareItemCount());
  f.stage.Settle();
  EXPECT_EQ(indexes(), "11 12 13 14 15 ");
  f.grid->SetLineTemplateDelegate(nullptr);
}

}  // namespace
