// Kit image records: create, split, offset, copy, pixel access, alignment and format transfer.
#include "vs31_img.h"

#include <cstring>

#include "vs31_colour.h"

// Builds image records over one pool block and moves pixels between them. PlanarKind,
// ChunkyRowBytes and PlaneSizes turn the format word into a layout; creating, splitting and
// copying have to agree on it, because planes are found by arithmetic alone. Planar work goes
// through VS31ImgChunky2Plannar, which fills the plane pointers once. Copying, pixel access and
// conversion split a local copy of the record, so the caller's record keeps its view while both
// point into the same buffer. VS31ImgFmtTrans picks a converter from three tables and uses
// VS31ImgCpy when the formats are equal.
VS31_BEGIN

namespace {

// Stored length of a row of n samples. Creation and splitting both size rows with it, so the
// offsets computed by the split land inside the block that was allocated.
int32_t L(int32_t n) { return VS31JMemLength(n); }

// How a planar format lays out its planes.
enum class Planes { kOne, k444, k422Three, k422Two, k420Three, k420Two, kUnknown };

// The one-channel test has to come first: grey has sampling 0 and layout 0 as well and would
// otherwise be taken for three full planes.
Planes PlanarKind(VS31PixelFormat f) {
  if (VS31FmtChannels(f) == 1) return Planes::kOne;
  const uint32_t sampling = VS31FmtSampling(f), layout = VS31FmtLayout(f);
  if (sampling == 0 && layout == 0) return Planes::k444;
  if (sampling == 1 && layout == 0) return Planes::k422Three;
#if VS31_HAS_YUV422LP
  if (sampling == 1 && layout == 5) return Planes::k422Two;
#endif
  if (sampling == 2 && layout == 0) return Planes::k420Three;
  if (sampling == 2 && (layout == 1 || layout == 2)) return Planes::k420Two;
  return Planes::kUnknown;
}

// The shape leaves out the planar bit, so 0x30000013 (planar 4:2:2) also gives 0x20000000 and
// passes. Callers must rule out planar formats before they ask.
bool IsPacked422(VS31PixelFormat f) {
  const uint32_t shape = VS31FmtShape(f);
  return shape >= 0x20000000u && shape <= 0x24000000u;
}

// Chunky formats the kit can lay out: three-byte and one-channel pixels, 5-6-5, packed 4:2:2.
bool ChunkySupported(VS31PixelFormat f) {
  const uint32_t shape = VS31FmtShape(f);
  return shape == 0 || shape == 0x01000000u || IsPacked422(f);
}

// Bytes of one row of a chunky image (before the sample size).
int32_t ChunkyRowBytes(VS31PixelFormat f, int32_t w) {
  // These formats also carry three channels in their descriptor, so they are tested before the
  // three-byte case. A row of 10 pixels takes 20 bytes here and 30 in BGR.
  if (VS31FmtShape(f) == 0x01000000u || IsPacked422(f)) return 2 * w;
  return VS31FmtChannels(f) == 3 ? 3 * w : w;
}

// Planes, with their row bytes and rows, of a split planar record.
struct PlaneSet {
  int count;
  int32_t row_bytes[3];
  int32_t rows[3];
};

// Sizes are those of the visible samples, without row padding. Halves round down: a 9 x 5
// three-plane 4:2:0 image has a 9 x 5 luma plane and two 4 x 2 chroma planes. An unknown kind
// gives count 0, so loops over the planes do nothing.
PlaneSet PlaneSizes(Planes kind, int32_t w, int32_t h) {
  switch (kind) {
    case Planes::kOne: return {1, {w}, {h}};
    case Planes::k444: return {3, {w, w, w}, {h, h, h}};
    case Planes::k422Three: return {3, {w, w / 2, w / 2}, {h, h, h}};
    case Planes::k422Two: return {2, {w, w}, {h, h}};
    case Planes::k420Three: return {3, {w, w / 2, w / 2}, {h, h / 2, h / 2}};
    case Planes::k420Two: return {2, {w, w}, {h, h / 2}};
    default: return {0, {}, {}};
  }
}

bool IsSame(const VS31Img *a, const VS31Img *b) { return a == b; }

}  // namespace

// The plane fields are not touched here. The record must arrive zeroed, since a leftover planes[0]
// would make the later split believe it was already done.
int32_t VS31ImgCreate(MMemMgrHandle pool, VS31Img *img, VS31PixelFormat format, int32_t width, int32_t height) {
  if (!img || width <= 0 || height <= 0) return VS31_ERR_PARAM;
  img->width = width;
  img->height = height;
  img->format = format;
  const size_t b = VS31FmtChannelBytes(format);
  const size_t h = static_cast<size_t>(height);
  size_t bytes = 0;
  if (VS31FmtPlanar(format)) {
    const Planes kind = PlanarKind(format);
    // The channel count is unsigned, so the test keeps a count of 0 from wrapping round to a huge
    // plane count.
    const size_t chroma_planes = VS31FmtChannels(format) > 0 ? VS31FmtChannels(format) - 1 : 0;
    // Sizes are worked out in size_t so that large images do not overflow 32 bits. If L leaves 640
    // and 320 unchanged, a 640 x 480 three-plane 4:2:0 image takes 307200 + 2 * 320 * 240 = 460800
    // samples.
    const size_t lw = static_cast<size_t>(L(width)), lw2 = static_cast<size_t>(L(width / 2));
    img->pitch = L(width);
    bytes = lw * h;
    switch (kind) {
      case Planes::kOne: break;
      case Planes::k444: bytes += chroma_planes * lw * h; break;
      case Planes::k422Three: bytes += chroma_planes * lw2 * h; break;
      // The split gives the pair plane the record's own pitch, so it takes pitch x height bytes;
      // two planes of L(w/2) would fall short for widths such as 9 or 2.
      case Planes::k422Two: bytes += (lw > 2 * lw2 ? lw : 2 * lw2) * h; break;
      case Planes::k420Three: bytes += chroma_planes * lw2 * (h / 2); break;
      case Planes::k420Two: bytes += lw * (h / 2); break;
      default: return VS31_ERR_FORMAT;
    }
    // Up to here the total counts samples; the sample size turns it into bytes.
    bytes *= b;
  } else {
    if (!ChunkySupported(format)) return VS31_ERR_FORMAT;
    // The pitch already includes the bytes per pixel: a BGR row of 10 pixels gives L(30), not
    // L(10).
    img->pitch = L(ChunkyRowBytes(format, width));
    bytes = b * h * static_cast<size_t>(img->pitch);
  }
  img->data = static_cast<uint8_t *>(VS31JMemAlloc(pool, bytes));
  return img->data ? VS31_OK : VS31_ERR_NO_MEMORY;
}

// The pointer freed must be the one that was allocated. A chunky or grey record moved by
// VS31ImgOffset no longer holds it and must not be released.
void VS31ImgRelease(MMemMgrHandle pool, VS31Img *img) {
  if (!img || !img->data) return;
  VS31JMemFree(pool, img->data);
  img->data = nullptr;
}

int32_t VS31ImgChunky2Plannar(VS31Img *img) {
  // A set planes[0] marks a record that is already split. Deriving the planes again would throw
  // away any offset applied to them, so the call can be repeated without effect.
  if (!img || !VS31FmtPlanar(img->format) || img->planes[0]) return VS31_OK;
  const Planes kind = PlanarKind(img->format);
  const ptrdiff_t b = VS31FmtChannelBytes(img->format);
  const int32_t w = img->width, h = img->height;
  uint8_t *data = img->data;
  switch (kind) {
    case Planes::kOne:
      img->pitches[0] = img->pitch;
      break;
    case Planes::k444:
      img->planes[1] = data + b * L(w) * h;
      img->planes[2] = img->planes[1] + b * L(w) * h;
      // The three-plane layouts use L(w) and L(w / 2) and ignore the record's own pitch, so a
      // caller's buffer must have its planes packed with exactly these row lengths.
      img->pitches[0] = img->pitches[1] = img->pitches[2] = L(w);
      break;
    case Planes::k422Three:
      img->planes[1] = data + b * L(w) * h;
      img->planes[2] = img->planes[1] + b * L(w / 2) * h;
      img->pitches[0] = L(w);
      img->pitches[1] = img->pitches[2] = L(w / 2);
      break;
    case Planes::k420Three:
      img->planes[1] = data + b * L(w) * h;
      img->planes[2] = img->planes[1] + b * L(w / 2) * (h / 2);
      img->pitches[0] = L(w);
      img->pitches[1] = img->pitches[2] = L(w / 2);
      break;
    case Planes::k422Two:
    case Planes::k420Two:
      // The two-plane layouts follow the record's pitch instead, and the pair plane starts right
      // after h luma rows.
      img->planes[1] = data + b * h * img->pitch;
      img->pitches[0] = img->pitches[1] = img->pitch;
      break;
    default:
      return VS31_ERR_FORMAT;
  }
  // Set last, after the unknown layout has returned, so a failed split leaves the record in its
  // chunky view.
  img->planes[0] = data;
  return VS31_OK;
}

// Only pointers move; width and height stay as they were, so the caller has to set the size of the
// sub-image.
int32_t VS31ImgOffset(VS31Img *img, int32_t x, int32_t y) {
  if (!img) return VS31_ERR_PARAM;
  const VS31PixelFormat f = img->format;
  const ptrdiff_t b = VS31FmtChannelBytes(f);
  if (f == VS31_FMT_GRAY) {
    img->data += static_cast<ptrdiff_t>(y) * img->pitch + x;
    return VS31_OK;
  }
  if (!VS31FmtPlanar(f)) {
    // Bytes stepped per pixel. Packed 4:2:2 averages two, so x = 8 in Y8U4V4 moves 16 bytes, one
    // whole group, while an x inside a group would start on the wrong kind of sample.
    ptrdiff_t s = 1;
    if (VS31FmtShape(f) == 0 && VS31FmtChannels(f) == 3) s = 3;
    else if (VS31FmtShape(f) == 0x01000000u || IsPacked422(f)) s = 2;
    img->data += b * (static_cast<ptrdiff_t>(y) * img->pitch + x * s);
    return VS31_OK;
  }
  // Each plane moves by its own distance, which a single data pointer cannot express, so the
  // record is split first.
  const int32_t rc = VS31ImgChunky2Plannar(img);
  if (rc != VS31_OK) return rc;
  const Planes kind = PlanarKind(f);
  // Three-plane chroma moves half as far as luma. Interleaved chroma keeps the full x, because two
  // pixels share one pair of two bytes: x = 6 is byte 6, the start of pair 3. An odd x would land
  // on the second byte of a pair.
  int32_t cx = x, cy = y;
  if (kind == Planes::k422Three) cx = x / 2;
  if (kind == Planes::k420Three) cx = x / 2, cy = y / 2;
  if (kind == Planes::k420Two) cy = y / 2;
  // Two-plane formats still declare three channels, so the channel count cannot serve as their
  // plane count.
  const int count = (kind == Planes::k422Two || kind == Planes::k420Two) ? 2 : static_cast<int>(VS31FmtChannels(f));
  for (int i = 0; i < count && i < 4; ++i) {
    const ptrdiff_t xi = i == 0 ? x : cx, yi = i == 0 ? y : cy;
    img->planes[i] += b * (img->pitches[i] * yi + xi);
  }
  return VS31_OK;
}

// The destination must be at least as large as the source, because only the source's size is used.
// Row padding in the destination is not overwritten.
int32_t VS31ImgCpy(const VS31Img *src, VS31Img *dst) {
  if (!src || !dst) return VS31_ERR_PARAM;
  if (IsSame(src, dst)) return VS31_OK;
  if (src->format != dst->format) return VS31_ERR_FORMAT;
  const VS31PixelFormat f = src->format;
  const int32_t b = static_cast<int32_t>(VS31FmtChannelBytes(f));
  if (!VS31FmtPlanar(f)) {
    // Chunky pitches count samples, hence the factor b on both sides.
    VS31JImgMemCpy(dst->data, dst->pitch * b, src->data, src->pitch * b, b * ChunkyRowBytes(f, src->width),
                   src->height);
    return VS31_OK;
  }
  // The split runs on copies, since src is const and dst should keep the view it came with.
  // Records that are already split, as VS31ImgFmtTrans passes them, go through unchanged.
  VS31Img s = *src, d = *dst;
  if (VS31ImgChunky2Plannar(&s) != VS31_OK || VS31ImgChunky2Plannar(&d) != VS31_OK) return VS31_ERR_FORMAT;
  const PlaneSet planes = PlaneSizes(PlanarKind(f), src->width, src->height);
  for (int i = 0; i < planes.count; ++i)
    VS31JImgMemCpy(d.planes[i], d.pitches[i], s.planes[i], s.pitches[i], b * planes.row_bytes[i], planes.rows[i]);
  return VS31_OK;
}

namespace {

// Where the samples of pixel (x, y) live; null pointers for samples the image does not have.
struct PixelAt {
  // Indexed by channel, not by storage order: for YUV formats c[1] is U and c[2] is V even where V
  // is stored first.
  uint8_t *c[3];
};

// Assumes one byte per sample, which holds for the formats Readable lets through. RGB565 ends with
// null pointers because its channels share bytes, so both callers handle it beforehand.
PixelAt Locate(const VS31Img *img, int32_t x, int32_t y) {
  PixelAt p{{nullptr, nullptr, nullptr}};
  const VS31PixelFormat f = img->format;
  const int32_t w = img->width, h = img->height;
  if (x < 0 || y < 0 || x >= w || y >= h) return p;
  if (!VS31FmtPlanar(f) || f == VS31_FMT_GRAY) {
    uint8_t *row = img->data + static_cast<ptrdiff_t>(y) * img->pitch;
    if (f == VS31_FMT_GRAY) {
      p.c[0] = row + x;
      return p;
    }
    if (VS31FmtShape(f) == 0 && VS31FmtChannels(f) == 3) {
      uint8_t *px = row + 3 * static_cast<ptrdiff_t>(x);
      p.c[0] = px, p.c[1] = px + 1, p.c[2] = px + 2;
      return p;
    }
    // Has to precede the general packed case, whose range includes this format but whose four-byte
    // groups do not fit it.
    if (f == VS31_FMT_Y8U4V4) {
      if (x >= w / 8 * 8) return p;  // incomplete group
      // For x = 13 the group starts at byte 16 and i is 5: Y is at byte 21, U at 26 and V at 30.
      uint8_t *g = row + 16 * static_cast<ptrdiff_t>(x / 8);
      const int32_t i = x % 8;
      p.c[0] = g + i, p.c[1] = g + 8 + i / 2, p.c[2] = g + 12 + i / 2;
      return p;
    }
    if (IsPacked422(f)) {
      // In a 7-pixel row, column 6 has no complete pair and even its Y is left out, unlike the
      // planar formats below.
      if (x >= w / 2 * 2) return p;  // incomplete pair
      // For x = 5 in YUYV, q is at byte 8, Y at byte 10, U at 9 and V at 11.
      uint8_t *q = row + 4 * static_cast<ptrdiff_t>(x / 2);
      const bool odd = x & 1;
      switch (f) {
        case VS31_FMT_YUYV: p.c[0] = q + (odd ? 2 : 0), p.c[1] = q + 1, p.c[2] = q + 3; break;
        case VS31_FMT_UYVY: p.c[0] = q + (odd ? 3 : 1), p.c[1] = q, p.c[2] = q + 2; break;
        case VS31_FMT_YYUV: p.c[0] = q + (odd ? 1 : 0), p.c[1] = q + 2, p.c[2] = q + 3; break;
        case VS31_FMT_Y1VY0U: p.c[0] = q + (odd ? 0 : 2), p.c[1] = q + 3, p.c[2] = q + 1; break;
        default: break;
      }
      return p;
    }
    return p;
  }
  VS31Img s = *img;
  if (VS31ImgChunky2Plannar(&s) != VS31_OK) return p;
  const Planes kind = PlanarKind(f);
  // Luma is set before the chroma checks, so the last column or row of an odd-sized image still
  // yields its Y.
  p.c[0] = s.planes[0] + static_cast<ptrdiff_t>(y) * s.pitches[0] + x;
  // Chroma of a pixel in an incomplete pair or block row does not exist.
  const bool half_x = kind == Planes::k422Three || kind == Planes::k422Two || kind == Planes::k420Three ||
                      kind == Planes::k420Two;
  const bool half_y = kind == Planes::k420Three || kind == Planes::k420Two;
  if (half_x && x >= w / 2 * 2) return p;
  if (half_y && y >= h / 2 * 2) return p;
  const ptrdiff_t cy = half_y ? y / 2 : y;
  switch (kind) {
    case Planes::k444:
      p.c[1] = s.planes[1] + cy * s.pitches[1] + x;
      p.c[2] = s.planes[2] + cy * s.pitches[2] + x;
      break;
    case Planes::k422Three:
    case Planes::k420Three:
      p.c[1] = s.planes[1] + cy * s.pitches[1] + x / 2;
      p.c[2] = s.planes[2] + cy * s.pitches[2] + x / 2;
      break;
    case Planes::k422Two:
    case Planes::k420Two: {
      // Rounds x down to the start of its pair: x = 7 gives byte 6, and x = 6 shares the same
      // chroma.
      uint8_t *pair = s.planes[1] + cy * s.pitches[1] + (x / 2) * 2;
      const bool vu = f == VS31_FMT_YUV420VU;
      p.c[1] = pair + (vu ? 1 : 0);
      p.c[2] = pair + (vu ? 0 : 1);
      break;
    }
    default:
      break;
  }
  return p;
}

// Formats that pixel access understands. The two-plane 4:2:2 case depends on the same build switch
// as PlanarKind, which cannot name that layout without it.
bool Readable(VS31PixelFormat f) {
  switch (f) {
    case VS31_FMT_YUV: case VS31_FMT_RGB: case VS31_FMT_BGR: case VS31_FMT_OPAQUE3_2: case VS31_FMT_OPAQUE3_6:
    case VS31_FMT_RGB565: case VS31_FMT_GRAY: case VS31_FMT_YUV444PLANAR: case VS31_FMT_PLANAR3_2:
    case VS31_FMT_YUYV: case VS31_FMT_UYVY: case VS31_FMT_Y8U4V4: case VS31_FMT_YYUV: case VS31_FMT_Y1VY0U:
    case VS31_FMT_YUV422PLANAR: case VS31_FMT_YUV420PLANAR: case VS31_FMT_YUV420LP: case VS31_FMT_YUV420VU:
      return true;
#if VS31_HAS_YUV422LP
    case VS31_FMT_YUV422LP:
      return true;
#endif
    default:
      return false;
  }
}

}  // namespace

// A result of 0 can mean a black pixel, a position outside the image or an unreadable format; the
// caller cannot tell them apart.
uint32_t VS31ImgGetPixel(const VS31Img *img, int32_t x, int32_t y) {
  if (!img || !Readable(img->format)) return 0;
  if (img->format == VS31_FMT_RGB565) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return 0;
    const uint8_t *q = img->data + static_cast<ptrdiff_t>(y) * img->pitch + 2 * static_cast<ptrdiff_t>(x);
    const uint32_t word = q[0] | static_cast<uint32_t>(q[1]) << 8;
    // Fields are widened by shifting only, so white, 0xFFFF, reads as 0xF8FCF8 and not 0xFFFFFF.
    return ((word >> 11) << 3) << 16 | (((word >> 5) & 63) << 2) << 8 | (word & 31) << 3;
  }
  const PixelAt p = Locate(img, x, y);
  uint32_t v = 0;
  if (p.c[0]) v |= static_cast<uint32_t>(*p.c[0]) << 16;
  if (p.c[1]) v |= static_cast<uint32_t>(*p.c[1]) << 8;
  if (p.c[2]) v |= *p.c[2];
  return v;
}

// In subsampled formats the chroma written is shared, so setting one pixel also changes the colour
// of the others in its pair or block.
void VS31ImgSetPixel(VS31Img *img, int32_t x, int32_t y, uint32_t value) {
  if (!img || !Readable(img->format) || img->format == VS31_FMT_YYUV || img->format == VS31_FMT_PLANAR3_2) return;
  if (img->format == VS31_FMT_RGB565) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
    uint8_t *q = img->data + static_cast<ptrdiff_t>(y) * img->pitch + 2 * static_cast<ptrdiff_t>(x);
    // Keeps the top 5, 6 and 5 bits of the bytes: 0xFF8040 becomes 31, 32 and 8, the word 0xFC08.
    // A value read from an RGB565 image therefore writes back as the same word.
    const uint32_t word = ((value >> 19) & 31) << 11 | ((value >> 10) & 63) << 5 | ((value >> 3) & 31);
    q[0] = static_cast<uint8_t>(word), q[1] = static_cast<uint8_t>(word >> 8);
    return;
  }
  const PixelAt p = Locate(img, x, y);
  if (p.c[0]) *p.c[0] = static_cast<uint8_t>(value >> 16);
  if (p.c[1]) *p.c[1] = static_cast<uint8_t>(value >> 8);
  if (p.c[2]) *p.c[2] = static_cast<uint8_t>(value);
}

int32_t VS31ImgAlign(VS31PixelFormat format, int32_t width) {
  if (width < 0) return 0;
  // Adding the granule less one and clearing the low bits rounds up: 10 becomes 12 here and 16 for
  // Y8U4V4. Grey carries the planar flag, so it rounds to 4 too.
  if (format == VS31_FMT_YUV || VS31FmtPlanar(format)) return (width + 3) & ~3;
  if (format == VS31_FMT_Y8U4V4) return (width + 7) & ~7;
  return (width + 1) & ~1;
}

namespace {

using PackedFn = void (*)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t);
using ToPlanarFn = void (*)(const uint8_t *, int32_t, VS31Planes, VS31Pitches, int32_t, int32_t);
using FromPlanarFn = void (*)(VS31CPlanes, VS31Pitches, uint8_t *, int32_t, int32_t, int32_t);

// Conversion between two one-buffer images; the function takes both pitches in bytes, then width
// and height.
struct PackedPair {
  VS31PixelFormat from, to;
  PackedFn fn;
};
struct ToPlanar {
  VS31PixelFormat to;
  ToPlanarFn fn;
};
struct FromPlanar {
  VS31PixelFormat from;
  FromPlanarFn fn;
};

// Apart from RGB to RGB565, each pair has BGR on one side, so YUYV to UYVY, for instance, takes
// two calls with a BGR image between. Grey is a target here because it has only one plane.
constexpr PackedPair kPacked[] = {
    {VS31_FMT_YUV, VS31_FMT_BGR, VS31YUVIMG2BGR},       {VS31_FMT_RGB, VS31_FMT_BGR, VS31RGBIMG2BGR},
    {VS31_FMT_RGB, VS31_FMT_RGB565, VS31RGBIMG2RGB565}, {VS31_FMT_RGB565, VS31_FMT_BGR, VS31RGB565IMG2BGR},
    {VS31_FMT_BGR, VS31_FMT_YUV, VS31BGRIMG2YUV},       {VS31_FMT_BGR, VS31_FMT_RGB, VS31BGRIMG2RGB},
    {VS31_FMT_BGR, VS31_FMT_RGB565, VS31BGRIMG2RGB565}, {VS31_FMT_BGR, VS31_FMT_GRAY, VS31BGRIMG2Y},
    {VS31_FMT_BGR, VS31_FMT_YUYV, VS31BGRIMG2YUYV},     {VS31_FMT_YUYV, VS31_FMT_BGR, VS31YUYVIMG2BGR},
    {VS31_FMT_BGR, VS31_FMT_UYVY, VS31BGRIMG2UYVY},     {VS31_FMT_UYVY, VS31_FMT_BGR, VS31UYVYIMG2BGR},
    {VS31_FMT_BGR, VS31_FMT_Y8U4V4, VS31BGRIMG2Y8U4V4}, {VS31_FMT_Y8U4V4, VS31_FMT_BGR, VS31Y8U4V4IMG2BGR},
    {VS31_FMT_BGR, VS31_FMT_YYUV, VS31BGRIMG2YYUV},     {VS31_FMT_YYUV, VS31_FMT_BGR, VS31YYUVIMG2BGR},
    {VS31_FMT_BGR, VS31_FMT_Y1VY0U, VS31BGRIMG2Y1VY0U}, {VS31_FMT_Y1VY0U, VS31_FMT_BGR, VS31Y1VY0UIMG2BGR},
};

// Targets reached from BGR. Without the 4:4:4 switch that planar format can still be created,
// copied and read, but not converted.
constexpr ToPlanar kToPlanar[] = {
#if VS31_HAS_YUV444P_CONVERSION
    {VS31_FMT_YUV444PLANAR, VS31BGRIMG2YUV444Planar},
#endif
    {VS31_FMT_YUV422PLANAR, VS31BGRIMG2YUV422Planar},
#if VS31_HAS_YUV422LP
    {VS31_FMT_YUV422LP, VS31BGRIMG2YUV422LP},
#endif
    {VS31_FMT_YUV420PLANAR, VS31BGRIMG2YUV420Planar},
    {VS31_FMT_YUV420LP, VS31BGRIMG2YUV420LP},
    {VS31_FMT_YUV420VU, VS31BGRIMG2YUV420VU},
};

// The reverse direction, with BGR as the target; it follows the same build switches as the table
// above.
constexpr FromPlanar kFromPlanar[] = {
#if VS31_HAS_YUV444P_CONVERSION
    {VS31_FMT_YUV444PLANAR, VS31YUV444PlanarIMG2BGR},
#endif
    {VS31_FMT_YUV422PLANAR, VS31YUV422PlanarIMG2BGR},
#if VS31_HAS_YUV422LP
    {VS31_FMT_YUV422LP, VS31YUV422LPIMG2BGR},
#endif
    {VS31_FMT_YUV420PLANAR, VS31YUV420PlanarIMG2BGR},
    {VS31_FMT_YUV420LP, VS31YUV420LPIMG2BGR},
    {VS31_FMT_YUV420VU, VS31YUV420VUIMG2BGR},
};

// Pixels of a split record are present: data for the chunky view, every plane for the planar.
bool HasPixels(const VS31Img &img) {
  if (!VS31FmtPlanar(img.format)) return img.data != nullptr;
  const PlaneSet planes = PlaneSizes(PlanarKind(img.format), img.width, img.height);
  for (int i = 0; i < planes.count; ++i)
    if (!img.planes[i]) return false;
  // An unknown layout has no planes to test and counts as having no pixels.
  return planes.count > 0;
}

}  // namespace

int32_t VS31ImgFmtTrans(const VS31Img *src, VS31Img *dst) {
  if (!src || !dst) return VS31_ERR_PARAM;
  VS31Img s = *src, d = *dst;
  if (VS31ImgChunky2Plannar(&s) != VS31_OK || VS31ImgChunky2Plannar(&d) != VS31_OK) return VS31_ERR_FORMAT;
  // Must come before the lookup, since the tables hold no pair of equal formats and would report
  // an unsupported one.
  if (s.format == d.format) return VS31ImgCpy(&s, &d);
  const int32_t w = s.width, h = s.height;
  PackedFn packed = nullptr;
  ToPlanarFn to_planar = nullptr;
  FromPlanarFn from_planar = nullptr;
  for (const PackedPair &p : kPacked)
    if (p.from == s.format && p.to == d.format) packed = p.fn;
  // The planar tables name only one side of the pair, so the BGR side is checked here.
  if (s.format == VS31_FMT_BGR)
    for (const ToPlanar &p : kToPlanar)
      if (p.to == d.format) to_planar = p.fn;
  if (d.format == VS31_FMT_BGR)
    for (const FromPlanar &p : kFromPlanar)
      if (p.from == s.format) from_planar = p.fn;
  if (!packed && !to_planar && !from_planar) return VS31_ERR_FORMAT;
  // The conversions run over the source's size; a smaller destination would be overrun.
  if (d.width < w || d.height < h) return VS31_ERR_MISMATCH;
  if (!HasPixels(s) || !HasPixels(d)) return VS31_ERR_PARAM;
  // Converters take pitches in bytes. Chunky pitches count samples and are scaled; plane pitches
  // are passed as they are.
  const int32_t sb = static_cast<int32_t>(VS31FmtChannelBytes(s.format));
  const int32_t db = static_cast<int32_t>(VS31FmtChannelBytes(d.format));
  if (packed) {
    // Grey is planar-flagged; after the split its plane 0 is the chunky buffer.
    if (d.format == VS31_FMT_GRAY) packed(s.data, s.pitch * sb, d.planes[0], d.pitches[0], w, h);
    else packed(s.data, s.pitch * sb, d.data, d.pitch * db, w, h);
  } else if (to_planar) {
    to_planar(s.data, s.pitch * sb, d.planes, d.pitches, w, h);
  } else {
    from_planar(s.planes, s.pitches, d.data, d.pitch * db, w, h);
  }
  return VS31_OK;
}

VS31_END
