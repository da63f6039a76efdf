// For photo viewer tests, tools and benchmarks: a program layer of a gradient photo, and a viewer
// placed in a tree with a provider.
#ifndef QUINDLE_CONTROLS_PHOTO_LAYER_UTIL_H
#define QUINDLE_CONTROLS_PHOTO_LAYER_UTIL_H

#include <cstdint>
#include <vector>

#include "quindle/PhotoViewer.h"

namespace quindle_test {

// Stored pixel (x, y) of the cached level is (x mod 256, y mod 256, 90, 255); the owner picks the
// level. The size is the full photo's, upright (the stored one is turned for orientations 5 to 8).
class GradientLayer final : public PubQuindle::IVILayer {
 public:
  GradientLayer(PubQuindle::SIZE upright, uint16_t orientation, uint32_t level = 4)
      : level(level), size_(upright), ori_(orientation) {}
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override {
    return PubQuindle::kQuiNotImplemented;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }  // lives with its owner
  uint32_t GetCacheLevel() override { return level; }
  int64_t GetSize(double) override {
    int32_t l = static_cast<int32_t>(level);
    return PubQuindle::PackSize(PubQuindle::SIZE{(size_.cx + l - 1) / l, (size_.cy + l - 1) / l});
  }
  long LockRect(PubQuindle::LOCKED_RECT *l) override {
    ++locks;
    int32_t w = l->rect.right - l->rect.left, h = l->rect.bottom - l->rect.top;
    pixels_.resize(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint8_t *p = &pixels_[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(l->rect.left + x), p[1] = static_cast<uint8_t>(l->rect.top + y), p[2] = 90, p[3] = 255;
      }
    l->pixels = pixels_.data();
    l->pitch = w * 4;
    l->bits_per_pixel = 32;
    return 0;
  }
  long UnlockRect(PubQuindle::LOCKED_RECT *) override { return 0; }
  uint16_t GetOrientation() override { return ori_; }
  uint32_t level;
  uint32_t refs = 1;
  uint64_t locks = 0;

 private:
  PubQuindle::SIZE size_;
  uint16_t ori_;
  std::vector<uint8_t> pixels_;
};

// A w x h photo viewer at the corner of `parent` (placed by its canvas offset) showing `provider`.
inline PubQuindle::PhotoViewer *AddViewer(PubQuindle::Element *parent, PubQuindle::IVIProvider *provider, double w,
                                          double h) {
  auto *viewer = new PubQuindle::PhotoViewer();
  viewer->SetCanvasLeft(0);
  viewer->SetCanvasTop(0);
  viewer->SetWidth(w);
  viewer->SetHeight(h);
  parent->InsertChild(static_cast<int>(parent->GetChildCount()), viewer);
  viewer->Release();
  PubQuindle::IVIViewer *v = viewer->RetainIVIViewer();
  v->SetIVIProvider(provider);
  v->Release();
  return viewer;
}

}  // namespace quindle_test

#endif
