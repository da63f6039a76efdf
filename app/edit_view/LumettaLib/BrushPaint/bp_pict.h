// Picture layers of the brush-paint library: the four kinds, and the compositor that lays a
// layer's colour over a source image through the layer's mask.
#ifndef LUMETTA_BP_PICT_H
#define LUMETTA_BP_PICT_H

#include "bp_internal.h"

namespace bp {

class CCompositor {
 public:
  CCompositor() = default;
  CCompositor(const CCompositor &) = delete;
  CCompositor &operator=(const CCompositor &) = delete;
  ~CCompositor();
  // The composed image of the size; false when memory runs out.
  bool Create(int32_t width, int32_t height);
  // Copies the overlapping part of the source into the composed image.
  void BindSource(const BPOffscreen *source);
  void BindLayer(BPOffscreen *color, BPOffscreen *alpha);
  void Compose(const BPRect *rect);
  BPOffscreen *composed() const { return composed_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  BPOffscreen *layer_color_ = nullptr;
  BPOffscreen *layer_alpha_ = nullptr;
  const BPOffscreen *source_ = nullptr;
  BPOffscreen *composed_ = nullptr;
};

class CPict {
 public:
  CPict() = default;
  CPict(const CPict &) = delete;
  CPict &operator=(const CPict &) = delete;
  virtual ~CPict();
  virtual bool Create(int32_t width, int32_t height);
  virtual bool SetImage(const uint8_t *, int32_t, int32_t) { return false; }
  virtual bool SetEffect(const uint8_t *, int32_t, int32_t) { return false; }
  virtual LayerTarget GetTarget() const { return target_; }
  virtual bool Compose(const BPRect *) { return false; }
  virtual void ClearMask();
  virtual BPOffscreen *GetDisplayImage() const { return color_; }
  virtual BPOffscreen *GetColorImage() const { return color_; }
  virtual BPOffscreen *GetMaskImage() const { return mask_; }
  // Writes the rectangle into the caller's buffer (see BP_ExportLayerRect).
  virtual void Export(uint8_t *buffer, const BPRect *rect, const BPRect *buffer_rect,
                      int32_t bits, int32_t pitch) const;
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  BPRect GetFullRect() const { return {0, 0, width_, height_}; }

 protected:
  // The image Export reads and whether its fourth byte is the mask (else 255).
  virtual const BPOffscreen *ExportImage() const { return color_; }
  virtual bool ExportMaskAlpha() const { return true; }
  bool has_color_ = true;
  int32_t width_ = 0;
  int32_t height_ = 0;
  LayerTarget target_;
  BPOffscreen *color_ = nullptr;
  BPOffscreen *mask_ = nullptr;
};

// A dirty picture: colour and mask, exported with the mask as alpha.
class CDrtPict : public CPict {};

// Mask only.
class CMskPict : public CPict {
 public:
  CMskPict() { has_color_ = false; }
  BPOffscreen *GetDisplayImage() const override { return nullptr; }
  BPOffscreen *GetColorImage() const override { return nullptr; }
  void Export(uint8_t *, const BPRect *, const BPRect *, int32_t, int32_t) const override {}
};

// Colour and mask composed over a source image.
class CComposedPict : public CPict {
 public:
  bool Create(int32_t width, int32_t height) override;
  bool Compose(const BPRect *rect) override;
  BPOffscreen *GetDisplayImage() const override { return compositor_.composed(); }
  ~CComposedPict() override;

 protected:
  // The caller's pixels as a new 24-bit source of the layer's size.
  bool TakeSource(const uint8_t *data, int32_t bits, int32_t pitch);
  const BPOffscreen *ExportImage() const override { return compositor_.composed(); }
  bool ExportMaskAlpha() const override { return false; }
  CCompositor compositor_;
  BPOffscreen *source_ = nullptr;
};

// Background: the compositor binds the layer as soon as a source is set.
class CBkgPict : public CComposedPict {
 public:
  bool SetImage(const uint8_t *data, int32_t bits, int32_t pitch) override;
};

// Effect: the source first, then the effect's colour laid over it through the mask.
class CEfftPict : public CComposedPict {
 public:
  bool SetImage(const uint8_t *data, int32_t bits, int32_t pitch) override;
  bool SetEffect(const uint8_t *data, int32_t bits, int32_t pitch) override;
};

// Kind 1 background, 3 effect, 4 mask, any other dirty; null when memory runs out.
CPict *CreatePict(int32_t kind, int32_t width, int32_t height);
void DestroyPict(CPict *pict);

}  // namespace bp

#endif  // LUMETTA_BP_PICT_H
