// The multi-template-grid adapter on a real framework grid: a new group array detaches every old
// item once, bad indices answer -1, the delegate's interface table, no drag, events reach the
// item or the group they name, and Uninit gives the grid's references back.
#include "mtg_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quindle_harness/Stage.h"

using namespace PubQuindle;

namespace {

// SetUp looks the grid up by its id "Grid", and the grid's size matches the 500 by 400 stage, so a
// change to either has to be made in both places.
const char kMaMarkup[] = R"(<Panel id="Root">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel id="Pan_Item" BkColor="#FF808080"/></DataTemplate>
    <DataTemplate Key="Tpl_Title"><Panel id="Pan_Title" BkColor="#FF303030"/></DataTemplate>
    <ControlTemplate Key="Tpl_MtgFace"><OverlayPanel id="Pan_MtgFace"><MTGContentPresenter id="Pres"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <MultiTemplateGrid id="Grid" Width="500" Height="400" ItemTemplate="Tpl_Item" TitleTemplate="Tpl_Title"
      ItemWidth="90" ItemHeight="70" ItemHSpace="10" ItemVSpace="10" TitleBarSize="30" Template="Tpl_MtgFace"/>
</Panel>)";

// Writes each callback to the fixture's log as "name event", for example "1.0 click". The tests
// compare these strings exactly or by their ending, so the wording is part of the checks. The log
// is borrowed and has to outlive the item.
class MaItem : public CMTGItemBase {
 public:
  MaItem(std::vector<std::string> *log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnAttach() override { log_->push_back(name_ + " attach"); }
  void OnDetach() override { log_->push_back(name_ + " detach"); }
  // The item knows its element only between these two callbacks; clearing it on destruction keeps
  // it from pointing at an element that has gone.
  void DidCreateUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *e) override { SetRootElement(e); }
  void WillDestroyUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { SetRootElement(nullptr); }
  bool OnSelectChanged(bool selected) override {
    log_->push_back(name_ + (selected ? " select" : " unselect"));
    return CMTGItemBase::OnSelectChanged(selected);
  }
  void OnClicked(MultiTemplateGridIndex) override { log_->push_back(name_ + " click"); }

 private:
  std::vector<std::string> *log_;
  std::string name_;
};

// Logs title touches only, as "0 title" for group 0, so groups add nothing to the attach and
// detach counts.
class MaGroup : public CMTGItemArrayBase {
 public:
  MaGroup(std::vector<std::string> *log, std::string name) : log_(log), name_(std::move(name)) {}
  void DidCreateTitle(MultiTemplateGridData *, long, Element *e) override { SetTitleElement(e); }
  void WillDestroyTitle(MultiTemplateGridData *, long, Element *) override { SetTitleElement(nullptr); }
  void OnTitleTouched() override { log_->push_back(name_ + " title"); }

 private:
  std::vector<std::string> *log_;
  std::string name_;
};

class MaAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stage_.LoadMarkup(kMaMarkup));
    grid_ = dynamic_cast<MultiTemplateGrid *>(stage_.Find("Grid"));
    ASSERT_NE(grid_, nullptr);
    adapter_ = new CMyMultiTemplateGridNew(grid_);
    // The fixture's own reference. It is the one still counted after Uninit, where a test expects
    // exactly 1, and TearDown gives it back.
    adapter_->AddRef();
    ASSERT_TRUE(adapter_->Init());
  }
  // Uninit has to come before the members are destroyed: log_ is declared after stage_ and so dies
  // first, and an item detached by the dying stage would write to a dead log. One test has already
  // called Uninit by then, so a second call must do no harm.
  void TearDown() override {
    adapter_->Uninit();
    adapter_->Release();
  }
  // Groups of the given sizes on `groups`, items named "g.i".
  void Fill(CMTGArrayArray *groups, const std::vector<int> &sizes, const std::string &tag = "") {
    // Sizes {3, 2} give items 0.0, 0.1, 0.2, 1.0 and 1.1; with the tag "n", the first is n0.0.
    // Items go in at the index AddGroup returned, while the names count from 0 in each call.
    for (size_t g = 0; g < sizes.size(); ++g) {
      long at = groups->AddGroup(new MaGroup(&log_, tag + std::to_string(g)));
      for (int i = 0; i < sizes[g]; ++i)
        groups->InsertItem(at, new MaItem(&log_, tag + std::to_string(g) + "." + std::to_string(i)));
    }
  }
  // The length test comes first because the subtraction is unsigned and would wrap for a line
  // shorter than the suffix. Callers pass a leading space so that whole words match: " select"
  // does not count "unselect".
  int Count(const std::string &suffix) {
    int n = 0;
    for (const std::string &l : log_) n += l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
  }

  quindle_harness::Stage stage_{500, 400};
  MultiTemplateGrid *grid_ = nullptr;
  CMyMultiTemplateGridNew *adapter_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(MaAdapterTest, ANewGroupArrayDetachesEveryOldItemOnce) {
  Fill(adapter_->GetDataArray(), {3, 2});
  // Fill changes the array directly, not through the adapter, so the grid has to be told
  // afterwards.
  grid_->NotifyDataArrayChanged();
  stage_.Settle();
  EXPECT_EQ(Count(" attach"), 5);
  auto *fresh = new CMTGArrayArray();
  Fill(fresh, {1}, "n");
  // Emptied after both fills, so what follows is the swap's work alone.
  log_.clear();
  adapter_->SetDataArray(fresh);
  stage_.Settle();
  EXPECT_EQ(Count(" detach"), 5);
  // The total of 5 would also come out if one item were detached twice and another missed, so each
  // name is counted by itself.
  for (const char *name : {"0.0", "0.1", "0.2", "1.0", "1.1"})
    EXPECT_EQ(std::count(log_.begin(), log_.end(), std::string(name) + " detach"), 1) << name;
  EXPECT_EQ(adapter_->GetGroupCount(), 1);
  EXPECT_EQ(grid_->PeekDataArray(), fresh);
}

TEST_F(MaAdapterTest, BadIndicesAnswerMinusOne) {
  CMTGArrayArray *groups = adapter_->GetDataArray();
  EXPECT_EQ(groups->AddGroup(nullptr), -1);
  Fill(groups, {2});
  grid_->NotifyDataArrayChanged();
  CZBAutoPtr<MaItem> x(new MaItem(&log_, "x"));  // a refused item stays the caller's
  EXPECT_EQ(adapter_->InsertItem(1, x, true), -1);  // group index = count
  EXPECT_EQ(adapter_->InsertItem(-1, x, false), -1);
  // Still only x's own reference: the two refused inserts neither kept the item nor released it.
  EXPECT_EQ(x->RefCountForTesting(), 1);
  EXPECT_EQ(adapter_->InsertItem(0, nullptr, false), -1);
  // The first refused insert asked for selection with its last argument, and that must not select
  // anything either.
  EXPECT_EQ(grid_->GetSelectItemCount(), 0);
  // Items 0 and 1 are there already, so the new one is appended at 2 and, with true as the last
  // argument, selected.
  EXPECT_EQ(adapter_->InsertItem(0, new MaItem(&log_, "z"), true), 2);
  EXPECT_TRUE(grid_->IsSelected({0, 2}));
  // Group 0 now holds three items, so 3 is the first index past its end; group 1 does not exist at
  // all.
  EXPECT_EQ(adapter_->GetItem(0, 3), nullptr);
  EXPECT_EQ(adapter_->GetItem(1, 0), nullptr);
  EXPECT_EQ(adapter_->GetGroup(5), nullptr);
  adapter_->RemoveItem(0, 9);
  EXPECT_EQ(groups->GetGroup(0)->GetCount(), 3);
  adapter_->RemoveItem(0, 0);
  EXPECT_EQ(groups->GetGroup(0)->GetCount(), 2);
  EXPECT_EQ(log_.back(), "0.0 detach");
}

TEST_F(MaAdapterTest, DelegateInterfaceTable) {
  CMTGDataItemCustomize *d = adapter_->GetDelegate();
  struct Case {
    CFUUIDBytes id;
    void *part;
  };
  // Each interface is a separate base of the delegate and may lie at its own address, so the
  // expected pointer is the cast to that base, not the delegate's plain address.
  const Case cases[] = {
      {kIID_IMTGDataItemUICustomize, static_cast<IMTGDataItemUICustomize *>(d)},
      {kIID_IMTGDataItemTitleCustomize, static_cast<IMTGDataItemTitleCustomize *>(d)},
      {kIID_IMTGDataItemDragDrop, static_cast<IMTGDataItemDragDrop *>(d)},
  };
  int before = d->RefCountForTesting();
  for (const Case &c : cases) {
    void *out = nullptr;
    EXPECT_EQ(d->QueryInterface(c.id, &out), 0);
    EXPECT_EQ(out, c.part);
    // A successful query hands out one reference, which the test returns through the delegate
    // itself; all the bases share one count.
    EXPECT_EQ(d->RefCountForTesting(), before + 1);
    d->Release();
    // A known interface with nowhere to store the pointer is refused. The count check after the
    // loops shows that no reference was taken for it.
    EXPECT_EQ(d->QueryInterface(c.id, nullptr), kGridNoInterface);
  }
  // Even the base IUnknown identifier is refused here, and with a different code from the
  // null-pointer case above.
  for (CFUUIDBytes other : {kIID_IMTGDataItemGroupCustomize, kIID_PlugInIUnknown, kIID_IDCDataItemUICustomize}) {
    void *out = nullptr;
    EXPECT_EQ(d->QueryInterface(other, &out), kMTGUnknownInterface);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(d->RefCountForTesting(), before);
  void *out = nullptr;
  // The adapter does not answer for its delegate: the interface has to be asked for on
  // GetDelegate().
  EXPECT_EQ(adapter_->QueryInterface(kIID_IMTGDataItemUICustomize, &out), kGridNoInterface);
}

TEST_F(MaAdapterTest, NoItemCanBeDragged) {
  Fill(adapter_->GetDataArray(), {2});
  grid_->NotifyDataArrayChanged();
  stage_.Settle();
  // Needs the Settle above, which lets the grid build its elements. The call returns a reference,
  // released at the end of the test.
  Element *item = grid_->RetainElementByIndex({0, 1});
  ASSERT_NE(item, nullptr);
  IMTGDataItemDragDrop *drag = nullptr;
  ASSERT_EQ(adapter_->GetDelegate()->QueryInterface(kIID_IMTGDataItemDragDrop, reinterpret_cast<void **>(&drag)), 0);
  QuiArray *dragged = nullptr;
  EXPECT_EQ(drag->GetDragData(grid_, {0, 1}, item, &dragged), 0u);
  EXPECT_EQ(dragged, nullptr);
  // The answer is the same without a grid, so a null source must not be dereferenced.
  EXPECT_EQ(drag->GetDragData(nullptr, {0, 1}, item, &dragged), 0u);
  drag->Release();
  item->Release();
}

TEST_F(MaAdapterTest, EventsReachTheNamedItemOrGroup) {
  Fill(adapter_->GetDataArray(), {2, 2});
  grid_->NotifyDataArrayChanged();
  // Drops whatever the fill logged, because the log is compared as a whole at the end.
  log_.clear();
  MultiTemplateItemEventArgs click(kEventMtgItemClicked, grid_, nullptr, {1, 0});
  grid_->Invoke(&click);
  // Group 1 has only items 0 and 1, so this click names no item and must leave no line in the log.
  MultiTemplateItemEventArgs nowhere(kEventMtgItemClicked, grid_, nullptr, {1, 5});
  grid_->Invoke(&nowhere);
  // Only the group part counts for a title event: the item part, -2, matches no item, yet group 0
  // must hear of it.
  MultiTemplateItemEventArgs title(kEventMtgGroupTouchDown, grid_, nullptr, {0, -2});
  grid_->Invoke(&title);
  // Selection goes through the grid itself rather than a hand-made event, so this also covers the
  // grid raising it.
  grid_->SelectItem(MultiTemplateGridIndex{0, 1}, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"1.0 click", "0 title", "0.1 select"}));
}

TEST_F(MaAdapterTest, UninitClearsTheGrid) {
  Fill(adapter_->GetDataArray(), {2});
  adapter_->Uninit();
  EXPECT_EQ(grid_->PeekDataArray(), nullptr);
  EXPECT_EQ(grid_->PeekDataItemDelegate(), nullptr);
  EXPECT_EQ(Count(" detach"), 2);
  // Only the fixture's reference is left, so neither the grid nor its handlers still hold the
  // adapter.
  EXPECT_EQ(adapter_->RefCountForTesting(), 1);
  EXPECT_EQ(grid_->GetHandlerCount(kEventMtgItemSelected), 0u);
}

TEST(MaInterfaceIds, TextAndHalvesAgree) {
  struct Case {
    CFUUIDBytes id;
    uint64_t low, high;
  };
  const Case cases[] = {
      {kIID_IMTGDataItemUICustomize, 0x3342D37129E47BD9ull, 0x7EF640E5E20CEFADull},
      {kIID_IMTGDataItemTitleCustomize, 0x9D4E5F34EE0D2F8Bull, 0x4ECD79AB0B05C88Full},
      {kIID_IMTGDataItemDragDrop, 0x6046810E80542B4Dull, 0x6F0C95341FB76FBFull},
  };
  // Half 0 is compared with the low word and half 1 with the high word, so swapped halves or a
  // mistyped identifier fail here.
  for (const Case &c : cases) {
    EXPECT_EQ(QuiUuidHalf(c.id, 0), c.low);
    EXPECT_EQ(QuiUuidHalf(c.id, 1), c.high);
  }
}

}  // namespace
