// The template-grid adapter on a real framework grid: selection on a new array, the keep-selection
// restore at the end of a gesture, a refused selection, the item calls of the delegate, and the
// references given back at Uninit; the interface ids in both forms.
#include "grid_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quindle/TemplateGrid.h"
#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

// The fixture and tests look these parts up by id or key (Grid, Tpl_Grid, Pan_Cell), so a renamed
// one must be changed in both places. Cells 90 wide in a 500-wide grid leave room for five, 5 x 90
// = 450.
const char kGaGridMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Cell"><Panel id="Pan_Cell" BkColor="#FF808080" HitTestVisible="True"/></DataTemplate>
    <ControlTemplate Key="Tpl_Grid"><OverlayPanel id="Pan_Face"><TGContentPresenter id="Pres"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <TemplateGrid id="Grid" Width="500" Height="100" TemplateKey="Tpl_Cell" TemplateWidth="90" TemplateHeight="90"
                Direction="Horizontal"/>
</Panel>)";

// Logs every call the adapter and the delegate make.
class GaItem : public CGridItemBase {
 public:
  // The log is borrowed and must outlive the item, because a late detach still writes to it.
  GaItem(std::vector<std::string> *log, int id) : log_(log), id_(id) {}
  void OnAttach() override { Log("attach"); }
  void OnDetach() override { Log("detach"); }
  // The root element is set before the line is written. An unselected creation has no suffix, so
  // tests look for exactly "0 create 0".
  void DidCreateUI(DataContainer *, long index, Element *e, bool selected) override {
    SetRootElement(e);
    Log("create " + std::to_string(index) + (selected ? " sel" : ""));
  }
  void WillDestroyUI(DataContainer *, long index, Element *) override {
    SetRootElement(nullptr);
    Log("destroy " + std::to_string(index));
  }
  // Logs first and then leaves the answer to the base class. In "3 select 3 user" the first number
  // is the item's own id and the second its grid index; they part once items are removed or
  // appended.
  bool OnSelectChanged(bool selected, long index, bool by_user) override {
    Log(std::string(selected ? "select " : "unselect ") + std::to_string(index) + (by_user ? " user" : " program"));
    return CGridItemBase::OnSelectChanged(selected, index, by_user);
  }
  void OnClicked(Object *, EventArgs *, long index) override { Log("click " + std::to_string(index)); }

 private:
  void Log(const std::string &what) { log_->push_back(std::to_string(id_) + " " + what); }
  std::vector<std::string> *log_;
  int id_;
};

// With refused at its default of -1 no item index matches, so everything is accepted until a test
// sets it.
class GaRefuser : public CMyTemplateGridCallBack {
 public:
  bool CanSelectItem(long index) override { return index != refused; }
  long refused = -1;
};

class GaAdapterTest : public ::testing::Test {
 protected:
  // The style and the reference count are fixed before an adapter exists, so tests can tell what
  // the adapter adds. The count is taken last, after the template is set. A failed assertion here
  // skips the test body, but TearDown still runs, hence its null check.
  void SetUp() override {
    ASSERT_TRUE(stage_.LoadMarkup(kGaGridMarkup));
    grid_ = dynamic_cast<TemplateGrid *>(stage_.Find("Grid"));
    ASSERT_NE(grid_, nullptr);
    grid_->SetTemplate("Tpl_Grid");
    grid_->SetStyle(1);
    grid_refs_ = GridRefs();
  }
  // Uninit comes before Release because it takes the array, delegate and handlers off the grid. A
  // test that has released the adapter itself sets adapter_ to null to skip this.
  void TearDown() override {
    if (adapter_) {
      adapter_->Uninit();
      adapter_->Release();
    }
  }
  // Release returns the count that remains, so the AddRef and Release pair reads the count and
  // leaves it unchanged.
  uint32_t GridRefs() {
    grid_->AddRef();
    return grid_->Release();
  }
  // The AddRef is the test's own reference, given back in TearDown. A failed assertion here leaves
  // only this helper, and the calling test goes on.
  void Make(bool keep, CMyTemplateGridCallBack *callback = nullptr, uint32_t style = 0) {
    adapter_ = new CMyTemplateGridCtrl(grid_, style, keep, callback);
    adapter_->AddRef();
    ASSERT_TRUE(adapter_->Init());
  }
  // Each item's id equals its starting index. The caller gets no reference of its own, so a test
  // that needs the array after handing it over must add one.
  CMyGridItemArray *Items(int n) {
    auto *array = new CMyGridItemArray();
    for (int i = 0; i < n; ++i) array->AddItem(new GaItem(&log_, i));
    return array;
  }
  // Asks the grid, not the adapter, so a test can compare the grid's real selection with the
  // indices the adapter keeps.
  std::vector<long> Selected() {
    std::vector<long> out;
    for (long i = 0; i < grid_->GetItemCount(); ++i)
      if (grid_->IsSelectedItem(i)) out.push_back(i);
    return out;
  }
  // Matches a whole line anywhere in the log. Order is not checked; tests that care about it
  // compare the log itself.
  bool Logged(const std::string &line) {
    for (const std::string &l : log_)
      if (l == line) return true;
    return false;
  }

  quindle_harness::Stage stage_{500, 100};
  TemplateGrid *grid_ = nullptr;
  uint32_t grid_refs_ = 0;
  CMyTemplateGridCtrl *adapter_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(GaAdapterTest, ConstructionSetsStyleBitsAndWheelDelta) {
  Make(false, nullptr, kTGAnimationScrollByScrollbar);
  // The 1 comes from SetUp: the adapter must add its bits to the style already there, not replace
  // it.
  EXPECT_EQ(grid_->GetStyle(), 1u | kTGAnimationScrollByScrollbar);
  EXPECT_EQ(grid_->GetMouseWheelScrollDelta(), 3.0 * 90);  // three templates a step
}

TEST_F(GaAdapterTest, NewArraySelectsNothingOrTheGivenIndex) {
  Make(false);
  adapter_->SetDataArray(Items(5), -1);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(adapter_->GetCurrentIndex(), -1);
  EXPECT_EQ(adapter_->GetPreviousIndex(), -1);
  EXPECT_EQ(adapter_->GetItemCount(), 5);
  // Cleared so that the lines checked below can come only from the second array.
  log_.clear();
  adapter_->SetDataArray(Items(5), 2);
  EXPECT_EQ(Selected(), std::vector<long>{2});
  EXPECT_TRUE(Logged("2 select 2 program"));
  EXPECT_EQ(adapter_->GetCurrentIndex(), 2);
  EXPECT_EQ(adapter_->GetSelectedCount(), 1);
  EXPECT_EQ(adapter_->GetSelectedItem(0), 2);
  // One item is selected, so position 1 is already past the end and gives -1.
  EXPECT_EQ(adapter_->GetSelectedItem(1), -1);
  // The visible range is asked for only after layout has settled. Index 2 must lie within it, both
  // ends included.
  stage_.Settle();
  long first = -1, last = -1;
  grid_->GetVisibleTemplate(&first, &last);
  EXPECT_LE(first, 2);
  EXPECT_GE(last, 2);
}

TEST_F(GaAdapterTest, ReplacingTheArrayDetachesTheOldItemsOnce) {
  Make(false);
  adapter_->SetDataArray(Items(3), -1);
  // Lets the grid build its cells, so the array is replaced while its items are on screen.
  stage_.Settle();
  EXPECT_TRUE(Logged("0 create 0"));
  log_.clear();
  adapter_->SetDataArray(Items(2), -1);
  int detached = 0;
  // Each matching line adds 1. The "attach" lines of the new items do not contain "detach", so a
  // second detach of an old item would push the sum above 3.
  for (const std::string &l : log_) detached += l.find("detach") != std::string::npos;
  EXPECT_EQ(detached, 3);
}

TEST_F(GaAdapterTest, KeepSelectionRestoresAtTheEndOfAGesture) {
  Make(true);
  adapter_->SetDataArray(Items(5), 3);
  // True opens a selection gesture and false closes it. Changes in between count as the user's,
  // which is why the unselection below is logged with "user".
  grid_->RouteSelectEvent(true);
  log_.clear();
  grid_->UnSelectAllItem();
  grid_->RouteSelectEvent(false);
  EXPECT_EQ(Selected(), std::vector<long>{3});
  EXPECT_EQ(grid_->GetFocusIndex(), 3);
  // The user's unselection, then the program's restore.
  EXPECT_EQ(log_, (std::vector<std::string>{"3 unselect 3 user", "3 select 3 program"}));
  // No current item: the first is selected and focused.
  adapter_->SetDataArray(Items(4), -1);
  // Nothing changes within this gesture; closing it with an empty selection is enough to trigger
  // the restore.
  grid_->RouteSelectEvent(true);
  grid_->RouteSelectEvent(false);
  EXPECT_EQ(Selected(), std::vector<long>{0});
  EXPECT_EQ(grid_->GetFocusIndex(), 0);
  EXPECT_EQ(adapter_->GetCurrentIndex(), 0);
  EXPECT_EQ(adapter_->GetPreviousIndex(), -1);
}

// The same gesture as in the keep-selection test, with the flag off: the empty selection stands
// and both indices fall back to -1.
TEST_F(GaAdapterTest, WithoutKeepSelectionAnEmptyEndClearsTheIndices) {
  Make(false);
  adapter_->SetDataArray(Items(5), 1);
  grid_->RouteSelectEvent(true);
  grid_->UnSelectAllItem();
  grid_->RouteSelectEvent(false);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(adapter_->GetCurrentIndex(), -1);
  EXPECT_EQ(adapter_->GetPreviousIndex(), -1);
}

TEST_F(GaAdapterTest, ARefusedSelectionNeverReachesTheItem) {
  GaRefuser refuser;
  refuser.refused = 3;
  Make(false, &refuser);
  adapter_->SetDataArray(Items(5), 1);
  log_.clear();
  grid_->RouteSelectEvent(true);
  grid_->SelectItem(3, 3, 1);  // as a click would
  EXPECT_FALSE(Logged("3 select 3 user"));
  EXPECT_EQ(adapter_->GetCurrentIndex(), 1);
  grid_->RouteSelectEvent(false);
  // Closing the gesture leaves the grid on item 1, in step with the adapter's current index.
  EXPECT_EQ(Selected(), std::vector<long>{1});
  // Searches for part of a line, so both "user" and "program" selections would be caught. "3
  // unselect" does not contain "3 select" and may appear.
  for (const std::string &l : log_) EXPECT_EQ(l.find("3 select"), std::string::npos) << l;
  // An accepted one reaches it with by user set.
  grid_->RouteSelectEvent(true);
  grid_->SelectItem(4, 4, 1);
  EXPECT_TRUE(Logged("4 select 4 user"));
  // The previous index is 1, not 3: the refused item never entered the indices.
  EXPECT_EQ(adapter_->GetPreviousIndex(), 1);
  EXPECT_EQ(adapter_->GetCurrentIndex(), 4);
}

TEST_F(GaAdapterTest, ItemOperationsTellTheGrid) {
  Make(false);
  CMyGridItemArray *array = Items(2);
  adapter_->SetDataArray(array, 0);
  // The new item has id 7 but lands at index 2, behind the two existing ones. The true asks for it
  // to be selected, which also unselects item 0.
  adapter_->AppendItem(new GaItem(&log_, 7), true);
  EXPECT_EQ(grid_->GetItemCount(), 3);
  EXPECT_EQ(Selected(), std::vector<long>{2});  // the new item alone
  adapter_->AppendItem(nullptr, true);
  EXPECT_EQ(grid_->GetItemCount(), 3);
  // The later items move down: id 1 is now at index 0 and id 7 at index 1. Index 2 then equals the
  // count and is the first invalid one.
  adapter_->RemoveItemAt(0);
  EXPECT_EQ(grid_->GetItemCount(), 2);
  EXPECT_TRUE(Logged("0 detach"));
  adapter_->RemoveItemAt(5);
  EXPECT_EQ(grid_->GetItemCount(), 2);
  EXPECT_EQ(adapter_->GetItem(2), nullptr);
  EXPECT_EQ(adapter_->GetItem(-1), nullptr);
}

TEST_F(GaAdapterTest, ClicksReachTheItemAndNothingBeyondTheEnd) {
  Make(false);
  adapter_->SetDataArray(Items(3), -1);
  // The event is built by hand and sent through the grid, so it takes the adapter's handler as a
  // real click would.
  TemplateItemEventArgs click(kEventTemplateClicked, grid_, nullptr, 1);
  grid_->Invoke(&click);
  TemplateItemEventArgs beyond(kEventTemplateClicked, grid_, nullptr, 9);
  grid_->Invoke(&beyond);
  // The click on index 9 of three items left no line, so the one for index 1 is still last.
  EXPECT_EQ(log_.back(), "1 click 1");
}

TEST_F(GaAdapterTest, UninitGivesEveryReferenceBack) {
  Make(true);
  CMyGridItemArray *array = Items(4);
  // Keeps the array alive after Uninit so that its count can still be read.
  array->AddRef();  // the test's own
  adapter_->SetDataArray(array, 0);
  EXPECT_EQ(grid_->PeekDataArray(), array);
  EXPECT_NE(grid_->PeekDataItemDelegate(), nullptr);
  adapter_->Uninit();
  EXPECT_EQ(grid_->PeekDataArray(), nullptr);
  EXPECT_EQ(grid_->PeekDataItemDelegate(), nullptr);
  // The one reference left is the one taken in Make; the array's is the one added above.
  EXPECT_EQ(adapter_->RefCountForTesting(), 1);
  EXPECT_EQ(array->RefCountForTesting(), 1);
  EXPECT_EQ(GridRefs(), grid_refs_);
  for (uint32_t code : {uint32_t(kEventTemplateSelected), uint32_t(kEventTemplateUnselected), uint32_t(kEventTemplateSelectEnd), 0x20011u})
    EXPECT_EQ(grid_->GetHandlerCount(code), 0u) << code;
  array->Release();
  adapter_->Release();
  // Keeps TearDown from calling Uninit and Release on an adapter already given back.
  adapter_ = nullptr;
}

TEST_F(GaAdapterTest, TheDelegatePassesNothingWithoutGridOrElement) {
  Make(false);
  adapter_->SetDataArray(Items(2), -1);
  // The cell exists only once the grid has built it, and Find needs it.
  stage_.Settle();
  CGridItemUICustomize *d = adapter_->GetDelegate();
  ASSERT_NE(d, nullptr);
  Element *cell = stage_.Find("Pan_Cell");
  ASSERT_NE(cell, nullptr);
  log_.clear();
  // The first pass has a cell without a grid, the second a grid without a cell.
  for (DataContainer *c : {static_cast<DataContainer *>(nullptr), static_cast<DataContainer *>(grid_)}) {
    Element *e = c ? nullptr : cell;  // one of the two missing each time
    d->CustomizeUI(c, 0, e);
    d->DidCreateUI(c, 0, e);
    d->WillDestroyUI(c, 0, e);
  }
  EXPECT_TRUE(log_.empty());
  d->DidCreateUI(grid_, 0, cell);  // both given: the item hears of it
  EXPECT_TRUE(Logged("0 create 0"));
}

TEST_F(GaAdapterTest, DelegateAnswersItsTwoIdsOnly) {
  Make(false);
  CGridItemUICustomize *d = adapter_->GetDelegate();
  ASSERT_NE(d, nullptr);
  void *out = nullptr;
  EXPECT_EQ(d->QueryInterface(kIID_IDCDataItemUICustomize, &out), 0);
  EXPECT_EQ(out, static_cast<IDCDataItemUICustomize *>(d));
  // A successful query adds a reference, so each one is paired with a Release.
  d->Release();
  EXPECT_EQ(d->QueryInterface(kIID_PlugInIUnknown, &out), 0);
  d->Release();
  EXPECT_EQ(d->QueryInterface(kIID_IDCDataItemUICustomize, nullptr), kGridNoInterface);
  EXPECT_EQ(d->QueryInterface(kIID_IDCDataItemDragDrop, &out), kGridNoInterface);
  // The adapter and the array refuse even the base id, which the delegate answers.
  EXPECT_EQ(adapter_->QueryInterface(kIID_PlugInIUnknown, &out), kGridNoInterface);
  CMyGridItemArray array;
  // Never released: the array is on the stack and ends with its scope, so its count must not drop
  // to zero.
  array.AddRef();
  EXPECT_EQ(array.QueryInterface(kIID_PlugInIUnknown, &out), kGridNoInterface);
}

TEST(GaArray, RangesAreChecked) {
  std::vector<std::string> log;
  auto *array = new CMyGridItemArray();
  array->AddRef();
  array->AddItem(nullptr);
  EXPECT_EQ(array->GetCount(), 0);
  CZBAutoPtr<GaItem> refused(new GaItem(&log, 0));  // stays the caller's
  EXPECT_FALSE(array->InsertItem(1, refused));        // index past the count
  EXPECT_EQ(refused->RefCountForTesting(), 1);
  EXPECT_TRUE(array->InsertItem(0, new GaItem(&log, 1)));
  // Both items go in at index 0, so the later one comes first: the order is 2, 1.
  EXPECT_TRUE(array->InsertItem(0, new GaItem(&log, 2)));
  EXPECT_EQ(array->GetItem(2), nullptr);
  EXPECT_EQ(array->GetItem(-1), nullptr);
  PubQuindle::IUnknown *first = array->GetItem(0);
  ASSERT_NE(first, nullptr);
  // One reference is the array's, the other came with GetItem and is given back on the next line.
  EXPECT_EQ(static_cast<GaItem *>(first)->RefCountForTesting(), 2);
  first->Release();
  EXPECT_FALSE(array->RemoveItem(2));
  array->Release();
  // Attaching follows insertion, detaching follows index order. The refused item 0 has no line at
  // all, since it was never attached.
  EXPECT_EQ(log, (std::vector<std::string>{"1 attach", "2 attach", "2 detach", "1 detach"}));
}

// The ids as written and as the two little-endian 64-bit halves, worked by hand.
TEST(GaInterfaceIds, TextAndHalvesAgree) {
  struct Case {
    CFUUIDBytes id;
    uint64_t low, high;
  };
  const Case cases[] = {
      {kIID_IDCDataItemUICustomize, 0x0F42ED25718E545Dull, 0x622202154CB5B1A1ull},
      {kIID_PlugInIUnknown, 0x0000000000000000ull, 0x46000000000000C0ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QuiUuidHalf(c.id, 0), c.low);
    EXPECT_EQ(QuiUuidHalf(c.id, 1), c.high);
  }
  // Byte 0 is the lowest byte of the low half (...5D) and byte 15 the highest of the high half
  // (62...).
  EXPECT_EQ(kIID_IDCDataItemUICustomize.bytes[0], 0x5D);
  EXPECT_EQ(kIID_IDCDataItemUICustomize.bytes[15], 0x62);
}

}  // namespace
