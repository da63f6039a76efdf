// The face strip on the main frame's "TMG_lumetta" grid: one face item a face with the
// template's width, the faces' clicks and include switches at the sink, nothing held after.
#include "face_strip.h"

#include <gtest/gtest.h>

#include "main_frame_fixture.h"
#include "quindle/TemplateGrid.h"

namespace {

using main_frame_test::MainFrameFixture;

// One report as the sink received it. The photo comes first here although the sink is given the
// event first, so the lambda that fills it reorders them.
struct Heard {
  CMediaInfo *photo;
  uint32_t event;
  int32_t previous, index;
  bool operator==(const Heard &) const = default;
};

class FaceStripTest : public MainFrameFixture {
 protected:
  // Gives the photo n blank faces, enough to test item counts, indices and selection.
  CZBAutoPtr<CMediaInfo> PhotoWithFaces(int n) {
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo("/photos/group.jpg", 0);
    CZBAutoPtr<CFaceInfoSet> faces(new CFaceInfoSet("/photos/group.jpg", 1));
    for (int i = 0; i < n; ++i) faces->AddFace(new CFaceInfo());
    photo->SetFaceInfoSet(faces);
    return photo;
  }
  // The result is borrowed: callers must not release it, and it is good only as long as the tree.
  // Null when the tree has no such element.
  PubQuindle::Element *Grid() {
    PubQuindle::Element *grid = nullptr;
    if (!tree_->FindElement("TMG_lumetta", &grid)) return nullptr;
    grid->Release();  // the tree keeps it
    return grid;
  }
};

TEST_F(FaceStripTest, OneItemAFaceAndTheirReportsReachTheSink) {
  ASSERT_NE(dynamic_cast<PubQuindle::TemplateGrid *>(Grid()), nullptr);
  CZBAutoPtr<CMediaInfo> photo = PhotoWithFaces(3);
  // Measured before the strip sees the photo. A later return to this number shows that the items
  // gave back every reference they took.
  const int32_t held = photo->RefCountForTesting();
  {
    CFaceStripGrid strip(framework_.get(), Grid());
    std::vector<Heard> heard;
    strip.SetSink([&](uint32_t event, CMediaInfo *from, int32_t previous, int32_t index) {
      heard.push_back({from, event, previous, index});
    });
    EXPECT_EQ(strip.GetTemplateWidth(), 64);
    strip.SetItems(photo, 3, 1);
    ASSERT_EQ(strip.GetItemCount(), 3);
    for (long i = 0; i < 3; ++i) {
      auto *item = dynamic_cast<CFaceBinItem *>(strip.GetAdapter()->GetItem(i));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetFaceIndex(), i);
      EXPECT_EQ(item->GetPhoto(), photo.get());
    }
    int32_t previous = -1;
    // Selecting face 1 on the photo itself makes the click on item 2 a change from 1 to 2. This
    // direct selection does not reach the sink, since only the click's report is expected there.
    photo->SelectFace(1, &previous, false);
    dynamic_cast<CFaceBinItem *>(strip.GetAdapter()->GetItem(2))->OnClicked(nullptr, nullptr, 2);
    EXPECT_EQ(heard, (std::vector<Heard>{{photo.get(), 0x10000041, 1, 2}}));
    // The click must also move the selection in the photo's own face set, not just report it.
    CZBAutoPtr<CFaceInfoSet> faces;
    ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
    EXPECT_EQ(faces->GetCurrentIndex(), 2);
    strip.RefreshItems();
    // Another photo replaces the items; none empties the strip.
    CZBAutoPtr<CMediaInfo> other = PhotoWithFaces(2);
    strip.SetItems(other, 2, 0);
    EXPECT_EQ(strip.GetItemCount(), 2);
    // The strip is still alive here, so the references went with the replaced items.
    EXPECT_EQ(photo->RefCountForTesting(), held);
    strip.SetItems(nullptr, 0, 0);
    EXPECT_EQ(strip.GetItemCount(), 0);
    // Filled once more so that the strip ends with three items in it and its destructor has to
    // release them; the check after the block depends on this.
    strip.SetItems(photo, 3, 0);
  }
  EXPECT_EQ(photo->RefCountForTesting(), held) << "the items are gone with the strip";
}

// A null element and an element of another type must end the same way: no adapter, zero width, no
// items, and calls that do no harm.
TEST_F(FaceStripTest, WithoutATemplateGridItHoldsNothing) {
  PubQuindle::Element *plain = nullptr;
  ASSERT_TRUE(tree_->FindElement("Dpl_ViewBar", &plain));
  CZBAutoPtr<CMediaInfo> photo = PhotoWithFaces(2);
  for (PubQuindle::Element *grid : {static_cast<PubQuindle::Element *>(nullptr), plain}) {
    CFaceStripGrid strip(framework_.get(), grid);
    EXPECT_EQ(strip.GetAdapter(), nullptr);
    EXPECT_EQ(strip.GetTemplateWidth(), 0);
    strip.SetItems(photo, 2, 0);
    EXPECT_EQ(strip.GetItemCount(), 0);
    strip.RefreshItems();
  }
  plain->Release();
}

}  // namespace
