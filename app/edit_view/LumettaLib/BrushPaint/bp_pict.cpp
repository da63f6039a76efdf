// Picture layers and the compositor of the brush-paint library.
#include "bp_pict.h"

#include <algorithm>
#include <cstring>

namespace bp {

namespace {

// Rows of the caller's pixels into a 24-bit image: 32 bits drop the fourth byte, 24 copy,
// null data leaves black. False for other depths or a pitch too small for the row.
bool CopyIn(BPOffscreen *dst, const uint8_t *data, int32_t bits, int32_t pitch) {
  // Tested first, so with null data the depth and pitch are not looked at.
  if (!data) {
    std::memset(dst->ppu8Plane[0], 0, static_cast<size_t>(dst->lPitch[0]) * dst->lHeight);
    return true;
  }
  // Refused before any pixel is written, so a failed call leaves dst as it was. 100 pixels at 32
  // bits need a pitch of at least 400.
  if ((bits != 24 && bits != 32) || pitch < dst->lWidth * (bits / 8)) return false;
  for (int32_t y = 0; y < dst->lHeight; ++y) {
    const uint8_t *s = data + static_cast<ptrdiff_t>(y) * pitch;
    uint8_t *d = Row(dst, y);
    if (bits == 24) {
      std::memcpy(d, s, static_cast<size_t>(dst->lWidth) * 3);
    } else {
      for (int32_t x = 0; x < dst->lWidth; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
  return true;
}

}  // namespace

// --- compositor ---

CCompositor::~CCompositor() { ImageFree(composed_); }

bool CCompositor::Create(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  composed_ = ImageCreate(width, height, 24);
  return composed_ != nullptr;
}

// Borrows the source, which must stay alive while bound. Copying it at once lets the composed
// image show it before the first Compose.
void CCompositor::BindSource(const BPOffscreen *source) {
  source_ = source;
  if (!source_ || !composed_) return;
  const BPRect r{0, 0, std::min(width_, source_->lWidth), std::min(height_, source_->lHeight)};
  ImageCopyRect(composed_, 0, 0, source_, r, 3);
}

// Both images are borrowed. A null colour makes Compose show the source alone.
void CCompositor::BindLayer(BPOffscreen *color, BPOffscreen *alpha) {
  layer_color_ = color;
  layer_alpha_ = alpha;
}

void CCompositor::Compose(const BPRect *rect) {
  if (!source_ || !composed_) return;
  BPRect r{0, 0, width_, height_};
  const BPRect source_rect{0, 0, source_->lWidth, source_->lHeight};
  if (rect && !RectIntersect(&r, r, *rect)) return;
  if (!RectIntersect(&r, r, source_rect)) return;
  // Restoring the source first wipes the previous blend; without this, each Compose would lay the
  // layer over its own earlier result and the paint would build up.
  ImageCopyRect(composed_, r.left, r.top, source_, r, 3);
  if (layer_color_) Composite(composed_, nullptr, r.left, r.top, layer_color_, layer_alpha_, r, 255);
}

// --- layers ---

CPict::~CPict() {
  ImageFree(color_);
  ImageFree(mask_);
}

// The target is filled only once the needed images exist. After a failure the destructor frees
// whatever was made.
bool CPict::Create(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  mask_ = ImageCreate(width, height, 8);
  if (has_color_) color_ = ImageCreate(width, height, 24);
  if (!mask_ || (has_color_ && !color_)) return false;
  target_ = {{0, 0, width, height}, color_, mask_};
  return true;
}

// The colour stays untouched: a mask of zero gives it no weight when the layer is composed.
void CPict::ClearMask() {
  if (mask_) std::memset(mask_->ppu8Plane[0], 0, static_cast<size_t>(mask_->lPitch[0]) * height_);
}

void CPict::Export(uint8_t *buffer, const BPRect *rect, const BPRect *buffer_rect, int32_t bits,
                   int32_t pitch) const {
  const BPOffscreen *img = ExportImage();
  if (!buffer || !img || (bits != 24 && bits != 32)) return;
  BPRect r = GetFullRect();
  if (rect && !RectIntersect(&r, r, *rect)) return;
  // Never past the caller's buffer rectangle.
  if (buffer_rect && !RectIntersect(&r, r, *buffer_rect)) return;
  // buffer_rect is in layer pixels and its top-left is the buffer's first pixel. With
  // buffer_rect->left 100 and r.left 120 at 32 bits, writing starts 80 bytes into the row. Without
  // it the buffer stands for the layer from (0, 0), so a partial rect lands at its own position.
  const int32_t bx = buffer_rect ? buffer_rect->left : 0;
  const int32_t by = buffer_rect ? buffer_rect->top : 0;
  const bool mask_alpha = ExportMaskAlpha() && mask_;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *s = Row(img, y) + r.left * 3;
    const uint8_t *m = mask_alpha ? Row(mask_, y) + r.left : nullptr;
    uint8_t *d = buffer + static_cast<ptrdiff_t>(r.left - bx) * (bits / 8) +
                 static_cast<ptrdiff_t>(y - by) * pitch;
    // 24-bit output has no place for the mask; the colour is copied as it is.
    if (bits == 24) {
      std::memcpy(d, s, static_cast<size_t>(r.right - r.left) * 3);
      continue;
    }
    for (int32_t x = 0; x < r.right - r.left; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = m ? m[x] : 255;
    }
  }
}

CComposedPict::~CComposedPict() { ImageFree(source_); }

bool CComposedPict::Create(int32_t width, int32_t height) {
  return CPict::Create(width, height) && compositor_.Create(width, height);
}

bool CComposedPict::Compose(const BPRect *rect) {
  compositor_.Compose(rect);
  return true;
}

// The new source is finished before the old one is freed, so a failure leaves the old source in
// place and still bound.
bool CComposedPict::TakeSource(const uint8_t *data, int32_t bits, int32_t pitch) {
  BPOffscreen *src = ImageCreate(width_, height_, 24);
  if (!src) return false;
  if (!CopyIn(src, data, bits, pitch)) {
    ImageFree(src);
    return false;
  }
  ImageFree(source_);
  source_ = src;
  compositor_.BindSource(source_);
  return true;
}

bool CBkgPict::SetImage(const uint8_t *data, int32_t bits, int32_t pitch) {
  if (!TakeSource(data, bits, pitch)) return false;
  compositor_.BindLayer(color_, mask_);
  return true;
}

// Unbinds any earlier effect, so Compose shows only the source until SetEffect binds the layer
// again. That is why SetEffect has to come after SetImage.
bool CEfftPict::SetImage(const uint8_t *data, int32_t bits, int32_t pitch) {
  if (!TakeSource(data, bits, pitch)) return false;
  compositor_.BindLayer(nullptr, nullptr);
  return true;
}

bool CEfftPict::SetEffect(const uint8_t *data, int32_t bits, int32_t pitch) {
  if (!CopyIn(color_, data, bits, pitch)) return false;
  compositor_.BindLayer(color_, mask_);
  return true;
}

CPict *CreatePict(int32_t kind, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  CPict *p = nullptr;
  switch (kind) {
    case 1: p = New<CBkgPict>(); break;
    case 3: p = New<CEfftPict>(); break;
    case 4: p = New<CMskPict>(); break;
    default: p = New<CDrtPict>(); break;
  }
  // Creation is a second step because a constructor cannot report failure; a half-made picture is
  // destroyed here and the caller sees null.
  if (p && !p->Create(width, height)) {
    DestroyPict(p);
    return nullptr;
  }
  return p;
}

// The virtual destructor lets the base pointer release the derived class's source and composed
// image too.
void DestroyPict(CPict *pict) { Delete(pict); }

}  // namespace bp
