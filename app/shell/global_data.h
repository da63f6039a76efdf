#pragma once

#include "image_view.h"

// Kept beside the window coordinator: the size the zoomable image view shows its image at and
// the image point under the view's centre. Zero until a view that remembers draws zoomed.
class GlobalData : public lumetta::platform::ImageViewShownInfo {
 public:
  static GlobalData *shareInstance();  // made on first use, for the process

  lumetta::platform::IVSize showImageSize() const { return showImageSize_; }
  lumetta::platform::IVPoint centerImagePoint() const { return centerImagePoint_; }
  void clearShowImageInfo();
  void updateShowImageSize(lumetta::platform::IVSize size, lumetta::platform::IVPoint centre);

  // What the views call while they draw.
  void ClearShowImageInfo() override { clearShowImageInfo(); }
  void UpdateShowImageSize(lumetta::platform::IVSize shown, lumetta::platform::IVPoint centre) override {
    updateShowImageSize(shown, centre);
  }

 private:
  GlobalData() = default;
  lumetta::platform::IVSize showImageSize_{};
  lumetta::platform::IVPoint centerImagePoint_{};
};
