// The program's photo source for the framework's photo viewers: CImgDataProvider (IVIProvider)
// hands out one CDispLayer (IVILayer) over a CImageData, and the layer serves tiles straight out
// of the image's bitmap without copying. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_IMG_DATA_PROVIDER_H
#define LUMETTA_EDIT_VIEW_IMG_DATA_PROVIDER_H

#include "image_data.h"
#include "quindle/PhotoViewer.h"
#include "zb_unknown.h"

// The result of every query that serves no interface.
inline constexpr PubQuindle::HRESULT kViewerNoInterface = static_cast<PubQuindle::HRESULT>(0x80000008u);

// Accepts only the IUnknown id; `self` goes out with a reference added.
PubQuindle::HRESULT ViewerQueryUnknown(PubQuindle::IUnknown *self, PubQuindle::CFUUIDBytes iid, void **out);

class CDispLayer : public PubQuindle::IVILayer, public Vistrama3::CZBUnknown {
 public:
  explicit CDispLayer(CImageData *image) : m_pImage(image) {}
  ~CDispLayer() override = default;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override {
    return ViewerQueryUnknown(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // The level stored with the image (-1 when none); 0 without an image.
  uint32_t GetCacheLevel() override;
  // The image's pixel size packed (width low, height high); 0 without an image.
  int64_t GetSize(double cache_level) override;
  // Points the descriptor at its rectangle in the bitmap and keeps a reference until the unlock.
  // -1 without an image or descriptor, or for a rectangle outside the image.
  long LockRect(PubQuindle::LOCKED_RECT *locked) override;
  // Drops the reference of an outstanding lock; 0.
  long UnlockRect(PubQuindle::LOCKED_RECT *locked) override;
  uint16_t GetOrientation() override { return 1; }

  CImageData *GetImage() const { return m_pImage; }
  int32_t GetOutstandingLocks() const { return m_nLocks; }

 private:
  CZBAutoPtr<CImageData> m_pImage;
  // The framework unlocks after every lock, also a failed one: only successful locks hold a
  // reference, so an unlock without one does nothing.
  int32_t m_nLocks = 0;
};

class CImgDataProvider : public PubQuindle::IVIProvider, public Vistrama3::CZBUnknown {
 public:
  CImgDataProvider() = default;
  ~CImgDataProvider() override = default;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes iid, void **out) override {
    return ViewerQueryUnknown(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // The given size when one was set, else the layer's; 0 without a layer.
  int64_t GetImageSize() override;
  // The layer with a reference for a non-null viewer; else null.
  PubQuindle::IVILayer *RetainLayer(PubQuindle::IVIViewer *viewer) override;

  // A new layer over `image`; with `use_given_size` the viewer lays the image out at `*size`
  // (width, height). 0 for a null image, or a null size with the flag set; else 1.
  int32_t SetImage(CImageData *image, bool use_given_size, const int32_t *size);
  bool IsGivenSize() const { return m_bGivenSize != 0; }
  CDispLayer *GetLayer() const { return m_pLayer; }

 private:
  CZBAutoPtr<CDispLayer> m_pLayer;
  uint8_t m_bGivenSize = 1;
  int32_t m_nGivenSize[2] = {0, 0};
};

#endif  // LUMETTA_EDIT_VIEW_IMG_DATA_PROVIDER_H
