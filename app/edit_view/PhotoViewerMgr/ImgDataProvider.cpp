// The photo provider and display layer of the photo viewers.
#include "ImgDataProvider.h"

#include <cstring>

// Lets the framework's photo viewers draw a bitmap in place: the provider hands out one
// reference-counted layer, and each lock resolves to an address inside the image's own pixels. A
// successful lock holds a reference to the layer until its unlock, so replacing the provider's
// image cannot free pixels still being read.
PubQuindle::HRESULT ViewerQueryUnknown(PubQuindle::IUnknown *self, PubQuindle::CFUUIDBytes iid, void **out) {
  if (!out || std::memcmp(iid.bytes, IID_IUnknown.bytes, 16) != 0) return kViewerNoInterface;
  self->AddRef();
  *out = self;
  return 0;
}

uint32_t CDispLayer::GetCacheLevel() { return m_pImage ? static_cast<uint32_t>(m_pImage->GetScale()) : 0; }

int64_t CDispLayer::GetSize(double) {
  ZBImageSize size{};
  if (!m_pImage || m_pImage->GetSize(&size) != S_OK) return 0;
  return PubQuindle::PackSize(
      PubQuindle::SIZE{static_cast<int32_t>(size.width), static_cast<int32_t>(size.height)});
}

long CDispLayer::LockRect(PubQuindle::LOCKED_RECT *locked) {
  if (!m_pImage || !locked) return -1;
  // The lock's own reference, for as long as the framework reads the pixels.
  if (AddRef() < 2) {
    Release();
    return -1;
  }
  const ZBImageRecord *record = m_pImage->GetImageRecord();
  const PubQuindle::RECT &r = locked->rect;
  // Right and bottom are exclusive, so they may equal the image's width and height.
  const bool inside = record && record->data && r.left >= 0 && r.top >= 0 &&
                      static_cast<int64_t>(r.right) <= record->width && static_cast<int64_t>(r.bottom) <= record->height;
  if (!inside) {
    Release();
    return -1;
  }
  const int64_t pitch = DibPitch(record->width, record->bits_per_pixel);
  locked->bits_per_pixel = static_cast<uint16_t>(record->bits_per_pixel);
  locked->pitch = pitch;
  // At 24 bits per pixel, left 10 and top 2 give the header size + 30 bytes + two rows.
  locked->pixels = record->data + kDibHeaderSize + static_cast<int64_t>(record->bits_per_pixel / 8) * r.left +
                   static_cast<int64_t>(r.top) * pitch;
  ++m_nLocks;
  return 0;
}

long CDispLayer::UnlockRect(PubQuindle::LOCKED_RECT *) {
  if (m_nLocks > 0) {
    // Counted down before the release, which may delete this layer.
    --m_nLocks;
    Release();
  }
  return 0;
}

int64_t CImgDataProvider::GetImageSize() {
  if (!m_pLayer) return 0;
  if (m_bGivenSize) return PubQuindle::PackSize(PubQuindle::SIZE{m_nGivenSize[0], m_nGivenSize[1]});
  return m_pLayer->GetSize(1.0);
}

PubQuindle::IVILayer *CImgDataProvider::RetainLayer(PubQuindle::IVIViewer *viewer) {
  if (!viewer || !m_pLayer) return nullptr;
  m_pLayer->AddRef();
  return m_pLayer;
}

int32_t CImgDataProvider::SetImage(CImageData *image, bool use_given_size, const int32_t *size) {
  if (!image) return 0;
  // Dropped before the size check: a null size with the flag set leaves no layer and a reported
  // size of 0, while a null image keeps the old layer.
  m_pLayer = nullptr;
  m_bGivenSize = use_given_size;
  if (use_given_size) {
    if (!size) return 0;
    m_nGivenSize[0] = size[0];
    m_nGivenSize[1] = size[1];
  }
  m_pLayer = new CDispLayer(image);
  return 1;
}
