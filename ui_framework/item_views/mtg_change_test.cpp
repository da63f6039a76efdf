// The multi-template grid following changes of its data: the view stays on its content when a
// group is inserted above it, realised records are renumbered and made in place, the focus and
// the key anchor are clamped with their events, re-customising touches only realised elements.
#include <gtest/gtest.h>

#include <cmath>

#include "mtg_input_fixture.h"

using namespace PubQuindle;
using mtg_input_test::MtgInputGrid;
using mtg_input_test::MtgSameIndex;

namespace {

// Counts the delegate's customisation calls.
struct McDelegate final : IMTGDataItemUICustomize, IMTGDataItemTitleCustomize {
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!out) return kQuiNotImplemented;
    if (QuiUuidEqual(iid, kIID_IMTGDataItemUICustomize)) *out = static_cast<IMTGDataItemUICustomize *>(this);
    else if (QuiUuidEqual(iid, kIID_IMTGDataItemTitleCustomize)) *out = static_cast<IMTGDataItemTitleCustomize *>(this);
    else return kQuiNotImplemented;
    return 0;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CustomizeUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { return ++ui, 0; }
  HRESULT DidCreateUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { return ++created, 0; }
  HRESULT WillDestroyUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { return ++destroyed, 0; }
  HRESULT CustomizeTitle(MultiTemplateGridData *, long, Element *) override { return ++titles, 0; }
  HRESULT DidCreateTitle(MultiTemplateGridData *, long, Element *) override { return 0; }
  HRESULT WillDestroyTitle(MultiTemplateGridData *, long, Element *) override { return 0; }
  int ui = 0, created = 0, destroyed = 0, titles = 0;
};

bool McSameRect(const DRect &a, const DRect &b) {
  return std::fabs(a.left - b.left) < 0.5 && std::fabs(a.top - b.top) < 0.5 && std::fabs(a.right - b.right) < 0.5 &&
         std::fabs(a.bottom - b.bottom) < 0.5;
}

TEST(MtgChange, AGroupInsertedAboveKeepsTheViewOnItsContent) {
  MtgInputGrid f(std::vector<long>(20, 10));
  f.grid->ScrollTo(1000, false);
  f.Settle();
  DRect before;
  f.presenter->CalcItemRect({5, 2}, &before);
  f.array.groups.insert(f.array.groups.begin(), item_views_test::CountArray(13));
  f.grid->NotifyInsertGroupAtIndex(0);
  f.Settle();
  DRect after;
  f.presenter->CalcItemRect({6, 2}, &after);  // the same item, one group further on
  EXPECT_TRUE(McSameRect(after, before)) << after.top << " against " << before.top;
  EXPECT_FALSE(f.presenter->CaptureActive);
  // The realised groups were renumbered: every element still shows its own index.
  for (const MultiTemplateGroup &g : f.presenter->GetGroups()) EXPECT_GE(g.index, 5);
  // And removing it again brings the old place back.
  f.array.groups.erase(f.array.groups.begin());
  f.grid->NotifyRemoveGroupAtIndex(0);
  f.Settle();
  f.presenter->CalcItemRect({5, 2}, &after);
  EXPECT_TRUE(McSameRect(after, before));
}

// A view that has no extent yet shows nothing to keep in place: it takes no capture, so the item
// size it is given with its first size leaves it at its start. A sized view still captures the
// item at its centre and keeps it there.
TEST(MtgChange, AViewWithoutExtentCapturesNothingAndOpensAtItsStart) {
  const struct {
    const char *size;
    double scrolled;
    bool captures;
  } rows[] = {{"Height=\"0\"", 0, false}, {"Width=\"0\"", 0, false}, {"", 1000, true}, {"", 0, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.size) + " " + std::to_string(row.scrolled));
    // No content margins: the view starts where its content does.
    MtgInputGrid f(std::vector<long>(20, 10), std::string(row.size) + " ContentMargin=\"0,0,0,0\"");
    ASSERT_NE(f.presenter, nullptr);
    f.grid->ScrollTo(row.scrolled, false);
    f.Settle();
    ASSERT_EQ(f.grid->GetScrollPosition(), row.scrolled);
    EXPECT_EQ(f.presenter->CapturePosition(nullptr), row.captures);
    EXPECT_EQ(f.presenter->CaptureActive, row.captures);
    const MultiTemplateGridIndex centre = f.presenter->CaptureIndex;
    DRect before{0, 0, 0, 0};
    if (row.captures) f.presenter->CalcItemRect(centre, &before);
    f.presenter->CloseCapturePosition();
    // The item grows and the view gets its size before the next layout.
    double grown = 77;
    f.grid->UpdateValue(kPropMtgItemHeight, VT_Double, &grown);
    f.grid->SetWidth(500);
    f.grid->SetHeight(400);
    f.Settle();
    EXPECT_FALSE(f.presenter->CaptureActive);
    if (!row.captures) {
      EXPECT_EQ(f.grid->GetScrollPosition(), 0);
    } else {
      DRect after{0, 0, 0, 0};
      f.presenter->CalcItemRect(centre, &after);
      EXPECT_NEAR((after.top + after.bottom) / 2, (before.top + before.bottom) / 2, 1.0);
    }
  }
}

TEST(MtgChange, AnItemInsertedAtARealisedItemIsMadeAtOnce) {
  McDelegate d;
  MtgInputGrid f({10, 10});
  f.grid->RetainSetDataItemDelegate(static_cast<IMTGDataItemUICustomize *>(&d));
  f.grid->NotifyDataArrayChanged();
  f.Settle();
  int created = d.created;
  f.array.groups[0].count = 11;
  f.grid->NotifyInsertItemAtIndex({0, 2});
  EXPECT_EQ(d.created, created + 1);  // before any layout pass
  const MultiTemplateGroup &g = f.presenter->GetGroups().front();
  for (size_t k = 0; k + 1 < g.items.size(); ++k) EXPECT_EQ(g.items[k].index + 1, g.items[k + 1].index);
  EXPECT_EQ(g.items[2].index, 2);
  f.Settle();
  EXPECT_EQ(f.grid->GetGroupItemCount(0), 11);
  // A removal renumbers and releases, in the middle as at the front.
  for (long at : {4L, 0L}) {
    f.array.groups[0].count -= 1;
    int destroyed = d.destroyed;
    size_t before = f.presenter->GetGroups().front().items.size();
    f.grid->NotifyRemoveItemAtIndex({0, at});
    EXPECT_EQ(d.destroyed, destroyed + 1);
    const MultiTemplateGroup &h = f.presenter->GetGroups().front();
    EXPECT_EQ(h.items.size(), before - 1);
    for (size_t k = 0; k < h.items.size(); ++k) EXPECT_EQ(h.items[k].index, static_cast<long>(k)) << at;
  }
  f.Settle();
  // The released elements went back to their own kind: scrolling on builds titles as titles.
  f.grid->ScrollTo(f.grid->GetMaxScrollValue(), false);
  f.Settle();
  for (const MultiTemplateGroup &h : f.presenter->GetGroups()) {
    if (h.title) EXPECT_STREQ(h.title->GetID(), "Pan_Title");
    for (const MultiTemplateItem &it : h.items) EXPECT_STREQ(it.element->GetID(), "Pan_Item");
  }
  f.grid->RetainSetDataItemDelegate(nullptr);
}

TEST(MtgChange, RemovingTheFocusedLastGroupMovesTheFocus) {
  MtgInputGrid f({10, 10, 6});
  f.grid->SetFocusIndex({2, 4});
  f.presenter->KeyAnchor = {2, 5};
  f.log->Clear();
  f.array.groups.pop_back();
  f.grid->NotifyRemoveGroupAtIndex(2);
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {1, 9}));
  EXPECT_TRUE(MtgSameIndex(f.presenter->KeyAnchor, {1, 9}));
  ASSERT_EQ(f.log->Count(kEventMtgItemUnfocused), 1);
  ASSERT_EQ(f.log->Count(kEventMtgItemFocused), 1);
  // A shorter group clamps the item.
  f.grid->SetFocusIndex({1, 8});
  f.array.groups[1].count = 3;
  f.grid->NotifyDataArrayChanged();
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {1, 2}));
  // Removing everything.
  f.array.Set({});
  f.grid->NotifyDataArrayChanged();
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {-1, -1}));
  EXPECT_TRUE(MtgSameIndex(f.presenter->KeyAnchor, {-1, -1}));
  f.Settle();
  EXPECT_TRUE(f.presenter->GetGroups().empty());
  EXPECT_EQ(f.grid->GetScrollPosition(), 0);
}

TEST(MtgChange, InvalidatingTouchesOnlyRealisedElements) {
  McDelegate d;
  MtgInputGrid f(std::vector<long>(20, 10));
  f.grid->RetainSetDataItemDelegate(static_cast<IMTGDataItemUICustomize *>(&d));
  f.grid->NotifyDataArrayChanged();
  f.Settle();
  int ui = d.ui, titles = d.titles;
  f.grid->InvalidateItem({15, -2});
  f.grid->InvalidateItem({15, -1});
  f.grid->InvalidateItem({15, 3});
  f.grid->InvalidateItem({0, 40});
  EXPECT_EQ(d.ui, ui);
  EXPECT_EQ(d.titles, titles);
  f.grid->InvalidateItem({0, -1});
  f.grid->InvalidateItem({0, 3});
  EXPECT_EQ(d.titles, titles + 1);
  EXPECT_EQ(d.ui, ui + 1);
  f.grid->RetainSetDataItemDelegate(nullptr);
}

TEST(MtgChange, CollapsingChangesTheRangeAtOnceAndKeepsTheFocus) {
  MtgInputGrid f(std::vector<long>(5, 10));
  f.grid->SetFocusIndex({1, 3});
  double max = f.grid->GetMaxScrollValue();
  f.grid->ExpandGroup(1, 0);
  EXPECT_DOUBLE_EQ(f.grid->GetMaxScrollValue(), max - 160);  // its item area
  EXPECT_TRUE(MtgSameIndex(f.grid->GetFocusIndex(), {1, 3}));
}

}  // namespace
