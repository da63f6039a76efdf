// Bitmap drawing: images, affine transforms, bilinear sampling, orientation moves.
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace files {

int BitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::kGrey8: return 8;
    case PixelFormat::kRGB24: return 24;
    case PixelFormat::kRGBA32:
    case PixelFormat::kRGBX32: return 32;
  }
  return 0;
}

size_t PitchFor(uint32_t width, PixelFormat format) {
  // Five RGB24 pixels take 120 bits: (120 + 31) / 32 = 4 words, so the pitch is 16 bytes for 15
  // bytes of pixels.
  return ((size_t(width) * BitsPerPixel(format) + 31) / 32) * 4;
}

namespace {

int ChannelsOf(PixelFormat format) { return BitsPerPixel(format) / 8; }

// One pixel as premultiplied red, green, blue, alpha.
struct Rgba {
  // Channels run from 0 to 255, not 0 to 1, and stay fractional until ToByte rounds them.
  float r, g, b, a;
};

// Formats without alpha read as alpha 255, so averaging, blending and conversion all work on one
// pixel type. Grey is repeated in the three colours.
inline Rgba Read(const uint8_t *p, PixelFormat format) {
  switch (format) {
    case PixelFormat::kGrey8: return {float(p[0]), float(p[0]), float(p[0]), 255.f};
    case PixelFormat::kRGB24:
    case PixelFormat::kRGBX32: return {float(p[0]), float(p[1]), float(p[2]), 255.f};
    case PixelFormat::kRGBA32: return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
  }
  return {0, 0, 0, 0};
}

inline uint8_t ToByte(float v) {
  // Adding a half turns the truncating cast into rounding: 127.4 gives 127, 127.5 gives 128. The
  // clamp comes before the cast because converting an out-of-range float to uint8_t is undefined.
  v += 0.5f;
  return v <= 0.f ? 0 : v >= 255.f ? 255 : uint8_t(v);
}

inline float Luma(const Rgba &c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// Source over: the sample covers the pixel by its alpha.
inline void Write(uint8_t *p, PixelFormat format, const Rgba &c) {
  // The share of the old pixel that shows through. The colours in c already carry their alpha, so
  // only p is scaled: red 128 at alpha 128 over white gives 128 + 127 = 255, and green gives 127.
  const float keep = 1.f - c.a / 255.f;
  switch (format) {
    case PixelFormat::kGrey8: p[0] = ToByte(Luma(c) + p[0] * keep); break;
    case PixelFormat::kRGB24:
    case PixelFormat::kRGBX32:
      p[0] = ToByte(c.r + p[0] * keep);
      p[1] = ToByte(c.g + p[1] * keep);
      p[2] = ToByte(c.b + p[2] * keep);
      if (format == PixelFormat::kRGBX32) p[3] = 255;
      break;
    case PixelFormat::kRGBA32:
      p[0] = ToByte(c.r + p[0] * keep);
      p[1] = ToByte(c.g + p[1] * keep);
      p[2] = ToByte(c.b + p[2] * keep);
      p[3] = ToByte(c.a + p[3] * keep);
      break;
  }
}

// Averages k × k blocks (smaller at the right and bottom) into premultiplied RGBA, or grey for a
// grey image.
ImageRef BlockReduce(const Image &image, int k) {
  // Rounds up so that leftover columns and rows get a block of their own: width 7 with k = 3 gives
  // blocks of 3, 3 and 1 pixels.
  const uint32_t w = (image.width() + k - 1) / k, h = (image.height() + k - 1) / k;
  const bool grey = image.format() == PixelFormat::kGrey8;
  std::shared_ptr<Image> out = Image::Create(w, h, grey ? PixelFormat::kGrey8 : PixelFormat::kRGBA32);
  if (!out) return nullptr;
  const int ch = ChannelsOf(image.format());
  // Four running totals per output column, cleared for each row of blocks, so the source is read
  // once, in row order.
  std::vector<float> sums(size_t(w) * 4);
  for (uint32_t by = 0; by < h; ++by) {
    std::fill(sums.begin(), sums.end(), 0.f);
    const uint32_t y0 = by * k, y1 = std::min<uint32_t>(image.height(), y0 + k);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t *row = image.row(y);
      for (uint32_t x = 0; x < image.width(); ++x) {
        const Rgba c = Read(row + size_t(x) * ch, image.format());
        float *s = &sums[size_t(x / k) * 4];
        s[0] += c.r, s[1] += c.g, s[2] += c.b, s[3] += c.a;
      }
    }
    uint8_t *dst = out->mutable_row(by);
    for (uint32_t bx = 0; bx < w; ++bx) {
      const uint32_t x0 = bx * k, x1 = std::min<uint32_t>(image.width(), x0 + k);
      // The block's true pixel count; dividing a cut-off edge block by k × k would darken it.
      const float n = float((x1 - x0) * (y1 - y0));
      const float *s = &sums[size_t(bx) * 4];
      if (grey) {
        dst[bx] = ToByte(s[0] / n);
      } else {
        // Averaging premultiplied channels keeps fully transparent pixels from adding colour.
        for (int i = 0; i < 4; ++i) dst[size_t(bx) * 4 + i] = ToByte(s[i] / n);
      }
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<Image> Image::Create(uint32_t width, uint32_t height, PixelFormat format) {
  if (width == 0 || height == 0) return nullptr;
  // The private constructor rules out make_shared; nothrow turns a failed allocation into null.
  std::shared_ptr<Image> image(new (std::nothrow) Image);
  if (!image) return nullptr;
  image->width_ = width;
  image->height_ = height;
  image->format_ = format;
  image->pitch_ = PitchFor(width, format);
  try {
    image->owned_.assign(image->pitch_ * height, 0);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  // Taken only once the vector has its final storage: row reads through pixels_ and mutable_row
  // writes through owned_, and both must reach the same bytes.
  image->pixels_ = image->owned_.data();
  return image;
}

ImageRef Image::Wrap(const uint8_t *pixels, uint32_t width, uint32_t height, size_t pitch, PixelFormat format,
                     std::shared_ptr<const void> keeper) {
  if (!pixels || width == 0 || height == 0 || pitch < size_t(width) * ChannelsOf(format)) return nullptr;
  std::shared_ptr<Image> image(new (std::nothrow) Image);
  if (!image) return nullptr;
  image->pixels_ = pixels;
  image->width_ = width;
  image->height_ = height;
  image->pitch_ = pitch;
  image->format_ = format;
  // Without a keeper the caller must keep the rows alive as long as the image. owned_ stays empty,
  // so mutable_row is not for wrapped images.
  image->keeper_ = std::move(keeper);
  return image;
}

// The matrix product with o on the right. A move by 10 with a scale by 2 as o takes x = 3 first to
// 6, then to 16.
Affine Affine::Then(const Affine &o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d, a * o.tx + c * o.ty + tx,
          b * o.tx + d * o.ty + ty};
}

bool Affine::Invert(Affine *out) const {
  const double det = a * d - b * c;
  // The negated comparison makes a NaN determinant fail too. On failure *out keeps its old value.
  if (!(std::fabs(det) > 1e-12)) return false;
  // Inverts the 2 × 2 part, through which the negated translation is then carried: x → 2x + 10
  // becomes x → 0.5x - 5.
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  *out = {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
  return true;
}

Surface::Surface(uint8_t *pixels, uint32_t width, uint32_t height, size_t pitch, PixelFormat format)
    : pixels_(pixels), width_(width), height_(height), pitch_(pitch), format_(format) {}

void Surface::SaveState() { saved_.push_back(ctm_); }

void Surface::RestoreState() {
  if (saved_.empty()) return;
  ctm_ = saved_.back();
  saved_.pop_back();
}

// The new step acts on drawing coordinates before the transform already in place, so call order
// matters: Scale(2, 2) then Translate(3, 0) shifts by 6 pixels, the reverse order by 3.
void Surface::Translate(double x, double y) { ctm_ = ctm_.Then({1, 0, 0, 1, x, y}); }

void Surface::Rotate(double radians) {
  // With y pointing down, a turn that looks counter-clockwise is a negative mathematical angle.
  const double cs = std::cos(radians), sn = std::sin(radians);
  // A quarter turn sends (1, 0) to (0, -1), which is up on the screen.
  ctm_ = ctm_.Then({cs, -sn, sn, cs, 0, 0});
}

void Surface::Scale(double sx, double sy) { ctm_ = ctm_.Then({sx, 0, 0, sy, 0, 0}); }

bool Surface::DrawImage(const Image *image, double x, double y, double w, double h) {
  // The negated comparisons reject NaN sizes along with zero and negative ones.
  if (!image || !pixels_ || !(w > 0) || !(h > 0)) return false;
  const double iw = image->width(), ih = image->height();
  // Image pixels → drawing coordinates → surface pixels; sampling walks the inverse.
  const Affine place{w / iw, 0, 0, h / ih, x, y};
  Affine inverse;
  // A transform that flattens the plane has no inverse, so nothing is drawn.
  if (!ctm_.Then(place).Invert(&inverse)) return false;

  // Source pixels per surface pixel along each surface axis.
  const double step_x = std::hypot(inverse.a, inverse.b), step_y = std::hypot(inverse.c, inverse.d);
  // The smaller step decides, so the axis that shrinks less is not blurred by blocks too large for
  // it.
  const int k = int(std::floor(std::min(step_x, step_y)));
  if (k >= 2) {
    ImageRef reduced = BlockReduce(*image, k);
    if (!reduced) return false;
    // The rectangle stays the same and the scale is worked out anew from the reduced size. A 256 ×
    // 64 image drawn into 32 × 8 has steps of 8, becomes 32 × 8, and is then drawn at step 1.
    return DrawImage(reduced.get(), x, y, w, h);
  }

  const int ch = ChannelsOf(image->format());
  const int dch = ChannelsOf(format_);
  const int W = int(image->width()), H = int(image->height());
  // A plain copy when the surface grid lands on the image grid.
  const bool aligned = inverse.a == 1 && inverse.b == 0 && inverse.c == 0 && inverse.d == 1 &&
                       inverse.tx == std::floor(inverse.tx) && inverse.ty == std::floor(inverse.ty);
  for (uint32_t py = 0; py < height_; ++py) {
    uint8_t *dst = pixels_ + pitch_ * py;
    const double cy = py + 0.5;
    // Image position under the centre of the row's first pixel, hence the 0.5 in both axes.
    double u = inverse.a * 0.5 + inverse.c * cy + inverse.tx;
    double v = inverse.b * 0.5 + inverse.d * cy + inverse.ty;
    if (aligned) {
      const long sy = long(std::floor(v));
      if (sy < 0 || sy >= H) continue;
      const long sx0 = long(std::floor(u));
      // Clips the columns to both surface and image. A 4-pixel-wide image drawn at x = 3 has sx0 =
      // -3, so columns 3 to 6 are written if the surface is wide enough.
      const long first = std::max<long>(0, -sx0), last = std::min<long>(width_, W - sx0);
      const uint8_t *src = image->row(uint32_t(sy));
      // kRGBA32 is left out because its pixels may be translucent and have to be blended.
      if (image->format() == format_ && format_ != PixelFormat::kRGBA32) {
        // Opaque pixels of the same layout: source over is a copy.
        if (last > first) memcpy(dst + first * dch, src + (sx0 + first) * ch, size_t(last - first) * ch);
        continue;
      }
      for (long px = first; px < last; ++px)
        Write(dst + px * dch, format_, Read(src + (sx0 + px) * ch, image->format()));
      continue;
    }
    // One pixel to the right moves the image position by (inverse.a, inverse.b), so a rotated draw
    // crosses image rows as well as columns.
    for (uint32_t px = 0; px < width_; ++px, u += inverse.a, v += inverse.b) {
      // Pixels whose centres miss the image keep what they held; the right and bottom edges are
      // exclusive.
      if (!(u >= 0 && u < iw && v >= 0 && v < ih)) continue;
      // Pixel centres lie at halves, so taking off 0.5 puts them on whole numbers. u = 2.25 gives
      // fu = 1.75: a quarter of column 1 and three quarters of column 2.
      const double fu = u - 0.5, fv = v - 0.5;
      const int x0 = int(std::floor(fu)), y0 = int(std::floor(fv));
      const float tx = float(fu - x0), ty = float(fv - y0);
      // Within half a pixel of an edge one neighbour lies outside the image, and clamping repeats
      // the edge pixel: u = 0.25 gives x0 = -1, so both columns become 0.
      const int xa = std::clamp(x0, 0, W - 1), xb = std::clamp(x0 + 1, 0, W - 1);
      const int ya = std::clamp(y0, 0, H - 1), yb = std::clamp(y0 + 1, 0, H - 1);
      const uint8_t *ra = image->row(ya), *rb = image->row(yb);
      const Rgba p00 = Read(ra + xa * ch, image->format()), p10 = Read(ra + xb * ch, image->format());
      const Rgba p01 = Read(rb + xa * ch, image->format()), p11 = Read(rb + xb * ch, image->format());
      // The four weights add up to 1, so an even area keeps its value.
      const float w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
      const Rgba c{p00.r * w00 + p10.r * w10 + p01.r * w01 + p11.r * w11,
                   p00.g * w00 + p10.g * w10 + p01.g * w01 + p11.g * w11,
                   p00.b * w00 + p10.b * w10 + p01.b * w01 + p11.b * w11,
                   p00.a * w00 + p10.a * w10 + p01.a * w01 + p11.a * w11};
      Write(dst + size_t(px) * dch, format_, c);
    }
  }
  return true;
}

ImageRef Surface::MakeImage() const {
  std::shared_ptr<Image> image = Image::Create(width_, height_, format_);
  if (!image) return nullptr;
  // The two pitches may differ, and the smaller keeps both the read and the write inside their
  // rows. Three RGB24 pixels at a surface pitch of 9 copy 9 bytes; at 16 they copy the new image's
  // 12.
  const size_t bytes = std::min(pitch_, image->pitch());
  for (uint32_t y = 0; y < height_; ++y) memcpy(image->mutable_row(y), pixels_ + pitch_ * y, bytes);
  return image;
}

ImageRef OrientImage(const ImageRef &image, int orientation, bool undo) {
  if (!image || orientation <= 1 || orientation > 8) return image;
  // Upright (u, v) from stored (x, y) for 5..8 swaps the sides; undoing 6 is doing 8 and back.
  int o = orientation;
  // Orientations 2, 3, 4, 5 and 7 are their own inverses, so undoing them needs no change.
  if (undo && o == 6) o = 8;
  else if (undo && o == 8) o = 6;
  const uint32_t W = image->width(), H = image->height();
  const bool swap = o > 4;
  std::shared_ptr<Image> out = Image::Create(swap ? H : W, swap ? W : H, image->format());
  if (!out) return nullptr;
  const int ch = ChannelsOf(image->format());
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t *src = image->row(y);
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t u = x, v = y;
      switch (o) {
        case 2: u = W - 1 - x; break;
        case 3: u = W - 1 - x, v = H - 1 - y; break;
        case 4: v = H - 1 - y; break;
        case 5: u = y, v = x; break;
        // A clockwise quarter turn: in a 7 × 5 image the stored pixel (0, 0) goes to (4, 0), the
        // top-right corner of the 5 × 7 result. Case 8 takes it back to (0, 0).
        case 6: u = H - 1 - y, v = x; break;
        case 7: u = H - 1 - y, v = W - 1 - x; break;
        case 8: u = y, v = W - 1 - x; break;
      }
      // The moves are one to one, so each output pixel is written exactly once, and its bytes are
      // copied without regard to their meaning.
      memcpy(out->mutable_row(v) + size_t(u) * ch, src + size_t(x) * ch, ch);
    }
  }
  return out;
}

ImageRef ConvertImage(const ImageRef &image, PixelFormat format) {
  if (!image) return nullptr;
  // Shares the caller's image instead of copying it.
  if (image->format() == format) return image;
  std::shared_ptr<Image> out = Image::Create(image->width(), image->height(), format);
  if (!out) return nullptr;
  const int ch = ChannelsOf(image->format()), dch = ChannelsOf(format);
  for (uint32_t y = 0; y < image->height(); ++y) {
    const uint8_t *src = image->row(y);
    uint8_t *dst = out->mutable_row(y);
    for (uint32_t x = 0; x < image->width(); ++x) {
      // Unlike Write, the conversion below replaces the output pixel and blends nothing.
      const Rgba c = Read(src + size_t(x) * ch, image->format());
      uint8_t *p = dst + size_t(x) * dch;
      switch (format) {
        case PixelFormat::kGrey8: p[0] = ToByte(Luma(c)); break;
        case PixelFormat::kRGB24: p[0] = ToByte(c.r), p[1] = ToByte(c.g), p[2] = ToByte(c.b); break;
        case PixelFormat::kRGBX32: p[0] = ToByte(c.r), p[1] = ToByte(c.g), p[2] = ToByte(c.b), p[3] = 255; break;
        // A kRGBA32 source has already been returned above, so the alpha from Read is 255 here.
        case PixelFormat::kRGBA32:
          p[0] = ToByte(c.r), p[1] = ToByte(c.g), p[2] = ToByte(c.b), p[3] = ToByte(c.a);
          break;
      }
    }
  }
  return out;
}

}  // namespace files
