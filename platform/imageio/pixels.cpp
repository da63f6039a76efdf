// The pixel buffer, orientation transforms, block reduction and layout conversion.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imageio_internal.h"

namespace imageio {

using internal::Fail;

namespace {

// Buffers from this size on are mapped on their own with transparent huge pages requested: a
// fresh 36 MB buffer otherwise costs some 9,000 page faults when the decoder first writes it,
// which is most of a 12-megapixel decode.
constexpr size_t kMapFrom = size_t{8} << 20;
// A power of two, as the masks that round addresses and sizes in MapZeroed and Create require.
constexpr size_t kHugePage = size_t{2} << 20;

// Zeroed memory of `bytes` (a multiple of kHugePage), aligned to kHugePage; null on failure.
uint8_t *MapZeroed(size_t bytes) {
  // mmap promises only ordinary page alignment, so one extra huge page is requested to make room
  // for an aligned start. If the mapping begins at 0x301000, the aligned start is 0x400000:
  // 0xFF000 bytes are cut from the front and 0x101000 from the tail.
  const size_t span = bytes + kHugePage;
  void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = start + span, used_end = aligned + bytes;
  // With both ends trimmed, exactly `bytes` remain mapped from the aligned start, so Release can
  // unmap the buffer knowing just its pointer and map_bytes.
  if (end > used_end) munmap(reinterpret_cast<void *>(used_end), end - used_end);
  madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);  // advice only: failure is harmless
  return reinterpret_cast<uint8_t *>(aligned);
}

// A nonzero map_bytes marks memory from MapZeroed, which must go back through munmap; zero means
// calloc memory. An empty buffer arrives here as null with zero map_bytes, and free accepts that.
void Release(uint8_t *data, size_t map_bytes, bool borrowed) {
  if (borrowed) return;
  if (map_bytes)
    munmap(data, map_bytes);
  else
    free(data);
}

}  // namespace

// The source is left empty and owning nothing, so the memory is released once, by the new owner.
// The layout is just copied, as it carries no ownership.
PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      map_bytes_(std::exchange(other.map_bytes_, 0)),
      borrowed_(std::exchange(other.borrowed_, false)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      layout_(other.layout_),
      stride_bytes_(std::exchange(other.stride_bytes_, 0)) {}

PixelBuffer &PixelBuffer::operator=(PixelBuffer &&other) noexcept {
  // Without this test a self-move would release the pixels and then keep the pointer to them.
  if (this != &other) {
    Release(data_, map_bytes_, borrowed_);
    data_ = std::exchange(other.data_, nullptr);
    map_bytes_ = std::exchange(other.map_bytes_, 0);
    borrowed_ = std::exchange(other.borrowed_, false);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    layout_ = other.layout_;
    stride_bytes_ = std::exchange(other.stride_bytes_, 0);
  }
  return *this;
}

PixelBuffer::~PixelBuffer() { Release(data_, map_bytes_, borrowed_); }

// The view never frees `rows`, so the caller must keep them alive for as long as it is used. Null
// rows or a zero side give an empty buffer.
PixelBuffer PixelBuffer::Borrow(uint8_t *rows, uint32_t width, uint32_t height, PixelLayout layout) {
  PixelBuffer view;
  if (!rows || width == 0 || height == 0) return view;
  view.data_ = rows;
  view.borrowed_ = true;
  view.width_ = width;
  view.height_ = height;
  view.layout_ = layout;
  // The caller's rows must already have this padding: 5 RGB pixels take 15 bytes, and the next row
  // starts at byte 16.
  view.stride_bytes_ = (size_t{width} * BytesPerPixel(layout) + 3) & ~size_t{3};
  return view;
}

Result<PixelBuffer> PixelBuffer::Create(uint32_t width, uint32_t height, PixelLayout layout) {
  Result<PixelBuffer> result;
  const int bpp = BytesPerPixel(layout);
  result.status = internal::CheckSize(width, height, bpp, kMaxPixels, "pixel buffer");
  if (!result.ok()) return result;
  // Rows padded to 4 bytes, the row alignment the program's image buffers use.
  const size_t stride = (size_t{width} * bpp + 3) & ~size_t{3};
  const size_t bytes = stride * height;
  size_t map_bytes = 0;
  uint8_t *data = nullptr;
  if (bytes >= kMapFrom) {
    // Rounded up to whole huge pages, as MapZeroed expects: 4000 × 3000 RGB is 36,000,000 bytes,
    // which becomes 18 pages or 37,748,736 bytes.
    map_bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    data = MapZeroed(map_bytes);
    // A failed mapping falls through to calloc, and map_bytes must then be zero so that Release
    // picks free. Both routes give zeroed pixels and padding.
    if (!data) map_bytes = 0;
  }
  if (!data) data = static_cast<uint8_t *>(calloc(height, stride));
  if (!data) {
    result.status = Fail(Code::OutOfMemory, "pixel buffer",
                         "cannot allocate " + std::to_string(stride * height) + " bytes");
    return result;
  }
  result.value.data_ = data;
  result.value.map_bytes_ = map_bytes;
  result.value.width_ = width;
  result.value.height_ = height;
  result.value.layout_ = layout;
  result.value.stride_bytes_ = stride;
  return result;
}

// The copy owns its memory even when this buffer is borrowed. One memcpy covers all rows because
// Create and Borrow compute the same stride from width and layout.
Result<PixelBuffer> PixelBuffer::Clone() const {
  if (empty()) return {Fail(Code::InvalidArgument, "pixel buffer", "clone of an empty buffer"), {}};
  Result<PixelBuffer> copy = Create(width_, height_, layout_);
  if (copy.ok()) memcpy(copy.value.data_, data_, size_bytes());
  return copy;
}

namespace {

// Source position of destination pixel (u, v): x = x0 + xu·u + xv·v, y = y0 + yu·u + yv·v.
struct Mapping {
  int64_t x0, xu, xv, y0, yu, yv;
};

// Nothing here checks bounds: the mapping must send every (u, v) of the output to a pixel inside
// `src`.
Result<PixelBuffer> Remap(const PixelBuffer &src, uint32_t out_w, uint32_t out_h, const Mapping &m) {
  Result<PixelBuffer> out = PixelBuffer::Create(out_w, out_h, src.layout());
  if (!out.ok()) return out;
  const int bpp = src.bytes_per_pixel();
  const ptrdiff_t stride = ptrdiff_t(src.stride_bytes());
  // One step right in the output is a constant byte distance in the source. For orientation 6 it
  // is minus one stride, so an output row reads a stored column from the bottom up.
  const ptrdiff_t step = ptrdiff_t(m.xu) * bpp + ptrdiff_t(m.yu) * stride;
  for (uint32_t v = 0; v < out_h; ++v) {
    const uint8_t *s = src.data() + (m.x0 + m.xv * v) * bpp + (m.y0 + m.yv * v) * stride;
    uint8_t *d = out.value.row(v);
    for (uint32_t u = 0; u < out_w; ++u, s += step, d += bpp) memcpy(d, s, bpp);
  }
  return out;
}

}  // namespace

// Orientations 5 to 8 swap width and height. With 6, a stored 4 × 3 picture becomes 3 × 4: upright
// (0, 0) comes from stored (0, 2) and upright (2, 0) from stored (0, 0), a clockwise quarter turn.
Result<PixelBuffer> ApplyOrientation(const PixelBuffer &stored, int orientation) {
  if (stored.empty()) return {Fail(Code::InvalidArgument, "orientation", "empty buffer"), {}};
  const int64_t W = stored.width(), H = stored.height();
  // Upright (u, v) comes from stored (x, y); U × V is the upright size.
  switch (orientation) {
    case 2: return Remap(stored, W, H, {W - 1, -1, 0, 0, 0, 1});
    case 3: return Remap(stored, W, H, {W - 1, -1, 0, H - 1, 0, -1});
    case 4: return Remap(stored, W, H, {0, 1, 0, H - 1, 0, -1});
    case 5: return Remap(stored, H, W, {0, 0, 1, 0, 1, 0});
    case 6: return Remap(stored, H, W, {0, 0, 1, H - 1, -1, 0});
    case 7: return Remap(stored, H, W, {W - 1, 0, -1, H - 1, -1, 0});
    case 8: return Remap(stored, H, W, {W - 1, 0, -1, 0, 1, 0});
    // Orientation 1 and values outside 1 to 8 give a plain copy.
    default: return stored.Clone();
  }
}

// Orientations 2, 3, 4, 5 and 7 are their own inverses, so their mappings match those in
// ApplyOrientation; 6 and 8 undo each other and trade places. A change to one switch needs its
// counterpart in the other.
Result<PixelBuffer> UndoOrientation(const PixelBuffer &upright, int orientation) {
  if (upright.empty()) return {Fail(Code::InvalidArgument, "orientation", "empty buffer"), {}};
  const int64_t U = upright.width(), V = upright.height();
  // Stored (x, y) comes from upright (u, v): the inverse of ApplyOrientation.
  switch (orientation) {
    case 2: return Remap(upright, U, V, {U - 1, -1, 0, 0, 0, 1});
    case 3: return Remap(upright, U, V, {U - 1, -1, 0, V - 1, 0, -1});
    case 4: return Remap(upright, U, V, {0, 1, 0, V - 1, 0, -1});
    case 5: return Remap(upright, V, U, {0, 0, 1, 0, 1, 0});
    case 6: return Remap(upright, V, U, {U - 1, 0, -1, 0, 1, 0});
    case 7: return Remap(upright, V, U, {U - 1, 0, -1, V - 1, -1, 0});
    case 8: return Remap(upright, V, U, {0, 0, 1, V - 1, -1, 0});
    default: return upright.Clone();
  }
}

namespace internal {

Result<PixelBuffer> Reduce(const PixelBuffer &image, int factor) {
  if (factor <= 1) return image.Clone();
  const uint32_t w = image.width(), h = image.height();
  // Rounded up so that a partial block at the right or bottom edge still gets a pixel: width 10 by
  // factor 4 gives 3 columns, the last averaging just columns 8 and 9.
  const uint32_t ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
  Result<PixelBuffer> out = PixelBuffer::Create(ow, oh, image.layout());
  if (!out.ok()) return out;
  const int bpp = image.bytes_per_pixel();
  // One sum per channel. For factors up to 4096 the total fits in 32 bits, rounding term included,
  // since 255 × 4096² is 4,278,190,080.
  uint32_t sums[4];
  for (uint32_t oy = 0; oy < oh; ++oy) {
    const uint32_t y0 = oy * factor, y1 = std::min<uint32_t>(y0 + factor, h);
    uint8_t *d = out.value.row(oy);
    for (uint32_t ox = 0; ox < ow; ++ox, d += bpp) {
      const uint32_t x0 = ox * factor, x1 = std::min<uint32_t>(x0 + factor, w);
      memset(sums, 0, sizeof sums);
      for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t *s = image.row(y) + size_t{x0} * bpp;
        for (uint32_t x = x0; x < x1; ++x, s += bpp)
          for (int c = 0; c < bpp; ++c) sums[c] += s[c];
      }
      const uint32_t n = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < bpp; ++c) d[c] = uint8_t((sums[c] + n / 2) / n);  // rounded mean
    }
  }
  return out;
}

// Must run before AddRow. It needs memory for the reduced picture and a single row of block sums,
// and a failed allocation is reported under the caller's path.
Status RowReducer::Start(uint32_t width, uint32_t height, int factor, PixelLayout layout, const std::string &path) {
  width_ = width;
  height_ = height;
  factor_ = factor < 1 ? 1 : factor;
  bpp_ = BytesPerPixel(layout);
  y_ = 0;
  const uint32_t ow = (width + factor_ - 1) / factor_, oh = (height + factor_ - 1) / factor_;
  Result<PixelBuffer> out = PixelBuffer::Create(ow, oh, layout);
  if (!out.ok()) return Fail(out.status.code, path, out.status.message);
  out_ = std::move(out.value);
  sums_.assign(size_t{ow} * bpp_, 0);
  return {};
}

// Rows must come top to bottom in the layout given to Start; those beyond the stated height are
// ignored.
void RowReducer::AddRow(const uint8_t *row) {
  if (y_ >= height_) return;
  const uint32_t f = uint32_t(factor_);
  for (uint32_t x = 0; x < width_; ++x) {
    uint32_t *sum = &sums_[size_t{x / f} * bpp_];
    const uint8_t *s = row + size_t{x} * bpp_;
    for (int c = 0; c < bpp_; ++c) sum[c] += s[c];
  }
  ++y_;
  // The last row also closes a block row, even a short one. With height 10 and factor 4, means are
  // written after rows 4, 8 and 10, the last over 2 rows.
  if (y_ % f != 0 && y_ != height_) return;
  // The block row is complete: rounded means, as Reduce makes them.
  const uint32_t oy = (y_ - 1) / f;
  const uint32_t rows = y_ - oy * f;
  uint8_t *d = out_.row(oy);
  for (uint32_t ox = 0; ox < out_.width(); ++ox) {
    const uint32_t cols = std::min<uint32_t>(f, width_ - ox * f);
    const uint32_t n = rows * cols;
    uint32_t *sum = &sums_[size_t{ox} * bpp_];
    for (int c = 0; c < bpp_; ++c, ++d) {
      *d = uint8_t((sum[c] + n / 2) / n);
      // Cleared for the next block row, which accumulates in the same sums.
      sum[c] = 0;
    }
  }
}

void GreyRowTo(const uint8_t *grey, uint8_t *out, uint32_t width, PixelLayout layout) {
  const int bpp = BytesPerPixel(layout);
  for (uint32_t x = 0; x < width; ++x, out += bpp) {
    out[0] = out[1] = out[2] = grey[x];
    if (bpp == 4) out[3] = 255;
  }
}

// Black adds nothing to the blend, so scaling by alpha is enough: 201 at alpha 128 gives (25728 +
// 127) / 255 = 101. Alpha 255 keeps the colour, alpha 0 gives black.
void RgbaRowOverBlack(const uint8_t *rgba, uint8_t *rgb, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    const uint32_t a = rgba[3];
    // colour × alpha / 255, rounded to nearest
    rgb[0] = uint8_t((rgba[0] * a + 127) / 255);
    rgb[1] = uint8_t((rgba[1] * a + 127) / 255);
    rgb[2] = uint8_t((rgba[2] * a + 127) / 255);
  }
}

// Equal layouts have returned by the time the loop runs, so a request for RGB reads four-byte
// pixels and the other branch three-byte ones. Going to RGB drops alpha for good; converting back
// yields opaque pixels.
Result<PixelBuffer> ConvertLayout(const PixelBuffer &image, PixelLayout layout) {
  if (image.layout() == layout) return image.Clone();
  Result<PixelBuffer> out = PixelBuffer::Create(image.width(), image.height(), layout);
  if (!out.ok()) return out;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t *s = image.row(y);
    uint8_t *d = out.value.row(y);
    if (layout == PixelLayout::RGB) {
      RgbaRowOverBlack(s, d, image.width());
    } else {
      for (uint32_t x = 0; x < image.width(); ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace internal
}  // namespace imageio
