// The program-made thumbnails of the grid programs: a QuiArray of ImageThumbs (32 x 24 bitmaps
// whose colours and bars encode the index) and an item delegate that hands each bound element
// (its "Img_Thumb" image) its thumbnail.
#ifndef QUINDLE_THUMB_GRID_DATA_H
#define QUINDLE_THUMB_GRID_DATA_H

#include <vector>

#include "item_views_test_util.h"
#include "quindle/Image.h"
#include "quindle/TemplateGrid.h"

namespace thumb_grid {

using namespace PubQuindle;

constexpr int kThumbW = 32, kThumbH = 24;

// A bitmap for item i: a colour from the index, and the index's low 10 bits as bars.
inline ImagePri *MakeThumb(long i) {
  size_t row = BitmapRowBytes(kThumbW, 32), bytes = sizeof(tagBITMAPINFOHEADER) + row * kThumbH;
  auto *data = new uint8_t[bytes]();
  auto *h = reinterpret_cast<tagBITMAPINFOHEADER *>(data);
  h->biSize = sizeof(*h), h->biWidth = kThumbW, h->biHeight = kThumbH, h->biPlanes = 1, h->biBitCount = 32;
  uint8_t r = static_cast<uint8_t>(40 + (i * 37) % 200), g = static_cast<uint8_t>(40 + (i * 91) % 200),
          b = static_cast<uint8_t>(40 + (i * 53) % 200);
  for (int y = 0; y < kThumbH; ++y) {
    uint8_t *p = data + sizeof(*h) + static_cast<size_t>(y) * row;
    for (int x = 0; x < kThumbW; ++x, p += 4) {
      bool bar = y >= 16 && (i >> (x / 3)) & 1 && x % 3 != 2 && x < 30;
      p[0] = bar ? 255 : r, p[1] = bar ? 255 : g, p[2] = bar ? 255 : b, p[3] = 255;
    }
  }
  auto *thumb = new ImagePri();
  thumb->SetData(data);
  thumb->SetDataSize(SIZE{kThumbW, kThumbH});
  thumb->SetThumbSize(static_cast<long>(bytes));
  return thumb;
}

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
