// The program-made thumbnails of the grid programs: a QuiArray of ImageThumbs (32 x 24 bitmaps
// whose colours and bars encode the index) and an item delegate that hands each bound element
// (its "Img_Thumb" image) its thumbnail.
#ifndef QUINDLE_THUMB_GRID_DATA_H
#define QUINDLE_THUMB_GRID_DATA_H

#include <vector>

#include "item_views_shot_util.h"
#include "item_views_test_util.h"
#include "quindle/Image.h"
#include "quindle/TemplateGrid.h"

namespace thumb_grid {

using namespace PubQuindle;

using item_views_shot::MakeThumb;

class ThumbArray final : public QuiArray {
 public:
  explicit ThumbArray(long n) {
    for (long i = 0; i < n; ++i) thumbs_.push_back(MakeThumb(i));
  }
  ~ThumbArray() {
    for (ImagePri *t : thumbs_) t->Release();
  }
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return static_cast<long>(thumbs_.size()); }
  IUnknown *GetItem(long i) override {
    if (i < 0 || i >= GetCount()) return nullptr;
    thumbs_[static_cast<size_t>(i)]->AddRef();
    return thumbs_[static_cast<size_t>(i)];
  }

 private:
  std::vector<ImagePri *> thumbs_;
};

class ThumbDelegate : public item_views_test::CustomizeBase {
 public:
  HRESULT CustomizeUI(DataContainer *container, long index, Element *element) override {
    Element *found = nullptr;
    QuiArray *array = container->PeekDataArray();
    if (!array || !element->FindElement("Img_Thumb", &found) || !found) return 0;
    IUnknown *item = array->GetItem(index);
    if (auto *image = dynamic_cast<Image *>(found)) image->SetImage(static_cast<ImagePri *>(item));
    if (item) item->Release();
    found->Release();
    return 0;
  }
  HRESULT DidCreateUI(DataContainer *, long, Element *) override { return 0; }
  HRESULT WillDestroyUI(DataContainer *, long, Element *) override { return 0; }
};

}  // namespace thumb_grid

#endif
