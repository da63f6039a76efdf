// Thumbnail sources and face items: CPBImageData's data type and size (24-bit faces become
// 32-bit copies, a bitmap whose header or data does not fit is not handed over), the face item's
// notification table for clicks and selections, and the face-change observer's list.
#include "grid_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app_framework.h"
#include "face_info.h"
#include "quindle_harness/Stage.h"
#include "shell_test_support.h"
#include "shell_ui.h"

namespace {

// Builds small bitmaps and a photo with three faces, then checks how thumbnail sources, face items
// and the observer's list behave on them. GiImage lays out a DIB header and rows of pitch times
// height with a byte pattern as pixels, and hands the new image to the caller. The face tests
// share one photo and one recording observer per test, so the photo's current face is common state
// that SelectFace and clicks both move. The last test uses a plain observer with real entries
// instead of the recorder.
CImageData *GiImage(uint32_t w, uint32_t h, uint32_t bpp) {
  uint32_t size = kDibHeaderSize + uint32_t(DibPitch(w, bpp)) * h;
  std::vector<uint8_t> data(size, 0);
  FillDibHeader(data.data(), int32_t(w), int32_t(h), int32_t(bpp));
  // The low eight bits of i * 7 are kept: byte 40 holds 24 (280 - 256) and byte 41 holds 31, so
  // swapped or shifted bytes show up in a comparison.
  for (uint32_t i = kDibHeaderSize; i < size; ++i) data[i] = uint8_t(i * 7);
  auto *image = new CImageData();
  // EXPECT_ goes on to the return; ASSERT_ returns without a value and does not compile in a
  // non-void function.
  EXPECT_EQ(image->SetImage(kPixelFormatDib, data.data(), size, w, h, bpp), S_OK);
  return image;
}

TEST(GiImageData, TypeAndSizeByImage) {
  struct Case {
    uint32_t w, h, bpp, type;
    long size;
  };
  // The size is the 40-byte header plus four bytes per pixel, whatever the source depth: 3 x 3 at
  // 8 bits gives 40 + 36 = 76.
  const Case cases[] = {
      {4, 3, 32, 1, 40 + 4 * 3 * 4},
      {1, 1, 32, 1, 40 + 4},  // the smallest drawable
      {5, 2, 24, 1, 40 + 5 * 2 * 4},  // held as a 32-bit copy
      {3, 3, 8, 1, 40 + 3 * 3 * 4},
  };
  for (const Case &c : cases) {
    CZBAutoPtr<CPBImageData> thumb(new CPBImageData(GiImage(c.w, c.h, c.bpp)));
    EXPECT_EQ(thumb->GetDataType(), c.type) << c.bpp;
    EXPECT_EQ(thumb->GetDataSize(), c.size) << c.bpp;
    EXPECT_EQ(thumb->GetThumbSize().cx, int32_t(c.w));
    EXPECT_EQ(thumb->GetThumbSize().cy, int32_t(c.h));
    uint32_t header = 0, bits = 0;
    std::memcpy(&header, thumb->GetData(), 4);
    // Bytes 14 and 15 of a DIB header hold the bit count.
    std::memcpy(&bits, static_cast<const uint8_t *>(thumb->GetData()) + 14, 2);
    EXPECT_EQ(header, 40u);
    EXPECT_EQ(bits, 32u);
    thumb->Clear();
    EXPECT_EQ(thumb->GetDataType(), 2u);
    EXPECT_EQ(thumb->GetData(), nullptr);
    EXPECT_EQ(thumb->GetDataSize(), 0);
    EXPECT_EQ(thumb->GetThumbSize().cx, 0);
  }
  CZBAutoPtr<CPBImageData> none(new CPBImageData());
  EXPECT_EQ(none->GetDataType(), 2u);
}

TEST(GiImageData, TwentyFourBitPixelsBecomeOpaqueRgba) {
  CZBAutoPtr<CImageData> rgb(GiImage(2, 2, 24));
  const uint8_t *src = rgb->GetData() + kDibHeaderSize;
  int64_t pitch = DibPitch(2, 24);
  // rgb keeps its hold on the source, so src stays readable while the copy is compared with it.
  CZBAutoPtr<CPBImageData> thumb(new CPBImageData(rgb));
  ASSERT_NE(thumb->GetImage(), rgb.get());
  const uint8_t *out = static_cast<const uint8_t *>(thumb->GetData()) + 40;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Source rows are padded to four bytes, 32-bit rows need no padding: pixel (1, 1) is at 8 +
      // 3 = 11 in the source and at (2 + 1) * 4 = 12 in the copy.
      const uint8_t *s = src + pitch * y + x * 3;
      const uint8_t *d = out + (y * 2 + x) * 4;
      EXPECT_EQ(d[0], s[0]);
      EXPECT_EQ(d[1], s[1]);
      EXPECT_EQ(d[2], s[2]);
      EXPECT_EQ(d[3], 255);
    }
}

TEST(GiImageData, ABrokenHeaderIsNotHandedOver) {
  CZBAutoPtr<CImageData> image(GiImage(4, 4, 32));
  // The damage comes after SetImage accepted the bitmap, so the refusal has to come from
  // CPBImageData.
  image->GetData()[0] = 39;  // header size field
  CZBAutoPtr<CPBImageData> thumb(new CPBImageData(image));
  EXPECT_EQ(thumb->GetDataType(), 2u);
}

// ---- Face items ----

class GiObserver : public CFaceChangeObserver {
 public:
  struct Note {
    uint32_t event;
    int32_t a, b;
    bool operator==(const Note &) const = default;
  };
  void Notify(uint32_t event, CMediaInfo *, int32_t a, int32_t b) override { notes.push_back({event, a, b}); }
  std::vector<Note> notes;
};

class GiFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    framework_.SetOnlineServices(std::make_unique<shell_test::RecordingServices>(&usage_));
    photo_ = new CMediaInfo("/photos/a.jpg", 0);
    CZBAutoPtr<CFaceInfoSet> faces(new CFaceInfoSet("/photos/a.jpg", 1));
    // Valid face indexes are 0 to 2, which puts the 7 used below outside the set.
    for (int i = 0; i < 3; ++i) faces->AddFace(new CFaceInfo());
    photo_->SetFaceInfoSet(faces);
  }
  CZBAutoPtr<CFaceBinItem> Item(int face) { return new CFaceBinItem(&framework_, &observer_, photo_, face, 0, nullptr); }

  // Declared before framework_, which takes its address: members are destroyed in reverse order,
  // so ui_ outlives framework_.
  shellui::ScriptedShellUI ui_;
  CAppFramework framework_{&ui_, [] { return true; }};
  std::vector<shell_test::RecordedUsage> usage_;
  CZBAutoPtr<CMediaInfo> photo_;
  GiObserver observer_;
};

// A note needs a selected face inside the set that either differs from the current one or was
// chosen by the user. The second number of a note is the position passed in, here 4.
TEST_F(GiFaceTest, SelectionNotificationTable) {
  using Note = GiObserver::Note;
  struct Case {
    const char *what;
    int face;
    bool selected, by_user;
    std::vector<Note> notes;
  };
  // Face 1 is current at the start of each case.
  const Case cases[] = {
      {"current face, by the program", 1, true, false, {}},
      {"current face, by the user", 1, true, true, {{0x10000041, 1, 4}}},
      {"other face, by the program", 2, true, false, {{0x10000041, 1, 4}}},
      {"other face, by the user", 0, true, true, {{0x10000041, 1, 4}}},
      {"unselected", 2, false, true, {}},
      {"face outside the set", 7, true, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t previous = -1;
    photo_->SelectFace(1, &previous, true);
    // The observer is shared by the cases, so notes of an earlier case are dropped first.
    observer_.notes.clear();
    CZBAutoPtr<CFaceBinItem> item = Item(c.face);
    EXPECT_EQ(item->OnSelectChanged(c.selected, 4, c.by_user), c.selected);
    EXPECT_EQ(observer_.notes, c.notes);
    // A change of selection records no usage; the clicks in the next test do.
    EXPECT_TRUE(usage_.empty());
  }
}

TEST_F(GiFaceTest, AClickNotifiesEvenOnTheCurrentFaceAndReportsUsage) {
  using Note = GiObserver::Note;
  CZBAutoPtr<CFaceBinItem> current = Item(1), other = Item(2);
  current->OnClicked(nullptr, nullptr, 3);
  other->OnClicked(nullptr, nullptr, 5);
  EXPECT_EQ(observer_.notes, (std::vector<Note>{{0x10000041, 1, 3}, {0x10000041, 1, 5}}));
  EXPECT_EQ(usage_, (std::vector<shell_test::RecordedUsage>{{2401, {1}}, {2401, {1}}}));
  CZBAutoPtr<CFaceInfoSet> faces;
  ASSERT_TRUE(photo_->GetFaceInfoSet(&faces));
  // The click on item 2 came last and moved the photo's own current face.
  EXPECT_EQ(faces->GetCurrentIndex(), 2);
}

TEST_F(GiFaceTest, DetachForgetsTheObserverAndThePhoto) {
  CZBAutoPtr<CFaceBinItem> item = Item(0);
  item->OnDetach();
  EXPECT_EQ(item->GetPhoto(), nullptr);
  item->OnClicked(nullptr, nullptr, 0);
  item->OnSelectChanged(true, 0, true);
  EXPECT_TRUE(observer_.notes.empty());
  // The item is still alive here, so a count of 1 means OnDetach gave up its reference and the
  // fixture's is left.
  EXPECT_EQ(photo_->RefCountForTesting(), 1);
}

// The face item's parts: the looks start hidden (the markup shows them), the current face has
// the selected look, a click gives it, the pointer over the item the rollover.
TEST_F(GiFaceTest, TheItemsLooks) {
  quindle_harness::Stage stage(120, 120);
  ASSERT_TRUE(stage.LoadMarkup(R"(<Grid id="Pan_Face" HitTestVisible="True">
  <Panel id="Item_Rollover"/><Panel id="Item_Select"/><Panel id="Pan_Mask"/>
  <Image id="img_display" Visible="false"/><CheckBox id="Chk_itmSel" Visible="false"/>
</Grid>)"));
  PubQuindle::Element *root = stage.Root();
  auto shown = [&](const char *name) { return stage.Find(name)->GetVisible() != 0; };
  int32_t previous = -1;
  // Face 2 is made current so that the item for face 1 starts without the selected look.
  photo_->SelectFace(2, &previous, false);
  CZBAutoPtr<CFaceBinItem> other = Item(1);
  other->DidCreateUI(nullptr, 0, root, false);
  EXPECT_FALSE(shown("Item_Rollover"));
  EXPECT_FALSE(shown("Item_Select"));
  EXPECT_FALSE(shown("Pan_Mask"));
  EXPECT_TRUE(shown("img_display"));
  EXPECT_TRUE(shown("Chk_itmSel"));
  other->CustomizeUI(nullptr, 0, root);  // not the current face
  EXPECT_FALSE(shown("Item_Select"));
  // The click alone must show the selected look; CustomizeUI is not called again.
  other->OnClicked(nullptr, nullptr, 0);
  EXPECT_TRUE(shown("Item_Select"));
  // The pointer over the item.
  root->SetStateBit(PubQuindle::kEleMouseOver, true);
  signed char on = 1;
  // No real pointer moves, so the state bit and the property are both set by hand, and the stage
  // settles before the look is read.
  root->UpdateValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &on);
  stage.Settle();
  EXPECT_TRUE(shown("Item_Rollover"));
  root->SetStateBit(PubQuindle::kEleMouseOver, false);
  on = 0;
  root->UpdateValue(PubQuindle::kPropIsMouseOver, PubQuindle::VT_Bool, &on);
  stage.Settle();
  EXPECT_FALSE(shown("Item_Rollover"));
  other->OnDetach();
}

// ---- The observer's list ----

class GiListener : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  GRID_FORWARD_IUNKNOWN
  void On(uint32_t event, CMediaInfo *, int32_t a, int32_t) { heard.push_back(int(event & 0xFF) * 100 + a); }
  void Other(uint32_t, CMediaInfo *, int32_t, int32_t) {}
  // Each call becomes one number, the event's low byte times 100 plus a: 0x41 is 65, so a = 7
  // gives 6507.
  std::vector<int> heard;
};

TEST(GiFaceObserver, AdviseUnadviseClear) {
  CZBAutoPtr<GiListener> a(new GiListener()), b(new GiListener());
  CFaceChangeObserver observer;
  auto entry = MakeFaceChangeEntry(a.get(), &GiListener::On, 0x10000041);
  EXPECT_EQ(observer.Advise(entry), 0);
  EXPECT_EQ(observer.Advise(entry), 0);  // already present: kept once
  EXPECT_EQ(observer.EntryCount(), 1u);
  // One reference is the local pointer's and one the observer's; the repeated Advise added none.
  EXPECT_EQ(a->RefCountForTesting(), 2);
  EXPECT_EQ(observer.Advise(MakeFaceChangeEntry(a.get(), &GiListener::On, 0x10000044)), 0);
  EXPECT_EQ(observer.Advise(MakeFaceChangeEntry(b.get(), &GiListener::Other, 0x10000041)), 0);
  EXPECT_EQ(observer.EntryCount(), 3u);
  observer.Notify(0x10000041, nullptr, 7, 0);
  observer.Notify(0x10000044, nullptr, 2, 2);
  EXPECT_EQ(a->heard, (std::vector<int>{0x41 * 100 + 7, 0x44 * 100 + 2}));
  // b is listed for this event, but with Other: the method is part of the match, not just the
  // object and the event.
  EXPECT_EQ(observer.Unadvise(MakeFaceChangeEntry(b.get(), &GiListener::On, 0x10000041)), HRESULT(0x80000008u));
  EXPECT_EQ(observer.Unadvise(entry), 0);
  EXPECT_EQ(observer.Unadvise(entry), HRESULT(0x80000008u));
  EXPECT_EQ(observer.Advise(tagFACECHANGE_ENTRY{}), HRESULT(0x80000008u));
  observer.Clear();
  EXPECT_EQ(observer.EntryCount(), 0u);
  // entry is still in scope at a count of 1, so an entry outside the list holds no reference.
  EXPECT_EQ(a->RefCountForTesting(), 1);
  EXPECT_EQ(b->RefCountForTesting(), 1);
}

}  // namespace
