// Program data for the multi-template grid's window programs: groups of generated thumbnails,
// and a delegate that puts them into the items, names the titles "Group N" and shows the
// "Pan_Sel" mark of selected items.
#ifndef QUINDLE_MTG_SHOT_DATA_H
#define QUINDLE_MTG_SHOT_DATA_H

#include <string>
#include <vector>

#include "item_views_shot_util.h"
#include "item_views_test_util.h"
#include "quindle/Image.h"
#include "quindle/MultiTemplateGrid.h"
#include "quindle/TextBlock.h"

namespace mtg_shot {

using namespace PubQuindle;

using item_views_shot::ShowSelected;

// Feeds a grid from fixed group sizes and fills its elements on request. The groups object makes
// the thumbnails once, in its constructor, and keeps them in one flat list; the delegate turns a
// group and item index into an entry of that list whenever an item is customized. Neither object
// is counted by reference, so both must outlive the grid that uses them, and the groups must
// outlive the delegate.
class MtgShotGroups final : public QuiArrayArray {
 public:
  explicit MtgShotGroups(const std::vector<long> &counts) {
    for (long c : counts) {
      // Taken before the group's thumbnails are added, so it is the flat index of its first one:
      // counts 3, 0, 2 give starts 0, 3, 3.
      starts_.push_back(static_cast<long>(thumbs_.size()));
      groups_.emplace_back(c);
      for (long i = 0; i < c; ++i) thumbs_.push_back(item_views_shot::MakeThumb(static_cast<long>(thumbs_.size())));
    }
  }
  ~MtgShotGroups() {
    for (ImagePri *t : thumbs_) t->Release();
  }
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return static_cast<long>(groups_.size()); }
  QuiArray *GetItem(long g) override {
    if (g < 0 || g >= GetCount()) return nullptr;
    // Points into the vector, which stays valid because no group is added after construction.
    return &groups_[static_cast<size_t>(g)];
  }
  // The index must name an existing group and item. With counts 3, 0, 2, group 2 item 1 is
  // thumbnail 3 + 1 = 4.
  ImagePri *Thumb(MultiTemplateGridIndex x) { return thumbs_[static_cast<size_t>(starts_[static_cast<size_t>(x.group)] + x.item)]; }

 private:
  std::vector<item_views_test::CountArray> groups_;
  std::vector<ImagePri *> thumbs_;
  std::vector<long> starts_;
};

class MtgShotDelegate final : public IMTGDataItemUICustomize, public IMTGDataItemTitleCustomize {
 public:
  explicit MtgShotDelegate(MtgShotGroups *groups) : groups_(groups) {}
  // Each interface is a separate base, so the cast must choose the matching one before the pointer
  // becomes void.
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (QuiUuidEqual(iid, kIID_IMTGDataItemUICustomize))
      *out = static_cast<IMTGDataItemUICustomize *>(this);
    else if (QuiUuidEqual(iid, kIID_IMTGDataItemTitleCustomize))
      *out = static_cast<IMTGDataItemTitleCustomize *>(this);
    else
      return kQuiNotImplemented;
    return 0;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CustomizeUI(MultiTemplateGridData *sender, MultiTemplateGridIndex x, Element *e) override {
    // Comes before the thumbnail lookup, so a template without "Img_Thumb" still gets its
    // selection state.
    ShowSelected(e, sender->IsSelected(x) != 0);
    Element *found = nullptr;
    if (!e->FindElement("Img_Thumb", &found) || !found) return 0;
    if (auto *image = dynamic_cast<Image *>(found)) image->SetImage(groups_->Thumb(x));
    // Gives back the reference that FindElement handed out, whether or not the element was an
    // Image.
    found->Release();
    return 0;
  }
  HRESULT DidCreateUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { return 0; }
  HRESULT WillDestroyUI(MultiTemplateGridData *, MultiTemplateGridIndex, Element *) override { return 0; }
  HRESULT CustomizeTitle(MultiTemplateGridData *, long g, Element *e) override {
    Element *found = nullptr;
    if (!e->FindElement("Txt_Title", &found) || !found) return 0;
    // Uses the group index as it is, so the first title reads "Group 0".
    std::string text = "Group " + std::to_string(g);
    if (auto *t = dynamic_cast<TextBlock *>(found)) t->SetText(text.c_str());
    found->Release();
    return 0;
  }
  HRESULT DidCreateTitle(MultiTemplateGridData *, long, Element *) override { return 0; }
  HRESULT WillDestroyTitle(MultiTemplateGridData *, long, Element *) override { return 0; }

 private:
  MtgShotGroups *groups_;
};

}  // namespace mtg_shot

#endif
