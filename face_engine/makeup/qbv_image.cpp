// Image records of the makeup kit: plane layout and allocation, copies, offsets, fills and
// single-pixel access in every interior layout.
#include <cassert>
#include <cstring>

#include "qbv_internal.h"

namespace {

// Layout keys (format AND 0xEF000000).
constexpr uint32_t kKeyPlain = 0x00000000u;
constexpr uint32_t kKeyTwoByte = 0x01000000u;
// Masking drops bit 28, so YUV422PLANAR 0x30200013 gives 0x20000000. The key alone does not say
// planar: GRAY and BGR both give kKeyPlain, which is why callers ask qbvIsPlanar first.
constexpr uint32_t kKey422Planar = 0x20000000u;
constexpr uint32_t kKey422LP = 0x26000000u;
constexpr uint32_t kKey420Planar = 0x40000000u;
constexpr uint32_t kKey420LP = 0x41000000u;
constexpr uint32_t kKey420VU = 0x42000000u;

bool IsSemiPlanarKey(uint32_t key) { return key == kKey422LP || key == kKey420LP || key == kKey420VU; }

// Number of planes a planar layout uses: two for the semi-planar ones, else the channel count.
// 0 for a channel count the four plane slots cannot hold.
int32_t PlanarPlaneCount(uint32_t format) {
  // These codes carry a channel count of 3, but both chroma channels share one plane, so the count
  // cannot be used here.
  if (IsSemiPlanarKey(qbvLayoutKey(format))) return 2;
  const int32_t c = qbvChannels(format);
  return (c >= 1 && c <= 4) ? c : 0;
}

// Bytes per pixel of a packed layout for copies and offsets; 0 for a key the kit cannot copy.
int32_t PackedCopyBytes(uint32_t format) {
  const uint32_t key = qbvLayoutKey(format);
  if (key == kKeyPlain) return qbvChannels(format) == 3 ? 3 : 1;
  // For Y8U4V4 two bytes is an average, 16 bytes per 8 pixels, so x times 2 lands on a group start
  // only when x is a multiple of 8.
  if (key == kKeyTwoByte || (key >= 0x21000000u && key <= 0x25000000u)) return 2;
  return 0;
}

// Horizontal and vertical subsampling of chroma plane geometry, in bytes of a row: the
// semi-planar layouts hold one byte per pixel across a UV row.
void ChromaFactors(uint32_t key, int32_t *fx, int32_t *fy) {
  *fx = (key == kKey422Planar || key == kKey420Planar) ? 2 : 1;
  *fy = (key == kKey420Planar || key == kKey420LP || key == kKey420VU) ? 2 : 1;
}

// Width and rows of a chroma plane of an image of width w and height h, halves rounded down.
void ChromaCopySize(uint32_t key, int32_t w, int32_t h, int32_t *cw, int32_t *ch) {
  int32_t fx, fy;
  ChromaFactors(key, &fx, &fy);
  *cw = w / fx;
  *ch = h / fy;
}

// Packs three samples as 0x00AABBCC in the layout's own order, Y U V or the stored byte order of a
// packed three-byte image. Nothing is masked, so each argument must be within 0..255. First,
// Second and Third undo it.
inline uint32_t Word(uint32_t a, uint32_t b, uint32_t c) { return a << 16 | b << 8 | c; }
inline uint8_t First(uint32_t w) { return static_cast<uint8_t>(w >> 16); }
inline uint8_t Second(uint32_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t Third(uint32_t w) { return static_cast<uint8_t>(w); }

}  // namespace

// Works out pitch and rows for each plane, takes one pool block for their sum and cuts it into
// planes. The pixels are not initialised here. A failed call leaves the plane pointers as they
// were, so a record that may be released after a failure must start with plane[0] null.
int32_t qbvImgCreate(MMemMgrHandle pool, QBVImage *image, uint32_t format, int32_t width, int32_t height) {
  if (!image) return QBV_ERR_PARAM;
  image->format = format;
  image->width = width;
  image->height = height;
  if (width <= 0 || height <= 0) return QBV_ERR_PARAM;

  // Subsampled layouts are sized for even dimensions, so the last odd column or row has a full
  // chroma sample: 5 becomes 6. The sum is 64-bit because INT32_MAX + 1 would overflow an int32_t.
  const int64_t w2 = (static_cast<int64_t>(width) + 1) & ~int64_t{1};
  const int64_t h2 = (static_cast<int64_t>(height) + 1) & ~int64_t{1};
  auto align4 = [](int64_t v) { return (v + 3) & ~int64_t{3}; };
  int64_t pitch[4] = {0, 0, 0, 0};
  int64_t rows[4] = {0, 0, 0, 0};
  int planes = 1;
  const uint32_t key = qbvLayoutKey(format);
  if (qbvIsPlanar(format)) {
    if (key == kKey422LP) {
      planes = 2;
      // A UV row holds one U and one V for every two pixels, as many bytes as a luma row: width 5
      // needs 6 bytes in each, pitch 8.
      pitch[0] = pitch[1] = align4(w2);
      rows[0] = rows[1] = height;
    } else if (key == kKey422Planar) {
      planes = 3;
      pitch[0] = align4(w2);
      // Each chroma row has half the even width: width 5 gives 6 / 2 = 3 samples, pitch 4.
      pitch[1] = pitch[2] = align4(w2 / 2);
      rows[0] = rows[1] = rows[2] = height;
    } else if (key == kKey420LP || key == kKey420VU) {
      planes = 2;
      pitch[0] = pitch[1] = align4(w2);
      // With height 5 the luma plane gets 6 rows and chroma 3, so the last image row, y = 4, finds
      // its chroma at row 4 / 2 = 2.
      rows[0] = h2;
      rows[1] = h2 / 2;
    } else if (key == kKey420Planar) {
      planes = 3;
      pitch[0] = align4(w2);
      pitch[1] = pitch[2] = align4(w2 / 2);
      rows[0] = h2;
      rows[1] = rows[2] = h2 / 2;
    } else {
      // Here every plane is full size: GRAY gets one, YUV444PLANAR three. The even-rounded sizes
      // are not needed because no sample is shared.
      planes = PlanarPlaneCount(format);
      if (planes == 0) return QBV_ERR_FORMAT;
      for (int p = 0; p < planes; ++p) {
        pitch[p] = align4(width);
        rows[p] = height;
      }
    }
  } else if (key == kKeyPlain) {
    // Channels stand for bytes per pixel here: BGR of width 5 needs 15 bytes, pitch 16.
    pitch[0] = align4(static_cast<int64_t>(qbvChannels(format)) * width);
    rows[0] = height;
  } else if (key == 0x23000000u) {
    // Y8U4V4 stores whole groups of 8 pixels in 16 bytes: a row of a width that is not a
    // multiple of 8 still needs its last group whole, or pixel access writes past the row.
    pitch[0] = 16 * ((static_cast<int64_t>(width) + 7) / 8);
    rows[0] = height;
  } else if (key == kKeyTwoByte || (key >= 0x21000000u && key <= 0x26000000u)) {
    // Aligning to 4 also completes the last two-pixel group of the YUYV-like layouts: width 5
    // needs 10 bytes, but pixel 4 has its V at byte 11, inside the pitch of 12.
    pitch[0] = align4(2 * static_cast<int64_t>(width));
    rows[0] = height;
  } else {
    return QBV_ERR_FORMAT;
  }

  int64_t total = 0;
  for (int p = 0; p < planes; ++p) total += pitch[p] * rows[p];
  // Pitches are 32-bit and the pool's chunks too: larger images cannot be had.
  if (total <= 0 || total > INT32_MAX || pitch[0] > INT32_MAX) return QBV_ERR_NO_MEMORY;
  auto *block = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(total)));
  if (!block) return QBV_ERR_NO_MEMORY;
  uint8_t *at = block;
  // Planes lie back to back in the block. A 5 x 5 YUV420LP image has pitch 8, luma in bytes 0..47
  // and UV in 48..71. Unused slots become null with pitch 0.
  for (int p = 0; p < 4; ++p) {
    image->plane[p] = p < planes ? at : nullptr;
    image->pitch[p] = static_cast<int32_t>(pitch[p]);
    if (p < planes) at += pitch[p] * rows[p];
  }
  return QBV_OK;
}

// Freeing plane[0] frees every plane, since qbvImgCreate makes one block. plane[0] must therefore
// still hold the address it was given there, not one moved by qbvImgOffset. Its null afterwards
// makes a second call harmless.
void qbvImgRelease(MMemMgrHandle pool, QBVImage *image) {
  if (!image || !image->plane[0]) return;
  MMemFree(pool, image->plane[0]);
  image->plane[0] = nullptr;
}

void qbvJImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                   int32_t rows) {
  // Equal pointers end the call even when the pitches differ. A row count of zero or less copies
  // nothing either, because the loop does not start.
  if (dst == src || row_bytes <= 0) return;
  auto *d = static_cast<uint8_t *>(dst);
  auto *s = static_cast<const uint8_t *>(src);
  for (int32_t y = 0; y < rows; ++y, d += dst_pitch, s += src_pitch) MMemCpy(d, s, static_cast<size_t>(row_bytes));
}

// Copies a rectangle between two records of one format. Nothing is clipped against either image,
// so the caller must keep the rectangle inside both.
int32_t qbvImgCpyEx(const QBVImage *src, int32_t sx, int32_t sy, QBVImage *dst, int32_t dx, int32_t dy,
                    int32_t width, int32_t height) {
  if (!src || !dst) return QBV_ERR_PARAM;
  if (src == dst) return QBV_OK;
  if (src->format != dst->format) return QBV_ERR_FORMAT;
  const uint32_t format = src->format;
  if (!qbvIsPlanar(format)) {
    const int32_t bpp = PackedCopyBytes(format);
    if (bpp == 0) return QBV_ERR_FORMAT;
    if (!src->plane[0] || !dst->plane[0]) return -1;
    // In the two-pixel layouts sx and dx need the same parity, or U and V bytes change places;
    // Y8U4V4 needs both at multiples of 8.
    qbvJImgMemCpy(dst->plane[0] + static_cast<ptrdiff_t>(dy) * dst->pitch[0] + static_cast<ptrdiff_t>(dx) * bpp,
                  dst->pitch[0],
                  src->plane[0] + static_cast<ptrdiff_t>(sy) * src->pitch[0] + static_cast<ptrdiff_t>(sx) * bpp,
                  src->pitch[0], width * bpp, height);
    return QBV_OK;
  }
  const int32_t planes = PlanarPlaneCount(format);
  if (planes == 0) return QBV_ERR_FORMAT;
  const uint32_t key = qbvLayoutKey(format);
  for (int32_t p = 0; p < planes; ++p) {
    // Planes are tested one at a time, so a -1 for a missing chroma plane comes after the earlier
    // planes have been copied.
    if (!src->plane[p] || !dst->plane[p]) return -1;
    int32_t fx = 1, fy = 1;
    if (p > 0) ChromaFactors(key, &fx, &fy);
    // Positions are halved downwards: in YUV420PLANAR, sx = 5 and sy = 3 start at chroma column 2,
    // row 1. Semi-planar rows keep x undivided, so there sx and dx must agree in parity to keep
    // the U and V order.
    qbvJImgMemCpy(dst->plane[p] + static_cast<ptrdiff_t>(dy / fy) * dst->pitch[p] + dx / fx, dst->pitch[p],
                  src->plane[p] + static_cast<ptrdiff_t>(sy / fy) * src->pitch[p] + sx / fx, src->pitch[p],
                  width / fx, height / fy);
  }
  return QBV_OK;
}

int32_t qbvImgCpy(const QBVImage *src, QBVImage *dst) {
  if (!src || !dst) return QBV_ERR_PARAM;
  if (src == dst) return QBV_OK;
  if (src->format != dst->format) return QBV_ERR_FORMAT;
  // The size rule is checked in debug builds only; the copy runs over the source's size and would
  // write past a smaller destination.
  assert(dst->width >= src->width && dst->height >= src->height);
  const uint32_t format = src->format;
  if (!qbvIsPlanar(format)) {
    const int32_t bpp = PackedCopyBytes(format);
    if (bpp == 0) return QBV_ERR_FORMAT;
    if (!src->plane[0] || !dst->plane[0]) return -1;
    qbvJImgMemCpy(dst->plane[0], dst->pitch[0], src->plane[0], src->pitch[0], src->width * bpp, src->height);
    return QBV_OK;
  }
  const int32_t planes = PlanarPlaneCount(format);
  if (planes == 0) return QBV_ERR_FORMAT;
  const uint32_t key = qbvLayoutKey(format);
  for (int32_t p = 0; p < planes; ++p) {
    if (!src->plane[p] || !dst->plane[p]) return -1;
    int32_t w = src->width, h = src->height;
    if (p > 0) ChromaCopySize(key, src->width, src->height, &w, &h);
    qbvJImgMemCpy(dst->plane[p], dst->pitch[p], src->plane[p], src->pitch[p], w, h);
  }
  return QBV_OK;
}

// Moves the plane pointers so that pixel (x, y) becomes the origin. Width, height and pitches
// stay, so the caller must adjust the size, and must keep the old plane[0] if the record owns its
// block.
int32_t qbvImgOffset(QBVImage *image, int32_t x, int32_t y) {
  if (!image) return QBV_ERR_PARAM;
  const uint32_t format = image->format;
  if (!qbvIsPlanar(format)) {
    // A packed format the kit cannot copy steps one byte per pixel instead of being refused.
    const int32_t bpp = PackedCopyBytes(format) ? PackedCopyBytes(format) : 1;
    if (image->plane[0]) image->plane[0] += static_cast<ptrdiff_t>(y) * image->pitch[0] + static_cast<ptrdiff_t>(x) * bpp;
    return QBV_OK;
  }
  if (image->plane[0]) image->plane[0] += static_cast<ptrdiff_t>(y) * image->pitch[0] + x;
  const uint32_t key = qbvLayoutKey(format);
  int32_t fx, fy;
  // Even x and y keep luma and chroma in step for subsampled layouts. After y = 3 in 4:2:0, view
  // row 1 is image row 4 but would read chroma row 1 instead of 2. An odd x in a semi-planar
  // layout starts on the second byte of a pair.
  ChromaFactors(key, &fx, &fy);
  const int32_t planes = PlanarPlaneCount(format);
  for (int32_t p = 1; p < planes; ++p)
    if (image->plane[p]) image->plane[p] += static_cast<ptrdiff_t>(y / fy) * image->pitch[p] + x / fx;
  return QBV_OK;
}

int32_t qbvImgSet(QBVImage *image, uint8_t value) {
  if (!image) return QBV_ERR_PARAM;
  const uint32_t format = image->format;
  const uint32_t key = qbvLayoutKey(format);
  const int32_t planes = qbvIsPlanar(format) ? PlanarPlaneCount(format) : 1;
  for (int32_t p = 0; p < planes; ++p) {
    if (!image->plane[p]) continue;
    int32_t rows = image->height;
    // 4:2:0 chroma rows: half the height, rounded up so odd heights keep their last row.
    if (p > 0 && (key == kKey420Planar || key == kKey420LP || key == kKey420VU)) rows = (image->height + 1) / 2;
    // Fills whole pitches, padding included, so the record must own its full rows: on a view into
    // a wider image this also overwrites pixels beside the view.
    MMemSet(image->plane[p], value, static_cast<size_t>(image->pitch[p]) * static_cast<size_t>(rows));
  }
  return QBV_OK;
}

// ---------------------------------------------------------------------------------------------
// Pixel access. The three sample positions of pixel (x, y) per layout; nothing is bounds-checked
// beyond the debug assertion, callers clip first.

namespace {

// Addresses rather than values, so that reading and writing share one description of each layout.
// The order is that of Word: Y, U, V for the YUV codes, whatever their order in memory.
struct SamplePtrs {
  uint8_t *first;
  uint8_t *second;  // null: reads 0x80, never written
  uint8_t *third;
};

// Fills the three sample addresses of pixel (x, y); false for a layout without pixel access.
// `writing` excludes the read-only code.
bool Locate(const QBVImage *image, int32_t x, int32_t y, bool writing, SamplePtrs *s) {
  assert(x >= 0 && y >= 0 && x < image->width && y < image->height);
  uint8_t *row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
  // Start of the four-byte group that pixels x and x + 1 share for an even x. For x = 5, pair is 8
  // and odd is 1: YUYV has Y at byte 10, U at 9 and V at 11.
  const int32_t pair = 4 * (x / 2);
  const int32_t odd = x % 2;
  switch (image->format) {
    case QBV_IMG_BGR:
    case QBV_IMG_RGB:
    case QBV_IMG_YUV:
    case QBV_IMG_PACKED3_4:
    case QBV_IMG_PACKED3_8:
      *s = {row + 3 * x, row + 3 * x + 1, row + 3 * x + 2};
      return true;
    case QBV_IMG_GRAY:
      *s = {row + x, nullptr, nullptr};
      return true;
    case QBV_IMG_PLANAR444_READ:
      if (writing) return false;
      [[fallthrough]];
    case QBV_IMG_YUV444PLANAR:
      *s = {row + x, image->plane[1] + static_cast<ptrdiff_t>(y) * image->pitch[1] + x,
            image->plane[2] + static_cast<ptrdiff_t>(y) * image->pitch[2] + x};
      return true;
    case QBV_IMG_YUYV:
      *s = {row + 2 * x, row + pair + 1, row + pair + 3};
      return true;
    case QBV_IMG_UYVY:
      *s = {row + 2 * x + 1, row + pair, row + pair + 2};
      return true;
    case QBV_IMG_Y8U4V4: {
      // For x = 13, g is 1 and i is 5: Y is at byte 21, U at 26 and V at 30. Eight Y bytes come
      // first in a group, then four U, then four V.
      const int32_t g = x / 8, i = x - 8 * g;
      *s = {row + 16 * g + i, row + 16 * g + 8 + i / 2, row + 16 * g + 12 + i / 2};
      return true;
    }
    case QBV_IMG_YYUV:
      *s = {row + pair + odd, row + pair + 2, row + pair + 3};
      return true;
    // The second pixel's Y comes first in memory: for x = 5 it is byte 8, with V at 9 and U at 11,
    // while x = 4 has its Y at 10.
    case QBV_IMG_Y1VY0U:
      *s = {row + pair + 2 - 2 * odd, row + pair + 3, row + pair + 1};
      return true;
    case QBV_IMG_YUV422PLANAR:
      *s = {row + x, image->plane[1] + static_cast<ptrdiff_t>(y) * image->pitch[1] + x / 2,
            image->plane[2] + static_cast<ptrdiff_t>(y) * image->pitch[2] + x / 2};
      return true;
    case QBV_IMG_YUV422LP: {
      // 2 * (x / 2) rounds x down to its pair: x = 5 reads U at byte 4 and V at byte 5.
      uint8_t *c = image->plane[1] + static_cast<ptrdiff_t>(y) * image->pitch[1] + 2 * (x / 2);
      *s = {row + x, c, c + 1};
      return true;
    }
    case QBV_IMG_YUV420PLANAR:
      *s = {row + x, image->plane[1] + static_cast<ptrdiff_t>(y / 2) * image->pitch[1] + x / 2,
            image->plane[2] + static_cast<ptrdiff_t>(y / 2) * image->pitch[2] + x / 2};
      return true;
    case QBV_IMG_YUV420LP: {
      uint8_t *c = image->plane[1] + static_cast<ptrdiff_t>(y / 2) * image->pitch[1] + 2 * (x / 2);
      *s = {row + x, c, c + 1};
      return true;
    }
    case QBV_IMG_YUV420VU: {
      // Same geometry as YUV420LP with V stored first, so U is taken from c + 1.
      uint8_t *c = image->plane[1] + static_cast<ptrdiff_t>(y / 2) * image->pitch[1] + 2 * (x / 2);
      *s = {row + x, c + 1, c};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

uint32_t qbvImgGetPixel(const QBVImage *image, int32_t x, int32_t y) {
  SamplePtrs s;
  // A layout without pixel access gives 0, which cannot be told from a real pixel whose samples
  // are all 0.
  if (!Locate(image, x, y, false, &s)) return 0;
  if (!s.second) return Word(*s.first, 0x80, 0x80);
  return Word(*s.first, *s.second, *s.third);
}

// Chroma is shared in the subsampled layouts: a write also changes the colour of the neighbour in
// 4:2:2, and of the whole 2 x 2 block in 4:2:0, so the last write decides. An unsupported or
// read-only layout is left unchanged.
void qbvImgSetPixel(QBVImage *image, int32_t x, int32_t y, uint32_t color) {
  SamplePtrs s;
  if (!Locate(image, x, y, true, &s)) return;
  *s.first = First(color);
  if (s.second) {
    *s.second = Second(color);
    *s.third = Third(color);
  }
}

// Only layouts whose first sample is luma are listed. BGR and RGB give 0, since their first byte
// is a colour channel.
uint8_t qbvImgGetY(const QBVImage *image, int32_t x, int32_t y) {
  switch (image->format) {
    case QBV_IMG_YUV:
    case QBV_IMG_GRAY:
    case QBV_IMG_YUV444PLANAR:
    case QBV_IMG_YUYV:
    case QBV_IMG_UYVY:
    case QBV_IMG_YYUV:
    case QBV_IMG_Y1VY0U:
    case QBV_IMG_YUV422PLANAR:
    case QBV_IMG_YUV422LP:
    case QBV_IMG_YUV420PLANAR:
    case QBV_IMG_YUV420LP:
    case QBV_IMG_YUV420VU: {
      SamplePtrs s;
      // The result needs no test, because Locate accepts every format listed above when reading.
      Locate(image, x, y, false, &s);
      return *s.first;
    }
    default:
      return 0;
  }
}

// The YUYV case of Locate without the format switch and the assertion: the caller must know the
// format and keep x and y inside the image.
uint32_t qbvImgGetPixel_YUYV(const QBVImage *image, int32_t x, int32_t y) {
  const uint8_t *row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
  const int32_t pair = 4 * (x / 2);
  return Word(row[2 * x], row[pair + 1], row[pair + 3]);
}

void qbvImgSetPixel_YUYV(QBVImage *image, int32_t x, int32_t y, uint32_t color) {
  uint8_t *row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
  const int32_t pair = 4 * (x / 2);
  row[2 * x] = First(color);
  row[pair + 1] = Second(color);
  row[pair + 3] = Third(color);
}

// x must be even. The pair arithmetic of the accessors counts from plane[0], and an odd x would
// start in the middle of a group, swapping U and V. x = 6 moves 12 bytes, three groups.
QBVImage *qbvImgOffset_YUYV(QBVImage *image, int32_t x, int32_t y) {
  image->plane[0] += static_cast<ptrdiff_t>(y) * image->pitch[0] + 2 * x;
  return image;
}

QBVRect qbvImgRect(int32_t width, int32_t height) { return QBVRect{0, 0, width, height}; }

// Finds the smallest rectangle around all pixels that differ from color, right and bottom
// exclusive. Rows are trimmed from top and bottom first, then only the remaining rows are searched
// for the left and right edges.
QBVRect qbvImgGetValidRect(const QBVImage *image, uint32_t color) {
  if (!image || image->format != QBV_IMG_BGR) return QBVRect{0, 0, 0, 0};
  const int32_t w = image->width, h = image->height;
  auto differs = [&](int32_t x, int32_t y) {
    const uint8_t *p = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0] + 3 * x;
    // color must be in stored byte order, 0xBBGGRR for this format; its top byte is ignored.
    return Word(p[0], p[1], p[2]) != (color & 0xFFFFFFu);
  };
  auto row_differs = [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x)
      if (differs(x, y)) return true;
    return false;
  };
  int32_t top = 0;
  while (top < h && !row_differs(top)) ++top;
  // No pixel differs: top equals bottom, so the rectangle covers no rows.
  if (top == h) return QBVRect{w, h, 1, h};
  // Row top is known to differ, so the search stops just below it and bottom always ends up
  // greater than top.
  int32_t bottom = h;
  while (bottom - 1 > top && !row_differs(bottom - 1)) --bottom;
  // Start values beyond either edge, so that any hit replaces them. Row top guarantees at least
  // one: hits in columns 2 to 5 give left 2 and a returned right of 6.
  int32_t left = w, right = -1;
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = 0; x < w; ++x)
      if (differs(x, y)) {
        if (x < left) left = x;
        break;
      }
    for (int32_t x = w - 1; x >= 0; --x)
      if (differs(x, y)) {
        if (x > right) right = x;
        break;
      }
  }
  return QBVRect{left, top, right + 1, bottom};
}
